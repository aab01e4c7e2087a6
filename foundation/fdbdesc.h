// The file descriptors: the segment, key and file descriptor blocks (sdb,
// kdb, fdb) and the byte layouts of their stored images.  They are plain
// data: the file manager (files/fm.h) works with them, and the host layer's
// path rules (hostsys/ss.h) read a file's identity from them.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Descriptors (in memory; the stored images are written through the
// byte layouts below).
// ---------------------------------------------------------------------------

// Segment descriptor: one field of a key.
struct sdb {
    uint16_t field_no = 0;
    uint16_t offset = 0;
    uint16_t length = 0;
    uint8_t type = 1;   // 1 alphanumeric, 8 binary, other element types
    uint8_t order = ' ';  // '+' ascending, '-' descending, ' ' the key's order
};

// Key descriptor.
struct kdb {
    uint8_t key_no = 0;
    uint8_t order = '+';
    uint8_t length = 0;  // 0, or a declared length equal to the segment lengths
    uint8_t flags = 0;   // bit 0 duplicates allowed; bit 1 index always current; bit 3 index built on first use
    uint8_t seg_count = 1;
    sdb* segs = nullptr;
};

enum : uint8_t { KF_DUPS = 0x1, KF_CURRENT = 0x2, KF_DEFERRED = 0x8 };

struct arb;

// File descriptor block.  The first 28 bytes (scope word to the two spare
// bytes) are the file's logical identity.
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
constexpr std::size_t FDB_IDENT_LEN = 28;

enum : uint8_t { FDB_KIND_DISK = 1, FDB_KIND_MEMORY = 2 };
enum : uint8_t { FDB_ORG_SINGLE = 1, FDB_ORG_SEQUENTIAL = 2, FDB_ORG_KEYED = 3 };

// Open flags of an fdb (kept in lfb_opt too).
enum : uint32_t {
    OF_TEMP = 0x1,           // belongs to the scope of the scope word
    OF_KEEP_OPEN = 0x2,      // create: keep the file open and return the request
    OF_VERIFY = 0x40,        // the structure must be verified
    OF_OPTIONAL = 0x80,      // a missing dictionary entry is no error
    OF_NOT_REQUIRED = 0x100,  // the driver treats a file that cannot be opened as no error
    OF_JOIN = 0x200,         // join the named request, or keep the logical file
    OF_DEFERRED = 0x400,     // open at the first record operation
    OF_NO_SYSDIR = 0x800,    // the file need not be in the system directory
    OF_UNIQUE = 0x880,       // set with a generated unique name
    OF_NO_STRUCT = 0x1000,   // create without a structure file
    OF_FORCE = 0x10000,      // scratch or move even when the structure file is missing
    OF_EVENTS = 0x20000,     // run the file's event points
};

// Stored images: the 72-byte fdb, the 12-byte kdb and the 8-byte sdb.
// Their pointer slots are written as 0.  files/fdb.cpp stores and loads
// them from one member list each, checked against these sizes.
namespace fdb_rec {
constexpr std::size_t scope = 0, ap = 4, ver = 7, name = 9, db = 17, src_ap = 20, src_ver = 23, path_type = 25,
                      spare = 26, keys = 28, key_count = 32, hint = 36, rec_len = 40, var_len = 42, format = 43,
                      kind = 44, org = 45, access = 46, share = 47, open_flags = 48, stamp = 52, req = 60,
                      status = 64, detail = 68;
constexpr std::size_t size = 72;
}  // namespace fdb_rec
namespace kdb_rec {
constexpr std::size_t key_no = 0, order = 1, length = 2, flags = 3, seg_count = 4, segs = 8;
constexpr std::size_t size = 12;
}  // namespace kdb_rec
namespace sdb_rec {
constexpr std::size_t field_no = 0, offset = 2, length = 4, type = 6, order = 7;
constexpr std::size_t size = 8;
}  // namespace sdb_rec
