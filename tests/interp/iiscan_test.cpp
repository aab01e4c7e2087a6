// Scan registration, key selection, constraint hand-over, attributes and
// transactions, run through the execution loop in a process context over
// real in-memory and native files and a real ATRIBUTE file.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "interp/ii.h"
#include "interp/iiscan.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidict.h"
#include "process/pirec.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_file.h"
#include "tests/interp/asm_scan.h"
#include "tests/interp/file_fixture.h"
#include "tests/interp/iirun.h"
#include "values/cv.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;
using ftest::Decl;
using ftest::File;
using ftest::pad;

namespace {

// Shift of the truth flag that OPEN, READ and REWRITE are told to set. ii_tf_get must be given the
// same value, or a test would read the flag of another level.
constexpr uint32_t L1 = 10;

// ---------------------------------------------------------------------------
// Encoders against the operand table.
// ---------------------------------------------------------------------------

TEST(ScanAsm, EncodersMatchTheOperandTable) {
    // Fills the conversion block operand of GETATTR and PUTATTR. The operands before it take 36
    // bytes, so the record comes to 36 + 200 = 236 bytes, and a run of AB makes a shifted block
    // easy to spot in a failure text.
    const std::vector<uint8_t> blk(200, 0xAB);
    const std::string blk_hex = iiasm::hex(blk);
    struct Row {
        const char* name;
        Inst inst;
        // Expected bytes in record order, low byte first within a number: the position 0x00080001
        // of SCAN ends its record as 01000800. Code references are zero here because no label is
        // attached, at offset 8 in SCAN and offset 4 in SCAN_TST.
        std::string hex;
    } rows[] = {
        {"SCAN", iiasm::SCAN(0x13, 0x00080001), "4402 0000 13000000 00000000 01000800"},
        {"SCAN_TST", iiasm::SCAN_TST(8), "8C00 0000 00000000 08000000"},
        {"SELECT", iiasm::SELECT(0x14, 6, 2, 3, "BY NAME"),
         "4602 0000 14000000 0600 0200 03 4259204E414D45 202020202020202020202020202020 00"},
        {"USE CC", iiasm::USE_CC(0x15, 0x16), "C801 0000 15000000 16000000"},
        {"MOVEATTR", iiasm::MOVEATTR("TST", "ITEM", "COLOUR", 2),
         "FE00 0000 545354 4954454D20202020 434F4C4F5552 2020202020202020 000000 02000000"},
        {"DELATTR", iiasm::DELATTR("TST", "ITEM", "COLOUR", 2),
         "C600 0000 545354 4954454D20202020 434F4C4F5552 2020202020202020 000000 02000000"},
        {"GETATTR", iiasm::GETATTR("TST", "ITEM", "COLOUR", 2, blk),
         "BE00 0000 545354 4954454D20202020 434F4C4F5552 2020202020202020 000000 02000000" + blk_hex},
        {"PUTATTR", iiasm::PUTATTR("TST", "ITEM", "COLOUR", 2, blk),
         "C000 0000 545354 4954454D20202020 434F4C4F5552 2020202020202020 000000 02000000" + blk_hex},
        {"COMMIT", iiasm::COMMIT(), "5600 0000"},
        {"SAVEPOINT", iiasm::SAVEPOINT(), "5A00 0000"},
        {"ROLLBACK", iiasm::ROLLBACK(1), "5800 0000 01 00"},
    };
    // Sending the expected text through unhex and hex gives it the same form as the encoder's
    // output, so the spaces that part the operands in the table do not count.
    for (const Row& r : rows)
        EXPECT_EQ(iiasm::hex(r.inst.data()), iiasm::hex(iiasm::unhex(r.hex))) << r.name;
}

// The lengths cover the whole record with its four leading bytes: COMMIT has no operands and is 4
// long, ROLLBACK adds two bytes and is 6, SCAN is 16. They have to agree with the byte strings of
// the encoder test above.
TEST(ScanAsm, TheOpcodeListGivesTheRecordLengths) {
    struct Row {
        ii_op op;
        uint16_t len;
    } rows[] = {{OP_COMMIT, 4},   {OP_ROLLBACK, 6},  {OP_SAVEPOINT, 4}, {OP_SCAN_TST, 12},
                {OP_NOP_006, 236}, {OP_NOP_007, 236}, {OP_NOP_010, 36},  {OP_NOP_017, 36},
                {OP_NOP_045, 12},  {OP_SCAN, 16},     {OP_NOP_080, 36}};
    for (const Row& r : rows)
        EXPECT_EQ(ii_op_len(r.op), r.len) << ii_op_entry(r.op).name;
}

// ---------------------------------------------------------------------------
// A probe in a spare opcode: logs a tag as the code passes.
// ---------------------------------------------------------------------------

constexpr uint16_t OP_TAG = 772;
// Tags in the order they were passed, parted by "|". A log of just "e" therefore shows both that
// the end was reached and that the tagged code jumped over did not run. SetUp empties it; a test
// that runs several programs must do so itself between them.
std::string tag_log;

void tag(ii_req*, ii_state* s) {
    if (!tag_log.empty())
        tag_log += "|";
    // Offset 4 is the first byte after the record's leading four, where TAG puts the character.
    tag_log += static_cast<char>(s->ip[4]);
    // The step of 8 must equal the record length in TAG and in the ii_install call of SetUp; with
    // another value the next instruction would be fetched from the middle of a record.
    NEXT_INST(8, s->ip);
}
Inst TAG(char c) { return Inst(OP_TAG, 8).u8(4, static_cast<uint8_t>(c)); }

// HOOK runs the test's own step as the code passes.
constexpr uint16_t OP_HOOK = 770;
// Global because an opcode handler is a plain function and cannot capture anything. The tests
// store lambdas that refer to their own local variables, so a stored hook must not run once its
// test body has returned; SetUp and TearDown both empty it.
std::function<void()> hook;
void run_hook(ii_req*, ii_state* s) {
    // Calling an empty std::function throws, so a HOOK without a step is simply passed over.
    if (hook)
        hook();
    NEXT_INST(4, s->ip);
}
Inst HOOK() { return Inst(OP_HOOK, 4); }

// A recording driver in the place of file system 4: every transaction
// operation it is given, as "op/arg/mode/arg2".
std::vector<std::string> tx_log;
// The mode is read through its pointer at the time of the call, so the log keeps the value of that
// moment; a null pointer shows as "-". The result 1 is the value that the tests here take as
// success from file calls.
int record_tx(uint32_t op, uint32_t arg, uint8_t* mode, uint32_t arg2) {
    tx_log.push_back(std::to_string(op) + "/" + std::to_string(arg) + "/" +
                     (mode != nullptr ? std::to_string(*mode) : std::string("-")) + "/" + std::to_string(arg2));
    return 1;
}

// Shared fixture: a test builds a program with Asm, runs it in pr, and judges it by the trap, the
// truth word, tag_log, tx_log and the files themselves. What SetUp and the tests change in global
// tables and variables has to be put back in TearDown, since later tests in the same program use
// them too.
class ScanTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        iirun::select_messages();
    }
    void SetUp() override {
        // The length given here is that of the record TAG builds, and the one that tag steps over;
        // all three have to change together.
        ii_install(OP_TAG, tag, tag, 8);
        ii_install(OP_HOOK, run_hook, run_hook, 4);
        hook = nullptr;
        tag_log.clear();
        tx_log.clear();
        // The SCAN test expects this database name in the recorded file identity. The attribute
        // tests replace it before they run their programs.
        put_text(pr.pdf(pdf::IDENT), pdf::id_db, ftest::DB);
    }
    void TearDown() override {
        // Takes the probes out of the opcode table, so that code run after this suite does not
        // reach them and their globals.
        ii_install(OP_TAG, ii_missing, ii_missing, 0);
        ii_install(OP_HOOK, ii_missing, ii_missing, 0);
        hook = nullptr;
        // recorder is a member of the fixture and dies with it, so the global pointer must be put
        // back before that. Tests that did not replace it merely store the same value again.
        fms_fs4 = saved_fs4;
        for (const Decl& d : made)
            ftest::remove_file(d);
    }
    void make(const Decl& d, const std::vector<std::string>& recs) {
        ftest::make_file(d, recs);
        // Noted after the file has been made, so that TearDown removes it. Files that a test only
        // declares through fx are not on this list.
        made.push_back(d);
    }
    // Puts the recording driver in the place of file system 4.
    void record_transactions() {
        std::memset(&recorder, 0, sizeof recorder);
        // The type and the transact entry are all that is filled in; the rest of the vector stays
        // zero from the memset, so the recorder can stand in for transaction calls but not for
        // file access.
        recorder.type = FS_RESERVED4;
        recorder.transact = record_tx;
        fms_fs4 = &recorder;
    }

    iirun::Proc pr;
    // Built from pr and therefore declared after it: members are initialised in the order of their
    // declaration.
    ftest::Files fx{pr};
    std::vector<Decl> made;
    fms_vec recorder{};
    // Taken when the fixture is constructed, which is before any test body can call
    // record_transactions, so it holds the real driver.
    const fms_vec* saved_fs4 = fms_fs4;
};

