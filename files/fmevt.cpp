// File event code: loading, starting and ending a file's event process, and
// running its event points around the reads and updates of the file.
#include "files/fmevt.h"

#include <algorithm>
#include <cstring>

#include "files/fm.h"
#include "files/fmproc.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"

namespace {

constexpr char POOL_NAME[] = " FM        ";

// Event points and end statuses the file manager looks at.
enum : int { EP_START = 1, EP_READ = 3, EP_PRE_UPDATE = 4, EP_POST_UPDATE = 5, EP_END = 6 };
// The kind of operation around a point; mode_of translates it, and KIND_HOLD also decides whether
// fm_evt_record keeps the process data and releases the record.
enum : int { KIND_WRITE = 1, KIND_DELETE = 2, KIND_HOLD = 4 };

// From here to no_restore are the default operations, used until fm_evt is given others: they load
// and run the process through fm_proc and manage no data areas.
void* load_by_proc(const uint8_t* invoc) { return fm_proc.load_file_evt(invoc); }
uint32_t no_areas(fm_evt_pcb*, uint32_t, uint32_t) { return 0; }
void nothing(fm_evt_pcb*) {}
// Claims every point, so the has_point test in fm_evt_record skips nothing by default.
int every_point(const fm_evt_pcb*, int) { return 1; }
// An event point run as an invocation of the process: a failing end
// status ends the level.
void run_invoc(fm_evt_pcb* p, int) {
    fm_proc.exec(p->invoc);
    const uint32_t st = get_u32(p->invoc, invoc_rec::status);
    // Zero and TRAP_NORMAL both return normally; any other status leaves through os_jump, and
    // run_point receives it as the result of os_trap.
    if (st != TRAP_NORMAL && st != 0)
        os_jump(st);
}
// A null area makes fm_evt_record skip both record copies.
uint8_t* no_rec(fm_evt_pcb*, uint16_t* len) {
    *len = 0;
    return nullptr;
}
// With size 0 no save area is allocated, so the two defaults below have nothing to move.
uint32_t no_data(const fm_evt_pcb*) { return 0; }
void no_store(fm_evt_pcb*, uint8_t*, uint32_t) {}
void no_restore(fm_evt_pcb*, const uint8_t*, uint32_t) {}

// Carries both arguments through the single pointer that os_trap passes on; it lives on
// run_point's stack, which outlasts the trapped call.
struct point_call {
    fm_evt_pcb* p;
    int point;
};

void run_trapped(void* arg) {
    auto* c = static_cast<point_call*>(arg);
    fm_evt.run_point(c->p, c->point);
}

void no_cleanup(uint32_t) {}

// Runs one event point one level deeper and keeps its end status in the
// invocation; the global counter marks the run.
uint32_t run_point(fm_evt_pcb* e, const pfb* p, int point) {
    // Raised only while a point runs, so fm_evt_record sees a nonzero count when its operation was
    // issued from inside another event run.
    ++fm_evt_counter;
    com->evt_scope = p->owner_scope;
    point_call c{e, point};
    const uint32_t st = os_trap(TRAP_KIND_EVENT, run_trapped, &c, no_cleanup);
    put_u32(e->invoc, invoc_rec::status, st);
    --fm_evt_counter;
    return st;
}

// The runtime identity of the event process: the logical name's database
// and source application and version.
void set_identity(fm_evt_pcb* e, const lfb* l) {
    // The logical name must be set. This takes the source application and version, whereas
    // fm_evt_open loads the code by the identity's own application and version.
    const uint8_t* id = l->name->ident;
    std::memcpy(e->rt_db, id + fdb_rec::db, 3);
    std::memcpy(e->rt_ap, id + fdb_rec::src_ap, 3);
    std::memcpy(e->rt_ver, id + fdb_rec::src_ver, 2);
}

uint8_t mode_of(int kind) {
    switch (kind) {
    case KIND_WRITE: return 1;
    case KIND_HOLD: return 7;
    case KIND_DELETE: return 2;
    default: return 3;
    }
}

}  // namespace

// The entries are positional and several share a signature, so a swapped pair can compile
// unnoticed; keep them in the member order of fm_evt_ops.
fm_evt_ops fm_evt_default_ops() {
    return fm_evt_ops{load_by_proc, no_areas, nothing, nothing, every_point, run_invoc,
                      nothing,      no_rec,   no_data, no_store, no_restore};
}

fm_evt_ops fm_evt = fm_evt_default_ops();

// Gives the current stream's physical file its event process and runs the start point. The process
// hangs on the physical file, so all its logical files share it, and a second call finds it and
// returns.
void fm_evt_open(arb* a) {
    strm* s = fm_cur_strm(a);
    if (s == nullptr)
        return;
    lfb* l = s->file;
    pfb* p = l->phys;
    if (p->event_nesting >= 2 || p->event_pcb != nullptr)
        return;
    mm_pool* pool = mm_find_pool(POOL_NAME, com->sess_scope);
    if (pool == nullptr)
        return;
    auto* e = static_cast<fm_evt_pcb*>(mm_alloc(pool, sizeof(fm_evt_pcb)));
    std::memset(e, 0, sizeof *e);
    mm_label(e, "fm_open_evt() - event process");
    // Starts from the current invocation and replaces only the application, version, type and
    // name, so the other fields are inherited.
    std::memcpy(e->invoc, fm_proc.invoc, INVOC_SIZE);
    const uint8_t* id = l->name->ident;
    std::memcpy(e->invoc + invoc_rec::ap, id + fdb_rec::ap, 3);
    std::memcpy(e->invoc + invoc_rec::ver, id + fdb_rec::ver, 2);
    e->invoc[invoc_rec::ptype] = 12;
    std::memcpy(e->invoc + invoc_rec::name, id + fdb_rec::name, 8);
    std::memset(e->marker, ' ', sizeof e->marker);
    std::memset(e->tail, ' ', sizeof e->tail);

    e->module = fm_evt.load(e->invoc);
    if (e->module == nullptr) {
        // No event code: this logical file stops asking.
        l->opt &= ~OF_EVENTS;
        p->open_event_due = 0;
        mm_free(e);
        return;
    }
    p->open_event_due = 1;
    // The flag keeps one logical file from raising the open count twice.
    if (!l->counted) {
        l->counted = 1;
        ++p->open_count;
    }
    e->data = fm_evt.setup_areas(e, p->lowest_scope, com->mark_scope);
    p->event_data = e->data;
    // Set before the start point runs, so a nested open of the same file returns early instead of
    // loading a second process.
    p->event_pcb = e;

    fm_evt.switch_areas(e);
    set_identity(e, l);
    fm_evt.start(e);
    mm_watch(p);
    mm_watch(e);

    run_point(e, p, EP_START);
    p->open_event_due = 0;
}

