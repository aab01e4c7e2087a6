// The loader's compile road with the real process compiler: statements
// authored as text in an installation compile through pl_get, the module is
// saved as its module file, a fresh engine start takes the module file
// instead of compiling, and the module runs through pi_exec; a process with
// a design error leaves its compile-error records and fails with 200140.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/module_file.h"
#include "tests/support/test_support.h"

namespace {

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        // The design files of TST are kept with its data.
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname STMT\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n"
                            "record\nptype 6\nname \"CHECK\"\ntitle \"Checks\"\nkeep 1\nstamp_day 9100\n"
                            "stamp_hund 77\nmod1 31\nmod2 32\n"
                            "record\nptype 6\nname \"PLAIN\"\nkeep 1\nstamp_day 9101\nstamp_hund 78\nmod1 1\nmod2 2\n"
                            "record\nptype 6\nname \"BROKEN\"\nkeep 1\nstamp_day 9102\nstamp_hund 79\nmod1 1\nmod2 2\n"
                            "record\nptype 6\nname \"FRESH\"\nkeep 0\nstamp_day 9103\nstamp_hund 80\nmod1 1\nmod2 2\n"},
        // CHECK: event point 1 ends, event point 6 exits; PLAIN ends in
        // both; BROKEN jumps to a label it never defines; FRESH keeps no
        // module file, so that every get without the cache compiles it.
        {"STMT.stmt", "application TST 01\n"
                      "event 6 \"CHECK\" 1\n"
                      "      *        START OF PROCESS\n"
                      "      END\n"
                      "event 6 \"CHECK\" 6\n"
                      "      EXIT\n"
                      "event 6 \"PLAIN\" 1\n"
                      "      END\n"
                      "event 6 \"PLAIN\" 6\n"
                      "      END\n"
                      "event 6 \"BROKEN\" 1\n"
                      "      END\n"
                      "      GOTO     SOMEWHERE\n"
                      "event 6 \"FRESH\" 1\n"
                      "      *        A COMMENT\n"
                      "      END\n"
                      "event 6 \"FRESH\" 6\n"
                      "      EXIT\n"},
    };
    return f;
}

// The records of a subfile by record number.
std::vector<std::vector<uint8_t>> records(arb* a, std::size_t len) {
    std::vector<std::vector<uint8_t>> out;
    if (a == nullptr)
        return out;
    for (uint32_t n = 1;; ++n) {
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(len);
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            break;
        out.push_back(r);
    }
    a->rec = nullptr;
    return out;
}

// The records of the module file (path kind 3) or of its debug file (4).
std::vector<std::string> saved_records(uint32_t day, uint32_t hund, uint8_t kind) {
    uint8_t stamp[8];
    put_u32(stamp, 0, day);
    put_u32(stamp, 4, hund);
    return vt::read_module_file("TST", "01", stamp, kind);
}

std::string hex(const std::string& s) { return iiasm::hex(std::vector<uint8_t>(s.begin(), s.end())); }

// The pcb of the last process the invocation loaded a module for.
pcb* loaded_for = nullptr;
void* recording_loader(pcb* p, int show) {
    loaded_for = p;
    return pl_get(p, show);
}

int compiles = 0;
bool counting_compiler(pl_cmpl_blk* b) {
    ++compiles;
    return pc_cmpl_em(b);
}