// ---------------------------------------------------------------------------
// Transactions.
// ---------------------------------------------------------------------------

// Every file system that takes part gets the operation with the process's
// commit mode and the right argument; the mode is switched once, when it
// differs from the one passed on last.
TEST_F(ScanTest, CommitRollbackAndSavepointReachEveryFileSystemWithTheCommitMode) {
    record_transactions();
    FM_COMMIT(1, 9, 0);  // the mode passed on last is now 9
    // Drops what FM_COMMIT itself sent to the recorder, so that the list compared at the end comes
    // from the program alone.
    tx_log.clear();
    pr.pdf(pdf::IDENT)[pdf::id_commit_mode] = 3;
    uint8_t sp[4];
    put_u32(sp, 0, 7);
    const uint32_t point = pr.area(4, sp);
    uint8_t other[4];
    put_u32(other, 0, 9);
    const uint32_t ignored = pr.area(4, other);
    Asm a;
    Label start = a.here();
    a.emit(iiasm::COMMIT());
    // SAVEPOINT and ROLLBACK(0) take their savepoint number from the four bytes that register 1
    // points at, here 7.
    iiasm::load_area(a, 1, point, 4);
    a.emit(iiasm::SAVEPOINT());
    a.emit(iiasm::ROLLBACK(0));
    // Register 1 now points at 9. ROLLBACK(1) must not use it, so a 9 in the log would show that
    // the operand was not obeyed.
    iiasm::load_area(a, 1, ignored, 4);
    a.emit(iiasm::ROLLBACK(1));
    a.emit(TAG('e'));
    a.emit(iiasm::END());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(tag_log, "e");
    // Traced against the program: COMMIT gives 1/2/3/0, then the changed mode (9 before, 3 now) is
    // passed on once as 5/0/3/0. SAVEPOINT gives 3/2/3/7 and ROLLBACK(0) gives 2/2/3/7, both with
    // the 7 from register 1, and ROLLBACK(1) gives 2/2/3/0. The order counts as well as the
    // contents.
    const std::vector<std::string> want = {"1/2/3/0", "5/0/3/0", "3/2/3/7", "2/2/3/7", "2/2/3/0"};
    EXPECT_EQ(tx_log, want);
    EXPECT_EQ(r.truth, II_TRUTH_BLANK) << "no truth flag is set";
}

