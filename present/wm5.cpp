// Window manager: the screen rectangles, the rebuild and the show loop.
//
// The screen is cut into visible rectangles that name the surface and the
// window shown at each piece of the terminal: rows 1 to terminal rows - 3
// show the physical surface with the logical surface seen through where
// the physical one has no window; the last three rows show the root
// surface (status line, message line, status messages).  A rebuild walks
// these rectangles and sends only what changed: the rows whose flags are
// set, whole rectangles that became visible, block moves for regions that
// scrolled, and clears for what became empty.
//
// The show loop prepares the screen, hands one input step at a time to
// the terminal layer, handles the message key and the pan keys itself,
// converts the items the user edited back into their values and returns
// every other key to the caller.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "foundation/com.h"
#include "present/wm.h"

wm_term_count wm_writes;
// Set by wm_show after its first input step; until then the status message functions do nothing.
uint8_t wm_is_up = 0;

namespace {

const char* const MODULE = "WM1.C";

[[noreturn]] void fatal(int line, const char* text) {
    os_report(MODULE, line, "%s", text);
    os_jump(TRAP_ABORT);
}

// The result of the last build, in order of bottom row and right column. Hits from wm_item_at
// point into it, so they last only until the next build.
std::vector<wm_trect> trects;
// What the last build was made from. bld_trect compares these with the new request to tell whether
// the rectangles still hold; the pointers are compared and not followed.
TSRF* built_phys = nullptr;
TSRF* built_log = nullptr;
int32_t built_origin[2] = {0, 0};
bool built_once = false;
// Stands in for tm_get_input while it is set; null goes back to the terminal layer's own input.
wm_input_fn input_fn = nullptr;
// One request serves every step: the terminal layer returns key and cursor in it, and unless pos()
// places the cursor anew the position carries over into the next step.
tm_req req;

int trows() { return wm.trm.size[0][0]; }
int tcols() { return wm.trm.size[0][1]; }

// The terminal layer: every screen operation of the window manager goes
// through these, which count what they send.
int term_upd(const tm_row_upd* u) {
    ++wm_writes.rows;
    return tm_upd_scr(&wm.trm, u);
}

// Moves or clears a block of the screen: kind 0 moves up, 1 down, 2 left and 3 right. Moving up by
// the full number of rows clears the block. Empty blocks and counts below 1 are dropped here, so
// callers need not test for them.
void term_scroll(int32_t top, int32_t left, int32_t rows, int32_t cols, int kind, int count) {
    if (rows < 1 || cols < 1 || count < 1)
        return;
    ++wm_writes.moves;
    const int32_t origin[2] = {top, left};
    const int32_t size[2] = {rows, cols};
    tm_scroll(&wm.trm, origin, size, kind, count);
}

int term_input(tm_req* r) { return input_fn != nullptr ? input_fn(r) : tm_get_input(r); }

// Both ends are inclusive, so rectangles that share a single row or column already meet.
bool meets(const wm_rect& a, int32_t top, int32_t left, int32_t bottom, int32_t right) {
    return a.top <= bottom && top <= a.bottom && a.left <= right && left <= a.right;
}

// A screen rectangle carries two sets of bounds of the same size: r in surface coordinates, and
// top to right in terminal coordinates. Drawing and cursor lookup convert by the difference of
// their top left corners.
void put_trect(const wm_rect& r, uint8_t kind, int32_t stop, int32_t sleft, int32_t sbottom, int32_t sright) {
    wm_trect t;
    t.r = r;
    t.r.obscurer = 0;
    t.kind = kind;
    t.top = stop;
    t.left = sleft;
    t.bottom = sbottom;
    t.right = sright;
    trects.push_back(t);
}

// Cuts a rectangle of the physical surface (or of the empty screen) against the logical surface.
void bld_log_trect(wm_rect t, TSRF* B) {
    // The physical area ends above the last three rows, which belong to the root surface; on 24
    // rows it ends at row 21.
    t.bottom = std::min<int32_t>(t.bottom, trows() - 3);
    t.right = std::min<int32_t>(t.right, tcols());
    if (t.bottom < t.top || t.right < t.left)
        return;
    // The physical surface starts at the terminal's row 1, column 1, so without a logical surface
    // both sets of bounds are the same.
    if (B == nullptr) {
        put_trect(t, 4, t.top, t.left, t.bottom, t.right);
        return;
    }
    const int32_t orow = B->origin_row, ocol = B->origin_col;
    // The rectangle in logical coordinates: with origin_row 5, screen row 8 is logical row 3.
    const int32_t top = t.top - orow, left = t.left - ocol, bottom = t.bottom - orow, right = t.right - ocol;
    wm_rects rs = wm_load_rects(B);
    bool cleared = false;
    for (wm_rect& e : rs) {
        if (e.obscurer != 0 || !meets(e, top, left, bottom, right))
            continue;
        wm_rect x = e;
        x.top = std::max(e.top, top);
        x.left = std::max(e.left, left);
        x.bottom = std::min(e.bottom, bottom);
        x.right = std::min(e.right, right);
        x.new_vis = static_cast<uint8_t>(e.new_vis | t.new_vis);
        const int32_t st = x.top + orow, sl = x.left + ocol, sb = x.bottom + orow, sr = x.right + ocol;
        // Where the physical surface has no window but the logical one does, the piece is of kind
        // 5 and keeps logical coordinates. Otherwise it is of kind 4, with the physical owner and
        // physical coordinates, so a physical window hides the logical one behind it.
        if (t.owner == 0 && e.owner != 0) {
            put_trect(x, 5, st, sl, sb, sr);
        } else {
            x.owner = t.owner;
            x.top = st, x.left = sl, x.bottom = sb, x.right = sr;
            put_trect(x, 4, st, sl, sb, sr);
        }
        // The flag was passed on to the piece above, so it can be cleared here. The rectangles are
        // stored once after the loop, and only if a flag changed.
        if (e.new_vis != 0) {
            e.new_vis = 0;
            cleared = true;
        }
    }
    if (cleared)
        wm_store_rects(B, rs);
}

// The visible rectangles of a surface in order of top row and left column.
std::vector<wm_rect> visible_rects(TSRF* s) {
    wm_rects rs = wm_load_rects(s);
    std::vector<wm_rect> v;
    for (const wm_rect& r : rs)
        if (r.obscurer == 0)
            v.push_back(r);
    std::sort(v.begin(), v.end(),
              [](const wm_rect& a, const wm_rect& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    return v;
}

void clear_new_vis(TSRF* s) {
    wm_rects rs = wm_load_rects(s);
    bool any = false;
    for (wm_rect& r : rs)
        if (r.new_vis != 0 && r.obscurer == 0) {
            r.new_vis = 0;
            any = true;
        }
    if (any)
        wm_store_rects(s, rs);
}

// The screen rectangles written to the "TR" file, which holds what the
// last rebuild left: the file is replaced as a whole after each build and
// after the rebuild has cleared the newly-visible flags.
void store_trects(const char* what) {
    // Without a file the rectangles live in memory alone, which is enough for the rebuild itself.
    arb* a = wm_trect_file();
    if (a == nullptr)
        return;
    if (!fm_del_all(a))
        checkstat(a->status, "bld_trect() - del all failed", MODULE, __LINE__);
    uint8_t rec[trect_rec::size];
    for (const wm_trect& t : trects) {
        wm_put_rect(rec, t.r);
        rec[trect_rec::kind] = t.kind;
        // The three bytes after the kind are set to zero so that the record holds no leftover
        // stack bytes.
        rec[trect_rec::kind + 1] = rec[trect_rec::kind + 2] = rec[trect_rec::kind + 3] = 0;
        put_u32(rec, trect_rec::scr_top, static_cast<uint32_t>(t.top));
        put_u32(rec, trect_rec::scr_left, static_cast<uint32_t>(t.left));
        put_u32(rec, trect_rec::scr_bottom, static_cast<uint32_t>(t.bottom));
        put_u32(rec, trect_rec::scr_right, static_cast<uint32_t>(t.right));
        // The record pointer leads to a local buffer and holds only until this function returns;
        // users of the file set it again first, as wm_read_trects does.
        a->rec = rec;
        a->flags = 0;
        a->data_len = 0;
        if (!fm_write(a))
            checkstat(a->status, what, MODULE, __LINE__);
    }
}

}  // namespace

const std::vector<wm_trect>& wm_trects() { return trects; }

// Reads the stored rectangles back in the order of key 0, up to the first read that fails. The
// list is empty when there is no file.
std::vector<wm_trect> wm_read_trects() {
    std::vector<wm_trect> out;
    arb* a = wm_trect_file();
    if (a == nullptr)
        return out;
    uint8_t rec[trect_rec::size];
    a->rec = rec;
    a->key_no = 0;
    a->flags = AF_FIRST;
    if (!fm_start(a))
        checkstat(a->status, "upd_scr() - start failed", MODULE, __LINE__);
    for (;;) {
        a->flags = 0;
        if (!fm_rdnxt(a))
            break;
        wm_trect t;
        t.r = wm_get_rect(rec);
        t.kind = rec[trect_rec::kind];
        t.top = static_cast<int32_t>(get_u32(rec, trect_rec::scr_top));
        t.left = static_cast<int32_t>(get_u32(rec, trect_rec::scr_left));
        t.bottom = static_cast<int32_t>(get_u32(rec, trect_rec::scr_bottom));
        t.right = static_cast<int32_t>(get_u32(rec, trect_rec::scr_right));
        out.push_back(t);
    }
    return out;
}

void wm_set_input(wm_input_fn f) { input_fn = f; }

// Cuts the screen anew unless nothing that shapes it has changed: the same surfaces, the same
// logical origin and no changed mark on the three surfaces. The origin counts because panning
// shifts the pieces without changing a surface.
int bld_trect(wm_show_blk* b) {
    TSRF* A = b->phys;
    TSRF* B = b->log;
    TSRF* R = wm.root;
    if (built_once && A == built_phys && B == built_log &&
        (B == nullptr || (B->origin_row == built_origin[0] && B->origin_col == built_origin[1])) &&
        (A == nullptr || !A->changed) && (B == nullptr || !B->changed) && (R == nullptr || !R->changed))
        return 1;
    trects.clear();
    const int32_t last = trows() - 3;
    if (A != nullptr) {
        for (wm_rect v : visible_rects(A)) {
            // The rectangles come sorted by top row, so the first one below the area ends the
            // loop. The column test can only skip, since a later rectangle may lie further left.
            if (v.top > last)
                break;
            if (v.left > tcols())
                continue;
            // After a switch to another physical surface the terminal still shows the old one, so
            // each piece counts as newly visible.
            if (A != built_phys)
                v.new_vis = 1;
            bld_log_trect(v, B);
        }
        // Cleared after the pieces have taken their copy; otherwise the next build would clear and
        // redraw the same places again.
        clear_new_vis(A);
    } else {
        wm_rect v;
        v.top = 1;
        v.left = 1;
        v.bottom = last;
        v.right = tcols();
        // The empty area needs clearing on the first build, or when a physical surface was shown
        // there before.
        v.new_vis = static_cast<uint8_t>(!built_once || built_phys != nullptr ? 1 : 0);
        bld_log_trect(v, B);
    }
    if (R != nullptr) {
        for (wm_rect v : visible_rects(R)) {
            if (v.top > 3 || v.left > tcols())
                continue;
            v.bottom = std::min<int32_t>(v.bottom, 3);
            v.right = std::min<int32_t>(v.right, tcols());
            // Rows 1 to 3 of the root surface go to the last three terminal rows: on 24 rows, row
            // 1 stands at 22.
            put_trect(v, 7, v.top + trows() - 3, v.left, v.bottom + trows() - 3, v.right);
        }
        clear_new_vis(R);
    }
    built_phys = A;
    built_log = B;
    built_origin[0] = B != nullptr ? B->origin_row : 0;
    built_origin[1] = B != nullptr ? B->origin_col : 0;
    built_once = true;
    // Kept for wm_show_again and wm_clear_stat, which show the same pair of surfaces.
    wm.last_phys = A;
    wm.last_log = B;
    for (TSRF* s : {A, B, R})
        if (s != nullptr)
            s->changed = 0;
    std::sort(trects.begin(), trects.end(), [](const wm_trect& x, const wm_trect& y) {
        return x.bottom != y.bottom ? x.bottom < y.bottom : x.right < y.right;
    });
    store_trects("bld_trect() - bad write");
    return 1;
}

namespace {

// Draws rows fr..lr and columns fc..lc of region e (region coordinates)
// through rectangle t; the region's row 1 and column 1 stand at surface
// row base_row and column base_col.
void upd_rect(const wm_trect& t, TREG* e, int32_t fr, int32_t lr, int32_t fc, int32_t lc, bool force,
              int32_t base_row, int32_t base_col) {
    TWND* w = e->wnd;
    // Window flag 0x10 holds back the characteristic bits 0x1245; they stay in the runs and are
    // dropped only from what is sent.
    const uint32_t keep = (w->flags & 0x10) != 0 ? 0xFFFFEDBAu : 0xFFFFFFFFu;
    std::vector<tm_chr> runs;
    for (int32_t row = fr; row <= lr; ++row) {
        // A row is skipped only when the drawing is not forced, the rectangle is not new, the
        // region was on screen at the last rebuild and the row has no mark.
        if (!force && t.r.new_vis == 0 && e->old_across != 0 && e->row_flags[row - 1] == 0)
            continue;
        runs.clear();
        if (w->data != nullptr)
            for (const wm_run& x : w->data->runs) {
                if (x.reg != e || x.row != row || x.box() || x.last < fc || x.first > lc)
                    continue;
                // Runs are cut to the drawn columns: a run 3-12 drawn through columns 5-10 is sent
                // as column 1, length 6.
                const int32_t from = std::max(x.first, fc);
                tm_chr c;
                c.col = static_cast<uint16_t>(from - fc + 1);
                c.len = static_cast<uint16_t>(std::min(x.last, lc) - from + 1);
                // Bit 0x04 is dropped when the run's first column lies left of the part drawn.
                c.mask = x.mask & keep;
                if (x.first < fc)
                    c.mask &= ~0x04u;
                c.colour = x.colour;
                runs.push_back(c);
            }
        // Surface position of the region cell, then the screen.
        const int32_t srow = base_row + row - 1 - t.r.top + t.top;
        const int32_t scol = base_col + fc - 1 - t.r.left + t.left;
        // The run columns were relative to the drawn part and now become screen columns: column 1
        // of a part starting at screen column 21 becomes 21.
        for (tm_chr& c : runs)
            c.col = static_cast<uint16_t>(c.col + scol - 1);
        tm_row_upd u;
        u.len = static_cast<uint16_t>(lc - fc + 1);
        // The text is not copied: the pointer leads into the region's own text at the first column
        // drawn.
        u.text = e->text + (row - 1) * e->cols + fc - 1;
        u.row = srow;
        u.col = scol;
        u.runs = runs.empty() ? nullptr : runs.data();
        u.run_count = static_cast<uint16_t>(runs.size());
        if (!term_upd(&u))
            fatal(__LINE__, "upd_rect() - tm_upd_scr failed");
    }
}

// The part of region e inside rectangle t, drawn.
void draw_reg(const wm_trect& t, TREG* e, bool force) {
    const int32_t top = std::max(e->top, t.r.top), bottom = std::min(e->bottom, t.r.bottom);
    const int32_t left = std::max(e->left, t.r.left), right = std::min(e->right, t.r.right);
    if (top > bottom || left > right)
        return;
    // Rows scrolled out at the top shift the text. With top 5 and hidden 2, surface row 5 shows
    // region row 3, so row 1 would stand at surface row 3, the base passed on.
    upd_rect(t, e, top - e->top + 1 + e->hidden, bottom - e->top + 1 + e->hidden, left - e->left + 1,
             right - e->left + 1, force, e->top - e->hidden, e->left);
}

// Scroll type 4: the rows of region e that continue at the top of the
// next column of regions, drawn there through rectangle t.
void draw_over(const wm_trect& t, TREG* e, bool force) {
    const int32_t over = wm_overflow_rows(e);
    if (over == 0)
        return;
    const TWND* w = e->wnd;
    // The overflow starts at the window's first row, one region width to the right, and is cut at
    // the window's right edge.
    const int32_t part_top = w->def.row, part_left = e->left + w->def.reg_cols;
    const int32_t part_bottom = part_top + over - 1, part_right = std::min(part_left + w->def.reg_cols - 1, w->right);
    const int32_t top = std::max(part_top, t.r.top), bottom = std::min(part_bottom, t.r.bottom);
    const int32_t left = std::max(part_left, t.r.left), right = std::min(part_right, t.r.right);
    if (top > bottom || left > right)
        return;
    // Surface row of the region's row 1: the part starts with the row
    // after those shown in the region's own column.
    const int32_t base_row = part_top - (e->hidden + e->vis_rows - over);
    upd_rect(t, e, top - base_row + 1, bottom - base_row + 1, left - part_left + 1, right - part_left + 1, force,
             base_row, part_left);
}

// Sets both the text and the characteristics mark, 0x04 and 0x08.
void mark_all_rows(TREG* r) { std::memset(r->row_flags, 0x0C, static_cast<std::size_t>(r->rows)); }

bool rect_changed(const TREG* r) {
    return r->top != r->old_top || r->left != r->old_left || r->bottom != r->old_bottom || r->right != r->old_right;
}

// Screen row and column of a surface position inside rectangle t.
int32_t scr_row(const wm_trect& t, int32_t row) { return row - t.r.top + t.top; }
int32_t scr_col(const wm_trect& t, int32_t col) { return col - t.r.left + t.left; }

}  // namespace

// Brings the terminal up to date in two stages. First each rectangle is cleared, shifted or drawn
// by comparing the regions' present places with those of the last rebuild; then the present places
// are recorded as the old ones. The old values must stay untouched until the last rectangle is
// drawn, since one window may show through several.
int upd_scr(wm_show_blk* b) {
    bld_trect(b);
    for (const wm_trect& t : trects) {
        TWND* w = wm_wnd_of(t.r.owner);
        // Layout is pending (0x01) and not yet worked out (0x02). It has to be done before the
        // region positions are read below; both bits are cleared at the end.
        if (w != nullptr && (w->flags & 0x01) != 0 && (w->flags & 0x02) == 0)
            reset_wnd(w);
        // Moving the rectangle up by its full height clears it. The window's regions are then
        // drawn over blanks, and a rectangle without a window or regions is finished.
        if (t.r.new_vis != 0) {
            const int32_t rows = t.bottom - t.top + 1;
            term_scroll(t.top, t.left, rows, t.right - t.left + 1, 0, rows);
            if (w == nullptr || w->reg_first == nullptr)
                continue;
        } else if (w == nullptr) {
            continue;
        }
        // Regions whose old picture cannot be shifted into place and which are drawn in full.
        std::vector<TREG*> redraw;
        // The last rebuild's first free rows, moved with the block moves.
        std::vector<int32_t> old_free(static_cast<std::size_t>(w->across) + 1, 0);
        // Pair 0 of a column is the last rebuild's, pair 1 the present one. The copy is local
        // because the moves below adjust it, and another rectangle of the same window needs the
        // original.
        for (int c = 1; c <= w->across; ++c)
            old_free[static_cast<std::size_t>(c)] = wm_col_pair(w, c, 0)[0];
        if (t.r.new_vis == 0) {
            // A region of scroll type 4 that runs (or ran) into the next
            // column is not carried by a block move of its own column:
            // all its rows are drawn again.
            if (w->def.scroll == 4)
                for (TREG* r = w->reg_first; r != nullptr; r = r->next)
                    if (r->across != 0 && r->old_across != 0 &&
                        (wm_overflow_rows(r) != r->old_over || (r->old_over != 0 && rect_changed(r))))
                        mark_all_rows(r);
            // Block moves shift a column down to the window's bottom, so they are used only when
            // the rectangle starts at the window's corner and reaches its last row. Otherwise
            // every region that moved is drawn again.
            const bool whole = t.r.top == w->def.row && t.r.left == w->def.col && t.r.bottom == w->bottom;
            if (whole) {
                // d is how far earlier moves have already carried the rest of the column. With
                // regions at rows 1, 4 and 7 and the first growing by 2, the second needs a move
                // of 2, which takes the third along: 7 + 2 = 9 is its new place, so its difference
                // is 0 and nothing is sent.
                int32_t d = 0;
                uint16_t column = 0;
                for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
                    if (r->across == 0 || r->old_across == 0)
                        continue;
                    // Block moves shift one column of regions: a new column starts unmoved.
                    if (w->def.scroll != 2 && r->across != column) {
                        column = r->across;
                        d = 0;
                    }
                    // Scroll type 2 lays regions out from left to right, so the same reckoning
                    // runs over columns with sideways moves.
                    if (w->def.scroll == 2) {
                        if (r->top == r->old_top) {
                            const int32_t diff = r->left - (r->old_left + d);
                            if (diff != 0) {
                                // The move starts at the leftmost of the old and new places, so
                                // that it takes in both.
                                const int32_t from = std::min(r->left, r->old_left + d);
                                term_scroll(scr_row(t, r->top), scr_col(t, from), r->bottom - r->top + 1,
                                            std::min(w->right, t.r.right) - from + 1, diff < 0 ? 2 : 3, std::abs(diff));
                                d += diff;
                            }
                        } else {
                            d = 0;
                            redraw.push_back(r);
                        }
                        continue;
                    }
                    if (r->left == r->old_left) {
                        // A region's text stands where its first row would be: a
                        // first region of scroll type 4 with rows scrolled out at
                        // the top has that row above the window.
                        const int32_t now = r->top - r->hidden, before = r->old_top - r->old_hidden + d;
                        const int32_t diff = now - before;
                        if (diff != 0) {
                            // The block starts at the upper of the two places but not above the
                            // window's first row, and runs to the bottom, so the regions below
                            // move along.
                            const int32_t from = std::max(std::min(now, before), w->def.row);
                            const int32_t to = std::min(w->bottom, t.r.bottom);
                            term_scroll(scr_row(t, from), scr_col(t, r->left), to - from + 1, r->right - r->left + 1,
                                        diff > 0 ? 1 : 0, std::abs(diff));
                            d += diff;
                            // The first free row of that column has moved on the screen too;
                            // without this the strip cleared below would be wrong.
                            old_free[r->across] += diff;
                        }
                    } else {
                        // The region went to another column, which no vertical move can do. It is
                        // drawn again and the count of shifted rows starts over.
                        d = 0;
                        redraw.push_back(r);
                    }
                }
            } else {
                for (TREG* r = w->reg_first; r != nullptr; r = r->next)
                    if (r->across != 0 && rect_changed(r))
                        redraw.push_back(r);
            }
            // Columns of regions that end higher than before: clear the strip below.
            for (int c = 1; c <= w->across; ++c) {
                const int32_t now = wm_col_pair(w, c, 1)[0], before = old_free[static_cast<std::size_t>(c)];
                if (now >= before)
                    continue;
                // The pairs hold the first free row counted from the window's top. For a window at
                // row 5 with 4 now and 7 before, surface rows 5 + 4 - 1 = 8 to 5 + 7 - 2 = 10 are
                // cleared.
                const int32_t top = std::max(w->def.row + now - 1, t.r.top);
                const int32_t bottom = std::min(w->def.row + before - 2, std::min(w->bottom, t.r.bottom));
                const int32_t left = std::max(w->def.col + (c - 1) * w->def.reg_cols, t.r.left);
                const int32_t right = std::min(left + w->def.reg_cols - 1, std::min(w->right, t.r.right));
                if (top <= bottom && left <= right)
                    term_scroll(scr_row(t, top), scr_col(t, left), bottom - top + 1, right - left + 1, 0,
                                bottom - top + 1);
            }
        }
        for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
            if (r->across == 0)
                continue;
            // Regions that were merely shifted already have their text on the screen and are drawn
            // only where rows are marked.
            const bool forced = std::find(redraw.begin(), redraw.end(), r) != redraw.end();
            bool flagged = false;
            for (int i = 0; i < r->rows && !flagged; ++i)
                flagged = r->row_flags[i] != 0;
            if (t.r.new_vis != 0 || r->old_across == 0 || forced || flagged) {
                // Without force upd_rect sends just the marked rows. A region given up by the
                // block moves, or not shown before, must be sent in full.
                draw_reg(t, r, forced || r->old_across == 0);
                draw_over(t, r, forced || r->old_across == 0);
            }
        }
    }
    bool was_new = false;
    for (wm_trect& t : trects) {
        was_new = was_new || t.r.new_vis != 0;
        // bld_trect may keep these same rectangles at the next call; with the flags left on, they
        // would be cleared and drawn again each time.
        t.r.new_vis = 0;
    }
    if (was_new)
        store_trects("bld_trect() - bad write");
    for (const wm_trect& t : trects) {
        TWND* w = wm_wnd_of(t.r.owner);
        if (w == nullptr || (w->flags & 0x02) == 0)
            continue;
        // Clearing 0x02 also makes the loop take a window once, however many rectangles show it.
        w->flags &= static_cast<uint8_t>(~0x03);
        for (int c = 1; c <= w->across; ++c) {
            int32_t* last = wm_col_pair(w, c, 0);
            const int32_t* cur = wm_col_pair(w, c, 1);
            last[0] = cur[0];
            last[1] = cur[1];
        }
        // The present places become the old ones for the next rebuild, including those of regions
        // now out of view: their across of 0 makes them count as new when they come back.
        for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
            std::memset(r->row_flags, 0, static_cast<std::size_t>(r->rows));
            r->old_top = r->top, r->old_left = r->left, r->old_bottom = r->bottom, r->old_right = r->right;
            r->old_across = r->across;
            r->old_hidden = r->hidden;
            r->old_over = static_cast<uint16_t>(wm_overflow_rows(r));
        }
    }
    // Windows drawn without a layout change keep their flags cleared too.
    for (const wm_trect& t : trects)
        if (TWND* w = wm_wnd_of(t.r.owner); w != nullptr)
            for (TREG* r = w->reg_first; r != nullptr; r = r->next)
                if (r->across != 0 && r->old_across != 0)
                    std::memset(r->row_flags, 0, static_cast<std::size_t>(r->rows));
    return 1;
}

