// The system processes of the action log in a real installation: "CONSTRAIN
// ALOG ID" is compiled from its design text at first use and runs through
// the runner; "ACTION LOG" is an Input process, which ends as an abort
// while there is no Input runtime, and its caller still ends normally.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/ap.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/test_support.h"

namespace {

// What the loader gave the invoked process: its module's type and compile
// state (the process's control block goes with its family at the end).
struct loaded_module {
    int calls = 0;
    bool got = false;
    uint8_t ptype = 0;
    uint32_t state = 0xFFFFFFFF;
};
loaded_module loaded;
void* recording_loader(pcb* p, int show) {
    ++loaded.calls;
    void* r = pl_get(p, show);
    if (const auto* m = static_cast<const em*>(r); m != nullptr) {
        loaded.got = true;
        loaded.ptype = m->hdr[em_hdr::ptype];
        loaded.state = get_u32(m->hdr, em_hdr::state);
    }
    return r;
}

struct ActionLogProcesses : ::testing::Test {
    pt::Installation inst{{}};
    arb* errs = nullptr;

    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        inst.start();
        com->detached = 1;
        ASSERT_TRUE(la_slct("00", com->sess_scope));
        errs = vtc::start_compiling();
        ASSERT_NE(errs, nullptr);
        ap_create_files();
    }
    void TearDown() override {
        pi_module_loader = pl_get;
        vtc::stop_compiling(errs);
    }
};

// The process the head of a family hands its log to compiles and ends
// with 2 after its one pass.
TEST_F(ActionLogProcesses, ConstrainAlogIdCompilesAndRuns) {
    uint8_t inv[INVOC_SIZE];
    pi_sys_invoc(pi_sys::CONSTRAIN_ALOG_ID, inv, nullptr);
    loaded = loaded_module{};
    pi_module_loader = recording_loader;
    pi_exec(inv);
    pi_module_loader = pl_get;
    EXPECT_EQ(get_u32(inv, invoc_rec::status), 2u);
    EXPECT_EQ(loaded.calls, 1);
    ASSERT_TRUE(loaded.got);
    EXPECT_EQ(loaded.ptype, PT_ACTION);
    EXPECT_EQ(loaded.state, 0u) << "the compile succeeded";
}

}  // namespace