// The commit of a native file has nothing to do: a record held before the
// COMMIT stays held, and its REWRITE after it goes through.
TEST_F(ScanTest, ANativeHoldOutlivesTheCommit) {
    const Decl d{"TXNAT"};
    make(d, {pad("AAAA    x1  one"), pad("BBBB    x2  two")});
    File f = fx.declare(d);
    std::memcpy(fx.rec(f), "BBBB", 4);
    bool held_after_commit = false;
    // Runs between COMMIT and REWRITE, the one place where the hold can be seen after the commit
    // and before the rewrite. It changes the record from offset 12 on and leaves the key parts
    // before it alone, so the rewrite is a plain change of data.
    hook = [&] {
        held_after_commit = fx.dlf(f)->held != nullptr;
        std::memcpy(fx.rec(f) + 12, "TWO!", 4);
    };
    Asm a;
    Label start = a.here();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 0));
    a.emit(iiasm::READ(L1, f.dlf_area, 0, AF_HOLD, 0));
    a.emit(iiasm::COMMIT());
    a.emit(HOOK());
    // Uses the same level as OPEN and READ, so the flag left at the end of the run is the one set
    // by the rewrite.
    a.emit(iiasm::REWRITE(L1, f.dlf_area, 2));
    a.emit(iiasm::END());
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_TRUE(held_after_commit);
    EXPECT_EQ(ii_tf_get(r.truth, L1), TF_TRUE) << "the rewrite after the commit";
    EXPECT_EQ(ftest::records(d), (std::vector<std::string>{pad("AAAA    x1  one"), pad("BBBB    x2  TWO!")}));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// SCAN and SCAN_TST.
