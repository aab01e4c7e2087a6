// The instruction builders of the moves and conversions: one function per
// instruction, each writing its operands at the offsets named in the
// operand tables below.  Register 1 holds the target and register 2 the
// source when the instruction runs.
//
// Space comes from sc_alloc_inst, which clears the first four bytes; the
// instruction file's records are zero-filled when they are made, so every
// operand a builder does not write is 0.
#include "compiler/ib.h"
#include "compiler/ibmove.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "compiler/dictrec.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "values/cv.h"

namespace {

// The module name handed to os_report with the source line. It matches the "ibfld" prefix of the
// message in bld_num_to_alp and not the name of this source.
constexpr const char* MODULE = "IBFLD";

// Operand tables, by instruction.
namespace move_char_op {
// One table serves three instructions. MOVE_CHAR and MOVE_VAR_CHAR write only the length at 4; the
// pad count at 6 belongs to MOVE_CHAR_PAD alone.
constexpr std::size_t len = 4;  // u16 (MOVE_CHAR, MOVE_CHAR_PAD, MOVE_VAR_CHAR)
constexpr std::size_t pad = 6;  // u16 blanks after the copy
}  // namespace move_char_op
namespace move_pd_op {
constexpr std::size_t src_len = 4, tgt_len = 6;  // u16
}  // namespace move_pd_op
namespace move_pd_shft_op {
constexpr std::size_t src_len = 4, tgt_len = 8, shift = 12;  // u32, u32, i32
}  // namespace move_pd_shft_op
namespace move_pd_char_op {
constexpr std::size_t tgt_dec = 4, len = 6;  // u16
constexpr std::size_t reg = 8;               // u8
}  // namespace move_pd_char_op
namespace move_bin_log_op {
constexpr std::size_t digits = 4, dec = 5;  // u8
}  // namespace move_bin_log_op
namespace move_fix_log_op {
// All three are four bytes wide, unlike the one-byte digits and decimals of MOVE_BIN_LOG, and the
// decimals are written as a signed value.
constexpr std::size_t tgt_len = 4, digits = 8, dec = 12;  // u32
}  // namespace move_fix_log_op
namespace move_fix_var_op {
constexpr std::size_t tgt_len = 4, tgt_dec = 6;  // u16
}  // namespace move_fix_var_op
namespace move_var_fix_op {
constexpr std::size_t dec = 4, len = 5;  // u8
}  // namespace move_var_fix_op
namespace alp_to_bin_op {
constexpr std::size_t len = 4;                        // u16
constexpr std::size_t digits = 6, dec = 7, sign = 8;  // u8
}  // namespace alp_to_bin_op
namespace bin_to_log_op {
constexpr std::size_t len = 4;  // u8
}  // namespace bin_to_log_op
namespace pd_to_log_op {
constexpr std::size_t len = 4, variable = 5, scale = 6;  // u8
}  // namespace pd_to_log_op
namespace bin_to_pd_op {
// The lengths and decimals are u16, but src_sign and tgt_var are single bytes, so bytes 7 and 11
// are not written and stay 0.
constexpr std::size_t src_len = 4, src_sign = 6, src_dec = 8, tgt_var = 10, tgt_len = 12, tgt_dec = 14;
}  // namespace bin_to_pd_op
namespace pd_to_bin_op {
// The mirror of bin_to_pd_op with the target's operands first: here tgt_sign and src_var are the
// single bytes.
constexpr std::size_t tgt_len = 4, tgt_sign = 6, tgt_dec = 8, src_var = 10, src_len = 12, src_dec = 14;
}  // namespace pd_to_bin_op
namespace bin_to_bin_op {  // u16 each
constexpr std::size_t tgt_len = 4, tgt_sign = 6, tgt_dec = 8, src_len = 10, src_sign = 12, src_dec = 14;
}  // namespace bin_to_bin_op
namespace unxpnd_op {
constexpr std::size_t len = 4;  // u16
}  // namespace unxpnd_op
namespace token_op {
// The name ends at byte 29 (8 + 22 - 1). Bytes 30 and 31 are not written, and the lengths start at
// 32.
constexpr Field ap{4, 3};
constexpr std::size_t kind = 7;  // 0: the token of a domain
constexpr Field name{8, 22};
constexpr std::size_t src_len = 32, tgt_len = 34;  // u16
}  // namespace token_op
namespace num_to_alp_op {
// Mind the order of the literals: lit4 lies at 9, before lit3 at 10. The mask comes last because
// its length varies.
constexpr std::size_t form = 4, digits = 5, dec = 6, lit1 = 7, lit2 = 8, lit4 = 9, lit3 = 10, point = 11, sign = 12,
                      not_var = 13, src_len = 14, mask_len = 16, mask = 18;
// The mask's offset plus one: an instruction is as long as 18 bytes, the mask and one byte behind
// the mask that the builder leaves unwritten.
constexpr uint16_t fixed = 19;
}  // namespace num_to_alp_op
namespace fmt_alp_op {
constexpr std::size_t tgt_len = 4;  // u16
constexpr std::size_t src_class = 6, fill = 7, just = 9;
constexpr std::size_t mask_len = 10, mask = 12;
// Again the mask's offset (12) plus one byte behind the mask. Byte 8, between fill and just, is
// not written.
constexpr uint16_t fixed = 13;
}  // namespace fmt_alp_op
namespace alp_to_alp_op {
constexpr std::size_t tgt_len = 4, src_len = 6;  // u16
constexpr std::size_t fill = 8, just = 10;
constexpr std::size_t mask_len = 12, mask = 14;
constexpr uint16_t fixed = 15;
}  // namespace alp_to_alp_op
namespace if_null_op {
// The builder does not write skip; bld_set_if_null hands its address to the caller instead.
constexpr std::size_t tgt_len = 4, tgt_null = 8, tgt_area = 12, src_len = 14, src_null = 16, src_area = 20, skip = 24;
}  // namespace if_null_op
namespace map_op {
constexpr std::size_t len = 4, src = 8, tgt = 12;  // u16, u32, u32
}  // namespace map_op
namespace ld_len_op {
constexpr std::size_t value = 4;                 // u16
// ref shares offset 4 with value. The two never meet, since the constant and the loop-variable
// forms are different instructions.
constexpr std::size_t ref = 4, lo = 8, hi = 10;  // loop-variable forms
}  // namespace ld_len_op
namespace append_op {
constexpr std::size_t tgt_len = 4, src_len = 6, mode = 8;
}  // namespace append_op
namespace set_temp_op {
constexpr std::size_t reg1_len = 4, reg2_len = 6;  // u16
}  // namespace set_temp_op


// An instruction with no operands.
int plain(sc_blk* b, ii_op op) { return ib_place(b, op) != nullptr ? 1 : 0; }

// The "9" edit mask of a number's digits.
std::string edit_mask(uint8_t digits, uint8_t dec, bool sign) {
    // Example: 5 digits, 2 decimals and a sign give "9999", "0", ".99" and "-", so "99990.99-".
    // With both runs of nines capped at 16 the longest mask is 16 + 1 + 1 + 16 + 1 = 35
    // characters.
    std::string m;
    // Without this test a digit count of 0 would wrap in the unsigned subtraction and come out of
    // the cap as 16 nines. Counts of 0 and 1 both leave the single "0".
    if (digits > 1)
        m.append(std::min<std::size_t>(digits - 1u, 16), '9');
    m += '0';
    if (dec > 0) {
        m += '.';
        m.append(std::min<std::size_t>(dec, 16), '9');
    }
    // The sign position trails the digits and is there only for signed numbers, so an unsigned
    // field gets a mask one character shorter.
    if (sign)
        m += '-';
    return m;
}

}  // namespace

