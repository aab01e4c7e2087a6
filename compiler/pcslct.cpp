// The selection maps of the children: the SELECT design records of a child
// name fields of the child's file and the values (fields of this process
// or constants) the invocation passes into them.  Each child gets two
// arrays, stored as constants and named in its compiled record: the byte
// ranges of the target fields (6-byte entries, pass_fld of
// process/piprim.h) and where each value comes from (16-byte entries,
// pass_val).  Groups on either side are paired member by member through
// the fragment walk of compiler/pcmap.h.  When the targets cover a whole
// unique key of the child's file, the child is invoked with that key.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "compiler/pcchld.h"
#include "compiler/pcimg.h"
#include "compiler/pcmap.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/fdbdesc.h"
#include "foundation/ut.h"
#include "process/em.h"
#include "process/pichld.h"
#include "process/piprim.h"
#include "process/pirec.h"

namespace {

constexpr const char* MODULE = "PCSLCT";
constexpr uint32_t PC_ERR_OTHER_FILE = 200750;  // the targets of one child lie in two files

[[noreturn]] void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

// SELECT design record (144 bytes).
namespace dslct {
constexpr std::size_t frame_type = 31;  // u8
constexpr std::size_t frame_no = 32;    // u32
constexpr std::size_t image_no = 36;    // u8, 0: a child of the frame
constexpr std::size_t item_no = 37;     // u8
constexpr std::size_t child_no = 40;    // u32
constexpr std::size_t constraint = 48;  // "1": the value constrains the child's records
constexpr Field tgt_ap{49, 3};
constexpr Field tgt_name{52, 22};
constexpr std::size_t tgt_occ = 74;     // u16
constexpr Field val_ap{77, 3};          // blank: the value is a constant
constexpr Field val_name{80, 30};       // the value field's name, or the constant
constexpr std::size_t val_occ = 110;    // u16
constexpr std::size_t size = 144;
}  // namespace dslct
static_assert(fields_fit(dslct::size, {u32_at(dslct::frame_no), u32_at(dslct::child_no), dslct::tgt_ap,
                                       dslct::tgt_name, u16_at(dslct::tgt_occ), dslct::val_ap, dslct::val_name,
                                       u16_at(dslct::val_occ)}));

// One mapped piece of a child (a tcdb block of the compile).
struct tcdb {
    uint16_t tgt_elem = 0;
    uint32_t tgt_off = 0;
    uint32_t len = 0;
    uint8_t constraint = 0;
    uint8_t field_value = 0;  // 1 a field's value, 0 a constant
    uint32_t ref = 0;         // the value's record area, or the constant's reference
    uint32_t val_off = 0;
};

// The child being mapped: its compiled record and its pieces so far.
struct child_map {
    std::vector<uint8_t> cchld;
    std::vector<tcdb> pieces;
    bool has_target = false;
    char ap[3] = {' ', ' ', ' '};
    uint32_t ano = 0;
};

const char* chars(const uint8_t* r, std::size_t off) { return reinterpret_cast<const char*>(r + off); }

// Whether every byte of [off, off + len) lies in one of the ranges.
bool covered(const std::vector<tcdb>& pieces, uint32_t off, uint32_t len) {
    for (uint32_t at = off; at < off + len;) {
        const auto in = std::find_if(pieces.begin(), pieces.end(),
                                     [&](const tcdb& t) { return t.tgt_off <= at && at < t.tgt_off + t.len; });
        if (in == pieces.end())
            return false;
        at = in->tgt_off + in->len;
    }
    return true;
}

// The first unique key of the target file whose segments the pieces
// cover; 255 when none.
uint8_t covered_key(pc_blk* pc, const char* ap, uint32_t ano, const std::vector<tcdb>& pieces) {
    em* m = pc->module;
    uint8_t cfi[ccfi::size] = {};
    std::memcpy(cfi + ccfi::ap.off, ap, 3);
    put_u32(cfi, ccfi::rec_ano, ano);
    if (!pc_read_key(m->sub[EMS_CFI], 2, cfi, ccfi::size))
        fatal("bad cfi read", __LINE__);
    const uint32_t kd_no = get_u32(cfi, ccfi::kd_rec);
    const uint8_t keys = cfi[ccfi::key_count];
    if (kd_no == 0 || keys == 0)
        return 255;
    std::vector<uint8_t> kd(2024, 0), sd(2024, 0);
    arb* ka = m->sub[EMS_KDB];
    arb* sa = m->sub[EMS_SDB];
    if (ka == nullptr || (ka->rec = kd.data(), ka->rec_len = 2024, FM_READ_RECNO(ka, kd_no) == nullptr))
        fatal("bad kdb read", __LINE__);
    const std::size_t kd_len = ka->data_len != 0 ? ka->data_len : kd.size();
    ka->rec = nullptr;
    if (static_cast<std::size_t>(keys) * kdb_rec::size > kd_len || sa == nullptr)
        fatal("bad kdb read", __LINE__);
    sa->rec = sd.data();
    sa->rec_len = 2024;
    if (FM_READ_RECNO(sa, get_u32(kd.data(), kdb_rec::segs)) == nullptr)
        fatal("bad sdb read", __LINE__);
    const std::size_t sd_len = sa->data_len != 0 ? sa->data_len : sd.size();
    sa->rec = nullptr;
    std::size_t at = 0;
    for (uint8_t k = 0; k < keys; ++k) {
        const uint8_t* d = kd.data() + k * kdb_rec::size;
        bool all = true;
        for (uint8_t s = 0; s < d[kdb_rec::seg_count]; ++s, at += sdb_rec::size) {
            if (at + sdb_rec::size > sd_len)
                fatal("bad sdb read", __LINE__);
            all = all && covered(pieces, get_u16(sd.data() + at, sdb_rec::offset),
                                 get_u16(sd.data() + at, sdb_rec::length));
        }
        if (all && (d[kdb_rec::flags] & KF_DUPS) == 0)
            return d[kdb_rec::key_no];
    }
    return 255;
}

// The constant of an array: its reference.
uint32_t put_array(pc_blk* pc, const std::vector<uint8_t>& a) {
    if (a.size() > 32767)
        fatal("write failed", __LINE__);
    return pc_put_cnst(pc, a.data(), static_cast<uint16_t>(a.size()), false);
}

// A child's pieces become its two arrays; the compiled record is rewritten.
void pc_cchld_map(pc_blk* pc, child_map& c) {
    const auto n = static_cast<uint32_t>(c.pieces.size());
    if (c.cchld.empty() || n == 0)
        return;
    uint8_t* r = c.cchld.data();
    std::vector<uint8_t> flds(static_cast<std::size_t>(n) * 8, 0), vals(static_cast<std::size_t>(n) * pass_val::size, 0);
    uint32_t running = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const tcdb& t = c.pieces[i];
        uint8_t* f = flds.data() + i * pass_fld::size;
        put_u16(f, pass_fld::id, t.tgt_elem);
        put_u16(f, pass_fld::offset, static_cast<uint16_t>(t.tgt_off));
        put_u16(f, pass_fld::length, static_cast<uint16_t>(t.len));
        uint8_t* v = vals.data() + i * pass_val::size;
        put_u16(v, pass_val::buf_off, static_cast<uint16_t>(running));
        put_u16(v, pass_val::add_off, static_cast<uint16_t>(t.val_off));
        put_u32(v, pass_val::addr, t.ref);
        v[pass_val::indirect] = t.field_value;
        put_u16(v, pass_val::length, static_cast<uint16_t>(t.len));
        v[pass_val::flag] = t.constraint;
        if (t.constraint != 0)
            r[cchld_rec::pass_flags] |= CCHLD_CONSTRAINED;
        running += t.len;
    }
    put_u32(r, cchld_rec::pass_count, n);
    put_u32(r, cchld_rec::pass_flds, put_array(pc, flds));
    put_u32(r, cchld_rec::pass_vals, put_array(pc, vals));
    put_u32(r, cchld_rec::pass_len, running);
    std::memcpy(r + cchld_rec::key_ap.off, c.ap, 3);
    put_u32(r, cchld_rec::key_ano, c.ano);
    r[cchld_rec::unique_key] = 0;
    if (const uint8_t key = covered_key(pc, c.ap, c.ano, c.pieces); key != 255) {
        r[cchld_rec::key_no] = key;
        r[cchld_rec::unique_key] = 1;
    }
    pc_rewrite_rec(pc->module->sub[EMS_CCHLD], 0, r, cchld_rec::size, "child rewrite failed");
    // The look-up's copy of the child follows the stored one.
    pc_find_cache* f = pc_finds(pc);
    if (f->has_chld && get_u32(f->chld, cchld_rec::number) == get_u32(r, cchld_rec::number))
        std::memcpy(f->chld, r, cchld_rec::size);
}

