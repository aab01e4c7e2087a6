// Control instructions: ends and exits, jumps on the truth word, GOSUB and
// RETURN, counted loops, the OVERFLOW and TIMEOUT targets, ABORT.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iirun.h"
#include "values/pd.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

// ---------------------------------------------------------------------------
// Encoders against their operand table.
// ---------------------------------------------------------------------------

TEST(CtlAsm, EncodersMatchTheOperandTable) {
    // Each row pairs a built instruction with its bytes in storage order, low byte first. ABORT's
    // status 300540 is 0x000495FC and so reads FC950400, and a GOTO to 0x00080001 reads 01000800.
    // The spaces only set the operands apart for the reader. Tests that patch a code reference by
    // its offset rely on these layouts.
    struct Row {
        const char* name;
        Inst inst;
        const char* hex;
    } rows[] = {
        {"LOOP_CNV", iiasm::LOOP_CNV(3, 5), "0000 0000 03 05 0000"},
        {"BEG_LOOP_PD", iiasm::BEG_LOOP_PD(0x13, 0x00200001), "0200 0000 01002000 13000000"},
        {"BEG_LOOP_BIN", iiasm::BEG_LOOP_BIN(0x14, 0x00400002), "0400 0000 02004000 14000000"},
        {"SET_ADDR_LEN", iiasm::SET_ADDR_LEN(2, 40), "0800 0000 02 28"},
        {"END", iiasm::END(), "0A00 0000"},
        {"END_LOOP_PD", iiasm::END_LOOP_PD(0x15), "0C00 0000 15000000"},
        {"END_LOOP_BIN", iiasm::END_LOOP_BIN(0x16), "0E00 0000 16000000"},
        {"EXIT", iiasm::EXIT(), "1000 0000"},
        {"GOSUB", iiasm::GOSUB(0x00100003, 0x00180003), "1200 0000 03001000 03001800"},
        {"GOTO", iiasm::GOTO(0x00080001), "1400 0000 01000800"},
        {"END_STMT", iiasm::END_STMT(), "1600 0000"},
        {"OVERFLOW none", iiasm::OVERFLOW(iiasm::NO_CODE_REF), "1800 0000 FFFF0000"},
        {"RETURN", iiasm::RETURN(), "1E00 0000"},
        {"TIMEOUT", iiasm::TIMEOUT(5, 2, 1, 0x000C0000), "2200 0000 00000C00 05 02 01 00"},
        {"EXIT_COND", iiasm::EXIT_COND(iiasm::TV_FALSE), "2400 0000 02 000000 00000000"},
        {"BR_COND", iiasm::BR_COND(iiasm::TV_TRUE, 0x00100000), "2600 0000 01 000000 00001000"},
        {"END_PROC", iiasm::END_PROC(), "2A00 0000"},
        {"LOGOUT", iiasm::LOGOUT(1), "2C00 0000 01 000000"},
        {"TIMEOUT_CLR", iiasm::TIMEOUT_CLR(), "2E00 0000"},
        {"ABORT", iiasm::ABORT(300540, 7), "3200 0000 FC950400 07000000"},
        {"TFC", iiasm::TFC(0x1FF, 0x00200000), "5000 0000 00002000 FF010000"},
        {"TFU", iiasm::TFU(0x00240001), "5200 0000 01002400"},
    };
    // The expected text goes through unhex and hex again, so its spacing drops out of the
    // comparison and a mismatch prints both sides in the same form.
    for (const Row& r : rows)
        EXPECT_EQ(iiasm::hex(r.inst.data()), iiasm::hex(iiasm::unhex(r.hex))) << r.name;
}

// ---------------------------------------------------------------------------
// Test instruments, in two spare opcode pairs for the length of a test:
// PROBE (778) writes a line to the log about the state as it passes; SET_TF
// (774) sets a truth level as a test statement would.
// ---------------------------------------------------------------------------

constexpr uint16_t OP_PROBE = 778;
constexpr uint16_t OP_SET_TF = 774;

// The probe handler gets only the request and the state, so the log is a global. It grows until
// somebody clears it; a test that checks single runs has to clear it before each run.
std::vector<std::string> probe_log;
// Pending items keep a pointer to this word, so it has to outlive any state that holds one. A test
// sets it to a nonzero value and looks for 0 after the level has unwound.
uint32_t pending_word = 0;

// A variable packed value: 8 bytes and the scale byte.
std::string packed_text(const uint8_t* v9) { return iirun::pd_text(v9, 8, v9[8]); }

// 4: tag; 5: what to show: 'p' register 1 as a packed loop variable, 'i'
// register 1 as a 32-bit binary value, 't' the truth word; 'w' adds a
// pending item on pending_word, 'g' pushes an argument on the argument stack
// (as a PASS does).
void probe(ii_req*, ii_state* s) {
    // The operands start at offset 4, behind the opcode and two more bytes, as in the real
    // instructions of the encoder table.
    const uint8_t* ip = s->ip;
    std::string line(1, static_cast<char>(ip[4]));
    switch (ip[5]) {
    // Reads nine bytes through register 1, so the register must point at an 8-byte value with its
    // scale byte directly behind it. A program that uses this probe has to load the variable into
    // register 1 first.
    case 'p': line += "=" + packed_text(s->reg[0]); break;
    // The cast brings back the sign: the stored word 0xFFFFFFFE is logged as -2, not as
    // 4294967294.
    case 'i': line += "=" + std::to_string(static_cast<int32_t>(get_u32(s->reg[0], 0))); break;
    case 't': line += "=" + std::string(ii_flags_str(s->truth)); break;
    case 'w': {
        // The item is linked in at the head of the level's pending list. No test frees it; the
        // exit tests expect the list to be empty and the word to be 0 once the level has ended.
        auto* it = static_cast<ii_pending*>(mm_alloc(ii_pool, sizeof(ii_pending)));
        it->word = &pending_word;
        it->next = s->pending;
        s->pending = it;
        break;
    }
    case 'g': {
        // The content of the argument does not matter, only that one more entry lies on the stack,
        // so a zeroed parameter of full size is enough.
        static const uint8_t arg[PIF_SIZE] = {};
        ii_push_pif(arg);
        break;
    }
    default: break;
    }
    probe_log.push_back(line);
    // The 8 has to agree with the size PROBE builds and with the length given to ii_install.
    // Another value would continue in the middle of an instruction or skip one.
    NEXT_INST(8, s->ip);
}

void set_tf(ii_req*, ii_state* s) {
    // Byte 4 holds the truth value and byte 5 the bit position of the level, which SET_TF has
    // already worked out.
    SET_TF_FLAG(s->ip[4], s->ip[5], s->truth);
    NEXT_INST(8, s->ip);
}

Inst PROBE(char tag, char what = ' ') {
    return Inst(OP_PROBE, 8).u8(4, static_cast<uint8_t>(tag)).u8(5, static_cast<uint8_t>(what));
}
// Sets truth level 1-5 to T (1) or F (2).
Inst SET_TF(int level, uint8_t value) {
    // A level takes two bits, and level 1 stands highest: level 1 gives position 10, level 2 gives
    // 8 and level 5 gives 2.
    return Inst(OP_SET_TF, 8).u8(4, value).u8(5, static_cast<uint8_t>(2 * (6 - level)));
}

