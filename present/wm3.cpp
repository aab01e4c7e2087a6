// Window manager: the regions of a window.  A region is inserted after
// the window's region reg_no and every region after it is laid out again
// by the window's scroll type; a region that must show scrolls the leading
// regions out at the top (the caller writes them again when scrolling
// back); deleted ranges close up; before a rebuild the layout is turned
// into rectangles on the surface and the column table of every column of
// regions.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/com.h"
#include "foundation/mm.h"
#include "present/wm.h"

namespace {

const char* const MODULE = "WM2.C";

// Does not return, so callers test a pointer, call this when it is null and then use the pointer
// without a further branch.
[[noreturn]] void fatal(int line, const char* text) {
    os_report(MODULE, line, "%s", text);
    os_jump(TRAP_ABORT);
}

// Columns of regions count from 1, so across 0 is free to mean "not shown"; get_rel_pos sets
// across, row and vis_rows to 0 together when no place is left.
bool visible(const TREG* r) { return r->across != 0; }

// Each conditional picks the link to rewrite: the neighbour's, or the window's own end pointer
// when r is the first or last region. The counts and region numbers are left to the caller.
void unlink_reg(TWND* w, TREG* r) {
    (r->prev != nullptr ? r->prev->next : w->reg_first) = r->next;
    (r->next != nullptr ? r->next->prev : w->reg_last) = r->prev;
    r->prev = r->next = nullptr;
}

// Clears the window's cur and last_vis when they point at r, since they would dangle after the
// mm_free. reg_cnt, reg_no and cur_reg still count the region afterwards, so callers must correct
// them.
void free_reg(TWND* w, TREG* r, const char* dbg) {
    wm_dbg_log(1, dbg, static_cast<void*>(r));
    clear_reg(r);
    unlink_reg(w, r);
    if (w->cur == r)
        w->cur = nullptr;
    if (w->last_vis == r)
        w->last_vis = nullptr;
    mm_free(r);
}

// The first region scrolled out at the top.
void drop_first(TWND* w, const char* dbg) {
    TREG* f = w->reg_first;
    if (f == nullptr)
        fatal(__LINE__, "scroll_reg() - a region count has been zapped");
    // Read before the region is freed; the visible count below depends on it.
    const bool was_vis = visible(f);
    free_reg(w, f, dbg);
    // Region numbers are positions in the list, so losing the head moves every later region down
    // by one. reg_no and cur_reg follow, to go on naming the same regions; a cur_reg that reaches
    // 0 named the dropped one.
    --w->reg_cnt;
    if (w->reg_no > 0)
        --w->reg_no;
    if (was_vis && w->vis_reg_cnt > 0)
        --w->vis_reg_cnt;
    if (w->cur_reg > 0)
        --w->cur_reg;
    if (w->cur_reg == 0)
        w->cur = nullptr;
}

// The rows a region of scroll type 4 starting at `row` of column `across`
// shows: all `shown` rows, or in the last column of regions only those
// down to the window's bottom (a region there cannot continue further).
int32_t type4_vis(const TWND* w, int32_t across, int32_t row, int32_t shown) {
    // With 10 window rows, a region of 5 rows at row 8 of the last column would end at row 12, so
    // 10 - 8 + 1 = 3 rows show. In an earlier column the result stays 5, and the 2 rows past the
    // bottom continue in the next column.
    return across >= w->across && row + shown - 1 > w->def.rows ? w->def.rows - row + 1 : shown;
}

// Anchors the layout: get_rel_pos derives each place from the region before, so the first one
// needs a fixed place. Rows scrolled out at the top survive here for scroll type 4 alone. Types 0
// to 2 give the region reg_rows whatever its own height.
void first_slot(TWND* w, TREG* f) {
    f->across = 1;
    f->row = 1;
    const int st = w->def.scroll;
    if (st != 4)
        f->hidden = 0;
    const int32_t shown = f->rows - f->hidden;
    f->vis_rows = static_cast<uint16_t>(st == 4   ? type4_vis(w, 1, 1, shown)
                                        : st == 3 ? std::min<int32_t>(shown, w->def.rows)
                                                  : w->def.reg_rows);
}

// Rows count from 1 and the range is clamped to the region, so a range whose end lies before its
// start marks nothing. scroll_reg relies on this and passes such ranges unchecked.
void mark_rows(TREG* r, int32_t from, int32_t to) {
    for (int32_t i = std::max(from, 1); i <= std::min(to, r->rows); ++i)
        r->row_flags[i - 1] |= 0x0C;
}

// Lays the regions out from the first one up to r; false when r is not in the list.
bool layout_to(TWND* w, TREG* r) {
    TREG* f = w->reg_first;
    if (f == nullptr)
        return false;
    // Everything is placed again from the top because a dropped region or a changed hidden count
    // moves all that follows. Regions after r keep their old places until adjust_reg_pos continues
    // from r.
    first_slot(w, f);
    if (f == r)
        return true;
    for (TREG* p = f; p->next != nullptr; p = p->next) {
        get_rel_pos(p, p->next);
        if (p->next == r)
            return true;
    }
    return false;
}

// Counts afresh from the list, so the result replaces whatever drop_first adjusted step by step.
// It is right only once every region has been laid out, which is why adjust_reg_pos calls it again
// after scroll_reg.
void count_visible(TWND* w) {
    uint16_t n = 0;
    w->last_vis = nullptr;
    for (TREG* x = w->reg_first; x != nullptr; x = x->next)
        if (visible(x)) {
            ++n;
            w->last_vis = x;
        }
    w->vis_reg_cnt = n;
}

}  // namespace

