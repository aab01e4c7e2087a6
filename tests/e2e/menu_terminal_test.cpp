// The demo menus at a real terminal (tmux): the demo user starts at DEM
// MENU in DM1, as scripts/demo.sh makes them; an option runs its process
// and the menu comes back; the SUBPROCESS sub-menu is drawn over its menu
// on the same screen; PREV IMAGE goes back and END leaves.  Without a
// USER record the system menu comes first, and its option 1 reaches the
// demo menu in the demo's database.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/demo_run.h"
#include "tests/present/tmux_pane.h"
#include "tests/support/test_support.h"

namespace {

using tmux_pane::Pane;

const char* const TERM_TYPE = "xterm";

// The keys of xterm the test presses: OPTION (F3, then the option's
// digit) and PREV IMAGE (F7).
const std::string OPTION_KEY = "\x1bOR";
const std::string PREV_IMAGE_KEY = "\x1b[18~";

TEST(DemoMenuAtATerminal, OptionsRunAndComeBackSubMenuSharesTheScreenEndLeaves) {
    vt::TempDir dir;
    const std::string inst = dir.file("inst");
    // The login name the engine checks is the one the test runs as.
    const std::string login = demo_run::login_name();
    ASSERT_FALSE(login.empty());
    ASSERT_EQ(login.find_first_of("\"\\"), std::string::npos) << login;
    vt::make_install(inst, {{"USER", demo_run::demo_user()}});
    const std::string work = dir.file("work");
    std::filesystem::create_directory(work);

    Pane p(TERM_TYPE, "env VORNPATH=" + inst + " HOME=" + dir.path() + " ASAN_OPTIONS=detect_leaks=0 " + vt::vorn_bin(),
           work);
    ASSERT_TRUE(p.wait_for("DEMO MENU")) << p.capture();
    ASSERT_TRUE(p.wait_for("KEYMAP: MENU ENTRY")) << p.capture();
    EXPECT_TRUE(p.wait_for("1) Load the customers and orders")) << p.capture();
    EXPECT_TRUE(p.wait_for("USER: DMO")) << p.capture();

    // Option 1 runs LOAD in DM1 and the menu is shown again.
    const std::string opt = OPTION_KEY;
    p.send(opt + "1");
    ASSERT_TRUE(tmux_pane::Pane::poll(tmux_pane::WAIT_SECONDS, [&] {
        return std::filesystem::exists(inst + "/DM1/DEM/Data/ORDERS.dat");
    })) << p.capture();
    EXPECT_TRUE(p.wait_for("4) Demo tools")) << p.capture();

    // Option 4: DEM TOOLS, a SUBPROCESS, drawn over DEM MENU on the same
    // surfaces: both windows are on the screen.
    p.send(opt + "4");
    ASSERT_TRUE(p.wait_for("DEMO TOOLS")) << p.capture();
    const std::string both = p.capture();
    EXPECT_NE(both.find("DEMO MENU"), std::string::npos) << both;
    EXPECT_NE(both.find("1) Count through loops"), std::string::npos) << both;

    // PREV IMAGE leaves the sub-menu; DEM MENU alone again.
    p.send(PREV_IMAGE_KEY);
    ASSERT_TRUE(tmux_pane::Pane::poll(tmux_pane::WAIT_SECONDS,
                                      [&] { return p.capture().find("DEMO TOOLS") == std::string::npos; }))
        << p.capture();
    EXPECT_NE(p.capture().find("DEMO MENU"), std::string::npos);

    // END leaves the engine with exit code 0.
    p.send(tmux_pane::end_key(tmux_pane::authored_keys(TERM_TYPE, "MENU ENTRY")));
    ASSERT_TRUE(p.wait_for("EXIT=")) << p.capture();
    EXPECT_NE(p.capture().find("EXIT=0"), std::string::npos) << p.capture();

    // What LOAD left is the golden data.
    EXPECT_EQ(demo_run::exported(inst, work, "CUSTOMER"), vt::read_file(vt::source_path("tests/golden/dem_customer.txt")));
    EXPECT_EQ(demo_run::exported(inst, work, "ORDERS"), vt::read_file(vt::source_path("tests/golden/dem_orders.txt")));
}

// A new installation without a USER record: the system menu's option 1
// names no process; its pre-invocation code selects DM1, so the option
// runs the start-up menu of DM1's application.  The demo menu's own
// options then run in DM1 too, and PREV IMAGE comes back to the system
// menu.
TEST(DemoMenuAtATerminal, SystemMenuOptionOneReachesTheDemoMenuInTheDemosDatabase) {
    vt::TempDir dir;
    const std::string inst = dir.file("inst");
    vt::make_install(inst, {});
    const std::string work = dir.file("work");
    std::filesystem::create_directory(work);

    Pane p(TERM_TYPE, "env VORNPATH=" + inst + " HOME=" + dir.path() + " ASAN_OPTIONS=detect_leaks=0 " + vt::vorn_bin(),
           work);
    ASSERT_TRUE(p.wait_for("VORN MENU")) << p.capture();
    ASSERT_TRUE(p.wait_for("1) Demo menu")) << p.capture();

    p.send(OPTION_KEY + "1");
    ASSERT_TRUE(p.wait_for("DEMO MENU")) << p.capture();
    EXPECT_TRUE(p.wait_for("1) Load the customers and orders")) << p.capture();

    // LOAD, an option of the demo menu, runs in DM1.
    p.send(OPTION_KEY + "1");
    ASSERT_TRUE(tmux_pane::Pane::poll(tmux_pane::WAIT_SECONDS, [&] {
        return std::filesystem::exists(inst + "/DM1/DEM/Data/ORDERS.dat");
    })) << p.capture();
    EXPECT_TRUE(p.wait_for("4) Demo tools")) << p.capture();

    // PREV IMAGE leaves the demo menu for the system menu.
    p.send(PREV_IMAGE_KEY);
    ASSERT_TRUE(p.wait_for("1) Demo menu")) << p.capture();
    EXPECT_EQ(p.capture().find("DEMO MENU"), std::string::npos) << p.capture();

    p.send(tmux_pane::end_key(tmux_pane::authored_keys(TERM_TYPE, "MENU ENTRY")));
    ASSERT_TRUE(p.wait_for("EXIT=")) << p.capture();
    EXPECT_NE(p.capture().find("EXIT=0"), std::string::npos) << p.capture();
    EXPECT_EQ(demo_run::exported(inst, work, "ORDERS"), vt::read_file(vt::source_path("tests/golden/dem_orders.txt")));
}

}  // namespace