// Joins the entries with commas and no trailing one, so "1,3" means exactly two probes were passed
// and "" means none was.
std::string log_text() {
    std::string out;
    for (const std::string& l : probe_log)
        out += (out.empty() ? "" : ",") + l;
    return out;
}

// An 8-byte packed value and its scale byte.
std::string pd9(long long v, int scale) {
    // The value is given without its decimal point and the scale says how many digits are
    // decimals: pd9(124, 1) is 12.4 and pd9(25, 2) is 0.25.
    uint8_t b[9] = {};
    pd_from_i128(b, 8, v);
    b[8] = static_cast<uint8_t>(scale);
    // The length is given explicitly because packed values contain zero bytes, which would end a C
    // string early.
    return std::string(reinterpret_cast<const char*>(b), 9);
}
std::string bin(int32_t v, int len = 4) {
    // Keeps the first `len` bytes of the stored word, which are its low ones: bin(300, 2) gives 2C
    // 01 and bin(-1, 1) gives FF. `len` must not exceed 4, the size of the buffer.
    uint8_t b[4];
    put_u32(b, 0, static_cast<uint32_t>(v));
    return std::string(reinterpret_cast<const char*>(b), static_cast<std::size_t>(len));
}

// Emits an instruction whose code reference at `off` names `l`.
void emit_to(Asm& a, const Inst& i, Label l, std::size_t off = 4) { a.emit(i, {{off, l}}); }

// FOR var = from TO to STEP step: the variable's area in register 1, the
// bounds in registers 2 to 4, then the BEG_LOOP that leaves to `out`.
void emit_for(Asm& a, const Inst& beg, uint32_t var, uint16_t var_len, const std::string& from,
              const std::string& to, const std::string& step, Label out) {
    // BEG_LOOP takes its operands from the registers, so all four loads have to come before it,
    // and in this fixed assignment.
    iiasm::load_area(a, 1, var, var_len);
    iiasm::load_cnst(a, 2, from);
    iiasm::load_cnst(a, 3, to);
    iiasm::load_cnst(a, 4, step);
    // BEG_LOOP has its exit reference at offset 4, the default of emit_to, and the slot of its
    // control area at offset 8, already set in `beg`.
    emit_to(a, beg, out);
}

// Loads the program into `pr` and runs it `rounds` times from `start`, each
// run returning 1; gives the probe log of all the runs.
std::string run_rounds(iirun::Proc& pr, const Asm& a, Label start, const std::string& name, int rounds = 2) {
    // Loading happens once for all rounds. The first run meets the instructions as they were
    // assembled, and later runs meet them after their operands have been relocated, so two rounds
    // exercise both forms.
    pr.load(a);
    // Cleared before the first round only, so the expected text covers all the rounds: a program
    // that logs "1,3" has to give "1,3,1,3" for two.
    probe_log.clear();
    for (int round = 0; round < rounds; ++round)
        EXPECT_EQ(pr.run(a, start).ret, 1) << name << " " << round;
    return log_text();
}

// Fixture for the tests that run programs. It brings up the interpreter and lends the two test
// opcodes their handlers, then takes them back, so PROBE and SET_TF work only inside its tests.
class CtlTest : public ::testing::Test {
protected:
    void SetUp() override {
        iirun::start();
        // Each opcode stands for a pair, one number for the instruction as loaded and the next for
        // its relocated form, as ABORT goes from 50 to 51. The test instructions have nothing to
        // relocate, so one handler serves both.
        ii_install(OP_PROBE, probe, probe, 8);
        ii_install(OP_SET_TF, set_tf, set_tf, 8);
        probe_log.clear();
        pending_word = 0;
    }
    void TearDown() override {
        // The opcode table outlives the test, so the entries go back to ii_missing with length 0.
        // Otherwise later tests would find the probes still installed.
        ii_install(OP_PROBE, ii_missing, ii_missing, 0);
        ii_install(OP_SET_TF, ii_missing, ii_missing, 0);
    }
};

constexpr uint32_t UNWOUND = II_ST_OVERFLOW;  // the end status of every unwound level

// Runs `inst` (after register 1 is loaded with `reg1`, when given) and
// expects the level to unwind there, before the instruction after it.
void expect_unwinds(const std::string& name, const Inst& inst, const std::string* reg1 = nullptr) {
    // The log is cleared here as well, because callers use this helper several times within one
    // test.
    probe_log.clear();
    iirun::Proc pr;
    Asm a;
    Label start = a.here();
    // A null `reg1` leaves the registers unloaded, for instructions that should fail before they
    // look at any register content.
    if (reg1 != nullptr)
        iiasm::load_cnst(a, 1, *reg1);
    a.emit(inst);
    // If the instruction wrongly went on, this probe would leave an "x" in the log and END would
    // finish the level normally, so both checks below would fail.
    a.emit(PROBE('x'));
    a.emit(iiasm::END());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.trap, UNWOUND) << name;
    EXPECT_EQ(log_text(), "") << name;
}

// ---------------------------------------------------------------------------
// Ends and jumps.
// ---------------------------------------------------------------------------

TEST_F(CtlTest, GotoAndTfuJump) {
    // 20 is GOTO and 82 is TFU. Both are plain jumps with their target at offset 4, so the same
    // program serves for both.
    for (uint16_t op : {uint16_t{20}, uint16_t{82}}) {
        iirun::Proc pr;
        Asm a;
        Label start = a.here(), to = a.label();
        a.emit(PROBE('1'));
        emit_to(a, op == 20 ? iiasm::GOTO() : iiasm::TFU(), to);
        // Lies between the jump and its target; a "2" in the log means that the jump was not
        // taken.
        a.emit(PROBE('2'));
        a.bind(to);
        a.emit(PROBE('3'));
        a.emit(iiasm::END());
        EXPECT_EQ(run_rounds(pr, a, start, ii_opnames[op]), "1,3,1,3") << op;
    }
}

// END and END_STMT hand the truth word back; EXIT_COND does so only when
// level 1 holds its truth value.
TEST_F(CtlTest, EndsHandBackTheTruthWord) {
    // `log` tells whether control went past the tested instruction: "a" means it fell through to
    // the probe and the second END, and "" means it ended the level itself.
    struct Row {
        const char* name;
        Inst end;
        const char* log;
        int ret;
    } rows[] = {
        {"END", iiasm::END(), "", 1},
        {"END_STMT", iiasm::END_STMT(), "", 1},
        {"EXIT_COND F on F", iiasm::EXIT_COND(iiasm::TV_FALSE), "", 1},
        {"EXIT_COND T on F", iiasm::EXIT_COND(iiasm::TV_TRUE), "a", 1},
    };
    for (const Row& row : rows) {
        probe_log.clear();
        iirun::Proc pr;
        Asm a;
        Label start = a.here();
        // Two levels get different values so that a swapped or cleared level would show. The word
        // then prints as "FT" and three blanks, one place for each of the five levels.
        a.emit(SET_TF(1, TF_FALSE));
        a.emit(SET_TF(2, TF_TRUE));
        a.emit(row.end);
        a.emit(PROBE('a'));
        a.emit(iiasm::END());
        pr.load(a);
        iirun::Result r = pr.run(a, start);
        EXPECT_EQ(r.ret, row.ret) << row.name;
        EXPECT_STREQ(ii_flags_str(r.end_truth), "FT   ") << row.name;
        EXPECT_EQ(log_text(), row.log) << row.name;
    }
}

