// A Menu whose image does not fit its frame, started detached: the compile
// refuses the image, the start lists the compile error and the engine ends
// with a non-zero exit code after its start-up failure text.  The fixture
// menus are added to the test's own installation (DEM 01 of a copy made by
// scripts/mkinstall), not to the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/bi.h"
#include "foundation/msgs.h"
#include "process/pl.h"
#include "tests/e2e/demo_run.h"
#include "tests/support/test_support.h"

namespace {

// One fixture menu: a frame of 8 rows and 36 columns at row 9, column 40,
// and one image on it given by its IMAGE record's own lines.
struct Unfit {
    const char* what;
    const char* name;
    const char* image;  // the IMAGE record's placement and size lines
};
const Unfit UNFIT[] = {
    {"an image taller than its frame", "TALL IMAGE", "rows 12\ncols 36\n"},
    {"an image wider than its frame", "WIDE IMAGE", "rows 8\ncols 40\n"},
    {"an image of the frame's size placed below the frame's first row", "LOW IMAGE", "row 3\nrows 8\ncols 36\n"},
};

// The demo's design texts of DEM 01 with the fixture menus' records added:
// for each menu its PROCESS record (a compile stamp of its own, which names
// its module file), its frame, its image and one row of text.
std::vector<std::pair<std::string, std::string>> fixture_texts() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* file : {"PROCESS.rec", "FRAME.rec", "IMAGE.rec", "ROW.rec"})
        texts.push_back({file, vt::read_file(vt::source_path(std::string("demo/DEM/") + file))});
    int hund = 300;
    for (const Unfit& u : UNFIT) {
        const std::string head = std::string("\nrecord\nptype 1\nname \"") + u.name + "\"\n";
        const std::string on_image = head + "frame_type 0\nframe_no 1\nimage_no 1\n";
        texts[0].second +=
            head + "keep 1\nstamp_day 739248\nstamp_hund " + std::to_string(hund++) + "\nmod1 1\nmod2 1\n";
        texts[1].second += head + "type 0\nnumber 1\nmode 1\nflag67 1\nrow 9\ncol 40\nrows 8\ncols 36\nauto_widget 1\n";
        texts[2].second += on_image + u.image;
        texts[3].second += on_image + "row 2\ntext \"   does not fit\"\n";
    }
    return texts;
}

TEST(MenuCompile, ADetachedStartOfAMenuWhoseImageDoesNotFitListsTheCompileError) {
    vt::TempDir dir;
    const std::string inst = dir.file("inst"), work = dir.file("work");
    ASSERT_NO_FATAL_FAILURE(demo_run::make_install(inst, work));

    const std::vector<std::pair<std::string, std::string>> texts = fixture_texts();
    vt::RunOptions load;
    load.args = {inst};
    for (const auto& [name, text] : texts) {
        vt::write_file(dir.file(name), text);
        load.args.push_back(dir.file(name));
    }
    const vt::RunResult loaded = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", load);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;

    auto failed = [](uint32_t status) {
        return "VORN startup failed because of the following\nstartup error: " + std::to_string(status) + "\n\n";
    };
    auto start = [&](std::string name) {
        std::replace(name.begin(), name.end(), ' ', '_');
        return demo_run::run_detached(inst, work, {"-s=X", "-d=DM1", "-a=DEM", "-t=ME", "-p=" + name});
    };
    for (const Unfit& u : UNFIT) {
        SCOPED_TRACE(u.what);
        const vt::RunResult r = start(u.name);
        EXPECT_EQ(r.err, std::string("Menu ") + u.name +
                             " of DEM 01: ERROR - The process could not be compiled\n"
                             "Compile error 102000: ERROR - Image does not fit its frame, or has no size where the "
                             "frame places it\n");
        EXPECT_EQ(r.out, failed(PL_ST_CMPL_FAILED));
        EXPECT_EQ(r.exit_code, bi_exit_code(PL_ST_CMPL_FAILED));
        EXPECT_NE(r.exit_code, 0);
    }
    // The same frame with an image that fits (DEM TOOLS) compiles; a menu
    // started detached is refused then, for want of a terminal user.
    const vt::RunResult fits = start("DEM TOOLS");
    EXPECT_EQ(fits.err, "Menu DEM TOOLS of DEM 01: ERROR - A menu needs a terminal user and cannot run detached\n");
    EXPECT_EQ(fits.out, failed(msg::MENU_DETACHED));
    EXPECT_EQ(fits.exit_code, bi_exit_code(msg::MENU_DETACHED));
    // Nothing of a menu that did not compile is kept.
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(inst + "/01/DEM/Em"))
        kept.push_back(e.path().filename().string());
    EXPECT_EQ(kept.size(), 1u);
}

}  // namespace