struct CompileRoad : ::testing::Test {
    pt::Installation inst{files()};
    vt::TempDir logs;
    std::string log_path = logs.file("vfy.log");
    std::unique_ptr<vt::ScopedEnv> env;
    arb* errs = nullptr;

    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        env = std::make_unique<vt::ScopedEnv>("VORN_DBG_VFY", log_path);
        start();
    }
    void TearDown() override {
        pl_release_all();
        cmpl_err_arb = nullptr;
        if (errs != nullptr)
            fm__close(errs);
        errs = nullptr;
    }
    // A start of the engine: the compile behind the loader is the one the
    // compiler's start-up set, wrapped to count the compiles.
    void start() {
        pl_release_all();
        cmpl_err_arb = nullptr;
        if (errs != nullptr)
            fm__close(errs);
        errs = nullptr;
        inst.start();
        ii_init();
        pl_init();
        pc_init();
        ASSERT_EQ(pl_pc_cmpl, &pc_cmpl_em) << "the compiler's start-up connects it to the loader";
        pl_pc_cmpl = counting_compiler;
        compiles = 0;
        errs = vtc::open_compile_errors();
        ASSERT_NE(errs, nullptr);
        cmpl_err_arb = errs;
    }
    static void ident(pcb& p, const char* name) {
        put_text(p.rec, pcb_rec::ap, "TST");
        put_text(p.rec, pcb_rec::ver, "01");
        p.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        put_text(p.rec, pcb_rec::name, name);
        put_text(p.rec, pcb_rec::lang, "");
        p.rec[pcb_rec::inv_type] = INV_DETACHED;
    }
    static void done(pcb& p) {
        if (p.module != nullptr)
            put_u32(p.module->hdr, em_hdr::use_count, get_u32(p.module->hdr, em_hdr::use_count) - 1);
        p.module = nullptr;
    }
    // Invokes a process as a SUBPROCESS of a caller; the invocation status.
    uint32_t invoke(const char* name) {
        pcb parent;
        ident(parent, "CALLER");
        std::memcpy(com->cur_db, "TS1", 3);
        pt::Pdf pd(&parent, "TS1");
        pt::Invoc c;
        c.ident("TST", "01", PT_SUBROUTINE, name).type(INV_SUBPROCESS).parent(&parent);
        loaded_for = nullptr;
        pi_module_loader = recording_loader;
        pi_exec(c.b);
        pi_module_loader = pl_get;
        // The invoked process's pcb stays with its family until deleted.
        if (loaded_for != nullptr) {
            done(*loaded_for);
            pi_del_family(get_u32(loaded_for->rec, pcb_rec::family), 1);
        }
        pd.detach();
        return c.status();
    }
};

