// The module loader: the module file record by record, the roads of
// pl_get (cache, module file, compile), verification and its log.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/module_file.h"
#include "tests/support/test_support.h"

namespace {

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n"
                            "record\nptype 6\nname \"SUB ONE\"\ntitle \"Sub one\"\nkeep 1\nstamp_day 9000\n"
                            "stamp_hund 4242\nmod1 11\nmod2 12\n"
                            "record\nptype 6\nname \"SUB TWO\"\nkeep 0\nstamp_day 9002\nstamp_hund 8\nmod1 1\nmod2 2\n"
                            "record\nptype 6\nname \"NEVER KEPT\"\nkeep 0\nstamp_day 9001\nstamp_hund 7\nmod1 1\nmod2 2\n"},
    };
    return f;
}

// A fixed instruction record and a variable constant record, and an image
// with two rows of five bytes.  The instruction record is a BNB to the first
// record (its rest unused), then the fill: code the loader's check takes.
std::vector<uint8_t> inst_rec(uint8_t fill) {
    std::vector<uint8_t> r(2024, fill);
    put_u16(r.data(), ilf::opcode, OP_BNB);
    put_u16(r.data(), ilf::flags, 0);
    put_u32(r.data(), bnb_op::next, ii_code_ref(0, 0));
    return r;
}

arb* create_sub(fdb* f) {
    EXPECT_EQ(FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    return f->req;
}

void write(arb* a, std::vector<uint8_t> r, bool var) {
    a->rec = r.data();
    a->data_len = var ? static_cast<uint16_t>(r.size()) : 0;
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1) << a->status;
    a->rec = nullptr;
}

int compiles = 0;

// The stand-in compiler of these tests: a module with two instruction
// records, one constant, one image with rows and two data areas.
bool test_compiler(pl_cmpl_blk* pc) {
    ++compiles;
    em* m = pc->module;
    m->hdr[em_hdr::priority] = 5;
    fdb in;
    INIT_IN_FDB(&in);
    m->sub[EMS_INST] = create_sub(&in);
    write(m->sub[EMS_INST], inst_rec(0x11), false);
    write(m->sub[EMS_INST], inst_rec(0x22), false);
    fdb cn;
    INIT_EMCN_FDB(&cn);
    m->sub[EMS_CNST] = create_sub(&cn);
    write(m->sub[EMS_CNST], {'H', 'E', 'L', 'L', 'O'}, true);
    fdb im;
    static fdb_keys ik;
    INIT_EMIM_FDB(&im, &ik);
    m->sub[EMS_CIMG] = create_sub(&im);
    std::vector<uint8_t> img(228, 0);
    put_u32(img.data(), cimg_rec::rows, 2);
    put_u32(img.data(), cimg_rec::row_size, 5);
    put_u32(img.data(), cimg_rec::number, 7);
    write(m->sub[EMS_CIMG], img, false);
    m->img_rows[7] = {'r', 'o', 'w', ' ', '1', 'r', 'o', 'w', ' ', '2'};
    m->area_count = 2;
    put_u32(m->hdr, em_hdr::area_count, 2);
    m->area_desc = new uint8_t[3 * area_desc::rec_size]();
    put_u32(m->area_desc + area_desc::rec_size, area_desc::size, 40);
    put_u32(m->area_desc + 2 * area_desc::rec_size, area_desc::size, 80);
    return true;
}

std::vector<std::string> file_records(const char* ap, const char* ver, uint32_t day, uint32_t hund) {
    uint8_t stamp[8];
    put_u32(stamp, 0, day);
    put_u32(stamp, 4, hund);
    return vt::read_module_file(ap, ver, stamp);
}

uint32_t count_of(const std::string& r) { return r.size() == 4 ? get_u32(reinterpret_cast<const uint8_t*>(r.data()), 0) : 0xFFFFFFFF; }

struct Loader : ::testing::Test {
    pt::Installation inst{files()};
    vt::TempDir logs;
    std::string log_path = logs.file("vfy.log");
    std::unique_ptr<vt::ScopedEnv> env;
    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        env = std::make_unique<vt::ScopedEnv>("VORN_DBG_VFY", log_path);
        inst.start();
        ii_init();
        pl_init();
        compiles = 0;
        pl_pc_cmpl = test_compiler;
    }
    void TearDown() override {
        pl_release_all();
        pl_pc_cmpl = [](pl_cmpl_blk* pc) {
            put_u32(pc->module->hdr, em_hdr::state, PL_ST_CMPL_FAILED);
            return false;
        };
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
    // Writes module m as the module file of SUB ONE's stamp with the
    // application and name of its header replaced, as another process's
    // module found under that name.
    static void write_as(em* m, const char* ap, const char* name) {
        uint8_t stamp[8];
        put_u32(stamp, 0, 9000);
        put_u32(stamp, 4, 4242);
        fdb f;
        pl_em_fdb(&f, "TST", "01", stamp, "   ", 3);
        ASSERT_EQ(FM_SCRATCH(&f, OF_NO_SYSDIR | OF_NO_STRUCT), 1);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_NO_STRUCT | OF_KEEP_OPEN, 15, 15), 1);
        const std::string was_ap = get_text(m->hdr, em_hdr::ap), was_name = get_text(m->hdr, em_hdr::name);
        put_text(m->hdr, em_hdr::ap, ap);
        put_text(m->hdr, em_hdr::name, name);
        EXPECT_TRUE(pl_write_em(f.req, m));
        put_text(m->hdr, em_hdr::ap, was_ap.c_str());
        put_text(m->hdr, em_hdr::name, was_name.c_str());
        ASSERT_EQ(FM_CLOSE(f.req, 0), 1);
    }
};