TEST_F(CtlTest, BrCondTakesLevelOne) {
    // A jump needs level 1 to hold exactly the value asked for. A blank level 1 satisfies neither
    // T nor F, and a T on level 2 does not stand in for it.
    struct Row {
        const char* name;
        int level;  // 0: nothing set
        uint8_t value;
        uint8_t br_on;
        bool jumps;
    } rows[] = {
        {"T on T", 1, TF_TRUE, iiasm::TV_TRUE, true},
        {"F on F", 1, TF_FALSE, iiasm::TV_FALSE, true},
        {"T on F", 1, TF_FALSE, iiasm::TV_TRUE, false},
        {"T on blank", 0, 0, iiasm::TV_TRUE, false},
        {"F on blank", 0, 0, iiasm::TV_FALSE, false},
        {"T with only level 2 set", 2, TF_TRUE, iiasm::TV_TRUE, false},
    };
    for (const Row& row : rows) {
        iirun::Proc pr;
        Asm a;
        Label start = a.here(), to = a.label();
        if (row.level != 0)
            a.emit(SET_TF(row.level, row.value));
        // BR_COND keeps its truth value at offset 4, so its code reference is at offset 8 and not
        // at the default place.
        emit_to(a, iiasm::BR_COND(row.br_on), to, 8);
        a.emit(PROBE('n'));
        a.bind(to);
        a.emit(PROBE('j'));
        a.emit(iiasm::END());
        // The target directly follows the "n" probe, so "j" is logged either way and only the "n"
        // tells a fall-through from a jump.
        EXPECT_EQ(run_rounds(pr, a, start, row.name), row.jumps ? "j,j" : "n,j,n,j") << row.name;
    }
}

// A statement runs when every bit of the truth word is also set in its
// condition mask (T 1, F 2, blank 3 per level).
TEST_F(CtlTest, TfcSkipsUnlessTheMaskCoversTheTruthWord) {
    // Ten one bits, which is 3 (blank) for each of the five levels. As a mask it covers any truth
    // word, so a statement without a condition always runs.
    constexpr uint32_t BLANK = 1023;
    // Replaces the two bits of one level and leaves the others at 3. Level 1 is at shift 8, so
    // mask(1, 1) is 255 + 256 = 511; level 2 is at shift 6, so mask(2, 1) is 831 + 64 = 895.
    auto mask = [](int level, uint32_t v) { return (BLANK & ~(3u << (2 * (5 - level)))) | (v << (2 * (5 - level))); };
    // Levels T F give the word 256 + 128 + 63 = 447. Against mask(1, 1) & mask(2, 1) = 383 the bit
    // 128 is left uncovered, so the statement is skipped; against mask(1, 1) alone, 511, every bit
    // is covered and it runs. With nothing set the word is 1023, and a wanted T leaves bit 512
    // uncovered.
    struct Row {
        const char* name;
        uint8_t l1, l2;  // 0: not set
        uint32_t mask;
        bool runs;
    } rows[] = {
        {"no condition, nothing set", 0, 0, BLANK, true},
        {"no condition, level 1 T", TF_TRUE, 0, BLANK, true},
        {"T wanted, level 1 T", TF_TRUE, 0, mask(1, 1), true},
        {"T wanted, level 1 F", TF_FALSE, 0, mask(1, 1), false},
        {"F wanted, level 1 F", TF_FALSE, 0, mask(1, 2), true},
        {"T wanted, nothing set", 0, 0, mask(1, 1), false},
        {"level 1 T wanted, levels T F", TF_TRUE, TF_FALSE, mask(1, 1), true},
        {"level 2 T wanted, levels T F", TF_TRUE, TF_FALSE, mask(1, 1) & mask(2, 1), false},
        {"levels T F wanted, levels T F", TF_TRUE, TF_FALSE, mask(1, 1) & mask(2, 2), true},
    };
    for (const Row& row : rows) {
        iirun::Proc pr;
        Asm a;
        Label start = a.here(), skip = a.label();
        if (row.l1 != 0)
            a.emit(SET_TF(1, row.l1));
        if (row.l2 != 0)
            a.emit(SET_TF(2, row.l2));
        // The reference at offset 4 is where control goes when the statement is skipped, so
        // binding it just behind the probe leaves the log empty in that case.
        emit_to(a, iiasm::TFC(row.mask), skip);
        a.emit(PROBE('s'));
        a.bind(skip);
        a.emit(iiasm::END());
        EXPECT_EQ(run_rounds(pr, a, start, row.name), row.runs ? "s,s" : "") << row.name;
    }
}

// A code reference that names no instruction, or a data-area slot beyond
// the module's table, cannot be relocated: the level unwinds.
TEST_F(CtlTest, BadOperandsUnwind) {
    // NO_CODE_REF itself can be a legal operand, as in OVERFLOW where it means no target. One less
    // gives an ordinary reference to a record the small program does not have.
    const uint32_t no_record = iiasm::NO_CODE_REF - 1;  // record 65534
    const uint32_t mid_inst = ii_code_ref(0, 6);        // inside the first instruction
    struct Row {
        const char* name;
        Inst inst;
    } rows[] = {
        {"GOTO to a missing record", iiasm::GOTO(no_record)},
        {"TFU into an instruction", iiasm::TFU(mid_inst)},
        {"GOSUB to a missing record", iiasm::GOSUB(no_record, mid_inst)},
        {"BR_COND into an instruction", iiasm::BR_COND(iiasm::TV_TRUE, mid_inst)},
        {"TIMEOUT without a target", iiasm::TIMEOUT(5, 4, 0, iiasm::NO_CODE_REF)},
        {"BEG_LOOP_PD with a bad slot", iiasm::BEG_LOOP_PD(200, 0)},
        {"END_LOOP_BIN with a bad slot", iiasm::END_LOOP_BIN(200)},
    };
    // Register 1 gets a valid 4-byte number so that the TIMEOUT row can fail only because of its
    // missing target, not because of its seconds.
    const std::string five = bin(5);
    for (const Row& row : rows)
        expect_unwinds(row.name, row.inst, &five);
}

// ---------------------------------------------------------------------------
// Leaving the process.
// ---------------------------------------------------------------------------

