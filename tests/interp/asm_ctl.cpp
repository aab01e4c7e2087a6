// Encoders of the control instructions, from their operand table.
#include "tests/interp/asm_ctl.h"

namespace iiasm {

Inst LOOP_CNV(uint8_t reg, uint8_t target_type) { return Inst(0, 8).u8(4, reg).u8(5, target_type); }
// The exit reference comes first in the instruction but last in the parameters, so that it can
// default to 0. Both are u32, so the compiler does not notice swapped arguments.
Inst BEG_LOOP_PD(uint32_t area, uint32_t exit_ref) { return Inst(2, 12).u32(4, exit_ref).u32(8, area); }
Inst BEG_LOOP_BIN(uint32_t area, uint32_t exit_ref) { return Inst(4, 12).u32(4, exit_ref).u32(8, area); }
Inst SET_ADDR_LEN(uint8_t reg, uint8_t len) { return Inst(8, 6).u8(4, reg).u8(5, len); }
// Operands start at byte 4, so an instruction without any is 4 bytes long.
Inst END() { return Inst(10, 4); }
Inst END_LOOP_PD(uint32_t area) { return Inst(12, 8).u32(4, area); }
Inst END_LOOP_BIN(uint32_t area) { return Inst(14, 8).u32(4, area); }
Inst EXIT() { return Inst(16, 4); }
Inst GOSUB(uint32_t sub_ref, uint32_t ret_ref) { return Inst(18, 12).u32(4, sub_ref).u32(8, ret_ref); }
Inst GOTO(uint32_t ref) { return Inst(20, 8).u32(4, ref); }
Inst END_STMT() { return Inst(22, 4); }
Inst OVERFLOW(uint32_t ref) { return Inst(24, 8).u32(4, ref); }
Inst RETURN() { return Inst(30, 4); }
Inst TIMEOUT(uint8_t type, uint8_t len, uint8_t clamp, uint32_t ref) {
    return Inst(34, 12).u32(4, ref).u8(8, type).u8(9, len).u8(10, clamp);
}
// This has the 12-byte length of BR_COND, but the reference slot at 8 is not written.
Inst EXIT_COND(uint8_t tv) { return Inst(36, 12).u8(4, tv); }
// The reference lies at 8 here, while GOTO, TFC and TFU have it at 4; a label must be emitted with
// the matching offset.
Inst BR_COND(uint8_t tv, uint32_t ref) { return Inst(38, 12).u8(4, tv).u32(8, ref); }
Inst END_PROC() { return Inst(42, 4); }
Inst LOGOUT(uint8_t flag) { return Inst(44, 8).u8(4, flag); }
Inst TIMEOUT_CLR() { return Inst(46, 4); }
Inst ABORT(uint32_t status, uint32_t cnst_ref) { return Inst(50, 12).u32(4, status).u32(8, cnst_ref); }
Inst TFC(uint32_t mask, uint32_t ref) { return Inst(80, 12).u32(4, ref).u32(8, mask); }
Inst TFU(uint32_t ref) { return Inst(82, 8).u32(4, ref); }

}  // namespace iiasm