// ---------------------------------------------------------------------------

// The records of a work file in key (or record) order.
std::vector<std::vector<uint8_t>> all_records(arb* a, uint16_t len) {
    // The list is empty for a null file, for a start that fails and for a file without records
    // alike, so callers have to check the count before they index it.
    std::vector<std::vector<uint8_t>> out;
    if (a == nullptr)
        return out;
    std::vector<uint8_t> buf(len);
    // The reads are pointed at a local buffer and the request's own record pointer is put back at
    // the end; otherwise it would be left pointing at freed memory. The key number, flags and data
    // length are not restored.
    uint8_t* saved = a->rec;
    a->rec = buf.data();
    a->key_no = 0;
    a->flags = AF_FIRST;
    if (fm_start(a) == 1) {
        for (;;) {
            // Clears AF_FIRST from the start, and the length left by the previous read, before the
            // next record is asked for.
            a->flags = 0;
            a->data_len = 0;
            if (fm_rdnxt(a) != 1)
                break;
            out.push_back(buf);
        }
    }
    a->rec = saved;
    return out;
}

// A file is recorded once in the scan file, while every SCAN that runs
// appends its code position to the SCANB subfile; execution goes on at the
// SCAN's code reference.
TEST_F(ScanTest, ScanRecordsTheFileOnceAndEveryPositionItRan) {
    File f = fx.declare(Decl{"SCANNED"});
    File g = fx.declare(Decl{"OTHER"});
    Asm a;
    Label start = a.here(), l1 = a.label(), l2 = a.label(), l3 = a.label();
    // The label is patched in at offset 8 of the record, where SCAN holds its code reference.
    a.emit(iiasm::SCAN(f.dlf_area, 100), {{8, l1}});
    a.emit(TAG('x'));  // skipped
    a.bind(l1);
    a.emit(iiasm::SCAN(f.dlf_area, 300), {{8, l2}});
    a.emit(TAG('y'));  // skipped
    a.bind(l2);
    a.emit(iiasm::SCAN(g.dlf_area, 400), {{8, l3}});
    a.bind(l3);
    a.emit(TAG('e'));
    a.emit(iiasm::END());
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(tag_log, "e");
    EXPECT_EQ(r.truth, II_TRUTH_BLANK);

    const auto recs = all_records(pr.p->scan_req, scan_rec::size);
    ASSERT_EQ(recs.size(), 2u);
    // The numbers follow the order in which the files were first scanned. The second SCAN of the
    // first file used up no number, so the other file has 2 and not 3.
    EXPECT_EQ(get_u16(recs[0].data(), scan_rec::file_no), 1u);
    EXPECT_EQ(get_u16(recs[1].data(), scan_rec::file_no), 2u);
    const uint8_t* id = recs[0].data() + scan_rec::ident;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id) + fdb_rec::ap, 3), "TST");
    // The name slot is filled up with a NUL, so the expected text is built with an explicit
    // length; a plain C string would end after seven characters and compare unequal.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id) + fdb_rec::name, 8), std::string("SCANNED", 7) + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(id) + fdb_rec::db, 3), ftest::DB)
        << "the identity rules gave the process's database";
    // The file area's image: its key slot holds a handle of the module.
    const uint32_t key_handle = get_u32(recs[0].data() + scan_rec::dlf, dlf_image::cfi_key);
    // The image keeps a handle in place of a pointer. Turning it back into an address through the
    // module must give the key area that the live file area uses.
    EXPECT_EQ(em_addr(pr.m, key_handle), fx.dlf(f)->cfi_key);

    std::vector<uint32_t> pos;
    for (const auto& b : all_records(pr.m->sub[EMS_SCANB], 4))
        pos.push_back(get_u32(b.data(), 0));
    // Three positions against two file records: 300 comes from the repeated SCAN of the first
    // file, which added nothing to the scan file itself.
    EXPECT_EQ(pos, (std::vector<uint32_t>{100, 300, 400}));
}