TEST_F(CtlTest, ExitsEndTheLevelWithTheirStatus) {
    // The same EXIT ends with 3 in a sub-process but with 2 in a related or detached process, so
    // the kind of invocation is part of the row. The other instructions are tried in a sub-process
    // only.
    struct Row {
        const char* name;
        Inst inst;
        uint8_t inv_type;
        uint32_t trap;
    } rows[] = {
        {"EXIT in a sub-process", iiasm::EXIT(), INV_SUBPROCESS, 3},
        {"EXIT in a related process", iiasm::EXIT(), INV_RELATED, 2},
        {"EXIT in a detached process", iiasm::EXIT(), INV_DETACHED, 2},
        {"END_PROC", iiasm::END_PROC(), INV_SUBPROCESS, 2},
        {"LOGOUT 0", iiasm::LOGOUT(0), INV_SUBPROCESS, 24},
        {"LOGOUT 1", iiasm::LOGOUT(1), INV_SUBPROCESS, 25},
    };
    for (const Row& row : rows) {
        probe_log.clear();
        // The invocation type has to be set before the Proc is built from the options.
        iirun::Options o;
        o.inv_type = row.inv_type;
        iirun::Proc pr(o);
        Asm a;
        Label start = a.here();
        // Hangs a pending item on the level before the exit, to show that leaving the process also
        // unwinds what the block still holds.
        a.emit(PROBE('w', 'w'));
        a.emit(row.inst);
        a.emit(PROBE('x'));
        a.emit(iiasm::END());
        pr.load(a);
        // A nonzero start value is needed, since the check for 0 below would otherwise pass
        // without any unwinding.
        pending_word = 7;
        iirun::Result r = pr.run(a, start);
        EXPECT_EQ(r.trap, row.trap) << row.name;
        // A level that is left through an exit does not return normally; it gives -1, and the
        // status is found in `trap`.
        EXPECT_EQ(r.ret, -1) << row.name;
        EXPECT_EQ(log_text(), "w") << row.name;
        EXPECT_EQ(pending_word, 0u) << row.name << ": the block was not unwound";
        EXPECT_EQ(pr.state.pending, nullptr) << row.name;
    }
}

// ---------------------------------------------------------------------------
// GOSUB and RETURN.
// ---------------------------------------------------------------------------

// The subroutine starts with every level blank; RETURN puts back the truth
// word, the registers and the OVERFLOW setting of the moment of the GOSUB.
TEST_F(CtlTest, ReturnRestoresTheStateOfTheGosub) {
    iirun::Proc pr;
    // The area is larger than the 5 bytes loaded below, so the restored length must come from the
    // register at the GOSUB and not from the size of the area.
    uint32_t k = pr.area(16);
    Asm a;
    Label start = a.here(), sub = a.label(), back = a.label(), sub_ovf = a.label();
    a.emit(SET_TF(1, TF_FALSE));
    iiasm::load_area(a, 1, k, 5);
    // GOSUB carries two references: the subroutine at offset 4 and the place where RETURN
    // continues at offset 8. Both must be bound before the program is loaded.
    a.emit(iiasm::GOSUB(), {{4, sub}, {8, back}});
    a.bind(back);
    a.emit(PROBE('r', 't'));
    a.emit(iiasm::END_STMT());

    a.bind(sub);
    a.emit(PROBE('s', 't'));
    // From here the subroutine changes everything that RETURN has to put back: the truth word,
    // register 1, register 2, which was empty before, and the OVERFLOW target.
    a.emit(SET_TF(1, TF_TRUE));
    iiasm::load_cnst(a, 1, "SUBROUTINE");
    iiasm::load_cnst(a, 2, "XY");
    emit_to(a, iiasm::OVERFLOW(), sub_ovf);
    a.emit(PROBE('t', 't'));
    a.emit(iiasm::RETURN());
    // Control never comes here. The label only gives the OVERFLOW above an existing instruction to
    // refer to.
    a.bind(sub_ovf);
    a.emit(iiasm::END());
    pr.load(a);

    for (int round = 0; round < 2; ++round) {
        probe_log.clear();
        iirun::Result r = pr.run(a, start);
        EXPECT_EQ(r.ret, 1) << round;
        // "s" shows five blanks on entry, "t" the T set inside the subroutine, and "r" the F from
        // before the GOSUB.
        EXPECT_EQ(log_text(), "s=     ,t=T    ,r=F    ") << round;
        EXPECT_STREQ(ii_flags_str(r.end_truth), "F    ");
        EXPECT_EQ(pr.state.reg[0], pr.data(k));
        EXPECT_EQ(pr.state.reg_len[0], 5);
        // Register 2 had no value at the GOSUB, so restoring it means going back to null and
        // length 0, not keeping the "XY" of the subroutine.
        EXPECT_EQ(pr.state.reg[1], nullptr);
        EXPECT_EQ(pr.state.reg_len[1], 0);
        EXPECT_EQ(pr.state.overflow_target, nullptr);
        // The frame has been taken off the list again, so the second round starts without any left
        // over from the first.
        EXPECT_EQ(pr.state.gosub.first, nullptr);
    }
}

// Frames nest; each RETURN goes back to its own GOSUB.
TEST_F(CtlTest, NestedGosubsReturnInOrder) {
    iirun::Proc pr;
    Asm a;
    Label start = a.here(), s1 = a.label(), s2 = a.label(), b1 = a.label(), b2 = a.label();
    // Each caller sets its own value on level 1 before its GOSUB, so the log shows which frame a
    // RETURN restored and not only where it went.
    a.emit(SET_TF(1, TF_TRUE));
    a.emit(iiasm::GOSUB(), {{4, s1}, {8, b1}});
    a.bind(b1);
    a.emit(PROBE('1', 't'));
    a.emit(iiasm::END());
    a.bind(s1);
    a.emit(SET_TF(1, TF_FALSE));
    a.emit(iiasm::GOSUB(), {{4, s2}, {8, b2}});
    a.bind(b2);
    a.emit(PROBE('2', 't'));
    a.emit(iiasm::RETURN());
    a.bind(s2);
    a.emit(PROBE('3', 't'));
    a.emit(iiasm::RETURN());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.ret, 1);
    // The inner subroutine starts blank, its RETURN brings back the F of the outer one, and the
    // second RETURN brings back the T of the main program. Swapped frames would change both the
    // order and the letters.
    EXPECT_EQ(log_text(), "3=     ,2=F    ,1=T    ");
    EXPECT_EQ(pr.state.gosub.first, nullptr);
}

// RETURN pops the argument stack down through the frame's marker: an
// argument passed inside the subroutine and never taken is gone.
TEST_F(CtlTest, ReturnPopsTheArgumentStackToItsFrame) {
    iirun::Proc pr;
    Asm a;
    Label start = a.here(), sub = a.label(), back = a.label();
    a.emit(iiasm::GOSUB(), {{4, sub}, {8, back}});
    a.bind(back);
    a.emit(iiasm::END());
    a.bind(sub);
    a.emit(PROBE('g', 'g'));
    a.emit(PROBE('g', 'g'));
    a.emit(iiasm::RETURN());
    pr.load(a);
    // This marker fences off whatever lies on the argument stack already and gives the test a
    // point to return to.
    pif* caller = ii_push_marker(0);
    iirun::Result r = pr.run(a, start);
    // A second marker on top lets ii_get_first_arg look for arguments left between it and the
    // caller's marker. It has to be pushed after the run, when the subroutine's own frame is gone.
    pif* probe_marker = ii_push_marker(0);
    pif* left = ii_get_first_arg();
    // Takes both markers off, and anything left between them, so that later tests find the stack
    // as it was. `left` has to be fetched before this.
    ii_pop_to(caller);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(log_text(), "g,g");
    EXPECT_EQ(left, nullptr) << "arguments of the subroutine are still on the stack";
    EXPECT_NE(probe_marker, nullptr);
}

