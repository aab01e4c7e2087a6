// The process compile driver on statements authored as text and loaded into
// a real installation: the module header from the PROCESS record, the INST
// records of each event point with their TOC and TRAP records, the
// compile-error records of a design error, and the compiled module run in
// the interpreter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "design/se.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "tests/compiler/appl_merge.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"


namespace {

// Loads a statement file into the runner's installation.
void load_stmts(const std::string& text) {
    const char* inst = std::getenv("VORNPATH");
    ASSERT_NE(inst, nullptr);
    vt::TempDir d;
    const std::string src = d.file("STMT.stmt");
    vt::write_file(src, text);
    vt::RunOptions o;
    o.args = {inst, src};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    vtc::park_descriptors();
}

// A keyless in-memory file of compile-error records.
arb* make_err_file() {
    arb* e = vtc::open_compile_errors();
    EXPECT_NE(e, nullptr);
    return e;
}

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

// A Subroutine's PROCESS record.
std::vector<uint8_t> process(const char* name, uint8_t type = PT_SUBROUTINE) {
    std::vector<uint8_t> r(proc_rec::size, ' ');
    r[proc_rec::ptype] = type;
    put_text(r.data(), proc_rec::name.off, proc_rec::name.len, name);
    for (int i = 0; i < 8; ++i) {
        r[proc_rec::stamp.off + i] = static_cast<uint8_t>(0x10 + i);
        r[proc_rec::check_stamp.off + i] = static_cast<uint8_t>(0x20 + i);
    }
    std::memcpy(r.data() + proc_rec::title.off, "A TITLE", 7);
    r[proc_rec::add_ok] = '1';
    r[proc_rec::chg_ok] = '0';
    put_u16(r.data(), proc_rec::word306, 0x1234);
    return r;
}

class PcTest : public testing::Test {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        errs = make_err_file();
        cmpl_err_arb = errs;
    }
    void TearDown() override {
        cmpl_err_arb = nullptr;
        if (errs != nullptr)
            fm__close(errs);
    }
    // Compiles the process into the runner's module.
    bool compile(iirun::Proc& run, std::vector<uint8_t>& proc, const char* ap) {
        // The runner's module comes with instruction and constant files of
        // its own; the compile makes the rest.
        pc = pc_blk{};
        pc.proc = proc.data();
        pc.module = run.m;
        pc.p = run.p;
        std::memcpy(pc.ap, ap, 3);
        std::memcpy(pc.ver, "01", 2);
        std::memcpy(pc.lang, "ENG", 3);
        return pc_cmpl(&pc);
    }
    arb* errs = nullptr;
    pc_blk pc;
};

