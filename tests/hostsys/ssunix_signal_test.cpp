// Fatal signals, the signal log, host information, the debug log and the
// small host services.  Every fault is raised in a forked child, so that a
// failure cannot take the test program down; the parent checks the child's
// end, its output and what it recorded.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/com.h"
#include "hostsys/ss.h"
#include "tests/support/test_support.h"

#ifndef SA_RESTORER
// The C library may set this bit by itself when it installs a handler on Linux, so the set-up test
// masks it out and judges only the flags the engine chose.
#define SA_RESTORER 0x04000000
#endif

namespace {

// These texts must match the engine's wording exactly, because the fatal test compares the whole
// of standard output with the report built from them.
const char* const SEGV_TEXT = "An unrecoverable Memory Reference error has occurred, VORN will now exit";
const char* const BUS_TEXT = "An unrecoverable BUS Error has occurred, VORN will now exit";
// A zone far from UTC, so that a time stamp in UTC cannot pass for local time.
const char* const LOG_ZONE = "VRN-9:30";

// What a child wrote down: one "key=value" line each, flushed at once so
// that values survive the child's abort.
class Notes {
public:
    // The stream is borrowed: nothing here closes it, and the child keeps it open until it ends.
    explicit Notes(FILE* f) : f_(f) {}
    void put(const char* key, long long v) {
        std::fprintf(f_, "%s=%lld\n", key, v);
        std::fflush(f_);
    }

private:
    FILE* f_;
};

// Only one of the two ends is filled in: exit_code counts when exited is true, term_sig otherwise.
// The defaults -1 and 0 mean that the child did not end that way.
struct ChildEnd {
    bool exited = false;
    int exit_code = -1;
    int term_sig = 0;
    std::string out;
    std::string err;
    std::map<std::string, long long> notes;

