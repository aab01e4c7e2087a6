// Named routines, CALL, PASS, RECEIVE, RUN, INVOC and the argument stack,
// run through the execution loop in a real process context, with a real
// shared library and real shell commands.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "interp/iiroutine.h"
#include "process/pi.h"
#include "tests/interp/asm_call.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"

using iiasm::Asm;
using iiasm::Inst;

namespace {

constexpr uint32_t L1 = 10;  // truth shift of level 1

Inst END() { return Inst(10, 4); }

// ---------------------------------------------------------------------------
// Encoders against the operand tables.
// ---------------------------------------------------------------------------

TEST(CallAsm, EncodersMatchTheOperandTables) {
    EXPECT_EQ(iiasm::hex(iiasm::CALL(10, '0', 17).data()), "06000000" "0A000000" "30000000" "11000000");
    EXPECT_EQ(iiasm::hex(iiasm::RUN(8, 2, 300).data()), "20000000" "08000000" "00000200" "2C010000");
    EXPECT_EQ(iiasm::hex(iiasm::INVOC(10, 4, "ABC", "P1", 0, '1', 3).data()),
              "28000000" "0A000000" "04" "414243" "5031" "2020202020202020202020202020202020202020202020202020"
              "2020" "00" "31" "03" "000000" "00000000");

    const std::vector<uint8_t> pass = iiasm::PASS(5, 5, 4, true, 0x00030002, 9).data();
    ASSERT_EQ(pass.size(), 632u);
    auto slice = [](const std::vector<uint8_t>& b, std::size_t off, std::size_t n) {
        return iiasm::hex(std::vector<uint8_t>(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n)));
    };
    EXPECT_EQ(slice(pass, 0, 16), "1A000000" "04000000" "00000000" "05010000");
    EXPECT_EQ(slice(pass, 316, 4), "00000500");
    EXPECT_EQ(slice(pass, 608, 24), "00000000" "02000300" "09000000" "00000000" "00000000" "00000000");

    const std::vector<uint8_t> rcv = iiasm::RCV(10, 1, 8, 0x0000FFFF, 2, 1).data();
    ASSERT_EQ(rcv.size(), 620u);
    EXPECT_EQ(slice(rcv, 0, 12), "1C000000" "0A000100" "08000000");
    EXPECT_EQ(slice(rcv, 312, 4), "00000100");
    EXPECT_EQ(slice(rcv, 604, 16), "00000000" "FFFF0000" "02000000" "01000000");
}

// ---------------------------------------------------------------------------
// Helpers.
// ---------------------------------------------------------------------------

// The entry under a marker pushed now: what the stack's top was.
pif* stack_top() {
    pif* m = ii_push_marker(0);
    pif* t = m->older;
    ii_pop_to(m);
    return t;
}

pif* stack_bottom() {
    pif* e = stack_top();
    while (e != nullptr && e->older != nullptr)
        e = e->older;
    return e;
}

std::string lib_ref(const std::string& fn) { return std::string(VORN_IITESTLIB) + "," + fn; }

// The data of the test library behind one of its accessors.
void* lib_sym(const std::string& name) {
    std::string t = lib_ref(name + "_ptr");
    len_buf lb{static_cast<uint16_t>(t.size()), t.data()};
    void* p = nullptr;
    if (ss_dyn_load(&lb, &p) != 1 || p == nullptr)
        return nullptr;
    return reinterpret_cast<void* (*)()>(p)();
}

uint32_t ret_code(const iirun::Proc& P) { return get_u32(P.pdf(pdf::CALL), pdf::ret_code); }
uint32_t level1(const iirun::Result& r) { return ii_tf_get(r.truth, L1); }

// An argument of a call: a field of its own area, passed by PASS.
struct Arg {
    uint8_t kind;
    uint8_t type;
    std::vector<uint8_t> value;
    bool by_ref;
};

void emit_args(Asm& a, iirun::Proc& P, const std::vector<Arg>& args, std::vector<uint32_t>* areas = nullptr) {
    for (const Arg& g : args) {
        uint32_t k = P.area(g.value.size(), g.value.data());
        if (areas != nullptr)
            areas->push_back(k);
        iiasm::load_area(a, 1, k, static_cast<uint16_t>(g.value.size()));
        a.emit(iiasm::PASS(g.kind, g.type, static_cast<uint32_t>(g.value.size()), g.by_ref));
    }
}

// Runs a caller that passes `args` and ends, so that they wait on the stack
// for the process invoked next; pushes that process's own marker and gives
// it.  The areas of the caller's fields go to `areas`.
pif* pass_to_next(iirun::Proc& caller, const std::vector<Arg>& args, std::vector<uint32_t>* areas) {
    Asm a;
    auto e = a.here();
    emit_args(a, caller, args, areas);
    a.emit(END());
    caller.load(a);
    caller.run(a, e);
    return ii_push_marker(0);
}

void emit_call(Asm& a, const std::string& text, uint8_t resident = '1') {
    iiasm::load_cnst(a, 1, text);
    a.emit(iiasm::CALL(L1, resident, static_cast<uint32_t>(text.size())));
}

