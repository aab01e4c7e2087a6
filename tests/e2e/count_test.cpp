// The demo Subroutine COUNT through the engine program, in an installation
// made by scripts/mkinstall: its statements use the loop variables of the
// runtime (a packed one and binary ones), IF with AND and OR and T/F
// columns, GOSUB and RETURN, GOTO out of a loop to a label, SET and APPEND
// of work fields, and RUN of the shell command it builds; the command's
// output file shows what every pass decided.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Count : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");
    std::string work = tmp.file("work");

    void SetUp() override {
        vt::RunOptions o;
        o.args = {vt::source_path("scripts/mkinstall"), inst};
        o.env["VORN_LOAD"] = std::string(VORN_BIN_DIR) + "/vorn-load";
        o.timeout_seconds = 120;
        vt::RunResult r = vt::run_program("/bin/bash", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        fs::create_directory(work);
    }

    // COUNT detached, in a session of its own, in the working directory
    // where its command writes count.out.
    vt::RunResult run() {
        vt::RunOptions o;
        o.args = {"--wait", vt::vorn_bin(), "-s=COUNT", "-d=DM1", "-a=DEM", "-t=SU", "-p=COUNT"};
        o.env["VORNPATH"] = inst;
        o.env["TERM"] = std::nullopt;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        o.env.emplace("VORN_KEATERM", std::nullopt);
        o.cwd = work;
        return vt::run_program("/usr/bin/setsid", o);
    }
};

// The words of the passes: the binary loop AI from 1 (x, y for 2 and 5
// through OR, added by a GOSUB) left by the GOTO at 4; the packed loop A
// by twos (m where 2 < A < 7 through AND, else o); two loops in each
// other (n four times); and the value AI had when the GOTO left its loop.
// The second run takes the kept module and writes the same.
TEST_F(Count, LoopsConditionsAndJumpsDecideTheCommandItRuns) {
    const std::string want = "x y x x o m m o n n n n 4\n";
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass == 1 ? "compiled" : "from the module file");
        fs::remove(work + "/count.out");
        vt::RunResult r = run();
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(fs::exists(work + "/count.out")) << "COUNT did not compile or did not reach its RUN";
        EXPECT_EQ(vt::read_file(work + "/count.out"), want);
        EXPECT_EQ(std::distance(fs::directory_iterator(inst + "/01/DEM/Em"), fs::directory_iterator()), 1)
            << "one module, kept";
    }
}

}  // namespace
