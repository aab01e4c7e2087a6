// The file-system switch: the driver vectors, their start-up, the choice
// of a vector for a physical file, and the broadcasts of transactions.
#include <cstring>
#include <initializer_list>

#include "files/fm.h"
#include "files/fmproc.h"
#include "foundation/com.h"

const fms_vec* fms_memory = nullptr;
const fms_vec* fms_native = nullptr;
const fms_vec* fms_fs4 = nullptr;
const fms_vec* fms_fs5 = nullptr;
const fms_vec* fms_remote = nullptr;
const fms_vec* fms_sql = nullptr;
const fms_vec* fms_query = nullptr;

namespace {
const char* const MODULE = "FMFI";
uint8_t remembered_mode = ' ';  // the last transaction mode passed on
}  // namespace

// Starts the file systems in their fixed order; the first failure ends it.
int fms_init() {
    remembered_mode = ' ';
    return mm_fs_init(&fms_memory) && unixio_init(&fms_native) && fms4_init(&fms_fs4) && fms5_init(&fms_fs5) &&
           netio_init(&fms_remote) && sb_init(&fms_sql) && fm_proc.query_init(&fms_query);
}

// Chooses the vector of a physical file: an in-memory file whatever the
// number, the numbered file system for 4 to 7, else the native one.  The
// number chosen goes into the pfb; the vectors themselves are constants
// shared by every file.
int fms_slct(lfb* l, uint16_t type) {
    pfb* p = l->phys;
    if (p->kind == 0)
        return 0;
    const fms_vec* v = nullptr;
    uint16_t t = type;
    if (p->kind == FDB_KIND_MEMORY) {
        v = fms_memory;
        t = FS_MEMORY;
    } else if (type == FS_RESERVED4 || type == FS_RESERVED5 || type == FS_SQL || type == FS_REMOTE) {
        v = type == FS_RESERVED4 ? fms_fs4 : type == FS_RESERVED5 ? fms_fs5 : type == FS_SQL ? fms_sql : fms_remote;
    } else {
        v = fms_native;
        t = FS_NATIVE;
    }
    if (v == nullptr)
        return 0;
    p->vec = v;
    p->fs_type = t;
    return 1;
}

// Slot 25 of the file systems that take part in transactions, in the order
// 4, 5, 6, 1.  Every one is asked, even after one has refused.
int fms_commit(uint32_t op, uint32_t arg, uint8_t mode, uint32_t arg2) {
    int result = 1;
    for (const fms_vec* v : {fms_fs4, fms_fs5, fms_sql, fms_native}) {
        if (v == nullptr || v->transact == nullptr)
            continue;
        uint8_t m = mode;
        if (v->transact(op, arg, &m, arg2) != 1)
            result = 0;
    }
    return result;
}

int fms_commit_phase(uint32_t phase) {
    int result = 1;
    for (const fms_vec* v : {fms_fs4, fms_fs5, fms_sql, fms_native}) {
        if (v == nullptr || v->transact == nullptr)
            continue;
        if (v->transact(1, phase, nullptr, 0) != 1)
            result = 0;
    }
    return result;
}

int FM_COMMIT(uint32_t op, uint8_t mode, uint32_t arg) {
    int result = fms_commit(op, 2, mode, arg);
    if (mode != remembered_mode) {
        fms_commit(5, 0, mode, 0);
        remembered_mode = mode;
    }
    return result;
}

int fm_commit(void* /*unused*/, uint32_t type) {
    switch (type) {
    case 0: return fms_commit_phase(1) ? fms_commit_phase(2) : 0;
    case 1: return fms_commit_phase(2);
    case 2: return fms_commit_phase(1) ? fms_commit_phase(3) : 0;
    default: os_report(MODULE, __LINE__, "fm_commit - invalid commit type"); return 0;
    }
}
