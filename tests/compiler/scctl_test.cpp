// Truth-flag columns, labels, GOTO, GOSUB, loops and the statements that
// leave the process, written as statement lines, compiled and run: the
// loop variables of "0LA" that each branch sets show which statements ran;
// the tests emitted where the columns change match the test assembler's
// encoders byte for byte; the compile errors of labels and loops.
//
// A compile that names fields of "0LA" is the last compile of its test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/sc.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "tests/compiler/stmt_fixture.h"
#include "tests/interp/asm_call.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"

namespace {

using st::line;

std::string beg_loop(const char* tf, const char* var, const char* from, const char* to, const char* step = "001") {
    return line(tf, "BEG LOOP", {{0, var}, {3, "="}, {5, from}, {9, "TO"}, {12, to}, {17, "STEP"}, {22, step}});
}
std::string end_loop(const char* tf, const char* var) { return line(tf, "END LOOP", {{0, var}}); }
// A loop that runs once and leaves its variable at the value: the mark
// of a branch that ran.
std::string mark(const char* tf, const char* var, const char* value) {
    return beg_loop(tf, var, value, value) + end_loop(tf, var);
}

std::string value(st::Compiled& c, const char* var) {
    const uint8_t* p = c.field("0LA", var);
    if (p == nullptr)
        return "no field";
    return iirun::pd_text(p, 8, p[8]);
}

class CtlTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
};

// One event point: an IF with statements under T and under F, a GOTO over
// statements, a loop whose body calls a subroutine defined further down,
// and the subroutine reading the loop variable.
TEST_F(CtlTest, BranchesLoopsAndSubroutinesRun) {
    st::load_stmts("event 6 \"FLOW\" 1\n" +
                   line("", "IF", {{0, "T26"}, {4, "W SBIN"}, {31, "EQ"}, {38, "5"}}) + mark("T", "D", "007") +
                   mark("F", "E", "008") + line("", "GOTO", {{0, "SKIP"}}) + mark("", "F", "009") +
                   line("", "LABEL", {{0, "SKIP"}}) + beg_loop("", "A", "001", "004") +
                   line("", "GOSUB", {{0, "T26"}, {4, "COUNT"}}) + end_loop("", "A") +
                   line("", "GOTO", {{0, "DONE"}}) + line("", "LABEL", {{0, "COUNT"}}) +
                   beg_loop("", "C", "A", "A") + end_loop("", "C") + line("", "RETURN") +
                   line("", "LABEL", {{0, "DONE"}}) + line("", "END"));
    st::Compiled c("FLOW");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    struct Row {
        int32_t sbin;
        const char* d;
        const char* e;
    };
    for (const Row& row : {Row{5, "7", "0"}, Row{6, "0", "8"}}) {
        SCOPED_TRACE(row.sbin);
        for (const char* v : {"A", "C", "D", "E", "F"})
            std::memset(c.field("0LA", v), 0, 9);
        put_i32(c.field("T26", "W SBIN"), 0, row.sbin);
        iirun::Result r = c.run_evt(1);
        EXPECT_EQ(r.trap, 1u) << c.run.report(r);
        EXPECT_EQ(value(c, "D"), row.d) << "the statements under T";
        EXPECT_EQ(value(c, "E"), row.e) << "the statements under F";
        EXPECT_EQ(value(c, "F"), "0") << "jumped over";
        EXPECT_EQ(value(c, "A"), "4") << "the loop's last value";
        EXPECT_EQ(value(c, "C"), "4") << "the subroutine ran in the last pass";
        EXPECT_EQ(r.end_truth, row.sbin == 5 ? st::TRUTH_T : st::TRUTH_F) << c.run.report(r);
    }
}

