// Named routines, CALL, PASS, RECEIVE, RUN, INVOC and the argument stack.
//
// Arguments travel on one stack of the engine: PASS pushes entries, CALL and
// RUN push a frame marker after them and pop back to it, RECEIVE in the
// called process takes them one by one, and each process invocation sits on
// a marker of its own.  The stack has a static bottom entry that is never
// freed, so that every walk ends there.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "files/brf.h"
#include "files/fm.h"
#include "files/macros.h"
#include "files/utfile.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "interp/iiroutine.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "process/pl.h"
#include "runtime/rt.h"
#include "values/cv.h"

namespace {
constexpr const char* MODULE = "IICALL";

// Operand layouts.  The record lengths are the opcode list's.
namespace pass_op {
constexpr std::size_t entry = 4;  // the argument entry (pif_rec), PIF_SIZE bytes
}  // namespace pass_op
namespace call_op {
constexpr std::size_t shift = 4;     // u32 truth shift
constexpr std::size_t resident = 8;  // u8 resident flag
constexpr std::size_t text_len = 12;  // u32 length of the reference text in register 1
}  // namespace call_op
namespace run_op {
constexpr std::size_t shift = 4;      // u32 truth shift
constexpr std::size_t severity = 10;  // u8: 1 warning, 2 error, 3 cancel
constexpr std::size_t text_len = 12;  // u32 length of the command text in register 1
}  // namespace run_op
namespace invoc_op {
constexpr std::size_t shift = 4;  // u32 truth shift
constexpr std::size_t ptype = 8;  // u8 process type
constexpr Field ap{9, 3};         // blank: the next application of the process
constexpr Field name{12, 30};     // blank: the next process
constexpr std::size_t win = 42;   // u8 invocation type
constexpr std::size_t successor = 43;  // '1': start as the successor
constexpr std::size_t severity = 44;   // u8: 1 warning, 2 error, 3 cancel
}  // namespace invoc_op
static_assert(pass_op::entry + PIF_SIZE <= ii_op_len(OP_PASS));

// Limits of the routine interface.
constexpr std::size_t NAME_LEN = 22;
constexpr uint32_t MAX_ARGS = SS_MAX_ARGS;

// Named-routine record (32 bytes).
namespace ifns_rec {
[[maybe_unused]] constexpr Field name{0, NAME_LEN};  // key, written by name_key
constexpr std::size_t handle = 24;  // u32 index (from 1) into the routine table
constexpr std::size_t zero = 28;
constexpr std::size_t size = 32;
}  // namespace ifns_rec
static_assert(fields_fit(ifns_rec::size, {ifns_rec::name, u32_at(ifns_rec::handle), u32_at(ifns_rec::zero)}));

// ---------------------------------------------------------------------------
// The routine table (interp/iiroutine.h gives its calling convention).
// ---------------------------------------------------------------------------

using ii_routine::by_words;
using ii_routine::word;
using ii_routine::word_fn;

// The routines of the table whose subsystems are not built yet: no
// outcome, so CALL sets F.
int64_t not_built(word, word, word, word, word, word, word, word, word, word, word, word, word, word, word, word) {
    return 0;
}

// get_addr(value, out): the first argument into the word the second points
// to.  A process field holds at most a 4-byte binary, so one 4-byte word is
// written (the low half of an address passed by reference).
int get_addr(word value, uint8_t* out) {
    if (out == nullptr)
        return 0;
    put_u32(out, 0, static_cast<uint32_t>(value));
    return 1;
}

long call_atol(const char* s) { return s == nullptr ? 0 : std::atol(s); }

struct routine {
    const char* name;
    word_fn fn;
};

constexpr word_fn NB = not_built;
// The RT_ routines whose families are not built yet: the runtime
// library's entry for them, which answers failure.
constexpr word_fn RT_NB = by_words<rt_not_built>;

// The engine's named routines, then the call-by-name list.  The entries of
// the floors above the interpreter hold NB until those floors bind them
// (ii_bind_routine).
routine routines[] = {
    // Image editor.
    {"IE_INIT", NB},
    {"IE_EDIT", NB},
    // Statement editor.
    {"SE_EDIT", NB},
    {"SE_CONVERT_BEG", NB},
    {"SE_CONVERT_END", NB},
    {"SE_CONVERT_FROM_TEXT", NB},
    {"SE_CONVERT_TO_TEXT", NB},
    // Debugger.
    {"DBG_WATCH", NB},
    {"DBG_POPULATE_WATCH", NB},
    {"DBG_CLEANUP_WATCHES", NB},
    // Dictionary compiler and system files.
    {"DD_CMPL", NB},
    {"DB_RESTRUCT", NB},
    {"DB_VFY", NB},
    {"MU_INIT", NB},
    {"MU_XLATE", NB},
    // Process execution.
    {"PL_GEN_NAM", by_words<pl_gen_nam>},
    {"PL_BLD", NB},
    {"PL_SCRATCH", NB},
    {"PB_VALID_EXPR", NB},
    {"PB_PROCESS_REC", NB},
    {"PI_DYNA_BLD", by_words<PI_DYNA_BLD>},
    // Interactive and report processes.
    {"OP_UPD_CHR", NB},
    {"FP_UPD_CHR", NB},
    {"SP_GET_SCAN_FIS", NB},
    {"SP_SET_SCAN_FI", NB},
    {"SP_GET_SCAN_PATHS", NB},
    {"SP_SET_SCAN_PATH", NB},
    {"SP_GET_SCAN_FLDS", NB},
    {"SP_SET_SCAN_FLDS", NB},
    {"SP_GET_INFO", NB},
    {"SP_SET_INFO", NB},
    {"SP_SCAN_START", NB},
    {"SP_POPULATE_SCAN", NB},
    {"SP_SCAN_CLEANUP", NB},
    {"SP_GET_START_VALS", NB},
    // Process compiler.
    {"SC_STMT_LIST", NB},
    // Value types and conversion.
    {"CV_XLATE_DAT_MSK", by_words<CV_XLATE_DAT_MSK>},
    {"CV_UNXLATE_DAT_MSK", by_words<CV_UNXLATE_DAT_MSK>},
    {"CV_XLATE_NUM_MSK", by_words<CV_XLATE_NUM_MSK>},
    {"CV_UNXLATE_NUM_MSK", by_words<CV_UNXLATE_NUM_MSK>},
    // Engine foundation.
    {"MM_ALLOC_INFO", by_words<MM_ALLOC_INFO>},
    {"DBG_FIND_NOTE", by_words<DBG_FIND_NOTE>},
    {"UT_SET_PASS", by_words<UT_SET_PASS>},
    {"UT_GET_PASS", by_words<UT_GET_PASS>},
    // File manager.
    {"FM_COMMIT", by_words<FM_COMMIT>},
    {"BRFANAL", by_words<BRFANAL>},
    // Host system services.
    {"SS_GET_USERS", by_words<SS_GET_USERS>},
    {"SS_GET_PRINTERS", by_words<SS_GET_PRINTERS>},
    {"SS_GET_DATA_SOURCES", by_words<SS_GET_DATA_SOURCES>},
    // Runtime subroutine library.
    {"RT_SLCT_AP", RT_NB},
    {"RT_SLCT_DB", by_words<RT_SLCT_DB>},
    {"RT_CREATE", RT_NB},
    {"RT_SCRATCH", RT_NB},
    {"RT_SCAN_SETUP", RT_NB},
    {"RT_POPULATE_SCAN", RT_NB},
    {"RT_SCAN_CLEANUP", RT_NB},
    {"RT_PRINT_SETUP", RT_NB},
    {"RT_POPULATE_PRINT", RT_NB},
    {"RT_ACT_LOG", RT_NB},
    {"RT_GETENV", RT_NB},
    {"RT_GET_ITM_SIZE", RT_NB},
    {"RT_GET_STATS", RT_NB},
    {"RT_CHANGE_PHASE", RT_NB},
    {"RT_SECR_BITS", RT_NB},
    {"RT_VERSION", RT_NB},
    {"RT_GET_PATH", RT_NB},
    {"RT_START_TRACE", RT_NB},
    {"RT_STOP_TRACE", RT_NB},
    {"RT_SEND_FILE", RT_NB},
    {"RT_RECV_FILE", RT_NB},
    {"RT_SCAN_PRINT", RT_NB},
    {"RT_GET_AP", by_words<RT_GET_AP>},
    {"RT_GET_VER", by_words<RT_GET_VER>},
    {"RT_GET_PROC_NAM", by_words<RT_GET_PROC_NAM>},
    {"RT_GET_PROC_TYPE", by_words<RT_GET_PROC_TYPE>},
    {"RT_GET_FRM_CLASS", RT_NB},
    {"RT_GET_FRM_SNO", RT_NB},
    {"RT_GET_ALT_IMG_NO", RT_NB},
    {"RT_GETPARAM", RT_NB},
    {"RT_KEATERM_EXEC", RT_NB},
    {"RT_VPAN", RT_NB},
    {"RT_PAN", RT_NB},
    {"RT_WIDE_SCREEN", RT_NB},
    {"RT_SCREEN_SIZE", RT_NB},
    {"RT_KEAGET", RT_NB},
    {"RT_KEAPUT", RT_NB},
    {"RT_SLEEP", RT_NB},
    {"RT_SET_TIMEOUT", RT_NB},
    {"RT_OPEN_STREAM", RT_NB},
    {"RT_WRITE_STREAM", RT_NB},
    {"RT_READ_STREAM", RT_NB},
    {"RT_CLOSE_STREAM", RT_NB},
    {"RT_SET_VORN", RT_NB},
    {"RT_SET_UID", RT_NB},
    {"RT_POPULATE_STACK", RT_NB},
    {"RT_PARSE_CGIDATA", RT_NB},
    {"RT_IMPORT_CGIDATA", RT_NB},
    {"RT_LOAD_URL", RT_NB},
    {"RT_CLI_CREATE_OBJECT", RT_NB},
    {"RT_CLI_INVOKE_METHOD", RT_NB},
    {"RT_CLI_DESTROY_OBJECT", RT_NB},
    {"RT_CLI_WAIT_FOR_EVENT", RT_NB},
    {"RT_CHECK_CLI_FEATURE", RT_NB},
    {"RT_PRT_BROWSE", RT_NB},
    // The call-by-name list.
    {"get_addr", by_words<get_addr>},
    {"atol", by_words<call_atol>},
};
constexpr std::size_t ROUTINE_COUNT = sizeof routines / sizeof routines[0];

// The 22-character key of a routine name: upper case, blank-padded.
void name_key(char* key, const char* name, std::size_t n) {
    std::memset(key, ' ', NAME_LEN);
    for (std::size_t i = 0; i < n && i < NAME_LEN; ++i)
        key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
}

// The routine of a name in the named-routine file, or null.
word_fn find_routine(const char* name, std::size_t n) {
    arb* a = ii_ifns_req;
    if (a == nullptr || n == 0 || n > NAME_LEN)
        return nullptr;
    uint8_t rec[ifns_rec::size] = {};
    name_key(reinterpret_cast<char*>(rec), name, n);
    a->rec = rec;
    a->rec_len = ifns_rec::size;
    a->key_no = 0;
    a->flags = AF_EXACT;
    if (fm_read(a) != 1)
        return nullptr;
    const uint32_t h = get_u32(rec, ifns_rec::handle);
    return h >= 1 && h <= ROUTINE_COUNT ? routines[h - 1].fn : nullptr;
}

// ---------------------------------------------------------------------------
// The argument stack.
// ---------------------------------------------------------------------------

pif bottom_entry;    // the static bottom: a marker that is never freed
pif* top = nullptr;  // newest entry

bool is_bottom(const pif* e) { return e == &bottom_entry; }

pif* new_entry() {
    void* raw = mm_alloc(ii_pool, sizeof(pif));
    auto* e = new (raw) pif{};
    mm_label(e, "pif entry");
    return e;
}

void push(pif* e) {
    e->older = top;
    e->newer = nullptr;
    if (top != nullptr)
        top->newer = e;
    top = e;
}

void unlink(pif* e) {
    if (e->older != nullptr)
        e->older->newer = e->newer;
    if (e->newer != nullptr)
        e->newer->older = e->older;
    if (top == e)
        top = e->older;
    e->older = e->newer = nullptr;
}

pif* topmost_marker() {
    for (pif* e = top; e != nullptr; e = e->older)
        if (e->marker != 0)
            return e;
    return nullptr;
}

uint32_t arg_count() {
    uint32_t n = 0;
    for (pif* e = ii_get_first_arg(); e != nullptr; e = ii_get_next_arg(e))
        ++n;
    return n;
}

}  // namespace

