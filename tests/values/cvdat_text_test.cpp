// Dates as digit text, packed decimals and displayed text; the pivot years;
// the date kind of the conversion blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/macros.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"
#include "tests/values/date_helpers.h"
#include "values/cv.h"

namespace {

using vt::show;
// Writes dates into text, packed, binary and universal fields and reads them back, then repeats
// this through the conversion blocks. Field compiles a mask and owns the bytes its descriptor
// points to; DateBlock does the same for a block compiled by set_cnv_dat, with a stored value on
// one side and a displayed text on the other. A part of -1 is absent, which differs from a part of
// 0. The pivot cases start this program again as a child with other environment variables and
// compare the lines it prints, because the settings are read once per process.
std_date make(int cc, int yy, int mm, int dd, int h = -1, int mi = -1, int s = -1, int th = -1) {
    return vt::make_date(cc, yy, mm, dd, h, mi, s, th);
}

// No date at all, which is a legal value: it reads and writes with result 1 and shows as blanks
// or, in entry, as placeholders.
std_date none() {
    std_date d;
    sd_set_none(d);
    return d;
}

// All eight parts are 0, the time included. It is a value of its own, shown as "0000-00-00", and
// must not be mixed up with no date.
std_date zero() { return make(0, 0, 0, 0, 0, 0, 0, 0); }

// A date whose parts could not be converted; writing it gives question marks in place of each
// part.
std_date bad() {
    std_date d;
    std::memset(d.v, static_cast<uint8_t>(SD_BAD), 8);
    return d;
}

// A field under a compiled mask.  The descriptor keeps the precision it was
// asked for (as a conversion block does), whatever the compile made of it.
struct Field {
    // The descriptor points into this array, so it has to live as long as the descriptor and must
    // not move.
    char mask[60];
    std::vector<uint8_t> buf;
    univ u;
    // The compiler's result, 0 when the mask did not compile. Tests check it before they trust
    // what the field writes.
    uint32_t length = 0;
    int compiled_hi = 0, compiled_lo = 0;

