// File instructions on native and in-memory files of the runner's
// installation: existence, create (also as a memory copy), scratch, open
// and close, the record operations, failure modes, key ranges, read loops,
// the one-shot identity fields and a lock held by another process.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "tests/files/native_fixture.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_file.h"
#include "tests/interp/file_fixture.h"
#include "tests/interp/iirun.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;
using ftest::Decl;
using ftest::File;
using ftest::pad;

namespace {

// The encoders take this value as their truth operand and PROBE reads the truth word back with it,
// so both sides must use the same shift. The log then shows the truth value the instruction under
// test has just set.
constexpr uint32_t L1 = 10;  // truth shift of level 1
// An instruction error ends the run with this trap value. A run that reaches END gives 1, and a
// READ that fails in mode 3 gives 3.
constexpr uint32_t UNWOUND = II_ST_OVERFLOW;

// ---------------------------------------------------------------------------
// Encoders against their operand table.
// ---------------------------------------------------------------------------

TEST(FileAsm, EncodersMatchTheOperandTable) {
    // Operands stand in memory order with the low byte first, so the 10 passed to IF_EXIST appears
    // as 0A000000. A segment list is preceded by its length in bytes, four for each offset and
    // length pair. READNEXT with {0, 16} and {20, 2} therefore has 0800, followed by 0000 1000
    // 1400 0200.
    struct Row {
        const char* name;
        Inst inst;
        const char* hex;
    } rows[] = {
        {"IF_EXIST", iiasm::IF_EXIST(10, 0x13, 2, 1), "4202 0000 0A000000 13000000 02 01 0000"},
        {"CREATE", iiasm::CREATE(8, 0x14, '1', 3, 1), "3A02 0000 08000000 14000000 31 03 01 00"},
        {"SCRATCH", iiasm::SCRATCH(10, 0x15, 1, '1'), "3C02 0000 0A000000 15000000 01 31 0000"},
        {"OPEN", iiasm::OPEN(10, 0x16, '0', 2, '1', 0x17),
         "3E02 0000 0A000000 16000000 17000000 30 02 31 00"},
        {"CLOSE", iiasm::CLOSE(0x18, '0'), "4002 0000 18000000 30 000000"},
        {"WRITE", iiasm::WRITE(10, 0x19, 1, {{4, 8}}), "3402 0000 0A000000 19000000 01 000000 0400 0000 0400 0800 00000000"},
        {"REWRITE", iiasm::REWRITE(6, 0x1A, 0), "3602 0000 06000000 1A000000 00 000000 0000 0000 00000000"},
        {"DELETE", iiasm::DELETE(0x1B), "3802 0000 1B000000"},
        {"READ", iiasm::READ(10, 0x1C, 2, 0x48, 1, 4, 8, 5),
         "3202 0000 0A000000 1C000000 0400 0800 02 05 0000 48000000 01 000000 0000 0000 00000000"},
        {"READNEXT", iiasm::READNEXT(10, 0x1D, 1, 0x80, 2, 0x1E, 4, 0, {{0, 16}, {20, 2}}),
         "2A02 0000 0A000000 1D000000 1E000000 0400 0000 30 01 0000 80000000 02 000000 0800 0000"
         " 0000 1000 1400 0200 00000000"},
        {"BEG_AT", iiasm::BEG_AT(0x1F, 6, 0x10, {{2, 4}, {10, 2}}),
         "2602 0000 1F000000 0600 0000 10000000 02 00 0000 0200 0400 0000 0000 0A00 0200 0000 0000"},
        {"END_AT single", iiasm::END_AT(0x20, 6, 16, {}, 1), "2802 0000 20000000 0600 0000 10000000 00 01 0000"},
        {"BEG_READ_START", iiasm::BEG_READ_START(0x21, 0x22, 1, 4, 8),
         "2C02 0000 21000000 22000000 0400 0800 01 000000 0000 0000 00000000"},
        {"BEG_READ", iiasm::BEG_READ(0x23, 0x24, 0x40), "2E02 0000 23000000 24000000 00000000 40000000 0000 0000 00000000"},
        {"END_READ", iiasm::END_READ(0x25), "3002 0000 25000000 0000 0000 00000000"},
    };
    // The expected text goes through unhex and hex again, so its blanks are only there for reading
    // and both sides end up in the same notation. A mismatch prints as readable hex under the
    // row's name.
    for (const Row& r : rows)
        EXPECT_EQ(iiasm::hex(r.inst.data()), iiasm::hex(iiasm::unhex(r.hex))) << r.name;
}

// ---------------------------------------------------------------------------
// A probe instruction in a spare opcode for the length of a test: it logs
// the truth value at level 1 and a record area as the code passes.
// ---------------------------------------------------------------------------

constexpr uint16_t OP_PROBE = 778;
// HOOK has an opcode of its own beside PROBE because it logs nothing by itself. A test can change
// memory or look at engine state between two instructions without adding an entry to the log it
// compares.
constexpr uint16_t OP_HOOK = 774;
// The handlers are installed as plain functions and cannot carry a test's context, so the log, the
// record pointer and the hook are shared at namespace level. SetUp resets them before each test. A
// test that runs several programs must clear the log itself between runs.
std::string probe_log;
// While this is null, PROBE logs the truth letter alone. Otherwise it must point to at least four
// readable bytes, normally the record area of the file under test.
const uint8_t* probe_rec = nullptr;
// Hooks often capture locals of the test by reference, so a hook may only be run while that test
// body is still active.
std::function<void()> hook;

// The bar goes in front of an entry only when the log already holds something, so T followed by F
// gives "T|F" with no bar at either end.
void log_add(const std::string& e) {
    if (!probe_log.empty())
        probe_log += "|";
    probe_log += e;
}

// The two-bit truth value indexes the letter table: 1 gives T and 2 gives F. The record bytes are
// added for a false result too. After a failed read the log thus shows what the record area was
// left with, as in FDDDD.
void probe(ii_req*, ii_state* s) {
    static const char tv[4] = {'-', 'T', 'F', ' '};
    std::string e(1, tv[ii_tf_get(s->truth, L1)]);
    if (probe_rec != nullptr)
        e.append(reinterpret_cast<const char*>(probe_rec), 4);
    log_add(e);
    // The step of 4 must equal the size given to the PROBE instruction and to ii_install, or the
    // interpreter would go on in the middle of an instruction.
    NEXT_INST(4, s->ip);
}
Inst PROBE() { return Inst(OP_PROBE, 4); }

// HOOK runs the test's own step as the code passes.
void run_hook(ii_req*, ii_state* s) {
    // Calling an empty std::function throws, so a HOOK with no step set just passes on to the next
    // instruction.
    if (hook)
        hook();
    NEXT_INST(4, s->ip);
}
Inst HOOK() { return Inst(OP_HOOK, 4); }

// Runs the instructions, then END, as a program of the process the files
// belong to.
iirun::Result run_code(ftest::Files& fx, const std::vector<Inst>& code, int16_t evt = 1) {
    // The instructions are laid out one after another from the start label with no branch fix-ups.
    // Tests that need a jump target or load_cnst build their own Asm instead. END is added here,
    // so callers must not supply it.
    Asm a;
    Label start = a.here();
    for (const Inst& i : code)
        a.emit(i);
    a.emit(iiasm::END());
    return fx.run(a, start, evt);
}

// A read-loop area of the process, constructed in place.
uint32_t loop_area(iirun::Proc& p) {
    const uint32_t loop = p.area(sizeof(pi_rdl));
    // Placement new builds the object inside the process's own memory, because the loop
    // instructions address it by the returned value and not by a C++ pointer. Nothing in this
    // function arranges for its destructor to run.
    new (p.data(loop)) pi_rdl();
    return loop;
}

// A process of its own for one row of a table, its identity on the
// database of the test files.
struct RowProc {
    // A table row gets a fresh process so that counters, messages, open files and status from one
    // row cannot reach the expectations of the next. The options let a row choose, for example,
    // another process type.
    explicit RowProc(const iirun::Options& o = iirun::Options()) : p(o) {
        put_text(p.pdf(pdf::IDENT), pdf::id_db, ftest::DB);
    }
    iirun::Proc p;
    // This is built from p and must stay declared after it: members are constructed in declaration
    // order and destroyed in reverse, so p outlives the file helper.
    ftest::Files fx{p};
};

// Tests declare a file in the process, put a key or record into its record area, run a short
// program and compare the log with the expected path. GoogleTest builds a new fixture for each
// test, so the process is new too, while the native files are on disk and have to be removed
// explicitly.
class FileTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        iirun::select_messages();
    }
    void SetUp() override {
        // The same function is given for both handler arguments, so the probe logs alike whichever
        // of the two the engine calls. The last argument is the instruction's size.
        ii_install(OP_PROBE, probe, probe, 4);
        ii_install(OP_HOOK, run_hook, run_hook, 4);
        hook = nullptr;
        probe_log.clear();
        probe_rec = nullptr;
        put_text(pr.pdf(pdf::IDENT), pdf::id_db, ftest::DB);
        put_text(pr.pdf(pdf::RUN), pdf::next_db, "");
        // The one-shot fields change which file the next OPEN finds, so they start out blank. A
        // test that wants such an override sets it after this point.
        std::memset(pr.pdf(pdf::RUN) + pdf::next_oneshot.off, ' ', pdf::next_oneshot.len);
    }
    void TearDown() override {
        // The spare opcodes go back to ii_missing, so code outside this fixture cannot run the
        // probe or the hook by accident.
        ii_install(OP_PROBE, ii_missing, ii_missing, 0);
        ii_install(OP_HOOK, ii_missing, ii_missing, 0);
        // The stored function may still refer to locals of the finished test body, so it is
        // dropped here and not kept until the next SetUp.
        hook = nullptr;
        for (const Decl& d : made)
            ftest::remove_file(d);
    }

    // A native file of the installation with these records, removed again
    // at the end of the test.
    void make(const Decl& d, const std::vector<std::string>& recs) {
        // Only files made here, under the default database, are remembered for TearDown. A file
        // created by an instruction under test, or made for another database, has to be removed by
        // the test itself.
        ftest::make_file(d, recs);
        made.push_back(d);
    }
    uint32_t truth1(const iirun::Result& r) const { return ii_tf_get(r.truth, L1); }
    uint32_t errors() const { return get_u32(pr.pdf(pdf::RUN), pdf::errors); }
    uint32_t warnings() const { return get_u32(pr.pdf(pdf::RUN), pdf::warnings); }

    iirun::Proc pr;
    // As in RowProc, the helper is built from the process and must be declared after it.
    ftest::Files fx{pr};
    std::vector<Decl> made;
};