// Turns the element's justification code into a single flag bit. The codes do not follow the bit
// order: 2 gives 8 and 3 gives 4. Any code outside 1 to 4 falls back to flag 1, so the result is
// never 0.
uint8_t ib_just_flags(const uint8_t* e) {
    uint8_t f;
    switch (e[delem::just]) {
    case 1: f = 2; break;
    case 2: f = 8; break;
    case 3: f = 4; break;
    case 4: f = 16; break;
    default: f = 1; break;
    }
    // Compression is kept as the character '1', while the justification above is a plain number.
    // It takes the top bit, which no justification uses: code 2 with compression gives 8 + 128 =
    // 136.
    if (e[delem::compress] == '1')
        f = static_cast<uint8_t>(f + 128);
    return f;
}

// The pattern of the builders here: ib_place reserves the instruction, a null result returns 0
// before any operand is written, and the operands follow. The builder sets no status of its own on
// failure, unlike place() of the CALC builders.
int bld_move_char(sc_blk* b, uint16_t len) {
    uint8_t* p = ib_place(b, OP_MOVE_CHAR);
    if (p == nullptr)
        return 0;
    put_u16(p, move_char_op::len, len);
    return 1;
}

// The target's width is passed as two parts that must add up to it: a text of 5 characters into a
// field of 8 takes src_len 5 and pad 3. The builder does not check the sum.
int bld_move_char_pad(sc_blk* b, uint16_t src_len, uint16_t pad) {
    uint8_t* p = ib_place(b, OP_MOVE_CHAR_PAD);
    if (p == nullptr)
        return 0;
    put_u16(p, move_char_op::len, src_len);
    put_u16(p, move_char_op::pad, pad);
    return 1;
}

