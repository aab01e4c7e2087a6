// Field and conversion instructions: APPEND and the partial copy of SET
// TEMP, the expansion of packed operands to 16 bytes at one scale and the
// store of a 16-byte result, the rounding division of a 32-bit value, the
// value conversions between binary and packed fields of any width and scale,
// token values to their texts, packed to logic, and the conversion
// statements CNV TEXT and CNV BIN, which run a field's compiled conversion
// block carried inside the instruction.
//
// Register 1 is the target and register 2 the source.  A value that does
// not fit its target is instruction error 300540 (OVERFLOW applies); the
// target is then never written with a wrapped or cut value.
#include <algorithm>
#include <cstring>
#include <vector>

#include "files/cvtok.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

// Operand offsets and record lengths of each instruction.
namespace append {  // APPEND (u16 operands) and APPENDFIX (u8 target length and gap)
constexpr std::size_t target_len = 4;
constexpr std::size_t source_len = 6;
constexpr std::size_t gap = 8;
constexpr uint16_t size = ii_op_len(OP_APPEND);
static_assert(ii_op_len(OP_APPENDFIX) == size);
}  // namespace append
namespace set_temp {
constexpr std::size_t target_len = 4;  // u16
constexpr std::size_t source_len = 6;  // u16
constexpr uint16_t size = ii_op_len(OP_SET_TEMP);
}  // namespace set_temp
namespace xpnd_ff {  // COMP_XPND_FIX_FIX
constexpr std::size_t scale1 = 4;  // u8
constexpr std::size_t scale2 = 5;  // u8
constexpr std::size_t len1 = 6;    // u16
constexpr std::size_t len2 = 8;    // u16
constexpr uint16_t size = ii_op_len(OP_COMP_XPND_FIX_FIX);
}  // namespace xpnd_ff
namespace xpnd_vv {  // COMP_XPND_VAR_VAR: each scale in byte 8 of its value
constexpr std::size_t len1 = 4;
constexpr std::size_t len2 = 6;
constexpr std::size_t scale_at = 8;
constexpr uint16_t size = ii_op_len(OP_COMP_XPND_VAR_VAR);
}  // namespace xpnd_vv
namespace xpnd_mix {  // COMP_XPND_FIX_VAR and COMP_XPND_VAR_FIX
constexpr std::size_t var_len = 4;    // u16, the scale in the byte after the value
constexpr std::size_t fix_len = 6;    // u16
constexpr std::size_t fix_scale = 8;  // u8
constexpr uint16_t size = ii_op_len(OP_COMP_XPND_FIX_VAR);
static_assert(ii_op_len(OP_COMP_XPND_VAR_FIX) == size);
}  // namespace xpnd_mix
namespace unxpnd {
constexpr std::size_t target_len = 4;  // u16
constexpr uint16_t size = ii_op_len(OP_UNXPND);
}  // namespace unxpnd
namespace rnd {
constexpr std::size_t divisor = 4;  // u32
constexpr uint16_t size = ii_op_len(OP_RND_UINT32B);
}  // namespace rnd
namespace bin_to_pd {
constexpr std::size_t src_width = 4;   // u16: 1, 2 or 4
constexpr std::size_t src_signed = 6;  // u8
constexpr std::size_t src_scale = 8;   // u16
constexpr std::size_t variable = 10;   // u8
constexpr std::size_t tgt_len = 12;    // u16
constexpr std::size_t tgt_scale = 14;  // u16
constexpr uint16_t size = ii_op_len(OP_SET_BIN_TO_PD);
}  // namespace bin_to_pd
namespace pd_to_bin {
constexpr std::size_t tgt_width = 4;   // u16
constexpr std::size_t tgt_signed = 6;  // u8
constexpr std::size_t tgt_scale = 8;   // u16
constexpr std::size_t variable = 10;   // u8
constexpr std::size_t src_len = 12;    // u16
constexpr std::size_t src_scale = 14;  // u16
constexpr uint16_t size = ii_op_len(OP_SET_PD_TO_BIN);
}  // namespace pd_to_bin
namespace bin_to_bin {  // all u16 slots
constexpr std::size_t tgt_width = 4;
constexpr std::size_t tgt_signed = 6;
constexpr std::size_t tgt_scale = 8;
constexpr std::size_t src_width = 10;
constexpr std::size_t src_signed = 12;
constexpr std::size_t src_scale = 14;
constexpr uint16_t size = ii_op_len(OP_SET_BIN_TO_BIN);
}  // namespace bin_to_bin
namespace pd_to_log {
constexpr std::size_t src_len = 4;   // u8
constexpr std::size_t variable = 5;  // u8
constexpr std::size_t scale = 6;     // u8
constexpr uint16_t size = ii_op_len(OP_PD_TO_LOG);
}  // namespace pd_to_log
namespace tok_alp {
constexpr Field ap{4, 3};             // token reference: application,
constexpr std::size_t kind = 7;       // kind (0 domain, 1 element)
constexpr Field name{8, 22};          // and name
constexpr std::size_t token = 30;     // u16 session token number once relocated
constexpr std::size_t src_width = 32;  // u16
constexpr std::size_t tgt_len = 34;    // u16
constexpr uint16_t size = ii_op_len(OP_TOKEN_TO_ALP);
}  // namespace tok_alp
namespace cnv_text {
constexpr std::size_t shift = 4;      // u32 truth-flag shift
constexpr std::size_t blk = 8;        // the 200-byte conversion block
constexpr std::size_t dir = 210;      // u8: set internal to external
constexpr std::size_t ref_itoe = 212;  // data reference of the block's third pointer, internal to external
constexpr std::size_t ref_etoi = 216;  // the same, external to internal
constexpr std::size_t kind_itoe = 220;
constexpr std::size_t kind_etoi = 221;
constexpr uint16_t size = ii_op_len(OP_CNV_TEXT);
}  // namespace cnv_text
namespace n_a {  // CNV_BIN_N_A
constexpr std::size_t tgt_type = 4;
constexpr std::size_t tgt_width = 5;  // width or length
constexpr std::size_t tgt_scale = 6;
constexpr std::size_t blk = 8;  // the source field's conversion block
constexpr std::size_t src_len = 208;
constexpr std::size_t raw = 209;
constexpr uint16_t size = ii_op_len(OP_CNV_BIN_N_A);
}  // namespace n_a
namespace a_n {  // CNV_BIN_A_N
constexpr std::size_t blk = 4;  // the target field's conversion block
constexpr std::size_t tgt_width = 204;
constexpr std::size_t src_type = 205;
constexpr std::size_t src_len = 206;
constexpr std::size_t src_scale = 207;
constexpr std::size_t is_const = 208;
constexpr std::size_t value = 212;  // u32
constexpr uint16_t size = ii_op_len(OP_CNV_BIN_A_N);
}  // namespace a_n

