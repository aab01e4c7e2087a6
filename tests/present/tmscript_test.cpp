// Keystroke scripts, the script output, screen snapshots and the break,
// through a real terminal: the test driver (tmdrive form) starts the window
// manager on a fresh installation inside tmux and shows a form of three
// items (the last one does not echo) until END; scripts type into it, and
// the snapshots of two runs are compared with vorn-snapdiff.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/present/tmux_pane.h"
#include "tests/present/wm_engine.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tmux_pane::Pane;
using tmux_pane::wait_lines;

class TmScript : public testing::Test {
protected:
    void SetUp() override {
        if (tmux_pane::tmux_path().empty())
            GTEST_SKIP() << "tmux is not installed";
        in.build();
        tst = in.dir.file("tst");
    }

    struct Ran {
        std::string exit;           // "EXIT=n"
        std::vector<std::string> log;  // without the driver's first two lines
    };

    // One run of the driver to its end, in its own pane: env is NAME=value
    // ... for the driver, label the second item's label, input (when not
    // empty) is piped to the driver as its keyboard, args are more
    // arguments of the driver.
    Ran run(const std::string& env, const std::string& label = "City:", const std::string& input = "",
            const std::string& args = "") {
        const std::string log = in.dir.file("log");
        unlink(log.c_str());
        std::string cmd = "env VORNPATH=" + in.inst + " HOME=" + in.dir.path() + " " + env + " " +
                          std::string(VORN_BIN_DIR) + "/tmdrive form " + log + " " + label + " " + args;
        if (!input.empty()) {
            vt::write_file(in.dir.file("answers"), input);
            cmd = "cat " + in.dir.file("answers") + " | " + cmd;
        }
        Pane p("xterm", cmd, in.dir.path());
        Ran out;
        EXPECT_TRUE(p.wait_for("EXIT=")) << p.capture();
        const std::string text = p.capture();
        out.exit = text.substr(text.find("EXIT="), 6);
        std::vector<std::string> lines = wait_lines(log, 2);
        if (lines.size() >= 2)
            out.log.assign(lines.begin() + 2, lines.end());
        return out;
    }

    std::string script(const std::string& name, const std::string& text) {
        vt::write_file(in.dir.file(name), text);
        return in.dir.file(name);
    }

    // vorn-snapdiff over the snapshot directory: its exit code and output.
    vt::RunResult snapdiff() {
        vt::RunOptions o;
        o.args = {tst};
        return vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-snapdiff", o);
    }