int bld_move_pd(sc_blk* b, uint16_t src_len, uint16_t tgt_len) {
    uint8_t* p = ib_place(b, OP_MOVE_PD);
    if (p == nullptr)
        return 0;
    put_u16(p, move_pd_op::src_len, src_len);
    put_u16(p, move_pd_op::tgt_len, tgt_len);
    return 1;
}

// The lengths are u32 here and u16 in bld_move_pd, so the two operand layouts cannot be exchanged.
// The shift is stored signed and may be negative.
int bld_move_pd_shft(sc_blk* b, uint32_t src_len, uint32_t tgt_len, int32_t shift) {
    uint8_t* p = ib_place(b, OP_MOVE_PD_SHFT);
    if (p == nullptr)
        return 0;
    put_u32(p, move_pd_shft_op::src_len, src_len);
    put_u32(p, move_pd_shft_op::tgt_len, tgt_len);
    put_i32(p, move_pd_shft_op::shift, shift);
    return 1;
}

int bld_move_pd_char(sc_blk* b, uint16_t tgt_dec, uint16_t text_len, uint8_t reg) {
    // The register is checked before ib_place, so a bad one returns 0 without leaving a
    // half-filled instruction in the block.
    if (ib_bad_reg(reg))
        return 0;
    uint8_t* p = ib_place(b, OP_MOVE_PD_CHAR);
    if (p == nullptr)
        return 0;
    put_u16(p, move_pd_char_op::tgt_dec, tgt_dec);
    put_u16(p, move_pd_char_op::len, text_len);
    p[move_pd_char_op::reg] = reg;
    return 1;
}

int bld_move_log(sc_blk* b) { return plain(b, OP_MOVE_LOG); }

int bld_move_bin_log(sc_blk* b, uint8_t tgt_digits, uint8_t tgt_dec) {
    uint8_t* p = ib_place(b, OP_MOVE_BIN_LOG);
    if (p == nullptr)
        return 0;
    p[move_bin_log_op::digits] = tgt_digits;
    p[move_bin_log_op::dec] = tgt_dec;
    return 1;
}

// Only the decimals are signed; the call to put_i32 below keeps a negative count intact.
int bld_move_fix_log(sc_blk* b, uint32_t tgt_len, uint32_t tgt_digits, int32_t tgt_dec) {
    uint8_t* p = ib_place(b, OP_MOVE_FIX_LOG);
    if (p == nullptr)
        return 0;
    put_u32(p, move_fix_log_op::tgt_len, tgt_len);
    put_u32(p, move_fix_log_op::digits, tgt_digits);
    put_i32(p, move_fix_log_op::dec, tgt_dec);
    return 1;
}