// Key 0 is bytes 0-3 and key 1 is bytes 8-11, with free text from byte 12. Along key 0 the records
// run from AAAA to EEEE. Along key 1 they run AAAA, CCCC, EEEE (x1) and then BBBB, DDDD (x2). The
// tests tell the two keys apart by this difference in order.
const std::vector<std::string> FIVE = {pad("AAAA    x1  one"), pad("BBBB    x2  two"), pad("CCCC    x1  three"),
                                       pad("DDDD    x2  four"), pad("EEEE    x1  five")};

// ---------------------------------------------------------------------------
// IF EXIST, SCRATCH, OPEN, CLOSE.
// ---------------------------------------------------------------------------

TEST_F(FileTest, IfExistTellsWhetherTheFileIsThereWithoutOpeningIt) {
    // The absent file is asked for in failure mode 1, which accounts for the single warning. The
    // file that is there adds nothing to the count. The null request at the end shows that the
    // answer came without leaving the file open.
    const Decl there{"THERE"}, gone{"GONE"};
    make(there, FIVE);
    File f1 = fx.declare(there), f2 = fx.declare(gone);
    iirun::Result r = run_code(fx, {
        iiasm::IF_EXIST(L1, f1.dlf_area, 0),
        PROBE(),
        iiasm::IF_EXIST(L1, f2.dlf_area, 1),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "T|F");
    EXPECT_NE(ftest::status(pr), 0u);
    EXPECT_EQ(warnings(), 1u);
    EXPECT_EQ(fx.dlf(f1)->open_req, nullptr) << "IF EXIST opened the file";
}

// No native file is made for this declaration. Failure mode 2 counts one error and writes one
// message, yet the run goes on: PROBE still logs F and the trap is that of a normal end.
TEST_F(FileTest, IfExistOfAnUndefinedFileIs200180) {
    File f = fx.declare(Decl{"UNDEF"});
    iirun::Result r = run_code(fx, {
        iiasm::IF_EXIST(L1, f.dlf_area, 2, 1),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "F");
    EXPECT_EQ(ftest::status(pr), 200180u);
    EXPECT_EQ(errors(), 1u);
    EXPECT_EQ(pr.messages().size(), 1u);
}

TEST_F(FileTest, ScratchRemovesTheFileAndIsTrueWhenItIsNotThere) {
    const Decl d{"SCRATCHD"};
    make(d, FIVE);
    File f = fx.declare(d);
    iirun::Result r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::SCRATCH(L1, f.dlf_area, 2),  // closes the open file first
        PROBE(),
        iiasm::IF_EXIST(L1, f.dlf_area, 0),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "T|F") << ftest::status(pr);
    // When the file cannot be opened, records() returns one line with the status in place of the
    // records. This comparison therefore checks the disk itself and not just the truth value of
    // the IF EXIST.
    EXPECT_EQ(ftest::records(d), std::vector<std::string>{"not opened: 200340"});

    // The second run starts with the file already gone. IF EXIST logs F first, so the T that
    // follows must have been set by SCRATCH and cannot be left over from an earlier instruction.
    probe_log.clear();
    r = run_code(fx, {
        iiasm::IF_EXIST(L1, f.dlf_area, 0),
        PROBE(),
        iiasm::SCRATCH(L1, f.dlf_area, 2),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "F|T");
    EXPECT_EQ(errors(), 0u);
}

TEST_F(FileTest, CloseThenOpenReusesTheRequestAndCloseWithoutOpenDoesNothing) {
    const Decl d{"REOPEN"};
    make(d, FIVE);
    File f = fx.declare(d);
    std::vector<arb*> seen;
    pi_dlf* area = fx.dlf(f);
    // The request pointer is taken as the program passes each HOOK: after the CLOSE of a file
    // never opened, after the first OPEN, and after the second. Null, a pointer and the same
    // pointer again are expected.
    hook = [&] { seen.push_back(area->open_req); };
    probe_rec = fx.rec(f);
    // READ takes its key from the record area. CCCC is stored before the run and has to survive
    // both CLOSEs and both OPENs for the last READ to find its record.
    std::memcpy(fx.rec(f), "CCCC", 4);
    iirun::Result r = run_code(fx, {
        iiasm::CLOSE(f.dlf_area),
        HOOK(),
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        HOOK(),
        iiasm::CLOSE(f.dlf_area),
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        HOOK(),
        iiasm::READ(L1, f.dlf_area, 0, 0, 2),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], nullptr);
    ASSERT_NE(seen[1], nullptr);
    EXPECT_EQ(seen[1], seen[2]);
    EXPECT_EQ(probe_log, "TCCCC");
}

// ---------------------------------------------------------------------------
// Record operations.
// ---------------------------------------------------------------------------

TEST_F(FileTest, ReadRewriteDeleteAndWriteChangeTheNativeFile) {
    const Decl d{"CUSTOMER"};
    make(d, FIVE);
    File f = fx.declare(d);
    uint8_t* rec = fx.rec(f);
    probe_rec = rec;
    // READ BBBB held and REWRITE it as it is.
    std::memcpy(rec, "BBBB", 4);
    iirun::Result r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::READ(L1, f.dlf_area, 0, AF_HOLD, 2),
        PROBE(),
        iiasm::REWRITE(L1, f.dlf_area, 2),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TBBBB|TBBBB");

    // READ CCCC with update, DELETE it, WRITE a new record.
    probe_log.clear();
    // The first READ finds and holds CCCC, and DELETE removes it. The second READ looks for the
    // same key and fails. The CCCC in its F entry is the search key still standing in the record
    // area, not a record that was found.
    std::memcpy(rec, "CCCC", 4);
    r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::READ(L1, f.dlf_area, 0, AF_HOLD, 2),
        PROBE(),
        iiasm::DELETE(f.dlf_area),
        iiasm::READ(L1, f.dlf_area, 0, 0, 0),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TCCCC|FCCCC") << pr.messages().size();

    probe_log.clear();
    std::memcpy(rec, pad("ZZZZ    x3  new").data(), ftest::REC);
    r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::WRITE(L1, f.dlf_area, 2),
        PROBE(),
        iiasm::WRITE(L1, f.dlf_area, 1),  // a duplicate key: F, a warning
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TZZZZ|FZZZZ");
    EXPECT_EQ(warnings(), 1u);
    EXPECT_EQ(ftest::status(pr), uint32_t{FM_ST_DUPLICATE});
    // CCCC is missing after the DELETE, BBBB is unchanged because it was rewritten as read, and
    // ZZZZ comes last in key order. It appears once, since the second WRITE was refused as a
    // duplicate.
    EXPECT_EQ(ftest::records(d), (std::vector<std::string>{FIVE[0], FIVE[1], FIVE[3], FIVE[4],
                                                            pad("ZZZZ    x3  new")}));
}

TEST_F(FileTest, RewriteChangesTheHeldRecord) {
    const Decl d{"REWRITE"};
    make(d, FIVE);
    File f = fx.declare(d);
    uint8_t* rec = fx.rec(f);
    // The change has to fall between READ and REWRITE, because a successful READ fills the record
    // area and would wipe out an earlier one. Byte 12 is the start of the free text, so both keys
    // stay as they were.
    hook = [rec] { std::memcpy(rec + 12, "TWO!", 4); };
    std::memcpy(rec, "BBBB", 4);
    iirun::Result r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::READ(L1, f.dlf_area, 0, AF_HOLD, 2),
        HOOK(),
        iiasm::REWRITE(L1, f.dlf_area, 2),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "T");
    EXPECT_EQ(ftest::records(d)[1], pad("BBBB    x2  TWO!"));
}

// Instruction errors leave the level before the instruction after them.
TEST_F(FileTest, InstructionErrors) {
    const Decl d{"ERRS"};
    make(d, FIVE);
    struct Row {
        const char* name;
        bool open;
        // The areas of the file and the loop are known only once the row's process exists, so each
        // row builds its instructions from them when it is run.
        std::vector<Inst> (*code)(uint32_t file, uint32_t loop);
    } rows[] = {
        {"WRITE on a file that is not open", false,
         [](uint32_t f, uint32_t) { return std::vector<Inst>{iiasm::WRITE(L1, f, 0)}; }},
        {"READ on a file that is not open", false,
         [](uint32_t f, uint32_t) { return std::vector<Inst>{iiasm::READ(L1, f, 0, 0, 0)}; }},
        {"READNEXT on a file that is not open", false,
         [](uint32_t f, uint32_t) { return std::vector<Inst>{iiasm::READNEXT(L1, f, 0, 0, 0)}; }},
        {"REWRITE without a held record", true,
         [](uint32_t f, uint32_t) { return std::vector<Inst>{iiasm::REWRITE(L1, f, 0)}; }},
        {"REWRITE right after WRITE", true,
         [](uint32_t f, uint32_t) {
             // The WRITE comes between the held READ and the REWRITE. The row expects REWRITE to
             // find no held record any more, although the READ had asked for a hold.
             return std::vector<Inst>{iiasm::READ(L1, f, 0, AF_HOLD, 0), iiasm::WRITE(L1, f, 0),
                                      iiasm::REWRITE(L1, f, 0)};
         }},
        {"DELETE without a held record", true,
         [](uint32_t f, uint32_t) { return std::vector<Inst>{iiasm::DELETE(f)}; }},
        {"END_READ outside a loop", true,
         [](uint32_t, uint32_t l) { return std::vector<Inst>{iiasm::END_READ(l)}; }},
        {"BEG_READ_START on a file that is not open", false,
         [](uint32_t f, uint32_t l) { return std::vector<Inst>{iiasm::BEG_READ_START(f, l, 0)}; }},
    };
    for (const Row& row : rows) {
        RowProc rp;
        iirun::Proc& p2 = rp.p;
        ftest::Files& fx2 = rp.fx;
        File f = fx2.declare(d);
        const uint32_t loop = loop_area(p2);
        std::memcpy(fx2.rec(f), pad("QQQQ    x9  write").data(), ftest::REC);
        probe_log.clear();
        std::vector<Inst> code;
        if (row.open)
            code.push_back(iiasm::OPEN(L1, f.dlf_area, '1', 2));
        // Only the key is replaced, so the area holds the key of an existing record in front of
        // other data. The READ in the WRITE row then has a record to find and hold.
        std::memcpy(fx2.rec(f), "AAAA", 4);
        for (const Inst& i : row.code(f.dlf_area, loop))
            code.push_back(i);
        code.push_back(PROBE());
        iirun::Result r = run_code(fx2, code);
        EXPECT_EQ(r.trap, UNWOUND) << row.name;
        // An empty log shows that the PROBE after the failing instruction was never reached, so
        // the error did not merely set the truth value to false.
        EXPECT_EQ(probe_log, "") << row.name;
    }
}

// The failure modes of a READ that finds nothing.
TEST_F(FileTest, FailureModes) {
    const Decl d{"MODES"};
    make(d, FIVE);
    struct Row {
        const char* name;
        uint8_t mode;
        uint32_t trap;
        const char* log;
        uint32_t warnings, errors;
        uint16_t option;
        std::size_t messages;
    } rows[] = {
        {"0 nothing more", 0, 1, "F", 0, 0, 0, 0},
        {"1 a warning", 1, 1, "F", 1, 0, 0, 1},
        {"2 an error", 2, 1, "F", 0, 1, 0, 1},
        {"3 the message and an abort", 3, 3, "", 0, 0, OPTION_CANCEL, 1},
        {"9 as 0", 9, 1, "F", 0, 0, 0, 0},
    };
    // The key NONE is not in the file, so the rows differ only in how the failure is treated. Mode
    // 3 writes a message without raising either counter and ends the run before PROBE. The status
    // is set in all rows, including the silent modes 0 and 9.
    for (const Row& row : rows) {
        RowProc rp;
        iirun::Proc& p2 = rp.p;
        ftest::Files& fx2 = rp.fx;
        File f = fx2.declare(d);
        probe_log.clear();
        std::memcpy(fx2.rec(f), "NONE", 4);
        iirun::Result r = run_code(fx2, {
            iiasm::OPEN(L1, f.dlf_area, '1', 2),
            iiasm::READ(L1, f.dlf_area, 0, 0, row.mode),
            PROBE(),
        });
        EXPECT_EQ(r.trap, row.trap) << row.name;
        EXPECT_EQ(probe_log, row.log) << row.name;
        EXPECT_NE(ftest::status(p2), 0u) << row.name;
        EXPECT_EQ(get_u32(p2.pdf(pdf::RUN), pdf::warnings), row.warnings) << row.name;
        EXPECT_EQ(get_u32(p2.pdf(pdf::RUN), pdf::errors), row.errors) << row.name;
        EXPECT_EQ(ftest::option(p2), row.option) << row.name;
        EXPECT_EQ(p2.messages().size(), row.messages) << row.name;
    }
}

TEST_F(FileTest, ReadByKeyNumberTwoMakesItTheCurrentKey) {
    const Decl d{"KEYS"};
    make(d, FIVE);
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    pi_dlf* area = fx.dlf(f);
    int key_seen = -1;
    // The start value of -1 is no key number, so a HOOK that was never reached cannot pass for key
    // 0 or key 1.
    hook = [&] { key_seen = area->key_no; };
    Asm a;
    Label start = a.here();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
    a.emit(iiasm::READ(L1, f.dlf_area, 1, 0, 2));
    a.emit(PROBE());
    // READNEXT naming key 0 without an active end reads on along key 1 and
    // leaves the current key as it is.
    a.emit(iiasm::READNEXT(L1, f.dlf_area, 0, 0, 2));
    a.emit(PROBE());
    a.emit(HOOK());
    a.emit(iiasm::END());
    // Key numbers count from 0, so number 1 is the second key at bytes 8-11. The READ for x2 finds
    // BBBB, the first record with that value. The next one along key 1 is DDDD, where key 0 would
    // have given CCCC.
    std::memcpy(fx.rec(f) + 8, "x2  ", 4);
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(key_seen, 1);
    EXPECT_EQ(probe_log, "TBBBB|TDDDD");
}

TEST_F(FileTest, ReadNextOnAnotherKeyRestartsWhileAnEndIsActive) {
    const Decl d{"RESTART"};
    make(d, FIVE);
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    Asm a;
    Label start = a.here();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
    a.emit(iiasm::READ(L1, f.dlf_area, 0, 0, 2));  // current key 0, at CCCC
    // The value x9 sorts after both key values in the file, so this end cuts nothing off. It is
    // there only to be active when the READNEXT names another key.
    iiasm::load_cnst(a, 1, "x9  ");
    a.emit(iiasm::END_AT(f.dlf_area, 4, 0, {}, 1));
    // Key 1 differs from the current key while the end is active: the
    // request restarts at the beginning of key 1 (x1: AAAA, CCCC, EEEE, ...).
    a.emit(iiasm::READNEXT(L1, f.dlf_area, 1, 0, 2));
    a.emit(PROBE());
    a.emit(iiasm::READNEXT(L1, f.dlf_area, 1, 0, 2));
    a.emit(PROBE());
    a.emit(iiasm::END());
    std::memcpy(fx.rec(f), "CCCC", 4);
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    // Reading on along key 0 from CCCC would have given DDDD. AAAA followed by CCCC is the order
    // of key 1 from its beginning, which shows that the position was given up and the new key
    // taken.
    EXPECT_EQ(probe_log, "TAAAA|TCCCC");
}

// ---------------------------------------------------------------------------
// Ranges.
// ---------------------------------------------------------------------------

TEST_F(FileTest, RangesStopAtTheEndKey) {
    const Decl d{"RANGES"};
    make(d, FIVE);
    struct Row {
        const char* name;
        uint32_t end_mode;
        const char* log;
    } rows[] = {
        // The record beyond the range has been read into the record area
        // when the READNEXT fails; the next one reads on without a limit.
        {"end mode 16 stops before the end key", 16, "TBBBB|TCCCC|FDDDD|TEEEE"},
        {"another mode returns the end key", 0, "TBBBB|TCCCC|TDDDD|FEEEE"},
    };
    for (const Row& row : rows) {
        RowProc rp;
        ftest::Files& fx2 = rp.fx;
        File f = fx2.declare(d);
        probe_rec = fx2.rec(f);
        probe_log.clear();
        Asm a;
        Label start = a.here();
        a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
        // One constant carries both limits. BEG_AT takes its four bytes at offset 0, BBBB, and
        // END_AT takes the four at offset 4, DDDD.
        iiasm::load_cnst(a, 1, "BBBBDDDD");
        a.emit(iiasm::BEG_AT(f.dlf_area, 4, 0, {{0, 4}}));
        a.emit(iiasm::END_AT(f.dlf_area, 4, row.end_mode, {{4, 4}}));
        // Four reads take both rows past their limit. With mode 16 the third read fails on DDDD
        // and the fourth returns EEEE without a limit. With mode 0, DDDD is still inside and the
        // fourth read fails on EEEE.
        for (int i = 0; i < 4; ++i) {
            a.emit(iiasm::READNEXT(L1, f.dlf_area, 0, 0, 0));
            a.emit(PROBE());
        }
        a.emit(iiasm::END());
        iirun::Result r = fx2.run(a, start);
        EXPECT_EQ(r.trap, 1u) << row.name;
        EXPECT_EQ(probe_log, row.log) << row.name;
    }
}

TEST_F(FileTest, SingleValueRangeOfSixBytes) {
    const Decl d{"SINGLE"};
    make(d, {pad("AAAA    k1"), pad("AAAB    k1"), pad("AAAC    k2"), pad("AAAD    k3")});
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    Asm a;
    Label start = a.here();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
    // Key 1 (bytes 8-11): BEG AT "k1", END AT "k2" with mode 16.
    iiasm::load_cnst(a, 1, "k1  ");
    // This takes k1 from register 1 when it runs. The register is loaded with k2 straight
    // afterwards for the END_AT, so the order of load and instruction must be kept.
    a.emit(iiasm::BEG_AT(f.dlf_area, 4, 0, {}, 1));
    iiasm::load_cnst(a, 1, "k2  ");
    a.emit(iiasm::END_AT(f.dlf_area, 4, 16, {}, 1));
    for (int i = 0; i < 3; ++i) {
        a.emit(iiasm::READNEXT(L1, f.dlf_area, 1, 0, 0));
        a.emit(PROBE());
    }
    a.emit(iiasm::END());
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    // Both k1 records are returned. AAAC carries k2, the end value, which mode 16 leaves outside
    // the range, so the third READNEXT fails with that record already in the area. The last
    // record, k3, is never reached.
    EXPECT_EQ(probe_log, "TAAAA|TAAAB|FAAAC");
    EXPECT_EQ(ftest::status(pr), 200360u);
}

// ---------------------------------------------------------------------------
// Read loops.
// ---------------------------------------------------------------------------

TEST_F(FileTest, ReadLoopsWalkTheirRange) {
    const Decl d{"LOOPS"};
    make(d, FIVE);
    // Null limits leave out BEG_AT and END_AT, so the loop covers the whole file. BBBX and BBBY
    // sort between BBBB and CCCC, where there is no record, so the loop body must not run even
    // once.
    struct Row {
        const char* name;
        const char* from;
        const char* to;
        const char* log;
    } rows[] = {
        {"a range", "BBBB", "DDDD", "TBBBB|TCCCC|TDDDD|after"},
        {"the whole file", nullptr, nullptr, "TAAAA|TBBBB|TCCCC|TDDDD|TEEEE|after"},
        {"an empty range", "BBBX", "BBBY", "after"},
    };
    for (const Row& row : rows) {
        RowProc rp;
        iirun::Proc& p2 = rp.p;
        ftest::Files& fx2 = rp.fx;
        File f = fx2.declare(d);
        const uint32_t loop = loop_area(p2);
        probe_rec = fx2.rec(f);
        probe_log.clear();
        Asm a;
        Label start = a.here();
        Label after = a.label();
        a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
        if (row.from != nullptr) {
            iiasm::load_cnst(a, 1, std::string(row.from) + row.to);
            a.emit(iiasm::BEG_AT(f.dlf_area, 4, 0, {{0, 4}}));
            a.emit(iiasm::END_AT(f.dlf_area, 4, 0, {{4, 4}}));
        }
        a.emit(iiasm::BEG_READ_START(f.dlf_area, loop, 0));
        // The fix-up writes the exit address into the four bytes at offset 12 of BEG_READ, which
        // the encoder leaves zero. BEG_READ jumps there when the range is used up. END_READ names
        // only the loop area, so its way back to the loop must come from there.
        a.emit(iiasm::BEG_READ(f.dlf_area, loop, 0), {{12, after}});
        a.emit(PROBE());
        a.emit(iiasm::END_READ(loop));
        a.bind(after);
        a.emit(HOOK());
        a.emit(iiasm::END());
        // This entry has neither truth letter nor record bytes, so it cannot be mistaken for a
        // pass through the loop body. An empty range logs it alone.
        hook = [] { log_add("after"); };
        iirun::Result r = fx2.run(a, start);
        EXPECT_EQ(r.trap, 1u) << row.name;
        EXPECT_EQ(probe_log, row.log) << row.name;
        // A loop that has run to its end must leave its area detached, with neither a point to
        // return to nor a request.
        EXPECT_EQ(reinterpret_cast<pi_rdl*>(p2.data(loop))->reentry, 0u) << row.name;
        EXPECT_EQ(reinterpret_cast<pi_rdl*>(p2.data(loop))->req, nullptr) << row.name;
    }
}

// ---------------------------------------------------------------------------
// CREATE.
// ---------------------------------------------------------------------------

// A file of System Administration: the installation has no system
// directory, which such a file does not need.
TEST_F(FileTest, CreateMakesANewFile) {
    Decl d{"NEWFILE"};
    d.ap = "0SA";
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    std::memcpy(fx.rec(f), pad("NEW1    k1  first").data(), ftest::REC);
    iirun::Result r = run_code(fx, {
        iiasm::CREATE(L1, f.dlf_area, '1', 2),
        PROBE(),
        iiasm::WRITE(L1, f.dlf_area, 2),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TNEW1|TNEW1") << ftest::status(pr);
    EXPECT_EQ(ftest::records(d, "   "), std::vector<std::string>{pad("NEW1    k1  first")});
    // The file came from the CREATE instruction and lies under a blank database, so it is not in
    // the list TearDown works through and has to be removed here.
    ftest::remove_file(d, "   ");
}

TEST_F(FileTest, CreateAsAMemoryCopyHoldsEveryDiskRecord) {
    const Decl d{"MEMCOPY"};
    make(d, FIVE);
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    Asm a;
    Label start = a.here();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
    a.emit(iiasm::CREATE(L1, f.dlf_area, '1', 2, 1));
    a.emit(PROBE());
    // One read more than there are records: the sixth fails and leaves EEEE in the area. The KEEP
    // entry before them shows that copying the records did not disturb the program's record area.
    for (int i = 0; i < 6; ++i) {
        a.emit(iiasm::READNEXT(L1, f.dlf_area, 0, 0, 0));
        a.emit(PROBE());
    }
    // A record written to the memory copy stays out of the disk file.
    uint8_t* rec = fx.rec(f);
    // Only the key is changed, at the moment HOOK is passed. Setting it before the run would be no
    // use, as the reads before it overwrite the record area.
    hook = [rec] { std::memcpy(rec, "MMMM", 4); };
    a.emit(HOOK());
    a.emit(iiasm::WRITE(L1, f.dlf_area, 2));
    a.emit(PROBE());
    a.emit(iiasm::END());
    std::memcpy(fx.rec(f), pad("KEEP    as  before").data(), ftest::REC);
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TKEEP|TAAAA|TBBBB|TCCCC|TDDDD|TEEEE|FEEEE|TMMMM");
    EXPECT_EQ(ftest::records(d), FIVE);
}

// ---------------------------------------------------------------------------
// One-shot identity fields.
// ---------------------------------------------------------------------------

TEST_F(FileTest, NextDatabaseAppliesToTheNextFileOnly) {
    const Decl d{"OTHERDB"};
    // This second file of the same name lies under another database. It is made directly and
    // removed further down, because make() would have it removed under the default one.
    ftest::make_file(d, {pad("OTHR")}, "ABC");
    make(d, {pad("MINE")});
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    put_text(pr.pdf(pdf::RUN), pdf::next_db, "ABC");
    // One byte is enough to make the field non-blank. The check at the end expects 256 blanks, so
    // the OPEN must have cleared the field as a whole and not just the database name.
    std::memcpy(pr.pdf(pdf::RUN) + pdf::next_oneshot.off, "X", 1);
    iirun::Result r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::READNEXT(L1, f.dlf_area, 0, 0, 2),
        PROBE(),
        iiasm::CLOSE(f.dlf_area, '0'),
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::READNEXT(L1, f.dlf_area, 0, 0, 2),
        PROBE(),
    });
    ftest::remove_file(d, "ABC");
    EXPECT_EQ(r.trap, 1u);
    // The first OPEN goes to database ABC and reads OTHR. The second finds the override used up,
    // falls back to the process's own database and reads MINE.
    EXPECT_EQ(probe_log, "TOTHR|TMINE");
    EXPECT_EQ(get_text(pr.pdf(pdf::RUN), pdf::next_db), "   ");
    EXPECT_EQ(get_text(pr.pdf(pdf::RUN), pdf::next_oneshot), std::string(256, ' '));
}

// ---------------------------------------------------------------------------
// A lock held by another process.
// ---------------------------------------------------------------------------

TEST_F(FileTest, ARecordLockedElsewhereGoesToTheTimeoutTarget) {
    const Decl d{"LOCKED"};
    make(d, FIVE);
    const char* home = std::getenv("VORNPATH");
    ASSERT_NE(home, nullptr);
    // The holder must be another process for its lock to conflict with this one. The return values
    // 2 and 3 tell a failed open from a failed read, and in both cases it ends without saying
    // "held".
    vt::Child holder(home, [](vt::Child& c) {
        fdb f;
        fdb_keys k;
        ftest::native_fdb(&f, &k, Decl{"LOCKED"});
        if (FM_OPEN(&f, com->sess_scope, OF_UNIQUE, 15, 15) != 1)
            return 2;
        uint8_t rec[ftest::REC];
        std::memcpy(rec, "CCCC", 4);
        f.req->rec = rec;
        f.req->key_no = 0;
        f.req->flags = AF_EXACT | AF_HOLD;
        if (fm_read(f.req) != 1)
            return 3;
        c.say("held");
        // The record stays locked while the child waits here, which has to last through both
        // programs run below.
        c.wait_go();
        return 0;
    });
    // Waiting for this line makes sure the lock is in place before the program starts. Without it
    // the READ could get to CCCC first and succeed.
    ASSERT_EQ(holder.line(), std::optional<std::string>("held"));
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    Asm a;
    Label start = a.here();
    Label target = a.label();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
    uint8_t secs[4];
    // The waiting time is a four-byte binary number passed through register 1. Zero seconds keeps
    // the test from waiting for a lock that will not be released.
    put_u32(secs, 0, 0);
    iiasm::load_cnst(a, 1, std::string(reinterpret_cast<char*>(secs), 4));
    a.emit(iiasm::TIMEOUT(5, 4, 0), {{4, target}});
    a.emit(iiasm::READ(L1, f.dlf_area, 0, AF_HOLD, 0));
    a.emit(PROBE());
    a.emit(iiasm::END());
    a.bind(target);
    // There are two PROBEs at the target and one on the straight path, so the number of log
    // entries tells which way the run went.
    a.emit(PROBE());
    a.emit(PROBE());
    a.emit(iiasm::END());
    std::memcpy(fx.rec(f), "CCCC", 4);
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "FCCCC|FCCCC") << "the READ went on at the TIMEOUT target";
    const uint32_t st = ftest::status(pr);
    EXPECT_TRUE(st == 200520 || st == 200530 || st == 200660) << st;

    // A read loop that meets the lock goes to the TIMEOUT target with the
    // loop still attached.
    probe_log.clear();
    const uint32_t loop = loop_area(pr);
    auto* rl = reinterpret_cast<pi_rdl*>(pr.data(loop));
    bool attached = false;
    // Read at the TIMEOUT target, this shows that the jump out of the loop did not detach it: the
    // request and the return point are both still set, unlike after a loop that ran to its end.
    hook = [&] { attached = rl->req != nullptr && rl->reentry != 0; };
    Asm b;
    Label s2 = b.here();
    Label after = b.label(), target2 = b.label();
    b.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
    iiasm::load_cnst(b, 1, std::string(reinterpret_cast<char*>(secs), 4));
    b.emit(iiasm::TIMEOUT(5, 4, 0), {{4, target2}});
    b.emit(iiasm::BEG_READ_START(f.dlf_area, loop, 0));
    b.emit(iiasm::BEG_READ(f.dlf_area, loop, AF_HOLD), {{12, after}});
    b.emit(PROBE());
    b.emit(iiasm::END_READ(loop));
    b.bind(after);
    // This PROBE would add a third entry if the loop left by its normal exit. Two entries, AAAA
    // and BBBB, mean that the loop stopped at the locked CCCC and went to the other target.
    b.emit(PROBE());
    b.emit(iiasm::END());
    b.bind(target2);
    b.emit(HOOK());
    b.emit(iiasm::END());
    r = fx.run(b, s2);
    // The child is let go only after the second run. Its return value of 0 then confirms that it
    // had opened the file and held the record.
    holder.go();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TAAAA|TBBBB");
    EXPECT_TRUE(attached);
    // The object was built with placement new, so its destructor is called by hand, while the
    // process memory it stands in still exists. The loop was left by a jump and had not let go of
    // its request.
    rl->~pi_rdl();
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Languages, memory files, the last key of a Query.
// ---------------------------------------------------------------------------

TEST_F(FileTest, ALanguageDependentFileOpensTheNextLanguageOnce) {
    Decl d{"LANGS"};
    d.lang_dep = 1;
    make(d, FIVE);
    File f = fx.declare(d);
    pi_dlf* area = fx.dlf(f);
    std::vector<std::string> langs;
    // The three bytes at derived_ap give the language the file was opened in. The hook goes
    // through open_req, so each HOOK has to follow a successful OPEN.
    hook = [&] { langs.emplace_back(area->open_req->derived_ap, 3); };
    put_text(pr.p->rec, pcb_rec::lang, "GER");
    put_text(pr.pdf(pdf::RUN), pdf::next_lang, "FRA");
    iirun::Result r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        HOOK(),
        iiasm::CLOSE(f.dlf_area),
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        HOOK(),
    });
    EXPECT_EQ(r.trap, 1u);
    // The first OPEN uses the one-shot language FRA, the second the process language GER.
    EXPECT_EQ(langs, (std::vector<std::string>{"FRA", "GER"}));
    EXPECT_EQ(get_text(pr.pdf(pdf::RUN), pdf::next_lang), "   ");
}

