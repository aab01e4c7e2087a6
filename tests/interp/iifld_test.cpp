// Field and conversion instructions, run by the execution loop in a real
// process context: APPEND and APPENDFIX, SET TEMP, the expansion of packed
// operands and the store of the result, RND_UINT32B, the conversions between
// binary and packed fields, PD_TO_LOG, TOKEN_TO_ALP against a real token
// dictionary, and CNV TEXT and CNV BIN with compiled conversion blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_fld.h"
#include "tests/interp/iidict.h"
#include "tests/interp/iirun.h"
#include "values/cv.h"
#include "values/pd.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;
namespace im = iiasm;

namespace {

using Bytes = std::vector<uint8_t>;

// Only the characters are taken, with no terminating zero, so an area built from the result is
// exactly as long as the text.
Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }
// Lowest byte first: le(0xFFFE, 2) gives FE FF. The width n may be at most 4, since the shift for
// a fifth byte would be 32 and is undefined for a 32-bit value.
Bytes le(uint32_t v, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}
// A count of 0 or less gives an empty string. PackedToBinary relies on that when a width of 4
// leaves no bytes beyond the value to compare.
std::string rep(const char* hex2, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += hex2;
    return s;
}

// A binary value of width 1, 2 or 4 as a number, signed or not.
int64_t bin_value(const uint8_t* d, unsigned width, bool sg) {
    // The cast to int8_t extends the sign, so the byte FB reads as -5 when signed and as 251 when
    // not. A width other than 1 or 2 is read as 4 bytes, so d must have 4 readable bytes then.
    return width == 1   ? (sg ? int64_t{static_cast<int8_t>(d[0])} : int64_t{d[0]})
           : width == 2 ? (sg ? int64_t{get_i16(d, 0)} : int64_t{get_u16(d, 0)})
                        : (sg ? int64_t{get_i32(d, 0)} : int64_t{get_u32(d, 0)});
}

// A packed value of n bytes from a decimal text ("-12.50"); the digits are
// taken as they stand, the point only tells the reader the scale.
Bytes pk(std::string_view t, std::size_t n) {
    // The sign goes into the number itself, so "-0" comes out as a plain zero: an integer has no
    // negative zero. Tests that need one change the sign nibble afterwards.
    bool neg = !t.empty() && t[0] == '-';
    if (neg)
        t.remove_prefix(1);
    // 128 bits are needed because the overflow tests use values of 30 digits, far beyond 64 bits.
    __int128 v = 0;
    for (char c : t)
        if (c != '.')
            v = v * 10 + (c - '0');
    Bytes b(n);
    // A value that does not fit n bytes is reported with its text, but the bytes are still
    // returned. The test goes on, so look at this failure before any later one.
    EXPECT_EQ(pd_from_i128(b.data(), n, neg ? -v : v), 1) << t;
    return b;
}
// A variable packed value: 8 bytes and the scale byte.
Bytes pk9(std::string_view t) {
    // The scale is the number of characters after the point. For "-0.125" the size is 6 and the
    // point is at 2, so the scale byte is 6 - 2 - 1 = 3, after eight bytes holding the digits 125.
    // A text without a point gets scale 0.
    Bytes b = pk(t, 8);
    std::size_t dot = t.find('.');
    b.push_back(static_cast<uint8_t>(dot == std::string_view::npos ? 0 : t.size() - dot - 1));
    return b;
}
// The decimal text of n packed bytes at a scale; "-" for a negative sign.
std::string unpk(const uint8_t* d, std::size_t n, int scale) {
    // Bytes that cannot be read as a packed number give "(bad)", which differs from every expected
    // text and so shows up in the failed comparison.
    __int128 v = 0;
    if (!pd_to_i128(d, n, &v))
        return "(bad)";
    // The sign is read from the bytes and not from v, because v cannot tell a negative zero from a
    // positive one. A negative zero therefore prints as "-0" and fails a comparison with "0".
    bool neg = pd_is_neg(d, n);
    auto u = static_cast<unsigned __int128>(v < 0 ? -v : v);
    std::string s;
    // A do loop, so that zero still gives one digit.
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    } while (u != 0);
    // Pads until at least one digit stands before the point. The number 5 at scale 3 becomes
    // "0005", and the point then goes in three places from the end, giving "0.005".
    while (static_cast<int>(s.size()) <= scale)
        s.insert(s.begin(), '0');
    if (scale > 0)
        s.insert(s.end() - scale, '.');
    return (neg ? "-" : "") + s;
}
std::string hexs(const uint8_t* d, std::size_t n) { return im::hex(Bytes(d, d + n)); }

// The outcome of a store into a target of n bytes first filled with 0x11:
// an expected overflow leaves it untouched; true when the run ended well
// and the caller goes on to check the value.
bool stored(const std::string& out, const uint8_t* d, std::size_t n, bool ovf, const char* name) {
    // The check for 0x11 proves more than the status: a handler that wrote part of the value
    // before it found the overflow would fail here.
    if (ovf) {
        EXPECT_EQ(out, "ovf") << name;
        EXPECT_EQ(hexs(d, n), rep("11", static_cast<int>(n))) << name;
        return false;
    }
    // EXPECT and not ASSERT, since the fatal form can only be used in a function returning void.
    // The returned value makes the caller skip the row instead, and "err" or "ret N" counts as a
    // failure too.
    EXPECT_EQ(out, "ok") << name;
    return out == "ok";
}

// Test instrument in a spare opcode pair for the length of a test: LOAD_WORK
// copies register 2 (its register length) into work area n.
constexpr uint16_t OP_LOAD_WORK = 772;
// The work area number in byte 4 counts from 1, hence the - 1; reg[1] is register 2 in the same
// way. The number of bytes copied is the register length alone, so the register must be loaded
// with the real length of its data. The step of 8 has to agree with the length in LOAD_WORK and in
// ii_install.
void load_work(ii_req*, ii_state* s) {
    std::memcpy(s->work[s->ip[4] - 1], s->reg[1], s->reg_len[1]);
    NEXT_INST(8, s->ip);
}
Inst LOAD_WORK(uint8_t n) { return Inst(OP_LOAD_WORK, 8).u8(4, n); }

// A program of the tests: fields as data areas, an OVERFLOW target that
// marks the run, the instructions, END.
class Prog {
public:
    // start is taken before anything is emitted, so each run begins with the OVERFLOW instruction
    // and has its target set before the instructions under test. The two other labels are only
    // created here; run() binds them.
    Prog() : start(a.here()), ovf(a.label()), done(a.label()) {
        // The marker must be blank at the start, because run() recognises an overflow by the text
        // "OVF" that the program itself puts there.
        marker = pr.area(3, "   ");
        a.emit(im::OVERFLOW(), {{4, ovf}});
    }
    // Returns the handle that reg(), at() and pr.data() take. The area is as long as the bytes
    // given, so targets are allocated by passing filler of the wanted size.
    uint32_t area(const Bytes& b) { return pr.area(b.size(), b.data()); }
    // The length is a separate argument because it need not be that of the area: SET TEMP takes
    // its positions from the register lengths.
    void reg(int n, uint32_t k, uint16_t len) { im::load_area(a, n, k, len); }
    void cnst(int n, std::string_view t) { im::load_cnst(a, n, t); }
    void emit(const Inst& i) { a.emit(i); }