    // The compile narrows the precision in the descriptor, so its result is saved in compiled_hi
    // and compiled_lo before the asked values are put back. The buffer is sized last, because its
    // length is what the compile returns.
    Field(const char* m, int hi, int lo, int stype) {
        std::memset(mask, ' ', sizeof mask);
        std::memcpy(mask, m, std::strlen(m));
        u.mask = reinterpret_cast<uint8_t*>(mask);
        u.mask_len = static_cast<uint32_t>(std::strlen(m));
        u.hi = static_cast<uint8_t>(hi);
        u.lo = static_cast<uint8_t>(lo);
        u.stype = static_cast<uint8_t>(stype);
        u.h24 = 1;
        length = cv_cmpl_date_msk(&u);
        compiled_hi = u.hi;
        compiled_lo = u.lo;
        u.hi = static_cast<uint8_t>(hi);
        u.lo = static_cast<uint8_t>(lo);
        resize(length);
    }
    // A copy would keep descriptor pointers into the mask and buffer of the original, so copying
    // is ruled out.
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    // At least one byte is kept so that data() points to real storage for an empty field, while
    // the descriptor still says 0. The pointer is set again each time because assign may move the
    // bytes.
    void resize(std::size_t n) {
        buf.assign(n == 0 ? 1 : n, 0);
        u.data = buf.data();
        u.len = static_cast<uint16_t>(n);
    }
    // Both flags are set on each call, so nothing is left over from an earlier read or write. With
    // neither given, the stored form is written.
    int write(const std_date& d, int display = 0, int entry = 0) {
        u.sd = d;
        u.display = static_cast<uint8_t>(display);
        u.entry = static_cast<uint8_t>(entry);
        return cv_ston_date(&u);
    }
    std::string text() const { return std::string(reinterpret_cast<const char*>(buf.data()), u.len); }
    // The result of the write is not looked at here; a failure shows only through the text that
    // comes back.
    std::string shown(const std_date& d, int display = 1, int entry = 0) {
        write(d, display, entry);
        return text();
    }
    int read(std_date* out, int display = 0, int entry = 0) {
        u.display = static_cast<uint8_t>(display);
        u.entry = static_cast<uint8_t>(entry);
        // The parts are filled with 0x55 first, so one that the reading fails to set shows up as
        // 85 and not as a value left by the write before.
        std::memset(u.sd.v, 0x55, 8);
        int r = cv_ntos_date(&u);
        *out = u.sd;
        return r;
    }
    // The field takes the length of the text and not of the mask. That allows rows such as
    // "01/05/99x", nine characters under a mask of eight.
    int read_text(const std::string& t, std_date* out, int display = 0, int entry = 0) {
        resize(t.size());
        std::memcpy(buf.data(), t.data(), t.size());
        return read(out, display, entry);
    }
    void set_bytes(const std::vector<uint8_t>& b) {
        resize(b.size());
        std::memcpy(buf.data(), b.data(), b.size());
    }
};

std::string rtrim(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// The 400-year rule comes first: 2000 is a leap year although it divides by 100, while 2100 is
// not.
bool leap(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

// Every day from 1901-01-01 to 2099-12-31, with a time that changes from day to day.
template <typename F>
void each_day(F&& f) {
    static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Counts the days from 0 and goes to the callback as its last argument. The range has 72684
    // days, 199 years of 365 plus 49 leap days, so the last value is 72683.
    int n = 0;
    for (int y = 1901; y <= 2099; ++y)
        for (int m = 1; m <= 12; ++m) {
            int len = mdays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
            for (int d = 1; d <= len; ++d, ++n)
                f(y, m, d, n);
        }
}

// Each form is compiled once and its field is then used again for the whole range, written and
// read back under the same descriptor.
TEST(DateForms, EveryDayOfTwoCenturiesRoundTripsThroughEveryForm) {
    struct Form {
        const char* name;
        const char* mask;
        // The request is the type handed to the compiler and stype the one it must settle on:
        // DT_TEXT_REQ with a day of year in the mask has to become DT_TEXT_DOY.
        int hi, lo, request, stype;
    } forms[] = {
        {"text", "06/05/0807", 8, 5, DT_TEXT_REQ, DT_TEXT},
        {"text with day of year", "0807.555", 8, 5, DT_TEXT_REQ, DT_TEXT_DOY},
        {"binary ordinal", "0807-06-05", 8, 5, DT_BIN_ORD, DT_BIN_ORD},
        {"binary day number", "0807-06-05", 8, 5, DT_BIN_REQ, DT_BIN_DAYS},
        {"packed with day of year", "0807005", 8, 5, DT_PD_REQ, DT_PD_DOY},
        {"packed", "08070605", 8, 5, DT_PD_REQ, DT_PD},
        {"universal", "0807060504030201", 8, 5, DT_UNIVERSAL, DT_UNIVERSAL},
        {"text and time", "06/05/0807 44:03:02.11", 8, 1, DT_TEXT_REQ, DT_TEXT},
        {"text with day of year and time", "0807.555 04:03:02.01", 8, 1, DT_TEXT_REQ, DT_TEXT_DOY},
        {"binary ordinal and time", "0807-06-05 04:03:02.01", 8, 1, DT_BIN_ORD, DT_BIN_ORD},
        {"binary day number and time", "0807-06-05 04:03:02.01", 8, 1, DT_BIN_REQ, DT_BIN_DAYS},
        {"packed with day of year and time", "0807005 04:03:02.01", 8, 1, DT_PD_REQ, DT_PD_DOY},
        {"packed and time", "0807060504030201", 8, 1, DT_PD_REQ, DT_PD},
        {"universal and time", "0807060504030201", 8, 1, DT_UNIVERSAL, DT_UNIVERSAL},
    };
    for (const Form& f : forms) {
        Field fld(f.mask, f.hi, f.lo, f.request);
        // These checks come before the loop because a mask that lost a part would make each day
        // fail for the same reason.
        ASSERT_NE(fld.length, 0u) << f.name;
        ASSERT_EQ(fld.u.stype, f.stype) << f.name;
        ASSERT_EQ(fld.compiled_hi, f.hi) << f.name;
        ASSERT_EQ(fld.compiled_lo, f.lo) << f.name;
        int failures = 0;
        each_day([&](int y, int m, int d, int n) {
            // The divisors differ so that the time parts move apart from one another. Day count
            // 100 gives hour 4, minute 40, second 14 and hundredth 0. Forms without a time leave
            // those parts at -1, as the reading does.
            std_date in = f.lo == 1 ? make(y / 100, y % 100, m, d, n % 24, n % 60, n / 7 % 60, n % 100)
                                    : make(y / 100, y % 100, m, d);
            // Stops after four failures for a form; a broken form would otherwise report tens of
            // thousands of days.
            if (failures > 3)
                return;
            fld.write(in);
            std_date back;
            int r = fld.read(&back);
            if (r != 1 || show(back) != show(in)) {
                ++failures;
                ADD_FAILURE() << f.name << ": " << y << "-" << m << "-" << d << " stored as [" << fld.text()
                              << "] read back " << r << " " << show(back);
            }
        });
    }
}

// The mask has no century, so a good result has -1 there. Ranges are still checked: 02/29 passes
// for year 04 and fails for 01. Zeros are accepted only when the whole date is zero, "00/05/99" is
// refused. A part may be blank-padded on either side or hold its placeholder letters, which makes
// it absent.
TEST(TextDate, ReadingUnderAMonthDayYearMask) {
    struct Row {
        const char* text;
        int result;
        std_date expect;
    } rows[] = {
        {"12/21/26", 1, make(-1, 26, 12, 21)},
        {"13/45/99", 0, {}},
        {"02/29/01", 0, {}},
        {"02/29/04", 1, make(-1, 4, 2, 29)},
        {"04/31/99", 0, {}},
        {"00/05/99", 0, {}},
        {"01/00/99", 0, {}},
        {"00/00/00", 1, zero()},
        {"        ", 1, none()},
        {"MM/DD/YY", 1, none()},
        {"MM/05/99", 1, make(-1, 99, -1, 5)},  // one part left out
        {" 1/ 5/99", 1, make(-1, 99, 1, 5)},
        {"1 /5 /99", 1, make(-1, 99, 1, 5)},
        {"1a/05/99", 0, {}},
        {"mm/05/99", 0, {}},                   // placeholders exactly as the common area has them
        {"01-05-99", 0, {}},
        {"01/05/99x", 0, {}},
        {"01/05/99 ", 1, make(-1, 99, 1, 5)},
    };
    Field f("06/05/77", 7, 5, DT_TEXT_REQ);
    for (const Row& r : rows) {
        std_date d;
        EXPECT_EQ(f.read_text(r.text, &d), r.result) << r.text;
        // The parts are compared only after a successful reading; the refused rows hold no
        // expectation for them.
        if (r.result == 1) {
            EXPECT_EQ(show(d), show(r.expect)) << r.text;
        }
    }
}

// With an am/pm token the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 01:30 PM
// becomes 13:30. A blank or unknown marker is refused. Without the token the hour may go up to 24.
TEST(TextDate, HourRules) {
    struct Row {
        const char* mask;
        int hi, lo;
        const char* text;
        int result;
        int hour, minute;
    } rows[] = {
        {"04:03 ~AU", 4, 3, "12:00 PM", 1, 12, 0},
        {"04:03 ~AU", 4, 3, "12:00 AM", 1, 0, 0},
        {"04:03 ~AU", 4, 3, "01:30 PM", 1, 13, 30},
        {"04:03 ~AU", 4, 3, "11:30 am", 1, 11, 30},
        {"04:03 ~AU", 4, 3, "12:00 pm", 1, 12, 0},
        {"04:03 ~AU", 4, 3, "13:00 PM", 0, 0, 0},
        {"04:03 ~AU", 4, 3, "00:10 AM", 0, 0, 0},
        {"04:03 ~AU", 4, 3, "11:00 XM", 0, 0, 0},
        {"04:03 ~AU", 4, 3, "11:00   ", 0, 0, 0},
        {"04:03", 4, 3, "24:00", 1, 24, 0},
        {"04:03", 4, 3, "25:00", 0, 0, 0},
        {"04:03", 4, 3, "23:60", 0, 0, 0},
    };
    for (const Row& r : rows) {
        Field f(r.mask, r.hi, r.lo, DT_TEXT_REQ);
        std_date d;
        std::string name = std::string(r.mask) + " [" + r.text + "]";
        EXPECT_EQ(f.read_text(r.text, &d), r.result) << name;
        if (r.result == 1) {
            EXPECT_EQ(show(d), show(make(-1, -1, -1, -1, r.hour, r.minute))) << name;
        }
    }
    // A second mask with seconds, since the rows above stop at the minute: 59 is the last value
    // allowed. A field made of placeholder letters alone is read as no date.
    Field s("04:03:02", 4, 2, DT_TEXT_REQ);
    std_date d;
    EXPECT_EQ(s.read_text("23:59:60", &d), 0);
    EXPECT_EQ(s.read_text("23:59:59", &d), 1);
    EXPECT_EQ(s.read_text("hh:mm:ss", &d), 1);
    EXPECT_TRUE(sd_is_none(d));
}

// The number is turned into month and day using the year: day 60 of 2026 is past the 31 + 28 = 59
// days of January and February, hence March 1. Day 366 exists only in a leap year. With the
// placeholder DDD the year stays and both month and day are absent.
TEST(TextDate, DayOfYear) {
    struct Row {
        const char* text;
        int result;
        std_date expect;
    } rows[] = {
        {"2024.366", 1, make(20, 24, 12, 31)}, {"2026.366", 0, {}}, {"2026.367", 0, {}},
        {"2026.000", 0, {}},                   {"2026.  1", 1, make(20, 26, 1, 1)},
        {"2026.60 ", 1, make(20, 26, 3, 1)},   {"2026.DDD", 1, make(20, 26, -1, -1)},
    };
    Field f("0807.555", 8, 5, DT_TEXT_REQ);
    for (const Row& r : rows) {
        std_date d;
        EXPECT_EQ(f.read_text(r.text, &d), r.result) << r.text;
        if (r.result == 1) {
            EXPECT_EQ(show(d), show(r.expect)) << r.text;
        }
    }
}

// The same date takes three shapes. Plain display closes up the padding of blank-filled parts and
// names, as in "Jan 5th"; entry keeps each part at its full width so that the user types into
// fixed positions; the stored form keeps the padding too. For no date, display gives blanks and
// entry gives the placeholders.
TEST(TextDate, Writing) {
    struct Row {
        const char* name;
        const char* mask;
        int hi, lo;
        std_date date;
        int display, entry;
        const char* text;
    } rows[] = {
        {"display", "~MC 55~SL, 8877", 8, 5, make(20, 5, 1, 5), 1, 0, "Jan 5th, 2005"},
        {"entry", "~MC 55~SL, 8877", 8, 5, make(20, 5, 1, 5), 1, 1, "Jan  5th, 20 5"},
        {"stored", "~MC 55~SL, 8877", 8, 5, make(20, 5, 1, 5), 0, 0, "Jan  5th, 2005"},
        {"unpadded parts", "55.66.8877", 8, 5, make(20, 26, 1, 5), 1, 0, "5.1.2026"},
        {"zero-filled parts", "05.06.0807", 8, 5, make(20, 26, 1, 5), 1, 0, "05.01.2026"},
        {"names", "~dC ~DU ~mL ~MU", 8, 5, make(20, 26, 12, 21), 1, 0, "Monday MON december DEC"},
        {"names in entry", "~dC ~DU ~mL ~MU", 8, 5, make(20, 26, 12, 21), 1, 1, "Monday     MON december   DEC"},
        {"weekday of 1970-01-01", "~dU", 8, 5, make(19, 70, 1, 1), 1, 0, "THURSDAY"},
        {"weekday of 2000-02-29", "~DC", 8, 5, make(20, 0, 2, 29), 1, 0, "Tue"},
        {"no date", "06/05/0807", 8, 5, none(), 1, 0, "          "},
        {"no date in entry", "06/05/0807", 8, 5, none(), 1, 1, "MM/DD/CCYY"},
        {"no date in entry, names", "~mC ~5Z ~DU", 8, 5, none(), 1, 1, "Month      DD DAY"},
        {"no date in entry, day of year", "0807.555", 8, 5, none(), 1, 1, "CCYY.DDD"},
        {"zero date", "0807-06-05", 8, 5, zero(), 1, 0, "0000-00-00"},
        {"midnight", "04:03 ~AU", 4, 3, make(-1, -1, -1, -1, 0, 0), 1, 0, "12:00 AM"},
        {"noon", "04:03 ~AU", 4, 3, make(-1, -1, -1, -1, 12, 0), 1, 0, "12:00 PM"},
        {"afternoon", "04:03 ~AU", 4, 3, make(-1, -1, -1, -1, 13, 5), 1, 0, "01:05 PM"},
        {"lower case", "04:03 ~AL", 4, 3, make(-1, -1, -1, -1, 23, 59), 1, 0, "11:59 pm"},
        {"blank hour", "44:03 ~AC", 4, 3, make(-1, -1, -1, -1, 9, 5), 1, 0, "9:05 Am"},
        {"blank hour in entry", "44:03 ~AC", 4, 3, make(-1, -1, -1, -1, 9, 5), 1, 1, " 9:05 Am"},
        {"24-hour clock", "04:03", 4, 3, make(-1, -1, -1, -1, 13, 5), 1, 0, "13:05"},
        {"absent time", "0807-06-05 04:03", 8, 3, make(20, 26, 12, 21), 1, 0, "2026-12-21 hh:mm"},
        {"suffix of the day of year", "0807.555~SL", 8, 5, make(20, 26, 4, 11), 1, 0, "2026.101st"},
        {"suffix of day 111", "0807.555~SL", 8, 5, make(20, 26, 4, 21), 1, 0, "2026.111th"},
        {"suffix of day 122", "0807.555~SL", 8, 5, make(20, 26, 5, 2), 1, 0, "2026.122nd"},
        {"unpadded day of year", "0807.555", 8, 5, make(20, 26, 1, 9), 1, 0, "2026.9"},
        {"zero-filled day of year", "0807.005", 8, 5, make(20, 26, 1, 9), 1, 0, "2026.009"},
        {"parts not converted", "06/05/0807 04:03 ~AU ~DU ~MU", 8, 3, bad(), 1, 0, "?\?/?\?/???? ??:?? ?? ??? ???"},
    };
    for (const Row& r : rows) {
        Field f(r.mask, r.hi, r.lo, DT_TEXT_REQ);
        ASSERT_NE(f.length, 0u) << r.name;
        // Both sides are trimmed because closed-up text leaves blanks at the end of a field that
        // keeps its compiled length.
        EXPECT_EQ(rtrim(f.shown(r.date, r.display, r.entry)), rtrim(r.text)) << r.name;
    }
}

// The days 11, 12 and 13 take TH although they end in 1, 2 and 3; from 21 on the last digit
// decides again.
TEST(TextDate, Suffixes) {
    struct Row {
        int day;
        const char* text;
    } rows[] = {{1, "01ST"},  {2, "02ND"},  {3, "03RD"},  {4, "04TH"},  {11, "11TH"}, {12, "12TH"},
                {13, "13TH"}, {20, "20TH"}, {21, "21ST"}, {22, "22ND"}, {23, "23RD"}, {31, "31ST"}};
    Field f("~5Z~SU", 5, 5, DT_TEXT_REQ);
    for (const Row& r : rows)
        EXPECT_EQ(f.shown(make(-1, -1, -1, r.day)), r.text) << r.day;
}

// In entry each name is padded to its full width, so the reading finds the parts at fixed places
// whatever the month or weekday is called. Going through all 366 days of a leap year covers each
// month name and both halves of the day.
TEST(TextDate, EntryDisplayReadsBackWithNamesAtFullWidth) {
    Field f("~dC, ~mC 55~SL, 8877 44:03 ~AU", 8, 3, DT_TEXT_REQ);
    // One term for each piece of the mask, 42 in total. Full weekday and month names take 10 each,
    // and the literal ", " counts as 2.
    ASSERT_EQ(f.length, 10u + 2 + 10 + 1 + 2 + 2 + 2 + 4 + 1 + 2 + 1 + 2 + 1 + 2);
    for (int day = 1; day <= 366; ++day) {
        // Turns the day number into month and day by taking off whole months. Day 60 loses the 31
        // of January and leaves 29, which is not more than February's 29, so it is February 29.
        int m = 1, rest = day;
        static const int len[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        while (rest > len[m - 1])
            rest -= len[m++ - 1];
        // Hour and minute come from the day number. Day 24 gives 0:24, which has to be shown as
        // 12:24 AM and read back as hour 0.
        std_date in = make(20, 24, m, rest, day % 24, day % 60);
        f.write(in, 1, 1);
        std::string shown = f.text();
        std_date back;
        // The flags must be the ones used for writing, since they decide whether the text has the
        // padded entry layout.
        ASSERT_EQ(f.read(&back, 1, 1), 1) << shown;
        ASSERT_EQ(show(back), show(in)) << shown;
    }
    // A date never given reads back as no date.
    f.write(none(), 1, 1);
    std_date back;
    EXPECT_EQ(f.read(&back, 1, 1), 1) << f.text();
    EXPECT_TRUE(sd_is_none(back)) << f.text();
}

// These mistakes lie in the descriptor or the field length and not in what a user typed, so they
// are reported besides giving 0. Three bytes under the unbroken four-digit mask are the first
// case.
TEST(TextDate, FatalReports) {
    std_date d;
    Field f("0605", 6, 5, DT_TEXT_REQ);
    std::string out = vt::reports([&] { EXPECT_EQ(f.read_text("122", &d), 0); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "cv_ntos_date() - bad raw length"));

    // The compiler would refuse ~X, so a good mask is compiled first and then overwritten in
    // place. The length has to be set by hand to the five new characters.
    Field raw("05", 5, 5, DT_TEXT_REQ);
    std::memcpy(raw.mask, "~5Z~X", 5);
    raw.u.mask_len = 5;
    out = vt::reports([&] { EXPECT_EQ(raw.read_text("05  ", &d), 0); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "cv_ntos_date() - bad mask token"));

    // The broken mask stays in place, yet the report names the storage type: the type is looked at
    // before the mask. Reading and writing each have their own message.
    raw.u.stype = 2;
    out = vt::reports([&] { EXPECT_EQ(raw.read_text("05", &d), 0); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "cv_ntos_date() - bad storage type"));
    out = vt::reports([&] { EXPECT_EQ(raw.write(make(-1, -1, -1, 5)), 0); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "cv_ston_date() - bad storage type"));
}

// ---------------------------------------------------------------------------
// Packed form.
// ---------------------------------------------------------------------------

uint8_t pos_sign() { return com->pd_1[7] & 0x0F; }
// The sign is the low half of the last of eight packed bytes. Taking it from the constants in com
// keeps the expected bytes in step with whatever sign the library writes.
uint8_t neg_sign() { return com->pd_m1[7] & 0x0F; }

// Packed bytes from their digits (an odd number of them) and a sign nibble.
std::vector<uint8_t> packed(const std::string& digits, uint8_t sign) {
    // Two digits go into a byte, high half first, and the sign fills the last low half: "12345"
    // gives the bytes 12, 34 and 5 with the sign. With an even number of digits that half would
    // already be taken and the sign would be mixed into the last digit.
    std::string d = digits;
    std::vector<uint8_t> b((d.size() + 1) / 2);
    for (std::size_t i = 0; i < d.size(); ++i) {
        uint8_t v = static_cast<uint8_t>(d[i] - '0');
        b[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? b[i / 2] | (v << 4) : b[i / 2] | v);
    }
    b.back() = static_cast<uint8_t>(b.back() | sign);
    return b;
}

// Limited to the descriptor's length, because the buffer holds one byte even when the field is
// empty.
std::vector<uint8_t> bytes_of(const Field& f) { return std::vector<uint8_t>(f.buf.begin(), f.buf.begin() + f.u.len); }

// The digits run from the highest part to the lowest, whatever order the mask has, with zeros in
// front to fill the field. No date is stored as minus 1 and the zero date as plus 0, so the two
// stay apart. A day of year takes three digits after the year: 2026-12-21 is 2026355.
TEST(PackedDate, Writing) {
    struct Row {
        const char* name;
        const char* mask;
        int hi, lo;
        std_date date;
        const char* digits;
        bool negative;
    } rows[] = {
        {"date", "08070605", 8, 5, make(20, 26, 12, 21), "020261221", false},
        {"parts high first whatever the mask's order", "06/05/8877", 8, 5, make(20, 26, 12, 21), "020261221", false},
        {"day of year", "0807005", 8, 5, make(20, 26, 12, 21), "002026355", false},
        {"month name", "~MC 05 8877", 8, 5, make(20, 26, 3, 1), "020260301", false},
        {"no date", "08070605", 8, 5, none(), "000000001", true},
        {"zero date", "08070605", 8, 5, zero(), "000000000", false},
        {"date and time", "0807060504030201", 8, 1, make(20, 26, 12, 21, 23, 59, 58, 7), "02026122123595807", false},
        {"year and month", "0706", 7, 6, make(-1, 26, 12, -1), "02612", false},
    };
    for (const Row& r : rows) {
        Field f(r.mask, r.hi, r.lo, DT_PD_REQ);
        ASSERT_NE(f.length, 0u) << r.name;
        ASSERT_EQ(f.write(r.date), 1) << r.name;
        // The bytes are compared first, since a writer and a reader that shared a mistake would
        // still agree with each other in the reading below.
        EXPECT_EQ(bytes_of(f), packed(r.digits, r.negative ? neg_sign() : pos_sign())) << r.name;
        std_date back;
        EXPECT_EQ(f.read(&back), 1) << r.name;
        EXPECT_EQ(show(back), show(r.date)) << r.name;
    }
}

// Packed values can hold digits that no text mask would let through, so the ranges are checked
// again on reading. The row 120261221 has a digit left over in front of the century, and a
// negative value other than the one for no date is refused. Hour 24 passes as it does in text.
TEST(PackedDate, InvalidValues) {
    struct Row {
        const char* name;
        const char* mask;
        int hi, lo;
        const char* digits;
        bool negative;
        int result;
    } rows[] = {
        {"month 13", "08070605", 8, 5, "020261321", false, 0},
        {"day 32", "08070605", 8, 5, "020261232", false, 0},
        {"February 29 of a common year", "08070605", 8, 5, "020260229", false, 0},
        {"February 29 of a leap year", "08070605", 8, 5, "020240229", false, 1},
        {"month 0", "08070605", 8, 5, "020260021", false, 0},
        {"digits no token takes", "08070605", 8, 5, "120261221", false, 0},
        {"negative", "08070605", 8, 5, "020261221", true, 0},
        {"day of year 366 of a common year", "0807005", 8, 5, "002026366", false, 0},
        {"day of year 366 of a leap year", "0807005", 8, 5, "002024366", false, 1},
        {"day of year 0", "0807005", 8, 5, "002026000", false, 0},
        {"hour 24", "0807060504030201", 8, 1, "02026122124000000", false, 1},
        {"hour 25", "0807060504030201", 8, 1, "02026122125000000", false, 0},
        {"minute 60", "0807060504030201", 8, 1, "02026122123600000", false, 0},
        {"second 60", "0807060504030201", 8, 1, "02026122123006000", false, 0},
    };
    for (const Row& r : rows) {
        Field f(r.mask, r.hi, r.lo, DT_PD_REQ);
        f.set_bytes(packed(r.digits, r.negative ? neg_sign() : pos_sign()));
        std_date d;
        EXPECT_EQ(f.read(&d), r.result) << r.name;
    }
}

// Adding shifts the number left by n digits and puts the value into the gap, keeping the sign:
// 00012 followed by 345 in three digits becomes 12345. The field does not grow, so adding 06 after
// that pushes out the leading 12 and leaves 34506.
TEST(PackedDate, AddDigits) {
    std::vector<uint8_t> f = packed("00000", pos_sign());
    add_digits(f.data(), f.size(), 12, 2);
    EXPECT_EQ(f, packed("00012", pos_sign()));
    add_digits(f.data(), f.size(), 345, 3);
    EXPECT_EQ(f, packed("12345", pos_sign()));
    add_digits(f.data(), f.size(), 6, 2);  // the top digits go
    EXPECT_EQ(f, packed("34506", pos_sign()));

    struct Row {
        // The value must be non-negative and fit its digits, and a count of 1 or 4 is refused even
        // for a small value such as 5.
        int value, n;
    } bad_rows[] = {{100, 2}, {-1, 2}, {1000, 3}, {5, 4}, {5, 1}};
    for (const Row& r : bad_rows) {
        // Each bad call works on a fresh copy, so the comparison below shows that the field was
        // left alone.
        std::vector<uint8_t> g = f;
        std::string out = vt::reports([&] { add_digits(g.data(), g.size(), r.value, r.n); });
        EXPECT_EQ(out, vt::report_text("CVDAT", "add_digits() - bad number of digits")) << r.value << "," << r.n;
        EXPECT_EQ(g, f) << r.value << "," << r.n;
    }
}

// As with text, the token is spoilt after a good compile. Writing and reading walk the mask in
// separate routines, and the report names the one that met it.
TEST(PackedDate, FatalReports) {
    Field f("0807", 8, 7, DT_PD_REQ);
    std::memcpy(f.mask, "~8Z~X", 5);
    f.u.mask_len = 5;
    std::string out = vt::reports([&] { f.write(make(20, 26, -1, -1)); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "ston_pd_date() - bad mask token"));
    f.set_bytes(packed("02026", pos_sign()));
    std_date d;
    out = vt::reports([&] { EXPECT_EQ(f.read(&d), 0); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "ntos_pd_date() - bad mask token"));
}

// ---------------------------------------------------------------------------
// Pivot years.  The pivot values and the current date are read once per
// process, so each case runs in a fresh run of this test program.
// ---------------------------------------------------------------------------

// The child's side, run only by the tests below: prints what the text
// reading and cv_pivot_date make of the two-digit years 49, 50 and 09.
TEST(DatePivotChild, DISABLED_Report) {
    // Each line starts with the tag, the kind and the year, followed by the results;
    // run_pivot_child splits it at exactly these blanks. A change of the format has to be made
    // there too.
    auto report = [](const char* tag) {
        // 49 and 50 lie on the two sides of pivot 50, and 9 lies just below pivot 10.
        for (int yy : {49, 50, 9}) {
            Field f("06/05/77", 7, 5, DT_TEXT_REQ);
            f.u.hi = 8;  // as a date element of century to day shown without its century
            // Eight characters of date and the terminator; the years used here have at most two
            // digits.
            char text[9];
            std::snprintf(text, sizeof text, "12/31/%02d", yy);
            std_date d;
            int r = f.read_text(text, &d);
            std::printf("%s text %02d %d %d\n", tag, yy, r, sd_part(d, DP_CENTURY) * 100 + sd_part(d, DP_YEAR));

            univ u;
            u.hi = 7;
            u.lo = 5;
            u.sd = make(-1, yy, 12, 31);
            // The return value says whether a century was set. The second date is optional, and
            // null means there is none.
            int p = cv_pivot_date(ET_DATE, &u, nullptr);
            std::printf("%s pivot %02d %d %d\n", tag, yy, p, sd_part(u.sd, DP_CENTURY));
        }
    };
    report("first");

    // Two dates in one call: the first has no century and may take one, the second is complete and
    // has to keep 19.
    univ a, b;
    a.hi = 7;
    a.sd = make(-1, 49, 1, 1);
    b.hi = 8;
    b.sd = make(19, 70, 1, 1);
    int r = cv_pivot_date(ET_DATE, &a, &b);
    std::printf("pair %d %d %d\n", r, sd_part(a.sd, DP_CENTURY), sd_part(b.sd, DP_CENTURY));
    univ c;
    c.hi = 8;
    c.sd = make(20, 49, 1, 1);
    r = cv_pivot_date(ET_DATE, &c, nullptr);
    std::printf("complete %d %d\n", r, sd_part(c.sd, DP_CENTURY));
    univ n;
    n.hi = 7;
    // Stays without a century even when a pivot is set, as there is no year to place; otherwise no
    // date would turn into half a date.
    sd_set_none(n.sd);
    r = cv_pivot_date(ET_DATE, &n, nullptr);
    std::printf("none %d %d\n", r, sd_part(n.sd, DP_CENTURY));

    // Read once: later changes of the variables do not count.
    setenv("VORN_PIVOT_ITEMS", "99", 1);
    setenv("VORN_PIVOT_YEAR", "99", 1);
    // Printed under another tag so that the parent can ask for the same numbers as before,
    // although the variables now say 99.
    report("again");
}

struct Today {
    int cc, yy;
};

// The expected centuries depend on the day the test runs, so it asks the library's own clock. The
// day and the hundredths are laid side by side as two 4-byte words, the layout of a binary date
// with time, and decoded from there.
Today today() {
    vorn_time t;
    os_vorn_time(&t);
    uint8_t bin[8];
    std::memcpy(bin, &t.day, 4);
    std::memcpy(bin + 4, &t.hund, 4);
    univ u;
    GREG_BIN_TO_STD(&u, bin);
    return {sd_part(u.sd, DP_CENTURY), sd_part(u.sd, DP_YEAR)};
}

std::map<std::string, std::string> run_pivot_child(const std::optional<std::string>& items,
                                                   const std::optional<std::string>& year) {
    // Starts the running test program again with the two variables and collects its lines as key
    // and value, for example "first text 49" with "1 2049".
    vt::RunOptions opt;
    // The child's test is disabled so that a normal run passes it by. The first option lets it run
    // and the filter keeps the child from running the other tests, this one included, which would
    // start further children.
    opt.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=DatePivotChild.DISABLED_Report"};
    opt.env["VORN_PIVOT_ITEMS"] = items;
    opt.env["VORN_PIVOT_YEAR"] = year;
    // On Linux this path names the program that is running, so no knowledge of the build directory
    // is needed.
    vt::RunResult r = vt::run_program("/proc/self/exe", opt);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::map<std::string, std::string> found;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
        std::size_t end = r.out.find('\n', pos);
        // A last line without a newline is taken up to the end, and the next statement then moves
        // the position past the text, which ends the loop.
        std::string line = r.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? r.out.size() : end + 1;
        for (const char* tag : {"first ", "again "})
            if (line.rfind(tag, 0) == 0) {
                // Finds the blank after the third word: the inner search starts behind the tag and
                // stops after "text" or "pivot", the outer one stops after the year. Output of the
                // test framework begins with none of the tags and falls through.
                std::size_t sp = line.find(' ', line.find(' ', std::strlen(tag)) + 1);
                found[line.substr(0, sp)] = line.substr(sp + 1);
            }
        for (const char* tag : {"pair ", "complete ", "none "})
            if (line.rfind(tag, 0) == 0)
                found[std::string(tag, std::strlen(tag) - 1)] = line.substr(std::strlen(tag));
    }
    // A line the child did not print has no entry, so looking it up gives an empty string and the
    // comparison fails.
    return found;
}

// Reading the text has to succeed in each pivot case, with or without a pivot, hence the fixed 1.
std::string text_result(int year) { return "1 " + std::to_string(year); }
std::string pivot_result(int set, int cc) { return std::to_string(set) + " " + std::to_string(cc); }

TEST(DatePivot, YearsOfTheCurrentCenturyAroundThePivot) {
    const Today now = today();
    ASSERT_GE(now.cc, 19);
    const int cc = now.cc;
    // Pivot 50: a year at or above it belongs to the previous century while
    // this year is below it (2026: 49 is 2049 and 50 is 1950).
    const int c49 = now.yy < 50 ? cc : cc + 1;
    // Years from the pivot on move back a century only while the current year is below the pivot;
    // from year 50 on they belong to the current one.
    const int c50 = now.yy < 50 ? cc - 1 : cc;
    // Pivot 10: a year below it belongs to the next century once this year
    // has passed it (2026: 09 is 2109).
    const int c09 = now.yy >= 10 ? cc + 1 : cc;

    struct Row {
        const char* name;
        // VORN_PIVOT_YEAR alone rules both the text reading and cv_pivot_date. With
        // VORN_PIVOT_ITEMS set as well, the text follows the items value and cv_pivot_date still
        // follows the year value. With neither, text takes the current century and cv_pivot_date
        // sets nothing, shown as -1.
        std::optional<std::string> items, year;
        int text49, text50, text09;           // centuries of the text reading
        int piv49, piv50, piv09, pivot_set;   // centuries of cv_pivot_date, and whether it set any
    } rows[] = {
        {"VORN_PIVOT_YEAR 50", std::nullopt, "50", c49, c50, cc, c49, c50, cc, 1},
        {"VORN_PIVOT_YEAR 10", std::nullopt, "10", cc, cc, c09, cc, cc, c09, 1},
        {"VORN_PIVOT_YEAR 150 counts as 50", std::nullopt, "150", c49, c50, cc, c49, c50, cc, 1},
        {"VORN_PIVOT_ITEMS for text only", "50", "10", c49, c50, cc, cc, cc, c09, 1},
        {"no pivot", std::nullopt, std::nullopt, cc, cc, cc, -1, -1, -1, 0},
    };
    for (const Row& r : rows) {
        std::map<std::string, std::string> got = run_pivot_child(r.items, r.year);
        // Both passes of the child must give the same numbers, which shows that the variables it
        // changed in between were not read again.
        for (const char* tag : {"first", "again"}) {
            std::string t = tag;
            EXPECT_EQ(got[t + " text 49"], text_result(r.text49 * 100 + 49)) << r.name << " " << tag;
            EXPECT_EQ(got[t + " text 50"], text_result(r.text50 * 100 + 50)) << r.name << " " << tag;
            EXPECT_EQ(got[t + " text 09"], text_result(r.text09 * 100 + 9)) << r.name << " " << tag;
            EXPECT_EQ(got[t + " pivot 49"], pivot_result(r.pivot_set, r.piv49)) << r.name << " " << tag;
            EXPECT_EQ(got[t + " pivot 50"], pivot_result(r.pivot_set, r.piv50)) << r.name << " " << tag;
            EXPECT_EQ(got[t + " pivot 09"], pivot_result(r.pivot_set, r.piv09)) << r.name << " " << tag;
        }
    }
}

// The child's three extra lines hold the return value first and then the centuries, so "0 20" is a
// complete date left as it was.
TEST(DatePivot, OnlyADateWithoutItsCenturyTakesOne) {
    const Today now = today();
    const int c49 = now.yy < 50 ? now.cc : now.cc + 1;
    std::map<std::string, std::string> got = run_pivot_child(std::nullopt, "50");
    EXPECT_EQ(got["pair"], "1 " + std::to_string(c49) + " 19");  // the complete one keeps its century
    EXPECT_EQ(got["complete"], "0 20");
    EXPECT_EQ(got["none"], "0 -1");
    // Without a pivot nothing is set.
    got = run_pivot_child(std::nullopt, std::nullopt);
    EXPECT_EQ(got["pair"], "0 -1 19");
}

// ---------------------------------------------------------------------------
// The date kind of the conversion blocks.
// ---------------------------------------------------------------------------

sitm date_item(uint8_t type, uint16_t len, int hi, int lo, const char* elem_mask, const char* disp_mask, int entry,
               int mask_from_elem = 0) {
    // The masks are blank-filled to 60 characters before the text is copied in, so passing ""
    // gives a blank mask. The copies are not checked; a mask of more than 60 characters would
    // overrun its array.
    sitm s;
    std::memset(s.elem_mask, ' ', 60);
    std::memset(s.disp_mask, ' ', 60);
    std::memcpy(s.elem_mask, elem_mask, std::strlen(elem_mask));
    std::memcpy(s.disp_mask, disp_mask, std::strlen(disp_mask));
    std::memset(s.tok_name, ' ', sizeof s.tok_name);
    std::memset(s.tok_ap, ' ', sizeof s.tok_ap);
    s.type = type;
    s.len = len;
    s.hi = static_cast<uint8_t>(hi);
    s.lo = static_cast<uint8_t>(lo);
    s.entry = static_cast<uint8_t>(entry);
    // Says that the display mask was taken over from the element and not given by the item, which
    // decides whether am/pm is allowed in it.
    s.mask_from_elem = static_cast<uint8_t>(mask_from_elem);
    return s;
}

// A block compiled with set_cnv_dat, with a value and a display of its own.
struct DateBlock {
    cnv_blk b{};
    std::vector<uint8_t> value;
    std::string text;
    int ok = 0;

    // Calls set_cnv_dat directly, so type, lengths, pointers and status, which the compile under
    // test is not relied on to fill, are set by hand. When it fails the width is not used: the
    // text gets one character and the external length is 0.
    explicit DateBlock(const sitm& s) {
        ok = set_cnv_dat(&b, &s);
        b.type = s.type;
        b.int_len = s.len;
        value.assign(s.len, ' ');
        b.value = value.data();
        text.assign(ok ? b.width : 1, ' ');
        b.ext = text.data();
        b.ext_len = static_cast<uint16_t>(ok ? b.width : 0);
        b.status = CV_OK;
    }
    // The block holds pointers to the value and the text of this object, and a copy would go on
    // using those of the original.
    DateBlock(const DateBlock&) = delete;
    DateBlock& operator=(const DateBlock&) = delete;

    std::string stored() const { return std::string(value.begin(), value.end()); }
    // Cut to the field when too long; when shorter, the remaining bytes keep what they held.
    void store(const std::string& v) { std::memcpy(value.data(), v.data(), std::min(v.size(), value.size())); }
    // Needs a value of at least 4 bytes, as the binary types here have; the copy itself does not
    // check.
    void store_u32(uint32_t w) { std::memcpy(value.data(), &w, 4); }
    uint32_t stored_u32() const {
        uint32_t w;
        std::memcpy(&w, value.data(), 4);
        return w;
    }
    // Clears the display first, so a short entry carries no tail of the last one and "" stands for
    // an empty field.
    void enter(const std::string& t) {
        std::memset(text.data(), ' ', text.size());
        std::memcpy(text.data(), t.data(), std::min(t.size(), text.size()));
    }
    std::string mask(const char* m, uint8_t len) const { return std::string(m, len); }
};

// A block carries two compiled masks, one for the stored value and one for the display, each with
// its own length and its own day-of-year flag. The external width comes from the display mask:
// "~6Z/~5Z/~8Z~7Z" is 10.
TEST(DateBlock, CompilesBothMasks) {
    DateBlock u(date_item(ET_DATE_UNIV, 16, 8, 5, "0807060504030201", "06/05/0807", 1));
    ASSERT_EQ(u.ok, 1);
    EXPECT_EQ(u.mask(u.b.dat.st_mask, u.b.dat.st_len), "~8Z~7Z~6Z~5Z");
    EXPECT_EQ(u.mask(u.b.dat.dp_mask, u.b.dat.dp_len), "~6Z/~5Z/~8Z~7Z");
    EXPECT_EQ(u.b.rows, 1u);
    EXPECT_EQ(u.b.width, 10u);
    EXPECT_EQ(u.b.dat.hi, 8);
    EXPECT_EQ(u.b.dat.lo, 5);
    EXPECT_EQ(u.b.dat.entry, 1);

    // Blank masks take the engine's date mask.
    DateBlock d(date_item(ET_DATE_DAYS, 4, 8, 5, "", "", 0));
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.mask(d.b.dat.st_mask, d.b.dat.st_len), "~8Z~7Z-~6Z-~5Z");
    EXPECT_EQ(d.mask(d.b.dat.dp_mask, d.b.dat.dp_len), "~8Z~7Z-~6Z-~5Z");
    EXPECT_EQ(d.b.width, 10u);

    DateBlock j(date_item(ET_DATE_PD_DOY, 5, 8, 5, "0807005", "0807.555", 0));
    ASSERT_EQ(j.ok, 1);
    EXPECT_EQ(j.b.dat.st_doy, 1);
    EXPECT_EQ(j.b.dat.dp_doy, 1);
}

// The two blocks differ only in where the display mask came from. Given by the item, am/pm stays
// and the width is 10 + 1 + 5 + 1 + 2 = 19; taken from the element, the token goes with its blank,
// which leaves 16 and a 24-hour display.
TEST(DateBlock, AmPmOnlyInAMaskTheItemGave) {
    DateBlock item(date_item(ET_DATE_DAYS, 8, 8, 3, "0807-06-05 04:03", "06/05/0807 04:03 ~AU", 0, 0));
    ASSERT_EQ(item.ok, 1);
    EXPECT_EQ(item.b.width, 19u);
    EXPECT_EQ(item.b.dat.dp_h24, 0);
    DateBlock elem(date_item(ET_DATE_DAYS, 8, 8, 3, "0807-06-05 04:03", "06/05/0807 04:03 ~AU", 0, 1));
    ASSERT_EQ(elem.ok, 1);
    EXPECT_EQ(elem.b.width, 16u);
    EXPECT_EQ(elem.b.dat.dp_h24, 1);

    // The second word counts hundredths since midnight: 13:05 is 785 minutes of 6000 hundredths
    // each, 4710000.
    uint32_t w[2] = {739967, (13 * 60 + 5) * 6000};  // 2026-12-21 13:05
    std::memcpy(item.value.data(), w, 8);
    std::memcpy(elem.value.data(), w, 8);
    ASSERT_EQ(dat_itoe(&item.b), 1);
    ASSERT_EQ(dat_itoe(&elem.b), 1);
    EXPECT_EQ(item.text, "12/21/2026 01:05 PM");
    EXPECT_EQ(elem.text, "12/21/2026 13:05");
}

// Whatever goes wrong in either mask, the block ends with the same status; only some causes are
// reported as well. The mask "06/05/77" compiles, but it has no century while the item asks for
// one.
TEST(DateBlock, CompileFailures) {
    struct Row {
        const char* name;
        sitm s;
        const char* report;  // null: none
    } rows[] = {
        {"bad display mask", date_item(ET_DATE_UNIV, 16, 8, 5, "0807060504030201", "05 ~X", 0),
         "cv_cmpl_date_msk() - bad mask token"},
        {"element mask short of the precision", date_item(ET_DATE_DAYS, 4, 8, 5, "06/05/77", "06/05/0807", 0),
         "set_cnv_dat() - mask and hi/lo out of sync"},
        {"element mask outside the precision", date_item(ET_DATE_DAYS, 4, 8, 5, "04:03", "06/05/0807", 0), nullptr},
        {"display mask outside the precision", date_item(ET_DATE_DAYS, 4, 8, 5, "0807-06-05", "04:03", 0), nullptr},
    };
    for (const Row& r : rows) {
        cnv_blk b{};
        int ok = 1;
        std::string out = vt::reports([&] { ok = set_cnv_dat(&b, &r.s); });
        EXPECT_EQ(ok, 0) << r.name;
        EXPECT_EQ(b.status, CV_ST_DATE_MASK) << r.name;
        EXPECT_EQ(out, r.report == nullptr ? "" : vt::report_text("CVDAT", r.report)) << r.name;
    }
}

// One date in five stored forms has to give the same display and come back as the same bytes. The
// ordinal word is the year times 1000 plus the day of the year, 2026355.
TEST(DateBlock, ShowsAndReadsTheStoredForms) {
    struct Row {
        const char* name;
        uint8_t type;
        uint16_t len;
        const char* elem_mask;
        const char* stored;  // the stored bytes as text (binary forms use the u32 columns)
        uint32_t word;
        const char* shown;
    } rows[] = {
        {"universal", ET_DATE_UNIV, 16, "0807060504030201", "20261221--------", 0, "12/21/2026"},
        {"text", ET_DATE, 10, "0807.06.05", "2026.12.21", 0, "12/21/2026"},
        {"day of year text", ET_DATE_DOY, 7, "0807555", "2026355", 0, "12/21/2026"},
        {"day number", ET_DATE_DAYS, 4, "0807-06-05", nullptr, 739967, "12/21/2026"},
        {"ordinal", ET_DATE_ORD, 4, "0807-06-05", nullptr, 2026355, "12/21/2026"},
    };
    for (const Row& r : rows) {
        DateBlock blk(date_item(r.type, r.len, 8, 5, r.elem_mask, "06/05/0807", 1));
        ASSERT_EQ(blk.ok, 1) << r.name;
        // A null text marks the binary forms, whose value is in the word column.
        if (r.stored != nullptr)
            blk.store(r.stored);
        else
            blk.store_u32(r.word);
        ASSERT_EQ(dat_itoe(&blk.b), 1) << r.name;
        EXPECT_EQ(blk.text, r.shown) << r.name;
        EXPECT_EQ(blk.b.status, CV_OK) << r.name;

        // The value is cleared before the way back, so the comparison can succeed only if dat_etoi
        // wrote it again from the text shown.
        std::memset(blk.value.data(), 0, blk.value.size());
        ASSERT_EQ(dat_etoi(&blk.b), 1) << r.name;
        if (r.stored != nullptr)
            EXPECT_EQ(blk.stored(), r.stored) << r.name;
        else
            EXPECT_EQ(blk.stored_u32(), r.word) << r.name;
    }
}

TEST(DateBlock, PackedThroughTheBlock) {
    DateBlock blk(date_item(ET_DATE_PD, 5, 8, 5, "08070605", "~MC 55~SL, 8877", 1));
    ASSERT_EQ(blk.ok, 1);
    blk.enter("Feb 29th, 2024");
    ASSERT_EQ(dat_etoi(&blk.b), 1);
    EXPECT_EQ(blk.value, packed("020240229", pos_sign()));
    // The display is blanked so that the text compared below comes from the packed value and not
    // from the entry.
    std::memset(blk.text.data(), ' ', blk.text.size());
    ASSERT_EQ(dat_itoe(&blk.b), 1);
    EXPECT_EQ(blk.text, "Feb 29th, 2024");
}

TEST(DateBlock, EntryErrors) {
    DateBlock blk(date_item(ET_DATE_UNIV, 16, 8, 5, "0807060504030201", "06/05/0807", 1));
    ASSERT_EQ(blk.ok, 1);
    blk.store("20261221--------");
    // A day the month does not have, a month out of range, a letter among the digits and the wrong
    // separators.
    for (const char* t : {"02/30/2024", "13/01/2024", "12/21/20x6", "12.21.2026"}) {
        blk.enter(t);
        // Reset on each pass, otherwise the status of the entry before would satisfy the check.
        blk.b.status = CV_OK;
        EXPECT_EQ(dat_etoi(&blk.b), 0) << t;
        EXPECT_EQ(blk.b.status, CV_ST_BAD_DATE) << t;
        EXPECT_EQ(blk.stored(), "20261221--------") << t;  // the value stays
    }
    blk.enter("");
    ASSERT_EQ(dat_etoi(&blk.b), 1);
    EXPECT_EQ(blk.stored(), std::string(16, ' '));  // no date
    blk.enter("MM/DD/CCYY");
    // Puts a real date back first; the value is already blank from the entry before and would hide
    // an entry that wrote nothing.
    blk.store("20261221--------");
    ASSERT_EQ(dat_etoi(&blk.b), 1);
    EXPECT_EQ(blk.stored(), std::string(16, ' '));
}

// Mode 0 shows the stored value, 2 shows it as empty and 3 as an error, whatever the value holds.
// The question marks of mode 3 were asked for and count as success; the same text for a value that
// does not decode returns 0 with a status.
TEST(DateBlock, SourceModesAndValuesThatDoNotDecode) {
    struct Row {
        const char* name;
        int entry;
        uint8_t mode;
        uint32_t word;
        int result;
        const char* shown;
    } rows[] = {
        {"blank display", 0, 2, 739967, 1, "          "},
        {"blank display in entry", 1, 2, 739967, 1, "MM/DD/CCYY"},
        {"error display", 0, 3, 739967, 1, "?\?/?\?/????"},
        {"no date stored", 1, 0, 0xFFFFFFFF, 1, "MM/DD/CCYY"},
        {"day 366 of 2100", 0, 0, 766640 + 365, 0, "?\?/?\?/????"},
    };
    for (const Row& r : rows) {
        DateBlock blk(date_item(ET_DATE_DAYS, 4, 8, 5, "0807-06-05", "06/05/0807", r.entry));
        ASSERT_EQ(blk.ok, 1) << r.name;
        blk.store_u32(r.word);
        blk.b.source_mode = r.mode;
        EXPECT_EQ(dat_itoe(&blk.b), r.result) << r.name;
        EXPECT_EQ(blk.text, r.shown) << r.name;
        EXPECT_EQ(blk.b.status, r.result ? CV_OK : CV_ST_BAD_DATE) << r.name;
    }
}

// With indirect set, value holds the address of a pointer to the bytes and not the bytes
// themselves. The alternative is a plain pointer even then, and source mode 1 shows it in place of
// the value.
TEST(DateBlock, IndirectAndAlternativeValues) {
    DateBlock blk(date_item(ET_DATE_UNIV, 16, 8, 5, "0807060504030201", "0807-06-05", 1));
    ASSERT_EQ(blk.ok, 1);
    std::string real = "19700101--------", alt = "20000229--------";
    uint8_t* real_p = reinterpret_cast<uint8_t*>(real.data());
    blk.b.value = reinterpret_cast<uint8_t*>(&real_p);
    blk.b.indirect = 1;
    blk.b.alt = reinterpret_cast<uint8_t*>(alt.data());
    ASSERT_EQ(dat_itoe(&blk.b), 1);
    EXPECT_EQ(blk.text, "1970-01-01");
    blk.b.source_mode = 1;
    ASSERT_EQ(dat_itoe(&blk.b), 1);
    EXPECT_EQ(blk.text, "2000-02-29");
    // An entry always goes to the value, through the pointer.
    blk.enter("2026-12-21");
    ASSERT_EQ(dat_etoi(&blk.b), 1);
    EXPECT_EQ(real, "20261221--------");
    EXPECT_EQ(alt, "20000229--------");
}

TEST(DateDescriptors, IntDateAndUniversalDate) {
    DateBlock blk(date_item(ET_DATE_PD_DOY, 5, 8, 5, "0807005", "0807.555", 1));
    ASSERT_EQ(blk.ok, 1);
    univ u;
    // Both flags start at 1 so the checks below can tell that INT_DATE clears them: it describes
    // the stored side, which has its own mask and no display rules.
    u.entry = u.display = 1;
    INT_DATE(&u, &blk.b, 1);
    EXPECT_EQ(u.data, blk.value.data());
    EXPECT_EQ(u.len, 5);
    EXPECT_EQ(u.stype, ET_DATE_PD_DOY);
    EXPECT_EQ(u.hi, 8);
    EXPECT_EQ(u.lo, 5);
    EXPECT_EQ(u.doy, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(u.mask), u.mask_len), "~8Z~7Z~JZ");
    EXPECT_EQ(u.entry, 0);
    EXPECT_EQ(u.display, 0);
    // Without the direct flag the value is the block's current one.
    uint8_t alt[5];
    blk.b.alt = alt;
    blk.b.source_mode = 1;
    INT_DATE(&u, &blk.b, 0);
    EXPECT_EQ(u.data, alt);

    uint8_t text[16];
    std::memcpy(text, "2026122114------", 16);
    univ v;
    // The descriptor needs no mask for this form, and the hour is read while the dashes after it
    // leave minute, second and hundredth absent.
    UNIVERSAL_DATE(&v, text, 16);
    EXPECT_EQ(v.stype, DT_UNIVERSAL);
    ASSERT_EQ(cv_ntos_date(&v), 1);
    EXPECT_EQ(show(v.sd), show(make(20, 26, 12, 21, 14)));
}

}  // namespace

