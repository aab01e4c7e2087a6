// The test instructions: the comparisons of IF, AND and OR with their truth
// check, and VERIFY, assembled and run in a real process context.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "tests/interp/asm_test.h"
#include "tests/interp/iidict.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"
#include "values/cv.h"
#include "values/pd.h"

using namespace iiasm;

namespace {

using Bytes = std::vector<uint8_t>;

// Instructions of the control family, as plain bytes.
Inst END() { return Inst(10, 4); }
Inst OVERFLOW_TO() { return Inst(24, 8); }  // code reference at 4

// A shift says where in the truth word the result of a level is kept. The programs below pass it
// to the test instructions, and flags() later shows the same result at the level's place in the
// text.
constexpr uint32_t L1 = level_shift(1);
constexpr uint32_t L2 = level_shift(2);

// Register n := a constant of these bytes, with its length.
void load_bytes(Asm& a, int n, const Bytes& b) {
    // The bytes go into the program's constant pool. CNST gives the register its address and
    // LD_LEN its length, so both are needed by instructions that work from register lengths.
    a.emit(CNST(n, a.cnst(b.data(), b.size())));
    a.emit(LD_LEN(n, static_cast<uint16_t>(b.size())));
}
// Copies the whole string with its length, so texts with control characters or NUL bytes come
// through uncut.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Low byte first, as the program's numbers are stored: 0x0102 becomes 02 01.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }

// The text of the truth word, level 1 first.
std::string flags(uint32_t truth) { return ii_flags_str(truth); }

// Most tests go through level1, which makes a process, lets two() assemble and run the
// instructions under test, and returns the single flag of level 1. Tests that need registers, work
// areas or several runs build the program themselves.
class TestInst : public ::testing::Test {
protected:
    void SetUp() override {
        iirun::start();
        iirun::select_messages();
    }

    // Runs: register 1 := a, register 2 := b, then the instructions, END.
    iirun::Result two(iirun::Proc& pr, const Bytes& a, const Bytes& b, std::initializer_list<Inst> tests) {
        Asm as;
        Label start = as.here();
        load_bytes(as, 1, a);
        load_bytes(as, 2, b);
        for (const Inst& t : tests)
            as.emit(t);
        as.emit(END());
        pr.load(as);
        return pr.run(as, start);
    }

