// Readers of dictionary and system records, with their one-record caches;
// the attribute files; the display-characteristic defaults; and the
// descriptors of the invocation module's work files.
//
// Each reader keeps the key and the record of its last look-up in a buffer
// of its own and answers a repeated key from there.  The caches never go
// stale by themselves: a record changed on disk is seen once another key was
// asked for in between (the APPL, DATABASE, DBXAP, USER, PROFILE and PASSWD
// readers), on every call (PARAM, which is not cached), or never again in
// this run (SYSPARM, kept once found).  pi_dict_reset drops them all, for a
// new installation in the same process (the tests).
//
// A file that cannot be opened is a miss; a file that cannot be closed
// again is reported through checkstat, since it stays open at the caller's
// level otherwise.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"

namespace {
// This text goes with the line number into the checkstat and os_report calls below, so it is what
// a reader of those messages sees as the module.
const char* const MODULE = "PIEXEC.C";

// ---------------------------------------------------------------------------
// Descriptors.
// ---------------------------------------------------------------------------

struct desc_row {
    // The length must cover the last byte that the key fields reach, since the same number is
    // given to the key parser and to INIT_FDB.
    uint16_t rec_len;
    std::string_view keys;  // key text, "number[ d]:" headers (files/macros.h)
};

// Each field reads number:offset:length:type. In PIPC, "3:7:2:a" is field 3 at offset 7, 2 bytes
// long, directly after field 2, which takes bytes 4 to 6.
constexpr desc_row PIPC{796, "0: 1:0:4:b 2:4:3:a 3:7:2:a 4:9:1:b 5:10:30:a 6:148:2:b 7:150:1:b"};
// Key 1 reuses field 6 (offset 39, 3 bytes), which is also the last part of key 0. Its "d" is the
// duplicates letter that parsed() asks the parser to accept.
constexpr desc_row HOOK{hook_rec::size, "0: 1:0:3:a 2:3:2:a 3:5:1:b 4:6:30:a 5:36:3:a 6:39:3:a; 1 d: 6:39:3:a"};
constexpr desc_row PIPR{pipr_rec::size, "0: 1:0:3:a 2:3:2:a 3:5:3:a; 1: 4:8:4:b"};
constexpr desc_row PISA{pisa_rec::size, "0: 1:0:4:b 2:8:3:a 3:11:2:a"};
constexpr desc_row ATRIB{atrib_rec::size, "0: 1:0:8:a 2:8:128:a 3:136:14:a"};

// Parsing is constexpr, so a key text is taken apart while compiling and costs nothing when a file
// is described at run time.
constexpr key_text::keys parsed(const desc_row& r) {
    return key_text::parse(r.keys, r.rec_len, key_text::header::dups_letter);
}
constexpr key_text::keys PIPC_KEYS = parsed(PIPC), HOOK_KEYS = parsed(HOOK), PIPR_KEYS = parsed(PIPR),
                         PISA_KEYS = parsed(PISA), ATRIB_KEYS = parsed(ATRIB);
// A mistake in one of the key texts stops the build here instead of showing up as a failing file
// open.
static_assert(PIPC_KEYS.ok && HOOK_KEYS.ok && PIPR_KEYS.ok && PISA_KEYS.ok && ATRIB_KEYS.ok,
              "a key text of the invocation module's files is malformed");
// PIPC gives its length as a number, unlike the other rows, so this ties it to the record layout.
// A change of pcb_rec must change both.
static_assert(PIPC.rec_len == pcb_rec::size);

// Common part of the memory and disk descriptors: the parsed keys are built into the caller's `k`,
// and the result goes into the fdb along with the key count. Path and identity are left to the
// caller.
void keyed_fdb(fdb* f, fdb_keys* k, uint8_t kind, const desc_row& r, const key_text::keys& p) {
    INIT_FDB(f, kind, r.rec_len, 0, key_text::build(p, k), p.count);
}

// A work file lives in memory and gets a unique path made from "PI" and the two-letter kind, so
// that two of them do not meet under one name.
void work_fdb(fdb* f, fdb_keys* k, const desc_row& r, const key_text::keys& p, const char* kind2) {
    keyed_fdb(f, k, FDB_KIND_MEMORY, r, p);
    INIT_UNIQUE_PATH(f, "PI", kind2, 1);
}
}  // namespace

void INIT_PIPC_FDB(fdb* f, fdb_keys* k) { work_fdb(f, k, PIPC, PIPC_KEYS, "PC"); }
void INIT_PIHK_FDB(fdb* f, fdb_keys* k) { work_fdb(f, k, HOOK, HOOK_KEYS, "HK"); }
void INIT_PIPR_FDB(fdb* f, fdb_keys* k) { work_fdb(f, k, PIPR, PIPR_KEYS, "PR"); }
void INIT_PISA_FDB(fdb* f, fdb_keys* k) { work_fdb(f, k, PISA, PISA_KEYS, "SA"); }

// Uses the same row as the memory file of INIT_PIHK_FDB, so records of the two have one layout and
// the same keys. Changing HOOK changes both.
void INIT_DHOOK_FDB(fdb* f, fdb_keys* k) {
    keyed_fdb(f, k, FDB_KIND_DISK, HOOK, HOOK_KEYS);
    INIT_SA_PATH(f, "HOOK    ", 1);
}

// The system attribute file; pi_open_atrib gives it the identity of the
// file it opens.
void INIT_DATRIB_FDB(fdb* f, fdb_keys* k) {
    keyed_fdb(f, k, FDB_KIND_DISK, ATRIB, ATRIB_KEYS);
    INIT_SA_PATH(f, "ATRIBUTE", 1);
}