namespace {

// Goes through the general entry points, which pick the date routines by the item's type. Here
// cv_cmpl itself fills in the type and the external length, 14 for "~MC 55~SL, 8877".
TEST(DateBlock, ThroughTheDispatch) {
    sitm s = date_item(ET_DATE_DAYS, 4, 8, 5, "0807-06-05", "~MC 55~SL, 8877", 1);
    cnv_blk b{};
    ASSERT_EQ(cv_cmpl(&b, &s, nullptr), 1);
    EXPECT_EQ(b.type, ET_DATE_DAYS);
    EXPECT_EQ(b.ext_len, 14);
    uint32_t value = 739967;  // 2026-12-21
    uint8_t* vp = reinterpret_cast<uint8_t*>(&value);
    std::string text(b.ext_len, ' ');
    // A block from cv_cmpl is given the address of a pointer to the value, one step more than the
    // blocks built by hand above.
    b.value = reinterpret_cast<uint8_t*>(&vp);
    b.ext = text.data();

    // The caller sets 1 before showing. The result is 3 when the text differs from what was there
    // and 2 when it is the same, so the flag has to be set again before the second call.
    b.change = 1;
    ASSERT_EQ(cv_itoe(&b), 1);
    EXPECT_EQ(text, "Dec 21st, 2026");
    EXPECT_EQ(b.change, 3u);
    b.change = 1;
    ASSERT_EQ(cv_itoe(&b), 1);
    EXPECT_EQ(b.change, 2u);

    text = "Jan  1st, 2000";
    ASSERT_EQ(cv_etoi(&b), 1);
    EXPECT_EQ(value, 730116u);
    text = "Feb 30th, 2000";
    EXPECT_EQ(cv_etoi(&b), 0);
    EXPECT_EQ(b.status, CV_ST_BAD_DATE);
    // The refused entry leaves the day number of the last good one, 2000-01-01.
    EXPECT_EQ(value, 730116u);

    // A stored value that does not decode shows as "?" and fails.
    value = 766640 + 365;
    EXPECT_EQ(cv_itoe(&b), 0);
    EXPECT_EQ(b.status, CV_ST_BAD_DATE);
    // The literals stay and each token is replaced at its width: three for the month, two for the
    // day with two for its suffix, four for the year.
    EXPECT_EQ(text, "??? ????, ????");

    // The element mask has only a time while the item asks for a date, so nothing is left to store
    // and the failure comes through the dispatch with the same status.
    sitm gap = date_item(ET_DATE_DAYS, 4, 8, 5, "04:03", "06/05/0807", 1);
    cnv_blk g{};
    EXPECT_EQ(cv_cmpl(&g, &gap, nullptr), 0);
    EXPECT_EQ(g.status, CV_ST_DATE_MASK);
}

}  // namespace