constexpr std::size_t PD_LEN = 16;  // the working packed length: 31 digits
constexpr uint64_t U32_MAX = 0xFFFFFFFFu;

// Take the instruction-error path; the handler returns at once afterwards.
void fail(ii_req* r, ii_state* s, uint32_t status) { ii_inst_err(s, r, status); }
void overflow(ii_req* r, ii_state* s) { fail(r, s, II_ST_OVERFLOW); }

// A signed-flag operand: the compiler writes 1 or the character '1'.
bool is_signed_flag(unsigned f) { return f == 1 || f == '1'; }

// A value of n bytes as a 16-byte packed value; false when n is 0 or the
// value has more digits than 16 bytes hold.
bool pd16(const uint8_t* v, std::size_t n, uint8_t* out) {
    return v != nullptr && n != 0 && pd_set(out, PD_LEN, v, n) == 1;
}

// A variable packed value of n bytes carries its scale in its last byte:
// n becomes the length of the value and scale that byte.  False when n
// leaves no room for a value.
bool var_scale(const uint8_t* v, std::size_t* n, int* scale) {
    if (*n < 2)
        return false;
    --*n;
    *scale = v[*n];
    return true;
}

// A binary field of width 1, 2 or 4, sign-extended or zero-extended.
bool read_bin(const uint8_t* v, unsigned width, bool is_signed, int64_t* out) {
    if (v == nullptr)
        return false;
    switch (width) {
    case 1: *out = is_signed ? int64_t{static_cast<int8_t>(v[0])} : int64_t{v[0]}; return true;
    case 2: *out = is_signed ? int64_t{get_i16(v, 0)} : int64_t{get_u16(v, 0)}; return true;
    case 4: *out = is_signed ? int64_t{get_i32(v, 0)} : int64_t{get_u32(v, 0)}; return true;
    default: return false;
    }
}

// Stores a magnitude with a sign into a binary field by its width and
// signedness.  A signed field takes a magnitude up to 127, 32767 or
// 2147483647, negated when negative (so the most negative value of each
// width is refused as the converse of its positive limit); an unsigned one
// refuses every negative value and anything above 255, 65535 or 4294967295.
// False, with the field untouched, when the value does not fit.
bool store_bin(uint8_t* t, unsigned width, bool is_signed, bool neg, uint64_t mag) {
    if (t == nullptr)
        return false;
    if (mag == 0)
        neg = false;
    uint64_t limit;
    switch (width) {
    case 1: limit = is_signed ? 127 : 255; break;
    case 2: limit = is_signed ? 32767 : 65535; break;
    case 4: limit = is_signed ? 2147483647 : U32_MAX; break;
    default: return false;
    }
    if (mag > limit || (neg && !is_signed))
        return false;
    const uint32_t v = neg ? static_cast<uint32_t>(-static_cast<int64_t>(mag)) : static_cast<uint32_t>(mag);
    switch (width) {
    case 1: t[0] = static_cast<uint8_t>(v); break;
    case 2: put_u16(t, 0, static_cast<uint16_t>(v)); break;
    default: put_u32(t, 0, v); break;
    }
    return true;
}

