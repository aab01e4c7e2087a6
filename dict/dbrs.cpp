// The restructure of one file through the generated RESTRUCTURE process:
// compare the compiled dictionary with the file's structure file, offer the
// change to the file's own file system, else build the old ("0DO") and new
// ("0DN") dictionaries in memory, generate the process into in-memory
// design files of "0DN", run it through the normal invocation, and then
// let the new file take the old one's place, or scratch it.
//
// What protects the data: the old file is only ever read by the generated
// process, and the new file replaces it only when the process's ENTRY
// status says every record was written (104260).  Any other end (the run
// refused, cancelled, ended by a signal, a record that could not be
// written) scratches the new file and leaves the old one as it was.
#include "dict/dbrs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "dict/dbgen.h"
#include "dict/dbnew.h"
#include "dict/ddint.h"
#include "files/brf.h"
#include "files/cvtok.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "values/cv.h"

namespace {

const char* const MODULE = "DB";
constexpr std::size_t SYSDIR_MARK = 567;  // "0" while a restructure runs

// The ENTRY record's status and message number.
constexpr std::size_t ENTRY_STAT1 = 884, ENTRY_STAT2 = 888, ENTRY_SIZE = 940;

// The single ENTRY record, opened (or, while no frame processor made it,
// created with one blank record) at the session scope for one use.
arb* entry_open() {
    fdb f;
    INIT_ENTRY_FDB(&f);
    if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15) == 1)
        return f.req;
    INIT_ENTRY_FDB(&f);
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15) != 1)
        return nullptr;
    uint8_t r[ENTRY_SIZE];
    std::memset(r, ' ', sizeof r);
    if (dd::wr(f.req, r, ENTRY_SIZE) != 1) {
        FM_CLOSE(f.req, 0);
        return nullptr;
    }
    return f.req;
}

bool entry_read_on(arb* a, uint8_t* r, bool hold) {
    std::memset(r, ' ', ENTRY_SIZE);
    a->rec = r;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = AF_FIRST;
    if (!fm_start(a))
        return false;
    a->rec = r;
    a->flags = hold ? static_cast<uint32_t>(AF_HOLD) : 0u;
    return fm_rdnxt(a) != 0;
}

bool entry_read(uint8_t* r) {
    arb* a = entry_open();
    if (a == nullptr)
        return false;
    const bool ok = entry_read_on(a, r, false);
    FM_CLOSE(a, 0);
    return ok;
}

// The ENTRY status set; with a message number too when one is given.
void entry_set_status(uint32_t status, const uint32_t* number = nullptr) {
    arb* a = entry_open();
    uint8_t r[ENTRY_SIZE];
    if (a == nullptr || !entry_read_on(a, r, true)) {
        os_report(MODULE, __LINE__, "Can't read ENTRY");
    } else {
        put_u32(r, ENTRY_STAT1, status);
        if (number != nullptr)
            put_u32(r, ENTRY_STAT2, *number);
        if (dd::rewr(a, r, ENTRY_SIZE) != 1)
            os_report(MODULE, __LINE__, "Can't read ENTRY");
    }
    if (a != nullptr)
        FM_CLOSE(a, 0);
}

// A design file of an application, opened for the check of step 2.
bool can_open(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, const char* ver,
              uint32_t* status) {
    fdb f;
    fdb_keys k;
    init(&f, &k, ap, ver);
    if (!fm_sysdir_present() && !fm_native_exists(&f)) {
        *status = 200010;
        return false;
    }
    if (FM_OPEN(&f, com->sess_scope, 0, 15, 15) != 1) {
        *status = f.status;
        return false;
    }
    FM_CLOSE(f.req, 0);
    return true;
}

// An in-memory design file of a pseudo application, emptied when it exists.
arb* memory_design(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, uint32_t scope,
                   const char* what) {
    fdb f;
    fdb_keys k;
    init(&f, &k, ap, "00");
    f.kind = FDB_KIND_MEMORY;
    if (FM_OPEN(&f, scope, OF_NO_SYSDIR, 15, 15) == 1) {
        fm_del_all(f.req);
        return f.req;
    }
    init(&f, &k, ap, "00");
    f.kind = FDB_KIND_MEMORY;
    if (FM_CREATE(&f, scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15) != 1) {
        os_report(MODULE, __LINE__, "%s", what);
        return nullptr;
    }
    return f.req;
}

