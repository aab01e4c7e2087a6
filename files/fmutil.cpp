// File utilities of the file manager: operations on whole files built on
// open, create and the record operations.  Deleting every record, saving a
// file into a sequential save file and rebuilding a file from one, copying,
// moving and renaming files, restructuring in place, asking whether a file
// exists and what its name is in its file system, and the logical identity
// of an open request.
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/mmfile.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"

namespace {
// The builder while the dictionary tools have registered none: no
// dictionary to build from.
int no_native_fdb_builder(fdb* f, const uint8_t*, int, uint32_t, uint32_t) {
    f->status = FM_ST_NO_DICT;
    return 0;
}
}  // namespace

int (*fm_native_fdb_builder)(fdb* f, const uint8_t* ident, int mode, uint32_t zero1, uint32_t zero2) =
    no_native_fdb_builder;

namespace {
const char* const MODULE = "FMUTIL";

// Save-file markers: a 1-byte record 0 comes before every record that is
// itself 1 byte long, so that only the 1-byte record 1 ends the file.
constexpr uint8_t SAVE_ESCAPE = 0;
constexpr uint8_t SAVE_END = 1;

bool is_memory(const pfb* p) { return p != nullptr && p->kind == FDB_KIND_MEMORY; }

void copy_status(fdb* f, const arb* a) {
    f->status = a->status;
    f->detail = a->detail;
}
}  // namespace

// ---------------------------------------------------------------------------
// Deleting every record.
// ---------------------------------------------------------------------------

int fm_del_all(arb* a) {
    strm* s = fm_cur_strm(a);
    if (s == nullptr) {
        a->status = FM_ST_NO_STREAM;
        return 0;
    }
    if (s->state == ST_UNOPENED) {
        if (!fm_open_strm(a, s))
            return 0;
        if (s->state == ST_UNOPENED)
            s->state = ST_STARTED;
    }
    if (s->file->phys->org != FDB_ORG_KEYED) {
        a->status = FM_ST_NOT_INDEXED;
        return 0;
    }
    const uint16_t saved_len = a->rec_len;
    uint8_t* const saved_rec = a->rec;
    const uint8_t saved_key = a->key_no;
    const uint32_t saved_flags = a->flags;

    // A request limited to a key range deletes along that key, so that the
    // range check of read next keeps the records outside it.
    sarb* sa = fm_sarb(a);
    a->key_no = sa->scans != nullptr && sa->scans->type == 1 ? sa->scans->key_no : 0;
    a->flags = AF_FIRST;
    std::vector<uint8_t> buf(s->file->phys->rec_len == 0 ? 1 : s->file->phys->rec_len);
    a->rec = buf.data();
    a->rec_len = s->file->phys->rec_len;
    if (fm_start(a)) {
        while (fm_rdnxt_fast(a, AF_HOLD) != nullptr) {
            a->flags = AF_DEFER_INDEX | (saved_flags & AF_FAST);
            if (!fm_del(a)) {
                checkstat(a->status, "fm_del_all() - fms_del() failed", MODULE, __LINE__);
                break;
            }
        }
    }
    a->rec_len = saved_len;
    a->rec = saved_rec;
    a->key_no = saved_key;
    a->flags = saved_flags;
    return 1;
}

// ---------------------------------------------------------------------------
// Save files.
// ---------------------------------------------------------------------------

void fm_save_fi(arb* target, arb* source) {
    strm* s = fm_cur_strm(source);
    if (s == nullptr) {
        source->status = FM_ST_NO_STREAM;
        return;
    }
    if (is_memory(s->file->phys)) {
        mm_save_fi(target, source);
        return;
    }
    const uint16_t rec_len = s->file->phys->rec_len;
    std::vector<uint8_t> buf(rec_len == 0 ? 1 : rec_len);
    uint8_t* const saved_rec = source->rec;
    const uint16_t saved_len = source->rec_len;
    source->rec = buf.data();
    source->rec_len = rec_len;
    source->key_no = 0;
    source->flags = AF_FIRST;
    if (!fm_start(source)) {
        target->status = source->status;
        target->detail = source->detail;
        source->rec = saved_rec;
        source->rec_len = saved_len;
        return;
    }
    uint8_t* const saved_target = target->rec;
    uint8_t marker = 0;
    auto put = [&](uint8_t* rec, uint16_t len) {
        target->rec = rec;
        target->data_len = len;
        target->flags = 0;
        return fm_write(target) != 0;
    };
    for (;;) {
        source->flags = 0;
        if (!fm_rdnxt(source))
            break;
        const uint16_t len = source->data_len != 0 ? source->data_len : rec_len;
        if (len == 1) {
            marker = SAVE_ESCAPE;
            if (!put(&marker, 1))
                break;
        }
        if (!put(source->rec, len))
            break;
    }
    // The end record is written only after the last record came through:
    // a save that broke off leaves a file that a rebuild refuses.
    if (source->status == FM_ST_NO_RECORD) {
        marker = SAVE_END;
        put(&marker, 1);
    }
    target->rec = saved_target;
    source->rec = saved_rec;
    source->rec_len = saved_len;
}

