// File-system selection: which file system serves a new physical file, and
// the system-directory entry and FMS group its driver is handed.  Also the
// path of a process file of an application.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"

namespace {
const char* const MODULE = "FMSEL";

constexpr uint32_t ST_NO_APPL = 200180;   // no APPL record, or a reserved application
constexpr uint32_t ST_NO_DB = 200190;     // no DATABASE record
constexpr uint32_t ST_BAD_LINK = 200200;  // a database link that cannot be followed
constexpr uint32_t ST_NO_ENTRY = 200490;  // no system-directory entry

constexpr uint32_t UNKNOWN = 0xFFFFFFFF;

// APPL record: key application id (offset 4) and version (offset 7), the
// FMS group of the application's files at offset 256.
constexpr std::size_t APPL_SIZE = 324;
constexpr Field appl_ap{4, 3};
constexpr Field appl_ver{7, 2};
constexpr Field appl_group{256, 30};

const char BLANKS[32] = "                               ";

// Whether the system directory of this start is there at all: looked at
// once for each request the start-up made.
const arb* dir_checked = nullptr;
uint32_t dir_epoch = 0;  // a new start of the memory layer may give a new request the old address
bool dir_present = false;

bool sysdir_present(const fm_sel_files& s) {
    if (s.sysdir == nullptr)
        return false;
    if (dir_checked != s.sysdir || dir_epoch != mm_epoch()) {
        fdb f;
        fdb_keys k;
        INIT_DSYSDIR_FDB(&f, &k);
        dir_present = fm_native_exists(&f);
        dir_checked = s.sysdir;
        dir_epoch = mm_epoch();
    }
    return dir_present;
}

// A read that failed because the file itself is not there (an engine
// without System Administration installed) rather than for want of the
// record.
bool file_absent(const arb* r) { return r->status == FM_ST_NOT_FOUND; }

bool blank(const uint8_t* p, std::size_t n) { return std::memcmp(p, BLANKS, n) == 0; }
bool same(const char* a, const char* b) { return std::memcmp(a, b, 3) == 0; }

// Reads the record keyed by the start of out (key 0, exact); a failure
// tells through *absent whether the file itself is missing.
bool read_exact(arb* r, uint8_t* out, bool* absent) {
    r->rec = out;
    r->key_no = 0;
    r->key_end = nullptr;
    r->flags = AF_EXACT;
    if (fm_read(r))
        return true;
    if (absent != nullptr)
        *absent = file_absent(r);
    return false;
}

// Reads the system-directory entry (d, a, v, name) into out.
bool read_entry(const fm_sel_files& s, const char* d, const char* a, const char* v, const char* name,
                uint8_t* out, bool* absent = nullptr) {
    const bool present = sysdir_present(s);
    if (absent != nullptr)
        *absent = !present;
    if (!present)
        return false;
    std::memset(out, ' ', sysdir_rec::size);
    std::memcpy(out + sysdir_rec::db, d, 3);
    std::memcpy(out + sysdir_rec::ap.off, a, 3);
    std::memcpy(out + sysdir_rec::ver.off, v, 2);
    std::memcpy(out + sysdir_rec::name.off, name, 8);
    arb* r = s.sysdir;
    return read_exact(r, out, absent);
}

// Reads the group (name, number) into out; a missing record is no group.
const uint8_t* read_group(const fm_sel_files& s, const uint8_t* name30, uint16_t no, uint8_t* out) {
    if (s.sysdflt == nullptr)
        return nullptr;
    std::memset(out, ' ', sysdflt_rec::size);
    std::memcpy(out + sysdflt_rec::name.off, name30, 30);
    put_u16(out, sysdflt_rec::fms_no, no);
    arb* r = s.sysdflt;
    return read_exact(r, out, nullptr) ? out : nullptr;
}

bool read_appl(const fm_sel_files& s, const char* ap, const char* ver, uint8_t* out, bool* absent = nullptr) {
    if (absent != nullptr)
        *absent = s.appl == nullptr;
    if (s.appl == nullptr)
        return false;
    std::memset(out, ' ', APPL_SIZE);
    std::memcpy(out + appl_ap.off, ap, 3);
    std::memcpy(out + appl_ver.off, ver, 2);
    arb* r = s.appl;
    return read_exact(r, out, absent);
}

bool read_db(const fm_sel_files& s, const char* db, uint8_t* out, bool* absent = nullptr) {
    if (absent != nullptr)
        *absent = s.database == nullptr;
    if (s.database == nullptr)
        return false;
    std::memset(out, ' ', db_rec::size);
    std::memcpy(out + db_rec::db.off, db, 3);
    arb* r = s.database;
    return read_exact(r, out, absent);
}

// Marks the file for a structure check when its entry's stamp is unknown,
// or when the physical file has a stamp of its own that differs from the
// entry's.  A physical file whose stamp is itself unknown has nothing to
// compare: it is not marked for that.
void stamp_check(lfb* l, const uint8_t* e) {
    const uint32_t d = get_u32(e, sysdir_rec::stamp_date);
    const uint32_t t = get_u32(e, sysdir_rec::stamp_time);
    const pfb* p = l->phys;
    if (d == UNKNOWN || (p->stamp[0] != 0 && p->stamp[0] != UNKNOWN && (p->stamp[0] != d || p->stamp[1] != t)))
        l->opt |= OF_VERIFY;
}

void apply_verify(lfb* l, const uint8_t* entry, const uint8_t* group) {
    uint8_t v = ' ';
    if (entry != nullptr && entry[sysdir_rec::verify] != ' ')
        v = entry[sysdir_rec::verify];
    else if (group != nullptr)
        v = group[sysdflt_rec::verify];
    if (v == '1')
        l->opt |= OF_VERIFY;
}

int fail(lfb* l, uint32_t status) {
    l->status = status;
    return 0;
}

int select_or_fatal(lfb* l, uint16_t type) {
    if (!fms_slct(l, type)) {
        os_report(MODULE, __LINE__, "slct_fms() - fms_slct failed");
        l->status = FM_ST_NO_FS;
        return 0;
    }
    return 1;
}

int select_or_status(lfb* l, uint16_t type) {
    if (!fms_slct(l, type))
        return fail(l, FM_ST_NO_FS);
    return 1;
}

struct selection {
    lfb* l;
    const fdb* f;
    fm_sel_files s;
    uint8_t* dir;  // the caller's entry buffer
    uint8_t* grp;  // the caller's group buffer
    const uint8_t** out_dir;
    const uint8_t** out_grp;
};

int use_data_server(selection& x) {
    *x.out_dir = x.s.data_server;
    return select_or_status(x.l, FS_REMOTE);
}

// Files of the executable modules and debug information.
int process_files(selection& x) {
    if (!select_or_fatal(x.l, FS_NATIVE))
        return 0;
    const fdb* f = x.f;
    if (IS_BOB_AP(f->src_ap))
        return 1;
    const bool ad = same(f->ap, "0AD");
    uint8_t appl[APPL_SIZE];
    bool absent = false;
    if (!read_appl(x.s, ad ? f->src_ap : f->ap, ad ? f->src_ver : f->ver, appl, &absent))
        return absent ? 1 : fail(x.l, ST_NO_APPL);
    if (!blank(appl + appl_group.off, 30))
        *x.out_grp = read_group(x.s, appl + appl_group.off, FS_NATIVE, x.grp);
    return 1;
}

int struct_files(selection& x) {
    const fdb* f = x.f;
    if (x.s.data_server != nullptr)
        return use_data_server(x);
    uint16_t no = FS_NATIVE;
    if (same(f->ap, "0AD")) {
        uint8_t local[sysdir_rec::size];
        const bool found = read_entry(x.s, BLANKS, f->src_ap, f->src_ver, f->name, local);
        uint8_t appl[APPL_SIZE];
        if (read_appl(x.s, f->src_ap, f->src_ver, appl) && !blank(appl + appl_group.off, 30)) {
            const uint16_t gno =
                found && get_u16(local, sysdir_rec::fms_no) == FS_REMOTE ? uint16_t{FS_REMOTE} : uint16_t{FS_NATIVE};
            *x.out_grp = read_group(x.s, appl + appl_group.off, gno, x.grp);
        }
    } else if (same(f->ap, "0LA") && std::memcmp(f->name, "MESSAGE ", 8) == 0) {
        // no records
    } else if (x.s.database != nullptr && !blank(reinterpret_cast<const uint8_t*>(f->db), 3)) {
        uint8_t db[db_rec::size];
        bool absent = false;
        if (!read_db(x.s, f->db, db, &absent)) {
            // The copy a restructure writes (FM_COPY_DB) is no database's:
            // its structure file lies with its data file, by path alone.
            if (absent || same(f->db, FM_COPY_DB))
                return select_or_status(x.l, FS_NATIVE);
            return fail(x.l, ST_NO_DB);
        }
        const bool temp = (x.l->opt & OF_TEMP) != 0;
        if (read_entry(x.s, temp ? BLANKS : f->db, f->ap, BLANKS, f->name, x.dir)) {
            if (!blank(x.dir + sysdir_rec::link_db.off, 3) && get_u32(x.dir, sysdir_rec::link) == 0) {
                char linked[3];
                std::memcpy(linked, x.dir + sysdir_rec::link_db.off, 3);
                if (!read_db(x.s, linked, db) || !read_entry(x.s, linked, f->ap, BLANKS, f->name, x.dir))
                    return fail(x.l, ST_BAD_LINK);
            }
            *x.out_dir = x.dir;
            const uint16_t eno = get_u16(x.dir, sysdir_rec::fms_no);
            if (!blank(x.dir + sysdir_rec::group.off, 30))
                *x.out_grp = read_group(x.s, x.dir + sysdir_rec::group.off,
                                        eno == FS_NATIVE || eno == FS_REMOTE ? eno : uint16_t{FS_NATIVE}, x.grp);
            else if (!blank(db + db_rec::fms_group.off, 30))
                *x.out_grp = read_group(x.s, db + db_rec::fms_group.off, FS_NATIVE, x.grp);
            if (eno == FS_REMOTE)
                no = FS_REMOTE;
        } else if (!blank(db + db_rec::fms_group.off, 30)) {
            *x.out_grp = read_group(x.s, db + db_rec::fms_group.off, FS_NATIVE, x.grp);
        }
    }
    if (*x.out_grp != nullptr && get_u16(*x.out_grp, sysdflt_rec::fms_no) == FS_REMOTE)
        no = FS_REMOTE;
    return select_or_status(x.l, no);
}

int design_files(selection& x) {
    const fdb* f = x.f;
    lfb* l = x.l;
    if (x.s.data_server != nullptr)
        return use_data_server(x);
    const bool ad = same(f->ap, "0AD");
    if ((same(f->ap, "0LA") && std::memcmp(f->ver, "00", 2) == 0) ||
        (ad && std::memcmp(f->src_ver, "00", 2) == 0 && IS_BOB_AP(f->src_ap)))
        return select_or_fatal(l, FS_NATIVE);
    const char* ap = ad ? f->src_ap : f->ap;
    const char* ver = ad ? f->src_ver : f->ver;
    const uint8_t* entry = nullptr;
    bool absent = false;
    if ((l->opt & OF_OPTIONAL) != 0) {
        l->opt |= OF_VERIFY;
    } else if (read_entry(x.s, BLANKS, ap, ver, f->name, x.dir, &absent)) {
        entry = x.dir;
        stamp_check(l, entry);
    } else if (absent) {
        return select_or_fatal(l, FS_NATIVE);
    } else if ((l->opt & OF_NO_SYSDIR) != 0) {
        l->opt |= OF_VERIFY;
    } else {
        return fail(l, ST_NO_ENTRY);
    }
    uint8_t appl[APPL_SIZE];
    const bool have_appl = read_appl(x.s, ap, ver, appl);
    if (!have_appl && (l->opt & OF_OPTIONAL) == 0)
        return fail(l, ST_NO_APPL);
    const uint8_t* gname = nullptr;
    if (entry != nullptr && !blank(entry + sysdir_rec::group.off, 30))
        gname = entry + sysdir_rec::group.off;
    else if (have_appl && !blank(appl + appl_group.off, 30))
        gname = appl + appl_group.off;
    const bool portdata = f->path_type == 5;
    const uint16_t eno = entry != nullptr ? get_u16(entry, sysdir_rec::fms_no) : uint16_t{FS_NATIVE};
    const uint16_t no = entry == nullptr || portdata ? uint16_t{FS_NATIVE} : eno;
    if (gname != nullptr)
        *x.out_grp = read_group(x.s, gname, no, x.grp);
    *x.out_dir = entry;
    apply_verify(l, entry, *x.out_grp);
    return select_or_fatal(l, no);
}

int admin_files(selection& x) {
    const fdb* f = x.f;
    lfb* l = x.l;
    if (x.s.data_server != nullptr)
        return use_data_server(x);
    if (!select_or_fatal(l, FS_NATIVE))
        return 0;
    if (std::memcmp(f->name, "SYSDIR  ", 8) == 0)
        return 1;
    bool absent = false;
    if (read_entry(x.s, BLANKS, "0SA", BLANKS, f->name, x.dir, &absent)) {
        *x.out_dir = x.dir;
        if (get_u32(x.dir, sysdir_rec::stamp_date) == UNKNOWN || x.dir[sysdir_rec::verify] == '1')
            l->opt |= OF_VERIFY;
        stamp_check(l, x.dir);
        return 1;
    }
    if (absent)
        return 1;
    if ((l->opt & OF_NO_SYSDIR) == 0)
        return fail(l, ST_NO_ENTRY);
    l->opt |= OF_VERIFY;
    return 1;
}

int data_files(selection& x) {
    const fdb* f = x.f;
    lfb* l = x.l;
    if (x.s.data_server != nullptr)
        return use_data_server(x);
    const bool temp = (l->opt & OF_TEMP) != 0;
    bool absent = false;
    if (!read_entry(x.s, temp ? BLANKS : f->db, f->ap, BLANKS, f->name, x.dir, &absent)) {
        if (absent)
            return select_or_status(l, FS_NATIVE);
        if ((l->opt & OF_NO_SYSDIR) == 0)
            return fail(l, ST_NO_ENTRY);
        l->opt |= OF_VERIFY;
        return select_or_status(l, FS_NATIVE);
    }
    uint8_t* entry = x.dir;
    if (temp)
        std::memcpy(entry + sysdir_rec::db, f->db, 3);
    stamp_check(l, entry);

    uint8_t db[db_rec::size];
    bool have_db = false;
    if (!temp) {
        if (!blank(entry + sysdir_rec::link_db.off, 3) && get_u32(entry, sysdir_rec::link) == 0) {
            char own[3], linked[3];
            std::memcpy(own, entry + sysdir_rec::db, 3);
            std::memcpy(linked, entry + sysdir_rec::link_db.off, 3);
            uint8_t next[sysdir_rec::size];
            if (!read_entry(x.s, linked, f->ap, BLANKS, f->name, next))
                return fail(l, ST_BAD_LINK);
            // One step only: the linked entry must not link again.
            if (!blank(next + sysdir_rec::link_db.off, 3) && get_u32(next, sysdir_rec::link) == 0)
                return fail(l, ST_BAD_LINK);
            uint8_t own_db[db_rec::size];
            if (!read_db(x.s, own, own_db) || !read_db(x.s, linked, db))
                return fail(l, ST_BAD_LINK);
            if (std::memcmp(own_db + db_rec::ver.off, db + db_rec::ver.off, db_rec::ver.len) != 0)
                return fail(l, ST_BAD_LINK);
            std::memcpy(entry, next, sysdir_rec::size);
            have_db = true;
        } else if (blank(entry + sysdir_rec::group.off, 30)) {
            if (!read_db(x.s, reinterpret_cast<const char*>(entry + sysdir_rec::db), db))
                return fail(l, ST_NO_DB);
            have_db = true;
        }
    }
    *x.out_dir = entry;

    const bool portdata = f->path_type == 5;
    uint16_t no = get_u16(entry, sysdir_rec::fms_no);
    const uint8_t* gname = nullptr;
    if (!blank(entry + sysdir_rec::group.off, 30))
        gname = entry + sysdir_rec::group.off;
    else if (!temp && have_db && !blank(db + db_rec::fms_group.off, 30))
        gname = db + db_rec::fms_group.off;
    if (gname != nullptr) {
        *x.out_grp = read_group(x.s, gname, portdata ? uint16_t{FS_NATIVE} : no, x.grp);
    } else if (x.s.db_group != nullptr) {
        *x.out_grp = x.s.db_group;
        if (const uint16_t gno = get_u16(x.s.db_group, sysdflt_rec::fms_no); gno != 0)
            no = gno;
    }
    apply_verify(l, entry, *x.out_grp);
    if (portdata)
        no = FS_NATIVE;
    return select_or_status(l, no);
}
}  // namespace