// SCAN_TST compares the first n bytes of registers 1 and 2 and branches
// when they differ.
TEST_F(ScanTest, ScanTestBranchesWhenTheFirstBytesDiffer) {
    struct Row {
        const char* name;
        const char* other;
        uint32_t n;
        const char* want;
    } rows[] = {
        {"equal", "ABCDEFGH", 8, "s"},
        {"first byte", "XBCDEFGH", 8, "d"},
        {"eighth byte", "ABCDEFGX", 8, "d"},
        {"beyond the compared bytes", "ABCDEFGHIJ", 8, "s"},
        {"nothing compared", "ZZZZZZZZ", 0, "s"},
    };
    for (const Row& row : rows) {
        tag_log.clear();
        iirun::Proc p;
        const uint32_t one = p.area(10, "ABCDEFGHXX");
        std::string o(row.other);
        // Filling up with Y gives both areas ten bytes and makes bytes 9 and 10 differ from the XX
        // of register 1. The row "equal" would take the branch if more than the first eight bytes
        // were compared.
        o.resize(10, 'Y');
        const uint32_t two = p.area(10, o.data());
        Asm a;
        Label start = a.here(), diff = a.label();
        iiasm::load_area(a, 1, one, 10);
        iiasm::load_area(a, 2, two, 10);
        a.emit(iiasm::SCAN_TST(row.n), {{4, diff}});
        a.emit(TAG('s'));
        a.emit(iiasm::END());
        a.bind(diff);
        a.emit(TAG('d'));
        a.emit(iiasm::END());
        p.load(a);
        iirun::Result r = p.run(a, start);
        EXPECT_EQ(r.trap, 1u) << row.name;
        EXPECT_EQ(tag_log, row.want) << row.name;
    }
}

// ---------------------------------------------------------------------------
// SELECT and USE CC.
// ---------------------------------------------------------------------------

// An in-memory file at the session level standing for the primary file.
arb* memory_file(fdb* f, fdb_keys* k) {
    // f and k belong to the caller and must live as long as the returned request, which the caller
    // closes with FM_CLOSE. A null result means that the file could not be created.
    ftest::native_fdb(f, k, Decl{"PCFMEM", FDB_ORG_KEYED, FDB_KIND_MEMORY}, "   ");
    if (FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN | OF_UNIQUE, 15, 15) != 1)
        return nullptr;
    return f->req;
}