// The magnitude of a 16-byte packed value that must fit 32 unsigned bits.
bool pd_magnitude32(const uint8_t* w, bool* neg, uint64_t* mag) {
    __int128 v = 0;
    if (!pd_to_i128(w, PD_LEN, &v))
        return false;
    *neg = v < 0;
    const __int128 m = v < 0 ? -v : v;
    if (m > static_cast<__int128>(U32_MAX))
        return false;
    *mag = static_cast<uint64_t>(m);
    return true;
}

// The number of non-blank characters up to the last one.
std::size_t text_end(const uint8_t* t, std::size_t n) {
    while (n > 0 && t[n - 1] == ' ')
        --n;
    return n;
}

// ---------------------------------------------------------------------------
// APPEND, APPENDFIX, SET TEMP.
// ---------------------------------------------------------------------------

// APPEND: the source goes after the target's text and a gap of blanks, cut
// to the room that is left; nothing is written when the gap does not fit.
void inst_append(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const std::size_t tlen = get_u16(ip, append::target_len);
    const std::size_t slen = get_u16(ip, append::source_len);
    const std::size_t gap = get_u16(ip, append::gap);
    uint8_t* t = s->reg[0];
    const uint8_t* src = s->reg[1];
    if ((tlen != 0 && !ii_reg_room(r, s, 0, tlen)) || (slen != 0 && !ii_reg_room(r, s, 1, slen)))
        return;
    const std::size_t end = tlen != 0 ? text_end(t, tlen) : 0;
    const std::size_t free = tlen - end;
    if (gap <= free) {
        const std::size_t n = std::min(slen, free - gap);
        if (n != 0)
            std::memmove(t + end + gap, src, n);
    }
    ii_next(s, append::size);
}

// APPENDFIX: the gap is made of the entry fill character; a gap that does
// not fit fills the free space with it and nothing else.  A target whose
// first three characters are blank counts as empty, whatever follows.
void inst_appendfix(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const std::size_t tlen = ip[append::target_len];
    const std::size_t slen = get_u16(ip, append::source_len);
    const std::size_t gap = ip[append::gap];
    uint8_t* t = s->reg[0];
    const uint8_t* src = s->reg[1];
    if ((tlen != 0 && !ii_reg_room(r, s, 0, tlen)) || (slen != 0 && !ii_reg_room(r, s, 1, slen)))
        return;
    const std::size_t lead = std::min<std::size_t>(3, tlen);
    bool empty = true;
    for (std::size_t i = 0; i < lead; ++i)
        empty = empty && t[i] == ' ';
    const std::size_t end = empty ? 0 : text_end(t, tlen);
    const std::size_t free = tlen - end;
    const uint8_t fill = com->entry_fill_char;
    if (tlen == 0) {
        // No room at all.
    } else if (gap > free) {
        std::memset(t + end, fill, free);
    } else {
        std::memset(t + end, fill, gap);
        const std::size_t n = std::min(slen, free - gap);
        if (n != 0)
            std::memmove(t + end + gap, src, n);
    }
    ii_next(s, append::size);
}

// SET TEMP: a part of the source into a part of the target.  Register
// lengths 1, 2 and 3 hold the target position, the source position (both
// from 1) and the count.
void inst_set_temp(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const int64_t tlen = get_u16(ip, set_temp::target_len);
    const int64_t slen = get_u16(ip, set_temp::source_len);
    const int64_t tpos = s->reg_len[0], spos = s->reg_len[1], count = s->reg_len[2];
    if (tpos < 1 || spos < 1)
        return fail(r, s, II_ST_BAD_PRINT);
    const int64_t room = tlen - tpos + 1;
    const int64_t rest = slen - spos + 1;
    const int64_t n = std::min({count, room, rest});
    if (n < 0)
        return fail(r, s, II_ST_BAD_PRINT);
    uint8_t* t = s->reg[0];
    const uint8_t* src = s->reg[1];
    const int64_t blank_to = std::min(count, room);
    if ((blank_to > 0 && t == nullptr) || (n > 0 && src == nullptr))
        return overflow(r, s);
    if ((blank_to > 0 && !ii_reg_room(r, s, 0, static_cast<uint64_t>(tlen))) ||
        (n > 0 && !ii_reg_room(r, s, 1, static_cast<uint64_t>(slen))))
        return;
    if (n > 0)
        std::memmove(t + tpos - 1, src + spos - 1, static_cast<std::size_t>(n));
    if (blank_to > n)
        std::memset(t + tpos - 1 + n, ' ', static_cast<std::size_t>(blank_to - n));
    ii_next(s, set_temp::size);
}

