// The record file NAME.dat: byte layouts, record numbers, allocation and
// reuse of space, the free-list blocks, the upgrade of older formats, and
// what other processes see -- real files in temporary directories, and
// real processes forked from the test, killed or racing each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files/brf.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"

namespace {

using vt::Child;
using vt::dat_hdr_image;
using vt::dat_rec_image;
using vt::poke;
using vt::read_part;
using vt::size_of;
using vt::slots_in_use;

// Version number the in-memory header carries while no header could be read from the file, as
// after creating an empty NAME.dat. The tests use it to tell "not yet initialised" from versions
// 0, 1 and 2.
constexpr uint16_t NO_HDR = 0xFFFF;

// ---------------------------------------------------------------------------
// Bytes of files.
// ---------------------------------------------------------------------------

// An xxd-style listing: 16 bytes a line, a run of zero lines as one "*".
std::string dump(const std::string& d) {
    std::string out;
    bool in_zero = false;
    for (std::size_t off = 0; off < d.size(); off += 16) {
        const std::size_t n = std::min<std::size_t>(16, d.size() - off);
        // Only a full line of 16 zeros may be folded. A shorter last line is printed even when it
        // is all zeros, so the listing still shows the exact end of the file.
        const bool zero = n == 16 && std::all_of(d.begin() + static_cast<long>(off),
                                                 d.begin() + static_cast<long>(off + n), [](char c) { return c == 0; });
        if (zero) {
            // The first zero line of a run prints the star and the following ones print nothing.
            // The offset that starts the next printed line tells how much was skipped.
            if (!in_zero)
                out += "*\n";
            in_zero = true;
            continue;
        }
        in_zero = false;
        char buf[24];
        std::snprintf(buf, sizeof buf, "%04zx:", off);
        out += buf;
        for (std::size_t i = 0; i < n; ++i) {
            // The cast to an unsigned byte matters where char is signed: 0xf0 would otherwise
            // widen to a negative int and print as fffffff0, cut off by the small buffer.
            std::snprintf(buf, sizeof buf, " %02x", static_cast<uint8_t>(d[off + i]));
            out += buf;
        }
        out += "\n";
    }
    return out;
}

std::string hex(const std::string& d) {
    std::string out;
    char buf[4];
    for (char c : d) {
        // The separator depends on whether anything was written yet, so there is no blank at
        // either end and the result compares directly with the byte strings in the tables. The
        // four bytes of buf hold a blank, two digits and the terminator.
        std::snprintf(buf, sizeof buf, out.empty() ? "%02x" : " %02x", static_cast<uint8_t>(c));
        out += buf;
    }
    return out;
}

// Two bytes with the low one first, as the file stores them, for poking into a record header.
std::string le16(uint16_t v) {
    std::string s(2, '\0');
    put_u16(s.data(), 0, v);
    return s;
}
// The four-byte counterpart of le16, used to set the end field of the file header: 538 gives 1a 02
// 00 00.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    put_u32(s.data(), 0, v);
    return s;
}

// Decodes a record header field by field from its byte offsets, so neither the padding of
// brf_rec_header nor the byte order of the machine matters. Nothing checks the bounds: the caller
// makes sure that BRF_REC_HDR bytes follow off.
brf_rec_header rec_at(const std::string& d, std::size_t off) {
    brf_rec_header h;
    h.flags = get_u8(d.data(), off + brf_rec::flags);
    h.age = get_u8(d.data(), off + brf_rec::age);
    h.length = get_u16(d.data(), off + brf_rec::length);
    h.link = get_u32(d.data(), off + brf_rec::link);
    h.number = get_u32(d.data(), off + brf_rec::number);
    return h;
}

// One slot of a free-list block's table, read from the file bytes.
uint32_t chain_head(const std::string& d, std::size_t blk, int slot) {
    // blk is the offset of the block's own record header, so the table starts 12 bytes later. For
    // a block at 576 slot 0 lies at 576 + 12 + 4 = 592, behind the 4-byte link to the next block.
    // A head of 0 means an empty chain.
    return get_u32(d.data(), blk + BRF_REC_HDR + brf_free::heads + 4 * static_cast<std::size_t>(slot));
}
// The record length a slot serves, a signed 16-bit value stored behind all the heads. It outlives
// its chain: a slot that ran empty still shows its old length, so test chain_head, not this, to
// learn whether a slot is in use.
int chain_length(const std::string& d, std::size_t blk, int slot) {
    return get_i16(d.data(), blk + BRF_REC_HDR + brf_free::lengths + 2 * static_cast<std::size_t>(slot));
}
// Offset of the following free-list block, or 0 at the last one. The first block is found through
// the free_list field of the file header.
uint32_t next_block(const std::string& d, std::size_t blk) {
    return get_u32(d.data(), blk + BRF_REC_HDR + brf_free::next);
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd"); d != nullptr) {
        // Reading the directory needs a descriptor of its own, which is listed as well and taken
        // off again below. The names "." and ".." are skipped by their first character.
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        ::closedir(d);
    }
    return n - 1;  // the directory's own descriptor
}

// ---------------------------------------------------------------------------
// Open file pairs.
// ---------------------------------------------------------------------------

// A file pair opened for the test, with one access handle.
using Pair = vt::OpenPair;

// Writes a record's data behind its header.
bool put_data(brf_access* a, int64_t off, const std::string& data) {
    const int slot = a->file->slot;
    // A raw file has no record headers, so its data starts at the record's offset itself. In the
    // other forms it starts 12 bytes further on.
    const int64_t at = brf_is_raw(a->file) ? off : off + static_cast<int64_t>(BRF_REC_HDR);
    // The write goes to the current position, so the seek must come first and must land exactly. A
    // short write counts as a failure too.
    return fd_lseek(slot, at, SEEK_SET) == at &&
           fd_write(slot, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// A record as the record operations add it: allocated with reuse, its data
// written, then committed.  Answers its offset, or -1.
int64_t add(brf_access* a, const std::string& data, brf_rec_header* out = nullptr) {
    brf_rec_header h;
    // The last two arguments are the reuse switch and the keep-header switch. Here space of the
    // same length is taken from a free chain if there is one, and the changed file header is
    // written at once.
    const int64_t off = brf_alloc(a, static_cast<uint32_t>(data.size()), &h, 1, 0);
    if (off < 0 || !put_data(a, off, data))
        return -1;
    if (!brf_is_raw(a->file)) {
        // Only the one flag is cleared, and only after the data is in the file. A process that
        // dies before this point leaves the record marked uncommitted, which is how the upgrade
        // recognises space to reclaim.
        h.flags = static_cast<uint8_t>(h.flags & ~BRF_UNCOMMITTED);
        if (brf_write_rec_hdr(a, off, h) != VS_OK)
            return -1;
    }
    // Copied after the commit, so the caller sees the flags without the uncommitted bit, together
    // with the age, number and link that the allocation chose.
    if (out != nullptr)
        *out = h;
    return off;
}

// The header lock of NAME.dat (byte 0), as the record operations take it.
bool lock_hdr(brf_access* a) {
    // The lock call is given no offset, so the position set just before it is what selects byte 0.
    // Without the seek the lock would land wherever the last read or write ended.
    return fd_lseek(a->file->slot, 0, SEEK_SET) == 0 && lock_region(a->file->slot, 1, 1, LK_REC_HDR) == 1;
}
void unlock_hdr(brf_access* a) {
    // The position has moved with the reads and writes made under the lock, so it must be set to
    // byte 0 again to release the same region.
    if (fd_lseek(a->file->slot, 0, SEEK_SET) == 0)
        lock_region(a->file->slot, 0, 0, LK_REC_HDR);
}

// A new variable-length file without key file, its header written.
std::string new_var_file(const std::string& base) {
    Pair p(base, BRF_CREATE | BRF_NO_KEYS, 0);
    // Opening with create leaves an empty file; it is brf_upgrade that writes the 512-byte header.
    // The answer is a message and not a bool, so that an ASSERT_EQ against "" prints the reason.
    // The pair is closed on return and tests open the file afresh.
    if (!p.ok() || p.status != VS_CREATED || brf_upgrade(p.a) != 1)
        return "cannot create " + base;
    return "";
}

// The records of a variable-length or fixed-length file, walked from 512
// to the end of its header; "" when the walk is sound.
struct Walked {
    // Empty when the walk reached the end. Otherwise recs holds the records found before the
    // damaged place.
    std::string error;
    // Offset and header of each record in file order. In a sound file the index here is also the
    // record number.
    std::vector<std::pair<uint32_t, brf_rec_header>> recs;
};

// Works on the bytes alone and uses none of the functions under test, so a mistake in their own
// walking cannot hide itself here.
Walked walk(const std::string& d) {
    Walked w;
    if (d.size() < BRF_HDR_REGION) {
        w.error = "no header";
        return w;
    }
    const uint32_t end = get_u32(d.data(), brf_hdr::end);
    // Checking the stored end against the real size first keeps all later reads inside the string.
    // Bytes behind the end are allowed and ignored.
    if (end > d.size()) {
        w.error = "end " + std::to_string(end) + " beyond the size " + std::to_string(d.size());
        return w;
    }
    for (std::size_t off = BRF_HDR_REGION; off < end;) {
        if (off + BRF_REC_HDR > end) {
            w.error = "partial header at " + std::to_string(off);
            return w;
        }
        brf_rec_header h = rec_at(d, off);
        // A record takes its length plus 12 bytes of header and 4 of trailer: length 10 at 512
        // puts the trailer at 534 and the next record at 538.
        const std::size_t next = off + h.length + BRF_REC_HDR + BRF_TRAILER;
        // A length of 0 belongs to no valid record, and a record may not reach past the end.
        // Testing this before the trailer is read keeps that read in bounds.
        if (h.length == 0 || next > end) {
            w.error = "bad length " + std::to_string(h.length) + " at " + std::to_string(off);
            return w;
        }
        // The trailer must repeat the length, because walks from the end find the start of a
        // record through it.
        if (get_u32(d.data(), next - BRF_TRAILER) != h.length) {
            w.error = "trailer differs at " + std::to_string(off);
            return w;
        }
        w.recs.emplace_back(static_cast<uint32_t>(off), h);
        off = next;
    }
    return w;
}

class BrfFile : public vt::NativeFilesTest {
protected:
    // Path in the test's temporary directory without a suffix. The open functions take it in this
    // form, and the tests append ".dat" when they look at the file itself.
    std::string base(const std::string& name) const { return dir.file(name); }
};

// ---------------------------------------------------------------------------
// New files and the header.
// ---------------------------------------------------------------------------

TEST_F(BrfFile, ANewFileIsExactlyItsHeaderOnceInitialised) {
    struct Case {
        const char* name;
        int mode;
        uint32_t rec_len;
        std::string header;  // the 16 used bytes
    };
    // The fields are flags, version, record length, free list and end, low byte first. 70000 is
    // 0x11170 and so reads 70 11 01 00, and the end of 512 reads 00 02 00 00. A fixed record
    // length turns the flags from 2 into 3, while a key file changes nothing here.
    const Case cases[] = {
        {"variable", BRF_CREATE | BRF_NO_KEYS, 0, "02 00 02 00 00 00 00 00 00 00 00 00 00 02 00 00"},
        {"variable with key file", BRF_CREATE, 0, "02 00 02 00 00 00 00 00 00 00 00 00 00 02 00 00"},
        {"fixed 100", BRF_CREATE, 100, "03 00 02 00 64 00 00 00 00 00 00 00 00 02 00 00"},
        {"fixed 70000", BRF_CREATE, 70000, "03 00 02 00 70 11 01 00 00 00 00 00 00 02 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable is a reference into the array, so the pointer difference is the row's
        // index and gives each row a file of its own.
        const std::string b = base(std::string("new") + std::to_string(&c - cases));
        {
            Pair p(b, c.mode, c.rec_len);
            ASSERT_TRUE(p.ok());
            EXPECT_EQ(p.status, VS_CREATED);
            // Created, not yet initialised: the layer writes no header on
            // open; the upgrade does.
            EXPECT_EQ(size_of(b + ".dat"), 0u);
            EXPECT_EQ(p.f->hdr.version, NO_HDR);
            ASSERT_EQ(brf_upgrade(p.a), 1);
            EXPECT_EQ(p.a->status, VS_OK);
            EXPECT_EQ(brf_rec_count(p.a), 0);
        }
        const std::string d = vt::read_file(b + ".dat");
        // The file has its full 512 bytes although only 16 are in use, so the first record can be
        // placed at 512 by plain appending.
        ASSERT_EQ(d.size(), BRF_HDR_REGION);
        EXPECT_EQ(hex(d.substr(0, BRF_HDR_USED)), c.header);
        EXPECT_EQ(d.substr(BRF_HDR_USED), std::string(BRF_HDR_REGION - BRF_HDR_USED, '\0'));

        // Opened without the create flag, the pair must take everything from the file. This shows
        // that the header just compared byte by byte is also read back as current.
        Pair again(b, c.mode & ~BRF_CREATE, c.rec_len);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.status, VS_OK);
        EXPECT_EQ(again.f->hdr.version, 2);
        EXPECT_EQ(again.f->hdr.end, BRF_HDR_REGION);
        EXPECT_EQ(again.f->hdr.rec_len, c.rec_len);
        EXPECT_EQ(brf_rec_count(again.a), 0);
    }
}

TEST_F(BrfFile, ARawFileHasNoHeader) {
    const std::string b = base("raw");
    // A fixed record length together with BRF_NO_KEYS is what makes a file raw. The same length
    // with a key file gives a headed file, as the fixed rows of the previous test show.
    Pair p(b, BRF_CREATE | BRF_NO_KEYS, 10);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.status, VS_CREATED);
    EXPECT_TRUE(brf_is_raw(p.f));
    // For a raw file the header operations answer success and do nothing, so callers need not tell
    // the forms apart. The file size of 0 below proves that nothing was written.
    EXPECT_EQ(brf_upgrade(p.a), 1);
    EXPECT_EQ(brf_write_hdr(p.a), VS_OK);
    EXPECT_EQ(brf_read_hdr(p.a), VS_OK);
    EXPECT_EQ(size_of(b + ".dat"), 0u);
    EXPECT_EQ(brf_rec_count(p.a), 0);
}

TEST_F(BrfFile, HeaderReads) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        uint16_t version;
        uint16_t flags;
        uint32_t end;
    };
    // The flag 0x0002 says that the version field counts. The third row stores a 2 there without
    // the flag and must be read as version 0. The two short rows fall back to a new header in
    // memory, with the end at 512, and report VS_BAD_RECORD.
    const Case cases[] = {
        {"current", dat_hdr_image(0x0002, 2, 0, 0, 600), VS_OK, 2, 0x0002, 600},
        {"version 1", dat_hdr_image(0x0002, 1, 0, 0, 700), VS_OK, 1, 0x0002, 700},
        {"no version flag is version 0", dat_hdr_image(0x0000, 2, 0, 0, 800), VS_OK, 0, 0x0000, 800},
        {"short: a new header marked 0xFFFF", std::string(10, 'x'), VS_BAD_RECORD, NO_HDR, 0x0002, 512},
        {"empty", "", VS_BAD_RECORD, NO_HDR, 0x0002, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string b = base("hdr");
        vt::write_file(b + ".dat", c.bytes);
        Pair p(b, BRF_NO_KEYS, 0);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.status, VS_OK) << "the header read leaves the open's status alone";
        // Reading again through the handle makes the outcome visible: the same status must come
        // back as the result and stand in the handle, and it may not be confused with the status
        // of the open.
        EXPECT_EQ(brf_read_hdr(p.a), c.status);
        EXPECT_EQ(p.a->status, c.status);
        EXPECT_EQ(p.f->hdr.version, c.version);
        EXPECT_EQ(p.f->hdr.flags, c.flags);
        EXPECT_EQ(p.f->hdr.end, c.end);
    }
}

