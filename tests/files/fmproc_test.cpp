// The file manager's calls into process execution: the answers of the table
// before process execution fills it, the registration at start-up, and the
// places of the file manager and the level release that go through it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/fmevt.h"
#include "files/fmproc.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "process/pi.h"
#include "tests/support/test_support.h"
#include "process/pidict.h"

namespace {

constexpr uint16_t REC = 20;
// Files of the tests' own, outside the system directory.
constexpr uint32_t BASE = OF_OPTIONAL | OF_NO_SYSDIR;

// A keyed in-memory file of application "ABC" version "01": key 0 on
// bytes 0-3.
struct Desc {
    fdb f;
    kdb k[1];
    sdb s[1];
    explicit Desc(const char* name = "CUSTOMER") {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, k, 1);
        INIT_FILE_ID(&f, "XYZ", "ABC", "01", name, 1);
    }
};

// What the fake process side was asked.
struct Seen {
    std::vector<std::string> exec;   // the invocations run, as ptype/name/start mode
    std::vector<std::string> load;   // the invocations whose event code was asked for
    std::vector<uint32_t> cleared;   // the levels whose query files were released
    std::vector<fm_attach_desc*> opened;
    fms_vec query_vec{};
};
Seen* seen = nullptr;

std::string invoc_text(const uint8_t* invoc) {
    return std::to_string(invoc[invoc_rec::ptype]) + "/" +
           std::string(reinterpret_cast<const char*>(invoc + invoc_rec::name), 8) + "/" +
           std::to_string(invoc[invoc_rec::start_mode]);
}

class ProcessCalls : public testing::Test {
protected:
    void SetUp() override {
        seen = &seen_;
        vt::engine_init();
    }
    void TearDown() override {
        fm_proc = fm_proc_defaults();
        fm_evt = fm_evt_default_ops();
        mm_dump_modules = nullptr;
        seen = nullptr;
        vt::engine_init();
    }
    arb* create(Desc& d, uint32_t flags = 0) {
        EXPECT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, BASE | OF_KEEP_OPEN | flags, 15, 15), 1) << d.f.status;
        return d.f.req;
    }
    Seen seen_;
    vt::TempDir dir_;
    vt::ScopedEnv path_{"VORNPATH", dir_.path()};
};

TEST_F(ProcessCalls, BeforeRegistrationEveryCallAnswersThatNothingCanRun) {
    const fm_proc_calls d = fm_proc_defaults();
    // A process cannot be resolved: end status 20, the rest of the
    // invocation untouched; the same through os_trap's form.
    uint8_t invoc[INVOC_SIZE];
    std::memset(invoc, 'x', sizeof invoc);
    d.exec(invoc);
    EXPECT_EQ(get_u32(invoc, invoc_rec::status), static_cast<uint32_t>(TRAP_UNRESOLVED));
    EXPECT_EQ(invoc[0], 'x');
    EXPECT_EQ(invoc[invoc_rec::status - 1], 'x');
    put_u32(invoc, invoc_rec::status, 0);
    fm_proc_exec_trap(invoc);
    EXPECT_EQ(get_u32(invoc, invoc_rec::status), static_cast<uint32_t>(TRAP_UNRESOLVED));
    // The invocation template is all zeros.
    ASSERT_NE(d.invoc, nullptr);
    EXPECT_EQ(std::memcmp(d.invoc, std::vector<uint8_t>(INVOC_SIZE, 0).data(), INVOC_SIZE), 0);
    // No file has event code.
    EXPECT_EQ(d.load_file_evt(invoc), nullptr);
    // The query-view file system is absent, which is no failure of the
    // start-up; a query view cannot be set up.
    fms_vec dummy{};
    const fms_vec* v = &dummy;
    EXPECT_EQ(d.query_init(&v), 1);
    EXPECT_EQ(v, nullptr);
    arb a{};
    EXPECT_EQ(d.query_open(&a, nullptr, nullptr), 0);
    EXPECT_EQ(a.status, static_cast<uint32_t>(FM_ST_SYSTEM));
    d.query_clr_scope(com->mark_scope);  // nothing to release
    // No user has an identity for an FMS group.
    char password[30] = {'x'};
    EXPECT_EQ(d.identity("REMOTES                       ", 7, "   ", password), nullptr);
    EXPECT_EQ(password[0], 'x');
    // The table in force is the default one.
    EXPECT_EQ(fm_proc.exec, d.exec);
    EXPECT_EQ(fm_proc.query_open, d.query_open);
}

TEST_F(ProcessCalls, ProcessStartUpFillsTheTable) {
    pi_register_calls();
    EXPECT_EQ(fm_proc.invoc, pi_invoc);
    EXPECT_EQ(fm_proc.exec, &pi_exec);
    EXPECT_EQ(fm_proc.load_file_evt, &pl_get_file_evt);
    EXPECT_EQ(fm_proc.query_init, &pb_init);
    EXPECT_EQ(fm_proc.query_open, &pb_open);
    EXPECT_EQ(fm_proc.query_clr_scope, &pb_clr_scope);
    EXPECT_EQ(fm_proc.identity, &pi_get_dpasswd);
    EXPECT_EQ(mm_dump_modules, &pl_dump_em);
    // A new start of the engine's lower layers keeps the registration.
    vt::engine_init();
    EXPECT_EQ(fm_proc.exec, &pi_exec);
    EXPECT_EQ(mm_dump_modules, &pl_dump_em);
}

