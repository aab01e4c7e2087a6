// The file manager: file descriptor blocks, access requests, the blocks
// behind them, the file-system driver vector and the operations that every
// module uses for every file.
#pragma once

#include <cstddef>
#include <cstdint>

// The descriptors (sdb, kdb, fdb) and the layouts of their stored images
// are in foundation/fdbdesc.h, on the ground floor: the host layer's path
// rules read a file's identity from them.
#include "foundation/fdbdesc.h"
#include "foundation/types.h"

// ---------------------------------------------------------------------------
// Stored images of the descriptors.
// ---------------------------------------------------------------------------

void fdb_store(const fdb& f, uint8_t* rec);
void fdb_load(const uint8_t* rec, fdb& f);  // keys and request null
void kdb_store(const kdb& k, uint8_t* rec);
void kdb_load(const uint8_t* rec, kdb& k);  // segments null
void sdb_store(const sdb& s, uint8_t* rec);
void sdb_load(const uint8_t* rec, sdb& s);

// The 28 identity bytes of an fdb, in their stored order.
void fdb_ident(const fdb* f, uint8_t* out28);
void fdb_set_ident(fdb* f, const uint8_t* in28);

// ---------------------------------------------------------------------------
// The access request and the blocks behind it.
// ---------------------------------------------------------------------------

struct sarb;
struct marb;
struct strm;
struct lfb;
struct pfb;
struct lfn;
struct fscb;
struct fms_vec;

// Access request: the caller's handle of an open file.
struct arb {
    sarb* owner = nullptr;  // the request block that contains this arb
    uint16_t rec_id_len = 0;
    uint8_t* rec_id_area = nullptr;  // identity of the current record (driver bytes)
    uint16_t rec_len = 0;            // maximum record length
    uint8_t* rec = nullptr;          // the caller's record buffer
    uint16_t data_len = 0;           // length of a variable-length record; 0 full
    uint32_t rec_no = 0;             // record number for files without keys
    uint16_t key_len = 0;            // explicit key length
    uint8_t* key = nullptr;          // explicit key
    uint8_t key_no = 0;              // key that positioning follows; 255 record-id order
    uint8_t* key_end = nullptr;      // last byte of a partial key held in the record buffer
    uint32_t flags = 0;              // access flags of the next operation
    uint32_t lock_wait = 0;          // all ones: wait for a record locked by another process
    uint32_t status = 0;
    uint32_t detail = 0;
    char base_ap[3] = {' ', ' ', ' '};     // translation application of the data
    char derived_ap[3] = {' ', ' ', ' '};  // translation application of the caller
    uint8_t xlate_key[20] = {};            // field key of the translation
    const uint8_t* fld_map = nullptr;      // fields the next operation transfers ({u16 offset, u16 length} pairs
                                           // ended by {0, 0}); null all; file systems that move columns read it
    uint32_t option = 0;                   // the process's file-access option word, set before each operation
};

// Access flags of a record operation.
enum : uint32_t {
    AF_BY_RECID = 0x1,
    AF_EXPLICIT_KEY = 0x2,
    AF_FIRST = 0x4,
    AF_EXACT = 0x8,
    AF_AFTER = 0x10,
    AF_FAIL_IF_NONE = 0x20,
    AF_HOLD = 0x40,
    AF_UPDATE = 0x80,
    AF_FAST = 0x100,
    AF_DELETE_ON_CLOSE = 0x200,
    AF_CLOSE_ALL = 0x400,  // also "recheck" for a read
    AF_RECHECK = 0x400,
    AF_KEEP_LFB = 0x800,
    AF_NO_STEAL = 0x1000,
    AF_PASSED = 0x2000,
    AF_DEFER_INDEX = 0x4000,
    AF_INHERITED = 0x8000,
    AF_BY_RECNO = 0x40000,
};

// Stream states.
enum : uint8_t { ST_UNOPENED = 0, ST_NO_POS = 1, ST_STARTED = 2, ST_CURRENT = 3 };

// Request block: the arb and the request's place among the blocks.
struct sarb {
    arb* req = nullptr;  // the embedded arb below
    marb* master = nullptr;
    strm* cur = nullptr;  // the current stream; null once its logical file went
    fscb* scans = nullptr;  // file scan control blocks, singly linked
    uint32_t scope = 0;
    ut_lst strms;       // this request's streams
    ut_link in_master;  // in the master block's request list
    ut_link in_scope;   // in its scope's request list
    arb a;
};

