// Stored images of the descriptors: fdb, kdb and sdb byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"

namespace {

// The character fields are filled without a terminating zero, so the caller gives the width and
// the comparison covers exactly that many bytes.
std::string field(const char* p, std::size_t n) { return std::string(p, n); }

// "0a1b..." -> bytes.
std::vector<uint8_t> hex(const std::string& h) {
    std::vector<uint8_t> v;
    // Two digits make one byte: "0a1b" gives 0x0a at i = 0 and 0x1b at i = 2. The bound i + 1
    // keeps each pair inside the text, so an empty string gives no bytes and an odd last digit is
    // dropped.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

// The first offset where two byte areas differ, or -1.
long first_diff(const uint8_t* a, const uint8_t* b, std::size_t n) {
    // Stopping at the first mismatch gives a failed check an offset that can be looked up in the
    // table of SAMPLE_FDB_HEX.
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Stored images.
// ---------------------------------------------------------------------------

kdb dummy_keys[1];
// Only the address matters: it makes the request pointer in sample_fdb non-null, while the
// expected image has 0 in its place. dummy_keys does the same for the key table.
arb dummy_req;

fdb sample_fdb() {
    fdb f;
    // Four different bytes make the byte order visible: the image holds the low byte first, 01 02
    // 03 04.
    f.scope = 0x04030201;
    std::memcpy(f.ap, "ABC", 3);
    std::memcpy(f.ver, "12", 2);
    std::memcpy(f.name, "NAME5678", 8);
    std::memcpy(f.db, "DBX", 3);
    std::memcpy(f.src_ap, "SRC", 3);
    std::memcpy(f.src_ver, "34", 2);
    f.path_type = 5;
    std::memcpy(f.spare, " *", 2);
    f.keys = dummy_keys;
    // A value to be stored, not the size of dummy_keys, which has one element.
    f.key_count = 3;
    f.hint = 0x0A0B0C0D;
    f.rec_len = 0x1234;
    f.var_len = 1;
    f.format = 0x77;
    f.kind = 2;
    f.org = 3;
    f.access = 0x0F;
    f.share = 0x0E;
    f.open_flags = 0x00020880;
    f.stamp[0] = 0x11223344;
    f.stamp[1] = 0x55667788;
    f.req = &dummy_req;
    // 200340 is 0x00030E94, so the image holds 94 0e 03 00.
    f.status = 200340;
    f.detail = 0xDEADBEEF;
    return f;
}

// The offsets are decimal and each is the sum of the widths before it; the last word starts at 68,
// which makes 72 bytes. A changed field width moves every later offset.
const std::string SAMPLE_FDB_HEX =
    "01020304"          // 0 scope
    "414243"            // 4 application
    "3132"              // 7 version
    "4e414d4535363738"  // 9 name
    "444258"            // 17 database
    "535243"            // 20 source application
    "3334"              // 23 source version
    "05"                // 25 path type
    "202a"              // 26 spare
    "00000000"          // 28 key table (a pointer: 0)
    "03000000"          // 32 key count, 3 bytes 0
    "0d0c0b0a"          // 36 creation hint
    "3412"              // 40 record length
    "01"                // 42 variable length
    "77"                // 43 format
    "02"                // 44 kind
    "03"                // 45 organisation
    "0f"                // 46 access mode
    "0e"                // 47 share mode
    "80080200"          // 48 open flags
    "44332211"          // 52 structure stamp
    "88776655"          // 56
    "00000000"          // 60 access request (a pointer: 0)
    "940e0300"          // 64 status 200340
    "efbeadde";         // 68 detail status

TEST(StoredImageTest, FdbImageByteByByte) {
    std::vector<uint8_t> want = hex(SAMPLE_FDB_HEX);
    // This must stop the test on a mismatch, because first_diff below reads fdb_rec::size bytes
    // from want without checking its length.
    ASSERT_EQ(want.size(), fdb_rec::size);
    uint8_t rec[fdb_rec::size + 4];
    // 0xEE occurs nowhere in the expected image, so a byte that fdb_store leaves unwritten shows
    // up as a difference, including the three zero bytes after the key count.
    std::memset(rec, 0xEE, sizeof rec);
    fdb_store(sample_fdb(), rec);
    EXPECT_EQ(first_diff(rec, want.data(), fdb_rec::size), -1);
    EXPECT_EQ(rec[fdb_rec::size], 0xEE) << "nothing written past the image";
}

TEST(StoredImageTest, FdbImageLoadsBack) {
    std::vector<uint8_t> img = hex(SAMPLE_FDB_HEX);
    img[29] = 0x55;  // a stored key table word is never taken for an address
    // Offset 61 lies in the access request word, bytes 60 to 63, so that pointer word is nonzero
    // in the image too.
    img[61] = 0x55;
    fdb f;
    // Both pointers start non-null, so finding nullptr afterwards proves that fdb_load clears them
    // and does not merely leave them alone.
    f.keys = dummy_keys;
    f.req = &dummy_req;
    fdb_load(img.data(), f);
    fdb want = sample_fdb();
    EXPECT_EQ(f.keys, nullptr);
    EXPECT_EQ(f.req, nullptr);
    EXPECT_EQ(f.scope, want.scope);
    EXPECT_EQ(field(f.ap, 3), "ABC");
    EXPECT_EQ(field(f.ver, 2), "12");
    EXPECT_EQ(field(f.name, 8), "NAME5678");
    EXPECT_EQ(field(f.db, 3), "DBX");
    EXPECT_EQ(field(f.src_ap, 3), "SRC");
    EXPECT_EQ(field(f.src_ver, 2), "34");
    EXPECT_EQ(f.path_type, 5);
    EXPECT_EQ(field(f.spare, 2), " *");
    // The count is loaded although the key table pointer is null, so a loaded block needs its
    // table attached before anyone walks key_count entries.
    EXPECT_EQ(f.key_count, 3);
    EXPECT_EQ(f.hint, want.hint);
    EXPECT_EQ(f.rec_len, want.rec_len);
    EXPECT_EQ(f.var_len, 1);
    EXPECT_EQ(f.format, 0x77);
    EXPECT_EQ(f.kind, 2);
    EXPECT_EQ(f.org, 3);
    EXPECT_EQ(f.access, 0x0F);
    EXPECT_EQ(f.share, 0x0E);
    EXPECT_EQ(f.open_flags, want.open_flags);
    EXPECT_EQ(f.stamp[0], want.stamp[0]);
    EXPECT_EQ(f.stamp[1], want.stamp[1]);
    EXPECT_EQ(f.status, 200340u);
    EXPECT_EQ(f.detail, 0xDEADBEEFu);
    uint8_t again[fdb_rec::size];
    fdb_store(f, again);
    // The comparison uses the original image, not the altered img: the 0x55 bytes must be gone,
    // since both pointer words are stored as 0 again.
    EXPECT_EQ(first_diff(again, hex(SAMPLE_FDB_HEX).data(), fdb_rec::size), -1) << "store after load";
}

TEST(StoredImageTest, IdentityIsTheFirst28Bytes) {
    std::vector<uint8_t> img = hex(SAMPLE_FDB_HEX);
    uint8_t id[FDB_IDENT_LEN + 2];
    std::memset(id, 0xEE, sizeof id);
    const fdb sample = sample_fdb();
    fdb_ident(&sample, id);
    // The identity runs from the scope to the spare bytes, offsets 0 to 27, and ends just before
    // the key table word at 28.
    EXPECT_EQ(first_diff(id, img.data(), FDB_IDENT_LEN), -1);
    EXPECT_EQ(id[FDB_IDENT_LEN], 0xEE) << "28 bytes only";

    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 321, 0, nullptr, 0);
    // The whole image is passed, with record length 0x1234 at offset 40. If more than the identity
    // were copied, the 321 set above would be lost.
    fdb_set_ident(&f, img.data());
    EXPECT_EQ(f.scope, 0x04030201u);
    EXPECT_EQ(field(f.ap, 3), "ABC");
    EXPECT_EQ(field(f.name, 8), "NAME5678");
    EXPECT_EQ(field(f.db, 3), "DBX");
    EXPECT_EQ(field(f.src_ver, 2), "34");
    EXPECT_EQ(f.path_type, 5);
    EXPECT_EQ(field(f.spare, 2), " *");
    EXPECT_EQ(f.rec_len, 321) << "the rest of the block stays";
    EXPECT_EQ(f.org, FDB_ORG_SEQUENTIAL);
}

TEST(StoredImageTest, KdbImageByteByByte) {
    kdb k;
    k.key_no = 2;
    k.order = '+';
    k.length = 0x21;
    k.flags = 0x09;
    k.seg_count = 4;
    sdb segs[4];
    k.segs = segs;
    // One byte each for key number, order '+' (2b), length, flags and segment count, then three
    // zero bytes, then the segment pointer as a zero word at offset 8: 12 bytes in all.
    std::vector<uint8_t> want = hex("022b210904000000" "00000000");
    ASSERT_EQ(want.size(), kdb_rec::size);
    uint8_t rec[kdb_rec::size + 1];
    std::memset(rec, 0xEE, sizeof rec);
    kdb_store(k, rec);
    EXPECT_EQ(first_diff(rec, want.data(), kdb_rec::size), -1);
    EXPECT_EQ(rec[kdb_rec::size], 0xEE);

    // This has to follow the comparison above, because want now turns from the expected result
    // into the input of kdb_load. Offset 9 lies inside the segment word.
    want[9] = 0x77;  // a stored segment word
    kdb back;
    // Non-null beforehand, so that the nullptr check below shows the pointer being cleared while
    // seg_count keeps its 4.
    back.segs = segs;
    kdb_load(want.data(), back);
    EXPECT_EQ(back.key_no, 2);
    EXPECT_EQ(back.order, '+');
    EXPECT_EQ(back.length, 0x21);
    EXPECT_EQ(back.flags, 0x09);
    EXPECT_EQ(back.seg_count, 4);
    EXPECT_EQ(back.segs, nullptr);
}

TEST(StoredImageTest, SdbImageByteByByte) {
    sdb s;
    s.field_no = 0x0102;
    s.offset = 0x0304;
    s.length = 0x0506;
    s.type = 8;
    s.order = '-';
    // Three 16-bit values, low byte first (0x0102 becomes 02 01), then type 08 and '-' as 2d: 8
    // bytes without filler. The length is split across the two literals, which the compiler joins.
    std::vector<uint8_t> want = hex("0201040306" "05082d");
    ASSERT_EQ(want.size(), sdb_rec::size);
    uint8_t rec[sdb_rec::size + 1];
    std::memset(rec, 0xEE, sizeof rec);
    sdb_store(s, rec);
    EXPECT_EQ(first_diff(rec, want.data(), sdb_rec::size), -1);
    EXPECT_EQ(rec[sdb_rec::size], 0xEE);
    sdb back;
    // There is no pointer word in this image, so it is loaded back unaltered.
    sdb_load(want.data(), back);
    EXPECT_EQ(back.field_no, 0x0102);
    EXPECT_EQ(back.offset, 0x0304);
    EXPECT_EQ(back.length, 0x0506);
    EXPECT_EQ(back.type, 8);
    EXPECT_EQ(back.order, '-');
}

}  // namespace
