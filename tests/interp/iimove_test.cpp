// Registers, moves and value conversions: the loaders of the operand
// registers and lengths, the moves by element kind, the null default, and
// the logic, alpha and numeric text conversions.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/macros.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iirun.h"
#include "values/pd.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

// ---------------------------------------------------------------------------
// Encoders against their operand tables.
// ---------------------------------------------------------------------------

TEST(MoveAsm, EncodersMatchTheOperandTables) {
    // The four literal fields get the values 1 to 4 so that their order in the encoded instruction
    // can be told: the NUM_TO_ALP row expects 04 03 in the middle, which means lit4 is stored
    // ahead of lit3.
    iiasm::NumToAlp n;
    n.form = 8;
    n.int_digits = 5;
    n.decimals = 2;
    n.lit1 = 1;
    n.lit2 = 2;
    n.lit3 = 3;
    n.lit4 = 4;
    n.point = 1;
    n.sign = 2;
    n.int_len = 9;
    n.mask = "Z9";
    struct Row {
        const char* name;
        Inst inst;
        // Bytes as they lie in memory, low byte first, so the offset 0x0102 of IRA_SCAN shows as
        // 0201. The spaces only group the operands. For the register loaders the register is part
        // of the opcode rather than an operand: IRA_OCC has 0x48 for register 3 and two less for
        // register 2.
        const char* hex;
    } rows[] = {
        {"IRA_OCC_3", iiasm::IRA_OCC(3, 0x14, 12, 7), "4800 0000 14000000 0C000000 0700 0000"},
        {"OCC_PD", iiasm::OCC_PD(0x15, 8, 10, 2), "4C00 0000 15000000 08000000 0A00 02 00"},
        {"OCC_BIN", iiasm::OCC_BIN(0x16, 4, 0, 4), "4E00 0000 16000000 04000000 0000 04 00"},
        {"IRA_SUM", iiasm::IRA_SUM(3, 2), "B800 0000 03000000 02 000000"},
        {"IRA_BUCKET", iiasm::IRA_BUCKET(3), "BA00 0000 03 00"},
        {"IRA_SCAN", iiasm::IRA_SCAN(1, 0x0102), "BC00 0000 01 00 0201"},
        {"LD_LEN_PD_VAR2", iiasm::LD_LEN_PD_VAR(2, 0x13, 1, 80), "A200 0000 13000000 0100 5000"},
        {"LD_LEN_BIN4", iiasm::LD_LEN_BIN(4, 0x13, 0, 0), "AE00 0000 13000000 0000 0000"},
        {"NOP_091", iiasm::NOP_091(0x20, 3), "8A02 0000 20000000 03 000000"},
        {"SET_IF_NULL", iiasm::SET_IF_NULL(6, 0x11, 2, 5, 0xFFFF, 0, 0x00300001),
         "B000 0000 06000000 11000000 02 00 0500 FFFF0000 00 000000 01003000"},
        {"MOVE_CHAR", iiasm::MOVE_CHAR(300), "7200 0000 2C01"},
        {"MOVE_CHAR_PAD", iiasm::MOVE_CHAR_PAD(3, 5), "7400 0000 0300 0500"},
        {"NOP_092", iiasm::NOP_092(4, iiasm::NOP_092_BLANK, 2), "8C02 0000 04000000 FFFFFFFF 02000000"},
        {"MOVE_PD", iiasm::MOVE_PD(8, 4), "7A00 0000 0800 0400"},
        {"MOVE_PD_SHFT", iiasm::MOVE_PD_SHFT(8, 4, -2), "7C00 0000 08000000 04000000 FEFFFFFF"},
        {"MOVE_FIX_VAR", iiasm::MOVE_FIX_VAR(5, 2), "6E00 0000 0500 0200"},
        {"MOVE_VAR_FIX", iiasm::MOVE_VAR_FIX(2, 10), "7800 0000 02 0A"},
        {"MOVE_VAR_CHAR", iiasm::MOVE_VAR_CHAR(20), "7600 0000 1400"},
        {"MOVE_PD_CHAR", iiasm::MOVE_PD_CHAR(2, 10, 3), "8000 0000 0200 0A00 03 00"},
        {"CNV_PD", iiasm::CNV_PD('1', 2, 4), "5400 0000 31 02 04 00"},
        {"CMPRS_BIN", iiasm::CMPRS_BIN(1, '1'), "5E00 0000 01 31"},
        {"MOVE_LOG", iiasm::MOVE_LOG(), "8400 0000"},
        {"MOVE_BIN_LOG", iiasm::MOVE_BIN_LOG(1, 2), "8600 0000 01 02"},
        {"MOVE_FIX_LOG", iiasm::MOVE_FIX_LOG(4, 1, 2), "8800 0000 04000000 01000000 02000000"},
        {"MOVE_VAR_LOG", iiasm::MOVE_VAR_LOG(), "8A00 0000"},
        {"LOG_TO_ALP", iiasm::LOG_TO_ALP(), "8E00 0000"},
        {"ALP_TO_LOG", iiasm::ALP_TO_LOG(), "B400 0000"},
        {"BIN_TO_LOG", iiasm::BIN_TO_LOG(2), "9600 0000 02 00"},
        {"ALP_TO_BIN", iiasm::ALP_TO_BIN(7, 2, 3, '1'), "9400 0000 0700 02 03 31 00"},
        {"FMT_ALP", iiasm::FMT_ALP(6, 2, '.', 0, 2, "XY"), "9000 0000 0600 02 2E 00 02 0200 5859 00"},
        {"NUM_TO_ALP", iiasm::NUM_TO_ALP(n), "9200 0000 08 05 02 01 02 04 03 01 02 00 0900 0200 5A39 00"},
        {"ALP_TO_ALP", iiasm::ALP_TO_ALP(8, 10, '*', 1, 4, "A"), "B600 0000 0800 0A00 2A 01 04 00 0100 41 00"},
    };
    // The expected text goes through unhex and hex as well, so both sides are spelled alike
    // whatever the grouping in the row, and a mismatch prints as readable bytes.
    for (const Row& r : rows)
        EXPECT_EQ(iiasm::hex(r.inst.data()), iiasm::hex(iiasm::unhex(r.hex))) << r.name;
}

// ---------------------------------------------------------------------------
// A test program: data areas with their sizes, optionally described to the
// module as its area descriptors, and code run under an OVERFLOW target so
// that an overflow (300540) and any other instruction error (which unwinds
// the level) can be told apart.
// ---------------------------------------------------------------------------

// A spare opcode pair, installed for the length of a test: it notes that the
// OVERFLOW target was reached.
constexpr uint16_t OP_MARK = 770;
// Held at namespace level because the instruction handler is a plain function that gets only the
// interpreter's own arguments. Prog::again clears it before each run; a flag left from an earlier
// run would turn a good result into an overflow.
bool overflow_reached = false;
// Steps over its own instruction, so that the END behind it ends the level normally. The 4 has to
// agree with the length given to ii_install and with the Inst that Prog::run emits.
void mark(ii_req*, ii_state* s) {
    overflow_reached = true;
    NEXT_INST(4, s->ip);
}

