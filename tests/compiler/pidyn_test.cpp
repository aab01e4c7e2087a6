// The prompt of a dynamic key's build: after VORN_DYNAKEY_PROMPT records
// the system process "CANCEL DYNAKEY" of "0LA", as the installation text
// of sysdata/ authors it, is compiled by the module loader and invoked as
// a SUBPROCESS of the Input process on its surfaces; an end status other
// than 4 lets the build go on (the Input runtime is not built, so the
// prompt ends before its set-up); a jump out of the prompt leaves the
// process without the key and as it was before the build, and goes on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "engine/bi.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "process/pl.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint16_t REC = 32;  // key 0 on 0-3, a category at 12-15

struct Seen {
    std::string name, ap_ver;
    uint8_t ptype, inv_type;
    pcb* parent;
    uint32_t srf1, srf2;
    bool loaded;
};
std::vector<Seen> seen;
uint32_t jump_with = 0;

// The module loader, noting each invocation that reaches it; with
// `jump_with` set the invocation jumps out instead of loading.
void* noting_loader(pcb* p, int mode) {
    const uint8_t* iv = p->rec + pcb_rec::invoc;
    Seen s{};
    s.name = std::string(reinterpret_cast<const char*>(iv + invoc_rec::name), 30);
    s.name.erase(s.name.find_last_not_of(' ') + 1);
    s.ap_ver = std::string(reinterpret_cast<const char*>(iv + invoc_rec::ap), 5);
    s.ptype = iv[invoc_rec::ptype];
    s.inv_type = iv[invoc_rec::inv_type];
    s.parent = pi_pcb_of(get_u32(iv, invoc_rec::parent));
    s.srf1 = get_u32(iv, invoc_rec::srf1);
    s.srf2 = get_u32(iv, invoc_rec::srf2);
    if (jump_with != 0) {
        seen.push_back(s);
        os_jump(jump_with);
    }
    void* m = pl_get(p, mode);
    s.loaded = m != nullptr;
    seen.push_back(s);
    return m;
}

class DynaPromptTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        iirun::select_messages();
        // The runtime application's processes and statements, and its
        // record in the application register (the compile needs it),
        // written in place: the register may be open in this program.
        prun::load_texts({{"PROCESS.rec", vt::read_file(vt::source_path("sysdata/0LA/PROCESS.rec"))},
                          {"STMT.stmt", vt::read_file(vt::source_path("sysdata/design/0LA/STMT.stmt"))}});
        fdb f;
        fdb_keys keys;
        INIT_DAP_FDB(&f, &keys);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 100, OF_KEEP_OPEN, 15, 15), 1) << f.status;
        uint8_t rec[appl_rec::size];
        bi_bld_appl_rec(rec, "0LA", "00", "Vorn Runtime");
        f.req->rec = rec;
        f.req->flags = 0;
        f.req->data_len = 0;
        fm_write(f.req);  // kept when it is there already
        f.req->rec = nullptr;
        FM_CLOSE(f.req, 0);
        pi_dict_reset();
        // The module loader with its compile road.
        pl_init();
        pc_init();
    }
    void SetUp() override {
        seen.clear();
        jump_with = 0;
        pi_module_loader = noting_loader;
        iirun::Options o;
        o.ptype = PT_INPUT;
        pr = new iirun::Proc(o);
        static uint32_t family = 0x7800;
        put_u32(pr->p->rec, pcb_rec::family, ++family);
        pr->p->srf[0] = &surface_a;
        pr->p->srf[1] = &surface_b;
        buf.assign(REC, ' ');
        init_sdb_func(&k.segs[0], 1, 0, 4, 1, '+');
        init_sdb_func(&k.segs[1], 2, 12, 4, 1, '+');
        INIT_KDB(&k.keys[0], 0, '+', 0, &k.segs[0], 1);
        INIT_KDB(&k.keys[1], 1, '+', KF_DUPS, &k.segs[1], 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, k.keys, 2);
        INIT_FILE_ID(&f, "   ", "TST", "01", "DYNPRMPT", 1);
        FM_SCRATCH(&f, OF_UNIQUE);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        pcf = f.req;
        pcf->rec = buf.data();
        pcf->rec_len = REC;
        for (const char* r : {"AAAA        x2", "BBBB        x2", "CCCC        x2", "DDDD        x2", "EEEE        x1"}) {
            std::string t = r;
            t.resize(REC, ' ');
            std::memcpy(buf.data(), t.data(), REC);
            pcf->flags = 0;
            pcf->data_len = 0;
            ASSERT_EQ(fm_write(pcf), 1) << pcf->status;
        }
        pr->p->pcf_req = pcf;
        pi_dyna_elem e;
        e.addr = buf.data() + 12;
        e.type = 1;
        e.len = 4;
        pi_add_dyna(pr->p, &e);
    }
    void TearDown() override {
        pi_module_loader = pl_get;
        pl_release_all();
        pi_add_dyna(pr->p, nullptr);
        pr->p->pcf_req = nullptr;
        pcf->rec = nullptr;
        FM_CLOSE(pcf, 0);
        FM_SCRATCH(&f, 0);
        delete pr;
    }

    std::vector<std::string> read_all() {
        std::vector<std::string> out;
        if (pi_read(pr->p, AF_FIRST) != 1)
            return out;
        out.push_back(std::string(reinterpret_cast<const char*>(buf.data()), 4));
        while (pi_rdnxt(pr->p, 0) == 1)
            out.push_back(std::string(reinterpret_cast<const char*>(buf.data()), 4));
        return out;
    }

    TSRF surface_a, surface_b;  // named by their handles only
    iirun::Proc* pr = nullptr;
    fdb f;
    fdb_keys k;
    arb* pcf = nullptr;
    std::vector<uint8_t> buf;
};

