// The B-tree key file NAME.key.
//
// One operating-system file holds every key of a native file: a 1536-byte
// header with up to 16 key descriptors, followed by 2048-byte pages that
// form one B-tree per key.  Interior entries are full entries (value and
// record offset), so this is a classic B-tree, not a B+-tree.  Every number
// on disk is little-endian and every field is reached through the byte
// accessors at the offsets of files/brf.h.
//
// Several processes change one key file.  Every change runs under the
// exclusive header lock (byte 0 of NAME.key, bt_lock_hdr) and a search runs
// under a shared lock on the same byte, so a reader never walks pages that a
// writer is splitting or merging.  The record layer's reads hold NAME.dat's
// header lock shared instead, which every change of the pair holds
// exclusively as well (files/brfjnl.cpp, jnl_read_begin): under it
// (pair_read) searches and steps take no lock of their own and write
// nothing.  The header and every page carry an age
// that each write increments; an access keeps the last page it read and
// re-reads it only when the age on disk differs.  A page taken again from
// the free list continues from the age its free header carries, so an old
// copy of it can never pass for the current one.
//
// Reads.  Pages and the header are read through a read-only shared mapping
// of the file, not with pread, wherever that is safe (see "The mapping of
// the file" below: never above a length a rollback may still cut off); the
// age check of a kept page is then a look at its age in the mapping.  A
// look-up costs 2 system calls (the shared header lock and its release),
// a scan step under the lock the same, a step served from a confirmed leaf
// none.  A look-up of a record through the record layer makes 3 as well,
// as SQLite's does: NAME.dat's header lock taken shared, the look for a
// journal, the release; the key layer takes no lock under it (pair_read).
//
// Key-order scans.  A step of bt_next under the lock costs two system
// calls (lock and unlock), several times the work of the step itself.  So
// when a step under the lock lands on a leaf, the access remembers that
// copy as confirmed, and the next steps along the same leaf are served
// from it without the lock and without a system call, as long as the
// leaf's age on disk is still the copy's.  The age is read through the
// mapping: every write of the page by any process advances it, so a leaf
// another process has changed (or is changing: the age goes up with the
// page's one write) is read again under the lock.  The serving is bounded:
// at most SERVE_STEPS steps and SERVE_NS after the confirmation, and never
// after a key-file write of this process (which may have gone through
// another access).  The leaf's key geometry (entry size, key length,
// entries per page) is kept with the confirmation, so a served step reads
// no key descriptor.  The reader holds no lock between steps, so a writer
// never waits for a scan, only for one step.  The record layer reads the
// records of such steps through the mapping of NAME.dat (files/brf.cpp)
// and skips its look for a journal on them (files/brfrec.cpp,
// brf_read_next): a scan step with its record makes no system call either.
// It checks the record after its copy (bt_served_current): the leaf's age
// and the header's must still be those of the confirmation, since a change
// that removes or moves an entry writes the leaf before the record's space
// is freed or reused, and a rewrite in place advances the header's age
// before it writes the record (bt_note_rewrite).
// Interior entries are steps of the scan too: the step up from a leaf's
// end to the entry above it takes the lock, and copies under it the leaf
// the step after goes down to, which is then served (keep_next_leaf), so a
// scan takes the lock once per leaf, not twice: with 8-byte keys, about 90
// entries per leaf at the fill of random inserts, 0.03 system calls a step.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "values/pd.h"

namespace {

constexpr char MODULE[] = "BT";

// Request types of biread and biwrite.
constexpr uint8_t RQ_HDR = 2, RQ_PAGE = 3, RQ_PHDR = 4;
constexpr std::size_t PHDR_LEN = 8;     // a page's own header
constexpr uint8_t FILLER = 0x82;        // behind the header of a new page
constexpr uint16_t VALID = 0x8000;      // mode bit of a valid access
constexpr uint16_t NO_HDR = 0xFFFF;     // in-memory version: no valid header yet
constexpr uint32_t MAX_END = 2147483647u;
constexpr uint32_t FIRST_PAGE = BT_HDR_REGION;
constexpr uint16_t RECORD_LEN = 32767;  // "the whole record": every segment taken whole
// A file of 2^31 bytes holds 2^20 pages, and no tree of them is this deep:
// a walk that gets deeper is going round a damaged chain.
constexpr int MAX_DEPTH = 40;

static_assert(bt_hdr::keys + BT_MAX_KEYS * bt_hdr::key_size == bt_hdr::session);
static_assert(bt_hdr::reserved + 4 == BT_HDR_LEN);
static_assert(bt_keyd::segs + BT_MAX_KEYS * bt_keyd::seg_size == bt_hdr::key_size);

// Start-up switches (bt_init).
bool pad_partial = true;   // VORN_PART_SEG absent
bool verify_io = false;    // VORN_VERIFY_IO
bool verify_eof = false;   // VORN_VERIFY_EOF

// Set while bt_find holds the header lock only shared, or a read of the
// record layer holds the pair's (pair_read): nothing may be written
// meanwhile (bt_root then repairs a stale root in memory only).
bool reading_shared = false;

// Key-file writes of this process, counted: a leaf copy confirmed before a
// write is not served without the lock any more.
uint32_t key_writes = 0;

// A scan step served from a confirmed leaf (bt_next): at most this many
// steps per confirmation, and none later than this after it.
constexpr uint16_t SERVE_STEPS = 256;
constexpr int64_t SERVE_NS = 1000000;
// The clock is read every SERVE_CLOCK-th served step (a clock read costs
// about as much as the step): at most SERVE_CLOCK - 1 steps go past the
// time bound.
constexpr uint16_t SERVE_CLOCK = 16;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sorting arrays of seek_chk, grown to the largest entry count seen.
uint32_t* chk_children = nullptr;
uint32_t* chk_recs = nullptr;
std::size_t chk_room = 0;
uint32_t chk_epoch = 0;

// Geometry of the current key.
struct kctx {
    uint8_t* kd = nullptr;  // its descriptor in the header
    int nseg = 0;
    std::size_t klen = 0;
    std::size_t E = 0;      // entry size: key length + 8
    int cap = 0;            // entries a page can hold
};

// A page held outside the access's own page buffer.
struct lpage {
    uint8_t b[BT_PAGE];
    bt_request rq;
    int32_t off = 0;
    lpage() {
        rq.buf = b;
        rq.len = BT_PAGE;
        rq.type = RQ_PAGE;
    }
    lpage(const lpage&) = delete;
    lpage& operator=(const lpage&) = delete;
};

// ---------------------------------------------------------------------------
// Page layout.  A page is child_0, entry_0, child_1, entry_1, ..., child_n:
// child_i at 8 + i*E, entry i (record offset, value) at 12 + i*E.
// ---------------------------------------------------------------------------

inline uint32_t pg_parent(const uint8_t* p) { return get_u32(p, bt_page::parent); }
inline int pg_count(const uint8_t* p) { return get_u16(p, bt_page::count); }
inline uint16_t pg_age(const uint8_t* p) { return get_u16(p, bt_page::age); }
inline void set_count(uint8_t* p, int n) { put_u16(p, bt_page::count, static_cast<uint16_t>(n)); }
inline std::size_t child_at(const kctx& k, int i) { return bt_page::entries + static_cast<std::size_t>(i) * k.E; }
inline std::size_t entry_at(const kctx& k, int i) { return child_at(k, i) + 4; }
inline uint32_t child(const uint8_t* p, const kctx& k, int i) { return get_u32(p, child_at(k, i)); }
inline void set_child(uint8_t* p, const kctx& k, int i, uint32_t c) { put_u32(p, child_at(k, i), c); }
inline uint32_t rec_of(const uint8_t* p, const kctx& k, int i) { return get_u32(p, entry_at(k, i)); }
inline const uint8_t* val_of(const uint8_t* p, const kctx& k, int i) { return p + entry_at(k, i) + 4; }
// End of the used part of a page of n entries.
inline std::size_t used_end(const kctx& k, int n) { return child_at(k, n) + 4; }

// Opens a gap at entry s and puts (rec, value) there with `right` as the
// child behind it; the child in front of it stays.
void insert_right(uint8_t* p, const kctx& k, int s, uint32_t rec, const uint8_t* value, uint32_t right) {
    int n = pg_count(p);
    std::size_t from = entry_at(k, s);
    std::memmove(p + from + k.E, p + from, used_end(k, n) - from);
    put_u32(p, from, rec);
    std::memcpy(p + from + 4, value, k.klen);
    set_child(p, k, s + 1, right);
    set_count(p, n + 1);
}

// Opens a gap at child s and puts `left` there with (rec, value) behind it.
void insert_left(uint8_t* p, const kctx& k, int s, uint32_t left, const uint8_t* entry) {
    int n = pg_count(p);
    std::size_t from = child_at(k, s);
    std::memmove(p + from + k.E, p + from, used_end(k, n) - from);
    put_u32(p, from, left);
    std::memcpy(p + from + 4, entry, k.E - 4);
    set_count(p, n + 1);
}

// Removes entry s and the child behind it.
void remove_right(uint8_t* p, const kctx& k, int s) {
    int n = pg_count(p);
    std::size_t from = entry_at(k, s);
    std::memmove(p + from, p + from + k.E, used_end(k, n) - from - k.E);
    set_count(p, n - 1);
}

// Removes entry s and the child in front of it.
void remove_left(uint8_t* p, const kctx& k, int s) {
    int n = pg_count(p);
    std::size_t from = child_at(k, s);
    std::memmove(p + from, p + from + k.E, used_end(k, n) - from - k.E);
    set_count(p, n - 1);
}

int child_index(const uint8_t* p, const kctx& k, uint32_t off) {
    int n = pg_count(p);
    for (int j = 0; j <= n; ++j)
        if (child(p, k, j) == off)
            return j;
    return -1;
}

bool page_offset_ok(uint32_t off) {
    return off >= FIRST_PAGE && off <= MAX_END - BT_PAGE && (off - FIRST_PAGE) % BT_PAGE == 0;
}

// ---------------------------------------------------------------------------
// Header and key descriptors.
// ---------------------------------------------------------------------------

inline uint8_t* keyd(bt_file* f, int k) { return f->hdr + bt_hdr::keys + static_cast<std::size_t>(k) * bt_hdr::key_size; }
inline int key_count(const bt_file* f) { return get_u8(f->hdr, bt_hdr::key_count); }

bool key_ctx(baccess* a, kctx* k) {
    bt_file* f = a->file;
    if (a->key < 0 || a->key >= BT_MAX_KEYS || a->key >= key_count(f))
        return false;
    k->kd = keyd(f, a->key);
    k->nseg = std::min<int>(get_u8(k->kd, bt_keyd::seg_count), BT_MAX_KEYS);
    k->klen = get_u16(k->kd, bt_keyd::key_len);
    if (k->klen > BT_MAX_KEY_LEN)
        return false;
    k->E = k->klen + 8;
    k->cap = static_cast<int>((BT_PAGE - 12) / k->E);
    return true;
}

bool valid(const baccess* a) { return a != nullptr && a->file != nullptr && (a->mode & VALID) != 0; }

// ---------------------------------------------------------------------------
// Reads and writes.  The descriptor comes from the descriptor cache; reads
// and writes give their offset, so the file position stays where the lock
// layer left it.
// ---------------------------------------------------------------------------

int record_errno(int err) {
    la_sys_err(std::strerror(err), err);
    return VS_SYSTEM;
}

// ---------------------------------------------------------------------------
// The mapping of the file.  A key file shrinks only when the rollback of a
// dead writer's change truncates it back to its size before the change
// (files/brfjnl.cpp): pages that change added are cut off, and a read of
// them through the mapping would raise SIGBUS.  So nothing is read through
// the mapping above safe_len, a length that no rollback can cut any more:
// the size at a moment when no change of the pair was under way.  Sizes at
// such moments never go down (a change starts from one of them, and its
// rollback goes back to it), so once learned, safe_len stays true.  The
// record layer learns it for the pair under the header lock of NAME.dat
// (jnl_learn_sizes); a key file opened alone (tools and tests) learns it
// itself as the size seen twice, unchanged, around a look for NAME.jnl.
// A read above it tries to learn a larger one, at most once per LEARN_NS,
// and otherwise is made with pread.
// ---------------------------------------------------------------------------

constexpr int64_t LEARN_NS = 1000000;

void unmap_file(bt_file* f) {
    if (f->map != nullptr)
        ::munmap(const_cast<uint8_t*>(f->map), f->map_len);
    f->map = nullptr;
    f->map_len = 0;
}

// The size of a key file opened without its record file, when it is
// certain: the file's size and change times the same before and after a
// look that finds no NAME.jnl beside it.
bool learn_alone(bt_file* f) {
    const int fd = fd_get(f->slot);
    const char* path = fd_name(f->slot);
    const std::size_t n = std::strlen(path);
    if (fd < 0 || n < 4 || std::strcmp(path + n - 4, ".key") != 0)
        return false;
    char jnl[sizeof fd_cache[0].path];
    std::snprintf(jnl, sizeof jnl, "%.*s.jnl", static_cast<int>(n - 4), path);
    struct stat before {}, after {}, j {};
    if (::fstat(fd, &before) != 0 || ::lstat(jnl, &j) == 0 || errno != ENOENT || ::fstat(fd, &after) != 0)
        return false;
    if (before.st_size != after.st_size || before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
        before.st_mtim.tv_nsec != after.st_mtim.tv_nsec || before.st_ctim.tv_sec != after.st_ctim.tv_sec ||
        before.st_ctim.tv_nsec != after.st_ctim.tv_nsec)
        return false;
    f->safe_len = std::max<uint64_t>(f->safe_len, static_cast<uint64_t>(after.st_size));
    return true;
}

// Tries to learn a larger safe length; at most once per LEARN_NS.
void learn_safe(bt_file* f) {
    const int64_t now = now_ns();
    if (f->learn_ns != 0 && now - f->learn_ns < LEARN_NS)
        return;
    f->learn_ns = now;
    if (f->learn_len != nullptr)
        f->learn_len(f->owner);
    else
        learn_alone(f);
}

// Maps the file (again) so that the mapping covers [0, end).  The mapping
// reaches beyond the end of the file, to leave room for growth; only
// bytes below safe_len are read through it.
void map_to(bt_file* f, uint64_t end) {
    struct stat st {};
    const int fd = fd_get(f->slot);
    if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < end)
        return;
    unmap_file(f);
    std::size_t len = std::max<std::size_t>(static_cast<std::size_t>(st.st_size) * 2, std::size_t{16} << 20);
    len = std::min<std::size_t>(len, std::size_t{MAX_END} + 1);
    void* m = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED)
        return;
    f->map = static_cast<const uint8_t*>(m);
    f->map_len = len;
}

