// Packed decimal arithmetic and conversions.  The random tests check every
// operation against a 128-bit integer model (multiplication against a
// digit-by-digit one, as its products reach 62 digits); the tables hold the
// documented edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/com.h"
#include "tests/support/test_support.h"
#include "values/pd.h"

namespace {

using i128 = __int128;
using u128 = unsigned __int128;
using Bytes = std::vector<uint8_t>;

// The expected bytes in this file are built with these two nibbles, so PdTest checks first that
// the engine uses the same ones. NEG alone marks a negative value here; any other nibble, F for
// instance, counts as positive.
constexpr uint8_t POS = 0xC, NEG = 0xD;
// A fixed seed makes a failing iteration repeatable. Values are drawn in sequence, so reaching
// iteration 500 again means running the loop from 0, and adding a draw changes the values of later
// iterations.
constexpr uint64_t SEED = 0x5eed3101;

// Gives 1 for k = 0 and is exact up to k = 38. 10^39 is larger than 2^128 and would wrap without
// notice, so callers have to keep k below that.
u128 p10(std::size_t k) {
    u128 p = 1;
    while (k-- > 0)
        p *= 10;
    return p;
}

// The standard to_string has no 128-bit form. Digits come out units first and are therefore
// inserted at the front; the do-while makes zero print as "0" and not as an empty string.
std::string str(u128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// The magnitude is formed in unsigned arithmetic as ~v + 1, because -v would overflow for -2^127,
// a value that WideIntegerLimits prints.
std::string str(i128 v) { return v < 0 ? "-" + str(~static_cast<u128>(v) + 1) : str(static_cast<u128>(v)); }

// The high nibble comes first, so a field reads as its digits followed by its sign: the bytes 12
// 3C give "123C". The table rows state their expected fields in this form, with capital letters.
std::string hex(const uint8_t* b, std::size_t n) {
    static const char* const x = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += x[b[i] >> 4];
        s += x[b[i] & 0x0F];
    }
    return s;
}
std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// The low nibble of the last byte is the sign, which leaves 2n - 1 digits: 3 bytes hold 5. The
// field must not be empty, as the unsigned subtraction would wrap to a huge count.
std::size_t places(const Bytes& b) { return 2 * b.size() - 1; }

// The test's own packing: the low 2n-1 digits of m with the given nibble.
Bytes pack(std::size_t n, u128 m, uint8_t nibble) {
    // pack(3, 12345, NEG) puts 5 and D in the last byte, then 34 and 12 in the bytes before it,
    // giving 12345D. Digits that do not fit are dropped, which several overflow checks build on. n
    // must be at least 1.
    Bytes b(n, 0);
    b[n - 1] = static_cast<uint8_t>((m % 10) << 4 | nibble);
    m /= 10;
    // The index is lowered before the body runs, so the loop covers n - 2 down to 0, and does
    // nothing for a one-byte field, without the unsigned index ever being used below zero.
    for (std::size_t i = n - 1; i-- > 0;) {
        b[i] = static_cast<uint8_t>((m / 10 % 10) << 4 | (m % 10));
        m /= 100;
    }
    return b;
}

// Packs a signed value with the default nibbles; zero comes out positive, so a negative zero has
// to be made with pack or raw. The negation is done in i128, hence v must not be -2^127.
Bytes pk(std::size_t n, i128 v) {
    return v < 0 ? pack(n, static_cast<u128>(-v), NEG) : pack(n, static_cast<u128>(v), POS);
}

// Each byte before the last counts as high nibble times ten plus low nibble, so nibbles above 9
// keep their face value: 0A0C gives 10 for the first byte and 10 * 10 + 0 = 100 in all. The result
// is exact as long as it fits 128 bits.
u128 mag(const Bytes& b) {
    u128 m = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        m = m * 100 + (b[i] >> 4) * 10 + (b[i] & 0x0F);
    return m * 10 + (b.back() >> 4);
}

// True for a negative zero as well. The models depend on that, since the operations tell 0D from
// 0C.
bool neg(const Bytes& b) { return (b.back() & 0x0F) == NEG; }
uint8_t nib(const Bytes& b) { return b.back() & 0x0F; }
// A negative zero becomes plain 0 here and loses its sign, so wherever the sign of a zero matters
// the models ask neg instead.
i128 val(const Bytes& b) { return neg(b) ? -static_cast<i128>(mag(b)) : static_cast<i128>(mag(b)); }

// Each test creates its own Gen and so starts from the same seed, whichever tests ran before it.
// Two tests making the same first draws see the same first values.
struct Gen {
    std::mt19937_64 g{SEED};

    uint64_t below(uint64_t n) { return g() % n; }
    // One to 16 bytes, that is 1 to 31 digits. Magnitudes then stay below 10^31, which leaves room
    // in 128 bits for sums and for the doubled values of the rounding formulas.
    std::size_t len() { return 1 + below(16); }

    // Zeros, all nines, and random values of every digit count; about two
    // in five negative, the positive ones with any of the nibbles A to F
    // but D.
    Bytes value(std::size_t n) {
        std::size_t pl = 2 * n - 1;
        // Shape 0 leaves m at zero and shape 1 fills the field with nines, to provoke carries and
        // overflow; the other eight draw random digits.
        uint64_t shape = below(10);
        u128 m = 0;
        if (shape == 1) {
            m = p10(pl) - 1;
        } else if (shape != 0) {
            // The count runs from 0 to the full field, so short values in long fields are as
            // common as full ones. The digits drawn first may be zero, which makes the value
            // shorter still.
            std::size_t sig = below(pl + 1);
            for (std::size_t i = 0; i < sig; ++i)
                m = m * 10 + below(10);
        }
        static const uint8_t positive[] = {0xA, 0xB, 0xC, 0xE, 0xF};
        uint8_t nibble = below(5) < 2 ? NEG : positive[below(5)];
        return pack(n, m, nibble);
    }
};

// Goes with every failure so the operands can be read off in hexadecimal. Tests with a single
// operand pass {} for b, which prints as nothing.
std::string ctx(int iter, const Bytes& a, const Bytes& b) {
    return "seed " + std::to_string(SEED) + " iteration " + std::to_string(iter) + " a=" + hex(a) + " b=" + hex(b);
}

// The documented result of a + b (or a - b): the signs are read as negative
// or not; a sum of magnitudes keeps a's sign, a difference takes the larger
// operand's, and equal magnitudes of opposite signs give a positive zero.
struct SumModel {
    // The expected digits already cut to the field, the sign to be written, and the return code: 1
    // if the sum fitted, 0 if high digits were lost. The sign is kept apart because zero digits
    // may still carry a minus.
    u128 digits;
    bool negative;
    int result;
};
// Forms the exact sum first and cuts it to a's length afterwards, so b may be longer than a. For
// -999 minus 2 in two bytes the sum is -1001, which gives digits 001, a negative sign and result
// 0, so the field is 001D.
SumModel sum_model(const Bytes& a, const Bytes& b, bool subtract) {
    // Subtraction is addition with b's sign flipped, for a zero too: -0 minus +0 becomes -0 plus
    // -0.
    bool b_neg = neg(b) != subtract;
    i128 r = val(a) + (b_neg ? -static_cast<i128>(mag(b)) : static_cast<i128>(mag(b)));
    // With equal signs the sign comes from a and not from r, as r would be 0 for two negative
    // zeros and lose it. With opposite signs r decides, and r = 0 counts as positive.
    bool negative = neg(a) == b_neg ? neg(a) : r < 0;
    u128 m = static_cast<u128>(r < 0 ? -r : r);
    return {m % p10(places(a)), negative, m < p10(places(a)) ? 1 : 0};
}

// The expected bytes are only right under the default nibbles. A failed ASSERT in SetUp keeps the
// test body from running, so a wrong engine state shows as one clear failure and not as many
// misleading ones.
class PdTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pd_pos_nibble(), POS);
        ASSERT_EQ(pd_neg_nibble(), NEG);
    }
};