// The stack starts again from its bottom entry (once at start-up).
void ii_push_bottom() {
    bottom_entry = pif{};
    bottom_entry.marker = 1;
    bottom_entry.rec[pif_rec::marker] = 1;
    top = &bottom_entry;
}

pif* ii_push_marker(uintptr_t word) {
    pif* e = new_entry();
    e->marker = 1;
    e->rec[pif_rec::marker] = 1;
    e->word = word;
    push(e);
    return e;
}

pif* ii_push_pif(const uint8_t* operands628) {
    pif* e = new_entry();
    std::memcpy(e->rec, operands628, PIF_SIZE);
    e->marker = e->rec[pif_rec::marker];
    // The address slots of the copy stay 0; the addresses are members.
    put_u32(e->rec, pif_rec::value_addr, 0);
    push(e);
    return e;
}

void ii_pop_to(pif* entry) {
    while (top != nullptr && !is_bottom(top)) {
        pif* e = top;
        unlink(e);
        mm_free(e);
        if (e == entry)
            return;
    }
}

void ii_pop_args() {
    while (top != nullptr && top->marker == 0) {
        pif* e = top;
        unlink(e);
        mm_free(e);
    }
}

void ii_remove_pif(pif* entry) {
    if (entry == nullptr)
        return;
    if (entry->older == nullptr || is_bottom(entry)) {
        os_report(MODULE, __LINE__, "ii_remove_pif() - trying to remove bottom_of_stack");
        return;
    }
    unlink(entry);
    mm_free(entry);
}

