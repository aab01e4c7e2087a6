// The demo Subroutine CALC through the engine program, in an installation
// made by scripts/mkinstall: CALC with its precedence, COMPUTE with the
// rounding to the target's cents and the hash total of the digits in a
// text, DATE ADD across a month end into a leap day and a year from a leap
// day, SET DAY and SET MNTH, CNV BIN both ways, CNV TEXT, COPY of the
// Subroutine CALC PART under a condition that holds and one that does not,
// VERIFY, comments, APPEND; each result is a record of the file RESULTS of
// the database DM1, which CALC makes at its first run (IF EXIST, OPEN, else
// CREATE) and writes (WRITE; REWRITE when the key is there from a run
// before).  The file, exported as text (vorn -e=), is
// tests/golden/dem_calc.txt: per record the result number (five
// characters) and the result (up to eighty, the record stored without its
// trailing blanks), values worked out by hand:
//   R01 (2 + 5) * 3 - 1 / 4 = 20.75
//   R02 100 / 3 = 33.33 (cents), * 3 = 99.99
//   R03 99.99 + 42 (the first digits of "order 42, 7 items") = 141.99
//   R04 31 January 2024 + 1 month = 29 February 2024, a Thursday, "Feb"
//   R05 29 February 2024 + 1 year = 28 February 2025
//   R06 1145258561 = 0x44434241: the bytes "ABCD"; "ABC " = 0x20434241
//       = 541278785, its text " 541278785" (the sign place of the mask
//       -999999999 shows a blank for a positive value) after one blank
//   R07 the first COPY doubles 141.99 to 283.98; the second (amount 5, not
//       over 100) runs nothing
//   R08 both fields hold valid values
// Dates show in the installation's default date mask (MM/DD/YYYY).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/brf.h"
#include "tests/e2e/demo_run.h"
#include "tests/support/test_support.h"

// The descriptor cache's own reset (files/unixio.cpp).
void fd_cache_reset();

namespace {

namespace fs = std::filesystem;

struct Calc : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");
    std::string work = tmp.file("work");

    void SetUp() override { demo_run::make_install(inst, work); }

    // CALC detached, in a session of its own, in the working directory.
    vt::RunResult run() { return demo_run::run(inst, work, "CALC"); }

    // The results file exported as text beside it; the text is what the
    // export wrote, empty when the export failed.
    std::string exported() {
        const std::string data = inst + "/DM1/DEM/Data/RESULTS";
        fs::remove(data);
        vt::RunOptions o;
        o.args = {"--wait", vt::vorn_bin(), "-e=" + data + ".dat"};
        o.env["VORNPATH"] = inst;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        o.cwd = work;
        vt::RunResult r = vt::run_program("/usr/bin/setsid", o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return fs::exists(data) ? vt::read_file(data) : "";
    }

    // Puts another text into the record of a result through the record
    // layer, as a run before might have left it.
    void change_result(const std::string& key, const std::string& text) {
        int st = -1;
        brf_file* f = brfopen(&st, (inst + "/DM1/DEM/Data/RESULTS").c_str(), 0, 0, 0);
        ASSERT_NE(f, nullptr) << st;
        brf_access* a = brfacces(&st, f, 0, 0);
        ASSERT_NE(a, nullptr) << st;
        ASSERT_EQ(brf_select_key(a, 0), VS_OK);
        std::vector<uint8_t> buf(4096);
        uint16_t len = 0;
        a->hold = BRF_HOLD_NEXT;
        ASSERT_EQ(brf_read_key(a, BRF_EQ, reinterpret_cast<const uint8_t*>(key.data()),
                               static_cast<uint16_t>(key.size()), buf.data(), static_cast<uint16_t>(buf.size()), &len),
                  VS_OK);
        // Of the record's own length, so that it stays where it is and the
        // export keeps the order of the records.
        std::string rec = key + text;
        ASSERT_LE(rec.size(), len);
        rec.resize(len, ' ');
        ASSERT_EQ(brf_rewrite(a, reinterpret_cast<const uint8_t*>(rec.data()), static_cast<uint16_t>(rec.size())),
                  VS_OK);
        brf_free_acces(a);
        brfclose(f);
        fd_cache_reset();
    }
};

// Compiled at the first run, which makes the results file and writes every
// record; from the kept module at the second, which finds every key there
// and rewrites each record with its result: the same file both times, the
// record changed between the runs put right again.
TEST_F(Calc, ResultsFileIsTheGoldenFile) {
    const std::string want = vt::read_file(vt::source_path("tests/golden/dem_calc.txt"));
    ASSERT_FALSE(want.empty());
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass == 1 ? "compiled, file made" : "from the module file, records there");
        vt::RunResult r = run();
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(fs::exists(inst + "/DM1/DEM/Data/RESULTS.dat")) << "CALC did not compile or did not make its file";
        EXPECT_EQ(exported(), want);
        EXPECT_FALSE(fs::exists(work + "/calc.out")) << "the results go to the file only";
        EXPECT_EQ(std::distance(fs::directory_iterator(inst + "/01/DEM/Em"), fs::directory_iterator()), 1)
            << "one module, kept";
        if (pass == 1) {
            change_result("R03  ", "999.99");
            std::string stale = want;
            stale.replace(stale.find("R03  141.99"), 11, "R03  999.99");
            ASSERT_EQ(exported(), stale);
        }
    }
}

}  // namespace
