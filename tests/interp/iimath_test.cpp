// The calculation instructions, run by the execution loop in a real process
// context: the general stack (CALC_OPRND, CALC_2_OPS, CALC_NEG, the
// mathematical functions, ALTER_ELEM, CALC_EQ), the two-operand forms
// (COMPUTE_OPRND with BIN_MATH, PD_ADD and the others and their stores), the
// hash totals, CNV_SRC, the start-up switches and the OVERFLOW target.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "interp/ii.h"
#include "tests/interp/asm_math.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"
#include "values/pd.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;
namespace im = iiasm;

namespace {

// Instructions of other families, laid down as plain bytes.
Inst END() { return Inst(10, 4); }
Inst OVERFLOW_TO() { return Inst(24, 8); }  // code reference at 4

constexpr uint32_t TRAP_OVERFLOW = 300540;

// A packed field of n bytes from a decimal text ("-12.50"), sign nibbles C
// and D; the number of decimals goes to *scale.
std::vector<uint8_t> pack(std::string_view text, std::size_t n, int* scale) {
    bool neg = !text.empty() && text[0] == '-';
    if (neg)
        text.remove_prefix(1);
    std::string digits;
    int sc = 0;
    bool point = false;
    for (char c : text) {
        if (c == '.') {
            point = true;
            continue;
        }
        digits += c;
        if (point)
            ++sc;
    }
    std::vector<uint8_t> b(n, 0);
    b[n - 1] = neg ? 0x0D : 0x0C;
    for (std::size_t i = 0; i < digits.size() && i < 2 * n - 1; ++i) {
        unsigned d = static_cast<unsigned>(digits[digits.size() - 1 - i] - '0');
        std::size_t at = i == 0 ? n - 1 : n - 1 - (i + 1) / 2;
        if (i != 0 && (i & 1) != 0)
            b[at] = static_cast<uint8_t>(b[at] | d);
        else
            b[at] = static_cast<uint8_t>(b[at] | (d << 4));
    }
    if (scale != nullptr)
        *scale = sc;
    return b;
}

// A 9-byte packed field: 8 bytes and the scale byte.
std::vector<uint8_t> pk9(std::string_view text) {
    int sc = 0;
    std::vector<uint8_t> b = pack(text, 8, &sc);
    b.push_back(static_cast<uint8_t>(sc));
    return b;
}

// The text of a packed value of n bytes with its scale, digits as stored
// ("-" for the negative nibble D, also on a zero).
std::string unpack(const uint8_t* d, std::size_t n, int scale) {
    std::string digits;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n)
            digits += static_cast<char>('0' + (d[i] >> 4));
        digits += static_cast<char>('0' + ((i + 1 < n ? d[i] : d[i] >> 4) & 0x0F));
    }
    std::size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    while (static_cast<int>(digits.size()) <= scale)
        digits.insert(digits.begin(), '0');
    if (scale > 0)
        digits.insert(digits.end() - scale, '.');
    return ((d[n - 1] & 0x0F) == 0x0D ? "-" : "") + digits;
}

std::string pk9_text(const uint8_t* d) { return unpack(d, 8, d[8]); }

// A binary field of 1, 2 or 4 bytes, read signed or unsigned.
int64_t read_bin(const uint8_t* d, std::size_t size, bool is_signed) {
    uint32_t raw = size == 1 ? d[0] : size == 2 ? get_u16(d, 0) : get_u32(d, 0);
    if (!is_signed)
        return raw;
    return size == 1 ? static_cast<int8_t>(raw) : size == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
}

// Runs with a start-up switch set; the installer reads it again, and once
// more after the switch is gone.
class Switch {
public:
    explicit Switch(const char* name) : env_(std::make_unique<vt::ScopedEnv>(name, "1")) { ii_install_math(); }
    ~Switch() {
        env_.reset();
        ii_install_math();
    }

private:
    std::unique_ptr<vt::ScopedEnv> env_;
};

// Calls each(suffix) with the default behaviour and again with
// VORN_NO_NEG_INT set; the suffix names the switch for failure messages.
template <class F>
void with_and_without_no_neg_int(F&& each) {
    each(std::string());
    Switch sw("VORN_NO_NEG_INT");
    each(std::string(" (VORN_NO_NEG_INT)"));
}

// A program of the tests: fields as data areas of their own, instructions
// after a label, END at the end.
class Prog {
public:
    Prog() : start(a.here()) {}

    uint32_t pd(std::string_view text) {
        std::vector<uint8_t> v = pk9(text);
        return pr.area(9, v.data());
    }
    uint32_t pdn(std::string_view text, std::size_t n) {
        std::vector<uint8_t> v = pack(text, n, nullptr);
        return pr.area(n, v.data());
    }
    uint32_t bin(int64_t v, std::size_t size = 4) {
        uint8_t b[4] = {};
        put_u32(b, 0, static_cast<uint32_t>(v));
        return pr.area(size, b);
    }
    // A 4-byte binary field or a 9-byte packed one holding a decimal text.
    uint32_t field(bool binary, std::string_view text) {
        return binary ? bin(std::stoll(std::string(text))) : pd(text);
    }

    // An entry of the general stack: a field and its element type.
    struct Entry {
        Entry(uint32_t a, uint8_t t = im::ELEM_PD) : area(a), type(t) {}
        uint32_t area;
        uint8_t type;
    };
    static uint8_t elem(bool binary) { return binary ? im::ELEM_BIN : im::ELEM_PD; }
    Entry entry(bool binary, std::string_view text) { return Entry(field(binary, text), elem(binary)); }

    // target := the operations over the operands, on the general stack:
    // RESET_CALC_STACK, the target and the operands pushed in order, the
    // operations, CALC_EQ.
    void stack(Entry target, const std::vector<Entry>& operands, std::initializer_list<Inst> ops) {
        emit(im::RESET_CALC_STACK());
        push(target.area, target.type);
        for (const Entry& e : operands)
            push(e.area, e.type);
        for (const Inst& i : ops)
            emit(i);
        emit(im::CALC_EQ());
    }
    // The operands of a function: the left one of MOD, POW and ATAN2 when
    // there is one, then x.
    std::vector<Entry> fn_operands(const char* left, const char* x) {
        std::vector<Entry> v;
        if (left != nullptr)
            v.emplace_back(pd(left));
        v.emplace_back(pd(x));
        return v;
    }
    // Pushes a field onto the stack (CALC_OPRND through register 1).
    void push(uint32_t area, uint8_t type = im::ELEM_PD) {
        im::load_area(a, 1, area, type == im::ELEM_BIN ? 4 : 9);
        a.emit(im::CALC_OPRND(type));
    }
    // Loads entry 0 (register 1) or entry 1 (register 2) of the two-operand
    // forms.
    void operand(bool first, uint32_t area, bool is_signed, uint8_t type, uint8_t size, uint8_t scale = 0) {
        im::load_area(a, first ? 1 : 2, area, size);
        a.emit(im::COMPUTE_OPRND(is_signed, type, size, first, scale));
    }
    void emit(const Inst& i) { a.emit(i); }
    // a := a op b on two packed fields with their scale bytes: COMPUTE_OPRND
    // both, the operation, PD_EQ.
    void pd_pair(uint32_t fa, uint32_t fb, const Inst& op) {
        operand(true, fa, true, im::ELEM_PD_SCALE, 9);
        operand(false, fb, true, im::ELEM_PD_SCALE, 9);
        emit(op);
        emit(im::PD_EQ(0));
    }

