// The date instruction builders.  Every date operand is the 32-byte header
// of the field's compiled date mask, with the mask tokens laid behind the
// instruction's fixed part; the interpreter finds them there at every run.
//
// Space comes from sc_alloc_inst, which clears the first four bytes; the
// instruction records are zero-filled when made, so the address slots and
// the cleared bytes of each header stay 0.
#include "compiler/ibdate.h"

#include <algorithm>
#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/pc.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "values/cv.h"

namespace {

constexpr const char* MODULE = "IBDATE";

// The header of a compiled date mask (32 bytes).
namespace date_hdr {
constexpr std::size_t len = 0;       // u16 field length
constexpr std::size_t mask_len = 8;  // u32 length of the compiled mask
constexpr std::size_t hi = 24, lo = 25, stype = 26, doy = 27, h24 = 28;
constexpr std::size_t size = 32;
}  // namespace date_hdr
// As long as the element's mask1 field, so a full mask text fits; the buffers below hold one byte
// more.
constexpr std::size_t MASK_MAX = 60;

// Operand tables, by instruction.
namespace date_cnv_op {
constexpr std::size_t size = 4;     // u16
constexpr std::size_t src_len = 6;  // u16 (alpha to date)
// The mask starts right behind the 32-byte header: 8 + 32 = 40. The instruction's size is fixed
// plus the mask length, 3 bytes more than the mask's end. A mask of 8 bytes gives size 51 and
// fills bytes 40 to 47.
constexpr std::size_t hdr = 8, mask = 40, fixed = 43;
}  // namespace date_cnv_op
namespace num_date_op {
constexpr std::size_t size = 4;  // u16
constexpr std::size_t type = 6, sign = 7, len = 8;
constexpr std::size_t hdr = 12, mask = 44, fixed = 47;
}  // namespace num_date_op
namespace date_date_op {
constexpr std::size_t size = 4;  // u16
// Two headers stand side by side, and both masks share the area from 72 on.
constexpr std::size_t tgt = 8, src = 40, masks = 72, fixed = 75;
}  // namespace date_date_op
namespace date_add_op {
constexpr std::size_t size = 4;   // u16
constexpr std::size_t mult = 8;   // u32
constexpr std::size_t type = 12, len = 13, sign = 14, dec = 15;
constexpr std::size_t hdr = 16, mask = 48, fixed = 51;
}  // namespace date_add_op
namespace date_btw_op {
constexpr std::size_t size = 4;  // u16
constexpr std::size_t first = 8, second = 40;
constexpr std::size_t mult = 72;  // u32
constexpr std::size_t masks = 76, fixed = 79;
}  // namespace date_btw_op
namespace set_date_op {
constexpr std::size_t hdr = 4;
constexpr std::size_t size = 36;  // u16
// The size stands behind the header here, not in front of it, so the mask begins at the even
// offset 38 and fixed adds one byte.
constexpr std::size_t mask = 38, fixed = 39;
}  // namespace set_date_op
namespace set_day_op {
constexpr std::size_t size = 4, tgt_len = 6;  // u16
constexpr std::size_t hdr = 8;
constexpr std::size_t abbr = 40;
constexpr std::size_t mask = 41, fixed = 43;
}  // namespace set_day_op

// A date operand: its header and compiled mask.
struct dat {
    // Filled by load() and written out by put_dat(). mask_len is the number of valid mask bytes,
    // at most MASK_MAX.
    uint8_t hdr[date_hdr::size] = {};
    uint8_t mask[MASK_MAX + 1] = {};
    uint32_t mask_len = 0;
};

// Compiles the element's mask into d, with a report if that fails. The builders call this before
// they take space, so a bad mask leaves no half-built instruction in the block.
bool load(const uint8_t* elem, dat* d) {
    if (ib_date_hdr(elem, d->hdr, d->mask, &d->mask_len))
        return true;
    os_report(MODULE, __LINE__, "bad date mask");
    return false;
}

// The size is passed explicitly because it depends on the masks. It is never 0, so ib_place does
// not fall back to the opcode's own length, and it fits 16 bits: the largest, DATE BTW with two
// full masks, is 79 + 120 = 199.
uint8_t* place(sc_blk* b, uint16_t op, std::size_t size) {
    return ib_place(b, static_cast<ii_op>(op), static_cast<uint16_t>(size));
}

// Header and mask have separate offsets because an instruction with two dates keeps its headers
// together and its masks behind them. Just mask_len bytes of the mask are copied; with length 0
// there is only the header.
void put_dat(uint8_t* p, std::size_t hdr_at, std::size_t mask_at, const dat& d) {
    std::memcpy(p + hdr_at, d.hdr, date_hdr::size);
    std::memcpy(p + mask_at, d.mask, d.mask_len);
}

// Accepts even numbers from OP_SET_DATE to OP_DATE_TO_ALP, both included; an odd number within the
// range is refused.
bool is_date_op(uint16_t op) { return op >= OP_SET_DATE && op <= OP_DATE_TO_ALP && op % 2 == 0; }

}  // namespace

