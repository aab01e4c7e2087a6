// IF, AND and OR written as statement lines, compiled and run: the truth
// word the comparison leaves for each pair of element types and operator,
// AND and OR combining with the level of IF, the instruction bytes against
// the test assembler's encoders, and the statements the compiler refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compiler/sc.h"
#include "tests/compiler/proc_run.h"
#include "tests/compiler/stmt_fixture.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_test.h"
#include "tests/interp/iiasm.h"

namespace {

using st::line;

// An IF, AND or OR line: the first operand (application and field, or a
// constant when the application is blank), the operator, the second.
std::string cond(const char* tf, const char* kw, const char* ap1, const char* f1, const char* op, const char* ap2,
                 const char* f2) {
    return line(tf, kw, {{0, ap1}, {4, f1}, {31, op}, {34, ap2}, {38, f2}});
}


void put_text_field(st::Compiled& c, const char* name, const char* text, std::size_t len) {
    uint8_t* p = c.field("T26", name);
    ASSERT_NE(p, nullptr) << name;
    std::memset(p, ' ', len);
    std::memcpy(p, text, std::strlen(text));
}

class CondTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
};

// One IF line per row, over the field values the row sets; the truth word
// at the end of the event point.
TEST_F(CondTest, ComparisonsByElementType) {
    struct Row {
        const char* name;
        std::string stmt;
        std::function<void(st::Compiled&)> set;
        uint32_t truth;
    };
    auto text10 = [](const char* v) { return [v](st::Compiled& c) { put_text_field(c, "W TEXT10", v, 10); }; };
    auto texts = [](const char* a, const char* b) {
        return [a, b](st::Compiled& c) {
            put_text_field(c, "W TEXT10", a, 10);
            put_text_field(c, "W TEXT4", b, 4);
        };
    };
    auto sbin = [](int32_t v) { return [v](st::Compiled& c) { put_i32(c.field("T26", "W SBIN"), 0, v); }; };
    auto ubin_sbin = [](uint16_t u, int32_t s) {
        return [u, s](st::Compiled& c) {
            put_u16(c.field("T26", "W UBIN"), 0, u);
            put_i32(c.field("T26", "W SBIN"), 0, s);
        };
    };
    // W FIX: 4 packed bytes with 2 decimals; W VAR: 8 packed bytes and
    // the scale.
    auto fix = [](const char* hex) {
        return [hex](st::Compiled& c) {
            auto b = iiasm::unhex(hex);
            std::memcpy(c.field("T26", "W FIX"), b.data(), b.size());
        };
    };
    auto fix_var = [](const char* fhex, const char* vhex) {
        return [fhex, vhex](st::Compiled& c) {
            auto f = iiasm::unhex(fhex);
            auto v = iiasm::unhex(vhex);
            std::memcpy(c.field("T26", "W FIX"), f.data(), f.size());
            std::memcpy(c.field("T26", "W VAR"), v.data(), v.size());
        };
    };
    auto sbin_fix = [](int32_t s, const char* fhex) {
        return [s, fhex](st::Compiled& c) {
            put_i32(c.field("T26", "W SBIN"), 0, s);
            auto f = iiasm::unhex(fhex);
            std::memcpy(c.field("T26", "W FIX"), f.data(), f.size());
        };
    };
    auto flag = [](char v) { return [v](st::Compiled& c) { c.field("T26", "W FLAG")[0] = static_cast<uint8_t>(v); }; };
    const std::vector<Row> rows = {
        {"alpha equal to a constant", cond("", "IF", "T26", "W TEXT10", "EQ", "", "ABC"), text10("ABC"), st::TRUTH_T},
        {"alpha not equal", cond("", "IF", "T26", "W TEXT10", "EQ", "", "ABD"), text10("ABC"), st::TRUTH_F},
        {"alpha less", cond("", "IF", "T26", "W TEXT10", "LT", "", "ABD"), text10("ABC"), st::TRUTH_T},
        {"alpha greater or equal", cond("", "IF", "T26", "W TEXT10", "GE", "", "ABD"), text10("ABC"), st::TRUTH_F},
        {"shorter field padded with blanks", cond("", "IF", "T26", "W TEXT10", "EQ", "T26", "W TEXT4"),
         texts("ABCD", "ABCD"), st::TRUTH_T},
        {"rest of the longer decides", cond("", "IF", "T26", "W TEXT10", "GT", "T26", "W TEXT4"),
         texts("ABCDE", "ABCD"), st::TRUTH_T},
        {"rest not looked at when the common part differs",
         cond("", "IF", "T26", "W TEXT10", "LT", "T26", "W TEXT4"), texts("ABCAZ", "ABCD"), st::TRUTH_T},
        {"binary equal", cond("", "IF", "T26", "W SBIN", "EQ", "", "-42"), sbin(-42), st::TRUTH_T},
        {"binary greater", cond("", "IF", "T26", "W SBIN", "GT", "", "100"), sbin(99), st::TRUTH_F},
        {"binary not equal", cond("", "IF", "T26", "W SBIN", "NE", "", "100"), sbin(99), st::TRUTH_T},
        {"unsigned against signed", cond("", "IF", "T26", "W UBIN", "GT", "T26", "W SBIN"), ubin_sbin(60000, -1),
         st::TRUTH_T},
        {"fixed packed against a constant", cond("", "IF", "T26", "W FIX", "EQ", "", "12.5"), fix("0001250C"),
         st::TRUTH_T},
        {"fixed packed less", cond("", "IF", "T26", "W FIX", "LT", "", "12.49"), fix("0001250C"), st::TRUTH_F},
        {"fixed against variable packed", cond("", "IF", "T26", "W FIX", "EQ", "T26", "W VAR"),
         fix_var("0001250C", "000000000000125C01"), st::TRUTH_T},
        {"variable against fixed packed", cond("", "IF", "T26", "W VAR", "LT", "T26", "W FIX"),
         fix_var("0001250C", "000000000000124C01"), st::TRUTH_T},
        {"binary against fixed packed", cond("", "IF", "T26", "W SBIN", "EQ", "T26", "W FIX"),
         sbin_fix(-3, "0000300D"), st::TRUTH_T},
        {"logic", cond("", "IF", "T26", "W FLAG", "EQ", "", "Y"), flag('1'), st::TRUTH_T},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        st::load_stmts("event 6 \"CMP\" 1\n" + row.stmt + line("", "END"));
        st::Compiled c("CMP");
        ASSERT_TRUE(c.ok) << row.name << " " << (c.errors().empty() ? 0 : c.errors()[0].first);
        row.set(c);
        iirun::Result r = c.run_evt(1);
        EXPECT_EQ(r.trap, 1u) << c.run.report(r);
        EXPECT_EQ(r.end_truth, row.truth) << c.run.report(r);
    }
}

