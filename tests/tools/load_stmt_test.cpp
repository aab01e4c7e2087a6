// Statement files: event-point headings and statement lines in the
// statement editor's text form, read through the engine's own statement
// parser; refusals at their line with the column, nothing written on an
// error; the loaded STMT file read back in key order shows every line as
// written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "design/se.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "tests/support/test_support.h"
#include "tools/load_text.h"

void fd_cache_reset();

namespace {

namespace fs = std::filesystem;

// Statement lines: T/F 0-4, keyword 6-13, operands from 15.
const char* const GOOD =
    "# statements of the test application\n"
    "application TST 01\n"
    "event 6 \"CHECK ORDER\" 1\n"
    "      *        START OF PROCESS\n"
    "      IF       TST ORDER TOTAL                EQ --- USER ID\n"
    "T     SET      TST ORDER TOTAL                =  TST LIMIT\n"
    "      END\n"
    "\n"
    "event 6 \"CHECK ORDER\" 6 frame 1 2 image 3\n"
    "C     NOSUCH   a commented-out line keeps its text\n"
    "      END PROC\n";

std::vector<std::string> good_lines() {
    std::vector<std::string> out;
    std::string text = GOOD;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string l = text.substr(at, nl - at);
        at = nl + 1;
        if (l.empty() || l[0] == '#' || l.rfind("application", 0) == 0 || l.rfind("event", 0) == 0)
            continue;
        out.push_back(l);
    }
    return out;
}

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST(LoadStmt, ReadsHeadingsAndStatements) {
    load::Input in;
    std::vector<std::string> errors;
    ASSERT_TRUE(load::parse_stmt("t.stmt", GOOD, in, errors)) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(in.src_ap, "TST");
    EXPECT_EQ(in.src_ver, "01");
    ASSERT_EQ(in.records.size(), 6u);
    const uint8_t* r0 = in.records[0].bytes.data();
    EXPECT_EQ(r0[dstmt::owner_type], 6);
    EXPECT_EQ(get_trimmed(r0, dstmt::owner_name), "CHECK ORDER");
    EXPECT_EQ(r0[dstmt::evt], 1);
    EXPECT_EQ(get_u32(r0, dstmt::seq), 100u);
    EXPECT_EQ(get_u16(r0, dstmt::code), 0);
    EXPECT_EQ(get_u32(in.records[3].bytes.data(), dstmt::seq), 400u);
    EXPECT_EQ(get_u16(in.records[3].bytes.data(), dstmt::code), SC_END);
    const uint8_t* r4 = in.records[4].bytes.data();
    EXPECT_EQ(r4[dstmt::evt], 6);
    EXPECT_EQ(r4[dstmt::frame_key], 1);
    EXPECT_EQ(get_u32(r4, dstmt::frame_no), 2u);
    EXPECT_EQ(r4[dstmt::image_no], 3);
    EXPECT_EQ(get_u32(r4, dstmt::seq), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r4 + dstmt::tf.off), 5), "C    ");
    for (const load::Record& r : in.records) {
        EXPECT_EQ(r.data_len, dstmt::size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()) + dstmt::fill1.off, 2), "  ");
        EXPECT_EQ(get_u32(r.bytes.data(), dstmt::added.off), 0xFFFFFFFFu);
    }
    EXPECT_TRUE(load::check_keys(in, errors));
}

