// The native files: the descriptor cache and lock registry, the locks
// between processes, the record file NAME.dat and the B-tree key file
// NAME.key, and the command-line converters and analyser built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "foundation/bytes.h"
#include "foundation/types.h"

// ---------------------------------------------------------------------------
// Status codes of the native layers ("vornio status").
// ---------------------------------------------------------------------------

enum : int {
    VS_OK = 0,
    VS_BAD_ACCESS = 1,
    VS_CREATED = 3,     // with a file block: NAME.dat was created; else missing
    VS_SHORT_WRITE = 4,
    VS_DENIED = 5,      // permission denied at open; a key page could not be read
    VS_SEEK = 6,
    VS_IN_USE = 7,      // the open lock is held by another process
    VS_END = 8,
    VS_NOT_FOUND = 9,
    VS_DUPLICATE = 10,
    VS_NO_MEMORY = 11,
    VS_LOST = 12,       // key-file position lost, or a page overflowed
    VS_HELD = 15,       // a hold asked for while the access already holds a record
    VS_DELETED = 16,
    VS_BAD_RECORD = 17,
    VS_KEY_ADDED = 18,
    VS_NO_KEY = 19,
    VS_LOCKED = 20,
    VS_NO_SPACE = 22,
    VS_TOO_MANY = 23,
    VS_SYSTEM = 24,     // the strerror text is the last system error
    VS_TOO_BIG = 25,
};

// ---------------------------------------------------------------------------
// Descriptor cache and lock registry.
// ---------------------------------------------------------------------------

constexpr int FD_SLOTS = 1024;

// One registered lock: a byte locked through a slot.
struct fd_lock_node {
    uint32_t offset = 0;
    ut_link link;
};

struct fd_slot {
    int fd = -1;              // -1 while the slot's descriptor is closed (parked)
    char path[256] = {};      // empty: the slot is free
    int flags = 0;            // open flags without O_CREAT, for reopening
    uint8_t exclusive = 0;    // opened for exclusive use: never parked
    uint8_t open_lock = 0;    // 0 none, 1 shared, 2 exclusive: taken again on reopen
    uint32_t lock_count = 0;  // bytes locked through the slot
    uint32_t last_use = 0;
    dev_t dev = 0;            // the file's identity
    ino_t ino = 0;
    ut_lst locks;
};
extern fd_slot fd_cache[FD_SLOTS];

int fd_open(const char* path, int exclusive, int flags, mode_t mode);
int fd_close(int slot);
int fd_get(int slot);
ssize_t fd_read(int slot, void* buf, std::size_t n);
ssize_t fd_write(int slot, const void* buf, std::size_t n);
ssize_t fd_readv(int slot, const struct iovec* iov, int count);
off_t fd_lseek(int slot, off_t offset, int whence);
int fd_fstat(int slot, struct stat* st);
// Reads up to n bytes at off from a descriptor, again after EINTR and short
// reads; answers how many arrived.
std::size_t fd_pread_upto(int fd, void* buf, std::size_t n, off_t off);
const char* fd_name(int slot);
int free_fd();
fd_lock_node* add_lock(int slot, uint32_t offset);
fd_lock_node* find_lock(int slot, uint32_t offset);
void del_lock(int slot, uint32_t offset);
void fd_list(FILE* f);
// One past the highest slot in use: every slot from it on is free.
int fd_slots_used();
// Whether this process holds a registered lock on the byte through any slot
// of the same file (device and inode).
bool file_has_lock(int slot, uint32_t offset);

// ---------------------------------------------------------------------------
// Locks between processes.
// ---------------------------------------------------------------------------

// Lock kinds: they select the waiting message.
enum : int { LK_MANUAL = 0, LK_KEY_HDR = 1, LK_REC_HDR = 2, LK_RECORD = 3, LK_RAW_RECORD = 4 };

int lock_region(int slot, int wait, int lock, int kind);
int lock_region_at(int slot, off_t offset, int wait, int lock, int kind);
int brf_open_lock(int slot, int exclusive);
int lock_msg(int slot, char* text, std::size_t size, int kind);
void bt_show_stat(const char* text);
// Set by the window manager: shows the text (null: removes it) on its
// status row and answers 1, or answers 0 when it has no terminal.
extern int (*bt_stat_hook)(const char* text);

// ---------------------------------------------------------------------------
// The B-tree key file NAME.key.
// ---------------------------------------------------------------------------

