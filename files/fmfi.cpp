// The file manager's open, create and close, and its start-up.
//
// Placeholder: no file system is attached yet, so every open and create
// answers "file does not exist" (200340) and no request is ever open.  The
// wrappers, the descriptor template and the start-up of the memory layer are
// real.
#include <cstring>

#include "files/fm.h"
#include "foundation/mm.h"

int fm_init() {
    mm_init();
    fdb t{};
    std::memset(t.ap, ' ', 3);
    std::memcpy(t.ver, "00", 2);
    std::memset(t.name, ' ', 8);
    std::memset(t.db, ' ', 3);
    std::memset(t.src_ap, ' ', 3);
    std::memcpy(t.src_ver, "00", 2);
    std::memset(t.spare, ' ', 2);
    fm_fdb_template = t;
    fm_kdb_template = kdb{};
    return 1;
}

void fm_clr_scope(uint32_t) {}

int fm__open(fdb* f, uint32_t) {
    f->status = FM_ST_NOT_FOUND;
    f->detail = 0;
    f->req = nullptr;
    return 0;
}

int fm__create(fdb* f, uint32_t) {
    f->status = FM_ST_NOT_FOUND;
    f->detail = 0;
    f->req = nullptr;
    return 0;
}

int fm__scratch(fdb* f) {
    f->status = FM_ST_NOT_FOUND;
    return 0;
}

int fm__close(arb* a) {
    a->status = FM_ST_NO_STREAM;
    return 1;
}

int FM_OPEN(fdb* f, uint32_t scope, uint32_t open_flags, uint8_t access, uint8_t share) {
    f->open_flags = open_flags;
    f->access = access;
    f->share = share;
    return fm__open(f, scope);
}

int FM_CREATE(fdb* f, uint32_t scope, uint32_t hint, uint32_t open_flags, uint8_t access, uint8_t share) {
    f->hint = hint;
    f->open_flags = open_flags;
    f->access = access;
    f->share = share;
    return fm__create(f, scope);
}

int FM_CLOSE(arb* a, uint32_t mode) {
    a->flags = mode;
    return fm__close(a);
}

int FM_SCRATCH(fdb* f, uint32_t open_flags) {
    f->open_flags = open_flags;
    return fm__scratch(f);
}

void PROTO_FULL(arb* a, uint8_t key_no, uint8_t* rec) {
    a->rec = rec;
    a->key_no = key_no;
    a->key_end = nullptr;
}
