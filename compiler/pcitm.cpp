// The character chunks of items.  An image's characteristics are kept as
// rectangles of cells that never overlap; an item cuts them: its cells take
// its own attributes, and the literal characters of its display mask (the
// "*" of an alpha mask, the separators of a date mask) get other attributes
// than its data positions.  pc_itm cuts an item into such chunks and merges
// them into the module's chunks (at compile time) or sends them to a window
// (for an item made at run time).
//
// The item compile: every ITEM design record of the process becomes a
// compiled item (IT subfile, laid out as fp_citm in runproc/fprec.h) with
// its field's data areas, conversion block, rectangle and attributes, the
// code of its field's value checks, its total statement, its widget and
// its part of a data look-up (compiler/pcdlu.cpp); the key item of the
// primary file gives the module header its sequence-number fields.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "compiler/pcdlu.h"
#include "compiler/pcimg.h"
#include "compiler/stmtrec.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/ut.h"
#include "interp/iiops.h"
#include "present/wm.h"
#include "process/cimgrec.h"
#include "process/dimgrec.h"
#include "process/em.h"
#include "process/pidict.h"
#include "process/pirec.h"
#include "runproc/fprec.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

constexpr const char* MODULE = "PCITM";
constexpr uint32_t ALPHA_MASK_MAX = 60;

[[noreturn]] void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

// A rectangle of cells, rows and columns from 1.
struct rect {
    int64_t row = 0, col = 0, rows = 0, cols = 0;
    int64_t last_row() const { return row + rows - 1; }
    int64_t last_col() const { return col + cols - 1; }
    bool empty() const { return rows <= 0 || cols <= 0; }
};

rect rect_of(const uint8_t* k) {
    return {get_u32(k, cchr_rec::row), get_u32(k, cchr_rec::col), get_u32(k, cchr_rec::rows),
            get_u32(k, cchr_rec::cols)};
}

void put_rect(uint8_t* k, const rect& r) {
    put_u32(k, cchr_rec::row, static_cast<uint32_t>(r.row));
    put_u32(k, cchr_rec::col, static_cast<uint32_t>(r.col));
    put_u32(k, cchr_rec::rows, static_cast<uint32_t>(r.rows));
    put_u32(k, cchr_rec::cols, static_cast<uint32_t>(r.cols));
}

rect intersect(const rect& a, const rect& b) {
    rect r;
    r.row = std::max(a.row, b.row);
    r.col = std::max(a.col, b.col);
    r.rows = std::min(a.last_row(), b.last_row()) - r.row + 1;
    r.cols = std::min(a.last_col(), b.last_col()) - r.col + 1;
    return r;
}

// The up to four pieces of `a` outside `in` (which lies inside `a`): the
// rows above and below, then the cells left and right on the rows of `in`.
std::vector<rect> outside(const rect& a, const rect& in) {
    std::vector<rect> out;
    auto add = [&](const rect& r) {
        if (!r.empty())
            out.push_back(r);
    };
    add({a.row, a.col, in.row - a.row, a.cols});
    add({in.last_row() + 1, a.col, a.last_row() - in.last_row(), a.cols});
    add({in.row, a.col, in.rows, in.col - a.col});
    add({in.row, in.last_col() + 1, in.rows, a.last_col() - in.last_col()});
    return out;
}

// The chunks of one image from the first on, in key order, up to the first
// that starts after `last` (row, column).
std::vector<std::vector<uint8_t>> chunks_from(arb* cr, uint32_t image, int64_t last_row, int64_t last_col) {
    std::vector<std::vector<uint8_t>> out;
    uint8_t k[cchr_rec::size] = {};
    put_u32(k, cchr_rec::image, image);
    PROTO_FULL(cr, 0, k);
    cr->rec_len = cchr_rec::size;
    cr->flags = 0;
    if (fm_start(cr) == 1)
        for (;;) {
            cr->rec = k;
            cr->rec_len = cchr_rec::size;
            cr->flags = 0;
            if (fm_rdnxt(cr) != 1 || get_u32(k, cchr_rec::image) != image)
                break;
            const int64_t r = get_u32(k, cchr_rec::row), c = get_u32(k, cchr_rec::col);
            if (r > last_row || (r == last_row && c > last_col))
                break;
            out.emplace_back(k, k + cchr_rec::size);
        }
    cr->rec = nullptr;
    return out;
}

void delete_chunk(arb* cr, const uint8_t* x) {
    uint8_t k[cchr_rec::size];
    std::memcpy(k, x, sizeof k);
    PROTO_FULL(cr, 0, k);
    cr->rec_len = cchr_rec::size;
    cr->flags = AF_EXACT | AF_HOLD;
    bool ok = fm_read(cr) == 1;
    if (ok) {
        cr->flags = 0;
        ok = fm_del(cr) == 1;
    }
    cr->rec = nullptr;
    if (!ok)
        fatal("subdiv_cchr() - cchr delete failed", __LINE__);
}