// ---------------------------------------------------------------------------
// Expansion and the store of the result.
// ---------------------------------------------------------------------------

// Both operands into work areas 1 and 2 as 16-byte values, registers 1 and 2
// pointing at them, the one with fewer decimals shifted up to the other's
// scale.
void expand(ii_req* r, ii_state* s, std::size_t len1, int scale1, std::size_t len2, int scale2, uint16_t size) {
    uint8_t a[PD_LEN], b[PD_LEN];
    if (!ii_reg_room(r, s, 0, len1) || !ii_reg_room(r, s, 1, len2))
        return;
    if (!pd16(s->reg[0], len1, a) || !pd16(s->reg[1], len2, b))
        return overflow(r, s);
    if (scale1 < scale2 && pd_shift(a, PD_LEN, scale2 - scale1) != 1)
        return overflow(r, s);
    if (scale2 < scale1 && pd_shift(b, PD_LEN, scale1 - scale2) != 1)
        return overflow(r, s);
    std::memcpy(s->work[0], a, PD_LEN);
    std::memcpy(s->work[1], b, PD_LEN);
    s->reg[0] = s->work[0];
    s->reg[1] = s->work[1];
    s->reg_len[0] = s->reg_len[1] = PD_LEN;
    ii_next(s, size);
}

void inst_xpnd_fix_fix(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    expand(r, s, get_u16(ip, xpnd_ff::len1), ip[xpnd_ff::scale1], get_u16(ip, xpnd_ff::len2), ip[xpnd_ff::scale2],
           xpnd_ff::size);
}

void inst_xpnd_var_var(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    if (!ii_reg_room(r, s, 0, xpnd_vv::scale_at + 1) || !ii_reg_room(r, s, 1, xpnd_vv::scale_at + 1))
        return;
    if (s->reg[0] == nullptr || s->reg[1] == nullptr)
        return overflow(r, s);
    expand(r, s, get_u16(ip, xpnd_vv::len1), s->reg[0][xpnd_vv::scale_at], get_u16(ip, xpnd_vv::len2),
           s->reg[1][xpnd_vv::scale_at], xpnd_vv::size);
}

// Register 1 carries its scale after its value, register 2 in the operand.
void inst_xpnd_fix_var(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const std::size_t len1 = get_u16(ip, xpnd_mix::var_len);
    if (s->reg[0] == nullptr)
        return overflow(r, s);
    expand(r, s, len1, s->reg[0][len1], get_u16(ip, xpnd_mix::fix_len), ip[xpnd_mix::fix_scale], xpnd_mix::size);
}

// Register 2 carries its scale after its value, register 1 in the operand.
void inst_xpnd_var_fix(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const std::size_t len2 = get_u16(ip, xpnd_mix::var_len);
    if (s->reg[1] == nullptr)
        return overflow(r, s);
    expand(r, s, get_u16(ip, xpnd_mix::fix_len), ip[xpnd_mix::fix_scale], len2, s->reg[1][len2], xpnd_mix::size);
}

// UNXPND: work area 1 into register 1's field.
void inst_unxpnd(ii_req* r, ii_state* s) {
    const std::size_t n = get_u16(s->ip, unxpnd::target_len);
    uint8_t v[PD_LEN];
    std::memcpy(v, s->work[0], PD_LEN);
    uint8_t out[PD_LEN];
    if (s->reg[0] == nullptr || n == 0 || n > PD_LEN || pd_set(out, n, v, PD_LEN) != 1)
        return overflow(r, s);
    std::memcpy(s->reg[0], out, n);
    ii_next(s, unxpnd::size);
}

// RND_UINT32B: the 32-bit value of work area 2 divided by the divisor,
// rounded up when twice the remainder exceeds it; work area 3 notes (16
// bits) whether it was.  A divisor of 0 cannot divide: an overflow.
void inst_rnd_uint32b(ii_req* r, ii_state* s) {
    const uint64_t d = get_u32(s->ip, rnd::divisor);
    if (d == 0)
        return overflow(r, s);
    const uint64_t v = get_u32(s->work[1], 0);
    uint64_t q = v / d;
    const uint64_t rem = v % d;
    const bool up = 2 * rem > d;
    if (up)
        ++q;
    put_u32(s->work[1], 0, static_cast<uint32_t>(q));
    put_u16(s->work[2], 0, up ? 1 : 0);
    ii_next(s, rnd::size);
}

// ---------------------------------------------------------------------------
// Conversions between binary and packed fields.
// ---------------------------------------------------------------------------

