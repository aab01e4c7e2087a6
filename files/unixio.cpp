// The native file system: record and key files on disk.
//
// Placeholder until the native record and key files exist: a physical file
// is resolved to its path and shared like a real one, but no native file
// exists, can be created or opened.  Opening answers "file does not exist"
// (200340) -- or, for a file that is not required, succeeds with nothing
// open --, creating answers a system error, and scratching a missing file
// succeeds with 200340.
#include <cstring>
#include <map>
#include <string>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/la.h"
#include "hostsys/ss.h"

namespace {
// Per-file block: the path, and the logical files that use it.
struct native_file {
    std::string path;
    int refs = 0;  // logical files using it
    int pfbs = 0;  // physical file blocks resolved to it
};
std::map<std::string, native_file> files_by_path;

int fail(arb* a, uint32_t status) {
    a->status = status;
    return 0;
}

int ref_id(lfb* l, const uint8_t*, const uint8_t*) {
    l->drv_words[0] = l->phys->ident_size;
    l->drv_words[1] = l->phys->ident_addr;
    if (auto* f = reinterpret_cast<native_file*>(l->phys->ident_addr); f != nullptr)
        ++f->refs;
    return 1;
}

int get_id(lfb* l, const len_buf* aux, const len_buf* inst, const uint8_t* sysdir, const uint8_t* group) {
    fdb f{};
    fdb_set_ident(&f, l->name->ident);
    f.kind = l->phys->kind;
    len_buf* path = ss_bld_path(&f, aux, inst, sysdir, group);
    if (path == nullptr) {
        l->status = FM_ST_SYSTEM;
        return 0;
    }
    std::string p(path->text, path->len > 0 ? path->len - 1 : 0);
    native_file* nf = &files_by_path[p];
    nf->path = p;
    ++nf->pfbs;
    l->phys->ident_size = static_cast<uint16_t>(sizeof(native_file));
    l->phys->ident_addr = reinterpret_cast<uintptr_t>(nf);
    return 1;
}

int strm_init(arb*, strm* s) {
    s->fms_path = nullptr;
    s->blk_size = 0;
    s->state = ST_UNOPENED;
    return 1;
}

int create(arb* a, strm*) {
    la_sys_err("native files are not available in this build", 0);
    return fail(a, FM_ST_SYSTEM);
}

int ok(arb*, strm*) { return 1; }

int not_found(arb* a, strm*) { return fail(a, FM_ST_NOT_FOUND); }

int open(arb* a, strm* s) {
    if (s->file != nullptr && (s->file->opt & OF_NOT_REQUIRED) != 0)
        return 1;  // not required: no file open, and no error
    return fail(a, FM_ST_NOT_FOUND);
}

int scratch(arb* a, strm*) {
    a->status = FM_ST_NOT_FOUND;  // nothing to remove
    return 1;
}

int unref_id(lfb* l) {
    if (auto* f = reinterpret_cast<native_file*>(l->drv_words[1]); f != nullptr && f->refs > 0)
        --f->refs;
    return 1;
}

int free_id(pfb* p) {
    auto* f = reinterpret_cast<native_file*>(p->ident_addr);
    if (f != nullptr && --f->pfbs <= 0) {
        std::string path = f->path;
        files_by_path.erase(path);
        p->ident_addr = 0;
    }
    return 1;
}

int relocate(lfb*, uint8_t*) { return 1; }

int rename(lfb* target, lfb* source, int) {
    target->status = source->status = FM_ST_NOT_FOUND;
    return 0;
}

int restruct(lfb*, arb*, fdb*, fdb*) { return 0; }  // restructure by copying

int transact(uint32_t, uint32_t, uint8_t*, uint32_t) { return 1; }  // nothing pending

fms_vec native_vec = {
    .type = FS_NATIVE,
    .ref_id = ref_id,        // 1 fms_ref_id
    .get_id = get_id,        // 2 fms_get_id
    .strm_init = strm_init,  // 3 fms_strm
    .create = create,        // 4 fms_create
    .close = ok,             // 5 fms_close
    .slot6 = nullptr,        // 6
    .del = not_found,        // 7 fms_del
    .detach = ok,            // 8 fms_detach
    .slot9 = nullptr,        // 9
    .unref_id = unref_id,    // 10 fms_unref_id
    .free_id = free_id,      // 11 fms_free_id
    .locate = not_found,     // 12 fms_locate
    .nam = not_found,        // 13 fms_nam
    .open = open,            // 14 fms_open
    .rdnxt = not_found,      // 15 fms_rdnxt
    .read = not_found,       // 16 fms_read
    .release = not_found,    // 17 fms_release
    .relocate = relocate,    // 18 fms_relocate
    .rename = rename,        // 19 fms_rename
    .rewrite = not_found,    // 20 fms_rewrite
    .scratch = scratch,      // 21 fms_scratch
    .start = not_found,      // 22 fms_start
    .write = not_found,      // 23 fms_write
    .restruct = restruct,    // 24 fms_restruct
    .transact = transact,    // 25 fms_transact
    .get_cur = nullptr,      // 26 fms_get_cur
};
}  // namespace

int unixio_init(fms_vec** vec) {
    *vec = &native_vec;
    return 1;
}
