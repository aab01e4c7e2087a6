// The statement record and its text form: every statement code through
// line -> record -> line, the refusals of the parse, the occurrence forms,
// byte-exact records and the upgrade of the legacy file statements.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "design/se.h"
#include "foundation/bytes.h"

namespace {

// The templates as the line shows them, from position 15.
const std::map<int, std::string> templates = {
    {7, "   =     TO      STEP"},
    {8, "              HOLD                KEY IS"},
    {60, "              HOLD                KEY IS"},
    {59, "              HOLD      FAIL      KEY IS"},
    {68, "                                  KEY IS"},
    {12, "   ="},
    {13, "                               RESIDENT?    END?    FAIL"},
    {65, "                                            END?    FAIL"},
    {15, "              PHYSICAL?"},
    {43, "SYSTEM?"},
    {96, "                               TYPE               FAIL"},
    {55, "                                                SHARE?"},
    {61, "                                                  FAIL"},
    {73, "      AT     FOR              OF"},
    {57, "                               AT     ROWS     COLUMNS"},
    {22, "              SHARE?    FAIL   CACHE"},
    {51, "              SHARE?    FAIL   CACHE?"},
    {67, "                        FAIL   CACHE?"},
    {110, "                           HOLD   FT   BY ______________________"},
    {111, "                           HOLD   FT   BY ______________________"},
    {112, "___ ______________________ HOLD _ KEY IS  ______________________"},
    {114, "___ ______________________ FAIL _"},
    {115, "___ ______________________ FAIL _"},
};
// Columns here count from position 15 of the line. The # stands at column 46 and the closing
// bracket at 51, which leaves 48 to 50 free for the three-digit appearance operand.
const char* const at_field = "                               (AT APPEARANCE #    )";
const char* const equals = "                               =";
// END? fills columns 50 to 53 and FAIL 58 to 61, so the operands that follow them are given at
// columns 55 and 63.
const char* const menu = "                                                  END?    FAIL";
// FAIL fills columns 24 to 27, and its digit is the operand at column 29.
const char* const write_old = "                        FAIL";

// Looks for the code in the lists that share one template, then in the map of single templates. A
// code found in neither gives an empty string, which make_line lays over the line without changing
// it.
std::string template_of(int code) {
    for (int c : {5, 9, 10, 11, 25, 27, 28, 41, 46, 48, 49, 50, 56, 81, 82, 92, 93, 94, 95, 105, 106})
        if (c == code)
            return at_field;
    for (int c : {16, 18, 66, 69, 74, 97, 98, 101, 102})
        if (c == code)
            return equals;
    for (int c : {2, 40, 44, 53, 58, 76, 87, 88, 89, 90, 91})
        if (c == code)
            return menu;
    for (int c : {39, 64, 84})
        if (c == code)
            return write_old;
    auto it = templates.find(code);
    return it == templates.end() ? std::string() : it->second;
}

// One operand as a person would type it. The column counts from position 15 of the line, so column
// 4 is position 19. The text is unpadded, because make_line widens it to the shown width.
struct Op {
    int col;
    std::string text;
};

// The shown width of the entry at an operand column.
std::size_t shown_at(int code, int col) {
    // The layout ends at an entry of length 0. The code must be one that has a layout: stmt_layout
    // answers null from 117 on, and the loop reads the first entry without a check. SK_REST
    // entries are passed over so that they never decide an operand's width.
    for (const stmt_opnd* e = stmt_layout(static_cast<uint16_t>(code)); e->len != 0; ++e)
        if (e->col == col && e->kind != SK_REST)
            return e->shown;
    // Zero means that no entry shows at this column; make_line then leaves the text at its own
    // length.
    return 0;
}

// A line: T/F columns, keyword, template, then each operand padded to its
// shown width at its column.
std::string make_line(int code, const std::string& tf, const std::vector<Op>& ops, const char* kw = nullptr) {
    // The line is built in layers: T/F from position 0, the keyword in positions 6 to 13, the
    // template from 15, and the operands last. The operands must come after the template, because
    // some templates hold underscores in the operand columns, as code 112 does, and the padded
    // operand has to replace them.
    std::string line(80, ' ');
    line.replace(0, tf.size(), tf);
    std::string k = kw != nullptr ? kw : std::string(se_opc_name(static_cast<uint16_t>(code)), 8);
    line.replace(6, k.size(), k);
    std::string t = template_of(code);
    line.replace(15, t.size(), t);
    for (const Op& o : ops) {
        std::size_t w = shown_at(code, o.col);
        std::string v = o.text;
        // Padding to the shown width also blanks what the template had there, and longer text is
        // cut. For code 38, "A" at column 4 becomes 22 characters and covers positions 19 to 40.
        v.resize(w == 0 ? v.size() : w, ' ');
        line.replace(15 + static_cast<std::size_t>(o.col), v.size(), v);
    }
    return line;
}

// What one call of the parse gave: its answer, the columns it reported and the record it filled.
// The column is checked in the tests of refused lines and is otherwise used only in failure
// messages.
struct Parsed {
    int ok = 0;
    int col = 0, col2 = 0;
    uint8_t rec[dstmt::size];
};

// Parses a line into a new record. The text is copied and brought to exactly 80 characters, so
// callers may pass a short line. The context points into that local copy and is used only during
// the call.
Parsed degen(const std::string& text, bool output = false) {
    Parsed p;
    // A byte that the parse leaves alone stays zero in every result. This makes the comparison of
    // whole records in EveryCodeRoundTrips meaningful, and it shows in RecordBytes which blanks
    // the parse wrote itself.
    std::memset(p.rec, 0, sizeof p.rec);
    std::string line = text;
    line.resize(80, ' ');
    se_ctx c;
    c.line = line.data();
    c.width = 80;
    c.output_proc = output ? 1 : 0;
    p.ok = se_degen_stmt(&c, p.rec, &p.col, &p.col2);
    return p;
}

// Turns a record back into its line. The record is not const because generating can change it: an
// unknown code is replaced by SC_LABEL, as UnknownStoredCodeShowsAsLabel checks.
std::string gen(uint8_t* rec, bool output = false, bool raw = false) {
    // Filled with a character that the expected lines do not use, so a position the generator
    // fails to write shows up as # in the comparison instead of passing for a blank.
    std::string line(80, '#');
    se_ctx c;
    c.line = line.data();
    c.width = 80;
    c.output_proc = output ? 1 : 0;
    EXPECT_EQ(se_gen_stmt(&c, rec, 0, raw ? 1 : 0), 1);
    return line;
}

// A statement code with the operands that make a complete, acceptable line for it.
struct Row {
    int code;
    std::vector<Op> ops;
};

// One row per statement code with operands that the parse accepts.
const std::vector<Row>& rows() {
    // Built once, on the first call, and then shared by reference. Operands must be typed just as
    // the generator shows them, because EveryCodeRoundTrips compares whole lines: an occurrence is
    // written "002", since "2" would come back as "002" and differ.
    static const std::vector<Row> r = [] {
        std::vector<Row> v;
        const std::vector<Op> text = {{0, "SOME FREE TEXT"}};
        // Application, process name, kind of invocation, end flag and fail digit, at the columns
        // that the process statements share.
        const std::vector<Op> proc = {{0, "TST"}, {4, "ORDER ENTRY"}, {37, "RELATED"}, {55, "Y"}, {63, "1"}};
        // Besides plain values this covers a negative occurrence and the application "---", which
        // is stored as "0LA" and must come back as dashes.
        const std::vector<Op> ifs = {{0, "TST"}, {4, "CUSTOMER NAME"}, {27, "002"}, {31, "NE"},
                                     {34, "---"}, {38, "USER ID"}, {61, "-05"}};
        const std::vector<Op> attr = {{0, "TST"}, {4, "AMOUNT"}, {48, "003"}};
        const std::vector<Op> file = {{0, "TST"}, {4, "CUSTOMER"}};
        const std::vector<Op> two = {{0, "TST"}, {4, "FIRST"}, {27, "AI"}, {34, "TST"}, {38, "SECOND"}, {61, "999"}};
        for (int c : {0, 1, 14, 34, 45, 47, 79, 83, 104})
            v.push_back({c, text});
        // Statements accepted without an operand; their lines carry only T/F and the keyword.
        for (int c : {29, 32, 35, 80, 85, 107})
            v.push_back({c, {}});
        for (int c : {2, 40, 44, 53, 58, 76, 87, 88, 89, 90, 91})
            v.push_back({c, proc});
        for (int c : {3, 38, 52})
            v.push_back({c, ifs});
        v.push_back({4, {{0, "TST"}, {4, "NAME"}, {31, "7"}, {38, "LITERAL"}}});
        for (int c : {5, 9, 10, 11, 27, 28, 41, 46, 48, 49, 50, 56, 81, 92, 93, 94, 95, 105, 106})
            v.push_back({c, attr});
        // Like the attribute statements above, but typed with an occurrence at column 27 as well
        // as the appearance at column 48.
        for (int c : {25, 82})
            v.push_back({c, {{0, "TST"}, {4, "AMOUNT"}, {27, "012"}, {48, "001"}}});
        for (int c : {6, 30})
            v.push_back({c, {{0, "TST"}, {4, "CUSTOMER"}, {13, "EX"}, {16, "TST"}, {20, "CUST NO"}, {43, "004"}}});
        // The start value "000" can stand here because BEG LOOP keeps a typed zero as a number. In
        // an IF the same zero would be shown as blanks and the round trip would fail.
        v.push_back({7, {{0, "I"}, {5, "000"}, {12, "010"}, {22, "-02"}}});
        v.push_back({8, {{0, "TST"}, {4, "CUSTOMER"}, {19, "2"}, {42, "CUST NO"}}});
        v.push_back({12, {{0, "AI"}, {5, "B + C * 2"}}});
        v.push_back({13, {{0, "TST"}, {4, "ROUTINE NAME"}, {41, "N"}, {49, "Y"}, {57, "3"}}});
        v.push_back({15, {{0, "TST"}, {4, "CUSTOMER"}, {29, "Y"}}});
        for (int c : {16, 74, 17, 19, 66})
            v.push_back({c, two});
        // The first occurrence of this code also keeps zero as a number, so "000" survives the
        // round trip; the second occurrence is left out.
        v.push_back({18, {{0, "TST"}, {4, "TEXT"}, {27, "000"}, {34, "TST"}, {38, "NUMBER"}}});
        for (int c : {20, 78})
            v.push_back({c, {{0, "TST"}, {4, "TOTAL"}, {31, "P"}, {34, "---"}, {38, "AMOUNT"}}});
        v.push_back({21, {{0, "TST"}, {4, "COMMON CODE"}}});
        // The only operand is the name at column 4; no application is given and the line is still
        // accepted.
        v.push_back({36, {{4, "LOCAL ROUTINE"}}});
        v.push_back({22, {{0, "TST"}, {4, "CUSTOMER"}, {21, "N"}, {29, "2"}, {37, "NOLOAD"}}});
        v.push_back({51, {{0, "TST"}, {4, "CUSTOMER"}, {21, "Y"}, {29, "0"}, {38, "N"}}});
        for (int c : {23, 24})
            v.push_back({c, {{0, "TST"}, {4, "DUE DATE"}, {31, "5"}, {34, "TST"}, {38, "DAYS"}}});
        for (int c : {26, 33, 116})
            v.push_back({c, file});
        v.push_back({31, {{0, "A"}}});
        for (int c : {37, 42})
            v.push_back({c, {{0, "LOOP TOP"}}});
        v.push_back({54, {{0, "OVER THE TOP"}}});
        for (int c : {39, 64, 84})
            v.push_back({c, {{0, "TST"}, {4, "CUSTOMER"}, {29, "1"}}});
        v.push_back({43, {{8, "Y"}}});
        v.push_back({55, {{0, "TST"}, {4, "ORDER"}, {31, "STORE RECORD"}, {55, "N"}}});
        v.push_back({61, {{0, "TST"}, {4, "ORDER"}, {31, "DEFAULT FIELD"}, {55, "Y"}}});
        v.push_back({57, {{0, "TST"}, {4, "REPORT LINE"}, {34, "010"}, {43, "005"}, {55, "132"}}});
        // These two older read statements take a hold digit at column 19 and a fail digit at
        // column 29. LegacyFileStatementsUpgrade follows both digits to their columns in codes 110
        // and 111.
        for (int c : {59, 60})
            v.push_back({c, {{0, "TST"}, {4, "CUSTOMER"}, {19, "1"}, {29, "2"}, {42, "CUST NO"}}});
        for (int c : {62, 75})
            v.push_back({c, {{0, "TST"}, {4, "CUSTOMER"}, {31, "RECORD"}}});
        for (int c : {63, 108})
            v.push_back({c, {{0, "TST"}, {4, "DONE"}}});
        v.push_back({109, {{0, "TST"}, {4, "POINT"}, {27, "002"}}});
        v.push_back({65, {{0, "TST"}, {4, "COMMAND"}, {49, "Y"}, {57, "0"}}});
        v.push_back({67, {{0, "TST"}, {4, "WORKFILE"}, {29, "3"}, {38, "Y"}}});
        v.push_back({68, {{0, "TST"}, {4, "CUSTOMER"}, {42, "CUST NAME"}}});
        v.push_back({69, {{0, "TST"}, {4, "TARGET"}, {27, "B"}, {38, "A LITERAL"}}});
        v.push_back({70, {{0, "TST"}, {4, "TODAY"}}});
        for (int c : {71, 72})
            v.push_back({c, {{0, "TST"}, {4, "DAY NAME"}, {31, "S"}, {34, "TST"}, {38, "DATE"}}});
        v.push_back({73, {{0, "TEMP1"}, {9, "001"}, {17, "002"}, {21, "INTO"}, {26, "003"}, {34, "TST"},
                          {38, "BUFFER"}, {61, "004"}}});
        v.push_back({77, {{0, "30"}, {34, "TST"}, {38, "WAIT TIME"}}});
        v.push_back({86, {{0, "00112233445566778899AABBCCDDEEFF"}}});
        v.push_back({96, {{0, "TST"}, {4, "AMOUNT"}, {36, "FILE"}, {56, "1"}}});
        v.push_back({97, {{0, "TST"}, {4, "VALUE"}, {34, "TST"}, {38, "CUSTOMER"}, {47, "COLOUR"}}});
        v.push_back({98, {{0, "TST"}, {4, "CUSTOMER"}, {13, "COLOUR"}, {34, "TST"}, {38, "VALUE"}}});
        v.push_back({99, {{0, "TST"}, {4, "CUSTOMER"}, {13, "COLOUR"}}});
        v.push_back({100, {{0, "TST"}, {4, "CUSTOMER"}, {34, "TST"}, {38, "OTHER"}, {61, "002"}}});
        for (int c : {101, 102, 103})
            v.push_back({c, {{0, "TST"}, {4, "CUSTOMER"}, {34, "TST"}, {38, "ARCHIVE"}}});
        // The newer forms have the hold digit at column 32 and the fail digit at 37, with the key
        // name still at 42.
        for (int c : {110, 111})
            v.push_back({c, {{0, "TST"}, {4, "CUSTOMER"}, {32, "1"}, {37, "0"}, {42, "CUST NO"}}});
        v.push_back({112, {{0, "TST"}, {4, "CUSTOMER"}, {32, "2"}, {42, "CUST NAME"}}});
        v.push_back({113, {{0, "TST"}, {4, "CUSTOMER"}}});
        for (int c : {114, 115})
            v.push_back({c, {{0, "TST"}, {4, "CUSTOMER"}, {32, "3"}}});
        return v;
    }();
    return r;
}

// Guards the table that the round trip runs on. A forgotten code counts 0 and a repeated one 2,
// and either fails with its number. A new statement code therefore needs exactly one row, and the
// code of a row must be below SC_CODES because it is used directly as an index.
TEST(Se3Test, EveryCodeHasARow) {
    std::vector<int> seen(SC_CODES, 0);
    for (const Row& r : rows())
        ++seen[static_cast<std::size_t>(r.code)];
    for (int c = 0; c < SC_CODES; ++c)
        EXPECT_EQ(seen[static_cast<std::size_t>(c)], 1) << "code " << c;
}

// Takes each row from line to record and back, then parses the generated line again. The first
// comparison finds text that is lost or moved; the second finds a record that is not stable even
// though its text looks right.
TEST(Se3Test, EveryCodeRoundTrips) {
    for (const Row& r : rows()) {
        const std::string line = make_line(r.code, "T-F", r.ops);
        Parsed p = degen(line);
        ASSERT_EQ(p.ok, 1) << "code " << r.code << " refused at column " << p.col << "\n[" << line << "]";
        EXPECT_EQ(get_u16(p.rec, dstmt::code), r.code);
        // The T/F columns are stored as five bytes padded with blanks, so the three typed
        // characters are followed by two.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p.rec + dstmt::tf.off), 5), "T-F  ");
        EXPECT_EQ(gen(p.rec), line) << "code " << r.code;
        // Parsing the shown line again gives the same record.
        Parsed q = degen(gen(p.rec));
        ASSERT_EQ(q.ok, 1) << "code " << r.code;
        EXPECT_EQ(std::memcmp(p.rec, q.rec, dstmt::size), 0) << "code " << r.code;
    }
}

// Keywords are compared over a fixed eight bytes, padding included, which is the width make_line
// puts on the line. Code 116 is the last one with a name: for 117 both the name and the layout are
// null, so a caller has to check before using either.
TEST(Se3Test, KeywordsAndRawLines) {
    EXPECT_EQ(std::string(se_opc_name(0), 8), "*       ");
    EXPECT_EQ(std::string(se_opc_name(8), 8), "beg read");
    EXPECT_EQ(std::string(se_opc_name(86), 8), "DEBUG   ");
    EXPECT_EQ(std::string(se_opc_name(116), 8), "USE CC  ");
    EXPECT_EQ(se_opc_name(117), nullptr);
    EXPECT_EQ(stmt_layout(117), nullptr);
    // A raw line has neither keyword nor template.
    Parsed p = degen(make_line(13, "T", {{0, "TST"}, {4, "ROUTINE"}, {41, "N"}, {49, "N"}, {57, "0"}}));
    ASSERT_EQ(p.ok, 1);
    // The third argument asks for the raw form. T/F and the operands keep their positions, while
    // the keyword columns and the template words come out blank.
    std::string raw = gen(p.rec, false, true);
    EXPECT_EQ(raw.substr(0, 15), "T              ");
    EXPECT_EQ(raw.substr(15 + 31, 9), "         ");  // no "RESIDENT?"
    EXPECT_EQ(raw.substr(15 + 4, 7), "ROUTINE");
}

// The record holds only the code, 11 or 27, and the wording is chosen when the line is made. One
// record therefore shows BOLD for an output process and BRIGHT otherwise, and the parse needs the
// same flag to accept BOLD.
TEST(Se3Test, OutputProcessesShowBoldForBright) {
    Parsed p = degen(make_line(11, "", {{0, "TST"}, {4, "AMOUNT"}}, "BOLD    "), true);
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(get_u16(p.rec, dstmt::code), 11);
    EXPECT_EQ(gen(p.rec, true).substr(6, 8), "BOLD    ");
    EXPECT_EQ(gen(p.rec, false).substr(6, 8), "BRIGHT  ");
    Parsed d = degen(make_line(27, "", {{0, "TST"}, {4, "AMOUNT"}}, "NO BOLD "), true);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(get_u16(d.rec, dstmt::code), 27);
    // Outside an Output process "BOLD" is no keyword.
    EXPECT_EQ(degen(make_line(11, "", {{0, "TST"}, {4, "AMOUNT"}}, "BOLD    ")).ok, 0);
}

// Refusals: the line and the 1-based column the parse names.
TEST(Se3Test, Refusals) {
    // A line that must be refused, with the column expected in the answer. Operand columns are
    // written as column + 16: 15 positions stand before the operands and the answer counts from 1,
    // so an operator at column 31 is reported as 47.
    struct Case {
        const char* name;
        std::string line;
        int col;
    };
    // Each line is meant to break one rule and to satisfy those checked before it, so that the
    // reported column belongs to that rule. "smallest column wins" is the exception: it lacks both
    // the application at column 0 and the file at column 4, and the answer must be 16, not 20.
    const std::vector<Case> cases = {
        {"T blank F", make_line(29, "T F", {}), 1},
        {"T/F with a letter", make_line(29, "TX", {}), 1},
        {"T/F after blanks", make_line(29, " T", {}), 1},
        {"unknown keyword", make_line(29, "", {}, "NOSUCH  "), 7},
        {"keyword in the wrong case", make_line(29, "", {}, "end     "), 7},
        {"required file missing", make_line(26, "", {{0, "TST"}}), 4 + 16},
        {"required application missing", make_line(26, "", {{4, "CUSTOMER"}}), 0 + 16},
        {"bad relational operator", make_line(38, "", {{0, "TST"}, {4, "A"}, {31, "XX"}, {38, "B"}}), 31 + 16},
        {"bad invocation kind", make_line(44, "", {{0, "TST"}, {4, "MENU"}, {37, "RELATE"}, {63, "0"}}), 37 + 16},
        {"fail digit above 3", make_line(84, "", {{0, "TST"}, {4, "CUSTOMER"}, {29, "4"}}), 29 + 16},
        {"hold digit above 2", make_line(112, "", {{0, "TST"}, {4, "CUSTOMER"}, {32, "3"}}), 32 + 16},
        {"bad yes/no", make_line(15, "", {{0, "TST"}, {4, "CUSTOMER"}, {29, "X"}}), 29 + 16},
        {"bad arithmetic operator", make_line(20, "", {{0, "TST"}, {4, "A"}, {31, "%"}, {34, "TST"}, {38, "B"}}), 31 + 16},
        {"bad date part", make_line(23, "", {{0, "TST"}, {4, "D"}, {31, "9"}, {34, "TST"}, {38, "N"}}), 31 + 16},
        {"bad range end", make_line(6, "", {{0, "TST"}, {4, "CUSTOMER"}, {13, "IX"}}), 13 + 16},
        {"bad store area", make_line(75, "", {{0, "TST"}, {4, "A"}, {31, "FILE"}}), 31 + 16},
        {"bad name form", make_line(71, "", {{0, "TST"}, {4, "A"}, {31, "X"}}), 31 + 16},
        {"bad direction", make_line(73, "", {{0, "T1"}, {9, "001"}, {17, "001"}, {21, "ONTO"}, {26, "001"}}), 21 + 16},
        {"count with a minus", make_line(57, "", {{0, "TST"}, {4, "L"}, {34, "-01"}, {43, "001"}, {55, "001"}}), 34 + 16},
        {"loop index with digits", make_line(31, "", {{0, "1"}}), 0 + 16},
        {"index name AB", make_line(3, "", {{0, "TST"}, {4, "A"}, {27, "AB"}, {31, "EQ"}, {38, "X"}}), 27 + 16},
        {"index name A1", make_line(3, "", {{0, "TST"}, {4, "A"}, {27, "A1"}, {31, "EQ"}, {38, "X"}}), 27 + 16},
        {"minus and letter", make_line(3, "", {{0, "TST"}, {4, "A"}, {27, "-A"}, {31, "EQ"}, {38, "X"}}), 27 + 16},
        {"two minus signs", make_line(3, "", {{0, "TST"}, {4, "A"}, {27, "--1"}, {31, "EQ"}, {38, "X"}}), 27 + 16},
        {"appearance without a field", make_line(9, "", {{48, "002"}}), 48 + 16},
        {"occurrence without a field", make_line(9, "", {{27, "002"}}), 27 + 16},
        {"CALL occurrence without an application", make_line(13, "", {{4, "X"}, {27, "002"}, {57, "0"}}), 27 + 16},
        {"CALL application without a field", make_line(13, "", {{0, "TST"}, {57, "0"}}), 4 + 16},
        {"RETURN application without a field", make_line(63, "", {{0, "TST"}}), 4 + 16},
        {"TIMEOUT application without a field", make_line(77, "", {{0, "30"}, {34, "TST"}}), 38 + 16},
        {"TIMEOUT field without an application", make_line(77, "", {{0, "30"}, {38, "X"}}), 38 + 16},
        {"TIMEOUT occurrence alone", make_line(77, "", {{0, "30"}, {61, "002"}}), 61 + 16},
        {"smallest column wins", make_line(26, "", {}), 0 + 16},
        {"required count of zero", make_line(57, "", {{0, "TST"}, {4, "L"}, {34, "000"}, {43, "001"}, {55, "001"}}), 34 + 16},
        {"required count of zero in SET TEMP",
         make_line(73, "", {{0, "T1"}, {9, "001"}, {17, "001"}, {21, "FROM"}, {26, "0"}}), 26 + 16},
    };
    for (const Case& c : cases) {
        // A refusal needs both the answer 0 and the right column. A line refused for another
        // reason would still answer 0, and only the column reveals it.
        Parsed p = degen(c.line);
        EXPECT_EQ(p.ok, 0) << c.name;
        EXPECT_EQ(p.col, c.col) << c.name << "\n[" << c.line << "]";
    }
}

// Lines that look wrong but must be taken, as a counterpart to Refusals.
TEST(Se3Test, AcceptedEdgeCases) {
    // T, minus, F and TF are accepted.
    EXPECT_EQ(degen(make_line(29, "T-F", {})).ok, 1);
    EXPECT_EQ(degen(make_line(29, "TF", {})).ok, 1);
    // A commented-out line skips every check, an unknown keyword included.
    Parsed c = degen(make_line(26, "C", {}, "NOSUCH  "));
    EXPECT_EQ(c.ok, 1);
    // No real statement has this code: SC_CODES is the value stored when the keyword of a
    // commented-out line is not known.
    EXPECT_EQ(get_u16(c.rec, dstmt::code), SC_CODES);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.rec + dstmt::opnd.off), 9), "         ");
    // The text is spaced by hand: C at position 0, the keyword at 6 and KEPT at 15, where the
    // operand area begins. What follows the unknown keyword must be stored unchanged so that
    // commenting out a line does not lose it.
    Parsed kept = degen("C     NOSUCH   KEPT TEXT");
    ASSERT_EQ(kept.ok, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(kept.rec + dstmt::opnd.off), 10), "KEPT TEXT ");
    // An asterisk comments a line out just as C does. The same statement without it is refused in
    // Refusals, because its application and file are missing.
    EXPECT_EQ(degen(make_line(26, "*", {})).ok, 1);
    // A cache word that is none of the four is stored as NONE.
    Parsed k = degen(make_line(22, "", {{0, "TST"}, {4, "CUSTOMER"}, {21, "N"}, {29, "0"}, {37, "MAYBE"}}));
    ASSERT_EQ(k.ok, 1);
    // The cache value lies at operand byte 13, after the application (3), the file (8), the share
    // flag (1) and the fail digit (1). A blank there is shown as NONE.
    EXPECT_EQ(k.rec[dstmt::opnd.off + 13], ' ');
    EXPECT_EQ(gen(k.rec).substr(15 + 37, 7), "NONE   ");
    Parsed nl = degen(make_line(22, "", {{0, "TST"}, {4, "CUSTOMER"}, {21, "N"}, {29, "0"}, {37, "NO LOAD"}}));
    ASSERT_EQ(nl.ok, 1);
    // "NO LOAD" with a space gives the same value 3 that RecordBytes expects for "NOLOAD".
    EXPECT_EQ(nl.rec[dstmt::opnd.off + 13], 3);
}

