// Window manager: the visible rectangles of a surface.
//
// Each surface keeps its plane cut into rectangles (its "RE" work file):
// a rectangle belongs to a window (its owner; 0 for the background) and
// is either visible (obscurer 0) or hidden by the window lying directly on
// top of it.  The visible rectangles cover the plane exactly once.  They
// are kept in banded form: all visible rectangles that start on one row
// have the same height, so a position is found with two keyed reads on
// (obscurer, bottom, right) - the first read gives the band, the second the
// rectangle inside it.
//
// The arithmetic runs on a list of the surface's rectangles taken from the
// file and written back to it after each change; the file stays the one
// place other modules read them from.  Windows appear in the records by a
// 32-bit handle (an index into the table below), never by address.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "present/wm.h"

namespace {

const char* const MODULE = "WM2.C";

std::vector<TWND*> handles;  // handle - 1 -> window

// Splits `b` against `a`: false when they do not meet; otherwise the
// intersection first, then the pieces of `b` outside `a`.
bool split(const wm_rect& a, const wm_rect& b, std::vector<wm_rect>& out) {
    ut_point tl1{a.top, a.left}, br1{a.bottom, a.right}, tl2{b.top, b.left}, br2{b.bottom, b.right};
    ut_split s;
    if (!ut_split_rect(&tl1, &br1, &tl2, &br2, &s))
        return false;
    out.clear();
    for (uint32_t i = 0; i <= s.count; ++i) {
        wm_rect r = b;
        r.top = s.tl[i].row;
        r.left = s.tl[i].col;
        r.bottom = s.br[i].row;
        r.right = s.br[i].col;
        out.push_back(r);
    }
    return true;
}

int64_t height(const wm_rect& r) { return int64_t{r.bottom} - r.top + 1; }
int64_t width(const wm_rect& r) { return int64_t{r.right} - r.left + 1; }

bool by_top_left(const wm_rect& a, const wm_rect& b) {
    return a.top != b.top ? a.top < b.top : a.left < b.left;
}

// The visible rectangles, ordered by top row and left column.
std::vector<std::size_t> visible_order(const wm_rects& rs) {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < rs.size(); ++i)
        if (rs[i].obscurer == 0)
            v.push_back(i);
    std::sort(v.begin(), v.end(), [&](std::size_t a, std::size_t b) { return by_top_left(rs[a], rs[b]); });
    return v;
}

// The visible rectangle starting at (row, col), or -1.
long visible_at(const wm_rects& rs, int64_t row, int32_t col) {
    for (std::size_t i = 0; i < rs.size(); ++i)
        if (rs[i].obscurer == 0 && rs[i].top == row && rs[i].left == col)
            return static_cast<long>(i);
    return -1;
}

}  // namespace

uint32_t wm_wnd_handle(TWND* w) {
    if (w == nullptr)
        return 0;
    if (w->hid == 0) {
        auto it = std::find(handles.begin(), handles.end(), nullptr);
        if (it == handles.end())
            it = handles.insert(handles.end(), nullptr);
        *it = w;
        w->hid = static_cast<uint32_t>(it - handles.begin()) + 1;
    }
    return w->hid;
}

TWND* wm_wnd_of(uint32_t h) { return h == 0 || h > handles.size() ? nullptr : handles[h - 1]; }

void wm_wnd_forget(TWND* w) {
    if (w != nullptr && w->hid != 0 && w->hid <= handles.size())
        handles[w->hid - 1] = nullptr;
    if (w != nullptr)
        w->hid = 0;
}

