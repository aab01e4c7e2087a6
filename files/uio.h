// The native driver: file system 1 of the file manager, on the record and
// key files of files/brf.h.  Its blocks, its vector and what its parts
// (files/uio.cpp: file-level and record slots; files/uiolog.cpp: quick
// restructure, statistics and the operation log) share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/brf.h"
#include "files/fm.h"

// Timed operations of the statistics, in listing order.
enum : int { UIO_OPEN = 0, UIO_READ = 1, UIO_RDNXT = 2, UIO_START = 3, UIO_WRITE = 4, UIO_REWRITE = 5,
             UIO_TIMED = 6 };

struct uio_stat {
    uint32_t total_sec = 0;
    uint32_t total_usec = 0;
    uint32_t max_sec = 0;
    uint32_t max_usec = 0;
    uint32_t start_sec = 0;
    uint32_t start_usec = 0;
    uint32_t count = 0;
};

struct uio_strm;

// One per physical file path in the process.
struct uio_file {
    uio_file* prev = nullptr;  // in the process-wide list uio_files
    uio_file* next = nullptr;
    brf_file* handle = nullptr;  // null while the pair is not open
    int refs = 0;                // logical files attached
    int key_count = 0;           // keys attached in the key file
    int key_index[BT_MAX_KEYS] = {};  // by key number: the key file's key number
    uio_strm* first = nullptr;   // streams using the file
    uio_strm* last = nullptr;
    char path[256] = {};         // base path without extension
    uint8_t temp_name = 0;       // the path is a template for a unique name
    int16_t open_count = 0;
    uint32_t flags = 0;          // UIO_TRACK_LOCKS
    uint32_t attaches = 0;       // physical file blocks that resolved to it
    uio_stat stats[UIO_TIMED];
};
enum : uint32_t { UIO_TRACK_LOCKS = 0x1 };

// Position states of a stream.
enum : uint8_t { UIO_NO_POS = 0, UIO_ON_REC = 1, UIO_POSITIONED = 2 };
// Hold states of a stream.
enum : uint32_t { UIO_NO_HOLD = 0, UIO_HELD = 1, UIO_RCVR = 2, UIO_HELD_UPD = 3 };

// One per stream.
struct uio_strm {
    uio_strm* prev = nullptr;  // in its uio_file's stream list
    uio_strm* next = nullptr;
    strm* owner = nullptr;
    uio_file* file = nullptr;
    uint8_t pos = UIO_NO_POS;
    uint32_t hold = UIO_NO_HOLD;
    brf_access* access = nullptr;
    const uint8_t* key = nullptr;  // key of the request in hand
    uint16_t key_len = 0;
    uint8_t* rec = nullptr;        // record of the request in hand
    uint16_t rec_len = 0;
    uint16_t capacity = 0;         // record length the two buffers were made for
    int32_t held_rec = -1;
    uint8_t* image = nullptr;      // the held record, or the record a start found
    uint16_t image_len = 0;
    uint16_t hold_room = 0;        // buffer size of the read that took the hold
    uint8_t* locate = nullptr;     // the driver's record buffer under by-reference
    uint8_t preloaded = 0;
};

// The process's native files.
extern uio_file* uio_files;

// The stream block and file block of a stream.
inline uio_strm* uio_of(const strm* s) { return s != nullptr ? static_cast<uio_strm*>(s->fms_path) : nullptr; }

// Maps a record-layer status into the request (status and detail); answers
// 1 for status 0, else 0.
int uio_error(arb* a, int status);

// Start-up: starts the statistics, the operation log and the record layer;
// *vec is the vector to install, the logging one while the log is on.
int uio_init(const fms_vec** vec);

// Attaches the keys of the file definition to an open pair, converting an
// older format on the way when conversion is allowed; 0 or a record-layer
// status.
int uio_attach_keys(brf_file* h, lfb* l, bool convert);

// The 68-byte key description of a key for the key file (bt_add_key); 0, or
// 19 when the key has too many segments.
int uio_bld_keydesc(uint8_t* desc68, const kdb* key, const kdb* primary);

// The stream's cursor (the record slots).  set_stream_info takes the key,
// record and positioning of the request into the stream and its handle
// (whole: the record length counts, else the data length); uio_key_value
// gives the key value of a read or start in key order; uio_set_rec delivers
// a record into the request; save_hold keeps what a read with a hold took;
// uio_take_lock takes the lock of a record over from a sibling stream (0
// with 200530 or 200520 when it cannot).
int set_stream_info(arb* a, uio_strm* us, bool whole);
uint16_t uio_key_value(arb* a, uio_strm* us, uint8_t* out, const uint8_t** value);
// The key of runs k built from the record bytes rec into out in key order,
// cut after the key end position when key_end lies inside the key (total:
// the key's whole length); the length built.
uint16_t uio_bld_key(const fm_pkb* k, const uint8_t* rec, const uint8_t* key_end, std::size_t total, uint8_t* out);
void uio_set_rec(arb* a, uio_strm* us, const uint8_t* rec, uint16_t len);
void save_hold(arb* a, uio_strm* us, const uint8_t* rec, uint16_t len);
int uio_take_lock(arb* a, uio_strm* us);