// The n bytes at off through the mapping, or null when they are not known
// to be safe to read that way.
const uint8_t* map_span(bt_file* f, uint64_t off, std::size_t n) {
    const uint64_t end = off + n;
    if (end > f->safe_len) {
        learn_safe(f);
        if (end > f->safe_len)
            return nullptr;
    }
    if (f->map == nullptr || end > f->map_len) {
        map_to(f, end);
        if (f->map == nullptr || end > f->map_len)
            return nullptr;
    }
    return f->map + off;
}

// Whether the n bytes at off can be read through the mapping without
// learning or mapping anything (the lock-free scan step).
bool map_ready(const bt_file* f, uint64_t off, std::size_t n) {
    return f->map != nullptr && off + n <= f->safe_len && off + n <= f->map_len;
}

int io_pread(bt_file* f, uint32_t off, void* buf, std::size_t n) {
    int fd = fd_get(f->slot);
    if (fd < 0)
        return VS_SEEK;
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, static_cast<uint8_t*>(buf) + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno == EINVAL || errno == ESPIPE ? VS_SEEK : VS_DENIED;
        }
        if (r == 0)
            return VS_DENIED;
        done += static_cast<std::size_t>(r);
    }
    return VS_OK;
}

// Reads n bytes at off: through the mapping when that is safe, else with
// pread.
int io_read(bt_file* f, uint32_t off, void* buf, std::size_t n) {
    if (const uint8_t* m = map_span(f, off, n); m != nullptr) {
        std::memcpy(buf, m, n);
        return VS_OK;
    }
    return io_pread(f, off, buf, n);
}

int io_write(bt_file* f, uint32_t off, const void* buf, std::size_t n) {
    ++key_writes;
    // Inside a change of the pair the page's bytes go to the journal first.
    if (int st = jnl_save(f->slot, off, n); st != VS_OK)
        return st;
    int fd = fd_get(f->slot);
    if (fd < 0)
        return VS_SEEK;
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = pwrite(fd, static_cast<const uint8_t*>(buf) + done, n - done, static_cast<off_t>(off) + static_cast<off_t>(done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOSPC || errno == EFBIG)
                return VS_NO_SPACE;
            if (errno == EINVAL || errno == ESPIPE)
                return VS_SEEK;
            return record_errno(errno);
        }
        if (r == 0)
            return record_errno(EIO);
        done += static_cast<std::size_t>(r);
    }
    jnl_wrote(f->slot, static_cast<int64_t>(off) + static_cast<int64_t>(n));
    return VS_OK;
}

void seek_chk(baccess* a, const kctx& k, int32_t off, const uint8_t* p);

// Reads a request at an offset.  A request that knows the age of the copy
// in its buffer reads only the header (4 bytes) or the page header (8 bytes)
// and the rest only when the age on disk differs.  Answers 0 or a status.
int biread(baccess* a, bt_request* rq, int32_t off, int* changed) {
    *changed = 1;
    switch (rq->type) {
    case RQ_HDR:
        if (rq->len != BT_HDR_LEN) {
            os_report(MODULE, __LINE__, "bad hdr len");
            return VS_LOST;
        }
        break;
    case RQ_PAGE:
        if (rq->len != BT_PAGE) {
            os_report(MODULE, __LINE__, "bad idx len");
            return VS_LOST;
        }
        break;
    case RQ_PHDR:
        if (rq->len != PHDR_LEN) {
            os_report(MODULE, __LINE__, "bad idx hdr len");
            return VS_LOST;
        }
        break;
    default: return VS_LOST;
    }
    if (rq->buf == a->page_buf && rq->type != RQ_PAGE) {
        os_report(MODULE, __LINE__, "bwork type");
        return VS_LOST;
    }
    const std::size_t head = rq->type == RQ_HDR ? 4 : PHDR_LEN;
    const std::size_t age_at = rq->type == RQ_HDR ? bt_hdr::age : bt_page::age;
    const uint32_t at = static_cast<uint32_t>(off);
    int st;
    if (rq->age != 0 && rq->offset == off && rq->len > head) {
        uint8_t h[PHDR_LEN];
        st = io_read(a->file, at, h, head);
        if (st == VS_OK) {
            if (get_u16(h, age_at) == rq->age) {
                *changed = 0;
                return VS_OK;
            }
            std::memcpy(rq->buf, h, head);
            st = io_read(a->file, at + static_cast<uint32_t>(head), rq->buf + head, rq->len - head);
        }
    } else {
        st = io_read(a->file, at, rq->buf, rq->len);
    }
    if (st != VS_OK) {
        rq->offset = -1;
        rq->age = 0;
        return st;
    }
    rq->offset = off;
    rq->age = get_u16(rq->buf, age_at);
    return VS_OK;
}

// Writes a buffer: the age in it is incremented first.  A page written from
// another buffer over the page that the access's own buffer holds is copied
// into it, so that buffer never goes stale through this process's writes.
int biwrite(baccess* a, const kctx* k, int32_t off, uint8_t* buf, uint32_t len, uint8_t type) {
    if (type == RQ_PAGE && verify_io && k != nullptr)
        seek_chk(a, *k, off, buf);
    const std::size_t age_at = type == RQ_HDR ? bt_hdr::age : bt_page::age;
    const uint16_t old_age = get_u16(buf, age_at);
    const uint16_t new_age = static_cast<uint16_t>(old_age + 1);
    put_u16(buf, age_at, new_age);
    int st = io_write(a->file, static_cast<uint32_t>(off), buf, len);
    if (st != VS_OK) {
        if (buf == a->page_buf || off == a->req.offset)
            a->req.age = 0;  // no longer known to match the disk
        return st;
    }
    if (type == RQ_HDR)
        return VS_OK;
    if (buf == a->page_buf) {
        if (type == RQ_PAGE) {
            a->req.offset = off;
            a->req.age = new_age;
        }
    } else if (off == a->req.offset) {
        std::memcpy(a->page_buf, buf, len);
        if (type == RQ_PAGE)
            a->req.age = new_age;
        else if (a->req.age != old_age)
            a->req.age = 0;  // the rest of the buffer was not current either
        else
            a->req.age = new_age;
    }
    return VS_OK;
}

// Reads a page of the current key into the access's own buffer.
int read_work(baccess* a, const kctx& k, uint32_t off) {
    if (!page_offset_ok(off))
        return VS_LOST;
    int changed;
    int st = biread(a, &a->req, static_cast<int32_t>(off), &changed);
    if (st != VS_OK)
        return st;
    if (pg_count(a->page_buf) > k.cap) {
        a->req.age = 0;
        return VS_LOST;
    }
    return VS_OK;
}

int read_local(baccess* a, const kctx& k, lpage* p, uint32_t off) {
    if (!page_offset_ok(off))
        return VS_LOST;
    p->rq.offset = -1;
    p->rq.age = 0;
    int changed;
    int st = biread(a, &p->rq, static_cast<int32_t>(off), &changed);
    if (st != VS_OK)
        return st;
    p->off = static_cast<int32_t>(off);
    return pg_count(p->b) > k.cap ? VS_LOST : VS_OK;
}

int write_page(baccess* a, const kctx& k, int32_t off, uint8_t* p) { return biwrite(a, &k, off, p, BT_PAGE, RQ_PAGE); }

