// Date instructions: SET DATE, DATE ADD across month ends and leap days,
// DATE BTW with negative spans, weekday and month names, and the date
// conversions of moves.  The engine's clock is fixed by VORN_FAKE_TIME.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "tests/interp/asm_date.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"
#include "values/cv.h"
#include "values/pd.h"

using iiasm::Asm;
using iiasm::DateAmount;
using iiasm::DatOpnd;
using iiasm::Inst;
using iiasm::Label;

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Encoders against their operand table.
// ---------------------------------------------------------------------------

TEST(DateAsm, EncodersMatchTheOperandTable) {
    // The initialisers are field length, mask, high part, low part and storage type, then two
    // flags that show up as 00 and 01 in the encoded bytes. Parts are numbered downwards from 8
    // for the century to 1 for the hundredths, so 8 to 5 means century to day. The mask is six
    // characters long, which is the 06 in the descriptor below.
    const DatOpnd a{10, "~8Z~7Z", 8, 5, 4, 0, 1};
    // This one has an empty mask, so its descriptor carries mask length 0 and an instruction
    // holding both operands appends mask bytes for the other one only.
    const DatOpnd b{16, "", 8, 1, 15, 0, 1};
    // The two descriptors: length, data slot, mask length, mask slot,
    // standard date, high and low part, storage type, day-of-year, 24-hour,
    // entry and display flags, a spare byte.
    const std::string da = "0A000000 00000000 06000000 00000000 0000000000000000 08 05 04 00 01 00 00 00";
    const std::string db = "10000000 00000000 00000000 00000000 0000000000000000 08 01 0F 00 01 00 00 00";
    // The masks follow the descriptors as raw ASCII without a terminator; these are the six bytes
    // of "~8Z~7Z".
    const std::string ma = "7E385A7E375A";
    // The length operand counts the whole record. DATE_ADD_MM has 8 bytes of header, 4 of unit, 4
    // of amount, 32 of descriptor, 6 of mask and 3 zero bytes, together 57 or 0x39. Units are
    // encoded as factors: a year is 12 months (0C), an hour 360000 hundredths (407E0500 in
    // little-endian order) and a minute 6000 (70170000). A change in mask length or padding has to
    // change the length operand with it.
    struct Row {
        const char* name;
        Inst inst;
        std::string hex;
    } rows[] = {
        {"SET_DATE", iiasm::SET_DATE(a), "C800 0000" + da + "2D00" + ma + "00"},
        {"DATE_ADD_MM", iiasm::DATE_ADD_MM(iiasm::U_YEARS, DateAmount{5, 4, 1, 0}, a),
         "CC00 0000 3900 0000 0C000000 05 04 01 00" + da + ma + "000000"},
        {"DATE_ADD_DD", iiasm::DATE_ADD_DD(DateAmount{8, 8, 1, 2}, a),
         "CE00 0000 3900 0000 01000000 08 08 01 02" + da + ma + "000000"},
        {"DATE_ADD_TH", iiasm::DATE_ADD_TH(iiasm::U_HOURS, DateAmount{12, 9, 1, 0}, a),
         "D000 0000 3900 0000 407E0500 0C 09 01 00" + da + ma + "000000"},
        {"DATE_BTW_MM", iiasm::DATE_BTW_MM(iiasm::U_YEARS, a, b),
         "D600 0000 5500 0000" + da + db + "0C000000" + ma + "000000"},
        {"DATE_BTW_DD", iiasm::DATE_BTW_DD(b, a), "D800 0000 5500 0000" + db + da + "01000000" + ma + "000000"},
        {"DATE_BTW_TH", iiasm::DATE_BTW_TH(iiasm::U_MINUTES, a, a),
         "E000 0000 5B00 0000" + da + da + "70170000" + ma + ma + "000000"},
        {"SET_DAY", iiasm::SET_DAY(20, 1, a), "E200 0000 3100 1400" + da + "01" + ma + "0000"},
        {"SET_MNTH", iiasm::SET_MNTH(10, 0, a), "E400 0000 3100 0A00" + da + "00" + ma + "0000"},
        {"DATE_ADD_YY", iiasm::DATE_ADD_YY(a), "CA00 0000 2E00 0000" + da + ma},
        {"DATE_BTW_CC", iiasm::DATE_BTW_CC(a), "D200 0000 2E00 0000" + da + ma},
        {"DATE_BTW_NN", iiasm::DATE_BTW_NN(a), "DC00 0000 2E00 0000" + da + ma},
        {"DATE_TO_ALP", iiasm::DATE_TO_ALP(a), "E600 0000 2E00 0000" + da + ma},
        {"DATE_BTW_HH", iiasm::DATE_BTW_HH(16, a), "DA00 0000 2E00 1000" + da + ma},
        {"DATE_BTW_YY", iiasm::DATE_BTW_YY(8, 1, 5, a), "D400 0000 3200 08 01 05 000000" + da + ma},
        {"DATE_BTW_SS", iiasm::DATE_BTW_SS(a, b), "DE00 0000 4E00 0000" + da + db + ma},
    };
    // The expected text goes through unhex and hex again, so the blanks that group its bytes play
    // no part in the comparison.
    for (const Row& r : rows)
        EXPECT_EQ(iiasm::hex(r.inst.data()), iiasm::hex(iiasm::unhex(r.hex))) << r.name;
}

// ---------------------------------------------------------------------------
// Fields and runs.
// ---------------------------------------------------------------------------