    // The truth of level 1 after two() ('?', with the failure, when the
    // block did not return).
    char level1(const std::string& name, const Bytes& a, const Bytes& b, std::initializer_list<Inst> tests) {
        // A new process for each call, so no truth flag, message or register content is carried
        // from one row of a table to the next.
        iirun::Proc pr;
        iirun::Result r = two(pr, a, b, tests);
        if (r.ret != 1) {
            ADD_FAILURE() << name << ": " << pr.report(r);
            return '?';
        }
        // The text starts with level 1, so its first character is that level: T, F, or a blank
        // when no result was set.
        return flags(r.truth)[0];
    }
};

// What LT, EQ or GT gives for a comparison result (<0, 0, >0).
char truth_of(uint8_t op, int cmp) {
    // Covers LT, EQ and GT alone; any other operator falls through to F, so tables that use this
    // helper must keep to those three. The full operator set is checked in OperatorTable.
    const bool t = (op == OP_LT && cmp < 0) || (op == OP_EQ && cmp == 0) || (op == OP_GT && cmp > 0);
    return t ? 'T' : 'F';
}

// ---------------------------------------------------------------------------
// Encoders against bytes written from the operand tables.
// ---------------------------------------------------------------------------

std::string rep(const char* hex2, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += hex2;
    return s;
}

TEST(TestEncoders, BytesOfEachInstruction) {
    // The masks differ in length, 6 and 9 bytes, to show the layout of IF_DAT: the operand blocks
    // come in the order a, b, but the mask of b is stored before that of a. The length is 80 fixed
    // bytes, 15 of masks and 3 zero bytes, 98 or 0x62.
    DatOpnd a{8, "~7Z~6Z", 7, 5, 4, 0, 1};
    DatOpnd b{8, "~7Z~6Z~5Z", 7, 5, 4, 0, 1};
    VfyOpnd logic;
    logic.shift = 10;
    logic.len = 1;
    logic.type = 11;
    logic.severity = 2;
    logic.name = "FLAG";
    VfyOpnd tok;
    tok.shift = 8;
    tok.len = 2;
    tok.token_flag = 1;
    tok.type = 5;
    tok.tok_ap = "0DN";
    tok.tok_kind = 0;
    tok.tok_name = "COLOURS";
    tok.severity = 1;
    tok.dict = 1;
    tok.name = "C";
    // The one VFY row with a mask. Its 14 characters are filled with blanks to 60, while the rows
    // without a mask have zeros there. The name, by contrast, is filled with zeros to 31 bytes.
    VfyOpnd date;
    date.shift = 2;
    date.len = 10;
    date.type = 4;
    date.severity = 3;
    date.b41 = 8;
    date.b42 = 5;
    date.name = "D";
    date.mask = "~6Z/~5Z/~8Z~7Z";

    struct Row {
        const char* name;
        Inst inst;
        std::string hex;
    } rows[] = {
        {"CHK_TF", CHK_TF(10, 1), "F4010000 00000000 0A000000 01000000"},
        {"IF_STR_EQ", IF_STR_EQ(10, 5, OP_EQ, MODE_IF), "F8010000 0A000000 0500 01 01"},
        {"IF_STR_REST", IF_STR_REST(8, 2, 3, OP_LT, 2, MODE_AND_OR), "FA010000 08000000 0200 0300 05 02 00 00"},
        {"IF_STR_JUST", IF_STR_JUST(6, 5, 3, OP_GE, MODE_IF), "F2010000 06000000 0500 0300 02 01 0000"},
        {"IF_IN", IF_IN(4, 5, 3, MODE_IF), "F6010000 04000000 0500 0300 01 000000"},
        {"IF_EX", IF_EX(2, 7, 1, MODE_AND_OR), "00020000 02000000 0700 0100 00 000000"},
        {"IF_BIN", IF_BIN(10, OP_NE, 25, MODE_IF, 2, 3), "FC010000 0A000000 06 19 01 02 03 000000"},
        {"IF_PD", IF_PD(10, 8, 9, OP_GT, MODE_AND_OR), "FE010000 0A000000 0800 0900 03 00 0000"},
        {"IF_DAT", IF_DAT(10, 1, 3, OP_LE, MODE_IF, a, b),
         "04020000 0A000000 6200 01 03 04 01 0000"
         "08000000 00000000 06000000 00000000 0000000000000000 07050400 01000000"
         "08000000 00000000 09000000 00000000 0000000000000000 07050400 01000000"
         "7E375A7E365A7E355A 7E375A7E365A 000000"},
        {"VFY logic", VFY(logic),
         "30000000 0A000000 0100 00 0B" + rep("00", 28) + "02 00 00 00" + "464C4147" + rep("00", 88)},
        {"VFY token", VFY(tok),
         "30000000 08000000 0200 01 05 30444E 00 434F4C4F555253" + rep("20", 15) + "0000" + "01 00 00 01" + "43" +
             rep("00", 91)},
        {"VFY date", VFY(date),
         "30000000 02000000 0A00 00 04" + rep("00", 28) + "03 08 05 00" + "44" + rep("00", 30) +
             "7E365A2F7E355A2F7E385A7E375A" + rep("20", 46) + "00"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(hex(r.inst.data()), hex(unhex(r.hex))) << r.name;
}

// ---------------------------------------------------------------------------
// The operator table and the alpha comparisons.
// ---------------------------------------------------------------------------

TEST_F(TestInst, OperatorTable) {
    // Each operator against a less, an equal and a greater comparison.
    const char* expect[8] = {"FFF", "FTF", "FTT", "FFT", "TTF", "TFF", "TFT", "FFF"};
    const char* rhs[3] = {"M", "L", "K"};  // "L" against these: less, equal, greater
    // The expected strings are indexed by the operator's number and then by the case, less, equal,
    // greater. Number 5 is LT and gives TFF. Numbers 0 and 7 stand for no comparison and give F in
    // all three cases.
    for (uint8_t op = 0; op < 8; ++op) {
        for (int c = 0; c < 3; ++c) {
            iirun::Proc pr;
            iirun::Result r = two(pr, text_bytes("L"), text_bytes(rhs[c]), {IF_STR_EQ(L1, 1, op, MODE_IF)});
            ASSERT_EQ(r.ret, 1) << pr.report(r);
            // The four blanks are the deeper levels, which a test at level 1 must leave without a
            // result.
            std::string want = std::string(1, expect[op][c]) + "    ";
            EXPECT_EQ(flags(r.truth), want) << "operator " << int(op) << " case " << c;
        }
    }
}

// A comparison of two alpha operands and its level-1 truth.
struct StrRow {
    const char* name;
    std::string a, b;
    uint8_t op;
    char want;
};

// Alpha operands as the compiler sets them up: IF_STR_EQ over the shorter
// length, and IF_STR_REST for the rest of the longer one when they differ.
TEST_F(TestInst, AlphaComparisons) {
    StrRow rows[] = {
        {"ABC EQ ABC and two blanks", "ABC", "ABC  ", OP_EQ, 'T'},
        {"ABC and two blanks EQ ABC", "ABC  ", "ABC", OP_EQ, 'T'},
        {"ABC LT ABD", "ABC", "ABD", OP_LT, 'T'},
        {"AB LT ABC", "AB", "ABC", OP_LT, 'T'},
        {"ABC GT AB", "ABC", "AB", OP_GT, 'T'},
        {"rest below a blank is less", "AB", std::string("AB\x01", 3), OP_GT, 'T'},
        {"a differing common part decides", "ABD", "ABCZZ", OP_GT, 'T'},
        {"common part decides, not the rest", "ABD", "ABCZZ", OP_EQ, 'F'},
        {"rest beyond 256 characters", "A", "A" + std::string(399, ' ') + "X" + std::string(200, ' '), OP_LT, 'T'},
        {"long blank rest is equal", "A" + std::string(600, ' '), "A", OP_EQ, 'T'},
        {"equal lengths NE", "ABC", "ABC", OP_NE, 'F'},
    };
    for (const StrRow& row : rows) {
        const uint16_t la = static_cast<uint16_t>(row.a.size()), lb = static_cast<uint16_t>(row.b.size());
        // The part that both operands have. For "AB" against "ABC" it is 2, which leaves a rest of
        // 1 for IF_STR_REST.
        const uint16_t common = la < lb ? la : lb;
        const Inst eq = IF_STR_EQ(L1, common, row.op, MODE_IF);
        // With unequal lengths a second instruction compares the rest with blanks; it is given the
        // rest's length, its offset and the register that holds the longer text. "AB" against "AB"
        // and 0x01 leaves one byte in register 2, and as 0x01 is below a blank the first operand
        // is the greater. When the common part already differs, as in "ABD" against "ABCZZ", the
        // rest must not change the answer.
        char got = la == lb ? level1(row.name, text_bytes(row.a), text_bytes(row.b), {eq})
                            : level1(row.name, text_bytes(row.a), text_bytes(row.b),
                                     {eq, IF_STR_REST(L1, static_cast<uint16_t>(la > lb ? la - lb : lb - la), common,
                                                      row.op, la > lb ? 1 : 2, MODE_IF)});
        EXPECT_EQ(got, row.want) << row.name;
    }
}

// Equal-length texts whose first difference lies about the places where the
// comparison's eight-byte steps meet, either way round, with a difference
// the other way right after it: the order is memcmp's (the first differing
// byte decides, bytes unsigned), and equal texts are equal.
TEST_F(TestInst, AlphaOrderAroundTheWordSteps) {
    // The second pair would come out the wrong way round if the bytes were taken as signed, since
    // 0x80 would then be negative.
    const std::pair<uint8_t, uint8_t> diffs[] = {{'A', 'B'}, {0x7F, 0x80}};
    for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 30}) {
        // Start, middle and end of the text. For length 1 all three are place 0, which repeats the
        // same case. The places added below lie at the step boundaries and are taken only when the
        // text is long enough.
        std::vector<std::size_t> places = {0, n / 2, n - 1};
        for (std::size_t at : {7, 8, 15, 16, 22})
            if (at < n)
                places.push_back(at);
        for (std::size_t at : places) {
            for (const auto& [lo, hi] : diffs) {
                // Both texts start out equal, so the bytes changed below are the only differences
                // between them.
                Bytes a = text_bytes(std::string(n, 'Q')), b = a;
                a[at] = lo;
                b[at] = hi;
                if (at + 1 < n) {  // a later difference the other way must not count
                    a[at + 1] = 'Z';
                    b[at + 1] = 'A';
                }
                const std::string c = "length " + std::to_string(n) + " place " + std::to_string(at);
                const Inst lt = IF_STR_EQ(L1, static_cast<uint16_t>(n), OP_LT, MODE_IF);
                EXPECT_EQ(level1(c, a, b, {lt}), 'T') << c;
                // The same pair with the sides exchanged. A comparison that sees a difference but
                // gets its direction wrong passes one of the two checks and fails the other.
                EXPECT_EQ(level1(c, b, a, {lt}), 'F') << c;
            }
        }
        const Bytes same = text_bytes(std::string(n, 'Q'));
        EXPECT_EQ(level1("equal", same, same, {IF_STR_EQ(L1, static_cast<uint16_t>(n), OP_EQ, MODE_IF)}), 'T') << n;
    }
}

TEST_F(TestInst, JustifiedComparisons) {
    // Blanks at both ends are dropped before the comparison and blanks inside are kept, so "A B"
    // is not equal to "AB". When one trimmed text is the start of the other, the shorter one is
    // less; a text of blanks alone counts as empty.
    StrRow rows[] = {
        {"two blanks and ABC EQ ABC", "  ABC", "ABC", OP_EQ, 'T'},
        {"blanks on both sides", "ABC   ", "   ABC", OP_EQ, 'T'},
        {"shorter equal start is less", "AB", " ABC ", OP_LT, 'T'},
        {"longer equal start is greater", "  ABCD", "ABC", OP_GT, 'T'},
        {"inner difference", " ABD", "ABC  ", OP_GT, 'T'},
        {"all blank operands are equal", "    ", " ", OP_EQ, 'T'},
        {"empty is less than text", "   ", " A", OP_LT, 'T'},
        {"inner blanks count", "A B", "AB", OP_EQ, 'F'},
    };
    for (const StrRow& row : rows) {
        // The lengths passed are those of the untrimmed operands, as finding where the text begins
        // and ends is the instruction's work.
        char got = level1(row.name, text_bytes(row.a), text_bytes(row.b),
                          {IF_STR_JUST(L1, static_cast<uint16_t>(row.a.size()), static_cast<uint16_t>(row.b.size()),
                                       row.op, MODE_IF)});
        EXPECT_EQ(got, row.want) << row.name;
    }
}

// IF_IN and IF_EX: the position of a match goes into register 3's field.
TEST_F(TestInst, InAndExSearches) {
    struct Row {
        const char* name;
        std::string text, what;
        // Positions count from 1: "B_C" is found in "AB CD" at 2, with the underscore standing for
        // the blank. Zero is just this table's sign for no match; the instruction writes nothing
        // then.
        int pos;  // 0: not found
    } rows[] = {
        {"underscore matches a blank", "AB CD", "B_C", 2},
        {"blank in the search matches an underscore", "A_B", "A B", 1},
        {"trailing blanks of the search are dropped", "AB CD", "CD   ", 4},
        {"first match", "XAXA", "XA", 1},
        {"at the end", "ABCDE", "DE", 4},
        {"not there", "AB CD", "XY", 0},
        {"blank search text", "AB CD", "   ", 0},
        {"search longer than the text", "AB", "ABC", 0},
    };
    // Both instructions go over the same rows, because they differ in the truth they set and not
    // in the search or in the position they store.
    for (int ex = 0; ex < 2; ++ex) {
        for (const Row& row : rows) {
            iirun::Proc pr;
            // A marker that no text here is long enough to give as a position, so a field still
            // holding it was not written.
            const Bytes init = le16(0xEEEE);
            const uint32_t out = pr.area(2, init.data());
            pr.field("POS", out, 0, 2, 'u');
            Asm as;
            Label start = as.here();
            load_bytes(as, 1, text_bytes(row.text));
            load_bytes(as, 2, text_bytes(row.what));
            as.emit(IRA(3, out));
            const uint16_t n1 = static_cast<uint16_t>(row.text.size()), n2 = static_cast<uint16_t>(row.what.size());
            as.emit(ex ? IF_EX(L1, n1, n2, MODE_IF) : IF_IN(L1, n1, n2, MODE_IF));
            as.emit(END());
            pr.load(as);
            iirun::Result r = pr.run(as, start);
            ASSERT_EQ(r.ret, 1) << row.name << ": " << pr.report(r);
            // Unequal as booleans means exclusive or: IN is T when the text was found, EX when it
            // was not.
            const bool t = (row.pos != 0) != (ex != 0);
            EXPECT_EQ(flags(r.truth)[0], t ? 'T' : 'F') << (ex ? "EX " : "IN ") << row.name;
            EXPECT_EQ(get_u16(pr.data(out), 0), row.pos != 0 ? row.pos : 0xEEEE) << (ex ? "EX " : "IN ") << row.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Numbers.
// ---------------------------------------------------------------------------

// A binary operand of a class: 1-3 unsigned 4, 2, 1 bytes; 4-6 signed.
Bytes bin(int cls, int64_t v) {
    // Conversion to unsigned keeps the low 32 bits, so negative values get their two's complement
    // form, and the narrower classes keep the low part of that. For one byte, -56 becomes 0xC8,
    // the same byte as 200, which one of the rows below depends on.
    const uint32_t u = static_cast<uint32_t>(v);
    switch (cls) {
    case 1:
    case 4: return le32(u);
    case 2:
    case 5: return le16(static_cast<uint16_t>(u));
    default: return {static_cast<uint8_t>(u)};
    }
}

TEST_F(TestInst, BinaryComparisons) {
    struct Row {
        const char* name;
        int lc;
        int64_t lv;
        // Decimal places of the left operand: 150 with 2 places is 1.50 and equals 15 with 1
        // place. The sides are brought to the same number of places before they are compared, and
        // that product must not wrap. In 32 bits 429496730 times 10 would become 4 and look
        // smaller than 4294967295.
        uint8_t ls;
        int rc;
        int64_t rv;
        uint8_t rs;
        int cmp;
    } rows[] = {
        {"signed -1 against unsigned 1", 4, -1, 0, 1, 1, 0, -1},
        {"unsigned 0xFFFFFFFF against unsigned 1", 1, 0xFFFFFFFF, 0, 1, 1, 0, 1},
        {"unsigned 0xFFFFFFFF against signed 1", 1, 0xFFFFFFFF, 0, 4, 1, 0, 1},
        {"signed 1 byte against signed 2 bytes", 6, -5, 0, 5, -5, 0, 0},
        {"same byte, unsigned and signed", 3, 200, 0, 6, -56, 0, 1},
        {"unsigned 2 bytes against signed 4", 2, 65535, 0, 4, -70000, 0, 1},
        {"1.50 against 1.5", 4, 150, 2, 4, 15, 1, 0},
        {"3 against 3.00", 4, 3, 0, 4, 300, 2, 0},
        {"1.5 against 2", 4, 15, 1, 4, 2, 0, -1},
        // Scaled in 32 bits these would wrap and compare the other way.
        {"429496730 against 429496729.5", 1, 429496730, 0, 1, 4294967295, 1, 1},
        {"300000000 against 200000000.0", 4, 300000000, 0, 4, 2000000000, 1, 1},
        {"-300000000 against -200000000.0", 4, -300000000, 0, 4, -2000000000, 1, -1},
        // Scaled within a 2-byte width, 7000 would become 4464.
        {"7000 against 6000.0 (2 bytes)", 2, 7000, 0, 2, 60000, 1, 1},
        {"1 against 0.002 at 12 decimals", 4, 1, 0, 4, 2000000000, 12, 1},
        {"0 against 1 at 12 decimals", 4, 0, 0, 4, 1, 12, -1},
        {"-1 against -0.002 at 12 decimals", 4, -1, 0, 4, -2000000000, 12, -1},
        {"0.002 at 12 decimals against 1", 4, 2000000000, 12, 4, 1, 0, -1},
    };
    for (const Row& row : rows) {
        for (uint8_t op : {OP_LT, OP_EQ, OP_GT}) {
            // IF_BIN takes the places of the right operand before those of the left. Exchanging
            // the last two arguments would still assemble but would scale the wrong side.
            char got = level1(row.name, bin(row.lc, row.lv), bin(row.rc, row.rv),
                              {IF_BIN(L1, op, bin_combo(row.lc, row.rc), MODE_IF, row.rs, row.ls)});
            EXPECT_EQ(got, truth_of(op, row.cmp)) << row.name << " operator " << int(op);
        }
    }
}

TEST_F(TestInst, BinaryBadCombinationIsAnError) {
    iirun::Proc pr;
    // Six classes on either side make 36 pairs, so 37 names none of them. The instruction has to
    // end the level with an error, not fall back on some comparison.
    iirun::Result r = two(pr, le32(1), le32(1), {IF_BIN(L1, OP_EQ, 37, MODE_IF, 0, 0)});
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.trap, II_ST_OVERFLOW);
}

// A packed value of n bytes from a decimal text (optional '-').
Bytes packed(const std::string& v, std::size_t n) {
    bool neg = !v.empty() && v[0] == '-';
    std::string d = neg ? v.substr(1) : v;
    // n bytes have 2n - 1 digit places, as the last half byte is the sign. A text with more digits
    // than that must not be passed, because the count of leading zeros would wrap round to a huge
    // number.
    std::string digits(2 * n - 1 - d.size(), '0');
    digits += d;
    Bytes out(n, 0);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const uint8_t x = static_cast<uint8_t>(digits[i] - '0');
        // Digits go in pairs, the even index into the high half. The number of digits is odd, so
        // the last one lands in the high half of the last byte and leaves the low half free for
        // the sign: 123 in two bytes is 12, then 3 and the sign.
        out[i / 2] |= (i % 2 == 0) ? uint8_t(x << 4) : x;
    }
    out[n - 1] |= neg ? pd_neg_nibble() : pd_pos_nibble();
    return out;
}

// IF_PD compares the aligned values that the set-up left in work areas 1
// and 2, over the register lengths.
TEST_F(TestInst, PackedComparisons) {
    struct Row {
        const char* name;
        Bytes a, b;
        int cmp;
    } rows[] = {
        {"123 against 45", packed("123", 8), packed("45", 8), 1},
        {"-5 against 3", packed("-5", 8), packed("3", 8), -1},
        {"-5 against -3", packed("-5", 8), packed("-3", 8), -1},
        {"99 in 3 bytes against 99 in 16", packed("99", 3), packed("99", 16), 0},
        {"large values", packed("123456789012345678901234567890", 16), packed("123456789012345678901234567891", 16), -1},
    };
    for (const Row& row : rows) {
        for (uint8_t op : {OP_LT, OP_EQ, OP_GT}) {
            iirun::Proc pr;
            Asm as;
            Label start = as.here();
            // Lengths alone are loaded and no addresses, because IF_PD takes its values from the
            // work areas.
            as.emit(LD_LEN(1, static_cast<uint16_t>(row.a.size())));
            as.emit(LD_LEN(2, static_cast<uint16_t>(row.b.size())));
            as.emit(IF_PD(L1, static_cast<uint16_t>(row.a.size()), static_cast<uint16_t>(row.b.size()), op, MODE_IF));
            as.emit(END());
            pr.load(as);
            // Takes the place of the set-up instructions: the state is prepared here with both
            // values in the work areas and handed to run, which also lets the registers be looked
            // at afterwards.
            ii_state st{};
            std::memcpy(st.work[0], row.a.data(), row.a.size());
            std::memcpy(st.work[1], row.b.data(), row.b.size());
            iirun::Result r = pr.run(as, start, 1, &st);
            ASSERT_EQ(r.ret, 1) << row.name << ": " << pr.report(r);
            EXPECT_EQ(flags(r.truth)[0], truth_of(op, row.cmp)) << row.name << " operator " << int(op);
            // IF_PD leaves registers 1 and 2 pointing at the work areas. Their addresses are not
            // set anywhere in this program or in the prepared state, so the instruction itself
            // must have done it.
            EXPECT_EQ(st.reg[0], st.work[0]) << row.name;
            EXPECT_EQ(st.reg[1], st.work[1]) << row.name;
        }
    }
}

TEST_F(TestInst, PackedLengthBeyondTheWorkAreaIsAnError) {
    iirun::Proc pr;
    Asm as;
    Label start = as.here();
    // Only this operand is too long. The other keeps the length 8 used in the rows above, so the
    // error can be put down to the 33.
    as.emit(LD_LEN(1, 33));
    as.emit(LD_LEN(2, 8));
    as.emit(IF_PD(L1, 33, 8, OP_EQ, MODE_IF));
    as.emit(END());
    pr.load(as);
    iirun::Result r = pr.run(as, start);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.trap, II_ST_OVERFLOW);
}

// ---------------------------------------------------------------------------
// Truth levels and CHK_TF.
// ---------------------------------------------------------------------------

// A test at level n: "A" against "A" (T) or "A" against "B" (F).
void test_at(Asm& as, uint32_t shift, bool t, uint8_t mode) {
    // Loads registers 1 and 2 anew and so destroys what they held; a caller that needs them for
    // something else must load them after this.
    load_cnst(as, 1, "A");
    load_cnst(as, 2, t ? "A" : "B");
    as.emit(IF_STR_EQ(shift, 1, OP_EQ, mode));
}

TEST_F(TestInst, LevelsKeepShallowerAndBlankDeeper) {
    iirun::Proc pr;
    Asm as;
    Label start = as.here();
    test_at(as, L1, true, MODE_IF);
    test_at(as, L2, false, MODE_IF);
    test_at(as, level_shift(3), true, MODE_IF);
    as.emit(END());
    // A second entry into the same loaded program, placed after the END of the first so that
    // neither runs into the other.
    Label second = as.here();
    test_at(as, L1, true, MODE_IF);
    test_at(as, L2, false, MODE_IF);
    test_at(as, L1, false, MODE_IF);
    as.emit(END());
    pr.load(as);
    iirun::Result r = pr.run(as, start);
    EXPECT_EQ(flags(r.truth), "TFT  ");
    r = pr.run(as, second);
    // The second test at level 1 replaced its T by F and also blanked the F at level 2. A deeper
    // result belongs to the condition it was nested in and must not outlive it.
    EXPECT_EQ(flags(r.truth), "F    ");
}

// AND and OR as the compiler lays them out: IF at level 1, then CHK_TF whose
// target is the instruction after the AND's or OR's test.  The test here is
// an IF_IN that would write its position if it ran.
struct AndOrRow {
    const char* name;
    bool if_true;    // the IF's result
    // The second operand of CHK_TF: 0 for AND, which skips its test after F, and 1 for OR, which
    // skips it after T.
    uint8_t is_or;
    bool test_true;  // what the AND's or OR's test would give
    char want;
    bool evaluated;
};

TEST_F(TestInst, AndOrCheckTheLevelFirst) {
    AndOrRow rows[] = {
        {"AND after F keeps F", false, 0, true, 'F', false},
        {"AND after T takes the test's T", true, 0, true, 'T', true},
        {"AND after T takes the test's F", true, 0, false, 'F', true},
        {"OR after T keeps T", true, 1, false, 'T', false},
        {"OR after F takes the test's T", false, 1, true, 'T', true},
        {"OR after F takes the test's F", false, 1, false, 'F', true},
    };
    for (const AndOrRow& row : rows) {
        iirun::Proc pr;
        const Bytes init = le16(0xEEEE);
        const uint32_t out = pr.area(2, init.data());
        Asm as;
        Label start = as.here();
        Label after = as.label();
        test_at(as, L1, row.if_true, MODE_IF);
        as.emit(CHK_TF(L1, row.is_or), {{4, after}});
        // "CD" is found in this text at position 4 and "XY" is not found, which gives the two
        // outcomes of the test. A match also writes to the area behind register 3 and so leaves a
        // trace that the test ran.
        load_cnst(as, 1, "AB CD");
        load_cnst(as, 2, row.test_true ? "CD" : "XY");
        as.emit(IRA(3, out));
        as.emit(IF_IN(L1, 5, 2, MODE_AND_OR));
        as.bind(after);
        as.emit(END());
        pr.load(as);
        // The second run takes the relocated CHK_TF.
        for (int run = 0; run < 2; ++run) {
            // Put back before each run, since the first run may have written the position and the
            // second would then seem to have written it too.
            put_u16(pr.data(out), 0, 0xEEEE);
            iirun::Result r = pr.run(as, start);
            ASSERT_EQ(r.ret, 1) << row.name << ": " << pr.report(r);
            EXPECT_EQ(flags(r.truth), std::string(1, row.want) + "    ") << row.name << " run " << run;
            const bool wrote = get_u16(pr.data(out), 0) != 0xEEEE;
            // A test that runs without a match writes nothing, so the marker alone cannot tell it
            // from a skipped one. For OR after T the truth does: had the test run, it would have
            // turned the T into F.
            EXPECT_EQ(wrote, row.evaluated && row.test_true) << row.name << " run " << run;
        }
    }
}

// AND on a level that holds no result is instruction error 300390: it is
// not an overflow, so an OVERFLOW target does not catch it.
TEST_F(TestInst, AndOnABlankLevelIsAnError) {
    for (bool with_target : {false, true}) {
        iirun::Proc pr;
        Asm as;
        Label start = as.here();
        // Leads to an END of its own. If the overflow target did catch the error, the program
        // would finish there normally and return 1 instead of -1.
        Label target = as.label();
        if (with_target)
            as.emit(OVERFLOW_TO(), {{4, target}});
        Label after = as.label();
        as.emit(CHK_TF(L1, 0), {{4, after}});
        test_at(as, L1, true, MODE_AND_OR);
        as.bind(after);
        as.emit(END());
        as.bind(target);
        as.emit(END());
        pr.load(as);
        iirun::Result r = pr.run(as, start);
        EXPECT_EQ(r.ret, -1) << "target " << with_target;
        EXPECT_EQ(r.trap, II_ST_OVERFLOW) << "target " << with_target;
    }
    // OR on a blank level goes on to its test.
    iirun::Proc pr;
    Asm as;
    Label start = as.here();
    Label after = as.label();
    as.emit(CHK_TF(L1, 1), {{4, after}});
    test_at(as, L1, true, MODE_AND_OR);
    as.bind(after);
    as.emit(END());
    pr.load(as);
    iirun::Result r = pr.run(as, start);
    ASSERT_EQ(r.ret, 1) << pr.report(r);
    EXPECT_EQ(flags(r.truth), "T    ");
}

// Shift 0 (no level left for the result) leaves the truth word as it is, in
// IF, in AND and OR, and in CHK_TF, which then raises no error.
TEST_F(TestInst, ShiftZeroLeavesTheTruthWord) {
    // Both values are needed because AND and OR treat a blank level differently: with a real
    // shift, AND would raise an error here and OR would go on to its test.
    for (uint8_t is_or : {uint8_t{0}, uint8_t{1}}) {
        iirun::Proc pr;
        Asm as;
        Label start = as.here();
        test_at(as, 0, true, MODE_IF);
        Label after = as.label();
        as.emit(CHK_TF(0, is_or), {{4, after}});
        test_at(as, 0, false, MODE_AND_OR);
        as.bind(after);
        as.emit(END());
        pr.load(as);
        iirun::Result r = pr.run(as, start);
        ASSERT_EQ(r.ret, 1) << pr.report(r);
        EXPECT_EQ(r.truth, II_TRUTH_BLANK) << "or " << int(is_or);
    }
}

TEST_F(TestInst, BadShiftIsAnError) {
    // One value for each way to be out of place: 1 is odd and falls between the two-bit flags, 12
    // is one step above 10, the highest shift in the encoder rows, and 40 lies outside the 32-bit
    // truth word.
    for (uint32_t shift : {1u, 12u, 40u}) {
        iirun::Proc pr;
        iirun::Result r = two(pr, text_bytes("A"), text_bytes("A"), {IF_STR_EQ(shift, 1, OP_EQ, MODE_IF)});
        EXPECT_EQ(r.ret, -1) << shift;
        EXPECT_EQ(r.trap, II_ST_OVERFLOW) << shift;
    }
}

// ---------------------------------------------------------------------------
// Dates.
// ---------------------------------------------------------------------------

const std::string MDY4 = "~6Z/~5Z/~8Z~7Z";  // MM/DD/CCYY
// In these masks ~8Z stands for the century, ~7Z for the year within it, ~6Z for the month and ~5Z
// for the day. The same numbers name the highest and lowest part of a date operand.
const std::string MDY2 = "~6Z/~5Z/~7Z";      // MM/DD/YY

DatOpnd text_date(const std::string& mask, uint8_t hi) {
    // Meant for the two masks above: a highest part of 8 goes with MM/DD/CCYY and its 10
    // characters, 7 with MM/DD/YY and its 8. The lowest part is the day, 5, in both.
    return DatOpnd{static_cast<uint16_t>(hi == 8 ? 10 : 8), mask, hi, 5, ET_DATE, 0, 1};
}

TEST_F(TestInst, DateComparisons) {
    struct Row {
        const char* name;
        std::string a, b;
        // The range of parts to compare, counted from century 0, year 1, month 2 and day 3. 0 and
        // 4 take the whole date, 0 and 3 stop before the day, and 2 and 2 look at month and day
        // alone, so 03/15 of 1920 equals 03/15 of 2020.
        uint8_t first, count;
        // Parts are compared from the century down, not as text: "12/31/1999" is above
        // "01/01/2000" as a string but below it as a date. An empty date lies below a real one and
        // equals another empty one.
        int cmp;
    } rows[] = {
        {"empty date against 01/01/1900", "          ", "01/01/1900", 0, 4, -1},
        {"01/01/1900 against an empty date", "01/01/1900", "          ", 0, 4, 1},
        {"two empty dates", "          ", "          ", 0, 4, 0},
        {"by year before month", "12/31/1999", "01/01/2000", 0, 4, -1},
        {"same date", "07/04/2021", "07/04/2021", 0, 4, 0},
        {"later day", "07/05/2021", "07/04/2021", 0, 4, 1},
        {"century to month only", "03/15/2020", "03/01/2020", 0, 3, 0},
        {"month and day only", "03/15/1920", "03/15/2020", 2, 2, 0},
    };
    for (const Row& row : rows) {
        for (uint8_t op : {OP_LT, OP_EQ, OP_GT}) {
            char got = level1(row.name, text_bytes(row.a), text_bytes(row.b),
                              {IF_DAT(L1, row.first, row.count, op, MODE_IF, text_date(MDY4, 8), text_date(MDY4, 8))});
            EXPECT_EQ(got, truth_of(op, row.cmp)) << row.name << " operator " << int(op);
        }
    }
}

// The two operands may have different storage forms: a text date against a
// universal date, the masks of different lengths.
TEST_F(TestInst, DateOfDifferentForms) {
    iirun::Proc pr;
    // Sixteen characters without a mask: CCYYMMDD and then eight places that hold dashes here, as
    // there is no time.
    DatOpnd univ_date{16, "", 8, 5, ET_DATE_UNIV, 0, 1};
    Asm as;
    Label start = as.here();
    load_cnst(as, 1, "12/31/1999");
    load_cnst(as, 2, "20000101--------");
    // With the text mask's 14 characters on one side and none on the other, the instruction has to
    // find each operand's mask by its own length.
    as.emit(IF_DAT(L1, 0, 4, OP_LT, MODE_IF, text_date(MDY4, 8), univ_date));
    as.emit(END());
    pr.load(as);
    iirun::Result r = pr.run(as, start);
    ASSERT_EQ(r.ret, 1) << pr.report(r);
    EXPECT_EQ(flags(r.truth), "T    ");
}

TEST_F(TestInst, UnconvertibleDateIsAnError) {
    iirun::Proc pr;
    // Month 13 cannot be converted. The level must end in an error rather than give F, which would
    // look like an ordinary answer to the comparison.
    iirun::Result r = two(pr, text_bytes("13/45/1999"), text_bytes("01/01/2000"),
                          {IF_DAT(L1, 0, 4, OP_LT, MODE_IF, text_date(MDY4, 8), text_date(MDY4, 8))});
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.trap, II_ST_OVERFLOW);
}

