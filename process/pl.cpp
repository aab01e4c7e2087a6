// Loading and caching of executable modules.
//
// A module is had by the cheapest road: the in-memory EM cache, else the
// module file on disk once verify_em agrees that the dictionary has not
// changed since the compile, else a compile.  The module file is one of the
// engine's external formats: the header record, 24 subfile blocks (a count
// record and the records), the address table and the image rows.  It is
// written under a temporary name and renamed over the old file, so another
// engine never reads a half-written module; every count and length read
// back is checked against what it fills, and a bad file is refused and
// rebuilt.  No host pointer reaches the file: the header's address slots
// are written as 0.
#include "files/cvtok.h"
#include "process/pl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pidict.h"
#include "process/pirec.h"
#include "values/cv.h"

namespace {

const char* const MODULE = "PL";

// The subfiles of the module file, in the order of their blocks.  Each
// row: the slot, the descriptor initialiser.
using init_keyed = void (*)(fdb*, fdb_keys*);
using init_plain = void (*)(fdb*);
struct file_block {
    em_sub slot;
    init_keyed keyed;
    init_plain plain;
};
void init_inst(fdb* f) { INIT_IN_FDB(f); }
constexpr file_block file_blocks[] = {
    {EMS_CAP, INIT_EMAP_FDB, nullptr},   {EMS_CFI, INIT_EMFI_FDB, nullptr},  {EMS_CFLD, INIT_EMFL_FDB, nullptr},
    {EMS_CLIB, INIT_EMLI_FDB, nullptr},  {EMS_CELEM, INIT_EMCE_FDB, nullptr}, {EMS_INST, nullptr, init_inst},
    {EMS_CFRM, INIT_EMFR_FDB, nullptr},  {EMS_CIMG, INIT_EMIM_FDB, nullptr}, {EMS_CCHR, INIT_EMCR_FDB, nullptr},
    {EMS_CCHLD, INIT_EMCL_FDB, nullptr}, {EMS_CITM, INIT_EMIT_FDB, nullptr}, {EMS_WDGT, INIT_EMWG_FDB, nullptr},
    {EMS_RES, INIT_EMRS_FDB, nullptr},   {EMS_CNST, nullptr, INIT_EMCN_FDB}, {EMS_CV, nullptr, INIT_EMCV_FDB},
    {EMS_KDB, nullptr, INIT_EMKD_FDB},   {EMS_SDB, nullptr, INIT_EMSD_FDB},  {EMS_CDLU, INIT_EMDL_FDB, nullptr},
    {EMS_PK, INIT_EMPK_FDB, nullptr},    {EMS_QSLCT, nullptr, INIT_EMQL_FDB}, {EMS_QSORT, nullptr, INIT_EMQO_FDB},
    {EMS_SUM, INIT_EMSR_FDB, nullptr},   {EMS_CTOK, INIT_EMCT_FDB, nullptr}, {EMS_SCAN, INIT_EMSC_FDB, nullptr},
};
constexpr std::size_t BLOCKS = std::size(file_blocks);
static_assert(BLOCKS == 24, "the module file holds 24 subfile blocks");

// The loaders load the first four blocks, verify, then the rest.
constexpr std::size_t VERIFY_AFTER = 4;

// The descriptors' key tables live as long as the engine: a memory file
// keeps pointing at the keys it was created with.
fdb_keys block_keys[BLOCKS];

void block_fdb(std::size_t i, fdb* f) {
    if (file_blocks[i].keyed != nullptr)
        file_blocks[i].keyed(f, &block_keys[i]);
    else
        file_blocks[i].plain(f);
}

constexpr uint16_t EM_FILE_REC = 32767;  // records of the module file: variable, at most this long
constexpr uint16_t DBG_REC = 16;
constexpr uint32_t MAX_COUNT = 1u << 24;  // no module holds more records in one subfile
constexpr uint32_t MAX_IMAGE = 1u << 24;  // bytes of one image's rows
// No module's data areas come near these: bytes of one area, of all.
constexpr uint32_t MAX_AREA = 1u << 24;
constexpr uint64_t MAX_AREAS = uint64_t{1} << 28;

// The cache: the in-memory file of module headers, and the modules its
// records name (the record's pool slot holds the index, from 1).  A slot
// whose module left the cache is given to the next module, so the table
// stays as long as the cache is full.
arb* cache_req = nullptr;
uint32_t cache_count = 0;
std::vector<em*> cached;
std::vector<uint32_t> cache_free;  // indexes of the empty slots of cached
uint32_t cache_epoch = 0;  // the memory layer's start the cache belongs to
FILE* vfy_log = nullptr;
bool screen_shown = false;
constexpr uint32_t PL_ST_NO_PROCESS = 200140;  // the PROCESS record is missing
constexpr uint8_t PT_FILE_EVT = 12;           // the event process of a file

constexpr std::size_t CACHE_HANDLE = em_hdr::pool;

// CAP, CFI, CFLD and CLIB fields verify_em compares.
namespace cap_rec {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr std::size_t stamp1 = 8;
constexpr std::size_t stamp2 = 12;
}  // namespace cap_rec
namespace clib_rec {
constexpr Field ap{0, 3};
constexpr Field name{3, 30};
constexpr std::size_t mod1 = 40;
constexpr std::size_t mod2 = 44;
}  // namespace clib_rec
constexpr uint32_t NO_STAMP = 0xFFFFFFFF;

const char* chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// A line of the verification log, which begins with the name of the process
// being loaded: its PROCESS record, not the module's header, which may be
// of another process when two processes' stamps name one module file.
void vfy(const uint8_t* proc, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void vfy(const uint8_t* proc, const char* fmt, ...) {
    if (vfy_log == nullptr)
        return;
    std::fprintf(vfy_log, "%.*s", 30, chars(proc + proc_rec::name.off));
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(vfy_log, fmt, ap);
    va_end(ap);
    std::fflush(vfy_log);
}

// ---------------------------------------------------------------------------
// Record access on the module file and on subfiles.
// ---------------------------------------------------------------------------

bool put_rec(arb* a, const uint8_t* data, uint16_t len) {
    std::vector<uint8_t> buf(std::max<std::size_t>(len, 1), 0);
    std::memcpy(buf.data(), data, len);
    uint8_t* saved = a->rec;
    a->rec = buf.data();
    a->data_len = len;
    a->flags = 0;
    const int ok = fm_write(a);
    a->rec = saved;
    return ok == 1;
}

// The next record of the module file into buf; its length, -1 at the end or
// on a failure.
long next_rec(arb* a, std::vector<uint8_t>& buf) {
    buf.assign(EM_FILE_REC, 0);
    uint8_t* saved = a->rec;
    a->rec = buf.data();
    a->rec_len = EM_FILE_REC;
    a->data_len = 0;
    a->flags = 0;
    const int ok = fm_rdnxt(a);
    a->rec = saved;
    if (ok != 1)
        return -1;
    return std::min<long>(a->data_len, EM_FILE_REC);
}

// Walks every record of a subfile in key-0 order (or writing order).
template <class F>
bool each_rec(arb* a, uint16_t rec_len, F&& fn) {
    if (a == nullptr)
        return true;
    std::vector<uint8_t> buf(rec_len == 0 ? 1 : rec_len, 0);
    uint8_t* saved = a->rec;
    a->rec = buf.data();
    a->key_no = 0;
    a->flags = AF_FIRST;
    if (fm_start(a) != 1) {
        a->rec = saved;
        return false;
    }
    for (;;) {
        std::fill(buf.begin(), buf.end(), 0);
        a->rec = buf.data();
        a->rec_len = rec_len;
        a->data_len = 0;
        a->flags = 0;
        if (fm_rdnxt(a) != 1)
            break;
        const uint16_t len = a->data_len != 0 ? std::min<uint16_t>(a->data_len, rec_len) : rec_len;
        if (!fn(buf.data(), len))
            break;
    }
    a->rec = saved;
    return true;
}

uint32_t count_recs(arb* a, uint16_t rec_len) {
    uint32_t n = 0;
    each_rec(a, rec_len, [&](const uint8_t*, uint16_t) { return ++n, true; });
    return n;
}

uint16_t block_rec_len(std::size_t i) {
    fdb f;
    block_fdb(i, &f);
    return f.rec_len;
}

// ---------------------------------------------------------------------------
// Module blocks.
// ---------------------------------------------------------------------------

// Every module block the loader made, and the memory layer's start they
// belong to.  A new start releases the file manager's blocks with the
// pools, but a module's own memory is the loader's: the blocks of an
// earlier start (left in the cache, or with a control block that went with
// its pool) are freed when the next start first makes or looks for one.
std::set<em*> live_ems;
uint32_t live_epoch = 0;

void delete_em(em* m);

void forget_earlier_start() {
    if (live_epoch == mm_epoch())
        return;
    live_epoch = mm_epoch();
    const std::set<em*> gone = std::move(live_ems);
    live_ems.clear();
    for (em* m : gone)
        delete_em(m);
}

em* new_em(const pcb* p) {
    forget_earlier_start();
    em* m = new em();
    live_ems.insert(m);
    m->hdr[em_hdr::format] = EM_FORMAT;
    std::memcpy(m->hdr + em_hdr::ap.off, p->rec + pcb_rec::ap.off, 3);
    std::memcpy(m->hdr + em_hdr::ver.off, p->rec + pcb_rec::ver.off, 2);
    m->hdr[em_hdr::ptype] = p->rec[pcb_rec::ptype];
    std::memcpy(m->hdr + em_hdr::name.off, p->rec + pcb_rec::name.off, 30);
    std::memcpy(m->hdr + em_hdr::lang.off, p->rec + pcb_rec::lang.off, 3);
    return m;
}

// Closes a subfile of a module and scratches it.  The subfiles are
// in-memory files of unique names at the session scope: one that is only
// closed stays until the engine ends.
void scratch_sub(arb*& a, const char* failed) {
    if (a == nullptr)
        return;
    if (FM_CLOSE(a, AF_DELETE_ON_CLOSE) != 1)
        checkstat(a->status, failed, MODULE, __LINE__);
    a = nullptr;
}

void close_subs(em* m) {
    for (arb*& a : m->sub)
        if (a != nullptr) {
            em_forget_inst(m, a);
            scratch_sub(a, "bad EM subfile scratch");
        }
}

// Frees a module's own memory; its subfiles are the caller's to close.
void delete_em(em* m) {
    live_ems.erase(m);
    delete[] m->areas;
    delete[] m->area_desc;
    delete m;
}

void free_em(em* m) {
    close_subs(m);
    delete_em(m);
}

void set_area_count(em* m, uint32_t n) {
    delete[] m->area_desc;
    m->area_count = n;
    put_u32(m->hdr, em_hdr::area_count, n);
    m->area_desc = new uint8_t[(static_cast<std::size_t>(n) + 1) * area_desc::rec_size]();
}

// The language part of a module file's name: blank when the language is,
// when the application has no default language, or when it is the default.
void lang_part(const char* ap, const char* ver, const char* lang, char* out3) {
    std::memset(out3, ' ', 3);
    if (lang == nullptr || ut_buflen(lang, 3) == 0)
        return;
    const uint8_t* parm = pi_get_dparm(ap, ver);
    if (parm == nullptr || ut_buflen(chars(parm + param_rec::lang.off), 3) == 0 ||
        std::memcmp(parm + param_rec::lang.off, lang, 3) == 0)
        return;
    std::memcpy(out3, lang, 3);
}

void em_fdb_of(fdb* f, const em* m, uint8_t kind) {
    pl_em_fdb(f, chars(m->hdr + em_hdr::ap.off), chars(m->hdr + em_hdr::ver.off), m->hdr + em_hdr::stamp,
              chars(m->hdr + em_hdr::lang.off), kind);
}

constexpr uint32_t EM_OPEN = OF_NO_SYSDIR | OF_NO_STRUCT;

// ---------------------------------------------------------------------------
// The cache file.
// ---------------------------------------------------------------------------

em* cached_em(const uint8_t* rec) {
    const uint32_t h = get_u32(rec, CACHE_HANDLE);
    return h == 0 || h > cached.size() ? nullptr : cached[h - 1];
}

// Whether the cache is there.  The cache file and its modules belong to one
// start of the engine: a new start released the file manager's blocks with
// the pools, so the loader forgets them and works without a cache until
// pl_init makes one again.
// The modules of an earlier start: their subfiles went with the file
// manager's restart, their arrays go here.
void forget_cache() {
    forget_earlier_start();
    for (em* m : cached)
        if (m != nullptr && live_ems.count(m) != 0)
            delete_em(m);
    cached.clear();
    cache_free.clear();
    cache_count = 0;
    cache_req = nullptr;
}

bool cache_live() {
    if (cache_req != nullptr && cache_epoch != mm_epoch())
        forget_cache();
    return cache_req != nullptr;
}

// Reads the cache record of a module identity by key 0 into rec; true when
// found.
bool cache_read(const uint8_t* key_hdr, uint8_t* rec, uint32_t flags = 0) {
    if (!cache_live())
        return false;
    std::memcpy(rec, key_hdr, em_hdr::size);
    PROTO_FULL(cache_req, 0, rec);
    cache_req->flags = AF_EXACT | flags;
    const int ok = fm_read(cache_req);
    cache_req->rec = nullptr;
    if (ok != 1 && cache_req->status != FM_ST_NO_KEY && cache_req->status != FM_ST_NO_RECORD &&
        cache_req->status != FM_ST_NOT_FOUND)
        checkstat(cache_req->status, "cache read failed", MODULE, __LINE__);
    return ok == 1;
}

void cache_delete(em* m) {
    uint8_t rec[em_hdr::size];
    if (m->cache_handle == 0 || !cache_read(m->hdr, rec, AF_HOLD))
        return;
    cache_req->rec = rec;
    cache_req->flags = 0;
    if (fm_del(cache_req) == 1) {
        if (cache_count > 0)
            --cache_count;
    } else {
        checkstat(cache_req->status, "cache delete failed", MODULE, __LINE__);
    }
    cache_req->rec = nullptr;
    cached[m->cache_handle - 1] = nullptr;
    cache_free.push_back(m->cache_handle);
    m->cache_handle = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up, names, descriptors.
// ---------------------------------------------------------------------------

bool (*pl_pc_cmpl)(pl_cmpl_blk*) = [](pl_cmpl_blk* pc) {
    // No process compiler yet: every compile fails as a failed compile does.
    put_u32(pc->module->hdr, em_hdr::state, PL_ST_CMPL_FAILED);
    return false;
};

// No process compiler yet: RECEIVE builds no conversion.
bool (*pl_rcv_cmpl)(em*, const uint8_t*, const uint8_t*, pl_rcv_conv*) =
    [](em*, const uint8_t*, const uint8_t*, pl_rcv_conv*) { return false; };

void pl_init() {
    // Modules of an earlier start: their subfiles went with the file
    // manager's restart.
    forget_cache();
    screen_shown = false;
    fdb f;
    static fdb_keys k;
    INIT_EMCA_FDB(&f, &k);
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr)
        checkstat(f.status, "pl_init() - EM cache create failed", MODULE, __LINE__);
    else
        cache_req = f.req;
    cache_epoch = mm_epoch();
    if (vfy_log != nullptr) {
        std::fclose(vfy_log);
        vfy_log = nullptr;
    }
    if (const char* path = std::getenv("VORN_DBG_VFY"); path != nullptr && *path != '\0') {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            vfy_log = ::fdopen(fd, "a");
    }
}

uint32_t pl_cache_count() { return cache_count; }

std::size_t pl_file_block_count() { return BLOCKS; }
em_sub pl_file_block(std::size_t i) { return i < BLOCKS ? file_blocks[i].slot : EMS_COUNT; }

// Names of engine files made from a stamp, over 31 letters without vowels.
// The day number counts modulo 100 years; the hundredths of the day and the
// remaining day count share the last six letters.  A stamp whose
// hundredths are out of range (the all-ones "unknown" stamp) would carry
// the last letter past the alphabet; it wraps round instead.
void pl_em_fdb(fdb* f, const char* ap, const char* ver, const uint8_t* stamp8, const char* lang, uint8_t kind) {
    INIT_FDB(f, FDB_KIND_DISK, kind == 4 ? DBG_REC : EM_FILE_REC, 1, nullptr, 0);
    char name[8];
    pl_gen_nam(0, stamp8, name);
    INIT_SRC_PATH(f, ap, ver, name, kind);
    lang_part(ap, ver, lang, f->db);
}

uint32_t pl_read_dproc(const char* ap, const char* ver, uint8_t ptype, const char* name30, uint8_t* proc) {
    fdb f;
    fdb_keys k;
    INIT_DPROC_FDB(&f, &k, ap, ver);
    if (FM_OPEN(&f, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return f.status != 0 ? f.status : FM_ST_NOT_FOUND;
    arb* a = f.req;
    std::memset(proc, ' ', proc_rec::size);
    proc[proc_rec::ptype] = ptype;
    std::memcpy(proc + proc_rec::name.off, name30, 30);
    PROTO_FULL(a, 0, proc);
    a->flags = AF_EXACT;
    const uint32_t status = fm_read(a) == 1 ? 0 : (a->status != 0 ? a->status : FM_ST_NO_RECORD);
    a->rec = nullptr;
    if (FM_CLOSE(a, 0) != 1)
        checkstat(a->status, "proc close failed", MODULE, __LINE__);
    return status;
}

// ---------------------------------------------------------------------------
// Verification.
// ---------------------------------------------------------------------------

int verify_em(em* m, uint8_t inv_type, const uint8_t* proc, arb* file, const char* lang) {
    const char* ap = chars(m->hdr + em_hdr::ap.off);
    const char* ver = chars(m->hdr + em_hdr::ver.off);
    if (m->hdr[em_hdr::format] != EM_FORMAT) {
        vfy(proc, " - BAD Version (%d:%d)\n", m->hdr[em_hdr::format], EM_FORMAT);
        if (pi_get_dap(ap, ver) == nullptr) {
            os_report(MODULE, __LINE__, "This engine is not compatible with this application (%.*s) (%d,%d)", 3, ap,
                      EM_FORMAT, m->hdr[em_hdr::format]);
            return 0;
        }
        purge_em(m, true, file);
        return 0;
    }
    // A module file names its process only by its stamp: one whose header
    // is of another process or type is not this process's module.
    if (m->hdr[em_hdr::ptype] != proc[proc_rec::ptype] ||
        std::memcmp(m->hdr + em_hdr::name.off, proc + proc_rec::name.off, 30) != 0) {
        vfy(proc, " - Process Modified\n");
        purge_em(m, true, file);
        return 0;
    }
    if (lang != nullptr && std::memcmp(m->hdr + em_hdr::lang.off, lang, 3) != 0) {
        purge_em(m, true, file);
        return 0;
    }
    if (inv_type == INV_SUBPROCESS && get_u32(m->hdr, em_hdr::use_count) > 0)
        return 1;
    if (pi_get_dap(ap, ver) == nullptr)
        return 1;
    if (get_u32(m->hdr, em_hdr::mod1) != get_u32(proc, proc_rec::mod1) ||
        get_u32(m->hdr, em_hdr::mod2) != get_u32(proc, proc_rec::mod2)) {
        vfy(proc, " - Process Modified\n");
        purge_em(m, true, file);
        return 0;
    }
    arb* cap = m->sub[EMS_CAP];
    bool bad = false;
    std::vector<std::vector<uint8_t>> caps;
    each_rec(cap, block_rec_len(0), [&](const uint8_t* r, uint16_t len) {
        caps.emplace_back(r, r + len);
        return true;
    });
    for (std::vector<uint8_t>& c : caps) {
        uint8_t* r = c.data();
        const char* cap_ap = chars(r + cap_rec::ap.off);
        const uint8_t* appl = pi_get_dap(cap_ap, chars(r + cap_rec::ver.off));
        const uint32_t s1 = get_u32(r, cap_rec::stamp1), s2 = get_u32(r, cap_rec::stamp2);
        if (appl == nullptr) {
            if (s1 == NO_STAMP)
                continue;
            vfy(proc, " - OLD AP %.*s\n", 3, cap_ap);
            bad = true;
            break;
        }
        if (s1 == NO_STAMP) {
            vfy(proc, " - NEW AP %.*s\n", 3, cap_ap);
            bad = true;
            break;
        }
        const uint32_t a1 = get_u32(appl, appl_rec::created), a2 = get_u32(appl, appl_rec::created_hund);
        if (s1 == a1 && s2 == a2)
            continue;
        // The application changed since the compile: the subroutines the
        // module calls must be as they were.
        each_rec(m->sub[EMS_CLIB], block_rec_len(3), [&](const uint8_t* l, uint16_t) {
            if (std::memcmp(l + clib_rec::ap.off, cap_ap, 3) != 0)
                return true;
            uint8_t sub[proc_rec::size];
            const uint32_t st = pl_read_dproc(cap_ap, chars(r + cap_rec::ver.off), PT_SUBROUTINE,
                                              chars(l + clib_rec::name.off), sub);
            if (st != 0 || get_u32(sub, proc_rec::mod1) != get_u32(l, clib_rec::mod1) ||
                get_u32(sub, proc_rec::mod2) != get_u32(l, clib_rec::mod2)) {
                vfy(proc, " - SUBR changed (%.*s)\n", 30, chars(l + clib_rec::name.off));
                bad = true;
                return false;
            }
            return true;
        });
        if (bad)
            break;
        // The files and fields of the application are compared by their
        // structure stamps, which the module does not record yet: a module
        // that uses any of them is rebuilt.
        auto uses = [&](arb* a, std::size_t block, std::size_t ap_off, const char* text, std::size_t name_off,
                        int name_len) {
            each_rec(a, block_rec_len(block), [&](const uint8_t* x, uint16_t) {
                if (std::memcmp(x + ap_off, cap_ap, 3) != 0)
                    return true;
                vfy(proc, text, name_len, chars(x + name_off));
                bad = true;
                return false;
            });
        };
        uses(m->sub[EMS_CFI], 1, 4, " - DFI changed (%.*s)\n", 9, 8);
        if (!bad)
            uses(m->sub[EMS_CFLD], 2, 0, " - WRK changed (%.*s)\n", 3, 22);
        if (bad)
            break;
        put_u32(r, cap_rec::stamp1, a1);
        put_u32(r, cap_rec::stamp2, a2);
        cap->rec = r;
        PROTO_FULL(cap, 0, r);
        cap->flags = AF_EXACT | AF_HOLD;
        uint8_t old[256];
        cap->rec = old;
        std::memcpy(old, r, std::min<std::size_t>(c.size(), sizeof old));
        if (fm_read(cap) == 1) {
            cap->rec = r;
            cap->flags = 0;
            fm_rewrite(cap);
        }
        cap->rec = nullptr;
        put_u32(m->hdr, em_hdr::state, 1);
    }
    if (bad) {
        purge_em(m, true, file);
        return 0;
    }
    if (get_u32(m->hdr, em_hdr::state) == 1) {
        vfy(proc, " - RESAVE\n");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The module file.
// ---------------------------------------------------------------------------

bool pl_write_em(arb* a, em* m) {
    if (get_u32(m->hdr, em_hdr::state) != 1) {
        fdb d;
        em_fdb_of(&d, m, 4);
        FM_SCRATCH(&d, EM_OPEN);
        if (FM_CREATE(&d, com->sess_scope, 0, EM_OPEN | OF_KEEP_OPEN, 15, 15) == 1 && d.req != nullptr) {
            arb* dbg = d.req;
            uint8_t head[DBG_REC] = {};
            std::memcpy(head, m->hdr + em_hdr::stamp, 8);
            put_u32(head, 8, count_recs(m->sub[EMS_TOC], 12));
            put_u32(head, 12, count_recs(m->sub[EMS_TRAP], 12));
            if (!put_rec(dbg, head, DBG_REC))
                checkstat(dbg->status, "pl_put() - DBG header write", MODULE, __LINE__);
            for (em_sub s : {EMS_TOC, EMS_TRAP})
                each_rec(m->sub[s], 12, [&](const uint8_t* r, uint16_t) {
                    if (!put_rec(dbg, r, 12)) {
                        checkstat(dbg->status, s == EMS_TOC ? "pl_put() - DBG TOC write" : "pl_put() - DBG Trap write",
                                  MODULE, __LINE__);
                        return false;
                    }
                    return true;
                });
            if (FM_CLOSE(dbg, 0) != 1)
                checkstat(dbg->status, "pl_put() - DBG close", MODULE, __LINE__);
        }
        scratch_sub(m->sub[EMS_TOC], "pl_put() - TOC close");
        scratch_sub(m->sub[EMS_TRAP], "pl_put() - TRAP close");
    }
    put_u32(m->hdr, em_hdr::state, 0);
    // The stored header: its address slots are 0 on disk.
    uint8_t head[em_hdr::size];
    std::memcpy(head, m->hdr, em_hdr::size);
    put_u32(head, CACHE_HANDLE, 0);
    put_u32(head, em_hdr::use_count, 0);
    if (!put_rec(a, head, em_hdr::size)) {
        put_u32(m->hdr, em_hdr::state, a->status);
        checkstat(a->status, "EM header write failed", MODULE, __LINE__);
        return false;
    }
    for (std::size_t i = 0; i < BLOCKS; ++i) {
        arb* sub = m->sub[file_blocks[i].slot];
        const uint16_t rec_len = block_rec_len(i);
        uint8_t count[4];
        put_u32(count, 0, sub == nullptr ? 0 : count_recs(sub, rec_len));
        bool ok = put_rec(a, count, 4);
        ok = ok && each_rec(sub, rec_len, [&](const uint8_t* r, uint16_t len) { return ok = put_rec(a, r, len); });
        if (!ok) {
            put_u32(m->hdr, em_hdr::state, a->status);
            checkstat(a->status, "EM SAVE FAILED", MODULE, __LINE__);
            return false;
        }
    }
    for (uint32_t i = 0; i <= m->area_count; ++i) {
        uint8_t zero[area_desc::rec_size] = {};
        const uint8_t* r = m->area_desc != nullptr ? m->area_desc + i * area_desc::rec_size : zero;
        if (!put_rec(a, r, area_desc::rec_size))
            checkstat(a->status, "bad dlf write", MODULE, __LINE__);
    }
    bool ok = true;
    if (!each_rec(m->sub[EMS_CIMG], block_rec_len(7), [&](const uint8_t* img, uint16_t) {
            const uint32_t rows = get_u32(img, cimg_rec::rows), size = get_u32(img, cimg_rec::row_size);
            const auto found = m->img_rows.find(get_u32(img, cimg_rec::number));
            std::vector<uint8_t> row(size, 0);
            for (uint32_t r = 0; r < rows && ok; ++r) {
                if (found != m->img_rows.end() && (static_cast<std::size_t>(r) + 1) * size <= found->second.size())
                    std::memcpy(row.data(), found->second.data() + static_cast<std::size_t>(r) * size, size);
                ok = put_rec(a, row.data(), static_cast<uint16_t>(size));
            }
            return ok;
        }))
        checkstat(m->sub[EMS_CIMG]->status, "CIMG start failed", MODULE, __LINE__);
    if (!ok) {
        put_u32(m->hdr, em_hdr::state, a->status);
        checkstat(a->status, "CIMG write failed", MODULE, __LINE__);
        return false;
    }
    return true;
}

// The new file is written under a temporary name and renamed over the old
// one, so an engine that opens the module file meanwhile reads the old
// module or the new one whole, never half of the new one.
bool pl_put(em* m) {
    if (m == nullptr) {
        os_report(MODULE, __LINE__, "pl_put() - got a NULL em pointer");
        return false;
    }
    fdb f;
    em_fdb_of(&f, m, 3);
    fdb t = f;
    char tmp[8];
    std::memcpy(tmp, f.name, 8);
    tmp[7] = '~';  // not a letter of the name alphabet: never another module's file
    std::memcpy(t.name, tmp, 8);
    FM_SCRATCH(&t, EM_OPEN);
    if (FM_CREATE(&t, com->sess_scope, 0, EM_OPEN | OF_KEEP_OPEN, 15, 15) != 1 || t.req == nullptr)
        return true;  // not saved; another engine may be writing it
    arb* a = t.req;
    const bool ok = pl_write_em(a, m);
    if (FM_CLOSE(a, 0) != 1) {
        checkstat(a->status, "em_arb close failed", MODULE, __LINE__);
        put_u32(m->hdr, em_hdr::state, a->status);
        FM_SCRATCH(&t, EM_OPEN);
        return false;
    }
    if (!ok) {
        FM_SCRATCH(&t, EM_OPEN);
        return false;
    }
    fdb target = f, source = t;
    if (fm_rename(&target, &source, 0) != 1) {
        FM_SCRATCH(&t, EM_OPEN);
        return true;  // not saved
    }
    return true;
}

namespace {

// The bytes a record of a subfile must hold for every segment of its keys
// to lie in it: the file manager compares and copies the keys of a record
// at their offsets, whatever the record's length.
uint16_t key_extent(const fdb& f) {
    uint32_t end = 0;
    for (uint8_t k = 0; f.keys != nullptr && k < f.key_count; ++k)
        for (uint8_t g = 0; f.keys[k].segs != nullptr && g < f.keys[k].seg_count; ++g)
            end = std::max<uint32_t>(end, uint32_t{f.keys[k].segs[g].offset} + f.keys[k].segs[g].length);
    return static_cast<uint16_t>(std::min<uint32_t>(end, 0xFFFF));
}

// Loads block i of the module file into the module's subfile; false on a
// bad or short file.
bool load_block(arb* a, em* m, std::size_t i) {
    std::vector<uint8_t> buf;
    if (next_rec(a, buf) != 4)
        return false;
    const uint32_t count = get_u32(buf.data(), 0);
    if (count > MAX_COUNT)
        return false;
    if (count == 0)
        return true;
    fdb f;
    block_fdb(i, &f);
    f.hint = count;
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr)
        return false;
    arb* sub = f.req;
    m->sub[file_blocks[i].slot] = sub;
    const long keys_end = key_extent(f);
    for (uint32_t n = 0; n < count; ++n) {
        const long len = next_rec(a, buf);
        if (len < 0 || len > f.rec_len || (f.var_len == 0 && len != f.rec_len) || len < keys_end)
            return false;
        buf.resize(std::max<std::size_t>(f.rec_len, 1));
        sub->rec = buf.data();
        sub->data_len = f.var_len ? static_cast<uint16_t>(len) : 0;
        sub->flags = 0;
        const int ok = fm_write(sub);
        sub->rec = nullptr;
        if (ok != 1)
            return false;
    }
    return true;
}

// What block i is, in the verification log's words.
std::string block_name(std::size_t i) { return std::string(em_sub_slots[file_blocks[i].slot].name) + " block"; }

// Loads the blocks after the first four, the area descriptors and the
// image rows; what was wrong, empty when nothing.
std::string load_rest(arb* a, em* m) {
    for (std::size_t i = VERIFY_AFTER; i < BLOCKS; ++i)
        if (!load_block(a, m, i))
            return block_name(i);
    const uint32_t areas = get_u32(m->hdr, em_hdr::area_count);
    if (areas > MAX_COUNT)
        return "area count";
    set_area_count(m, areas);
    std::vector<uint8_t> buf;
    for (uint32_t i = 0; i <= areas; ++i) {
        if (next_rec(a, buf) != static_cast<long>(area_desc::rec_size))
            return "area count";
        std::memcpy(m->area_desc + i * area_desc::rec_size, buf.data(), area_desc::rec_size);
    }
    bool ok = true;
    each_rec(m->sub[EMS_CIMG], block_rec_len(7), [&](const uint8_t* img, uint16_t) {
        const uint32_t rows = get_u32(img, cimg_rec::rows), size = get_u32(img, cimg_rec::row_size);
        if (rows == 0)
            return true;
        if (size > EM_FILE_REC || static_cast<uint64_t>(rows) * size > MAX_IMAGE)
            return ok = false;
        std::vector<uint8_t>& out = m->img_rows[get_u32(img, cimg_rec::number)];
        out.assign(static_cast<std::size_t>(rows) * size, 0);
        for (uint32_t r = 0; r < rows && ok; ++r) {
            ok = next_rec(a, buf) == static_cast<long>(size);
            if (ok)
                std::memcpy(out.data() + static_cast<std::size_t>(r) * size, buf.data(), size);
        }
        return ok;
    });
    return ok ? "" : "image rows";
}

// ---------------------------------------------------------------------------
// The check of a module read from its module file.
// ---------------------------------------------------------------------------
//
// What the start phase and the interpreter take from a module as it is
// stored (the data areas' numbers, sizes and places, the compiled files'
// areas, records and keys, the instruction records and the event points'
// code) is checked once, when the module file is read: a damaged module
// file is refused and the module compiled again, never run.

// The descriptor of area i.
const uint8_t* desc_of(const em* m, uint32_t i) { return m->area_desc + static_cast<std::size_t>(i) * area_desc::rec_size; }

// The block an alias descriptor lies in, as the binding of the data areas
// finds it: a predefined field's reserved area; else the area of the same
// kind, application and slot at offset 0; else the last block bound before
// it.  Null when there is none (the alias binds nothing).
const uint8_t* alias_host(const em* m, uint32_t i, const uint8_t* last) {
    const uint8_t* d = desc_of(m, i);
    if (d[area_desc::type] == AREA_TYPE_PDF_FIELD) {
        const uint32_t slot = get_u32(d, area_desc::slot);
        return slot != 0 && slot < get_u32(d, area_desc::index) ? desc_of(m, slot) : nullptr;
    }
    for (uint32_t j = 0; j <= m->area_count; ++j) {
        const uint8_t* h = desc_of(m, j);
        if (j != i && get_u32(h, area_desc::index) != 0 && get_u32(h, area_desc::alias) == 0 &&
            h[area_desc::type] == 0 && h[area_desc::kind] == d[area_desc::kind] &&
            get_u32(h, area_desc::slot) == get_u32(d, area_desc::slot) &&
            std::memcmp(h + area_desc::ap.off, d + area_desc::ap.off, 3) == 0)
            return h;
    }
    return last;
}

// The data areas: descriptor i binds area i (or nothing) of a size a module
// can have; a shared area names a kind and a slot; an alias lies inside its
// block; every predefined entry the module binds has its whole room; the
// header's two area numbers name areas.
const char* bad_areas(const em* m) {
    const uint32_t n = m->area_count;
    const uint8_t* last = nullptr;
    uint64_t all = 0;
    std::set<std::string> shared;  // kind, application and slot of each shared area
    for (uint32_t i = 0; i <= n; ++i) {
        const uint8_t* d = desc_of(m, i);
        const uint32_t index = get_u32(d, area_desc::index);
        if (index == 0)
            continue;
        if (index != i)
            return "area number";
        all += get_u32(d, area_desc::size);
        if (get_u32(d, area_desc::size) > MAX_AREA || all > MAX_AREAS)
            return "area size";
        const uint8_t type = d[area_desc::type];
        const uint32_t alias = get_u32(d, area_desc::alias);
        if (type <= 1 && (d[area_desc::kind] >= PI_SA_KINDS || get_u32(d, area_desc::slot) == 0))
            return "shared area";
        // A shared area's block is the entry of its kind, application and
        // slot: two areas of one entry would share a block of one size.
        if (type <= 1 && alias == 0 &&
            !shared.insert(std::string(reinterpret_cast<const char*>(d), area_desc::alias)).second)
            return "shared area";
        if (i <= static_cast<uint32_t>(pdf::LAST) && (alias != 0 || pi_block_size(d) < pdf::AREA_SIZE))
            return "predefined area";
        if (alias == 0) {
            last = d;
            continue;
        }
        // The blocks of file and read-loop areas hold the engine's own
        // run-time blocks: no field lies in them.
        const uint8_t* host = alias_host(m, i, last);
        if (host != nullptr && (uint64_t{alias} + get_u32(d, area_desc::size) > pi_block_size(host) ||
                                host[area_desc::type] == AREA_TYPE_FILE || host[area_desc::type] == AREA_TYPE_READ_LOOP))
            return "area outside its block";
    }
    for (std::size_t w : {em_hdr::area_x1, em_hdr::area_x2})
        if (get_u32(m->hdr, w) > n)
            return "header area";
    return nullptr;
}

// The size of area k, 0 when the module does not bind it.
uint32_t area_size(const em* m, uint32_t k) {
    if (k == 0 || k > m->area_count || get_u32(desc_of(m, k), area_desc::index) != k)
        return 0;
    return pi_block_size(desc_of(m, k));
}

// A record of a variable-length key subfile by its number; empty when it is
// missing.
std::vector<uint8_t> key_rec(const em* m, em_sub s, uint32_t rec_no) {
    std::vector<uint8_t> buf(2024, 0);
    arb* a = m->sub[s];
    if (a == nullptr || rec_no == 0)
        return {};
    uint8_t* saved = a->rec;
    a->rec = buf.data();
    a->rec_len = static_cast<uint16_t>(buf.size());
    a->data_len = 0;
    const bool got = FM_READ_RECNO(a, rec_no) != nullptr;
    const uint16_t len = a->data_len != 0 ? a->data_len : static_cast<uint16_t>(buf.size());
    a->rec = saved;
    if (!got)
        return {};
    buf.resize(len);
    return buf;
}

// The compiled files: the file area is a file area and the record area
// holds the record; the key records hold every key the descriptor counts,
// and every segment lies in the record.
const char* bad_files(const em* m) {
    const char* bad = nullptr;
    each_rec(m->sub[EMS_CFI], block_rec_len(1), [&](const uint8_t* r, uint16_t) {
        const uint32_t file_area = get_u32(r, cfi_rec::key_area), rec_area = get_u32(r, cfi_rec::rec_area);
        const uint16_t rec_len = get_u16(r, cfi_rec::rec_len);
        if (file_area != 0 && (area_size(m, file_area) == 0 || desc_of(m, file_area)[area_desc::type] != 1 ||
                               get_u32(desc_of(m, file_area), area_desc::alias) != 0))
            bad = "file area";
        else if (rec_area != 0 && area_size(m, rec_area) < rec_len)
            bad = "record area";
        if (bad != nullptr)
            return false;
        const uint8_t count = r[cfi_rec::key_count];
        const uint32_t kd_no = get_u32(r, cfi_rec::kd_rec);
        if (count == 0 || kd_no == 0)
            return true;
        const std::vector<uint8_t> kd = key_rec(m, EMS_KDB, kd_no);
        if (count > 16 || kd.size() < static_cast<std::size_t>(count) * kdb_rec::size) {
            bad = "key record";
            return false;
        }
        const std::vector<uint8_t> sd = key_rec(m, EMS_SDB, get_u32(kd.data(), kdb_rec::segs));
        std::size_t segs = 0;
        for (uint8_t k = 0; k < count && bad == nullptr; ++k) {
            const uint8_t* key = kd.data() + static_cast<std::size_t>(k) * kdb_rec::size;
            const std::size_t from = segs;
            segs += key[kdb_rec::seg_count];
            if (key[kdb_rec::seg_count] == 0 || segs * sdb_rec::size > sd.size()) {
                bad = "segment record";
                break;
            }
            for (std::size_t g = from; g < segs; ++g) {
                const uint8_t* seg = sd.data() + g * sdb_rec::size;
                if (uint32_t{get_u16(seg, sdb_rec::offset)} + get_u16(seg, sdb_rec::length) > rec_len)
                    bad = "key segment";
            }
        }
        return bad == nullptr;
    });
    return bad;
}

// What is wrong with a module read from its module file; empty when nothing.
std::string bad_module(em* m) {
    if (const char* bad = bad_areas(m); bad != nullptr)
        return bad;
    if (const char* bad = bad_files(m); bad != nullptr)
        return bad;
    return ii_check_module(m);
}

}  // namespace

bool pl_load_em(const uint8_t* proc, pcb* p) {
    em* m = new_em(p);
    std::memcpy(m->hdr + em_hdr::stamp, proc + proc_rec::stamp_day, 8);
    put_u32(m->hdr, em_hdr::mod1, get_u32(proc, proc_rec::mod1));
    put_u32(m->hdr, em_hdr::mod2, get_u32(proc, proc_rec::mod2));
    fdb f;
    em_fdb_of(&f, m, 3);
    for (;;) {
        if (FM_OPEN(&f, com->sess_scope, EM_OPEN, 1, 15) == 1)
            break;
        if (f.status != FM_ST_IN_USE) {
            const uint32_t st = f.status;
            if (st != FM_ST_NOT_FOUND)
                checkstat(st, "can't open EM", MODULE, __LINE__);
            put_u32(p->rec, pcb_rec::status, st);
            free_em(m);
            return false;
        }
        if (FM_OPEN(&f, com->sess_scope, EM_OPEN, 1, 15) == 1)
            break;
        ss_sleep(2);
    }
    arb* a = f.req;
    if (a == nullptr) {
        os_report(MODULE, __LINE__, "NULL em_arb");
        free_em(m);
        return false;
    }
    char lang[3];
    std::memcpy(lang, m->hdr + em_hdr::lang.off, 3);
    std::vector<uint8_t> buf;
    a->key_no = 0;
    a->flags = AF_FIRST;
    fm_start(a);
    auto fail = [&](uint32_t status, bool scratch) {
        put_u32(p->rec, pcb_rec::status, status);
        FM_CLOSE(a, 0);
        if (scratch)
            FM_SCRATCH(&f, EM_OPEN);
        free_em(m);
        return false;
    };
    const long len = next_rec(a, buf);
    if (len != static_cast<long>(em_hdr::size))
        return fail(len < 0 ? a->status : FM_ST_FORMAT, len >= 0);
    uint8_t asked_ap[3];
    std::memcpy(asked_ap, m->hdr + em_hdr::ap.off, 3);
    std::memcpy(m->hdr, buf.data(), em_hdr::size);
    put_u32(m->hdr, CACHE_HANDLE, 0);
    // The file is named by the stamp alone: a header of another
    // application is another application's module.
    if (std::memcmp(m->hdr + em_hdr::ap.off, asked_ap, 3) != 0) {
        vfy(proc, " - Process Modified\n");
        return fail(FM_ST_FORMAT, true);
    }
    put_u32(m->hdr, em_hdr::use_count, 0);
    if (m->hdr[em_hdr::format] != EM_FORMAT) {
        vfy(proc, " - BAD Version (%d:%d)\n", m->hdr[em_hdr::format], EM_FORMAT);
        if (pi_get_dap(chars(m->hdr + em_hdr::ap.off), chars(m->hdr + em_hdr::ver.off)) == nullptr)
            os_report(MODULE, __LINE__, "This engine is not compatible with this application (%.*s) (%d,%d)", 3,
                      chars(m->hdr + em_hdr::ap.off), EM_FORMAT, m->hdr[em_hdr::format]);
        return fail(FM_ST_FORMAT, true);
    }
    // A damaged file is refused: the module is compiled again.
    auto refuse = [&](const std::string& why) {
        vfy(proc, " - BAD MODULE (%s)\n", why.c_str());
        return fail(FM_ST_FORMAT, true);
    };
    for (std::size_t i = 0; i < VERIFY_AFTER; ++i)
        if (!load_block(a, m, i)) {
            if (i == 0)
                checkstat(FM_ST_FORMAT, "CAP load failed", MODULE, __LINE__);
            return refuse(block_name(i));
        }
    if (verify_em(m, p->inv_type(), proc, nullptr, lang) == 0 && get_u32(m->hdr, em_hdr::state) != 1) {
        const uint32_t st = get_u32(m->hdr, em_hdr::state);
        return fail(st != 0 ? st : FM_ST_FORMAT, true);
    }
    put_u32(m->hdr, em_hdr::use_count, 1);
    if (const std::string bad = load_rest(a, m); !bad.empty())
        return refuse(bad);
    if (const std::string bad = bad_module(m); !bad.empty())
        return refuse(bad);
    FM_CLOSE(a, 0);
    if (get_u32(m->hdr, em_hdr::state) == 1) {
        m->hdr[em_hdr::ptype] = p->rec[pcb_rec::ptype];
        std::memcpy(m->hdr + em_hdr::name.off, p->rec + pcb_rec::name.off, 30);
        if (!pl_put(m)) {
            put_u32(p->rec, pcb_rec::status, get_u32(m->hdr, em_hdr::state));
            free_em(m);
            return false;
        }
    }
    p->module = m;
    m->cur = p;
    return true;
}

bool pl_cmpl_em(const uint8_t* proc, pcb* p, int show) {
    if (proc == nullptr || p == nullptr) {
        os_report(MODULE, __LINE__, proc == nullptr ? "NULL dproc pointer" : "NULL pcb pointer");
        return false;
    }
    const char* ap = chars(p->rec + pcb_rec::ap.off);
    const bool restructure = std::memcmp(ap, "0DN", 3) == 0 &&
                             std::memcmp(p->rec + pcb_rec::name.off, "RESTRUCTURE", 11) == 0;
    if (!restructure && pi_get_dap(ap, chars(p->rec + pcb_rec::ver.off)) == nullptr)
        return false;
    em* m = new_em(p);
    std::memcpy(m->hdr + em_hdr::stamp, proc + proc_rec::stamp_day, 8);
    put_u32(m->hdr, em_hdr::mod1, get_u32(proc, proc_rec::mod1));
    put_u32(m->hdr, em_hdr::mod2, get_u32(proc, proc_rec::mod2));
    put_u32(m->hdr, em_hdr::use_count, 1);
    p->module = m;
    m->cur = p;
    pl_cmpl_blk pc;
    std::memcpy(pc.proc, proc, proc_rec::size);
    pc.module = m;
    pc.p = p;
    std::memcpy(pc.ap, ap, 3);
    std::memcpy(pc.ver, p->rec + pcb_rec::ver.off, 2);
    pc.show = show == 1 ? 1 : 0;
    std::memcpy(pc.lang, p->rec + pcb_rec::lang.off, 3);
    if (pl_pc_cmpl(&pc)) {
        m->hdr[em_hdr::keep] = proc[proc_rec::keep] != '0' ? 1 : 0;
        return true;
    }
    put_u32(p->rec, pcb_rec::status, get_u32(m->hdr, em_hdr::state));
    p->module = nullptr;
    put_u32(m->hdr, em_hdr::use_count, 0);
    pl_discard(m, true);
    return false;
}

bool pl_keep_em(const uint8_t* proc, const pcb* p) {
    if (proc[proc_rec::keep] == '1')
        return true;
    if (proc[proc_rec::keep] == '0')
        return false;
    const uint8_t type = p->rec[pcb_rec::ptype];
    const char* ap = chars(p->rec + pcb_rec::ap.off);
    if (type >= 1 && type <= 6) {
        if (const uint8_t* parm = pi_get_dparm(ap, chars(p->rec + pcb_rec::ver.off)); parm != nullptr) {
            const uint8_t b = parm[290 + type - 1];
            if (b == '1' || b == '0')
                return b == '1';
        }
    } else {
        return true;
    }
    const uint8_t* sys = pi_get_dsysparm();
    if (sys == nullptr)
        return true;
    const uint8_t b = sys[349 + type - 1];
    if (b == '1' || b == '0')
        return b == '1';
    if (std::memcmp(ap, "0SA", 3) == 0)
        return sys[346] != '0';
    if (std::memcmp(ap, "0LA", 3) == 0)
        return sys[347] != '0';
    if (std::memcmp(ap, "0AD", 3) == 0)
        return sys[348] != '0';
    return true;
}

// ---------------------------------------------------------------------------
// The cache.
// ---------------------------------------------------------------------------

bool pl_cache_get(pcb* p, const uint8_t* proc, bool verify) {
    em key;
    em* probe = new_em(p);
    std::memcpy(key.hdr, probe->hdr, em_hdr::size);
    delete_em(probe);
    uint8_t rec[em_hdr::size];
    if (!cache_read(key.hdr, rec))
        return false;
    em* m = cached_em(rec);
    if (m == nullptr)
        return false;
    if (verify && verify_em(m, p->inv_type(), proc, nullptr, chars(p->rec + pcb_rec::lang.off)) <= 0)
        return false;
    put_u32(m->hdr, em_hdr::use_count, get_u32(m->hdr, em_hdr::use_count) + 1);
    p->module = m;
    m->cur = p;
    return true;
}

bool cache_put(pcb* p) {
    em* m = p->module;
    if (m == nullptr) {
        os_report(MODULE, __LINE__, "cache_put() - got a NULL em pointer");
        return false;
    }
    const bool live = cache_live();
    int min_prio = 1;
    uint32_t max_mods = 15;
    if (com->user_rec != nullptr) {
        const auto b = static_cast<int8_t>(com->user_rec[201]);
        min_prio = b == -1 ? 15 : b;
        max_mods = com->user_rec[235] == 0 ? 15 : com->user_rec[235];
    }
    // Release the least-priority modules not in use while the cache is full.
    bool released = false;
    std::vector<em*> order;
    for (em* c : cached)
        if (c != nullptr && c != m)
            order.push_back(c);
    std::stable_sort(order.begin(), order.end(),
                     [](const em* x, const em* y) { return x->hdr[em_hdr::priority] < y->hdr[em_hdr::priority]; });
    for (em* c : order) {
        if (get_u32(c->hdr, em_hdr::use_count) > 0)
            continue;
        if (c->hdr[em_hdr::priority] >= min_prio && cache_count < max_mods)
            break;
        released = pl_release(c);
        if (!released)
            checkstat(get_u32(c->hdr, em_hdr::state), "cache delete failed", MODULE, __LINE__);
        else
            delete c;
    }
    if (!live)
        return false;
    if (cache_free.empty()) {
        cached.push_back(nullptr);
        cache_free.push_back(static_cast<uint32_t>(cached.size()));
    }
    const uint32_t slot = cache_free.back();
    cache_free.pop_back();
    cached[slot - 1] = m;
    uint8_t rec[em_hdr::size];
    std::memcpy(rec, m->hdr, em_hdr::size);
    put_u32(rec, CACHE_HANDLE, slot);
    cache_req->rec = rec;
    cache_req->flags = 0;
    const int ok = fm_write(cache_req);
    cache_req->rec = nullptr;
    if (ok != 1) {
        cached[slot - 1] = nullptr;
        cache_free.push_back(slot);
        if (cache_req->status == FM_ST_DUPLICATE)
            return true;
        if (!released)
            checkstat(cache_req->status, "cache_put() - write failed", MODULE, __LINE__);
        return false;
    }
    m->cache_handle = slot;
    ++cache_count;
    return true;
}

bool pl_release(em* m) {
    uint8_t rec[em_hdr::size];
    if (m->cache_handle == 0 || !cache_read(m->hdr, rec))
        return true;
    if (get_u32(m->hdr, em_hdr::use_count) > 0) {
        put_u32(m->hdr, em_hdr::state, 7);
        return false;
    }
    if (m->hdr[em_hdr::priority] >= 101) {
        put_u32(m->hdr, em_hdr::state, 8);
        return false;
    }
    return pl_discard(m, false);
}

bool pl_release_all() {
    for (em*& c : cached)
        if (c != nullptr && get_u32(c->hdr, em_hdr::use_count) == 0) {
            em* m = c;
            if (!pl_release(m))
                return false;
            delete_em(m);
        }
    return true;
}

bool pl_discard(em* m, bool free_block) {
    if (get_u32(m->hdr, em_hdr::use_count) > 0) {
        put_u32(m->hdr, em_hdr::state, 7);
        return false;
    }
    purge_em(m, false, nullptr);
    if (free_block)
        delete_em(m);
    return true;
}

bool purge_em(em* m, bool scratch, arb* file) {
    if (file != nullptr) {
        FM_CLOSE(file, 0);
        if (scratch) {
            fdb f;
            em_fdb_of(&f, m, 3);
            FM_SCRATCH(&f, EM_OPEN);
        }
    } else if (scratch) {
        fdb f;
        em_fdb_of(&f, m, 3);
        FM_SCRATCH(&f, EM_OPEN);
    }
    // remove_init_null: the cached record images of the compiled files.
    for (auto& [file_no, images] : m->cfi_images)
        for (uint8_t*& image : images)
            if (image != nullptr) {
                if (fm_uncache(image) != 1) {
                    std::snprintf(ut_dbg, UT_DBG_SIZE, "fm_uncache() failed");
                    os_sys_err(MODULE, __LINE__);
                }
                image = nullptr;
            }
    m->cfi_images.clear();
    m->blocks.clear();
    close_subs(m);
    delete[] m->areas;
    m->areas = nullptr;
    delete[] m->area_desc;
    m->area_desc = nullptr;
    m->area_count = 0;
    m->img_rows.clear();
    m->handles.clear();
    m->handle_of.clear();
    put_u32(m->hdr, em_hdr::state, 6);
    cache_delete(m);
    return true;
}

// ---------------------------------------------------------------------------
// Relocation.
// ---------------------------------------------------------------------------
//
// The module's records store area indexes, constant numbers and widget
// numbers; relocation turns each into a handle of the module's table
// (em_handle), never into a host address, since the slots are 4 bytes
// wide.  A handle that the table does not hold resolves to nothing
// (em_addr answers null), so a corrupted slot is refused, never followed.

namespace {

constexpr uint16_t NO_WIDGET = 65535;

// Record fields that relocation rewrites.
namespace citm_rl {
constexpr std::size_t area1 = 12, area2 = 16, null_cell = 20, null_kind = 26, elem_type = 30;
constexpr std::size_t token = 116, tok_kind = 120, tok_ap = 121, tok_name = 124;
constexpr std::size_t lang = 179, lang_flag = 182, wdgt_copy = 224, area3 = 304, wdgt = 392;
}  // namespace citm_rl
namespace cfrm_rl {
constexpr std::size_t cnst = 132, cnst_flag = 136, wdgt = 144, wdgt_copy = 52;
}
namespace cchld_rl {
constexpr std::size_t argc = 124, args2 = 128, args = 132, image = 12, kind = 16, wdgt = 176;
constexpr std::size_t arg_size = 16, arg_word = 4, arg_is_area = 8;
}  // namespace cchld_rl
namespace cimg_rl {
constexpr std::size_t wdgt_copy = 44, items = 192, characteristics = 196, widgets = 200, children = 216, child_table = 220,
                      wdgt = 224;
}
namespace wdgt_rl {
constexpr std::size_t number = 608, slots = 20, slot_size = 8, slot_kind = 6;
constexpr int slot_count = 8;
}  // namespace wdgt_rl
namespace cfi_rl {
constexpr std::size_t file_cell = 108, rec_cell = 112;
}
constexpr std::size_t CDLU_AREA = 12;

uint32_t slot_handle(em* m, uint32_t index) {
    if (index == 0 || m->areas == nullptr || index > m->area_count)
        return 0;
    return em_handle(m, &m->areas[index]);
}

uint32_t cnst_handle(em* m, uint32_t ref) { return em_handle(m, CNST_RLOC(m, ref)); }

// The handle of the WDGT record of a widget number; 0 for none or when no
// widget has the number (found is then false).
uint32_t widget_handle(em* m, uint16_t number, bool* found = nullptr) {
    if (found != nullptr)
        *found = number == NO_WIDGET;
    arb* w = m->sub[EMS_WDGT];
    if (number == NO_WIDGET || w == nullptr)
        return 0;
    uint8_t key[612] = {};
    put_u16(key, wdgt_rl::number, number);
    PROTO_FULL(w, 2, key);
    uint8_t* rec = fm_read_fast(w, AF_EXACT);
    w->rec = nullptr;
    if (rec == nullptr)
        return 0;
    if (found != nullptr)
        *found = true;
    return em_handle(m, rec);
}

// Walks the records of a subfile in place (the fields relocation writes are
// no key fields, and memory records never move).
template <class F>
void each_in_place(arb* a, const char* start_text, F&& fn) {
    if (a == nullptr)
        return;
    a->key_no = 0;
    a->flags = AF_FIRST;
    if (fm_start(a) != 1) {
        checkstat(a->status, start_text, MODULE, __LINE__);
        return;
    }
    for (;;) {
        uint8_t* r = fm_rdnxt_fast(a, 0);
        if (r == nullptr)
            break;
        fn(r);
    }
    a->rec = nullptr;
}

// A request on a subfile restricted to the records of one image (key 0
// begins with the image number, of number_len bytes), at the session scope;
// its handle, 0 when the module has no such subfile.
uint32_t attach_by_image(em* m, em_sub s, uint32_t number, uint16_t number_len, const char* failed) {
    arb* a = m->sub[s];
    if (a == nullptr)
        return 0;
    std::vector<uint8_t> bound(1024, 0);  // longer than the records of CITM, CCHR and WDGT
    if (number_len == 2)
        put_u16(bound.data(), 0, static_cast<uint16_t>(number));
    else
        put_u32(bound.data(), 0, number);
    scb range;
    range.type = 2;
    range.key_no = 0;
    range.start_key = bound.data();
    range.start_part_end = bound.data() + number_len - 1;
    range.end_key = bound.data();
    range.end_part_end = bound.data() + number_len - 1;
    fm_attach_desc d = fm_fad;
    d.chain = &range;
    arb* b = FM_ATTACH(a, &d, com->sess_scope);
    if (b == nullptr) {
        checkstat(a->status, failed, MODULE, __LINE__);
        return 0;
    }
    return em_handle(m, b);
}

}  // namespace

namespace {

// A record of a variable-length subfile by its number, copied into the
// module; null when it is missing.
const std::vector<uint8_t>* copy_key_rec(em* m, em_sub sub, uint32_t rec_no) {
    std::vector<uint8_t> buf = key_rec(m, sub, rec_no);
    if (buf.empty())
        return nullptr;
    m->key_copies.push_back(std::move(buf));
    return &m->key_copies.back();
}

uint32_t key_handle(em* m, std::unordered_map<uint32_t, uint32_t>& kind, const uint8_t* at, std::size_t room) {
    const uint32_t h = em_handle(m, const_cast<uint8_t*>(at));
    kind[h] = static_cast<uint32_t>(room);
    return h;
}

// The keys of a compiled file: its KDB record number becomes the handle of
// a copy of that record, and each key's segment word the handle of its
// part of the copied SDB record of the first key, key after key.
void rloc_keys(em* m, uint8_t* r) {
    const uint8_t count = r[cfi_rec::key_count];
    const uint32_t kd_no = get_u32(r, cfi_rec::kd_rec);
    if (count == 0 || kd_no == 0)
        return;
    const std::vector<uint8_t>* kd = copy_key_rec(m, EMS_KDB, kd_no);
    if (kd == nullptr || kd->size() < static_cast<std::size_t>(count) * kdb_rec::size) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "bad kdb read");
        os_sys_err(MODULE, __LINE__);
        return;
    }
    // The copies' buffers stay where they are when the list of copies
    // grows; the list's elements do not.
    auto* keys = const_cast<uint8_t*>(kd->data());
    const std::size_t keys_len = kd->size();
    const std::vector<uint8_t>* sd = copy_key_rec(m, EMS_SDB, get_u32(keys, kdb_rec::segs));
    if (sd == nullptr) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "bad sdb read");
        os_sys_err(MODULE, __LINE__);
        return;
    }
    std::size_t segs = 0;
    for (uint8_t k = 0; k < count; ++k) {
        uint8_t* key = keys + static_cast<std::size_t>(k) * kdb_rec::size;
        const std::size_t at = segs * sdb_rec::size;
        segs += key[kdb_rec::seg_count];
        if (segs * sdb_rec::size > sd->size()) {
            std::snprintf(ut_dbg, UT_DBG_SIZE, "bad sdb read");
            os_sys_err(MODULE, __LINE__);
            put_u32(key, kdb_rec::segs, 0);
            continue;
        }
        put_u32(key, kdb_rec::segs, key_handle(m, m->sdb_recs, sd->data() + at, sd->size() - at));
    }
    put_u32(r, cfi_rec::kd_rec, key_handle(m, m->kdb_recs, keys, keys_len));
}

}  // namespace

void pl_rloc(pcb* p) {
    em* m = p != nullptr ? p->module : nullptr;
    if (m == nullptr) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "pl_rloc() - got a NULL em pointer");
        os_sys_err(MODULE, __LINE__);
        return;
    }
    m->area_count = get_u32(m->hdr, em_hdr::area_count);
    delete[] m->areas;
    m->areas = m->area_count != 0 ? new uint8_t*[m->area_count + 1]() : nullptr;
    for (std::size_t w : {em_hdr::area_x1, em_hdr::area_x2})
        if (const uint32_t i = get_u32(m->hdr, w); i != 0)
            put_u32(m->hdr, w, slot_handle(m, i));
    const uint16_t evt_cnst = get_u16(m->hdr, em_hdr::file_evt);
    put_u32(m->hdr, em_hdr::file_evt, evt_cnst == NO_WIDGET ? 0 : cnst_handle(m, evt_cnst));

    each_in_place(m->sub[EMS_CTOK], "CTOK start failed", [&](uint8_t* r) {
        put_u16(r, 26, cv_load_token(reinterpret_cast<const char*>(m->hdr + em_hdr::ap.off),
                                     reinterpret_cast<const char*>(p->rec + pcb_rec::ver.off), r[3],
                                     reinterpret_cast<const char*>(r + 4)));
    });
    each_in_place(m->sub[EMS_CITM], "CITM start failed", [&](uint8_t* r) {
        using namespace citm_rl;
        put_u32(r, area1, slot_handle(m, get_u32(r, area1)));
        put_u32(r, area2, slot_handle(m, get_u32(r, area2)));
        if (get_u32(r, area3) != 0)
            put_u32(r, area3, slot_handle(m, get_u32(r, area3)));
        const uint32_t wh = widget_handle(m, get_u16(r, wdgt));
        put_u32(r, wdgt, wh);
        put_u32(r, wdgt_copy, wh);
        switch (r[null_kind]) {
        case 0:
            break;
        case 1:
            pl_cache_rloc(m, r + null_cell, 2);
            break;
        case 2:
            put_u32(r, null_cell, cnst_handle(m, get_u32(r, null_cell)));
            break;
        default:
            std::snprintf(ut_dbg, UT_DBG_SIZE, "bad citm NULL type");
            os_sys_err(MODULE, __LINE__);
        }
        if (IS_ELEM_ALP(r[elem_type])) {
            if (get_u16(r, token) != 0)
                put_u16(r, token,
                        cv_load_token(reinterpret_cast<const char*>(r + tok_ap),
                                      reinterpret_cast<const char*>(p->rec + pcb_rec::ver.off), r[tok_kind],
                                      reinterpret_cast<const char*>(r + tok_name)));
            if (r[lang_flag] != 0)
                std::memcpy(r + lang, m->hdr + em_hdr::lang.off, 3);
        }
    });
    each_in_place(m->sub[EMS_CDLU], "pl_rloc() - CDLU start failed", [&](uint8_t* r) {
        if (get_u32(r, CDLU_AREA) != 0)
            put_u32(r, CDLU_AREA, slot_handle(m, get_u32(r, CDLU_AREA)));
    });
    each_in_place(m->sub[EMS_CFRM], "pl_rloc() - CFRM start failed", [&](uint8_t* r) {
        using namespace cfrm_rl;
        if (get_u16(r, cnst_flag) != 0)
            put_u32(r, cnst, cnst_handle(m, get_u32(r, cnst)));
        const uint32_t wh = widget_handle(m, get_u16(r, wdgt));
        put_u32(r, wdgt, wh);
        put_u32(r, wdgt_copy, wh);
    });
    each_in_place(m->sub[EMS_CCHLD], "can't start cchld file", [&](uint8_t* r) {
        using namespace cchld_rl;
        if (const uint32_t n = get_u32(r, argc); n != 0) {
            uint8_t* list = CNST_RLOC(m, get_u32(r, args));
            put_u32(r, args, em_handle(m, list));
            put_u32(r, args2, cnst_handle(m, get_u32(r, args2)));
            // The entries lie in the constant record of the list; the
            // count is bounded by that record's room in the subfile.
            for (uint32_t i = 0; list != nullptr && i < n && i < 32767 / arg_size; ++i) {
                uint8_t* e = list + i * arg_size;
                const uint32_t v = get_u32(e, arg_word);
                put_u32(e, arg_word, e[arg_is_area] != 0 ? slot_handle(m, v) : cnst_handle(m, v));
            }
        }
        bool found = false;
        const uint32_t wh = widget_handle(m, get_u16(r, wdgt), &found);
        if (!found) {
            std::snprintf(ut_dbg, UT_DBG_SIZE, "pl_rloc - can't find cwdgt for cchld");
            os_sys_err(MODULE, __LINE__);
        }
        put_u32(r, wdgt, wh);
    });
    if (m->sub[EMS_CIMG] != nullptr &&
        (m->sub[EMS_CITM] != nullptr || m->sub[EMS_CCHR] != nullptr || m->sub[EMS_WDGT] != nullptr)) {
        each_in_place(m->sub[EMS_CIMG], "pl_rloc() - CIMG start failed", [&](uint8_t* r) {
            using namespace cimg_rl;
            const uint32_t number = get_u32(r, cimg_rec::number);
            put_u32(r, items, attach_by_image(m, EMS_CITM, number, 4, "pl_rloc() - attach to citm_arb failed"));
            put_u32(r, characteristics, attach_by_image(m, EMS_CCHR, number, 4, "pl_rloc() - attach to cchr_arb failed"));
            put_u32(r, widgets, attach_by_image(m, EMS_WDGT, number, 2, "pl_rloc() - attach to cwdgt_arb failed"));
            const uint32_t wh = widget_handle(m, get_u16(r, wdgt));
            put_u32(r, wdgt, wh);
            put_u32(r, wdgt_copy, wh);
            const uint8_t n = r[children];
            put_u32(r, child_table, 0);
            if (n == 0)
                return;
            std::vector<uint8_t>& table = m->img_children[number];
            table.assign((static_cast<std::size_t>(n) + 1) * 8, 0);
            // The children of an image follow one another on CCHLD key 2
            // (image number, kind) from the image's number on.
            arb* cl = m->sub[EMS_CCHLD];
            std::vector<uint8_t> c(block_rec_len(9), 0);
            const char* short_of = "pl_rloc - too few cchld records(1)";
            if (cl != nullptr) {
                put_u32(c.data(), cchld_rl::image, number);
                c[cchld_rl::kind] = 0;
                PROTO_FULL(cl, 2, c.data());
                cl->flags = 0;
                if (fm_start(cl) != 1)
                    cl = nullptr;
            }
            std::size_t filled = 0;
            for (; cl != nullptr && filled < n; ++filled) {
                cl->rec = c.data();
                cl->rec_len = static_cast<uint16_t>(c.size());
                cl->flags = 0;
                if (fm_rdnxt(cl) != 1)
                    break;
                if (get_u32(c.data(), cchld_rl::image) != number) {
                    short_of = "pl_rloc - too few cchld records(2)";
                    break;
                }
                put_u32(table.data() + filled * 8, 0, get_u32(c.data(), cchld_rl::wdgt));
                table[filled * 8 + 4] = c[cchld_rl::kind];
            }
            if (cl != nullptr)
                cl->rec = nullptr;
            if (filled < n) {
                std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", short_of);
                os_sys_err(MODULE, __LINE__);
            }
            put_u32(r, child_table, em_handle(m, table.data()));
        });
    }
    each_in_place(m->sub[EMS_WDGT], "pl_rloc() - WDGT start failed", [&](uint8_t* r) {
        for (int i = 0; i < wdgt_rl::slot_count; ++i) {
            uint8_t* slot = r + wdgt_rl::slots + i * wdgt_rl::slot_size;
            if (slot[wdgt_rl::slot_kind] == 1)
                put_u32(slot, 0, em_handle(m, m));
        }
    });
    each_in_place(m->sub[EMS_CFI], "pl_rloc() - CFI start failed", [&](uint8_t* r) {
        put_u32(r, cfi_rl::file_cell, slot_handle(m, get_u32(r, cfi_rl::file_cell)));
        put_u32(r, cfi_rl::rec_cell, slot_handle(m, get_u32(r, cfi_rl::rec_cell)));
        rloc_keys(m, r);
    });
}