// A program that passes `args`, calls `text` and ends, loaded into `P` and
// run once; the call leaves the argument stack as it was.  The areas of the
// argument fields go to `areas`.
iirun::Result call_once(iirun::Proc& P, const std::string& name, const std::vector<Arg>& args,
                        const std::string& text, std::vector<uint32_t>* areas = nullptr) {
    Asm a;
    auto e = a.here();
    emit_args(a, P, args, areas);
    emit_call(a, text);
    a.emit(END());
    P.load(a);
    pif* before = stack_top();
    iirun::Result r = P.run(a, e);
    EXPECT_EQ(stack_top(), before) << name;
    return r;
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> u32le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

class CallTest : public ::testing::Test {
protected:
    void SetUp() override { iirun::start(); }
};

// ---------------------------------------------------------------------------
// The argument stack.
// ---------------------------------------------------------------------------

TEST_F(CallTest, TheStackStopsAtItsBottom) {
    pif* bottom = stack_bottom();
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->marker, 1);
    EXPECT_EQ(bottom->older, nullptr);
    // Only the bottom marker: a RECEIVE in the first process gets nothing,
    // without a report.
    ut_dbg[0] = '\0';
    EXPECT_EQ(ii_get_first_arg(), nullptr);
    EXPECT_STREQ(ut_dbg, "");

    // The bottom cannot be removed, and popping past it leaves it.
    ii_remove_pif(bottom);
    EXPECT_STREQ(ut_dbg, "ii_remove_pif() - trying to remove bottom_of_stack");
    EXPECT_EQ(stack_top(), bottom);
    ii_pop_to(nullptr);
    EXPECT_EQ(stack_top(), bottom);
    ii_pop_args();
    EXPECT_EQ(stack_top(), bottom);
}

TEST_F(CallTest, ArgumentsAreTheEntriesBetweenTheTopTwoMarkers) {
    pif* bottom = stack_bottom();
    uint8_t op[PIF_SIZE] = {};
    op[pif_rec::kind] = 3;
    put_u32(op, pif_rec::value_len, 1);
    pif* proc = ii_push_marker(77);  // the caller's process
    pif* a1 = ii_push_pif(op);
    pif* a2 = ii_push_pif(op);
    pif* call = ii_push_marker(0);
    EXPECT_EQ(proc->word, 77u);
    EXPECT_EQ(ii_get_first_arg(), a1);
    EXPECT_EQ(ii_get_next_arg(a1), a2);
    EXPECT_EQ(ii_get_next_arg(a2), nullptr);  // the call's marker ends them

    // The newest entry has no newer neighbour: a bad stack.
    ut_dbg[0] = '\0';
    EXPECT_EQ(ii_get_next_arg(call), nullptr);
    EXPECT_STREQ(ut_dbg, "ii_get_next_arg() - bad stack, no top marker");

    // RECEIVE takes them one by one.
    ii_remove_pif(a1);
    EXPECT_EQ(ii_get_first_arg(), a2);
    ii_pop_to(call);
    EXPECT_EQ(stack_top(), a2);
    ii_pop_args();
    EXPECT_EQ(stack_top(), proc);
    ii_pop_to(proc);
    EXPECT_EQ(stack_top(), bottom);
}

// ---------------------------------------------------------------------------
// CALL.
// ---------------------------------------------------------------------------

TEST_F(CallTest, CallByNamePassesTheControlBlockOnlyWithComma) {
    {
        // ",get_addr": the control block first, so the field receives it.
        iirun::Proc P;
        std::vector<uint32_t> k;
        auto r = call_once(P, ",get_addr", {{5, 5, u32le(0), true}}, ",get_addr", &k);
        EXPECT_EQ(r.trap, 1u);
        EXPECT_EQ(level1(r), TF_TRUE);
        EXPECT_EQ(ret_code(P), 1u);
        EXPECT_EQ(get_u32(P.data(k[0]), 0), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(P.p)));
    }
    {
        // ".GET_ADDR" (any case): only the arguments; the first by value.
        iirun::Proc P;
        std::vector<uint32_t> k;
        auto r = call_once(P, ".GET_ADDR", {{5, 5, u32le(1234), false}, {5, 5, u32le(0), true}}, ".  GET_ADDR", &k);
        EXPECT_EQ(level1(r), TF_TRUE);
        EXPECT_EQ(get_u32(P.data(k[1]), 0), 1234u);
    }
    {
        // "atol" of the call-by-name list, its text passed NUL-terminated.
        iirun::Proc P;
        auto r = call_once(P, ".atol", {{1, 1, bytes("4711 "), false}}, ".atol");
        EXPECT_EQ(level1(r), TF_TRUE);
        EXPECT_EQ(ret_code(P), 4711u);
    }
}

// The routines of the floors above the interpreter are bound by name when
// those floors register: the name keeps its handle, so CALL reaches what is
// bound now; unbound (a null routine), CALL sets F.
int64_t bound_sum = 0;
int add_to_sum(uint32_t v) {
    bound_sum += v;
    return 1;
}