constexpr std::size_t BT_HDR_LEN = 1176;     // used bytes of the header
constexpr std::size_t BT_HDR_REGION = 1536;  // the header region
constexpr std::size_t BT_PAGE = 2048;
constexpr int BT_MAX_KEYS = 16;
constexpr std::size_t BT_MAX_KEY_LEN = 256;

namespace bt_hdr {
constexpr std::size_t version = 0, age = 2, free_page = 4, end = 8, page_size = 12, key_count = 14, txn = 15,
                      keys = 16, key_size = 72, session = 1168, reserved = 1172;
}  // namespace bt_hdr
namespace bt_keyd {  // within a key descriptor
constexpr std::size_t root = 0, key_no = 4, seg_count = 5, key_len = 6, segs = 8, seg_size = 4;
constexpr std::size_t desc = 4;  // the 68-byte description callers pass starts here
}  // namespace bt_keyd
namespace bt_page {
constexpr std::size_t parent = 0, count = 4, age = 6, entries = 8;
}  // namespace bt_page

// Segment type bits.
enum : uint8_t { BT_SEG_BYTES = 1, BT_SEG_BINARY = 2, BT_SEG_PACKED = 3, BT_SEG_UNSIGNED = 0x40, BT_SEG_DESC = 0x80 };

// Open key file, shared by its accesses.
struct bt_file {
    int slot = -1;
    uint32_t use_count = 0;
    uint32_t flags = 0;  // bit 0: lock tracking on
    uint8_t hdr[BT_HDR_LEN] = {};
    uint16_t hdr_version = 0;  // 0xFFFF while the file has no valid header
    // A read-only shared mapping of the file, through which the pages and
    // the header are read (files/bt.cpp, io_read) and a scan step served
    // from a page copy reads that page's age on disk (bt_next).  Only bytes
    // below safe_len are ever read through it: the length that no rollback
    // of a dead writer's change can cut off any more (0 while none is
    // known).  learn_len, when set, learns it for the file's pair (the
    // record layer's hook, called with owner); learn_ns is its last try.
    const uint8_t* map = nullptr;
    std::size_t map_len = 0;
    uint64_t safe_len = 0;
    bool (*learn_len)(void* owner) = nullptr;
    void* owner = nullptr;
    int64_t learn_ns = 0;
    // The header as last read whole from the file, and its age then (0: none).
    uint8_t disk_hdr[BT_HDR_LEN] = {};
    uint16_t disk_hdr_age = 0;
    // Set while the record layer reads the pair under NAME.dat's header
    // lock taken shared (files/brfjnl.cpp, jnl_read_begin): every writer of
    // this file holds that lock exclusively, so a search or step then takes
    // no lock of its own and writes nothing.
    bool pair_read = false;
};

// A buffered read or write.
struct bt_request {
    uint8_t* buf = nullptr;
    uint32_t len = 0;
    int32_t offset = -1;  // of the copy in the buffer
    uint16_t age = 0;     // of that copy; 0 unknown
    uint8_t type = 0;     // 2 header, 3 page, 4 page header
};

// One access to a key file.
struct baccess {
    bt_file* file = nullptr;
    int32_t key = -1;      // current key number
    int32_t pos_key = -1;  // key number of the position
    uint8_t match = 0;     // 2 equal, 4 first greater, 1 equal value with another record offset
    uint16_t status = 0;
    uint16_t mode = 0;     // bit 15 set while the access is valid
    int32_t page = -1;     // position: page offset, entry index, record offset, value
    int16_t index = -1;
    int32_t rec_off = -1;
    uint8_t value[BT_MAX_KEY_LEN] = {};
    uint8_t page_buf[BT_PAGE] = {};
    bt_request req;
    // The leaf in page_buf as last confirmed under the header lock, from
    // which bt_next serves the following entries without the lock: when it
    // was confirmed, the process's key-file writes by then, the steps since.
    int32_t served_page = -1;
    uint16_t served = 0;
    uint32_t served_writes = 0;
    int64_t confirmed_ns = 0;
    // The geometry of the served leaf's key, worked out at its confirmation
    // (the key number, the entry size, the key length, the entries a page
    // holds), so that a served step needs no look at the key descriptor.
    int32_t served_key = -1;
    uint16_t served_E = 0;
    uint16_t served_klen = 0;
    int16_t served_cap = 0;
    // The age of the key file's header at the confirmation: a rewrite in
    // place advances it before it writes its record (bt_note_rewrite).
    uint16_t served_hdr_age = 0;
    // When the confirmed page is an interior one and the position on one of
    // its entries, the leaf the next step goes down to, copied under the
    // same lock (next_page -1: none): the page it hangs from, its offset,
    // its age then.
    int32_t next_from = -1;
    int32_t next_page = -1;
    uint16_t next_age = 0;
    uint8_t next_buf[BT_PAGE] = {};
};