// ---------------------------------------------------------------------------
// Positions and the call-backs of the terminal layer.
// ---------------------------------------------------------------------------

namespace {

// Both bounds are inclusive and in terminal coordinates; null means that no rectangle covers the
// cell.
const wm_trect* trect_at(int32_t row, int32_t col) {
    for (const wm_trect& t : trects)
        if (t.top <= row && row <= t.bottom && t.left <= col && col <= t.right)
            return &t;
    return nullptr;
}

}  // namespace

// Finds window, region and item at a surface position. Returns 0 when no visible rectangle is
// there, and 1 with a null curs_wnd when the place belongs to no window. It also makes the region
// found the window's reg_no, which later calls depend on.
int wm_locate(TSRF* s, const int32_t pos[2], wm_show_blk* c) {
    if (s == nullptr)
        fatal(__LINE__, "wm_locate() - bad tsrf");
    if (pos == nullptr)
        fatal(__LINE__, "wm_locate() - bad local_pos");
    if (c == nullptr)
        fatal(__LINE__, "wm_locate() - bad curs");
    wm_rect r;
    c->curs_wnd = nullptr;
    // Positions count from 1, so 0 says that there is no such thing under the cursor.
    for (int32_t* p : {c->wnd_pos, c->reg_pos, c->itm_pos})
        p[0] = p[1] = 0;
    if (!wm_find_vis_rect(s, pos[0], pos[1], &r))
        return 0;
    TWND* w = wm_wnd_of(r.owner);
    if (w == nullptr)
        return 1;
    c->curs_wnd = w;
    c->wnd_pos[0] = pos[0] - w->def.row + 1;
    c->wnd_pos[1] = pos[1] - w->def.col + 1;
    wm_wreg g;
    if (find_wreg(&g, c->wnd_pos, w)) {
        w->reg_no = g.no;
        c->reg_pos[0] = g.row;
        c->reg_pos[1] = g.col;
        if (wm_run* x = find_tchr(w, g.reg, g.row, g.col); x != nullptr && x->owner != nullptr) {
            // The item is reported by its first cell, the form find_titm looks for, not by the
            // cell the cursor is on.
            c->itm_pos[0] = x->owner->top;
            c->itm_pos[1] = x->owner->left;
        }
    }
    return 1;
}