TREG* wm_new_reg(TWND* w, int32_t rows, int32_t cols) {
    // Storage is sized for at least one row and one column even when the arguments are 0 or
    // negative; the region's own rows and cols keep the values passed in.
    const std::size_t rr = static_cast<std::size_t>(std::max(rows, 1)), rc = static_cast<std::size_t>(std::max(cols, 1));
    // One block holds the TREG, then one flag byte per row, then the text: 3 rows of 10 columns
    // take 3 + 30 bytes after the struct. The single mm_free in free_reg therefore releases all
    // three, and row_flags and text must not be freed on their own.
    auto* r = static_cast<TREG*>(mm_alloc(w->pool, sizeof(TREG) + rr + rr * rc));
    mm_label(r, "%s", "TREG");
    *r = TREG{};
    r->wnd = w;
    r->rows = rows;
    r->cols = cols;
    r->row_flags = reinterpret_cast<uint8_t*>(r + 1);
    r->text = r->row_flags + rr;
    std::memset(r->row_flags, 0x0C, rr);
    std::memset(r->text, ' ', rr * rc);
    return r;
}

// Each column has four values in cols_tbl, two pairs, and `which` (0 or 1) selects the pair:
// column 3 with which 1 starts at 2 * 4 + 2 = 10. Without a table, or for a column outside the
// window, the pair comes from the window's col_table instead.
int32_t* wm_col_pair(TWND* w, int column, int which) {
    if (w->cols_tbl == nullptr || column < 1 || column > w->across)
        return w->col_table + 2 * which;
    return w->cols_tbl + (column - 1) * 4 + 2 * which;
}

