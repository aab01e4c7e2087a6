// Host layer: dynamic libraries and calls by argument vector, commands and
// background jobs, host lists and file resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/bi.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"
#include "tests/support/test_support.h"

namespace {

// Splits at line ends. A final newline adds no empty element, so "a\n" and "a" both give one line,
// and an empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

// Matches a text against a pattern in which "*" stands for any run of
// characters and "#" for a number (decimal or hexadecimal, signed or "0x").
bool like(const char* s, const char* p) {
    // The pattern has to use up the whole text, so a match is anchored at both ends unless the
    // pattern begins or ends with "*".
    if (*p == '\0')
        return *s == '\0';
    if (*p == '*') {
        // The rest of the pattern is tried at each position, the terminator included, before the
        // end test. That lets "*" stand for an empty run and lets a final "*" match what is left.
        for (const char* t = s;; ++t) {
            if (like(t, p + 1))
                return true;
            if (*t == '\0')
                return false;
        }
    }
    if (*p == '#') {
        // Takes at least one character, since t moves on before the rest is tried. With "12)"
        // against "#)" the try after "1" fails and the one after "12" succeeds. The test for the
        // terminator is needed because strchr also finds the '\0' that ends its set.
        for (const char* t = s; *t != '\0' && std::strchr("-0123456789abcdefx", *t) != nullptr;)
            if (like(++t, p + 1))
                return true;
        return false;
    }
    // At the end of the text *s is '\0' and differs from any literal pattern character, so the
    // recursion stops before it reads past the text.
    return *s == *p && like(s + 1, p + 1);
}
bool like(const std::string& s, const std::string& p) { return like(s.c_str(), p.c_str()); }

// Counts by walking the links, so a library entered twice would be counted twice. The tests use
// this to prove that a repeated load adds no entry.
std::size_t list_size(const ut_lst& l) {
    std::size_t n = 0;
    for (auto* e = static_cast<ss_lib*>(l.first); e != nullptr; e = static_cast<ss_lib*>(e->link.next))
        ++n;
    return n;
}

std::size_t fn_count(const ss_lib* lib) {
    std::size_t n = 0;
    for (auto* f = static_cast<ss_fn*>(lib->fns.first); f != nullptr; f = static_cast<ss_fn*>(f->link.next))
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Dynamic libraries.
// ---------------------------------------------------------------------------

const std::string kLib = VORN_TESTLIB;

// The result points into the string's own storage. The string must outlive the len_buf and must
// not be changed while it is in use. The length is narrowed to 16 bits, so texts must stay below
// 65536 bytes.
len_buf text_of(std::string& s) { return len_buf{static_cast<uint16_t>(s.size()), s.data()}; }

// The library entries live in the session's general pool, which a new start
// of the engine releases: every test leaves the list empty.
void unload_all() {
    // Starts again from the head each round instead of following a link, because unloading takes
    // the entry it would have to follow out of the list.
    while (ss_lib_list.first != nullptr)
        ss_unload_lib(static_cast<ss_lib*>(ss_lib_list.first));
}

class DynLib : public testing::Test {
protected:
    // ss_lib_list is global, so it is emptied on both sides of a test: entries left by other code
    // can't disturb the counts here, and none stay behind for a later engine start.
    void SetUp() override { unload_all(); }
    void TearDown() override { unload_all(); }

    // Loads through the "library,function" text form. A failure is recorded but does not stop the
    // test, so callers check the returned address before they use it.
    void* load(const std::string& fn) {
        std::string t = kLib + "," + fn;
        len_buf lb = text_of(t);
        void* addr = nullptr;
        EXPECT_EQ(ss_dyn_load(&lb, &addr), 1) << t;
        return addr;
    }
};

// What vorn_testlib_mix16 computes from its 16 arguments.
uint64_t mix16(const uintptr_t (&a)[16]) {
    // Each value is mixed into a running product, so the result depends on the position of an
    // argument as well as on its value. The steps must stay the same as those in the test library,
    // or the comparison of results fails.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uintptr_t v : a) {
        h = (h ^ static_cast<uint64_t>(v)) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    return h;
}

TEST_F(DynLib, CallsPassTheFirstSixteenValuesAndZerosForTheRest) {
    void* fn = load("vorn_testlib_mix16");
    ASSERT_NE(fn, nullptr);
    void* seen_addr = load("vorn_testlib_seen");
    ASSERT_NE(seen_addr, nullptr);
    // This symbol is data, not a function: the array where the test library keeps the arguments of
    // its last call. The address is valid only while the library stays loaded.
    auto* seen = static_cast<const uintptr_t*>(seen_addr);

    // Pointer-sized values: every one has bits above the low 32.
    uintptr_t values[SS_MAX_ARGS];
    // The first value is 0x100DEAD0000 and the sixteenth 0x1000DEAD000F. An argument cut to 32
    // bits would lose its upper part and no longer match.
    for (int i = 0; i < SS_MAX_ARGS; ++i)
        values[i] = (static_cast<uintptr_t>(i + 1) << 40) | (0xDEAD0000u + static_cast<uintptr_t>(i));

    struct Row {
        const char* name;
        uint32_t count;
    } rows[] = {{"no arguments", 0}, {"three", 3}, {"sixteen", 16}, {"twenty, the rest ignored", 20}};
    for (const Row& r : rows) {
        ss_argv args;
        args.count = r.count;
        // All slots are filled whatever the count is. If the call ignored the count, non-zero
        // values would turn up where zeros are expected.
        for (int i = 0; i < SS_MAX_ARGS; ++i)
            args.v[i] = values[i];
        // With a count of 3 this holds three values and thirteen zeros; with 20 it holds the first
        // sixteen values, and the last four must have no effect.
        uintptr_t want[16] = {};
        for (uint32_t i = 0; i < 16 && i < r.count; ++i)
            want[i] = values[i];
        int64_t got = ss_call(&args, fn);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(seen[i], want[i]) << r.name << ": argument " << i;
        EXPECT_EQ(static_cast<uint64_t>(got), mix16(want)) << r.name;
        // This calls the function a second time. The results can be compared because the hash
        // depends on the arguments alone.
        EXPECT_EQ(os_call(&args, fn, 0), got) << r.name << ": os_call passes the result on";
    }

    // The whole 64-bit result reaches the caller.
    void* c = load("vorn_testlib_constant");
    ASSERT_NE(c, nullptr);
    ss_argv none;
    // The value is negative and needs more than 32 bits, so both a cut result and a lost sign
    // would show.
    EXPECT_EQ(ss_call(&none, c), -0x123456789ABCDEFll);
}

TEST_F(DynLib, ALibraryIsLoadedOnceAndAFunctionResolvedOnce) {
    // Splits the library path at its last "/" so that it can be put together again from directory
    // and name. The configured path must therefore contain a "/".
    const std::size_t slash = kLib.rfind('/');
    const std::string dir = kLib.substr(0, slash), name = kLib.substr(slash + 1);

    ss_lib* a = ss_load_lib(nullptr, kLib.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->path), kLib);
    // A directory with or without its final "/" names the same path.
    EXPECT_EQ(ss_load_lib(dir.c_str(), name.c_str()), a);
    // Comparing pointers proves that the existing entry was found. Comparing paths would also pass
    // for a second entry of the same name.
    EXPECT_EQ(ss_load_lib((dir + "/").c_str(), name.c_str()), a);
    EXPECT_EQ(list_size(ss_lib_list), 1u);

    void* f1 = ss_load_fn(a, "vorn_testlib_calls");
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(ss_load_fn(a, "vorn_testlib_calls"), f1);
    EXPECT_EQ(fn_count(a), 1u);
    EXPECT_EQ(std::string(static_cast<ss_fn*>(a->fns.first)->name), "vorn_testlib_calls");

    // Through the text form, with trailing blanks cut: the same entries.
    std::string t = kLib + ",vorn_testlib_calls   ";
    // The blanks are part of the counted length, so it is ss_dyn_load that has to drop them before
    // it looks up the function.
    len_buf lb = text_of(t);
    void* f2 = nullptr;
    EXPECT_EQ(ss_dyn_load(&lb, &f2), 1);
    EXPECT_EQ(f2, f1);
    EXPECT_EQ(list_size(ss_lib_list), 1u);
    EXPECT_EQ(fn_count(a), 1u);

    ss_argv none;
    // The function counts its own calls inside the library. Getting 1 first relies on the library
    // having been opened afresh, which the unload in SetUp provides.
    EXPECT_EQ(ss_call(&none, f1), 1);
    EXPECT_EQ(ss_call(&none, f1), 2);
}

TEST_F(DynLib, FreeUnloadsAndTheNextLoadOpensTheLibraryAgain) {
    void* f = load("vorn_testlib_calls");
    ASSERT_NE(f, nullptr);
    ss_argv none;
    EXPECT_EQ(ss_call(&none, f), 1);
    EXPECT_EQ(ss_call(&none, f), 2);

    std::string t = kLib + ",vorn_testlib_calls";
    len_buf lb = text_of(t);
    // The text names one function, yet the library is released as a whole together with its
    // function entries. The address in f must not be called after this.
    EXPECT_EQ(ss_dyn_free(&lb), 1);
    EXPECT_EQ(ss_lib_list.first, nullptr);

    // Opened again: a new entry, and the library's own state starts afresh.
    void* again = load("vorn_testlib_calls");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(list_size(ss_lib_list), 1u);
    // The counter is back at 1 although it had reached 2, which shows that the library was really
    // closed and not merely taken off the list.
    EXPECT_EQ(ss_call(&none, again), 1);
}

TEST_F(DynLib, FailuresGiveNothingAndLeaveTheListAlone) {
    struct Row {
        const char* name;
        std::string text;
        // A function that is not found leaves its library loaded and listed, so that row expects
        // one entry. Where the library itself can't be opened or no comma is given, nothing is
        // added.
        std::size_t libs_after;  // entries in the list afterwards
    } rows[] = {
        {"no comma", kLib, 0},
        {"no comma, only a function name", std::string("vorn_testlib_calls"), 0},
        {"unknown library", std::string("/nonexistent/libvorn_none.so,fn"), 0},
        {"unknown function", kLib + ",vorn_testlib_none", 1},
        {"empty text", std::string(), 0},
    };
    for (Row& r : rows) {
        // Empties the list for each row, so that libs_after counts only what this row's load
        // added.
        unload_all();
        len_buf lb = text_of(r.text);
        void* addr = nullptr;
        EXPECT_EQ(ss_dyn_load(&lb, &addr), 0) << r.name;
        EXPECT_EQ(addr, nullptr) << r.name;
        EXPECT_EQ(list_size(ss_lib_list), r.libs_after) << r.name;
    }
    unload_all();

    std::string no_comma = kLib;
    len_buf lb = text_of(no_comma);
    EXPECT_EQ(ss_dyn_free(&lb), 0);
    std::string unknown = "/nonexistent/libvorn_none.so,fn";
    lb = text_of(unknown);
    EXPECT_EQ(ss_dyn_free(&lb), 0);

    EXPECT_EQ(ss_load_lib(nullptr, "/nonexistent/libvorn_none.so"), nullptr);
    EXPECT_EQ(ss_load_lib("/nonexistent", "libvorn_none.so"), nullptr);
    ss_lib* l = ss_load_lib(nullptr, kLib.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(ss_load_fn(l, "vorn_testlib_none"), nullptr);
    // The failed lookup must not leave a function entry behind, or a later lookup of the same name
    // could be answered from the list.
    EXPECT_EQ(fn_count(l), 0u);
}

// The debug log of class 2: VORN_SS_LOG names the file and VORN_SS_CODE the
// classes; both are read when the host layer starts.
class DynLog : public DynLib {
protected:
    // Runs the actions with logging switched on and returns what was logged. The parameter is a
    // plain function pointer, so the lambdas passed in can't capture; they build their texts from
    // kLib inside.
    std::string run_logged(const char* code, void (*actions)()) {
        vt::TempDir dir;
        const std::string log = dir.file("ss.log");
        {
            vt::ScopedEnv l("VORN_SS_LOG", log);
            vt::ScopedEnv c("VORN_SS_CODE", std::string(code));
            // The list has to be empty before the engine starts, since the start releases the pool
            // that holds the entries and would leave ss_lib_list pointing at freed memory.
            unload_all();
            vt::engine_init();
            actions();
            // Has to come before the second start below, for the same reason as the unload above.
            unload_all();
        }
        vt::engine_init();  // the log is closed again
        return vt::read_file(log);
    }
};

// Five calls give six lines: two for the first success, none for the repeat, two for the unknown
// function, two for the unknown library and none for the text without a comma.
TEST_F(DynLog, LoadsAndFailuresAreLoggedForClassTwo) {
    std::string text = run_logged("0x2", [] {
        std::string t = kLib + ",vorn_testlib_calls";
        len_buf lb = text_of(t);
        void* f = nullptr;
        ss_dyn_load(&lb, &f);
        ss_dyn_load(&lb, &f);  // answered from the lists: nothing logged
        std::string bad_fn = kLib + ",vorn_testlib_none";
        lb = text_of(bad_fn);
        ss_dyn_load(&lb, &f);
        std::string bad_lib = "/nonexistent/libvorn_none.so,fn";
        lb = text_of(bad_lib);
        ss_dyn_load(&lb, &f);
        std::string none = "no comma here";
        lb = text_of(none);
        ss_dyn_load(&lb, &f);
    });
    std::vector<std::string> l = lines_of(text);
    ASSERT_EQ(l.size(), 6u) << text;
    EXPECT_TRUE(like(l[0], "dynamic load of " + kLib + " ok (handle = #)")) << l[0];
    EXPECT_EQ(l[1], "load of function vorn_testlib_calls (in " + kLib + ") ok");
    // The failure lines give a number where the success line gives the function's name; the name
    // appears only in the dlerror() text.
    EXPECT_TRUE(like(l[2], "load of function # failed with errno = #")) << l[2];
    EXPECT_TRUE(like(l[3], "load of function # failed with dlerror() returning *vorn_testlib_none*")) << l[3];
    EXPECT_TRUE(like(l[4], "dynamic load of /nonexistent/libvorn_none.so failed with errno = #")) << l[4];
    EXPECT_TRUE(
        like(l[5], "dynamic load of /nonexistent/libvorn_none.so failed with dlerror() returning *libvorn_none.so*"))
        << l[5];
    // lines_of hides whether the last line was ended, so the closing newline is checked on the raw
    // text.
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(DynLog, ReloadAfterFreeIsLoggedAgain) {
    std::string text = run_logged("0x2", [] {
        std::string t = kLib + ",vorn_testlib_calls";
        len_buf lb = text_of(t);
        void* f = nullptr;
        ss_dyn_load(&lb, &f);
        ss_dyn_free(&lb);
        ss_dyn_load(&lb, &f);
    });
    std::vector<std::string> l = lines_of(text);
    // Load, free and load give two lines for each load and none for the free.
    ASSERT_EQ(l.size(), 4u) << text;
    // rfind with position 0 tests for a prefix. The handle that follows may differ between the two
    // loads, so it is left out of the comparison.
    EXPECT_EQ(l[0].rfind("dynamic load of " + kLib + " ok", 0), 0u) << l[0];
    EXPECT_EQ(l[2].rfind("dynamic load of " + kLib + " ok", 0), 0u) << l[2];
    EXPECT_EQ(l[3], l[1]);
}

TEST_F(DynLog, OtherClassesLogNothingHere) {
    // The bits on either side of 0x2, and no bit at all. Both a load that works and one that fails
    // are run, so neither kind of message may appear.
    for (const char* code : {"0x1", "0x4", "0"}) {
        std::string text = run_logged(code, [] {
            std::string t = kLib + ",vorn_testlib_calls";
            len_buf lb = text_of(t);
            void* f = nullptr;
            ss_dyn_load(&lb, &f);
            std::string bad = "/nonexistent/libvorn_none.so,fn";
            lb = text_of(bad);
            ss_dyn_load(&lb, &f);
        });
        EXPECT_EQ(text, "") << "VORN_SS_CODE=" << code;
    }
}

// ---------------------------------------------------------------------------
// Commands.
// ---------------------------------------------------------------------------

TEST(Spawn, MapsTheWaitStatus) {
    // A command ended by a signal gives 0x80 plus the signal number: 0x80 + 9 = 0x89 and 0x80 + 15
    // = 0x8F. An ordinary exit gives its code unchanged, and 127 is the shell's own code for a
    // command it can't find.
    struct Row {
        const char* name;
        std::string cmd;
        uint32_t status;
    } rows[] = {
        {"exit code 3", "exit 3", 3},
        {"success", "true", 0},
        {"killed by SIGKILL", "kill -9 $$", 0x89},
        {"killed by SIGTERM", "kill -15 $$", 0x8F},
        {"unknown command", "vorn_no_such_command_at_all 2>/dev/null", 127},
    };
    for (Row& r : rows) {
        len_buf lb = text_of(r.cmd);
        // A value that no row expects, so a call that returns 1 without setting the status is
        // caught. It is set again before os_spawn for the same reason.
        uint32_t status = 0xDEADBEEF;
        EXPECT_EQ(ss_spawn(&lb, &status), 1) << r.name;
        EXPECT_EQ(status, r.status) << r.name;
        status = 0xDEADBEEF;
        EXPECT_EQ(os_spawn(&lb, &status), 1) << r.name;
        EXPECT_EQ(status, r.status) << r.name << " (os_spawn)";
    }
}

TEST(Spawn, RunsExactlyTheCountedText) {
    vt::TempDir dir;
    // The text goes on beyond its length; only the counted part runs.
    std::string buf = "exit 3; touch " + dir.file("beyond");
    // Six characters cover exactly "exit 3". The length decides where the command ends, not the
    // terminator of the string.
    len_buf lb{6, buf.data()};
    uint32_t status = 0;
    EXPECT_EQ(ss_spawn(&lb, &status), 1);
    EXPECT_EQ(status, 3u);
    EXPECT_FALSE(vt::file_exists(dir.file("beyond")));
}

TEST(Spawn, ACommandLongerThanItsLineIsRefusedNotCut) {
    vt::TempDir dir;
    // Pads the command with a shell comment, so its length changes but its effect does not. The
    // wanted length must not be shorter than the "touch" part, or the unsigned subtraction wraps
    // around.
    auto command = [&](const std::string& marker, std::size_t len) {
        std::string c = "touch " + marker + " #";
        c.append(len - c.size(), 'x');
        return c;
    };
    // The limit lies between 1023 and 1024 characters. A command cut to fit would still run its
    // "touch", since only the padding is lost, so the missing marker tells a refusal from a cut.
    struct Row {
        const char* name;
        std::size_t len;
        int result;
        bool ran;
    } rows[] = {{"1023 characters", 1023, 1, true}, {"1024 characters", 1024, 0, false},
                {"2000 characters", 2000, 0, false}};
    for (const Row& r : rows) {
        // The length is part of the marker's name, so a file made by one row can't be taken for
        // the result of another.
        const std::string marker = dir.file("ran" + std::to_string(r.len));
        std::string c = command(marker, r.len);
        ASSERT_EQ(c.size(), r.len);
        len_buf lb = text_of(c);
        uint32_t status = 0;
        EXPECT_EQ(ss_spawn(&lb, &status), r.result) << r.name;
        EXPECT_EQ(vt::file_exists(marker), r.ran) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Background jobs.
// ---------------------------------------------------------------------------

// A temporary installation with stand-in background-job scripts.  Each
// script writes its own path and then each argument on a line of its own
// into <script>.args and exits with its code; given any other number of
// arguments than eight it leaves a marker.  A command "c" on the PATH leaves
// another marker: it runs only if a shell split a value at its ";".
class Submit : public testing::Test {
protected:
    // The environment is set before the engine starts because the installation path is taken over
    // at the start; the check on com->inst_path confirms it. The scripts must lie in that
    // directory to be found.
    void SetUp() override {
        vornpath_.emplace("VORNPATH", inst_.path());
        // Keeps a script name from the caller's environment out of the tests, so the default
        // vorn_submit runs unless a test names another.
        bg_.emplace("VORN_BG_SCRIPT", std::nullopt);
        const std::string bin = bin_.path();
        vt::write_file(bin + "/c", "#!/bin/sh\ntouch '" + inst_.file("shell-split") + "'\n");
        chmod((bin + "/c").c_str(), 0755);
        const char* old = std::getenv("PATH");
        // The new value is built in full before the variable changes, so the pointer from getenv
        // is still good when it is read. The test directory comes first in the search order.
        path_.emplace("PATH", bin + ":" + (old != nullptr ? old : "/usr/bin:/bin"));
        script("vorn_submit", 5);
        vt::engine_init();
        ASSERT_EQ(std::string(com->inst_path.text, com->inst_path.len), inst_.path());
        // Blank text fields count as not given. A blank in the mode byte would read as 32, which
        // is no valid mode, and the date is binary, so both are set right afterwards.
        sys_.assign(submit_fields::end, ' ');
        set_mode(2);
        set_no_date();
    }
    void TearDown() override {
        // Cleared first, because a test may have pointed it at a vector of its own that no longer
        // exists here. The engine starts again last, once the old environment is back.
        com->user_rec = nullptr;
        path_.reset();
        bg_.reset();
        vornpath_.reset();
        vt::engine_init();
    }

    void script(const std::string& name, int code) {
        const std::string p = inst_.file(name);
        vt::write_file(p, "#!/bin/sh\n"
                          "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.args\"\n"
                          "[ $# -eq 8 ] || touch '" + inst_.file("arg-count") + "'\n"
                          "exit " + std::to_string(code) + "\n");
        chmod(p.c_str(), 0755);
    }
    void set_mode(int m) { put_i8(sys_.data(), submit_fields::mode, static_cast<int8_t>(m)); }
    // A day with all bits set means that no date is given; the hundredths are left as they are.
    void set_no_date() { put_u32(sys_.data(), submit_fields::date, 0xFFFFFFFF); }
    // The date takes two 32-bit numbers, the day and then, four bytes further on, the hundredths
    // of a second since midnight.
    void set_date(uint32_t day, uint32_t hund) {
        put_u32(sys_.data(), submit_fields::date, day);
        put_u32(sys_.data(), submit_fields::date + 4, hund);
    }
    // Text fields are ten bytes, padded with blanks. A longer value would run into the field
    // behind it, so callers must keep to ten characters.
    void set_text(std::size_t off, const std::string& v) {
        std::memset(sys_.data() + off, ' ', 10);
        std::memcpy(sys_.data() + off, v.data(), v.size());
    }
    // Element 0 is the script's own path and the arguments start at 1, so a correct call gives
    // nine lines. A value holding a newline would take up more than one.
    std::vector<std::string> args_of(const std::string& name = "vorn_submit") {
        return lines_of(vt::read_file(inst_.file(name) + ".args"));
    }
    // The account of the real user id, or an empty text if the password database has no entry for
    // it.
    std::string login() {
        const passwd* pw = getpwuid(getuid());
        return pw != nullptr ? pw->pw_name : "";
    }

    vt::TempDir inst_, bin_;
    std::optional<vt::ScopedEnv> vornpath_, bg_, path_;
    std::vector<uint8_t> sys_;
};

TEST_F(Submit, EightArgumentsInOrder) {
    sys_[submit_fields::notify] = '1';
    set_text(submit_fields::priority, "5");
    set_text(submit_fields::queue, "batch");
    // The session name is passed as eight characters padded with blanks; the script must get it
    // with the blanks cut.
    int w = ss_submit("NIGHTLY ", sys_.data());
    // ss_submit returns a wait status, not an exit code, so it has to be taken apart with the wait
    // macros. On Linux an exit with 5 arrives as 0x500.
    ASSERT_TRUE(WIFEXITED(w));
    EXPECT_EQ(WEXITSTATUS(w), 5);
    std::vector<std::string> want = {
        inst_.file("vorn_submit"),
        "-image=" + std::string(ss_prog_path()),
        "-session=NIGHTLY",
        "-mode=SPOOL",
        "-notify=Yes",
        "-date=",
        "-priority=5",
        "-queue=batch",
        "-user=" + login(),
    };
    EXPECT_EQ(args_of(), want);
    EXPECT_FALSE(vt::file_exists(inst_.file("arg-count")));
}

TEST_F(Submit, ModeNotifyAndDateTexts) {
    // Mode -1 gives an empty text and 0 to 4 each have a word. For notify '1' gives Yes, both '0'
    // and 'N' give No, and a blank gives an empty text.
    struct Row {
        const char* name;
        int mode;
        char notify;
        bool dated;
        std::string mode_arg, notify_arg, date_arg;
    } rows[] = {
        {"no mode", -1, ' ', false, "-mode=", "-notify=", "-date="},
        {"mode 0", 0, '1', false, "-mode=INVALID", "-notify=Yes", "-date="},
        {"mode 1", 1, '0', false, "-mode=HOLD", "-notify=No", "-date="},
        {"mode 2", 2, 'N', true, "-mode=SPOOL", "-notify=No", "-date=2001070914300507"},
        {"mode 3", 3, ' ', true, "-mode=KEEP", "-notify=", "-date=2001070914300507"},
        {"mode 4", 4, '1', false, "-mode=ONLINE", "-notify=Yes", "-date="},
    };
    for (const Row& r : rows) {
        set_mode(r.mode);
        sys_[submit_fields::notify] = static_cast<uint8_t>(r.notify);
        // 14:30:05 is 52205 seconds after midnight, so 5220507 hundredths include the .07. The
        // script gets date, time and hundredths run together: 20010709, 143005, 07.
        if (r.dated)
            set_date(730671, 5220507);  // 9 July 2001 14:30:05.07
        else
            set_no_date();
        // Removes the output of the row before; otherwise a script that did not run would pass on
        // old arguments.
        std::remove((inst_.file("vorn_submit") + ".args").c_str());
        int w = ss_submit("S1      ", sys_.data());
        EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 5) << r.name << ": wait status " << w;
        std::vector<std::string> a = args_of();
        ASSERT_EQ(a.size(), 9u) << r.name;
        EXPECT_EQ(a[3], r.mode_arg) << r.name;
        EXPECT_EQ(a[4], r.notify_arg) << r.name;
        EXPECT_EQ(a[5], r.date_arg) << r.name;
        EXPECT_EQ(a[6], "-priority=") << r.name;
        EXPECT_EQ(a[7], "-queue=") << r.name;
    }
}

TEST_F(Submit, ValuesReachTheScriptWithoutAShell) {
    // The two values hold a blank, a ";" and both forms of command substitution. A shell would
    // split the first, which changes the argument count, or run "c"; each leaves a marker that is
    // checked below.
    set_text(submit_fields::queue, "a b;c");
    set_text(submit_fields::priority, "$(c) `c`");
    int w = ss_submit("S2      ", sys_.data());
    ASSERT_TRUE(WIFEXITED(w));
    EXPECT_EQ(WEXITSTATUS(w), 5);
    std::vector<std::string> a = args_of();
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[6], "-priority=$(c) `c`");
    EXPECT_EQ(a[7], "-queue=a b;c");
    EXPECT_FALSE(vt::file_exists(inst_.file("arg-count")));
    EXPECT_FALSE(vt::file_exists(inst_.file("shell-split")));
}

TEST_F(Submit, UserComesFromTheUserRecord) {
    std::vector<uint8_t> user(user_rec::size, ' ');
    std::memcpy(user.data() + user_rec::login.off, "job.owner", 9);
    // com keeps only the pointer, so the vector has to live until the submit call is over. The
    // login field is padded with blanks that must not reach the script.
    com->user_rec = user.data();
    ASSERT_TRUE(WIFEXITED(ss_submit("S3      ", sys_.data())));
    std::vector<std::string> a = args_of();
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8], "-user=job.owner");
}

TEST_F(Submit, ScriptNamedByTheEnvironment) {
    script("site_jobs", 9);
    vt::ScopedEnv name("VORN_BG_SCRIPT", "site_jobs");
    int w = os_submit("S4      ", sys_.data());
    ASSERT_TRUE(WIFEXITED(w));
    EXPECT_EQ(WEXITSTATUS(w), 9);
    std::vector<std::string> a = args_of("site_jobs");
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[0], inst_.file("site_jobs"));
    EXPECT_EQ(a[2], "-session=S4");
    // The named script replaces the default one; it must not run in addition to it.
    EXPECT_FALSE(vt::file_exists(inst_.file("vorn_submit") + ".args"));
}

