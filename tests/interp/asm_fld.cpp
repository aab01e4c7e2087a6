// Encoders of the field and conversion instructions, from their operand
// table.
#include "tests/interp/asm_fld.h"

namespace iiasm {

namespace {
// Each function here builds one field or conversion instruction: it constructs an Inst from an
// opcode and a total byte length, then chains setters that each take a byte offset and a value.
// Operands begin at offset 4, and bytes that no setter names stay as Inst created them. The
// functions share no state, so they can be called in any order. The three conversion encoders pass
// the caller's block through one helper that forces it to the size below, which keeps the operands
// behind it at fixed offsets.
constexpr std::size_t BLK = 200;

// The block's bytes, cut or zero-padded to 200.
Inst& block(Inst& i, std::size_t off, const std::vector<uint8_t>& blk) {
    // The copy leaves the caller's vector unchanged. An empty vector becomes 200 zero bytes and
    // one of 260 loses its last 60; without the resize, a short one would be read past its end.
    std::vector<uint8_t> b(blk);
    b.resize(BLK, 0);
    return i.bytes(off, b.data(), BLK);
}
}  // namespace

Inst APPEND(uint16_t target_len, uint16_t source_len, uint16_t gap) {
    return Inst(250, 10).u16(4, target_len).u16(6, source_len).u16(8, gap);
}
Inst APPENDFIX(uint8_t target_len, uint16_t source_len, uint8_t gap) {
    return Inst(252, 10).u8(4, target_len).u16(6, source_len).u8(8, gap);
}
Inst SET_TEMP(uint16_t target_len, uint16_t source_len) { return Inst(406, 8).u16(4, target_len).u16(6, source_len); }
Inst COMP_XPND_FIX_FIX(uint8_t scale1, uint8_t scale2, uint16_t len1, uint16_t len2) {
    return Inst(422, 10).u8(4, scale1).u8(5, scale2).u16(6, len1).u16(8, len2);
}
Inst COMP_XPND_VAR_VAR(uint16_t len1, uint16_t len2) { return Inst(278, 8).u16(4, len1).u16(6, len2); }
Inst COMP_XPND_FIX_VAR(uint16_t len1, uint16_t len2, uint8_t scale2) {
    return Inst(272, 10).u16(4, len1).u16(6, len2).u8(8, scale2);
}
// Length 2 comes before length 1, as in the operand table. Both are uint16_t, so swapped arguments
// still compile and land in each other's place.
Inst COMP_XPND_VAR_FIX(uint16_t len2, uint16_t len1, uint8_t scale1) {
    return Inst(276, 10).u16(4, len2).u16(6, len1).u8(8, scale1);
}
Inst UNXPND(uint16_t target_len) { return Inst(300, 6).u16(4, target_len); }
Inst RND_UINT32B(uint32_t divisor) { return Inst(380, 8).u32(4, divisor); }
Inst SET_BIN_TO_PD(uint16_t src_width, uint8_t src_signed, uint16_t src_scale, uint8_t variable, uint16_t tgt_len,
                   uint16_t tgt_scale) {
    return Inst(414, 16)
        .u16(4, src_width)
        .u8(6, src_signed)
        .u16(8, src_scale)
        .u8(10, variable)
        .u16(12, tgt_len)
        .u16(14, tgt_scale);
}
Inst SET_PD_TO_BIN(uint16_t tgt_width, uint8_t tgt_signed, uint16_t tgt_scale, uint8_t variable, uint16_t src_len,
                   uint16_t src_scale) {
    return Inst(416, 16)
        .u16(4, tgt_width)
        .u8(6, tgt_signed)
        .u16(8, tgt_scale)
        .u8(10, variable)
        .u16(12, src_len)
        .u16(14, src_scale);
}
// The signed flags are 16 bits wide here, unlike the single bytes in the two encoders above, so
// six operands fill bytes 4 to 15 without a gap.
Inst SET_BIN_TO_BIN(uint16_t tgt_width, uint16_t tgt_signed, uint16_t tgt_scale, uint16_t src_width,
                    uint16_t src_signed, uint16_t src_scale) {
    return Inst(418, 16)
        .u16(4, tgt_width)
        .u16(6, tgt_signed)
        .u16(8, tgt_scale)
        .u16(10, src_width)
        .u16(12, src_signed)
        .u16(14, src_scale);
}
Inst PD_TO_LOG(uint8_t src_len, uint8_t variable, uint8_t scale) {
    return Inst(424, 8).u8(4, src_len).u8(5, variable).u8(6, scale);
}
// The name occupies bytes 8 to 29. Bytes 30 and 31, the token number, are not written here, which
// is why the next operand starts at 32.
Inst TOKEN_TO_ALP(std::string_view ap, uint8_t kind, std::string_view name, uint16_t src_width, uint16_t tgt_len) {
    return Inst(410, 36).text(4, ap, 3).u8(7, kind).text(8, name, 22).u16(32, src_width).u16(34, tgt_len);
}
Inst CNV_TEXT(uint32_t shift, const std::vector<uint8_t>& blk, uint8_t dir, uint32_t ref_itoe, uint8_t kind_itoe,
              uint32_t ref_etoi, uint8_t kind_etoi) {
    Inst i(750, 268);
    i.u32(4, shift);
    block(i, 8, blk);
    // The arguments pair each reference with its kind, but the layout puts both references first
    // and both kinds after them.
    return i.u8(210, dir).u32(212, ref_itoe).u32(216, ref_etoi).u8(220, kind_itoe).u8(221, kind_etoi);
}
Inst CNV_BIN_N_A(uint8_t tgt_type, uint8_t tgt_width, uint8_t tgt_scale, const std::vector<uint8_t>& blk,
                 uint8_t src_len, uint8_t raw) {
    Inst i(752, 212);
    i.u8(4, tgt_type).u8(5, tgt_width).u8(6, tgt_scale);
    block(i, 8, blk);
    return i.u8(208, src_len).u8(209, raw);
}
Inst CNV_BIN_A_N(const std::vector<uint8_t>& blk, uint8_t tgt_width, uint8_t src_type, uint8_t src_len,
                 uint8_t src_scale, uint8_t is_const, uint32_t value) {
    Inst i(754, 216);
    // The block starts at 4 rather than 8, so it ends at 203 and the operands resume at 204.
    block(i, 4, blk);
    return i.u8(204, tgt_width).u8(205, src_type).u8(206, src_len).u8(207, src_scale).u8(208, is_const).u32(212, value);
}

}  // namespace iiasm
