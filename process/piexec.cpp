// Process invocation: the invocation template, the work files of the
// invocation module, resolving an invocation to a process, families of
// control blocks, hooks, the language and the security-class check.
//
// pi_exec may be re-entered from inside the run it starts (nested
// invocations), so everything it needs after the run lives in its own
// frame.  The resolution record is a global, but it is consumed before the
// run starts.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "files/fmproc.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/handles.h"
#include "foundation/mm.h"
#include "foundation/msgs.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "interp/ii.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pievt.h"
#include "process/pirec.h"
#include "process/pisaa.h"
#include "runproc/iprec.h"
#include "runproc/rp.h"

// The invocation template: pi_init fills it and pi_register_calls gives its address to the file
// manager, so both sides work on the same bytes.
uint8_t pi_invoc[INVOC_SIZE];
uint8_t pi_ipc_flag = 0;
uint8_t pi_access_all = 0;
// Both loading paths go through this pointer: load_module passes 1 as the second argument,
// load_companion passes 0. A replacement has to set the block's module as well as return non-null,
// since load_at_level tests both.
void* (*pi_module_loader)(pcb*, int) = pl_get;

// find_pcb and pi_del_family turn the address of a record they read straight into a pcb pointer,
// which works only while rec is the first member.
static_assert(std::is_standard_layout_v<pcb> && offsetof(pcb, rec) == 0,
              "a PI/PC record read by reference is the control block itself");
// free_pcb hands the memory back without running a destructor, so a member that owns something
// must be released there by hand.
static_assert(std::is_trivially_destructible_v<pcb>);

namespace {
const char* const MODULE = "PIEXEC.C";

// Source of the control blocks that new_pcb makes; they go back through mm_free, never through
// delete.
mm_pool* pi_pool = nullptr;
arb* pipc_req = nullptr;
arb* pihk_req = nullptr;
// Two requests per kind: the one that created the file, and one attached to it. pi_sa_req hands
// out the attached one.
arb* pisa_file[PI_SA_KINDS] = {};
arb* pisa_req[PI_SA_KINDS] = {};
// Number for the next new family. pi_exec puts it back after each run, so numbers used inside a
// run are used again after it.
uint16_t family_counter = 0;
uint8_t res[pcb_rec::size];  // the resolution record

// The nesting of pi_exec calls, and why the outermost one's process did
// not start (the process itself: outer_pcb), with the lines that say so.
int exec_depth = 0;
uint32_t start_failure = 0;
// Held for comparison by address only (pi_is_start_proc) and never dereferenced here; the next
// outermost pi_exec resets it.
const pcb* outer_pcb = nullptr;
std::vector<pi_why> start_why;
// Why the last resolution failed: what was asked for, then the reason.
std::vector<pi_why> unresolved_why;
// The constructor counts before outermost() can be asked, so the outermost call sees a depth of 1.
// Copying is deleted because a copy would be counted down without having been counted up.
struct exec_nesting {
    exec_nesting() { ++exec_depth; }
    ~exec_nesting() { --exec_depth; }
    exec_nesting(const exec_nesting&) = delete;
    exec_nesting& operator=(const exec_nesting&) = delete;
    bool outermost() const { return exec_depth == 1; }
};

// The language attributes, each read once per run or per key.
struct lang_cache {
    bool user_read = false, sys_read = false;
    char user[3], sys[3];
    // The two keyed entries remember one key each: going back and forth between two databases
    // reads the attribute again at every change.
    bool db_valid = false;
    char db_key[3], db[3];
    bool dbxap_valid = false;
    char dbxap_key[6], dbxap[3];
} lang;

constexpr const char BLANK3[] = "   ";
// Null counts as blank, so the result of pdf_field can be tested without a null check first.
bool blank(const char* s, std::size_t n) { return s == nullptr || ut_buflen(s, n) == 0; }
char* chars(uint8_t* p) { return reinterpret_cast<char*>(p); }
const char* chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// The fields have fixed widths of 3, 2, 1 and 30 bytes and no terminator. The name passed in must
// have 30 readable bytes, padded with blanks, because names are compared over their full length.
void set_identity(uint8_t* r, const char* ap, const char* ver, uint8_t ptype, const char* name30) {
    std::memcpy(r + pcb_rec::ap.off, ap, 3);
    std::memcpy(r + pcb_rec::ver.off, ver, 2);
    r[pcb_rec::ptype] = ptype;
    std::memcpy(r + pcb_rec::name.off, name30, 30);
}

// The fallback of pi_resolve_invoc when neither the invoker nor the user record leads to a
// database.
void sys_menu(uint8_t* r) {
    char name[30];
    ut_cpy_fill(name, "VORN MENU", 30);
    set_identity(r, "0LA", "00", PT_MENU, name);
}

// With check set, a failed creation is reported through CHECK_FI; without it the caller just gets
// null and has to cope, as pi_load_hooks does for the hook file.
arb* create_work(void (*init)(fdb*, fdb_keys*), const char* text, bool check) {
    fdb f;
    fdb_keys k;
    init(&f, &k);
    int ok = FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15);
    if (check)
        CHECK_FI(ok, &f, text);
    return ok ? f.req : nullptr;
}

// A shared-area file: records of 16 bytes a slot after a 32-byte head.
void init_saa_fdb(fdb* f, fdb_keys* k) {
    INIT_PISA_FDB(f, k);
    // Set after INIT_PISA_FDB so that these values replace whatever it put there.
    f->rec_len = static_cast<uint16_t>(saa_rec::max_size);
    f->var_len = 1;
}