TEST(Se3Test, OccurrenceForms) {
    // What is typed, the value and form it is stored as, and what is shown afterwards. An index is
    // stored as two characters in the value word, the first in the low byte: "A" with its blank is
    // 0x2041 and "AI" is 0x4941.
    struct Case {
        const char* typed;
        int16_t value;
        uint16_t form;
        const char* shown;
    };
    // The first occurrence of an IF.
    const std::vector<Case> cases = {
        {"005", 5, OCC_NUMBER, "005"}, {"5", 5, OCC_NUMBER, "005"},  {"-5", -5, OCC_NUMBER, "-05"},
        {"0", 0, OCC_NONE, "   "},    {"", 0, OCC_NONE, "   "},     {"A", 'A' | (' ' << 8), OCC_INDEX, "A  "},
        {"AI", 'A' | ('I' << 8), OCC_INDEX, "AI "}, {"999", 999, OCC_NUMBER, "999"},
    };
    for (const Case& c : cases) {
        Parsed p = degen(make_line(38, "", {{0, "TST"}, {4, "A"}, {27, c.typed}, {31, "EQ"}, {38, "X"}}));
        ASSERT_EQ(p.ok, 1) << c.typed;
        const uint8_t* o = p.rec + dstmt::opnd.off;
        // Without an occurrence only the form is checked, and the stored value is left open.
        if (c.form != OCC_NONE) {
            EXPECT_EQ(get_i16(o, 0), c.value) << c.typed;
        }
        // An occurrence takes four bytes, the value at offset 0 and the form at offset 2. The form
        // has to be checked by itself, since the value alone cannot tell a number from an index
        // name.
        EXPECT_EQ(get_u16(o, 2), c.form) << c.typed;
        EXPECT_EQ(gen(p.rec).substr(15 + 27, 3), c.shown) << c.typed;
    }
    // "0" stays a number in BEG LOOP and in the first occurrence of CNV TEXT.
    Parsed loop = degen(make_line(7, "", {{0, "I"}, {5, "0"}, {12, "9"}, {22, "1"}}));
    ASSERT_EQ(loop.ok, 1);
    EXPECT_EQ(get_u16(loop.rec + dstmt::opnd.off, 6), OCC_NUMBER);
    EXPECT_EQ(gen(loop.rec).substr(15 + 5, 3), "000");
    Parsed cnv = degen(make_line(18, "", {{0, "TST"}, {4, "A"}, {27, "0"}, {34, "TST"}, {38, "B"}, {61, "0"}}));
    ASSERT_EQ(cnv.ok, 1);
    EXPECT_EQ(get_u16(cnv.rec + dstmt::opnd.off, 2), OCC_NUMBER);
    // The second occurrence begins at operand byte 30, so its form is at 32. The same typed "0"
    // means no occurrence here, unlike in the first one.
    EXPECT_EQ(get_u16(cnv.rec + dstmt::opnd.off, 32), OCC_NONE);
    // A stored value below -99 shows three question marks.
    uint8_t rec[dstmt::size];
    // Changes a copy of a record that parsed correctly, so only the value is out of range and the
    // form is still a number. Three columns reach down to -99; -100 would need four.
    std::memcpy(rec, cnv.rec, sizeof rec);
    put_i16(rec + dstmt::opnd.off, 0, -100);
    EXPECT_EQ(gen(rec).substr(15 + 27, 3), "???");
}

