// SET and the field statements compiled from statement text and run: a
// Subroutine of an installation made from text, whose work fields are
// designed as DOMAIN and FIELD records and compiled by the dictionary
// compiler, is compiled through the loader and run by pi_exec; the work
// fields' stored bytes are read from the process's data areas afterwards.
// The emitted instructions of known moves also match the assembler's
// encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/ibmove.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "design/se.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"


namespace {

// A statement line: the keyword at column 6, each operand at 15 + its
// column.
struct Op {
    int col;
    std::string text;
};
std::string line(const char* kw, const std::vector<Op>& ops) {
    std::string l(80, ' ');
    l.replace(6, std::strlen(kw), kw);
    for (const Op& o : ops)
        l.replace(15 + static_cast<std::size_t>(o.col), o.text.size(), o.text);
    l.erase(l.find_last_not_of(' ') + 1);
    return l;
}
// SET target = source: a field of TST, or a constant when ap is blank.
std::string set(const char* target, const char* source, const char* src_ap = "TST") {
    return line("SET", {{0, "TST"}, {4, target}, {31, "="}, {34, src_ap}, {38, source}});
}

const char* const DOMAINS = R"(file DOMAIN TST 01
record
class 0
name "TEXT 4"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 4
just 0
compress 0
record
class 0
name "TEXT 10"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 10
just 0
compress 0
record
class 0
name "TEXT 12"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 12
just 0
compress 0
record
class 0
name "PACKED 7 2"
type 1
format 2
mask1 "9999999.99-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "PACKED 5 0"
type 1
format 2
mask1 "99999-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "PACKED 3 1"
type 1
format 2
mask1 "999.9-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "BINARY 4"
type 1
format 1
mask1 "9999-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "BINARY 9"
type 1
format 1
mask1 "999999999-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "BINARY 2D"
type 1
format 1
mask1 "99999.99-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "VARIABLE"
type 1
format 3
mask1 "ZZZZZZZZZ9.99-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "YES NO"
type 3
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
)";

std::string work_field(const char* name, const char* domain) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + domain +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n"
           "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

// The work fields of the test application: name, domain.
const std::vector<std::pair<const char*, const char*>>& fields() {
    static const std::vector<std::pair<const char*, const char*>> f = {
        {"A4", "TEXT 4"},       {"A10", "TEXT 10"},      {"A12", "TEXT 12"},     {"A10B", "TEXT 10"},
        {"P72", "PACKED 7 2"},  {"P72B", "PACKED 7 2"},  {"P50", "PACKED 5 0"},  {"P31", "PACKED 3 1"},
        {"B4", "BINARY 4"},     {"B9", "BINARY 9"},      {"V", "VARIABLE"},      {"VB", "VARIABLE"},
        {"L", "YES NO"},        {"LB", "YES NO"},        {"P50B", "PACKED 5 0"}, {"B2D", "BINARY 2D"},
        {"P31B", "PACKED 3 1"}, {"A12B", "TEXT 12"},     {"A10C", "TEXT 10"},    {"A4B", "TEXT 4"},
        {"LC", "YES NO"},       {"LD", "YES NO"},        {"LE", "YES NO"},       {"LF", "YES NO"},
        {"P31C", "PACKED 3 1"}, {"B4B", "BINARY 4"},     {"VC", "VARIABLE"},     {"P72C", "PACKED 7 2"},
        {"A10D", "TEXT 10"},    {"B4C", "BINARY 4"},     {"VD", "VARIABLE"},
    };
    return f;
}

std::string field_text() {
    std::string s = "file FIELD TST 01\n";
    for (const auto& [name, dom] : fields())
        s += work_field(name, dom);
    return s;
}

// All the processes of the tests, loaded once into the runner's
// installation with the application's dictionary.
const std::map<std::string, std::string>& processes();

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    std::string stmts = "application TST 01\n";
    for (const auto& [name, text] : processes())
        stmts += "event 6 \"" + name + "\" 1\n" + text + "      END\n";
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap TST\nver 01\nname \"Set test\"\ndisp1_num1 255\n"
                                       "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                                       "created_hund 1234\ncopy_day 740000\ncopy_hund 1234\n"},
        {"DOMAIN.rec", DOMAINS},
        {"FIELD.rec", field_text()},
        // The work fields are compiled with the application's records, of
        // which it has none.
        {"RECORD.rec", "file RECORD TST 01\n"},
        {"STMT.stmt", stmts},
    });
    loaded = !testing::Test::HasFatalFailure();
}