uint8_t** pl_area_slot(const em* m, uint32_t handle) {
    void* a = em_addr(m, handle);
    if (a == nullptr || m->areas == nullptr)
        return nullptr;
    auto* slot = static_cast<uint8_t**>(a);
    if (slot < m->areas || slot > m->areas + m->area_count)
        return nullptr;  // a handle of something else
    return slot;
}

// ---------------------------------------------------------------------------
// The get.
// ---------------------------------------------------------------------------

namespace {

// The loader's message on the status row: the process type's name and the
// process title (its name when the title is blank) in message 300560 or 300570.
void loader_msg(uint32_t msg, const uint8_t* proc) {
    const uint8_t t = proc[proc_rec::ptype];
    len_buf type = t < 13 ? com->ptype_name[t] : len_buf{};
    std::string title(reinterpret_cast<const char*>(proc + proc_rec::text39.off), proc_rec::text39.len);
    if (title.find_first_not_of(' ') == std::string::npos)
        title.assign(reinterpret_cast<const char*>(proc + proc_rec::name.off), proc_rec::name.len);
    while (!title.empty() && title.back() == ' ')
        title.pop_back();
    len_buf tl{static_cast<uint16_t>(title.size()), title.data()};
    std::vector<char> line(static_cast<std::size_t>(std::max(wm.trm.size[0][1], 1)), ' ');
    len_buf field{static_cast<uint16_t>(line.size()), line.data()};
    la_center(5, &field, msg, nullptr, &type, &tl);
    wm_line_msg(std::string(line.data(), line.size()));
}

// A PROCESS record that is missing is reported as a start-phase error of
// the design file that should hold it (ends the invoker's level with 4).
[[noreturn]] void missing_process(pcb* p, uint32_t file_status) {
    fdb f;
    fdb_keys k;
    INIT_DPROC_FDB(&f, &k, chars(p->rec + pcb_rec::ap.off), chars(p->rec + pcb_rec::ver.off));
    uint8_t rec[cfi_rec::size] = {};
    f.keys = nullptr;
    fdb_store(f, rec + cfi_rec::fdb);
    pi_open_err(p, rec, PL_ST_NO_PROCESS, file_status);
}

}  // namespace