TEST_F(ScanTest, SelectMakesTheKeyThePrimaryFilesCurrentOne) {
    fdb mf;
    fdb_keys mk;
    arb* pcf = memory_file(&mf, &mk);
    ASSERT_NE(pcf, nullptr);
    pr.p->pcf_req = pcf;
    // The key names lie one after another in the module header, counted from zero, so this fills
    // the slot of key 2, the key number that the SELECT below asks for.
    put_text(pr.m->hdr, em_hdr::key_names + em_hdr::key_name_len * 2, em_hdr::key_name_len, "BY REGION");
    File f = fx.declare(Decl{"PCFMEM"});
    const uint32_t target = pr.area(22);
    Asm a;
    Label start = a.here();
    iiasm::load_area(a, 1, target, 22);
    a.emit(iiasm::SELECT(f.dlf_area, 4, 8, 2, "REGION CODE"));
    a.emit(TAG('e'));
    a.emit(iiasm::END());
    iirun::Result r = fx.run(a, start);
    // The process must not keep a request that is closed at the end of this test, so the pointer
    // is cleared before anything else happens.
    pr.p->pcf_req = nullptr;
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(tag_log, "e");
    EXPECT_EQ(pcf->key_no, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pr.pdf(pdf::IDENT)) + pdf::id_key_name.off, 22),
              "BY REGION             ");
    // The two texts have different sources: the process's key name came from slot 2 of the module
    // header, while the area behind register 1 gets the text carried in the SELECT. Both are
    // filled with blanks to 22 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pr.data(target)), 22), "REGION CODE           ");
    FM_CLOSE(pcf, 0);
}

// USE CC hands the primary file's constraints to the next read loop over
// the file, which then delivers only the records they allow.
TEST_F(ScanTest, UseCcHandsThePrimaryConstraintsToTheNextReadLoop) {
    const Decl d{"CONSTR"};
    make(d, {pad("AAAA    x1  one"), pad("BBBB    x2  two"), pad("CCCC    x1  three")});
    File f = fx.declare(d);
    const uint32_t loop = pr.area(sizeof(pi_rdl));
    // The loop's control block is constructed inside process memory because the instructions name
    // it by its area number, not by a C++ address.
    new (pr.data(loop)) pi_rdl();
    // Without a primary file nothing changes.
    {
        Asm a;
        Label start = a.here();
        a.emit(iiasm::USE_CC(f.dlf_area, loop));
        a.emit(iiasm::END());
        EXPECT_EQ(fx.run(a, start).trap, 1u);
        EXPECT_EQ(fx.dlf(f)->handed_scb, nullptr);
    }
    // A range of key 1 from "x1" to "x1" as the primary file's constraint.
    fdb mf;
    fdb_keys mk;
    arb* pcf = memory_file(&mf, &mk);
    ASSERT_NE(pcf, nullptr);
    // Serves as both ends of the range. Key 1 starts at offset 8 of the records, so "x1" lets AAAA
    // and CCCC through and keeps BBBB, which has "x2", out.
    uint8_t from[4] = {'x', '1', ' ', ' '};
    scb c;
    c.type = 1;
    c.key_no = 1;
    c.start_len = 4;
    c.start_key = from;
    c.end_len = 4;
    c.end_key = from;
    pr.p->pcf_req = pcf;
    pr.p->pcf_scb = &c;
    std::string seen;
    hook = [&] { seen += std::string(reinterpret_cast<const char*>(fx.rec(f)), 4) + ","; };
    Asm a;
    Label start = a.here(), after = a.label(), body = a.label();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 0));
    // Has to run before BEG_READ_START, since the loop picks up the handed constraints when it
    // begins and clears them from the file area.
    a.emit(iiasm::USE_CC(f.dlf_area, loop));
    a.emit(iiasm::BEG_READ_START(f.dlf_area, loop, 1));
    a.bind(body);
    a.emit(iiasm::BEG_READ(f.dlf_area, loop, 0), {{12, after}});
    a.emit(HOOK());
    a.emit(iiasm::END_READ(loop));
    a.bind(after);
    a.emit(iiasm::END());
    iirun::Result r = fx.run(a, start);
    // c and from are local to this test and the file is about to be closed, so both pointers in
    // the process are cleared first.
    pr.p->pcf_req = nullptr;
    pr.p->pcf_scb = nullptr;
    FM_CLOSE(pcf, 0);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(seen, "AAAA,CCCC,");
    EXPECT_EQ(fx.dlf(f)->handed_scb, nullptr) << "the loop consumed the hand-over";
}