// RETURN without GOSUB is an instruction error (300410), which unwinds the
// level with 300540 even with an OVERFLOW target.
TEST_F(CtlTest, ReturnWithoutGosubUnwinds) {
    iirun::Proc pr;
    Asm a;
    Label start = a.here(), ovf = a.label();
    // The target is set so that the test can show it is not taken: going there would log an "o"
    // and end the level normally.
    emit_to(a, iiasm::OVERFLOW(), ovf);
    a.emit(iiasm::RETURN());
    a.emit(PROBE('x'));
    a.bind(ovf);
    a.emit(PROBE('o'));
    a.emit(iiasm::END());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.trap, UNWOUND);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(log_text(), "");
}

// ---------------------------------------------------------------------------
// OVERFLOW and ABORT.
// ---------------------------------------------------------------------------

TEST_F(CtlTest, AbortGoesToTheOverflowTargetOnlyFor300540) {
    // Only the status decides whether the target counts: 300540 goes there, while 100910 and
    // 102250 unwind although one is set. Each unwinding row ends with the same status, whatever
    // ABORT was given.
    struct Row {
        const char* name;
        bool target;      // OVERFLOW with a target first
        bool cleared;     // then OVERFLOW with none
        uint32_t status;
        bool with_cnst;
        const char* log;
        uint32_t trap;
    } rows[] = {
        {"300540 with a target", true, false, 300540, false, "o", 1},
        {"300540 with a constant", true, false, 300540, true, "o", 1},
        {"300540 without a target", false, false, 300540, false, "", UNWOUND},
        {"300540 after the target was cleared", true, true, 300540, false, "", UNWOUND},
        {"100910 with a target", true, false, 100910, false, "", UNWOUND},
        {"102250 with a target", true, false, 102250, false, "", UNWOUND},
    };
    for (const Row& row : rows) {
        probe_log.clear();
        iirun::Proc pr;
        Asm a;
        Label start = a.here(), ovf = a.label();
        if (row.target)
            emit_to(a, iiasm::OVERFLOW(), ovf);
        // Comes after the OVERFLOW that set a target, so it shows that a later OVERFLOW without
        // one replaces the earlier setting.
        if (row.cleared)
            a.emit(iiasm::OVERFLOW(iiasm::NO_CODE_REF));
        // Stays 0 in the rows without a constant, and the relocated instruction is expected to
        // hold 0 there too.
        uint32_t c = 0;
        if (row.with_cnst) {
            // An extra constant goes in first, so that the one tested is not simply the first of
            // the table; a lookup that ignored the number would find the wrong text.
            a.cnst("FIRST");
            c = a.cnst("ABORT TEXT");
        }
        Label abort = a.here();
        a.emit(iiasm::ABORT(row.status, c));
        a.emit(PROBE('x'));
        a.emit(iiasm::END());
        a.bind(ovf);
        a.emit(PROBE('o'));
        a.emit(iiasm::END());
        pr.load(a);
        // The second run executes the ABORT after the first has relocated it. Relocating the
        // operands again would spoil the status or the constant.
        for (int round = 0; round < 2; ++round) {
            probe_log.clear();
            iirun::Result r = pr.run(a, start);
            EXPECT_EQ(r.trap, row.trap) << row.name << " " << round;
            EXPECT_EQ(log_text(), row.log) << row.name << " " << round;
        }
        // Relocated once: the status stays, the constant is a handle.
        const uint8_t* ip = RLOC_REC_OFS(&pr.req, a.ref(abort));
        ASSERT_NE(ip, nullptr);
        // ABORT is assembled as opcode 50 and stands at 51 after the run, which is how the
        // relocated form is recognised.
        EXPECT_EQ(ii_opcode(ip), 51) << row.name;
        EXPECT_EQ(get_u32(ip, 4), row.status) << row.name;
        if (row.with_cnst) {
            // After relocation the operand no longer numbers a constant; ii_bytes turns it into
            // the address of the text.
            EXPECT_EQ(std::memcmp(ii_bytes(&pr.req, get_u32(ip, 8)), "ABORT TEXT", 10), 0) << row.name;
        } else {
            EXPECT_EQ(get_u32(ip, 8), 0u) << row.name;
        }
    }
}

// ---------------------------------------------------------------------------
// TIMEOUT and TIMEOUT_CLR.
// ---------------------------------------------------------------------------

TEST_F(CtlTest, TimeoutTakesItsSecondsFromRegisterOne) {
    // All bits set is the seconds value when no timeout is set. The binary -1 row reaches the same
    // word as a real result, so `ok`, and not the number, tells an error from a value.
    constexpr uint32_t NONE = 0xFFFFFFFF;
    // Type 12 or 8 is packed with a scale byte behind the value, and type 5 is binary. Packed
    // seconds are rounded, 12.4 to 12 and 2.5 to 3, held at 2147483647, and a negative value
    // becomes 0 with or without the clamp flag. A binary -7 stays as the word 0xFFFFFFF9 unless
    // the flag is set.
    struct Row {
        const char* name;
        std::string value;
        uint8_t type, len, clamp;
        uint32_t secs;  // NONE with ok false: an error
        bool ok;
    } rows[] = {
        {"packed 30", pd9(30, 0), 12, 8, 0, 30, true},
        {"packed 12.4", pd9(124, 1), 12, 8, 0, 12, true},
        {"packed 2.5 rounds", pd9(25, 1), 12, 8, 0, 3, true},
        {"packed -5", pd9(-5, 0), 12, 8, 1, 0, true},
        {"packed -5 without the clamp flag", pd9(-5, 0), 12, 8, 0, 0, true},
        {"packed of 2 bytes", std::string("\x12\x0C\x00", 3), 8, 2, 0, 120, true},
        {"packed beyond 32 bits is held", pd9(99999999999LL, 0), 12, 8, 0, 2147483647u, true},
        {"binary 1 byte", bin(9, 1), 5, 1, 0, 9, true},
        {"binary 1 byte -1", bin(-1, 1), 5, 1, 0, NONE, true},
        {"binary 1 byte -1 clamped", bin(-1, 1), 5, 1, 1, 0, true},
        {"binary 2 bytes", bin(300, 2), 5, 2, 0, 300, true},
        {"binary 2 bytes -2 clamped", bin(-2, 2), 5, 2, 1, 0, true},
        {"binary 4 bytes", bin(86400), 5, 4, 1, 86400, true},
        {"binary 4 bytes -7", bin(-7), 5, 4, 0, 0xFFFFFFF9u, true},
        {"binary of 3 bytes", bin(5, 3), 5, 3, 0, NONE, false},
        {"packed of no bytes", std::string(1, '\0'), 8, 0, 0, NONE, false},
    };
    for (const Row& row : rows) {
        iirun::Proc pr;
        Asm a;
        Label start = a.here(), to = a.label();
        // The value must be in register 1 before TIMEOUT runs. Its length and type come from the
        // operands of the instruction.
        iiasm::load_cnst(a, 1, row.value);
        emit_to(a, iiasm::TIMEOUT(row.type, row.len, row.clamp), to);
        a.emit(iiasm::END());
        a.bind(to);
        a.emit(iiasm::END());
        pr.load(a);
        iirun::Result r = pr.run(a, start);
        // An error row unwinds before a timeout is set, so there is nothing in the state to
        // compare.
        if (!row.ok) {
            EXPECT_EQ(r.trap, UNWOUND) << row.name;
            continue;
        }
        EXPECT_EQ(r.ret, 1) << row.name;
        EXPECT_EQ(pr.state.timeout_secs, row.secs) << row.name;
        // The state holds the address of the target instruction itself, which is what its code
        // reference resolves to.
        EXPECT_EQ(pr.state.timeout_target, RLOC_REC_OFS(&pr.req, a.ref(to))) << row.name;
    }
}