// Universal dates ("CCYYMMDDhhmmssth", "--" outside the precision) of the
// precisions the tests use.
DatOpnd univ_date(uint8_t hi, uint8_t lo) { return DatOpnd{16, "", hi, lo, ET_DATE_UNIV, 0, 1}; }
// DAY and FULL share the 16-character layout and differ only in the lowest part. A DAY field still
// occupies all 16 bytes, with "--" in the four time parts, so the expected strings have to spell
// those out.
const DatOpnd DAY = univ_date(8, 5);   // century to day
const DatOpnd FULL = univ_date(8, 1);  // century to hundredths
// Text date CCYY-MM-DD under a mask.
const DatOpnd TEXT_DAY{10, "~8Z~7Z-~6Z-~5Z", 8, 5, ET_DATE, 0, 1};
// Binary date: day number and hundredths.
const DatOpnd BIN_FULL{8, "", 8, 1, ET_DATE_DAYS, 0, 1};

// Copies exactly the characters of s. There is no terminating zero, so the size of the result is
// also the size of the data area and must agree with the length in the operand's descriptor.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes an explicit length because fields can be binary: the bytes of a day number contain zeros,
// which would end a C string early.
std::string str(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The value becomes unsigned before it is shifted, so a negative amount yields its two's
// complement bytes: -20 becomes EC FF FF FF.
Bytes le32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// The caller picks the field size n, which has to match the length given in the operand. The
// number is stored as a plain integer; any decimals exist only in the descriptor or in a scale
// byte appended afterwards.
Bytes packed(__int128 v, std::size_t n) {
    Bytes b(n);
    pd_from_i128(b.data(), n, v);
    return b;
}
// Reads back the plain digits as an integer, without any scale, so it undoes packed() for the same
// n.
__int128 packed_value(const uint8_t* p, std::size_t n) {
    __int128 v = 0;
    pd_to_i128(p, n, &v);
    return v;
}

// Where DATE BTW leaves its result: the 8-byte packed field after the
// return-code word of predefined entry 3.
constexpr int BTW_ENTRY = pdf::CALL;
constexpr std::size_t BTW_OFS = 8;

// What a run left: the block's result, both register fields afterwards and
// the DATE BTW result.
struct Outcome {
    // The result of the last pass only. In these tests ret is 1 after a normal end, and -1 with
    // trap set to ERR when an instruction reports an error.
    iirun::Result r;
    std::string f1, f2;
    // Filled after every run, whatever was executed, so it means something only when the block
    // contained one of the date distance instructions.
    int64_t btw = 0;
    std::string report;
};

// Shared frame of the engine tests. SetUp fixes the clock and starts the engine; run() then builds
// a new process for each call, executes a small block and copies out everything the checks need
// before that process goes away. Rows of a table therefore can't influence each other through
// their data areas, while process-wide settings such as the pivot year do carry over.
class DateInst : public ::testing::Test {
protected:
    // The clock reads 15 March 2024, 12:00 when the tests start.
    void SetUp() override {
        // The variable has to be set before iirun::start() so that the engine starts under the
        // fixed time. Expected values such as "2024-03-15" depend on it.
        fake_.emplace("VORN_FAKE_TIME", "20240315120000");
        iirun::start();
    }
    void TearDown() override {
        // Ending the variable isn't enough: the offset derived from it is global state, so it is
        // cleared as well. Otherwise the next test in the process would begin with a shifted
        // clock.
        fake_.reset();
        os_fake_time = fake_time_offset{};
    }

    // Register 1 := a data area holding f1, register 2 := one holding f2,
    // then the instructions and END.  Each block runs `times` times.
    Outcome run(const Bytes& f1, const Bytes& f2, std::initializer_list<Inst> insts, int times = 1) {
        // The order is fixed: areas first, because their numbers are built into the code, then the
        // register loads, the instructions under test and END, and only then load and run. By
        // convention the field that is written goes into f1, and the amount or source date into
        // f2.
        Outcome o;
        iirun::Proc pr;
        // Each area is exactly as long as its initial contents. A test that expects a 16-character
        // result must therefore pass 16 characters in, even if they are only blanks or X.
        const uint32_t a1 = pr.area(f1.size(), f1.data());
        const uint32_t a2 = pr.area(f2.size(), f2.data());
        Asm as;
        Label start = as.here();
        iiasm::load_area(as, 1, a1, static_cast<uint16_t>(f1.size()));
        iiasm::load_area(as, 2, a2, static_cast<uint16_t>(f2.size()));
        for (const Inst& i : insts)
            as.emit(i);
        as.emit(iiasm::Inst(10, 4));  // END
        pr.load(as);
        // The passes share one process and one loaded block, so a later pass finds the fields as
        // the earlier one left them. Only the last result is kept.
        for (int i = 0; i < times; ++i)
            o.r = pr.run(as, start);
        // Both fields are copied even after an error, which lets the tests check that a failed
        // instruction left its target alone.
        o.f1 = str(pr.data(a1), f1.size());
        o.f2 = str(pr.data(a2), f2.size());
        o.btw = static_cast<int64_t>(packed_value(pr.pdf(BTW_ENTRY) + BTW_OFS, 8));
        o.report = pr.report(o.r);
        // The work areas are read from this copy after pr is gone. The register pointers in the
        // copy still refer to the original state, so they must not be followed later.
        state_ = pr.state;
        // Register 2 is reg[1]. Its pointer can be matched against the work areas only here, while
        // pr is alive and holds the arrays it points into; comparing with the arrays in state_
        // would never match. The index is saved instead, and -1 says that register 2 addresses
        // something else, such as the data area it was loaded with.
        reg2_work_ = -1;
        for (int n = 0; n < 4; ++n)
            if (pr.state.reg[1] == pr.state.work[n])
                reg2_work_ = n;
        return o;
    }

    // The execution state the last run left (the registers and work areas
    // of the conversions).
    ii_state state_{};
    // The register work area that register 2 addresses after the run (0 to
    // 3), or -1.
    int reg2_work_ = -1;

private:
    std::optional<vt::ScopedEnv> fake_;
};

constexpr uint32_t ERR = II_ST_OVERFLOW;  // what every instruction error unwinds with

// The century the pivot year gives the two-digit year yy of a date down to
// the day, or -1 without a pivot year.  The pivot year is read once per
// process, so the tests ask it rather than assume it.
int pivot_century(int yy) {
    // All parts begin as "none" and only the year is filled in. The century thus stays missing,
    // which is the gap the pivot year is meant to close, and month and day play no part in the
    // answer.
    univ u{};
    sd_set_none(u.sd);
    sd_part(u.sd, DP_YEAR) = static_cast<int8_t>(yy);
    u.hi = DP_YEAR;
    u.lo = DP_DAY;
    u.stype = ET_DATE_UNIV;
    // Only a return of 1 means that a century was put in, so the century part is read in that case
    // alone.
    return cv_pivot_date(ET_DATE_UNIV, &u, nullptr) == 1 ? sd_part(u.sd, DP_CENTURY) : -1;
}

// The pivot year first, while no other test of the process has read it.
// With a pivot year a date without century gets one, and the distance then
// spans the centuries: 31 Dec 49 is 2049 under the pivot 50.  Without it
// both dates would be compared from the year only.
TEST_F(DateInst, BetweenAppliesThePivotYear) {
    // This must come before the call of pivot_century(), because that call is itself a read that
    // fixes the value for the rest of the process.
    vt::ScopedEnv pivot("VORN_PIVOT_YEAR", "50");
    // The pivot is read once per process; another test may have read it
    // first without it.
    if (pivot_century(49) != 20)
        GTEST_SKIP() << "the pivot year of this process was read before this test";
    Outcome o = run(text("--491231--------"), text("19500101--------"),
                    {iiasm::DATE_BTW_MM(iiasm::U_YEARS, univ_date(7, 5), DAY)});
    ASSERT_EQ(o.r.ret, 1) << o.report;
    // The distance runs from the first date to the second, so going back gives a negative number.
    // From 31 Dec 2049 to 1 Jan 1950 it is 99 years, 11 months and 30 days, and the unfinished
    // year is dropped. Compared by year alone the dates would be one day apart, and the result 0.
    EXPECT_EQ(o.btw, -99);
}

// ---------------------------------------------------------------------------
// SET DATE.
// ---------------------------------------------------------------------------

TEST_F(DateInst, SetDateTakesTheEngineClock) {
    // SET DATE has a single operand, addressed by register 1. The second area is only a filler
    // that satisfies run().
    Outcome day = run(text("          "), text(" "), {iiasm::SET_DATE(TEXT_DAY)});
    ASSERT_EQ(day.r.ret, 1) << day.report;
    EXPECT_EQ(day.f1, "2024-03-15");
    // Century to hour: the parts below the hour are left out.
    Outcome hour = run(text(std::string(16, ' ')), text(" "), {iiasm::SET_DATE(univ_date(8, 4))});
    ASSERT_EQ(hour.r.ret, 1) << hour.report;
    EXPECT_EQ(hour.f1, "2024031512------");
}

// ---------------------------------------------------------------------------
// DATE ADD.
// ---------------------------------------------------------------------------

TEST_F(DateInst, AddAcrossMonthEndsAndLeapDays) {
    // The four values are storage type, length in bytes, a signed flag and the number of decimals.
    // This describes the 4-byte binary that le32() builds.
    const DateAmount bin4{5, 4, 1, 0};
    // Month arithmetic moves the month first and then cuts the day to the length of the new month:
    // 31 Jan plus 1 month aims at 31 Feb and ends at 29 Feb in 2024 and 28 Feb in 2023. Time
    // arithmetic carries into the date: 23:00 plus 30 hours is 53 hours, two days and 05:00, hence
    // 3 Jan. Parts outside the field's precision stay "--" in the result, also when the year
    // changes, as in "--231231" plus a day giving "--240101".
    struct Row {
        const char* name;
        std::string date;
        Inst inst;
        Bytes amount;
        std::string want;
    } rows[] = {
        {"1 month to 31 Jan 2024", "20240131--------", iiasm::DATE_ADD_MM(iiasm::U_MONTHS, bin4, DAY), le32(1),
         "20240229--------"},
        {"1 month to 31 Jan 2023", "20230131--------", iiasm::DATE_ADD_MM(iiasm::U_MONTHS, bin4, DAY), le32(1),
         "20230228--------"},
        {"1 year to 29 Feb 2024", "20240229--------", iiasm::DATE_ADD_MM(iiasm::U_YEARS, bin4, DAY), le32(1),
         "20250228--------"},
        {"-1 month from 31 Mar 2024", "20240331--------", iiasm::DATE_ADD_MM(iiasm::U_MONTHS, bin4, DAY), le32(-1),
         "20240229--------"},
        {"13 months across a year end", "20231215--------", iiasm::DATE_ADD_MM(iiasm::U_MONTHS, bin4, DAY),
         le32(13), "20250115--------"},
        {"1 century", "20240315--------", iiasm::DATE_ADD_MM(iiasm::U_CENTURIES, bin4, DAY), le32(1),
         "21240315--------"},
        {"up to January 9999", "99981215--------", iiasm::DATE_ADD_MM(iiasm::U_MONTHS, bin4, DAY), le32(1),
         "99990115--------"},
        {"1 month to a date without century", "--240131--------",
         iiasm::DATE_ADD_MM(iiasm::U_MONTHS, bin4, univ_date(7, 5)), le32(1), "--240229--------"},
        {"1 day to a date without century", "--231231--------", iiasm::DATE_ADD_DD(bin4, univ_date(7, 5)), le32(1),
         "--240101--------"},
        {"1 day to 28 Feb 2023", "20230228--------", iiasm::DATE_ADD_DD(bin4, DAY), le32(1), "20230301--------"},
        {"1 day to 28 Feb 2024", "20240228--------", iiasm::DATE_ADD_DD(bin4, DAY), le32(1), "20240229--------"},
        {"1 day to 31 Dec 2023", "20231231--------", iiasm::DATE_ADD_DD(bin4, DAY), le32(1), "20240101--------"},
        {"-1 day from 1 Mar 2024", "20240301--------", iiasm::DATE_ADD_DD(bin4, DAY), le32(-1),
         "20240229--------"},
        {"366 days through 2024", "20240101--------", iiasm::DATE_ADD_DD(bin4, DAY), le32(366),
         "20250101--------"},
        {"-365 days into 2023", "20240101--------", iiasm::DATE_ADD_DD(bin4, DAY), le32(-365),
         "20230101--------"},
        {"30 hours to 1 Jan 23:00", "2024010123000000", iiasm::DATE_ADD_TH(iiasm::U_HOURS, bin4, FULL), le32(30),
         "2024010305000000"},
        {"-20 minutes from 1 Jan 00:10", "2024010100100000", iiasm::DATE_ADD_TH(iiasm::U_MINUTES, bin4, FULL),
         le32(-20), "2023123123500000"},
        {"-1 hundredth from 1 Mar 2024 00:00", "2024030100000000",
         iiasm::DATE_ADD_TH(iiasm::U_HUNDREDTHS, bin4, FULL), le32(-1), "2024022923595999"},
        {"90 seconds to 31 Dec 23:59:00", "2023123123590000", iiasm::DATE_ADD_TH(iiasm::U_SECONDS, bin4, FULL),
         le32(90), "2024010100003000"},
        {"a day in hours on a day-precision date", "20240228--------",
         iiasm::DATE_ADD_TH(iiasm::U_HOURS, bin4, DAY), le32(24), "20240229--------"},
    };
    for (Row& row : rows) {
        Outcome o = run(text(row.date), row.amount, {row.inst});
        // A failed run ends the test at this row, since its field contents would say nothing; a
        // wrong value below is only recorded and the remaining rows still run.
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        EXPECT_EQ(o.f1, row.want) << row.name;
    }
}

// The amount may be binary of any length, packed with decimals (rounded
// half up on its size) or packed with its scale byte.
TEST_F(DateInst, AddReadsTheAmountByItsType) {
    // The form with its own scale is the packed number followed by one byte for the decimals, so 8
    // bytes of digits give an operand of length 9.
    Bytes scaled = packed(15, 8);
    scaled.push_back(1);  // 1.5
    Bytes scaled_neg = packed(-25, 8);
    scaled_neg.push_back(1);  // -2.5
    // All rows start from 15 March 2024, so the month of the result shows the amount that was
    // used. Halves move away from zero: 1.5 counts as 2 and gives May, -1.5 as -2 and gives
    // January, -2.5 as -3 and gives December 2023, while 1.4 drops to 1. The signed flag matters
    // for bytes with the top bit set: FE FF is -2 and FF is -1.
    struct Row {
        const char* name;
        DateAmount amt;
        Bytes amount;
        std::string want;
    } rows[] = {
        {"packed 1.5", {8, 8, 1, 1}, packed(15, 8), "20240515--------"},
        {"packed -1.5", {8, 8, 1, 1}, packed(-15, 8), "20240115--------"},
        {"packed 1.4", {8, 8, 1, 1}, packed(14, 8), "20240415--------"},
        {"scale byte 1.5", {12, 9, 1, 0}, scaled, "20240515--------"},
        {"scale byte -2.5", {12, 9, 1, 0}, scaled_neg, "20231215--------"},
        {"binary 2 bytes signed", {5, 2, 1, 0}, Bytes{0xFE, 0xFF}, "20240115--------"},
        {"binary 2 bytes unsigned", {5, 2, 0, 0}, Bytes{0x02, 0x00}, "20240515--------"},
        {"binary 1 byte signed", {5, 1, 1, 0}, Bytes{0xFF}, "20240215--------"},
        {"binary 1 byte unsigned", {5, 1, 0, 0}, Bytes{0x0C}, "20250315--------"},
    };
    for (Row& row : rows) {
        Outcome o = run(text("20240315--------"), row.amount, {iiasm::DATE_ADD_MM(iiasm::U_MONTHS, row.amt, DAY)});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        EXPECT_EQ(o.f1, row.want) << row.name;
    }
}

// Other storage forms go through the same arithmetic: a text date under its
// mask and a binary day number.
TEST_F(DateInst, AddOnTextAndBinaryFields) {
    // The empty braces take the defaults of DateAmount, which have to fit the four bytes of le32()
    // for this to work.
    Outcome t = run(text("2024-01-31"), le32(1), {iiasm::DATE_ADD_MM(iiasm::U_MONTHS, {}, TEXT_DAY)});
    ASSERT_EQ(t.r.ret, 1) << t.report;
    EXPECT_EQ(t.f1, "2024-02-29");

    // 1970-01-01 is day number 719159; 36 hours later is day 719160, 12:00.
    Bytes bin(8);
    // The first word of the field is the day number, the second the hundredths of a second since
    // midnight.
    put_u32(bin.data(), 0, 719159);
    put_u32(bin.data(), 4, 0);
    Outcome b = run(bin, le32(36), {iiasm::DATE_ADD_TH(iiasm::U_HOURS, {}, BIN_FULL)});
    ASSERT_EQ(b.r.ret, 1) << b.report;
    EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(b.f1.data()), 0), 719160u);
    // 36 hours are one day, which went into the day number, and 12 hours, which remain as 12 times
    // 360000, or 4320000 hundredths.
    EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(b.f1.data()), 4), 12u * 360000u);
}

