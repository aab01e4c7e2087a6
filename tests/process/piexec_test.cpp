// Process invocation: the invocation template.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "tests/support/test_support.h"

namespace {

// The template byte by byte, as runs of one value.
TEST(InvocationTemplate, EveryByteOfTheTemplate) {
    vt::engine_init();
    pi_init();
    struct Run {
        const char* what;
        std::size_t from, to;  // inclusive
        uint8_t value;
    } runs[] = {
        {"application", 0, 2, ' '},     {"version", 3, 4, '0'},          {"process type", 5, 5, 1},
        {"process name", 6, 35, ' '},   {"invocation type", 36, 36, 2},  {"runner variant", 37, 37, 0},
        {"start mode", 38, 38, 1},      {"cancel option", 39, 39, 1},    {"40-41", 40, 41, 0},
        {"mode text", 42, 45, ' '},     {"surfaces and parent", 46, 63, 0}, {"64", 64, 64, 255},
        {"key number", 65, 65, 255},    {"selecting process", 66, 98, ' '}, {"99-124", 99, 124, 0},
        {"125-127", 125, 127, ' '},     {"status and the rest", 128, 143, 0},
    };
    std::size_t next = 0;
    for (const Run& r : runs) {
        ASSERT_EQ(r.from, next) << r.what << ": the runs cover the template in order";
        for (std::size_t i = r.from; i <= r.to; ++i)
            EXPECT_EQ(pi_invoc[i], r.value) << r.what << " at " << i;
        next = r.to + 1;
    }
    EXPECT_EQ(next, std::size_t{INVOC_SIZE});
}

// A run works on its own copy: the end status lands in the copy, and the
// template stays as it was for the next caller.  pi_init fills the template
// afresh, whatever a caller wrote into it.
TEST(InvocationTemplate, CopiesAreRunTheTemplateStays) {
    vt::engine_init();
    pi_init();
    uint8_t before[INVOC_SIZE];
    std::memcpy(before, pi_invoc, INVOC_SIZE);

    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    std::memcpy(inv + invoc_rec::ap, "ABC", 3);
    std::memcpy(inv + invoc_rec::ver, "01", 2);
    inv[invoc_rec::ptype] = PT_SUBROUTINE;
    put_text(inv, invoc_rec::name, 30, "SOME PROCESS");
    pi_exec(inv);
    // Resolved (to the system menu: no database, no USER record), but no
    // module can be had yet.
    EXPECT_EQ(get_u32(inv, invoc_rec::status), uint32_t{TRAP_CANCEL});
    EXPECT_EQ(std::memcmp(pi_invoc, before, INVOC_SIZE), 0);

    std::memset(pi_invoc, 0x5A, INVOC_SIZE);
    pi_init();
    EXPECT_EQ(std::memcmp(pi_invoc, before, INVOC_SIZE), 0);
    vt::engine_init();
    pi_init();
}

}  // namespace

// ---------------------------------------------------------------------------
// Resolution, families and the security check over installations written as
// text.  Until modules can be loaded, a stand-in loader gives each control
// block a module (or none), and a process that was resolved, loaded and
// admitted ends as an abort (3): nothing can run it yet.
// ---------------------------------------------------------------------------

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/la.h"
#include "foundation/handles.h"
#include "foundation/msgs.h"
#include "process/em.h"
#include "process/pirec.h"
#include "tests/process/pi_fixture.h"

namespace {

struct StandIn {
    static inline int calls = 0;
    static inline bool give = true;         // give a module
    static inline uint32_t secr = 0xFFFFFFFF;  // the module's security class
    static inline std::vector<std::unique_ptr<em>> modules;
    static inline std::vector<pcb*> pcbs;   // every control block the loader saw
    static inline std::string last;         // the identity it was asked for
    static inline std::vector<std::string> asked;  // every identity asked for
    static inline bool blank_menu = false;  // header byte 1309 blank: PARAM names the companion