TEST_F(CompileRoad, CompiledSavedReloadedAndRun) {
    pcb p;
    ident(p, "CHECK");
    em* m = static_cast<em*>(pl_get(&p, 0));
    ASSERT_NE(m, nullptr) << get_u32(p.rec, pcb_rec::status);
    EXPECT_EQ(compiles, 1);
    EXPECT_EQ(records(errs, cmpl_err_rec::size).size(), 0u);
    const uint8_t* h = m->hdr;
    EXPECT_EQ(h[em_hdr::format], 's');
    EXPECT_EQ(get_u32(h, em_hdr::state), 0u);
    EXPECT_EQ(get_text(h, em_hdr::ap), "TST");
    EXPECT_EQ(get_text(h, em_hdr::ver), "01");
    EXPECT_EQ(h[em_hdr::ptype], PT_SUBROUTINE);
    EXPECT_EQ(get_trimmed(h, em_hdr::name), "CHECK");
    EXPECT_EQ(get_u32(h, em_hdr::stamp), 9100u);
    EXPECT_EQ(get_u32(h, em_hdr::stamp + 4), 77u);
    EXPECT_EQ(get_u32(h, em_hdr::mod1), 31u);
    EXPECT_EQ(get_u32(h, em_hdr::mod2), 32u);
    EXPECT_EQ(get_trimmed(h, pc_hdr::title), "Checks");

    // Event point 1: the comment emits nothing, END its statement end and
    // the closing END; event point 6: EXIT and END.
    iiasm::Asm a;
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    a.emit(iiasm::EXIT());
    a.emit(iiasm::END());
    const auto inst = records(m->sub[EMS_INST], INST_REC_LEN);
    ASSERT_EQ(inst.size(), 1u);
    const auto want = a.inst_records();
    EXPECT_EQ(iiasm::hex(inst[0]), iiasm::hex(want[0]));
    EXPECT_EQ(em_evt_code(m, 1), ii_code_ref(0, 0));
    EXPECT_EQ(em_evt_code(m, 6), ii_code_ref(0, 8));
    for (int n : {2, 3, 4, 5, 7, 8, 9, 10, 11})
        EXPECT_TRUE(ii_no_code(em_evt_code(m, n))) << n;

    EXPECT_EQ(get_u32(h, em_hdr::toc_count), 2u);
    EXPECT_EQ(get_u32(h, em_hdr::trap_count), 3u);
    done(p);
    const std::vector<std::string> saved = saved_records(9100, 77, 3);
    ASSERT_FALSE(saved.empty()) << "the compiled module is saved";
    EXPECT_EQ(saved[0][0], 's');

    // The TOC and TRAP records go to the debug file behind a header of the
    // stamp and the two counts.  TOC {evt, ordinal, owner, first trap, last
    // trap}; TRAP {position, sequence, evt, ordinal}.
    const std::vector<std::string> dbg = saved_records(9100, 77, 4);
    ASSERT_EQ(dbg.size(), 1u + 2u + 3u);
    EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(dbg[0].data()), 0), 9100u);
    EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(dbg[0].data()), 8), 2u);
    EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(dbg[0].data()), 12), 3u);
    EXPECT_EQ(hex(dbg[1].substr(0, 12)), "0100000000000000" "01000000");
    EXPECT_EQ(hex(dbg[2].substr(0, 12)), "0601000002000000" "02000000");
    struct T {
        uint32_t pos, seq;
        uint16_t evt;
        uint8_t ord;
    };
    const T want_trap[] = {{0, 100, 1, 0}, {ii_code_ref(0, 0), 200, 1, 0}, {ii_code_ref(0, 8), 100, 6, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* t = reinterpret_cast<const uint8_t*>(dbg[3 + i].data());
        EXPECT_EQ(get_u32(t, trap_blk::pos), want_trap[i].pos) << i;
        EXPECT_EQ(get_u32(t, trap_blk::seq), want_trap[i].seq) << i;
        EXPECT_EQ(get_u16(t, trap_blk::evt), want_trap[i].evt) << i;
        EXPECT_EQ(t[trap_blk::ordinal], want_trap[i].ord) << i;
    }

    // A fresh start: the cache is empty, the module file is verified and
    // taken; nothing is compiled and the verification log stays empty.
    start();
    pcb q;
    ident(q, "CHECK");
    em* r = static_cast<em*>(pl_get(&q, 0));
    ASSERT_NE(r, nullptr) << get_u32(q.rec, pcb_rec::status);
    EXPECT_EQ(compiles, 0) << "loaded from the module file";
    EXPECT_NE(get_u32(q.rec, pcb_rec::status), PL_ST_FROM_CACHE);
    EXPECT_EQ(vt::read_file(log_path), "");
    const auto again = records(r->sub[EMS_INST], INST_REC_LEN);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(iiasm::hex(again[0]), iiasm::hex(inst[0]));
    EXPECT_EQ(em_evt_code(r, 6), ii_code_ref(0, 8));
    EXPECT_EQ(get_u32(r->hdr, em_hdr::toc_count), 2u);
    EXPECT_EQ(get_u32(r->hdr, em_hdr::trap_count), 3u);
    done(q);
}

// The reloaded modules run in the interpreter: event point 1, no main loop,
// event point 6 whose EXIT ends the run with the abort status; a process
// whose event point 6 ends plainly gives the no-main status.
TEST_F(CompileRoad, ReloadedModulesRunEventPointsOneAndSix) {
    for (const char* name : {"CHECK", "PLAIN"}) {
        pcb p;
        ident(p, name);
        ASSERT_NE(pl_get(&p, 0), nullptr) << name;
        done(p);
    }
    EXPECT_EQ(compiles, 2);
    start();
    struct Row {
        const char* name;
        uint32_t status;
    };
    const Row rows[] = {{"CHECK", TRAP_ABORT}, {"PLAIN", TRAP_NO_MAIN}};
    for (const Row& row : rows)
        EXPECT_EQ(invoke(row.name), row.status) << row.name;
    EXPECT_EQ(compiles, 0) << "both ran from their module files";
    EXPECT_EQ(vt::read_file(log_path), "");
}