// Reads the header into a scratch copy; only a valid one replaces the
// in-memory header.  Answers 0, 5 or 6 (read failed) or 12 (no valid header).
// The header as last read whole is kept with its age: while the age on
// disk, read through the file's mapping, is still that one, the kept copy
// is the header on disk (every write of the header advances its age) and
// no read is needed.  The fields in front of the key descriptions are
// compared too, so that a header damaged from outside (its version gone)
// is read again and refused as before.
int load_hdr(baccess* a) {
    bt_file* f = a->file;
    const uint8_t* m = f->disk_hdr_age != 0 ? map_span(f, 0, BT_HDR_LEN) : nullptr;
    if (m != nullptr && get_u16(m, bt_hdr::age) == f->disk_hdr_age && std::memcmp(m, f->disk_hdr, bt_hdr::keys) == 0) {
        std::memcpy(f->hdr, f->disk_hdr, BT_HDR_LEN);
        f->hdr_version = 1;
        return VS_OK;
    }
    uint8_t tmp[BT_HDR_LEN];
    bt_request rq;
    rq.buf = tmp;
    rq.len = BT_HDR_LEN;
    rq.type = RQ_HDR;
    int changed;
    int st = biread(a, &rq, 0, &changed);
    if (st != VS_OK)
        return st;
    if (get_u16(tmp, bt_hdr::version) != 1)
        return VS_LOST;
    std::memcpy(f->hdr, tmp, BT_HDR_LEN);
    f->hdr_version = 1;
    std::memcpy(f->disk_hdr, tmp, BT_HDR_LEN);
    f->disk_hdr_age = get_u16(tmp, bt_hdr::age);
    return VS_OK;
}

int write_hdr(baccess* a) {
    bt_file* f = a->file;
    uint8_t buf[BT_HDR_REGION] = {};
    std::memcpy(buf, f->hdr, BT_HDR_LEN);
    put_u8(buf, bt_hdr::txn, 0);  // this engine writes the transaction marker only as 0
    int st = biwrite(a, nullptr, 0, buf, BT_HDR_REGION, RQ_HDR);
    if (st != VS_OK)
        return st;
    put_u16(f->hdr, bt_hdr::age, get_u16(buf, bt_hdr::age));
    put_u8(f->hdr, bt_hdr::txn, 0);
    f->hdr_version = 1;
    return VS_OK;
}

void fresh_hdr(bt_file* f) {
    std::memset(f->hdr, 0, BT_HDR_LEN);
    put_u16(f->hdr, bt_hdr::version, 1);
    put_u32(f->hdr, bt_hdr::end, FIRST_PAGE);
    put_u16(f->hdr, bt_hdr::page_size, BT_PAGE);
    f->hdr_version = NO_HDR;
}

// The page checks before a page write with VORN_VERIFY_IO.  A report that
// the operator continues lets the write go ahead.
void seek_chk(baccess* a, const kctx& k, int32_t off, const uint8_t* p) {
    bt_file* f = a->file;
    int n = std::min(pg_count(p), k.cap);
    struct stat sb;
    if (fd_fstat(f->slot, &sb) != 0)
        return;
    const uint64_t size = static_cast<uint64_t>(sb.st_size);
    const std::size_t need = static_cast<std::size_t>(n) + 1;
    if (chk_epoch != mm_epoch() || chk_children == nullptr) {
        chk_children = chk_recs = nullptr;
        chk_room = 0;
    }
    if (need > chk_room) {
        if (chk_children != nullptr)
            mm_free(chk_children);
        if (chk_recs != nullptr)
            mm_free(chk_recs);
        chk_children = static_cast<uint32_t*>(MM_ALLOC_ARRAY(mm_gen_pool(), sizeof(uint32_t), need));
        chk_recs = static_cast<uint32_t*>(MM_ALLOC_ARRAY(mm_gen_pool(), sizeof(uint32_t), need));
        mm_label(chk_children, "seek_chk for %s", fd_name(f->slot));
        mm_label(chk_recs, "seek_chk for %s", fd_name(f->slot));
        chk_room = need;
        chk_epoch = mm_epoch();
    }
    std::size_t nc = 0;
    bool bad_link = false, recursive = false;
    for (int i = 0; n > 0 && i <= n; ++i) {
        uint32_t c = child(p, k, i);
        if (c == 0)
            continue;
        if (c >= size && !bad_link) {
            os_report(MODULE, __LINE__, "bad downlink");
            bad_link = true;
        }
        if (c == static_cast<uint32_t>(off) && !recursive) {
            os_report(MODULE, __LINE__, "recursive index structure");
            recursive = true;
        }
        chk_children[nc++] = c;
    }
    std::sort(chk_children, chk_children + nc);
    for (std::size_t i = 1; i < nc; ++i)
        if (chk_children[i] == chk_children[i - 1]) {
            os_report(MODULE, __LINE__, "Duplicate downlinks at %d (%s)", static_cast<int>(off), fd_name(f->slot));
            break;
        }
    for (int i = 0; i < n; ++i)
        chk_recs[i] = rec_of(p, k, i);
    std::sort(chk_recs, chk_recs + n);
    int pairs = 0;
    for (int i = 1; i < n; ++i)
        if (chk_recs[i] == chk_recs[i - 1] && ++pairs == 2) {
            // One pair is a change in progress: the new entry of a record
            // goes in before its old one leaves.
            os_report(MODULE, __LINE__, "Duplicate dseeks at %d (%s)", static_cast<int>(off), fd_name(f->slot));
            break;
        }
}

// ---------------------------------------------------------------------------
// Comparison.
// ---------------------------------------------------------------------------

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

int cmp_binary(const uint8_t* x, const uint8_t* y, std::size_t len, bool is_unsigned) {
    // The values are in the byte order of the machine that wrote the record.
    switch (len) {
    case 1:
        if (is_unsigned)
            return sign(int{x[0]} - int{y[0]});
        return sign(int{static_cast<int8_t>(x[0])} - int{static_cast<int8_t>(y[0])});
    case 2: {
        uint16_t u, v;
        std::memcpy(&u, x, 2);
        std::memcpy(&v, y, 2);
        if (is_unsigned)
            return u < v ? -1 : u > v ? 1 : 0;
        int16_t s = static_cast<int16_t>(u), t = static_cast<int16_t>(v);
        return s < t ? -1 : s > t ? 1 : 0;
    }
    case 4: {
        uint32_t u, v;
        std::memcpy(&u, x, 4);
        std::memcpy(&v, y, 4);
        if (is_unsigned)
            return u < v ? -1 : u > v ? 1 : 0;
        int32_t s = static_cast<int32_t>(u), t = static_cast<int32_t>(v);
        return s < t ? -1 : s > t ? 1 : 0;
    }
    default: os_report(MODULE, __LINE__, "bt bkeycmp, invalid switch case"); return 0;
    }
}

// Compares two values of the current key over their first s segments.
int bkeycmp(baccess* a, const uint8_t* x, int s, const uint8_t* y) {
    bt_file* f = a->file;
    if (a->key < 0 || a->key >= BT_MAX_KEYS)
        return 0;
    const uint8_t* kd = keyd(f, a->key);
    s = std::min<int>(s, std::min<int>(get_u8(kd, bt_keyd::seg_count), BT_MAX_KEYS));
    std::size_t pos = 0;
    for (int i = 0; i < s; ++i) {
        const uint8_t* seg = kd + bt_keyd::segs + static_cast<std::size_t>(i) * bt_keyd::seg_size;
        const uint8_t type = seg[0];
        const std::size_t len = seg[1];
        if (pos + len > BT_MAX_KEY_LEN)
            break;
        int c = 0;
        switch (type & 0x0F) {
        case BT_SEG_BYTES: c = sign(std::memcmp(x + pos, y + pos, len)); break;
        case BT_SEG_BINARY: c = cmp_binary(x + pos, y + pos, len, (type & BT_SEG_UNSIGNED) != 0); break;
        case BT_SEG_PACKED:
            if (len > 0)
                c = sign(pd_cmp(x + pos, len, y + pos, len));
            break;
        default: break;  // always equal
        }
        if ((type & BT_SEG_DESC) != 0)
            c = -c;
        if (c != 0)
            return c;
        pos += len;
    }
    return 0;
}

}  // namespace

int bt_key_cmp(bt_file* f, int key_no, const uint8_t* x, const uint8_t* y) {
    if (f == nullptr)
        return 0;
    baccess a;
    a.file = f;
    a.key = key_no;
    return bkeycmp(&a, x, BT_MAX_KEYS, y);
}

// Builds a value of a key from a record (segments at their record offsets)
// or, with the key-order flag, from a key value (segments one after the
// other).  Only the segments that start before `len` are taken; the count
// of them is the answer.  A segment of which fewer bytes are available than
// its length is padded with zero bytes behind them, unless VORN_PART_SEG is
// set: then it is copied whole and the caller's value must hold it whole.
int bt_build_key(bt_file* f, int key_no, const uint8_t* src, uint16_t len, uint8_t* out, int key_order) {
    if (f == nullptr || key_no < 0 || key_no >= BT_MAX_KEYS)
        return 0;
    const uint8_t* kd = keyd(f, key_no);
    const int nseg = std::min<int>(get_u8(kd, bt_keyd::seg_count), BT_MAX_KEYS);
    const std::size_t klen = std::min<std::size_t>(get_u16(kd, bt_keyd::key_len), BT_MAX_KEY_LEN);
    std::size_t pos = 0;
    int taken = 0;
    for (int i = 0; i < nseg; ++i) {
        const uint8_t* seg = kd + bt_keyd::segs + static_cast<std::size_t>(i) * bt_keyd::seg_size;
        const std::size_t slen = seg[1];
        const std::size_t from = key_order != 0 ? pos : get_u16(seg, 2);
        if (from >= len || pos + slen > BT_MAX_KEY_LEN)
            break;
        const std::size_t avail = len - from;
        if (avail < slen && pad_partial) {
            std::memset(out + pos, 0, slen);
            std::memcpy(out + pos, src + from, avail);
        } else {
            std::memcpy(out + pos, src + from, slen);
        }
        pos += slen;
        ++taken;
    }
    if (pos < klen)
        std::memset(out + pos, 0, klen - pos);
    return taken;
}

namespace {

// Binary search within one page: 0 and the index of the first entry equal
// over s segments, -1 and the index of the first entry above the value, or
// +1 and the entry count when the value sorts after every entry.
int page_search(baccess* a, const kctx& k, const uint8_t* p, const uint8_t* v, int s, int* idx) {
    const int n = pg_count(p);
    const bool whole = s >= k.nseg;
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = (lo + hi - 1) / 2;
        int c = bkeycmp(a, v, s, val_of(p, k, mid));
        if (c > 0) {
            lo = mid + 1;
        } else if (c < 0) {
            hi = mid;
        } else {
            if (whole || lo >= mid) {
                *idx = mid;
                return 0;
            }
            hi = mid + 1;  // an earlier entry may share the prefix
        }
    }
    *idx = lo;
    return lo < n ? -1 : 1;
}