// The position IN finds goes into "TEXT AT POSITION" of "0LA".
TEST_F(CondTest, InWritesThePosition) {
    st::load_stmts("event 6 \"CMP\" 1\n" + cond("", "IF", "T26", "W TEXT10", "IN", "", "DE") + line("", "END"));
    st::Compiled c("CMP");
    ASSERT_TRUE(c.ok);
    put_text_field(c, "W TEXT10", "ABCDE", 10);
    iirun::Result r = c.run_evt(1);
    EXPECT_EQ(r.end_truth, st::TRUTH_T) << c.run.report(r);
    ASSERT_NE(c.field("0LA", "TEXT AT POSITION"), nullptr);
    EXPECT_EQ(get_u16(c.field("0LA", "TEXT AT POSITION"), 0), 4);
}

// AND and OR combine with the level of the IF before them; IF under a
// decided column puts its result one level down.
TEST_F(CondTest, AndOrCombine) {
    struct Row {
        const char* name;
        int32_t value;
        std::string stmts;
        uint32_t truth;
    };
    const std::string ge10 = cond("", "IF", "T26", "W SBIN", "GE", "", "10");
    const std::vector<Row> rows = {
        {"AND both true", 15, ge10 + cond("", "AND", "T26", "W SBIN", "LE", "", "20"), st::TRUTH_T},
        {"AND second false", 25, ge10 + cond("", "AND", "T26", "W SBIN", "LE", "", "20"), st::TRUTH_F},
        {"AND skipped after false", 5, ge10 + cond("", "AND", "T26", "W SBIN", "LE", "", "20"), st::TRUTH_F},
        {"OR skipped after true", 15, ge10 + cond("", "OR", "T26", "W SBIN", "EQ", "", "3"), st::TRUTH_T},
        {"OR second true", 3, ge10 + cond("", "OR", "T26", "W SBIN", "EQ", "", "3"), st::TRUTH_T},
        {"OR both false", 4, ge10 + cond("", "OR", "T26", "W SBIN", "EQ", "", "3"), st::TRUTH_F},
        // Level 2 under a true level 1: T at 8-9, the result at 6-7.
        {"nested IF", 15, ge10 + cond("T", "IF", "T26", "W SBIN", "EQ", "", "15"), 0x100 | 0x40 | 0x3F},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        st::load_stmts("event 6 \"CMP\" 1\n" + row.stmts + line("", "END"));
        st::Compiled c("CMP");
        ASSERT_TRUE(c.ok);
        put_i32(c.field("T26", "W SBIN"), 0, row.value);
        iirun::Result r = c.run_evt(1);
        EXPECT_EQ(r.end_truth, row.truth) << c.run.report(r);
    }
}