int bld_move_fix_var(sc_blk* b, uint16_t tgt_len, uint16_t tgt_dec) {
    uint8_t* p = ib_place(b, OP_MOVE_FIX_VAR);
    if (p == nullptr)
        return 0;
    put_u16(p, move_fix_var_op::tgt_len, tgt_len);
    put_u16(p, move_fix_var_op::tgt_dec, tgt_dec);
    return 1;
}

int bld_move_var_char(sc_blk* b, uint16_t src_len) {
    uint8_t* p = ib_place(b, OP_MOVE_VAR_CHAR);
    if (p == nullptr)
        return 0;
    put_u16(p, move_char_op::len, src_len);
    return 1;
}

int bld_move_var_fix(sc_blk* b, uint8_t src_dec, uint8_t src_len) {
    uint8_t* p = ib_place(b, OP_MOVE_VAR_FIX);
    if (p == nullptr)
        return 0;
    p[move_var_fix_op::dec] = src_dec;
    p[move_var_fix_op::len] = src_len;
    return 1;
}

int bld_move_var_log(sc_blk* b) { return plain(b, OP_MOVE_VAR_LOG); }

// tgt_signed is stored as it is passed. Elements keep their sign flag as the character '1', so a
// caller that passes the raw element byte would store 49 and not 1.
int bld_alp_to_bin(sc_blk* b, uint16_t src_len, uint8_t tgt_digits, uint8_t tgt_dec, uint8_t tgt_signed) {
    uint8_t* p = ib_place(b, OP_ALP_TO_BIN);
    if (p == nullptr)
        return 0;
    put_u16(p, alp_to_bin_op::len, src_len);
    p[alp_to_bin_op::digits] = tgt_digits;
    p[alp_to_bin_op::dec] = tgt_dec;
    p[alp_to_bin_op::sign] = tgt_signed;
    return 1;
}

int bld_alp_to_log(sc_blk* b) { return plain(b, OP_ALP_TO_LOG); }

int bld_bin_to_log(sc_blk* b, uint8_t src_len) {
    uint8_t* p = ib_place(b, OP_BIN_TO_LOG);
    if (p == nullptr)
        return 0;
    p[bin_to_log_op::len] = src_len;
    return 1;
}

int bld_pd_to_log(sc_blk* b, uint8_t digits_len, uint8_t variable, uint8_t scale) {
    uint8_t* p = ib_place(b, OP_PD_TO_LOG);
    if (p == nullptr)
        return 0;
    p[pd_to_log_op::len] = digits_len;
    p[pd_to_log_op::variable] = variable;
    p[pd_to_log_op::scale] = scale;
    return 1;
}

// The text lands in work area 1; FMT_ALP lays it into the target, taking
// its length from the text itself, so no length load of register 1 goes
// with it (a length below the target's would bound register 1 there).
int bld_log_to_alp(sc_blk* b) { return plain(b, OP_LOG_TO_ALP); }

// Arguments run source first, then target. bld_set_pd_to_bin takes them target first, and the
// similar integer types mean that a mix-up still compiles.
int bld_set_bin_to_pd(sc_blk* b, uint16_t src_len, uint8_t src_signed, uint16_t src_dec, uint8_t tgt_var,
                      uint16_t tgt_len, uint16_t tgt_dec) {
    uint8_t* p = ib_place(b, OP_SET_BIN_TO_PD);
    if (p == nullptr)
        return 0;
    put_u16(p, bin_to_pd_op::src_len, src_len);
    p[bin_to_pd_op::src_sign] = src_signed;
    put_u16(p, bin_to_pd_op::src_dec, src_dec);
    p[bin_to_pd_op::tgt_var] = tgt_var;
    put_u16(p, bin_to_pd_op::tgt_len, tgt_len);
    put_u16(p, bin_to_pd_op::tgt_dec, tgt_dec);
    return 1;
}

