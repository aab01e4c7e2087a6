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
#include <memory>
#include <new>
#include <unordered_map>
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
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidict.h"
#include "process/pirec.h"
#include "process/pisaa.h"
#include "runtime/rt.h"

namespace {

const char* const MODULE = "PIDATA";

// The blocks of each control block, freed by pi_free_data.
struct pcb_data {
    std::vector<uint8_t*> table;  // the area pointer table
    std::vector<std::shared_ptr<uint8_t[]>> blocks;  // its private blocks
};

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

// The scope of a process's pool: where what the process holds lives.
uint32_t pool_scope(const pcb* q) {
    return q != nullptr && q->pool != nullptr ? q->pool->scope : com->proc_scope;
}

// Gives a file area its state for the start phase.  A file the owner of
// another kind holds (the temporary mark of its compiled descriptor; the
// kind is that of the key area number) is created at the pool scope of
// that kind's owner, so that it lives as long as the owner and every
// process sharing the kind sees it; it is opened at the deeper of that
// scope and the open scope of the block handed down (else the process's
// pool scope).  Any other file opens at the process's own level.
void arm_file_area(pcb* p, pi_dlf* d, const uint8_t* cfi, const uint8_t* e) {
    d->state = DLF_OPEN;
    d->state_b = 0;
    d->scope = pool_scope(p);
    d->owner_scope = d->scope;
    const uint32_t okind = get_u32(cfi, cfi_rec::key_ano) / 1000000u;
    if ((get_u32(cfi, fdb_rec::open_flags) & OF_TEMP) == 0 || okind >= PI_SA_KINDS)
        return;
    const pcb* owner = p->saa_owner[okind] != nullptr ? p->saa_owner[okind] : p;
    d->owner_scope = pool_scope(owner);
    uint32_t base = pool_scope(p);
    const auto* anc = reinterpret_cast<const pi_dlf*>(pi_saa_block(get_u32(e, saa_ent::anc)));
    if (anc != nullptr && anc->cfi_key != nullptr)
        base = anc->scope;
    d->scope = std::max(d->owner_scope, base);
    d->state = DLF_HELD;
}

// A file area bound for the first time: its compiled record, its state,
// and, for a held file whose owner owns the kind only by its new level, a
// copy of the file its invoker's owner of the kind holds.
void make_file_area(pcb* p, const uint8_t* desc, uint8_t* e, uint8_t* block) {
    em* m = p->module;
    uint8_t cfi[cfi_rec::size];
    if (!get_dlf_cfi(m, desc, cfi))
        return;  // no compiled record: the start phase binds it as it finds it
    auto* d = new (block) pi_dlf();
    std::memcpy(d->own_key, cfi + fdb_rec::ap, 3);
    std::memcpy(d->own_key + 3, cfi + fdb_rec::name, 8);
    d->cfi_key = d->own_key;
    arm_file_area(p, d, cfi, e);
    if (d->state != DLF_HELD)
        return;
    const uint32_t okind = get_u32(cfi, cfi_rec::key_ano) / 1000000u;
    pcb* owner = p->saa_owner[okind] != nullptr ? p->saa_owner[okind] : p;
    pcb* inv = owner->parent;
    const uint8_t owner_level = owner->module != nullptr ? owner->module->hdr[em_hdr::share_level] : 0;
    if (inv == nullptr || owner->invoc()[INVOC_NEW_LEVEL] == 0 ||
        pi_shr_own(owner->inv_type(), owner_level, static_cast<uint8_t>(okind)) != 0)
        return;
    const pcb* src = inv->saa_owner[okind] != nullptr ? inv->saa_owner[okind] : inv;
    copy_fi(inv, m, d, pool_scope(src));
}

// A file area bound again: the key refreshed; when the request that the
// area held went with the level that opened it, the start phase opens the
// file again (a held file is created again only when its owner's scope
// has dropped it).
void rebind_file_area(pcb* p, const uint8_t* desc, uint8_t* e, uint8_t* block) {
    auto* d = reinterpret_cast<pi_dlf*>(block);
    if (d->cfi_key == nullptr)
        return;
    uint8_t cfi[cfi_rec::size];
    if (!get_dlf_cfi(p->module, desc, cfi))
        return;
    if (d->cfi_key == d->own_key) {
        std::memcpy(d->own_key, cfi + fdb_rec::ap, 3);
        std::memcpy(d->own_key + 3, cfi + fdb_rec::name, 8);
    }
    if (d->open_req != nullptr)
        return;
    const uint32_t owner_scope = d->owner_scope;
    arm_file_area(p, d, cfi, e);
    if (d->state == DLF_HELD && owner_scope != 0)
        d->owner_scope = owner_scope;
}

void copy_text(uint8_t* to, const uint8_t* from, std::size_t n) { std::memcpy(to, from, n); }
const char* chars_of(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// The predefined-field areas start zero-filled.  Their text fields that
// the engine reads as "not set" when blank (the user, the database asked
// for, the one-shot NEXT fields) are made blank, so that a zero-filled one
// is not taken for a user, a database or an application named by zeros.
void blank_unset_texts(pcb* p) {
    auto blank_if_zero = [](uint8_t* area, Field f) {
        if (area != nullptr && std::all_of(area + f.off, area + f.off + f.len, [](uint8_t c) { return c == 0; }))
            std::memset(area + f.off, ' ', f.len);
    };
    blank_if_zero(pdf_area(p, pdf::USER), pdf::user_id);
    uint8_t* e5 = pdf_area(p, pdf::DB);
    blank_if_zero(e5, pdf::req_db);
    blank_if_zero(e5, Field{pdata::e5_data_ap, 3});
    blank_if_zero(e5, Field{pdata::e5_data_ver, 2});
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    for (Field f : {pdf::next_chld_id, pdf::next_db, pdf::next_ap, pdf::next_ver, pdf::next_proc, pdf::next_lang})
        blank_if_zero(e7, f);
}

// The default display values of entry 1 of a detached process.  The design
// application takes them from its user, its APPL record and the system
// parameters; every other application through the runtime library, which
// also reads the database's records.
void init_dflt_disp(pcb* p, const uint8_t* e5) {
    uint8_t* dst = pdf_area(p, pdf::DISPLAY);
    if (dst == nullptr)
        return;
    if (std::memcmp(p->rec + pcb_rec::ap.off, "0AD", 3) != 0) {
        char db[3];
        std::memcpy(db, e5 != nullptr ? e5 + pdf::req_db.off : reinterpret_cast<const uint8_t*>(com->cur_db), 3);
        rt_dflt_disp(p, db);
        return;
    }
    const uint8_t* user = nullptr;
    if (const uint8_t* e16 = pdf_area(p, pdf::USER); e16 != nullptr)
        user = pi_get_dusr(chars_of(e16 + pdf::user_id.off));
    const uint8_t* appl = pi_get_dap(chars_of(p->rec + pcb_rec::ap.off), chars_of(p->rec + pcb_rec::ver.off));
    const uint8_t* sys = pi_get_dsysparm();
    auto at = [](const uint8_t* rec, std::size_t off) { return rec != nullptr ? rec + off : nullptr; };
    const uint8_t* blocks[RT_DISP_SOURCES][2] = {
        {at(user, user_rec::disp1), at(user, user_rec::disp2)},
        {at(appl, appl_rec::disp1), at(appl, appl_rec::disp2)},
        {at(sys, sysparm_rec::disp1), at(sys, sysparm_rec::disp2)},
        {nullptr, nullptr},
    };
    rt_merge_disp(blocks, dst);
}

}  // namespace

// File areas and read-loop areas hold the run-time blocks of the file
// instructions, whatever size the compiler gave.
uint32_t pi_block_size(const uint8_t* desc) {
    const uint32_t size = get_u32(desc, area_desc::size);
    switch (desc[area_desc::type]) {
    case 1: return std::max<uint32_t>(size, sizeof(pi_dlf));
    case 5: return std::max<uint32_t>(size, sizeof(pi_rdl));
    default: return size;
    }
}

void init_pdf(pcb* p) {
    em* m = p->module;
    blank_unset_texts(p);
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
        const bool no_db = ut_buflen(e5 + pdf::req_db.off, pdf::req_db.len) == 0;
        if (no_db && !IS_BOB_AP(chars_of(p->rec + pcb_rec::ap.off)))
            std::memcpy(e5 + pdf::req_db.off, com->cur_db, 3);
        std::memcpy(e9 + pdf::cur_db.off, e5 + pdf::req_db.off, 3);
        std::memcpy(e9 + pdata::data_ap, e5 + pdata::e5_data_ap, 3);
        std::memcpy(e9 + pdata::data_ver, e5 + pdata::e5_data_ver, 2);
    }
    if (p->inv_type() != INV_DETACHED)
        return;
    if (uint8_t* e15 = pdf_area(p, pdf::DFLT_MODE); e15 != nullptr)
        e15[0] = 255;
    init_dflt_disp(p, e5);
}