// The order of calls matters: first create the areas, then describe() if the test wants area
// bounds, then run(), and again() only after run(). Results are read afterwards from the areas and
// from st, so the Prog has to stay alive until the last check. The tests make a fresh one for each
// row, which keeps registers, areas and descriptors of one row out of the next.
struct Prog {
    iirun::Proc pr;
    Asm a;
    // Indexed by area number, so entry k belongs to area k; describe() turns the entries into
    // descriptors.
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> desc;
    // The interpreter state as the last run left it. Tests read registers, register lengths and
    // work areas from here; all three are indexed from 0, so register 2 is reg[1], reg_len[1] and
    // work[1].
    ii_state st{};
    Label start;

    // Returns the area number that instructions use. Numbers that were not handed out here get
    // PDF_SIZE when the vector grows over them, so they too have a size when describe() runs. The
    // sized form without init data gives a zeroed area, which the packed tests count on.
    uint32_t area(std::size_t size, const void* init = nullptr) {
        uint32_t k = pr.area(size, init);
        sizes.resize(k + 1, iirun::PDF_SIZE);
        sizes[k] = static_cast<uint32_t>(size);
        return k;
    }
    uint32_t area(const std::string& init) { return area(init.size(), init.data()); }
    // Takes exactly n bytes with no regard to a terminator, so n must stay within the size of the
    // area.
    std::string text(uint32_t k, std::size_t n) const { return std::string(reinterpret_cast<char*>(pr.data(k)), n); }
    // Gives the module its area descriptors (24 bytes, the size at 12).
    void describe() {
        // Areas count from 1, so the table has one entry more than there are areas and entry 0
        // stays zero. The first used size therefore lies at byte 24 + 12 = 36. An area added after
        // this call would have no entry.
        desc.assign((pr.m->area_count + 1) * 24, 0);
        for (uint32_t k = 1; k <= pr.m->area_count; ++k)
            put_u32(desc.data(), 24 * k + 12, k < sizes.size() ? sizes[k] : iirun::PDF_SIZE);
        // The module only borrows the pointer; the bytes belong to this Prog. Calling describe()
        // again may move them, and sets the pointer anew.
        pr.m->area_desc = desc.data();
    }
    // Runs the body under an OVERFLOW target: "ok", "overflow" (300540 went
    // to the target) or "unwound" (another instruction error ended the level).
    std::string run(const std::function<void(Asm&)>& body) {
        // The code is laid out as OVERFLOW, body, END, then the target with OP_MARK and another
        // END. The start label is taken before OVERFLOW so that the target is in force before the
        // first instruction of the body.
        start = a.here();
        Label ovf = a.label();
        // The pair names the byte offset within the instruction at which the label's address is
        // filled in, here 4, straight after the instruction head.
        a.emit(iiasm::OVERFLOW(), {{4, ovf}});
        body(a);
        // Ends the normal path ahead of the target. Without it the body would run on into OP_MARK
        // and each successful run would be reported as an overflow.
        a.emit(iiasm::END());
        a.bind(ovf);
        a.emit(Inst(OP_MARK, 4));
        a.emit(iiasm::END());
        pr.load(a);
        return again();
    }
    // Runs the loaded code again: the relocated instructions take their odd
    // opcodes this time.
    std::string again() {
        // The flag and the state are reset, but neither the code nor the data areas are: a test
        // that wants to see the second run's effect has to restore its target first.
        overflow_reached = false;
        st = ii_state{};
        iirun::Result r = pr.run(a, start, 1, &st);
        // A return of 1 means that the level came to an END, and the flag tells which of the two
        // it was. Otherwise the trap decides; one that is not II_ST_OVERFLOW comes back with its
        // number, which matches no expected text and so shows up in the failure message.
        if (r.ret == 1)
            return overflow_reached ? "overflow" : "ok";
        return r.trap == II_ST_OVERFLOW ? "unwound" : "trap " + std::to_string(r.trap);
    }
};

class MoveTest : public ::testing::Test {
protected:
    void SetUp() override {
        iirun::start();
        // Both opcodes of the pair get the same handler, so the mark works whether the even or the
        // odd one is dispatched.
        ii_install(OP_MARK, mark, mark, 4);
    }
    // The opcode table outlives the test, so the spare pair is set back to the missing-instruction
    // handler; otherwise a later test that counts on an unknown opcode would find this one.
    void TearDown() override { ii_install(OP_MARK, ii_missing, ii_missing, 0); }
};

// Packed decimal of n bytes, which holds 2n - 1 digits and the sign: 3 bytes take 99999 but not
// 123456. The value has to fit, as the rows rely on the bytes being exact.
std::string pd_bytes(long long v, std::size_t n) {
    std::string b(n, '\0');
    pd_from_i128(reinterpret_cast<uint8_t*>(b.data()), n, v);
    return b;
}
// Variable packed: eight packed bytes followed by one byte with the number of decimals. pd9(12345,
// 3) is therefore 12.345 and pd9(29, 1) is 2.9.
std::string pd9(long long v, int scale) { return pd_bytes(v, 8) + std::string(1, static_cast<char>(scale)); }
// Builds packed bytes from a text with a decimal point. Only the digits come back, not the scale,
// so the row has to repeat the number of decimals in its instruction: 12345678901234.5678 goes
// with a scale of 4. The buffer is sized before its address is put into the descriptor, since
// growing it later could move it.
std::string pd_bytes_str(const std::string& digits, std::size_t n) {
    std::string b(n, '\0');
    pd_desc d;
    d.data = reinterpret_cast<uint8_t*>(b.data());
    d.len = static_cast<uint8_t>(n);
    pd_from_str(digits.data(), static_cast<uint16_t>(digits.size()), '.', &d);
    return b;
}
using iirun::pd_text;
// Writes four bytes, low byte first, and keeps the first len of them, so len must be 1 to 4.
// bin(256, 2) gives 00 01, and bin(-1, 1) the same single byte FF as bin(255, 1); the reading
// instruction decides about the sign.
std::string bin(int64_t v, int len) {
    uint8_t b[4];
    put_u32(b, 0, static_cast<uint32_t>(v));
    return std::string(reinterpret_cast<const char*>(b), static_cast<std::size_t>(len));
}

// ---------------------------------------------------------------------------
// Alpha moves.
// ---------------------------------------------------------------------------

TEST_F(MoveTest, AlphaMovesCopyPadAndBlankParts) {
    // The dots in the expected text are bytes that must stay untouched. MOVE_CHAR_PAD(3, 4) copies
    // three characters and adds four blanks, so the eighth byte keeps its dot. NOP_092(3, 2, 4)
    // takes three characters from source offset 2 and puts them at target offset 4, which gives
    // CDE in positions 4 to 6.
    struct Row {
        const char* name;
        Inst inst;
        const char* want;  // the 8-byte target, first "........"
    } rows[] = {
        {"MOVE_CHAR copies", iiasm::MOVE_CHAR(5), "ABCDE..."},
        {"MOVE_CHAR none", iiasm::MOVE_CHAR(0), "........"},
        {"MOVE_CHAR_PAD pads", iiasm::MOVE_CHAR_PAD(3, 4), "ABC    ."},
        {"MOVE_CHAR_PAD blanks only", iiasm::MOVE_CHAR_PAD(0, 8), "        "},
        {"NOP_092 copies a part", iiasm::NOP_092(3, 2, 4), "....CDE."},
        {"NOP_092 blanks a part", iiasm::NOP_092(2, iiasm::NOP_092_BLANK, 1), ".  ....."},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t dst = g.area(std::string("........"));
        uint32_t src = g.area(std::string("ABCDEFGH"));
        EXPECT_EQ(g.run([&](Asm& a) {
            // A length of 0 leaves the register without a length limit, and these areas are not
            // described either, so the instruction's own operands alone decide how much is moved.
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, src, 0);
            a.emit(r.inst);
        }), "ok") << r.name;
        EXPECT_EQ(g.text(dst, 8), r.want) << r.name;
    }
}