TEST_F(Submit, AMissingScriptGivesExitCode127) {
    vt::ScopedEnv name("VORN_BG_SCRIPT", "no_such_script");
    int w = ss_submit("S5      ", sys_.data());
    ASSERT_TRUE(WIFEXITED(w));
    // A script that can't be started shows up as a normal exit with 127, the code a shell gives
    // for an unknown command, and not as a separate error result.
    EXPECT_EQ(WEXITSTATUS(w), 127);
}

TEST_F(Submit, AModeOutsideItsRangeIsFatal) {
    // -2 and 5 lie just outside the valid range of -1 to 4; 127 and -128 are the ends of the
    // signed byte that holds the mode.
    for (int mode : {-2, 5, 127, -128}) {
        set_mode(mode);
        std::string out = vt::reports([&] { ss_submit("S6      ", sys_.data()); });
        EXPECT_EQ(out, vt::report_text("SSUNIX", "Invalid SUBMIT MODE value (" + std::to_string(mode) + ")"))
            << "mode " << mode;
        // The mode has to be rejected before the script is started, so no argument file may exist.
        EXPECT_FALSE(vt::file_exists(inst_.file("vorn_submit") + ".args")) << "mode " << mode;
    }
}

// ---------------------------------------------------------------------------
// Host lists.
//
// SS_GET_PRINTERS, SS_GET_USERS and SS_GET_DATA_SOURCES write their records
// through the file manager into the caller's work file; they are tested end
// to end once in-memory files exist.  Here their record producers run with a
// collecting writer.
// ---------------------------------------------------------------------------