// A length operand too small for the masks it announces: the record is
// refused before anything in it runs.
TEST_F(TestInst, DateLengthMustHoldBothMasks) {
    Inst bad = IF_DAT(L1, 0, 4, OP_LT, MODE_IF, text_date(MDY4, 8), text_date(MDY4, 8));
    // The length operand sits at offset 8. The 80 fixed bytes and one mask of 14 make 94, while
    // the record announces two such masks; the bytes of the second are still there, so only the
    // stated length is at fault.
    bad.u16(8, 80 + 14);  // one mask short
    iirun::Proc pr;
    Asm as;
    Label start = as.here();
    load_cnst(as, 1, "01/01/2000");
    load_cnst(as, 2, "01/01/2000");
    as.emit(bad);
    as.emit(END());
    pr.load(as);
    iirun::Result r;
    // Collects what is reported while the program runs; the result is carried out of the lambda
    // through r.
    std::string out = vt::reports([&] { r = pr.run(as, start); });
    // A refused record gives 0, unlike the -1 of an instruction that started and failed. No trap
    // handling is involved, and the truth word checked below is still blank.
    EXPECT_EQ(r.ret, 0) << pr.report(r);
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(flags(r.truth), "     ");
}

// With a pivot year, a two-digit year gets its century and the century then
// takes part in the comparison: 49 is 2049, later than 1950.
TEST_F(TestInst, DatePivotIncludesTheCentury) {
    vt::ScopedEnv pivot("VORN_PIVOT_YEAR", "50");
    {
        // The pivot is read once per process; another test may have read it
        // first without it.
        uint8_t yy[8] = {'1', '2', '/', '3', '1', '/', '4', '9'};
        // A date converted by hand, outside the interpreter, to find out whether the pivot of 50
        // is in force: 12/31/49 must come out with century 20.
        univ u;
        u.len = 8;
        u.data = yy;
        u.hi = 7;
        u.lo = 5;
        u.stype = ET_DATE;
        // A copy that can be written to, since the mask pointer is not const. It must stay alive
        // until the conversions below are done.
        std::string m = MDY2;
        u.mask = reinterpret_cast<uint8_t*>(m.data());
        u.mask_len = static_cast<uint32_t>(m.size());
        ASSERT_EQ(cv_ntos_date(&u), 1);
        // The test is skipped and not failed, because an earlier read of the pivot depends on
        // which tests ran before in this process and says nothing about the comparison.
        if (cv_pivot_date(ET_DATE, &u, nullptr) == 0 || sd_part(u.sd, DP_CENTURY) != 20)
            GTEST_SKIP() << "the pivot year of this process was read before this test";
    }
    iirun::Proc pr;
    // Year to day of the first operand against century to day of the second:
    // compared from the year (part index 1) over year, month and day.
    iirun::Result r = two(pr, text_bytes("12/31/49"), text_bytes("01/01/1950"),
                          {IF_DAT(L1, 1, 3, OP_GT, MODE_IF, text_date(MDY2, 7), text_date(MDY4, 8))});
    ASSERT_EQ(r.ret, 1) << pr.report(r);
    EXPECT_EQ(flags(r.truth), "T    ");
}

