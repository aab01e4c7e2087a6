// The data look-ups of the item compile.  An item of look-up kind 1 names
// a file and a key field of it: its value is (the first part of) the key
// the file is read by, and the items of the looked-up file's fields show
// the record found.  A plain key is complete with its one item; a group
// key takes one member from each item of kind 2 that follows, until the
// members cover the key.  Each complete look-up is written as a compiled
// look-up record (fp_cdlu) and its last key item is marked.
#include "compiler/pcdlu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/pcimg.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "process/dimgrec.h"
#include "process/em.h"
#include "runproc/fprec.h"

namespace {

constexpr const char* MODULE = "PCDLU";
constexpr uint8_t GROUP = 2, PLACEHOLDER = 3;
constexpr std::size_t ITEM_KEY = 12;  // a compiled item's key 0: image, row, column
constexpr uint8_t STARTS_LOOKUP = 8;  // compiled item flag: the item starts a look-up

[[noreturn]] void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

bool yes(const uint8_t* r, std::size_t off) { return r[off] == '1'; }

std::string file_of(const uint8_t* cfi) {
    return std::string(reinterpret_cast<const char*>(cfi + ccfi::ap.off), 3) +
           std::string(reinterpret_cast<const char*>(cfi + ccfi::name.off), 8);
}

// The compile's status word, kept across a look-up that may leave its own.
struct keep_status {
    pc_blk* pc;
    uint32_t st;
    explicit keep_status(pc_blk* p) : pc(p), st(get_u32(p->module->hdr, em_hdr::state)) {}
    void restore() const { put_u32(pc->module->hdr, em_hdr::state, st); }
};

// Marks the stored item of key `key` as the last key item of its look-up.
void mark_last(pc_blk* pc, const std::vector<uint8_t>& key, uint8_t* cur) {
    if (key.empty())
        return;
    if (cur != nullptr && std::memcmp(cur, key.data(), ITEM_KEY) == 0) {
        cur[fp_citm::dlu_last] = 1;
        return;
    }
    arb* it = pc->module->sub[EMS_CITM];
    std::vector<uint8_t> r(fp_citm::size, 0);
    std::memcpy(r.data(), key.data(), ITEM_KEY);
    if (!pc_read_key(it, 0, r.data(), fp_citm::size))
        fatal("bad citm read", __LINE__);
    r[fp_citm::dlu_last] = 1;
    pc_rewrite_rec(it, 0, r.data(), fp_citm::size, "bad citm rewrite");
}

// The next plain member of the look-up file after sequence number `seq`
// (group headers and placeholders skipped) into `e`; false at the end of
// the file's elements.
bool next_member(pc_blk* pc, pc_cap* cap, const pc_tdlu& t, uint8_t* e) {
    arb* el = pc_get_dict_fi(pc, cap, PCD_ELEMENT);
    if (el == nullptr)
        fatal("lookup delem read failed", __LINE__);
    const uint8_t* file = t.key.data() + delem::file.off;
    std::memset(e, ' ', delem::size);
    std::memcpy(e + delem::file.off, file, delem::file.len);
    put_u32(e, delem::seq, static_cast<uint32_t>(t.last_seq) + 1);
    PROTO_FULL(el, 2, e);
    el->rec_len = delem::size;
    el->flags = 0;
    bool found = false;
    if (fm_start(el) == 1)
        for (;;) {
            el->rec = e;
            el->flags = 0;
            if (fm_rdnxt(el) != 1 || std::memcmp(e + delem::file.off, file, delem::file.len) != 0)
                break;
            if (e[delem::kind] != GROUP && e[delem::kind] != PLACEHOLDER) {
                found = true;
                break;
            }
        }
    else if (el->status != FM_ST_NO_RECORD && el->status != FM_ST_NOT_FOUND && el->status != FM_ST_NO_KEY)
        fatal("lookup delem read failed", __LINE__);
    el->rec = nullptr;
    return found;
}

}  // namespace

pc_tdlu* pc_get_tdlu(pc_blk* pc, pc_dlu_set& open, uint8_t* cfi, uint8_t kind) {
    const std::string file = file_of(cfi);
    auto found = open.find(file);
    if (found != open.end()) {
        if (kind == 2)
            return &found->second;
        if (kind != 1)
            return nullptr;
        pc_put_cdlu(pc, open, &found->second, nullptr);
    } else if (kind != 1) {
        return nullptr;
    }
    if (pc->next_dlu == 0xFFFF)
        fatal("pc_get_tdlu() - too many look-ups", __LINE__);
    pc_tdlu& t = open[file];
    t = pc_tdlu{};
    t.number = ++pc->next_dlu;
    t.file = file;
    put_u16(cfi, ccfi::dlu, t.number);
    pc_rewrite_rec(pc->module->sub[EMS_CFI], 0, cfi, ccfi::size, "bad tdlu write");
    return &t;
}

void pc_put_cdlu(pc_blk* pc, pc_dlu_set& open, pc_tdlu* t, uint8_t* cur) {
    uint8_t c[fp_cdlu::size] = {};
    put_u16(c, fp_cdlu::number, t->number);
    put_u32(c, fp_cdlu::key_area, t->key_area);
    put_u16(c, fp_cdlu::key_no, t->key.empty() ? 0 : t->key[delem::key_slot]);
    c[fp_cdlu::exact] = t->exact;
    put_u32(c, fp_cdlu::rec_area, t->rec_area);
    put_u32(c, fp_cdlu::first_itm, t->first_item);
    c[fp_cdlu::entry_level] = t->order;
    c[fp_cdlu::state] = DLU_TO_READ;
    c[fp_cdlu::fail] = t->fail;
    if (!pc_write_rec(pc->module->sub[EMS_CDLU], c, fp_cdlu::size, false))
        fatal("bad cdlu write", __LINE__);
    mark_last(pc, t->last_item, cur);
    open.erase(t->file);
}

