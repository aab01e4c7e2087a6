// The record file NAME.dat of a native file, and the file block that the
// access handles of an open file pair share.
//
// NAME.dat has one of three forms, fixed when the file is created:
//   - variable length (record length 0): a 512-byte header, then records of
//     a 12-byte header, the data and a 4-byte trailer that repeats the data
//     length, so that the file can be walked both ways;
//   - fixed length (record length L and a key file): the same layout with L
//     data bytes in every record, so record n is at 512 + n * (L + 16);
//   - raw (record length L and no key file): no header at all, record n is
//     the L bytes at n * L.
// Every number is little-endian and every field is reached through the byte
// accessors at the offsets of files/brf.h; other engine processes read and
// write the same files at the same time.
//
// Space is never moved or merged.  A freed record goes on the chain of its
// exact data length; the heads of up to 82 chains sit in a free-list block,
// itself a record of the file (flagged not committed), and the blocks form
// a chain from the file header.  An allocation of n bytes takes the head of
// the chain for n, or else new space at the end.
//
// Every change of the free list or of the end of the file is made under the
// header lock (byte 0 of NAME.dat) that the caller holds, after re-reading
// the file header: the in-memory copy is only trusted under that lock.  The
// writes are ordered so that a process killed between any two of them
// leaves a file that the next open accepts: the end moves only after the
// new record's header and trailer are on disk, a record leaves its chain
// before it is marked as taken, and a record that was allocated but never
// committed keeps its not-committed flag until the next upgrade frees it.
// Whole operations are made atomic one level up: the record operations run
// each change under a rollback journal (files/brfjnl.cpp), which every
// write of this layer feeds first (brf_write_at), and the open rolls back
// a journal that a killed writer left before the header is read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"

