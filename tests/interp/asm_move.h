// Encoders of the register loaders, moves and value conversions (CNST_n,
// IRA_n and LD_LENn are in iiasm.h).  Code references are written by the
// assembler (Asm::emit with the operand offset and a label); the encoders
// leave them as given, 0 by default.
#pragma once

#include <cstdint>
#include <string_view>

#include "tests/interp/iiasm.h"

namespace iiasm {

// IRA_OCC_n (68 + 2(n-1)): 4 data-area slot; 8 element size; 12 occurrence.
Inst IRA_OCC(int n, uint32_t area, uint32_t size, uint16_t occ);
// OCC_PD (76), OCC_BIN (78): 4 data-area slot of the occurrence number;
// 8 element size; 12 maximum (0 none); 14 register number.
Inst OCC_PD(uint32_t area, uint32_t size, uint16_t max, uint8_t reg);
Inst OCC_BIN(uint32_t area, uint32_t size, uint16_t max, uint8_t reg);
// IRA_SUM (184): 4 summary index; 8 register number.
Inst IRA_SUM(uint32_t index, uint8_t reg);
// IRA_BUCKET (186): 4 register number.
Inst IRA_BUCKET(uint8_t reg);
// IRA_SCAN (188): 4 register number; 6 offset.
Inst IRA_SCAN(uint8_t reg, uint16_t offset);
// LD_LEN_PD_VARn (160 + 2(n-1)), LD_LEN_BINn (168 + 2(n-1)): 4 data-area
// slot of the value; 8 minimum; 10 maximum (0 none).
Inst LD_LEN_PD_VAR(int n, uint32_t area, uint16_t min, uint16_t max);
Inst LD_LEN_BIN(int n, uint32_t area, uint16_t min, uint16_t max);
// NOP_091 (650): 4 offset; 8 register number.
Inst NOP_091(uint32_t offset, uint8_t reg);
// SET_IF_NULL (176): 4 target length; 8 default (data reference, kind at
// 12; none means register 3); 14 compare length; 16 null pattern (kind at
// 20; none means register 4); 24 code reference.
Inst SET_IF_NULL(uint32_t tgt_len, uint32_t dflt, uint8_t dflt_kind, uint16_t cmp_len, uint32_t pattern,
                 uint8_t pattern_kind, uint32_t code_ref = 0);
// A data reference that names nothing (low half 0xFFFF).
constexpr uint32_t NO_REF = 0x0000FFFF;

// MOVE_CHAR (114): 4 length.
Inst MOVE_CHAR(uint16_t len);
// MOVE_CHAR_PAD (116): 4 copy length; 6 blank count.
Inst MOVE_CHAR_PAD(uint16_t len, uint16_t blanks);
// NOP_092 (652): 4 length; 8 source offset (NOP_092_BLANK for blanks);
// 12 target offset.
constexpr uint32_t NOP_092_BLANK = 0xFFFFFFFF;
Inst NOP_092(uint32_t len, uint32_t src_ofs, uint32_t dst_ofs);
// MOVE_PD (122): 4 source length; 6 target length.
Inst MOVE_PD(uint16_t src_len, uint16_t tgt_len);
// MOVE_PD_SHFT (124): 4 source length; 8 target length; 12 shift.
Inst MOVE_PD_SHFT(uint32_t src_len, uint32_t tgt_len, int32_t shift);
// MOVE_FIX_VAR (110): 4 target length; 6 target scale.
Inst MOVE_FIX_VAR(uint16_t tgt_len, uint16_t tgt_scale);
// MOVE_VAR_FIX (120): 4 source scale; 5 source length.
Inst MOVE_VAR_FIX(uint8_t src_scale, uint8_t src_len);
// MOVE_VAR_CHAR (118): 4 text length.
Inst MOVE_VAR_CHAR(uint16_t text_len);
// MOVE_PD_CHAR (128): 4 target scale; 6 text length; 8 register number.
Inst MOVE_PD_CHAR(uint16_t tgt_scale, uint16_t text_len, uint8_t reg);
// CNV_PD (84): 4 signed flag; 5 width; 6 register number.
Inst CNV_PD(uint8_t sign, uint8_t width, uint8_t reg);
// CMPRS_BIN (94): 4 width; 5 signed flag ('1').
Inst CMPRS_BIN(uint8_t width, uint8_t sign);
// MOVE_LOG (132), MOVE_VAR_LOG (138), LOG_TO_ALP (142), ALP_TO_LOG (180):
// no operands.
Inst MOVE_LOG();
Inst MOVE_VAR_LOG();
Inst LOG_TO_ALP();
Inst ALP_TO_LOG();
// MOVE_BIN_LOG (134): 4 flag; 5 scale.
Inst MOVE_BIN_LOG(uint8_t flag, uint8_t scale);
// MOVE_FIX_LOG (136): 4 target length; 8 flag; 12 shift.
Inst MOVE_FIX_LOG(uint32_t tgt_len, uint32_t flag, int32_t shift);
// BIN_TO_LOG (150): 4 width.
Inst BIN_TO_LOG(uint8_t width);
// ALP_TO_BIN (148): 4 text length; 6 integer digits; 7 decimals; 8 signed
// flag.
Inst ALP_TO_BIN(uint16_t text_len, uint8_t int_digits, uint8_t decimals, uint8_t sign);
// FMT_ALP (144, 13 + mask length): 4 target length; 6 register number of
// the source work area; 7 fill; 8 direct-mask flag; 9 format flags;
// 10 mask length; 12 mask text.
Inst FMT_ALP(uint16_t tgt_len, uint8_t reg, uint8_t fill, uint8_t direct, uint8_t format, std::string_view mask);
// NUM_TO_ALP (146, 19 + mask length): 4 storage form; 5 integer digits;
// 6 decimals; 7, 8 literal counts of regions 1 and 2; 9 of region 4; 10 of
// region 3; 11 decimal-point flag; 12 sign form; 14 internal length;
// 16 mask length; 18 mask text.
struct NumToAlp {
    uint8_t form = 0, int_digits = 0, decimals = 0;
    uint8_t lit1 = 0, lit2 = 0, lit3 = 0, lit4 = 0;
    uint8_t point = 0, sign = 0;
    uint16_t int_len = 0;
    std::string_view mask;
};
Inst NUM_TO_ALP(const NumToAlp& n);
// ALP_TO_ALP (182, 15 + mask length): 4 length; 6 external length; 8 fill;
// 9 direct-mask flag; 10 format flags; 12 mask length; 14 mask text.
Inst ALP_TO_ALP(uint16_t len, uint16_t ext_len, uint8_t fill, uint8_t direct, uint8_t format, std::string_view mask);

// Moves a text constant into data area `to`: at its start, or with `off`
// not 0 into its second occurrence of `off` bytes.
void put_text(Asm& a, uint32_t to, std::string_view text, uint32_t off = 0);

}  // namespace iiasm