// Goes from the screen cell to surface, window, region and run, and takes the run's owner as the
// item; text without an owned run gives 0. The hit holds pointers into the rectangles and runs, so
// use it before either is rebuilt.
int wm_item_at(int32_t row, int32_t col, wm_item_hit* out) {
    const wm_trect* t = trect_at(row, col);
    if (t == nullptr)
        return 0;
    TWND* w = wm_wnd_of(t->r.owner);
    if (w == nullptr)
        return 0;
    // With the rectangle at screen row 10 showing surface row 3 and the window at surface row 2,
    // screen row 12 is window row 12 - 10 + 3 - 2 + 1 = 4.
    const int32_t pos[2] = {row - t->top + t->r.top - w->def.row + 1, col - t->left + t->r.left - w->def.col + 1};
    wm_wreg g;
    if (!find_wreg(&g, pos, w))
        return 0;
    wm_run* x = find_tchr(w, g.reg, g.row, g.col);
    if (x == nullptr || x->owner == nullptr)
        return 0;
    out->t = t;
    out->w = w;
    out->g = g;
    out->run = x;
    out->it = x->owner;
    return 1;
}

// Gives the terminal layer direct access to the text of the item under a cell counted from 0. The
// changed pointer is the item's convert field, which etoi_srf reads to find the items to convert.
int wm_get_ed(int32_t row0, int32_t col0, tm_ed* out) {
    const int32_t row = row0 + 1, col = col0 + 1;
    wm_item_hit h;
    if (!wm_item_at(row, col, &h))
        return 0;
    out->text = reinterpret_cast<char*>(h.g.reg->text + (h.g.row - 1) * h.g.reg->cols + h.g.col - 1);
    // The editable length stops at the end of the run or of the visible rectangle. With the run
    // ending 6 cells on and the rectangle 3 cells on, it is 3.
    out->cols = std::min(h.run->last - h.g.col + 1, h.t->right - col + 1);
    out->changed = &h.it->convert;
    return 1;
}