TEST_F(BrfFile, TheHeaderIsWrittenAsSixteenBytesAndZeros) {
    const std::string b = base("hw");
    std::string junk = dat_hdr_image(0x0002, 2, 0, 0, 512);
    // The unused 496 bytes start out as junk, so the zeros found at the end prove that the write
    // covers the whole region and not just the 16 bytes in use.
    std::fill(junk.begin() + BRF_HDR_USED, junk.end(), '\x5a');
    vt::write_file(b + ".dat", junk);
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    // All eight bytes of the two values differ, so a swapped field or a wrong byte order shows:
    // 0x01020304 must appear as 04 03 02 01.
    p.f->hdr.free_list = 0x01020304;
    p.f->hdr.end = 0x0a0b0c0d;
    ASSERT_EQ(brf_write_hdr(p.a), VS_OK);
    const std::string d = vt::read_file(b + ".dat");
    ASSERT_EQ(d.size(), BRF_HDR_REGION);
    EXPECT_EQ(hex(d.substr(0, BRF_HDR_USED)), "02 00 02 00 00 00 00 00 04 03 02 01 0d 0c 0b 0a");
    EXPECT_EQ(d.substr(BRF_HDR_USED), std::string(BRF_HDR_REGION - BRF_HDR_USED, '\0'));
}

// ---------------------------------------------------------------------------
// Allocation, freeing and reuse.
// ---------------------------------------------------------------------------

TEST_F(BrfFile, AllocatingAtTheEndGrowsTheFileByTheLengthAndSixteen) {
    const std::string b = base("grow");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    // 1 and 32767 are the shortest and longest lengths a record can have; the next test refuses
    // their neighbours. The small record after the longest one shows that the end was moved on
    // correctly.
    const uint32_t lengths[] = {1, 10, 496, 32767, 3};
    uint32_t number = 0;
    for (uint32_t n : lengths) {
        SCOPED_TRACE(n);
        const std::size_t before = size_of(b + ".dat");
        brf_rec_header h;
        const int64_t off = brf_alloc(p.a, n, &h, 1, 0);
        ASSERT_EQ(off, static_cast<int64_t>(before));
        EXPECT_EQ(p.a->status, VS_OK);
        const std::string d = vt::read_file(b + ".dat");
        // The allocation itself extends the file, before any data is written. For length 1 at 512
        // the data byte is at 524, the trailer at 525 and the new end at 529. Header, trailer and
        // end are in place at once, so the file can be walked even if the data never comes.
        ASSERT_EQ(d.size(), before + n + 16);
        const brf_rec_header r = rec_at(d, before);
        EXPECT_EQ(r.flags, BRF_UNCOMMITTED);
        EXPECT_EQ(r.age, 0);
        EXPECT_EQ(r.length, n);
        EXPECT_EQ(r.link, before) << "the link of a new record is its own offset";
        EXPECT_EQ(r.number, number) << "the record number is the previous count";
        EXPECT_EQ(get_u32(d.data(), before + 12 + n), n) << "the trailer repeats the length";
        EXPECT_EQ(get_u32(d.data(), brf_hdr::end), before + n + 16) << "the file header has the new end";
        // The header handed back must agree with the one on disk, since the caller later writes it
        // back to commit the record.
        EXPECT_EQ(h.flags, r.flags);
        EXPECT_EQ(h.length, r.length);
        EXPECT_EQ(h.link, r.link);
        EXPECT_EQ(h.number, r.number);
        ++number;
        EXPECT_EQ(brf_rec_count(p.a), number);
    }
}

TEST_F(BrfFile, LengthsThatNoRecordCanHaveAreRefused) {
    const std::string b = base("len");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    // 32768 is the first length beyond a signed 16-bit value. 70000 does not fit 16 bits at all:
    // cut down it would be 4464 and look valid, so the check has to come before the length is
    // narrowed.
    for (uint32_t n : {0u, 32768u, 70000u}) {
        brf_rec_header h;
        EXPECT_EQ(brf_alloc(p.a, n, &h, 1, 0), -1) << n;
        EXPECT_EQ(p.a->status, VS_BAD_RECORD) << n;
    }
    // A refused length leaves the file at its bare header, with no space taken.
    EXPECT_EQ(size_of(b + ".dat"), BRF_HDR_REGION);
}