// The parameter file has no keys: it is a single-record file, which is why pi_get_dparm reads it
// through read_single by record number and not by key.
void INIT_DPARM_FDB(fdb* f, const char* ap, const char* ver) {
    INIT_FDB(f, FDB_KIND_DISK, param_rec::size, 0, nullptr, 0);
    f->org = FDB_ORG_SINGLE;
    INIT_SRC_PATH(f, ap, ver, "PARAM   ", 1);
}

// ---------------------------------------------------------------------------
// Record readers.
// ---------------------------------------------------------------------------

namespace {

// Counts the reads tried by read_by_key and read_single, whether they find a record or not. Direct
// fm_read calls, such as those on the PI/PR file, are not counted, and pi_dict_reset leaves the
// count alone.
uint32_t file_reads = 0;

// A null pointer counts as blank, so callers can pass an absent database without a test of their
// own.
bool blank(const char* s, std::size_t n) { return s == nullptr || ut_buflen(s, n) == 0; }

// A one-record cache: the key of the last look-up, whether it found a
// record, and the record.
template <std::size_t KEY, std::size_t SIZE>
struct cache {
    bool valid = false;  // a look-up of `key` was made
    bool found = false;
    char key[KEY] = {};
    uint8_t rec[SIZE] = {};

    // Compares the full KEY bytes without looking for a terminator, so keys have to be fixed-width
    // and padded in the same way on each call.
    bool hit(const char* k) const { return valid && std::memcmp(key, k, KEY) == 0; }
    void clear() { valid = found = false; }
    // Called after `rec` has been filled: it only records which key the buffer now belongs to.
    // With `got` false the key is kept as a known miss and the result is null.
    const uint8_t* note(const char* k, bool got) {
        std::memcpy(key, k, KEY);
        valid = true;
        found = got;
        return got ? rec : nullptr;
    }
};

cache<5, appl_rec::size> dap_cache;
cache<3, db_rec::size> ddb_cache;
cache<6, dbxap_rec::size> dbxap_cache;
cache<3, user_rec::size> dusr_cache;
cache<33, prof_rec::size> prof_cache;  // database, then profile name
// Needed next to `found` because a default profile is also stored as found. Only this flag tells
// "no profile, everything may run" (null) from "default profile, no class granted" (a record).
bool prof_cache_invalid = false;        // the cached profile is the "no profile" default
cache<35, passwd_rec::size> passwd_cache;  // name, kind (2 bytes), database
// The readable password belonging to the identity in passwd_cache, kept so that a repeated key
// does not have to unscramble it again. It is valid only while that cache entry is a found one.
char passwd_clear[UT_PASS_LEN];
bool sysparm_found = false;
uint8_t sysparm_buf[sysparm_rec::size];

using init_fn = void (*)(fdb*, fdb_keys*);

// Opens a file at the current level for reading; null when it cannot be.
arb* open_dict(fdb* f, uint32_t flags = OF_NO_SYSDIR) {
    if (!FM_OPEN(f, com->mark_scope, flags, 1, 15))
        return nullptr;
    return f->req;
}

void close_dict(arb* a, const char* text, int line) {
    if (!FM_CLOSE(a, 0))
        checkstat(a->status, text, MODULE, line);
}

// Reads the record whose key fields the caller put into `rec`, by key
// `key_no`.
bool read_by_key(arb* a, uint8_t key_no, uint8_t* rec) {
    PROTO_FULL(a, key_no, rec);
    a->flags = AF_EXACT;
    ++file_reads;
    return fm_read(a) != 0;
}

// Opens a system file, reads one record by key 0 and closes it again;
// -1 when the file cannot be opened.
int read_sys(init_fn init, uint8_t* rec, const char* close_text, int line) {
    fdb f;
    fdb_keys k;
    init(&f, &k);
    arb* a = open_dict(&f);
    if (a == nullptr)
        return -1;
    bool got = read_by_key(a, 0, rec);
    close_dict(a, close_text, line);
    return got ? 1 : 0;
}

// For files that hold one record and have no key: record number 1 is read straight into `rec`. A
// missing file and a missing record both give false.
bool read_single(fdb* f, uint8_t* rec, const char* close_text, int line) {
    arb* a = open_dict(f);
    if (a == nullptr)
        return false;
    a->rec = rec;
    ++file_reads;
    bool got = FM_READ_RECNO(a, 1) != nullptr;
    close_dict(a, close_text, line);
    return got;
}

}  // namespace

// Comparing this count before and after a look-up shows whether it was answered from a cache.
uint32_t pi_dict_file_reads() { return file_reads; }

void pi_dict_reset() {
    dap_cache.clear();
    ddb_cache.clear();
    dbxap_cache.clear();
    dusr_cache.clear();
    prof_cache.clear();
    prof_cache_invalid = false;
    passwd_cache.clear();
    sysparm_found = false;
}

// Takes the 3-byte application and 2-byte version, and returns a pointer into the cache, which the
// next look-up of another key overwrites. Misses are not remembered, so asking again for an absent
// application reads the file again.
const uint8_t* pi_get_dap(const char* ap, const char* ver) {
    if (ap == nullptr || ver == nullptr)
        return nullptr;
    char key[5];
    std::memcpy(key, ap, 3);
    std::memcpy(key + 3, ver, 2);
    if (dap_cache.hit(key) && dap_cache.found)
        return dap_cache.rec;
    // The APPL file is normally open already, and its request is shared with other users of `com`;
    // only the buffer is this reader's own.
    arb* a = com->appl_req;
    uint8_t* rec = dap_cache.rec;
    std::memset(rec, ' ', appl_rec::size);
    std::memcpy(rec + appl_rec::ap.off, ap, 3);
    std::memcpy(rec + appl_rec::ver.off, ver, 2);
    if (a == nullptr) {
        // Without the start-up's open APPL file (a tool or a routine run
        // before the file manager's own start), the file is opened for
        // this one read.
        if (read_sys(INIT_DAP_FDB, rec, "appl close failed", __LINE__) != 1) {
            dap_cache.clear();
            return nullptr;
        }
        return dap_cache.note(key, true);
    }
    // The shared request is put back to its former record buffer and key number after the read.
    // Without that, a later user of appl_req would read into this cache.
    uint8_t* saved_rec = a->rec;
    uint8_t saved_key = a->key_no;
    bool got = read_by_key(a, 0, rec);
    a->rec = saved_rec;
    a->key_no = saved_key;
    if (!got) {
        // The buffer was overwritten with the new key before the read, so the entry must be
        // dropped on a miss; otherwise the earlier key would still hit and return a record that is
        // no longer its own.
        dap_cache.clear();
        return nullptr;
    }
    return dap_cache.note(key, true);
}

