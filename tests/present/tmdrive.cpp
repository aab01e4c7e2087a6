// A small program over the curses terminal layer, run inside tmux by the
// terminal tests: it draws screens, reads keys and edits fields on the real
// terminal it is given, and writes what it read to a log file that the test
// compares.
//
//   tmdrive keys    LOG ROWS N     read N keys with the key map of ROWS, one level deeper
//   tmdrive timeout LOG ROWS SECS  one key request with a time-out, then one without
//   tmdrive screen  LOG            paint the screen table, wait for one byte
//   tmdrive edit    LOG ROWS       edit three fields until END (274)
//   tmdrive wm      LOG            start the window manager on the
//                                  installation of VORNPATH, read one key
//                                  with its current key map
//   tmdrive syserr  LOG            start the window manager, show one screen,
//                                  then raise two system error reports one
//                                  level deeper and log how each ended
//   tmdrive runover LOG            a window of scroll type 4 on the logical
//                                  surface whose second region runs into
//                                  the next column, with box characteristics
//                                  and widgets on its rows; one key
//   tmdrive actions LOG TEXT       a two-row alpha item of ten columns
//                                  holding TEXT (20 characters) under the
//                                  cursor; one show, whose item actions
//                                  stay inside; the key that returns and
//                                  the value are logged
//   tmdrive form    LOG LABEL [-z SCRIPT]
//                                  start the window manager as for wm, then
//                                  show a form of three items (Name, LABEL,
//                                  and a password that does not echo) until
//                                  END or no key, logging each key returned
//                                  and the values; with -z the script is
//                                  named as the engine's first arguments
//   tmdrive term    LOG N          start the window manager as for wm, show
//                                  a boxed window, then read N keys with the
//                                  "DATA ENTRY" map and N with "MENU ENTRY"
//   tmdrive windows LOG            start the window manager as for wm, then
//                                  show overlapping windows, a list window
//                                  and edited items step by step, one key
//                                  a step, logging the keys and the values
//
// ROWS holds a key map: one line per key, the function code and then the
// values of its input sequence.  The log starts with "ready PID".
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "compiler/pc.h"
#include "engine/bi.h"
#include "engine/start.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "interp/ii.h"
#include "present/tm.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

FILE* logf = nullptr;

void log_line(const std::string& s) {
    std::fputs(s.c_str(), logf);
    std::fputc('\n', logf);
    std::fflush(logf);
}

std::vector<uint16_t> read_rows(const char* path) {
    std::vector<uint16_t> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<uint16_t> r;
        long v;
        while (ls >> v)
            r.push_back(static_cast<uint16_t>(v));
        if (r.empty())
            continue;
        r.resize(KM_ROW, 0xFFFF);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    rows.resize(rows.size() + KM_ROW, 0xFFFF);
    return rows;
}

tm_trm_blk blk;

tm_keymap* start(const char* rows_path) {
    tm_init(0);
    tm_trm_attach(&blk);
    if (rows_path == nullptr)
        return nullptr;
    std::vector<uint16_t> rows = read_rows(rows_path);
    return tm_def_keymap("DATA ENTRY", rows.data());
}

void ready() { log_line("ready " + std::to_string(getpid())); }

// Writes one row of text with its attribute runs into the buffer.
void put_row(int row, int col, const std::string& text, std::vector<tm_chr> runs) {
    tm_row_upd u;
    u.len = static_cast<uint16_t>(text.size());
    u.text = reinterpret_cast<const uint8_t*>(text.data());
    u.row = row;
    u.col = col;
    u.runs = runs.data();
    u.run_count = static_cast<uint16_t>(runs.size());
    tm_upd_scr(&blk, &u);
}