// The bytes of a file after two records, a free and a reuse.
TEST_F(BrfFile, KnownAllocationsAndFreesGiveKnownBytes) {
    const std::string b = base("known");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(add(p.a, "0123456789"), 512);
    // The first record takes 10 + 16 bytes, which puts this one at 538. It takes 20 + 16, so the
    // file then ends at 574, where the free-list block will go.
    ASSERT_EQ(add(p.a, "ABCDEFGHIJKLMNOPQRST"), 538);

    // The first free appends a free-list block of 496 data bytes, not
    // committed, and puts the record into its slot 0.
    ASSERT_EQ(frbrcd(p.a, 512, 0), VS_OK);
    {
        const std::string d = vt::read_file(b + ".dat");
        ASSERT_EQ(d.size(), 574u + 512u);
        EXPECT_EQ(get_u32(d.data(), brf_hdr::free_list), 574u);
        EXPECT_EQ(get_u32(d.data(), brf_hdr::end), 1086u);
        const brf_rec_header blk = rec_at(d, 574);
        EXPECT_EQ(blk.flags, BRF_UNCOMMITTED);
        EXPECT_EQ(blk.length, brf_free::size);
        // The block is an ordinary record in the file and uses up number 2. Later records count on
        // from there.
        EXPECT_EQ(blk.number, 2u);
        EXPECT_EQ(next_block(d, 574), 0u);
        EXPECT_EQ(chain_head(d, 574, 0), 512u);
        EXPECT_EQ(chain_length(d, 574, 0), 10);
        const brf_rec_header r = rec_at(d, 512);
        EXPECT_EQ(r.flags, BRF_DELETED);
        EXPECT_EQ(r.link, 0u) << "the last record of its chain";
        EXPECT_EQ(r.length, 10);
    }

    // The same length again takes the same space: offset and number stay,
    // the age goes up by one.
    brf_rec_header h;
    // The handed-back header shows what survives reuse. The age lets a holder of the old offset
    // notice that the space now belongs to a different record.
    ASSERT_EQ(add(p.a, "abcdefghij", &h), 512);
    EXPECT_EQ(h.age, 1);
    EXPECT_EQ(h.number, 0u);

    // Offsets worth finding in the listing: the age 01 at 0x201, the block's header at 0x23e and
    // its trailer at 0x43a. Slot 0 has lost its head again but keeps the length 0a at 0x396, and
    // the header's free list still points to the block.
    const char* const want =
        "0000: 02 00 02 00 00 00 00 00 3e 02 00 00 3e 04 00 00\n"
        "*\n"
        "0200: 00 01 0a 00 00 02 00 00 00 00 00 00 61 62 63 64\n"
        "0210: 65 66 67 68 69 6a 0a 00 00 00 00 00 14 00 1a 02\n"
        "0220: 00 00 01 00 00 00 41 42 43 44 45 46 47 48 49 4a\n"
        "0230: 4b 4c 4d 4e 4f 50 51 52 53 54 14 00 00 00 02 00\n"
        "0240: f0 01 3e 02 00 00 02 00 00 00 00 00 00 00 00 00\n"
        "*\n"
        "0390: 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 00 00\n"
        "*\n"
        "0430: 00 00 00 00 00 00 00 00 00 00 f0 01 00 00\n";
    EXPECT_EQ(dump(vt::read_file(b + ".dat")), want);
}

TEST_F(BrfFile, FreedSpaceIsReusedByExactLengthWithTheAgeGoingUp) {
    const std::string b = base("reuse");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    // The three records lie at 512, 533 and 556 and have the numbers 0, 1 and 2. The block made by
    // the first free becomes record 3.
    const int64_t r5a = add(p.a, "aaaaa");
    const int64_t r7 = add(p.a, "bbbbbbb");
    const int64_t r5b = add(p.a, "ccccc");
    ASSERT_GT(r5a, 0);
    ASSERT_GT(r7, 0);
    ASSERT_GT(r5b, 0);
    ASSERT_EQ(frbrcd(p.a, r5a, 0), VS_OK);
    // Freed after r5a, so it stands in front of it on the chain for length 5. The first two steps
    // of the table depend on this order.
    ASSERT_EQ(frbrcd(p.a, r5b, 0), VS_OK);
    ASSERT_EQ(frbrcd(p.a, r7, 0), VS_OK);
    const std::size_t end = size_of(b + ".dat");

    struct Step {
        uint32_t length;
        int64_t offset;  // -1: at the end
        uint32_t number;
        uint8_t age;
    };
    const Step steps[] = {
        {5, r5b, 2, 1},  // the last freed of a length is the head of its chain
        {5, r5a, 0, 1},
        {7, r7, 1, 1},
        {5, -1, 4, 0},   // chain empty: new space (record 3 is the block)
        {6, -1, 5, 0},   // no chain of that length
    };
    // Where the next record without a matching chain must go. It moves on only in the steps that
    // append, since reuse leaves the end alone.
    int64_t at_end = static_cast<int64_t>(end);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "length " << s.length << " expecting " << s.offset);
        brf_rec_header h;
        const int64_t off = add(p.a, std::string(s.length, 'x'), &h);
        if (s.offset < 0) {
            EXPECT_EQ(off, at_end);
            // Data plus 16 bytes of header and trailer: after the appended record of 5 the end has
            // moved by 21.
            at_end += s.length + 16;
        } else {
            EXPECT_EQ(off, s.offset);
        }
        EXPECT_EQ(h.number, s.number);
        EXPECT_EQ(h.age, s.age);
        EXPECT_EQ(h.length, s.length);
        EXPECT_EQ(h.link, static_cast<uint32_t>(off)) << "a taken record links to itself";
        EXPECT_EQ(h.flags, 0) << "committed";
    }

    // Freed and taken again and again, the space keeps getting older.
    for (uint8_t age = 2; age < 6; ++age) {
        ASSERT_EQ(frbrcd(p.a, r7, 0), VS_OK);
        brf_rec_header h;
        ASSERT_EQ(add(p.a, "zzzzzzz", &h), r7);
        EXPECT_EQ(h.age, age);
        EXPECT_EQ(h.number, 1u);
    }
    // Without reuse a free chain is left alone.
    ASSERT_EQ(frbrcd(p.a, r7, 0), VS_OK);
    brf_rec_header h;
    // With the reuse switch at 0 the record goes to the end although the chain for length 7 holds
    // one that would fit.
    EXPECT_EQ(brf_alloc(p.a, 7, &h, 0, 0), at_end);
}

TEST_F(BrfFile, ChainsTakeTheSlotBehindTheHighestOneInUse) {
    const std::string b = base("slots");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    // Offsets by record length, in the order of creation. Length 20 occurs twice because a later
    // step frees a second record of that length.
    std::map<uint32_t, std::vector<int64_t>> recs;
    for (uint32_t n : {10u, 20u, 30u, 40u, 50u, 20u})
        recs[n].push_back(add(p.a, std::string(n, 'r')));
    // The file's present end is where the first free will append its block, so the offset can be
    // noted before the block exists.
    const int64_t blk = static_cast<int64_t>(size_of(b + ".dat"));

    struct Step {
        const char* what;
        char op;  // 'f' free the next record of the length, 'a' allocate it with reuse
        uint32_t length;
        std::vector<std::pair<int, int>> lengths;  // (slot, length) after the step
        std::vector<std::pair<int, int64_t>> heads;  // (slot, head); -1 means the record just freed
    };
    // A new length goes behind the highest slot that has a head, not into the first empty one.
    // With slot 2 empty and slot 1 in use, 40 overwrites slot 2. Later slot 1 is empty but slot 2
    // is in use, so 50 goes to slot 3. Slot 1 still carries length 20 and is found again by the
    // last step.
    const std::vector<Step> steps = {
        {"first free: a new block, slot 0", 'f', 10, {{0, 10}}, {{0, -1}}},
        {"second length: slot 1", 'f', 20, {{0, 10}, {1, 20}}, {{1, -1}}},
        {"third length: slot 2", 'f', 30, {{2, 30}}, {{2, -1}}},
        {"slot 2 runs empty and keeps its length", 'a', 30, {{2, 30}}, {{2, 0}}},
        {"a new length behind the highest chain in use overwrites slot 2", 'f', 40, {{1, 20}, {2, 40}}, {{2, -1}}},
        {"slot 1 runs empty", 'a', 20, {{1, 20}}, {{1, 0}}},
        {"the next new length goes behind slot 2", 'f', 50, {{3, 50}}, {{3, -1}}},
        {"an empty chain of the same length takes the record", 'f', 20, {{1, 20}}, {{1, -1}}},
    };
    // How many records of a length were freed so far. A missing entry starts at 0, so the first
    // free of a length takes its first record.
    std::map<uint32_t, std::size_t> next_of;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        int64_t freed = 0;
        if (s.op == 'f') {
            freed = recs[s.length][next_of[s.length]++];
            ASSERT_EQ(frbrcd(p.a, freed, 0), VS_OK);
        } else {
            brf_rec_header h;
            ASSERT_GT(brf_alloc(p.a, s.length, &h, 1, 0), 0);
        }
        const std::string d = vt::read_file(b + ".dat");
        for (auto [slot, len] : s.lengths)
            EXPECT_EQ(chain_length(d, blk, slot), len) << "slot " << slot;
        // The marker -1 stands for the offset freed in this step, which the table cannot know
        // beforehand. A literal 0 expects an empty chain.
        for (auto [slot, head] : s.heads)
            EXPECT_EQ(chain_head(d, blk, slot), static_cast<uint32_t>(head < 0 ? freed : head)) << "slot " << slot;
    }
    EXPECT_EQ(get_u32(vt::read_file(b + ".dat").data(), brf_hdr::free_list), blk) << "one block all along";
}

TEST_F(BrfFile, The83rdDistinctLengthNeedsASecondBlock) {
    const std::string b = base("blocks");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    // One entry more than there are lengths, so that off[n] is the record of length n. Entry 0
    // stays unused.
    std::vector<int64_t> off(84);
    for (uint32_t n = 1; n <= 83; ++n)
        ASSERT_GT(off[n] = add(p.a, std::string(n, static_cast<char>('a' + n % 26))), 0);
    // A second record of length 5, freed last to show that a length already known goes back to the
    // first block although a second one exists by then.
    const int64_t extra5 = add(p.a, "55555");
    const int64_t first = static_cast<int64_t>(size_of(b + ".dat"));
    // A block holds 82 chains: 496 bytes less 4 for the link to the next block, divided by 6 for a
    // 4-byte head and a 2-byte length.
    for (uint32_t n = 1; n <= 82; ++n)
        ASSERT_EQ(frbrcd(p.a, off[n], 0), VS_OK) << n;
    EXPECT_EQ(size_of(b + ".dat"), static_cast<std::size_t>(first) + 512) << "82 lengths fit one block";
    ASSERT_EQ(frbrcd(p.a, off[83], 0), VS_OK);
    const int64_t second = first + 512;
    ASSERT_EQ(size_of(b + ".dat"), static_cast<std::size_t>(second) + 512);
    ASSERT_EQ(frbrcd(p.a, extra5, 0), VS_OK);

    const std::string d = vt::read_file(b + ".dat");
    EXPECT_EQ(get_u32(d.data(), brf_hdr::free_list), first);
    EXPECT_EQ(next_block(d, first), second) << "the second block is appended to the first";
    EXPECT_EQ(next_block(d, second), 0u);
    EXPECT_EQ(rec_at(d, second).flags, BRF_UNCOMMITTED);
    // The 83 records have the numbers 0 to 82, the extra one has 83 and the first block 84, so the
    // second block is 85.
    EXPECT_EQ(rec_at(d, second).number, 85u);
    for (int s = 0; s < 82; ++s) {
        EXPECT_EQ(chain_length(d, first, s), s + 1) << s;
        // Slot s serves length s + 1. Slot 4 is the exception in its head, because the extra
        // record of 5 bytes was freed after off[5] and now stands before it.
        EXPECT_EQ(chain_head(d, first, s), static_cast<uint32_t>(s == 4 ? extra5 : off[s + 1])) << s;
    }
    EXPECT_EQ(rec_at(d, extra5).link, off[5]) << "a second record of a length goes in front of the first";
    EXPECT_EQ(chain_length(d, second, 0), 83);
    EXPECT_EQ(chain_head(d, second, 0), off[83]);
    EXPECT_EQ(chain_head(d, second, 1), 0u);

    // Reuse finds chains in both blocks.
    brf_rec_header h;
    // Length 83 is found by following the link from the first block to the second. The two
    // allocations of length 5 then unwind their chain, the last freed first.
    EXPECT_EQ(brf_alloc(p.a, 83, &h, 1, 0), off[83]);
    EXPECT_EQ(brf_alloc(p.a, 5, &h, 1, 0), extra5);
    EXPECT_EQ(brf_alloc(p.a, 5, &h, 1, 0), off[5]);
    EXPECT_EQ(brf_alloc(p.a, 82, &h, 1, 0), off[82]);
}

