// Regions of windows of every scroll type (where each region stands, what
// the window says of its last region, deletion ranges, scrolling to a
// region), attribute runs painted under change masks, and the number of
// terminal writes of a rebuild against the fewest the rebuild's rule
// allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "present/wm.h"
#include "tests/present/wm_engine.h"

namespace {

using wm_engine::Installation;
using wm_engine::run_detached;

std::string layout(TWND* w) {
    std::string s;
    int n = 0;
    for (TREG* r = w->reg_first; r != nullptr; r = r->next)
        s += (s.empty() ? "" : " ") + std::to_string(++n) + ":" + std::to_string(r->across) + "/" +
             std::to_string(r->row) + "/" + std::to_string(r->vis_rows);
    return s + " lst " + std::to_string(w->lst_stat) + " vis " + std::to_string(w->vis_reg_cnt);
}

TWND* window(TSRF* s, int rows, int cols, int reg_rows, int reg_cols, uint8_t scroll, int row = 2, int col = 2) {
    wm_wnd_def d;
    d.row = row;
    d.col = col;
    d.rows = rows;
    d.cols = cols;
    d.reg_rows = reg_rows;
    d.reg_cols = reg_cols;
    d.scroll = scroll;
    wm_attach(&d, s, com->sess_scope);
    return d.wnd;
}

// Appends a region whose rows read "<tag><row>".
void append(TWND* w, char tag, int rows = 0) {
    w->reg_no = w->reg_cnt;
    w->text_rows = rows;
    const int cols = w->def.reg_cols;
    const int n = rows != 0 ? rows : w->def.reg_rows;
    std::string text(static_cast<std::size_t>(n * cols), ' ');
    for (int i = 0; i < n; ++i) {
        text[static_cast<std::size_t>(i * cols)] = tag;
        text[static_cast<std::size_t>(i * cols + 1)] = static_cast<char>('1' + i);
    }
    wm_write_reg(w, reinterpret_cast<const uint8_t*>(text.data()), nullptr, nullptr);
    w->text_rows = 0;
}

TSRF* surface() {
    srf_def sd;
    sd.rows = 21;
    sd.cols = 80;
    wm_create_srf(&sd, com->sess_scope);
    return sd.srf;
}

TEST(WmRegions, LayoutByScrollTypeDeletionAndScrolling) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        std::string out;
        // Type 1: three slots of two rows in one column.
        TWND* a = window(s, 6, 20, 2, 20, 1);
        for (char t : {'a', 'b', 'c'})
            append(a, t);
        out += "type 1 full: " + layout(a) + "\n";
        append(a, 'd');
        out += "type 1 one beyond: " + layout(a) + "\n";
        append(a, 'e');
        out += "type 1 two beyond: " + layout(a) + "\n";
        // Showing region 5's first row scrolls the two leading regions out.
        const int32_t p[2] = {1, 1};
        int32_t at[2] = {0, 0};
        const int shown = show_reg_pos(at, p, a->reg_last);
        out += "shown " + std::to_string(shown) + " at " + std::to_string(at[0]) + "," + std::to_string(at[1]) +
               ": " + layout(a) + " first " + static_cast<char>(a->reg_first->text[0]) + "\n";
        // Type 2: five regions across two columns of three slots.
        TWND* b = window(s, 6, 20, 2, 10, 2, 10, 30);
        for (char t : {'a', 'b', 'c', 'd', 'e'})
            append(b, t);
        reset_wnd(b);
        out += "type 2: " + layout(b) + " pairs " + std::to_string(wm_col_pair(b, 1, 1)[0]) + "," +
               std::to_string(wm_col_pair(b, 1, 1)[1]) + " " + std::to_string(wm_col_pair(b, 2, 1)[0]) + "," +
               std::to_string(wm_col_pair(b, 2, 1)[1]) + "\n";
        // Type 3: regions of their own heights; one that does not fit whole is not shown.
        TWND* c = window(s, 6, 20, 0, 0, 3, 2, 50);
        append(c, 'a', 2);
        append(c, 'b', 3);
        append(c, 'c', 2);
        out += "type 3: " + layout(c) + "\n";
        // Deletion ranges.
        a->reg_no = 3;
        wm_del_reg(a, 0);
        out += "del 3..3: " + layout(a) + " count " + std::to_string(a->reg_cnt) + "\n";
        a->reg_no = 0;
        wm_del_reg(a, 0);
        out += "del first: " + layout(a) + " count " + std::to_string(a->reg_cnt) + " first " +
               static_cast<char>(a->reg_first->text[0]) + "\n";
        a->reg_no = 0;
        wm_del_reg(a, 99);
        out += "del all: count " + std::to_string(a->reg_cnt) + " first " + (a->reg_first == nullptr ? "none" : "?") +
               " lst " + std::to_string(a->lst_stat) + " free " + std::to_string(a->free_rows) + "\n";
        // Inserting after region 1 of three.
        for (char t : {'a', 'b', 'c'})
            append(a, t);
        a->reg_no = 1;
        wm_write_reg(a, reinterpret_cast<const uint8_t*>("x1                  x2                  "), nullptr,
                     nullptr);
        std::string order;
        for (TREG* r = a->reg_first; r != nullptr; r = r->next)
            order += static_cast<char>(r->text[0]);
        out += "insert after 1: " + order + " " + layout(a) + " reg_no " + std::to_string(a->reg_no) + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "type 1 full: 1:1/1/2 2:1/3/2 3:1/5/2 lst 1 vis 3",
                         "type 1 one beyond: 1:1/1/2 2:1/3/2 3:1/5/2 4:0/0/0 lst 2 vis 3",
                         "type 1 two beyond: 1:1/1/2 2:1/3/2 3:1/5/2 4:0/0/0 5:0/0/0 lst 3 vis 3",
                         "shown 1 at 6,2: 1:1/1/2 2:1/3/2 3:1/5/2 lst 1 vis 3 first c",
                         "type 2: 1:1/1/2 2:2/1/2 3:1/3/2 4:2/3/2 5:1/5/2 lst 0 vis 5 pairs 7,1 5,11",
                         "type 3: 1:1/1/2 2:1/3/3 3:0/0/0 lst 1 vis 2",
                         "del 3..3: 1:1/1/2 2:1/3/2 lst 0 vis 2 count 2",
                         "del first: 1:1/1/2 lst 0 vis 1 count 1 first d",
                         "del all: count 0 first none lst 0 free 6",
                         "insert after 1: axbc 1:1/1/2 2:1/3/2 3:1/5/2 4:0/0/0 lst 2 vis 3 reg_no 2",
                     }));
}