// The new region becomes the first one when reg_no is 0 or the window is empty, and otherwise
// follows region reg_no. On the way out reg_no, cur_reg and cur all denote the new region, which
// scroll_reg needs because it reads reg_no to see how far to scroll.
void insert_reg(TREG* r) {
    TWND* w = r->wnd;
    const int st = w->def.scroll;
    if (w->reg_no == 0 || w->reg_cnt == 0) {
        r->prev = nullptr;
        r->next = w->reg_first;
        (w->reg_first != nullptr ? w->reg_first->prev : w->reg_last) = r;
        w->reg_first = r;
        // Hidden rows belong to the first region only; the former first one now follows r and must
        // count with all its rows.
        if (r->next != nullptr)
            r->next->hidden = 0;
        w->reg_no = 1;
        ++w->reg_cnt;
        r->across = 1;
        r->row = 1;
        if (st == 4 && w->req_rows != 0)
            r->vis_rows = static_cast<uint16_t>(std::min<int32_t>(w->req_rows, r->rows));
        else if (st == 4)
            r->vis_rows = static_cast<uint16_t>(type4_vis(w, 1, 1, r->rows));
        else if (st == 3)
            r->vis_rows = static_cast<uint16_t>(std::min<int32_t>(r->rows, w->def.rows));
        else
            r->vis_rows = static_cast<uint16_t>(w->def.reg_rows);
        w->cur_reg = 1;
        w->cur = r;
    } else {
        // Here reg_no has a successor, so p->next can be used without a test. A reg_no at or
        // beyond the count goes to the other branch and appends.
        if (w->reg_no < w->reg_cnt) {
            TREG* p = find_treg(w, w->reg_no);
            if (p == nullptr)
                fatal(__LINE__, "insert_reg() - find_treg failed");
            r->prev = p;
            r->next = p->next;
            p->next->prev = r;
            p->next = r;
            ++w->reg_cnt;
            ++w->reg_no;
        } else {
            r->prev = w->reg_last;
            r->next = nullptr;
            w->reg_last->next = r;
            w->reg_last = r;
            ++w->reg_cnt;
            w->reg_no = w->reg_cnt;
        }
        w->cur_reg = w->reg_no;
        w->cur = r;
        // Only r is placed here. If its predecessor is not shown, r gets vis_rows 0, and
        // adjust_reg_pos scrolls to it when req_rows asks for rows.
        get_rel_pos(r->prev, r);
    }
    adjust_reg_pos(r);
}

// Trusts the place r already has and lays out what comes after it, so callers must place r first.
// Scrolling happens only when req_rows exceeds the rows r shows; with req_rows 0 this merely
// renews the layout and the window's fill state.
void adjust_reg_pos(TREG* r) {
    TWND* w = r->wnd;
    if (r->vis_rows < w->req_rows)
        scroll_reg(r);
    for (TREG* p = r; p->next != nullptr; p = p->next)
        get_rel_pos(p, p->next);
    count_visible(w);
    const TREG* L = w->last_vis;
    const int st = w->def.scroll;
    if (st > 4)
        fatal(__LINE__, "adjust_reg_pos() - bad scroll type");
    int32_t free_rows = 0;
    if (L == nullptr) {
        free_rows = w->across * w->def.rows;
        w->cut_rows = 0;
    } else if (st == 3 || st == 4) {
        free_rows = std::max((w->across - L->across + 1) * w->def.rows - L->row - L->vis_rows, 0);
        // Holds the number of rows shown, not the number missing, when the last visible region
        // shows less than its full height; 0 means it shows whole.
        w->cut_rows = static_cast<uint16_t>(L->vis_rows < L->rows ? L->vis_rows : 0);
    } else {
        // Counts from the end of the last visible region through the remaining columns. With two
        // columns of 9 rows, reg_rows 3 and that region at row 4 of column 1, this is 2 * 9 - (3 +
        // 4 - 1) = 12: 3 rows below it and 9 in column 2.
        free_rows = std::max((w->across - L->across + 1) * w->vis_rows - (w->def.reg_rows + L->row - 1), 0);
        w->cut_rows = 0;
    }
    w->free_rows = static_cast<uint16_t>(free_rows);
    if (free_rows > 0) {
        w->lst_stat = 0;
    } else if (st <= 2) {
        const int slots = w->down * w->across;
        // 1 when the regions exactly fill the slots, 2 when there is one more than that, 3
        // otherwise.
        w->lst_stat = static_cast<uint8_t>(w->reg_cnt == slots ? 1 : w->reg_cnt == slots + 1 ? 2 : 3);
    } else {
        // t adds up the rows from the last visible region onward that do not show, and is graded
        // in steps of reg_rows: with reg_rows 5, t = 4 gives 1, t = 7 gives 2 and t = 12 gives 3.
        int32_t t = L->rows - L->vis_rows;
        for (const TREG* x = L->next; x != nullptr; x = x->next)
            t += x->rows;
        w->lst_stat = static_cast<uint8_t>(t >= 2 * w->def.reg_rows ? 3 : t >= w->def.reg_rows ? 2 : 1);
    }
}