TEST_F(BrfFile, FixedLengthBlocksCoverWholeRecordSlots) {
    struct Case {
        uint32_t rec_len;
        uint32_t block;  // data bytes of a free-list block
        uint32_t slots;  // record slots it fills
    };
    // The block takes the fewest whole record slots that hold 512 bytes. For length 100 a slot is
    // 116 bytes: four give 464, five give 580, so the data part is 580 - 16 = 564. Length 495 has
    // slots of 511 bytes, one too few, and needs two.
    const Case cases[] = {
        {100, 564, 5}, {1, 511, 31}, {240, 496, 2}, {241, 498, 2}, {495, 1006, 2}, {496, 496, 1}, {1000, 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec_len);
        // Guards the rows against typing errors before the code is measured against them.
        ASSERT_EQ(c.block + 16, c.slots * (c.rec_len + 16)) << "the table itself";
        const std::string b = base("fixed" + std::to_string(c.rec_len));
        Pair p(b, BRF_CREATE, c.rec_len);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(brf_upgrade(p.a), 1);
        const uint32_t slot = c.rec_len + 16;
        std::vector<int64_t> recs;
        for (int i = 0; i < 3; ++i) {
            recs.push_back(add(p.a, std::string(c.rec_len, static_cast<char>('0' + i))));
            ASSERT_EQ(recs.back(), 512 + i * static_cast<int64_t>(slot));
        }
        ASSERT_EQ(frbrcd(p.a, recs[1], 0), VS_OK);
        const std::string d = vt::read_file(b + ".dat");
        const uint32_t blk = 512 + 3 * slot;
        ASSERT_EQ(d.size(), blk + c.slots * slot);
        EXPECT_EQ(get_u32(d.data(), brf_hdr::free_list), blk);
        EXPECT_EQ(rec_at(d, blk).length, c.block);
        EXPECT_EQ(rec_at(d, blk).number, 3u);
        EXPECT_EQ(rec_at(d, blk).flags, BRF_UNCOMMITTED);
        EXPECT_EQ(chain_head(d, blk, 0), recs[1]);
        EXPECT_EQ(chain_length(d, blk, 0), static_cast<int>(c.rec_len));
        // The count of a fixed-length file goes by position, so a block adds as many numbers as it
        // covers slots. With length 100 the three records and the five slots make 8.
        EXPECT_EQ(brf_rec_count(p.a), 3 + c.slots);

        // Records keep their places: the next new one is the slot behind
        // the block, the freed one comes back with its number.
        brf_rec_header h;
        EXPECT_EQ(add(p.a, std::string(c.rec_len, 'n'), &h), recs[1]);
        EXPECT_EQ(h.number, 1u);
        EXPECT_EQ(add(p.a, std::string(c.rec_len, 'n'), &h), blk + c.slots * slot);
        EXPECT_EQ(h.number, 3 + c.slots);
        // Position follows from the number alone: with length 100 record 8 is at 512 + 8 * 116 =
        // 1440. Numbers inside the block are answered too, as only the end of the file limits the
        // seek.
        for (int32_t n = 0; n <= static_cast<int32_t>(3 + c.slots); ++n)
            EXPECT_EQ(brf_rec_seek(p.a, n), 512 + n * static_cast<int64_t>(slot)) << n;
        EXPECT_EQ(brf_rec_seek(p.a, static_cast<int32_t>(4 + c.slots)), -1) << "beyond the end";
        EXPECT_EQ(p.a->status, VS_BAD_RECORD);
    }
}

TEST_F(BrfFile, RawFilesCountWholeRecordsAndCannotFree) {
    struct Case {
        uint32_t rec_len;
        std::size_t size;
        int64_t count;
    };
    // Bytes of an unfinished last record are not counted: 35 bytes of length 10 are three records,
    // and 9 bytes are none.
    const Case cases[] = {{10, 35, 3}, {10, 30, 3}, {10, 9, 0}, {512, 3 * 512 + 5, 3}, {1, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "L " << c.rec_len << " size " << c.size);
        const std::string b = base("raw");
        // A recognisable pattern, so that any byte written by the operations below would show in
        // the comparison with the file.
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>('A' + i % 26);
        vt::write_file(b + ".dat", content);
        Pair p(b, BRF_NO_KEYS, c.rec_len);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.status, VS_OK);
        ASSERT_TRUE(brf_is_raw(p.f));
        EXPECT_EQ(brf_rec_count(p.a), c.count);
        EXPECT_EQ(p.f->hdr.end, c.count * c.rec_len) << "the end is the whole records";
        // A raw seek is a plain multiplication and does not look at the end, so record 7 gets an
        // offset even in the file that holds no whole record.
        for (int32_t n : {0, 1, 2, 7})
            EXPECT_EQ(brf_rec_seek(p.a, n), static_cast<int64_t>(n) * c.rec_len) << n;
        brf_rec_header h;
        // The new record starts behind the last whole one. With 35 bytes that is offset 30, over
        // the unfinished rest.
        EXPECT_EQ(brf_alloc(p.a, c.rec_len, &h, 1, 0), c.count * c.rec_len) << "the next record";
        EXPECT_EQ(h.number, c.count);
        EXPECT_EQ(vt::read_file(b + ".dat"), content) << "nothing is written for a raw record's space";
        // A raw record has no header in which a deletion could be noted and the file has no free
        // list, so freeing is refused.
        EXPECT_EQ(frbrcd(p.a, 0, 0), VS_BAD_RECORD);
        EXPECT_EQ(vt::read_file(b + ".dat"), content);
    }
}

TEST_F(BrfFile, AnActiveRecordOnAFreeChainIsReportedAndNotTaken) {
    const std::string b = base("active");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    const int64_t r = add(p.a, "0123456789");
    ASSERT_EQ(frbrcd(p.a, r, 0), VS_OK);
    // Clears the flags on disk while the record is still the head of its chain, so that the chain
    // now leads to a record that looks committed.
    poke(b + ".dat", static_cast<std::size_t>(r) + brf_rec::flags, std::string(1, '\0'));
    const std::string before = vt::read_file(b + ".dat");
    // Set to something other than -1, so that the expected failure must come from the allocation
    // inside the lambda.
    int64_t off = 0;
    const std::string out = vt::reports([&] {
        brf_rec_header h;
        off = brf_alloc(p.a, 10, &h, 1, 0);
    });
    EXPECT_EQ(out, vt::report_text("BRF", "Found active record on free list at 512"));
    EXPECT_EQ(off, -1);
    EXPECT_EQ(p.a->status, VS_BAD_RECORD);
    // The damaged chain is neither repaired nor stepped over. The allocation does not fall back to
    // the end of the file either, so the caller learns of the damage.
    EXPECT_EQ(vt::read_file(b + ".dat"), before);
}

TEST_F(BrfFile, TheFileNeverGrowsBeyond2147483647Bytes) {
    const std::string b = base("big");
    ASSERT_EQ(new_var_file(b), "");
    {
        // This pair is closed at the end of the block. The pokes below change the file behind the
        // layer's back, and only the later open reads the new end.
        Pair p(b, BRF_NO_KEYS, 0);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(add(p.a, "0123456789"), 512);
    }
    // A sparse file whose last record ends 74 bytes below the limit.
    const uint32_t last = 2147483647u - 100u;
    // The last record takes 10 + 16 bytes. The end is then 2147483573, which leaves 74 bytes up to
    // the limit.
    const uint32_t end = last + 26;
    poke(b + ".dat", last, dat_rec_image(0, 0, 10, last, 1, "abcdefghij", 10));
    // Without the new end in the header the layer would take the record at 512 for the last one.
    poke(b + ".dat", brf_hdr::end, le32(end));

    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(brf_rec_count(p.a), 2);
    brf_rec_header h;
    // 100 + 16 bytes do not fit into the remaining 74. The size is compared again below, since a
    // refused allocation may not extend the file first.
    EXPECT_EQ(brf_alloc(p.a, 100, &h, 1, 0), -1);
    EXPECT_EQ(p.a->status, VS_TOO_BIG);
    EXPECT_EQ(size_of(b + ".dat"), end);

    // No room for a free-list block: the record is only marked deleted, on
    // no chain, and the status says why.
    EXPECT_EQ(frbrcd(p.a, 512, 0), VS_TOO_BIG);
    // Reads just the header and the first record. The whole file would be two gigabytes of mostly
    // empty space.
    const std::string head = read_part(b + ".dat", 0, 538);
    EXPECT_EQ(rec_at(head, 512).flags, BRF_DELETED);
    EXPECT_EQ(rec_at(head, 512).link, 0u);
    EXPECT_EQ(get_u32(head.data(), brf_hdr::free_list), 0u);
    EXPECT_EQ(get_u32(head.data(), brf_hdr::end), end);
    EXPECT_EQ(size_of(b + ".dat"), end);

    // What still fits is taken.
    EXPECT_EQ(brf_alloc(p.a, 10, &h, 0, 0), end);
    EXPECT_EQ(h.number, 2u);
}

