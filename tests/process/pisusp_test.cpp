// Background hand-off and resume between real engine processes: a process
// sent to the background leaves its suspend file in the installation's
// session directory and a submitted job (the installation's stand-in
// script, which records its arguments); another engine process, forked
// after the first has ended, resumes the process from the file: the same
// invocation, its shared areas with the values they had, and the file gone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pirec.h"
#include "process/pisaa.h"
#include "process/pl.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/test_support.h"

namespace {

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n"
                            "record\nptype 6\nname \"BG\"\nkeep 0\nstamp_day 9400\nstamp_hund 1\nmod1 1\nmod2 2\n"
                            "record\nptype 6\nname \"MARK\"\nkeep 0\nstamp_day 9401\nstamp_hund 2\nmod1 1\nmod2 2\n"},
    };
    return f;
}

// Areas: 1 to 17 the predefined fields (private, 1024 bytes); TESTED + k
// an area of kind k, slot 1, 4 bytes.
constexpr uint32_t TESTED = 18, AREAS = 30;

void describe_areas(em* m, bool bg_constant) {
    m->area_count = AREAS;
    put_u32(m->hdr, em_hdr::area_count, AREAS);
    m->area_desc = new uint8_t[(AREAS + 1) * area_desc::rec_size]();
    for (uint32_t i = 1; i <= AREAS; ++i) {
        uint8_t* d = m->area_desc + i * area_desc::rec_size;
        put_u32(d, area_desc::index, i);
        if (i < TESTED) {
            std::memcpy(d + area_desc::ap.off, "0LA", 3);
            put_u32(d, area_desc::size, 1024);
            d[area_desc::type] = 2;
            // Predefined entry 1 of BG starts as its constant: the
            // background request and the submission fields.
            if (i == pdf::DISPLAY && bg_constant)
                d[area_desc::init] = 2;
            continue;
        }
        std::memcpy(d + area_desc::ap.off, "TST", 3);
        put_u32(d, area_desc::size, 4);
        d[area_desc::kind] = static_cast<uint8_t>(i - TESTED);
        put_u32(d, area_desc::slot, 1);
        d[area_desc::share_mask] = 0x78;
    }
}

// The submission fields of predefined entry 1: no mode, no date, no
// priority or queue; the background request as given.
std::string entry1(char request) {
    std::string s(1024, ' ');
    s[submit_fields::mode] = static_cast<char>(0xFF);
    for (int i = 0; i < 4; ++i)
        s[submit_fields::date + i] = static_cast<char>(0xFF);
    s[630] = request;
    return s;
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

int mark_compiles = 0;

// BG asks for the background through its entry 1 and invokes MARK at its
// event point 1; MARK does nothing.  A compile of MARK shows that BG's
// event point 1 ran.
bool case_compiler(pl_cmpl_blk* pc) {
    em* m = pc->module;
    const std::string name = get_trimmed(pc->p->rec, pcb_rec::name);
    iiasm::Asm a;
    const iiasm::Label ep1 = a.here();
    uint32_t bg_ref = 0;
    const bool bg = name == "BG";
    if (bg) {
        bg_ref = a.cnst(entry1('1'));
        // MARK, a SUBPROCESS, resolves by the database of BG's fields.
        iiasm::put_text(a, pdf::SESSION, "TS1");
        iiasm::put_text(a, pdf::DB, "TS1", static_cast<uint32_t>(pdf::req_db.off));
        a.emit(iiasm::Inst(OP_INVOC, 52).u8(8, PT_SUBROUTINE).text(9, "TST", 3).text(12, "MARK", 30).u8(42, 0).u8(43, '0').u8(44, 0));
    } else {
        ++mark_compiles;
    }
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
    if (bg) {
        fdb fl;
        fdb_keys k;
        INIT_EMFL_FDB(&fl, &k);
        m->sub[EMS_CFLD] = create_sub(&fl);
        std::vector<uint8_t> r(88, 0);
        std::memcpy(r.data(), "0LA", 3);
        put_u16(r.data(), 26, 1);  // one occurrence
        put_u32(r.data(), 36, 0);  // the area number of the predefined areas
        put_u16(r.data(), 40, static_cast<uint16_t>(bg_ref));
        write(m->sub[EMS_CFLD], r, false);
    }
    for (int n = 1; n <= 11; ++n)
        put_u32(m->hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    put_u32(m->hdr, em_hdr::evt_code, a.ref(ep1));
    describe_areas(m, name == "BG");
    return true;
}

// "V" and the kind in three digits: the 4-byte value of the kind's area.
void mark(uint8_t* area, uint32_t k) {
    char v[5];
    std::snprintf(v, sizeof v, "V%03u", static_cast<unsigned>(k));
    std::memcpy(area, v, 4);
}

std::string text4(const uint8_t* p) {
    std::string s(reinterpret_cast<const char*>(p), 4);
    return s == std::string(4, '\0') ? "...." : s;
}

// Runs fn in a forked engine process; what it returns is written to a file
// the test reads back (a child's expectations cannot reach the test).
std::string in_child(const std::string& out, const std::function<std::string()>& fn) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::string r = fn();
        vt::write_file(out, r);
        std::fflush(nullptr);
        _exit(0);
    }
    int w = 0;
    EXPECT_EQ(waitpid(pid, &w, 0), pid);
    EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 0) << w;
    return std::filesystem::exists(out) ? vt::read_file(out) : "no result";
}

