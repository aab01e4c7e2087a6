// Encoders of the field and conversion instructions, one per instruction,
// operands in the order of their operand table.  A conversion block is
// passed as its 200-byte stored form (cnv_store).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/interp/iiasm.h"

namespace iiasm {

// APPEND (250): 4 target length; 6 source length; 8 gap (u16 each).
Inst APPEND(uint16_t target_len, uint16_t source_len, uint16_t gap);
// APPENDFIX (252): 4 target length (u8); 6 source length (u16); 8 gap (u8).
Inst APPENDFIX(uint8_t target_len, uint16_t source_len, uint8_t gap);
// SET_TEMP (406): 4 target field length; 6 source field length (u16);
// positions and count in the register lengths 1, 2 and 3.
Inst SET_TEMP(uint16_t target_len, uint16_t source_len);
// COMP_XPND_FIX_FIX (422): 4 scale 1; 5 scale 2 (u8); 6 length 1; 8 length 2.
Inst COMP_XPND_FIX_FIX(uint8_t scale1, uint8_t scale2, uint16_t len1, uint16_t len2);
// COMP_XPND_VAR_VAR (278): 4 length 1; 6 length 2.
Inst COMP_XPND_VAR_VAR(uint16_t len1, uint16_t len2);
// COMP_XPND_FIX_VAR (272): 4 length 1 (scale after the value); 6 length 2;
// 8 scale 2 (u8).
Inst COMP_XPND_FIX_VAR(uint16_t len1, uint16_t len2, uint8_t scale2);
// COMP_XPND_VAR_FIX (276): 4 length 2 (scale after the value); 6 length 1;
// 8 scale 1 (u8).
Inst COMP_XPND_VAR_FIX(uint16_t len2, uint16_t len1, uint8_t scale1);
// UNXPND (300): 4 target length.
Inst UNXPND(uint16_t target_len);
// RND_UINT32B (380): 4 divisor (u32).
Inst RND_UINT32B(uint32_t divisor);
// SET_BIN_TO_PD (414): 4 source width (u16); 6 source signed (u8); 8 source
// scale (u16); 10 variable flag (u8); 12 target length; 14 target scale.
Inst SET_BIN_TO_PD(uint16_t src_width, uint8_t src_signed, uint16_t src_scale, uint8_t variable, uint16_t tgt_len,
                   uint16_t tgt_scale);
// SET_PD_TO_BIN (416): 4 target width (u16); 6 target signed (u8); 8 target
// scale (u16); 10 variable flag (u8); 12 source length; 14 source scale.
Inst SET_PD_TO_BIN(uint16_t tgt_width, uint8_t tgt_signed, uint16_t tgt_scale, uint8_t variable, uint16_t src_len,
                   uint16_t src_scale);
// SET_BIN_TO_BIN (418): 4 target width; 6 target signed; 8 target scale;
// 10 source width; 12 source signed; 14 source scale (u16 each).
Inst SET_BIN_TO_BIN(uint16_t tgt_width, uint16_t tgt_signed, uint16_t tgt_scale, uint16_t src_width,
                    uint16_t src_signed, uint16_t src_scale);
// PD_TO_LOG (424): 4 source length; 5 variable flag; 6 scale (u8 each).
Inst PD_TO_LOG(uint8_t src_len, uint8_t variable, uint8_t scale);
// TOKEN_TO_ALP (410): 4 token application (3); 7 kind; 8 name (22); 30 the
// token number (0 until relocated); 32 source width; 34 target length.
Inst TOKEN_TO_ALP(std::string_view ap, uint8_t kind, std::string_view name, uint16_t src_width, uint16_t tgt_len);
// CNV_TEXT (750): 4 truth-flag shift (u32); 8 the block; 210 direction
// (1 internal to external); 212 and 216 data references with their kinds at
// 220 and 221 (0x0000FFFF: none).
Inst CNV_TEXT(uint32_t shift, const std::vector<uint8_t>& blk, uint8_t dir, uint32_t ref_itoe = 0xFFFF,
              uint8_t kind_itoe = 0, uint32_t ref_etoi = 0xFFFF, uint8_t kind_etoi = 0);
// CNV_BIN_N_A (752): 4 target type; 5 target width or length; 6 target
// scale; 8 the source field's block; 208 source length; 209 raw flag.
Inst CNV_BIN_N_A(uint8_t tgt_type, uint8_t tgt_width, uint8_t tgt_scale, const std::vector<uint8_t>& blk,
                 uint8_t src_len, uint8_t raw);
// CNV_BIN_A_N (754): 4 the target field's block; 204 target width; 205
// source type; 206 source length; 207 source scale; 208 constant flag;
// 212 constant value (u32).
Inst CNV_BIN_A_N(const std::vector<uint8_t>& blk, uint8_t tgt_width, uint8_t src_type, uint8_t src_len,
                 uint8_t src_scale, uint8_t is_const, uint32_t value);

}  // namespace iiasm
