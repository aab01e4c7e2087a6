// Packed decimal arithmetic: add, subtract, compare, multiply, divide,
// re-sizing moves, decimal shifts and the exact 128-bit conversions.
//
// Digit places are counted from the units end: place 0 is the high nibble of
// the last byte, place 1 the low nibble of the byte before it, place 2 that
// byte's high nibble, and so on up to place 2n-2.  Addition and subtraction
// work on digit pairs: pair 0 is the units digit alone (base 10), pair k >= 1
// the two digits of byte n-1-k (base 100).
#include <bit>
#include <cstring>

#include "foundation/com.h"
#include "values/pd.h"

namespace {

using u128 = unsigned __int128;

constexpr unsigned MAX_MUL_LIMBS = 8;  // 31 digits in base-10000 limbs

uint8_t sign_nibble(const uint8_t* a, std::size_t n) { return a[n - 1] & 0x0F; }

void put_sign(uint8_t* a, std::size_t n, uint8_t nibble) {
    a[n - 1] = static_cast<uint8_t>((a[n - 1] & 0xF0) | (nibble & 0x0F));
}

void set_zero(uint8_t* a, std::size_t n) {
    std::memset(a, 0, n);
    a[n - 1] = pd_pos_nibble();
}


bool digits_zero(const uint8_t* a, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (a[i] != 0)
            return false;
    return (a[n - 1] >> 4) == 0;
}

unsigned pair(const uint8_t* a, std::size_t n, std::size_t k) {
    if (k >= n)
        return 0;
    uint8_t b = a[n - 1 - k];
    return k == 0 ? b >> 4 : (b >> 4) * 10u + (b & 0x0F);
}

void put_pair(uint8_t* a, std::size_t n, std::size_t k, unsigned v) {
    if (k == 0)
        a[n - 1] = static_cast<uint8_t>(((v & 0x0F) << 4) | (a[n - 1] & 0x0F));
    else
        a[n - 1 - k] = static_cast<uint8_t>(((v / 10 & 0x0F) << 4) | (v % 10));
}

// Compares the magnitudes of two values: -1, 0 or 1.  The sign nibbles take
// no part, so a positive value compares alike whatever its positive nibble.
int mag_cmp(const uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen) {
    for (std::size_t k = alen > blen ? alen : blen; k-- > 0;) {
        unsigned x = pair(a, alen, k), y = pair(b, blen, k);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Addition of whole words.  A value of at most 16 bytes, its sign nibble
// shifted out, is a binary-coded decimal number of up to 31 digits in a
// 128-bit word, and two such numbers add in a few word operations: every
// digit is biased by 6 so that a digit sum of ten or more carries out of its
// nibble, and the bias is taken back from each nibble that did not carry.
// The digit pairs below stay for longer values and for digit nibbles above
// 9 (which count their face value there), so both give the same results.
// ---------------------------------------------------------------------------

constexpr u128 every_nibble(unsigned v) {
    u128 r = 0;
    for (int i = 0; i < 32; ++i)
        r = r << 4 | v;
    return r;
}
constexpr u128 SIXES = every_nibble(6);
constexpr u128 NIBBLE_LOW_BITS = every_nibble(1) & ~static_cast<u128>(1);  // the carry into nibbles 1 to 31
constexpr u128 NINES_31 = every_nibble(9) >> 4;                           // 31 digits of 9
constexpr u128 DIGITS_31 = ~static_cast<u128>(0) >> 4;                     // the nibbles of 31 digits
constexpr unsigned WORD_BYTES = 16;


// The digits of a value of at most 16 bytes as one word; false when a digit
// nibble is above 9.
// The n bytes at p (1 <= n <= 16) as a big-endian number.  Two loads of a
// word that may overlap in the middle: an overlapping byte lands at the same
// place from both.
template <typename W>
W load_word(const uint8_t* p) {
    W w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little)
        w = sizeof w == 8 ? static_cast<W>(__builtin_bswap64(w)) : static_cast<W>(__builtin_bswap32(static_cast<uint32_t>(w)));
    return w;
}
[[gnu::always_inline]] inline u128 load_be(const uint8_t* p, std::size_t n) {
    if (n == 16)
        return static_cast<u128>(load_word<uint64_t>(p)) << 64 | load_word<uint64_t>(p + 8);
    if (n >= 8)
        return static_cast<u128>(load_word<uint64_t>(p)) << (8 * (n - 8)) | load_word<uint64_t>(p + n - 8);
    if (n >= 4)
        return static_cast<u128>(load_word<uint32_t>(p)) << (8 * (n - 4)) | load_word<uint32_t>(p + n - 4);
    u128 x = 0;
    for (std::size_t i = 0; i < n; ++i)
        x = x << 8 | p[i];
    return x;
}

// Stores the low n bytes of x at p (1 <= n <= 16), big-endian, the same way.
template <typename W>
void store_word(uint8_t* p, W w) {
    if constexpr (std::endian::native == std::endian::little)
        w = sizeof w == 8 ? static_cast<W>(__builtin_bswap64(w)) : static_cast<W>(__builtin_bswap32(static_cast<uint32_t>(w)));
    std::memcpy(p, &w, sizeof w);
}
[[gnu::always_inline]] inline void store_be(uint8_t* p, std::size_t n, u128 x) {
    if (n == 16) {
        store_word(p, static_cast<uint64_t>(x >> 64));
        store_word(p + 8, static_cast<uint64_t>(x));
    } else if (n >= 8) {
        store_word(p, static_cast<uint64_t>(x >> (8 * (n - 8))));
        store_word(p + n - 8, static_cast<uint64_t>(x));
    } else if (n >= 4) {
        store_word(p, static_cast<uint32_t>(x >> (8 * (n - 4))));
        store_word(p + n - 4, static_cast<uint32_t>(x));
    } else {
        for (std::size_t i = n; i-- > 0; x >>= 8)
            p[i] = static_cast<uint8_t>(x);
    }
}

// The digits of a value of at most 16 bytes as one word; false when a digit
// nibble is above 9.
bool load_digits(const uint8_t* a, std::size_t n, u128* out) {
    const u128 x = load_be(a, n) >> 4;
    // A nibble above 9 has bit 3 and one of bits 2 and 1 set.
    if ((x & (x << 1 | x << 2) & every_nibble(8)) != 0)
        return false;
    *out = x;
    return true;
}

// x + y on words of at most 31 digits; the sum may take the 32nd digit.
u128 add_digits(u128 x, u128 y) {
    const u128 biased = x + SIXES;
    const u128 sum = biased + y;
    const u128 carries = sum ^ biased ^ y;  // bit 4k: a carry into nibble k
    const u128 no_carry = ~carries & NIBBLE_LOW_BITS;
    // Nibble 31 never carries out (both operands have 0 there): its bias
    // always comes off.
    return sum - ((no_carry >> 2) | (no_carry >> 3) | static_cast<u128>(6) << 124);
}

// x - y on words of at most 31 digits, x >= y: x plus the ten's complement
// of y, without the carry out of digit 31.
u128 sub_digits(u128 x, u128 y) { return add_digits(add_digits(x, NINES_31 - y), 1) & DIGITS_31; }

// Stores digits and a sign into the n bytes of a (n <= 16); 1 when every
// digit fitted, else 0 with the low-order digits kept.
int store_digits(uint8_t* a, std::size_t n, u128 d, bool neg) {
    const std::size_t places = 2 * n - 1;
    const bool lost = places < 32 && (d >> (4 * places)) != 0;
    store_be(a, n, d << 4 | (neg ? pd_neg_nibble() : pd_pos_nibble()));
    return lost ? 0 : 1;
}

// The whole-word form of add_sub; -1 when it does not apply (a value longer
// than 16 bytes or a digit nibble above 9).
int add_sub_words(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen, bool a_neg, bool b_neg) {
    u128 x = 0, y = 0;
    if (!pd_words_enabled || alen > WORD_BYTES || blen > WORD_BYTES || !load_digits(a, alen, &x) || !load_digits(b, blen, &y))
        return -1;
    if (a_neg == b_neg)
        return store_digits(a, alen, add_digits(x, y), a_neg);
    if (x == y) {
        set_zero(a, alen);
        return 1;
    }
    return x > y ? store_digits(a, alen, sub_digits(x, y), a_neg) : store_digits(a, alen, sub_digits(y, x), b_neg);
}

// The nibbles of the digits of a value of places digits.
u128 digit_mask(std::size_t places) { return (static_cast<u128>(1) << (4 * places)) - 1; }

// The whole-word form of pd_shift (round) and of pd_shift_trunc for k != 0
// on a value of at most 16 bytes, -1 when it does not apply (a shift by
// the whole field or more, a rounding shift of a value with a digit nibble
// above 9).  A shift moves the nibbles as they are, as the digit form
// does; only the rounding carry needs true digits.
int shift_words(uint8_t* a, std::size_t n, int k, bool round) {
    if (!pd_words_enabled || n == 0 || n > WORD_BYTES || k == 0)
        return -1;
    const std::size_t places = 2 * n - 1;
    const u128 w = load_be(a, n);
    const u128 x = w >> 4;
    auto sign = static_cast<uint8_t>(w & 0x0F);
    if (k > 0) {
        const auto s = static_cast<std::size_t>(k);
        if (s >= places)
            return -1;
        const bool lost = (x >> (4 * (places - s))) != 0;
        store_be(a, n, ((x << (4 * s)) & digit_mask(places)) << 4 | sign);
        return lost ? 0 : 1;
    }
    const auto d = static_cast<std::size_t>(-static_cast<int64_t>(k));
    if (d >= places)
        return -1;
    u128 r = x >> (4 * d);
    if (round) {
        if ((x & (x << 1 | x << 2) & every_nibble(8)) != 0)
            return -1;
        // The d freed high places are 0, so the carry stays in the field.
        if (((x >> (4 * (d - 1))) & 0x0F) >= 5)
            r = add_digits(r, 1);
    }
    if (r == 0 && sign == pd_neg_nibble())
        sign = pd_pos_nibble();
    store_be(a, n, r << 4 | sign);
    return 1;
}

// a := a + b (subtract false) or a - b (subtract true).  The signs are read
// as negative or not; two positive values with different positive nibbles
// add their magnitudes like any two positive values.
int add_sub(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen, bool subtract) {
    bool a_neg = pd_is_neg(a, alen);
    bool b_neg = pd_is_neg(b, blen) != subtract;  // the sign b enters the sum with
    if (const int done = add_sub_words(a, alen, b, blen, a_neg, b_neg); done >= 0)
        return done;
    std::size_t pairs = alen > blen ? alen : blen;
    bool lost = false;
    bool res_neg;
    if (a_neg == b_neg) {
        res_neg = a_neg;
        unsigned carry = 0;
        for (std::size_t k = 0; k < pairs; ++k) {
            unsigned base = k == 0 ? 10 : 100;
            unsigned s = pair(a, alen, k) + pair(b, blen, k) + carry;
            carry = s >= base ? 1 : 0;
            if (carry != 0)
                s -= base;
            if (k < alen)
                put_pair(a, alen, k, s);
            else if (s != 0)
                lost = true;
        }
        if (carry != 0)
            lost = true;
    } else {
        int c = mag_cmp(a, alen, b, blen);
        if (c == 0) {
            set_zero(a, alen);
            return 1;
        }
        const uint8_t* big = a;
        const uint8_t* small = b;
        std::size_t big_len = alen, small_len = blen;
        res_neg = a_neg;
        if (c < 0) {
            big = b;
            small = a;
            big_len = blen;
            small_len = alen;
            res_neg = b_neg;
        }
        int borrow = 0;
        for (std::size_t k = 0; k < pairs; ++k) {
            int base = k == 0 ? 10 : 100;
            int s = static_cast<int>(pair(big, big_len, k)) - static_cast<int>(pair(small, small_len, k)) - borrow;
            borrow = s < 0 ? 1 : 0;
            if (borrow != 0)
                s += base;
            if (k < alen)
                put_pair(a, alen, k, static_cast<unsigned>(s));
            else if (s != 0)
                lost = true;
        }
    }
    put_sign(a, alen, res_neg ? pd_neg_nibble() : pd_pos_nibble());
    return lost ? 0 : 1;
}

// The magnitude of a value, false when it exceeds 128 bits.
bool read_mag(const uint8_t* a, std::size_t n, u128* out) {
    constexpr u128 max = ~static_cast<u128>(0);
    u128 m = 0;
    for (std::size_t i = 2 * n - 1; i-- > 0;) {
        unsigned d = pd_digit(a, n, i);
        if (m > (max - d) / 10)
            return false;
        m = m * 10 + d;
    }
    *out = m;
    return true;
}

// Whether a magnitude fits the 2n-1 digit places of an n-byte value.
bool mag_fits(u128 m, std::size_t n) {
    if (n == 0)
        return false;
    std::size_t places = 2 * n - 1;
    u128 p = 1;
    for (std::size_t i = 0; i < places; ++i) {
        if (p > ~static_cast<u128>(0) / 10)
            return true;  // 10^places exceeds every 128-bit magnitude
        p *= 10;
    }
    return m < p;
}

// Writes a magnitude and sign into a; 1 when every digit fitted, else 0 with
// the low-order digits kept.
int put_mag(uint8_t* a, std::size_t n, u128 m, bool neg) {
    std::memset(a, 0, n);
    for (std::size_t i = 0; i < 2 * n - 1 && m != 0; ++i) {
        pd_set_digit(a, n, i, static_cast<unsigned>(m % 10));
        m /= 10;
    }
    put_sign(a, n, neg ? pd_neg_nibble() : pd_pos_nibble());
    return m == 0 ? 1 : 0;
}

// Splits an operand of the multiplication into base-10000 limbs, least
// significant first, with zero top limbs dropped.  False when the operand
// has significant bytes beyond the 16 the multiplication accepts.
bool to_limbs(const uint8_t* a, std::size_t n, uint32_t* limbs, unsigned* count) {
    std::size_t lead = n > 16 ? n - 16 : 0;
    for (std::size_t i = 0; i < lead; ++i)
        if (a[i] != 0)
            return false;
    std::size_t places = 2 * (n - lead) - 1;
    unsigned c = 0;
    for (unsigned j = 0; j < MAX_MUL_LIMBS; ++j) {
        uint32_t v = 0;
        for (unsigned t = 4; t-- > 0;) {
            std::size_t i = 4 * j + t;
            v = v * 10 + (i < places ? pd_digit(a, n, i) : 0);
        }
        limbs[j] = v;
        if (v != 0)
            c = j + 1;
    }
    *count = c;
    return true;
}

// Right shift by d digit places (d < 2n-1); the freed high places become 0.
void shift_right(uint8_t* a, std::size_t n, std::size_t d) {
    std::size_t places = 2 * n - 1;
    for (std::size_t i = 0; i < places; ++i)
        pd_set_digit(a, n, i, i + d < places ? pd_digit(a, n, i + d) : 0);
}

}  // namespace

bool pd_words_enabled = true;

uint8_t pd_pos_nibble() { return com->pd_1[7] & 0x0F; }
uint8_t pd_neg_nibble() { return com->pd_m1[7] & 0x0F; }
bool pd_is_neg(const uint8_t* a, std::size_t n) { return sign_nibble(a, n) == pd_neg_nibble(); }

int pd_add_n(uint8_t* a, const uint8_t* b, std::size_t n) { return add_sub(a, n, b, n, false); }
int pd_sub_n(uint8_t* a, const uint8_t* b, std::size_t n) { return add_sub(a, n, b, n, true); }

int pd_add(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen) {
    return alen == blen ? pd_add_n(a, b, alen) : add_sub(a, alen, b, blen, false);
}

int pd_sub(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen) {
    return alen == blen ? pd_sub_n(a, b, alen) : add_sub(a, alen, b, blen, true);
}

int pd_add8(uint8_t* a, const uint8_t* b) { return pd_add_n(a, b, 8); }
int pd_sub8(uint8_t* a, const uint8_t* b) { return pd_sub_n(a, b, 8); }

// A negative value is below every non-negative one, so a negative zero
// compares below a positive zero.
int pd_cmp(const uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen) {
    bool a_neg = pd_is_neg(a, alen), b_neg = pd_is_neg(b, blen);
    if (a_neg != b_neg)
        return a_neg ? -1 : 1;
    // Two words of true digits order as their magnitudes; a digit nibble
    // above 9 counts its face value in a digit pair, which only mag_cmp
    // gives.
    u128 x = 0, y = 0;
    int c;
    if (pd_words_enabled && alen <= WORD_BYTES && blen <= WORD_BYTES && load_digits(a, alen, &x) &&
        load_digits(b, blen, &y))
        c = x < y ? -1 : x > y ? 1 : 0;
    else
        c = mag_cmp(a, alen, b, blen);
    return a_neg ? -c : c;
}

int pd_cmp8(const uint8_t* a, const uint8_t* b) { return pd_cmp(a, 8, b, 8); }

void pd_cpy8(uint8_t* dst, const uint8_t* src) { std::memmove(dst, src, 8); }

int pd_multiply(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen) {
    uint32_t x[MAX_MUL_LIMBS], y[MAX_MUL_LIMBS];
    unsigned nx = 0, ny = 0;
    if (!to_limbs(a, alen, x, &nx) || !to_limbs(b, blen, y, &ny))
        return 0;
    if (nx == 0 || ny == 0) {
        set_zero(a, alen);
        return 1;
    }
    bool neg = pd_is_neg(a, alen) != pd_is_neg(b, blen);

    uint32_t acc[2 * MAX_MUL_LIMBS] = {};
    for (unsigned i = 0; i < nx; ++i) {
        uint32_t carry = 0;
        for (unsigned j = 0; j < ny; ++j) {
            uint32_t t = acc[i + j] + x[i] * y[j] + carry;  // below 10^8
            acc[i + j] = t % 10000;
            carry = t / 10000;
        }
        acc[i + ny] = carry;
    }

    std::size_t places = 2 * alen - 1;
    std::size_t prod_digits = 4 * static_cast<std::size_t>(nx + ny);
    bool lost = false;
    uint32_t limb = 0;
    std::size_t last = places > prod_digits ? places : prod_digits;
    for (std::size_t i = 0; i < last; ++i) {
        if (i % 4 == 0)
            limb = i < prod_digits ? acc[i / 4] : 0;
        unsigned d = limb % 10;
        limb /= 10;
        if (i < places)
            pd_set_digit(a, alen, i, d);
        else if (d != 0)
            lost = true;
    }
    put_sign(a, alen, neg ? pd_neg_nibble() : pd_pos_nibble());
    return lost ? 0 : 1;
}

// Integer division, exact on the digits.  A quotient whose true value is
// positive rounds half up; a negative one is cut towards zero.  With a
// remainder field the quotient is always cut towards zero and the remainder
// takes the dividend's sign.  A result that does not fit its field leaves the
// field unwritten.
int pd_div(uint8_t* a, std::size_t alen, const uint8_t* b, std::size_t blen, uint8_t* r, std::size_t rlen) {
    u128 ma = 0, mb = 0;
    if (!read_mag(a, alen, &ma) || !read_mag(b, blen, &mb) || mb == 0)
        return 0;
    bool a_neg = pd_is_neg(a, alen);
    bool q_neg = a_neg != pd_is_neg(b, blen);
    u128 q = ma / mb, rem = ma % mb;
    if (r == nullptr && !q_neg && rem >= mb - rem)
        ++q;
    if (!mag_fits(q, alen))
        return 0;
    put_mag(a, alen, q, q_neg && q != 0);
    if (r == nullptr)
        return 1;
    if (!mag_fits(rem, rlen))
        return 0;
    put_mag(r, rlen, rem, a_neg && rem != 0);
    return 1;
}

int pd_set(uint8_t* dst, std::size_t dlen, const uint8_t* src, std::size_t slen) {
    if (pd_words_enabled && slen <= WORD_BYTES && dlen <= WORD_BYTES && slen > 0 && dlen > 0) {
        // The same moves on one word: the source is read whole before the
        // destination is written, so the two may overlap.
        const u128 v = load_be(src, slen);
        if (v == pd_neg_nibble()) {  // a negative zero becomes a positive one
            store_be(dst, dlen, pd_pos_nibble());
            return 1;
        }
        if (slen > dlen && (v >> (8 * dlen)) != 0)
            return 0;
        store_be(dst, dlen, v);
        return 1;
    }
    bool neg_zero = src[slen - 1] == pd_neg_nibble();
    for (std::size_t i = 0; neg_zero && i + 1 < slen; ++i)
        neg_zero = src[i] == 0;
    if (neg_zero) {
        set_zero(dst, dlen);
        return 1;
    }
    if (slen > dlen) {
        std::size_t drop = slen - dlen;
        for (std::size_t i = 0; i < drop; ++i)
            if (src[i] != 0)
                return 0;
        std::memmove(dst, src + drop, dlen);
    } else {
        std::memmove(dst + (dlen - slen), src, slen);
        std::memset(dst, 0, dlen - slen);
    }
    return 1;
}

int pd_shift(uint8_t* a, std::size_t n, int k) {
    std::size_t places = 2 * n - 1;
    if (k == 0)
        return 1;
    if (const int done = shift_words(a, n, k, true); done >= 0)
        return done;
    if (k > 0) {
        std::size_t s = static_cast<std::size_t>(k);
        if (s >= places) {
            bool any = !digits_zero(a, n);
            set_zero(a, n);
            return any ? 0 : 1;
        }
        bool lost = false;
        for (std::size_t i = places - s; i < places; ++i)
            if (pd_digit(a, n, i) != 0)
                lost = true;
        for (std::size_t i = places; i-- > s;)
            pd_set_digit(a, n, i, pd_digit(a, n, i - s));
        for (std::size_t i = 0; i < s; ++i)
            pd_set_digit(a, n, i, 0);
        return lost ? 0 : 1;
    }

    std::size_t d = static_cast<std::size_t>(-static_cast<int64_t>(k));
    if (d > places) {
        set_zero(a, n);
        return 1;
    }
    if (d == places) {
        if (pd_digit(a, n, places - 1) >= 5) {
            std::memset(a, 0, n - 1);
            a[n - 1] = static_cast<uint8_t>(0x10 | sign_nibble(a, n));
        } else {
            set_zero(a, n);
        }
        return 1;
    }
    bool round_up = pd_digit(a, n, d - 1) >= 5;
    shift_right(a, n, d);
    if (round_up) {
        // The d freed high places are 0, so the carry stops inside the field.
        std::size_t i = 0;
        while (pd_digit(a, n, i) == 9)
            pd_set_digit(a, n, i++, 0);
        pd_set_digit(a, n, i, pd_digit(a, n, i) + 1);
    }
    if (pd_is_neg(a, n) && digits_zero(a, n))
        put_sign(a, n, pd_pos_nibble());
    return 1;
}

int pd_shift_trunc(uint8_t* a, std::size_t n, int k) {
    if (k > 0) {
        pd_shift(a, n, k);
        return 1;
    }
    if (shift_words(a, n, k, false) >= 0)
        return 1;
    std::size_t places = 2 * n - 1;
    std::size_t d = static_cast<std::size_t>(-static_cast<int64_t>(k));
    if (d >= places) {
        set_zero(a, n);
        return 1;
    }
    if (d > 0)
        shift_right(a, n, d);
    if (pd_is_neg(a, n) && digits_zero(a, n))
        put_sign(a, n, pd_pos_nibble());
    return 1;
}

bool pd_to_i128(const uint8_t* a, std::size_t n, __int128* out) {
    u128 m = 0;
    if (!read_mag(a, n, &m))
        return false;
    constexpr u128 pos_max = ~static_cast<u128>(0) >> 1;
    bool neg = pd_is_neg(a, n);
    if (m > pos_max + (neg ? 1 : 0))
        return false;
    *out = neg ? static_cast<__int128>(~m + 1) : static_cast<__int128>(m);
    return true;
}

int pd_from_i128(uint8_t* a, std::size_t n, __int128 v) {
    bool neg = v < 0;
    u128 m = neg ? ~static_cast<u128>(v) + 1 : static_cast<u128>(v);
    return put_mag(a, n, m, neg);
}