// Runs the end point and frees the process whatever status that point returns. The areas go only
// afterwards, because the end point still works in them.
void fm_evt_close(arb* a) {
    strm* s = fm_cur_strm(a);
    pfb* p = fm_cur_pfb(a);
    if (s == nullptr || p == nullptr || p->event_pcb == nullptr)
        return;
    auto* e = static_cast<fm_evt_pcb*>(p->event_pcb);
    fm_evt.switch_areas(e);
    set_identity(e, s->file);
    run_point(e, p, EP_END);

    fm_evt.free_areas(e);
    mm_unwatch(e);
    mm_unwatch(p);
    mm_free(e);
    // Cleared so that no record operation reaches the freed block and a later open can load the
    // process again.
    p->event_pcb = nullptr;
    p->event_data = 0;
    p->open_event_due = 1;
    s->file->counted = 0;
}

// Runs one event point around a record operation. It returns 1 when the caller may go on,
// including when no event applies, and 0 only when a read point ends with TRAP_CANCEL.
int fm_evt_record(arb* a, strm* s, int event_point, int kind) {
    lfb* l = s != nullptr ? s->file : nullptr;
    pfb* p = l != nullptr ? l->phys : nullptr;
    if (p == nullptr || (l->opt & OF_EVENTS) == 0 || p->event_pcb == nullptr)
        return 1;
    auto* e = static_cast<fm_evt_pcb*>(p->event_pcb);
    // Read points run without asking has_point; the other points are skipped when the process
    // lacks them.
    if (event_point != EP_READ && !fm_evt.has_point(e, event_point))
        return 1;
    // An event point already running on the file is not started again.
    if (p->event_nesting != 0)
        return 1;
    // Taken before the point runs, since the request's status may be different by the time the
    // hold test below needs it.
    const uint32_t read_status = a->status;
    ++p->event_nesting;
    // Streams share one process, so its data may stem from another stream's record. An update
    // point first gets back what this stream saved at its held read or pre-update point.
    if ((event_point == EP_PRE_UPDATE || event_point == EP_POST_UPDATE) && s->save_area != nullptr)
        fm_evt.load_data(e, static_cast<const uint8_t*>(s->save_area), fm_evt.data_size(e));

    uint16_t area_len = 0;
    uint8_t* area = fm_evt.rec_area(e, &area_len);
    // The shorter length bounds both copies: an area of 200 bytes and records of 120 give 120, so
    // neither buffer is overrun.
    const std::size_t n = std::min<std::size_t>(area_len, p->rec_len);
    if (area != nullptr && a->rec != nullptr)
        std::memcpy(area, a->rec, n);

    set_identity(e, l);
    e->kind = static_cast<uint8_t>(kind);
    e->mode = mode_of(kind);
    std::memcpy(e->marker, fm_evt_counter != 0 ? "FILE" : "    ", 4);
    fm_evt.switch_areas(e);
    const uint32_t st = run_point(e, p, event_point);

    // Hands the point's changes to the record back to the caller's buffer; this happens after a
    // cancelled point too.
    if (area != nullptr && a->rec != nullptr)
        std::memcpy(a->rec, area, n);
    // A read that asked for a hold but ended as held or locked did not get the record, so its data
    // is not kept for a later update.
    const bool held_read = event_point == EP_READ && kind == KIND_HOLD && read_status != FM_ST_HELD &&
                           read_status != FM_ST_LOCKED;
    if ((event_point == EP_PRE_UPDATE || held_read) && st != TRAP_CANCEL) {
        const uint32_t size = fm_evt.data_size(e);
        // Allocated at the first save and reused after that, so the data size must not grow while
        // the stream keeps the area. Without the pool nothing is saved, and the operation still
        // goes on.
        if (s->save_area == nullptr && size != 0) {
            if (mm_pool* pool = mm_find_pool(POOL_NAME, com->sess_scope); pool != nullptr) {
                s->save_area = mm_alloc(pool, size);
                mm_label(s->save_area, "fm_run_evt() - save area");
            }
        }
        if (s->save_area != nullptr)
            fm_evt.store_data(e, static_cast<uint8_t*>(s->save_area), size);
    }
    --p->event_nesting;
    if (event_point == EP_READ && st == TRAP_CANCEL) {
        // A cancelled read must not leave its record held. The status is set after the release, so
        // the caller sees this one whatever the driver's release stores.
        if (kind == KIND_HOLD)
            s->vec->release(a, s);
        a->status = FM_ST_NO_KEY;
        return 0;
    }
    return 1;
}
