// The execution loop: opcode names, relocation on first use, record links,
// the trace, the truth word, instruction errors and the debugger's stops.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "design/dbg.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "tests/interp/asm_math.h"
#include "tests/interp/asm_test.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"

using iiasm::Asm;
using iiasm::Inst;

namespace {

// Instructions of other families, laid down here as plain bytes so that the
// loop's tests do not lean on those families' encoders.
Inst END() { return Inst(10, 4); }
Inst OVERFLOW_TO() { return Inst(24, 8); }  // code reference at 4
Inst ABORT(uint32_t status) { return Inst(50, 12).u32(4, status).u32(8, 0); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find("\r\n", at);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 2;
    }
    return out;
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override { iirun::start(); }
    void TearDown() override { dbg_mode = 0; }
};

TEST_F(LoopTest, OpcodeNames) {
    struct Row {
        int op;
        const char* name;
    } rows[] = {
        {0, "RLOC_LOOP_CNV"},   {1, "INST_LOOP_CNV"},   {10, "RLOC_END"},        {51, "INST_ABORT"},
        {190, "RLOC_NOP_006"},  {199, "INST_NOP_010"},  {266, "RLOC_NOP_023"},   {426, "RLOC_NOP_033"},
        {464, "RLOC_BNB"},      {508, "RLOC_IF_BIN"},   {514, "RLOC_SET_TF"},    {651, "INST_NOP_091"},
        {698, "RLOC_NOP_115"},  {712, "RLOC_NOP_116"},  {740, "RLOC_BIN_PD_EQ"}, {776, "RLOC_XPND_SHFT_VAR2"},
        {778, "RLOC_NOP_024"},  {780, "RLOC_NOP_025"},  {781, "INST_NOP_025"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(ii_opnames[r.op], r.name) << r.op;
    int spare = 0;
    for (int op = 0; op < II_OPNAMES; op += 2) {
        std::string even = ii_opnames[op], odd = ii_opnames[op + 1];
        ASSERT_EQ(even.substr(0, 5), "RLOC_") << op;
        ASSERT_EQ(odd, "INST_" + even.substr(5)) << op;
        if (even.rfind("RLOC_NOP_", 0) == 0 && even.size() == 12)
            ++spare;
    }
    EXPECT_EQ(spare, 111);
}

// The installers against the opcode list: a pair with a length in the list
// has handlers in both slots, a fixed length is the one the record check
// uses, and a pair without a length keeps ii_missing.  The lengths
// themselves are checked by the instruction tests, whose records are laid
// down byte by byte.
TEST_F(LoopTest, InstallersFillExactlyTheListedPairs) {
    int working = 0;
    for (const ii_op_info& e : ii_ops::table) {
        const std::string name = e.name;
        // The last pair's odd opcode has no slot.
        const bool odd_slot = e.op + 1 < II_OPCODES;
        const bool missing = ii_dispatch[e.op] == ii_missing && (!odd_slot || ii_dispatch[e.op + 1] == ii_missing);
        if (e.len == 0) {
            EXPECT_TRUE(missing) << name;
            continue;
        }
        ++working;
        ASSERT_TRUE(odd_slot) << name;
        EXPECT_TRUE(ii_dispatch[e.op] != ii_missing && ii_dispatch[e.op + 1] != ii_missing) << name;
        if (e.len == II_OWN_LEN)
            continue;
        uint8_t rec[4] = {};
        for (uint16_t op : {e.op, static_cast<uint16_t>(e.op + 1)}) {
            put_u16(rec, ilf::opcode, op);
            EXPECT_EQ(ii_inst_len(rec), (e.len + 3) & ~3) << name << " " << op;
        }
    }
    EXPECT_EQ(working, 175);
}

TEST_F(LoopTest, FlagsText) {
    EXPECT_STREQ(ii_flags_str(1023), "     ");
    EXPECT_STREQ(ii_flags_str((1u << 8) | (2u << 6) | (3u << 4) | (3u << 2) | 3u), "TF   ");
    EXPECT_STREQ(ii_flags_str(0), "-----");
    EXPECT_STREQ(ii_flags_str((3u << 8) | (3u << 6) | (3u << 4) | (3u << 2) | 1u), "    T");
}

TEST_F(LoopTest, EndAtOnceLeavesEveryLevelBlank) {
    iirun::Proc pr;
    Asm a;
    iiasm::Label start = a.here();
    a.emit(END());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(r.end_truth, 1023u);
}

// Each relocating instruction shows its RLOC_ name on its first run and its
// INST_ name afterwards; one-handler instructions keep their even opcode.
TEST_F(LoopTest, RelocationOnceAndTraceLines) {
    vt::TempDir t;
    vt::ScopedEnv trace("VORN_INST_TRACE", t.file("trace"));
    iirun::start();
    iirun::Proc pr;
    uint32_t k = pr.area(16);
    Asm a;
    iiasm::Label start = a.here();
    a.emit(iiasm::CNST(1, a.cnst("ABC")));
    a.emit(iiasm::IRA(2, k));
    a.emit(iiasm::LD_LEN(2, 16));
    a.emit(END());
    pr.load(a);
    ASSERT_EQ(pr.run(a, start, 4).ret, 1);
    ASSERT_EQ(pr.run(a, start, 4).ret, 1);
    EXPECT_EQ(std::memcmp(pr.state.reg[0], "ABC", 3), 0);
    EXPECT_EQ(pr.state.reg[1], pr.data(k));
    EXPECT_EQ(pr.state.reg_len[1], 16);
    std::fflush(ii_trace_file);
    std::vector<std::string> l = lines_of(vt::read_file(t.file("trace")));
    ASSERT_EQ(l.size(), 10u) << vt::read_file(t.file("trace"));
    const std::string header = "(04) TST " + std::string("TEST PROCESS").append(18, ' ') + " - 4";
    EXPECT_EQ(l[0], header);
    EXPECT_EQ(l[5], header);
    auto op_of = [](const std::string& line) { return line.substr(16, 24); };
    EXPECT_EQ(op_of(l[1]), "RLOC_CNST_1             ");
    EXPECT_EQ(op_of(l[2]), "RLOC_IRA_2              ");
    EXPECT_EQ(op_of(l[3]), "RLOC_LD_LEN2            ");
    EXPECT_EQ(op_of(l[4]), "RLOC_END                ");
    EXPECT_EQ(op_of(l[6]), "INST_CNST_1             ");
    EXPECT_EQ(op_of(l[7]), "INST_IRA_2              ");
    EXPECT_EQ(op_of(l[8]), "RLOC_LD_LEN2            ");
    // The address is the code position {record, offset}; registers print
    // as handles of the module, never as host addresses.
    EXPECT_EQ(l[1].substr(0, 16), "00000000       -");
    EXPECT_EQ(l[2].substr(0, 9), "00080000 ");
    EXPECT_EQ(l[7].substr(40), " - 00000001 00000000 00000000 00000000");
    for (const std::string& line : l) {
        if (line[0] != '(') {
            EXPECT_EQ(line.size(), 8u + 1 + 5 + 2 + 24 + 3 + 4 * 9 - 1) << line;
        }
    }
}

// The room behind an address: to the end of the constant record a
// relocation handed out, of a data area, of a work area; unknown (-1)
// outside them.
TEST_F(LoopTest, TheRoomBehindAnAddressIsTheRestOfItsMemory) {
    iirun::Proc pr;
    Asm a;
    iiasm::Label start = a.here();
    a.emit(iiasm::CNST(1, a.cnst("ABCDE")));
    a.emit(END());
    pr.load(a);
    ASSERT_EQ(pr.run(a, start).ret, 1);
    const uint8_t* c = pr.state.reg[0];
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ii_room_at(&pr.req, &pr.state, c), 5);
    EXPECT_EQ(ii_room_at(&pr.req, &pr.state, c + 4), 1);
    EXPECT_EQ(ii_room_at(&pr.req, &pr.state, c + 5), -1);
    EXPECT_EQ(ii_room_at(&pr.req, &pr.state, pr.state.work[2] + 30), 2);
    const uint8_t outside[4] = {};
    EXPECT_EQ(ii_room_at(&pr.req, &pr.state, outside), -1);
}

// The register loads, a two-operand COMPUTE and an alpha test run as
// straight runs when nothing watches; with the instruction trace on, every
// instruction still has its own line, and the results are the same both ways.
TEST_F(LoopTest, StraightRunsKeepEveryTraceLineAndTheirResults) {
    struct Out {
        std::vector<uint8_t> total;
        uint32_t truth;
        std::vector<std::string> ops;
    };
    auto run = [](bool traced) {
        vt::TempDir t;
        std::optional<vt::ScopedEnv> trace;
        if (traced)
            trace.emplace("VORN_INST_TRACE", t.file("trace"));
        iirun::start();
        iirun::Proc pr;
        const uint8_t five[8] = {0, 0, 0, 0, 0, 0, 0, 0x5C}, one[8] = {0, 0, 0, 0, 0, 0, 0, 0x1C};
        const uint32_t total = pr.area(8, five), inc = pr.area(8, one);
        const uint32_t left = pr.area(30, std::string(30, 'Q').data()), right = pr.area(30, std::string(30, 'Q').data());
        Asm a;
        iiasm::Label start = a.here();
        iiasm::load_area(a, 1, total, 8);
        a.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, true, 0));
        iiasm::load_area(a, 2, inc, 8);
        a.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, false, 0));
        a.emit(iiasm::PD_ADD());
        a.emit(iiasm::PD_EQ(0));
        iiasm::load_area(a, 1, left, 30);
        iiasm::load_area(a, 2, right, 30);
        a.emit(iiasm::IF_STR_EQ(iiasm::level_shift(1), 30, iiasm::OP_EQ, iiasm::MODE_IF));
        a.emit(END());
        pr.load(a);
        Out o;
        for (int i = 0; i < 2; ++i) {
            const iirun::Result r = pr.run(a, start, 4);
            EXPECT_EQ(r.ret, 1) << pr.report(r);
            o.truth = r.truth;
        }
        o.total.assign(pr.data(total), pr.data(total) + 8);
        if (traced) {
            std::fflush(ii_trace_file);
            for (const std::string& line : lines_of(vt::read_file(t.file("trace"))))
                if (line[0] != '(')
                    o.ops.push_back(line.substr(16, 24));
        }
        return o;
    };
    const Out quiet = run(false), traced = run(true);
    const std::vector<uint8_t> seven = {0, 0, 0, 0, 0, 0, 0, 0x7C};
    EXPECT_EQ(quiet.total, seven);
    EXPECT_EQ(traced.total, seven);
    EXPECT_EQ(quiet.truth, traced.truth);
    EXPECT_EQ(ii_tf_get(quiet.truth, iiasm::level_shift(1)), TF_TRUE);
    // Two runs of 14 instructions, each with its line.
    ASSERT_EQ(traced.ops.size(), 28u);
    EXPECT_EQ(traced.ops[14], "INST_IRA_1              ");
    EXPECT_EQ(traced.ops[15], "RLOC_LD_LEN1            ");
    EXPECT_EQ(traced.ops[16], "RLOC_COMPUTE_OPRND      ");
    EXPECT_EQ(traced.ops[20], "RLOC_PD_ADD             ");
    EXPECT_EQ(traced.ops[21], "RLOC_PD_EQ              ");
    EXPECT_EQ(traced.ops[25], "RLOC_LD_LEN2            ");
    EXPECT_EQ(traced.ops[26], "RLOC_IF_STR_EQ          ");
}

