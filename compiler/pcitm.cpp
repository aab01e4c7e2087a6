// The character chunks of items.  An image's characteristics are kept as
// rectangles of cells that never overlap; an item cuts them: its cells take
// its own attributes, and the literal characters of its display mask (the
// "*" of an alpha mask, the separators of a date mask) get other attributes
// than its data positions.  pc_itm cuts an item into such chunks and merges
// them into the module's chunks (at compile time) or sends them to a window
// (for an item made at run time).
//
// The item compile itself is not part of this engine yet; pc_itms stands
// in for it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcimg.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "present/wm.h"
#include "process/cimgrec.h"
#include "values/cv.h"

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

int pc_itms(pc_blk*) { return 1; }
