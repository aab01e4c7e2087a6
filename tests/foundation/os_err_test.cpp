// The fatal error report, checkstat, SYS_ERR_PRINT, the last system error
// and the system-error log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "files/la.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads what the child writes on fd into acc until the text holds needle,
// the other side is closed or the time is up.  True when needle was seen.
bool read_until(int fd, std::string& acc, const std::string& needle, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (needle.empty() || acc.find(needle) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return needle.empty() ? true : acc.find(needle) != std::string::npos;  // closed (EIO on a pty)
        acc.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// A terminal turns each line end into CR LF.
std::string without_cr(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

int wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        // Still running after its output ended: give it a moment, then stop it.
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    return status;
}

// Reports once and then says so.  Runs in a child process.
[[noreturn]] void report_then_exit() {
    int rc = os_report("TESTMOD", 42, "Disk %s is full", "d1");
    std::printf("AFTER rc=%d dbg=[%s]\n", rc, ut_dbg);
    std::fflush(stdout);
    _exit(0);
}

const std::string kPrompt = vt::report_text("TESTMOD", "Disk d1 is full");

// ---------------------------------------------------------------------------
// The prompt without a window.
// ---------------------------------------------------------------------------

// Standard input is a pipe that stays open and never delivers a line: a
// report that waited for one would hang here.
TEST(FatalReport, DoesNotWaitWhenStandardInputIsNoTerminal) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        com->detached = 0;
        report_then_exit();
    }
    close(in[0]);
    close(out[1]);
    std::string got;
    EXPECT_TRUE(read_until(out[0], got, "AFTER", 10000)) << "the report waited for input: " << got;
    read_until(out[0], got, "", 2000);
    close(out[0]);
    close(in[1]);
    int status = wait_child(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got.substr(0, kPrompt.size()), kPrompt);
    EXPECT_EQ(got.find("AFTER "), kPrompt.size()) << got;
}

struct PtyRun {
    pid_t pid = -1;
    int master = -1;
};

PtyRun start_on_pty(bool detached) {
    std::fflush(nullptr);
    PtyRun r;
    r.pid = forkpty(&r.master, nullptr, nullptr, nullptr);
    if (r.pid == 0) {
        com->detached = detached ? 1 : 0;
        report_then_exit();
    }
    return r;
}

// Reads the rest of the child's output up to its end and reaps it.  The
// terminal is closed only then: closing it first would hang the child up.
int finish_on_pty(PtyRun& r, std::string& acc) {
    read_until(r.master, acc, "", 10000);
    int status = wait_child(r.pid);
    close(r.master);
    return status;
}