// The bytes: two alpha fields of lengths 10 and 4 compare over 4 and then
// the rest of the first; OR of two binary fields starts with CHK_TF,
// whose target is the position after the comparison.
TEST_F(CondTest, EmittedInstructions) {
    st::load_stmts("event 6 \"CMP\" 1\n" + cond("", "IF", "T26", "W TEXT10", "EQ", "T26", "W TEXT4") +
                   cond("", "OR", "T26", "W SBIN", "LT", "T26", "W SBIN"));
    st::Compiled c("CMP");
    ASSERT_TRUE(c.ok);
    auto inst = c.inst();
    ASSERT_EQ(inst.size(), 1u);
    const uint8_t* p = inst[0].data();
    // IRA_1, IRA_2 (8 bytes each), then the comparison.
    std::size_t at = 16;
    auto bytes = [&](std::size_t n) { return iiasm::hex(std::vector<uint8_t>(p + at, p + at + n)); };
    EXPECT_EQ(bytes(12), iiasm::hex(iiasm::IF_STR_EQ(10, 4, 1, 1).data()));
    at += 12;
    EXPECT_EQ(bytes(16), iiasm::hex(iiasm::IF_STR_REST(10, 6, 4, 1, 1, 1).data()));
    at += 16 + 16;
    // CHK_TF (OR) with its target after IF_BIN.
    const uint32_t after = ii_code_ref(0, static_cast<uint16_t>(at + 16 + 16));
    EXPECT_EQ(bytes(16), iiasm::hex(iiasm::CHK_TF(10, 1).u32(4, after).data()));
    at += 16;
    EXPECT_EQ(get_u16(p, at), OP_IF_BIN);
    EXPECT_EQ(p[at + 9], 4 + 6 * 3) << "signed 4 against signed 4";
}

// Refusals: IN between two numbers fails with the IF status; an unknown
// field is the operand's error.
TEST_F(CondTest, RefusedComparisons) {
    st::load_stmts("event 6 \"BAD\" 1\n" + cond("", "IF", "T26", "W SBIN", "IN", "T26", "W SBIN") +
                   cond("", "IF", "T26", "NO SUCH FIELD", "EQ", "", "1") +
                   cond("", "AND", "T26", "W TEXT10", "EQ", "T26", "W SBIN") + line("", "END"));
    st::Compiled c("BAD");
    EXPECT_FALSE(c.ok);
    auto e = c.errors();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].first, 101370u);
    EXPECT_EQ(e[0].second, 100u);
    EXPECT_EQ(e[1].first, PC_ERR_NO_ELEM);
    EXPECT_EQ(e[1].second, 200u);
}