    // A missing key gives -999, which no test expects, so a value that the child never reached
    // fails its check instead of passing for 0.
    long long note(const std::string& k) const {
        auto it = notes.find(k);
        return it == notes.end() ? -999 : it->second;
    }
    bool has(const std::string& k) const { return notes.count(k) != 0; }
};

// Runs body(notes) in a forked child with standard input from /dev/null and
// standard output and error in files; the child ends with 0 when the body
// returns.  The child leaves no core image of its own, nor does the copy the
// signal handler forks from it.
template <typename F>
ChildEnd in_child(F&& body) {
    vt::TempDir d;
    const std::string out = d.file("out"), err = d.file("err"), notes = d.file("notes");
    // Text still buffered at the fork would exist in both processes, and the child's own flush
    // would then write it into the output file that tests expect to be empty.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Codes 120 and 121 mark a child that failed in its preparations, so that this is not
        // taken for a result of the body.
        if (in < 0 || o < 0 || e < 0)
            _exit(120);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        struct rlimit none{0, 0};
        // Both settings pass on to processes the child forks. The limit of 0 stops core files, but
        // Linux does not apply it when cores are piped to a program; clearing the dumpable flag
        // covers that case too.
        setrlimit(RLIMIT_CORE, &none);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        FILE* nf = std::fopen(notes.c_str(), "w");
        if (nf == nullptr)
            _exit(121);
        Notes n(nf);
        body(n);
        std::fflush(nullptr);
        // _exit runs no destructors and no exit handlers, so the child does not tear down the
        // temporary directory and test state it shares by copy with the parent.
        _exit(0);
    }
    int st = 0;
    // An interrupted wait would leave st at 0, which decodes as a normal exit with code 0, so the
    // wait is repeated until it is no longer interrupted.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ChildEnd r;
    if (WIFEXITED(st)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.term_sig = WTERMSIG(st);
    }
    r.out = vt::read_file(out);
    r.err = vt::read_file(err);
    std::string text = vt::read_file(notes);
    std::size_t pos = 0;
    // Takes one line per turn. For "armed=1\nstatus=0\n" the first line end is at 7, the pair
    // armed and 1 is stored, and pos moves to 8. Without a final line end substr takes the rest
    // and pos goes to the end. A key written twice keeps its last value.
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            r.notes[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return r;
}

// Starts the engine in the child with the given signal log.
void start_engine(const std::optional<std::string>& signal_log) {
    // The variable is removed when no log is given, since the child would otherwise inherit one
    // set around the test program.
    if (signal_log)
        setenv("VORN_SIGNAL_LOG", signal_log->c_str(), 1);
    else
        unsetenv("VORN_SIGNAL_LOG");
    // The zone is set before the engine starts, so that start-up already sees it.
    setenv("TZ", LOG_ZONE, 1);
    vt::engine_init();
    com->detached = 1;
}

// Level functions and clean-ups of the children.
int g_sig = SIGSEGV;
// Stays 0 as long as the handler leaves by a jump. It is volatile so that the store after raise is
// really made if control does come back.
volatile int g_after_raise = 0;
// Starts at 0, a level number the test does not expect, so a clean-up that never ran shows.
uint32_t g_cleaned_level = 0;

// raise delivers the signal to the calling thread before it returns, so the next statement runs
// only if the handler returned normally.
void raise_fault(void*) {
    raise(g_sig);
    g_after_raise = 1;
}
void note_cleanup(uint32_t level) { g_cleaned_level = level; }
// Faults while a level is being released rather than while its function runs; the handler must
// treat this as fatal.
void raise_in_cleanup(uint32_t) { raise(g_sig); }

uint32_t g_inner_status = 0;
uint32_t g_mark_after_inner = 0;
// Runs as the function of an outer level and opens a second one inside it. The scope mark is 1
// outside all levels and 2 in the outer one, so reading 2 afterwards shows that the fault unwound
// the inner level and left the outer one standing.
void outer_level(void*) {
    g_inner_status = os_trap(TRAP_KIND_PLAIN, raise_fault, nullptr, nullptr);
    g_mark_after_inner = com->mark_scope;
}

// Reaps the copy the handler forked for the core image; its end signal.
int reap_core_copy() {
    int st = 0;
    pid_t p;
    // Waits for any child, so each catch has to be followed by its own call; otherwise the next
    // call could return the copy of an earlier fault.
    while ((p = waitpid(-1, &st, 0)) < 0 && errno == EINTR) {
    }
    if (p < 0)
        return -1;
    // A plain exit is moved up by 1000 so that it cannot be mistaken for a signal: exit code 6
    // gives 1006, while an abort gives 6. No child at all gives -1.
    return WIFSIGNALED(st) ? WTERMSIG(st) : 1000 + WEXITSTATUS(st);
}

// The log entries that a signal caught between t0 and t1 may have written:
// "Signal %d caught at %s (pid = %d)\n" with ctime's text, in LOG_ZONE.
std::vector<std::string> entries_between(int sig, long long pid, time_t t0, time_t t1) {
    vt::ScopedEnv tz("TZ", LOG_ZONE);
    // ctime_r need not look at TZ itself, so the new zone has to be loaded before the loop formats
    // any time.
    tzset();
    std::vector<std::string> v;
    // The handler reads the clock at an unknown moment within the range, so each second gets a
    // candidate, both ends included: 100 to 102 gives three.
    for (time_t t = t0; t <= t1; ++t) {
        char c[64];
        ctime_r(&t, c);
        // The text from ctime_r brings its own line end. For signal 11, pid 41 and time 994689005
        // the entry reads "Signal 11 caught at Tue Jul 10 00:00:05 2001", and " (pid = 41)"
        // follows on a second line; the zone lies 9:30 east of UTC.
        v.push_back("Signal " + std::to_string(sig) + " caught at " + c + " (pid = " + std::to_string(pid) + ")\n");
    }
    return v;
}

// Reloads the zone at the end of the test. Giving TZ its old value back does not change what the C
// library loaded at the last tzset.
struct TzReset {
    ~TzReset() { tzset(); }
};

// Strips one of the candidates from the front of text; false when none is there.
bool take_entry(std::string& text, const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
        // A text shorter than the candidate simply compares unequal. A match is cut off, so that
        // the next call looks at the following entry.
        if (text.compare(0, c.size(), c) == 0) {
            text.erase(0, c.size());
            return true;
        }
    }
    return false;
}

struct SigKind {
    const char* name;
    int sig;
    const char* fatal_text;
};
const SigKind KINDS[] = {{"SIGSEGV", SIGSEGV, SEGV_TEXT}, {"SIGBUS", SIGBUS, BUS_TEXT}};

