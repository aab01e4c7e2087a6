// Calculation instructions: the calculation stack of COMPUTE and of the
// arithmetic of SET, the two-operand forms of the simple statement shapes,
// the mathematical functions and the stores into binary and packed fields.
//
// Packed values are computed as 16-byte (31-digit) numbers with a separate
// scale; binary values as 32-bit integers.  Division and the mathematical
// functions go through doubles, and their results are brought back to at
// most 15 significant digits.  Every arithmetic failure is instruction error
// 300540, so that an OVERFLOW target catches it; the failing instruction
// does not advance.  No operand needs relocation: one handler fills both
// slots of each opcode.
#include <bit>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iipre.h"
#include "values/pd.h"

namespace {

constexpr const char* MODULE = "IIMATH";

// Element types of the stack entries.
constexpr uint8_t ELEM_BIN = 5;
constexpr uint8_t ELEM_PD = 8;
constexpr uint8_t ELEM_PD_SCALE = 12;  // packed, its scale in the field's last byte

constexpr std::size_t PD_LEN = 16;     // working packed length: 31 digits
constexpr std::size_t FIELD_PD = 8;    // stored packed value: 15 digits
constexpr int PD_PLACES = 31;
constexpr int KEEP_DIGITS = 15;        // significant digits a stored result keeps
constexpr int DBL_DECIMALS = 15;       // decimals of a result that came through a double
constexpr double DBL_LIMIT = 1e17;

// Modes of bin_calc.
constexpr int MODE_SIGNED = 1;
constexpr int MODE_UNSIGNED = 2;

// Operations of CALC_2_OPS and BIN_MATH.
enum : uint8_t { CALC_ADD = 1, CALC_SUB = 2, CALC_MUL = 3, CALC_DIV = 4 };

// Mathematical functions of NOP_116.
enum : uint8_t {
    FN_ACOS = 1, FN_ASIN, FN_ATAN, FN_COS, FN_SIN, FN_TAN, FN_COSH, FN_SINH, FN_TANH,
    FN_EXP, FN_LOG, FN_LOG10, FN_MOD, FN_POW, FN_SQRT, FN_CEIL, FN_ABS, FN_FLOOR, FN_ATAN2,
};

// Operand layouts.  The one-byte operand of the six-byte instructions is at
// 4, the target scale of PD_EQ and BIN_PD_EQ at 5.
namespace calc_op {
constexpr std::size_t type = 4;      // CALC_OPRND: element type
constexpr std::size_t op = 4;        // CALC_2_OPS, BIN_MATH: operation (CALC_ADD...)
constexpr std::size_t fn = 4;        // NOP_116: function (FN_...)
constexpr std::size_t which = 4;     // ALTER_ELEM: 0 the entry below the top, else the top
constexpr std::size_t digits = 4;    // PD_HASH_ADD, PD_HASH_SUB: digits kept
constexpr std::size_t text_len = 4;  // CNV_SRC: length of the text
constexpr std::size_t scale = 5;     // PD_EQ, BIN_PD_EQ: target scale
constexpr uint16_t size = ii_op_len(OP_CALC_OPRND);
}  // namespace calc_op
namespace compute {  // COMPUTE_OPRND
constexpr std::size_t is_signed = 4;  // u8
constexpr std::size_t type = 5;       // u8 element type
constexpr std::size_t size = 6;       // u8 field size
constexpr std::size_t which = 7;      // u8 1: entry 0 from register 1, else entry 1 from register 2
constexpr std::size_t scale = 8;      // u8
}  // namespace compute

// Every instruction but RESET_CALC_STACK and COMPUTE_OPRND has the six-byte
// layout: its handler ends with ii_next of calc_op::size.
constexpr bool six_bytes(std::initializer_list<ii_op> ops) {
    for (ii_op op : ops)
        if (ii_op_len(op) != calc_op::size)
            return false;
    return true;
}
static_assert(six_bytes({OP_CALC_OPRND, OP_CALC_2_OPS, OP_CALC_NEG, OP_CALC_EQ, OP_NOP_116, OP_ALTER_ELEM,
                         OP_BIN_MATH, OP_BIN_EQ, OP_PD_HASH_ADD, OP_PD_HASH_SUB, OP_PD_ADD, OP_PD_SUB, OP_PD_MUL,
                         OP_PD_DIV, OP_PD_EQ, OP_CNV_SRC, OP_BIN_PD_EQ}));

// Start-up switches (presence counts), read by the installer.
bool old_pd_mul = false;  // VORN_OLD_PD_MUL
bool no_neg_int = false;  // VORN_NO_NEG_INT

// Takes the overflow path; the handler returns at once afterwards.
void overflow(ii_req* r, ii_state* s) { ii_inst_err(s, r, II_ST_OVERFLOW); }

// An operation or function number the compiler never produces: the fatal
// error report.  When the report returns (the user went on), the
// instruction still cannot run, so the block ends as a failed one rather
// than running the same instruction for ever.
void bad_case(ii_req*, ii_state* s, const char* text) {
    os_report(MODULE, __LINE__, "%s", text);
    s->flags |= II_ENDED | II_FAILED;
}

// ---------------------------------------------------------------------------
// Entries.
// ---------------------------------------------------------------------------

bool is_bin(const ii_calc_ent& e) { return e.type == ELEM_BIN; }

// The 32-bit value of a binary entry, read by its signedness.
int64_t bin_value(const ii_calc_ent& e) {
    uint32_t u = get_u32(e.value, 0);
    return e.unsig != 0 ? static_cast<int64_t>(u) : static_cast<int64_t>(static_cast<int32_t>(u));
}

void set_bin(ii_calc_ent& e, uint32_t v) {
    std::memset(e.value, 0, sizeof e.value);
    put_u32(e.value, 0, v);
}

uint16_t digits(const uint8_t* v) {
    uint16_t n = 0;
    PD_DIGITS(v, PD_LEN, &n);
    return n;
}

// A binary entry becomes a 16-byte packed value of type 8; its scale stays.
void bin_to_pd(ii_calc_ent& e) {
    int64_t v = bin_value(e);
    pd_from_i128(e.value, PD_LEN, v);
    e.type = ELEM_PD;
}

// Drops k decimals by truncation.
void cut_decimals(ii_calc_ent& e, int k) {
    if (k <= 0)
        return;
    pd_shift_trunc(e.value, PD_LEN, -k);
    e.scale = static_cast<int8_t>(e.scale - k);
}

// Drops trailing zero decimals, lowering the scale.
void drop_zero_decimals(ii_calc_ent& e) {
    while (e.scale > 0 && pd_digit(e.value, PD_LEN, 0) == 0)
        cut_decimals(e, 1);
}

// A 16-byte value holds 31 digit places; more decimals than that can only be
// leading zeros of the fraction, so they are rounded away.  This keeps
// repeated multiplication from running the scale past what the entry holds.
void cap_scale(ii_calc_ent& e, int scale) {
    if (scale > PD_PLACES) {
        pd_shift(e.value, PD_LEN, -(scale - PD_PLACES));
        scale = PD_PLACES;
    }
    e.scale = static_cast<int8_t>(scale);
}

// A scale read from a field or an operand: 0 to 31 decimals.
bool scale_ok(int scale) { return scale >= 0 && scale <= PD_PLACES; }

double to_double(const ii_calc_ent& e) {
    if (is_bin(e))
        return static_cast<double>(bin_value(e));
    pd_desc d;
    d.data = const_cast<uint8_t*>(e.value);
    d.len = PD_LEN;
    d.dec = static_cast<uint8_t>(e.scale);
    return pd_to_dbl(&d);
}

// Stores a division or function result: 15 decimals, then at most 15
// significant digits (the excess decimals rounded away), then no trailing
// zero decimals.  False when the value does not fit the 16-byte value (its
// magnitude rounded to 15 decimals is 10^16 or more) or is not a number.
bool store_double(ii_calc_ent& e, double v) {
    if (!std::isfinite(v))
        return false;
    pd_desc d;
    d.data = e.value;
    d.len = PD_LEN;
    d.dec = DBL_DECIMALS;
    if (pd_from_dbl(&d, v) != 1)
        return false;
    if (is_bin(e))
        e.type = ELEM_PD;
    e.scale = DBL_DECIMALS;
    int n = digits(e.value);
    if (n > KEEP_DIGITS) {
        int k = n - KEEP_DIGITS < e.scale ? n - KEEP_DIGITS : e.scale;
        pd_shift(e.value, PD_LEN, -k);
        e.scale = static_cast<int8_t>(e.scale - k);
    }
    drop_zero_decimals(e);
    return true;
}

// ---------------------------------------------------------------------------
// The packed moves and the addition of the two-operand forms on whole words.
// Every operand of a COMPUTE of packed fields fits the 16-byte entry, so the
// moves into and out of the entries and the addition of two entries are
// done here on 128-bit words, with exactly the results of pd_set, pd_add and
// pd_sub (same sign nibbles, same negative zero, same lost digits); a case
// they do not cover (a digit nibble above 9) goes to those routines.
// ---------------------------------------------------------------------------

using u128 = unsigned __int128;

uint64_t be64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    return w;
}
void put_be64(uint8_t* p, uint64_t w) {
    if constexpr (std::endian::native == std::endian::little)
        w = __builtin_bswap64(w);
    std::memcpy(p, &w, sizeof w);
}
u128 be128(const uint8_t* p) { return static_cast<u128>(be64(p)) << 64 | be64(p + 8); }
void put_be128(uint8_t* p, u128 v) {
    put_be64(p, static_cast<uint64_t>(v >> 64));
    put_be64(p + 8, static_cast<uint64_t>(v));
}
uint8_t pos_nibble() { return com->pd_1[7] & 0x0F; }
uint8_t neg_nibble() { return com->pd_m1[7] & 0x0F; }