    static void* load(pcb* p, int) {
        ++calls;
        last = pt::identity(p->rec);
        asked.push_back(last);
        if (!give)
            return nullptr;
        auto m = std::make_unique<em>();
        put_u32(m->hdr, em_hdr::secr, secr);
        m->hdr[em_hdr::menu_ap.off] = blank_menu ? ' ' : 0;  // 0: no companion menu
        p->module = m.get();
        pcbs.push_back(p);
        modules.push_back(std::move(m));
        return p->module;
    }
    static void reset(bool g = true, uint32_t s = 0xFFFFFFFF) {
        calls = 0;
        give = g;
        secr = s;
        pcbs.clear();
        last.clear();
        asked.clear();
        blank_menu = false;
        pi_module_loader = load;
    }
    StandIn(bool g = true, uint32_t s = 0xFFFFFFFF) { reset(g, s); }
    ~StandIn() {
        pi_module_loader = pl_get;
        pcbs.clear();
    }
};

const char* const RESOLVE_DB = R"(file DATABASE
record
db SYS
ap 0LA
ver 00
record
db DB1
ap DEM
ver 01
record
db DB2
ap DEM
ver 02
record
db DB3
ap DEM
ver 03
record
db DB4
ap DEM
ver 04
record
db DB5
ap DEM
ver 01
record
db DB6
ap DEM
ver 06
)";

std::string sysdir_param(const char* ver) {
    return std::string("record\nap DEM\nver ") + ver + "\nname PARAM\nfms_no 1\nverify 0\n";
}

const pt::Files& resolve_files() {
    static const pt::Files files = {
        {"DATABASE.rec", RESOLVE_DB},
        {"APPL.rec+", "record\nap DEM\nver 01\nrecord\nap DEM\nver 02\nrecord\nap DEM\nver 03\n"
                      "record\nap DEM\nver 04\nrecord\nap DEM\nver 06\n"},
        {"SYSDIR.rec+", sysdir_param("01") + sysdir_param("02") + sysdir_param("03") + sysdir_param("04")},
        {"DBXAP.rec", "file DBXAP\nrecord\ndb DB5\nap DEM\nphase 1\nrecord\ndb DB3\nap DEM\nphase 3\n"
                      "record\ndb DB1\nap DEM\nphase 2\n"},
        {"PARAM_01.rec", "file PARAM DEM 01\nrecord\nmenu \"DEMO MENU\"\nmenu_phase1 \"PHASE ONE MENU\"\n"},
        {"PARAM_02.rec", "file PARAM DEM 02\nrecord\nmenu \"OLD MENU\"\n"},
        {"PARAM_03.rec", "file PARAM DEM 03\nrecord\nmenu \"THREE DEFAULT\"\nmenu_phase1 \"THREE ONE\"\n"},
        {"PARAM_04.rec", "file PARAM DEM 04\nrecord\nmenu_phase3 \"ONLY PHASE THREE\"\n"},
        {"USER.rec", "file USER\n"
                     "record\nuser_id U01\nlogin u1\nstart_db DB1\n"
                     "record\nuser_id U02\nlogin u2\n"
                     "record\nuser_id U05\nlogin u5\nstart_db DB2\n"
                     "record\nuser_id U06\nlogin u6\nstart_db DB1\n"
                     "record\nuser_id U07\nlogin u7\nstart_db DB2\n"},
        {"HOOK.rec", "file HOOK\n"
                     "record\nap DEM\nver 02\nptype 1\nname \"OLD MENU\"\nnew_ap DEM\nnew_ver 02\nnew_ptype 1\n"
                     "new_name \"NEW MENU\"\nactive 1\n"
                     "record\nap DEM\nver 02\nptype 1\nname \"OLD MENU\"\nuser_id U05\nnew_ap DEM\nnew_ver 02\n"
                     "new_ptype 1\nnew_name \"USER FIVE MENU\"\nactive 1\n"
                     "record\nap DEM\nver 01\nptype 1\nname \"DEMO MENU\"\nnew_ap DEM\nnew_ver 01\nnew_ptype 1\n"
                     "new_name \"NEVER\"\nactive 0\n"},
        {"ATRIBUTE.rec", "file ATRIBUTE\n"
                         "record\nobj_type SYSPARM\nname \"DEF LANG ID\"\nvalue FRA\n"
                         "record\nobj_type USER\nobj_key U06\nname \"DEF LANG ID\"\nvalue GER\n"},
    };
    return files;
}