// The tests where the columns change: "T", "T", "F" and blank; a comment
// between equal columns makes the test again.
TEST_F(CtlTest, TestsWhereTheColumnsChange) {
    struct Row {
        const char* name;
        std::string stmts;
        std::function<void(iiasm::Asm&)> want;
    };
    const std::vector<Row> rows = {
        {"T T F blank",
         line("T", "EXIT") + line("T", "EXIT") + line("F", "EXIT") + line("", "EXIT"),
         [](iiasm::Asm& a) {
             iiasm::Label second = a.label(), fourth = a.label();
             a.emit(iiasm::TFC(511), {{4, second}});
             a.emit(iiasm::EXIT());
             a.emit(iiasm::EXIT());
             a.emit(iiasm::TFU(), {{4, fourth}});
             a.bind(second);
             a.emit(iiasm::TFC(767), {{4, fourth}});
             a.emit(iiasm::EXIT());
             a.bind(fourth);
             a.emit(iiasm::EXIT());
             a.emit(iiasm::END());
         }},
        {"a comment between equal columns",
         line("T", "EXIT") + line("", "*", {{0, "A NOTE"}}) + line("T", "EXIT"),
         [](iiasm::Asm& a) {
             iiasm::Label end = a.label();
             a.emit(iiasm::TFC(511), {{4, end}});
             a.emit(iiasm::EXIT());
             a.emit(iiasm::TFC(511), {{4, end}});
             a.emit(iiasm::EXIT());
             a.bind(end);
             a.emit(iiasm::END());
         }},
        {"a second column under the first",
         line("T", "EXIT") + line("TF", "EXIT") + line("F", "EXIT"),
         [](iiasm::Asm& a) {
             iiasm::Label third = a.label(), end = a.label();
             a.emit(iiasm::TFC(511), {{4, third}});
             a.emit(iiasm::EXIT());
             a.emit(iiasm::TFC(0x1BF), {{4, third}});
             a.emit(iiasm::EXIT());
             a.emit(iiasm::TFU(), {{4, end}});
             a.bind(third);
             a.emit(iiasm::TFC(767), {{4, end}});
             a.emit(iiasm::EXIT());
             a.bind(end);
             a.emit(iiasm::END());
         }},
        {"GOTO forward and a label before the next test",
         line("", "GOTO", {{0, "ON"}}) + line("", "LABEL", {{0, "ON"}}) + line("T", "EXIT"),
         [](iiasm::Asm& a) {
             iiasm::Label on = a.label(), end = a.label();
             a.emit(iiasm::GOTO(), {{4, on}});
             a.bind(on);
             a.emit(iiasm::TFC(511), {{4, end}});
             a.emit(iiasm::EXIT());
             a.bind(end);
             a.emit(iiasm::END());
         }},
        {"GOSUB and RETURN",
         line("", "GOSUB", {{0, "T26"}, {4, "SUB"}}) + line("", "END") + line("", "LABEL", {{0, "SUB"}}) +
             line("", "RETURN"),
         [](iiasm::Asm& a) {
             iiasm::Label sub = a.label(), after = a.label();
             a.emit(iiasm::GOSUB(), {{4, sub}, {8, after}});
             a.bind(after);
             a.emit(iiasm::END_STMT());
             a.bind(sub);
             a.emit(iiasm::RETURN());
             a.emit(iiasm::END());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        st::load_stmts("event 6 \"TESTS\" 1\n" + row.stmts);
        st::Compiled c("TESTS");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
        iiasm::Asm a;
        row.want(a);
        auto inst = c.inst();
        ASSERT_EQ(inst.size(), 1u);
        EXPECT_EQ(iiasm::hex(inst[0]), iiasm::hex(a.inst_records()[0]));
    }
}

// The statements that leave the process compile into their instructions.
TEST_F(CtlTest, CallRunAndInvocations) {
    st::load_stmts("event 6 \"LEAVE\" 1\n" +
                   line("", "CALL",
                        {{4, "DB_VFY"}, {31, "RESIDENT?"}, {41, "N"}, {44, "END?"}, {49, "N"}, {52, "FAIL"}, {57, "1"}}));
    st::Compiled c("LEAVE");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    auto inst = c.inst();
    ASSERT_EQ(inst.size(), 1u);
    // CNST_1 of the name, then CALL with the shift, the flags as stored, the
    // option code and the constant's length.
    const uint8_t* p = inst[0].data() + 8;
    EXPECT_EQ(get_u16(p, 0), OP_CALL);
    EXPECT_EQ(get_u32(p, 4), 10u);
    EXPECT_EQ(get_u32(p, 12), 22u);
    EXPECT_EQ(p[10], 1);
}

// Compile errors: a duplicate label, a GOSUB whose subroutine cannot be
// generated, a label referenced by GOSUB and then by GOTO and never
// defined, END LOOP without BEG LOOP, BEG LOOP without END LOOP.
TEST_F(CtlTest, LabelAndLoopErrors) {
    // T26 has a PROCESS file, without a Subroutine NOWHERE.
    st::load_subroutines({});
    st::load_stmts("event 6 \"ERRS\" 1\n" + line("", "LABEL", {{0, "TWICE"}}) + line("", "END") +
                   line("", "LABEL", {{0, "TWICE"}}) + line("", "GOSUB", {{0, "T26"}, {4, "NOWHERE"}}) +
                   line("", "GOSUB", {{0, "T26"}, {4, "LOST"}}) + line("", "GOTO", {{0, "LOST"}}) +
                   end_loop("", "B") + beg_loop("", "A", "001", "002") + line("", "END"));
    st::Compiled c("ERRS");
    EXPECT_FALSE(c.ok);
    auto e = c.errors();
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {SC_ERR_DUP_LABEL, 300}, {102910, 700}, {SC_ERR_SUBR, 400}, {SC_ERR_NO_LABEL, 500}, {100910, 800}};
    EXPECT_EQ(e, want);
}

// PASS and RECEIVE: a process passes a field by reference, a field by
// value and a constant and ends, leaving its arguments on the stack for
// the process invoked next; that process receives them into fields of its
// own (a constant of 22 characters into a field of 4), and when it ends
// the field passed by reference takes the value it was given there.
std::string pass(const char* ap, const char* field, const char* by_ref) {
    return line("", "PASS", {{0, ap}, {4, field}, {31, "FIELD"}, {48, "SHARE?"}, {55, by_ref}});
}
std::string receive(const char* field) {
    return line("", "RECEIVE", {{0, "T26"}, {4, field}, {31, "FIELD"}, {50, "FAIL"}, {55, "N"}});
}

TEST_F(CtlTest, PassedArgumentsAreReceivedAndPutBack) {
    st::load_stmts("event 6 \"PASSER\" 1\n" + pass("T26", "W TEXT10", "Y") + pass("T26", "W SBIN", "N") +
                   pass("", "ABC", "N") + line("", "END") + "event 6 \"TAKER\" 1\n" + receive("W TEXT10") +
                   receive("W SBIN") + receive("W TEXT4") + line("", "END"));
    st::Compiled caller("PASSER");
    ASSERT_TRUE(caller.ok) << (caller.errors().empty() ? 0 : caller.errors()[0].first);
    std::memcpy(caller.field("T26", "W TEXT10"), "HELLO     ", 10);
    put_i32(caller.field("T26", "W SBIN"), 0, -1234);
    iirun::Result r = caller.run_evt(1);
    ASSERT_EQ(r.trap, 1u) << caller.run.report(r);
    // The three entries, oldest first: kind 1, by reference only for the
    // first, each of its value's length.
    // The process invoked next pushes its own marker; the arguments lie
    // below it.
    pif* marker = ii_push_marker(0);
    std::vector<pif*> args;
    for (pif* e = ii_get_first_arg(); e != nullptr; e = ii_get_next_arg(e))
        args.push_back(e);
    ASSERT_EQ(args.size(), 3u);
    const uint32_t lens[] = {10, 4, 22};
    const uint8_t refs[] = {1, 0, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(args[i]->rec[pif_rec::kind], 1);
        EXPECT_EQ(args[i]->rec[pif_rec::by_ref], refs[i]);
        EXPECT_EQ(get_u32(args[i]->rec, pif_rec::value_len), lens[i]);
    }
    EXPECT_EQ(args[0]->value, caller.field("T26", "W TEXT10"));

    {
        st::Compiled callee("TAKER");
        ASSERT_TRUE(callee.ok) << (callee.errors().empty() ? 0 : callee.errors()[0].first);
        std::memcpy(callee.field("T26", "W TEXT10"), "xxxxxxxxxx", 10);
        iirun::Result t = callee.run_evt(1);
        ASSERT_EQ(t.trap, 1u) << callee.run.report(t);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.field("T26", "W TEXT10")), 10), "HELLO     ");
        EXPECT_EQ(get_i32(callee.field("T26", "W SBIN"), 0), -1234);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.field("T26", "W TEXT4")), 4), "ABC ");
        // The process ends: its fields get back their values from before,
        // the by-reference field's last value goes to the caller.
        std::memcpy(callee.field("T26", "W TEXT10"), "CHANGED   ", 10);
        pi_restore_saves(&callee.run.p->saves);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.field("T26", "W TEXT10")), 10), "xxxxxxxxxx");
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(caller.field("T26", "W TEXT10")), 10), "CHANGED   ");
    ii_pop_to(marker);
    ii_pop_args();
}