// ---------------------------------------------------------------------------
// VFY.
// ---------------------------------------------------------------------------

struct VfyRun {
    // run_vfy makes its process locally, so everything a test wants to look at is copied in here
    // before that process goes away.
    iirun::Result r;
    std::vector<std::string> messages;
    uint8_t msg_flags;
    std::string report;
};

VfyRun run_vfy(const Bytes& field, const VfyOpnd& v, int prior = 0) {
    iirun::Proc pr;
    const uint32_t f = pr.area(field.size(), field.data());
    Asm as;
    Label start = as.here();
    // Leaves an earlier result at the level of the VFY: above zero T, below zero F, and for zero
    // no test at all. It has to come before register 1 is loaded with the field, because test_at
    // uses registers 1 and 2 itself.
    if (prior != 0)
        test_at(as, v.shift, prior > 0, MODE_IF);
    as.emit(IRA(1, f));
    as.emit(LD_LEN(1, static_cast<uint16_t>(field.size())));
    as.emit(VFY(v));
    as.emit(END());
    pr.load(as);
    VfyRun out;
    out.r = pr.run(as, start);
    out.messages = pr.messages();
    out.msg_flags = pr.p->msg_flags;
    out.report = pr.report(out.r);
    return out;
}

// Exactly one message holding the text when fail is set, else none.
void expect_vfy_message(const VfyRun& run, const char* fail, const std::string& name) {
    if (fail == nullptr) {
        EXPECT_TRUE(run.messages.empty()) << name;
        return;
    }
    // Must be fatal, as the next line reads the first message. It leaves this helper only; the
    // calling test goes on with its next row.
    ASSERT_EQ(run.messages.size(), 1u) << name;
    EXPECT_NE(run.messages[0].find(fail), std::string::npos) << name << ": " << run.messages[0];
}