// Makes room for r by freeing leading regions, so pointers to them are dead afterwards and the
// region numbers have shifted. For types 0 to 2 reg_no must be r's number, as the amount to drop
// comes from it.
int scroll_reg(TREG* r) {
    TWND* w = r->wnd;
    switch (w->def.scroll) {
    case 0:
    case 1:
    case 2: {
        const int slots = w->down * w->across;
        if (w->reg_no <= slots)
            fatal(__LINE__, "scroll_reg() - bad current region");
        // With 4 slots and reg_no 6, two regions go and r lands in the last slot. n is fixed
        // before the loop because drop_first lowers reg_no each time.
        const int n = w->reg_no - slots;
        for (int i = 0; i < n; ++i)
            drop_first(w, "deleting (1) region %p\n");
        if (!layout_to(w, r))
            fatal(__LINE__, "scroll_reg() - lost the region to scroll to");
        w->part_rows = 0;
        count_visible(w);
        break;
    }
    case 4: {
        // Rows are given up at the top, through the first region: whole
        // leading regions go, and the first one left may show only its
        // lower rows.
        const int32_t need = std::min<int32_t>(std::max<int32_t>(w->req_rows, 1), r->rows);
        // A region already in the first slot has nothing above it to give up, so the other branch
        // changes how many of its own rows are hidden.
        if (!(r->across == 1 && r->row == 1)) {
            int32_t n = 0;
            if (visible(r)) {
                // n is the number of rows to give up at the top. A region showing 2 rows that must
                // show 5 needs 3 more, and its rows 3 to 5 are marked as they come into view.
                n = need - r->vis_rows;
                mark_rows(r, r->vis_rows + 1, need);
            } else {
                mark_rows(r, 1, need);
                // The rows between the window's end and r must pass through too. If r needs 2
                // rows, one unseen region of 4 rows precedes it and the last visible one lacks 3,
                // n becomes 2 + 4 + 3 = 9.
                n = need;
                TREG* last_vis = nullptr;
                for (TREG* x = w->reg_first; x != nullptr && x != r; x = x->next)
                    if (!visible(x))
                        n += x->rows;
                    else
                        last_vis = x;
                if (last_vis != nullptr) {
                    const int32_t cut = last_vis->rows - last_vis->hidden - last_vis->vis_rows;
                    if (cut > 0) {
                        n += cut;
                        mark_rows(last_vis, last_vis->hidden + last_vis->vis_rows + 1, last_vis->rows);
                    }
                }
            }
            while (n > 0 && w->reg_first != nullptr && n >= w->reg_first->vis_rows) {
                if (w->reg_first->next == nullptr)
                    fatal(__LINE__, "scroll_reg() - a region count has been zapped");
                n -= w->reg_first->vis_rows;
                drop_first(w, "deleting (3) region %p\n");
                w->reg_first->hidden = 0;
                // Placed before the loop tests it again: its vis_rows still belongs to its former
                // place, where it may have been cut or 0.
                first_slot(w, w->reg_first);
            }
            // What is left of n is less than the first region shows, so that region stays and
            // loses n rows at its top. layout_to then works out its vis_rows from the new hidden
            // count.
            if (n > 0)
                w->reg_first->hidden = static_cast<uint16_t>(w->reg_first->hidden + n);
        } else {
            // The rows that come into view at the top and at the bottom.
            const int32_t was_hidden = r->hidden, was_end = r->hidden + r->vis_rows;
            // Shows the last `need` rows: of 10 rows with need 7, rows 1 to 3 are hidden. If rows
            // 6 to 9 showed before, the two calls below mark 4 to 5 and row 10.
            r->hidden = static_cast<uint16_t>(r->rows - need);
            mark_rows(r, r->hidden + 1, was_hidden);
            mark_rows(r, was_end + 1, r->rows);
        }
        if (!layout_to(w, r))
            fatal(__LINE__, "scroll_reg() - lost the region to scroll to");
        w->part_rows = static_cast<uint16_t>(w->reg_first != nullptr && w->reg_first->hidden != 0 ? r->vis_rows : 0);
        count_visible(w);
        break;
    }
    case 3:
        // Regions of their own heights: the leading ones go until the
        // region shows (whole, or with the rows it must show).
        for (;;) {
            // Heights differ, so how many regions must go is not known beforehand; the layout is
            // tried again after each one dropped.
            if (!layout_to(w, r))
                fatal(__LINE__, "scroll_reg() - lost the region to scroll to");
            const int need = w->req_rows != 0 ? std::min<int32_t>(w->req_rows, r->rows) : 1;
            if (visible(r) && r->vis_rows >= need)
                break;
            // As first region r has the most room it can get, so the loop ends even if the window
            // is too low for the rows asked for.
            if (w->reg_first == r)
                break;
            drop_first(w, "deleting (2) region %p\n");
        }
        for (int i = 0; i < r->rows; ++i)
            r->row_flags[i] |= 0x0C;
        w->part_rows = 0;
        count_visible(w);
        break;
    default: fatal(__LINE__, "scroll_reg() - bad scroll type");
    }
    w->flags |= 0x01;
    return 1;
}