void* pl_get(pcb* p, int show) {
    if (p == nullptr) {
        os_report(MODULE, __LINE__, "pl_get() - got a NULL pcb pointer");
        return nullptr;
    }
    uint8_t proc[proc_rec::size];
    const char* ap = chars(p->rec + pcb_rec::ap.off);
    const char* ver = chars(p->rec + pcb_rec::ver.off);
    if (const uint32_t st = pl_read_dproc(ap, ver, p->rec[pcb_rec::ptype], chars(p->rec + pcb_rec::name.off), proc);
        st != 0) {
        p->rec[pcb_rec::owner] = 0;
        put_u32(p->rec, pcb_rec::status, PL_ST_NO_PROCESS);
        if (show != 0 && p->rec[pcb_rec::ptype] != PT_FILE_EVT)
            missing_process(p, st);
        return nullptr;
    }
    if (pl_cache_get(p, proc, true)) {
        put_u32(p->rec, pcb_rec::status, PL_ST_FROM_CACHE);
        return p->module;
    }
    // A SUBPROCESS may have waited on its invoker since its record was read.
    if (p->inv_type() == INV_SUBPROCESS &&
        pl_read_dproc(ap, ver, p->rec[pcb_rec::ptype], chars(p->rec + pcb_rec::name.off), proc) != 0) {
        put_u32(p->rec, pcb_rec::status, PL_ST_NO_PROCESS);
        return nullptr;
    }
    const bool keep_never = proc[proc_rec::keep] == '0';
    // The system administration's own processes that are never kept build
    // without a word; the others say what is being built and saved.
    const bool msgs = show != 0 && !(std::memcmp(ap, "0SA", 3) == 0 && keep_never);
    // The screen is brought up to date once, before the first module of
    // the run is built or read, so that the loader's line shows on it.
    if (!screen_shown && msgs && wm_is_up) {
        wm_show_blk b;
        b.mode = 0x20;
        b.curs_mode = 7;
        b.phys = wm.last_phys;
        b.log = wm.last_log;
        wm_show(&b, nullptr);
    }
    screen_shown = true;
    bool ok = !keep_never && pl_load_em(proc, p);
    if (!ok) {
        if (msgs)
            loader_msg(300560, proc);
        ok = pl_cmpl_em(proc, p, show);
        const bool keep = ok && !keep_never && pl_keep_em(proc, p);
        if (keep && msgs)
            loader_msg(300570, proc);
        if (msgs)
            wm_line_msg("");
        if (keep && !pl_put(p->module)) {
            ok = false;
            put_u32(p->rec, pcb_rec::status, get_u32(p->module->hdr, em_hdr::state));
            em* m = p->module;
            p->module = nullptr;
            put_u32(m->hdr, em_hdr::use_count, 0);
            pl_discard(m, true);
        }
    }
    if (!ok)
        return nullptr;
    pl_rloc(p);
    if (!cache_put(p)) {
        em* m = p->module;
        p->module = nullptr;
        put_u32(m->hdr, em_hdr::use_count, 0);
        pl_discard(m, true);
        return nullptr;
    }
    return p->module;
}