// Every move checks its registers: set, within the register length where it
// is set, within the data area where the module gives the area sizes.
TEST_F(MoveTest, MovesRefuseNullShortAndOutOfAreaRegisters) {
    // Each refused row goes just past one limit. The pad row writes 2 + 3 = 5 bytes against a
    // register length of 4. In an area of 8 bytes, blanking 4 from offset 5 would end at 9, and
    // copying 4 from source offset 6 would end at 10. The rows with a described area carry no
    // register lengths, so only the area size can stop them.
    struct Row {
        const char* name;
        bool load1, describe;
        uint16_t len1, len2;
        Inst inst;
        const char* want;
    } rows[] = {
        {"target not loaded", false, false, 0, 0, iiasm::MOVE_CHAR(2), "overflow"},
        {"within both lengths", true, false, 4, 4, iiasm::MOVE_CHAR(4), "ok"},
        {"beyond the target length", true, false, 3, 8, iiasm::MOVE_CHAR(4), "overflow"},
        {"beyond the source length", true, false, 8, 3, iiasm::MOVE_CHAR(4), "overflow"},
        {"pad beyond the target length", true, false, 4, 0, iiasm::MOVE_CHAR_PAD(2, 3), "overflow"},
        {"past the described area", true, true, 0, 0, iiasm::MOVE_CHAR(9), "overflow"},
        {"the whole described area", true, true, 0, 0, iiasm::MOVE_CHAR(8), "ok"},
        {"NOP_092 part past the area", true, true, 0, 0, iiasm::NOP_092(4, iiasm::NOP_092_BLANK, 5), "overflow"},
        {"NOP_092 source past the area", true, true, 0, 0, iiasm::NOP_092(4, 6, 0), "overflow"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t dst = g.area(std::string("........"));
        uint32_t src = g.area(std::string("ABCDEFGH"));
        if (r.describe)
            g.describe();
        EXPECT_EQ(g.run([&](Asm& a) {
            // Left out for the first row, so that register 1 is still null when the move looks at
            // it.
            if (r.load1)
                iiasm::load_area(a, 1, dst, r.len1);
            iiasm::load_area(a, 2, src, r.len2);
            a.emit(r.inst);
        }), r.want) << r.name;
        // A refused move must not have written anything, not even the part that would have fitted:
        // the limits are checked before the first byte is copied.
        if (std::string(r.want) != "ok") {
            EXPECT_EQ(g.text(dst, 8), "........") << r.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Packed moves.
// ---------------------------------------------------------------------------

TEST_F(MoveTest, PackedMovesResizeRescaleAndOverflow) {
    // The limits follow from 2n - 1 digits in n bytes. 999 shifted up by 1 is 9990, four digits
    // for the three of a 2-byte target. 123456 with one decimal is 1234560, seven digits for the
    // five of 3 bytes. Shifting down rounds a half away from zero: 125 by -1 is 12.5 and becomes
    // 13, and -125 becomes -13. Variable packed has 15 digits; a longer number may give up
    // decimals but not integer digits, so 1234567890123456.78 with its 16 integer digits
    // overflows.
    struct Row {
        const char* name;
        std::string src;  // register 2's bytes
        Inst inst;
        std::size_t tlen;  // target bytes read back
        int tscale;        // -1: the target is variable packed (its own scale byte)
        const char* want;
    } rows[] = {
        {"MOVE_PD widens", pd_bytes(-1234, 3), iiasm::MOVE_PD(3, 8), 8, 0, "-1234"},
        {"MOVE_PD narrows", pd_bytes(99999, 8), iiasm::MOVE_PD(8, 3), 3, 0, "99999"},
        {"MOVE_PD too large", pd_bytes(123456, 8), iiasm::MOVE_PD(8, 3), 3, 0, "overflow"},
        {"MOVE_PD_SHFT up", pd_bytes(125, 4), iiasm::MOVE_PD_SHFT(4, 6, 2), 6, 0, "12500"},
        {"MOVE_PD_SHFT rounds down", pd_bytes(125, 4), iiasm::MOVE_PD_SHFT(4, 6, -1), 6, 0, "13"},
        {"MOVE_PD_SHFT negative rounds", pd_bytes(-125, 4), iiasm::MOVE_PD_SHFT(4, 6, -1), 6, 0, "-13"},
        {"MOVE_PD_SHFT none", pd_bytes(7, 2), iiasm::MOVE_PD_SHFT(2, 2, 0), 2, 0, "7"},
        {"MOVE_PD_SHFT too large", pd_bytes(999, 2), iiasm::MOVE_PD_SHFT(2, 2, 1), 2, 0, "overflow"},
        {"MOVE_FIX_VAR rescales", pd9(12345, 3), iiasm::MOVE_FIX_VAR(4, 1), 4, 1, "12.3"},
        {"MOVE_FIX_VAR adds decimals", pd9(5, 0), iiasm::MOVE_FIX_VAR(4, 2), 4, 2, "5.00"},
        {"MOVE_FIX_VAR too large", pd9(123456, 0), iiasm::MOVE_FIX_VAR(3, 1), 3, 1, "overflow"},
        {"MOVE_VAR_FIX keeps the scale", pd_bytes(-4567, 5), iiasm::MOVE_VAR_FIX(2, 5), 9, -1, "-45.67"},
        // 18 digits, 4 of them decimals: three decimals go (rounded), the scale becomes 1.
        {"MOVE_VAR_FIX drops excess decimals", pd_bytes_str("12345678901234.5678", 10), iiasm::MOVE_VAR_FIX(4, 10),
         9, -1, "12345678901234.6"},
        {"MOVE_VAR_FIX too few decimals to drop", pd_bytes_str("1234567890123456.78", 10),
         iiasm::MOVE_VAR_FIX(2, 10), 9, -1, "overflow"},
        {"MOVE_VAR_FIX too many integer digits", pd_bytes_str("12345678901234567", 10), iiasm::MOVE_VAR_FIX(1, 10),
         9, -1, "overflow"},
        {"MOVE_VAR_CHAR", "  -12.50 ", iiasm::MOVE_VAR_CHAR(9), 9, -1, "-12.50"},
        // Twenty digits, six of them decimals: five decimals go, 15 digits stay.
        {"MOVE_VAR_CHAR 20 digits", "12345678901234.567891", iiasm::MOVE_VAR_CHAR(21), 9, -1, "12345678901234.6"},
        {"MOVE_VAR_CHAR not a number", "12A", iiasm::MOVE_VAR_CHAR(3), 9, -1, "overflow"},
        {"MOVE_VAR_CHAR 16 integer digits", "1234567890123456", iiasm::MOVE_VAR_CHAR(16), 9, -1, "overflow"},
    };
    for (const Row& r : rows) {
        Prog g;
        // Larger than the longest target, the 9 bytes of variable packed, and zeroed, so that the
        // failure branch can check the whole area for stray writes.
        uint32_t dst = g.area(16);
        uint32_t src = g.area(r.src);
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, src, 0);
            a.emit(r.inst);
        });
        // On success the outcome word is replaced by the stored number as text, which lets one
        // expected column hold either a value or the kind of failure. The other tests do the same.
        if (got == "ok") {
            const uint8_t* t = g.pr.data(dst);
            // With a tscale of -1 the scale comes from the ninth byte, so the row checks the scale
            // the instruction chose as well as the digits; tlen is not used then.
            got = r.tscale < 0 ? pd_text(t, 8, t[8]) : pd_text(t, r.tlen, r.tscale);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(g.pr.data(dst)), 16), std::string(16, '\0')) << r.name;
        }
        EXPECT_EQ(got, r.want) << r.name;
    }
}

