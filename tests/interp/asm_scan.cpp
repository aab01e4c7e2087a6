// Encoders of the scan, key selection, attribute and transaction
// instructions, from their operand table.
#include "tests/interp/asm_scan.h"

namespace iiasm {

namespace {

// Builds the scan, key selection, attribute and transaction instructions, one per call and without
// shared state. The four attribute encoders go through this function, which lays down the common
// front part: application, object type, attribute name and key length, up to byte 35. The get and
// put forms then append a conversion block, while move and delete end there at 36 bytes.
Inst attr(uint16_t opcode, std::size_t len, std::string_view ap, std::string_view type, std::string_view name,
          uint32_t key_len) {
    return Inst(opcode, len).text(4, ap, 3).text(7, type, 8).text(15, name, 14).u32(32, key_len);
}

}  // namespace

// Offset 8 is skipped because the assembler writes the code reference there; SCAN_TST leaves
// offset 4 for the same reason.
Inst SCAN(uint32_t file, uint32_t own_pos) { return Inst(580, 16).u32(4, file).u32(12, own_pos); }
Inst SCAN_TST(uint32_t len) { return Inst(140, 12).u32(8, len); }
Inst SELECT(uint32_t file, uint16_t kf_len, uint16_t kf_off, uint8_t key_no, std::string_view kf_name) {
    return Inst(582, 36).u32(4, file).u16(8, kf_len).u16(10, kf_off).u8(12, key_no).text(13, kf_name, 22);
}
Inst USE_CC(uint32_t file, uint32_t loop) { return Inst(456, 12).u32(4, file).u32(8, loop); }
Inst GETATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len,
             const std::vector<uint8_t>& blk) {
    // The block is written at its own size, with no cutting or padding, so the caller must pass
    // all 200 bytes: 36 + 200 = 236.
    return attr(190, 236, ap, type, name, key_len).bytes(36, blk.data(), blk.size());
}
Inst PUTATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len,
             const std::vector<uint8_t>& blk) {
    return attr(192, 236, ap, type, name, key_len).bytes(36, blk.data(), blk.size());
}
Inst MOVEATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len) {
    return attr(254, 36, ap, type, name, key_len);
}
Inst DELATTR(std::string_view ap, std::string_view type, std::string_view name, uint32_t key_len) {
    return attr(198, 36, ap, type, name, key_len);
}
Inst COMMIT() { return Inst(86, 4); }
Inst SAVEPOINT() { return Inst(90, 4); }
Inst ROLLBACK(uint8_t all) { return Inst(88, 6).u8(4, all); }

}  // namespace iiasm