int bld_set_pd_to_bin(sc_blk* b, uint16_t tgt_len, uint8_t tgt_signed, uint16_t tgt_dec, uint8_t src_var,
                      uint16_t src_len, uint16_t src_dec) {
    uint8_t* p = ib_place(b, OP_SET_PD_TO_BIN);
    if (p == nullptr)
        return 0;
    put_u16(p, pd_to_bin_op::tgt_len, tgt_len);
    p[pd_to_bin_op::tgt_sign] = tgt_signed;
    put_u16(p, pd_to_bin_op::tgt_dec, tgt_dec);
    p[pd_to_bin_op::src_var] = src_var;
    put_u16(p, pd_to_bin_op::src_len, src_len);
    put_u16(p, pd_to_bin_op::src_dec, src_dec);
    return 1;
}

// Target first, then source. Both sign flags are widened to u16 here, where the two conversions
// with packed values store a single byte.
int bld_set_bin_to_bin(sc_blk* b, uint16_t tgt_len, uint8_t tgt_signed, uint16_t tgt_dec, uint16_t src_len,
                       uint8_t src_signed, uint16_t src_dec) {
    uint8_t* p = ib_place(b, OP_SET_BIN_TO_BIN);
    if (p == nullptr)
        return 0;
    put_u16(p, bin_to_bin_op::tgt_len, tgt_len);
    put_u16(p, bin_to_bin_op::tgt_sign, tgt_signed);
    put_u16(p, bin_to_bin_op::tgt_dec, tgt_dec);
    put_u16(p, bin_to_bin_op::src_len, src_len);
    put_u16(p, bin_to_bin_op::src_sign, src_signed);
    put_u16(p, bin_to_bin_op::src_dec, src_dec);
    return 1;
}

int bld_unxpnd(sc_blk* b, uint16_t tgt_len) {
    uint8_t* p = ib_place(b, OP_UNXPND);
    if (p == nullptr)
        return 0;
    put_u16(p, unxpnd_op::len, tgt_len);
    return 1;
}

// Copies exactly 3 bytes from ap and 22 from token22 whatever they hold, so both must be that long
// and blank-filled by the caller; no terminator is looked for or added. Kind 0 marks the token as
// that of a domain.
int bld_token_to_alp(sc_blk* b, const char* ap, const uint8_t* token22, uint16_t src_len, uint16_t tgt_len) {
    uint8_t* p = ib_place(b, OP_TOKEN_TO_ALP);
    if (p == nullptr)
        return 0;
    std::memcpy(p + token_op::ap.off, ap, token_op::ap.len);
    p[token_op::kind] = 0;
    std::memcpy(p + token_op::name.off, token22, token_op::name.len);
    put_u16(p, token_op::src_len, src_len);
    put_u16(p, token_op::tgt_len, tgt_len);
    return 1;
}