bool put_all(arb* a, const std::vector<gen_rec>& recs) {
    for (const gen_rec& r : recs) {
        std::vector<uint8_t> copy = r;
        if (dd::wr(a, copy.data(), static_cast<uint16_t>(copy.size())) != 1)
            return false;
    }
    return true;
}

// The identity of the new data file as the generated process creates it:
// application "0DN" version "00", path type 8 (new data).
constexpr uint8_t PATH_NEW_DATA = 8;
void new_ident(const uint8_t* ident, uint8_t* out) {
    std::memcpy(out, ident, FDB_IDENT_LEN);
    std::memcpy(out + dident::ap, "0DN", 3);
    std::memcpy(out + dident::ver, "00", 2);
    out[fdb_rec::path_type] = PATH_NEW_DATA;
}

// The new data file and its structure file scratched, where they exist.
void drop_new(fdb* nfd) {
    nfd->scope = 0;
    nfd->open_flags = OF_NO_SYSDIR;
    fdb ns;
    fm_struct_fdb(nfd, &ns);
    ns.scope = 0;
    ns.open_flags |= OF_NO_SYSDIR;
    if (fm_native_exists(nfd))
        FM_SCRATCH(nfd, OF_FORCE);
    if (fm_native_exists(&ns))
        FM_SCRATCH(&ns, OF_FORCE);
}