// A blank or null database is a miss without any file access. Unlike pi_get_dap, a database that
// was looked for and not found is remembered, so repeating the question costs no read.
const uint8_t* pi_get_ddb(const char* db) {
    if (blank(db, 3))
        return nullptr;
    if (ddb_cache.hit(db))
        return ddb_cache.found ? ddb_cache.rec : nullptr;
    std::memset(ddb_cache.rec, ' ', db_rec::size);
    std::memcpy(ddb_cache.rec + db_rec::db.off, db, 3);
    int got = read_sys(INIT_DDB_FDB, ddb_cache.rec, "db close failed", __LINE__);
    if (got < 0)
        return nullptr;
    return ddb_cache.note(db, got == 1);
}

// The cache key is database then application, 3 bytes each. A blank database also empties the
// cache, so the next real look-up goes to the file.
const uint8_t* pi_get_ddbxap(const char* db, const char* ap) {
    if (blank(db, 3) || ap == nullptr) {
        dbxap_cache.clear();
        return nullptr;
    }
    char key[6];
    std::memcpy(key, db, 3);
    std::memcpy(key + 3, ap, 3);
    if (dbxap_cache.hit(key) && dbxap_cache.found)
        return dbxap_cache.rec;
    std::memset(dbxap_cache.rec, ' ', dbxap_rec::size);
    std::memcpy(dbxap_cache.rec + dbxap_rec::db.off, db, 3);
    std::memcpy(dbxap_cache.rec + dbxap_rec::ap.off, ap, 3);
    if (read_sys(INIT_DDBXAP_FDB, dbxap_cache.rec, "ddbxap close failed", __LINE__) != 1) {
        dbxap_cache.clear();
        return nullptr;
    }
    return dbxap_cache.note(key, true);
}

// Reads the file on each call into one static buffer, so a second call, even for another
// application, overwrites the record returned by the first. Copy what has to last.
const uint8_t* pi_get_dparm(const char* ap, const char* ver) {
    static uint8_t rec[param_rec::size];
    if (ap == nullptr || ver == nullptr)
        return nullptr;
    fdb f;
    INIT_DPARM_FDB(&f, ap, ver);
    return read_single(&f, rec, "dparm close failed", __LINE__) ? rec : nullptr;
}

// Only success is kept. While the file or its record is missing, each call tries again, and the
// first call that finds it fixes the answer until pi_dict_reset.
const uint8_t* pi_get_dsysparm() {
    if (sysparm_found)
        return sysparm_buf;
    fdb f;
    fdb_keys k;
    INIT_DSYSPARM_FDB(&f, &k);
    sysparm_found = read_single(&f, sysparm_buf, "sysparm close failed", __LINE__);
    return sysparm_found ? sysparm_buf : nullptr;
}

// `user_id` is a 3-byte field, not a terminated string. The flow is that of pi_get_dap: found
// records are kept, a miss empties the cache.
const uint8_t* pi_get_dusr(const char* user_id) {
    if (user_id == nullptr)
        return nullptr;
    if (dusr_cache.hit(user_id) && dusr_cache.found)
        return dusr_cache.rec;
    std::memset(dusr_cache.rec, ' ', user_rec::size);
    std::memcpy(dusr_cache.rec + user_rec::user_id.off, user_id, 3);
    if (read_sys(INIT_DUSER_FDB, dusr_cache.rec, "dusr close failed", __LINE__) != 1) {
        dusr_cache.clear();
        return nullptr;
    }
    return dusr_cache.note(user_id, true);
}

// `name` and `db` must be full-width fields of the record's lengths, as they are copied without
// looking for an end. All other bytes become zero.
void pi_dflt_prof(uint8_t* prof, const char* name, const char* db) {
    std::memset(prof, 0, prof_rec::size);
    std::memcpy(prof + prof_rec::name.off, name, prof_rec::name.len);
    std::memcpy(prof + prof_rec::db.off, db, prof_rec::db.len);
}

