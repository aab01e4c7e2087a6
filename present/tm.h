// The curses terminal manager: the screen buffer of 4-byte cells and its
// output through curses (tmunix), the key maps as tries of byte sequences
// (trie), key reading with time-outs, in-place editing of input fields and
// keyboard macros (tmunix).
//
// The window manager hands this layer whole rows of text with attribute
// runs, rectangle shifts, boxes and input requests; the layer never sees a
// window.  Input is read from standard input in raw mode by the layer
// itself; curses serves output only.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// The screen buffer.
// ---------------------------------------------------------------------------

// One cell of the screen buffer.
struct tm_cell {
    uint8_t ch;      // 0 and other values below 32 show a blank; 1 the fill character
    uint8_t ln;      // line bits (TL_*); the three high bits are left alone
    uint16_t attr;   // attribute word (TA_*)
};
static_assert(sizeof(tm_cell) == 4);

// Line bits of a cell.
enum : uint8_t {
    TL_LEFT = 0x01,
    TL_RIGHT = 0x02,
    TL_UP = 0x04,
    TL_DOWN = 0x08,
    TL_UNDER = 0x10,  // underline edge
    TL_CODE = 0x0F,   // the line code: which directions a line leaves in
    TL_ALL = 0x1F,
};

// Attribute bits of a cell as the terminal manager reads them.
enum : uint16_t {
    TA_EDIT = 0x0003,     // both: typed characters are accepted here
    TA_TAB = 0x000C,      // both: a tab stop
    TA_HIDE1 = 0x0010,    // either: the character shows as a blank
    TA_HIDE2 = 0x0020,
    TA_NO_CHANGE = 0x0030,  // both: the change check skips the cell
    TA_BOLD = 0x0040,
    TA_REVERSE = 0x0080,
    TA_UNDERLINE = 0x0100,
    TA_BLINK = 0x0200,
    TA_UPPER = 0x0400,    // typed letters are upper-cased
    TA_FILL = 0x3000,     // both: a blank written here is stored as the fill character
};

constexpr uint8_t TM_FILL_CHAR = 1;  // cell value shown as graphic entry 11

// The terminal record: the buffer and the screen size at attach.
struct tm_term {
    tm_cell** row = nullptr;  // one pointer per row, null until the row is first needed
    uint8_t rows = 0;         // clamped to 255
    uint8_t cols = 0;
    uint8_t park_row = 0;     // where every full redraw leaves the curses cursor
    uint8_t park_col = 0;
    uint8_t* snap = nullptr;  // characters at the last snapshot (rows x cols), or null
};

// The terminal block of the window manager: the terminal record and the
// screen size, written into all three rows-and-columns pairs.
struct tm_trm_blk {
    tm_term* term = nullptr;
    int32_t size[3][2] = {};  // {rows, columns} x 3
};

// One attribute run of a row (12 bytes in the historic layout).
struct tm_chr {
    uint16_t col = 0;   // first column, 1-based
    uint16_t len = 0;
    uint32_t mask = 0;  // attribute mask
    uint8_t colour = 0;
};

// One row of a rectangle handed to tm_upd_scr.
struct tm_row_upd {
    uint16_t len = 0;               // characters of text
    const uint8_t* text = nullptr;  // one byte per cell
    int32_t row = 0;                // 1-based
    int32_t col = 0;                // first column, 1-based
    const tm_chr* runs = nullptr;   // sorted by column
    uint16_t run_count = 0;
};

// One box to paint (24 bytes in the historic layout).
struct tm_box {
    int32_t top = 0, left = 0, bottom = 0, right = 0;  // 1-based
    uint32_t flags = 0;  // TB_*
    uint32_t spare = 0;
};

// Box flags as the terminal manager reads them.
enum : uint32_t {
    TB_OUTSIDE = 0x80000000u,  // the frame lies one cell further out
    TB_ERASE = 0x40000000u,    // erase the lines inside
    TB_UL_BOTTOM = 0x20000000u,  // the bottom edge is an underline of the bottom row
    TB_UL_TOP = 0x10000000u,   // the top edge is an underline of the top row
    TB_LINES = 0x08000000u,    // draw the frame lines
    TB_OVER_BLANK = 0x00200000u,  // horizontal lines only over blank cells
};

// A widget handed with a request: the index of its window's box in the
// request's box array, its rectangle (relative to the window's box), its
// type and its name.
struct tm_wdgt {
    uint16_t box = 0;
    int32_t row = 0, col = 0, rows = 0, cols = 0;
    uint8_t type = 0;
    char name[20] = {};
};