TEST_F(PdTest, AddAndSubtractAgainstTheModel) {
    Gen gen;
    // HasFailure ends the loop after the first iteration that fails, so the output shows one case
    // and not thousands.
    for (int it = 0; it < 40000 && !HasFailure(); ++it) {
        Bytes a = gen.value(gen.len());
        // Every third pair is given equal lengths; left to chance this would be one in sixteen,
        // and the equal-length and 8-byte forms below would seldom run.
        Bytes b = gen.value(it % 3 == 0 ? a.size() : gen.len());
        for (bool subtract : {false, true}) {
            SumModel want = sum_model(a, b, subtract);
            // The operation writes its result over the first operand, so it works on copies; a
            // stays intact for the message and for the other forms, and bb shows afterwards
            // whether the second operand was touched.
            Bytes r = a, bb = b;
            int got = subtract ? pd_sub(r.data(), r.size(), bb.data(), bb.size())
                               : pd_add(r.data(), r.size(), bb.data(), bb.size());
            std::string c = ctx(it, a, b) + (subtract ? " sub" : " add");
            EXPECT_EQ(got, want.result) << c;
            EXPECT_EQ(hex(r), hex(pack(a.size(), want.digits, want.negative ? NEG : POS))) << c;
            EXPECT_EQ(bb, b) << c;
            // The forms that take one length or none must leave the same code and the same bytes
            // as the general call, so they are compared with its answer and not with the model
            // again.
            if (a.size() == b.size()) {
                Bytes r2 = a;
                int got2 = subtract ? pd_sub_n(r2.data(), b.data(), a.size()) : pd_add_n(r2.data(), b.data(), a.size());
                EXPECT_EQ(got2, got) << c << " (_n form)";
                EXPECT_EQ(r2, r) << c << " (_n form)";
            }
            if (a.size() == 8 && b.size() == 8) {
                Bytes r8 = a;
                int got8 = subtract ? pd_sub8(r8.data(), b.data()) : pd_add8(r8.data(), b.data());
                EXPECT_EQ(got8, got) << c << " (8-byte form)";
                EXPECT_EQ(r8, r) << c << " (8-byte form)";
            }
        }
    }
}

TEST_F(PdTest, AddingAValueToItself) {
    // The destination may be the operand itself.
    Bytes a = pk(3, -12345);
    // Both pointers name one field, so digits of the second operand are overwritten while the sum
    // is formed. -12345 doubled is -24690, which still fits the five digits.
    EXPECT_EQ(pd_add_n(a.data(), a.data(), 3), 1);
    EXPECT_EQ(hex(a), "24690D");
    // Subtracting a value from itself is a sum of opposite signs with equal magnitudes, so the
    // zero turns positive although the operand was negative.
    EXPECT_EQ(pd_sub_n(a.data(), a.data(), 3), 1);
    EXPECT_EQ(hex(a), "00000C");
}

TEST_F(PdTest, CompareAgainstTheModel) {
    Gen gen;
    for (int it = 0; it < 40000 && !HasFailure(); ++it) {
        Bytes a = gen.value(gen.len());
        Bytes b = gen.value(it % 3 == 0 ? a.size() : gen.len());
        // Random pairs are hardly ever equal, so every seventh pair is made equal on purpose. b
        // may be up to two bytes longer, which makes the comparison skip leading zero bytes.
        if (it % 7 == 0)  // equal values, possibly with different positive nibbles
            b = pack(a.size() + gen.below(3), mag(a),
                     neg(a) ? NEG : static_cast<uint8_t>(gen.below(2) != 0 ? 0xF : POS));
        // The signs are compared before the values, because val gives 0 for both zeros: -0 has to
        // sort below +0, while two negative zeros are equal.
        int want = neg(a) != neg(b) ? (neg(a) ? -1 : 1) : (val(a) < val(b) ? -1 : val(a) > val(b) ? 1 : 0);
        std::string c = ctx(it, a, b);
        EXPECT_EQ(pd_cmp(a.data(), a.size(), b.data(), b.size()), want) << c;
        if (a.size() == 8 && b.size() == 8) {
            EXPECT_EQ(pd_cmp8(a.data(), b.data()), want) << c;
        }
    }
}

// Digits of a value, units first.
std::vector<int> digits(const Bytes& b) {
    std::vector<int> d;
    u128 m = mag(b);
    for (std::size_t i = 0; i < places(b); ++i, m /= 10)
        d.push_back(static_cast<int>(m % 10));
    return d;
}

TEST_F(PdTest, MultiplyAgainstLongMultiplication) {
    Gen gen;
    for (int it = 0; it < 30000 && !HasFailure(); ++it) {
        Bytes a = gen.value(gen.len());
        Bytes b = gen.value(gen.len());
        // Column i + j collects the products of digits i and j. A column receives at most 31
        // products of 81, so an int holds it without carrying in between. The extra last slot
        // gives the carry loop room to write.
        std::vector<int> da = digits(a), db = digits(b), p(da.size() + db.size() + 1, 0);
        for (std::size_t i = 0; i < da.size(); ++i)
            for (std::size_t j = 0; j < db.size(); ++j)
                p[i + j] += da[i] * db[j];
        // Carries run from the units upwards, leaving one digit per slot. The last slot only
        // receives a carry and is not split itself.
        for (std::size_t i = 0; i + 1 < p.size(); ++i) {
            p[i + 1] += p[i] / 10;
            p[i] %= 10;
        }
        bool zero = mag(a) == 0 || mag(b) == 0;
        u128 low = 0;
        int want = 1;
        // Going from the top down, a nonzero digit beyond a's places means overflow, and the
        // digits within a's places build the value that is kept. The full product would not fit
        // 128 bits, the low part does.
        for (std::size_t i = p.size(); i-- > 0;) {
            if (i < places(a))
                low = low * 10 + static_cast<unsigned>(p[i]);
            else if (p[i] != 0)
                want = 0;
        }
        // Only a zero operand makes the result positive, not low digits that happen to be zero.
        // -500 times 2 in two bytes is -1000: the digits kept are 000 and the field is 000D with
        // result 0.
        bool negative = !zero && neg(a) != neg(b);
        Bytes r = a;
        std::string c = ctx(it, a, b);
        EXPECT_EQ(pd_multiply(r.data(), r.size(), b.data(), b.size()), want) << c;
        EXPECT_EQ(hex(r), hex(pack(a.size(), low, negative ? NEG : POS))) << c;
    }
}

TEST_F(PdTest, MultiplyLimits) {
    // Leading zero bytes beyond the sixteenth do not count against the limit.
    Bytes a = pk(20, 123), b = pk(18, -2);
    // The operands are 20 and 18 bytes long, more than the 16 that 31 digits need, but hold only
    // small values.
    EXPECT_EQ(pd_multiply(a.data(), a.size(), b.data(), b.size()), 1);
    EXPECT_EQ(a, pk(20, -246));
    // An operand with more than 31 significant digits is refused untouched.
    Bytes big = pk(17, 1);
    // Seventeen bytes have 33 places. This sets the 32nd digit from the right, making the value
    // 10^31 + 1, just one digit over the limit.
    big[0] = 0x01;
    Bytes c = pk(8, 5), before = c;
    EXPECT_EQ(pd_multiply(c.data(), c.size(), big.data(), big.size()), 0);
    EXPECT_EQ(c, before);
    // A value multiplied by itself.
    Bytes s = pk(8, -1111);
    // Source and destination are the same field, so the product must not be written while digits
    // of the operand are still needed. Minus times minus gives a positive 1234321.
    EXPECT_EQ(pd_multiply(s.data(), 8, s.data(), 8), 1);
    EXPECT_EQ(s, pk(8, 1234321));
}

TEST_F(PdTest, DivideAgainstTheModel) {
    Gen gen;
    for (int it = 0; it < 30000 && !HasFailure(); ++it) {
        Bytes a = gen.value(gen.len());
        Bytes b = gen.value(gen.len());
        // The new dividend is a whole multiple of b plus half of b. For an even b the fraction is
        // exactly one half, the case where rounding up and cutting differ by the smallest margin.
        // Divisors 0 and 1 have no such half.
        if (it % 5 == 0 && mag(b) > 1)  // make exact halves and remainders common
            a = pack(a.size(), (mag(a) / mag(b)) * mag(b) + mag(b) / 2, nib(a));
        std::string c = ctx(it, a, b);
        u128 ma = mag(a), mb = mag(b);
        bool q_neg = neg(a) != neg(b);

        Bytes q = a;
        // A null remainder field selects the rounding division; the same operands are divided
        // again below with a remainder field, which selects the cutting one.
        int got = pd_div(q.data(), q.size(), b.data(), b.size(), nullptr, 0);
        // A zero divisor is refused and the dividend stays as it was. The continue is needed
        // because the model below divides by mb.
        if (mb == 0) {
            EXPECT_EQ(got, 0) << c;
            EXPECT_EQ(q, a) << c;
            continue;
        }
        // A positive quotient rounds half up, a negative one is cut.
        u128 want_q = q_neg ? ma / mb : (2 * ma + mb) / (2 * mb);
        if (want_q < p10(places(a))) {
            EXPECT_EQ(got, 1) << c;
            // A negative quotient cut to zero is written as a positive zero: -2 / 3 gives 0C.
            EXPECT_EQ(hex(q), hex(pack(a.size(), want_q, q_neg && want_q != 0 ? NEG : POS))) << c;
        } else {
            EXPECT_EQ(got, 0) << c;
            EXPECT_EQ(q, a) << c;
        }

        // With a remainder field: the quotient is cut and the remainder has
        // the dividend's sign.
        Bytes rq = a, rem = gen.value(gen.len()), rem_before = rem;
        got = pd_div(rq.data(), rq.size(), b.data(), b.size(), rem.data(), rem.size());
        i128 t = static_cast<i128>(ma / mb) * (q_neg ? -1 : 1);
        // The remainder follows from the cut quotient: for -7 / 2, t is -3 and rv is -7 + 6 = -1,
        // so it takes the dividend's sign without a separate rule.
        i128 rv = val(a) - val(b) * t;
        u128 rm = static_cast<u128>(rv < 0 ? -rv : rv);
        if (static_cast<u128>(t < 0 ? -t : t) >= p10(places(a))) {
            EXPECT_EQ(got, 0) << c << " quotient overflow";
            EXPECT_EQ(rq, a) << c;
            EXPECT_EQ(rem, rem_before) << c;
        } else {
            // The quotient is checked before the remainder's size is looked at, as it is written
            // even if the remainder does not fit. 999 / 1000 with a one-byte remainder returns 0,
            // yet leaves the quotient 000C and the remainder field unchanged.
            EXPECT_EQ(hex(rq), hex(pk(a.size(), t))) << c;
            if (rm < p10(places(rem))) {
                EXPECT_EQ(got, 1) << c;
                EXPECT_EQ(hex(rem), hex(pk(rem.size(), rv))) << c << " remainder";
                EXPECT_EQ(rv == 0 || (rv < 0) == neg(a), true) << c;
            } else {
                EXPECT_EQ(got, 0) << c << " remainder overflow";
                EXPECT_EQ(rem, rem_before) << c;
            }
        }
    }
}