void pc_close_dlus(pc_blk* pc, pc_dlu_set& open) {
    while (!open.empty())
        pc_put_cdlu(pc, open, &open.begin()->second, nullptr);
}

void pc_dlu_itm(pc_blk* pc, pc_dlu_set& open, uint8_t* citm, pc_tdlu* t, const uint8_t* item) {
    const char* ap = reinterpret_cast<const char*>(item + ditem::lkp_ap.off);
    pc_cap* cap = pc_ap(pc, ap);
    const uint32_t rec_ano = cap != nullptr ? get_u32(t->key.data(), delem::owner) : 0;
    const uint8_t order = item[ditem::entry_level];
    if (t->key[delem::kind] == GROUP) {
        // The group's next member is this item's part of the key.
        uint8_t e[delem::size];
        if (cap == nullptr || !next_member(pc, cap, *t, e))
            fatal("lookup delem read failed", __LINE__);
        uint8_t ce[celem::size];
        if (pc_fld(ap, reinterpret_cast<const char*>(e + delem::name.off), 1, ce, pc) != 1) {
            pc_add_cmpl_err(pc, PC_ERR_ITEM, item, get_u32(pc->module->hdr, em_hdr::state),
                            reinterpret_cast<const char*>(e + delem::name.off), 22);
            return;
        }
        t->order = std::max(t->order, order);
        t->key_len += get_u16(ce, delem::length);
        put_u16(citm, fp_citm::dlu, t->number);
        put_u32(citm, fp_citm::dlu_key_area,
                t->own_rec != 0 ? get_u32(ce, celem::ira) : pc_get_ira(pc, ap, rec_ano, 4, get_u16(ce, delem::offset)));
        t->last_seq = static_cast<uint16_t>(get_u32(e, delem::seq));
        t->last_item.assign(citm, citm + ITEM_KEY);
        if (t->key_len < get_u16(t->key.data(), delem::length)) {
            citm[fp_citm::dlu_last] = 0;
            return;
        }
        citm[fp_citm::dlu_last] = 1;
    } else {
        citm[fp_citm::dlu_last] = 1;
        put_u16(citm, fp_citm::dlu, t->number);
        put_u32(citm, fp_citm::dlu_key_area,
                t->own_rec != 0 ? get_u32(t->key.data(), celem::ira)
                                : pc_get_ira(pc, ap, rec_ano, 4, get_u16(t->key.data(), delem::offset)));
        t->order = order;
        t->key_len = get_u16(t->key.data(), delem::length);
        t->last_item.assign(citm, citm + ITEM_KEY);
    }
    pc_put_cdlu(pc, open, t, citm);
}

bool pc_item_lookup(pc_blk* pc, pc_dlu_set& open, uint8_t* citm, const uint8_t* item) {
    const uint8_t kind = item[ditem::lkp_kind];
    const char* ap = reinterpret_cast<const char*>(item + ditem::lkp_ap.off);
    const char* file = reinterpret_cast<const char*>(item + ditem::lkp_file.off);
    const keep_status st(pc);
    pc_cap* cap = pc_ap(pc, ap);
    if (cap == nullptr) {
        st.restore();
        return true;
    }
    uint8_t cfi[ccfi::size];
    if (pc_fi(cap, file, cfi, pc) != 1) {
        pc_add_cmpl_err(pc, PC_ERR_ITEM, item, get_u32(pc->module->hdr, em_hdr::state), file, 8);
        return true;
    }
    cfi[ccfi::access] |= 1;
    pc_rewrite_rec(pc->module->sub[EMS_CFI], 0, cfi, ccfi::size, "pc_itms() - cfi rewrite failed");
    uint8_t key[celem::size] = {};
    if (kind == 1) {
        const char* key_name = reinterpret_cast<const char*>(item + ditem::lkp_key.off);
        if (pc_fld(ap, key_name, 1, key, pc) != 1) {
            pc_add_cmpl_err(pc, PC_ERR_ITEM, item, get_u32(pc->module->hdr, em_hdr::state), key_name, 22);
            return false;
        }
        if (get_u32(key, delem::owner) != get_u32(cfi, ccfi::rec_ano) || key[delem::key_member] >= 255) {
            pc_add_cmpl_err(pc, PC_ERR_ITEM, item, PC_ERR_DLU_KEY, key_name, 22);
            return false;
        }
        pc_scan(cap, pc, cfi, 0);
    }
    pc_tdlu* t = pc_get_tdlu(pc, open, cfi, kind);
    if (t == nullptr) {
        pc_add_cmpl_err(pc, PC_ERR_ITEM, item, PC_ERR_NO_LOOKUP, file, 8);
        return true;
    }
    if (kind == 1) {
        t->key.assign(key, key + celem::size);
        t->first_item = get_u16(citm, fp_citm::number);
        t->flag129 = yes(item, ditem::lkp_flag129) ? 1 : 0;
        t->exact = yes(item, ditem::lkp_flag130) ? 1 : 0;
        t->own_rec = yes(item, ditem::lkp_flag131) ? 1 : 0;
        t->fail = item[ditem::lkp_opt];
        t->order = 0;
        t->key_len = 0;
        t->last_seq = static_cast<uint16_t>(get_u32(key, delem::seq));
        t->key_area = get_u32(cfi, ccfi::key_area);
        t->rec_area = t->own_rec != 0 ? 0 : pc_get_ira(pc, ap, get_u32(cfi, ccfi::rec_ano), 4, 0);
        citm[fp_citm::flags] |= STARTS_LOOKUP;
    }
    pc_dlu_itm(pc, open, citm, t, item);
    return true;
}