// The database field of a process's predefined fields, null when it has none.
char* pdf_field(const pcb* p, int entry, Field f) {
    uint8_t* a = pdf_area(p, entry);
    return a == nullptr ? nullptr : chars(a + f.off);
}
}  // namespace

void pi_register_calls() {
    fm_proc.invoc = pi_invoc;
    fm_proc.exec = pi_exec;
    fm_proc.load_file_evt = pl_get_file_evt;
    fm_proc.query_init = pb_init;
    fm_proc.query_open = pb_open;
    fm_proc.query_clr_scope = pb_clr_scope;
    fm_proc.identity = pi_get_dpasswd;
    mm_dump_modules = pl_dump_em;
    fm_evt = pi_file_evt_ops();
}

// The pool and the template come first, then the work files, then the caches, which are emptied so
// that nothing of an earlier run is used. The result is that of pi_load_hooks.
int pi_init() {
    pi_pool = mm_create_pool(" PIPOOL    ", com->sess_scope, 0);

    uint8_t* t = pi_invoc;
    std::memset(t, 0, INVOC_SIZE);
    // A blank application makes pi_resolve_invoc look for the start-up process of the database or
    // the user, so an unchanged template starts that.
    std::memcpy(t + invoc_rec::ap, com->blanks, 3);
    std::memcpy(t + invoc_rec::ver, "00", 2);
    t[invoc_rec::ptype] = PT_MENU;
    std::memcpy(t + invoc_rec::name, com->blanks, 30);
    t[invoc_rec::inv_type] = INV_DETACHED;
    t[invoc_rec::runner] = 0;
    t[invoc_rec::start_mode] = 1;
    t[invoc_rec::cancel_opt] = 1;
    put_blanks(t, invoc_rec::mode_text);
    t[invoc_rec::byte_64] = 255;
    t[invoc_rec::key_no] = 255;
    put_blanks(t, invoc_rec::sel_ap);
    put_blanks(t, invoc_rec::sel_name);
    put_blanks(t, invoc_rec::text_125);
    // The argument stack starts with its bottom entry.
    ii_push_bottom();

    pi_saa_init();
    for (int kind = 0; kind < PI_SA_KINDS; ++kind) {
        pisa_file[kind] = create_work(init_saa_fdb, "pi_init() - bad SAA create", true);
        pisa_req[kind] = pisa_file[kind] != nullptr ? FM_ATTACH(pisa_file[kind], nullptr, com->sess_scope) : nullptr;
    }
    pipc_req = create_work(INIT_PIPC_FDB, "PCB file creation/open failed", true);

    pi_ipc_flag = std::getenv("VORN_184_IPC") != nullptr ? 1 : 0;
    pi_access_all = std::getenv("VORN_ACCESS_ALL_FILES") != nullptr ? 1 : 0;

    pi_set_pipr(create_work(INIT_PIPR_FDB, "Can't create properties cache", true));
    pi_dict_reset();
    lang = lang_cache{};
    family_counter = 0;

    pihk_req = create_work(INIT_PIHK_FDB, nullptr, false);
    return pi_load_hooks(pihk_req);
}

arb* pi_pipc_req() { return pipc_req; }
arb* pi_sa_req(int kind) { return kind < 0 || kind >= PI_SA_KINDS ? nullptr : pisa_req[kind]; }

// ---------------------------------------------------------------------------
// Hooks.
// ---------------------------------------------------------------------------

int pi_load_hooks(arb* hooks) {
    // Without a work file there is nowhere to keep hooks, and the result is 0. pi_find_hook tests
    // for the same null and then finds none.
    if (hooks == nullptr)
        return 0;
    fdb f;
    fdb_keys k;
    INIT_DHOOK_FDB(&f, &k);
    // A hook file that does not open gives 1 and leaves the work file empty, so each later lookup
    // simply misses.
    if (!FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15))
        return 1;
    arb* a = f.req;
    uint8_t rec[hook_rec::size];
    PROTO_FULL(a, 0, rec);
    a->flags = AF_FIRST;
    if (fm_start(a)) {
        for (;;) {
            a->rec = rec;
            a->flags = 0;
            if (!fm_rdnxt(a))
                break;
            if (rec[hook_rec::active] != '1')
                continue;
            const char* uid = chars(rec + hook_rec::user_id.off);
            // A blank user means the hook is for everybody. Hooks of other users are left out
            // here, as pi_find_hook only asks for the current user or a blank one.
            if (!blank(uid, 3) && std::memcmp(uid, com->user_id, 3) != 0)
                continue;
            uint8_t hk[hook_rec::size];
            std::memcpy(hk, rec, hook_rec::loaded);
            // The probe record in pi_find_hook is blank in this position too; keep the two alike.
            hk[hook_rec::loaded] = ' ';
            PROTO_FULL(hooks, 0, hk);
            hooks->flags = 0;
            fm_write(hooks);
        }
    }
    return FM_CLOSE(a, 0);
}

// Replaces the whole identity, version included. The database changes only when the hook names one
// and the caller passed a place for it; the write goes to that place itself, which may be a field
// of the invoker or com->cur_db.
void pi_apply_hook(uint8_t* r, const uint8_t* hook, char* db) {
    set_identity(r, chars(hook + hook_rec::new_ap.off), chars(hook + hook_rec::new_ver.off),
                 hook[hook_rec::new_ptype], chars(hook + hook_rec::new_name.off));
    if (db != nullptr && !blank(chars(hook + hook_rec::new_db.off), 3))
        std::memcpy(db, hook + hook_rec::new_db.off, 3);
}