// Sets what every VFY here needs. The masks, the b41 and b42 values, the token operands and the
// dict flag keep their defaults, and the caller fills in those that its type uses.
VfyOpnd vfy_of(uint8_t type, uint16_t len, uint8_t severity, const std::string& name) {
    VfyOpnd v;
    v.shift = L1;
    v.len = len;
    v.type = type;
    v.severity = severity;
    v.name = name;
    return v;
}

TEST_F(TestInst, VerifyLogicFieldWithAnErrorSeverity) {
    // Severity 2 counts an error but lets the program run on, so the level returns normally with
    // F.
    VfyRun run = run_vfy(text_bytes("X"), vfy_of(ET_LOGIC, 1, 2, "FLAG"));
    ASSERT_EQ(run.r.ret, 1) << run.report;
    EXPECT_EQ(flags(run.r.truth), "F    ");
    EXPECT_EQ(run.r.errors, 1u);
    EXPECT_EQ(run.r.warnings, 0u);
    EXPECT_NE(run.report.find("errors=1 warnings=0"), std::string::npos) << run.report;
    ASSERT_EQ(run.messages.size(), 1u);
    // The number in brackets is the offending byte in hexadecimal: "X" is 0x58. The list of
    // messages has the ERROR prefix, while the last system error checked below holds the same text
    // without it.
    EXPECT_EQ(run.messages[0], "ERROR - *FLAG must contain 0, 1, or ' ' (58)");
    EXPECT_TRUE(run.msg_flags & PCB_MSG_ADDED);
    EXPECT_STREQ(la_last_sys_err(), "*FLAG must contain 0, 1, or ' ' (58)");
}