// Dates compared over the parts they have in common, in a dictionary of
// date fields of their own (application TDC): text days, binary days, a
// month and a time of day.
std::string date_domain(const char* name, int format, const char* mask) {
    return st::domain(name, 2, format, (std::string("mask1 \"") + mask + "\"\n").c_str());
}

// The comparisons of the table below, each followed by the SETs that
// record its outcome in its result field.
struct DateRow {
    const char* result;
    std::string cond;  // IF (and AND) lines
    const char* want;  // "T" or "F"
};
const std::vector<DateRow>& date_rows() {
    static const std::vector<DateRow> rows = {
        {"R01", cond("", "IF", "TDC", "P1", "LT", "TDC", "P2"), "T"},
        {"R02", cond("", "IF", "TDC", "P2", "LT", "TDC", "P1"), "F"},
        {"R03", cond("", "IF", "TDC", "P3", "LT", "TDC", "P4"), "T"},
        {"R04", cond("", "IF", "TDC", "P1", "EQ", "TDC", "N1"), "T"},
        {"R05", cond("", "IF", "TDC", "P2", "EQ", "TDC", "N1"), "F"},
        {"R06", cond("", "IF", "TDC", "P2", "GT", "TDC", "N1"), "T"},
        {"R07", cond("", "IF", "TDC", "P1", "GT", "TDC", "N1"), "F"},
        {"R08", cond("", "IF", "TDC", "P1", "LT", "TDC", "P2") + cond("", "AND", "TDC", "P2", "EQ", "TDC", "N2"), "T"},
        {"R09", cond("", "IF", "TDC", "P1", "LT", "TDC", "P2") + cond("", "AND", "TDC", "P2", "EQ", "TDC", "N1"), "F"},
        {"R10", cond("", "IF", "TDC", "B1", "EQ", "TDC", "P1"), "T"},
        {"R11", cond("", "IF", "TDC", "B1", "LT", "TDC", "P2"), "T"},
        {"R12", cond("", "IF", "TDC", "B1", "GE", "TDC", "P2"), "F"},
        // A constant date is written in the universal form (century to day
        // as digits) and compared in the field's format.
        {"R13", cond("", "IF", "TDC", "P1", "EQ", "", "20240131"), "T"},
        {"R14", cond("", "IF", "TDC", "P1", "GT", "", "20240131"), "F"},
        {"R15", cond("", "IF", "TDC", "N1", "LT", "", "20240215"), "T"},
    };
    return rows;
}
// The dates before the run: P1 2024-01-31, P2 2024-02-01, P3 2023-12-31,
// P4 2024-01-01, N1 2024-01, N2 2024-02; B1 is set from P1 (its day
// number) by the process itself.
const std::vector<std::pair<const char*, const char*>>& date_values() {
    static const std::vector<std::pair<const char*, const char*>> v = {
        {"P1", "2024-01-31"}, {"P2", "2024-02-01"}, {"P3", "2023-12-31"},
        {"P4", "2024-01-01"}, {"N1", "2024-01"},    {"N2", "2024-02"}};
    return v;
}

std::string set_result(const char* tf, const char* field, const char* value) {
    return line(tf, "SET", {{0, "TDC"}, {4, field}, {31, "="}, {38, value}});
}

std::map<std::string, std::string> date_processes() {
    std::map<std::string, std::string> m;
    std::string all = line("", "SET", {{0, "TDC"}, {4, "B1"}, {31, "="}, {34, "TDC"}, {38, "P1"}});
    for (const DateRow& r : date_rows())
        all += r.cond + set_result("T", r.result, "T") + set_result("F", r.result, "F");
    m["ALL"] = all;
    m["MONTH"] = cond("", "IF", "TDC", "P1", "EQ", "TDC", "N1");
    m["APART"] = cond("", "IF", "TDC", "P1", "EQ", "TDC", "TM");
    return m;
}