TEST_F(BrfFile, KeepingTheHeaderLeavesItToTheCaller) {
    const std::string b = base("keep");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    const int64_t r = add(p.a, "abc");
    const std::string hdr_before = vt::read_file(b + ".dat").substr(0, 16);
    brf_rec_header h;
    // The last argument, 1, asks the allocation to change the file header in memory only. Several
    // operations can then share one header write.
    const int64_t off = brf_alloc(p.a, 4, &h, 0, 1);
    // The first record takes 3 + 16 bytes, so this one starts 19 bytes on. It takes 4 + 16 itself,
    // so the block of the free below lies at off + 20.
    ASSERT_EQ(off, r + 19);
    ASSERT_EQ(frbrcd(p.a, r, 1), VS_OK);
    std::string d = vt::read_file(b + ".dat");
    EXPECT_EQ(d.substr(0, 16), hdr_before) << "neither the end nor the free list is written";
    // The space itself is already in the file; just the 16 header bytes lag behind. Until the
    // caller writes them, another reader of the file sees the old end and no free list.
    EXPECT_EQ(p.f->hdr.end, d.size());
    EXPECT_EQ(p.f->hdr.free_list, static_cast<uint32_t>(off + 20));
    // One write brings both pending changes to disk, the moved end and the new free list.
    ASSERT_EQ(brf_write_hdr(p.a), VS_OK);
    d = vt::read_file(b + ".dat");
    EXPECT_EQ(get_u32(d.data(), brf_hdr::end), d.size());
    EXPECT_EQ(get_u32(d.data(), brf_hdr::free_list), static_cast<uint32_t>(off + 20));
}

// ---------------------------------------------------------------------------
// Record numbers.
// ---------------------------------------------------------------------------

