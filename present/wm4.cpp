// Window manager: the text, items, characteristics and widgets of a
// region, and the status messages on the last terminal row.
//
// An item is a field whose value shows through its conversion block in
// the region's text; a characteristic is an attribute run over part of a
// region row (or a box).  Within one row the runs never overlap and are
// kept in order of first column; painting a characteristic merges it into
// them under a change mask: the mask's bits take the new values, the other
// bits keep the old ones.  Every change marks the rows it touched, which
// is all the screen rebuild redraws.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com.h"
#include "present/wm.h"

namespace {

const char* const MODULE = "WM2.C";

// Control does not come back from os_jump, and the function is marked noreturn, so callers may use
// a checked pointer straight after the test without a return of their own.
[[noreturn]] void fatal(int line, const char* text) {
    os_report(MODULE, line, "%s", text);
    os_jump(TRAP_ABORT);
}

// Creates the window's data on first use, so writers may call it on a fresh window. The lookups
// test w->data themselves instead and so do not allocate anything just to find nothing.
wm_wnd_data& data(TWND* w) {
    if (w->data == nullptr)
        w->data = new wm_wnd_data;
    return *w->data;
}

// The first error wins: a status already set is kept, so the caller learns what went wrong first.
// This relies on the public functions setting w->status to 0 before they start.
void set_status(TWND* w, uint32_t st) {
    if (w->status == 0)
        w->status = st;
}

// With indirect set, b.value is the address of a pointer, which is read anew at each call, so the
// result follows a pointer the program has changed since. The result is also null when that stored
// pointer is null.
uint8_t* value_of(const cnv_blk& b) {
    if (b.value == nullptr)
        return nullptr;
    return b.indirect != 0 ? *reinterpret_cast<uint8_t**>(b.value) : b.value;
}

// Regions are compared by address, which only groups the items of one region together and says
// nothing about their order on the screen. Within a region the order is top row, then left column.
bool item_before(const wm_item* a, const wm_item* b) {
    if (a->reg != b->reg)
        return a->reg < b->reg;
    return a->top != b->top ? a->top < b->top : a->left < b->left;
}

// upper_bound puts an item behind those that compare equal, so of two items at the same place
// find_titm returns the one added first.
void add_item(TWND* w, wm_item* it) {
    auto& v = data(w).items;
    v.insert(std::upper_bound(v.begin(), v.end(), it, item_before), it);
}

// Boxes lie in the same vector as the ordinary runs and are sorted by their top row, so code that
// walks the runs has to test box() where the two differ.
bool run_before(const wm_run& a, const wm_run& b) {
    if (a.reg != b.reg)
        return a.reg < b.reg;
    return a.row != b.row ? a.row < b.row : a.first < b.first;
}

// Inserts in order but neither merges nor checks for overlap. Painting over runs that exist
// already has to go through upd_tchr.
void add_run(TWND* w, const wm_run& r) {
    auto& v = data(w).runs;
    v.insert(std::upper_bound(v.begin(), v.end(), r, run_before), r);
}

// Places an item of a definition into region r; null with the status set when it does not fit.
wm_item* place_item(TWND* w, TREG* r, const wm_itm_def& d) {
    // A row count of 0 in the definition means a single row; without the max the bottom would come
    // out one row above the top.
    const int32_t rows = static_cast<int32_t>(std::max<uint32_t>(d.cnv.rows, 1));
    const int32_t cols = static_cast<int32_t>(d.cnv.width);
    // The start is tested before the end so that the status tells the two errors apart. Rows and
    // columns count from 1.
    if (d.top < 1 || d.left < 1 || d.top > r->rows || d.left > r->cols) {
        set_status(w, WM_ST_ITM_START);
        return nullptr;
    }
    // The last row is top + rows - 1: an item at row 3 with 2 rows ends in row 4 and still fits a
    // region of 4 rows. A width below 1 is reported as an end error too.
    if (d.top + rows - 1 > r->rows || d.left + cols - 1 > r->cols || cols < 1) {
        set_status(w, WM_ST_ITM_END);
        return nullptr;
    }
    // The item belongs to the window once add_item has put it into the item vector; clear_reg and
    // wm_remove_itm delete it.
    auto* it = new wm_item;
    it->reg = r;
    it->top = d.top;
    it->left = d.left;
    it->bottom = d.top + rows - 1;
    it->right = d.left + cols - 1;
    it->cnv = d.cnv;
    // The display side of the conversion block points straight into the region's text, so cv_itoe
    // writes there without a further copy. At row 2, column 5 of an 80-column region the offset is
    // 80 + 4 = 84. The item must therefore not outlive the region's text.
    it->cnv.ext = reinterpret_cast<char*>(r->text + (d.top - 1) * r->cols + d.left - 1);
    // Consecutive rows of the item lie one whole region row apart in the text, not one item width.
    if (rows > 1)
        it->cnv.stride = static_cast<uint32_t>(r->cols);
    it->status_ptr = d.status_ptr;
    // Here convert asks for value to text; without it the text already in the region stays as it
    // is. The item's own convert field works the other way: wm_get_ed hands it out as the changed
    // mark, and etoi_srf then turns text into value.
    if (d.convert != 0) {
        cv_itoe(&it->cnv);
        snap_titm(it);
    }
    return it;
}

}  // namespace