// The pieces one SELECT record maps; false when it could not be compiled.
bool map_record(pc_blk* pc, child_map& c, const uint8_t* s) {
    uint8_t tgt[celem::size];
    if (pc_fld(chars(s, dslct::tgt_ap.off), chars(s, dslct::tgt_name.off), get_u16(s, dslct::tgt_occ), tgt, pc) != 1) {
        pc_add_cmpl_err(pc, PC_ERR_SELECT, s, get_u32(pc->module->hdr, em_hdr::state), chars(s, dslct::tgt_name.off), 22);
        return false;
    }
    const uint32_t ano = get_u32(tgt, delem::owner);
    if (!c.has_target) {
        c.has_target = true;
        std::memcpy(c.ap, tgt + celem::ap.off, 3);
        c.ano = ano;
    } else if (c.ano != ano || std::memcmp(c.ap, tgt + celem::ap.off, 3) != 0) {
        uint8_t rec[188] = {};
        std::memcpy(rec, c.cchld.data(), cchld_rec::size);
        pc_add_cmpl_err(pc, PC_ERR_CHILD, rec, PC_ERR_OTHER_FILE, nullptr, 0);
        return false;
    }
    const bool constant = text_len(s + dslct::val_ap.off, dslct::val_ap.len) == 0;
    uint8_t val[celem::size];
    tcdb t;
    t.constraint = s[dslct::constraint] == '1' ? 1 : 0;
    uint16_t val_occ = get_u16(s, dslct::val_occ);
    if (constant) {
        std::memcpy(val, tgt, sizeof val);
        if (sc_cmpl_cnst(&pc->sc, s + dslct::val_name.off, dslct::val_name.len, val, false) != 1)
            return false;
        t.ref = get_u32(val, celem::ira);
        val[delem::kind] = 1;
        put_u16(val, delem::offset, 0);
        val_occ = 1;
    } else {
        const char* vap = chars(s, dslct::val_ap.off);
        if (pc_fld(vap, chars(s, dslct::val_name.off), val_occ, val, pc) != 1) {
            pc_add_cmpl_err(pc, PC_ERR_SELECT, s, get_u32(pc->module->hdr, em_hdr::state),
                            chars(s, dslct::val_name.off), 22);
            return false;
        }
        t.field_value = 1;
        t.ref = pc_get_ira(pc, vap, get_u32(val, delem::owner), 0, 0);
    }
    std::vector<pc_piece> src, dst;
    if (!pc_map_pieces(pc, val, val_occ, &src))
        fatal("can't find source delem", __LINE__);
    if (!pc_map_pieces(pc, tgt, get_u16(s, dslct::tgt_occ), &dst))
        fatal("can't find dst delem", __LINE__);
    const bool groups = tgt[delem::kind] == 2 || val[delem::kind] == 2;
    if (!groups) {
        // One piece: the smaller of the two lengths.
        t.tgt_elem = get_u16(tgt, delem::field_no);
        t.tgt_off = dst[0].off;
        t.len = std::min(dst[0].len, src[0].len);
        t.val_off = constant ? 0 : src[0].off;
        c.pieces.push_back(t);
        return true;
    }
    for (const pc_fragment& f : pc_map_fragments(src, dst)) {
        if (f.len == 0)
            fatal("oops, fragment length zero", __LINE__);
        if (f.src_off < 0 || f.tgt_off < 0)
            continue;
        tcdb p = t;
        p.tgt_elem = f.tgt_elem;
        p.tgt_off = static_cast<uint32_t>(f.tgt_off);
        p.len = f.len;
        p.val_off = static_cast<uint32_t>(f.src_off);
        c.pieces.push_back(p);
    }
    return true;
}