TEST_F(CallTest, RoutinesOfTheFloorsAboveAreBoundByName) {
    EXPECT_FALSE(ii_bind_routine("NO_SUCH_ROUTINE", ii_routine::by_words<add_to_sum>));
    struct Row {
        const char* name;
        ii_routine::word_fn fn;
        uint8_t truth;
        int64_t sum;
    } rows[] = {
        {"bound", ii_routine::by_words<add_to_sum>, TF_TRUE, 7},
        {"unbound", nullptr, TF_FALSE, 0},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(ii_bind_routine("DB_VFY", row.fn)) << row.name;
        bound_sum = 0;
        iirun::Proc P;
        auto r = call_once(P, row.name, {{5, 5, u32le(7), false}}, ".DB_VFY");
        EXPECT_EQ(level1(r), row.truth) << row.name;
        EXPECT_EQ(bound_sum, row.sum) << row.name;
    }
    dd_register_calls();
}

TEST_F(CallTest, RefusedCallsSetFalseAndLeaveTheStack) {
    auto* calls = static_cast<long*>(lib_sym("vit_calls"));
    ASSERT_NE(calls, nullptr);
    struct Row {
        const char* name;
        std::string text;
        std::vector<Arg> args;
        const char* report;  // the fatal text, or null
    } rows[] = {
        {"missing routine", ".NO_SUCH_ROUTINE", {{5, 5, u32le(1), false}}, nullptr},
        {"missing library function", lib_ref("vit_no_such_function"), {{5, 5, u32le(1), false}}, nullptr},
        {"name longer than 22", ".ABCDEFGHIJKLMNOPQRSTUVW", {}, nullptr},
        {"17 arguments", lib_ref("vit_record"), std::vector<Arg>(17, Arg{5, 5, u32le(1), false}), nullptr},
        {"element type 14", lib_ref("vit_record"), {{1, 14, u32le(1), false}},
         "iictl, inst_call entered default in switch"},
        {"kind 9", lib_ref("vit_record"), {{9, 1, u32le(1), false}}, "iictl, inst_call entered default in outer switch"},
    };
    for (const Row& row : rows) {
        iirun::Proc P;
        put_u32(P.pdf(pdf::CALL), pdf::ret_code, 99);
        const long calls_before = *calls;
        ut_dbg[0] = '\0';
        auto r = call_once(P, row.name, row.args, row.text);
        EXPECT_EQ(r.trap, 1u) << row.name;
        EXPECT_EQ(level1(r), TF_FALSE) << row.name;
        EXPECT_EQ(ret_code(P), 99u) << row.name;
        EXPECT_EQ(*calls, calls_before) << row.name;
        if (row.report != nullptr) {
            EXPECT_STREQ(ut_dbg, row.report) << row.name;
        }
    }
}

TEST_F(CallTest, LibraryCallPassesArgumentsByElementType) {
    auto* args = static_cast<intptr_t*>(lib_sym("vit_args"));
    auto* result = static_cast<long*>(lib_sym("vit_result"));
    ASSERT_NE(args, nullptr);
    ASSERT_NE(result, nullptr);
    iirun::Proc P;
    Asm a;
    auto e = a.here();
    std::vector<uint32_t> k;
    emit_args(a, P,
              {
                  {5, 5, {200}, false},                  // 0: 1-byte binary, zero-extended
                  {5, 5, {0xFF, 0xFF}, false},           // 1: 2-byte binary, zero-extended
                  {5, 5, u32le(123456), false},          // 2: the 4-byte word
                  {1, 11, bytes("Y"), false},            // 3: logic, its character
                  {1, 1, bytes("AB "), true},            // 4: by reference, the field
                  {1, 8, {0x12, 0x3C}, false},           // 5: packed, a copy
                  {3, 1, bytes("RAW"), false},           // 6: raw bytes, a copy
                  {7, 5, u32le(5), true},                // 7: by reference
              },
              &k);
    emit_call(a, lib_ref("vit_record"));
    a.emit(END());
    P.load(a);
    *result = 0x100000005;  // only the low word is the result
    auto r = P.run(a, e);
    EXPECT_EQ(level1(r), TF_TRUE);
    EXPECT_EQ(ret_code(P), 5u);
    EXPECT_EQ(args[0], 200);
    EXPECT_EQ(args[1], 65535);
    EXPECT_EQ(args[2], 123456);
    EXPECT_EQ(args[3], 'Y');
    EXPECT_EQ(args[4], reinterpret_cast<intptr_t>(P.data(k[4])));
    EXPECT_NE(args[5], 0);
    EXPECT_NE(args[5], reinterpret_cast<intptr_t>(P.data(k[5])));
    EXPECT_NE(args[6], reinterpret_cast<intptr_t>(P.data(k[6])));
    EXPECT_EQ(args[7], reinterpret_cast<intptr_t>(P.data(k[7])));
    EXPECT_EQ(args[8], 0);

    // A result word of 0 sets F and still lands in the return-code word.
    *result = 0;
    Asm z;
    auto ez = z.here();
    emit_call(z, lib_ref("vit_record"));
    z.emit(END());
    P.load(z);
    r = P.run(z, ez);
    EXPECT_EQ(level1(r), TF_FALSE);
    EXPECT_EQ(ret_code(P), 0u);
    *result = 7;
}

