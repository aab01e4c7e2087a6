// An Action process of the demo application through the engine program:
// its design record and statements are authored as text beside the demo's,
// its primary file is the native order file that LOAD leaves.  The process
// is compiled at first use and run by the Action runner: its begin frame
// (event point 1) writes an order before the first record frame, its record frame
// (event point 3) marks every order it reads, its end frame (event point 6)
// writes one last order.  The orders exported afterwards show that each
// frame ran, and how often.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/demo_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const char* const PROCESS_TEXT = R"(
# MARK ORDERS: an Action process over the order file.
record
ptype 4
name "MARK ORDERS"
title "Mark every order"
keep 1
stamp_day 739248
stamp_hund 200
mod1 1
mod2 1
pcf_ap DEM
pcf_name ORDERS
chg_ok 1
add_ok 1
)";

const char* const STMT_TEXT = R"(
event 4 "MARK ORDERS" 1
      SET      DEM ORD NO                     =      O0005
      SET      DEM ORD CUST                   =      C1001
      SET      DEM ORD AMOUNT                 =      11111.25
      SET      DEM ORD DATE                   =      20250101
      SET      DEM ORD STATUS                 =      N
      WRITE    DEM ORDERS                 FAIL 0
event 4 "MARK ORDERS" 3
      SET      DEM CUST NO                    =  DEM ORD NO
      SET      DEM CUST NAME                  =  DEM ORD CUST
      SET      DEM CUST CITY                  =      marked
      SET      DEM CUST BALANCE               =      11111.25
      SET      DEM CUST SINCE                 =  DEM ORD DATE
      WRITE    DEM CUSTOMER               FAIL 0
event 4 "MARK ORDERS" 6
      SET      DEM ORD NO                     =      O9999
      SET      DEM ORD CUST                   =      C1002
      SET      DEM ORD AMOUNT                 =      11111.25
      SET      DEM ORD DATE                   =      20251231
      SET      DEM ORD STATUS                 =      E
      WRITE    DEM ORDERS                 FAIL 0
)";

// CLOSE ORDERS: an Action process whose record frame changes each order it
// reads and rewrites it in place.
const char* const CLOSE_PROCESS_TEXT = R"(
record
ptype 4
name "CLOSE ORDERS"
title "Close every order"
keep 1
stamp_day 739248
stamp_hund 300
mod1 1
mod2 1
pcf_ap DEM
pcf_name ORDERS
)";

const char* const CLOSE_STMT_TEXT = R"(
event 4 "CLOSE ORDERS" 3
      SET      DEM ORD STATUS                 =      C
      SET      DEM ORD CUST                   =      C7777
      REWRITE  DEM ORDERS                 FAIL 0
)";

struct ActionProcess : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");
    std::string work = tmp.file("work");

    void SetUp() override {
        demo_run::make_install(inst, work);
        // The demo's processes and statements with the Action process
        // added: the installation tool makes each file it is given anew.
        vt::write_file(tmp.file("PROCESS.rec"), vt::read_file(vt::source_path("demo/DEM/PROCESS.rec")) + PROCESS_TEXT +
                                                   CLOSE_PROCESS_TEXT);
        vt::write_file(tmp.file("STMT.stmt"), vt::read_file(vt::source_path("demo/DEM/STMT.stmt")) + STMT_TEXT + CLOSE_STMT_TEXT);
        vt::RunOptions o;
        o.args = {inst, tmp.file("PROCESS.rec"), tmp.file("STMT.stmt")};
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    vt::RunResult run(const std::string& type, const std::string& name) {
        vt::RunOptions o;
        o.args = {"--wait", vt::vorn_bin(), "-s=" + name.substr(0, 4), "-d=DM1", "-a=DEM", "-t=" + type, "-p=" + name};
        o.env["VORNPATH"] = inst;
        o.env["TERM"] = std::nullopt;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        o.env.emplace("VORN_KEATERM", std::nullopt);
        o.cwd = work;
        return vt::run_program("/usr/bin/setsid", o);
    }

    // A data file of DM1 as text, one line per record, sorted.
    std::vector<std::string> lines_of(const char* file) {
        const std::string text = inst + "/DM1/DEM/Data/" + file;
        fs::remove(text);
        vt::RunOptions o;
        o.args = {"-e=" + text + ".dat"};
        o.env["VORNPATH"] = inst;
        o.env["TERM"] = std::nullopt;
        vt::RunResult r = vt::run_program(vt::vorn_bin(), o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::vector<std::string> lines;
        std::string line;
        for (char c : vt::read_file(text)) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

// The begin frame's order (after the others by key) is read like them, so
// the record frame runs for it too; the end frame's order comes after the
// last read.  The
// record frame copied each order it read into a customer record.
TEST_F(ActionProcess, BeginRecordAndEndFramesOverTheOrderFile) {
    vt::RunResult r = run("SU", "LOAD");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = run("AC", "MARK ORDERS");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> orders = lines_of("ORDERS");
    std::vector<std::string> keys;
    for (const std::string& l : orders)
        keys.push_back(l.substr(0, 10) + l.back());
    EXPECT_EQ(keys, (std::vector<std::string>{"O0001C1001S", "O0002C1001N", "O0003C1002S", "O0004C1002N",
                                              "O0005C1001N", "O9999C1002E"}));
    // Each customer record: number, name (30), city (20), balance, date.
    const std::vector<std::string> custs = lines_of("CUSTOMER");
    std::vector<std::string> copied;
    for (const std::string& l : custs)
        if (l[0] == 'O')
            copied.push_back(l.substr(0, 10) + "|" + l.substr(35, 6) + "|" + l.substr(l.size() - 8));
    EXPECT_EQ(copied, (std::vector<std::string>{"O0001C1001|marked|20250301", "O0002C1001|marked|20250301",
                                                "O0003C1002|marked|20250301", "O0004C1002|marked|20250301",
                                                "O0005C1001|marked|20250101"}));
    EXPECT_EQ(custs.size(), copied.size() + 2) << "C1001 and C1002 of LOAD stay";
}

// The record frame's REWRITE goes through: the runner read each record of
// its primary file with a hold, as the compiled module asks of an Action
// process.  Every order on disk carries the frame's changes afterwards,
// under its own key, and no order is lost or added.
TEST_F(ActionProcess, RecordFrameRewritesEachRecordOfItsPrimaryFile) {
    vt::RunResult r = run("SU", "LOAD");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> before = lines_of("ORDERS");
    ASSERT_EQ(before.size(), 4u);
    r = run("AC", "CLOSE ORDERS");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> after = lines_of("ORDERS");
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(before[i]);
        EXPECT_EQ(after[i].substr(0, 5), before[i].substr(0, 5)) << "the key stays";
        EXPECT_EQ(after[i].substr(5, 5), "C7777") << "the frame's customer";
        EXPECT_EQ(after[i].back(), 'C') << "the frame's status";
        EXPECT_EQ(after[i].substr(10, after[i].size() - 11), before[i].substr(10, before[i].size() - 11))
            << "the fields the frame did not set";
        EXPECT_NE(before[i].back(), 'C');
    }
}

}  // namespace