TEST(WmRegions, AttributeRunsUnderChangeMasks) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        struct Row {
            const char* name;
            std::vector<wm_chr_def> written;  // with the region
            wm_chr_def paint;
            uint32_t change;
        };
        auto run = [](int left, int cols, uint32_t mask) {
            wm_chr_def c;
            c.top = 1;
            c.left = left;
            c.rows = 1;
            c.cols = cols;
            c.mask = mask;
            return c;
        };
        const Row rows[] = {
            {"a bit painted inside a run cuts it in three", {run(1, 20, 0x1)}, run(5, 6, 0x40), 0x40},
            {"a run with the wanted bits is extended, not doubled", {run(6, 10, 0x40)}, run(3, 10, 0x40), 0x40},
            {"the gaps around a run get the new mask", {run(6, 5, 0x1)}, run(1, 20, 0x40), 0x40},
            {"bits outside the change mask stay", {run(1, 10, 0x41)}, run(1, 10, 0x0), 0x40},
            {"two runs under one paint", {run(1, 5, 0x1), run(8, 5, 0x2)}, run(3, 8, 0x80), 0x80},
        };
        std::string out;
        for (const Row& r : rows) {
            TWND* w = window(s, 1, 30, 0, 0, 0);
            wm_write_reg(w, nullptr, nullptr, &r.written);
            w->reg_no = 1;
            wm_upd_chr(w, &r.paint, r.change);
            out += std::string(r.name) + ": " + wm_runs_text(w, w->reg_first, 1) + "\n";
            wm_detach(w, 1);
        }
        // A box written again with bit 0x10 goes.
        TWND* w = window(s, 3, 30, 0, 0, 0);
        wm_chr_def box;
        box.top = 1;
        box.left = 2;
        box.rows = 2;
        box.cols = 5;
        box.mask = 0x08000000u;
        std::vector<wm_chr_def> boxes{box};
        wm_write_reg(w, nullptr, nullptr, &boxes);
        out += "box: " + wm_runs_text(w, w->reg_first, 1);
        box.mask |= 0x10;
        w->reg_no = 1;
        wm_upd_chr(w, &box, 0xFFFFFFFFu);
        out += " after delete: [" + wm_runs_text(w, w->reg_first, 1) + "]\n";
        // Removing an item keeps its runs' other bits, without the owner.
        static char value[5] = {'h', 'e', 'l', 'l', 'o'};
        wm_itm_def d;
        d.top = 2;
        d.left = 3;
        d.cnv.type = ET_ALPHA;
        d.cnv.int_len = 5;
        d.cnv.rows = 1;
        d.cnv.width = 5;
        d.cnv.value = reinterpret_cast<uint8_t*>(value);
        w->reg_no = 1;
        wm_insert_itm(w, &d, 0x41, 0xFFFF, 0);
        std::memcpy(w->reg_first->text + 30 + 2, "hello", 5);
        out += "item: " + wm_runs_text(w, w->reg_first, 2);
        const int removed = wm_remove_itm(w, 2, 3, 0x40, 0);
        out += " removed " + std::to_string(removed) + ": " + wm_runs_text(w, w->reg_first, 2) + " text [" +
               std::string(reinterpret_cast<char*>(w->reg_first->text) + 30, 10) + "]";
        const int again = wm_remove_itm(w, 2, 3, 0x40, 0);
        out += " again " + std::to_string(again) + " " + std::to_string(w->status) + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "a bit painted inside a run cuts it in three: 1-4:1 5-10:41 11-20:1",
                         "a run with the wanted bits is extended, not doubled: 3-15:40",
                         "the gaps around a run get the new mask: 1-5:40 6-10:41 11-20:40",
                         "bits outside the change mask stay: 1-10:1",
                         "two runs under one paint: 1-2:1 3-5:81 6-7:80 8-10:82 11-12:2",
                         "box: 2-6:8000000 after delete: []",
                         "item: 3-7:41* removed 1: 3-7:1 text [          ] again 0 200730",
                     }));
}