TEST_F(TestInst, VerifyWarningSeverityCountsAWarning) {
    // The same kind of failure with severity 1. The truth is F just as for an error; what changes
    // is the counter that goes up.
    VfyRun run = run_vfy(text_bytes("?"), vfy_of(ET_LOGIC, 1, 1, "FLAG"));
    ASSERT_EQ(run.r.ret, 1) << run.report;
    EXPECT_EQ(flags(run.r.truth), "F    ");
    EXPECT_EQ(run.r.warnings, 1u);
    EXPECT_EQ(run.r.errors, 0u);
    EXPECT_NE(run.report.find("errors=0 warnings=1"), std::string::npos) << run.report;
    EXPECT_EQ(run.messages.size(), 1u);
}

TEST_F(TestInst, VerifyCancelSeverityLeavesTheLevel) {
    // Severity 3 ends the level with an abort. It counts neither an error nor a warning and adds
    // no message, so the trap is what a caller has to go by.
    VfyRun run = run_vfy(text_bytes("X"), vfy_of(ET_LOGIC, 1, 3, "FLAG"));
    EXPECT_EQ(run.r.ret, -1) << run.report;
    EXPECT_EQ(run.r.trap, static_cast<uint32_t>(TRAP_ABORT)) << run.report;
    EXPECT_NE(run.report.find("errors=0 warnings=0 option=278"), std::string::npos) << run.report;
    EXPECT_TRUE(run.messages.empty());
}