// SET_BIN_TO_PD: a binary source as a packed target, its 16-byte form left
// in work area 2.  A variable target keeps the source's scale in its last
// byte; a fixed one is rescaled to its own.
void inst_set_bin_to_pd(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    int64_t v = 0;
    if (!read_bin(s->reg[1], get_u16(ip, bin_to_pd::src_width), is_signed_flag(ip[bin_to_pd::src_signed]), &v))
        return overflow(r, s);
    uint8_t w[PD_LEN];
    if (pd_from_i128(w, PD_LEN, v) != 1)
        return overflow(r, s);
    std::memcpy(s->work[1], w, PD_LEN);
    uint8_t* t = s->reg[0];
    const std::size_t tlen = get_u16(ip, bin_to_pd::tgt_len);
    const int src_scale = get_u16(ip, bin_to_pd::src_scale);
    uint8_t out[PD_LEN];
    if (t == nullptr)
        return overflow(r, s);
    if (ip[bin_to_pd::variable] != 0) {
        if (tlen < 2 || tlen - 1 > PD_LEN || src_scale > 255 || pd_set(out, tlen - 1, w, PD_LEN) != 1)
            return overflow(r, s);
        std::memcpy(t, out, tlen - 1);
        t[tlen - 1] = static_cast<uint8_t>(src_scale);
    } else {
        const int shift = get_u16(ip, bin_to_pd::tgt_scale) - src_scale;
        if (tlen == 0 || tlen > PD_LEN || pd_shift(w, PD_LEN, shift) != 1 || pd_set(out, tlen, w, PD_LEN) != 1)
            return overflow(r, s);
        std::memcpy(t, out, tlen);
    }
    ii_next(s, bin_to_pd::size);
}

// SET_PD_TO_BIN: a packed source (variable: its scale in its last byte)
// rescaled to the target's decimals and stored as a binary value.
void inst_set_pd_to_bin(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint8_t* v = s->reg[1];
    std::size_t n = get_u16(ip, pd_to_bin::src_len);
    int src_scale = get_u16(ip, pd_to_bin::src_scale);
    if (v == nullptr)
        return overflow(r, s);
    if (ip[pd_to_bin::variable] != 0 && !var_scale(v, &n, &src_scale))
        return overflow(r, s);
    uint8_t w[PD_LEN];
    bool neg = false;
    uint64_t mag = 0;
    if (!pd16(v, n, w) || pd_shift(w, PD_LEN, get_u16(ip, pd_to_bin::tgt_scale) - src_scale) != 1 ||
        !pd_magnitude32(w, &neg, &mag) ||
        !store_bin(s->reg[0], get_u16(ip, pd_to_bin::tgt_width), is_signed_flag(ip[pd_to_bin::tgt_signed]), neg, mag))
        return overflow(r, s);
    ii_next(s, pd_to_bin::size);
}

// SET_BIN_TO_BIN: a binary source rescaled to the target's decimals.  Extra
// decimals are dropped with one rounding on the first dropped digit (half
// up), so that 1.45 becomes 1 and never 2 through a chain of roundings.
void inst_set_bin_to_bin(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    int64_t v = 0;
    if (!read_bin(s->reg[1], get_u16(ip, bin_to_bin::src_width), is_signed_flag(get_u16(ip, bin_to_bin::src_signed)),
                  &v))
        return overflow(r, s);
    const bool neg = v < 0;
    uint64_t mag = static_cast<uint64_t>(neg ? -v : v);
    int diff = static_cast<int>(get_u16(ip, bin_to_bin::tgt_scale)) - get_u16(ip, bin_to_bin::src_scale);
    for (; diff > 0; --diff) {
        if (mag > 429496729)
            return overflow(r, s);
        mag *= 10;
    }
    if (diff < 0) {
        for (; diff < -1 && mag != 0; ++diff)
            mag /= 10;
        const uint64_t last = mag % 10;
        mag = mag / 10 + (last > 4 ? 1 : 0);
    }
    if (!store_bin(s->reg[0], get_u16(ip, bin_to_bin::tgt_width), is_signed_flag(get_u16(ip, bin_to_bin::tgt_signed)),
                   neg, mag))
        return overflow(r, s);
    ii_next(s, bin_to_bin::size);
}

// PD_TO_LOG: '1' for a packed value other than zero, else '0'.
void inst_pd_to_log(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint8_t* v = s->reg[1];
    std::size_t n = ip[pd_to_log::src_len];
    int scale = ip[pd_to_log::scale];
    if (v == nullptr || s->reg[0] == nullptr)
        return overflow(r, s);
    if (ip[pd_to_log::variable] != 0 && !var_scale(v, &n, &scale))
        return overflow(r, s);
    uint8_t w[PD_LEN];
    if (!pd16(v, n, w) || pd_shift(w, PD_LEN, scale) != 1)
        return overflow(r, s);
    s->reg[0][0] = pd_cmp(w, PD_LEN, com->pd_0, sizeof com->pd_0) != 0 ? '1' : '0';
    ii_next(s, pd_to_log::size);
}