// entry value := the packed field of n bytes (pd_set into 16 bytes).
int pd_to_entry(uint8_t* value, const uint8_t* src, std::size_t n) {
    if (n != FIELD_PD)
        return pd_set(value, PD_LEN, src, n);
    const uint64_t v = be64(src);
    put_be64(value, 0);
    put_be64(value + 8, v == neg_nibble() ? pos_nibble() : v);
    return 1;
}

// The packed field of n bytes := entry value (pd_set from 16 bytes); 0 when
// the value does not fit, and the field is left alone.
int pd_from_entry(uint8_t* dst, std::size_t n, const uint8_t* value) {
    if (n != FIELD_PD)
        return pd_set(dst, n, value, PD_LEN);
    const u128 v = be128(value);
    if (v == neg_nibble()) {
        put_be64(dst, pos_nibble());
        return 1;
    }
    if ((v >> 64) != 0)
        return 0;
    put_be64(dst, static_cast<uint64_t>(v));
    return 1;
}

constexpr u128 every_nibble(unsigned v) {
    u128 r = 0;
    for (int i = 0; i < 32; ++i)
        r = r << 4 | v;
    return r;
}
constexpr u128 SIXES = every_nibble(6);
constexpr u128 EIGHTS = every_nibble(8);
constexpr u128 NIBBLE_LOW_BITS = every_nibble(1) & ~static_cast<u128>(1);
constexpr u128 NINES_31 = every_nibble(9) >> 4;
constexpr u128 DIGITS_31 = ~static_cast<u128>(0) >> 4;

// Decimal digit words: each digit biased by 6 carries out of its nibble
// when the digit sum reaches ten; the bias comes off where none carried.
u128 add_digits(u128 x, u128 y) {
    const u128 biased = x + SIXES;
    const u128 sum = biased + y;
    const u128 no_carry = ~(sum ^ biased ^ y) & NIBBLE_LOW_BITS;
    return sum - ((no_carry >> 2) | (no_carry >> 3) | static_cast<u128>(6) << 124);
}
u128 sub_digits(u128 x, u128 y) { return add_digits(add_digits(x, NINES_31 - y), 1) & DIGITS_31; }

// The same on values of at most 15 digits, of one sign: the sum has at most
// 16 digits and is never cut.
constexpr uint64_t SIXES_64 = static_cast<uint64_t>(SIXES);
constexpr uint64_t EIGHTS_64 = static_cast<uint64_t>(EIGHTS);
constexpr uint64_t NIBBLE_LOW_BITS_64 = static_cast<uint64_t>(NIBBLE_LOW_BITS);
uint64_t add_digits_64(uint64_t x, uint64_t y) {
    const uint64_t biased = x + SIXES_64;
    const uint64_t sum = biased + y;
    const uint64_t no_carry = ~(sum ^ biased ^ y) & NIBBLE_LOW_BITS_64;
    return sum - ((no_carry >> 2) | (no_carry >> 3) | uint64_t{6} << 60);
}

// a := a + b or a - b on two entry values.
int pd_add_entries(uint8_t* a, const uint8_t* b, bool sub) {
    if (be64(a) == 0 && be64(b) == 0) {
        const uint64_t la = be64(a + 8), lb = be64(b + 8);
        const uint64_t x = la >> 4, y = lb >> 4;
        const uint8_t neg = neg_nibble();
        const bool a_neg = (la & 0x0F) == neg;
        if (((x & (x << 1 | x << 2)) & EIGHTS_64) == 0 && ((y & (y << 1 | y << 2)) & EIGHTS_64) == 0 &&
            a_neg == (((lb & 0x0F) == neg) != sub)) {
            const uint64_t d = add_digits_64(x, y);
            put_be64(a, d >> 60);
            put_be64(a + 8, d << 4 | (a_neg ? neg : pos_nibble()));
            return 1;
        }
    }
    const u128 wa = be128(a), wb = be128(b);
    const u128 x = wa >> 4, y = wb >> 4;
    if (((x & (x << 1 | x << 2)) & EIGHTS) != 0 || ((y & (y << 1 | y << 2)) & EIGHTS) != 0)
        return sub ? pd_sub(a, PD_LEN, b, PD_LEN) : pd_add(a, PD_LEN, b, PD_LEN);
    const uint8_t neg = neg_nibble();
    const bool a_neg = (wa & 0x0F) == neg;
    const bool b_neg = ((wb & 0x0F) == neg) != sub;
    u128 d;
    bool res_neg = a_neg;
    if (a_neg == b_neg) {
        d = add_digits(x, y);
    } else if (x == y) {
        put_be128(a, pos_nibble());
        return 1;
    } else if (x > y) {
        d = sub_digits(x, y);
    } else {
        d = sub_digits(y, x);
        res_neg = b_neg;
    }
    put_be128(a, d << 4 | (res_neg ? neg : pos_nibble()));
    return (d >> 124) != 0 ? 0 : 1;
}