// A relocated instruction runs again through its odd opcode: the block run
// twice adds twice.
TEST_F(DateInst, AddRunsAgainOnceRelocated) {
    // The second pass starts from the stored 29 Feb and not from the original 31 Jan, so it ends
    // on 29 March. One addition of 2 months would end on 31 March, which makes the expected value
    // proof of two separate additions.
    Outcome o = run(text("20240131--------"), le32(1), {iiasm::DATE_ADD_MM(iiasm::U_MONTHS, {}, DAY)}, 2);
    ASSERT_EQ(o.r.ret, 1) << o.report;
    EXPECT_EQ(o.f1, "20240329--------");
}

TEST_F(DateInst, AddOutOfRangeIsAnError) {
    Bytes zero_day(8, 0);  // day number 0, the zero date
    // The rows press on both ends of the range and on input that is no date at all. January 9999
    // is the last month that month arithmetic reaches: 15 Dec 9998 plus a month passes in the test
    // above, and one more month fails here. Two thousand million centuries exceed 32 bits once
    // turned into months, so a product that wrapped round could pass for a valid small amount.
    struct Row {
        const char* name;
        Bytes date;
        Inst inst;
        Bytes amount;
    } rows[] = {
        {"-1 day from day number 0", zero_day, iiasm::DATE_ADD_DD({}, BIN_FULL), le32(-1)},
        {"-1 hundredth from day number 0", zero_day, iiasm::DATE_ADD_TH(iiasm::U_HUNDREDTHS, {}, BIN_FULL),
         le32(-1)},
        {"months past January 9999", text("99990115--------"), iiasm::DATE_ADD_MM(iiasm::U_MONTHS, {}, DAY),
         le32(1)},
        {"months before year 0", text("00000215--------"), iiasm::DATE_ADD_MM(iiasm::U_MONTHS, {}, DAY), le32(-2)},
        {"a huge month count", text("20240115--------"), iiasm::DATE_ADD_MM(iiasm::U_CENTURIES, {}, DAY),
         le32(2000000000)},
        {"days past year 9999", text("99991231--------"), iiasm::DATE_ADD_DD({}, DAY), le32(1)},
        {"days to no date", text(std::string(16, ' ')), iiasm::DATE_ADD_DD({}, DAY), le32(1)},
        {"an unreadable date", text("20241345--------"), iiasm::DATE_ADD_DD({}, DAY), le32(1)},
    };
    for (Row& row : rows) {
        Outcome o = run(row.date, row.amount, {row.inst});
        EXPECT_EQ(o.r.ret, -1) << row.name << ": " << o.report;
        EXPECT_EQ(o.r.trap, ERR) << row.name;
        // The new date has to be checked completely before anything is stored; an instruction that
        // wrote first and failed afterwards would show up here.
        EXPECT_EQ(o.f1, str(row.date.data(), row.date.size())) << row.name << ": the field stays";
    }
}