// ---------------------------------------------------------------------------
// Attributes on a real ATRIBUTE file.
// ---------------------------------------------------------------------------

// The conversion block of an alpha field of n characters.
std::vector<uint8_t> alpha_block(uint16_t n) {
    // The text fields are set to blanks by hand, so that cv_cmpl sees empty masks and names and
    // not whatever the memory held.
    sitm s;
    std::memset(s.elem_mask, ' ', sizeof s.elem_mask);
    std::memset(s.disp_mask, ' ', sizeof s.disp_mask);
    std::memset(s.tok_name, ' ', sizeof s.tok_name);
    std::memset(s.tok_ap, ' ', sizeof s.tok_ap);
    s.type = ET_ALPHA;
    s.len = n;
    cnv_blk b{};
    // An EXPECT, because the fatal ASSERT form can only be used in functions that return void. A
    // failure is reported here and the caller still gets a block.
    EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 1) << b.status;
    std::vector<uint8_t> out(cnv_rec::size);
    cnv_store(b, out.data());
    return out;
}

TEST_F(ScanTest, AttributeInstructionsReadAndChangeTheAtributeFile) {
    // The design-time ATRIBUTE file of the process's application.
    {
        fdb f;
        fdb_keys k;
        INIT_DATRIB_FDB(&f, &k);
        INIT_SRC_PATH(&f, "TST", "01", "ATRIBUTE", 1);
        // The result is not looked at, because there may be no earlier file to scratch.
        FM_SCRATCH(&f, 0);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15), 1) << f.status;
        // Empty also when a run before this one left the file.
        ASSERT_EQ(fm_del_all(f.req), 1) << f.req->status;
        ASSERT_EQ(FM_CLOSE(f.req, 0), 1);
    }
    put_text(pr.pdf(pdf::IDENT), pdf::id_db, "");
    const std::vector<uint8_t> blk = alpha_block(10);
    // The source value has the width of the field, while both receiving areas start out as x. A
    // blank in them after the run was therefore written by GETATTR and is not left over.
    const uint32_t colour = pr.area(10, "RED       ");
    const uint32_t got = pr.area(10, "xxxxxxxxxx");
    const uint32_t missing = pr.area(10, "xxxxxxxxxx");
    const uint32_t k1 = pr.area(2, "K1");
    const uint32_t k2 = pr.area(2, "K2");
    Asm a;
    Label start = a.here();
    iiasm::load_area(a, 1, colour, 10);
    // Register 2 holds the value of the item's key and the operand 2 in the instruction is its
    // length. Register 1 is the field: read by PUTATTR, written by GETATTR.
    iiasm::load_area(a, 2, k1, 2);
    a.emit(iiasm::PUTATTR("TST", "ITEM", "COLOUR", 2, blk));
    iiasm::load_area(a, 1, got, 10);
    iiasm::load_area(a, 2, k1, 2);
    a.emit(iiasm::GETATTR("TST", "ITEM", "COLOUR", 2, blk));
    iiasm::load_area(a, 1, missing, 10);
    iiasm::load_area(a, 2, k1, 2);
    a.emit(iiasm::GETATTR("TST", "ITEM", "SIZE", 2, blk));
    // For MOVEATTR register 1 holds the new key value and register 2 the old one. Swapping them
    // would look for an attribute under K2, where there is none yet.
    iiasm::load_area(a, 1, k2, 2);
    iiasm::load_area(a, 2, k1, 2);
    a.emit(iiasm::MOVEATTR("TST", "ITEM", "COLOUR", 2));
    a.emit(TAG('e'));
    a.emit(iiasm::END());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(tag_log, "e");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pr.data(got)), 10), "RED       ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pr.data(missing)), 10), "          ")
        << "a missing attribute converts a blank text";

    arb* file = pi_open_atrib("TST", "01", "   ", com->sess_scope);
    ASSERT_NE(file, nullptr);
    char value[256];
    EXPECT_EQ(pi_get_atrib_val(file, "ITEM    ", "K1", 2, "COLOUR        ", value), 0) << "moved away from K1";
    ASSERT_EQ(pi_get_atrib_val(file, "ITEM    ", "K2", 2, "COLOUR        ", value), 1);
    // Twelve characters are compared although the field has ten: the stored value goes on with
    // blanks after the field's own text.
    EXPECT_EQ(std::string(value, 12), "RED         ") << "the stored text is the field's external form";

    // DELATTR removes it.
    Asm b;
    Label s2 = b.here();
    // Register 1 is not loaded, as this program sets up nothing but the key for DELATTR.
    iiasm::load_area(b, 2, k2, 2);
    b.emit(iiasm::DELATTR("TST", "ITEM", "COLOUR", 2));
    b.emit(iiasm::END());
    pr.load(b);
    EXPECT_EQ(pr.run(b, s2).trap, 1u);
    EXPECT_EQ(pi_get_atrib_val(file, "ITEM    ", "K2", 2, "COLOUR        ", value), 0);
}

}  // namespace

