// The curses terminal's screen buffer, checked on the buffer itself: rows
// with attribute runs, shifts, boxes combined in the cells, what each cell
// shows, the change check, field runs, key tries and key reading from a
// real pipe on standard input, and keyboard macros through ".vorn_mac".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "foundation/com.h"
#include "present/tm.h"
#include "tests/present/wm_engine.h"
#include "tests/support/test_support.h"

namespace {

// A terminal record of its own, never attached to curses.
struct Buf {
    tm_term t;
    tm_trm_blk b;
    Buf(int rows, int cols) {
        t.rows = static_cast<uint8_t>(rows);
        t.cols = static_cast<uint8_t>(cols);
        // The row pointers start out null and a row gets its cells only when something needs them,
        // so a null entry means a row never written.
        t.row = static_cast<tm_cell**>(std::calloc(static_cast<std::size_t>(rows), sizeof(tm_cell*)));
        // The block points into this same object, so a Buf must stay where it was made: a copy
        // would still point at the first one's terminal, and both destructors would free the same
        // rows.
        b.term = &t;
    }
    // Rows never written are null here, which free accepts. The snapshot that tm_snapshot leaves
    // in the terminal goes with them.
    ~Buf() {
        for (int r = 0; r < t.rows; ++r)
            std::free(t.row[r]);
        std::free(t.row);
        std::free(t.snap);
    }
    // Row and column count from 0 here, while text() counts from 1 as the update record does. The
    // call goes through alloc_row even for a plain look at a cell, so a test that asks whether a
    // row exists must read t.row itself.
    tm_cell& at(int r, int c) { return alloc_row(&t, r)[c]; }
    // The rows as shown, with the graphic entries of the table below.
    std::vector<std::string> shown() {
        // A missing row is shown as blanks without being allocated, so taking the picture does not
        // alter what is being tested.
        std::vector<std::string> out;
        for (int r = 0; r < t.rows; ++r) {
            std::string s;
            for (int c = 0; c < t.cols; ++c)
                s += t.row[r] != nullptr ? tm_cell_shown(t.row[r][c]).ch : ' ';
            out.push_back(s);
        }
        return out;
    }
    // Row and column count from 1. The record only points at the text and the runs, which both
    // live until the call is over. A failed ASSERT leaves just this helper, not the test that
    // called it.
    void text(int row, int col, const std::string& s, std::vector<tm_chr> runs = {}) {
        tm_row_upd u;
        u.len = static_cast<uint16_t>(s.size());
        u.text = reinterpret_cast<const uint8_t*>(s.data());
        u.row = row;
        u.col = col;
        u.runs = runs.data();
        u.run_count = static_cast<uint16_t>(runs.size());
        ASSERT_EQ(tm_upd_scr(&b, &u), 1);
    }
};

// Readable graphic characters for the tables: corners a b c d, lines | -,
// tees U (up) D (down) L (left) R (right), cross +, fill #.
struct Graphics {
    // The table is shared by the whole process, so its former contents are kept here and put back
    // by the destructor; otherwise later tests would see the letters instead of the real entries.
    char saved[TM_GRAPHICS];
    Graphics() {
        std::memcpy(saved, tm_graphic, TM_GRAPHICS);
        // Twelve entries are copied without the literal's closing zero, since the table is a plain
        // array and not a string. The order matters: map_graphic gives an index into it, for
        // example 0 for the upper left corner and 10 for the cross.
        std::memcpy(tm_graphic, "abcd|-UDLR+#", TM_GRAPHICS);
    }
    ~Graphics() { std::memcpy(tm_graphic, saved, TM_GRAPHICS); }
};

// Writes one update into a fresh buffer and compares all eight cells of the row, so cells outside
// the text or outside a run are checked as well as those inside.
TEST(TmBuffer, RowUpdatesWithAttributeRuns) {
    struct Row {
        const char* name;
        int col;
        std::string text;
        // A run is its first column, its length, the attribute mask and a colour. The column is
        // one of the screen, counted from 1, and not an offset into the text: text at column 4
        // with the run {4, 3} marks exactly x, y and z.
        std::vector<tm_chr> runs;
        std::vector<uint16_t> attrs;  // expected attribute word of columns 1..8
        std::string chars;            // expected characters of columns 1..8 (0 shown as '_')
    };
    // In the fill case the run covers columns 2 to 4: the two blanks become character 1, the b in
    // column 4 keeps its character, and the blanks from column 5 on stay blanks. Its literal is
    // split because "\x01b" would be read as one longer hex escape. In the last case only X fits
    // in column 8, and Y and Z are dropped.
    const Row rows[] = {
        {"no runs", 1, "abcdefgh", {}, {0, 0, 0, 0, 0, 0, 0, 0}, "abcdefgh"},
        {"a run covers exactly its columns", 1, "abcdefgh", {{5, 3, TA_BOLD, 0}},
         {0, 0, 0, 0, TA_BOLD, TA_BOLD, TA_BOLD, 0}, "abcdefgh"},
        {"two runs", 1, "abcdefgh", {{1, 2, TA_UNDERLINE, 0}, {4, 2, TA_BLINK, 0}},
         {TA_UNDERLINE, TA_UNDERLINE, 0, TA_BLINK, TA_BLINK, 0, 0, 0}, "abcdefgh"},
        {"a colour sets reverse", 1, "abcdefgh", {{2, 1, TA_BOLD, 5}},
         {0, TA_BOLD | TA_REVERSE, 0, 0, 0, 0, 0, 0}, "abcdefgh"},
        {"the top two bits of the mask are cleared", 1, "abcdefgh", {{1, 1, 0xC000u | TA_BOLD, 0}},
         {TA_BOLD, 0, 0, 0, 0, 0, 0, 0}, "abcdefgh"},
        {"a blank under the fill bits is the fill character", 1, "a  b    ", {{2, 3, TA_FILL, 0}},
         {0, TA_FILL, TA_FILL, TA_FILL, 0, 0, 0, 0}, "a\x01\x01" "b    "},
        {"a later first column", 4, "xyz", {{4, 3, TA_EDIT, 0}}, {0, 0, 0, TA_EDIT, TA_EDIT, TA_EDIT, 0, 0},
         "___xyz__"},
        {"the last column stores one character", 8, "XYZ", {}, {0, 0, 0, 0, 0, 0, 0, 0}, "_______X"},
    };
    for (const Row& r : rows) {
        Buf b(4, 8);
        b.text(1, r.col, r.text, r.runs);
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(b.at(0, c).attr, r.attrs[static_cast<std::size_t>(c)]) << r.name << " column " << c + 1;
            // An underscore stands for a cell whose character is still 0, so no text in the table
            // may contain one.
            const char want = r.chars[static_cast<std::size_t>(c)] == '_' ? 0 : r.chars[static_cast<std::size_t>(c)];
            EXPECT_EQ(static_cast<char>(b.at(0, c).ch), want) << r.name << " column " << c + 1;
        }
    }
}