TEST_F(MoveTest, MovePdCharParsesIntoTheWorkAreaOfItsRegister) {
    // The text is scaled to whole units of the given number of decimals: 12.5 at scale 3 becomes
    // 12500, and -0.125 at scale 2 is -12.5 units, which rounds to -13. In "1-2" the sign inside
    // the digits makes the text no number.
    struct Row {
        const char* name;
        std::string text;
        uint16_t scale;
        uint8_t reg;
        const char* want;
    } rows[] = {
        {"scale up", "12.5", 3, 3, "12500"},
        {"scale down rounds", "-0.125", 2, 2, "-13"},
        {"not a number", "1-2", 0, 3, "overflow"},
        {"bad register", "1", 0, 5, "unwound"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t src = g.area(r.text);
        std::string got = g.run([&](Asm& a) {
            // The row with register 5 loads register 1 instead, because only 1 to 4 exist. The
            // refusal then comes from MOVE_PD_CHAR's own operand and not from the loader.
            iiasm::load_area(a, r.reg >= 1 && r.reg <= 4 ? r.reg : 1, src, 0);
            a.emit(iiasm::MOVE_PD_CHAR(r.scale, static_cast<uint16_t>(r.text.size()), r.reg));
        });
        if (got == "ok") {
            int i = r.reg - 1;
            // The register started at the source text and must now point at its own work area,
            // where the result lies as 16-byte packed. Later instructions find the number through
            // the register.
            EXPECT_EQ(g.st.reg[i], g.st.work[i]) << r.name;
            got = pd_text(g.st.work[i], 16);
        }
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Binary values.
// ---------------------------------------------------------------------------

// CNV_PD turns a binary register into packed in its work area; MOVE_PD then
// stores it.
TEST_F(MoveTest, CnvPdReadsSignedAndUnsignedWidths) {
    // The same bit patterns are read both ways: the byte FF is -1 with sign '1' and 255 with sign
    // 0. The width 3 row still supplies four bytes of data, so the width itself is what gets
    // refused.
    struct Row {
        const char* name;
        std::string value;
        uint8_t sign, width;
        const char* want;
    } rows[] = {
        {"signed byte", bin(-1, 1), '1', 1, "-1"},
        {"unsigned byte", bin(255, 1), 0, 1, "255"},
        {"signed 16", bin(-32768, 2), '1', 2, "-32768"},
        {"unsigned 16", bin(65535, 2), 0, 2, "65535"},
        {"signed 32", bin(INT32_MIN, 4), '1', 4, "-2147483648"},
        {"unsigned 32", bin(4294967295LL, 4), 0, 4, "4294967295"},
        {"width 3", bin(1, 4), 0, 3, "unwound"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t dst = g.area(8);
        uint32_t src = g.area(r.value);
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, src, 0);
            a.emit(iiasm::CNV_PD(r.sign, r.width, 2));
            // After CNV_PD register 2 no longer points at the binary value but at its work area,
            // so the source length is that area's 16 bytes and not the width of the binary field.
            a.emit(iiasm::MOVE_PD(16, 8));
        });
        if (got == "ok")
            got = pd_text(g.pr.data(dst), 8);
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// ALP_TO_BIN leaves the number of a text in work area 2; CMPRS_BIN stores it
// into binary register 1 with the range of its width.
TEST_F(MoveTest, AlpToBinAndCmprsBin) {
    // The text is first scaled by the decimals: 12.345 gives 1235 with two (rounded) and 123450
    // with four. The store then checks the range. An unsigned field refuses its all-ones value, so
    // 254 passes for a byte and 255 overflows, and likewise 65535 and 4294967295. Signed fields
    // accept their full range, -32768 to 32767 for two bytes. With one decimal 4294967295 becomes
    // 42949672950, which no longer fits 32 bits.
    struct Row {
        const char* name;
        std::string text;
        uint8_t idig, dec, text_sign;
        uint8_t width, sign;
        const char* want;
    } rows[] = {
        {"rounds the digit beyond", "12.345", 2, 2, '1', 4, '1', "1235"},
        {"adds missing decimals", "12.345", 2, 4, '1', 4, '1', "123450"},
        {"leading and trailing blanks", "   42   ", 3, 0, 0, 4, 0, "42"},
        {"negative signed", "-17", 3, 0, '1', 4, '1', "-17"},
        {"trailing minus", "17-", 3, 0, '1', 2, '1', "-17"},
        {"negative unsigned", "-17", 3, 0, 0, 4, 0, "unwound"},
        {"stops at other text", "12X9", 4, 0, 0, 4, 0, "12"},
        {"beyond 32 bits", "99999999999", 11, 0, 0, 4, 0, "overflow"},
        {"beyond 32 bits by decimals", "4294967295", 10, 1, 0, 4, 0, "overflow"},
        {"unsigned 32 all ones", "4294967295", 10, 0, 0, 4, 0, "overflow"},
        {"unsigned 32 largest", "4294967294", 10, 0, 0, 4, 0, "4294967294"},
        {"signed 32 beyond", "2147483648", 10, 0, '1', 4, '1', "overflow"},
        {"signed 32 lowest", "-2147483648", 10, 0, '1', 4, '1', "-2147483648"},
        {"unsigned byte 254", "254", 3, 0, 0, 1, 0, "254"},
        {"unsigned byte 255", "255", 3, 0, 0, 1, 0, "overflow"},
        {"signed byte 127", "127", 3, 0, '1', 1, '1', "127"},
        {"signed byte -129", "-129", 3, 0, '1', 1, '1', "overflow"},
        {"unsigned 16 65534", "65534", 5, 0, 0, 2, 0, "65534"},
        {"unsigned 16 65535", "65535", 5, 0, 0, 2, 0, "overflow"},
        {"signed 16 -32768", "-32768", 5, 0, '1', 2, '1', "-32768"},
        {"signed 16 32768", "32768", 5, 0, '1', 2, '1', "overflow"},
    };
    for (const Row& r : rows) {
        Prog g;
        // Five bytes with a known pattern: one more than the widest field, so that the byte behind
        // the value can be checked even for width 4.
        uint32_t dst = g.area(std::string(5, '\x5A'));
        uint32_t src = g.area(r.text);
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, src, 0);
            a.emit(iiasm::ALP_TO_BIN(static_cast<uint16_t>(r.text.size()), r.idig, r.dec, r.text_sign));
            a.emit(iiasm::CMPRS_BIN(r.width, r.sign));
        });
        const uint8_t* d = g.pr.data(dst);
        if (got == "ok") {
            // Reads back with the width and sign the row stored with. Each branch is widened to 64
            // bits, so 4294967294 stays positive and a signed byte keeps its minus.
            int64_t v = r.width == 1 ? (r.sign ? int64_t{static_cast<int8_t>(d[0])} : d[0])
                        : r.width == 2 ? (r.sign ? int64_t{get_i16(d, 0)} : int64_t{get_u16(d, 0)})
                                       : (r.sign ? int64_t{get_i32(d, 0)} : int64_t{get_u32(d, 0)});
            got = std::to_string(v);
            EXPECT_EQ(d[r.width], 0x5A) << r.name << ": wrote past the width";
        } else {
            // Whether ALP_TO_BIN or CMPRS_BIN refuses the number, the target must be unchanged.
            EXPECT_EQ(get_u32(d, 0), 0x5A5A5A5Au) << r.name;
        }
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Logic.
// ---------------------------------------------------------------------------

TEST_F(MoveTest, LogicMovesAndConversions) {
    // True is stored as 1 at the wanted scale: three decimals give 1000, two give 100. Ten
    // decimals would need 10000000000, beyond 32 bits, and 1000 has one digit too many for 2-byte
    // packed. The value 256 has a zero low byte, so BIN_TO_LOG only gets it right by looking at
    // the whole width.
    struct Row {
        const char* name;
        std::string src;
        std::vector<Inst> insts;
        char kind;  // 'c' target character, 'b' work area 2 (32-bit), 'p' 4-byte packed, 'v' variable packed
        const char* want;
    } rows[] = {
        {"MOVE_LOG", "0", {iiasm::MOVE_LOG()}, 'c', "0"},
        {"MOVE_BIN_LOG true", "1", {iiasm::MOVE_BIN_LOG(1, 3)}, 'b', "1000"},
        {"MOVE_BIN_LOG no flag", "1", {iiasm::MOVE_BIN_LOG(0, 3)}, 'b', "0"},
        {"MOVE_BIN_LOG false", "0", {iiasm::MOVE_BIN_LOG(1, 3)}, 'b', "0"},
        {"MOVE_BIN_LOG scale 10", "1", {iiasm::MOVE_BIN_LOG(1, 10)}, 'b', "overflow"},
        {"MOVE_FIX_LOG true", "1", {iiasm::MOVE_FIX_LOG(4, 1, 2)}, 'p', "100"},
        {"MOVE_FIX_LOG blank", " ", {iiasm::MOVE_FIX_LOG(4, 1, 2)}, 'p', "0"},
        {"MOVE_FIX_LOG too large", "1", {iiasm::MOVE_FIX_LOG(2, 1, 3)}, 'p', "overflow"},
        {"MOVE_VAR_LOG true", "1", {iiasm::MOVE_VAR_LOG()}, 'v', "1"},
        {"MOVE_VAR_LOG false", "0", {iiasm::MOVE_VAR_LOG()}, 'v', "0"},
        {"ALP_TO_LOG blank", " ", {iiasm::ALP_TO_LOG()}, 'c', " "},
        {"ALP_TO_LOG zero", "0", {iiasm::ALP_TO_LOG()}, 'c', "0"},
        {"ALP_TO_LOG X", "X", {iiasm::ALP_TO_LOG()}, 'c', "1"},
        {"BIN_TO_LOG zero", bin(0, 2), {iiasm::BIN_TO_LOG(2)}, 'c', "0"},
        {"BIN_TO_LOG high byte", bin(256, 2), {iiasm::BIN_TO_LOG(2)}, 'c', "1"},
        {"BIN_TO_LOG 32", bin(-1, 4), {iiasm::BIN_TO_LOG(4)}, 'c', "1"},
        {"BIN_TO_LOG width 3", bin(1, 4), {iiasm::BIN_TO_LOG(3)}, 'c', "unwound"},
    };
    for (const Row& r : rows) {
        Prog g;
        // Filled with a character that is no expected result, so that an instruction which writes
        // nothing fails the row. Nine bytes are enough for the variable packed target.
        uint32_t dst = g.area(std::string(9, '#'));
        uint32_t src = g.area(r.src);
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, src, 0);
            for (const Inst& i : r.insts)
                a.emit(i);
        });
        const uint8_t* d = g.pr.data(dst);
        if (got == "ok") {
            switch (r.kind) {
            case 'c': got = std::string(1, static_cast<char>(d[0])); break;
            case 'b': got = std::to_string(get_u32(g.st.work[1], 0)); break;
            case 'p': got = pd_text(d, 4); break;
            default: got = pd_text(d, 8, d[8]); break;
            }
        }
        EXPECT_EQ(got, r.want) << r.name;
    }
}

