// Encoders of the file instructions.  File and read-loop operands are the
// data-area indices of the file area and the read-loop area; code
// references are written by the assembler (Asm::emit with the operand
// offset and a label).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/interp/iiasm.h"

namespace iiasm {

// A field map: {offset in the record, length} per field, without the {0, 0}
// terminator that the encoders add.
using FieldMap = std::vector<std::pair<uint16_t, uint16_t>>;

// A segment of a BEG AT / END AT key: offset in operand register 1, length.
struct KeySeg {
    uint16_t offset;
    uint16_t length;
};

// IF_EXIST (578), 16: 4 truth shift; 8 file; 12 failure mode; 13 undefined-file flag.
Inst IF_EXIST(uint32_t shift, uint32_t file, uint8_t mode, uint8_t undefined = 0);
// CREATE (570), 16: 4 shift; 8 file; 12 share option; 13 failure mode; 14 memory option.
Inst CREATE(uint32_t shift, uint32_t file, uint8_t share, uint8_t mode, uint8_t memory = ' ');
// SCRATCH (572), 16: 4 shift; 8 file; 12 failure mode; 13 memory option.
Inst SCRATCH(uint32_t shift, uint32_t file, uint8_t mode, uint8_t memory = ' ');
// OPEN (574), 20: 4 shift; 8 file; 12 path file (0 none); 16 share option; 17 failure mode; 18 memory option.
Inst OPEN(uint32_t shift, uint32_t file, uint8_t share, uint8_t mode, uint8_t memory = '0', uint32_t path = 0);
// CLOSE (576), 12: 4 file; 8 close option.
Inst CLOSE(uint32_t file, uint8_t option = '1');
// WRITE (564), REWRITE (566), 24 + n: 4 shift; 8 file; 12 failure mode; 16 map size; 20 map.
Inst WRITE(uint32_t shift, uint32_t file, uint8_t mode, const FieldMap& map = {});
Inst REWRITE(uint32_t shift, uint32_t file, uint8_t mode, const FieldMap& map = {});
// DELETE (568), 8: 4 file.
Inst DELETE(uint32_t file);
// READ (562), 36 + n: 4 shift; 8 file; 12 key-field length; 14 key-field
// offset; 16 key number; 17 key-field element type; 20 access flags; 24
// failure mode; 28 map size; 32 map.
Inst READ(uint32_t shift, uint32_t file, uint8_t key_no, uint32_t flags, uint8_t mode, uint16_t kf_len = 0,
          uint16_t kf_off = 0, uint8_t kf_type = 0, const FieldMap& map = {});
// READNEXT (554), 40 + n: 4 shift; 8 file; 12 read loop; 16 key-field
// length; 18 key-field offset; 20 key option; 21 key number; 24 access
// flags; 28 failure mode; 32 map size; 36 map.
Inst READNEXT(uint32_t shift, uint32_t file, uint8_t key_no, uint32_t flags, uint8_t mode, uint32_t loop = 0,
              uint16_t kf_len = 0, uint16_t kf_off = 0, const FieldMap& map = {});
// BEG_AT (550), END_AT (552), 20 + 8k: 4 file; 8 key length; 12 mode; 16
// segment count; 17 single-value flag; 18 segments {u16 0, u16 offset, u16
// length, u16 0}.
Inst BEG_AT(uint32_t file, uint16_t key_len, uint32_t flags, const std::vector<KeySeg>& segs, uint8_t single = 0);
Inst END_AT(uint32_t file, uint16_t key_len, uint32_t mode, const std::vector<KeySeg>& segs, uint8_t single = 0);
// BEG_READ_START (556), 28 + n: 4 file; 8 read loop; 12 key-field length;
// 14 key-field offset; 16 key number; 20 map size; 24 map.
Inst BEG_READ_START(uint32_t file, uint32_t loop, uint8_t key_no, uint16_t kf_len = 0, uint16_t kf_off = 0,
                    const FieldMap& map = {});
// BEG_READ (558), 28 + n: 4 file; 8 read loop; 12 code reference after
// END_READ; 16 access flags; 20 map size; 24 map.
Inst BEG_READ(uint32_t file, uint32_t loop, uint32_t flags, const FieldMap& map = {});
// END_READ (560), 16 + n: 4 read loop; 8 map size; 12 map.
Inst END_READ(uint32_t loop, const FieldMap& map = {});

}  // namespace iiasm