// Security profiles.  Without a USER record of the engine user, or with its
// byte 266 '1', a blank profile name means "no profile": every process may
// run.  Otherwise a profile that is not found is the default profile, which
// grants no class, so that in operational phase 2 every class is refused.
const uint8_t* pi_get_dprof(const char* name, const char* db) {
    // Null or blank arguments are first turned into blank fixed-width fields, so null and blanks
    // make the same cache key.
    char dbk[3], nm[30];
    std::memcpy(dbk, blank(db, 3) ? "   " : db, 3);
    if (name != nullptr)
        std::memcpy(nm, name, 30);
    else
        std::memset(nm, ' ', 30);
    char key[33];
    std::memcpy(key, dbk, 3);
    std::memcpy(key + 3, nm, 30);
    // The test is on prof_cache_invalid and not on `found`: a remembered "no profile" answers
    // null, anything else answers the buffer, which may hold a default profile.
    if (prof_cache.hit(key))
        return prof_cache_invalid ? nullptr : prof_cache.rec;

    // The blank name is let through as "no profile" only under this condition. For another user
    // class a blank name goes on to the file like any other name and ends as the default profile
    // if no record matches.
    const uint8_t* u = com->user_rec;
    if ((u == nullptr || u[user_rec::user_class] == '1') && blank(nm, 30)) {
        pi_dflt_prof(prof_cache.rec, nm, dbk);
        prof_cache_invalid = true;
        prof_cache.note(key, false);
        return nullptr;
    }
    prof_cache_invalid = false;
    fdb f;
    fdb_keys k;
    INIT_DPROFILE_FDB(&f, &k);
    arb* a = open_dict(&f);
    // A profile file that does not open is reported and then treated like a profile that was not
    // found: the caller gets the default profile, and it stays cached for this key.
    if (a == nullptr) {
        checkstat(f.status, "dprof open failed", MODULE, __LINE__);
        pi_dflt_prof(prof_cache.rec, nm, dbk);
        return prof_cache.note(key, true);
    }
    uint8_t* rec = prof_cache.rec;
    std::memset(rec, 0, prof_rec::size);
    std::memcpy(rec + prof_rec::name.off, nm, 30);
    std::memcpy(rec + prof_rec::db.off, dbk, 3);
    bool got = read_by_key(a, 0, rec);
    // A profile for the asked database comes first, then one with a blank database, which serves
    // as the general one. In that second case the returned record has blanks in its database
    // field, while the cache key keeps the database asked for.
    if (!got) {
        std::memcpy(rec + prof_rec::name.off, nm, 30);
        std::memset(rec + prof_rec::db.off, ' ', 3);
        got = read_by_key(a, 0, rec);
    }
    close_dict(a, "dprof close failed", __LINE__);
    if (!got)
        pi_dflt_prof(rec, nm, dbk);
    return prof_cache.note(key, true);
}

// Identities of a user for the files of an FMS group.  Only an active one
// counts: flag '1' and an expiry of -1 or a day not before today.
const uint8_t* pi_get_dpasswd(const char* name, uint16_t kind, const char* db, char* password) {
    char dbk[3];
    std::memcpy(dbk, blank(db, 3) ? "   " : db, 3);
    char key[35];
    std::memcpy(key, name, 30);
    put_u16(key, 30, kind);
    std::memcpy(key + 32, dbk, 3);
    // Misses are remembered here too. A failed open is not: it returns before the cache is
    // touched, so the next call tries the file again.
    if (passwd_cache.hit(key)) {
        if (!passwd_cache.found)
            return nullptr;
        std::memcpy(password, passwd_clear, UT_PASS_LEN);
        return passwd_cache.rec;
    }
    fdb f;
    fdb_keys k;
    INIT_DPASSWD_FDB(&f, &k);
    arb* a = open_dict(&f);
    if (a == nullptr) {
        checkstat(f.status, "Bad Identity file open ", MODULE, __LINE__);
        return nullptr;
    }
    vorn_time now;
    os_vorn_time(&now);
    uint8_t* rec = passwd_cache.rec;
    bool got = false;
    // The asked database is tried before the blank one. An identity that exists but is inactive or
    // expired does not end the search, so the blank-database identity can still be used.
    const char* const tries[] = {dbk, "   "};
    for (const char* d : tries) {
        std::memset(rec, ' ', passwd_rec::size);
        std::memcpy(rec + passwd_rec::group.off, name, 30);
        put_u16(rec, passwd_rec::fms_no, kind);
        std::memcpy(rec + passwd_rec::user_id.off, d, 3);
        if (read_by_key(a, 0, rec)) {
            const int32_t exp = static_cast<int32_t>(get_u32(rec, passwd_rec::expires));
            // With now.day at 100, an expiry of 100 still counts and 99 does not; -1 counts on any
            // day, and other negative values are refused. The sign is tested before the cast,
            // which would otherwise turn -5 into a very large day.
            if (rec[passwd_rec::active] == '1' && (exp == -1 || (exp >= 0 && static_cast<uint32_t>(exp) >= now.day))) {
                got = true;
                break;
            }
        }
        // When the asked database is itself blank, both tries would be the same read, so the
        // second is skipped.
        if (std::memcmp(dbk, "   ", 3) == 0)
            break;
    }
    close_dict(a, "Identity close failed", __LINE__);
    if (!got)
        return passwd_cache.note(key, false);
    std::memset(passwd_clear, ' ', UT_PASS_LEN);
    // The three bytes from the record that matched go into the unscrambling, and after the second
    // try these are blanks and not the caller's database. Using `dbk` here would give a wrong
    // password for a general identity.
    ut_unscramble_pass(passwd_clear, UT_PASS_LEN, reinterpret_cast<const char*>(rec + passwd_rec::user_id.off),
                       rec + passwd_rec::password.off, passwd_rec::password.len);
    std::memcpy(password, passwd_clear, UT_PASS_LEN);
    return passwd_cache.note(key, true);
}

// ---------------------------------------------------------------------------
// Attributes.
// ---------------------------------------------------------------------------

