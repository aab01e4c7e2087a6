// Encoders of the call instructions: PASS, CALL, RUN, RCV (RECEIVE) and
// INVOC.
#pragma once

#include <cstdint>
#include <string_view>

#include "tests/interp/iiasm.h"

namespace iiasm {

// A reference that names nothing (low half 0xFFFF).
constexpr uint32_t NO_REF = 0x0000FFFF;

// PASS (26), length 632; bytes 4 to 631 are the argument entry: 4 value
// length (u32); 12 kind (u8); 13 by-reference flag; 16 to 619 the element
// description, its element type at 318; 612 value reference (u32) with
// its kind byte at 616; 628 frame-marker flag (0).  The value is register 1.
Inst PASS(uint8_t kind, uint8_t elem_type, uint32_t value_len, bool by_ref, uint32_t value_ref = NO_REF,
          uint8_t ref_kind = 0);
// CALL (6), length 16: 4 truth shift (u32); 8 resident flag byte; 12 length
// of the reference text (u32), which is in register 1.
Inst CALL(uint32_t shift, uint8_t resident, uint32_t text_len);
// RUN (32), length 16: 4 truth shift (u32); 10 severity byte; 12 length of
// the command text (u32), which is in register 1.
Inst RUN(uint32_t shift, uint8_t severity, uint32_t text_len);
// RCV (28), length 620: 4 receiving length (u16); 6 element type (u8); 8
// truth shift (u32); 12 to 615 the element description (its element type
// at 314); 608 value reference (u32) with its kind at 612; 616 take flag.
// The receiving field is register 1.
Inst RCV(uint16_t len, uint8_t elem_type, uint32_t shift, uint32_t value_ref = NO_REF, uint8_t ref_kind = 0,
         uint8_t take = 1);
// INVOC (40), length 52: 4 truth shift (u32); 8 process type; 9 application
// id (3); 12 process name (30); 42 window flag byte; 43 successor byte; 44
// severity byte.
Inst INVOC(uint32_t shift, uint8_t ptype, std::string_view ap, std::string_view name, uint8_t window,
           uint8_t successor, uint8_t severity);

}  // namespace iiasm