// Positions the access on entry i of the page in its own buffer.
void set_pos(baccess* a, const kctx& k, int32_t page, int i) {
    a->page = page;
    a->index = static_cast<int16_t>(i);
    a->rec_off = static_cast<int32_t>(rec_of(a->page_buf, k, i));
    std::memcpy(a->value, val_of(a->page_buf, k, i), k.klen);
    a->pos_key = a->key;
}

bool has_pos(const baccess* a);

// Remembers the page in the access's buffer as confirmed now, under the
// header lock, when it is the position's page.
void confirm_page(baccess* a) {
    kctx k;
    a->next_page = -1;
    if (a->page > 0 && a->req.offset == a->page && a->req.age != 0 && key_ctx(a, &k) &&
        map_span(a->file, 0, PHDR_LEN) != nullptr) {
        map_span(a->file, static_cast<uint64_t>(a->page), PHDR_LEN);
        a->served_hdr_age = get_u16(a->file->map, bt_hdr::age);
        a->served_page = a->page;
        a->served = 0;
        a->served_writes = key_writes;
        a->confirmed_ns = now_ns();
        a->served_key = a->key;
        a->served_E = static_cast<uint16_t>(k.E);
        a->served_klen = static_cast<uint16_t>(k.klen);
        a->served_cap = static_cast<int16_t>(k.cap);
    } else {
        a->served_page = -1;
    }
}

// The geometry of the served leaf's key as confirm_page kept it (only the
// sizes: no descriptor).
inline kctx served_ctx(const baccess* a) {
    kctx k;
    k.klen = a->served_klen;
    k.E = a->served_E;
    k.cap = a->served_cap;
    return k;
}

// The next entry from the confirmed leaf, without the lock and without a
// system call: only while the position is on that leaf and the entry
// behind it is on the same leaf, within the bounds above, while this
// process has written no key file since, and while the leaf's age on disk
// (read through the mapping) is still that of the copy.  Every write of a
// page advances its age, so another process's change of the leaf sends the
// step to the lock and a fresh read; the entry delivered is one the leaf
// holds as last written whole under the lock.  The key file header's age
// is still that of the confirmation too: a rewrite in place advances it.
bool serve_descent(baccess* a, const kctx& k);

// The age of the header on disk, through the mapping (confirm_page made
// sure that it reaches the header).
inline uint16_t disk_hdr_age(const bt_file* f) { return get_u16(f->map, bt_hdr::age); }

bool serve_from_leaf(baccess* a) {
    if (a->served_page < 0 || a->served_page != a->page || a->req.offset != a->page || a->req.age == 0 ||
        a->served_writes != key_writes || a->served >= SERVE_STEPS || a->index < 0 || !has_pos(a) ||
        !map_ready(a->file, static_cast<uint64_t>(a->page), PHDR_LEN) ||
        a->served_key != a->key || (a->served % SERVE_CLOCK == 0 && now_ns() - a->confirmed_ns > SERVE_NS))
        return false;
    const kctx k = served_ctx(a);
    const uint8_t* p = a->page_buf;
    const int i = a->index;
    if (a->next_page > 0)
        return serve_descent(a, k);
    if (i + 1 >= pg_count(p) || i + 1 > k.cap || child(p, k, i + 1) != 0 || child(p, k, i) != 0)
        return false;
    if (get_u16(a->file->map + a->page, bt_page::age) != a->req.age || disk_hdr_age(a->file) != a->served_hdr_age)
        return false;
    set_pos(a, k, a->page, i + 1);
    a->match = 2;
    ++a->served;
    return true;
}

// A classic B-tree's scan alternates between a leaf and an entry of the
// page above it, and each move between them would take the lock.  When a
// step under the lock lands on an interior entry whose next child is a
// leaf, that leaf is copied under the same lock (keep_next_leaf), and the
// step down to it is served: only while the interior page and the leaf
// both still have on disk the ages of the copies taken together under the
// lock, so the link between them and the leaf's entries are what the file
// held then, and within the same bounds as the steps along a leaf, which
// then go on along the new leaf.  Per leaf of a scan one step under the
// lock remains (the step up from its end) instead of two.
void keep_next_leaf(baccess* a) {
    kctx k;
    if (a->served_page != a->page || a->index < 0 || !key_ctx(a, &k))
        return;
    const int i = a->index;
    if (i + 1 > pg_count(a->page_buf) || i + 1 > k.cap)
        return;
    const uint32_t c = child(a->page_buf, k, i + 1);
    if (c == 0 || !page_offset_ok(c))
        return;
    bt_request rq;
    rq.buf = a->next_buf;
    rq.len = BT_PAGE;
    rq.type = RQ_PAGE;
    int changed;
    if (biread(a, &rq, static_cast<int32_t>(c), &changed) != VS_OK || rq.age == 0)
        return;
    const uint8_t* n = a->next_buf;
    if (pg_count(n) <= 0 || pg_count(n) > k.cap || child(n, k, 0) != 0 || pg_parent(n) != static_cast<uint32_t>(a->page) ||
        !map_ready(a->file, c, PHDR_LEN))
        return;
    a->next_from = a->page;
    a->next_page = static_cast<int32_t>(c);
    a->next_age = rq.age;
}

// The served step from an interior entry down to the leaf keep_next_leaf
// copied; the general bounds of serve_from_leaf hold.
bool serve_descent(baccess* a, const kctx& k) {
    const uint8_t* p = a->page_buf;
    const int i = a->index;
    const uint32_t c = static_cast<uint32_t>(a->next_page);
    if (a->next_from != a->page || i + 1 > pg_count(p) || i + 1 > k.cap || child(p, k, i + 1) != c ||
        !map_ready(a->file, c, PHDR_LEN))
        return false;
    if (get_u16(a->file->map + a->page, bt_page::age) != a->req.age ||
        get_u16(a->file->map + c, bt_page::age) != a->next_age || disk_hdr_age(a->file) != a->served_hdr_age)
        return false;
    std::memcpy(a->page_buf, a->next_buf, BT_PAGE);
    a->req.offset = static_cast<int32_t>(c);
    a->req.age = a->next_age;
    a->served_page = static_cast<int32_t>(c);
    a->next_page = -1;
    set_pos(a, k, static_cast<int32_t>(c), 0);
    a->match = 2;
    ++a->served;
    return true;
}

void clear_pos(baccess* a) {
    a->page = -1;
    a->index = -1;
    a->rec_off = -1;
}

bool has_pos(const baccess* a) { return a->key >= 0 && a->pos_key == a->key && a->rec_off != -1; }

// Re-reads the header, reads the current key's root page into the access's
// buffer and follows parent offsets up from it: a root that another process
// split or collapsed without reaching the header is found from its old root.
int bt_root(baccess* a, kctx* k) {
    int st = load_hdr(a);
    if (st != VS_OK)
        return st;
    if (!key_ctx(a, k))
        return VS_BAD_ACCESS;
    const uint32_t root = get_u32(k->kd, bt_keyd::root);
    uint32_t cur = root;
    st = read_work(a, *k, cur);
    for (int d = 0; st == VS_OK && pg_parent(a->page_buf) != 0; ++d) {
        if (d >= MAX_DEPTH)
            return VS_LOST;
        cur = pg_parent(a->page_buf);
        st = read_work(a, *k, cur);
    }
    if (st != VS_OK)
        return st;
    if (cur != root) {
        put_u32(k->kd, bt_keyd::root, cur);
        if (!reading_shared)
            return write_hdr(a);
    }
    return VS_OK;
}

// Descends into page `off` and then always into child_0 (first) or
// child_n (last) down to a leaf; the leaf is left in the access's buffer.
int descend_edge(baccess* a, const kctx& k, uint32_t off, bool last, int32_t* leaf) {
    for (int d = 0;; ++d) {
        if (d >= MAX_DEPTH)
            return VS_LOST;
        int st = read_work(a, k, off);
        if (st != VS_OK)
            return st;
        uint32_t c = child(a->page_buf, k, last ? pg_count(a->page_buf) : 0);
        if (c == 0)
            break;
        off = c;
    }
    *leaf = static_cast<int32_t>(off);
    return VS_OK;
}

// Steps from the position to the next entry in key order.
int bt_next_entry(baccess* a, const kctx& k) {
    uint8_t* p = a->page_buf;
    const int i = a->index;
    uint32_t c = child(p, k, i + 1);
    if (c != 0) {
        int32_t leaf;
        int st = descend_edge(a, k, c, false, &leaf);
        if (st != VS_OK)
            return st;
        if (pg_count(p) == 0)
            return VS_LOST;
        set_pos(a, k, leaf, 0);
        return VS_OK;
    }
    if (i + 1 < pg_count(p)) {
        set_pos(a, k, a->page, i + 1);
        return VS_OK;
    }
    uint32_t cur = static_cast<uint32_t>(a->page);
    for (int d = 0; d < MAX_DEPTH; ++d) {
        uint32_t par = pg_parent(p);
        if (par == 0)
            return VS_END;
        int st = read_work(a, k, par);
        if (st != VS_OK)
            return st;
        int j = child_index(p, k, cur);
        if (j < 0)
            return VS_LOST;
        if (j < pg_count(p)) {
            set_pos(a, k, static_cast<int32_t>(par), j);
            return VS_OK;
        }
        cur = par;
    }
    return VS_LOST;
}

// Steps from the position to the previous entry in key order.
int bt_prev_entry(baccess* a, const kctx& k) {
    uint8_t* p = a->page_buf;
    const int i = a->index;
    uint32_t c = child(p, k, i);
    if (c != 0) {
        int32_t leaf;
        int st = descend_edge(a, k, c, true, &leaf);
        if (st != VS_OK)
            return st;
        if (pg_count(p) == 0)
            return VS_LOST;
        set_pos(a, k, leaf, pg_count(p) - 1);
        return VS_OK;
    }
    if (i > 0) {
        set_pos(a, k, a->page, i - 1);
        return VS_OK;
    }
    uint32_t cur = static_cast<uint32_t>(a->page);
    for (int d = 0; d < MAX_DEPTH; ++d) {
        uint32_t par = pg_parent(p);
        if (par == 0)
            return VS_END;
        int st = read_work(a, k, par);
        if (st != VS_OK)
            return st;
        int j = child_index(p, k, cur);
        if (j < 0)
            return VS_LOST;
        if (j > 0) {
            set_pos(a, k, static_cast<int32_t>(par), j - 1);
            return VS_OK;
        }
        cur = par;
    }
    return VS_LOST;
}

// Positions on the first (or last) entry of the current key's tree; the
// header has been read and the root is in the access's buffer.
int edge_entry(baccess* a, const kctx& k, bool last) {
    int32_t leaf;
    int st = descend_edge(a, k, static_cast<uint32_t>(a->req.offset), last, &leaf);
    if (st != VS_OK)
        return st;
    const int n = pg_count(a->page_buf);
    if (n == 0) {
        clear_pos(a);
        return pg_parent(a->page_buf) != 0 ? VS_LOST : VS_END;
    }
    set_pos(a, k, leaf, last ? n - 1 : 0);
    a->match = 2;
    return VS_OK;
}