TEST_F(CallTest, AlphaCopiesAreTerminatedAndReferencesWriteThrough) {
    iirun::Proc P;
    Asm a;
    auto e = a.here();
    std::vector<uint32_t> k;
    emit_args(a, P, {{1, 1, bytes("HELLO WORLD"), false}});
    emit_call(a, lib_ref("vit_strlen"));
    emit_args(a, P, {{5, 5, u32le(0), true}}, &k);
    emit_call(a, lib_ref("vit_set_int"));
    a.emit(END());
    P.load(a);
    auto r = P.run(a, e);
    EXPECT_EQ(level1(r), TF_TRUE);
    EXPECT_EQ(get_u32(P.data(k[0]), 0), 42u);
    EXPECT_EQ(ret_code(P), 1u);

    call_once(P, "vit_strlen", {{1, 1, bytes("HELLO WORLD"), false}}, lib_ref("vit_strlen"));
    EXPECT_EQ(ret_code(P), 11u);
}

// Calls vit_counter of a private copy of the test library twice; the second
// count shows whether the library stayed loaded between the calls.
long second_count(const std::string& lib, uint8_t resident) {
    iirun::Proc P;
    Asm a;
    auto e = a.here();
    emit_call(a, lib + ",vit_counter", resident);
    a.emit(END());
    P.load(a);
    P.run(a, e);
    EXPECT_EQ(ret_code(P), 1u) << lib;
    P.run(a, e);
    return static_cast<long>(ret_code(P));
}

TEST(CallResident, ResidentFlagUnloadsOnlyPlainLibraryReferences) {
    vt::TempDir dir;
    auto copy = [&](const std::string& sub, const std::string& name) {
        std::filesystem::create_directories(dir.path() + "/" + sub);
        const std::string to = dir.path() + "/" + sub + "/" + name;
        std::filesystem::copy_file(VORN_IITESTLIB, to);
        return to;
    };
    {
        vt::ScopedEnv honor("VORN_HONOR_RESIDENT_FLAGS", std::string("1"));
        iirun::start();
        EXPECT_EQ(second_count(copy("a", "l1.so"), '0'), 1);  // unloaded after each call
        EXPECT_EQ(second_count(copy("a", "l2.so"), '1'), 2);  // resident
        EXPECT_EQ(second_count(copy("p%q", "l3.so"), '0'), 2);  // '%': by address, kept
    }
    {
        vt::ScopedEnv honor("VORN_HONOR_RESIDENT_FLAG", std::string(""));
        iirun::start();
        EXPECT_EQ(second_count(copy("b", "l4.so"), '0'), 1);
    }
    iirun::start();  // without the variables: never unloaded
    EXPECT_EQ(second_count(copy("c", "l5.so"), '0'), 2);
}

// ---------------------------------------------------------------------------
// RUN.
// ---------------------------------------------------------------------------

struct RunOut {
    iirun::Result r;
    uint32_t status;
};

RunOut run_cmd(iirun::Proc& P, const std::string& cmd, const std::vector<Arg>& args, uint8_t severity = 2) {
    Asm a;
    auto e = a.here();
    emit_args(a, P, args);
    iiasm::load_cnst(a, 1, cmd);
    a.emit(iiasm::RUN(L1, severity, static_cast<uint32_t>(cmd.size())));
    a.emit(END());
    P.load(a);
    RunOut o;
    o.r = P.run(a, e);
    o.status = ret_code(P);
    return o;
}

TEST_F(CallTest, RunQuotesEverySubstitutedValue) {
    vt::TempDir dir;
    const std::string out = dir.file("out");
    const std::string pwned = dir.file("pwned");
    iirun::Proc P;
    pif* before = stack_top();
    const std::string hostile = "$(touch " + pwned + ")";
    auto o = run_cmd(P, "printf '[%s]\\n' $1 $2 $3 $4 > " + out + "   ",
                     {{1, 1, bytes("a;b  "), false},
                      {1, 1, bytes("it's"), false},
                      {1, 1, bytes("say \"hi\" `id`"), false},
                      {1, 1, bytes(hostile), false}});
    EXPECT_EQ(o.r.trap, 1u);
    EXPECT_EQ(level1(o.r), TF_TRUE);
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(vt::read_file(out), "[a;b]\n[it's]\n[say \"hi\" `id`]\n[" + hostile + "]\n");
    EXPECT_FALSE(vt::file_exists(pwned));
    EXPECT_EQ(stack_top(), before);
}

TEST_F(CallTest, RunSubstitutionForms) {
    vt::TempDir dir;
    const std::string out = dir.file("out");
    const std::vector<Arg> three = {{1, 1, bytes("one"), false}, {1, 1, bytes("two"), false},
                                    {1, 1, bytes("three"), false}};
    struct Row {
        const char* name;
        std::string text;
        std::string expect;
    } rows[] = {
        {"reverse order", "echo $2 $1", "two one\n"},
        {"star after $1", "echo $1 : $*", "one : two three\n"},
        {"star alone", "echo $*", "one two three\n"},
        {"$0 disappears", "echo a$0b", "ab\n"},
        {"escaped dollar", "echo '\\$HOME-x'", "$HOME-x\n"},
        {"beyond the count", "echo [$9]", "[]\n"},
        {"dollar before a letter", "echo a$xb", "ab\n"},
        {"fill character dropped", "echo a" + std::string(1, static_cast<char>(com->fill_char)) + "b", "ab\n"},
    };
    for (const Row& row : rows) {
        iirun::Proc P;
        vt::write_file(out, "");
        auto o = run_cmd(P, row.text + " > " + out, three);
        EXPECT_EQ(level1(o.r), TF_TRUE) << row.name;
        EXPECT_EQ(vt::read_file(out), row.expect) << row.name;
    }
}