namespace {

uint8_t* item_value(cnv_blk& b) {
    if (b.value == nullptr)
        return nullptr;
    return b.indirect ? *reinterpret_cast<uint8_t**>(b.value) : b.value;
}

// REDISPLAY on an alpha item: the display text read occurrence by
// occurrence and column by column into the value, every run of blanks
// closed up to one blank, until the value is full.
int join_alpha(wm_item* it) {
    cnv_blk& b = it->cnv;
    uint8_t* v = item_value(b);
    if (v == nullptr)
        return 0;
    // Filled with blanks first, so a text shorter than the value leaves the rest blank.
    std::memset(v, ' ', b.int_len);
    std::size_t n = 0;
    // Kept across rows, so blanks at the end of one row and the start of the next close up to one
    // as well. No blank is put in between: a row filled to its last column joins directly to the
    // next.
    bool blank = false;
    const uint32_t stride = b.stride != 0 ? b.stride : b.width;
    for (uint32_t row = 0; row < std::max<uint32_t>(b.rows, 1) && n < b.int_len; ++row)
        for (uint32_t col = 0; col < b.width && n < b.int_len; ++col) {
            const char c = b.ext[row * stride + col];
            if (c == ' ') {
                if (!blank)
                    v[n++] = ' ';
                blank = true;
                continue;
            }
            blank = false;
            v[n++] = static_cast<uint8_t>(c);
        }
    return 1;
}

bool alpha_type(uint8_t t) { return t == 1 || t == 2 || t == 13; }

}  // namespace