// A block that does not fit the rest of a record goes on in the next record
// through BNB; the BNB relocates once like any other instruction.
TEST_F(LoopTest, BnbLinksRecords) {
    iirun::Proc pr;
    Asm a;
    iiasm::Label start = a.here();
    for (int i = 0; i < 503; ++i)
        a.emit(iiasm::NOP());
    ASSERT_EQ(a.position().second, 2012);
    a.emit(iiasm::CNST(3, a.cnst("XYZ")));  // would end at 2020: a BNB goes first
    a.emit(END());
    EXPECT_EQ(a.position(), (std::pair<uint16_t, uint16_t>{1, 12}));
    std::vector<std::vector<uint8_t>> recs = a.inst_records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(recs[0].begin() + 2012, recs[0].begin() + 2020)), "D001000001000000");
    pr.load(a);
    for (int round = 0; round < 2; ++round) {
        iirun::Result r = pr.run(a, start);
        ASSERT_EQ(r.ret, 1) << round;
        ASSERT_NE(pr.state.reg[2], nullptr);
        EXPECT_EQ(std::memcmp(pr.state.reg[2], "XYZ", 3), 0);
    }
    EXPECT_EQ(get_u16(pr.m->inst[pr.m->inst_req()][0].rec, 2012), 465);
}