TEST_F(CallTest, RunFormatsArgumentsByElementType) {
    vt::TempDir dir;
    const std::string out = dir.file("out");
    iirun::Proc P;
    const uint8_t pos = com->pd_1[7] & 0x0F, neg = com->pd_m1[7] & 0x0F;
    auto o = run_cmd(P, "echo $1 $2 $3 $4 $5 $6 $7 > " + out,
                     {{5, 5, {0xFE}, false},                                     // -2
                      {5, 5, u32le(static_cast<uint32_t>(-70000)), false},       // -70000
                      {1, 8, {0x00, 0x12, static_cast<uint8_t>(0x30 | neg)}, false},  // -123
                      {1, 12, {0x00, 0x12, static_cast<uint8_t>(0x30 | pos), 2}, false},  // 1.23
                      {1, 12, {0x00, 0x00, static_cast<uint8_t>(0x50 | pos), 2}, false},  // 0.05
                      {1, 11, bytes("N"), false},
                      {1, 6, {1, 0, 0, 0, 2, 0, 0, 0}, false}});               // "1" "2"
    EXPECT_EQ(level1(o.r), TF_TRUE);
    EXPECT_EQ(vt::read_file(out), "-2 -70000 -123 1.23 0.05 N 12\n");
}

TEST_F(CallTest, RunExitCodeAndFailure) {
    {
        iirun::Proc P;
        auto o = run_cmd(P, "exit 3", {});
        EXPECT_EQ(level1(o.r), TF_TRUE);
        EXPECT_EQ(o.status, 3u);
        EXPECT_TRUE(P.messages().empty());
    }
    // A command beyond the host's limit cannot be run: F and "RUN FAILED"
    // by the severity.
    const std::string too_long = "echo " + std::string(1100, 'x');
    struct Row {
        uint8_t severity;
        uint32_t warnings, errors;
        const char* line;
    } rows[] = {{1, 1, 0, "WARNING - RUN FAILED"}, {2, 0, 1, "ERROR - RUN FAILED"}, {0, 0, 0, nullptr}};
    for (const Row& row : rows) {
        iirun::Proc P;
        auto o = run_cmd(P, too_long, {}, row.severity);
        EXPECT_EQ(o.r.trap, 1u) << int(row.severity);
        EXPECT_EQ(level1(o.r), TF_FALSE) << int(row.severity);
        EXPECT_EQ(get_u32(P.pdf(pdf::RUN), pdf::warnings), row.warnings) << int(row.severity);
        EXPECT_EQ(get_u32(P.pdf(pdf::RUN), pdf::errors), row.errors) << int(row.severity);
        auto msgs = P.messages();
        if (row.line == nullptr) {
            EXPECT_TRUE(msgs.empty());
        } else {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0], row.line);
        }
    }
    iirun::Proc P;
    auto o = run_cmd(P, too_long, {}, 3);
    EXPECT_EQ(o.r.trap, 3u);
    EXPECT_EQ(get_u16(P.pdf(pdf::RUN), pdf::option), OPTION_CANCEL);
}

TEST_F(CallTest, RunNewPageAfterZeroBecomesBlank) {
    iirun::Proc P;
    P.pdf(pdf::RUN)[pdf::new_page_after] = '0';
    auto o = run_cmd(P, "true", {});
    EXPECT_EQ(level1(o.r), TF_TRUE);
    EXPECT_EQ(P.pdf(pdf::RUN)[pdf::new_page_after], ' ');
}

// ---------------------------------------------------------------------------
// RECEIVE.
// ---------------------------------------------------------------------------

TEST_F(CallTest, ReceiveTakesArgumentsAndPutsFieldsBack) {
    iirun::Proc caller;
    std::vector<uint32_t> k;
    pif* before = stack_top();
    pif* proc = pass_to_next(caller, {{1, 1, bytes("ALPHA"), true}, {5, 5, u32le(99), false}}, &k);

    // The invoked process receives both at event point 1: its saved fields
    // go to the process's list.
    iirun::Proc callee;
    const uint32_t f1 = callee.area(5, "xxxxx");
    const uint32_t f2 = callee.area(4, u32le(1).data());
    Asm b;
    auto eb = b.here();
    iiasm::load_area(b, 1, f1, 5);
    b.emit(iiasm::RCV(5, 1, L1));
    iiasm::load_area(b, 1, f2, 4);
    b.emit(iiasm::RCV(4, 5, 8));
    b.emit(END());
    callee.load(b);
    auto r = callee.run(b, eb, 1);
    EXPECT_EQ(ii_tf_get(r.truth, L1), TF_TRUE);
    EXPECT_EQ(ii_tf_get(r.truth, 8), TF_TRUE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.data(f1)), 5), "ALPHA");
    EXPECT_EQ(get_u32(callee.data(f2), 0), 99u);
    EXPECT_EQ(ii_get_first_arg(), nullptr);  // both taken

    // The process ends: the by-reference field's final value goes back to
    // the caller, and both fields get their prior values.
    std::memcpy(callee.data(f1), "OMEGA", 5);
    pi_restore_saves(&callee.p->saves);
    EXPECT_EQ(callee.p->saves.first, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(caller.data(k[0])), 5), "OMEGA");
    EXPECT_EQ(get_u32(caller.data(k[1]), 0), 99u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.data(f1)), 5), "xxxxx");
    EXPECT_EQ(get_u32(callee.data(f2), 0), 1u);
    ii_pop_to(proc);
    ii_pop_args();
    EXPECT_EQ(stack_top(), before);
}