struct tm_keymap;

// The input request of one terminal step.
struct tm_req {
    tm_trm_blk* trm = nullptr;
    uint8_t req = 0;                // TR_* bits, or exactly TR_CHANGE_CHECK
    tm_keymap* keymap = nullptr;    // the key map to read with, or null
    int32_t row = 0, col = 0;       // cursor, 1-based; where it stands after input
    int32_t timeout = 0;            // seconds, 0 none
    uint32_t unused = 0;
    uint16_t key = 0xFFFF;          // returned key code
    uint8_t key_type = 8;           // 1 function key, 8 no key
    uint16_t box_count = 0;
    uint16_t wdgt_count = 0;
    const tm_box* boxes = nullptr;
    const tm_wdgt* wdgts = nullptr;
};

// Request bits.
enum : uint8_t {
    TR_POSITION = 0x01,  // check the cursor position only
    TR_REDRAW = 0x02,    // redraw with refresh
    TR_BELL = 0x04,
    TR_READ = 0x08,      // read a key
    TR_SNAPSHOT = 0x40,
    TR_CHANGE_CHECK = 0x20,  // the request byte exactly a blank
};

// Key codes the terminal layer itself gives or handles.
enum : uint16_t {
    TK_TIMEOUT = 272,  // no key within the time-out, or woken by SIGUSR2
    TK_END = 274,      // what a detached engine reads
    TK_CANCEL = 278,
    TK_EDIT_FIRST = 20000,
    TK_TAB = 20000,
    TK_BACK_TAB = 20001,
    TK_UP = 20002,
    TK_DOWN = 20003,
    TK_LEFT = 20004,
    TK_RIGHT = 20005,
    TK_INSERT = 20006,
    TK_BACKSPACE = 20007,
    TK_DEL_TO_BEG = 20008,
    TK_DEL_END_ITEM = 20009,
    TK_MOVE_TO_END = 20011,
    TK_REDRAW = 20013,
    TK_DELETE_CHAR = 20014,
    TK_CUT = 20015,
    TK_PASTE = 20016,
    TK_MACRO = 20020,
    TK_HOME = 20025,
    TK_TAB_DOWN = 20026,
    TK_EDIT_LAST = 20026,
};

// The graphic-character table: 0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right, 4 vertical, 5 horizontal, 6 tee up, 7 tee down, 8 tee to
// the left, 9 tee to the right, 10 cross, 11 fill.
constexpr std::size_t TM_GRAPHICS = 12;
extern char tm_graphic[TM_GRAPHICS];

// ---------------------------------------------------------------------------
// Screen operations.
// ---------------------------------------------------------------------------

void tm_init(uint8_t full_repaint);
void tm_trm_attach(tm_trm_blk* blk);
int tm_upd_scr(tm_trm_blk* blk, const tm_row_upd* upd);
void tm_scroll(tm_trm_blk* blk, const int32_t origin[2], const int32_t size[2], int direction, int count);
int tm_get_input(tm_req* req);
void tm_show_msg(const char* fmt, int number, int refresh);
void tm_finish(tm_trm_blk* blk);
// Gives the terminal back to the shell while a child program runs, and takes it again.
void tm_suspend();
void tm_resume();

// The attached terminal, or null.
tm_term* tm_terminal();

// Internal steps, reachable for the window manager's own checks and tests.
tm_cell* alloc_row(tm_term* t, int row);
void tm_redraw(tm_term* t, const tm_req* req, int refresh);
void draw_box(tm_term* t, const tm_box* box);
int copy_row(tm_term* t, int src, int dst, int c0, int c1);
int copy_col(tm_term* t, int src, int dst, int r0, int r1);
void tm_snapshot(tm_term* t);
int tm_changed(tm_term* t);
void read_gdef();
// The character curses shows for a cell and its video attributes: the
// character itself, or a graphic entry with `graphic` set.
struct tm_shown {
    char ch = ' ';
    bool graphic = false;
    bool bold = false, reverse = false, underline = false, blink = false;
};
tm_shown tm_cell_shown(const tm_cell& c);
// The graphic entry of a line code (1..15); single directions give -1 (a blank).
int map_graphic(int code);

// ---------------------------------------------------------------------------
// Key maps and key reading.
// ---------------------------------------------------------------------------