// Keeps a copy of the internal value as it was last shown or converted. A null value gives int_len
// zero bytes, so the copy has the full length in either case.
void snap_titm(wm_item* it) {
    const uint8_t* v = value_of(it->cnv);
    it->snap.assign(it->cnv.int_len, 0);
    if (v != nullptr && it->cnv.int_len > 0)
        std::memcpy(it->snap.data(), v, it->cnv.int_len);
}

// Matches the item's first cell exactly; a position further inside the item finds nothing. To get
// from any cell of an item to the item, go through find_tchr and the run's owner.
wm_item* find_titm(TWND* w, TREG* r, int32_t row, int32_t col) {
    if (w->data == nullptr)
        return nullptr;
    for (wm_item* it : w->data->items)
        if (it->reg == r && it->top == row && it->left == col)
            return it;
    return nullptr;
}

// Finds the run that covers the cell, leaving boxes out. The pointer leads into the run vector, so
// it holds only until runs are next added, painted or removed.
wm_run* find_tchr(TWND* w, TREG* r, int32_t row, int32_t col) {
    if (w->data == nullptr)
        return nullptr;
    for (wm_run& x : w->data->runs)
        if (x.reg == r && !x.box() && x.row == row && x.first <= col && col <= x.last)
            return &x;
    return nullptr;
}

// Gives the runs that start in the row as text, columns in decimal, mask in hexadecimal and a star
// for a run with an owner: "1-10:40 11-20:200*". A box is listed with its top row only.
std::string wm_runs_text(TWND* w, TREG* r, int32_t row) {
    std::string s;
    if (w->data == nullptr)
        return s;
    char b[48];
    for (const wm_run& x : w->data->runs)
        if (x.reg == r && x.row == row) {
            std::snprintf(b, sizeof b, "%s%d-%d:%x%s", s.empty() ? "" : " ", x.first, x.last, x.mask,
                          x.owner != nullptr ? "*" : "");
            s += b;
        }
    return s;
}

// Runs, widgets and items of the region go in one call, because runs hold plain pointers to their
// owner items and would otherwise point at deleted memory. The region's text and row flags are not
// touched.
void clear_reg(TREG* r) {
    TWND* w = r->wnd;
    if (w->data == nullptr)
        return;
    auto& d = *w->data;
    std::erase_if(d.runs, [&](const wm_run& x) { return x.reg == r; });
    std::erase_if(d.wdgts, [&](const wm_widget& x) { return x.reg == r; });
    // Deleting inside the predicate works because erase_if applies it exactly once to each
    // element.
    std::erase_if(d.items, [&](wm_item* it) {
        if (it->reg != r)
            return false;
        delete it;
        return true;
    });
}