int pi_find_hook(uint8_t* r, int mode, char* db) {
    // Modes other than 3 look up nothing.
    if (mode != 3 || pihk_req == nullptr)
        return 0;
    const char* dbk = db != nullptr && !blank(db, 3) ? db : BLANK3;
    // Most specific first, and the user outranks the database: a hook for this user in any
    // database beats one for this database and any user. With a blank database the first two tries
    // are the same key, as are the last two.
    const char* tries[4][2] = {{dbk, com->user_id}, {BLANK3, com->user_id}, {dbk, BLANK3}, {BLANK3, BLANK3}};
    uint8_t hk[hook_rec::size];
    for (const auto& t : tries) {
        // Built afresh for each try because hk is both the key and the buffer that receives the
        // record found.
        std::memset(hk, ' ', sizeof hk);
        std::memcpy(hk + hook_rec::ap.off, r + pcb_rec::ap.off, 3);
        std::memcpy(hk + hook_rec::ver.off, r + pcb_rec::ver.off, 2);
        hk[hook_rec::ptype] = r[pcb_rec::ptype];
        std::memcpy(hk + hook_rec::name.off, r + pcb_rec::name.off, 30);
        std::memcpy(hk + hook_rec::db.off, t[0], 3);
        std::memcpy(hk + hook_rec::user_id.off, t[1], 3);
        PROTO_FULL(pihk_req, 0, hk);
        pihk_req->flags = AF_EXACT;
        if (fm_read(pihk_req)) {
            // The first match ends the search and its result is not looked up again, so hooks do
            // not chain.
            pi_apply_hook(r, hk, db);
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Language.
// ---------------------------------------------------------------------------

namespace {
void read_lang(const char* type8, const char* key, std::size_t key_len, char* out) {
    // The name is 11 characters long and filled up to the 14 that the attribute key uses.
    char name[14];
    ut_cpy_fill(name, "DEF LANG ID", 14);
    pi_get_sys_atrib(type8, key, key_len, name, out, 3);
}
}  // namespace

// Chooses the language from the invoker's one-time request or else from the attributes, and stores
// it both in the record and in com->lang. The record must already hold its final application,
// since that is part of the DBXAP key.
void pi_set_lang(uint8_t* r, pcb* parent, const char* db) {
    if (!lang.user_read) {
        std::memset(lang.user, ' ', 3);
        // While no user is known the flag stays false, so the user's language is read at the first
        // call after there is one.
        if (!blank(com->user_id, 3)) {
            read_lang("USER    ", com->user_id, 3, lang.user);
            lang.user_read = true;
        }
    }
    if (!lang.sys_read) {
        read_lang("SYSPARM ", "", 0, lang.sys);
        lang.sys_read = true;
    }
    const bool have_db = !blank(db, 3);
    if (have_db) {
        if (!lang.db_valid || std::memcmp(lang.db_key, db, 3) != 0) {
            std::memcpy(lang.db_key, db, 3);
            read_lang("DATABASE", db, 3, lang.db);
            lang.db_valid = true;
        }
        // The key is the database followed by the application, 3 + 3 characters. A change of
        // either one makes the cached value stale.
        char pair[6];
        std::memcpy(pair, db, 3);
        std::memcpy(pair + 3, r + pcb_rec::ap.off, 3);
        if (!lang.dbxap_valid || std::memcmp(lang.dbxap_key, pair, 6) != 0) {
            std::memcpy(lang.dbxap_key, pair, 6);
            read_lang("DBXAP   ", pair, 6, lang.dbxap);
            lang.dbxap_valid = true;
        }
    }
    char chosen[3];
    std::memset(chosen, ' ', 3);
    char* over = pdf_field(parent, pdf::RUN, pdf::next_lang);
    if (over != nullptr && !blank(over, 3)) {
        std::memcpy(chosen, over, 3);
        // Blanked once taken, so the request covers one invocation and the next goes back to the
        // attributes.
        std::memset(over, ' ', 3);
    } else {
        // The first value that is not blank wins. With a database, a blank user value, a blank
        // DBXAP value and "DEU" for the database give "DEU", and the system value is not looked
        // at. If all are blank the language stays three blanks.
        const char* order_nodb[] = {lang.user, lang.sys};
        const char* order_db[] = {lang.user, lang.dbxap, lang.db, lang.sys};
        const char* const* order = have_db ? order_db : order_nodb;
        const std::size_t n = have_db ? 4 : 2;
        for (std::size_t i = 0; i < n; ++i)
            if (!blank(order[i], 3)) {
                std::memcpy(chosen, order[i], 3);
                break;
            }
    }
    std::memcpy(r + pcb_rec::lang.off, chosen, 3);
    std::memcpy(com->lang, chosen, 3);
}

// ---------------------------------------------------------------------------
// Resolution.
// ---------------------------------------------------------------------------

bool pi_ap_needs_db(const char* ap) { return !IS_BOB_AP(ap) && std::memcmp(ap, "0DN", 3) != 0; }

namespace {
std::string trimmed(const char* p, std::size_t n) { return std::string(p, ut_buflen(p, n)); }

// A resolution that fails: what was asked for, and why it cannot be had.
bool unresolved(std::string asked, pi_why why) {
    // The result is always false, so a failing branch can return this call directly. pi_exec
    // copies the lines into start_why only for the outermost call, because a nested failure would
    // otherwise replace the reason of the start.
    unresolved_why = {{std::move(asked), msg::START_UNRESOLVED}, std::move(why)};
    return false;
}
// Application "ABC" with version "61" gives "ABC 61"; with a blank version it gives "ABC" alone.
std::string start_menu_of(const uint8_t* r) {
    std::string ap = trimmed(chars(r + pcb_rec::ap.off), 3);
    if (const std::string ver = trimmed(chars(r + pcb_rec::ver.off), 2); !ver.empty())
        ap += " " + ver;
    return ap;
}
pi_why no_db(const char* db) { return {"Database " + trimmed(db, 3), msg::DB_NOT_DEFINED}; }
}  // namespace

// Completes r in a fixed order, each step using the one before: database, application, version,
// name, hook, language. True means that r names a process, possibly the system menu; false means
// that unresolved_why says what was missing. It also changes state outside r: it may blank the
// invoker's next_ap and next_lang and set com->cur_db.
bool pi_resolve_invoc(uint8_t* r, const uint8_t* invoc, pcb* parent) {
    bool ap_blank = blank(chars(r + pcb_rec::ap.off), 3);
    bool name_blank = blank(chars(r + pcb_rec::name.off), 30);

    // The database, and where it came from: a hook's database goes back
    // there.
    char* db = nullptr;
    if (parent != nullptr) {
        char* cur = pdf_field(parent, pdf::SESSION, pdf::cur_db);
        // Except for a sub-process, a database that the invoker explicitly asked for goes before
        // its current one.
        if (invoc[invoc_rec::inv_type] != INV_SUBPROCESS) {
            char* req = pdf_field(parent, pdf::DB, pdf::req_db);
            db = req != nullptr && !blank(req, 3) ? req : cur;
        } else {
            db = cur;
        }
        if (ap_blank) {
            char* next = pdf_field(parent, pdf::RUN, pdf::next_ap);
            if (next != nullptr && !blank(next, 3)) {
                std::memcpy(r + pcb_rec::ap.off, next, 3);
                // Taken once, like next_lang. The name is left as it was, so a blank one leads to
                // the start-up menu of this application further down.
                std::memset(next, ' ', 3);
                ap_blank = false;
            }
        }
    } else {
        db = com->cur_db;
    }
    // From here on null is the single sign for having no database.
    if (blank(db, 3))
        db = nullptr;

    const uint8_t* user = com->user_rec;
    // Needing a database and having none, the process gets the user's start database. Without that
    // the system menu is used, and the return skips the hook and the language step.
    if (db == nullptr && (ap_blank || pi_ap_needs_db(chars(r + pcb_rec::ap.off)))) {
        if (user == nullptr || blank(chars(user + user_rec::start_db.off), 3)) {
            sys_menu(r);
            return true;
        }
        std::memcpy(com->cur_db, user + user_rec::start_db.off, 3);
        db = com->cur_db;
    }

    if (ap_blank) {
        // A name without an application means nothing, so it is dropped and the menu step below
        // supplies another.
        name_blank = true;
        if (db != nullptr) {
            const uint8_t* d = pi_get_ddb(db);
            if (d == nullptr)
                return unresolved("The start-up process", no_db(db));
            std::memcpy(r + pcb_rec::ap.off, d + db_rec::ap.off, 3);
            std::memcpy(r + pcb_rec::ver.off, d + db_rec::ver.off, 2);
        } else {
            if (user == nullptr || blank(chars(user + user_rec::start_ap.off), 3)) {
                sys_menu(r);
                return true;
            }
            std::memcpy(r + pcb_rec::ap.off, user + user_rec::start_ap.off, 3);
            std::memcpy(r + pcb_rec::name.off, user + user_rec::start_name.off, 30);
            r[pcb_rec::ptype] = user[user_rec::start_ptype];
            std::memcpy(com->cur_db, user + user_rec::start_db.off, 3);
            name_blank = blank(chars(user + user_rec::start_name.off), 30);
        }
    }

    const char* ap = chars(r + pcb_rec::ap.off);
    // The version given by the invoker counts only for 0DN. An application that needs a database
    // takes the version of the database's record, and the rest get "00".
    if (db != nullptr && pi_ap_needs_db(ap)) {
        const uint8_t* d = pi_get_ddb(db);
        if (d == nullptr)  // the process named without the version, which the database gives
            return unresolved(name_blank ? "The start-up menu of " + trimmed(ap, 3)
                                         : pi_proc_text(r + pcb_rec::ap.off, reinterpret_cast<const uint8_t*>(BLANK3),
                                                        r[pcb_rec::ptype], r + pcb_rec::name.off, pcb_rec::name.len),
                              no_db(db));
        std::memcpy(r + pcb_rec::ver.off, d + db_rec::ver.off, 2);
    } else if (std::memcmp(ap, "0DN", 3) == 0) {
        std::memcpy(r + pcb_rec::ver.off, invoc + invoc_rec::ver, 2);
    } else {
        std::memcpy(r + pcb_rec::ver.off, "00", 2);
    }

    if (name_blank) {
        // The application's parameters name its start-up menu.
        auto no_menu = [&] {
            return unresolved("The start-up menu of " + start_menu_of(r),
                              {"Application " + start_menu_of(r), msg::NO_START_MENU});
        };
        const uint8_t* parm = pi_get_dparm(ap, chars(r + pcb_rec::ver.off));
        if (parm == nullptr)
            return no_menu();
        // Phase 2 is the assumption when there is no database or no record for this database and
        // application; it selects the general menu.
        uint8_t phase = 2;
        if (db != nullptr)
            if (const uint8_t* x = pi_get_ddbxap(db, ap); x != nullptr)
                phase = x[dbxap_rec::phase];
        const Field* menu = &param_rec::menu;
        if (phase == 1)
            menu = &param_rec::menu_phase1;
        else if (phase == 3)
            menu = &param_rec::menu_phase3;
        // A phase without a menu of its own falls back to the general one: phase 1 with
        // menu_phase1 blank uses menu. Only if that is blank too does the resolution fail.
        if (blank(chars(parm + menu->off), 30))
            menu = &param_rec::menu;
        if (blank(chars(parm + menu->off), 30))
            return no_menu();
        r[pcb_rec::ptype] = PT_MENU;
        std::memcpy(r + pcb_rec::name.off, parm + menu->off, 30);
    }

    // Done on the finished identity, so a start-up menu found above can be hooked as well. The
    // version is not derived again afterwards: the hook's own version stands, even when it changes
    // the database. With db null a hook cannot supply one.
    pi_find_hook(r, 3, db);
    // A database taken from the invoker is the one the process runs in:
    // it becomes the engine's current database, which a process that asks
    // for none takes when its data is set up.  Without this a child of a
    // system menu (whose current database the engine does not follow)
    // would start in no database at all.
    if (parent != nullptr && db != nullptr && db != com->cur_db && !blank(db, 3) &&
        pi_ap_needs_db(chars(r + pcb_rec::ap.off)))
        std::memcpy(com->cur_db, db, 3);
    // Last, because the hook may have changed both the application and the database that the
    // language depends on.
    pi_set_lang(r, parent, db);
    return true;
}

// ---------------------------------------------------------------------------
// Security.
// ---------------------------------------------------------------------------

int pi_chk_class(int32_t cls, const uint8_t* profile, uint8_t phase) {
    // Class -1 means no class is set. The classes are enforced only in phase 2, which may arrive
    // as the number or as the character '2'.
    if (cls == -1 || profile == nullptr || (phase != 2 && phase != '2'))
        return 1;
    // Other negative classes, and those beyond the profile's bit table, are refused rather than
    // read out of bounds.
    if (cls < 0 || static_cast<std::size_t>(cls) / 8 >= prof_rec::class_bytes)
        return 0;
    // One bit per class, lowest bit first: class 10 is bit 2 of byte 1, so a byte of 0x04 there
    // allows it.
    return (profile[prof_rec::classes + static_cast<std::size_t>(cls) / 8] >> (cls % 8)) & 1;
}

int pi_chk_secr(int32_t cls, pcb* p) {
    const uint8_t* cur = pdf_area(p, pdf::SESSION);
    // Without session fields the phase is taken as 2, the one in which classes are enforced.
    const uint8_t phase = cur != nullptr ? cur[pdf::cur_phase] : 2;
    return pi_chk_class(cls, static_cast<const uint8_t*>(p->security), phase);
}

// True means the process may start. On the way it stores the profile in p->security, which
// pi_chk_secr uses later for checks inside the process. p->module must be loaded, since the class
// comes from its header.
bool pi_chk_proc_secr(pcb* p, pcb* parent) {
    char db[3];
    std::memcpy(db, com->cur_db, 3);
    if (parent != nullptr) {
        const char* cur = pdf_field(parent, pdf::SESSION, pdf::cur_db);
        const char* req = pdf_field(parent, pdf::DB, pdf::req_db);
        // Only a detached process looks at the database its invoker asked for; the others are
        // checked against the invoker's current one.
        const char* from = p->inv_type() == INV_DETACHED && req != nullptr && !blank(req, 3) ? req : cur;
        std::memcpy(db, from != nullptr ? from : BLANK3, 3);
    }
    const uint8_t* u = com->user_rec;
    if (u == nullptr)
        return true;
    const uint8_t* prof = pi_get_dprof(chars(u + user_rec::profile.off), db);
    p->security = const_cast<uint8_t*>(prof);
    if (prof == nullptr)
        return true;
    uint8_t phase = 2;
    if (!blank(db, 3)) {
        const uint8_t* x = pi_get_ddbxap(db, chars(p->rec + pcb_rec::ap.off));
        // An application not entered for this database is refused, whatever classes the profile
        // has.
        if (x == nullptr)
            return false;
        phase = x[dbxap_rec::phase];
        // Outside phase 2 the process is allowed without a look at its class.
        if (phase != 2)
            return true;
    }
    const int32_t cls = static_cast<int32_t>(get_u32(p->module->hdr, em_hdr::secr));
    return pi_chk_class(cls, prof, phase) != 0;
}

// ---------------------------------------------------------------------------
// Control blocks and families.
// ---------------------------------------------------------------------------

namespace {
pcb* new_pcb() {
    void* mem = mm_dbg_alloc(pi_pool, sizeof(pcb), __FILE__, __LINE__);
    std::memset(mem, 0, sizeof(pcb));
    return new (mem) pcb;
}

void forget_handle(pcb* p);
// The block's PI/PC record is the caller's concern: pi_del_family deletes it first, and pi_exec
// comes here only with blocks it has not written yet.
void free_pcb(pcb* p) {
    // The shared-area records are found by the handle: released first.
    pi_release_data(p);
    forget_handle(p);
    // The frame processor's block and the scroll window's are on the heap;
    // the pcb's memory is the pool's and its destructor never runs.
    fp_drop(p);
    ip_scroll_drop(p);
    mm_free(p);
}

pcb* pcb_of_rec(uint8_t* rec) { return reinterpret_cast<pcb*>(rec); }

// The pcb stored in PI/PC under the key of `key` (a pcb-shaped record), or
// none.
pcb* find_pcb(uint8_t* key) {
    if (pipc_req == nullptr)
        return nullptr;
    PROTO_FULL(pipc_req, 0, key);
    uint8_t* got = fm_read_fast(pipc_req, AF_EXACT);
    return got != nullptr ? pcb_of_rec(got) : nullptr;
}

// The companion menu module of a new pcb: the Menu process that the
// application's parameters name, or the one the module's header names.
void load_companion(pcb* p) {
    p->menu_module = nullptr;
    const uint8_t* h = p->module->hdr;
    const char* ap = nullptr;
    const char* name = nullptr;
    // A blank in the header leaves the choice to the application's parameters. A header that names
    // a menu but whose flag is not 1 means no companion, and the parameters are not asked.
    if (h[em_hdr::menu_ap.off] == ' ') {
        const uint8_t* parm = pi_get_dparm(chars(p->rec + pcb_rec::ap.off), chars(p->rec + pcb_rec::ver.off));
        if (parm != nullptr && parm[param_rec::comp_flag] == 1) {
            ap = chars(parm + param_rec::comp_ap.off);
            name = chars(parm + param_rec::comp_name.off);
        }
    } else if (h[em_hdr::menu_flag] == 1) {
        ap = chars(h + em_hdr::menu_ap.off);
        name = chars(h + em_hdr::menu_name.off);
    }
    if (ap == nullptr)
        return;
    // A menu that is its own companion would only be loaded a second time.
    if (p->ptype() == PT_MENU && std::memcmp(ap, p->rec + pcb_rec::ap.off, 3) == 0 &&
        std::memcmp(name, p->rec + pcb_rec::name.off, 30) == 0)
        return;
    // The loader wants a control block, so a temporary one carries the companion's identity. Only
    // the module pointer outlives it. The version is that of the process, as neither source gives
    // one.
    pcb scratch;
    scratch.rec[pcb_rec::inv_type] = INV_DETACHED;
    set_identity(scratch.rec, ap, chars(p->rec + pcb_rec::ver.off), PT_MENU, name);
    std::memcpy(scratch.rec + pcb_rec::lang.off, p->rec + pcb_rec::lang.off, 3);
    // A companion that cannot be loaded is no error; menu_module just stays null.
    if (pi_module_loader(&scratch, 0) != nullptr)
        p->menu_module = scratch.module;
}

// The loader's call of pi_exec, one level deeper: a missing PROCESS record
// (or a compiled file that cannot be cached) is reported by the loader
// through the start-phase error report, which ends that level with 4; the
// invocation then fails as for any module that cannot be had.
struct load_call {
    pcb* p;
    void* got;
};
void load_module(void* arg) {
    auto* c = static_cast<load_call*>(arg);
    c->got = pi_module_loader(c->p, 1);
}
bool load_at_level(pcb* p) {
    load_call c{p, nullptr};
    const uint32_t st = os_trap(TRAP_KIND_PLAIN, load_module, &c, nullptr);
    // A signal, a pass-up and a logout keep rising.
    if (st == TRAP_SIGNAL || st == TRAP_PASS_UP || st == TRAP_LOGOUT)
        os_jump(st);
    // The loader ended its level with an error: got was never set, and the invocation fails.
    if (st != TRAP_NORMAL && st != 0)
        return false;
    return c.got != nullptr && p->module != nullptr;
}

// A process level's attribute files end with it.
void end_of_level(uint32_t level) { pi_atrib_clr_scope(level); }
}  // namespace

uint32_t pi_start_failure() { return start_failure; }

bool pi_is_start_proc(const pcb* p) { return p != nullptr && p == outer_pcb; }

void pi_start_failed(const pcb* p, uint32_t status, std::vector<pi_why> why) {
    // Only the outermost process counts, and its first reason is kept: later reports, often mere
    // consequences, do not replace it.
    if (pi_is_start_proc(p) && start_failure == 0) {
        start_failure = status;
        start_why = std::move(why);
    }
}

std::vector<std::string> pi_start_why() {
    std::vector<std::string> lines;
    for (const pi_why& w : start_why)
        lines.push_back(w.what + ": " + la_text(w.msg));
    return lines;
}

// Resolves the invocation, finds or builds its control block, runs it one level deeper and puts
// the outcome in the invocation's status field. It does not return for a successor with an
// invoker, nor after a pass-up or logout, which jump on. The block is written to PI/PC only when
// its module is loaded and allowed.
void pi_exec(uint8_t* invoc) {
    // Unwound with the frame, also when the run leaves by a jump.
    const exec_nesting nesting;
    if (nesting.outermost()) {
        start_failure = 0;
        outer_pcb = nullptr;
        start_why.clear();
    }
    pcb* parent = pi_pcb_of(get_u32(invoc, invoc_rec::parent));
    // Taken before the run, because the invoker's module may have another process's areas in its
    // table when the run is over.
    uint8_t** parent_areas = parent != nullptr ? parent->areas : nullptr;
    em* parent_em = parent != nullptr ? parent->module : nullptr;

    std::memset(res, 0, sizeof res);
    // The 36 bytes are the identity, the widths that set_identity writes: 3 + 2 + 1 + 30.
    // Resolution may change them in res, while the caller's invocation keeps what it asked for.
    std::memcpy(res + pcb_rec::invoc, invoc, 36);
    put_u16(res, pcb_rec::instance, 0);
    res[pcb_rec::toggle] = 0;
    // The system menu leaves the language as it was.
    std::memcpy(res + pcb_rec::lang.off, com->lang, 3);
    if (!pi_resolve_invoc(res, invoc, parent)) {
        if (nesting.outermost()) {
            start_failure = TRAP_UNRESOLVED;
            start_why = unresolved_why;
        }
        put_u32(invoc, invoc_rec::status, TRAP_UNRESOLVED);
        return;
    }

    const uint8_t inv_type = invoc[invoc_rec::inv_type];
    const bool new_level = invoc[INVOC_NEW_LEVEL] != 0;
    const bool successor = invoc[invoc_rec::start_mode] == 2;
    pcb* p = nullptr;
    // Only a plain sub-process joins the invoker's family and can find an existing block there.
    // All others open a new family and so get a new block.
    if (inv_type == INV_SUBPROCESS && !new_level && parent != nullptr) {
        put_u32(res, pcb_rec::family, get_u32(parent->rec, pcb_rec::family));
        pcb* found = find_pcb(res);
        if (found != nullptr) {
            const uint16_t hand_on = get_u16(found->rec, pcb_rec::reuse_instance);
            // The first lookup uses instance 0. If that block names another instance, or a
            // successor is being started, the lookup is repeated with the final key, and it may
            // then find nothing.
            if (successor || hand_on != 0) {
                put_u16(res, pcb_rec::instance, hand_on);
                if (successor && std::memcmp(invoc, found->rec + pcb_rec::invoc, 36) == 0)
                    res[pcb_rec::toggle] = parent->rec[pcb_rec::toggle] ^ 1;
                found = find_pcb(res);
            }
        }
        p = found;
    } else {
        put_u32(res, pcb_rec::family, family_counter);
        ++family_counter;
    }

    // A block found again keeps its module, family, owner flag and parent, and neither loading nor
    // the security check is repeated. The copy of the full invocation overwrites the identity, so
    // the resolved 36 bytes have to go in after it.
    if (p != nullptr) {
        std::memcpy(p->rec + pcb_rec::invoc, invoc, INVOC_SIZE);
        std::memcpy(p->rec + pcb_rec::invoc, res + pcb_rec::invoc, 36);
        std::memcpy(p->rec + pcb_rec::lang.off, res + pcb_rec::lang.off, 3);
    } else {
        p = new_pcb();
        std::memcpy(p->rec + pcb_rec::invoc, invoc, INVOC_SIZE);
        std::memcpy(p->rec + pcb_rec::invoc, res + pcb_rec::invoc, 36);
        std::memcpy(p->rec + pcb_rec::lang.off, res + pcb_rec::lang.off, 3);
        put_u32(p->rec, pcb_rec::family, get_u32(res, pcb_rec::family));
        put_u16(p->rec, pcb_rec::instance, get_u16(res, pcb_rec::instance));
        p->rec[pcb_rec::toggle] = res[pcb_rec::toggle];
        // The owner flag is 1 for the process that opens a family and 0 for a sub-process inside
        // one. A successor takes the flag of the process it replaces, so the family keeps its
        // owner.
        if (inv_type != INV_SUBPROCESS || new_level || parent == nullptr)
            p->rec[pcb_rec::owner] = 1;
        else
            p->rec[pcb_rec::owner] = successor ? parent->rec[pcb_rec::owner] : 0;
        p->parent = parent;
        // Set before loading, since the loader's own error reports call pi_start_failed and are
        // matched by this address.
        if (nesting.outermost())
            outer_pcb = p;

        if (!load_at_level(p)) {
            // The loader's reason, unless the start-phase report that it
            // made for a missing process already noted its own.
            const uint32_t why = get_u32(p->rec, pcb_rec::status);
            pi_start_failed(p, why != 0 && why != TRAP_CANCEL ? why : PL_ST_CMPL_FAILED);
            // The invoker sees a plain cancel; the precise reason goes only to pi_start_failed.
            put_u32(invoc, invoc_rec::status, TRAP_CANCEL);
            free_pcb(p);
            return;
        }
        if (static_cast<int32_t>(get_u32(p->module->hdr, em_hdr::secr)) != -1 && !pi_chk_proc_secr(p, parent)) {
            pi_start_failed(p, TRAP_REFUSED,
                            {{pi_proc_text(p->rec + pcb_rec::ap.off, p->rec + pcb_rec::ver.off, p->ptype(),
                                           p->rec + pcb_rec::name.off, pcb_rec::name.len),
                              msg::START_REFUSED}});
            put_u32(invoc, invoc_rec::status, TRAP_REFUSED);
            free_pcb(p);
            if (parent != nullptr && parent->msg_file != nullptr)
                la_add_msg(3, parent->msg_file, msg::PROC_REFUSED, 3);
            return;
        }
        load_companion(p);
        // From here on find_pcb can return this block, and pi_del_family is what deletes and frees
        // it. The failures above could therefore free it directly.
        PROTO_FULL(pipc_req, 0, p->rec);
        pipc_req->flags = AF_FAST;
        pipc_req->data_len = pcb_rec::size;
        if (!fm_write(pipc_req))
            checkstat(pipc_req->status, "pi_exec() - bad pcb_arb write", MODULE, __LINE__);
    }

    if (successor && parent != nullptr) {
        // Noted before the jump, which gives up this frame: the level that catches TRAP_SUCCESSOR
        // needs the block to run next. The invocation's status is not written on this path.
        parent->successor = p;
        os_jump(TRAP_SUCCESSOR);
    }

    uint8_t saved_id[INVOC_SIZE];
    // A copy of the bytes, because os_set_cur_proc switches the current process and a nested
    // pi_exec does so again.
    std::memcpy(saved_id, cur_proc_id, INVOC_SIZE);
    os_set_cur_proc(p->rec + pcb_rec::invoc);
    // Taken after this process got its family. If the counter was 5, the process has family 5 and
    // 6 is saved; whatever the run uses, the next new family after it is 6 again.
    const uint16_t saved_counter = family_counter;

    int mode = TRAP_KIND_PLAIN0;
    if (new_level) {
        mode = TRAP_KIND_PROCESS;
    } else if (inv_type == INV_SUBPROCESS) {
        mode = TRAP_KIND_SUBPROC;
    } else if (inv_type == INV_RELATED) {
        // For a related process the environment setting read in pi_init decides whether it runs as
        // a sub-process or as a process level of its own.
        mode = pi_ipc_flag ? TRAP_KIND_SUBPROC : TRAP_KIND_PROCESS;
    } else if (inv_type == INV_DETACHED) {
        mode = TRAP_KIND_PROCESS;
    } else {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "bad invoc type");
        os_sys_err(MODULE, __LINE__);
    }
    const uint32_t status = os_trap(mode, invoc_proc, p, end_of_level);
    // Stored before the possible jump at the end, so the invocation has its status also when a
    // pass-up or logout rises further.
    put_u32(invoc, invoc_rec::status, status);

    std::memcpy(cur_proc_id, saved_id, INVOC_SIZE);
    family_counter = saved_counter;

    // If the run used the invoker's module for another process, the module's table now holds that
    // process's areas. They are put back before the invoker goes on. The table has one slot more
    // than area_count, so 3 areas mean 4 pointers.
    if (parent_em != nullptr && parent_em->area_count != 0 && parent_em->cur != parent && parent_areas != nullptr &&
        parent_em->areas != nullptr) {
        std::memcpy(parent_em->areas, parent_areas, (parent_em->area_count + 1) * sizeof(uint8_t*));
        parent_em->cur = parent;
    }
    if (status == TRAP_PASS_UP || status == TRAP_LOGOUT)
        os_jump(status);
}

void pi_exec_trap(void* invoc) { pi_exec(static_cast<uint8_t*>(invoc)); }

// Valid until the next pi_exec, nested ones included, which clears the record at its start.
const uint8_t* pi_resolution() { return res; }

// Frees the data, the PI/PC record and the block of each member of the family; mode is passed on
// to pi_free_data.
void pi_del_family(uint32_t family, int mode) {
    if (pipc_req == nullptr)
        return;
    // The members first, then their deletion: a delete must not move the
    // walk.
    std::vector<pcb*> members;
    uint8_t key[pcb_rec::size] = {};
    PROTO_FULL(pipc_req, 0, key);
    pipc_req->flags = AF_FIRST;
    if (fm_start(pipc_req)) {
        for (;;) {
            uint8_t* got = fm_rdnxt_fast(pipc_req, 0);
            if (got == nullptr)
                break;
            if (get_u32(got, pcb_rec::family) == family)
                members.push_back(pcb_of_rec(got));
        }
    } else if (pipc_req->status != FM_ST_NO_RECORD) {
        checkstat(pipc_req->status, "invoc_proc() - attach", MODULE, __LINE__);
    }
    for (pcb* m : members) {
        pi_free_data(m, mode);
        PROTO_FULL(pipc_req, 0, m->rec);
        // The record is read with hold before it is deleted, using the block itself as the key, so
        // the block must still exist. If either step fails the block is not freed, as the record
        // left in the file still leads to it.
        if (fm_read_fast(pipc_req, AF_EXACT | AF_HOLD) == nullptr || !fm_del(pipc_req)) {
            checkstat(pipc_req->status, "invoc_proc() - PCB delete", MODULE, __LINE__);
            continue;
        }
        free_pcb(m);
    }
}


// Handles of control blocks: the 4-byte slots of an invocation record and
// of the shared-area records hold these, never a host pointer.  The handle
// is kept in the control block, and the table's slot of a freed block is
// reused with a new generation (foundation/handles.h): a handle kept after
// its block was freed names nothing.  0 is none.
namespace {
handle_table pcb_handles;

// A freed control block's handle names nothing any more.
void forget_handle(pcb* p) { pcb_handles.forget(p, p->handle); }
}  // namespace

uint32_t pi_pcb_handle(pcb* p) {
    return p != nullptr ? pcb_handles.handle_of(p, p->handle, "pi_pcb_handle()") : 0;
}
// pi_exec relies on this for its invoker: handle 0, or that of a freed block, gives null, and the
// process then runs without a parent.
pcb* pi_pcb_of(uint32_t h) { return static_cast<pcb*>(pcb_handles.at(h)); }
std::size_t pi_pcb_handle_slots() { return pcb_handles.slots(); }
uint32_t pi_srf_handle(void* srf) { return wm_srf_handle(static_cast<TSRF*>(srf)); }
void* pi_srf_of(uint32_t h) { return wm_srf_of(h); }
