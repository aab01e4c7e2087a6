// Encoders of the control instructions.  Code references are written by
// the assembler (Asm::emit with the operand offset and a label); the
// encoders leave them as given, 0 by default.
#pragma once

#include <cstdint>

#include "tests/interp/iiasm.h"

namespace iiasm {

// A code reference that names no code (record 65535), for OVERFLOW.
constexpr uint32_t NO_CODE_REF = 0x0000FFFF;

// Truth values of BR_COND and EXIT_COND.
constexpr uint8_t TV_TRUE = 1;
constexpr uint8_t TV_FALSE = 2;

// LOOP_CNV (0): 4 register number 1-4; 5 target element type (5 binary).
Inst LOOP_CNV(uint8_t reg, uint8_t target_type);
// BEG_LOOP_PD (2), BEG_LOOP_BIN (4): 4 exit code reference; 8 data-area
// slot of the loop control area.
Inst BEG_LOOP_PD(uint32_t area, uint32_t exit_ref = 0);
Inst BEG_LOOP_BIN(uint32_t area, uint32_t exit_ref = 0);
// SET_ADDR_LEN (8): 4 register number 1-4; 5 length.
Inst SET_ADDR_LEN(uint8_t reg, uint8_t len);
// END (10), END_STMT (22), EXIT (16), END_PROC (42), RETURN (30),
// TIMEOUT_CLR (46): no operands.
Inst END();
Inst END_STMT();
Inst EXIT();
Inst END_PROC();
Inst RETURN();
Inst TIMEOUT_CLR();
// END_LOOP_PD (12), END_LOOP_BIN (14): 4 data-area slot.
Inst END_LOOP_PD(uint32_t area);
Inst END_LOOP_BIN(uint32_t area);
// GOSUB (18): 4 subroutine code reference; 8 return code reference.
Inst GOSUB(uint32_t sub_ref = 0, uint32_t ret_ref = 0);
// GOTO (20), TFU (82): 4 code reference.
Inst GOTO(uint32_t ref = 0);
Inst TFU(uint32_t ref = 0);
// OVERFLOW (24): 4 code reference, NO_CODE_REF for none.
Inst OVERFLOW(uint32_t ref = 0);
// TIMEOUT (34): 4 code reference; 8 element type of the seconds value;
// 9 its length; 10 clamp-negative flag.
Inst TIMEOUT(uint8_t type, uint8_t len, uint8_t clamp, uint32_t ref = 0);
// EXIT_COND (36): 4 truth value.
Inst EXIT_COND(uint8_t tv);
// BR_COND (38): 4 truth value; 8 code reference.
Inst BR_COND(uint8_t tv, uint32_t ref = 0);
// LOGOUT (44): 4 logout flag.
Inst LOGOUT(uint8_t flag);
// ABORT (50): 4 status; 8 constant reference (0 none).
Inst ABORT(uint32_t status, uint32_t cnst_ref = 0);
// TFC (80): 4 code reference; 8 condition mask.
Inst TFC(uint32_t mask, uint32_t ref = 0);

}  // namespace iiasm