// The rebuild sends only what changed: a table of steps with the rows and
// block moves each may send at most, which is also what it must send.
TEST(WmRebuild, TerminalWritesAgainstTheFewestTheRuleAllows) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        wm_show_blk b;
        b.phys = s;
        std::string out;
        auto step = [&](const char* name) {
            // Rectangles that became visible are cleared once each.
            bld_trect(&b);
            uint32_t fresh = 0;
            for (const wm_trect& t : wm_trects())
                fresh += t.r.new_vis;
            wm_writes = wm_term_count{};
            upd_scr(&b);
            out += std::string(name) + ": rows " + std::to_string(wm_writes.rows) + " moves " +
                   std::to_string(wm_writes.moves) + " fresh " + std::to_string(fresh) + "\n";
        };
        step("the empty screen and the root surface");
        step("nothing changed");
        TWND* a = window(s, 3, 10, 0, 0, 0, 2, 2);
        append(a, 'a');
        step("a window of three rows");
        a->reg_first->text[5] = 'X';
        a->reg_first->row_flags[1] |= 0x04;
        step("one row's text");
        wm_chr_def c;
        c.top = 3;
        c.left = 2;
        c.rows = 1;
        c.cols = 4;
        c.mask = 0x80;
        a->reg_no = 1;
        wm_upd_chr(a, &c, 0x80);
        step("one row's attributes");
        TWND* l = window(s, 6, 20, 2, 20, 1, 8, 30);
        for (char t : {'a', 'b', 'c'})
            append(l, t);
        step("a list window of three regions");
        l->reg_no = 0;
        wm_write_reg(l, reinterpret_cast<const uint8_t*>(std::string(40, 'n').data()), nullptr, nullptr);
        step("a region inserted at the top");
        l->reg_no = 1;
        wm_del_reg(l, 1);
        step("the first region deleted");
        l->reg_no = 3;
        wm_del_reg(l, 3);
        step("the last region deleted");
        wm_detach(a, 1);
        step("the window taken off");
        out += std::string("screen ") + std::to_string(wm_trects().size()) + " rectangles\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "the empty screen and the root surface: rows 2 moves 4 fresh 4",
                         "nothing changed: rows 0 moves 0 fresh 0",
                         "a window of three rows: rows 3 moves 1 fresh 1",
                         "one row's text: rows 1 moves 0 fresh 0",
                         "one row's attributes: rows 1 moves 0 fresh 0",
                         "a list window of three regions: rows 6 moves 1 fresh 1",
                         "a region inserted at the top: rows 2 moves 1 fresh 0",
                         "the first region deleted: rows 2 moves 1 fresh 0",
                         "the last region deleted: rows 0 moves 1 fresh 0",
                         "the window taken off: rows 0 moves 1 fresh 1",
                         "screen 8 rectangles",
                     }));
}

}  // namespace

