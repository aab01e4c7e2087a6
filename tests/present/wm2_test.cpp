// Visible rectangles of a surface: window stacks and the rectangles they
// leave, the banded form, and a seeded model of placed and removed windows
// compared cell by cell with the topmost window a plain stack gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "present/wm.h"

namespace {

// Runs hand-worked tables and seeded random sequences through the rectangle, region placement and
// pan functions of present/wm.h and compares what comes back. The rectangle tests pass one list
// through successive place and remove calls, so each step builds on the list the previous one
// left. Helpers reduce that list to sorted text or to a fault message that is empty when nothing
// is wrong. The region and pan tests instead fill the structures by hand and make one call per
// table row. Rows and columns are 1-based and both ends of a rectangle are inclusive.
constexpr int32_t MAXC = 0x7FFFFFFF;

// Owner and obscurer keep their defaults, which the tests read as background owner 0 and not
// hidden. Starting at 1 lets the full height, MAXC - 1 + 1, still fit in an int32_t.
wm_rects empty_plane() {
    wm_rect r;
    r.top = 1;
    r.left = 1;
    r.bottom = MAXC;
    r.right = MAXC;
    r.new_vis = 1;
    return {r};
}

std::string n(int32_t v) { return v == MAXC ? "M" : std::to_string(v); }

// The visible rectangles in order of top row and left column, one a line:
// "top,left-bottom,right owner".
std::vector<std::string> visible(const wm_rects& rs) {
    // Sorting works on a copy, so the list under test keeps its own order. An obscurer of 0 marks
    // a visible rectangle; hidden ones are dropped here.
    std::vector<wm_rect> v;
    for (const wm_rect& r : rs)
        if (r.obscurer == 0)
            v.push_back(r);
    // The list may hold its rectangles in any order, so sorting lets the expected text be compared
    // line by line. Two visible rectangles with the same top and left would overlap, which
    // coverage_fault reports.
    std::sort(v.begin(), v.end(), [](const wm_rect& a, const wm_rect& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    std::vector<std::string> out;
    for (const wm_rect& r : v)
        out.push_back(n(r.top) + "," + n(r.left) + "-" + n(r.bottom) + "," + n(r.right) + " " +
                      std::to_string(r.owner));
    return out;
}

// Every cell of a test area is covered once by the visible rectangles, and
// each window cell once by a rectangle of that window (visible or hidden).
std::string coverage_fault(const wm_rects& rs, int rows, int cols) {
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            int vis = 0;
            for (const wm_rect& x : rs)
                if (x.obscurer == 0 && x.top <= r && r <= x.bottom && x.left <= c && c <= x.right)
                    ++vis;
            // A count of 0 is a hole in the plane and 2 or more is an overlap; either ends the
            // scan at the first bad cell.
            if (vis != 1)
                return "cell " + std::to_string(r) + "," + std::to_string(c) + " visible " + std::to_string(vis);
        }
    return "";
}

// Banded form: every visible rectangle starting on one row has one height.
std::string band_fault(const wm_rects& rs) {
    // Each pair is compared, including a rectangle with itself, which passes. Rectangles 5,1-8,9
    // and 5,10-8,20 agree because both end on row 8; were one to end on row 6, row 5 would be
    // reported.
    for (const wm_rect& a : rs)
        for (const wm_rect& b : rs)
            if (a.obscurer == 0 && b.obscurer == 0 && a.top == b.top && a.bottom != b.bottom)
                return "band at row " + std::to_string(a.top) + " has two heights";
    return "";
}

TEST(WmRects, WindowStacksAndTheVisibleRectanglesTheyLeave) {
    // A removal uses only the window number, so its four coordinates are written as zeros in the
    // table.
    struct Step {
        bool place;
        uint32_t w;
        int32_t top, left, bottom, right;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> want;
    };
    // Each window edge starts a new band. Window 1 at 5,10-8,20 under window 2 at 3,15-6,30 gives
    // cuts at rows 3, 5, 7 and 9, hence the bands 1-2, 3-4, 5-6, 7-8 and 9-M. The wanted lines
    // must be in the order visible() sorts them.
    const Row rows[] = {
        {"a window in the middle of an empty surface: a band above, three beside, a band below",
         {{true, 1, 5, 10, 8, 20}},
         {"1,1-4,M 0", "5,1-8,9 0", "5,10-8,20 1", "5,21-8,M 0", "9,1-M,M 0"}},
        {"a window at the top-left corner",
         {{true, 1, 1, 1, 3, 4}},
         {"1,1-3,4 1", "1,5-3,M 0", "4,1-M,M 0"}},
        {"a second window over the right half of the first",
         {{true, 1, 5, 10, 8, 20}, {true, 2, 3, 15, 6, 30}},
         {"1,1-2,M 0", "3,1-4,14 0", "3,15-4,30 2", "3,31-4,M 0", "5,1-6,9 0", "5,10-6,14 1",
          "5,15-6,30 2", "5,31-6,M 0", "7,1-8,9 0", "7,10-8,20 1", "7,21-8,M 0", "9,1-M,M 0"}},
        {"placed over half of another and removed again: one visible rectangle per band",
         {{true, 1, 5, 10, 8, 20}, {true, 2, 3, 15, 6, 30}, {false, 2, 0, 0, 0, 0}},
         {"1,1-4,M 0", "5,1-8,9 0", "5,10-8,20 1", "5,21-8,M 0", "9,1-M,M 0"}},
        {"the lower window removed while the upper one stays",
         {{true, 1, 5, 10, 8, 20}, {true, 2, 3, 15, 6, 30}, {false, 1, 0, 0, 0, 0}},
         {"1,1-2,M 0", "3,1-6,14 0", "3,15-6,30 2", "3,31-6,M 0", "7,1-M,M 0"}},
        {"a window wholly covered by another shows nothing",
         {{true, 1, 4, 4, 5, 5}, {true, 2, 2, 2, 8, 8}},
         {"1,1-1,M 0", "2,1-8,1 0", "2,2-8,8 2", "2,9-8,M 0", "9,1-M,M 0"}},
        {"the covering window removed: the hidden one shows again",
         {{true, 1, 4, 4, 5, 5}, {true, 2, 2, 2, 8, 8}, {false, 2, 0, 0, 0, 0}},
         // The merge joins runs of one band before the bands are cut again, so
         // pieces that only come to share a band in that cut stay apart.
         {"1,1-3,M 0", "4,1-5,1 0", "4,2-5,3 0", "4,4-5,5 1", "4,6-5,8 0", "4,9-5,M 0", "6,1-8,1 0",
          "6,2-8,8 0", "6,9-8,M 0", "9,1-M,M 0"}},
        {"every window removed: one background rectangle covers the plane again",
         {{true, 1, 5, 10, 8, 20}, {false, 1, 0, 0, 0, 0}},
         {"1,1-M,M 0"}},
    };
    for (const Row& r : rows) {
        wm_rects rs = empty_plane();
        // Order matters: a window placed later lies over those placed earlier.
        for (const Step& s : r.steps) {
            if (s.place)
                wm_rect_place(rs, s.w, s.top, s.left, s.bottom, s.right);
            else
                wm_rect_remove(rs, s.w);
        }
        EXPECT_EQ(visible(rs), r.want) << r.name;
        // No window in the table reaches below row 8 or right of column 30, so a 12 by 34 area
        // also checks the background beyond them.
        EXPECT_EQ(coverage_fault(rs, 12, 34), "") << r.name;
        EXPECT_EQ(band_fault(rs), "") << r.name;
    }
}

TEST(WmRects, RowBandWidth) {
    struct Row {
        const char* name;
        wm_rects rects;
        int32_t row;
        // Expected result: 0 when nothing starts on the row, 1 when all rectangles starting there
        // have one height, 2 when their heights differ.
        int want;
        // Expected height, taken over chains of one owner and width. In the third row the short
        // rectangle is followed by another owner, so its chain ends after 2 rows; in the last row
        // the same owner goes on for 2 more, which makes 4.
        int32_t want_h;
    };
    auto rect = [](uint32_t owner, int32_t t, int32_t l, int32_t b, int32_t r) {
        wm_rect x;
        x.owner = owner;
        x.top = t;
        x.left = l;
        x.bottom = b;
        x.right = r;
        return x;
    };
    const Row rows[] = {
        {"no rectangle starts on the row", {rect(0, 1, 1, 4, 10)}, 2, 0, 0},
        {"one band of one height", {rect(0, 1, 1, 4, 5), rect(1, 1, 6, 4, 10)}, 1, 1, 4},
        {"two heights in one band", {rect(0, 1, 1, 4, 5), rect(1, 1, 6, 2, 10), rect(0, 3, 6, 4, 10)}, 1, 2, 2},
        // The shorter one continues below with the same owner and width: its chain is 4 rows.
        {"a chain of one owner counts as one height",
         {rect(0, 1, 1, 4, 5), rect(1, 1, 6, 2, 10), rect(1, 3, 6, 4, 10)},
         1,
         2,
         4},
    };
    for (const Row& r : rows) {
        int32_t h = 0;
        EXPECT_EQ(wm_row_band_width(r.rects, r.row, &h), r.want) << r.name;
        // The height is compared only when a band exists; the 0 in the first table row is a
        // filler.
        if (r.want != 0) {
            EXPECT_EQ(h, r.want_h) << r.name;
        }
    }
}

// Windows placed and removed at random; after each step the owner shown at
// every cell equals the topmost placed window there (or the background),
// the plane is covered once and the bands are in shape.
TEST(WmRects, SeededStacksAgreeWithAPlainModel) {
    struct Win {
        uint32_t id;
        int32_t t, l, b, r;
    };
    // The standard fixes the output of mt19937 for a given seed, and the draws are reduced with
    // plain remainders, so a reported seed and step can be replayed with any library.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        wm_rects rs = empty_plane();
        // The order of this vector is the stacking order, with the topmost window last.
        std::vector<Win> stack;
        // Numbers start at 1 because 0 is the background owner, and none is used twice within a
        // seed.
        uint32_t next = 1;
        for (int step = 0; step < 30; ++step) {
            // An empty stack forces a placement, so a removal has a window to pick and the
            // remainder by stack.size() never divides by zero.
            const bool place = stack.empty() || rng() % 3 != 0;
            if (place) {
                // Braces evaluate their values left to right, so the row is drawn before the
                // column everywhere. The bottom and right are filled in next because they depend
                // on these. At most they reach 14 + 5 = 19 and 30 + 11 = 41, inside the 22 by 44
                // area checked below.
                Win w{next++, static_cast<int32_t>(1 + rng() % 14), static_cast<int32_t>(1 + rng() % 30), 0, 0};
                w.b = w.t + static_cast<int32_t>(rng() % 6);
                w.r = w.l + static_cast<int32_t>(rng() % 12);
                stack.push_back(w);
                wm_rect_place(rs, w.id, w.t, w.l, w.b, w.r);
            } else {
                const std::size_t k = rng() % stack.size();
                wm_rect_remove(rs, stack[k].id);
                // Erasing keeps the order of the remaining windows, which the model needs. It
                // comes after the removal call because that call reads the number from this entry.
                stack.erase(stack.begin() + static_cast<long>(k));
            }
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            // A fault ends the test here, since later steps would only build on a broken list.
            ASSERT_EQ(coverage_fault(rs, 22, 44), "") << where;
            ASSERT_EQ(band_fault(rs), "") << where;
            for (int32_t row = 1; row <= 22; ++row)
                for (int32_t col = 1; col <= 44; ++col) {
                    // The loop runs from the lowest window to the topmost and lets the last match
                    // win; with no match the background's 0 remains.
                    uint32_t top = 0;
                    for (const Win& w : stack)
                        if (w.t <= row && row <= w.b && w.l <= col && col <= w.r)
                            top = w.id;
                    // The start value is no owner in use, so a cell without a visible rectangle
                    // cannot pass for background.
                    uint32_t got = UINT32_MAX;
                    for (const wm_rect& x : rs)
                        if (x.obscurer == 0 && x.top <= row && row <= x.bottom && x.left <= col && col <= x.right)
                            got = x.owner;
                    ASSERT_EQ(got, top) << where << " cell " << row << "," << col;
                }
            // Each window keeps exactly its own area in its rectangles.
            for (const Win& w : stack) {
                // Hidden rectangles count too, as obscurer is not tested. A window 5,10-8,20 has 4
                // x 11 = 44 cells; if another hides 12 of them, the visible pieces hold 32 and
                // hidden ones must hold the other 12.
                int64_t area = 0;
                for (const wm_rect& x : rs)
                    if (x.owner == w.id)
                        area += int64_t{x.bottom - x.top + 1} * (x.right - x.left + 1);
                ASSERT_EQ(area, int64_t{w.b - w.t + 1} * (w.r - w.l + 1)) << where << " window " << w.id;
            }
        }
    }
}

}  // namespace