namespace {
// The session the start-up process resumes from (blank: none); it is
// taken by the first set-up.
char resume_session[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}  // namespace

void pi_set_resume(const char* session8) { std::memcpy(resume_session, session8, sizeof resume_session); }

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
    const bool new_level = p->invoc()[INVOC_NEW_LEVEL] != 0;
    // The owners of the kinds, then the record of the last shared area bound.
    shr_data(p);
    // A process resumed in the background gets its shared areas back from
    // its suspend file before anything is bound.
    if (ut_buflen(reinterpret_cast<const uint8_t*>(resume_session), sizeof resume_session) != 0) {
        char name[8];
        std::memcpy(name, resume_session, sizeof name);
        std::memset(resume_session, ' ', sizeof resume_session);
        pi_resume(p, name);
    }
    saa_record rec;
    int rec_kind = 0;
    bool rec_dirty = false;
    bool own_copy = false;
    for (uint32_t i = 0; m != nullptr && m->area_desc != nullptr && i <= count; ++i) {
        const uint8_t* desc = m->area_desc + static_cast<std::size_t>(i) * area_desc::rec_size;
        const uint32_t index = get_u32(desc, area_desc::index);
        const uint32_t size = pi_block_size(desc);
        if (index == 0 || index > count)
            continue;  // a descriptor that names no slot binds nothing
        const uint32_t alias = get_u32(desc, area_desc::alias);
        if (alias != 0) {
            // A place inside the block of its record area: the area of the
            // same owner at offset 0, wherever its descriptor lies; else the
            // area before it.
            uint8_t* base = nullptr;
            if (desc[area_desc::type] == AREA_TYPE_PDF_FIELD) {
                // A predefined field: inside its reserved area, bound
                // before it because the reserved areas come first.
                const uint32_t slot = get_u32(desc, area_desc::slot);
                base = slot != 0 && slot < index ? p->areas[slot] : nullptr;
            } else {
                base = base_block(p, m->area_desc, count, desc);
                if (base == nullptr)
                    base = current;
            }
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
        // A shared area: the entry of its slot in the record of its kind's
        // owner, the process's own or its invoker's.
        const uint8_t kind = desc[area_desc::kind];
        const uint32_t slot = get_u32(desc, area_desc::slot);
        if (kind >= PI_SA_KINDS || slot == 0) {
            std::snprintf(ut_dbg, UT_DBG_SIZE, "pi_setup_areas() - bad shared area %u:%u", unsigned{kind},
                          static_cast<unsigned>(slot));
            os_sys_err(MODULE, __LINE__);
            os_jump(TRAP_ABORT);
        }
        if (rec.empty() || rec_kind != kind || std::memcmp(rec.data() + saa_rec::ap.off, desc + area_desc::ap.off, 3) != 0) {
            if (rec_dirty)
                pi_saa_put(rec_kind, rec);
            rec = get_saa(m, reinterpret_cast<const char*>(desc + area_desc::ap.off), p->saa_owner[kind], kind);
            rec_kind = kind;
            rec_dirty = false;
            own_copy = new_level || pi_shr_own(p->inv_type(), level, kind) == 1;
        }
        uint8_t* e = saa_entry(rec, slot);
        uint8_t* block = pi_saa_block(get_u32(e, saa_ent::cur));
        if (block != nullptr && !own_copy) {
            if (type == 1)
                rebind_file_area(p, desc, e, block);
            p->areas[index] = block;
            current = block;
            continue;
        }
        if (block == nullptr) {
            put_u32(e, saa_ent::cur, pi_saa_new_block(size));
            block = pi_saa_block(get_u32(e, saa_ent::cur));
            pi_saa_label(get_u32(e, saa_ent::cur), reinterpret_cast<const char*>(desc + area_desc::ap.off), slot);
            put_u16(e, saa_ent::len, static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF)));
            e[saa_ent::type] = type;
            e[saa_ent::flags] = desc[area_desc::share_flags];
            e[saa_ent::mask] = desc[area_desc::share_mask];
            rec[saa_rec::mask] = static_cast<uint8_t>(rec[saa_rec::mask] | desc[area_desc::share_mask]);
            rec_dirty = true;
            if (type == 0)
                bytes += size;
            else
                make_file_area(p, desc, e, block);
        } else if (type == 1) {
            rebind_file_area(p, desc, e, block);
        }
        if (type == 0 && e[saa_ent::state] != SAA_STATE_RESTORED) {
            // An own copy starts as the invoker's block handed down, when
            // the area's sharing mask meets the process's level mask.
            const uint8_t* anc = pi_saa_block(get_u32(e, saa_ent::anc));
            if (e[saa_ent::state] != SAA_STATE_NONE && (e[saa_ent::mask] & pi_level_mask(level)) != 0 && anc != nullptr)
                std::memcpy(block, anc, std::min<uint32_t>(size, get_u16(e, saa_ent::len)));
            else
                init_area(block, p, desc, size);
        }
        p->areas[index] = block;
        current = block;
    }
    if (rec_dirty)
        pi_saa_put(rec_kind, rec);
    init_pdf(p);
    bld_pcf_scb(p);
    return bytes;
}

