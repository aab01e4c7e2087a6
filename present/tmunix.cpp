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
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <curses.h>
#include <term.h>

#include "files/utfile.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "present/tm.h"

namespace {

const char* const MODULE = "TMUNIX.C";

// The line-drawing letters of the alternate character set.  curses shows
// each through the terminal's own line-drawing set, or as "+", "|", "-"
// and the like on a terminal that has none; the ASCII characters
// themselves would show as arrows and other signs in that set.
constexpr char DEFAULT_GRAPHICS[TM_GRAPHICS + 1] = "lkmjxqvwutna";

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

void ring() { beep(); }

// ---------------------------------------------------------------------------
// Keystroke scripts, the script output and screen snapshots.
//
// A script is played through the same reader as a macro: its keys come
// from its playback list until the list ends, then from the keyboard.  A
// macro started by a key of the script plays first, and the script goes on
// after it.  The script output records every key read, played or typed, as
// a script that plays the same keys again; the snapshots record what the
// screen held at every function key, so that a run of the recorded script
// can be compared with the run that recorded it.
// ---------------------------------------------------------------------------

// One step of a script: text steps name their characters in the text.
struct script_step {
    uint32_t kind;
    uint32_t value;
    std::size_t off = 0;
    std::size_t len = 0;
};
enum : uint32_t { DIR_BEEP = 65532, DIR_PAUSE = 65533, DIR_WAIT = 65534 };
// Step modes.
enum : int { STEP_OFF = 0, STEP_ON = 1, STEP_PAUSED = 2, STEP_RESUMED = 3 };

std::vector<script_step> script;
std::string script_text;
std::size_t script_pos = 0;  // the current step
std::size_t script_chr = 0;  // the next character of a text step
bool script_on = false;
int step_mode = STEP_OFF;

bool tst_started = false;
std::string tst_dir;           // VORN_TST_DIR: snapshots are taken when set
int snap_count = 0;
FILE* script_out = nullptr;    // VORN_SCRIPT_OUT
enum class out_last { none, fkey, chars, line };
out_last out_state = out_last::none;
char out_proc[30] = {};        // the process named last in the output
bool break_mm = false;         // VORN_BREAK_MM: a break dumps the pools
int32_t break_count = 0;

// Text on the bottom row, centred as tm_show_msg centres its format.
void show_bottom(const std::string& text) {
    if (terminal == nullptr)
        return;
    int y = 0, x = 0;
    getyx(stdscr, y, x);
    wmove(stdscr, terminal->rows - 1, std::max((COLS - static_cast<int>(text.size())) / 2, 0));
    waddnstr(stdscr, text.c_str(), static_cast<int>(text.size()));
    wmove(stdscr, y, x);
    wrefresh(stdscr);
}

void script_end() {
    script_on = false;
    script_pos = 0;
    script_chr = 0;
    tm_show_msg(nullptr, 0, 1);
}

// Shows a prompt of the script on the bottom row and acts on the byte
// typed: "e" ends the script, "c" ends stepping, "p" pauses the script
// until the MACRO key resumes it; any other byte goes on.  A keyboard that
// gives no byte ends the script: nothing is typed on the user's behalf
// that the user could not confirm.
void script_answer(const std::string& text) {
    show_bottom(text);
    const int b = tm_getc();
    tm_show_msg(nullptr, 0, 1);
    switch (b) {
    case -1:
    case 'e':
    case 'E': script_end(); break;
    case 'c':
    case 'C': step_mode = STEP_OFF; break;
    case 'p':
    case 'P':
        step_mode = STEP_PAUSED;
        script_on = false;
        break;
    default: break;
    }
}

void pause_seconds(long seconds) {
    timespec left{std::max(seconds, 0L), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void run_directive(uint32_t which, const std::string& arg) {
    switch (which) {
    case DIR_PAUSE: pause_seconds(std::strtol(arg.c_str(), nullptr, 10)); return;
    case DIR_BEEP: ring(); [[fallthrough]];
    case DIR_WAIT: script_answer(arg); return;
    default: return;
    }
}

// The next key of the script, 0 when it plays nothing (not playing, ended
// or paused).
int script_next(int* key, int* is_fkey) {
    while (script_on) {
        if (script_pos >= script.size()) {
            script_end();
            return 0;
        }
        const script_step& s = script[script_pos];
        switch (s.kind) {
        case SK_TEXT:
            if (script_chr < s.len) {
                *key = static_cast<unsigned char>(script_text[s.off + script_chr++]);
                *is_fkey = 0;
                return 1;
            }
            ++script_pos;
            script_chr = 0;
            break;
        case SK_FKEY:
            if (step_mode == STEP_ON) {
                script_answer(token_name(static_cast<int>(s.value)));
                if (!script_on)
                    return 0;  // ended, or paused before this key
            } else if (step_mode == STEP_RESUMED) {
                step_mode = STEP_ON;
            }
            ++script_pos;
            *key = static_cast<int>(s.value);
            *is_fkey = 1;
            return 1;
        case SK_DIRECTIVE: {
            ++script_pos;
            std::string arg;
            if (script_pos < script.size() && script[script_pos].kind == SK_TEXT) {
                arg = script_text.substr(script[script_pos].off, script[script_pos].len);
                ++script_pos;
            }
            run_directive(s.value, arg);
            break;
        }
        default: script_end(); return 0;
        }
    }
    return 0;
}

void add_text(const std::string& text) {
    if (text.empty())
        return;
    script.push_back({SK_TEXT, 0, script_text.size(), text.size()});
    script_text += text;
}

// A "##" line: WAIT, BEEP and PAUSE become a directive and its argument
// (the rest of the line after the word and one blank); any other is
// ignored.
void add_directive(const std::string& line) {
    struct word {
        const char* text;
        uint32_t which;
    };
    static const word words[] = {{"WAIT", DIR_WAIT}, {"BEEP", DIR_BEEP}, {"PAUSE", DIR_PAUSE}};
    for (const word& w : words) {
        const std::size_t n = std::strlen(w.text);
        if (line.compare(2, n, w.text) != 0)
            continue;
        const std::size_t from = std::min(line.size(), 2 + n + 1);
        script.push_back({SK_DIRECTIVE, w.which});
        script.push_back({SK_TEXT, 0, script_text.size(), line.size() - from});
        script_text += line.substr(from);
        return;
    }
}

// A line is read whole, however long: cut into pieces, the rest of a long
// typed line would be read as lines of its own.
void load_script(FILE* f) {
    script.clear();
    script_text.clear();
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) > 0) {
        std::string line(buf, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (line.empty() || line[0] == '!' || line.rfind("#!", 0) == 0)
            continue;
        if (line.rfind("#$", 0) == 0) {
            const char* v = std::getenv(line.c_str() + 2);
            add_text(v != nullptr ? v : "");
        } else if (line.rfind("##", 0) == 0) {
            add_directive(line);
        } else if (line[0] == '#') {
            script.push_back({SK_FKEY, static_cast<uint32_t>(token_code(line.c_str() + 1, line.size() - 1))});
        } else {
            add_text(line);
        }
    }
    std::free(buf);
    script.push_back({SK_END, 0});
    script_pos = 0;
    script_chr = 0;
    script_on = true;
}

// The script output: every key read, as a script.  A character typed into
// an item that does not echo (a password) is not written; a comment line
// marks where such characters were typed.
void record_out(int key, int is_fkey, bool hidden) {
    const char* proc = reinterpret_cast<const char*>(cur_proc_id + invoc_rec::name);
    if (std::memcmp(proc, out_proc, sizeof out_proc) != 0) {
        std::memcpy(out_proc, proc, sizeof out_proc);
        char name[sizeof out_proc];
        for (std::size_t i = 0; i < sizeof name; ++i)
            name[i] = proc[i] == '\0' ? ' ' : proc[i];
        std::fprintf(script_out, "\n! Currently executing: %*.*s", 30, 30, name);
        out_state = out_last::line;
    }
    if (is_fkey) {
        std::fprintf(script_out, "\n#%s", token_name(key));
        out_state = out_last::fkey;
    } else if (hidden) {
        if (out_state != out_last::line)
            std::fputs("\n! typed into an item that does not echo: not recorded", script_out);
        out_state = out_last::line;
    } else if (key >= 32) {
        // Characters below 32 do nothing where they are typed; a line feed
        // among them would end the line and change what follows.
        if (out_state == out_last::fkey || out_state == out_last::line)
            std::fputc('\n', script_out);
        std::fputc(key, script_out);
        out_state = out_last::chars;
    }
    std::fflush(script_out);
}

// The key loop hands every key here: into the script output when one is
// written, else into the macro being defined.  The MACRO key that resumes
// a paused script steers the playback and is not recorded.
void script_record(int key, int is_fkey, bool hidden) {
    if (script_out != nullptr) {
        if (!(is_fkey && key == TK_MACRO && step_mode == STEP_PAUSED))
            record_out(key, is_fkey, hidden);
        return;
    }
    if (defining != NONE)
        mac_record(is_fkey ? 1 : 4, key);
}

// The screen's characters as stored, one line per row, into the next
// snapshot file.  Cells that do not show their character (a password)
// are written as blanks.
void snap_screen(const tm_term* t) {
    if (tst_dir.empty() || t == nullptr || t->row == nullptr)
        return;
    char name[32];
    std::snprintf(name, sizeof name, "screen%03d", snap_count++);
    const std::string path = tst_dir + (script_out != nullptr ? "/expect/" : "/actual/") + name;
    if (!ss_make_path(path.c_str()))
        return;
    FILE* f = ss_open_private(path.c_str(), false);
    if (f == nullptr)
        return;
    std::string line(t->cols, '\0');
    for (int r = 0; r < t->rows; ++r) {
        for (int c = 0; c < t->cols; ++c) {
            const tm_cell* cell = t->row[r] != nullptr ? &t->row[r][c] : nullptr;
            line[static_cast<std::size_t>(c)] = static_cast<char>(
                cell == nullptr ? 0 : (cell->attr & (TA_HIDE1 | TA_HIDE2)) != 0 ? ' ' : cell->ch);
        }
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
    }
    std::fclose(f);
}

// The script named by "-z FILE" as the engine's first arguments, else by
// VORN_SCRIPT_IN.
const char* script_name() {
    if (com != nullptr && com->argv != nullptr && com->argv[0] != nullptr && com->argv[1] != nullptr &&
        std::strncmp(com->argv[1], "-z", 2) == 0)
        return com->argv[2];
    return std::getenv("VORN_SCRIPT_IN");
}

// Once per process: a second start of the terminal (after the keyboard
// definition utility) neither empties the script output nor plays the
// script again.
void tst_init() {
    if (tst_started)
        return;
    tst_started = true;
    if (const char* d = std::getenv("VORN_TST_DIR"); d != nullptr && *d != '\0')
        tst_dir = d;
    // The output holds every key typed, so it is created readable by its
    // owner only.
    if (const char* o = std::getenv("VORN_SCRIPT_OUT"); o != nullptr && *o != '\0' && ss_make_path(o))
        script_out = ss_open_private(o, false);
    if (std::getenv("VORN_SCRIPT_STEP") != nullptr)
        step_mode = STEP_ON;
    if (const char* in = script_name(); in != nullptr && *in != '\0') {
        if (FILE* f = std::fopen(in, "re"); f != nullptr) {
            load_script(f);
            std::fclose(f);
        }
    }
    break_mm = std::getenv("VORN_BREAK_MM") != nullptr;
}

// The safe point of a break: with VORN_BREAK_MM the pools are dumped (the
// blocks allocated since the last break, under its mark); without it the
// request stays for the debugger.
void break_point() {
    if (!tm_break_flag || !break_mm)
        return;
    tm_break_flag = 0;
    const int32_t mark = break_count;
    const int32_t next = break_count + 1;
    DBG_FIND_NOTE(&mark, &next);
    ++break_count;
}

}  // namespace

char tm_graphic[TM_GRAPHICS] = {'l', 'k', 'm', 'j', 'x', 'q', 'v', 'w', 'u', 't', 'n', 'a'};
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
    tst_init();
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
        break_point();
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
    if (step_mode == STEP_PAUSED) {
        step_mode = STEP_RESUMED;
        script_on = true;
        return;
    }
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

// Whether a character typed at the cursor lands in a cell that does not
// show it: the cell under the cursor when it is editable, else the first
// editable cell after it, where typing moves first.
bool lands_hidden(const edit_pos& p) {
    tm_cell* row = alloc_row(p.t, p.r);
    if (row == nullptr)
        return false;
    tm_cell* cell = &row[p.c];
    int r = p.r, c = p.c;
    if (!carries(*cell, TA_EDIT) && !find_field(p.t, 1, &r, &c, &cell, TA_EDIT, 0))
        return false;
    return (cell->attr & (TA_HIDE1 | TA_HIDE2)) != 0;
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
        // While a key is awaited, the wake-up signal, the alarm and a
        // break end the wait for a byte, so that the reader acts on them.
        struct sigaction old_usr2 {}, old_alrm {}, old_int {};
        catch_signal(SIGUSR2, false, &old_usr2);
        catch_signal(SIGINT, false, &old_int);
        const bool timed = req->timeout > 0;
        if (timed) {
            catch_signal(SIGALRM, false, &old_alrm);
            alarm(static_cast<unsigned>(req->timeout));
        }
        auto restore = [&]() {
            sigaction(SIGUSR2, &old_usr2, nullptr);
            sigaction(SIGINT, &old_int, nullptr);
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
        script_record(key, fk, !fk && lands_hidden(p));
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
            snap_screen(t);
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

namespace {

int macro_next(int* key, int* is_fkey) {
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

}  // namespace

int play_next(int* key, int* is_fkey) { return macro_next(key, is_fkey) || script_next(key, is_fkey); }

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

void script_load(FILE* f) { load_script(f); }
bool tm_script_playing() { return script_on; }

int tm_env_login() {
    const char* user = std::getenv("VORN_USER");
    const char* pswd = std::getenv("VORN_PSWD");
    const char* host = std::getenv("VORN_HOST");
    const char* port = std::getenv("VORN_PORT");
    if (user == nullptr || pswd == nullptr || host == nullptr || port == nullptr)
        return 0;
    return cli_set_login(user, pswd, host, port, std::getenv("VORN_REMAP") != nullptr ? 1 : 0);
}