TEST_F(CtlTest, TimeoutClearRemovesTheTarget) {
    iirun::Proc pr;
    Asm a;
    Label start = a.here(), to = a.label(), mid = a.label();
    iiasm::load_cnst(a, 1, bin(45));
    emit_to(a, iiasm::TIMEOUT(5, 4, 0), to);
    // Jumps over the target's own END, which would otherwise finish the level before TIMEOUT_CLR
    // is reached.
    emit_to(a, iiasm::GOTO(), mid);
    a.bind(to);
    a.emit(iiasm::END());
    a.bind(mid);
    a.emit(PROBE('m'));
    a.emit(iiasm::TIMEOUT_CLR());
    a.emit(iiasm::END());
    pr.load(a);
    iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(log_text(), "m");
    EXPECT_EQ(pr.state.timeout_target, nullptr);
    // Clearing takes back both halves of the setting: the target is null and the seconds return to
    // all bits set.
    EXPECT_EQ(pr.state.timeout_secs, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// SET_ADDR_LEN and LOOP_CNV.
// ---------------------------------------------------------------------------

TEST_F(CtlTest, SetAddrLenSetsOneRegisterLength) {
    iirun::Proc pr;
    Asm a;
    Label start = a.here();
    // Two registers start with length 10 and only register 3 is changed, so the test would also
    // notice a change to its neighbour.
    iiasm::load_cnst(a, 3, "ABCDEFGHIJ");
    iiasm::load_cnst(a, 4, "KLMNOPQRST");
    a.emit(iiasm::SET_ADDR_LEN(3, 4));
    a.emit(iiasm::END());
    pr.load(a);
    ASSERT_EQ(pr.run(a, start).ret, 1);
    // Registers count from 1 in the instructions and from 0 in the state, so register 3 is
    // reg_len[2].
    EXPECT_EQ(pr.state.reg_len[2], 4);
    EXPECT_EQ(pr.state.reg_len[3], 10);
    // Only the length changes: the register still points at the whole constant, all 10 bytes of
    // it.
    EXPECT_EQ(std::memcmp(pr.state.reg[2], "ABCDEFGHIJ", 10), 0);
}

// A register number outside 1-4 is an internal inconsistency: it is
// reported and the level unwinds.
TEST_F(CtlTest, ImpossibleRegisterNumbersUnwind) {
    // The second operands are ones used validly elsewhere, so the register number is the only
    // thing wrong: 0 lies just below the range, 5 just above it and 7 further out.
    for (const Inst& i : {iiasm::SET_ADDR_LEN(0, 4), iiasm::SET_ADDR_LEN(5, 4), iiasm::LOOP_CNV(0, 5),
                          iiasm::LOOP_CNV(7, 8)})
        expect_unwinds(std::string(ii_opnames[ii_opcode(i.data().data())]) + " " + iiasm::hex(i.data()), i);
}

TEST_F(CtlTest, LoopCnvConvertsForTheOtherLoopKind) {
    // Targets 8 and 12 give a packed value and its scale byte, and target 5 a 4-byte binary
    // followed by five zero bytes. Decimals are rounded, with halves going away from zero: 123.45
    // becomes 123 and -12.5 becomes -13. A value too large for 32 bits is held at the largest one.
    struct Row {
        const char* name;
        std::string in;
        uint8_t target;
        std::string out;
    } rows[] = {
        {"binary 42 to packed", bin(42), 8, pd9(42, 0)},
        {"binary -42 to packed", bin(-42), 12, pd9(-42, 0)},
        {"binary minimum to packed", bin(INT32_MIN), 8, pd9(INT32_MIN, 0)},
        {"packed 123.45 to binary", pd9(12345, 2), 5, bin(123) + std::string(5, '\0')},
        {"packed -7 to binary", pd9(-7, 0), 5, bin(-7) + std::string(5, '\0')},
        {"packed -12.5 to binary", pd9(-125, 1), 5, bin(-13) + std::string(5, '\0')},
        {"packed beyond 32 bits is held", pd9(99999999999LL, 0), 5, bin(INT32_MAX) + std::string(5, '\0')},
    };
    for (const Row& row : rows) {
        iirun::Proc pr;
        Asm a;
        Label start = a.here();
        iiasm::load_cnst(a, 2, row.in);
        a.emit(iiasm::LOOP_CNV(2, row.target));
        a.emit(iiasm::END());
        pr.load(a);
        ASSERT_EQ(pr.run(a, start).ret, 1) << row.name;
        // The result goes to the work buffer of the register, and the register is turned to it, so
        // the constant that was loaded keeps its bytes.
        EXPECT_EQ(pr.state.reg[1], pr.state.work[1]) << row.name;
        EXPECT_EQ(pr.state.reg_len[1], 9) << row.name;
        // Compares all nine bytes, so anything left behind a 4-byte result would show as well.
        EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(pr.state.work[1], pr.state.work[1] + 9)),
                  iiasm::hex(std::vector<uint8_t>(row.out.begin(), row.out.end())))
            << row.name;
    }
}

// ---------------------------------------------------------------------------
// Packed loops.
// ---------------------------------------------------------------------------

struct PdLoop {
    const char* name;
    // Each value is held without its decimal point, with its scale next to it: 25 with scale 2 is
    // 0.25.
    long long start;
    int start_scale;
    long long end;
    int end_scale;
    long long step;
    int step_scale;
    const char* body;   // the variable at each run of the body
    // This is the last value the body saw, not the first one past the end: 1.5 to 3 step 1 leaves
    // 2.5, as 3.5 is not stored. If the body never runs, it is the start value.
    const char* after;  // the variable after the loop
};