// Deletes from region reg_no to region last, in either order and clamped to the count: reg_no 5
// and last 2 delete 2 to 5. A reg_no of 0 counts as 1, and a last of 0 deletes just the one
// region.
int wm_del_reg(TWND* w, uint32_t last) {
    if (w == nullptr)
        fatal(__LINE__, "wm_del_reg - bad reg");
    if (w->reg_cnt == 0)
        return 1;
    uint32_t first = w->reg_no == 0 ? 1 : std::min<uint32_t>(w->reg_no, w->reg_cnt);
    last = std::min<uint32_t>(last, w->reg_cnt);
    if (last == 0)
        last = first;
    if (last < first)
        std::swap(first, last);
    w->flags |= 0x01;
    if (first == 1 && last == w->reg_cnt) {
        if (w->data != nullptr) {
            w->data->runs.clear();
            for (wm_item* it : w->data->items)
                delete it;
            w->data->items.clear();
            w->data->wdgts.clear();
        }
        while (w->reg_first != nullptr)
            free_reg(w, w->reg_first, "deleting (4) region %p\n");
        w->cur = w->last_vis = nullptr;
        w->cur_reg = w->reg_no = w->reg_cnt = w->vis_reg_cnt = 0;
        w->part_rows = w->cut_rows = 0;
        // Set by hand since adjust_reg_pos needs a region to start from and none is left.
        w->free_rows = static_cast<uint16_t>(w->across * w->def.rows);
        w->lst_stat = 0;
        return 1;
    }
    w->reg_no = static_cast<uint16_t>(first);
    if (!SET_CUR_REG(w))
        return 0;
    // Taken before the loop frees w->cur; null when the range starts at region 1, which is handled
    // apart below.
    TREG* before = w->cur->prev;
    TREG* x = w->cur;
    for (uint32_t n = first; n <= last && x != nullptr; ++n) {
        TREG* next = x->next;
        free_reg(w, x, "deleting (5) region %p\n");
        --w->reg_cnt;
        x = next;
    }
    w->cur = nullptr;
    w->cur_reg = 0;
    if (first == 1) {
        TREG* f = w->reg_first;
        // Some regions remain, so f exists, but it still has its old place further on. It must
        // move to the first slot before adjust_reg_pos lays out the rest from it.
        first_slot(w, f);
        w->reg_no = 1;
        w->cur = f;
        w->cur_reg = 1;
        adjust_reg_pos(f);
    } else {
        w->reg_no = static_cast<uint16_t>(first - 1);
        w->cur = before;
        w->cur_reg = w->reg_no;
        // The range reached the end of the list: reg_no rests on the new last region, but none is
        // current.
        if (before->next == nullptr) {
            w->reg_no = w->reg_cnt;
            w->cur_reg = 0;
            w->cur = nullptr;
        }
        adjust_reg_pos(before);
    }
    return 1;
}