// ---------------------------------------------------------------------------
// DATE BTW.
// ---------------------------------------------------------------------------

TEST_F(DateInst, BetweenInEveryUnit) {
    // Months, years and centuries count completed units and cut towards zero: 15 Jan to 14 Feb is
    // 0, and 15 Mar back to 14 Jan, two months and a day, is -2. Two month ends count as a full
    // month, so 31 Jan to 29 Feb is 1; but 28 Feb 2024 is not a month end, so 29 Feb 2020 to that
    // day is only 3 years. Days are complete 24-hour spans, so two hours across midnight are 0
    // days. Hours behave differently: 1.5 becomes 2 and -1.5 becomes -1, the larger neighbour each
    // time.
    struct Row {
        const char* name;
        std::string a, b;
        Inst inst;
        int64_t want;
    } rows[] = {
        {"months 31 Jan to 29 Feb, both last days", "20240131--------", "20240229--------",
         iiasm::DATE_BTW_MM(iiasm::U_MONTHS, DAY, DAY), 1},
        {"months 15 Jan to 14 Feb", "20240115--------", "20240214--------",
         iiasm::DATE_BTW_MM(iiasm::U_MONTHS, DAY, DAY), 0},
        {"months 14 Feb to 15 Jan", "20240214--------", "20240115--------",
         iiasm::DATE_BTW_MM(iiasm::U_MONTHS, DAY, DAY), 0},
        {"months 15 Mar back to 14 Jan", "20240315--------", "20240114--------",
         iiasm::DATE_BTW_MM(iiasm::U_MONTHS, DAY, DAY), -2},
        {"months 15 Jan to 15 Mar", "20240115--------", "20240315--------",
         iiasm::DATE_BTW_MM(iiasm::U_MONTHS, DAY, DAY), 2},
        {"years 29 Feb 2020 to 28 Feb 2024", "20200229--------", "20240228--------",
         iiasm::DATE_BTW_MM(iiasm::U_YEARS, DAY, DAY), 3},
        {"years 1 Jun 2024 back to 2 Jun 2021", "20240601--------", "20210602--------",
         iiasm::DATE_BTW_MM(iiasm::U_YEARS, DAY, DAY), -2},
        {"centuries", "19000101--------", "21231231--------", iiasm::DATE_BTW_MM(iiasm::U_CENTURIES, DAY, DAY), 2},
        {"days 1 Jan 23:00 to 2 Jan 01:00", "2024010123000000", "2024010201000000", iiasm::DATE_BTW_DD(FULL, FULL),
         0},
        {"days 2 Jan 01:00 back to 1 Jan 23:00", "2024010201000000", "2024010123000000",
         iiasm::DATE_BTW_DD(FULL, FULL), 0},
        {"days through February 2024", "20240101--------", "20240301--------", iiasm::DATE_BTW_DD(DAY, DAY), 60},
        {"days back through February 2024", "20240301--------", "20240101--------", iiasm::DATE_BTW_DD(DAY, DAY),
         -60},
        {"days in the common precision", "20240101--------", "2024010512000000", iiasm::DATE_BTW_DD(DAY, FULL), 4},
        {"hours 1 Jan 23:00 to 2 Jan 01:00", "2024010123000000", "2024010201000000",
         iiasm::DATE_BTW_TH(iiasm::U_HOURS, FULL, FULL), 2},
        {"hours of 90 minutes", "2024010110000000", "2024010111300000",
         iiasm::DATE_BTW_TH(iiasm::U_HOURS, FULL, FULL), 2},
        {"hours of -90 minutes", "2024010111300000", "2024010110000000",
         iiasm::DATE_BTW_TH(iiasm::U_HOURS, FULL, FULL), -1},
        {"minutes across a year end", "2023123123500000", "2024010100100000",
         iiasm::DATE_BTW_TH(iiasm::U_MINUTES, FULL, FULL), 20},
        {"hundredths", "2024010100000050", "2024010100000125",
         iiasm::DATE_BTW_TH(iiasm::U_HUNDREDTHS, FULL, FULL), 75},
        {"seconds of a leap year", "2024010100000000", "2025010100000000",
         iiasm::DATE_BTW_TH(iiasm::U_SECONDS, FULL, FULL), 366LL * 86400},
    };
    for (Row& row : rows) {
        Outcome o = run(text(row.a), text(row.b), {row.inst});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        EXPECT_EQ(o.btw, row.want) << row.name;
        // Both operands are only read. A conversion or pivot step that worked on the fields in
        // place would be noticed here and in the next check.
        EXPECT_EQ(o.f1, row.a) << row.name << ": the dates stay";
        EXPECT_EQ(o.f2, row.b) << row.name;
    }
}

