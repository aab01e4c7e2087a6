// The common area, the trap levels and the fatal error report.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"

namespace {
const char* const MODULE = "OS";

com_t com_area;

// Writes v as a packed decimal of n bytes with the given sign nibbles.
void put_packed(uint8_t* out, std::size_t n, int64_t v, uint8_t pos, uint8_t neg) {
    std::memset(out, 0, n);
    bool negative = v < 0;
    uint64_t m = negative ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    out[n - 1] = static_cast<uint8_t>(((m % 10) << 4) | (negative ? neg : pos));
    m /= 10;
    for (std::size_t i = n - 1; i-- > 0 && m != 0;) {
        out[i] = static_cast<uint8_t>((m % 10) | ((m / 10 % 10) << 4));
        m /= 100;
    }
}

void put_bin_cell(com_bin_cell* c, int v) {
    c->i8 = static_cast<int8_t>(v);
    c->i16 = static_cast<int16_t>(v);
    c->i32 = v;
}

void set_texts() {
    static const char* const labels[11] = {"USER:",      "APPLICATION:",  "DATABASE:",       "MENU ENTRY",
                                           "DATA ENTRY", "AUTO-READNEXT", "EXACT KEY REQ'D", "MODE:",
                                           "(MORE)",     "WARNING",       "ERROR"};
    for (int i = 0; i < 11; ++i)
        ut_cpy_fill(com->labels[i], labels[i], 30);
    for (int i = 0; i < 3; ++i)
        com->label_len[i] = static_cast<uint16_t>(ut_buflen(com->labels[LBL_MORE + i], 30));

    ut_cpy_fill(com->date_mask, "0807-06-05 04:03:02.01", 60);
    ut_cpy_fill(com->date_mask2, "~MC 55~SL, 44:03 ~AL", 60);
    std::memset(com->lang, ' ', sizeof com->lang);
    std::memcpy(com->yes_no, "yYnN", 4);
    std::memcpy(com->rel_ops, "EQGEGTLELTNEIN", 14);
    std::memcpy(com->and_or, "AND", 3);
    std::memcpy(com->and_or + 3, "OR ", 3);
    std::memcpy(com->dr_cr, "DRCR", 4);
    std::memcpy(com->date_parts, "CCYYMMDDhhmmssth", 16);
    std::memcpy(com->day_of_year, "DDD", 3);
    std::memcpy(com->am_pm, "AMPM", 4);

    static const char* const wday[8] = {"WEEKDAY",  "MONDAY", "TUESDAY",  "WEDNESDAY",
                                        "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY"};
    static const char* const wabbr[8] = {"DAY", "MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    for (int i = 0; i < 8; ++i) {
        std::memcpy(com->wday_abbr[i], wabbr[i], 3);
        ut_cpy_fill(com->wday_name[i], wday[i], 10);
        com->wday_len[i] = static_cast<uint16_t>(ut_buflen(com->wday_name[i], 10));
    }
    static const char* const month[13] = {"MONTH", "JANUARY", "FEBRUARY", "MARCH",     "APRIL",
                                          "MAY",   "JUNE",    "JULY",     "AUGUST",    "SEPTEMBER",
                                          "OCTOBER", "NOVEMBER", "DECEMBER"};
    static const char* const mabbr[13] = {"MMM", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int i = 0; i < 13; ++i) {
        std::memcpy(com->month_abbr[i], mabbr[i], 3);
        ut_cpy_fill(com->month_name[i], month[i], 10);
        com->month_len[i] = static_cast<uint16_t>(ut_buflen(com->month_name[i], 10));
    }
}

void set_char_classes() {
    for (int c = 0; c < 256; ++c) {
        uint8_t cls = CC_OTHER;
        if ((c >= 33 && c <= 126) || (c >= 161 && c <= 254))
            cls = CC_PRINT;
        if (c >= '0' && c <= '9')
            cls = CC_DIGIT;
        if (c == ' ')
            cls = CC_BLANK;
        com->char_class[c] = cls;
    }
    // The fill characters come last: they override the classes above.
    com->char_class[com->entry_fill_char] = CC_ENTRY_FILL;
    com->char_class[com->fill_char] = CC_ITEM_FILL;
}

// One step of a level's release.  A jump raised inside it ends that step
// only; the rest of the release still runs.
template <typename F>
void release_step(F step, uint32_t& status, bool& outer, TrapJump& pending, uint32_t level) {
    try {
        step();
    } catch (const TrapJump& j) {
        uint32_t code = j.code ? j.code : TRAP_NORMAL;
        if (j.level < level) {
            if (!outer) {
                outer = true;
                pending = j;
            }
        } else {
            status = os_trap_merge(status, code);
        }
    }
}
void no_clock(vorn_time* out) { *out = vorn_time{}; }
void nothing_at_level(uint32_t) {}
void no_screen() {}
int client_there() { return 1; }

// The message module's answers while no MESSAGE file is selected.
uint16_t no_message(uint32_t msg, len_buf* out, uint16_t* type_out) {
    if (out != nullptr && out->text == nullptr) {
        os_report("LA", __LINE__, "la_xlate() - no msg_txt buffer");
        return 0;
    }
    os_report("LA", __LINE__, "Message text not accessed - error '%d'", static_cast<int>(msg));
    if (type_out != nullptr)
        *type_out = 3;
    if (out != nullptr)
        std::memset(out->text, ' ', out->len);
    return 0;
}
char* no_message_text(char*, std::size_t, uint32_t) { return nullptr; }
void sys_err_kept_nowhere(const char*, int) {}
FILE* no_private_file(const char*, bool) { return nullptr; }
}  // namespace