// The module file, record by record: the header, 24 blocks in their order
// (INST the sixth, CIMG the eighth, CNST the fourteenth), the address table,
// the image rows.
TEST_F(Loader, ModuleFileRecordByRecord) {
    {
        uint8_t pr[440];
        EXPECT_EQ(pl_read_dproc("TST", "01", PT_SUBROUTINE, "SUB ONE                       ", pr), 0u);
    }
    pcb p;
    ident(p, "SUB ONE");
    ASSERT_NE(pl_get(&p, 0), nullptr) << get_u32(p.rec, pcb_rec::status) << " compiles " << compiles;
    EXPECT_EQ(compiles, 1);
    const std::vector<std::string> recs = file_records("TST", "01", 9000, 4242);
    ASSERT_EQ(recs.size(), 1u + 24 + 2 + 1 + 1 + 3 + 2) << "header, counts, records, address table, rows";
    ASSERT_EQ(recs[0].size(), em_hdr::size);
    EXPECT_EQ(recs[0][0], 's');
    EXPECT_EQ(recs[0].substr(em_hdr::name.off, 30), std::string("SUB ONE") + std::string(23, ' '));
    EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(recs[0].data()), em_hdr::pool), 0u) << "no address on disk";
    std::size_t at = 1;
    const uint32_t expect_counts[24] = {0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int b = 0; b < 24; ++b) {
        ASSERT_LT(at, recs.size());
        EXPECT_EQ(count_of(recs[at]), expect_counts[b]) << "block " << b;
        const uint32_t n = count_of(recs[at]);
        ++at;
        for (uint32_t i = 0; i < n; ++i, ++at) {
            if (b == 5) {
                const std::vector<uint8_t> want = inst_rec(i == 0 ? 0x11 : 0x22);
                EXPECT_TRUE(recs[at] == std::string(want.begin(), want.end()));
            } else if (b == 7) {
                EXPECT_EQ(recs[at].size(), 228u);
            } else if (b == 13) {
                EXPECT_EQ(recs[at], "HELLO");
            }
        }
    }
    for (int i = 0; i < 3; ++i, ++at) {
        ASSERT_EQ(recs[at].size(), area_desc::rec_size);
        EXPECT_EQ(get_u32(reinterpret_cast<const uint8_t*>(recs[at].data()), area_desc::size),
                  i == 0 ? 0u : i == 1 ? 40u : 80u);
    }
    EXPECT_EQ(recs[at], "row 1");
    EXPECT_EQ(recs[at + 1], "row 2");
    done(p);
}

