// The curses terminal: the screen buffer of 4-byte cells, its output
// through curses, key reading with time-outs, in-place editing of input
// fields, and keyboard macros.
//
// The buffer is this layer's own image of the screen.  Row updates only
// store cells; curses output happens once per redraw or per typed
// character.  Box lines are not part of what the window manager writes:
// every redraw clears the line bits of every cell and ORs in the lines of
// the request's boxes, so the edges of adjacent or overlapping boxes meet
// as tees and crosses without anybody computing them.
//
// Input never goes through curses.  Standard input is read a byte at a
// time in raw mode and walked down the key map's trie.  The time-out of a
// request is an alarm; SIGALRM and SIGUSR2 only set a flag, and the read
// that they interrupt sees the flag and gives the time-out key.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

#include "foundation/com.h"
#include "foundation/ut.h"
#include "present/tm.h"

namespace {

const char* const MODULE = "TMUNIX.C";

constexpr char DEFAULT_GRAPHICS[TM_GRAPHICS + 1] = "++++|-+++++.";

tm_term* terminal = nullptr;  // the attached terminal
uint8_t full_repaint = 0;
uint8_t finished = 0;
uint8_t started = 0;
bool paint_buttons = false;
termios startup_tio{};
termios working_tio{};
bool have_tio = false;

char* paste_buf = nullptr;
int paste_len = 0;

tm_ed_query ed_query = nullptr;

const char* token_name_default(int code) {
    const char* name = nullptr;
    ut_get_token(nullptr, 0, code, &name);
    return name != nullptr ? name : "";
}
int token_code_default(const char* name, std::size_t len) { return ut_get_token(name, len, 0, nullptr); }
tm_token_name_fn token_name = token_name_default;
tm_token_code_fn token_code = token_code_default;

bool detached() { return com != nullptr && com->detached != 0; }

[[noreturn]] void fatal(const char* text) {
    os_report(MODULE, __LINE__, "%s", text);
    os_jump(TRAP_ABORT);
}

void put_terminfo(const char* cap) {
    if (cap != nullptr && cap != reinterpret_cast<const char*>(-1))
        putp(cap);
}

// ---------------------------------------------------------------------------
// Graphic characters.
// ---------------------------------------------------------------------------

// A file that another user owns, or that group or others may write, is not
// read: it decides what the screen shows.
bool safe_to_read(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FILE* open_owned(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (!safe_to_read(fd)) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "r");
    if (f == nullptr)
        ::close(fd);
    return f;
}

std::string home_dir() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// ---------------------------------------------------------------------------
// Cells.
// ---------------------------------------------------------------------------

bool carries(const tm_cell& c, uint16_t mask) { return (c.attr & mask) == mask && (c.ln & TL_CODE) == 0; }

bool is_blank_char(uint8_t ch) { return ch == ' ' || ch == 0 || ch == TM_FILL_CHAR; }

// The blank a cell stores: the fill character where the cell asks for it.
uint8_t blank_for(const tm_cell& c) { return (c.attr & TA_FILL) == TA_FILL ? TM_FILL_CHAR : ' '; }

chtype video(const tm_shown& s) {
    chtype a = 0;
    if (s.bold)
        a |= A_BOLD;
    if (s.reverse)
        a |= A_REVERSE;
    if (s.underline)
        a |= A_UNDERLINE;
    if (s.blink)
        a |= A_BLINK;
    return a;
}

void put_cell(const tm_cell& c, int refresh) {
    const tm_shown s = tm_shown(tm_cell_shown(c));
    chtype ch = static_cast<unsigned char>(s.ch) | video(s);
    if (s.graphic) {
        wattron(stdscr, A_ALTCHARSET);
        waddch(stdscr, ch);
        wattroff(stdscr, A_ALTCHARSET);
    } else {
        waddch(stdscr, ch);
    }
    if (refresh)
        wrefresh(stdscr);
}

void tm_paint_row(tm_term* t, int r) {
    wmove(stdscr, r, 0);
    wclrtoeol(stdscr);
    if (t->row[r] == nullptr)
        return;
    for (int c = 0; c < t->cols; ++c) {
        wmove(stdscr, r, c);
        put_cell(t->row[r][c], 0);
    }
}

// ---------------------------------------------------------------------------
// Boxes.
// ---------------------------------------------------------------------------

void edge_cell(tm_cell& c, bool left_edge, bool top, bool bottom, uint32_t f) {
    if (!top && !bottom) {
        if (f & TB_ERASE)
            c.ln &= static_cast<uint8_t>(~((left_edge ? TL_RIGHT : TL_LEFT) | TL_UP | TL_DOWN));
        if (f & TB_LINES)
            c.ln |= TL_UP | TL_DOWN;
        return;
    }
    if (top && (f & TB_UL_TOP)) {
        c.ln |= TL_UNDER;
    } else if (bottom && (f & TB_UL_BOTTOM)) {
        c.ln |= TL_UNDER;
        if (f & TB_LINES)
            c.ln |= TL_UP | TL_DOWN;
    } else if (f & TB_LINES) {
        c.ln |= left_edge ? TL_RIGHT : TL_LEFT;
        c.ln |= top ? TL_DOWN : TL_UP;
    } else if (f & TB_ERASE) {
        c.ln &= static_cast<uint8_t>(~(TL_LEFT | TL_RIGHT));
        c.ln &= static_cast<uint8_t>(~(top ? TL_DOWN : TL_UP));
    }
}

void interior_cell(tm_cell& c, bool top, bool bottom, uint32_t f) {
    if (!top && !bottom) {
        if (f & TB_ERASE)
            c.ln = 0;
        return;
    }
    if ((f & TB_OVER_BLANK) && c.ch != ' ' && c.ch != 0)
        return;
    if (top && (f & TB_UL_TOP)) {
        c.ln |= TL_UNDER;
    } else if (bottom && (f & TB_UL_BOTTOM)) {
        c.ln |= TL_UNDER;
        if (f & TB_ERASE)
            c.ln &= static_cast<uint8_t>(~(TL_LEFT | TL_RIGHT | TL_UP | TL_DOWN));
    } else if (f & TB_LINES) {
        c.ln |= TL_LEFT | TL_RIGHT;
        if (f & TB_ERASE)
            c.ln &= static_cast<uint8_t>(~(TL_UP | TL_DOWN | TL_UNDER));
    } else if (f & TB_ERASE) {
        c.ln &= static_cast<uint8_t>(~(TL_LEFT | TL_RIGHT | TL_UP | TL_DOWN | TL_UNDER));
    }
}

void draw_box_row(tm_term* t, int r, int left, int width, uint32_t f, bool top, bool bottom) {
    tm_cell* row = alloc_row(t, r);
    if (row == nullptr)
        return;
    auto on_screen = [&](int c) { return c >= 0 && c < t->cols; };
    if (on_screen(left))
        edge_cell(row[left], true, top, bottom, f);
    for (int c = left + 1; c < left + 1 + std::max(width - 2, 0); ++c)
        if (on_screen(c))
            interior_cell(row[c], top, bottom, f);
    const int right = left + 1 + std::max(width - 2, 0);
    if (on_screen(right))
        edge_cell(row[right], false, top, bottom, f);
}

// ---------------------------------------------------------------------------
// Keyboard macros.
// ---------------------------------------------------------------------------

struct step {
    uint32_t kind;
    uint32_t value;
};
enum : uint32_t { SK_END = 0, SK_FKEY = 1, SK_TEXT = 2, SK_LINK = 3, SK_CHAR = 4, SK_DIRECTIVE = 6 };

// Four steps of content and a fifth that links to the next block.
struct mac_blk {
    step s[5];
    mac_blk* next;
};

constexpr int MACROS = 255;
constexpr uint16_t NONE = 0xFFFF;
mac_blk* macro[MACROS] = {};
uint16_t defining = NONE;
uint16_t playing = NONE;
mac_blk* rec_blk = nullptr;  // block being recorded into
int rec_idx = 0;

// Playback state.
mac_blk* play_blk = nullptr;
int play_idx = 0;
bool play_on = false;

void free_macro(mac_blk* b) {
    while (b != nullptr) {
        mac_blk* n = b->next;
        std::free(b);
        b = n;
    }
}

void start_play(uint16_t number) {
    playing = number;
    play_blk = macro[number];
    play_idx = 0;
    play_on = play_blk != nullptr;
}

void end_play() {
    play_on = false;
    play_blk = nullptr;
    play_idx = 0;
    playing = NONE;
    tm_show_msg(nullptr, 0, 1);
}

// The step of a macro at a position, following the links past full
// blocks; null at the end of the chain.
const step* step_at(mac_blk*& b, int& i) {
    while (b != nullptr && i >= 4) {
        b = b->next;
        i = 0;
    }
    return b != nullptr ? &b->s[i] : nullptr;
}

void script_record(int key, int is_fkey) {
    if (defining != NONE)
        mac_record(is_fkey ? 1 : 4, key);
}

void ring() { beep(); }

}  // namespace

