// The show loop's item actions (open a gap, close up, break the line,
// join into the value) on a two-row alpha item, an action with no item
// under the cursor, and the boxes and widgets handed to the terminal step.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "present/wm.h"
#include "tests/present/wm_engine.h"

namespace {

using wm_engine::Installation;
using wm_engine::run_detached;

// A terminal step played from a list: the cursor is where the user left
// it, then the key comes back.  The request's mode and boxes are logged.
struct Step {
    int row = 0, col = 0;  // the cursor after the step; 0: where the window manager put it
    uint16_t key = 0;
};
struct Script {
    std::vector<Step> steps;
    std::size_t at = 0;
    std::string log;
    bool boxes = false;
};
Script* script = nullptr;

std::string box_text(const tm_box& b) {
    char t[80];
    std::snprintf(t, sizeof t, "%d,%d-%d,%d:%08X", b.top, b.left, b.bottom, b.right, b.flags);
    return t;
}

int scripted_input(tm_req* req) {
    Script& s = *script;
    if (s.at >= s.steps.size()) {
        req->key = TK_CANCEL;
        req->key_type = 1;
        return 1;
    }
    const Step& st = s.steps[s.at++];
    s.log += "[" + std::to_string(req->row) + "," + std::to_string(req->col) +
             ((req->req & 0x04) != 0 ? " failed" : "") + "]";
    if (s.boxes) {
        for (int i = 0; i < req->box_count; ++i)
            s.log += " " + box_text(req->boxes[i]);
        for (int i = 0; i < req->wdgt_count; ++i) {
            const tm_wdgt& w = req->wdgts[i];
            s.log += " widget " + std::string(w.name, strnlen(w.name, sizeof w.name)) + " box " +
                     std::to_string(w.box) + " at " + std::to_string(w.row) + "," + std::to_string(w.col) + " " +
                     std::to_string(w.rows) + "x" + std::to_string(w.cols);
        }
    }
    if (st.row != 0) {
        req->row = st.row;
        req->col = st.col;
    }
    req->key = st.key;
    req->key_type = 1;
    return 1;
}

TSRF* surface() {
    srf_def sd;
    sd.rows = 21;
    sd.cols = 80;
    wm_create_srf(&sd, com->sess_scope);
    return sd.srf;
}

// A window definition at a place and of a size, the rest as defaulted.
wm_wnd_def window_at(int row, int col, int rows, int cols) {
    wm_wnd_def d;
    d.row = row;
    d.col = col;
    d.rows = rows;
    d.cols = cols;
    return d;
}

// Text with the item fill character shown as '~'.
std::string shown(const uint8_t* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    for (char& c : s)
        if (static_cast<uint8_t>(c) == com->fill_char)
            c = '~';
    return s;
}

TEST(WmShowActions, ItemActionsChangeTheItemAndNeverReachTheCaller) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        wm_wnd_def d = window_at(3, 5, 2, 20);
        wm_attach(&d, s, com->sess_scope);
        // A two-row alpha item of ten columns at region column 3:
        // occurrence (r, c) is screen (2 + r, 6 + c).
        static uint8_t value[20];
        std::memcpy(value, "ABCDEFG   HIJ       ", 20);
        static uint8_t* holder = value;
        sitm si;
        si.type = ET_ALPHA;
        si.len = 20;
        si.rows = 2;
        si.width = 10;
        std::memset(si.elem_mask, ' ', 60);
        std::memset(si.disp_mask, ' ', 60);
        std::vector<wm_itm_def> items(1);
        if (!cv_cmpl(&items[0].cnv, &si, nullptr))
            return std::string("no block\n");
        items[0].cnv.value = reinterpret_cast<uint8_t*>(&holder);
        items[0].cnv.indirect = 1;
        items[0].top = 1;
        items[0].left = 3;
        items[0].convert = 1;
        std::vector<wm_chr_def> chrs(1);
        chrs[0].top = 1;
        chrs[0].left = 3;
        chrs[0].rows = 2;
        chrs[0].cols = 10;
        chrs[0].mask = 0x3;
        chrs[0].item_row = 1;
        chrs[0].item_col = 3;
        wm_write_reg(d.wnd, nullptr, &items, &chrs);
        TREG* r = d.wnd->reg_first;
        std::string out;
        auto state = [&](const char* what) {
            out += std::string(what) + " [" + shown(r->text + 2, 10) + "|" + shown(r->text + 20 + 2, 10) + "] value [" +
                   shown(value, 20) + "]\n";
        };
        state("start");
        Script sc;
        sc.steps = {
            {3, 10, WM_ACT_SPLIT},      // a gap at D; the rest moves on across the row end
            {3, 9, WM_ACT_CLOSE_UP},    // the gap after C closes again
            {3, 13, WM_ACT_END_PGH},    // the line breaks at G; the cursor goes to the next occurrence
            {3, 7, WM_ACT_REDISPLAY},   // both rows joined into the value, one blank for each run of blanks
            {1, 1, WM_ACT_SPLIT},       // no item under the cursor: the action fails
            {0, 0, 304},
        };
        script = &sc;
        wm_set_input(scripted_input);
        wm_show_blk b;
        std::memcpy(b.keymap, "DATA ENTRY", 10);
        b.phys = s;
        b.mode = 0x0A;
        b.curs_mode = 4;
        b.phys_pos[0] = 3;
        b.phys_pos[1] = 7;
        wm_show(&b, nullptr);
        out += "returned " + std::to_string(b.fcode) + " after " + std::to_string(sc.at) + " steps " + sc.log + "\n";
        state("end");
        // Each action alone, to see the text it leaves.
        const struct {
            const char* name;
            const char* text;
            int row, col;
            uint16_t key;
        } rows[] = {
            {"split", "ABCDEFG   HIJ       ", 3, 10, WM_ACT_SPLIT},
            {"split with a full last position", "ABCDEFGHIJKLMNOPQRST", 3, 10, WM_ACT_SPLIT},
            {"close up", "AB   CD   EF        ", 3, 8, WM_ACT_CLOSE_UP},
            {"end paragraph on the last row", "ABCDEFG   HIJ       ", 4, 9, WM_ACT_END_PGH},
            {"join", "AB   CD   EF     GH ", 3, 8, WM_ACT_REDISPLAY},
        };
        for (const auto& row : rows) {
            std::memcpy(value, row.text, 20);
            cv_itoe(&d.wnd->data->items[0]->cnv);
            sc = Script{};
            sc.steps = {{row.row, row.col, row.key}, {0, 0, 304}};
            b.mode = 0x0A;
            b.curs_mode = 0;
            wm_show(&b, nullptr);
            out += std::string(row.name) + ": " + sc.log + " ";
            state("");
        }
        wm_set_input(nullptr);
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "start [ABCDEFG   |HIJ       ] value [ABCDEFG   HIJ       ]",
                         "returned 304 after 6 steps [3,7][3,10][3,9][4,7][3,7][1,1 failed]",
                         "end [ABCDEF~ HI|J         ] value [ABCDEF~ HIJ         ]",
                         "split: [1,1][3,10]  [ABC DEFG  | HIJ      ] value [ABC DEFG   HIJ      ]",
                         "split with a full last position: [3,10][3,10 failed]  [ABCDEFGHIJ|KLMNOPQRST] value "
                         "[ABCDEFGHIJKLMNOPQRST]",
                         "close up: [3,10][3,8]  [ABCD   EF |          ] value [ABCD   EF           ]",
                         "end paragraph on the last row: [3,8][4,10]  [ABCDEFG   |HI~       ] value [ABCDEFG   HI~       ]",
                         "join: [4,10][3,8]  [AB CD EF G|H         ] value [AB CD EF GH         ]",
                     }));
}

