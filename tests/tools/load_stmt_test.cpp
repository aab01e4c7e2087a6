// Statement files: event-point headings and statement lines in the
// statement editor's text form, read through the engine's own statement
// parser; refusals at their line with the column, nothing written on an
// error; the loaded STMT file read back in key order shows every line as
// written; the statements checked against the dictionary of the
// installation being made, records of the same run and of the installation
// already there, with the statement editor's refusals and warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "design/se.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/stmt_text.h"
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
    // The records of the installation's STMT file of TST 01 in key order.
    std::vector<std::vector<uint8_t>> stored() {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        fdb f;
        fdb_keys k;
        INIT_DSTMT_FDB(&f, &k, "TST", "01");
        std::vector<std::vector<uint8_t>> out;
        if (!FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15)) {
            ADD_FAILURE() << "open STMT: " << f.status;
            return out;
        }
        arb* a = f.req;
        uint8_t rec[dstmt::size];
        std::memset(rec, 0, sizeof rec);
        PROTO_FULL(a, 0, rec);
        a->flags = AF_FIRST;
        if (fm_start(a)) {
            a->flags = 0;
            while (fm_rdnxt(a))
                out.emplace_back(rec, rec + dstmt::size);
        }
        EXPECT_EQ(a->status, FM_ST_NO_RECORD);
        FM_CLOSE(a, 0);
        return out;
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

    std::vector<std::string> lines;
    for (std::vector<uint8_t>& stored_rec : stored()) {
        uint8_t* rec = stored_rec.data();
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

// ---------------------------------------------------------------------------
// The checks against the dictionary of the installation being made.
// ---------------------------------------------------------------------------

// The dictionary of "TST" 01 and a little of the runtime's own ("0LA" 00),
// in the text form of the design files: CUST with its key CUST NO, a name
// and a packed total; the token work field W COLOUR (RED 1, GREEN 2); the
// Subroutine COMMON CODE; the runtime's work field TEXT AT POSITION.
std::vector<std::pair<std::string, std::string>> dictionary() {
    const std::string amount =
        "record\nclass 0\nname \"AMOUNT\"\ntype 1\nformat 2\nmask1 \"99999.99\"\nstamp_day 4294967295\n"
        "stamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n";
    std::string total = vts::field("CUST TOTAL", "CUST", 3, -1, "0", 3);
    total.replace(total.find("TEXT 10"), 7, "AMOUNT");
    const std::string work =
        "record\nclass 1\nname \"TEXT AT POSITION\"\nkind 1\nbase \"TEXT 10\"\noccurs 1\nrole 1\nkey 255\n"
        "key_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\nrange_op2 255\ndom_class 0\n";
    const std::string colour =
        "record\nclass 0\nname \"COLOUR\"\ntype 4\nformat 2\nmask1 \"&&&&&&\"\nstamp_day 4294967295\n"
        "stamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n";
    std::string w_colour = work;
    w_colour.replace(w_colour.find("TEXT AT POSITION"), 16, "W COLOUR");
    w_colour.replace(w_colour.find("TEXT 10"), 7, "COLOUR");
    return {
        {"DOMAIN.rec", "file DOMAIN TST 01\n" + vts::domain("TEXT 6", 6) + vts::domain("TEXT 10", 10) + amount + colour},
        {"TOKEN.rec", "file TOKEN TST 01\nrecord\nkind 0\ndomain COLOUR\nnumber 1\ntext RED\n"
                      "record\nkind 0\ndomain COLOUR\nnumber 2\ntext GREEN\n"},
        {"RECORD.rec", "file RECORD TST 01\nrecord\nname CUST\nkind 1\norg 3\nrow 1\n"},
        {"FIELD.rec", "file FIELD TST 01\n" + vts::field("CUST NO", "CUST", 1, 0, "C00009", 1) +
                          vts::field("CUST NAME", "CUST", 2, -1, "NEW", 2) + total + w_colour},
        {"PROCESS.rec", "file PROCESS TST 01\n" + vts::process("COMMON CODE", 1) +
                            "record\nptype 1\nname \"MAIN MENU\"\n"},
        {"DOMAIN0.rec", "file DOMAIN 0LA 00\n" + vts::domain("TEXT 10", 10)},
        {"RECORD0.rec", "file RECORD 0LA 00\n"},
        {"FIELD0.rec", "file FIELD 0LA 00\n" + work},
    };
}

// A statement line without its line end.
std::string stmt(const std::string& keyword, const std::string& tmpl,
                 const std::vector<std::pair<int, std::string>>& opnds) {
    std::string l = vts::line(keyword, tmpl, opnds);
    l.pop_back();
    return l;
}
std::string set_line(const char* field, const char* occ, const char* ap2, const char* value) {
    std::vector<std::pair<int, std::string>> ops = {{0, "TST"}, {4, field}, {31, "="}, {38, value}};
    if (occ != nullptr)
        ops.push_back({27, occ});
    if (ap2 != nullptr)
        ops.push_back({34, ap2});
    return stmt("SET", "", ops);
}
const char* const READ_T = "                           HOLD   FT   BY";

// Every entry under a directory, relative and sorted, with the size of
// each file.
std::vector<std::string> listing(const std::string& d) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(d))
        out.push_back(fs::relative(e.path(), d).string() +
                      (e.is_regular_file() ? " " + std::to_string(e.file_size()) : std::string()));
    std::sort(out.begin(), out.end());
    return out;
}

