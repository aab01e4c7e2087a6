// A background engine resuming a process through the engine program: the
// suspend file of the demo Subroutine LOAD (its invocation and database,
// no pending query, no temporary file, no shared-area record) lies in the
// installation's session directory; `vorn -s=NAME` starts LOAD from it,
// which runs (its module is compiled and kept), and the suspend file is
// gone afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/bi.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "tests/e2e/demo_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Resume : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");
    std::string work = tmp.file("work");

    void SetUp() override { demo_run::make_install(inst, work); }

    // The suspend file NAME as a suspending engine writes it for LOAD.
    void write_suspend_file(const char* name8) {
        vt::ScopedEnv env("VORNPATH", inst);
        vt::engine_init();
        ASSERT_EQ(pi_init(), 1);
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, sess_rec::max, 1, nullptr, 0);
        INIT_SRC_PATH(&f, "0LA", "00", name8, 7);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 1, 0x802, 15, 15), 1) << f.status;
        arb* a = f.req;
        std::vector<std::vector<uint8_t>> recs;
        std::vector<uint8_t> sess(152, 0);
        std::memcpy(sess.data() + sess_rec::invoc, pi_invoc, INVOC_SIZE);
        uint8_t* inv = sess.data() + sess_rec::invoc;
        std::memcpy(inv + invoc_rec::ap, "DEM", 3);
        std::memcpy(inv + invoc_rec::ver, "  ", 2);
        inv[invoc_rec::ptype] = PT_SUBROUTINE;
        put_text(inv, invoc_rec::name, 30, "LOAD");
        inv[invoc_rec::inv_type] = INV_DETACHED;
        std::memcpy(sess.data() + sess_rec::db.off, "DM1", 3);
        recs.push_back(sess);
        recs.push_back({0});
        recs.push_back({'S', 'A', 'A', 'S'});
        for (uint8_t k = 0; k <= 12; ++k)
            recs.push_back({k, 0, 0, 0});
        for (auto& r : recs) {
            a->rec = r.data();
            a->data_len = static_cast<uint16_t>(r.size());
            a->flags = 0;
            EXPECT_EQ(fm_write(a), 1) << a->status;
        }
        a->rec = nullptr;
        EXPECT_EQ(FM_CLOSE(a, 0), 1);
    }
};

TEST_F(Resume, TheEngineResumesTheProcessOfTheSuspendFile) {
    write_suspend_file("RESUMEME");
    const std::string file = inst + "/Sess/RESUMEME.dat";
    ASSERT_TRUE(fs::exists(file));
    vt::RunOptions o;
    o.args = {"--wait", vt::vorn_bin(), "-s=RESUMEME"};
    o.env["VORNPATH"] = inst;
    o.env["TERM"] = std::nullopt;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    o.env.emplace("VORN_KEATERM", std::nullopt);
    o.cwd = work;
    const vt::RunResult r = vt::run_program("/usr/bin/setsid", o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    std::size_t modules = 0;
    if (fs::exists(inst + "/01/DEM/Em"))
        for (const auto& e : fs::directory_iterator(inst + "/01/DEM/Em"))
            modules += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(modules, 1u) << "LOAD ran: its module is compiled and kept";
    EXPECT_FALSE(fs::exists(file)) << "the suspend file goes once resumed";
}

}  // namespace