// The keys are read one level deeper, as a process reads them: a
// terminate request ends that level, and the level's end status is logged.
int keys(const char* rows_path, int n) {
    tm_keymap* map = start(rows_path);
    ready();
    auto body = [&]() {
        for (int i = 0; i < n; ++i) {
            int fk = 0;
            const int k = tm_read_seq(tm_terminal(), map, &fk);
            log_line(std::string(fk ? "F " : "C ") + std::to_string(k));
        }
    };
    log_line("level " + std::to_string(vt::run_level(TRAP_KIND_PLAIN, body)));
    tm_finish(&blk);
    return 0;
}

int timeout(const char* rows_path, int secs) {
    tm_keymap* map = start(rows_path);
    ready();
    for (int timed : {secs, 0}) {
        tm_req req;
        req.trm = &blk;
        req.req = TR_READ;
        req.keymap = map;
        req.row = 1;
        req.col = 1;
        req.timeout = timed;
        const auto t0 = std::chrono::steady_clock::now();
        tm_get_input(&req);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        log_line("K " + std::to_string(req.key) + " " + std::to_string(req.key_type) + " " + std::to_string(ms));
    }
    tm_finish(&blk);
    return 0;
}

int screen() {
    start(nullptr);
    put_row(1, 1, "Plain text", {});
    put_row(2, 1, "Bold Rev Under Blink", {{1, 4, TA_BOLD, 0}, {6, 3, TA_REVERSE, 0}, {10, 5, TA_UNDERLINE, 0},
                                           {16, 5, TA_BLINK, 0}});
    put_row(3, 1, "Fill:     end", {{7, 4, TA_FILL, 0}});
    put_row(4, 75, "0123456789", {});  // cut at the last column
    const tm_box boxes[] = {
        {5, 2, 8, 10, TB_LINES, 0},
        {5, 10, 8, 18, TB_LINES, 0},
        {7, 6, 10, 14, TB_LINES, 0},
        {13, 3, 15, 9, TB_LINES | TB_OUTSIDE, 0},
    };
    put_row(13, 3, "inside1", {});
    put_row(14, 3, "inside2", {});
    put_row(15, 3, "inside3", {});
    tm_req req;
    req.trm = &blk;
    req.req = TR_REDRAW;
    req.box_count = sizeof boxes / sizeof boxes[0];
    req.boxes = boxes;
    tm_get_input(&req);
    ready();
    tm_getc();
    // A shift of the rows 13 to 15 up by one, shown after the second byte.
    const int32_t origin[2] = {13, 1}, size[2] = {3, 20};
    tm_scroll(&blk, origin, size, 0, 1);
    req.box_count = 0;
    tm_get_input(&req);
    log_line("shifted");
    tm_getc();
    tm_finish(&blk);
    return 0;
}

// The three fields of the edit screen.
struct field {
    int row, first, last;  // 0-based screen row and columns
    std::string text;
    uint8_t changed = 0;
};
std::vector<field> fields;

int query(int row, int col, tm_ed* out) {
    for (field& f : fields) {
        if (f.row == row && col >= f.first && col <= f.last) {
            out->text = f.text.data() + (col - f.first);
            out->cols = f.last - col + 1;
            out->changed = &f.changed;
            return 1;
        }
    }
    return 0;
}

const char* name_of(int code) {
    static std::string s;
    s = code == 304 ? "ENTER" : code == 274 ? "END" : "CODE" + std::to_string(code);
    return s.c_str();
}

int code_of(const char* name, std::size_t len) {
    std::string n(name, len);
    if (n == "ENTER")
        return 304;
    if (n == "END")
        return 274;
    if (n.rfind("CODE", 0) == 0)
        return std::atoi(n.c_str() + 4);
    return 278;
}

