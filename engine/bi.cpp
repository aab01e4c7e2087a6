// Program entry: start-up order, choice of the start-up process, main loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "design/dbg.h"
#include "design/se.h"
#include "dict/dd.h"
#include "engine/bi.h"
#include "engine/start.h"
#include "files/brf.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "runproc/rp.h"
#include "runtime/rt.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "BI";

uint8_t startup[INVOC_SIZE];
uint8_t run_mode = RUN_SESSION;
int startup_given = 0;
char session_name[8];
bool menu_after_cancel = false;
bool bad_user = false;
uint8_t user_buf[user_rec::size];
uint8_t sess_buf[sess_rec::max];

void set_invoc(uint8_t* inv, const char* ap, const char* ver, uint8_t ptype, const char* name) {
    std::memcpy(inv + invoc_rec::ap, ap, 3);
    std::memcpy(inv + invoc_rec::ver, ver, 2);
    inv[invoc_rec::ptype] = ptype;
    put_text(inv, invoc_rec::name, 30, name);
}

void set_sys_menu(uint8_t* inv) { set_invoc(inv, "0LA", "00", PT_MENU, "VORN MENU"); }

bool user_class_one() {
    return com->user_rec != nullptr && com->user_rec[user_rec::user_class] == '1';
}

// Reads the saved session named by s= into the start-up invocation.
void load_session() {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, sess_rec::max, 1, nullptr, 0);
    INIT_SRC_PATH(&f, "0LA", "00", session_name, 7);
    if (!FM_OPEN(&f, com->mark_scope, 0x882, 1, 1))
        return;
    arb* a = f.req;
    a->rec = sess_buf;
    a->flags = AF_FIRST;
    if (fm_read(a)) {
        std::memcpy(com->cur_db, sess_buf + sess_rec::db.off, 3);
        std::memcpy(startup, sess_buf + sess_rec::invoc, INVOC_SIZE);
        pi_set_resume(session_name);
    } else {
        std::memset(session_name, ' ', sizeof session_name);
    }
    if (!FM_CLOSE(a, 0))
        checkstat(a->status, "can't close session", MODULE, __LINE__);
}

void choose_startup() {
    if (startup_given) {
        if (user_class_one())
            menu_after_cancel = true;
        if (std::memcmp(session_name, "        ", 8) != 0)
            load_session();
        return;
    }
    const uint8_t* u = com->user_rec;
    if (u == nullptr || ut_buflen(u + user_rec::start_db.off, 3) == 0) {
        set_sys_menu(startup);
        return;
    }
    std::memcpy(startup + invoc_rec::ap, u + user_rec::start_ap.off, 3);
    startup[invoc_rec::ptype] = u[user_rec::start_ptype];
    std::memcpy(startup + invoc_rec::name, u + user_rec::start_name.off, 30);
    std::memset(startup + invoc_rec::ver, ' ', 2);
    std::memcpy(com->cur_db, u + user_rec::start_db.off, 3);
    if (u[user_rec::user_class] == '1')
        menu_after_cancel = true;
}

// Start and exit hooks: Subroutines named in SYSPARM, else the KEATERM ones
// of "0AD".
void run_hook(bool start) {
    uint8_t hook[INVOC_SIZE];
    const uint8_t* sp = pi_get_dsysparm();
    std::memcpy(hook, pi_invoc, INVOC_SIZE);
    char saved_db[3];
    std::memcpy(saved_db, com->cur_db, 3);
    if (sp != nullptr) {
        std::memcpy(hook + invoc_rec::ap, sp + sysparm_rec::hook_ap.off, 3);
        std::memcpy(hook + invoc_rec::ver, sp + sysparm_rec::hook_ver.off, 2);
        const Field& name = start ? sysparm_rec::start_hook : sysparm_rec::exit_hook;
        std::memcpy(hook + invoc_rec::name, sp + name.off, 30);
        std::memcpy(com->cur_db, sp + sysparm_rec::hook_db.off, 3);
    } else {
        set_invoc(hook, "0AD", "00", PT_SUBROUTINE, start ? "KEATERM (STARTUP)" : "KEATERM (EXIT)");
        std::memset(com->cur_db, ' ', 3);
    }
    hook[invoc_rec::ptype] = PT_SUBROUTINE;
    hook[invoc_rec::inv_type] = 2;
    pi_exec(hook);
    std::memcpy(com->cur_db, saved_db, 3);
}

