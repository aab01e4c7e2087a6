// Data areas and predefined fields of a process.
//
// Every area that the module's descriptors name gets a block before the
// process runs: private areas a block of their own, aliases a place inside
// the block of the area before them.  The blocks and the area pointer table
// belong to the control block (they outlive a level: a SUBPROCESS pcb that
// is run again keeps them and is only bound again) and are freed with it.
#include "process/pidata.h"

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/la.h"
#include "foundation/macros.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"

namespace {

const char* const MODULE = "PIDATA";

// A shared area: (kind, application, slot).
using shr_key = std::tuple<uint8_t, std::string, uint32_t>;
struct shr_entry {
    std::shared_ptr<uint8_t[]> keep;  // an invoker's block lives as long as a process uses it
    uint8_t* block = nullptr;
    uint32_t size = 0;
    uint8_t type = 0;
    bool own = false;  // the process owns the block (else it is its invoker's)
};

// The blocks of each control block, freed by pi_free_data.
struct pcb_data {
    std::vector<uint8_t*> table;  // the area pointer table
    std::vector<std::shared_ptr<uint8_t[]>> blocks;
    std::map<shr_key, shr_entry> shared;  // its shared areas, in key order
};

// The kinds of which an invoked process keeps its own areas, by invocation
// type and sharing level (one bit per kind); kind 12 is always shared.
constexpr uint16_t bits(std::initializer_list<int> kinds) {
    uint16_t b = 0;
    for (int k : kinds)
        b = static_cast<uint16_t>(b | (1u << k));
    return b;
}
constexpr uint16_t shr_table[3][3] = {
    /* SUBPROCESS */ {bits({0, 1, 2, 3, 5, 6, 7, 9, 10, 11}), bits({0, 1, 2, 5, 6, 9, 10}), bits({0, 1, 5, 9})},
    /* RELATED    */ {bits({0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11}), bits({0, 1, 2, 3, 4, 5, 6, 9, 10}),
                      bits({0, 1, 2, 3, 4, 5, 9})},
    /* DETACHED   */ {bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                      bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
};
static_assert((shr_table[2][0] & (1u << 12)) == 0, "kind 12 is never the process's own");
std::unordered_map<pcb*, pcb_data>& data_of() {
    static std::unordered_map<pcb*, pcb_data> d;
    return d;
}
uint32_t sub_pool_counter = 0;

uint8_t* new_block(pcb_data& d, std::size_t size) {
    d.blocks.push_back(std::make_shared<uint8_t[]>(size == 0 ? 1 : size));
    return d.blocks.back().get();
}

// The compiled field record of a work field (FL subfile of the module, 88
// bytes), as far as its data area's initial value needs it.
namespace pidata_cfld {
constexpr std::size_t occurs = 26;     // u16
constexpr std::size_t ano = 36;        // u32, key 1 with the application at 0
constexpr std::size_t init_cnst = 40;  // u16 constant reference of the initial value
constexpr std::size_t size = 88;
}  // namespace pidata_cfld

// Reads a record of a module subfile by one of its keys; the key fields are
// in `rec`.
bool read_by_key(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len) {
    if (a == nullptr)
        return false;
    uint8_t* saved = a->rec;
    PROTO_FULL(a, key_no, rec);
    a->rec_len = len;
    a->data_len = 0;
    a->flags = AF_EXACT;
    const bool ok = fm_read(a) == 1;
    a->rec = saved;
    return ok;
}

// The area number of a descriptor: its kind and its slot.
uint32_t ano_of(const uint8_t* desc) {
    return static_cast<uint32_t>(desc[area_desc::kind]) * 1000000u + get_u32(desc, area_desc::slot);
}

// The record area of a file starts as the file's initial record image (the
// file manager keeps it built once); without an image it starts zeroed.
void init_from_record(uint8_t* block, em* m, const uint8_t* desc, uint32_t size) {
    uint8_t rec[cfi_rec::size] = {};
    std::memcpy(rec + 4, desc + area_desc::ap.off, 3);
    put_u32(rec, cfi_rec::rec_ano, ano_of(desc));
    if (!read_by_key(m->sub[EMS_CFI], 2, rec, cfi_rec::size))
        checkstat(m->sub[EMS_CFI] != nullptr && m->sub[EMS_CFI]->status != 0 ? m->sub[EMS_CFI]->status
                                                                             : FM_ST_NOT_FOUND,
                  "init_area() - Cannot read cfi_rec", MODULE, __LINE__);
    fdb f;
    fdb_load(rec + cfi_rec::fdb, f);
    f.keys = nullptr;
    f.key_count = 0;
    f.req = nullptr;
    uint8_t* image = fm_cache(&f, 1);
    std::memset(block, 0, size);
    if (image != nullptr) {
        std::memcpy(block, image, std::min<uint32_t>(size, f.rec_len));
        fm_uncache(image);
    }
}

// A work field starts as its initial-value constant in every occurrence.
void init_from_field(uint8_t* block, em* m, const uint8_t* desc, uint32_t size) {
    namespace cf = pidata_cfld;
    uint8_t rec[cf::size] = {};
    std::memcpy(rec, desc + area_desc::ap.off, 3);
    put_u32(rec, cf::ano, ano_of(desc));
    if (!read_by_key(m->sub[EMS_CFLD], 1, rec, cf::size))
        checkstat(m->sub[EMS_CFLD] != nullptr && m->sub[EMS_CFLD]->status != 0 ? m->sub[EMS_CFLD]->status
                                                                               : FM_ST_NOT_FOUND,
                  "init_area() - Cannot read cfld_rec", MODULE, __LINE__);
    std::memset(block, 0, size);
    const uint16_t ref = get_u16(rec, cf::init_cnst);
    const uint8_t* value = CNST_RLOC(m, ref);
    if (value == nullptr)
        return;
    // A constant of the module file carries its length; one of the common
    // area runs to the end of the area's image.
    uint32_t vlen = ref >= II_CNST_COM ? static_cast<uint32_t>(COM_IMAGE_SIZE - (ref - II_CNST_COM))
                                       : m->sub[EMS_CNST]->data_len;
    const uint16_t occurs = std::max<uint16_t>(get_u16(rec, cf::occurs), 1);
    const uint32_t occ_len = std::max<uint32_t>(size / occurs, 1);
    const bool blank_template = ref >= II_CNST_COM && value == com_image_bytes() + offsetof(com_image, blanks);
    if (blank_template && occ_len > 255) {
        std::memset(block, ' ', size);
        return;
    }
    if (vlen == 0 || vlen > occ_len)
        vlen = occ_len;
    for (uint32_t at = 0; at + occ_len <= size; at += occ_len)
        std::memcpy(block + at, value, vlen);
}

// Gives a block its initial value by the descriptor's initial-value source:
// the file's initial record, the field's constant, or zeros.
void init_area(uint8_t* block, pcb* p, const uint8_t* desc, uint32_t size) {
    em* m = p != nullptr ? p->module : nullptr;
    const uint8_t source = desc[area_desc::init];
    if (m != nullptr && source == 1 && desc[area_desc::type] != 1)
        init_from_record(block, m, desc, size);
    else if (m != nullptr && source == 2)
        init_from_field(block, m, desc, size);
    else
        std::memset(block, 0, size);
}

// The size of the block of an area: file areas and read-loop areas hold the
// run-time blocks of the file instructions, whatever size the compiler gave.
uint32_t block_size(const uint8_t* desc) {
    const uint32_t size = get_u32(desc, area_desc::size);
    switch (desc[area_desc::type]) {
    case 1: return std::max<uint32_t>(size, sizeof(pi_dlf));
    case 5: return std::max<uint32_t>(size, sizeof(pi_rdl));
    default: return size;
    }
}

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

// The block of the area an alias lies in: the descriptor of the same kind,
// application and slot with no offset, of a record area or a field, whose
// block is set.
uint8_t* base_block(const pcb* p, const uint8_t* descs, uint32_t count, const uint8_t* alias) {
    for (uint32_t j = 0; j <= count; ++j) {
        const uint8_t* d = descs + static_cast<std::size_t>(j) * area_desc::rec_size;
        const uint32_t index = get_u32(d, area_desc::index);
        if (d == alias || index == 0 || index > count || get_u32(d, area_desc::alias) != 0 ||
            d[area_desc::type] != 0 || d[area_desc::kind] != alias[area_desc::kind] ||
            get_u32(d, area_desc::slot) != get_u32(alias, area_desc::slot) ||
            std::memcmp(d + area_desc::ap.off, alias + area_desc::ap.off, 3) != 0)
            continue;
        return p->areas[index];
    }
    return nullptr;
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
    const uint8_t level = m != nullptr ? m->hdr[em_hdr::share_level] : 0;
    for (uint32_t i = 0; m != nullptr && m->area_desc != nullptr && i <= count; ++i) {
        const uint8_t* desc = m->area_desc + static_cast<std::size_t>(i) * area_desc::rec_size;
        const uint32_t index = get_u32(desc, area_desc::index);
        const uint32_t size = block_size(desc);
        if (index == 0 || index > count)
            continue;  // a descriptor that names no slot binds nothing
        const uint32_t alias = get_u32(desc, area_desc::alias);
        if (alias != 0) {
            // A place inside the block of its record area: the area of the
            // same owner at offset 0, wherever its descriptor lies; else the
            // area before it.
            uint8_t* base = base_block(p, m->area_desc, count, desc);
            if (base == nullptr)
                base = current;
            p->areas[index] = base != nullptr ? base + alias : nullptr;
            continue;
        }
        const uint8_t type = desc[area_desc::type];
        if (type >= 2) {
            if (p->areas[index] == nullptr) {
                p->areas[index] = new_block(d, size);
                bytes += size;
                init_area(p->areas[index], p, desc, size);
            }
            current = p->areas[index];
            continue;
        }
        // A shared area: the invoker's block, unless the invocation or the
        // sharing table gives the process its own.
        const uint8_t kind = desc[area_desc::kind];
        const shr_key key{kind, std::string(reinterpret_cast<const char*>(desc + area_desc::ap.off), 3),
                          get_u32(desc, area_desc::slot)};
        const shr_entry* up = nullptr;
        if (p->parent != nullptr)
            if (auto pd = data_of().find(p->parent); pd != data_of().end())
                if (auto e = pd->second.shared.find(key); e != pd->second.shared.end())
                    up = &e->second;
        const bool own = p->invoc()[INVOC_NEW_LEVEL] != 0 || p->parent == nullptr || up == nullptr ||
                         kind > 12 || pi_shr_own(p->inv_type(), level, kind) == 1;
        shr_entry& mine = d.shared[key];
        if (!own) {
            mine = shr_entry{up->keep, up->block, up->size, type, false};
        } else if (!mine.own || mine.block == nullptr) {
            uint8_t* b = new_block(d, size);
            mine = shr_entry{d.blocks.back(), b, size, type, true};
            bytes += size;
            // An own copy starts as the invoker's block when the area's
            // sharing mask meets the process's level mask.
            if (up != nullptr && type == 0 && (desc[area_desc::share_mask] & pi_level_mask(level)) != 0)
                std::memcpy(mine.block, up->block, std::min(size, up->size));
            else
                init_area(mine.block, p, desc, size);
        }
        p->areas[index] = mine.block;
        current = mine.block;
    }
    init_pdf(p);
    bld_pcf_scb(p);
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

int pi_shr_own(uint8_t inv_type, uint8_t level, uint8_t kind) {
    if (inv_type > 2 || level > 2 || kind > 12)
        return 0;
    return (shr_table[inv_type][level] >> kind) & 1;
}

uint8_t pi_inv_mask(uint8_t inv_type) {
    static constexpr uint8_t masks[3] = {0x70, 0x60, 0x40};
    return inv_type < 3 ? masks[inv_type] : 0;
}

uint8_t pi_level_mask(uint8_t level) {
    static constexpr uint8_t masks[3] = {0x08, 0x0C, 0x0E};
    return level < 3 ? masks[level] : 0;
}

namespace {
template <class F>
std::size_t each_own_block(pcb* p, std::size_t size, const char* too_much, F&& copy) {
    auto found = data_of().find(p);
    if (found == data_of().end())
        return 0;
    std::size_t at = 0;
    for (auto& [key, e] : found->second.shared) {
        if (!e.own || e.block == nullptr || e.type == 1)
            continue;
        if (at + e.size > size) {
            // The buffer holds no more: never past it.
            std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", too_much);
            os_sys_err(MODULE, __LINE__);
            break;
        }
        copy(e.block, at, e.size);
        at += e.size;
    }
    return at;
}
}  // namespace

std::size_t pi_store_data(pcb* p, uint8_t* buf, std::size_t size) {
    return each_own_block(p, size, "pi_store_data() - too much data",
                          [&](uint8_t* b, std::size_t at, std::size_t n) { std::memcpy(buf + at, b, n); });
}

std::size_t pi_load_data(pcb* p, const uint8_t* buf, std::size_t size) {
    return each_own_block(p, size, "pi_load_data() - too much data",
                          [&](uint8_t* b, std::size_t at, std::size_t n) { std::memcpy(b, buf + at, n); });
}

std::size_t pi_data_size(pcb* p) {
    auto found = data_of().find(p);
    if (p == nullptr || found == data_of().end())
        return 0;
    std::size_t n = 0;
    for (const auto& [key, e] : found->second.shared)
        if (e.own && e.block != nullptr && e.type != 1)
            n += e.size;
    return n;
}
