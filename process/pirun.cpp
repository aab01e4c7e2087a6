// The run of a process: the data areas, the start phase, event point 1, the
// runner of the process's type, event point 6, the clean-up, and every
// successor chained to it at the same level.
//
// invoc_proc never returns: its level ends with the end status by a jump,
// as every process level does, so that the clean-up of the level (files,
// pools, windows) runs in one place whichever way the process ended.
#include <cstdio>
#include <algorithm>
#include <array>
#include <vector>
#include <cstring>
#include <utility>
#include <new>
#include <string>
#include <unordered_map>

#include "files/fm.h"
#include "files/fmxlate.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/msgs.h"
#include "interp/ii.h"
#include "present/wm.h"
#include "process/ap.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/piprim.h"
#include "process/pirec.h"
#include "runproc/rp.h"
#include "runtime/rt.h"

namespace {

const char* const MODULE = "PIRUN";

// Statuses after which event point 6 runs.
bool runs_end_point(uint32_t s) {
    switch (s) {
    case TRAP_NO_MAIN:
    case TRAP_ABORT:
    case TRAP_CANCEL:
    case 5:
    case TRAP_SUCCESSOR:
    case TRAP_PASS_UP:
    case TRAP_LOGOUT:
    case TRAP_SIGNAL:
        return true;
    default:
        return false;
    }
}

// The status of a run and of its event point 6: a signal first, then a
// cancel, an abort, a pass-up and a logout; otherwise the run's own.
uint32_t merge(uint32_t status, uint32_t r) {
    for (uint32_t s : {TRAP_SIGNAL, TRAP_CANCEL, TRAP_ABORT, TRAP_PASS_UP, TRAP_LOGOUT})
        if (status == s || r == s)
            return s;
    return status;
}

// The trace records that frame each run of a process.
constexpr uint32_t TRACE_RUN_START = 3073, TRACE_MSG_START = 600000;
constexpr uint32_t TRACE_RUN_END = 2561, TRACE_MSG_END = 602500, TRACE_LEVEL_END = 512;
constexpr uint32_t TRACE_BG = 1025, TRACE_MSG_BG = 600200, TRACE_BG_FIELD = 265;
// Predefined entry 1: "1" asks for the process to run in the background.
constexpr std::size_t BG_REQUEST = 630;

// The level of the process being started: its files are opened there.
uint32_t run_level = 0;
// The process type of the file event code of a file: its start phase
// binds and opens its files only.
constexpr uint8_t PT_FILE_EVENT = 12;

// The key-name table of the module header holds this many names.
constexpr std::size_t KEY_NAMES = (em_hdr::file_evt - em_hdr::key_names) / em_hdr::key_name_len;

// The range-level table of each control block.
std::unordered_map<const pcb*, std::vector<pi_range_level>>& range_tables() {
    static std::unordered_map<const pcb*, std::vector<pi_range_level>> t;
    return t;
}
std::vector<pi_range_level>& range_levels_of(const pcb* p) { return range_tables()[p]; }

// Compiled file record bytes the start phase reads beside cfi_rec.
namespace cfi_start {
constexpr std::size_t required = 116;  // u32 nonzero: a failed open ends the process
constexpr std::size_t lang = 158;      // u8 1: the handle takes the language pair
}  // namespace cfi_start
constexpr uint32_t ST_START_FILE = 300270;  // a file of the process cannot be opened at its start
// The open kind of a primary file that the start phase opened.
constexpr uint8_t OPENED_AT_START = 1;

bool ap_is(const uint8_t* ap, const char* which) { return std::memcmp(ap, which, 3) == 0; }

// The identity a file of the process opens under: "0AD" design files are
// those of the application being designed, the others live in the
// process's current database (none for a temporary or in-memory file).
// The open flags of the start phase.
uint32_t start_identity(pcb* p, fdb& f) {
    const uint8_t* e9 = pdf_area(p, pdf::SESSION);
    if (std::memcmp(f.ap, "0AD", 3) == 0) {
        if (e9 != nullptr) {
            std::memcpy(f.src_ap, e9 + pdata::data_ap, 3);
            std::memcpy(f.src_ver, e9 + pdata::data_ver, 2);
        }
    } else if ((f.open_flags & OF_TEMP) != 0 || f.kind == FDB_KIND_MEMORY) {
        std::memset(f.db, ' ', 3);
    } else {
        const uint8_t* e11 = pdf_area(p, pdf::IDENT);
        const uint8_t* db = e9 != nullptr && e9[pdf::cur_db.off] > ' ' ? e9 + pdf::cur_db.off
                          : e11 != nullptr                             ? e11 + pdf::id_db.off
                                                                       : reinterpret_cast<const uint8_t*>(com->cur_db);
        std::memcpy(f.db, db, 3);
    }
    if (pi_access_all != 0)
        f.access = 15;
    uint32_t flags = f.open_flags | OF_EVENTS | OF_JOIN;
    if (ap_is(reinterpret_cast<const uint8_t*>(f.ap), "0SU") || ap_is(reinterpret_cast<const uint8_t*>(f.ap), "0SA") ||
        ap_is(reinterpret_cast<const uint8_t*>(f.ap), "0DB") || ap_is(reinterpret_cast<const uint8_t*>(f.ap), "0LA"))
        flags |= OF_NO_SYSDIR;
    return flags;
}

// Ends the process through the start-phase error report, naming the file
// as the process asked for it.
[[noreturn]] void start_failed(pcb* p, const uint8_t* rec, const fdb& f) {
    uint8_t asked[cfi_rec::size];
    std::memcpy(asked, rec, sizeof asked);
    fdb_store(f, asked + cfi_rec::fdb);
    pi_open_err(p, asked, ST_START_FILE, f.status);
}

// The levels at which the start phase of each control block opened its
// files.
std::unordered_map<const pcb*, uint32_t>& start_levels() {
    static std::unordered_map<const pcb*, uint32_t> t;
    return t;
}

// The compiled file record of a file area that the start phase opens or
// creates: null when the module has none for it, or its descriptor names
// no kind or no access.
const pi_cfi* start_cfi(pcb* p, const pi_dlf* d) {
    const pi_cfi* c = pi_get_cfi(p->module, d->cfi_key);
    return c == nullptr || c->f.kind == 0 || c->f.access == 0 ? nullptr : c;
}

// After an open at the start: the language pair, the record area, and the
// request noted as the start's own (the file event code's files belong to
// the file's opening level, which the event process outlives).
void opened_at_start(pcb* p, const uint8_t* rec, pi_dlf* d, const pi_cfi* c) {
    if (rec[cfi_start::lang] != 0)
        fm_set_ap_ver(d->open_req, "ENG", com->lang);
    if (c->rec != nullptr)
        d->open_req->rec = c->rec;
    if (p->ptype() != PT_FILE_EVENT) {
        d->start_req = d->open_req;
        start_levels()[p] = run_level;
    }
}

// Opens a compiled file whose file area the process binds itself, when the
// process uses it (its access bits are set).  The identity is the
// process's: "0AD" design files are those of the application being
// designed, the others live in the process's current database (none for a
// temporary or in-memory file).  The open is deferred to the first record
// operation, so a file that the process creates itself (IF EXIST ...
// CREATE) costs nothing here; such files are never required, since the
// compiler clears the flag for files the process tests, opens or creates.
void open_at_start(pcb* p, const uint8_t* rec, pi_dlf* d, bool primary) {
    // A file the process tests, opens or creates itself is opened by those
    // statements, which decide what a missing file means; an open made here
    // would come before a CREATE of the process has made the file.  The
    // primary file is always opened: the process reads it through a request
    // attached to it at its start.
    if (!primary && get_u32(rec, cfi_start::required) == 0)
        return;
    // The compiled descriptor with its keys.
    const pi_cfi* c = start_cfi(p, d);
    if (c == nullptr)
        return;
    fdb f = c->f;
    // A primary file of the old layout of a restructure ("0DO") has no
    // identity of its own: the process's OPEN statement opens it where its
    // path file says, and the primary request is attached then.
    if (primary && ap_is(reinterpret_cast<const uint8_t*>(f.ap), "0DO"))
        return;
    uint32_t flags = start_identity(p, f) | (primary ? 0u : uint32_t{OF_DEFERRED});
    f.req = d->open_req;
    if (FM_OPEN(&f, d->scope, flags, f.access, f.share) != 1 || f.req == nullptr) {
        d->open_req = nullptr;
        if (get_u32(rec, cfi_start::required) != 0)
            start_failed(p, rec, f);
        return;
    }
    d->open_req = f.req;
    if (primary)
        d->open_kind = OPENED_AT_START;
    opened_at_start(p, rec, d, c);
}

// A file the owner of another kind holds: created at the owner's scope
// (the file's identity carries that scope, so it is the same file for
// every process sharing the kind and lives exactly as long as the owner),
// then opened at the file area's open scope.  A failure of either ends the
// process.
void create_held(pcb* p, const uint8_t* rec, pi_dlf* d) {
    const pi_cfi* c = start_cfi(p, d);
    if (c == nullptr)
        return;
    fdb f = c->f;
    const uint32_t flags = start_identity(p, f);
    f.scope = d->owner_scope;
    f.req = nullptr;
    if (FM_CREATE(&f, d->owner_scope, 0, flags & ~(OF_EVENTS | OF_JOIN), 15, f.share) != 1)
        start_failed(p, rec, f);
    f.req = nullptr;
    if (FM_OPEN(&f, d->scope, flags, f.access, f.share) != 1 || f.req == nullptr)
        start_failed(p, rec, f);
    d->open_req = f.req;
    opened_at_start(p, rec, d, c);
}

// The compiled file record of the module's primary file: its record's
// element and its application are those the header names.
bool is_primary(const em* m, const uint8_t* rec) {
    const uint8_t* h = m->hdr;
    return h[em_hdr::pcf_ap.off] > ' ' && std::memcmp(rec + fdb_rec::ap, h + em_hdr::pcf_ap.off, 3) == 0 &&
           get_u32(rec, cfi_rec::rec_ano) == get_u32(h, em_hdr::pcf_elem);
}

// The primary request: attached to the open primary file at the
// sub-process scope (so it lives as long as the run of the process, not
// only its start), with the scan control blocks of the passed values and
// of the selecting process; then the dynamic key, the access-path name and
// the key the process reads by.
void start_primary(pcb* p, pi_dlf* d, const uint8_t* rec) {
    em* m = p->module;
    // An Input process keeps the record as read and as changed.
    if (p->ptype() == PT_INPUT && d->open_req != nullptr && d->open_req->rec_len != 0) {
        if (p->pool == nullptr)
            p->pool = mm_create_pool(" PIPOOL    ", p->level != 0 ? p->level : com->sess_scope);
        for (uint8_t** slot : {&p->before, &p->after})
            if (*slot == nullptr) {
                *slot = static_cast<uint8_t*>(mm_alloc(p->pool, d->open_req->rec_len));
                std::memset(*slot, 0, d->open_req->rec_len);
            }
    }
    const pi_cfi* c = pi_get_cfi(m, d->cfi_key);
    if (c == nullptr || c->f.kind == 0 || d->open_req == nullptr)
        return;
    uint8_t* area = c->rec;
    fm_attach_desc ad{static_cast<scb*>(p->pcf_scb), nullptr};
    arb* a = FM_ATTACH(d->open_req, &ad, com->subproc_scope);
    if (a == nullptr)
        pi_open_err(p, rec, ST_START_FILE, d->open_req->status);
    if (area != nullptr)
        a->rec = area;
    p->pcf_req = a;
    pi_add_dyna(p, nullptr);

    // The key: the invoker's, or the module's default one (255).
    uint8_t key = p->invoc()[invoc_rec::key_no];
    if (key > 254)
        key = m->hdr[em_hdr::pcf_key];
    if (uint8_t* e11 = pdf_area(p, pdf::IDENT); e11 != nullptr) {
        if (key < KEY_NAMES)
            std::memcpy(e11 + pdf::id_path.off, m->hdr + em_hdr::key_names + em_hdr::key_name_len * key,
                        pdf::id_path.len);
        else
            std::memset(e11 + pdf::id_path.off, ' ', pdf::id_path.len);
    }
    d->key_no = key;
    a->key_no = key;
    a->flags = AF_FIRST;
    if (fm_start(a) != 1 && get_u32(rec, cfi_start::required) != 0)
        pi_open_err(p, rec, ST_START_FILE, a->status);
    a->flags = 0;

    // The range levels of the processes that form breaks.
    const uint8_t t = p->ptype();
    if (t == PT_OUTPUT || t == PT_UPDATE || t == PT_ACTION) {
        if (p->invoc()[invoc_rec::sel_name.off] == ' ')
            range_levels_of(p).clear();
        else
            pi_setup_sort(p);
    }
}

// The end of a run: the primary request goes with the run's level, and
// with it the hold it noted in the file area; a primary file the start
// opened goes too, so the next run of a kept control block opens it again.
void end_primary(pcb* p) {
    auto* d = static_cast<pi_dlf*>(p->pcf_dlf);
    if (d != nullptr) {
        if (p->pcf_req != nullptr && d->held == p->pcf_req)
            d->held = nullptr;
        if (d->open_kind == OPENED_AT_START) {
            d->open_req = nullptr;
            d->open_kind = 0;
        }
    }
    p->pcf_req = nullptr;
    p->pcf_held = nullptr;
}

// The start phase: every compiled file of the module gets its file area
// bound to its compiled record, and the files the process uses are opened
// (a file area that an invoker shares keeps its state).
void start_phase(void* arg) {
    auto* p = static_cast<pcb*>(arg);
    em* m = p->module;
    arb* a = m != nullptr ? m->sub[EMS_CFI] : nullptr;
    if (a == nullptr)
        return;
    // The files open in the process's current database: that of its
    // session fields, else the engine's.
    if (uint8_t* e11 = pdf_area(p, pdf::IDENT); e11 != nullptr) {
        const uint8_t* e9 = pdf_area(p, pdf::SESSION);
        const uint8_t* db = e9 != nullptr && e9[pdf::cur_db.off] > ' ' ? e9 + pdf::cur_db.off
                                                                      : reinterpret_cast<const uint8_t*>(com->cur_db);
        if (e11[pdf::id_db.off] <= ' ')
            std::memcpy(e11 + pdf::id_db.off, db, 3);
    }
    // The records are read first: opening a file may run its event code,
    // which uses the request on the CFI subfile too.
    std::vector<std::array<uint8_t, cfi_rec::size>> recs;
    uint8_t rec[cfi_rec::size] = {};
    uint8_t* saved = a->rec;
    PROTO_FULL(a, 0, rec);
    a->flags = AF_FIRST;
    if (fm_start(a) != 1) {
        a->rec = saved;
        if (a->status == FM_ST_NO_RECORD || a->status == FM_ST_NO_KEY)
            return;  // a module without compiled files
        checkstat(a->status, "invoc_proc() - cfi start failed", MODULE, __LINE__);
        return;
    }
    for (;;) {
        a->rec = rec;
        a->rec_len = cfi_rec::size;
        a->data_len = 0;
        a->flags = 0;
        if (fm_rdnxt(a) != 1)
            break;
        recs.emplace_back();
        std::memcpy(recs.back().data(), rec, cfi_rec::size);
    }
    a->rec = saved;
    pi_dlf* pcf = nullptr;
    const uint8_t* pcf_rec = nullptr;
    for (auto& r : recs) {
        uint8_t* block = pi_cfi_area(m, r.data(), cfi_rec::key_area, cfi_rec::key_ano, 1);
        if (block == nullptr)
            continue;  // a compiled record whose file area the module does not bind
        auto* d = reinterpret_cast<pi_dlf*>(block);
        const bool primary = is_primary(m, r.data());
        if (d->cfi_key == nullptr || d->state == DLF_OPEN) {
            if (d->cfi_key == nullptr) {
                d = new (block) pi_dlf();
                // Key 0: the application and the file name of the descriptor.
                std::memcpy(d->own_key, r.data() + fdb_rec::ap, 3);
                std::memcpy(d->own_key + 3, r.data() + fdb_rec::name, 8);
                d->cfi_key = d->own_key;
            }
            d->state = DLF_NONE;
            d->state_b = 0;
            d->scope = run_level;
            d->owner_scope = run_level;
            open_at_start(p, r.data(), d, primary);
        } else if (d->state != DLF_NONE) {
            d->state = DLF_NONE;
            d->state_b = 0;
            create_held(p, r.data(), d);
        } else if (primary && d->open_req == nullptr) {
            // A file area the invoker shares: its primary file is opened
            // here when the invoker has not opened it.
            open_at_start(p, r.data(), d, true);
        }
        if (primary) {
            pcf = d;
            pcf_rec = r.data();
            p->pcf_dlf = d;
        }
    }
    if (pcf != nullptr && p->ptype() != PT_FILE_EVENT)
        start_primary(p, pcf, pcf_rec);
}

// The runner of the main loop of a Subroutine: it has none.
void subroutine_runner(void*) { os_jump(TRAP_NO_MAIN); }

uint32_t event_point(pcb* p, int16_t evt) {
    ii_req r{};
    ii_trap_blk b{p, &r, evt, 0};
    return os_trap(TRAP_KIND_PLAIN, ii_trap_evt, &b, nullptr);
}

// The runners of the main loops of a Menu and of an Input process.
void menu_runner(void* p) { mp_exec(static_cast<pcb*>(p)); }
void input_runner(void* p) { ip_exec(static_cast<pcb*>(p)); }
void input_batch_runner(void* p) { ip_exec_batch(static_cast<pcb*>(p)); }

// What each process type runs: its set-up before event point 1, the runner
// of its main loop (the batch runner when the invocation's runner variant
// is not 0), its clean-up after the run, and the refresh of its status item
// before every show; each step may be none.  A type whose runtime is not
// ready is refused before its run.
struct type_run {
    void (*setup)(pcb*);
    void (*runner)(void*);
    void (*batch)(void*);
    void (*cleanup)(pcb*);
    void (*upd_stat)(pcb*);
    bool ready;
};
constexpr type_run NOT_BUILT{nullptr, nullptr, nullptr, nullptr, nullptr, false};
constexpr type_run ACTION_RUN{nullptr, ap_exec_trap, ap_exec_trap, nullptr, nullptr, true};
constexpr type_run TYPE_RUNS[PT_STATUS] = {
    {mp_setup, menu_runner, menu_runner, mp_cleanup, mp_upd_stat, true},  // 1 Menu
    {ip_setup, input_runner, input_batch_runner, ip_cleanup, ip_upd_stat, false},  // 2 Input, runtime not built
    NOT_BUILT,  // 3 Output
    ACTION_RUN,  // 4 Action
    NOT_BUILT,  // 5 Query
    {nullptr, subroutine_runner, subroutine_runner, nullptr, nullptr, true},  // 6 Subroutine
    ACTION_RUN,  // 7 Update
    ACTION_RUN,  // 8 Job
    NOT_BUILT,  // 9 Inquiry
    ACTION_RUN,  // 10 Status
};

// The row of a process type, or null for a type outside the table.
const type_run* type_run_of(uint8_t type) {
    return type >= PT_MENU && type <= PT_STATUS ? &TYPE_RUNS[type - PT_MENU] : nullptr;
}

// The runner of the main loop of a process that can run.
void (*runner_of(const pcb* p))(void*) {
    const type_run* r = type_run_of(p->ptype());
    if (r == nullptr || r->runner == nullptr)
        return subroutine_runner;
    return p->rec[pcb_rec::runner] != 0 ? r->batch : r->runner;
}

// Why a process cannot be run here, or 0: its type has no runtime yet, or
// it is a Menu and no terminal user can see it.
uint32_t refusal(const pcb* p) {
    const uint8_t t = p->ptype();
    const type_run* r = type_run_of(t);
    if (r == nullptr || !r->ready)
        return msg::NO_RUNTIME;
    if (t == PT_MENU)
        return com->detached != 0 ? msg::MENU_DETACHED : 0;
    return 0;
}

std::string proc_text(const pcb* p) {
    return pi_proc_text(p->rec + pcb_rec::ap.off, p->rec + pcb_rec::ver.off, p->ptype(), p->rec + pcb_rec::name.off,
                        pcb_rec::name.len);
}

// A child of an Action, Update or Job process that shows a window and
// reads no primary file: that window is made active again and shown, so
// the child starts over the invoker's screen as the invoker left it.
void show_invokers_window(pcb* p) {
    pcb* parent = p->parent;
    if (parent == nullptr || !ap_runs(parent->ptype()) || parent->ptype() == PT_STATUS || parent->pcf_req != nullptr)
        return;
    TWND* w = ap_status_wnd(parent);
    if (w == nullptr)
        return;
    wm_actv(w);
    wm_show_again();
}

// The two surfaces of a run: a SUBPROCESS draws on those its invoker
// handed it; any other run, and a SUBPROCESS handed none, gets two of its
// own at the sub-process scope, which its level's end destroys.  Runs
// without a terminal get them too: the window manager keeps surfaces as
// data.
void take_surfaces(pcb* p) {
    p->srf[0] = p->srf[1] = nullptr;
    if (p->inv_type() == INV_SUBPROCESS) {
        p->srf[0] = pi_srf_of(get_u32(p->invoc(), invoc_rec::srf1));
        p->srf[1] = pi_srf_of(get_u32(p->invoc(), invoc_rec::srf2));
    }
    if (p->srf[0] == nullptr) {
        for (void*& slot : p->srf) {
            srf_def d;
            if (wm_create_srf(&d, com->subproc_scope) != 1 || d.srf == nullptr) {
                std::snprintf(ut_dbg, UT_DBG_SIZE, "invoc_proc() - unable to create surface");
                os_sys_err(MODULE, __LINE__);
            }
            slot = d.srf;
        }
    }
    put_u32(p->rec, pcb_rec::run_srf1, pi_srf_handle(p->srf[0]));
    put_u32(p->rec, pcb_rec::run_srf2, pi_srf_handle(p->srf[1]));
}

// The set-up, the clean-up and the status refresh of the process types
// that have one.  The types without a runtime never get this far.
void bad_type() {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "invoc_proc() - bad proc. type");
    os_sys_err(MODULE, __LINE__);
}
// The step of the process's type that `which` names, when the type has it.
void type_step(pcb* p, void (*type_run::*which)(pcb*)) {
    const type_run* r = type_run_of(p->ptype());
    if (r == nullptr)
        bad_type();
    else if (r->*which != nullptr)
        (r->*which)(p);
}

}  // namespace