// Runs one editing action on the item under a screen cell. Returns 0 when there is no item or the
// conversion failed; wm_show treats both as an error.
int wm_item_action(int key, int32_t row, int32_t col, TWND** to_wnd, int32_t to_reg_pos[2]) {
    wm_item_hit h;
    if (!wm_item_at(row, col, &h))
        return 0;
    h.w->reg_no = h.g.no;
    wm_item* it = h.it;
    // The position inside the item, counted from 1: in an item at row 3, column 10, region cell 4,
    // 12 is row 2, column 3.
    uint32_t orow = static_cast<uint32_t>(h.g.row - it->top + 1), ocol = static_cast<uint32_t>(h.g.col - it->left + 1);
    int r = 0;
    switch (key) {
    case WM_ACT_SPLIT: r = cv_etoi_occ(&it->cnv, orow, ocol); break;
    case WM_ACT_CLOSE_UP: r = cv_cnv_occ(&it->cnv, orow, ocol); break;
    case WM_ACT_END_PGH:
        // The call may change orow and ocol, and they are turned back into a region position so
        // that wm_show can place the cursor there.
        r = cv_cnv_occ_fill(&it->cnv, &orow, &ocol);
        if (to_wnd != nullptr)
            *to_wnd = h.w;
        if (to_reg_pos != nullptr) {
            to_reg_pos[0] = it->top + static_cast<int32_t>(orow) - 1;
            to_reg_pos[1] = it->left + static_cast<int32_t>(ocol) - 1;
        }
        break;
    case WM_ACT_REDISPLAY:
        // The text is read into the value and the value written back as text, which brings the
        // display into its regular form. The write back happens even if the reading failed.
        r = alpha_type(it->cnv.type) ? join_alpha(it) : cv_etoi(&it->cnv);
        it->cnv.change = 0;
        cv_itoe(&it->cnv);
        snap_titm(it);
        break;
    default: fatal(__LINE__, "wm_item_action() - unexpected case switch");
    }
    for (int32_t k = it->top; k <= it->bottom; ++k)
        it->reg->row_flags[k - 1] |= 0x04;
    return r;
}

// ---------------------------------------------------------------------------
// The show loop.
// ---------------------------------------------------------------------------

