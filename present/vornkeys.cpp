// The keyboard definition utility: learns the byte sequences of a
// terminal's keys from its user and stores them as the KEYMAP records of
// the terminal type (and user).
//
// The user presses each of 37 physical keys, every answer ended by an END
// OF ENTRY key chosen first.  The answers are checked against each other,
// combined into the engine's logical function codes by a fixed table (GO
// and then END is CANCEL, OPTION and a digit is OPTION n, ...), the
// combinations checked for clashes, sorted, and written in groups of ten
// under both key-map names, "MENU ENTRY" and "DATA ENTRY".  In the
// engine's character client the result goes to the host instead, which
// stores it.  The dialogue runs through curses as a scrolling text; the
// keyboard is read a byte at a time in raw mode.
//
// Nothing is written before every check has passed: quitting before that
// leaves the file as it was (except for the deletion of old maps that the
// user confirmed at the start).  Every end without a new key map says why
// on standard error as well, since ending the terminal clears the
// dialogue; a failure ends the process with a non-zero status, the user's
// own request to stop with 0.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <curses.h>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "present/tm.h"
#include "present/tmnet.h"
#include "present/wm.h"

namespace {

constexpr int KEYS = 37;
constexpr int SEQ = static_cast<int>(keymap_rec::seq_len);
constexpr uint16_t NO_VALUE = 0xFFFF;
constexpr int MAX_COMBOS = 1000;
constexpr int MAX_WARNINGS = 4;
constexpr int SLOTS = static_cast<int>(keymap_rec::slots);
// The raw messages of the exchange with the host (no header).
constexpr uint16_t MSG_KEYMAP = 24;
constexpr uint16_t MSG_KEYMAP_USER = 19;

using seq_t = std::array<uint16_t, SEQ>;

// Physical keys, numbered from 256 in the order they are asked.
enum : uint16_t {
    BACKSPACE = 256, END, RETURN, TAB, OPTION, GO, PAN, SCROLL, UP, RIGHT, DOWN, LEFT, INSERT, DELETE, SCAN,
    SELECT, HELP, PREV_ACT, NEXT_REC, ADD_MODE, DEL_MODE, INQ_MODE, CHG_MODE, PREV_SCR, NEXT_SCR, DIGIT_0,
    HOME = DIGIT_0 + 10, TAB_DOWN,
};
static_assert(TAB_DOWN - BACKSPACE + 1 == KEYS);
constexpr uint16_t digit(int d) { return static_cast<uint16_t>(DIGIT_0 + d); }

const char* const KEY_NAMES[KEYS] = {
    "BACKSPACE", "END", "RETURN/ENTER", "TAB", "OPTION", "GO", "PAN", "SCROLL", "CURSOR UP", "CURSOR RIGHT",
    "CURSOR DOWN", "CURSOR LEFT", "INSERT", "DELETE", "SCAN", "SELECT", "HELP", "PREVIOUS ACTIVITY",
    "NEXT RECORD", "ADD MODE", "DELETE MODE", "INQUIRY MODE", "CHANGE MODE", "PREVIOUS SCREEN", "NEXT SCREEN",
    "0 KEY", "1 KEY", "2 KEY", "3 KEY", "4 KEY", "5 KEY", "6 KEY", "7 KEY", "8 KEY", "9 KEY", "HOME", "TAB DOWN",
};
// Keys below this index should not begin with a printable character: that
// character could then not be typed into a field.
constexpr int FIRST_PLAIN_KEY = DIGIT_0 - BACKSPACE;

// The small codes, combination components below 256: a fixed value,
// after GO's sequence for some.
struct small_code {
    bool after_go;
    uint16_t value;
};
constexpr small_code SMALL[] = {
    {false, 0},     // (none)
    {false, 0x15},  // 1 Ctrl-U
    {false, 0x05},  // 2 Ctrl-E
    {true, '-'},    // 3 GO -
    {true, '+'},    // 4 GO +
    {true, 'p'},    // 5 GO p
    {false, 0x12},  // 6 Ctrl-R
    {false, 0x17},  // 7 Ctrl-W
    {true, 'M'},    // 8 GO M
    {true, 'm'},    // 9 GO m
    {false, 270},   // 10 no byte a terminal sends
};

// A row of the combination table: the code, its name and up to four
// components (0 ends them).
struct combo_row {
    uint16_t code;
    const char* name;
    std::array<uint16_t, 4> comps;
};

const combo_row NAMED[] = {
    {305, "ACK DEL", {GO, DEL_MODE}},
    {265, "ADD MODE", {ADD_MODE}},
    {20001, "BACK TAB", {GO, TAB}},
    {278, "CANCEL", {GO, END}},
    {268, "CHANGE MODE", {CHG_MODE}},
    {20015, "CUT", {3}},
    {20008, "DEL TO BEG", {1}},
    {20014, "DELETE CHAR", {DELETE}},
    {20009, "DEL END ITEM", {GO, DELETE}},
    {266, "DELETE MODE", {DEL_MODE}},
    {20007, "BACKSPACE", {BACKSPACE}},
    {272, "DIRECT PROC1", {GO, digit(1)}},
    {273, "DIRECT PROC2", {GO, digit(2)}},
    {20003, "DOWN", {DOWN}},
    {274, "EMERGENCY END", {2}},
    {274, "END", {END}},
    {264, "END PARAGRAPH", {GO, RETURN}},
    {304, "ENTER", {RETURN}},
    {10012, "FIND PATTERN", {GO, SCAN}},
    {20017, "GO-ADD", {GO, ADD_MODE}},
    {20018, "GO-INQUIRE", {GO, INQ_MODE}},
    {20019, "GO-CHANGE", {GO, CHG_MODE}},
    {276, "HELP ON ITEM", {HELP}},
    {280, "HELP ON OPT", {OPTION, HELP}},
    {267, "INQUIRE MODE", {INQ_MODE}},
    {20006, "INSERT", {INSERT}},
    {20004, "LEFT", {LEFT}},
    {20010, "MOVE TO BEG", {GO, LEFT}},
    {20011, "MOVE TO END", {GO, RIGHT}},
    {261, "NEXT RECORD", {NEXT_REC}},
    {10001, "PAN BOTTOM", {PAN, PAN, PAN, DOWN}},
    {10006, "PAN DN ONE", {PAN, DOWN}},
    {10007, "PAN DN SCRN", {PAN, PAN, DOWN}},
    {10008, "PAN LT ONE", {PAN, LEFT}},
    {10002, "PAN LT MRGN", {PAN, PAN, PAN, LEFT}},
    {10009, "PAN LT SCRN", {PAN, PAN, LEFT}},
    {10010, "PAN RT ONE", {PAN, RIGHT}},
    {10003, "PAN RT MRGN", {PAN, PAN, PAN, RIGHT}},
    {10011, "PAN RT SCRN", {PAN, PAN, RIGHT}},
    {10000, "PAN TOP", {PAN, PAN, PAN, UP}},
    {10004, "PAN UP ONE", {PAN, UP}},
    {10005, "PAN UP SCRN", {PAN, PAN, UP}},
    {20016, "PASTE", {4}},
    {260, "PREV IMAGE", {PREV_ACT}},
    {277, "PRINT SCRN-1", {5}},
    {20005, "RIGHT", {RIGHT}},
    {20013, "REDRAW SCRN", {7}},
    {262, "REDISPLAY", {GO, BACKSPACE}},
    {257, "SCAN", {SCAN}},
    {325, "SCROLL DOWN", {SCROLL, DOWN}},
    {320, "SCROLL 1ST-1", {SCROLL, SCROLL, SCROLL, UP}},
    {320, "SCROLL 1ST-2", {GO, UP}},
    {321, "SCROLL LAST-1", {SCROLL, SCROLL, SCROLL, DOWN}},
    {321, "SCROLL LAST-2", {GO, DOWN}},
    {323, "SCROLL NEXT-1", {SCROLL, SCROLL, DOWN}},
    {323, "SCROLL NEXT-2", {NEXT_SCR}},
    {322, "SCROLL PREV-1", {SCROLL, SCROLL, UP}},
    {322, "SCROLL PREV-2", {PREV_SCR}},
    {324, "SCROLL UP", {SCROLL, UP}},
    {10008, "PAN LT ONE", {SCROLL, LEFT}},
    {10002, "PAN LT MRGN", {SCROLL, SCROLL, SCROLL, LEFT}},
    {10009, "PAN LT SCRN", {SCROLL, SCROLL, LEFT}},
    {10010, "PAN RT ONE", {SCROLL, RIGHT}},
    {10003, "PAN RT MRGN", {SCROLL, SCROLL, SCROLL, RIGHT}},
    {10011, "PAN RT SCRN", {SCROLL, SCROLL, RIGHT}},
    {271, "SET ATTRIBS", {GO, SELECT}},
    {279, "SHOW MSG-1", {8}},
    {279, "SHOW MSG-2", {9}},
    {259, "SELECT KEY", {SELECT}},
    {263, "SPLIT", {GO, INSERT}},
    {20000, "TAB", {TAB}},
    {20000, "TAB 2", {10}},
    {20002, "UP", {UP}},
    {20020, "MACRO", {6}},
};
static_assert(sizeof NAMED / sizeof NAMED[0] == 74);

// One combination: a logical function code and its input sequence.
struct entry {
    uint16_t code;
    char name[50];
    seq_t seq;
};

// The map names, both holding the same groups.
const char* const MAP_NAMES[2] = {"MENU ENTRY", "DATA ENTRY"};
constexpr std::size_t KEY_PREFIX = 23;  // terminal, owner and map name

struct dialogue {
    int host = 0;  // the host's connection in the character client; 0 locally
    int eoe = ' ';  // the END OF ENTRY byte
    seq_t key[KEYS];
    char term[10];
    char user[3];
    entry* combos = nullptr;
    int count = 0;
    // Locally: the KEYMAP file, and a path over each map of this key.
    fdb file;
    fdb_keys fkeys;
    bool file_open = false;
    arb* maps[2] = {};
    std::array<uint8_t, keymap_rec::size> bound[2];
    scb range[2];
};
dialogue d;

bool started = false;

// Prints through curses, as the scrolling text of the dialogue.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    waddnstr(stdscr, buf, -1);
    wrefresh(stdscr);
}