struct SuspTest : ::testing::Test {
    pt::Installation inst{files()};
    vt::TempDir work;
    std::unique_ptr<vt::ScopedEnv> script_env;
    std::string args_file;
    pcb root;
    em root_em;

    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        // The background-job script of the installation: it records its
        // arguments.
        args_file = work.file("job.args");
        const std::string script = inst.path() + "/bg_job";
        vt::write_file(script, "#!/bin/sh\necho \"$@\" >> '" + args_file + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        script_env = std::make_unique<vt::ScopedEnv>("VORN_BG_SCRIPT", "bg_job");
        inst.start();
        ii_init();
        pl_init();
        pl_pc_cmpl = case_compiler;
        mark_compiles = 0;
        std::memcpy(com->cur_db, "TS1", 3);
    }
    void TearDown() override {
        pi_del_family(get_u32(root.rec, pcb_rec::family), 1);
        pi_release_data(&root);
        delete[] root_em.area_desc;
        root_em.area_desc = nullptr;
        pl_release_all();
        pl_pc_cmpl = [](pl_cmpl_blk* pc) {
            put_u32(pc->module->hdr, em_hdr::state, PL_ST_CMPL_FAILED);
            return false;
        };
    }
    // ROOT: a detached Subroutine with the test's areas, owning every kind.
    void set_up_root(const char* name) {
        put_text(root.rec, pcb_rec::ap, "TST");
        put_text(root.rec, pcb_rec::ver, "01");
        root.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        put_text(root.rec, pcb_rec::name, name);
        put_text(root.rec, pcb_rec::lang, "");
        root.rec[pcb_rec::inv_type] = INV_DETACHED;
        put_u32(root.rec, pcb_rec::family, 999);
        std::memcpy(root.rec + pcb_rec::invoc, root.rec + pcb_rec::ap.off, 36);
        std::memcpy(root_em.hdr + em_hdr::ap.off, "TST", 3);
        std::memcpy(root_em.hdr + em_hdr::ver.off, "01", 2);
        describe_areas(&root_em, false);
        root.module = &root_em;
        pi_setup_areas(&root, com->proc_scope, com->subproc_scope);
        std::memcpy(root.areas[pdf::SESSION], "TS1", 3);
    }
    std::string areas_row() {
        std::string s;
        for (uint32_t k = 0; k <= 12; ++k) {
            if (k != 0)
                s += ' ';
            s += text4(root.areas[TESTED + k]);
        }
        return s;
    }
    // The session name the job was given (the last submission's).
    std::string session() {
        if (!std::filesystem::exists(args_file))
            return "";
        const std::string a = vt::read_file(args_file);
        const std::size_t at = a.rfind("-session=");
        return at == std::string::npos ? "" : a.substr(at + 9, 8);
    }
    std::string sess_path(const std::string& name) { return inst.path() + "/Sess/" + name + ".dat"; }