int edit(const char* rows_path) {
    tm_set_token_lookup(name_of, code_of);
    tm_keymap* map = start(rows_path);
    tm_set_ed_query(query);
    fields = {{2, 9, 18, std::string(10, ' ')}, {3, 9, 13, std::string(5, ' ')}, {4, 9, 13, std::string(5, ' ')}};
    put_row(3, 1, "Name:    ", {});
    put_row(4, 1, "Code:    ", {});
    put_row(5, 1, "Note:    ", {});
    put_row(3, 10, std::string(10, ' '), {{10, 10, TA_EDIT | TA_TAB | TA_UNDERLINE, 0}});
    put_row(4, 10, std::string(5, ' '), {{10, 5, TA_EDIT | TA_TAB | TA_UPPER | TA_UNDERLINE, 0}});
    put_row(5, 10, std::string(5, ' '), {{10, 5, TA_EDIT | TA_TAB | TA_UNDERLINE, 0}});
    ready();
    tm_req req;
    req.trm = &blk;
    req.keymap = map;
    req.row = 3;
    req.col = 10;
    for (;;) {
        req.req = TR_REDRAW | TR_READ;
        if (!tm_get_input(&req) || req.key_type != 1)
            break;
        std::string line = "K " + std::to_string(req.key) + " " + std::to_string(req.row) + " " +
                           std::to_string(req.col);
        for (field& f : fields)
            line += " |" + f.text + "|" + std::to_string(f.changed);
        log_line(line);
        if (req.key == TK_END)
            break;
    }
    tm_finish(&blk);
    return 0;
}

int window_manager() {
    // As the engine's start does: the user, the terminal type and the
    // key-map name from TERM, the message files.
    static uint8_t user[user_rec::size];
    bi_chk_user(user);
    int argc = 1;
    char prog[] = "tmdrive";
    char* args[] = {prog, nullptr};
    char** argv = args;
    uint8_t invoc[INVOC_SIZE];
    uint8_t run_mode = 0;
    char session[8];
    os_parse_args(&argc, &argv, invoc, com->cur_db, &run_mode, session);
    if (!la_slct("00", com->sess_scope)) {
        log_line("no message files");
        return 1;
    }
    uint32_t status = 0;
    const int r = wm_init(&status, nullptr);
    log_line("init " + std::to_string(r) + " " + std::to_string(status) + " user " +
             std::string(com->user_id, 3) + (wm.cur_map == wm.dflt_map ? " default" : " other"));
    // The screen width that a blank item gets (bytes 192 to 195 of the item).
    auto item_width = []() {
        uint8_t itm[ITM_REC_LEN];
        BLANK_ITM_NAM(itm);
        return std::to_string(get_u32(itm, 192));
    };
    log_line("item width " + item_width());
    ready();
    if (r == 1) {
        int fk = 0;
        const int k = tm_read_seq(tm_terminal(), wm.cur_map, &fk);
        log_line(std::string(fk ? "F " : "C ") + std::to_string(k));
        wm_finish();
        log_line("item width " + item_width());
    }
    return 0;
}


// The window manager started as the engine starts it.
int start_wm() {
    static uint8_t user[user_rec::size];
    bi_chk_user(user);
    int argc = 1;
    char prog[] = "tmdrive";
    char* args[] = {prog, nullptr};
    char** argv = args;
    uint8_t invoc[INVOC_SIZE];
    uint8_t run_mode = 0;
    char session[8];
    os_parse_args(&argc, &argv, invoc, com->cur_db, &run_mode, session);
    if (!la_slct("00", com->sess_scope)) {
        log_line("no message files");
        return 0;
    }
    uint32_t status = 0;
    const int r = wm_init(&status, nullptr);
    log_line("init " + std::to_string(r) + " " + std::to_string(status));
    return r;
}

TWND* text_window(TSRF* s, int row, int col, int rows, int cols, char tag, uint8_t scroll = 0, int reg_rows = 0) {
    wm_wnd_def d;
    d.row = row;
    d.col = col;
    d.rows = rows;
    d.cols = cols;
    d.reg_rows = reg_rows;
    d.reg_cols = reg_rows != 0 ? cols : 0;
    d.scroll = scroll;
    wm_attach(&d, s, com->sess_scope);
    if (scroll == 0) {
        std::string text(static_cast<std::size_t>(rows * cols), tag);
        for (int i = 0; i < rows; ++i)
            text[static_cast<std::size_t>(i * cols)] = static_cast<char>('1' + i);
        wm_write_reg(d.wnd, reinterpret_cast<const uint8_t*>(text.data()), nullptr, nullptr);
    }
    return d.wnd;
}