// Works from finished across, row and vis_rows values, so the layout must be up to date. The
// second pair of each column receives the row after its last used one and the column's first
// window column; with reg_cols 20, column 3 starts at 41.
void reset_wnd(TWND* w) {
    w->flags |= 0x02;
    const int st = w->def.scroll;
    if (st > 4)
        fatal(__LINE__, "reset_wnd() - bad window scroll type");
    const int32_t wtop = w->def.row, wleft = w->def.col, rr = w->def.reg_rows, rc = w->def.reg_cols;
    auto set_pair = [&](int c, int32_t row) {
        int32_t* p = wm_col_pair(w, c, 1);
        p[0] = row;
        p[1] = (c - 1) * rc + 1;
    };
    // Columns that hold no region keep this row 1; the code below overwrites the others.
    for (int c = 1; c <= w->across; ++c)
        set_pair(c, 1);
    for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
        if (!visible(r)) {
            r->top = r->left = r->bottom = r->right = 0;
            continue;
        }
        r->top = wtop + r->row - 1;
        r->left = (r->across - 1) * rc + wleft;
        // Rows of a type 4 region that continue in the next column are left out: the rectangle
        // covers the region's own column and stops at the window's bottom.
        r->bottom = std::min(r->top + std::max<int32_t>(r->vis_rows, 1) - 1, w->bottom);
        r->right = r->left + rc - 1;
    }
    const int cnt = w->vis_reg_cnt;
    if (st <= 1) {
        int left = cnt;
        for (int c = 1; c <= w->across && left > 0; ++c) {
            const int k = std::min<int>(left, w->down);
            // A full column ends at the window's height, not at down * rr, which may be less. With
            // down 3, rr 4 and 5 regions, column 2 holds two and gets 2 * 4 + 1 = 9.
            set_pair(c, k == w->down ? w->def.rows + 1 : k * rr + 1);
            left -= k;
        }
    } else if (st == 2) {
        const int q = cnt / w->across, rem = cnt % w->across;
        // Regions fill row by row here, so the first rem columns hold one more: 7 regions over 3
        // columns with rr 4 give 13, 9 and 9.
        for (int c = 1; c <= w->across; ++c)
            set_pair(c, c <= rem ? q * rr + rr + 1 : q * rr + 1);
    } else {
        // The last region of each column ends the column; one that runs
        // past the bottom fills its column and ends the next one where its
        // rows there end.
        for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
            if (!visible(r) || (r->next != nullptr && visible(r->next) && r->next->across == r->across))
                continue;
            const int32_t shown = st == 4 ? r->vis_rows : r->rows;
            set_pair(r->across, std::min<int32_t>(r->row + shown, w->def.rows + 1));
            // If regions of their own start in the next column, the loop reaches them later and
            // replaces this value with their end.
            if (const int32_t over = wm_overflow_rows(r); over > 0)
                set_pair(r->across + 1, over + 1);
        }
    }
}

// In a 10-row window, 5 visible rows from row 8 reach row 12, so 2 overflow. The last column gives
// 0, as its regions are cut at the bottom instead.
int32_t wm_overflow_rows(const TREG* r) {
    const TWND* w = r->wnd;
    if (w->def.scroll != 4 || !visible(r) || r->across >= w->across)
        return 0;
    return std::max<int32_t>(r->row + r->vis_rows - 1 - w->def.rows, 0);
}

// Maps the region rows first to last to surface positions, clipped to those that show, and returns
// how many pieces were filled. In a 10-row window a region of 5 rows at row 8 gives two: rows 1 to
// 3 in its own column and rows 4 to 5 at the top of the next.
int wm_reg_row_pieces(const TREG* r, int32_t first, int32_t last, wm_row_piece out[2]) {
    if (r == nullptr || !visible(r))
        return 0;
    const TWND* w = r->wnd;
    const int32_t lo = std::max<int32_t>(first, r->hidden + 1), hi = std::min<int32_t>(last, r->hidden + r->vis_rows);
    if (lo > hi)
        return 0;
    // The last region row shown in the region's own column.
    const int32_t own_last = r->hidden + r->vis_rows - wm_overflow_rows(r);
    int n = 0;
    if (lo <= own_last) {
        out[n].first = lo;
        out[n].last = std::min(hi, own_last);
        // Three positions that count from 1 are added before hidden is taken off, hence the 2:
        // window row 1, region row 8 and lo 1 give 8.
        out[n].top = w->def.row + r->row + lo - r->hidden - 2;
        out[n].left = w->def.col + (r->across - 1) * w->def.reg_cols;
        ++n;
    }
    if (hi > own_last) {
        out[n].first = std::max(lo, own_last + 1);
        out[n].last = hi;
        out[n].top = w->def.row + out[n].first - own_last - 1;
        out[n].left = w->def.col + r->across * w->def.reg_cols;
        ++n;
    }
    return n;
}