namespace {

// Says which of the positions in curs counts: 1 item, 2 region, 3 window, 4 physical, 5 logical, 6
// physical and logical together, 7 root surface; 0 leaves the cursor where the physical surface
// last had it.
uint8_t curs_mode = 0;
wm_show_blk curs;  // the working copy of the cursor data

// Places the cursor before input.
void pos(wm_show_blk* b) {
    TSRF* phys = b->phys;
    int32_t row = phys != nullptr ? phys->pos_row : 1, col = phys != nullptr ? phys->pos_col : 1;
    if (curs_mode == 0) {
        req.row = row;
        req.col = col;
        return;
    }
    // Each block below turns its mode into a simpler one that a later block handles, so their
    // order matters: an item on the logical surface goes from 1 to 5 and then to 4.
    if (curs_mode == 1 || curs_mode == 2 || curs_mode == 3) {
        TWND* w = curs.curs_wnd;
        if (w == nullptr)
            fatal(__LINE__, "pos() - invalid curs_reg");
        TSRF* s = w->srf;
        if (s == nullptr || (s != b->phys && s != b->log && s != wm.root))
            fatal(__LINE__, "pos()- invalid surface");
        int32_t at[2] = {0, 0};
        if (curs_mode == 3) {
            at[0] = curs.wnd_pos[0] + w->def.row - 1;
            at[1] = curs.wnd_pos[1] + w->def.col - 1;
        } else {
            // Item and region positions are relative to the region named by the window's reg_no,
            // which must be set before the call.
            TREG* r = find_treg(w, w->reg_no);
            if (r == nullptr)
                fatal(__LINE__, "pos() - bad reg_no");
            const int32_t* p = curs_mode == 1 ? curs.itm_pos : curs.reg_pos;
            if (!show_reg_pos(at, p, r))
                fatal(__LINE__, "pos() - bad position");
        }
        int32_t* dst = s == b->phys ? curs.phys_pos : s == b->log ? curs.log_pos : curs.stat_pos;
        dst[0] = at[0];
        dst[1] = at[1];
        curs_mode = s == b->phys ? 4 : s == b->log ? 5 : 7;
    }
    if (curs_mode == 6) {
        if (b->log == nullptr)
            fatal(__LINE__, "position - invalid logical surface");
        // Moves the logical surface so that its given cell falls on the given screen cell:
        // physical row 10 and logical row 4 make the origin 6.
        b->log->origin_row = curs.phys_pos[0] - curs.log_pos[0];
        b->log->origin_col = curs.phys_pos[1] - curs.log_pos[1];
        curs_mode = 4;
    }
    if (curs_mode == 5) {
        if (b->log == nullptr)
            fatal(__LINE__, "position - invalid logical surface");
        int32_t prow = curs.log_pos[0] + b->log->origin_row, pcol = curs.log_pos[1] + b->log->origin_col;
        // Automatic panning: a position beyond a limit moves to its target
        // (never past the limit), and the logical surface moves with it.
        const int32_t* lim = b->pan;  // top, left limits; bottom, right allowances; the four targets
        const int32_t last_row = trows() - 3;
        int32_t nrow = prow, ncol = pcol;
        if (prow < lim[0])
            nrow = std::max(lim[4], lim[0]);
        else if (prow >= last_row + lim[2])
            nrow = std::min(lim[2], lim[6]) + last_row;
        if (pcol < lim[1])
            ncol = std::max(lim[5], lim[1]);
        else if (pcol >= tcols() + lim[3])
            ncol = std::min(lim[3], lim[7]) + tcols();
        b->log->origin_row += nrow - prow;
        b->log->origin_col += ncol - pcol;
        curs.phys_pos[0] = nrow;
        curs.phys_pos[1] = ncol;
        curs_mode = 4;
    }
    if (curs_mode == 4) {
        row = curs.phys_pos[0];
        col = curs.phys_pos[1];
    } else if (curs_mode == 7) {
        row = curs.stat_pos[0] + trows() - 3;
        col = curs.stat_pos[1];
        curs.log_pos[0] = curs.log_pos[1] = 0;
    }
    req.row = row;
    req.col = col;
    if (phys != nullptr) {
        // Remembered on the surface, where mode 0 picks it up at the next call.
        phys->pos_row = row;
        phys->pos_col = col;
    }
}

// The message line: the first message of the file, or blanks.
void show_msg_line(arb* msgs) {
    if (wm.msg_wnd == nullptr || wm.msg_wnd->reg_first == nullptr)
        return;
    TREG* r = wm.msg_wnd->reg_first;
    std::string text;
    bool more = false;
    if (msgs != nullptr) {
        uint8_t rec[300] = {};
        msgs->rec = rec;
        msgs->key_no = 0;
        msgs->flags = AF_FIRST;
        if (fm_start(msgs)) {
            msgs->flags = 0;
            msgs->data_len = 0;
            if (fm_rdnxt(msgs)) {
                // The stored length is limited to the space in the buffer, so a longer one cannot
                // read past its end.
                const uint16_t n = std::min<uint16_t>(get_u16(rec, msg_work_rec::text_len),
                                                    static_cast<uint16_t>(sizeof rec - msg_work_rec::text));
                text.assign(reinterpret_cast<char*>(rec + msg_work_rec::text), n);
                msgs->flags = 0;
                // The second read only tells whether another message follows; its text is not
                // used.
                more = fm_rdnxt(msgs) != 0;
            }
        }
    }
    const int32_t K = r->cols;
    std::string line(static_cast<std::size_t>(K), ' ');
    std::memcpy(line.data(), text.data(), std::min<std::size_t>(text.size(), line.size()));
    // Trailing blanks go after the line was filled, so that the notice of more messages can stand
    // right behind the text.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (more && !wm_more_text().empty()) {
        const std::string& m = wm_more_text();
        std::size_t at = text.size() + 1;
        // If the notice does not fit it moves to the right end over the message's tail. With 80
        // columns, 75 characters of text and a notice of 6, it goes to offset 74 and offset 73
        // becomes a blank.
        if (at + m.size() > line.size())
            at = line.size() >= m.size() ? line.size() - m.size() : 0;
        if (at > 0)
            line[at - 1] = ' ';
        line.replace(at, std::min(m.size(), line.size() - at), m.substr(0, line.size() - at));
    }
    if (std::memcmp(r->text, line.data(), line.size()) != 0) {
        std::memcpy(r->text, line.data(), line.size());
        r->row_flags[0] |= 0x04;
    }
    wm_run c;
    c.reg = r;
    c.row = c.bottom = 1;
    c.first = 1;
    c.last = K;
    // Painted under the mask 0x50, so that 0x40 for a text and 0x10 for an empty line replace each
    // other and other bits stay.
    c.mask = text.empty() ? 0x10 : 0x40;
    upd_tchr(wm.msg_wnd, c, 0x50);
}

