// Encoders of the calculation instructions (opcodes 700 to 740), each
// laying down the compiled (even) form with the operands at the offsets of
// the instruction table.
#pragma once

#include <cstdint>

#include "tests/interp/iiasm.h"

namespace iiasm {

// Operations of CALC_2_OPS and BIN_MATH.
enum : uint8_t { CALC_ADD = 1, CALC_SUB = 2, CALC_MUL = 3, CALC_DIV = 4 };

// Functions of NOP_116.
enum : uint8_t {
    FN_ACOS = 1, FN_ASIN, FN_ATAN, FN_COS, FN_SIN, FN_TAN, FN_COSH, FN_SINH, FN_TANH,
    FN_EXP, FN_LOG, FN_LOG10, FN_MOD, FN_POW, FN_SQRT, FN_CEIL, FN_ABS, FN_FLOOR, FN_ATAN2,
};

// Element types of the stack entries.
enum : uint8_t { ELEM_BIN = 5, ELEM_PD = 8, ELEM_PD_SCALE = 12 };

Inst RESET_CALC_STACK();                   // 700, 4
Inst CALC_OPRND(uint8_t elem_type);        // 702, 6: push register 1
Inst CALC_2_OPS(uint8_t op);               // 704, 6
Inst CALC_NEG();                           // 706, 6
Inst CALC_EQ();                            // 708, 6
// 710, 10: entry 0 from register 1 when `first`, else entry 1 from register 2.
Inst COMPUTE_OPRND(bool is_signed, uint8_t elem_type, uint8_t size, bool first, uint8_t scale);
Inst NOP_116(uint8_t fn);                  // 712, 6: mathematical function
Inst ALTER_ELEM(uint8_t which);            // 714, 6: 0 the entry below the top, else the top
Inst BIN_MATH(uint8_t op);                 // 720, 6
Inst BIN_EQ();                             // 722, 6
Inst PD_HASH_ADD(uint8_t digits);          // 724, 6
Inst PD_HASH_SUB(uint8_t digits);          // 726, 6
Inst PD_ADD();                             // 728, 6
Inst PD_SUB();                             // 730, 6
Inst PD_MUL();                             // 732, 6
Inst PD_DIV();                             // 734, 6
Inst PD_EQ(uint8_t target_scale);          // 736, 6
Inst CNV_SRC(uint8_t text_len);            // 738, 6
Inst BIN_PD_EQ(uint8_t target_scale);      // 740, 6

}  // namespace iiasm