// Derives everything from the element: a form code for the number's storage, an edit mask built
// from its digits, and the literals and sign form that cv_parse_msk finds in that mask. The
// instruction is placed only after this, so an unsupported length leaves the block untouched.
int bld_num_to_alp(sc_blk* b, const uint8_t* src) {
    const uint8_t type = src[delem::type];
    const uint16_t len = get_u16(src, delem::length);
    const bool sign = src[delem::is_signed] == '1';
    uint8_t form = 0;
    // Binary numbers take forms 1 to 6, odd for signed and even for unsigned: a 2-byte unsigned
    // field is form 4. A length other than 1, 2 or 4 is reported and refused.
    if (type == 5) {
        switch (len) {
        case 1: form = sign ? 1 : 2; break;
        case 2: form = sign ? 3 : 4; break;
        case 4: form = sign ? 5 : 6; break;
        default:
            os_report(MODULE, __LINE__, "ibfld, bld_num_to_alp entered default in switch");
            return 0;
        }
    } else {
        // Type 8 is form 7; every other non-binary type, 12 among them, falls into form 8 without
        // a check.
        form = type == 8 ? 7 : 8;
    }
    const uint8_t digits = src[delem::hi], dec = src[delem::lo];
    const std::string mask = edit_mask(digits, dec, sign);
    cnv_blk c;
    // The block is cleared first, then the mask area is filled with blanks, so that the mask is
    // blank-padded and has no zero bytes behind it when cv_parse_msk reads it.
    std::memset(&c, 0, sizeof c);
    std::memset(c.num.mask, ' ', sizeof c.num.mask);
    std::memcpy(c.num.mask, mask.data(), mask.size());
    cv_parse_msk(&c);
    // For the mask "99990.99-" this asks for 19 + 9 = 28 bytes: the mask takes bytes 18 to 26, and
    // byte 27 stays unwritten.
    uint8_t* p = ib_place(b, OP_NUM_TO_ALP, static_cast<uint16_t>(num_to_alp_op::fixed + mask.size()));
    if (p == nullptr)
        return 0;
    p[num_to_alp_op::form] = form;
    p[num_to_alp_op::digits] = digits;
    p[num_to_alp_op::dec] = dec;
    p[num_to_alp_op::lit1] = c.num.lit[0];
    p[num_to_alp_op::lit2] = c.num.lit[1];
    // The parsed literals are numbered from 0 and the operands from 1, and these two go to crossed
    // offsets: lit[2] to byte 10, lit[3] to byte 9.
    p[num_to_alp_op::lit3] = c.num.lit[2];
    p[num_to_alp_op::lit4] = c.num.lit[3];
    p[num_to_alp_op::point] = dec > 0 ? 1 : 0;
    p[num_to_alp_op::sign] = c.num.sign_form;
    // Inverted sense: 0 for type 12, 1 for the others.
    p[num_to_alp_op::not_var] = type == 12 ? 0 : 1;
    put_u16(p, num_to_alp_op::src_len, len);
    // The length of the mask alone, without the extra byte reserved behind it.
    put_u16(p, num_to_alp_op::mask_len, static_cast<uint16_t>(mask.size()));
    std::memcpy(p + num_to_alp_op::mask, mask.data(), mask.size());
    return 1;
}

// No source length is passed, as FMT_ALP takes it from the text itself; bld_alp_to_alp is the form
// that carries one. An empty mask gives an instruction of 13 bytes with mask_len 0.
int bld_fmt_alp(sc_blk* b, uint16_t tgt_len, uint8_t src_class, uint8_t fill, uint8_t just, std::string_view mask) {
    uint8_t* p = ib_place(b, OP_FMT_ALP, static_cast<uint16_t>(fmt_alp_op::fixed + mask.size()));
    if (p == nullptr)
        return 0;
    put_u16(p, fmt_alp_op::tgt_len, tgt_len);
    p[fmt_alp_op::src_class] = src_class;
    p[fmt_alp_op::fill] = fill;
    p[fmt_alp_op::just] = just;
    put_u16(p, fmt_alp_op::mask_len, static_cast<uint16_t>(mask.size()));
    std::memcpy(p + fmt_alp_op::mask, mask.data(), mask.size());
    return 1;
}

// Like bld_fmt_alp but with a source length in place of the source class, which moves fill, just
// and the mask two bytes further back.
int bld_alp_to_alp(sc_blk* b, uint16_t tgt_len, uint16_t src_len, uint8_t fill, uint8_t just, std::string_view mask) {
    uint8_t* p = ib_place(b, OP_ALP_TO_ALP, static_cast<uint16_t>(alp_to_alp_op::fixed + mask.size()));
    if (p == nullptr)
        return 0;
    put_u16(p, alp_to_alp_op::tgt_len, tgt_len);
    put_u16(p, alp_to_alp_op::src_len, src_len);
    p[alp_to_alp_op::fill] = fill;
    p[alp_to_alp_op::just] = just;
    put_u16(p, alp_to_alp_op::mask_len, static_cast<uint16_t>(mask.size()));
    std::memcpy(p + alp_to_alp_op::mask, mask.data(), mask.size());
    return 1;
}