    iirun::Result run() {
        a.emit(END());
        pr.load(a);
        return pr.run(a, start);
    }

    std::string pd_at(uint32_t k) const { return pk9_text(pr.data(k)); }
    int32_t i32_at(uint32_t k) const { return get_i32(pr.data(k), 0); }
    // The value of a field made by field(), as text.
    std::string text_at(bool binary, uint32_t k) const { return binary ? std::to_string(i32_at(k)) : pd_at(k); }

    iirun::Proc pr;
    Asm a;
    Label start;
};

bool ended(const iirun::Result& r) { return r.ret == 1 && r.trap == 1; }
bool overflowed(const iirun::Result& r) { return r.ret == -1 && r.trap == TRAP_OVERFLOW; }

// Runs a stack program that should end with its packed target at want and
// the target alone left on the stack.
void expect_packed_result(Prog& p, uint32_t t, const char* want, const std::string& name) {
    iirun::Result res = p.run();
    ASSERT_TRUE(ended(res)) << name << ": " << p.pr.report(res);
    EXPECT_EQ(p.pd_at(t), want) << name;
    EXPECT_EQ(p.pr.state.calc_count, 1) << name;
}

// A run that should end with the field at want (ok), or overflow with the
// field as it was.
template <class T>
void expect_stored(const Prog& p, const iirun::Result& res, bool ok, const T& got, const T& want, const T& kept,
                   const std::string& name) {
    if (ok) {
        ASSERT_TRUE(ended(res)) << name << ": " << p.pr.report(res);
        EXPECT_EQ(got, want) << name;
    } else {
        EXPECT_TRUE(overflowed(res)) << name << ": " << p.pr.report(res);
        EXPECT_EQ(got, kept) << name;
    }
}

class MathTest : public ::testing::Test {
protected:
    void SetUp() override { iirun::start(); }
};

// ---------------------------------------------------------------------------
// Encoders and installation.
// ---------------------------------------------------------------------------