TEST_F(MoveTest, LogicLettersFollowTheYesNoConstant) {
    // Taken with an explicit length because it is used as four single characters. Output uses
    // positions 1 (yes) and 3 (no); on input positions 0 and 1 both count as yes, 2 and 3 as no.
    const std::string yn(com->yes_no, 4);
    struct Row {
        char in;
        char want;
    } rows[] = {{'1', yn[1]}, {'0', yn[3]}, {' ', ' '}};
    for (const Row& r : rows) {
        Prog g;
        uint32_t src = g.area(std::string(1, r.in));
        ASSERT_EQ(g.run([&](Asm& a) {
            iiasm::load_area(a, 2, src, 0);
            a.emit(iiasm::LOG_TO_ALP());
        }), "ok") << r.in;
        // The whole 32 characters are compared, so the letter must be followed by blanks and not
        // by leftovers in the work area.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(g.st.work[0]), 32), std::string(1, r.want) + std::string(31, ' '))
            << r.in;
    }
    // The letters read back: both no letters are false, the yes letters true.
    for (char c : yn) {
        Prog g;
        // Starts as a zero byte, which is neither '0' nor '1', so the result must really have been
        // written.
        uint32_t dst = g.area(1);
        uint32_t src = g.area(std::string(1, c));
        ASSERT_EQ(g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, src, 0);
            a.emit(iiasm::ALP_TO_LOG());
        }), "ok");
        EXPECT_EQ(static_cast<char>(g.pr.data(dst)[0]), c == yn[2] || c == yn[3] ? '0' : '1') << c;
    }
}

// ---------------------------------------------------------------------------
// Occurrences and register loaders.
// ---------------------------------------------------------------------------

constexpr const char* ARRAY = "AAAABBBBCCCCDDDDEEEE";  // five 4-byte elements