    // "ok" after the last instruction, "ovf" when the OVERFLOW target took
    // an overflow, "err" when the level was unwound by another status.
    std::string run() {
        // Without this jump a run that went well would fall into the overflow part and mark itself
        // as "OVF".
        a.emit(im::GOTO(), {{4, done}});
        a.bind(ovf);
        // Both registers are loaded afresh, since the instruction that overflowed may have left
        // them on other data. The blank marker makes APPEND start at its first character, so a
        // broken APPEND also breaks the recognition of overflows.
        reg(1, marker, 3);
        cnst(2, "OVF");
        a.emit(im::APPEND(3, 3, 0));
        a.bind(done);
        a.emit(im::END());
        // The program is loaded once, here. A later pr.run() works on the loaded copy, which is
        // how tests reach instructions already relocated by the first run.
        pr.load(a);
        res = pr.run(a, start);
        // Any other outcome comes back as "ret N", so that the failed comparison in the test shows
        // the number.
        if (res.ret != 1)
            return res.ret == -1 && res.trap == II_ST_OVERFLOW ? "err" : "ret " + std::to_string(res.ret);
        return std::memcmp(pr.data(marker), "OVF", 3) == 0 ? "ovf" : "ok";
    }
    std::string at(uint32_t k, std::size_t n) const { return std::string(reinterpret_cast<char*>(pr.data(k)), n); }

    // The order of these members matters: a has to be constructed before start, ovf and done,
    // whose initialisers call it.
    iirun::Proc pr;
    Asm a;
    Label start, ovf, done;
    uint32_t marker;
    // Kept after run() for the tests that look at the truth flags or report a failed run.
    iirun::Result res;
};

class FldTest : public ::testing::Test {
protected:
    // The start comes first, then the test handler is put into the dispatch table. The same
    // function serves both opcodes of the pair, since LOAD_WORK has nothing to relocate.
    void SetUp() override {
        iirun::start();
        ii_install(OP_LOAD_WORK, load_work, load_work, 8);
    }
    // The dispatch table outlives the test, so the pair is set back to the missing handler with
    // length 0.
    void TearDown() override { ii_install(OP_LOAD_WORK, ii_missing, ii_missing, 0); }
};

// ---------------------------------------------------------------------------
// Encoders and installation.
// ---------------------------------------------------------------------------

TEST(FldAsm, EncodersMatchTheOperandTable) {
    // The 200 bytes all differ, so a block copied to the wrong offset or cut short shows up in the
    // hex text.
    Bytes blk(200);
    for (std::size_t i = 0; i < blk.size(); ++i)
        blk[i] = static_cast<uint8_t>(i);
    const std::string blk_hex = im::hex(blk);
    struct Row {
        const char* name;
        Inst inst;
        std::string hex;
    } rows[] = {
        {"APPEND", im::APPEND(10, 3, 1), "FA00 0000 0A00 0300 0100"},
        {"APPENDFIX", im::APPENDFIX(12, 0x0102, 2), "FC00 0000 0C 00 0201 02 00"},
        {"SET_TEMP", im::SET_TEMP(20, 0x0130), "9601 0000 1400 3001"},
        {"COMP_XPND_FIX_FIX", im::COMP_XPND_FIX_FIX(2, 3, 8, 0x0110), "A601 0000 02 03 0800 1001"},
        {"COMP_XPND_VAR_VAR", im::COMP_XPND_VAR_VAR(8, 9), "1601 0000 0800 0900"},
        {"COMP_XPND_FIX_VAR", im::COMP_XPND_FIX_VAR(8, 5, 4), "1001 0000 0800 0500 04 00"},
        {"COMP_XPND_VAR_FIX", im::COMP_XPND_VAR_FIX(8, 6, 2), "1401 0000 0800 0600 02 00"},
        {"UNXPND", im::UNXPND(0x0105), "2C01 0000 0501"},
        {"RND_UINT32B", im::RND_UINT32B(0x01020304), "7C01 0000 04030201"},
        {"SET_BIN_TO_PD", im::SET_BIN_TO_PD(4, 1, 2, 1, 9, 3), "9E01 0000 0400 01 00 0200 01 00 0900 0300"},
        {"SET_PD_TO_BIN", im::SET_PD_TO_BIN(2, '1', 1, 0, 8, 0x0102), "A001 0000 0200 31 00 0100 00 00 0800 0201"},
        {"SET_BIN_TO_BIN", im::SET_BIN_TO_BIN(1, 1, 2, 4, 0, 0x0103), "A201 0000 0100 0100 0200 0400 0000 0301"},
        {"PD_TO_LOG", im::PD_TO_LOG(9, 1, 2), "A801 0000 09 01 02 00"},
        {"TOKEN_TO_ALP", im::TOKEN_TO_ALP("0DN", 1, "COLOURS", 2, 0x0110),
         "9A01 0000 30444E 01 434F4C4F555253" + rep("20", 15) + "0000 0200 1001"},
        {"CNV_TEXT", im::CNV_TEXT(8, blk, 1, 0x00010005, 2, 0x0000FFFF, 0),
         "EE02 0000 08000000" + blk_hex + "0000 01 00 05000100 FFFF0000 02 00" + rep("00", 46)},
        {"CNV_BIN_N_A", im::CNV_BIN_N_A(5, 2, 1, blk, 4, 1), "F002 0000 05 02 01 00" + blk_hex + "04 01 0000"},
        {"CNV_BIN_A_N", im::CNV_BIN_A_N(blk, 4, 8, 9, 2, 1, 0x0A0B0C0D),
         "F202 0000" + blk_hex + "04 08 09 02 01 000000 0D0C0B0A"},
    };
    // The expected text goes through unhex and hex, which takes out the spaces that separate the
    // operands in the table. Opcodes and operands stand low byte first: FA00 is 250.
    for (const Row& r : rows)
        EXPECT_EQ(im::hex(r.inst.data()), im::hex(im::unhex(r.hex))) << r.name;
}

TEST_F(FldTest, EveryOpcodeIsInstalledWithItsLength) {
    // Opcodes come in pairs, the even one as encoded and the next one up. The pair has two
    // different handlers only where relocates is set. The lengths follow from the encodings:
    // APPEND has 4 + 3 x 2 = 10 bytes, rounded up to 12, and TOKEN_TO_ALP has 4 + 3 + 1 + 22 + 3 x
    // 2 = 36.
    struct Row {
        uint16_t op;
        uint16_t len;  // record length, rounded up to 4
        bool relocates;
    } rows[] = {
        {250, 12, false}, {252, 12, false}, {272, 12, false}, {276, 12, false}, {278, 8, false},
        {300, 8, false},  {380, 8, false},  {406, 8, false},  {410, 36, true},  {414, 16, false},
        {416, 16, false}, {418, 16, false}, {422, 12, false}, {424, 8, false},  {750, 268, true},
        {752, 212, false}, {754, 216, true},
    };
    for (const Row& r : rows) {
        // Fatal, because comparing the two handlers and their lengths says nothing when one of
        // them is missing.
        ASSERT_NE(ii_dispatch[r.op], ii_missing) << r.op;
        ASSERT_NE(ii_dispatch[r.op + 1], ii_missing) << r.op;
        EXPECT_EQ(ii_dispatch[r.op] != ii_dispatch[r.op + 1], r.relocates) << r.op;
        for (uint16_t op : {r.op, static_cast<uint16_t>(r.op + 1)}) {
            // Only the opcode is filled in, so the length has to follow from it without a look at
            // the operands.
            uint8_t ip[4] = {};
            put_u16(ip, 0, op);
            EXPECT_EQ(ii_inst_len(ip), r.len) << op;
        }
    }
    // Neighbours without a handler stay empty.
    for (uint16_t op : {248, 256, 274, 302, 378, 382, 404, 408, 412, 420, 426, 748, 756})
        EXPECT_EQ(ii_dispatch[op], ii_missing) << op;
}

// ---------------------------------------------------------------------------
// APPEND, APPENDFIX, SET TEMP.
// ---------------------------------------------------------------------------