namespace {

// The show loop driven by a scripted terminal step: each step may type
// into the screen (through the call-back the terminal layer uses) and
// returns a key.
struct Script {
    struct Step {
        int row = 0, col = 0;  // where to type (1-based screen), 0: nothing
        std::string typed;
        uint16_t key = 0;
    };
    std::vector<Step> steps;
    std::size_t at = 0;
    std::string log;
};
Script* script = nullptr;

int scripted_input(tm_req* req) {
    Script& s = *script;
    if (s.at >= s.steps.size()) {
        req->key = TK_CANCEL;
        req->key_type = 1;
        return 1;
    }
    const Script::Step& st = s.steps[s.at++];
    s.log += "[cursor " + std::to_string(req->row) + "," + std::to_string(req->col) + "]";
    if (!st.typed.empty()) {
        tm_ed ed;
        if (wm_get_ed(st.row - 1, st.col - 1, &ed)) {
            std::memcpy(ed.text, st.typed.data(), std::min<std::size_t>(st.typed.size(), static_cast<std::size_t>(ed.cols)));
            *ed.changed = 1;
        } else {
            s.log += "[no item]";
        }
    }
    req->key = st.key;
    req->key_type = 1;
    return 1;
}

cnv_blk amount_block(uint8_t* value, const char* mask = "9,999.99") {
    sitm si;
    std::memset(si.elem_mask, ' ', sizeof si.elem_mask);
    std::memset(si.disp_mask, ' ', sizeof si.disp_mask);
    std::memcpy(si.elem_mask, mask, std::strlen(mask));
    std::memcpy(si.disp_mask, mask, std::strlen(mask));
    si.type = ET_PACKED;
    si.len = 8;
    si.hi = 4;
    si.lo = 2;
    si.is_signed = 1;
    cnv_blk b{};
    cv_cmpl(&b, &si, nullptr);
    b.value = value;
    b.indirect = 0;
    b.source_mode = 0;
    b.rows = 1;
    b.ext_len = static_cast<uint16_t>(b.width);
    return b;
}

std::string hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(WmShow, EditedItemsConvertPanKeysStayInside) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        static uint8_t amount[8] = {0, 0, 0, 0, 0, 0, 0, 0x0C};
        wm_wnd_def d;
        d.row = 5;
        d.col = 10;
        d.rows = 1;
        d.cols = 30;
        wm_attach(&d, s, com->sess_scope);
        std::vector<wm_itm_def> items(1);
        items[0].top = 1;
        items[0].left = 9;
        items[0].cnv = amount_block(amount);
        items[0].convert = 1;
        static uint8_t item_status = 0;
        items[0].status_ptr = &item_status;
        std::vector<wm_chr_def> chrs(1);
        chrs[0].top = 1;
        chrs[0].left = 9;
        chrs[0].rows = 1;
        chrs[0].cols = 8;
        chrs[0].mask = 0x3;
        chrs[0].item_row = 1;
        chrs[0].item_col = 9;
        const std::string text = "Amount:" + std::string(23, ' ');
        wm_write_reg(d.wnd, reinterpret_cast<const uint8_t*>(text.data()), &items, &chrs);
        // A logical surface under the physical one, for the pan keys.
        srf_def ld;
        ld.rows = 100;
        ld.cols = 200;
        wm_create_srf(&ld, com->sess_scope);
        Script sc;
        sc.steps = {
            {5, 18, "12,34.56", 304},  // fails: the item is marked and the loop waits on
            {5, 18, "  -12.5 ", 304},
        };
        script = &sc;
        wm_set_input(scripted_input);
        wm_show_blk b;
        std::memcpy(b.keymap, "DATA ENTRY", 10);
        b.phys = s;
        b.log = ld.srf;
        b.mode = 0x0A;
        b.curs_mode = 1;
        b.curs_wnd = d.wnd;
        d.wnd->reg_no = 1;
        b.itm_pos[0] = 1;
        b.itm_pos[1] = 9;
        std::string out;
        wm_show(&b, nullptr);
        out += "key " + std::to_string(b.fcode) + " " + sc.log + " value " + hex(amount, 8) + " status " +
               std::to_string(item_status) + " shown [" +
               std::string(reinterpret_cast<char*>(d.wnd->reg_first->text) + 8, 8) + "] runs " +
               wm_runs_text(d.wnd, d.wnd->reg_first, 1) + "\n";
        // Pan keys never reach the caller; an origin above 0 stays 0.
        sc = Script{};
        sc.steps = {{0, 0, "", WM_PAN_UP_ONE}, {0, 0, "", WM_PAN_DN_SCRN}, {0, 0, "", WM_PAN_RT_ONE}, {0, 0, "", 304}};
        b.mode = 0x0A;
        b.curs_mode = 0;
        wm_show(&b, nullptr);
        out += "pan key " + std::to_string(b.fcode) + " origin " + std::to_string(ld.srf->origin_row) + "," +
               std::to_string(ld.srf->origin_col) + "\n";
        // The message key shows the message file in a pop-up (which takes
        // the next key) and never reaches the caller.
        arb* msgs = la_create_fi(60, com->sess_scope);
        la_add_msg(3, msgs, 200840, 3);
        la_add_msg(3, msgs, 200730, 3);
        sc = Script{};
        sc.steps = {{0, 0, "", 279}, {0, 0, "", 304}, {0, 0, "", 305}};
        b.mode = 0x02 | 0x08;
        wm_show(&b, msgs);
        out += "message key: returned " + std::to_string(b.fcode) + " after " + std::to_string(sc.at) +
               " steps; message line [" +
               std::string(reinterpret_cast<char*>(wm.msg_wnd->reg_first->text), 70) + "] " +
               wm_runs_text(wm.msg_wnd, wm.msg_wnd->reg_first, 1) + "\n";
        // CANCEL returns at once even when a conversion failed.
        sc = Script{};
        sc.steps = {{5, 18, "zzzzzzzz", TK_CANCEL}};
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        out += "cancel " + std::to_string(b.fcode) + " steps " + std::to_string(sc.at) + "\n";
        wm_set_input(nullptr);
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "key 304 [cursor 5,18][cursor 5,18] value 000000000001250d status 2 shown [-12.50  ] runs 9-16:3*",
                         "pan key 304 origin -12,-1",
                         "message key: returned 305 after 3 steps; message line [ERROR - Entered value does not match the mask (MORE)                  ] 1-80:40*",
                         "cancel 278 steps 1",
                     }));
}

}  // namespace