// The authored process is compiled and invoked once, after the limit, as
// a SUBPROCESS of the Input process on its two surfaces; it ends before
// its set-up, which is no cancel: the key is built from every record.
TEST_F(DynaPromptTest, TheAuthoredProcessIsInvokedAndTheBuildGoesOn) {
    vt::ScopedEnv env("VORN_DYNAKEY_PROMPT", "0x2");
    EXPECT_EQ(read_all(), (std::vector<std::string>{"EEEE", "AAAA", "BBBB", "CCCC", "DDDD"}));
    ASSERT_EQ(seen.size(), 1u);
    const Seen& s = seen[0];
    EXPECT_EQ(s.name, "CANCEL DYNAKEY");
    EXPECT_EQ(s.ap_ver, "0LA00");
    EXPECT_EQ(s.ptype, PT_INPUT);
    EXPECT_EQ(s.inv_type, INV_SUBPROCESS);
    EXPECT_EQ(s.parent, pr->p);
    EXPECT_EQ(s.srf1, pi_srf_handle(&surface_a));
    EXPECT_EQ(s.srf2, pi_srf_handle(&surface_b));
    EXPECT_NE(s.srf1, 0u);
    EXPECT_TRUE(s.loaded) << "the process of the installation text compiles";
    EXPECT_NE(pr->p->dyna, nullptr);
}

// A jump out of the prompt (here a pass-up) rises through the read, after
// the build put the process back: no dynamic key, the element's value and
// INTERACTIVE PHASE as they were.
TEST_F(DynaPromptTest, AJumpOutOfThePromptLeavesNoKeyAndGoesOn) {
    vt::ScopedEnv env("VORN_DYNAKEY_PROMPT", "1");
    jump_with = TRAP_PASS_UP;
    std::memcpy(buf.data() + 12, "kept", 4);
    uint8_t* e11 = pr->pdf(pdf::IDENT);
    e11[pdf::id_phase] = 7;
    struct ctx {
        pcb* p;
        int result;
    } c{pr->p, -1};
    const uint32_t trap = os_trap(
        TRAP_KIND_PLAIN, [](void* a) { static_cast<ctx*>(a)->result = pi_read(static_cast<ctx*>(a)->p, AF_FIRST); },
        &c, nullptr);
    EXPECT_EQ(trap, uint32_t{TRAP_PASS_UP});
    EXPECT_EQ(c.result, -1) << "the read did not return";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(pr->p->dyna, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()) + 12, 4), "kept");
    EXPECT_EQ(e11[pdf::id_phase], 7);
    // The process reads on in its stored key.
    seen.clear();
    jump_with = 0;
    std::memcpy(buf.data(), "CCCC", 4);
    pcf->key_no = 0;
    ASSERT_EQ(pi_read(pr->p, AF_EXACT), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), 14), "CCCC        x2");
    EXPECT_TRUE(seen.empty());
}

}  // namespace