// Starts the process TOP of DEM in DB1, as the invoker of the tests'
// children; its control block, or null when the loader saw none.
pcb* start_top(pt::Invoc& top, const char* ver = "00") {
    std::memcpy(com->cur_db, "DB1", 3);
    top.ident("DEM", ver, 2, "TOP");
    pi_exec(top.b);
    return StandIn::pcbs.size() == 1 ? StandIn::pcbs[0] : nullptr;
}

TEST(Resolution, InvocationsResolveToTheirProcess) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    struct Row {
        const char* name;
        const char* user;  // the engine user, or none
        const char* db;    // the engine's current database
        const char* ap;
        uint8_t ptype;
        const char* proc;
        const char* expect;  // the resolved identity, or "" when none is named
        uint32_t status;
        const char* lang;
    } rows[] = {
        {"nothing named, no user: the system menu", nullptr, "   ", "", 1, "", "0LA/00/1/VORN MENU", 4, "   "},
        {"user without a start-up database", "U02", "   ", "", 1, "", "0LA/00/1/VORN MENU", 4, "   "},
        {"user's database: its application's default menu", "U01", "   ", "", 1, "", "DEM/01/1/DEMO MENU", 4,
         "FRA"},
        {"current database in phase 1: the phase-1 menu", nullptr, "DB5", "", 1, "", "DEM/01/1/PHASE ONE MENU", 4,
         "FRA"},
        {"phase 3 without a phase-3 menu: the default", nullptr, "DB3", "", 1, "", "DEM/03/1/THREE DEFAULT", 4,
         "FRA"},
        {"no default menu: nothing named", nullptr, "DB4", "", 1, "", "", 20, ""},
        {"no PARAM record: nothing named", nullptr, "DB6", "", 1, "", "", 20, ""},
        {"named process: the version of the database", nullptr, "DB1", "DEM", 2, "ORDERS", "DEM/01/2/ORDERS", 4,
         "FRA"},
        {"named process of a built-in application", nullptr, "   ", "0SA", 6, "INSTALL", "0SA/00/6/INSTALL", 4,
         "FRA"},
        {"named process needing a database without one", nullptr, "   ", "DEM", 2, "ORDERS", "0LA/00/1/VORN MENU",
         4, "   "},
        {"hook for every user and database", "U07", "   ", "", 1, "", "DEM/02/1/NEW MENU", 4, "FRA"},
        {"a user's own hook comes first", "U05", "   ", "", 1, "", "DEM/02/1/USER FIVE MENU", 4, "FRA"},
        {"the user's language comes first", "U06", "   ", "", 1, "", "DEM/01/1/DEMO MENU", 4, "GER"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        inst.start(r.user);
        StandIn loader(false);
        std::memcpy(com->cur_db, r.db, 3);
        std::memset(com->lang, ' ', 3);
        pt::Invoc inv;
        inv.ident(r.ap, "00", r.ptype, r.proc);
        pi_exec(inv.b);
        EXPECT_EQ(inv.status(), r.status);
        if (r.status == 20) {
            EXPECT_EQ(StandIn::calls, 0);
            continue;
        }
        EXPECT_EQ(StandIn::calls, 1);
        std::string want = r.expect;
        EXPECT_EQ(StandIn::last.substr(0, want.size()), want);
        EXPECT_EQ(pt::identity(pi_resolution()).substr(0, want.size()), want);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pi_resolution()) + pcb_rec::lang.off, 3), r.lang);
        EXPECT_EQ(std::string(com->lang, 3), r.lang);
    }
}