// One item's chunk maker: the item's image, owner and colour on every chunk.
struct chunker {
    const uint8_t* itm;
    arb* cr;
    TWND* region;
    void emit(const rect& r, uint32_t attr, uint32_t mask) const {
        if (r.empty())
            return;
        uint8_t k[cchr_rec::size] = {};
        put_u32(k, cchr_rec::image, get_u32(itm, citm_chunk::image));
        put_rect(k, r);
        put_u32(k, cchr_rec::attr, attr);
        k[cchr_rec::colour] = itm[citm_chunk::colour];
        put_u32(k, cchr_rec::own_row, get_u32(itm, citm_chunk::row));
        put_u32(k, cchr_rec::own_col, get_u32(itm, citm_chunk::col));
        if (cr != nullptr) {
            subdiv_cchr(k, cr, mask);
        } else if (region != nullptr) {
            wm_chr_def d;
            d.top = static_cast<int32_t>(r.row);
            d.left = static_cast<int32_t>(r.col);
            d.rows = static_cast<int32_t>(r.rows);
            d.cols = static_cast<int32_t>(r.cols);
            d.mask = attr;
            d.colour = itm[citm_chunk::colour];
            d.item_row = static_cast<int32_t>(get_u32(itm, citm_chunk::row));
            d.item_col = static_cast<int32_t>(get_u32(itm, citm_chunk::col));
            wm_upd_chr(region, &d, mask);
        }
    }
};

bool alpha_type(uint8_t t) { return t == 1 || t == 2 || t == 13; }
bool date_type(uint8_t t) { return t == 3 || t == 4 || t == 6 || t == 7 || t == 9 || t == 10 || t == 15; }

}  // namespace

void pc_itm(const uint8_t* itm, arb* cr, TWND* region, uint32_t lit, uint32_t lit_mask, uint32_t data,
            uint32_t data_mask) {
    const chunker out{itm, cr, region};
    const uint8_t type = itm[citm_chunk::elem_type];
    const int64_t row = get_u32(itm, citm_chunk::row), col = get_u32(itm, citm_chunk::col);
    const int64_t rows = get_u32(itm, citm_chunk::rows), cols = get_u32(itm, citm_chunk::cols);
    const rect whole{row, col, rows, cols};
    const uint32_t alpha_lit = lit & ~0x304Fu, alpha_lit_mask = lit_mask | 0x40u;
    const uint32_t date_lit = lit & ~0x300Fu;

    if (alpha_type(type)) {
        const auto w = static_cast<uint32_t>(std::min<int64_t>(cols, ALPHA_MASK_MAX));
        const uint8_t* mask = itm + citm_chunk::mask.off;
        if (text_len(mask, w) == 0) {
            out.emit(whole, data, data_mask);
            return;
        }
        if (cols > ALPHA_MASK_MAX)
            out.emit({row, col + ALPHA_MASK_MAX, 1, cols - ALPHA_MASK_MAX}, data, data_mask);
        if (rows > 1)
            out.emit({row + 1, col, rows - 1, cols}, data, data_mask);
        for (uint32_t i = 0; i < w;) {
            const bool star = mask[i] == '*';
            uint32_t j = i;
            while (j < w && (mask[j] == '*') == star)
                ++j;
            const rect r{row, col + i, 1, j - i};
            if (star)
                out.emit(r, alpha_lit, alpha_lit_mask);
            else
                out.emit(r, data, data_mask);
            i = j;
        }
        return;
    }
    if (date_type(type)) {
        const char* mask = reinterpret_cast<const char*>(itm + citm_chunk::date_mask.off);
        const std::size_t len = std::min<std::size_t>(itm[citm_chunk::date_mask_len], citm_chunk::date_mask.len);
        const int64_t last = get_u32(itm, citm_chunk::last_col);
        int64_t at = col;
        for (std::size_t pos = 0; pos < len;) {
            date_token t;
            const int used = cv_parse_date_msk(mask + pos, len - pos, 1, &t);
            if (used <= 0)
                break;
            pos += static_cast<std::size_t>(used);
            rect r{row, at, rows, t.width};
            at += t.width;
            if (r.last_col() > last)
                r.cols = last - r.col + 1;
            switch (t.kind) {
            case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
            case 'A': case 'J': case 'M': case 'm':
                out.emit(r, data, data_mask);
                break;
            case 'D': case 'L': case 'S': case 'd':
                out.emit(r, date_lit, lit_mask);
                break;
            default:
                fatal("pc_itm() - bad chunk type", __LINE__);
            }
        }
        return;
    }
    out.emit(whole, data, data_mask);
}

int subdiv_cchr(const uint8_t* chunk, arb* cr, uint32_t mask) {
    const rect k = rect_of(chunk);
    if (k.empty())
        return 1;
    const uint32_t image = get_u32(chunk, cchr_rec::image);
    for (const std::vector<uint8_t>& v : chunks_from(cr, image, k.last_row(), k.last_col())) {
        const uint8_t* x = v.data();
        if ((get_u32(x, cchr_rec::attr) & CHR_BOX) != 0)
            continue;
        const rect xr = rect_of(x);
        const rect in = intersect(k, xr);
        if (in.empty())
            continue;
        if (get_u32(x, cchr_rec::own_row) != 0)
            return 0;
        delete_chunk(cr, x);
        for (const rect& piece : outside(xr, in)) {
            uint8_t p[cchr_rec::size];
            std::memcpy(p, x, sizeof p);
            put_rect(p, piece);
            if (!pc_write_rec(cr, p, cchr_rec::size, false))
                fatal("subdiv_cchr() - cchr write failed", __LINE__);
        }
        uint8_t both[cchr_rec::size];
        std::memcpy(both, chunk, sizeof both);
        put_rect(both, in);
        const uint32_t attr = (get_u32(x, cchr_rec::attr) & ~mask) | (get_u32(chunk, cchr_rec::attr) & mask);
        put_u32(both, cchr_rec::attr, attr);
        both[cchr_rec::colour] = chunk[cchr_rec::colour] != 0 ? chunk[cchr_rec::colour] : x[cchr_rec::colour];
        if (!pc_write_rec(cr, both, cchr_rec::size, false))
            fatal("subdiv_cchr() - cchr write failed", __LINE__);
        for (const rect& piece : outside(k, in)) {
            uint8_t p[cchr_rec::size];
            std::memcpy(p, chunk, sizeof p);
            put_rect(p, piece);
            if (subdiv_cchr(p, cr, mask) == 0)
                return 0;
        }
        return 1;
    }
    if (!pc_write_rec(cr, chunk, cchr_rec::size, false))
        fatal("subdiv_cchr() - cchr write failed", __LINE__);
    return 1;
}