// Rebuilds the runs of each row in steps: spread them over single columns, paint the columns, cut
// the old runs at the edges, gather equal neighbours and put the result back. Since the run vector
// is rewritten while c is still being read, c must not refer to an element of it.
void upd_tchr(TWND* w, const wm_run& c, uint32_t M) {
    TREG* r = c.reg;
    if (c.row < 1 || c.first < 1 || c.row > r->rows || c.first > r->cols) {
        set_status(w, WM_ST_CHR_START);
        return;
    }
    // A characteristic that does not fit is refused as a whole, not clipped. The column arrays
    // below are sized by r->cols and depend on this.
    if (c.bottom > r->rows || c.last > r->cols) {
        set_status(w, WM_ST_CHR_END);
        return;
    }
    auto& runs = data(w).runs;
    // A box is known by its region, top row and first column, and the change mask plays no part.
    // Bit 0x10 takes an existing box away; otherwise it is overwritten in place, which keeps the
    // sort order because the three sort keys are equal.
    if (c.box()) {
        auto it = std::find_if(runs.begin(), runs.end(),
                               [&](const wm_run& x) { return x.reg == r && x.box() && x.row == c.row && x.first == c.first; });
        if (it != runs.end()) {
            if ((c.mask & 0x10) != 0)
                runs.erase(it);
            else
                *it = c;
        } else {
            add_run(w, c);
        }
        r->row_flags[c.row - 1] |= 0x08;
        return;
    }
    // What one column shows. The comparison decides whether neighbouring columns may share a run,
    // so a new attribute of wm_run would have to be added here as well.
    struct cell {
        bool on = false;
        uint32_t mask = 0;
        uint8_t colour = 0;
        wm_item* owner = nullptr;
        bool operator==(const cell& o) const {
            return on == o.on && mask == o.mask && colour == o.colour && owner == o.owner;
        }
    };
    for (int32_t row = c.row; row <= c.bottom; ++row) {
        // The row's runs as cells; the columns under a box stay as they are.
        std::vector<cell> cells(static_cast<std::size_t>(r->cols) + 2);
        std::vector<bool> boxed(cells.size(), false);
        for (const wm_run& x : runs) {
            if (x.reg != r || x.row != row)
                continue;
            for (int32_t k = x.first; k <= x.last && k <= r->cols; ++k) {
                if (x.box())
                    boxed[static_cast<std::size_t>(k)] = true;
                else
                    cells[static_cast<std::size_t>(k)] = cell{true, x.mask, x.colour, x.owner};
            }
        }
        // A bare column takes the new values whole, even bits outside M. On a covered column only
        // the bits of M change, and a colour of 0 or a null owner means leave the old one.
        for (int32_t k = c.first; k <= c.last; ++k) {
            if (boxed[static_cast<std::size_t>(k)])
                continue;
            cell& e = cells[static_cast<std::size_t>(k)];
            if (!e.on) {
                e = cell{true, c.mask, c.colour, c.owner};
            } else {
                // With old mask 0x210, M 0x50 and new mask 0x40, the kept part is 0x200 and the
                // result 0x240.
                e.mask = (e.mask & ~M) | (M & c.mask);
                if (c.colour != 0)
                    e.colour = c.colour;
                if (c.owner != nullptr)
                    e.owner = c.owner;
            }
        }
        // Runs wholly outside the painted columns stay as they are; a run
        // that reaches into them keeps its outside parts; inside, equal
        // neighbouring cells form one run, which takes in an outside part
        // of a run it now equals (the run is extended, not doubled).
        struct piece {
            wm_run run;
            bool inside;
        };
        // Painting columns 5-8 over a run 1-20 leaves the outside parts 1-4 and 9-20; the inside
        // comes from the cells. A run may give both a left and a right part.
        std::vector<piece> pieces;
        for (const wm_run& x : runs) {
            if (x.reg != r || x.row != row || x.box())
                continue;
            if (x.last < c.first || x.first > c.last) {
                pieces.push_back({x, false});
                continue;
            }
            if (x.first < c.first) {
                wm_run l = x;
                l.last = c.first - 1;
                pieces.push_back({l, false});
            }
            if (x.last > c.last) {
                wm_run rt = x;
                rt.first = c.last + 1;
                pieces.push_back({rt, false});
            }
        }
        for (int32_t k = c.first; k <= c.last;) {
            const cell e = cells[static_cast<std::size_t>(k)];
            if (boxed[static_cast<std::size_t>(k)] || !e.on) {
                ++k;
                continue;
            }
            int32_t j = k;
            while (j + 1 <= c.last && !boxed[static_cast<std::size_t>(j + 1)] &&
                   cells[static_cast<std::size_t>(j + 1)] == e)
                ++j;
            wm_run n;
            n.reg = r;
            n.row = n.bottom = row;
            n.first = k;
            n.last = j;
            n.mask = e.mask;
            n.colour = e.colour;
            n.owner = e.owner;
            pieces.push_back({n, true});
            k = j + 1;
        }
        // Outside parts and inside runs were collected separately; the merge compares only direct
        // neighbours and so needs them in column order.
        std::sort(pieces.begin(), pieces.end(),
                  [](const piece& x, const piece& y) { return x.run.first < y.run.first; });
        std::vector<piece> merged;
        for (const piece& p : pieces) {
            if (!merged.empty()) {
                piece& q = merged.back();
                const bool same =
                    q.run.mask == p.run.mask && q.run.colour == p.run.colour && q.run.owner == p.run.owner;
                // Two untouched runs that happen to be equal neighbours are not joined; one side
                // must be painted. Setting inside on the joined run lets it go on to take in the
                // part at its right: 1-4, 5-8 and 9-20 with equal values become 1-20.
                if (same && q.run.last + 1 == p.run.first && (q.inside || p.inside)) {
                    q.run.last = p.run.last;
                    q.inside = true;
                    continue;
                }
            }
            merged.push_back(p);
        }
        // The row's ordinary runs are replaced as a set while its boxes stay. Pointers from an
        // earlier find_tchr are no longer valid after this.
        std::erase_if(runs, [&](const wm_run& x) { return x.reg == r && x.row == row && !x.box(); });
        for (const piece& p : merged)
            runs.push_back(p.run);
        std::sort(runs.begin(), runs.end(), run_before);
        // Bit 0x08 marks a change of characteristics and 0x04 a change of text; the screen rebuild
        // sends a row when either is set.
        r->row_flags[row - 1] |= 0x08;
    }
}