namespace {

// The characters of a screen row as the terminal layer keeps them.
std::string screen_row(const tm_term* t, int row, int col, int n) {
    if (t == nullptr || row < 1 || row > t->rows || t->row[row - 1] == nullptr)
        return "(none)";
    std::string s;
    for (int c = col; c < col + n && c <= t->cols; ++c) {
        const uint8_t ch = t->row[row - 1][c - 1].ch;
        s += ch < 32 ? ' ' : static_cast<char>(ch);
    }
    return s;
}

// Scroll type 4 gives up rows at the top through the first region: the
// region may stay with its top rows scrolled out, positions in those rows
// do not show, and the screen shows the region from its first shown row.
TEST(WmRegions, ScrollType4ShowsTheFirstRegionWithItsTopRowsOut) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        std::string out;
        TWND* w = window(s, 6, 20, 0, 0, 4, 3, 30);
        append(w, 'a', 3);
        append(w, 'b', 4);
        TREG* a = w->reg_first;
        TREG* b = a->next;
        wm_show_blk sb;
        sb.phys = s;
        // The rebuilds go to a screen buffer of the terminal layer's own
        // kind, which keeps what every rebuild sent, as a terminal would.
        static tm_cell* cells[24] = {};
        static tm_term buffer;
        buffer.row = cells;
        buffer.rows = 24;
        buffer.cols = 80;
        auto screen = [&]() {
            reset_wnd(w);
            tm_term* saved = wm.trm.term;
            wm.trm.term = &buffer;
            com->detached = 0;
            const wm_term_count before = wm_writes;
            upd_scr(&sb);
            com->detached = 1;
            wm.trm.term = saved;
            std::string t = "rows " + std::to_string(wm_writes.rows - before.rows) + " moves " +
                            std::to_string(wm_writes.moves - before.moves) + ":";
            for (int r = 3; r <= 8; ++r)
                t += " " + screen_row(&buffer, r, 30, 2);
            return t;
        };
        auto where = [&](TREG* r, int row) {
            const int32_t p[2] = {row, 1};
            int32_t at[2] = {0, 0};
            const int ok = reg_to_wnd_pos(at, p, r);
            return ok ? std::to_string(at[0]) + "," + std::to_string(at[1]) : std::string("hidden");
        };
        auto found = [&](int row) {
            const int32_t p[2] = {row, 1};
            wm_wreg g;
            if (!find_wreg(&g, p, w))
                return std::string("none");
            return std::to_string(g.no) + ":" + std::to_string(g.row);
        };
        const std::string first = screen();
        out += "appended: " + layout(w) + " screen" + first.substr(first.find(':') + 1) + "\n";
        // Row 4 of b must show: one row goes at the top, out of a.
        const int32_t p4[2] = {4, 1};
        int32_t at[2] = {0, 0};
        const int shown = show_reg_pos(at, p4, b);
        out += "b row 4 " + std::to_string(shown) + " at " + std::to_string(at[0]) + ": " + layout(w) + " hidden " +
               std::to_string(a->hidden) + " screen " + screen() + "\n";
        out += "a row 1 " + where(a, 1) + ", a row 2 " + where(a, 2) + ", window row 1 is " + found(1) +
               ", window row 3 is " + found(3) + "\n";
        // Row 1 of a must show again: the first slot shows its rows from the top.
        const int32_t p1[2] = {1, 1};
        const int back = show_reg_pos(at, p1, a);
        out += "a row 1 " + std::to_string(back) + " at " + std::to_string(at[0]) + ": " + layout(w) + " hidden " +
               std::to_string(a->hidden) + " screen " + screen() + "\n";
        // A third region of five rows: to show its last row a goes whole and b
        // loses its first two rows.
        append(w, 'c', 5);
        TREG* c = w->reg_last;
        const int32_t p5[2] = {5, 1};
        const int last = show_reg_pos(at, p5, c);
        out += "c row 5 " + std::to_string(last) + " at " + std::to_string(at[0]) + ": " + layout(w) + " hidden " +
               std::to_string(w->reg_first->hidden) + " first " + static_cast<char>(w->reg_first->text[0]) +
               " screen " + screen() + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "appended: 1:1/1/3 2:1/4/3 lst 1 vis 2 screen a1 a2 a3 b1 b2 b3",
                         // One block move up and the one row that came into view.
                         "b row 4 1 at 8: 1:1/1/2 2:1/3/4 lst 1 vis 2 hidden 1 screen rows 1 moves 1: a2 a3 b1 b2 b3 b4",
                         "a row 1 hidden, a row 2 3,30, window row 1 is 1:2, window row 3 is 2:1",
                         "a row 1 1 at 3: 1:1/1/3 2:1/4/3 lst 1 vis 2 hidden 0 screen rows 1 moves 1: a1 a2 a3 b1 b2 b3",
                         // Every row shows something new: six rows drawn after the move that clears.
                         "c row 5 1 at 8: 1:1/1/1 2:1/2/5 lst 1 vis 2 hidden 3 first b screen rows 6 moves 1: b4 c1 c2 c3 c4 "
                         "c5",
                     }));
}

}  // namespace