namespace {
arb* pipr_req = nullptr;
arb* sys_atrib = nullptr;   // the system attribute file, once opened
bool sys_atrib_tried = false;
// A closed file leaves a null in its place and the entry is not erased, since erasing would shift
// the numbers held in other PI/PR records.
std::vector<arb*> atrib_handles;  // handles of the PI/PR records: index + 1

// A PI/PR record stores a 4-byte number in place of a pointer. The first file gets 1, found again
// at index 0, so that 0 can mean no file.
uint32_t atrib_handle(arb* a) {
    atrib_handles.push_back(a);
    return static_cast<uint32_t>(atrib_handles.size());
}
arb* atrib_of(uint32_t h) { return h == 0 || h > atrib_handles.size() ? nullptr : atrib_handles[h - 1]; }

// Builds a blank-padded key: `type` and `name` are copied at full field width, and the object key
// is cut at the field's length. A 5-byte key is thus followed by blanks, which is how look-ups and
// writes come to agree.
void atrib_key(uint8_t* rec, const char* type, const char* key, std::size_t key_len, const char* name) {
    std::memset(rec, ' ', atrib_rec::size);
    std::memcpy(rec + atrib_rec::obj_type.off, type, atrib_rec::obj_type.len);
    std::memcpy(rec + atrib_rec::obj_key.off, key, key_len < atrib_rec::obj_key.len ? key_len : atrib_rec::obj_key.len);
    std::memcpy(rec + atrib_rec::name.off, name, atrib_rec::name.len);
}
}  // namespace

arb* pi_pipr_req() { return pipr_req; }

// Handle numbers start again from 1 with a new PI/PR file, because the old numbers mean nothing to
// it. The system attribute file is looked up afresh as well. No file is closed here.
void pi_set_pipr(arb* a) {
    pipr_req = a;
    atrib_handles.clear();
    sys_atrib = nullptr;
    sys_atrib_tried = false;
}

// Looks first in the PI/PR file for an attribute file already open for this application, version
// and database, and opens and registers one only if there is none. Without a PI/PR file nothing is
// registered, so each call opens the file itself.
arb* pi_open_atrib(const char* ap, const char* ver, const char* db, uint32_t scope) {
    char dbk[3];
    std::memcpy(dbk, blank(db, 3) ? "   " : db, 3);
    uint8_t pr[pipr_rec::size] = {};
    std::memcpy(pr + pipr_rec::ap.off, ap, 3);
    std::memcpy(pr + pipr_rec::ver.off, ver, 2);
    std::memcpy(pr + pipr_rec::db.off, dbk, 3);
    if (pipr_req != nullptr) {
        PROTO_FULL(pipr_req, 0, pr);
        pipr_req->flags = AF_EXACT;
        if (fm_read(pipr_req))
            return atrib_of(get_u32(pr, pipr_rec::handle));
    }
    fdb f;
    fdb_keys k;
    INIT_DATRIB_FDB(&f, &k);
    uint32_t flags = OF_NO_SYSDIR;
    // Three sources: application "0SA" means the system file, a blank database the application's
    // own source files, and any other database a file identified by database and application.
    if (std::memcmp(ap, "0SA", 3) == 0) {
        // the system attribute file, as initialised
    } else if (blank(db, 3)) {
        INIT_SRC_PATH(&f, ap, ver, "ATRIBUTE", 1);
    } else {
        INIT_FILE_ID(&f, dbk, ap, "  ", "ATRIBUTE", 1);
        flags = 0;
    }
    // Opened at no scope of its own, so the file stays open for later
    // look-ups.
    if (!FM_OPEN(&f, 0, flags, 15, 15))
        return nullptr;
    if (pipr_req != nullptr) {
        // The caller's scope is stored, not the scope of the open. pi_atrib_clr_scope compares it
        // with the ending level to decide when to close the file.
        put_u32(pr, pipr_rec::scope, scope);
        put_u32(pr, pipr_rec::handle, atrib_handle(f.req));
        PROTO_FULL(pipr_req, 0, pr);
        pipr_req->flags = 0;
        fm_write(pipr_req);
    }
    return f.req;
}

int pi_get_atrib_val(arb* a, const char* type, const char* key, std::size_t key_len, const char* name,
                     char* value) {
    // The value is blanked before anything can fail, so the caller has a usable blank value even
    // when the result is 0.
    std::memset(value, ' ', atrib_rec::value.len);
    if (a == nullptr)
        return 0;
    uint8_t rec[atrib_rec::size];
    atrib_key(rec, type, key, key_len, name);
    if (!read_by_key(a, 0, rec))
        return 0;
    std::memcpy(value, rec + atrib_rec::value.off, atrib_rec::value.len);
    return 1;
}

int pi_del_atrib(arb* a, const char* type, const char* key, std::size_t key_len, const char* name) {
    if (a == nullptr)
        return 0;
    uint8_t rec[atrib_rec::size];
    atrib_key(rec, type, key, key_len, name);
    PROTO_FULL(a, 0, rec);
    // The record is read with a hold first because fm_del works on the record the request has just
    // read.
    a->flags = AF_EXACT | AF_HOLD;
    if (!fm_read(a))
        return a->status == FM_ST_NO_KEY ? 1 : 0;
    return fm_del(a);
}

int pi_put_atrib(arb* a, const char* type, const char* key, std::size_t key_len, const char* name,
                 const char* value) {
    if (a == nullptr)
        return 0;
    // A blank value is not stored: putting blanks removes the attribute. This fits
    // pi_get_atrib_val, which returns blanks for a missing one.
    if (ut_is_all(value, ' ', atrib_rec::value.len))
        return pi_del_atrib(a, type, key, key_len, name);
    uint8_t rec[atrib_rec::size];
    atrib_key(rec, type, key, key_len, name);
    PROTO_FULL(a, 0, rec);
    a->flags = AF_EXACT | AF_HOLD;
    // The read decides between rewrite and write. When it finds the record, it also brings in the
    // stored bytes, so that only the value changes in the rewrite.
    const bool found = fm_read(a) != 0;
    std::memcpy(rec + atrib_rec::value.off, value, atrib_rec::value.len);
    a->rec = rec;
    a->flags = 0;
    return found ? fm_rewrite(a) : fm_write(a);
}