// A process of the fixture compiled and its event point 1 run.
class SetRun : public prun::ProcRun {
protected:
    SetRun() : ProcRun("TST", " SCSETTEST ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        ProcRun::SetUp();
    }
};


// SET rows: each sets its own target from a field or a constant; the
// target's stored bytes after the run, as hex.
struct SetRow {
    const char* name;
    std::string stmt;
    const char* target;
    std::string want;
};
std::string hx(const std::string& s) { return iiasm::hex(std::vector<uint8_t>(s.begin(), s.end())); }

const std::vector<SetRow>& set_rows() {
    static const std::vector<SetRow> rows = {
        {"alpha constant", set("A4", "ABCD", "   "), "A4", hx("ABCD")},
        {"alpha constant into 12", set("A12", "HELLO WORLD!", "   "), "A12", hx("HELLO WORLD!")},
        {"alpha into a longer target, blank-padded", set("A10", "A4"), "A10", hx("ABCD      ")},
        {"alpha into a shorter target, cut", set("A10B", "A12"), "A10B", hx("HELLO WORL")},
        {"packed constant rounded to the target's scale", set("P72", "12.345", "   "), "P72", "000001235C"},
        {"packed to fewer decimals, rounded", set("P31", "P72"), "P31", "00124C"},
        {"packed to no decimals", set("P50", "P72"), "P50", "00012C"},
        {"packed to more decimals and digits", set("P72B", "P31"), "P72B", "000001240C"},
        {"packed to binary", set("B9", "P72"), "B9", "0C000000"},
        {"binary constant", set("B4", "-42", "   "), "B4", "D6FF"},
        {"packed to variable", set("V", "P72"), "V", "000000000001235C02"},
        {"variable to variable", set("VB", "V"), "VB", "000000000001235C02"},
        {"logic constant", set("L", "1", "   "), "L", "31"},
        {"logic to logic", set("LB", "L"), "LB", "31"},
        {"binary to packed", set("P50B", "B4"), "P50B", "00042D"},
        {"binary to binary of more decimals", set("B2D", "B4"), "B2D", "98EFFFFF"},
        {"variable to packed, rounded to fewer decimals", set("P31B", "V"), "P31B", "00124C"},
        {"packed to alpha through its edit mask", set("A12B", "P72"), "A12B", hx("12.35       ")},


        {"alpha to logic", set("LC", "A4"), "LC", "31"},
        {"packed to logic", set("LD", "P50"), "LD", "31"},
        {"binary to logic", set("LE", "B4"), "LE", "31"},
        {"variable to logic", set("LF", "V"), "LF", "31"},






    };
    return rows;
}

const std::map<std::string, std::string>& processes() {
    static const std::map<std::string, std::string> p = [] {
        std::map<std::string, std::string> m;
        std::string sets;
        for (const SetRow& r : set_rows())
            sets += r.stmt + "\n";
        m["SETS"] = sets;
        m["BYTES"] = set("A10", "A4") + "\n" + set("A10B", "A12") + "\n" + set("P31", "P72") + "\n" +
                     set("P72B", "P72") + "\n" + set("V", "P72") + "\n" + set("L", "LB") + "\n";
        m["APPENDS"] = set("A4", "ABCD", "   ") + "\n" + set("A10C", "AB", "   ") + "\n" +
                       line("APPEND", {{0, "TST"}, {4, "A10C"}, {31, "1"}, {34, "TST"}, {38, "A4"}}) + "\n" +
                       set("A12B", "XY", "   ") + "\n" +
                       line("APPEND", {{0, "TST"}, {4, "A12B"}, {31, "0"}, {34, "   "}, {38, "Z"}}) + "\n";
        m["WRONG"] = line("APPEND", {{0, "TST"}, {4, "P72"}, {31, "0"}, {34, "TST"}, {38, "A4"}}) + "\n" +
                     line("APPEND", {{0, "TST"}, {4, "A4"}, {31, "0"}, {34, "TST"}, {38, "P72"}}) + "\n";
        m["SAVES"] = set("A4", "ABCD", "   ") + "\n" + line("STORE", {{0, "TST"}, {4, "A4"}, {31, "FIELD"}}) +
                     "\n" + set("A4", "WXYZ", "   ") + "\n" + set("A4B", "A4") + "\n" +
                     line("RESTORE", {{0, "TST"}, {4, "A4"}, {31, "FIELD"}}) + "\n";
        for (std::size_t i = 0; i < set_rows().size(); ++i)
            m["ROW " + std::to_string(i)] = set_rows()[i].stmt + "\n";
        return m;
    }();
    return p;
}

}  // namespace