struct Collector {
    std::vector<std::vector<uint8_t>> recs;
    bool accept = true;
    // The writer keeps a pointer to this collector, which must stay in place and alive as long as
    // the writer is used. It reads accept at each call, so the flag can be changed after the
    // writer was made.
    ss_list_writer writer() {
        return [this](const uint8_t* rec) {
            // Copies the record, since the producers are handed a single buffer that they fill
            // again for each entry. Refused records are collected as well.
            recs.emplace_back(rec, rec + list_rec::size);
            return accept;
        };
    }
};

std::string name_of(const std::vector<uint8_t>& r) {
    // The name field is 80 bytes padded with blanks. Names that themselves end in blanks can't be
    // told from padded ones.
    std::string n(r.begin() + list_rec::name, r.begin() + list_rec::name + 80);
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    return n;
}

// Checks the half-open range from "from" up to but not including "to"; an empty range counts as
// blank.
bool blank(const std::vector<uint8_t>& r, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (r[i] != ' ')
            return false;
    return true;
}

TEST(HostLists, PrintcapRules) {
    const std::string long_name(100, 'p');
    // A name runs up to the first ":" and keeps its "|" parts. In "a:\", "b:\", "c:", "d:" the
    // line b continues a and c continues b, so only a and d are entries. The backslash of a
    // comment continues nothing, so the line after it is read normally.
    struct Row {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        std::vector<std::string> names;
    } rows[] = {
        {"entry with continuation lines",
         "lp|local printer:\\\n\t:sd=/var/spool/lpd/lp:\\\n\t:lp=/dev/lp0:\n",
         {"lp|local printer"}},
        {"comment holding a colon", "# old|gone:sd=/x:\nreal:\n", {"real"}},
        {"short lines", ":\n\nx\nab:c\n", {"ab"}},
        {"line without a colon", "nocolon here\nhp:x\n", {"hp"}},
        {"continuation lines are skipped even with colons", "a:\\\nb:\\\nc:\nd:\n", {"a", "d"}},
        {"only a record line is continued", "#x:\\\nnext:\n", {"next"}},
        {"several entries", "lp|local:\n# comment\nremote|rp:rm=host:\n", {"lp|local", "remote|rp"}},
        {"last line without line end", "tail|t:x", {"tail|t"}},
        {"name cut at 80", long_name + ":x\n", {long_name.substr(0, 80)}},
        {"missing file", std::nullopt, {"Printer list unavailable... sorry"}},
        {"empty file", "", {"Printer list unavailable... sorry"}},
        {"nothing but skipped lines", "# a:b\nx\n:\n", {"Printer list unavailable... sorry"}},
    };
    for (const Row& r : rows) {
        vt::TempDir dir;
        const std::string path = dir.file("printcap");
        if (r.content)
            vt::write_file(path, *r.content);
        Collector c;
        // Filled with a character other than a blank, so bytes that the producer forgets to clear
        // show up in the check of the rest of the record.
        std::vector<uint8_t> rec(list_rec::size, '#');
        int n = ss_list_printers(path.c_str(), rec.data(), c.writer());
        // The placeholder counts as a record like any other, so a missing or empty file gives 1
        // and not 0.
        EXPECT_EQ(n, static_cast<int>(r.names.size())) << r.name;
        ASSERT_EQ(c.recs.size(), r.names.size()) << r.name;
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            EXPECT_EQ(name_of(c.recs[i]), r.names[i]) << r.name << ", record " << i;
            EXPECT_TRUE(blank(c.recs[i], 0 + r.names[i].size(), list_rec::size))
                << r.name << ", record " << i << ": the rest of the 590 bytes is blank";
        }
    }
}