int wm_row_band_width(const wm_rects& rs, int32_t t, int32_t* h) {
    int64_t best = INT64_MAX;
    int64_t first_h = -1;
    bool differ = false;
    for (std::size_t i : visible_order(rs)) {
        const wm_rect& r = rs[i];
        if (r.top != t)
            continue;
        if (first_h < 0)
            first_h = height(r);
        else if (height(r) != first_h)
            differ = true;
        int64_t chain = height(r);
        const wm_rect* cur = &r;
        for (;;) {
            const long b = visible_at(rs, int64_t{cur->bottom} + 1, cur->left);
            if (b < 0 || rs[b].owner != r.owner || width(rs[b]) != width(r))
                break;
            chain += height(rs[b]);
            cur = &rs[b];
        }
        best = std::min(best, chain);
    }
    if (first_h < 0)
        return 0;
    *h = static_cast<int32_t>(std::min<int64_t>(best, INT32_MAX));
    return differ || first_h != best ? 2 : 1;
}

void wm_limit_rect(wm_rects& rs) {
    int64_t t = 1;
    while (t <= INT32_MAX) {
        int32_t h = 0;
        const int band = wm_row_band_width(rs, static_cast<int32_t>(t), &h);
        if (band == 0)
            break;
        if (band == 2) {
            for (std::size_t i : visible_order(rs)) {
                if (rs[i].top != t || height(rs[i]) == h)
                    continue;
                wm_rect e = rs[i];
                rs[i].obscurer = UINT32_MAX;  // taken out; removed below
                // Absorb the rectangles below a shorter one until the band's height is reached.
                while (height(e) < h) {
                    const long b = visible_at(rs, int64_t{e.bottom} + 1, e.left);
                    if (b < 0)
                        break;
                    e.bottom = rs[b].bottom;
                    e.new_vis = static_cast<uint8_t>(e.new_vis | rs[b].new_vis);
                    rs[b].obscurer = UINT32_MAX;
                }
                if (height(e) > h) {
                    wm_rect rest = e;
                    rest.top = static_cast<int32_t>(t + h);
                    rs.push_back(rest);
                }
                e.bottom = static_cast<int32_t>(t + h - 1);
                rs.push_back(e);
            }
            std::erase_if(rs, [](const wm_rect& r) { return r.obscurer == UINT32_MAX; });
        }
        t += h;
    }
}

void wm_merge_rect(wm_rects& rs) {
    const std::vector<std::size_t> order = visible_order(rs);
    std::vector<wm_rect> out;
    for (std::size_t i = 0; i < rs.size(); ++i)
        if (rs[i].obscurer != 0)
            out.push_back(rs[i]);
    for (std::size_t k = 0; k < order.size();) {
        std::size_t e = k + 1;
        while (e < order.size() && rs[order[e]].top == rs[order[k]].top &&
               rs[order[e]].owner == rs[order[k]].owner && rs[order[e]].left == rs[order[e - 1]].right + 1)
            ++e;
        int64_t h = INT64_MAX;
        uint8_t nv = 0;
        for (std::size_t j = k; j < e; ++j) {
            h = std::min(h, height(rs[order[j]]));
            nv = static_cast<uint8_t>(nv | rs[order[j]].new_vis);
        }
        wm_rect m = rs[order[k]];
        m.right = rs[order[e - 1]].right;
        m.bottom = static_cast<int32_t>(m.top + h - 1);
        m.new_vis = nv;
        out.push_back(m);
        for (std::size_t j = k; j < e; ++j) {
            const wm_rect& r = rs[order[j]];
            if (height(r) > h) {
                wm_rect lower = r;
                lower.top = static_cast<int32_t>(r.top + h);
                out.push_back(lower);
            }
        }
        k = e;
    }
    rs = std::move(out);
    wm_limit_rect(rs);
}

void wm_rect_place(wm_rects& rs, uint32_t w, int32_t top, int32_t left, int32_t bottom, int32_t right) {
    wm_rect win;
    win.owner = w;
    win.top = top;
    win.left = left;
    win.bottom = bottom;
    win.right = right;
    win.new_vis = 1;
    std::vector<wm_rect> add, parts;
    for (wm_rect& e : rs) {
        if (e.obscurer != 0 || !split(win, e, parts))
            continue;
        if (parts.size() == 1) {
            e.obscurer = w;
            continue;
        }
        e.obscurer = UINT32_MAX;
        parts[0].obscurer = w;
        for (const wm_rect& p : parts)
            add.push_back(p);
    }
    std::erase_if(rs, [](const wm_rect& r) { return r.obscurer == UINT32_MAX; });
    rs.insert(rs.end(), add.begin(), add.end());
    rs.push_back(win);
    wm_limit_rect(rs);
}