namespace {

// A text that the field's conversion refuses is an instruction error: the
// level ends.
TEST_F(ScanTest, AGetattrThatCannotConvertIsAnInstructionError) {
    {
        fdb f;
        fdb_keys k;
        INIT_DATRIB_FDB(&f, &k);
        INIT_SRC_PATH(&f, "TST", "01", "ATRIBUTE", 1);
        FM_SCRATCH(&f, 0);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15), 1) << f.status;
        char text[256];
        std::memset(text, ' ', sizeof text);
        std::memcpy(text, "NOT A NUMBER", 12);
        // Written straight into the file, past PUTATTR, which stores the external form of a field
        // and so could not be used to leave letters under a numeric attribute.
        ASSERT_EQ(pi_put_atrib(f.req, "ITEM    ", "K1", 2, "SIZE          ", text), 1);
        ASSERT_EQ(FM_CLOSE(f.req, 0), 1);
    }
    put_text(pr.pdf(pdf::IDENT), pdf::id_db, "");
    sitm s;
    std::memset(s.elem_mask, ' ', sizeof s.elem_mask);
    std::memset(s.disp_mask, ' ', sizeof s.disp_mask);
    std::memset(s.tok_name, ' ', sizeof s.tok_name);
    std::memset(s.tok_ap, ' ', sizeof s.tok_ap);
    // Five digit places and a trailing sign place, in step with hi = 5 and is_signed below.
    // Letters such as those of the stored text do not fit this form.
    std::memcpy(s.elem_mask, "99999-", 6);
    std::memcpy(s.disp_mask, "99999-", 6);
    s.type = ET_BINARY;
    s.len = 4;
    s.hi = 5;
    s.is_signed = 1;
    cnv_blk b{};
    ASSERT_EQ(cv_cmpl(&b, &s, nullptr), 1) << b.status;
    std::vector<uint8_t> blk(cnv_rec::size);
    cnv_store(b, blk.data());
    const uint32_t size = pr.area(4);
    const uint32_t k1 = pr.area(2, "K1");
    Asm a;
    Label start = a.here();
    iiasm::load_area(a, 1, size, 4);
    iiasm::load_area(a, 2, k1, 2);
    a.emit(iiasm::GETATTR("TST", "ITEM", "SIZE", 2, blk));
    // Passed only if GETATTR lets the program go on, so the empty log below shows that execution
    // stopped at the failing instruction.
    a.emit(TAG('n'));
    a.emit(iiasm::END());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.trap, II_ST_OVERFLOW);
    EXPECT_EQ(tag_log, "") << "the block did not go on";
}

}  // namespace