TEST_F(PcTest, ProcessStatementsCompileAndRun) {
    load_stmts(
        "application T01 01\n"
        "event 6 \"CHECK\" 1\n"
        "      *        START OF PROCESS\n"
        "C     END PROC\n"
        "      END\n"
        "event 6 \"CHECK\" 6\n"
        "      EXIT\n"
        "event 6 \"OTHER\" 1\n"
        "      END PROC\n");
    iirun::Proc run;
    std::vector<uint8_t> proc = process("CHECK");
    ASSERT_TRUE(compile(run, proc, "T01"));
    const uint8_t* h = run.m->hdr;
    EXPECT_EQ(h[em_hdr::format], 's');
    EXPECT_EQ(get_u32(h, em_hdr::state), 0u);
    EXPECT_EQ(get_text(h, em_hdr::ap), "T01");
    EXPECT_EQ(get_text(h, em_hdr::ver), "01");
    EXPECT_EQ(h[em_hdr::ptype], PT_SUBROUTINE);
    EXPECT_EQ(get_trimmed(h, em_hdr::name), "CHECK");
    EXPECT_EQ(get_text(h, em_hdr::lang), "ENG");
    EXPECT_EQ(get_u32(h, em_hdr::stamp), 0x13121110u);
    EXPECT_EQ(get_u32(h, em_hdr::mod1), 0x23222120u);
    EXPECT_EQ(h[em_hdr::add_ok], 1);
    EXPECT_EQ(h[em_hdr::chg_ok], 0);
    EXPECT_EQ(get_trimmed(h, pc_hdr::title), "A TITLE");
    EXPECT_EQ(get_u16(h, pc_hdr::word1436), 0x1234);
    EXPECT_EQ(get_i32(h, em_hdr::secr), -1);
    EXPECT_EQ(get_u16(h, pc_hdr::seg_cnst), 0xFFFF);
    EXPECT_EQ(pc.err_count, 0u);

    // Event point 1: the comment, the switched-off END PROC, END and the
    // closing END; event point 6: EXIT and END.  Other process's
    // statements are not taken.
    iiasm::Asm a;
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    a.emit(iiasm::EXIT());
    a.emit(iiasm::END());
    auto inst = records(run.m->sub[EMS_INST], INST_REC_LEN);
    auto want = a.inst_records();
    ASSERT_EQ(inst.size(), 1u);
    EXPECT_EQ(iiasm::hex(inst[0]), iiasm::hex(want[0]));
    EXPECT_EQ(em_evt_code(run.m, 1), ii_code_ref(0, 0));
    EXPECT_EQ(em_evt_code(run.m, 6), ii_code_ref(0, 8));
    for (int n : {2, 3, 4, 5, 7, 8, 9, 10, 11})
        EXPECT_TRUE(ii_no_code(em_evt_code(run.m, n))) << n;

    // TOC: {evt, ordinal, owner, first trap, last trap}.
    auto toc = records(run.m->sub[EMS_TOC], 12);
    ASSERT_EQ(toc.size(), 2u);
    EXPECT_EQ(iiasm::hex(toc[0]), "0100000000000000" "02000000");
    EXPECT_EQ(iiasm::hex(toc[1]), "0601000003000000" "03000000");
    EXPECT_EQ(get_u32(h, em_hdr::toc_count), 2u);
    // TRAP: {position, sequence, evt, ordinal}; comments and switched-off
    // statements at position 0.
    auto trap = records(run.m->sub[EMS_TRAP], 12);
    ASSERT_EQ(trap.size(), 4u);
    struct T {
        uint32_t pos, seq;
        uint16_t evt;
        uint8_t ord;
    };
    const T want_trap[] = {{0, 100, 1, 0}, {0, 200, 1, 0}, {ii_code_ref(0, 0), 300, 1, 0}, {ii_code_ref(0, 8), 100, 6, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(get_u32(trap[i].data(), trap_blk::pos), want_trap[i].pos) << i;
        EXPECT_EQ(get_u32(trap[i].data(), trap_blk::seq), want_trap[i].seq) << i;
        EXPECT_EQ(get_u16(trap[i].data(), trap_blk::evt), want_trap[i].evt) << i;
        EXPECT_EQ(trap[i][trap_blk::ordinal], want_trap[i].ord) << i;
    }
    EXPECT_EQ(get_u32(h, em_hdr::trap_count), 4u);

    // The compiled event points run: END returns, EXIT ends the level.
    iirun::Result r1 = run.run(em_evt_code(run.m, 1), 1);
    EXPECT_EQ(r1.trap, 1u) << run.report(r1);
    iirun::Result r6 = run.run(em_evt_code(run.m, 6), 6);
    EXPECT_NE(r6.trap, 1u) << run.report(r6);
    EXPECT_EQ(r6.ret, -1);
}

TEST_F(PcTest, NoStatementsKeepsEveryEventPointEmpty) {
    load_stmts("application T02 01\nevent 6 \"SOMEONE ELSE\" 1\n      END\n");
    iirun::Proc run;
    std::vector<uint8_t> proc = process("NOBODY");
    ASSERT_TRUE(compile(run, proc, "T02"));
    for (int n = 1; n <= 11; ++n)
        EXPECT_TRUE(ii_no_code(em_evt_code(run.m, n))) << n;
    EXPECT_EQ(records(run.m->sub[EMS_TOC], 12).size(), 0u);
    EXPECT_EQ(pc.err_count, 0u);
    // Its empty instruction file is no part of the module.
    EXPECT_EQ(run.m->sub[EMS_INST], nullptr);
}

TEST_F(PcTest, AnApplicationWithoutAStatementFileCompiles) {
    iirun::Proc run;
    std::vector<uint8_t> proc = process("LONELY");
    std::string out = vt::reports([&] { EXPECT_TRUE(compile(run, proc, "T09")); });
    EXPECT_EQ(out, "");
    for (int n = 1; n <= 11; ++n)
        EXPECT_TRUE(ii_no_code(em_evt_code(run.m, n))) << n;
    // The module has the subfiles of a Subroutine: no frames or images.
    EXPECT_NE(run.m->sub[EMS_CCHLD], nullptr);
    EXPECT_NE(run.m->sub[EMS_WDGT], nullptr);
    EXPECT_NE(run.m->sub[EMS_SUM], nullptr);
    EXPECT_NE(run.m->sub[EMS_TOC], nullptr);
    EXPECT_NE(run.m->sub[EMS_TRAP], nullptr);
    EXPECT_EQ(run.m->sub[EMS_CFRM], nullptr);
    EXPECT_EQ(run.m->sub[EMS_CIMG], nullptr);
    EXPECT_EQ(run.m->sub[EMS_QSLCT], nullptr);
    // Empty compiled-file, field and copy-library subfiles are closed.
    EXPECT_EQ(run.m->sub[EMS_CFI], nullptr);
    EXPECT_EQ(run.m->sub[EMS_CFLD], nullptr);
    EXPECT_EQ(run.m->sub[EMS_CLIB], nullptr);
}

TEST_F(PcTest, UnsupportedStatementsAreCompileErrors) {
    // A statement code without its compile routine is reported where it
    // stands; a GOTO to a label the event point never defines is reported
    // against the GOTO when the event point ends.
    load_stmts(
        "application T03 01\n"
        "event 6 \"BROKEN\" 1\n"
        "      END\n"
        "      GOTO     SOMEWHERE\n"
        "T     NO INPUT T03 A                          (AT APPEARANCE #    )\n"
        "      EXIT\n");
    iirun::Proc run;
    std::vector<uint8_t> proc = process("BROKEN");
    EXPECT_FALSE(compile(run, proc, "T03"));
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::state), PC_ST_FAILED);
    ASSERT_EQ(pc.err_count, 2u);
    auto e = records(errs, cmpl_err_rec::size);
    ASSERT_EQ(e.size(), 2u);
    const char* texts[] = {"T     NO INPUT T03 A                          (AT APPEARANCE #    )", "      GOTO     SOMEWHERE"};
    const uint32_t msgs[] = {PC_ERR_NOT_SUPPORTED, SC_ERR_NO_LABEL};
    const uint32_t seqs[] = {300, 200};
    for (std::size_t i = 0; i < 2; ++i) {
        const uint8_t* r = e[i].data();
        EXPECT_EQ(get_text(r, cmpl_err_rec::ap), "T03");
        EXPECT_EQ(get_text(r, cmpl_err_rec::ver), "01");
        EXPECT_EQ(r[cmpl_err_rec::ptype], PT_SUBROUTINE);
        EXPECT_EQ(get_trimmed(r, cmpl_err_rec::name), "BROKEN");
        EXPECT_EQ(get_u32(r, cmpl_err_rec::seq), i + 1);
        EXPECT_EQ(get_u32(r, cmpl_err_rec::msg), msgs[i]);
        EXPECT_EQ(get_u16(r, cmpl_err_rec::kind), PC_ERR_STMT);
        EXPECT_EQ(get_u16(r, cmpl_err_rec::rec_len), dstmt::size);
        EXPECT_EQ(get_text(r, cmpl_err_rec::label), std::string(22, ' '));
        EXPECT_EQ(r[cmpl_err_rec::star], '*');
        EXPECT_EQ(get_u32(r + cmpl_err_rec::record, dstmt::seq), seqs[i]);
        std::string text = get_text(r, cmpl_err_rec::text);
        EXPECT_EQ(text.substr(0, 79).find_last_not_of(' ') + 1, std::string(texts[i]).size()) << text;
        EXPECT_EQ(text.substr(0, std::string(texts[i]).size()), texts[i]);
        EXPECT_EQ(text[79], ' ');
    }
}