TEST_F(FileTest, CreateOfAFreshMemoryFileLeavesTheDiskFileAlone) {
    const Decl d{"MEMONLY"};
    make(d, FIVE);
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    std::memcpy(fx.rec(f), pad("MMMM    m1  mem").data(), ftest::REC);
    iirun::Result r = run_code(fx, {
        iiasm::CREATE(L1, f.dlf_area, '1', 2, 3),
        iiasm::READNEXT(L1, f.dlf_area, 0, 0, 0),  // empty
        PROBE(),
        iiasm::WRITE(L1, f.dlf_area, 2),
        PROBE(),
        iiasm::READ(L1, f.dlf_area, 0, 0, 2),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    // The first READNEXT fails although the disk file has five records, so the memory file began
    // empty. MMMM in that entry is just what was put into the area beforehand. The later READ
    // finds the record that WRITE added.
    EXPECT_EQ(probe_log, "FMMMM|TMMMM|TMMMM");
    EXPECT_EQ(ftest::records(d), FIVE);
}

TEST_F(FileTest, AQueryKeepsTheLastKeyOfItsPrimaryFileAtEventPointTwo) {
    const Decl d{"PRIMARY"};
    make(d, FIVE);
    // The first row meets all three conditions: a Query, event point 2 and the primary file. Each
    // of the others changes exactly one of them and expects no key to be kept.
    struct Row {
        const char* name;
        uint8_t ptype;
        int16_t evt;
        bool primary;
        uint16_t key_len;
    } rows[] = {
        {"a Query at event point 2", PT_QUERY, 2, true, 4},
        {"another event point", PT_QUERY, 1, true, 0},
        {"another process type", PT_ACTION, 2, true, 0},
        {"not the primary file", PT_QUERY, 2, false, 0},
    };
    for (const Row& row : rows) {
        iirun::Options o;
        o.ptype = row.ptype;
        RowProc rp(o);
        iirun::Proc& p2 = rp.p;
        ftest::Files& fx2 = rp.fx;
        File f = fx2.declare(d);
        put_text(p2.m->hdr, em_hdr::pcf_ap, "TST");
        // Both literals are filled with zero bytes so that exactly eight can be copied, which
        // leaves nothing of an earlier name behind the shorter one.
        std::memcpy(p2.m->hdr + em_hdr::pcf_name.off, row.primary ? "PRIMARY\0" : "OTHER\0\0\0", 8);
        std::memcpy(fx2.rec(f), "DDDD", 4);
        iirun::Result r = run_code(fx2, {
            iiasm::OPEN(L1, f.dlf_area, '1', 2),
            iiasm::READ(L1, f.dlf_area, 0, 0, 2),
        }, row.evt);
        EXPECT_EQ(r.trap, 1u) << row.name;
        EXPECT_EQ(p2.p->last_key_len, row.key_len) << row.name;
        if (row.key_len != 0) {
            ASSERT_NE(p2.p->last_key, nullptr) << row.name;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(p2.p->last_key), 4), "DDDD") << row.name;
        }
    }
}