pif* ii_get_first_arg() {
    pif* upper = topmost_marker();
    if (upper == nullptr) {
        os_report(MODULE, __LINE__, "pi_pif_list is bad, can't find frame marker");
        return nullptr;
    }
    // The marker below the topmost one; the walk stops at the bottom, so a
    // call with only one marker on the stack has no arguments.
    pif* lower = upper->older;
    while (lower != nullptr && lower->marker == 0)
        lower = lower->older;
    if (lower == nullptr)
        return nullptr;
    pif* first = lower->newer;
    return first == upper ? nullptr : first;
}

pif* ii_get_next_arg(pif* entry) {
    if (entry == nullptr)
        return nullptr;
    pif* n = entry->newer;
    if (n == nullptr) {
        os_report(MODULE, __LINE__, "ii_get_next_arg() - bad stack, no top marker");
        return nullptr;
    }
    return n->marker != 0 ? nullptr : n;
}

// ---------------------------------------------------------------------------
// The named-routine file.
// ---------------------------------------------------------------------------

void ii_ifns_init() {
    static fdb f;
    static fdb_keys k;
    INIT_IFNS_FDB(&f, &k);
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr) {
        checkstat(f.status, "Bad int function file create ", MODULE, __LINE__);
        ii_ifns_req = nullptr;
        return;
    }
    ii_ifns_req = f.req;
    uint8_t rec[ifns_rec::size];
    for (std::size_t i = 0; i < ROUTINE_COUNT; ++i) {
        std::memset(rec, 0, sizeof rec);
        name_key(reinterpret_cast<char*>(rec), routines[i].name, std::strlen(routines[i].name));
        put_u32(rec, ifns_rec::handle, static_cast<uint32_t>(i + 1));
        put_u32(rec, ifns_rec::zero, 0);
        ii_ifns_req->rec = rec;
        ii_ifns_req->rec_len = ifns_rec::size;
        ii_ifns_req->flags = 0;
        if (fm_write(ii_ifns_req) != 1)
            checkstat(ii_ifns_req->status, "Bad int function file create ", MODULE, __LINE__);
    }
}

