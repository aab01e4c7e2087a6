// Encoders of the file instructions, from their operand table.
#include "tests/interp/asm_file.h"

namespace iiasm {

namespace {

// An instruction of `fixed` bytes plus a field map whose u16 size lies at
// `size_off` and whose pairs start at `map_off`.
Inst with_map(uint16_t opcode, std::size_t fixed, std::size_t size_off, std::size_t map_off, const FieldMap& map) {
    // The stored size counts the pairs alone, 4 bytes each. The terminator's 4 bytes are already
    // part of `fixed`: WRITE with two fields has size 8 and length 24 + 8 = 32, its pairs in bytes
    // 20 to 27 and the terminator in 28 to 31. An empty map leaves just the terminator.
    const std::size_t n = 4 * map.size();
    Inst i(opcode, fixed + n);
    i.u16(size_off, static_cast<uint16_t>(n));
    for (std::size_t k = 0; k < map.size(); ++k)
        i.u16(map_off + 4 * k, map[k].first).u16(map_off + 4 * k + 2, map[k].second);
    return i;  // the {0, 0} terminator is the zero fill
}

// Builds both ends of a key range; the two instructions differ only in opcode. The segment count
// is a single byte, so at most 255 segments can be described.
Inst range(uint16_t opcode, uint32_t file, uint16_t key_len, uint32_t mode, const std::vector<KeySeg>& segs,
           uint8_t single) {
    Inst i(opcode, 20 + 8 * segs.size());
    i.u32(4, file).u16(8, key_len).u32(12, mode).u8(16, static_cast<uint8_t>(segs.size())).u8(17, single);
    // Each segment takes 8 bytes from 18 on, and its first and last u16 stay unwritten. Two
    // segments put their offsets at 20 and 28 and their lengths at 22 and 30, in 36 bytes.
    for (std::size_t k = 0; k < segs.size(); ++k)
        i.u16(18 + 8 * k + 2, segs[k].offset).u16(18 + 8 * k + 4, segs[k].length);
    return i;
}

}  // namespace

Inst IF_EXIST(uint32_t shift, uint32_t file, uint8_t mode, uint8_t undefined) {
    return Inst(578, 16).u32(4, shift).u32(8, file).u8(12, mode).u8(13, undefined);
}
Inst CREATE(uint32_t shift, uint32_t file, uint8_t share, uint8_t mode, uint8_t memory) {
    return Inst(570, 16).u32(4, shift).u32(8, file).u8(12, share).u8(13, mode).u8(14, memory);
}
Inst SCRATCH(uint32_t shift, uint32_t file, uint8_t mode, uint8_t memory) {
    return Inst(572, 16).u32(4, shift).u32(8, file).u8(12, mode).u8(13, memory);
}
// The path file at 12 moves share, mode and memory option to 16 to 18, where CREATE has them at 12
// to 14.
Inst OPEN(uint32_t shift, uint32_t file, uint8_t share, uint8_t mode, uint8_t memory, uint32_t path) {
    return Inst(574, 20).u32(4, shift).u32(8, file).u32(12, path).u8(16, share).u8(17, mode).u8(18, memory);
}
Inst CLOSE(uint32_t file, uint8_t option) { return Inst(576, 12).u32(4, file).u8(8, option); }
Inst WRITE(uint32_t shift, uint32_t file, uint8_t mode, const FieldMap& map) {
    // The map is laid down first and the operands added to the result; they all lie below the size
    // field at 16, so neither overwrites the other.
    return with_map(564, 24, 16, 20, map).u32(4, shift).u32(8, file).u8(12, mode);
}
Inst REWRITE(uint32_t shift, uint32_t file, uint8_t mode, const FieldMap& map) {
    return with_map(566, 24, 16, 20, map).u32(4, shift).u32(8, file).u8(12, mode);
}
Inst DELETE(uint32_t file) { return Inst(568, 8).u32(4, file); }
Inst READ(uint32_t shift, uint32_t file, uint8_t key_no, uint32_t flags, uint8_t mode, uint16_t kf_len,
          uint16_t kf_off, uint8_t kf_type, const FieldMap& map) {
    return with_map(562, 36, 28, 32, map)
        .u32(4, shift)
        .u32(8, file)
        .u16(12, kf_len)
        .u16(14, kf_off)
        .u8(16, key_no)
        .u8(17, kf_type)
        .u32(20, flags)
        .u8(24, mode);
}
// The key option is not a parameter but follows from the key-field length: 4 gives the character
// '0', and 0 gives '1'. Unlike READ, there is no key-field type.
Inst READNEXT(uint32_t shift, uint32_t file, uint8_t key_no, uint32_t flags, uint8_t mode, uint32_t loop,
              uint16_t kf_len, uint16_t kf_off, const FieldMap& map) {
    return with_map(554, 40, 32, 36, map)
        .u32(4, shift)
        .u32(8, file)
        .u32(12, loop)
        .u16(16, kf_len)
        .u16(18, kf_off)
        .u8(20, kf_len != 0 ? '0' : '1')
        .u8(21, key_no)
        .u32(24, flags)
        .u8(28, mode);
}
Inst BEG_AT(uint32_t file, uint16_t key_len, uint32_t flags, const std::vector<KeySeg>& segs, uint8_t single) {
    return range(550, file, key_len, flags, segs, single);
}
Inst END_AT(uint32_t file, uint16_t key_len, uint32_t mode, const std::vector<KeySeg>& segs, uint8_t single) {
    return range(552, file, key_len, mode, segs, single);
}
Inst BEG_READ_START(uint32_t file, uint32_t loop, uint8_t key_no, uint16_t kf_len, uint16_t kf_off,
                    const FieldMap& map) {
    return with_map(556, 28, 20, 24, map).u32(4, file).u32(8, loop).u16(12, kf_len).u16(14, kf_off).u8(16, key_no);
}
// Bytes 12 to 15 are skipped on purpose: the code reference there is written by the assembler from
// a label.
Inst BEG_READ(uint32_t file, uint32_t loop, uint32_t flags, const FieldMap& map) {
    return with_map(558, 28, 20, 24, map).u32(4, file).u32(8, loop).u32(16, flags);
}
// The loop area is the only operand before the map, so the size is already at 8.
Inst END_READ(uint32_t loop, const FieldMap& map) { return with_map(560, 16, 8, 12, map).u32(4, loop); }

}  // namespace iiasm
