// Encoders of the date instructions, from their operand table.
#include "tests/interp/asm_date.h"

namespace iiasm {

namespace {

// Copies the mask without a terminator or a length of its own; an empty mask adds nothing. The
// caller must have counted the mask in the instruction length.
void put_mask(Inst& i, std::size_t at, const DatOpnd& d) { i.bytes(at, d.mask.data(), d.mask.size()); }

// The fixed 51 bytes are 48 before the mask and 3 behind it. An 8-byte mask gives length 59, with
// the mask in bytes 48 to 55.
Inst date_add(uint16_t op, uint32_t mult, const DateAmount& amt, const DatOpnd& d) {
    const std::size_t len = 51 + d.mask.size();
    Inst i(op, len);
    // The total length is also an operand, held in 16 bits, so fixed part and mask together must
    // stay within 65535.
    i.u16(4, static_cast<uint16_t>(len)).u32(8, mult).u8(12, amt.type).u8(13, amt.len).u8(14, amt.is_signed);
    i.u8(15, amt.dec);
    put_dat_desc(i, 16, d);
    put_mask(i, 48, d);
    return i;
}

// The second mask has no fixed place, as it follows the first. Masks of 6 and 8 bytes give length
// 93, with the second one in bytes 82 to 89 and 3 bytes left behind it.
Inst date_btw(uint16_t op, uint32_t divisor, const DatOpnd& a, const DatOpnd& b) {
    const std::size_t len = 79 + a.mask.size() + b.mask.size();
    Inst i(op, len);
    i.u16(4, static_cast<uint16_t>(len));
    put_dat_desc(i, 8, a);
    put_dat_desc(i, 40, b);
    i.u32(72, divisor);
    put_mask(i, 76, a);
    put_mask(i, 76 + a.mask.size(), b);
    return i;
}

// The abbreviation byte at 40 pushes the mask to 41, one further than in cnv1.
Inst set_name(uint16_t op, uint16_t target_len, uint8_t abbr, const DatOpnd& d) {
    const std::size_t len = 43 + d.mask.size();
    Inst i(op, len);
    i.u16(4, static_cast<uint16_t>(len)).u16(6, target_len);
    put_dat_desc(i, 8, d);
    i.u8(40, abbr);
    put_mask(i, 41, d);
    return i;
}

// Shared by five conversions. Only DATE_BTW_HH has a source length to give; the others pass 0 for
// bytes 6 and 7.
Inst cnv1(uint16_t op, uint16_t src_len, const DatOpnd& d) {
    const std::size_t len = 40 + d.mask.size();
    Inst i(op, len);
    i.u16(4, static_cast<uint16_t>(len)).u16(6, src_len);
    put_dat_desc(i, 8, d);
    put_mask(i, 40, d);
    return i;
}

}  // namespace

// Unlike the other date instructions, the descriptor comes first, at 4, and the length follows its
// 32 bytes at 36.
Inst SET_DATE(const DatOpnd& d) {
    const std::size_t len = 39 + d.mask.size();
    Inst i(200, len);
    put_dat_desc(i, 4, d);
    i.u16(36, static_cast<uint16_t>(len));
    put_mask(i, 38, d);
    return i;
}

Inst DATE_ADD_MM(uint32_t mult, const DateAmount& amt, const DatOpnd& d) { return date_add(204, mult, amt, d); }
// The unit is fixed at one day, so there is no multiplier parameter.
Inst DATE_ADD_DD(const DateAmount& amt, const DatOpnd& d) { return date_add(206, U_DAYS, amt, d); }
Inst DATE_ADD_TH(uint32_t mult, const DateAmount& amt, const DatOpnd& d) { return date_add(208, mult, amt, d); }

Inst DATE_BTW_MM(uint32_t divisor, const DatOpnd& a, const DatOpnd& b) { return date_btw(214, divisor, a, b); }
Inst DATE_BTW_DD(const DatOpnd& a, const DatOpnd& b) { return date_btw(216, U_DAYS, a, b); }
Inst DATE_BTW_TH(uint32_t divisor, const DatOpnd& a, const DatOpnd& b) { return date_btw(224, divisor, a, b); }

Inst SET_DAY(uint16_t target_len, uint8_t abbr, const DatOpnd& d) { return set_name(226, target_len, abbr, d); }
Inst SET_MNTH(uint16_t target_len, uint8_t abbr, const DatOpnd& d) { return set_name(228, target_len, abbr, d); }

Inst DATE_ADD_YY(const DatOpnd& d) { return cnv1(202, 0, d); }
Inst DATE_BTW_CC(const DatOpnd& d) { return cnv1(210, 0, d); }
Inst DATE_BTW_NN(const DatOpnd& d) { return cnv1(220, 0, d); }
Inst DATE_TO_ALP(const DatOpnd& d) { return cnv1(230, 0, d); }
Inst DATE_BTW_HH(uint16_t src_len, const DatOpnd& target) { return cnv1(218, src_len, target); }

// The number's three bytes at 6 to 8 move the descriptor to 12, and with it the mask to 44.
Inst DATE_BTW_YY(uint8_t num_type, uint8_t num_signed, uint8_t num_len, const DatOpnd& target) {
    const std::size_t len = 44 + target.mask.size();
    Inst i(212, len);
    i.u16(4, static_cast<uint16_t>(len)).u8(6, num_type).u8(7, num_signed).u8(8, num_len);
    put_dat_desc(i, 12, target);
    put_mask(i, 44, target);
    return i;
}

Inst DATE_BTW_SS(const DatOpnd& target, const DatOpnd& source) {
    const std::size_t len = 72 + target.mask.size() + source.mask.size();
    Inst i(222, len);
    i.u16(4, static_cast<uint16_t>(len));
    put_dat_desc(i, 8, target);
    put_dat_desc(i, 40, source);
    // The masks go in the opposite order to the descriptors, source first. With a 5-byte source
    // mask the target's starts at 77.
    put_mask(i, 72, source);
    put_mask(i, 72 + source.mask.size(), target);
    return i;
}

}  // namespace iiasm