// Makes a new region from a definition and puts it into the window. Parts that do not fit are left
// out with the status set, but the region itself is inserted all the same: a return of 0 does not
// mean that nothing was written.
int wm_write_reg(TWND* w, const uint8_t* text, const std::vector<wm_itm_def>* items,
                 const std::vector<wm_chr_def>* chrs, const std::vector<wm_wdgt_def>* wdgts) {
    if (w == nullptr)
        fatal(__LINE__, "wm_write_reg() - bad reg");
    const int st = w->def.scroll;
    // A text size of 0 stands for the size in the window definition. Only scroll types 3 and 4 may
    // have more rows than reg_rows.
    const int32_t trows = w->text_rows != 0 ? w->text_rows : w->def.reg_rows;
    const int32_t tcols = w->text_cols != 0 ? w->text_cols : w->def.reg_cols;
    if ((st != 3 && st != 4 && trows > w->def.reg_rows) || tcols > w->def.reg_cols)
        fatal(__LINE__, "wm_write_reg() - reg too big");
    // With scroll type 0 a new region takes the place of the old ones, so reg_cnt regions are
    // deleted first. reg_no is 0 for the time of the delete and is put back afterwards.
    if (st == 0 && w->reg_cnt != 0) {
        const uint16_t keep = w->reg_no;
        w->reg_no = 0;
        if (!wm_del_reg(w, w->reg_cnt))
            fatal(__LINE__, "wm_write_reg() - wm_del_reg failed");
        w->reg_no = keep;
    }
    const int32_t rows = st == 3 || st == 4 ? trows : w->def.reg_rows;
    const int32_t cols = w->def.reg_cols;
    TREG* r = wm_new_reg(w, rows, cols);
    // Copied row by row because the text may be narrower than the region: with 60 text columns in
    // an 80-column region, row 2 is read at offset 60 and written at offset 80.
    if (text != nullptr)
        for (int32_t i = 0; i < std::min(rows, trows); ++i)
            std::memcpy(r->text + i * cols, text + i * tcols, static_cast<std::size_t>(tcols));
    if (st == 0)
        w->reg_no = 0;
    insert_reg(r);
    // Bit 0x01 tells upd_scr that the window's layout has to be worked out again before it is
    // drawn.
    w->flags |= 0x01;
    w->status = 0;
    // Items come before characteristics, which look up their owner items by position.
    if (items != nullptr)
        for (const wm_itm_def& d : *items)
            if (wm_item* it = place_item(w, r, d); it != nullptr)
                add_item(w, it);
    if (chrs != nullptr)
        for (const wm_chr_def& d : *chrs) {
            wm_run c;
            c.reg = r;
            c.row = d.top;
            c.first = d.left;
            c.bottom = d.top + d.rows - 1;
            c.last = d.left + d.cols - 1;
            c.mask = d.mask;
            c.colour = d.colour;
            // An item_row of 0 means no owner. If the named item is missing, the status is set but
            // the run is still added, without an owner.
            if (d.item_row != 0) {
                c.owner = find_titm(w, r, d.item_row, d.item_col);
                if (c.owner == nullptr)
                    set_status(w, WM_ST_CHR_NO_ITEM);
            }
            if (d.top < 1 || d.left < 1 || d.top > rows || d.left > cols) {
                set_status(w, WM_ST_CHR_START);
                continue;
            }
            if (c.bottom > rows || c.last > cols) {
                set_status(w, WM_ST_CHR_END);
                continue;
            }
            // A box stays one run over its rows; anything else is split into one run per row, the
            // form find_tchr and upd_tchr work on. These runs are not merged, so the definitions
            // of one region must not overlap.
            if (c.box()) {
                add_run(w, c);
                continue;
            }
            for (int32_t row = c.row; row <= c.bottom; ++row) {
                wm_run one = c;
                one.row = one.bottom = row;
                add_run(w, one);
            }
        }
    if (wdgts != nullptr)
        for (const wm_wdgt_def& d : *wdgts) {
            if (d.row < 1 || d.col < 1 || d.row > rows || d.col > cols) {
                set_status(w, WM_ST_ITM_START);
                continue;
            }
            wm_widget x;
            x.reg = r;
            x.def = d;
            x.bottom = d.row + d.rows - 1;
            x.right = d.col + d.cols - 1;
            data(w).wdgts.push_back(x);
        }
    return w->status == 0 ? 1 : 0;
}