    // The records of a suspend file, each as its length, and its text when
    // it is short and printable.
    std::vector<std::vector<uint8_t>> records(const std::string& name) {
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, 32767, 1, nullptr, 0);
        INIT_SRC_PATH(&f, "0LA", "00", name.c_str(), 7);
        std::vector<std::vector<uint8_t>> out;
        if (FM_OPEN(&f, com->mark_scope, OF_NO_SYSDIR | OF_NO_STRUCT, 1, 15) != 1)
            return out;
        arb* a = f.req;
        std::vector<uint8_t> b(32767);
        a->key_no = 0;
        a->flags = AF_FIRST;
        fm_start(a);
        for (;;) {
            a->rec = b.data();
            a->rec_len = 32767;
            a->data_len = 0;
            a->flags = 0;
            if (fm_rdnxt(a) != 1)
                break;
            out.emplace_back(b.begin(), b.begin() + a->data_len);
        }
        a->rec = nullptr;
        FM_CLOSE(a, 0);
        return out;
    }
};

// The suspend file as written: the session record (the invocation made
// detached, on no new level, with no invoker; the current database), the
// end of the pending queries, "SAAS", then each kind with the records the
// process owns and their blocks; the job is given the file's name.
TEST_F(SuspTest, SuspendFileAndJob) {
    set_up_root("ROOT");
    for (uint32_t k = 0; k <= 12; ++k)
        mark(root.areas[TESTED + k], k);
    std::memcpy(root.areas[pdf::DISPLAY], entry1(' ').data(), 1024);
    root.invoc()[INVOC_NEW_LEVEL] = 1;
    put_u32(root.invoc(), invoc_rec::parent, 77);

    EXPECT_EQ(pi_suspend(&root), 0);
    const std::string name = session();
    ASSERT_EQ(name.size(), 8u) << "the job is given the session name";
    ASSERT_TRUE(std::filesystem::exists(sess_path(name)));
    EXPECT_EQ(std::filesystem::status(sess_path(name)).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    const auto recs = records(name);
    ASSERT_EQ(recs.size(), 3u + 13 * 3) << "session, queries, SAAS, and per kind: number, record, block";
    const auto& s = recs[0];
    ASSERT_EQ(s.size(), 152u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()) + invoc_rec::name, 4), "ROOT");
    EXPECT_EQ(s[invoc_rec::inv_type], INV_DETACHED);
    EXPECT_EQ(s[INVOC_NEW_LEVEL], 0);
    EXPECT_EQ(get_u32(s.data(), invoc_rec::parent), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()) + 144, 3), "TS1");
    EXPECT_EQ(recs[1].size(), 1u);
    EXPECT_EQ(std::string(recs[2].begin(), recs[2].end()), "SAAS");
    for (uint32_t k = 0; k <= 12; ++k) {
        const auto& kind = recs[3 + 3 * k];
        ASSERT_EQ(kind.size(), 4u) << k;
        EXPECT_EQ(get_u32(kind.data(), 0), k);
        EXPECT_EQ(recs[4 + 3 * k].size(), saa_rec::size_of(1)) << k;
        EXPECT_EQ(get_u32(recs[4 + 3 * k].data(), saa_rec::owner), 0u) << k << ": no handle of the writing engine";
        const auto& block = recs[5 + 3 * k];
        char want[5];
        std::snprintf(want, sizeof want, "V%03u", static_cast<unsigned>(k));
        EXPECT_EQ(std::string(block.begin(), block.end()), want) << k;
    }
}

// A job that is not taken (the script fails) is reported and leaves no
// suspend file behind.
TEST_F(SuspTest, RefusedJobRemovesItsFile) {
    vt::write_file(inst.path() + "/bg_job", "#!/bin/sh\necho \"$@\" >> '" + args_file + "'\nexit 3\n");
    set_up_root("ROOT");
    std::memcpy(root.areas[pdf::DISPLAY], entry1(' ').data(), 1024);
    EXPECT_NE(pi_suspend(&root), 0);
    const std::string name = session();
    ASSERT_EQ(name.size(), 8u);
    EXPECT_FALSE(std::filesystem::exists(sess_path(name)));
}

// The owner suspends in one engine process and ends; a second one, which
// never saw the first's memory, resumes: the invocation and every shared
// area come back, and the file is gone.
TEST_F(SuspTest, ResumeAfterTheOwnerEnds) {
    const std::string suspended = in_child(work.file("a.out"), [&] {
        set_up_root("ROOT");
        for (uint32_t k = 0; k <= 12; ++k)
            mark(root.areas[TESTED + k], k);
        std::memcpy(root.areas[pdf::DISPLAY], entry1(' ').data(), 1024);
        return std::to_string(pi_suspend(&root));
    });
    ASSERT_EQ(suspended, "0");
    const std::string name = session();
    ASSERT_EQ(name.size(), 8u);

    const std::string resumed = in_child(work.file("b.out"), [&] {
        pi_set_resume(name.c_str());
        set_up_root("OTHER");
        return get_trimmed(root.rec, pcb_rec::name) + "|" + areas_row();
    });
    EXPECT_EQ(resumed, "ROOT|V000 V001 V002 V003 V004 V005 V006 V007 V008 V009 V010 V011 V012");
    EXPECT_FALSE(std::filesystem::exists(sess_path(name))) << "the suspend file goes once resumed";
}

