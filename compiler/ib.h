// The instruction builders: the only code that writes instruction records.
// Each emits its instruction in the stored ("RLOC_") form through
// sc_alloc_inst; 1 when the instruction is in place, 0 with the reason in
// the block's status word.  Wrong arguments are fatal reports of module
// "IB".
#pragma once

#include <cstdint>

#include "compiler/sc.h"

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