char tm_graphic[TM_GRAPHICS] = {'+', '+', '+', '+', '|', '-', '+', '+', '+', '+', '+', '.'};
volatile sig_atomic_t tm_timeout_flag = 0;
volatile sig_atomic_t tm_break_flag = 0;
volatile sig_atomic_t tm_term_flag = 0;
volatile sig_atomic_t tm_stop_flag = 0;

tm_term* tm_terminal() { return terminal; }
void tm_set_ed_query(tm_ed_query q) { ed_query = q; }
void tm_set_token_lookup(tm_token_name_fn name_of, tm_token_code_fn code_of) {
    token_name = name_of != nullptr ? name_of : token_name_default;
    token_code = code_of != nullptr ? code_of : token_code_default;
}
uint16_t tm_mac_defining() { return defining; }
uint16_t tm_mac_playing() { return playing; }

// The handler only notes the signal.  The read loop (tm_getc) acts on a
// stop or a terminate request when the read they interrupt returns, so
// that curses and the trap levels are never entered from a handler.
void sig_trap(int sig) {
    switch (sig) {
    case SIGALRM:
    case SIGUSR2: tm_timeout_flag = 1; break;
    case SIGINT: tm_break_flag = 1; break;
    case SIGTERM: tm_term_flag = 1; break;
    case SIGTSTP: tm_stop_flag = 1; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Graphic-character file.
// ---------------------------------------------------------------------------

void read_gdef() {
    std::memcpy(tm_graphic, DEFAULT_GRAPHICS, TM_GRAPHICS);
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strchr(term, '/') != nullptr)
        return;
    std::string name = std::string(term) + ".gdef";
    std::string candidates[3] = {"./" + name, "", ""};
    if (std::string h = home_dir(); !h.empty())
        candidates[1] = h + "/" + name;
    if (com != nullptr && com->inst_path.text != nullptr && com->inst_path.len > 0)
        candidates[2] = std::string(com->inst_path.text, com->inst_path.len) + "/" + name;
    for (const std::string& p : candidates) {
        if (p.empty())
            continue;
        FILE* f = open_owned(p);
        if (f == nullptr)
            continue;
        char buf[TM_GRAPHICS];
        std::size_t n = std::fread(buf, 1, TM_GRAPHICS, f);
        std::fclose(f);
        std::memcpy(tm_graphic, buf, n);
        return;
    }
}

int map_graphic(int code) {
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 8: return -1;
    case 3: return 5;
    case 5: return 3;
    case 6: return 2;
    case 7: return 6;
    case 9: return 1;
    case 10: return 0;
    case 11: return 7;
    case 12: return 4;
    case 13: return 8;
    case 14: return 9;
    case 15: return 10;
    default: fatal("map_graphic() - unexpected case switch");
    }
}