// ---------------------------------------------------------------------------
// Tokens.
// ---------------------------------------------------------------------------

// The session token number of the token of application `ap` (3
// characters), its kind and its name (22 characters), loaded under the
// version of the process.
uint16_t load_token(const ii_req* r, const uint8_t* ap_at, uint8_t kind, const uint8_t* name_at) {
    char ap[3], ver[2], name[22];
    std::memcpy(ap, ap_at, sizeof ap);
    std::memcpy(name, name_at, sizeof name);
    if (r->p != nullptr)
        std::memcpy(ver, r->p->rec + pcb_rec::ver.off, sizeof ver);
    else
        std::memcpy(ver, "00", sizeof ver);
    return cv_load_token(ap, ver, kind, name);
}

// TOKEN_TO_ALP: the text of the token value in register 2, or question
// marks when the token has no such value.
void inst_token_to_alp(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const std::size_t tlen = get_u16(ip, tok_alp::tgt_len);
    const uint8_t* v = s->reg[1];
    uint8_t* t = s->reg[0];
    if (v == nullptr || (tlen != 0 && t == nullptr))
        return overflow(r, s);
    int32_t number;
    switch (get_u16(ip, tok_alp::src_width)) {
    case 1: number = v[0]; break;
    case 2: number = get_i16(v, 0); break;
    default: number = get_i32(v, 0); break;
    }
    const uint8_t* rec = cv_get_token(get_u16(ip, tok_alp::token), nullptr, number, 1);
    if (tlen == 0) {
        // Nothing to show the text in.
    } else if (rec == nullptr) {
        std::memset(t, '?', tlen);
    } else {
        std::memset(t, ' ', tlen);
        std::memcpy(t, rec + tok_value_rec::text, std::min(tlen, tok_value_rec::text_len));
    }
    ii_next(s, tok_alp::size);
}

// The token's session number is loaded into the instruction (the session's
// tokens: a check leaves them alone).
bool rloc_token_to_alp(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, tok_alp::size))
        return false;
    uint8_t* ip = s->ip;
    if (!ii_rloc_checking(r))
        put_u16(ip, tok_alp::token, load_token(r, ip + tok_alp::ap.off, ip[tok_alp::kind], ip + tok_alp::name.off));
    return true;
}

// A token-coded alpha block in an instruction takes its session token
// number from the cache: the token's own application, or the process's
// when the block names none.  A check leaves it alone.
void rloc_block_token(ii_req* r, uint8_t* blk) {
    uint8_t* a = blk + cnv_rec::area;
    if (ii_rloc_checking(r) || blk[cnv_rec::type] != ET_ALPHA || get_u32(a, cnv_rec::alp::tok_no) == 0)
        return;
    const uint8_t* ap = a + cnv_rec::alp::tok_ap;
    if (std::memcmp(ap, "   ", 3) == 0 && r->p != nullptr)
        ap = r->p->rec + pcb_rec::ap.off;
    put_u32(a, cnv_rec::alp::tok_no, load_token(r, ap, a[cnv_rec::alp::tok_kind], a + cnv_rec::alp::tok_name));
}

// ---------------------------------------------------------------------------
// CNV TEXT and CNV BIN.
// ---------------------------------------------------------------------------

// The extent of a block's external text: its length, or the rows at their
// stride when those reach further.  Beyond 65535 bytes no compiled block
// goes: 0, the block is refused.
constexpr std::size_t EXT_MAX = 65535;
// The bytes of the external text a block reads or writes.
uint64_t ext_reach(const cnv_blk& b) {
    uint64_t n = b.ext_len;
    if (b.rows > 1) {
        const uint64_t stride = std::max(b.stride, b.width);
        n = std::max<uint64_t>(n, uint64_t{b.rows - 1} * stride + b.width);
    } else {
        n = std::max<uint64_t>(n, b.width);
    }
    return n;
}
std::size_t ext_extent(const cnv_blk& b) {
    const uint64_t n = ext_reach(b);
    return n > EXT_MAX ? 0 : std::max<std::size_t>(4, static_cast<std::size_t>(n));
}