void wm_rect_remove(wm_rects& rs, uint32_t w) {
    std::vector<wm_rect> own;
    for (const wm_rect& r : rs)
        if (r.owner == w)
            own.push_back(r);
    std::erase_if(rs, [&](const wm_rect& r) { return r.owner == w; });
    std::vector<wm_rect> parts;
    for (const wm_rect& o : own) {
        std::vector<wm_rect> next;
        for (const wm_rect& e : rs) {
            if (e.obscurer != w || !split(o, e, parts)) {
                next.push_back(e);
                continue;
            }
            // The pieces outside o stay hidden by another part of w; the
            // piece under o is now hidden by what hid o, or visible again.
            for (std::size_t i = 1; i < parts.size(); ++i)
                next.push_back(parts[i]);
            wm_rect in = parts[0];
            in.obscurer = o.obscurer;
            if (o.obscurer == 0)
                in.new_vis = 1;
            next.push_back(in);
        }
        rs = std::move(next);
    }
    wm_merge_rect(rs);
}

// ---------------------------------------------------------------------------
// The surface's rectangle file.
// ---------------------------------------------------------------------------

void wm_put_rect(uint8_t* rec, const wm_rect& r) {
    std::fill(rec, rec + srf_rect_rec::size, uint8_t{0});
    put_u32(rec, srf_rect_rec::obscurer, r.obscurer);
    put_u32(rec, srf_rect_rec::owner, r.owner);
    put_u32(rec, srf_rect_rec::top, static_cast<uint32_t>(r.top));
    put_u32(rec, srf_rect_rec::left, static_cast<uint32_t>(r.left));
    put_u32(rec, srf_rect_rec::bottom, static_cast<uint32_t>(r.bottom));
    put_u32(rec, srf_rect_rec::right, static_cast<uint32_t>(r.right));
    put_u32(rec, srf_rect_rec::rows, static_cast<uint32_t>(std::min<int64_t>(height(r), INT32_MAX)));
    put_u32(rec, srf_rect_rec::cols, static_cast<uint32_t>(std::min<int64_t>(width(r), INT32_MAX)));
    rec[srf_rect_rec::new_vis] = r.new_vis;
}

wm_rect wm_get_rect(const uint8_t* rec) {
    wm_rect r;
    r.obscurer = get_u32(rec, srf_rect_rec::obscurer);
    r.owner = get_u32(rec, srf_rect_rec::owner);
    r.top = static_cast<int32_t>(get_u32(rec, srf_rect_rec::top));
    r.left = static_cast<int32_t>(get_u32(rec, srf_rect_rec::left));
    r.bottom = static_cast<int32_t>(get_u32(rec, srf_rect_rec::bottom));
    r.right = static_cast<int32_t>(get_u32(rec, srf_rect_rec::right));
    r.new_vis = rec[srf_rect_rec::new_vis];
    return r;
}

wm_rects wm_load_rects(TSRF* s) {
    wm_rects rs;
    if (s == nullptr || s->rects == nullptr)
        return rs;
    uint8_t rec[srf_rect_rec::size];
    arb* a = s->rects;
    a->rec = rec;
    a->key_no = 0;
    a->flags = AF_FIRST;
    if (!fm_start(a))
        checkstat(a->status, "make_rect() - bad start", MODULE, __LINE__);
    for (;;) {
        a->flags = 0;
        if (!fm_rdnxt(a))
            break;
        rs.push_back(wm_get_rect(rec));
    }
    return rs;
}