tm_shown tm_cell_shown(const tm_cell& c) {
    tm_shown s;
    s.bold = (c.attr & TA_BOLD) != 0;
    s.reverse = (c.attr & TA_REVERSE) != 0;
    s.underline = (c.attr & TA_UNDERLINE) != 0;
    s.blink = (c.attr & TA_BLINK) != 0;
    if (c.ch == TM_FILL_CHAR) {
        s.ch = tm_graphic[11];
        s.graphic = true;
    } else if (c.ch < 32) {
        s.ch = ' ';
    } else {
        s.ch = static_cast<char>(c.ch);
    }
    if (c.attr & (TA_HIDE1 | TA_HIDE2)) {
        s.ch = ' ';
        s.graphic = false;
    }
    if (c.ln & TL_ALL) {
        if (c.ln & TL_UNDER)
            s.underline = true;
        const int code = c.ln & TL_CODE;
        const bool is_graphic = code != 0 && ((c.ln & (TL_UP | TL_DOWN)) != 0 || (c.ln & TL_UNDER) == 0);
        if (is_graphic) {
            s.underline = false;
            const int g = map_graphic(code);
            if (g < 0) {
                s.ch = ' ';
                s.graphic = false;
            } else {
                s.ch = tm_graphic[g];
                s.graphic = true;
            }
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// Start, attach, finish.
// ---------------------------------------------------------------------------

namespace {

void tm_panic() {
    if (!started || finished)
        return;
    put_terminfo(cursor_normal);
    wmove(stdscr, 0, 0);
    wclear(stdscr);
    wrefresh(stdscr);
    endwin();
    if (have_tio)
        tcsetattr(STDOUT_FILENO, TCSANOW, &startup_tio);
    finished = 1;
}

void catch_signal(int sig, bool restart, struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = sig_trap;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(sig, &sa, old);
}

}  // namespace

void tm_init(uint8_t flag) {
    mac_load();
    paint_buttons = std::getenv("VORN_PAINT_BUTTONS") != nullptr;
    if (detached()) {
        std::signal(SIGTTIN, SIG_IGN);
        std::signal(SIGTTOU, SIG_IGN);
        return;
    }
    have_tio = tcgetattr(STDOUT_FILENO, &startup_tio) == 0;
    static bool hook = false;
    if (!hook) {
        std::atexit(tm_panic);
        hook = true;
    }
    initscr();
    started = 1;
    put_terminfo(init_1string);
    nonl();
    noecho();
    keypad(stdscr, FALSE);
    catch_signal(SIGINT, true, nullptr);
    catch_signal(SIGUSR2, true, nullptr);
    catch_signal(SIGALRM, true, nullptr);
    // A stop or a terminate request must end the wait for a byte, so that
    // the read loop can act on it: these two do not restart the read.
    catch_signal(SIGTERM, false, nullptr);
    catch_signal(SIGTSTP, false, nullptr);
    if (tcgetattr(STDOUT_FILENO, &working_tio) == 0) {
        working_tio.c_lflag |= ISIG;
        working_tio.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        working_tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        working_tio.c_cc[VMIN] = 1;
        working_tio.c_cc[VTIME] = 0;
        working_tio.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL | IGNCR);
        tcsetattr(STDOUT_FILENO, TCSANOW, &working_tio);
    }
    read_gdef();
    put_terminfo(cursor_invisible);
    std::fflush(stdout);
    full_repaint = flag;
    finished = 0;
}

void tm_trm_attach(tm_trm_blk* blk) {
    if (terminal != nullptr)
        fatal("tm_trm_attach() - FAILURE: terminalsP");
    auto* t = static_cast<tm_term*>(std::calloc(1, sizeof(tm_term)));
    if (t == nullptr)
        fatal("tm_trm_attach() - FAILURE: termP");
    if (detached()) {
        t->rows = 24;
        t->cols = 80;
        blk->term = t;
        for (auto& p : blk->size) {
            p[0] = 24;
            p[1] = 80;
        }
        return;
    }
    // A screen of more than 255 rows or columns is used as 255: the sizes
    // are bytes, and a wrapped size would address the wrong cells.
    const int rows = std::clamp(LINES, 1, 255);
    const int cols = std::clamp(COLS, 1, 255);
    t->rows = static_cast<uint8_t>(rows);
    t->cols = static_cast<uint8_t>(cols);
    paste_buf = static_cast<char*>(std::calloc(static_cast<std::size_t>(cols), 1));
    paste_len = 0;
    t->row = static_cast<tm_cell**>(std::calloc(static_cast<std::size_t>(rows), sizeof(tm_cell*)));
    if (t->row == nullptr || paste_buf == nullptr) {
        std::free(t);
        fatal("tm_trm_attach() - FAILURE2: termP");
    }
    blk->term = t;
    for (auto& p : blk->size) {
        p[0] = rows;
        p[1] = cols;
    }
    terminal = t;
}

void tm_suspend() {
    if (detached() || !started || finished)
        return;
    wmove(stdscr, LINES - 1, 0);
    put_terminfo(cursor_normal);
    wrefresh(stdscr);
    if (have_tio)
        tcsetattr(STDOUT_FILENO, TCSANOW, &startup_tio);
}

void tm_resume() {
    if (detached() || !started || finished)
        return;
    tcsetattr(STDOUT_FILENO, TCSANOW, &working_tio);
    clearok(curscr, TRUE);
    put_terminfo(cursor_invisible);
    wrefresh(stdscr);
}

void tm_finish(tm_trm_blk*) {
    if (detached() || !started || finished)
        return;
    mac_save();
    std::signal(SIGINT, SIG_DFL);
    put_terminfo(cursor_normal);
    wmove(stdscr, 0, 0);
    wclear(stdscr);
    wrefresh(stdscr);
    endwin();
    if (have_tio) {
        tcsetattr(STDOUT_FILENO, TCSANOW, &startup_tio);
        tcgetattr(STDOUT_FILENO, &startup_tio);
    }
    finished = 1;
}

// ---------------------------------------------------------------------------
// The buffer.
// ---------------------------------------------------------------------------

tm_cell* alloc_row(tm_term* t, int row) {
    if (t == nullptr || t->row == nullptr || row < 0 || row >= t->rows)
        return nullptr;
    if (t->row[row] == nullptr)
        t->row[row] = static_cast<tm_cell*>(std::calloc(t->cols, sizeof(tm_cell)));
    return t->row[row];
}

int tm_upd_scr(tm_trm_blk* blk, const tm_row_upd* u) {
    if (detached())
        return 1;
    tm_term* t = blk->term;
    if (t == nullptr || t->row == nullptr)
        return 0;
    const int r = u->row - 1;
    const int c0 = u->col - 1;
    if (r < 0 || r >= t->rows || c0 < 0 || c0 >= t->cols)
        return 0;
    tm_cell* row = alloc_row(t, r);
    if (row == nullptr)
        return 0;
    const tm_chr* run = u->run_count > 0 ? u->runs : nullptr;
    int left = u->run_count;
    for (int i = 0; i < u->len; ++i) {
        const int c = c0 + i;
        if (c >= t->cols)
            break;
        while (left > 0 && c >= run->col + run->len - 1) {
            --left;
            ++run;
        }
        tm_cell& cell = row[c];
        cell.ch = u->text[i];
        cell.attr = 0;
        if (left > 0 && c >= run->col - 1) {
            cell.attr = static_cast<uint16_t>(run->mask & 0x3FFF);
            if (run->colour != 0)
                cell.attr |= TA_REVERSE;
            if ((run->mask & TA_FILL) == TA_FILL && cell.ch == ' ')
                cell.ch = TM_FILL_CHAR;
        }
    }
    return 1;
}

// A source row never written counts as no source: it holds only zero cells.
int copy_row(tm_term* t, int src, int dst, int c0, int c1) {
    const tm_cell* s = src >= 0 ? t->row[src] : nullptr;
    if (t->row[dst] == nullptr && s == nullptr)
        return 1;
    tm_cell* d = alloc_row(t, dst);
    if (d == nullptr)
        return 0;
    for (int c = c0; c <= c1; ++c) {
        if (s == nullptr) {
            d[c] = tm_cell{};
        } else {
            d[c] = s[c];
            d[c].ln &= static_cast<uint8_t>(~TL_ALL);
        }
    }
    return 1;
}

int copy_col(tm_term* t, int src, int dst, int r0, int r1) {
    for (int r = r0; r <= r1; ++r) {
        tm_cell* row = t->row[r];
        if (row == nullptr)
            continue;
        if (src < 0) {
            row[dst] = tm_cell{};
        } else {
            row[dst] = row[src];
            row[dst].ln &= static_cast<uint8_t>(~TL_ALL);
        }
    }
    return 1;
}

void tm_scroll(tm_trm_blk* blk, const int32_t origin[2], const int32_t size[2], int direction, int n) {
    if (detached())
        return;
    tm_term* t = blk->term;
    if (t == nullptr || t->row == nullptr)
        return;
    const int r0 = std::max(origin[0] - 1, 0);
    const int c0 = std::max(origin[1] - 1, 0);
    const int r1 = std::min(origin[0] - 1 + size[0] - 1, t->rows - 1);
    const int c1 = std::min(origin[1] - 1 + size[1] - 1, t->cols - 1);
    if (r1 < r0 || c1 < c0)
        return;
    switch (direction) {
    case 0:
        for (int i = r0; i <= r1; ++i)
            if (!copy_row(t, i + n > r1 ? -1 : i + n, i, c0, c1))
                fatal("tm_scroll() - FAILURE: !copy_row(termP,k,start,i,j)");
        break;
    case 1:
        for (int i = r1; i >= r0; --i)
            if (!copy_row(t, i - n < r0 ? -1 : i - n, i, c0, c1))
                fatal("tm_scroll() - FAILURE2: !copy_row(termP,k,start,i,j)");
        break;
    case 2:
        for (int j = c0; j <= c1; ++j)
            if (!copy_col(t, j + n > c1 ? -1 : j + n, j, r0, r1))
                fatal("tm_scroll() - FAILURE: !copy_col(termP,k,start++,i,j)");
        break;
    case 3:
        for (int j = c1; j >= c0; --j)
            if (!copy_col(t, j - n < c0 ? -1 : j - n, j, r0, r1))
                fatal("tm_scroll() - FAILURE: !copy_col(termP,k,start--,i,j)");
        break;
    default: fatal("tm_scroll() - FAILURE: hit default.  Shouldn't get here.");
    }
}

void draw_box(tm_term* t, const tm_box* b) {
    uint32_t f = b->flags;
    if (f == 0)
        return;
    int top = b->top - 1, left = b->left - 1, bottom = b->bottom - 1, right = b->right - 1;
    if (f & TB_OUTSIDE) {
        if (!(f & TB_UL_TOP))
            --top;
        if (!(f & TB_UL_BOTTOM))
            ++bottom;
        --left;
        ++right;
    }
    if (bottom < 0 || right < 0 || top >= t->rows || left >= t->cols)
        return;
    const int width = right - left + 1;
    for (int r = top; r <= bottom; ++r)
        if (r >= 0 && r < t->rows)
            draw_box_row(t, r, left, width, f, r == top, r == bottom);
}

void tm_redraw(tm_term* t, const tm_req* req, int refresh) {
    for (int r = 0; r < t->rows; ++r)
        if (tm_cell* row = t->row[r]; row != nullptr)
            for (int c = 0; c < t->cols; ++c)
                row[c].ln &= static_cast<uint8_t>(~TL_ALL);
    if (req != nullptr) {
        for (int i = 0; i < req->box_count; ++i)
            draw_box(t, &req->boxes[i]);
        if (paint_buttons) {
            for (int i = 0; i < req->wdgt_count; ++i) {
                const tm_wdgt& w = req->wdgts[i];
                tm_box b;
                b.top = w.row;
                b.left = w.col;
                b.bottom = w.row + w.rows - 1;
                b.right = w.col + w.cols - 1;
                b.flags = TB_LINES | TB_OVER_BLANK;
                draw_box(t, &b);
            }
        }
    }
    werase(stdscr);
    for (int r = 0; r < t->rows; ++r)
        tm_paint_row(t, r);
    if (defining != NONE)
        tm_show_msg(" Defining macro %d ", defining, 0);
    else if (playing != NONE)
        tm_show_msg(" Playing macro %d ", playing, 0);
    wmove(stdscr, t->park_row, t->park_col);
    if (refresh == 1) {
        if (full_repaint)
            clearok(curscr, TRUE);
        wrefresh(stdscr);
    }
}

void tm_snapshot(tm_term* t) {
    const std::size_t n = static_cast<std::size_t>(t->rows) * t->cols;
    if (t->snap == nullptr)
        t->snap = static_cast<uint8_t*>(std::calloc(n, 1));
    if (t->snap == nullptr)
        return;
    for (int r = 0; r + 3 < t->rows; ++r) {
        tm_cell* row = alloc_row(t, r);
        if (row == nullptr)
            return;
        for (int c = 0; c < t->cols; ++c)
            t->snap[r * t->cols + c] = row[c].ch;
    }
}

int tm_changed(tm_term* t) {
    if (t->snap == nullptr)
        return 1;
    for (int r = 0; r + 3 < t->rows; ++r) {
        tm_cell* row = alloc_row(t, r);
        if (row == nullptr)
            return 1;
        for (int c = 0; c < t->cols; ++c) {
            if ((row[c].attr & TA_NO_CHANGE) == TA_NO_CHANGE)
                continue;
            if (t->snap[r * t->cols + c] != row[c].ch)
                return 1;
        }
    }
    return 0;
}

void tm_show_msg(const char* fmt, int number, int refresh) {
    tm_term* t = terminal;
    if (t == nullptr)
        return;
    int y = 0, x = 0;
    getyx(stdscr, y, x);
    if (fmt != nullptr) {
        const int len = static_cast<int>(std::strlen(fmt));
        wmove(stdscr, t->rows - 1, std::max((COLS - len) / 2, 0));
        printw(fmt, number);
    } else {
        tm_paint_row(t, t->rows - 1);
    }
    wmove(stdscr, y, x);
    if (refresh)
        wrefresh(stdscr);
}

int tm_get_input(tm_req* req) {
    req->key = 0xFFFF;
    req->key_type = 8;
    tm_term* t = req->trm != nullptr ? req->trm->term : nullptr;
    if (req->req == TR_CHANGE_CHECK) {
        if (detached() || t == nullptr)
            return 0;
        tm_redraw(t, req, 0);
        return tm_changed(t);
    }
    if (!detached()) {
        if (req->req & TR_BELL)
            ring();
        if (req->req & TR_POSITION)
            tm_read_key(t, req, 1);
    }
    if (detached()) {
        req->key = TK_END;
        req->key_type = 1;
        return 1;
    }
    if (req->req & TR_REDRAW)
        tm_redraw(t, req, 1);
    if (req->req & TR_READ) {
        put_terminfo(cursor_normal);
        std::fflush(stdout);
        tm_read_key(t, req, 0);
        put_terminfo(cursor_invisible);
        std::fflush(stdout);
    }
    if (req->req & TR_SNAPSHOT)
        tm_snapshot(t);
    return 1;
}

// ---------------------------------------------------------------------------
// Reading keys.
// ---------------------------------------------------------------------------

namespace {

// The terminal's suspend key: the leader of its process group gives the
// terminal back and stops; any other process only moves to a new line.
// Either way the terminal is taken again when the engine goes on.
void stop_here() {
    const bool leader = getpgrp() == getpid();
    if (leader)
        tm_suspend();
    const ssize_t w = ::write(STDOUT_FILENO, "\n", 1);
    (void)w;
    if (leader) {
        std::signal(SIGTSTP, SIG_DFL);
        raise(SIGTSTP);
    }
    catch_signal(SIGTSTP, false, nullptr);
    tm_resume();
}

}  // namespace

int tm_getc() {
    for (;;) {
        if (tm_timeout_flag)
            return -1;
        unsigned char b = 0;
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1)
            return b;
        if (n < 0 && errno == EINTR && !tm_timeout_flag) {
            if (tm_term_flag) {
                tm_term_flag = 0;
                alarm(0);
                os_jump(TRAP_PASS_UP);
            }
            if (tm_stop_flag) {
                tm_stop_flag = 0;
                stop_here();
            }
            // A stop and continue may have left the terminal in another mode.
            if (started && !finished)
                tcsetattr(STDOUT_FILENO, TCSANOW, &working_tio);
            continue;
        }
        return -1;
    }
}

int tm_read_seq(tm_term*, const tm_keymap* map, int* is_fkey) {
    *is_fkey = 0;
    int key = 0;
    if (play_next(&key, is_fkey))
        return key;
    auto failed = [&]() {
        if (tm_timeout_flag) {
            tm_timeout_flag = 0;
            *is_fkey = 1;
            return static_cast<int>(TK_TIMEOUT);
        }
        return -1;
    };
    if (map == nullptr || map->trie == nullptr) {
        int b = tm_getc();
        return b < 0 ? failed() : b;
    }
    const key_trie_node* level = map->trie;
    bool partial = false;
    for (;;) {
        int b = tm_getc();
        if (b < 0)
            return failed();
        const key_trie_node* n = level;
        while (n != nullptr && n->key < b)
            n = n->next;
        if (n == nullptr || n->key != b)
            return partial ? 0 : b;
        if (n->terminal) {
            *is_fkey = 1;
            return static_cast<uint16_t>(n->value);
        }
        level = n->child;
        partial = true;
        if (level == nullptr)
            return 0;
    }
}

int field_extent(tm_term* t, int row, int col, uint16_t mask, int* first) {
    tm_cell* r = alloc_row(t, row);
    if (r == nullptr || col < 0 || col >= t->cols || !carries(r[col], mask)) {
        if (first != nullptr)
            *first = col;
        return 0;
    }
    int c = col;
    while (c > 0 && carries(r[c - 1], mask))
        --c;
    int len = 0;
    while (c + len < t->cols && carries(r[c + len], mask))
        ++len;
    if (first != nullptr)
        *first = c;
    return len;
}

int find_field(tm_term* t, int dir, int* row, int* col, tm_cell** cell, uint16_t mask, int skip) {
    const int total = t->rows * t->cols;
    long lin = static_cast<long>(*row) * t->cols + *col;
    if (lin < 0)
        lin = total - 1;
    lin %= total;
    int r = static_cast<int>(lin / t->cols), c = static_cast<int>(lin % t->cols);
    const int sr = r, sc = c;
    bool skipping = skip != 0;
    for (;;) {
        if (c >= t->cols)
            fatal("find_field(+) wrapped wrong");
        if (c < 0)
            fatal("find_field(-) wrapped wrong");
        tm_cell* rw = alloc_row(t, r);
        if (rw == nullptr)
            return 0;
        if (carries(rw[c], mask)) {
            if (!skipping) {
                *row = r;
                *col = c;
                if (cell != nullptr)
                    *cell = &rw[c];
                return 1;
            }
        } else {
            skipping = false;
        }
        if (dir == 1) {
            if (++c >= t->cols) {
                c = 0;
                r = r + 1 >= t->rows ? 0 : r + 1;
                skipping = false;
            }
        } else {
            if (--c < 0) {
                c = t->cols - 1;
                r = r - 1 < 0 ? t->rows - 1 : r - 1;
            }
        }
        if (r == sr && c == sc)
            return 0;
    }
}

namespace {

struct edit_pos {
    tm_term* t;
    int r, c;
};

bool query(int r, int c, tm_ed* q) {
    *q = tm_ed{};
    return ed_query != nullptr && ed_query(r, c, q) != 0 && q->text != nullptr;
}

void step_left(edit_pos& p) {
    if (--p.c < 0) {
        p.c = p.t->cols - 1;
        p.r = p.r - 1 < 0 ? p.t->rows - 1 : p.r - 1;
    }
}

void step_right(edit_pos& p) {
    if (++p.c >= p.t->cols) {
        p.c = 0;
        p.r = p.r + 1 >= p.t->rows ? 0 : p.r + 1;
    }
}

char text_char(uint8_t ch) { return ch == TM_FILL_CHAR || ch == 0 ? ' ' : static_cast<char>(ch); }

// The characters of the run from `from` on move left (or right) by one
// within [from, end]; the freed cell is blank.  Cells keep their
// attributes; the item's text moves with them as far as the item reaches.
void shift_run(edit_pos& p, int from, int end, bool right, const tm_ed& q, int text_from) {
    tm_cell* row = p.t->row[p.r];
    const int tlen = q.cols;
    auto text_at = [&](int col) -> char* {
        const int i = col - text_from;
        return i >= 0 && i < tlen ? q.text + i : nullptr;
    };
    if (right) {
        for (int c = end; c > from; --c) {
            row[c].ch = row[c - 1].ch;
            if (char* d = text_at(c); d != nullptr)
                if (char* s = text_at(c - 1); s != nullptr)
                    *d = *s;
        }
        row[from].ch = blank_for(row[from]);
        if (char* d = text_at(from); d != nullptr)
            *d = ' ';
    } else {
        for (int c = from; c < end; ++c) {
            row[c].ch = row[c + 1].ch;
            if (char* d = text_at(c); d != nullptr)
                *d = text_at(c + 1) != nullptr ? *text_at(c + 1) : text_char(row[c + 1].ch);
        }
        row[end].ch = blank_for(row[end]);
        if (char* d = text_at(end); d != nullptr)
            *d = ' ';
    }
}

void set_changed(const tm_ed& q) {
    if (q.changed != nullptr)
        *q.changed = 1;
}

void delete_char(edit_pos& p) {
    tm_ed q;
    int first = 0;
    if (!query(p.r, p.c, &q)) {
        ring();
        return;
    }
    const int len = field_extent(p.t, p.r, p.c, TA_EDIT, &first);
    if (len == 0) {
        ring();
        return;
    }
    const int end = first + len - 1;
    // Text before the change, to tell whether it changed.
    const std::string before(q.text, static_cast<std::size_t>(std::max(q.cols, 0)));
    shift_run(p, p.c, end, false, q, p.c);
    if (before != std::string(q.text, before.size()))
        set_changed(q);
    tm_paint_row(p.t, p.r);
}

void macro_key(tm_term* t, const tm_keymap* map) {
    if (defining == NONE) {
        const char* text = "Press the macro option you want to define";
        const int r = t->rows - 2;
        int y = 0, x = 0;
        getyx(stdscr, y, x);
        wmove(stdscr, r, std::max((t->cols - 41) / 2, 0));
        wattron(stdscr, A_BOLD);
        waddstr(stdscr, text);
        wattroff(stdscr, A_BOLD);
        wmove(stdscr, y, x);
        wrefresh(stdscr);
        ring();
        int fk = 0;
        const int code = tm_read_seq(t, map, &fk);
        tm_paint_row(t, r);
        wrefresh(stdscr);
        if (fk && code >= 0 && code <= 254) {
            defining = static_cast<uint16_t>(code);
            mac_record(5, 0);
        } else {
            defining = NONE;
            ring();
        }
        return;
    }
    mac_record(0, 0);
    defining = NONE;
    tm_show_msg(nullptr, 0, 1);
}

// One edit key; false when it gave the bell.
void edit_key(edit_pos& p, int key, const tm_keymap* map) {
    tm_term* t = p.t;
    int first = 0;
    tm_ed q;
    switch (key) {
    case TK_TAB: {
        int r = p.r, c = p.c;
        if (find_field(t, 1, &r, &c, nullptr, TA_TAB, 1)) {
            p.r = r;
            p.c = c;
        } else {
            ring();
        }
        return;
    }
    case TK_BACK_TAB: {
        tm_cell* row = alloc_row(t, p.r);
        if (row != nullptr && carries(row[p.c], TA_EDIT) && field_extent(t, p.r, p.c, TA_TAB, &first) > 0 &&
            first != p.c) {
            p.c = first;
            return;
        }
        int r = p.r, c = p.c;
        if (find_field(t, -1, &r, &c, nullptr, TA_TAB, 1)) {
            field_extent(t, r, c, TA_TAB, &first);
            p.r = r;
            p.c = first;
        } else {
            ring();
        }
        return;
    }
    case TK_UP: p.r = p.r == 0 ? t->rows - 1 : p.r - 1; return;
    case TK_DOWN: p.r = p.r + 1 >= t->rows ? 0 : p.r + 1; return;
    case TK_LEFT: step_left(p); return;
    case TK_RIGHT: step_right(p); return;
    case TK_INSERT: {
        const int len = field_extent(t, p.r, p.c, TA_EDIT, &first);
        if (len == 0 || !query(p.r, p.c, &q)) {
            ring();
            return;
        }
        shift_run(p, p.c, first + len - 1, true, q, p.c);
        set_changed(q);
        tm_paint_row(t, p.r);
        return;
    }
    case TK_BACKSPACE: {
        step_left(p);
        int r = p.r, c = p.c;
        if (!find_field(t, -1, &r, &c, nullptr, TA_EDIT, 0)) {
            ring();
            return;
        }
        p.r = r;
        p.c = c;
        delete_char(p);
        return;
    }
    case TK_DEL_TO_BEG: {
        const int len = field_extent(t, p.r, p.c, TA_EDIT, &first);
        if (len == 0 || first == p.c || !query(p.r, first, &q)) {
            ring();
            return;
        }
        tm_cell* row = t->row[p.r];
        const int end = first + len - 1;
        const int moved = end - p.c + 1;
        for (int i = 0; i < len; ++i) {
            const int dst = first + i;
            char ch = ' ';
            if (i < moved) {
                row[dst].ch = row[p.c + i].ch;
                ch = text_char(row[dst].ch);
            } else {
                row[dst].ch = blank_for(row[dst]);
            }
            if (i < q.cols)
                q.text[i] = ch;
        }
        set_changed(q);
        p.c = first;
        tm_paint_row(t, p.r);
        return;
    }
    case TK_DEL_END_ITEM: {
        const int len = field_extent(t, p.r, p.c, TA_EDIT, &first);
        if (len == 0 || !query(p.r, p.c, &q)) {
            ring();
            return;
        }
        tm_cell* row = t->row[p.r];
        for (int c = p.c; c < first + len; ++c) {
            row[c].ch = blank_for(row[c]);
            if (c - p.c < q.cols)
                q.text[c - p.c] = ' ';
        }
        set_changed(q);
        tm_paint_row(t, p.r);
        return;
    }
    case TK_MOVE_TO_END: {
        const int len = field_extent(t, p.r, p.c, TA_EDIT, &first);
        if (len == 0) {
            ring();
            return;
        }
        tm_cell* row = t->row[p.r];
        int target = first;
        for (int c = first; c < first + len; ++c)
            if (!is_blank_char(row[c].ch))
                target = c + 1;
        if (p.c >= target)
            target = first + len - 1;
        p.c = std::min(target, t->cols - 1);
        return;
    }
    case TK_REDRAW: clearok(curscr, TRUE); return;
    case TK_DELETE_CHAR: delete_char(p); return;
    case TK_CUT: {
        int len = field_extent(t, p.r, p.c, TA_EDIT, &first);
        if (len == 0)
            len = t->cols - p.c;
        len = std::min(len, t->cols - p.c);
        tm_cell* row = alloc_row(t, p.r);
        if (row == nullptr || paste_buf == nullptr)
            return;
        for (int i = 0; i < len; ++i)
            paste_buf[i] = static_cast<char>(row[p.c + i].ch);
        paste_len = len;
        return;
    }
    case TK_PASTE: {
        const int len = field_extent(t, p.r, p.c, TA_EDIT, &first);
        if (len == 0 || !query(p.r, p.c, &q)) {
            ring();
            return;
        }
        set_changed(q);
        tm_cell* row = t->row[p.r];
        const int n = std::min({paste_len, first + len - p.c, q.cols});
        for (int i = 0; i < n; ++i) {
            const uint8_t ch = static_cast<uint8_t>(paste_buf[i]);
            tm_cell& cell = row[p.c + i];
            cell.ch = is_blank_char(ch) ? blank_for(cell) : ch;
            q.text[i] = text_char(ch);
        }
        tm_paint_row(t, p.r);
        return;
    }
    case TK_MACRO: macro_key(t, map); return;
    case TK_HOME: {
        int r = 0, c = 0;
        p.r = 0;
        p.c = 0;
        if (find_field(t, 1, &r, &c, nullptr, TA_TAB, 1)) {
            p.r = r;
            p.c = c;
        }
        return;
    }
    case TK_TAB_DOWN: {
        p.c = 0;
        p.r = p.r + 1 >= t->rows ? 0 : p.r + 1;
        int r = p.r, c = 0;
        if (find_field(t, 1, &r, &c, nullptr, TA_TAB, 0)) {
            p.r = r;
            p.c = c;
        }
        return;
    }
    default: ring(); return;
    }
}

void type_char(edit_pos& p, int ch) {
    tm_term* t = p.t;
    if (ch < 32)
        return;
    tm_cell* row = alloc_row(t, p.r);
    if (row == nullptr)
        return;
    if (!carries(row[p.c], TA_EDIT)) {
        int r = p.r, c = p.c;
        if (!find_field(t, 1, &r, &c, nullptr, TA_EDIT, 0)) {
            ring();
            return;
        }
        p.r = r;
        p.c = c;
        row = t->row[p.r];
    }
    tm_cell& cell = row[p.c];
    if ((cell.attr & TA_UPPER) && ch >= 'a' && ch <= 'z')
        ch = ch - 'a' + 'A';
    tm_ed q;
    if (!query(p.r, p.c, &q)) {
        ring();
        return;
    }
    if (q.cols > 0 && *q.text != static_cast<char>(ch)) {
        *q.text = static_cast<char>(ch);
        set_changed(q);
    }
    cell.ch = static_cast<uint8_t>(ch);
    wmove(stdscr, p.r, p.c);
    put_cell(cell, 1);
    int first = 0;
    const int len = field_extent(t, p.r, p.c, TA_EDIT, &first);
    if (p.c == first + len - 1) {
        int r = p.r, c = p.c;
        if (find_field(t, 1, &r, &c, nullptr, TA_EDIT, 1)) {
            p.r = r;
            p.c = c;
        }
    } else {
        step_right(p);
    }
}

}  // namespace

int tm_read_key(tm_term* t, tm_req* req, int position_only) {
    if (t == nullptr || t->row == nullptr)
        return 0;
    edit_pos p{t, req->row, req->col};
    p.r = req->row <= 0 || req->row > t->rows ? t->rows - 1 : req->row - 1;
    p.c = req->col <= 0 ? 0 : (req->col > t->cols ? t->cols - 1 : req->col - 1);
    alloc_row(t, p.r);
    if (position_only)
        return 1;
    for (;;) {
        wmove(stdscr, p.r, p.c);
        wrefresh(stdscr);
        struct sigaction old_usr2 {}, old_alrm {};
        catch_signal(SIGUSR2, false, &old_usr2);
        const bool timed = req->timeout > 0;
        if (timed) {
            catch_signal(SIGALRM, false, &old_alrm);
            alarm(static_cast<unsigned>(req->timeout));
        }
        auto restore = [&]() {
            sigaction(SIGUSR2, &old_usr2, nullptr);
            if (timed)
                sigaction(SIGALRM, &old_alrm, nullptr);
        };
        int fk = 0;
        const int key = tm_read_seq(t, req->keymap, &fk);
        if (key < 0) {
            alarm(0);
            restore();
            return 0;
        }
        alarm(0);
        script_record(key, fk);
        if (!fk) {
            restore();
            type_char(p, key);
            continue;
        }
        if (key < TK_EDIT_FIRST) {
            if (key == 263 || key == 264 || key == 329) {
                tm_cell* row = alloc_row(t, p.r);
                if (row == nullptr || !carries(row[p.c], TA_EDIT)) {
                    ring();
                    restore();
                    continue;
                }
            } else if (key >= 1 && key <= 254 && macro[key] != nullptr && defining == NONE && playing == NONE) {
                start_play(static_cast<uint16_t>(key));
                restore();
                continue;
            }
            req->key = static_cast<uint16_t>(key);
            req->key_type = 1;
            restore();
            req->row = p.r + 1;
            req->col = p.c + 1;
            return 1;
        }
        restore();
        if (key > TK_EDIT_LAST) {
            ring();
            continue;
        }
        edit_key(p, key, req->keymap);
    }
}

// ---------------------------------------------------------------------------
// Keyboard macros.
// ---------------------------------------------------------------------------

void mac_record(int op, int value) {
    if (op == 5) {
        if (defining == NONE)
            return;
        free_macro(macro[defining]);
        macro[defining] = nullptr;
        rec_blk = nullptr;
        rec_idx = 0;
        tm_show_msg(" Defining macro %d ", defining, 1);
        return;
    }
    if (defining == NONE)
        return;
    if (op == 1 && value == TK_MACRO)
        return;
    if (op == 0 && rec_blk == nullptr)
        return;
    if (rec_blk == nullptr) {
        rec_blk = static_cast<mac_blk*>(std::calloc(1, sizeof(mac_blk)));
        if (rec_blk == nullptr)
            return;
        macro[defining] = rec_blk;
        rec_idx = 0;
    } else if (rec_idx == 4) {
        auto* b = static_cast<mac_blk*>(std::calloc(1, sizeof(mac_blk)));
        if (b == nullptr)
            return;
        rec_blk->s[4] = {SK_LINK, 0};
        rec_blk->next = b;
        rec_blk = b;
        rec_idx = 0;
    }
    rec_blk->s[rec_idx++] = {static_cast<uint32_t>(op == 1 ? SK_FKEY : (op == 4 ? SK_CHAR : SK_END)),
                             static_cast<uint32_t>(op == 4 ? (value & 0xFF) : value)};
    if (op == 0) {
        rec_blk = nullptr;
        rec_idx = 0;
    }
}

int play_next(int* key, int* is_fkey) {
    while (play_on) {
        const step* s = step_at(play_blk, play_idx);
        if (s == nullptr) {
            end_play();
            return 0;
        }
        ++play_idx;
        switch (s->kind) {
        case SK_FKEY:
            *key = static_cast<int>(s->value);
            *is_fkey = 1;
            return 1;
        case SK_CHAR:
            *key = static_cast<int>(s->value & 0xFF);
            *is_fkey = 0;
            return 1;
        case SK_LINK: break;  // step_at follows the link
        case SK_END:
        default: end_play(); return 0;
        }
    }
    return 0;
}

void mac_save() {
    bool any = false;
    for (mac_blk* m : macro)
        any = any || m != nullptr;
    if (!any)
        return;
    int fd = ::open(".vorn_mac", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        return;
    }
    for (int n = 0; n < MACROS; ++n) {
        if (macro[n] == nullptr)
            continue;
        std::fprintf(f, "!  Define Macro Number %d\n", n);
        std::fprintf(f, "##MACRO %d\n", n);
        bool chars = false;
        mac_blk* b = macro[n];
        int i = 0;
        for (const step* s; (s = step_at(b, i)) != nullptr; ++i) {
            if (s->kind == SK_FKEY) {
                if (chars)
                    std::fputc('\n', f);
                std::fprintf(f, "#%s\n", token_name(static_cast<int>(s->value)));
                chars = false;
            } else if (s->kind == SK_CHAR) {
                std::fputc(static_cast<int>(s->value & 0xFF), f);
                chars = true;
            } else if (s->kind != SK_LINK) {
                break;
            }
        }
        if (chars)
            std::fputc('\n', f);
        std::fputs("##END MACRO\n", f);
    }
    std::fclose(f);
}

// A macro's typed characters are saved as one line however many there are,
// so a line is read whole: cut into pieces, the rest of a long one would be
// read as lines of its own (a piece starting with "#" as a function key, one
// with "!" as a comment).
void mac_load() {
    FILE* f = open_owned(".vorn_mac");
    if (f == nullptr)
        return;
    char* line = nullptr;
    std::size_t cap = 0;
    bool skipping = false;
    const uint16_t saved_defining = defining;
    defining = NONE;
    while (getline(&line, &cap, f) > 0) {
        if (std::strncmp(line, "##END MACRO", 11) == 0) {
            if (defining != NONE)
                mac_record(0, 0);
            defining = NONE;
            skipping = false;
            continue;
        }
        if (std::strncmp(line, "##MACRO", 7) == 0) {
            if (defining != NONE)
                mac_record(0, 0);
            const long n = std::strtol(line + 7, nullptr, 10);
            if (n < 0 || n > 254) {
                defining = NONE;
                skipping = true;
                continue;
            }
            defining = static_cast<uint16_t>(n);
            skipping = false;
            free_macro(macro[defining]);
            macro[defining] = nullptr;
            rec_blk = nullptr;
            rec_idx = 0;
            continue;
        }
        if (skipping || defining == NONE)
            continue;
        if (line[0] == '\n' || line[0] == '!' || line[0] == '\0')
            continue;
        const std::size_t len = std::strcspn(line, "\n");
        if (line[0] == '#') {
            mac_record(1, token_code(line + 1, len - 1));
            continue;
        }
        for (std::size_t i = 0; i < len; ++i)
            mac_record(4, static_cast<unsigned char>(line[i]));
    }
    std::free(line);
    if (defining != NONE)
        mac_record(0, 0);
    defining = saved_defining;
    std::fclose(f);
}

void tm_mac_play(uint16_t number) {
    if (number < MACROS && macro[number] != nullptr && defining == NONE && playing == NONE)
        start_play(number);
}