// The start phase runs one level below its caller, whose level owns the
// files it opens: invoc_proc's for a process, the opening level for the
// file event code of a file.
void pi_proc_start(void* arg) {
    run_level = com->mark_scope - 1;
    start_phase(arg);
}

void pi_end_files(pcb* p, int closing) {
    auto& levels = start_levels();
    const auto found = levels.find(p);
    if (found == levels.end())
        return;
    const uint32_t level = found->second;
    em* m = p->module;
    const uint32_t count = m != nullptr ? std::min(m->area_count, p->area_count) : 0;
    for (uint32_t i = 0; m != nullptr && p->areas != nullptr && m->area_desc != nullptr && i <= count; ++i) {
        const uint8_t* desc = m->area_desc + static_cast<std::size_t>(i) * area_desc::rec_size;
        const uint32_t index = get_u32(desc, area_desc::index);
        if (desc[area_desc::type] != 1 || get_u32(desc, area_desc::alias) != 0 || index == 0 || index > count ||
            p->areas[index] == nullptr)
            continue;
        auto* d = reinterpret_cast<pi_dlf*>(p->areas[index]);
        if (d->start_req == nullptr)
            continue;
        if (d->open_req != d->start_req) {
            d->start_req = nullptr;  // the process replaced it by a request of its own
            continue;
        }
        const uint8_t kind = desc[area_desc::kind];
        const bool own = kind < PI_SA_KINDS && p->saa_owner[kind] == p;
        if (closing != 0 && own) {
            // The block goes with the process's record: its file first.
            d->held = nullptr;
            if (FM_CLOSE(d->open_req, 0) != 1)
                checkstat(d->open_req->status, "pi_free_data() - bad close", MODULE, __LINE__);
        } else if (d->scope < level) {
            continue;  // opened where the owner lives, and still open there
        }
        if (p->pcf_dlf == d)
            d->open_kind = 0;
        d->open_req = nullptr;
        d->held = nullptr;
        d->start_req = nullptr;
    }
    if (closing != 0)
        levels.erase(found);
}