os_upper_calls os_upper_defaults() {
    return os_upper_calls{
        /* clock          */ no_clock,
        /* close_windows  */ nothing_at_level,
        /* clear_queries  */ nothing_at_level,
        /* close_files    */ nothing_at_level,
        /* suspend_screen */ no_screen,
        /* client_alive   */ client_there,
        /* message        */ no_message,
        /* message_text   */ no_message_text,
        /* sys_err        */ sys_err_kept_nowhere,
        /* open_private   */ no_private_file,
    };
}

com_t* com = &com_area;
os_upper_calls os_up = os_upper_defaults();
uint8_t cur_proc_id[INVOC_SIZE];
fake_time_offset os_fake_time;
const volatile void* os_stack_base = nullptr;
char ut_dbg[UT_DBG_SIZE];
uint8_t os_wm_up = 0;
int (*os_err_window)(const char* module, int line, uint16_t* key) = nullptr;

void os_set_pd_signs() {
    uint8_t pos = 0xC, neg = 0xD;
    if (const char* s = std::getenv("VORN_PD_SIGNS"); s != nullptr && s[0] != '\0' && s[1] != '\0') {
        pos = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(s[0])) - 0x37);
        neg = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(s[1])) - 0x37);
    }
    pos &= 0x0F;
    neg &= 0x0F;
    put_packed(com->pd_m1, 8, -1, pos, neg);
    put_packed(com->pd_0, 8, 0, pos, neg);
    put_packed(com->pd_1, 8, 1, pos, neg);
    put_packed(com->pd_2, 8, 2, pos, neg);
    put_packed(com->pd_10, 8, 10, pos, neg);
    put_packed(com->pd_day, 8, HUNDREDTHS_PER_DAY, pos, neg);
    put_packed(com->pd_min, 8, -2147483648LL, pos, neg);
    put_packed(com->pd_max, 8, 2147483647LL, pos, neg);
}

// The common area before the host layer or any floor above it starts: the
// constants, the texts before a language is selected, the scopes and the
// character classes.
void os_init_com() {
    *com = com_t{};
    os_set_pd_signs();
    put_bin_cell(&com->bin_m1, -1);
    put_bin_cell(&com->bin_0, 0);
    put_bin_cell(&com->bin_1, 1);
    put_bin_cell(&com->bin_2, 2);
    put_bin_cell(&com->bin_10, 10);
    com->char_one = '1';
    com->char_zero = '0';
    std::memset(com->blanks, ' ', sizeof com->blanks);
    uint32_t p = 1;
    for (uint32_t& v : com->pow10) {
        v = p;
        p *= 10;
    }

    com->sess_scope = com->proc_scope = com->subproc_scope = com->mark_scope = 1;
    com->evt_scope = 0;
    com->err_echo = 0;
    std::memset(com->user_id, ' ', sizeof com->user_id);
    std::memset(com->cur_db, ' ', sizeof com->cur_db);
    std::memset(com->cur_ap, ' ', sizeof com->cur_ap);
    std::memset(com->cur_ver, ' ', sizeof com->cur_ver);
    com->fill_char = 0xB6;
    com->entry_fill_char = '_';
    // The session number left in native files for lock tracking: the
    // process id, which no other live engine has.
    com->session_no = static_cast<uint32_t>(getpid());
    set_texts();
    set_char_classes();
}

