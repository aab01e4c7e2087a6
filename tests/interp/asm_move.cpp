// Encoders of the register loaders, moves and value conversions, from
// their operand tables.
#include "tests/interp/asm_move.h"

namespace iiasm {

namespace {
// Builds register loaders, moves and value conversions as single instructions, and ends with a
// helper that emits a short sequence of them. Numbered variants of an instruction have opcodes two
// apart, so the opcode is computed from a base and n, which counts from 1: base 68 with n = 3
// gives 68 + 2 * 2 = 72. Encoders that carry a mask grow with it and store its length in front of
// its text. Only the closing helper touches an assembler; the rest just return an Inst.
uint16_t pair(int base, int n) { return static_cast<uint16_t>(base + 2 * (n - 1)); }
std::size_t mlen(std::string_view m) { return m.size(); }
}  // namespace

Inst IRA_OCC(int n, uint32_t area, uint32_t size, uint16_t occ) {
    return Inst(pair(68, n), 16).u32(4, area).u32(8, size).u16(12, occ);
}
// The register number is an operand at 14 here, whereas IRA_OCC expresses its n through the
// opcode. OCC_BIN has the same layout and differs only in its opcode.
Inst OCC_PD(uint32_t area, uint32_t size, uint16_t max, uint8_t reg) {
    return Inst(76, 16).u32(4, area).u32(8, size).u16(12, max).u8(14, reg);
}
Inst OCC_BIN(uint32_t area, uint32_t size, uint16_t max, uint8_t reg) {
    return Inst(78, 16).u32(4, area).u32(8, size).u16(12, max).u8(14, reg);
}
Inst IRA_SUM(uint32_t index, uint8_t reg) { return Inst(184, 12).u32(4, index).u8(8, reg); }
Inst IRA_BUCKET(uint8_t reg) { return Inst(186, 6).u8(4, reg); }
Inst IRA_SCAN(uint8_t reg, uint16_t offset) { return Inst(188, 8).u8(4, reg).u16(6, offset); }
// Keep n within 1 to 4: those give opcodes 160 to 166, and n = 5 would give 168, the first opcode
// of LD_LEN_BIN.
Inst LD_LEN_PD_VAR(int n, uint32_t area, uint16_t min, uint16_t max) {
    return Inst(pair(160, n), 12).u32(4, area).u16(8, min).u16(10, max);
}
Inst LD_LEN_BIN(int n, uint32_t area, uint16_t min, uint16_t max) {
    return Inst(pair(168, n), 12).u32(4, area).u16(8, min).u16(10, max);
}
Inst NOP_091(uint32_t offset, uint8_t reg) { return Inst(650, 12).u32(4, offset).u8(8, reg); }
Inst SET_IF_NULL(uint32_t tgt_len, uint32_t dflt, uint8_t dflt_kind, uint16_t cmp_len, uint32_t pattern,
                 uint8_t pattern_kind, uint32_t code_ref) {
    // Each data reference is followed by its kind byte, at 12 and 20. The code reference goes in
    // as given, so the assembler can write the real one at offset 24.
    return Inst(176, 28)
        .u32(4, tgt_len)
        .u32(8, dflt)
        .u8(12, dflt_kind)
        .u16(14, cmp_len)
        .u32(16, pattern)
        .u8(20, pattern_kind)
        .u32(24, code_ref);
}

Inst MOVE_CHAR(uint16_t len) { return Inst(114, 6).u16(4, len); }
Inst MOVE_CHAR_PAD(uint16_t len, uint16_t blanks) { return Inst(116, 8).u16(4, len).u16(6, blanks); }
Inst NOP_092(uint32_t len, uint32_t src_ofs, uint32_t dst_ofs) {
    return Inst(652, 16).u32(4, len).u32(8, src_ofs).u32(12, dst_ofs);
}
Inst MOVE_PD(uint16_t src_len, uint16_t tgt_len) { return Inst(122, 8).u16(4, src_len).u16(6, tgt_len); }
Inst MOVE_PD_SHFT(uint32_t src_len, uint32_t tgt_len, int32_t shift) {
    return Inst(124, 16).u32(4, src_len).u32(8, tgt_len).i32(12, shift);
}
Inst MOVE_FIX_VAR(uint16_t tgt_len, uint16_t tgt_scale) { return Inst(110, 8).u16(4, tgt_len).u16(6, tgt_scale); }
// Scale comes before length and both are single bytes, the reverse of MOVE_FIX_VAR, which takes
// 16-bit length and then scale.
Inst MOVE_VAR_FIX(uint8_t src_scale, uint8_t src_len) { return Inst(120, 6).u8(4, src_scale).u8(5, src_len); }
Inst MOVE_VAR_CHAR(uint16_t text_len) { return Inst(118, 6).u16(4, text_len); }
Inst MOVE_PD_CHAR(uint16_t tgt_scale, uint16_t text_len, uint8_t reg) {
    return Inst(128, 10).u16(4, tgt_scale).u16(6, text_len).u8(8, reg);
}
Inst CNV_PD(uint8_t sign, uint8_t width, uint8_t reg) { return Inst(84, 8).u8(4, sign).u8(5, width).u8(6, reg); }
Inst CMPRS_BIN(uint8_t width, uint8_t sign) { return Inst(94, 6).u8(4, width).u8(5, sign); }
Inst MOVE_LOG() { return Inst(132, 4); }
Inst MOVE_VAR_LOG() { return Inst(138, 4); }
Inst LOG_TO_ALP() { return Inst(142, 4); }
Inst ALP_TO_LOG() { return Inst(180, 4); }
Inst MOVE_BIN_LOG(uint8_t flag, uint8_t scale) { return Inst(134, 6).u8(4, flag).u8(5, scale); }
Inst MOVE_FIX_LOG(uint32_t tgt_len, uint32_t flag, int32_t shift) {
    return Inst(136, 16).u32(4, tgt_len).u32(8, flag).i32(12, shift);
}
Inst BIN_TO_LOG(uint8_t width) { return Inst(150, 6).u8(4, width); }
Inst ALP_TO_BIN(uint16_t text_len, uint8_t int_digits, uint8_t decimals, uint8_t sign) {
    return Inst(148, 10).u16(4, text_len).u8(6, int_digits).u8(7, decimals).u8(8, sign);
}
Inst FMT_ALP(uint16_t tgt_len, uint8_t reg, uint8_t fill, uint8_t direct, uint8_t format, std::string_view mask) {
    // The 13 is the 12 bytes before the mask plus one byte after it, which is not set here. A mask
    // of 5 gives length 18, with the text in bytes 12 to 16. The stored mask length is 16 bits, so
    // longer masks than 65535 don't fit.
    return Inst(144, 13 + mlen(mask))
        .u16(4, tgt_len)
        .u8(6, reg)
        .u8(7, fill)
        .u8(8, direct)
        .u8(9, format)
        .u16(10, static_cast<uint16_t>(mask.size()))
        .bytes(12, mask.data(), mask.size());
}
Inst NUM_TO_ALP(const NumToAlp& n) {
    // The literal count of region 4 is stored at 9, ahead of region 3 at 10, so the offsets don't
    // follow the region numbers. The mask starts at 18, again with one byte behind it.
    return Inst(146, 19 + mlen(n.mask))
        .u8(4, n.form)
        .u8(5, n.int_digits)
        .u8(6, n.decimals)
        .u8(7, n.lit1)
        .u8(8, n.lit2)
        .u8(9, n.lit4)
        .u8(10, n.lit3)
        .u8(11, n.point)
        .u8(12, n.sign)
        .u16(14, n.int_len)
        .u16(16, static_cast<uint16_t>(n.mask.size()))
        .bytes(18, n.mask.data(), n.mask.size());
}
Inst ALP_TO_ALP(uint16_t len, uint16_t ext_len, uint8_t fill, uint8_t direct, uint8_t format, std::string_view mask) {
    // The mask starts at 14: with 4 characters it fills bytes 14 to 17 of a 19-byte instruction.
    return Inst(182, 15 + mlen(mask))
        .u16(4, len)
        .u16(6, ext_len)
        .u8(8, fill)
        .u8(9, direct)
        .u8(10, format)
        .u16(12, static_cast<uint16_t>(mask.size()))
        .bytes(14, mask.data(), mask.size());
}

void put_text(Asm& a, uint32_t to, std::string_view text, uint32_t off) {
    // Offset 0 can't be expressed as an element size that leads to a second occurrence, so it
    // takes the plain area load. Otherwise occurrences of `off` bytes are counted from 1: with off
    // = 20, the second begins at byte 20.
    if (off == 0)
        load_area(a, 1, to, 0);
    else
        a.emit(IRA_OCC(1, to, off, 2));
    load_cnst(a, 2, text);
    // The move carries only a length, so the target and the constant must be loaded before it is
    // emitted. The length is narrowed to 16 bits, which limits the text to 65535 bytes.
    a.emit(MOVE_CHAR(static_cast<uint16_t>(text.size())));
}

}  // namespace iiasm