// Dashes are only the way the line writes application "0LA". The record holds the real name, at
// operand byte 4 behind the occurrence, and generating turns it back into dashes.
TEST(Se3Test, ApplicationDashes) {
    Parsed p = degen(make_line(70, "", {{0, "---"}, {4, "TODAY"}}));
    ASSERT_EQ(p.ok, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.rec + dstmt::opnd.off + 4), 3), "0LA");
    EXPECT_EQ(gen(p.rec).substr(15, 3), "---");
}

// Stored values that no word stands for show blank.
TEST(Se3Test, UnknownStoredValuesShowBlank) {
    Parsed p = degen(make_line(38, "", {{0, "TST"}, {4, "A"}, {31, "EQ"}, {38, "B"}}));
    ASSERT_EQ(p.ok, 1);
    uint8_t* o = p.rec + dstmt::opnd.off;
    // The operator is at byte 60, after two groups of occurrence (4), application (3) and field
    // (23), that is 2 x 30. Neither 0 nor 9 stands for an operator word.
    o[60] = 0;  // relational operator
    EXPECT_EQ(gen(p.rec).substr(15 + 31, 2), "  ");
    o[60] = 9;
    EXPECT_EQ(gen(p.rec).substr(15 + 31, 2), "  ");
    Parsed m = degen(make_line(44, "", {{0, "TST"}, {4, "MAIN"}, {37, "SUBPROCESS"}, {55, "Y"}, {63, "0"}}));
    ASSERT_EQ(m.ok, 1);
    // The kind follows the application (3) and the name (30), which gives byte 33; the end flag is
    // at 34 and the fail digit at 35. A fail value of 12 does not fit its one column and is shown
    // blank, not cut to a digit.
    m.rec[dstmt::opnd.off + 33] = 7;  // invocation kind
    m.rec[dstmt::opnd.off + 35] = 12;  // fail digit
    std::string l = gen(m.rec);
    EXPECT_EQ(l.substr(15 + 37, 10), std::string(10, ' '));
    EXPECT_EQ(l.substr(15 + 63, 1), " ");
}