uint32_t os_trap_merge(uint32_t first, uint32_t later) {
    // Higher rank wins when two end statuses meet.
    auto rank = [](uint32_t c) {
        switch (c) {
        case TRAP_SIGNAL: return 5;
        case TRAP_CANCEL: return 4;
        case TRAP_ABORT: return 3;
        case TRAP_PASS_UP: return 2;
        case TRAP_LOGOUT: return 1;
        default: return 0;
        }
    };
    if (first == TRAP_NORMAL)
        return later;
    if (rank(first) != 0 && rank(later) > rank(first))
        return later;
    return first;
}

// Runs fn(arg) one level deeper.  Whether fn returns, a TrapJump ends the
// level, or a caught SIGSEGV/SIGBUS returns to the level's signal context,
// the same release runs: the caller's clean-up, the restore areas newest
// first, windows, queries, files of the scope and memory pools, in that
// order.  A jump aimed at an outer level releases this level and then goes
// on outwards.
uint32_t os_trap(int kind, os_trap_fn fn, void* arg, os_cleanup_fn cleanup) {
    if (com->mark_scope >= TRAP_MAX_LEVEL) {
        os_report(MODULE, __LINE__, "os_trap() - too many nested levels (%u)",
                  static_cast<unsigned>(com->mark_scope));
        return TRAP_ABORT;
    }
    const uint32_t n = ++com->mark_scope;
    com_trap_frame* const fr = &com->trap[n];
    fr->restore = ut_lst{};
    fr->releasing = 0;
    fr->saved_proc_scope = com->proc_scope;
    fr->saved_subproc_scope = com->subproc_scope;

    volatile uint32_t status = TRAP_NORMAL;
    volatile bool outer = false;
    TrapJump pending{0, 0};

    int sig = sigsetjmp(fr->sig_jmp, 1);
    if (sig == 0) {
        switch (kind) {
        case TRAP_KIND_EVENT: com->proc_scope = com->evt_scope; break;
        case TRAP_KIND_PROCESS:
            com->proc_scope = n;
            com->subproc_scope = n;
            break;
        case TRAP_KIND_SUBPROC: com->subproc_scope = n; break;
        default: break;
        }
        try {
            fn(arg);
            status = TRAP_NORMAL;
        } catch (const TrapJump& j) {
            status = j.code ? j.code : TRAP_NORMAL;
            if (j.level < n) {
                outer = true;
                pending = j;
            }
        }
    } else {
        status = static_cast<uint32_t>(sig);
    }
    com->trap_status = status;

    // From here on the level is being released: a signal caught now must not
    // return to the context above and release it a second time.
    fr->releasing = 1;
    const uint32_t m = com->mark_scope;
    uint32_t st = status;
    bool out = outer;
    if (cleanup != nullptr)
        release_step([&] { cleanup(m); }, st, out, pending, m);
    release_step([&] { ut_level_cleanup(&com->trap[m], m); }, st, out, pending, m);
    release_step([&] { os_up.close_windows(m); }, st, out, pending, m);
    release_step([&] { os_up.clear_queries(m); }, st, out, pending, m);
    release_step([&] { os_up.close_files(m); }, st, out, pending, m);
    release_step([&] { mm_free_scope(m); }, st, out, pending, m);

    fr->releasing = 0;
    com->trap_status = st;
    com->proc_scope = com->trap[m].saved_proc_scope;
    com->subproc_scope = com->trap[m].saved_subproc_scope;
    com->mark_scope = m - 1;
    if (out)
        throw pending;
    return st;
}