// ---------------------------------------------------------------------------
// Named routines and the dump.
// ---------------------------------------------------------------------------

int pl_bld(uint32_t, const char* ap, const char* ver, uint8_t ptype, const char* name30, int) {
    pcb scratch;
    std::memcpy(scratch.rec + pcb_rec::ap.off, ap, 3);
    std::memcpy(scratch.rec + pcb_rec::ver.off, ver, 2);
    scratch.rec[pcb_rec::ptype] = ptype;
    std::memcpy(scratch.rec + pcb_rec::name.off, name30, 30);
    std::memset(scratch.rec + pcb_rec::lang.off, ' ', 3);
    em* probe = new_em(&scratch);
    uint8_t rec[em_hdr::size];
    const bool found = cache_read(probe->hdr, rec) && cached_em(rec) != nullptr;
    delete_em(probe);
    if (found)
        return 7;
    if (pl_get(&scratch, '1') == nullptr)
        return 0;
    em* m = scratch.module;
    put_u32(m->hdr, em_hdr::use_count, get_u32(m->hdr, em_hdr::use_count) - 1);
    if (pl_release(m))
        delete_em(m);
    return 1;
}

int pl_scratch(uint32_t, const char* ap, const char* ver, uint8_t ptype, const char* name30, uint32_t* status) {
    uint8_t proc[proc_rec::size];
    const uint32_t st = pl_read_dproc(ap, ver, ptype, name30, proc);
    if (st != 0) {
        if (status != nullptr)
            *status = st;
        return 0;
    }
    fdb f;
    pl_em_fdb(&f, ap, ver, proc + proc_rec::stamp_day, nullptr, 3);
    if (FM_SCRATCH(&f, EM_OPEN) != 1) {
        if (status != nullptr)
            *status = f.status;
        return 0;
    }
    return 1;
}

