// Constants in universal form.
//
// The compilers meet constants written without any element's mask: numbers
// as plain decimal text, dates as "CCYYMMDDhhmmssth" (fewer parts allowed),
// texts and logic letters as they are.  cv_get_universal turns one into a
// stored value for a conversion block, either at the block's own element
// type (keep-type) or in the constant's natural form.  A value equal to one
// of the common area's constants is not copied: the block points into the
// common area's constant image, which compiled modules address as well.
#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {
const char* const MODULE = "CV";

constexpr std::size_t PD16 = 16;
// Sixteen packed bytes have 32 half-bytes, one of them the sign, which leaves 31 digits. A larger
// limit would need PD16 raised with it.
constexpr int MAX_DIGITS = 31;
constexpr int PD8_DIGITS = 15;  // digits of an 8-byte packed value

// The module's scratch storage, used when the caller gives no pool.
struct scratch {
    uint8_t* p = nullptr;
    std::size_t size = 0;
    uint32_t epoch = 0;
} store_buf;

uint8_t* take_storage(mm_pool* pool, std::size_t n) {
    // With a pool, each call gets its own piece of that pool. Without one, all calls share
    // store_buf, so the next constant overwrites the previous one, and growing the buffer frees
    // the storage an earlier block may still point at. Such a value must be used or copied before
    // the next call.
    if (n == 0)
        n = 1;
    if (pool != nullptr)
        return static_cast<uint8_t*>(mm_alloc(pool, n));
    // After an epoch change the old pointer went with its pool, so it is forgotten rather than
    // passed to mm_free. Setting size to 0 forces the allocation below.
    if (store_buf.p != nullptr && store_buf.epoch != mm_epoch()) {
        store_buf.p = nullptr;
        store_buf.size = 0;
    }
    if (n > store_buf.size) {
        if (store_buf.p != nullptr)
            mm_free(store_buf.p);
        store_buf.p = static_cast<uint8_t*>(mm_alloc(mm_gen_pool(), n));
        store_buf.size = n;
        store_buf.epoch = mm_epoch();
    }
    return store_buf.p;
}

void point_at(cnv_blk* b, const void* value) {
    // The const is cast away only to fit the field: after share() the block points into the common
    // area, and writing through value would change a constant that others use.
    b->value = static_cast<uint8_t*>(const_cast<void*>(value));
    b->indirect = 0;
    // Mode 0 marks a plain value. A 2 or 3 left from earlier use would make the display side take
    // the value as blank or as an error without reading it.
    b->source_mode = 0;
}