// The result is in surface coordinates, not window ones. It stays 0, 0 with a return of 0 when the
// row is scrolled out, cut off or in a region that is not shown.
int reg_to_wnd_pos(int32_t out[2], const int32_t pos[2], TREG* r) {
    out[0] = out[1] = 0;
    if (r == nullptr || !visible(r))
        return 0;
    const int32_t row = pos[0] - r->hidden;  // rows scrolled out at the top do not show
    if (row < 1 || row > r->vis_rows)
        return 0;
    const TWND* w = r->wnd;
    int32_t wrow = r->row + row - 1, across = r->across;
    if (wrow > w->def.rows) {
        // Scroll type 4: the rows past the window's bottom continue at the
        // top of the next column of regions.
        if (across >= w->across)
            return 0;
        wrow -= w->def.rows;
        ++across;
    }
    out[0] = wrow + w->def.row - 1;
    out[1] = pos[1] + w->def.col + (across - 1) * w->def.reg_cols - 1;
    return 1;
}

int show_reg_pos(int32_t out[2], const int32_t pos[2], TREG* r) {
    if (reg_to_wnd_pos(out, pos, r))
        return 1;
    TWND* w = r->wnd;
    const bool first_slot_r = r->across == 1 && r->row == 1;
    // In the first slot scroll_reg shows a region's last rows, so the request runs from the wanted
    // row to the end: row 4 of 10 asks for 7. Elsewhere a region shows from its top, and asking
    // for pos[0] rows is enough to reach it.
    w->req_rows = static_cast<uint16_t>(first_slot_r ? r->rows - pos[0] + 1 : pos[0]);
    w->flags |= 0x01;
    adjust_reg_pos(r);
    // Left set, it would make later adjust_reg_pos calls scroll as well.
    w->req_rows = 0;
    return reg_to_wnd_pos(out, pos, r);
}

// Takes a position relative to the window, counted from 1, unlike the surface position
// reg_to_wnd_pos yields. When no region covers it, *out stays cleared and the return is 0.
int find_wreg(wm_wreg* out, const int32_t pos[2], TWND* w) {
    *out = wm_wreg{};
    uint16_t n = 0;
    for (TREG* r = w->reg_first; r != nullptr; r = r->next) {
        // Counted before the visibility test, because a region's number is its place among all
        // regions, shown or not.
        ++n;
        if (!visible(r))
            continue;
        const int32_t over = wm_overflow_rows(r);
        const int32_t top = r->row, bottom = r->row + r->vis_rows - 1 - over;
        const int32_t left = (r->across - 1) * w->def.reg_cols + 1, right = r->across * w->def.reg_cols;
        if (pos[1] >= left && pos[1] <= right && pos[0] >= top && pos[0] <= bottom) {
            out->no = n;
            out->reg = r;
            out->row = pos[0] - top + 1 + r->hidden;
            out->col = pos[1] - left + 1;
            return 1;
        }
        // Its rows at the top of the next column.
        if (over > 0 && pos[1] > right && pos[1] <= right + w->def.reg_cols && pos[0] >= 1 && pos[0] <= over) {
            out->no = n;
            out->reg = r;
            // Continues after the rows shown in the region's own column: with 3 rows there and
            // none hidden, window row 2 of the next column is region row 5.
            out->row = bottom - top + 1 + pos[0] + r->hidden;
            out->col = pos[1] - right;
            return 1;
        }
    }
    return 0;
}