bool same_child(const uint8_t* a, const uint8_t* b) {
    return a[dslct::frame_type] == b[dslct::frame_type] && get_u32(a, dslct::frame_no) == get_u32(b, dslct::frame_no) &&
           a[dslct::image_no] == b[dslct::image_no] && a[dslct::item_no] == b[dslct::item_no] &&
           get_u32(a, dslct::child_no) == get_u32(b, dslct::child_no);
}

}  // namespace

int pc_slct(pc_blk* pc) {
    em* m = pc->module;
    const uint32_t state = get_u32(m->hdr, em_hdr::state);
    pc_cap* own = pc_ap(pc, pc->ap);
    put_u32(m->hdr, em_hdr::state, state);
    arb* d = own != nullptr ? pc_get_dict_fi(pc, own, PCD_SELECT) : nullptr;
    if (d == nullptr || m->sub[EMS_CCHLD] == nullptr)
        return 1;
    std::vector<std::vector<uint8_t>> recs;
    uint8_t r[dslct::size];
    std::memset(r, 0, sizeof r);
    r[0] = pc->proc[proc_rec::ptype];
    std::memcpy(r + 1, pc->proc + proc_rec::name.off, proc_rec::name.len);
    pc_each_with_prefix(d, r, dslct::size, dslct::frame_type, [&](uint16_t) {
        recs.emplace_back(r, r + dslct::size);
        return true;
    });
    bool ok = true;
    child_map cur;
    const uint8_t* prev = nullptr;
    for (const std::vector<uint8_t>& v : recs) {
        const uint8_t* s = v.data();
        if (prev == nullptr || !same_child(prev, s)) {
            pc_cchld_map(pc, cur);
            cur = child_map{};
            const uint8_t* f = pc_find_cfrm(pc, s[dslct::frame_type], get_u32(s, dslct::frame_no));
            const uint8_t* img = s[dslct::image_no] != 0 ? pc_find_cimg(pc, f, s[dslct::image_no]) : nullptr;
            const uint8_t* c = s[dslct::image_no] != 0 && img == nullptr
                                   ? nullptr
                                   : pc_find_cchld(pc, f, img, get_u32(s, dslct::child_no), s[dslct::item_no]);
            if (c != nullptr)
                cur.cchld.assign(c, c + cchld_rec::size);
        }
        prev = s;
        // A record of no child (a Query's selections) is not a map.
        if (cur.cchld.empty())
            continue;
        if (!map_record(pc, cur, s))
            ok = false;
    }
    pc_cchld_map(pc, cur);
    return ok ? 1 : 0;
}