// FOR var = start TO end STEP step: the body shows the variable; after the
// loop the variable is shown once more.
Asm pd_loop_program(iirun::Proc& pr, const PdLoop& l, uint32_t var, uint32_t ctl, Label* start) {
    Asm a;
    *start = a.here();
    Label out = a.label();
    // The variable area needs 9 bytes, the packed value and its scale, because the scale can
    // change while the loop runs.
    emit_for(a, iiasm::BEG_LOOP_PD(ctl), var, 9, pd9(l.start, l.start_scale), pd9(l.end, l.end_scale),
             pd9(l.step, l.step_scale), out);
    a.emit(PROBE('b', 'p'));
    a.emit(iiasm::END_LOOP_PD(ctl));
    a.bind(out);
    // Register 1 must still point at the variable here, whether the loop ended normally or
    // BEG_LOOP left it at once.
    a.emit(PROBE('a', 'p'));
    a.emit(iiasm::END());
    pr.load(a);
    // The assembled program goes back to the caller, as each run needs it together with the start
    // label.
    return a;
}

TEST_F(CtlTest, PackedLoops) {
    // The variable starts with the scale of the start value and takes on that of the step with the
    // first addition, so 0 to 1 step 0.25 shows 0, 0.25, 0.50 and ends as 1.00. In the last row
    // 99999999999999.9 + 1 is 100000000000000.9, 16 digits; rounded to 15 it is 100000000000001,
    // which still equals the end.
    const PdLoop rows[] = {
        {"1 to 0 never runs", 1, 0, 0, 0, 1, 0, "", "1"},
        {"1 to 3 step 1", 1, 0, 3, 0, 1, 0, "b=1,b=2,b=3", "3"},
        {"1 to 3 step 2", 1, 0, 3, 0, 2, 0, "b=1,b=3", "3"},
        {"1 to 1", 1, 0, 1, 0, 1, 0, "b=1", "1"},
        {"3 to 1 step -1", 3, 0, 1, 0, -1, 0, "b=3,b=2,b=1", "1"},
        {"5 to 0 step -2", 5, 0, 0, 0, -2, 0, "b=5,b=3,b=1", "1"},
        {"-2 to 1 step 1", -2, 0, 1, 0, 1, 0, "b=-2,b=-1,b=0,b=1", "1"},
        {"0 to 1 step 0.25", 0, 0, 1, 0, 25, 2, "b=0,b=0.25,b=0.50,b=0.75,b=1.00", "1.00"},
        {"0.5 to 2.0 step 0.5", 5, 1, 20, 1, 5, 1, "b=0.5,b=1.0,b=1.5,b=2.0", "2.0"},
        {"1.5 to 3 step 1", 15, 1, 3, 0, 1, 0, "b=1.5,b=2.5", "2.5"},
        {"1 to -1 step -0.5", 1, 0, -1, 0, -5, 1, "b=1,b=0.5,b=0.0,b=-0.5,b=-1.0", "-1.0"},
        {"0 to 0.3 step 0.1, end at scale 1", 0, 0, 3, 1, 1, 1, "b=0,b=0.1,b=0.2,b=0.3", "0.3"},
        {"2 to 1.5 never runs", 2, 0, 15, 1, 1, 0, "", "2"},
        // The sum needs 16 digits at scale 1: one decimal is given up.
        {"decimals given up past 15 digits", 999999999999999, 1, 100000000000001, 0, 1, 0,
         "b=99999999999999.9,b=100000000000001", "100000000000001"},
    };

    for (const PdLoop& row : rows) {
        iirun::Proc pr;
        uint32_t var = pr.area(9), ctl = pr.area(loop_pd::size);
        Label start;
        Asm a = pd_loop_program(pr, row, var, ctl, &start);
        // Both rounds use the same variable and control area, so the second also shows that the
        // loop stores its start value afresh and needs nothing from the round before.
        for (int round = 0; round < 2; ++round) {
            probe_log.clear();
            iirun::Result r = pr.run(a, start);
            ASSERT_EQ(r.ret, 1) << row.name << " " << round;
            std::string want = row.body;
            // An empty body must not leave a comma in front, so a loop that never runs expects
            // just "a=" and its start value.
            if (!want.empty())
                want += ",";
            want += std::string("a=") + row.after;
            EXPECT_EQ(log_text(), want) << row.name << " " << round;
            // The body field of the control area is nonzero while a loop is active. It has to be 0
            // after the exit, even for a loop that never ran.
            EXPECT_EQ(get_u32(pr.data(ctl), loop_pd::body), 0u) << row.name << ": the loop is still active";
        }
    }
}

// A step of 0 runs the body until something in it leaves the loop.
TEST_F(CtlTest, PackedLoopWithStepZeroRunsUntilLeft) {
    iirun::Proc pr;
    uint32_t var = pr.area(9), ctl = pr.area(loop_pd::size);
    Asm a;
    Label start = a.here(), out = a.label(), left = a.label();
    emit_for(a, iiasm::BEG_LOOP_PD(ctl), var, 9, pd9(1, 0), pd9(5, 0), pd9(0, 0), out);
    a.emit(PROBE('b', 'p'));
    // Level 1 is blank on the first pass, so this falls through and SET_TF makes it T. After
    // END_LOOP has added 0, the second pass shows the same 1 and jumps out. The "a" probe at the
    // loop's normal exit is never passed.
    emit_to(a, iiasm::BR_COND(iiasm::TV_TRUE), left, 8);
    a.emit(SET_TF(1, TF_TRUE));
    a.emit(iiasm::END_LOOP_PD(ctl));
    a.bind(out);
    a.emit(PROBE('a'));
    a.bind(left);
    a.emit(PROBE('l'));
    a.emit(iiasm::END());
    pr.load(a);
    ASSERT_EQ(pr.run(a, start).ret, 1);
    EXPECT_EQ(log_text(), "b=1,b=1,l");
}

// An END_LOOP without an active loop (a jump into the body from outside, or
// after the loop ended) is an instruction error 100910: the level unwinds
// even with an OVERFLOW target.
TEST_F(CtlTest, EndLoopWithoutAnActiveLoopUnwinds) {
    // Covers both loop kinds, each entered in two ways: by a jump into a body whose loop never
    // began, and by a jump back after the loop has ended.
    for (bool packed : {true, false}) {
        for (bool after_end : {false, true}) {
            probe_log.clear();
            iirun::Proc pr;
            uint32_t var = pr.area(9), ctl = pr.area(loop_pd::size);
            Asm a;
            Label start = a.here(), out = a.label(), body = a.label(), ovf = a.label();
            emit_to(a, iiasm::OVERFLOW(), ovf);
            if (after_end) {
                // Start, end and step are all 1, so the body runs once: 1 + 1 is past the end and
                // END_LOOP leaves to `out`.
                const std::string one = packed ? pd9(1, 0) : bin(1);
                emit_for(a, packed ? iiasm::BEG_LOOP_PD(ctl) : iiasm::BEG_LOOP_BIN(ctl), var, 9, one, one, one, out);
            } else {
                iiasm::load_area(a, 1, var, 9);
                emit_to(a, iiasm::GOTO(), body);
            }
            a.bind(body);
            a.emit(PROBE('b'));
            a.emit(packed ? iiasm::END_LOOP_PD(ctl) : iiasm::END_LOOP_BIN(ctl));
            a.bind(out);
            a.emit(PROBE('a'));
            // Goes back into the body when the loop is over. The control area is no longer active,
            // so the next END_LOOP has to fail; in the jumped-into case this line is never
            // reached.
            emit_to(a, iiasm::GOTO(), body);
            a.bind(ovf);
            a.emit(PROBE('o'));
            a.emit(iiasm::END());
            pr.load(a);
            iirun::Result r = pr.run(a, start);
            std::string name = std::string(packed ? "packed" : "binary");
            name += after_end ? " after the end" : " jumped into";
            EXPECT_EQ(r.trap, UNWOUND) << name;
            // After a finished loop the log shows the one proper pass, the exit and the jump back.
            // Jumped into from outside, it shows just the body. An "o" in either would mean the
            // OVERFLOW target was taken.
            EXPECT_EQ(log_text(), after_end ? "b,a,b" : "b") << name;
        }
    }
}

