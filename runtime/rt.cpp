// The runtime subroutine library: its start-up, the work files it owns
// (the ERROR DISPLAY file and the compile-error file), the invocation of
// the system process that shows compile errors, and the descriptors of its
// work files.
//
// The RT_ routines are reached by name through the interpreter's
// named-routine table.  The identity routines are in rtid.cpp; the other
// families are not built yet: each of their entries is rt_not_built, which
// answers failure (F), what a routine that cannot do its work answers.
// Tracing is never on until RT_START_TRACE exists, so rt_trace writes
// nothing.
#include "runtime/rt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "present/wm.h"
#include "process/pi.h"
#include "process/pidict.h"
#include "process/pl.h"

// Defined by the process compiler, which appends to it.
extern arb* cmpl_err_arb;

arb* rt_trace_arb = nullptr;
uint8_t cmpl_err_invoc[INVOC_SIZE] = {};
uint16_t rt_browse_word = 0;
uint32_t rt_browse_long = 0;

namespace {

constexpr const char* MODULE = "RT";

arb* err_dspl_arb = nullptr;
uint32_t err_dspl_epoch = 0;  // the memory layer's start the file belongs to
bool cgi_read = false;

// Record lengths and keys of the library's work files.
constexpr uint16_t CMPL_ERR_LEN = 1128;
constexpr uint16_t SCAN_CTL_LEN = 208;
constexpr key_text::keys CMPL_ERR_KEYS =
    key_text::parse("0: 1:0:3:a 2:3:2:a 3:5:1:b 4:6:30:a 5:36:4:b", CMPL_ERR_LEN, key_text::header::dups_letter);
constexpr key_text::keys SCAN_CTL_KEYS = key_text::parse("0: 1:0:2:b", SCAN_CTL_LEN, key_text::header::dups_letter);
static_assert(CMPL_ERR_KEYS.ok && SCAN_CTL_KEYS.ok, "a key text of the runtime library's work files is malformed");

arb* create_session(fdb* f, const char* fail_text) {
    f->scope = 0;
    if (FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f->req == nullptr) {
        checkstat(f->status, fail_text, MODULE, __LINE__);
        return nullptr;
    }
    return f->req;
}

}  // namespace

void INIT_CMPL_ERR_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_MEMORY, CMPL_ERR_LEN, 0, key_text::build(CMPL_ERR_KEYS, k), CMPL_ERR_KEYS.count);
    INIT_LA_PATH(f, "00", "CMPLERR ", 1);
}

void INIT_SCAN_CTL_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_MEMORY, SCAN_CTL_LEN, 0, key_text::build(SCAN_CTL_KEYS, k), SCAN_CTL_KEYS.count);
    INIT_UNIQUE_PATH(f, "RT", "SC", 1);
}

void rt_init() {
    rt_trace_arb = nullptr;
    fdb e;
    INIT_ERR_FDB(&e);
    err_dspl_arb = create_session(&e, "can't create ERROR DISPLAY file");
    err_dspl_epoch = mm_epoch();
    fdb c;
    fdb_keys ck;
    INIT_CMPL_ERR_FDB(&c, &ck);
    cmpl_err_arb = create_session(&c, "can't create CMPL_ERR file");
    std::memcpy(cmpl_err_invoc, pi_invoc, INVOC_SIZE);
    std::memcpy(cmpl_err_invoc + invoc_rec::ap, "0LA", 3);
    std::memcpy(cmpl_err_invoc + invoc_rec::ver, "00", 2);
    cmpl_err_invoc[invoc_rec::ptype] = PT_INPUT;
    put_text(cmpl_err_invoc, invoc_rec::name, 30, "EM BUILD ERRORS");
    cmpl_err_invoc[invoc_rec::inv_type] = 2;
    cgi_read = false;
    // The process start phase shows its file errors here.
    pi_err_display = rt_err;
}

int rt_not_built() { return 0; }

// The file of an earlier start of the engine went with its pools: until
// rt_init makes one again there is none.
arb* rt_err_dspl_file() { return err_dspl_epoch == mm_epoch() ? err_dspl_arb : nullptr; }

// ---------------------------------------------------------------------------
// The error display.
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t ERR_KIND = 48;       // 0xFF: a plain text follows
constexpr std::size_t ERR_TEXT = 49;
constexpr std::size_t ERR_TEXT_LEN = 608;

// Printable text of a field: its non-blank runs, one blank between them.
std::string runs(const uint8_t* p, std::size_t n) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c < 0x20 || c >= 0x7F || c == ' ') {
            gap = true;
            continue;
        }
        if (gap && !out.empty())
            out += ' ';
        gap = false;
        out += static_cast<char>(c);
    }
    return out;
}
std::string runs(const uint8_t* rec, Field f) { return runs(rec + f.off, f.len); }

