// The conversion probe tools/vorn-cv, run as a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Runs the vorn-cv binary with given arguments and checks its exit code and printed text, so
// conversions are tested through the command line. Both tests go through probe(), which starts a
// new run on each call, so no row depends on an earlier one.
vt::RunResult probe(const std::vector<std::string>& args) {
    vt::RunOptions opt;
    opt.args = args;
    return vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-cv", opt);
}

TEST(Probe, ShowsAndReadsValues) {
    // A failed conversion exits with 1 and still prints its status to out, without a value line.
    // Division truncates toward zero and the remainder takes the dividend's sign: -7 by 2 gives -3
    // and -1, since -3 * 2 - 1 = -7.
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    } rows[] = {
        {{"num", "9,999.99", "4.2", "show", "1234.56"}, 0, "text: [1,234.56]\nstatus: 1\n"},
        {{"num", "9,999.99", "4.2", "read", "1,234.56"}, 0, "value: 1234.56\nstatus: 1\n"},
        {{"num", "9,999.99", "4.2", "read", "12,34.56"}, 1, "status: 200840 (failed)\n"},
        {{"num", "-999", "3.0", "5", "1", "read", "-128"}, 0, "value: -128\nstatus: 1\n"},
        {{"num", "-999", "3.0", "5", "1", "read", "128"}, 1, "status: 200120 (failed)\n"},
        {{"date", "06/05/0807", "8", "5", "show", "20261221"}, 0, "text: [12/21/2026]\nstatus: 1\n"},
        {{"date", "06/05/0807", "8", "5", "read", "12/21/2026"}, 0, "value: 20261221--------\nstatus: 1\n"},
        {{"logic", "show", "0"}, 0, "text: [N]\nstatus: 1\n"},
        {{"logic", "read", "y"}, 0, "value: [1]\nstatus: 1\n"},
        {{"pd", "div", "-7", "2"}, 0, "remainder: -1\nresult: -3\nstatus: 1\n"},
        {{"pd", "add", "0.5", "-1.25"}, 0, "result: -0.75\nstatus: 1\n"},
    };
    for (const Row& r : rows) {
        std::string name;
        // The joined arguments identify the failing row, as EXPECT checks let the loop go on after
        // a mismatch.
        for (const std::string& a : r.args)
            name += a + " ";
        vt::RunResult res = probe(r.args);
        EXPECT_EQ(res.exit_code, r.exit_code) << name << res.err;
        EXPECT_EQ(res.out, r.out) << name;
    }
}

TEST(Probe, BadUseSaysHow) {
    vt::RunResult res = probe({"num"});
    // Exit code 2 keeps bad usage apart from a failed conversion, which gives 1.
    EXPECT_EQ(res.exit_code, 2);
    EXPECT_NE(res.err.find("usage: vorn-cv"), std::string::npos);
}

}  // namespace