// Positions count from 1, so on a screen of 4 by 8 the values tried are those just outside each
// edge: rows 0 and 5, columns 0 and 9. The record is filled by hand because text() insists on a
// result of 1.
TEST(TmBuffer, RowUpdatesOffTheScreenFail) {
    Buf b(4, 8);
    for (auto [row, col] : {std::pair{0, 1}, {5, 1}, {1, 0}, {1, 9}}) {
        tm_row_upd u;
        const uint8_t text[] = "x";
        u.len = 1;
        u.text = text;
        u.row = row;
        u.col = col;
        EXPECT_EQ(tm_upd_scr(&b.b, &u), 0) << row << "," << col;
    }
}

TEST(TmBuffer, ARowUpdateKeepsTheLineBits) {
    Buf b(2, 4);
    // Cell (0, 1) is row 1, column 2, where the update below puts its b. The whole line word has
    // to survive, including a bit beside the directions, since text and boxes are written
    // independently of each other.
    b.at(0, 1).ln = TL_LEFT | TL_RIGHT | 0x20;
    b.text(1, 1, "abcd");
    EXPECT_EQ(b.at(0, 1).ln, TL_LEFT | TL_RIGHT | 0x20);
}

TEST(TmBuffer, Shifts) {
    struct Row {
        const char* name;
        // Directions are 0 up, 1 down, 2 left and 3 right. The origin is a row and a column
        // counted from 1, and the size is a number of rows and of columns.
        int direction, count;
        int32_t origin[2], size[2];
        std::vector<std::string> want;
    };
    // Moving down by 1 over rows 2 to 4 takes B and C one row lower, pushes D out and blanks row
    // 2, while A and E lie outside the region and stay. What leaves the region is lost, and what
    // is vacated becomes blank.
    const Row rows[] = {
        {"up by 2 over 5 rows", 0, 2, {1, 1}, {5, 4}, {"CCCC", "DDDD", "EEEE", "    ", "    "}},
        {"down by 1 over rows 2-4", 1, 1, {2, 1}, {3, 4}, {"AAAA", "    ", "BBBB", "CCCC", "EEEE"}},
        {"left by 1 over columns 2-4", 2, 1, {1, 2}, {5, 3}, {"AAA ", "BBB ", "CCC ", "DDD ", "EEE "}},
        {"right by 2 over all", 3, 2, {1, 1}, {5, 4}, {"  AA", "  BB", "  CC", "  DD", "  EE"}},
        {"by 0 changes nothing", 0, 0, {1, 1}, {5, 4}, {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"}},
    };
    for (const Row& r : rows) {
        Buf b(5, 4);
        for (int i = 0; i < 5; ++i)
            b.text(i + 1, 1, std::string(4, static_cast<char>('A' + i)));
        // This cell, row 3 and column 2, lies inside the region of each case. Afterwards no cell
        // may carry a direction bit, neither here nor where the text went, and that holds for a
        // count of 0 too, where the text itself stays put.
        b.at(2, 1).ln = TL_UP | TL_DOWN;
        tm_scroll(&b.b, r.origin, r.size, r.direction, r.count);
        EXPECT_EQ(b.shown(), r.want) << r.name;
        for (int row = 0; row < 5; ++row)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(b.at(row, c).ln & TL_ALL, 0) << r.name << ": line bits are not shifted";
    }
}

// Rows without cells must stay that way when shifted, the vacated last row included. The check
// reads t.row directly because at() would allocate the row it looks at.
TEST(TmBuffer, ShiftingAMissingRowIntoAMissingRowAllocatesNothing) {
    Buf b(4, 4);
    const int32_t origin[2] = {1, 1}, size[2] = {4, 4};
    tm_scroll(&b.b, origin, size, 0, 1);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(b.t.row[r], nullptr);
}

// Boxes painted into a buffer (after the redraw's clearing of the lines).
std::vector<std::string> boxes(int rows, int cols, const std::vector<tm_box>& list,
                               const std::vector<std::pair<int, std::string>>& text = {}) {
    Buf b(rows, cols);
    // All rows get their cells first, so draw_box works on a screen that is fully present.
    for (int r = 0; r < rows; ++r)
        alloc_row(&b.t, r);
    // The text goes in before the boxes, so that a box with TB_OVER_BLANK meets the characters it
    // has to leave alone.
    for (const auto& [row, s] : text)
        b.text(row, 1, s);
    // Boxes are drawn in list order, and the order counts: an erasing box takes away lines that
    // are already there, so it comes last in its list.
    for (const tm_box& x : list)
        draw_box(&b.t, &x);
    return b.shown();
}

// Each box adds direction bits to the cells it crosses, and the sum picks the graphic. Where two
// boxes share column 5, the right corner of one (left and down) and the left corner of the other
// (right and down) make left, right and down, which is the tee D.
TEST(TmBuffer, BoxesCombineTheirLines) {
    Graphics g;
    struct Row {
        const char* name;
        int rows, cols;
        std::vector<tm_box> list;
        std::vector<std::string> want;
    };
    // A box is top row, left column, bottom row, right column and flags. With TB_OUTSIDE, {1, 2,
    // 3, 6} is drawn one cell further out, at columns 1 and 7 and row 4; its top would be row 0,
    // so it is missing. The one-row box {3, 1, 3, 9} is a plain line, and erasing columns 3 to 7
    // leaves its stubs in columns 2 and 8.
    const Row rows[] = {
        {"one box", 4, 6, {{1, 1, 4, 6, TB_LINES, 0}}, {"a----b", "|    |", "|    |", "c----d"}},
        {"two boxes sharing an edge make tees",
         4,
         9,
         {{1, 1, 4, 5, TB_LINES, 0}, {1, 5, 4, 9, TB_LINES, 0}},
         {"a---D---b", "|   |   |", "|   |   |", "c---U---d"}},
        {"overlapping boxes cross",
         5,
         7,
         {{1, 1, 4, 5, TB_LINES, 0}, {2, 3, 5, 7, TB_LINES, 0}},
         {"a---b  ", "| a-+-b", "| | | |", "c-+-d |", "  c---d"}},
        {"a box outside the area, at row 1, loses its top edge",
         4,
         7,
         {{1, 2, 3, 6, TB_LINES | TB_OUTSIDE, 0}},
         {"|     |", "|     |", "|     |", "c-----d"}},
        {"an erasing box clears the lines inside and keeps those going out",
         5,
         9,
         {{1, 1, 5, 9, TB_LINES, 0}, {3, 1, 3, 9, TB_LINES, 0}, {2, 3, 4, 7, TB_ERASE, 0}},
         {"a-------b", "|       |", "R-     -L", "|       |", "c-------d"}},
        {"flags 0 paint nothing", 3, 3, {{1, 1, 3, 3, 0, 0}}, {"   ", "   ", "   "}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(boxes(r.rows, r.cols, r.list), r.want) << r.name;
}

// The top edge runs through columns 1 to 8; columns 3 and 4 hold letters and keep them, while the
// blanks around them take the line and the corners.
TEST(TmBuffer, HorizontalLinesOverBlanksOnly) {
    Graphics g;
    EXPECT_EQ(boxes(3, 8, {{1, 1, 3, 8, TB_LINES | TB_OVER_BLANK, 0}}, {{1, "  OK    "}}),
              (std::vector<std::string>{"a-OK---b", "|      |", "c------d"}));
}

TEST(TmBuffer, UnderlineEdges) {
    Buf b(3, 5);
    for (int r = 0; r < 3; ++r)
        alloc_row(&b.t, r);
    b.text(1, 1, "title");
    // The box spans the full width, so its top edge lies on the title, and cell (0, 2) checked
    // below is the second t.
    const tm_box x{1, 1, 3, 5, TB_UL_TOP | TB_UL_BOTTOM, 0};
    draw_box(&b.t, &x);
    // A purely horizontal code with the underline edge shows the character underlined.
    const tm_shown s = tm_cell_shown(b.at(0, 2));
    EXPECT_EQ(s.ch, 't');
    EXPECT_TRUE(s.underline);
    EXPECT_FALSE(s.graphic);
}

TEST(TmBuffer, WhatACellShows) {
    Graphics g;
    struct Row {
        const char* name;
        // The cell is written as character, line bits and attributes, in that order.
        tm_cell cell;
        char ch;
        bool graphic, bold, reverse, underline, blink;
    };
    // Line bits win over the character: under a corner or a lone direction the x is not shown.
    // Hiding blanks the character but keeps bold. With TL_UNDER the two line directions differ: a
    // horizontal line gives way to its underlined character, while a vertical one is still drawn
    // as a graphic and not underlined.
    const Row rows[] = {
        {"a character", {'x', 0, 0}, 'x', false, false, false, false, false},
        {"zero is a blank", {0, 0, 0}, ' ', false, false, false, false, false},
        {"a control character is a blank", {7, 0, 0}, ' ', false, false, false, false, false},
        {"the fill character", {1, 0, 0}, '#', true, false, false, false, false},
        {"hidden by 0x10", {'x', 0, TA_HIDE1}, ' ', false, false, false, false, false},
        {"hidden by 0x20", {'x', 0, TA_HIDE2 | TA_BOLD}, ' ', false, true, false, false, false},
        {"bold and reverse", {'x', 0, TA_BOLD | TA_REVERSE}, 'x', false, true, true, false, false},
        {"underline and blink", {'x', 0, TA_UNDERLINE | TA_BLINK}, 'x', false, false, false, true, true},
        {"a corner", {'x', TL_RIGHT | TL_DOWN, 0}, 'a', true, false, false, false, false},
        {"a single direction is a blank", {'x', TL_UP, 0}, ' ', false, false, false, false, false},
        {"a line drops the underline", {'x', TL_LEFT | TL_RIGHT | TL_UNDER, TA_UNDERLINE}, 'x', false, false,
         false, true, false},
        {"a vertical line with the underline edge", {'x', TL_UP | TL_DOWN | TL_UNDER, 0}, '|', true, false, false,
         false, false},
    };
    for (const Row& r : rows) {
        const tm_shown s = tm_cell_shown(r.cell);
        EXPECT_EQ(s.ch, r.ch) << r.name;
        EXPECT_EQ(s.graphic, r.graphic) << r.name;
        EXPECT_EQ(s.bold, r.bold) << r.name;
        EXPECT_EQ(s.reverse, r.reverse) << r.name;
        EXPECT_EQ(s.underline, r.underline) << r.name;
        EXPECT_EQ(s.blink, r.blink) << r.name;
    }
}

TEST(TmBuffer, LineCodesPickTheirGraphic) {
    // The index is the sum of the directions: left 1, right 2, up 4, down 8. So 10, right and
    // down, gives entry 0, the upper left corner, and 15 gives 10, the cross. A single direction
    // has no graphic and gives -1. Entry 0 of this table is not checked, as the loop starts at 1.
    const int want[16] = {-2, -1, -1, 5, -1, 3, 2, 6, -1, 1, 0, 7, 4, 8, 9, 10};
    for (int code = 1; code < 16; ++code)
        EXPECT_EQ(map_graphic(code), want[code]) << code;
}

TEST(TmBuffer, TheChangeCheck) {
    Buf b(6, 4);
    EXPECT_EQ(tm_changed(&b.t), 1) << "no snapshot yet";
    b.text(1, 1, "abcd");
    tm_snapshot(&b.t);
    EXPECT_EQ(tm_changed(&b.t), 0);
    // The run marks column 3 alone, the very cell whose character changes, so the screen still
    // counts as unchanged.
    b.text(1, 1, "abXd", {{3, 1, TA_NO_CHANGE, 0}});
    EXPECT_EQ(tm_changed(&b.t), 0) << "the cell carries both 0x10 and 0x20";
    // The same cell is written without the run, which removes its marking, and now the difference
    // counts.
    b.text(1, 1, "abYd");
    EXPECT_EQ(tm_changed(&b.t), 1);
    // A new snapshot takes the Y in, so that the next result can depend on row 4 alone. With 6
    // rows, the compared ones are 1 to 3.
    tm_snapshot(&b.t);
    b.text(4, 1, "zzzz");
    EXPECT_EQ(tm_changed(&b.t), 0) << "the last three rows are not compared";
}

// A detached process has no terminal to ask, so a read is answered with END as a function key
// instead of waiting, the change check reports nothing changed, and an update counts as done
// although its record was not filled in.
TEST(TmBuffer, DetachedRequestsGetEndAtOnce) {
    const uint8_t was = com->detached;
    com->detached = 1;
    Buf b(4, 4);
    tm_req req;
    req.trm = &b.b;
    req.req = TR_READ;
    EXPECT_EQ(tm_get_input(&req), 1);
    EXPECT_EQ(req.key, TK_END);
    EXPECT_EQ(req.key_type, 1);
    req.req = TR_CHANGE_CHECK;
    EXPECT_EQ(tm_get_input(&req), 0);
    tm_row_upd u;
    EXPECT_EQ(tm_upd_scr(&b.b, &u), 1);
    EXPECT_EQ(tm_def_keymap("DETACHED  ", nullptr), nullptr);
    // The flag belongs to the whole process. The checks above are EXPECTs, which do not leave the
    // test, so this line is reached even when one of them fails.
    com->detached = was;
}

TEST(TmFields, RunsAndTheirSearch) {
    Buf b(3, 10);
    // Row 1: a field at columns 3-5 and one at 8-9; row 2: a tab stop at 2.
    b.text(1, 1, "          ", {{3, 3, TA_EDIT | TA_TAB, 0}, {8, 2, TA_EDIT, 0}});
    b.text(2, 1, "          ", {{2, 1, TA_TAB, 0}});
    int first = -1;
    // Columns count from 0 here. Column 4 is the last cell of the field at 2 to 4, and the call
    // still finds its start and its full length; outside a field the length is 0.
    EXPECT_EQ(field_extent(&b.t, 0, 4, TA_EDIT, &first), 3);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(field_extent(&b.t, 0, 0, TA_EDIT, &first), 0);
    b.at(0, 8).ln = TL_UP;  // a cell on a box line is never a field cell
    EXPECT_EQ(field_extent(&b.t, 0, 7, TA_EDIT, &first), 1);
    // The field must be whole again for the table below, where the backward search expects to meet
    // column 8 first.
    b.at(0, 8).ln = 0;

    struct Row {
        const char* name;
        int dir, row, col;
        uint16_t mask;
        int skip;
        int found, frow, fcol;
    };
    // With skip, the search first leaves the field it stands in: from column 3 it passes the rest
    // of 2 to 4 and stops at 7. From column 8 nothing follows in the row, so it runs through the
    // other rows and wraps to column 2. Backward searches stop at the last cell of a field, not
    // its first: 8, or 4 after skipping 8 and 7.
    const Row rows[] = {
        {"forward to the first field", 1, 0, 0, TA_EDIT, 0, 1, 0, 2},
        {"on a field without skip stays", 1, 0, 3, TA_EDIT, 0, 1, 0, 3},
        {"with skip leaves the field first", 1, 0, 3, TA_EDIT, 1, 1, 0, 7},
        {"a new row ends skipping", 1, 0, 8, TA_EDIT, 1, 1, 0, 2},
        {"tab stops", 1, 0, 3, TA_TAB, 1, 1, 1, 1},
        {"backward", -1, 1, 0, TA_EDIT, 0, 1, 0, 8},
        {"backward with skip", -1, 0, 8, TA_EDIT, 1, 1, 0, 4},
        {"a position past the screen wraps", 1, 3, 0, TA_TAB, 0, 1, 0, 2},
        {"no such cell", 1, 0, 0, TA_UPPER, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        // find_field moves the position it is given, so it gets copies and the table stays as it
        // is.
        int row = r.row, col = r.col;
        tm_cell* cell = nullptr;
        const int found = find_field(&b.t, r.dir, &row, &col, &cell, r.mask, r.skip);
        EXPECT_EQ(found, r.found) << r.name;
        if (found) {
            EXPECT_EQ(row, r.frow) << r.name;
            EXPECT_EQ(col, r.fcol) << r.name;
            // The cell returned is the one in the buffer itself and not a copy of it.
            EXPECT_EQ(cell, &b.at(row, col)) << r.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Key tries and key reading.
// ---------------------------------------------------------------------------

std::vector<uint16_t> rows_of(const std::vector<std::pair<uint16_t, std::string>>& keys) {
    std::vector<uint16_t> rows;
    for (const auto& [code, seq] : keys) {
        // A key definition is a row of fixed width: the code, the bytes of its sequence, then
        // 0xFFFF up to the end. {304, "\r"} becomes 304, 13, 0xFFFF and so on. The sequence must
        // have fewer than KM_ROW bytes, because the loop below does not check.
        std::vector<uint16_t> r(KM_ROW, 0xFFFF);
        r[0] = code;
        // The cast keeps a byte above 127 positive; sign-extended, 0xFF would become 0xFFFF, the
        // end mark.
        for (std::size_t i = 0; i < seq.size(); ++i)
            r[1 + i] = static_cast<unsigned char>(seq[i]);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    // One more row of nothing but 0xFFFF closes the table.
    rows.resize(rows.size() + KM_ROW, 0xFFFF);
    return rows;
}

// Reads keys from a real pipe put on standard input.
class PipeInput {
public:
    // Standard input is kept under another descriptor and replaced by the pipe's read end, so the
    // code under test reads from descriptor 0 as usual. The destructor puts the old one back, and
    // therefore two of these must be destroyed in reverse order, as scopes do.
    PipeInput() {
        EXPECT_EQ(pipe(p_), 0);
        saved_ = dup(STDIN_FILENO);
        dup2(p_[0], STDIN_FILENO);
    }
    ~PipeInput() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        close(p_[0]);
        if (p_[1] >= 0)
            close(p_[1]);
    }
    // The same thread writes and later reads, so what is sent has to fit in the pipe's own buffer;
    // beyond that the write would wait forever.
    void send(const std::string& s) { ASSERT_EQ(write(p_[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // The reader sees the end of input only when the write end is closed; without this a read
    // after the last byte would wait. The -1 keeps the destructor from closing the same number
    // again, which by then could belong to another file.
    void close_input() {
        close(p_[1]);
        p_[1] = -1;
    }

private:
    int p_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(TmKeys, TrieInsertKeepsOrderAndTheFirstCode) {
    key_trie_node* top = nullptr;
    // Sequences end with 0xFFFF. The first two share 27 and 91 and part only at the third byte,
    // where 66 is inserted before 65 to show that siblings are sorted by key and not by arrival.
    const uint16_t a[] = {27, 91, 66, 0xFFFF}, b[] = {27, 91, 65, 0xFFFF}, c[] = {9, 0xFFFF}, empty[] = {0xFFFF};
    ASSERT_NE(trie_insert(&top, a), nullptr);
    ASSERT_NE(trie_insert(&top, b), nullptr);
    ASSERT_NE(trie_insert(&top, c), nullptr);
    EXPECT_EQ(trie_insert(&top, a), nullptr) << "already defined";
    EXPECT_EQ(trie_insert(&top, empty), nullptr);
    ASSERT_NE(top, nullptr);
    // 9 was inserted last and is now first, which is why the insertion takes the address of the
    // top pointer: it may have to change it.
    EXPECT_EQ(top->key, 9);
    ASSERT_NE(top->next, nullptr);
    EXPECT_EQ(top->next->key, 27);
    const key_trie_node* third = top->next->child->child;
    EXPECT_EQ(third->key, 65);
    EXPECT_EQ(third->next->key, 66);
    trie_free(top);
}

TEST(TmKeys, ReadingSequencesFromThePipe) {
    std::vector<uint16_t> rows = rows_of({{20002, "\x1b[A"},
                                          {20003, "\x1b[B"},
                                          {300, "\x1bO"},
                                          {301, "\x1bOP"},
                                          {302, "\x1b[A"},  // a second definition keeps the first code
                                          {304, "\r"}});
    tm_keymap* map = tm_def_keymap("TEST MAP  ", rows.data());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(tm_find_keymap("TEST MAP  "), map);
    PipeInput in;
    in.send("\x1b[A" "\x1b[B" "\x1b[C" "x" "\x1bOP" "\r");
    in.close_input();
    struct Want {
        int key, fkey;
    };
    // The sequence ending in C fits the map for two bytes and then fails: it is used up whole and
    // gives 0. For the one ending in P, code 300 is complete after its O and is given at once, so
    // P arrives as a plain character and 301 is never reached. The last read meets the end of the
    // pipe and gives -1.
    const Want want[] = {{20002, 1}, {20003, 1}, {0, 0}, {'x', 0}, {300, 1}, {'P', 0}, {304, 1}, {-1, 0}};
    for (const Want& w : want) {
        int fk = -1;
        EXPECT_EQ(tm_read_seq(nullptr, map, &fk), w.key);
        EXPECT_EQ(fk, w.fkey) << w.key;
    }
}

TEST(TmKeys, WithoutAMapEveryByteIsACharacter) {
    PipeInput in;
    in.send("\x1b[A");
    in.close_input();
    for (int want : {27, int{'['}, int{'A'}, -1}) {
        int fk = -1;
        EXPECT_EQ(tm_read_seq(nullptr, nullptr, &fk), want);
        EXPECT_EQ(fk, 0);
    }
}

TEST(TmKeys, AReadFailedByTheTimeOutFlagGivesTheTimeOutKey) {
    std::vector<uint16_t> rows = rows_of({{304, "\r"}});
    tm_keymap* map = tm_def_keymap("TIMEOUT   ", rows.data());
    PipeInput in;
    // Nothing is sent and the write end stays open, so the key can come only from this flag. The
    // read must clear it, or the next one would report a time-out again.
    tm_timeout_flag = 1;
    int fk = 0;
    EXPECT_EQ(tm_read_seq(nullptr, map, &fk), TK_TIMEOUT);
    EXPECT_EQ(fk, 1);
    EXPECT_EQ(tm_timeout_flag, 0);
}

TEST(TmKeys, RedefiningANameRebuildsItsTrie) {
    std::vector<uint16_t> one = rows_of({{304, "\r"}});
    std::vector<uint16_t> two = rows_of({{305, "\r"}});
    tm_keymap* a = tm_def_keymap("REDEFINE  ", one.data());
    tm_keymap* b = tm_def_keymap("REDEFINE  ", two.data());
    // The record stays the same when a name is defined again, so a pointer obtained earlier
    // remains good; only its keys are replaced, and 304 no longer comes.
    EXPECT_EQ(a, b);
    PipeInput in;
    in.send("\r");
    int fk = 0;
    EXPECT_EQ(tm_read_seq(nullptr, b, &fk), 305);
}

// ---------------------------------------------------------------------------
// Keyboard macros.
// ---------------------------------------------------------------------------

const char* mac_name(int code) {
    // The string is static because the caller gets a pointer into it, which holds only until the
    // next call.
    static std::string s;
    s = "K" + std::to_string(code);
    return s.c_str();
}
int mac_code(const char* name, std::size_t len) {
    // The name comes with its length, so it is copied by that length and no closing zero is
    // assumed. Anything that is not a K with something after it gives 278, the code for an unknown
    // name.
    std::string n(name, len);
    return n.size() > 1 && n[0] == 'K' ? std::atoi(n.c_str() + 1) : 278;
}

// Forgets macros a test defined (an empty definition leaves none), so that
// the macros of the process are the same when the test runs again.
void forget_macros(const std::string& dir, std::initializer_list<int> numbers) {
    std::string text;
    for (int n : numbers)
        text += "##MACRO " + std::to_string(n) + "\n##END MACRO\n";
    vt::write_file(dir + "/.vorn_mac", text);
    chmod((dir + "/.vorn_mac").c_str(), 0600);
    // mac_load takes no path and reads from the current directory, so the caller must already
    // stand in dir, which the tests do with vt::InDir.
    mac_load();
    unlink((dir + "/.vorn_mac").c_str());
}

TEST(TmMacros, LoadedFromTheFileSavedAgainTheSame) {
    vt::TempDir dir;
    vt::InDir in(dir.path());
    tm_set_token_lookup(mac_name, mac_code);
    // Two lines do not come back as they were: the unknown name is loaded as 278 and saved as
    // #K278, and macro 300 is left out altogether, its number not being accepted.
    const std::string text =
        "!  Define Macro Number 3\n"
        "##MACRO 3\n"
        "abcdef\n"
        "#K304\n"
        "gh\n"
        "##END MACRO\n"
        "!  Define Macro Number 7\n"
        "##MACRO 7\n"
        "#K257\n"
        "#UNKNOWN\n"
        "##END MACRO\n"
        "##MACRO 300\n"
        "skipped\n"
        "##END MACRO\n";
    vt::write_file(dir.file(".vorn_mac"), text);
    chmod(dir.file(".vorn_mac").c_str(), 0600);
    mac_load();
    // With the file gone, whatever is read below was written by mac_save out of memory, with the
    // mode it gives a new file.
    ASSERT_EQ(unlink(dir.file(".vorn_mac").c_str()), 0);
    mac_save();
    EXPECT_EQ(vt::read_file(dir.file(".vorn_mac")),
              "!  Define Macro Number 3\n"
              "##MACRO 3\n"
              "abcdef\n"
              "#K304\n"
              "gh\n"
              "##END MACRO\n"
              "!  Define Macro Number 7\n"
              "##MACRO 7\n"
              "#K257\n"
              "#K278\n"
              "##END MACRO\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file(".vorn_mac").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    forget_macros(dir.path(), {3, 7});
    tm_set_token_lookup(nullptr, nullptr);
}

// The keys a macro plays: started as its key starts it, read until the
// macro ends (then standard input, closed here, gives no more).
std::vector<std::pair<int, int>> played(uint16_t number) {
    PipeInput in;
    in.close_input();
    // The pipe is already closed and empty, so each key read after this comes from the macro, and
    // the first read past its end gives the -1 that stops the loop.
    tm_mac_play(number);
    std::vector<std::pair<int, int>> keys;
    int fk = 0;
    for (int key; (key = tm_read_seq(nullptr, nullptr, &fk)) >= 0;)
        keys.emplace_back(key, fk);
    return keys;
}

// The lines of one macro in the macro file, from "##MACRO n" to its end.
std::string macro_text(const std::string& file, int number) {
    // The line end belongs to the search text; without it, looking for macro 1 would also find
    // macro 10.
    const std::string head = "##MACRO " + std::to_string(number) + "\n", tail = "##END MACRO\n";
    const std::size_t b = file.find(head);
    // A missing start or a missing end mark both leave npos here, and the result is then empty.
    const std::size_t e = b == std::string::npos ? b : file.find(tail, b);
    return e == std::string::npos ? std::string() : file.substr(b, e + tail.size() - b);
}

TEST(TmMacros, AMacroOfAnyLengthSavedAndLoadedPlaysTheSameKeys) {
    vt::TempDir dir;
    vt::InDir in(dir.path());
    tm_set_token_lookup(mac_name, mac_code);
    for (std::size_t len : {511u, 512u, 1000u, 3000u}) {
        SCOPED_TRACE(len);
        // Typed characters, with a "#" and a "!" where a line cut into
        // pieces of 511 would begin a piece: read as a line of its own, such
        // a piece is a function key or a comment.
        std::string chars;
        // With 3000 characters the "#" falls at offsets 511, 1533 and 2555 and the "!" at 1022 and
        // 2044. With 511 there is neither, and with 512 the "#" is the last character. Offset 0 is
        // kept a letter, as a "!" there would turn the whole line into a comment.
        for (std::size_t i = 0; i < len; ++i)
            chars += i % 1022 == 511 ? '#' : i % 1022 == 0 && i > 0 ? '!' : static_cast<char>('a' + i % 26);
        const std::string text = "##MACRO 4\n" + chars + "\n#K304\n" + chars + "\n##END MACRO\n";
        std::vector<std::pair<int, int>> want;
        // The long line is played twice with key 304 between, so that a fault in the first line
        // would also show in what follows it.
        for (int pass = 0; pass < 2; ++pass) {
            for (char c : chars)
                want.emplace_back(static_cast<unsigned char>(c), 0);
            if (pass == 0)
                want.emplace_back(304, 1);
        }
        vt::write_file(dir.file(".vorn_mac"), "!  Define Macro Number 4\n" + text);
        chmod(dir.file(".vorn_mac").c_str(), 0600);
        mac_load();
        EXPECT_EQ(played(4), want) << "as loaded";
        // Saved, the macro is the same lines; loaded again, the same keys.
        ASSERT_EQ(unlink(dir.file(".vorn_mac").c_str()), 0);
        mac_save();
        EXPECT_EQ(macro_text(vt::read_file(dir.file(".vorn_mac")), 4), text);
        // This loads the file just as mac_save left it, with no chmod, so its own mode must
        // satisfy the load.
        mac_load();
        EXPECT_EQ(played(4), want) << "saved and loaded again";
    }
    forget_macros(dir.path(), {4});
    tm_set_token_lookup(nullptr, nullptr);
}

TEST(TmMacros, FunctionKeysAreNamedByTheTokensOfTheInstallation) {
    // The engine's own name lookup: the function-code tokens of "0LA" in an
    // installation made from the installation text.  Each name reads as its
    // code without a report, and is written back by that name; a name that
    // is no token reads as CANCEL.
    wm_engine::Installation inst;
    inst.build();
    vt::TempDir dir;
    const std::string file = dir.file(".vorn_mac");
    vt::write_file(file,
                   "##MACRO 6\n#ENTER\nab\n#CANCEL\n#OPTION 5\n#SCROLL 1ST\n#TAB\n#NO SUCH KEY\n##END MACRO\n");
    chmod(file.c_str(), 0600);
    const auto lines = wm_engine::run_detached_at(inst.inst, [&]() {
        vt::InDir in(dir.path());
        // Null pointers drop a lookup set by another test and bring back the engine's own.
        tm_set_token_lookup(nullptr, nullptr);
        // Whatever the load reports is put in front of the keys, so a single message would spoil
        // the first expected line.
        std::string out = vt::reports([] { mac_load(); });
        for (const auto& [key, fk] : played(6))
            out += std::to_string(key) + (fk ? "f " : " ");
        out += "\n";
        unlink(".vorn_mac");
        out += vt::reports([] { mac_save(); });
        return out + macro_text(vt::read_file(".vorn_mac"), 6);
    });
    // In the first line an f marks a function key. The closing 278 is the name that is no token,
    // and it comes back as #CANCEL in the saved text.
    EXPECT_EQ(lines, (std::vector<std::string>{"304f 97 98 278f 5f 320f 20000f 278f ", "##MACRO 6", "#ENTER", "ab", "#CANCEL", "#OPTION 5", "#SCROLL 1ST",
                                               "#TAB", "#CANCEL", "##END MACRO"}));
}

TEST(TmMacros, AFileOthersMayWriteIsNotRead) {
    vt::TempDir dir;
    vt::InDir in(dir.path());
    tm_set_token_lookup(mac_name, mac_code);
    vt::write_file(dir.file(".vorn_mac"), "##MACRO 9\nzz\n##END MACRO\n");
    chmod(dir.file(".vorn_mac").c_str(), 0666);
    mac_load();
    ASSERT_EQ(unlink(dir.file(".vorn_mac").c_str()), 0);
    mac_save();
    // The save may leave no file when there is nothing to write, and that counts as the macro
    // being absent.
    const std::string saved = vt::file_exists(dir.file(".vorn_mac")) ? vt::read_file(dir.file(".vorn_mac")) : "";
    EXPECT_EQ(saved.find("##MACRO 9"), std::string::npos) << saved;
    tm_set_token_lookup(nullptr, nullptr);
}

TEST(TmGraphics, TheTerminalTypesFileReplacesTheTable) {
    vt::TempDir dir;
    vt::InDir in(dir.path());
    vt::ScopedEnv term("TERM", "vorntest");
    struct Row {
        const char* name;
        const char* content;
        mode_t mode;
        std::string want;
    };
    // Each read starts again from the built-in letters: after the whole table of the first case,
    // "ABC" changes three entries and the other nine are the built-in ones, not those read before.
    const Row rows[] = {
        // Without a file: the line-drawing letters of the alternate set.
        {"a whole table", "abcd|-UDLR+#", 0644, "abcd|-UDLR+#"},
        {"a shorter file replaces as many entries", "ABC", 0644, "ABCjxqvwutna"},
        {"a file others may write is not read", "abcd|-UDLR+#", 0666, "lkmjxqvwutna"},
    };
    for (const Row& r : rows) {
        vt::write_file(dir.file("vorntest.gdef"), r.content);
        chmod(dir.file("vorntest.gdef").c_str(), r.mode);
        read_gdef();
        EXPECT_EQ(std::string(tm_graphic, TM_GRAPHICS), r.want) << r.name;
    }
    {
        vt::ScopedEnv slash("TERM", "../vorntest");
        // The file is present with an acceptable mode, so only the slash in the name can keep it
        // from being read. The table ends up with the built-in letters, which later tests then
        // find.
        vt::write_file(dir.file("vorntest.gdef"), "abcd|-UDLR+#");
        chmod(dir.file("vorntest.gdef").c_str(), 0644);
        read_gdef();
        EXPECT_EQ(std::string(tm_graphic, TM_GRAPHICS), "lkmjxqvwutna") << "a TERM with a slash names no file";
    }
}


// ---------------------------------------------------------------------------
// Keystroke scripts.
// ---------------------------------------------------------------------------

// The keys a script plays, read as the key loop reads them, until the
// keyboard (the pipe, closed after `typed`) gives no more; WAIT lines take
// their byte from the pipe too.
std::vector<std::pair<int, int>> script_keys(const std::string& text, const std::string& typed) {
    vt::TempDir dir;
    vt::write_file(dir.file("script"), text);
    FILE* f = std::fopen(dir.file("script").c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return {};
    script_load(f);
    // The file is closed before the first key is read, so script_load must have taken in the whole
    // text by then.
    std::fclose(f);
    PipeInput in;
    in.send(typed);
    in.close_input();
    std::vector<std::pair<int, int>> keys;
    int fk = 0;
    for (int key; (key = tm_read_seq(nullptr, nullptr, &fk)) >= 0;)
        keys.emplace_back(key, fk);
    // The script must be finished, and not merely silent, when the keyboard ends.
    EXPECT_FALSE(tm_script_playing());
    return keys;
}

// The pairs are as the reader gives them: the byte as a positive number, and 0 because it is no
// function key.
std::vector<std::pair<int, int>> chars(const std::string& s) {
    std::vector<std::pair<int, int>> out;
    for (unsigned char c : s)
        out.emplace_back(c, 0);
    return out;
}

TEST(TmScripts, EveryLineForm) {
    tm_set_token_lookup(mac_name, mac_code);
    vt::ScopedEnv value("VORN_TEST_VALUE", "v1");
    // This takes the variable away for the test, in case the surrounding environment sets it.
    vt::ScopedEnv unset("VORN_TEST_UNSET", std::nullopt);
    const std::string long_line(1500, 'x');
    struct Row {
        const char* name;
        std::string script;
        std::string typed;  // the keyboard after (and during) the script
        std::vector<std::pair<int, int>> want;
    };
    auto join = [](std::vector<std::vector<std::pair<int, int>>> parts) {
        std::vector<std::pair<int, int>> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // With "wz" typed, the script gives a, WAIT takes the w and keeps it from the form, the script
    // gives b, and z is read from the keyboard. With "ez" the e drops the rest of the script, b
    // and key 304 included, so z follows a directly.
    const Row rows[] = {
        {"comments and empty lines are skipped", "! a comment\n\n#! also one\nab\n", "", chars("ab")},
        {"a function key by its token name; an unknown name is CANCEL", "#K304\n#NO SUCH KEY\n", "",
         {{304, 1}, {278, 1}}},
        {"an environment value is typed; a variable not set types nothing",
         "#$VORN_TEST_VALUE\n#$VORN_TEST_UNSET\n.\n", "", chars("v1.")},
        {"other ## lines are ignored", "##SOMETHING else\n#K305\n", "", {{305, 1}}},
        {"blanks are typed as they stand", " c d \n", "", chars(" c d ")},
        {"a long line is typed whole", long_line + "\n#K304\n", "", join({chars(long_line), {{304, 1}}})},
        {"a last line without its line end", "ab\n#K304", "", join({chars("ab"), {{304, 1}}})},
        {"WAIT takes one byte and goes on; then the keyboard", "a\n##WAIT have a look\nb\n", "wz",
         chars("abz")},
        {"e at a WAIT ends the script", "a\n##BEEP end here?\nb\n#K304\n", "ez", chars("az")},
        {"c at a WAIT goes on", "##WAIT\nb\n", "c", chars("b")},
    };
    for (const Row& r : rows)
        EXPECT_EQ(script_keys(r.script, r.typed), r.want) << r.name;
    tm_set_token_lookup(nullptr, nullptr);
}

TEST(TmScripts, APauseLineWaitsItsSeconds) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(script_keys("a\n##PAUSE 1\nb\n", ""), chars("ab"));
    // The limit is a little under the second asked for, so that a small inaccuracy of the wait
    // does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(950));
}

// A macro started by a key of the script plays first; the script goes on
// after it.
TEST(TmScripts, AMacroStartedFromAScriptReturnsToIt) {
    vt::TempDir dir;
    vt::InDir in(dir.path());
    tm_set_token_lookup(mac_name, mac_code);
    vt::write_file(dir.file(".vorn_mac"), "##MACRO 8\nmm\n##END MACRO\n");
    chmod(dir.file(".vorn_mac").c_str(), 0600);
    mac_load();
    vt::write_file(dir.file("script"), "a\nb\n");
    FILE* f = std::fopen(dir.file("script").c_str(), "r");
    ASSERT_NE(f, nullptr);
    script_load(f);
    std::fclose(f);
    PipeInput pipe;
    pipe.close_input();
    int fk = 0;
    EXPECT_EQ(tm_read_seq(nullptr, nullptr, &fk), 'a');
    // The macro starts while the script still has its b to give, and it must not displace it: the
    // keys that follow are m, m and b.
    tm_mac_play(8);
    std::string got;
    for (int key; (key = tm_read_seq(nullptr, nullptr, &fk)) >= 0;)
        got += static_cast<char>(key);
    EXPECT_EQ(got, "mmb");
    forget_macros(dir.path(), {8});
    tm_set_token_lookup(nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The character client's login from the environment.
// ---------------------------------------------------------------------------

TEST(TmLogin, FromTheEnvironment) {
    struct Row {
        const char* name;
        std::optional<std::string> user, pswd, host, port;
        int want;
    };
    const std::string long_host(30, 'h');
    const Row rows[] = {
        {"all four, the port a number", "u1", "secret", "127.0.0.1", "4000", 1},
        {"the port a service name", "u1", "secret", "localhost", "telnet", 1},
        {"no user", std::nullopt, "secret", "localhost", "4000", 0},
        {"no password", "u1", std::nullopt, "localhost", "4000", 0},
        {"no host", "u1", "secret", std::nullopt, "4000", 0},
        {"no port", "u1", "secret", "localhost", std::nullopt, 0},
        {"a port that is neither", "u1", "secret", "localhost", "no-such-service-here", 0},
        {"a host name longer than the login record holds", "u1", "secret", long_host, "4000", 0},
    };
    for (const Row& r : rows) {
        // All four variables are set or removed for each case, so nothing from the surrounding
        // environment or the case before can complete a login that is meant to fail. The telnet
        // case needs a machine whose list of services knows that name.
        vt::ScopedEnv a("VORN_USER", r.user), b("VORN_PSWD", r.pswd), c("VORN_HOST", r.host), d("VORN_PORT", r.port);
        EXPECT_EQ(tm_env_login(), r.want) << r.name;
    }
}

}  // namespace
