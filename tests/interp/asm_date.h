// Encoders of the date instructions.  Each date operand is a 32-byte date
// descriptor (its field length, mask length, precision and storage type;
// the address slots and the standard date 0) with its compiled mask, which
// the encoder places behind the instruction's fixed part.
#pragma once

#include <cstdint>

#include "tests/interp/asm_test.h"
#include "tests/interp/iiasm.h"

namespace iiasm {

// Units of DATE ADD and DATE BTW as the compiler chooses them: the
// multiplier (DATE ADD) or divisor (DATE BTW) of the unit's opcode.
constexpr uint32_t U_HUNDREDTHS = 1, U_SECONDS = 100, U_MINUTES = 6000, U_HOURS = 360000;
constexpr uint32_t U_DAYS = 1, U_MONTHS = 1, U_YEARS = 12, U_CENTURIES = 1200;

// The amount of DATE ADD: element type 5 binary, 8 packed, 12 packed with
// a trailing scale byte; its length, signed flag and decimals.
struct DateAmount {
    uint8_t type = 5;
    uint8_t len = 4;
    uint8_t is_signed = 1;
    uint8_t dec = 0;
};

// SET_DATE (200): 4 descriptor; 36 u16 length; 38 mask.  39 + mask bytes.
Inst SET_DATE(const DatOpnd& d);
// DATE_ADD_MM (204), DATE_ADD_DD (206), DATE_ADD_TH (208): 4 u16 length;
// 8 u32 multiplier; 12 amount type, 13 length, 14 signed, 15 decimals;
// 16 descriptor; 48 mask.  51 + mask bytes.
Inst DATE_ADD_MM(uint32_t mult, const DateAmount& amt, const DatOpnd& d);
Inst DATE_ADD_DD(const DateAmount& amt, const DatOpnd& d);
Inst DATE_ADD_TH(uint32_t mult, const DateAmount& amt, const DatOpnd& d);
// DATE_BTW_MM (214), DATE_BTW_DD (216), DATE_BTW_TH (224): 4 u16 length;
// 8 first descriptor (register 1); 40 second (register 2); 72 u32 divisor;
// 76 the first mask, then the second.  79 + both masks.
Inst DATE_BTW_MM(uint32_t divisor, const DatOpnd& a, const DatOpnd& b);
Inst DATE_BTW_DD(const DatOpnd& a, const DatOpnd& b);
Inst DATE_BTW_TH(uint32_t divisor, const DatOpnd& a, const DatOpnd& b);
// SET_DAY (226), SET_MNTH (228): 4 u16 length; 6 u16 target length; 8
// descriptor of the date (register 2); 40 u8 1 for the three-letter name;
// 41 mask.  43 + mask bytes.
Inst SET_DAY(uint16_t target_len, uint8_t abbr, const DatOpnd& d);
Inst SET_MNTH(uint16_t target_len, uint8_t abbr, const DatOpnd& d);
// DATE_ADD_YY (202) date to number, DATE_BTW_CC (210) date to logic,
// DATE_BTW_NN (220) logic to date, DATE_TO_ALP (230) date to universal
// text: 4 u16 length; 8 descriptor; 40 mask.  40 + mask bytes.
Inst DATE_ADD_YY(const DatOpnd& d);
Inst DATE_BTW_CC(const DatOpnd& d);
Inst DATE_BTW_NN(const DatOpnd& d);
Inst DATE_TO_ALP(const DatOpnd& d);
// DATE_BTW_HH (218) universal text to date: 4 u16 length; 6 u16 length of
// the source text; 8 descriptor of the target; 40 mask.
Inst DATE_BTW_HH(uint16_t src_len, const DatOpnd& target);
// DATE_BTW_YY (212) number to date: 4 u16 length; 6 the number's element
// type; 7 its signed flag; 8 its length; 12 descriptor of the target; 44
// mask.  44 + mask bytes.
Inst DATE_BTW_YY(uint8_t num_type, uint8_t num_signed, uint8_t num_len, const DatOpnd& target);
// DATE_BTW_SS (222) date to date: 4 u16 length; 8 descriptor of the target
// (register 1); 40 of the source (register 2); 72 the source's mask, then
// the target's.  72 + both masks.
Inst DATE_BTW_SS(const DatOpnd& target, const DatOpnd& source);

}  // namespace iiasm