class LoadStmtChecked : public LoadStmtProgram {
protected:
    void SetUp() override {
        LoadStmtProgram::SetUp();
        for (const auto& [name, text] : dictionary()) {
            vt::write_file(dir.file(name), text);
            design.push_back(dir.file(name));
        }
    }
    // Writes a statement file of TST with one event point.
    std::string statements(const std::vector<std::string>& lines) {
        std::string text = "application TST 01\nevent 6 \"CHECK\" 1\n";
        for (const std::string& l : lines)
            text += l + "\n";
        const std::string path = dir.file("CHECK.stmt");
        vt::write_file(path, text);
        return path;
    }
    // Loads a statement file with the dictionary, compiled, in one run: the
    // statement file is named first, so that the design files after it
    // count as well.
    vt::RunResult load_with_dictionary(const std::string& stmt_path) {
        vt::RunOptions o;
        o.args = {"--compile"};
        if (force)
            o.args.push_back("--force");
        o.args.push_back(inst);
        o.args.push_back(stmt_path);
        o.args.insert(o.args.end(), design.begin(), design.end());
        return vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    }
    std::vector<std::string> design;
    bool force = false;
};

// Each line refers to the dictionary of the same run; the statement editor
// refuses it, and so does the load, at the line and column, writing
// nothing.
const std::vector<std::pair<std::string, std::string>>& refused_lines() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {set_line("CUST NOSUCH", nullptr, nullptr, "X"), "statement refused at column 20"},
        {set_line("CUST NAME", "002", nullptr, "X"), "statement refused at column 43"},
        {stmt("READ", READ_T, {{0, "TST"}, {4, "CUST"}, {32, "0"}, {37, "0"}, {42, "CUST NAME"}}),
         "statement refused at column 58"},
        {stmt("COPY", "", {{0, "TST"}, {4, "NO SUCH CODE"}}), "statement refused at column 20"},
        {stmt("COPY", "", {{0, "TST"}, {4, "MAIN MENU"}}), "statement refused at column 20"},  // no Subroutine
        {stmt("COMPUTE", "", {{0, "TST"}, {4, "CUST TOTAL"}, {31, "+"}, {34, "TST"}, {38, "CUST NAME"}}),
         "statement refused at column 54"},
        {set_line("CUST TOTAL", nullptr, nullptr, "ABC"), "statement refused at column 54"},
        // A token literal is written as the token's text.
        {set_line("W COLOUR", nullptr, nullptr, "PURPLE"), "statement refused at column 54"},
        {set_line("W COLOUR", nullptr, nullptr, "0002"), "statement refused at column 54"},
        // A field of the runtime leaves the other errors of its line.
        {stmt("IF", "", {{0, "---"}, {4, "TEXT AT POSITION"}, {27, "("}, {31, "EQ"}, {38, "16"}}),
         "statement refused at column 43"},
        // A second field found only in the runtime's dictionary is stored
        // as the runtime's, which the line as written does not say.
        {set_line("CUST NAME", nullptr, "TST", "TEXT AT POSITION"),
         "the statement reads back as [" + set_line("CUST NAME", nullptr, "---", "TEXT AT POSITION") + "]"},
    };
    return rows;
}

TEST_F(LoadStmtChecked, WhatTheEditorRefusesIsRefusedAtItsLineAndColumn) {
    for (const auto& [line, error] : refused_lines()) {
        const std::string src = statements({"      END", line});
        vt::RunResult r = load_with_dictionary(src);
        EXPECT_EQ(r.exit_code, 1) << line;
        EXPECT_EQ(r.err, src + ":4: " + error + "\n") << line;
        EXPECT_EQ(r.out, "") << line;
        EXPECT_TRUE(fs::is_empty(inst)) << line;
    }
}