TEST_F(FldTest, AppendAddsAfterTheText) {
    // The source goes to the end of the text plus the gap. "ABC" in a field of 10 with gap 1 puts
    // "XY" at offset 4; in a field of 4 that offset is already the end, and nothing changes.
    // APPENDFIX writes its gap as underscores even when no source character fits after it. With
    // three leading blanks it starts at offset 0: one underscore and "XY" replace the blanks, and
    // "QRS" behind them stays.
    struct Row {
        const char* name;
        bool fix;
        const char* target;
        const char* source;
        uint16_t gap;
        const char* want;
    } rows[] = {
        {"gap 1", false, "ABC       ", "XY", 1, "ABC XY    "},
        {"gap does not fit a field of 4: nothing", false, "ABC ", "XY", 1, "ABC "},
        {"source cut to the room", false, "ABC   ", "XYZW", 1, "ABC XY"},
        {"gap 0", false, "ABC  ", "XY", 0, "ABCXY"},
        {"gap too wide: nothing", false, "ABC  ", "XY", 3, "ABC  "},
        {"all blank starts at the first character", false, "     ", "XY", 0, "XY   "},
        {"inner blanks kept", false, "A B   ", "C", 1, "A B C "},
        {"full field", false, "ABCD", "X", 0, "ABCD"},
        {"fix: gap of fill characters", true, "ABC       ", "XY", 2, "ABC__XY   "},
        {"fix: gap wider than the room fills it", true, "ABC   ", "XY", 5, "ABC___"},
        {"fix: gap exactly the room", true, "ABC  ", "XY", 2, "ABC__"},
        {"fix: three leading blanks count as empty", true, "   QRS    ", "XY", 1, "_XYQRS    "},
        {"fix: two leading blanks do not", true, "  QRS     ", "XY", 1, "  QRS_XY  "},
        {"fix: all blank", true, "      ", "XY", 1, "_XY   "},
    };
    for (const Row& r : rows) {
        Prog p;
        // Register length and operand both come from the literal, so the trailing blanks in the
        // table are part of the case: they are the room left in the field.
        const std::size_t tlen = std::strlen(r.target);
        const std::size_t slen = std::strlen(r.source);
        uint32_t t = p.area(text(r.target));
        p.reg(1, t, static_cast<uint16_t>(tlen));
        p.cnst(2, r.source);
        // The casts follow the encodings: APPENDFIX has one byte each for the target length and
        // the gap, while APPEND has two bytes for every operand.
        if (r.fix)
            p.emit(im::APPENDFIX(static_cast<uint8_t>(tlen), static_cast<uint16_t>(slen), static_cast<uint8_t>(r.gap)));
        else
            p.emit(im::APPEND(static_cast<uint16_t>(tlen), static_cast<uint16_t>(slen), r.gap));
        ASSERT_EQ(p.run(), "ok") << r.name;
        // The whole field is compared, so text behind the inserted part is checked as well.
        EXPECT_EQ(p.at(t, tlen), r.want) << r.name;
    }
}