TEST_F(PdTest, SetAgainstTheModel) {
    Gen gen;
    for (int it = 0; it < 30000 && !HasFailure(); ++it) {
        Bytes src = gen.value(gen.len());
        Bytes dst = gen.value(gen.len()), before = dst;
        std::string c = ctx(it, src, dst);
        int got = pd_set(dst.data(), dst.size(), src.data(), src.size());
        // Tested first because a negative zero fits any field and is the one value whose nibble is
        // not copied.
        if (neg(src) && mag(src) == 0) {
            EXPECT_EQ(got, 1) << c;
            EXPECT_EQ(hex(dst), hex(pack(dst.size(), 0, POS))) << c << " negative zero";
        } else if (mag(src) < p10(places(dst))) {
            // What counts is the value and not the byte count: 00005D goes into one byte as 5D.
            // The source's nibble is carried over as it is, so an F stays an F and is not replaced
            // by C.
            EXPECT_EQ(got, 1) << c;
            EXPECT_EQ(hex(dst), hex(pack(dst.size(), mag(src), nib(src)))) << c;
        } else {
            EXPECT_EQ(got, 0) << c;
            EXPECT_EQ(dst, before) << c;
        }
    }
}

// The documented results of pd_shift and pd_shift_trunc.
struct ShiftModel {
    Bytes value;
    int result;
};
// Positive k moves digits left, negative k moves them right. With round set it models pd_shift,
// which rounds and reports lost digits; without it pd_shift_trunc, which cuts and returns 1 in
// every case.
ShiftModel shift_model(const Bytes& a, int k, bool round) {
    std::size_t pl = places(a);
    u128 m = mag(a);
    Bytes zero = pack(a.size(), 0, POS);
    // A shift by zero takes different paths. With rounding it goes here and the field keeps its
    // nibble, negative zero included; without rounding it falls to the right-shift part, where a
    // negative zero turns positive. This also guarantees d >= 1 whenever rounding looks at digit d
    // - 1.
    if (k > 0 || (round && k == 0)) {
        std::size_t s = static_cast<std::size_t>(k);
        // All digits leave the field, so the result is a positive zero. The rounding form reports
        // 0 only if one of the lost digits was nonzero.
        if (s >= pl)
            return {zero, round ? (m == 0 ? 1 : 0) : 1};
        // Only the low pl - s digits survive the move. For 123 shifted by 1 in three places kept
        // is 23, the field becomes 230, and as 23 differs from 123 the rounding form returns 0.
        u128 kept = m % p10(pl - s);
        return {pack(a.size(), kept * p10(s), nib(a)), (!round || kept == m) ? 1 : 0};
    }
    std::size_t d = static_cast<std::size_t>(-k);
    // A shift by exactly the field's length still matters when rounding, as the top digit decides:
    // 512 shifted by -3 gives 1, 499 gives 0. One place further nothing can be left.
    if (d > pl || (!round && d == pl))
        return {zero, 1};
    u128 q = m / p10(d);
    // The last digit dropped decides, on the magnitude, so negative values round away from zero:
    // -15 shifted by -1 gives -2. A carry cannot overflow, since at least one place has been
    // freed: 999 becomes 100.
    if (round && (m / p10(d - 1)) % 10 >= 5)
        ++q;
    // A zero result takes the default positive nibble if the value was negative or the whole field
    // was shifted out. Otherwise a positive value keeps its own nibble even at zero.
    if (q == 0 && (d == pl || neg(a)))
        return {zero, 1};
    return {pack(a.size(), q, nib(a)), 1};
}

TEST_F(PdTest, ShiftsAgainstTheModel) {
    Gen gen;
    for (int it = 0; it < 40000 && !HasFailure(); ++it) {
        Bytes a = gen.value(gen.len());
        int pl = static_cast<int>(places(a));
        // k runs from -(pl + 2) to pl + 2, so shifts by nothing, by exactly the field's length and
        // by more than it all occur.
        int k = static_cast<int>(gen.below(2 * pl + 5)) - pl - 2;
        for (bool round : {true, false}) {
            ShiftModel want = shift_model(a, k, round);
            Bytes r = a;
            int got = round ? pd_shift(r.data(), r.size(), k) : pd_shift_trunc(r.data(), r.size(), k);
            std::string c = ctx(it, a, {}) + " k=" + std::to_string(k) + (round ? " shift" : " shift_trunc");
            EXPECT_EQ(got, want.result) << c;
            EXPECT_EQ(hex(r), hex(want.value)) << c;
        }
    }
}

// The cutting form tidies a negative zero even with nothing to shift, but must not touch the sign
// of -123. The rounding form is then run on that same field, which the first call left unchanged.
TEST_F(PdTest, ShiftTruncByZeroMakesNegativeZeroPositive) {
    Bytes z = pack(3, 0, NEG), v = pk(3, -123);
    EXPECT_EQ(pd_shift_trunc(z.data(), 3, 0), 1);
    EXPECT_EQ(hex(z), "00000C");
    EXPECT_EQ(pd_shift_trunc(v.data(), 3, 0), 1);
    EXPECT_EQ(hex(v), "00123D");
    EXPECT_EQ(pd_shift(v.data(), 3, 0), 1);
    EXPECT_EQ(hex(v), "00123D");
}

TEST_F(PdTest, IntegerConversionsAgainstTheModel) {
    Gen gen;
    for (int it = 0; it < 30000 && !HasFailure(); ++it) {
        Bytes a = gen.value(gen.len());
        std::string c = ctx(it, a, {});
        // pd_to_bin wraps modulo 2^32.
        uint32_t w = static_cast<uint32_t>(mag(a) % (static_cast<u128>(1) << 32));
        EXPECT_EQ(pd_to_bin(a.data(), a.size()), static_cast<int32_t>(neg(a) ? 0u - w : w)) << c;

        i128 v = 0;
        ASSERT_TRUE(pd_to_i128(a.data(), a.size(), &v)) << c;
        EXPECT_EQ(str(v), str(val(a))) << c;

        // pd_from_i128 and pd_cvp keep the low digits on overflow.
        i128 x = static_cast<i128>(gen.g() >> (1 + gen.below(63))) * static_cast<i128>(gen.g() >> (1 + gen.below(63)));
        if (gen.below(2) != 0)
            x = -x;
        // Result digits are at most 9 and the sign is C or D, so an E left over from this filling
        // shows a byte that was never written.
        Bytes out(gen.len(), 0xEE);
        u128 mx = static_cast<u128>(x < 0 ? -x : x);
        int got = pd_from_i128(out.data(), out.size(), x);
        EXPECT_EQ(got, mx < p10(places(out)) ? 1 : 0) << c << " x=" << str(x);
        EXPECT_EQ(hex(out), hex(pack(out.size(), mx % p10(places(out)), x < 0 ? NEG : POS))) << c << " x=" << str(x);

        int32_t i = static_cast<int32_t>(gen.g());
        // The two limits would practically never be drawn, so every fiftieth iteration takes one
        // of them in turn.
        if (it % 50 == 0)
            i = it % 100 == 0 ? INT32_MIN : INT32_MAX;
        // The value is widened before it is negated, because -INT32_MIN does not fit 32 bits.
        u128 mi = static_cast<u128>(i < 0 ? -static_cast<i128>(i) : i);
        Bytes ci(1 + gen.below(8), 0xEE);
        got = pd_cvp(ci.data(), ci.size(), i);
        EXPECT_EQ(got, mi < p10(places(ci)) ? 1 : 0) << c << " i=" << i;
        EXPECT_EQ(hex(ci), hex(pack(ci.size(), mi % p10(places(ci)), i < 0 ? NEG : POS))) << c << " i=" << i;

        // pd_to_int rounds half up on the magnitude, then saturates.
        Bytes e = gen.value(8);
        // pd_to_int takes no length: it reads eight packed bytes followed by one byte that holds
        // the number of decimals.
        uint8_t rec[9];
        std::memcpy(rec, e.data(), 8);
        rec[8] = static_cast<uint8_t>(gen.below(20));
        u128 me = mag(e);
        // With exactly 15 decimals the top digit can still round up to 1, as 0.5 does. Beyond 15
        // the value lies below 0.1 and gives 0, which the model decides without dividing.
        u128 rounded = rec[8] > 15 ? 0 : me / p10(rec[8]) + (rec[8] > 0 && me / p10(rec[8] - 1u) % 10 >= 5 ? 1 : 0);
        i128 want = neg(e) ? -static_cast<i128>(rounded) : static_cast<i128>(rounded);
        want = want < INT32_MIN ? INT32_MIN : want > INT32_MAX ? INT32_MAX : want;
        EXPECT_EQ(pd_to_int(rec), static_cast<int32_t>(want)) << ctx(it, e, {}) << " dec " << int(rec[8]);
    }
}