void wm_store_rects(TSRF* s, const wm_rects& rs) {
    arb* a = s->rects;
    if (!fm_del_all(a))
        checkstat(a->status, "make_rect - delete", MODULE, __LINE__);
    uint8_t rec[srf_rect_rec::size];
    for (const wm_rect& r : rs) {
        wm_put_rect(rec, r);
        a->rec = rec;
        a->flags = 0;
        a->data_len = 0;
        if (!fm_write(a))
            checkstat(a->status, "make_rect() - write", MODULE, __LINE__);
    }
}

void make_rect(TWND* w) {
    TSRF* s = w->srf;
    if (s == nullptr || s->rects == nullptr)
        return;
    wm_rects rs = wm_load_rects(s);
    wm_rect_place(rs, wm_wnd_handle(w), w->def.row, w->def.col, w->bottom, w->right);
    wm_store_rects(s, rs);
}

void wm_release_rect(TWND* w) {
    TSRF* s = w->srf;
    if (s == nullptr || s->rects == nullptr || w->hid == 0)
        return;
    wm_rects rs = wm_load_rects(s);
    wm_rect_remove(rs, w->hid);
    wm_store_rects(s, rs);
}

// The visible rectangle of a surface at a position: two keyed reads on
// (obscurer, bottom, right).  The first rectangle whose corner is not before
// the position names the band (its bottom row); in banded form the band's
// first rectangle whose right column is not left of the column holds it.
int wm_find_vis_rect(TSRF* s, int32_t row, int32_t col, wm_rect* out) {
    if (s == nullptr || s->rects2 == nullptr)
        return 0;
    uint8_t rec[srf_rect_rec::size];
    arb* a = s->rects2;
    int32_t bottom = row;
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(std::begin(rec), std::end(rec), uint8_t{0});
        put_u32(rec, srf_rect_rec::bottom, static_cast<uint32_t>(bottom));
        put_u32(rec, srf_rect_rec::right, static_cast<uint32_t>(col));
        a->rec = rec;
        PROTO_FULL(a, 2, rec);
        a->key_no = 2;
        a->flags = 0;
        if (!fm_start(a))
            return 0;
        a->flags = 0;
        a->data_len = 0;
        if (!fm_rdnxt(a) || get_u32(rec, srf_rect_rec::obscurer) != 0)
            return 0;
        bottom = static_cast<int32_t>(get_u32(rec, srf_rect_rec::bottom));
    }
    out->obscurer = 0;
    out->owner = get_u32(rec, srf_rect_rec::owner);
    out->top = static_cast<int32_t>(get_u32(rec, srf_rect_rec::top));
    out->left = static_cast<int32_t>(get_u32(rec, srf_rect_rec::left));
    out->bottom = bottom;
    out->right = static_cast<int32_t>(get_u32(rec, srf_rect_rec::right));
    out->new_vis = rec[srf_rect_rec::new_vis];
    return out->top <= row && out->left <= col ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Placing windows on surfaces, activation.
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void wm2_fatal(int line, const char* text) {
    os_report(MODULE, line, "%s", text);
    os_jump(TRAP_ABORT);
}

}  // namespace

int wm_place_pos(int32_t srows, int32_t scols, int32_t rows, int32_t cols, int32_t row, int32_t col, int32_t* top,
                 int32_t* left) {
    // A row of 0 centres the window (halves rounded down), a negative row
    // counts from the surface's bottom; a negative column puts the right
    // edge on the surface's last column.
    *top = row != 0 ? (row < 0 ? srows + row : row) : srows / 2 - (rows / 2 - 1);
    *left = col != 0 ? (col < 0 ? scols - cols + 1 : col) : scols / 2 - (cols / 2 - 1);
    return *top >= 1 && *left >= 1 ? 1 : 0;
}

