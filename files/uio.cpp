// The native driver: file system 1 of the file manager.  It turns the file
// manager's blocks into operations of the record layer (files/brf.h) on the
// file pair NAME.dat and NAME.key, and keeps what the record layer does not
// know about:
//   - one open of each physical file per process, shared by every logical
//     file and stream of the path (uio_file);
//   - the cursor of each stream: where it stands and which record it holds
//     (uio_strm), with the lock take-over between streams of the process;
//   - the translation of the record layer's small status codes into the
//     file manager's status numbers (uio_error).
// The quick restructure, the timing statistics and the operation log are in
// files/uiolog.cpp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "files/brf.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "files/uio.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"

uio_file* uio_files = nullptr;

namespace {

constexpr char MODULE[] = "UNIXIO";

constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;
constexpr uint8_t RECID_LEN = 4;
constexpr uint8_t PATH_TYPE_DATA = 1;

// A read by record id with this flag positions the stream on the record.
constexpr uint32_t AF_POSITIONS = AF_INHERITED;
// What a re-read by record id leaves out of the caller's flags.
constexpr uint32_t AF_KEY_CHOICE = AF_EXPLICIT_KEY | AF_FIRST | AF_EXACT | AF_AFTER;

constexpr char UPGRADE_MSG[] = "Performing Some Routine Maintenance (Upgrading File Format) ... Please Wait";
constexpr char REBUILD_MSG[] = "Performing Some Routine Maintenance (Rebuilding Data Index) ... Please Wait";
constexpr char OLD_ENGINE_MSG[] = "Attempting to run 2.0.0 against 1.8.40-Apps and Sys Admin files\n";

// The blocks of the list live in the general pool: a new start of the
// memory layer takes them away, and the list starts again.
uint32_t files_epoch = 0;

// No native file of the process has had its keys attached yet.  The first
// file that turns out to be of the old format means that this engine was
// started on files of the old release: it stops instead of converting them.
bool first_file = true;

// The buffer into which a lost hold is re-read, shared by every stream.
uint8_t* recover_buf = nullptr;
uint16_t recover_room = 0;
uint32_t recover_epoch = 0;

void check_epoch() {
    if (files_epoch != mm_epoch()) {
        uio_files = nullptr;
        files_epoch = mm_epoch();
    }
}

template <typename T>
T* new_block(const char* label, const char* path) {
    void* p = mm_alloc(mm_gen_pool(), sizeof(T));
    mm_label(p, "%s for %s", label, path);
    return new (p) T{};
}

template <typename T>
void free_block(T* b) {
    b->~T();
    mm_free(b);
}

uint8_t* new_buffer(uint16_t n, const char* label) {
    auto* b = static_cast<uint8_t*>(mm_alloc(mm_gen_pool(), n == 0 ? 1 : n));
    mm_label(b, "%s", label);
    return b;
}

uio_file* file_of(const lfb* l) {
    return l != nullptr && l->phys != nullptr ? reinterpret_cast<uio_file*>(l->phys->ident_addr) : nullptr;
}

// The file definition's application id and path type, from the logical name.
const uint8_t* name_ap(const lfb* l) { return l->name->ident + 4; }
uint8_t name_path_type(const lfb* l) { return l->name->ident[25]; }

std::string dat_name(const char* base) { return std::string(base) + ".dat"; }
std::string key_name(const char* base) { return std::string(base) + ".key"; }
std::string jnl_name(const char* base) { return std::string(base) + ".jnl"; }

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// The status of a failed removal or link, with the error in the request;
// the caller's words are set when given.
uint32_t sys_status(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return FM_ST_DENIED;
    case EROFS: return FM_ST_READ_ONLY;
    default: la_sys_err(std::strerror(err), err); return FM_ST_SYSTEM;
    }
}

int fail(arb* a, uint32_t status, uint32_t detail = 0) {
    a->status = status;
    a->detail = detail;
    return 0;
}

// Removes a file; 0, or the error number (a missing file is not one).
int remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// ---------------------------------------------------------------------------
// Access handles and the key cursor.
// ---------------------------------------------------------------------------

int access_mode(const brf_file* h) { return h->keys != nullptr ? 0 : BRF_NO_KEYS; }

// The request's record id names the handle's record number.
void point_rec_id(arb* a, brf_access* acc) {
    a->rec_id_len = RECID_LEN;
    a->rec_id_area = acc != nullptr ? reinterpret_cast<uint8_t*>(&acc->cur_rec) : nullptr;
}

// Takes the stream's access handle away.  Its own request must not keep
// pointing into it.
void drop_access(uio_strm* us) {
    if (us->access == nullptr)
        return;
    if (us->owner != nullptr && us->owner->owner != nullptr) {
        arb& a = us->owner->owner->a;
        if (a.rec_id_area == reinterpret_cast<uint8_t*>(&us->access->cur_rec))
            a.rec_id_area = nullptr;
    }
    brf_free_acces(us->access);
    us->access = nullptr;
}

// Gives the stream an access handle on the open pair; 0 or a status.
int give_access(uio_strm* us, arb* a) {
    uio_file* f = us->file;
    int st = VS_OK;
    us->access = brfacces(&st, f->handle, access_mode(f->handle), (f->flags & UIO_TRACK_LOCKS) != 0);
    if (us->access == nullptr)
        return st != VS_OK ? st : VS_BAD_ACCESS;
    point_rec_id(a, us->access);
    return VS_OK;
}

// The key-file position of a handle, kept across a read by record number.
struct cursor {
    brf_pos pos;
    int32_t key = -1;
    bool kept = false;
};

void save_cursor(const brf_access* acc, cursor* c) {
    c->kept = acc->keys != nullptr;
    if (!c->kept)
        return;
    brf_get_pos(acc, &c->pos);
    c->key = acc->keys->key;
}

void restore_cursor(brf_access* acc, const cursor& c) {
    if (!c.kept || acc->keys == nullptr)
        return;
    if (c.key >= 0)
        brf_select_key(acc, c.key);
    else
        acc->keys->key = -1;
    brf_put_pos(acc, &c.pos);
}

// Makes the next read of the handle go by its record number instead of the
// key-file position.
void invalidate_cursor(brf_access* acc) {
    if (acc->keys != nullptr)
        acc->keys->key = -1;
}

// Drops the handle's record lock, if it holds one.
void drop_lock(brf_access* acc) {
    if (acc != nullptr && (acc->hold & BRF_HOLDING) != 0)
        brf_release(acc);
}

// Grows a stream's image and locate buffers to a record length; a held
// image survives the move.
void grow_buffers(uio_strm* us, uint16_t n) {
    if (us->capacity >= n && us->image != nullptr)
        return;
    uint8_t* image = new_buffer(n, "uio image buffer");
    uint8_t* locate = new_buffer(n, "uio locate buffer");
    if (us->image != nullptr) {
        std::memcpy(image, us->image, us->image_len <= n ? us->image_len : n);
        mm_free(us->image);
    }
    if (us->locate != nullptr)
        mm_free(us->locate);
    if (us->image_len > n)
        us->image_len = n;
    us->image = image;
    us->locate = locate;
    us->capacity = n;
}