namespace {

// Scroll type 4 in a window of two columns of regions: a region that runs
// past the window's bottom continues at the top of the next column; its
// rows there are located, converted and drawn there, and scrolling moves
// each column by itself.
TEST(WmRegions, ScrollType4RegionContinuesInTheNextColumn) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        std::string out;
        TWND* w = window(s, 6, 20, 0, 10, 4, 3, 30);
        append(w, 'a', 4);
        append(w, 'b', 4);
        append(w, 'c', 3);
        append(w, 'd', 3);
        wm_show_blk sb;
        sb.phys = s;
        static tm_cell* cells[24] = {};
        static tm_term buffer;
        buffer.row = cells;
        buffer.rows = 24;
        buffer.cols = 80;
        auto screen = [&]() {
            tm_term* saved = wm.trm.term;
            wm.trm.term = &buffer;
            com->detached = 0;
            const wm_term_count before = wm_writes;
            upd_scr(&sb);
            com->detached = 1;
            wm.trm.term = saved;
            std::string t = "rows " + std::to_string(wm_writes.rows - before.rows) + " moves " +
                            std::to_string(wm_writes.moves - before.moves) + ":";
            for (int r = 3; r <= 8; ++r)
                t += " " + screen_row(&buffer, r, 30, 2) + "|" + screen_row(&buffer, r, 40, 2);
            return t;
        };
        auto pairs = [&]() {
            return std::to_string(wm_col_pair(w, 1, 1)[0]) + "," + std::to_string(wm_col_pair(w, 1, 1)[1]) + " " +
                   std::to_string(wm_col_pair(w, 2, 1)[0]) + "," + std::to_string(wm_col_pair(w, 2, 1)[1]);
        };
        // Region rows to surface positions, and window positions to region rows.
        auto where = [&](const char* tag, int row) {
            TREG* r = w->reg_first;
            while (r != nullptr && r->text[0] != tag[0])
                r = r->next;
            const int32_t p[2] = {row, 2};
            int32_t at[2] = {0, 0};
            if (r == nullptr || !reg_to_wnd_pos(at, p, r))
                return std::string(tag) + std::to_string(row) + "=hidden";
            return std::string(tag) + std::to_string(row) + "=" + std::to_string(at[0]) + "," + std::to_string(at[1]);
        };
        auto found = [&](int row, int col) {
            const int32_t p[2] = {row, col};
            wm_wreg g;
            std::string k = std::to_string(row) + "," + std::to_string(col) + "=";
            if (!find_wreg(&g, p, w))
                return k + "none";
            return k + std::to_string(g.no) + ":" + std::to_string(g.row) + "/" + std::to_string(g.col);
        };
        const std::string first = screen();
        out += "layout " + layout(w) + " over " + std::to_string(wm_overflow_rows(w->reg_first->next)) + " pairs " +
               pairs() + "\n";
        out += "screen" + first.substr(first.find(':') + 1) + "\n";
        out += where("a", 4) + " " + where("b", 2) + " " + where("b", 3) + " " + where("b", 4) + " " + where("c", 1) +
               " " + where("d", 1) + " " + where("d", 2) + "\n";
        out += found(1, 11) + " " + found(2, 20) + " " + found(3, 11) + " " + found(6, 1) + " " + found(6, 11) + " " +
               found(1, 21) + "\n";
        // The located region rows of the next column are those the screen shows there.
        for (int row = 1; row <= 6; ++row)
            for (int col : {1, 11}) {
                const int32_t p[2] = {row, col};
                wm_wreg g;
                if (!find_wreg(&g, p, w))
                    continue;
                const char shown = screen_row(&buffer, row + 2, col + 29, 2)[1];
                const char text = static_cast<char>(g.reg->text[(g.row - 1) * g.reg->cols + 1]);
                if (shown != text)
                    out += "window " + std::to_string(row) + "," + std::to_string(col) + " shows " + shown +
                           " but locates " + text + "\n";
            }
        // d's last row must show: a gives up two rows at the top, b fits in
        // the first column and the second column moves up by itself.
        const int32_t p3[2] = {3, 1};
        int32_t at[2] = {0, 0};
        const int ok = show_reg_pos(at, p3, w->reg_last);
        out += "d row 3 " + std::to_string(ok) + " at " + std::to_string(at[0]) + "," + std::to_string(at[1]) +
               ": " + layout(w) + " hidden " + std::to_string(w->reg_first->hidden) + "\n";
        const std::string second = screen();
        out += "scrolled " + second + " pairs " + pairs() + "\n";
        out += "again " + screen() + "\n";
        // The "TR" file holds the screen rectangles the rebuild left: the
        // same records in key order (screen bottom, right), none newly
        // visible; the window's own rectangle among them.
        const std::vector<wm_trect> file = wm_read_trects();
        const std::vector<wm_trect>& mem = wm_trects();
        bool same = file.size() == mem.size();
        uint32_t fresh = 0;
        std::string own;
        for (std::size_t i = 0; i < file.size(); ++i) {
            const wm_trect& f = file[i];
            fresh += f.r.new_vis;
            if (i < mem.size())
                same = same && f.kind == mem[i].kind && f.r.owner == mem[i].r.owner && f.r.top == mem[i].r.top &&
                       f.r.left == mem[i].r.left && f.r.bottom == mem[i].r.bottom && f.r.right == mem[i].r.right &&
                       f.top == mem[i].top && f.left == mem[i].left && f.bottom == mem[i].bottom &&
                       f.right == mem[i].right;
            if (i > 0)
                same = same && (file[i - 1].bottom < f.bottom ||
                                (file[i - 1].bottom == f.bottom && file[i - 1].right < f.right));
            if (f.r.owner == wm_wnd_handle(w))
                own += "kind " + std::to_string(f.kind) + " screen " + std::to_string(f.top) + "," +
                       std::to_string(f.left) + "-" + std::to_string(f.bottom) + "," + std::to_string(f.right);
        }
        out += "TR " + std::to_string(file.size()) + " records, as kept " + (same ? "yes" : "no") + ", fresh " +
               std::to_string(fresh) + ", window " + own + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "layout 1:1/1/4 2:1/5/4 3:2/3/3 4:2/6/1 lst 1 vis 4 over 2 pairs 7,1 7,11",
                         "screen a1|b3 a2|b4 a3|c1 a4|c2 b1|c3 b2|d1",
                         "a4=6,31 b2=8,31 b3=3,41 b4=4,41 c1=5,41 d1=8,41 d2=hidden",
                         "1,11=2:3/1 2,20=2:4/10 3,11=3:1/1 6,1=2:2/1 6,11=4:1/1 1,21=none",
                         "d row 3 1 at 8,40: 1:1/1/2 2:1/3/4 3:2/1/3 4:2/4/3 lst 1 vis 4 hidden 2",
                         // One block move up in each column; b (which no longer
                         // runs into the second column) and d's two new rows drawn.
                         "scrolled rows 6 moves 2: a3|c1 a4|c2 b1|c3 b2|d1 b3|d2 b4|d3 pairs 7,1 7,11",
                         "again rows 0 moves 0: a3|c1 a4|c2 b1|c3 b2|d1 b3|d2 b4|d3",
                         "TR 8 records, as kept yes, fresh 0, window kind 4 screen 3,30-8,49",
                     }));
}

}  // namespace