// The error as lines of text: the plain text of a text record; for the
// start phase's record of a file error, the process with the status's text
// and then, when there is one, the file with the text of its own status.
std::vector<std::string> err_lines(const uint8_t* rec) {
    if (rec[ERR_KIND] == 0xFF)
        return {runs(rec + ERR_TEXT, ERR_TEXT_LEN)};
    namespace o = open_err_rec;
    std::vector<std::string> out;
    out.push_back(pi_proc_text(rec + o::proc_ap.off, rec + o::proc_ver.off, rec[o::proc_type],
                               rec + o::proc_name.off, o::proc_name.len) +
                  ": " + runs(rec, o::status_text));
    const std::string file_status = runs(rec, o::file_status_text);
    if (!file_status.empty()) {
        std::string file = "File " + runs(rec, o::file_name);
        if (const std::string ap = runs(rec, o::file_ap); !ap.empty()) {
            file += " of " + ap;
            if (const std::string ver = runs(rec, o::file_ver); !ver.empty())
                file += " " + ver;
        }
        if (const std::string db = runs(rec, o::file_db); !db.empty())
            file += " in database " + db;
        out.push_back(file + ": " + file_status);
    }
    return out;
}

}  // namespace

void (*rt_err_fallback)(const char* text) = nullptr;

void rt_err(pcb* p, const uint8_t* rec) {
    arb* a = rt_err_dspl_file();
    if (a != nullptr) {
        // The file holds the one error being shown: record 1.
        uint8_t old[RT_ERR_REC_LEN];
        a->rec = old;
        a->rec_len = RT_ERR_REC_LEN;
        a->rec_no = 1;
        a->flags = AF_BY_RECNO | AF_HOLD;
        const bool found = fm_read(a) == 1;
        a->rec = const_cast<uint8_t*>(rec);
        a->rec_no = 1;
        a->flags = AF_BY_RECNO;
        const int ok = found ? fm_rewrite(a) : fm_write(a);
        const uint32_t st = a->status;
        a->rec = nullptr;
        if (ok != 1)
            checkstat(st, "can't upd err_dspl", MODULE, __LINE__);
    }
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    std::memcpy(inv + invoc_rec::ap, "0LA", 3);
    std::memcpy(inv + invoc_rec::ver, "00", 2);
    inv[invoc_rec::ptype] = PT_INPUT;
    put_text(inv, invoc_rec::name, 30, "ERROR MESSAGE");
    inv[invoc_rec::inv_type] = 2;
    // While the installation has no process to show errors, the error goes
    // to the standard error output, each of its messages on a line.
    uint8_t proc[440];
    if (pl_read_dproc("0LA", "00", PT_INPUT, reinterpret_cast<const char*>(inv + invoc_rec::name), proc) != 0) {
        for (const std::string& line : err_lines(rec)) {
            if (rt_err_fallback != nullptr)
                rt_err_fallback(line.c_str());
            else
                std::fprintf(stderr, "%s\n", line.c_str());
        }
        return;
    }
    srf_def d1, d2;
    if (wm_create_srf(&d1, com->subproc_scope) != 1 || wm_create_srf(&d2, com->subproc_scope) != 1) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "invoc_proc() - unable to create surface");
        os_sys_err(MODULE, __LINE__);
        return;
    }
    put_u32(inv, invoc_rec::srf1, pi_srf_handle(d1.srf));
    put_u32(inv, invoc_rec::srf2, pi_srf_handle(d2.srf));
    put_u32(inv, invoc_rec::parent, pi_pcb_handle(p));
    pi_exec(inv);
    if (get_u32(inv, invoc_rec::status) == TRAP_SIGNAL)
        os_jump(TRAP_SIGNAL);
    wm_destroy_srf(d2.srf);
    wm_destroy_srf(d1.srf);
}

long rt_get_addr(long value, long* out) {
    if (out != nullptr)
        *out = value;
    return value;
}

int rt_trace(uint32_t, uint32_t, uint32_t, void*, void*) { return 0; }

// ---------------------------------------------------------------------------
// Display defaults of a process's predefined fields.
// ---------------------------------------------------------------------------