// Code 117 or more is laid out as LABEL with blank T/F and keyword.
TEST(Se3Test, UnknownStoredCodeShowsAsLabel) {
    // The record is written by hand because the parse never gives code 200. Its T/F holds a T to
    // show that this is blanked on the line, while the operand text stays visible.
    uint8_t rec[dstmt::size];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec + dstmt::tf.off, "T    ", 5);
    put_u16(rec, dstmt::code, 200);
    std::memcpy(rec + dstmt::opnd.off, "SOMEWHERE", 9);
    std::string line = gen(rec);
    // Generating changed the caller's record, not just the line: the unknown code has been
    // replaced in it.
    EXPECT_EQ(get_u16(rec, dstmt::code), SC_LABEL);
    EXPECT_EQ(line.substr(0, 15), std::string(15, ' '));
    EXPECT_EQ(line.substr(15, 9), "SOMEWHERE");
}

// Byte-exact records, written from the record layout.
TEST(Se3Test, RecordBytes) {
    struct Case {
        const char* name;
        std::string line;
        const char* opnd_hex;  // the 64-byte operand area
    };
    // The hex strings are split field by field and together cover the 64 bytes, for example 3 + 8
    // + 1 + 1 + 1 + 50 for CREATE. Numbers are stored low byte first, so occurrence -05 is FBFF
    // followed by the form 0000. Yes and no are stored as the characters "1" and "0" (31 and 30),
    // but a fail digit as a plain number.
    const std::vector<Case> cases = {
        // IF: occ {2, number}, ap, field(23), occ2 {-5, number}, ap2 "0LA", field2(23), op NE, rest.
        {"IF", make_line(38, "T", {{0, "TST"}, {4, "CUSTOMER NAME"}, {27, "002"}, {31, "NE"}, {34, "---"},
                                   {38, "USER ID"}, {61, "-05"}}),
         "02000000" "545354" "435553544F4D4552204E414D45" "20202020202020202020"
         "FBFF0000" "304C41" "5553455220494420202020202020202020202020202020"
         "06" "202020"},
        // CREATE: ap, file, share "0", fail 2, cache 3 (NOLOAD), rest blank.
        {"CREATE", make_line(22, "", {{0, "TST"}, {4, "CUSTOMER"}, {21, "N"}, {29, "2"}, {37, "NOLOAD"}}),
         "545354" "435553544F4D4552" "30" "02" "03"
         "2020202020202020202020202020202020202020202020202020202020202020202020202020202020202020202020202020"},
        // MENU: ap, name(30), kind 0, end "1", fail 0.
        {"MENU", make_line(44, "", {{0, "TST"}, {4, "MAIN"}, {37, "SUBPROCESS"}, {55, "Y"}, {63, "0"}}),
         "545354" "4D41494E" "2020202020202020202020202020202020202020202020202020" "00" "31" "00"
         "20202020202020202020202020202020202020202020202020202020"},
    };
    for (const Case& c : cases) {
        Parsed p = degen(c.line);
        ASSERT_EQ(p.ok, 1) << c.name << " column " << p.col;
        std::string hex;
        static const char d[] = "0123456789ABCDEF";
        // Writes each byte as two hex digits, high half first, so that a mismatch can be read
        // against the expected string.
        for (std::size_t i = 0; i < dstmt::opnd.len; ++i) {
            hex += d[p.rec[dstmt::opnd.off + i] >> 4];
            hex += d[p.rec[dstmt::opnd.off + i] & 15];
        }
        EXPECT_EQ(hex, c.opnd_hex) << c.name;
        EXPECT_EQ(get_u16(p.rec, dstmt::code) >> 8, 0) << c.name;
        // The record was zeroed before the parse, so a blank in these bytes shows that the parse
        // itself put it there.
        EXPECT_EQ(p.rec[83], ' ');
        EXPECT_EQ(p.rec[86], ' ');
        EXPECT_EQ(p.rec[87], ' ');
    }
}