// A bad operand is an instruction error when the instruction is relocated:
// with an OVERFLOW target the block goes on there, without one the level
// ends with 300540; any other status unwinds with 300540 all the same.
TEST_F(LoopTest, InstructionErrorsAndTheOverflowTarget) {
    struct Row {
        const char* name;
        bool target;
        bool abort;
        uint32_t trap;
        int ret;
    } rows[] = {
        {"bad constant, target", true, false, 1, 1},
        {"bad constant, no target", false, false, II_ST_OVERFLOW, -1},
        {"ABORT 300540, target", true, true, 1, 1},
        {"ABORT 300410, target", true, true, II_ST_OVERFLOW, -1},
    };
    for (const Row& row : rows) {
        iirun::Proc pr;
        Asm a;
        iiasm::Label start = a.here(), caught = a.label();
        if (row.target)
            a.emit(OVERFLOW_TO(), {{4, caught}});
        if (row.abort) {
            a.emit(ABORT(std::string(row.name).find("300410") != std::string::npos ? II_ST_NO_GOSUB : II_ST_OVERFLOW));
        } else {
            a.emit(iiasm::CNST(1, 999));  // no such constant
        }
        a.emit(END());
        a.bind(caught);
        a.emit(iiasm::CNST(2, a.cnst("OK")));
        a.emit(END());
        pr.load(a);
        iirun::Result r = pr.run(a, start);
        EXPECT_EQ(r.trap, row.trap) << row.name;
        EXPECT_EQ(r.ret, row.ret) << row.name;
        if (row.ret == 1) {
            EXPECT_EQ(std::memcmp(pr.state.reg[1], "OK", 2), 0) << row.name;
        }
    }
}