TEST(WmShowActions, BoxesAndWidgetsHandedToTheTerminal) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        // A scrolling window of three one-row regions with a widget in the second.
        wm_wnd_def d = window_at(4, 10, 3, 20);
        d.reg_rows = 1;
        d.reg_cols = 20;
        d.scroll = 1;
        wm_attach(&d, s, com->sess_scope);
        for (int i = 0; i < 3; ++i) {
            d.wnd->reg_no = d.wnd->reg_cnt;
            std::vector<wm_wdgt_def> g;
            if (i == 1) {
                wm_wdgt_def x;
                x.row = 1;
                x.col = 5;
                x.rows = 1;
                x.cols = 6;
                x.type = 1;
                std::memcpy(x.name, "OK", 2);
                g.push_back(x);
                wm_wdgt_def hidden = x;
                hidden.type = 5;  // never handed to the terminal
                hidden.col = 12;
                std::memcpy(hidden.name, "HIDDEN", 6);
                g.push_back(hidden);
            }
            const std::string text(20, static_cast<char>('a' + i));
            wm_write_reg(d.wnd, reinterpret_cast<const uint8_t*>(text.data()), nullptr, nullptr, &g);
        }
        // A plain boxed window beside it.
        wm_wnd_def e;
        e.row = 10;
        e.col = 2;
        e.rows = 2;
        e.cols = 8;
        e.box_a = 1;
        wm_attach(&e, s, com->sess_scope);
        Script sc;
        sc.boxes = true;
        sc.steps = {{0, 0, 304}};
        script = &sc;
        wm_set_input(scripted_input);
        wm_show_blk b;
        std::memcpy(b.keymap, "DATA ENTRY", 10);
        b.phys = s;
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        wm_set_input(nullptr);
        std::string out = sc.log + "\n";
        wm_finish();
        return out;
    });
    ASSERT_EQ(lines.size(), 1u);
    const std::string& l = lines[0];
    // The scrolling window, then its three regions (the current one marked),
    // then the boxed window, the status area's box, and the two lines.
    EXPECT_NE(l.find(" 4,10-6,29:40050000 4,10-4,29:00020000 5,10-5,29:00020000 6,10-6,29:00060000 "
                     "10,2-11,9:C8040000 "),
              std::string::npos)
        << l;
    EXPECT_NE(l.find(" 22,1-24,80:40000000 "), std::string::npos) << l;
    EXPECT_NE(l.find(" 21,1-21,80:50000000 24,1-24,80:50000000"), std::string::npos) << l;
    // The widget of region 2 moves by its region's offset in the window; type 5 stays behind.
    EXPECT_NE(l.find(" widget OK box 0 at 2,5 1x6"), std::string::npos) << l;
    EXPECT_EQ(l.find("HIDDEN"), std::string::npos) << l;
}

