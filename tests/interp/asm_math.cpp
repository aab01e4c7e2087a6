// Encoders of the calculation instructions.
#include "tests/interp/asm_math.h"

namespace iiasm {

// Builds the calculation instructions, each from an opcode, a fixed length and at most a few
// single-byte operands. Nothing is computed or checked here, and no state links the calls; the
// order in which a program emits the results is up to the caller. Most encoders with one operand
// put it at offset 4.
Inst RESET_CALC_STACK() { return Inst(700, 4); }
Inst CALC_OPRND(uint8_t elem_type) { return Inst(702, 6).u8(4, elem_type); }
Inst CALC_2_OPS(uint8_t op) { return Inst(704, 6).u8(4, op); }
Inst CALC_NEG() { return Inst(706, 6); }
Inst CALC_EQ() { return Inst(708, 6); }

Inst COMPUTE_OPRND(bool is_signed, uint8_t elem_type, uint8_t size, bool first, uint8_t scale) {
    // The two bools are stored as exactly 1 or 0, and the five operands fill bytes 4 to 8.
    return Inst(710, 10)
        .u8(4, is_signed ? 1 : 0)
        .u8(5, elem_type)
        .u8(6, size)
        .u8(7, first ? 1 : 0)
        .u8(8, scale);
}

Inst NOP_116(uint8_t fn) { return Inst(712, 6).u8(4, fn); }
Inst ALTER_ELEM(uint8_t which) { return Inst(714, 6).u8(4, which); }
Inst BIN_MATH(uint8_t op) { return Inst(720, 6).u8(4, op); }
Inst BIN_EQ() { return Inst(722, 6); }
Inst PD_HASH_ADD(uint8_t digits) { return Inst(724, 6).u8(4, digits); }
Inst PD_HASH_SUB(uint8_t digits) { return Inst(726, 6).u8(4, digits); }
Inst PD_ADD() { return Inst(728, 6); }
Inst PD_SUB() { return Inst(730, 6); }
Inst PD_MUL() { return Inst(732, 6); }
Inst PD_DIV() { return Inst(734, 6); }
// The target scale sits at offset 5, not 4; BIN_PD_EQ does the same.
Inst PD_EQ(uint8_t target_scale) { return Inst(736, 6).u8(5, target_scale); }
Inst CNV_SRC(uint8_t text_len) { return Inst(738, 6).u8(4, text_len); }
Inst BIN_PD_EQ(uint8_t target_scale) { return Inst(740, 6).u8(5, target_scale); }

}  // namespace iiasm