TEST_F(PdTest, WideIntegerLimits) {
    // 38 digits always fit 128 bits; the most negative value converts by
    // its magnitude; beyond 128 bits the conversion refuses.
    i128 max = static_cast<i128>(~static_cast<u128>(0) >> 1);
    Bytes a(20, 0);
    ASSERT_EQ(pd_from_i128(a.data(), a.size(), max), 1);
    i128 v = 0;
    ASSERT_TRUE(pd_to_i128(a.data(), a.size(), &v));
    EXPECT_EQ(str(v), str(max));
    // -max - 1 reaches -2^127 without any step overflowing. Its magnitude is one more than max and
    // fits only with the minus sign.
    ASSERT_EQ(pd_from_i128(a.data(), a.size(), -max - 1), 1);
    ASSERT_TRUE(pd_to_i128(a.data(), a.size(), &v));
    EXPECT_EQ(str(v), "-170141183460469231731687303715884105728");
    a.back() = static_cast<uint8_t>((a.back() & 0xF0) | POS);  // +2^127 does not fit
    EXPECT_FALSE(pd_to_i128(a.data(), a.size(), &v));
    Bytes nines = pack(20, 0, POS);
    for (std::size_t i = 0; i < 20; ++i)
        nines[i] = 0x99;
    // The loop sets both nibbles of every byte to 9, so the last byte gets its sign back here. The
    // field is filled by hand because 39 nines exceed even an unsigned 128-bit number, so pack
    // could not be given them.
    nines[19] = 0x9C;
    EXPECT_FALSE(pd_to_i128(nines.data(), nines.size(), &v));
}

TEST_F(PdTest, DoublesRoundTripAndFit) {
    Gen gen;
    for (int it = 0; it < 20000 && !HasFailure(); ++it) {
        // Up to 15 significant digits with 0 to 15 decimals survive the
        // round trip through a double exactly.
        u128 m = 0;
        for (uint64_t i = 0, nd = 1 + gen.below(15); i < nd; ++i)
            m = m * 10 + gen.below(10);
        uint8_t dec = static_cast<uint8_t>(gen.below(16));
        Bytes a = pack(8, m, gen.below(2) != 0 ? NEG : POS);
        pd_desc da{a.data(), 8, dec, 0};
        double x = pd_to_dbl(&da);
        // The exact decimal value goes to strtod as digits and exponent, such as "-1234e-2", which
        // gives a reference that does not depend on the packed code.
        std::string text = (neg(a) ? "-" : "") + str(m) + "e-" + std::to_string(dec);
        double want = std::strtod(text.c_str(), nullptr);
        std::string c = ctx(it, a, {}) + " dec " + std::to_string(dec);
        // The bound is relative and just above 2^-52, the spacing of doubles at 1. For zero it is
        // 0, so the comparison has to allow equality.
        EXPECT_LE(std::fabs(x - want), std::fabs(want) * 2.3e-16) << c;

        Bytes back(8, 0xEE);
        // The sign field starts at 7, a value the call never reports, so the check below shows
        // that it was really written.
        pd_desc db{back.data(), 8, dec, 7};
        ASSERT_EQ(pd_from_dbl(&db, x), 1) << c;
        // A negative zero does not survive the way through a double; it comes back as a positive
        // one.
        bool negative = neg(a) && m != 0;
        EXPECT_EQ(hex(back), hex(pack(8, m, negative ? NEG : POS))) << c;
        EXPECT_EQ(db.neg, negative ? 1 : 0) << c;

        // Any length: the double is within one unit in the last place of
        // the value.
        Bytes w = gen.value(gen.len());
        uint8_t wd = static_cast<uint8_t>(gen.below(places(w) + 1));
        pd_desc dw{w.data(), static_cast<uint8_t>(w.size()), wd, 0};
        std::string wt = (neg(w) ? "-" : "") + str(mag(w)) + "e-" + std::to_string(wd);
        double ww = std::strtod(wt.c_str(), nullptr);
        EXPECT_LE(std::fabs(pd_to_dbl(&dw) - ww), std::fabs(ww) * 2.3e-16) << ctx(it, w, {}) << " dec " << int(wd);

        // Integral doubles convert exactly into any field that holds them.
        double big = static_cast<double>(static_cast<int64_t>(gen.g() >> gen.below(64)));
        if (gen.below(2) != 0)
            big = -big;
        u128 mb = static_cast<u128>(std::fabs(big));
        Bytes f(gen.len(), 0xEE), fb = f;
        uint8_t fd = static_cast<uint8_t>(gen.below(4));
        pd_desc df{f.data(), static_cast<uint8_t>(f.size()), fd, 0};
        int got = pd_from_dbl(&df, big);
        std::string cb = "seed " + std::to_string(SEED) + " iteration " + std::to_string(it) + " v=" + str(mb) +
                         " len " + std::to_string(f.size()) + " dec " + std::to_string(fd);
        // The integer part may use the places that the decimals leave. The first comparison keeps
        // places(f) - fd from wrapping when the decimals take the whole field or more; zero fits
        // even then.
        if (mb == 0 || (places(f) > fd && mb < p10(places(f) - fd))) {
            EXPECT_EQ(got, 1) << cb;
            EXPECT_EQ(hex(f), hex(pack(f.size(), mb * p10(fd), big < 0 ? NEG : POS))) << cb;
        } else {
            EXPECT_EQ(got, 0) << cb;
            EXPECT_EQ(f, fb) << cb;
        }
    }
}

TEST_F(PdTest, TextAgainstTheModel) {
    Gen gen;
    for (int it = 0; it < 30000 && !HasFailure(); ++it) {
        std::size_t n = gen.len();
        std::size_t nd = 1 + gen.below(2 * n + 1);  // up to one digit too many
        std::string ds;
        u128 m = 0;
        for (std::size_t i = 0; i < nd; ++i) {
            int d = static_cast<int>(gen.below(10));
            ds += static_cast<char>('0' + d);
            m = m * 10 + static_cast<unsigned>(d);
        }
        bool point = gen.below(2) != 0;
        // dec runs from 0 to nd, so texts ending in the point, such as "12.", and texts starting
        // with it, such as ".5", both occur.
        std::size_t dec = point ? gen.below(nd + 1) : 0;
        std::string body = point ? ds.substr(0, nd - dec) + "." + ds.substr(nd - dec) : ds;
        int sign = static_cast<int>(gen.below(5));  // none, leading - or +, trailing - or +
        std::string text = std::string(gen.below(3), ' ');
        if (sign == 1 || sign == 2)
            text += sign == 1 ? "-" : "+";
        text += body;
        if (sign == 3 || sign == 4)
            text += sign == 3 ? "-" : "+";
        text += std::string(gen.below(3), ' ');

        Bytes f(n, 0xEE);
        // 99 and 5 are markers that no successful call here would leave; after a refused text both
        // must still be there.
        pd_desc d{f.data(), static_cast<uint8_t>(n), 99, 5};
        // The call names the comma as decimal point while the text uses a dot, so the test also
        // holds that a dot is accepted beside the named character.
        int got = pd_from_str(text.data(), static_cast<uint16_t>(text.size()), ',', &d);
        std::string c = "seed " + std::to_string(SEED) + " iteration " + std::to_string(it) + " text \"" + text +
                        "\" len " + std::to_string(n);
        bool negative = sign == 1 || sign == 3;
        // The digits written count, not the value: leading zeros use up places too, so "00" is
        // refused for a one-byte field.
        if (nd > 2 * n - 1) {
            EXPECT_EQ(got, 0) << c;
            EXPECT_EQ(d.dec, 99) << c;
            EXPECT_EQ(d.neg, 5) << c;
        } else {
            EXPECT_EQ(got, 1) << c;
            // Unlike pd_set and pd_from_dbl, the text conversion keeps the minus of a zero: "-0"
            // leaves 0D.
            EXPECT_EQ(hex(f), hex(pack(n, m, negative ? NEG : POS))) << c;
            EXPECT_EQ(d.dec, dec) << c;
            EXPECT_EQ(d.neg, negative ? 1 : 0) << c;
        }
    }
}