TEST_F(CallTest, ReceiveWithoutArgumentGetsTheInitialValue) {
    iirun::Proc P;
    const uint32_t f = P.area(6, "zzzzzz");
    Asm a;
    auto e = a.here();
    const uint32_t init = a.cnst("INIT  ");
    iiasm::load_area(a, 1, f, 6);
    a.emit(iiasm::RCV(6, 1, L1, init, II_REF_CNST));
    a.emit(END());
    P.load(a);
    // Event point 1: the field keeps the value until the process ends.
    auto r = P.run(a, e, 1);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(ii_tf_get(r.truth, L1), TF_FALSE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(P.data(f)), 6), "INIT  ");
    pi_restore_saves(&P.p->saves);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(P.data(f)), 6), "zzzzzz");

    // At another event point the block's end puts the field back at once.
    r = P.run(a, e, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(P.data(f)), 6), "zzzzzz");
    EXPECT_EQ(P.p->saves.first, nullptr);
}

TEST_F(CallTest, ReceiveInsideGosubIsPutBackByReturn) {
    // The GOSUB's own marker: a RECEIVE in the subroutine sees no argument
    // of the process, gets the initial value, and RETURN puts the field back.
    iirun::Proc P;
    const uint32_t f = P.area(3, "zzz");
    Asm a;
    auto e = a.here();
    auto sub = a.label();
    auto ret = a.label();
    const uint32_t init = a.cnst("456");
    a.emit(Inst(18, 12), {{4, sub}, {8, ret}});  // GOSUB
    a.bind(ret);
    a.emit(END());
    a.bind(sub);
    iiasm::load_area(a, 1, f, 3);
    a.emit(iiasm::RCV(3, 1, L1, init, II_REF_CNST));
    emit_args(a, P, {});
    iiasm::load_area(a, 1, f, 3);
    a.emit(iiasm::PASS(1, 1, 3, false));
    emit_call(a, ".atol");  // what the field holds inside the subroutine
    a.emit(Inst(30, 4));    // RETURN
    P.load(a);
    pif* before = stack_top();
    auto r = P.run(a, e, 1);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(ret_code(P), 456u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(P.data(f)), 3), "zzz");
    EXPECT_EQ(P.p->saves.first, nullptr);
    EXPECT_EQ(stack_top(), before);
}

// A passed value of another type and length: RECEIVE compiles the two
// moves between the element descriptions (an 8-character text into a
// 12-character one and back) and runs them; no fallback copy is reported.
TEST_F(CallTest, ReceiveOfAnotherTypeAndLengthConvertsBothWays) {
    iirun::Proc caller;
    const uint32_t k = caller.area(8, "ABCDEFGH");
    Asm a;
    auto ea = a.here();
    iiasm::load_area(a, 1, k, 8);
    // The element description of the passed field carries its length.
    a.emit(iiasm::PASS(1, 1, 8, true).u16(16 + 52, 8));
    a.emit(END());
    caller.load(a);
    caller.run(a, ea);
    pif* proc = ii_push_marker(0);

    iirun::Proc callee;
    const uint32_t f = callee.area(12, "............");
    Asm b;
    auto eb = b.here();
    iiasm::load_area(b, 1, f, 12);
    b.emit(iiasm::RCV(12, 2, L1).u16(12 + 52, 12));
    b.emit(END());
    callee.load(b);
    ut_dbg[0] = '\0';
    auto r = callee.run(b, eb, 1);
    EXPECT_EQ(ii_tf_get(r.truth, L1), TF_TRUE);
    EXPECT_EQ(std::string(ut_dbg).find("ii_rcv() - no conversion"), std::string::npos) << ut_dbg;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.data(f)), 12), "ABCDEFGH    ");
    std::memcpy(callee.data(f), "0123456789XY", 12);
    pi_restore_saves(&callee.p->saves);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(caller.data(k)), 8), "01234567");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.data(f)), 12), "............");
    ii_pop_to(proc);
    ii_pop_args();
}

// A receiving field of no element class cannot be converted into: the
// fallback copies the passed bytes over the shorter length and reports it.
TEST_F(CallTest, ReceiveWithoutConversionCopiesTheShorterLength) {
    iirun::Proc caller;
    std::vector<uint32_t> k;
    pif* proc = pass_to_next(caller, {{1, 1, bytes("ABCDEFGH"), true}}, &k);

    iirun::Proc callee;
    const uint32_t f = callee.area(12, "............");
    Asm b;
    auto eb = b.here();
    iiasm::load_area(b, 1, f, 12);
    b.emit(iiasm::RCV(12, 14, L1));
    b.emit(END());
    callee.load(b);
    ut_dbg[0] = '\0';
    auto r = callee.run(b, eb, 1);
    EXPECT_EQ(ii_tf_get(r.truth, L1), TF_TRUE);
    EXPECT_NE(std::string(ut_dbg).find("ii_rcv() - no conversion"), std::string::npos) << ut_dbg;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.data(f)), 8), "ABCDEFGH");
    std::memcpy(callee.data(f), "0123456789XY", 12);
    pi_restore_saves(&callee.p->saves);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(caller.data(k[0])), 8), "01234567");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(callee.data(f)), 12), "............");
    ii_pop_to(proc);
    ii_pop_args();
}

