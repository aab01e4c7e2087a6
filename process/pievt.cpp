// The process side of file event code: the event process of a file is a
// control block of its own with the file's type-12 module, set up once at
// the file's first counted open and kept until its last close.  Its data
// areas belong to it alone (it has no invoker), so what one event point
// leaves in them is there at the next; the file manager keeps a copy of
// them around an update through pi_store_data / pi_load_data.
#include <algorithm>
#include <cstring>

#include "process/pievt.h"

#include "files/fm.h"
#include "files/fmevt.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pl.h"

namespace {

pcb* pcb_of(const fm_evt_pcb* e) { return e != nullptr ? static_cast<pcb*>(e->module) : nullptr; }

uint32_t setup_areas(fm_evt_pcb* e, uint32_t lowest_scope, uint32_t mark_scope) {
    pcb* p = pcb_of(e);
    if (p == nullptr)
        return 0;
    const uint32_t bytes = pi_setup_areas(p, lowest_scope, mark_scope);
    // The sub-process pool belongs to the level of the open, which ends
    // long before the event process does: nothing of the event process
    // lives in it.
    p->sub_pool = nullptr;
    return bytes;
}

// The module's area table holds this process's areas while it runs.
void switch_areas(fm_evt_pcb* e) {
    pcb* p = pcb_of(e);
    em* m = p != nullptr ? p->module : nullptr;
    if (m == nullptr)
        return;
    if (m->areas == nullptr && m->area_count != 0)
        m->areas = new uint8_t*[m->area_count + 1]();
    if (m->areas != nullptr && p->areas != nullptr)
        std::memcpy(m->areas, p->areas, (std::min(m->area_count, p->area_count) + 1) * sizeof(uint8_t*));
    m->cur = p;
}

void start(fm_evt_pcb* e) {
    pcb* p = pcb_of(e);
    if (p == nullptr)
        return;
    std::memset(p->rec + pcb_rec::run_state, 0, pcb_rec::run_state_len);
    put_u32(p->rec, pcb_rec::status, os_trap(TRAP_KIND_PLAIN, pi_proc_start, p, nullptr));
}

int has_point(const fm_evt_pcb* e, int point) {
    const pcb* p = pcb_of(e);
    if (p == nullptr || p->module == nullptr || point < 1 || point > 11)
        return 0;
    return ii_no_code(em_evt_code(p->module, point)) ? 0 : 1;
}

// Called one level deeper by the file manager: an error of the event code
// ends that level.
void run_point(fm_evt_pcb* e, int point) {
    ii_req r{};
    ii_trap_blk b{pcb_of(e), &r, static_cast<int16_t>(point), 0};
    ii_trap_evt(&b);
}

void free_areas(fm_evt_pcb* e) {
    pcb* p = pcb_of(e);
    if (p == nullptr)
        return;
    if (em* m = p->module; m != nullptr && m->cur == p)
        m->cur = nullptr;
    pi_free_data(p, 1);
    p->module = nullptr;
    delete p;
    e->module = nullptr;
}

// The record area of the file in the event process: the record-area cell
// of the module's compiled file record of that file.
uint8_t* rec_area(fm_evt_pcb* e, uint16_t* len) {
    *len = 0;
    pcb* p = pcb_of(e);
    if (p == nullptr || p->module == nullptr)
        return nullptr;
    arb* cfi = p->module->sub[EMS_CFI];
    if (cfi == nullptr || p->areas == nullptr)
        return nullptr;
    uint8_t* area = nullptr;
    cfi->key_no = 0;
    cfi->flags = AF_FIRST;
    if (fm_start(cfi) != 1)
        return nullptr;
    while (uint8_t* r = fm_rdnxt_fast(cfi, 0)) {
        fdb f;
        fdb_load(r + cfi_rec::fdb, f);
        if (std::memcmp(f.name, e->invoc + invoc_rec::name, sizeof f.name) != 0)
            continue;
        // The cell holds the area's number, or once the module is relocated
        // a handle of its slot in the module's table; the event process's
        // own table is laid out the same way.
        uint32_t index = get_u32(r, cfi_rec::rec_area);
        if (uint8_t** slot = pl_area_slot(p->module, index); slot != nullptr)
            index = static_cast<uint32_t>(slot - p->module->areas);
        if (index != 0 && index <= p->area_count && p->areas[index] != nullptr) {
            area = p->areas[index];
            *len = f.rec_len;
        }
        break;
    }
    cfi->rec = nullptr;
    return area;
}

uint32_t data_size(const fm_evt_pcb* e) { return static_cast<uint32_t>(pi_data_size(pcb_of(e))); }
void store_data(fm_evt_pcb* e, uint8_t* buf, uint32_t size) { pi_store_data(pcb_of(e), buf, size); }
void load_data(fm_evt_pcb* e, const uint8_t* buf, uint32_t size) { pi_load_data(pcb_of(e), buf, size); }

}  // namespace

fm_evt_ops pi_file_evt_ops() {
    fm_evt_ops o = fm_evt_default_ops();
    o.load = pl_get_file_evt;
    o.setup_areas = setup_areas;
    o.switch_areas = switch_areas;
    o.start = start;
    o.has_point = has_point;
    o.run_point = run_point;
    o.free_areas = free_areas;
    o.rec_area = rec_area;
    o.data_size = data_size;
    o.store_data = store_data;
    o.load_data = load_data;
    return o;
}