// ---------------------------------------------------------------------------
// The documented edge cases.  Each row's action returns its outcome as text:
// the result, then the fields it wrote in hexadecimal.
// ---------------------------------------------------------------------------

std::string outcome(int r, const Bytes& a) { return std::to_string(r) + " " + hex(a); }
std::string outcome(int r, const Bytes& a, const Bytes& b) { return outcome(r, a) + " " + hex(b); }

// The operands come by value, so the call changes only its own copies. outcome takes the field by
// reference and reads it after all its arguments are evaluated, so it prints the field as the
// operation left it.
std::string add(Bytes a, Bytes b) { return outcome(pd_add(a.data(), a.size(), b.data(), b.size()), a); }
std::string sub(Bytes a, Bytes b) { return outcome(pd_sub(a.data(), a.size(), b.data(), b.size()), a); }
std::string mul(Bytes a, Bytes b) { return outcome(pd_multiply(a.data(), a.size(), b.data(), b.size()), a); }
std::string cmp(Bytes a, Bytes b) { return std::to_string(pd_cmp(a.data(), a.size(), b.data(), b.size())); }
std::string div(Bytes a, Bytes b) { return outcome(pd_div(a.data(), a.size(), b.data(), b.size(), nullptr, 0), a); }
// Passing a remainder field switches pd_div from rounding to cutting, so 7 / 2 gives 3 and 1 here
// but 4 in div. The quotient is printed first, then the remainder.
std::string div_r(Bytes a, Bytes b, Bytes r) {
    return outcome(pd_div(a.data(), a.size(), b.data(), b.size(), r.data(), r.size()), a, r);
}
std::string set(Bytes d, Bytes s) { return outcome(pd_set(d.data(), d.size(), s.data(), s.size()), d); }
std::string shift(Bytes a, int k) { return outcome(pd_shift(a.data(), a.size(), k), a); }
std::string shift_t(Bytes a, int k) { return outcome(pd_shift_trunc(a.data(), a.size(), k), a); }
std::string cvp(std::size_t n, int32_t v) {
    Bytes a(n, 0xEE);
    return outcome(pd_cvp(a.data(), n, v), a);
}
// Builds the nine-byte record of pd_to_int, so v is the value without its point: to_int(-25, 1)
// converts -2.5.
std::string to_int(i128 v, uint8_t dec) {
    Bytes a = pk(8, v);
    uint8_t rec[9];
    std::memcpy(rec, a.data(), 8);
    rec[8] = dec;
    return std::to_string(pd_to_int(rec));
}
// Decimals and sign start at 9, so rows for refused texts end in "dec 9 neg 9", which shows that
// the descriptor was left alone.
std::string from_str(const std::string& text, std::size_t n = 8, char point = '.') {
    Bytes a(n, 0xEE);
    pd_desc d{a.data(), static_cast<uint8_t>(n), 9, 9};
    int r = pd_from_str(text.data(), static_cast<uint16_t>(text.size()), point, &d);
    // The field's contents after a failure are not part of the result.
    return (r == 1 ? outcome(r, a) : "0") + " dec " + std::to_string(d.dec) + " neg " + std::to_string(d.neg);
}
// The field is printed after a failure too, unlike in from_str, so those rows also require every
// byte to be still EE.
std::string from_dbl(double v, std::size_t n, uint8_t dec) {
    Bytes a(n, 0xEE);
    pd_desc d{a.data(), static_cast<uint8_t>(n), dec, 9};
    int r = pd_from_dbl(&d, v);
    return outcome(r, a) + " neg " + std::to_string(d.neg);
}
// dst is the parameter's own copy, which bin_calc overwrites with the result or leaves alone when
// it returns 0. The optional arguments come source first: its scale and mode, then those of the
// destination.
std::string bin(int32_t dst, int32_t src, int op, int ss = 0, int sm = 0, int ds = 0, int dm = 0) {
    int r = bin_calc(&dst, &src, op, ss, sm, ds, dm);
    return std::to_string(r) + " " + std::to_string(dst);
}