// The parent's NEXT APPLICATION is used once.
TEST(Resolution, TheNextApplicationFieldIsUsedOnce) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader;
    pt::Invoc top;
    pcb* parent = start_top(top);
    ASSERT_NE(parent, nullptr);
    pt::Pdf pd(parent, "DB2");
    std::vector<uint8_t>& e7 = pd.e7;
    std::vector<uint8_t>& e9 = pd.e9;
    std::memcpy(e7.data() + pdf::next_ap.off, "DEM", 3);

    pt::Invoc child;
    child.parent(parent).type(INV_RELATED);
    pi_exec(child.b);
    EXPECT_EQ(StandIn::last.substr(0, 17), "DEM/02/1/NEW MENU") << "the parent's database and next application";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e7.data()) + pdf::next_ap.off, 3), "   ");
    std::memset(e9.data(), ' ', 3);
    pt::Invoc again;
    again.parent(parent).type(INV_RELATED);
    pi_exec(again.b);
    EXPECT_EQ(StandIn::last.substr(0, 18), "0LA/00/1/VORN MENU") << "no next application any more";
}

// A database the resolution takes from the invoker becomes the engine's
// current database when the process needs one, so that the process's data
// is set up in it even when the invoker is a system menu, whose database
// the engine does not follow.  A process of a built-in application leaves
// the current database as it was.
TEST(Resolution, TheInvokersDatabaseBecomesTheCurrentOne) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader;
    pt::Invoc top;
    pcb* parent = start_top(top);
    ASSERT_NE(parent, nullptr);
    pt::Pdf pd(parent, "DB2");
    struct Row {
        const char* name;
        const char* ap;
        uint8_t ptype;
        const char* proc;
        const char* expect;
        const char* cur_db;
    } rows[] = {
        {"nothing named: the start-up menu of the invoker's database", "", 1, "", "DEM/02/1/NEW MENU", "DB2"},
        {"a named process of an application", "DEM", 2, "ORDERS", "DEM/02/2/ORDERS", "DB2"},
        {"a process of a built-in application", "0SA", 6, "INSTALL", "0SA/00/6/INSTALL", "   "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::memset(com->cur_db, ' ', 3);
        pt::Invoc child;
        child.ident(r.ap, "00", r.ptype, r.proc).parent(parent).type(INV_RELATED);
        pi_exec(child.b);
        EXPECT_EQ(StandIn::last.substr(0, std::strlen(r.expect)), r.expect);
        EXPECT_EQ(std::string(com->cur_db, 3), r.cur_db);
    }
}

