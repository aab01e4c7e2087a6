// The host layer: start-up, signals, process identity, engine time, paths,
// dynamic libraries, commands and background jobs, host lists.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/com.h"
#include "foundation/dictrd.h"
#include "foundation/fdbdesc.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "values/cv.h"

// Binds the engine to the operating system: start-up, fault signals, identity, time, file paths,
// shared libraries, child processes and host lists. ss_unix_init sets up the path type names,
// umask, signal handlers and debug log that later calls use; ss_bob_path fixes the program path
// and installation directory, which ss_info and ss_submit read back. File paths go from
// ss_bld_path either through fixed rules or through expand_env for templates holding "$". Many
// results are len_buf descriptors over static buffers, so a later call of the same function
// overwrites them. Library entries and path variables live in the general pool and are rebuilt
// when mm_epoch shows that the memory layer was restarted.
len_buf path_types[11];
len_buf sys_adm_override;
volatile sig_atomic_t sig_handler_ready = 0;
ut_lst ss_lib_list;

namespace {
const char* const MODULE = "SSUNIX";

std::string prog_path;  // the program's full path, as ss_bob_path found it
// Descriptors handed out by ss_bob_path point into this string, so assigning to it again can leave
// them dangling or change their text.
std::string inst_dir;   // the installation directory; com->inst_path points at it
// Backs sys_adm_override: the descriptor points into this string, so the two must be changed
// together, as ss_unix_init does.
std::string sa_override;

// Shared by the known types of ss_info, so the text of one call lasts until the next.
char info_buf[4096];
len_buf info_result;

struct tm startup;  // local time at start-up

FILE* dbg_log_fi = nullptr;
// Bit mask of the message classes that dbg_log writes; 0 silences them all, even with a log file
// open.
uint32_t dbg_log_code = 0;

bool file_exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// A log or trace path comes from the environment, so whatever it names
// already may not be the engine's: a second link to another file (appending
// there writes into that file), a file of another user, a FIFO (the open
// would wait for a reader) or a device.  The open follows no symbolic link,
// does not wait and does not truncate; only a regular file of the engine's
// user with one link is kept, and only then emptied when asked.
FILE* ss_open_private(const char* path, bool append) {
    // O_NONBLOCK makes the open of a FIFO without a reader fail at once instead of waiting, and
    // O_NOCTTY keeps a terminal device from becoming the controlling one. O_TRUNC is left out on
    // purpose: emptying must wait until the checks below have passed.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (append ? O_APPEND : 0),
                    0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The checks use fstat on the open descriptor, not the path, so they describe the very file
    // that will be written even if the name is changed meanwhile. F_SETFL then drops O_NONBLOCK
    // while keeping O_APPEND where wanted, and ftruncate comes last so that a refused file keeps
    // its contents.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
        fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0 || (!append && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    // With fdopen the mode "w" does not truncate, which is why the file had to be emptied
    // explicitly before. On success the stream owns the descriptor, and fclose closes both.
    FILE* f = fdopen(fd, append ? "a" : "w");
    if (f == nullptr)
        ::close(fd);
    return f;
}

// ---------------------------------------------------------------------------
// Signals.
//
// The handler runs on the interrupted stack at any point of the engine, so
// it uses async-signal-safe calls only: the signal log's path and the zone
// offset for its time stamp are taken when the handler is armed, the line is
// formatted by hand, and the report of a disarmed handler is written with
// write(2).  An armed handler ends the innermost level with status 37; the
// jump restores the signal mask saved by os_trap.
// ---------------------------------------------------------------------------

namespace {
// Filled while arming, because getenv is not async-signal-safe; an empty text means that no signal
// log is written.
char sig_log_path[1024];
long sig_gmtoff = 0;

// Runs in normal context, from ss_reset_sig_handler. A later change of the variable or of the zone
// offset reaches the handler only at the next arming.
void take_arming_state() {
    const char* p = std::getenv("VORN_SIGNAL_LOG");
    // A path that does not fit with its NUL is dropped rather than cut, since a cut path would
    // name another file.
    if (p != nullptr && std::strlen(p) < sizeof sig_log_path)
        std::strcpy(sig_log_path, p);
    else
        sig_log_path[0] = '\0';
    time_t now = time(nullptr);
    struct tm lt;
    sig_gmtoff = localtime_r(&now, &lt) != nullptr ? lt.tm_gmtoff : 0;
}

// Line builder for the handler: a fixed buffer on the stack, no allocation and no stdio. Text
// beyond 255 characters is dropped, so one byte stays free for a NUL, which the caller must add
// itself if it needs one.
struct sig_text {
    char buf[256];
    std::size_t n = 0;
    void put(const char* s) {
        while (*s != '\0' && n < sizeof buf - 1)
            buf[n++] = *s++;
    }
    // Writes a decimal number padded on the left to the width: num(7, 2) gives "07" and num(7, 2,
    // ' ') gives " 7". A longer number is not cut to the width.
    void num(long v, int width = 0, char pad = '0') {
        char d[24];
        int k = 0;
        bool neg = v < 0;
        // Negating v directly would overflow for the smallest long; adding 1 first and making up
        // for it in unsigned arithmetic does not. For -5 this is -(-4) + 1 = 5.
        unsigned long u = neg ? static_cast<unsigned long>(-(v + 1)) + 1 : static_cast<unsigned long>(v);
        do {
            // Digits come out lowest first, so 472 is stored as "274" and the last loop reads the
            // array backwards. The do loop runs at least once, so 0 gives "0".
            d[k++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (neg)
            d[k++] = '-';
        for (int i = k; i < width; ++i)
            if (n < sizeof buf - 1)
                buf[n++] = pad;
        while (k > 0 && n < sizeof buf - 1)
            buf[n++] = d[--k];
    }
};

// The text ctime gives ("Www Mmm dd hh:mm:ss yyyy\n"), from the clock and
// the offset taken when the handler was armed.
void put_ctime(sig_text& t) {
    static const char* const wd[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const mo[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Adding the offset first lets the rest work in plain days of 86400 seconds, without
    // localtime_r, which is not async-signal-safe.
    long s = static_cast<long>(time(nullptr)) + sig_gmtoff;
    long days = s / 86400, rem = s % 86400;
    // C++ division rounds toward zero, so a time before 1970 needs a correction: -1 second gives
    // day 0, remainder -1, and becomes day -1, second 86399.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Day 0 gives 11 % 7 = 4, "Thu". The added 11 instead of 4 keeps the sum positive when days %
    // 7 is negative: day -1 gives 10 % 7 = 3, "Wed".
    long wday = (days % 7 + 11) % 7;  // 1970-01-01 was a Thursday
    // Civil date from a day count.
    long z = days + 719468;
    // The count now starts at 1 March of year 0, so a leap day falls at the end of a counted year.
    // An era is 400 years or 146097 days. For 1970-01-01, z = 719468 gives era 4 and day 135080
    // within it; the subtraction for negative z makes the division round down.
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. In the 1970-01-01 example: (135080 - 92 + 3
    // - 0) / 365 = 369, hence y = 1969 and day 306 of the year that began in March.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and 153 days is the length of each run of five months from
    // there. Day 306 gives mp = 10, which becomes d = 1 and m = 1.
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the counted year that began the March before, so the civil
    // year is one higher: 1969 becomes 1970 in the example.
    if (m <= 2)
        ++y;
    t.put(wd[wday]);
    t.put(" ");
    t.put(mo[m - 1]);
    t.put(" ");
    t.num(d, 2, ' ');
    t.put(" ");
    t.num(rem / 3600, 2);
    t.put(":");
    t.num(rem / 60 % 60, 2);
    t.put(":");
    t.num(rem % 60, 2);
    t.put(" ");
    t.num(y);
    t.put("\n");
}

// Continues after a partial write. An error or a zero result ends it silently, since the handler
// has nowhere to report it.
void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Bounded copy for the handler that cuts long text and ends it with NUL; room must be at least 1.
void copy_text(char* dst, std::size_t room, const char* src) {
    std::size_t i = 0;
    for (; src[i] != '\0' && i + 1 < room; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
}
}  // namespace

// Runs for SIGBUS and SIGSEGV. It either leaves through siglongjmp to the trap of the current
// level or reports the fault and aborts, so the faulting instruction is not resumed.
void signal_handler(int sig) {
    // A copy of the process leaves a core image; this process goes on.
    pid_t child = fork();
    if (child == 0) {
        // The child gives up a differing effective user before it aborts, so the core image is
        // made under the real user's identity.
        if (seteuid(getuid()) != 0) {
        }
        abort();
    }
    const uint32_t level = com->mark_scope;
    // The jump needs a trap that can take it: the handler armed, a level above the session's and
    // inside the trap array, and not one already being released. If one condition fails, control
    // falls through to the fatal report.
    if (sig_handler_ready && level > com->sess_scope && level < TRAP_LEVELS && !com->trap[level].releasing) {
        if (sig_log_path[0] != '\0') {
            // The log is opened, written and closed for this one line, so no descriptor has to be
            // kept ready between faults. A failed open loses the line but does not stop the jump.
            int fd = ::open(sig_log_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                sig_text t;
                t.put("Signal ");
                t.num(sig);
                t.put(" caught at ");
                put_ctime(t);
                t.put(" (pid = ");
                t.num(getpid());
                t.put(")\n");
                write_all(fd, t.buf, t.n);
                ::close(fd);
            }
        }
        // Disarmed before the jump: a second fault before ss_reset_sig_handler is called again
        // takes the fatal path instead of jumping once more.
        sig_handler_ready = 0;
        siglongjmp(com->trap[level].sig_jmp, static_cast<int>(TRAP_SIGNAL));
    }

    if (sig == SIGBUS) {
        // ut_dbg holds the message for both report routes below, the engine's own and the plain
        // one on standard output.
        copy_text(ut_dbg, UT_DBG_SIZE, "An unrecoverable BUS Error has occurred, VORN will now exit");
    } else if (sig == SIGSEGV) {
        copy_text(ut_dbg, UT_DBG_SIZE, "An unrecoverable Memory Reference error has occurred, VORN will now exit");
    } else {
        sig_text t;
        t.put("An unrecoverable error has occurred (signal number ");
        t.num(sig);
        t.put("), VORN will now exit");
        // put and num stop at 255 characters, so this index is within the buffer even for a full
        // line.
        t.buf[t.n] = '\0';
        copy_text(ut_dbg, UT_DBG_SIZE, t.buf);
    }
    // With the window layer up the engine's own error routine shows the message; otherwise the
    // text goes straight to the terminal.
    if (os_wm_up) {
        os_sys_err(MODULE, __LINE__);
    } else {
        // The prompt of the fatal report, written without stdio: the fault
        // may have struck inside it.
        sig_text t;
        t.put("\n");
        t.put(MODULE);
        t.put(" - VORNMSG - Press Return To Continue - ");
        write_all(STDOUT_FILENO, t.buf, t.n);
        write_all(STDOUT_FILENO, ut_dbg, std::strlen(ut_dbg));
        write_all(STDOUT_FILENO, "\n", 1);
        // Waits for Return only when someone can answer: a detached process or redirected input
        // would block or read data meant for something else.
        if (!com->detached && isatty(STDIN_FILENO)) {
            char reply[256];
            ssize_t r = ::read(STDIN_FILENO, reply, sizeof reply);
            (void)r;
        }
    }
    os_up.suspend_screen();
    // SIGABRT is not caught by ss_unix_init, so this ends the process with that signal.
    abort();
}

// Arms the handler, at start-up and again after a caught fault. The log path and zone offset are
// taken before the flag is set, so an armed handler does not see half-prepared values.
void ss_reset_sig_handler() {
    take_arming_state();
    sig_handler_ready = 1;
}

// Can be called again: the debug log is closed and reopened, and the override of the installation
// directory is read afresh. The return value is 1 in all cases.
int ss_unix_init() {
    static const char* const names[11] = {"",      "Data",    "Struct",  "Em",       "Dbg", "Portdata",
                                          "Print", "Sess",    "Newdata", "Resource", ""};
    for (int i = 0; i < 11; ++i) {
        // The descriptors point at string literals; the const_cast only fits the field's type, and
        // writing through them is undefined.
        path_types[i].text = const_cast<char*>(names[i]);
        path_types[i].len = static_cast<uint16_t>(std::strlen(names[i]));
    }
    // Files the engine creates are never writable by others.
    umask(027);
    // localtime_r need not read the TZ setting itself, so tzset must come before the first
    // conversion.
    tzset();
    time_t now = time(nullptr);
    localtime_r(&now, &startup);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = signal_handler;
    // The empty mask and zero flags block just the signal being handled while the handler runs.
    // Leaving by siglongjmp skips the normal unblocking, so the saved mask must be restored by the
    // jump.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGBUS, &sa, nullptr);
    sigaction(SIGSEGV, &sa, nullptr);

    if (dbg_log_fi != nullptr) {
        std::fclose(dbg_log_fi);
        dbg_log_fi = nullptr;
    }
    // Not opened for appending, so an existing log is emptied at start-up.
    if (const char* p = std::getenv("VORN_SS_LOG"); p != nullptr)
        dbg_log_fi = ss_open_private(p, false);
    dbg_log_code = 0;
    // Base 0 accepts decimal, octal and hexadecimal text: "2" and "0x2" both switch on the
    // dynamic-load messages.
    if (const char* c = std::getenv("VORN_SS_CODE"); c != nullptr)
        dbg_log_code = static_cast<uint32_t>(std::strtoul(c, nullptr, 0));

    ss_reset_sig_handler();
    sa_override.clear();
    sys_adm_override = len_buf{};
    // A variable that is set but empty leaves the length at 0, which ss_bld_path treats like one
    // that is not set.
    if (const char* sa_path = std::getenv("VORN_0SA_PATH"); sa_path != nullptr) {
        sa_override = sa_path;
        sys_adm_override.text = sa_override.data();
        sys_adm_override.len = static_cast<uint16_t>(sa_override.size());
    }
    return 1;
}

// Writes a message when its class shares a bit with the mask: with mask 6, classes 2 and 4 are
// written and class 1 is not.
void dbg_log(uint32_t cls, const char* fmt, ...) {
    if (dbg_log_fi == nullptr || (cls & dbg_log_code) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(dbg_log_fi, fmt, ap);
    va_end(ap);
    // Flushed after each message, so the log holds what was written up to a crash.
    std::fflush(dbg_log_fi);
}

// Removes blanks throughout the text, in place, not just at its end. The result counts the NUL: "a
// b " becomes "ab" and gives 3.
int trim_blanks(char* text) {
    char* o = text;
    for (char* p = text; *p != '\0'; ++p)
        if (*p != ' ')
            *o++ = *p;
    *o = '\0';
    return static_cast<int>(o - text) + 1;
}

// ---------------------------------------------------------------------------
// Identity.
// ---------------------------------------------------------------------------

// Finds the program's own path and the installation directory: VORNPATH,
// else the directory "data" beside the program.
int ss_bob_path(const char* prog, len_buf* aux, len_buf* inst, len_buf* second) {
    std::string name = prog != nullptr ? prog : "";
    // A name without a slash was found by the shell through PATH, so the same search is repeated
    // here.
    if (name.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string tried;
        if (path != nullptr) {
            std::string p = path;
            std::size_t pos = 0;
            while (true) {
                std::size_t end = p.find(':', pos);
                std::string dir = p.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                tried = dir + "/" + name;
                // Stops at the first directory holding the name. When none does, the loop ends
                // with the candidate of the last PATH entry, and that becomes prog_path.
                if (file_exists(tried) || end == std::string::npos)
                    break;
                pos = end + 1;
            }
        }
        prog_path = tried.empty() ? name : tried;
    } else if (name[0] == '/') {
        prog_path = name;
    } else {
        char cwd[4096];
        std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        // With the working directory "/home/u", both "./bin/v" and "bin/v" give "/home/u/bin/v".
        // In the first the dot goes and its slash joins the parts; in the second a slash is added.
        if (name.rfind("./", 0) == 0)
            name.erase(0, 1);
        else if (dir.empty() || dir.back() != '/')
            dir += "/";
        // Avoids a double slash when the working directory is the root: "/" and "/v" join to "/v".
        if (!dir.empty() && dir.back() == '/' && !name.empty() && name[0] == '/')
            dir.pop_back();
        prog_path = dir + name;
    }

    if (const char* vp = std::getenv("VORNPATH"); vp != nullptr) {
        inst_dir = vp;
    } else {
        // Program "/opt/v/bin/prog" gives "/opt/v/bin/data"; a path without a slash gives
        // "./data".
        std::size_t slash = prog_path.rfind('/');
        inst_dir = (slash == std::string::npos ? std::string(".") : prog_path.substr(0, slash)) + "/data";
    }
    if (inst != nullptr) {
        // Hands out the string's own storage, not a copy; the text is valid until inst_dir is
        // assigned again.
        inst->text = inst_dir.data();
        inst->len = static_cast<uint16_t>(inst_dir.size());
    }
    if (aux != nullptr)
        *aux = len_buf{};
    if (second != nullptr)
        *second = len_buf{};
    return 1;
}

const char* ss_prog_path() { return prog_path.c_str(); }

std::string ss_login_name() {
    if (com->user_rec != nullptr) {
        const char* login = reinterpret_cast<const char*>(com->user_rec + user_rec::login.off);
        return std::string(login, text_len(login, user_rec::login.len));
    }
    // Starts empty because os_uid leaves the descriptor alone when the user is unknown; the null
    // text then gives an empty name.
    len_buf login{};
    os_uid(&login);
    return login.text != nullptr ? std::string(login.text, login.len) : std::string();
}

// Gives an empty descriptor, still with result 1, when standard input is not a terminal, as in a
// background process.
int ss_trm_id(len_buf* out) {
    static char name[256];
    const char* t = ttyname(STDIN_FILENO);
    if (t == nullptr) {
        *out = len_buf{};
        return 1;
    }
    std::snprintf(name, sizeof name, "%s", t);
    out->text = name;
    out->len = static_cast<uint16_t>(std::strlen(name));
    return 1;
}

// The login name of the real user; the output stays as it was when the
// password database has no entry.
void ss_uid(len_buf* out) {
    static char name[256];
    struct passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr)
        return;
    std::snprintf(name, sizeof name, "%s", pw->pw_name);
    out->text = name;
    out->len = static_cast<uint16_t>(std::strlen(name));
}

// Type 10 is the program path, 11 the process number, 12 the terminal name or "background". Other
// types return the shared descriptor as the last known type left it, empty at first.
len_buf* ss_info(int type) {
    switch (type) {
    case 10: std::snprintf(info_buf, sizeof info_buf, "%s", prog_path.c_str()); break;
    case 11: std::snprintf(info_buf, sizeof info_buf, "%d", static_cast<int>(getpid())); break;
    case 12:
        if (com->detached)
            std::snprintf(info_buf, sizeof info_buf, "background");
        else
            std::snprintf(info_buf, sizeof info_buf, "%.*s", com->trm_id.len,
                          com->trm_id.text != nullptr ? com->trm_id.text : "");
        break;
    default: return &info_result;
    }
    info_result.text = info_buf;
    info_result.len = static_cast<uint16_t>(std::strlen(info_buf));
    return &info_result;
}

// The output descriptors are filled only when uname succeeds; on result 0 the caller must not read
// them. The node name points into the static uname record.
int ss_host_info(len_buf* a, len_buf* b, len_buf* type, len_buf* node) {
    static struct utsname host;
    static char type_buf[64];
    if (uname(&host) != 0)
        return 0;
    *a = len_buf{};
    *b = len_buf{};
    const char* pst = std::getenv("PST1140");
    std::snprintf(type_buf, sizeof type_buf, "%s", pst != nullptr ? pst : "LINUX");
    type->text = type_buf;
    type->len = static_cast<uint16_t>(std::strlen(type_buf));
    node->text = host.nodename;
    node->len = static_cast<uint16_t>(std::strlen(host.nodename));
    return 1;
}

const char* ss_msg(int err) {
    static char buf[128];
    // strerrordesc_np returns null for a number it does not know; negative numbers do not reach
    // it. Both cases get the text with the number in it.
    const char* d = err >= 0 ? strerrordesc_np(err) : nullptr;
    if (d == nullptr)
        std::snprintf(buf, sizeof buf, "No message string for #%d", err);
    else
        std::snprintf(buf, sizeof buf, "%s", d);
    return buf;
}

// std::exit runs the exit handlers and static destructors, unlike _exit or abort, so this belongs
// in normal context and not in a signal handler or a forked child.
void ss_logout() {
    std::fflush(nullptr);
    std::exit(127);
}

int ss_yield() {
    // Ends the process with status 9 once the client is gone, so a caller of this function must be
    // prepared not to get control back. A client_fd of 0 stands for no client.
    if (com->client_fd != 0 && !os_up.client_alive()) {
        std::fflush(nullptr);
        std::exit(9);
    }
    return 1;
}

void ss_sleep(unsigned seconds) { sleep(seconds); }

// ---------------------------------------------------------------------------
// Engine time.
// ---------------------------------------------------------------------------

// The local-time correction is the zone's offset at the instant converted,
// so that engine times stay right across a daylight-saving change.
uint32_t ss_convert_systime(vorn_time* out, struct timeval* tv) {
    time_t t = tv->tv_sec;
    struct tm lt;
    long offset = 0;
    if (localtime_r(&t, &lt) != nullptr)
        offset = lt.tm_gmtoff;
    int64_t local = static_cast<int64_t>(tv->tv_sec) + offset;
    tv->tv_sec = static_cast<time_t>(local);
    int64_t days = local / 86400;
    int64_t secs = local % 86400;
    // Keeps the time of day within 0 to 86399 for instants before 1970: -1 second is the last
    // second of the day before.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // A quarter second past one o'clock gives 3600 * 100 + 250000 / 10000 = 360025. The day number
    // is then moved from the 1970 base to the engine's own.
    out->hund = static_cast<uint32_t>(secs * 100 + tv->tv_usec / 10000);
    out->day = static_cast<uint32_t>(days + DAY_1970);
    return out->day;
}

void ss_time(vorn_time* out) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    ss_convert_systime(out, &tv);
}

// The host-time form is two digits per part from century to hundredths,
// nothing between them.
void ss_host_time(len_buf* out, const uint8_t* bin_date8) {
    univ u;
    if (!GREG_BIN_TO_STD(&u, bin_date8) || sd_is_none(u.sd)) {
        os_report(MODULE, __LINE__, "ss_host_time - bad date");
        out->len = 0;
        return;
    }
    char t[17];
    for (int i = 0; i < 8; ++i) {
        // A part marked as unset by a negative value is written as "00", so the later digits keep
        // their places.
        int v = u.sd.v[i] < 0 ? 0 : u.sd.v[i];
        t[2 * i] = static_cast<char>('0' + v / 10 % 10);
        t[2 * i + 1] = static_cast<char>('0' + v % 10);
    }
    std::size_t n = out->len < 16 ? out->len : 16;
    std::memcpy(out->text, t, n);
    out->len = static_cast<uint16_t>(n);
}

// ---------------------------------------------------------------------------
// File-system paths.
// ---------------------------------------------------------------------------

namespace {
// Holds the result of finish and from_template, so one path at a time; a caller needing two must
// copy the first. The extra byte is for the NUL.
char path_buf[SS_PATH_MAX + 1];
len_buf path_result;

// Path variables, in their fixed order; the list ends at the empty slot.
enum { V_ROOT, V_EXT, V_UID, V_USER, V_PID, V_AP, V_VER, V_DB, V_SCOPE, V_FILE, V_TYPE, V_ENGINE, V_ENDIAN, V_HOST,
       V_COUNT };
// The additional slot at the end stays null and marks the end of the list for os_expand.
char* env_slots[V_COUNT + 1];
// Set once the fixed variables have been collected; from then on they are reused, and only the
// per-file slots are set on each expansion.
bool env_fixed = false;
// The fixed variables as the first expansion found them.  The slots live in
// the general pool, so a new start of the memory layer takes them with it;
// they are then filled again from here.
struct fixed_var {
    const char* name = nullptr;
    std::string value;
};
// Slots that vary by file keep a null name here, and the refill in expand_env skips them.
fixed_var fixed_vars[V_COUNT];
uint32_t env_epoch = 0;

// A blank-padded identity field as a path component: every blank goes,
// trailing NULs end it.  A field that would change what the path names
// ("/", "..", an inner NUL, a control character) is refused.
bool component(const char* field, std::size_t width, std::string& out) {
    while (width > 0 && (field[width - 1] == ' ' || field[width - 1] == '\0'))
        --width;
    out.clear();
    for (std::size_t i = 0; i < width; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        if (c == ' ')
            continue;
        // An inner NUL also falls under the control-character test, because the trailing ones were
        // cut before the loop.
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
        out += static_cast<char>(c);
    }
    return out.find("..") == std::string::npos;
}

// Unlike component this keeps inner blanks and checks nothing; it serves directory texts, which
// may hold slashes, and values passed on as they are.
std::string trimmed(const char* field, std::size_t width) {
    while (width > 0 && (field[width - 1] == ' ' || field[width - 1] == '\0'))
        --width;
    return std::string(field, width);
}

struct identity {
    std::string ap, ver, name, db, src_ap, src_ver;
};

// Checks all six fields even when the path will use just a few, so an unusable field refuses the
// file whatever rule would apply.
bool identity_of(const fdb* f, identity& id) {
    return component(f->ap, 3, id.ap) && component(f->ver, 2, id.ver) && component(f->name, 8, id.name) &&
           component(f->db, 3, id.db) && component(f->src_ap, 3, id.src_ap) && component(f->src_ver, 2, id.src_ver);
}

bool is_blank_or_nul(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0')
            return false;
    return true;
}

// Records the reason and returns null, so that callers can report and leave in one statement.
len_buf* fail_path(const char* text) {
    os_up.sys_err(text, 0);
    return nullptr;
}

// Common exit of the rule-based paths. The limit of 255 characters excludes the NUL, while the
// returned length includes it: "/a/b" gives 5.
len_buf* finish(const std::string& path) {
    if (path.size() > SS_PATH_MAX)
        return fail_path("Error in FMS path - path longer than 255 characters");
    std::memcpy(path_buf, path.c_str(), path.size() + 1);
    path_result.text = path_buf;
    path_result.len = static_cast<uint16_t>(path.size() + 1);
    return &path_result;
}

// Passes the size of path_buf in and takes the length that the expansion set back out. On failure
// expand_env has already recorded the reason.
len_buf* from_template(const char* tmpl, std::size_t len, const fdb* f, const char* root) {
    len_buf out{static_cast<uint16_t>(sizeof path_buf), path_buf};
    if (expand_env(&out, tmpl, len, f, root) == nullptr)
        return nullptr;
    path_result.text = path_buf;
    path_result.len = out.len;
    return &path_result;
}

void set_slot(int slot, const char* name, const std::string& value) {
    os_add_to_env(env_slots, slot, name, value.c_str(), value.size());
}
}  // namespace

// The path of a file: templates of its system-directory or group record
// when they hold "$", else the rules by application and kind.
len_buf* ss_bld_path(const fdb* f, const len_buf* /*aux*/, const len_buf* inst, const uint8_t* sysdir,
                     const uint8_t* group) {
    identity id;
    if (!identity_of(f, id))
        return fail_path("Error in FMS path - invalid file identity");
    // Must come before path_types is indexed; the table has entries 0 to 10.
    if (f->path_type > 10)
        return fail_path("Error in FMS path - invalid path type");
    // Takes the directory by its length, so the descriptor need not end in NUL.
    const std::string install(inst != nullptr && inst->text != nullptr ? std::string(inst->text, inst->len) : "");
    const char* sd_path = sysdir != nullptr ? reinterpret_cast<const char*>(sysdir + sysdir_rec::fms_path) : nullptr;
    const char* gr_path = group != nullptr ? reinterpret_cast<const char*>(group + sysdflt_rec::fms_path) : nullptr;

    // 1. Templates.
    if (sd_path != nullptr && std::memchr(sd_path, '$', 256) != nullptr)
        return from_template(sd_path, 256, f, install.c_str());
    // The system directory's template comes first, then the group's. A "$" anywhere in the 256
    // bytes makes the field a template, and none of the rules below applies to it.
    if (gr_path != nullptr && std::memchr(gr_path, '$', 256) != nullptr)
        return from_template(gr_path, 256, f, install.c_str());

    // 2. The root.
    std::string root = install;
    // A field without "$" replaces the root as plain text, again the system directory before the
    // group. An all-blank or all-NUL field counts as not given, so the installation directory
    // stays.
    if (sd_path != nullptr && !is_blank_or_nul(sd_path, 256))
        root = trimmed(sd_path, 256);
    else if (gr_path != nullptr && !is_blank_or_nul(gr_path, 256))
        root = trimmed(gr_path, 256);

    const std::string type(path_types[f->path_type].text, path_types[f->path_type].len);

    // Session files stay under the installation directory whatever root was chosen, so this test
    // stands before the rules that use root.
    if (f->path_type == PATH_TYPE_SESS)
        return finish(install + "/Sess/" + id.name);
    if (std::memcmp(f->ap, "0DN", 3) == 0) {
        char pid[16];
        std::snprintf(pid, sizeof pid, "%X", static_cast<unsigned>(getpid()));
        // The process number in hexadecimal leads and the whole is cut to 10 characters: process
        // 1A2B with name "REPORT01" gives "1A2BREPORT".
        return finish(install + "/" + type + "/" + (std::string(pid) + id.name).substr(0, 10));
    }
    if (std::memcmp(f->ap, "0SA", 3) == 0) {
        std::string base = sys_adm_override.len != 0 ? sa_override : install;
        return finish(base + "/0SA/" + type + "/" + id.name);
    }
    // Files of a scope other than 0 are temporary: scope and process number go into the name, so
    // processes do not share them. Name "AB", scope 1 and process 4660 give "AB000000.0101234".
    if (f->scope != 0) {
        char name[9];
        std::memcpy(name, f->name, 8);
        name[8] = '\0';
        // The loop covers the closing NUL as well and turns it into '0', so name is no longer a C
        // string afterwards and must be used with its width of 8.
        for (char& c : name)
            if (c == ' ' || c == '\0')
                c = '0';
        char tail[24];
        std::snprintf(tail, sizeof tail, ".%02X%05X", static_cast<unsigned>(f->scope), static_cast<unsigned>(getpid()));
        std::string n;
        if (!component(name, 8, n))
            return fail_path("Error in FMS path - invalid file identity");
        return finish(root + "/" + id.ap + "/Tmpdata/" + n + tail);
    }
    if (std::memcmp(f->ap, "0AD", 3) == 0) {
        if ((f->path_type == 3 || f->path_type == 4) && group != nullptr) {
            const char* ctl = reinterpret_cast<const char*>(group + sysdflt_rec::fms_controls);
            std::string controls(ctl, 256);
            // Reads the directory after "EM=" up to the next ";" or the end of the field: in
            // "EM=/u/em;X=1" the semicolon is at 8, so 8 - 0 - 3 = 5 characters, "/u/em". The
            // value may itself be a template.
            if (std::size_t em = controls.find("EM="); em != std::string::npos) {
                std::size_t end = controls.find(';', em + 3);
                std::string dir = controls.substr(em + 3, end == std::string::npos ? std::string::npos : end - em - 3);
                dir = trimmed(dir.data(), dir.size());
                if (dir.find('$') != std::string::npos)
                    return from_template(dir.data(), dir.size(), f, install.c_str());
                root = dir;
            }
        }
        // Built from src_ver and src_ap, not from ver and ap; expand_env makes the same choice for
        // this application. The database directory is added only when the field is not blank.
        std::string p = root + "/" + id.src_ver + "/" + id.src_ap + "/" + type + "/";
        if (!is_blank_or_nul(f->db, 3))
            p += id.db + "/";
        return finish(p + id.name);
    }
    if (std::memcmp(f->ap, "0LA", 3) == 0)
        return finish(install + "/" + id.ver + "/0LA/" + type + "/" + id.name);

    std::string db = id.db;
    // A database in the system directory record replaces the file's own. It passes through
    // component like the identity fields, because it too becomes a directory name.
    if (sysdir != nullptr && sysdir[sysdir_rec::db] != '\0' && sysdir[sysdir_rec::db] != ' ') {
        if (!component(reinterpret_cast<const char*>(sysdir + sysdir_rec::db), 3, db))
            return fail_path("Error in FMS path - invalid file identity");
    }
    // The general rule, for files that none of the earlier cases took.
    return finish(root + "/" + db + "/" + id.ap + "/" + type + "/" + id.name);
}

// Expands a template with the path variables of the file.
len_buf* expand_env(len_buf* out, const char* tmpl, std::size_t tmpl_len, const fdb* f, const char* root) {
    identity id;
    if (!identity_of(f, id)) {
        os_up.sys_err("Error in FMS path - invalid file identity", 0);
        return nullptr;
    }
    if (env_fixed && env_epoch != mm_epoch()) {
        // The slots are only forgotten, not freed: their memory went with the old pool. They must
        // be null before set_slot hands them to os_add_to_env again.
        for (char*& slot : env_slots)
            slot = nullptr;
        for (int i = 0; i < V_COUNT; ++i)
            if (fixed_vars[i].name != nullptr)
                set_slot(i, fixed_vars[i].name, fixed_vars[i].value);
        env_epoch = mm_epoch();
    }
    if (!env_fixed) {
        auto set_fixed = [](int slot, const char* name, const std::string& value) {
            // The copy in fixed_vars is on the ordinary heap and outlives the pool; it is what the
            // refill above reads.
            fixed_vars[slot] = fixed_var{name, value};
            set_slot(slot, name, value);
        };
        len_buf a, b, t, node{};
        std::string host = ss_host_info(&a, &b, &t, &node) ? std::string(node.text, node.len) : "";
        std::string user = ss_login_name();
        // Taken from the first expansion of the process and kept; a different root passed by a
        // later call does not change this variable.
        set_fixed(V_ROOT, "root", root != nullptr ? root : "");
        set_fixed(V_EXT, "ext", "$(ext)");
        set_fixed(V_UID, "uid", trimmed(com->user_id, 3));
        set_fixed(V_USER, "user", user);
        set_fixed(V_PID, "pid", std::to_string(getpid()));
        set_fixed(V_ENGINE, "engine", "4.1.8");
        set_fixed(V_ENDIAN, "endian", "intel");
        set_fixed(V_HOST, "host", host);
        env_fixed = true;
        env_epoch = mm_epoch();
    }
    if (std::memcmp(f->ap, "0AD", 3) == 0) {
        set_slot(V_AP, "ap", id.src_ap);
        set_slot(V_VER, "ver", id.src_ver);
        set_slot(V_DB, "db", "");
    } else {
        set_slot(V_AP, "ap", id.ap);
        std::string ver;
        // A file with a scope other than 0 gets an empty version and no dictionary lookup. So does
        // one whose database has no record; a record with an unusable version refuses the file.
        if (f->scope == 0) {
            if (const uint8_t* d = dict_read.ddb(f->db);
                d != nullptr && !component(reinterpret_cast<const char*>(d + db_rec::ver.off), db_rec::ver.len, ver)) {
                os_up.sys_err("Error in FMS path - invalid file identity", 0);
                return nullptr;
            }
        }
        set_slot(V_VER, "ver", ver);
        set_slot(V_DB, "db", id.db);
    }
    set_slot(V_SCOPE, "scope", std::to_string(f->scope));
    set_slot(V_FILE, "file", id.name);
    set_slot(V_TYPE, "type",
             f->path_type <= 10 ? std::string(path_types[f->path_type].text, path_types[f->path_type].len) : "");
    env_slots[V_COUNT] = nullptr;

    if (!os_expand(out->text, tmpl, &out->len, tmpl_len, env_slots)) {
        os_up.sys_err("Error in FMS path - bad environment variable or syntax error", 0);
        return nullptr;
    }
    return out;
}

// Makes the directories above the last slash, outermost first, and not the last part: "/a/b/c"
// makes "/a" and "/a/b". The search starts at 1 to pass over a leading slash.
int ss_make_path(const char* path) {
    std::string p = path;
    for (std::size_t i = p.find('/', 1); i != std::string::npos; i = p.find('/', i + 1)) {
        std::string dir = p.substr(0, i);
        struct stat st;
        // The added "/." makes stat succeed only for a directory, so an ordinary file of that name
        // does not count as present.
        if (::stat((dir + "/.").c_str(), &st) == 0)
            continue;
        // EEXIST counts only when what is there is a directory (made
        // meanwhile by another process); a file in the way fails.
        if (::mkdir(dir.c_str(), 0777) != 0 && (errno != EEXIST || ::stat((dir + "/.").c_str(), &st) != 0))
            return 0;
    }
    return 1;
}

// Drops the 8 characters before the last 4: "SESS00000001.tmp" gives "SESS.tmp". A name shorter
// than 12 is copied as it is. The second form builds the text aside first, so out may be the same
// buffer as name.
char* ss_tmp_1st(char* out, const char* name) {
    std::size_t n = std::strlen(name);
    if (n < 12) {
        std::memmove(out, name, n + 1);
        return out;
    }
    std::string s = std::string(name, n - 12) + std::string(name + n - 4);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Counts the trailing number up in place, keeping the length: "A19" becomes "A20". The carry may
// overwrite a character that is not a digit: "AB99" becomes "A100". A name of nines alone wraps to
// zeros.
void ss_tmp_nxt(char* name) {
    std::size_t n = std::strlen(name);
    if (n == 0)
        return;
    std::size_t i = n;
    while (i > 0 && name[i - 1] == '9') {
        name[i - 1] = '0';
        --i;
    }
    if (i == 0)
        return;
    char& c = name[i - 1];
    c = c >= '0' && c <= '8' ? static_cast<char>(c + 1) : '1';
}

// ---------------------------------------------------------------------------
// Dynamic libraries and calls by argument vector.
// ---------------------------------------------------------------------------

namespace {
constexpr uint32_t LOG_DYNLOAD = 2;
uint32_t lib_list_epoch = 0;  // memory epoch of the library list's entries

// The entries live in the general pool: after a new start of the memory
// layer they are gone, and the list starts again.
void check_lib_list() {
    // Compares epochs rather than looking at the entries, which may no longer be readable memory
    // after a restart.
    if (lib_list_epoch != mm_epoch()) {
        ss_lib_list = ut_lst{};
        lib_list_epoch = mm_epoch();
    }
}

// The copy belongs to the list entry that holds it and is released with mm_free in ss_unload_lib.
char* pool_copy(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    auto* c = static_cast<char*>(mm_alloc(mm_gen_pool(), n));
    std::memcpy(c, s, n);
    return c;
}

// Splits "lib,function" (trailing blanks cut); false without a comma.
bool split_lib_fn(const len_buf* text, std::string& lib, std::string& fn) {
    std::string t = text->text != nullptr ? std::string(text->text, text->len) : "";
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    // Splits at the first comma, so a library path cannot hold one. Blanks after the comma stay
    // part of the function name.
    std::size_t comma = t.find(',');
    if (comma == std::string::npos)
        return false;
    lib = t.substr(0, comma);
    fn = t.substr(comma + 1);
    return true;
}
}  // namespace

// Returns the entry already in the list when the full path text matches exactly; two spellings of
// one file give two entries. The returned entry belongs to the list and lasts until ss_unload_lib
// or a restart of the memory layer.
ss_lib* ss_load_lib(const char* dir, const char* name) {
    check_lib_list();
    std::string path = name;
    if (dir != nullptr) {
        path = dir;
        if (path.empty() || path.back() != '/')
            path += "/";
        path += name;
    }
    for (auto* l = static_cast<ss_lib*>(ss_lib_list.first); l != nullptr; l = static_cast<ss_lib*>(l->link.next))
        if (path == l->path)
            return l;
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (h == nullptr) {
        // errno is saved first, since dlerror and the logging may change it.
        int e = errno;
        const char* why = dlerror();
        dbg_log(LOG_DYNLOAD, "dynamic load of %s failed with errno = %d\n", path.c_str(), e);
        dbg_log(LOG_DYNLOAD, "dynamic load of %s failed with dlerror() returning %s\n", path.c_str(),
                why != nullptr ? why : "");
        return nullptr;
    }
    dbg_log(LOG_DYNLOAD, "dynamic load of %s ok (handle = %d)\n", path.c_str(),
            static_cast<int>(reinterpret_cast<uintptr_t>(h)));
    auto* l = static_cast<ss_lib*>(mm_alloc(mm_gen_pool(), sizeof(ss_lib)));
    *l = ss_lib{pool_copy(path.c_str()), h, ut_link{}, ut_lst{}};
    ut_add_to_lst(l, &l->link, &ss_lib_list);
    return l;
}

// Looks among the functions already found in this library before asking dlsym, and remembers a new
// one with its name. A failed lookup is not remembered, so it is tried again next time.
void* ss_load_fn(ss_lib* lib, const char* name) {
    for (auto* f = static_cast<ss_fn*>(lib->fns.first); f != nullptr; f = static_cast<ss_fn*>(f->link.next))
        if (std::strcmp(f->name, name) == 0)
            return f->addr;
    // Clears an older error, so that the text read after a failed dlsym belongs to this lookup.
    dlerror();
    void* addr = dlsym(lib->handle, name);
    if (addr == nullptr) {
        int e = errno;
        const char* why = dlerror();
        dbg_log(LOG_DYNLOAD, "load of function %p failed with errno = %d\n", static_cast<const void*>(name), e);
        dbg_log(LOG_DYNLOAD, "load of function %p failed with dlerror() returning %s\n", static_cast<const void*>(name),
                why != nullptr ? why : "");
        return nullptr;
    }
    dbg_log(LOG_DYNLOAD, "load of function %s (in %s) ok\n", name, lib->path);
    auto* f = static_cast<ss_fn*>(mm_alloc(mm_gen_pool(), sizeof(ss_fn)));
    *f = ss_fn{pool_copy(name), addr, ut_link{}};
    ut_add_to_lst(f, &f->link, &lib->fns);
    return addr;
}

// Frees the entry with its functions; pointers to lib and addresses obtained from ss_load_fn must
// not be used afterwards.
void ss_unload_lib(ss_lib* lib) {
    dlclose(lib->handle);
    while (lib->fns.first != nullptr) {
        auto* f = static_cast<ss_fn*>(lib->fns.first);
        // The link lies inside the element, so it must leave the list before its memory is freed.
        // The loop then reads the new head instead of following a freed link.
        ut_remove_from_lst(f, &f->link, &lib->fns);
        mm_free(f->name);
        mm_free(f);
    }
    // Same order for the library itself: out of the list first, then its path, then the entry.
    ut_remove_from_lst(lib, &lib->link, &ss_lib_list);
    mm_free(lib->path);
    mm_free(lib);
}

// Takes "lib,function" and sets *result only on success. The library part goes to dlopen as
// written, without a directory in front.
int ss_dyn_load(const len_buf* text, void** result) {
    std::string lib, fn;
    if (!split_lib_fn(text, lib, fn))
        return 0;
    ss_lib* l = ss_load_lib(nullptr, lib.c_str());
    if (l == nullptr)
        return 0;
    void* addr = ss_load_fn(l, fn.c_str());
    if (addr == nullptr)
        return 0;
    *result = addr;
    return 1;
}

int ss_dyn_free(const len_buf* text) {
    std::string lib, fn;
    if (!split_lib_fn(text, lib, fn))
        return 0;
    // Finds the entry through the loader, using the same path text as ss_dyn_load. A library that
    // was not in the list is thus opened briefly and closed again.
    ss_lib* l = ss_load_lib(nullptr, lib.c_str());
    if (l == nullptr)
        return 0;
    ss_unload_lib(l);
    return 1;
}

// Calls a function with 16 pointer-sized integer arguments: the vector's
// values in order, zeros for the rest.
int64_t ss_call(const ss_argv* args, void* fn) {
    using fn16 = int64_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                             uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                             uintptr_t, uintptr_t);
    uintptr_t a[SS_MAX_ARGS] = {};
    // A count above 16 is cut to 16, so neither array is read past its end.
    uint32_t n = args->count < SS_MAX_ARGS ? args->count : SS_MAX_ARGS;
    for (uint32_t i = 0; i < n; ++i)
        a[i] = args->v[i];
    // The target must be a function taking integer or pointer arguments and giving an integer; the
    // cast checks nothing.
    auto f = reinterpret_cast<fn16>(fn);
    return f(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

// ---------------------------------------------------------------------------
// Commands and background jobs.
// ---------------------------------------------------------------------------

namespace {
// Turns a wait status into one number: exit code 3 gives 3, death by signal 9 gives 0x80 + 9 =
// 137, and a stop by signal 19 gives 0x100 + 19 = 275. The core-dump bit is left out.
uint32_t map_wait_status(int w) {
    if ((w & 0x7F) == 0)
        return static_cast<uint32_t>((w >> 8) & 0xFF);
    if ((w & 0xFF) == 0x7F)
        return 0x100u | static_cast<uint32_t>((w >> 8) & 0xFF);
    return 0x80u | static_cast<uint32_t>(w & 0x7F);
}
}  // namespace

// The command is the job here: it runs through the shell as given.  A
// command longer than the line the shell receives is refused rather than
// cut, so that no shortened command runs.
int ss_spawn(const len_buf* cmd, uint32_t* status) {
    if (cmd->len > SS_CMD_MAX) {
        os_up.sys_err("command longer than 1023 characters refused", 0);
        *status = 127;
        return 0;
    }
    char line[SS_CMD_MAX + 1];
    std::memcpy(line, cmd->text, cmd->len);
    line[cmd->len] = '\0';
    // Writes out buffered text first, so the engine's earlier output comes before the command's.
    std::fflush(nullptr);
    int w = std::system(line);
    if (w == -1) {
        *status = 127;
        return 0;
    }
    *status = map_wait_status(w);
    return 1;
}

// Runs the background-job script with an argument vector: no shell sees the
// values, so a value holding blanks or ";" arrives as one argument.
int ss_submit(const char* session8, const uint8_t* sys) {
    const auto mode = static_cast<int8_t>(sys[submit_fields::mode]);
    if (mode < -1 || mode > 4) {
        os_report(MODULE, __LINE__, "Invalid SUBMIT MODE value (%d)", static_cast<int>(mode));
        return 127 << 8;
    }
    static const char* const mode_names[] = {"NULL", "INVALID", "HOLD", "SPOOL", "KEEP", "ONLINE"};
    std::string session;
    // The session name is checked because it names a file; other values are passed on as plain
    // text.
    if (!component(session8, 8, session)) {
        os_up.sys_err("background job refused: invalid session name", 0);
        return 127 << 8;
    }
    const char* script = std::getenv("VORN_BG_SCRIPT");
    std::string path = std::string(com->inst_path.text != nullptr ? com->inst_path.text : "", com->inst_path.len) +
                       "/" + (script != nullptr ? script : "vorn_submit");

    std::string date;
    // A first word of -1 means no date, and the argument is then sent as "-date=" with nothing
    // after it.
    if (get_i32(sys, submit_fields::date) != -1) {
        char digits[17];
        len_buf out{16, digits};
        ss_host_time(&out, sys + submit_fields::date);
        date.assign(digits, out.len);
    }
    std::string notify;
    if (sys[submit_fields::notify] == '1')
        notify = "Yes";
    else if (sys[submit_fields::notify] != ' ')
        notify = "No";
    std::string user = ss_login_name();
    std::vector<std::string> args = {
        path,
        "-image=" + prog_path,
        "-session=" + session,
        "-mode=" + std::string(mode == -1 ? "" : mode_names[mode + 1]),
        "-notify=" + notify,
        "-date=" + date,
        "-priority=" + trimmed(reinterpret_cast<const char*>(sys + submit_fields::priority), 10),
        "-queue=" + trimmed(reinterpret_cast<const char*>(sys + submit_fields::queue), 10),
        "-user=" + user,
    };
    std::vector<char*> argv;
    // argv points into the strings of args, so that vector must not change between here and execv.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    // Arguments are ready before the fork, so the child does nothing but execv, or _exit, which
    // skips the exit handlers and stdio buffers copied from the parent.
    pid_t pid = fork();
    if (pid < 0)
        return 127 << 8;
    if (pid == 0) {
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int w = 0;
    // Waits again when a signal interrupts the call; the parent stays here until the script itself
    // ends.
    while (waitpid(pid, &w, 0) < 0) {
        if (errno != EINTR)
            return 127 << 8;
    }
    return w;
}

// ---------------------------------------------------------------------------
// Host lists and file resolution.
// ---------------------------------------------------------------------------

namespace {
// Fills a fixed-width field, padded with blanks or cut to the width, with no NUL added. Text of
// 100 characters in a field of 80 keeps its first 80.
void put_field(uint8_t* rec, std::size_t off, std::size_t width, const char* text) {
    std::size_t n = std::strlen(text);
    if (n > width)
        n = width;
    std::memset(rec + off, ' ', width);
    std::memcpy(rec + off, text, n);
}

}  // namespace

// Hands one record per printcap entry to write, reusing rec, so write must keep its own copy. The
// count covers the records that write accepted.
int ss_list_printers(const char* printcap, uint8_t* rec, const ss_list_writer& write) {
    int count = 0;
    if (FILE* f = std::fopen(printcap, "r"); f != nullptr) {
        char line[2048];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            std::size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
                --n;
            const char* colon = std::strchr(line, ':');
            if (line[0] == '#' || n <= 1 || colon == nullptr)
                continue;
            std::memset(rec, ' ', list_rec::size);
            // The name field gets all that stands before the first colon, including any aliases.
            std::string names(line, static_cast<std::size_t>(colon - line));
            put_field(rec, list_rec::name, 80, names.c_str());
            if (write(rec))
                ++count;
            // Continuation lines of the entry end in a backslash.
            auto continued = [](const char* l) {
                std::size_t k = std::strlen(l);
                while (k > 0 && (l[k - 1] == '\n' || l[k - 1] == '\r'))
                    --k;
                return k > 0 && l[k - 1] == '\\';
            };
            // Skips the rest of the entry, so its continuation lines are not taken for new
            // printers.
            bool more = continued(line);
            while (more && std::fgets(line, sizeof line, f) != nullptr)
                more = continued(line);
        }
        std::fclose(f);
    }
    // Applies both when the file cannot be opened and when no record was accepted; the list then
    // holds one line of explanation.
    if (count == 0) {
        std::memset(rec, ' ', list_rec::size);
        put_field(rec, list_rec::name, 80, "Printer list unavailable... sorry");
        return write(rec) ? 1 : 0;
    }
    return count;
}

int ss_list_users(uint8_t* rec, const ss_list_writer& write) {
    int count = 0;
    // Starts the password database from its beginning, whatever an earlier reader of it left
    // behind.
    setpwent();
    while (struct passwd* pw = getpwent()) {
        put_field(rec, list_rec::name, 80, pw->pw_name != nullptr ? pw->pw_name : "");
        put_field(rec, list_rec::desc, 255, pw->pw_gecos != nullptr ? pw->pw_gecos : "");
        // A password field beginning with "*" marks the account as locked, "1"; other values give
        // "0".
        rec[list_rec::locked] = pw->pw_passwd != nullptr && pw->pw_passwd[0] == '*' ? '1' : '0';
        if (write(rec))
            ++count;
    }
    endpwent();
    return count;
}

int ss_list_data_sources(uint8_t* rec, const ss_list_writer& write) {
    // Blanks the name and description only; the bytes from list_rec::locked on stay as the caller
    // left them.
    std::memset(rec, ' ', list_rec::locked);
    put_field(rec, list_rec::name, 80, "Data source list unavailable... sorry");
    return write(rec) ? 1 : 0;
}

// Works in two ways. With a buffer, *size is the number of bytes to read, and date is not touched.
// Without one, it reports the size and, if asked, the date. A caller can thus ask for the size,
// allocate, and call again.
int resolve_fi(const char* path, vorn_time* date, uint32_t* size, void* buf) {
    if (buf != nullptr) {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        std::size_t want = *size, got = 0;
        // read may return less than asked, so it is repeated. A file shorter than *size gives 0,
        // though part of the buffer has been filled.
        while (got < want) {
            ssize_t r = ::read(fd, static_cast<char*>(buf) + got, want - got);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        ::close(fd);
        return got == want ? 1 : 0;
    }
    if (date != nullptr)
        *date = vorn_time{0xFFFFFFFF, 0xFFFFFFFF};
    struct stat st;
    if (::stat(path, &st) != 0)
        return 0;
    // Sizes from 4 GiB up do not fit the 32-bit result and are refused rather than cut.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX)
        return 0;
    *size = static_cast<uint32_t>(st.st_size);
    if (date != nullptr) {
        struct timeval tv;
        tv.tv_sec = st.st_mtim.tv_sec;
        // Nanoseconds become microseconds, which the conversion then reduces to hundredths:
        // 250000000 gives 250000 and then 25.
        tv.tv_usec = st.st_mtim.tv_nsec / 1000;
        ss_convert_systime(date, &tv);
    }
    return 1;
}

int ss_resolve_url(int kind, const char* path, vorn_time* date, uint32_t* size, void* buf) {
    if (kind == 4)
        return 0;  // resources named by a URL are not resolved
    return resolve_fi(path, date, size, buf);
}

// The operating-system calls under their engine names.
void os_logout() { ss_logout(); }

len_buf* os_info(int type) { return ss_info(type); }
void os_uid(len_buf* out) { ss_uid(out); }
// The flag has no effect here; the call is the same as ss_call.
int64_t os_call(const ss_argv* args, void* fn, int /*flag*/) { return ss_call(args, fn); }
int os_spawn(const len_buf* cmd, uint32_t* status) { return ss_spawn(cmd, status); }
int os_submit(const char* session8, const uint8_t* sys_fields) { return ss_submit(session8, sys_fields); }