TEST_F(MoveTest, OccurrencesAreBoundedByMaximumAndArea) {
    // Occurrences count from 1 and the element starts at (occurrence - 1) * 4: 5 gives offset 16,
    // EEEE. A maximum of 0 means none, and then the area or register length is the limit:
    // occurrence 6 would start at 20, the end of the 20-byte array, and occurrence 4 at 12, the
    // end of a register length of 12. Packed occurrences lose their decimals without rounding, so
    // 2.9 selects 2, and 0.9 becomes 0 and is refused.
    struct Row {
        const char* name;
        bool packed;
        long long occ;
        int scale;
        uint16_t max;
        bool describe;
        uint16_t len2;  // register 2's length
        const char* want;
    } rows[] = {
        {"bin first", false, 1, 0, 5, false, 0, "AAAA"},
        {"bin last", false, 5, 0, 5, false, 0, "EEEE"},
        {"bin zero", false, 0, 0, 5, false, 0, "unwound"},
        {"bin negative", false, -1, 0, 5, false, 0, "unwound"},
        {"bin maximum + 1", false, 6, 0, 5, false, 0, "unwound"},
        {"bin no maximum", false, 4, 0, 0, false, 0, "DDDD"},
        {"bin no maximum, past the described area", false, 6, 0, 0, true, 0, "unwound"},
        {"bin no maximum, last of the described area", false, 5, 0, 0, true, 0, "EEEE"},
        {"bin no maximum, past the register length", false, 4, 0, 0, false, 12, "unwound"},
        {"bin no maximum, within the register length", false, 3, 0, 0, false, 12, "CCCC"},
        {"pd decimals dropped", true, 29, 1, 5, false, 0, "BBBB"},
        {"pd below one", true, 9, 1, 5, false, 0, "unwound"},
        {"pd maximum + 1", true, 6, 0, 5, false, 0, "unwound"},
        {"pd past the described area", true, 7, 0, 0, true, 0, "unwound"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t dst = g.area(std::string("...."));
        uint32_t arr = g.area(std::string(ARRAY));
        uint32_t occ = g.area(r.packed ? pd9(r.occ, r.scale) : bin(r.occ, 4));
        // Comes after the occurrence field has been created, so that this area has a descriptor as
        // well.
        if (r.describe)
            g.describe();
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, arr, r.len2);
            a.emit(r.packed ? iiasm::OCC_PD(occ, 4, r.max, 2) : iiasm::OCC_BIN(occ, 4, r.max, 2));
            // Has to come after OCC. Set before it, the element length 4 would replace the length
            // loaded with the array, which is the limit the rows with length 12 test.
            a.emit(iiasm::LD_LEN(2, 4));
            a.emit(iiasm::MOVE_CHAR(4));
        });
        if (got == "ok")
            got = g.text(dst, 4);
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// IRA_OCC's occurrence is a compiled constant: its relocation refuses one
// outside the described area (300540, which the OVERFLOW target takes).
TEST_F(MoveTest, IraOccAndNop091PointWithinTheArea) {
    // The third element starts at (3 - 1) * 4 = 8, the sixth would start at 20, where the area
    // ends. NOP_091 moves the register by bytes, not elements: 6 lands in the middle of BBBB and
    // reads BBCC, while 21 lies beyond the 20 bytes.
    struct Row {
        const char* name;
        std::vector<Inst> insts;  // leave register 2 at the element to read
        const char* want;
    } rows[] = {
        {"IRA_OCC third", {iiasm::IRA_OCC(2, 0, 4, 3)}, "CCCC"},
        {"IRA_OCC zero", {iiasm::IRA_OCC(2, 0, 4, 0)}, "overflow"},
        {"IRA_OCC past the area", {iiasm::IRA_OCC(2, 0, 4, 6)}, "overflow"},
        {"NOP_091 advances", {iiasm::IRA(2, 0), iiasm::NOP_091(6, 2)}, "BBCC"},
        {"NOP_091 past the area", {iiasm::IRA(2, 0), iiasm::NOP_091(21, 2)}, "overflow"},
        {"NOP_091 bad register", {iiasm::IRA(2, 0), iiasm::NOP_091(1, 0)}, "unwound"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t dst = g.area(std::string("...."));
        uint32_t arr = g.area(std::string(ARRAY));
        g.describe();
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            // Taken by copy, since the area number is patched into it.
            for (Inst i : r.insts) {
                // The rows are built before the array has a number, so they carry 0. Opcodes 70
                // and 62 are IRA_OCC and IRA for register 2, and both hold the area number at byte
                // 4. NOP_091 must be left alone, as its distance sits at that place. A row that
                // used another register would have another opcode and would not be patched.
                if (i.data()[0] == 68 + 2 || i.data()[0] == 60 + 2)
                    i.u32(4, arr);
                a.emit(i);
            }
            a.emit(iiasm::LD_LEN(2, 4));
            a.emit(iiasm::MOVE_CHAR(4));
        });
        if (got == "ok")
            got = g.text(dst, 4);
        EXPECT_EQ(got, r.want) << r.name;
    }
}