bt_file* bt_open(int* status, const char* path, int mode);
void bclose(bt_file* f);
baccess* baccess_new(int* status, bt_file* f, int mode);
int bt_free_access(baccess* a);
int bt_add_key(baccess* a, uint8_t* desc68, int create);
int bt_select_key(baccess* a, int key_no);
int bt_find(baccess* a, int mode, const uint8_t* value, uint16_t len, int key_order);
int bt_first(baccess* a);
int bt_last(baccess* a);
int bt_next(baccess* a);
// The next entry when it can be served from the leaf last confirmed under
// the header lock, without the lock and without a system call (see
// bt_next); false, with nothing changed, when the step needs the lock.
// With rec_ahead, a served step also answers there the record offset of the
// entry `ahead` places behind the new position in that leaf, or -1 (a
// hint, as bt_rec_ahead's).
bool bt_next_cached(baccess* a, int ahead = 0, int32_t* rec_ahead = nullptr);
// The record offset of the entry `ahead` places behind the position in the
// leaf copy bt_next_cached serves from, or -1 (a hint: the entry may be
// gone by the time the scan gets there).
int32_t bt_rec_ahead(baccess* a, int ahead);
// Asked after the record of a served step was copied: whether the leaf the
// step came from and the key file's header still have on disk the ages
// they had at the leaf's confirmation under the lock.  True: no change of
// the leaf and no rewrite in place began before the copy ended, so the
// copy is the whole record of the entry delivered.
bool bt_served_current(baccess* a);
int bt_prev(baccess* a);
int bt_insert(baccess* a, const uint8_t* rec, int32_t rec_off);
int bt_delete(baccess* a, const uint8_t* rec, int32_t rec_off);
int bt_set_dseek(baccess* a, const uint8_t* rec, int32_t old_off, int32_t new_off);
int bt_change(baccess* a, const uint8_t* old_rec, const uint8_t* new_rec, int32_t old_off, int32_t new_off);
int bt_build_key(bt_file* f, int key_no, const uint8_t* src, uint16_t len, uint8_t* out, int key_order);
// Compares two values of key key_no over all its segments: <0, 0 or >0.
int bt_key_cmp(bt_file* f, int key_no, const uint8_t* x, const uint8_t* y);
int bt_lock_hdr(baccess* a, int change);
// Tells the key layer that this process wrote key-file bytes past it (the
// journal's roll-back): no page copy is served without the lock after it.
void bt_note_write();
// Before a record of the pair is written where it lies (a rewrite in
// place, a rollback), under NAME.dat's header lock: the key file's header
// age advances by one, written alone, so that no step served from a leaf
// confirmed before delivers a copy of the record taken while it was being
// written (bt_served_current).  Answers VS_OK or the status of the write.
int bt_note_rewrite(bt_file* f);
void bt_unlock_hdr(baccess* a, int change);
void bt_init();
// The header, for the native driver's format check: bt_read_hdr answers 1
// for a valid header and otherwise leaves a new one in memory (version
// 0xFFFF); bt_write_hdr answers 0 or a status.
int bt_read_hdr(baccess* a);
int bt_write_hdr(baccess* a);
void bt_init_hdr(bt_file* f);

// ---------------------------------------------------------------------------
// The record file NAME.dat.
// ---------------------------------------------------------------------------

constexpr std::size_t BRF_HDR_REGION = 512;
constexpr std::size_t BRF_HDR_USED = 16;
constexpr std::size_t BRF_REC_HDR = 12;
constexpr std::size_t BRF_TRAILER = 4;
constexpr uint32_t BRF_MAX_END = 2147483647;

namespace brf_hdr {
constexpr std::size_t flags = 0, version = 2, rec_len = 4, free_list = 8, end = 12;
}  // namespace brf_hdr
static_assert(fields_fit(BRF_HDR_USED, {u16_at(brf_hdr::flags), u16_at(brf_hdr::version), u32_at(brf_hdr::rec_len),
                                        u32_at(brf_hdr::free_list), u32_at(brf_hdr::end)}));
