// The instruction builders of the moves and conversions of SET and of the
// other field statements (APPEND, SET TEMP, SET TOT, STORE, RESTORE), and
// the register length loads.  Each emits its instruction in the stored
// ("RLOC_") form through sc_alloc_inst; 1 when it is in place, 0 when the
// allocator had no room.  Wrong arguments are fatal reports of module
// "IBFLD".
#pragma once

#include <cstdint>
#include <string_view>

#include "compiler/sc.h"

int bld_move_char(sc_blk* b, uint16_t len);
int bld_move_char_pad(sc_blk* b, uint16_t src_len, uint16_t pad);
int bld_move_pd(sc_blk* b, uint16_t src_len, uint16_t tgt_len);
int bld_move_pd_shft(sc_blk* b, uint32_t src_len, uint32_t tgt_len, int32_t shift);
// Text of register `reg` to packed in that register's work area, at the
// target scale.
int bld_move_pd_char(sc_blk* b, uint16_t tgt_dec, uint16_t text_len, uint8_t reg);
int bld_move_log(sc_blk* b);
int bld_move_bin_log(sc_blk* b, uint8_t tgt_digits, uint8_t tgt_dec);
int bld_move_fix_log(sc_blk* b, uint32_t tgt_len, uint32_t tgt_digits, int32_t tgt_dec);
int bld_move_fix_var(sc_blk* b, uint16_t tgt_len, uint16_t tgt_dec);
int bld_move_var_char(sc_blk* b, uint16_t src_len);
int bld_move_var_fix(sc_blk* b, uint8_t src_dec, uint8_t src_len);
int bld_move_var_log(sc_blk* b);
int bld_alp_to_bin(sc_blk* b, uint16_t src_len, uint8_t tgt_digits, uint8_t tgt_dec, uint8_t tgt_signed);
int bld_alp_to_log(sc_blk* b);
int bld_bin_to_log(sc_blk* b, uint8_t src_len);
// A packed source of `len` bytes: fixed at the given scale, or variable
// (its scale in its last byte).
int bld_pd_to_log(sc_blk* b, uint8_t len, uint8_t variable, uint8_t scale);
int bld_log_to_alp(sc_blk* b);
int bld_set_bin_to_pd(sc_blk* b, uint16_t src_len, uint8_t src_signed, uint16_t src_dec, uint8_t tgt_var,
                      uint16_t tgt_len, uint16_t tgt_dec);
int bld_set_pd_to_bin(sc_blk* b, uint16_t tgt_len, uint8_t tgt_signed, uint16_t tgt_dec, uint8_t src_var,
                      uint16_t src_len, uint16_t src_dec);
int bld_set_bin_to_bin(sc_blk* b, uint16_t tgt_len, uint8_t tgt_signed, uint16_t tgt_dec, uint16_t src_len,
                       uint8_t src_signed, uint16_t src_dec);
int bld_unxpnd(sc_blk* b, uint16_t tgt_len);
int bld_token_to_alp(sc_blk* b, const char* ap, const uint8_t* token22, uint16_t src_len, uint16_t tgt_len);
// The number of register 2 (described by the element `src`) as text in work
// area 1, through the edit mask of its digits.
int bld_num_to_alp(sc_blk* b, const uint8_t* src);
int bld_fmt_alp(sc_blk* b, uint16_t tgt_len, uint8_t src_class, uint8_t fill, uint8_t just, std::string_view mask);
int bld_alp_to_alp(sc_blk* b, uint16_t tgt_len, uint16_t src_len, uint8_t fill, uint8_t just, std::string_view mask);
// The null test of a move: when register 2 holds the source's null value
// the target gets its own and the code jumps to the skip target, whose
// field is returned in `skip` (filled in when the move is complete).
int bld_set_if_null(sc_blk* b, uint16_t tgt_len, uint32_t tgt_null, uint8_t tgt_area, uint16_t src_len,
                    uint32_t src_null, uint8_t src_area, uint8_t** skip);
int bld_map_move(sc_blk* b, uint16_t len, uint32_t src_ofs, uint32_t tgt_ofs);

// Register length loads: a value, or a loop variable's value within bounds.
int bld_ld_len(sc_blk* b, uint16_t value, int reg);
int bld_ld_len_pd_var(sc_blk* b, uint32_t ref, uint16_t lo, uint16_t hi, int reg);
int bld_ld_len_bin(sc_blk* b, uint32_t ref, uint16_t lo, uint16_t hi, int reg);

int bld_append(sc_blk* b, uint16_t tgt_len, uint16_t src_len, uint8_t mode);
int bld_set_temp(sc_blk* b, uint16_t reg1_len, uint16_t reg2_len);
int bld_nop(sc_blk* b);

// The justification flags of an element's justification code and
// blank-compression byte.
uint8_t ib_just_flags(const uint8_t* elem);