TEST(MathAsm, EncodersLayTheOperandTable) {
    struct Row {
        const char* name;
        Inst inst;
        const char* hex;
    } rows[] = {
        {"RESET_CALC_STACK", im::RESET_CALC_STACK(), "BC020000"},
        {"CALC_OPRND", im::CALC_OPRND(8), "BE0200000800"},
        {"CALC_2_OPS", im::CALC_2_OPS(4), "C00200000400"},
        {"CALC_NEG", im::CALC_NEG(), "C20200000000"},
        {"CALC_EQ", im::CALC_EQ(), "C40200000000"},
        {"COMPUTE_OPRND first", im::COMPUTE_OPRND(true, 5, 2, true, 3), "C6020000010502010300"},
        {"COMPUTE_OPRND second", im::COMPUTE_OPRND(false, 8, 16, false, 2), "C6020000000810000200"},
        {"NOP_116", im::NOP_116(19), "C80200001300"},
        {"ALTER_ELEM", im::ALTER_ELEM(1), "CA0200000100"},
        {"BIN_MATH", im::BIN_MATH(3), "D00200000300"},
        {"BIN_EQ", im::BIN_EQ(), "D20200000000"},
        {"PD_HASH_ADD", im::PD_HASH_ADD(3), "D40200000300"},
        {"PD_HASH_SUB", im::PD_HASH_SUB(5), "D60200000500"},
        {"PD_ADD", im::PD_ADD(), "D80200000000"},
        {"PD_SUB", im::PD_SUB(), "DA0200000000"},
        {"PD_MUL", im::PD_MUL(), "DC0200000000"},
        {"PD_DIV", im::PD_DIV(), "DE0200000000"},
        {"PD_EQ", im::PD_EQ(2), "E00200000002"},
        {"CNV_SRC", im::CNV_SRC(12), "E20200000C00"},
        {"BIN_PD_EQ", im::BIN_PD_EQ(3), "E40200000003"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(iiasm::hex(r.inst.data()), r.hex) << r.name;
}

TEST_F(MathTest, EveryOpcodeHasOneHandlerInBothSlotsAndItsLength) {
    struct Row {
        uint16_t op;
        uint16_t len;  // the record length, rounded up to 4
    } rows[] = {
        {700, 4}, {702, 8}, {704, 8}, {706, 8}, {708, 8}, {710, 12}, {712, 8}, {714, 8}, {720, 8}, {722, 8},
        {724, 8}, {726, 8}, {728, 8}, {730, 8}, {732, 8}, {734, 8}, {736, 8}, {738, 8}, {740, 8},
    };
    for (const Row& r : rows) {
        ASSERT_NE(ii_dispatch[r.op], ii_missing) << r.op;
        EXPECT_EQ(ii_dispatch[r.op + 1], ii_dispatch[r.op]) << r.op;
        uint8_t ip[4] = {};
        put_u16(ip, 0, r.op);
        EXPECT_EQ(ii_inst_len(ip), r.len) << r.op;
        put_u16(ip, 0, static_cast<uint16_t>(r.op + 1));
        EXPECT_EQ(ii_inst_len(ip), r.len) << r.op + 1;
    }
    // The spare pairs inside the family stay empty.
    for (uint16_t op : {716, 717, 718, 719, 742})
        EXPECT_EQ(ii_dispatch[op], ii_missing) << op;
}

// ---------------------------------------------------------------------------
// The general stack.
// ---------------------------------------------------------------------------

// t = a op b through CALC_2_OPS and CALC_EQ into a packed field.
TEST_F(MathTest, TwoOpsIntoPackedField) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        uint8_t op;
        const char* want;
    } rows[] = {
        {"1/3", "1", "3", im::CALC_DIV, "0.333333333333333"},
        {"2/3 rounds", "2", "3", im::CALC_DIV, "0.666666666666667"},
        {"10/4 drops zeros", "10", "4", im::CALC_DIV, "2.5"},
        {"-7/2", "-7", "2", im::CALC_DIV, "-3.5"},
        {"22/7 keeps 15 digits", "22", "7", im::CALC_DIV, "3.14285714285714"},
        {"big quotient", "123456789012345", "7", im::CALC_DIV, "17636684144620.7"},
        {"1.10 x 2.00", "1.10", "2.00", im::CALC_MUL, "2.2"},
        {"-1.5 x 2", "-1.5", "2", im::CALC_MUL, "-3"},
        {"0.001 x 0.001", "0.001", "0.001", im::CALC_MUL, "0.000001"},
        {"product cut to 15 digits", "12345678.1234567", "10.5", im::CALC_MUL, "129629620.296295"},
        {"1.5 + 2.25", "1.5", "2.25", im::CALC_ADD, "3.75"},
        {"1 - 2.5", "1", "2.5", im::CALC_SUB, "-1.5"},
        {"-2.5 + 2.5", "-2.5", "2.5", im::CALC_ADD, "0.0"},
        {"15 digits + 1", "999999999999998", "1", im::CALC_ADD, "999999999999999"},
        {"rounding to 15 digits carries", "9999999.99999999", "0.000000005", im::CALC_ADD, "10000000.0000000"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.pd("0");
        p.stack(t, {p.pd(r.a), p.pd(r.b)}, {im::CALC_2_OPS(r.op)});
        expect_packed_result(p, t, r.want, r.name);
    }
}

// Mixed and binary operands, and CALC_EQ into a binary field (rounded to
// an integer, held in 32 bits).
TEST_F(MathTest, TwoOpsWithBinaryOperandsAndTargets) {
    struct Row {
        const char* name;
        bool bin_target;
        bool a_bin;
        const char* a;
        bool b_bin;
        const char* b;
        uint8_t op;
        const char* want;  // packed text, or the binary value
    } rows[] = {
        {"bin 7 + pd 0.5", false, true, "7", false, "0.5", im::CALC_ADD, "7.5"},
        {"pd 1.25 x bin 4", false, false, "1.25", true, "4", im::CALC_MUL, "5"},
        {"bin 6 x bin 7", true, true, "6", true, "7", im::CALC_MUL, "42"},
        {"bin 7 / bin 2 rounds", true, true, "7", true, "2", im::CALC_DIV, "4"},
        {"bin -7 / bin 2 cuts", true, true, "-7", true, "2", im::CALC_DIV, "-3"},
        {"bin into pd", false, true, "-12", true, "5", im::CALC_SUB, "-17"},
        {"pd 2.5 into bin", true, false, "2.5", false, "0", im::CALC_ADD, "3"},
        {"pd -2.5 into bin", true, false, "-2.5", false, "0", im::CALC_ADD, "-3"},
        {"pd max into bin", true, false, "2147483646", false, "1", im::CALC_ADD, "2147483647"},
        {"pd min into bin", true, false, "-2147483647", false, "1", im::CALC_SUB, "-2147483648"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.field(r.bin_target, "0");
        p.stack({t, Prog::elem(r.bin_target)}, {p.entry(r.a_bin, r.a), p.entry(r.b_bin, r.b)},
                {im::CALC_2_OPS(r.op)});
        iirun::Result res = p.run();
        ASSERT_TRUE(ended(res)) << r.name << ": " << p.pr.report(res);
        EXPECT_EQ(p.text_at(r.bin_target, t), r.want) << r.name;
    }
}

// Every arithmetic failure of the stack path is error 300540: the block is
// left and the target keeps its value.
TEST_F(MathTest, StackFailuresOverflow) {
    struct Row {
        const char* name;
        bool bin;         // binary operands
        bool bin_target;  // a binary target field
        const char* a;
        const char* b;
        uint8_t op;
    } rows[] = {
        {"pd / 0", false, false, "1", "0", im::CALC_DIV},
        {"bin / 0", true, true, "1", "0", im::CALC_DIV},
        {"bin max + 1", true, true, "2147483647", "1", im::CALC_ADD},
        {"bin min - 1", true, true, "-2147483648", "1", im::CALC_SUB},
        {"bin 65536 x 65536", true, true, "65536", "65536", im::CALC_MUL},
        {"16 integer digits into pd", false, false, "999999999999999", "10", im::CALC_MUL},
        {"quotient -10^16", false, false, "-100000000000000", "0.01", im::CALC_DIV},
        {"quotient 10^17", false, false, "100000000000000", "0.001", im::CALC_DIV},
        {"2^31 into bin", false, true, "2147483647", "1", im::CALC_ADD},
        {"-2^31 - 1 into bin", false, true, "-2147483648", "1", im::CALC_SUB},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.field(r.bin_target, "77");
        p.stack({t, Prog::elem(r.bin_target)}, {p.entry(r.bin, r.a), p.entry(r.bin, r.b)}, {im::CALC_2_OPS(r.op)});
        iirun::Result res = p.run();
        EXPECT_TRUE(overflowed(res)) << r.name << ": " << p.pr.report(res);
        EXPECT_EQ(p.text_at(r.bin_target, t), "77") << r.name;
    }
}

TEST_F(MathTest, NegationOfTheTopEntry) {
    struct Row {
        const char* name;
        bool bin;
        const char* v;
        const char* want;
    } rows[] = {
        {"pd 1.5", false, "1.5", "-1.5"},
        {"pd -2", false, "-2", "2"},
        {"bin 5", true, "5", "-5"},
        {"bin -2147483647", true, "-2147483647", "2147483647"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.field(r.bin, "0");
        p.stack({t, Prog::elem(r.bin)}, {p.entry(r.bin, r.v)}, {im::CALC_NEG()});
        iirun::Result res = p.run();
        ASSERT_TRUE(ended(res)) << r.name << ": " << p.pr.report(res);
        EXPECT_EQ(p.text_at(r.bin, t), r.want) << r.name;
    }

    // The most negative 32-bit value has no negation.
    Prog p;
    p.stack({p.bin(0), im::ELEM_BIN}, {{p.bin(INT32_MIN), im::ELEM_BIN}}, {im::CALC_NEG()});
    EXPECT_TRUE(overflowed(p.run()));
}

// A negated zero carries the negative nibble; into a binary field it is 0.
TEST_F(MathTest, NegativeZeroIntoBinaryField) {
    Prog p;
    uint32_t t = p.bin(9);
    p.stack({t, im::ELEM_BIN}, {p.pd("0")}, {im::CALC_NEG()});
    iirun::Result res = p.run();
    ASSERT_TRUE(ended(res)) << p.pr.report(res);
    EXPECT_EQ(p.i32_at(t), 0);
}

// Every function of NOP_116, the result stored as a division result.
TEST_F(MathTest, MathematicalFunctions) {
    struct Row {
        const char* name;
        uint8_t fn;
        const char* left;  // the left operand of MOD, POW and ATAN2, else null
        const char* x;
        const char* want;
    } rows[] = {
        {"ACOS", im::FN_ACOS, nullptr, "0.5", "1.0471975511966"},
        {"ASIN", im::FN_ASIN, nullptr, "0.5", "0.523598775598299"},
        {"ATAN", im::FN_ATAN, nullptr, "1", "0.785398163397448"},
        {"COS", im::FN_COS, nullptr, "0", "1"},
        {"SIN", im::FN_SIN, nullptr, "0.5", "0.479425538604203"},
        {"TAN", im::FN_TAN, nullptr, "0.5", "0.54630248984379"},
        {"COSH", im::FN_COSH, nullptr, "1", "1.54308063481524"},
        {"SINH", im::FN_SINH, nullptr, "1", "1.1752011936438"},
        {"TANH", im::FN_TANH, nullptr, "0.5", "0.46211715726001"},
        {"EXP", im::FN_EXP, nullptr, "1", "2.71828182845905"},
        {"LOG", im::FN_LOG, nullptr, "10", "2.30258509299405"},
        {"LOG10", im::FN_LOG10, nullptr, "1000", "3"},
        {"MOD(-7,2)", im::FN_MOD, "-7", "2", "-1"},
        {"MOD(7.5,2)", im::FN_MOD, "7.5", "2", "1.5"},
        {"POW(2,-2)", im::FN_POW, "2", "-2", "0.25"},
        {"POW(1.5,3)", im::FN_POW, "1.5", "3", "3.375"},
        {"POW(2,0.5)", im::FN_POW, "2", "0.5", "1.4142135623731"},
        {"SQRT", im::FN_SQRT, nullptr, "2", "1.4142135623731"},
        {"CEIL", im::FN_CEIL, nullptr, "-2.5", "-2"},
        {"ABS", im::FN_ABS, nullptr, "-3.25", "3.25"},
        {"FLOOR", im::FN_FLOOR, nullptr, "-2.5", "-3"},
        {"ATAN2(1,0)", im::FN_ATAN2, "1", "0", "1.5707963267949"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.pd("0");
        p.stack(t, p.fn_operands(r.left, r.x), {im::NOP_116(r.fn)});
        expect_packed_result(p, t, r.want, r.name);
    }
}

TEST_F(MathTest, FunctionFailuresOverflow) {
    struct Row {
        const char* name;
        uint8_t fn;
        const char* left;
        const char* x;
    } rows[] = {
        {"EXP(100) is 1e17 or more", im::FN_EXP, nullptr, "100"},
        {"EXP(37) passes 1e17 but does not fit", im::FN_EXP, nullptr, "37"},
        {"SQRT(-1) is not a number", im::FN_SQRT, nullptr, "-1"},
        {"ACOS(2) is not a number", im::FN_ACOS, nullptr, "2"},
        {"LOG(0)", im::FN_LOG, nullptr, "0"},
        {"MOD(1,0)", im::FN_MOD, "1", "0"},
        {"POW(0,-1)", im::FN_POW, "0", "-1"},
        {"POW(-10,401) is minus infinity", im::FN_POW, "-10", "401"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.pd("5");
        p.stack(t, p.fn_operands(r.left, r.x), {im::NOP_116(r.fn)});
        iirun::Result res = p.run();
        EXPECT_TRUE(overflowed(res)) << r.name << ": " << p.pr.report(res);
        EXPECT_EQ(p.pd_at(t), "5") << r.name;
    }
}

// A binary entry under a function becomes packed.
TEST_F(MathTest, FunctionOfBinaryEntry) {
    Prog p;
    uint32_t t = p.pd("0");
    p.stack(t, {{p.bin(-9), im::ELEM_BIN}}, {im::NOP_116(im::FN_ABS), im::NOP_116(im::FN_SQRT)});
    iirun::Result res = p.run();
    ASSERT_TRUE(ended(res)) << p.pr.report(res);
    EXPECT_EQ(p.pd_at(t), "3");
}

// A product whose operands hold more than 31 digits together: decimals are
// cut from the first operand so that the product fits.
TEST_F(MathTest, ScalePreservingMultiplicationCutsDecimals) {
    Prog p;
    uint32_t t = p.pd("0"), x = p.pd("1.11111111111111");
    p.emit(im::RESET_CALC_STACK());
    p.push(t);
    p.push(x);
    p.push(x);
    p.emit(im::CALC_2_OPS(im::CALC_MUL));  // 29 digits, 28 decimals
    p.push(x);
    p.emit(im::CALC_2_OPS(im::CALC_MUL));  // the first cut to 14 decimals first
    p.emit(im::CALC_EQ());
    iirun::Result res = p.run();
    ASSERT_TRUE(ended(res)) << p.pr.report(res);
    EXPECT_EQ(p.pd_at(t), "1.37174211248284");
}

// The older multiplication aligns the scales and cuts decimals from both
// operands when the aligned one is long; the default keeps them.
TEST_F(MathTest, OldMultiplicationAgainstDefault) {
    auto run = [](std::string* out) {
        Prog p;
        uint32_t t = p.pd("0");
        p.stack(t, {p.pd("0.123456789012345"), p.pd("12")}, {im::CALC_2_OPS(im::CALC_MUL)});
        iirun::Result res = p.run();
        *out = ended(res) ? p.pd_at(t) : p.pr.report(res);
    };
    std::string def, old;
    run(&def);
    {
        Switch sw("VORN_OLD_PD_MUL");
        run(&old);
    }
    EXPECT_EQ(def, "1.48148146814814");
    EXPECT_EQ(old, "1.48148146814808");
    std::string again;
    run(&again);
    EXPECT_EQ(again, def);
}

TEST_F(MathTest, AlterElemTurnsBinaryIntoPacked) {
    // CALC_2_OPS would divide two binary entries as integers; with the
    // lower one made packed first the quotient keeps its decimals.
    for (uint8_t which : {0, 1}) {
        Prog p;
        uint32_t t = p.pd("0");
        p.stack(t, {{p.bin(7), im::ELEM_BIN}, {p.bin(2), im::ELEM_BIN}},
                {im::ALTER_ELEM(which), im::CALC_2_OPS(im::CALC_DIV)});
        iirun::Result res = p.run();
        ASSERT_TRUE(ended(res)) << int{which} << ": " << p.pr.report(res);
        EXPECT_EQ(p.pd_at(t), "3.5") << int{which};
    }
}

TEST_F(MathTest, StackDepthAndEmptyStack) {
    // Thirty entries fit; the thirty-first push is an overflow.
    for (int n : {30, 31}) {
        Prog p;
        uint32_t v = p.pd("1");
        p.emit(im::RESET_CALC_STACK());
        for (int i = 0; i < n; ++i)
            p.push(v);
        iirun::Result res = p.run();
        if (n == 30) {
            EXPECT_TRUE(ended(res)) << p.pr.report(res);
            EXPECT_EQ(p.pr.state.calc_count, 30);
        } else {
            EXPECT_TRUE(overflowed(res)) << p.pr.report(res);
        }
    }
    // An operation without its operands is refused, not read from below
    // the stack.
    struct Row {
        const char* name;
        Inst inst;
    } rows[] = {
        {"CALC_2_OPS", im::CALC_2_OPS(im::CALC_ADD)},
        {"CALC_EQ", im::CALC_EQ()},
        {"CALC_NEG", im::CALC_NEG()},
        {"MOD", im::NOP_116(im::FN_MOD)},
    };
    for (const Row& r : rows) {
        Prog p;
        p.emit(im::RESET_CALC_STACK());
        if (std::string(r.name) != "CALC_NEG")
            p.push(p.pd("1"));
        p.emit(r.inst);
        EXPECT_TRUE(overflowed(p.run())) << r.name;
    }
}

// Unknown operation and function numbers are internal faults: the fatal
// report, and the block ends as a failed one.
TEST_F(MathTest, UnknownOperationIsFatal) {
    for (const Inst& inst : {im::CALC_2_OPS(5), im::NOP_116(20)}) {
        Prog p;
        uint32_t t = p.pd("4");
        p.stack(t, {p.pd("1"), p.pd("2")}, {inst});
        iirun::Result res = p.run();
        EXPECT_EQ(res.ret, 0) << p.pr.report(res);
        EXPECT_EQ(p.pd_at(t), "4");
    }
}

// ---------------------------------------------------------------------------
// The OVERFLOW target.
// ---------------------------------------------------------------------------

TEST_F(MathTest, OverflowTargetCatchesArithmeticErrors) {
    Prog p;
    uint32_t t = p.pd("1"), marker = p.pd("0"), seven = p.pd("7");
    Label caught = p.a.label();
    p.a.emit(OVERFLOW_TO(), {{4, caught}});
    p.stack(t, {p.pd("1"), p.pd("0")}, {im::CALC_2_OPS(im::CALC_DIV)});
    p.emit(END());
    p.a.bind(caught);
    p.stack(marker, {seven}, {});
    iirun::Result res = p.run();
    ASSERT_TRUE(ended(res)) << p.pr.report(res);
    EXPECT_EQ(p.pd_at(marker), "7");
    EXPECT_EQ(p.pd_at(t), "1");
}

// ---------------------------------------------------------------------------
// The two-operand forms.
// ---------------------------------------------------------------------------

struct BinSide {
    bool is_signed;
    uint8_t size;
    int64_t v;
};

// a := a op b with binary fields: COMPUTE_OPRND both, BIN_MATH, BIN_EQ.
TEST_F(MathTest, BinMathSignedAndUnsigned) {
    struct Row {
        const char* name;
        BinSide a;
        BinSide b;
        uint8_t op;
        bool ok;
        int64_t want;
    } rows[] = {
        {"s4 7 + -10", {true, 4, 7}, {true, 4, -10}, im::CALC_ADD, true, -3},
        {"s4 7 / 2 rounds", {true, 4, 7}, {true, 4, 2}, im::CALC_DIV, true, 4},
        {"s4 -7 / 2 cuts", {true, 4, -7}, {true, 4, 2}, im::CALC_DIV, true, -3},
        {"s4 max + 1", {true, 4, 2147483647}, {true, 4, 1}, im::CALC_ADD, false, 0},
        {"s4 / 0", {true, 4, 5}, {true, 4, 0}, im::CALC_DIV, false, 0},
        {"s2 -300 x 2", {true, 2, -300}, {true, 2, 2}, im::CALC_MUL, true, -600},
        {"s2 -30000 - 5000", {true, 2, -30000}, {true, 2, 5000}, im::CALC_SUB, false, 0},
        {"s1 100 + 100", {true, 1, 100}, {true, 1, 100}, im::CALC_ADD, false, 0},
        {"s1 -100 - 28", {true, 1, -100}, {true, 1, 28}, im::CALC_SUB, true, -128},
        {"u1 200 + 55", {false, 1, 200}, {false, 1, 55}, im::CALC_ADD, true, 255},
        {"u1 200 + 100", {false, 1, 200}, {false, 1, 100}, im::CALC_ADD, false, 0},
        {"u2 65535 + 1", {false, 2, 65535}, {false, 2, 1}, im::CALC_ADD, false, 0},
        {"u2 65535 / 5", {false, 2, 65535}, {false, 2, 5}, im::CALC_DIV, true, 13107},
        {"u4 top bit + 1", {false, 4, 4000000000}, {false, 4, 1}, im::CALC_ADD, true, 4000000001},
        {"u4 max / 2", {false, 4, 4294967295}, {false, 4, 2}, im::CALC_DIV, true, 2147483648},
        {"u4 4e9 / 3e9", {false, 4, 4000000000}, {false, 4, 3000000000}, im::CALC_DIV, true, 1},
        {"u4 below 0", {false, 4, 4000000000}, {false, 4, 4000000001}, im::CALC_SUB, false, 0},
        {"u4 10 + s4 -3", {false, 4, 10}, {true, 4, -3}, im::CALC_ADD, true, 7},
        {"u4 5 + s4 -10", {false, 4, 5}, {true, 4, -10}, im::CALC_ADD, false, 0},
        {"s4 -5 + u4 10", {true, 4, -5}, {false, 4, 10}, im::CALC_ADD, true, 5},
        {"s4 5 - u4 4e9", {true, 4, 5}, {false, 4, 4000000000}, im::CALC_SUB, false, 0},
        {"s4 -5 + u4 4e9", {true, 4, -5}, {false, 4, 4000000000}, im::CALC_ADD, false, 0},
        {"u4 2^31 x 2", {false, 4, 2147483648}, {false, 4, 2}, im::CALC_MUL, false, 0},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t a = p.bin(r.a.v, r.a.size), b = p.bin(r.b.v, r.b.size);
        p.operand(true, a, r.a.is_signed, im::ELEM_BIN, r.a.size);
        p.operand(false, b, r.b.is_signed, im::ELEM_BIN, r.b.size);
        p.emit(im::BIN_MATH(r.op));
        p.emit(im::BIN_EQ());
        iirun::Result res = p.run();
        int64_t got = read_bin(p.pr.data(a), r.a.size, r.a.is_signed);
        expect_stored(p, res, r.ok, got, r.want, r.a.v, r.name);
    }
}

// COMPUTE_OPRND for entry 0 of a binary operation leaves the field's
// signedness in work area 1, through register 3.
TEST_F(MathTest, ComputeOperandLoadsEntriesAndSignFlag) {
    Prog p;
    uint32_t a = p.bin(0xFFFF, 2), b = p.bin(0x80, 1);
    p.operand(true, a, true, im::ELEM_BIN, 2, 1);
    p.operand(false, b, false, im::ELEM_BIN, 1, 0);
    iirun::Result res = p.run();
    ASSERT_TRUE(ended(res)) << p.pr.report(res);
    const ii_state& s = p.pr.state;
    EXPECT_EQ(s.calc_count, 2);
    EXPECT_EQ(get_i32(s.calc[0].value, 0), -1);  // sign-extended
    EXPECT_EQ(s.calc[0].unsig, 0);
    EXPECT_EQ(s.calc[0].scale, 1);
    EXPECT_EQ(s.calc[0].size, 2);
    EXPECT_EQ(s.calc[0].addr, p.pr.data(a));
    EXPECT_EQ(get_u32(s.calc[1].value, 0), 0x80u);  // zero-extended
    EXPECT_EQ(s.calc[1].unsig, 1);
    EXPECT_EQ(s.reg[2], s.work[0]);
    EXPECT_EQ(s.work[0][0], '1');

    // Packed operands become 16-byte values; type 12 takes its scale from
    // the field's last byte.
    Prog q;
    uint32_t c = q.pdn("-12.5", 8), d = q.pd("3.25");
    q.operand(true, c, true, im::ELEM_PD, 8, 1);
    q.operand(false, d, true, im::ELEM_PD_SCALE, 9);
    res = q.run();
    ASSERT_TRUE(ended(res)) << q.pr.report(res);
    const ii_state& t = q.pr.state;
    EXPECT_EQ(unpack(t.calc[0].value, 16, t.calc[0].scale), "-12.5");
    EXPECT_EQ(unpack(t.calc[1].value, 16, t.calc[1].scale), "3.25");
    EXPECT_EQ(t.calc[1].type, im::ELEM_PD_SCALE);
    EXPECT_EQ(t.calc[1].size, 9);
}

// BIN_EQ by field width, without and with VORN_NO_NEG_INT.  The field's
// signedness is register 3's character, loaded after COMPUTE_OPRND where
// it differs from the entry's.
TEST_F(MathTest, BinEqWidthChecks) {
    struct Row {
        const char* name;
        BinSide a;       // the target field and entry 0
        int64_t add;     // entry 1, signed 4 bytes
        const char* flag;  // register 3 when reloaded, else null
        bool ok_default;
        bool ok_no_neg;
        int64_t want;
    } rows[] = {
        {"s1 -5", {true, 1, 0}, -5, nullptr, true, false, -5},
        {"s1 -129", {true, 1, 0}, -129, nullptr, false, false, 0},
        {"s1 128", {true, 1, 0}, 128, nullptr, false, false, 0},
        {"s2 -5", {true, 2, 0}, -5, nullptr, true, false, -5},
        {"s2 32768", {true, 2, 0}, 32768, nullptr, false, false, 0},
        {"s4 -5", {true, 4, 0}, -5, nullptr, true, true, -5},
        {"u1 255", {false, 1, 0}, 255, nullptr, true, true, 255},
        {"u2 65536", {false, 2, 0}, 65536, nullptr, false, false, 0},
        {"u4 field gets -1 from a signed entry", {true, 4, 0}, -1, "0", false, false, 0},
        {"s4 field gets top bit from an unsigned entry", {false, 4, 4294967295}, 0, "1", true, false, -1},
    };
    with_and_without_no_neg_int([&rows](const std::string& suffix) {
        const bool no_neg = !suffix.empty();
        for (const Row& r : rows) {
            std::string name = r.name + suffix;
            Prog p;
            uint32_t a = p.bin(r.a.v, r.a.size), b = p.bin(r.add);
            p.operand(true, a, r.a.is_signed, im::ELEM_BIN, r.a.size);
            p.operand(false, b, true, im::ELEM_BIN, 4);
            p.emit(im::BIN_MATH(im::CALC_ADD));
            if (r.flag != nullptr)
                im::load_cnst(p.a, 3, r.flag);
            p.emit(im::BIN_EQ());
            iirun::Result res = p.run();
            bool ok = no_neg ? r.ok_no_neg : r.ok_default;
            bool field_signed = r.flag != nullptr ? r.flag[0] == '1' : r.a.is_signed;
            int64_t got = read_bin(p.pr.data(a), r.a.size, field_signed);
            uint8_t before[4] = {};
            put_u32(before, 0, static_cast<uint32_t>(r.a.v));
            expect_stored(p, res, ok, got, r.want, read_bin(before, r.a.size, field_signed), name);
        }
    });
}

// a := a op b with packed fields: COMPUTE_OPRND both, the operation, PD_EQ.
TEST_F(MathTest, PackedTwoOperandForms) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        Inst inst;
        const char* want;  // type 12 text
    } rows[] = {
        {"PD_ADD", "1.5", "2.25", im::PD_ADD(), "3.75"},
        {"PD_SUB", "1", "2.5", im::PD_SUB(), "-1.5"},
        {"PD_MUL 1.10 x 2.00", "1.10", "2.00", im::PD_MUL(), "2.2"},
        {"PD_MUL cut to 15 digits", "12345678.1234567", "10.5", im::PD_MUL(), "129629620.296295"},
        {"PD_DIV 1/3", "1", "3", im::PD_DIV(), "0.333333333333333"},
        {"PD_DIV 10/4", "10", "4", im::PD_DIV(), "2.5"},
        {"PD_DIV -1/8", "-1", "8", im::PD_DIV(), "-0.125"},
        {"rounding to 15 digits carries", "9999999.99999999", "0.000000005", im::PD_ADD(), "10000000.0000000"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t a = p.pd(r.a), b = p.pd(r.b);
        p.pd_pair(a, b, r.inst);
        iirun::Result res = p.run();
        ASSERT_TRUE(ended(res)) << r.name << ": " << p.pr.report(res);
        EXPECT_EQ(p.pd_at(a), r.want) << r.name;
        EXPECT_EQ(p.pd_at(b), pk9_text(pk9(r.b).data())) << r.name;
    }
}

TEST_F(MathTest, PackedTwoOperandFailures) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        Inst inst;
    } rows[] = {
        {"PD_DIV by 0", "1", "0", im::PD_DIV()},
        {"PD_DIV quotient -10^16", "-100000000000000", "0.01", im::PD_DIV()},
        {"PD_DIV quotient 10^17", "100000000000000", "0.001", im::PD_DIV()},
        {"PD_MUL 16 integer digits", "999999999999999", "10", im::PD_MUL()},
        {"PD_ADD 16 integer digits", "999999999999999", "1", im::PD_ADD()},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t a = p.pd(r.a), b = p.pd(r.b);
        p.pd_pair(a, b, r.inst);
        iirun::Result res = p.run();
        EXPECT_TRUE(overflowed(res)) << r.name << ": " << p.pr.report(res);
        EXPECT_EQ(p.pd_at(a), pk9_text(pk9(r.a).data())) << r.name;
    }

    // A sum beyond 31 digits in 16-byte operands.
    Prog p;
    std::string nines(31, '9');
    uint32_t a = p.pdn(nines, 16), b = p.pdn("1", 16);
    p.operand(true, a, true, im::ELEM_PD, 16);
    p.operand(false, b, true, im::ELEM_PD, 16);
    p.emit(im::PD_ADD());
    p.emit(im::PD_EQ(0));
    EXPECT_TRUE(overflowed(p.run()));
}

// PD_MUL on 16-byte operands holding more than 31 digits together: the
// first operand loses decimals (by truncation) until the product fits.
TEST_F(MathTest, PdMulCutsDecimalsOfLongOperands) {
    Prog p;
    int sa = 0, sb = 0;
    std::vector<uint8_t> av = pack("1.2345679012345654320987654321", 16, &sa);
    std::vector<uint8_t> bv = pack("1.11111111111111", 16, &sb);
    uint32_t a = p.pr.area(16, av.data()), b = p.pr.area(16, bv.data());
    p.operand(true, a, true, im::ELEM_PD, 16, static_cast<uint8_t>(sa));
    p.operand(false, b, true, im::ELEM_PD, 16, static_cast<uint8_t>(sb));
    p.emit(im::PD_MUL());
    p.emit(im::PD_EQ(14));
    iirun::Result res = p.run();
    ASSERT_TRUE(ended(res)) << p.pr.report(res);
    // Exactly, the product would round to 1.37174211248285.
    EXPECT_EQ(unpack(p.pr.data(a), 16, 14), "1.37174211248284");
}

// PD_EQ into a packed field without a scale byte: shifted to the target
// scale (rounding), stored into the field's length.
TEST_F(MathTest, PdEqToTargetScale) {
    struct Row {
        const char* name;
        const char* a;
        uint8_t a_scale;
        uint8_t target;
        bool ok;
        const char* want;  // the field's digits
    } rows[] = {
        {"3.75 to 1 decimal", "375", 2, 1, true, "38"},
        {"3.75 to 3 decimals", "375", 2, 3, true, "3750"},
        {"-3.75 to 0", "-375", 2, 0, true, "-4"},
        {"15 digits up a place", "999999999999999", 0, 1, false, ""},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t a = p.pdn(r.a, 8), b = p.pdn("0", 8);
        p.operand(true, a, true, im::ELEM_PD, 8, r.a_scale);
        p.operand(false, b, true, im::ELEM_PD, 8);
        p.emit(im::PD_ADD());
        p.emit(im::PD_EQ(r.target));
        iirun::Result res = p.run();
        expect_stored(p, res, r.ok, unpack(p.pr.data(a), 8, 0), std::string(r.want), std::string(r.a), r.name);
    }

    // A 2-byte field (3 digits): 123 fits, 1234 does not.
    for (const char* v : {"123", "1234"}) {
        Prog p;
        uint32_t f = p.pdn("0", 2), b = p.pdn(v, 8);
        p.operand(true, f, true, im::ELEM_PD, 2);
        p.operand(false, b, true, im::ELEM_PD, 8);
        p.emit(im::PD_ADD());
        p.emit(im::PD_EQ(0));
        iirun::Result res = p.run();
        expect_stored(p, res, std::string(v) == "123", unpack(p.pr.data(f), 2, 0), std::string("123"),
                      std::string("0"), v);
    }
}

// A binary field computed in packed: ALTER_ELEM makes entry 0 packed, the
// operation runs in packed, BIN_PD_EQ stores it back with the field's scale.
TEST_F(MathTest, BinPdEqStoresIntoBinaryField) {
    struct Row {
        const char* name;
        BinSide a;
        uint8_t scale;   // the binary field's decimals
        const char* b;   // packed type 12
        Inst inst;
        bool ok_default;
        bool ok_no_neg;
        int64_t want;
    } rows[] = {
        {"s4 10 x 1.25", {true, 4, 10}, 0, "1.25", im::PD_MUL(), true, true, 13},
        {"s4 10.00 x 1.25", {true, 4, 1000}, 2, "1.25", im::PD_MUL(), true, true, 1250},
        {"s4 -10 x 1.25", {true, 4, -10}, 0, "1.25", im::PD_MUL(), true, true, -13},
        {"s4 max x 1", {true, 4, 2147483647}, 0, "1", im::PD_MUL(), true, true, 2147483647},
        {"s4 max x 2", {true, 4, 2147483647}, 0, "2", im::PD_MUL(), false, false, 0},
        {"u4 max / 2", {false, 4, 4294967294}, 0, "2", im::PD_DIV(), true, true, 2147483647},
        {"s1 100 x 2", {true, 1, 100}, 0, "2", im::PD_MUL(), false, false, 0},
        {"s1 -5 x 1", {true, 1, -5}, 0, "1", im::PD_MUL(), true, false, -5},
        {"s2 -5 x 1", {true, 2, -5}, 0, "1", im::PD_MUL(), true, false, -5},
        {"u1 100 x 2.55", {false, 1, 100}, 0, "2.55", im::PD_MUL(), true, true, 255},
        {"u1 100 x 2.56", {false, 1, 100}, 0, "2.56", im::PD_MUL(), false, false, 0},
        {"u4 5 x -1 is not stored as 5", {false, 4, 5}, 0, "-1", im::PD_MUL(), false, false, 0},
        {"u4 5 x -0.01 rounds to 0", {false, 4, 5}, 0, "-0.01", im::PD_MUL(), true, true, 0},
    };
    with_and_without_no_neg_int([&rows](const std::string& suffix) {
        const bool no_neg = !suffix.empty();
        for (const Row& r : rows) {
            std::string name = r.name + suffix;
            Prog p;
            uint32_t a = p.bin(r.a.v, r.a.size), b = p.pd(r.b);
            p.operand(true, a, r.a.is_signed, im::ELEM_BIN, r.a.size, r.scale);
            p.emit(im::ALTER_ELEM(0));
            p.operand(false, b, true, im::ELEM_PD_SCALE, 9);
            p.emit(r.inst);
            p.emit(im::BIN_PD_EQ(r.scale));
            iirun::Result res = p.run();
            int64_t got = read_bin(p.pr.data(a), r.a.size, r.a.is_signed);
            expect_stored(p, res, no_neg ? r.ok_no_neg : r.ok_default, got, r.want, r.a.v, name);
        }
    });
}

TEST_F(MathTest, HashTotalsKeepTheLastDigits) {
    struct Row {
        const char* name;
        std::string a;
        const char* b;
        bool sub;
        uint8_t keep;
        const char* want;  // 16-byte value's text
    } rows[] = {
        {"999 + 2 keeping 3", "999", "2", false, 3, "1"},
        {"123456 + 1 keeping 4", "123456", "1", false, 4, "3457"},
        {"123456 + 1 keeping 5", "123456", "1", false, 5, "23457"},
        {"5 - 7 keeping 3", "5", "7", true, 3, "-2"},
        {"1.5 + 0.25 keeping 3", "1.5", "0.25", false, 3, "1.75"},
        {"31 nines + 1 wraps", std::string(31, '9'), "1", false, 3, "0"},
        {"keeping 31 digits", "1234", "1", false, 31, "1235"},
    };
    for (const Row& r : rows) {
        Prog p;
        int sa = 0, sb = 0;
        std::vector<uint8_t> av = pack(r.a, 16, &sa), bv = pack(r.b, 16, &sb);
        uint32_t a = p.pr.area(16, av.data()), b = p.pr.area(16, bv.data());
        p.operand(true, a, true, im::ELEM_PD, 16, static_cast<uint8_t>(sa));
        p.operand(false, b, true, im::ELEM_PD, 16, static_cast<uint8_t>(sb));
        p.emit(r.sub ? im::PD_HASH_SUB(r.keep) : im::PD_HASH_ADD(r.keep));
        iirun::Result res = p.run();
        ASSERT_TRUE(ended(res)) << r.name << ": " << p.pr.report(res);
        const ii_calc_ent& e = p.pr.state.calc[0];
        std::string got = unpack(e.value, 16, e.scale);
        if (got == "-0")
            got = "0";  // the sign of a wrapped zero is whatever the sum had
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// CNV_SRC turns the digits of register 2 into a packed value in work
// area 2; COMPUTE_OPRND then reads it from there as entry 1.
TEST_F(MathTest, CnvSrcDigitsOfRegister2) {
    struct Row {
        const char* name;
        std::string text;
        uint8_t len;
        bool ok;
        std::string want;
    } rows[] = {
        {"letters before the digits", "AB0123X9", 8, true, "123"},
        {"blanks before", "  42", 4, true, "42"},
        {"no digits", "ABC", 3, true, "0"},
        {"length cuts the text", "12345", 3, true, "123"},
        {"31 digits", std::string(31, '9'), 31, true, std::string(31, '9')},
        {"32 digits do not fit", std::string(32, '9'), 32, false, ""},
        {"32 characters with a leading zero", "0" + std::string(31, '8'), 32, true, std::string(31, '8')},
        {"at most 32 characters read", std::string(32, '0') + "5", 33, true, "0"},
        {"empty", "", 0, true, "0"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.pdn("0", 16);
        p.operand(true, t, true, im::ELEM_PD, 16);
        if (r.text.empty())
            im::load_cnst(p.a, 2, " ");
        else
            im::load_cnst(p.a, 2, r.text);
        p.emit(im::CNV_SRC(r.len));
        p.emit(im::COMPUTE_OPRND(true, im::ELEM_PD, 16, false, 0));
        p.emit(im::PD_ADD());
        p.emit(im::PD_EQ(0));
        iirun::Result res = p.run();
        if (!r.ok) {
            EXPECT_TRUE(overflowed(res)) << r.name << ": " << p.pr.report(res);
            continue;
        }
        ASSERT_TRUE(ended(res)) << r.name << ": " << p.pr.report(res);
        EXPECT_EQ(unpack(p.pr.data(t), 16, 0), r.want) << r.name;
        EXPECT_EQ(p.pr.state.reg[1], p.pr.state.work[1]) << r.name;
    }
}

}  // namespace

// a := a + b and a := a - b on 8-byte packed fields (type 8), the
// two-operand COMPUTE of the usual packed field, against the digit routines
// themselves: each operand widened to 16 bytes with pd_set, added or
// subtracted with pd_add or pd_sub, stored back with pd_set.  The rows take
// in the sign nibbles (F as a positive one, a negative zero), a digit nibble
// above 9, equal magnitudes of opposite signs and sums of 16 digits.
TEST_F(MathTest, PackedFieldsAddAsTheDigitRoutines) {
    struct Row {
        const char* name;
        uint64_t a, b;  // the 8 bytes, big-endian
    } rows[] = {
        {"1 + 2", 0x1C, 0x2C},
        {"-5 and 3", 0x5D, 0x3C},
        {"positive nibble F", 0x123F, 0x2C},
        {"both F", 0x9F, 0x9F},
        {"negative zeros", 0x0D, 0x0D},
        {"zero and negative zero", 0x0C, 0x0D},
        {"5 and -5", 0x5C, 0x5D},
        {"-5 and -5", 0x5D, 0x5D},
        {"3 and -7", 0x3C, 0x7D},
        {"carries through every digit", 0x999999999999999C, 0x1C},
        {"15 nines each", 0x999999999999999C, 0x999999999999999C},
        {"-15 nines and -1", 0x999999999999999D, 0x1D},
        {"digit nibble A", 0xA1C, 0x1C},
        {"digit nibble F in the second", 0x1C, 0xF2C},
        {"large of opposite signs", 0x123456789012345C, 0x987654321098765D},
        {"other nibble B", 0x42B, 0x1C},
    };
    auto bytes = [](uint64_t v) {
        std::vector<uint8_t> b(8);
        for (int i = 7; i >= 0; --i, v >>= 8)
            b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v);
        return b;
    };
    for (const Row& r : rows) {
        for (bool sub : {false, true}) {
            const std::string name = std::string(r.name) + (sub ? " (PD_SUB)" : " (PD_ADD)");
            const std::vector<uint8_t> a8 = bytes(r.a), b8 = bytes(r.b);
            uint8_t ea[16], eb[16], want[8];
            ASSERT_EQ(pd_set(ea, 16, a8.data(), 8), 1) << name;
            ASSERT_EQ(pd_set(eb, 16, b8.data(), 8), 1) << name;
            std::memcpy(want, a8.data(), 8);
            const bool ok = (sub ? pd_sub(ea, 16, eb, 16) : pd_add(ea, 16, eb, 16)) == 1 && pd_set(want, 8, ea, 16) == 1;

            Prog p;
            const uint32_t fa = p.pr.area(8, a8.data()), fb = p.pr.area(8, b8.data());
            p.operand(true, fa, true, im::ELEM_PD, 8);
            p.operand(false, fb, true, im::ELEM_PD, 8);
            p.emit(sub ? im::PD_SUB() : im::PD_ADD());
            p.emit(im::PD_EQ(0));
            const iirun::Result res = p.run();
            const std::vector<uint8_t> got(p.pr.data(fa), p.pr.data(fa) + 8);
            expect_stored(p, res, ok, got, std::vector<uint8_t>(want, want + 8), a8, name);
            if (ok) {
                EXPECT_EQ(std::memcmp(p.pr.state.calc[0].value, ea, 16), 0) << name;
            }
        }
    }
}
