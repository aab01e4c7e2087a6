// Data areas and predefined fields of a process.
//
// Every area that the module's descriptors name gets a block before the
// process runs: private areas a block of their own, aliases a place inside
// the block of the area before them.  The blocks and the area pointer table
// belong to the control block (they outlive a level: a SUBPROCESS pcb that
// is run again keeps them and is only bound again) and are freed with it.
#include "process/pidata.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/la.h"
#include "foundation/macros.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "process/em.h"
#include "process/pi.h"

namespace {

const char* const MODULE = "PIDATA";

// The blocks of each control block, freed by pi_free_data.
struct pcb_data {
    std::vector<uint8_t*> table;  // the area pointer table
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
};
std::unordered_map<pcb*, pcb_data>& data_of() {
    static std::unordered_map<pcb*, pcb_data> d;
    return d;
}
uint32_t sub_pool_counter = 0;

uint8_t* new_block(pcb_data& d, std::size_t size) {
    d.blocks.push_back(std::make_unique<uint8_t[]>(size == 0 ? 1 : size));
    std::memset(d.blocks.back().get(), 0, size == 0 ? 1 : size);
    return d.blocks.back().get();
}

// The initial value of a private block: the file's initial record and the
// field's constant come with the compiled file and field records; until a
// module carries them the block starts zeroed.
void init_area(uint8_t* block, const uint8_t* desc) { std::memset(block, 0, get_u32(desc, area_desc::size)); }

void init_pcb_tables(pcb* p, pcb_data& d, uint32_t count) {
    if (p->err_file == nullptr)
        p->err_file = la_create_fi(79, com->proc_scope);
    if (p->err_file == nullptr)
        checkstat(FM_ST_NOT_FOUND, "no err file", MODULE, __LINE__);
    for (arb*& e : p->prev_err)
        if (e == nullptr && (e = la_create_fi(79, com->proc_scope)) == nullptr)
            checkstat(FM_ST_NOT_FOUND, "no prev err file", MODULE, __LINE__);
    d.table.assign(static_cast<std::size_t>(count) + 1, nullptr);
    p->areas = d.table.data();
    p->area_count = count;
}

void copy_text(uint8_t* to, const uint8_t* from, std::size_t n) { std::memcpy(to, from, n); }
const char* chars_of(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

}  // namespace

void init_pdf(pcb* p) {
    em* m = p->module;
    if (uint8_t* e16 = pdf_area(p, pdf::USER); e16 != nullptr && ut_buflen(e16, 3) == 0)
        std::memcpy(e16 + pdf::user_id.off, com->user_id, 3);
    if (uint8_t* e11 = pdf_area(p, pdf::IDENT); e11 != nullptr) {
        const uint8_t* inv = p->invoc();
        copy_text(e11 + pdf::id_ap.off, inv + invoc_rec::ap, 3);
        copy_text(e11 + pdf::id_ver.off, inv + invoc_rec::ver, 2);
        e11[pdf::id_ptype] = inv[invoc_rec::ptype];
        copy_text(e11 + pdf::id_name.off, inv + invoc_rec::name, 30);
        copy_text(e11 + pdf::id_inv_mode.off, inv + pdata::inv_mode, 4);
    }
    if (uint8_t* e13 = pdf_area(p, pdf::OPTS); e13 != nullptr && m != nullptr) {
        if (p->pcf_dlf != nullptr) {
            if (m->hdr[em_hdr::pdf13_b0] != ' ')
                e13[0] = m->hdr[em_hdr::pdf13_b0];
            if (m->hdr[em_hdr::pdf13_b1] != ' ')
                e13[1] = m->hdr[em_hdr::pdf13_b1];
        }
        e13[3] = m->hdr[em_hdr::commit_mode];
        e13[4] = m->hdr[em_hdr::pdf13_b4];
    }
    if (uint8_t* e3 = pdf_area(p, pdf::CALL); e3 != nullptr && m != nullptr)
        e3[pdf::cancel_ok] = m->hdr[em_hdr::pdf3_opt];
    if (p->inv_type() == INV_SUBPROCESS)
        return;
    uint8_t* e5 = pdf_area(p, pdf::DB);
    uint8_t* e9 = pdf_area(p, pdf::SESSION);
    if (e5 != nullptr && e9 != nullptr) {
        if (ut_buflen(e5 + pdf::req_db.off, 3) == 0 && !IS_BOB_AP(chars_of(p->rec + pcb_rec::ap.off)))
            std::memcpy(e5 + pdf::req_db.off, com->cur_db, 3);
        std::memcpy(e9 + pdf::cur_db.off, e5 + pdf::req_db.off, 3);
        std::memcpy(e9 + pdata::data_ap, e5 + pdata::e5_data_ap, 3);
        std::memcpy(e9 + pdata::data_ver, e5 + pdata::e5_data_ver, 2);
    }
    if (p->inv_type() != INV_DETACHED)
        return;
    if (uint8_t* e15 = pdf_area(p, pdf::DFLT_MODE); e15 != nullptr)
        e15[0] = 255;
}

uint32_t pi_setup_areas(pcb* p, uint32_t proc_scope, uint32_t sub_scope) {
    em* m = p->module;
    if (p->pool == nullptr) {
        p->pool = mm_find_pool(" PIPOOL    ", proc_scope);
        if (p->pool == nullptr)
            p->pool = mm_create_pool(" PIPOOL    ", proc_scope);
    }
    char sub_name[12];
    std::memcpy(sub_name, " PISUBP    ", 12);
    std::memcpy(sub_name + 7, &sub_pool_counter, 4);
    ++sub_pool_counter;
    p->sub_pool = mm_create_pool(sub_name, sub_scope);

    pcb_data& d = data_of()[p];
    const uint32_t count = m != nullptr ? m->area_count : 0;
    if (p->areas == nullptr || d.table.size() != static_cast<std::size_t>(count) + 1)
        init_pcb_tables(p, d, count);
    uint32_t bytes = 0;
    uint8_t* current = nullptr;
    for (uint32_t i = 1; m != nullptr && m->area_desc != nullptr && i <= count; ++i) {
        const uint8_t* desc = m->area_desc + static_cast<std::size_t>(i) * area_desc::rec_size;
        const uint32_t index = get_u32(desc, area_desc::index);
        const uint32_t size = get_u32(desc, area_desc::size);
        if (index == 0 || index > count)
            continue;  // a descriptor that names no slot binds nothing
        const uint32_t alias = get_u32(desc, area_desc::alias);
        if (alias != 0) {
            p->areas[index] = current != nullptr ? current + alias : nullptr;
            continue;
        }
        // Shared areas (types 0 and 1) get a block of the process's own
        // until the sharing table hands them the invoker's.
        if (p->areas[index] == nullptr) {
            p->areas[index] = new_block(d, size);
            bytes += size;
            init_area(p->areas[index], desc);
        }
        current = p->areas[index];
    }
    init_pdf(p);
    return bytes;
}

void pi_free_data(pcb* p, int full) {
    if (p == nullptr)
        return;
    if (em* m = p->module; m != nullptr && get_u32(m->hdr, em_hdr::use_count) > 0)
        put_u32(m->hdr, em_hdr::use_count, get_u32(m->hdr, em_hdr::use_count) - 1);
    if (full == 0)
        return;
    pi_release_data(p);
}

void pi_release_data(pcb* p) {
    auto& all = data_of();
    auto found = all.find(p);
    if (found == all.end())
        return;
    if (p->areas == found->second.table.data()) {
        p->areas = nullptr;
        p->area_count = 0;
    }
    all.erase(found);
}
