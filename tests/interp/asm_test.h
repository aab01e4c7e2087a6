// Encoders of the test instructions: IF, AND, OR and VERIFY.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/interp/iiasm.h"

namespace iiasm {

// Comparison operators of the test instructions.
enum : uint8_t { OP_NONE = 0, OP_EQ = 1, OP_GE = 2, OP_GT = 3, OP_LE = 4, OP_LT = 5, OP_NE = 6, OP_SEVEN = 7 };
// Mode byte: 1 for IF, 0 for AND and OR.
enum : uint8_t { MODE_AND_OR = 0, MODE_IF = 1 };

// The level shift of truth level 1 to 5: 2 x (6 - level).
constexpr uint32_t level_shift(int level) { return static_cast<uint32_t>(2 * (6 - level)); }

// CHK_TF (500), 16 bytes: the jump target's code reference goes at 4 (give
// the label to Asm::emit as {4, label}); 8 shift; 12 flag (1 OR, 0 AND).
Inst CHK_TF(uint32_t shift, uint8_t is_or);
// IF_STR_EQ (504), 12 bytes.
Inst IF_STR_EQ(uint32_t shift, uint16_t len, uint8_t op, uint8_t mode);
// IF_STR_REST (506), 16 bytes: the rest of the longer operand, the common
// length, and which register holds the longer operand (1 or 2).
Inst IF_STR_REST(uint32_t shift, uint16_t rest, uint16_t common, uint8_t op, uint8_t longer, uint8_t mode);
// IF_STR_JUST (498), 16 bytes.
Inst IF_STR_JUST(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t op, uint8_t mode);
// IF_IN (502) and IF_EX (512), 16 bytes; the position goes to register 3.
Inst IF_IN(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t mode);
Inst IF_EX(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t mode);
// IF_BIN (508), 16 bytes: combination code right + 6 x (left - 1), each side
// 1-3 unsigned 4, 2, 1 bytes, 4-6 signed 4, 2, 1 bytes.
Inst IF_BIN(uint32_t shift, uint8_t op, uint8_t combo, uint8_t mode, uint8_t right_scale, uint8_t left_scale);
constexpr uint8_t bin_combo(int left, int right) { return static_cast<uint8_t>(right + 6 * (left - 1)); }
// IF_PD (510), 16 bytes.
Inst IF_PD(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t op, uint8_t mode);

// One operand of IF_DAT: its 32-byte date descriptor and its compiled mask.
struct DatOpnd {
    uint16_t len = 0;   // stored field length
    std::string mask;   // compiled mask text
    uint8_t hi = 8, lo = 1;
    uint8_t stype = 0;  // storage type (3, 4, 6, 7, 9, 10, 15)
    uint8_t doy = 0;
    uint8_t h24 = 1;
};
// Writes the 32-byte date descriptor of d at `at` (address slots and the
// standard date 0); the date instructions carry the same descriptor.
void put_dat_desc(Inst& i, std::size_t at, const DatOpnd& d);
// IF_DAT (516), variable: 80 + both mask lengths + 3 bytes, the length at 8;
// the second operand's mask at 80, then the first's.
Inst IF_DAT(uint32_t shift, uint8_t first, uint8_t count, uint8_t op, uint8_t mode, const DatOpnd& a,
            const DatOpnd& b);

// VFY (48), 136 bytes.
struct VfyOpnd {
    uint32_t shift = 0;
    uint16_t len = 0;
    uint8_t token_flag = 0;
    uint8_t type = 0;
    std::string tok_ap;     // 3 characters
    uint8_t tok_kind = 0;   // 0 domain token, 1 element token
    std::string tok_name;   // 22 characters
    uint8_t severity = 2;
    uint8_t b41 = 0, b42 = 0;  // digits and decimals, or high and low date part
    uint8_t dict = 0;
    std::string name;       // field name, at most 30 characters
    std::string mask;       // compiled date mask, blank-padded to 60
};
Inst VFY(const VfyOpnd& v);

}  // namespace iiasm