void pl_dump_em(void* file) {
    FILE* out = file != nullptr ? static_cast<FILE*>(file) : stdout;
    static const struct {
        em_sub slot;
        const char* label;
    } labels[] = {
        {EMS_CAP, "CAP    "},   {EMS_CFI, "CFI    "},   {EMS_CFLD, "CFLD   "}, {EMS_INST, "INST   "},
        {EMS_CIMG, "CIMG   "},  {EMS_CFRM, "CFRM   "},  {EMS_CCHR, "CCHR   "}, {EMS_CCHLD, "CCHLD  "},
        {EMS_CITM, "CITM   "},  {EMS_CTOK, "CTOK   "},  {EMS_CLIB, "CLIB   "}, {EMS_RECURSE, "RECURSE"},
        {EMS_LOC, "LOC    "},   {EMS_CNST, "CNST   "},  {EMS_KDB, "KDB    "},  {EMS_SDB, "SDB    "},
        {EMS_CDLU, "CDLU   "},  {EMS_QSLCT, "QSLCT  "}, {EMS_QSORT, "QSORT  "}, {EMS_SUM, "SUM    "},
        {EMS_SCAN, "SCAN   "},  {EMS_SCANB, "SCANB  "}, {EMS_TOC, "TOC    "},  {EMS_TRAP, "TRAP   "},
        {EMS_WDGT, "WDGT   "},  {EMS_RES, "RES    "},
    };
    for (em* m : cached) {
        if (m == nullptr)
            continue;
        std::fprintf(out, "EM - %d %3.3s/%2.2s/%30.30s\n", m->hdr[em_hdr::ptype], chars(m->hdr + em_hdr::ap.off),
                     chars(m->hdr + em_hdr::ver.off), chars(m->hdr + em_hdr::name.off));
        for (const auto& l : labels) {
            arb* a = m->sub[l.slot];
            len_buf nb;
            const std::string name = a != nullptr && fm_nam(a, &nb) == 1 && nb.text != nullptr
                                         ? std::string(nb.text, nb.len)
                                         : std::string();
            if (a == nullptr || name.empty())
                std::fprintf(out, "  %s\t NULL\n", l.label);
            else
                std::fprintf(out, "  %s\t %*.*s\n", l.label, static_cast<int>(name.size()),
                             static_cast<int>(name.size()), name.c_str());
        }
    }
    std::fflush(out);
}