namespace {

// Destinations in the predefined-field display record of the settings of
// the first and the second display-default block; -1: not copied.
struct disp_dest {
    int flag[4];
    int num1, num2, word;
    int text[4];
};
constexpr disp_dest DEST[2] = {
    {{61, 62, 319, 18}, 49, 60, 16, {50, 29, 19, 39}},
    {{-1, -1, 628, 330}, 361, 372, 328, {362, 341, 331, 351}},
};
constexpr Field TEXTS[4] = {disp_blk::text1, disp_blk::text2, disp_blk::text3, disp_blk::text4};

bool all_blank(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

}  // namespace

void rt_merge_disp(const uint8_t* const blocks[RT_DISP_SOURCES][2], uint8_t* dst) {
    for (int b = 0; b < 2; ++b) {
        const disp_dest& d = DEST[b];
        // The first source that sets a value gives it.
        auto first = [&](auto is_set) -> const uint8_t* {
            for (int s = 0; s < RT_DISP_SOURCES; ++s)
                if (blocks[s][b] != nullptr && is_set(blocks[s][b]))
                    return blocks[s][b];
            return nullptr;
        };
        for (int i = 0; i < 4; ++i) {
            if (d.flag[i] < 0)
                continue;
            if (const uint8_t* src = first([&](const uint8_t* p) { return p[disp_blk::flags.off + i] != ' '; }))
                dst[d.flag[i]] = src[disp_blk::flags.off + i];
        }
        if (const uint8_t* src = first([](const uint8_t* p) { return p[disp_blk::num1] != 255; }))
            dst[d.num1] = src[disp_blk::num1];
        if (const uint8_t* src = first([](const uint8_t* p) { return p[disp_blk::num2] != 255; }))
            dst[d.num2] = src[disp_blk::num2];
        if (const uint8_t* src = first([](const uint8_t* p) { return get_u16(p, disp_blk::word) != 0; }))
            std::memcpy(dst + d.word, src + disp_blk::word, 2);
        for (int i = 0; i < 4; ++i) {
            const Field t = TEXTS[i];
            if (const uint8_t* src = first([&](const uint8_t* p) { return !all_blank(p + t.off, t.len); }))
                std::memcpy(dst + d.text[i], src + t.off, t.len);
        }
    }
}

void rt_dflt_disp(pcb* p, const char* db) {
    if (p == nullptr) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "NULL pcb pointer");
        os_sys_err(MODULE, __LINE__);
        return;
    }
    if (db == nullptr) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "NULL database ID pointer");
        os_sys_err(MODULE, __LINE__);
        return;
    }
    uint8_t* dst = pdf_area(p, pdf::DISPLAY);
    if (dst == nullptr)
        return;
    // A system application's process invoked by another takes the
    // invoking process's application.
    const pcb* owner = p;
    char ap[3];
    std::memcpy(ap, p->rec + pcb_rec::ap.off, 3);
    if (IS_BOB_AP(ap) && p->parent != nullptr)
        owner = p->parent;
    char oap[3], over[2];
    std::memcpy(oap, owner->rec + pcb_rec::ap.off, 3);
    std::memcpy(over, owner->rec + pcb_rec::ver.off, 2);
    const uint8_t* dbr = pi_get_ddb(db);
    pi_get_dap(oap, over);  // read with the others; the APPL blocks take no part here
    const uint8_t* dbxap = pi_get_ddbxap(db, oap);
    const uint8_t* user = nullptr;
    if (const uint8_t* ua = pdf_area(p, pdf::USER); ua != nullptr)
        user = pi_get_dusr(reinterpret_cast<const char*>(ua + pdf::user_id.off));
    const uint8_t* sys = pi_get_dsysparm();
    const uint8_t* blocks[RT_DISP_SOURCES][2] = {
        {user != nullptr ? user + user_rec::disp1 : nullptr, user != nullptr ? user + user_rec::disp2 : nullptr},
        {dbxap != nullptr ? dbxap + dbxap_rec::disp1 : nullptr, dbxap != nullptr ? dbxap + dbxap_rec::disp2 : nullptr},
        {dbr != nullptr ? dbr + db_rec::disp1 : nullptr, dbr != nullptr ? dbr + db_rec::disp2 : nullptr},
        {sys != nullptr ? sys + sysparm_rec::disp1 : nullptr, sys != nullptr ? sys + sysparm_rec::disp2 : nullptr},
    };
    rt_merge_disp(blocks, dst);
}

int TRACE_VORN(uint32_t kind, uint32_t number, uint32_t second, void* pcb, void* rec, const char* proc_ap) {
    static const bool trace_0apps = std::getenv("VORN_TRACE_0APPS") != nullptr;
    if (rt_trace_arb == nullptr)
        return 0;
    if (!trace_0apps && proc_ap != nullptr && IS_BOB_AP(proc_ap))
        return 0;
    return rt_trace(kind, number, second, pcb, rec);
}