    std::vector<std::string> screens(const std::string& side) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(tst + "/" + side, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    wm_engine::Installation in;
    std::string tst;
};

std::string values(const std::string& name, const std::string& city, const std::string& pswd) {
    auto pad = [](const std::string& s, std::size_t n) { return "[" + s + std::string(n - s.size(), ' ') + "]"; };
    return pad(name, 10) + pad(city, 10) + pad(pswd, 8);
}

// The rows of a snapshot file.
std::vector<std::string> snapshot_rows(const std::string& path) {
    std::vector<std::string> rows;
    std::istringstream in(vt::read_file(path));
    for (std::string l; std::getline(in, l);)
        rows.push_back(l);
    return rows;
}

TEST_F(TmScript, TypedIntoAFormRecordedThenReplayedAndCompared) {
    const std::string s = script("script", "! types into the form and ends\nhello\n#TAB\nworld\n#TAB\nsecret\n#ENTER\n#END\n");
    const std::string rec = in.dir.file("out/rec");

    // Recording: the screens go to expect/, every key to the output.
    Ran r = run("VORN_SCRIPT_IN=" + s + " VORN_SCRIPT_OUT=" + rec + " VORN_TST_DIR=" + tst);
    EXPECT_EQ(r.exit, "EXIT=0");
    EXPECT_EQ(r.log, (std::vector<std::string>{"K 1 304 " + values("hello", "world", "secret"),
                                               "K 1 274 " + values("hello", "world", "secret")}));
    EXPECT_EQ(screens("expect"), (std::vector<std::string>{"screen000", "screen001"}));
    EXPECT_FALSE(fs::exists(tst + "/actual"));
    const std::vector<std::string> rows = snapshot_rows(tst + "/expect/screen000");
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[2].size(), 80u);
    EXPECT_EQ(rows[2].substr(0, 15), "Name:     hello");
    EXPECT_EQ(rows[3].substr(0, 15), "City:     world");
    EXPECT_EQ(rows[0], std::string(80, '\0')) << "a row never written";
    // What was typed into the item that does not echo is in neither file.
    for (const std::string& f : {tst + "/expect/screen000", tst + "/expect/screen001", rec})
        EXPECT_EQ(vt::read_file(f).find("secret"), std::string::npos) << f;
    EXPECT_EQ(vt::read_file(rec),
              "hello\n#TAB\nworld\n#TAB\n! typed into an item that does not echo: not recorded\n#ENTER\n#END");
    struct stat st;
    ASSERT_EQ(stat(rec.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The output played as a script: the same screens under actual/.
    r = run("VORN_SCRIPT_IN=" + rec + " VORN_TST_DIR=" + tst);
    EXPECT_EQ(r.exit, "EXIT=0");
    EXPECT_EQ(r.log, (std::vector<std::string>{"K 1 304 " + values("hello", "world", ""),
                                               "K 1 274 " + values("hello", "world", "")}));
    EXPECT_EQ(screens("actual"), (std::vector<std::string>{"screen000", "screen001"}));
    vt::RunResult d = snapdiff();
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "2 screens compared, 0 differ\n");

    // A screen that changed is a difference, named by screen, row and column.
    r = run("VORN_SCRIPT_IN=" + rec + " VORN_TST_DIR=" + tst, "Town:");
    EXPECT_EQ(r.exit, "EXIT=0");
    d = snapdiff();
    EXPECT_EQ(d.exit_code, 1) << d.out << d.err;
    const std::string row4 = "  expected |City:     world" + std::string(25, ' ') + std::string(40, '.') + "|\n"
                             "  actual   |Town:     world" + std::string(25, ' ') + std::string(40, '.') + "|\n";
    EXPECT_EQ(d.out, "screen000 row 4 column 1:\n" + row4 + "screen001 row 4 column 1:\n" + row4 +
                         "2 screens compared, 2 differ\n");

    // One screen fewer is a difference too.
    fs::remove(tst + "/actual/screen001");
    d = snapdiff();
    EXPECT_EQ(d.exit_code, 1);
    EXPECT_NE(d.out.find("screen001: missing (only under expect/)"), std::string::npos) << d.out;
}

// Step mode: every function key of the script waits for a byte from the
// keyboard, here a pipe.  "x" goes on, "p" pauses the script (the keyboard
// types until MACRO, Ctrl-R in the xterm map, resumes it with the key it
// stopped at), a WAIT line takes any byte, "c" ends stepping.
TEST_F(TmScript, StepModeAnsweredThroughAPipe) {
    const std::string s =
        script("script", "ab\n#ENTER\ncd\n#ENTER\n##WAIT look at the screen\nef\n#ENTER\ngh\n#ENTER\n#END\n");
    const std::string rec = in.dir.file("rec");
    Ran r = run("VORN_SCRIPT_STEP=1 VORN_SCRIPT_IN=" + s + " VORN_SCRIPT_OUT=" + rec + " VORN_TST_DIR=" + tst, "City:",
                 "xpzz\x12wc");
    EXPECT_EQ(r.exit, "EXIT=0");
    EXPECT_EQ(r.log, (std::vector<std::string>{"K 1 304 " + values("ab", "", ""), "K 1 304 " + values("abcdzz", "", ""),
                                               "K 1 304 " + values("abcdzzef", "", ""),
                                               "K 1 304 " + values("abcdzzefgh", "", ""),
                                               "K 1 274 " + values("abcdzzefgh", "", "")}));
    // The keys typed while the script was paused are recorded; the MACRO key
    // that resumed it is not, nor the answers.
    EXPECT_EQ(vt::read_file(rec), "ab\n#ENTER\ncdzz\n#ENTER\nef\n#ENTER\ngh\n#ENTER\n#END");
    EXPECT_EQ(screens("expect").size(), 5u);

    r = run("VORN_SCRIPT_IN=" + rec + " VORN_TST_DIR=" + tst);
    EXPECT_EQ(r.exit, "EXIT=0");
    vt::RunResult d = snapdiff();
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "5 screens compared, 0 differ\n");