// Lets a row spell out any nibble, including signs and digits that pack would not produce from a
// number. An odd last character is ignored.
Bytes raw(const std::string& h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

struct EdgeRow {
    const char* name;
    std::function<std::string()> action;
    const char* want;
};

// Each row states the complete outcome, so it fixes the return code, the length of the field and
// its nibble at once. Rows use EXPECT, so one that fails does not hide the ones after it.
TEST_F(PdTest, DocumentedEdgeCases) {
    const EdgeRow rows[] = {
        // Zeros and signs.
        {"+0 plus -0", [] { return add(raw("0C"), raw("0D")); }, "1 0C"},
        {"-0 plus -0", [] { return add(raw("0D"), raw("0D")); }, "1 0D"},
        {"+0 minus +0", [] { return sub(raw("0C"), raw("000C")); }, "1 0C"},
        {"-0 minus +0 adds magnitudes", [] { return sub(raw("0D"), raw("0C")); }, "1 0D"},
        {"cmp -0 +0", [] { return cmp(raw("0D"), raw("0C")); }, "-1"},
        {"cmp +0 -0", [] { return cmp(raw("000C"), raw("0D")); }, "1"},
        {"cmp -0 -0", [] { return cmp(raw("0D"), raw("000D")); }, "0"},
        {"set -0", [] { return set(raw("EEEE"), raw("0D")); }, "1 000C"},
        {"set -0 shorter", [] { return set(raw("EE"), raw("00000D")); }, "1 0C"},
        {"set keeps the nibble", [] { return set(raw("EEEE"), raw("5F")); }, "1 005F"},
        {"set drops zero bytes", [] { return set(raw("EE"), raw("00005D")); }, "1 5D"},
        {"set refuses", [] { return set(raw("EE"), raw("01005D")); }, "0 EE"},
        {"shift left keeps -0", [] { return shift(raw("000D"), 2); }, "1 000D"},
        // Positive nibbles other than C count alike.
        {"5F plus 3C", [] { return add(raw("5F"), raw("3C")); }, "1 8C"},
        {"5F minus 5C", [] { return sub(raw("5F"), raw("5C")); }, "1 0C"},
        {"5F plus -5D", [] { return add(raw("5F"), raw("5D")); }, "1 0C"},
        {"3A minus 5F", [] { return sub(raw("3A"), raw("5F")); }, "1 2D"},
        {"cmp 5F 5C", [] { return cmp(raw("5F"), raw("005C")); }, "0"},
        {"cmp 4F 5C", [] { return cmp(raw("4F"), raw("5C")); }, "-1"},
        {"3F times 2C", [] { return mul(raw("3F"), raw("2C")); }, "1 6C"},
        {"3F times -2", [] { return mul(raw("3F"), raw("2D")); }, "1 6D"},
        {"-3 times -2", [] { return mul(raw("3D"), raw("2D")); }, "1 6C"},
        {"-3 times 2E", [] { return mul(raw("3D"), raw("2E")); }, "1 6D"},
        {"-3 times 0", [] { return mul(raw("3D"), raw("000D")); }, "1 0C"},
        // Overflow keeps the low-order digits and the result's sign.
        {"9 plus 1 in one byte", [] { return add(raw("9C"), raw("1C")); }, "0 0C"},
        {"-999 minus 2", [] { return sub(raw("999D"), raw("2C")); }, "0 001D"},
        {"1 plus 1000", [] { return add(raw("001C"), raw("01000C")); }, "0 001C"},
        {"1000 minus 1 into 2 bytes", [] { return sub(raw("001C"), raw("01000D")); }, "0 001C"},
        {"-1 plus 1000", [] { return add(raw("001D"), raw("01000C")); }, "1 999C"},
        {"-1 plus 10000", [] { return add(raw("001D"), raw("10000C")); }, "0 999C"},
        // A digit nibble above 9 counts its face value in its digit pair
        // (A is ten tens), and the result is written in proper digits.
        {"0A0 plus 1", [] { return add(raw("0A0C"), raw("001C")); }, "1 101C"},
        {"FFF plus 1", [] { return add(raw("FFFC"), raw("001C")); }, "0 666C"},
        {"0A0 minus 1", [] { return sub(raw("0A0C"), raw("001C")); }, "1 099C"},
        {"1 minus 0A0", [] { return sub(raw("001C"), raw("0A0C")); }, "1 099D"},
        {"0A0 plus 0A0 in 16 bytes",
         [] { return add(raw("00000000000000000000000000000A0C"), raw("00000000000000000000000000000A0C")); },
         "1 0000000000000000000000000000200C"},
        {"500 times 3", [] { return mul(raw("500C"), raw("3C")); }, "0 500C"},
        {"-500 times 3", [] { return mul(raw("500D"), raw("3C")); }, "0 500D"},
        // Division.
        {"7 / 2", [] { return div(pk(2, 7), pk(1, 2)); }, "1 004C"},
        {"-7 / 2", [] { return div(pk(2, -7), pk(1, 2)); }, "1 003D"},
        {"-7 / -2", [] { return div(pk(2, -7), pk(1, -2)); }, "1 004C"},
        {"7 / -2", [] { return div(pk(2, 7), pk(1, -2)); }, "1 003D"},
        {"2 / 3", [] { return div(pk(1, 2), pk(1, 3)); }, "1 1C"},
        {"-2 / 3", [] { return div(pk(1, -2), pk(1, 3)); }, "1 0C"},
        {"7 / 2 remainder", [] { return div_r(pk(2, 7), pk(1, 2), raw("EEEE")); }, "1 003C 001C"},
        {"-7 / 2 remainder", [] { return div_r(pk(2, -7), pk(1, 2), raw("EEEE")); }, "1 003D 001D"},
        {"-6 / 2 remainder", [] { return div_r(pk(2, -6), pk(1, 2), raw("EEEE")); }, "1 003D 000C"},
        {"7 / 0", [] { return div(pk(2, 7), raw("000D")); }, "0 007C"},
        {"7 / 0 remainder", [] { return div_r(pk(2, 7), pk(1, 0), raw("EEEE")); }, "0 007C EEEE"},
        {"1999 / 2 rounds over", [] { return div(raw("01999C"), pk(1, 2)); }, "1 01000C"},
        {"9 / 10", [] { return div(pk(1, 9), pk(2, 10)); }, "1 1C"},
        {"5 / 10", [] { return div(pk(1, 5), pk(2, 10)); }, "1 1C"},
        {"-5 / 10", [] { return div(pk(1, -5), pk(2, 10)); }, "1 0C"},
        {"4 / 10", [] { return div(pk(1, 4), pk(2, 10)); }, "1 0C"},
        {"31-digit exact quotient",
         [] { return div(raw("9999999999999999999999999999999C"), raw("3C")); }, "1 3333333333333333333333333333333C"},
        {"remainder too long", [] { return div_r(pk(2, 999), pk(3, 1000), raw("EE")); }, "0 000C EE"},
        // Shifts.
        {"15 shift -1", [] { return shift(pk(2, 15), -1); }, "1 002C"},
        {"-15 shift -1", [] { return shift(pk(2, -15), -1); }, "1 002D"},
        {"-4 shift -1", [] { return shift(pk(2, -4), -1); }, "1 000C"},
        {"19 shift_trunc -1", [] { return shift_t(pk(2, 19), -1); }, "1 001C"},
        {"-19 shift_trunc -1", [] { return shift_t(pk(2, -19), -1); }, "1 001D"},
        {"-9 shift_trunc -1", [] { return shift_t(pk(2, -9), -1); }, "1 000C"},
        {"512 shift -3", [] { return shift(pk(2, 512), -3); }, "1 001C"},
        {"-512 shift -3", [] { return shift(pk(2, -512), -3); }, "1 001D"},
        {"499 shift -3", [] { return shift(pk(2, 499), -3); }, "1 000C"},
        {"999 shift -1 carries", [] { return shift(pk(2, 999), -1); }, "1 100C"},
        {"99999 shift -2 carries", [] { return shift(pk(3, 99999), -2); }, "1 01000C"},
        {"123 shift 1 loses", [] { return shift(pk(2, 123), 1); }, "0 230C"},
        {"123 shift 3 drops all", [] { return shift(pk(2, 123), 3); }, "0 000C"},
        {"-0 shift 5", [] { return shift(raw("000D"), 5); }, "1 000C"},
        {"12 shift 1 by nibbles", [] { return shift(pk(3, -12), 1); }, "1 00120D"},
        {"12 shift 2 by bytes", [] { return shift(pk(3, 12), 2); }, "1 01200C"},
        {"-1234 shift -9", [] { return shift(pk(3, -1234), -9); }, "1 00000C"},
        {"shift_trunc positive k", [] { return shift_t(pk(2, 123), 1); }, "1 230C"},
        // Integer conversions.
        {"cvp 10 into 1 byte", [] { return cvp(1, 10); }, "0 0C"},
        {"cvp -2147483648", [] { return cvp(8, INT32_MIN); }, "1 000002147483648D"},
        {"cvp 2147483647", [] { return cvp(6, INT32_MAX); }, "1 02147483647C"},
        {"to_int 2147483647.5", [] { return to_int(21474836475, 1); }, "2147483647"},
        {"to_int -99999999999", [] { return to_int(-99999999999, 0); }, "-2147483648"},
        {"to_int -2147483648.4", [] { return to_int(-21474836484, 1); }, "-2147483648"},
        {"to_int -2.5", [] { return to_int(-25, 1); }, "-3"},
        {"to_int 12.345", [] { return to_int(12345, 3); }, "12"},
        // Text.
        {"  12.50-", [] { return from_str("  12.50-"); }, "1 000000000001250D dec 2 neg 1"},
        {"-12", [] { return from_str("-12"); }, "1 000000000000012D dec 0 neg 1"},
        {"12.", [] { return from_str("12."); }, "1 000000000000012C dec 0 neg 0"},
        {".5-", [] { return from_str(".5-", 1); }, "1 5D dec 1 neg 1"},
        {"+3,25 with point ,", [] { return from_str("+3,25", 2, ','); }, "1 325C dec 2 neg 0"},
        {"-.5", [] { return from_str("-.5", 1); }, "1 5D dec 1 neg 1"},
        {".-5", [] { return from_str(".-5", 1); }, "1 5D dec 1 neg 1"},
        {"5.-", [] { return from_str("5.- ", 1); }, "1 5D dec 0 neg 1"},
        {"a lone minus", [] { return from_str("-", 1); }, "1 0D dec 0 neg 1"},
        {"1-2", [] { return from_str("1-2"); }, "0 dec 9 neg 9"},
        {"- 12", [] { return from_str("- 12"); }, "0 dec 9 neg 9"},
        {"12 -", [] { return from_str("12 -"); }, "0 dec 9 neg 9"},
        {"+12-", [] { return from_str("+12-"); }, "0 dec 9 neg 9"},
        {" . ", [] { return from_str(" . "); }, "0 dec 9 neg 9"},
        {"1.2.3", [] { return from_str("1.2.3", 2); }, "0 dec 9 neg 9"},
        {"12x", [] { return from_str("12x"); }, "0 dec 9 neg 9"},
        {"all blanks", [] { return from_str("    "); }, "1 000000000000000C dec 0 neg 0"},
        {"empty", [] { return from_str(""); }, "1 000000000000000C dec 0 neg 0"},
        {"a second digit in one byte", [] { return from_str("00", 1); }, "0 dec 9 neg 9"},
        {"a single digit in one byte", [] { return from_str(" 7 ", 1); }, "1 7C dec 0 neg 0"},
        // Doubles.
        {"9999999999999.996 n 8 d 2", [] { return from_dbl(9999999999999.996, 8, 2); }, "0 EEEEEEEEEEEEEEEE neg 9"},
        {"-(10^13) n 8 d 2", [] { return from_dbl(-1e13, 8, 2); }, "0 EEEEEEEEEEEEEEEE neg 9"},
        {"9999999999999.99 n 8 d 2", [] { return from_dbl(9999999999999.99, 8, 2); }, "1 999999999999999C neg 0"},
        {"-1234.5 n 4 d 1", [] { return from_dbl(-1234.5, 4, 1); }, "1 0012345D neg 1"},
        {"-0.0", [] { return from_dbl(-0.0, 2, 1); }, "1 000C neg 0"},
        {"-0.001 rounds to +0", [] { return from_dbl(-0.001, 2, 2); }, "1 000C neg 0"},
        {"0.125 with no integer place", [] { return from_dbl(0.125, 2, 3); }, "1 125C neg 0"},
        {"0.9996 with no integer place", [] { return from_dbl(0.9996, 2, 3); }, "0 EEEE neg 9"},
        {"0.004 with more decimals than places", [] { return from_dbl(0.004, 1, 3); }, "1 4C neg 0"},
        {"infinity", [] { return from_dbl(HUGE_VAL, 16, 0); }, "0 EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE neg 9"},
        // Binary arithmetic.
        {"bin op 6", [] { return bin(5, 7, 6); }, "0 5"},
        {"bin op 0", [] { return bin(5, 7, 0); }, "0 5"},
        {"bin 7 / 0", [] { return bin(7, 0, 4); }, "0 7"},
        {"bin 5 + 7", [] { return bin(5, 7, 1); }, "1 12"},
        {"bin 5 - 7", [] { return bin(5, 7, 2); }, "1 -2"},
        {"bin -6 * 7", [] { return bin(-6, 7, 3); }, "1 -42"},
        {"bin 7 / 2", [] { return bin(7, 2, 4); }, "1 4"},
        {"bin -7 / 2", [] { return bin(-7, 2, 4); }, "1 -3"},
        {"bin move", [] { return bin(5, -9, 5); }, "1 -9"},
        {"bin unsigned operands", [] { return bin(-5, -7, 1, 0, 2, 0, 2); }, "1 12"},
        {"bin scaled rounding", [] { return bin(5, 250, 1, 1, 0, 3, 0); }, "1 8"},
        {"bin scaled product", [] { return bin(3, 4, 3, 0, 0, 2, 0); }, "1 12"},
        {"bin scaled quotient", [] { return bin(10, 4, 4, 0, 0, 2, 0); }, "1 3"},
        {"bin INT32_MIN - 0", [] { return bin(INT32_MIN, 0, 2); }, "1 -2147483648"},
        {"bin overflow", [] { return bin(INT32_MAX, 1, 1); }, "0 2147483647"},
        {"bin product overflow", [] { return bin(1 << 30, 4, 3); }, "0 1073741824"},
        {"bin unsigned product", [] { return bin(1 << 30, 3, 3, 0, 2, 0, 2); }, "1 -1073741824"},
        {"bin unsigned below 0", [] { return bin(5, 7, 2, 0, 2, 0, 2); }, "0 5"},
        {"bin scale beyond 31 digits", [] { return bin(5, 7, 1, 0, 0, 40, 0); }, "0 5"},
    };
    for (const EdgeRow& r : rows)
        EXPECT_EQ(r.action(), r.want) << r.name;
}

TEST_F(PdTest, BinaryArithmeticAgainstTheModel) {
    Gen gen;
    for (int it = 0; it < 20000 && !HasFailure(); ++it) {
        int32_t dst = static_cast<int32_t>(gen.g() >> gen.below(33));
        int32_t src = static_cast<int32_t>(gen.g() >> gen.below(33));
        int op = 1 + static_cast<int>(gen.below(5));
        int ds = static_cast<int>(gen.below(5)), ss = static_cast<int>(gen.below(5));
        int dm = gen.below(3) == 0 ? 2 : 0, sm = gen.below(3) == 0 ? 2 : 0;
        // A scale s above 1 multiplies the operand by 10^(s - 1), so scale 3 means 100; scales 0
        // and 1 both mean no change. In the row "bin scaled rounding" 5 becomes 500, plus 250 is
        // 750.
        i128 ma = ds > 1 ? static_cast<i128>(p10(static_cast<std::size_t>(ds - 1))) : 1;
        i128 mb = ss > 1 ? static_cast<i128>(p10(static_cast<std::size_t>(ss - 1))) : 1;
        i128 a = static_cast<i128>(dst) * ma, b = static_cast<i128>(src) * mb;
        // Mode 2 takes the operand's magnitude, so -5 plus -7 with both in that mode is 12.
        if (dm == 2 && a < 0)
            a = -a;
        if (sm == 2 && b < 0)
            b = -b;
        // Division as pd_div: a positive quotient rounds half up, a negative
        // one is cut towards zero.
        auto rdiv = [](i128 x, i128 y) -> i128 {
            bool qneg = (x < 0) != (y < 0);
            i128 ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
            i128 q = qneg ? ax / ay : (2 * ax + ay) / (2 * ay);
            return qneg ? -q : q;
        };
        // Stays empty for a division by zero, which then counts as a result that does not fit.
        std::optional<i128> v;
        switch (op) {
            case 1: v = a + b; break;
            case 2: v = a - b; break;
            case 3: v = a * b; break;
            case 4: if (b != 0) v = rdiv(a, b); break;
            case 5: v = b; break;
        }
        // The result is brought back to the destination's scale with the same rounding, so a
        // quotient is rounded twice: 10 / 4 with scale 2 is 100 / 4 = 25, then 25 / 10 = 2.5 gives
        // 3.
        if (v)
            v = rdiv(*v, ma);
        // In mode 2 the destination takes the unsigned 32-bit range and refuses anything below
        // zero; otherwise the signed range applies.
        bool fits = v && (dm == 2 ? *v >= 0 && *v <= UINT32_MAX : *v >= INT32_MIN && *v <= INT32_MAX);
        int32_t got_dst = dst;
        int got = bin_calc(&got_dst, &src, op, ss, sm, ds, dm);
        std::string c = "seed " + std::to_string(SEED) + " iteration " + std::to_string(it) + " dst " +
                        std::to_string(dst) + " src " + std::to_string(src) + " op " + std::to_string(op) +
                        " scales " + std::to_string(ss) + "/" + std::to_string(ds) + " modes " +
                        std::to_string(sm) + "/" + std::to_string(dm);
        EXPECT_EQ(got, fits ? 1 : 0) << c;
        // An unsigned result is stored as its 32 bits and may read as negative here: 3 * 2^30
        // comes back as -1073741824. A result that does not fit leaves the destination as it was.
        EXPECT_EQ(got_dst, fits ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v))) : dst) << c;
    }
}

