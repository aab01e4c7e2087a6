// CALC, COMPUTE and TOTAL written as statement lines, compiled and run: the
// loop variables of "0LA" and the work fields of T26 are set before the
// run and read afterwards; the instructions of a known expression match the
// assembler's encoders; the compile errors of bad expressions and
// operators.
//
// A compile that names fields of "0LA" is the last compile of its test, so
// each table row is a test of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/sc.h"
#include "interp/iiops.h"
#include "tests/compiler/stmt_fixture.h"
#include "tests/interp/asm_math.h"
#include "tests/interp/iiasm.h"
#include "values/pd.h"

namespace {

using st::line;

constexpr uint32_t TRAP_OVERFLOW = 300540;

std::string calc(const char* target, const char* expr) {
    return line("", "CALC", {{0, target}, {3, "="}, {5, expr}});
}
// COMPUTE or TOTAL: target op source, both fields of T26 unless the source
// application is blank (a constant).
std::string compute(const char* kw, const char* target, const char* op, const char* source,
                    const char* src_ap = "T26") {
    return line("", kw, {{0, "T26"}, {4, target}, {31, op}, {34, src_ap}, {38, source}});
}

// A packed loop variable: 8 bytes and the scale (nothing for a variable
// the compile made no area for).
void set_pd(uint8_t* p, int32_t v, uint8_t scale) {
    if (p == nullptr)
        return;
    std::memset(p, 0, 9);
    ASSERT_EQ(pd_cvp(p, 8, v), 1);
    p[8] = scale;
}
std::string pd_var(st::Compiled& c, const char* name) {
    const uint8_t* p = c.field("0LA", name);
    return p == nullptr ? "no field" : iirun::pd_text(p, 8, p[8]);
}
int32_t bin_var(st::Compiled& c, const char* name) {
    const uint8_t* p = c.field("0LA", name);
    return p == nullptr ? -999999 : get_i32(p, 0);
}

// The instructions of a compiled event point, each cut to its length.
std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& rec) {
    std::vector<std::vector<uint8_t>> out;
    for (std::size_t at = 0; at + 4 <= rec.size();) {
        const auto op = static_cast<ii_op>(get_u16(rec.data(), at));
        const std::size_t len = ii_op_len(op);
        if (op == 0 || len == 0 || at + len > rec.size())
            break;
        out.emplace_back(rec.begin() + static_cast<std::ptrdiff_t>(at),
                         rec.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += (len + 3) & ~std::size_t{3};
    }
    return out;
}

// The inputs of every expression row: A 6, B 4, C 2.5, D 9, AI 7, BI -3,
// CI 2, the targets E, F, G and H cleared.
void set_inputs(st::Compiled& c) {
    set_pd(c.field("0LA", "A"), 6, 0);
    set_pd(c.field("0LA", "B"), 4, 0);
    set_pd(c.field("0LA", "C"), 25, 1);
    set_pd(c.field("0LA", "D"), 9, 0);
    for (const char* v : {"E", "F", "G", "H"})
        set_pd(c.field("0LA", v), 0, 0);
    for (auto [v, x] : {std::pair{"AI", 7}, std::pair{"BI", -3}, std::pair{"CI", 2}})
        if (uint8_t* p = c.field("0LA", v); p != nullptr)
            put_i32(p, 0, x);
}

class CalcTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
};

struct ExprRow {
    const char* name;
    const char* target;
    const char* expr;
    const char* want;  // the target's value as text; empty: the run overflows
};

class CalcExprTest : public testing::TestWithParam<ExprRow> {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
};