// The handle locks the record it reads when the request asks for a hold,
// waiting for another process's lock only when the request says so.
void set_hold_flags(const arb* a, brf_access* acc) {
    acc->hold = static_cast<uint8_t>(acc->hold & ~(BRF_HOLD_NEXT | BRF_HOLD_WAIT));
    if ((a->flags & AF_HOLD) != 0) {
        acc->hold = static_cast<uint8_t>(acc->hold | BRF_HOLD_NEXT);
        if (a->lock_wait == WAIT_FOREVER)
            acc->hold = static_cast<uint8_t>(acc->hold | BRF_HOLD_WAIT);
    }
}

// ---------------------------------------------------------------------------
// Key descriptors.
// ---------------------------------------------------------------------------

uint8_t seg_type(const sdb& s, uint8_t key_order) {
    uint8_t t;
    switch (s.type) {
    case 1:
    case 2: t = BT_SEG_BYTES; break;
    case 4: t = BT_SEG_PACKED; break;
    case 8: t = BT_SEG_BINARY; break;
    default: t = 0; break;
    }
    const bool key_desc = key_order == '-';
    const bool desc = (s.order == '-' && !key_desc) || (s.order != '-' && key_desc);
    return static_cast<uint8_t>(desc ? t | BT_SEG_DESC : t);
}

// ---------------------------------------------------------------------------
// Status line of the file maintenance.
// ---------------------------------------------------------------------------

// The maintenance messages use the same status line as the lock waits.
void show_stat(const char* text) { bt_show_stat(text); }
void clear_stat() { bt_show_stat(nullptr); }

}  // namespace

// ---------------------------------------------------------------------------
// Status mapping.
// ---------------------------------------------------------------------------

