// The run of a process: the data areas, the start phase, event point 1, the
// runner of the process's type, event point 6, the clean-up, and every
// successor chained to it at the same level.
//
// invoc_proc never returns: its level ends with the end status by a jump,
// as every process level does, so that the clean-up of the level (files,
// pools, windows) runs in one place whichever way the process ended.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/la.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"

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

// The level of the process being started: its files are opened there.
uint32_t run_level = 0;

// The start phase: every compiled file of the module gets its file area
// bound to its compiled record (a file area that an invoker shares keeps
// its state).  The files are opened by the process's own statements.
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
        uint8_t* block = pi_cfi_area(m, rec, cfi_rec::key_area, cfi_rec::key_ano, 1);
        if (block == nullptr)
            continue;  // a compiled record whose file area the module does not bind
        auto* d = reinterpret_cast<pi_dlf*>(block);
        if (d->cfi_key != nullptr)
            continue;
        d = new (block) pi_dlf();
        auto* key = static_cast<uint8_t*>(mm_alloc(p->pool, 11));
        // Key 0: the application and the file name of the descriptor.
        std::memcpy(key, rec + 4, 3);
        std::memcpy(key + 3, rec + 9, 8);
        d->cfi_key = key;
        d->scope = run_level;
        d->owner_scope = run_level;
    }
    a->rec = saved;
}

// The runner of the main loop of a Subroutine: it has none.
void subroutine_runner(void*) { os_jump(TRAP_NO_MAIN); }

uint32_t event_point(pcb* p, int16_t evt) {
    ii_req r{};
    ii_trap_blk b{p, &r, evt, 0};
    return os_trap(TRAP_KIND_PLAIN, ii_trap_evt, &b, nullptr);
}

}  // namespace

void invoc_proc(void* arg) {
    auto* first = static_cast<pcb*>(arg);
    // The runners of the interactive, report, query and record processes
    // come with their runtimes: until then such a process cannot be run
    // and its level ends as an abort.
    if (first->ptype() != PT_SUBROUTINE)
        os_jump(TRAP_ABORT);
    la_locale_init();
    uint32_t status = 0;
    pcb* p = first;
    while (p != nullptr) {
        p->successor = nullptr;
        pcb* parent = p->parent;
        pi_setup_areas(p, com->proc_scope, com->subproc_scope);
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

        run_level = com->mark_scope;
        status = os_trap(TRAP_KIND_PLAIN, start_phase, p, nullptr);
        if (status == TRAP_CANCEL || status == TRAP_SIGNAL || status == TRAP_PASS_UP || status == TRAP_LOGOUT)
            break;
        put_u32(p->rec, pcb_rec::status, status);

        // A successor takes its predecessor's place under the invoker.
        if (parent != nullptr && p->rec[pcb_rec::successor] == 2 && p->inv_type() != INV_SUBPROCESS) {
            p->parent = parent->parent;
            if (parent->rec[pcb_rec::owner] != 0)
                pi_del_family(get_u32(parent->rec, pcb_rec::family), 1);
        }

        pif* marker = ii_push_marker(0);
        status = event_point(p, 1);
        if (status == TRAP_NORMAL)
            status = os_trap(TRAP_KIND_PLAIN, subroutine_runner, p, nullptr);
        if (runs_end_point(status)) {
            const uint32_t r = event_point(p, 6);
            if (const uint8_t* e13 = pdf_area(p, pdf::OPTS); e13 != nullptr && (e13[3] == 2 || e13[3] == 3))
                FM_COMMIT(1, e13[3], 0);
            status = merge(status, r);
        }
        ii_pop_to(marker);
        pi_restore_saves(&p->saves);
        put_u32(p->rec, pcb_rec::status, status);
        if (p->successor == nullptr)
            break;
        p = p->successor;
    }
    if (p->rec[pcb_rec::owner] != 0)
        pi_del_family(get_u32(p->rec, pcb_rec::family), 0);
    os_jump(status == 0 ? TRAP_NORMAL : status);
}