// The roads: compile, then the cache (202), then the module file once the
// cache let the module go; the loaded module is the saved one.
TEST_F(Loader, CacheThenModuleFile) {
    pcb a;
    ident(a, "SUB ONE");
    ASSERT_NE(pl_get(&a, 0), nullptr);
    EXPECT_NE(get_u32(a.rec, pcb_rec::status), PL_ST_FROM_CACHE);
    em* first = a.module;
    done(a);
    pcb b;
    ident(b, "SUB ONE");
    ASSERT_EQ(pl_get(&b, 0), first);
    EXPECT_EQ(get_u32(b.rec, pcb_rec::status), PL_ST_FROM_CACHE);
    done(b);
    EXPECT_EQ(pl_cache_count(), 1u);
    ASSERT_TRUE(pl_release_all());
    EXPECT_EQ(pl_cache_count(), 0u);

    pcb c;
    ident(c, "SUB ONE");
    em* m = static_cast<em*>(pl_get(&c, 0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(compiles, 1) << "loaded from the module file, not compiled";
    EXPECT_EQ(m->hdr[em_hdr::priority], 5);
    EXPECT_EQ(get_u32(m->hdr, em_hdr::area_count), 2u);
    ASSERT_NE(m->area_desc, nullptr);
    EXPECT_EQ(get_u32(m->area_desc + 2 * area_desc::rec_size, area_desc::size), 80u);
    ASSERT_EQ(m->img_rows.count(7), 1u);
    EXPECT_EQ(std::string(m->img_rows[7].begin(), m->img_rows[7].end()), "row 1row 2");
    ASSERT_NE(m->sub[EMS_INST], nullptr);
    ASSERT_NE(m->sub[EMS_CNST], nullptr);
    EXPECT_EQ(m->sub[EMS_CFI], nullptr) << "an empty block makes no subfile";
    std::vector<uint8_t> r(2024);
    m->sub[EMS_INST]->rec = r.data();
    EXPECT_NE(FM_READ_RECNO(m->sub[EMS_INST], 2), nullptr);
    EXPECT_EQ(r[8], 0x22);
    m->sub[EMS_INST]->rec = nullptr;
    done(c);
}

// A changed modification stamp purges the module with its log line; the
// header of another process is refused the same way.
TEST_F(Loader, VerificationPurgesAChangedProcess) {
    pcb a;
    ident(a, "SUB ONE");
    ASSERT_NE(pl_get(&a, 0), nullptr);
    done(a);
    ASSERT_TRUE(pl_release_all());
    uint8_t proc[proc_rec::size];
    ASSERT_EQ(pl_read_dproc("TST", "01", PT_SUBROUTINE, "SUB ONE                       ", proc), 0u);
    put_u32(proc, proc_rec::mod2, 99);
    pcb b;
    ident(b, "SUB ONE");
    EXPECT_FALSE(pl_load_em(proc, &b));
    EXPECT_EQ(b.module, nullptr);
    EXPECT_EQ(vt::read_file(log_path), "SUB ONE                        - Process Modified\n");
    EXPECT_TRUE(file_records("TST", "01", 9000, 4242).empty()) << "the purged module file is scratched";
}

// Keep flag '0': compiled at every get that misses the cache, never saved.
TEST_F(Loader, KeepFlagZeroNeverWritesAModuleFile) {
    pcb a;
    ident(a, "NEVER KEPT");
    ASSERT_NE(pl_get(&a, 0), nullptr);
    done(a);
    EXPECT_TRUE(file_records("TST", "01", 9001, 7).empty());
    ASSERT_TRUE(pl_release_all());
    pcb b;
    ident(b, "NEVER KEPT");
    ASSERT_NE(pl_get(&b, 0), nullptr);
    done(b);
    EXPECT_EQ(compiles, 2);
    uint32_t status = 0;
    EXPECT_EQ(pl_scratch(0, "TST", "01", PT_SUBROUTINE, "NEVER KEPT                    ", &status), 1);
}

// Without a compiler the get fails with the compile status; a missing
// PROCESS record is 200140 as well, before any compile.
TEST_F(Loader, FailedCompileAndMissingProcess) {
    pl_pc_cmpl = [](pl_cmpl_blk* pc) {
        put_u32(pc->module->hdr, em_hdr::state, PL_ST_CMPL_FAILED);
        return false;
    };
    pcb a;
    ident(a, "NEVER KEPT");
    EXPECT_EQ(pl_get(&a, 0), nullptr);
    EXPECT_EQ(get_u32(a.rec, pcb_rec::status), PL_ST_CMPL_FAILED);
    EXPECT_EQ(a.module, nullptr);
    pcb b;
    ident(b, "NO SUCH");
    EXPECT_EQ(pl_get(&b, 0), nullptr);
    EXPECT_EQ(get_u32(b.rec, pcb_rec::status), 200140u);
}

// A module file of another engine format is refused and rebuilt.
TEST_F(Loader, AnotherFormatIsRefused) {
    pcb a;
    ident(a, "SUB ONE");
    em* m = static_cast<em*>(pl_get(&a, 0));
    ASSERT_NE(m, nullptr);
    done(a);
    m->hdr[em_hdr::format] = 'r';
    ASSERT_TRUE(pl_put(m));
    m->hdr[em_hdr::format] = 's';
    ASSERT_TRUE(pl_release_all());
    ASSERT_EQ(file_records("TST", "01", 9000, 4242).at(0)[0], 'r');
    uint8_t proc[proc_rec::size];
    ASSERT_EQ(pl_read_dproc("TST", "01", PT_SUBROUTINE, "SUB ONE                       ", proc), 0u);
    pcb b;
    ident(b, "SUB ONE");
    EXPECT_FALSE(pl_load_em(proc, &b));
    EXPECT_EQ(vt::read_file(log_path), "SUB ONE                        - BAD Version (114:115)\n");
    EXPECT_TRUE(file_records("TST", "01", 9000, 4242).empty());
}

// The module file names its process by the compile stamp alone: a header
// of another application found under that name is refused and scratched.
TEST_F(Loader, AHeaderOfAnotherApplicationIsRefused) {
    pcb a;
    ident(a, "SUB ONE");
    em* m = static_cast<em*>(pl_get(&a, 0));
    ASSERT_NE(m, nullptr);
    done(a);
    ASSERT_NO_FATAL_FAILURE(write_as(m, "XYZ", "SUB ONE"));
    ASSERT_TRUE(pl_release_all());
    uint8_t proc[proc_rec::size];
    ASSERT_EQ(pl_read_dproc("TST", "01", PT_SUBROUTINE, "SUB ONE                       ", proc), 0u);
    pcb b;
    ident(b, "SUB ONE");
    EXPECT_FALSE(pl_load_em(proc, &b));
    EXPECT_EQ(vt::read_file(log_path), "SUB ONE                        - Process Modified\n");
    EXPECT_TRUE(file_records("TST", "01", 9000, 4242).empty());
}

// The verification log names the process being loaded, whatever process
// the module file's header names: a module of another process of the
// application under the same stamp, and one of another application.
TEST_F(Loader, TheLogNamesTheProcessBeingLoaded) {
    struct Row {
        const char* what;
        const char* header_ap;    // the module file's header
        const char* header_name;
        const char* asked;        // the process loaded, with SUB ONE's stamp
    };
    const Row rows[] = {
        {"another process's module", "TST", "SUB ONE", "SUB THREE"},
        {"another application's module", "XYZ", "OTHER", "SUB ONE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pcb a;
        ident(a, "SUB ONE");
        em* m = static_cast<em*>(pl_get(&a, 0));
        ASSERT_NE(m, nullptr);
        done(a);
        ASSERT_NO_FATAL_FAILURE(write_as(m, row.header_ap, row.header_name));
        ASSERT_TRUE(pl_release_all());
        uint8_t proc[proc_rec::size];
        ASSERT_EQ(pl_read_dproc("TST", "01", PT_SUBROUTINE, "SUB ONE                       ", proc), 0u);
        put_text(proc, proc_rec::name, row.asked);
        vt::write_file(log_path, "");
        pcb b;
        ident(b, row.asked);
        EXPECT_FALSE(pl_load_em(proc, &b));
        EXPECT_EQ(vt::read_file(log_path), get_text(proc, proc_rec::name) + " - Process Modified\n");
        EXPECT_TRUE(file_records("TST", "01", 9000, 4242).empty()) << "not this process's module: scratched";
    }
}

// ---------------------------------------------------------------------------
// The run of a Subroutine.
// ---------------------------------------------------------------------------

constexpr uint32_t FIRST = 18, SECOND = 19, AREAS = 19;
pcb* compiled_for = nullptr;
int end_point_cancels = 0;
std::vector<pcb*> compiled;  // every pcb compiled for, in order

// A Subroutine whose event point 1 puts "ONE" into area 18 and whose event
// point 6 copies area 18 into area 19: area 19 holds "ONE" only when event
// point 1 ran first.
bool subroutine_compiler(pl_cmpl_blk* pc) {
    ++compiles;
    compiled_for = pc->p;
    compiled.push_back(pc->p);
    em* m = pc->module;
    // "SUB TWO" puts "TWO" where "SUB ONE" puts "ONE"; with chain set,
    // "SUB ONE" names "SUB TWO" as its successor after its move.
    const bool second = get_text(pc->p->rec, pcb_rec::name).rfind("SUB TWO", 0) == 0;
    iiasm::Asm a;
    const iiasm::Label ep1 = a.here();
    iiasm::load_area(a, 1, FIRST, 0);
    iiasm::load_cnst(a, 2, second ? "TWO" : "ONE");
    a.emit(iiasm::MOVE_CHAR(3));
    if (!second && end_point_cancels == 2) {
        // The NEXT fields of entry 7 (66 to 100) blank, as the dictionary's
        // initial values leave them, then INVOC: 8 process type, 9
        // application, 12 name, 42 window (0: SUBPROCESS), 43 successor "1".
        a.emit(iiasm::IRA_OCC(1, pdf::RUN, 66, 2));
        iiasm::load_cnst(a, 2, " ");
        a.emit(iiasm::MOVE_CHAR_PAD(0, 35));
        // The session's database, which the invoker's entry 9 would hand
        // down once entry 9 is shared.
        iiasm::load_area(a, 1, pdf::SESSION, 0);
        iiasm::load_cnst(a, 2, "TS1");
        a.emit(iiasm::MOVE_CHAR(3));
        a.emit(iiasm::Inst(OP_INVOC, 52)
                   .u8(8, PT_SUBROUTINE)
                   .text(9, "TST", 3)
                   .text(12, "SUB TWO", 30)
                   .u8(42, 0)
                   .u8(43, '1')
                   .u8(44, 0));
    }
    a.emit(iiasm::END());
    const iiasm::Label ep6 = a.here();
    iiasm::load_area(a, 1, SECOND, 0);
    iiasm::load_area(a, 2, FIRST, 0);
    a.emit(iiasm::MOVE_CHAR(3));
    if (end_point_cancels == 1)
        a.emit(iiasm::EXIT());  // a SUBPROCESS's EXIT ends its level with 3
    a.emit(iiasm::END());
    fdb in;
    INIT_IN_FDB(&in);
    m->sub[EMS_INST] = create_sub(&in);
    for (const auto& r : a.inst_records())
        write(m->sub[EMS_INST], r, false);
    fdb cn;
    INIT_EMCN_FDB(&cn);
    m->sub[EMS_CNST] = create_sub(&cn);
    for (const auto& r : a.cnst_records())
        write(m->sub[EMS_CNST], r, true);
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    put_u32(m->hdr, em_hdr::evt_code, a.ref(ep1));
    put_u32(m->hdr, em_hdr::evt_code + 4 * 5, a.ref(ep6));
    m->area_count = AREAS;
    put_u32(m->hdr, em_hdr::area_count, AREAS);
    m->area_desc = new uint8_t[(AREAS + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= AREAS; ++i) {
        uint8_t* d = m->area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        put_u32(d, area_desc::size, i >= FIRST ? 3 : 1024);
        d[area_desc::type] = 2;
    }
    return true;
}

struct Run : Loader {
    void SetUp() override {
        Loader::SetUp();
        pl_pc_cmpl = subroutine_compiler;
        compiled_for = nullptr;
        end_point_cancels = 0;
        compiled.clear();
    }
};

// A Subroutine invoked by another process runs event point 1, has no main
// loop (2), runs event point 6; the end status goes back to the invoker.
TEST_F(Run, SubroutineRunsEventPointsOneAndSixInOrder) {
    for (int cancels : {0, 1}) {
        SCOPED_TRACE(cancels ? "event point 6 exits" : "plain run");
        end_point_cancels = cancels;
        compiled_for = nullptr;
        uint32_t st = 0;
        pl_scratch(0, "TST", "01", PT_SUBROUTINE, "SUB ONE                       ", &st);  // compile afresh
        pcb parent;
        ident(parent, "CALLER");
        std::memcpy(com->cur_db, "TS1", 3);
        pt::Pdf pd(&parent, "TS1");
        pt::Invoc c;
        c.ident("TST", "01", PT_SUBROUTINE, "SUB ONE").type(INV_SUBPROCESS).parent(&parent);
        pi_exec(c.b);
        ASSERT_NE(compiled_for, nullptr);
        pcb* child = compiled_for;
        EXPECT_EQ(c.status(), cancels ? uint32_t{TRAP_ABORT} : uint32_t{TRAP_NO_MAIN})
            << "the end status of event point 6 merged with the run's";
        ASSERT_NE(child->areas, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(child->areas[FIRST]), 3), "ONE");
        EXPECT_EQ(std::string(reinterpret_cast<char*>(child->areas[SECOND]), 3), "ONE") << "event point 1 came first";
        EXPECT_EQ(get_text(child->areas[pdf::IDENT], pdf::id_name), "SUB ONE" + std::string(23, ' '));
        done(*child);
        pi_del_family(get_u32(child->rec, pcb_rec::family), 1);
        ASSERT_TRUE(pl_release_all());
        pd.detach();
    }
}

// A successor named in event point 1 runs at the same level once its
// predecessor has run event point 6; the invoker gets the last status.
TEST_F(Run, ChainedSuccessorRunsAfterItsPredecessor) {
    end_point_cancels = 2;
    pcb parent;
    ident(parent, "CALLER");
    std::memcpy(com->cur_db, "TS1", 3);
    pt::Pdf pd(&parent, "TS1");
    pt::Invoc c;
    c.ident("TST", "01", PT_SUBROUTINE, "SUB ONE").type(INV_SUBPROCESS).parent(&parent);
    pi_exec(c.b);
    ASSERT_EQ(compiled.size(), 2u) << c.status();
    pcb* one = compiled[0];
    pcb* two = compiled[1];
    EXPECT_EQ(get_text(two->rec, pcb_rec::name), "SUB TWO" + std::string(23, ' '));
    EXPECT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(one->areas[SECOND]), 3), "ONE")
        << "the predecessor ran its event point 6";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(two->areas[FIRST]), 3), "TWO");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(two->areas[SECOND]), 3), "TWO") << "and so did the successor";
    EXPECT_EQ(two->parent, one) << "a SUBPROCESS successor is not moved up to its predecessor's invoker";
    done(*one);
    done(*two);
    pi_del_family(get_u32(one->rec, pcb_rec::family), 1);
    pd.detach();
}