// The errors shown through the runtime's error display while a test runs
// (its text records' texts).
std::vector<std::string> displayed;
void capture_display(pcb*, const uint8_t* rec) {
    std::string t(reinterpret_cast<const char*>(rec + open_err_rec::status_text.off), open_err_rec::status_text.len);
    displayed.push_back(rec[open_err_rec::proc_type] == 0xFF ? t.substr(0, t.find_last_not_of(' ') + 1) : "?");
}

// A block that unwinds with 300540 says first which error it was, with the
// process and the event point; one that goes on at its OVERFLOW target
// says nothing.
TEST_F(LoopTest, AnUnwindingErrorIsShownWithItsNumber) {
    iirun::select_messages();
    struct Row {
        const char* name;
        bool target;
        uint32_t status;
        std::vector<std::string> shown;
    } rows[] = {
        {"a date error", false, II_ST_BAD_DATE,
         {"Instruction error 102540 in Action TEST PROCESS of TST 01, event point 3: ERROR - Invalid date"}},
        {"an overflow", false, II_ST_OVERFLOW,
         {"Instruction error 300540 in Action TEST PROCESS of TST 01, event point 3: ERROR - Overflow or invalid "
          "value"}},
        {"a RETURN without GOSUB, with a target", true, II_ST_NO_GOSUB,
         {"Instruction error 300410 in Action TEST PROCESS of TST 01, event point 3: ERROR - RETURN without GOSUB"}},
        {"an overflow caught", true, II_ST_OVERFLOW, {}},
    };
    auto* const was = pi_err_display;
    pi_err_display = capture_display;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        displayed.clear();
        iirun::Proc pr;
        Asm a;
        iiasm::Label start = a.here(), caught = a.label();
        if (row.target)
            a.emit(OVERFLOW_TO(), {{4, caught}});
        a.emit(ABORT(row.status));
        a.bind(caught);
        a.emit(END());
        pr.load(a);
        iirun::Result r = pr.run(a, start, 3);
        EXPECT_EQ(r.trap, row.shown.empty() ? 1u : II_ST_OVERFLOW);
        EXPECT_EQ(displayed, row.shown);
    }
    pi_err_display = was;
}