TEST(FatalReport, OnATerminalWaitsForTheReplyLine) {
    PtyRun r = start_on_pty(false);
    ASSERT_GE(r.pid, 0) << "forkpty failed";
    std::string got;
    ASSERT_TRUE(read_until(r.master, got, "Disk d1 is full\r\n", 10000)) << got;
    EXPECT_EQ(without_cr(got), kPrompt);

    // No reply yet: the child is still in the report.
    std::string early;
    read_until(r.master, early, "AFTER", 300);
    EXPECT_EQ(early.find("AFTER"), std::string::npos) << early;
    EXPECT_EQ(waitpid(r.pid, nullptr, WNOHANG), 0) << "the child went on without a reply";

    const std::string reply = "go on please\n";
    ASSERT_EQ(write(r.master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    std::string rest = early;
    EXPECT_TRUE(read_until(r.master, rest, "]\r\n", 10000)) << rest;
    int status = finish_on_pty(r, rest);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The reply line is read into ut_dbg, and the report returns.
    rest = without_cr(rest);
    const std::size_t at = rest.find("AFTER rc=");
    ASSERT_NE(at, std::string::npos) << rest;
    const std::size_t open = rest.find("dbg=[", at), close_at = rest.rfind(']');
    ASSERT_NE(open, std::string::npos) << rest;
    std::string line = rest.substr(open + 5, close_at - open - 5);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    EXPECT_EQ(line, "go on please");
}

TEST(FatalReport, ADetachedEngineDoesNotWaitOnATerminal) {
    PtyRun r = start_on_pty(true);
    ASSERT_GE(r.pid, 0) << "forkpty failed";
    std::string got;
    EXPECT_TRUE(read_until(r.master, got, "]\r\n", 10000)) << "the report waited for input: " << got;
    int status = finish_on_pty(r, got);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    got = without_cr(got);
    EXPECT_EQ(got.substr(0, kPrompt.size()), kPrompt);
    EXPECT_EQ(got.find("AFTER "), kPrompt.size()) << got;
}

// Once the window manager is up and the window cannot be had, the prompt
// says so and the report ends the current level with 3.
TEST(FatalReport, WithoutItsWindowTheReportEndsTheLevel) {
    bool went_on = false;
    uint32_t status = 0;
    auto fn = [&] {
        os_report("TESTMOD", 7, "Window lost");
        went_on = true;
    };
    os_wm_up = 1;
    std::string out = vt::reports([&] { status = vt::run_level(TRAP_KIND_PLAIN, fn); });
    os_wm_up = 0;
    EXPECT_EQ(out, "\nTESTMOD - VORNERR - Press Return To Cancel - Window lost\n");
    EXPECT_EQ(status, TRAP_ABORT);
    EXPECT_FALSE(went_on);

    // The next report, with the window manager down again, is a plain one.
    out = vt::reports([] { os_report("TESTMOD", 8, "Later"); });
    EXPECT_EQ(out, vt::report_text("TESTMOD", "Later"));
}

// ---------------------------------------------------------------------------
// checkstat and SYS_ERR_PRINT.
// ---------------------------------------------------------------------------

TEST(Checkstat, ReportsTheTextAndTheStatusText) {
    // No message file is selected yet: the translation itself reports, and
    // the status text is empty.
    std::string out = vt::reports([] { checkstat(200340, "Opening CUSTOMER", "TESTMOD", 12); });
    EXPECT_EQ(out, vt::report_text("LA", "Message text not accessed - error '200340'") +
                       vt::report_text("TESTMOD", "Opening CUSTOMER - "));
}

// The ground floor run without the message module above it (os_up at its
// defaults) answers as the module does while no MESSAGE file is selected:
// the same reports, a blank text of type 3, no bare text; a system error is
// kept nowhere and no private file opens.
TEST(Checkstat, WithoutTheMessageModuleAnswersAsWithNoMessageFile) {
    const os_upper_calls saved = os_up;
    os_up = os_upper_defaults();
    std::string out = vt::reports([] { checkstat(200340, "Opening CUSTOMER", "TESTMOD", 12); });
    EXPECT_EQ(out, vt::report_text("LA", "Message text not accessed - error '200340'") +
                       vt::report_text("TESTMOD", "Opening CUSTOMER - "));
    char field[8];
    std::memset(field, 'x', sizeof field);
    len_buf buf{sizeof field, field};
    uint16_t type = 0;
    uint16_t n = 1;
    out = vt::reports([&] { n = os_up.message(200340, &buf, &type); });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(std::string(field, sizeof field), std::string(sizeof field, ' '));
    char text[16];
    EXPECT_EQ(os_up.message_text(text, sizeof text, 200340), nullptr);
    os_up.sys_err("kept nowhere", 0);
    EXPECT_EQ(os_up.open_private("/dev/null", false), nullptr);
    os_up = saved;
}

TEST(SysErrPrint, EchoesOnStandardErrorOnlyWhileSwitchedOn) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", "bad record length 7");
    const uint8_t saved = com->err_echo;
    struct Row {
        const char* name;
        uint8_t echo;
        std::string err;
    } rows[] = {{"off", 0, ""}, {"on", 1, "MACROS - bad record length 7\n"}};
    for (const Row& r : rows) {
        com->err_echo = r.echo;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        SYS_ERR_PRINT();
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, r.err) << r.name;
        EXPECT_EQ(out, "") << r.name;
    }
    com->err_echo = saved;
}

// ---------------------------------------------------------------------------
// The last system error and the system-error log.
// ---------------------------------------------------------------------------