void pi_free_data(pcb* p, int full) {
    if (p == nullptr)
        return;
    if (em* m = p->module; m != nullptr && get_u32(m->hdr, em_hdr::use_count) > 0)
        put_u32(m->hdr, em_hdr::use_count, get_u32(m->hdr, em_hdr::use_count) - 1);
    // The records go in either case, and their blocks with them: nothing
    // else names a block once its record is gone.  The files of its own
    // file areas are closed first.
    pi_end_files(p, 1);
    pi_saa_free(p, 1);
    if (full == 0)
        return;
    pi_release_data(p);
}

void pi_release_data(pcb* p) {
    pi_end_files(p, 1);
    pi_saa_free(p, 1);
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

bool get_dlf_cfi(em* m, const uint8_t* desc, uint8_t* out) {
    if (desc[area_desc::type] != 1) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "bad dlf type");
        os_sys_err(MODULE, __LINE__);
        return false;
    }
    if (m == nullptr)
        return false;
    std::memset(out, 0, cfi_rec::size);
    std::memcpy(out + fdb_rec::ap, desc + area_desc::ap.off, 3);
    put_u32(out, cfi_rec::key_ano, ano_of(desc));
    return read_by_key(m->sub[EMS_CFI], 3, out, cfi_rec::size);
}