// Lines that refer to the records of the same run are loaded; what the
// editor accepts with a warning is loaded and the warning reported.
TEST_F(LoadStmtChecked, GoodLinesLoadAndWarningsAreReported) {
    const std::vector<std::string> good = {
        set_line("CUST NAME", "001", nullptr, "X"),
        set_line("CUST TOTAL", nullptr, nullptr, "12.50"),
        stmt("READ", READ_T, {{0, "TST"}, {4, "CUST"}, {32, "0"}, {37, "0"}, {42, "CUST NO"}}),
        stmt("COPY", "", {{0, "TST"}, {4, "COMMON CODE"}}),
        stmt("COMPUTE", "", {{0, "TST"}, {4, "CUST TOTAL"}, {31, "+"}, {34, "TST"}, {38, "CUST TOTAL"}}),
        stmt("COMPUTE", "", {{0, "TST"}, {4, "CUST TOTAL"}, {31, "P"}, {34, "TST"}, {38, "CUST NAME"}}),
        stmt("IF", "", {{0, "---"}, {4, "TEXT AT POSITION"}, {31, "EQ"}, {38, "16"}}),
        set_line("CUST NAME", nullptr, "---", "TEXT AT POSITION"),
        set_line("W COLOUR", nullptr, nullptr, "GREEN"),
        stmt("IF", "", {{0, "XYZ"}, {4, "ANYTHING"}, {31, "EQ"}, {38, "16"}}),
        stmt("DELETE", "", {{0, "TST"}, {4, "NOFILE"}}),
        "C" + set_line("NOT CHECKED AT ALL", "999", "XYZ", "X").substr(1),
    };
    const std::string src = statements(good);
    vt::RunResult r = load_with_dictionary(src);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, src + ":12: warning at column 16: application XYZ has no dictionary to check against\n" + src +
                         ":13: warning at column 20: file NOFILE is not in the dictionary\n");
    EXPECT_NE(r.out.find("STMT TST 01: 12 records\n"), std::string::npos) << r.out;
    // The token literal is stored as the token's number, as the statement
    // editor stores it.
    const std::vector<std::vector<uint8_t>> recs = stored();
    ASSERT_EQ(recs.size(), 12u);
    const std::string lit(reinterpret_cast<const char*>(recs[8].data()) + dstmt::opnd.off + 37, 22);
    EXPECT_EQ(rstrip(lit).find_first_not_of("0"), rstrip(lit).size() - 1) << lit;
    EXPECT_EQ(rstrip(lit).back(), '2') << lit;
}

// With --force what the checks refuse is kept, as the statement editor's
// force key keeps it, and reported; a line that would not be stored as
// written is still refused.
TEST_F(LoadStmtChecked, ForceKeepsWhatTheChecksRefuse) {
    const std::string kept_name = set_line("CUST NOSUCH", nullptr, nullptr, "X");
    const std::string kept_token = set_line("W COLOUR", nullptr, nullptr, "0002");
    const std::string src = statements({kept_name, kept_token});
    force = true;
    vt::RunResult r = load_with_dictionary(src);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, src + ":3: statement refused at column 20, kept (--force)\n" + src +
                         ":4: statement refused at column 54, kept (--force)\n");
    std::vector<std::string> lines;
    for (std::vector<uint8_t>& rec : stored()) {
        std::string line(80, ' ');
        se_ctx c;
        c.line = line.data();
        c.width = 80;
        se_gen_stmt(&c, rec.data(), 0, 0);
        lines.push_back(rstrip(line));
    }
    // Kept as written: the literal of the token field too.
    EXPECT_EQ(lines, (std::vector<std::string>{kept_name, kept_token}));

    statements({stmt("IF", "", {{0, "---"}, {4, "TEXT AT POSITION"}, {27, "("}, {31, "EQ"}, {38, "16"}})});
    r = load_with_dictionary(src);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, src + ":3: the statement reads back as [" +
                         stmt("IF", "", {{0, "---"}, {4, "TEXT AT POSITION"}, {31, "EQ"}, {38, "16"}}) + "]\n");
}

// A statement file loaded alone into an installation is checked against
// the dictionary already there, which stays as it was.
TEST_F(LoadStmtChecked, TheInstallationsDictionaryCountsAndStaysAsItWas) {
    const std::string src = statements({set_line("CUST NAME", nullptr, nullptr, "X")});
    ASSERT_EQ(load_with_dictionary(src).exit_code, 0);
    const std::vector<std::string> before = listing(inst);
    for (const auto& [line, error] : refused_lines()) {
        statements({"      END", line});
        vt::RunResult r = run_load({src});
        EXPECT_EQ(r.exit_code, 1) << line;
        EXPECT_EQ(r.err, src + ":4: " + error + "\n") << line;
        EXPECT_EQ(listing(inst), before) << line;
    }
    statements({set_line("CUST NAME", nullptr, nullptr, "Y"),
                stmt("COPY", "", {{0, "TST"}, {4, "COMMON CODE"}})});
    vt::RunResult r = run_load({src});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "STMT TST 01: 2 records\n");
    // Only the statement file changed; nothing the check read is left.
    EXPECT_EQ(listing(inst).size(), before.size());
    for (const auto& e : fs::recursive_directory_iterator(inst))
        EXPECT_EQ(e.path().string().find(".vorn-load"), std::string::npos) << e.path();
}

}  // namespace