void os_jump_to(uint32_t level, uint32_t code) {
    if (com->mark_scope <= com->sess_scope) {
        // No guarded level is open: nothing can take the jump.
        std::fprintf(stderr, "os_jump() - no trap level for status %u\n", static_cast<unsigned>(code));
        std::fflush(nullptr);
        std::exit(code == TRAP_NORMAL ? 0 : static_cast<int>(code & 0xFF));
    }
    if (level <= com->sess_scope || level > com->mark_scope)
        level = com->mark_scope;
    throw TrapJump{code, level};
}

void os_jump(uint32_t code) { os_jump_to(com->mark_scope, code); }

void os_set_cur_proc(const uint8_t* invoc) {
    std::memcpy(cur_proc_id, invoc, INVOC_SIZE);
    if (cur_proc_id[invoc_rec::ptype] == 255)
        cur_proc_id[invoc_rec::ptype] = 1;
}

void os_vorn_time(vorn_time* out) {
    vorn_time t;
    os_up.clock(&t);
    int64_t h = static_cast<int64_t>(t.hund) + static_cast<int64_t>(os_fake_time.days) * HUNDREDTHS_PER_DAY +
                os_fake_time.hund;
    int64_t day = static_cast<int64_t>(t.day) + h / HUNDREDTHS_PER_DAY;
    h %= HUNDREDTHS_PER_DAY;
    if (h < 0) {
        h += HUNDREDTHS_PER_DAY;
        --day;
    }
    out->day = static_cast<uint32_t>(day);
    out->hund = static_cast<uint32_t>(h);
}


// ---------------------------------------------------------------------------
// Fatal error report.
// ---------------------------------------------------------------------------

namespace {
uint8_t in_error = 0;

// The report window: 12 rows of 72 columns with the module, the line, the
// running process and the text, shown by the window manager until ENTER or
// CANCEL.  CANCEL ends the level with 3; when no window can be had the
// report falls back to the prompt.
bool os_sys_err_window(const char* module, int line, int* result) {
    if (os_err_window == nullptr)
        return false;
    uint16_t key = 0;
    if (os_err_window(module, line, &key) == 0)
        return false;
    in_error = 0;
    if (key == 278)
        os_jump(TRAP_ABORT);
    *result = 1;
    return true;
}
}  // namespace

// The report is a window once the window manager is up, else a prompt on
// standard output.  A report raised while one is shown is dropped.  The
// prompt reads the operator's reply only from a terminal: a detached engine,
// or one whose standard input is not a terminal, must not hang waiting for
// a line nobody will type.
int os_sys_err(const char* module, int line) {
    if (os_wm_up) {
        if (in_error)
            return 0;
        in_error = 1;
        int result = 0;
        if (os_sys_err_window(module, line, &result))
            return result;
        // The window could not be had: the prompt, which ends the level.
    }
    const bool was_in_error = in_error != 0;
    if (was_in_error)
        std::printf("\n%s - VORNERR - Press Return To Cancel - %s\n", module, ut_dbg);
    else
        std::printf("\n%s - VORNMSG - Press Return To Continue - %s\n", module, ut_dbg);
    std::fflush(stdout);
    int result = 1;
    if (!com->detached && isatty(STDIN_FILENO)) {
        if (std::fgets(ut_dbg, static_cast<int>(UT_DBG_SIZE), stdin) == nullptr)
            result = 0;
    }
    in_error = 0;
    if (was_in_error)
        os_jump(TRAP_ABORT);
    return result;
}

int os_report(const char* module, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(ut_dbg, UT_DBG_SIZE, fmt, ap);
    va_end(ap);
    return os_sys_err(module, line);
}

void checkstat(uint32_t status, const char* text, const char* module, int line) {
    char msg[133];
    len_buf out{132, msg};
    uint16_t n = os_up.message(status, &out, nullptr);
    if (n > 132)
        n = 132;
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s - %.*s", text, static_cast<int>(n), msg);
    os_sys_err(module, line);
}

void SYS_ERR_PRINT() {
    if (com->err_echo)
        std::fprintf(stderr, "%s - %s\n", "MACROS", ut_dbg);
}