    // "e" ends the script at the key it announces; the keyboard (the pipe,
    // at its end) gives no more keys.
    r = run("VORN_SCRIPT_STEP=1 VORN_SCRIPT_IN=" + s, "City:", "xe");
    EXPECT_EQ(r.exit, "EXIT=0");
    EXPECT_EQ(r.log, (std::vector<std::string>{"K 1 304 " + values("ab", "", ""), "K 8 65535 " + values("abcd", "", "")}));
}

// What step mode and a WAIT line show on the bottom row, answered from
// the terminal.
TEST_F(TmScript, StepsAndWaitsShownOnTheBottomRow) {
    const std::string s = script("script", "##WAIT look at the screen\nab\n#ENTER\n#END\n");
    const std::string log = in.dir.file("log");
    Pane p("xterm",
           "env VORNPATH=" + in.inst + " HOME=" + in.dir.path() + " VORN_SCRIPT_STEP=1 VORN_SCRIPT_IN=" + s + " " +
               std::string(VORN_BIN_DIR) + "/tmdrive form " + log + " City:",
           in.dir.path());
    const std::vector<std::pair<std::string, std::string>> prompts = {
        {"look at the screen", "w"}, {"ENTER", "x"}, {"END", "x"}};
    for (const auto& [text, answer] : prompts) {
        ASSERT_TRUE(p.wait_until([&, t = text] {
            const std::vector<std::string> rows = p.rows();
            return rows.size() == 24u && rows[23].find(t) != std::string::npos;
        }))
            << text << "\n" << p.capture();
        p.send(answer);
    }
    ASSERT_TRUE(p.wait_for("EXIT=0")) << p.capture();
    EXPECT_EQ(wait_lines(log, 4).size(), 4u);
}

// "-z FILE" as the engine's first arguments names the script, before
// VORN_SCRIPT_IN.
TEST_F(TmScript, TheScriptNamedByTheZOption) {
    const std::string z = script("z", "from z\n#END\n");
    const std::string other = script("other", "from the variable\n#END\n");
    Ran r = run("VORN_SCRIPT_IN=" + other, "City:", "", "-z " + z);
    EXPECT_EQ(r.exit, "EXIT=0");
    EXPECT_EQ(r.log, (std::vector<std::string>{"K 1 274 " + values("from z", "", "")}));
}

// SIGINT while a key is awaited: with VORN_BREAK_MM the pools are dumped
// into pool.dmp (each break lists the blocks allocated since the one
// before), and the engine goes on reading keys; without it nothing is
// dumped.
TEST_F(TmScript, ABreakDumpsThePoolsAtTheKeyWait) {
    for (const bool dump : {true, false}) {
        SCOPED_TRACE(dump);
        const std::string log = in.dir.file("log");
        const std::string pool = in.dir.file("pool.dmp");
        unlink(log.c_str());
        unlink(pool.c_str());
        Pane p("xterm",
               "env VORNPATH=" + in.inst + " HOME=" + in.dir.path() + (dump ? " VORN_BREAK_MM=1 " : " ") +
                   std::string(VORN_BIN_DIR) + "/tmdrive form " + log + " City:",
               in.dir.path());
        const std::vector<std::string> first = wait_lines(log, 2);
        ASSERT_EQ(first.size(), 2u);
        const int pid = std::atoi(first[1].c_str() + 6);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(p.wait_for("Name:")) << p.capture();
        ASSERT_EQ(kill(pid, SIGINT), 0);
        if (dump) {
            ASSERT_TRUE(tmux_pane::wait_file_text(pool, "new note id = 1")) << vt::read_file(pool);
            ASSERT_EQ(kill(pid, SIGINT), 0);
            ASSERT_TRUE(tmux_pane::wait_file_text(pool, "new note id = 2")) << vt::read_file(pool);
            EXPECT_NE(vt::read_file(pool).find("looking for mark 1\n"), std::string::npos);
        }
        // The engine reads on: ENTER, then END (Ctrl-E).
        p.send("ab\r");
        EXPECT_EQ(wait_lines(log, 3).size(), 3u) << p.capture();
        p.send("\x05");
        ASSERT_TRUE(p.wait_for("EXIT=0")) << p.capture();
        EXPECT_EQ(wait_lines(log, 4).back(), "K 1 274 " + values("ab", "", ""));
        EXPECT_EQ(fs::exists(pool), dump);
    }
}

}  // namespace