// A distance needs both ends, so a blank date on either side stops the block instead of counting
// as zero. Both orders are tried because each operand is read on its own.
TEST_F(DateInst, BetweenMissingDatesIsAnError) {
    const std::string none(16, ' ');
    // The literals are wrapped in std::string so that both pairs have the same type; with a bare
    // literal the braced list would have no common element type to iterate over.
    for (const auto& [a, b] : {std::pair{none, std::string("20240101--------")},
                               std::pair{std::string("20240101--------"), none}}) {
        Outcome o = run(text(a), text(b), {iiasm::DATE_BTW_DD(DAY, DAY)});
        EXPECT_EQ(o.r.ret, -1) << "'" << a << "' to '" << b << "': " << o.report;
        EXPECT_EQ(o.r.trap, ERR);
    }
}

// ---------------------------------------------------------------------------
// SET DAY and SET MNTH.
// ---------------------------------------------------------------------------

TEST_F(DateInst, WeekdayAndMonthNames) {
    // The first argument is the number of bytes written and the second selects the three-letter
    // form. The field starts as ten X, so the rows show the exact reach of each write: with length
    // 4, "Wednesday" becomes "Wedn" and six X remain, while a short name is padded with blanks up
    // to the length. A missing or zero date is no error here and blanks the field. The row without
    // a century tells 2024 from 1924, when 2 January was a Wednesday.
    struct Row {
        const char* name;
        std::string date;
        Inst inst;
        std::string want;
    } rows[] = {
        {"1 Jan 2024 is a Monday", "20240101--------", iiasm::SET_DAY(10, 0, DAY), "Monday    "},
        {"three letters", "20240101--------", iiasm::SET_DAY(10, 1, DAY), "Mon       "},
        {"29 Feb 2024 is a Thursday", "20240229--------", iiasm::SET_DAY(10, 0, DAY), "Thursday  "},
        {"1 Mar 2024 is a Friday", "20240301--------", iiasm::SET_DAY(10, 0, DAY), "Friday    "},
        {"17 Mar 2024 is a Sunday", "20240317--------", iiasm::SET_DAY(10, 0, DAY), "Sunday    "},
        {"31 Dec 1999 is a Friday", "19991231--------", iiasm::SET_DAY(10, 0, DAY), "Friday    "},
        {"a date without century is in the current one", "--240102--------", iiasm::SET_DAY(10, 0, univ_date(7, 5)),
         "Tuesday   "},
        {"no date leaves the field blank", std::string(16, ' '), iiasm::SET_DAY(10, 0, DAY), "          "},
        {"the zero date leaves the field blank", "0000000000000000", iiasm::SET_DAY(10, 0, FULL), "          "},
        {"a name cut to a short field", "20240103--------", iiasm::SET_DAY(4, 0, DAY), "WednXXXXXX"},
        {"February", "20240210--------", iiasm::SET_MNTH(10, 0, DAY), "February  "},
        {"three-letter month", "20240910--------", iiasm::SET_MNTH(10, 1, DAY), "Sep       "},
        {"September in five places", "20240910--------", iiasm::SET_MNTH(5, 0, DAY), "SepteXXXXX"},
        {"month of a date without century", "--241210--------", iiasm::SET_MNTH(10, 0, univ_date(7, 5)),
         "December  "},
        {"month of no date", std::string(16, ' '), iiasm::SET_MNTH(10, 0, DAY), "          "},
    };
    for (Row& row : rows) {
        Outcome o = run(text("XXXXXXXXXX"), text(row.date), {row.inst});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        EXPECT_EQ(o.f1, row.want) << row.name;
    }
}

