// Program entry: runs of the engine program and the entry's record builders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/bi.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"
#include "tests/support/test_support.h"

namespace {

// Runs the engine program as a separate process and compares its exit code and exact output, then
// calls the entry's helpers directly in the test process. The start-failure runs point VORNPATH at
// a temporary directory in which the test installs nothing, so the system administration files
// cannot be opened. The direct calls cover the mapping from status to exit code, the application
// record builder and the user check. Both buffer tests fill their memory with a marker first, so a
// byte that was never written differs from the expected blank or zero.
const char* const SA_FAILURE =
    "VORN Startup Failure: \n\tUnable to open System Administration files,\n\tcheck file protections and VORNPATH\n";

TEST(Program, WithoutAnInstallationTheStartFailsWithExitOne) {
    vt::TempDir inst;
    vt::RunOptions opt;
    opt.env["VORNPATH"] = inst.path();
    opt.stdin_text = "";  // a closed pipe: nothing waits for a reply
    opt.timeout_seconds = 20;
    vt::RunResult r = vt::run_program(vt::vorn_bin(), opt);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, SA_FAILURE);
}

TEST(Program, StartOptionsDoNotChangeTheFailure) {
    vt::TempDir inst;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    } rows[] = {
        {"start-up options", {"-a=abc", "-t=menu", "-p=main_menu", "-d=xyz"}, 1, SA_FAILURE},
        {"odbc_server", {"-odbc_server"}, 1, SA_FAILURE},
        {"unknown options are kept", {"-z", "plain"}, 1, SA_FAILURE},
        {"bootstrap", {"-b"}, 1, ""},
    };
    // The rows share one directory but each gets its own process, so no option carries over. The
    // bootstrap row also ends with 1 but must print nothing, which is why the expected text is
    // kept per row.
    for (const Row& row : rows) {
        vt::RunOptions opt;
        opt.args = row.args;
        opt.env["VORNPATH"] = inst.path();
        vt::RunResult r = vt::run_program(vt::vorn_bin(), opt);
        EXPECT_EQ(r.exit_code, row.exit_code) << row.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, row.out) << row.name;
    }
}

TEST(Program, CharacterClientModeEndsWithZero) {
    // Any argument whose second character is a lower-case c.
    for (const char* arg : {"-c", "xc", "-cfoo"}) {
        vt::RunOptions opt;
        opt.args = {arg};
        vt::RunResult r = vt::run_program(vt::vorn_bin(), opt);
        EXPECT_EQ(r.exit_code, 0) << arg << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "") << arg;
    }
}

TEST(Entry, ExitCodeOfAFailingStatus) {
    EXPECT_EQ(bi_exit_code(20), 20);
    EXPECT_EQ(bi_exit_code(37), 37);
    // A status above 255 keeps its low byte: 300540 is 1173 * 256 + 252, so the code is 252.
    EXPECT_EQ(bi_exit_code(300540), 300540 & 0xFF);
    EXPECT_EQ(bi_exit_code(256), 1);  // never the code of success
    // 200960 is 785 * 256, so its low byte is 0 and 1 is given instead, as for 256.
    EXPECT_EQ(bi_exit_code(200960), 1);
}

TEST(Entry, RegisterRecordOfASystemApplication) {
    uint8_t rec[appl_rec::size];
    std::memset(rec, 0x55, sizeof rec);
    // Taken before the build, so it is a lower bound for the day stamped into the record.
    vorn_time before;
    os_vorn_time(&before);
    bi_bld_appl_rec(rec, "0SA", "00", "System Administration");
    auto text = [&](std::size_t off, std::size_t len) { return std::string(reinterpret_cast<char*>(rec) + off, len); };
    auto blanks = [](std::size_t n) { return std::string(n, ' '); };
    EXPECT_EQ(text(0, 4), blanks(4));
    EXPECT_EQ(text(4, 3), "0SA");
    EXPECT_EQ(text(7, 2), "00");
    EXPECT_EQ(rec[9], ' ');
    EXPECT_EQ(get_u16(rec, 10), 0);
    EXPECT_EQ(get_u16(rec, 12), 0);
    // The name has 21 characters and is padded with 9 blanks to its width of 30.
    EXPECT_EQ(text(14, 30), "System Administration" + blanks(9));
    EXPECT_EQ(text(44, 4), blanks(4));
    EXPECT_EQ(rec[48], 0xFF);
    EXPECT_EQ(rec[49], 0xFF);
    EXPECT_EQ(get_u16(rec, 50), 0);
    EXPECT_EQ(text(52, 40), blanks(40));
    // The 48 bytes from 44 to 91 appear a second time from 92 to 139, including the two 0xFF bytes
    // and the zero word.
    EXPECT_EQ(text(92, 48), text(44, 48));
    for (int i = 140; i <= 144; ++i)
        EXPECT_EQ(rec[i], 0) << i;
    EXPECT_EQ(rec[145], ' ');
    EXPECT_EQ(rec[146], 0);
    EXPECT_EQ(text(147, 30), blanks(30));
    EXPECT_EQ(text(177, 10), blanks(10));
    EXPECT_EQ(text(188, 60), blanks(60));
    EXPECT_EQ(text(248, 3), blanks(3));
    EXPECT_EQ(rec[251], 0);
    EXPECT_EQ(text(252, 4), blanks(4));
    EXPECT_EQ(text(256, 30), blanks(30));
    EXPECT_EQ(text(286, 10), blanks(10));
    uint32_t day = get_u32(rec, 296), hund = get_u32(rec, 300);
    EXPECT_GE(day, before.day);
    // One day more is allowed because midnight may pass between reading the clock and building the
    // record.
    EXPECT_LE(day, before.day + 1);
    EXPECT_LT(hund, HUNDREDTHS_PER_DAY);
    // The second stamp equals the first in both day and hundredths, 8 bytes in all.
    EXPECT_EQ(std::memcmp(rec + 304, rec + 296, 8), 0);
    EXPECT_EQ(text(312, 12), blanks(12));
}

TEST(Entry, UserCheckWithoutAUserFileLetsTheUserIn) {
    uint8_t buf[user_rec::size];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(bi_chk_user(buf), 1);
    len_buf uid{};
    os_uid(&uid);
    // The login name takes 80 bytes from offset 3 and is padded with blanks, without a terminating
    // zero.
    std::string login(reinterpret_cast<char*>(buf) + 3, 80);
    EXPECT_EQ(login.substr(0, uid.len), std::string(uid.text, uid.len));
    EXPECT_EQ(login.substr(uid.len), std::string(80 - uid.len, ' '));
    EXPECT_EQ(com->user_rec, nullptr);
    EXPECT_EQ(std::string(com->user_id, 3), "   ");
}

}  // namespace