void pi_start_primary(pcb* p) {
    auto* d = p != nullptr ? static_cast<pi_dlf*>(p->pcf_dlf) : nullptr;
    if (d == nullptr || d->open_req == nullptr || p->pcf_req != nullptr || p->ptype() == PT_FILE_EVENT)
        return;
    const pi_cfi* c = pi_get_cfi(p->module, d->cfi_key);
    if (c == nullptr)
        return;
    // The file is not required: the process opened it itself.
    uint8_t rec[cfi_rec::size] = {};
    fdb_store(c->f, rec + cfi_rec::fdb);
    start_primary(p, d, rec);
}

void pi_range_set(const pcb* p, const pi_range_level* levels, std::size_t n) {
    range_levels_of(p).assign(levels, levels + n);
}

uint8_t pi_range_count(const pcb* p) {
    const auto found = range_tables().find(p);
    return found == range_tables().end() ? 0 : static_cast<uint8_t>(found->second.size());
}

const pi_range_level* pi_range_table(const pcb* p) {
    const auto found = range_tables().find(p);
    return found == range_tables().end() || found->second.empty() ? nullptr : found->second.data();
}

void (*pi_err_display)(pcb*, const uint8_t*) = nullptr;

// The engine's current database, application and version (the status
// line's) from the first process up the chain that is not of "0LA".
void pi_upd_stat(pcb* p) {
    const pcb* q = p;
    while (q != nullptr && std::memcmp(q->rec + pcb_rec::ap.off, "0LA", 3) == 0)
        q = q->parent;
    char db[3] = {' ', ' ', ' '}, ap[3] = {' ', ' ', ' '}, ver[2] = {' ', ' '};
    if (q != nullptr) {
        const uint8_t* e11 = pdf_area(const_cast<pcb*>(q), pdf::IDENT);
        const uint8_t* own_ap = e11 != nullptr ? e11 + pdf::id_ap.off : q->rec + pcb_rec::ap.off;
        const uint8_t* own_ver = e11 != nullptr ? e11 + pdf::id_ver.off : q->rec + pcb_rec::ver.off;
        const uint8_t* e9 = pdf_area(const_cast<pcb*>(q), pdf::SESSION);
        const uint8_t* e5 = pdf_area(const_cast<pcb*>(q), pdf::DB);
        if (std::memcmp(own_ap, "0AD", 3) == 0) {
            // The application being designed.
            if (e9 != nullptr) {
                std::memcpy(ap, e9 + pdata::data_ap, 3);
                std::memcpy(ver, e9 + pdata::data_ver, 2);
            }
        } else {
            std::memcpy(ap, own_ap, 3);
            std::memcpy(ver, own_ver, 2);
            if (std::memcmp(own_ap, "0SA", 3) != 0 && std::memcmp(own_ap, "0DB", 3) != 0 && e5 != nullptr)
                std::memcpy(db, e5 + pdf::req_db.off, 3);
        }
    }
    std::memcpy(com->cur_db, db, 3);
    std::memcpy(com->cur_ap, ap, 3);
    std::memcpy(com->cur_ver, ver, 2);
    // The status item of a Menu or an Input process; the other types have
    // none.
    if (p != nullptr)
        type_step(p, &type_run::upd_stat);
    else
        bad_type();
}

