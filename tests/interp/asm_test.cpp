// Encoders of the test instructions.
#include "tests/interp/asm_test.h"

namespace iiasm {

// Builds the test instructions, most of which hold a truth-flag shift at offset 4, then lengths
// and single-byte codes. The date comparison and the verification are the larger ones: the first
// varies in length with its two masks and uses a helper to write one descriptor per operand, and
// the second fills a fixed record from a struct. No state is kept between calls.
Inst CHK_TF(uint32_t shift, uint8_t is_or) { return Inst(500, 16).u32(4, 0).u32(8, shift).u8(12, is_or); }

Inst IF_STR_EQ(uint32_t shift, uint16_t len, uint8_t op, uint8_t mode) {
    return Inst(504, 12).u32(4, shift).u16(8, len).u8(10, op).u8(11, mode);
}

Inst IF_STR_REST(uint32_t shift, uint16_t rest, uint16_t common, uint8_t op, uint8_t longer, uint8_t mode) {
    return Inst(506, 16).u32(4, shift).u16(8, rest).u16(10, common).u8(12, op).u8(13, longer).u8(14, mode);
}

Inst IF_STR_JUST(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t op, uint8_t mode) {
    return Inst(498, 16).u32(4, shift).u16(8, len1).u16(10, len2).u8(12, op).u8(13, mode);
}

Inst IF_IN(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t mode) {
    return Inst(502, 16).u32(4, shift).u16(8, len1).u16(10, len2).u8(12, mode);
}

Inst IF_EX(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t mode) {
    return Inst(512, 16).u32(4, shift).u16(8, len1).u16(10, len2).u8(12, mode);
}

Inst IF_BIN(uint32_t shift, uint8_t op, uint8_t combo, uint8_t mode, uint8_t right_scale, uint8_t left_scale) {
    return Inst(508, 16).u32(4, shift).u8(8, op).u8(9, combo).u8(10, mode).u8(11, right_scale).u8(12, left_scale);
}

Inst IF_PD(uint32_t shift, uint16_t len1, uint16_t len2, uint8_t op, uint8_t mode) {
    return Inst(510, 16).u32(4, shift).u16(8, len1).u16(10, len2).u8(12, op).u8(13, mode);
}

// The 32-byte date descriptor: 0 field length, 4 data slot, 8 mask length,
// 12 mask slot, 16 standard date, 24 high part, 25 low part, 26 storage
// type, 27 day-of-year flag, 28 24-hour flag, 29 entry flag and 30 display
// flag (both cleared).
void put_dat_desc(Inst& i, std::size_t at, const DatOpnd& d) {
    // Offsets are relative to `at`, so the same code serves both operands. The standard date at 16
    // to 23 is not written here, and only the length of the mask is recorded, not its text.
    i.u16(at, d.len)
        .u32(at + 4, 0)
        .u32(at + 8, static_cast<uint32_t>(d.mask.size()))
        .u32(at + 12, 0)
        .u8(at + 24, d.hi)
        .u8(at + 25, d.lo)
        .u8(at + 26, d.stype)
        .u8(at + 27, d.doy)
        .u8(at + 28, d.h24)
        .u8(at + 29, 0)
        .u8(at + 30, 0)
        .u8(at + 31, 0);
}

Inst IF_DAT(uint32_t shift, uint8_t first, uint8_t count, uint8_t op, uint8_t mode, const DatOpnd& a,
            const DatOpnd& b) {
    // The 80 is 16 bytes of front part plus two 32-byte descriptors, and 3 more bytes follow the
    // masks. Masks of 8 and 10 characters give 80 + 18 + 3 = 101.
    const std::size_t len = 80 + a.mask.size() + b.mask.size() + 3;
    Inst i(516, len);
    i.u32(4, shift).u16(8, static_cast<uint16_t>(len)).u8(10, first).u8(11, count).u8(12, op).u8(13, mode);
    put_dat_desc(i, 16, a);
    put_dat_desc(i, 48, b);
    // The masks are stored in the opposite order to the descriptors, b before a. With 10
    // characters in b, its mask fills bytes 80 to 89 and a's starts at 90.
    i.bytes(80, b.mask.data(), b.mask.size());
    i.bytes(80 + b.mask.size(), a.mask.data(), a.mask.size());
    return i;
}

Inst VFY(const VfyOpnd& v) {
    Inst i(48, 136);
    i.u32(4, v.shift).u16(8, v.len).u8(10, v.token_flag).u8(11, v.type);
    // The token kind is written only along with an application or a name; if both are empty, it is
    // ignored.
    if (!v.tok_ap.empty() || !v.tok_name.empty()) {
        i.text(12, v.tok_ap, 3).u8(15, v.tok_kind).text(16, v.tok_name, 22);
    }
    i.u16(38, 0).u8(40, v.severity).u8(41, v.b41).u8(42, v.b42).u8(43, v.dict);
    // The name is cut at 30 bytes, ending at 73 at the latest, so it can't run into the mask at
    // 75.
    i.bytes(44, v.name.data(), v.name.size() > 30 ? 30 : v.name.size());
    if (!v.mask.empty())
        i.text(75, v.mask, 60);
    return i;
}

}  // namespace iiasm