// Steps forward from an entry equal to the value until one is greater.
int step_greater(baccess* a, const kctx& k, const uint8_t* v, int s) {
    for (;;) {
        int st = bt_next_entry(a, k);
        if (st == VS_END)
            return VS_NOT_FOUND;
        if (st != VS_OK)
            return st;
        if (bkeycmp(a, v, s, a->value) < 0) {
            a->match = 4;
            return VS_OK;
        }
    }
}

// Searches the current key for a value compared over s segments.  Mode
// bits: 2 accept an entry with the value, 4 accept the first entry above it
// (neither: 2).  The entry found is the position, in the access's buffer.
int bt_search(baccess* a, kctx* k, int mode, const uint8_t* v, int s) {
    if ((mode & 6) == 0)
        mode |= 2;
    int st = bt_root(a, k);
    if (st != VS_OK)
        return st;
    const bool whole = s >= k->nseg;
    uint32_t cur = static_cast<uint32_t>(a->req.offset);
    bool remembered = false;
    uint32_t mem_page = 0;
    int mem_idx = 0;
    int res = 0, idx = 0;
    for (int d = 0;; ++d) {
        if (d >= MAX_DEPTH)
            return VS_LOST;
        res = page_search(a, *k, a->page_buf, v, s, &idx);
        uint32_t next = child(a->page_buf, *k, idx);
        if (res == 0) {
            set_pos(a, *k, static_cast<int32_t>(cur), idx);
            if (whole || next == 0)
                break;
            // A partial value: an earlier entry with the same prefix may
            // lie in the left subtree.
            remembered = true;
            mem_page = cur;
            mem_idx = idx;
        } else if (next == 0) {
            break;
        }
        cur = next;
        st = read_work(a, *k, cur);
        if (st != VS_OK)
            return st;
    }
    if (res != 0 && remembered) {
        st = read_work(a, *k, mem_page);
        if (st != VS_OK)
            return st;
        if (mem_idx >= pg_count(a->page_buf))
            return VS_LOST;
        set_pos(a, *k, static_cast<int32_t>(mem_page), mem_idx);
        res = 0;
    }
    if (res == 0) {
        if ((mode & 2) != 0) {
            a->match = 2;
            return VS_OK;
        }
        return step_greater(a, *k, v, s);
    }
    const int n = pg_count(a->page_buf);
    if (n == 0) {
        clear_pos(a);
        return pg_parent(a->page_buf) != 0 ? VS_LOST : VS_NOT_FOUND;
    }
    if (res > 0) {
        set_pos(a, *k, static_cast<int32_t>(cur), n - 1);
        if ((mode & 4) == 0)
            return VS_NOT_FOUND;
        st = bt_next_entry(a, *k);
        if (st != VS_OK)
            return st;
        a->match = 4;
        return VS_OK;
    }
    set_pos(a, *k, static_cast<int32_t>(cur), idx);
    if ((mode & 4) == 0)
        return VS_NOT_FOUND;
    a->match = 4;
    return VS_OK;
}

// Finds the position again.  An unchanged page whose entry at the index
// still has the position's value keeps the position; otherwise the value
// is searched.  Mode 1 accepts the value under another record offset as
// match 1, mode 4 accepts it as match 2.
int bt_locate(baccess* a, int mode) {
    if (!has_pos(a))
        return VS_END;
    kctx k;
    if (!key_ctx(a, &k))
        return VS_BAD_ACCESS;
    if (a->index >= 0 && a->page > 0 && (mode & 2) != 0) {
        int changed;
        int st = biread(a, &a->req, a->page, &changed);
        if (st != VS_OK)
            return st;
        if (changed == 0 && a->index < pg_count(a->page_buf) &&
            std::memcmp(val_of(a->page_buf, k, a->index), a->value, k.klen) == 0) {
            a->match = 2;
            return VS_OK;
        }
    }
    uint8_t v[BT_MAX_KEY_LEN];
    std::memcpy(v, a->value, k.klen);
    const int32_t rec = a->rec_off;
    int st = bt_search(a, &k, mode, v, k.nseg);
    if (st != VS_OK)
        return st;
    if (a->match != 2 || a->rec_off == rec)
        return VS_OK;
    if ((mode & 1) != 0) {
        a->match = 1;
        return VS_OK;
    }
    if ((mode & 4) != 0)
        return VS_OK;
    return VS_NOT_FOUND;
}

int bt_set_parent(baccess* a, uint32_t page, uint32_t parent) {
    if (!page_offset_ok(page))
        return VS_LOST;
    uint8_t h[PHDR_LEN];
    bt_request rq;
    rq.buf = h;
    rq.len = PHDR_LEN;
    rq.type = RQ_PHDR;
    int changed;
    int st = biread(a, &rq, static_cast<int32_t>(page), &changed);
    if (st != VS_OK)
        return st;
    put_u32(h, bt_page::parent, parent);
    return biwrite(a, nullptr, static_cast<int32_t>(page), h, PHDR_LEN, RQ_PHDR);
}

// Takes a page: the head of the free list, or new space at the end.  It is
// written as a fresh page (a zero header, 0x82 behind it) whose age goes on
// from the age the page had when it was freed.
int bt_new_page(baccess* a, const kctx& k, lpage* out) {
    bt_file* f = a->file;
    uint8_t* p = out->b;
    const uint32_t head = get_u32(f->hdr, bt_hdr::free_page);
    uint16_t age = 1;
    uint32_t off;
    if (head != 0) {
        if (!page_offset_ok(head))
            return VS_LOST;
        uint8_t h[PHDR_LEN];
        bt_request rq;
        rq.buf = h;
        rq.len = PHDR_LEN;
        rq.type = RQ_PHDR;
        int changed;
        int st = biread(a, &rq, static_cast<int32_t>(head), &changed);
        if (st != VS_OK)
            return st;
        put_u32(f->hdr, bt_hdr::free_page, get_u32(h, bt_page::parent));
        st = write_hdr(a);
        if (st != VS_OK)
            return st;
        age = std::max<uint16_t>(pg_age(h), 1);
        off = head;
    } else {
        off = get_u32(f->hdr, bt_hdr::end);
        if (off > MAX_END - BT_PAGE)
            return VS_TOO_BIG;
        // A new file gets its header only after its first page.
        if (verify_eof && f->hdr_version != NO_HDR) {
            struct stat sb;
            if (fd_fstat(f->slot, &sb) == 0 && static_cast<uint64_t>(sb.st_size) != off)
                os_report(MODULE, __LINE__, "Invalid eof(%d,%d) on %s", static_cast<int>(off),
                          static_cast<int>(sb.st_size), fd_name(f->slot));
        }
    }
    std::memset(p, FILLER, BT_PAGE);
    std::memset(p, 0, PHDR_LEN);
    put_u16(p, bt_page::age, age);
    out->off = static_cast<int32_t>(off);
    out->rq.offset = -1;
    out->rq.age = 0;
    int st = write_page(a, k, out->off, p);
    if (st != VS_OK)
        return st;
    if (head == 0) {
        put_u32(f->hdr, bt_hdr::end, off + BT_PAGE);
        st = write_hdr(a);
    }
    return st;
}

// Puts a page at the head of the free list.  Only its 8-byte header is
// written: the next free page, count 0 and the page's age.
int bt_free_page(baccess* a, uint32_t off, uint16_t age) {
    bt_file* f = a->file;
    uint8_t h[PHDR_LEN];
    put_u32(h, bt_page::parent, get_u32(f->hdr, bt_hdr::free_page));
    put_u16(h, bt_page::count, 0);
    put_u16(h, bt_page::age, age);
    int st = biwrite(a, nullptr, static_cast<int32_t>(off), h, PHDR_LEN, RQ_PHDR);
    if (st != VS_OK)
        return st;
    put_u32(f->hdr, bt_hdr::free_page, off);
    return write_hdr(a);
}

// Moves kk entries from the right page R to its left sibling L through
// separator s of the parent.  Children that change page get their parent.
int bt_shift_left(baccess* a, const kctx& k, uint8_t* par, int s, lpage* L, lpage* R, int kk) {
    const int nl = pg_count(L->b), nr = pg_count(R->b);
    const std::size_t ent = k.E - 4;
    std::memcpy(L->b + entry_at(k, nl), par + entry_at(k, s), ent);
    std::memcpy(L->b + child_at(k, nl + 1), R->b + child_at(k, 0), static_cast<std::size_t>(kk - 1) * k.E + 4);
    std::memcpy(par + entry_at(k, s), R->b + entry_at(k, kk - 1), ent);
    std::memmove(R->b + child_at(k, 0), R->b + child_at(k, kk), used_end(k, nr) - child_at(k, kk));
    set_count(L->b, nl + kk);
    set_count(R->b, nr - kk);
    for (int i = nl + 1; i <= nl + kk; ++i)
        if (uint32_t c = child(L->b, k, i); c != 0)
            if (int st = bt_set_parent(a, c, static_cast<uint32_t>(L->off)); st != VS_OK)
                return st;
    return VS_OK;
}

// Moves kk entries from the left page L to its right sibling R through
// separator s of the parent.
int bt_shift_right(baccess* a, const kctx& k, uint8_t* par, int s, lpage* L, lpage* R, int kk) {
    const int nl = pg_count(L->b), nr = pg_count(R->b);
    const std::size_t ent = k.E - 4;
    std::memmove(R->b + child_at(k, kk), R->b + child_at(k, 0), used_end(k, nr) - child_at(k, 0));
    std::memcpy(R->b + child_at(k, 0), L->b + child_at(k, nl - kk + 1), static_cast<std::size_t>(kk - 1) * k.E);
    set_child(R->b, k, kk - 1, child(L->b, k, nl));
    std::memcpy(R->b + entry_at(k, kk - 1), par + entry_at(k, s), ent);
    std::memcpy(par + entry_at(k, s), L->b + entry_at(k, nl - kk), ent);
    set_count(L->b, nl - kk);
    set_count(R->b, nr + kk);
    for (int i = 0; i < kk; ++i)
        if (uint32_t c = child(R->b, k, i); c != 0)
            if (int st = bt_set_parent(a, c, static_cast<uint32_t>(R->off)); st != VS_OK)
                return st;
    return VS_OK;
}

int bt_balance(baccess* a, const kctx& k, uint32_t parent, uint32_t page);