TEST_F(MoveTest, LengthsFromValuesAreBounded) {
    // Minimum and maximum are checked only where they are not 0, but a negative length is always
    // refused. Without a maximum 70000 is cut to 65535, the largest length a register takes.
    // Unlike an occurrence, a packed length is rounded: 12.5 gives 13. With the register loaded on
    // a described area of 16 bytes, 16 passes and 17 does not.
    struct Row {
        const char* name;
        bool packed;
        long long value;
        int scale;
        uint16_t min, max;
        bool load, describe;
        const char* want;  // the length, or the outcome
    } rows[] = {
        {"bin within", false, 12, 0, 1, 20, false, false, "12"},
        {"bin below the minimum", false, 0, 0, 1, 20, false, false, "unwound"},
        {"bin negative", false, -3, 0, 0, 0, false, false, "unwound"},
        {"bin above the maximum", false, 21, 0, 1, 20, false, false, "unwound"},
        {"bin above 65535", false, 70000, 0, 0, 0, false, false, "65535"},
        {"bin past the described area", false, 17, 0, 0, 0, true, true, "unwound"},
        {"bin the whole described area", false, 16, 0, 0, 0, true, true, "16"},
        {"pd rounds to whole", true, 125, 1, 0, 0, false, false, "13"},
        {"pd below the minimum", true, 2, 0, 3, 0, false, false, "unwound"},
        {"pd above the maximum", true, 9, 0, 0, 8, false, false, "unwound"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t field = g.area(16);
        uint32_t val = g.area(r.packed ? pd9(r.value, r.scale) : bin(r.value, 4));
        if (r.describe)
            g.describe();
        std::string got = g.run([&](Asm& a) {
            // Only the rows about the area load the register. For the others it stays null, so no
            // area size takes part and the minimum and maximum are tested alone.
            if (r.load)
                a.emit(iiasm::IRA(3, field));
            a.emit(r.packed ? iiasm::LD_LEN_PD_VAR(3, val, r.min, r.max) : iiasm::LD_LEN_BIN(3, val, r.min, r.max));
        });
        if (got == "ok")
            got = std::to_string(g.st.reg_len[2]);
        EXPECT_EQ(got, r.want) << r.name;
    }
}

TEST_F(MoveTest, SummaryScanAndBucketRegisters) {
    Prog g;
    uint32_t dst = g.area(std::string("...."));
    // Three entries of 28 bytes. IRA_SUM counts them from 0, so entry 2 starts at byte 56, where
    // the text is placed.
    std::vector<uint8_t> summary(28 * 3, ' ');
    std::memcpy(summary.data() + 56, "SUM3", 4);
    // The process keeps only the pointer, so the vector has to live until the run is over; the
    // same goes for the scan record below.
    g.pr.p->summary = summary.data();
    std::string scan = "0123456789";
    g.pr.p->scan_rec = reinterpret_cast<uint8_t*>(scan.data());
    EXPECT_EQ(g.run([&](Asm& a) {
        iiasm::load_area(a, 1, dst, 0);
        a.emit(iiasm::IRA_SUM(2, 2));
        a.emit(iiasm::MOVE_CHAR(4));
    }), "ok");
    EXPECT_EQ(g.text(dst, 4), "SUM3");

    // A second program, with only the scan record set, shows that IRA_SCAN needs no summary table.
    // Offset 6 in the ten digits leaves 6789.
    Prog h;
    uint32_t d2 = h.area(std::string("...."));
    h.pr.p->scan_rec = reinterpret_cast<uint8_t*>(scan.data());
    EXPECT_EQ(h.run([&](Asm& a) {
        iiasm::load_area(a, 1, d2, 0);
        a.emit(iiasm::IRA_SCAN(2, 6));
        a.emit(iiasm::MOVE_CHAR(4));
    }), "ok");
    EXPECT_EQ(h.text(d2, 4), "6789");

    // No summary table or scan record: an overflow, not a wild pointer.
    for (bool sum : {true, false}) {
        Prog n;
        EXPECT_EQ(n.run([&](Asm& a) { a.emit(sum ? iiasm::IRA_SUM(0, 1) : iiasm::IRA_SCAN(1, 0)); }), "overflow") << sum;
    }
    // This program has no summary table either, yet the outcome is "unwound" and not "overflow":
    // the register number 7 is refused before the missing table is noticed.
    Prog bad;
    EXPECT_EQ(bad.run([&](Asm& a) { a.emit(iiasm::IRA_SUM(0, 7)); }), "unwound");
}

TEST_F(MoveTest, BucketTakesTheLevelOrTheIndex) {
    // The four accumulators hold 100 to 103, so the number that is read tells which one was
    // chosen. With a table handle in the descriptor the process level 3 selects 103; without it
    // the index 1 in the block selects 101.
    for (bool with_table : {false, true}) {
        Prog g;
        uint32_t dst = g.area(9);
        std::vector<uint8_t> acc(9 * 4);
        for (int i = 0; i < 4; ++i)
            std::memcpy(acc.data() + 9 * i, pd9(100 + i, 0).data(), 9);
        // The block has the handle of the accumulators at byte 4 and the index at byte 8. Pointers
        // go in as handles from em_handle because the fields are 32 bits wide.
        uint8_t blk[12] = {};
        put_u32(blk, 4, em_handle(g.pr.m, acc.data()));
        put_u32(blk, 8, 1);
        std::string desc(8, '\0');
        put_u32(desc.data(), 0, em_handle(g.pr.m, blk));
        put_u32(desc.data(), 4, with_table ? em_handle(g.pr.m, acc.data()) : 0);
        uint32_t dk = g.area(desc);
        g.pr.p->level = 3;
        ASSERT_EQ(g.run([&](Asm& a) {
            iiasm::load_area(a, 1, dst, 0);
            iiasm::load_area(a, 2, dk, 0);
            a.emit(iiasm::IRA_BUCKET(2));
            a.emit(iiasm::MOVE_CHAR(9));
        }), "ok") << with_table;
        EXPECT_EQ(pd_text(g.pr.data(dst), 8), with_table ? "103" : "101") << with_table;
    }
    // A descriptor of eight zero bytes has neither a block nor a table, which gives an overflow.
    Prog empty;
    uint32_t dk = empty.area(8);
    EXPECT_EQ(empty.run([&](Asm& a) {
        iiasm::load_area(a, 2, dk, 0);
        a.emit(iiasm::IRA_BUCKET(2));
    }), "overflow");
}

// ---------------------------------------------------------------------------
// SET_IF_NULL.
// ---------------------------------------------------------------------------

TEST_F(MoveTest, SetIfNullCopiesTheDefaultAndJumpsOnlyOnTheNullPattern) {
    // The patterns that are not null differ from "0000" in the last or the first byte only, so the
    // comparison has to cover all four bytes.
    struct Row {
        const char* name;
        std::string value;
        bool refs;  // default and pattern as constants; else registers 3 and 4
        const char* want;
    } rows[] = {
        {"null, constants", "0000", true, "DFLT jumped"},
        {"not null, constants", "0001", true, "0001 next"},
        {"null, registers", "0000", false, "DFLT jumped"},
        {"not null, registers", "1000", false, "1000 next"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t fld = g.area(r.value);
        uint32_t flag = g.area(std::string("...."));
        std::string got = g.run([&](Asm& a) {
            Label out = a.label();
            iiasm::load_area(a, 1, fld, 0);
            // The same area as register 1: the field is tested for the null pattern and, when it
            // matches, receives the default itself.
            iiasm::load_area(a, 2, fld, 0);
            // NO_REF tells the instruction to take the default and the pattern from registers 3
            // and 4, which are loaded only in that case.
            uint32_t d = iiasm::NO_REF, p = iiasm::NO_REF;
            if (r.refs) {
                d = a.cnst("DFLT");
                p = a.cnst("0000");
            } else {
                iiasm::load_cnst(a, 3, "DFLT");
                iiasm::load_cnst(a, 4, "0000");
            }
            // The jump target is the last operand, at byte 24 of the instruction.
            a.emit(iiasm::SET_IF_NULL(4, d, r.refs ? II_REF_CNST : 0, 4, p, r.refs ? II_REF_CNST : 0), {{24, out}});
            // Reached only when no jump was taken. Registers 1 and 2 are free again by now and
            // carry the marker text; after a jump the flag area still has its dots.
            iiasm::load_area(a, 1, flag, 0);
            iiasm::load_cnst(a, 2, "next");
            a.emit(iiasm::MOVE_CHAR(4));
            a.bind(out);
            a.emit(iiasm::NOP());
        });
        if (got == "ok")
            got = g.text(fld, 4) + " " + (g.text(flag, 4) == "next" ? "next" : "jumped");
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Text conversions through masks.
// ---------------------------------------------------------------------------

// The text of a work area into register 1 through an alpha mask; LOG_TO_ALP
// leaves the yes letter in work area 1 as the source.  The mask is read as
// the entered form: only its input positions take source characters.
TEST_F(MoveTest, FmtAlpFormatsAWorkArea) {
    // Format 2 sets the text to the left, 4 to the right. In the mask "#-#" the single source
    // character fills the first input position, the dash is shown as it is, and the second
    // position stays blank.
    struct Row {
        const char* name;
        uint8_t format;
        std::string mask;
        const char* want;
    } rows[] = {
        {"left", 2, "", "Y     "},
        {"right", 4, "", "     Y"},
        {"mask with literals", 2, "#-#", "Y-    "},
    };
    const char yes = com->yes_no[1];
    for (const Row& r : rows) {
        Prog g;
        uint32_t dst = g.area(std::string(6, '.'));
        uint32_t log = g.area(std::string("1"));
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 2, log, 0);
            a.emit(iiasm::LOG_TO_ALP());
            // Register 1 is loaded after LOG_TO_ALP has left its letter in work area 1. FMT_ALP
            // takes its source from that work area and needs the register only for the target.
            iiasm::load_area(a, 1, dst, 0);
            a.emit(iiasm::FMT_ALP(6, 1, ' ', 0, r.format, r.mask));
        });
        if (got == "ok") {
            got = g.text(dst, 6);
            // The register length counts the one source character, not the six bytes written or
            // the literal of the mask.
            EXPECT_EQ(g.st.reg_len[0], 1) << r.name;
        }
        std::string want = r.want;
        // The rows write the yes letter as Y; the letter in use comes from com->yes_no and may be
        // another one.
        for (char& c : want)
            if (c == 'Y')
                c = yes;
        EXPECT_EQ(got, want) << r.name;
    }
}

TEST_F(MoveTest, NumToAlpShowsANumberAndTidiesThePoint) {
    // The number is taken in units of its decimals, so -1250 with two shows as -12.50. With no
    // decimals there is nothing behind the point, and it is dropped: 7 through "99999.99" gives 7,
    // and -12 through "99999.-" gives 12- rather than 12.- in the text.
    struct Row {
        const char* name;
        std::string value;  // register 2
        uint8_t form, idig, dec, point;
        std::string mask;
        const char* want;  // the work area's text without trailing blanks
    } rows[] = {
        {"packed with decimals", pd_bytes(-1250, 8), 7, 5, 2, 1, "-99999.99", "-12.50"},
        // 12 and a point: the point goes.
        {"point with nothing after it", pd_bytes(12, 8), 7, 5, 0, 1, "99999.", "12"},
        {"binary", bin(305, 4), 5, 5, 0, 0, "99999", "305"},
        {"no digits after the point", pd_bytes(7, 8), 7, 5, 0, 1, "99999.99", "7"},
        {"point before the minus sign", pd_bytes(-12, 8), 7, 5, 0, 1, "99999.-", "12-"},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t src = g.area(r.value);
        iiasm::NumToAlp n;
        n.form = r.form;
        n.int_digits = r.idig;
        n.decimals = r.dec;
        n.point = r.point;
        // The length of the source field follows the row's value: 8 for the packed numbers, 4 for
        // the binary one.
        n.int_len = static_cast<uint16_t>(r.value.size());
        n.mask = r.mask;
        // The point shows as the locale's decimal character; the tidying
        // looks for '.'.
        const char point = com->dec_point;
        com->dec_point = '.';
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 2, src, 0);
            a.emit(iiasm::NUM_TO_ALP(n));
        });
        // Put back before anything is checked, because com is shared with the other tests.
        com->dec_point = point;
        if (got == "ok") {
            got = std::string(reinterpret_cast<char*>(g.st.work[0]), 32);
            // Trailing blanks go first, then leading ones. A text of blanks only ends up empty:
            // the search finds nothing, and npos + 1 is 0, which erases everything.
            got.erase(got.find_last_not_of(' ') + 1);
            got.erase(0, got.find_first_not_of(' '));
        }
        EXPECT_EQ(got, r.want) << r.name;
    }
}