int bld_set_if_null(sc_blk* b, uint16_t tgt_len, uint32_t tgt_null, uint8_t tgt_area, uint16_t src_len,
                    uint32_t src_null, uint8_t src_area, uint8_t** skip) {
    uint8_t* p = ib_place(b, OP_SET_IF_NULL);
    if (p == nullptr)
        return 0;
    put_u16(p, if_null_op::tgt_len, tgt_len);
    put_u32(p, if_null_op::tgt_null, tgt_null);
    p[if_null_op::tgt_area] = tgt_area;
    put_u16(p, if_null_op::src_len, src_len);
    put_u32(p, if_null_op::src_null, src_null);
    p[if_null_op::src_area] = src_area;
    // The address of the skip operand goes to the caller, who fills it in once the distance is
    // known. A caller that passes null leaves the operand as it was placed, and on failure *skip
    // is not touched.
    if (skip != nullptr)
        *skip = p + if_null_op::skip;
    return 1;
}

// Emitted under the opcode OP_NOP_092, although it carries operands. The source offset comes
// before the target offset, the reverse of most length pairs here, and both are u32, so a swap
// goes unnoticed.
int bld_map_move(sc_blk* b, uint16_t len, uint32_t src_ofs, uint32_t tgt_ofs) {
    uint8_t* p = ib_place(b, OP_NOP_092);
    if (p == nullptr)
        return 0;
    put_u16(p, map_op::len, len);
    put_u32(p, map_op::src, src_ofs);
    put_u32(p, map_op::tgt, tgt_ofs);
    return 1;
}

int bld_ld_len(sc_blk* b, uint16_t value, int reg) {
    if (ib_bad_reg(reg))
        return 0;
    // The register is not an operand: ib_reg_op picks the opcode of the family that belongs to it.
    // The length is taken from the family's first opcode, so its members must share one layout.
    uint8_t* p = ib_place(b, static_cast<ii_op>(ib_reg_op(OP_LD_LEN1, reg)), ii_op_len(OP_LD_LEN1));
    if (p == nullptr)
        return 0;
    put_u16(p, ld_len_op::value, value);
    return 1;
}

namespace {
// Common body of the two loop-variable forms, which differ only in the first opcode of their
// family. As in bld_ld_len, the register is checked first and then selects the opcode. ref, lo and
// hi are stored as given, with no check that lo is not above hi.
int ld_len_var(sc_blk* b, ii_op first, uint32_t ref, uint16_t lo, uint16_t hi, int reg) {
    if (ib_bad_reg(reg))
        return 0;
    uint8_t* p = ib_place(b, static_cast<ii_op>(ib_reg_op(first, reg)), ii_op_len(first));
    if (p == nullptr)
        return 0;
    put_u32(p, ld_len_op::ref, ref);
    put_u16(p, ld_len_op::lo, lo);
    put_u16(p, ld_len_op::hi, hi);
    return 1;
}
}  // namespace

// The variable is a packed one here and a binary one in bld_ld_len_bin. The choice must fit the
// variable behind ref, since nothing in the operands records its type.
int bld_ld_len_pd_var(sc_blk* b, uint32_t ref, uint16_t lo, uint16_t hi, int reg) {
    return ld_len_var(b, OP_LD_LEN_PD_VAR1, ref, lo, hi, reg);
}

int bld_ld_len_bin(sc_blk* b, uint32_t ref, uint16_t lo, uint16_t hi, int reg) {
    return ld_len_var(b, OP_LD_LEN_BIN1, ref, lo, hi, reg);
}

int bld_append(sc_blk* b, uint16_t tgt_len, uint16_t src_len, uint8_t mode) {
    uint8_t* p = ib_place(b, OP_APPEND);
    if (p == nullptr)
        return 0;
    put_u16(p, append_op::tgt_len, tgt_len);
    put_u16(p, append_op::src_len, src_len);
    p[append_op::mode] = mode;
    return 1;
}

// The lengths go in register order, 1 and then 2, so the target's length comes first where
// register 1 holds the target.
int bld_set_temp(sc_blk* b, uint16_t reg1_len, uint16_t reg2_len) {
    uint8_t* p = ib_place(b, OP_SET_TEMP);
    if (p == nullptr)
        return 0;
    put_u16(p, set_temp_op::reg1_len, reg1_len);
    put_u16(p, set_temp_op::reg2_len, reg2_len);
    return 1;
}

int bld_nop(sc_blk* b) { return plain(b, OP_NOP); }