// Families: a SUBPROCESS reuses the pcb of its process in the invoker's
// family; RELATED and DETACHED never do and start a family of their own.
TEST(Families, ReuseAndOwnerFlags) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader;
    pt::Invoc top;
    pcb* p = start_top(top);
    EXPECT_EQ(top.status(), uint32_t{TRAP_ABORT}) << "resolved, loaded, admitted; nothing runs it yet";
    ASSERT_NE(p, nullptr);
    pt::Pdf pd(p, "DB1");
    EXPECT_EQ(p->rec[pcb_rec::owner], 1);
    const uint32_t family = get_u32(p->rec, pcb_rec::family);

    struct Row {
        const char* name;
        uint8_t type;
        int new_level;
        bool reused;       // no new pcb, no load
        uint8_t owner;
        bool same_family;
    } rows[] = {
        {"first SUBPROCESS", INV_SUBPROCESS, 0, false, 0, true},
        {"second SUBPROCESS reuses it", INV_SUBPROCESS, 0, true, 0, true},
        {"SUBPROCESS with the new-level flag", INV_SUBPROCESS, 1, false, 1, false},
        {"RELATED", INV_RELATED, 0, false, 1, false},
        {"RELATED again: a new pcb", INV_RELATED, 0, false, 1, false},
        {"DETACHED", INV_DETACHED, 0, false, 1, false},
    };
    pcb* first_child = nullptr;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int calls = StandIn::calls;
        pt::Invoc c;
        c.ident("DEM", "00", 2, "CHILD").type(r.type).parent(p);
        c.b[40] = static_cast<uint8_t>(r.new_level);
        pi_exec(c.b);
        EXPECT_EQ(c.status(), uint32_t{TRAP_ABORT});
        EXPECT_EQ(StandIn::calls - calls, r.reused ? 0 : 1);
        if (r.reused)
            continue;
        pcb* n = StandIn::pcbs.back();
        if (first_child == nullptr)
            first_child = n;
        EXPECT_EQ(pt::identity(n->rec).substr(0, 15), "DEM/01/2/CHILD ");
        EXPECT_EQ(n->rec[pcb_rec::owner], r.owner);
        EXPECT_EQ(get_u32(n->rec, pcb_rec::family) == family, r.same_family);
        EXPECT_EQ(n->parent, p);
    }
    // The reused pcb got the second invocation's copy.
    ASSERT_NE(first_child, nullptr);
    EXPECT_EQ(first_child->rec[pcb_rec::inv_type], INV_SUBPROCESS);

    // The family's pcbs go together.
    arb* pc = pi_pipc_req();
    auto count = [&] {
        int n = 0;
        uint8_t key[pcb_rec::size] = {};
        PROTO_FULL(pc, 0, key);
        pc->flags = AF_FIRST;
        if (!fm_start(pc))
            return 0;
        while (fm_rdnxt_fast(pc, 0) != nullptr)
            ++n;
        return n;
    };
    const int before = count();
    EXPECT_EQ(before, 6) << "the top, one SUBPROCESS child and four of their own families";
    pd.detach();
    pi_del_family(family, 0);
    EXPECT_EQ(count(), before - 2);
}

// A process that invokes itself as its successor gets a second pcb with the
// inverted toggle, and the invoker's level ends with 19.
TEST(Families, SelfSuccessorGetsTheInvertedToggle) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader;
    pt::Invoc top;
    pcb* p = start_top(top, "01");
    ASSERT_NE(p, nullptr);
    pt::Pdf pd(p, "DB1");
    pt::Invoc self;
    self.ident("DEM", "01", 2, "TOP").type(INV_SUBPROCESS).parent(p);
    self.b[invoc_rec::start_mode] = 2;
    auto run = [&] { pi_exec(self.b); };
    EXPECT_EQ(vt::run_level(TRAP_KIND_PLAIN0, run), uint32_t{TRAP_SUCCESSOR});
    ASSERT_EQ(StandIn::pcbs.size(), 2u);
    pcb* s = StandIn::pcbs[1];
    EXPECT_EQ(p->successor, s);
    EXPECT_EQ(s->rec[pcb_rec::toggle], 1);
    EXPECT_EQ(p->rec[pcb_rec::toggle], 0);
    EXPECT_EQ(get_u32(s->rec, pcb_rec::family), get_u32(p->rec, pcb_rec::family));
    EXPECT_EQ(s->rec[pcb_rec::owner], 1) << "a successor inherits the owner flag";
}

