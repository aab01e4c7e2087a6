// Encoders of the scan, key selection, attribute and transaction
// instructions.  File and read-loop operands are data-area indices; code
// references are written by the assembler (Asm::emit with the operand
// offset and a label).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/interp/iiasm.h"

namespace iiasm {

// SCAN (580), 16: 4 file; 8 code reference where execution continues; 12
// u32 the instruction's own code position.
Inst SCAN(uint32_t file, uint32_t own_pos);
// SCAN_TST (140), 12: 4 code reference taken when the values differ; 8 u32
// bytes compared.
Inst SCAN_TST(uint32_t len);
// SELECT (582, NOP_080), 36: 4 file; 8 u16 key-field length; 10 u16
// key-field offset; 12 u8 key number; 13 the 22-byte key-field name.
Inst SELECT(uint32_t file, uint16_t kf_len, uint16_t kf_off, uint8_t key_no, std::string_view kf_name);
// USE CC (456, NOP_045), 12: 4 file; 8 read loop.
Inst USE_CC(uint32_t file, uint32_t loop);
// GETATTR (190, NOP_006), PUTATTR (192, NOP_007), 236: 4 application (3);
// 7 object type (8); 15 attribute name (14); 32 u32 object-key length; 36
// the 200-byte conversion block.
Inst GETATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len,
             const std::vector<uint8_t>& blk);
Inst PUTATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len,
             const std::vector<uint8_t>& blk);
// MOVEATTR (254, NOP_017), DELATTR (198, NOP_010), 36: the same without the block.
Inst MOVEATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len);
Inst DELATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len);
// COMMIT (86), SAVEPOINT (90), 4; ROLLBACK (88), 6: 4 u8 all flag.
Inst COMMIT();
Inst SAVEPOINT();
Inst ROLLBACK(uint8_t all);

}  // namespace iiasm