void count_boxes(wm_show_blk* b, std::vector<tm_box>& boxes, std::vector<tm_wdgt>& wdgts) {
    boxes.clear();
    wdgts.clear();
    // Lists the windows of one surface. drow and dcol turn surface positions into screen
    // positions; chrs says whether box characteristics are listed too.
    auto wnd_boxes = [&](TSRF* s, int32_t drow, int32_t dcol, bool chrs) {
        if (s == nullptr)
            return;
        for (TWND* w = s->wnd_first; w != nullptr; w = w->srf_next) {
            tm_box x;
            x.top = w->def.row + drow;
            x.left = w->def.col + dcol;
            x.bottom = w->bottom + drow;
            x.right = w->right + dcol;
            uint32_t f = w->def.box_style != 0 ? 0x60000000u : 0x40000000u;
            if (w->def.box_a != 0 || w->def.box_b != 0)
                f |= 0x80000000u;
            if (w->def.box_a != 0)
                f |= 0x08000000u;
            if (w->def.box_b != 0)
                f |= 0x10000000u;
            if ((w->flags & 0x10) == 0)
                f |= 0x00040000u;
            if (w->def.scroll != 0)
                f |= 0x00010000u;
            x.flags = f;
            x.spare = w->def.term_word;
            // Remembered now because region boxes are added before the widgets refer to their
            // window's box by this index.
            const std::size_t wnd_box = boxes.size();
            boxes.push_back(x);
            if (w->def.scroll != 0) {
                uint16_t no = 0;
                for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
                    // Regions out of view are numbered as well but get no box, so box_no is the
                    // region's place in the window and not its place in the box list.
                    r->box_no = ++no;
                    if (r->across == 0)
                        continue;
                    tm_box y;
                    y.top = r->top + drow;
                    y.left = r->left + dcol;
                    y.bottom = r->bottom + drow;
                    y.right = r->right + dcol;
                    y.flags = r == w->cur ? 0x00060000u : 0x00020000u;
                    boxes.push_back(y);
                }
            }
            if (w->data != nullptr)
                for (const wm_widget& g : w->data->wdgts) {
                    if (g.def.type == 5)
                        continue;
                    tm_wdgt d;
                    d.box = static_cast<uint16_t>(wnd_box);
                    d.row = g.def.row;
                    d.col = g.def.col;
                    // In a scrolling window the widget moves with its region's
                    // row as the region is drawn: by the region's offset in the
                    // window, less the rows scrolled out at the top, or into the
                    // next column of regions for rows that run past the bottom.
                    wm_row_piece p[2];
                    if (w->def.scroll != 0 && wm_reg_row_pieces(g.reg, g.def.row, g.def.row, p) == 1) {
                        d.row = p[0].top - w->def.row + 1;
                        d.col = p[0].left - w->def.col + g.def.col;
                    } else if (w->def.scroll != 0 && g.reg != nullptr) {
                        d.row += g.reg->top - w->def.row;
                        d.col += g.reg->left - w->def.col;
                    }
                    d.rows = g.def.rows;
                    d.cols = g.def.cols;
                    d.type = g.def.type;
                    std::memcpy(d.name, g.def.name, sizeof d.name);
                    wdgts.push_back(d);
                }
            // A box characteristic is drawn over the rows of its region as they
            // are drawn: the rows that run past the window's bottom (scroll
            // type 4) get their part of the box at the top of the next column.
            if (chrs && w->data != nullptr)
                for (const wm_run& c : w->data->runs) {
                    if (!c.box())
                        continue;
                    wm_row_piece p[2];
                    const int n = wm_reg_row_pieces(c.reg, c.row, c.bottom, p);
                    for (int i = 0; i < n; ++i) {
                        tm_box y;
                        // A box split at the window's bottom gives two pieces. One covering region
                        // rows 5 to 7 that starts at screen row 18 ends at 18 + 7 - 5 = 20.
                        y.top = p[i].top + drow;
                        y.left = p[i].left + c.first - 1 + dcol;
                        y.bottom = p[i].top + p[i].last - p[i].first + drow;
                        y.right = p[i].left + c.last - 1 + dcol;
                        y.flags = 0x48200000u | (c.mask & 0x40C0u);
                        boxes.push_back(y);
                    }
                }
        }
    };
    wnd_boxes(b->log, b->log != nullptr ? b->log->origin_row : 0, b->log != nullptr ? b->log->origin_col : 0, true);
    wnd_boxes(b->phys, 0, 0, false);
    tm_box st;
    st.top = trows() - 2;
    st.left = 1;
    st.bottom = trows();
    st.right = tcols();
    st.flags = 0x40000000u;
    boxes.push_back(st);
    wnd_boxes(wm.root, trows() - 3, 0, false);
    tm_box l1;
    l1.top = l1.bottom = trows() - 3;
    l1.left = 1;
    l1.right = tcols();
    l1.flags = 0x50000000u;
    boxes.push_back(l1);
    tm_box l2 = l1;
    l2.top = l2.bottom = trows();
    boxes.push_back(l2);
}

// Kept outside the function because req holds pointers into both vectors while the terminal layer
// waits for input.
std::vector<tm_box> box_array;
std::vector<tm_wdgt> wdgt_array;

// The order counts: the message line is changed first so that the rebuild sends it, pos() may pan
// the logical surface and so must run before upd_scr, and the boxes are taken after upd_scr has
// laid out the windows.
void prep_scr(wm_show_blk* b, arb* msgs) {
    show_msg_line(msgs);
    // The keymap is looked up only when the name changes. An unknown name gives the default map
    // but is still remembered, so it is not searched for again at every step.
    if (std::memcmp(b->keymap, wm.cur_map_name, 10) != 0) {
        tm_keymap* m = tm_find_keymap(b->keymap);
        wm.cur_map = m != nullptr ? m : wm.dflt_map;
        std::memcpy(wm.cur_map_name, b->keymap, 10);
    }
    req.trm = &wm.trm;
    req.keymap = wm.cur_map;
    req.req = b->mode;
    if ((b->mode & 0x02) != 0 || b->mode == 0x20) {
        wm_refresh_clock();
        pos(b);
        upd_scr(b);
    }
    count_boxes(b, box_array, wdgt_array);
    req.boxes = box_array.data();
    req.box_count = static_cast<uint16_t>(box_array.size());
    req.wdgts = wdgt_array.empty() ? nullptr : wdgt_array.data();
    req.wdgt_count = static_cast<uint16_t>(wdgt_array.size());
}

// Converts the edited items of a surface's windows; false when one failed.
bool etoi_srf(TSRF* s, arb* msgs, bool* failed, uint8_t kind) {
    if (s == nullptr)
        return true;
    bool ok = true;
    for (TWND* w = s->wnd_first; w != nullptr; w = w->srf_next) {
        if (w->data == nullptr)
            continue;
        for (wm_item* it : w->data->items) {
            if (it->convert == 0)
                continue;
            const bool good = cv_etoi(&it->cnv) != 0;
            wm_run c;
            c.reg = it->reg;
            c.row = it->top;
            c.bottom = it->bottom;
            c.first = it->left;
            c.last = it->right;
            c.owner = it;
            // Painted under the mask 0x200 alone: the error mark is set or taken away and the
            // item's other attributes stay.
            c.mask = good ? 0 : 0x200;
            upd_tchr(w, c, 0x200);
            if (good) {
                // Cleared only on success. A failed item keeps convert set and is tried again at
                // the next step, even if the user did not touch it.
                it->convert = 0;
                snap_titm(it);
                if (it->status_ptr != nullptr)
                    *it->status_ptr = 2;
                // Writes the value back as text, so the user sees what was understood from the
                // input.
                cv_itoe(&it->cnv);
                for (int32_t row = it->top; row <= it->bottom; ++row)
                    it->reg->row_flags[row - 1] |= 0x04;
                continue;
            }
            ok = false;
            // The flag is shared by the calls for the three surfaces, so the cursor goes to the
            // first failure overall, while a message is added for each failed item.
            if (!*failed) {
                *failed = true;
                const int32_t p[2] = {it->top, it->left};
                int32_t at[2];
                // The cursor goes to the first failed item, in the position
                // of the surface the item lies on.
                if (reg_to_wnd_pos(at, p, it->reg)) {
                    int32_t* dst = kind == 4 ? curs.phys_pos : kind == 5 ? curs.log_pos : curs.stat_pos;
                    dst[0] = at[0];
                    dst[1] = at[1];
                    curs_mode = kind;
                }
            }
            if (msgs != nullptr)
                la_add_msg(3, msgs, it->cnv.status, 3);
        }
    }
    return ok;
}

}  // namespace

