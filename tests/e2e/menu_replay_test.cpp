// The demo menus at a real terminal (tmux) driven by keystroke scripts: the
// screen at every function key the script plays is snapshot and compared
// by vorn-snapdiff with the golden screens of the source tree.  The demo
// user starts at DEM MENU in DM1, as scripts/demo.sh makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

    // Plays the keystroke script (its lines) at a terminal of its own with
    // snapshots under tst, the engine's standard error into err, and waits
    // for the engine's end; the pane's "EXIT=n".
    std::string play(const std::string& lines) {
        vt::write_file(script, lines);
        Pane p(TERM_TYPE, engine("VORN_SCRIPT_IN=" + script + " VORN_TST_DIR=" + tst) + " 2>" + err, work);
        if (!p.wait_for("EXIT="))
            return "no end: " + p.capture();
        const std::string text = p.capture();
        return text.substr(text.find("EXIT="), 6);
    }

    // Puts the golden screens (files of tests/golden/demo_menus) under
    // expect/ as screen000, screen001 ... in the order given.
    void expect_screens(const std::vector<std::string>& golden) {
        fs::create_directories(tst + "/expect");
        char name[32];
        for (std::size_t i = 0; i < golden.size(); ++i) {
            std::snprintf(name, sizeof name, "screen%03zu", i);
            fs::copy_file(vt::source_path("tests/golden/demo_menus/" + golden[i]), tst + "/expect/" + name);
        }
    }

    // vorn-snapdiff over the snapshots.
    vt::RunResult snapdiff() const {
        vt::RunOptions o;
        o.args = {tst};
        return vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-snapdiff", o);
    }

    vt::TempDir dir;
    const std::string inst = dir.file("inst");
    const std::string work = dir.file("work");
    const std::string tst = dir.file("tst");
    const std::string script = dir.file("script");
    const std::string err = dir.file("err");
};

// The script shows DEM MENU, opens its sub-menu DEM TOOLS (option 4), goes
// back (PREV IMAGE) and ends (END); every function key it plays snapshots
// the screen under actual/.  The golden screens, put under expect/, are the
// screens at those three keys: DEM MENU alone, DEM TOOLS drawn over it
// (dem_tools_over_dem_menu), DEM MENU alone again.  A screen that changes is a difference
// vorn-snapdiff names by screen, row and column.  After a change of the
// screens that is meant, record new ones: the same script with
// VORN_SCRIPT_OUT set writes them under expect/ of VORN_TST_DIR.
TEST_F(DemoMenuReplay, ScriptedMenusMatchTheirGoldenScreens) {
    expect_screens({"dem_menu", "dem_tools_over_dem_menu", "dem_menu"});
    EXPECT_EQ(play("! DEM MENU, its sub-menu DEM TOOLS, back to DEM MENU, and the end\n"
                   "#OPTION 4\n#PREV IMAGE\n#END\n"),
              "EXIT=0");
    const vt::RunResult d = snapdiff();
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "3 screens compared, 0 differ\n") << d.err;
    EXPECT_EQ(vt::read_file(err), "");
}

// HELP ON OPT (OPTION, then HELP: F3 and F1 at an xterm) on DEM MENU: the
// menu writes one HELPOPT record per option and invokes the system process
// HELP OPTION of 0LA to show them.  The installation has no such process
// yet, so its start fails and says so on standard error, and the menu goes
// on as before: the screen at HELP ON OPT and at each key after it are the
// golden screens of the script without it.
TEST_F(DemoMenuReplay, HelpOnOptionNamesTheMissingHelpProcessAndTheMenuGoesOn) {
    expect_screens({"dem_menu", "dem_menu", "dem_tools_over_dem_menu", "dem_menu"});
    EXPECT_EQ(play("#HELP ON OPT\n#OPTION 4\n#PREV IMAGE\n#END\n"), "EXIT=0");
    const vt::RunResult d = snapdiff();
    EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
    EXPECT_EQ(d.out, "4 screens compared, 0 differ\n") << d.err;
    EXPECT_EQ(vt::read_file(err), "Input HELP OPTION of 0LA 00: ERROR - The process could not be compiled\n"
                                  "File PROCESS of 0LA 00: WARNING - Record not found\n");
    // The key the script names is the one the terminal sends for it.
    const std::vector<std::pair<int, std::string>> keys = tmux_pane::authored_keys(TERM_TYPE, "MENU ENTRY");
    EXPECT_NE(std::find(keys.begin(), keys.end(), std::pair<int, std::string>{280, "\x1bOR\x1bOP"}), keys.end());
}

}  // namespace
