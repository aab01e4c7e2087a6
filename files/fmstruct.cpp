// Structure stamps and structure files: the expected stamp of a data file,
// the structure file written beside a new data file, the check of a
// structure file against the expected stamp, the refresh of the stamp in
// the system directory, and the stamp cache of the built-in applications.
#include <cstdint>
#include <cstring>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"

namespace {
const char* const MODULE = "FMSTRUCT";

constexpr uint32_t ST_NO_FILE_REC = 200210;  // no FILE record for the file
constexpr uint32_t ST_NO_REC2 = 200280;      // the structure file has no record 2
constexpr uint32_t ST_BAD_DICT = 200300;     // the dictionary's stamps are unknown or disagree
constexpr uint32_t UNKNOWN = 0xFFFFFFFF;

// FILE record (304 bytes): the file name is its key.
constexpr std::size_t FILE_REC_LEN = 304;
constexpr std::size_t file_kind = 12;
constexpr std::size_t file_date = 132;
constexpr std::size_t file_time = 136;
// ELEMENT record (592 bytes): key 2 starts with the file name at 56; the
// first record of a file carries its stamp.
constexpr std::size_t ELEMENT_LEN = 592;
constexpr std::size_t elem_file = 56;
constexpr std::size_t elem_date = 84;
constexpr std::size_t elem_time = 88;
// Stamp-cache record (24 bytes).
constexpr std::size_t CACHE_REC_LEN = 24;
constexpr std::size_t cache_date = 16;
constexpr std::size_t cache_time = 20;

// A dictionary file of an application, open at the session scope for
// reading.
struct dict_file {
    fdb f;
    fdb_keys keys;
    bool open(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, const char* ver) {
        char a[4] = {}, v[3] = {};
        std::memcpy(a, ap, 3);
        std::memcpy(v, ver, 2);
        init(&f, &keys, a, v);
        // The dictionaries of the two layouts of a restructure ("0DN" the
        // new, "0DO" the old) are in-memory files of the run.
        if (std::memcmp(a, "0DN", 3) == 0 || std::memcmp(a, "0DO", 3) == 0)
            f.kind = FDB_KIND_MEMORY;
        // Without a system directory every file is a native file at its
        // plain path: one that is not there is not opened at all.
        else if (!fm_sysdir_present() && !fm_native_exists(&f)) {
            f.status = FM_ST_NOT_FOUND;
            return false;
        }
        return FM_OPEN(&f, com->sess_scope, 0, 1, 0xF) != 0;
    }
    int close() { return FM_CLOSE(f.req, 0); }
};

// Reads the FILE record of a file by its name.
bool read_file_rec(arb* a, const char* name, uint8_t* rec) {
    std::memset(rec, ' ', FILE_REC_LEN);
    std::memcpy(rec, name, 8);
    a->rec = rec;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = AF_EXACT;
    return fm_read(a) != 0;
}

// The identity of the file a request is on.
bool ident_of(arb* a, fdb* out) {
    strm* s = fm_cur_strm(a);
    if (s == nullptr || s->file == nullptr || s->file->name == nullptr)
        return false;
    *out = fdb{};
    fdb_set_ident(out, s->file->name->ident);
    return true;
}

// Brings the stamp in the file's system-directory entry up to date.  Returns
// 0 only when the rewrite of the entry fails (the status is the entry's).
int refresh_sysdir(arb* a, const fdb& f, const uint32_t stamp[2], bool writing) {
    arb* d = fm_sel_state().sysdir;
    if (d == nullptr)
        return 1;
    uint8_t e[sysdir_rec::size];
    std::memset(e, ' ', sizeof e);
    const bool blank_ver = writing || std::memcmp(f.ap, "0SA", 3) == 0;
    fm_sysdir_key(e, f, IS_BOB_AP(f.ap) ? nullptr : f.db, blank_ver ? nullptr : f.ver);
    d->rec = e;
    d->key_no = 0;
    d->key_end = nullptr;
    d->flags = AF_HOLD | AF_EXACT;
    if (!fm_read(d))
        return 1;
    if (get_u32(e, sysdir_rec::stamp_date) == stamp[0] && get_u32(e, sysdir_rec::stamp_time) == stamp[1]) {
        d->flags = 0;
        fm_release(d);
        return 1;
    }
    put_u32(e, sysdir_rec::stamp_date, stamp[0]);
    put_u32(e, sysdir_rec::stamp_time, stamp[1]);
    d->flags = 0;
    if (!fm_rewrite(d)) {
        a->status = d->status;
        return 0;
    }
    return 1;
}

int fail(arb* a, uint32_t status) {
    a->status = status;
    return 0;
}

// Appends one record to the structure file.
bool put_struct_rec(arb* a, uint8_t* rec) {
    a->rec = rec;
    a->data_len = 0;
    a->flags = 0;
    return fm_write(a) != 0;
}

// Copies every record of a dictionary file whose key (from key_off, 8
// bytes) names the file, in key order, into the structure file.  The first
// record is checked by check when given.
template <typename Check>
int copy_records(arb* a, arb* from, uint8_t key_no, std::size_t key_off, std::size_t rec_len, const char* name,
                 uint32_t* count, Check&& check) {
    uint8_t rec[FM_STRUCT_REC_LEN];
    std::memset(rec, 0, sizeof rec);
    std::memcpy(rec + key_off, name, 8);
    from->rec = rec;
    from->key_no = key_no;
    from->key_end = rec + key_off + 7;
    from->flags = 0;
    int got = fm_start(from);
    from->key_end = nullptr;
    bool first = true;
    if (got) {
        from->flags = 0;
        got = fm_rdnxt(from);
    }
    for (; got; got = fm_rdnxt(from)) {
        if (std::memcmp(rec + key_off, name, 8) != 0)
            break;
        if (first && !check(rec, true))
            return 0;
        first = false;
        // Only the record's own bytes go over; the rest stays zero.
        uint8_t out[FM_STRUCT_REC_LEN];
        std::memset(out, 0, sizeof out);
        const uint16_t n = from->data_len != 0 && from->data_len < rec_len ? from->data_len : uint16_t(rec_len);
        std::memcpy(out, rec, n);
        if (!put_struct_rec(a, out))
            return 0;
        ++*count;
        std::memset(rec, 0, sizeof rec);
        from->rec = rec;
        from->flags = 0;
    }
    if (first && !check(nullptr, false))
        return 0;
    return 1;
}
}  // namespace

