// Dates: their stored forms, the date masks and the date kind of the
// conversion blocks.
//
// Every conversion passes through the standard date: cv_ntos_date reads a
// stored value (binary 6 and 7, digit text 3 and 4, packed 9 and 10,
// universal 15) into it and cv_ston_date writes it back.  A date mask is
// compiled (cv_cmpl_date_msk) into a text of tilde tokens and literals that
// the text and packed forms walk.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/ut.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "CVDAT";

// Width in bytes of a mask field. Masks are blank-padded to this size, and in the two mask
// translation calls a four-byte result word sits directly behind it (see set_result).
constexpr std::size_t MASK_MAX = 60;

// Entry m is the number of days up to the end of month m, and entry 0 is 0, so month m covers days
// t[m-1]+1 to t[m]. March of a common year therefore runs from day 60 to day 90.
const int cum_leap[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
const int cum_common[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

bool is_leap(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }
const int* month_table(int y) { return is_leap(y) ? cum_leap : cum_common; }
// Needs m in 1 to 12, because both m and m - 1 index the table. February 2024 gives 60 - 31 = 29.
int month_length(int y, int m) { return month_table(y)[m] - month_table(y)[m - 1]; }

// The full year of a standard date: century * 100 + year, or 2000 + year
// when the century is not part of the value or is 0.
int full_year(const std_date& d, int hi) {
    // A date without a year counts as 2000, a leap year, so a month and day value of February 29
    // passes the range checks of the readers.
    int cc = sd_part(d, DP_CENTURY), yy = sd_part(d, DP_YEAR);
    if (yy < 0)
        yy = 0;
    // The century byte counts only when the precision starts at the century. With hi at the year,
    // year 24 is 2024 whatever the century byte holds.
    if (hi != DP_CENTURY || cc <= 0)
        return 2000 + yy;
    return cc * 100 + yy;
}

// Day number within the year, from 1. March 1 gives 59 + 1 = 60 in 2023 and 60 + 1 = 61 in 2024.
// Without a usable month the day itself is returned, and an absent or zero day counts as 1.
int day_of_year(const std_date& d, int hi) {
    int y = full_year(d, hi);
    int mm = sd_part(d, DP_MONTH), dd = sd_part(d, DP_DAY);
    if (mm < 1 || mm > 12)
        return dd > 0 ? dd : 1;
    return month_table(y)[mm - 1] + (dd > 0 ? dd : 1);
}

// Inverse of day_of_year. The caller must have checked that doy exists in year y and that y is at
// most 9999, since the century is stored in one signed byte. It writes all four date parts, so a
// caller that worked with an assumed year has to restore century and year afterwards.
void set_from_year_doy(std_date& d, int y, int doy) {
    const int* t = month_table(y);
    int m = 1;
    // Stops at the first month whose last day is not before doy. For day 60 of 2024, t[1] = 31 is
    // too small and t[2] = 60 is enough, so m is 2 and the day is 60 - 31 = 29.
    while (m < 12 && doy > t[m])
        ++m;
    sd_part(d, DP_CENTURY) = static_cast<int8_t>(y / 100);
    sd_part(d, DP_YEAR) = static_cast<int8_t>(y % 100);
    sd_part(d, DP_MONTH) = static_cast<int8_t>(m);
    sd_part(d, DP_DAY) = static_cast<int8_t>(doy - t[m - 1]);
}

// Marks the parts above hi and below lo as absent. The readers return a zero date before they come
// here, because sd_is_zero wants all eight bytes to be 0 and blanking some of them would turn it
// into an ordinary date.
void blank_outside(std_date& d, int hi, int lo) {
    for (int p = 8; p >= 1; --p)
        if (p > hi || p < lo)
            sd_part(d, p) = SD_ABSENT;
}

// One bad byte is enough. The text writer then shows question marks for names and day of year,
// which depend on several parts at once.
bool sd_has_bad(const std_date& d) {
    for (int8_t b : d.v)
        if (b == SD_BAD)
            return true;
    return false;
}

// Significant length of a mask field: trailing blanks and NULs dropped.
std::size_t mask_length(const char* m, std::size_t width) {
    while (width > 0 && (m[width - 1] == ' ' || m[width - 1] == '\0'))
        --width;
    return width;
}

// The cast to unsigned char is needed: a negative char passed to toupper or tolower is undefined
// behaviour.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Compares without regard to case. Both sides must have n readable bytes, and n = 0 counts as
// equal, which is why callers that walk a name table test the entry's length first.
bool same_letters(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// The case of a word as written: first letter lower gives L, first two
// letters upper give U, anything else C.
char case_of(const char* w, std::size_t n) {
    // So "JAN" gives U, "Jan" gives C and both "jan" and "jAN" give L. An empty word gives L, and
    // a single capital gives C because there is no second letter to test.
    if (n == 0 || std::islower(static_cast<unsigned char>(w[0])))
        return 'L';
    if (n >= 2 && std::isupper(static_cast<unsigned char>(w[0])) && std::isupper(static_cast<unsigned char>(w[1])))
        return 'U';
    return 'C';
}

// Rewrites the whole word, whatever case the table holds: "January" becomes "JANUARY" under U and
// "january" under L. A case letter other than U or C works as L.
std::string in_case(const char* w, std::size_t n, char cs) {
    std::string s(w, n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = cs == 'U' || (cs == 'C' && i == 0) ? upper(s[i]) : lower(s[i]);
    return s;
}

// An empty range counts as blank, so a text date of length 0 reads as no date.
bool blank(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Binary form (6, 7).
// ---------------------------------------------------------------------------

// Splits a binary field into its date and time words by the layout rule.
void bin_layout(const univ* u, bool& has_date, bool& has_time) {
    // More than four bytes means two words, the date first and the time at offset 4, even when the
    // precision has only one of them. Four bytes hold one word: the date if the precision reaches
    // above the hour, else the time. Users still test for eight bytes before they touch the second
    // word.
    has_date = u->hi > DP_HOUR || u->len > 4;
    has_time = u->lo < DP_DAY || u->len > 4;
    if (u->len <= 4 && u->hi <= DP_HOUR) {
        has_date = false;
        has_time = true;
    }
}

// Copied by memcpy because a field in a record need not be aligned for a four-byte access. The
// byte order is that of the machine.
uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Reads the one or two words, turns the date word into year and day of year, and peels the time
// word apart. On a 0 return u->sd may already be partly overwritten.
int ntos_bin(univ* u) {
    // All ones in the first word is how ston_bin stores "no date". A four-byte time without an
    // hour has the same bits and so also reads as none.
    if (u->len < 4 || rd32(u->data) == 0xFFFFFFFF) {
        sd_set_none(u->sd);
        return 1;
    }
    bool has_date, has_time;
    bin_layout(u, has_date, has_time);
    uint32_t dw = 0, tw = 0;
    if (has_date) {
        dw = rd32(u->data);
        if (has_time && u->len >= 8)
            tw = rd32(u->data + 4);
    } else {
        tw = rd32(u->data);
    }
    std::memset(u->sd.v, 0, 8);
    // Returned before blank_outside, so all eight bytes stay 0 and sd_is_zero recognises the
    // value.
    if (dw == 0 && tw == 0)
        return 1;  // the zero date
    // A zero date word beside a nonzero time leaves the date parts at 0, and the time is still
    // decoded below.
    if (has_date && dw != 0) {
        int y, doy;
        // The ordinal form is year * 1000 + day of year: 2024061 splits into 2024 and 61, which is
        // March 1. Stored without a century it is 24061, giving year 24. The leap test still
        // agrees with 2024, because the two differ by 2000, a multiple of 400.
        if (u->stype == DT_BIN_ORD) {
            y = static_cast<int>(dw / 1000);
            doy = static_cast<int>(dw % 1000);
        } else {
            // These four values bypass the division below, which would give other dates. 730115
            // has e = 730484, q = 4, r = 146096 and so c = 4, which is day 1 of 2000 instead of
            // day 365 of 1999; 766640 would likewise become day 1 of 2100. 657432 and 693956 would
            // give day 366 of 1800 and 1900, which the range check refuses, since neither is a
            // leap year.
            switch (dw) {
            case 730115: y = 1999; doy = 365; break;
            case 657432: y = 1801; doy = 1; break;
            case 693956: y = 1901; doy = 1; break;
            case 766640: y = 2099; doy = 365; break;
            default: {
                // Undoes the 370 that ston_bin subtracts, less one so that days count from 0. For
                // 738942: e = 739311, q = 5, r = 8826, c = 0, f = 6, so yy = 2024 and t = 60,
                // which is day 61, March 1.
                int64_t e = static_cast<int64_t>(dw) + 369;
                int64_t q = e / 146097, r = e - 146097 * q;
                int64_t c = r / 36524, r2 = r - 36524 * c;
                int64_t f = r2 / 1461;
                int64_t yy = 400 * q + 100 * c + 4 * f, t = r2 - 1461 * f;
                // A block of four years starts with its 366-day year, so t from 0 to 365 stays in
                // that year and later days step on in units of 365. t = 366 gives the next year
                // with t = 0, and t = 731 the one after it.
                if (t > 365) {
                    yy += (t - 366) / 365 + 1;
                    t = t - 366 - 365 * ((t - 366) / 365);
                }
                // Checked before the narrowing to int and before the century goes into one signed
                // byte.
                if (yy > 9999)
                    return 0;
                y = static_cast<int>(yy);
                doy = static_cast<int>(t + 1);
            }
            }
        }
        // Mostly for the ordinal form, whose digits can name a year beyond 9999, day 0 or a day
        // 366 in a common year.
        if (y > 9999 || doy < 1 || doy > (is_leap(y) ? 366 : 365))
            return 0;
        set_from_year_doy(u->sd, y, doy);
    }
    if (has_time) {
        // All ones in the time word stand for a time without an hour, as time_word writes it, and
        // the whole time becomes absent.
        if (tw == 0xFFFFFFFF) {
            for (int p = DP_HOUR; p >= DP_HUND; --p)
                sd_part(u->sd, p) = SD_ABSENT;
        } else {
            // The word counts hundredths of a second since midnight. 4529678 leaves 78, then 45296
            // leaves 56, 754 leaves 34, and 12 remains: 12:34:56.78.
            sd_part(u->sd, DP_HUND) = static_cast<int8_t>(tw % 100);
            tw /= 100;
            sd_part(u->sd, DP_SECOND) = static_cast<int8_t>(tw % 60);
            tw /= 60;
            sd_part(u->sd, DP_MINUTE) = static_cast<int8_t>(tw % 60);
            tw /= 60;
            // Anything from 8640000 up lies past the end of the day and is refused.
            if (tw >= 24)
                return 0;
            sd_part(u->sd, DP_HOUR) = static_cast<int8_t>(tw);
        }
    }
    blank_outside(u->sd, u->hi, u->lo);
    return 1;
}

// Packs the time into hundredths since midnight; 12:34:56.78 gives 4529678. Absent minutes,
// seconds or hundredths count as 0, but an absent hour makes the whole word all ones, which
// ntos_bin takes as no time.
uint32_t time_word(const std_date& d) {
    if (sd_part(d, DP_HOUR) < 0)
        return 0xFFFFFFFF;
    auto part = [&](int p) { return sd_part(d, p) < 0 ? 0u : static_cast<uint32_t>(sd_part(d, p)); };
    return ((part(DP_HOUR) * 60 + part(DP_MINUTE)) * 60 + part(DP_SECOND)) * 100 + part(DP_HUND);
}

// A field shorter than one word holds no binary date: nothing is written,
// so a short field (from a damaged dictionary) never costs the bytes after it.
int ston_bin(univ* u) {
    if (u->len < 4)
        return 0;
    bool has_date, has_time;
    // The same layout rule as in ntos_bin decides which words are written, so both directions
    // agree on where date and time stand.
    bin_layout(u, has_date, has_time);
    uint32_t dw = 0, tw = 0;
    // No date is all ones in both words. A zero date skips both branches and leaves the words at
    // their initial 0.
    if (sd_is_none(u->sd)) {
        dw = tw = 0xFFFFFFFF;
    } else if (!sd_is_zero(u->sd)) {
        if (u->hi > DP_HOUR) {
            // March 1 of 2024 is stored as 2024061 in the ordinal form and as 739312 - 370 =
            // 738942 in the day form. The 370 must match the 369 + 1 that ntos_bin adds back.
            if (u->stype == DT_BIN_ORD)
                dw = static_cast<uint32_t>(cv_date_to_days(u, 1));
            else
                dw = static_cast<uint32_t>(cv_date_to_days(u, 0) - 370);
        }
        // For a date without an hour this is all ones. An eight-byte field stores that in its
        // second word and reads it back as an absent time.
        tw = time_word(u->sd);
    }
    if (has_date) {
        wr32(u->data, dw);
        if (has_time && u->len >= 8)
            wr32(u->data + 4, tw);
    } else {
        wr32(u->data, tw);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Universal form (15).
// ---------------------------------------------------------------------------

bool pair_is_placeholder(const char* p, int idx) {
    // date_parts holds two characters for each part, century first, so index 0 is the century and
    // index 7 the hundredths.
    const char* ph = com->date_parts + 2 * idx;
    return lower(p[0]) == lower(ph[0]) && lower(p[1]) == lower(ph[1]);
}

// Universal text "CCYYMMDDhhmmssth" to a standard date.
int ntos_univ(univ* u) {
    char t[16];
    // A field shorter than 16 bytes is filled up with blanks, so its missing pairs read as absent.
    std::memset(t, ' ', 16);
    std::memcpy(t, u->data, u->len < 16 ? u->len : 16);
    // An all-blank text is no date. The precision is set to the full range here, since there are
    // no pairs to take it from.
    if (std::memcmp(t, com->blanks, 16) == 0) {
        sd_set_none(u->sd);
        u->hi = DP_CENTURY;
        u->lo = DP_HUND;
        return 1;
    }
    // Stays true while each pair is either absent or two digits. An irregular text still leaves a
    // best reading in u->sd, but the result is 0 and u->hi and u->lo keep their values.
    bool regular = true;
    int hi = 0, lo = 0;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        const char* p = t + 2 * i;
        int part = 8 - i;
        // Dashes, blanks and the shared placeholder letters all mean absent; for the minutes "nn"
        // is accepted as well.
        bool absent = (p[0] == '-' && p[1] == '-') || (p[0] == ' ' && p[1] == ' ') || pair_is_placeholder(p, i) ||
                      (part == DP_MINUTE && lower(p[0]) == 'n' && lower(p[1]) == 'n');
        // A precision is an unbroken run of parts, so the first gap after a present pair ends the
        // value. Absent pairs before the first present one do not: "----0315" gives hi = month and
        // lo = day, while "20--0315" keeps the century alone.
        if (absent || ended) {
            sd_part(u->sd, part) = SD_ABSENT;
            if (hi != 0)
                ended = true;
            continue;
        }
        bool d0 = std::isdigit(static_cast<unsigned char>(p[0])) != 0;
        bool d1 = std::isdigit(static_cast<unsigned char>(p[1])) != 0;
        int v = 0;
        if (d0 && d1) {
            v = (p[0] - '0') * 10 + (p[1] - '0');
        } else {
            // A pair with one digit takes that digit as its value, and a pair with none counts as
            // 0.
            regular = false;
            if (d0)
                v = p[0] - '0';
            else if (d1)
                v = p[1] - '0';
        }
        sd_part(u->sd, part) = static_cast<int8_t>(v);
        if (hi == 0)
            hi = part;
        lo = part;
    }
    if (hi == 0) {
        sd_set_none(u->sd);
        return regular ? 1 : 0;
    }
    // Here the text itself sets the precision, unlike the other forms, which work with the one the
    // caller gave.
    if (regular) {
        u->hi = static_cast<uint8_t>(hi);
        u->lo = static_cast<uint8_t>(lo);
    }
    bool all_zero = true;
    for (int p = hi; p >= lo; --p)
        if (sd_part(u->sd, p) != 0)
            all_zero = false;
    // Has to come before the clamping, which would raise month 0 and day 0 to 1 and lose the zero
    // date.
    if (all_zero) {
        std::memset(u->sd.v, 0, 8);
        return regular ? 1 : 0;
    }
    bool clamped = false;
    // Pulls a part into its range and remembers that it did. Absent parts are negative and are
    // left alone.
    auto clamp = [&](int part, int low, int high) {
        int8_t& v = sd_part(u->sd, part);
        if (v < 0)
            return;
        if (v < low) {
            v = static_cast<int8_t>(low);
            clamped = true;
        } else if (v > high) {
            v = static_cast<int8_t>(high);
            clamped = true;
        }
    };
    // The month goes first because the length of the month bounds the day. "20230231" gets month 2
    // with 28 days, so day 31 becomes 28 and the function returns 0.
    clamp(DP_MONTH, 1, 12);
    int mlen = 31;
    // Takes the local hi and not u->hi, which is not updated for an irregular text.
    if (sd_part(u->sd, DP_MONTH) > 0)
        mlen = month_length(full_year(u->sd, hi), sd_part(u->sd, DP_MONTH));
    clamp(DP_DAY, 1, mlen);
    clamp(DP_HOUR, 0, 23);
    clamp(DP_MINUTE, 0, 59);
    clamp(DP_SECOND, 0, 59);
    // After a clamp the corrected date is in u->sd, yet the caller is told that the text was not a
    // proper date.
    return regular && !clamped ? 1 : 0;
}

// Writes up to 16 characters and blanks the rest of a longer field. No date is all blanks, a zero
// date all zeros. March 15 of 2024 with precision century to day gives "20240315--------".
int ston_univ(univ* u) {
    std::size_t n = u->len < 16 ? u->len : 16;
    std::memset(u->data, ' ', u->len);
    if (sd_is_none(u->sd))
        return 1;
    if (sd_is_zero(u->sd)) {
        std::memset(u->data, '0', n);
        return 1;
    }
    char t[16];
    for (int i = 0; i < 8; ++i) {
        int part = 8 - i;
        int v = sd_part(u->sd, part);
        // Parts outside the precision become dashes even if the standard date holds a value for
        // them; ntos_univ reads the dashes as absent and so recovers the precision.
        if (part > u->hi || part < u->lo || v < 0) {
            t[2 * i] = t[2 * i + 1] = '-';
        } else {
            t[2 * i] = static_cast<char>('0' + v / 10 % 10);
            t[2 * i + 1] = static_cast<char>('0' + v % 10);
        }
    }
    std::memcpy(u->data, t, n);
    return 1;
}

// ---------------------------------------------------------------------------
// The current date and the pivot years.
//
// Both are read once per process, on first need.  The pivot for reading
// text dates comes from VORN_PIVOT_ITEMS, else VORN_PIVOT_YEAR; the one of
// cv_pivot_date only from VORN_PIVOT_YEAR.  255 means "not read yet".
// ---------------------------------------------------------------------------

struct pivot_state {
    bool have_now = false;
    int now_cc = 0;  // current century
    int now_yy = 0;  // current two-digit year
    // env_pivot returns values between -99 and 99, so 255 cannot be mistaken for a setting. A
    // pivot of 0 means that no pivot applies.
    int items = 255;
    int year = 255;
};
// Shared by all date reading in the process. Changing the environment variables after the first
// use has no effect.
pivot_state pivot;

void read_now() {
    if (pivot.have_now)
        return;
    vorn_time t;
    os_vorn_time(&t);
    uint8_t bin[8];
    // The clock's day count and hundredths laid side by side are an eight-byte binary date, so the
    // normal reader does the calendar arithmetic.
    wr32(bin, t.day);
    wr32(bin + 4, t.hund);
    univ u;
    GREG_BIN_TO_STD(&u, bin);
    pivot.now_cc = sd_part(u.sd, DP_CENTURY);
    pivot.now_yy = sd_part(u.sd, DP_YEAR);
    pivot.have_now = true;
}

// The pivot value of a variable, modulo 100 by subtracting its hundreds;
// false when the variable is not set.
bool env_pivot(const char* name, int* out) {
    const char* s = std::getenv(name);
    if (s == nullptr || *s == '\0')
        return false;
    // "1950" gives 1950 - 19 * 100 = 50. A text that is no number gives 0, which counts as set and
    // means no pivot.
    int v = std::atoi(s);
    *out = v - v / 100 * 100;
    return true;
}

int items_pivot() {
    if (pivot.items == 255) {
        read_now();
        int v = 0;
        // The second variable is looked at only when the first is unset or empty, so
        // VORN_PIVOT_ITEMS=0 turns the pivot off for text dates even if VORN_PIVOT_YEAR has a
        // value.
        if (!env_pivot("VORN_PIVOT_ITEMS", &v) && !env_pivot("VORN_PIVOT_YEAR", &v))
            v = 0;
        pivot.items = v;
    }
    return pivot.items;
}

int year_pivot() {
    if (pivot.year == 255) {
        read_now();
        int v = 0;
        if (!env_pivot("VORN_PIVOT_YEAR", &v))
            v = 0;
        pivot.year = v;
    }
    return pivot.year;
}

// The century of a two-digit year under pivot p: the current century, one
// less for a year at or above the pivot while the current year is below it,
// one more for a year below the pivot while the current year is at or above.
int pivot_century(int p, int yy, int lo) {
    // With pivot 50 in 2024, year 75 goes to century 19 and year 10 to century 20; in 2060 year 10
    // goes to century 21. Pivot 0, an absent year or a precision that ends above the year gives
    // the current century.
    read_now();
    int cc = pivot.now_cc;
    if (p != 0 && lo <= DP_YEAR && yy >= 0) {
        if (pivot.now_yy < p && yy >= p)
            return cc - 1;
        if (pivot.now_yy >= p && yy < p)
            return cc + 1;
    }
    return cc;
}

// ---------------------------------------------------------------------------
// Mask tokens.
// ---------------------------------------------------------------------------

bool part_digit(char c) { return c >= '1' && c <= '8'; }

// Characters a token takes in the displayed text. 10 is the fixed place of a full month or weekday
// name, and the sum over a mask becomes the display width. An unknown kind is reported and counts
// as 0.
uint32_t token_width(char kind) {
    switch (kind) {
    case 'J':
    case 'M':
    case 'D': return 3;
    case 'm':
    case 'd': return 10;
    case 'A':
    case 'S': return 2;
    default:
        if (part_digit(kind))
            return 2;
        os_report(MODULE, __LINE__, "cvdat, get_token entered default in switch");
        return 0;
    }
}

// consumed counts characters of the mask and width characters of the displayed date. The two
// differ: "~mU" uses 3 characters of mask but stands for 10 of text.
void set_token(date_token* tok, uint32_t consumed, char kind, char fill) {
    tok->consumed = consumed;
    tok->kind = kind;
    tok->fill = fill;
    tok->width = token_width(kind);
}

// A natural word of the display form at the start of the text.
bool natural_word(const char* m, std::size_t left, date_token* tok) {
    // Full names are tried before the abbreviations; otherwise "JANUARY" would be taken as "JAN"
    // followed by a literal "UARY". Index 0 of the tables is skipped because it holds the
    // placeholder for an absent name.
    for (int i = 1; i <= 12; ++i) {
        std::size_t n = com->month_len[i];
        if (n > 0 && left >= n && same_letters(m, com->month_name[i], n)) {
            set_token(tok, static_cast<uint32_t>(n), 'm', case_of(m, n));
            return true;
        }
    }
    for (int i = 1; i <= 7; ++i) {
        std::size_t n = com->wday_len[i];
        if (n > 0 && left >= n && same_letters(m, com->wday_name[i], n)) {
            set_token(tok, static_cast<uint32_t>(n), 'd', case_of(m, n));
            return true;
        }
    }
    // Any month or weekday will do, since the word tells the kind of token and its case, not a
    // particular month.
    if (left >= 3) {
        for (int i = 1; i <= 12; ++i)
            if (same_letters(m, com->month_abbr[i], 3)) {
                set_token(tok, 3, 'M', case_of(m, 3));
                return true;
            }
        for (int i = 1; i <= 7; ++i)
            if (same_letters(m, com->wday_abbr[i], 3)) {
                set_token(tok, 3, 'D', case_of(m, 3));
                return true;
            }
    }
    // am_pm holds both markers back to back, two characters each, and either one makes the same
    // token.
    if (left >= 2 && (same_letters(m, com->am_pm, 2) || same_letters(m, com->am_pm + 2, 2))) {
        set_token(tok, 2, 'A', case_of(m, 2));
        return true;
    }
    return false;
}

// Escapes the characters of a literal that would otherwise be read back as
// a token (or a quote) when the literal is written into a compiled mask.
std::string escape_literal(const char* text, std::size_t n) {
    // A literal "11" comes out as \11: the first 1 would start a hundredths token and gets the
    // backslash, while the second has no partner left and stays as it is.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        date_token t;
        char c = text[i];
        if (c == '"' || c == '\\' || get_token(text + i, n - i, 1, &t) != 0)
            out += '\\';
        out += c;
    }
    return out;
}

// The tokens of a compiled mask, in order.
std::vector<date_token> mask_tokens(const univ* u) {
    std::vector<date_token> toks;
    const char* m = reinterpret_cast<const char*>(u->mask);
    // A missing mask gives no tokens, and a length beyond the field is cut to 60.
    std::size_t len = m == nullptr ? 0 : std::min<std::size_t>(u->mask_len, MASK_MAX);
    std::size_t pos = 0;
    while (pos < len) {
        date_token t;
        // Read as a compiled mask, so month or weekday words standing in it are literals and not
        // tokens.
        int n = cv_parse_date_msk(m + pos, len - pos, 1, &t);
        if (n <= 0)
            break;
        toks.push_back(t);
        pos += static_cast<std::size_t>(n);
    }
    return toks;
}

// ---------------------------------------------------------------------------
// Packed form (9, 10).
//
// The value is the parts as decimal digits from the high part down, right
// aligned in the field's 2n-1 digits; the last nibble is the sign.
// ---------------------------------------------------------------------------

uint8_t neg_nibble() { return com->pd_m1[7] & 0x0F; }
// The sign codes come from the last byte of packed constants in the common area, so reader and
// writer agree on them without a code fixed here.
uint8_t pos_nibble() { return com->pd_1[7] & 0x0F; }

// Digit 0 is the leftmost. In a field of n bytes the last digit has index 2n - 2, the upper half
// of the last byte, and index 2n - 1 is the sign.
int digit_at(const uint8_t* f, std::size_t i) { return i % 2 == 0 ? f[i / 2] >> 4 : f[i / 2] & 0x0F; }
// The other half of the byte is kept, so writing the last digit does not disturb the sign. d must
// be a single digit.
void set_digit(uint8_t* f, std::size_t i, int d) {
    uint8_t& b = f[i / 2];
    b = i % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | (d << 4)) : static_cast<uint8_t>((b & 0xF0) | d);
}

// The digit tokens of a storage mask in the order of their parts, high
// first: each is (part, digits); a day of year stands in the month's place.
struct pd_slot {
    int part;
    int digits;
    // Tells a day of year from a true month, since both have the month as their part.
    char kind;
};

// Month names are stored as two-digit numbers. Literals, weekdays, suffixes and AM/PM take no
// digits and are passed over. A stray tilde makes the mask unusable.
bool pd_slots(const univ* u, const char* who, std::vector<pd_slot>* out) {
    for (const date_token& t : mask_tokens(u)) {
        if (part_digit(t.kind))
            out->push_back({t.kind - '0', 2, t.kind});
        else if (t.kind == 'M' || t.kind == 'm')
            out->push_back({DP_MONTH, 2, t.kind});
        else if (t.kind == 'J')
            out->push_back({DP_MONTH, 3, t.kind});
        else if (t.kind == '~') {
            os_report(MODULE, __LINE__, "%s - bad mask token", who);
            return false;
        }
    }
    // High parts first makes the packed numbers of one mask ascend with their dates, whatever
    // order the mask shows. A month/day/year mask stores March 15 of 2024 as 240315.
    std::stable_sort(out->begin(), out->end(), [](const pd_slot& a, const pd_slot& b) { return a.part > b.part; });
    return true;
}

// Checks the special values first, then cuts the digits into parts by the slots of the mask. u->sd
// is set on success alone; a refused field leaves it as it was.
int ntos_pd(univ* u) {
    const uint8_t* f = u->data;
    std::size_t len = u->len;
    if (len == 0)
        return 0;
    std::size_t ndig = 2 * len - 1;
    bool neg = (f[len - 1] & 0x0F) == neg_nibble();
    bool zero = true;
    for (std::size_t i = 0; i + 1 < ndig; ++i)
        if (digit_at(f, i) != 0)
            zero = false;
    int last = digit_at(f, ndig - 1);
    // Minus one means no date, as ston_pd writes it. Zero is the zero date with either sign, and
    // other negative values are refused.
    if (zero && last == 1 && neg) {
        sd_set_none(u->sd);
        return 1;
    }
    if (zero && last == 0) {
        std::memset(u->sd.v, 0, 8);
        return 1;
    }
    if (neg)
        return 0;

    std::vector<pd_slot> slots;
    if (!pd_slots(u, "ntos_pd_date()", &slots))
        return 0;
    std::size_t needed = 0;
    for (const pd_slot& s : slots)
        needed += static_cast<std::size_t>(s.digits);
    if (needed > ndig)
        return 0;
    std::size_t i = 0;
    // The value is right aligned, so surplus places on the left must be 0. With four bytes and a
    // year, month, day mask, 0240315 has one leading zero and then 24, 03 and 15.
    for (; i < ndig - needed; ++i)
        if (digit_at(f, i) != 0)
            return 0;  // digits that no token takes
    int v[9];
    // -1 marks a part that no token supplies, which lets the checks below tell it from a part
    // stored as 0. Index 0 is not used, as parts start at 1.
    std::fill(v, v + 9, -1);
    int doy = -1;
    for (const pd_slot& s : slots) {
        int x = 0;
        for (int k = 0; k < s.digits; ++k)
            x = x * 10 + digit_at(f, i++);
        if (s.kind == 'J') {
            if (x < 1 || x > 366)
                return 0;
            doy = x;
        } else {
            v[s.part] = x;
        }
    }

    // If the precision includes a century or year, the mask must have supplied it; the value is
    // not completed with an assumed one.
    if (u->hi == DP_CENTURY && v[DP_CENTURY] < 0)
        return 0;
    if (u->hi >= DP_YEAR && u->lo <= DP_YEAR && v[DP_YEAR] < 0)
        return 0;
    std_date d;
    for (int p = 1; p <= 8; ++p)
        sd_part(d, p) = static_cast<int8_t>(v[p]);
    int y = full_year(d, u->hi);
    if (doy > 0) {
        if (doy > (is_leap(y) ? 366 : 365))
            return 0;
        // set_from_year_doy writes the century and year of y, which may be the assumed 2000, so
        // the parts actually read are put back.
        int cc = v[DP_CENTURY], yy = v[DP_YEAR];
        set_from_year_doy(d, y, doy);
        sd_part(d, DP_CENTURY) = static_cast<int8_t>(cc);
        sd_part(d, DP_YEAR) = static_cast<int8_t>(yy);
    } else {
        int m = v[DP_MONTH], dd = v[DP_DAY];
        // A month or day of 0 is refused here, as only an entirely zero value may have them. Parts
        // that are not in the mask stay -1 and pass. Without a month the day may go up to 31.
        if (m >= 0 && (m < 1 || m > 12))
            return 0;
        if (dd >= 0 && (dd < 1 || dd > (m >= 1 ? month_length(y, m) : 31)))
            return 0;
    }
    if (v[DP_HOUR] > 24 || v[DP_MINUTE] > 59 || v[DP_SECOND] > 59)
        return 0;
    blank_outside(d, u->hi, u->lo);
    u->sd = d;
    return 1;
}

// Starts from a cleared field and shifts the parts in from the right, high part first. A field of
// length 0 is accepted and nothing is written.
int ston_pd(univ* u) {
    uint8_t* f = u->data;
    std::size_t len = u->len;
    if (len == 0)
        return 1;
    std::size_t ndig = 2 * len - 1;
    std::memset(f, 0, len);
    if (sd_is_none(u->sd)) {
        // No date is stored as minus one, the value that ntos_pd looks for.
        set_digit(f, ndig - 1, 1);
        f[len - 1] = static_cast<uint8_t>((f[len - 1] & 0xF0) | neg_nibble());
        return 1;
    }
    f[len - 1] = pos_nibble();
    // The cleared digits with a positive sign are already the stored zero date.
    if (sd_is_zero(u->sd))
        return 1;
    std::vector<pd_slot> slots;
    if (!pd_slots(u, "ston_pd_date()", &slots))
        return 1;
    // Each step moves the earlier digits left: with four bytes, 24, 03 and 15 give 0000024,
    // 0002403 and 0240315.
    for (const pd_slot& s : slots) {
        int x = s.kind == 'J' ? day_of_year(u->sd, u->hi) : sd_part(u->sd, s.part);
        add_digits(f, len, x < 0 ? 0 : x, s.digits);  // an absent part counts as 0
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Text form (3, 4) and displayed dates.
// ---------------------------------------------------------------------------

bool mask_has_ampm(const std::vector<date_token>& toks) {
    // The writer has to know this before its first token, because the AM/PM mark may stand after
    // the hour that it changes to the 12-hour form.
    for (const date_token& t : toks)
        if (t.kind == 'A')
            return true;
    return false;
}

// A number of up to n characters with optional surrounding blanks.
bool read_number(const char* p, std::size_t n, int* out) {
    // Takes " 5", "5 " and "05", but refuses a blank range, a sign or anything after the digits
    // other than blanks. The output is written on success alone.
    std::size_t i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    if (i == n || !std::isdigit(static_cast<unsigned char>(p[i])))
        return false;
    int v = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(p[i])))
        v = v * 10 + (p[i++] - '0');
    while (i < n && p[i] == ' ')
        ++i;
    if (i != n)
        return false;
    *out = v;
    return true;
}

// Walks the text along the mask and collects the parts in v, then decides between no date, zero
// date and an ordinary date, which it checks in full. u->sd is set at the accepting returns, so a
// refused text leaves it unchanged.
int ntos_text(univ* u) {
    const char* t = reinterpret_cast<const char*>(u->data);
    const std::size_t tlen = u->len;
    if (blank(t, tlen)) {
        sd_set_none(u->sd);
        return 1;
    }
    // v starts at 0 and wrote tells which parts a token filled, so a 0 that was read can be told
    // from a part the mask does not have.
    int v[9] = {};
    bool wrote[9] = {};
    bool cent_written = false, ampm = false, pm = false;
    int doy = -1;  // a day of year read
    std::size_t pos = 0;
    // Guards against pos having run past the end, which take allows; the plain difference would
    // wrap around.
    auto left = [&] { return pos < tlen ? tlen - pos : 0; };
    // The next n characters, blank beyond the end of the text.
    auto take = [&](std::size_t n) {
        std::string s(n, ' ');
        for (std::size_t i = 0; i < n && pos + i < tlen; ++i)
            s[i] = t[pos + i];
        pos += n;
        return s;
    };

    for (const date_token& tok : mask_tokens(u)) {
        const char k = tok.kind;
        if (part_digit(k) || k == 'J') {
            // Numbers must be there in full width, while names, suffixes and literals may run past
            // the end and read as blanks.
            std::size_t need = k == 'J' ? 3 : 2;
            if (left() < need) {
                os_report(MODULE, __LINE__, "cv_ntos_date() - bad raw length");
                return 0;
            }
            const char* p = t + pos;
            pos += need;
            if (k == 'J') {
                wrote[DP_MONTH] = wrote[DP_DAY] = true;
                // An empty day of year makes month and day absent together, since it stands for
                // both.
                if (std::memcmp(p, com->day_of_year, 3) == 0 || blank(p, 3)) {
                    v[DP_MONTH] = v[DP_DAY] = SD_ABSENT;
                    doy = -1;
                    continue;
                }
                int x;
                // 0 is let through at this point because a zero date shows 000 here. For any other
                // date the range check after the loop refuses it.
                if (!read_number(p, 3, &x) || x > 366)
                    return 0;
                doy = x;
                // Kept at 0 until the year is known; the real month and day are worked out from
                // doy after the loop.
                v[DP_MONTH] = v[DP_DAY] = 0;
                continue;
            }
            int part = k - '0';
            wrote[part] = true;
            const char* ph = com->date_parts + 2 * (8 - part);
            if ((p[0] == ph[0] && p[1] == ph[1]) || blank(p, 2)) {
                v[part] = SD_ABSENT;
                continue;
            }
            int x;
            if (!read_number(p, 2, &x))
                return 0;
            v[part] = x;
            // Set for real digits only. A blank or placeholder century leaves it false, and the
            // pivot supplies the century later.
            if (part == DP_CENTURY)
                cent_written = true;
            continue;
        }
        switch (k) {
        case 'A': {
            std::string s = take(2);
            if (same_letters(s.data(), com->am_pm, 2))
                pm = false;
            else if (same_letters(s.data(), com->am_pm + 2, 2))
                pm = true;
            else
                return 0;
            ampm = true;
            break;
        }
        // The weekday is skipped without a check, as it follows from the date.
        case 'D': take(3); break;
        case 'd': {
            std::size_t n = 10;
            // A displayed weekday has a fixed place of 10, a stored one its own length. If no name
            // matches, 10 characters are skipped.
            if (!u->display) {
                for (int i = 0; i <= 7; ++i) {
                    std::size_t w = com->wday_len[i];
                    if (w > 0 && left() >= w && same_letters(t + pos, com->wday_name[i], w)) {
                        n = w;
                        break;
                    }
                }
            }
            take(n);
            break;
        }
        // Blanks or the placeholder at index 0 mean that the month is absent; a word that is
        // neither that nor an abbreviation refuses the text.
        case 'M': {
            std::string s = take(3);
            if (blank(s.data(), 3) || same_letters(s.data(), com->month_abbr[0], 3)) {
                v[DP_MONTH] = SD_ABSENT;
            } else {
                int m = 0;
                for (int i = 1; i <= 12 && m == 0; ++i)
                    if (same_letters(s.data(), com->month_abbr[i], 3))
                        m = i;
                if (m == 0)
                    return 0;
                v[DP_MONTH] = m;
            }
            wrote[DP_MONTH] = true;
            break;
        }
        case 'm': {
            // A displayed month name stands at its full width, as written
            // for entry; a stored one at its own length.
            int m = -1;
            if (u->display) {
                std::string s = take(10);
                std::size_t n = s.find_last_not_of(' ') + 1;
                // An entirely blank name is an absent month, the same as the placeholder entry at
                // index 0.
                if (n == 0)
                    m = 0;
                for (int i = 0; i <= 12 && m < 0; ++i)
                    if (n == com->month_len[i] && same_letters(s.data(), com->month_name[i], n))
                        m = i;
            } else {
                // The placeholder at index 0 is tried last. Entries of length 0 are skipped,
                // because they would match any text.
                for (int i = 12; i >= 0 && m < 0; --i) {
                    std::size_t w = com->month_len[i];
                    if (w > 0 && left() >= w && same_letters(t + pos, com->month_name[i], w)) {
                        m = i;
                        pos += w;
                    }
                }
            }
            if (m < 0)
                return 0;
            v[DP_MONTH] = m == 0 ? SD_ABSENT : m;
            wrote[DP_MONTH] = true;
            break;
        }
        case 'S': take(2); break;
        case 'L': {
            std::string s = take(std::strlen(tok.text));
            // Literals must match exactly, including case. take pads with blanks, so a text cut
            // short before a literal made of blanks still matches.
            if (s != tok.text)
                return 0;
            break;
        }
        default: os_report(MODULE, __LINE__, "cv_ntos_date() - bad mask token"); return 0;
        }
    }
    // Text left over after the last token must be blank.
    if (pos < tlen && !blank(t + pos, tlen - pos))
        return 0;

    const int hi = u->hi, lo = u->lo;
    bool all_absent = true, all_zero = true;
    for (int p = lo; p <= hi; ++p) {
        if (wrote[p] && v[p] != SD_ABSENT)
            all_absent = false;
        // With a day of year, v holds 0 for month and day even when doy is 74, so doy itself
        // decides whether they are zero.
        bool z = (p == DP_MONTH || p == DP_DAY) && doy >= 0 ? doy == 0 : v[p] == 0;
        if (!z)
            all_zero = false;
    }
    // Only parts that a token wrote can speak against "no date", so a mask whose fields were all
    // left empty gives none even though v has zeros for the others.
    if (all_absent) {
        sd_set_none(u->sd);
        return 1;
    }
    // A precision that includes the century needs its digits to have been read for the zero date.
    // Otherwise the value goes on as an ordinary date and has to pass the checks below.
    if (all_zero && (hi < DP_CENTURY || cent_written)) {
        std::memset(u->sd.v, 0, 8);
        return 1;
    }
    // Must come before the day checks, because the century decides whether February has 29 days.
    if (hi == DP_CENTURY && !cent_written)
        v[DP_CENTURY] = pivot_century(items_pivot(), v[DP_YEAR], lo);
    for (int p = 1; p <= 8; ++p)
        if (p > hi || p < lo)
            v[p] = SD_ABSENT;

    std_date d;
    for (int p = 1; p <= 8; ++p)
        sd_part(d, p) = static_cast<int8_t>(v[p]);
    const int y = full_year(d, hi);
    if (doy >= 0) {
        if (doy < 1 || doy > (is_leap(y) ? 366 : 365))
            return 0;
        set_from_year_doy(d, y, doy);
        // Puts back the century and year from the text, since y may rest on the assumed 2000.
        sd_part(d, DP_CENTURY) = static_cast<int8_t>(v[DP_CENTURY]);
        sd_part(d, DP_YEAR) = static_cast<int8_t>(v[DP_YEAR]);
    } else {
        int m = v[DP_MONTH], dd = v[DP_DAY];
        // Absent month and day are allowed. With the month absent no length is known and days up
        // to 31 pass.
        if (m != SD_ABSENT && (m < 1 || m > 12))
            return 0;
        if (dd != SD_ABSENT && (dd < 1 || dd > (m >= 1 ? month_length(y, m) : 31)))
            return 0;
    }
    int h = v[DP_HOUR];
    if (h != SD_ABSENT) {
        // With an AM/PM mark the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12 and 1 PM
        // becomes 13. Without one, 0 to 24 is accepted.
        if (ampm) {
            if (h < 1 || h > 12)
                return 0;
            if (pm && h < 12)
                h += 12;
            else if (!pm && h == 12)
                h = 0;
            sd_part(d, DP_HOUR) = static_cast<int8_t>(h);
        } else if (h > 24) {
            return 0;
        }
    }
    if (v[DP_MINUTE] > 59 || v[DP_SECOND] > 59)
        return 0;
    blank_outside(d, hi, lo);
    u->sd = d;
    return 1;
}

// Writes a date through the mask, used for stored text as well as for the display and the entry
// form. Text that does not fit the field is cut off and the result is still 1.
int ston_text(univ* u) {
    char* f = reinterpret_cast<char*>(u->data);
    const std::size_t flen = u->len;
    // The blanks serve as padding: the gap behind a name in the entry form is simply stepped over.
    std::memset(f, ' ', flen);
    const std_date& sd = u->sd;
    const bool none = sd_is_none(sd);
    // A missing date is an all-blank field, except in the entry form, where the tokens below show
    // the user the placeholders.
    if (none && !u->entry)
        return 1;
    const bool zero = sd_is_zero(sd);
    const bool compact = u->display && !u->entry;  // blank-filled parts unpadded, names at their length
    const std::vector<date_token> toks = mask_tokens(u);
    const bool ampm = mask_has_ampm(toks);
    std::size_t pos = 0;
    // pos moves on by the full length even when the end of the field cuts the text.
    auto put = [&](const std::string& s) {
        for (std::size_t i = 0; i < s.size() && pos + i < flen; ++i)
            f[pos + i] = s[i];
        pos += s.size();
    };
    // A name of a table in the token's case; full names take 10 places in
    // an entry display.
    auto put_name = [&](const char* name, std::size_t n, const date_token& tok) {
        std::size_t start = pos;
        put(in_case(name, n, tok.fill));
        if (u->entry && tok.width == 10)
            pos = start + 10;
    };
    auto digits = [](int x, std::size_t n) {
        // Keeps the last n digits and fills with zeros on the left: 5 in two places gives "05" and
        // in three "005".
        std::string s(n, '0');
        for (std::size_t i = n; i-- > 0; x /= 10)
            s[i] = static_cast<char>('0' + x % 10);
        return s;
    };
    // A value in n places with the token's fill.
    auto put_value = [&](int x, std::size_t n, char fill, bool pad) {
        if (fill == 'Z' || pad) {
            put(digits(x, n));
            return;
        }
        std::string s = std::to_string(x);
        // With blank fill, 5 in two places is " 5" in a stored text or entry form, and "5" in a
        // compact display.
        if (!compact)
            s.insert(0, n - std::min(n, s.size()), ' ');
        put(s);
    };
    // The date part a name or day of year depends on is missing.
    const bool date_absent =
        none || sd_part(sd, DP_MONTH) < 0 || sd_part(sd, DP_DAY) < 0 || sd_part(sd, DP_YEAR) < 0;
    const bool date_bad = sd_has_bad(sd);

    bool century_before = false;
    for (const date_token& tok : toks) {
        const char k = tok.kind;
        if (part_digit(k)) {
            const int part = k - '0';
            int x = sd_part(sd, part);
            if (x == SD_BAD) {
                put("??");
            } else if (x < 0) {
                put(std::string(com->date_parts + 2 * (8 - part), 2));
            } else {
                if (part == DP_HOUR && ampm) {
                    // 0 and 12 both show as 12, and 13 shows as 1.
                    x %= 12;
                    if (x == 0)
                        x = 12;
                }
                // A year after its century always shows two digits (2005,
                // never 205), whatever the fill.
                put_value(x % 100, 2, tok.fill, part == DP_YEAR && century_before && !u->entry);
            }
            if (part == DP_CENTURY)
                century_before = true;
            continue;
        }
        switch (k) {
        case 'J':
            // The bad test comes first, as a date filled with bad marks should show question marks
            // and not the placeholder for a missing one.
            if (date_bad)
                put("???");
            else if (date_absent)
                put(std::string(com->day_of_year, 3));
            else
                put_value(zero ? 0 : day_of_year(sd, u->hi), 3, tok.fill, false);
            break;
        case 'A': {
            // An absent hour is below 12 and so shows the first of the two markers.
            int h = sd_part(sd, DP_HOUR);
            if (h == SD_BAD)
                put("??");
            else
                put(in_case(com->am_pm + (h >= 12 ? 2 : 0), 2, tok.fill));
            break;
        }
        case 'D':
        case 'd': {
            if (date_bad) {
                put(std::string(tok.width, '?'));
                break;
            }
            int w = 0;
            // Index 0 is the placeholder, used for zero and incomplete dates. For March 1 of 2024,
            // (739312 + 4) % 7 + 1 = 5, and that day is a Friday, so index 1 is Monday.
            if (!zero && !date_absent)
                w = (cv_date_to_days(u, 0) + 4) % 7 + 1;
            if (k == 'D')
                put_name(com->wday_abbr[w], 3, tok);
            else
                put_name(com->wday_name[w], com->wday_len[w], tok);
            break;
        }
        case 'M':
        case 'm': {
            int m = sd_part(sd, DP_MONTH);
            if (m == SD_BAD) {
                put(std::string(tok.width, '?'));
                break;
            }
            // The month of a zero date is 0 already. These other cases also go to index 0, the
            // placeholder, which keeps the index inside the table.
            if (m < 0 || m > 12 || none)
                m = 0;
            if (k == 'M')
                put_name(com->month_abbr[m], 3, tok);
            else
                put_name(com->month_name[m], com->month_len[m], tok);
            break;
        }
        case 'S': {
            int x = sd_part(sd, DP_DAY);
            // In a day of year mask the suffix belongs to the day of the year and not to the day
            // of the month. A zero date uses 0, which takes "TH".
            if (zero)
                x = 0;
            else if (u->doy && x != SD_BAD)
                x = date_absent ? SD_ABSENT : day_of_year(sd, u->hi);
            if (x == SD_BAD) {
                put("??");
                break;
            }
            if (x < 0) {
                put("  ");
                break;
            }
            const char* s = "TH";
            // The last two digits, despite the name. 4 to 20 take TH, which covers 11, 12 and 13;
            // beyond them the last digit decides, so 21 gives ST and 112 gives TH.
            int tens = x % 100;
            if (tens < 4 || tens > 20) {
                if (x % 10 == 1)
                    s = "ST";
                else if (x % 10 == 2)
                    s = "ND";
                else if (x % 10 == 3)
                    s = "RD";
            }
            put(in_case(s, 2, tok.fill));
            break;
        }
        case 'L': put(tok.text); break;
        default: break;  // a stray tilde writes nothing
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The date kind of the conversion blocks.
// ---------------------------------------------------------------------------

// The text of message 760 in the user's language: the engine's date mask,
// blank-padded.  Without a message file (or without the message) the
// common area's default mask stands in for it.
void default_date_mask(char* mask60) {
    // One byte more than a mask field, for the terminating NUL: a terminated text in this buffer
    // has at most 60 characters and fits the field.
    char text[MASK_MAX + 1];
    if (os_up.message_text(text, sizeof text, msg::DATE_MASK) == nullptr) {
        std::memcpy(mask60, com->date_mask, MASK_MAX);
        return;
    }
    const std::size_t n = std::strlen(text);
    std::memset(mask60, ' ', MASK_MAX);
    std::memcpy(mask60, text, n);
}

// The descriptor of a block's displayed text.
univ display_univ(cnv_blk* b) {
    // Borrows the block's text and compiled display mask without copying, so a write through the
    // descriptor lands in the block's own buffer. The mask must have been compiled by set_cnv_dat
    // before.
    univ t;
    t.data = reinterpret_cast<uint8_t*>(b->ext);
    t.len = b->ext_len;
    t.mask = reinterpret_cast<uint8_t*>(b->dat.dp_mask);
    t.mask_len = b->dat.dp_len;
    t.hi = b->dat.hi;
    t.lo = b->dat.lo;
    t.doy = b->dat.dp_doy;
    t.stype = t.doy ? DT_TEXT_DOY : DT_TEXT;
    t.h24 = b->dat.dp_h24;
    t.display = 1;
    t.entry = b->dat.entry;
    return t;
}

// ---------------------------------------------------------------------------
// Mask translation between the display and the internal form.
// ---------------------------------------------------------------------------

bool suffix_letters(const char* p, std::size_t left) {
    if (left < 2)
        return false;
    // The same English suffixes that ston_text writes, whatever language the month and weekday
    // names have.
    static const char* const sfx[4] = {"ST", "ND", "RD", "TH"};
    for (const char* s : sfx)
        if (same_letters(p, s, 2))
            return true;
    return false;
}

// Makes a literal that cv_parse_date_msk reads back character for character. Quotes and
// backslashes inside get a backslash, so the result is at least two characters longer than the
// text.
std::string quoted(const char* text, std::size_t n) {
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '"' || text[i] == '\\')
            s += '\\';
        s += text[i];
    }
    return s + "\"";
}

// The argument must have at least 64 bytes: 60 of mask and this word. 1 means translated, 2
// refused.
void set_result(uint8_t* arg, uint32_t v) { std::memcpy(arg + MASK_MAX, &v, 4); }

// out must not be longer than 60 characters, or the copy would run into the result word. A shorter
// mask is padded with blanks.
void replace_mask(uint8_t* arg, const std::string& out) {
    std::memset(arg, ' ', MASK_MAX);
    std::memcpy(arg, out.data(), out.size());
}
}  // namespace

// ---------------------------------------------------------------------------
// Standard dates.
// ---------------------------------------------------------------------------

bool sd_is_none(const std_date& d) {
    for (int8_t b : d.v)
        if (b != SD_ABSENT)
            return false;
    return true;
}

// Looks at all eight bytes, also those outside a value's precision, so a zero date has to be set
// as a whole.
bool sd_is_zero(const std_date& d) {
    for (int8_t b : d.v)
        if (b != 0)
            return false;
    return true;
}

// A byte of 0xFF reads as -1 in the signed parts, the value that sd_is_none compares with.
void sd_set_none(std_date& d) { std::memset(d.v, 0xFF, 8); }

// Number for a date: a running day count, or year and day of year as decimal digits when ordinal
// is set. No date gives -1 and the zero date 0. The binary form and the weekday in ston_text both
// build on it.
int32_t cv_date_to_days(const univ* u, int ordinal) {
    if (sd_part(u->sd, DP_CENTURY) < 0 && sd_is_none(u->sd))
        return -1;
    if (sd_is_zero(u->sd))
        return 0;
    int n = day_of_year(u->sd, u->hi);
    // The digits follow the precision. March 1 of 2024 gives 2024061 with the century, 24061 from
    // the year down and 61 without a year.
    if (ordinal) {
        if (u->hi == DP_CENTURY)
            return sd_part(u->sd, DP_CENTURY) * 100'000 + sd_part(u->sd, DP_YEAR) * 1000 + n;
        if (u->hi == DP_YEAR)
            return sd_part(u->sd, DP_YEAR) * 1000 + n;
        return n;
    }
    int y = full_year(u->sd, u->hi);
    // Splits the year into 400-year blocks, centuries and the rest. For March 1 of 2024: q = 5, c
    // = 0, s = 24, so 61 + 730485 + 6 * 1461 = 739312.
    int q = y / 400, r = y - 400 * q, c = r / 100, s = r - 100 * c;
    int d = n + 146097 * q + 36524 * c + 1461 * (s / 4);
    // The years already gone in the current four-year block: the first counts 366 days, the others
    // 365. For 2023, s % 4 is 3 and 366 + 730 days are added.
    if (s % 4 != 0)
        d += 366 + 365 * (s % 4 - 1);
    return d;
}

namespace {

// The parts of a date are 1 (hundredths) to 8 (century), the high one not
// below the low one: a block that says otherwise converts nothing.
bool parts_sound(const univ* u) { return u->hi <= DP_CENTURY && u->lo <= u->hi; }

}  // namespace

// Returns 1 with u->sd filled, or 0. The request types that cv_cmpl_date_msk resolves are not
// known here, so the mask has to be compiled first. After a 0, the text and packed forms leave
// u->sd as it was, while the binary and universal forms may have changed it.
int cv_ntos_date(univ* u) {
    if (!parts_sound(u))
        return 0;
    switch (u->stype) {
    case DT_BIN_ORD:
    case DT_BIN_DAYS: return ntos_bin(u);
    case DT_UNIVERSAL: return ntos_univ(u);
    case DT_TEXT_DOY:
    case DT_TEXT: return ntos_text(u);
    case DT_PD_DOY:
    case DT_PD: return ntos_pd(u);
    default: os_report(MODULE, __LINE__, "cv_ntos_date() - bad storage type"); return 0;
    }
}

// Counterpart of cv_ntos_date with the same types. It writes u->sd into u->data within the
// precision given by u->hi and u->lo.
int cv_ston_date(univ* u) {
    if (!parts_sound(u))
        return 0;
    switch (u->stype) {
    case DT_BIN_ORD:
    case DT_BIN_DAYS: return ston_bin(u);
    case DT_UNIVERSAL: return ston_univ(u);
    case DT_TEXT_DOY:
    case DT_TEXT: return ston_text(u);
    case DT_PD_DOY:
    case DT_PD: return ston_pd(u);
    default: os_report(MODULE, __LINE__, "cv_ston_date() - bad storage type"); return 0;
    }
}

// Appends n decimal digits to a packed number by moving the others left. In three bytes, 00024
// with 075 added becomes 24075. Digits moved past the left end are lost and the sign stays in
// place. A value that does not fit n digits is reported and the field is left alone.
void add_digits(uint8_t* field, std::size_t len, int value, int n) {
    if (!((n == 2 && value >= 0 && value <= 99) || (n == 3 && value >= 0 && value <= 999)) || len == 0) {
        os_report(MODULE, __LINE__, "add_digits() - bad number of digits");
        return;
    }
    const std::size_t ndig = 2 * len - 1;
    const std::size_t k = static_cast<std::size_t>(n);
    // Goes from left to right, so each digit is read before its place is overwritten.
    for (std::size_t i = 0; i + k < ndig; ++i)
        set_digit(field, i, digit_at(field, i + k));
    for (std::size_t i = 0; i < k && i < ndig; ++i, value /= 10)
        set_digit(field, ndig - 1 - i, value % 10);
}

// Fills in the century of up to two dates and returns 1 if it set at least one. Without a pivot
// year it changes nothing.
int cv_pivot_date(uint8_t /*elem_type*/, univ* a, univ* b) {
    const int p = year_pivot();
    if (p == 0)
        return 0;
    // Only a date without its century (high part 7) takes one; with a pair
    // the other one is either already complete or handled the same way.
    int set = 0;
    for (univ* u : {a, b}) {
        // A null entry, a date of another precision or one without a year is passed over. For the
        // others the century byte changes and u->hi stays at the year.
        if (u == nullptr || u->hi != DP_YEAR || sd_part(u->sd, DP_YEAR) == SD_ABSENT)
            continue;
        sd_part(u->sd, DP_CENTURY) = static_cast<int8_t>(pivot_century(p, sd_part(u->sd, DP_YEAR), u->lo));
        set = 1;
    }
    return set;
}

// ---------------------------------------------------------------------------
// Date masks.
// ---------------------------------------------------------------------------

int get_token(const char* mask, std::size_t left, int compiled_only, date_token* tok) {
    *tok = date_token{};
    // A return of 0 means that no token starts here and the character belongs to a literal.
    // Otherwise the return value is the number of mask characters used.
    if (left == 0)
        return 0;
    const char c0 = mask[0];
    if (c0 == '~') {
        if (left >= 3) {
            const char c1 = mask[1], c2 = mask[2];
            // Numbers carry a fill letter, Z for zeros or B for blanks, and words a case letter U,
            // L or C. A tilde form that mixes the two is not a token.
            if ((c2 == 'Z' || c2 == 'B') && (part_digit(c1) || c1 == 'J')) {
                set_token(tok, 3, c1, c2);
                return 3;
            }
            // strchr also finds the terminating NUL of its string, so a NUL in the mask has to be
            // excluded separately.
            if ((c2 == 'U' || c2 == 'L' || c2 == 'C') && std::strchr("ASMmDd", c1) != nullptr && c1 != '\0') {
                set_token(tok, 3, c1, c2);
                return 3;
            }
        }
        // A tilde that starts no valid form becomes a token of its own, so that the callers can
        // refuse the mask instead of showing it as text.
        tok->consumed = 1;
        tok->kind = '~';
        return 1;
    }
    // Must come before the test for pairs, which would take the first two characters of "555" as a
    // day. A leading 0 asks for zero fill.
    if (left >= 3 && (std::memcmp(mask, "555", 3) == 0 || std::memcmp(mask, "055", 3) == 0 ||
                      std::memcmp(mask, "005", 3) == 0)) {
        set_token(tok, 3, 'J', c0 == '0' ? 'Z' : 'B');
        return 3;
    }
    // "66" is the month with blank fill and "06" the month with zero fill. "00" is no token, since
    // parts start at 1.
    if (left >= 2 && part_digit(mask[1]) && (c0 == mask[1] || c0 == '0')) {
        set_token(tok, 2, mask[1], c0 == '0' ? 'Z' : 'B');
        return 2;
    }
    // In a compiled mask words are tilde tokens, so a month name spelled out there is plain text.
    if (compiled_only)
        return 0;
    return natural_word(mask, left, tok) ? static_cast<int>(tok->consumed) : 0;
}

// Returns either one token or one literal that runs up to the next token, with the number of mask
// characters used. Calling it again behind those characters walks the whole mask; 0 means that the
// mask is at its end.
int cv_parse_date_msk(const char* mask, std::size_t len, int compiled_only, date_token* tok) {
    *tok = date_token{};
    std::size_t i = 0, n = 0;
    bool quote = false;
    auto add = [&](char c) {
        // A literal longer than the token's buffer loses its tail, but the characters still count
        // as used, so the walk stays in step.
        if (n < sizeof tok->text - 1)
            tok->text[n++] = c;
    };
    while (i < len) {
        const char c = mask[i];
        // Makes the next character a literal even if it would start a token or be a quote. A
        // backslash at the very end stands for itself.
        if (c == '\\') {
            if (i + 1 < len) {
                add(mask[i + 1]);
                i += 2;
            } else {
                add(c);
                ++i;
            }
            continue;
        }
        // Quotes take no place in the literal's text, and no tokens are looked for between them. A
        // missing closing quote runs to the end of the mask.
        if (c == '"') {
            quote = !quote;
            ++i;
            continue;
        }
        if (!quote) {
            date_token t;
            if (get_token(mask + i, len - i, compiled_only, &t) != 0) {
                // A token at the start is the result. One found later ends the literal before it,
                // and the next call returns it.
                if (i == 0) {
                    *tok = t;
                    return static_cast<int>(t.consumed);
                }
                break;
            }
        }
        add(c);
        ++i;
    }
    if (i == 0)
        return 0;
    tok->text[n] = '\0';
    tok->kind = 'L';
    // consumed includes quotes and backslashes, width does not: "on " written in quotes uses 5
    // characters and shows 3.
    tok->consumed = static_cast<uint32_t>(i);
    tok->width = static_cast<uint32_t>(n);
    return static_cast<int>(i);
}

// Compiles a mask in place. u->hi and u->lo ask for a precision on entry and hold the one the kept
// tokens cover on return. The result is the display width for text or the bytes needed for the
// binary, packed and universal forms; 0 means that the mask cannot be used.
uint32_t cv_cmpl_date_msk(univ* u) {
    const int hi = u->hi, lo = u->lo;
    std::memset(u->present, 0, sizeof u->present);
    // On entry h24 tells whether AM/PM tokens are allowed; on return it is 0 only if one was kept.
    const uint8_t h24_in = u->h24;
    u->h24 = 1;
    u->doy = 0;

    const char* m = reinterpret_cast<const char*>(u->mask);
    const std::size_t len = std::min<std::size_t>(u->mask_len, MASK_MAX);
    std::string out, held;
    uint32_t width = 0, held_width = 0;
    // What became of the last token. Literals behind it share its fate, and START means that no
    // token has been met yet.
    enum { START, KEPT, DROPPED } prev = START;
    std::size_t kept_end = 0;
    uint32_t kept_width = 0;

    std::size_t pos = 0;
    while (pos < len) {
        date_token t;
        int used = cv_parse_date_msk(m + pos, len - pos, 1, &t);
        if (used <= 0)
            break;
        pos += static_cast<std::size_t>(used);
        if (t.kind == 'L') {
            // Literals follow their neighbours: held until the first token
            // decides, kept after a kept token, dropped after a dropped one.
            std::string lit = escape_literal(t.text, std::strlen(t.text));
            if (prev == START) {
                held += lit;
                held_width += t.width;
            } else if (prev == KEPT) {
                out += lit;
                width += t.width;
            }
            continue;
        }
        bool keep = false;
        const char k = t.kind;
        switch (k) {
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8': {
            int part = k - '0';
            keep = part >= lo && part <= hi;
            if (keep)
                u->present[part] = 1;
            break;
        }
        case 'J':
            // A day of year stands for month and day, so the precision must include both.
            keep = hi >= DP_MONTH && lo < DP_MONTH;
            if (keep) {
                u->present[DP_MONTH] = u->present[DP_DAY] = 1;
                u->doy = 1;
            }
            break;
        case 'M':
        case 'm':
            keep = hi >= DP_MONTH && DP_MONTH >= lo;
            if (keep)
                u->present[DP_MONTH] = 1;
            break;
        case 'D':
        // A weekday follows from the full date, so the precision has to run at least from the year
        // down to the day.
        case 'd': keep = hi > DP_MONTH && lo < DP_MONTH; break;
        case 'S': keep = hi > DP_HOUR && lo < DP_MONTH; break;
        case 'A':
            keep = hi >= DP_HOUR && DP_HOUR >= lo && h24_in != 0;
            if (keep)
                u->h24 = 0;
            break;
        case '~': os_report(MODULE, __LINE__, "cv_cmpl_date_msk() - bad mask token"); return 0;
        default: os_report(MODULE, __LINE__, "cvdat, cv_cmpl_date_msk entered default in switch"); return 0;
        }
        if (keep) {
            // Literals before the first token are added only if that token is kept. If it is
            // dropped they are lost, even when a later token stays.
            if (prev == START) {
                out += held;
                width += held_width;
            }
            out += '~';
            out += k;
            out += t.fill;
            width += t.width;
            prev = KEPT;
            kept_end = out.size();
            kept_width = width;
        } else {
            prev = DROPPED;
        }
    }
    // Literals after the last kept token go when the mask ended on a dropped one.
    if (prev == DROPPED) {
        out.resize(kept_end);
        width = kept_width;
    }

    int new_hi = 0, new_lo = 0;
    for (int p = 8; p >= 1; --p)
        if (u->present[p]) {
            if (new_hi == 0)
                new_hi = p;
            new_lo = p;
        }
    // The parts must form an unbroken run. A mask with month and hour but no day gets 0 for both
    // ends, which means that it has no precision.
    for (int p = new_lo; p <= new_hi && new_hi != 0; ++p)
        if (!u->present[p]) {
            new_hi = new_lo = 0;
            break;
        }
    if (out.size() > MASK_MAX) {
        // The tilde forms are longer than what they replace; a mask that
        // no longer fits its field does not compile.
        u->hi = u->lo = 0;
        return 0;
    }
    std::memset(u->mask, ' ', MASK_MAX);
    std::memcpy(u->mask, out.data(), out.size());
    u->mask_len = static_cast<uint32_t>(mask_length(out.data(), out.size()));
    u->hi = static_cast<uint8_t>(new_hi);
    u->lo = static_cast<uint8_t>(new_lo);

    switch (u->stype) {
    // A request type becomes the day of year variant if a J token was kept, else the plain one.
    case DT_TEXT_REQ: u->stype = u->doy ? DT_TEXT_DOY : DT_TEXT; return width;
    case DT_TEXT_DOY:
    case DT_TEXT: return width;
    case DT_BIN_REQ: u->stype = u->doy ? DT_BIN_ORD : DT_BIN_DAYS; [[fallthrough]];
    case DT_BIN_ORD:
    case DT_BIN_DAYS:
        if (u->hi == 0)
            return 0;
        // Eight bytes when the precision has parts on both sides of the line between day and hour,
        // else one word. bin_layout reads fields by the same sizes.
        return u->hi >= DP_DAY && u->lo < DP_DAY ? 8 : 4;
    case DT_PD_REQ: u->stype = u->doy ? DT_PD_DOY : DT_PD; [[fallthrough]];
    case DT_PD_DOY:
    case DT_PD:
        if (u->hi == 0)
            return 0;
        // hi - lo + 1 parts of two digits and the sign: century to day is 8 digits, and 5 bytes
        // have room for 9.
        return static_cast<uint32_t>(u->hi - u->lo + 2);
    case DT_UNIVERSAL: return 16;
    default: os_report(MODULE, __LINE__, "cv_cmpl_date_msk() - bad storage type"); return 0;
    }
}

// Turns a mask as a user writes it into the internal form: words become tilde tokens with their
// case, number pairs stay as they are. A refusal leaves the mask as it was, with result 2.
int CV_XLATE_DAT_MSK(uint8_t* arg) {
    // Set in advance, so that each early return reports failure without further steps.
    set_result(arg, 2);
    const char* m = reinterpret_cast<const char*>(arg);
    const std::size_t len = mask_length(m, MASK_MAX);
    std::string out;
    bool pair_seen[9] = {};
    bool month_seen = false, doy_seen = false, month_word = false, day_word = false, ampm_seen = false;
    bool after_day = false;
    std::size_t pos = 0;
    while (pos < len) {
        date_token t;
        // A suffix is recognised directly behind a day alone; elsewhere "th" is plain text. A
        // token takes precedence, so with English names 55Thursday has a weekday behind the day
        // and not a suffix.
        if (after_day && suffix_letters(m + pos, len - pos) && get_token(m + pos, len - pos, 0, &t) == 0) {
            out += "~S";
            out += case_of(m + pos, 2);
            pos += 2;
            after_day = false;
            continue;
        }
        after_day = false;
        int used = cv_parse_date_msk(m + pos, len - pos, 0, &t);
        if (used <= 0)
            break;
        const std::string raw(m + pos, static_cast<std::size_t>(used));
        pos += static_cast<std::size_t>(used);
        if (t.kind == 'L') {
            // Copied with its quotes and backslashes, so that it is read as the same literal next
            // time.
            out += raw;
        } else if (raw[0] == '~') {
            return 0;  // the display form has no tilde tokens
        } else {
            bool first = false;
            std::string tok;
            if (part_digit(t.kind)) {
                int part = t.kind - '0';
                // A second mention of a part becomes quoted text: 66/66 turns into 66/"66".
                first = !pair_seen[part];
                pair_seen[part] = true;
                if (part == DP_MONTH)
                    month_seen = true;
                tok = raw;
                after_day = first && part == DP_DAY;
            } else if (t.kind == 'J') {
                // A day of year contains the month, so it counts as a token only if neither a
                // month nor another day of year came before.
                first = !month_seen && !doy_seen;
                doy_seen = true;
                tok = raw;
                after_day = first;
            } else {
                // Full names and abbreviations share one flag, so after "Jan" a later "February"
                // stays text.
                bool* seen = t.kind == 'M' || t.kind == 'm' ? &month_word
                             : t.kind == 'D' || t.kind == 'd' ? &day_word
                                                              : &ampm_seen;
                first = !*seen;
                *seen = true;
                if (t.kind == 'M' || t.kind == 'm')
                    month_seen = true;
                tok = std::string("~") + t.kind + t.fill;
            }
            // A part or word already given stays text.
            out += first ? tok : quoted(raw.data(), raw.size());
        }
        if (out.size() > MASK_MAX)
            return 0;
    }
    replace_mask(arg, out);
    set_result(arg, 1);
    return 1;
}

// The reverse of CV_XLATE_DAT_MSK: tilde tokens become words and number pairs that a user can
// read. The mask is replaced only after the whole of it has been translated.
int CV_UNXLATE_DAT_MSK(uint8_t* arg) {
    set_result(arg, 2);
    const char* m = reinterpret_cast<const char*>(arg);
    const std::size_t len = mask_length(m, MASK_MAX);
    std::string out;
    bool after_day = false;
    std::size_t pos = 0;
    while (pos < len) {
        date_token t;
        int used = cv_parse_date_msk(m + pos, len - pos, 1, &t);
        if (used <= 0)
            break;
        const std::string raw(m + pos, static_cast<std::size_t>(used));
        pos += static_cast<std::size_t>(used);
        bool day = false;
        const char k = t.kind;
        if (part_digit(k)) {
            // Zero fill gives "06" and blank fill "66", the two spellings that get_token accepts
            // for a month.
            out += t.fill == 'Z' ? '0' : k;
            out += k;
            day = k == '0' + DP_DAY;
        } else {
            switch (k) {
            case 'J':
                if (raw[0] == '~')
                    return 0;
                out += t.fill == 'Z' ? "005" : "555";
                day = true;
                break;
            case 'A': out += in_case(com->am_pm, 2, t.fill); break;
            // The first weekday and the first month stand for the token as examples; natural_word
            // takes any name of the tables as the same token. Their case carries the token's case
            // letter.
            case 'D': out += in_case(com->wday_abbr[1], 3, t.fill); break;
            case 'd': out += in_case(com->wday_name[1], com->wday_len[1], t.fill); break;
            case 'M': out += in_case(com->month_abbr[1], 3, t.fill); break;
            case 'm': out += in_case(com->month_name[1], com->month_len[1], t.fill); break;
            case 'S':
                if (!after_day)
                    return 0;  // the display form knows a suffix only after the day
                out += in_case("TH", 2, t.fill);
                break;
            case 'L': {
                // A literal that the display form would read as words (or,
                // after the day, as a suffix) is quoted to stay a literal.
                date_token d;
                // The literal is read once more as a display mask. If it comes back as one literal
                // of the same length it can stay unquoted; a compiled literal such as "May" would
                // come back as a month and needs quotes.
                bool plain = cv_parse_date_msk(raw.data(), raw.size(), 0, &d) == static_cast<int>(raw.size()) &&
                             d.kind == 'L' && !(after_day && suffix_letters(raw.data(), raw.size()));
                out += plain ? raw : quoted(t.text, std::strlen(t.text));
                break;
            }
            default: return 0;  // a stray tilde
            }
        }
        after_day = day;
        if (out.size() > MASK_MAX)
            return 0;
    }
    replace_mask(arg, out);
    set_result(arg, 1);
    return 1;
}

// ---------------------------------------------------------------------------
// The date kind of the conversion blocks.
// ---------------------------------------------------------------------------

int set_cnv_dat(cnv_blk* b, const sitm* s) {
    // Prepares a block for one item: compiles the storage mask and the display mask into b->dat
    // and sets rows and width. dat_etoi and dat_itoe rely on these fields. On failure the status
    // says so, and parts of b->dat may already be filled.
    cv_date_area& d = b->dat;
    d.hi = s->hi;
    d.lo = s->lo;
    d.entry = s->entry;

    if (BLANK_MSK(s->elem_mask))
        default_date_mask(d.st_mask);
    else
        std::memcpy(d.st_mask, s->elem_mask, MASK_MAX);
    univ e;
    // Points into the block, so the compile replaces the copy there and leaves the item's own mask
    // untouched.
    e.mask = reinterpret_cast<uint8_t*>(d.st_mask);
    e.mask_len = static_cast<uint32_t>(mask_length(d.st_mask, MASK_MAX));
    e.hi = s->hi;
    e.lo = s->lo;
    e.stype = s->type;
    e.h24 = 1;
    const uint32_t stored = cv_cmpl_date_msk(&e);
    if (stored == 0) {
        b->status = CV_ST_DATE_MASK;
        return 0;
    }
    // The compile gives the bytes that the binary and packed forms of this
    // precision take; an element shorter than that (a hand-made or damaged
    // ELEMENT record) would have its words or digits written past its end
    // or cut, so its storage mask is refused for it.  Text forms are cut to
    // their field and a universal text is read blank-padded, as they allow.
    const bool bytes_form = e.stype == DT_BIN_ORD || e.stype == DT_BIN_DAYS || e.stype == DT_PD_DOY || e.stype == DT_PD;
    if (bytes_form && s->len < stored) {
        b->status = CV_ST_DATE_MASK;
        return 0;
    }
    // The storage mask has to cover exactly the parts the item claims, or values would lose parts
    // on the way in. The display mask is not held to this and may show fewer.
    if (e.hi != s->hi || e.lo != s->lo) {
        os_report(MODULE, __LINE__, "set_cnv_dat() - mask and hi/lo out of sync");
        b->status = CV_ST_DATE_MASK;
        return 0;
    }
    d.st_len = static_cast<uint8_t>(e.mask_len);
    d.st_doy = e.doy;
    d.st_h24 = e.h24;

    if (BLANK_MSK(s->disp_mask))
        default_date_mask(d.dp_mask);
    else
        std::memcpy(d.dp_mask, s->disp_mask, MASK_MAX);
    univ t;
    t.mask = reinterpret_cast<uint8_t*>(d.dp_mask);
    t.mask_len = static_cast<uint32_t>(mask_length(d.dp_mask, MASK_MAX));
    t.hi = s->hi;
    t.lo = s->lo;
    t.stype = DT_TEXT_REQ;
    t.h24 = s->mask_from_elem ? 0 : 1;  // AM/PM only in a mask the item gave
    uint32_t w = cv_cmpl_date_msk(&t);
    // A width of 0 means that nothing of the display mask falls into the item's precision.
    if (w == 0) {
        b->status = CV_ST_DATE_MASK;
        return 0;
    }
    d.dp_len = static_cast<uint8_t>(t.mask_len);
    d.dp_doy = t.doy;
    d.dp_h24 = t.h24;
    b->rows = 1;
    b->width = w;
    return 1;
}

// Displayed text to stored value, by way of the standard date. The text is read and checked in
// full before the stored field is touched. A missing text, a missing target and a failed
// conversion all end in CV_ST_BAD_DATE.
int dat_etoi(cnv_blk* b) {
    if (b->ext != nullptr) {
        univ t = display_univ(b);
        if (cv_ntos_date(&t)) {
            univ s;
            // Direct access, because the result has to go into the value itself and not into a
            // fetched copy.
            INT_DATE(&s, b, 1);
            if (s.data != nullptr) {
                s.sd = t.sd;
                if (cv_ston_date(&s))
                    return 1;
            }
        }
    }
    b->status = CV_ST_BAD_DATE;
    return 0;
}

// Stored value to displayed text. Source mode 2 shows a missing date and mode 3 a bad one, without
// reading the value in either case.
int dat_itoe(cnv_blk* b) {
    if (b->ext == nullptr) {
        b->status = CV_ST_BAD_DATE;
        return 0;
    }
    univ t = display_univ(b);
    int ok = 1;
    if (b->source_mode == 2) {
        sd_set_none(t.sd);
    } else if (b->source_mode == 3) {
        std::memset(t.sd.v, static_cast<uint8_t>(SD_BAD), 8);
    } else {
        univ s;
        // Fetching the value goes through the block, so its status is saved and put back. A
        // failure shows in the null pointer or in the conversion result instead.
        const uint32_t status = b->status;
        INT_DATE(&s, b, 0);
        b->status = status;
        if (s.data != nullptr && cv_ntos_date(&s)) {
            t.sd = s.sd;
        } else {
            // An unreadable value still fills the display, with question marks for the date parts,
            // and the function reports the failure.
            std::memset(t.sd.v, static_cast<uint8_t>(SD_BAD), 8);
            ok = 0;
        }
    }
    cv_ston_date(&t);
    if (!ok)
        b->status = CV_ST_BAD_DATE;
    return ok;
}

// ---------------------------------------------------------------------------
// Date descriptors of the callers.
// ---------------------------------------------------------------------------

int GREG_BIN_TO_STD(univ* u, const uint8_t* bin8) {
    *u = univ{};
    // The cast drops const to fit the descriptor; reading a binary date does not write to the
    // bytes. They must stay valid as long as the descriptor is used for them.
    u->data = const_cast<uint8_t*>(bin8);
    u->len = 8;
    u->stype = DT_BIN_DAYS;
    u->hi = DP_CENTURY;
    u->lo = DP_HUND;
    u->doy = 0;
    return cv_ntos_date(u);
}

// Sets data, length and type and nothing else. u->hi and u->lo must already be a valid range:
// cv_ntos_date checks them before it takes the real ones from the text, and cv_ston_date writes by
// them.
void UNIVERSAL_DATE(univ* u, uint8_t* data, uint16_t len) {
    u->data = data;
    u->len = len;
    u->stype = DT_UNIVERSAL;
}

// Describes the stored value of a block with the storage mask that set_cnv_dat compiled. With
// direct set, data is the value's own place, followed through one pointer if the block is
// indirect; otherwise it comes from cv_get_buf. data may be null, and callers have to test it.
void INT_DATE(univ* u, cnv_blk* b, int direct) {
    if (!direct)
        u->data = cv_get_buf(b);
    else if (b->value != nullptr && b->indirect)
        u->data = *reinterpret_cast<uint8_t**>(b->value);
    else
        u->data = b->value;
    u->len = b->int_len;
    u->mask = reinterpret_cast<uint8_t*>(b->dat.st_mask);
    u->mask_len = b->dat.st_len;
    u->h24 = b->dat.st_h24;
    u->hi = b->dat.hi;
    u->lo = b->dat.lo;
    u->stype = b->type;
    u->doy = b->dat.st_doy;
    // Neither entry nor display: numbers keep their full width, names stand at their own length,
    // and no date is written as blanks.
    u->entry = 0;
    u->display = 0;
}