// Values worked out by hand from the inputs above.
const ExprRow EXPR_ROWS[] = {
    {"MulBeforeAdd", "E", "A + B * D", "42"},
    {"Parentheses", "E", "(A + B) * D", "90"},
    {"SubLeftToRight", "E", "A - B - D", "-7"},
    {"DivLeftToRight", "E", "D / B / A", "0.375"},
    {"DivGivesDecimals", "E", "A / B", "1.5"},
    {"DecimalOperand", "E", "C * B", "10"},
    {"UnaryMinus", "E", "-A + B", "-2"},
    {"UnaryMinusOfGroup", "E", "-(A + B)", "-10"},
    {"MinusMinus", "E", "A - -B", "10"},
    {"NestedGroups", "E", "((A - B) * (D - A)) / (B - 1)", "2"},
    {"BlanksAnywhere", "E", "  A*B   -D", "15"},
    {"Numbers", "E", "A * 1.5 + 0.25", "9.25"},
    {"IntegersPromoted", "E", "AI * BI + CI", "-19"},
    {"IntegerDivisionKeepsDecimals", "E", "AI / CI", "3.5"},
    {"IntegerAndPacked", "E", "AI + C", "9.5"},
    {"Sqrt", "E", "@SQRT(D) + C", "5.5"},
    {"SqrtOfExpression", "E", "@SQRT(@ABS(BI * 3))", "3"},
    {"Mod", "E", "@MOD(AI, 4)", "3"},
    {"ModOfPacked", "E", "@MOD(D, B)", "1"},
    {"Pow", "E", "@POW(CI, 10)", "1024"},
    {"PowOfExpressions", "E", "@POW(A - B, CI + 1)", "8"},
    {"Atan2Zero", "E", "@ATAN2(0, A)", "0"},
    {"Floor", "E", "@FLOOR(C)", "2"},
    {"Ceil", "E", "@CEIL(C)", "3"},
    {"AbsOfNegative", "E", "@ABS(-A)", "6"},
    {"Log10", "E", "@LOG10(1000)", "3"},
    {"Exp0", "E", "@EXP(0) + @COS(0)", "2"},
    {"FunctionTimesGroup", "E", "-@ABS(BI) * (A + 1)", "-21"},
    {"TargetInExpression", "A", "A * A - B", "32"},
    {"DivisionByZero", "E", "A / (B - 4)", ""},
    {"SqrtOfNegative", "E", "@SQRT(BI)", ""},
};

TEST_P(CalcExprTest, Value) {
    const ExprRow& row = GetParam();
    st::load_stmts("event 6 \"CALC\" 1\n" + calc(row.target, row.expr));
    st::Compiled c("CALC");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    set_inputs(c);
    iirun::Result r = c.run_evt(1);
    if (row.want[0] == '\0') {
        EXPECT_EQ(r.ret, -1) << c.run.report(r);
        EXPECT_EQ(r.trap, TRAP_OVERFLOW) << c.run.report(r);
        EXPECT_EQ(pd_var(c, row.target), "0") << "the target keeps its value";
        return;
    }
    EXPECT_EQ(r.trap, 1u) << c.run.report(r);
    EXPECT_EQ(pd_var(c, row.target), row.want);
}

INSTANTIATE_TEST_SUITE_P(Rows, CalcExprTest, testing::ValuesIn(EXPR_ROWS),
                         [](const testing::TestParamInfo<ExprRow>& i) { return std::string(i.param.name); });

// Integer targets take the result rounded to no decimals; an integer
// variable set by one CALC is read by the next.
TEST_F(CalcTest, IntegerTargets) {
    st::load_stmts("event 6 \"CALCI\" 1\n" + calc("AI", "A / B") + calc("BI", "BI * 2 + CI") +
                   calc("E", "AI + 0.5") + calc("CI", "-C"));
    st::Compiled c("CALCI");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    set_inputs(c);
    iirun::Result r = c.run_evt(1);
    EXPECT_EQ(r.trap, 1u) << c.run.report(r);
    EXPECT_EQ(bin_var(c, "AI"), 2) << "6 / 4 = 1.5, rounded";
    EXPECT_EQ(bin_var(c, "BI"), -4) << "-3 * 2 + 2";
    EXPECT_EQ(pd_var(c, "E"), "2.5");
    EXPECT_EQ(bin_var(c, "CI"), -3) << "-2.5, rounded away from zero";
}