// Splits a full page: its last entry goes up as a new separator with a new
// right sibling, and half of the rest moves over to that sibling.
int bt_split(baccess* a, const kctx& k, lpage* x) {
    lpage par;
    int st;
    if (pg_parent(x->b) == 0) {
        st = bt_new_page(a, k, &par);
        if (st != VS_OK)
            return st;
        put_u32(par.b, bt_page::parent, 0);
        set_count(par.b, 0);
        set_child(par.b, k, 0, static_cast<uint32_t>(x->off));
        put_u32(k.kd, bt_keyd::root, static_cast<uint32_t>(par.off));
        st = write_hdr(a);
        if (st != VS_OK)
            return st;
        put_u32(x->b, bt_page::parent, static_cast<uint32_t>(par.off));
    } else {
        st = read_local(a, k, &par, pg_parent(x->b));
        if (st != VS_OK)
            return st;
    }
    const int j = child_index(par.b, k, static_cast<uint32_t>(x->off));
    if (j < 0 || pg_count(par.b) >= k.cap)
        return VS_LOST;
    lpage r;
    st = bt_new_page(a, k, &r);
    if (st != VS_OK)
        return st;
    const int n = pg_count(x->b);
    const uint32_t last = child(x->b, k, n);
    put_u32(r.b, bt_page::parent, static_cast<uint32_t>(par.off));
    set_count(r.b, 0);
    set_child(r.b, k, 0, last);
    if (last != 0 && (st = bt_set_parent(a, last, static_cast<uint32_t>(r.off))) != VS_OK)
        return st;
    insert_right(par.b, k, j, rec_of(x->b, k, n - 1), val_of(x->b, k, n - 1), static_cast<uint32_t>(r.off));
    set_count(x->b, n - 1);
    if (int kk = (n - 1) / 2; kk > 0 && (st = bt_shift_right(a, k, par.b, j, x, &r, kk)) != VS_OK)
        return st;
    if ((st = write_page(a, k, x->off, x->b)) != VS_OK || (st = write_page(a, k, r.off, r.b)) != VS_OK ||
        (st = write_page(a, k, par.off, par.b)) != VS_OK)
        return st;
    if (pg_count(par.b) == k.cap)
        return bt_balance(a, k, pg_parent(par.b), static_cast<uint32_t>(par.off));
    return VS_OK;
}

// Reads the siblings of x next to child j of the parent.
int read_siblings(baccess* a, const kctx& k, const lpage& par, int j, lpage* l, lpage* r, bool* hl, bool* hr) {
    *hl = j > 0;
    *hr = j < pg_count(par.b);
    int st = VS_OK;
    if (*hl)
        st = read_local(a, k, l, child(par.b, k, j - 1));
    if (st == VS_OK && *hr)
        st = read_local(a, k, r, child(par.b, k, j + 1));
    return st;
}

// A full page that is not the root: moves entries into its siblings when
// they have room enough, else splits it.
int bt_relieve(baccess* a, const kctx& k, uint32_t parent, lpage* x) {
    lpage par, l, r;
    int st = read_local(a, k, &par, parent);
    if (st != VS_OK)
        return st;
    const int j = child_index(par.b, k, static_cast<uint32_t>(x->off));
    if (j < 0)
        return VS_LOST;
    bool hl, hr;
    if ((st = read_siblings(a, k, par, j, &l, &r, &hl, &hr)) != VS_OK)
        return st;
    const int m = 1 + (hl ? 1 : 0) + (hr ? 1 : 0);
    int room = 0;
    if (hl)
        room += k.cap - (pg_count(l.b) + 1);
    if (hr)
        room += k.cap - (pg_count(r.b) + 1);
    if (room < k.cap / 4 || room < 4 * m - 4)
        return bt_split(a, k, x);
    bool moved = false;
    if (hl) {
        if (int kk = (k.cap - (pg_count(l.b) + 1)) / 2; kk > 0) {
            if ((st = bt_shift_left(a, k, par.b, j - 1, &l, x, kk)) != VS_OK ||
                (st = write_page(a, k, l.off, l.b)) != VS_OK)
                return st;
            moved = true;
        }
    }
    if (hr) {
        if (int kk = (k.cap - (pg_count(r.b) + 1)) / 2; kk > 0) {
            if ((st = bt_shift_right(a, k, par.b, j, x, &r, kk)) != VS_OK ||
                (st = write_page(a, k, r.off, r.b)) != VS_OK)
                return st;
            moved = true;
        }
    }
    if (!moved)
        return bt_split(a, k, x);
    if ((st = write_page(a, k, x->off, x->b)) != VS_OK)
        return st;
    return write_page(a, k, par.off, par.b);
}

// A page below half: its entries go into its siblings when all fit into one
// page less, an empty page is refilled from siblings above half, and a page
// left empty is merged away with the separator in front of or behind it.
int bt_underflow(baccess* a, const kctx& k, uint32_t parent, lpage* x) {
    lpage par, l, r;
    int st = read_local(a, k, &par, parent);
    if (st != VS_OK)
        return st;
    const int j = child_index(par.b, k, static_cast<uint32_t>(x->off));
    if (j < 0)
        return VS_LOST;
    bool hl, hr;
    if ((st = read_siblings(a, k, par, j, &l, &r, &hl, &hr)) != VS_OK)
        return st;
    const int m = 1 + (hl ? 1 : 0) + (hr ? 1 : 0);
    const int cap = k.cap, half = k.cap / 2;
    const int t = pg_count(x->b) + (hl ? pg_count(l.b) : 0) + (hr ? pg_count(r.b) : 0);
    bool ch_l = false, ch_r = false, ch_x = false;
    if (m > 1 && t < (cap - 1) * (m - 1) - 2) {
        if (hl) {
            const int nl = pg_count(l.b);
            const int per = t / (m - 1);
            int kk = per >= cap - 1 ? cap - (nl + 1) : per - nl;
            kk = std::min(kk, pg_count(x->b));
            if (kk > 0) {
                if ((st = bt_shift_left(a, k, par.b, j - 1, &l, x, kk)) != VS_OK)
                    return st;
                ch_l = ch_x = true;
            }
        }
        if (hr) {
            const int nx = pg_count(x->b), nr = pg_count(r.b);
            int kk = nx + nr >= cap - 1 ? std::min(nx, cap - (nr + 1)) : nx;
            if (kk > 0) {
                if ((st = bt_shift_right(a, k, par.b, j, x, &r, kk)) != VS_OK)
                    return st;
                ch_r = ch_x = true;
            }
        }
    } else if (pg_count(x->b) == 0) {
        if (hl && pg_count(l.b) >= half) {
            if (int kk = pg_count(l.b) - half; kk > 0) {
                if ((st = bt_shift_right(a, k, par.b, j - 1, &l, x, kk)) != VS_OK)
                    return st;
                ch_l = ch_x = true;
            }
        }
        if (hr && pg_count(r.b) >= half) {
            if (int kk = pg_count(r.b) - half; kk > 0) {
                if ((st = bt_shift_left(a, k, par.b, j, x, &r, kk)) != VS_OK)
                    return st;
                ch_r = ch_x = true;
            }
        }
    }
    bool merged = false;
    if (pg_count(x->b) == 0) {
        const uint32_t c0 = child(x->b, k, 0);
        if (hl && pg_count(l.b) < cap - 1) {
            // The separator in front of x comes down as l's last entry.
            insert_right(l.b, k, pg_count(l.b), rec_of(par.b, k, j - 1), val_of(par.b, k, j - 1), c0);
            remove_right(par.b, k, j - 1);
            if (c0 != 0 && (st = bt_set_parent(a, c0, static_cast<uint32_t>(l.off))) != VS_OK)
                return st;
            ch_l = merged = true;
        } else if (hr && pg_count(r.b) < cap - 1) {
            // The separator behind x comes down as r's first entry.
            insert_left(r.b, k, 0, c0, par.b + entry_at(k, j));
            remove_left(par.b, k, j);
            if (c0 != 0 && (st = bt_set_parent(a, c0, static_cast<uint32_t>(r.off))) != VS_OK)
                return st;
            ch_r = merged = true;
        } else if (m > 1) {
            return VS_LOST;
        }
    }
    if (ch_l && (st = write_page(a, k, l.off, l.b)) != VS_OK)
        return st;
    if (ch_r && (st = write_page(a, k, r.off, r.b)) != VS_OK)
        return st;
    if (ch_x && (st = write_page(a, k, x->off, x->b)) != VS_OK)
        return st;
    // When nothing could move the page stays below half and the parent is
    // unchanged; it is still looked at below.
    if ((ch_l || ch_r || ch_x) && (st = write_page(a, k, par.off, par.b)) != VS_OK)
        return st;
    if (merged && (st = bt_free_page(a, static_cast<uint32_t>(x->off), pg_age(x->b))) != VS_OK)
        return st;
    if (pg_count(par.b) >= half)
        return VS_OK;
    if (pg_parent(par.b) != 0)
        return bt_balance(a, k, pg_parent(par.b), static_cast<uint32_t>(par.off));
    if (pg_count(par.b) == 0 && merged) {
        // The root lost its last separator: its only child becomes the root.
        const uint32_t only = child(par.b, k, 0);
        if ((st = bt_set_parent(a, only, 0)) != VS_OK)
            return st;
        put_u32(k.kd, bt_keyd::root, only);
        if ((st = write_hdr(a)) != VS_OK)
            return st;
        return bt_free_page(a, static_cast<uint32_t>(par.off), pg_age(par.b));
    }
    return VS_OK;
}

// Restores the bounds of a page after a change: a page below half with a
// parent underflows, a full root splits, another full page is relieved.
int bt_balance(baccess* a, const kctx& k, uint32_t parent, uint32_t page) {
    lpage x;
    int st = read_local(a, k, &x, page);
    if (st != VS_OK)
        return st;
    if (pg_parent(x.b) != parent)
        return VS_LOST;
    const int n = pg_count(x.b);
    if (n < k.cap / 2 && parent != 0)
        return bt_underflow(a, k, parent, &x);
    if (n == k.cap)
        return parent == 0 ? bt_split(a, k, &x) : bt_relieve(a, k, parent, &x);
    return VS_OK;
}

int bt_ins_entry(baccess* a, const uint8_t* rec, int32_t off) {
    kctx k;
    int st = bt_root(a, &k);
    if (st != VS_OK)
        return st;
    uint8_t v[BT_MAX_KEY_LEN];
    bt_build_key(a->file, a->key, rec, RECORD_LEN, v, 0);
    uint8_t* p = a->page_buf;
    uint32_t cur = static_cast<uint32_t>(a->req.offset);
    int idx = 0;
    for (int d = 0;; ++d) {
        if (d >= MAX_DEPTH || pg_count(p) >= k.cap)
            return VS_LOST;
        if (page_search(a, k, p, v, k.nseg, &idx) == 0)
            return VS_DUPLICATE;
        uint32_t c = child(p, k, idx);
        if (c == 0)
            break;
        cur = c;
        if ((st = read_work(a, k, cur)) != VS_OK)
            return st;
    }
    insert_right(p, k, idx, static_cast<uint32_t>(off), v, 0);
    if ((st = write_page(a, k, static_cast<int32_t>(cur), p)) != VS_OK)
        return st;
    if (pg_count(p) == k.cap)
        return bt_balance(a, k, pg_parent(p), cur);
    return VS_OK;
}

// Removes entry idx of a leaf (in buffer p, at offset off).
int remove_leaf_entry(baccess* a, const kctx& k, uint8_t* p, int32_t off, int idx) {
    remove_right(p, k, idx);
    int st = write_page(a, k, off, p);
    if (st != VS_OK)
        return st;
    if (pg_count(p) < k.cap / 2 && pg_parent(p) != 0)
        return bt_balance(a, k, pg_parent(p), static_cast<uint32_t>(off));
    return VS_OK;
}