TEST_F(MoveTest, AlpToAlpReformatsInPlaceKeepingEndsAndFill) {
    // Taken from com because the fill character is a setting. In the "fill kept" row it stands
    // between A and B and must stay there as part of the text.
    const std::string f(1, static_cast<char>(com->fill_char));
    struct Row {
        const char* name;
        std::string text;
        uint8_t format;
        std::string mask;
        std::string want;
    } rows[] = {
        {"left", "   AB ", 2, "", "AB    "},
        {"right", "AB    ", 4, "", "    AB"},
        {"as is", " A B  ", 1, "", " A B  "},
        {"fill kept", "A" + f + "B   ", 2, "", "A" + f + "B   "},
        {"through the same mask", "AB-CD ", 2, "##-##", "AB-CD "},
        {"through another mask", "AB-CD ", 2, "##/##", "AB/CD "},
    };
    for (const Row& r : rows) {
        Prog g;
        uint32_t fld = g.area(r.text);
        std::string got = g.run([&](Asm& a) {
            iiasm::load_area(a, 1, fld, 0);
            // Register 1 is both source and target, so the instruction has to take the old text
            // out before it writes the new one. With "##-##" the dash is a literal of the mask;
            // the "##/##" row shows the old separator replaced by the new mask's.
            a.emit(iiasm::ALP_TO_ALP(6, 6, ' ', 0, r.format, r.mask));
        });
        if (got == "ok")
            got = g.text(fld, 6);
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// The relocating loaders run again from their odd opcodes with the same
// effect, and a long text grows ALP_TO_ALP's buffer.
TEST_F(MoveTest, RelocatedLoadersRunAgainAndLongTextsReformat) {
    // Occurrence 3 gives CCCC, and the length 4 read from the field lets the first move through.
    // IRA_OCC then points at the fifth element, OCC_PD goes on to its second 2-byte part, and
    // NOP_091 moves the target 4 bytes along, so the second move puts EE behind CCCC and the last
    // two dots remain.
    Prog g;
    uint32_t dst = g.area(std::string(8, '.'));
    uint32_t arr = g.area(std::string(ARRAY));
    uint32_t occ = g.area(bin(3, 4));
    uint32_t occp = g.area(pd9(2, 0));
    uint32_t len = g.area(bin(4, 4));
    g.describe();
    ASSERT_EQ(g.run([&](Asm& a) {
        iiasm::load_area(a, 1, dst, 0);
        iiasm::load_area(a, 2, arr, 0);
        a.emit(iiasm::OCC_BIN(occ, 4, 5, 2));
        a.emit(iiasm::LD_LEN_BIN(2, len, 1, 4));
        a.emit(iiasm::MOVE_CHAR(4));
        a.emit(iiasm::IRA_OCC(2, arr, 4, 5));
        a.emit(iiasm::OCC_PD(occp, 2, 0, 2));
        a.emit(iiasm::NOP_091(4, 1));
        a.emit(iiasm::MOVE_CHAR(2));
    }), "ok");
    EXPECT_EQ(g.text(dst, 8), "CCCCEE..");
    // The dots are restored first; otherwise the result of the first run would satisfy the check
    // even if the second wrote nothing.
    std::memset(g.pr.data(dst), '.', 8);
    EXPECT_EQ(g.again(), "ok");
    EXPECT_EQ(g.text(dst, 8), "CCCCEE..");

    // 300 characters in all. Setting the text to the left drops the 150 leading blanks, so the 100
    // letters come first and 200 blanks fill the rest.
    const std::string text = std::string(150, ' ') + std::string(100, 'x') + std::string(50, ' ');
    Prog h;
    uint32_t fld = h.area(text);
    ASSERT_EQ(h.run([&](Asm& a) {
        iiasm::load_area(a, 1, fld, 0);
        a.emit(iiasm::ALP_TO_ALP(300, 300, ' ', 0, 2, ""));
    }), "ok");
    EXPECT_EQ(h.text(fld, 300), std::string(100, 'x') + std::string(200, ' '));
}

}  // namespace