// ---------------------------------------------------------------------------
// The whole-word forms against the digit routines.
// ---------------------------------------------------------------------------

// Raw values of 1 to 20 bytes (the word forms take at most 16): zeros,
// negative zeros, all nines, values of every digit count, digit nibbles
// A to F at random places, and every sign nibble.
struct RawGen {
    std::mt19937_64 g{SEED + 19};
    uint64_t below(uint64_t n) { return g() % n; }
    Bytes value() {
        const std::size_t n = 1 + below(20);
        const uint8_t sign = below(3) == 0 ? NEG : static_cast<uint8_t>(below(16));
        Bytes b;
        switch (below(8)) {
        case 0: b = pack(n, 0, sign); break;
        // The cap keeps p10 within 128 bits: a 20-byte field has 39 places and gets 38 nines after
        // a leading zero.
        case 1: b = pack(n, p10(2 * n - 1 < 38 ? 2 * n - 1 : 38) - 1, sign); break;
        default: {
            const std::size_t sig = below(2 * n);
            u128 m = 0;
            for (std::size_t i = 0; i < sig && i < 38; ++i)
                m = m * 10 + below(10);
            b = pack(n, m, sign);
        }
        }
        if (below(4) == 0) {  // one or two digit nibbles above 9
            for (uint64_t k = 1 + below(2); k-- > 0;) {
                // Places count from the units, which share the last byte with the sign. Place 1 is
                // the low nibble of the byte before, place 2 its high nibble, and so on, so apart
                // from the units odd places are low nibbles and even ones high.
                const std::size_t place = below(2 * n - 1);
                const uint8_t v = static_cast<uint8_t>(10 + below(6));
                uint8_t& byte = place == 0 ? b[n - 1] : b[n - 1 - (place + 1) / 2];
                byte = place == 0 || place % 2 == 0 ? static_cast<uint8_t>((byte & 0x0F) | v << 4)
                                                    : static_cast<uint8_t>((byte & 0xF0) | v);
            }
        }
        return b;
    }
};

// One operation run with the word forms on and off: its answer and the
// bytes it left.
std::string both_ways(const std::function<std::string()>& op, std::string* plain) {
    pd_words_enabled = false;
    *plain = op();
    pd_words_enabled = true;
    return op();
}