int wm_reattach(TWND* w, TSRF* s, int32_t row, int32_t col) {
    if (w == nullptr)
        wm2_fatal(__LINE__, "wm_reattach  - bad  reg");
    if (s == nullptr)
        wm2_fatal(__LINE__, "wm_reattach  - bad  srf");
    if (w->srf != nullptr)
        wm_detach(w, 0);
    int32_t top = 0, left = 0;
    if (!wm_place_pos(s->rows, s->cols, w->def.rows, w->def.cols, row, col, &top, &left)) {
        w->status = WM_ST_OFF_SURFACE;
        return 0;
    }
    const int32_t drow = top - w->def.row, dcol = left - w->def.col;
    w->def.row = top;
    w->def.col = left;
    w->bottom = top + w->def.rows - 1;
    w->right = left + w->def.cols - 1;
    for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
        r->top += drow;
        r->bottom += drow;
        r->left += dcol;
        r->right += dcol;
    }
    s->changed = 1;
    w->flags |= 0x01;
    ++s->wnd_cnt;
    w->srf = s;
    w->srf_prev = s->wnd_last;
    w->srf_next = nullptr;
    (s->wnd_last != nullptr ? s->wnd_last->srf_next : s->wnd_first) = w;
    s->wnd_last = w;
    make_rect(w);
    return 1;
}

int wm_deactv(TWND* w) {
    if (w == nullptr)
        wm2_fatal(__LINE__, "wm_deactv  - bad  reg");
    if ((w->flags & 0x10) == 0)
        w->flags |= 0x11;
    return 1;
}

int wm_actv(TWND* w) {
    if (w == nullptr)
        wm2_fatal(__LINE__, "wm_actv  - bad  reg");
    if ((w->flags & 0x10) != 0) {
        w->flags &= static_cast<uint8_t>(~0x10);
        w->flags |= 0x01;
    }
    return 1;
}

TREG* find_treg(TWND* w, uint32_t n) {
    if (n == 0 || n > w->reg_cnt)
        return nullptr;
    if (n == w->cur_reg && w->cur != nullptr)
        return w->cur;
    // Walk from whichever of the first, the last or the current region is nearest.
    TREG* r = nullptr;
    uint32_t at = 0;
    bool forward = true;
    const uint32_t cnt = w->reg_cnt;
    if (w->cur != nullptr && w->cur_reg != 0) {
        const uint32_t c = w->cur_reg;
        if (n > c) {
            if (n - c < cnt - n) {
                r = w->cur, at = c;
            } else {
                r = w->reg_last, at = cnt, forward = false;
            }
        } else if (c - n < n - 1) {
            r = w->cur, at = c, forward = false;
        } else {
            r = w->reg_first, at = 1;
        }
    } else if (n > cnt / 2) {
        r = w->reg_last, at = cnt, forward = false;
    } else {
        r = w->reg_first, at = 1;
    }
    while (r != nullptr && at != n) {
        r = forward ? r->next : r->prev;
        at = forward ? at + 1 : at - 1;
    }
    return r;
}

int SET_CUR_REG(TWND* w) {
    if (w->reg_no != 0 && w->reg_no == w->cur_reg)
        return 1;
    w->cur = find_treg(w, w->reg_no);
    if (w->cur == nullptr) {
        os_report(MODULE, __LINE__, "%s", "SET_CUR_REG() - bad reg no.");
        w->cur_reg = 0;
        w->status = WM_ST_NO_REGION;
        w->cur_reg = w->reg_no;
        return 0;
    }
    w->cur_reg = w->reg_no;
    return 1;
}

// ---------------------------------------------------------------------------
// Region layout.
// ---------------------------------------------------------------------------