namespace {

// Compile statuses of the item compile.
enum : uint32_t {
    PC_ERR_ITEM_OUTSIDE = 101900,   // the item's rectangle ends outside its image
    PC_ERR_PK_ITEM = 102130,        // the key item is not a segment of a key
    PC_ERR_ITEM_NUMBERS = 300250,   // more items than item numbers
    PC_ERR_CHECK_TEXT = SC_ERR_BAD_CNST,  // a range text longer than the check's literal
    PC_ERR_EDIT_PATTERN = msg::BAD_EDIT_PATTERN,
};

constexpr uint16_t ITEM_NUMBER_MAX = 0xFFFF;
constexpr uint8_t EVT_CHECKS = 'R';   // event point of an item's value checks (82)
constexpr uint8_t EVT_TOTALS = '-';   // event point of an image's total statements (45)
constexpr uint16_t SC_TOTAL = 78;
constexpr std::size_t LITERAL_LEN = 22;  // the characters of a statement's literal operand
constexpr std::size_t RANGE_LEN = 30;
constexpr std::size_t IMAGE_KEY = img_key::image_len;  // process, frame and image of a design record
constexpr uint16_t NO_WIDGET = 0xFFFF;

bool is_yes(const uint8_t* r, std::size_t off) { return r[off] == '1'; }
bool is_blank(const uint8_t* r, std::size_t off) { return r[off] == ' ' || r[off] == 0; }
const char* chars(const uint8_t* r, std::size_t off) { return reinterpret_cast<const char*>(r + off); }

// The two statement files of the compile: value checks and totals.
arb* stmt_file(uint32_t hint, const char* fail_text) {
    fdb f;
    fdb_keys k;
    INIT_DSTMT_FDB(&f, &k, "   ", "  ");
    f.kind = FDB_KIND_MEMORY;
    INIT_UNIQUE_PATH(&f, "PC", "ST", 1);
    if (FM_CREATE(&f, com->mark_scope, hint, OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr)
        fatal(fail_text, __LINE__);
    return f.req;
}

void empty_stmts(arb* a) {
    if (fm_del_all(a) != 1)
        fatal("couldn't empty statement file", __LINE__);
}

// A statement of the item's field: the image's key, the event point and
// sequence, the code, and the item's field as the first operand.
std::vector<uint8_t> item_stmt(const uint8_t* item, uint8_t evt, uint32_t seq, uint16_t code) {
    std::vector<uint8_t> r(dstmt::size, ' ');
    uint8_t* s = r.data();
    std::memcpy(s, item, IMAGE_KEY);
    s[dstmt::child_key] = 0;
    put_u32(s, dstmt::child_no, 0);
    s[dstmt::evt] = evt;
    put_u32(s, dstmt::seq, seq);
    std::memset(s + dstmt::added.off, 0xFF, dstmt::added.len);
    std::memset(s + dstmt::changed.off, 0xFF, dstmt::changed.len);
    put_u16(s, dstmt::code, code);
    uint8_t* op = s + dstmt::opnd.off;
    put_u16(op, sc_opnd::occ, get_u16(item, ditem::occ));
    put_u16(op, sc_opnd::occ_kind, 0);
    std::memcpy(op + sc_opnd::ap.off, item + ditem::ap.off, 3);
    std::memcpy(op + sc_opnd::name.off, item + ditem::elem.off, sc_opnd::name.len);
    return r;
}

void put_stmt(arb* a, std::vector<uint8_t>& r) {
    if (!pc_write_rec(a, r.data(), dstmt::size, false))
        fatal("bad write of item constraint", __LINE__);
}

// The check of kind 1 to 5 of an item's field (element record `e`) as an
// IF (the first) or AND statement: 1 written, 0 when the field has no such
// check, -1 when its text does not fit the check's literal.
int write_stmt(arb* a, const uint8_t* item, const uint8_t* e, uint32_t& seq, int kind) {
    const uint8_t* text = nullptr;
    uint8_t op = 0;
    // The fifth check: a date with a day part is not 16 zeros.
    uint8_t not_zero[RANGE_LEN];
    std::memset(not_zero, ' ', sizeof not_zero);
    std::memset(not_zero, '0', 16);
    switch (kind) {
    case 1: text = e + delem::dom_rng1.off, op = e[delem::dom_op1]; break;
    case 2: text = e + delem::dom_rng2.off, op = e[delem::dom_op2]; break;
    case 3: text = e + delem::rng1.off, op = e[delem::rng_op1]; break;
    case 4: text = e + delem::rng2.off, op = e[delem::rng_op2]; break;
    case 5: text = not_zero, op = 6; break;
    default: fatal("write_stmt() - unexpected case switch", __LINE__);
    }
    if (op == 0xFF || text_len(text, RANGE_LEN) == 0)
        return 0;
    // A range text is compared as the literal's 22 characters: a longer one
    // would be checked as a different value.
    if (text_len(text, RANGE_LEN) > LITERAL_LEN)
        return -1;
    std::vector<uint8_t> r = item_stmt(item, EVT_CHECKS, seq, seq == 1 ? SC_IF : SC_AND);
    ++seq;
    uint8_t* lit = r.data() + dstmt::opnd.off + sc_opnd::size;
    put_u16(lit, sc_opnd::occ, 1);
    put_u16(lit, sc_opnd::occ_kind, 0);
    std::memset(lit + sc_opnd::ap.off, ' ', 3);
    std::memcpy(lit + sc_opnd::text, text, LITERAL_LEN);
    r[dstmt::opnd.off + 2 * sc_opnd::size] = op;
    put_stmt(a, r);
    return 1;
}

// The TOTAL statement of a total item, under its image.
void pc_put_total(arb* a, const uint8_t* item, uint32_t& seq) {
    std::vector<uint8_t> r = item_stmt(item, EVT_TOTALS, seq++, SC_TOTAL);
    std::memcpy(r.data() + dstmt::opnd.off + sc_opnd::size, r.data() + dstmt::opnd.off, sc_opnd::size);
    r[dstmt::opnd.off + 2 * sc_opnd::size] = item[ditem::total] == 2 ? 'P' : '+';
    put_stmt(a, r);
}

// The code of the statements of a statement file; none when there are none
// or they fail (the failure is in the compile-error file).
uint32_t cmpl_file(pc_blk* pc, arb* a, uint8_t evt, uint16_t owner) {
    const uint16_t keep = pc->owner_no;
    const int got = pc_cmpl_stmt_file(pc, a, nullptr, 0, owner);
    pc->owner_no = keep;
    pc->sc.owner_no = keep;
    return got == 1 ? pc->sc.entry[evt] : ii_code_ref(II_NO_CODE, 0);
}

// An alpha item's edit pattern: the characters the run-time check knows.
bool pattern_char(uint8_t c) {
    return c == ' ' || c == '!' || c == '#' || c == '&' || c == '@' || c == '*';
}
bool bad_pattern(const uint8_t* c) {
    if (!alpha_type(c[fp_citm::elem_type]))
        return false;
    const std::size_t n = std::min<std::size_t>(get_u16(c, fp_citm::length), fp_citm::edit_pattern.len);
    for (std::size_t i = 0; i < n; ++i)
        if (!pattern_char(c[fp_citm::edit_pattern.off + i]))
            return true;
    return false;
}

// The attribute bits of the item's attribute codes: the display word D
// and the open word O for its chunks, the citm bytes 236, 237 and 240, and
// the result of the first code (offset 314).
struct item_attrs {
    uint32_t d = 0x200A, o = 0x3C3F;
};
item_attrs attributes(pc_blk* pc, const uint8_t* item, const uint8_t* e, bool in_pcf, uint8_t* c) {
    item_attrs a;
    uint8_t& b236 = c[fp_citm::attr];
    uint8_t& b237 = c[fp_citm::attr + 1];
    uint8_t& b240 = c[fp_citm::in_attr];
    uint8_t code88 = item[ditem::bold88];
    if (e[delem::role] == 1)
        code88 = '0';
    if (is_blank(&code88, 0)) {
        b240 |= 1;
        c[fp_citm::attr_code] = 0;
    } else if (code88 == '1') {
        b236 |= 1, a.d |= 0x1;
        c[fp_citm::attr_code] = 1;
    } else if (code88 == '0') {
        c[fp_citm::attr_code] = 1;
    } else {
        fatal("pc_itm() - unexpected case switch", __LINE__);
    }
    if (is_blank(item, ditem::attr89))
        b240 |= 4;
    else if (is_yes(item, ditem::attr89))
        b236 |= 4, a.d |= 0x4;
    if (is_blank(item, ditem::bold))
        b240 |= 0x40;
    else if (is_yes(item, ditem::bold))
        a.o |= 0x40, b236 |= 0x40, a.d |= 0x40;
    else
        a.o |= 0x40;
    if (is_yes(item, ditem::reverse))
        a.o |= 0x80, b236 |= 0x80, a.d |= 0x80;
    else if (!is_blank(item, ditem::reverse))
        a.o |= 0x80;
    if (is_yes(item, ditem::underline))
        a.o |= 0x100, b237 |= 1, a.d |= 0x100;
    else if (!is_blank(item, ditem::underline))
        a.o |= 0x100;
    if (is_yes(item, ditem::attr93))
        b236 |= 0x30, a.d |= 0x30;
    if (pc->proc[proc_rec::ptype] == PT_OUTPUT && !in_pcf && item[ditem::lookup_role] == 0)
        b236 |= 0x10, a.d |= 0x10;
    if (e[delem::alp_flag] == '0' || e[delem::type] == 11)
        b237 |= 4;
    return a;
}

// Whether the rectangle of compiled item `c` meets another item of its
// image or text of the image.
bool overlaps(pc_blk* pc, const uint8_t* img, const uint8_t* c) {
    const int64_t r0 = get_u32(c, fp_citm::row), c0 = get_u32(c, fp_citm::col);
    const int64_t r1 = static_cast<int32_t>(get_u32(c, fp_citm::last_row));
    const int64_t c1 = static_cast<int32_t>(get_u32(c, fp_citm::last_col));
    bool met = false;
    std::vector<uint8_t> o(fp_citm::size, 0);
    put_u32(o.data(), fp_citm::image, get_u32(c, fp_citm::image));
    // Every item of the image, not only the first one after this one in
    // key order: an item further down may still reach into this one.
    pc_each_with_prefix(pc->module->sub[EMS_CITM], o.data(), fp_citm::size, 4, [&](uint16_t) {
        const int64_t or0 = get_u32(o.data(), fp_citm::row), oc0 = get_u32(o.data(), fp_citm::col);
        const int64_t or1 = static_cast<int32_t>(get_u32(o.data(), fp_citm::last_row));
        const int64_t oc1 = static_cast<int32_t>(get_u32(o.data(), fp_citm::last_col));
        met = or0 <= r1 && r0 <= or1 && oc0 <= c1 && c0 <= oc1;
        return !met;
    });
    if (met)
        return true;
    const pc_img_text t = pc_img_text_of(pc, img);
    for (int64_t r = r0; t.text != nullptr && r <= r1; ++r)
        for (int64_t k = c0; k <= c1; ++k)
            if (t.at(static_cast<uint32_t>(r - 1), static_cast<uint32_t>(k - 1)) != ' ')
                return true;
    return false;
}

// Writes the changed image (key 1) and keeps the look-up's copy in step.
void save_image(pc_blk* pc, uint8_t* img) {
    pc_rewrite_rec(pc->module->sub[EMS_CIMG], 1, img, cimg_rec::size, "pc_itms() - cimage rewrite failed");
    pc_find_cache* f = pc_finds(pc);
    if (f->has_img && get_u32(f->img, cimg_rec::number) == get_u32(img, cimg_rec::number))
        std::memcpy(f->img, img, cimg_rec::size);
}

// The header's sequence-number fields of the primary file's key item.
void key_item(pc_blk* pc, const uint8_t* item, const uint8_t* e) {
    uint8_t* h = pc->module->hdr;
    uint8_t key = 255;
    // The key the field is a segment of: the first key segment that starts
    // at the field's offset.
    std::vector<uint8_t> s(pk_rec::size, 0);
    arb* pk = pc->module->sub[EMS_PK];
    if (pk != nullptr)
        pc_each_with_prefix(pk, s.data(), pk_rec::size, 0, [&](uint16_t) {
            if (get_u16(s.data(), pk_rec::offset) != get_u16(e, delem::offset))
                return true;
            key = static_cast<uint8_t>(get_u16(s.data(), pk_rec::key_no));
            return false;
        });
    h[em_hdr::seq_key] = key;
    if (key == 255)
        pc_add_cmpl_err(pc, PC_ERR_ITEM, item, PC_ERR_PK_ITEM, chars(item, ditem::elem.off), 22);
    const uint8_t type = e[delem::type];
    put_u32(h, em_hdr::seq_off, get_u16(e, delem::offset));
    put_u16(h, em_hdr::seq_len, get_u16(e, delem::length));
    h[em_hdr::seq_int_digits] = e[delem::hi];
    h[em_hdr::seq_dec_digits] = e[delem::lo];
    h[em_hdr::seq_type] = type;
    std::memset(h + em_hdr::seq_incr, 0, em_hdr::seq_packed_len);
    const uint32_t start = get_u32(item, ditem::pcf_start);
    if (type == 5)
        put_u32(h, em_hdr::seq_incr, start);
    else if (type == 8 || type == 12)
        pd_cvp(h + em_hdr::seq_incr, em_hdr::seq_packed_len, static_cast<int32_t>(start));
    else
        put_u16(h, em_hdr::seq_len, 0);
}

// The compile of one ITEM record.
struct item_compile {
    pc_blk* pc = nullptr;
    arb* checks = nullptr;
    arb* totals = nullptr;
    uint32_t tot_seq = 1;
    uint32_t number = 0;  // item numbers given out
    bool numbers_full = false;
    pc_dlu_set dlus;

    void error(const uint8_t* item, uint32_t msg, const char* label, int len) {
        pc_add_cmpl_err(pc, PC_ERR_ITEM, item, msg, label, len);
    }
    uint32_t status() const { return get_u32(pc->module->hdr, em_hdr::state); }

    void run(uint8_t* item);
    uint32_t value_checks(const uint8_t* item, const uint8_t* ce, uint16_t number);
    void roles(uint8_t* c, const uint8_t* item, const uint8_t* ce, bool in_pcf);
};

uint32_t item_compile::value_checks(const uint8_t* item, const uint8_t* ce, uint16_t owner) {
    uint32_t seq = 1;
    bool any = false;
    for (int kind = 1; kind <= 5; ++kind) {
        if (kind == 5 && !(IS_ELEM_DATE(ce[delem::type]) && (ce[delem::hi] > 4 || ce[delem::lo] >= 5)))
            continue;
        const int got = write_stmt(checks, item, ce, seq, kind);
        if (got < 0)
            error(item, PC_ERR_CHECK_TEXT, chars(item, ditem::elem.off), 22);
        any = any || got > 0;
    }
    uint32_t code = ii_code_ref(II_NO_CODE, 0);
    if (any)
        code = cmpl_file(pc, checks, EVT_CHECKS, owner);
    empty_stmts(checks);
    return code;
}

void item_compile::roles(uint8_t* c, const uint8_t* item, const uint8_t* ce, bool in_pcf) {
    const uint8_t role = item[ditem::lookup_role];
    c[fp_citm::kind] = in_pcf && role != 2 && role != 3 ? 1 : role;
    if (role == 2 || role == 3) {
        // The field shows a field of a looked-up record: the look-up of its
        // file fills it.
        c[fp_citm::kind] = role;
        const uint32_t keep = status();
        pc_cap* cap = pc_ap(pc, chars(ce, celem::ap.off));
        uint8_t cfi[ccfi::size];
        if (cap == nullptr || pc_fi(cap, chars(ce, delem::file.off), cfi, pc) != 1) {
            error(item, status(), chars(ce, delem::file.off), 8);
            put_u32(pc->module->hdr, em_hdr::state, keep);
        } else if (get_u16(cfi, ccfi::dlu) == 0) {
            error(item, PC_ERR_NO_LOOKUP, chars(ce, delem::file.off), 8);
        } else {
            put_u16(c, fp_citm::fill_dlu, get_u16(cfi, ccfi::dlu));
        }
    }
    c[fp_citm::role] = role;
    put_u16(c, fp_citm::dlu, 0);
    put_u32(c, fp_citm::dlu_key_area, 0);
    c[fp_citm::dlu_last] = 0;
}

void item_compile::run(uint8_t* item) {
    em* m = pc->module;
    uint8_t* h = m->hdr;
    // 1. The record as compiled: occurrence 0 is 1; an Output process has
    // no entry levels.
    if (get_u16(item, ditem::occ) == 0)
        put_u16(item, ditem::occ, 1);
    if (item[img_key::ptype] == PT_OUTPUT)
        item[ditem::entry_level] = 0;
    const uint16_t occ = get_u16(item, ditem::occ);
    // 2. Its frame and image, and a position within the image.
    const uint8_t* f = pc_find_cfrm(pc, item[img_key::frame_type], get_u32(item, img_key::frame_no));
    if (f == nullptr)
        return;
    const uint8_t frame_type = f[cfrm_rec::type];
    const uint8_t* found = pc_find_cimg(pc, f, item[img_key::image_no]);
    if (found == nullptr)
        return;
    std::vector<uint8_t> img(found, found + cimg_rec::size);
    const uint32_t row = get_u32(item, ditem::row), col = get_u32(item, ditem::col);
    const uint32_t img_rows = get_u32(img.data(), cimg_rec::rows), img_cols = get_u32(img.data(), cimg_rec::cols);
    if (row < 1 || col < 1 || row > img_rows || col > img_cols)
        return;
    // 3. The field.
    const char* ap = chars(item, ditem::ap.off);
    const char* name = chars(item, ditem::elem.off);
    uint8_t ce[celem::size];
    const uint32_t keep = status();
    if (pc_fld(ap, name, occ, ce, pc) != 1) {
        if (status() == PC_ERR_UNKNOWN_AP && std::memcmp(ap, pc->ap, 3) != 0)
            put_u32(h, em_hdr::state, keep);  // a field of an application not here: left out
        else
            error(item, status(), name, 22);
        return;
    }
    // 4. The image's entry levels.
    img[cimg_rec::entry_levels] = std::max(img[cimg_rec::entry_levels], item[ditem::entry_level]);
    // 5. Totals and subtotals.
    const bool total = frame_type == 0 && item[ditem::total] != 0;
    const bool subtotal = frame_type == 2 && item[ditem::lookup_role] == 4;
    uint32_t first_occ = 0;
    if (total || subtotal) {
        uint8_t one[celem::size];
        if (pc_fld(ap, name, 1, one, pc) != 1) {
            error(item, status(), name, 22);
            return;
        }
        first_occ = get_u32(one, celem::ira);
        if (subtotal && m->sub[EMS_SUM] != nullptr)
            pc_sum(ap, one, occ, 2, pc);
        if (total) {
            img[cimg_rec::has_tot] = 1;
            h[em_hdr::has_totals] = 1;
        }
    }
    // 6. The conversion block.
    sitm si;
    cnv_blk b{};
    cv_bld_sitm(&si, ce, item, pc->ap, pc->ver);
    if (cv_cmpl(&b, &si, nullptr) != 1) {
        error(item, b.status, nullptr, 0);
        return;
    }
    const bool own_text = ce[delem::fld531] == '1';
    const uint8_t type = ce[delem::type];
    const uint8_t mode = type == 1 && ce[delem::cls] == '1' && own_text                                       ? 1
                         : get_u16(ce, delem::tok_width) != 0 && (type == 1 || type == 5) && own_text ? 2
                                                                                                      : 0;
    if (mode != 0) {
        char lang[3] = {' ', ' ', ' '};
        if (const uint8_t* parm = pi_get_dparm(chars(ce, celem::ap.off), pc->ver); parm != nullptr)
            std::memcpy(lang, parm + param_rec::lang.off, 3);
        cv_set_sitm_ovr(&b, lang, chars(ce, celem::ap.off), pc->ver, name, mode);
    }
    // 7. The item's fields.
    if (number >= ITEM_NUMBER_MAX) {
        if (!numbers_full)
            error(item, PC_ERR_ITEM_NUMBERS, name, 22);
        numbers_full = true;
        return;
    }
    const uint16_t no = static_cast<uint16_t>(++number);
    std::vector<uint8_t> rec(fp_citm::size, 0);
    uint8_t* c = rec.data();
    put_u32(c, fp_citm::image, get_u32(img.data(), cimg_rec::number));
    put_u32(c, fp_citm::row, row);
    put_u32(c, fp_citm::col, col);
    cnv_store(b, c + fp_citm::cnv);
    const uint32_t ano = get_u32(ce, delem::owner);
    const uint32_t elem_len = get_u16(ce, delem::length), elem_off = get_u16(ce, delem::offset);
    const uint32_t occ_area = pc_get_ira(pc, chars(ce, celem::ap.off), ano, 2, elem_off + (occ - 1u) * elem_len);
    put_u32(c, fp_citm::fld_area, get_u32(ce, celem::ira));
    put_u32(c, fp_citm::occ_area_cnv, occ_area);
    std::memcpy(c + fp_citm::elem_ref.off, ce + celem::cfld_null, fp_citm::elem_ref.len);
    // The block's value flags: the value lies in the area, the second
    // value is reached through its cell, the null value by the field kind.
    c[fp_citm::fld_kind - 2] = 0;
    c[fp_citm::fld_kind - 1] = 1;
    c[fp_citm::fld_kind] = ce[celem::kind];
    c[fp_citm::fld_kind + 1] = 0;
    put_u32(c, fp_citm::total_area, first_occ);
    put_u16(c, fp_citm::sub_occ, subtotal ? occ : 0);
    c[fp_citm::opt220] = item[ditem::opt201];
    const uint32_t rows = get_u32(c, fp_citm::disp_rows), cols = get_u32(c, fp_citm::disp_cols);
    put_u32(c, fp_citm::last_row, row + rows - 1);
    put_u32(c, fp_citm::last_col, col + cols - 1);
    put_u16(c, fp_citm::in_attr, 0x1000);
    c[fp_citm::colour] = item[ditem::colour];
    put_u16(c, fp_citm::number, no);
    c[fp_citm::entry_level] = item[ditem::entry_level];
    c[fp_citm::optional] = (IS_ELEM_NUM(type) && ce[delem::alp_flag] == ' ') || is_yes(item, ditem::flag57) ? 1 : 0;
    c[fp_citm::flag250] = is_yes(item, ditem::flag58) ? 1 : 0;
    c[fp_citm::redisplay] = is_yes(item, ditem::flag60) ? 1 : 0;
    std::memcpy(c + fp_citm::fld_ap.off, ap, 3);
    std::memcpy(c + fp_citm::fld_name.off, name, fp_citm::fld_name.len);
    put_u16(c, fp_citm::occ, occ);
    put_u32(c, fp_citm::occ_area, occ_area);
    put_u32(c, fp_citm::fld_ano, ano);
    put_u32(c, fp_citm::elem_off, elem_off);
    const bool in_pcf = text_len(h + em_hdr::pcf_ap.off, 3) != 0 &&
                        std::memcmp(ce + celem::ap.off, h + em_hdr::pcf_ap.off, 3) == 0 &&
                        std::memcmp(ce + delem::file.off, h + em_hdr::pcf_name.off, 8) == 0;
    put_u16(c, fp_citm::field_ref, in_pcf ? get_u16(ce, delem::field_no) : 0);
    put_u32(c, fp_citm::constraint, ii_code_ref(II_NO_CODE, 0));
    c[fp_citm::alpha_opt] = ce[delem::alp_option];
    c[fp_citm::alpha_kind] = ce[delem::alp_kind];
    c[fp_citm::total_kind] = item[ditem::total];
    c[fp_citm::opt313] = item[ditem::opt203];
    put_u32(c, fp_citm::secr, static_cast<uint32_t>(ut_xlate_secr(chars(ce, delem::access1.off))));
    put_u32(c, fp_citm::secr + 4, static_cast<uint32_t>(ut_xlate_secr(chars(ce, delem::access2.off))));
    put_u32(c, fp_citm::secr + 8, static_cast<uint32_t>(ut_xlate_secr(chars(ce, delem::access3.off))));
    const bool no_heads = is_yes(item, ditem::attr93);
    std::memset(c + fp_citm::head1.off, ' ', fp_citm::head1.len);
    std::memset(c + fp_citm::head2.off, ' ', fp_citm::head2.len);
    if (!no_heads) {
        std::memcpy(c + fp_citm::head1.off, ce + delem::head1.off, fp_citm::head1.len);
        std::memcpy(c + fp_citm::head2.off, ce + delem::head2.off, fp_citm::head2.len);
    }
    // The image's first and last item.
    if (get_u16(img.data(), cimg_rec::first_itm) == 0)
        put_u16(img.data(), cimg_rec::first_itm, no);
    put_u16(img.data(), cimg_rec::last_itm, no);
    save_image(pc, img.data());
    // 8. The rectangle lies within the image.
    if (row + rows - 1 > img_rows || col + cols - 1 > img_cols || rows == 0 || cols == 0) {
        error(item, PC_ERR_ITEM_OUTSIDE, nullptr, 0);
        return;
    }
    // 9. Nothing under it.
    if (overlaps(pc, img.data(), c)) {
        error(item, msg::ITEM_OVERLAP, name, 22);
        return;
    }
    // An alpha item's edit pattern is checked character by character at
    // run time: a character no pattern knows is refused now.
    if (bad_pattern(c)) {
        error(item, PC_ERR_EDIT_PATTERN, name, 22);
        return;
    }
    // 10. The value checks of the field.
    put_u32(c, fp_citm::constraint, value_checks(item, ce, no));
    // 11. The total statement.
    if (total)
        pc_put_total(totals, item, tot_seq);
    // 12. Attributes, colour and the item's chunks.
    const item_attrs at = attributes(pc, item, ce, in_pcf, c);
    pc_itm(c, m->sub[EMS_CCHR], nullptr, at.d, at.o, at.d, at.o);
    // 13. The key item of the primary file.
    c[fp_citm::pk_item] = in_pcf && is_yes(item, ditem::pcf_key) ? 1 : 0;
    // 14. The item's widget.
    std::vector<uint8_t> w(dwidget::size, 0);
    uint16_t wn = NO_WIDGET;
    if (uint8_t* own = pc_get_dwdgt(pc, WDGT_ITEM, item, w.data()); own != nullptr) {
        if (own[dwidget::wtype] == 3)
            own[dwidget::res_mode] = RES_MODE_ITEM;
        wn = pc_wdgt(pc, own, c);
    }
    put_u16(c, fp_citm::widget, wn);
    // 15. Written and counted; the steps below change the stored record.
    if (!pc_write_rec(m->sub[EMS_CITM], c, fp_citm::size, false))
        fatal("cmpl_itm - em_citm write failed", __LINE__);
    put_u16(h, em_hdr::item_count, static_cast<uint16_t>(get_u16(h, em_hdr::item_count) + 1));
    // 16. The look-up role.
    roles(c, item, ce, in_pcf);
    // 17. A data look-up.
    if (item[ditem::lkp_kind] != 0 && !pc_item_lookup(pc, dlus, c, item)) {
        pc_rewrite_rec(m->sub[EMS_CITM], 0, c, fp_citm::size, "cmpl_itm - can't find citm!");
        return;
    }
    // 18. The key item's sequence-number fields.
    if (c[fp_citm::pk_item] != 0)
        key_item(pc, item, ce);
    pc_rewrite_rec(m->sub[EMS_CITM], 0, c, fp_citm::size, "cmpl_itm - can't find citm!");
}

// The statements of the total items, image by image: each image's code
// runs at its offset 188.
void cmpl_totals(pc_blk* pc, arb* checks, arb* totals) {
    std::vector<std::vector<uint8_t>> all;
    uint8_t s0[dstmt::size] = {};
    pc_each_with_prefix(totals, s0, dstmt::size, 0, [&](uint16_t) {
        all.emplace_back(s0, s0 + dstmt::size);
        return true;
    });
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        empty_stmts(checks);
        while (j < all.size() && std::memcmp(all[j].data(), all[i].data(), IMAGE_KEY) == 0) {
            if (!pc_write_rec(checks, all[j].data(), dstmt::size, false))
                fatal("Bad mem stmt write ", __LINE__);
            ++j;
        }
        const uint8_t* s = all[i].data();
        const uint8_t* f = pc_find_cfrm(pc, s[dstmt::frame_key], get_u32(s, dstmt::frame_no));
        const uint8_t* found = pc_find_cimg(pc, f, s[dstmt::image_no]);
        if (found != nullptr) {
            std::vector<uint8_t> img(found, found + cimg_rec::size);
            const uint32_t code =
                cmpl_file(pc, checks, EVT_TOTALS, static_cast<uint16_t>(get_u32(img.data(), cimg_rec::number)));
            if (code != ii_code_ref(II_NO_CODE, 0)) {
                put_u32(img.data(), cimg_rec::tot_code, code);
                save_image(pc, img.data());
            }
        }
        i = j;
    }
    empty_stmts(checks);
    empty_stmts(totals);
}

}  // namespace