// The security class of the module against the user's profile: refused
// with 34 and message 200460 in the invoker's message file.
TEST(Security, ClassRefusal) {
    pt::Files files = resolve_files();
    files["PROFILE.rec"] = "file PROFILE\nrecord\nname CLERK\ndb DB1\nclasses 20\n";
    files["USER.rec"] = "file USER\nrecord\nuser_id U09\nlogin u9\nprofile CLERK\nstart_db DB1\n";
    pt::Installation inst(files);
    ASSERT_TRUE(inst.ok);
    struct Row {
        const char* name;
        const char* db;
        uint32_t secr;
        uint32_t status;
    } rows[] = {
        {"no class: never refused", "DB1", 0xFFFFFFFF, TRAP_ABORT},
        {"class 5 granted", "DB1", 5, TRAP_ABORT},
        {"class 3 refused in phase 2", "DB1", 3, TRAP_REFUSED},
        {"phase 1: classes are not enforced", "DB5", 3, TRAP_ABORT},
        {"no DBXAP record: refused whatever the class", "DB2", 5, TRAP_REFUSED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        inst.start("U09");
        ASSERT_NE(com->user_rec, nullptr);
        ASSERT_TRUE(la_slct("00", com->sess_scope));
        StandIn loader;
        pt::Invoc top;
        pcb* parent = start_top(top);
        ASSERT_NE(parent, nullptr);
        parent->msg_file = la_create_fi(80, com->sess_scope);
        ASSERT_NE(parent->msg_file, nullptr);
        pt::Pdf pd(parent, r.db);

        StandIn::secr = r.secr;
        pt::Invoc c;
        c.ident("DEM", "00", 2, "SECRET").type(INV_SUBPROCESS).parent(parent);
        pi_exec(c.b);
        EXPECT_EQ(c.status(), r.status);
        uint8_t rec[200];
        arb* m = parent->msg_file;
        PROTO_FULL(m, 0, rec);
        m->flags = AF_FIRST;
        const bool any = fm_start(m) && (m->rec = rec, m->flags = 0, fm_rdnxt(m) != 0);
        EXPECT_EQ(any, r.status == TRAP_REFUSED);
        if (any) {
            char want[80];
            len_buf out{sizeof want, want};
            const uint16_t n = la_xlate(msg::PROC_REFUSED, &out, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(rec) + msg_work_rec::text, get_u16(rec, msg_work_rec::text_len)),
                      std::string(want, n));
        }
    }
}

}  // namespace

#include "engine/bi.h"

namespace {

// A new installation (the installation text alone): the engine's steps
// after the window manager's start-up.  The system-wide option menu named
// by SYSPARM is "VORN MENU" of database SYS; its module is asked for.  The
// start-up invocation of a session without a USER record resolves to the
// system menu, whose module cannot be had yet (4).
TEST(NewInstallation, SystemMenuAndStartUpProcess) {
    pt::Installation inst(pt::Files{});
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader(false);
    const uint32_t reads = pi_dict_file_reads();
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, bi_load_sys_menu, nullptr, bi_no_cleanup), uint32_t{TRAP_NORMAL});
    EXPECT_EQ(pi_dict_file_reads() - reads, 2u) << "SYSPARM and DATABASE";
    EXPECT_EQ(StandIn::calls, 1);
    EXPECT_EQ(StandIn::last.substr(0, 18), "0LA/00/1/VORN MENU");
    EXPECT_EQ(com->sys_menu_img, nullptr);

    uint8_t startup[INVOC_SIZE];
    std::memcpy(startup, pi_invoc, INVOC_SIZE);
    EXPECT_EQ(os_trap(TRAP_KIND_PROCESS, pi_exec_trap, startup, bi_no_cleanup), uint32_t{TRAP_NORMAL});
    EXPECT_EQ(get_u32(startup, invoc_rec::status), uint32_t{TRAP_CANCEL});
    EXPECT_EQ(StandIn::calls, 2);
    EXPECT_EQ(pt::identity(pi_resolution()).substr(0, 18), "0LA/00/1/VORN MENU");
}

}  // namespace