// The event process of a file: a control block of its own for the
// invocation, holding the file's type-12 module got the usual way (cache,
// module file, compile).  A file without such a process has no event code.
void* pl_get_file_evt(const uint8_t* invoc) {
    if (invoc == nullptr)
        return nullptr;
    auto* p = new pcb();
    std::memcpy(p->rec + pcb_rec::invoc, invoc, INVOC_SIZE);
    std::memset(p->rec + pcb_rec::lang.off, ' ', pcb_rec::lang.len);
    if (pl_get(p, 0) == nullptr) {
        delete p;
        return nullptr;
    }
    return p;
}

namespace {

// The compiled file of a data reference's file number, its CFI record read
// into rec; false when the module has none.
bool ref_file(em* m, uint16_t file_no, uint8_t* rec) {
    arb* a = m != nullptr ? m->sub[EMS_CFI] : nullptr;
    if (a == nullptr)
        return false;
    put_u16(rec, cfi_rec::file_no, file_no);
    uint8_t* saved = a->rec;
    PROTO_FULL(a, 1, rec);
    a->flags = AF_EXACT;
    const int got = fm_read(a);
    a->rec = saved;
    return got == 1;
}

}  // namespace

// A (file number, offset) cell names len bytes of the compiled file's
// record from the offset on: what a check of the module asks before any
// image is made.
bool pl_cache_ref_fits(em* m, const uint8_t* cell, uint32_t len) {
    uint8_t rec[cfi_rec::size] = {};
    if (!ref_file(m, get_u16(cell, 0), rec))
        return false;
    fdb f;
    fdb_load(rec + cfi_rec::fdb, f);
    return uint32_t{get_u16(cell, 2)} + std::max<uint32_t>(len, 1) <= f.rec_len;
}