TEST_F(FileTest, AnAbortingFailureShowsItsMessage) {
    const Decl d{"ABORTS"};
    make(d, FIVE);
    File f = fx.declare(d);
    std::memcpy(fx.rec(f), "NONE", 4);
    iirun::Result r = run_code(fx, {
        iiasm::OPEN(L1, f.dlf_area, '1', 2),
        iiasm::READ(L1, f.dlf_area, 0, 0, 3),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 3u);
    EXPECT_EQ(probe_log, "");
    EXPECT_EQ(ftest::option(pr), OPTION_CANCEL);
    // The message has to name the file. The text is searched for that name only, so its wording
    // may change without breaking the test.
    const std::vector<std::string> m = pr.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("ABORTS"), std::string::npos) << m[0];
}

}  // namespace

namespace {

// A temporary file belongs to the owner scope of its file area and has no
// database.
TEST_F(FileTest, ATemporaryFileLivesAtItsOwnerScope) {
    Decl d{"TEMPFILE"};
    d.temp = true;
    d.kind = FDB_KIND_MEMORY;
    File f = fx.declare(d);
    fx.dlf(f)->owner_scope = com->mark_scope + 1;  // the level of the run
    probe_rec = fx.rec(f);
    std::string db;
    pi_dlf* area = fx.dlf(f);
    // The database is read from the identity of the open request while the program runs. The text
    // "none" keeps a missing identity apart from the expected database of three blanks.
    hook = [&] {
        const uint8_t* id = fm_get_fms_info(area->open_req);
        db = id != nullptr ? std::string(reinterpret_cast<const char*>(id) + fdb_rec::db, 3) : "none";
    };
    std::memcpy(fx.rec(f), pad("TTTT    t1  temp").data(), ftest::REC);
    iirun::Result r = run_code(fx, {
        iiasm::CREATE(L1, f.dlf_area, '1', 2),
        HOOK(),
        iiasm::WRITE(L1, f.dlf_area, 2),
        iiasm::READ(L1, f.dlf_area, 0, 0, 2),
        PROBE(),
        iiasm::IF_EXIST(L1, f.dlf_area, 2),
        PROBE(),
    });
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TTTTT|TTTTT");
    EXPECT_EQ(db, "   ");
    EXPECT_EQ(errors(), 0u);
}

}  // namespace

