// Encoders of the call instructions, laid out from their operand tables.
#include "tests/interp/asm_call.h"

namespace iiasm {

// The element description begins at byte 16 and its type lies 302 bytes in, hence 318. RCV begins
// the same block at 12, so there the type is at 314.
Inst PASS(uint8_t kind, uint8_t elem_type, uint32_t value_len, bool by_ref, uint32_t value_ref, uint8_t ref_kind) {
    return Inst(26, 632)
        .u32(4, value_len)
        .u8(12, kind)
        .u8(13, by_ref ? 1 : 0)
        .u8(318, elem_type)
        .u32(612, value_ref)
        .u8(616, ref_kind)
        .u8(628, 0);
}

Inst CALL(uint32_t shift, uint8_t resident, uint32_t text_len) {
    return Inst(6, 16).u32(4, shift).u8(8, resident).u32(12, text_len);
}

// The severity goes to byte 10, not to byte 8 where CALL keeps its flag, so the two layouts are
// not interchangeable.
Inst RUN(uint32_t shift, uint8_t severity, uint32_t text_len) {
    return Inst(32, 16).u32(4, shift).u8(10, severity).u32(12, text_len);
}

// One argument fills both copies of the element type, at 6 and 314, so they cannot disagree.
Inst RCV(uint16_t len, uint8_t elem_type, uint32_t shift, uint32_t value_ref, uint8_t ref_kind, uint8_t take) {
    return Inst(28, 620)
        .u16(4, len)
        .u8(6, elem_type)
        .u32(8, shift)
        .u8(314, elem_type)
        .u32(608, value_ref)
        .u8(612, ref_kind)
        .u8(616, take);
}

// The name fills bytes 12 to 41, which puts the window flag directly behind it at 42.
Inst INVOC(uint32_t shift, uint8_t ptype, std::string_view ap, std::string_view name, uint8_t window,
           uint8_t successor, uint8_t severity) {
    return Inst(40, 52)
        .u32(4, shift)
        .u8(8, ptype)
        .text(9, ap, 3)
        .text(12, name, 30)
        .u8(42, window)
        .u8(43, successor)
        .u8(44, severity);
}

}  // namespace iiasm