namespace {

// An invocation type outside 0 to 2 is reported; the run goes on at the
// caller's scopes.  A module that cannot be had ends the invocation with 4
// and keeps no control block.
TEST(Invocation, BadTypeAndMissingModule) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    inst.start();
    std::memcpy(com->cur_db, "DB1", 3);
    {
        StandIn loader;
        pt::Invoc bad;
        bad.ident("DEM", "00", 2, "ODD").type(7);
        std::string out = vt::reports([&] { pi_exec(bad.b); });
        EXPECT_EQ(out, vt::report_text("PIEXEC.C", "bad invoc type"));
        EXPECT_EQ(bad.status(), uint32_t{TRAP_ABORT});
    }
    arb* pc = pi_pipc_req();
    auto count = [&] {
        int n = 0;
        uint8_t key[pcb_rec::size] = {};
        PROTO_FULL(pc, 0, key);
        pc->flags = AF_FIRST;
        if (!fm_start(pc))
            return 0;
        while (fm_rdnxt_fast(pc, 0) != nullptr)
            ++n;
        return n;
    };
    const int before = count();
    StandIn none(false);
    pt::Invoc inv;
    inv.ident("DEM", "00", 2, "GONE");
    pi_exec(inv.b);
    EXPECT_EQ(inv.status(), uint32_t{TRAP_CANCEL});
    EXPECT_EQ(count(), before);
}

// A stand-in loader that notes the handle of every control block it is
// given and gives no module.
struct Noting {
    static inline std::vector<uint32_t> seen;
    static void* load(pcb* p, int) {
        seen.push_back(pi_pcb_handle(p));
        EXPECT_EQ(pi_pcb_of(seen.back()), p);
        return nullptr;
    }
    Noting() {
        seen.clear();
        pi_module_loader = load;
    }
    ~Noting() { pi_module_loader = pl_get; }
};

// A control block's handle names nothing once the block is freed, also
// after the next control block took the handle's slot; invocations one
// after another reuse one slot and do not grow the table.  Without a
// module each block is freed when its invocation fails.
TEST(Invocation, AFreedControlBlocksHandleNamesNothing) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    inst.start();
    std::memcpy(com->cur_db, "DB1", 3);
    Noting noting;
    pt::Invoc inv;
    inv.ident("DEM", "00", 2, "GONE");
    auto invoke = [&] {
        pt::Invoc copy = inv;
        pi_exec(copy.b);
        EXPECT_EQ(copy.status(), uint32_t{TRAP_CANCEL});
    };
    invoke();
    ASSERT_EQ(Noting::seen.size(), 1u);
    EXPECT_EQ(pi_pcb_of(Noting::seen[0]), nullptr);
    const std::size_t slots = pi_pcb_handle_slots();
    for (int i = 0; i < 200; ++i)
        invoke();
    ASSERT_EQ(Noting::seen.size(), 201u);
    EXPECT_EQ(pi_pcb_handle_slots(), slots) << "each block takes the slot the one before freed";
    const uint32_t index_mask = (1u << HANDLE_INDEX_BITS) - 1;
    EXPECT_EQ(Noting::seen[1] & index_mask, Noting::seen[0] & index_mask);
    const std::set<uint32_t> distinct(Noting::seen.begin(), Noting::seen.end());
    EXPECT_EQ(distinct.size(), Noting::seen.size()) << "no handle is given twice";
    for (uint32_t h : Noting::seen)
        EXPECT_EQ(pi_pcb_of(h), nullptr) << h;
}

}  // namespace

namespace {

// A hook that names a database moves the resolution there: the engine's
// current database (no invoker) or the invoker's database field.  Without a
// database the hook's database is not used.
TEST(Resolution, AHookMayNameAnotherDatabase) {
    pt::Files files = resolve_files();
    files["HOOK.rec"] = "file HOOK\n"
                        "record\nap DEM\nver 01\nptype 2\nname SWITCH\nnew_ap DEM\nnew_ver 01\nnew_ptype 2\n"
                        "new_name SWITCHED\nnew_db DB5\nactive 1\n"
                        "record\nap 0SA\nver 00\nptype 6\nname INSTALL\nnew_ap 0SA\nnew_ver 00\nnew_ptype 6\n"
                        "new_name INSTALLED\nnew_db DB5\nactive 1\n";
    pt::Installation inst(files);
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader(false);
    std::memcpy(com->cur_db, "DB1", 3);
    pt::Invoc inv;
    inv.ident("DEM", "00", 2, "SWITCH");
    pi_exec(inv.b);
    EXPECT_EQ(StandIn::last.substr(0, 18), "DEM/01/2/SWITCHED ");
    EXPECT_EQ(std::string(com->cur_db, 3), "DB5");

    std::memset(com->cur_db, ' ', 3);
    pt::Invoc sys;
    sys.ident("0SA", "00", 6, "INSTALL");
    pi_exec(sys.b);
    EXPECT_EQ(StandIn::last.substr(0, 19), "0SA/00/6/INSTALLED ");
    EXPECT_EQ(std::string(com->cur_db, 3), "   ") << "no database: the hook's is not used";
}

}  // namespace