TEST_F(CallTest, CallLeavesTheStackBalanced) {
    iirun::Proc P;
    Asm a;
    auto e = a.here();
    emit_args(a, P, {{5, 5, u32le(1), false}, {5, 5, u32le(2), false}});
    emit_call(a, lib_ref("vit_record"));
    emit_args(a, P, {{5, 5, u32le(3), false}});
    emit_call(a, ".NOT_THERE");
    a.emit(END());
    P.load(a);
    pif* before = stack_top();
    auto r = P.run(a, e);
    EXPECT_EQ(r.trap, 1u);
    EXPECT_EQ(stack_top(), before);
    // Relocated once, the same code runs again the same way.
    r = P.run(a, e);
    EXPECT_EQ(stack_top(), before);
}

// ---------------------------------------------------------------------------
// INVOC and the warning and error list.
// ---------------------------------------------------------------------------

TEST_F(CallTest, InvocFailureTextsByProcessType) {
    // Invoking processes is not available yet: every invocation fails.
    struct Row {
        uint8_t ptype;
        const char* text;
    } rows[] = {{1, "MENU FAILED"},   {2, "INPUT FAILED"},      {3, "OUTPUT FAILED"},    {4, "ACTION FAILED"},
                {5, "QUERY FAILED"},  {6, "SUBROUTINE FAILED"}, {9, "INVOCATION FAILED"}};
    for (const Row& row : rows) {
        for (uint8_t severity : {1, 2}) {
            iirun::Proc P;
            Asm a;
            auto e = a.here();
            a.emit(iiasm::INVOC(L1, row.ptype, "TST", "OTHER", 0, '0', severity));
            a.emit(END());
            P.load(a);
            auto r = P.run(a, e);
            EXPECT_EQ(r.trap, 1u) << row.text;
            EXPECT_EQ(level1(r), TF_FALSE) << row.text;
            auto msgs = P.messages();
            ASSERT_EQ(msgs.size(), 1u) << row.text;
            EXPECT_EQ(msgs[0], std::string(severity == 1 ? "WARNING - " : "ERROR - ") + row.text);
            EXPECT_EQ(get_u32(P.pdf(pdf::RUN), severity == 1 ? pdf::warnings : pdf::errors), 1u);
        }
    }
    iirun::Proc P;
    Asm a;
    auto e = a.here();
    a.emit(iiasm::INVOC(L1, 4, "", "", 1, '1', 3));
    a.emit(END());
    P.load(a);
    auto r = P.run(a, e);
    EXPECT_EQ(r.trap, 3u);
    EXPECT_EQ(get_u16(P.pdf(pdf::RUN), pdf::option), OPTION_CANCEL);
    EXPECT_TRUE(P.messages().empty());
}