// ---------------------------------------------------------------------------
// Conversions.
// ---------------------------------------------------------------------------

// Date to number: the parts from the century to the lowest as digit pairs,
// in register work area 1, addressed by register 2.
TEST_F(DateInst, DateToNumber) {
    // A two-digit year takes its century from the pivot year when there is
    // one.
    const int century = pivot_century(24);
    // With century 20 this is 20 * 1000000 + 240315 = 20240315. Without a pivot year the number
    // has only the six digits of year, month and day.
    const int64_t short_year = century >= 0 ? century * 1000000LL + 240315 : 240315;
    // The two empty values stay apart as numbers: the zero date becomes 0 and a missing date
    // becomes -1, which no real date can produce.
    struct Row {
        const char* name;
        std::string date;
        DatOpnd d;
        int64_t want;
    } rows[] = {
        {"day precision", "20240315--------", DAY, 20240315},
        {"full precision", "2024031512345678", FULL, 2024031512345678LL},
        {"without century", "--240315--------", univ_date(7, 5), short_year},
        {"the zero date", "0000000000000000", FULL, 0},
        {"no date", std::string(16, ' '), DAY, -1},
    };
    for (Row& row : rows) {
        Outcome o = run(text(" "), text(row.date), {iiasm::DATE_ADD_YY(row.d)});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        // Index 0 is work area 1. This is checked before the value, because the next lines read
        // that area directly and would otherwise see contents that register 2 doesn't address.
        ASSERT_EQ(reg2_work_, 0) << row.name;
        EXPECT_EQ(state_.reg_len[1], 16) << row.name;
        EXPECT_EQ(static_cast<int64_t>(packed_value(state_.work[0], 16)), row.want) << row.name;
    }
}