TEST(SysErr, LastErrorIsAnAsteriskAndTheText) {
    struct Row {
        const char* name;
        const char* text;
        int number;
        std::string last;
    } rows[] = {
        {"a text", "open of /data/x failed", 0, "*open of /data/x failed"},
        {"no text", nullptr, 17, "*System Error 17 Reported"},
        {"a longer text than before", "a text that is a good deal longer than the ones before it was", 3,
         "*a text that is a good deal longer than the ones before it was"},
        {"a shorter one after it", "short", 0, "*short"},
        {"a negative number", nullptr, -5, "*System Error -5 Reported"},
        {"an empty text", "", 0, "*"},
    };
    for (const Row& r : rows) {
        la_sys_err(r.text, r.number);
        const char* last = la_last_sys_err();
        ASSERT_NE(last, nullptr) << r.name;
        EXPECT_EQ(std::string(last), r.last) << r.name;
    }
}

// The log is opened once per process, so each case runs in a child.
template <typename F>
int in_child(F body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SysErrLog, TextsAreAppendedAsTheyAre) {
    vt::TempDir dir;
    const std::string log = dir.file("errors.log"), other = dir.file("other.log");
    vt::write_file(log, "old content\n");
    int status = in_child([&] {
        setenv("VORN_SYS_ERR_LOG", log.c_str(), 1);
        la_err_init();
        la_sys_err("first text", 0);
        la_sys_err(nullptr, 17);
        // A second start of the module keeps the log it has.
        setenv("VORN_SYS_ERR_LOG", other.c_str(), 1);
        la_err_init();
        la_sys_err("[last]", 0);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(vt::read_file(log), "first textSystem Error 17 Reported[last]");
    EXPECT_FALSE(vt::file_exists(other));
}

TEST(SysErrLog, CreatedForTheOwnerOnlyAndNeverThroughALink) {
    vt::TempDir dir;
    const std::string log = dir.file("new.log");
    int status = in_child([&] {
        umask(0);
        setenv("VORN_SYS_ERR_LOG", log.c_str(), 1);
        la_err_init();
        la_sys_err("x", 0);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(vt::read_file(log), "x");

    const std::string target = dir.file("target"), link = dir.file("link.log");
    vt::write_file(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    status = in_child([&] {
        setenv("VORN_SYS_ERR_LOG", link.c_str(), 1);
        la_err_init();
        la_sys_err("must not arrive", 0);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(vt::read_file(target), "keep me");
}

// ---------------------------------------------------------------------------
// The engine program: the log named at start-up, then the System
// Administration failure of an empty installation.
// ---------------------------------------------------------------------------

const char kSysAdmFailure[] =
    "VORN Startup Failure: \n\tUnable to open System Administration files,\n\tcheck file protections and VORNPATH\n";

TEST(SysErrLog, NamedOnTheCommandLineOrInTheEnvironmentFile) {
    struct Row {
        const char* name;
        bool in_env_file;
        bool existing;  // the log file is there before the run
    } rows[] = {{"two-dash argument", false, false},
                {"vorn.env line", true, false},
                {"two-dash argument, existing file", false, true},
                {"vorn.env line, existing file", true, true}};
    for (const Row& r : rows) {
        vt::TempDir inst, logs;
        const std::string log = logs.file("sys_err.log");
        if (r.existing)
            vt::write_file(log, "old content");
        vt::RunOptions opt;
        opt.env["VORNPATH"] = inst.path();
        opt.env["VORN_SYS_ERR_LOG"] = std::nullopt;
        if (r.in_env_file)
            vt::write_file(inst.file("vorn.env"), "VORN_SYS_ERR_LOG=" + log + "\n");
        else
            opt.args = {"--VORN_SYS_ERR_LOG=" + log};
        vt::RunResult res = vt::run_program(vt::vorn_bin(), opt);
        EXPECT_EQ(res.exit_code, 1) << r.name;
        EXPECT_EQ(res.out, kSysAdmFailure) << r.name;
        ASSERT_TRUE(vt::file_exists(log)) << r.name;
        if (r.existing)
            EXPECT_EQ(vt::read_file(log).find("old content"), std::string::npos) << r.name << ": the log starts empty";
        else
            EXPECT_EQ(mode_of(log), 0600u) << r.name;
    }
}

}  // namespace
