// The FMS Group and FMS Controls texts, and the SQL log with its traces,
// timed lines and table statistics.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "files/fm.h"
#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/test_support.h"

namespace {

// The identity bytes of DEM/ABC/01/WORK.
void ident(uint8_t* out, const char* name = "WORK    ") {
    // The identity is built through a temporary file block, so the bytes have whatever layout
    // fdb_ident gives them. The caller must provide room for FDB_IDENT_LEN bytes, and the name is
    // passed blank-padded to eight characters, as the default shows.
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_FILE_ID(&f, "DEM", "ABC", "01", name, 1);
    fdb_ident(&f, out);
}

// A control text of 256 characters, blank-padded.
bool digits(const std::string& s) {
    // The search alone would accept an empty string, since it finds no wrong character there. The
    // extra test guarantees the std::stol calls that follow at least one digit.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The heading line of a process in the SQL log.
std::string heading(const std::string& name) {
    // The fixed part matches what SqlLog::process stores in cur_proc_id: "ABC", "01" and type 2.
    // The name takes exactly 30 characters, so a short one such as "P" is followed by 29 blanks
    // before the line ends.
    std::string n = name;
    n.resize(30, ' ');
    return "***--> Currently executing: ABC/01/2/" + n + "\n\n";
}

std::string text256(const std::string& s) {
    std::string t = s;
    // sb_parse_ctl receives a pointer without a length, so each text is brought to the full 256
    // characters. A longer text would be cut here without notice.
    t.resize(256, ' ');
    return t;
}

TEST(Controls, TextsAsATable) {
    // The first row uses $pid, so its result changes with each run: for process 4711 the file WORK
    // gives "work4711".
    const std::string pid = std::to_string(getpid());
    struct Row {
        const char* text;
        // The numbers are the ones sb_parse_state_text names: 1 is success, 4 a syntax error, 5 a
        // missing terminator, 7 a function without its operand.
        int state;
        // A null in a row of state 1 means "work" followed by the process id, which cannot be
        // written as a constant.
        const char* table;  // expected table name (state 1)
        const char* db;     // expected database name (state 1)
        const char* near;   // the text at the error position (state other than 1)
    } rows[] = {
        {"TABLE_NAME = $lcase($file)$pid:", 1, nullptr, "", ""},
        {"terminator=;: table_name=abc;", 1, "abc", "", ""},
        {"database=:", 1, "orig", "", ""},
        {"dsn=vornlite: table_name=t1:", 1, "t1", "vornlite", ""},
        // Blanks before a value go, blanks inside it and before the
        // terminator stay.
        {"database = ab c :", 1, "orig", "ab c ", ""},
        {"table_name=$ucase($appl)_$version$db:", 1, "ABC_01DEM", "", ""},
        {"sql_log=x: dbg_log=y: server=s: login_name=u: login_pwd=p:", 1, "orig", "", ""},
        {"table_name abc:", 3, nullptr, nullptr, "abc:"},
        {"nosuch=1:", 2, nullptr, nullptr, "nosuch=1:"},
        {"table_name=$ucase():", 7, nullptr, nullptr, ":"},
        {"table_name=$ucase(abc:", 6, nullptr, nullptr, ":"},
        {"table_name=abc", 5, nullptr, nullptr, ""},
        // A table name must be an identifier.
        {"table_name=ab c:", 4, nullptr, nullptr, ""},
        {"table_name=x;drop table t:", 4, nullptr, nullptr, ""},
        {"table_name=abcdefghijklmnopqrstuvwxyz0123:", 4, nullptr, nullptr, ""},
        // A password is only the current user's own.
        {"login_pwd=$pwd(XYZ):", 4, nullptr, nullptr, ":"},
        {"select_hint=a'b:", 4, nullptr, nullptr, ""},
    };
    for (const Row& r : rows) {
        // Each row gets a new block named "orig", so a row that sets no table name can show that
        // the old one stays.
        sqlt::Table tb("", "orig");
        uint8_t id[FDB_IDENT_LEN];
        ident(id);
        const std::string t = text256(r.text);
        // The impossible start value lets the check below tell whether a failed parse really
        // reported a position.
        int pos = -1;
        const int state = sb_parse_ctl(&tb.t, id, reinterpret_cast<const uint8_t*>(t.data()), &pos);
        EXPECT_EQ(state, r.state) << r.text << ": " << sb_parse_state_text(state);
        if (r.state == 1) {
            const std::string want = r.table != nullptr ? r.table : "work" + pid;
            EXPECT_EQ(std::string(tb.t.table), want) << r.text;
            EXPECT_EQ(std::string(tb.t.db_name), r.db) << r.text;
        } else {
            ASSERT_GE(pos, 0) << r.text;
            std::string near = t.substr(static_cast<std::size_t>(pos));
            // Cutting the padding makes an empty string mean that only blanks follow the error. If
            // nothing but blanks is left, find_last_not_of returns npos, adding 1 wraps it to 0,
            // and the whole string is erased.
            near.erase(near.find_last_not_of(' ') + 1);
            EXPECT_EQ(near, r.near) << r.text;
        }
    }
}

TEST(Controls, SettingsAndTheirStateTexts) {
    sqlt::Table tb("", "orig");
    uint8_t id[FDB_IDENT_LEN];
    ident(id);
    const std::string t = text256("proxy_db=PRX: no_num_nulls=yes: select_hint=/*+ index(x) */:");
    // The error position is optional: a caller that does not want it passes null.
    ASSERT_EQ(sb_parse_ctl(&tb.t, id, reinterpret_cast<const uint8_t*>(t.data()), nullptr), 1);
    // Only the three characters that were set are compared, so the check does not depend on what
    // follows them in the field.
    EXPECT_EQ(std::string(tb.t.proxy_db, 3), "PRX");
    EXPECT_EQ(tb.t.no_num_nulls, '1');
    ASSERT_NE(tb.t.select_hint, nullptr);
    // The blank at the end is not in the control text, where the terminator follows the hint
    // directly. The parse adds it.
    EXPECT_STREQ(tb.t.select_hint, "/*+ index(x) */ ");
    const char* texts[] = {"Undefined State", "Parse OK", "Missing Keyword", "Missing '='", "Syntax Error",
                           "Missing terminator", "Missing ')'", "Function requires operand"};
    // The index is the state itself, so the order of the array is part of the test.
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(sb_parse_state_text(i), texts[i]);
}

TEST(Controls, TheFixedFieldFormOfAGroup) {
    sqlt::Table tb("", "orig");
    uint8_t id[FDB_IDENT_LEN];
    ident(id);
    std::string t(256, ' ');
    // A first byte of value 1 in place of a keyword selects this form. The settings are then taken
    // by offset, without names or terminators: the server at 31, the table at 61, two flags at 151
    // and 152, and the proxy at 153.
    t[0] = 1;
    t.replace(31, 3, "SRV");
    t.replace(61, 6, "tbl_01");
    t[151] = '1';
    t[152] = '1';
    t.replace(153, 3, "PXY");
    t[156] = 0;
    t[157] = 0;
    ASSERT_EQ(sb_parse_ctl(&tb.t, id, reinterpret_cast<const uint8_t*>(t.data()), nullptr), 1);
    EXPECT_STREQ(tb.t.table, "tbl_01");
    EXPECT_EQ(std::string(tb.t.server, 3), "SRV");
    EXPECT_EQ(tb.t.no_num_nulls, '1');
    EXPECT_EQ(tb.t.dirty_read, '1');
    EXPECT_EQ(std::string(tb.t.proxy_db, 3), "PXY");
    // The connect text made from server, login and password.
    std::memcpy(tb.t.login, "user", 4);
    std::memcpy(tb.t.password, "pw", 2);
    // The server comes from the parse above, and only login and password are added by hand.
    // rs_prep_sbid joins the three into db_name, so it has to run after all of them are set.
    ASSERT_EQ(rs_prep_sbid(&tb.t), 1);
    EXPECT_STREQ(tb.t.db_name, "SRV;UID=user;PWD=pw;");
}

// The SQL log of a fresh driver start with the given variables.
class SqlLog : public testing::Test {
protected:
    // The tests overwrite the global process identity, so it is kept here and put back in
    // TearDown.
    void SetUp() override { std::memcpy(saved_proc_, cur_proc_id, sizeof saved_proc_); }
    // Restarts the driver with the given mask. The variables are scoped to this method, so only
    // sb_init sees them; the traces written later rely on what it stored in sb_g. A null mask or
    // with_log false leaves the variable unset.
    void start(const char* mask, bool with_log = true) {
        path_ = dir_.file("sql.log");
        vt::ScopedEnv log("VORN_SQL_CMD", with_log ? std::optional<std::string>(path_) : std::nullopt);
        vt::ScopedEnv code("VORN_DBG_CODE", mask != nullptr ? std::optional<std::string>(mask) : std::nullopt);
        const fms_vec* v = nullptr;
        ASSERT_EQ(sb_init(&v), 1);
        ASSERT_NE(v, nullptr);
    }
    void TearDown() override {
        // Starting the driver again without a log variable detaches it from the file in dir_,
        // which is destroyed after this method, and keeps later tests from logging there.
        vt::ScopedEnv log("VORN_SQL_CMD", std::nullopt);
        const fms_vec* v = nullptr;
        sb_init(&v);
        std::memcpy(cur_proc_id, saved_proc_, sizeof saved_proc_);
    }
    // A log that was never created reads as empty, which lets a test for silence compare with "".
    std::string log() { return vt::file_exists(path_) ? vt::read_file(path_) : ""; }
    // Changes the identity the trace headings are made from. Only the stored bytes change; the
    // driver is not told, and notices at its next trace.
    void process(const char* name) {
        std::memcpy(cur_proc_id + invoc_rec::ap, "ABC", 3);
        std::memcpy(cur_proc_id + invoc_rec::ver, "01", 2);
        cur_proc_id[invoc_rec::ptype] = 2;
        std::string n(name);
        n.resize(30, ' ');
        std::memcpy(cur_proc_id + invoc_rec::name, n.data(), 30);
    }
    vt::TempDir dir_;
    std::string path_;
    uint8_t saved_proc_[INVOC_SIZE];
};

TEST_F(SqlLog, LinesOfAProcessShareOneHeading) {
    start("0xFFFFFFFF");
    process("FIRST");
    sb_trace(SBT_SQL, "%s\n", "one");
    sb_trace(SBT_SQL, "%s\n", "two");
    // Changing the identity between two traces is what brings the second heading; the two lines
    // before it share theirs.
    process("SECOND");
    sb_trace(SBT_MAP, "%s\n", "three");
    EXPECT_EQ(log(), heading("FIRST") + "one\ntwo\n" + heading("SECOND") + "three\n");
}

TEST_F(SqlLog, TheMaskChoosesTheClasses) {
    // 0x81 is 0x80 for the field map and 0x01 for the SQL texts. The bind class has neither bit,
    // so its line must be missing.
    start("0x81");
    process("P");
    sb_trace(SBT_SQL, "sql\n");
    sb_trace(SBT_BIND, "bind\n");
    sb_trace(SBT_MAP, "map\n");
    EXPECT_EQ(log(), heading("P") + "sql\nmap\n");
}

TEST_F(SqlLog, SilentWithoutTheLogWhateverTheMask) {
    start("0xFFFFFFFF", false);
    // Without a log, sb_init leaves the mask at 0 even though the variable asks for all classes.
    EXPECT_EQ(sb_g.trace_mask, 0u);
    sb_trace(SBT_SQL, "nothing\n");
    EXPECT_EQ(log(), "");
}

TEST_F(SqlLog, TheTimedLogShowsTheTimeSinceTheMark) {
    start("0x4000");
    process("P");
    // The first argument 1 sets the mark and writes nothing, as the log is expected to begin with
    // the line of the second call.
    sb_log(1, "declaring cursor");
    usleep(20000);
    sb_log(0, "declared cursor for %s\n", "t");
    const std::string l = log();
    const std::string tail = " declared cursor for t\n";
    ASSERT_EQ(l.substr(0, 3), "#0.") << l;
    // The length is checked before the subtraction below, which would otherwise wrap around on a
    // short log.
    ASSERT_GT(l.size(), 3 + tail.size()) << l;
    ASSERT_EQ(l.substr(l.size() - tail.size()), tail) << l;
    // What remains between "#0." and the text is the fraction in microseconds. Digits such as
    // 20123 or 020123 both read as 20123, which passes the limit of 20000 set by the sleep.
    const std::string us = l.substr(3, l.size() - 3 - tail.size());
    ASSERT_TRUE(digits(us)) << l;
    EXPECT_GE(std::stol(us), 20000);
}

TEST_F(SqlLog, StatisticsOfATable) {
    start("0x10000");
    process("P");
    sqlt::Table tb("", "stats");
    // Each pair of calls, 1 to start and 0 to stop, is one run. The slow run comes first and a
    // quick one follows, so the longest time has to survive a shorter run while the count reaches
    // 2.
    sb_timer(&tb.t, SBS_READ, 1);
    usleep(10000);
    sb_timer(&tb.t, SBS_READ, 0);
    sb_timer(&tb.t, SBS_READ, 1);
    sb_timer(&tb.t, SBS_READ, 0);
    sb_stats(&tb.t);
    const std::string l = log();
    const std::string head = heading("P") + "Stats for stats\n";
    ASSERT_EQ(l.substr(0, head.size()), head);
    std::string lines = l.substr(head.size());
    // " 00 - 0000000.TTTTTTT 0000000.LLLLLLL 00002"
    const std::string first = lines.substr(0, lines.find('\n') + 1);
    // The columns add up as 6 for the slot, 8 and 7 for the total, 9 and 7 for the longest, and 7
    // for the count with its line end: 44. The substr offsets 14, 21, 30 and 37 below come from
    // the same sum.
    ASSERT_EQ(first.size(), 44u) << first;
    EXPECT_EQ(first.substr(0, 14), " 00 - 0000000.") << first;
    EXPECT_EQ(first.substr(21, 9), " 0000000.") << first;
    EXPECT_EQ(first.substr(37), " 00002\n") << first;
    const std::string total = first.substr(14, 7), longest = first.substr(30, 7);
    ASSERT_TRUE(digits(total) && digits(longest)) << first;
    EXPECT_GE(std::stol(longest), 10000) << "the longest run";
    EXPECT_GE(std::stol(total), std::stol(longest)) << "the total";
    // A slot that never ran prints zeros and a count of 0.
    EXPECT_NE(lines.find(" 11 - 0000000.0000000 0000000.0000000 00000\n"), std::string::npos) << lines;
    // One line for each slot from 00 to 11, used or not.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 12);
}

TEST_F(SqlLog, TheLogIsPrivate) {
    start("0x1");
    process("P");
    sb_trace(SBT_SQL, "x\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask strips the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A log path that is a symbolic link is not followed.
    const std::string target = dir_.file("elsewhere");
    vt::write_file(target, "keep\n");
    ASSERT_EQ(unlink(path_.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    // The start itself must still succeed, as start() asserts: a refused log leaves the driver
    // running without one.
    start("0x1");
    EXPECT_EQ(sb_g.log, nullptr);
    EXPECT_EQ(vt::read_file(target), "keep\n");
}

TEST_F(SqlLog, TheCommandBufferSize) {
    vt::ScopedEnv size("VORN_SQL_BUFFER", "1000");
    start(nullptr, false);
    // A size as small as 1000 is not taken over; the buffer gets 32767. With the variable unset,
    // below, it gets 131071.
    EXPECT_EQ(sb_g.cmd_size, 32767u);
    vt::ScopedEnv size2("VORN_SQL_BUFFER", std::nullopt);
    start(nullptr, false);
    EXPECT_EQ(sb_g.cmd_size, 131071u);
}

TEST_F(SqlLog, APasswordNeverReachesTheLog) {
    uint32_t status = 0;
    // The driver manager has to be loaded first, so that the failure below comes from the
    // connection attempt.
    ASSERT_EQ(rs_prepare(&status), 1);
    start("0xFFFFFFFF");
    process("P");
    sqlt::Table tb("", "pw");
    std::memset(tb.t.db_name, 0, sizeof tb.t.db_name);
    std::memcpy(tb.t.server, "nosuchsource", 12);
    std::memcpy(tb.t.login, "someone", 7);
    std::memcpy(tb.t.password, "s3cr3t", 6);
    ASSERT_EQ(rs_prep_sbid(&tb.t), 1);
    vt::reports([&] { EXPECT_EQ(rs_alloc_stmt(&tb.t, __LINE__), nullptr); });
    const std::string l = log();
    // Finding the failure message first proves that the log was written; the missing password
    // would mean nothing in an empty log.
    EXPECT_NE(l.find("connect failed"), std::string::npos) << l;
    EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
}

}  // namespace