namespace brf_rec {
constexpr std::size_t flags = 0, age = 1, length = 2, link = 4, number = 8, data = 12;
}  // namespace brf_rec
static_assert(fields_fit(brf_rec::data, {u8_at(brf_rec::flags), u8_at(brf_rec::age), u16_at(brf_rec::length),
                                         u32_at(brf_rec::link), u32_at(brf_rec::number)}));
namespace brf_free {  // within a free-list block's data
constexpr std::size_t next = 0, heads = 4, lengths = 332;
constexpr int slots = 82;
constexpr std::size_t size = 496;
}  // namespace brf_free
static_assert(fields_fit(brf_free::size, {u32_at(brf_free::next), bytes_at(brf_free::heads, 4 * brf_free::slots),
                                          bytes_at(brf_free::lengths, 2 * brf_free::slots)}));

enum : uint16_t { BRF_FIXED = 0x0001, BRF_VERSIONED = 0x0002 };
enum : uint8_t { BRF_DELETED = 0x01, BRF_UNCOMMITTED = 0x02 };
enum : int { BRF_CREATE = 0x04, BRF_NO_KEYS = 0x10 };

// In-memory copy of the 16 used header bytes.
struct brf_header {
    uint16_t flags = 0;
    uint16_t version = 0;  // 0xFFFF: the file has no header yet
    uint32_t rec_len = 0;
    uint32_t free_list = 0;
    uint32_t end = 0;
};

// Open file pair, shared by its access handles.
struct brf_file {
    uint32_t use_count = 0;
    int slot = -1;
    brf_header hdr;
    bt_file* keys = nullptr;
    uint8_t* null_keys[BT_MAX_KEYS] = {};
    char base[256] = {};
    // A read-only shared mapping of NAME.dat through which records are
    // read (brf_mapped): only bytes below safe_len, the length no rollback
    // can cut off any more (0 while none is known); learn_ns is the last
    // try to learn it.
    const uint8_t* map = nullptr;
    std::size_t map_len = 0;
    uint64_t safe_len = 0;
    int64_t learn_ns = 0;
    // This process's hold on NAME.jnl (files/brfjnl.cpp): the journal it
    // writes, kept between changes, and its view of the journal's header.
    struct jnl_keep* jnl = nullptr;
    // Set while this process reads the pair under NAME.dat's header lock
    // taken shared (jnl_read_begin): no change of the pair runs meanwhile.
    uint16_t reading = 0;
};

// Access handle: one per stream of the native driver.
struct brf_access {
    brf_file* file = nullptr;
    baccess* keys = nullptr;
    uint8_t hold = 0;  // 0x02 hold on the next read, 0x04 a record is held, 0x08 wait for the hold
    uint16_t status = 0;
    uint32_t mode = 0;
    int32_t cur_rec = -1;
    int32_t last_rec = -1;
    int32_t last_off = -1;
    int32_t held_off = -1;
    uint32_t key_order = 0;
    uint8_t* preload = nullptr;
    uint32_t preload_off = 0;
    uint32_t preload_size = 0;
    // The record whose hold a read waits for outside the header lock, then
    // holds while it reads again (-1: none; files/brfrec.cpp, take_hold).
    int32_t wait_off = -1;
};

// A record header as read.
struct brf_rec_header {
    uint8_t flags = 0;
    uint8_t age = 0;
    uint16_t length = 0;
    uint32_t link = 0;
    uint32_t number = 0;
};

brf_file* brfopen(int* status, const char* base, int mode, uint32_t rec_len, int exclusive);
void brfclose(brf_file* f);
brf_access* brfacces(int* status, brf_file* f, int mode, int track_locks);
void brf_free_acces(brf_access* a);
int brf_upgrade(brf_access* a);
void brf_init();