namespace {

// The place of a region after its predecessor, by scroll type.
TEST(WmRegions, PlaceAfterThePreviousRegion) {
    struct Row {
        const char* name;
        uint8_t scroll;
        int wrows, reg_rows, across, vis_rows;  // window: rows, region rows, columns of regions, visible rows
        int p_across, p_row, p_rows, p_vis;     // the previous region
        int r_rows;                             // the region's own rows
        // All three are 0 when the region has no place in the window.
        int want_across, want_row, want_vis;
    };
    // Type 1 fills a column downwards first, type 2 goes across first. For type 3, a region after
    // rows 4-6 of 8 starts on row 7: two rows fit exactly, three go to the next column. For type
    // 4, five rows from row 6 show three and run two over, so the next region starts on row 3 of
    // column 2; one starting on row 6 is cut to 8 - 6 + 1 = 3 visible rows.
    const Row rows[] = {
        {"type 1: under the previous one", 1, 6, 2, 2, 6, 1, 1, 2, 2, 2, 1, 3, 2},
        {"type 1: the column is full, the next column", 1, 6, 2, 2, 6, 1, 5, 2, 2, 2, 2, 1, 2},
        {"type 1: the last column is full, not visible", 1, 6, 2, 2, 6, 2, 5, 2, 2, 2, 0, 0, 0},
        {"type 2: to the right", 2, 6, 2, 2, 6, 1, 3, 2, 2, 2, 2, 3, 2},
        {"type 2: from the last column to the next row of slots", 2, 6, 2, 2, 6, 2, 3, 2, 2, 2, 1, 5, 2},
        {"type 2: the last slot taken, not visible", 2, 6, 2, 2, 6, 2, 5, 2, 2, 2, 0, 0, 0},
        {"type 3: its own height under the previous one", 3, 8, 1, 2, 8, 1, 1, 3, 3, 4, 1, 4, 4},
        {"type 3: does not fit whole, the next column", 3, 8, 1, 2, 8, 1, 4, 3, 3, 3, 2, 1, 3},
        {"type 3: does not fit in the last column", 3, 8, 1, 2, 8, 2, 4, 3, 3, 3, 0, 0, 0},
        {"type 3: fits exactly to the bottom row", 3, 8, 1, 2, 8, 1, 4, 3, 3, 2, 1, 7, 2},
        {"type 4: under the previous one", 4, 8, 1, 2, 8, 1, 1, 3, 3, 4, 1, 4, 4},
        {"type 4: the previous one ran over, the next column where it ends", 4, 8, 1, 2, 8, 1, 6, 5, 3, 2, 2, 3, 2},
        {"type 4: cut at the bottom of the last column", 4, 8, 1, 2, 8, 2, 1, 5, 5, 6, 2, 6, 3},
        {"type 4: the previous one ran over the last column", 4, 8, 1, 2, 8, 2, 6, 5, 3, 2, 0, 0, 0},
        {"after a region that is not visible", 1, 6, 2, 2, 6, 0, 0, 2, 0, 2, 0, 0, 0},
    };
    for (const Row& t : rows) {
        TWND w;
        w.def.scroll = t.scroll;
        w.def.rows = t.wrows;
        w.def.reg_rows = t.reg_rows;
        w.across = static_cast<uint16_t>(t.across);
        w.vis_rows = t.vis_rows;
        TREG p, r;
        // The call receives only the two regions, so the window's scroll type and sizes are
        // reached through these pointers.
        p.wnd = r.wnd = &w;
        p.across = static_cast<uint16_t>(t.p_across);
        p.row = static_cast<uint16_t>(t.p_row);
        p.rows = t.p_rows;
        p.vis_rows = static_cast<uint16_t>(t.p_vis);
        // Only the height of the new region is an input; its column, row and visible rows are what
        // the call must fill in.
        r.rows = t.r_rows;
        get_rel_pos(&p, &r);
        EXPECT_EQ(r.across, t.want_across) << t.name;
        EXPECT_EQ(r.row, t.want_row) << t.name;
        EXPECT_EQ(r.vis_rows, t.want_vis) << t.name;
    }
}

}  // namespace

