// Start-up of the runtime library: its work files, the compile-error file
// that the process compiler appends to, and the invocation of the process
// that shows compile errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "process/pi.h"
#include "runtime/rt.h"
#include "tests/support/test_support.h"

namespace {

// Runs the runtime library's start-up once for the suite, then checks what it left in global
// state: the compile-error file behind cmpl_err_arb and the invocation block cmpl_err_invoc. The
// order test sends errors through pc_add_cmpl_err and reads them back through that same shared
// arb, so it has to leave the arb usable. The descriptor test fills local descriptors only. The
// display-default test needs no start-up, since rt_merge_disp works on plain byte blocks that the
// test builds itself.
class RtTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static, so that the directory and the VORNPATH setting outlive this function; plain
        // locals would be destroyed on return, before the first test runs.
        static vt::TempDir home;
        static vt::ScopedEnv path("VORNPATH", home.path());
        vt::engine_init();
        pi_init();
        rt_init();
    }
};

TEST_F(RtTest, StartUpCreatesTheWorkFilesAndTheErrorInvocation) {
    EXPECT_EQ(rt_trace_arb, nullptr);
    ASSERT_NE(rt_err_dspl_file(), nullptr);
    EXPECT_EQ(rt_err_dspl_file()->rec_len, 1265);
    ASSERT_NE(cmpl_err_arb, nullptr);
    EXPECT_EQ(cmpl_err_arb->rec_len, cmpl_err_rec::size);

    EXPECT_EQ(get_text(cmpl_err_invoc, invoc_rec::ap, 3), "0LA");
    EXPECT_EQ(get_text(cmpl_err_invoc, invoc_rec::ver, 2), "00");
    EXPECT_EQ(cmpl_err_invoc[invoc_rec::ptype], PT_INPUT);
    EXPECT_EQ(get_text(cmpl_err_invoc, invoc_rec::name, 30), "EM BUILD ERRORS               ");
    EXPECT_EQ(cmpl_err_invoc[invoc_rec::inv_type], 2);
    // Everything else as the template has it.
    for (std::size_t i = invoc_rec::inv_type + 1; i < INVOC_SIZE; ++i)
        EXPECT_EQ(cmpl_err_invoc[i], pi_invoc[i]) << "byte " << i;
}

// Compile errors of two processes, written out of order, come back in the
// order of (application, version, process type, name, sequence).
TEST_F(RtTest, CompileErrorsAreKeptInProcessAndSequenceOrder) {
    std::vector<uint8_t> proc(proc_rec::size, ' ');
    pc_blk pc;
    std::memcpy(pc.ap, "T09", 3);
    std::memcpy(pc.ver, "01", 2);
    // pc keeps a pointer to the buffer, so the name and type set in the loop below are visible
    // through pc.proc as well.
    pc.proc = proc.data();
    const struct {
        const char* name;
        uint32_t msg;
    } errs[] = {{"ZETA", 102100}, {"ALPHA", 102080}, {"ALPHA", 100930}};
    // ALPHA's larger message number is written first and is expected back first: within a process
    // the sequence decides, not the message number.
    for (const auto& e : errs) {
        proc[proc_rec::ptype] = PT_SUBROUTINE;
        put_text(proc.data(), proc_rec::name, e.name);
        pc_add_cmpl_err(&pc, PC_ERR_PROCESS, proc.data(), e.msg, nullptr, 0);
    }
    arb* a = cmpl_err_arb;
    // The zero bytes after "T09" make a start key below version "01", so reading begins ahead of
    // all three records.
    uint8_t rec[cmpl_err_rec::size] = {};
    std::memcpy(rec, "T09", 3);
    PROTO_FULL(a, 0, rec);
    a->flags = 0;
    ASSERT_EQ(fm_start(a), 1);
    std::vector<std::pair<std::string, uint32_t>> got;
    a->flags = 0;
    // The prefix is compared only after a successful read has filled rec; the loop ends at the end
    // of the file or at another application's record.
    while (fm_rdnxt(a) == 1 && std::memcmp(rec, "T09", 3) == 0)
        got.emplace_back(get_trimmed(rec, cmpl_err_rec::name), get_u32(rec, cmpl_err_rec::msg));
    // The arb is shared and outlives this test, so it must not keep pointing at the local rec.
    a->rec = nullptr;
    const std::vector<std::pair<std::string, uint32_t>> want = {{"ALPHA", 102080}, {"ALPHA", 100930}, {"ZETA", 102100}};
    EXPECT_EQ(got, want);
}