// Updating a region's widgets replaces them: those of the region before go,
// and of two definitions at one position the later one stays.
TEST(WmShowActions, UpdatedWidgetsReplaceTheRegionsWidgets) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        wm_wnd_def d = window_at(4, 10, 3, 20);
        wm_attach(&d, s, com->sess_scope);
        auto widget = [](const char* name, int col) {
            wm_wdgt_def x;
            x.row = 1;
            x.col = col;
            x.rows = 1;
            x.cols = 4;
            x.type = 1;
            std::memcpy(x.name, name, std::strlen(name));
            return x;
        };
        std::vector<wm_wdgt_def> first = {widget("OLD", 2)};
        wm_write_reg(d.wnd, nullptr, nullptr, nullptr, &first);
        std::vector<wm_wdgt_def> later = {widget("ONE", 8), widget("TWO", 8), widget("END", 14)};
        d.wnd->reg_no = 1;
        const int updated = wm_upd_reg(d.wnd, nullptr, nullptr, &later);
        Script sc;
        sc.boxes = true;
        sc.steps = {{0, 0, 304}};
        script = &sc;
        wm_set_input(scripted_input);
        wm_show_blk b;
        std::memcpy(b.keymap, "DATA ENTRY", 10);
        b.phys = s;
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        wm_set_input(nullptr);
        std::string out = "updated " + std::to_string(updated) + "\n";
        for (std::size_t at = sc.log.find(" widget "); at != std::string::npos; at = sc.log.find(" widget ", at + 1))
            out += sc.log.substr(at + 1, sc.log.find(" 1x4", at) - at - 1) + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"updated 1", "widget TWO box 0 at 1,8", "widget END box 0 at 1,14"}));
}