// Builds the header and compiled mask from a compiled element. The caller provides 32 bytes for
// hdr and at least MASK_MAX for mask. On false, hdr has been cleared but mask and mask_len are not
// set.
bool ib_date_hdr(const uint8_t* elem, uint8_t* hdr, uint8_t* mask, uint32_t* mask_len) {
    std::memset(hdr, 0, date_hdr::size);
    uint8_t text[MASK_MAX + 1];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, elem + delem::mask1.off, delem::mask1.len);
    std::size_t n = delem::mask1.len;
    // Trailing blanks and zero bytes are padding of the field, not part of the mask. "YYMMDD" in
    // the 60-byte field gives n = 6, and an empty field gives 0.
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == 0))
        --n;
    univ u;
    // The compiler works on this local copy, so the element's own mask text stays unchanged. Its
    // result is read back from text and u.mask_len further down.
    u.mask = text;
    u.mask_len = static_cast<uint32_t>(n);
    u.hi = elem[delem::hi];
    u.lo = elem[delem::lo];
    u.stype = elem[delem::type];
    if (!IS_ELEM_DATE(u.stype))
        return false;
    if (u.stype == DT_UNIVERSAL) {
        // The universal form carries every part in its own text; a mask of
        // its own only lays out the parts that the element keeps.
        if (n != 0)
            cv_cmpl_date_msk(&u);
        // Compiling may have changed these two, and a universal date keeps the element's own
        // values, so they are set again. The result of the compile is not tested for this type.
        u.hi = elem[delem::hi];
        u.lo = elem[delem::lo];
        if (n == 0)
            u.mask_len = 0;
    } else if (cv_cmpl_date_msk(&u) == 0 || u.hi == 0) {
        // For the other date types a mask is required: one that does not compile, or that leaves
        // hi at 0, makes the whole operand invalid.
        return false;
    }
    // The limit keeps the copy below inside the caller's buffer, and the header then states the
    // length really stored.
    const uint32_t ml = std::min<uint32_t>(u.mask_len, MASK_MAX);
    put_u16(hdr, date_hdr::len, get_u16(elem, delem::length));
    put_u32(hdr, date_hdr::mask_len, ml);
    hdr[date_hdr::hi] = u.hi;
    hdr[date_hdr::lo] = u.lo;
    hdr[date_hdr::stype] = u.stype;
    hdr[date_hdr::doy] = u.doy;
    hdr[date_hdr::h24] = u.h24;
    // Blanks the whole buffer first, so the bytes after the compiled mask are defined. They do not
    // reach the instruction, because put_dat stops at the mask length.
    std::memset(mask, ' ', MASK_MAX);
    std::memcpy(mask, text, ml);
    *mask_len = ml;
    return true;
}

// Serves the conversions that need one date operand and nothing else; the opcode is checked before
// the mask is compiled.
int bld_date_cnv(sc_blk* b, uint16_t opcode, const uint8_t* elem) {
    if (!is_date_op(opcode)) {
        os_report(MODULE, __LINE__, "bad date opcode");
        return 0;
    }
    dat d;
    if (!load(elem, &d))
        return 0;
    const std::size_t size = date_cnv_op::fixed + d.mask_len;
    uint8_t* p = place(b, opcode, size);
    if (p == nullptr)
        return 0;
    put_u16(p, date_cnv_op::size, static_cast<uint16_t>(size));
    put_dat(p, date_cnv_op::hdr, date_cnv_op::mask, d);
    return 1;
}

// Same layout as bld_date_cnv, with the length of the alpha source added in the u16 at 6. The mask
// is that of the target.
int bld_alp_to_date(sc_blk* b, const uint8_t* tgt, uint16_t src_len) {
    dat d;
    if (!load(tgt, &d))
        return 0;
    const std::size_t size = date_cnv_op::fixed + d.mask_len;
    uint8_t* p = place(b, OP_DATE_BTW_HH, size);
    if (p == nullptr)
        return 0;
    put_u16(p, date_cnv_op::size, static_cast<uint16_t>(size));
    put_u16(p, date_cnv_op::src_len, src_len);
    put_dat(p, date_cnv_op::hdr, date_cnv_op::mask, d);
    return 1;
}

// The number is described by type, sign and length, and the date operand is the target's.
int bld_num_to_date(sc_blk* b, const uint8_t* tgt, uint8_t src_type, uint8_t src_signed, uint8_t src_len) {
    dat d;
    if (!load(tgt, &d))
        return 0;
    const std::size_t size = num_date_op::fixed + d.mask_len;
    uint8_t* p = place(b, OP_DATE_BTW_YY, size);
    if (p == nullptr)
        return 0;
    put_u16(p, num_date_op::size, static_cast<uint16_t>(size));
    p[num_date_op::type] = src_type;
    p[num_date_op::sign] = src_signed;
    p[num_date_op::len] = src_len;
    put_dat(p, num_date_op::hdr, num_date_op::mask, d);
    return 1;
}