// Places region r after region p in p's window by the window's scroll type:
// r's across index, row and visible rows (all 0 when r is not visible).
void get_rel_pos(const TREG* p, TREG* r) {
    const TWND* w = p->wnd;
    auto hide = [&]() { r->across = 0, r->row = 0, r->vis_rows = 0; };
    auto at = [&](int across, int row, int vis) {
        r->across = static_cast<uint16_t>(across);
        r->row = static_cast<uint16_t>(row);
        r->vis_rows = static_cast<uint16_t>(vis);
    };
    if (p->across == 0 || p->vis_rows == 0) {
        hide();
        return;
    }
    const int reg_rows = w->def.reg_rows, wrows = w->def.rows;
    const bool last_col = p->across >= w->across;
    switch (w->def.scroll) {
    case 0:
    case 1:
        if (p->row + reg_rows > w->vis_rows) {
            if (last_col)
                hide();
            else
                at(p->across + 1, 1, reg_rows);
        } else {
            at(p->across, p->row + reg_rows, reg_rows);
        }
        break;
    case 2:
        if (!last_col)
            at(p->across + 1, p->row, reg_rows);
        else if (p->row + reg_rows > w->vis_rows)
            hide();
        else
            at(1, p->row + reg_rows, reg_rows);
        break;
    case 3:
        if (p->row + p->rows + r->rows - 1 > wrows) {
            if (last_col)
                hide();
            else
                at(p->across + 1, 1, r->rows);
        } else {
            at(p->across, p->row + p->rows, r->rows);
        }
        break;
    case 4: {
        // A region may run past the window's bottom and continue at the top
        // of the next column of regions; the next one starts where it ends.
        const int32_t shown = p->rows - p->hidden;  // the first region may have rows scrolled out
        if (p->row + shown - 1 >= wrows) {
            if (last_col) {
                hide();
                return;
            }
            at(p->across + 1, p->row + shown - wrows, 0);
        } else {
            at(p->across, p->row + p->vis_rows, 0);
        }
        const bool cut = r->across >= w->across && r->row + r->rows - 1 > wrows;
        r->vis_rows = static_cast<uint16_t>(cut ? wrows - r->row + 1 : r->rows);
        break;
    }
    default:
        wm2_fatal(__LINE__, "get_rel_pos() - bad scroll type");
    }
}

// ---------------------------------------------------------------------------
// Panning the logical surface under the screen.
// ---------------------------------------------------------------------------

int wm_pan_origin(const TSRF* phys, TSRF* log, int key, uint8_t pan_flags, int32_t trows, int32_t tcols) {
    if (pan_flags == 0 || log == nullptr)
        return 1;
    int32_t row = log->origin_row, col = log->origin_col;
    // The largest bottom row and right column of the logical surface's
    // windows; a window that runs to the end of the plane does not count.
    auto largest = [&](bool bottom) {
        int32_t m = 0;
        for (const TWND* w = log->wnd_first; w != nullptr; w = w->srf_next) {
            const int32_t v = bottom ? w->bottom : w->right;
            if (v != INT32_MAX)
                m = std::max(m, v);
        }
        return m;
    };
    const int32_t prows = phys != nullptr ? phys->rows : trows, pcols = phys != nullptr ? phys->cols : tcols;
    switch (key) {
    case WM_PAN_TOP: row = 0; break;
    case WM_PAN_BOTTOM: row = prows - largest(true) - 1; break;
    case WM_PAN_LT_MRGN: col = 0; break;
    case WM_PAN_RT_MRGN: col = pcols - largest(false) - 1; break;
    case WM_PAN_UP_ONE: row += 1; break;
    case WM_PAN_UP_SCRN: row += trows / 2; break;
    case WM_PAN_DN_ONE: row -= 1; break;
    case WM_PAN_DN_SCRN: row -= trows / 2; break;
    case WM_PAN_LT_ONE: col += 1; break;
    case WM_PAN_LT_SCRN: col += tcols / 2; break;
    case WM_PAN_RT_ONE: col -= 1; break;
    case WM_PAN_RT_SCRN: col -= tcols / 2; break;
    case WM_FIND_PATTERN: break;
    default: wm2_fatal(__LINE__, "pan_scr() - unexpected case switch");
    }
    if ((pan_flags & 0x02) == 0)
        log->origin_row = std::min(row, 0);
    log->origin_col = std::min(col, 0);
    return 1;
}