int fm_copy_fi(fdb* f, arb* source, uint32_t scope) {
    if (f->kind == FDB_KIND_MEMORY)
        return mm_load_fi(f, source, scope);
    f->open_flags = (f->open_flags | OF_KEEP_OPEN) & ~OF_DEFERRED;
    if (!fm__create(f, scope))
        return 0;
    arb* t = f->req;
    strm* ss = fm_cur_strm(source);
    const uint16_t src_len = ss != nullptr ? ss->file->phys->rec_len : source->rec_len;
    std::vector<uint8_t> buf(src_len == 0 ? 1 : src_len);
    uint8_t* const saved_rec = source->rec;
    const uint16_t saved_len = source->rec_len;
    source->rec = buf.data();
    source->rec_len = src_len;
    auto fail = [&](uint32_t status, uint32_t detail) {
        source->rec = saved_rec;
        source->rec_len = saved_len;
        f->status = status;
        f->detail = detail;
        FM_CLOSE(t, AF_DELETE_ON_CLOSE);
        f->req = nullptr;
        return 0;
    };
    bool escaped = false;
    for (;;) {
        source->flags = 0;
        if (!fm_rdnxt(source))
            return fail(source->status == FM_ST_NO_RECORD ? FM_ST_NO_RECORD : source->status, source->detail);
        const uint16_t len = source->data_len != 0 ? source->data_len : src_len;
        if (len == 1 && !escaped) {
            if (buf[0] != SAVE_ESCAPE)
                break;  // the end record
            escaped = true;
            continue;
        }
        escaped = false;
        t->rec = buf.data();
        t->data_len = len;
        t->flags = 0;
        if (!fm_write(t))
            return fail(t->status, t->detail);
    }
    source->rec = saved_rec;
    source->rec_len = saved_len;
    t->rec = nullptr;
    t->key_no = 0;
    t->flags = AF_FIRST;
    return fm_start(t);
}

// ---------------------------------------------------------------------------
// Copy, move and rename.
// ---------------------------------------------------------------------------

int fm_copy_file(fdb* target, fdb* source) {
    target->open_flags |= OF_KEEP_OPEN;
    if (target->path_type == 2)
        target->open_flags |= OF_NO_STRUCT;
    target->access = 0xF;
    target->share = 0xF;
    target->hint = source->hint;
    if (!fm__create(target, com->sess_scope))
        return 0;
    // A target that existed already is the caller's: a failed copy leaves
    // it; a target made here goes again when the copy fails.
    const bool made_here = target->status != FM_ST_EXISTS;
    arb* t = target->req;
    // A file that needs no dictionary or system-directory entry (a file of
    // a generated name) could not be found again without those two bits.
    if (!FM_OPEN(source, com->proc_scope, source->open_flags & OF_UNIQUE, 0xF, 0xF)) {
        FM_CLOSE(t, made_here ? uint32_t{AF_DELETE_ON_CLOSE} : 0u);
        target->req = nullptr;
        return 0;
    }
    arb* s = source->req;
    std::vector<uint8_t> buf(s->rec_len == 0 ? 1 : s->rec_len);
    s->rec = buf.data();
    s->key_no = 0;
    s->flags = AF_FIRST;
    arb* failed = nullptr;
    if (!fm_start(s)) {
        failed = s;
    } else {
        for (;;) {
            s->flags = 0;
            if (!fm_rdnxt(s)) {
                if (s->status != FM_ST_NO_RECORD)
                    failed = s;
                break;
            }
            t->rec = buf.data();
            t->data_len = s->data_len;
            t->flags = 0;
            if (!fm_write(t)) {
                failed = t;
                break;
            }
        }
    }
    if (failed != nullptr)
        copy_status(source, failed);
    t->rec = nullptr;
    s->rec = nullptr;
    FM_CLOSE(s, 0);
    source->req = nullptr;
    FM_CLOSE(t, failed != nullptr && made_here ? uint32_t{AF_DELETE_ON_CLOSE} : 0u);
    target->req = nullptr;
    return failed == nullptr ? 1 : 0;
}