// Each signal is raised twice in one child: first in a single level, then, after re-arming, in a
// level nested in another. The body changes only the child's memory, so results reach the parent
// through the notes alone.
TEST(SignalCatch, ArmedFaultEndsTheLevelWith37AndIsLogged) {
    TzReset tz_reset;
    for (const SigKind& k : KINDS) {
        SCOPED_TRACE(k.name);
        vt::TempDir d;
        const std::string log = d.file("signal.log");
        ChildEnd c = in_child([&](Notes& n) {
            start_engine(log);
            g_sig = k.sig;
            n.put("pid", getpid());
            n.put("armed", sig_handler_ready);
            // t0 and t1 enclose the first catch, t1 and t2 the second; the parent builds the
            // possible log entries from these bounds.
            n.put("t0", time(nullptr));
            n.put("status", os_trap(TRAP_KIND_PROCESS, raise_fault, nullptr, note_cleanup));
            n.put("t1", time(nullptr));
            n.put("after_raise", g_after_raise);
            n.put("cleaned_level", g_cleaned_level);
            n.put("armed_after", sig_handler_ready);
            n.put("mark_after", com->mark_scope);
            n.put("proc_after", com->proc_scope);
            sigset_t cur;
            // With a null set this call only reads the mask. A signal is blocked while its handler
            // runs, and a jump that did not restore the mask would leave it blocked, so that a
            // later fault could not be caught.
            sigprocmask(SIG_BLOCK, nullptr, &cur);
            n.put("blocked_after", sigismember(&cur, k.sig));
            // The first copy is reaped before the second fault, so that core_copy2 can only
            // describe the second copy.
            n.put("core_copy", reap_core_copy());

            // Re-armed: a fault in an inner level ends that level only.
            ss_reset_sig_handler();
            n.put("rearmed", sig_handler_ready);
            n.put("outer", os_trap(TRAP_KIND_PROCESS, outer_level, nullptr, nullptr));
            n.put("inner", g_inner_status);
            n.put("mark_after_inner", g_mark_after_inner);
            n.put("armed_after2", sig_handler_ready);
            n.put("t2", time(nullptr));
            n.put("core_copy2", reap_core_copy());
        });
        // Stops here if the child was killed, because the notes would then break off early and the
        // checks below would only add noise.
        ASSERT_TRUE(c.exited) << "child ended by signal " << c.term_sig << "\n" << c.out << c.err;
        EXPECT_EQ(c.exit_code, 0) << c.out << c.err;
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, "");

        EXPECT_EQ(c.note("armed"), 1);
        EXPECT_EQ(c.note("status"), TRAP_SIGNAL);
        EXPECT_EQ(c.note("after_raise"), 0);
        // The mark outside all levels is 1, so the first level opened is number 2.
        EXPECT_EQ(c.note("cleaned_level"), 2) << "the level's clean-up runs after the jump";
        EXPECT_EQ(c.note("armed_after"), 0) << "a handled signal disarms";
        EXPECT_EQ(c.note("mark_after"), 1);
        EXPECT_EQ(c.note("proc_after"), 1);
        EXPECT_EQ(c.note("blocked_after"), 0) << "the jump restores the signal mask";
        EXPECT_EQ(c.note("core_copy"), SIGABRT) << "the copy for the core image aborts";

        EXPECT_EQ(c.note("rearmed"), 1);
        EXPECT_EQ(c.note("inner"), TRAP_SIGNAL);
        EXPECT_EQ(c.note("mark_after_inner"), 2) << "the outer level goes on";
        EXPECT_EQ(c.note("outer"), TRAP_NORMAL);
        EXPECT_EQ(c.note("armed_after2"), 0);
        EXPECT_EQ(c.note("core_copy2"), SIGABRT);

        // Two entries, each with two line ends (ctime's and the entry's).
        std::string text = vt::read_file(log);
        const std::string all = text;
        const long long pid = c.note("pid");
        // The entries are taken in the order of the faults, which also proves that the second was
        // added behind the first.
        EXPECT_TRUE(take_entry(text, entries_between(k.sig, pid, c.note("t0"), c.note("t1")))) << all;
        EXPECT_TRUE(take_entry(text, entries_between(k.sig, pid, c.note("t1"), c.note("t2")))) << all;
        // Both entries have been cut off by now, so any remainder would be an entry too many.
        EXPECT_EQ(text, "") << all;
        struct stat st;
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// The log is a side matter: whether it can be written or not, the fault must still end the level
// with TRAP_SIGNAL, leave the handler disarmed and print nothing.
TEST(SignalCatch, SignalLogVariants) {
    vt::TempDir d;
    const std::string target = d.file("target.log");
    vt::write_file(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), d.file("link.log").c_str()), 0);
    const std::string existing = d.file("existing.log");
    vt::write_file(existing, "earlier entry\n");

    // An empty optional leaves VORN_SIGNAL_LOG unset in the child.
    struct Case {
        const char* name;
        std::optional<std::string> log;
    } cases[] = {
        {"log in a missing directory", d.file("no/such/dir/signal.log")},
        {"log that is a symbolic link", d.file("link.log")},
        {"no log named", std::nullopt},
        {"existing log", existing},
    };
    for (const Case& cs : cases) {
        ChildEnd c = in_child([&](Notes& n) {
            start_engine(cs.log);
            g_sig = SIGSEGV;
            n.put("status", os_trap(TRAP_KIND_PROCESS, raise_fault, nullptr, nullptr));
            n.put("armed_after", sig_handler_ready);
        });
        ASSERT_TRUE(c.exited) << cs.name << ": child ended by signal " << c.term_sig << "\n" << c.out << c.err;
        EXPECT_EQ(c.exit_code, 0) << cs.name;
        EXPECT_EQ(c.note("status"), TRAP_SIGNAL) << cs.name;
        EXPECT_EQ(c.note("armed_after"), 0) << cs.name;
        EXPECT_EQ(c.out, "") << cs.name;
        EXPECT_EQ(c.err, "") << cs.name;
    }
    // The first missing directory on the path was not created for the sake of the log.
    EXPECT_FALSE(vt::file_exists(d.file("no")));
    EXPECT_EQ(vt::read_file(target), "keep\n") << "the log is never opened through a link";
    const std::string after = vt::read_file(existing);
    // rfind with position 0 tests for a prefix: the old line must still come first and the new
    // entry directly behind it. SIGSEGV is 11 on Linux.
    EXPECT_EQ(after.rfind("earlier entry\nSignal 11 caught at ", 0), 0u) << after;
}

