// The demo Subroutine CALC through the engine program, in an installation
// made by scripts/mkinstall: CALC with its precedence, COMPUTE with the
// rounding to the target's cents and the hash total of the digits in a
// text, DATE ADD across a month end into a leap day and a year from a leap
// day, SET DAY and SET MNTH, CNV BIN both ways, CNV TEXT, COPY of the
// Subroutine CALC PART under a condition that holds and one that does not,
// VERIFY, comments, APPEND; each result is a line that its RUN of an echo
// command adds to calc.out in the working directory.  The lines, worked out
// by hand, are tests/golden/dem_calc.txt:
//   R01 (2 + 5) * 3 - 1 / 4 = 20.75
//   R02 100 / 3 = 33.33 (cents), * 3 = 99.99
//   R03 99.99 + 42 (the first digits of "order 42, 7 items") = 141.99
//   R04 31 January 2024 + 1 month = 29 February 2024, a Thursday, "Feb"
//   R05 29 February 2024 + 1 year = 28 February 2025
//   R06 1145258561 = 0x44434241: the bytes "ABCD"; "ABC " = 0x20434241
//       = 541278785
//   R07 the first COPY doubles 141.99 to 283.98; the second (amount 5, not
//       over 100) runs nothing
//   R08 both fields hold valid values
// Dates show in the installation's default date mask (MM/DD/YYYY).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Calc : ::testing::Test {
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

    // CALC detached, in a session of its own, in the working directory.
    vt::RunResult run() {
        vt::RunOptions o;
        o.args = {"--wait", vt::vorn_bin(), "-s=CALC", "-d=DM1", "-a=DEM", "-t=SU", "-p=CALC"};
        o.env["VORNPATH"] = inst;
        o.env["TERM"] = std::nullopt;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        o.env.emplace("VORN_KEATERM", std::nullopt);
        o.cwd = work;
        return vt::run_program("/usr/bin/setsid", o);
    }
};

// Compiled at the first run, from the kept module at the second: the same
// lines both times.
TEST_F(Calc, ResultsAreTheGoldenFile) {
    const std::string want = vt::read_file(vt::source_path("tests/golden/dem_calc.txt"));
    ASSERT_FALSE(want.empty());
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass == 1 ? "compiled" : "from the module file");
        fs::remove(work + "/calc.out");
        vt::RunResult r = run();
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(fs::exists(work + "/calc.out")) << "CALC did not compile or did not reach its first RUN";
        EXPECT_EQ(vt::read_file(work + "/calc.out"), want);
        EXPECT_EQ(std::distance(fs::directory_iterator(inst + "/01/DEM/Em"), fs::directory_iterator()), 1)
            << "one module, kept";
    }
}

}  // namespace