TEST_F(TestInst, VerifyByElementType) {
    const std::string mdy = MDY4;
    struct Row {
        const char* name;
        uint8_t type;
        Bytes field;
        // Their meaning depends on the type. For dates they are the highest and lowest part, 8 and
        // 5 for century to day. For packed fields they are the digits before and after the decimal
        // point, so 12 34 5C with 3 and 2 is 123.45.
        uint8_t b41, b42;
        std::string mask;
        // The packed rows turn on single half bytes. Three bytes have five digit places, so a
        // field of four digits must have 0 in the first: 02 34 5C passes and 12 34 5C does not.
        // With a scale byte at the end, the sign is looked for in the byte before it.
        const char* fail;  // the message text, null when the field is valid
    } rows[] = {
        {"logic 0", ET_LOGIC, text_bytes("0"), 0, 0, "", nullptr},
        {"logic 1", ET_LOGIC, text_bytes("1"), 0, 0, "", nullptr},
        {"logic blank", ET_LOGIC, text_bytes(" "), 0, 0, "", nullptr},
        {"logic NUL", ET_LOGIC, Bytes{0}, 0, 0, "", "F must contain 0, 1, or ' ' (0)"},
        {"text date", ET_DATE, text_bytes("12/31/1999"), 8, 5, mdy, nullptr},
        {"blank text date", ET_DATE, text_bytes("          "), 8, 5, mdy, nullptr},
        {"text date month 13", ET_DATE, text_bytes("13/31/1999"), 8, 5, mdy, "F contains an invalid date"},
        {"text date 02/29/2001", ET_DATE, text_bytes("02/29/2001"), 8, 5, mdy, "F contains an invalid date"},
        {"binary day number", ET_DATE_DAYS, le32(719159), 8, 5, "~8Z~7Z~6Z~5Z", nullptr},
        {"binary no date", ET_DATE_DAYS, le32(0xFFFFFFFF), 8, 5, "~8Z~7Z~6Z~5Z", nullptr},
        {"universal date", ET_DATE_UNIV, text_bytes("19991231--------"), 8, 5, "", nullptr},
        {"universal 30 February", ET_DATE_UNIV, text_bytes("20240230--------"), 8, 5, "",
         "F contains an invalid date"},
        {"packed date", ET_DATE_PD, Bytes{0x01, 0x99, 0x91, 0x23, 0x1C}, 8, 5, "~8Z~7Z~6Z~5Z", nullptr},
        {"packed date month 13", ET_DATE_PD, Bytes{0x01, 0x99, 0x91, 0x33, 0x1C}, 8, 5, "~8Z~7Z~6Z~5Z",
         "F contains an invalid date"},
        {"packed 123.45", ET_PACKED, Bytes{0x12, 0x34, 0x5C}, 3, 2, "", nullptr},
        {"packed negative", ET_PACKED, Bytes{0x12, 0x34, 0x5D}, 3, 2, "", nullptr},
        {"packed digit nibble A", ET_PACKED, Bytes{0x1A, 0x34, 0x5C}, 3, 2, "",
         "F contains invalid packed decimal data"},
        {"packed units nibble A", ET_PACKED, Bytes{0x12, 0x34, 0xAC}, 3, 2, "",
         "F contains invalid packed decimal data"},
        {"packed bad sign", ET_PACKED, Bytes{0x12, 0x34, 0x5A}, 3, 2, "", "F contains invalid packed decimal data"},
        {"packed even digits, first nibble 0", ET_PACKED, Bytes{0x02, 0x34, 0x5C}, 4, 0, "", nullptr},
        {"packed even digits, first nibble 1", ET_PACKED, Bytes{0x12, 0x34, 0x5C}, 4, 0, "",
         "F contains invalid packed decimal data"},
        {"packed with its scale byte", ET_PACKED_SCALE, Bytes{0, 0, 0, 0, 0, 0, 0x12, 0x3C, 0xFF}, 13, 2, "",
         nullptr},
        {"packed with its scale byte, bad sign", ET_PACKED_SCALE, Bytes{0, 0, 0, 0, 0, 0, 0x12, 0x3B, 0x02}, 13, 2,
         "", "F contains invalid packed decimal data"},
        {"binary without tokens", ET_BINARY, le32(0xFFFFFFFF), 0, 0, "", nullptr},
        {"alpha", ET_ALPHA, text_bytes("\x01\xFF"), 0, 0, "", nullptr},
    };
    for (const Row& row : rows) {
        // Severity 2 for all rows, so that a failure shows in the error counter and the program
        // still reaches its END.
        VfyOpnd v = vfy_of(row.type, static_cast<uint16_t>(row.field.size()), 2, "F");
        v.b41 = row.b41;
        v.b42 = row.b42;
        v.mask = row.mask;
        VfyRun run = run_vfy(row.field, v);
        ASSERT_EQ(run.r.ret, 1) << row.name << ": " << run.report;
        EXPECT_EQ(flags(run.r.truth)[0], row.fail ? 'F' : 'T') << row.name;
        EXPECT_EQ(run.r.errors, row.fail ? 1u : 0u) << row.name;
        expect_vfy_message(run, row.fail, row.name);
    }
}