TEST(HostLists, FailedWritesAreNotCounted) {
    vt::TempDir dir;
    const std::string path = dir.file("printcap");
    vt::write_file(path, "one:\ntwo:\nthree:\n");
    std::vector<uint8_t> rec(list_rec::size);

    Collector refuse;
    refuse.accept = false;
    EXPECT_EQ(ss_list_printers(path.c_str(), rec.data(), refuse.writer()), 0);
    EXPECT_EQ(ss_list_printers(dir.file("none").c_str(), rec.data(), refuse.writer()), 0)
        << "the placeholder record could not be written";

    int calls = 0;
    // Accepts the first and third of the three calls. The result 2 shows that a refused write is
    // left out of the count but does not end the listing.
    auto every_other = [&](const uint8_t*) { return ++calls % 2 == 1; };
    EXPECT_EQ(ss_list_printers(path.c_str(), rec.data(), every_other), 2);

    Collector users;
    users.accept = false;
    EXPECT_EQ(ss_list_users(rec.data(), users.writer()), 0);
    EXPECT_EQ(ss_list_data_sources(rec.data(), users.writer()), 0);
}

struct Account {
    std::string name, gecos;
    char locked;
};

std::vector<Account> accounts_of_getpwent() {
    std::vector<Account> out;
    setpwent();
    // getpwent may reuse its storage at the next call, so the fields are copied into strings at
    // once. A password that starts with "*" marks the account as locked, so "*LK*" gives '1' while
    // "x" and "!" give '0'.
    while (passwd* pw = getpwent())
        out.push_back({pw->pw_name, pw->pw_gecos != nullptr ? pw->pw_gecos : "",
                       pw->pw_passwd != nullptr && pw->pw_passwd[0] == '*' ? '1' : '0'});
    endpwent();
    return out;
}

