// The instruction builders: the only code that writes instruction records.
// Each emits its instruction in the stored ("RLOC_") form through
// sc_alloc_inst; 1 when the instruction is in place, 0 with the reason in
// the block's status word.  Wrong arguments are fatal reports of module
// "IB".
#pragma once

#include <cstdint>

#include "compiler/sc.h"
#include "interp/iiops.h"

// Room for one instruction of the opcode (of `size` bytes, 0: the opcode's
// own length) with its opcode in place, its position given when asked;
// null on failure (a missing block is a fatal report).
uint8_t* ib_place(sc_blk* b, ii_op op, uint16_t size = 0, uint32_t* pos = nullptr);
// True, after a fatal report, when `reg` names no register (1 to 4).
bool ib_bad_reg(int reg);
// The opcode of register `reg` in a register family whose register-1
// opcode is `first` (the family's opcodes go up by 2).
uint16_t ib_reg_op(ii_op first, int reg);

int bld_abort(sc_blk* b, uint32_t msg);
int bld_cnst(sc_blk* b, const uint32_t* ref, int reg);
int bld_ira(sc_blk* b, const uint32_t* ref, int reg);
int bld_ira_occ(sc_blk* b, const uint32_t* ref, uint32_t len, uint16_t occ, int reg);
int bld_occ_pd(sc_blk* b, const uint32_t* ref, int reg, uint32_t stride, uint16_t occurs);
int bld_occ_bin(sc_blk* b, const uint32_t* ref, int reg, uint32_t stride, uint16_t occurs);
int bld_ira_sum(sc_blk* b, uint32_t acc, int reg);
int bld_ira_bucket(sc_blk* b, int reg);
int bld_ira_scan(sc_blk* b, uint16_t offset, int reg);
int bld_cmprs_bin(sc_blk* b, uint8_t len, uint8_t sign);

// Control instructions that end a block or a process.
int bld_end_stmt(sc_blk* b, int arg);  // 1: END_STMT, 0: END
int bld_end_proc(sc_blk* b);
int bld_exit(sc_blk* b);
int bld_logout(sc_blk* b, const uint8_t* stmt);

// Truth-flag tests (12 bytes: target, mask; TFU carries the target only).
uint8_t* bld_tfc(sc_blk* b, uint32_t mask, uint32_t* pos);
uint8_t* bld_tfu(sc_blk* b, uint32_t* pos);
// Jumps and subroutines: the target field refers to the label of the name.
int bld_goto(sc_blk* b, const char* name);
int bld_gosub(sc_blk* b, const char* ap, const char* name);
int bld_return(sc_blk* b);
// OVERFLOW to a label; a blank name sets no target.
int bld_overflow(sc_blk* b, const char* name);
// TIMEOUT to a label with the time in register 1 of the element type,
// length and sign; TIMEOUT_CLR when the name is null.
int bld_timeout(sc_blk* b, const char* name, uint8_t type, uint8_t len, uint8_t is_signed);
// BR_COND with its truth value; the new instruction in `out` when asked so
// that the caller can set its target.
int bld_br_cond(sc_blk* b, uint8_t** out);
// Loops: the exit target joins the loop slot's chain; END_LOOP patches it.
int bld_beg_loop(sc_blk* b, int bin, uint32_t area, sc_loop_slot* slot, const uint8_t* stmt);
int bld_end_loop(sc_blk* b, int bin, uint32_t area, sc_loop_slot* slot);
int bld_set_addr_len(sc_blk* b, int reg, uint8_t len);
int bld_loop_cnv(sc_blk* b, int reg, uint8_t var_type, uint8_t bound_type, uint8_t bound_len);
// Leaving the process: a process invocation, a host command, a named
// routine (the text of the command or the name in register 1).
int bld_invoc(sc_blk* b, uint8_t ptype, const char* ap, const char* name, uint8_t mode, uint8_t flag,
              uint8_t option, uint32_t number);
int bld_run(sc_blk* b, uint8_t flag, uint8_t option, uint32_t len);
int bld_call(sc_blk* b, uint8_t flag1, uint8_t flag2, uint8_t option, uint32_t len);
// An argument of the CALL, RUN or process invocation that follows: the
// value (register 1) of `len` bytes, its pass kind (1 to 7) and the
// compiled element (null for the file kinds); a constant carries no
// second number.
int bld_pass(sc_blk* b, uint8_t kind, uint8_t by_ref, uint32_t len, const uint8_t* elem, int constant);
// RECEIVE: the argument handed back into the field of register 1 described
// by its compiled element.
int bld_rcv(sc_blk* b, const uint8_t* elem);