TEST_F(RtTest, WorkFileDescriptors) {
    fdb f;
    fdb_keys k;
    INIT_CMPL_ERR_FDB(&f, &k);
    EXPECT_EQ(f.kind, FDB_KIND_MEMORY);
    EXPECT_EQ(f.rec_len, 1128);
    EXPECT_EQ(std::string(f.ap, 3), "0LA");
    EXPECT_EQ(std::string(f.ver, 2), "00");
    EXPECT_EQ(std::string(f.name, 8), "CMPLERR ");
    ASSERT_EQ(f.key_count, 1);
    ASSERT_EQ(f.keys[0].seg_count, 5);
    // The segments adjoin: 3 + 2 + 1 + 30 + 4 makes the key the first 40 bytes of the record.
    const struct {
        uint16_t off, len;
        uint8_t type;
    } segs[] = {{0, 3, 1}, {3, 2, 1}, {5, 1, 8}, {6, 30, 1}, {36, 4, 8}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f.keys[0].segs[i].offset, segs[i].off) << i;
        EXPECT_EQ(f.keys[0].segs[i].length, segs[i].len) << i;
        EXPECT_EQ(f.keys[0].segs[i].type, segs[i].type) << i;
    }
    // Without duplicates, the two ALPHA errors can both be stored only because their sequences
    // differ.
    EXPECT_EQ(f.keys[0].flags & KF_DUPS, 0);

    // The same descriptor is filled again, so the initialiser must replace the earlier values,
    // such as the five segments with one.
    INIT_SCAN_CTL_FDB(&f, &k);
    EXPECT_EQ(f.kind, FDB_KIND_MEMORY);
    EXPECT_EQ(f.rec_len, 208);
    ASSERT_EQ(f.key_count, 1);
    ASSERT_EQ(f.keys[0].seg_count, 1);
    EXPECT_EQ(f.keys[0].segs[0].length, 2);
    EXPECT_EQ(f.keys[0].segs[0].type, 8);

    long word = 0;
    EXPECT_EQ(rt_get_addr(1234567, &word), 1234567);
    EXPECT_EQ(word, 1234567);
}

// An unset display-default block: blank characters and texts, 255 in the
// one-byte numbers, 0 in the word.
std::vector<uint8_t> unset_block() {
    std::vector<uint8_t> b(disp_blk::size, ' ');
    // The numbers need their own unset values: a blank left here would count as 32, and two blanks
    // in the word as 0x2020.
    b[disp_blk::num1] = 255;
    b[disp_blk::num2] = 255;
    put_u16(b.data(), disp_blk::word, 0);
    return b;
}

// The first source (USER, DBXAP, DATABASE, SYSPARM) that sets a value gives
// it; a missing record gives nothing; a value unset everywhere leaves the
// destination.
TEST(RtDisp, FirstSetValueWinsInSourceOrder) {
    std::vector<uint8_t> user1 = unset_block(), user2 = unset_block();
    std::vector<uint8_t> dbx1 = unset_block(), dbx2 = unset_block();
    std::vector<uint8_t> sys1 = unset_block(), sys2 = unset_block();
    put_text(dbx1.data(), disp_blk::text1, "DBXAPTEXT1");  // USER blank there: DBXAP's
    put_text(sys1.data(), disp_blk::text1, "SYSPARM");     // not used: DBXAP set it
    put_text(sys1.data(), disp_blk::text4, "SYSONLY");     // only SYSPARM sets it
    user1[disp_blk::flags.off + 0] = 'U';
    dbx1[disp_blk::flags.off + 0] = 'D';
    sys1[disp_blk::flags.off + 3] = 'S';
    dbx1[disp_blk::num1] = 7;
    sys1[disp_blk::num1] = 9;
    put_u16(sys2.data(), disp_blk::word, 0x1234);
    user2[disp_blk::flags.off + 2] = 'V';
    sys2[disp_blk::flags.off + 0] = '#';  // first character of the second block: not copied
    // Row order is the priority order; the null pair stands for a missing DATABASE record.
    const uint8_t* blocks[RT_DISP_SOURCES][2] = {
        {user1.data(), user2.data()}, {dbx1.data(), dbx2.data()}, {nullptr, nullptr}, {sys1.data(), sys2.data()}};
    // Dots differ from both blanks and the unset numbers, so a destination left alone can be told
    // from one overwritten with an unset value.
    std::vector<uint8_t> dst(700, '.');
    // For number 1, USER holds 255 and is passed over, DBXAP's 7 is taken, and SYSPARM's 9 is not
    // used.
    rt_merge_disp(blocks, dst.data());

    struct Row {
        const char* what;
        std::size_t off;
        std::string want;
    };
    const Row rows[] = {
        {"first character from USER", 61, "U"},
        {"fourth character from SYSPARM", 18, "S"},
        {"unset second character", 62, "."},
        {"text 1 from DBXAP", 50, "DBXAPTEXT1"},
        {"text 4 from SYSPARM", 39, "SYSONLY   "},
        {"unset text 2", 29, ".........."},
        {"number 1 from DBXAP", 49, std::string(1, '\x07')},
        {"unset number 2", 60, "."},
        {"second block word from SYSPARM", 328, "\x34\x12"},
        {"second block character 3 from USER", 628, "V"},
        {"second block unset number", 361, "."},
        {"first-block word unset", 16, ".."},
    };
    for (const Row& r : rows)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dst.data() + r.off), r.want.size()), r.want) << r.what;
    // No expected value contains '#', so the whole destination can be searched, not just the
    // offsets in the table.
    for (std::size_t i = 0; i < dst.size(); ++i)
        if (dst[i] == '#')
            ADD_FAILURE() << "the second block's first character reached offset " << i;
}

}  // namespace