// CNV_TEXT: register 2 converted into register 1 with the block, internal
// to external when the direction is set, else external to internal.  The
// truth level takes T on success unless it already holds F, so that a
// statement of several conversions gives F when any of them failed.
void inst_cnv_text(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint32_t shift = get_u32(ip, cnv_text::shift);
    if (shift > 10 || (shift & 1) != 0 || s->reg[0] == nullptr || s->reg[1] == nullptr)
        return overflow(r, s);
    cnv_blk b;
    cnv_load(ip + cnv_text::blk, b);
    b.indirect = 0;
    // The internal value and the external text lie in the registers'
    // memory: register 2 is the source.
    const int value_reg = ip[cnv_text::dir] != 0 ? 1 : 0;
    if (!ii_reg_room(r, s, value_reg, b.int_len) || !ii_reg_room(r, s, 1 - value_reg, ext_reach(b)))
        return;
    int ok;
    if (ip[cnv_text::dir] != 0) {
        b.value = s->reg[1];
        b.ext = reinterpret_cast<char*>(s->reg[0]);
        b.third = ii_bytes(r, get_u32(ip, cnv_text::ref_itoe));
        ok = cv_itoe(&b);
    } else {
        b.ext = reinterpret_cast<char*>(s->reg[1]);
        b.value = s->reg[0];
        b.third = ii_bytes(r, get_u32(ip, cnv_text::ref_etoi));
        ok = cv_etoi(&b);
    }
    const bool already_f = ii_tf_get(s->truth, shift) == TF_FALSE;
    SET_TF_FLAG(ok != 0 && !already_f ? TF_TRUE : TF_FALSE, shift, s->truth);
    ii_next(s, cnv_text::size);
}

// The block's third pointer is the field's null value, compared with and
// copied over the internal value: the reference of the instruction's
// direction holds the block's internal length.
bool rloc_cnv_text(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, cnv_text::size))
        return false;
    uint8_t* ip = s->ip;
    rloc_block_token(r, ip + cnv_text::blk);
    const uint32_t int_len = get_u16(ip + cnv_text::blk, cnv_rec::int_len);
    const bool itoe = ip[cnv_text::dir] != 0;
    return ii_rloc_ref(r, s, ip + cnv_text::ref_itoe, ip[cnv_text::kind_itoe], itoe ? int_len : 0) &&
           ii_rloc_ref(r, s, ip + cnv_text::ref_etoi, ip[cnv_text::kind_etoi], itoe ? 0 : int_len);
}

// CNV_BIN_N_A: a whole number from register 2 (its raw bytes, or the
// 4-byte external form of its field's block) into a binary or packed
// register 1.
void inst_cnv_bin_n_a(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint8_t* v = s->reg[1];
    uint8_t* t = s->reg[0];
    if (v == nullptr || t == nullptr)
        return overflow(r, s);
    uint64_t num = 0;
    if (ip[n_a::raw] != 0) {
        const unsigned n = ip[n_a::src_len];
        if (n == 0 || n > 4)
            return fail(r, s, II_ST_BAD_CNV);
        if (!ii_reg_room(r, s, 1, n))
            return;
        for (unsigned i = n; i-- > 0;)
            num = num << 8 | v[i];
    } else {
        // The block writes its external text into a buffer of its own
        // extent; the number is the first 4 bytes.
        cnv_blk b;
        cnv_load(ip + n_a::blk, b);
        b.indirect = 0;
        if (!ii_reg_room(r, s, 1, b.int_len))
            return;
        b.value = const_cast<uint8_t*>(v);
        const std::size_t extent = ext_extent(b);
        if (extent == 0)
            return fail(r, s, II_ST_BAD_CNV);
        std::vector<uint8_t> out(extent, 0);
        b.ext = reinterpret_cast<char*>(out.data());
        if (cv_itoe(&b) != 1)
            return fail(r, s, II_ST_BAD_CNV);
        num = get_u32(out.data(), 0);
    }
    const unsigned width = ip[n_a::tgt_width];
    const unsigned scale = ip[n_a::tgt_scale];
    switch (ip[n_a::tgt_type]) {
    case ET_BINARY: {
        for (unsigned i = 0; i < scale; ++i) {
            num *= 10;
            if (num > U32_MAX)
                return overflow(r, s);
        }
        if (!store_bin(t, width, false, false, num))
            return overflow(r, s);
        break;
    }
    case ET_PACKED:
    case ET_PACKED_SCALE: {
        uint8_t w[PD_LEN], out[PD_LEN];
        const bool with_scale = ip[n_a::tgt_type] == ET_PACKED_SCALE;
        const std::size_t n = with_scale ? width - 1u : width;
        if (width == 0 || n == 0 || n > PD_LEN || pd_from_i128(w, PD_LEN, static_cast<__int128>(num)) != 1 ||
            (!with_scale && pd_shift(w, PD_LEN, static_cast<int>(scale)) != 1) || pd_set(out, n, w, PD_LEN) != 1)
            return overflow(r, s);
        std::memcpy(t, out, n);
        if (with_scale)
            t[n] = 0;  // a whole number
        break;
    }
    default: return overflow(r, s);
    }
    ii_next(s, n_a::size);
}