// ---------------------------------------------------------------------------
// Relocation.
// ---------------------------------------------------------------------------

arb* sub_of(em* m, em_sub slot, void (*init)(fdb*, fdb_keys*), fdb_keys* k) {
    fdb f;
    init(&f, k);
    m->sub[slot] = create_sub(&f);
    return m->sub[slot];
}

// Every reference kind of a module's records becomes a handle of the
// module's table; widget 65535 becomes 0; a handle that names no area slot
// is refused.
TEST_F(Loader, RelocationTurnsEveryReferenceIntoAHandle) {
    pcb p;
    ident(p, "SUB ONE");
    em* m = new em();
    p.module = m;
    put_u32(m->hdr, em_hdr::area_count, 20);
    put_u32(m->hdr, em_hdr::area_x1, 7);
    put_u32(m->hdr, em_hdr::area_x2, 0);
    put_u32(m->hdr, em_hdr::file_evt, 65535);
    static fdb_keys kw, ki, kd, kf, kc, kim, kfi;
    arb* w = sub_of(m, EMS_WDGT, INIT_EMWG_FDB, &kw);
    std::vector<uint8_t> wd(612, 0);
    put_u16(wd.data(), 608, 3);
    wd[20 + 8 * 2 + 6] = 1;  // event slot 2 is of the module
    write(w, wd, false);
    arb* it = sub_of(m, EMS_CITM, INIT_EMIT_FDB, &ki);
    std::vector<uint8_t> item(396, 0);
    put_u32(item.data(), 12, 18);
    put_u32(item.data(), 16, 19);
    put_u32(item.data(), 304, 0);
    put_u16(item.data(), 392, 3);
    write(it, item, false);
    arb* dl = sub_of(m, EMS_CDLU, INIT_EMDL_FDB, &kd);
    std::vector<uint8_t> dlu(24, 0);
    put_u32(dlu.data(), 12, 5);
    write(dl, dlu, false);
    arb* fr = sub_of(m, EMS_CFRM, INIT_EMFR_FDB, &kf);
    std::vector<uint8_t> frame(148, 0);
    put_u16(frame.data(), 144, 65535);
    write(fr, frame, false);
    arb* ch = sub_of(m, EMS_CCHLD, INIT_EMCL_FDB, &kc);
    for (uint32_t c = 1; c <= 2; ++c) {
        std::vector<uint8_t> child(180, 0);
        put_u32(child.data(), 0, c);
        put_u32(child.data(), 12, 9);  // image 9
        child[16] = static_cast<uint8_t>(c + 40);
        put_u16(child.data(), 176, c == 1 ? 3 : 65535);
        write(ch, child, false);
    }
    arb* im = sub_of(m, EMS_CIMG, INIT_EMIM_FDB, &kim);
    std::vector<uint8_t> img(228, 0);
    put_u32(img.data(), cimg_rec::number, 9);
    img[216] = 2;
    put_u16(img.data(), 224, 65535);
    write(im, img, false);
    arb* fi = sub_of(m, EMS_CFI, INIT_EMFI_FDB, &kfi);
    std::vector<uint8_t> cfi(160, ' ');
    put_u32(cfi.data(), 108, 20);
    put_u32(cfi.data(), 112, 4);
    write(fi, cfi, false);

    pl_rloc(&p);
    ASSERT_NE(m->areas, nullptr);
    EXPECT_EQ(m->area_count, 20u);
    auto slot = [&](uint32_t h) { return pl_area_slot(m, h); };
    auto first = [&](arb* a, std::size_t len) {
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->key_no = 0;
        a->flags = AF_FIRST;
        fm_start(a);
        a->flags = 0;
        EXPECT_EQ(fm_rdnxt(a), 1);
        a->rec = nullptr;
        return r;
    };
    EXPECT_EQ(slot(get_u32(m->hdr, em_hdr::area_x1)), &m->areas[7]) << "header area word";
    EXPECT_EQ(get_u32(m->hdr, em_hdr::area_x2), 0u) << "a 0 stays 0";
    EXPECT_EQ(get_u32(m->hdr, em_hdr::file_evt), 0u) << "no file-event block";
    const std::vector<uint8_t> wr = first(w, 612);
    const std::vector<uint8_t> ir = first(it, 396);
    EXPECT_EQ(slot(get_u32(ir.data(), 12)), &m->areas[18]);
    EXPECT_EQ(slot(get_u32(ir.data(), 16)), &m->areas[19]);
    EXPECT_EQ(get_u32(ir.data(), 304), 0u);
    const uint32_t widget = get_u32(ir.data(), 392);
    ASSERT_NE(widget, 0u);
    EXPECT_EQ(get_u32(ir.data(), 224), widget) << "the widget handle is copied";
    EXPECT_EQ(get_u16(static_cast<const uint8_t*>(em_addr(m, widget)), 608), 3) << "the handle names widget 3";
    EXPECT_EQ(slot(widget), nullptr) << "a widget handle is no area slot";
    EXPECT_EQ(em_addr(m, get_u32(wr.data(), 20 + 16)), m) << "the widget's event slot names the module";
    EXPECT_EQ(get_u32(wr.data(), 20), 0u) << "slots of other kinds are left";
    EXPECT_EQ(slot(get_u32(first(dl, 24).data(), 12)), &m->areas[5]);
    const std::vector<uint8_t> frr = first(fr, 148);
    EXPECT_EQ(get_u32(frr.data(), 144), 0u);
    EXPECT_EQ(get_u32(frr.data(), 52), 0u);
    const std::vector<uint8_t> imr = first(im, 228);
    EXPECT_EQ(get_u32(imr.data(), 224), 0u);
    const auto* table = static_cast<const uint8_t*>(em_addr(m, get_u32(imr.data(), 220)));
    ASSERT_NE(table, nullptr) << "an image with children gets a child table";
    EXPECT_EQ(get_u32(table, 0), widget);
    EXPECT_EQ(table[4], 41);
    EXPECT_EQ(get_u32(table, 8), 0u);
    EXPECT_EQ(table[12], 42);
    EXPECT_EQ(get_u32(table, 16), 0u) << "and a zeroed last entry";
    EXPECT_EQ(table[20], 0);
    const std::vector<uint8_t> fir = first(fi, 160);
    EXPECT_EQ(slot(get_u32(fir.data(), 108)), &m->areas[20]);
    EXPECT_EQ(slot(get_u32(fir.data(), 112)), &m->areas[4]);
    // Corrupted handles resolve to nothing.
    for (uint32_t bad : {0u, 0xFFFFu, 0x7FFFFFFFu, static_cast<uint32_t>(m->handles.size() + 1)})
        EXPECT_EQ(slot(bad), nullptr) << bad;
    p.module = nullptr;
    purge_em(m, false, nullptr);
    delete m;
}