// A fault the handler must not turn into a jump: the fatal report on
// standard output, then the process aborts.
TEST(SignalFatal, DisarmedFaultReportsAndAborts) {
    // The situations in which no jump is allowed: the handler is disarmed, there is no level to
    // jump to, the level is already being released, or the signal is not one that gets caught.
    enum How { AFTER_CATCH, NO_LEVEL, IN_RELEASE, OTHER_SIGNAL };
    struct Case {
        const char* name;
        How how;
        int sig;
        std::string text;
    } cases[] = {
        {"SIGSEGV after a catch without re-arming", AFTER_CATCH, SIGSEGV, SEGV_TEXT},
        {"SIGBUS after a catch without re-arming", AFTER_CATCH, SIGBUS, BUS_TEXT},
        {"SIGSEGV outside any level", NO_LEVEL, SIGSEGV, SEGV_TEXT},
        {"SIGBUS outside any level", NO_LEVEL, SIGBUS, BUS_TEXT},
        {"SIGSEGV while a level is released", IN_RELEASE, SIGSEGV, SEGV_TEXT},
        {"another signal", OTHER_SIGNAL, SIGFPE,
         "An unrecoverable error has occurred (signal number " + std::to_string(SIGFPE) + "), VORN will now exit"},
    };
    for (const Case& cs : cases) {
        vt::TempDir d;
        const std::string log = d.file("signal.log");
        ChildEnd c = in_child([&](Notes& n) {
            start_engine(log);
            g_sig = cs.sig;
            switch (cs.how) {
            case AFTER_CATCH:
                // The first fault is caught and disarms the handler. As nothing re-arms it, the
                // same fault in a fresh level must abort.
                n.put("first", os_trap(TRAP_KIND_PROCESS, raise_fault, nullptr, nullptr));
                reap_core_copy();
                os_trap(TRAP_KIND_PROCESS, raise_fault, nullptr, nullptr);
                break;
            case NO_LEVEL:
                n.put("armed", sig_handler_ready);
                n.put("mark", com->mark_scope);
                raise(cs.sig);
                break;
            // The level's function returns at once, so the fault comes from the clean-up of a
            // level that ended normally.
            case IN_RELEASE: os_trap(TRAP_KIND_PROCESS, [](void*) {}, nullptr, raise_in_cleanup); break;
            // The handler is called directly, so the row does not depend on it being installed for
            // this signal.
            case OTHER_SIGNAL: signal_handler(cs.sig); break;
            }
            // Reached only if the fault neither jumped out nor ended the process; the parent
            // requires this note to be missing.
            n.put("went_on", 1);
        });
        EXPECT_FALSE(c.exited) << cs.name << ": exited with " << c.exit_code << "\n" << c.out << c.err;
        EXPECT_EQ(c.term_sig, SIGABRT) << cs.name;
        // Compares the complete output, so the report must appear once and with nothing around it.
        EXPECT_EQ(c.out, vt::report_text("SSUNIX", cs.text)) << cs.name;
        EXPECT_FALSE(c.has("went_on")) << cs.name;
        const std::string entries = vt::read_file(log);
        if (cs.how == AFTER_CATCH) {
            EXPECT_EQ(c.note("first"), TRAP_SIGNAL) << cs.name;
            // Only the caught signal is logged.
            EXPECT_EQ(entries.rfind("Signal " + std::to_string(cs.sig) + " caught at ", 0), 0u) << cs.name;
            // The search starts at 1 to pass over the entry at the front; any further "Signal"
            // would belong to the fatal fault.
            EXPECT_EQ(entries.find("Signal", 1), std::string::npos) << cs.name << ": " << entries;
        } else {
            EXPECT_EQ(entries, "") << cs.name;
        }
        if (cs.how == NO_LEVEL) {
            // The handler was armed and the mark stood at 1, so it is the missing level, not
            // disarming, that made the fault fatal.
            EXPECT_EQ(c.note("armed"), 1) << cs.name;
            EXPECT_EQ(c.note("mark"), 1) << cs.name;
        }
    }
}