int fm_get_stamp(fdb* f) {
    if (IS_BOB_AP(f->ap)) {
        // The built-in applications' stamps come from the cache; a file not
        // cached goes on with its stamp unknown.
        arb* c = fm_stamp_req;
        if (c == nullptr)
            return 1;
        uint8_t rec[CACHE_REC_LEN];
        std::memset(rec, ' ', sizeof rec);
        std::memcpy(rec, f->ap, 3);
        std::memcpy(rec + 3, f->ver, 2);
        std::memcpy(rec + 5, f->name, 8);
        c->rec = rec;
        c->key_no = 0;
        c->key_end = nullptr;
        c->flags = AF_EXACT;
        if (fm_read(c)) {
            f->stamp[0] = get_u32(rec, cache_date);
            f->stamp[1] = get_u32(rec, cache_time);
        }
        return 1;
    }
    const bool optional = (f->open_flags & OF_OPTIONAL) != 0;
    dict_file d;
    if (!d.open(INIT_DFI_FDB, f->ap, f->ver)) {
        if (optional)
            return 1;
        f->status = FM_ST_NO_DICT;
        return 0;
    }
    uint8_t rec[FILE_REC_LEN];
    const bool found = read_file_rec(d.f.req, f->name, rec);
    d.close();
    if (!found) {
        if (optional)
            return 1;
        f->status = ST_NO_FILE_REC;
        return 0;
    }
    f->stamp[0] = get_u32(rec, file_date);
    f->stamp[1] = get_u32(rec, file_time);
    return 1;
}

int fm_create_struct(arb* a) {
    fdb f;
    if (!ident_of(a, &f))
        return fail(a, FM_ST_NO_STREAM);
    dict_file files;
    if (!files.open(INIT_DFI_FDB, f.ap, f.ver))
        return fail(a, files.f.status == FM_ST_NOT_FOUND ? FM_ST_NO_DICT : files.f.status);
    uint8_t file_rec[FILE_REC_LEN];
    const bool found = read_file_rec(files.f.req, f.name, file_rec);
    files.close();
    if (!found)
        return fail(a, ST_NO_FILE_REC);
    const uint32_t stamp[2] = {get_u32(file_rec, file_date), get_u32(file_rec, file_time)};
    if (stamp[0] == UNKNOWN || stamp[1] == UNKNOWN)
        return fail(a, ST_BAD_DICT);

    uint8_t rec[FM_STRUCT_REC_LEN];
    std::memset(rec, 0, sizeof rec);
    if (!put_struct_rec(a, rec))
        return 0;
    std::memcpy(rec, file_rec, FILE_REC_LEN);
    if (!put_struct_rec(a, rec))
        return 0;

    uint32_t n_init = 0, n_elem = 0;
    {
        dict_file init;
        if (!init.open(INIT_DINIT_FDB, f.ap, f.ver))
            return fail(a, init.f.status);
        const int ok = copy_records(a, init.f.req, 0, 0, 1013, f.name, &n_init, [](const uint8_t*, bool) { return true; });
        init.close();
        if (!ok)
            return 0;
    }
    {
        dict_file elem;
        if (!elem.open(INIT_DELEM_FDB, f.ap, f.ver))
            return fail(a, elem.f.status);
        const int ok = copy_records(a, elem.f.req, 2, elem_file, ELEMENT_LEN, f.name, &n_elem,
                                    [&](const uint8_t* first, bool any) {
                                        if (!any || get_u32(first, elem_date) != stamp[0] ||
                                            get_u32(first, elem_time) != stamp[1]) {
                                            a->status = ST_BAD_DICT;
                                            return false;
                                        }
                                        return true;
                                    });
        if (!elem.close())
            os_report(MODULE, __LINE__, "create_struct() - fm__close failed");
        if (!ok)
            return 0;
    }

    std::memset(rec, 0, sizeof rec);
    a->rec = rec;
    a->rec_no = 1;
    a->flags = AF_BY_RECNO | AF_HOLD | AF_UPDATE;
    if (!fm_read(a))
        return 0;
    put_u32(rec, 0, n_init);
    put_u32(rec, 4, n_elem);
    a->data_len = 0;
    a->flags = 0;
    if (!fm_rewrite(a))
        return 0;
    a->status = 0;
    return refresh_sysdir(a, f, stamp, true);
}