// A table of SET statements run in one process: each row sets a target
// of its own; the target's stored bytes after the run.
TEST_F(SetRun, MovesAndConversionsStoreTheTargetsBytes) {
    const bool compiled = compile("SETS");
    ASSERT_EQ(errors(), std::vector<std::string>{});
    ASSERT_TRUE(compiled) << get_u32(run_.m->hdr, em_hdr::state);
    iirun::Result r = run();
    std::string msgs;
    for (const std::string& m : run_.messages())
        msgs += m + "\n";
    ASSERT_EQ(r.trap, 1u) << run_.report(r) << "\n" << msgs;
    for (const SetRow& row : set_rows())
        EXPECT_EQ(iiasm::hex(value(row.target)), row.want) << row.name;
}


// The instructions of known moves are the assembler's: register loads of
// the target and the source, then the move, with no null test between two
// alpha fields or from a number without a null value.
TEST_F(SetRun, KnownMovesEmitTheAssemblersInstructions) {
    ASSERT_TRUE(compile("BYTES"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iiasm::Asm a;
    auto load = [&](const char* t, const char* s) {
        a.emit(iiasm::IRA(1, area_of(t)));
        a.emit(iiasm::IRA(2, area_of(s)));
    };
    load("A10", "A4");
    a.emit(iiasm::MOVE_CHAR_PAD(4, 6));
    load("A10B", "A12");
    a.emit(iiasm::MOVE_CHAR(10));
    load("P31", "P72");
    a.emit(iiasm::MOVE_PD_SHFT(5, 3, -1));
    load("P72B", "P72");
    a.emit(iiasm::MOVE_CHAR(5));
    load("V", "P72");
    a.emit(iiasm::MOVE_VAR_FIX(2, 5));
    load("L", "LB");
    a.emit(iiasm::MOVE_LOG());
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    const auto got = inst();
    const auto want = a.inst_records();
    ASSERT_FALSE(got.empty());
    const uint32_t start = em_evt_code(run_.m, 1);
    ASSERT_EQ(start, ii_code_ref(0, 0));
    EXPECT_EQ(iiasm::hex(got[0]), iiasm::hex(want[0]));
}

// STORE keeps a field in its save area and RESTORE brings it back.
TEST_F(SetRun, StoreAndRestoreAField) {
    ASSERT_TRUE(compile("SAVES"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    EXPECT_EQ(iiasm::hex(value("A4B")), hx("WXYZ")) << "the field between STORE and RESTORE";
    EXPECT_EQ(iiasm::hex(value("A4")), hx("ABCD")) << "restored";
}

// APPEND joins the source's text behind the target's, after the given
// number of blanks; a constant source takes the target's form.
TEST_F(SetRun, AppendJoinsText) {
    ASSERT_TRUE(compile("APPENDS"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    EXPECT_EQ(iiasm::hex(value("A10C")), hx("AB ABCD   "));
    EXPECT_EQ(iiasm::hex(value("A12B")), hx("XYZ         "));
}

// Statements the compiler refuses, each with its compile error: APPEND
// into or from anything but text.
TEST_F(SetRun, FieldStatementErrors) {
    EXPECT_FALSE(compile("WRONG"));
    const std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 2u);
    const char* want[] = {"102230", "102230"};
    for (std::size_t i = 0; i < e.size(); ++i)
        EXPECT_EQ(e[i].substr(0, 6), want[i]) << e[i];
}
