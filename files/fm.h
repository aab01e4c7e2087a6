// The file manager: file descriptor blocks, access requests and the record
// operations that every module uses for every file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/types.h"

// Segment descriptor: one field of a key.
struct sdb {
    uint16_t field_no = 0;
    uint16_t offset = 0;
    uint16_t length = 0;
    uint8_t type = 0;   // 1 alphanumeric, 8 binary, other element types
    uint8_t order = 0;  // '+' ascending, '-' descending, ' ' the key's order
};

// Key descriptor.
struct kdb {
    uint8_t key_no = 0;
    uint8_t order = '+';
    uint8_t length = 0;  // 0, or a declared length equal to the segment lengths
    uint8_t flags = 0;   // bit 0: duplicates allowed
    uint8_t seg_count = 1;
    sdb* segs = nullptr;
};

// File descriptor block (in memory; stored copies go through their own
// byte layout).
struct arb;
struct fdb {
    uint32_t scope = 0;  // 0 permanent, else the level that owns a temporary file
    char ap[3];
    char ver[2];
    char name[8];
    char db[3];
    char src_ap[3];
    char src_ver[2];
    uint8_t path_type = 1;
    char spare[2];
    kdb* keys = nullptr;
    uint8_t key_count = 1;
    uint32_t hint = 0;
    uint16_t rec_len = 0;
    uint8_t var_len = 0;
    uint8_t format = 0;
    uint8_t kind = 1;  // 1 dictionary file, 2 in-memory work file
    uint8_t org = 3;   // 3 keyed, 2 without keys, 1 single record
    uint8_t access = 15;
    uint8_t share = 15;
    uint32_t open_flags = 0;
    uint32_t stamp[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    arb* req = nullptr;
    uint32_t status = 0;
    uint32_t detail = 0;
};

enum : uint8_t { FDB_KIND_DISK = 1, FDB_KIND_MEMORY = 2 };
enum : uint8_t { FDB_ORG_SINGLE = 1, FDB_ORG_SEQUENTIAL = 2, FDB_ORG_KEYED = 3 };

// Access request: the caller's handle of an open file.
struct sarb;
struct arb {
    sarb* owner = nullptr;
    uint16_t rec_id_len = 0;
    uint8_t* rec_id_area = nullptr;
    uint16_t rec_len = 0;
    uint8_t* rec = nullptr;
    uint16_t data_len = 0;
    uint32_t rec_no = 0;
    uint16_t key_len = 0;
    uint8_t* key = nullptr;
    uint8_t key_no = 0;
    uint8_t* key_end = nullptr;
    uint32_t flags = 0;
    uint32_t lock_wait = 0;
    uint32_t status = 0;
    uint32_t detail = 0;
    char base_ap[3];
    char derived_ap[3];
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
    AF_CLOSE_ALL = 0x400,
    AF_KEEP_LFB = 0x800,
    AF_BY_RECNO = 0x40000,
};

// File manager statuses used so far.
enum : uint32_t {
    FM_ST_EXISTS = 200160,
    FM_ST_NOT_FOUND = 200340,
    FM_ST_NO_RECORD = 200360,
    FM_ST_NO_KEY = 200450,
    FM_ST_NO_STREAM = 200480,
};

// Start-up and scopes.
int fm_init();
void fm_clr_scope(uint32_t level);

// Open, create and close.
int fm__open(fdb* f, uint32_t scope);
int fm__create(fdb* f, uint32_t scope);
int fm__close(arb* a);
int fm__scratch(fdb* f);

// Record operations: 1 success, 0 failure with the status in the request.
int fm_read(arb* a);
int fm_rdnxt(arb* a);
int fm_start(arb* a);
int fm_write(arb* a);
int fm_rewrite(arb* a);
int fm_del(arb* a);
int fm_release(arb* a);

// Wrappers that store the request's parameters in the block first.
int FM_OPEN(fdb* f, uint32_t scope, uint32_t open_flags, uint8_t access, uint8_t share);
int FM_CREATE(fdb* f, uint32_t scope, uint32_t hint, uint32_t open_flags, uint8_t access, uint8_t share);
int FM_CLOSE(arb* a, uint32_t mode);
int FM_SCRATCH(fdb* f, uint32_t open_flags);
void PROTO_FULL(arb* a, uint8_t key_no, uint8_t* rec);

// Descriptor initialisers.
void INIT_FDB(fdb* f, uint8_t kind, uint16_t rec_len, uint8_t var_len, kdb* keys, uint8_t key_count);
void INIT_KDB(kdb* k, uint8_t key_no, uint8_t order, uint8_t flags, sdb* segs, uint8_t seg_count);
void INIT_FILE_ID(fdb* f, const char* db, const char* ap, const char* ver, const char* name, uint8_t path_type);
void INIT_LA_PATH(fdb* f, const char* ver, const char* name, uint8_t path_type);
void INIT_SA_PATH(fdb* f, const char* name, uint8_t path_type);
void INIT_SRC_PATH(fdb* f, const char* src_ap, const char* src_ver, const char* name, uint8_t path_type);
sdb* init_sdb_func(sdb* s, uint16_t field_no, uint16_t offset, uint16_t length, uint8_t type, uint8_t order);

// The template every descriptor starts from (filled by fm_init).
extern fdb fm_fdb_template;
extern kdb fm_kdb_template;

// Catalogue entries used so far.  Each fills the descriptor with its keys,
// which it keeps in the caller's key and segment tables.
struct fdb_keys {
    kdb keys[5];
    sdb segs[16];
};
void INIT_DUSER_FDB(fdb* f, fdb_keys* k);
void INIT_DAP_FDB(fdb* f, fdb_keys* k);
void INIT_DTOKEN_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver);