namespace {

// Cursor mode 5 places the cursor at a logical position and pans the
// logical surface when that position lies beyond the pan limits: the
// position moves to its target (never past the limit) and the origin moves
// by as much.  The cursor handed to the terminal and the origin afterwards,
// row by row.
TEST(WmShow, TheLogicalPositionPansIntoView) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* s = surface();
        srf_def ld;
        ld.rows = 100;
        ld.cols = 200;
        wm_create_srf(&ld, com->sess_scope);
        struct Row {
            const char* name;
            int log_row, log_col;
            std::vector<int32_t> pan;  // top, left limits; bottom, right allowances; the four targets
        };
        const Row rows[] = {
            {"inside: no pan", 10, 10, {0, 0, 0, 0, 0, 0, 0, 0}},
            {"below the last row: to the last row", 30, 10, {0, 0, 0, 0, 0, 0, 0, 0}},
            {"above the top limit: to the top target", 2, 10, {3, 0, 0, 0, 5, 0, 0, 0}},
            {"a target above the limit: to the limit", 2, 10, {4, 0, 0, 0, 1, 0, 0, 0}},
            {"within the bottom allowance: to the bottom target", 20, 10, {0, 0, -2, 0, 0, 0, -5, 0}},
            {"right of the right allowance: to the right target", 5, 75, {0, 0, 0, -10, 0, 0, 0, -20}},
            {"left of the left limit: to the left target", 5, 3, {0, 5, 0, 0, 0, 10, 0, 0}},
        };
        std::string out;
        for (const Row& r : rows) {
            ld.srf->origin_row = ld.srf->origin_col = 0;
            Script sc;
            sc.steps = {{0, 0, "", 304}};
            script = &sc;
            wm_set_input(scripted_input);
            wm_show_blk b;
            std::memcpy(b.keymap, "DATA ENTRY", 10);
            b.phys = s;
            b.log = ld.srf;
            b.mode = 0x0A;
            b.curs_mode = 5;
            b.log_pos[0] = r.log_row;
            b.log_pos[1] = r.log_col;
            for (int i = 0; i < 8; ++i)
                b.pan[i] = r.pan[static_cast<std::size_t>(i)];
            wm_show(&b, nullptr);
            out += std::string(r.name) + ": " + sc.log + " origin " + std::to_string(ld.srf->origin_row) + "," +
                   std::to_string(ld.srf->origin_col) + "\n";
        }
        wm_set_input(nullptr);
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "inside: no pan: [cursor 10,10] origin 0,0",
                         "below the last row: to the last row: [cursor 21,10] origin -9,0",
                         "above the top limit: to the top target: [cursor 5,10] origin 3,0",
                         "a target above the limit: to the limit: [cursor 4,10] origin 2,0",
                         "within the bottom allowance: to the bottom target: [cursor 16,10] origin -4,0",
                         "right of the right allowance: to the right target: [cursor 5,60] origin 0,-15",
                         "left of the left limit: to the left target: [cursor 5,10] origin 0,7",
                     }));
}