void list_region(TWND* w, const std::string& tag) {
    w->reg_no = w->reg_cnt;
    const int cols = w->def.reg_cols;
    std::string text(static_cast<std::size_t>(w->def.reg_rows * cols), '.');
    for (int i = 0; i < w->def.reg_rows; ++i)
        text.replace(static_cast<std::size_t>(i * cols), tag.size() + 1, tag + std::to_string(i + 1));
    wm_write_reg(w, reinterpret_cast<const uint8_t*>(text.data()), nullptr, nullptr);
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

int windows() {
    if (!start_wm())
        return 0;
    ready();
    srf_def sd;
    wm_create_srf(&sd, com->sess_scope);
    TSRF* s = sd.srf;
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.phys = s;
    auto show = [&](const char* step) {
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        log_line(std::string(step) + " " + std::to_string(b.key_type) + " " + std::to_string(b.fcode));
    };
    TWND* a = text_window(s, 2, 3, 5, 20, 'A');
    TWND* w2 = text_window(s, 4, 15, 4, 16, 'B');
    show("overlap");
    wm_detach(w2, 1);
    show("detached");
    wm_reattach(a, s, 3, 50);
    show("moved");
    TWND* l = text_window(s, 10, 3, 6, 20, 'L', 1, 2);
    for (const char* t : {"one", "two", "three", "four"})
        list_region(l, t);
    show("list");
    l->reg_no = 1;
    wm_del_reg(l, 1);
    show("scrolled");
    // Items: an amount under a numeric mask and a date, both editable.
    static uint8_t amount[8] = {0, 0, 0, 0, 0, 0, 0, 0x0C};
    static uint8_t day[4] = {0, 0, 0, 0};
    cnv_blk num{};
    {
        sitm si;
        std::memset(si.elem_mask, ' ', sizeof si.elem_mask);
        std::memset(si.disp_mask, ' ', sizeof si.disp_mask);
        std::memcpy(si.elem_mask, "9,999.99", 8);
        std::memcpy(si.disp_mask, "9,999.99", 8);
        si.type = ET_PACKED;
        si.len = 8;
        si.hi = 4;
        si.lo = 2;
        si.is_signed = 1;
        cv_cmpl(&num, &si, nullptr);
        num.value = amount;
        num.indirect = 0;
        num.source_mode = 0;
        num.rows = 1;
        num.ext_len = static_cast<uint16_t>(num.width);
    }
    cnv_blk dat{};
    {
        sitm si;
        std::memcpy(si.elem_mask, com->date_mask, sizeof si.elem_mask);
        std::memcpy(si.disp_mask, com->date_mask, sizeof si.disp_mask);
        si.type = ET_DATE_DAYS;
        si.len = 4;
        si.hi = 8;
        si.lo = 5;
        si.mask_from_elem = 0;
        cv_cmpl(&dat, &si, nullptr);
        dat.value = day;
        dat.indirect = 0;
        dat.source_mode = 0;
        dat.rows = 1;
        dat.ext_len = static_cast<uint16_t>(dat.width);
    }
    log_line("widths " + std::to_string(num.width) + " " + std::to_string(dat.width));
    wm_wnd_def d;
    d.row = 17;
    d.col = 40;
    d.rows = 2;
    d.cols = 40;
    wm_attach(&d, s, com->sess_scope);
    TWND* f = d.wnd;
    std::string text = "Amount:" + std::string(33, ' ') + "Date:" + std::string(35, ' ');
    std::vector<wm_itm_def> items(2);
    items[0].top = 1, items[0].left = 10, items[0].cnv = num, items[0].convert = 1;
    items[1].top = 2, items[1].left = 10, items[1].cnv = dat, items[1].convert = 1;
    std::vector<wm_chr_def> chrs(2);
    for (int i = 0; i < 2; ++i) {
        chrs[static_cast<std::size_t>(i)].top = i + 1;
        chrs[static_cast<std::size_t>(i)].left = 10;
        chrs[static_cast<std::size_t>(i)].rows = 1;
        chrs[static_cast<std::size_t>(i)].cols = static_cast<int32_t>(items[static_cast<std::size_t>(i)].cnv.width);
        chrs[static_cast<std::size_t>(i)].mask = TA_EDIT | TA_UNDERLINE;
        chrs[static_cast<std::size_t>(i)].item_row = i + 1;
        chrs[static_cast<std::size_t>(i)].item_col = 10;
    }
    wm_write_reg(f, reinterpret_cast<const uint8_t*>(text.data()), &items, &chrs);
    for (int i = 0; i < 2; ++i) {
        f->reg_no = 1;
        b.curs_mode = 1;
        b.curs_wnd = f;
        b.itm_pos[0] = i + 1;
        b.itm_pos[1] = 10;
        show(i == 0 ? "amount" : "date");
        log_line(i == 0 ? "amount " + hex(amount, 8) : "day " + hex(day, 4));
    }
    b.curs_mode = 0;
    show("end");
    wm_finish();
    return 0;
}

// A window of scroll type 4 with two columns of regions: the second
// region runs past the bottom into the second column; then the last
// region's third row is brought into view.
int overflow() {
    if (!start_wm())
        return 0;
    ready();
    srf_def sd;
    wm_create_srf(&sd, com->sess_scope);
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.phys = sd.srf;
    auto show = [&](const char* step) {
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        log_line(std::string(step) + " " + std::to_string(b.key_type) + " " + std::to_string(b.fcode));
    };
    wm_wnd_def d;
    d.row = 3;
    d.col = 10;
    d.rows = 6;
    d.cols = 20;
    d.reg_cols = 10;
    d.scroll = 4;
    wm_attach(&d, sd.srf, com->sess_scope);
    TWND* w = d.wnd;
    for (const auto& [tag, rows] : {std::pair{'a', 4}, std::pair{'b', 4}, std::pair{'c', 3}, std::pair{'d', 3}}) {
        std::string text(static_cast<std::size_t>(rows * 10), '.');
        for (int i = 0; i < rows; ++i) {
            text[static_cast<std::size_t>(i * 10)] = tag;
            text[static_cast<std::size_t>(i * 10 + 1)] = static_cast<char>('1' + i);
        }
        w->reg_no = w->reg_cnt;
        w->text_rows = rows;
        wm_write_reg(w, reinterpret_cast<const uint8_t*>(text.data()), nullptr, nullptr);
    }
    w->text_rows = 0;
    show("columns");
    const int32_t p[2] = {3, 1};
    int32_t at[2] = {0, 0};
    const int shown = show_reg_pos(at, p, w->reg_last);
    log_line("shown " + std::to_string(shown) + " at " + std::to_string(at[0]) + "," + std::to_string(at[1]));
    show("scrolled");
    wm_finish();
    return 0;
}

// Scroll type 4 at the screen's top-left corner, so that the widgets'
// rectangles (relative to the window's box) are where the terminal paints
// them: region b runs past the bottom into the second column of regions,
// with a box over its rows 3 and 4, a box over all its rows and a widget
// on its rows 1-2 and one on its rows 3-4.
int runover() {
    if (!start_wm())
        return 0;
    ready();
    srf_def ld, pd;
    wm_create_srf(&ld, com->sess_scope);
    wm_create_srf(&pd, com->sess_scope);
    wm_wnd_def d;
    d.row = 1;
    d.col = 1;
    d.rows = 6;
    d.cols = 40;
    d.reg_cols = 20;
    d.scroll = 4;
    wm_attach(&d, ld.srf, com->sess_scope);
    TWND* w = d.wnd;
    for (const auto& [tag, rows] : {std::pair{'a', 4}, std::pair{'b', 4}, std::pair{'c', 1}}) {
        std::string text(static_cast<std::size_t>(rows * 20), ' ');
        for (int i = 0; i < rows; ++i) {
            text[static_cast<std::size_t>(i * 20)] = tag;
            text[static_cast<std::size_t>(i * 20 + 1)] = static_cast<char>('1' + i);
        }
        std::vector<wm_chr_def> chrs;
        std::vector<wm_wdgt_def> g;
        if (tag == 'b') {
            wm_chr_def x;
            x.top = 3;
            x.left = 3;
            x.rows = 2;
            x.cols = 3;
            x.mask = 0x08000000u;
            chrs.push_back(x);
            wm_chr_def y = x;
            y.top = 1;
            y.left = 6;
            y.rows = 4;
            y.cols = 4;
            chrs.push_back(y);
            for (int row : {1, 3}) {
                wm_wdgt_def v;
                v.row = row;
                v.col = 12;
                v.rows = 2;
                v.cols = 4;
                v.type = 1;
                std::snprintf(v.name, sizeof v.name, "W%d", row);
                g.push_back(v);
            }
        }
        w->reg_no = w->reg_cnt;
        w->text_rows = rows;
        wm_write_reg(w, reinterpret_cast<const uint8_t*>(text.data()), nullptr, chrs.empty() ? nullptr : &chrs, &g);
    }
    w->text_rows = 0;
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.phys = pd.srf;
    b.log = ld.srf;
    b.mode = 0x0A;
    wm_show(&b, nullptr);
    log_line("shown " + std::to_string(b.key_type) + " " + std::to_string(b.fcode));
    wm_finish();
    return 0;
}

// A window of its own surface, framed (outside the window) when asked.
TWND* window_on(srf_def& sd, int row, int col, int rows, int cols, uint8_t framed = 0) {
    wm_create_srf(&sd, com->sess_scope);
    wm_wnd_def d;
    d.row = row;
    d.col = col;
    d.rows = rows;
    d.cols = cols;
    d.box_a = framed;
    wm_attach(&d, sd.srf, com->sess_scope);
    return d.wnd;
}

// An alpha item of `rows` rows of `width` columns (`len` characters) at
// `col` of region row `row`, with the value it edits and the mask of its
// cells.
void alpha_item(std::vector<wm_itm_def>& items, std::vector<wm_chr_def>& chrs, int row, int col, int rows, int width,
                int len, uint8_t* value, uint32_t mask) {
    sitm si;
    si.type = ET_ALPHA;
    si.len = static_cast<uint16_t>(len);
    si.rows = static_cast<uint16_t>(rows);
    si.width = static_cast<uint16_t>(width);
    std::memset(si.elem_mask, ' ', sizeof si.elem_mask);
    std::memset(si.disp_mask, ' ', sizeof si.disp_mask);
    wm_itm_def it;
    cv_cmpl(&it.cnv, &si, nullptr);
    it.cnv.value = value;
    it.cnv.indirect = 0;
    it.top = row;
    it.left = col;
    it.convert = 1;
    items.push_back(it);
    wm_chr_def c;
    c.top = row;
    c.left = col;
    c.rows = rows;
    c.cols = width;
    c.mask = mask;
    c.item_row = row;
    c.item_col = col;
    chrs.push_back(c);
}

// A show that reads keys with the cursor on the item at region row 1 and
// column `col` of the window.
wm_show_blk show_at(const srf_def& sd, TWND* w, int col) {
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.phys = sd.srf;
    b.mode = 0x0A;
    b.curs_mode = 1;
    b.curs_wnd = w;
    w->reg_no = 1;
    b.itm_pos[0] = 1;
    b.itm_pos[1] = col;
    return b;
}

// A two-row alpha item of ten columns at screen row 3, column 7, the cursor
// on its first character.
int actions(const char* text) {
    if (!start_wm())
        return 0;
    ready();
    srf_def sd;
    TWND* w = window_on(sd, 3, 5, 2, 20);
    static uint8_t value[20];
    std::memset(value, ' ', sizeof value);
    std::memcpy(value, text, std::min<std::size_t>(std::strlen(text), sizeof value));
    std::vector<wm_itm_def> items;
    std::vector<wm_chr_def> chrs;
    alpha_item(items, chrs, 1, 3, 2, 10, sizeof value, value, TA_EDIT | TA_UNDERLINE);
    wm_write_reg(w, nullptr, &items, &chrs);
    wm_show_blk b = show_at(sd, w, 3);
    wm_show(&b, nullptr);
    log_line("returned " + std::to_string(b.key_type) + " " + std::to_string(b.fcode) + " [" +
             std::string(reinterpret_cast<const char*>(value), sizeof value) + "]");
    wm_finish();
    return 0;
}

int form(const char* label) {
    if (!start_wm())
        return 0;
    ready();
    srf_def sd;
    TWND* w = window_on(sd, 3, 1, 3, 40);
    static uint8_t name[10], city[10], pswd[8];
    for (uint8_t* v : {name, city, pswd})
        std::memset(v, ' ', v == pswd ? sizeof pswd : sizeof name);
    std::string text(120, ' ');
    text.replace(0, 5, "Name:");
    text.replace(40, std::strlen(label), label);
    text.replace(80, 9, "Password:");
    std::vector<wm_itm_def> items;
    std::vector<wm_chr_def> chrs;
    const uint32_t field = TA_EDIT | TA_TAB | TA_UNDERLINE;
    alpha_item(items, chrs, 1, 11, 1, sizeof name, sizeof name, name, field);
    alpha_item(items, chrs, 2, 11, 1, sizeof city, sizeof city, city, field);
    alpha_item(items, chrs, 3, 11, 1, sizeof pswd, sizeof pswd, pswd, TA_EDIT | TA_TAB | TA_HIDE1);
    wm_write_reg(w, reinterpret_cast<const uint8_t*>(text.data()), &items, &chrs);
    wm_show_blk b = show_at(sd, w, 11);
    auto value = [](const uint8_t* v, std::size_t n) { return "[" + std::string(reinterpret_cast<const char*>(v), n) + "]"; };
    for (;;) {
        b.mode = 0x0A;
        wm_show(&b, nullptr);
        b.curs_mode = 0;
        log_line("K " + std::to_string(b.key_type) + " " + std::to_string(b.fcode) + " " + value(name, sizeof name) +
                 value(city, sizeof city) + value(pswd, sizeof pswd));
        if (b.key_type != 1 || b.fcode == TK_END)
            break;
    }
    wm_finish();
    return 0;
}

int term_check(int n) {
    if (!start_wm())
        return 0;
    srf_def sd;
    TWND* w = window_on(sd, 3, 5, 3, 20, 1);
    std::string text(60, ' ');
    text.replace(21, 6, "inside");
    wm_write_reg(w, reinterpret_cast<const uint8_t*>(text.data()), nullptr, nullptr);
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.phys = sd.srf;
    b.mode = TR_REDRAW;
    wm_show(&b, nullptr);
    ready();
    for (const char* name : {"DATA ENTRY", "MENU ENTRY"}) {
        const tm_keymap* map = tm_find_keymap(name);
        log_line(std::string("map ") + name + (map != nullptr ? "" : " missing"));
        for (int i = 0; i < n && map != nullptr; ++i) {
            int fk = 0;
            const int k = tm_read_seq(tm_terminal(), map, &fk);
            log_line(std::string(fk ? "F " : "C ") + std::to_string(k));
        }
    }
    wm_finish();
    return 0;
}

int syserr() {
    if (!start_wm())
        return 0;
    ready();
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.mode = 0x0A;
    wm_show(&b, nullptr);
    log_line("up " + std::to_string(os_wm_up) + " " + std::to_string(b.fcode));
    for (int i = 1; i <= 2; ++i) {
        auto body = [&]() {
            std::snprintf(ut_dbg, UT_DBG_SIZE, "report number %d of the test driver", i);
            const int r = os_sys_err("TMDRIVE", 40 + i);
            log_line("returned " + std::to_string(r));
        };
        log_line("level " + std::to_string(vt::run_level(TRAP_KIND_PLAIN, body)));
    }
    wm_finish();
    return 0;
}


// The loader's line while a process is compiled and saved, then the lock
// box of mini_scr answered with ENTER and with CANCEL.  Each line of the
// loader waits for a key, so that its screen can be read.
void line_shown(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    t.erase(0, t.find_first_not_of(' '));
    log_line("line " + t);
    int fk = 0;
    tm_read_seq(tm_terminal(), wm.cur_map, &fk);
}

int loader() {
    if (!start_wm())
        return 0;
    ready();
    wm_show_blk b;
    std::memcpy(b.keymap, "DATA ENTRY", 10);
    b.mode = 0x0A;
    wm_show(&b, nullptr);
    log_line("up " + std::to_string(os_wm_up));
    ii_init();
    pl_init();
    pc_init();
    wm_line_msg_hook = line_shown;
    pcb p;
    put_text(p.rec, pcb_rec::ap, "0LA");
    put_text(p.rec, pcb_rec::ver, "00");
    p.rec[pcb_rec::ptype] = PT_INPUT;
    put_text(p.rec, pcb_rec::name, "BAD USER ID");
    put_text(p.rec, pcb_rec::lang, "");
    p.rec[pcb_rec::inv_type] = INV_DETACHED;
    const bool got = pl_get(&p, 1) != nullptr;
    log_line(std::string("got ") + (got ? "1" : "0"));
    // The module goes back to the loader, which frees it with the others.
    if (p.module != nullptr)
        put_u32(p.module->hdr, em_hdr::use_count, get_u32(p.module->hdr, em_hdr::use_count) - 1);
    p.module = nullptr;
    pl_release_all();
    wm_line_msg_hook = nullptr;
    for (int i = 0; i < 2; ++i)
        log_line("box " + std::to_string(mini_scr(nullptr, 300290, "HOLDER")));
    wm_finish();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    logf = std::fopen(argv[2], "w");
    if (logf == nullptr)
        return 2;
    vt::engine_init();
    const std::string mode = argv[1];
    if (mode == "keys" && argc == 5)
        return keys(argv[3], std::atoi(argv[4]));
    if (mode == "timeout" && argc == 5)
        return timeout(argv[3], std::atoi(argv[4]));
    if (mode == "screen")
        return screen();
    if (mode == "edit" && argc == 4)
        return edit(argv[3]);
    if (mode == "wm")
        return window_manager();
    if (mode == "windows")
        return windows();
    if (mode == "form" && (argc == 4 || (argc == 6 && std::strcmp(argv[4], "-z") == 0))) {
        // As the engine's own arguments: the script named by "-z FILE".
        static char* engine_args[] = {argv[0], argc == 6 ? argv[4] : nullptr, argc == 6 ? argv[5] : nullptr, nullptr};
        com->argv = engine_args;
        return form(argv[3]);
    }
    if (mode == "term" && argc == 4)
        return term_check(std::atoi(argv[3]));
    if (mode == "overflow")
        return overflow();
    if (mode == "runover")
        return runover();
    if (mode == "actions" && argc == 4)
        return actions(argv[3]);
    if (mode == "syserr")
        return syserr();
    if (mode == "loader")
        return loader();
    return 2;
}