// Brings two packed entries to the same scale: the one with fewer decimals
// is shifted up.  `noted` receives the digit count of the shifted entry
// before the shift (-1 when the scales were equal).
bool align(ii_calc_ent& a, ii_calc_ent& b, int* noted = nullptr) {
    if (noted != nullptr)
        *noted = -1;
    if (a.scale == b.scale)
        return true;
    ii_calc_ent& lo = a.scale < b.scale ? a : b;
    const ii_calc_ent& hi = a.scale < b.scale ? b : a;
    if (noted != nullptr)
        *noted = digits(lo.value);
    int k = hi.scale - lo.scale;
    lo.scale = hi.scale;
    return pd_shift(lo.value, PD_LEN, k) == 1;
}

// Multiplication that keeps as many decimals as the 31 digits allow: when
// the two operands together have more than 31 significant digits, decimals
// are cut (by truncation) from the first and then the second until the
// product fits; it fails only when the integer digits alone are too many.
bool mul_keep_scale(ii_calc_ent& a, ii_calc_ent& b) {
    int da = digits(a.value);
    int db = digits(b.value);
    if (da + db > PD_PLACES) {
        if (da > KEEP_DIGITS) {
            cut_decimals(a, a.scale < da - KEEP_DIGITS ? a.scale : da - KEEP_DIGITS);
            da = digits(a.value);
        }
        if (da + db > PD_PLACES) {
            cut_decimals(b, b.scale < da + db - KEEP_DIGITS ? b.scale : da + db - KEEP_DIGITS);
            db = digits(b.value);
        }
        while (da + db > PD_PLACES) {
            bool cut = false;
            if (a.scale > 0) {
                cut_decimals(a, 1);
                da = digits(a.value);
                cut = true;
            }
            if (da + db > PD_PLACES && b.scale > 0) {
                cut_decimals(b, 1);
                db = digits(b.value);
                cut = true;
            }
            if (!cut)
                return false;
        }
    }
    if (pd_multiply(a.value, PD_LEN, b.value, PD_LEN) != 1)
        return false;
    // Trailing zero decimals go first (they cost no precision), then the cap.
    int sc = a.scale + b.scale;
    while (sc > 0 && pd_digit(a.value, PD_LEN, 0) == 0) {
        pd_shift_trunc(a.value, PD_LEN, -1);
        --sc;
    }
    cap_scale(a, sc);
    return true;
}

// The older multiplication (VORN_OLD_PD_MUL): the operands have been
// aligned to one scale; when the shifted operand was long, decimals are cut
// from both so that the product has room, and the scales add up.
bool mul_old(ii_calc_ent& a, ii_calc_ent& b, int noted) {
    int scale = a.scale;
    if (noted >= 0 && noted + 2 * scale > 30) {
        int k = (noted + 2 * scale - 29) / 2;
        if (k > scale)
            k = scale;
        cut_decimals(a, k);
        cut_decimals(b, k);
    }
    if (pd_multiply(a.value, PD_LEN, b.value, PD_LEN) != 1)
        return false;
    int sc = a.scale + b.scale;
    while (sc >= 1 && pd_digit(a.value, PD_LEN, 0) == 0) {
        pd_shift_trunc(a.value, PD_LEN, -1);
        --sc;
    }
    cap_scale(a, sc);
    return true;
}

// Division through doubles into a; the divisor must not be 0.
bool div_double(ii_calc_ent& a, const ii_calc_ent& b, bool limit) {
    double y = to_double(b);
    if (y == 0.0)
        return false;
    double q = to_double(a) / y;
    if (limit && q >= DBL_LIMIT)
        return false;
    return store_double(a, q);
}

// The scale factor of bin_calc: 10^(scale-1) for a scale above 1, else 1.
bool scale_factor(uint8_t* m, int scale) {
    pd_from_i128(m, PD_LEN, 1);
    return scale <= 1 || pd_shift(m, PD_LEN, scale - 1) == 1;
}

// The arithmetic of bin_calc on values read by their own signedness, for the
// unsigned values with the top bit set that bin_calc (which takes signed
// 32-bit operands) cannot read.  The scaling and the rounding of the
// quotient are those of bin_calc; the result must fit the destination entry
// (0 to 2^32-1 when unsigned, the signed 32-bit range otherwise).
bool bin_calc_wide(int64_t dst, int dst_scale, bool dst_unsigned, int64_t src, int src_scale, int op, uint32_t* out) {
    uint8_t ma[PD_LEN], mb[PD_LEN], a[PD_LEN], b[PD_LEN];
    if (!scale_factor(ma, dst_scale) || !scale_factor(mb, src_scale))
        return false;
    pd_from_i128(a, PD_LEN, dst);
    pd_from_i128(b, PD_LEN, src);
    if (pd_multiply(a, PD_LEN, ma, PD_LEN) != 1 || pd_multiply(b, PD_LEN, mb, PD_LEN) != 1)
        return false;
    int ok = 0;
    switch (op) {
        case CALC_ADD: ok = pd_add(a, PD_LEN, b, PD_LEN); break;
        case CALC_SUB: ok = pd_sub(a, PD_LEN, b, PD_LEN); break;
        case CALC_MUL: ok = pd_multiply(a, PD_LEN, b, PD_LEN); break;
        case CALC_DIV: ok = pd_div(a, PD_LEN, b, PD_LEN, nullptr, 0); break;
        default: break;
    }
    if (ok != 1 || pd_div(a, PD_LEN, ma, PD_LEN, nullptr, 0) != 1)
        return false;
    __int128 v = 0;
    if (!pd_to_i128(a, PD_LEN, &v))
        return false;
    bool fits = dst_unsigned ? v >= 0 && v <= UINT32_MAX : v >= INT32_MIN && v <= INT32_MAX;
    if (!fits)
        return false;
    *out = static_cast<uint32_t>(static_cast<uint64_t>(v));
    return true;
}