// The keys of a compiled file: its KDB record number becomes the handle of
// the loaded KDB record, each key's segment word the handle of its part of
// the SDB record (the second key's segments 16 bytes after the first key's
// two); the file instructions' descriptor reads them through the handles,
// and a corrupted segment handle is refused, never followed.
TEST_F(Loader, RelocationGivesTheCompiledFilesTheirKeys) {
    pcb p;
    ident(p, "SUB ONE");
    em* m = new em();
    p.module = m;
    put_u32(m->hdr, em_hdr::file_evt, 65535);
    fdb kf, sf;
    INIT_EMKD_FDB(&kf);
    m->sub[EMS_KDB] = create_sub(&kf);
    INIT_EMSD_FDB(&sf);
    m->sub[EMS_SDB] = create_sub(&sf);
    std::vector<uint8_t> kd(2 * kdb_rec::size, 0), sd(5 * sdb_rec::size, 0);
    for (int k = 0; k < 2; ++k) {
        kd[k * kdb_rec::size + kdb_rec::key_no] = static_cast<uint8_t>(k);
        kd[k * kdb_rec::size + kdb_rec::order] = '+';
        kd[k * kdb_rec::size + kdb_rec::seg_count] = static_cast<uint8_t>(k == 0 ? 2 : 3);
        put_u32(kd.data() + k * kdb_rec::size, kdb_rec::segs, 1);  // the one SDB record
    }
    for (int i = 0; i < 5; ++i) {
        put_u16(sd.data() + i * sdb_rec::size, sdb_rec::offset, static_cast<uint16_t>(10 * i));
        put_u16(sd.data() + i * sdb_rec::size, sdb_rec::length, static_cast<uint16_t>(i + 1));
        sd[i * sdb_rec::size + sdb_rec::type] = 1;
        sd[i * sdb_rec::size + sdb_rec::order] = '+';
    }
    write(m->sub[EMS_KDB], kd, true);
    write(m->sub[EMS_SDB], sd, true);
    static fdb_keys kfi;
    arb* fi = sub_of(m, EMS_CFI, INIT_EMFI_FDB, &kfi);
    std::vector<uint8_t> cfi(160, 0);
    fdb file;
    INIT_FDB(&file, FDB_KIND_MEMORY, 40, 0, nullptr, 0);
    INIT_FILE_ID(&file, "XYZ", "TST", "01", "KEYED   ", 1);
    fdb_store(file, cfi.data() + cfi_rec::fdb);
    put_u32(cfi.data(), cfi_rec::kd_rec, 1);
    cfi[cfi_rec::key_count] = 2;
    write(fi, cfi, false);

    // Before relocation the descriptor is read from the records themselves.
    const uint8_t key[11] = {'T', 'S', 'T', 'K', 'E', 'Y', 'E', 'D', ' ', ' ', ' '};
    auto segs_of = [&]() {
        std::string out;
        pi_cfi* c = pi_get_cfi(m, key);
        if (c == nullptr)
            return std::string("refused");
        for (int k = 0; k < c->f.key_count; ++k) {
            out += k ? " |" : "|";
            for (int i = 0; i < c->f.keys[k].seg_count; ++i)
                out += " " + std::to_string(c->f.keys[k].segs[i].offset) + ":" +
                       std::to_string(c->f.keys[k].segs[i].length);
        }
        return out;
    };
    EXPECT_EQ(segs_of(), "| 0:1 10:2 | 20:3 30:4 40:5");
    pl_rloc(&p);
    fi->rec = nullptr;
    std::vector<uint8_t> r(160);
    fi->rec = r.data();
    fi->key_no = 0;
    fi->flags = AF_FIRST;
    fm_start(fi);
    fi->flags = 0;
    ASSERT_EQ(fm_rdnxt(fi), 1);
    fi->rec = nullptr;
    const uint32_t kh = get_u32(r.data(), cfi_rec::kd_rec);
    auto* kdb_copy = static_cast<uint8_t*>(em_addr(m, kh));
    ASSERT_NE(kdb_copy, nullptr) << "the KDB word is a handle";
    EXPECT_EQ(kdb_copy[kdb_rec::seg_count], 2);
    const auto* s0 = static_cast<const uint8_t*>(em_addr(m, get_u32(kdb_copy, kdb_rec::segs)));
    const auto* s1 = static_cast<const uint8_t*>(em_addr(m, get_u32(kdb_copy + kdb_rec::size, kdb_rec::segs)));
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s1, s0 + 2 * sdb_rec::size) << "the second key's segments follow the first key's";
    EXPECT_EQ(get_u16(s1, sdb_rec::offset), 20);
    EXPECT_EQ(segs_of(), "| 0:1 10:2 | 20:3 30:4 40:5") << "read through the handles";
    for (uint32_t bad : {0u, kh, 0x7FFFFFFFu, static_cast<uint32_t>(m->handles.size() + 1)}) {
        put_u32(kdb_copy + kdb_rec::size, kdb_rec::segs, bad);
        EXPECT_EQ(segs_of(), "refused") << bad;
    }
    p.module = nullptr;
    purge_em(m, false, nullptr);
    delete m;
}