int bld_date_to_date(sc_blk* b, const uint8_t* tgt, const uint8_t* src) {
    dat t, s;
    // The second mask is compiled only if the first was good, and both must be good before space
    // is taken.
    if (!load(tgt, &t) || !load(src, &s))
        return 0;
    const std::size_t size = date_date_op::fixed + t.mask_len + s.mask_len;
    uint8_t* p = place(b, OP_DATE_BTW_SS, size);
    if (p == nullptr)
        return 0;
    put_u16(p, date_date_op::size, static_cast<uint16_t>(size));
    // The source's mask comes first behind the fixed part.
    put_dat(p, date_date_op::tgt, date_date_op::masks + s.mask_len, t);
    // With a target mask of 8 bytes and a source mask of 6, the size is 75 + 14 = 89; the source
    // mask fills bytes 72 to 77 and the target mask bytes 78 to 85.
    put_dat(p, date_date_op::src, date_date_op::masks, s);
    return 1;
}

// Adds an amount to a date. The amount is not in the instruction, only its type, length, sign and
// decimals, together with the multiplier. Three opcodes are accepted.
int bld_date_add(sc_blk* b, uint16_t opcode, uint32_t mult, uint8_t amt_type, uint8_t amt_len, uint8_t amt_signed,
                 uint8_t amt_dec, const uint8_t* date) {
    if (opcode != OP_DATE_ADD_MM && opcode != OP_DATE_ADD_DD && opcode != OP_DATE_ADD_TH) {
        os_report(MODULE, __LINE__, "bad DATE ADD opcode");
        return 0;
    }
    dat d;
    if (!load(date, &d))
        return 0;
    const std::size_t size = date_add_op::fixed + d.mask_len;
    uint8_t* p = place(b, opcode, size);
    if (p == nullptr)
        return 0;
    put_u16(p, date_add_op::size, static_cast<uint16_t>(size));
    put_u32(p, date_add_op::mult, mult);
    p[date_add_op::type] = amt_type;
    p[date_add_op::len] = amt_len;
    p[date_add_op::sign] = amt_signed;
    p[date_add_op::dec] = amt_dec;
    put_dat(p, date_add_op::hdr, date_add_op::mask, d);
    return 1;
}

int bld_date_btw(sc_blk* b, uint16_t opcode, const uint8_t* first, const uint8_t* second, uint32_t mult) {
    if (opcode != OP_DATE_BTW_MM && opcode != OP_DATE_BTW_DD && opcode != OP_DATE_BTW_TH) {
        os_report(MODULE, __LINE__, "bad DATE BTW opcode");
        return 0;
    }
    dat a, c;
    if (!load(first, &a) || !load(second, &c))
        return 0;
    const std::size_t size = date_btw_op::fixed + a.mask_len + c.mask_len;
    uint8_t* p = place(b, opcode, size);
    if (p == nullptr)
        return 0;
    put_u16(p, date_btw_op::size, static_cast<uint16_t>(size));
    put_dat(p, date_btw_op::first, date_btw_op::masks, a);
    // The masks follow in the order of the headers, the reverse of bld_date_to_date. The second
    // starts where the first ends, so the interpreter needs the first header's mask length to find
    // it.
    put_dat(p, date_btw_op::second, date_btw_op::masks + a.mask_len, c);
    put_u32(p, date_btw_op::mult, mult);
    return 1;
}

int bld_set_date(sc_blk* b, const uint8_t* date) {
    dat d;
    if (!load(date, &d))
        return 0;
    const std::size_t size = set_date_op::fixed + d.mask_len;
    uint8_t* p = place(b, OP_SET_DATE, size);
    if (p == nullptr)
        return 0;
    // The header ends at byte 35, just before the size at 36, so neither write touches the other.
    put_dat(p, set_date_op::hdr, set_date_op::mask, d);
    put_u16(p, set_date_op::size, static_cast<uint16_t>(size));
    return 1;
}

// Shared by SET_DAY and SET_MNTH, which have the same operands. The date element gives the mask;
// of the target only the length is kept.
int bld_set_day(sc_blk* b, uint16_t opcode, uint16_t tgt_len, const uint8_t* date, uint8_t abbr) {
    if (opcode != OP_SET_DAY && opcode != OP_SET_MNTH) {
        os_report(MODULE, __LINE__, "bad SET DAY opcode");
        return 0;
    }
    dat d;
    if (!load(date, &d))
        return 0;
    const std::size_t size = set_day_op::fixed + d.mask_len;
    uint8_t* p = place(b, opcode, size);
    if (p == nullptr)
        return 0;
    put_u16(p, set_day_op::size, static_cast<uint16_t>(size));
    put_u16(p, set_day_op::tgt_len, tgt_len);
    put_dat(p, set_day_op::hdr, set_day_op::mask, d);
    // This byte lies between the header, which ends at 39, and the mask, which starts at 41.
    p[set_day_op::abbr] = abbr;
    return 1;
}
