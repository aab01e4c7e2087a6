// The surfaces of a run: a SUBPROCESS draws on the two its invoker hands
// it; any other run, and a SUBPROCESS handed none, gets two of its own,
// which the end of its level destroys.  The window manager is never
// started here (no terminal, as in a detached engine or a tool): the
// surfaces are made all the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/process/compiled_fixture.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/stmt_text.h"

namespace {

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\ncreated_day 740000\ncreated_hund 1234\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname STMT\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n" + vts::process("PLAIN", 1)},
        {"STMT.stmt", "application TST 01\nevent 6 \"PLAIN\" 1\n      END\n"},
    };
    return f;
}

// The surfaces destroyed by the level ends during a run: the window
// manager's clean-up of each level, watched.
std::vector<TSRF*> closed;
void watch_close(uint32_t level) {
    for (TSRF* s = wm.srf_last; s != nullptr && s->scope >= level; s = s->prev)
        closed.push_back(s);
    wm_close_scope(level);
}

struct Surfaces : pt::CompiledProcesses {
    Surfaces() : CompiledProcesses(files(), {{"DOMAIN.rec", "file DOMAIN TST 01\n" + vts::domain("TEXT 6", 6)}}) {}
    void SetUp() override {
        pt::CompiledProcesses::SetUp();
        ASSERT_TRUE(la_slct("00", com->sess_scope));
        saved_close = os_up.close_windows;
        os_up.close_windows = watch_close;
    }
    void TearDown() override {
        os_up.close_windows = saved_close;
        com->detached = 0;
        pt::CompiledProcesses::TearDown();
    }
    void (*saved_close)(uint32_t) = nullptr;

    // What a run of PLAIN as a child of CALLER left: its end status, the
    // surfaces its level's end destroyed, and (while its control block is
    // there: a SUBPROCESS, which does not own its family) the surfaces of
    // its control block and the handles of its run state.
    struct Run {
        uint32_t status = 0;
        std::vector<TSRF*> closed;
        bool kept = false;
        void* srf[2] = {};
        uint32_t handle[2] = {};
    };
    Run run(uint8_t inv_type, void* given0, void* given1) {
        pcb parent;
        pt::make_caller(parent);
        pt::Pdf pd(&parent, "TS1");
        pt::Invoc c;
        c.ident("TST", "01", PT_SUBROUTINE, "PLAIN").type(inv_type).parent(&parent);
        put_u32(c.b, invoc_rec::srf1, pi_srf_handle(given0));
        put_u32(c.b, invoc_rec::srf2, pi_srf_handle(given1));
        closed.clear();
        pt::exec_noted(c.b);
        Run out;
        out.status = c.status();
        out.closed = closed;
        if (inv_type == INV_SUBPROCESS && pt::loaded_for != nullptr) {
            const pcb* p = pt::loaded_for;
            out.kept = true;
            out.srf[0] = p->srf[0];
            out.srf[1] = p->srf[1];
            out.handle[0] = get_u32(p->rec, pcb_rec::run_srf1);
            out.handle[1] = get_u32(p->rec, pcb_rec::run_srf2);
            pt::release_noted();
        }
        pt::loaded_for = nullptr;
        pd.detach();
        return out;
    }

    static TSRF* surface() {
        srf_def d;
        EXPECT_EQ(wm_create_srf(&d, com->sess_scope), 1);
        return d.srf;
    }
};

TEST_F(Surfaces, ARunWithoutSurfacesGetsTwoOfItsOwnForItsLevel) {
    TSRF* a = surface();
    TSRF* b = surface();
    struct Row {
        const char* what;
        uint8_t inv_type;
        void *given0, *given1;
        bool detached;
    } rows[] = {
        {"a SUBPROCESS handed none", INV_SUBPROCESS, nullptr, nullptr, false},
        {"a RELATED run, although its invoker hands some", INV_RELATED, a, b, false},
        {"a DETACHED run", INV_DETACHED, a, b, false},
        {"a SUBPROCESS handed none in a detached engine", INV_SUBPROCESS, nullptr, nullptr, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        com->detached = r.detached ? 1 : 0;
        const Run got = run(r.inv_type, r.given0, r.given1);
        EXPECT_EQ(got.status, TRAP_NO_MAIN) << "the Subroutine ran to its end";
        // Two surfaces of its own, gone with its level.
        ASSERT_EQ(got.closed.size(), 2u);
        EXPECT_NE(got.closed[0], got.closed[1]);
        for (TSRF* s : got.closed) {
            EXPECT_NE(s, a);
            EXPECT_NE(s, b);
        }
        if (got.kept) {
            // The control block and its run state named them; the handles
            // name nothing now.
            EXPECT_TRUE((got.srf[0] == got.closed[0] && got.srf[1] == got.closed[1]) ||
                        (got.srf[0] == got.closed[1] && got.srf[1] == got.closed[0]));
            EXPECT_NE(got.handle[0], 0u);
            EXPECT_NE(got.handle[1], 0u);
            EXPECT_NE(got.handle[0], got.handle[1]);
            EXPECT_EQ(wm_srf_of(got.handle[0]), nullptr);
            EXPECT_EQ(wm_srf_of(got.handle[1]), nullptr);
        }
    }
    // The invoker's surfaces outlive every run.
    EXPECT_EQ(wm_srf_of(pi_srf_handle(a)), a);
    EXPECT_EQ(wm_srf_of(pi_srf_handle(b)), b);
}

TEST_F(Surfaces, ASubprocessDrawsOnItsInvokersSurfaces) {
    TSRF* a = surface();
    TSRF* b = surface();
    const Run got = run(INV_SUBPROCESS, a, b);
    EXPECT_EQ(got.status, TRAP_NO_MAIN);
    ASSERT_TRUE(got.kept);
    EXPECT_EQ(got.srf[0], a);
    EXPECT_EQ(got.srf[1], b);
    EXPECT_EQ(got.handle[0], pi_srf_handle(a));
    EXPECT_EQ(got.handle[1], pi_srf_handle(b));
    EXPECT_TRUE(got.closed.empty()) << "the child's level end leaves them";
    EXPECT_EQ(wm_srf_of(got.handle[0]), a);
    EXPECT_EQ(wm_srf_of(got.handle[1]), b);
}

}  // namespace