// The data area whose storage is the loop variable's.
uint32_t area_of(st::Compiled& c, const char* name) {
    const uint8_t* p = c.field("0LA", name);
    const uint32_t count = get_u32(c.run.m->hdr, em_hdr::area_count);
    for (uint32_t k = 1; k <= count; ++k)
        if (c.run.data(k) == p)
            return k;
    return 0;
}

// A = (B + CI) * @SQRT(D): the stack reset, each operand pushed after its
// register load, the conversion of CI, the operators in post-order and the
// store, byte for byte as the assembler lays them down.
TEST_F(CalcTest, WorkedExampleInstructions) {
    st::load_stmts("event 6 \"CALCX\" 1\n" + calc("A", "(B + CI) * @SQRT(D)"));
    st::Compiled c("CALCX");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    iiasm::Asm a;
    auto push = [&](const char* v, uint8_t type) {
        const uint32_t k = area_of(c, v);
        ASSERT_NE(k, 0u) << v;
        a.emit(iiasm::IRA(1, k));
        a.emit(iiasm::CALC_OPRND(type));
    };
    a.emit(iiasm::RESET_CALC_STACK());
    push("A", iiasm::ELEM_PD);
    push("B", iiasm::ELEM_PD);
    push("CI", iiasm::ELEM_BIN);
    a.emit(iiasm::ALTER_ELEM(1));
    a.emit(iiasm::CALC_2_OPS(iiasm::CALC_ADD));
    push("D", iiasm::ELEM_PD);
    a.emit(iiasm::NOP_116(iiasm::FN_SQRT));
    a.emit(iiasm::CALC_2_OPS(iiasm::CALC_MUL));
    a.emit(iiasm::CALC_EQ());
    auto inst = c.inst();
    ASSERT_GE(inst.size(), 1u);
    const std::size_t end = a.position().second;
    const auto want = a.inst_records()[0];
    ASSERT_GT(end, 0u);
    EXPECT_EQ(iiasm::hex({inst[0].begin(), inst[0].begin() + static_cast<std::ptrdiff_t>(end)}),
              iiasm::hex({want.begin(), want.begin() + static_cast<std::ptrdiff_t>(end)}));
    // And it runs: (4 + 2) * 3.
    set_inputs(c);
    iirun::Result r = c.run_evt(1);
    EXPECT_EQ(r.trap, 1u) << c.run.report(r);
    EXPECT_EQ(pd_var(c, "A"), "18");
}

// Expressions that do not parse are refused with 101060, each against its
// own statement; the statements around them compile.
TEST_F(CalcTest, SyntaxErrors) {
    const std::vector<const char*> bad = {
        "@MOD(A)",      // MOD takes two arguments
        "A +",          // nothing after the operator
        "(A",           // no closing parenthesis
        "A + B)",       // text left after the expression
        "@SQR(D)",      // no such function
        "@sqrt(D)",     // names are matched exactly
        "@SQRT D",      // no parenthesis after the name
        "@SQRT(D, A)",  // one argument only
        "@POW(A B)",    // no comma
        "A B",          // two operands
        "A * / B",      // an operator where an operand belongs
        "()",           // an empty group
    };
    std::string text = "event 6 \"CALCE\" 1\n";
    for (const char* e : bad)
        text += calc("E", e) + calc("F", "A");
    st::load_stmts(text);
    st::Compiled c("CALCE");
    EXPECT_FALSE(c.ok);
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (std::size_t i = 0; i < bad.size(); ++i)
        want.emplace_back(101060u, static_cast<uint32_t>(200 * i + 100));
    EXPECT_EQ(c.errors(), want);
}

// A number the grammar takes (digits and decimal points) that is no
// number is refused as a bad constant.
TEST_F(CalcTest, BadNumber) {
    st::load_stmts("event 6 \"CALCN\" 1\n" + calc("E", "A + 1..2") + calc("F", "A"));
    st::Compiled c("CALCN");
    EXPECT_FALSE(c.ok);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{SC_ERR_BAD_CNST, 100}};
    EXPECT_EQ(c.errors(), want);
}

}  // namespace