// Each image gets requests on its own items, characteristics and widgets,
// and its child table from the children that follow it on CCHLD key 2; a
// child of another image where one of this image is due is refused.
TEST_F(Loader, ImagesAttachTheirOwnItemsAndChildren) {
    pcb p;
    ident(p, "SUB ONE");
    em* m = new em();
    p.module = m;
    put_u32(m->hdr, em_hdr::file_evt, 65535);
    static fdb_keys ki, kr, kw, kc, kim;
    arb* it = sub_of(m, EMS_CITM, INIT_EMIT_FDB, &ki);
    arb* cr = sub_of(m, EMS_CCHR, INIT_EMCR_FDB, &kr);
    arb* w = sub_of(m, EMS_WDGT, INIT_EMWG_FDB, &kw);
    arb* ch = sub_of(m, EMS_CCHLD, INIT_EMCL_FDB, &kc);
    arb* im = sub_of(m, EMS_CIMG, INIT_EMIM_FDB, &kim);
    // Items 1-3 of image 9, items 1-2 of image 10; one characteristic of
    // each; widget 3 on image 9, widget 4 on image 10.
    for (auto [image, item] : std::vector<std::pair<uint32_t, uint32_t>>{{9, 1}, {9, 2}, {9, 3}, {10, 1}, {10, 2}}) {
        std::vector<uint8_t> r(396, 0);
        put_u32(r.data(), 0, image);
        put_u32(r.data(), 4, item);
        put_u16(r.data(), 392, 65535);
        write(it, r, false);
    }
    for (uint32_t image : {9u, 10u}) {
        std::vector<uint8_t> r(40, 0);
        put_u32(r.data(), 0, image);
        write(cr, r, false);
        std::vector<uint8_t> wd(612, 0);
        put_u16(wd.data(), 0, static_cast<uint16_t>(image));
        put_u16(wd.data(), 608, static_cast<uint16_t>(image - 6));
        write(w, wd, false);
    }
    // Image 9 has two children, image 10 one: image 11 says it has two but
    // the record after its one child is image 12's.
    const std::vector<std::array<uint32_t, 3>> children = {{1, 9, 41}, {2, 9, 42}, {3, 10, 43}, {4, 11, 44}, {5, 12, 45}};
    for (const auto& c : children) {
        std::vector<uint8_t> r(180, 0);
        put_u32(r.data(), 0, c[0]);
        put_u32(r.data(), 12, c[1]);
        r[16] = static_cast<uint8_t>(c[2]);
        put_u16(r.data(), 176, c[1] == 9 ? 3 : c[1] == 10 ? 4 : 65535);
        write(ch, r, false);
    }
    for (auto [image, count] : std::vector<std::pair<uint32_t, uint8_t>>{{9, 2}, {10, 1}, {11, 2}, {12, 0}}) {
        std::vector<uint8_t> img(228, 0);
        put_u32(img.data(), cimg_rec::number, image);
        put_u32(img.data(), 0, image);  // key 1 begins with it too
        img[216] = count;
        put_u16(img.data(), 224, 65535);
        write(im, img, false);
    }
    ut_dbg[0] = '\0';
    pl_rloc(&p);
    EXPECT_STREQ(ut_dbg, "pl_rloc - too few cchld records(2)") << "image 11's second child is image 12's";

    auto image = [&](uint32_t number) {
        std::vector<uint8_t> r(228, 0);
        put_u32(r.data(), cimg_rec::number, number);
        PROTO_FULL(im, 0, r.data());
        im->flags = AF_EXACT;
        EXPECT_EQ(fm_read(im), 1) << number;
        im->rec = nullptr;
        return r;
    };
    // The records a request reaches, by their first word (a 16-bit one for
    // widgets).
    auto firsts = [&](uint32_t handle, std::size_t len, bool word16) {
        std::vector<uint32_t> out;
        auto* a = static_cast<arb*>(em_addr(m, handle));
        if (a == nullptr)
            return out;
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->key_no = 0;
        a->flags = AF_FIRST;
        fm_start(a);
        for (;;) {
            a->rec = r.data();
            a->flags = 0;
            if (fm_rdnxt(a) != 1)
                break;
            out.push_back(word16 ? get_u16(r.data(), 0) : get_u32(r.data(), 4));
        }
        a->rec = nullptr;
        return out;
    };
    const std::vector<uint8_t> i9 = image(9), i10 = image(10), i12 = image(12);
    EXPECT_EQ(firsts(get_u32(i9.data(), 192), 396, false), (std::vector<uint32_t>{1, 2, 3})) << "image 9's items";
    EXPECT_EQ(firsts(get_u32(i10.data(), 192), 396, false), (std::vector<uint32_t>{1, 2})) << "image 10's items";
    EXPECT_EQ(firsts(get_u32(i9.data(), 196), 40, true).size(), 1u) << "image 9's characteristic";
    EXPECT_EQ(firsts(get_u32(i10.data(), 200), 612, true), (std::vector<uint32_t>{10})) << "image 10's widget";
    EXPECT_TRUE(firsts(get_u32(i12.data(), 192), 396, false).empty()) << "image 12 has no items";
    const auto* t10 = static_cast<const uint8_t*>(em_addr(m, get_u32(i10.data(), 220)));
    ASSERT_NE(t10, nullptr);
    EXPECT_EQ(t10[4], 43) << "image 10's own child, not image 9's";
    EXPECT_EQ(get_u16(static_cast<const uint8_t*>(em_addr(m, get_u32(t10, 0))), 608), 4);
    EXPECT_EQ(get_u32(t10, 8), 0u);
    EXPECT_EQ(t10[12], 0) << "and the zeroed last entry";
    EXPECT_EQ(get_u32(i12.data(), 220), 0u) << "no children, no table";
    p.module = nullptr;
    purge_em(m, false, nullptr);
    delete m;
}

}  // namespace