// Number to date: the number's digit pairs line up with the target's
// parts from its lowest part up.
TEST_F(DateInst, NumberToDate) {
    // If the scale of 2 were applied, the number would shrink to 202403.15 and no longer line up
    // with century, year, month and day.
    Bytes scaled = packed(20240315, 8);
    scaled.push_back(2);  // the scale is not applied
    // Pairs are taken from the right: in 20240315 the 15 is the day, 03 the month, 24 the year and
    // 20 the century. Month and day are cut to the largest valid value, so 20230231 becomes 28 Feb
    // and month 15 becomes 12. The bytes 0F 27 are 9999, which gives month 99 and day 99 and ends
    // as 12 and 31. Zero fills all sixteen places with zeros, even in a day-precision field, and
    // any negative number here gives a blank date.
    struct Row {
        const char* name;
        uint8_t type, sgn, len;
        Bytes num;
        DatOpnd d;
        std::string want;
    } rows[] = {
        {"binary into a day-precision date", 5, 1, 4, le32(20240315), DAY, "20240315--------"},
        {"unsigned binary", 5, 0, 4, le32(20240315), DAY, "20240315--------"},
        {"packed", 8, 1, 8, packed(20240315, 8), DAY, "20240315--------"},
        {"packed with a scale byte", 12, 1, 9, scaled, DAY, "20240315--------"},
        {"full precision", 8, 1, 16, packed(2024031512345678LL, 16), FULL, "2024031512345678"},
        {"a day beyond the month is clamped", 5, 1, 4, le32(20230231), DAY, "20230228--------"},
        {"a month beyond 12 is clamped", 5, 1, 4, le32(20231505), DAY, "20231205--------"},
        {"zero is the zero date", 5, 1, 4, le32(0), DAY, "0000000000000000"},
        {"a negative binary is no date", 5, 1, 4, le32(-5), DAY, std::string(16, ' ')},
        {"a negative packed is no date", 8, 1, 8, packed(-20240315, 8), DAY, std::string(16, ' ')},
        {"a short binary, clamped", 5, 0, 2, Bytes{0x0F, 0x27}, univ_date(6, 5), "----1231--------"},
    };
    for (Row& row : rows) {
        Outcome o = run(text("XXXXXXXXXXXXXXXX"), row.num, {iiasm::DATE_BTW_YY(row.type, row.sgn, row.len, row.d)});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        EXPECT_EQ(o.f1, row.want) << row.name;
    }
    // More digits than the date's parts hold.
    Outcome o = run(text("XXXXXXXXXXXXXXXX"), le32(2024031500), {iiasm::DATE_BTW_YY(5, 1, 4, DAY)});
    // 2024031500 still fits a signed 32-bit integer but has ten digits, and century to day takes
    // only eight. Excess digits are an error, unlike an oversized month or day, which is clamped.
    EXPECT_EQ(o.r.ret, -1) << o.report;
    EXPECT_EQ(o.r.trap, ERR);
    EXPECT_EQ(o.f1, "XXXXXXXXXXXXXXXX");
}

TEST_F(DateInst, NumberToDateRefusesForeignNumbers) {
    // One row has a known type with a length it doesn't support, the other a type that is no
    // number here. Each must be refused with its own message.
    struct Row {
        uint8_t type, len;
        const char* text;
    } rows[] = {
        {5, 3, "inst_num_to_date() - bad num len"},
        {1, 4, "inst_num_to_date() - bad num type"},
    };
    for (const Row& row : rows) {
        Outcome o;
        const Inst inst = iiasm::DATE_BTW_YY(row.type, 1, row.len, DAY);
        // The lambda runs the block while its reports are collected. The outcome is declared
        // outside so that the result and the field can still be checked afterwards.
        std::string out = vt::reports([&] { o = run(text(std::string(16, ' ')), le32(1), {inst}); });
        EXPECT_NE(out.find(row.text), std::string::npos) << row.text << ": " << out;
        EXPECT_NE(o.r.ret, 1) << row.text;
        EXPECT_EQ(o.f1, std::string(16, ' ')) << row.text;
    }
}

// Logic to date and back.
TEST_F(DateInst, DatesAndLogicValues) {
    // In the binary form eight FF bytes mean no date and eight zero bytes the zero date. The third
    // value is an ordinary date, day number 719159.
    Bytes none(8, 0xFF), zero(8, 0), day(8, 0);
    put_u32(day.data(), 0, 719159);
    // The conversion keeps three states: blank for no date, '0' for the zero date and '1' for a
    // real one.
    struct ToLog {
        const char* name;
        Bytes date;
        char want;
    } to_log[] = {{"no date", none, ' '}, {"the zero date", zero, '0'}, {"1 Jan 1970", day, '1'}};
    for (ToLog& row : to_log) {
        Outcome o = run(text("X"), row.date, {iiasm::DATE_BTW_CC(BIN_FULL)});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        EXPECT_EQ(o.f1, std::string(1, row.want)) << row.name;
    }
    // A true value has no date of its own, so each of the four parts is set to 1, giving century
    // 01, year 01, 1 January. 'Y' gives the same date as '1', so converting back can only return
    // '1'.
    struct FromLog {
        char c;
        std::string want;
    } from_log[] = {
        {' ', std::string(16, ' ')}, {'0', "0000000000000000"}, {'1', "01010101--------"}, {'Y', "01010101--------"}};
    for (FromLog& row : from_log) {
        Outcome o = run(text("XXXXXXXXXXXXXXXX"), Bytes{uint8_t(row.c)}, {iiasm::DATE_BTW_NN(DAY)});
        ASSERT_EQ(o.r.ret, 1) << "'" << row.c << "': " << o.report;
        EXPECT_EQ(o.f1, row.want) << "'" << row.c << "'";
    }
}