// The instructions: PASS with the compiled element of the field (its
// element type inside the entry), a constant without a second number;
// RECEIVE with the target's length, type and element.
TEST_F(CtlTest, PassAndReceiveEmitTheAssemblersInstructions) {
    st::load_stmts("event 6 \"ARGS\" 1\n" + pass("T26", "W SBIN", "Y") + pass("", "ABC", "N") +
                   receive("W TEXT4") + line("", "END"));
    st::Compiled c("ARGS");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    auto inst = c.inst();
    ASSERT_EQ(inst.size(), 1u);
    const uint8_t* p = inst[0].data();
    // IRA_1 of the field (8 bytes), PASS (632), CNST_1 (8), PASS, IRA_1,
    // RCV (620).
    auto fixed = [](const iiasm::Inst& i, const uint8_t* got, std::initializer_list<std::pair<std::size_t, std::size_t>> at) {
        std::vector<uint8_t> want = i.data();
        for (const auto& [off, n] : at)
            std::memcpy(want.data() + off, got + off, n);
        return iiasm::hex(want);
    };
    const uint8_t* pass1 = p + 8;
    EXPECT_EQ(get_u16(pass1, 0), OP_PASS);
    // The element bytes besides its type, second number and kind come from
    // the dictionary, and its application id from the operand: taken over;
    // the fixed operands are the assembler's.
    EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(pass1, pass1 + 632)),
              fixed(iiasm::PASS(1, 5, 4, true, get_u32(pass1, 612), pass1[616]), pass1, {{16, 302}, {319, 293}, {617, 3}}));
    const uint8_t* pass2 = pass1 + 632 + 8;
    EXPECT_EQ(get_u16(pass2, 0), OP_PASS);
    EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(pass2, pass2 + 632)),
              fixed(iiasm::PASS(1, 1, 22, false, 0xFFFF | (get_u32(pass2, 612) & 0xFFFF0000u), pass2[616]), pass2,
                    {{16, 302}, {319, 293}, {614, 2}, {617, 3}}));
    EXPECT_EQ(pass2[612], 0xFF);
    EXPECT_EQ(pass2[613], 0xFF);
    const uint8_t* rcv = pass2 + 632 + 8;
    EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(rcv, rcv + 620)),
              fixed(iiasm::RCV(4, 1, 10, get_u32(rcv, 608), rcv[612], 1), rcv, {{12, 302}, {315, 293}, {613, 3}}));
}

}  // namespace