// Removes the positioned entry (its page in the access's buffer).  An
// interior entry is replaced by the smallest entry of its right subtree,
// which then leaves its leaf.
int bt_remove(baccess* a, const kctx& k) {
    uint8_t* p = a->page_buf;
    const int idx = a->index;
    const uint32_t right = child(p, k, idx + 1);
    if (right == 0)
        return remove_leaf_entry(a, k, p, a->page, idx);
    lpage leaf;
    uint32_t cur = right;
    for (int d = 0;; ++d) {
        if (d >= MAX_DEPTH)
            return VS_LOST;
        int st = read_local(a, k, &leaf, cur);
        if (st != VS_OK)
            return st;
        uint32_t c = child(leaf.b, k, 0);
        if (c == 0)
            break;
        cur = c;
    }
    if (pg_count(leaf.b) == 0)
        return VS_LOST;
    std::memcpy(p + entry_at(k, idx), leaf.b + entry_at(k, 0), k.E - 4);
    int st = write_page(a, k, a->page, p);
    if (st != VS_OK)
        return st;
    return remove_leaf_entry(a, k, leaf.b, leaf.off, 0);
}

// Positions on the entry of a record's value and record offset.
int locate_record(baccess* a, const uint8_t* rec, int32_t off) {
    bt_build_key(a->file, a->key, rec, RECORD_LEN, a->value, 0);
    a->rec_off = off;
    a->page = -1;
    a->index = -1;
    a->pos_key = a->key;
    return bt_locate(a, 2);
}

// The header lock taken shared for a search.  lock_region takes only write
// locks, and registers them so that the descriptor cache keeps the slot
// open; this lock lasts for one call that opens nothing, so it is taken
// directly and not registered.  POSIX locks belong to the process, not the
// descriptor: when the process already holds the header byte exclusively
// (through this slot or another slot on the same file), a shared request
// would turn that lock into a shared one and its release would drop it, so
// the search then runs under the lock already held.
bool holds_hdr_lock(const bt_file* f) { return file_has_lock(f->slot, 0); }

int share_hdr(baccess* a, bool* taken) {
    *taken = false;
    bt_file* f = a->file;
    if (f->pair_read) {
        reading_shared = true;
        return VS_OK;
    }
    if (holds_hdr_lock(f))
        return VS_OK;
    int fd = fd_get(f->slot);
    if (fd < 0)
        return VS_SEEK;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    while (fcntl(fd, F_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        os_report(MODULE, __LINE__, "unable to lock header for %s - errno = %d\n", fd_name(f->slot), errno);
        return VS_LOCKED;
    }
    *taken = true;
    reading_shared = true;
    return VS_OK;
}

void unshare_hdr(baccess* a, bool taken) {
    if (a->file->pair_read)
        reading_shared = false;
    if (!taken)
        return;
    reading_shared = false;
    int fd = fd_get(a->file->slot);
    if (fd < 0)
        return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fcntl(fd, F_SETLK, &fl);
}

// Leaves the session number in the header when lock tracking is on.
void bt_mark_holder(baccess* a) {
    bt_file* f = a->file;
    if ((f->flags & 1) == 0 || com == nullptr || com->session_no == 0)
        return;
    const uint16_t keep = a->status;
    if (load_hdr(a) == VS_OK) {
        put_u32(f->hdr, bt_hdr::session, com->session_no);
        write_hdr(a);
    }
    a->status = keep;
}

void unlock_byte0(bt_file* f) { lock_region_at(f->slot, 0, 0, 0, LK_KEY_HDR); }

// The lock of a step or of the first or last entry: the header lock taken
// exclusively (the step may repair a stale root in the header, and marks
// the holder), or none while the record layer reads the pair (pair_read):
// nothing is written then, as under the shared lock of a search.
bool lock_step(baccess* a) {
    if (a->file->pair_read) {
        reading_shared = true;
        return true;
    }
    return bt_lock_hdr(a, 0) != 0;
}

void unlock_step(baccess* a) {
    if (a->file->pair_read)
        reading_shared = false;
    else
        bt_unlock_hdr(a, 0);
}

int finish(baccess* a, int st) {
    a->status = static_cast<uint16_t>(st);
    return st;
}

}  // namespace

// ---------------------------------------------------------------------------
// The header.
// ---------------------------------------------------------------------------

// A new in-memory header: version 1, page size 2048, end 1536, no key; the
// block's version 0xFFFF says that the file has no valid header yet.
void bt_init_hdr(bt_file* f) { fresh_hdr(f); }

// Reads the header, every time in full.  A header that cannot be read or is
// not version 1 leaves a new one in memory (version 0xFFFF) and answers 0.
int bt_read_hdr(baccess* a) {
    if (!valid(a))
        return 0;
    int st = load_hdr(a);
    if (st == VS_OK)
        return 1;
    if (st != VS_LOST)
        a->status = static_cast<uint16_t>(st);
    fresh_hdr(a->file);
    return 0;
}

// Writes the 1176 header bytes and 360 zero bytes; answers 0 or a status.
int bt_write_hdr(baccess* a) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    int st = write_hdr(a);
    if (st != VS_OK)
        a->status = static_cast<uint16_t>(st);
    return st;
}

// ---------------------------------------------------------------------------
// Files and accesses.
// ---------------------------------------------------------------------------

bt_file* bt_open(int* status, const char* path, int mode) {
    int slot = fd_open(path, 0, O_RDWR, 0);
    if (slot < 0 && errno == ENOENT && (mode & BRF_CREATE) != 0 && (mode & 0x01) == 0) {
        // Created exclusively: of two processes creating one key file, only
        // one makes it and the other opens what the first made.
        slot = fd_open(path, 0, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (slot < 0 && errno == EEXIST)
            slot = fd_open(path, 0, O_RDWR, 0);
    }
    if (slot < 0) {
        const int err = errno;
        if (err == ENOENT)
            *status = VS_CREATED;
        else if (err == EMFILE || err == ENFILE)
            *status = VS_TOO_MANY;
        else if (err == ENOSPC)
            *status = VS_NO_SPACE;
        else
            *status = record_errno(err);
        return nullptr;
    }
    void* mem = mm_alloc(mm_gen_pool(), sizeof(bt_file));
    if (mem == nullptr) {
        fd_close(slot);
        *status = VS_NO_MEMORY;
        return nullptr;
    }
    mm_label(mem, "BTOPEN for %s", path);
    bt_file* f = new (mem) bt_file{};
    f->slot = slot;
    uint8_t tmp[BT_HDR_LEN];
    // Read without the mapping: the record layer sets up how the safe
    // length of a pair's key file is learned only after this.
    if (io_pread(f, 0, tmp, BT_HDR_LEN) == VS_OK && get_u16(tmp, bt_hdr::version) == 1) {
        std::memcpy(f->hdr, tmp, BT_HDR_LEN);
        f->hdr_version = 1;
        *status = VS_OK;
    } else {
        fresh_hdr(f);
        *status = VS_CREATED;
    }
    return f;
}

void bclose(bt_file* f) {
    if (f == nullptr || f->use_count > 0)
        return;
    unmap_file(f);
    if (f->slot >= 0)
        fd_close(f->slot);
    f->~bt_file();
    mm_free(f);
}

baccess* baccess_new(int* status, bt_file* f, int mode) {
    void* mem = f != nullptr ? mm_alloc(mm_gen_pool(), sizeof(baccess)) : nullptr;
    if (mem == nullptr) {
        *status = VS_NO_MEMORY;
        return nullptr;
    }
    mm_label(mem, "BACCESS for %s", fd_name(f->slot));
    baccess* a = new (mem) baccess{};
    a->file = f;
    a->mode = static_cast<uint16_t>(mode | VALID);
    a->req.buf = a->page_buf;
    a->req.len = BT_PAGE;
    a->req.offset = -1;
    a->req.age = 0;
    a->req.type = RQ_PAGE;
    ++f->use_count;
    *status = VS_OK;
    return a;
}

int bt_free_access(baccess* a) {
    if (!valid(a))
        return -1;
    a->mode = 0;
    if (a->file->use_count > 0)
        --a->file->use_count;
    a->~baccess();
    mm_free(a);
    return 0;
}

// ---------------------------------------------------------------------------
// Keys.
// ---------------------------------------------------------------------------

int bt_select_key(baccess* a, int key_no) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    if (key_no < 0 || key_no >= BT_MAX_KEYS)
        return finish(a, VS_BAD_ACCESS);
    a->key = key_no;
    if (key_no != a->pos_key) {
        // The page and index mean nothing in another tree.  The record
        // offset and value stay, so that the record layer can find its
        // record again in the new key.
        a->page = -1;
        a->index = -1;
    }
    return finish(a, VS_OK);
}

int bt_add_key(baccess* a, uint8_t* desc, int create) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    bt_file* f = a->file;
    const bool had_header = f->hdr_version == 1;
    int st = load_hdr(a);
    if (st != VS_OK) {
        // A file that had a header must not be rebuilt on a new one.
        if (had_header)
            return finish(a, st);
        fresh_hdr(f);
    }
    const int nseg = get_u8(desc, bt_keyd::seg_count - bt_keyd::desc);
    const std::size_t seg_bytes = static_cast<std::size_t>(std::min(nseg, BT_MAX_KEYS)) * bt_keyd::seg_size;
    const int nkeys = std::min(key_count(f), BT_MAX_KEYS);
    for (int k = 0; k < nkeys; ++k) {
        const uint8_t* kd = keyd(f, k);
        if (get_u8(kd, bt_keyd::seg_count) == nseg &&
            std::memcmp(kd + bt_keyd::segs, desc + (bt_keyd::segs - bt_keyd::desc), seg_bytes) == 0) {
            put_u8(desc, bt_keyd::key_no - bt_keyd::desc, static_cast<uint8_t>(k));
            bt_select_key(a, k);
            return finish(a, VS_OK);
        }
    }
    if (create == 0 || nkeys >= BT_MAX_KEYS || nseg > BT_MAX_KEYS)
        return finish(a, VS_NO_KEY);
    std::size_t klen = 0;
    for (int i = 0; i < nseg; ++i)
        klen += desc[(bt_keyd::segs - bt_keyd::desc) + static_cast<std::size_t>(i) * bt_keyd::seg_size + 1];
    if (klen > BT_MAX_KEY_LEN)
        return finish(a, VS_NO_KEY);

    uint8_t* kd = keyd(f, nkeys);
    put_u32(kd, bt_keyd::root, 0);
    std::memcpy(kd + bt_keyd::desc, desc, bt_hdr::key_size - bt_keyd::desc);
    put_u8(kd, bt_keyd::key_no, static_cast<uint8_t>(nkeys));
    put_u16(kd, bt_keyd::key_len, static_cast<uint16_t>(klen));
    kctx k;
    k.kd = kd;
    k.nseg = nseg;
    k.klen = klen;
    k.E = klen + 8;
    k.cap = static_cast<int>((BT_PAGE - 12) / k.E);
    lpage root;
    st = bt_new_page(a, k, &root);
    if (st == VS_OK) {
        put_u32(root.b, bt_page::parent, 0);
        set_count(root.b, 0);
        set_child(root.b, k, 0, 0);
        st = write_page(a, k, root.off, root.b);
    }
    if (st == VS_OK) {
        put_u32(kd, bt_keyd::root, static_cast<uint32_t>(root.off));
        put_u8(f->hdr, bt_hdr::key_count, static_cast<uint8_t>(nkeys + 1));
        st = write_hdr(a);
        if (st != VS_OK)
            put_u8(f->hdr, bt_hdr::key_count, static_cast<uint8_t>(nkeys));
    }
    if (st != VS_OK) {
        std::memset(kd, 0, bt_hdr::key_size);
        return finish(a, st);
    }
    put_u8(desc, bt_keyd::key_no - bt_keyd::desc, static_cast<uint8_t>(nkeys));
    bt_select_key(a, nkeys);
    return finish(a, VS_KEY_ADDED);
}