// The slots of the plain vector.
int u_ref(lfb* l, const uint8_t* sysdir, const uint8_t* group);
int u_attach(lfb* l, const len_buf* aux, const len_buf* inst, const uint8_t* sysdir, const uint8_t* group);
int u_strm_init(arb* a, strm* s);
int u_create(arb* a, strm* s);
int u_close(arb* a, strm* s);
int u_del(arb* a, strm* s);
int u_detach(arb* a, strm* s);
int u_unref(lfb* l);
int u_free(pfb* p);
int u_locate(arb* a, strm* s);
int u_nam(arb* a, strm* copy);
int u_open(arb* a, strm* s);
int u_rdnxt(arb* a, strm* s);
int u_read(arb* a, strm* s);
int u_release(arb* a, strm* s);
int u_relocate(lfb* l, uint8_t* sysdir);
int u_rename(lfb* target, lfb* source, int unused);
// Test hook: when above 0, counted down before each change to the disk that
// a move of u_rename makes; the process kills itself (SIGKILL) at 0.
extern long uio_move_kill_countdown;
int u_rewrite(arb* a, strm* s);
int u_scratch(arb* a, strm* s);
int u_start(arb* a, strm* s);
int u_write(arb* a, strm* s);
int u_commit(uint32_t op, uint32_t arg, uint8_t* mode, uint32_t arg2);

// Statistics (files/uiolog.cpp).  uio_timer starts or stops the timing of
// one operation of a file; nothing happens while statistics are off.
void uio_timer(uio_file* f, int op, bool start);
void uio_print_stats(uio_file* f);
// Opens the statistics file when VORN_UNIXIO_STATS names one and registers
// the listing at exit.
void uio_stats_init();
// Opens the operation log when VORN_IO_LOG names one; answers the logging
// vector when the log is on, else null (the plain vector is then the one
// to install).
const fms_vec* uio_log_init();

// Slot 24: the quick restructure (files/uiolog.cpp).
int u_restruct(lfb* l, arb* changes, fdb* now, fdb* before);

// The native driver, slot by slot.  The table is here, not in uio.cpp, so
// that a driver derived from it (the logging driver of files/uiolog.cpp)
// can copy it at compile time and override only its own slots.
inline constexpr fms_vec uio_plain_vec = {
    .type = FS_NATIVE,
    .ref_id = u_ref,           // 1 fms_ref_id
    .get_id = u_attach,        // 2 fms_get_id
    .strm_init = u_strm_init,  // 3 fms_strm
    .create = u_create,        // 4 fms_create
    .close = u_close,          // 5 fms_close
    .slot6 = nullptr,          // 6
    .del = u_del,              // 7 fms_del
    .detach = u_detach,        // 8 fms_detach
    .slot9 = nullptr,          // 9
    .unref_id = u_unref,       // 10 fms_unref_id
    .free_id = u_free,         // 11 fms_free_id
    .locate = u_locate,        // 12 fms_locate
    .nam = u_nam,              // 13 fms_nam
    .open = u_open,            // 14 fms_open
    .rdnxt = u_rdnxt,          // 15 fms_rdnxt
    .read = u_read,            // 16 fms_read
    .release = u_release,      // 17 fms_release
    .relocate = u_relocate,    // 18 fms_relocate
    .rename = u_rename,        // 19 fms_rename
    .rewrite = u_rewrite,      // 20 fms_rewrite
    .scratch = u_scratch,      // 21 fms_scratch
    .start = u_start,          // 22 fms_start
    .write = u_write,          // 23 fms_write
    .restruct = u_restruct,    // 24 fms_restruct
    .transact = u_commit,      // 25 fms_transact
    .get_cur = nullptr,        // 26 fms_get_cur
};

// A change record of a restructure's change list.  The dictionary compiler
// writes these; the quick restructure reads only the fields below, so the
// size is the least record that holds them (the compiler's record may
// carry more behind them).
namespace uio_chg {
constexpr std::size_t code = 5;        // u8 change code
constexpr std::size_t key_no = 6;      // u8 key number
constexpr std::size_t field = 13;      // 22 characters, blank-padded
constexpr std::size_t field_len = 22;
constexpr std::size_t offset = 58;     // u16 the field's offset in the record
constexpr std::size_t attr_old = 311;  // 33 bytes: the field's attributes before
constexpr std::size_t attr_new = 371;  // 33 bytes: and after
constexpr std::size_t attr_len = 33;
constexpr std::size_t size = attr_new + attr_len;
}  // namespace uio_chg
