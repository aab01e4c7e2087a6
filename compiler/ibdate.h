// The instruction builders of the date instructions: SET DATE, DATE ADD,
// DATE BTW, SET DAY, SET MNTH and the date conversions of SET.  Each date
// operand is laid down as the 32-byte header of its compiled date mask
// (the field's length, the mask length, its parts and storage type)
// followed, behind the fixed part, by the compiled mask itself.  1 when the
// instruction is in place, 0 when the element's mask does not compile or
// the allocator had no room.
#pragma once

#include <cstdint>

#include "compiler/sc.h"

// The header of the compiled date mask of a date element into hdr (32
// bytes) and the compiled mask into mask (60 bytes), its length in
// *mask_len.  False when the element's mask does not compile.
bool ib_date_hdr(const uint8_t* elem, uint8_t* hdr, uint8_t* mask, uint32_t* mask_len);

// DATE_ADD_YY (202), DATE_BTW_CC (210), DATE_BTW_NN (220) and DATE_TO_ALP
// (230): one date operand, the element's.
int bld_date_cnv(sc_blk* b, uint16_t opcode, const uint8_t* elem);
// A number (register 2) of the type, sign and length into the date target.
int bld_num_to_date(sc_blk* b, const uint8_t* tgt, uint8_t src_type, uint8_t src_signed, uint8_t src_len);
// A universal text of src_len characters (register 2) into the date target.
int bld_alp_to_date(sc_blk* b, const uint8_t* tgt, uint16_t src_len);
// A date (register 2) into another date (register 1).
int bld_date_to_date(sc_blk* b, const uint8_t* tgt, const uint8_t* src);

// DATE ADD: the amount of register 2 (its element type, length, sign and
// decimals) times the multiplier, in the unit of the opcode, added to the
// date of register 1.
int bld_date_add(sc_blk* b, uint16_t opcode, uint32_t mult, uint8_t amt_type, uint8_t amt_len, uint8_t amt_signed,
                 uint8_t amt_dec, const uint8_t* date);
// DATE BTW: the distance from the first date (register 1) to the second
// (register 2) in the unit of the opcode, divided by the multiplier.
int bld_date_btw(sc_blk* b, uint16_t opcode, const uint8_t* first, const uint8_t* second, uint32_t mult);
// SET DATE: the current date into the date of register 1.
int bld_set_date(sc_blk* b, const uint8_t* date);
// SET DAY (226) and SET MNTH (228): the name of the weekday or month of the
// date of register 2 into the text of register 1; `abbr` 1 for the short
// name.
int bld_set_day(sc_blk* b, uint16_t opcode, uint16_t tgt_len, const uint8_t* date, uint8_t abbr);