int fm_verify_struct(arb* a) {
    fdb f;
    pfb* p = fm_cur_pfb(a);
    if (!ident_of(a, &f) || p == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    uint8_t rec[FM_STRUCT_REC_LEN];
    std::memset(rec, 0, sizeof rec);
    a->rec = rec;
    a->rec_no = 2;
    a->flags = AF_BY_RECNO;
    if (!fm_read(a))
        return fail(a, ST_NO_REC2);
    const uint32_t stamp[2] = {get_u32(rec, file_date), get_u32(rec, file_time)};
    if (stamp[0] != p->stamp[0] || stamp[1] != p->stamp[1])
        return fail(a, FM_ST_STAMP);
    a->status = 0;
    return refresh_sysdir(a, f, stamp, false);
}

void fm_load_stamps(const char* ap) {
    arb* c = fm_stamp_req;
    if (c == nullptr)
        return;
    // A dictionary of a built-in application at version "00" is a native
    // file at its plain path: one that is not installed is not opened.
    fdb probe;
    fdb_keys probe_keys;
    char a[4] = {};
    std::memcpy(a, ap, 3);
    INIT_DFI_FDB(&probe, &probe_keys, a, "00");
    if (!fm_native_exists(&probe))
        return;
    dict_file files;
    if (!files.open(INIT_DFI_FDB, ap, "00"))
        return;
    arb* r = files.f.req;
    uint8_t rec[FILE_REC_LEN];
    std::memset(rec, 0, sizeof rec);
    r->rec = rec;
    r->key_no = 0;
    r->key_end = nullptr;
    r->flags = 0;
    int got = fm_start(r);
    if (got) {
        r->flags = 0;
        got = fm_rdnxt(r);
    }
    for (; got; r->flags = 0, got = fm_rdnxt(r)) {
        if (rec[file_kind] == 2)
            continue;
        uint8_t out[CACHE_REC_LEN];
        std::memset(out, 0, sizeof out);
        std::memcpy(out, ap, 3);
        std::memcpy(out + 3, "00", 2);
        std::memcpy(out + 5, rec, 8);
        put_u32(out, cache_date, get_u32(rec, file_date));
        put_u32(out, cache_time, get_u32(rec, file_time));
        c->rec = out;
        c->flags = 0;
        if (!fm_write(c))
            checkstat(c->status, "can't cache struct date", MODULE, __LINE__);
    }
    if (!files.close())
        checkstat(r->status, "can't close FILE (cache) file", MODULE, __LINE__);
}

void fm_sysdir_key(uint8_t* rec, const fdb& f, const char* db, const char* ver) {
    std::memset(rec, ' ', sysdir_rec::name.off + sysdir_rec::name.len);
    if (db != nullptr)
        std::memcpy(rec + sysdir_rec::db, db, sysdir_rec::db_len);
    if (std::memcmp(f.ap, "0AD", 3) == 0) {
        std::memcpy(rec + sysdir_rec::ap.off, f.src_ap, sysdir_rec::ap.len);
        std::memcpy(rec + sysdir_rec::ver.off, f.src_ver, sysdir_rec::ver.len);
    } else {
        std::memcpy(rec + sysdir_rec::ap.off, f.ap, sysdir_rec::ap.len);
        if (ver != nullptr)
            std::memcpy(rec + sysdir_rec::ver.off, ver, sysdir_rec::ver.len);
    }
    std::memcpy(rec + sysdir_rec::name.off, f.name, sysdir_rec::name.len);
}