void expect_user_record(const std::vector<uint8_t>& r, const Account& a, const std::string& where) {
    std::string name(r.begin(), r.begin() + 80);
    std::string desc(r.begin() + list_rec::desc, r.begin() + list_rec::desc + 255);
    // Longer values are expected cut to the field and shorter ones padded with blanks: a
    // description of 300 characters must come back as its first 255.
    std::string want_name = a.name.substr(0, 80), want_desc = a.gecos.substr(0, 255);
    want_name.resize(80, ' ');
    want_desc.resize(255, ' ');
    EXPECT_EQ(name, want_name) << where;
    EXPECT_EQ(desc, want_desc) << where;
    EXPECT_EQ(r[list_rec::locked], static_cast<uint8_t>(a.locked)) << where;
}

TEST(HostLists, UsersAreTheAccountsOfThePasswordDatabase) {
    std::vector<Account> want = accounts_of_getpwent();
    // Without an account the loop below would check nothing and the test would pass for no reason.
    ASSERT_FALSE(want.empty());
    Collector c;
    std::vector<uint8_t> rec(list_rec::size, '#');
    EXPECT_EQ(ss_list_users(rec.data(), c.writer()), static_cast<int>(want.size()));
    ASSERT_EQ(c.recs.size(), want.size());
    // Records and accounts are compared by position, so the list must keep the order in which
    // getpwent returns them.
    for (std::size_t i = 0; i < want.size(); ++i)
        expect_user_record(c.recs[i], want[i], "account " + want[i].name);
}