// ---------------------------------------------------------------------------
// Environment files and the pieces of the command-line options that work on
// the common area alone (the options themselves: engine/start.cpp).
// ---------------------------------------------------------------------------

namespace {
// At most this many environment files are read inside one another (the
// outermost file counts as the first); deeper include lines are skipped.
constexpr std::size_t ENV_INCLUDE_DEPTH = 16;

// Identity of a file being read, so that an include cycle is recognised
// whatever names lead to the file.
struct env_file_id {
    dev_t dev;
    ino_t ino;
};

// The chain of environment files being read, outermost first.
std::vector<env_file_id> env_reading;

// Every string handed to putenv stays allocated for the life of the process
// (the environment keeps the pointer, not a copy).  They are listed here so
// that they stay owned even after a later setenv replaced their entry.  The
// list itself is never destroyed: the environment may be read during exit.
std::vector<char*>* env_kept = new std::vector<char*>;

char* env_keep(const char* text) {
    std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, n);
    env_kept->push_back(copy);
    return copy;
}

// The working buffer of os_expand: one for the process, grown from the
// general pool and never shrunk.  A new start of the memory layer releases
// every pool, the buffer with them.
struct expand_buffer {
    std::size_t size = 0;
    char* text = nullptr;
    uint32_t epoch = 0;
};
expand_buffer expand_buf;

char* expand_work(std::size_t need) {
    if (expand_buf.text != nullptr && expand_buf.epoch != mm_epoch())
        expand_buf = expand_buffer{};
    if (expand_buf.size < need) {
        auto* fresh = static_cast<char*>(mm_alloc(mm_gen_pool(), need));
        if (expand_buf.text != nullptr)
            mm_free(expand_buf.text);
        expand_buf.text = fresh;
        expand_buf.size = need;
        expand_buf.epoch = mm_epoch();
    }
    return expand_buf.text;
}

// Output of os_expand: pieces are appended while they fit; the first that
// does not leaves no room for any later one, but every length is counted.
struct expand_out {
    char* out;
    std::size_t left;
    std::size_t count = 0;

    void append(const char* s, std::size_t n) {
        if (n <= left) {
            if (n > 0)
                std::memcpy(out + count, s, n);
            left -= n;
        } else {
            left = 0;
        }
        count += n;
    }
};

// The value of a name: the first list slot that begins with the name (a
// name also matches a longer variable name), else the process environment.
const char* expand_lookup(char** list, const char* name) {
    std::size_t n = std::strlen(name);
    if (list != nullptr) {
        for (char** slot = list; *slot != nullptr; ++slot) {
            if (std::strncmp(*slot, name, n) != 0)
                continue;
            if (const char* eq = std::strchr(*slot, '='); eq != nullptr)
                return eq + 1;
        }
    }
    return std::getenv(name);
}
}  // namespace

void os_read_env_file(const char* path) {
    if (env_reading.size() >= ENV_INCLUDE_DEPTH)
        return;
    // Only a regular file of at most ENV_FILE_MAX bytes is read.  A device
    // (/dev/zero never ends), a FIFO (its open waits for a writer) or a
    // directory named by an include line is skipped without being opened;
    // the open itself does not wait, and the file opened must still be a
    // regular file of the bound, whatever replaced the name meanwhile.
    struct stat st;
    auto fits = [](const struct stat& s) {
        return S_ISREG(s.st_mode) && s.st_size >= 0 && static_cast<std::size_t>(s.st_size) <= ENV_FILE_MAX;
    };
    if (stat(path, &st) != 0 || !fits(st))
        return;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fstat(fd, &st) != 0 || !fits(st)) {
        close(fd);
        return;
    }
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return;
    }
    for (const env_file_id& id : env_reading) {
        if (id.dev == st.st_dev && id.ino == st.st_ino) {
            // Already being read further out: an include cycle.
            std::fclose(f);
            return;
        }
    }
    env_reading.push_back(env_file_id{st.st_dev, st.st_ino});

    // A longer line arrives in pieces of 127 characters, each taken as a
    // line of its own.
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // A file that grew past the bound while it is read ends there.
        if (long at = std::ftell(f); at < 0 || static_cast<unsigned long>(at) > ENV_FILE_MAX)
            break;
        std::size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r')
            line[--n] = '\0';
        char* p = line;
        while (*p == ' ')
            ++p;
        if (std::strncmp(p, "include=", 8) == 0 || std::strncmp(p, "Include=", 8) == 0 ||
            std::strncmp(p, "INCLUDE=", 8) == 0) {
            os_read_env_file(p + 8);
            continue;
        }
        if (*p == '#' || std::strchr(p, '=') == nullptr)
            continue;
        if (char* kept = env_keep(p); kept != nullptr)
            putenv(kept);
    }
    env_reading.pop_back();
    std::fclose(f);
}