// Master block: requests opened together.
struct marb {
    uint32_t scope = 0;
    ut_lst lfbs;   // logical files; the first is the primary file
    ut_lst sarbs;  // requests; the first is the primary request
    ut_link link;  // in the global list of master blocks
};

// Stream: one request's cursor on one logical file.
struct strm {
    sarb* owner = nullptr;
    lfb* file = nullptr;
    uint16_t blk_size = 0;       // size of the driver's per-stream block
    void* fms_path = nullptr;    // the driver's per-stream block
    const fms_vec* vec = nullptr;  // driver vector of the physical file
    void* save_area = nullptr;   // copy of the event process's data areas
    uint8_t state = ST_UNOPENED;
    uint8_t key_no = 0;
    ut_link in_lfb;   // in its logical file's stream list
    ut_link in_sarb;  // in its request's stream list
};

// Logical file: one opening of a logical file name.
struct lfb {
    pfb* phys = nullptr;
    marb* master = nullptr;  // the master block the logical file belongs to
    lfn* name = nullptr;
    uintptr_t drv_words[2] = {0, 0};  // copied from the physical file's identification
    uint32_t scope = 0;
    uint8_t access = 0;
    uint8_t share = 0;
    uint8_t counted = 0;  // counted in the physical file's open count
    uint32_t opt = 0;     // the open flags, as the file manager changed them
    uint32_t hint = 0;
    arb* primary = nullptr;
    uint32_t status = 0;
    uint32_t detail = 0;
    ut_lst strms;
    ut_link in_master;
    ut_link in_pfb;
    ut_link in_scope;
};

// One run of a key: a segment as the comparisons use it.
struct fm_run {
    uint16_t off = 0;
    uint16_t len = 0;
    uint8_t cmp = 8;     // comparison type of seg_cmp
    uint8_t order = '+';
};

// Runs of one key.
struct fm_pkb {
    fm_run* runs = nullptr;
    uint16_t count = 0;
};