// A code reference that names no instruction start, or a record whose last
// instruction would run past its end, is refused before anything of it runs.
TEST_F(LoopTest, BadCodeIsRefused) {
    iirun::Proc pr;
    Asm a;
    a.emit(END());
    pr.load(a);
    // Offset 2 is inside the END instruction.
    std::string out = vt::reports([&] { EXPECT_EQ(pr.run(ii_code_ref(0, 2)).ret, 0); });
    EXPECT_NE(out.find("bad code address"), std::string::npos) << out;
    // Record 7 does not exist.
    vt::reports([&] { EXPECT_EQ(pr.run(ii_code_ref(7, 0)).ret, 0); });

    // An IRA_1 whose 8 bytes would end past byte 2024.
    iirun::Proc bad;
    std::vector<uint8_t> rec(INST_REC_LEN, 0);
    for (int ofs = 0; ofs < 2020; ofs += 4)
        put_u16(rec.data(), ofs, 466);  // NOP
    put_u16(rec.data(), 2020, 60);      // IRA_1 at the last word
    arb* in = bad.m->inst_req();
    in->rec = rec.data();
    in->rec_len = INST_REC_LEN;
    in->flags = 0;
    ASSERT_EQ(fm_write(in), 1);
    in->rec = nullptr;
    out = vt::reports([&] { EXPECT_EQ(bad.run(ii_code_ref(0, 0)).ret, 0); });
    EXPECT_NE(out.find("bad code address"), std::string::npos) << out;
}

// A jump whose target names no instruction (here a relocated BNB whose
// handle the module does not hold) ends the block as failed, with the
// report, instead of running from nowhere.
TEST_F(LoopTest, AJumpToNoInstructionEndsTheBlock) {
    iirun::Proc pr;
    Asm a;
    iiasm::Label start = a.here();
    a.emit(Inst(OP_BNB + 1, 8).u32(bnb_op::next, 4242));
    a.emit(END());
    pr.load(a);
    iirun::Result r{};
    const std::string out = vt::reports([&] { r = pr.run(a, start); });
    EXPECT_NE(out.find("bad code address"), std::string::npos) << out;
    EXPECT_EQ(r.ret, 0);
}

TEST_F(LoopTest, MissingHandlerReports) {
    iirun::Proc pr;
    Asm a;
    iiasm::Label start = a.here();
    a.emit(Inst(92, 8));  // RESTORE_ADDR has no handler
    a.emit(END());
    pr.load(a);
    iirun::Result r{};
    std::string out = vt::reports([&] { r = pr.run(a, start); });
    EXPECT_NE(out.find("Missing II function RLOC_RESTORE_ADDR"), std::string::npos) << out;
    EXPECT_EQ(r.ret, 0);
}

// Records the opcode at each debugger stop in place of the STEP slot's
// handler, which comes back at the end of the scope.
struct StopRecorder {
    inline static std::vector<uint32_t> stops;
    ii_handler saved = ii_dispatch[453];
    StopRecorder() {
        stops.clear();
        ii_dispatch[453] = [](ii_req*, ii_state* s) { stops.push_back(get_u16(s->ip, 0)); };
    }
    ~StopRecorder() { ii_dispatch[453] = saved; }
};