// Stores a binary value into a field of 1, 2 or 4 bytes.  A signed field of
// 1 or 2 bytes refuses a value outside its range (and, under
// VORN_NO_NEG_INT, any negative value); an unsigned one refuses a value
// beyond its range.  A 4-byte field takes the 32 bits, except that a
// negative signed value cannot go into an unsigned field, and under
// VORN_NO_NEG_INT an unsigned value with the top bit set cannot go into a
// signed one.
bool store_bin(uint8_t* field, uint8_t size, int64_t v, bool field_signed, bool entry_unsigned) {
    switch (size) {
        case 1:
            if (field_signed ? (no_neg_int && v < 0) || v < INT8_MIN || v > INT8_MAX : v < 0 || v > UINT8_MAX)
                return false;
            field[0] = static_cast<uint8_t>(v);
            return true;
        case 2:
            if (field_signed ? (no_neg_int && v < 0) || v < INT16_MIN || v > INT16_MAX : v < 0 || v > UINT16_MAX)
                return false;
            put_u16(field, 0, static_cast<uint16_t>(v));
            return true;
        case 4: {
            uint32_t bits = static_cast<uint32_t>(v);
            if (!field_signed && !entry_unsigned && v < 0)
                return false;
            if (field_signed && entry_unsigned && no_neg_int && static_cast<int32_t>(bits) < 0)
                return false;
            put_u32(field, 0, bits);
            return true;
        }
        default:
            return false;
    }
}

// The two entries of a binary operation of the stack (count at least 2).
bool two_on_stack(const ii_state* s) { return s->calc_count >= 2 && s->calc_count <= II_CALC_MAX; }
bool one_on_stack(const ii_state* s) { return s->calc_count >= 1 && s->calc_count <= II_CALC_MAX; }

// ---------------------------------------------------------------------------
// The general stack.
// ---------------------------------------------------------------------------

// RESET_CALC_STACK: empties the stack.
void inst_reset_calc_stack(ii_req*, ii_state* s) {
    s->calc_count = 0;
    ii_next(s, ii_op_len(OP_RESET_CALC_STACK));
}

// CALC_OPRND: 4 element type.  Pushes the value of register 1: a
// binary value as 32 bits, anything else as a 9-byte packed field (8 bytes
// and its scale byte).  A push beyond the stack's 30 entries is an error.
void inst_calc_oprnd(ii_req* r, ii_state* s) {
    uint8_t type = s->ip[calc_op::type];
    const uint8_t* src = s->reg[0];
    if (s->calc_count < 0 || s->calc_count >= II_CALC_MAX || src == nullptr)
        return overflow(r, s);
    if (!ii_reg_room(r, s, 0, type == ELEM_BIN ? 4 : FIELD_PD + 1))
        return;
    ii_calc_ent e{};
    e.addr = s->reg[0];
    e.type = type;
    if (type == ELEM_BIN) {
        e.size = 4;
        std::memcpy(e.value, src, 4);
    } else {
        if (!scale_ok(src[FIELD_PD]))
            return overflow(r, s);
        pd_set(e.value, PD_LEN, src, FIELD_PD);
        e.scale = static_cast<int8_t>(src[FIELD_PD]);
        e.size = type == ELEM_PD ? 8 : 16;
    }
    s->calc[s->calc_count++] = e;
    ii_next(s, calc_op::size);
}

// CALC_2_OPS: 4 operation.  Combines the two top entries into the
// lower one.
void inst_calc_2_ops(ii_req* r, ii_state* s) {
    uint8_t op = s->ip[calc_op::op];
    if (op < CALC_ADD || op > CALC_DIV)
        return bad_case(r, s, "iimath, inst_calc_2_ops entered default in switch");
    if (!two_on_stack(s))
        return overflow(r, s);
    ii_calc_ent& a = s->calc[s->calc_count - 2];
    ii_calc_ent& b = s->calc[s->calc_count - 1];

    if (is_bin(a) != is_bin(b))
        bin_to_pd(is_bin(a) ? a : b);

    if (is_bin(a)) {
        int32_t dst = static_cast<int32_t>(get_u32(a.value, 0));
        int32_t src = static_cast<int32_t>(get_u32(b.value, 0));
        if (op == CALC_DIV && src == 0)
            return overflow(r, s);
        if (bin_calc(&dst, &src, op, 0, MODE_SIGNED, 0, MODE_SIGNED) != 1)
            return overflow(r, s);
        set_bin(a, static_cast<uint32_t>(dst));
    } else {
        int noted = -1;
        bool mul_div = op == CALC_MUL || op == CALC_DIV;
        if ((old_pd_mul || !mul_div) && !align(a, b, &noted))
            return overflow(r, s);
        bool ok = false;
        switch (op) {
            case CALC_ADD: ok = pd_add(a.value, PD_LEN, b.value, PD_LEN) == 1; break;
            case CALC_SUB: ok = pd_sub(a.value, PD_LEN, b.value, PD_LEN) == 1; break;
            case CALC_MUL: ok = old_pd_mul ? mul_old(a, b, noted) : mul_keep_scale(a, b); break;
            case CALC_DIV: ok = div_double(a, b, false); break;
            default: break;
        }
        if (!ok)
            return overflow(r, s);
    }
    --s->calc_count;
    ii_next(s, calc_op::size);
}

// CALC_NEG: negates the top entry.  A packed value takes the other
// sign nibble; a binary value is negated (the most negative 32-bit value
// has no negation and overflows).
void inst_calc_neg(ii_req* r, ii_state* s) {
    if (!one_on_stack(s))
        return overflow(r, s);
    ii_calc_ent& e = s->calc[s->calc_count - 1];
    if (is_bin(e)) {
        int64_t v = bin_value(e);
        if (-v < INT32_MIN || -v > INT32_MAX)
            return overflow(r, s);
        set_bin(e, static_cast<uint32_t>(static_cast<int32_t>(-v)));
        e.unsig = 0;
    } else {
        uint8_t nib = pd_is_neg(e.value, PD_LEN) ? pd_pos_nibble() : pd_neg_nibble();
        e.value[PD_LEN - 1] = static_cast<uint8_t>((e.value[PD_LEN - 1] & 0xF0) | nib);
    }
    ii_next(s, calc_op::size);
}

// POW: an integral exponent by repeated squaring (a negative one through
// the reciprocal), any other through the math library.
double power(double x, double y) {
    if (y != std::trunc(y) || std::fabs(y) > 9.0e15)
        return std::pow(x, y);
    uint64_t n = static_cast<uint64_t>(std::fabs(y));
    double result = 1.0;
    double base = x;
    while (n != 0) {
        if ((n & 1) != 0)
            result *= base;
        n >>= 1;
        if (n != 0)
            base *= base;
    }
    return y < 0 ? 1.0 / result : result;
}