// Physical file: one file of a file system, shared by its logical files.
// The identification words come first: the registry file keys on them.
struct pfb {
    uint16_t ident_size = 0;    // set by the driver: size of its per-file block
    uintptr_t ident_addr = 0;   // and its address
    const fms_vec* vec = nullptr;  // driver vector of the file system chosen for the file
    uint16_t fs_type = 0;          // and that file system's number (FS_...)
    kdb* keys = nullptr;        // copies of the key descriptors
    fm_pkb* pkb = nullptr;      // runs per key (by key position), or null
    void* event_pcb = nullptr;  // the event process, or null
    uint16_t key_count = 0;
    uint16_t rec_len = 0;
    uint16_t min_len = 1;  // end of the furthest key segment, at least 1
    uint8_t var_len = 0;
    uint8_t* proto = nullptr;  // prototype (empty) record, or null
    uint8_t format = 0;
    uint8_t kind = 0;
    uint8_t org = 0;
    uint32_t stamp[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint16_t key_map_size = 0;
    uint8_t* key_map = nullptr;  // key number -> key position, 0xFF none
    uint32_t owner_scope = 0;
    uint8_t open = 0;
    uint16_t open_count = 0;
    uint16_t lowest_scope = 0xFFFF;
    uint16_t event_nesting = 0;
    uint32_t event_data = 0;
    uint8_t open_event_due = 0;
    ut_lst lfbs;
    ut_link link;      // in the global list of physical files
    ut_link in_scope;  // in its owner scope's list
    void* xlate = nullptr;  // translated-field list
    uint8_t xlate_flag = 0;
};

// Logical-name record of the LFN registry file.
struct lfn {
    pfb* phys = nullptr;
    uint8_t ident[FDB_IDENT_LEN] = {};
    uint8_t kind = 0;
};

// Registry of one scope.
struct fm_scope {
    uint32_t scope = 0;
    ut_lst lfbs;
    ut_lst pfbs;
    ut_lst sarbs;
    ut_link link;
};

// Caller's scan control block.
struct scb {
    uint8_t type = 0;  // 1 key range, 2 range of record images, 3 query view, 4 constraint set
    scb* next = nullptr;
    // type 1 and 2
    uint8_t key_no = 0;
    uint32_t start_flags = 0;
    uint32_t end_flags = 0;
    uint16_t start_len = 0;           // type 1
    uint8_t* start_key = nullptr;     // type 1 key; type 2 record image
    uint16_t end_len = 0;             // type 1
    uint8_t* end_key = nullptr;       // type 1 key; type 2 record image
    uint8_t* start_part_end = nullptr;  // type 2
    uint8_t* end_part_end = nullptr;    // type 2
    // type 3
    uint32_t qv_word = 0;
    char qv_ap[3] = {' ', ' ', ' '};
    char qv_ver[2] = {' ', ' '};
    char qv_name[30] = {};
    uint8_t qv_opt[3] = {};
    // type 4
    uint16_t data_len = 0;
    uint8_t* data = nullptr;
    uint16_t seg_count = 0;
    sdb* segs = nullptr;
};

// File scan control block: a range that the record operations check.
struct fscb {
    uint8_t type = 0;  // 1 key range, 2 query view, 3 constraint set
    fscb* next = nullptr;
    // type 1
    uint8_t key_no = 0;
    uint32_t start_flags = 0;  // 0x8 the start is a prefix that also bounds the end, 0x10 exclusive
    uint32_t end_flags = 0;    // 0x10 exclusive
    uint16_t start_len = 0;
    uint8_t* start_key = nullptr;
    uint16_t end_len = 0;
    uint8_t* end_key = nullptr;
    // type 2
    uint32_t qv_word = 0;
    char qv_ap[3] = {};
    char qv_ver[2] = {};
    char qv_name[30] = {};
    uint8_t qv_opt[3] = {};
    // type 3
    sdb* segs = nullptr;
    fm_run* runs = nullptr;
    uint16_t run_count = 0;
    uint16_t data_len = 0;
    uint8_t* data = nullptr;  // the constraint values, the explicit key of reads within the set
    uint16_t work_len = 0;
    uint8_t* work = nullptr;
    // the constraint key built for a key number (cached)
    int16_t ck_key_no = -1;
    uint16_t ck_len = 0;
    uint8_t* ck = nullptr;
};

// Attach descriptor: the caller's scan chain, and the new request.
struct fm_attach_desc {
    scb* chain = nullptr;
    arb* result = nullptr;
};
extern const fm_attach_desc fm_fad;

// ---------------------------------------------------------------------------
// The driver vector.
// ---------------------------------------------------------------------------

// File-system numbers.
enum : uint16_t { FS_QUERY = 0, FS_NATIVE = 1, FS_MEMORY = 2, FS_RESERVED4 = 4, FS_RESERVED5 = 5, FS_SQL = 6,
                  FS_REMOTE = 7 };

using fms_stream_op = int (*)(arb* a, strm* s);

// One driver: its file-system number, then one operation a slot.  A
// driver's table is a constant; the number of the file system a physical
// file was selected for is kept in the file's pfb.
struct fms_vec {
    uint16_t type;                                                       // the driver's file-system number
    int (*ref_id)(lfb* l, const uint8_t* sysdir, const uint8_t* group);  // 1
    int (*get_id)(lfb* l, const len_buf* aux, const len_buf* inst, const uint8_t* sysdir,
                  const uint8_t* group);                                 // 2
    fms_stream_op strm_init;                                             // 3
    fms_stream_op create;                                                // 4
    fms_stream_op close;                                                 // 5
    void* slot6;                                                         // 6 (never)
    fms_stream_op del;                                                   // 7
    fms_stream_op detach;                                                // 8
    void* slot9;                                                         // 9 (never)
    int (*unref_id)(lfb* l);                                             // 10
    int (*free_id)(pfb* p);                                              // 11
    fms_stream_op locate;                                                // 12
    fms_stream_op nam;                                                   // 13 (a copy of the stream)
    fms_stream_op open;                                                  // 14
    fms_stream_op rdnxt;                                                 // 15
    fms_stream_op read;                                                  // 16
    fms_stream_op release;                                               // 17
    int (*relocate)(lfb* l, uint8_t* sysdir);                            // 18
    int (*rename)(lfb* target, lfb* source, int zero);                   // 19
    fms_stream_op rewrite;                                               // 20
    fms_stream_op scratch;                                               // 21
    fms_stream_op start;                                                 // 22
    fms_stream_op write;                                                 // 23
    int (*restruct)(lfb* l, arb* changes, fdb* now, fdb* before);        // 24
    int (*transact)(uint32_t op, uint32_t arg, uint8_t* mode, uint32_t arg2);  // 25
    int (*get_cur)();                                                    // 26
};

// The vectors of the file systems (null when absent); the in-memory one is
// always present.  Each driver's table is a constant of its own file; these
// point at the table that the driver's start-up chose.
extern const fms_vec* fms_memory;
extern const fms_vec* fms_native;
extern const fms_vec* fms_fs4;
extern const fms_vec* fms_fs5;
extern const fms_vec* fms_remote;
extern const fms_vec* fms_sql;
extern const fms_vec* fms_query;

int fms_init();
int fms_slct(lfb* l, uint16_t type);
int fms_commit(uint32_t op, uint32_t arg, uint8_t mode, uint32_t arg2);
int fms_commit_phase(uint32_t phase);

// Start-ups of the file systems.
int mm_fs_init(const fms_vec** vec);      // in-memory files (the memory layer)
int unixio_init(const fms_vec** vec);     // native files
int fms4_init(const fms_vec** vec);       // reserved
int fms5_init(const fms_vec** vec);       // reserved
int netio_init(const fms_vec** vec);      // remote files
int sb_init(const fms_vec** vec);         // SQL
int pb_init(const fms_vec** vec);         // query view

// ---------------------------------------------------------------------------
// Statuses.
// ---------------------------------------------------------------------------

enum : uint32_t {
    FM_ST_EXISTS = 200160,
    FM_ST_DUPLICATE = 200170,
    FM_ST_NO_FS = 200220,
    FM_ST_KEY_UNKNOWN = 200230,
    FM_ST_KEY_ORDER = 200240,
    FM_ST_IMAGE = 200250,
    FM_ST_REC_LEN = 200260,
    FM_ST_FORMAT = 200310,
    FM_ST_RENAME_XDEV = 200330,
    FM_ST_NOT_FOUND = 200340,
    FM_ST_NO_RECORD = 200360,
    FM_ST_KEY_COUNT = 200400,
    FM_ST_KEY_LEN = 200410,
    FM_ST_PRIMARY = 200420,
    FM_ST_NO_DICT = 200430,
    FM_ST_KEY_MAP = 200440,
    FM_ST_NO_KEY = 200450,
    FM_ST_NOT_INDEXED = 200460,
    FM_ST_NO_STREAM = 200480,
    FM_ST_ORG = 200510,
    FM_ST_HELD = 200520,
    FM_ST_LOCKED = 200530,
    FM_ST_NO_POS = 200540,
    FM_ST_NOT_HELD = 200580,
    FM_ST_SEG_COUNT = 200600,
    FM_ST_SEGMENT = 200610,
    FM_ST_STAMP = 200630,
    FM_ST_NO_STRUCT = 200640,
    FM_ST_SYSTEM = 200650,
    FM_ST_VAR_LEN = 200690,
    // Statuses of the native driver (several numbers are shared with other
    // meanings above).
    FM_ST_BAD_ACCESS = 200190,    // the key-file access is not valid
    FM_ST_WRITE_FAILED = 200380,  // short write, no space, file too large
    FM_ST_IN_USE = 200390,        // the file or a lock is held by another process
    FM_ST_ALREADY_HELD = 200420,  // a hold asked for while one is held
    FM_ST_FILE_OPEN = 200470,     // scratch of a file that is open
    FM_ST_MAKE_DIRS = 200480,     // the directories of a new file could not be made
    FM_ST_DENIED = 200560,        // permission denied
    FM_ST_CHANGED = 200570,       // a re-taken hold found the record changed
    FM_ST_READ_ONLY = 200710,     // read-only file system
};

// ---------------------------------------------------------------------------
// Start-up, scopes and the blocks.
// ---------------------------------------------------------------------------

int fm_init();
void fm_clr_scope(uint32_t level);
fscb* create_fscb(const scb* chain, pfb* p);
void free_fscb_chain(fscb* chain);
int fm_set_scb(arb* a, const fm_attach_desc* d);

// The blocks behind a request.
inline sarb* fm_sarb(const arb* a) { return a != nullptr ? a->owner : nullptr; }
strm* fm_cur_strm(const arb* a);
pfb* fm_cur_pfb(const arb* a);

// Open, create, attach, close, detach and scratch.
int fm__open(fdb* f, uint32_t scope);
int fm__create(fdb* f, uint32_t scope);
int fm__attach(arb* a, fm_attach_desc* d, uint32_t scope);
int fm__close(arb* a);
int fm_detach(arb* a);
int fm__scratch(fdb* f);
lfb* alloc_lfb(fdb* f, uint32_t scope);
int free_lfb(lfb* l, uint8_t force);

// File utilities (fmutil.cpp).
int fm_locate(fdb* f);
int fm_nam(arb* a, len_buf* name);
int fm_del_all(arb* a);
void fm_save_fi(arb* target, arb* source);
int fm_copy_fi(fdb* f, arb* source, uint32_t scope);
int fm_copy_file(fdb* target, fdb* source);
int fm_move_fi(fdb* target, fdb* source, uint8_t remove_only);
int fm_rename(fdb* target, fdb* source, uint8_t remove_only);
int fm_restruct(const fdb* file, arb* changes);
int fm_same_fi(fdb* f, arb* a);
const uint8_t* fm_get_fms_info(arb* a);
// The builder of native descriptors from the dictionary (mode 1) or from a
// file's structure file (mode 2), as fm_restruct and the runtime library's
// create use it: the dictionary tools' mu_bld_native_fdb, which they
// register at start-up (dd_register_calls); until then every build fails
// with FM_ST_NO_DICT.  Tests put a builder of their own here.
extern int (*fm_native_fdb_builder)(fdb* f, const uint8_t* ident, int mode, uint32_t zero1, uint32_t zero2);

// The file manager's own requests: the prototype file of record images and
// the cache of structure stamps; and the count of file event runs.
extern arb* fm_proto_req;
extern arb* fm_stamp_req;
extern uint32_t fm_evt_counter;

// Opens a stream at its first use (runs the open event point).
int fm_open_strm(arb* a, strm* s);

// Structure stamps and file-system selection, as open and create use them.
int fm_get_stamp(fdb* f);
int fm_slct_fs(lfb* l, const fdb* f, const uint8_t** sysdir, const uint8_t** group);
// The System Administration requests and the records made from the
// environment that the selection reads (null: none).
struct fm_sel_files {
    arb* sysdir;
    arb* sysdflt;
    arb* appl;
    arb* database;
    const uint8_t* data_server;
    const uint8_t* db_group;
};
fm_sel_files fm_sel_state();
len_buf* fm_bld_fi_path(const char* ap, const char* ver, uint8_t path_type);
// Structure files: every record (the head, the FILE record, the INITIAL and
// ELEMENT records) has this length, and the file manager writes and reads
// them through buffers of it.
constexpr uint16_t FM_STRUCT_REC_LEN = 1016;
int fm_create_struct(arb* a);
int fm_verify_struct(arb* a);
void fm_load_stamps(const char* ap);
// Whether the native data file of a descriptor (path by its identity alone) exists.
bool fm_native_exists(const fdb* f);
// Whether this start has a system directory to read.
bool fm_sysdir_present();
// The key of a file's SYSDIR entry, the first 16 bytes of `rec`: the
// database id `db`; for application "0AD" the source application and
// version, else the application and `ver`; the file name.  A null part is
// blank.
void fm_sysdir_key(uint8_t* rec, const fdb& f, const char* db, const char* ver);

// Record operations: 1 success, 0 failure with the status in the request.
int fm_read(arb* a);
int fm_rdnxt(arb* a);
int fm_start(arb* a);
int fm_write(arb* a);
int fm_rewrite(arb* a);
int fm_del(arb* a);
int fm_release(arb* a);

// The structure file's descriptor of a data file: the same identity, path
// type 2.
void fm_struct_fdb(const fdb* f, fdb* s);
// The database id of the copy a restructure writes beside a file (the
// file's identity under this id) before it takes the file's place.  No
// database of an installation has it: the copy has no system-directory
// entry and no DATABASE record, and its data and structure files are
// native files found by their paths alone.
constexpr char FM_COPY_DB[] = "0DN";
// Whether opening the file checks its structure file first.
bool fm_needs_verify(const lfb* l, const fdb* f);

// Field translation of one value between a base and a derived application
// ("DTOB" or "BTOD"), in place; always 1.
int fm_xlate(const char* base_ap, const char* derived_ap, char* buf, uint16_t len, const char* fld_ap,
             const char* fld_ver, const char* fld_name, const char* code, uint32_t kind);

// Key comparison and key building.
int seg_cmp(uint8_t type, const uint8_t* a, const uint8_t* b, uint16_t len, uint8_t order);
struct fm_cmp_blk {
    const uint8_t* a = nullptr;
    bool a_packed = false;
    const uint8_t* b = nullptr;
    bool b_packed = false;
    uint16_t partial = 0;  // 0 the full key
    uint16_t count = 0;
    const fm_run* runs = nullptr;
};
int fm_cmp_keys(const fm_cmp_blk* c);
struct fm_move_blk {
    uint8_t* dst = nullptr;
    bool dst_packed = false;
    const uint8_t* src = nullptr;
    bool src_packed = false;
    uint16_t partial = 0;
    uint16_t count = 0;
    const fm_run* runs = nullptr;
};
uint16_t fm_bld_key(const fm_move_blk* m);
uint16_t fm_seg_offset(const uint8_t* rec, const uint8_t* addr, uint16_t count, const fm_run* runs);
uint16_t fm_key_len(const pfb* p, uint8_t key_no);
const fm_pkb* fm_key_runs(const pfb* p, uint8_t key_no);
int fm_key_cmp(arb* a);
uint16_t fm_cmprs(arb* a);
void fm_uncmprs(arb* a);
int chk_pos(arb* a, int from_rdnxt);
int verify_pos_req(arb* a, fscb* f);
bool fm_range_end(arb* a, const uint8_t** key, uint16_t* len, uint8_t* kind);

// Record images of the INITIAL design file.
uint8_t* fm_cache(fdb* f, uint8_t kind);
int fm_uncache(uint8_t* image);

// Commit and transactions.
int FM_COMMIT(uint32_t op, uint8_t mode, uint32_t arg);
int fm_commit(void* unused, uint32_t type);

// Temporary-file descriptors and listings.
int fm_replace_lfn(arb* target);
void fm_list_files(int to_file);
void fm_list_pfb(arb* a, int with_records);
void fm_list_blocks();
void fm_list_lfn();
void fm_list_pfb_lfn();
void fm_verify_lists();
void fm_dump_req(const char* file, arb* a);

// Break hooks and their predicate.
void fm_break_fdb(const fdb* f);
void fm_break_lfn(const lfn* n);
void fm_break_arb(const arb* a);
int fm_break_match(const fdb* f);

// ---------------------------------------------------------------------------
// Wrappers and descriptor initialisers (the record wrappers are in
// files/fmrec.cpp, the initialisers and templates in files/initfdb.cpp).
// ---------------------------------------------------------------------------

int FM_OPEN(fdb* f, uint32_t scope, uint32_t open_flags, uint8_t access, uint8_t share);
int FM_CREATE(fdb* f, uint32_t scope, uint32_t hint, uint32_t open_flags, uint8_t access, uint8_t share);
arb* FM_ATTACH(arb* a, fm_attach_desc* d, uint32_t scope);
int FM_CLOSE(arb* a, uint32_t mode);
int FM_SCRATCH(fdb* f, uint32_t open_flags);
uint8_t* fm_rdnxt_fast(arb* a, uint32_t flags);
uint8_t* fm_read_fast(arb* a, uint32_t flags);
uint8_t* FM_READ_RECNO(arb* a, uint32_t rec_no);
void PROTO_FULL(arb* a, uint8_t key_no, uint8_t* rec);

void INIT_FDB(fdb* f, uint8_t kind, uint16_t rec_len, uint8_t var_len, kdb* keys, uint8_t key_count);
void INIT_KDB(kdb* k, uint8_t key_no, uint8_t order, uint8_t flags, sdb* segs, uint8_t seg_count);
void INIT_FILE_ID(fdb* f, const char* db, const char* ap, const char* ver, const char* name, uint8_t path_type);
void INIT_LA_PATH(fdb* f, const char* ver, const char* name, uint8_t path_type);
void INIT_SA_PATH(fdb* f, const char* name, uint8_t path_type);
void INIT_SRC_PATH(fdb* f, const char* src_ap, const char* src_ver, const char* name, uint8_t path_type);
void INIT_AP_PATH(fdb* f, const char* ap, const char* ver, const char* name, uint32_t scope);
void INIT_UNIQUE_PATH(fdb* f, const char* code1, const char* code2, uint8_t path_type);
sdb* init_sdb_func(sdb* s, uint16_t field_no, uint16_t offset, uint16_t length, uint8_t type, uint8_t order);

// The templates every descriptor starts from (filled by fm_init).
extern fdb fm_fdb_template;
extern kdb fm_kdb_template;
extern sdb fm_sdb_template;

// Key and segment tables for the catalogue's initialisers.
struct fdb_keys {
    kdb keys[16];
    sdb segs[32];
};