// A sum beyond 15 digits that no decimal can absorb is an error 300540,
// which the OVERFLOW target takes; the variable keeps its last value.
TEST_F(CtlTest, PackedLoopOverflowGoesToTheOverflowTarget) {
    for (bool target : {true, false}) {
        probe_log.clear();
        iirun::Proc pr;
        uint32_t var = pr.area(9), ctl = pr.area(loop_pd::size);
        Asm a;
        Label start = a.here(), out = a.label(), ovf = a.label();
        if (target)
            emit_to(a, iiasm::OVERFLOW(), ovf);
        // The body runs for 999999999999998 and for the end value 999999999999999. The next sum is
        // 1000000000000000, which has 16 digits and no decimals to give up, so END_LOOP fails
        // instead of leaving the loop normally.
        emit_for(a, iiasm::BEG_LOOP_PD(ctl), var, 9, pd9(999999999999998LL, 0), pd9(999999999999999LL, 0), pd9(1, 0),
                 out);
        a.emit(PROBE('b', 'p'));
        a.emit(iiasm::END_LOOP_PD(ctl));
        a.bind(out);
        a.emit(PROBE('a'));
        a.emit(iiasm::END());
        a.bind(ovf);
        // Shows the variable through register 1 once more, which proves that the failed addition
        // did not store anything.
        a.emit(PROBE('o', 'p'));
        a.emit(iiasm::END());
        pr.load(a);
        iirun::Result r = pr.run(a, start);
        if (target) {
            EXPECT_EQ(r.ret, 1);
            EXPECT_EQ(log_text(), "b=999999999999998,b=999999999999999,o=999999999999999");
        } else {
            EXPECT_EQ(r.trap, UNWOUND);
            EXPECT_EQ(log_text(), "b=999999999999998,b=999999999999999");
        }
    }
}

// ---------------------------------------------------------------------------
// Binary loops.
// ---------------------------------------------------------------------------

TEST_F(CtlTest, BinaryLoops) {
    // The last row ends at the largest 32-bit value, where another step would wrap to a negative
    // number and keep the loop going. It has to stop there instead, with the variable still at
    // 2147483647 and without an error.
    struct Row {
        const char* name;
        int32_t start, end, step;
        const char* body;
        int32_t after;
    } rows[] = {
        {"1 to 0 never runs", 1, 0, 1, "", 1},
        {"1 to 3 step 1", 1, 3, 1, "1,2,3", 3},
        {"1 to 3 step 2", 1, 3, 2, "1,3", 3},
        {"3 to 1 step -1", 3, 1, -1, "3,2,1", 1},
        {"4 to -3 step -3", 4, -3, -3, "4,1,-2", -2},
        {"-1 to 1", -1, 1, 1, "-1,0,1", 1},
        {"up to the largest value", INT32_MAX - 2, INT32_MAX, 1, "2147483645,2147483646,2147483647", INT32_MAX},
    };
    for (const Row& row : rows) {
        iirun::Proc pr;
        // A binary variable takes 4 bytes, and the control area has the layout of loop_bin, not of
        // loop_pd.
        uint32_t var = pr.area(4), ctl = pr.area(loop_bin::size);
        Asm a;
        Label start = a.here(), out = a.label();
        emit_for(a, iiasm::BEG_LOOP_BIN(ctl), var, 4, bin(row.start), bin(row.end), bin(row.step), out);
        a.emit(PROBE('b', 'i'));
        a.emit(iiasm::END_LOOP_BIN(ctl));
        a.bind(out);
        a.emit(iiasm::END());
        pr.load(a);
        for (int round = 0; round < 2; ++round) {
            probe_log.clear();
            ASSERT_EQ(pr.run(a, start).ret, 1) << row.name;
            std::string want, body = row.body;
            // Turns a row such as "1,3" into the log form "b=1,b=3". The last number has no comma
            // behind it, so the end of the text is used; `at` then passes the size and the loop
            // stops. An empty body gives an empty text.
            for (std::size_t at = 0; !body.empty() && at <= body.size();) {
                std::size_t comma = body.find(',', at);
                if (comma == std::string::npos)
                    comma = body.size();
                want += (want.empty() ? "b=" : ",b=") + body.substr(at, comma - at);
                at = comma + 1;
            }
            EXPECT_EQ(log_text(), want) << row.name << " " << round;
            // The variable is read from its area and not through a probe, so this checks what the
            // loop really stored.
            EXPECT_EQ(static_cast<int32_t>(get_u32(pr.data(var), 0)), row.after) << row.name;
            EXPECT_EQ(get_u32(pr.data(ctl), loop_bin::body), 0u) << row.name;
        }
    }
}

// Packed bounds converted for a binary loop by LOOP_CNV.
TEST_F(CtlTest, BinaryLoopOverConvertedBounds) {
    iirun::Proc pr;
    uint32_t var = pr.area(4), ctl = pr.area(loop_bin::size);
    Asm a;
    Label start = a.here(), out = a.label();
    // The registers are loaded by hand instead of with emit_for, because the conversions have to
    // stand between the loads and BEG_LOOP.
    iiasm::load_area(a, 1, var, 4);
    iiasm::load_cnst(a, 2, pd9(10, 0));
    // This is 4.0, so the conversion also has to take the scale into account; the digits alone
    // would give 40.
    iiasm::load_cnst(a, 3, pd9(40, 1));
    iiasm::load_cnst(a, 4, pd9(-3, 0));
    // Each LOOP_CNV writes to the work buffer of its own register, so the three converted bounds
    // can be held side by side until BEG_LOOP reads them.
    a.emit(iiasm::LOOP_CNV(2, 5));
    a.emit(iiasm::LOOP_CNV(3, 5));
    a.emit(iiasm::LOOP_CNV(4, 5));
    emit_to(a, iiasm::BEG_LOOP_BIN(ctl), out);
    a.emit(PROBE('b', 'i'));
    a.emit(iiasm::END_LOOP_BIN(ctl));
    a.bind(out);
    a.emit(iiasm::END());
    pr.load(a);
    ASSERT_EQ(pr.run(a, start).ret, 1);
    // Counts down from 10 by 3 and includes the end value 4. The next value would be 1, below the
    // end, so the variable stays at 4.
    EXPECT_EQ(log_text(), "b=10,b=7,b=4");
    EXPECT_EQ(get_u32(pr.data(var), 0), 4u);
}

}  // namespace