namespace {

// The companion menu of the application's parameters is loaded beside a
// new process, unless it is the process itself.
TEST(Invocation, CompanionMenuFromTheParameters) {
    pt::Files files = resolve_files();
    files["PARAM_01.rec"] = "file PARAM DEM 01\nrecord\nmenu \"DEMO MENU\"\ncomp_ap DEM\ncomp_name \"SIDE MENU\"\ncomp_flag 1\n";
    pt::Installation inst(files);
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader;
    StandIn::blank_menu = true;
    std::memcpy(com->cur_db, "DB1", 3);
    pt::Invoc inv;
    inv.ident("DEM", "00", 2, "ORDERS");
    pi_exec(inv.b);
    ASSERT_EQ(StandIn::asked.size(), 2u);
    EXPECT_EQ(StandIn::asked[0].substr(0, 16), "DEM/01/2/ORDERS ");
    EXPECT_EQ(StandIn::asked[1].substr(0, 19), "DEM/01/1/SIDE MENU ");
    ASSERT_EQ(StandIn::pcbs.size(), 2u);
    EXPECT_EQ(StandIn::pcbs[0]->menu_module, StandIn::pcbs[1]->module);

    StandIn::asked.clear();
    pt::Invoc self;
    self.ident("DEM", "00", 1, "SIDE MENU");
    pi_exec(self.b);
    EXPECT_EQ(StandIn::asked.size(), 1u) << "the companion is the process itself";
}

// A SUBPROCESS whose found pcb hands on an instance number gets that
// instance; after the run the invoker's module is bound to the invoker's
// data areas again.
TEST(Invocation, HandOnInstanceAndTheInvokersAreas) {
    pt::Installation inst(resolve_files());
    ASSERT_TRUE(inst.ok);
    inst.start();
    StandIn loader;
    pt::Invoc top;
    pcb* p = start_top(top);
    ASSERT_NE(p, nullptr);
    pt::Pdf pd(p, "DB1");
    em* pm = p->module;
    uint8_t* own[pdf::COUNT + 1];
    std::memcpy(own, p->areas, sizeof own);
    uint8_t* other[pdf::COUNT + 1] = {};
    pm->area_count = pdf::COUNT;
    pm->areas = other;
    pcb stranger;
    pm->cur = &stranger;  // a child running the same module rebound it

    pt::Invoc c;
    c.ident("DEM", "00", 2, "CHILD").type(INV_SUBPROCESS).parent(p);
    pi_exec(c.b);
    ASSERT_EQ(StandIn::pcbs.size(), 2u);
    EXPECT_EQ(pm->cur, p);
    EXPECT_EQ(std::memcmp(pm->areas, own, sizeof own), 0);
    pcb* child = StandIn::pcbs[1];
    put_u16(child->rec, pcb_rec::reuse_instance, 5);
    pt::Invoc again;
    again.ident("DEM", "00", 2, "CHILD").type(INV_SUBPROCESS).parent(p);
    pi_exec(again.b);
    ASSERT_EQ(StandIn::pcbs.size(), 3u) << "instance 5 has no pcb yet";
    EXPECT_EQ(get_u16(StandIn::pcbs[2]->rec, pcb_rec::instance), 5);
    pm->areas = nullptr;
    pm->area_count = 0;
    pm->cur = nullptr;
}

}  // namespace