namespace {

TEST(WmPan, PanKeysMoveTheLogicalOrigin) {
    struct Row {
        const char* name;
        int key;
        // Bit 0x01 allows panning at all; bit 0x02 holds the rows while columns still move.
        uint8_t flags;
        // The origin is added to a logical position to get the one on the surface, so it is 0 or
        // negative here: with -7, logical row 8 stands on row 1.
        int32_t row0, col0;
        int32_t want_row, want_col;
    };
    // Terminal 24 x 80; physical surface 21 x 80; the logical surface's
    // windows end on row 40 and column 120 (one more runs to the plane's end).
    const Row rows[] = {
        {"panning not allowed", WM_PAN_DN_ONE, 0, -3, -4, -3, -4},
        {"top", WM_PAN_TOP, 1, -7, -4, 0, -4},
        {"bottom: the last window row on the last surface row", WM_PAN_BOTTOM, 1, 0, -4, -20, -4},
        {"left margin", WM_PAN_LT_MRGN, 1, -7, -4, -7, 0},
        {"right margin", WM_PAN_RT_MRGN, 1, 0, 0, 0, -41},
        {"up one", WM_PAN_UP_ONE, 1, -7, -4, -6, -4},
        {"up one at the top stays at 0", WM_PAN_UP_ONE, 1, 0, -4, 0, -4},
        {"up a screen", WM_PAN_UP_SCRN, 1, -20, 0, -8, 0},
        {"up a screen past the top stays at 0", WM_PAN_UP_SCRN, 1, -5, 0, 0, 0},
        {"down one", WM_PAN_DN_ONE, 1, 0, 0, -1, 0},
        {"down a screen", WM_PAN_DN_SCRN, 1, 0, 0, -12, 0},
        {"left one", WM_PAN_LT_ONE, 1, 0, -3, 0, -2},
        {"left a screen past the margin stays at 0", WM_PAN_LT_SCRN, 1, 0, -3, 0, 0},
        {"right one", WM_PAN_RT_ONE, 1, 0, 0, 0, -1},
        {"right a screen", WM_PAN_RT_SCRN, 1, 0, 0, 0, -40},
        {"rows kept by flag 0x02", WM_PAN_DN_ONE, 3, -2, 0, -2, 0},
        {"columns still pan with flag 0x02", WM_PAN_RT_ONE, 3, -2, 0, -2, -1},
        {"find pattern changes nothing", WM_FIND_PATTERN, 1, -2, -3, -2, -3},
    };
    // The lowest bottom, 40, and the rightmost edge, 120, belong to different windows, so the two
    // limits have to be found separately.
    TWND a, b, endless;
    a.bottom = 40;
    a.right = 60;
    b.bottom = 12;
    b.right = 120;
    // A window running to the end of the plane must not set the limits, or the bottom and right
    // margin keys would pan far past the others.
    endless.bottom = INT32_MAX;
    endless.right = INT32_MAX;
    a.srf_next = &b;
    b.srf_next = &endless;
    TSRF phys;
    phys.rows = 21;
    phys.cols = 80;
    for (const Row& r : rows) {
        // The call changes the origin in place, so each row gets its own logical surface, while
        // the chain of windows is shared.
        TSRF log;
        log.wnd_first = &a;
        log.origin_row = r.row0;
        log.origin_col = r.col0;
        // The result is 1 even where panning is refused or the key moves nothing, so only the
        // origin shows whether a pan took place. The screen keys are expected to move half the
        // terminal size passed here: 24 / 2 = 12 rows or 80 / 2 = 40 columns.
        EXPECT_EQ(wm_pan_origin(&phys, &log, r.key, r.flags, 24, 80), 1) << r.name;
        EXPECT_EQ(log.origin_row, r.want_row) << r.name;
        EXPECT_EQ(log.origin_col, r.want_col) << r.name;
    }
}

}  // namespace