// ---------------------------------------------------------------------------
// Searching and stepping.
// ---------------------------------------------------------------------------

int bt_find(baccess* a, int mode, const uint8_t* value, uint16_t len, int key_order) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    uint8_t v[BT_MAX_KEY_LEN] = {};
    const int s = bt_build_key(a->file, a->key, value, len, v, key_order);
    bool taken;
    int st = share_hdr(a, &taken);
    if (st != VS_OK)
        return finish(a, st);
    kctx k;
    st = bt_search(a, &k, mode, v, s);
    if (st == VS_OK)
        confirm_page(a);
    unshare_hdr(a, taken);
    return finish(a, st);
}

namespace {
// The first or the last entry of the current key.
int bt_edge(baccess* a, bool last) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    if (!lock_step(a))
        return a->status;
    kctx k;
    int st = bt_root(a, &k);
    if (st == VS_OK)
        st = edge_entry(a, k, last);
    if (st == VS_OK)
        confirm_page(a);
    unlock_step(a);
    return finish(a, st);
}
}  // namespace

int bt_first(baccess* a) { return bt_edge(a, false); }

int bt_last(baccess* a) { return bt_edge(a, true); }

bool bt_next_cached(baccess* a, int ahead, int32_t* rec_ahead) {
    if (!valid(a) || !serve_from_leaf(a))
        return false;
    finish(a, VS_OK);
    if (rec_ahead != nullptr) {
        // serve_from_leaf kept the position on the served leaf copy.
        const kctx k = served_ctx(a);
        const int i = a->index + ahead;
        *rec_ahead = ahead > 0 && i < pg_count(a->page_buf) && i < k.cap ? static_cast<int32_t>(rec_of(a->page_buf, k, i)) : -1;
    }
    return true;
}

int32_t bt_rec_ahead(baccess* a, int ahead) {
    if (!valid(a) || a->served_page < 0 || a->served_page != a->page || a->index < 0 || a->served_key != a->key)
        return -1;
    const kctx k = served_ctx(a);
    // On an interior entry with the next leaf kept: the entries behind it
    // in key order are that leaf's.
    if (a->next_page > 0 && a->next_from == a->page)
        return ahead > 0 && ahead - 1 < pg_count(a->next_buf) && ahead - 1 < k.cap
                   ? static_cast<int32_t>(rec_of(a->next_buf, k, ahead - 1))
                   : -1;
    const int i = a->index + ahead;
    if (i >= pg_count(a->page_buf) || i >= k.cap)
        return -1;
    return static_cast<int32_t>(rec_of(a->page_buf, k, i));
}

// A served step's record is read after the step, without any lock.  A
// change that removes or moves the entry writes the leaf before it frees or
// reuses the record's space, and a rewrite in place advances the header's
// age before it writes the record: ages still unchanged when read after the
// copy (the fence keeps those reads behind it) mean that neither had begun
// when the copy ended.
bool bt_served_current(baccess* a) {
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!valid(a) || a->served_page < 0 || a->served_page != a->page || a->req.offset != a->page ||
        !map_ready(a->file, static_cast<uint64_t>(a->page), PHDR_LEN))
        return false;
    return get_u16(a->file->map + a->page, bt_page::age) == a->req.age &&
           disk_hdr_age(a->file) == a->served_hdr_age;
}

int bt_next(baccess* a) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    if (serve_from_leaf(a))
        return finish(a, VS_OK);
    if (!lock_step(a))
        return a->status;
    int st = bt_locate(a, 6);
    if (st == VS_OK && a->match != 4) {
        kctx k;
        key_ctx(a, &k);
        st = bt_next_entry(a, k);
        a->match = 2;
    }
    if (st == VS_OK) {
        confirm_page(a);
        keep_next_leaf(a);
    }
    if (st == VS_NOT_FOUND)
        st = VS_END;
    unlock_step(a);
    return finish(a, st);
}

// The previous entry.  The position is located with modes 1, 2 and 4: when
// its entry is gone, the search lands on the first entry above it (or past
// the last entry), and the entry before that one is the previous entry.
int bt_prev(baccess* a) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    if (!has_pos(a))
        return finish(a, VS_END);
    if (!lock_step(a))
        return a->status;
    int st = bt_locate(a, 7);
    kctx k;
    key_ctx(a, &k);
    if (st == VS_OK) {
        if (a->match != 1) {
            st = bt_prev_entry(a, k);
            a->match = 2;
        }
    } else if (st == VS_END) {
        // Every entry sorts below the position.
        st = bt_root(a, &k);
        if (st == VS_OK)
            st = edge_entry(a, k, true);
    }
    if (st == VS_NOT_FOUND)
        st = VS_END;
    unlock_step(a);
    return finish(a, st);
}

// ---------------------------------------------------------------------------
// Changes.
// ---------------------------------------------------------------------------

int bt_insert(baccess* a, const uint8_t* rec, int32_t rec_off) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    if (!bt_lock_hdr(a, 1))
        return a->status;
    int st = bt_ins_entry(a, rec, rec_off);
    bt_unlock_hdr(a, 1);
    return finish(a, st);
}

int bt_delete(baccess* a, const uint8_t* rec, int32_t rec_off) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    if (!bt_lock_hdr(a, 1))
        return a->status;
    int st = locate_record(a, rec, rec_off);
    if (st == VS_OK) {
        kctx k;
        key_ctx(a, &k);
        st = bt_remove(a, k);
    }
    bt_unlock_hdr(a, 1);
    return finish(a, st);
}

int bt_set_dseek(baccess* a, const uint8_t* rec, int32_t old_off, int32_t new_off) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    if (!bt_lock_hdr(a, 1))
        return a->status;
    int st = locate_record(a, rec, old_off);
    if (st == VS_OK) {
        kctx k;
        key_ctx(a, &k);
        put_u32(a->page_buf, entry_at(k, a->index), static_cast<uint32_t>(new_off));
        st = write_page(a, k, a->page, a->page_buf);
        if (st == VS_OK)
            a->rec_off = new_off;
    }
    bt_unlock_hdr(a, 1);
    return finish(a, st);
}

int bt_change(baccess* a, const uint8_t* old_rec, const uint8_t* new_rec, int32_t old_off, int32_t new_off) {
    if (!valid(a))
        return VS_BAD_ACCESS;
    kctx k;
    if (!key_ctx(a, &k))
        return finish(a, VS_BAD_ACCESS);
    uint8_t ov[BT_MAX_KEY_LEN], nv[BT_MAX_KEY_LEN];
    bt_build_key(a->file, a->key, old_rec, RECORD_LEN, ov, 0);
    bt_build_key(a->file, a->key, new_rec, RECORD_LEN, nv, 0);
    if (bkeycmp(a, ov, k.nseg, nv) == 0) {
        if (old_off == new_off)
            return finish(a, VS_OK);
        return bt_set_dseek(a, old_rec, old_off, new_off);
    }
    int st = bt_insert(a, new_rec, new_off);
    if (st != VS_OK && st != VS_KEY_ADDED)
        return st;
    return bt_delete(a, old_rec, old_off);
}

// ---------------------------------------------------------------------------
// The key-file header lock.
// ---------------------------------------------------------------------------

int bt_lock_hdr(baccess* a, int change) {
    (void)change;
    if (!valid(a))
        return 0;
    bt_file* f = a->file;
    if (lock_region_at(f->slot, 0, 1, 1, LK_KEY_HDR) == 0) {
        const int err = errno;
        os_report(MODULE, __LINE__, "unable to lock header for %s - errno = %d\n", fd_name(f->slot), err);
        a->status = VS_LOCKED;
        return 0;
    }
    if (verify_io) {
        uint8_t h[BT_HDR_LEN];
        if (io_read(f, 0, h, BT_HDR_LEN) == VS_OK && get_u8(h, bt_hdr::txn) != 0) {
            la_sys_err("File closed while a transaction was in progress - please check integrity", 0);
            a->status = VS_SYSTEM;
            unlock_byte0(f);
            return 0;
        }
    }
    bt_mark_holder(a);
    return 1;
}

void bt_unlock_hdr(baccess* a, int change) {
    if (!valid(a))
        return;
    if (change != 0)
        bt_mark_holder(a);
    unlock_byte0(a->file);
}

void bt_note_write() { ++key_writes; }

// The age is written alone, past the journal: a header whose age went up by
// one is as valid as it was (a rollback puts a saved header back with an age
// above both), and a rewrite in place that wrote nothing else needs no
// journal.  The callers hold NAME.dat's header lock, which every writer of
// the key file's header in the record layer holds too (readers share it).
int bt_note_rewrite(bt_file* f) {
    if (f == nullptr || f->slot < 0)
        return VS_OK;
    uint8_t b[2];
    if (int st = io_read(f, bt_hdr::age, b, sizeof b); st != VS_OK)
        return st;
    put_u16(b, 0, static_cast<uint16_t>(get_u16(b, 0) + 1));
    const int fd = fd_get(f->slot);
    if (fd < 0)
        return VS_SEEK;
    ssize_t r;
    do
        r = ::pwrite(fd, b, sizeof b, static_cast<off_t>(bt_hdr::age));
    while (r < 0 && errno == EINTR);
    if (r != static_cast<ssize_t>(sizeof b))
        return r < 0 ? record_errno(errno) : record_errno(EIO);
    ++key_writes;
    // The copy in memory follows; the kept copy of the whole header is
    // read again at the next look.
    put_u16(f->hdr, bt_hdr::age, get_u16(b, 0));
    f->disk_hdr_age = 0;
    return VS_OK;
}

void bt_init() {
    pad_partial = std::getenv("VORN_PART_SEG") == nullptr;
    const char* v = std::getenv("VORN_VERIFY_IO");
    verify_io = v != nullptr && v[0] != '0';
    verify_eof = std::getenv("VORN_VERIFY_EOF") != nullptr;
}