// Positions and count come from the register lengths; a position below 1,
// or one that leaves a negative count, is status 300170, which the OVERFLOW
// target does not take.
TEST_F(FldTest, SetTempCopiesAPart) {
    // When the source has fewer characters left than the count, blanks make up the rest: from
    // position 4 of "123456" with count 5 come "456" and two blanks. The room in the target cuts
    // both. A position one past the end is still valid and leaves a count of 0, so 11 in a field
    // of 10 is accepted and 12 is refused.
    struct Row {
        const char* name;
        uint16_t tpos, spos, count;
        const char* want;  // "err" when refused
    } rows[] = {
        {"middle", 3, 2, 3, "ab234fghij"},
        {"count 5 with 3 source characters left", 2, 4, 5, "a456  ghij"},
        {"cut to the room in the target", 8, 1, 5, "abcdefg123"},
        {"blanks cut to the room", 9, 6, 4, "abcdefgh6 "},
        {"count 0", 4, 1, 0, "abcdefghij"},
        {"target position just past the end", 11, 1, 2, "abcdefghij"},
        {"source position just past the end", 1, 7, 2, "  cdefghij"},
        {"target position 0", 0, 1, 2, "err"},
        {"source position 0", 1, 0, 2, "err"},
        {"target position beyond the end", 12, 1, 2, "err"},
        {"source position beyond the end", 1, 8, 2, "err"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t t = p.area(text("abcdefghij"));
        uint32_t src = p.area(text("123456"));
        // The register lengths carry the positions here, and LD_LEN puts the count into register
        // 3. The real field lengths, 10 and 6, are in the SET_TEMP operands.
        p.reg(1, t, r.tpos);
        p.reg(2, src, r.spos);
        p.emit(im::LD_LEN(3, r.count));
        p.emit(im::SET_TEMP(10, 6));
        const std::string out = p.run();
        // A refused call must leave the whole target as it was, so the field is compared with its
        // first contents.
        if (std::string(r.want) == "err") {
            EXPECT_EQ(out, "err") << r.name;
            EXPECT_EQ(p.at(t, 10), "abcdefghij") << r.name;
            continue;
        }
        ASSERT_EQ(out, "ok") << r.name;
        EXPECT_EQ(p.at(t, 10), std::string(r.want).substr(0, 10)) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Expansion and the store of the result.
// ---------------------------------------------------------------------------

TEST_F(FldTest, ExpansionAlignsScalesInTheWorkAreas) {
    // The mixed names run against the registers: FV, the FIX_VAR instruction, has the variable
    // value in register 1 and the fixed one in register 2, and VF is the other way round.
    enum Kind { FF, VV, FV, VF };
    struct Row {
        const char* name;
        Kind kind;
        const char* a;  // register 1, at scale sa
        int sa;
        const char* b;  // register 2, at scale sb
        int sb;
        const char* want1;  // work area 1 and 2 as digits at the common scale
        const char* want2;
    } rows[] = {
        {"fix fix: second shifted up", FF, "12.5", 1, "3.25", 2, "12.50", "3.25"},
        {"fix fix: first shifted up", FF, "-1.234", 3, "7", 0, "-1.234", "7.000"},
        {"fix fix: equal scales", FF, "1.5", 1, "2.5", 1, "1.5", "2.5"},
        {"var var", VV, "1.5", 1, "-0.125", 3, "1.500", "-0.125"},
        {"fix var: register 1 variable", FV, "2.75", 2, "4", 0, "2.75", "4.00"},
        {"var fix: register 2 variable", VF, "6", 0, "0.5", 1, "6.0", "0.5"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t a, b;
        // The larger scale wins, so the value with fewer decimals is shifted up and no digit is
        // lost. 12.5 against 3.25 becomes 1250 and 325, both read at scale 2.
        const int common = std::max(r.sa, r.sb);
        switch (r.kind) {
        case FF:
            a = p.area(pk(r.a, 5));
            b = p.area(pk(r.b, 8));
            p.reg(1, a, 5);
            p.reg(2, b, 8);
            // Fixed operands have no scale of their own, so both scales and both lengths are
            // passed in the instruction.
            p.emit(im::COMP_XPND_FIX_FIX(static_cast<uint8_t>(r.sa), static_cast<uint8_t>(r.sb), 5, 8));
            break;
        case VV:
            a = p.area(pk9(r.a));
            b = p.area(pk9(r.b));
            p.reg(1, a, 9);
            p.reg(2, b, 9);
            // The operand counts the 8 digit bytes, the register length the 9 bytes with the scale
            // byte. The scales are not passed, as each value brings its own.
            p.emit(im::COMP_XPND_VAR_VAR(8, 8));
            break;
        case FV:
            a = p.area(pk9(r.a));
            b = p.area(pk(r.b, 4));
            p.reg(1, a, 9);
            p.reg(2, b, 4);
            // Only the scale of the fixed value, sb, is passed. In these rows sa merely helps the
            // test to work out the common scale.
            p.emit(im::COMP_XPND_FIX_VAR(8, 4, static_cast<uint8_t>(r.sb)));
            break;
        case VF:
            a = p.area(pk(r.a, 4));
            b = p.area(pk9(r.b));
            p.reg(1, a, 4);
            p.reg(2, b, 9);
            p.emit(im::COMP_XPND_VAR_FIX(8, 4, static_cast<uint8_t>(r.sa)));
            break;
        }
        ASSERT_EQ(p.run(), "ok") << r.name;
        const ii_state& s = p.pr.state;
        // The expansion also points the registers at the work areas, with the full 16 bytes of 31
        // digits, so that the next instruction works on the expanded values.
        EXPECT_EQ(s.reg[0], s.work[0]) << r.name;
        EXPECT_EQ(s.reg[1], s.work[1]) << r.name;
        EXPECT_EQ(s.reg_len[0], 16) << r.name;
        EXPECT_EQ(s.reg_len[1], 16) << r.name;
        EXPECT_EQ(unpk(s.work[0], 16, common), r.want1) << r.name;
        EXPECT_EQ(unpk(s.work[1], 16, common), r.want2) << r.name;
    }
}

// A shift that would push digits out of 31 places is an overflow.
TEST_F(FldTest, ExpansionOverflowIsCaught) {
    // Thirty digits against a value with two decimals: shifted up by two places the first operand
    // would need 32 digits, one more than 16 packed bytes hold.
    Prog p;
    uint32_t a = p.area(pk("123456789012345678901234567890", 16));
    uint32_t b = p.area(pk("1", 2));
    p.reg(1, a, 16);
    p.reg(2, b, 2);
    p.emit(im::COMP_XPND_FIX_FIX(0, 2, 16, 2));
    EXPECT_EQ(p.run(), "ovf");
}

// Expansion, then the result of work area 1 back into a field.
TEST_F(FldTest, UnxpndStoresWorkAreaOne) {
    // A packed field of n bytes holds 2n - 1 digits. Three bytes take the five digits of -12345,
    // but not the seven of 1234567.
    struct Row {
        const char* name;
        const char* a;
        uint16_t tlen;
        const char* want;  // "ovf" when it does not fit
    } rows[] = {
        {"fits 3 bytes", "-12345", 3, "-12345"},
        {"fits 8 bytes", "123456789012345", 8, "123456789012345"},
        {"too long for 3 bytes", "1234567", 3, "ovf"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t a = p.area(pk(r.a, 8));
        uint32_t t = p.area(Bytes(r.tlen, 0x11));
        // The expansion wants two operands, so the same field serves for both. Only the copy in
        // work area 1 matters afterwards.
        p.reg(1, a, 8);
        p.reg(2, a, 8);
        p.emit(im::COMP_XPND_FIX_FIX(0, 0, 8, 8));
        // Register 1 must be loaded again, because the expansion left it pointing at work area 1
        // and the store would otherwise not reach the field.
        p.reg(1, t, r.tlen);
        p.emit(im::UNXPND(r.tlen));
        const std::string out = p.run();
        if (!stored(out, p.pr.data(t), r.tlen, std::string(r.want) == "ovf", r.name))
            continue;
        EXPECT_EQ(unpk(p.pr.data(t), r.tlen, 0), r.want) << r.name;
    }
}

TEST_F(FldTest, RoundedDivisionOfWorkAreaTwo) {
    // The quotient goes up only when twice the remainder is greater than the divisor; an exact
    // half stays down. For 15 / 10 the remainder 5 doubles to 10, which is not greater, so the
    // result is 1; for 5 / 3 the remainder 2 doubles to 4 and the result is 2. For 0xFFFFFFFD /
    // 0xFFFFFFFE the doubled remainder needs 33 bits, so a 32-bit product would give the wrong
    // answer.
    struct Row {
        const char* name;
        uint32_t value, divisor, want;
        uint16_t rounded;
    } rows[] = {
        {"exact", 100, 10, 10, 0},
        {"half is not rounded up", 15, 10, 1, 0},
        {"more than half", 16, 10, 2, 1},
        {"odd divisor", 5, 3, 2, 1},
        {"less than half", 4, 3, 1, 0},
        {"largest value, half not rounded", 0xFFFFFFFF, 2, 0x7FFFFFFF, 0},
        {"largest value by 3", 0xFFFFFFFF, 3, 0x55555555, 0},
        {"largest value by 4 rounded up", 0xFFFFFFFF, 4, 0x40000000, 1},
        {"twice the remainder beyond 32 bits", 0xFFFFFFFD, 0xFFFFFFFE, 1, 1},
        {"largest divisor", 0xFFFFFFFF, 0xFFFFFFFE, 1, 0},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t v = p.area(le(r.value, 4));
        // Register 2 is the one LOAD_WORK copies from, and its length of 4 bounds the copy.
        // Register 1 is not needed, as the division works on the work areas.
        p.reg(2, v, 4);
        p.emit(LOAD_WORK(2));
        p.emit(im::RND_UINT32B(r.divisor));
        ASSERT_EQ(p.run(), "ok") << r.name;
        // The quotient replaces the dividend in work area 2, and work area 3 receives a two-byte
        // flag that is 1 when it was rounded up.
        EXPECT_EQ(get_u32(p.pr.state.work[1], 0), r.want) << r.name;
        EXPECT_EQ(get_u16(p.pr.state.work[2], 0), r.rounded) << r.name;
    }
    // A divisor of 0 cannot divide.
    Prog p;
    uint32_t v = p.area(le(7, 4));
    p.reg(2, v, 4);
    p.emit(LOAD_WORK(2));
    p.emit(im::RND_UINT32B(0));
    EXPECT_EQ(p.run(), "ovf");
}

// ---------------------------------------------------------------------------
// Binary and packed.
// ---------------------------------------------------------------------------

TEST_F(FldTest, BinaryToPacked) {
    // The sign operand is accepted as a number or as a character: 1 and '1' mean signed, 0 and '0'
    // unsigned. Scaling down rounds the magnitude, so 12.35 becomes 12.4 and -12.35 becomes -12.4.
    // Scaling up can overflow too: 999 at scale 1 is 9990, four digits for a target of two bytes
    // that holds three.
    struct Row {
        const char* name;
        Bytes src;
        uint8_t is_signed;
        uint16_t src_scale;
        bool variable;
        uint16_t tlen, tscale;
        const char* want;  // the target at its scale (variable: its own), or "ovf"
    } rows[] = {
        {"signed byte -5", le(0xFB, 1), 1, 0, false, 4, 0, "-5"},
        {"unsigned byte 251", le(0xFB, 1), 0, 0, false, 4, 0, "251"},
        {"signed '1' two bytes", le(0xFFFE, 2), '1', 0, false, 4, 0, "-2"},
        {"unsigned '0' two bytes", le(0xFFFE, 2), '0', 0, false, 4, 0, "65534"},
        {"unsigned 4 bytes of 2^31 or more", le(0xFFFFFFFF, 4), 0, 0, false, 8, 0, "4294967295"},
        {"signed most negative", le(0x80000000, 4), 1, 0, false, 8, 0, "-2147483648"},
        {"scaled up", le(1234, 4), 1, 2, false, 8, 4, "12.3400"},
        {"scaled down with rounding", le(1235, 4), 1, 2, false, 8, 1, "12.4"},
        {"negative scaled down", le(static_cast<uint32_t>(-1235), 4), 1, 2, false, 8, 1, "-12.4"},
        {"variable keeps the source scale", le(static_cast<uint32_t>(-1234), 4), 1, 3, true, 9, 0, "-1.234"},
        {"too long for the target", le(100000, 4), 1, 0, false, 2, 0, "ovf"},
        {"shift beyond the target", le(999, 4), 1, 0, false, 2, 1, "ovf"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t src = p.area(r.src);
        // The filler lets stored() see whether a refused conversion wrote anything.
        uint32_t t = p.area(Bytes(r.tlen, 0x11));
        p.reg(1, t, r.tlen);
        p.reg(2, src, static_cast<uint16_t>(r.src.size()));
        p.emit(im::SET_BIN_TO_PD(static_cast<uint16_t>(r.src.size()), r.is_signed, r.src_scale, r.variable ? 1 : 0,
                                 r.tlen, r.tscale));
        const std::string out = p.run();
        const uint8_t* d = p.pr.data(t);
        if (!stored(out, d, r.tlen, std::string(r.want) == "ovf", r.name))
            continue;
        // A variable target is read with the scale in its last byte. In that row tscale is 0 but
        // the result has scale 3, so the instruction took the scale of the source.
        if (r.variable)
            EXPECT_EQ(unpk(d, r.tlen - 1u, d[r.tlen - 1]), r.want) << r.name;
        else
            EXPECT_EQ(unpk(d, r.tlen, r.tscale), r.want) << r.name;
    }
}

TEST_F(FldTest, PackedToBinary) {
    // The signed ranges are symmetric here: -127 and -32767 are stored, while -128 and -32768
    // overflow although the bits would hold them. Rounding goes away from zero, so 12.345 at scale
    // 2 is 1235 and -2.5 at scale 0 is -3. The range applies after scaling: 429496730 with one
    // more decimal is 4294967300, above the largest value 4294967295.
    struct Row {
        const char* name;
        const char* src;  // fixed: 8 bytes at src_scale; "v" prefix: variable
        uint16_t src_scale;
        uint16_t width;
        uint8_t is_signed;
        uint16_t tscale;
        int64_t want;  // read by width and signedness
        bool ovf;
    } rows[] = {
        {"-127 into a signed byte", "-127", 0, 1, 1, 0, -127, false},
        {"-128 into a signed byte is refused", "-128", 0, 1, 1, 0, 0, true},
        {"127 into a signed byte", "127", 0, 1, '1', 0, 127, false},
        {"255 into an unsigned byte", "255", 0, 1, 0, 0, 255, false},
        {"256 into an unsigned byte", "256", 0, 1, 0, 0, 0, true},
        {"negative into unsigned", "-1", 0, 2, 0, 0, 0, true},
        {"negative zero into unsigned", "-0", 0, 2, 0, 0, 0, false},
        {"-32767 into signed 2", "-32767", 0, 2, 1, 0, -32767, false},
        {"-32768 into signed 2", "-32768", 0, 2, 1, 0, 0, true},
        {"65535 into unsigned 2", "65535", 0, 2, 0, 0, 65535, false},
        {"2147483647 into signed 4", "2147483647", 0, 4, 1, 0, 2147483647, false},
        {"2147483648 into signed 4", "2147483648", 0, 4, 1, 0, 0, true},
        {"4294967295 into unsigned 4", "4294967295", 0, 4, 0, 0, 4294967295LL, false},
        {"4294967296 into unsigned 4", "4294967296", 0, 4, 0, 0, 0, true},
        {"11 digits", "10000000000", 0, 4, 0, 0, 0, true},
        {"rounded to the target scale", "12.345", 3, 4, 1, 2, 1235, false},
        {"scaled up", "-1.5", 1, 4, 1, 2, -150, false},
        {"variable source", "v-2.5", 0, 4, 1, 0, -3, false},
        {"scale up beyond 32 bits", "429496730", 0, 4, 0, 1, 0, true},
        {"bad width", "1", 0, 3, 0, 0, 0, true},
    };
    for (const Row& r : rows) {
        Prog p;
        const bool var = r.src[0] == 'v';
        Bytes v = var ? pk9(r.src + 1) : pk(r.src, 8);
        // pk() cannot produce a negative zero, so the sign nibble is exchanged by hand and the
        // digit in the upper half of the byte is kept. The value is still zero and must be
        // accepted by an unsigned target.
        if (std::string(r.src) == "-0")
            v.back() = static_cast<uint8_t>((v.back() & 0xF0) | pd_neg_nibble());
        uint32_t src = p.area(v);
        // Four bytes whatever the width, so that the bytes behind a narrow value can be checked.
        uint32_t t = p.area(Bytes(4, 0x11));
        p.reg(1, t, r.width);
        p.reg(2, src, static_cast<uint16_t>(v.size()));
        // The source length is the full size, 9 with the scale byte for a variable value. The
        // expansion instructions are different: they take 8 for the same kind of value.
        p.emit(im::SET_PD_TO_BIN(r.width, r.is_signed, r.tscale, var ? 1 : 0, static_cast<uint16_t>(v.size()),
                                 r.src_scale));
        const std::string out = p.run();
        const uint8_t* d = p.pr.data(t);
        if (!stored(out, d, 4, r.ovf, r.name))
            continue;
        EXPECT_EQ(bin_value(d, r.width, r.is_signed != 0), r.want) << r.name;
        // Nothing beyond the width is written.
        EXPECT_EQ(hexs(d + r.width, 4u - r.width), rep("11", 4 - r.width)) << r.name;
    }
}

TEST_F(FldTest, BinaryToBinary) {
    // Scaling down looks only at the first dropped digit: 125 at scale 1 gives 13 and 124 gives
    // 12. For 145 at scale 2 that digit is 4, so the result is 1; rounding in two steps would go
    // through 1.5 to 2. For a negative value the magnitude is rounded, so -155 at scale 1 becomes
    // -16.
    struct Row {
        const char* name;
        Bytes src;
        uint16_t src_signed, src_scale;
        uint16_t width, tgt_signed, tscale;
        int64_t want;
        bool ovf;
    } rows[] = {
        {"same scale", le(static_cast<uint32_t>(-5), 4), 1, 0, 2, 1, 0, -5, false},
        {"scaled up", le(12, 1), 0, 0, 4, 1, 3, 12000, false},
        {"scaled down, first dropped digit 5 rounds up", le(125, 2), 0, 1, 2, 0, 0, 13, false},
        {"scaled down, 4 does not", le(124, 2), 0, 1, 2, 0, 0, 12, false},
        {"one rounding only: 1.45 is 1", le(145, 4), 1, 2, 4, 1, 0, 1, false},
        {"negative rounds away from zero", le(static_cast<uint32_t>(-155), 4), 1, 1, 4, 1, 0, -16, false},
        {"many decimals dropped", le(999999, 4), 0, 9, 4, 0, 0, 0, false},
        {"unsigned source of 2^31 or more", le(0xFFFFFFFF, 4), 0, 0, 4, 0, 0, 4294967295LL, false},
        {"multiplication beyond 32 bits", le(429496730, 4), 0, 0, 4, 0, 1, 0, true},
        {"429496729 x 10 fits", le(429496729, 4), 0, 0, 4, 0, 1, 4294967290LL, false},
        {"-128 into a signed byte", le(static_cast<uint32_t>(-128), 4), 1, 0, 1, 1, 0, 0, true},
        {"negative into unsigned", le(static_cast<uint32_t>(-1), 4), 1, 0, 4, 0, 0, 0, true},
        {"bad source width", le(1, 4), 0, 0, 4, 0, 0, 0, true},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t src = p.area(r.src);
        uint32_t t = p.area(Bytes(4, 0x11));
        // This row is found by its name, so renaming it would quietly turn it into a normal 4-byte
        // case. The source area keeps its 4 bytes; only the register length and the operand say 3.
        const uint16_t sw = std::string(r.name) == "bad source width" ? 3 : static_cast<uint16_t>(r.src.size());
        p.reg(1, t, r.width);
        p.reg(2, src, sw);
        p.emit(im::SET_BIN_TO_BIN(r.width, r.tgt_signed, r.tscale, sw, r.src_signed, r.src_scale));
        const std::string out = p.run();
        const uint8_t* d = p.pr.data(t);
        if (!stored(out, d, 4, r.ovf, r.name))
            continue;
        // The value is read back by the signedness of the target, not of the source, since it is
        // the target field that is checked.
        EXPECT_EQ(bin_value(d, r.width, r.tgt_signed != 0), r.want) << r.name;
    }
}

TEST_F(FldTest, PackedToLogic) {
    // The result is '0' for zero of either sign and '1' for anything else. The value is not cut to
    // whole units first: 0.001 gives '1'. The last row expects an overflow for 30 digits at scale
    // 5, although the value is plainly not zero.
    struct Row {
        const char* name;
        Bytes src;
        bool variable;
        uint8_t scale;
        char want;  // 'o' overflow
    } rows[] = {
        {"zero", pk("0", 5), false, 2, '0'},
        {"negative zero", [] {
             Bytes b = pk("0", 5);
             // The whole byte is replaced: its upper half becomes the digit 0 and its lower half
             // the negative sign.
             b.back() = static_cast<uint8_t>(pd_neg_nibble());
             return b;
         }(),
         false, 0, '0'},
        {"small fraction", pk("1", 5), false, 3, '1'},
        {"negative", pk("-42", 3), false, 0, '1'},
        {"variable zero", pk9("0.00"), true, 0, '0'},
        {"variable value", pk9("0.01"), true, 0, '1'},
        {"shift beyond 31 digits", pk("123456789012345678901234567890", 16), false, 5, 'o'},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t src = p.area(r.src);
        // The letter is neither of the two results, so a target that was not written is noticed.
        uint32_t t = p.area(text("x"));
        p.reg(1, t, 1);
        p.reg(2, src, static_cast<uint16_t>(r.src.size()));
        p.emit(im::PD_TO_LOG(static_cast<uint8_t>(r.src.size()), r.variable ? 1 : 0, r.scale));
        const std::string out = p.run();
        if (r.want == 'o') {
            EXPECT_EQ(out, "ovf") << r.name;
            EXPECT_EQ(p.at(t, 1), "x") << r.name;
            continue;
        }
        ASSERT_EQ(out, "ok") << r.name;
        EXPECT_EQ(p.at(t, 1), std::string(1, r.want)) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Tokens.
// ---------------------------------------------------------------------------

// The token dictionary of "0DN" with the domain token COLOURS.
void token_dictionary() {
    // The third text is deliberately longer than 30 characters: the test below expects it to end
    // after "DEEPES" even in a target of 40.
    iirun::token_dictionary({{1, "RED"}, {2, "GREEN"}, {300, "ULTRAMARINE BLUE OF THE DEEPEST SEA"}});
}

TEST_F(FldTest, TokenValuesToTheirTexts) {
    token_dictionary();
    // A fatal failure in a called function only leaves that function, so the test has to look for
    // it and stop here itself.
    if (HasFatalFailure())
        return;
    // Short texts are filled with blanks, unknown values fill the target with question marks, and
    // -1 gives blanks. The signedness of each width shows in these: one byte of FF is 255 and
    // unknown, while two bytes of FF are -1 and blank.
    struct Row {
        const char* name;
        Bytes value;
        uint16_t tlen;
        const char* want;
    } rows[] = {
        {"1 byte", le(2, 1), 8, "GREEN   "},
        {"2 bytes", le(1, 2), 5, "RED  "},
        {"4 bytes", le(300, 4), 40, "ULTRAMARINE BLUE OF THE DEEPES          "},
        {"text cut to the target", le(2, 4), 3, "GRE"},
        {"unknown value", le(9, 4), 6, "??????"},
        {"1 byte is unsigned", le(0xFF, 1), 4, "????"},
        {"2 bytes are signed: -1 is the blank value", le(0xFFFF, 2), 4, "    "},
        {"4 bytes are signed", le(0xFFFFFFFE, 4), 4, "????"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t v = p.area(r.value);
        // Filled with a letter that is in no expected text, so the trailing blanks and question
        // marks must have been written by the instruction.
        uint32_t t = p.area(Bytes(r.tlen, 'x'));
        p.reg(1, t, r.tlen);
        p.reg(2, v, static_cast<uint16_t>(r.value.size()));
        p.emit(im::TOKEN_TO_ALP("0DN", 0, "COLOURS", static_cast<uint16_t>(r.value.size()), r.tlen));
        ASSERT_EQ(p.run(), "ok") << r.name;
        EXPECT_EQ(p.at(t, r.tlen), r.want) << r.name;
        // A second run takes the relocated instruction.
        std::memset(p.pr.data(t), 'x', r.tlen);
        // pr.run() is called directly because Prog::run() would append the closing instructions
        // and load the program again, which would bring back the unrelocated form.
        p.res = p.pr.run(p.a, p.start);
        EXPECT_EQ(p.at(t, r.tlen), r.want) << r.name << " (again)";
    }
}

// ---------------------------------------------------------------------------
// CNV TEXT and CNV BIN.
// ---------------------------------------------------------------------------

// The stored form of a block compiled for an element of the type, length and
// digits, with blank masks.
Bytes block(uint8_t type, uint16_t len, uint8_t hi = 0, uint8_t lo = 0, uint8_t is_signed = 0,
            std::string_view mask = "", uint8_t null_value = 0) {
    sitm s;
    // The masks are fields of fixed size padded with blanks, without a terminator. The mask given
    // must not be longer than either of them, as the copy is not limited here.
    std::memset(s.elem_mask, ' ', sizeof s.elem_mask);
    std::memset(s.disp_mask, ' ', sizeof s.disp_mask);
    std::memcpy(s.elem_mask, mask.data(), mask.size());
    std::memcpy(s.disp_mask, mask.data(), mask.size());
    std::memset(s.tok_name, ' ', sizeof s.tok_name);
    std::memset(s.tok_ap, ' ', sizeof s.tok_ap);
    s.type = type;
    s.len = len;
    s.hi = hi;
    s.lo = lo;
    s.is_signed = is_signed;
    s.null_value = null_value;
    cnv_blk b{};
    // If the compilation fails, the status is printed and the block is stored all the same, so
    // later failures in the test may come from here.
    EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 1) << b.status;
    Bytes out(cnv_rec::size);
    cnv_store(b, out.data());
    return out;
}

// A block's external text length.
uint16_t ext_len(const Bytes& blk) { return get_u16(blk.data(), cnv_rec::ext_len); }

TEST_F(FldTest, CnvTextBothDirections) {
    // The mask has five digit places and a place for the sign after the number, so the external
    // text has six characters and -1234 is shown as "1234- ".
    const Bytes num = block(ET_BINARY, 4, 5, 0, 1, "99999-");
    const uint16_t n = ext_len(num);
    ASSERT_GT(n, 0);
    struct Row {
        const char* name;
        bool itoe;
        const char* in;  // external text, or the binary value as decimal
        bool ok;
    } rows[] = {
        {"internal to external", true, "-1234", true},
        {"external to internal", false, "567", true},
        {"external text that is not a number", false, "1X3", false},
    };
    for (const Row& r : rows) {
        Prog p;
        // For a conversion into the binary field the area starts with a filler value that is not
        // an expected result.
        uint32_t bin = p.area(r.itoe ? le(static_cast<uint32_t>(std::stol(r.in)), 4) : le(0x11111111, 4));
        Bytes ext(n, ' ');
        if (!r.itoe)
            std::memcpy(ext.data(), r.in, std::strlen(r.in));
        uint32_t txt = p.area(ext);
        // Register 1 is the target and register 2 the source, so the two fields change places with
        // the direction.
        p.reg(1, r.itoe ? txt : bin, r.itoe ? n : 4);
        p.reg(2, r.itoe ? bin : txt, r.itoe ? 4 : n);
        p.emit(im::CNV_TEXT(10, num, r.itoe ? 1 : 0));
        // Text that cannot be converted does not stop the run. The program ends normally and the
        // failure is seen only in the truth flag, which is why bad input also expects "ok".
        ASSERT_EQ(p.run(), "ok") << r.name;
        // Level 10 is the first character of the flag string. The next test uses level 8, whose
        // flag is the second.
        EXPECT_EQ(ii_flags_str(p.res.truth)[0], r.ok ? 'T' : 'F') << r.name;
        if (r.itoe) {
            EXPECT_EQ(p.at(txt, n), "1234- ") << r.name;
        } else if (r.ok) {
            EXPECT_EQ(get_i32(p.pr.data(bin), 0), std::stol(r.in)) << r.name;
        }
    }
}

// Several conversions of one statement: F as soon as one fails, whatever
// follows; deeper levels are blanked.
TEST_F(FldTest, CnvTextKeepsAnEarlierFailure) {
    const Bytes num = block(ET_BINARY, 4, 5, 0, 1, "99999-");
    const uint16_t n = ext_len(num);
    Prog p;
    uint32_t bin = p.area(le(0, 4));
    Bytes good(n, ' '), bad(n, ' ');
    good[0] = '7';
    bad[0] = 'Q';
    uint32_t g = p.area(good), b = p.area(bad);
    // Good, bad, good: the third conversion succeeds at the same level and would turn the flag to
    // T if each one simply set it.
    for (uint32_t src : {g, b, g}) {
        p.reg(1, bin, 4);
        p.reg(2, src, n);
        p.emit(im::CNV_TEXT(8, num, 0));
    }
    ASSERT_EQ(p.run(), "ok");
    // Only the position of level 8 is set. The first stays blank because nothing ran at level 10.
    EXPECT_EQ(std::string(ii_flags_str(p.res.truth)), " F   ");
    // Both good texts hold 7, so this shows that the bad one left nothing else behind in the
    // field.
    EXPECT_EQ(get_i32(p.pr.data(bin), 0), 7);
}

// The element's null value comes through the data reference of the
// direction (here a constant of the module, relocated once): a value equal
// to it is shown blank, and a blank entry stores it.
TEST_F(FldTest, CnvTextNullValueThroughItsDataReference) {
    const Bytes num = block(ET_BINARY, 4, 5, 0, 1, "99999-", 1);
    const uint16_t n = ext_len(num);
    struct Row {
        const char* name;
        bool itoe;
        int32_t value;    // internal to external: the value shown
        const char* ext;  // external to internal: the text read
        const char* want;  // the text shown, or the value stored
    } rows[] = {
        {"the null value is shown blank", true, 42, "", "      "},
        {"another value is shown", true, 5, "", "5     "},
        {"a blank entry stores the null value", false, 0, "      ", "42"},
        {"an entry stores its value", false, 0, "17    ", "17"},
    };
    for (const Row& r : rows) {
        Prog p;
        // The null value lies among the constants of the module in the internal form of the
        // element, four bytes, not as text.
        const uint32_t null_ref = p.a.cnst(le(42, 4).data(), 4);
        uint32_t bin = p.area(le(static_cast<uint32_t>(r.value), 4));
        // Filled with a letter, so a null value shown as blank must really have written its
        // blanks.
        Bytes ext(n, 'x');
        if (!r.itoe)
            std::memcpy(ext.data(), r.ext, std::min<std::size_t>(n, std::strlen(r.ext)));
        uint32_t txt = p.area(ext);
        p.reg(1, r.itoe ? txt : bin, r.itoe ? n : 4);
        p.reg(2, r.itoe ? bin : txt, r.itoe ? 4 : n);
        // The reference of the other direction names nothing.
        if (r.itoe)
            p.emit(im::CNV_TEXT(10, num, 1, null_ref, II_REF_CNST, 0xFFFF, 0));
        else
            p.emit(im::CNV_TEXT(10, num, 0, 0xFFFF, 0, null_ref, II_REF_CNST));
        ASSERT_EQ(p.run(), "ok") << r.name << ": " << p.pr.report(p.res);
        EXPECT_EQ(ii_flags_str(p.res.truth)[0], 'T') << r.name;
        // A function, since the target is read twice: after the first run and again after the run
        // on the relocated instruction.
        auto got = [&] { return r.itoe ? p.at(txt, n) : std::to_string(get_i32(p.pr.data(bin), 0)); };
        EXPECT_EQ(got(), r.want) << r.name;
        // Again on the relocated instruction.
        std::memcpy(p.pr.data(txt), ext.data(), n);
        // The binary field goes back to its first value, so the 42 or 17 found after the second
        // run was stored by that run. Were the reference relocated a second time, it would no
        // longer lead to the constant.
        put_u32(p.pr.data(bin), 0, static_cast<uint32_t>(r.value));
        p.res = p.pr.run(p.a, p.start);
        EXPECT_EQ(p.res.ret, 1) << r.name;
        EXPECT_EQ(got(), r.want) << r.name << " (again)";
    }
}

// A token-coded alpha block takes its session token number when the
// instruction is relocated; the number compiled into it means nothing here.
TEST_F(FldTest, CnvTextLoadsTheTokenOfItsBlock) {
    token_dictionary();
    if (HasFatalFailure())
        return;
    sitm si;
    std::memset(si.elem_mask, ' ', sizeof si.elem_mask);
    std::memset(si.disp_mask, ' ', sizeof si.disp_mask);
    std::memset(si.tok_name, ' ', sizeof si.tok_name);
    std::memcpy(si.tok_name, "COLOURS", 7);
    std::memcpy(si.tok_ap, "0DN", 3);
    si.type = ET_ALPHA;
    // The element is four bytes inside, the token value, while its external text has the eight
    // characters of tok_len. The check on n below holds the test to that.
    si.len = 4;
    si.tok_kind = TOK_DOMAIN;
    si.tok_len = 8;
    cnv_blk cb{};
    ASSERT_EQ(cv_cmpl(&cb, &si, nullptr), 1) << cb.status;
    // Set after the compilation and before the store, so the useless number really is in the
    // instruction. The texts can come out right only if it is replaced.
    cb.alp.tok_no = 999;
    Bytes blk(cnv_rec::size);
    cnv_store(cb, blk.data());
    const uint16_t n = ext_len(blk);
    ASSERT_EQ(n, 8);
    // A value without a token still counts as converted: the text is filled with question marks,
    // but the flag stays T.
    struct Row {
        const char* name;
        int32_t value;
        const char* want;
        char truth;
    } rows[] = {
        {"a value", 2, "GREEN   ", 'T'},
        {"another value", 1, "RED     ", 'T'},
        {"no such value shows question marks", 7, "????????", 'T'},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t bin = p.area(le(static_cast<uint32_t>(r.value), 4));
        uint32_t txt = p.area(Bytes(n, 'x'));
        p.reg(1, txt, n);
        p.reg(2, bin, 4);
        p.emit(im::CNV_TEXT(10, blk, 1));
        ASSERT_EQ(p.run(), "ok") << r.name;
        EXPECT_EQ(ii_flags_str(p.res.truth)[0], r.truth) << r.name;
        if (r.want != nullptr) {
            EXPECT_EQ(p.at(txt, n), r.want) << r.name;
        }
    }
}

TEST_F(FldTest, CnvBinNumberFromRawBytes) {
    // The number is multiplied by the power of ten before it is stored: 12 at scale 2 is 1200,
    // 04B0 in hex, so the bytes are B0 04 00 00. The packed form of the same number is 0001200C.
    // The third row lists more bytes than the width to show that those behind it are kept. A
    // source of five bytes is an error and not an overflow.
    struct Row {
        const char* name;
        Bytes src;
        uint8_t type, width, scale;
        std::string want;  // hex of the target, or "ovf" / "err"
    } rows[] = {
        {"2 bytes into binary 4", le(0x1234, 2), ET_BINARY, 4, 0, "34120000"},
        {"scaled by 10^2", le(12, 1), ET_BINARY, 4, 2, "B0040000"},
        {"255 into 1 byte", le(255, 4), ET_BINARY, 1, 0, "FF111111"},
        {"256 into 1 byte", le(256, 4), ET_BINARY, 1, 0, "ovf"},
        {"65536 into 2 bytes", le(65536, 4), ET_BINARY, 2, 0, "ovf"},
        {"scale beyond 32 bits", le(0xFFFFFFFF, 4), ET_BINARY, 4, 1, "ovf"},
        {"binary width 3", le(1, 1), ET_BINARY, 3, 0, "ovf"},
        {"packed with scale", le(12, 1), ET_PACKED, 4, 2, "0001200C"},
        {"packed with its scale byte", le(0xFFFFFFFF, 4), ET_PACKED_SCALE, 9, 0, "000004294967295C00"},
        {"packed too short", le(1000, 2), ET_PACKED, 2, 0, "ovf"},
        {"source longer than 4 bytes", Bytes(5, 1), ET_BINARY, 4, 0, "err"},
    };
    for (const Row& r : rows) {
        Prog p;
        uint32_t src = p.area(r.src);
        // Nine bytes, the widest target in the table.
        uint32_t t = p.area(Bytes(9, 0x11));
        p.reg(1, t, r.width);
        p.reg(2, src, static_cast<uint16_t>(r.src.size()));
        // The last operand is 1, which takes the source bytes as the number directly, so a block
        // of zeros will do. The tests below pass 0 and a compiled block.
        p.emit(im::CNV_BIN_N_A(r.type, r.width, r.scale, Bytes(200, 0), static_cast<uint8_t>(r.src.size()), 1));
        const std::string out = p.run();
        if (r.want == "ovf" || r.want == "err") {
            EXPECT_EQ(out, r.want) << r.name;
            // All nine bytes are compared, so neither kind of refusal may have written any part of
            // the target.
            EXPECT_EQ(hexs(p.pr.data(t), 9), rep("11", 9)) << r.name;
            continue;
        }
        ASSERT_EQ(out, "ok") << r.name;
        EXPECT_EQ(hexs(p.pr.data(t), r.want.size() / 2), r.want) << r.name;
    }
}

// Through the source field's block: an alpha field whose 4 bytes are the
// number, as CNV BIN A N leaves them.
TEST_F(FldTest, CnvBinNumberThroughTheSourceBlock) {
    // The field is alpha by type, but its four bytes are the binary number itself, not digits.
    const Bytes alp = block(ET_ALPHA, 4);
    Prog p;
    uint32_t src = p.area(le(54321, 4));
    uint32_t t = p.area(Bytes(4, 0x11));
    p.reg(1, t, 4);
    p.reg(2, src, 4);
    p.emit(im::CNV_BIN_N_A(ET_BINARY, 4, 0, alp, 4, 0));
    ASSERT_EQ(p.run(), "ok");
    EXPECT_EQ(get_u32(p.pr.data(t), 0), 54321u);
}

// A block whose external text is longer than the 4 bytes of the number
// works on a buffer of its own size: the number is its first 4 bytes, and
// a number given to it is followed by blanks.
TEST_F(FldTest, CnvBinWithABlockWiderThanTheNumber) {
    const Bytes alp = block(ET_ALPHA, 10);
    ASSERT_EQ(ext_len(alp), 10);
    {
        Bytes v = le(0x01020304, 4);
        // The six letters behind the number must not take part in the result.
        v.resize(10, 'z');
        Prog p;
        uint32_t src = p.area(v);
        uint32_t t = p.area(Bytes(4, 0x11));
        p.reg(1, t, 4);
        p.reg(2, src, 10);
        p.emit(im::CNV_BIN_N_A(ET_BINARY, 4, 0, alp, 10, 0));
        ASSERT_EQ(p.run(), "ok");
        EXPECT_EQ(get_u32(p.pr.data(t), 0), 0x01020304u);
    }
    {
        Prog p;
        uint32_t t = p.area(Bytes(10, 'x'));
        p.reg(1, t, 10);
        // The constant is stored low byte first, 44 43 42 41, which reads "DCBA". Six blanks
        // replace the rest of the filler. Register 2 is not loaded, because a constant needs no
        // source.
        p.emit(im::CNV_BIN_A_N(alp, 4, 0, 0, 0, 1, 0x41424344));
        ASSERT_EQ(p.run(), "ok");
        EXPECT_EQ(p.at(t, 10), "DCBA      ");
    }
}

TEST_F(FldTest, CnvBinNumberIntoTheTargetBlock) {
    const Bytes alp = block(ET_ALPHA, 4);
    // Binary sources lose their decimals, 1299 at scale 2 giving 12, while packed sources are
    // rounded, 254.5 giving 255. want has 64 bits so that the mark -1 stays distinct from
    // 4294967295, which is a valid result.
    struct Row {
        const char* name;
        Bytes src;
        uint8_t src_type, src_scale;
        bool is_const;
        uint32_t value;
        uint8_t width;
        int64_t want;  // -1: overflow
    } rows[] = {
        {"constant", {}, 0, 0, true, 70000, 4, 70000},
        {"binary without decimals", le(1234, 2), ET_BINARY, 0, false, 0, 2, 1234},
        {"binary decimals truncated", le(1299, 4), ET_BINARY, 2, false, 0, 4, 12},
        {"packed rounded", pk("123.456", 8), ET_PACKED, 3, false, 0, 4, 123},
        {"packed rounded up", pk("0.5", 3), ET_PACKED, 1, false, 0, 1, 1},
        {"packed with its scale byte", pk9("254.5"), ET_PACKED_SCALE, 0, false, 0, 1, 255},
        {"largest 32-bit value", pk("4294967295", 8), ET_PACKED, 0, false, 0, 4, 4294967295LL},
        {"beyond 32 bits", pk("4294967296", 8), ET_PACKED, 0, false, 0, 4, -1},
        {"256 into 1 byte", le(256, 4), ET_BINARY, 0, false, 0, 1, -1},
        {"65536 into 2 bytes", {}, 0, 0, true, 65536, 2, -1},
        {"negative into 1 byte", pk("-1", 8), ET_PACKED, 0, false, 0, 1, -1},
        {"width 3", {}, 0, 0, true, 1, 3, -1},
    };
    for (const Row& r : rows) {
        Prog p;
        // Rows with a constant have no source bytes. They get a small area of zeros so that
        // register 2 can be loaded, with length 0.
        uint32_t src = p.area(r.src.empty() ? Bytes(4, 0) : r.src);
        uint32_t t = p.area(Bytes(4, 0x11));
        p.reg(1, t, 4);
        p.reg(2, src, static_cast<uint16_t>(r.src.size()));
        p.emit(im::CNV_BIN_A_N(alp, r.width, r.src_type, static_cast<uint8_t>(r.src.size()), r.src_scale,
                               r.is_const ? 1 : 0, r.value));
        const std::string out = p.run();
        if (!stored(out, p.pr.data(t), 4, r.want < 0, r.name))
            continue;
        // All four bytes are compared even for width 1 or 2. The width limits the value, not the
        // number of bytes written: 1 at width 1 fills the field with 01 00 00 00.
        EXPECT_EQ(get_u32(p.pr.data(t), 0), static_cast<uint32_t>(r.want)) << r.name;
    }
}

// A round trip through both instructions, and a failed target conversion is
// an instruction error with the block's status (not an overflow).
TEST_F(FldTest, CnvBinRoundTripAndBlockFailure) {
    const Bytes alp = block(ET_ALPHA, 4);
    {
        Prog p;
        uint32_t a = p.area(Bytes(4, ' '));
        uint32_t n = p.area(Bytes(2, 0));
        p.reg(1, a, 4);
        // Width 2 matches the field that the number goes back to, so a value that passes here also
        // fits there.
        p.emit(im::CNV_BIN_A_N(alp, 2, 0, 0, 0, 1, 4321));
        // The registers change roles: the alpha field was the target and is now the source, so
        // both have to be loaded for the second instruction.
        p.reg(1, n, 2);
        p.reg(2, a, 4);
        p.emit(im::CNV_BIN_N_A(ET_BINARY, 2, 0, alp, 4, 0));
        ASSERT_EQ(p.run(), "ok");
        EXPECT_EQ(get_u16(p.pr.data(n), 0), 4321);
    }
    {
        // A logic target refuses the 4 bytes of the number as its text (and
        // marks its value as the logic conversion does).
        const Bytes logic = block(ET_LOGIC, 1);
        Prog p;
        uint32_t t = p.area(text("x"));
        p.reg(1, t, 1);
        // Four equal bytes, the text "QQQQ", so the refusal does not depend on the order of the
        // bytes.
        p.emit(im::CNV_BIN_A_N(logic, 4, 0, 0, 0, 1, 0x51515151));
        EXPECT_EQ(p.run(), "err");
        // Unlike an overflow, this failure does change the target, so a caller cannot count on the
        // old value after it.
        EXPECT_EQ(p.at(t, 1), "?");
    }
}

}  // namespace