int pc_itms(pc_blk* pc) {
    em* m = pc->module;
    arb* d = pc_own_dict(pc, PCD_ITEM);
    if (d == nullptr || m->sub[EMS_CITM] == nullptr)
        return 1;
    item_compile ic;
    ic.pc = pc;
    ic.checks = stmt_file(4, "constraint file create fail");
    ic.totals = stmt_file(0, "contraint dstmt file create fail");
    // The records first: compiling an item reads other design files.
    std::vector<std::vector<uint8_t>> recs;
    uint8_t r[ditem::size];
    std::memset(r, 0, sizeof r);
    r[img_key::ptype] = pc->proc[proc_rec::ptype];
    std::memcpy(r + img_key::name.off, pc->proc + proc_rec::name.off, img_key::name.len);
    pc_each_with_prefix(d, r, ditem::size, img_key::frame_type, [&](uint16_t) {
        recs.emplace_back(r, r + ditem::size);
        return true;
    });
    for (std::vector<uint8_t>& v : recs)
        ic.run(v.data());
    pc_close_dlus(pc, ic.dlus);
    cmpl_totals(pc, ic.checks, ic.totals);
    int ok = 1;
    for (arb* a : {ic.checks, ic.totals})
        if (FM_CLOSE(a, AF_DELETE_ON_CLOSE) != 1) {
            os_report(MODULE, __LINE__, "couldn't scratch statement file");
            ok = 0;
        }
    return ok;
}