// NOP_116: 4 function number.  Applies a mathematical function to
// the top entry; MOD, POW and ATAN2 take the top entry as their right
// operand, pop it and leave the result in the entry below.
void inst_calc_fn(ii_req* r, ii_state* s) {
    uint8_t fn = s->ip[calc_op::fn];
    if (fn < FN_ACOS || fn > FN_ATAN2)
        return bad_case(r, s, "iimath, inst_calc_fn entered default in switch");
    bool two = fn == FN_MOD || fn == FN_POW || fn == FN_ATAN2;
    if (two ? !two_on_stack(s) : !one_on_stack(s))
        return overflow(r, s);
    ii_calc_ent& top = s->calc[s->calc_count - 1];
    double x = to_double(top);
    double left = two ? to_double(s->calc[s->calc_count - 2]) : 0.0;

    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    double v = 0.0;
    switch (fn) {
        case FN_ACOS: v = std::acos(x); break;
        case FN_ASIN: v = std::asin(x); break;
        case FN_ATAN: v = std::atan(x); break;
        case FN_COS: v = std::cos(x); break;
        case FN_SIN: v = std::sin(x); break;
        case FN_TAN: v = std::tan(x); break;
        case FN_COSH: v = std::cosh(x); break;
        case FN_SINH: v = std::sinh(x); break;
        case FN_TANH: v = std::tanh(x); break;
        case FN_EXP: v = std::exp(x); break;
        case FN_LOG: v = std::log(x); break;
        case FN_LOG10: v = std::log10(x); break;
        case FN_MOD: v = std::fmod(left, x); break;
        case FN_POW: v = power(left, x); break;
        case FN_SQRT: v = std::sqrt(x); break;
        case FN_CEIL: v = std::ceil(x); break;
        case FN_ABS: v = std::fabs(x); break;
        case FN_FLOOR: v = std::floor(x); break;
        case FN_ATAN2: v = std::atan2(left, x); break;
        default: break;
    }
    // A result that is not a number (SQRT of a negative number, ACOS of 2)
    // is refused even where the library does not report it.
    if (errno != 0 || std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0 || std::isnan(v) ||
        v >= DBL_LIMIT)
        return overflow(r, s);
    ii_calc_ent& dst = two ? s->calc[s->calc_count - 2] : top;
    ii_calc_ent save = dst;
    if (!store_double(dst, v)) {
        dst = save;
        return overflow(r, s);
    }
    if (two)
        --s->calc_count;
    ii_next(s, calc_op::size);
}

// ALTER_ELEM: 4 which entry (0 the one below the top, else the
// top).  A binary entry becomes a 16-byte packed value of type 8.
void inst_alter_elem(ii_req* r, ii_state* s) {
    uint8_t which = s->ip[calc_op::which];
    if (which == 0 ? !two_on_stack(s) : !one_on_stack(s))
        return overflow(r, s);
    ii_calc_ent& e = s->calc[s->calc_count - (which == 0 ? 2 : 1)];
    if (is_bin(e))
        bin_to_pd(e);
    ii_next(s, calc_op::size);
}

// CALC_EQ: pops the top entry and stores it into the field of the
// entry below: a binary field takes it as a 32-bit integer (rounded to no
// decimals), a packed field as 8 bytes and a scale byte with at most 15
// digits.
void inst_calc_eq(ii_req* r, ii_state* s) {
    if (!two_on_stack(s))
        return overflow(r, s);
    ii_calc_ent v = s->calc[s->calc_count - 1];
    const ii_calc_ent& t = s->calc[s->calc_count - 2];
    uint8_t* field = t.addr;
    if (field == nullptr)
        return overflow(r, s);

    if (is_bin(t)) {
        uint32_t bits = 0;
        if (is_bin(v)) {
            bits = get_u32(v.value, 0);
        } else {
            // Rounded to an integer, the value must be one a 32-bit field
            // holds (packed to 32 bits and back unchanged; a negative zero
            // counts as zero).
            pd_shift(v.value, PD_LEN, -v.scale);
            __int128 x = 0;
            if (!pd_to_i128(v.value, PD_LEN, &x) || x < INT32_MIN || x > INT32_MAX)
                return overflow(r, s);
            bits = static_cast<uint32_t>(static_cast<int32_t>(x));
        }
        put_u32(field, 0, bits);
    } else {
        if (is_bin(v)) {
            bin_to_pd(v);
            v.scale = 0;
        }
        for (int pass = 0; pass < 2; ++pass) {
            int n = digits(v.value);
            int k = n - KEEP_DIGITS < v.scale ? n - KEEP_DIGITS : v.scale;
            if (k <= 0)
                break;
            pd_shift(v.value, PD_LEN, -k);
            v.scale = static_cast<int8_t>(v.scale - k);
        }
        if (pd_set(field, FIELD_PD, v.value, PD_LEN) != 1)
            return overflow(r, s);
        field[FIELD_PD] = static_cast<uint8_t>(v.scale);
    }
    --s->calc_count;
    ii_next(s, calc_op::size);
}

// ---------------------------------------------------------------------------
// The two-operand forms: entries 0 and 1, the result in entry 0.
// ---------------------------------------------------------------------------

// COMPUTE_OPRND: 4 signed flag, 5 element type, 6 size, 7 which
// (1: entry 0 from register 1, else entry 1 from register 2), 8 scale.
void inst_compute_oprnd(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    bool is_signed = ip[compute::is_signed] != 0;
    uint8_t type = ip[compute::type];
    uint8_t size = ip[compute::size];
    int idx = ip[compute::which] == 1 ? 0 : 1;
    const uint8_t* src = s->reg[idx];
    if (src == nullptr || size == 0)
        return overflow(r, s);
    if (!ii_reg_room(r, s, idx, size))
        return;

    // The value is built in its entry: a packed operand is moved there
    // directly (pd_set writes nothing when it fails), the entry's other
    // fields only once the operand is good.
    ii_calc_ent& e = s->calc[idx];
    int8_t scale = 0;
    if (type == ELEM_BIN) {
        uint32_t v = 0;
        switch (size) {
            case 1: v = is_signed ? static_cast<uint32_t>(static_cast<int8_t>(src[0])) : src[0]; break;
            case 2: {
                uint16_t h = get_u16(src, 0);
                v = is_signed ? static_cast<uint32_t>(static_cast<int16_t>(h)) : h;
                break;
            }
            case 4: v = get_u32(src, 0); break;
            default: return overflow(r, s);
        }
        if (!scale_ok(ip[compute::scale]))
            return overflow(r, s);
        scale = static_cast<int8_t>(ip[compute::scale]);
        set_bin(e, v);
    } else if (type == ELEM_PD_SCALE) {
        if (size < 2 || !scale_ok(src[size - 1]) || pd_set(e.value, PD_LEN, src, size - 1u) != 1)
            return overflow(r, s);
        scale = static_cast<int8_t>(src[size - 1]);
    } else {
        if (!scale_ok(ip[compute::scale]) || pd_to_entry(e.value, src, size) != 1)
            return overflow(r, s);
        scale = static_cast<int8_t>(ip[compute::scale]);
    }
    e.addr = s->reg[idx];
    e.type = type;
    e.scale = scale;
    e.unsig = is_signed ? 0 : 1;
    e.size = size;

    s->calc_count = 2;
    if (idx == 0 && type == ELEM_BIN) {
        // BIN_EQ reads the signedness of its field here.
        s->work[0][0] = is_signed ? '1' : '0';
        s->reg[2] = s->work[0];
        s->reg_len[2] = 1;
    }
    ii_next(s, ii_op_len(OP_COMPUTE_OPRND));
    // Entry 0 is followed by the load of the second operand's register;
    // entry 1 by the operation.
    if (!ii_runs_on(s))
        return;
    const uint16_t next = ii_op_even(ii_opcode(s->ip));
    if (idx == 0 ? next >= OP_IRA_1 && next <= OP_IRA_1 + 6 : next == OP_PD_ADD || next == OP_PD_SUB || next == OP_BIN_MATH)
        ii_step(r, s);
}