// CNV_BIN_A_N: a whole number (the constant, or register 2's binary or
// packed value without its decimals) as the 4-byte external form of
// register 1's block.
void inst_cnv_bin_a_n(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    if (s->reg[0] == nullptr)
        return overflow(r, s);
    int64_t num = 0;
    if (ip[a_n::is_const] != 0) {
        num = get_u32(ip, a_n::value);
    } else {
        const uint8_t* v = s->reg[1];
        const std::size_t len = ip[a_n::src_len];
        if (v == nullptr)
            return overflow(r, s);
        if (!ii_reg_room(r, s, 1, len))
            return;
        switch (ip[a_n::src_type]) {
        case ET_BINARY: {
            if (!read_bin(v, static_cast<unsigned>(len), false, &num))
                return overflow(r, s);
            for (unsigned i = 0; i < ip[a_n::src_scale] && num != 0; ++i)
                num /= 10;
            break;
        }
        case ET_PACKED:
        case ET_PACKED_SCALE: {
            std::size_t n = len;
            int scale = ip[a_n::src_scale];
            if (ip[a_n::src_type] == ET_PACKED_SCALE && !var_scale(v, &n, &scale))
                return overflow(r, s);
            uint8_t w[PD_LEN];
            __int128 x = 0;
            if (!pd16(v, n, w) || pd_shift(w, PD_LEN, -scale) != 1 || !pd_to_i128(w, PD_LEN, &x))
                return overflow(r, s);
            // Outside 32 bits the value has no 4-byte form: refused rather
            // than taken modulo 2^32.
            if (x < INT32_MIN || x > static_cast<__int128>(U32_MAX))
                return overflow(r, s);
            num = static_cast<int64_t>(x);
            break;
        }
        default: return fail(r, s, II_ST_BAD_CNV);
        }
    }
    const uint32_t bits = static_cast<uint32_t>(num);
    switch (ip[a_n::tgt_width]) {
    case 1:
        if (num < 0 || num > 255)
            return overflow(r, s);
        break;
    case 2:
        if (num < 0 || num > 65535)
            return overflow(r, s);
        break;
    case 4: break;
    default: return overflow(r, s);
    }
    cnv_blk b;
    cnv_load(ip + a_n::blk, b);
    b.indirect = 0;
    if (!ii_reg_room(r, s, 0, b.int_len))
        return;
    b.value = s->reg[0];
    // The block reads its external text from a buffer of its own extent
    // (blanks after the number), never beyond the 4 bytes of the number.
    const std::size_t extent = ext_extent(b);
    if (extent == 0)
        return fail(r, s, II_ST_BAD_CNV);
    std::vector<uint8_t> ext(extent, ' ');
    put_u32(ext.data(), 0, bits);
    b.ext = reinterpret_cast<char*>(ext.data());
    if (cv_etoi(&b) != 1)
        return fail(r, s, b.status);
    ii_next(s, a_n::size);
}

bool rloc_cnv_bin_a_n(ii_req* r, ii_state* s) {
    if (!ii_rloc_fits(r, s, a_n::size))
        return false;
    rloc_block_token(r, s->ip + a_n::blk);
    return true;
}

}  // namespace

// The conversion statements CNV TEXT and CNV BIN.
void ii_install_cnv() {
    ii_install(OP_CNV_TEXT, rloc_cnv_text, inst_cnv_text);
    ii_install(OP_CNV_BIN_N_A, inst_cnv_bin_n_a, inst_cnv_bin_n_a);
    ii_install(OP_CNV_BIN_A_N, rloc_cnv_bin_a_n, inst_cnv_bin_a_n);
}

// The field statements and value conversions.
void ii_install_fld() {
    ii_install(OP_APPEND, inst_append, inst_append);
    ii_install(OP_APPENDFIX, inst_appendfix, inst_appendfix);
    ii_install(OP_COMP_XPND_FIX_VAR, inst_xpnd_fix_var, inst_xpnd_fix_var);
    ii_install(OP_COMP_XPND_VAR_FIX, inst_xpnd_var_fix, inst_xpnd_var_fix);
    ii_install(OP_COMP_XPND_VAR_VAR, inst_xpnd_var_var, inst_xpnd_var_var);
    ii_install(OP_UNXPND, inst_unxpnd, inst_unxpnd);
    ii_install(OP_RND_UINT32B, inst_rnd_uint32b, inst_rnd_uint32b);
    ii_install(OP_SET_TEMP, inst_set_temp, inst_set_temp);
    ii_install(OP_TOKEN_TO_ALP, rloc_token_to_alp, inst_token_to_alp);
    ii_install(OP_SET_BIN_TO_PD, inst_set_bin_to_pd, inst_set_bin_to_pd);
    ii_install(OP_SET_PD_TO_BIN, inst_set_pd_to_bin, inst_set_pd_to_bin);
    ii_install(OP_SET_BIN_TO_BIN, inst_set_bin_to_bin, inst_set_bin_to_bin);
    ii_install(OP_COMP_XPND_FIX_FIX, inst_xpnd_fix_fix, inst_xpnd_fix_fix);
    ii_install(OP_PD_TO_LOG, inst_pd_to_log, inst_pd_to_log);
}