struct key_trie_node {
    key_trie_node* child = nullptr;
    key_trie_node* next = nullptr;
    uint8_t terminal = 0;
    int16_t key = 0;
    int16_t value = 0;
};

struct tm_keymap {
    tm_keymap* next = nullptr;
    char name[10];
    key_trie_node* trie = nullptr;
};

// Key-map rows: 26 u16 values each (a code, then a sequence of 25 values
// ended by its first negative value); a row with a negative code ends them.
constexpr std::size_t KM_ROW = 26;
constexpr std::size_t KM_SEQ = 25;

tm_keymap* tm_def_keymap(const char* name10, const uint16_t* rows);
key_trie_node* trie_insert(key_trie_node** level, const uint16_t* seq);
void trie_free(key_trie_node* node);
// The key map of that name, or null.
tm_keymap* tm_find_keymap(const char* name10);

int tm_read_key(tm_term* t, tm_req* req, int position_only);
int tm_read_seq(tm_term* t, const tm_keymap* map, int* is_fkey);
int tm_getc();
int find_field(tm_term* t, int dir, int* row, int* col, tm_cell** cell, uint16_t mask, int skip);
int field_extent(tm_term* t, int row, int col, uint16_t mask, int* first);

// The item under a screen position (0-based row and column), as the window
// manager answers it: the place of the position in the item's display
// text, the characters of the item from there, and the item's changed flag.
struct tm_ed {
    char* text = nullptr;
    int32_t cols = 0;
    uint8_t* changed = nullptr;
};
using tm_ed_query = int (*)(int row, int col, tm_ed* out);
void tm_set_ed_query(tm_ed_query q);

// Names of function codes for the macro file: the token of a code, and the
// code of a name (278 when the name is unknown).
using tm_token_name_fn = const char* (*)(int code);
using tm_token_code_fn = int (*)(const char* name, std::size_t len);
void tm_set_token_lookup(tm_token_name_fn name_of, tm_token_code_fn code_of);

// Keyboard macros.
void mac_record(int op, int value);
int play_next(int* key, int* is_fkey);
void mac_save();
void mac_load();
// Defining and playing numbers (0xFFFF none).
uint16_t tm_mac_defining();
uint16_t tm_mac_playing();
// Starts playing a defined macro, as its key does in the read loop; the next
// keys read (tm_read_seq) are the macro's.
void tm_mac_play(uint16_t number);

// Keystroke scripts (VORN_SCRIPT_IN, or "-z FILE" as the engine's first
// arguments): loads the script's lines as the keys to play, from the next
// key read on.  Lines: "!..." and empty lines are comments, "#!..." too;
// "#$NAME" types the value of the environment variable NAME; "##WAIT text"
// and "##BEEP text" show the text on the bottom row and wait for a byte,
// "##PAUSE n" sleeps n seconds, other "##" lines are ignored; "#NAME" is
// the function key of that token name (CANCEL when there is none); any
// other line is typed.  With VORN_SCRIPT_STEP every function key of the
// script is announced first and waits for a byte ("e" ends the script, "c"
// ends stepping, "p" pauses it until the MACRO key).  VORN_SCRIPT_OUT
// records every key read as such a script (created 0600); VORN_TST_DIR
// receives a snapshot of the screen at every function key, under expect/
// while a script output is written and under actual/ otherwise.
void script_load(FILE* f);
// Whether a script is being played.
bool tm_script_playing();

// The character client's login from the environment: VORN_USER, VORN_PSWD,
// VORN_HOST and VORN_PORT (a service name or a number), and VORN_REMAP;
// 1 when all four were set and stored.
int tm_env_login();
// The login store of the character client: 1 when the values fit and the
// port names a TCP service or a number.
int cli_set_login(const char* user, const char* pswd, const char* host, const char* port, int remap);

// Signals: SIGALRM and SIGUSR2 set the time-out flag; SIGINT asks for a
// break (tm_break_flag): with VORN_BREAK_MM the read loop dumps the memory
// pools at its next safe point, otherwise the request waits for the
// debugger; SIGTERM and SIGTSTP are acted on by the read loop: a terminate
// request ends the innermost level with 24, a stop gives the terminal back
// while the engine is stopped.
void sig_trap(int sig);
extern volatile sig_atomic_t tm_timeout_flag;
extern volatile sig_atomic_t tm_break_flag;
extern volatile sig_atomic_t tm_term_flag;
extern volatile sig_atomic_t tm_stop_flag;