// The accounts of a password file of the test's own, bind-mounted over
// /etc/passwd in a private mount namespace of a child process.
TEST(HostLists, UsersOfAPrivatePasswordFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    vt::TempDir dir;
    const std::string long_gecos(300, 'g');
    // The rows cover a plain "*", a longer text starting with "*", empty descriptions, "!" which
    // does not count as locked, and a description longer than its field.
    const std::vector<Account> mine = {
        {"vtlocked", "Locked Account,Room 1,,", '1'},
        {"vtstar", "", '1'},
        {"vtopen", "", '0'},
        {"vtbang", "Bang", '0'},
        {"vtlong", long_gecos, '0'},
    };
    vt::write_file(dir.file("passwd"),
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "vtlocked:*:1001:1001:Locked Account,Room 1,,:/home/vtlocked:/bin/sh\n"
                   "vtstar:*LK*:1002:1002::/:/bin/sh\n"
                   "vtopen:x:1003:1003::/:/bin/sh\n"
                   "vtbang:!:1004:1004:Bang:/:/bin/sh\n"
                   "vtlong:x:1005:1005:" + long_gecos + ":/:/bin/sh\n");

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Empties the stdio buffers first, so the child doesn't inherit output that is still waiting
    // and could be written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The order matters: the child first gets its own mount namespace, then makes the mounts
        // private so that nothing spreads back, and only then covers /etc/passwd. Exit code 77
        // tells the parent that this was not possible.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir.file("passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        Collector c;
        std::vector<uint8_t> rec(list_rec::size, '#');
        int32_t n = ss_list_users(rec.data(), c.writer());
        // A short write counts as a failure, since the parent relies on whole records arriving.
        auto put = [&](const void* p, std::size_t len) { return write(fds[1], p, len) == static_cast<ssize_t>(len); };
        bool ok = put(&n, sizeof n);
        for (auto& r : c.recs)
            ok = ok && put(r.data(), r.size());
        // _exit skips destructors and exit handlers, so the child neither touches the directory
        // that the parent still uses nor goes on with the test run.
        _exit(ok ? 0 : 1);
    }
    // The parent has to close its own write end, or the read loop would never see the end of the
    // data.
    close(fds[1]);
    std::string data;
    char buf[4096];
    // Reads to the end before waiting for the child. In the other order a child with more data
    // than the pipe holds would block, and both would wait for ever.
    for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
        data.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_GE(data.size(), sizeof(int32_t));
    int32_t n = 0;
    std::memcpy(&n, data.data(), sizeof n);
    // The data is a 32-bit count followed by that many records of 590 bytes, so six accounts would
    // give 4 + 6 * 590 = 3544 bytes. This check keeps the loop below within the data.
    ASSERT_EQ(data.size(), sizeof n + static_cast<std::size_t>(n) * list_rec::size);
    std::vector<std::vector<uint8_t>> recs;
    for (int32_t i = 0; i < n; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + sizeof n + i * list_rec::size;
        recs.emplace_back(p, p + list_rec::size);
    }
    // Looks the accounts up by name and ignores others, such as root, because the password
    // database may list more than this file holds.
    for (const Account& a : mine) {
        bool found = false;
        for (auto& r : recs) {
            if (name_of(r) == a.name) {
                found = true;
                expect_user_record(r, a, "account " + a.name);
            }
        }
        EXPECT_TRUE(found) << a.name;
    }
}