namespace {

// Finds the item of a definition in the current region and shows its value again.
wm_item* upd_titm(TWND* w, wm_itm_def* d) {
    // The item is looked up by its first cell in the current region; no current region counts as
    // no item.
    wm_item* it = w->cur != nullptr ? find_titm(w, w->cur, d->top, d->left) : nullptr;
    if (it == nullptr) {
        set_status(w, WM_ST_NO_ITEM);
        return nullptr;
    }
    // Takes over where the value lies and how to read it, but keeps the item's own text pointer,
    // stride and width. Clearing d->convert in the caller's definition keeps a second call from
    // converting it again.
    if (d->convert != 0) {
        it->cnv.value = d->cnv.value;
        it->cnv.alt = d->cnv.alt;
        it->cnv.third = d->cnv.third;
        it->cnv.indirect = d->cnv.indirect;
        it->cnv.alt_indirect = d->cnv.alt_indirect;
        it->cnv.source_mode = d->cnv.source_mode;
        it->cnv.change = d->cnv.change;
        cv_itoe(&it->cnv);
        d->cnv.change = it->cnv.change;
        d->convert = 0;
        snap_titm(it);
        for (int32_t row = it->top; row <= it->bottom; ++row)
            it->reg->row_flags[row - 1] |= 0x04;
    }
    return it;
}

// Paints the item's whole rectangle with the item as owner. It is this owner that later leads from
// a cursor position to the item, in wm_item_at and wm_locate.
void paint_item(TWND* w, wm_item* it, uint32_t bits, uint32_t M, uint8_t colour) {
    wm_run c;
    c.reg = it->reg;
    c.row = it->top;
    c.bottom = it->bottom;
    c.first = it->left;
    c.last = it->right;
    c.mask = bits;
    c.colour = colour;
    c.owner = it;
    upd_tchr(w, c, M);
}

}  // namespace