TEST(SignalSetup, HandlerInstalledAndArmedAtStart) {
    EXPECT_EQ(ss_unix_init(), 1);
    EXPECT_EQ(sig_handler_ready, 1);
    for (int sig : {SIGSEGV, SIGBUS}) {
        struct sigaction cur;
        // A null new action makes sigaction report the current one without changing it.
        ASSERT_EQ(sigaction(sig, nullptr, &cur), 0);
        EXPECT_EQ(cur.sa_handler, &signal_handler) << sig;
        // With no flags the handler gets just the signal number, and the signal stays blocked
        // while it runs.
        EXPECT_EQ(cur.sa_flags & ~SA_RESTORER, 0) << sig;
        EXPECT_TRUE(sigisemptyset(&cur.sa_mask)) << sig;
    }
    // Cleared by hand first, so that the 1 found afterwards must come from the reset.
    sig_handler_ready = 0;
    ss_reset_sig_handler();
    EXPECT_EQ(sig_handler_ready, 1);
    // Starts the engine afresh, so that later tests do not depend on what was changed here.
    vt::engine_init();
}

// ---------------------------------------------------------------------------
// Host information and error texts.
// ---------------------------------------------------------------------------

TEST(HostInfo, TypeAndNodeName) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    struct Case {
        const char* name;
        std::optional<std::string> pst;
        std::string type;
    } cases[] = {
        {"default host type", std::nullopt, "LINUX"},
        {"PST1140 names the type", "AIX 5L", "AIX 5L"},
    };
    for (const Case& c : cases) {
        vt::ScopedEnv pst("PST1140", c.pst);
        char a_text[] = "left over", b_text[] = "left over";
        // Both buffers go in with length 9, so the zero lengths checked below must have been set
        // by the call.
        len_buf a{9, a_text}, b{9, b_text}, type{}, node{};
        ASSERT_EQ(ss_host_info(&a, &b, &type, &node), 1) << c.name;
        EXPECT_EQ(a.len, 0) << c.name;
        EXPECT_EQ(b.len, 0) << c.name;
        ASSERT_NE(type.text, nullptr) << c.name;
        EXPECT_EQ(std::string(type.text, type.len), c.type) << c.name;
        ASSERT_NE(node.text, nullptr) << c.name;
        EXPECT_EQ(std::string(node.text, node.len), u.nodename) << c.name;
    }
}