// Moves attributes from one object key to another, beginning at `name` and going on through the
// following records while type and old key still match. Names that sort before `name` keep the old
// key. Having nothing to rename is a success.
int pi_ren_atrib(arb* a, const char* type, const char* new_key, std::size_t key_len, const char* name,
                 const char* old_key) {
    if (a == nullptr)
        return 0;
    const std::size_t n = key_len < atrib_rec::obj_key.len ? key_len : atrib_rec::obj_key.len;
    uint8_t rec[atrib_rec::size];
    atrib_key(rec, type, old_key, key_len, name);
    PROTO_FULL(a, 0, rec);
    a->flags = AF_EXACT;
    if (!fm_start(a))
        return a->status == FM_ST_NO_RECORD || a->status == FM_ST_NO_KEY ? 1 : 0;
    for (;;) {
        a->rec = rec;
        a->flags = AF_HOLD;
        if (!fm_rdnxt(a))
            return 1;
        // Only the first n bytes are compared and replaced. With a key_len of 3, "ABC" becomes
        // "XYZ" and whatever follows in the stored key stays.
        if (std::memcmp(rec + atrib_rec::obj_type.off, type, atrib_rec::obj_type.len) != 0 ||
            std::memcmp(rec + atrib_rec::obj_key.off, old_key, n) != 0) {
            // The record that ends the loop was read with a hold but belongs to another object, so
            // it is let go unchanged.
            fm_release(a);
            return 1;
        }
        std::memcpy(rec + atrib_rec::obj_key.off, new_key, n);
        a->flags = 0;
        if (!fm_rewrite(a))
            return 0;
    }
}

int pi_get_sys_atrib(const char* type, const char* key, std::size_t key_len, const char* name, char* buf,
                     std::size_t len) {
    // One attempt is made and its outcome kept, even a failure; after that, calls give blanks and
    // 0 without trying to open again, until pi_set_pipr or pi_atrib_clr_scope resets the flag.
    if (!sys_atrib_tried) {
        sys_atrib = pi_open_atrib("0SA", "00", "   ", com->sess_scope);
        sys_atrib_tried = true;
    }
    char value[atrib_rec::value.len];
    int found = pi_get_atrib_val(sys_atrib, type, key, key_len, name, value);
    // Copies the shorter of the two lengths: a small `len` cuts the value, and a larger one leaves
    // the rest of `buf` untouched.
    std::memcpy(buf, value, len < sizeof value ? len : sizeof value);
    return found;
}

// ---------------------------------------------------------------------------
// Display characteristics.
// ---------------------------------------------------------------------------

namespace chr_rec {
constexpr std::size_t size = 736;
struct run {
    uint16_t from, to;  // inclusive
    uint8_t value;
};
// The defaults, as runs of one byte value.
constexpr run defaults[] = {
    {72, 101, ' '},  {102, 102, 1},   {103, 135, ' '}, {136, 136, 255}, {137, 454, ' '}, {455, 482, 0},
    {483, 483, 0},   {484, 485, ' '}, {486, 486, 0},   {487, 487, ' '}, {488, 495, 0xFF}, {496, 498, ' '},
    {499, 502, 0},   {503, 514, ' '}, {515, 515, 0},   {516, 525, ' '}, {526, 526, 0},   {527, 527, ' '},
    {528, 531, 0},   {532, 535, ' '}, {536, 540, 0},   {541, 543, ' '}, {544, 544, 0},   {545, 582, ' '},
    {583, 583, 0},   {584, 585, ' '}, {586, 595, 0xFF}, {596, 596, ' '}, {597, 598, 0},  {599, 608, ' '},
    {609, 609, 0},   {610, 611, ' '}, {612, 615, 0},   {616, 618, ' '}, {619, 628, 0},   {629, 695, ' '},
    {696, 727, 0},   {728, 735, ' '},
};
// The merged fields: offset and width.
struct fld {
    uint16_t off, len;
};
// Each entry is merged as a whole. If one byte of the 256 at offset 137 differs from the default,
// all 256 are taken from the source.
constexpr fld merged[] = {
    {136, 1}, {137, 256}, {393, 2}, {395, 60}, {455, 4}, {459, 4}, {463, 4}, {467, 4}, {471, 4}, {475, 4},
    {479, 4}, {483, 1},   {484, 1}, {485, 1},  {486, 1}, {487, 1}, {488, 2}, {490, 2}, {492, 2}, {494, 2},
    {545, 4}, {549, 1},   {550, 30}, {580, 1}, {581, 1}, {582, 1}, {583, 1}, {584, 2}, {586, 2}, {588, 4},
    {592, 4}, {610, 2},   {612, 4}, {616, 1},
};
// Two 8-byte stamps at 712 and 720, each with a 3-byte text, at 728 and 731. A stamp and its text
// are always replaced together.
constexpr std::size_t stamp1 = 712, stamp1_text = 728, stamp2 = 720, stamp2_text = 731;
}  // namespace chr_rec

// Fills bytes 64 to 735: two 32-bit values, then the runs, which follow one another from 72
// without a gap. Bytes 0 to 63 stay as the caller left them.
void pi_dflt_chr(uint8_t* rec) {
    put_u32(rec, 64, 32767);
    put_u32(rec, 68, 32767);
    for (const chr_rec::run& r : chr_rec::defaults)
        std::memset(rec + r.from, r.value, r.to - r.from + 1u);
    // 586 is a 16-bit 65535, 588 and 592 are -1: all ones, as the run gives.
}