int uio_error(arb* a, int status) {
    const int err = errno;
    a->detail = 0;
    switch (status) {
    case VS_OK: a->status = 0; return 1;
    case VS_BAD_ACCESS: a->status = FM_ST_BAD_ACCESS; break;
    case 2: a->status = FM_ST_NOT_INDEXED; break;
    case VS_CREATED: a->status = FM_ST_NOT_FOUND; break;
    case VS_SHORT_WRITE:
    case VS_TOO_BIG: a->status = FM_ST_WRITE_FAILED; break;
    case VS_DENIED: a->status = FM_ST_DENIED; break;
    case VS_SEEK:
        la_sys_err("invalid seek", err);
        a->status = FM_ST_SYSTEM;
        a->detail = static_cast<uint32_t>(err);
        break;
    case VS_IN_USE:
    case VS_LOCKED: a->status = FM_ST_IN_USE; break;
    case VS_END:
    case 14:
    case VS_BAD_RECORD: a->status = FM_ST_NO_RECORD; break;
    case VS_NOT_FOUND:
    case VS_DELETED: a->status = FM_ST_NO_KEY; break;
    case VS_DUPLICATE: a->status = FM_ST_DUPLICATE; break;
    case VS_NO_MEMORY:
        la_sys_err("vornio can't allocate required memory", 0);
        a->status = FM_ST_SYSTEM;
        break;
    case VS_LOST: a->status = FM_ST_ORG; break;
    case 13: a->status = FM_ST_KEY_LEN; break;
    case VS_HELD: a->status = FM_ST_ALREADY_HELD; break;
    case VS_KEY_ADDED:
    case VS_NO_KEY: a->status = FM_ST_KEY_UNKNOWN; break;
    case VS_NO_SPACE: {
        const strm* s = fm_cur_strm(a);
        const uio_strm* us = uio_of(s);
        const char* path = us != nullptr && us->file != nullptr ? us->file->path : "<uknown>";
        os_report(MODULE, __LINE__, "OUT OF SPACE while writing %s", path);
        a->status = FM_ST_WRITE_FAILED;
        std::exit(-1);
    }
    case VS_TOO_MANY:
        os_report(MODULE, __LINE__, "TOO MANY OPEN FILES, exiting");
        a->status = FM_ST_SYSTEM;
        std::exit(-1);
    case VS_SYSTEM:
        // The record layer has recorded the system's own text already.
        a->status = FM_ST_SYSTEM;
        break;
    default:
        la_sys_err("unknown vornio status", status);
        a->status = FM_ST_SYSTEM;
        break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Key descriptors and key attach.
// ---------------------------------------------------------------------------

int uio_bld_keydesc(uint8_t* desc68, const kdb* key, const kdb* primary) {
    std::memset(desc68, 0, bt_hdr::key_size - bt_keyd::desc);
    if (key->seg_count > BT_MAX_KEYS)
        return VS_NO_KEY;
    uint8_t* segs = desc68 + (bt_keyd::segs - bt_keyd::desc);
    int n = 0;
    uint32_t len = 0;
    auto add = [&](const kdb* k) {
        for (uint8_t i = 0; i < k->seg_count; ++i) {
            const sdb& s = k->segs[i];
            uint8_t* e = segs + static_cast<std::size_t>(n) * bt_keyd::seg_size;
            e[0] = seg_type(s, k->order);
            e[1] = static_cast<uint8_t>(s.length & 0xFF);
            e[2] = static_cast<uint8_t>(s.offset & 0xFF);
            e[3] = static_cast<uint8_t>(s.offset >> 8);
            len += e[1];
            ++n;
        }
    };
    add(key);
    // A key that allows duplicates is made unique by the primary key's
    // segments after its own; the primary key itself gets nothing added,
    // whatever its flags say, so that a descriptor compiled for a process
    // (which may mark key 0 as allowing duplicates) names the same index
    // as the one the file was created with.
    if ((key->flags & KF_DUPS) != 0 && primary != nullptr && primary != key && primary->key_no != key->key_no) {
        if (key->seg_count + primary->seg_count > BT_MAX_KEYS)
            return VS_NO_KEY;
        add(primary);
    }
    desc68[bt_keyd::seg_count - bt_keyd::desc] = static_cast<uint8_t>(n);
    desc68[bt_keyd::key_len - bt_keyd::desc] = static_cast<uint8_t>(len & 0xFF);
    desc68[bt_keyd::key_len - bt_keyd::desc + 1] = static_cast<uint8_t>(len >> 8);
    return VS_OK;
}

int uio_attach_keys(brf_file* h, lfb* l, bool convert) {
    pfb* p = l->phys;
    uio_file* f = file_of(l);
    int st = VS_OK;
    brf_access* t = brfacces(&st, h, access_mode(h), f != nullptr && (f->flags & UIO_TRACK_LOCKS) != 0);
    if (t == nullptr)
        return st != VS_OK ? st : VS_BAD_ACCESS;

    const bool has_keys = h->keys != nullptr;
    bool rec_locked = false;
    bool key_locked = false;
    bool shown = false;
    auto unlock_keys = [&] {
        if (key_locked)
            bt_unlock_hdr(t->keys, 1);
        key_locked = false;
    };
    auto finish = [&](int status) {
        unlock_keys();
        if (rec_locked)
            brf_release(t);
        brf_free_acces(t);
        if (shown)
            clear_stat();
        return status;
    };

    // Other processes may use the pair meanwhile: the header lock of the
    // record file keeps their writes out while the file is converted and
    // its indexes are attached.  An upgrade always runs under it, whether
    // or not conversion of the keys is allowed.
    if (h->hdr.version != 2 || (convert && has_keys)) {
        if (fd_lseek(h->slot, 0, SEEK_SET) != 0)
            return finish(VS_SEEK);
        t->hold = static_cast<uint8_t>(t->hold | BRF_HOLD_NEXT | BRF_HOLD_WAIT);
        if (int hs = brf_hold(t, 0); hs != VS_OK) {
            t->hold = static_cast<uint8_t>(t->hold & ~(BRF_HOLD_NEXT | BRF_HOLD_WAIT));
            return finish(hs);
        }
        rec_locked = true;
        if (has_keys) {
            if (!bt_lock_hdr(t->keys, 1))
                return finish(t->keys->status != VS_OK ? static_cast<int>(t->keys->status) : static_cast<int>(VS_LOCKED));
            key_locked = true;
        }
    }

    if (h->hdr.version != 2) {
        brf_read_hdr(t);
        if (h->hdr.version != 2) {
            if (first_file && h->hdr.version != 0xFFFF) {
                std::fputs(OLD_ENGINE_MSG, stderr);
                std::fflush(stderr);
                std::exit(1);
            }
            if (h->hdr.version != 0xFFFF && name_path_type(l) == PATH_TYPE_DATA) {
                show_stat(UPGRADE_MSG);
                shown = true;
            }
            if (!brf_upgrade(t))
                return finish(t->status != VS_OK ? static_cast<int>(t->status) : static_cast<int>(VS_BAD_RECORD));
        }
    }

    if (has_keys && h->keys->hdr_version != 1) {
        if (!bt_read_hdr(t->keys)) {
            bt_init_hdr(h->keys);
            if (int ws = bt_write_hdr(t->keys); ws != VS_OK)
                return finish(ws);
            h->keys->hdr_version = 1;
        }
    }
    // The key file's header lock cannot stay taken while the indexes are
    // attached: building an index inserts its entries under that same lock,
    // and a process never takes a byte it already holds.  The record file's
    // header lock goes on keeping other writers out.
    unlock_keys();

    if (h->hdr.version != 2 || (has_keys && h->keys->hdr_version != 1))
        return finish(VS_LOST);

    st = VS_OK;
    if (has_keys) {
        if (h->keys->hdr[bt_hdr::key_count] == 0 && h->hdr.end > BRF_HDR_REGION) {
            show_stat(REBUILD_MSG);
            shown = true;
        }
        // The primary key is key number 0.
        const kdb* primary = p->key_map_size > 0 && p->key_map[0] != 0xFF ? &p->keys[p->key_map[0]]
                             : p->key_count > 0                             ? &p->keys[0]
                                                                            : nullptr;
        for (uint16_t i = 0; i < p->key_count && st == VS_OK; ++i) {
            const kdb& k = p->keys[i];
            uint8_t desc[bt_hdr::key_size - bt_keyd::desc];
            st = uio_bld_keydesc(desc, &k, primary);
            if (st == VS_OK)
                st = brf_add_key(t, desc, convert ? 1 : 0, (k.flags & KF_CURRENT) != 0 ? 1 : 0, p->proto);
            if (st == VS_KEY_ADDED)
                st = VS_OK;
            if (st == VS_OK && f != nullptr && k.key_no < BT_MAX_KEYS)
                f->key_index[k.key_no] = desc[0];
        }
        if (st == VS_OK && f != nullptr)
            f->key_count = p->key_count;
    }
    // The keys of a file of the current format were attached (or tried):
    // an old file met from now on is converted rather than taken for a
    // sign of the old release.
    first_file = false;
    return finish(st);
}

// ---------------------------------------------------------------------------
// Slots 1, 2, 10, 11: the physical file and its users.
// ---------------------------------------------------------------------------

int u_ref(lfb* l, const uint8_t*, const uint8_t*) {
    l->drv_words[0] = l->phys->ident_size;
    l->drv_words[1] = l->phys->ident_addr;
    if (uio_file* f = file_of(l); f != nullptr)
        ++f->refs;
    return 1;
}

int u_attach(lfb* l, const len_buf* aux, const len_buf* inst, const uint8_t* sysdir, const uint8_t* group) {
    check_epoch();
    fdb d{};
    fdb_set_ident(&d, l->name->ident);
    d.kind = l->phys->kind;
    const len_buf* path = ss_bld_path(&d, aux, inst, sysdir, group);
    if (path == nullptr || path->text == nullptr) {
        l->status = FM_ST_SYSTEM;
        return 0;
    }
    std::string p(path->text, path->len > 0 ? path->len - 1 : 0);
    p = p.c_str();  // up to the terminating NUL
    if (p.empty() || p.size() >= sizeof(uio_file::path)) {
        la_sys_err("path too long", 0);
        l->status = FM_ST_SYSTEM;
        return 0;
    }
    uio_file* f = uio_files;
    uio_file* last = nullptr;
    for (; f != nullptr; last = f, f = f->next)
        if (std::strcmp(f->path, p.c_str()) == 0)
            break;
    if (f == nullptr) {
        f = new_block<uio_file>("uio_file", p.c_str());
        std::memcpy(f->path, p.c_str(), p.size() + 1);
        f->temp_name = (l->opt & OF_TEMP) != 0 ? 1 : 0;
        f->prev = last;
        if (last != nullptr)
            last->next = f;
        else
            uio_files = f;
    }
    auto controls_ask = [](const uint8_t* rec, std::size_t off) {
        return rec != nullptr &&
               std::string_view(reinterpret_cast<const char*>(rec) + off, 256).find("track_locks") !=
                   std::string_view::npos;
    };
    if (controls_ask(group, sysdflt_rec::fms_controls) || controls_ask(sysdir, sysdir_rec::fms_controls))
        f->flags |= UIO_TRACK_LOCKS;
    ++f->attaches;
    l->phys->ident_size = static_cast<uint16_t>(sizeof(uio_file));
    l->phys->ident_addr = reinterpret_cast<uintptr_t>(f);
    return 1;
}

int u_unref(lfb* l) {
    auto* f = reinterpret_cast<uio_file*>(l->drv_words[1]);
    if (f != nullptr && f->refs > 0)
        --f->refs;
    return 1;
}

// The file manager may resolve a second physical file block to a file it
// already knows and then free that block again: the file block goes only
// with the last physical file block that resolved to it.
int u_free(pfb* p) {
    auto* f = reinterpret_cast<uio_file*>(p->ident_addr);
    if (f == nullptr)
        return 1;
    p->ident_addr = 0;
    if (f->attaches > 1) {
        --f->attaches;
        return 1;
    }
    uio_print_stats(f);
    while (f->first != nullptr) {
        uio_strm* us = f->first;
        drop_access(us);
        f->first = us->next;
        us->prev = us->next = nullptr;
        us->file = nullptr;
    }
    f->last = nullptr;
    if (f->handle != nullptr)
        brfclose(f->handle);
    if (f->prev != nullptr)
        f->prev->next = f->next;
    else if (uio_files == f)
        uio_files = f->next;
    if (f->next != nullptr)
        f->next->prev = f->prev;
    free_block(f);
    return 1;
}

// ---------------------------------------------------------------------------
// Slots 3 and 8: stream set-up and detach.
// ---------------------------------------------------------------------------

namespace {
// Unlinks a stream block from its file and frees it with its buffers.
void free_strm(uio_strm* us) {
    if (uio_file* f = us->file; f != nullptr) {
        if (us->prev != nullptr)
            us->prev->next = us->next;
        else
            f->first = us->next;
        if (us->next != nullptr)
            us->next->prev = us->prev;
        else
            f->last = us->prev;
    }
    drop_access(us);
    if (us->image != nullptr)
        mm_free(us->image);
    if (us->locate != nullptr)
        mm_free(us->locate);
    free_block(us);
}
}  // namespace

int u_strm_init(arb* a, strm* s) {
    uio_file* f = file_of(s->file);
    if (f == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    auto* us = new_block<uio_strm>("uio_strm", f->path);
    us->owner = s;
    us->file = f;
    us->prev = f->last;
    if (f->last != nullptr)
        f->last->next = us;
    else
        f->first = us;
    f->last = us;
    if (f->handle != nullptr) {
        if (int st = give_access(us, a); st != VS_OK) {
            free_strm(us);
            return uio_error(a, st);
        }
        s->state = 2;
    } else {
        s->state = 0;
        a->rec_id_len = RECID_LEN;
    }
    s->fms_path = us;
    s->blk_size = static_cast<uint16_t>(sizeof(uio_strm));
    return 1;
}

int u_detach(arb*, strm* s) {
    if (uio_strm* us = uio_of(s); us != nullptr)
        free_strm(us);
    s->fms_path = nullptr;
    s->blk_size = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Slots 14, 4, 5: open, create, close.
// ---------------------------------------------------------------------------

int u_open(arb* a, strm* s) {
    uio_strm* us = uio_of(s);
    if (us == nullptr || us->file == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    uio_file* f = us->file;
    lfb* l = s->file;
    pfb* p = l->phys;
    uio_timer(f, UIO_OPEN, true);
    auto done = [&](int ok) {
        uio_timer(f, UIO_OPEN, false);
        return ok;
    };
    const bool not_required = (l->opt & OF_NOT_REQUIRED) != 0;
    const bool deferred = (l->opt & OF_DEFERRED) != 0;
    l->opt &= ~(OF_NOT_REQUIRED | OF_DEFERRED);
    const bool master = l->strms.first == s;

    if (f->handle == nullptr) {
        if (deferred) {
            if (!master)
                os_report(MODULE, __LINE__, "u_open() - defer requested for non-master STRM");
            return done(1);
        }
        int st = VS_OK;
        const int mode = p->org == FDB_ORG_KEYED ? 0 : BRF_NO_KEYS;
        brf_file* h = brfopen(&st, f->path, mode, p->var_len ? 0u : p->rec_len, l->share < 2 ? 1 : 0);
        if (h == nullptr) {
            if (not_required) {
                if (!master)
                    os_report(MODULE, __LINE__, "u_open() - 'not required' for non-master STRM");
                a->status = 0;
                return done(1);
            }
            uio_error(a, st);
            return done(0);
        }
        const bool convert = IS_BOB_AP(reinterpret_cast<const char*>(name_ap(l))) ||
                             name_path_type(l) != PATH_TYPE_DATA;
        if (int ks = uio_attach_keys(h, l, convert); ks != VS_OK) {
            brfclose(h);
            uio_error(a, ks);
            return done(0);
        }
        f->handle = h;
    }

    if (us->access == nullptr) {
        if (int st = give_access(us, a); st != VS_OK) {
            uio_error(a, st);
            return done(0);
        }
    } else {
        point_rec_id(a, us->access);
    }
    // A preloaded file is read from memory in its stored layout, which a
    // file without any header (fixed length, no keys) does not have.
    if ((l->opt & 0x18) == 0x18 && f->handle->keys == nullptr && !brf_is_raw(f->handle)) {
        if (brf_preload(us->access) == VS_OK && us->access->preload != nullptr)
            us->preloaded = 1;
    }
    ++f->open_count;
    p->open = 1;
    s->state = 2;
    us->pos = UIO_NO_POS;
    a->rec_id_len = RECID_LEN;
    return done(1);
}

namespace {
// Whether the temporary names are used up: the counter has no more room
// within the file's own name (it would change the directory), or it stands
// still or comes round again.
bool names_ran_out(const char* before, const char* after, const char* first) {
    if (std::strcmp(before, after) == 0 || std::strcmp(after, first) == 0)
        return true;
    const char* slash = std::strrchr(before, '/');
    const std::size_t dir = slash != nullptr ? static_cast<std::size_t>(slash - before) + 1 : 0;
    return std::strncmp(before, after, dir) != 0;
}
}  // namespace

int u_create(arb* a, strm* s) {
    uio_strm* us = uio_of(s);
    if (us == nullptr || us->file == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    uio_file* f = us->file;
    lfb* l = s->file;
    pfb* p = l->phys;
    const int mode = BRF_CREATE | (p->org == FDB_ORG_KEYED ? 0 : BRF_NO_KEYS);
    const uint32_t rec_len = p->var_len ? 0u : p->rec_len;
    const int exclusive = l->share < 2 ? 1 : 0;
    const bool temp = f->temp_name != 0 && name_path_type(l) != PATH_TYPE_SESS;

    char name[sizeof(uio_file::path)];
    if (temp)
        ss_tmp_1st(name, f->path);
    else
        std::memcpy(name, f->path, sizeof name);

    int st = VS_OK;
    brf_file* h = brfopen(&st, name, mode, rec_len, exclusive);
    if (h == nullptr && st != VS_IN_USE) {
        if (!ss_make_path(name))
            return fail(a, FM_ST_MAKE_DIRS);
        h = brfopen(&st, name, mode, rec_len, exclusive);
        if (h == nullptr && st != VS_IN_USE)
            return uio_error(a, st);
    }
    a->status = 0;
    if (st != VS_CREATED) {
        // The file exists already (in exclusive use elsewhere when there is
        // no handle).
        a->status = FM_ST_EXISTS;
        if (temp) {
            // The next free name; a name in use is never taken over.
            char first[sizeof name];
            std::memcpy(first, name, sizeof name);
            for (;;) {
                if (h != nullptr)
                    brfclose(h);
                h = nullptr;
                char next[sizeof name];
                std::memcpy(next, name, sizeof name);
                ss_tmp_nxt(next);
                if (names_ran_out(name, next, first))
                    return fail(a, FM_ST_EXISTS);
                std::memcpy(name, next, sizeof name);
                h = brfopen(&st, name, mode, rec_len, exclusive);
                if (h == nullptr && st != VS_IN_USE)
                    return uio_error(a, st);
                a->status = 0;
                if (h != nullptr && st == VS_CREATED)
                    break;
            }
        }
    }
    if (h == nullptr) {
        // An existing file in exclusive use by another process: it exists,
        // but cannot be kept open here.
        if ((l->opt & OF_KEEP_OPEN) != 0)
            return uio_error(a, VS_IN_USE);
        return 1;
    }

    std::memcpy(f->path, name, sizeof name);
    f->temp_name = 0;
    const uint32_t found = a->status;
    if (int ks = uio_attach_keys(h, l, true); ks != VS_OK) {
        brfclose(h);
        return uio_error(a, ks);
    }
    if ((l->opt & OF_KEEP_OPEN) == 0) {
        brfclose(h);
        return 1;
    }
    f->handle = h;
    if (us->access == nullptr) {
        if (int as = give_access(us, a); as != VS_OK) {
            if (f->open_count == 0) {
                brfclose(h);
                f->handle = nullptr;
            }
            return uio_error(a, as);
        }
    }
    p->open = 1;
    s->state = 2;
    us->pos = UIO_NO_POS;
    a->rec_id_len = RECID_LEN;
    l->opt &= ~(OF_NOT_REQUIRED | OF_DEFERRED);
    ++f->open_count;
    a->status = found;
    return 1;
}

int u_close(arb* a, strm* s) {
    uio_strm* us = uio_of(s);
    if (us == nullptr || us->file == nullptr)
        return 1;
    uio_file* f = us->file;
    const bool physically = f->handle != nullptr &&
                            ((a->flags & AF_CLOSE_ALL) != 0 || (f->refs <= 1 && (a->flags & AF_KEEP_LFB) == 0));
    if (physically) {
        for (uio_strm* x = f->first; x != nullptr; x = x->next) {
            drop_access(x);
            x->preloaded = 0;
            if (x->hold == UIO_HELD)
                x->hold = UIO_NO_HOLD;
            else if (x->hold == UIO_HELD_UPD)
                x->hold = UIO_RCVR;
            if (x->owner != nullptr)
                x->owner->state = 0;
        }
        brfclose(f->handle);
        f->handle = nullptr;
        f->open_count = 0;
        if (s->file != nullptr && s->file->phys != nullptr)
            s->file->phys->open = 0;
    } else {
        drop_lock(us->access);
        if (f->open_count > 0)
            --f->open_count;
    }
    if ((a->flags & AF_DELETE_ON_CLOSE) != 0 && f->handle == nullptr)
        return u_scratch(a, s);
    return 1;
}

// ---------------------------------------------------------------------------
// Slots 12, 13, 18, 19, 21: locate, name, relocate, rename, scratch.
// ---------------------------------------------------------------------------

int u_locate(arb* a, strm* s) {
    uio_strm* us = uio_of(s);
    if (us == nullptr || us->file == nullptr)
        return fail(a, FM_ST_NOT_FOUND);
    if (us->file->handle != nullptr || exists(dat_name(us->file->path)))
        return 1;
    return fail(a, FM_ST_NOT_FOUND);
}

int u_nam(arb*, strm* copy) {
    uio_strm* us = uio_of(copy);
    if (us == nullptr || us->file == nullptr) {
        copy->blk_size = 0;
        copy->fms_path = nullptr;
        return 1;
    }
    copy->blk_size = static_cast<uint16_t>(std::strlen(us->file->path));
    copy->fms_path = us->file->path;
    return 1;
}

int u_relocate(lfb* l, uint8_t* sysdir) {
    uio_file* f = file_of(l);
    if (f == nullptr || sysdir == nullptr)
        return 0;
    const std::size_t n = std::strlen(f->path);
    std::memcpy(sysdir + sysdir_rec::fms_path, f->path, n);
    sysdir[sysdir_rec::fms_path + n] = '\0';
    return 1;
}

namespace {

// A test's kill before the n-th change to the disk that a move makes.
void move_point() {
    if (uio_move_kill_countdown > 0 && --uio_move_kill_countdown == 0)
        ::kill(::getpid(), SIGKILL);
}

std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

long uio_move_kill_countdown = 0;

// The source pair takes the target's place.  The process may be killed
// between any two system calls of the move, and whatever it leaves, the
// target must be its old pair, its new pair, or no readable file: never
// the NAME.dat of one pair read through the NAME.key of the other.  Hence
// the order:
//   1. the target's NAME.key goes (its NAME.dat alone opens as no file),
//      then its NAME.jnl (its rollback journal, of files that go);
//   2. the target's NAME.dat goes;
//   3. the source's NAME.key takes the target's name (one rename), then
//      the source's NAME.jnl, when there is one (it names the source's
//      files, which a rename keeps: a change that a killed writer left is
//      rolled back at the target);
//   4. the source's NAME.dat takes the target's name last (one rename):
//      the target is a file again, whole.
// Every state between two steps tells where the move stopped, so that the
// next move of the same two files goes on from there: a target NAME.dat
// without its NAME.key is a target half scratched (steps 1 and 2 again); a
// source whose layout has keys, without its NAME.key, beside a target that
// has a NAME.key and no NAME.dat is a move stopped after step 3 (step 4
// only).  Any other NAME.key of the target without its NAME.dat is in the
// way: the move is refused (EEXIST) and nothing is touched.  A file without
// keys on either side moves in one rename that replaces the target whole
// (its journal first);
// one without keys onto one with keys loses the target's NAME.key first.
// The target's open lock is taken (never waiting) before its pair is
// touched, as a scratch takes it.  Two files on different file systems
// are answered FM_ST_RENAME_XDEV before anything changes; the file manager
// then copies the records.
int u_rename(lfb* target, lfb* source, int) {
    uio_file* t = file_of(target);
    uio_file* s = file_of(source);
    uint32_t status = 0;
    uint32_t detail = 0;
    auto failed = [&](int err) {
        status = err == EXDEV ? FM_ST_RENAME_XDEV : (la_sys_err(std::strerror(err), err), FM_ST_SYSTEM);
        detail = static_cast<uint32_t>(err);
    };
    auto renamed = [&](const std::string& from, const std::string& to) {
        move_point();
        if (::rename(from.c_str(), to.c_str()) != 0) {
            failed(errno);
            return false;
        }
        return true;
    };
    auto removed = [&](const std::string& path) {
        move_point();
        if (int err = remove_file(path); err != 0) {
            failed(err);
            return false;
        }
        return true;
    };
    int slot = -1;
    if (t == nullptr || s == nullptr) {
        status = FM_ST_NO_STREAM;
    } else {
        const std::string sd = dat_name(s->path), td = dat_name(t->path);
        const std::string sk = key_name(s->path), tk = key_name(t->path);
        const std::string sj = jnl_name(s->path), tj = jnl_name(t->path);
        // The source's journal goes with its pair (a change a killed writer
        // left is then rolled back at the target, whose files it names), and
        // replaces the target's, whose files go.
        auto journal_moved = [&]() { return exists(sj) ? renamed(sj, tj) : removed(tj); };
        const bool keyed = source->phys->org == FDB_ORG_KEYED;
        const bool key_went = keyed && exists(sd) && !exists(sk) && exists(tk) && !exists(td);
        struct stat from{}, to{};
        if (!exists(sd) && !exists(sk)) {
            // Nothing to move.
        } else if (::stat((exists(sd) ? sd : sk).c_str(), &from) == 0 && ::stat(dir_of(td).c_str(), &to) == 0 &&
                   from.st_dev != to.st_dev) {
            failed(EXDEV);
        } else if (!keyed && !exists(sk) && !exists(tk)) {
            if (journal_moved())
                renamed(sd, td);
        } else if (!exists(sd) || (keyed && !exists(sk) && !key_went)) {
            // A NAME.key without its NAME.dat is no file to move.
            status = FM_ST_NOT_FOUND;
        } else if (!key_went && exists(tk) && !exists(td)) {
            failed(EEXIST);
        } else if (t->handle != nullptr) {
            status = FM_ST_FILE_OPEN;
        } else if (slot = exists(td) ? fd_open(td.c_str(), 1, O_RDWR, 0) : -1;
                   slot >= 0 && brf_open_lock(slot, 1) == 0) {
            status = FM_ST_FILE_OPEN;
        } else if ((key_went || (removed(tk) && removed(tj) && removed(td) && (!exists(sk) || renamed(sk, tk)))) &&
                   (!exists(sj) || renamed(sj, tj))) {
            renamed(sd, td);
        }
    }
    if (slot >= 0)
        fd_close(slot);
    target->status = source->status = status;
    target->detail = source->detail = detail;
    return status == 0 ? 1 : 0;
}

// Another process may have the pair open: removing its files under it would
// leave it working on files that no longer exist.  The exclusive open lock
// is taken first (never waiting) and held while the files are removed.
int u_scratch(arb* a, strm* s) {
    uio_strm* us = uio_of(s);
    if (us == nullptr || us->file == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    uio_file* f = us->file;
    if (f->handle != nullptr)
        return fail(a, FM_ST_FILE_OPEN);
    const std::string dat = dat_name(f->path);
    const int slot = fd_open(dat.c_str(), 1, O_RDWR, 0);
    if (slot >= 0 && brf_open_lock(slot, 1) == 0) {
        fd_close(slot);
        return fail(a, FM_ST_FILE_OPEN);
    }
    auto finish = [&](int ok) {
        if (slot >= 0)
            fd_close(slot);
        return ok;
    };
    if (int err = remove_file(key_name(f->path)); err != 0)
        return finish(fail(a, sys_status(err), static_cast<uint32_t>(err)));
    if (::unlink(dat.c_str()) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            a->status = FM_ST_NOT_FOUND;
            return finish(1);
        }
        return finish(fail(a, sys_status(err), static_cast<uint32_t>(err)));
    }
    // The pair's journal goes with it: it names files that are gone.
    remove_file(jnl_name(f->path));
    a->status = 0;
    return finish(1);
}

// ---------------------------------------------------------------------------
// The stream's cursor and the record slots.
// ---------------------------------------------------------------------------

namespace {

pfb* pfb_of(const uio_strm* us) {
    return us->owner != nullptr && us->owner->file != nullptr ? us->owner->file->phys : nullptr;
}

bool keyed(const uio_strm* us) {
    const pfb* p = pfb_of(us);
    return p != nullptr && p->org == FDB_ORG_KEYED && us->access != nullptr && us->access->keys != nullptr;
}

}  // namespace

int set_stream_info(arb* a, uio_strm* us, bool whole) {
    brf_access* acc = us->access;
    if (us->capacity < a->rec_len || us->image == nullptr)
        grow_buffers(us, a->rec_len);
    if ((a->flags & AF_EXPLICIT_KEY) != 0) {
        us->key = a->key;
        us->key_len = a->key_len;
        acc->key_order = 1;
    } else {
        us->key = a->rec;
        us->key_len = a->rec_len;
        acc->key_order = 0;
    }
    if ((a->flags & AF_FAST) != 0) {
        a->rec = us->locate;
        a->rec_len = us->capacity;
    }
    us->rec = a->rec;
    // A data length of 0 stands for the whole record.
    us->rec_len = whole || a->data_len == 0 ? a->rec_len : a->data_len;
    if (!whole)
        point_rec_id(a, acc);
    if ((a->flags & AF_BY_RECID) != 0) {
        if (a->rec_id_len != RECID_LEN || a->rec_id_area == nullptr)
            os_report(MODULE, __LINE__, "set_stream_info() - invalid record length");
        else
            std::memcpy(&acc->cur_rec, a->rec_id_area, RECID_LEN);
        invalidate_cursor(acc);
    } else if (keyed(us)) {
        const int key = a->key_no < BT_MAX_KEYS ? us->file->key_index[a->key_no] : -1;
        const pfb* p = pfb_of(us);
        const bool known = a->key_no < p->key_map_size && p->key_map[a->key_no] != 0xFF;
        if (int st = brf_select_key(acc, known ? key : -1); st != VS_OK)
            return uio_error(a, st);
    } else if ((a->flags & AF_FIRST) != 0) {
        acc->cur_rec = 0;
        a->rec_no = 1;
    } else if ((a->flags & AF_AFTER) != 0) {
        acc->cur_rec = static_cast<int32_t>(a->rec_no);
        ++a->rec_no;
    } else {
        acc->cur_rec = static_cast<int32_t>(a->rec_no) - 1;
    }
    set_hold_flags(a, acc);
    return 1;
}

// The key value of a read or a start, in key order: the explicit key, or
// the key built from the record, cut after the key end position.
uint16_t uio_key_value(arb* a, uio_strm* us, uint8_t* out, const uint8_t** value) {
    if ((a->flags & AF_EXPLICIT_KEY) != 0) {
        *value = us->key;
        return us->key_len;
    }
    const fm_pkb* k = fm_key_runs(pfb_of(us), a->key_no);
    *value = out;
    if (k == nullptr || us->key == nullptr)
        return 0;
    uint32_t total = 0;
    for (uint16_t i = 0; i < k->count; ++i)
        total += k->runs[i].len;
    if (total > BT_MAX_KEY_LEN)
        return 0;
    const uint16_t n = uio_bld_key(k, us->key, a->key_end, total, out);
    us->access->key_order = 1;
    return n;
}

uint16_t uio_bld_key(const fm_pkb* k, const uint8_t* rec, const uint8_t* key_end, std::size_t total, uint8_t* out) {
    uint16_t partial = 0;
    if (key_end != nullptr) {
        partial = fm_seg_offset(rec, key_end, k->count, k->runs);
        if (partial >= total)
            partial = 0;
    }
    fm_move_blk m;
    m.dst = out;
    m.dst_packed = true;
    m.src = rec;
    m.src_packed = false;
    m.partial = partial;
    m.count = k->count;
    m.runs = k->runs;
    return fm_bld_key(&m);
}

// Delivers the record read into the request.
void uio_set_rec(arb* a, uio_strm* us, const uint8_t* rec, uint16_t len) {
    if ((a->flags & AF_FAST) != 0) {
        a->rec = us->locate;
        if (rec != us->locate)
            std::memcpy(us->locate, rec, len <= us->capacity ? len : us->capacity);
    } else if (rec != a->rec && a->rec != nullptr) {
        std::memcpy(a->rec, rec, len <= a->rec_len ? len : a->rec_len);
    }
    const pfb* p = pfb_of(us);
    if (p != nullptr && p->var_len)
        a->data_len = len;
    a->rec_no = static_cast<uint32_t>(us->access->cur_rec + 1);
    point_rec_id(a, us->access);
}

// Keeps what a read with a hold took: the hold state, the record number and
// the record's image.
void save_hold(arb* a, uio_strm* us, const uint8_t* rec, uint16_t len) {
    us->hold = (a->flags & (AF_HOLD | AF_UPDATE)) == (AF_HOLD | AF_UPDATE) ? UIO_HELD_UPD : UIO_HELD;
    us->held_rec = us->access->cur_rec;
    const uint16_t n = len <= us->capacity ? len : us->capacity;
    std::memcpy(us->image, rec, n);
    us->image_len = n;
    us->hold_room = us->rec_len;
}

namespace {

int read_in(arb* a, uio_strm* us, uint16_t* got, bool recovering);

// A sibling stream's hold is taken over and the record read again with it.
int take_over(arb* a, uio_strm* us, uint16_t* got, bool recovering) {
    brf_access* acc = us->access;
    uio_strm* holder = nullptr;
    for (uio_strm* x = us->file->first; x != nullptr && holder == nullptr; x = x->next)
        if (x != us && x->access != nullptr && (x->access->hold & BRF_HOLDING) != 0 && x->held_rec == acc->cur_rec)
            holder = x;
    if (holder == nullptr)
        return fail(a, FM_ST_LOCKED);
    if ((a->flags & AF_NO_STEAL) != 0)
        return fail(a, FM_ST_HELD);
    brf_release(holder->access);
    if (holder->hold == UIO_HELD)
        holder->hold = UIO_NO_HOLD;
    else if (holder->hold == UIO_HELD_UPD)
        holder->hold = UIO_RCVR;
    const uint32_t flags = a->flags;
    a->flags = (flags | AF_BY_RECID) & ~AF_KEY_CHOICE;
    point_rec_id(a, acc);
    const int ok = read_in(a, us, got, recovering);
    a->flags = flags;
    return ok;
}
}  // namespace

int uio_take_lock(arb* a, uio_strm* us) {
    uint16_t got = 0;
    return take_over(a, us, &got, false);
}

namespace {

// Reads one record for u_read (and for the re-reads of the other slots);
// the length delivered goes to *got.  While recovering a lost hold the
// stream's hold and position are left alone.
int read_in(arb* a, uio_strm* us, uint16_t* got, bool recovering) {
    brf_access* acc = us->access;
    const bool by_id = (a->flags & AF_BY_RECID) != 0;
    cursor saved;
    if (by_id)
        save_cursor(acc, &saved);
    if (!set_stream_info(a, us, true))
        return 0;
    // A read ends the hold that the stream had, unless it takes a new one.
    if (!recovering) {
        drop_lock(acc);
        us->hold = UIO_NO_HOLD;
    }
    *got = 0;
    int st;
    if (by_id || (!keyed(us) && (a->flags & AF_FIRST) == 0)) {
        st = brf_read(acc, us->rec, us->rec_len, got);
    } else if ((a->flags & AF_FIRST) != 0) {
        st = brf_read_first(acc, us->rec, us->rec_len, got);
    } else {
        uint8_t built[BT_MAX_KEY_LEN];
        const uint8_t* value = nullptr;
        const uint16_t n = uio_key_value(a, us, built, &value);
        const int mode = (a->flags & AF_EXACT) != 0 ? BRF_EQ : (a->flags & AF_AFTER) != 0 ? BRF_GT : BRF_GE;
        st = brf_read_key(acc, mode, value, n, us->rec, us->rec_len, got);
    }
    auto finish = [&](int ok) {
        if (by_id)
            restore_cursor(acc, saved);
        return ok;
    };
    if (st == VS_OK) {
        uio_set_rec(a, us, us->rec, *got);
        if (!recovering) {
            if ((a->flags & AF_HOLD) != 0)
                save_hold(a, us, us->rec, *got);
            if (!by_id || (a->flags & AF_POSITIONS) != 0)
                us->pos = UIO_ON_REC;
        }
        return finish(1);
    }
    if (st == VS_LOCKED) {
        const uint16_t read_len = *got;
        if (by_id)
            restore_cursor(acc, saved);
        if (take_over(a, us, got, recovering)) {
            if (!recovering)
                us->pos = UIO_ON_REC;
            return 1;
        }
        if (a->status == FM_ST_LOCKED || a->status == FM_ST_HELD) {
            *got = read_len;
            uio_set_rec(a, us, us->rec, read_len);
            if (!recovering)
                us->pos = UIO_ON_REC;
            return 0;
        }
        if (!recovering)
            us->pos = UIO_NO_POS;
        return 0;
    }
    uio_error(a, st);
    if (a->status == FM_ST_NO_RECORD || a->status == FM_ST_NO_KEY) {
        a->status = FM_ST_NO_KEY;
        if (!by_id && !recovering)
            us->pos = UIO_NO_POS;
    }
    return finish(0);
}

// Re-takes the lock of an update hold that was taken away, provided the
// record is still as it was when it was held.
int recover_hold(arb* a, uio_strm* us) {
    if (us->hold != UIO_RCVR) {
        os_report(MODULE, __LINE__, "asked to recover_hold() without UIO_RCVR");
        return 1;
    }
    if (recover_epoch != mm_epoch()) {
        recover_buf = nullptr;
        recover_room = 0;
        recover_epoch = mm_epoch();
    }
    const uint16_t room = us->hold_room > us->image_len ? us->hold_room : us->image_len;
    if (recover_room < room || recover_buf == nullptr) {
        if (recover_buf != nullptr)
            mm_free(recover_buf);
        recover_buf = new_buffer(room, "uio recover buffer");
        recover_room = room;
    }
    // The re-read goes into the shared buffer: the request's buffer holds
    // the record that is about to be written.
    arb saved = *a;
    int32_t rec = us->held_rec;
    a->flags = (a->flags & ~(AF_HOLD | AF_UPDATE | AF_FAST | AF_KEY_CHOICE)) | AF_HOLD | AF_BY_RECID;
    a->rec = recover_buf;
    a->rec_len = room;
    a->rec_id_len = RECID_LEN;
    a->rec_id_area = reinterpret_cast<uint8_t*>(&rec);
    uint16_t got = 0;
    const int ok = read_in(a, us, &got, true);
    const uint32_t status = a->status;
    const uint32_t detail = a->detail;
    *a = saved;
    if (!ok) {
        a->status = status;
        a->detail = detail;
        return 0;
    }
    if (got != us->image_len || std::memcmp(recover_buf, us->image, got) != 0) {
        drop_lock(us->access);
        return fail(a, FM_ST_CHANGED);
    }
    return 1;
}

// A timed record slot: work runs on the stream's access with the timer of
// operation op around it; a stream without an access fails at once.
int timed(arb* a, strm* s, int op, int (*work)(arb*, uio_strm*)) {
    uio_strm* us = uio_of(s);
    if (us == nullptr || us->access == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    uio_timer(us->file, op, true);
    const int ok = work(a, us);
    uio_timer(us->file, op, false);
    return ok;
}

// The work of the timed slots.
int do_read(arb* a, uio_strm* us) {
    uint16_t got = 0;
    return read_in(a, us, &got, false);
}

int do_rdnxt(arb* a, uio_strm* us) {
    brf_access* acc = us->access;
    if (!set_stream_info(a, us, true))
        return 0;
    drop_lock(acc);
    us->hold = UIO_NO_HOLD;
    if (us->pos == UIO_NO_POS)
        return fail(a, FM_ST_NO_POS);

    if (us->pos == UIO_POSITIONED) {
        if (acc->cur_rec < 0)
            return fail(a, FM_ST_NO_RECORD);
        // The record found by the start, delivered now unless it changed or
        // went meanwhile.
        const uint32_t flags = a->flags;
        a->flags = (flags | AF_BY_RECID | AF_POSITIONS) & ~AF_KEY_CHOICE;
        point_rec_id(a, acc);
        uint16_t got = 0;
        const int ok = read_in(a, us, &got, false);
        a->flags = flags;
        const uint16_t n = got < us->image_len ? got : us->image_len;
        const bool same = us->image_len == 0 || std::memcmp(us->rec, us->image, n) == 0;
        if (ok && same) {
            us->pos = UIO_ON_REC;
            return 1;
        }
        if (!ok && (a->status == FM_ST_LOCKED || a->status == FM_ST_HELD) && same) {
            us->pos = UIO_POSITIONED;
            return 0;
        }
        const bool gone = !ok && a->status == FM_ST_NO_KEY;
        if (!(ok || gone || a->status == FM_ST_LOCKED || a->status == FM_ST_HELD)) {
            us->pos = UIO_NO_POS;
            return 0;
        }
        // Changed or gone: on to the next record.
        drop_lock(acc);
        us->hold = UIO_NO_HOLD;
        set_hold_flags(a, acc);
    }

    for (;;) {
        us->pos = UIO_ON_REC;
        uint16_t got = 0;
        const int st = brf_read_next(acc, us->rec, us->rec_len, &got);
        if (st == VS_OK) {
            uio_set_rec(a, us, us->rec, got);
            if ((a->flags & AF_HOLD) != 0)
                save_hold(a, us, us->rec, got);
            return 1;
        }
        if (st == VS_LOCKED) {
            if (take_over(a, us, &got, false)) {
                us->pos = UIO_ON_REC;
                return 1;
            }
            if (a->status == FM_ST_NO_KEY) {
                // The record went before its hold could be taken.
                set_hold_flags(a, acc);
                continue;
            }
            if (a->status == FM_ST_LOCKED || a->status == FM_ST_HELD) {
                uio_set_rec(a, us, us->rec, got);
                if (a->status == FM_ST_HELD) {
                    // The next read next comes back to this record: it is
                    // delivered then if it is still as it is now.
                    const uint16_t n = got <= us->capacity ? got : us->capacity;
                    std::memcpy(us->image, us->rec, n);
                    us->image_len = n;
                    us->pos = UIO_POSITIONED;
                } else {
                    us->pos = UIO_ON_REC;
                }
                return 0;
            }
            us->pos = UIO_NO_POS;
            return 0;
        }
        uio_error(a, st);
        us->pos = UIO_NO_POS;
        return 0;
    }
}

int do_start(arb* a, uio_strm* us) {
    brf_access* acc = us->access;
    if (!set_stream_info(a, us, true))
        return 0;
    acc->hold = static_cast<uint8_t>(acc->hold & ~(BRF_HOLD_NEXT | BRF_HOLD_WAIT));
    uint16_t got = 0;
    int st;
    if ((a->flags & AF_BY_RECID) != 0 || (!keyed(us) && (a->flags & AF_FIRST) == 0)) {
        st = brf_read(acc, us->image, us->capacity, &got);
    } else if ((a->flags & AF_FIRST) != 0) {
        st = brf_read_first(acc, us->image, us->capacity, &got);
    } else {
        uint8_t built[BT_MAX_KEY_LEN];
        const uint8_t* value = nullptr;
        const uint16_t n = uio_key_value(a, us, built, &value);
        const int mode = (a->flags & AF_EXACT) != 0 ? BRF_EQ : (a->flags & AF_AFTER) != 0 ? BRF_GT : BRF_GE;
        st = brf_read_key(acc, mode, value, n, us->image, us->capacity, &got);
    }
    if (st == VS_LOCKED)
        st = VS_OK;  // positioning needs no lock
    if (st == VS_OK) {
        us->image_len = got;
        if ((a->flags & AF_BY_RECID) != 0 && acc->keys != nullptr) {
            // Found by its number: the next step along the key starts from
            // this record once its value is built in the key (the
            // position's key differs from any key).
            acc->keys->rec_off = acc->last_off;
            acc->keys->pos_key = -1;
            acc->keys->page = -1;
            acc->keys->index = -1;
        }
    } else {
        // Nothing to deliver: the next read next finds the end.
        us->image_len = 0;
        acc->cur_rec = -1;
    }
    if ((a->flags & AF_FAIL_IF_NONE) == 0 || st == VS_OK) {
        us->pos = UIO_POSITIONED;
        a->status = 0;
        return 1;
    }
    us->pos = UIO_NO_POS;
    uio_error(a, st);
    return 0;
}

int do_write(arb* a, uio_strm* us) {
    brf_access* acc = us->access;
    drop_lock(acc);
    us->hold = UIO_NO_HOLD;
    if (!set_stream_info(a, us, false))
        return 0;
    acc->hold = static_cast<uint8_t>(acc->hold & ~(BRF_HOLD_NEXT | BRF_HOLD_WAIT));
    return uio_error(a, brf_write(acc, us->rec, us->rec_len));
}

// Rewrite and delete act on the held record; a hold whose lock was taken
// away is taken again first.
int update_held(arb* a, uio_strm* us, bool del) {
    brf_access* acc = us->access;
    if (us->hold == UIO_NO_HOLD)
        return fail(a, FM_ST_NOT_HELD);
    cursor saved;
    save_cursor(acc, &saved);
    const uint32_t flags = a->flags;
    if (us->hold == UIO_RCVR && !recover_hold(a, us)) {
        a->flags = flags;
        return 0;
    }
    // The held record, whatever the stream read or started since.
    acc->cur_rec = us->held_rec;
    int st;
    if (del) {
        st = brf_delete(acc);
    } else {
        const pfb* p = pfb_of(us);
        // As for a write, a data length of 0 stands for the whole record.
        const uint16_t n = p != nullptr && p->var_len && a->data_len != 0 ? a->data_len : a->rec_len;
        st = brf_rewrite(acc, a->rec, n);
    }
    us->hold = UIO_NO_HOLD;
    a->flags = flags;
    restore_cursor(acc, saved);
    if (del && acc->keys != nullptr)
        acc->keys->index = -1;  // the entry it stood on is gone
    if (st != VS_OK)
        return uio_error(a, st);
    if (!del) {
        a->rec_no = static_cast<uint32_t>(acc->cur_rec + 1);
        point_rec_id(a, acc);
    }
    a->status = 0;
    return 1;
}

int do_rewrite(arb* a, uio_strm* us) { return update_held(a, us, false); }

}  // namespace

int u_read(arb* a, strm* s) { return timed(a, s, UIO_READ, do_read); }

int u_rdnxt(arb* a, strm* s) { return timed(a, s, UIO_RDNXT, do_rdnxt); }

int u_start(arb* a, strm* s) { return timed(a, s, UIO_START, do_start); }

int u_write(arb* a, strm* s) { return timed(a, s, UIO_WRITE, do_write); }

int u_rewrite(arb* a, strm* s) { return timed(a, s, UIO_REWRITE, do_rewrite); }

int u_del(arb* a, strm* s) {
    uio_strm* us = uio_of(s);
    if (us == nullptr || us->access == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    return update_held(a, us, true);
}

int u_release(arb*, strm* s) {
    if (uio_strm* us = uio_of(s); us != nullptr)
        drop_lock(us->access);
    return 1;
}

// Operation 1 is the commit: its vote (phase 1) fails while any stream of
// the process holds a record lock; the commit itself (phase 2) has nothing
// to do.  The native files take part in nothing else.
int u_commit(uint32_t op, uint32_t arg, uint8_t*, uint32_t) {
    if (op != 1)
        return 0;
    if (arg == 2)
        return 1;
    if (arg != 1)
        return 0;
    check_epoch();
    for (const uio_file* f = uio_files; f != nullptr; f = f->next)
        for (const uio_strm* x = f->first; x != nullptr; x = x->next)
            if (x->access != nullptr && (x->access->hold & BRF_HOLDING) != 0)
                return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Start-up.
// ---------------------------------------------------------------------------

int uio_init(const fms_vec** vec) {
    // The memory layer has just started again: nothing of an earlier start
    // is left.
    uio_files = nullptr;
    files_epoch = mm_epoch();
    recover_buf = nullptr;
    recover_room = 0;
    recover_epoch = mm_epoch();
    first_file = true;

    uio_stats_init();
    const fms_vec* logging = uio_log_init();
    brf_init();
    *vec = logging != nullptr ? logging : &uio_plain_vec;
    return 1;
}

int unixio_init(const fms_vec** vec) { return uio_init(vec); }