bool ii_bind_routine(const char* name, word_fn fn) {
    for (routine& r : routines) {
        if (std::strcmp(r.name, name) == 0) {
            r.fn = fn != nullptr ? fn : NB;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Shared helpers.
// ---------------------------------------------------------------------------

void ii_fill_field(uint8_t* field, std::size_t n, uint8_t elem_type) {
    if (field == nullptr || n == 0)
        return;
    std::memset(field, IS_ELEM_ALP(elem_type) ? ' ' : 0, n);
}

void add_wrn_err(pcb* p, const char* text, int kind) {
    if (p == nullptr)
        return;
    p->msg_flags |= PCB_MSG_ADDED;
    const bool warning = kind == 1;
    if (uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr) {
        const std::size_t at = warning ? pdf::warnings : pdf::errors;
        put_u32(e7, at, get_u32(e7, at) + 1);
    }
    const int lbl = warning ? LBL_WARNING : LBL_ERROR;
    const std::size_t lbl_len = std::min<std::size_t>(com->label_len[warning ? 1 : 2], sizeof com->labels[lbl]);
    std::string line(com->labels[lbl], lbl_len);
    line += " - ";
    line += text != nullptr ? text : "";
    if (line.size() > 80)
        line.resize(80);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    arb* a = p->err_file;
    if (a == nullptr || ii_write_err_line(a, static_cast<uint16_t>(kind), line) != 1)
        os_report(MODULE, __LINE__, "add_wrn_err() - message write failed");
}

int ii_write_err_line(arb* a, uint16_t kind, std::string line) {
    const std::size_t room = a->rec_len > err_line_rec::text ? a->rec_len - err_line_rec::text : 0u;
    if (line.size() > room)
        line.resize(room);
    std::string rec(std::max<std::size_t>(a->rec_len, err_line_rec::text + line.size()), '\0');
    auto* b = reinterpret_cast<uint8_t*>(rec.data());
    put_u32(b, err_line_rec::zero, 0);
    put_u16(b, err_line_rec::kind, kind);
    put_u16(b, err_line_rec::text_len, static_cast<uint16_t>(line.size()));
    std::memcpy(b + err_line_rec::text, line.data(), line.size());
    uint8_t* saved_rec = a->rec;
    const uint16_t saved_data_len = a->data_len;
    a->rec = b;
    a->data_len = static_cast<uint16_t>(err_line_rec::text + line.size());
    a->flags = 0;
    const int ok = fm_write(a);
    a->rec = saved_rec;
    a->data_len = saved_data_len;
    return ok;
}

namespace {

// The open request of a file argument: the value is the file area, whose
// second word is the open request.
arb* file_req(const pif* e) {
    if (e->value == nullptr)
        return nullptr;
    arb* a = nullptr;
    std::memcpy(&a, e->value + sizeof(void*), sizeof a);
    return a;
}

// The file's name as text (empty when it has none).
std::string file_name(const pif* e) {
    arb* a = file_req(e);
    len_buf n{};
    if (a == nullptr || fm_nam(a, &n) != 1 || n.text == nullptr)
        return std::string();
    std::size_t len = n.len;
    while (len > 0 && (n.text[len - 1] == '\0' || n.text[len - 1] == ' '))
        --len;
    return std::string(n.text, len);
}

// Reports the outcome of RUN or INVOC by the statement's severity: 1 a
// warning, 2 an error, 3 CANCEL of the level.
void report_failure(ii_req* r, ii_state* s, uint8_t severity, const char* text) {
    switch (severity) {
    case 1: add_wrn_err(r->p, text, 1); break;
    case 2: add_wrn_err(r->p, text, 2); break;
    case 3:
        ii_set_cancel(r->p);
        ii_unwind(r, s);
        os_jump(TRAP_ABORT);
    default: break;
    }
}

// ---------------------------------------------------------------------------
// PASS.
// ---------------------------------------------------------------------------

bool has_value_ref(uint8_t kind) { return kind == 1 || kind == 5 || kind == 7; }

void inst_pass(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    pif* e = ii_push_pif(ip + pass_op::entry);
    e->value = s->reg[0];
    e->marker = 0;
    e->rec[pif_rec::marker] = 0;
    const uint32_t h = has_value_ref(e->kind()) ? get_u32(e->rec, pif_rec::value_ref) : 0;
    e->value_ref = h != 0 ? ii_bytes(r, h) : nullptr;
    ii_next(s, ii_op_len(OP_PASS));
}

bool rloc_pass(ii_req* r, ii_state* s) {
    uint8_t* entry = s->ip + pass_op::entry;
    return ii_rloc_fits(r, s, ii_op_len(OP_PASS)) &&
           (!has_value_ref(entry[pif_rec::kind]) ||
            ii_rloc_ref(r, s, entry + pif_rec::value_ref, entry[pif_rec::value_ref_kind]));
}

// ---------------------------------------------------------------------------
// CALL.
// ---------------------------------------------------------------------------

bool honor_resident = false;  // VORN_HONOR_RESIDENT_FLAGS or VORN_HONOR_RESIDENT_FLAG at start-up
uint32_t call_serial = 0;

struct call_ctx {
    mm_pool* pool = nullptr;
    ss_argv argv;
    bool overflow = false;  // more words than the interface takes
};

void add_word(call_ctx& c, word w) {
    if (c.argv.count >= MAX_ARGS) {
        c.overflow = true;
        return;
    }
    c.argv.v[c.argv.count++] = w;
}

uint8_t* pool_copy(call_ctx& c, const void* src, std::size_t n, bool nul) {
    auto* d = static_cast<uint8_t*>(mm_alloc(c.pool, n + (nul ? 1 : 0)));
    if (n > 0 && src != nullptr)
        std::memcpy(d, src, n);
    else if (n > 0)
        std::memset(d, 0, n);
    if (nul)
        d[n] = 0;
    return d;
}

// The word of a field argument (kinds 1, 5 and 7) by its element type;
// false for an element type that cannot be passed.
bool field_word(call_ctx& c, const pif* e, word* out) {
    if (e->by_ref()) {
        *out = reinterpret_cast<word>(e->value);
        return true;
    }
    const uint32_t n = e->len();
    const uint8_t* v = e->value;
    switch (e->elem_type()) {
    case 1: case 2: case 13:
        *out = reinterpret_cast<word>(pool_copy(c, v, n, true));
        return true;
    case 5:
        if (v == nullptr)
            *out = 0;
        else if (n == 1)
            *out = v[0];
        else if (n == 2)
            *out = get_u16(v, 0);
        else if (n >= 4)
            *out = get_u32(v, 0);
        else
            *out = static_cast<word>(v[0]) | (static_cast<word>(v[1]) << 8) | (static_cast<word>(v[2]) << 16);
        return true;
    case 11:
        *out = v != nullptr && n > 0 ? v[0] : 0;
        return true;
    case 3: case 4: case 6: case 7: case 9: case 10: case 15: case 8: case 12:
        *out = reinterpret_cast<word>(pool_copy(c, v, n, false));
        return true;
    default:
        os_report(MODULE, __LINE__, "iictl, inst_call entered default in switch");
        return false;
    }
}

// The argument words of the current call; false when one of them cannot be
// passed (the call is then abandoned).
bool build_args(call_ctx& c, bool by_address) {
    for (pif* e = ii_get_first_arg(); e != nullptr; e = ii_get_next_arg(e)) {
        word w = 0;
        switch (e->kind()) {
        case PIF_FILE:
            if (by_address) {
                w = reinterpret_cast<word>(file_req(e));
            } else {
                const std::string name = file_name(e);
                w = reinterpret_cast<word>(pool_copy(c, name.data(), name.size(), true));
            }
            break;
        case 3: case 4: case 6:
            w = e->by_ref() ? reinterpret_cast<word>(e->value)
                            : reinterpret_cast<word>(pool_copy(c, e->value, e->len(), false));
            break;
        case 1: case 5: case 7:
            if (!field_word(c, e, &w))
                return false;
            break;
        default:
            os_report(MODULE, __LINE__, "iictl, inst_call entered default in outer switch");
            return false;
        }
        add_word(c, w);
    }
    return true;
}

void end_call(ii_state* s, call_ctx& c, uint32_t shift, bool truth) {
    ii_pop_args();
    if (c.pool != nullptr)
        mm_del_pool(c.pool);
    SET_TF_FLAG(truth ? TF_TRUE : TF_FALSE, shift, s->truth);
    ii_next(s, ii_op_len(OP_CALL));
}

void inst_call(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint32_t shift = get_u32(ip, call_op::shift);
    const uint8_t resident = ip[call_op::resident];
    const uint32_t len = get_u32(ip, call_op::text_len);
    if (s->reg[0] != nullptr && !ii_reg_room(r, s, 0, len))
        return;

    call_ctx c;
    char pool_name[MM_NAME_LEN + 1];
    std::snprintf(pool_name, sizeof pool_name, " IICALL%04X", static_cast<unsigned>(++call_serial & 0xFFFF));
    c.pool = mm_create_pool(pool_name, com->mark_scope);

    // The reference text without trailing and leading blanks.
    const char* raw = reinterpret_cast<const char*>(s->reg[0]);
    std::size_t n = raw != nullptr ? len : 0;
    while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0'))
        --n;
    std::size_t b = 0;
    while (b < n && raw[b] == ' ')
        ++b;
    const std::string text(raw != nullptr ? raw + b : "", n - b);

    bool by_address = false;
    bool pass_pcb = false;
    bool from_library = false;
    void* fn = nullptr;
    if (!text.empty() && (text[0] == ',' || text[0] == '.')) {
        by_address = true;
        pass_pcb = text[0] == ',';
        std::size_t i = 1;
        while (i < text.size() && text[i] == ' ')
            ++i;
        const std::string name = text.substr(i);
        if (name.size() > NAME_LEN) {
            // Beyond the routine interface: refused, nothing is called.
            end_call(s, c, shift, false);
            return;
        }
        if (word_fn f = find_routine(name.data(), name.size()); f != nullptr) {
            fn = reinterpret_cast<void*>(f);
        } else {
            const len_buf lb{static_cast<uint16_t>(text.size()), const_cast<char*>(text.c_str())};
            if (ss_dyn_load(&lb, &fn) != 1)
                fn = nullptr;
            from_library = fn != nullptr;
        }
    } else if (!text.empty()) {
        by_address = text.find('%') != std::string::npos;
        const len_buf lb{static_cast<uint16_t>(text.size()), const_cast<char*>(text.c_str())};
        if (ss_dyn_load(&lb, &fn) != 1)
            fn = nullptr;
        from_library = fn != nullptr;
    }
    if (fn == nullptr) {
        end_call(s, c, shift, false);
        return;
    }

    if (pass_pcb)
        add_word(c, reinterpret_cast<word>(r->p));
    pif* marker = ii_push_marker(0);
    const bool args_ok = build_args(c, by_address);
    if (!args_ok || c.overflow) {
        // An argument that cannot be passed, or more than the interface
        // takes: the call is refused as a whole.
        ii_pop_to(marker);
        end_call(s, c, shift, false);
        return;
    }
    const uint32_t result = static_cast<uint32_t>(os_call(&c.argv, fn, 0));
    if (uint8_t* e3 = pdf_area(r->p, pdf::CALL); e3 != nullptr)
        put_u32(e3, pdf::ret_code, result);
    ii_pop_to(marker);
    if (honor_resident && from_library && !by_address && resident == '0') {
        const len_buf lb{static_cast<uint16_t>(text.size()), const_cast<char*>(text.c_str())};
        ss_dyn_free(&lb);
    }
    end_call(s, c, shift, result != 0);
}

// ---------------------------------------------------------------------------
// RUN.
// ---------------------------------------------------------------------------

// A value quoted for the shell: inside single quotes every character is
// literal, and a quote of the value itself is closed, escaped and reopened.
void shell_quote(std::string& out, const std::string& v) {
    out += '\'';
    for (char ch : v) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    out += '\'';
}

bool pd_positive(uint8_t nibble) { return nibble == (com->pd_1[7] & 0x0F); }

}  // namespace

// The plain decimal text of an n-byte packed value with the given scale.
std::string ii_fmt_pd(const uint8_t* pd, std::size_t n, int scale) {
    if (pd == nullptr || n == 0)
        return std::string();
    std::string digits;
    for (std::size_t i = 0; i < n; ++i) {
        digits += static_cast<char>('0' + ((pd[i] >> 4) & 0x0F) % 10);
        if (i + 1 < n)
            digits += static_cast<char>('0' + (pd[i] & 0x0F) % 10);
    }
    std::string text;
    if (scale > 0) {
        if (digits.size() <= static_cast<std::size_t>(scale))
            digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
        std::string ipart = digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
        const std::string fpart = digits.substr(digits.size() - static_cast<std::size_t>(scale));
        std::size_t z = 0;
        while (z + 1 < ipart.size() && ipart[z] == '0')
            ++z;
        text = ipart.substr(z) + "." + fpart;
    } else {
        std::size_t z = 0;
        while (z + 1 < digits.size() && digits[z] == '0')
            ++z;
        text = digits.substr(z);
        if (scale < 0 && text != "0")
            text.append(static_cast<std::size_t>(-scale), '0');
    }
    if (!pd_positive(pd[n - 1] & 0x0F))
        text.insert(0, 1, '-');
    return text;
}

// The text of an argument in a RUN command.
std::string ii_run_arg(const pif* e) {
    if (e->kind() == PIF_FILE)
        return file_name(e);
    const uint8_t* v = e->value;
    const uint32_t n = e->len();
    if (v == nullptr)
        return std::string();
    char buf[32];
    switch (e->elem_type()) {
    case 1: case 2: {
        std::size_t len = n;
        while (len > 0 && v[len - 1] == ' ')
            --len;
        return std::string(reinterpret_cast<const char*>(v), len);
    }
    case 5: {
        long x = n == 1 ? get_i8(v, 0) : n == 2 ? get_i16(v, 0) : n >= 4 ? get_i32(v, 0) : 0;
        if (n == 3)
            return std::string();
        std::snprintf(buf, sizeof buf, "%ld", x);
        return buf;
    }
    case 6: case 7: {
        if (n < 4)
            return std::string();
        std::string t;
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(get_i32(v, 0)));
        t = buf;
        if (n >= 8) {
            std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(get_i32(v, 4)));
            t += buf;
        }
        return t;
    }
    case 8:
        return ii_fmt_pd(v, n, 0);
    case 11:
        return std::string(1, static_cast<char>(v[0]));
    case 12:
        return n >= 2 ? ii_fmt_pd(v, n - 1, get_i8(v, n - 1)) : std::string();
    default:
        return std::string();
    }
}

namespace {

void inst_run(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint32_t shift = get_u32(ip, run_op::shift);
    const uint8_t severity = ip[run_op::severity];
    const uint32_t len = get_u32(ip, run_op::text_len);
    if (s->reg[0] != nullptr && !ii_reg_room(r, s, 0, len))
        return;

    pif* marker = ii_push_marker(0);
    const uint32_t count = arg_count();
    mm_pool* pool = nullptr;
    pif** args = nullptr;
    if (count > 0) {
        char pool_name[MM_NAME_LEN + 1];
        std::snprintf(pool_name, sizeof pool_name, " IIRUN %04X", static_cast<unsigned>(++call_serial & 0xFFFF));
        pool = mm_create_pool(pool_name, com->mark_scope);
        args = static_cast<pif**>(mm_alloc(pool, sizeof(pif*) * count));
        mm_label_id(args, "pif_array for %s", r->p != nullptr ? r->p->invoc() : nullptr);
        uint32_t i = 0;
        for (pif* e = ii_get_first_arg(); e != nullptr && i < count; e = ii_get_next_arg(e))
            args[i++] = e;
    }

    // The command, scanned without trailing blanks.
    const char* t = reinterpret_cast<const char*>(s->reg[0]);
    std::size_t n = t != nullptr ? len : 0;
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\0'))
        --n;
    std::string cmd;
    uint32_t last = 0;
    for (std::size_t i = 0; i < n;) {
        const char ch = t[i];
        if (ch == '\\' && i + 1 < n && t[i + 1] == '$') {
            cmd += '$';
            i += 2;
        } else if (ch == '$') {
            if (i + 1 < n && t[i + 1] == '*') {
                for (uint32_t k = last + 1; k <= count; ++k) {
                    shell_quote(cmd, ii_run_arg(args[k - 1]));
                    cmd += ' ';
                }
                i += 2;
            } else if (i + 1 < n && t[i + 1] >= '1' && t[i + 1] <= '9') {
                uint32_t k = 0;
                std::size_t j = i + 1;
                while (j < n && std::isdigit(static_cast<unsigned char>(t[j]))) {
                    if (k < 100'000)
                        k = k * 10 + static_cast<uint32_t>(t[j] - '0');
                    ++j;
                }
                if (k >= 1 && k <= count)
                    shell_quote(cmd, ii_run_arg(args[k - 1]));
                last = k;
                i = j;
            } else {
                // "$0" and a '$' before anything but a digit or '*' drop
                // the '$' and the character after it.
                i += 2;
            }
        } else if (static_cast<uint8_t>(ch) == com->fill_char) {
            ++i;
        } else {
            cmd += ch;
            ++i;
        }
    }
    if (pool != nullptr)
        mm_del_pool(pool);

    uint8_t* e7 = pdf_area(r->p, pdf::RUN);
    const bool no_page = e7 != nullptr && e7[pdf::new_page_after] == '0';
    if (!no_page)
        wm_suspend();
    uint32_t status = 0;
    int ok = 0;
    if (cmd.size() <= SS_CMD_MAX) {
        const len_buf lb{static_cast<uint16_t>(cmd.size()), cmd.data()};
        ok = os_spawn(&lb, &status);
    }
    ii_pop_to(marker);
    ii_pop_args();
    if (no_page)
        e7[pdf::new_page_after] = ' ';
    else
        wm_resume();

    if (uint8_t* e3 = pdf_area(r->p, pdf::CALL); e3 != nullptr)
        put_u32(e3, pdf::ret_code, status);
    if (ok == 0) {
        SET_TF_FLAG(TF_FALSE, shift, s->truth);
        report_failure(r, s, severity, "RUN FAILED");
    } else {
        SET_TF_FLAG(TF_TRUE, shift, s->truth);
    }
    ii_next(s, ii_op_len(OP_RUN));
}

// ---------------------------------------------------------------------------
// INVOC.
// ---------------------------------------------------------------------------

bool blank(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}

const char* invoc_failure_text(uint8_t ptype) {
    switch (ptype) {
    case PT_MENU: return "MENU FAILED";
    case PT_INPUT: return "INPUT FAILED";
    case PT_OUTPUT: return "OUTPUT FAILED";
    case PT_ACTION: return "ACTION FAILED";
    case PT_QUERY: return "QUERY FAILED";
    case PT_SUBROUTINE: return "SUBROUTINE FAILED";
    default: return "INVOCATION FAILED";
    }
}

// The end statuses with which an invoked process ended rather than failed.
bool invoc_ended(uint32_t st) {
    switch (st) {
    case TRAP_NORMAL: case TRAP_NO_MAIN: case TRAP_ABORT: case TRAP_CANCEL: case TRAP_PASS_UP: case TRAP_LOGOUT:
        return true;
    default:
        return false;
    }
}

void inst_invoc(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint32_t shift = get_u32(ip, invoc_op::shift);
    const uint8_t ptype = ip[invoc_op::ptype];
    const uint8_t win = ip[invoc_op::win];
    const uint8_t successor = ip[invoc_op::successor];
    const uint8_t severity = ip[invoc_op::severity];
    pcb* p = r->p;
    const uint8_t* e7 = pdf_area(p, pdf::RUN);

    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    if (!blank(ip + invoc_op::ap.off, invoc_op::ap.len))
        std::memcpy(inv + invoc_rec::ap, ip + invoc_op::ap.off, invoc_op::ap.len);
    else if (e7 != nullptr)
        std::memcpy(inv + invoc_rec::ap, e7 + pdf::next_ap.off, 3);
    if (e7 != nullptr && !blank(e7 + pdf::next_ver.off, 2))
        std::memcpy(inv + invoc_rec::ver, e7 + pdf::next_ver.off, 2);
    else if (p != nullptr)
        std::memcpy(inv + invoc_rec::ver, p->rec + pcb_rec::ver.off, 2);
    inv[invoc_rec::ptype] = ptype;
    if (!blank(ip + invoc_op::name.off, invoc_op::name.len))
        std::memcpy(inv + invoc_rec::name, ip + invoc_op::name.off, invoc_op::name.len);
    else if (e7 != nullptr)
        std::memcpy(inv + invoc_rec::name, e7 + pdf::next_proc.off, 30);
    inv[invoc_rec::inv_type] = win;
    inv[invoc_rec::start_mode] = successor == '1' ? 2 : 1;
    if (win == 0 && p != nullptr) {
        put_u32(inv, invoc_rec::srf1, pi_srf_handle(p->srf[0]));
        put_u32(inv, invoc_rec::srf2, pi_srf_handle(p->srf[1]));
    }
    put_u32(inv, invoc_rec::parent, pi_pcb_handle(p));

    pi_exec(inv);
    const uint32_t st = get_u32(inv, invoc_rec::status);
    if (st == TRAP_SIGNAL)
        ss_reset_sig_handler();
    if (st == TRAP_SIGNAL || !invoc_ended(st)) {
        SET_TF_FLAG(TF_FALSE, shift, s->truth);
        report_failure(r, s, severity, invoc_failure_text(ptype));
    } else {
        SET_TF_FLAG(TF_TRUE, shift, s->truth);
    }
    ii_next(s, ii_op_len(OP_INVOC));
}

// ---------------------------------------------------------------------------
// RECEIVE.
// ---------------------------------------------------------------------------

mm_pool* save_pool = nullptr;  // " IISAVE    " at the session scope
uint32_t save_epoch = 0;

mm_pool* saves() {
    if (save_pool == nullptr || save_epoch != mm_epoch()) {
        save_pool = mm_create_pool(" IISAVE    ", com->sess_scope);
        save_epoch = mm_epoch();
    }
    return save_pool;
}

// Instruction operands of RECEIVE.
namespace rcv_op {
constexpr std::size_t len = 4;       // u16
constexpr std::size_t type = 6;      // u8
constexpr std::size_t shift = 8;     // u32
constexpr std::size_t elem = 12;     // 604 bytes
constexpr std::size_t value_ref = 608;
constexpr std::size_t value_ref_kind = 612;
constexpr std::size_t take = 616;    // u8
}  // namespace rcv_op

void inst_rcv(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint16_t len = get_u16(ip, rcv_op::len);
    const uint8_t type = ip[rcv_op::type];
    const uint32_t shift = get_u32(ip, rcv_op::shift);
    const bool take = ip[rcv_op::take] != 0;
    uint8_t* field = s->reg[0];
    const uint32_t vref = get_u32(ip, rcv_op::value_ref);
    uint8_t* rcv_ref = vref != 0 ? ii_bytes(r, vref) : nullptr;

    pif arg{};
    bool got = false;
    if (take) {
        if (pif* a = ii_get_first_arg(); a != nullptr) {
            arg = *a;
            arg.older = arg.newer = nullptr;
            ii_remove_pif(a);
            got = true;
        }
    }

    // The two conversions between the passed value and the receiving field,
    // built by the statement compiler through the loader's call point.
    pl_rcv_conv conv;
    bool converted = false;
    const bool differs = got && (arg.elem_type() != type || arg.len() != len);
    if (differs) {
        em* owner = r->p != nullptr ? r->p->module : nullptr;
        converted = pl_rcv_cmpl(owner, ip + rcv_op::elem, arg.rec + pif_rec::elem, &conv);
        if (!converted) {
            // The statement compiler's error path: a fatal report.  While
            // no compiler is registered every such RECEIVE comes here.  When
            // the report returns, the passed bytes are copied over the
            // shorter length below and the rest of the field is emptied by
            // its element type; pi_restore_saves copies back the same way.
            os_report(MODULE, __LINE__, "ii_rcv() - no conversion from element type %d length %u to type %d length %u",
                      static_cast<int>(arg.elem_type()), static_cast<unsigned>(arg.len()), static_cast<int>(type),
                      static_cast<unsigned>(len));
        }
    }

    // The saved-field block.
    mm_pool* pool = saves();
    auto* b = new (mm_alloc(pool, sizeof(ii_saved))) ii_saved{};
    mm_label(b, "ii_saved");
    b->prior = static_cast<uint8_t*>(mm_alloc(pool, len > 0 ? len : 1));
    if (field != nullptr && len > 0)
        std::memcpy(b->prior, field, len);
    b->field = field;
    b->caller = got && arg.by_ref() ? arg.value : nullptr;
    b->rcv_ref = rcv_ref;
    b->arg_ref = got ? arg.value_ref : nullptr;
    b->len = len;
    b->caller_len = got ? static_cast<uint16_t>(std::min<uint32_t>(arg.len(), 0xFFFF)) : 0;
    b->field_type = type;
    b->caller_type = got ? arg.elem_type() : 0;
    b->rev.code = ii_code_ref(II_NO_CODE, 0);
    if (converted) {
        b->rev = *r;
        b->rev.code = conv.rev;
        b->rev.inst = conv.inst;
    }
    ut_lst* list = ii_saved_list(s);
    if (s->gosub.last == nullptr && r->evt == 1 && r->p != nullptr)
        list = &r->p->saves;
    ut_add_to_lst(b, &b->link, list);

    // The receiving field's value.
    if (field != nullptr) {
        if (!got) {
            if (rcv_ref != nullptr)
                std::memmove(field, rcv_ref, len);
            else
                ii_fill_field(field, len, type);
        } else if (converted) {
            ii_req fr = *r;
            fr.code = conv.fwd;
            fr.inst = conv.inst;
            ii_state fs{};
            fs.reg[0] = field;
            fs.reg[1] = arg.value;
            fs.reg[2] = rcv_ref;
            fs.reg[3] = arg.value_ref;
            ii_exec_state(&fr, &fs);
        } else {
            const std::size_t n = std::min<std::size_t>(len, arg.len());
            if (arg.value != nullptr)
                std::memmove(field, arg.value, n);
            if (len > n)
                ii_fill_field(field + n, len - n, type);
        }
    }

    if (take)
        SET_TF_FLAG(got ? TF_TRUE : TF_FALSE, shift, s->truth);
    ii_next(s, ii_op_len(OP_RCV));
}

// The value reference is the field's own value when nothing is passed: the
// field's length of it is copied.
bool rloc_rcv(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    return ii_rloc_fits(r, s, ii_op_len(OP_RCV)) &&
           ii_rloc_ref(r, s, ip + rcv_op::value_ref, ip[rcv_op::value_ref_kind], get_u16(ip, rcv_op::len));
}

}  // namespace

void ii_install_call() {
    honor_resident = std::getenv("VORN_HONOR_RESIDENT_FLAGS") != nullptr ||
                     std::getenv("VORN_HONOR_RESIDENT_FLAG") != nullptr;
    saves();
    ii_install(OP_CALL, inst_call, inst_call);
    ii_install(OP_PASS, rloc_pass, inst_pass);
    ii_install(OP_RCV, rloc_rcv, inst_rcv);
    ii_install(OP_RUN, inst_run, inst_run);
    ii_install(OP_INVOC, inst_invoc, inst_invoc);
}