static_assert(fields_fit(open_err_rec::size,
                         {open_err_rec::file_name, open_err_rec::file_ap, open_err_rec::file_ver, open_err_rec::file_db,
                          open_err_rec::proc_ap, open_err_rec::proc_ver, open_err_rec::proc_name,
                          u8_at(open_err_rec::proc_type), open_err_rec::status_text,
                          open_err_rec::file_status_text}));

std::string pi_proc_text(const uint8_t* ap, const uint8_t* ver, uint8_t ptype, const uint8_t* name,
                         std::size_t name_len) {
    auto text = [](const void* p, std::size_t n) {
        std::string t(static_cast<const char*>(p), n);
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    };
    std::string kind = ptype < 13 && com->ptype_name[ptype].text != nullptr
                           ? text(com->ptype_name[ptype].text, com->ptype_name[ptype].len)
                           : std::string();
    if (kind.empty())
        kind = "Process";
    std::string out = kind + " " + text(name, name_len) + " of " + text(ap, 3);
    if (const std::string v = text(ver, 2); !v.empty())
        out += " " + v;
    return out;
}

void pi_open_err(pcb* p, const uint8_t* cfi, uint32_t status, uint32_t file_status) {
    uint8_t rec[open_err_rec::size];
    std::memset(rec, ' ', sizeof rec);
    fdb f;
    fdb_load(cfi + cfi_rec::fdb, f);
    std::memcpy(rec + open_err_rec::file_name.off, f.name, open_err_rec::file_name.len);
    if (std::memcmp(f.ap, "0AD", 3) == 0) {
        std::memcpy(rec + open_err_rec::file_ap.off, f.src_ap, 3);
        std::memcpy(rec + open_err_rec::file_ver.off, f.src_ver, 2);
    } else if (std::memcmp(f.ap, "0LA", 3) == 0) {
        std::memcpy(rec + open_err_rec::file_ap.off, "---", 3);
    } else {
        std::memcpy(rec + open_err_rec::file_ap.off, f.ap, 3);
        std::memcpy(rec + open_err_rec::file_ver.off, f.ver, 2);
    }
    if (std::memcmp(f.ap, "0SA", 3) != 0)
        std::memcpy(rec + open_err_rec::file_db.off, f.db, 3);
    std::memcpy(rec + open_err_rec::proc_ap.off, p->rec + pcb_rec::ap.off, 3);
    std::memcpy(rec + open_err_rec::proc_ver.off, p->rec + pcb_rec::ver.off, 2);
    std::memcpy(rec + open_err_rec::proc_name.off, p->rec + pcb_rec::name.off, open_err_rec::proc_name.len);
    rec[open_err_rec::proc_type] = p->rec[pcb_rec::ptype];
    for (auto [field, st] : {std::pair{open_err_rec::status_text, status},
                             std::pair{open_err_rec::file_status_text, file_status}}) {
        char text[open_err_rec::status_text.len + 1];
        len_buf out{static_cast<uint16_t>(field.len), text};
        const std::size_t n = std::min<std::size_t>(la_xlate(st, &out, nullptr), field.len);
        std::memcpy(rec + field.off, text, n);
    }
    pi_start_failed(p, status);
    if (pi_err_display != nullptr)
        pi_err_display(p->parent, rec);
    put_u32(p->rec, pcb_rec::status, TRAP_CANCEL);
    if (p->rec[pcb_rec::owner] != 0)
        pi_del_family(get_u32(p->rec, pcb_rec::family), 0);
    os_jump(TRAP_CANCEL);
}