namespace {

// COMPUTE over the work fields of T26: W FIX (4 packed bytes, 2 decimals),
// W SBIN (4 signed binary bytes), W UBIN (2 unsigned binary bytes) and
// W VAR (8 packed bytes and the scale).  Each row sets W FIX (in
// hundredths) and W SBIN, runs one statement and reads both back.
TEST_F(CalcTest, ComputeOperatorsAndRounding) {
    struct Row {
        const char* name;
        std::string stmt;
        int32_t fix, sbin;
        const char* want_fix;
        int32_t want_sbin;
    };
    const std::vector<Row> rows = {
        {"packed + binary", compute("COMPUTE", "W FIX", "+", "W SBIN"), 1234, 5, "17.34", 5},
        {"packed - constant rounded to the target", compute("COMPUTE", "W FIX", "-", "0.345", ""), 1234, 0, "11.99",
         0},
        {"packed * packed rounded", compute("COMPUTE", "W FIX", "*", "W FIX"), 1234, 0, "152.28", 0},
        {"packed / constant rounded", compute("COMPUTE", "W FIX", "/", "3", ""), 1234, 0, "4.11", 0},
        {"packed / constant rounded up", compute("COMPUTE", "W FIX", "/", "3", ""), 200, 0, "0.67", 0},
        {"packed * negative binary", compute("COMPUTE", "W FIX", "*", "W SBIN"), 250, -3, "-7.50", -3},
        {"binary + binary", compute("COMPUTE", "W SBIN", "+", "W SBIN"), 0, 21, "0.00", 42},
        {"binary - constant", compute("COMPUTE", "W SBIN", "-", "50", ""), 0, 8, "0.00", -42},
        {"binary * binary", compute("COMPUTE", "W SBIN", "*", "W SBIN"), 0, -12, "0.00", 144},
        {"binary / constant", compute("COMPUTE", "W SBIN", "/", "2", ""), 0, 8, "0.00", 4},
        {"binary * packed rounded", compute("COMPUTE", "W SBIN", "*", "W FIX"), 250, 3, "2.50", 8},
        {"binary - packed rounded", compute("COMPUTE", "W SBIN", "-", "W FIX"), 1234, 3, "12.34", -9},
        {"hash add", compute("COMPUTE", "W FIX", "P", "W FIX"), 1234, 0, "24.68", 0},
        {"hash subtract of a binary", compute("COMPUTE", "W FIX", "M", "W SBIN"), 1234, 5, "7.34", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        st::load_stmts("event 6 \"COMP\" 1\n" + row.stmt);
        st::Compiled c("COMP");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
        // A field the statement does not name has no area in the run.
        uint8_t* fix = c.field("T26", "W FIX");
        uint8_t* sbin = c.field("T26", "W SBIN");
        ASSERT_TRUE(fix != nullptr || sbin != nullptr);
        if (fix != nullptr) {
            ASSERT_EQ(pd_cvp(fix, 4, row.fix), 1);
        }
        if (sbin != nullptr) {
            put_i32(sbin, 0, row.sbin);
        }
        iirun::Result r = c.run_evt(1);
        EXPECT_EQ(r.trap, 1u) << c.run.report(r);
        if (fix != nullptr) {
            EXPECT_EQ(iirun::pd_text(fix, 4, 2), row.want_fix);
        }
        if (sbin != nullptr) {
            EXPECT_EQ(get_i32(sbin, 0), row.want_sbin);
        }
    }
}

// Processes compiled and run one after the other in one test process, a
// failed compile that names fields of "0LA" among them: each run sees the
// constants of its own compile.
TEST_F(CalcTest, ProcessesCompiledInTurnRunWithTheirOwnConstants) {
    st::load_stmts("event 6 \"TURN ADD\" 1\n" + compute("COMPUTE", "W SBIN", "+", "5", "") +
                   "event 6 \"TURN BAD\" 1\n" + calc("E", "A + 1..2") + "event 6 \"TURN MUL\" 1\n" +
                   compute("COMPUTE", "W SBIN", "*", "7", ""));
    struct Row {
        const char* name;
        bool ok;
        int32_t want_sbin;
    };
    const Row rows[] = {
        {"TURN ADD", true, 8}, {"TURN MUL", true, 21}, {"TURN BAD", false, 0},
        {"TURN ADD", true, 8}, {"TURN MUL", true, 21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        st::Compiled c(row.name);
        ASSERT_EQ(c.ok, row.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
        if (!row.ok) {
            const std::vector<std::pair<uint32_t, uint32_t>> want = {{SC_ERR_BAD_CNST, 100}};
            EXPECT_EQ(c.errors(), want);
            continue;
        }
        uint8_t* sbin = c.field("T26", "W SBIN");
        ASSERT_NE(sbin, nullptr);
        put_i32(sbin, 0, 3);
        iirun::Result r = c.run_evt(1);
        EXPECT_EQ(r.trap, 1u) << c.run.report(r);
        EXPECT_EQ(get_i32(sbin, 0), row.want_sbin);
    }
}

// Division by zero and a result the target cannot hold end the run with
// the overflow error; the target keeps its value.
TEST_F(CalcTest, ComputeOverflows) {
    struct Row {
        const char* name;
        std::string stmt;
    };
    const std::vector<Row> rows = {
        {"binary by zero", compute("COMPUTE", "W SBIN", "/", "0", "")},
        {"packed by zero", compute("COMPUTE", "W FIX", "/", "0", "")},
        {"packed beyond its digits", compute("COMPUTE", "W FIX", "*", "W FIX")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        st::load_stmts("event 6 \"COMPO\" 1\n" + row.stmt);
        st::Compiled c("COMPO");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
        uint8_t* fix = c.field("T26", "W FIX");
        uint8_t* sbin = c.field("T26", "W SBIN");
        ASSERT_TRUE(fix != nullptr || sbin != nullptr);
        if (fix != nullptr) {
            ASSERT_EQ(pd_cvp(fix, 4, 999999), 1);
        }
        if (sbin != nullptr) {
            put_i32(sbin, 0, 7);
        }
        iirun::Result r = c.run_evt(1);
        EXPECT_EQ(r.ret, -1) << c.run.report(r);
        EXPECT_EQ(r.trap, TRAP_OVERFLOW) << c.run.report(r);
        if (fix != nullptr) {
            EXPECT_EQ(iirun::pd_text(fix, 4, 2), "9999.99");
        }
        if (sbin != nullptr) {
            EXPECT_EQ(get_i32(sbin, 0), 7);
        }
    }
}

// The refusals of COMPUTE: a hash add into a binary target, a hash
// subtraction between two binaries, a text target.
TEST_F(CalcTest, ComputeRefusals) {
    st::load_stmts("event 6 \"COMPR\" 1\n" + compute("COMPUTE", "W SBIN", "P", "W FIX") +
                   compute("COMPUTE", "W SBIN", "M", "W UBIN") + compute("COMPUTE", "W SBIN", "M", "W FIX") +
                   compute("COMPUTE", "W TEXT10", "+", "W SBIN"));
    st::Compiled c("COMPR");
    EXPECT_FALSE(c.ok);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{101160, 100}, {101160, 200}, {101160, 400}};
    EXPECT_EQ(c.errors(), want);
}

// The instructions of COMPUTE: the operands of target and source, the
// conversion of the binary one, the operation and the store.
TEST_F(CalcTest, ComputeInstructions) {
    st::load_stmts("event 6 \"COMPI\" 1\n" + compute("COMPUTE", "W FIX", "*", "W SBIN"));
    st::Compiled c("COMPI");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    auto inst = c.inst();
    ASSERT_GE(inst.size(), 1u);
    // After the two register loads the calculation instructions follow.
    const std::vector<std::vector<uint8_t>> bytes = split(inst[0]);
    std::vector<std::vector<uint8_t>> want = {
        iiasm::COMPUTE_OPRND(true, 8, 4, true, 2).data(), iiasm::COMPUTE_OPRND(true, 5, 4, false, 0).u8(7, 2).data(),
        iiasm::ALTER_ELEM(1).data(), iiasm::Inst(732, 6).u8(5, 2).data(), iiasm::Inst(736, 6).u8(5, 2).data()};
    std::vector<std::vector<uint8_t>> got;
    for (const auto& b : bytes)
        if (get_u16(b.data(), 0) >= 700 && get_u16(b.data(), 0) <= 740)
            got.push_back(b);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(iiasm::hex(got[i]), iiasm::hex(want[i])) << i;
}

}  // namespace

namespace {

// TOTAL into the accumulator of W FIX at total level 1: the accumulator
// and its bucket in register 1, the source in register 2, then the
// operands (the accumulator a variable packed number of 9 bytes), the
// operation and the store.
TEST_F(CalcTest, TotalIntoAccumulator) {
    st::load_stmts("event 6 \"TOTL\" 1\n" + compute("TOTAL", "W FIX", "+", "W SBIN") +
                   compute("TOTAL", "W FIX", "-", "12.5", ""));
    st::Compiled c("TOTL");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    auto inst = c.inst();
    ASSERT_GE(inst.size(), 1u);
    std::vector<uint16_t> ops;
    for (const auto& i : split(inst[0]))
        ops.push_back(get_u16(i.data(), 0));
    const std::vector<uint16_t> want = {
        OP_IRA_SUM, OP_IRA_BUCKET, OP_IRA_1 + 2, OP_COMPUTE_OPRND, OP_COMPUTE_OPRND, OP_ALTER_ELEM, OP_PD_ADD,
        OP_PD_EQ,   OP_IRA_SUM,    OP_IRA_BUCKET, OP_CNST_1 + 2,  OP_COMPUTE_OPRND, OP_COMPUTE_OPRND, OP_PD_SUB,
        OP_PD_EQ};
    ASSERT_GE(ops.size(), want.size());
    EXPECT_EQ(std::vector<uint16_t>(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    const auto all = split(inst[0]);
    EXPECT_EQ(get_u32(all[0].data(), 4), get_u32(all[8].data(), 4)) << "one accumulator for both";
    EXPECT_EQ(all[0][8], 1) << "register 1";
    EXPECT_EQ(iiasm::hex(all[3]), iiasm::hex(iiasm::COMPUTE_OPRND(true, 12, 9, true, 0).data()));
    EXPECT_EQ(iiasm::hex(all[4]), iiasm::hex(iiasm::COMPUTE_OPRND(true, 5, 4, false, 0).u8(7, 2).data()));
    EXPECT_EQ(iiasm::hex(all[6]), iiasm::hex(iiasm::Inst(728, 6).data()));
    EXPECT_EQ(iiasm::hex(all[7]), iiasm::hex(iiasm::Inst(736, 6).data()));
    // The constant source takes the accumulator's form.
    EXPECT_EQ(iiasm::hex(all[12]), iiasm::hex(iiasm::COMPUTE_OPRND(true, 12, 9, false, 0).u8(7, 2).data()));
}

// In a process type without totals TOTAL compiles into a NOP.
TEST_F(CalcTest, TotalOutsideReportsIsNop) {
    st::load_stmts("event 1 \"TOTM\" 1\n" + compute("TOTAL", "W FIX", "+", "W SBIN"));
    st::Compiled c("TOTM", PT_MENU);
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    auto inst = c.inst();
    ASSERT_GE(inst.size(), 1u);
    const auto all = split(inst[0]);
    ASSERT_GE(all.size(), 1u);
    EXPECT_EQ(get_u16(all[0].data(), 0), OP_NOP);
}

}  // namespace

namespace {

// COMPUTE P and M with a text source: the first run of digits in the text
// is the number (no digit: 0), added or taken off as a hash total that
// keeps the target's digit places (4 before and 2 after the point).
TEST_F(CalcTest, ComputeHashOfAText) {
    struct Row {
        const char* name;
        const char* op;
        const char* text;
        int32_t fix;
        const char* want;
    } rows[] = {
        {"digits inside letters", "P", "ab1234xy  ", 1234, "1246.34"},
        {"subtracted", "M", "  50      ", 1234, "-37.66"},
        {"the first run of digits only", "P", "12.5 and 7", 1234, "24.34"},
        {"no digit adds nothing", "P", "abc       ", 1234, "12.34"},
        {"cut to the target's places", "P", "9999      ", 900000, "8999.00"},
        {"leading zeros", "P", "0000000042", 0, "42.00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts("event 6 \"HASH\" 1\n" + compute("COMPUTE", "W FIX", r.op, "W TEXT10"));
        st::Compiled c("HASH");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
        uint8_t* fix = c.field("T26", "W FIX");
        uint8_t* text = c.field("T26", "W TEXT10");
        ASSERT_NE(fix, nullptr);
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(pd_cvp(fix, 4, r.fix), 1);
        std::memcpy(text, r.text, 10);
        iirun::Result res = c.run_evt(1);
        EXPECT_EQ(res.trap, 1u) << c.run.report(res);
        EXPECT_EQ(iirun::pd_text(fix, 4, 2), r.want);
        // CNV_SRC of the text's length comes before the operands.
        const auto inst = c.inst();
        ASSERT_FALSE(inst.empty());
        bool cnv_src = false;
        for (const auto& i : split(inst[0]))
            if (get_u16(i.data(), 0) == OP_CNV_SRC) {
                cnv_src = true;
                EXPECT_EQ(i[4], 10);
            }
        EXPECT_TRUE(cnv_src);
    }
}

// TOTAL run against the accumulators of a report's summary table: entry k
// of the table (28 bytes) holds the handles of the accumulator block and
// of the table of its levels; the process's level picks the accumulator.
// Each run adds W SBIN and takes off 12.5.
TEST_F(CalcTest, TotalRunsIntoTheAccumulatorOfTheLevel) {
    st::load_stmts("event 6 \"TOTR\" 1\n" + compute("TOTAL", "W FIX", "+", "W SBIN") +
                   compute("TOTAL", "W FIX", "-", "12.5", ""));
    st::Compiled c("TOTR");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    const auto inst = c.inst();
    ASSERT_FALSE(inst.empty());
    const auto all = split(inst[0]);
    ASSERT_EQ(get_u16(all[0].data(), 0), OP_IRA_SUM);
    const uint32_t entry = get_u32(all[0].data(), 4);
    // Accumulators of levels 0 to 3, variable packed numbers of 9 bytes;
    // level 2 is the process's.
    std::vector<uint8_t> acc(9 * 4, 0);
    for (int l = 0; l < 4; ++l) {
        ASSERT_EQ(pd_cvp(acc.data() + 9 * l, 8, 1000 * l), 1);
        acc[9 * l + 8] = 0;
    }
    uint8_t blk[12] = {};
    std::vector<uint8_t> summary(28 * (entry + 1), 0);
    put_u32(summary.data() + 28 * entry, 0, em_handle(c.run.m, blk));
    put_u32(summary.data() + 28 * entry, 4, em_handle(c.run.m, acc.data()));
    c.run.p->summary = summary.data();
    c.run.p->level = 2;
    uint8_t* sbin = c.field("T26", "W SBIN");
    ASSERT_NE(sbin, nullptr);
    put_i32(sbin, 0, 7);
    for (const char* want : {"1994.5", "1989.0"}) {
        iirun::Result res = c.run_evt(1);
        EXPECT_EQ(res.trap, 1u) << c.run.report(res);
        EXPECT_EQ(iirun::pd_text(acc.data() + 18, 8, acc[26]), want);
    }
    // The other levels are untouched.
    EXPECT_EQ(iirun::pd_text(acc.data() + 9, 8, acc[17]), "1000");
    EXPECT_EQ(iirun::pd_text(acc.data() + 27, 8, acc[35]), "3000");
    c.run.p->summary = nullptr;
}

}  // namespace