std::string trimmed(const char* text, std::size_t n) {
    std::string s(text, n);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Closing any request of a file closes the file with all its requests, so
// the two paths are detached first and the file is closed once.
void close_file() {
    if (!d.file_open)
        return;
    for (arb*& a : d.maps) {
        if (a != nullptr)
            fm_detach(a);
        a = nullptr;
    }
    FM_CLOSE(d.file.req, 0);
    d.file_open = false;
}

void end_terminal() {
    if (started)
        tm_finish(nullptr);
    started = false;
}

void send_answer(uint8_t ok) {
    const uint8_t b[2] = {2, ok};
    tmnet_send_msg(d.host, MSG_KEYMAP, sizeof b, b);
}

// Ends the process without a new key map: the texts stay in the dialogue
// until the terminal ends, and the reason goes to standard error too.
[[noreturn]] void give_up(const std::string& why) {
    close_file();
    end_terminal();
    std::fprintf(stderr, "vorn: the key map was not defined: %s\n", why.c_str());
    std::fflush(nullptr);
    std::exit(1);
}

// Ends the process at the user's request: not a failure, so the status is
// 0, as for a definition that was never asked for.
[[noreturn]] void quit() {
    say("\n\nProgram terminated at User request.\n");
    say("No files were changed.\n\n");
    if (d.host != 0)
        send_answer(0);
    close_file();
    end_terminal();
    std::fprintf(stderr, "vorn: the program was ended at the user's request; no key map was defined\n");
    std::fflush(nullptr);
    std::exit(0);
}

int get_byte() {
    const int b = tm_getc();
    if (b < 0)
        give_up("the keyboard gave no more input");
    return b;
}

// The input is emptied before the question shows, so that what was typed
// ahead does not answer it.
char yes_no(const char* question) {
    tcflush(STDIN_FILENO, TCIFLUSH);
    say("%s", question);
    for (;;) {
        const int b = get_byte();
        if (b == 'y' || b == 'Y')
            return 'Y';
        if (b == 'n' || b == 'N')
            return 'N';
    }
}

// One key's answer: bytes up to the END OF ENTRY byte, which is dropped
// unless it is the whole answer.
void read_answer(seq_t& s) {
    s.fill(NO_VALUE);
    int n = 0;
    for (;;) {
        const int b = get_byte();
        s[static_cast<std::size_t>(n++)] = static_cast<uint16_t>(b);
        if (b == d.eoe || n == SEQ)
            break;
    }
    if (n > 1 && s[static_cast<std::size_t>(n - 1)] == d.eoe)
        s[static_cast<std::size_t>(n - 1)] = NO_VALUE;
}

void ask_key(int i, bool hint) {
    if (hint && i > 0)
        say("%s", i == 1 ? "Re-enter 'BackSpace' to go back\n" : "Re-enter 'BackSpace' to go back -- 'End' to Quit\n");
    say("Press the following key");
    say(" followed by the END OF ENTRY key");
    say("   %s   ", KEY_NAMES[i]);
    read_answer(d.key[i]);
    say("\nKey codes received: ");
    for (uint16_t v : d.key[i]) {
        if (v == NO_VALUE)
            break;
        say("%2.2X  ", v);
    }
    say("\n\n");
}

bool is_control(uint16_t v) { return v < 32 || v == 127; }

void ask_all_keys() {
    const int end = END - BACKSPACE;
    for (int i = 0; i < KEYS;) {
        ask_key(i, true);
        if (i < FIRST_PLAIN_KEY && !is_control(d.key[i][0])) {
            say("\n\nWARNING!: The code sequence entered begins with\n");
            say("an ASCII character.  If you use it here, you cannot\n");
            if (yes_no("use it in data entry.  Use it anyway? (Y or N) ") == 'N')
                continue;
        }
        if (i > end && d.key[i] == d.key[end]) {
            if (yes_no("\nTerminate Program? (Y or N)  ") == 'Y')
                quit();
            continue;
        }
        if (i > 0 && d.key[i] == d.key[0]) {
            --i;
            continue;
        }
        if (i == KEYS - 1) {
            say("\n\nAll keys have been entered. The program will\n");
            say("now replace any existing keymap for your terminal\n");
            say("(or terminal-user combination) with the one you\n");
            if (yes_no("just entered.  Is it OK to Continue? (Y or N) ") == 'N')
                continue;
        }
        ++i;
    }
}

// Two keys with the same bytes are both asked again, until no two are.
void check_keys() {
    for (bool again = true; again;) {
        again = false;
        for (int i = 1; i < KEYS && !again; ++i) {
            for (int j = 0; j < i; ++j) {
                if (d.key[i] != d.key[j])
                    continue;
                say("\n\nERROR: The following keys are identical\n");
                say("       %s\n", KEY_NAMES[j]);
                say("       %s\n", KEY_NAMES[i]);
                ask_key(j, false);
                ask_key(i, false);
                again = true;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Combinations.
// ---------------------------------------------------------------------------

void unused(entry& e) {
    e.code = NO_VALUE;
    e.name[0] = '\0';
    e.seq.fill(NO_VALUE);
}

// Adds one row; a row whose sequence would need more than 25 values is
// dropped after the user agreed.
void add_combo(uint16_t code, const char* name, const std::array<uint16_t, 4>& comps) {
    entry& e = d.combos[d.count];
    unused(e);
    e.code = code;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    int n = 0;
    auto put = [&](uint16_t v) {
        if (n < SEQ)
            e.seq[static_cast<std::size_t>(n)] = v;
        ++n;
    };
    auto put_key = [&](uint16_t k) {
        for (uint16_t v : d.key[k - BACKSPACE]) {
            if (v == NO_VALUE)
                break;
            put(v);
        }
    };
    for (uint16_t c : comps) {
        if (c == 0)
            break;
        if (c >= BACKSPACE) {
            put_key(c);
        } else {
            if (SMALL[c].after_go)
                put_key(GO);
            put(SMALL[c].value);
        }
    }
    if (n <= SEQ) {
        ++d.count;
        return;
    }
    say("\n\nWARNING! There were TOO MANY key codes for this\n");
    say("Option combination.  The combination is UNDEFINED!\n");
    for (uint16_t c : comps) {
        if (c == 0)
            break;
        if (c >= BACKSPACE)
            say("   %s", KEY_NAMES[c - BACKSPACE]);
        else
            say("    %c", static_cast<char>(SMALL[c].value));
    }
    say("\n\n");
    if (yes_no("\nDo you want to continue? (Y or N) ") == 'N')
        quit();
    unused(e);
}

void build_combos() {
    d.combos = static_cast<entry*>(mm_alloc(mm_gen_pool(), sizeof(entry) * MAX_COMBOS));
    mm_label(d.combos, "keymap");
    for (int i = 0; i < MAX_COMBOS; ++i)
        unused(d.combos[i]);
    d.count = 0;
    for (const combo_row& r : NAMED)
        add_combo(r.code, r.name, r.comps);
    char name[16];
    for (int n = 0; n < 10; ++n) {
        std::snprintf(name, sizeof name, "OPTION %d", n);
        add_combo(static_cast<uint16_t>(n), name, {OPTION, digit(n)});
    }
    for (int n = 10; n < 100; ++n) {
        std::snprintf(name, sizeof name, "OPTION %d", n);
        add_combo(static_cast<uint16_t>(n), name, {OPTION, OPTION, digit(n / 10), digit(n % 10)});
    }
    add_combo(20025, "HOME", {HOME});
    add_combo(20026, "TAB DOWN", {TAB_DOWN});
}

// Two combinations that are the same sequence, or one the beginning of the
// other: the engine would read only one of them.
void check_combos() {
    int warnings = 0;
    for (int i = 1; i < d.count; ++i) {
        for (int j = 0; j < i; ++j) {
            const seq_t& a = d.combos[j].seq;
            const seq_t& b = d.combos[i].seq;
            const auto diff = std::mismatch(a.begin(), a.end(), b.begin());
            if (diff.first == a.end()) {
                say("\n\nWARNING! A duplicate keystroke combination\n");
                say("         has been generated for the\n");
                say("         %s and %s\n", d.combos[j].name, d.combos[i].name);
                say("         functions, one of which will be\n");
                say("         ignored by VORN!\n\n");
                if (++warnings >= MAX_WARNINGS) {
                    say("\n\n Too many warnings. Keymap Not Built!\n\n");
                    if (d.host != 0)
                        send_answer(0);
                    give_up("too many duplicate combinations");
                }
                if (yes_no("\nDo you want to continue? (Y or N) ") == 'N')
                    quit();
            } else if (*diff.first == NO_VALUE || *diff.second == NO_VALUE) {
                say("\n\nWARNING! One of these VORN options\n");
                say("begins with a key code sequence that is\n");
                say("the same as the sequence defined for the\n");
                say("other option.  One of the options will be\n");
                say("ignored by VORN to resolve the conflict\n");
                say("    %s\n", d.combos[j].name);
                say("    %s\n", d.combos[i].name);
                if (yes_no("\nDo you want to continue? (Y or N) ") == 'N')
                    quit();
            }
        }
    }
}

// Sequences in the order of their values as signed 16-bit numbers, so that
// a sequence comes before the longer ones it begins.
bool before(const entry& a, const entry& b) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(SEQ); ++k) {
        const auto x = static_cast<int16_t>(a.seq[k]), y = static_cast<int16_t>(b.seq[k]);
        if (x != y)
            return x < y;
    }
    return false;
}

void sort_combos() {
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 1; i < d.count; ++i) {
            if (before(d.combos[i], d.combos[i - 1])) {
                std::swap(d.combos[i], d.combos[i - 1]);
                swapped = true;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The KEYMAP file.
// ---------------------------------------------------------------------------

void put_key_prefix(uint8_t* rec, const char* map) {
    std::memcpy(rec + keymap_rec::terminal.off, d.term, sizeof d.term);
    std::memcpy(rec + keymap_rec::user_id.off, d.user, sizeof d.user);
    put_text(rec, keymap_rec::map_name, map);
    rec[keymap_rec::sep] = ' ';
}

void open_file() {
    INIT_DKEYMAP_FDB(&d.file, &d.fkeys);
    if (FM_OPEN(&d.file, com->sess_scope, OF_NO_SYSDIR, 15, 15) == 1 && d.file.req != nullptr) {
        d.file_open = true;
        return;
    }
    INIT_DKEYMAP_FDB(&d.file, &d.fkeys);
    if (FM_CREATE(&d.file, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15) == 1 && d.file.req != nullptr) {
        d.file_open = true;
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "\n\nUnable to Create a KEYMAP File(%d)\n\n", static_cast<int>(d.file.status));
    say("%s", text);
    give_up("unable to create a KEYMAP file (" + std::to_string(d.file.status) + ")");
}

// A path over the records of one map of this terminal and user.
void attach_maps() {
    for (int m = 0; m < 2; ++m) {
        d.bound[m].fill(0);
        put_key_prefix(d.bound[m].data(), MAP_NAMES[m]);
        scb& r = d.range[m];
        r = scb{};
        r.type = 2;
        r.key_no = 0;
        r.start_key = d.bound[m].data();
        r.start_part_end = d.bound[m].data() + KEY_PREFIX - 1;
        r.end_key = d.bound[m].data();
        r.end_part_end = d.bound[m].data() + KEY_PREFIX - 1;
        fm_attach_desc a = fm_fad;
        a.chain = &r;
        d.maps[m] = FM_ATTACH(d.file.req, &a, com->sess_scope);
        if (d.maps[m] == nullptr)
            give_up("the KEYMAP file cannot be read (" + std::to_string(d.file.req->status) + ")");
    }
}

bool map_has_records(arb* a) {
    std::array<uint8_t, keymap_rec::size> rec{};
    a->rec = rec.data();
    a->rec_len = keymap_rec::size;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = AF_FIRST;
    if (fm_start(a) != 1)
        return false;
    a->flags = 0;
    a->data_len = 0;
    return fm_rdnxt(a) == 1;
}

void delete_maps() {
    for (arb* a : d.maps) {
        a->key_no = 0;
        a->key_end = nullptr;
        a->flags = 0;
        if (fm_del_all(a) != 1 && a->status != FM_ST_NO_RECORD)
            give_up("the old key map cannot be deleted (" + std::to_string(a->status) + ")");
    }
}

// The records of the combinations: groups of ten, numbered from 1, each
// written under both map names; slots past the last combination are
// unused.  No group is written empty.
void write_records() {
    std::array<uint8_t, keymap_rec::size> rec;
    arb* a = d.file.req;
    uint16_t group = 0;
    for (int start = 0; start < d.count; start += SLOTS) {
        rec.fill(0);
        put_u16(rec.data(), keymap_rec::group, ++group);
        for (int i = 0; i < SLOTS; ++i) {
            entry none;
            unused(none);
            const entry& e = start + i < d.count ? d.combos[start + i] : none;
            put_u16(rec.data(), keymap_rec::codes + static_cast<std::size_t>(i) * 2, e.code);
            for (std::size_t j = 0; j < keymap_rec::seq_len; ++j)
                put_u16(rec.data(), keymap_rec::seqs + (static_cast<std::size_t>(i) * keymap_rec::seq_len + j) * 2,
                        e.seq[j]);
        }
        for (const char* map : MAP_NAMES) {
            put_key_prefix(rec.data(), map);
            a->rec = rec.data();
            a->rec_len = keymap_rec::size;
            a->flags = 0;
            if (fm_write(a) != 1)
                give_up("a KEYMAP record cannot be written (" + std::to_string(a->status) + ")");
        }
    }
}

// ---------------------------------------------------------------------------
// The host of the character client.
// ---------------------------------------------------------------------------

bool recv_from_host(uint16_t type, int len, void* buf) { return tmnet_recv_msg(d.host, type, len, buf) == 1; }

void host_file() {
    uint8_t b[2] = {};
    if (!recv_from_host(MSG_KEYMAP, sizeof b, b) || b[1] == 0) {
        say("\n\nUnable to Create a KeyMap File\n\n");
        give_up("the host cannot create a key-map file");
    }
    if (!recv_from_host(MSG_KEYMAP, sizeof d.term, d.term) || !recv_from_host(MSG_KEYMAP_USER, sizeof d.user, d.user))
        give_up("the host did not send the key of the key map");
}

// The combinations and the unused entry after them: their number, their
// codes and their sequences packed, all big-endian.
void send_to_host() {
    send_answer(1);
    const int n = d.count + 1;
    uint8_t count[2];
    put_u16be(count, 0, static_cast<uint16_t>(n));
    std::vector<uint8_t> codes(static_cast<std::size_t>(n) * 2);
    std::vector<uint16_t> seqs(tmnet_rle_bound(static_cast<std::size_t>(n) * SEQ));
    for (int i = 0; i < n; ++i) {
        put_u16be(codes.data(), static_cast<std::size_t>(i) * 2, d.combos[i].code);
        std::copy(d.combos[i].seq.begin(), d.combos[i].seq.end(), seqs.begin() + static_cast<std::ptrdiff_t>(i) * SEQ);
    }
    const int packed = tmnet_pack_shorts(seqs.data(), static_cast<int16_t>(n * SEQ));
    uint8_t length[4];
    put_u32be(length, 0, static_cast<uint32_t>(packed));
    if (tmnet_send_msg(d.host, MSG_KEYMAP, sizeof count, count) != 1 ||
        tmnet_send_msg(d.host, MSG_KEYMAP, static_cast<int>(codes.size()), codes.data()) != 1 ||
        tmnet_send_msg(d.host, MSG_KEYMAP, sizeof length, length) != 1 ||
        tmnet_send_msg(d.host, MSG_KEYMAP, packed, seqs.data()) != 1)
        give_up("the key map could not be sent to the host");
}

// ---------------------------------------------------------------------------
// The dialogue.
// ---------------------------------------------------------------------------

bool start_terminal() {
    if ((com != nullptr && com->detached != 0) || !isatty(STDOUT_FILENO) || !isatty(STDIN_FILENO))
        return false;
    tm_init(0);
    started = true;
    scrollok(stdscr, TRUE);
    curs_set(1);
    wmove(stdscr, 0, 0);
    return true;
}

void title() {
    const char* t = "***  VORN Keyboard Definition Utility  ***";
    const int width = 81;
    const int n = static_cast<int>(std::strlen(t));
    say("%*s%s\n", (width - n) / 2, "", t);
    say("%*s\n\n", width / 2 + 1, " ");
}

// The key of the records: the key-map name of the session and its owner,
// upper-cased; an owner "---" is the terminal type as a whole.
void local_key() {
    std::memcpy(d.term, com->keymap_name, sizeof d.term);
    for (std::size_t i = 0; i < sizeof d.user; ++i)
        d.user[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(com->keymap_user[i])));
    if (std::memcmp(d.user, "---", 3) == 0)
        std::memset(d.user, ' ', sizeof d.user);
}

void introduction() {
    say("This program will ask you to identify 27 special keys on\n");
    say("your keyboard, plus 10 number keys.\n\n");
    say("After it has been defined, BACKSPACE can be used to back up\n");
    say("in the list of requested keys so they can be redefined.\n");
    say("Except when defining it, the END key allows you to exit the\n");
    say("program leaving the current VORN keymap file unchanged.\n\n");
}

void offer_deletion() {
    if (!map_has_records(d.maps[0]) && !map_has_records(d.maps[1]))
        return;
    say("WARNING!  Keyboard maps for this Terminal and User\n");
    say("          ALREADY EXIST and will be OVERWRITTEN!\n\n");
    if (yes_no("Do you wish to delete existing keymaps? (Y or N)  ") == 'Y') {
        say("\nDeleting existing keymaps for this terminal ...\n");
        delete_maps();
    }
    if (yes_no("\nDo you wish to Continue? (Y or N)  ") == 'N')
        quit();
}

void end_of_entry_key() {
    say("To start, press the END OF ENTRY key that you will use\n");
    say("to tell this program to accept each of your key definitions\n");
    say("and proceed to the next.  (The SPACE BAR is usually a good\n");
    say("choice.)\n\n");
    say("Press your END OF ENTRY key now ");
    d.eoe = get_byte();
    say("\n\n");
}

}  // namespace

int vornkeys_main(int host_sock) {
    d = dialogue{};
    d.host = host_sock;
    if (!start_terminal()) {
        std::fputs("\n\nUnable to Initialize Terminal\n\n", stderr);
        std::exit(1);
    }
    title();
    if (d.host != 0) {
        host_file();
    } else {
        open_file();
        local_key();
    }
    say("Terminal Type: %.*s\n", static_cast<int>(sizeof d.term), d.term);
    say("VORN User ID : %.*s\n", static_cast<int>(sizeof d.user), d.user);
    if (d.host == 0)
        attach_maps();
    introduction();
    if (d.host == 0)
        offer_deletion();
    end_of_entry_key();

    ask_all_keys();
    say("\nChecking for duplicate key definitions ...\n");
    check_keys();
    say("\nSetting up standard keystroke combinations ...\n");
    build_combos();
    say("\nChecking for duplicate combinations ...\n");
    check_combos();
    say("\nSorting key combinations ...\n");
    sort_combos();
    say("\nDeleting existing keyboard layout for this terminal ...\n");
    if (d.host != 0) {
        send_to_host();
    } else {
        delete_maps();
        say("\nWriting out new keymap records ...\n");
        write_records();
        close_file();
    }
    const std::string term = trimmed(d.term, sizeof d.term);
    const std::string user = trimmed(d.user, sizeof d.user);
    say("\nKeymap for terminal %s", term.c_str());
    if (!user.empty())
        say(", user %s", user.c_str());
    say(" successfully completed!\n\n");
    const char go_on = yes_no("\n\nDo you want to run VORN now? (Y or N ) ");
    end_terminal();
    mm_free(d.combos);
    d.combos = nullptr;
    if (go_on == 'N') {
        std::fflush(nullptr);
        std::exit(0);
    }
    return 1;
}