void invoc_proc(void* arg) {
    auto* first = static_cast<pcb*>(arg);
    // The runners of the Input, Output, Query and Inquiry processes come
    // with their runtimes: until then such a process cannot be run and its
    // level ends as an abort.  A Menu shows its frame to the user at the
    // terminal: a detached engine has none, so a Menu is refused there,
    // never left waiting for keys nobody types.  The start-up process of
    // the engine that cannot run is a failed start, and says so.
    if (const uint32_t why = refusal(first); why != 0) {
        if (pi_is_start_proc(first))
            pi_start_failed(first, why, {{proc_text(first), why}});
        os_jump(TRAP_ABORT);
    }
    la_locale_init();
    uint32_t status = 0;
    pcb* p = first;
    while (p != nullptr) {
        p->successor = nullptr;
        pcb* parent = p->parent;
        show_invokers_window(p);
        pi_setup_areas(p, com->proc_scope, com->subproc_scope);
        const char* trace_ap = reinterpret_cast<const char*>(p->rec + pcb_rec::ap.off);
        const int trace_no = TRACE_VORN(TRACE_RUN_START, 0, TRACE_MSG_START, p, nullptr, trace_ap);
        // Sent to the background: the suspend file and the job take the
        // process over, and here it ends without running.
        if (uint8_t* e1 = pdf_area(p, pdf::DISPLAY);
            e1 != nullptr && p->invoc()[INVOC_NEW_LEVEL] != 0 && e1[BG_REQUEST] == '1') {
            TRACE_VORN(TRACE_BG, 0, TRACE_MSG_BG, p, nullptr, trace_ap);
            TRACE_VORN(TRACE_BG_FIELD, 0, 0, p, e1 + BG_REQUEST, trace_ap);
            pi_suspend(p);
            TRACE_VORN(TRACE_RUN_END, static_cast<uint32_t>(trace_no) + 1, TRACE_MSG_END, p, nullptr, trace_ap);
            TRACE_VORN(TRACE_LEVEL_END, 0, 0, p, nullptr, trace_ap);
            put_u32(p->rec, pcb_rec::status, TRAP_NO_MAIN);
            if (p->rec[pcb_rec::owner] != 0)
                pi_del_family(get_u32(p->rec, pcb_rec::family), 0);
            os_jump(TRAP_NO_MAIN);
        }
        em* m = p->module;
        // The module's area table holds this process's areas while it runs
        // (a module is shared by every pcb that runs it).
        if (m != nullptr) {
            if (m->areas == nullptr && m->area_count != 0)
                m->areas = new uint8_t*[m->area_count + 1]();
            if (m->areas != nullptr && p->areas != nullptr)
                std::memcpy(m->areas, p->areas, (std::min(m->area_count, p->area_count) + 1) * sizeof(uint8_t*));
            m->cur = p;
        }
        std::memset(p->rec + pcb_rec::run_state, 0, pcb_rec::run_state_len);
        take_surfaces(p);

        run_level = com->mark_scope;
        const uint32_t handle = pi_pcb_handle(p);
        status = os_trap(TRAP_KIND_PLAIN, start_phase, p, nullptr);
        if (status == TRAP_CANCEL || status == TRAP_SIGNAL || status == TRAP_PASS_UP || status == TRAP_LOGOUT) {
            // A control block that the failed start left alive forgets the
            // requests its level's end closes.
            if (pi_pcb_of(handle) != p)
                os_jump(status);  // the start-phase report deleted the family, this control block with it
            pi_end_files(p, 0);
            break;
        }
        put_u32(p->rec, pcb_rec::status, status);
        // The interpreter's frame marker comes first: when it cannot be had
        // the level ends before the type's set-up, so no set-up is left
        // without its clean-up.
        pif* marker = ii_push_marker(0);
        type_step(p, &type_run::setup);

        // A successor takes its predecessor's place under the invoker.
        if (parent != nullptr && p->rec[pcb_rec::successor] == 2 && p->inv_type() != INV_SUBPROCESS) {
            p->parent = parent->parent;
            if (parent->rec[pcb_rec::owner] != 0)
                pi_del_family(get_u32(parent->rec, pcb_rec::family), 1);
        }

        status = event_point(p, 1);
        if (status == TRAP_NORMAL)
            status = os_trap(TRAP_KIND_PLAIN, runner_of(p), p, nullptr);
        if (runs_end_point(status)) {
            const uint32_t r = event_point(p, 6);
            if (const uint8_t* e13 = pdf_area(p, pdf::OPTS); e13 != nullptr && (e13[3] == 2 || e13[3] == 3))
                FM_COMMIT(1, e13[3], 0);
            status = merge(status, r);
        }
        ii_pop_to(marker);
        pi_restore_saves(&p->saves);
        end_primary(p);
        pi_end_files(p, 0);
        type_step(p, &type_run::cleanup);
        put_u32(p->rec, pcb_rec::status, status);
        TRACE_VORN(TRACE_RUN_END, static_cast<uint32_t>(trace_no) + 1, TRACE_MSG_END, p, nullptr, trace_ap);
        TRACE_VORN(TRACE_LEVEL_END, 0, 0, p, nullptr, trace_ap);
        if (p->successor == nullptr)
            break;
        p = p->successor;
    }
    if (p->rec[pcb_rec::owner] != 0)
        pi_del_family(get_u32(p->rec, pcb_rec::family), 0);
    os_jump(status == 0 ? TRAP_NORMAL : status);
}