// Lays the source over the target: a source field counts as set when it differs from the default,
// and only then replaces the target's. A source therefore cannot put a field back to its default
// value.
void pi_merge_chr(uint8_t* target, const uint8_t* source) {
    if (target == nullptr || source == nullptr)
        return;
    uint8_t dflt[chr_rec::size];
    pi_dflt_chr(dflt);
    auto copy_if_set = [&](std::size_t off, std::size_t len) {
        if (std::memcmp(source + off, dflt + off, len) != 0)
            std::memcpy(target + off, source + off, len);
    };
    for (const chr_rec::fld& f : chr_rec::merged)
        copy_if_set(f.off, f.len);
    // Here and in the loop for 596 to 609 each byte is a field of its own, so neighbouring bytes
    // can end up coming from different records.
    for (std::size_t off = 496; off <= 544; ++off)
        copy_if_set(off, 1);
    for (std::size_t off = 596; off <= 609; ++off)
        copy_if_set(off, 1);
    // Keeps the later of two stamps, comparing the first word and then the second. A target of
    // (100, 50) gives way to a source of (100, 60), but equal stamps keep the target. A source
    // whose first word is 0 is ignored.
    auto stamp = [&](std::size_t at, std::size_t text) {
        const uint32_t s1 = get_u32(source, at), s2 = get_u32(source, at + 4);
        if (s1 == 0)
            return;
        const uint32_t t1 = get_u32(target, at), t2 = get_u32(target, at + 4);
        if (t1 == 0 || t1 < s1 || (t1 == s1 && t2 < s2)) {
            std::memcpy(target + at, source + at, 8);
            std::memcpy(target + text, source + text, 3);
        }
    };
    stamp(chr_rec::stamp1, chr_rec::stamp1_text);
    stamp(chr_rec::stamp2, chr_rec::stamp2_text);
}

// Builds a 572-byte block: 4 zero bytes, two 8-byte pieces, 64 zero bytes, the record's first 4
// bytes at 84, and bytes 136 to 619 of the record from 88 on.
void pi_copy_chr(uint8_t* out, const uint8_t* rec) {
    put_u32(out, 0, 0);
    std::memcpy(out + 4, rec + 48, 8);
    std::memcpy(out + 12, rec + 64, 8);
    std::memset(out + 20, 0, 64);
    std::memcpy(out + 84, rec, 4);
    std::memcpy(out + 88, rec + 136, 484);
}

// ---------------------------------------------------------------------------
// Resources of a module.
// ---------------------------------------------------------------------------

namespace {
std::string res_text(const uint8_t* rec) {
    // A stored length is believed only from 1 up to the room in the record. Zero or a larger
    // number falls back to the text's length as ut_buflen measures it.
    const uint32_t n = get_u32(rec, res_rec::data_len);
    const std::size_t room = res_rec::size - res_rec::data;
    const std::size_t len = n != 0 && n <= room ? n : ut_buflen(reinterpret_cast<const char*>(rec) + res_rec::data, room);
    return std::string(reinterpret_cast<const char*>(rec) + res_rec::data, len);
}

uint8_t* read_res(const pi_res_ref* ref, const char* who) {
    if (ref == nullptr || ref->module == nullptr)
        return nullptr;
    if (ref->kind != 1) {
        os_report(MODULE, __LINE__, "%s(%d) got bad type", who, ref->kind);
        return nullptr;
    }
    arb* a = ref->module->sub[EMS_RES];
    if (a == nullptr)
        return nullptr;
    // One static buffer serves pi_get_res_info, pi_get_res_rec and pi_get_res, so a record from
    // pi_get_res_rec lasts only until the next call of any of them.
    static uint8_t rec[res_rec::size];
    std::memset(rec, 0, sizeof rec);
    put_u16(rec, res_rec::number, ref->number);
    PROTO_FULL(a, 1, rec);
    a->flags = AF_EXACT;
    return fm_read(a) ? rec : nullptr;
}
}  // namespace

// Kinds 1 to 3 carry their data in the record, kind 4 is resolved from its text, and kinds 5 and 6
// name a file. For files, a null `buf` asks for size and time, which are written into the record,
// and a real `buf` asks for the contents.
int pi_get_res_data(uint8_t* rec, void* buf) {
    const uint8_t kind = rec[res_rec::kind];
    if (kind >= 1 && kind <= 3) {
        uint32_t n = get_u32(rec, res_rec::data_len);
        // The stored length is cut to what the record can hold, so the copy below never runs past
        // its end.
        if (n > res_rec::size - res_rec::data)
            n = res_rec::size - res_rec::data;
        put_u32(rec, res_rec::ret_len, n);
        if (buf != nullptr)
            std::memcpy(buf, rec + res_rec::data, n);
        return 1;
    }
    if (kind == 4)
        return ss_resolve_url(4, res_text(rec).c_str(), nullptr, nullptr, buf);
    if (kind != 5 && kind != 6)
        return 0;
    std::string path = res_text(rec);
    if (kind == 6) {
        const len_buf* dir = fm_bld_fi_path(reinterpret_cast<const char*>(rec + res_rec::ap.off),
                                            reinterpret_cast<const char*>(rec + res_rec::ver.off), 9);
        if (dir == nullptr || dir->text == nullptr)
            return 0;
        std::string d(dir->text, strnlen(dir->text, dir->len));
        // Kind 6 is relative to the directory of the record's application and version. A slash is
        // put in only when needed: "a/b" and "c" give "a/b/c", "a/" and "c" give "a/c", and an
        // empty directory leaves "c".
        path = d + (d.empty() || d.back() == '/' ? "" : "/") + path;
    }
    // When reading contents, ret_len is the size to read, so a call with a null `buf` has to come
    // first to set it. pi_get_res does this.
    uint32_t size = get_u32(rec, res_rec::ret_len);
    if (buf != nullptr)
        return ss_resolve_url(kind, path.c_str(), nullptr, &size, buf);
    vorn_time when;
    if (!ss_resolve_url(kind, path.c_str(), &when, &size, nullptr))
        return 0;
    put_u32(rec, res_rec::ret_len, size);
    put_u32(rec, res_rec::mtime, when.day);
    put_u32(rec, res_rec::mtime + 4, when.hund);
    return 1;
}