TEST_F(CallTest, ControlBlockHandles) {
    iirun::Proc A, B;
    const uint32_t ha = pi_pcb_handle(A.p), hb = pi_pcb_handle(B.p);
    EXPECT_NE(ha, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(pi_pcb_handle(A.p), ha);
    EXPECT_EQ(pi_pcb_of(ha), A.p);
    EXPECT_EQ(pi_pcb_of(hb), B.p);
    EXPECT_EQ(pi_pcb_handle(nullptr), 0u);
    EXPECT_EQ(pi_pcb_of(0), nullptr);
    EXPECT_EQ(pi_pcb_of(0x7FFFFFFF), nullptr);
}

TEST_F(CallTest, AddWrnErrCountsAndLines) {
    iirun::Proc P;
    add_wrn_err(P.p, "first", 1);
    add_wrn_err(P.p, "second", 2);
    add_wrn_err(P.p, "third", 7);
    add_wrn_err(P.p, (std::string(60, 'x') + "   ").c_str(), 1);
    EXPECT_EQ(get_u32(P.pdf(pdf::RUN), pdf::warnings), 2u);
    EXPECT_EQ(get_u32(P.pdf(pdf::RUN), pdf::errors), 2u);
    EXPECT_NE(P.p->msg_flags & PCB_MSG_ADDED, 0);
    // The list file keeps its records in its own key order.
    auto msgs = P.messages();
    std::sort(msgs.begin(), msgs.end());
    const std::vector<std::string> want = {"ERROR - second", "ERROR - third", "WARNING - first",
                                           "WARNING - " + std::string(60, 'x')};  // trimmed
    EXPECT_EQ(msgs, want);

    // A line beyond the file's record is cut, never overrun.
    add_wrn_err(P.p, std::string(200, 'y').c_str(), 2);
    msgs = P.messages();
    ASSERT_EQ(msgs.size(), 5u);
    bool cut = false;
    for (const std::string& m : msgs)
        if (m.substr(0, 10) == "ERROR - yy") {
            cut = true;
            EXPECT_LE(m.size(), 80u);
            EXPECT_EQ(m.find_first_not_of('y', 8), std::string::npos);
        }
    EXPECT_TRUE(cut);
}

// ---------------------------------------------------------------------------
// The instruction allocator and the field resolver of RECEIVE.
// ---------------------------------------------------------------------------

TEST_F(CallTest, InstructionAllocatorLinksRecordsWithBnb) {
    sc_cmpl_blk b;
    INIT_IN_FDB(&b.inst_fdb);
    ASSERT_EQ(FM_CREATE(&b.inst_fdb, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    b.inst = b.inst_fdb.req;
    uint32_t pos[5];
    for (int i = 0; i < 3; ++i) {
        uint8_t* at = sc_rcv_alloc(630, 630, &pos[i], &b);  // 632 with the rounding
        ASSERT_NE(at, nullptr);
        put_u16(at, 0, static_cast<uint16_t>(700 + i));
    }
    EXPECT_EQ(pos[0], ii_code_ref(0, 0));
    EXPECT_EQ(pos[1], ii_code_ref(0, 632));
    EXPECT_EQ(pos[2], ii_code_ref(0, 1264));
    // 1896 + 632 ends beyond 2016: a BNB at 1896 and the next record.
    uint8_t* at = sc_rcv_alloc(632, 0, &pos[3], &b);
    ASSERT_NE(at, nullptr);
    put_u16(at, 0, 703);
    EXPECT_EQ(pos[3], ii_code_ref(1, 0));
    ASSERT_EQ(sc_rcv_flush(&b), 1);
    // Continuing after a flush reads the record back and goes on in it.
    at = sc_rcv_alloc(8, 8, &pos[4], &b);
    ASSERT_NE(at, nullptr);
    put_u16(at, 0, 704);
    EXPECT_EQ(pos[4], ii_code_ref(1, 632));
    ASSERT_EQ(sc_rcv_flush(&b), 1);

    arb* a = b.inst;
    std::vector<uint8_t> rec(INST_REC_LEN);
    auto read = [&](uint32_t n) {
        a->rec = rec.data();
        a->rec_len = INST_REC_LEN;
        a->rec_no = n + 1;
        a->flags = AF_BY_RECNO;
        EXPECT_EQ(fm_read(a), 1) << n;
        if (a->rec != rec.data())
            std::memcpy(rec.data(), a->rec, INST_REC_LEN);
    };
    read(0);
    EXPECT_EQ(get_u16(rec.data(), 0), 700);
    EXPECT_EQ(get_u16(rec.data(), 632), 701);
    EXPECT_EQ(get_u16(rec.data(), 1264), 702);
    EXPECT_EQ(get_u16(rec.data(), 1896), 464);
    EXPECT_EQ(rec[1898], 0);
    EXPECT_EQ(get_u32(rec.data(), 1900), ii_code_ref(1, 0));
    read(1);
    EXPECT_EQ(get_u16(rec.data(), 0), 703);
    EXPECT_EQ(get_u16(rec.data(), 632), 704);
    FM_CLOSE(b.inst, 0);

    // Without a file, or for an instruction larger than a record: no room.
    sc_cmpl_blk none;
    EXPECT_EQ(sc_rcv_alloc(8, 8, &pos[0], &none), nullptr);
}

TEST_F(CallTest, FieldResolverRefusesNullArguments) {
    sc_cmpl_blk b;
    uint8_t elem[604];
    ut_dbg[0] = '\0';
    EXPECT_EQ(sc_rcv_resolve(nullptr, "F", elem, &b), 0);
    EXPECT_STREQ(ut_dbg, "Null application id");
    EXPECT_EQ(sc_rcv_resolve("TST", nullptr, elem, &b), 0);
    EXPECT_STREQ(ut_dbg, "Null field name");
    EXPECT_EQ(sc_rcv_resolve("TST", "F", nullptr, &b), 0);
    EXPECT_STREQ(ut_dbg, "Null celem pointer");
    // A module without compiled elements has no field.
    iirun::Proc P;
    b.owner = P.m;
    EXPECT_EQ(sc_rcv_resolve("TST", "FIELD                 ", elem, &b), 0);
}

TEST_F(CallTest, NamedRoutineFileHoldsEveryName) {
    arb* a = ii_ifns_req;
    ASSERT_NE(a, nullptr);
    for (const char* name : {"FM_COMMIT", "RT_PRT_BROWSE", "GET_ADDR", "ATOL", "IE_INIT", "SS_GET_USERS"}) {
        uint8_t rec[32] = {};
        std::memset(rec, ' ', 22);
        std::memcpy(rec, name, std::strlen(name));
        a->rec = rec;
        a->rec_len = 32;
        a->key_no = 0;
        a->flags = AF_EXACT;
        ASSERT_EQ(fm_read(a), 1) << name;
        const uint8_t* got = a->rec;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), 22).substr(0, std::strlen(name)), name);
        EXPECT_EQ(get_u16(got, 22), 0) << name;
        EXPECT_NE(get_u32(got, 24), 0u) << name;
        EXPECT_LT(get_u32(got, 24), 1000u) << name;  // an index, not an address
        EXPECT_EQ(get_u32(got, 28), 0u) << name;
    }
}

}  // namespace