// Internal operations, shared with the record operations.
int brf_read_hdr(brf_access* a);
int brf_write_hdr(brf_access* a);
void brf_init_hdr(brf_file* f, uint32_t rec_len);
bool brf_is_raw(const brf_file* f);
int64_t brf_rec_seek(brf_access* a, int32_t n);
int64_t brf_rec_count(brf_access* a);
int brf_read_rec_hdr(brf_access* a, int64_t off, brf_rec_header* h);
int brf_write_rec_hdr(brf_access* a, int64_t off, const brf_rec_header& h);
int64_t brf_alloc(brf_access* a, uint32_t n, brf_rec_header* h, int reuse, int keep_hdr);
int frbrcd(brf_access* a, int64_t off, int keep_hdr);
void chk_eof(brf_access* a);
// Records the system error text of errno and answers the status it maps to.
int brf_sys_status(int err);
// Keeps st as the handle's status and answers it.
int brf_set_status(brf_access* a, int st);
// Fixed length with a key file (record length and key file both present).
bool brf_is_fixed(const brf_file* f);
// Reads and writes of NAME.dat at an offset, without the handle's status.
// They leave the file position alone (pread and pwrite).  A read answers
// VS_OK when all n bytes arrived, VS_SEEK when the seek failed and
// VS_BAD_RECORD when fewer arrived; a write VS_OK, VS_SEEK, VS_SHORT_WRITE
// or the status of its system error.
int brf_read_at(const brf_file* f, int64_t off, void* buf, std::size_t n);
// The n bytes of NAME.dat at off through the file's mapping, or null when
// they cannot be read that way safely (then read them with brf_read_at).
const uint8_t* brf_mapped(brf_file* f, int64_t off, std::size_t n);
void brf_unmap(brf_file* f);
int brf_write_at(const brf_file* f, int64_t off, const void* buf, std::size_t n);
// The 12 bytes of a record header and back; the header at off read or
// written (brf_read_rec_hdr and brf_write_rec_hdr also keep the status).
void brf_encode_rec(uint8_t* b, const brf_rec_header& h);
brf_rec_header brf_decode_rec(const uint8_t* b);
int brf_read_rec(const brf_file* f, int64_t off, brf_rec_header* h);
int brf_write_rec(const brf_file* f, int64_t off, const brf_rec_header& h);

// ---------------------------------------------------------------------------
// Record operations through an access handle.  Each leaves its status in
// the handle; reads deliver the shorter of the record and the buffer.
// ---------------------------------------------------------------------------

// Search modes of brf_read_key (those of bt_find).
enum : int { BRF_EQ = 0, BRF_GT = 4, BRF_GE = 6 };
// Hold flags of an access handle.
enum : uint8_t { BRF_HOLD_NEXT = 0x02, BRF_HOLDING = 0x04, BRF_HOLD_WAIT = 0x08 };

int brf_read(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len);
int brf_read_first(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len);
int brf_read_last(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len);
int brf_read_next(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len);
int brf_read_prev(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len);
int brf_read_key(brf_access* a, int mode, const uint8_t* value, uint16_t vlen, uint8_t* buf, uint16_t size,
                 uint16_t* len);
// Test hook: when set, called by a read once it has found the offset of the
// record it reads (and taken the hold it wants), just before it reads the
// record there.
extern void (*brf_read_pause)(const brf_access* a);
int brf_write(brf_access* a, const uint8_t* data, uint16_t n);
int brf_rewrite(brf_access* a, const uint8_t* data, uint16_t n);
int brf_delete(brf_access* a);
int brf_hold(brf_access* a, int64_t offset);
void brf_release(brf_access* a);
// desc68: the key description a key file takes (bt_add_key); template_rec:
// the fill template whose key value marks a null key when suppressed.
int brf_add_key(brf_access* a, uint8_t* desc68, int create, int suppress_null, const uint8_t* template_rec);
int brf_select_key(brf_access* a, int key_no);

// A saved key-file position.
struct brf_pos {
    int32_t page = -1;
    int32_t rec_off = -1;
    int16_t index = -1;
    int32_t key = -1;
    uint8_t value[255] = {};
};
void brf_get_pos(const brf_access* a, brf_pos* p);
void brf_put_pos(brf_access* a, const brf_pos* p);
int brf_preload(brf_access* a);
// The largest NAME.dat that brf_preload loads (VORN_PRELOAD_MAX, read by
// brf_init; no limit by default).
uint64_t brf_preload_limit();

// ---------------------------------------------------------------------------
// The command-line converters and the analyser.
// ---------------------------------------------------------------------------

// Each returns the program's exit code for its run.
int brf_import(const char* name);
int brf_export(const char* name);
// The temporary name of the text file name that an export by process pid
// of this host writes where the file system has no unnamed files (and
// links for a moment before it replaces an existing text): name, ".vorn-",
// the host name and "-" pid.
std::string brf_export_temp(const std::string& name, long pid);
// The base name shared by a text file and its record file: trailing blanks
// and a final ".dat" (any case) removed; null for an empty or blank name.
char* brf_short_name(const char* name);
// Verifies (interactive 0) or analyses (1) a file pair: 1 when it passed,
// else 0.  count, when given, receives the live record count.
int BRFANAL(const char* name, int interactive, int unused, int32_t* count);

// Serves the remote file requests of a connection; the program's exit code.
int netio_serve(int fd);