int pi_get_res_info(const pi_res_ref* ref, uint8_t* out40) {
    uint8_t* rec = read_res(ref, "pi_get_res_info");
    if (rec == nullptr)
        return 0;
    const int ok = pi_get_res_data(rec, nullptr);
    // The first 40 bytes go out even when the result is 0, provided the record was read, so a
    // caller can still see what the resource is.
    std::memcpy(out40, rec, 40);
    return ok;
}

uint8_t* pi_get_res_rec(const pi_res_ref* ref) {
    uint8_t* rec = read_res(ref, "pi_get_res_info");
    if (rec == nullptr)
        return nullptr;
    // The result is ignored on purpose of the return value: the record comes back even when its
    // file cannot be resolved, and null means only that there was no record.
    pi_get_res_data(rec, nullptr);
    return rec;
}

int pi_get_res(const pi_res_ref* ref, void* buf) {
    uint8_t* rec = read_res(ref, "pi_get_res");
    if (rec == nullptr)
        return 0;
    // Kinds 1 to 3 set their length themselves while copying, so only the kinds from 5 up need
    // this first pass.
    if (rec[res_rec::kind] >= 5)
        pi_get_res_data(rec, nullptr);  // the size to read
    return pi_get_res_data(rec, buf);
}

// ---------------------------------------------------------------------------
// Addresses of data elements in a running process.
// ---------------------------------------------------------------------------

// The first data area of the module that holds the element: its
// application, its kind (id / 1000000) and position (id mod 1000000), the
// occurrence, and no alias.  The occurrence is the descriptor's byte 20.
uint8_t* pi_find_addr(pcb* p, const char* ap, uint32_t id, uint8_t occ, uint32_t offset, uint32_t* index_out) {
    if (p == nullptr || p->module == nullptr || p->module->area_desc == nullptr || p->areas == nullptr)
        return nullptr;
    const em* m = p->module;
    for (uint32_t i = 0; i < m->area_count; ++i) {
        const uint8_t* d = m->area_desc + i * 24;
        // An id of 5000012 looks for kind 5 at position 12. The first descriptor that passes all
        // the tests settles the search; if its area has no block, the result is null and later
        // descriptors are not tried.
        if (std::memcmp(d + area_desc::ap.off, ap, 3) != 0 || d[area_desc::kind] != id / 1000000 ||
            get_u32(d, area_desc::slot) != id % 1000000 || d[area_desc::type] != occ ||
            get_u32(d, area_desc::alias) != 0)
            continue;
        const uint32_t index = get_u32(d, area_desc::index);
        if (index > p->area_count || p->areas[index] == nullptr)
            return nullptr;
        if (index_out != nullptr)
            *index_out = index;
        // The offset is simply added, so the caller has to keep it within the area's block.
        // `index_out` is written only when an address is returned.
        return p->areas[index] + offset;
    }
    return nullptr;
}

// The attribute files a level opened leave the properties cache with it:
// each is closed and its PI/PR record deleted.  Files opened at the session
// scope stay for the run.
void pi_atrib_clr_scope(uint32_t level) {
    if (pipr_req == nullptr || level <= 1)
        return;
    struct entry {
        uint8_t rec[pipr_rec::size];
    };
    // Records are collected first and deleted afterwards, because the deletion uses the same
    // request with key 0 and would lose the place of the walk over key 1.
    std::vector<entry> ending;
    uint8_t rec[pipr_rec::size] = {};
    PROTO_FULL(pipr_req, 1, rec);
    pipr_req->flags = AF_FIRST;
    if (!fm_start(pipr_req))
        return;
    for (;;) {
        pipr_req->rec = rec;
        pipr_req->flags = 0;
        if (!fm_rdnxt(pipr_req))
            break;
        // Deeper levels go with the ending one: at level 3, files of scopes 3 and 4 are closed,
        // while those of 1 and 2 stay.
        if (get_u32(rec, pipr_rec::scope) >= level) {
            ending.emplace_back();
            std::memcpy(ending.back().rec, rec, sizeof rec);
        }
    }
    for (entry& e : ending) {
        const uint32_t h = get_u32(e.rec, pipr_rec::handle);
        if (arb* a = atrib_of(h); a != nullptr) {
            // If the system attribute file is among those closed, the remembered pointer must go
            // too, so that pi_get_sys_atrib opens it again and does not use a closed request.
            if (a == sys_atrib) {
                sys_atrib = nullptr;
                sys_atrib_tried = false;
            }
            if (!FM_CLOSE(a, 0))
                checkstat(a->status, "atrib close failed", MODULE, __LINE__);
            atrib_handles[h - 1] = nullptr;
        }
        PROTO_FULL(pipr_req, 0, e.rec);
        pipr_req->flags = AF_EXACT | AF_HOLD;
        if (fm_read(pipr_req))
            fm_del(pipr_req);
    }
}

void pi_register_dict_calls() {
    // The table is filled by position, so the order here must follow the members of
    // dict_read_calls. Calls made through dict_read reach these readers only after this has run.
    dict_read = dict_read_calls{
        /* dap      */ pi_get_dap,
        /* dsysparm */ pi_get_dsysparm,
        /* ddb      */ pi_get_ddb,
        /* dpasswd  */ pi_get_dpasswd,
        /* res_info */ pi_get_res_info,
        /* res_rec  */ pi_get_res_rec,
        /* res      */ pi_get_res,
    };
}
