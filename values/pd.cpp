// Conversions of packed decimals to and from 32-bit integers, doubles and
// text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/com.h"
#include "values/pd.h"

namespace {

void put_sign(uint8_t* a, std::size_t n, uint8_t nibble) {
    a[n - 1] = static_cast<uint8_t>((a[n - 1] & 0xF0) | (nibble & 0x0F));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text conversion's states (reading right to left) and character classes.
enum { CH_BLANK, CH_DIGIT, CH_SIGN, CH_POINT };

// Next state by state and class; 0 ends the conversion as a failure.
constexpr uint8_t str_states[12][4] = {
    //  blank digit sign point
    {0, 0, 0, 0},    // 0  (failure)
    {1, 2, 7, 9},    // 1  start, trailing blanks only
    {6, 2, 3, 5},    // 2  digits
    {6, 0, 0, 4},    // 3  sign left of the digits
    {6, 0, 0, 0},    // 4  sign and point both read
    {6, 5, 4, 0},    // 5  point read, integer digits
    {6, 0, 0, 0},    // 6  leading blanks
    {0, 10, 0, 8},   // 7  trailing sign
    {0, 11, 0, 0},   // 8  trailing sign, then a point
    {0, 5, 0, 0},    // 9  trailing point
    {6, 10, 0, 11},  // 10 digits left of a trailing sign
    {6, 11, 0, 0},   // 11 point read, with a trailing sign
};

}  // namespace

// Accumulates in 32 bits, so a value beyond the 32-bit range wraps modulo
// 2^32 (unsigned arithmetic keeps the wrap defined).
int32_t pd_to_bin(const uint8_t* a, std::size_t n) {
    uint32_t v = 0;
    for (std::size_t i = 0; i + 1 < n; ++i)
        v = v * 100 + (a[i] >> 4) * 10u + (a[i] & 0x0F);
    v = v * 10 + (a[n - 1] >> 4);
    if (pd_is_neg(a, n))
        v = 0u - v;
    return static_cast<int32_t>(v);
}

int pd_cvp(uint8_t* a, std::size_t n, int32_t v) { return pd_from_i128(a, n, v); }

int32_t pd_to_int(const uint8_t* rec9) {
    uint8_t v[8];
    std::memcpy(v, rec9, 8);
    pd_shift(v, 8, -static_cast<int>(rec9[8]));
    if (pd_cmp8(v, com->pd_min) < 0)
        return INT32_MIN;
    if (pd_cmp8(v, com->pd_max) > 0)
        return INT32_MAX;
    return pd_to_bin(v, 8);
}

double pd_to_dbl(const pd_desc* d) {
    std::size_t n = d->len;
    std::size_t places = 2 * n - 1;
    long double sum = 0, scale = 1;
    for (std::size_t i = 0; i < places; i += 9) {
        uint32_t group = 0;
        for (std::size_t j = i + 9 < places ? i + 9 : places; j-- > i;)
            group = group * 10 + pd_digit(d->data, n, j);
        sum += group * scale;
        scale *= 1e9L;
    }
    for (unsigned i = 0; i < d->dec; ++i)
        sum /= 10;
    if (pd_is_neg(d->data, n))
        sum = -sum;
    return static_cast<double>(sum);
}

// The value is formatted with d decimals and zero-padded to the field's 2n-1
// digit places; the digits are right-aligned into the field.  Anything to the
// left of those places must be 0 (the value rounded to d decimals is below
// 10^(2n-1-d)), else the field is not written.  A value that rounds to zero
// is stored as a positive zero.
int pd_from_dbl(pd_desc* d, double v) {
    std::size_t n = d->len;
    std::size_t places = 2 * n - 1;
    if (!std::isfinite(v))
        return 0;
    char text[1024];
    int len = std::snprintf(text, sizeof text, "%#+0*.*f", static_cast<int>(2 * n + 1), static_cast<int>(d->dec), v);
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof text)
        return 0;

    std::size_t count = 0;
    for (int i = len; i-- > 0;) {
        if (!is_digit(text[i]))
            continue;
        if (count++ >= places && text[i] != '0')
            return 0;
    }

    std::memset(d->data, 0, n);
    bool any = false;
    std::size_t place = 0;
    for (int i = len; i-- > 0 && place < places;) {
        if (!is_digit(text[i]))
            continue;
        unsigned dg = static_cast<unsigned>(text[i] - '0');
        any = any || dg != 0;
        pd_set_digit(d->data, n, place++, dg);
    }
    bool neg = v < 0 && any;
    put_sign(d->data, n, neg ? pd_neg_nibble() : pd_pos_nibble());
    d->neg = neg ? 1 : 0;
    return 1;
}

// Reads the text from its last character to its first through the state
// table.  Digits fill the field from the units place upwards; a point records
// how many digits stand to its right.
int pd_from_str(const char* text, uint16_t len, char point, pd_desc* d) {
    std::size_t n = d->len;
    std::size_t places = 2 * n - 1;
    std::memset(d->data, 0, n);
    put_sign(d->data, n, pd_pos_nibble());

    int state = 1;
    std::size_t digits = 0, decimals = 0;
    bool neg = false;
    for (std::size_t i = len; i-- > 0;) {
        char c = text[i];
        int cls;
        if (c == ' ')
            cls = CH_BLANK;
        else if (is_digit(c))
            cls = CH_DIGIT;
        else if (c == '+' || c == '-')
            cls = CH_SIGN;
        else if (c == '.' || (point != '\0' && c == point) || (com->dec_point != '\0' && c == com->dec_point))
            cls = CH_POINT;
        else
            return 0;
        state = str_states[state][cls];
        if (state == 0)
            return 0;
        switch (cls) {
            case CH_DIGIT:
                if (digits == places)
                    return 0;
                pd_set_digit(d->data, n, digits++, static_cast<unsigned>(c - '0'));
                break;
            case CH_SIGN:
                if (c == '-') {
                    neg = true;
                    put_sign(d->data, n, pd_neg_nibble());
                }
                break;
            case CH_POINT: decimals = digits; break;
            default: break;
        }
    }
    d->dec = static_cast<uint8_t>(decimals);
    d->neg = neg ? 1 : 0;
    return 1;
}