// Chooses the file system of a new physical file and hands back its
// system-directory entry and FMS group, or null for either.  *sysdir and
// *group come in pointing to the caller's record buffers (576 and 572
// bytes), which the entry and the group are read into; they stay the
// caller's for the set-up of the physical file.
int fm_slct_fs(lfb* l, const fdb* f, const uint8_t** sysdir, const uint8_t** group) {
    // The buffers are the caller's own, handed in through the out pointers.
    selection x{l, f, fm_sel_state(), const_cast<uint8_t*>(*sysdir), const_cast<uint8_t*>(*group), sysdir, group};
    uint8_t own_dir[sysdir_rec::size];
    uint8_t own_grp[sysdflt_rec::size];
    if (x.dir == nullptr || x.grp == nullptr) {
        // Without buffers nothing read can be handed on.
        x.dir = own_dir;
        x.grp = own_grp;
    }
    *sysdir = nullptr;
    *group = nullptr;
    int ok;
    if (l->phys->kind == FDB_KIND_MEMORY || f->kind == FDB_KIND_MEMORY)
        ok = select_or_fatal(l, FS_MEMORY);
    else if (f->path_type == 3 || f->path_type == 4)
        ok = process_files(x);
    else if (f->path_type == 2)
        ok = struct_files(x);
    else if (same(f->ap, "0AD") || same(f->ap, "0LA"))
        ok = design_files(x);
    else if (same(f->ap, "0SA"))
        ok = admin_files(x);
    else if (same(f->ap, "0SU") || same(f->ap, "0DB"))
        ok = fail(l, ST_NO_APPL);
    else
        ok = data_files(x);
    if (x.dir == own_dir && *sysdir == own_dir)
        *sysdir = nullptr;
    if (x.grp == own_grp && *group == own_grp)
        *group = nullptr;
    return ok;
}

len_buf* fm_bld_fi_path(const char* ap, const char* ver, uint8_t path_type) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 1, 0, nullptr, 0);
    std::memcpy(f.ap, "0AD", 3);
    std::memcpy(f.ver, "00", 2);
    std::memcpy(f.src_ap, ap, 3);
    std::memcpy(f.src_ver, ver, 2);
    f.path_type = path_type;
    const fm_sel_files s = fm_sel_state();
    uint8_t appl[APPL_SIZE];
    uint8_t grp[sysdflt_rec::size];
    const uint8_t* group = nullptr;
    if (read_appl(s, ap, ver, appl) && !blank(appl + appl_group.off, 30))
        group = read_group(s, appl + appl_group.off, FS_NATIVE, grp);
    return ss_bld_path(&f, &com->aux_path, &com->inst_path, nullptr, group);
}

bool fm_native_exists(const fdb* f) {
    const len_buf* p = ss_bld_path(f, &com->aux_path, &com->inst_path, nullptr, nullptr);
    if (p == nullptr || p->text == nullptr)
        return false;
    struct stat st;
    return ::stat((std::string(p->text) + ".dat").c_str(), &st) == 0;
}

bool fm_sysdir_present() { return sysdir_present(fm_sel_state()); }