// Numbers without a system text, whether too large or negative, get a substitute text that names
// the number.
TEST(HostInfo, ErrorTexts) {
    struct Case {
        int err;
        std::string text;
    } cases[] = {
        {0, std::strerror(0)},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {100000, "No message string for #100000"},
        {-1, "No message string for #-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(ss_msg(c.err)), c.text) << c.err;
}

// ---------------------------------------------------------------------------
// The debug log.
// ---------------------------------------------------------------------------

TEST(DebugLog, WrittenForClassesInTheMask) {
    // A message is written when its class and the mask share at least one bit. The prefix decides
    // the base of the mask: "10" is 8 + 2, "0x10" is 16 and "010" is 8. Mask 6 and class 3 share
    // bit 2, so that row is written.
    struct Case {
        const char* name;
        bool log;
        std::optional<std::string> code;
        uint32_t cls;
        bool written;
    } cases[] = {
        {"class in a decimal mask", true, "2", 2, true},
        {"class outside the mask", true, "2", 4, false},
        {"decimal 10 holds 2", true, "10", 2, true},
        {"decimal 10 holds 8", true, "10", 8, true},
        {"decimal 10 lacks 4", true, "10", 4, false},
        {"hexadecimal mask", true, "0x2", 2, true},
        {"hexadecimal 0x10 holds 16", true, "0x10", 16, true},
        {"hexadecimal 0x10 lacks 2", true, "0x10", 2, false},
        {"octal 010 holds 8", true, "010", 8, true},
        {"octal 010 lacks 2", true, "010", 2, false},
        {"a class sharing one bit", true, "6", 3, true},
        {"no mask", true, std::nullopt, 2, false},
        {"no log", false, "0x2", 2, false},
    };
    for (const Case& c : cases) {
        vt::TempDir d;
        const std::string path = d.file("ss.log");
        if (c.log)
            vt::write_file(path, "from an earlier run\n");
        {
            vt::ScopedEnv log("VORN_SS_LOG", c.log ? std::optional<std::string>(path) : std::nullopt);
            vt::ScopedEnv code("VORN_SS_CODE", c.code);
            // Must come after both variables are set, since log and mask take effect at engine
            // start.
            vt::engine_init();
            dbg_log(c.cls, "dynamic load of %s ok (handle = %d)\n", "libx.so", 7);
            // Flushed at once: readable while the log is still open.
            const std::string text = vt::read_file(path);
            if (!c.log)
                EXPECT_FALSE(vt::file_exists(path)) << c.name;
            else if (c.written)
                EXPECT_EQ(text, "dynamic load of libx.so ok (handle = 7)\n") << c.name;
            else
                EXPECT_EQ(text, "") << c.name << ": the log is emptied at start and nothing written";
        }
        // Both variables are back to their former values here, so this start detaches the engine
        // from the log before the directory goes away.
        vt::engine_init();
    }
}

TEST(DebugLog, CreatedForTheOwnerOnly) {
    vt::TempDir d;
    const std::string path = d.file("new.log");
    {
        vt::ScopedEnv log("VORN_SS_LOG", path);
        vt::ScopedEnv code("VORN_SS_CODE", "1");
        vt::engine_init();
        dbg_log(1, "one\n");
        dbg_log(1, "two %d\n", 2);
    }
    vt::engine_init();
    EXPECT_EQ(vt::read_file(path), "one\ntwo 2\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---------------------------------------------------------------------------
// Small services.
// ---------------------------------------------------------------------------

TEST(SmallServices, TrimBlanks) {
    // The result is the length of the kept text plus one: "abc" gives 4 and an empty text 1.
    // Blanks go everywhere, inside the text too, but a tab stays.
    struct Case {
        const char* text;
        const char* kept;
        int result;
    } cases[] = {
        {"   ", "", 1}, {"a b c", "abc", 4}, {"", "", 1}, {"abc", "abc", 4}, {"  x  ", "x", 2}, {"a\tb", "a\tb", 4},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(trim_blanks(buf), c.result) << '"' << c.text << '"';
        EXPECT_STREQ(buf, c.kept) << '"' << c.text << '"';
    }
}

TEST(SmallServices, YieldWithoutAClient) {
    ASSERT_EQ(com->client_fd, 0);
    EXPECT_EQ(ss_yield(), 1);
}

TEST(SmallServices, YieldEndsTheEngineWhenTheClientIsGone) {
    // Runs in a child because ss_yield is expected to end the whole process, with code 9, instead
    // of returning.
    ChildEnd c = in_child([](Notes& n) {
        com->client_fd = 5;
        ss_yield();
        n.put("went_on", 1);
    });
    ASSERT_TRUE(c.exited) << "signal " << c.term_sig;
    EXPECT_EQ(c.exit_code, 9);
    EXPECT_FALSE(c.has("went_on"));
}

TEST(SmallServices, LogoutEndsWith127) {
    // If ss_logout returned, in_child would end the child with 0, so 127 can only come from the
    // call itself.
    ChildEnd c = in_child([](Notes&) { ss_logout(); });
    ASSERT_TRUE(c.exited) << "signal " << c.term_sig;
    EXPECT_EQ(c.exit_code, 127);
}

TEST(SmallServices, SleepWaitsAtLeastTheSeconds) {
    // The steady clock is not moved by changes to the system time, which could make the wait look
    // shorter or longer.
    auto t0 = std::chrono::steady_clock::now();
    ss_sleep(1);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 1000);
    ss_sleep(0);
}

}  // namespace