// Only agreement is checked here, over fields and nibbles that the models above do not cover;
// whether the common answer is right is left to the tests against the models.
TEST_F(PdTest, WordFormsLeaveWhatTheDigitRoutinesLeave) {
    RawGen gen;
    const auto show = [](int got, const Bytes& r) { return std::to_string(got) + " " + hex(r); };
    for (int it = 0; it < 60000 && !HasFailure(); ++it) {
        const Bytes a = gen.value();
        Bytes b = gen.value();
        // Repacking the magnitude turns digit nibbles above 9 into proper digits, so equal values
        // with different bytes and signs meet, as well as fully identical fields.
        if (it % 5 == 0)  // same length, often the same magnitude
            b = it % 10 == 0 ? a : pack(a.size(), mag(a) % p10(places(a)), static_cast<uint8_t>(gen.below(16)));
        const std::string c = ctx(it, a, b);
        const int pl = static_cast<int>(places(a));
        const int k = static_cast<int>(gen.below(2 * pl + 5)) - pl - 2;
        const std::size_t dlen = 1 + gen.below(20);
        struct Op {
            const char* name;
            std::function<std::string()> run;
        };
        // The actions refer to this iteration's values and copy a afresh on each run, which is
        // what both_ways needs. The destination of set has a length of its own, so values are both
        // widened and cut.
        const Op ops[] = {
            {"add", [&] { Bytes r = a; return show(pd_add(r.data(), r.size(), b.data(), b.size()), r); }},
            {"sub", [&] { Bytes r = a; return show(pd_sub(r.data(), r.size(), b.data(), b.size()), r); }},
            {"cmp", [&] { return std::to_string(pd_cmp(a.data(), a.size(), b.data(), b.size())); }},
            {"set", [&] { Bytes r(dlen, 0xEE); return show(pd_set(r.data(), r.size(), a.data(), a.size()), r); }},
            {"shift", [&] { Bytes r = a; return show(pd_shift(r.data(), r.size(), k), r); }},
            {"shift_trunc", [&] { Bytes r = a; return show(pd_shift_trunc(r.data(), r.size(), k), r); }},
        };
        for (const Op& op : ops) {
            std::string plain;
            const std::string words = both_ways(op.run, &plain);
            EXPECT_EQ(words, plain) << c << " " << op.name << " k=" << k << " dlen=" << dlen;
        }
    }
    pd_words_enabled = true;
}

// Rows the random values seldom reach, both ways.
TEST_F(PdTest, WordFormsAtTheirEdges) {
    struct Row {
        const char* name;
        std::function<std::string()> run;
    };
    // The returned action outlives this call, so it captures by copy; the text pointer stays valid
    // because the rows pass string literals. The field is built anew on each run.
    const auto shift_of = [](const char* v, int k, bool round) {
        return [=] {
            Bytes r = raw(v);
            const int got = round ? pd_shift(r.data(), r.size(), k) : pd_shift_trunc(r.data(), r.size(), k);
            return std::to_string(got) + " " + hex(r);
        };
    };
    const auto cmp_of = [](const char* x, const char* y) {
        return [=] {
            const Bytes p = raw(x), q = raw(y);
            return std::to_string(pd_cmp(p.data(), p.size(), q.data(), q.size()));
        };
    };
    // No expected results are given, as both forms have to agree. Rounding 31 nines by 1 sends a
    // carry through the whole 16-byte field, giving a 1 with 30 zeros; lengths of 17 against 16
    // lie on either side of the word forms' limit.
    const Row rows[] = {
        {"round 31 nines by 1", shift_of("9999999999999999999999999999999C", -1, true)},
        {"round 31 nines by 30", shift_of("9999999999999999999999999999999C", -30, true)},
        {"round 31 nines by 31", shift_of("9999999999999999999999999999999C", -31, true)},
        {"round -0.5 to nothing", shift_of("005D", -1, true)},
        {"round -0.4 to a positive zero", shift_of("004D", -1, true)},
        {"cut -0.9 to a positive zero", shift_of("009D", -1, false)},
        {"round a nibble above 9", shift_of("0A5C", -1, true)},
        {"cut a nibble above 9", shift_of("0A5C", -1, false)},
        {"shift a nibble above 9 up", shift_of("0A5C", 1, true)},
        {"shift a negative zero up", shift_of("000D", 2, true)},
        {"shift out the top digit", shift_of("100C", 1, true)},
        {"shift by the whole field", shift_of("123C", 3, true)},
        {"16 bytes, top digit", cmp_of("9000000000000000000000000000000C", "0999999999999999999999999999999C")},
        {"17 bytes against 16", cmp_of("009000000000000000000000000000000C", "9000000000000000000000000000000C")},
        {"nibble A against 10", cmp_of("0A0C", "100C")},
        {"negative zero against zero", cmp_of("0D", "0C")},
        {"F and C of one magnitude", cmp_of("123F", "00123C")},
        {"two negatives", cmp_of("123D", "124D")},
    };
    for (const Row& r : rows) {
        std::string plain;
        const std::string words = both_ways(r.run, &plain);
        EXPECT_EQ(words, plain) << r.name;
    }
    pd_words_enabled = true;
}

// ---------------------------------------------------------------------------
// Sign nibbles from VORN_PD_SIGNS.
// ---------------------------------------------------------------------------

// Re-starts the engine when it ends, after any variable set inside the test
// has been restored, so later tests see the default nibbles again.
struct EngineRestart {
    ~EngineRestart() { vt::engine_init(); }
};

TEST(PdSigns, AlternativeNibbles) {
    EngineRestart restart;
    // Clears the variable for the whole test, so a setting from the surrounding environment cannot
    // reach the second start below, which expects the defaults.
    vt::ScopedEnv unset("VORN_PD_SIGNS", std::nullopt);
    {
        // The first letter is the positive nibble and the second the negative one. The engine has
        // to be started after the variable is set for the new pair to take effect.
        vt::ScopedEnv signs("VORN_PD_SIGNS", "FB");
        vt::engine_init();
        ASSERT_EQ(pd_pos_nibble(), 0xF);
        ASSERT_EQ(pd_neg_nibble(), 0xB);

        // With B as the minus sign, D is just another positive nibble: 3D plus 4B is 3 - 4 = -1,
        // written 1B, and setting from 0D keeps the D because it is no negative zero.
        const EdgeRow rows[] = {
            {"cvp 5", [] { return cvp(2, 5); }, "1 005F"},
            {"cvp -5", [] { return cvp(2, -5); }, "1 005B"},
            {"3C plus 4F", [] { return add(raw("3C"), raw("4F")); }, "1 7F"},
            {"3C minus 5F", [] { return sub(raw("3C"), raw("5F")); }, "1 2B"},
            {"3D counts as positive", [] { return add(raw("3D"), raw("4B")); }, "1 1B"},
            {"5C minus 5F", [] { return sub(raw("5C"), raw("5F")); }, "1 0F"},
            {"cmp 5C 5F", [] { return cmp(raw("5C"), raw("5F")); }, "0"},
            {"cmp 5D 0B", [] { return cmp(raw("5D"), raw("0B")); }, "1"},
            {"cmp 0B 0C", [] { return cmp(raw("0B"), raw("0C")); }, "-1"},
            {"3C times 2B", [] { return mul(raw("3C"), raw("2B")); }, "1 6B"},
            {"3C times 2D", [] { return mul(raw("3C"), raw("2D")); }, "1 6F"},
            {"7C / 2F", [] { return div(raw("7C"), raw("2F")); }, "1 4F"},
            {"-7 / 2 remainder", [] { return div_r(raw("7B"), raw("2C"), raw("EE")); }, "1 3B 1B"},
            {"set 0B", [] { return set(raw("EEEE"), raw("0B")); }, "1 000F"},
            {"set 0D is no negative zero", [] { return set(raw("EEEE"), raw("0D")); }, "1 000D"},
            {"-4 shift -1", [] { return shift(raw("004B"), -1); }, "1 000F"},
            {"text -1", [] { return from_str("-1", 1); }, "1 1B dec 0 neg 1"},
            {"text 1", [] { return from_str("1", 1); }, "1 1F dec 0 neg 0"},
            {"double -1.5", [] { return from_dbl(-1.5, 2, 1); }, "1 015B neg 1"},
            {"bin -6 * 7", [] { return bin(-6, 7, 3); }, "1 -42"},
        };
        for (const EdgeRow& r : rows)
            EXPECT_EQ(r.action(), r.want) << r.name;
        Bytes c = raw("5C"), b = raw("5B");
        EXPECT_FALSE(pd_is_neg(c.data(), 1));
        EXPECT_TRUE(pd_is_neg(b.data(), 1));
        EXPECT_EQ(pd_to_bin(c.data(), 1), 5);
        EXPECT_EQ(pd_to_bin(b.data(), 1), -5);
    }
    // The inner block has ended and taken its setting with it, so this start must bring back C and
    // D; the last check makes sure that results are written with them again.
    vt::engine_init();
    EXPECT_EQ(pd_pos_nibble(), POS);
    EXPECT_EQ(pd_neg_nibble(), NEG);
    EXPECT_EQ(cvp(2, -5), "1 005D");
}

}  // namespace