bool hooks_on() { return com->keaterm == 1 && !com->detached; }
}  // namespace

int bi_exit_code(uint32_t status) {
    int code = static_cast<int>(status & 0xFF);
    return code == 0 ? 1 : code;
}

bool bi_status_ok(uint32_t status) {
    switch (status) {
    case TRAP_NORMAL:
    case TRAP_NO_MAIN:
    case TRAP_ABORT:
    case TRAP_CANCEL:
    case TRAP_PASS_UP: return true;
    default: return false;
    }
}

void bi_startup_fail(const char* text, int code) {
    std::printf("VORN Startup Failure: %s\n", text);
    // A detached start's error stream says it too, on one line.
    if (com != nullptr && com->detached) {
        std::string line;
        for (const char* c = text; *c != '\0'; ++c) {
            const bool gap = *c == '\n' || *c == '\t' || *c == ' ';
            if (!gap)
                line += *c;
            else if (!line.empty() && line.back() != ' ')
                line += ' ';
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::fflush(stdout);
        std::fprintf(stderr, "vorn: %s\n", line.c_str());
    }
    std::fflush(nullptr);
    std::exit(code);
}

void bi_no_cleanup(uint32_t) {}

// A USER file that does not exist (a new installation) or that is empty lets
// everybody in.  One that exists but cannot be opened or read must not: it
// would turn every security check off.
int bi_chk_user(uint8_t* buf) {
    std::memset(buf + user_rec::login.off, ' ', user_rec::login.len);
    len_buf uid{};
    os_uid(&uid);
    if (uid.text != nullptr)
        std::memcpy(buf + user_rec::login.off, uid.text,
                    uid.len < user_rec::login.len ? uid.len : user_rec::login.len);
    std::memset(com->user_id, ' ', 3);
    com->user_rec = nullptr;

    fdb f;
    fdb_keys keys;
    INIT_DUSER_FDB(&f, &keys);
    if (!FM_OPEN(&f, com->sess_scope, 0x800, 1, 15))
        return f.status == FM_ST_NOT_FOUND ? 1 : 0;
    arb* a = f.req;
    int result = 1;
    PROTO_FULL(a, 1, buf);
    a->flags = AF_EXACT;
    if (fm_read(a)) {
        std::memcpy(com->user_id, buf + user_rec::user_id.off, 3);
        com->user_rec = buf;
    } else if (a->status == FM_ST_NO_KEY || a->status == FM_ST_NO_RECORD) {
        // Is the file empty?  The probe reads into a scratch record, so the
        // caller's buffer never holds another user's record.
        uint8_t probe[user_rec::size];
        PROTO_FULL(a, 0, probe);
        a->flags = AF_FIRST;
        if (!fm_start(a)) {
            if (a->status != FM_ST_NO_RECORD)
                checkstat(a->status, "can't start USER file", MODULE, __LINE__);
        } else {
            a->flags = 0;
            if (fm_rdnxt(a))
                result = 0;
            else if (a->status != FM_ST_NO_RECORD)
                result = 0;
        }
    } else {
        result = 0;  // the file could not be read
    }
    if (!FM_CLOSE(a, 0))
        checkstat(a->status, "can't close USER file", MODULE, __LINE__);
    return result;
}

void bi_bld_appl_rec(uint8_t* rec, const char* ap, const char* ver, const char* name) {
    std::memset(rec, ' ', appl_rec::size);
    std::memcpy(rec + appl_rec::ap.off, ap, appl_rec::ap.len);
    std::memcpy(rec + appl_rec::ver.off, ver, appl_rec::ver.len);
    put_u16(rec, appl_rec::word_10, 0);
    put_u16(rec, appl_rec::word_12, 0);
    put_text(rec, appl_rec::name, name);
    // Both display-default blocks unset: blank settings and texts, the
    // numbers 255 and the word 0.
    uint8_t* disp = rec + appl_rec::disp1;
    put_u8(disp, disp_blk::num1, 0xFF);
    put_u8(disp, disp_blk::num2, 0xFF);
    put_u16(disp, disp_blk::word, 0);
    std::memcpy(rec + appl_rec::disp2, disp, disp_blk::size);
    std::memset(rec + appl_rec::zeros_140.off, 0, appl_rec::zeros_140.len);
    rec[appl_rec::byte_146] = 0;
    rec[appl_rec::num_option] = 0;
    vorn_time now;
    os_vorn_time(&now);
    put_u32(rec, appl_rec::created, now.day);
    put_u32(rec, appl_rec::created_hund, now.hund);
    put_u32(rec, appl_rec::created_copy, now.day);
    put_u32(rec, appl_rec::created_copy_hund, now.hund);
}

int bi_first_run() {
    fdb f;
    fdb_keys keys;
    INIT_DAP_FDB(&f, &keys);
    if (!FM_CREATE(&f, 0, 100, 0x802, 15, 15))
        bi_startup_fail("Cannot create APPL file", bi_exit_code(f.status));
    arb* a = f.req;
    uint8_t rec[appl_rec::size];
    PROTO_FULL(a, 0, rec);
    a->flags = AF_FIRST;
    bool first = !fm_read(a);

    // Written on every start; a record that exists already stays as it is.
    static const char* const sys[4][2] = {{"0AD", "Application Design"},
                                          {"0DB", "Database Management"},
                                          {"0LA", "Vorn Runtime"},
                                          {"0SA", "System Administration"}};
    for (const auto& s : sys) {
        bi_bld_appl_rec(rec, s[0], "00", s[1]);
        a->rec = rec;
        a->flags = 0;
        fm_write(a);
    }
    FM_CLOSE(a, 0);
    if (!first)
        return 0;
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    set_invoc(inv, "0SA", "00", PT_SUBROUTINE, "INSTALL");
    os_trap(TRAP_KIND_PROCESS, pi_exec_trap, inv, bi_no_cleanup);
    return 1;
}

// Loads the system-wide option menu named in SYSPARM; the frame processor
// adds its first image's options to every frame.
void bi_load_sys_menu(void*) {
    const uint8_t* sp = pi_get_dsysparm();
    if (sp == nullptr || sp[sysparm_rec::menu_ptype] != PT_MENU)
        return;
    const uint8_t* db = pi_get_ddb(reinterpret_cast<const char*>(sp + sysparm_rec::menu_db.off));
    if (db == nullptr)
        return;
    pcb scratch;
    pcb* p = &scratch;
    uint8_t* inv = p->invoc();
    std::memcpy(inv + invoc_rec::ap, sp + sysparm_rec::menu_ap.off, 3);
    std::memcpy(inv + invoc_rec::ver, db + db_rec::ver.off, 2);
    inv[invoc_rec::ptype] = PT_MENU;
    std::memcpy(inv + invoc_rec::name, sp + sysparm_rec::menu_name.off, 30);
    inv[invoc_rec::inv_type] = INV_DETACHED;
    std::memset(p->rec + pcb_rec::lang.off, ' ', pcb_rec::lang.len);
    em* m = pi_module_loader(p, 0) != nullptr ? p->module : nullptr;
    if (m == nullptr)
        return;
    uint8_t* img = nullptr;
    if (arb* cimg = m->sub[EMS_CIMG]; cimg != nullptr) {
        PROTO_FULL(cimg, 0, nullptr);
        cimg->flags = AF_FIRST;
        if (fm_start(cimg))
            img = fm_rdnxt_fast(cimg, 0);
    }
    com->sys_menu_img = img;
    if (img != nullptr)
        com->sys_menu_em = m;
}

int bi_main(int argc, char** argv) {
    os_stack_base = &argc;
    os_load_env(argc, argv);

    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '\0' && argv[i][1] == 'c') {
            cli_main(argc, argv);
            return 0;
        }
    }

    // The file manager starts inside os_init and asks process execution for
    // the query-view driver then, so the calls are registered first.  The
    // floors above process execution register theirs beside it.
    pi_register_calls();
    pc_register_calls();
    se_register_calls();
    dbg_register_calls();
    dd_register_calls();
    if (os_init(argc, argv) != 1)
        return 1;
    cv_init();
    com->argc = static_cast<uint16_t>(argc);
    com->argv = argv;
    std::memset(com->cur_db, ' ', 3);
    std::memset(com->cur_ap, ' ', 3);
    std::memset(com->cur_ver, ' ', 2);

    bad_user = bi_chk_user(user_buf) == 0;

    pi_init();
    std::memcpy(startup, pi_invoc, INVOC_SIZE);

    startup_given = os_parse_args(&argc, &argv, startup, com->cur_db, &run_mode, session_name);
    // An option the parser stopped at: the start-up options after it are
    // not read.  A session at a terminal goes on to the start-up process
    // chosen without them; a detached one must not run what nobody asked
    // for.
    if (const char* stop = os_args_stopped(); stop != nullptr) {
        std::fprintf(stderr, "vorn: %s\n", stop);
        if (com->detached)
            return 1;
    }

    int fms_fd = 0;
    if (run_mode == RUN_FMS_SERVER) {
        fms_fd = com->client_fd;
        com->client_fd = 0;
    }
    if (run_mode == RUN_BOOTSTRAP)
        return static_cast<int8_t>(bs_boot());
    if (run_mode == RUN_USAGE)
        return 1;

    la_err_init();
    if (!la_slct("00", com->sess_scope))
        bi_startup_fail("\n\tUnable to open System Administration files,\n\tcheck file protections and VORNPATH", 1);

    if (run_mode == RUN_ODBC_SERVER)
        return 1;
    if (run_mode == RUN_KEYMAP) {
        if (com->client_fd != 0)
            srv_recv_keymap();
        else
            vornkeys_main();
    }

    uint32_t wm_status = 0;
    if (!wm_init(&wm_status, nullptr)) {
        if (wm_status == WM_ST_NO_KEYMAP)
            bi_startup_fail(wm_no_keymap_text(), 1);
        bi_startup_fail("Unable to Initialize Window Manager", bi_exit_code(wm_status));
    }

    pc_init();
    pl_init();
    rt_init();
    sc_init();
    ii_init();
    se_init();
    rm_init();
    fp_init();
    mp_init();
    ip_init();
    ap_create_files();
    qp_init();
    dd_init();

    if (run_mode == RUN_FMS_SERVER)
        return static_cast<int8_t>(netio_serve(fms_fd));

    choose_startup();
    if (bi_first_run()) {
        wm_finish();
        return 0;
    }
    if (bad_user)
        set_invoc(startup, "0LA", "00", PT_INPUT, "BAD USER ID");

    if (com->detached)
        menu_after_cancel = false;
    com->keaterm = std::getenv("VORN_KEATERM") != nullptr ? 1 : 0;
    if (!com->detached)
        os_trap(TRAP_KIND_PLAIN, bi_load_sys_menu, nullptr, bi_no_cleanup);

    if (hooks_on())
        run_hook(true);

    bool ok = false;
    uint32_t status = 0;
    for (;;) {
        uint32_t trap = os_trap(TRAP_KIND_PROCESS, pi_exec_trap, startup, bi_no_cleanup);
        status = get_u32(startup, invoc_rec::status);
        // A level ended by a jump before pi_exec could write its status
        // ends with the jump's code.
        if (trap != TRAP_NORMAL)
            status = trap;
        // A detached start whose process could not be had or could not
        // open its files ends as a failure with the reason (its messages
        // went to standard error), not as the cancel it ends with; a
        // start-up process that cannot run (its type has no runtime yet, a
        // Menu without a terminal user or without a frame) ends as that
        // failure, not as the abort its level ends with.
        const uint32_t failure = pi_start_failure();
        if ((failure != 0 && com->detached && status == TRAP_CANCEL) || (failure != 0 && status == TRAP_ABORT))
            status = failure;
        if (status == TRAP_LOGOUT) {
            wm_finish();
            os_logout();
        }
        if (status == TRAP_SIGNAL)
            os_report(MODULE, __LINE__, "An unrecoverable error has occurred (signal), exiting");
        ok = bi_status_ok(status);
        if (menu_after_cancel && status == TRAP_CANCEL) {
            set_sys_menu(startup);
            menu_after_cancel = false;
            continue;
        }
        break;
    }

    // Why the start failed where nothing showed it, said once the terminal
    // is restored; taken before the exit hook, whose start would forget it.
    std::vector<std::string> why = ok ? std::vector<std::string>() : pi_start_why();
    if (!ok && bad_user)
        why.insert(why.begin(), "User " + get_trimmed(user_buf, user_rec::login) + ": " + la_text(msg::NOT_A_USER));
    if (hooks_on())
        run_hook(false);
    wm_finish();
    for (const std::string& line : why)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (ok)
        return 0;
    std::printf("VORN startup failed because of the following\n");
    std::printf("startup error: %d\n\n", static_cast<int>(status));
    std::fflush(stdout);
    return bi_exit_code(status);
}
