// Dates in their binary and universal stored forms.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "foundation/com.h"
#include "tests/values/date_helpers.h"
#include "values/cv.h"

namespace {

using vt::show;
std_date make(int cc, int yy, int mm, int dd, int h = -1, int mi = -1, int s = -1, int th = -1) {
    return vt::make_date(cc, yy, mm, dd, h, mi, s, th);
}

univ bin_univ(uint8_t* data, uint16_t len, uint8_t stype, uint8_t hi = 8, uint8_t lo = 1) {
    univ u;
    u.data = data;
    u.len = len;
    u.stype = stype;
    u.hi = hi;
    u.lo = lo;
    return u;
}

int decode_days(uint32_t d, std_date* out) {
    uint8_t b[4];
    std::memcpy(b, &d, 4);
    univ u = bin_univ(b, 4, DT_BIN_DAYS, 8, 5);
    int r = cv_ntos_date(&u);
    *out = u.sd;
    return r;
}

uint32_t encode_days(const std_date& d) {
    uint8_t b[4];
    univ u = bin_univ(b, 4, DT_BIN_DAYS, 8, 5);
    u.sd = d;
    EXPECT_EQ(cv_ston_date(&u), 1);
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

TEST(BinaryDate, DayNumbersOfTheCount) {
    struct Row {
        const char* name;
        uint32_t day;
        int cc, yy, mm, dd;
        uint32_t encoded;  // what the count gives the date back
    } rows[] = {
        {"1970-01-01", 719159, 19, 70, 1, 1, 719159},  {"1999-12-31", 730115, 19, 99, 12, 31, 730115},
        {"2000-01-01", 730116, 20, 0, 1, 1, 730116},   {"2000-02-29", 730175, 20, 0, 2, 29, 730175},
        {"2099-12-31", 766640, 20, 99, 12, 31, 766640}, {"2026-12-21", 739967, 20, 26, 12, 21, 739967},
        // Two of the decoded numbers stand where the count's century years
        // end: the count itself gives these dates the next number.
        {"1801-01-01", 657432, 18, 1, 1, 1, 657433},   {"1901-01-01", 693956, 19, 1, 1, 1, 693957},
    };
    for (const Row& r : rows) {
        std_date d;
        ASSERT_EQ(decode_days(r.day, &d), 1) << r.name;
        EXPECT_EQ(show(d), show(make(r.cc, r.yy, r.mm, r.dd))) << r.name;
        EXPECT_EQ(encode_days(make(r.cc, r.yy, r.mm, r.dd)), r.encoded) << r.name;
    }
}

TEST(BinaryDate, CenturyYearsOfTheCount) {
    // The count gives 2100-01-01 the number of 2099-12-31 and runs 2100 over
    // 366 numbers: the 366th decodes to day 366 of a common year, no date.
    EXPECT_EQ(encode_days(make(21, 0, 1, 1)), 766640u);
    std_date d;
    EXPECT_EQ(decode_days(766640 + 365, &d), 0);
}

TEST(BinaryDate, RoundTripOverManyDays) {
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<uint32_t> pick(693957, 766639);  // 1901-01-02 .. 2099-12-30
    for (int i = 0; i < 20000; ++i) {
        uint32_t day = pick(rng);
        std_date d;
        ASSERT_EQ(decode_days(day, &d), 1) << "seed 20261221 day " << day;
        ASSERT_EQ(encode_days(d), day) << "seed 20261221 day " << day << " " << show(d);
    }
}

// A date's parts run from 1 (hundredths) to 8 (century), the high one not
// below the low one: a block that says otherwise (a damaged module's) reads
// and writes no date, whatever its storage.
TEST(BinaryDate, PartsBeyondTheCenturyConvertNothing) {
    const std::pair<uint8_t, uint8_t> parts[] = {{9, 1}, {255, 5}, {5, 6}};
    for (const auto& [hi, lo] : parts)
        for (uint8_t stype : {DT_BIN_DAYS, DT_BIN_ORD, DT_UNIVERSAL}) {
            SCOPED_TRACE(std::to_string(hi) + "/" + std::to_string(lo) + " type " + std::to_string(stype));
            uint8_t b[16] = {};
            univ u = bin_univ(b, 8, stype, hi, lo);
            EXPECT_EQ(cv_ntos_date(&u), 0);
            u = bin_univ(b, 8, stype, hi, lo);
            u.sd = make(20, 1, 7, 9);
            EXPECT_EQ(cv_ston_date(&u), 0);
        }
}

TEST(BinaryDate, DateAndTimeWords) {
    uint8_t b[8];
    univ u = bin_univ(b, 8, DT_BIN_DAYS);
    u.sd = make(20, 1, 7, 9, 14, 30, 5, 7);
    ASSERT_EQ(cv_ston_date(&u), 1);
    uint32_t w[2];
    std::memcpy(w, b, 8);
    EXPECT_EQ(w[1], ((14u * 60 + 30) * 60 + 5) * 100 + 7);
    univ back = bin_univ(b, 8, DT_BIN_DAYS);
    ASSERT_EQ(cv_ntos_date(&back), 1);
    EXPECT_EQ(show(back.sd), show(u.sd));

    // A first word of all ones is no date, whatever the second holds.
    w[0] = 0xFFFFFFFF;
    w[1] = 12345;
    std::memcpy(b, w, 8);
    univ none = bin_univ(b, 8, DT_BIN_DAYS);
    ASSERT_EQ(cv_ntos_date(&none), 1);
    EXPECT_TRUE(sd_is_none(none.sd));

    // Zero words are the zero date; a time of 24 hours or more is refused.
    w[0] = 0;
    w[1] = 0;
    std::memcpy(b, w, 8);
    univ zero = bin_univ(b, 8, DT_BIN_DAYS);
    ASSERT_EQ(cv_ntos_date(&zero), 1);
    EXPECT_TRUE(sd_is_zero(zero.sd));
    w[0] = 730116;
    w[1] = 24u * 3600 * 100;
    std::memcpy(b, w, 8);
    univ late = bin_univ(b, 8, DT_BIN_DAYS);
    EXPECT_EQ(cv_ntos_date(&late), 0);
}

TEST(BinaryDate, TimeOnlyFieldAndOrdinalForm) {
    uint8_t b[4];
    univ t = bin_univ(b, 4, DT_BIN_DAYS, 4, 1);
    t.sd = make(-1, -1, -1, -1, 23, 59, 59, 99);
    ASSERT_EQ(cv_ston_date(&t), 1);
    uint32_t w;
    std::memcpy(&w, b, 4);
    EXPECT_EQ(w, 8639999u);

    univ o = bin_univ(b, 4, DT_BIN_ORD, 8, 5);
    o.sd = make(20, 24, 3, 1);
    ASSERT_EQ(cv_ston_date(&o), 1);
    std::memcpy(&w, b, 4);
    EXPECT_EQ(w, 2024061u);  // 2024, day 61 (a leap year)
    univ back = bin_univ(b, 4, DT_BIN_ORD, 8, 5);
    ASSERT_EQ(cv_ntos_date(&back), 1);
    EXPECT_EQ(show(back.sd), show(make(20, 24, 3, 1)));
}

// A binary field too short for one word is never written past, whatever
// the precision asks for, and is not read as a date either.
TEST(BinaryDate, ShortFieldIsNeverWrittenPast) {
    for (uint16_t len : {0, 1, 2, 3}) {
        for (auto [hi, lo] : {std::pair{8, 5}, std::pair{4, 1}, std::pair{8, 1}}) {
            uint8_t b[8];
            std::memset(b, 0xA5, sizeof b);
            univ u = bin_univ(b, len, DT_BIN_DAYS, static_cast<uint8_t>(hi), static_cast<uint8_t>(lo));
            u.sd = make(20, 26, 12, 21, 13, 5, 0, 0);
            EXPECT_EQ(cv_ston_date(&u), 0) << "length " << len << " parts " << hi << "-" << lo;
            for (std::size_t i = len; i < sizeof b; ++i)
                ASSERT_EQ(b[i], 0xA5) << "length " << len << " parts " << hi << "-" << lo << " byte " << i;
        }
    }
    // A field of 4 to 7 bytes holds one word: the second is never written.
    for (uint16_t len : {4, 5, 7}) {
        uint8_t b[8];
        std::memset(b, 0xA5, sizeof b);
        univ u = bin_univ(b, len, DT_BIN_DAYS, 8, 1);
        u.sd = make(20, 26, 12, 21, 13, 5, 0, 0);
        EXPECT_EQ(cv_ston_date(&u), 1) << "length " << len;
        uint32_t w;
        std::memcpy(&w, b, 4);
        EXPECT_EQ(w, 739967u) << "length " << len;
        for (std::size_t i = 4; i < sizeof b; ++i)
            ASSERT_EQ(b[i], 0xA5) << "length " << len << " byte " << i;
    }
}

univ univ_text(const char* text) {
    static uint8_t buf[32];
    std::memset(buf, 0, sizeof buf);
    std::size_t n = std::strlen(text);
    std::memcpy(buf, text, n);
    univ u;
    u.data = buf;
    u.len = static_cast<uint16_t>(n);
    u.stype = DT_UNIVERSAL;
    return u;
}

TEST(UniversalDate, Reading) {
    struct Row {
        const char* text;
        int result;
        std_date expect;
        int hi, lo;
    } rows[] = {
        {"2026122114300507", 1, make(20, 26, 12, 21, 14, 30, 5, 7), 8, 1},
        {"20261221", 1, make(20, 26, 12, 21), 8, 5},             // shorter: blank-padded
        {"20261221--------", 1, make(20, 26, 12, 21), 8, 5},
        {"20261221hhmmssth", 1, make(20, 26, 12, 21), 8, 5},     // placeholder letters
        {"20261221HHnn----", 1, make(20, 26, 12, 21), 8, 5},     // any case; "nn" for minutes
        {"----122114300507", 1, make(-1, -1, 12, 21, 14, 30, 5, 7), 6, 1},
        {"20240230--------", 0, make(20, 24, 2, 29), 8, 5},      // day clamped to the month
        {"20261321--------", 0, make(20, 26, 12, 21), 8, 5},     // month clamped
        {"2026122125------", 0, make(20, 26, 12, 21, 23), 8, 4}, // hour clamped
        {"2026x221--------", 0, make(20, 26, 2, 21), 8, 8},      // irregular pair keeps its digit
    };
    for (const Row& r : rows) {
        univ u = univ_text(r.text);
        EXPECT_EQ(cv_ntos_date(&u), r.result) << r.text;
        EXPECT_EQ(show(u.sd), show(r.expect)) << r.text;
        if (r.result == 1) {
            EXPECT_EQ(u.hi, r.hi) << r.text;
            EXPECT_EQ(u.lo, r.lo) << r.text;
        }
    }
}

TEST(UniversalDate, NoDateAndZeroDate) {
    univ blank = univ_text("                ");
    EXPECT_EQ(cv_ntos_date(&blank), 1);
    EXPECT_TRUE(sd_is_none(blank.sd));
    EXPECT_EQ(blank.hi, 8);
    EXPECT_EQ(blank.lo, 1);
    univ zero = univ_text("0000000000000000");
    EXPECT_EQ(cv_ntos_date(&zero), 1);
    EXPECT_TRUE(sd_is_zero(zero.sd));
}

TEST(UniversalDate, Writing) {
    uint8_t buf[16];
    univ u;
    u.data = buf;
    u.len = 16;
    u.stype = DT_UNIVERSAL;
    u.hi = 8;
    u.lo = 5;
    u.sd = make(20, 26, 12, 21);
    ASSERT_EQ(cv_ston_date(&u), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), "20261221--------");
    sd_set_none(u.sd);
    ASSERT_EQ(cv_ston_date(&u), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), std::string(16, ' '));
    std::memset(u.sd.v, 0, 8);
    ASSERT_EQ(cv_ston_date(&u), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 16), std::string(16, '0'));
}

}  // namespace