void load_date_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    std::string stmts = "application TDC 01\n";
    for (const auto& [name, text] : date_processes())
        stmts += "event 6 \"" + name + "\" 1\n" + text + "      END\n";
    std::string fields = "file FIELD TDC 01\n";
    for (const char* f : {"P1", "P2", "P3", "P4"})
        fields += st::work_field(f, "DAY TEXT");
    fields += st::work_field("N1", "MONTH TEXT") + st::work_field("N2", "MONTH TEXT") +
              st::work_field("B1", "DAY BIN") + st::work_field("TM", "TIME TEXT");
    for (const DateRow& r : date_rows())
        fields += st::work_field(r.result, "RESULT");
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap TDC\nver 01\nname \"Date compare\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 1234\ncopy_day 740000\ncopy_hund 1234\n"},
        {"DOMAIN.rec", "file DOMAIN TDC 01\n" + date_domain("DAY TEXT", 3, "0807-06-05") +
                           date_domain("DAY BIN", 1, "0807-06-05") + date_domain("MONTH TEXT", 3, "0807-06") +
                           date_domain("TIME TEXT", 3, "04:03:02.01") +
                           st::domain("RESULT", 4, 1, "length 1\njust 0\ncompress 0\n")},
        {"FIELD.rec", fields},
        {"RECORD.rec", "file RECORD TDC 01\n"},
        {"STMT.stmt", stmts},
    });
    loaded = !testing::Test::HasFatalFailure();
}

class DateCompare : public prun::ProcRun {
protected:
    DateCompare() : ProcRun("TDC", " SCCONDDATE ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_date_fixture();
        ProcRun::SetUp();
    }
    std::vector<uint8_t> text(const char* v) { return std::vector<uint8_t>(v, v + std::strlen(v)); }
};

// Dates of the same and of different forms and precisions, compared over
// the parts they have in common; a binary day (set from a text day) is
// read as the date it stands for, not compared as bytes.
TEST_F(DateCompare, DatesCompareOverTheirCommonParts) {
    const bool ok = compile("ALL");
    ASSERT_EQ(errors(), std::vector<std::string>{});
    ASSERT_TRUE(ok);
    for (const auto& [field, v] : date_values())
        preset(field, text(v));
    for (const DateRow& r : date_rows())
        preset(r.result, text("?"));
    const iirun::Result res = run();
    ASSERT_EQ(res.trap, 1u) << run_.report(res);
    for (const DateRow& r : date_rows()) {
        const std::vector<uint8_t> got = value(r.result);
        EXPECT_EQ(std::string(got.begin(), got.end()), r.want) << r.result << "\n" << r.cond;
    }
}

// The instruction: 8 - lower highest part (8 - 8 = 0) and the number of
// common parts (century to month: 3); the second operand's mask first.
TEST_F(DateCompare, EmitsTheAssemblersInstruction) {
    ASSERT_TRUE(compile("MONTH"));
    const iiasm::DatOpnd day{10, "~8Z~7Z-~6Z-~5Z", 8, 5, 4, 0, 1};
    const iiasm::DatOpnd month{7, "~8Z~7Z-~6Z", 8, 6, 4, 0, 1};
    iiasm::Asm a;
    a.emit(iiasm::IRA(1, area_of("P1")));
    a.emit(iiasm::IRA(2, area_of("N1")));
    a.emit(iiasm::IF_DAT(10, 0, 3, iiasm::OP_EQ, iiasm::MODE_IF, day, month));
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    ASSERT_FALSE(inst().empty());
    EXPECT_EQ(iiasm::hex(inst()[0]), iiasm::hex(a.inst_records()[0]));
}

// A day and a time of day have no part in common: 102400.
TEST_F(DateCompare, DatesWithoutACommonPartAreRefused) {
    EXPECT_FALSE(compile("APART"));
    const std::vector<std::string> e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].substr(0, 6), "102400");
}

}  // namespace