// With range tests compiled before it, VFY fails unless they left T at its
// level.
TEST_F(TestInst, VerifyDictionaryConstraints) {
    struct Row {
        const char* name;
        // Stands for the result of the compiled range tests, which VFY finds at its own level.
        // Blank counts as not met once dict is 1; with dict 0 an F left there is ignored and the
        // field passes.
        int prior;  // 1 T, -1 F, 0 nothing (blank)
        uint8_t dict;
        char want;
    } rows[] = {
        {"ranges met", 1, 1, 'T'},
        {"ranges not met", -1, 1, 'F'},
        {"no range result", 0, 1, 'F'},
        {"no range tests compiled", -1, 0, 'T'},
    };
    for (const Row& row : rows) {
        // An alpha field passes on any content, so an F in these rows can come only from the
        // constraint check.
        VfyOpnd v = vfy_of(ET_ALPHA, 3, 2, "CODE");
        v.dict = row.dict;
        VfyRun run = run_vfy(text_bytes("ABC"), v, row.prior);
        ASSERT_EQ(run.r.ret, 1) << row.name << ": " << run.report;
        EXPECT_EQ(flags(run.r.truth)[0], row.want) << row.name;
        expect_vfy_message(run, row.want == 'F' ? "CODE does not meet data dictionary constraints" : nullptr,
                           row.name);
    }
    // A content failure is reported as such, not as the constraint.
    VfyOpnd v = vfy_of(ET_LOGIC, 1, 2, "FLAG");
    v.dict = 1;
    // Both checks would fail here, the content by "X" and the ranges by the F before it. One
    // message is expected, so the content check comes first and the other adds nothing.
    expect_vfy_message(run_vfy(text_bytes("X"), v, -1), "FLAG must contain", "content failure under constraints");
}

// A token-coded binary field: relocation loads the token from the
// application's dictionary ("0DN" keeps its dictionary in in-memory files).
TEST_F(TestInst, VerifyTokenValues) {
    iirun::token_dictionary({{1, "RED"}, {2, "GREEN"}, {3, "BLUE"}});
    // A failed ASSERT inside the helper only returns from the helper. Without this check the rows
    // would run against a dictionary that is not there.
    if (HasFatalFailure())
        return;

    struct Row {
        const char* name;
        Bytes field;
        const char* fail;
    } rows[] = {
        {"value 2 of 4 bytes", le32(2), nullptr},
        {"value 3 of 2 bytes", le16(3), nullptr},
        {"value 1 of 1 byte", Bytes{1}, nullptr},
        {"value 0", le32(0), nullptr},
        {"blank value -1", le16(0xFFFF), nullptr},
        {"value 9", le32(9), "C contains an invalid token value (9)"},
        {"value 255 of 1 byte is unsigned", Bytes{0xFF}, "C contains an invalid token value (255)"},
    };
    // The dictionary has the values 1 to 3. Zero and -1 pass as well although neither is listed,
    // as a field without a value is valid. The same all-ones pattern is -1 in two bytes but 255 in
    // one byte, where it is refused.
    for (const Row& row : rows) {
        // The length comes from the row, so the field is read as 4, 2 or 1 bytes. Severity 1 sends
        // the failures to the warning counter, which is the one checked below.
        VfyOpnd v = vfy_of(ET_BINARY, static_cast<uint16_t>(row.field.size()), 1, "C");
        v.token_flag = 1;
        v.tok_ap = "0DN";
        v.tok_kind = 0;
        v.tok_name = "COLOURS";
        VfyRun run = run_vfy(row.field, v);
        ASSERT_EQ(run.r.ret, 1) << row.name << ": " << run.report;
        EXPECT_EQ(flags(run.r.truth)[0], row.fail ? 'F' : 'T') << row.name;
        EXPECT_EQ(run.r.warnings, row.fail ? 1u : 0u) << row.name;
        expect_vfy_message(run, row.fail, row.name);
    }
}

}  // namespace