// What runs in engines that no longer exist left of their new file.  The
// generated process creates it (and the file manager its structure file)
// under the new identity, whose path is the process id in hexadecimal
// followed by the file's name, cut to 10 characters (ss_bld_path): a run
// killed before its end leaves it there under a name that no later run
// makes again.  A name is a dead run's when every way of reading it as a
// process id and this file's name gives an id with no process (ESRCH);
// a live process's file is never touched, nor one whose open lock another
// process holds.  Since the two parts of a name are not marked off (a hex
// digit may begin a file name), a dead run of another file whose name
// reads the same may go too: no run ever takes up a dead run's new file.
void drop_dead_runs(const fdb* nfd) {
    std::string name(reinterpret_cast<const char*>(nfd->name), 8);
    name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
    if (name.empty())
        return;
    fdb ns;
    fm_struct_fdb(nfd, &ns);
    std::vector<std::string> dirs;
    for (const fdb* f : {nfd, static_cast<const fdb*>(&ns)}) {
        const len_buf* p = ss_bld_path(f, &com->aux_path, &com->inst_path, nullptr, nullptr);
        if (p == nullptr || p->text == nullptr)
            continue;
        const std::string path(p->text);
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            dirs.push_back(path.substr(0, slash));
    }
    const pid_t self = ::getpid();
    auto dead_run = [&](const std::string& stem) {
        bool any = false;
        for (std::size_t n = 1; n <= 8 && n < stem.size(); ++n) {
            const std::string hex = stem.substr(0, n);
            if (hex[0] == '0' || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
                break;
            if ((hex + name).substr(0, 10) != stem)
                continue;
            const auto pid = static_cast<pid_t>(std::stoul(hex, nullptr, 16));
            if (pid == self || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
                return false;
            any = true;
        }
        return any;
    };
    for (const std::string& dir : dirs) {
        std::error_code ec;
        std::vector<std::string> stems;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (const std::string x = e.path().extension().string(); x == ".dat" || x == ".key" || x == ".jnl")
                if (const std::string stem = e.path().stem().string(); dead_run(stem))
                    stems.push_back(dir + "/" + stem);
        std::sort(stems.begin(), stems.end());
        stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
        for (const std::string& base : stems) {
            // The open lock first, never waiting, held while the files go.
            const std::string dat = base + ".dat";
            const int slot = fd_open(dat.c_str(), 1, O_RDWR, 0);
            if (slot >= 0 && brf_open_lock(slot, 1) == 0) {
                fd_close(slot);
                continue;
            }
            ::unlink((base + ".key").c_str());
            ::unlink((base + ".jnl").c_str());
            ::unlink(dat.c_str());
            if (slot >= 0)
                fd_close(slot);
        }
    }
}

// The SYSDIR record of the file marked for the run, with a copy under
// "0DN"; put back by restore.
struct sysdir_mark {
    arb* dir = nullptr;
    bool had = false;
    uint8_t saved[sysdir_rec::size];
    uint8_t copy_key[sysdir_rec::size];

    void mark(const uint8_t* ident) {
        if (!fm_sysdir_present())
            return;
        fdb f;
        fdb_keys k;
        INIT_DSYSDIR_FDB(&f, &k);
        if (FM_OPEN(&f, com->sess_scope, 0, 15, 15) != 1) {
            os_report(MODULE, __LINE__, "open failed");
            return;
        }
        dir = f.req;
        uint8_t r[sysdir_rec::size];
        std::memset(r, ' ', sizeof r);
        std::memcpy(r + sysdir_rec::db, ident + dident::db, 3);
        std::memcpy(r + sysdir_rec::ap.off, ident + dident::ap, 3);
        std::memcpy(r + sysdir_rec::name.off, ident + dident::name, 8);
        if (dd::rd(dir, r, 0, AF_HOLD) != 1)
            return;
        had = true;
        std::memcpy(saved, r, sizeof saved);
        r[SYSDIR_MARK] = '0';
        dd::rewr(dir, r);
        std::memcpy(r, saved, sizeof r);
        std::memcpy(r + sysdir_rec::ap.off, "0DN", 3);
        std::memcpy(copy_key, r, sizeof copy_key);
        uint8_t probe[sysdir_rec::size];
        std::memcpy(probe, r, sizeof probe);
        if (dd::rd(dir, probe, 0, AF_HOLD) == 1)
            dd::rewr(dir, r);
        else
            dd::wr(dir, r);
    }
    void restore() {
        if (dir == nullptr)
            return;
        if (had) {
            uint8_t r[sysdir_rec::size];
            std::memcpy(r, saved, sizeof r);
            if (dd::rd(dir, r, 0, AF_HOLD) != 1 || dd::rewr(dir, saved) != 1)
                os_report(MODULE, __LINE__, "can't restore sysdir");
            std::memcpy(r, copy_key, sizeof r);
            if (dd::rd(dir, r, 0, AF_HOLD) == 1)
                fm_del(dir);
        }
        FM_CLOSE(dir, 0);
        dir = nullptr;
    }
};

// The pseudo application's APPL record: its change stamp refreshed, so a
// module compiled from an earlier run's statements is compiled again.
}  // namespace

void touch_appl(const char* ap, const char* ver) {
    fdb f;
    fdb_keys k;
    INIT_DAP_FDB(&f, &k);
    if (!fm_sysdir_present() && !fm_native_exists(&f))
        return;
    if (FM_OPEN(&f, com->sess_scope, 0, 15, 15) != 1)
        return;
    vorn_time now;
    os_vorn_time(&now);
    uint8_t r[appl_rec::size];
    std::memset(r, 0, sizeof r);
    put_text(r, appl_rec::code_1, "");
    put_text(r, appl_rec::code_2, "");
    std::memcpy(r + appl_rec::ap.off, ap, 3);
    std::memcpy(r + appl_rec::ver.off, ver, 2);
    uint8_t found[appl_rec::size];
    std::memcpy(found, r, sizeof found);
    const bool exists = dd::rd(f.req, found, 1, AF_HOLD) == 1;
    uint8_t* out = exists ? found : r;
    if (!exists)
        put_text(r, appl_rec::date_mask, "");
    put_u32(out, appl_rec::created, now.day);
    put_u32(out, appl_rec::created_hund, now.hund);
    if ((exists ? dd::rewr(f.req, out) : dd::wr(f.req, out)) != 1)
        os_report(MODULE, __LINE__, "APPL write failed %u", f.req->status);
    FM_CLOSE(f.req, 0);
}

namespace {

// The in-memory dictionaries of the old and the new layout.
bool bld_dicts(const db_dict& old, const db_dict& nw) {
    const uint32_t scope = com->proc_scope;
    for (const char* ap : {"0DO", "0DN"}) {
        const db_dict& d = ap[2] == 'O' ? old : nw;
        arb* fi = memory_design(INIT_DFI_FDB, ap, scope, "Memory element file create");
        arb* el = memory_design(INIT_DELEM_FDB, ap, scope, "Memory element file create");
        arb* in = memory_design(INIT_DINIT_FDB, ap, scope, "Memory Initial File Create");
        arb* tk = memory_design(INIT_DTOKEN_FDB, ap, scope, "Memory token file create");
        if (fi == nullptr || el == nullptr || in == nullptr || tk == nullptr)
            return false;
        std::vector<uint8_t> f = d.file;
        std::vector<gen_rec> elems = d.elems;
        if (ap[2] == 'O') {
            std::memset(f.data() + 172, 0, 4);
        } else {
            f[15] = f[16] = 255;
            // The elements belong to the new layout's file number.
            for (gen_rec& e : elems)
                put_u32(e.data(), delem::owner, get_u32(f.data(), dfile::number));
        }
        if (dd::wr(fi, f.data(), static_cast<uint16_t>(f.size())) != 1 || !put_all(el, elems) || !put_all(in, d.inits)) {
            os_report(MODULE, __LINE__, ap[2] == 'O' ? "ELEMENT file write " : "FILE file read");
            return false;
        }
    }
    return true;
}

uint32_t run_restruct(pcb* p, const uint8_t* ident, const db_dict& old, const db_dict& nw) {
    const uint32_t scope = com->subproc_scope != 0 ? com->subproc_scope : com->sess_scope;
    arb* prm = memory_design([](fdb* f, fdb_keys*, const char* ap, const char* v) { INIT_DPARM_FDB(f, ap, v); }, "0DN",
                             scope, "Memory param file create");
    arb* prc = memory_design(INIT_DPROC_FDB, "0DN", scope, "Memory process file create ");
    arb* frm = memory_design(INIT_DFRAME_FDB, "0DN", scope, "Memory process file create ");
    arb* stm = memory_design(INIT_DSTMT_FDB, "0DN", scope, "Memory statement file create ");
    if (prm == nullptr || prc == nullptr || frm == nullptr || stm == nullptr)
        return DB_FAILED;
    const bool written = put_all(prm, {db_gen_param()}) && put_all(prc, {db_gen_process(ident)}) &&
                         put_all(frm, {db_gen_frame()}) &&
                         put_all(stm, db_gen_restruct_stmts(ident, old, nw, db_trap_wanted()));
    // The new file of the run: the compiled layout under the new identity.
    // What a stopped run left of it goes first, or the CREATE of the run
    // would take it up again.
    uint8_t nident[FDB_IDENT_LEN];
    new_ident(ident, nident);
    fdb nfd = fm_fdb_template;
    if (mu_bld_native_fdb(&nfd, ident, 1, 0, 0) != 1)
        return DB_NOT_COMPILED;
    fdb_set_ident(&nfd, nident);
    drop_new(&nfd);
    db_drop_copy(ident);
    sysdir_mark mark;
    uint32_t status = DB_FAILED;
    if (written) {
        // No status and no message number of an earlier run stays.
        const uint32_t none = 0;
        entry_set_status(DB_FAILED, &none);
        mark.mark(ident);
        uint8_t inv[INVOC_SIZE];
        std::memcpy(inv, pi_invoc, sizeof inv);
        std::memcpy(inv + invoc_rec::ap, "0DN", 3);
        std::memcpy(inv + invoc_rec::ver, "00", 2);
        inv[invoc_rec::ptype] = 4;
        put_text(inv, invoc_rec::name, 30, DB_PROC_NAME);
        inv[invoc_rec::inv_type] = 2;
        put_u32(inv, invoc_rec::parent, p != nullptr ? pi_pcb_handle(p) : 0);
        put_u32(inv, invoc_rec::status, 0);
        // The engine's current database, application and version (the
        // status line's) become the running process's, and the data area
        // of the generated one names no database (three NUL bytes): they
        // go back to what the run found, or the session's next
        // restructure would make its new file in that database, which has
        // no DATABASE record.
        char cur_db[sizeof com->cur_db], cur_ap[sizeof com->cur_ap], cur_ver[sizeof com->cur_ver];
        std::memcpy(cur_db, com->cur_db, sizeof cur_db);
        std::memcpy(cur_ap, com->cur_ap, sizeof cur_ap);
        std::memcpy(cur_ver, com->cur_ver, sizeof cur_ver);
        os_trap(5, pi_exec_trap, inv, nullptr);
        std::memcpy(com->cur_db, cur_db, sizeof cur_db);
        std::memcpy(com->cur_ap, cur_ap, sizeof cur_ap);
        std::memcpy(com->cur_ver, cur_ver, sizeof cur_ver);
        const uint32_t end = get_u32(inv, invoc_rec::status);
        uint8_t r[ENTRY_SIZE];
        status = entry_read(r) ? get_u32(r, ENTRY_STAT1) : DB_FAILED;
        if (end == 4)
            status = 104250;
        else if (end == 37) {
            ss_reset_sig_handler();
            status = DB_FAILED;
        } else if (end != 2)
            status = DB_FAILED;
        entry_set_status(status);
    }
    // The new file takes the old one's place only after a run that wrote
    // every record; otherwise it goes.
    if (status == DB_DONE && !db_commit_copy(ident, &nfd, nw)) {
        status = DB_FAILED;
        entry_set_status(status);
    }
    if (status != DB_DONE)
        drop_new(&nfd);
    mark.restore();
    if (FM_CLOSE(prm, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dparm");
    if (FM_CLOSE(prc, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dproc");
    if (FM_CLOSE(frm, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dfrm");
    if (FM_CLOSE(stm, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dstmt");
    return status;
}

}  // namespace

uint32_t db_restruct(pcb* p, uint8_t* ident, arb* msg1, arb* msg2, arb* diffs) {
    std::memset(ident, 0, 4);
    db_msg_start(ident, msg1);
    char ap[4], ver[3];
    db_dict_names(ident, ap, ver);
    struct check {
        void (*init)(fdb*, fdb_keys*, const char*, const char*);
        uint32_t result;
    } checks[] = {{INIT_DFI_FDB, 104070}, {INIT_DELEM_FDB, 104050}, {INIT_DINIT_FDB, 104100},
                  {INIT_DBITMAP_FDB, 104000}};
    for (const check& c : checks) {
        uint32_t st = 0;
        if (!can_open(c.init, ap, ver, &st)) {
            db_err(st, ident, msg1, msg2);
            return c.result;
        }
    }
    // What runs killed in engines that are gone left of their new files
    // goes, whatever this run then finds to do.
    {
        uint8_t nident[FDB_IDENT_LEN];
        new_ident(ident, nident);
        fdb nfd = fm_fdb_template;
        fdb_set_ident(&nfd, nident);
        drop_dead_runs(&nfd);
    }
    // A copy that a stopped run finished is moved into place first: a run
    // stopped inside the move may have left the file without its old
    // structure file, so nothing that needs that file may come before.
    if (const uint32_t finished = db_finish_copy(ident); finished != 0) {
        entry_set_status(finished);
        if (finished != DB_DONE)
            db_err(finished, ident, msg1, msg2);
        cv_reset_token();
        return finished;
    }
    db_dict nw, old;
    uint32_t status = 0;
    if (!db_read_dict(ident, nw, &status))
        return status;
    if (!db_read_struct(ident, old, &status)) {
        db_err(status, ident, msg1, msg2);
        return status;
    }
    bool ran = false;  // the generated process ran: ENTRY holds its counts
    uint32_t result = db_compare(ident, nw, old, msg1, msg2, diffs);
    if (result != DB_CHANGED)
        return result;
    pl_release_all();
    // The file's own file system first: a driver that can change the file
    // in place needs no copy.
    fdb data = fm_fdb_template;
    if (diffs != nullptr && mu_bld_native_fdb(&data, ident, 2, 0, 0) == 1 && fm_restruct(&data, diffs) == 1) {
        result = db_record_layout(ident, nw) ? DB_DONE : DB_FAILED;
        entry_set_status(result);
    } else {
        touch_appl("0DN", "00");
        touch_appl("0DO", "00");
        db_tmp_numbers(ident, nw);
        ran = bld_dicts(old, nw) && db_copy_tokens(ident);
        result = ran ? run_restruct(p, ident, old, nw) : DB_FAILED;
    }
    uint8_t r[ENTRY_SIZE];
    const uint32_t number = entry_read(r) ? get_u32(r, ENTRY_STAT2) : 0;
    if (result != DB_DONE) {
        db_err(number != 0x20202020 && number != 0 ? number : result, ident, msg1, msg2);
    } else if (ran && number != 0x20202020) {
        // A run that carried every record counts in the message number the
        // values that did not fit their new form and took their initial
        // value instead: one message for each.
        for (uint32_t i = 0; i < number; ++i)
            db_err(DB_VALUE_RESET, ident, msg1, msg2);
    }
    cv_reset_token();
    return result;
}

int db_restruct_by_name(pcb* p, uint8_t* ident, const uint8_t* msg1, const uint8_t* msg2, arb* diffs) {
    (void)msg1, (void)msg2;
    if (ident == nullptr)
        return 0;
    char ap[4], ver[3];
    db_dict_names(ident, ap, ver);
    arb* m1 = dd_msg_file(ap, ver, 1);
    arb* m2 = dd_msg_file(ap, ver, 2);
    if (m1 == nullptr || m2 == nullptr)
        return 0;
    return static_cast<int>(db_restruct(p, ident, m1, m2, diffs));
}

namespace {

// The caller's current database (for a design file of "0AD" its current
// source application and version) while a verify runs: the run takes the
// identity's, and the caller gets its own back afterwards.  A detached
// process starts in the session's current database, so that one is taken
// over the same way.
class vfy_db {
public:
    vfy_db(pcb* p, const uint8_t* ident) {
        if (std::memcmp(ident + dident::ap, "0AD", 3) == 0) {
            take(pdf_area(p, pdf::IDENT), pdf::id_design_ap, ident + dident::src_ap);
            take(pdf_area(p, pdf::IDENT), pdf::id_design_ver, ident + dident::src_ver);
        } else {
            take(pdf_area(p, pdf::SESSION), pdf::cur_db, ident + dident::db);
            take(reinterpret_cast<uint8_t*>(com->cur_db), Field{0, 3}, ident + dident::db);
        }
    }
    ~vfy_db() {
        for (std::size_t i = n_; i-- > 0;)
            std::memcpy(saved_[i].at, saved_[i].old, saved_[i].len);
    }
    vfy_db(const vfy_db&) = delete;
    vfy_db& operator=(const vfy_db&) = delete;

private:
    void take(uint8_t* area, Field f, const uint8_t* value) {
        if (area == nullptr || n_ == 4)
            return;
        uint8_t* at = area + f.off;
        saved_[n_].at = at;
        saved_[n_].len = f.len;
        std::memcpy(saved_[n_].old, at, f.len);
        ++n_;
        std::memcpy(at, value, f.len);
    }
    struct slot {
        uint8_t* at;
        std::size_t len;
        uint8_t old[3];
    } saved_[4] = {};
    std::size_t n_ = 0;
};

}  // namespace

uint32_t db_vfy(pcb* p, const uint8_t* ident, const char* check_files, const char* check_blank) {
    char ver[3];
    std::memcpy(ver, ident + dident::ver, 2);
    ver[2] = 0;
    touch_appl("0DN", ver);
    const uint32_t sub = com->subproc_scope != 0 ? com->subproc_scope : com->sess_scope;
    const uint32_t proc = com->proc_scope != 0 ? com->proc_scope : com->sess_scope;
    auto mem = [&](void (*init)(fdb*, fdb_keys*, const char*, const char*), uint32_t scope, const char* what) {
        fdb f;
        fdb_keys k;
        init(&f, &k, "0DN", ver);
        f.kind = FDB_KIND_MEMORY;
        if (FM_OPEN(&f, scope, OF_NO_SYSDIR, 15, 15) == 1) {
            fm_del_all(f.req);
            return f.req;
        }
        init(&f, &k, "0DN", ver);
        f.kind = FDB_KIND_MEMORY;
        if (FM_CREATE(&f, scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15) != 1) {
            os_report(MODULE, __LINE__, "%s", what);
            return static_cast<arb*>(nullptr);
        }
        return f.req;
    };
    arb* prc = mem(INIT_DPROC_FDB, sub, "Memory process file create ");
    arb* frm = mem(INIT_DFRAME_FDB, sub, "Memory process file create ");
    arb* stm = mem(INIT_DSTMT_FDB, sub, "Memory statement file create ");
    arb* tok = mem(INIT_DTOKEN_FDB, proc, "Memory token file create");
    arb* prm = mem([](fdb* f, fdb_keys*, const char* ap, const char* v) { INIT_DPARM_FDB(f, ap, v); }, proc,
                   "Memory param file create");
    if (prc == nullptr || frm == nullptr || stm == nullptr || tok == nullptr || prm == nullptr)
        return DB_FAILED;
    vorn_time now;
    os_vorn_time(&now);
    db_dict d;
    uint32_t st = 0;
    const bool files = check_files != nullptr && check_files[0] == '1';
    const bool have = files && db_read_dict(ident, d, &st);
    if (files && !have) {
        // The checks asked for cannot be made without the file's fields.
        os_report(MODULE, __LINE__, "Bad elem attach");
        return DB_FAILED;
    }
    if (!put_all(prc, {db_gen_vfy_process(ident, now)}))
        os_report(MODULE, __LINE__, "Process file write ");
    if (!put_all(frm, {db_gen_frame()}))
        os_report(MODULE, __LINE__, "Frame file write");
    if (!put_all(prm, {db_gen_param()}))
        os_report(MODULE, __LINE__, "Param file write");
    put_all(stm, db_gen_vfy_stmts(ident, have ? &d : nullptr, check_blank != nullptr ? check_blank[0] : '0',
                                  db_trap_wanted()));
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, sizeof inv);
    std::memcpy(inv + invoc_rec::ap, "0DN", 3);
    std::memcpy(inv + invoc_rec::ver, ver, 2);
    inv[invoc_rec::ptype] = 4;
    put_text(inv, invoc_rec::name, 30, DB_PROC_NAME);
    inv[invoc_rec::inv_type] = 2;
    put_u32(inv, invoc_rec::parent, p != nullptr ? pi_pcb_handle(p) : 0);
    put_u32(inv, invoc_rec::status, 0);
    entry_set_status(0xFFFFFFFF);
    uint32_t end = 0;
    {
        const vfy_db in_ident_db(p, ident);
        os_trap(5, pi_exec_trap, inv, nullptr);
        end = get_u32(inv, invoc_rec::status);
    }
    uint8_t r[ENTRY_SIZE];
    if (!entry_read(r))
        os_report(MODULE, __LINE__, "Can't read ENTRY");
    uint32_t status = get_u32(r, ENTRY_STAT1);
    if (end == 4)
        status = 104250;
    else if (end == 37) {
        ss_reset_sig_handler();
        status = DB_FAILED;
    } else if (end != 2)
        status = DB_FAILED;
    if (FM_CLOSE(prc, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dproc");
    if (FM_CLOSE(frm, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dfrm");
    if (FM_CLOSE(stm, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dstmt");
    if (FM_CLOSE(prm, 1536) != 1)
        os_report(MODULE, __LINE__, "can't clear dparm");
    return status == 0xFFFFFFFF ? 0 : status;
}

int db_vfy_by_name(pcb* p, uint8_t* ident, const uint8_t* check_files, const uint8_t* check_blank) {
    if (ident == nullptr)
        return 0;
    return static_cast<int>(db_vfy(p, ident, reinterpret_cast<const char*>(check_files),
                                   reinterpret_cast<const char*>(check_blank)));
}