// A statement the compiler refuses: compile-error records, 200140 to the
// process, and no module file.
TEST_F(CompileRoad, DesignErrorFailsWithCompileErrors) {
    pcb p;
    ident(p, "BROKEN");
    EXPECT_EQ(pl_get(&p, 0), nullptr);
    EXPECT_EQ(get_u32(p.rec, pcb_rec::status), PL_ST_CMPL_FAILED);
    EXPECT_EQ(p.module, nullptr);
    EXPECT_EQ(compiles, 1);
    const auto e = records(errs, cmpl_err_rec::size);
    ASSERT_EQ(e.size(), 1u);
    const uint8_t* r = e[0].data();
    EXPECT_EQ(get_text(r, cmpl_err_rec::ap), "TST");
    EXPECT_EQ(get_trimmed(r, cmpl_err_rec::name), "BROKEN");
    EXPECT_EQ(get_u32(r, cmpl_err_rec::seq), 1u);
    EXPECT_EQ(get_u32(r, cmpl_err_rec::msg), SC_ERR_NO_LABEL);
    EXPECT_EQ(get_u16(r, cmpl_err_rec::kind), PC_ERR_STMT);
    EXPECT_EQ(get_text(r, cmpl_err_rec::text).rfind("      GOTO     SOMEWHERE", 0), 0u);
    EXPECT_TRUE(saved_records(9102, 79, 3).empty());
    EXPECT_EQ(pl_cache_count(), 0u);
    // A second try compiles again and fails the same way.
    pcb q;
    ident(q, "BROKEN");
    EXPECT_EQ(pl_get(&q, 0), nullptr);
    EXPECT_EQ(get_u32(q.rec, pcb_rec::status), PL_ST_CMPL_FAILED);
    EXPECT_EQ(compiles, 2);
}

// What the pools hold: bytes and blocks of the live blocks, and the pools.
struct Held {
    int32_t bytes = 0, blocks = 0;
    uint32_t pools = 0;
    static Held now() {
        Held h;
        MM_ALLOC_INFO(&h.bytes, &h.blocks, "0");
        h.pools = mm_pool_count();
        return h;
    }
    bool operator==(const Held&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Held& h) {
    return o << h.bytes << " bytes in " << h.blocks << " blocks, " << h.pools << " pools";
}

// Gets on every road, each followed by the release of every module not in
// use, and detached invocations (their process level ends with them) leave
// the pools as they were after the first: a compile scratches its work
// files, a released module its subfiles and its debugger files.
TEST_F(CompileRoad, GetsAndReleasesLeaveThePoolsAsTheyWere) {
    struct Row {
        const char* road;
        std::function<void()> once;
    };
    auto get = [](const char* name, bool release) {
        pcb p;
        ident(p, name);
        ASSERT_NE(pl_get(&p, 0), nullptr) << name << ": " << get_u32(p.rec, pcb_rec::status);
        done(p);
        if (release) {
            ASSERT_TRUE(pl_release_all());
        }
    };
    const Row rows[] = {
        {"compile", [&] { get("FRESH", true); }},
        {"module file", [&] { get("CHECK", true); }},
        {"cache", [&] { get("PLAIN", false); }},
        {"invocation", [&] {
             std::memcpy(com->cur_db, "TS1", 3);
             pt::Invoc c;
             c.ident("TST", "01", PT_SUBROUTINE, "PLAIN");
             pi_exec(c.b);
             EXPECT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
         }},
    };
    for (const Row& row : rows) {
        row.once();
        const int before = compiles;
        const Held held = Held::now();
        for (int n = 0; n < 20; ++n)
            row.once();
        EXPECT_EQ(Held::now(), held) << row.road;
        EXPECT_EQ(compiles - before, std::string(row.road) == "compile" ? 20 : 0) << row.road;
    }
}

}  // namespace