TEST_F(PcTest, AProcessWithAPrimaryFileWaitsForTheFileCompile) {
    load_stmts("application T04 01\nevent 4 \"WITH FILE\" 1\n      END\n");
    iirun::Proc run;
    std::vector<uint8_t> proc = process("WITH FILE", PT_ACTION);
    std::memcpy(proc.data() + proc_rec::pcf_ap.off, "T04", 3);
    std::memcpy(proc.data() + proc_rec::pcf_name.off, "ORDERS  ", 8);
    EXPECT_FALSE(compile(run, proc, "T04"));
    auto e = records(errs, cmpl_err_rec::size);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(get_u16(e[0].data(), cmpl_err_rec::kind), PC_ERR_PROCESS);
    EXPECT_EQ(get_text(e[0].data(), cmpl_err_rec::label), "ORDERS" + std::string(16, ' '));
    EXPECT_EQ(get_u16(e[0].data(), cmpl_err_rec::rec_len), proc_rec::size);
}

TEST(PcErrTest, LabelsAndReferenceRecords) {
    iirun::start();
    fdb f;
    INIT_IN_FDB(&f);
    f.rec_len = cmpl_err_rec::size;
    f.scope = 0;
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    cmpl_err_arb = f.req;
    pc_blk pc;
    std::vector<uint8_t> proc = process("P");
    pc.proc = proc.data();
    std::memcpy(pc.ap, "APP", 3);
    // A label longer than 22 characters is cut.
    pc_add_cmpl_err(&pc, PC_ERR_PROCESS, proc.data(), 102100, "A LABEL OF MORE THAN TWENTY-TWO", 31);
    // Kind 12: the application id at 4 of the 28-byte copy is rewritten.
    uint8_t ref[28];
    std::memset(ref, ' ', sizeof ref);
    std::memcpy(ref + 4, "0LA", 3);
    pc_add_cmpl_err(&pc, PC_ERR_REF, ref, 102080, nullptr, 0);
    std::memcpy(ref + 4, "0AD", 3);
    std::memcpy(ref + 20, "XYZ", 3);
    pc_add_cmpl_err(&pc, PC_ERR_REF, ref, 102080, nullptr, 0);
    // A statement with a label: the text form starts with "App and Label:".
    uint8_t stmt[dstmt::size];
    std::memset(stmt, ' ', sizeof stmt);
    put_u16(stmt, dstmt::code, SC_END);
    pc_add_cmpl_err(&pc, PC_ERR_STMT_LABEL, stmt, 101260, "L", 1);
    std::string out = vt::reports([&] { pc_add_cmpl_err(&pc, 10, proc.data(), 1, nullptr, 0); });
    EXPECT_EQ(out, vt::report_text("PC", "pc_add_cmpl_err() - unexpected case switch"));
    auto e = records(cmpl_err_arb, cmpl_err_rec::size);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(get_text(e[0].data(), cmpl_err_rec::label), "A LABEL OF MORE THAN T");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e[1].data() + cmpl_err_rec::record + 4), 3), "---");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e[2].data() + cmpl_err_rec::record + 4), 3), "XYZ");
    EXPECT_EQ(get_text(e[3].data(), cmpl_err_rec::text).substr(0, 14), "App and Label:");
    EXPECT_EQ(get_u32(e[4].data(), cmpl_err_rec::seq), 5u);
    fm__close(cmpl_err_arb);
    cmpl_err_arb = nullptr;
}

}  // namespace