TEST_F(ProcessCalls, FileSystemStartUpTakesTheQueryViewDriver) {
    fm_proc.query_init = [](const fms_vec** vec) {
        *vec = &seen->query_vec;
        return 1;
    };
    vt::engine_init();
    EXPECT_EQ(fms_query, &seen->query_vec);
    // A refused start-up ends the file manager's.
    fm_proc.query_init = [](const fms_vec**) { return 0; };
    EXPECT_EQ(fms_init(), 0);
    fm_proc = fm_proc_defaults();
    vt::engine_init();
    EXPECT_EQ(fms_query, nullptr);
}

TEST_F(ProcessCalls, AQueryViewAttachIsSetUpByProcessExecution) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    scb view;
    view.type = 3;  // query view
    fm_attach_desc ad = fm_fad;
    ad.chain = &view;
    // Unregistered: the attach fails as a query view that cannot be set up.
    EXPECT_EQ(FM_ATTACH(a, &ad, com->sess_scope), nullptr);
    EXPECT_EQ(a->status, static_cast<uint32_t>(FM_ST_SYSTEM));

    fm_proc.query_open = [](arb* r, strm* s, fm_attach_desc* desc) {
        seen->opened.push_back(desc);
        return s->vec->strm_init(r, s);
    };
    arb* b = FM_ATTACH(a, &ad, com->sess_scope);
    ASSERT_NE(b, nullptr) << a->status;
    EXPECT_EQ(seen_.opened, (std::vector<fm_attach_desc*>{&ad}));
    EXPECT_EQ(ad.result, b);
    // An attach without a query view never asks.
    arb* c = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(seen_.opened.size(), 1u);
    FM_CLOSE(a, 0);
}

void ends_normally(void*) {}
void jumps(void*) { os_jump(77); }

TEST_F(ProcessCalls, EveryLevelReleaseFreesTheQueryFilesOfTheLevel) {
    fm_proc.query_clr_scope = [](uint32_t level) { seen->cleared.push_back(level); };
    const uint32_t level = com->mark_scope + 1;
    // Released at the level's end, normal or by a jump, and only that level.
    for (auto fn : {ends_normally, jumps}) {
        seen_.cleared.clear();
        EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, fn, nullptr, nullptr),
                  fn == jumps ? 77u : static_cast<uint32_t>(TRAP_NORMAL));
        EXPECT_FALSE(seen_.cleared.empty());
        for (uint32_t l : seen_.cleared)
            EXPECT_EQ(l, level);
    }
    // The utilities' release of a level does the same.
    seen_.cleared.clear();
    ut_level_cleanup(&com->trap[level], level);
    EXPECT_EQ(seen_.cleared, (std::vector<uint32_t>{level}));
}

TEST_F(ProcessCalls, FileEventCodeIsAskedOfAndRunByProcessExecution) {
    // A template that shows through in the event process's invocation.
    static uint8_t tmpl[INVOC_SIZE];
    std::memset(tmpl, 0, sizeof tmpl);
    tmpl[invoc_rec::start_mode] = 2;
    fm_proc.invoc = tmpl;
    static char code = 0;  // the "module" of a file that has event code
    fm_proc.load_file_evt = [](const uint8_t* invoc) -> void* {
        seen->load.push_back(invoc_text(invoc));
        return std::memcmp(invoc + invoc_rec::name, "CUSTOMER", 8) == 0 ? &code : nullptr;
    };
    fm_proc.exec = [](uint8_t* invoc) {
        seen->exec.push_back(invoc_text(invoc));
        put_u32(invoc, invoc_rec::status, 0);
    };
    Desc keeper;
    arb* k = create(keeper);
    ASSERT_NE(k, nullptr);

    // A file without event code is asked for once and never run.
    Desc other("SUPPLIER");
    arb* o = create(other);
    ASSERT_NE(o, nullptr);
    Desc other_open("SUPPLIER");
    ASSERT_EQ(FM_OPEN(&other_open.f, com->sess_scope, BASE | OF_EVENTS, 15, 15), 1) << other_open.f.status;
    EXPECT_EQ(seen_.load, (std::vector<std::string>{"12/SUPPLIER/2"}));
    EXPECT_TRUE(seen_.exec.empty());
    FM_CLOSE(other_open.f.req, 0);

    // A file with event code: its start event point runs at the open.
    seen_.load.clear();
    Desc opened;
    ASSERT_EQ(FM_OPEN(&opened.f, com->sess_scope, BASE | OF_EVENTS, 15, 15), 1) << opened.f.status;
    EXPECT_EQ(seen_.load, (std::vector<std::string>{"12/CUSTOMER/2"}));
    ASSERT_EQ(seen_.exec, (std::vector<std::string>{"12/CUSTOMER/2"}));
    FM_CLOSE(opened.f.req, 0);
    FM_CLOSE(o, 0);
    FM_CLOSE(k, 0);
}

}  // namespace