// The debugger's stop rules: a one-shot flag switches the debugger to stop
// at the next debugger point and is cleared; a breakpoint stops; a TRAP
// without a breakpoint does not stop in stepping mode.
TEST_F(LoopTest, DebuggerStops) {
    StopRecorder recorder;
    std::vector<uint32_t>& stops = StopRecorder::stops;
    iirun::Proc pr;
    Asm a;
    iiasm::Label start = a.here();
    a.emit(iiasm::NOP().flags(II_DBG_ONESHOT));
    a.emit(iiasm::LD_LEN(1, 1).flags(II_DBG_POINT | II_DBG_BREAK));
    a.emit(iiasm::LD_LEN(2, 2).flags(II_DBG_POINT));
    a.emit(END());
    pr.load(a);
    dbg_mode = 0x00000100;  // debugging, no stepping
    ASSERT_EQ(pr.run(a, start).ret, 1);
    EXPECT_EQ(stops, (std::vector<uint32_t>{152}));
    EXPECT_EQ(dbg_last_mode_op(), 11) << "the one-shot flag asks for a stop at the next debugger point";
    const uint8_t* rec = pr.m->inst[pr.m->inst_req()][0].rec;
    EXPECT_EQ(rec[2], 0) << "the one-shot flag is cleared";

    stops.clear();
    dbg_mode = 0x00040000;  // stop at every debugger point
    ASSERT_EQ(pr.run(a, start).ret, 1);
    EXPECT_EQ(stops, (std::vector<uint32_t>{152, 154}));
}

// The loop reaches the debugger only through ii_dbg.  Until the debugger
// registers, a stop at the end of a block still clears its own bit (mode
// operation 8 on the mode word) and nothing reaches the debugger itself.
TEST_F(LoopTest, DebuggerCallsBeforeTheDebuggerRegisters) {
    StopRecorder recorder;
    std::vector<uint32_t>& stops = StopRecorder::stops;
    iirun::Proc pr;
    Asm a;
    iiasm::Label start = a.here();
    a.emit(iiasm::LD_LEN(1, 1).flags(II_DBG_POINT | II_DBG_STEP));
    a.emit(END());
    pr.load(a);
    dbg_set_mode(0);
    ii_dbg = ii_dbg_defaults();
    dbg_mode = 0x04;  // stop at the end of the block
    const int ret = pr.run(a, start).ret;
    dbg_register_calls();
    EXPECT_EQ(ret, 1);
    EXPECT_EQ(stops, (std::vector<uint32_t>{152}));
    EXPECT_EQ(dbg_mode & 0x04, 0u) << "the stop clears its bit";
    EXPECT_EQ(dbg_last_mode_op(), 0) << "no mode operation reached the debugger";

    // Registered, the same run reaches it: block start (3), then the stop (8).
    stops.clear();
    dbg_mode = 0x04;
    EXPECT_EQ(pr.run(a, start).ret, 1);
    EXPECT_EQ(stops, (std::vector<uint32_t>{152}));
    EXPECT_EQ(dbg_last_mode_op(), 8);
}

// The interpreter's start-up switches the debugger's traps on only when
// VORN_DB_TRAPS is set, to any value (an empty one too); otherwise the
// common area's byte keeps them off.
TEST(DebuggerTraps, OnOnlyWhenTheVariableIsSet) {
    struct Row {
        const char* name;
        std::optional<std::string> value;
        uint8_t no_db_traps;
    } rows[] = {
        {"unset", std::nullopt, 1},
        {"set", "1", 0},
        {"set to 0", "0", 0},
        {"set to nothing", "", 0},
    };
    for (const Row& r : rows) {
        iirun::start();
        vt::ScopedEnv env("VORN_DB_TRAPS", r.value);
        com->no_db_traps = 7;
        const std::string out = vt::reports([] { ii_init(); });
        EXPECT_EQ(out, "") << r.name;
        EXPECT_EQ(com->no_db_traps, r.no_db_traps) << r.name;
    }
    iirun::start();
}

}  // namespace