TEST(HostLists, DataSourcePlaceholder) {
    Collector c;
    std::vector<uint8_t> rec(list_rec::size, '#');
    EXPECT_EQ(ss_list_data_sources(rec.data(), c.writer()), 1);
    ASSERT_EQ(c.recs.size(), 1u);
    const std::string text = "Data source list unavailable... sorry";
    EXPECT_EQ(std::string(c.recs[0].begin(), c.recs[0].begin() + text.size()), text);
    // Only the bytes before the locked field are checked; the test says nothing about the rest of
    // the record.
    EXPECT_TRUE(blank(c.recs[0], text.size(), list_rec::locked)) << "bytes up to 334 are blank";
}

// ---------------------------------------------------------------------------
// File resolution.
// ---------------------------------------------------------------------------

TEST(Resolve, SizeAndModificationTime) {
    vt::TempDir dir;
    const std::string path = dir.file("data.bin");
    vt::write_file(path, std::string(1234, 'd'));
    // The time is 9 July 2001 14:30:05.07 UTC. 70000000 nanoseconds here and 70000 microseconds in
    // tv below are the same 7 hundredths.
    const struct timespec times[2] = {{994689005, 70000000}, {994689005, 70000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    struct timeval tv{994689005, 70000};
    vorn_time want;
    // The expected date comes from the host layer's own conversion, so the test checks that the
    // file's time is taken over, not how a time is converted.
    ss_convert_systime(&want, &tv);

    vorn_time date{};
    // Without a buffer the size is an output and receives the file's length. With a buffer it is
    // an input, the number of bytes to read.
    uint32_t size = 0;
    EXPECT_EQ(resolve_fi(path.c_str(), &date, &size, nullptr), 1);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(date.day, want.day);
    EXPECT_EQ(date.hund, want.hund);

    size = 0;
    EXPECT_EQ(resolve_fi(path.c_str(), nullptr, &size, nullptr), 1) << "no date output";
    EXPECT_EQ(size, 1234u);

    // These kinds give the same result as the direct call to resolve_fi. Date and size are reset
    // each round, so values from the kind before can't pass.
    for (int kind : {0, 1, 3}) {
        date = vorn_time{};
        size = 0;
        EXPECT_EQ(ss_resolve_url(kind, path.c_str(), &date, &size, nullptr), 1) << "kind " << kind;
        EXPECT_EQ(size, 1234u) << "kind " << kind;
        EXPECT_EQ(date.day, want.day) << "kind " << kind;
    }
}

TEST(Resolve, AMissingFile) {
    vt::TempDir dir;
    vorn_time date{};
    uint32_t size = 77;
    EXPECT_EQ(resolve_fi(dir.file("none").c_str(), &date, &size, nullptr), 0);
    // All bits set in both parts stands for no date, the same mark that the submit record uses for
    // its day.
    EXPECT_EQ(date.day, 0xFFFFFFFFu);
    EXPECT_EQ(date.hund, 0xFFFFFFFFu);
    char buf[16];
    size = sizeof buf;
    EXPECT_EQ(resolve_fi(dir.file("none").c_str(), nullptr, &size, buf), 0);
}

TEST(Resolve, ReadingIntoABuffer) {
    vt::TempDir dir;
    const std::string path = dir.file("text");
    const std::string content = "0123456789abcdef";
    vt::write_file(path, content);

    struct Row {
        const char* name;
        uint32_t size;
        int result;
    } rows[] = {{"exactly the file", 16, 1}, {"less than the file", 10, 1}, {"more than the file", 17, 0}};
    for (const Row& r : rows) {
        std::vector<char> buf(32, '#');
        uint32_t size = r.size;
        EXPECT_EQ(resolve_fi(path.c_str(), nullptr, &size, buf.data()), r.result) << r.name;
        // Asking for 17 bytes of a 16-byte file fails, yet the 16 bytes that exist are still
        // expected in the buffer. The comparison therefore covers the smaller of the two lengths:
        // 16, 10 and 16.
        const std::size_t n = std::min<std::size_t>(r.size, content.size());
        EXPECT_EQ(std::string(buf.data(), n), content.substr(0, n)) << r.name;
        // The buffer is larger than any size asked for, so this index stays inside it and still
        // shows the fill character if nothing was written too far.
        EXPECT_EQ(buf[r.size], '#') << r.name << ": nothing beyond the size";
    }
}

TEST(Resolve, AUrlIsNeverResolved) {
    vt::TempDir dir;
    const std::string path = dir.file("page");
    vt::write_file(path, "x");
    // The start values are unlike any real result, so the checks at the end show that date and
    // size were left alone.
    vorn_time date{5, 6};
    uint32_t size = 99;
    char buf[8] = {};
    // Kind 4 gives 0 even though the path names an existing file, both when asking for date and
    // size and when reading into a buffer.
    EXPECT_EQ(ss_resolve_url(4, path.c_str(), &date, &size, nullptr), 0);
    EXPECT_EQ(ss_resolve_url(4, path.c_str(), nullptr, &size, buf), 0);
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(date.day, 5u);
    EXPECT_EQ(date.hund, 6u);
}

}  // namespace