// The layout of a few codes as the record layout gives them.
TEST(Se3Test, LayoutGroups) {
    struct Case {
        int code;
        std::vector<stmt_opnd> entries;
    };
    // Each entry starts with its offset in the operand area, its column on the line, its stored
    // length and its shown width. A field may be stored longer than shown, such as 23 bytes
    // against 22 columns. Column 65535 in code 112 marks an occurrence that is in the record but
    // has no place on the line.
    const std::vector<Case> cases = {
        {3, {{0, 27, 4, 3, 4, 0}, {4, 0, 3, 3, 2, 3}, {7, 4, 23, 22, 3, 1}, {30, 61, 4, 3, 4, 0},
             {34, 34, 3, 3, 2, 2}, {37, 38, 23, 22, 3, 0}, {60, 31, 1, 2, 9, 1}, {61, 0, 3, 6, 25, 0}}},
        {4, {{0, 27, 4, 3, 4, 0}, {4, 0, 3, 3, 2, 3}, {7, 4, 23, 22, 3, 1}, {30, 61, 4, 3, 4, 0},
             {34, 34, 3, 3, 2, 2}, {37, 38, 23, 22, 3, 0}, {60, 31, 1, 1, 12, 131}, {61, 0, 3, 6, 25, 0}}},
        {73, {{0, 9, 4, 3, 13, 1}, {4, 17, 4, 3, 13, 1}, {8, 21, 4, 4, 23, 1}, {12, 26, 4, 3, 13, 1},
              {16, 61, 4, 3, 4, 0}, {20, 34, 3, 3, 2, 2}, {23, 38, 23, 22, 3, 0}, {46, 0, 5, 5, 22, 1},
              {51, 0, 13, 18, 25, 0}}},
        {112, {{0, 65535, 4, 65535, 4, 0}, {4, 0, 3, 3, 2, 3}, {7, 4, 22, 22, 27, 1}, {29, 32, 1, 1, 24, 3},
               {30, 42, 22, 22, 3, 0}, {53, 0, 11, 0, 25, 0}}},
    };
    for (const Case& c : cases) {
        const stmt_opnd* e = stmt_layout(static_cast<uint16_t>(c.code));
        for (const stmt_opnd& x : c.entries) {
            // Stops at the end entry if the layout is shorter than expected, so the pointer does
            // not run past the table.
            ASSERT_NE(e->len, 0) << c.code;
            EXPECT_EQ(std::memcmp(e, &x, sizeof x), 0) << "code " << c.code << " entry at " << x.off;
            ++e;
        }
        // After the expected entries the end must follow at once; an additional entry in the
        // layout fails here.
        EXPECT_EQ(e->len, 0) << c.code;
    }
}