void share(cnv_blk* b, int* shared, const void* value) {
    point_at(b, value);
    if (shared != nullptr)
        *shared = 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Number of significant digits of a packed value.
int digit_count(const uint8_t* v, std::size_t n) {
    // The n bytes hold 2n-1 digits and position 0 is the lowest. For 00 12 3C the scan starts at
    // position 4, finds the 1 at position 2 and returns 3; a zero value gives 0.
    for (int i = static_cast<int>(2 * n - 1) - 1; i >= 0; --i)
        if (pd_digit(v, n, static_cast<std::size_t>(i)) != 0)
            return i + 1;
    return 0;
}

bool is_zero(const uint8_t* v, std::size_t n) { return digit_count(v, n) == 0; }

// The parts of a common constant cell for a binary width.
const void* bin_cell(const com_bin_cell& c, uint16_t width) {
    // The cell keeps the constant once per width, so the pointer returned can be read directly at
    // the field's length. Widths other than 1 and 2 get the four-byte member.
    switch (width) {
    case 1: return &c.i8;
    case 2: return &c.i16;
    default: return &c.i32;
    }
}

// ---------------------------------------------------------------------------
// Numbers.
// ---------------------------------------------------------------------------

void set_limits(const cnv_blk* b, cv_num_const* c) {
    // These are inputs of cv_parse_num_const, which does not reset them, so they must be set
    // before the parse. A bin_width of 0 turns off its range check, as for packed targets.
    c->max_int = b->num.int_digits;
    c->max_dec = b->num.decimals;
    c->round_ok = 1;
    c->is_signed = b->num.is_signed;
    c->bin_width = b->type == ET_BINARY ? static_cast<uint8_t>(b->int_len) : 0;
}

// The value at the target's decimals as a signed integer (within 31 digits).
bool scaled_value(const cv_num_const* c, __int128* out) {
    // The shift works on a copy, so c keeps its own scale. With max_dec 2, the constant 2.5
    // (digits 25, one decimal) is shifted by one place and gives 250. Only an upward shift is
    // needed, because decimals beyond max_dec were cut or refused by the parser.
    uint8_t v[PD16];
    std::memcpy(v, c->value, PD16);
    if (c->max_dec > c->decimals && !pd_shift(v, PD16, c->max_dec - c->decimals))
        return false;
    return pd_to_i128(v, PD16, out);
}

int number_keep(cnv_blk* b, const cv_num_const& c, int* shared, mm_pool* pool) {
    const uint16_t n = b->int_len;
    if (b->type == ET_BINARY) {
        __int128 v = 0;
        if (!scaled_value(&c, &v))
            return 0;
        // The comparison is made on the scaled value, not on the number as written: with two
        // decimals, "0.01" becomes 1 and shares the cell for 1, and "0.1" shares the one for 10. A
        // value that lost digits is never shared.
        if (c.exact) {
            const com_bin_cell* cells[] = {&com->bin_m1, &com->bin_0, &com->bin_1, &com->bin_2, &com->bin_10};
            const int values[] = {-1, 0, 1, 2, 10};
            for (int i = 0; i < 5; ++i)
                if (v == values[i]) {
                    share(b, shared, bin_cell(*cells[i], n));
                    return 1;
                }
        }
        uint8_t* p = take_storage(pool, n);
        // The narrowing loses nothing, since the parser has checked the range for widths 1, 2 and
        // 4. The bytes go out lowest first in two's complement, so -2 in two bytes is FE FF.
        const uint32_t word = static_cast<uint32_t>(static_cast<int64_t>(v));
        for (uint16_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(word >> (8 * i));
        point_at(b, p);
        return c.exact ? 1 : 0;
    }

    uint8_t v[PD16];
    std::memcpy(v, c.value, PD16);
    if (b->type == ET_PACKED) {
        if (c.max_dec > c.decimals && !pd_shift(v, PD16, c.max_dec - c.decimals))
            return 0;
        // The value is built in tmp first, so that it can be compared with the common constants
        // before any storage is taken.
        uint8_t tmp[PD16];
        if (n == 0 || n > PD16 || !pd_set(tmp, n, v, PD16))
            return 0;
        if (c.exact && n <= 8) {
            // A shorter field reads the tail of the 8-byte constant.
            const uint8_t* consts[] = {com->pd_0, com->pd_1, com->pd_2, com->pd_10, com->pd_m1};
            // Packed values are aligned at their right end, sign included. For a two-byte field
            // the pointer is k + 6, where the last two bytes of the constant read as the same
            // number.
            for (const uint8_t* k : consts)
                if (std::memcmp(tmp, k + 8 - n, n) == 0) {
                    share(b, shared, k + 8 - n);
                    return 1;
                }
        }
        uint8_t* p = take_storage(pool, n);
        std::memcpy(p, tmp, n);
        point_at(b, p);
        return 1;
    }

    // Type 12: eight packed bytes and the value's own number of decimals.
    if (n != 9) {
        os_report(MODULE, __LINE__, "cv_get_universal() - bad pd var length");
        return 0;
    }
    int dec = c.decimals;
    bool exact = c.exact != 0;
    // Decimals are given up one at a time until the value has at most 15 digits.
    // 12345678901234.567 has 17 digits and three decimals; two shifts leave 15 digits and a scale
    // of 1. Once dec is 0 nothing more may be dropped, as that would change the magnitude, and
    // pd_set decides whether the value goes in.
    while (digit_count(v, PD16) > PD8_DIGITS && dec > 0) {
        pd_shift(v, PD16, -1);
        --dec;
        exact = false;
    }
    uint8_t tmp[9];
    if (!pd_set(tmp, 8, v, PD16))
        return 0;
    tmp[8] = static_cast<uint8_t>(dec);
    if (exact && dec == 0) {
        // Each packed constant is followed by a zero byte: a scale of 0.
        const uint8_t* consts[] = {com->pd_0, com->pd_1, com->pd_2, com->pd_10, com->pd_m1};
        for (const uint8_t* k : consts)
            if (std::memcmp(tmp, k, 9) == 0) {
                share(b, shared, k);
                return 1;
            }
    }
    uint8_t* p = take_storage(pool, 9);
    std::memcpy(p, tmp, 9);
    point_at(b, p);
    return 1;
}

int number(cnv_blk* b, const char* text, std::size_t len, int keep, int* shared, mm_pool* pool) {
    cv_num_const c;
    if (keep)
        set_limits(b, &c);
    // Two separate refusals: a result of 0 means the text is no number, while fits is cleared for
    // a number that is well formed but outside the limits.
    if (!cv_parse_num_const(text, len, &c) || !c.fits)
        return 0;
    if (keep)
        return number_keep(b, c, shared, pool);

    // The natural form: a packed value of the constant's own digits.
    const int digits = c.int_digits + c.decimals;
    // Room for the digits and the sign half-byte, rounded up to whole bytes: 123.45 has 5 digits
    // and takes 3 bytes, and 4 digits take 3 as well. The parser's limit of 31 digits gives 16
    // bytes at most.
    const uint16_t n = static_cast<uint16_t>(digits / 2 + 1);
    b->type = ET_PACKED;
    b->int_len = n;
    b->num.form = 7;
    b->num.digits = static_cast<uint8_t>(digits);
    b->num.int_digits = c.int_digits;
    b->num.decimals = c.decimals;
    b->num.is_signed = c.negative;
    uint8_t* p = take_storage(pool, n);
    if (!pd_set(p, n, c.value, PD16))
        return 0;
    point_at(b, p);
    return 1;
}

// ---------------------------------------------------------------------------
// Dates.
// ---------------------------------------------------------------------------

int month_days(int year, int month) {
    // The month must be 1 to 12, as it indexes the table; cut_date calls this only after clamping
    // it. By the leap rule February has 29 days in 2000 but 28 in 1900.
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
    return month == 2 && leap ? 29 : days[month - 1];
}

// Cuts a date to the parts hi..lo: parts outside go, parts inside that the
// constant lacks take their first value (the century 20, as a year without
// its century reads), and parts out of their range are brought into it.
void cut_date(std_date& d, int hi, int lo) {
    // These two special dates have no parts to fill; giving them a century or a day would turn
    // them into real dates.
    if (sd_is_none(d) || sd_is_zero(d))
        return;
    static const int8_t first[9] = {0, 0, 0, 0, 0, 1, 1, 0, 20};  // by part number
    for (int p = DP_CENTURY; p >= DP_HUND; --p) {
        int8_t& v = sd_part(d, p);
        if (p > hi || p < lo)
            v = SD_ABSENT;
        else if (v < 0)
            v = first[p];
    }
    auto clamp = [&](int p, int low, int high) {
        int8_t& v = sd_part(d, p);
        if (v == SD_ABSENT)
            return;
        v = static_cast<int8_t>(std::clamp<int>(v, low, high));
    };
    // The month comes before the day because the day's upper bound depends on it: 31 February 2024
    // becomes the 29th. Without a month the bound is 31. A missing century counts as 20 and a
    // missing year as 0, so a February without a year may keep its 29th.
    clamp(DP_MONTH, 1, 12);
    const int cc = sd_part(d, DP_CENTURY) > 0 ? sd_part(d, DP_CENTURY) : 20;
    const int yy = sd_part(d, DP_YEAR) >= 0 ? sd_part(d, DP_YEAR) : 0;
    const int mm = sd_part(d, DP_MONTH) > 0 ? sd_part(d, DP_MONTH) : 0;
    clamp(DP_DAY, 1, mm > 0 ? month_days(cc * 100 + yy, mm) : 31);
    clamp(DP_HOUR, 0, 23);
    clamp(DP_MINUTE, 0, 59);
    clamp(DP_SECOND, 0, 59);
}

int date(cnv_blk* b, const char* text, std::size_t len, int keep, mm_pool* pool) {
    univ c;
    c.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    c.len = static_cast<uint16_t>(std::min<std::size_t>(len, 16));
    c.stype = DT_UNIVERSAL;
    if (len == 0) {
        // An empty constant is a date of no value. Giving it the full range of parts lets it pass
        // the coverage test below, so it is stored in the block's own type, with or without keep.
        sd_set_none(c.sd);
        c.hi = DP_CENTURY;
        c.lo = DP_HUND;
    } else if (!cv_ntos_date(&c)) {
        return 0;
    }
    cv_date_area& d = b->dat;
    std_date sd = c.sd;
    // The constant has every part the block wants, so the surplus is dropped and the block's type
    // stays, even without keep. Only a constant that lacks a wanted part goes on to be filled up
    // or to get a form of its own.
    if (d.hi <= c.hi && d.lo >= c.lo) {
        for (int p = DP_CENTURY; p >= DP_HUND; --p)
            if (!sd_is_none(sd) && !sd_is_zero(sd) && (p > d.hi || p < d.lo))
                sd_part(sd, p) = SD_ABSENT;
    } else if (keep) {
        cut_date(sd, d.hi, d.lo);
    } else {
        // A binary date of the constant's own precision.
        static const char tokens[] = "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z";
        std::memset(d.st_mask, ' ', sizeof d.st_mask);
        // Each part takes three characters of the token string, from part 8 down to part 1. A
        // constant with parts 8 to 5 starts at 0 and copies (8 - 5 + 1) * 3 = 12 characters.
        const std::size_t from = static_cast<std::size_t>(DP_CENTURY - c.hi) * 3;
        const std::size_t count = static_cast<std::size_t>(c.hi - c.lo + 1) * 3;
        std::memcpy(d.st_mask, tokens + from, count);
        univ m;
        m.mask = reinterpret_cast<uint8_t*>(d.st_mask);
        m.mask_len = static_cast<uint32_t>(count);
        m.hi = c.hi;
        m.lo = c.lo;
        m.stype = DT_BIN_DAYS;
        m.h24 = 1;
        if (cv_cmpl_date_msk(&m) == 0)
            return 0;
        d.st_len = static_cast<uint8_t>(m.mask_len);
        d.st_doy = m.doy;
        d.st_h24 = m.h24;
        d.hi = c.hi;
        d.lo = c.lo;
        b->type = ET_DATE_DAYS;
        // A part above the hour means there is a date, and one below the day means there is a
        // time. Both together take 8 bytes, either one alone 4.
        const bool has_date = c.hi > DP_HOUR, has_time = c.lo < DP_DAY;
        b->int_len = has_date && has_time ? 8 : 4;
    }
    // Storage is taken only now because the natural form may have changed int_len. The block is
    // pointed at it after cv_ston_date succeeds, so a failed conversion leaves its old value
    // pointer.
    uint8_t* p = take_storage(pool, b->int_len);
    univ s;
    s.data = p;
    s.len = b->int_len;
    s.mask = reinterpret_cast<uint8_t*>(d.st_mask);
    s.mask_len = d.st_len;
    s.hi = d.hi;
    s.lo = d.lo;
    s.stype = b->type;
    s.doy = d.st_doy;
    s.h24 = d.st_h24;
    s.sd = sd;
    if (!cv_ston_date(&s))
        return 0;
    point_at(b, p);
    return 1;
}

// ---------------------------------------------------------------------------
// Texts and logic values.
// ---------------------------------------------------------------------------

int alpha(cnv_blk* b, const char* text, std::size_t len, int keep, int* shared, mm_pool* pool) {
    cv_alpha_area& a = b->alp;
    // The same test as stored_by_number on the entry side. Such a field holds a token's number,
    // with -1 for blank, so an empty text must share the -1 cell and not the blanks.
    const bool by_number = a.tok_no != 0 && a.tok_text == 0 && b->tok_mode == 0;
    const std::size_t sig = text != nullptr ? text_len(text, len) : 0;
    if (sig == 0) {
        if (by_number) {
            share(b, shared, bin_cell(com->bin_m1, b->int_len));
            return 1;
        }
        // The common blanks are 256 long: a longer field must not read past
        // them, whatever the mode.
        if (b->int_len <= sizeof com->blanks) {
            share(b, shared, com->blanks);
            return 1;
        }
        uint8_t* p = take_storage(pool, b->int_len);
        std::memset(p, ' ', b->int_len);
        point_at(b, p);
        return 1;
    }
    // A token field goes through the conversion below even without keep, because its stored form
    // depends on the token table and not on the text's length.
    if (!keep && a.tok_no == 0) {
        // A plain alpha value of the text's own length.
        const uint16_t n = static_cast<uint16_t>(std::min<std::size_t>(sig, 65535));
        b->type = ET_ALPHA;
        b->int_len = n;
        b->rows = 1;
        b->width = n;
        b->stride = n;
        b->ext_len = n;
        a.format = 1;
        a.fill = ' ';
        std::memset(a.mask, ' ', sizeof a.mask);
        a.attr = 2;
        a.display_only = 0;
        a.direct_mask = 0;
        uint8_t* p = take_storage(pool, n);
        std::memcpy(p, text, n);
        point_at(b, p);
        return 1;
    }
    // Converted as an entry of one row that is the constant's text.
    const std::size_t n = by_number ? std::max<std::size_t>(b->int_len, 4) : b->int_len;
    uint8_t* p = take_storage(pool, n);
    // The block must point at its new storage before cv_etoi runs, since the conversion writes the
    // stored value there. The display fields then describe the constant as a single row, with the
    // stride equal to the width.
    point_at(b, p);
    b->rows = 1;
    b->width = static_cast<uint32_t>(len);
    b->stride = b->width;
    b->ext_len = static_cast<uint16_t>(len);
    b->skip = 0;
    return cv_etoi(b);
}

// All three outcomes lie in the common area, so no storage is taken and no pool is needed.
int logic(cnv_blk* b, const char* text, std::size_t len, int keep, int* shared) {
    if (keep && b->int_len != 1) {
        os_report(MODULE, __LINE__, "cv_get_universal() - bad logic length");
        return 0;
    }
    b->int_len = 1;
    std::size_t i = 0, n = text != nullptr ? text_len(text, len) : 0;
    while (i < n && text[i] == ' ')
        ++i;
    // A single character may stand between blanks, so " Y " is accepted if Y is one of the
    // letters, but a whole word is refused.
    if (n - i > 1)
        return 0;
    const char c = i < n ? text[i] : ' ';
    // The first two letters both mean yes and the next two both mean no; 1 and 0 are accepted
    // whatever the letters are.
    const char* yn = com->yes_no;
    if (c == '1' || c == yn[0] || c == yn[1])
        share(b, shared, &com->char_one);
    else if (c == '0' || c == yn[2] || c == yn[3])
        share(b, shared, &com->char_zero);
    else if (c == ' ')
        share(b, shared, com->blanks);
    else
        return 0;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The number parser.
// ---------------------------------------------------------------------------

int cv_parse_num_const(const char* text, std::size_t len, cv_num_const* c) {
    // Only the results are reset here; the limits come from the caller. The return value tells
    // whether the text is a number at all, and fits and exact tell how well it goes into those
    // limits.
    std::memset(c->value, 0, sizeof c->value);
    c->int_digits = c->decimals = 0;
    c->negative = c->sign_seen = 0;
    c->fits = 1;
    c->exact = 1;
    if (text == nullptr)
        len = 0;

    std::size_t i = 0;
    while (i < len && text[i] == ' ')
        ++i;
    if (i < len && (text[i] == '+' || text[i] == '-')) {
        c->sign_seen = 1;
        c->negative = text[i] == '-';
        ++i;
    }
    // Thirty-one digits stay well below 2 to the 127th, so neither the sums here nor the signed
    // copy made later can overflow.
    unsigned __int128 acc = 0;
    int ints = 0, decs = 0;
    for (; i < len && is_digit(text[i]); ++i) {
        const int d = text[i] - '0';
        if (acc == 0 && d == 0)
            continue;  // a leading zero is no digit
        // The digits are still read after the limit, so that a syntax error further on is found
        // and returns 0.
        if (ints >= MAX_DIGITS) {
            c->fits = 0;
            continue;
        }
        acc = acc * 10 + static_cast<unsigned>(d);
        ++ints;
    }
    // Point and comma both start the decimals and there is no grouping of thousands: "1,000" is
    // read as 1 with three zero decimals, which are then stripped.
    if (i < len && (text[i] == '.' || text[i] == ',')) {
        for (++i; i < len && is_digit(text[i]); ++i) {
            const int d = text[i] - '0';
            if (ints + decs >= MAX_DIGITS) {
                // No room for more decimals: a digit lost is a rounding.
                if (d != 0)
                    c->exact = 0;
                continue;
            }
            // Zeros directly after the point do count as decimals: "0.05" gives acc 5 with decs 2
            // and ints 0.
            acc = acc * 10 + static_cast<unsigned>(d);
            ++decs;
        }
        // Trailing zeros go so that they neither use up the allowed decimals nor count as
        // rounding: "1.50" becomes 15 with one decimal and fits a field of one decimal exactly.
        while (decs > 0 && acc % 10 == 0) {
            acc /= 10;
            --decs;
        }
    }
    // A sign may follow the digits directly if none came before: "5-" is -5. In "-5-" or "5 -" the
    // last sign is left for the loop below, which refuses the text.
    if (!c->sign_seen && i < len && (text[i] == '+' || text[i] == '-')) {
        c->sign_seen = 1;
        c->negative = text[i] == '-';
        ++i;
    }
    for (; i < len; ++i)
        if (text[i] != ' ')
            return 0;

    // This also takes in an empty text, a sign alone and "-0". Clearing the sign lets them into
    // unsigned fields, and the one digit counted goes to the decimals when the field has no
    // integer places.
    if (acc == 0) {
        // No digits: zero, positive, of one digit.
        c->negative = 0;
        ints = decs = 0;
        if (c->max_int > 0)
            ints = 1;
        else
            decs = 1;
    }
    const __int128 signed_acc = c->negative ? -static_cast<__int128>(acc) : static_cast<__int128>(acc);
    pd_from_i128(c->value, PD16, signed_acc);
    if (c->negative && !c->is_signed)
        c->fits = 0;

    if (decs > c->max_dec) {
        if (c->round_ok) {
            pd_shift(c->value, PD16, c->max_dec - decs);
            decs = c->max_dec;
            c->exact = 0;
            // The integer digits are counted again from the shifted value, since the count from
            // the text no longer has to match it; the test against max_int below uses the new
            // count.
            ints = std::max(0, digit_count(c->value, PD16) - decs);
            if (is_zero(c->value, PD16)) {
                // Rounded away to nothing: a positive zero.
                pd_from_i128(c->value, PD16, 0);
                c->negative = 0;
            }
        } else {
            c->fits = 0;
        }
    }
    if (ints > c->max_int || ints + decs > MAX_DIGITS)
        c->fits = 0;
    c->int_digits = static_cast<uint8_t>(ints);
    c->decimals = static_cast<uint8_t>(decs);

    if (c->bin_width != 0) {
        __int128 lo, hi;
        switch (c->bin_width) {
        case 1: lo = c->is_signed ? -128 : 0, hi = c->is_signed ? 127 : 255; break;
        case 2: lo = c->is_signed ? -32768 : 0, hi = c->is_signed ? 32767 : 65535; break;
        case 4:
            lo = c->is_signed ? -static_cast<__int128>(2147483648LL) : 0;
            hi = c->is_signed ? 2147483647LL : 4294967295LL;
            break;
        default:
            os_report(MODULE, __LINE__, "Illegal bin nbr length (cv)");
            c->fits = 0;
            return 1;
        }
        // The range applies to the scaled integer, not to the number as written. For a signed
        // two-byte field with two decimals, 327.67 scales to 32767 and fits, while 327.68 gives
        // 32768 and does not. Testing fits first matters, as scaled_value relies on the decimals
        // being within max_dec.
        __int128 v = 0;
        if (c->fits && (!scaled_value(c, &v) || v < lo || v > hi))
            c->fits = 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Constants.
// ---------------------------------------------------------------------------

int cv_get_universal(cnv_blk* b, int keep_type, int* shared, mm_pool* pool) {
    // Cleared before anything can fail, so the caller finds 0 unless share() was reached. Dates
    // never set it, as they are always written to storage.
    if (shared != nullptr)
        *shared = 0;
    const char* text = b->ext;
    // A missing text counts as an empty one, which each kind accepts: a number becomes zero, a
    // date no date, and a text or logic value blank.
    const std::size_t len = text != nullptr ? b->ext_len : 0;
    switch (b->type) {
    case ET_BINARY:
    case ET_PACKED:
    case ET_PACKED_SCALE: return number(b, text, len, keep_type, shared, pool);
    case ET_DATE_DOY:
    case ET_DATE:
    case ET_DATE_ORD:
    case ET_DATE_DAYS:
    case ET_DATE_PD_DOY:
    case ET_DATE_PD:
    case ET_DATE_UNIV: return date(b, text, len, keep_type, pool);
    case ET_ALPHA:
    case ET_ALPHA_GROUP: return alpha(b, text, len, keep_type, shared, pool);
    case ET_LOGIC: return logic(b, text, len, keep_type, shared);
    default: os_report(MODULE, __LINE__, "cv_get_universal() - bad cnv_type"); return 0;
    }
}