namespace {

constexpr char MODULE[] = "BRF";

constexpr uint16_t NO_HDR = 0xFFFF;         // in-memory version: the file has no header yet
constexpr uint16_t CURRENT_VERSION = 2;
constexpr int64_t FIRST_REC = static_cast<int64_t>(BRF_HDR_REGION);  // 512
constexpr uint32_t REC_OVERHEAD = BRF_REC_HDR + BRF_TRAILER;          // 16
constexpr uint32_t MAX_DATA = 32767;        // largest data length of a record
constexpr int32_t FAR_WALK = 201;           // walks this long may start at the file end
constexpr uint32_t KEY_TRACKING = 0x01;     // bt_file flag: lock tracking on

static_assert(brf_hdr::end + 4 == BRF_HDR_USED);
static_assert(brf_rec::data == BRF_REC_HDR);
static_assert(brf_free::lengths == brf_free::heads + 4 * brf_free::slots);
static_assert(brf_free::lengths + 2 * brf_free::slots == brf_free::size);

// Start-up switches (brf_init).
uint64_t preload_max = UINT64_MAX;  // VORN_PRELOAD_MAX: the largest NAME.dat that is preloaded
bool verify_eof = false;            // VORN_VERIFY_EOF

int64_t file_size(const brf_file* f) {
    struct stat st{};
    if (fd_fstat(f->slot, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// ---------------------------------------------------------------------------
// The file header and the record headers.
// ---------------------------------------------------------------------------

// The 16 used header bytes and the 12-byte record header, one entry per
// member; encoding and decoding walk the same list.
constexpr MemberField<brf_header> hdr_image[] = {
    member_at<&brf_header::flags>(brf_hdr::flags),
    member_at<&brf_header::version>(brf_hdr::version),
    member_at<&brf_header::rec_len>(brf_hdr::rec_len),
    member_at<&brf_header::free_list>(brf_hdr::free_list),
    member_at<&brf_header::end>(brf_hdr::end),
};
static_assert(members_fit(BRF_HDR_USED, hdr_image));

constexpr MemberField<brf_rec_header> rec_image[] = {
    member_at<&brf_rec_header::flags>(brf_rec::flags),
    member_at<&brf_rec_header::age>(brf_rec::age),
    member_at<&brf_rec_header::length>(brf_rec::length),
    member_at<&brf_rec_header::link>(brf_rec::link),
    member_at<&brf_rec_header::number>(brf_rec::number),
};
static_assert(members_fit(brf_rec::data, rec_image));

void encode_hdr(uint8_t* b, const brf_header& h) { store_members<hdr_image>(h, b); }

brf_header decode_hdr(const uint8_t* b) {
    brf_header h;
    load_members<hdr_image>(b, h);
    return h;
}

// Reads n bytes of the file's own bookkeeping (its header, a free-list
// block, the last record) through the mapping of NAME.dat where that is
// safe, which shows what a read would, else with a read.  The mapping is a
// cache of the file block, so a file block given as const may be mapped.
int read_mapped(const brf_file* f, int64_t off, void* buf, std::size_t n) {
    if (const uint8_t* m = brf_mapped(const_cast<brf_file*>(f), off, n); m != nullptr) {
        std::memcpy(buf, m, n);
        return VS_OK;
    }
    return brf_read_at(f, off, buf, n);
}

int read_rec_mapped(const brf_file* f, int64_t off, brf_rec_header* h) {
    uint8_t b[BRF_REC_HDR];
    const int st = read_mapped(f, off, b, sizeof b);
    if (st == VS_OK)
        *h = brf_decode_rec(b);
    return st;
}

// Reads the 16 used header bytes.  A header without the valid-version flag
// is of format version 0 whatever its version field holds.  A header that
// cannot be read leaves a new one in memory marked version 0xFFFF.
int read_hdr_file(brf_file* f) {
    if (brf_is_raw(f))
        return VS_OK;
    uint8_t b[BRF_HDR_USED];
    if (read_mapped(f, 0, b, sizeof b) == VS_OK) {
        f->hdr = decode_hdr(b);
        if ((f->hdr.flags & BRF_VERSIONED) == 0)
            f->hdr.version = 0;
        return VS_OK;
    }
    brf_init_hdr(f, f->hdr.rec_len);
    f->hdr.version = NO_HDR;
    return VS_BAD_RECORD;
}

int write_hdr_file(const brf_file* f) {
    if (brf_is_raw(f))
        return VS_OK;
    uint8_t b[BRF_HDR_REGION] = {};
    encode_hdr(b, f->hdr);
    return brf_write_at(f, 0, b, sizeof b);
}

// ---------------------------------------------------------------------------
// Free-list blocks.  The table is the first 496 bytes of the block's data:
// the next block, 82 chain heads and the data length of each chain.
// ---------------------------------------------------------------------------

struct free_table {
    uint8_t b[brf_free::size] = {};

    uint32_t next() const { return get_u32(b, brf_free::next); }
    void set_next(uint32_t v) { put_u32(b, brf_free::next, v); }
    uint32_t head(int i) const { return get_u32(b, brf_free::heads + 4 * static_cast<std::size_t>(i)); }
    void set_head(int i, uint32_t v) { put_u32(b, brf_free::heads + 4 * static_cast<std::size_t>(i), v); }
    int length(int i) const { return get_i16(b, brf_free::lengths + 2 * static_cast<std::size_t>(i)); }
    void set_length(int i, int v) {
        put_i16(b, brf_free::lengths + 2 * static_cast<std::size_t>(i), static_cast<int16_t>(v));
    }
};

int read_table(const brf_file* f, uint32_t blk, free_table* t) {
    return read_mapped(f, static_cast<int64_t>(blk) + BRF_REC_HDR, t->b, sizeof t->b);
}

int write_table(const brf_file* f, uint32_t blk, const free_table& t) {
    return brf_write_at(f, static_cast<int64_t>(blk) + BRF_REC_HDR, t.b, sizeof t.b);
}

// The data length of a free-list block.  In a fixed-length file a block
// covers whole record slots, so that record n stays at 512 + n * (L + 16):
// with its header and trailer it fills floor(511 / (L + 16)) + 1 slots.
uint32_t block_size(const brf_file* f) {
    if (!brf_is_fixed(f))
        return brf_free::size;
    const uint32_t L = f->hdr.rec_len;
    if (L > brf_free::size - 1)
        return L;
    const uint32_t slot = L + REC_OVERHEAD;
    return (511 / slot) * slot + L;
}

// More blocks than this on one chain cannot exist in a file of this end: the
// chain goes round in a circle.
uint64_t max_blocks(const brf_file* f) {
    return static_cast<uint64_t>(f->hdr.end) / (brf_free::size + REC_OVERHEAD) + 1;
}

// The number and offset of the last record of a variable-length file,
// found through the trailer in front of the end.
int last_record(const brf_file* f, int64_t* number, int64_t* off) {
    const int64_t end = f->hdr.end;
    uint8_t t[BRF_TRAILER];
    int st = read_mapped(f, end - static_cast<int64_t>(BRF_TRAILER), t, sizeof t);
    if (st != VS_OK)
        return st;
    const int64_t q = end - REC_OVERHEAD - get_u32(t, 0);
    if (get_u32(t, 0) == 0 || q < FIRST_REC)
        return VS_BAD_RECORD;
    brf_rec_header h;
    st = read_rec_mapped(f, q, &h);
    if (st != VS_OK)
        return st;
    *number = h.number;
    *off = q;
    return VS_OK;
}

// Takes space of n bytes from the free list: the head of the first chain,
// in block and slot order, that holds records of n bytes.  Answers its
// offset, 0 when no chain has one, or -1 with the status.
int64_t take_free(brf_access* a, uint32_t n, brf_rec_header* h) {
    const brf_file* f = a->file;
    uint64_t blocks = 0;
    for (uint32_t blk = f->hdr.free_list; blk != 0;) {
        if (++blocks > max_blocks(f))
            return brf_set_status(a, VS_BAD_RECORD), -1;
        free_table t;
        if (int st = read_table(f, blk, &t); st != VS_OK)
            return brf_set_status(a, st), -1;
        for (int i = 0; i < brf_free::slots; ++i) {
            if (t.length(i) != static_cast<int>(n) || t.head(i) == 0)
                continue;
            const uint32_t r = t.head(i);
            brf_rec_header rh;
            if (int st = brf_read_rec(f, r, &rh); st != VS_OK)
                return brf_set_status(a, st), -1;
            if ((rh.flags & (BRF_DELETED | BRF_UNCOMMITTED)) == 0) {
                os_report(MODULE, __LINE__, "Found active record on free list at %d", static_cast<int>(r));
                return brf_set_status(a, VS_BAD_RECORD), -1;
            }
            // A record of another length would overwrite its neighbours.
            if (rh.length != n)
                return brf_set_status(a, VS_BAD_RECORD), -1;
            // The record leaves its chain before it is marked as taken: a
            // process killed in between loses the space until the next
            // upgrade, but never finds the record twice on a chain.
            t.set_head(i, rh.link);
            if (int st = write_table(f, blk, t); st != VS_OK)
                return brf_set_status(a, st), -1;
            rh.flags = BRF_UNCOMMITTED;
            rh.link = r;
            rh.age = static_cast<uint8_t>(rh.age + 1);
            if (int st = brf_write_rec(f, r, rh); st != VS_OK)
                return brf_set_status(a, st), -1;
            *h = rh;
            return r;
        }
        blk = t.next();
    }
    return 0;
}

// The status of a failed open of NAME.dat.
int open_status(int err) {
    switch (err) {
    case ENOENT: return VS_CREATED;
    case EAGAIN: return VS_IN_USE;  // the open lock is refused
    case EACCES: return VS_DENIED;
    default: return brf_sys_status(err);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Statuses.
// ---------------------------------------------------------------------------

int brf_sys_status(int err) {
    switch (err) {
    case ENOSPC:
    case EFBIG: return VS_NO_SPACE;  // no room on the device, or none left under the file-size limit
    case EMFILE:
    case ENFILE: return VS_TOO_MANY;
    default: la_sys_err(std::strerror(err), err); return VS_SYSTEM;
    }
}

int brf_set_status(brf_access* a, int st) {
    a->status = static_cast<uint16_t>(st);
    return st;
}

// ---------------------------------------------------------------------------
// Reads and writes at an offset, with pread and pwrite: one system call
// each, and the file position stays where it was (every caller that
// needs a position, the lock layer's lock_region, seeks first).
// ---------------------------------------------------------------------------

// Reads n bytes at off: VS_OK when all arrived, VS_SEEK when the offset or
// the descriptor is unusable, VS_BAD_RECORD when fewer arrived.
int brf_read_at(const brf_file* f, int64_t off, void* buf, std::size_t n) {
    const int fd = fd_get(f->slot);
    if (off < 0 || fd < 0)
        return VS_SEEK;
    auto* p = static_cast<uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno == EINVAL)
            return VS_SEEK;
        if (r <= 0)
            return VS_BAD_RECORD;
        done += static_cast<std::size_t>(r);
    }
    return VS_OK;
}

int brf_write_at(const brf_file* f, int64_t off, const void* buf, std::size_t n) {
    if (off < 0)
        return VS_SEEK;
    // Inside a change the bytes there go to the journal first.
    if (int st = jnl_save(f->slot, off, n, buf); st != VS_OK)
        return st;
    const int fd = fd_get(f->slot);
    if (fd < 0)
        return VS_SEEK;
    const auto* p = static_cast<const uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return brf_sys_status(errno);
        if (r == 0)
            return VS_SHORT_WRITE;
        done += static_cast<std::size_t>(r);
    }
    jnl_wrote(f->slot, off + static_cast<int64_t>(n));
    return VS_OK;
}

// ---------------------------------------------------------------------------
// Header and records.
// ---------------------------------------------------------------------------

bool brf_is_raw(const brf_file* f) { return f->hdr.rec_len > 0 && f->keys == nullptr; }

bool brf_is_fixed(const brf_file* f) { return f->hdr.rec_len > 0 && f->keys != nullptr; }

void brf_encode_rec(uint8_t* b, const brf_rec_header& h) { store_members<rec_image>(h, b); }

brf_rec_header brf_decode_rec(const uint8_t* b) {
    brf_rec_header h;
    load_members<rec_image>(b, h);
    return h;
}

int brf_read_rec(const brf_file* f, int64_t off, brf_rec_header* h) {
    uint8_t b[BRF_REC_HDR];
    int st = brf_read_at(f, off, b, sizeof b);
    if (st == VS_OK)
        *h = brf_decode_rec(b);
    return st;
}

int brf_write_rec(const brf_file* f, int64_t off, const brf_rec_header& h) {
    uint8_t b[BRF_REC_HDR];
    brf_encode_rec(b, h);
    return brf_write_at(f, off, b, sizeof b);
}

void brf_init_hdr(brf_file* f, uint32_t rec_len) {
    f->hdr.flags = static_cast<uint16_t>(BRF_VERSIONED | (rec_len > 0 ? BRF_FIXED : 0));
    f->hdr.version = CURRENT_VERSION;
    f->hdr.rec_len = rec_len;
    f->hdr.free_list = 0;
    f->hdr.end = static_cast<uint32_t>(FIRST_REC);
}

int brf_read_hdr(brf_access* a) { return brf_set_status(a, read_hdr_file(a->file)); }

int brf_write_hdr(brf_access* a) { return brf_set_status(a, write_hdr_file(a->file)); }

int brf_read_rec_hdr(brf_access* a, int64_t off, brf_rec_header* h) {
    return brf_set_status(a, brf_read_rec(a->file, off, h));
}

int brf_write_rec_hdr(brf_access* a, int64_t off, const brf_rec_header& h) {
    return brf_set_status(a, brf_write_rec(a->file, off, h));
}

void chk_eof(brf_access* a) {
    const brf_file* f = a->file;
    if (!verify_eof || brf_is_raw(f))
        return;
    const off_t here = fd_lseek(f->slot, 0, SEEK_CUR);
    const off_t size = fd_lseek(f->slot, 0, SEEK_END);
    if (here >= 0)
        fd_lseek(f->slot, here, SEEK_SET);
    if (size != static_cast<off_t>(f->hdr.end))
        os_report(MODULE, __LINE__, "Invalid eof(%d,%d) on %s", static_cast<int>(f->hdr.end), static_cast<int>(size),
                  fd_name(f->slot));
}

int64_t brf_rec_count(brf_access* a) {
    brf_file* f = a->file;
    brf_set_status(a, VS_OK);
    if (brf_is_raw(f)) {
        const int64_t size = file_size(f);
        if (size < 0)
            return brf_set_status(a, brf_sys_status(errno)), -1;
        const int64_t count = size / f->hdr.rec_len;
        f->hdr.end = static_cast<uint32_t>(count * f->hdr.rec_len);
        return count;
    }
    chk_eof(a);
    if (brf_is_fixed(f)) {
        if (f->hdr.end < FIRST_REC)
            return 0;
        return (static_cast<int64_t>(f->hdr.end) - FIRST_REC) / (f->hdr.rec_len + REC_OVERHEAD);
    }
    if (static_cast<int64_t>(f->hdr.end) - static_cast<int64_t>(BRF_TRAILER) < FIRST_REC)
        return 0;
    int64_t number = 0, off = 0;
    if (int st = last_record(f, &number, &off); st != VS_OK)
        return brf_set_status(a, st), -1;
    return number + 1;
}

int64_t brf_rec_seek(brf_access* a, int32_t n) {
    brf_file* f = a->file;
    brf_set_status(a, VS_OK);
    if (n < 0)
        return brf_set_status(a, VS_NOT_FOUND), -1;
    if (brf_is_raw(f))
        return static_cast<int64_t>(n) * f->hdr.rec_len;
    if (brf_is_fixed(f)) {
        const int64_t off = FIRST_REC + static_cast<int64_t>(n) * (f->hdr.rec_len + REC_OVERHEAD);
        brf_rec_header h;
        if (int st = brf_read_rec(f, off, &h); st != VS_OK)
            return brf_set_status(a, st), -1;
        return off;
    }

    // Variable length: walk from the nearest known record.  Record 0 is at
    // 512; the last record reached by this access is known; the last
    // record of the file is found through the trailer in front of the end.
    int64_t p = 0, q = FIRST_REC;
    if (a->last_rec > 0 && a->last_off >= FIRST_REC && std::llabs(static_cast<int64_t>(n) - a->last_rec) < n) {
        p = a->last_rec;
        q = a->last_off;
    }
    if (n - p >= FAR_WALK) {
        int64_t last = 0, off = 0;
        if (static_cast<int64_t>(f->hdr.end) - static_cast<int64_t>(BRF_TRAILER) >= FIRST_REC &&
            last_record(f, &last, &off) == VS_OK && std::llabs(last - n) < n - p) {
            p = last;
            q = off;
        }
    }
    // A record of length 0 is damaged: stepping over it would land inside
    // the data of its neighbours.
    while (p < n) {
        brf_rec_header h;
        if (int st = brf_read_rec(f, q, &h); st != VS_OK)
            return brf_set_status(a, st), -1;
        if (h.length == 0)
            return brf_set_status(a, VS_BAD_RECORD), -1;
        q += h.length + REC_OVERHEAD;
        ++p;
    }
    while (p > n) {
        uint8_t t[BRF_TRAILER];
        if (int st = brf_read_at(f, q - static_cast<int64_t>(BRF_TRAILER), t, sizeof t); st != VS_OK)
            return brf_set_status(a, st), -1;
        q -= static_cast<int64_t>(get_u32(t, 0)) + REC_OVERHEAD;
        if (get_u32(t, 0) == 0 || q < FIRST_REC)
            return brf_set_status(a, VS_BAD_RECORD), -1;
        --p;
    }
    return q;
}

// ---------------------------------------------------------------------------
// Allocation and freeing.  The caller holds the header lock.
// ---------------------------------------------------------------------------

int64_t brf_alloc(brf_access* a, uint32_t n, brf_rec_header* h, int reuse, int keep_hdr) {
    brf_file* f = a->file;
    brf_set_status(a, VS_OK);
    // A length of 0 is the mark of a damaged record, and lengths above
    // 32767 do not fit the chains' length slots.
    if (n == 0 || n > MAX_DATA)
        return brf_set_status(a, VS_BAD_RECORD), -1;
    if (keep_hdr == 0) {
        if (int st = read_hdr_file(f); st != VS_OK)
            return brf_set_status(a, st), -1;
    }
    const bool raw = brf_is_raw(f);
    if (reuse != 0 && !raw) {
        const int64_t off = take_free(a, n, h);
        if (off != 0)
            return off;
    }

    // New space at the end.
    const int64_t count = brf_rec_count(a);
    if (count < 0)
        return -1;
    const uint32_t end = f->hdr.end;
    if (end > BRF_MAX_END - (n + REC_OVERHEAD))
        return brf_set_status(a, VS_TOO_BIG), -1;
    h->flags = BRF_UNCOMMITTED;
    h->age = 0;
    h->length = static_cast<uint16_t>(n);
    h->link = end;
    h->number = static_cast<uint32_t>(count);
    if (raw)
        return end;  // the end follows from the size once the data is written
    if (int st = brf_write_rec(f, end, *h); st != VS_OK)
        return brf_set_status(a, st), -1;
    uint8_t t[BRF_TRAILER];
    put_u32(t, 0, n);
    if (int st = brf_write_at(f, static_cast<int64_t>(end) + BRF_REC_HDR + n, t, sizeof t); st != VS_OK)
        return brf_set_status(a, st), -1;
    // The end moves only now that the record is whole on disk.
    f->hdr.end = end + n + REC_OVERHEAD;
    if (keep_hdr == 0) {
        if (int st = write_hdr_file(f); st != VS_OK)
            return brf_set_status(a, st), -1;
    }
    return end;
}

int frbrcd(brf_access* a, int64_t off, int keep_hdr) {
    brf_file* f = a->file;
    if (brf_is_raw(f))
        return brf_set_status(a, VS_BAD_RECORD);
    brf_rec_header rh;
    if (int st = read_rec_mapped(f, off, &rh); st != VS_OK)
        return brf_set_status(a, st);
    if (rh.length == 0)
        return brf_set_status(a, VS_BAD_RECORD);
    if (keep_hdr == 0) {
        if (int st = read_hdr_file(f); st != VS_OK)
            return brf_set_status(a, st);
    }

    // The chain of the record's length, in the first block that has one;
    // else a free slot of the last block.
    free_table t;
    uint32_t blk = 0, last = 0;
    int slot = -1;
    uint64_t blocks = 0;
    for (uint32_t b = f->hdr.free_list; b != 0 && slot < 0;) {
        if (++blocks > max_blocks(f))
            return brf_set_status(a, VS_BAD_RECORD);
        if (int st = read_table(f, b, &t); st != VS_OK)
            return brf_set_status(a, st);
        for (int i = 0; i < brf_free::slots && slot < 0; ++i)
            if (t.length(i) == rh.length)
                slot = i;
        if (slot >= 0)
            blk = b;
        else {
            last = b;
            b = t.next();
        }
    }
    if (slot < 0 && last != 0 && t.head(brf_free::slots - 1) == 0) {
        // The slot behind the highest chain in use: slots below it whose
        // chains ran empty keep their lengths for records of that length.
        slot = 0;
        for (int i = brf_free::slots - 2; i >= 0; --i)
            if (t.head(i) != 0) {
                slot = i + 1;
                break;
            }
        blk = last;
    }

    if (slot < 0) {
        // A new block, appended at the end of the chain of blocks.
        const uint32_t size = block_size(f);
        brf_rec_header bh;
        const int64_t b = brf_alloc(a, size, &bh, 0, keep_hdr);
        if (b < 0) {
            if (a->status != VS_TOO_BIG)
                return a->status;
            // No room for a block: the record is only marked deleted, on no
            // chain, and its space is lost.
            rh.flags = static_cast<uint8_t>(rh.flags | BRF_DELETED);
            rh.link = 0;
            int st = brf_write_rec(f, off, rh);
            return brf_set_status(a, st != VS_OK ? st : VS_TOO_BIG);
        }
        const std::vector<uint8_t> zeros(size, 0);
        if (int st = brf_write_at(f, b + BRF_REC_HDR, zeros.data(), zeros.size()); st != VS_OK)
            return brf_set_status(a, st);
        if (last != 0) {
            t.set_next(static_cast<uint32_t>(b));
            if (int st = write_table(f, last, t); st != VS_OK)
                return brf_set_status(a, st);
        } else {
            f->hdr.free_list = static_cast<uint32_t>(b);
            if (keep_hdr == 0) {
                if (int st = write_hdr_file(f); st != VS_OK)
                    return brf_set_status(a, st);
            }
        }
        t = free_table{};
        blk = static_cast<uint32_t>(b);
        slot = 0;
    }

    rh.flags = static_cast<uint8_t>(rh.flags | BRF_DELETED);
    rh.link = t.head(slot);
    if (int st = brf_write_rec(f, off, rh); st != VS_OK)
        return brf_set_status(a, st);
    t.set_head(slot, static_cast<uint32_t>(off));
    t.set_length(slot, rh.length);
    return brf_set_status(a, write_table(f, blk, t));
}

// ---------------------------------------------------------------------------
// Upgrade of older format versions.
// ---------------------------------------------------------------------------

namespace {
int upgrade(brf_access* a);
}  // namespace

int brf_upgrade(brf_access* a) {
    if (brf_is_raw(a->file)) {
        brf_set_status(a, VS_OK);
        return 1;  // a raw file has no header and no format version
    }
    // The whole upgrade is one change of the pair (the native driver holds
    // the header lock for it already).
    if (int st = jnl_begin(a, true); st != VS_OK) {
        brf_set_status(a, st);
        return 0;
    }
    const int done = upgrade(a);
    const uint16_t keep = a->status;
    jnl_end(a);
    a->status = keep;
    return done;
}

namespace {

int upgrade(brf_access* a) {
    brf_file* f = a->file;
    brf_set_status(a, VS_OK);
    if (f->hdr.version == NO_HDR) {
        // Another process may have written the header since this one read
        // it: initialising it again would throw that process's records away.
        read_hdr_file(f);
        if (f->hdr.version == NO_HDR)
            brf_init_hdr(f, f->hdr.rec_len);
    }
    if (f->hdr.version > CURRENT_VERSION) {
        // A format of a later engine is not taken back to this one.
        brf_set_status(a, VS_BAD_RECORD);
        return 0;
    }

    if (f->hdr.version == 0) {
        // Format 0 kept the data length in the low half of the link field;
        // its end field is not trusted: the records end where the walk
        // meets one that is not whole.
        const int64_t size = file_size(f);
        if (size < 0) {
            brf_set_status(a, brf_sys_status(errno));
            return 0;
        }
        int64_t off = FIRST_REC;
        for (;;) {
            brf_rec_header h;
            if (brf_read_rec(f, off, &h) != VS_OK)
                break;
            const uint32_t n = h.link & 0xFFFF;
            if (n == 0 || off + n + REC_OVERHEAD > size)
                break;
            h.length = static_cast<uint16_t>(n);
            if (int st = brf_write_rec(f, off, h); st != VS_OK) {
                brf_set_status(a, st);
                return 0;
            }
            off += n + REC_OVERHEAD;
        }
        f->hdr.flags = static_cast<uint16_t>(f->hdr.flags | BRF_VERSIONED);
        f->hdr.version = 1;
        f->hdr.end = static_cast<uint32_t>(off);
        if (int st = write_hdr_file(f); st != VS_OK) {
            brf_set_status(a, st);
            return 0;
        }
    }

    // Rebuild the free list in the current form, reclaiming the records
    // whose writer never committed them and the old free-list blocks.  The
    // walk stops at the end as it stands now: the blocks that the frees
    // append behind it are the new free list.
    f->hdr.free_list = 0;
    if (int st = write_hdr_file(f); st != VS_OK) {
        brf_set_status(a, st);
        return 0;
    }
    const int64_t stop = f->hdr.end;
    for (int64_t off = FIRST_REC; off < stop;) {
        brf_rec_header h;
        if (brf_read_rec(f, off, &h) != VS_OK || h.length == 0 || off + h.length + REC_OVERHEAD > stop) {
            brf_set_status(a, VS_BAD_RECORD);
            return 0;
        }
        if ((h.flags & (BRF_DELETED | BRF_UNCOMMITTED)) != 0 && frbrcd(a, off, 1) != VS_OK)
            return 0;
        off += h.length + REC_OVERHEAD;
    }
    f->hdr.version = CURRENT_VERSION;
    if (int st = write_hdr_file(f); st != VS_OK) {
        brf_set_status(a, st);
        return 0;
    }
    brf_set_status(a, VS_OK);
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The mapping of NAME.dat.  Records are read through a read-only shared
// mapping instead of a seek and a read each.  A record file shrinks only
// when the rollback of a dead writer's change truncates it back to its
// size before the change, and a read of the cut-off bytes through the
// mapping would raise SIGBUS; so only bytes below safe_len are read
// through it, a length learned under the header lock when no change was
// under way (jnl_learn_sizes, files/brfjnl.cpp), which no later rollback
// can cut.  Bytes above it (records added since) are read with a seek and
// a read, and a larger length is learned at most once per LEARN_NS.
// ---------------------------------------------------------------------------

namespace {

constexpr int64_t LEARN_NS = 1000000;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void map_dat(brf_file* f, uint64_t end) {
    struct stat st {};
    if (fd_fstat(f->slot, &st) != 0 || static_cast<uint64_t>(st.st_size) < end)
        return;
    const int fd = fd_get(f->slot);
    if (fd < 0)
        return;
    brf_unmap(f);
    std::size_t len = std::max<std::size_t>(static_cast<std::size_t>(st.st_size) * 2, std::size_t{16} << 20);
    len = std::min<std::size_t>(len, std::size_t{BRF_MAX_END} + 1);
    void* m = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED)
        return;
    f->map = static_cast<const uint8_t*>(m);
    f->map_len = len;
}

// The key file's hook: lengths are learned for the pair.
bool learn_pair(void* owner) { return jnl_learn_sizes(static_cast<brf_file*>(owner)); }

}  // namespace

const uint8_t* brf_mapped(brf_file* f, int64_t off, std::size_t n) {
    if (off < 0)
        return nullptr;
    const uint64_t end = static_cast<uint64_t>(off) + n;
    if (end > f->safe_len) {
        const int64_t now = now_ns();
        if (f->learn_ns != 0 && now - f->learn_ns < LEARN_NS)
            return nullptr;
        f->learn_ns = now;
        if (!jnl_learn_sizes(f) || end > f->safe_len)
            return nullptr;
    }
    if (f->map == nullptr || end > f->map_len) {
        map_dat(f, end);
        if (f->map == nullptr || end > f->map_len)
            return nullptr;
    }
    return f->map + off;
}

void brf_unmap(brf_file* f) {
    if (f->map != nullptr)
        ::munmap(const_cast<uint8_t*>(f->map), f->map_len);
    f->map = nullptr;
    f->map_len = 0;
}

// ---------------------------------------------------------------------------
// Opening and closing a file pair, and access handles.
// ---------------------------------------------------------------------------

brf_file* brfopen(int* status, const char* base, int mode, uint32_t rec_len, int exclusive) {
    const std::string key_path = std::string(base) + ".key";
    const std::string dat_path = std::string(base) + ".dat";

    bt_file* keys = nullptr;
    if ((mode & BRF_NO_KEYS) == 0) {
        int st = VS_OK;
        keys = bt_open(&st, key_path.c_str(), mode);
        if (keys == nullptr) {
            *status = st;
            return nullptr;
        }
    }
    void* mem = mm_alloc(mm_gen_pool(), sizeof(brf_file));
    if (mem == nullptr) {
        bclose(keys);
        *status = VS_NO_MEMORY;
        return nullptr;
    }
    mm_label(mem, "BRFOPEN for %s", base);
    brf_file* f = new (mem) brf_file{};
    f->keys = keys;
    if (keys != nullptr) {
        keys->learn_len = learn_pair;
        keys->owner = f;
    }
    brf_init_hdr(f, rec_len);
    std::snprintf(f->base, sizeof f->base, "%s", base);

    int st = VS_OK;
    int slot = fd_open(dat_path.c_str(), exclusive, O_RDWR, 0);
    if (slot < 0 && errno == ENOENT && (mode & BRF_CREATE) != 0 && (keys == nullptr || keys->hdr_version == NO_HDR)) {
        // Created exclusively: of two processes creating one file only one
        // makes it (and is told so), the other opens what the first made.
        slot = fd_open(dat_path.c_str(), exclusive, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (slot >= 0)
            st = VS_CREATED;
        else if (errno == EEXIST)
            slot = fd_open(dat_path.c_str(), exclusive, O_RDWR, 0);
    }
    if (slot >= 0 && brf_open_lock(slot, exclusive) == 0) {
        const int err = errno;
        fd_close(slot);
        slot = -1;
        errno = err;
    }
    if (slot < 0) {
        *status = open_status(errno);
        bclose(keys);
        f->~brf_file();
        mm_free(f);
        return nullptr;
    }
    f->slot = slot;
    // A change that a killed writer left half done is rolled back before
    // anything of the pair is read (a journal beside a NAME.dat made just
    // now names files that are gone).
    if (int js = jnl_check_file(f, st == VS_CREATED); js != VS_OK) {
        *status = js;
        jnl_close_file(f);
        bclose(keys);
        fd_close(slot);
        f->~brf_file();
        mm_free(f);
        return nullptr;
    }
    read_hdr_file(f);
    *status = st;
    return f;
}

void brfclose(brf_file* f) {
    if (f == nullptr || f->use_count > 0)
        return;
    jnl_close_file(f);
    bclose(f->keys);
    brf_unmap(f);
    if (f->slot >= 0)
        fd_close(f->slot);
    for (uint8_t*& k : f->null_keys)
        if (k != nullptr) {
            mm_free(k);
            k = nullptr;
        }
    f->~brf_file();
    mm_free(f);
}

brf_access* brfacces(int* status, brf_file* f, int mode, int track_locks) {
    if (f == nullptr) {
        *status = VS_BAD_ACCESS;
        return nullptr;
    }
    void* mem = mm_alloc(mm_gen_pool(), sizeof(brf_access));
    if (mem == nullptr) {
        *status = VS_NO_MEMORY;
        return nullptr;
    }
    mm_label(mem, "BRF");
    brf_access* a = new (mem) brf_access{};
    a->file = f;
    a->mode = static_cast<uint32_t>(mode);
    if (f->keys != nullptr) {
        int st = VS_OK;
        a->keys = baccess_new(&st, f->keys, mode);
        if (a->keys == nullptr) {
            a->~brf_access();
            mm_free(a);
            *status = st;
            return nullptr;
        }
        if (track_locks != 0)
            f->keys->flags |= KEY_TRACKING;
        else
            f->keys->flags &= ~KEY_TRACKING;
    }
    ++f->use_count;
    *status = VS_OK;
    return a;
}

void brf_free_acces(brf_access* a) {
    if (a == nullptr)
        return;
    if (a->file != nullptr) {
        brf_release(a);
        if (a->file->use_count > 0)
            --a->file->use_count;
    }
    if (a->keys != nullptr)
        bt_free_access(a->keys);
    if (a->preload != nullptr)
        mm_free(a->preload);
    a->~brf_access();
    mm_free(a);
}

// ---------------------------------------------------------------------------
// Start-up.
// ---------------------------------------------------------------------------

void brf_init() {
    preload_max = UINT64_MAX;
    if (const char* v = std::getenv("VORN_PRELOAD_MAX"); v != nullptr) {
        char* stop = nullptr;
        errno = 0;
        const unsigned long long m = std::strtoull(v, &stop, 10);
        if (stop != v && *stop == '\0' && errno == 0 && v[0] != '-')
            preload_max = m;
    }
    verify_eof = std::getenv("VORN_VERIFY_EOF") != nullptr;
    bt_init();
}

uint64_t brf_preload_limit() { return preload_max; }