// A suspend file cut short (here after kind 4 and the record of kind 5,
// whose block is missing): the resume restores what it read whole, reports
// the rest and ends; the areas of the later kinds start afresh.
TEST_F(SuspTest, TruncatedFileRestoresWhatItHolds) {
    set_up_root("ROOT");
    for (uint32_t k = 0; k <= 12; ++k)
        mark(root.areas[TESTED + k], k);
    std::memcpy(root.areas[pdf::DISPLAY], entry1(' ').data(), 1024);
    ASSERT_EQ(pi_suspend(&root), 0);
    const std::string name = session();
    ASSERT_EQ(name.size(), 8u);
    auto recs = records(name);
    ASSERT_EQ(recs.size(), 3u + 13 * 3);
    recs.resize(3 + 5 * 3 + 2);
    {
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, 32767, 1, nullptr, 0);
        INIT_SRC_PATH(&f, "0LA", "00", name.c_str(), 7);
        ASSERT_EQ(FM_SCRATCH(&f, OF_NO_SYSDIR | OF_NO_STRUCT), 1);
        INIT_FDB(&f, FDB_KIND_DISK, 32767, 1, nullptr, 0);
        INIT_SRC_PATH(&f, "0LA", "00", name.c_str(), 7);
        ASSERT_EQ(FM_CREATE(&f, com->mark_scope, 0, OF_NO_SYSDIR | OF_NO_STRUCT | OF_KEEP_OPEN, 15, 15), 1);
        for (auto& r : recs)
            write(f.req, r, true);
        FM_CLOSE(f.req, 0);
    }
    const std::string resumed = in_child(work.file("t.out"), [&] {
        pi_release_data(&root);
        root = pcb{};
        delete[] root_em.area_desc;
        root_em.area_desc = nullptr;
        pi_set_resume(name.c_str());
        set_up_root("OTHER");
        return get_trimmed(root.rec, pcb_rec::name) + "|" + areas_row();
    });
    EXPECT_EQ(resumed, "ROOT|V000 V001 V002 V003 V004 .... .... .... .... .... .... .... ....");
    EXPECT_FALSE(std::filesystem::exists(sess_path(name)));
}

// BG, invoked on a new level with its background request set, ends with 2
// at once (its event point 1 does not run) and leaves its suspend file; the
// engine that resumes it runs it from its invocation, event point 1 and all.
TEST_F(SuspTest, HandOffRunsNothingAndTheResumedProcessRuns) {
    set_up_root("ROOT");
    pt::Invoc c;
    c.ident("TST", "01", PT_SUBROUTINE, "BG").type(INV_SUBPROCESS).parent(&root);
    c.b[INVOC_NEW_LEVEL] = 1;
    pi_exec(c.b);
    EXPECT_EQ(c.status(), uint32_t{TRAP_NO_MAIN});
    EXPECT_EQ(mark_compiles, 0) << "event point 1 of BG did not run";
    const std::string name = session();
    ASSERT_EQ(name.size(), 8u);
    ASSERT_TRUE(std::filesystem::exists(sess_path(name)));

    const std::string resumed = in_child(work.file("c.out"), [&] {
        // What the engine start does with s=: the invocation from the file.
        const auto recs = records(name);
        if (recs.empty() || recs[0].size() != 152)
            return std::string("no session record");
        uint8_t inv[INVOC_SIZE];
        std::memcpy(inv, recs[0].data(), INVOC_SIZE);
        pi_set_resume(name.c_str());
        pi_exec(inv);
        return std::to_string(get_u32(inv, invoc_rec::status)) + "|" + std::to_string(mark_compiles);
    });
    EXPECT_EQ(resumed, "2|1") << "the resumed BG ran its event point 1 and was not sent off again";
    EXPECT_FALSE(std::filesystem::exists(sess_path(name)));
}

}  // namespace