// Shows the value again and changes attributes only when a mask or colour is given. The bits are
// cut to the mask first, since a bare column would otherwise take bits from outside it.
int wm_upd_itm(TWND* w, wm_itm_def* d, uint32_t bits, uint32_t mask, uint8_t colour) {
    if (!SET_CUR_REG(w))
        return 0;
    w->status = 0;
    wm_item* it = upd_titm(w, d);
    if (it == nullptr)
        return 0;
    if (mask != 0 || colour != 0)
        paint_item(w, it, bits & mask, mask, colour);
    return w->status == 0 ? 1 : 0;
}

// Paints even with mask and colour 0, because the new item needs runs that name it as owner. On
// columns that already have runs, mask 0 changes the owner and leaves the bits.
int wm_insert_itm(TWND* w, const wm_itm_def* d, uint32_t bits, uint32_t mask, uint8_t colour) {
    if (!SET_CUR_REG(w))
        return 0;
    w->status = 0;
    wm_item* it = place_item(w, w->cur, *d);
    if (it == nullptr)
        return 0;
    add_item(w, it);
    for (int32_t row = it->top; row <= it->bottom; ++row)
        it->reg->row_flags[row - 1] |= 0x04;
    paint_item(w, it, bits, mask, colour);
    return w->status == 0 ? 1 : 0;
}

// Detaches the item's runs, blanks its text and deletes it, in that order: the runs are recognised
// by their pointer to the item.
int wm_remove_itm(TWND* w, int32_t row, int32_t col, uint32_t bits, uint8_t colour) {
    if (!SET_CUR_REG(w))
        return 0;
    w->status = 0;
    TREG* r = w->cur;
    wm_item* it = find_titm(w, r, row, col);
    if (it == nullptr) {
        w->status = WM_ST_NO_ITEM;
        return 0;
    }
    auto& runs = data(w).runs;
    for (auto x = runs.begin(); x != runs.end();) {
        if (x->reg == r && x->owner == it && !x->box() && x->row >= it->top && x->row <= it->bottom) {
            r->row_flags[x->row - 1] |= 0x08;
            // With bits 0x200, a run of mask 0x240 stays as 0x40 without an owner, while a run of
            // mask 0x200 has nothing left and is erased. A given colour keeps the run in either
            // case.
            if ((x->mask & ~bits) != 0 || colour != 0) {
                x->mask &= ~bits;
                if (colour != 0)
                    x->colour = colour;
                x->owner = nullptr;
            } else {
                // erase gives back the next run, so the step at the end of the loop must be
                // skipped.
                x = runs.erase(x);
                continue;
            }
        }
        ++x;
    }
    for (int32_t k = it->top; k <= it->bottom; ++k) {
        std::memset(r->text + (k - 1) * r->cols + it->left - 1, ' ', static_cast<std::size_t>(it->right - it->left + 1));
        r->row_flags[k - 1] |= 0x04;
    }
    std::erase(w->data->items, it);
    delete it;
    return 1;
}

int wm_upd_chr(TWND* w, const wm_chr_def* d, uint32_t M) {
    if (w == nullptr)
        fatal(__LINE__, "wm_upd_chr() - bad reg");
    if (d == nullptr)
        fatal(__LINE__, "wm_upd_chr() - bad chr");
    if (!SET_CUR_REG(w))
        return 0;
    w->status = 0;
    wm_run c;
    c.reg = w->cur;
    c.row = d->top;
    c.first = d->left;
    c.bottom = d->top + d->rows - 1;
    c.last = d->left + d->cols - 1;
    c.mask = M & d->mask;
    // With this bit in the definition its mask is passed on uncut. That matters on bare columns,
    // which take the mask whole; on covered ones upd_tchr applies M again.
    if ((d->mask & 0x08000000u) != 0)
        c.mask = d->mask;
    c.colour = d->colour;
    if (d->item_row != 0) {
        c.owner = find_titm(w, w->cur, d->item_row, d->item_col);
        if (c.owner == nullptr) {
            w->status = WM_ST_CHR_NO_ITEM;
            return 1;
        }
    }
    upd_tchr(w, c, M);
    return w->status == 0 ? 1 : 0;
}

