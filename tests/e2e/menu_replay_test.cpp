// The demo menus at a real terminal (tmux), driven two ways: a keystroke
// script played by the engine with screen snapshots compared against the
// golden screens of the source tree, and keys typed into the pane for HELP
// ON OPT.  The demo user starts at DEM MENU in DM1, as scripts/demo.sh
// makes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/demo_run.h"
#include "tests/present/tmux_pane.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tmux_pane::Pane;

const char* const TERM_TYPE = "xterm";

class DemoMenuReplay : public testing::Test {
protected:
    void SetUp() override {
        if (tmux_pane::tmux_path().empty())
            GTEST_SKIP() << "tmux is not installed";
        // The login name the engine checks is the one the test runs as.
        const std::string login = demo_run::login_name();
        ASSERT_FALSE(login.empty());
        ASSERT_EQ(login.find_first_of("\"\\"), std::string::npos) << login;
        ASSERT_NO_FATAL_FAILURE(vt::make_install(inst, {{"USER", demo_run::demo_user()}}));
        fs::create_directory(work);
    }

    // The engine in a pane of its own, with the environment values env
    // (NAME=value ...) before it.
    std::string engine(const std::string& env = "") const {
        return "env VORNPATH=" + inst + " HOME=" + dir.path() + " ASAN_OPTIONS=detect_leaks=0 " + env + " " +
               vt::vorn_bin();
    }

    // The bytes of the key with the code among the terminal type's menu keys.
    static std::string key(int code) {
        for (const auto& [c, bytes] : tmux_pane::authored_keys(TERM_TYPE, "MENU ENTRY"))
            if (c == code && !bytes.empty())
                return bytes;
        ADD_FAILURE() << "no key of code " << code << " in the " << TERM_TYPE << " menu map";
        return "";
    }

    vt::TempDir dir;
    const std::string inst = dir.file("inst");
    const std::string work = dir.file("work");
};

// The script shows DEM MENU, opens its sub-menu DEM TOOLS (option 4), goes
// back (PREV IMAGE) and ends (END); every function key it plays snapshots
// the screen under actual/.  The golden screens, put under expect/, are the
// screens at those three keys: DEM MENU alone, DEM TOOLS drawn over it,
// DEM MENU alone again.  A screen that changes is a difference
// vorn-snapdiff names by screen, row and column.  After a change of the
// screens that is meant, record new ones: the same script with
// VORN_SCRIPT_OUT set writes them under expect/ of VORN_TST_DIR.
TEST_F(DemoMenuReplay, ScriptedMenusMatchTheirGoldenScreens) {
    const std::string tst = dir.file("tst");
    const std::string golden = vt::source_path("tests/golden/demo_menus");
    fs::create_directories(tst + "/expect");
    int screens = 0;
    for (const auto& e : fs::directory_iterator(golden)) {
        fs::copy_file(e.path(), tst + "/expect/" + e.path().filename().string());
        ++screens;
    }
    ASSERT_EQ(screens, 3);
    const std::string script = dir.file("script");
    vt::write_file(script, "! DEM MENU, its sub-menu DEM TOOLS, back to DEM MENU, and the end\n"
                           "#OPTION 4\n#PREV IMAGE\n#END\n");

    Pane p(TERM_TYPE, engine("VORN_SCRIPT_IN=" + script + " VORN_TST_DIR=" + tst), work);
    ASSERT_TRUE(p.wait_for("EXIT=")) << p.capture();
    EXPECT_NE(p.capture().find("EXIT=0"), std::string::npos) << p.capture();

    vt::RunOptions o;
    o.args = {tst};
    const vt::RunResult d = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-snapdiff", o);
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "3 screens compared, 0 differ\n") << d.err;
}

// HELP ON OPT (OPTION, then HELP) on DEM MENU: the menu writes one HELPOPT
// record per option and calls the system process HELP OPTION of 0LA to
// show them.  The installation has no such process yet, so the start of
// it fails and names the process; the menu stays and answers its keys: an
// option opens DEM TOOLS, PREV IMAGE comes back, END leaves with 0.
TEST_F(DemoMenuReplay, HelpOnOptionNamesTheMissingHelpProcessAndTheMenuGoesOn) {
    Pane p(TERM_TYPE, engine(), work);
    ASSERT_TRUE(p.wait_for("DEMO MENU")) << p.capture();
    ASSERT_TRUE(p.wait_for("KEYMAP: MENU ENTRY")) << p.capture();

    // F3 and F1 at an xterm.
    const std::string help_on_opt = key(280);
    ASSERT_EQ(help_on_opt, "\x1bOR\x1bOP");
    p.send(help_on_opt);
    ASSERT_TRUE(p.wait_for("HELP OPTION of 0LA 00: ERROR - The process could not be compiled")) << p.capture();
    EXPECT_NE(p.capture().find("4) Demo tools"), std::string::npos) << p.capture();

    p.send(key(4));
    ASSERT_TRUE(p.wait_for("DEMO TOOLS")) << p.capture();
    EXPECT_EQ(key(260), "\x1b[18~");
    p.send(key(260));
    ASSERT_TRUE(Pane::poll(tmux_pane::WAIT_SECONDS,
                           [&] { return p.capture().find("DEMO TOOLS") == std::string::npos; }))
        << p.capture();
    EXPECT_NE(p.capture().find("DEMO MENU"), std::string::npos);
    p.send(tmux_pane::end_key(tmux_pane::authored_keys(TERM_TYPE, "MENU ENTRY")));
    ASSERT_TRUE(p.wait_for("EXIT=")) << p.capture();
    EXPECT_NE(p.capture().find("EXIT=0"), std::string::npos) << p.capture();
}

}  // namespace