namespace {

// A file without keys is read by the record number in operand register 1,
// as wide as the key field's binary element.
TEST_F(FileTest, AFileWithoutKeysIsReadByRecordNumber) {
    Decl d{"SEQFILE"};
    d.org = FDB_ORG_SEQUENTIAL;
    make(d, {pad("REC1"), pad("REC2"), pad("REC3")});
    File f = fx.declare(d);
    probe_rec = fx.rec(f);
    uint8_t n4[4], n2[2];
    // The numbers go from 3 down to 1, in widths of four, two and one bytes. Reading backwards
    // shows that each READ goes to the record asked for and does not simply move on to the next
    // one.
    put_u32(n4, 0, 3);
    put_u16(n2, 0, 2);
    Asm a;
    Label start = a.here();
    a.emit(iiasm::OPEN(L1, f.dlf_area, '1', 2));
    // The length is given explicitly because the binary number contains zero bytes, at which a
    // string built from a plain char pointer would end.
    iiasm::load_cnst(a, 1, std::string(reinterpret_cast<char*>(n4), 4));
    a.emit(iiasm::READ(L1, f.dlf_area, 0, 0, 2, 4, 0, 5));
    a.emit(PROBE());
    iiasm::load_cnst(a, 1, std::string(reinterpret_cast<char*>(n2), 2));
    a.emit(iiasm::READ(L1, f.dlf_area, 0, 0, 2, 2, 0, 5));
    a.emit(PROBE());
    iiasm::load_cnst(a, 1, std::string("\x01", 1));
    a.emit(iiasm::READ(L1, f.dlf_area, 0, 0, 2, 1, 0, 1));
    a.emit(PROBE());
    a.emit(iiasm::END());
    iirun::Result r = fx.run(a, start);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(probe_log, "TREC3|TREC2|TREC1") << ftest::status(pr);
}

}  // namespace