int fm_move_fi(fdb* target, fdb* source, uint8_t remove_only) {
    lfb* lt = alloc_lfb(target, target->scope);
    if (lt == nullptr)
        return 0;
    lfb* ls = alloc_lfb(source, source->scope);
    if (ls == nullptr) {
        free_lfb(lt, 0);
        return 0;
    }
    auto release = [&] {
        free_lfb(ls, 0);
        free_lfb(lt, 0);
    };
    // Between two native files the driver's rename puts the source in the
    // target's place itself, in an order that a process killed at any
    // step leaves as the target's old pair, its new one, or no file, and
    // that a later move of the same two files completes (u_rename): the
    // target is not scratched first.  A target that is not there is
    // nothing to scratch: the source then only takes its name.
    fdb* gone = remove_only ? source : target;
    const bool native = lt->phys->fs_type == FS_NATIVE && ls->phys->fs_type == FS_NATIVE;
    if ((remove_only || !native) && !FM_SCRATCH(gone, OF_FORCE | (gone->open_flags & OF_UNIQUE)) &&
        (remove_only || gone->status != FM_ST_NOT_FOUND)) {
        release();
        return 0;
    }
    if (remove_only) {
        release();
        return 1;
    }
    if (lt->phys->vec->rename(lt, ls, 0)) {
        release();
        return 1;
    }
    target->status = lt->status;
    target->detail = lt->detail;
    if (lt->status != FM_ST_RENAME_XDEV && ls->status != FM_ST_RENAME_XDEV) {
        source->status = ls->status;
        source->detail = ls->detail;
        release();
        return 0;
    }
    // The two files lie where no rename reaches: the target takes the
    // source's structure under its own identity, and the records are
    // copied before the source goes.  Between native files nothing was
    // changed yet: the old target goes first.
    release();
    if (native && !FM_SCRATCH(target, OF_FORCE | (target->open_flags & OF_UNIQUE)) &&
        target->status != FM_ST_NOT_FOUND)
        return 0;
    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(target, ident);
    *target = *source;
    fdb_set_ident(target, ident);
    const uint32_t unique = source->open_flags & OF_UNIQUE;
    if (!fm_copy_file(target, source))
        return 0;
    return FM_SCRATCH(source, OF_FORCE | unique);
}

int fm_rename(fdb* target, fdb* source, uint8_t remove_only) {
    fm_break_fdb(target);
    fm_break_fdb(source);
    return fm_move_fi(target, source, remove_only);
}

// ---------------------------------------------------------------------------
// Restructure in place.
// ---------------------------------------------------------------------------

int fm_restruct(const fdb* file, arb* changes) {
    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(file, ident);
    fdb now = fm_fdb_template;
    fdb before = fm_fdb_template;
    if (!fm_native_fdb_builder(&now, ident, 1, 0, 0) || !fm_native_fdb_builder(&before, ident, 2, 0, 0))
        return 0;
    lfb* l = alloc_lfb(&before, com->sess_scope);
    if (l == nullptr)
        return 0;
    int result = 0;
    if (l->phys->vec->restruct != nullptr)
        result = l->phys->vec->restruct(l, changes, &now, &before);
    free_lfb(l, 0);
    return result;
}

// ---------------------------------------------------------------------------
// Existence, name and identity.
// ---------------------------------------------------------------------------

int fm_locate(fdb* f) {
    if (f->stamp[0] == 0xFFFFFFFF && f->stamp[1] == 0xFFFFFFFF && f->path_type == 1 && f->kind != FDB_KIND_MEMORY &&
        !fm_get_stamp(f))
        return 0;
    const uint32_t saved_flags = f->open_flags;
    f->open_flags &= ~OF_JOIN;
    lfb* l = alloc_lfb(f, f->scope);
    f->open_flags = saved_flags;
    if (l == nullptr)
        return 0;
    if (l->phys->open) {
        free_lfb(l, 0);
        return 1;
    }
    arb* a = l->primary;
    strm* s = fm_cur_strm(a);
    if (s == nullptr) {
        os_report(MODULE, __LINE__, "fm_locate() - missing current stream");
        free_lfb(l, 0);
        return 0;
    }
    if (fm_needs_verify(l, f)) {
        fdb sf;
        fm_struct_fdb(f, &sf);
        if (!FM_OPEN(&sf, f->scope, 0, 1, 15)) {
            f->status = sf.status;
            f->detail = sf.detail;
            free_lfb(l, 0);
            return 0;
        }
        FM_CLOSE(sf.req, 0);
    }
    const int ok = s->vec->locate(a, s);
    if (!ok)
        copy_status(f, a);
    free_lfb(l, 0);
    return ok;
}

int fm_nam(arb* a, len_buf* name) {
    name->len = 0;
    name->text = nullptr;
    if (fm_sarb(a) == nullptr)
        return 0;
    strm* s = fm_cur_strm(a);
    if (s == nullptr) {
        a->status = FM_ST_NO_STREAM;
        return 0;
    }
    strm copy = *s;
    if (!s->vec->nam(a, &copy))
        return 0;
    name->len = copy.blk_size;
    name->text = static_cast<char*>(copy.fms_path);
    return 1;
}

int fm_same_fi(fdb* f, arb* a) {
    strm* s = fm_cur_strm(a);
    if (f == nullptr || s == nullptr || s->file == nullptr || s->file->name == nullptr)
        return 0;
    fdb_set_ident(f, s->file->name->ident);
    f->kind = s->file->name->kind;
    return 1;
}

const uint8_t* fm_get_fms_info(arb* a) {
    static uint8_t info[FDB_IDENT_LEN];
    sarb* sa = fm_sarb(a);
    if (sa == nullptr)
        return nullptr;
    const lfb* l = nullptr;
    if (sa->cur != nullptr)
        l = sa->cur->file;
    else if (sa->master != nullptr)
        l = static_cast<const lfb*>(sa->master->lfbs.first);
    if (l == nullptr || l->name == nullptr)
        return nullptr;
    std::memcpy(info, l->name->ident, FDB_IDENT_LEN);
    return info;
}