// The first argument of the instruction is the length of the source text, and the descriptor
// belongs to the target. Blank text is accepted as no date, whereas month 13 with day 45 is
// refused and, unlike numbers, not clamped.
TEST_F(DateInst, UniversalTextToDate) {
    Outcome o = run(text("XXXXXXXXXX"), text("20240315--------"), {iiasm::DATE_BTW_HH(16, TEXT_DAY)});
    ASSERT_EQ(o.r.ret, 1) << o.report;
    EXPECT_EQ(o.f1, "2024-03-15");
    // A text of the time parts into a day date: the parts outside the
    // target's precision are dropped.
    o = run(text("XXXXXXXXXX"), text("2024031512345678"), {iiasm::DATE_BTW_HH(16, TEXT_DAY)});
    ASSERT_EQ(o.r.ret, 1) << o.report;
    EXPECT_EQ(o.f1, "2024-03-15");
    // A short text counts as padded with blanks.
    o = run(text("XXXXXXXXXXXXXXXX"), text("20240315"), {iiasm::DATE_BTW_HH(8, FULL)});
    ASSERT_EQ(o.r.ret, 1) << o.report;
    EXPECT_EQ(o.f1, "20240315--------");
    o = run(text("XXXXXXXXXX"), text(std::string(16, ' ')), {iiasm::DATE_BTW_HH(16, TEXT_DAY)});
    ASSERT_EQ(o.r.ret, 1) << o.report;
    EXPECT_EQ(o.f1, "          ");
    // A text that is not a valid date.
    o = run(text("XXXXXXXXXX"), text("20241345--------"), {iiasm::DATE_BTW_HH(16, TEXT_DAY)});
    EXPECT_EQ(o.r.ret, -1) << o.report;
    EXPECT_EQ(o.f1, "XXXXXXXXXX");
}

// Only the parts within the source's precision are taken over; the rest comes from the target,
// which is therefore both read and written. Copying 2024-03-15 over 2023111110203040 keeps the
// time 10:20:30.40. A blank target has nothing to keep, so a time alone gets the year of the fixed
// clock and 1 January. A day 31 placed into February 2024 becomes 29, and a blank source clears
// the whole target.
TEST_F(DateInst, DateToDateKeepsTheTargetsOtherParts) {
    struct Row {
        const char* name;
        std::string target;
        DatOpnd t;
        Bytes source;
        DatOpnd s;
        std::string want;
    } rows[] = {
        {"the day parts replace the target's", "2023111110203040", FULL, text("2024-03-15"), TEXT_DAY,
         "2024031510203040"},
        {"a target without a date starts from the current year", std::string(16, ' '), FULL,
         text("--------10203040"), univ_date(4, 1), "2024010110203040"},
        {"a day alone is clamped to the target's month", "20240215--------", DAY, text("------31--------"),
         univ_date(5, 5), "20240229--------"},
        {"no date gives no date", "20240215--------", DAY, text(std::string(16, ' ')), DAY, std::string(16, ' ')},
    };
    for (Row& row : rows) {
        // The target's descriptor comes first and goes with register 1, the source's second and
        // with register 2. Swapping them would read each field under the wrong layout.
        Outcome o = run(text(row.target), row.source, {iiasm::DATE_BTW_SS(row.t, row.s)});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        EXPECT_EQ(o.f1, row.want) << row.name;
    }
}

// Date to universal text in register work area 2, addressed by register 2.
TEST_F(DateInst, DateToUniversalText) {
    // The result covers all parts from century to hundredths. The time parts that a day date lacks
    // come out as "00" here, not as the "--" of a universal field, and a missing date is sixteen
    // blanks.
    struct Row {
        const char* name;
        Bytes date;
        DatOpnd d;
        std::string want;
    } rows[] = {
        {"a text date", text("2024-03-15"), TEXT_DAY, "2024031500000000"},
        {"no date", text("          "), TEXT_DAY, std::string(16, ' ')},
        {"the zero date", Bytes(8, 0), BIN_FULL, "0000000000000000"},
    };
    for (Row& row : rows) {
        Outcome o = run(text(" "), row.date, {iiasm::DATE_TO_ALP(row.d)});
        ASSERT_EQ(o.r.ret, 1) << row.name << ": " << o.report;
        // Index 1 is work area 2, a different one from the area that the conversion to a number
        // uses.
        ASSERT_EQ(reg2_work_, 1) << row.name;
        EXPECT_EQ(state_.reg_len[1], 16) << row.name;
        EXPECT_EQ(str(state_.work[1], 16), row.want) << row.name;
    }
}

// A length operand too small for the mask it announces: the record is
// refused before anything in it runs.
TEST_F(DateInst, LengthMustHoldTheMasks) {
    Inst bad = iiasm::DATE_ADD_MM(iiasm::U_MONTHS, {}, TEXT_DAY);
    // Offset 4 holds the length operand. The fixed part of this instruction takes 48 bytes, so 58
    // leaves 10 bytes for a 14-byte mask, and the mask would reach beyond the end of the record.
    // Only the length is altered; the announced mask length and the mask itself remain as encoded.
    bad.u16(4, 48 + 10);  // the mask is 14 bytes
    Outcome o;
    std::string out = vt::reports([&] { o = run(text("2024-01-31"), le32(1), {bad}); });
    EXPECT_NE(o.r.ret, 1) << o.report;
    // Any report will do, as the wording isn't fixed by this test. What counts is that the refusal
    // is reported and, in the next check, that the date is still 31 January.
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(o.f1, "2024-01-31");
}

}  // namespace