// A (file number, offset) cell becomes the handle of that offset in one of
// the two cached record images of the compiled file with that number; the
// images are made once per module and file.  An offset beyond the record
// relocates to nothing.
void pl_cache_rloc(em* m, uint8_t* cell, int which) {
    const uint16_t file_no = get_u16(cell, 0), off = get_u16(cell, 2);
    put_u32(cell, 0, 0);
    uint8_t rec[cfi_rec::size] = {};
    if (!ref_file(m, file_no, rec)) {
        arb* a = m != nullptr ? m->sub[EMS_CFI] : nullptr;
        checkstat(a != nullptr && a->status != 0 ? a->status : FM_ST_NOT_FOUND, "Cannot read cfi_rec", "PL", __LINE__);
        return;
    }
    uint8_t*& image = m->cfi_images[file_no][which == 1 ? 0 : 1];
    fdb f;
    fdb_load(rec + cfi_rec::fdb, f);
    f.keys = nullptr;
    f.key_count = 0;
    f.req = nullptr;
    if (image == nullptr) {
        image = fm_cache(&f, which == 1 ? 1 : 2);
        if (image != nullptr)
            m->blocks[image] = f.rec_len;
    }
    if (image == nullptr || off >= f.rec_len)
        return;
    put_u32(cell, 0, em_handle(m, image + off));
}