// An item of the logical surface that fails its conversion takes the
// cursor in logical coordinates: with the surface panned, the cursor comes
// back at the item's place on the screen, and the step after it returns.
TEST(WmShow, AFailedItemOfTheLogicalSurfaceTakesTheCursor) {
    Installation in;
    in.build();
    const auto lines = run_detached(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        TSRF* phys = surface();
        srf_def ld;
        ld.rows = 100;
        ld.cols = 200;
        wm_create_srf(&ld, com->sess_scope);
        ld.srf->origin_row = -2;
        ld.srf->origin_col = -3;
        static uint8_t amount[8] = {0, 0, 0, 0, 0, 0, 0, 0x0C};
        wm_wnd_def d;
        d.row = 8;
        d.col = 10;
        d.rows = 1;
        d.cols = 30;
        wm_attach(&d, ld.srf, com->sess_scope);
        std::vector<wm_itm_def> items(1);
        items[0].top = 1;
        items[0].left = 9;
        items[0].cnv = amount_block(amount);
        items[0].convert = 1;
        std::vector<wm_chr_def> chrs(1);
        chrs[0].top = chrs[0].item_row = 1;
        chrs[0].left = chrs[0].item_col = 9;
        chrs[0].rows = 1;
        chrs[0].cols = 8;
        chrs[0].mask = 0x3;
        wm_write_reg(d.wnd, nullptr, &items, &chrs);
        // The item's first column: logical 8,18, on the screen 6,15.
        Script sc;
        sc.steps = {{6, 15, "12,34.56", 304}, {6, 15, "   12.50", 304}};
        script = &sc;
        wm_set_input(scripted_input);
        wm_show_blk b;
        std::memcpy(b.keymap, "DATA ENTRY", 10);
        b.phys = phys;
        b.log = ld.srf;
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        wm_set_input(nullptr);
        std::string out = sc.log + " key " + std::to_string(b.fcode) + " value " + hex(amount, 8) + "\n";
        wm_finish();
        return out;
    });
    // The first step starts where the physical surface last had the cursor
    // (nowhere yet); the second at the failed item.
    EXPECT_EQ(lines, (std::vector<std::string>{"[cursor 0,0][cursor 6,15] key 304 value 000000000001250c"}));
}

}  // namespace