TEST(Se3Test, AddModeDefaults) {
    uint8_t rec[dstmt::size];
    std::memset(rec, ' ', sizeof rec);
    // The operands are zero, not blank, as in a statement that has not been filled in yet. Every
    // value checked below is therefore supplied by the generator.
    std::memset(rec + dstmt::opnd.off, 0, dstmt::opnd.len);
    put_u16(rec, dstmt::code, 22);  // CREATE
    std::string line(80, ' ');
    se_ctx c;
    c.line = line.data();
    c.width = 80;
    // Calls the generator with a context of its own because gen has no way to set add mode or the
    // design application, which appears in the line as the default application.
    c.add_mode = 1;
    std::memcpy(c.design_ap, "DEM", 3);
    se_gen_stmt(&c, rec, 0, 0);
    EXPECT_EQ(line.substr(15, 3), "DEM");
    EXPECT_EQ(line.substr(15 + 21, 1), "Y");   // flags 7: default "Y"
    EXPECT_EQ(line.substr(15 + 29, 1), "0");   // fail digit 0
    EXPECT_EQ(line.substr(15 + 37, 7), "NONE   ");
}

TEST(Se3Test, LegacyFileStatementsUpgrade) {
    // An old code, the code it becomes, the operands typed for the old one and those the new line
    // must show. The digits move: from 59 to 110 the hold digit goes from column 19 to 32 and the
    // fail digit from 29 to 37, while application, file and key name keep their columns.
    struct Case {
        int from, to;
        std::vector<Op> ops;
        std::vector<Op> expect;
    };
    const std::vector<Case> cases = {
        {8, 112, {{0, "TST"}, {4, "CUSTOMER"}, {19, "2"}, {42, "CUST NO"}},
         {{0, "TST"}, {4, "CUSTOMER"}, {32, "2"}, {42, "CUST NO"}}},
        {33, 113, {{0, "TST"}, {4, "CUSTOMER"}}, {{0, "TST"}, {4, "CUSTOMER"}}},
        {59, 110, {{0, "TST"}, {4, "CUSTOMER"}, {19, "1"}, {29, "3"}, {42, "CUST NO"}},
         {{0, "TST"}, {4, "CUSTOMER"}, {32, "1"}, {37, "3"}, {42, "CUST NO"}}},
        {60, 111, {{0, "TST"}, {4, "CUSTOMER"}, {19, "0"}, {42, "CUST NO"}},
         {{0, "TST"}, {4, "CUSTOMER"}, {32, "0"}, {37, "0"}, {42, "CUST NO"}}},
        {84, 114, {{0, "TST"}, {4, "CUSTOMER"}, {29, "2"}}, {{0, "TST"}, {4, "CUSTOMER"}, {32, "2"}}},
        {64, 115, {{0, "TST"}, {4, "CUSTOMER"}, {29, "1"}}, {{0, "TST"}, {4, "CUSTOMER"}, {32, "1"}}},
    };
    for (const Case& c : cases) {
        std::vector<Op> ops = c.ops;
        // Code 60 gets its fail digit here because its case above leaves it out. The digit is
        // expected at column 37 of code 111.
        if (c.from == 60)
            ops.push_back({29, "0"});
        Parsed p = degen(make_line(c.from, "T", ops));
        ASSERT_EQ(p.ok, 1) << c.from << " column " << p.col;
        EXPECT_EQ(se_upgrade_stmt(p.rec), 1);
        EXPECT_EQ(get_u16(p.rec, dstmt::code), c.to);
        const uint8_t* o = p.rec + dstmt::opnd.off;
        // The new record begins with an occurrence, which the upgrade has to set to value 0 and
        // form OCC_NONE; the old operands must not remain in these four bytes.
        EXPECT_EQ(get_i16(o, 0), 0);
        EXPECT_EQ(get_u16(o, 2), OCC_NONE);
        // Compared with a line built for the new code, so keyword and template must have changed
        // along with the operands.
        EXPECT_EQ(gen(p.rec), make_line(c.to, "T", c.expect)) << c.from;
        // A second call finds nothing to do and answers 0, so upgrading a record that is already
        // in the new form does not convert it twice.
        EXPECT_EQ(se_upgrade_stmt(p.rec), 0);
    }
}

}  // namespace