TEST_F(BrfFile, WalksStartFromTheNearestOfStartLastPositionAndEnd) {
    const std::string b = base("walk");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    std::vector<int64_t> off;
    for (int i = 0; i < 1001; ++i) {
        // The lengths run irregularly from 1 to 13, so offsets cannot be computed from the number.
        // A seek has to step from record to record.
        off.push_back(add(p.a, std::string(1 + static_cast<std::size_t>(i * 7 % 13), 'w')));
        ASSERT_GT(off.back(), 0);
    }
    ASSERT_EQ(brf_rec_count(p.a), 1001);
    for (int32_t n : {0, 1, 2, 199, 200, 201, 500, 999, 1000}) {
        // Forgets the remembered position, so that each seek must choose between the start and the
        // end of the file.
        p.a->last_rec = -1;
        p.a->last_off = -1;
        EXPECT_EQ(brf_rec_seek(p.a, n), off[static_cast<std::size_t>(n)]) << n;
    }

    // Damaged records 5 and 700 (length 0): a forward step over either
    // fails, a backward step (through the trailers) does not, so the rows
    // show where each walk started and which way it went.
    for (std::size_t r : {5u, 700u})
        poke(b + ".dat", static_cast<std::size_t>(off[r]) + brf_rec::length, le16(0));
    // last_rec is the position the walk may start from. reached tells whether its way avoids a
    // forward step over record 5 or 700.
    struct Case {
        const char* name;
        int32_t last_rec, n;  // last position (-1 none)
        bool reached;
    };
    // Which start wins can be read from the damage. Record 400 is 400 steps from the start and
    // about 600 from the end, so the walk goes forward and fails at 5. From 600 to 800 the walk
    // goes forward and fails at 700; one step further away, from 599, it comes from the end. From
    // 500 to 200 the start is nearer, and record 5 stops it.
    const Case cases[] = {
        {"record 1000 after record 0 starts at the end", 0, 1000, true},
        {"record 1000 without a position starts at the end", -1, 1000, true},
        {"record 990 walks back from the end", -1, 990, true},
        {"record 750 walks back from the end over record 700", -1, 750, true},
        {"record 100 is nearer the start: forward over record 5", -1, 100, false},
        {"record 400 is nearer the start than the end", -1, 400, false},
        {"200 ahead of the last position is not far enough for the end", 600, 800, false},
        {"201 ahead of the last position and the end nearer", 599, 800, true},
        {"250 ahead of the last position and the end nearer", 600, 850, true},
        {"record 5 itself, forward from the start", -1, 5, true},
        {"from the last position forward", 500, 510, true},
        {"from the last position forward over record 700", 690, 710, false},
        {"from the last position backward over record 700", 720, 710, true},
        {"from the last position backward", 500, 300, true},
        {"the start is nearer than the last position", 500, 200, false},
        {"record 6 from the last position 7", 7, 6, true},
        {"record 4 from the last position 7 walks back over record 5", 7, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.a->last_rec = c.last_rec;
        // Number and offset describe one position and must be set together. A number with the
        // offset of another record would make a walk count from the wrong place.
        p.a->last_off = c.last_rec < 0 ? -1 : static_cast<int32_t>(off[static_cast<std::size_t>(c.last_rec)]);
        const int64_t got = brf_rec_seek(p.a, c.n);
        if (c.reached) {
            EXPECT_EQ(got, off[static_cast<std::size_t>(c.n)]);
            EXPECT_EQ(p.a->status, VS_OK);
        } else {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(p.a->status, VS_BAD_RECORD);
        }
    }
    p.a->last_rec = -1;
    EXPECT_EQ(brf_rec_seek(p.a, -1), -1);
    // A negative number is answered as not found, unlike a number that the walk cannot reach,
    // which gives VS_BAD_RECORD.
    EXPECT_EQ(p.a->status, VS_NOT_FOUND);
}

TEST_F(BrfFile, RecordCountsOfTheThreeForms) {
    const std::string b = base("count");
    ASSERT_EQ(new_var_file(b), "");
    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(brf_rec_count(p.a), 0);
    const int64_t r0 = add(p.a, "one");
    add(p.a, "two!");
    EXPECT_EQ(brf_rec_count(p.a), 2);
    ASSERT_EQ(frbrcd(p.a, r0, 0), VS_OK);
    EXPECT_EQ(brf_rec_count(p.a), 3) << "the free-list block is a record too";
    // An end whose trailer cannot be read.
    p.f->hdr.end = static_cast<uint32_t>(size_of(b + ".dat") + 100);
    EXPECT_EQ(brf_rec_count(p.a), -1);
    EXPECT_EQ(p.a->status, VS_BAD_RECORD);
}

// ---------------------------------------------------------------------------
// Opening, closing and access handles.
// ---------------------------------------------------------------------------

TEST_F(BrfFile, OpenStatuses) {
    // A directory with the name of the record file makes the open fail with an error that is
    // neither "missing" nor "denied".
    const std::string dir_base = base("isdir");
    ASSERT_EQ(::mkdir((dir_base + ".dat").c_str(), 0755), 0);
    const std::string existing = base("exists");
    ASSERT_EQ(new_var_file(existing), "");

    struct Case {
        const char* name;
        std::string base;
        int mode;
        int status;
        bool opened;
        bool dat_exists_after;
    };
    // VS_CREATED covers two outcomes: with a file block the file was made, and without one it was
    // missing and stays so. Callers must look at the pointer as well as the status.
    const Case cases[] = {
        {"missing without create", base("none"), BRF_NO_KEYS, VS_CREATED, false, false},
        {"missing key file without create", base("none"), 0, VS_CREATED, false, false},
        {"missing with create", base("made"), BRF_CREATE | BRF_NO_KEYS, VS_CREATED, true, true},
        {"existing with create", existing, BRF_CREATE | BRF_NO_KEYS, VS_OK, true, true},
        {"existing without create", existing, BRF_NO_KEYS, VS_OK, true, true},
        {"another system error", dir_base, BRF_NO_KEYS, VS_SYSTEM, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the open, so that an equal count afterwards shows that failed and
        // successful opens alike give back their descriptors.
        const int fds = open_descriptors();
        {
            Pair p(c.base, c.mode, 0);
            EXPECT_EQ(p.status, c.status);
            EXPECT_EQ(p.f != nullptr, c.opened);
            if (c.status == VS_SYSTEM) {
                ASSERT_NE(la_last_sys_err(), nullptr);
                // The text of the system error is kept with a star in front, and the status alone
                // would not tell which error it was.
                EXPECT_STREQ(la_last_sys_err(), (std::string("*") + std::strerror(EISDIR)).c_str());
            }
        }
        EXPECT_EQ(vt::file_exists(c.base + ".dat"), c.dat_exists_after);
        EXPECT_EQ(open_descriptors(), fds);
        EXPECT_EQ(slots_in_use(), 0);
    }
}

TEST_F(BrfFile, PermissionDeniedAnswers5) {
    const std::string b = base("denied");
    ASSERT_EQ(new_var_file(b), "");
    // Reading stays allowed for the owner. The open is refused because it asks for write access as
    // well.
    ASSERT_EQ(::chmod((b + ".dat").c_str(), 0400), 0);
    // The superuser is not refused: the open is made by a process that
    // has given its privileges up.
    Child opener([&](Child& me) {
        // The group is changed before the user, because a process that has given up the
        // superuser's identity may no longer change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            me.say("cannot drop privileges");
            return;
        }
        int st = -1;
        brf_file* f = brfopen(&st, b.c_str(), BRF_NO_KEYS, 0, 0);
        me.say(f == nullptr ? "status " + std::to_string(st) : "opened");
        brfclose(f);
    });
    EXPECT_EQ(opener.line(), "status 5");
    EXPECT_EQ(opener.wait(), 0);
}

TEST_F(BrfFile, ARecordFileIsCreatedOnlyBesideAKeyFileWithoutHeader) {
    const std::string b = base("pair");
    {
        Pair p(b, BRF_CREATE, 0);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(p.status, VS_CREATED);
        ASSERT_EQ(brf_upgrade(p.a), 1);
        // Gives the key file a valid header as well; brf_upgrade before it has dealt with the
        // record file. This header is what later forbids a new NAME.dat.
        ASSERT_EQ(bt_write_hdr(p.a->keys), VS_OK);
    }
    // Both files were closed at the end of the block above, so just the record file is missing
    // when the pair is opened again.
    ASSERT_EQ(::unlink((b + ".dat").c_str()), 0);
    // The key file has a valid header: its records were in a NAME.dat
    // that is gone, and a new empty one would not match it.
    Pair p(b, BRF_CREATE, 0);
    EXPECT_EQ(p.f, nullptr);
    EXPECT_EQ(p.status, VS_CREATED);
    EXPECT_FALSE(vt::file_exists(b + ".dat"));
    EXPECT_EQ(slots_in_use(), 0) << "the key file is closed again";
}

TEST_F(BrfFile, AnOpenLockHeldByAnotherProcessAnswers7AndLeavesNothingOpen) {
    const std::string b = base("locked");
    ASSERT_EQ(new_var_file(b), "");
    {
        // The same with a key file.
        Pair p(b, BRF_CREATE, 0);
        // The record file already exists, so this open adds the missing key file, which the rows
        // with mode 0 need in order to open the pair.
        ASSERT_TRUE(p.ok());
    }
    struct Case {
        const char* name;
        int holder_exclusive;
        int exclusive;
        int mode;
        bool opened;
    };
    const Case cases[] = {
        {"exclusive holder, shared open", 1, 0, BRF_NO_KEYS, false},
        {"exclusive holder, exclusive open", 1, 1, BRF_NO_KEYS, false},
        {"shared holder, exclusive open", 0, 1, BRF_NO_KEYS, false},
        {"shared holder, shared open", 0, 0, BRF_NO_KEYS, true},
        {"exclusive holder, shared open of the pair", 1, 0, 0, false},
        {"shared holder, exclusive open of the pair", 0, 1, 0, false},
        {"shared holder, shared open of the pair", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder opens the record file alone, even for the rows that open the pair. The
        // refusal then comes after the key file was dealt with, and its descriptor must be given
        // back too.
        Child holder([&](Child& me) {
            int st = -1;
            brf_file* f = brfopen(&st, b.c_str(), BRF_NO_KEYS, 0, c.holder_exclusive);
            me.say(f != nullptr ? "open" : "failed " + std::to_string(st));
            me.wait_go();
            brfclose(f);
        });
        // Waiting for this line makes sure that the lock is held before the test tries its own
        // open.
        ASSERT_EQ(holder.line(), "open");
        // Counted after the holder was started, so that descriptors needed to talk to it are in
        // both counts.
        const int fds = open_descriptors();
        {
            Pair p(b, c.mode, 0, c.exclusive);
            EXPECT_EQ(p.f != nullptr, c.opened);
            EXPECT_EQ(p.status, c.opened ? VS_OK : VS_IN_USE);
        }
        EXPECT_EQ(open_descriptors(), fds) << "no descriptor stays open";
        EXPECT_EQ(slots_in_use(), 0);
        holder.go();
        EXPECT_EQ(holder.wait(), 0);
    }
}

TEST_F(BrfFile, AccessHandlesShareTheFileBlock) {
    const std::string b = base("handles");
    {
        Pair p(b, BRF_CREATE, 0);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(brf_upgrade(p.a), 1);
    }
    // The switch is global and decides at allocation time whether a block gets a label. It is
    // saved and put back right after the two allocations, before an assertion can leave the test.
    const bool labels = mm_sw.label_memory;
    mm_sw.label_memory = true;
    int st = -1;
    brf_file* f = brfopen(&st, b.c_str(), 0, 0, 0);
    brf_access* a1 = f != nullptr ? brfacces(&st, f, 0, 1) : nullptr;
    mm_sw.label_memory = labels;
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(mm_get_label(f), ("BRFOPEN for " + b).c_str());
    EXPECT_STREQ(f->base, b.c_str());
    ASSERT_NE(f->keys, nullptr);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(st, VS_OK);
    EXPECT_STREQ(mm_get_label(a1), "BRF");
    EXPECT_EQ(a1->file, f);
    EXPECT_NE(a1->keys, nullptr);
    // -1 marks "no record" in the position fields. 0 would not do, since it is a valid record
    // number.
    EXPECT_EQ(a1->cur_rec, -1);
    EXPECT_EQ(a1->last_rec, -1);
    EXPECT_EQ(a1->last_off, -1);
    EXPECT_EQ(a1->held_off, -1);
    EXPECT_EQ(a1->hold, 0);
    EXPECT_EQ(a1->preload, nullptr);
    // The last argument of brfacces sets this bit in the key file block, which all handles share.
    // The most recent handle therefore decides for the others too, as the second one shows by
    // switching it off.
    EXPECT_EQ(f->keys->flags & 1u, 1u) << "lock tracking on";
    brf_access* a2 = brfacces(&st, f, 0, 0);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(f->keys->flags & 1u, 0u) << "lock tracking off";
    // Each handle counts once in the record file's block and once in the key file's. Both counts
    // must fall together when a handle is freed.
    EXPECT_EQ(f->use_count, 2u);
    EXPECT_EQ(f->keys->use_count, 2u);

    const int slot = f->slot;
    brf_free_acces(a1);
    EXPECT_EQ(f->use_count, 1u);
    EXPECT_EQ(f->keys->use_count, 1u);
    brfclose(f);  // a handle remains: nothing happens
    // The slot still has its name and the block is still allocated, so a2 remains usable. Handles
    // must be freed before the close takes effect.
    EXPECT_STREQ(fd_name(slot), (b + ".dat").c_str());
    EXPECT_TRUE(mm_is_live(f));
    brf_free_acces(a2);
    EXPECT_EQ(f->use_count, 0u);
    brfclose(f);
    EXPECT_EQ(slots_in_use(), 0);

    // Without a key file there is no key access and no lock tracking.
    f = brfopen(&st, b.c_str(), BRF_NO_KEYS, 0, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->keys, nullptr);
    // Lock tracking is asked for here, but there is no key file block to carry the flag, so the
    // request has no effect.
    brf_access* a = brfacces(&st, f, BRF_NO_KEYS, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->keys, nullptr);
    EXPECT_EQ(a->mode, static_cast<uint32_t>(BRF_NO_KEYS));
    brf_free_acces(a);
    brfclose(f);
}

TEST(BrfStatus, SystemErrorsMapToStatuses) {
    struct Case {
        int err;
        int status;
        bool recorded;
    };
    const Case cases[] = {
        {ENOSPC, VS_NO_SPACE, false}, {EMFILE, VS_TOO_MANY, false}, {ENFILE, VS_TOO_MANY, false},
        {EIO, VS_SYSTEM, true},       {EROFS, VS_SYSTEM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        // Leaves a known text behind. Statuses that explain themselves must not replace it, while
        // the general VS_SYSTEM has to record the system's own message.
        la_sys_err("before", 0);
        EXPECT_EQ(brf_sys_status(c.err), c.status);
        ASSERT_NE(la_last_sys_err(), nullptr);
        EXPECT_STREQ(la_last_sys_err(), c.recorded ? (std::string("*") + std::strerror(c.err)).c_str() : "*before");
    }
}

// ---------------------------------------------------------------------------
// The end-of-file check.
// ---------------------------------------------------------------------------

TEST_F(BrfFile, TheEndOfFileCheckComparesTheRealSize) {
    struct Case {
        const char* name;
        bool on;
        std::size_t extra;
        bool reported;
    };
    const Case cases[] = {
        {"on, sizes agree", true, 0, false},
        {"on, three bytes too many", true, 3, true},
        {"off", false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::ScopedEnv env("VORN_VERIFY_EOF", c.on ? std::optional<std::string>("") : std::nullopt);
        // The setting is picked up in brf_init, so the call has to follow the change of the
        // environment and come before the allocation being watched.
        brf_init();
        const std::string b = base(std::string("eof") + std::to_string(&c - cases));
        ASSERT_EQ(new_var_file(b), "");
        Pair p(b, BRF_NO_KEYS, 0);
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(add(p.a, "0123456789"), 512);
        // 538 is where the first record ends. The extra bytes lie behind the end that the header
        // knows, as another program's write might leave them; with none to add the file stays as
        // it is.
        poke(b + ".dat", 538, std::string(c.extra, 'x'));
        const std::string out = vt::reports([&] {
            brf_rec_header h;
            // The difference is only reported. The allocation still goes by the header's end and
            // answers 538.
            EXPECT_EQ(brf_alloc(p.a, 5, &h, 0, 0), 538);
        });
        // The first number is the end by the header, the second the real size: 538 and 538 + 3.
        const std::string want =
            c.reported ? vt::report_text("BRF", "Invalid eof(538,541) on " + b + ".dat") : std::string();
        EXPECT_EQ(out, want);
    }
    // The last ScopedEnv is gone by now, so this returns the layer to the environment's own
    // setting for the tests that follow.
    brf_init();
}

// ---------------------------------------------------------------------------
// The upgrade of older formats.
// ---------------------------------------------------------------------------

TEST_F(BrfFile, UpgradeFromVersion0) {
    // Format 0: no version flag, the data length in the low half of the
    // link field, the end field not kept; a partial header at the end.
    const std::string b = base("v0");
    // The version 0x1234 must be ignored because the version flag is missing, and the end 0xFFFF
    // must be found anew by walking the records.
    std::string f = dat_hdr_image(0x0000, 0x1234, 0, 0, 0xFFFF);
    // The real length 5 is the low half of 0xABCD0005, and 0xBEEF in the length field is noise.
    // The upgrade copies the 5 into the length field and leaves the link as it was.
    f += dat_rec_image(0x00, 0, 0xBEEF, 0xABCD0005, 0, "hello", 5);     // 512
    f += dat_rec_image(0x01, 3, 0x0000, 0x00000003, 1, "xyz", 3);       // 533
    f += dat_rec_image(0x00, 0, 0x7777, 0x00000008, 2, "abcdefgh", 8);  // 552
    // Seven bytes are too few for a 12-byte record header, so the records end at 576. The new
    // free-list block is written over them.
    f += "JUNKJUN";                                              // 576
    vt::write_file(b + ".dat", f);

    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.f->hdr.version, 0);
    ASSERT_EQ(brf_upgrade(p.a), 1);
    EXPECT_EQ(p.a->status, VS_OK);
    EXPECT_EQ(p.f->hdr.version, 2);

    // The deleted record goes into a new block at the end of the records.
    const char* const want =
        "0000: 02 00 02 00 00 00 00 00 40 02 00 00 40 04 00 00\n"
        "*\n"
        "0200: 00 00 05 00 05 00 cd ab 00 00 00 00 68 65 6c 6c\n"
        "0210: 6f 05 00 00 00 01 03 03 00 00 00 00 00 01 00 00\n"
        "0220: 00 78 79 7a 03 00 00 00 00 00 08 00 08 00 00 00\n"
        "0230: 02 00 00 00 61 62 63 64 65 66 67 68 08 00 00 00\n"
        "0240: 02 00 f0 01 40 02 00 00 03 00 00 00 00 00 00 00\n"
        "0250: 15 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
        "*\n"
        "0390: 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00\n"
        "*\n"
        "0430: 00 00 00 00 00 00 00 00 00 00 00 00 f0 01 00 00\n";
    // Besides the converted lengths, look for the link of the deleted record, now 0, its age 03
    // left alone, and its offset 0x215 = 533 as the head of slot 0.
    EXPECT_EQ(dump(vt::read_file(b + ".dat")), want);
    const Walked w = walk(vt::read_file(b + ".dat"));
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(w.recs.size(), 4u);
}

TEST_F(BrfFile, UpgradeFromVersion1RebuildsTheFreeListAndReclaims) {
    const std::string b = base("v1");
    // Filler without meaning. The upgrade must not take chains from the old block, since it builds
    // the free list again from the records themselves.
    std::string old_block(496, '\x5a');
    // The free list points to the old block at 576. Version 1 keeps a valid end, here 1107, unlike
    // version 0.
    std::string f = dat_hdr_image(0x0002, 1, 0, 576, 1107);
    f += dat_rec_image(0x00, 0, 4, 512, 0, "AAAA", 4);          // 512: committed
    f += dat_rec_image(0x01, 0, 6, 0xdeadbeef, 1, "BBBBBB", 6);  // 532: deleted, stale link
    f += dat_rec_image(0x02, 5, 6, 554, 2, "CCCCCC", 6);         // 554: writer died
    f += dat_rec_image(0x02, 0, 496, 576, 3, old_block, 496);    // 576: old free-list block
    f += dat_rec_image(0x00, 0, 3, 1088, 4, "EEE", 3);           // 1088: committed
    ASSERT_EQ(f.size(), 1107u);
    vt::write_file(b + ".dat", f);

    Pair p(b, BRF_NO_KEYS, 0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.f->hdr.version, 1);
    ASSERT_EQ(brf_upgrade(p.a), 1);

    const std::string d = vt::read_file(b + ".dat");
    // One new block of 496 + 16 bytes is appended, and nothing else makes the file longer.
    ASSERT_EQ(d.size(), 1107u + 512u);
    EXPECT_EQ(hex(d.substr(0, 16)), "02 00 02 00 00 00 00 00 53 04 00 00 53 06 00 00");
    const uint32_t blk = 1107;
    EXPECT_EQ(dump(d.substr(blk, 12)), "0000: 02 00 f0 01 53 04 00 00 05 00 00 00\n");
    EXPECT_EQ(next_block(d, blk), 0u);
    EXPECT_EQ(chain_length(d, blk, 0), 6);
    EXPECT_EQ(chain_head(d, blk, 0), 554u) << "both records of 6 bytes, the later one first";
    // The old block is freed like any record left uncommitted and opens a chain of its own for
    // length 496. Slots are filled in file order, so length 6 came first.
    EXPECT_EQ(chain_length(d, blk, 1), 496);
    EXPECT_EQ(chain_head(d, blk, 1), 576u);
    EXPECT_EQ(chain_head(d, blk, 2), 0u);
    struct Want {
        uint32_t off;
        std::string hdr;
    };
    // Flags 03 are uncommitted and deleted together, which marks space reclaimed after a writer
    // died. The stale link 0xdeadbeef is replaced by 0, and 554 links to 0x214 = 532. Ages are not
    // changed by reclaiming.
    const Want wants[] = {
        {512, "00 00 04 00 00 02 00 00 00 00 00 00"},   // untouched
        {532, "01 00 06 00 00 00 00 00 01 00 00 00"},   // end of its chain
        {554, "03 05 06 00 14 02 00 00 02 00 00 00"},   // reclaimed, links to 532
        {576, "03 00 f0 01 00 00 00 00 03 00 00 00"},   // the old block reclaimed
        {1088, "00 00 03 00 40 04 00 00 04 00 00 00"},  // untouched
    };
    for (const Want& w : wants)
        EXPECT_EQ(hex(d.substr(w.off, 12)), w.hdr) << w.off;
    EXPECT_EQ(d.substr(512 + 12, 4), "AAAA");
    EXPECT_EQ(d.substr(1088 + 12, 3), "EEE");
    EXPECT_EQ(walk(d).error, "");

    // The reclaimed space is taken again, the last freed first.
    brf_rec_header h;
    EXPECT_EQ(brf_alloc(p.a, 6, &h, 1, 0), 554);
    // Record 554 had age 5 when its writer died, and taking it again adds one.
    EXPECT_EQ(h.age, 6);
    EXPECT_EQ(h.number, 2u);
    EXPECT_EQ(brf_alloc(p.a, 6, &h, 1, 0), 532);
    EXPECT_EQ(h.age, 1);
    // Both records of 6 bytes are used up, so the end at 1107 + 512 = 1619 is next. The number is
    // 6 because the new block is record 5.
    EXPECT_EQ(brf_alloc(p.a, 6, &h, 1, 0), 1619) << "the chain ran empty";
    EXPECT_EQ(h.number, 6u);
}

TEST_F(BrfFile, UpgradeRefusesADamagedRecordAndALaterFormat) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string damaged = dat_hdr_image(0x0002, 1, 0, 0, 560);
    damaged += dat_rec_image(0x00, 0, 4, 512, 0, "AAAA", 4);
    damaged += dat_rec_image(0x01, 0, 0, 532, 1, "", 0);  // length 0
    damaged += std::string(560 - damaged.size(), '\0');
    // The length 40 would put the end of the record at 512 + 40 + 16 = 568, while the header says
    // 532.
    std::string beyond = dat_hdr_image(0x0002, 1, 0, 0, 532);
    beyond += dat_rec_image(0x01, 0, 40, 512, 0, "AAAA", 4);  // reaches past the end
    const Case cases[] = {
        {"a record of length 0", damaged},
        {"a record beyond the end", beyond},
        {"version 3", dat_hdr_image(0x0002, 3, 0, 0, 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string b = base("bad");
        vt::write_file(b + ".dat", c.bytes);
        Pair p(b, BRF_NO_KEYS, 0);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(brf_upgrade(p.a), 0);
        EXPECT_EQ(p.a->status, VS_BAD_RECORD);
        const std::string d = vt::read_file(b + ".dat");
        // The version is written as 2 only when the upgrade succeeds. A refused file therefore
        // keeps a version that makes the next user try, and fail, again.
        EXPECT_NE(get_u16(d.data(), brf_hdr::version), 2) << "not marked current";
    }
}

TEST_F(BrfFile, UpgradingAStaleNewHeaderKeepsWhatAnotherHandleWrote) {
    const std::string b = base("stale");
    Pair first(b, BRF_CREATE | BRF_NO_KEYS, 0);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.status, VS_CREATED);
    // This handle saw an empty file and will go on believing so. The second one now gives the file
    // a header and a record.
    ASSERT_EQ(first.f->hdr.version, NO_HDR);
    {
        Pair second(b, BRF_NO_KEYS, 0);
        ASSERT_TRUE(second.ok());
        ASSERT_EQ(brf_upgrade(second.a), 1);
        ASSERT_EQ(add(second.a, "kept"), 512);
    }
    // The upgrade must look at the file again before it acts on the version in memory. Writing a
    // new header from the stale copy would set the end back to 512 and lose the record.
    ASSERT_EQ(brf_upgrade(first.a), 1);
    EXPECT_EQ(first.f->hdr.end, 532u);
    EXPECT_EQ(brf_rec_count(first.a), 1);
    const std::string d = vt::read_file(b + ".dat");
    EXPECT_EQ(get_u32(d.data(), brf_hdr::end), 532u);
    EXPECT_EQ(d.substr(524, 4), "kept");
}

// ---------------------------------------------------------------------------
// Processes.
// ---------------------------------------------------------------------------

// A writer killed at any moment leaves a file that the next open accepts;
// every record it committed reads back, and the upgrade reclaims what it
// left half done.
TEST_F(BrfFile, AKilledWriterLeavesAFileThatTheUpgradeReclaims) {
    const std::string b = base("crash");
    ASSERT_EQ(new_var_file(b), "");
    // Data that follows from the index and the length alone, so the parent can work out what the
    // child must have written and compare every byte.
    auto pattern = [](uint32_t i, uint32_t n) {
        std::string s(n, '\0');
        for (uint32_t j = 0; j < n; ++j)
            s[j] = static_cast<char>((i * 31 + j * 7 + 1) & 0xFF);
        return s;
    };
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> live;  // offset -> (i, n) of committed records
    uint32_t first_i = 0;
    // Rounds 0 to 3 kill the writer wherever it happens to be; round 4
    // stops it between the data write and the commit of a record.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Rounds 0 to 3 wait for 25, 122, 219 and 316 commits, so the kill falls on files of
        // different age. In round 4 the stall after 40 commits comes long before the 413 of this
        // formula.
        const int kill_after = 25 + round * 97;
        const bool stall = round == 4;
        Child writer([&](Child& me) {
            int st = -1;
            brf_file* f = brfopen(&st, b.c_str(), BRF_NO_KEYS, 0, 0);
            brf_access* a = f != nullptr ? brfacces(&st, f, BRF_NO_KEYS, 0) : nullptr;
            if (a == nullptr) {
                me.say("X open");
                return;
            }
            std::vector<int64_t> mine;
            for (uint32_t i = first_i; i < first_i + 100000; ++i) {
                // Lengths from 1 to 600 in a scattered order, so that some allocations find a
                // chain and others extend the file.
                const uint32_t n = 1 + (i * 7919 + 13) % 600;
                // The header lock is held from the allocation to the commit, as a real record
                // operation holds it.
                if (!lock_hdr(a)) {
                    me.say("X lock");
                    return;
                }
                brf_rec_header h;
                const int64_t off = brf_alloc(a, n, &h, 1, 0);
                if (off < 0 || !put_data(a, off, pattern(i, n))) {
                    me.say("X alloc " + std::to_string(a->status));
                    return;
                }
                if (stall && i == first_i + 40) {
                    // The data is written but the uncommitted flag is still set, which is the
                    // state round 4 wants to catch. The loop below keeps the writer here until it
                    // is killed.
                    me.say("S " + std::to_string(off));
                    for (;;)
                        me.wait_go();
                }
                h.flags = static_cast<uint8_t>(h.flags & ~BRF_UNCOMMITTED);
                if (brf_write_rec_hdr(a, off, h) != VS_OK) {
                    me.say("X commit");
                    return;
                }
                unlock_hdr(a);
                // Sent only after the commit is in the file, so the parent can demand each record
                // it hears of.
                me.say("C " + std::to_string(off) + " " + std::to_string(i) + " " + std::to_string(n));
                mine.push_back(off);
                if (i % 3 == 2) {
                    // Picks one of the records this writer made itself. The list cannot be empty,
                    // as an offset was added just above; for i = 2 in the first round it is 34 % 3
                    // = 1.
                    const std::size_t k = (i * 17) % mine.size();
                    const int64_t victim = mine[k];
                    mine.erase(mine.begin() + static_cast<long>(k));
                    // If the report followed the free, a kill between them would leave the parent
                    // expecting a record that is already gone.
                    me.say("D " + std::to_string(victim));  // before the free begins
                    if (!lock_hdr(a) || frbrcd(a, victim, 0) != VS_OK) {
                        me.say("X free");
                        return;
                    }
                    unlock_hdr(a);
                }
            }
            me.say("X ran out");
        });
        int commits = 0;
        int64_t stalled = -1;
        std::string error;
        while (commits < kill_after && stalled < 0) {
            auto l = writer.line();
            if (!l) {
                error = "the writer went silent";
                break;
            }
            // Lines with X carry the writer's own failure. The error is kept and not asserted
            // here, so that the child is killed and waited for before the test can end.
            if ((*l)[0] == 'X') {
                error = *l;
                break;
            }
            if ((*l)[0] == 'C')
                ++commits;
            unsigned long long off = 0, i = 0, n = 0;
            if (std::sscanf(l->c_str(), "S %llu", &off) == 1)
                stalled = static_cast<int64_t>(off);
            if (std::sscanf(l->c_str(), "C %llu %llu %llu", &off, &i, &n) == 3)
                live[static_cast<uint32_t>(off)] = {static_cast<uint32_t>(i), static_cast<uint32_t>(n)};
            else if (std::sscanf(l->c_str(), "D %llu", &off) == 1)
                live.erase(static_cast<uint32_t>(off));
        }
        writer.kill();
        EXPECT_EQ(writer.wait(), 128 + SIGKILL);
        ASSERT_EQ(error, "");
        EXPECT_EQ(stalled >= 0, stall);
        // What the writer reported before it died.
        while (auto l = writer.line(100)) {
            unsigned long long off = 0, i = 0, n = 0;
            if (std::sscanf(l->c_str(), "C %llu %llu %llu", &off, &i, &n) == 3) {
                live[static_cast<uint32_t>(off)] = {static_cast<uint32_t>(i), static_cast<uint32_t>(n)};
                first_i = std::max(first_i, static_cast<uint32_t>(i) + 1);
            } else if (std::sscanf(l->c_str(), "D %llu", &off) == 1) {
                live.erase(static_cast<uint32_t>(off));
            }
        }
        for (const auto& [off, in] : live)
            first_i = std::max(first_i, in.first + 1);
        // The last index in use may never have been reported. The gap makes sure that the next
        // round does not repeat it.
        first_i += 1000;  // the record being written when the writer died

        // Checks only records known to be committed and not given up. Others may be in the file as
        // well, since the kill can fall between a commit and its report.
        auto check_live = [&](const std::string& d, const char* when) {
            for (const auto& [off, in] : live) {
                ASSERT_LE(off + in.second + 16, d.size()) << when;
                const brf_rec_header h = rec_at(d, off);
                EXPECT_EQ(h.flags, 0) << when << ": committed record at " << off;
                EXPECT_EQ(h.length, in.second) << when << ": " << off;
                EXPECT_EQ(d.substr(off + 12, in.second), pattern(in.first, in.second)) << when << ": data at " << off;
            }
        };

        // The next open accepts the file as it was left.
        Pair p(b, BRF_NO_KEYS, 0);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.status, VS_OK);
        // The version on disk stays current through a kill, so a program that looks just at the
        // version sees no need for an upgrade.
        EXPECT_EQ(p.f->hdr.version, 2);
        std::string d = vt::read_file(b + ".dat");
        Walked w = walk(d);
        ASSERT_EQ(w.error, "");
        // Numbers follow the order in the file without gaps, even where a writer died in between:
        // reuse keeps the number and appending takes the next one.
        for (std::size_t k = 0; k < w.recs.size(); ++k)
            EXPECT_EQ(w.recs[k].second.number, k) << "at " << w.recs[k].first;
        EXPECT_EQ(brf_rec_count(p.a), static_cast<int64_t>(w.recs.size()));
        check_live(d, "after the kill");
        if (stalled >= 0) {
            EXPECT_EQ(rec_at(d, static_cast<std::size_t>(stalled)).flags, BRF_UNCOMMITTED) << "the record left half done";
        }

        // The upgrade frees every record left not committed and rebuilds the
        // chains: every deleted record is on exactly one chain of its length,
        // and the only records not committed are the free-list blocks.
        ASSERT_EQ(brf_upgrade(p.a), 1);
        d = vt::read_file(b + ".dat");
        w = walk(d);
        ASSERT_EQ(w.error, "");
        std::set<uint32_t> blocks, chained;
        for (uint32_t blk = get_u32(d.data(), brf_hdr::free_list); blk != 0; blk = next_block(d, blk)) {
            // Stops at a block seen before. Without this a damaged list that leads back to itself
            // would keep the loop running forever.
            ASSERT_TRUE(blocks.insert(blk).second) << "a circle of blocks";
            for (int s = 0; s < brf_free::slots; ++s)
                for (uint32_t r = chain_head(d, blk, s); r != 0; r = rec_at(d, r).link) {
                    ASSERT_TRUE(chained.insert(r).second) << "record " << r << " twice on the chains";
                    EXPECT_EQ(rec_at(d, r).length, chain_length(d, blk, s)) << r;
                }
        }
        for (const auto& [off, h] : w.recs) {
            // The deleted flag is tested first, because a reclaimed record carries the uncommitted
            // flag too and would otherwise be taken for a free-list block.
            if ((h.flags & BRF_DELETED) != 0)
                EXPECT_EQ(chained.count(off), 1u) << "deleted record at " << off << " on no chain";
            else if (h.flags == BRF_UNCOMMITTED)
                EXPECT_EQ(blocks.count(off), 1u) << "record at " << off << " left not committed";
            else
                EXPECT_EQ(h.flags, 0) << off;
        }
        // Every deleted record was found on a chain above. Equal counts now show the reverse, that
        // the chains hold nothing but deleted records.
        EXPECT_EQ(chained.size(), static_cast<std::size_t>(std::count_if(
                                      w.recs.begin(), w.recs.end(),
                                      [](const auto& r) { return (r.second.flags & BRF_DELETED) != 0; })));
        check_live(d, "after the upgrade");
        if (stalled >= 0) {
            EXPECT_EQ(rec_at(d, static_cast<std::size_t>(stalled)).flags, BRF_UNCOMMITTED | BRF_DELETED)
                << "the record left half done is reclaimed";
        }
    }
}

// Two processes create the same file at once: exactly one is told that it
// created it, exactly one header is written, and neither loses the other's
// records.
TEST_F(BrfFile, TwoProcessesCreatingOneFileEndWithOneHeader) {
    auto creator = [](const std::string& b, bool pause) {
        // Base name and pause are captured by value, because the function runs after creator has
        // returned.
        return [b, pause](Child& me) {
            // Lets the test release both processes at the same moment, after both have been
            // started.
            me.wait_go();
            int st = -1, ast = -1;
            brf_file* f = brfopen(&st, b.c_str(), BRF_CREATE | BRF_NO_KEYS, 0, 0);
            brf_access* a = f != nullptr ? brfacces(&ast, f, BRF_NO_KEYS, 0) : nullptr;
            if (a == nullptr) {
                me.say("failed " + std::to_string(st));
                return;
            }
            // Noted before the upgrade, which sets the version to 2. It tells whether this process
            // opened the file before a header existed, not whether it created the file.
            const bool created = f->hdr.version == NO_HDR;
            me.say("open " + std::to_string(st));
            if (pause)
                me.wait_go();
            // As the native driver does it: a file without a current header
            // is upgraded under the header lock.
            if (!lock_hdr(a)) {
                me.say("lock failed");
                return;
            }
            // The version tested is the one read at the open and may be out of date by now. The
            // upgrade reads the file again under the lock, so the second process keeps the header
            // and records of the first.
            if (f->hdr.version != 2 && brf_upgrade(a) != 1) {
                me.say("upgrade failed " + std::to_string(a->status));
                return;
            }
            for (int i = 0; i < 5; ++i)
                if (add(a, std::string(10 + static_cast<std::size_t>(i), static_cast<char>('a' + i))) < 0) {
                    me.say("add failed");
                    return;
                }
            unlock_hdr(a);
            brf_free_acces(a);
            brfclose(f);
            me.say(std::string("done ") + (created ? "unread" : "read"));
        };
    };
    // opens holds the first line of each process. The 3 is the status for a created file and the 0
    // the one for an existing file, and exactly one of each must occur.
    auto check = [&](const std::string& b, const std::vector<std::string>& opens) {
        int created = 0, existed = 0;
        for (const std::string& o : opens) {
            created += o == "open 3";
            existed += o == "open 0";
        }
        EXPECT_EQ(created, 1) << opens[0] << ", " << opens[1];
        EXPECT_EQ(existed, 1) << opens[0] << ", " << opens[1];
        const std::string d = vt::read_file(b + ".dat");
        ASSERT_GE(d.size(), BRF_HDR_REGION);
        // Flags 2, version 2 and record length 0. The free list and the end follow behind these
        // eight bytes and are judged by the walk and the size.
        EXPECT_EQ(hex(d.substr(0, 8)), "02 00 02 00 00 00 00 00");
        const Walked w = walk(d);
        EXPECT_EQ(w.error, "");
        // Five from each process. Fewer would mean that one of them started from an old end and
        // wrote over the other's records.
        EXPECT_EQ(w.recs.size(), 10u) << "the records of both";
        EXPECT_EQ(get_u32(d.data(), brf_hdr::end), d.size());
    };

    // Arranged: the second opens the file while the first has created it
    // and not yet written its header.
    {
        const std::string b = base("arranged");
        Child one(creator(b, true));
        one.go();
        ASSERT_EQ(one.line(), "open 3");
        // Started only after the first has reported its open, and the first is now waiting. The
        // order of the two opens is therefore fixed and the second must find an existing, empty
        // file.
        Child two(creator(b, true));
        two.go();
        ASSERT_EQ(two.line(), "open 0");
        one.go();
        EXPECT_EQ(one.line(), "done unread");
        two.go();
        EXPECT_EQ(two.line(), "done unread") << "it opened before the header existed";
        EXPECT_EQ(one.wait(), 0);
        EXPECT_EQ(two.wait(), 0);
        check(b, {"open 3", "open 0"});
    }
    // Raced, as it comes.
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const std::string b = base("race" + std::to_string(trial));
        Child one(creator(b, false));
        Child two(creator(b, false));
        one.go();
        two.go();
        std::vector<std::string> opens;
        for (Child* c : {&one, &two}) {
            auto l = c->line();
            opens.push_back(l.value_or("silent"));
            // In a race the second process may or may not find the header already written, so
            // "done read" and "done unread" are both right and only the first word is compared.
            EXPECT_EQ(c->line().value_or("silent").substr(0, 4), "done");
            EXPECT_EQ(c->wait(), 0);
        }
        check(b, opens);
    }
}

}  // namespace