TEST(LoadStmt, ErrorsNameTheirLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::string head = "application TST 01\nevent 6 \"P\" 1\n";
    const std::vector<Case> cases = {
        {"no application line", "event 6 \"P\" 1\n", "x.stmt:1: the first statement must be 'application AP VER'"},
        {"bad application", "application T/T 01\n", "x.stmt:1: the first statement must be 'application AP VER'"},
        {"statement before a heading", "application TST 01\n      END\n",
         "x.stmt:2: a statement before the first 'event' heading"},
        {"heading without an event point", "application TST 01\nevent 6 \"P\"\n",
         "x.stmt:2: expected 'event TYPE \"OWNER NAME\" EVT [frame KEY NUMBER] [image NUMBER] [child KEY NUMBER]'"},
        {"bad owner type", "application TST 01\nevent X \"P\" 1\n", "x.stmt:2: bad owner type 'X'"},
        {"unknown heading word", "application TST 01\nevent 6 \"P\" 1 window 2\n",
         "x.stmt:2: unexpected 'window' (frame, image or child)"},
        {"frame without its number", "application TST 01\nevent 6 \"P\" 1 frame 1\n",
         "x.stmt:2: frame needs a key byte and a number"},
        {"refused keyword", head + "      NOSUCH\n", "x.stmt:3: statement refused at column 7"},
        {"refused T/F", head + "T F   END\n", "x.stmt:3: statement refused at column 1"},
        {"refused operand", head + "      DELETE   TST\n", "x.stmt:3: statement refused at column 20"},
        {"not as shown", head + "      IF       TST A                      2   EQ     B\n",
         "x.stmt:3: the statement reads back as [      IF       TST A                      002 EQ     B]"},
        {"too long", head + "      END" + std::string(80, ' ') + "X\n", "x.stmt:3: a statement line is at most 80 characters"},
        {"a tab", head + "      END\tX\n", "x.stmt:3: a statement line holds printable characters only"},
    };
    for (const Case& c : cases) {
        load::Input in;
        std::vector<std::string> errors;
        EXPECT_FALSE(load::parse_stmt("x.stmt", c.text, in, errors)) << c.name;
        ASSERT_FALSE(errors.empty()) << c.name;
        EXPECT_EQ(errors[0], c.error) << c.name;
    }
}

class LoadStmtProgram : public testing::Test {
protected:
    void SetUp() override {
        fd_cache_reset();
        fs::create_directory(inst);
    }
    void TearDown() override {
        vt::engine_init();
        fd_cache_reset();
    }
    vt::RunResult run_load(const std::vector<std::string>& files) {
        vt::RunOptions o;
        o.args.push_back(inst);
        o.args.insert(o.args.end(), files.begin(), files.end());
        return vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    }
    vt::TempDir dir;
    std::string inst = dir.file("inst");
    vt::ScopedEnv path{"VORNPATH", inst};
};

TEST_F(LoadStmtProgram, LoadedStatementsReadBackInKeyOrderAsWritten) {
    const std::string src = dir.file("TST.stmt");
    vt::write_file(src, GOOD);
    vt::RunResult r = run_load({src});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "STMT TST 01: 6 records\n");

    fd_cache_reset();
    vt::engine_init();
    com->detached = 1;
    fdb f;
    fdb_keys k;
    INIT_DSTMT_FDB(&f, &k, "TST", "01");
    ASSERT_TRUE(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15)) << f.status;
    arb* a = f.req;
    uint8_t rec[dstmt::size];
    std::memset(rec, 0, sizeof rec);
    PROTO_FULL(a, 0, rec);
    a->flags = AF_FIRST;
    std::vector<std::string> lines;
    ASSERT_TRUE(fm_start(a)) << a->status;
    a->flags = 0;
    while (fm_rdnxt(a)) {
        std::string line(80, ' ');
        se_ctx c;
        c.line = line.data();
        c.width = 80;
        // A commented-out line with an unknown keyword keeps its T/F column
        // and its operand text.
        if (get_u16(rec, dstmt::code) >= SC_CODES)
            line = "C     NOSUCH   " + std::string(reinterpret_cast<char*>(rec + dstmt::opnd.off), 64);
        else
            se_gen_stmt(&c, rec, 0, 0);
        lines.push_back(rstrip(line));
    }
    EXPECT_EQ(a->status, FM_ST_NO_RECORD);
    FM_CLOSE(a, 0);
    std::vector<std::string> want;
    for (const std::string& l : good_lines())
        want.push_back(rstrip(l));
    EXPECT_EQ(lines, want);
}

TEST_F(LoadStmtProgram, ARefusedStatementWritesNothing) {
    const std::string src = dir.file("BAD.stmt");
    vt::write_file(src, "application TST 01\nevent 6 \"P\" 1\n      END\n      DELETE   TST\n");
    vt::RunResult r = run_load({src});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, src + ":4: statement refused at column 20\n");
    EXPECT_TRUE(fs::is_empty(inst));
}

}  // namespace
