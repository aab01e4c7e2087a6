// Byte-layout helpers: the size check of record tables and the stored
// images walked from one member list.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace {

// Checks the bounds test for record fields and the copying of a struct to and from a fixed byte
// image. A single member list, block_image, drives both store_members and load_members, so a wrong
// offset there affects both directions. To catch that, the store test compares against bytes
// written out by hand, and the load test starts from such bytes before storing them again.
TEST(RecordTable, FieldsFitTheirRecord) {
    struct Row {
        const char* name;
        std::size_t size;
        Field f;
        bool fits;
    } rows[] = {
        {"first byte", 10, {0, 1}, true},
        {"ends at the end", 10, {6, 4}, true},
        {"whole record", 10, {0, 10}, true},
        {"one byte past the end", 10, {7, 4}, false},
        {"starts at the end", 10, {10, 1}, false},
        {"starts past the end", 10, {11, 1}, false},
        {"no width", 10, {3, 0}, false},
        {"width that wraps", 10, {2, SIZE_MAX}, false},
    };
    // A field fits when it has a width and its end is not past the record: offset 6 with width 4
    // ends at 10 and fits, offset 7 ends at 11 and does not. In the last row 2 + SIZE_MAX wraps to
    // 1, so a plain sum compared with the size would wrongly accept it.
    for (const Row& r : rows)
        EXPECT_EQ(fields_fit(r.size, {r.f}), r.fits) << r.name;
    EXPECT_TRUE(fields_fit(8, {u8_at(0), u16_at(1), u32_at(4)}));
    EXPECT_FALSE(fields_fit(8, {u8_at(0), u32_at(5)})) << "one field past the end spoils the table";
    EXPECT_TRUE(fields_fit(8, {bytes_at(2, 6)}));
}

// Mixes widths, signed and unsigned members and arrays; host has no entry in block_image, so
// neither copy may touch it.
struct Block {
    uint8_t a = 0;
    uint16_t b = 0;
    int16_t c = 0;
    uint32_t d = 0;
    char text[3] = {};
    uint32_t pair[2] = {};
    int32_t e = 0;
    uint8_t* host = nullptr;  // never stored
};

// The image leaves byte 1 as a gap and orders the fields unlike the struct.
constexpr MemberField<Block> block_image[] = {
    member_at<&Block::a>(0),
    member_at<&Block::d>(2),
    member_at<&Block::b>(6),
    member_at<&Block::c>(8),
    member_at<&Block::text>(10),
    member_at<&Block::pair>(13),
    member_at<&Block::e>(21),
};
// The last member, e, starts at 21 and is 4 bytes wide, so the image ends at 25.
constexpr std::size_t BLOCK_SIZE = 25;
static_assert(members_fit(BLOCK_SIZE, block_image));
static_assert(!members_fit(BLOCK_SIZE - 1, block_image));

TEST(StoredImage, StoreWritesEachMemberLittleEndianAtItsOffset) {
    Block s;
    s.a = 0x11;
    s.b = 0x2233;
    s.c = -2;
    s.d = 0x44556677;
    std::memcpy(s.text, "XyZ", 3);
    s.pair[0] = 0x01020304;
    s.pair[1] = 0xA0B0C0D0;
    s.e = -1;
    uint8_t host_byte = 0;
    s.host = &host_byte;
    // The extra byte and the 0xEE fill reveal a write into the gap or past the image.
    std::vector<uint8_t> rec(BLOCK_SIZE + 1, 0xEE);
    store_members<block_image>(s, rec.data());
    const std::vector<uint8_t> want = {0x11, 0xEE, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0xFE, 0xFF, 'X', 'y', 'Z',
                                       0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE};
    EXPECT_EQ(rec, want) << "the gap and the byte after the image stay untouched";
}

TEST(StoredImage, LoadReadsBackWhatStoreWrote) {
    const uint8_t rec[BLOCK_SIZE] = {0x80, 0x00, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x80, 'a', 'b', 'c',
                                     0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF};
    Block s;
    uint8_t host_byte = 0;
    // Set to a real address so that a load which cleared or overwrote it would be noticed.
    s.host = &host_byte;
    load_members<block_image>(rec, s);
    EXPECT_EQ(s.a, 0x80);
    EXPECT_EQ(s.d, 0x12345678u);
    EXPECT_EQ(s.b, 0xABCD);
    EXPECT_EQ(s.c, -32768);
    EXPECT_EQ(std::string(s.text, 3), "abc");
    EXPECT_EQ(s.pair[0], 1u);
    EXPECT_EQ(s.pair[1], 0x7FFFFFFFu);
    EXPECT_EQ(s.e, -2);
    EXPECT_EQ(s.host, &host_byte) << "a host pointer is not part of the image";
    uint8_t again[BLOCK_SIZE];
    std::memset(again, 0, sizeof again);
    store_members<block_image>(s, again);
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
        // Byte 1 is the gap: store never writes it, so its value comes from the memset and not
        // from the image.
        if (i != 1) {
            EXPECT_EQ(again[i], rec[i]) << "byte " << i;
        }
    }
}

}  // namespace