// BIN_MATH: 4 operation.  entry 0 := entry 0 op entry 1 on binary
// values, through bin_calc with each operand's scale and signedness.
void inst_bin_math(ii_req* r, ii_state* s) {
    uint8_t op = s->ip[calc_op::op];
    if (op < CALC_ADD || op > CALC_DIV || !two_on_stack(s))
        return overflow(r, s);
    ii_calc_ent& a = s->calc[0];
    const ii_calc_ent& b = s->calc[1];
    int64_t av = bin_value(a);
    int64_t bv = bin_value(b);
    if (op == CALC_DIV && bv == 0)
        return overflow(r, s);

    // bin_calc takes its operands as signed 32-bit integers; an unsigned
    // value with the top bit set would be read as negative, so those go
    // through the same arithmetic on their true values.
    uint32_t out = 0;
    if (av > INT32_MAX || bv > INT32_MAX) {
        if (!bin_calc_wide(av, a.scale, a.unsig != 0, bv, b.scale, op, &out))
            return overflow(r, s);
    } else {
        int32_t dst = static_cast<int32_t>(av);
        int32_t src = static_cast<int32_t>(bv);
        if (bin_calc(&dst, &src, op, b.scale, b.unsig != 0 ? MODE_UNSIGNED : MODE_SIGNED, a.scale,
                     a.unsig != 0 ? MODE_UNSIGNED : MODE_SIGNED) != 1)
            return overflow(r, s);
        out = static_cast<uint32_t>(dst);
    }
    set_bin(a, out);
    ii_next(s, calc_op::size);
    ii_run_on(r, s, OP_BIN_EQ);
}

// PD_ADD, PD_SUB: entry 0 := entry 0 +/- entry 1, the scales
// aligned first.
void pd_add_sub(ii_req* r, ii_state* s, bool sub) {
    if (!two_on_stack(s))
        return overflow(r, s);
    ii_calc_ent& a = s->calc[0];
    ii_calc_ent& b = s->calc[1];
    if (!align(a, b))
        return overflow(r, s);
    if (pd_add_entries(a.value, b.value, sub) != 1)
        return overflow(r, s);
    ii_next(s, calc_op::size);
    ii_run_on(r, s, OP_PD_EQ);
}
void inst_pd_add(ii_req* r, ii_state* s) { pd_add_sub(r, s, false); }
void inst_pd_sub(ii_req* r, ii_state* s) { pd_add_sub(r, s, true); }

// PD_MUL: entry 0 := entry 0 x entry 1, keeping the decimals that fit.
void inst_pd_mul(ii_req* r, ii_state* s) {
    if (!two_on_stack(s) || !mul_keep_scale(s->calc[0], s->calc[1]))
        return overflow(r, s);
    ii_next(s, calc_op::size);
}

// PD_DIV: entry 0 := entry 0 / entry 1 through doubles.
void inst_pd_div(ii_req* r, ii_state* s) {
    if (!two_on_stack(s) || !div_double(s->calc[0], s->calc[1], true))
        return overflow(r, s);
    ii_next(s, calc_op::size);
}

// PD_HASH_ADD, PD_HASH_SUB: 4 digits kept.  A hash total: the
// sum or difference is cut to its last n digits and never overflows.
void pd_hash(ii_req* r, ii_state* s, bool sub) {
    if (!two_on_stack(s))
        return overflow(r, s);
    ii_calc_ent& a = s->calc[0];
    ii_calc_ent& b = s->calc[1];
    align(a, b);
    if (sub)
        pd_sub(a.value, PD_LEN, b.value, PD_LEN);
    else
        pd_add(a.value, PD_LEN, b.value, PD_LEN);
    for (std::size_t i = s->ip[calc_op::digits]; i < static_cast<std::size_t>(PD_PLACES); ++i)
        pd_set_digit(a.value, PD_LEN, i, 0);
    ii_next(s, calc_op::size);
}
void inst_pd_hash_add(ii_req* r, ii_state* s) { pd_hash(r, s, false); }
void inst_pd_hash_sub(ii_req* r, ii_state* s) { pd_hash(r, s, true); }

// BIN_EQ: stores binary entry 0 into its field by its size; the
// field's signedness is the character register 3 points at ('1' signed).
void inst_bin_eq(ii_req* r, ii_state* s) {
    if (!two_on_stack(s) || s->reg[2] == nullptr || s->calc[0].addr == nullptr)
        return overflow(r, s);
    const ii_calc_ent& e = s->calc[0];
    bool field_signed = s->reg[2][0] == '1';
    if (!store_bin(e.addr, e.size, bin_value(e), field_signed, e.unsig != 0))
        return overflow(r, s);
    ii_next(s, calc_op::size);
}

// PD_EQ: 5 target scale.  Stores packed entry 0 into its field: a
// field of type 12 keeps as many decimals as 15 digits allow and takes the
// scale in its last byte; any other is shifted to the target scale.
void inst_pd_eq(ii_req* r, ii_state* s) {
    if (!two_on_stack(s) || s->calc[0].addr == nullptr)
        return overflow(r, s);
    const ii_calc_ent& top = s->calc[0];
    if (top.type != ELEM_PD_SCALE && s->ip[calc_op::scale] == top.scale) {
        // Already at the target scale: stored straight from the entry.
        if (pd_from_entry(top.addr, top.size, top.value) != 1)
            return overflow(r, s);
        ii_next(s, calc_op::size);
        return;
    }
    ii_calc_ent v = top;
    if (v.type == ELEM_PD_SCALE) {
        if (v.size < 2)
            return overflow(r, s);
        int n = digits(v.value);
        if (n > KEEP_DIGITS && v.scale > 0) {
            int k = n - KEEP_DIGITS < v.scale ? n - KEEP_DIGITS : v.scale;
            pd_shift(v.value, PD_LEN, -k);
            v.scale = static_cast<int8_t>(v.scale - k);
            // The rounding may carry into a new integer digit.
            if (digits(v.value) > KEEP_DIGITS && v.scale > 0) {
                pd_shift(v.value, PD_LEN, -1);
                v.scale = static_cast<int8_t>(v.scale - 1);
            }
        }
        if (pd_set(v.addr, v.size - 1u, v.value, PD_LEN) != 1)
            return overflow(r, s);
        v.addr[v.size - 1] = static_cast<uint8_t>(v.scale);
    } else {
        int target = s->ip[calc_op::scale];
        if (pd_shift(v.value, PD_LEN, target - v.scale) != 1 || pd_set(v.addr, v.size, v.value, PD_LEN) != 1)
            return overflow(r, s);
    }
    ii_next(s, calc_op::size);
}