void ss_stuff_arg(char* field, const char* text, std::size_t width) {
    std::size_t n = 0;
    for (const char* p = text; *p != '\0' && n < width; ++p) {
        if (*p == '"')
            continue;
        field[n++] = *p == '_' ? ' ' : static_cast<char>(ut_upper(*p));
    }
    std::memset(field + n, ' ', width - n);
}

const char* ss_find_delim(const char** cursor, char delim) {
    const char* p = *cursor;
    while (*p != '\0' && *p != delim)
        ++p;
    *cursor = *p == '\0' ? p : p + 1;
    return p;
}

// "[user:]name".  The text is often the environment's own VORN_KEYMAP
// string, so it is split in a copy: cutting it in place would change the
// variable for everybody who reads it later.
void ss_parse_keymap(const char* text) {
    std::string copy = text;
    const char* name = copy.c_str();
    if (std::size_t colon = copy.find(':'); colon != std::string::npos) {
        copy[colon] = '\0';
        ut_cpy_fill(com->keymap_user, copy.c_str(), sizeof com->keymap_user);
        name = copy.c_str() + colon + 1;
    }
    ut_cpy_fill(com->keymap_name, name, sizeof com->keymap_name);
    for (char& c : com->keymap_user)
        c = static_cast<char>(ut_upper(c));
}

void os_add_to_env(char** list, int slot, const char* name, const char* value, std::size_t value_len) {
    while (value_len > 0 && value[value_len - 1] == ' ')
        --value_len;
    const std::size_t name_len = std::strlen(name);
    const std::size_t need = name_len + 1 + value_len + 1;
    char*& s = list[slot];
    if (s == nullptr || mm_blk_size(s) < need) {
        auto* fresh = static_cast<char*>(mm_alloc(mm_gen_pool(), need));
        if (s != nullptr && mm_is_live(s))
            mm_free(s);
        s = fresh;
    }
    std::memcpy(s, name, name_len);
    s[name_len] = '=';
    std::memcpy(s + name_len + 1, value, value_len);
    s[name_len + 1 + value_len] = '\0';
}

// Expands every $(NAME) of the text from the list (slots up to the first
// empty one) or from the environment.  The length word gives the room of
// the output and receives the length of the result, its NUL included; it is
// 0 after a syntax error or an unknown name.
int os_expand(char* out, const char* text, uint16_t* room_len, std::size_t text_len, char** list) {
    char* work = expand_work(text_len + 1);
    std::memcpy(work, text, text_len);
    std::size_t n = text_len;
    while (n > 0 && work[n - 1] == ' ')
        --n;
    work[n] = '\0';

    const std::size_t room = *room_len;
    expand_out o{out, room};
    for (char* p = work;;) {
        char* dollar = std::strchr(p, '$');
        if (dollar == nullptr) {
            o.append(p, std::strlen(p));
            o.append("", 1);
            *room_len = static_cast<uint16_t>(std::min<std::size_t>(o.count, 0xFFFF));
            return o.count <= room ? 1 : 0;
        }
        o.append(p, static_cast<std::size_t>(dollar - p));
        // The character after "$" is taken to be "("; a "$" that ends the
        // text has no name at all.
        char* close = dollar[1] != '\0' ? std::strchr(dollar + 2, ')') : nullptr;
        if (close == nullptr) {
            *room_len = 0;
            return 0;
        }
        *close = '\0';
        const char* value = expand_lookup(list, dollar + 2);
        if (value == nullptr) {
            *room_len = 0;
            return 0;
        }
        o.append(value, std::strlen(value));
        p = close + 1;
    }
}