// Copies record by record: the destination is made only when it does not
// exist yet, so a copy is taken once and then lives on its own.
void copy_fi(pcb* p, em* m, pi_dlf* d, uint32_t scope) {
    const pi_cfi* c = m != nullptr && d->cfi_key != nullptr ? pi_get_cfi(m, d->cfi_key) : nullptr;
    if (c == nullptr || c->f.kind == 0)
        return;
    fdb src = c->f;
    if (std::memcmp(src.ap, "0AD", 3) == 0) {
        // The design files of the application being designed: the one-shot
        // design target once, else the session's data application.
        uint8_t* e7 = pdf_area(p, pdf::RUN);
        const uint8_t* e9 = pdf_area(p, pdf::SESSION);
        if (e7 != nullptr && ut_buflen(e7 + pdf::next_ap.off, pdf::next_ap.len) != 0) {
            std::memcpy(src.src_ap, e7 + pdf::next_ap.off, 3);
            std::memcpy(src.src_ver, e7 + pdf::next_ver.off, 2);
            std::memset(e7 + pdf::next_ap.off, ' ', pdf::next_ap.len);
            std::memset(e7 + pdf::next_ver.off, ' ', pdf::next_ver.len);
        } else if (e9 != nullptr) {
            std::memcpy(src.src_ap, e9 + pdata::data_ap, 3);
            if (IS_BOB_AP(chars_of(e9 + pdata::data_ap)))
                std::memcpy(src.src_ver, "00", 2);
            else
                std::memcpy(src.src_ver, e9 + pdata::data_ver, 2);
        }
    }
    fdb dst = src;
    src.scope = scope;
    src.req = nullptr;
    if (FM_OPEN(&src, scope, src.open_flags, 1, 15) != 1 || src.req == nullptr) {
        if (src.status != FM_ST_NOT_FOUND)
            checkstat(src.status, "copy_fi() - can't open source file", MODULE, __LINE__);
        return;
    }
    arb* from = src.req;
    dst.scope = d->owner_scope;
    dst.req = nullptr;
    fdb probe = dst;
    if (FM_OPEN(&probe, d->owner_scope, probe.open_flags, 1, 15) == 1 && probe.req != nullptr) {
        FM_CLOSE(probe.req, 0);
    } else if (FM_CREATE(&dst, d->owner_scope, 0, dst.open_flags | OF_KEEP_OPEN, 15, 15) != 1 ||
               dst.req == nullptr) {
        checkstat(dst.status, "copy_fi() - can't create dst file", MODULE, __LINE__);
    } else {
        arb* to = dst.req;
        std::vector<uint8_t> buf(std::max<std::size_t>(from->rec_len, src.rec_len) + 1);
        uint8_t* saved = from->rec;
        from->rec = buf.data();
        from->rec_len = static_cast<uint16_t>(buf.size() - 1);
        from->key_no = 0;
        from->flags = AF_FIRST;
        const bool keyed = src.key_count != 0;
        if (!keyed || fm_start(from) == 1) {
            for (;;) {
                from->flags = 0;
                from->data_len = 0;
                if (fm_rdnxt(from) != 1)
                    break;
                to->rec = buf.data();
                to->data_len = from->data_len;
                to->flags = 0;
                if (fm_write(to) != 1)
                    checkstat(to->status, "copy_fi() - can't write dst rec", MODULE, __LINE__);
            }
        }
        from->rec = saved;
        to->rec = nullptr;
        if (FM_CLOSE(to, 0) != 1)
            checkstat(to->status, "copy_fi() - can't close dst_arb", MODULE, __LINE__);
    }
    if (FM_CLOSE(from, 0) != 1)
        checkstat(from->status, "copy_fi() - can't close src_arb", MODULE, __LINE__);
}