namespace {

// Records where the cursor stands after a step: the kind of screen
// rectangle under it becomes the cursor mode, and the positions, window,
// region and item under it are filled in.
void upd_pos(wm_show_blk* b) {
    // Clamped to the terminal so that a position off the edge still falls on a rectangle; finding
    // none stops the program.
    const int32_t row = std::clamp<int32_t>(req.row, 1, trows()), col = std::clamp<int32_t>(req.col, 1, tcols());
    const wm_trect* t = trect_at(row, col);
    if (t == nullptr)
        fatal(__LINE__, "upd_pos() - missing trect");
    b->curs_mode = t->kind;
    bool found = false;
    if (t->kind == 7) {
        b->phys_pos[0] = b->phys_pos[1] = b->log_pos[0] = b->log_pos[1] = 0;
        // The reverse of the step in pos(): on 24 rows, screen row 24 is root row 3.
        b->stat_pos[0] = row - trows() + 3;
        b->stat_pos[1] = col;
        found = wm.root != nullptr && wm_locate(wm.root, b->stat_pos, b);
    } else {
        b->stat_pos[0] = b->stat_pos[1] = 0;
        b->phys_pos[0] = row;
        b->phys_pos[1] = col;
        b->log_pos[0] = b->log_pos[1] = 0;
        // The logical position stays 0 when the cell lies above or to the left of the logical
        // surface.
        if (b->log != nullptr && row - b->log->origin_row >= 0 && col - b->log->origin_col >= 0) {
            b->log_pos[0] = row - b->log->origin_row;
            b->log_pos[1] = col - b->log->origin_col;
        }
        // A physical window under the cursor is taken first, and so is a cell outside the logical
        // surface. Otherwise the logical surface is searched and the mode becomes 5, so the next
        // show keeps to the logical position.
        if ((t->kind == 4 && t->r.owner != 0) || b->log_pos[0] == 0 || b->log == nullptr) {
            found = b->phys != nullptr && wm_locate(b->phys, b->phys_pos, b);
        } else {
            found = wm_locate(b->log, b->log_pos, b);
            b->curs_mode = 5;
        }
    }
    if (!found) {
        b->curs_wnd = nullptr;
        for (int32_t* p : {b->wnd_pos, b->reg_pos, b->itm_pos})
            p[0] = p[1] = 0;
    }
}

// Keys that work on the item under the cursor and are used up by wm_show when the action succeeds
// or fails; the caller does not get them.
bool is_action(int key) {
    return key == WM_ACT_REDISPLAY || key == WM_ACT_SPLIT || key == WM_ACT_END_PGH || key == WM_ACT_CLOSE_UP;
}

}  // namespace

// Draws the screen, waits for a key, converts edited items and then returns the key or goes round
// again. The caller gets control back when the conversions succeeded or on cancel; pan, message
// and item action keys stay in the loop.
int wm_show(wm_show_blk* b, arb* msgs) {
    if (b == nullptr)
        fatal(__LINE__, "wm_show - Bad show block");
    // Cursor data is worked on in a copy, so resolving the modes in pos() does not alter the
    // caller's block. upd_pos writes the final position there.
    curs = *b;
    curs_mode = b->curs_mode;
    arb* shown_msgs = msgs;
    prep_scr(b, shown_msgs);
    if (com->detached == 0 && wm.cur_map == nullptr) {
        os_report(MODULE, __LINE__, "%s", "Keymap Missing for this Terminal/User");
        // The terminal is closed down before the exit, which does not return through the callers.
        tm_finish(&wm.trm);
        std::exit(3);
    }
    for (;;) {
        req.key_type = static_cast<uint8_t>(req.key_type & ~0x06);
        req.timeout = b->timeout;
        const int r = term_input(&req);
        wm_is_up = 1;
        os_wm_up = 1;
        // In this mode the raw input result goes straight back: no conversion, no cursor data and
        // no key handling.
        if (b->mode == 0x20)
            return r;
        if (b->phys != nullptr) {
            b->phys->pos_row = req.row;
            b->phys->pos_col = req.col;
        }
        b->mode = static_cast<uint8_t>(b->mode & ~0x04);
        // A step that brought no key for the caller: the clock is brought up to date, the screen
        // rebuilt and input goes on.
        if ((req.key_type & 0x02) != 0) {
            wm_refresh_clock();
            upd_scr(b);
            continue;
        }
        const int key = req.key;
        if (req.key_type == 1 && key == 279) {
            if (msgs != nullptr)
                la_show_msg(msgs, nullptr);
            prep_scr(b, shown_msgs);
            continue;
        }
        // Panning changes the logical origin, which makes bld_trect cut the screen anew. The
        // edited items are still converted below, but the key does not reach the caller.
        if (req.key_type == 1 && key >= WM_PAN_TOP && key <= WM_FIND_PATTERN) {
            wm_pan_origin(b->phys, b->log, key, wm.pan_ok, trows(), tcols());
            prep_scr(b, shown_msgs);
        }
        bool failed = false;
        arb* errs = wm_msg_list();
        if ((b->mode & 0x09) != 0) {
            // Emptied before each round of conversions, so the list shows the errors of this step
            // alone.
            if (errs != nullptr)
                fm_del_all(errs);
            etoi_srf(b->phys, errs, &failed, 4);
            etoi_srf(b->log, errs, &failed, 5);
            etoi_srf(wm.root, errs, &failed, 7);
        }
        const bool pan = req.key_type == 1 && key >= WM_PAN_TOP && key <= WM_FIND_PATTERN;
        bool moved = false;
        const bool conv_failed = failed;
        // Cancel goes back to the caller even with items that failed to convert, so the user can
        // leave without correcting them.
        if ((!failed || key == TK_CANCEL) && !pan) {
            b->key_type = req.key_type;
            b->fcode = req.key;
            if ((b->mode & 0x09) != 0)
                upd_pos(b);
            if (req.key_type != 1 || !is_action(key))
                return 1;
            TWND* to = nullptr;
            int32_t at[2] = {0, 0};
            if (!wm_item_action(key, req.row, req.col, &to, at)) {
                failed = true;
            } else if (key == WM_ACT_END_PGH && to != nullptr) {
                // The action gave a region position; mode 1 lets pos() turn it into a screen
                // position on the next drawing.
                curs.curs_wnd = to;
                curs.itm_pos[0] = at[0];
                curs.itm_pos[1] = at[1];
                curs_mode = 1;
                moved = true;
            }
        }
        if (failed) {
            // From here on the error list takes the place of the caller's messages on the message
            // line, in later rounds of this call too.
            b->mode = static_cast<uint8_t>(b->mode | 0x04);
            shown_msgs = errs;
        }
        // After a failed conversion etoi_srf has aimed the cursor at the item, and after a move at
        // the new place; in other cases mode 0 leaves it where the user had it.
        curs_mode = conv_failed || moved ? curs_mode : 0;
        // Turns drawing on for the next round, even when the caller asked for input without it, so
        // the changed rows and messages reach the screen.
        b->mode = static_cast<uint8_t>(b->mode | 0x02);
        prep_scr(b, shown_msgs);
    }
}