// BIN_PD_EQ: 5 target scale.  Stores packed entry 0 into a binary
// field: shifted to the target scale (rounded), held in 32 bits, then
// stored by size with the checks of BIN_EQ, the entry's signedness being
// the field's.  A negative value cannot go into an unsigned field.
void inst_bin_pd_eq(ii_req* r, ii_state* s) {
    if (!two_on_stack(s) || s->calc[0].addr == nullptr)
        return overflow(r, s);
    ii_calc_ent v = s->calc[0];
    bool neg = pd_is_neg(v.value, PD_LEN);
    v.value[PD_LEN - 1] = static_cast<uint8_t>((v.value[PD_LEN - 1] & 0xF0) | pd_pos_nibble());
    if (pd_shift(v.value, PD_LEN, s->ip[calc_op::scale] - v.scale) != 1)
        return overflow(r, s);
    __int128 m = 0;
    if (!pd_to_i128(v.value, PD_LEN, &m) || m > INT32_MAX)
        return overflow(r, s);
    int64_t x = static_cast<int64_t>(m);
    if (neg && x != 0) {
        // Storing the magnitude would turn -5 into 5 without a word.
        if (v.unsig != 0)
            return overflow(r, s);
        x = -x;
    }
    if (!store_bin(v.addr, v.size, x, v.unsig == 0, v.unsig != 0))
        return overflow(r, s);
    ii_next(s, calc_op::size);
}

// CNV_SRC: 4 text length.  The digits of register 2 (at most 32
// characters; characters before the first digit count as zeros, the first
// non-digit after a digit ends the number) as a positive 16-byte packed
// value in work area 2, to which register 2 then points.
void inst_cnv_src(ii_req* r, ii_state* s) {
    std::size_t len = s->ip[calc_op::text_len] < 32 ? s->ip[calc_op::text_len] : 32;
    const uint8_t* text = s->reg[1];
    if (text == nullptr && len != 0)
        return overflow(r, s);
    if (!ii_reg_room(r, s, 1, len))
        return;
    std::size_t first = 0;
    while (first < len && (text[first] < '0' || text[first] > '9'))
        ++first;
    std::size_t end = first;
    while (end < len && text[end] >= '0' && text[end] <= '9')
        ++end;
    // Leading zeros do not count against the 31 digit places.
    while (end - first > static_cast<std::size_t>(PD_PLACES) && text[first] == '0')
        ++first;
    if (end - first > static_cast<std::size_t>(PD_PLACES))
        return overflow(r, s);
    uint8_t* out = s->work[1];
    std::memset(out, 0, PD_LEN);
    out[PD_LEN - 1] = pd_pos_nibble();
    for (std::size_t i = 0; i < end - first; ++i)
        pd_set_digit(out, PD_LEN, i, static_cast<unsigned>(text[end - 1 - i] - '0'));
    s->reg[1] = out;
    s->reg_len[1] = PD_LEN;
    ii_next(s, calc_op::size);
}

// ---------------------------------------------------------------------------
// Pre-decoded forms of the two-operand COMPUTE: the common case of each
// instruction, the others through the plain handler.
// ---------------------------------------------------------------------------

// COMPUTE_OPRND of a packed field of 8 bytes: b[0] the entry, b[1] the
// signed flag, b[2] the scale.
ii_pre* pre_compute_pd8(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    const int idx = e->b[0];
    const uint8_t* src = s->reg[idx];
    if (src == nullptr)
        return ii_pre_plain(r, s, e, c);
    ii_calc_ent& ent = s->calc[idx];
    pd_to_entry(ent.value, src, FIELD_PD);
    ent.addr = s->reg[idx];
    ent.type = ELEM_PD;
    ent.scale = static_cast<int8_t>(e->b[2]);
    ent.unsig = e->b[1] != 0 ? 0 : 1;
    ent.size = FIELD_PD;
    s->calc_count = 2;
    return e + 1;
}
ii_pre_fn pre_decode_compute(ii_pre& e, const uint8_t*) {
    const uint8_t* ip = e.ip;
    if (ii_dispatch[e.op] != inst_compute_oprnd || ip[compute::type] != ELEM_PD || ip[compute::size] != FIELD_PD ||
        !scale_ok(ip[compute::scale]))
        return nullptr;
    e.b[0] = ip[compute::which] == 1 ? 0 : 1;
    e.b[1] = ip[compute::is_signed];
    e.b[2] = ip[compute::scale];
    return pre_compute_pd8;
}

// PD_ADD, PD_SUB on two entries of one scale whose values have at most 15
// digits and one sign (after PD_SUB's change of sign): b[0] 1 for PD_SUB.
ii_pre* pre_pd_add_sub(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    if (!two_on_stack(s) || s->calc[0].scale != s->calc[1].scale)
        return ii_pre_plain(r, s, e, c);
    uint8_t* a = s->calc[0].value;
    const uint8_t* b = s->calc[1].value;
    if (be64(a) != 0 || be64(b) != 0)
        return ii_pre_plain(r, s, e, c);
    const uint64_t la = be64(a + 8), lb = be64(b + 8);
    const uint64_t x = la >> 4, y = lb >> 4;
    const uint8_t neg = neg_nibble();
    const bool a_neg = (la & 0x0F) == neg;
    if (((x & (x << 1 | x << 2)) & EIGHTS_64) != 0 || ((y & (y << 1 | y << 2)) & EIGHTS_64) != 0 ||
        a_neg != (((lb & 0x0F) == neg) != (e->b[0] != 0)))
        return ii_pre_plain(r, s, e, c);
    const uint64_t d = add_digits_64(x, y);
    put_be64(a, d >> 60);
    put_be64(a + 8, d << 4 | (a_neg ? neg : pos_nibble()));
    return e + 1;
}
ii_pre_fn pre_decode_pd_add(ii_pre& e, const uint8_t*) {
    if (ii_dispatch[e.op] != inst_pd_add && ii_dispatch[e.op] != inst_pd_sub)
        return nullptr;
    e.b[0] = ii_dispatch[e.op] == inst_pd_sub ? 1 : 0;
    return pre_pd_add_sub;
}

// PD_EQ into a packed field of 8 bytes at the entry's own scale: b[0] the
// target scale.
ii_pre* pre_pd_eq(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    const ii_calc_ent& top = s->calc[0];
    if (!two_on_stack(s) || top.addr == nullptr || top.type == ELEM_PD_SCALE || top.scale != e->b[0] ||
        top.size != FIELD_PD || be64(top.value) != 0)
        return ii_pre_plain(r, s, e, c);
    const uint64_t v = be64(top.value + 8);
    put_be64(top.addr, v == neg_nibble() ? pos_nibble() : v);
    return e + 1;
}
ii_pre_fn pre_decode_pd_eq(ii_pre& e, const uint8_t*) {
    if (ii_dispatch[e.op] != inst_pd_eq)
        return nullptr;
    e.b[0] = e.ip[calc_op::scale];
    return pre_pd_eq;
}