// Scroll type 4 on the logical surface: region b runs past the window's
// bottom, its rows 3 and 4 showing at the top of the second column of
// regions.  Its box characteristics and widgets follow its rows there: a box
// over those rows only is drawn in the second column, a box over all four
// rows is drawn in two pieces, and a widget on row 4 moves into the second
// column.  The boxes handed to the terminal are painted into a real screen
// buffer together with the rows the rebuild wrote.
TEST(WmShowActions, BoxesAndWidgetsOfRowsThatRunIntoTheNextColumn) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        std::memcpy(tm_graphic, "abcd|-UDLR+#", TM_GRAPHICS);
        TSRF* log = surface();
        TSRF* phys = surface();
        wm_wnd_def d = window_at(3, 30, 6, 20);
        d.reg_cols = 10;
        d.scroll = 4;
        wm_attach(&d, log, com->sess_scope);
        TWND* w = d.wnd;
        for (const auto& [tag, rows] : {std::pair{'a', 4}, std::pair{'b', 4}, std::pair{'c', 1}}) {
            std::string text(static_cast<std::size_t>(rows * 10), ' ');
            for (int i = 0; i < rows; ++i) {
                text[static_cast<std::size_t>(i * 10)] = tag;
                text[static_cast<std::size_t>(i * 10 + 1)] = static_cast<char>('1' + i);
            }
            std::vector<wm_chr_def> chrs;
            std::vector<wm_wdgt_def> g;
            if (tag == 'b') {
                wm_chr_def x;  // over the rows that run over only
                x.top = 3;
                x.left = 3;
                x.rows = 2;
                x.cols = 3;
                x.mask = 0x08000000u;
                chrs.push_back(x);
                wm_chr_def y = x;  // over all four rows
                y.top = 1;
                y.left = 6;
                y.rows = 4;
                y.cols = 4;
                chrs.push_back(y);
                for (int row : {1, 4}) {
                    wm_wdgt_def v;
                    v.row = row;
                    v.col = 2;
                    v.rows = 1;
                    v.cols = 3;
                    v.type = 1;
                    std::snprintf(v.name, sizeof v.name, "W%d", row);
                    g.push_back(v);
                }
            }
            w->reg_no = w->reg_cnt;
            w->text_rows = rows;
            wm_write_reg(w, reinterpret_cast<const uint8_t*>(text.data()), nullptr, chrs.empty() ? nullptr : &chrs,
                         &g);
        }
        w->text_rows = 0;
        wm_show_blk b;
        std::memcpy(b.keymap, "DATA ENTRY", 10);
        b.phys = phys;
        b.log = log;
        // The rows the rebuild writes, into a screen buffer of its own.
        static tm_cell* cells[24] = {};
        static tm_term buffer;
        buffer.row = cells;
        buffer.rows = 24;
        buffer.cols = 80;
        tm_term* saved = wm.trm.term;
        wm.trm.term = &buffer;
        com->detached = 0;
        upd_scr(&b);
        com->detached = 1;
        wm.trm.term = saved;
        Script sc;
        sc.boxes = true;
        sc.steps = {{0, 0, 304}};
        script = &sc;
        wm_set_input([](tm_req* req) {
            for (int i = 0; i < req->box_count; ++i)
                draw_box(&buffer, &req->boxes[i]);
            return scripted_input(req);
        });
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        wm_set_input(nullptr);
        std::string out = sc.log + "\n";
        for (int r = 3; r <= 8; ++r) {
            std::string t;
            for (int c = 30; c <= 49; ++c)
                t += buffer.row[r - 1] != nullptr ? tm_cell_shown(buffer.row[r - 1][c - 1]).ch : '?';
            out += t + "\n";
        }
        wm_finish();
        return out;
    });
    ASSERT_EQ(lines.size(), 7u);
    const std::string& l = lines[0];
    // The region boxes, then the box characteristics in the order of their
    // top rows: b's rows 1-4 in two pieces (rows 1-2 under a, rows 3-4 at
    // the top of the second column), then b's rows 3-4 in the second column.
    EXPECT_NE(l.find(" 3,30-8,49:40050000 3,30-6,39:00020000 7,30-8,39:00020000 5,40-5,49:00060000 "
                     "7,35-8,38:48200000 3,45-4,48:48200000 3,42-4,44:48200000 "),
              std::string::npos)
        << l;
    // Widgets relative to the window's box: W1 on b's first row in the first
    // column, W4 on b's fourth row at the top of the second column.
    EXPECT_NE(l.find(" widget W1 box 0 at 5,2 1x3 widget W4 box 0 at 2,12 1x3"), std::string::npos) << l;
    const std::vector<std::string> want = {
        "a1        b3a-ba--b ",  // screen row 3
        "a2        b4c-dc--d ",
        "a3        c1        ",
        "a4                  ",
        "b1   a--b           ",
        "b2   c--d           ",
    };
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(lines[i + 1], want[i]) << "screen row " << i + 3;
}

}  // namespace