// A null list leaves that kind alone, whereas an empty widget list removes the region's widgets.
// The item definitions are not const because upd_titm clears their convert flag and hands back the
// change field.
int wm_upd_reg(TWND* w, std::vector<wm_itm_def>* items, const std::vector<wm_chr_def>* chrs,
               const std::vector<wm_wdgt_def>* wdgts) {
    if (w == nullptr)
        fatal(__LINE__, "wm_upd_reg() - bad reg");
    if (!SET_CUR_REG(w))
        return 0;
    w->status = 0;
    if (items != nullptr)
        for (wm_itm_def& d : *items)
            upd_titm(w, &d);
    if (wdgts != nullptr) {
        std::erase_if(data(w).wdgts, [&](const wm_widget& x) { return x.reg == w->cur; });
        for (const wm_wdgt_def& d : *wdgts) {
            wm_widget x;
            x.reg = w->cur;
            x.def = d;
            x.bottom = d.row + d.rows - 1;
            x.right = d.col + d.cols - 1;
            // A widget at the position of one already there replaces it.
            std::vector<wm_widget>& all = data(w).wdgts;
            auto same = std::find_if(all.begin(), all.end(), [&](const wm_widget& y) {
                return y.reg == x.reg && y.def.row == d.row && y.def.col == d.col;
            });
            if (same != all.end())
                *same = x;
            else
                all.push_back(x);
            // The range test keeps the index inside row_flags; a widget elsewhere is stored
            // without marking a row.
            if (d.row != 32767 && d.row >= 1 && d.row <= w->cur->rows)
                w->cur->row_flags[d.row - 1] |= 0x08;
        }
    }
    if (chrs != nullptr) {
        std::erase_if(data(w).runs, [](const wm_run& x) { return x.box(); });
        for (const wm_chr_def& d : *chrs)
            wm_upd_chr(w, &d, 0xFFFFFFFFu);
    }
    return w->status == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Status messages on the last terminal row.
// ---------------------------------------------------------------------------

TWND* wm_add_stat(const char* text, std::size_t len) {
    // Before the first input step wm_is_up is 0 and there is no message; the caller gets null,
    // which wm_clear_stat accepts.
    if (!wm_is_up || wm.root == nullptr)
        return nullptr;
    const int32_t K = wm.trm.size[0][1];
    wm_wnd_def d;
    // Row 3 of the root surface is the last terminal row: on 24 rows, 3 + 24 - 3 = 24.
    d.row = 3;
    d.col = 1;
    d.rows = 1;
    d.cols = K;
    if (!wm_attach(&d, wm.root, com->mark_scope)) {
        os_report(MODULE, __LINE__, "%s", "wm_add_stat() - wm_attach failed");
        os_jump(TRAP_ABORT);
    }
    std::vector<uint8_t> line(static_cast<std::size_t>(K), ' ');
    // The text is cut to the line and centred: 20 characters on 80 columns start at offset 30.
    const std::size_t n = std::min<std::size_t>(len, line.size());
    std::memcpy(line.data() + (line.size() - n) / 2, text, n);
    wm_write_reg(d.wnd, line.data(), nullptr, nullptr);
    wm_show_again();
    return d.wnd;
}

// Shows the surfaces of the last build again. Mode 0x02 draws without bits 0x01 and 0x08, so
// wm_show leaves edited items unconverted.
int wm_show_again() {
    wm_show_blk b;
    b.mode = 0x02;
    b.curs_mode = 7;
    b.stat_pos[0] = -1;
    b.stat_pos[1] = 1;
    b.phys = wm.last_phys;
    b.log = wm.last_log;
    return wm_show(&b, nullptr);
}

// The window is detached before the show, so that the rebuild already sees the root surface
// without it.
void wm_clear_stat(TWND* w) {
    if (!wm_is_up || w == nullptr)
        return;
    wm_detach(w, 1);
    wm_show_blk b;
    b.mode = 0x02;
    b.curs_mode = 7;
    b.stat_pos[0] = -1;
    b.stat_pos[1] = 1;
    b.phys = wm.last_phys;
    b.log = wm.last_log;
    wm_show(&b, nullptr);
}