// A two-operand COMPUTE of 8-byte packed fields as one entry:
//   IRA/CNST 1, LD_LEN, COMPUTE_OPRND (entry 0), IRA/CNST 2, LD_LEN,
//   COMPUTE_OPRND (entry 1), PD_ADD or PD_SUB, PD_EQ
// with one scale throughout.  ld[0] and ld[1] are the loads, b[0] 1 for
// PD_SUB, b[1] and b[2] the signed flags of the two operands, b[3] the
// scale.  It leaves what the eight instructions leave; any case but
// operands of at most 15 digits and one sign whose sum has at most 15
// digits goes to the first load's plain handler before anything changed.
// CA and CB tell the kinds of the two loads (a constant, else a data-area
// slot), known when the record is decoded.
template <bool CA, bool CB>
ii_pre* pre_pd_stmt(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    // The operands' addresses are kept for the rest of the run of entries
    // (at[0], at[1] in the epoch at_epoch): within one epoch no handle
    // changes and no area moves.
    uint8_t* a;
    uint8_t* b;
    if (!ii_pre_kept_pair<CA, CB>(e, c, a, b)) [[unlikely]]
        return ii_pre_plain(r, s, e, c);
    const uint8_t neg = neg_nibble(), pos = pos_nibble();
    uint64_t va = be64(a), vb = be64(b);
    // A negative zero comes into its entry as a positive one (pd_to_entry).
    if (va == neg)
        va = pos;
    if (vb == neg)
        vb = pos;
    const uint64_t x = va >> 4, y = vb >> 4;
    const bool a_neg = (va & 0x0F) == neg;
    if (((x & (x << 1 | x << 2)) & EIGHTS_64) != 0 || ((y & (y << 1 | y << 2)) & EIGHTS_64) != 0 ||
        a_neg != (((vb & 0x0F) == neg) != (e->b[0] != 0)))
        return ii_pre_plain(r, s, e, c);
    const uint64_t d = add_digits_64(x, y);
    if ((d >> 60) != 0)
        return ii_pre_plain(r, s, e, c);
    const uint64_t sum = d << 4 | (a_neg ? neg : pos);
    const int8_t scale = static_cast<int8_t>(e->b[3]);

    ii_pre_do_load(s, a, e->ld[0]);
    ii_calc_ent& e0 = s->calc[0];
    put_be64(e0.value, 0);
    put_be64(e0.value + 8, sum);
    e0.addr = a;
    e0.type = ELEM_PD;
    e0.scale = scale;
    e0.unsig = e->b[1] != 0 ? 0 : 1;
    e0.size = FIELD_PD;
    ii_pre_do_load(s, b, e->ld[1]);
    ii_calc_ent& e1 = s->calc[1];
    put_be64(e1.value, 0);
    put_be64(e1.value + 8, vb);
    e1.addr = b;
    e1.type = ELEM_PD;
    e1.scale = scale;
    e1.unsig = e->b[2] != 0 ? 0 : 1;
    e1.size = FIELD_PD;
    s->calc_count = 2;
    put_be64(a, sum == neg ? pos : sum);
    return e + e->skip;
}
ii_pre_fn pre_decode_pd_stmt(ii_pre& e, const uint8_t* end) {
    constexpr std::size_t compute_len = (ii_op_len(OP_COMPUTE_OPRND) + 3) & ~3u, calc_len = (calc_op::size + 3) & ~3u;
    const auto is = [end](const uint8_t* p, ii_handler h) {
        return p + 4 <= end && ii_opcode(p) < II_OPCODES && ii_dispatch[ii_opcode(p)] == h;
    };
    // An 8-byte packed operand at scale `scale`, into entry 0 or 1.
    const auto pd8 = [&](const uint8_t* p, bool first, int scale) {
        return is(p, inst_compute_oprnd) && p[compute::type] == ELEM_PD && p[compute::size] == FIELD_PD &&
               (p[compute::which] == 1) == first && (scale < 0 ? scale_ok(p[compute::scale]) : p[compute::scale] == scale);
    };
    const uint8_t* p = e.ip;
    std::size_t n = ii_pre_decode_load(p, end, e.ld[0]);
    if (n == 0 || e.ld[0].reg != 0)
        return nullptr;
    p += n;
    if (!pd8(p, true, -1))
        return nullptr;
    const uint8_t scale = p[compute::scale];
    e.b[1] = p[compute::is_signed];
    p += compute_len;
    n = ii_pre_decode_load(p, end, e.ld[1]);
    if (n == 0 || e.ld[1].reg != 1)
        return nullptr;
    p += n;
    if (!pd8(p, false, scale))
        return nullptr;
    e.b[2] = p[compute::is_signed];
    p += compute_len;
    if (!is(p, inst_pd_add) && !is(p, inst_pd_sub))
        return nullptr;
    e.b[0] = is(p, inst_pd_sub) ? 1 : 0;
    p += calc_len;
    if (!is(p, inst_pd_eq) || p[calc_op::scale] != scale)
        return nullptr;
    e.b[3] = scale;
    e.skip = 8;
    if (e.ld[0].cnst != 0)
        return e.ld[1].cnst != 0 ? pre_pd_stmt<true, true> : pre_pd_stmt<true, false>;
    return e.ld[1].cnst != 0 ? pre_pd_stmt<false, true> : pre_pd_stmt<false, false>;
}

}  // namespace

void ii_install_math() {
    old_pd_mul = std::getenv("VORN_OLD_PD_MUL") != nullptr;
    no_neg_int = std::getenv("VORN_NO_NEG_INT") != nullptr;

    // One handler in both slots: no operand of this family is relocated.
    struct Entry {
        ii_op op;
        ii_handler h;
    };
    static constexpr Entry table[] = {
        {OP_RESET_CALC_STACK, inst_reset_calc_stack},
        {OP_CALC_OPRND, inst_calc_oprnd},
        {OP_CALC_2_OPS, inst_calc_2_ops},
        {OP_CALC_NEG, inst_calc_neg},
        {OP_CALC_EQ, inst_calc_eq},
        {OP_COMPUTE_OPRND, inst_compute_oprnd},
        {OP_NOP_116, inst_calc_fn},  // mathematical functions
        {OP_ALTER_ELEM, inst_alter_elem},
        {OP_BIN_MATH, inst_bin_math},
        {OP_BIN_EQ, inst_bin_eq},
        {OP_PD_HASH_ADD, inst_pd_hash_add},
        {OP_PD_HASH_SUB, inst_pd_hash_sub},
        {OP_PD_ADD, inst_pd_add},
        {OP_PD_SUB, inst_pd_sub},
        {OP_PD_MUL, inst_pd_mul},
        {OP_PD_DIV, inst_pd_div},
        {OP_PD_EQ, inst_pd_eq},
        {OP_CNV_SRC, inst_cnv_src},
        {OP_BIN_PD_EQ, inst_bin_pd_eq},
    };
    for (const Entry& e : table)
        ii_install(e.op, e.h, e.h);
    ii_pre_install(OP_COMPUTE_OPRND, pre_decode_compute);
    ii_pre_install(OP_PD_ADD, pre_decode_pd_add);
    ii_pre_install(OP_PD_SUB, pre_decode_pd_add);
    ii_pre_install(OP_PD_EQ, pre_decode_pd_eq);
    ii_pre_install_stmt(pre_decode_pd_stmt);
}