namespace {

// Where the cursor stood after the step: the kind of screen rectangle
// under it becomes the cursor mode, with the positions and the window,
// region and item found there.
TEST(WmShowActions, TheCursorsPlaceRecordedAfterTheStep) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        wm_wnd_def d = window_at(3, 5, 2, 20);
        wm_attach(&d, s, com->sess_scope);
        static uint8_t value[6] = {'A', 'B', 'C', 'D', 'E', 'F'};
        std::vector<wm_itm_def> items(1);
        items[0].cnv.type = ET_ALPHA;
        items[0].cnv.rows = 1;
        SET_ITM_TEXT(&items[0], 6, 4, value);
        items[0].top = 2;
        items[0].convert = 1;
        std::vector<wm_chr_def> chrs(1);
        chrs[0].top = chrs[0].item_row = 2;
        chrs[0].left = chrs[0].item_col = 4;
        chrs[0].rows = 1;
        chrs[0].cols = 6;
        chrs[0].mask = 0x3;
        wm_write_reg(d.wnd, nullptr, &items, &chrs);
        const struct {
            const char* name;
            int row, col;
        } rows[] = {
            {"on the item", 4, 10},
            {"in the window, off the item", 3, 6},
            {"on the background", 10, 40},
            {"on the status line", 22, 3},
            {"beyond the screen", 40, 200},  // kept to the last row and column: no window there
        };
        std::string out;
        for (const auto& r : rows) {
            Script sc;
            sc.steps = {{r.row, r.col, 304}};
            script = &sc;
            wm_set_input(scripted_input);
            wm_show_blk b;
            std::memcpy(b.keymap, "DATA ENTRY", 10);
            b.phys = s;
            b.mode = 0x0A;
            wm_show(&b, nullptr);
            auto pair = [](const int32_t* p) { return std::to_string(p[0]) + "," + std::to_string(p[1]); };
            out += std::string(r.name) + ": mode " + std::to_string(b.curs_mode) + " phys " + pair(b.phys_pos) +
                   " stat " + pair(b.stat_pos) + " window " +
                   (b.curs_wnd == d.wnd ? "ours" : b.curs_wnd == nullptr ? "none" : "other") + " " +
                   pair(b.wnd_pos) + " region " + pair(b.reg_pos) + " item " + pair(b.itm_pos) + "\n";
        }
        wm_set_input(nullptr);
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "on the item: mode 4 phys 4,10 stat 0,0 window ours 2,6 region 2,6 item 2,4",
                         "in the window, off the item: mode 4 phys 3,6 stat 0,0 window ours 1,2 region 1,2 item 0,0",
                         "on the background: mode 4 phys 10,40 stat 0,0 window none 0,0 region 0,0 item 0,0",
                         "on the status line: mode 7 phys 0,0 stat 1,3 window other 1,3 region 1,3 item 0,0",
                         "beyond the screen: mode 7 phys 0,0 stat 3,80 window none 0,0 region 0,0 item 0,0",
                     }));
}

}  // namespace
