// COPY, VERIFY, PRINT, TRAP, the statement stamp and the statement
// listing: statements written as lines, compiled into a runner's module and
// run there (the Subroutines that COPY names are PROCESS records of T26 and
// statements of their own event points); the listing of a fixture
// Subroutine compared with its golden file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/sc.h"
#include "interp/iiops.h"
#include "tests/compiler/stmt_fixture.h"
#include "tests/interp/iiasm.h"
#include "values/pd.h"

namespace {

using st::line;

// Every Subroutine of T26 that the tests name (the chain C1 ... C52 for
// the nesting limit).
const std::vector<std::string>& subroutines() {
    static std::vector<std::string> n = [] {
        std::vector<std::string> v = {"ADD5", "IFADD", "SELF", "EMPTY", "LISTED"};
        for (int i = 1; i <= 52; ++i)
            v.push_back("C" + std::to_string(i));
        return v;
    }();
    return n;
}

std::string compute(const char* target, const char* op, const char* cnst, const char* tf = "") {
    return line(tf, "COMPUTE", {{0, "T26"}, {4, target}, {31, op}, {38, cnst}});
}
std::string if_const(const char* field, const char* rel, const char* cnst, const char* tf = "") {
    return line(tf, "IF", {{0, "T26"}, {4, field}, {31, rel}, {38, cnst}});
}
std::string copy(const char* ap, const char* name, const char* tf = "") {
    return line(tf, "COPY", {{0, ap}, {4, name}});
}
std::string event(const char* name, int evt = 1) {
    return "event 6 \"" + std::string(name) + "\" " + std::to_string(evt) + "\n";
}

// The statements of the copied Subroutines.
std::string library() {
    std::string s = event("ADD5") + compute("W SBIN", "+", "5") + event("IFADD") + if_const("W SBIN", "GT", "3") +
                    compute("W SBIN", "+", "100", "T") + event("SELF") + copy("T26", "SELF");
    return s;
}

// The instructions of a record, each cut to its length.
std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& rec) {
    std::vector<std::vector<uint8_t>> out;
    for (std::size_t at = 0; at + 4 <= rec.size();) {
        const auto op = static_cast<ii_op>(get_u16(rec.data(), at));
        std::size_t len = ii_op_len(op);
        if (op == OP_TRAP)
            len = 4;
        if (op == 0 || len == 0 || at + len > rec.size())
            break;
        out.emplace_back(rec.begin() + static_cast<std::ptrdiff_t>(at),
                         rec.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += (len + 3) & ~std::size_t{3};
    }
    return out;
}
std::vector<uint16_t> opcodes(const std::vector<std::vector<uint8_t>>& inst) {
    std::vector<uint16_t> out;
    for (const auto& i : inst)
        out.push_back(get_u16(i.data(), 0));
    return out;
}

class MiscTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
        st::load_subroutines(subroutines());
    }
};

// A COPY runs the Subroutine's statements in place, under the COPY's own
// condition: the copied IF decides a level below it.
TEST_F(MiscTest, CopyRunsTheSubroutineUnderItsCondition) {
    struct Row {
        const char* name;
        std::string stmts;
        int32_t sbin, ubin;
        int32_t want;
    } rows[] = {
        {"plain copy, then the event point goes on", copy("T26", "ADD5") + compute("W SBIN", "*", "2"), 1, 0, 12},
        {"copy twice", copy("T26", "ADD5") + copy("T26", "ADD5"), 0, 0, 10},
        {"under T, taken", if_const("W UBIN", "EQ", "1") + copy("T26", "ADD5", "T"), 1, 1, 6},
        {"under T, passed over", if_const("W UBIN", "EQ", "1") + copy("T26", "ADD5", "T"), 1, 0, 1},
        {"under F, then a plain statement",
         if_const("W UBIN", "EQ", "1") + copy("T26", "ADD5", "F") + compute("W SBIN", "+", "1000"), 1, 0, 1006},
        {"the body's own IF a level below, both true",
         if_const("W UBIN", "EQ", "1") + copy("T26", "IFADD", "T"), 5, 1, 105},
        {"the body's own IF false", if_const("W UBIN", "EQ", "1") + copy("T26", "IFADD", "T"), 2, 1, 2},
        {"the COPY passed over, the body's IF would be true",
         if_const("W UBIN", "EQ", "1") + copy("T26", "IFADD", "T"), 5, 0, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts(library() + event("CPY") + r.stmts);
        st::Compiled c("CPY");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first) << " at " << (c.errors().empty() ? 0 : c.errors()[0].second);
        uint8_t* sbin = c.field("T26", "W SBIN");
        ASSERT_NE(sbin, nullptr);
        put_i32(sbin, 0, r.sbin);
        if (uint8_t* ubin = c.field("T26", "W UBIN"); ubin != nullptr)
            put_u16(ubin, 0, static_cast<uint16_t>(r.ubin));
        iirun::Result res = c.run_evt(1);
        EXPECT_EQ(res.trap, 1u) << c.run.report(res);
        EXPECT_EQ(get_i32(sbin, 0), r.want);
    }
}

// A GOSUB to a label that the event point does not define runs the
// Subroutine of that name through the subroutine the compiler generates
// for it, and the event point goes on after the GOSUB.
TEST_F(MiscTest, GosubToAnUndefinedLabelRunsTheSubroutineOfThatName) {
    st::load_stmts(library() + event("GSB") + line("", "GOSUB", {{0, "T26"}, {4, "ADD5"}}) +
                   compute("W SBIN", "*", "2") + line("", "GOSUB", {{0, "T26"}, {4, "ADD5"}}));
    st::Compiled c("GSB");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    uint8_t* sbin = c.field("T26", "W SBIN");
    ASSERT_NE(sbin, nullptr);
    put_i32(sbin, 0, 1);
    iirun::Result res = c.run_evt(1);
    EXPECT_EQ(res.trap, 1u) << c.run.report(res);
    EXPECT_EQ(get_i32(sbin, 0), 17);  // (1 + 5) * 2 + 5
}

// COPY and END_COPY enclose the copied code; COPY names the position after
// END_COPY.  A Subroutine without statements, and an application that does
// not exist, give COPY directly followed by END_COPY.
TEST_F(MiscTest, CopyInstructions) {
    struct Row {
        const char* name;
        std::string stmts;
        bool body;
    } rows[] = {
        {"with a body", copy("T26", "ADD5"), true},
        {"a Subroutine without statements", copy("T26", "EMPTY"), false},
        {"an application that does not exist", copy("ZZZ", "ADD5"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts(library() + event("CPYI") + r.stmts);
        st::Compiled c("CPYI");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first) << " at " << (c.errors().empty() ? 0 : c.errors()[0].second);
        const auto recs = c.inst();
        ASSERT_EQ(recs.size(), 1u);
        const auto inst = split(recs[0]);
        const auto ops = opcodes(inst);
        ASSERT_GE(ops.size(), 3u);
        EXPECT_EQ(ops[0], OP_COPY);
        EXPECT_EQ(inst[0][8], 6);
        std::size_t end = 1;
        while (end < ops.size() && ops[end] != OP_END_COPY)
            ++end;
        ASSERT_LT(end, ops.size());
        EXPECT_EQ(end > 1, r.body);
        // The position after END_COPY: record 0, its offset.
        std::size_t ofs = 0;
        for (std::size_t i = 0; i <= end; ++i)
            ofs += (inst[i].size() + 3) & ~std::size_t{3};
        EXPECT_EQ(get_u32(inst[0].data(), 4), ii_code_ref(0, static_cast<uint16_t>(ofs)));
        // The copied Subroutine is a CLIB record with its change stamp.
        if (r.body) {
            arb* clib = c.run.m->sub[EMS_CLIB];
            ASSERT_NE(clib, nullptr);
            uint8_t rec[48] = {};
            std::memcpy(rec, "T26", 3);
            put_text(rec, 3, 30, "ADD5");
            PROTO_FULL(clib, 1, rec);
            clib->rec_len = sizeof rec;
            clib->flags = AF_EXACT;
            ASSERT_EQ(fm_read(clib), 1);
            clib->rec = nullptr;
            EXPECT_EQ(get_u32(rec, 40), 7u);
            EXPECT_EQ(get_u32(rec, 44), 9u);
        }
    }
}

// A Subroutine that copies itself: the inner COPY is refused (101180)
// because the outer one is being expanded.
TEST_F(MiscTest, CopyOfItselfFails) {
    st::load_stmts(library());
    st::Compiled c("SELF");
    EXPECT_FALSE(c.ok);
    const auto e = c.errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, 101180u);
}

// Fifty COPY expansions may be open at once; the fifty-first is refused.
TEST_F(MiscTest, CopyNestingStopsAtFifty) {
    struct Row {
        int chain;  // C1 copies C2 ... copies C<chain>, which adds 1
        bool ok;
    } rows[] = {{51, true}, {52, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.chain);
        std::string s;
        for (int i = 1; i < r.chain; ++i)
            s += event(("C" + std::to_string(i)).c_str()) + copy("T26", ("C" + std::to_string(i + 1)).c_str());
        s += event(("C" + std::to_string(r.chain)).c_str()) + compute("W SBIN", "+", "1");
        st::load_stmts(s);
        st::Compiled c("C1");
        EXPECT_EQ(c.ok, r.ok);
        const auto e = c.errors();
        if (r.ok) {
            EXPECT_TRUE(e.empty());
            uint8_t* sbin = c.field("T26", "W SBIN");
            ASSERT_NE(sbin, nullptr);
            put_i32(sbin, 0, 0);
            iirun::Result res = c.run_evt(1);
            EXPECT_EQ(res.trap, 1u) << c.run.report(res);
            EXPECT_EQ(get_i32(sbin, 0), 1);
        } else {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].first, 101180u);
        }
    }
}

std::string verify(const char* field, const char* area = "FIELD", const char* option = "0") {
    return line("", "VERIFY", {{0, "T26"}, {4, field}, {31, "TYPE"}, {36, area}, {50, "FAIL"}, {56, option}});
}

// VERIFY of a field whose element has no ranges: only VFY, its range byte
// 0; the field's contents decide.
TEST_F(MiscTest, VerifyWithoutRanges) {
    struct Row {
        const char* name;
        std::vector<uint8_t> fix;  // W FIX before the run
        char truth;
    } rows[] = {
        {"valid packed", {0x00, 0x01, 0x25, 0x0C}, 'T'},
        {"a bad digit", {0x00, 0x0A, 0x25, 0x0C}, 'F'},
        {"no sign", {0x00, 0x01, 0x25, 0x01}, 'F'},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts(event("VFY") + verify("W FIX"));
        st::Compiled c("VFY");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first) << " at " << (c.errors().empty() ? 0 : c.errors()[0].second);
        const auto recs = c.inst();
        ASSERT_EQ(recs.size(), 1u);
        const auto inst = split(recs[0]);
        const auto ops = opcodes(inst);
        std::size_t at = 0;
        while (at < ops.size() && ops[at] != OP_VFY)
            ++at;
        ASSERT_LT(at, ops.size());
        EXPECT_EQ(at, 1u) << "only the field's address before it";
        EXPECT_EQ(inst[at][43], 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(inst[at].data()) + 44), "W FIX");
        uint8_t* fix = c.field("T26", "W FIX");
        ASSERT_NE(fix, nullptr);
        std::memcpy(fix, r.fix.data(), r.fix.size());
        iirun::Result res = c.run_evt(1);
        EXPECT_EQ(res.trap, 1u) << c.run.report(res);
        EXPECT_EQ(ii_flags_str(res.truth)[0], r.truth);
    }
}

// PRINT prints only in a frame's print event point; elsewhere it is a NOP.
// TRAP is one instruction of 4 bytes.
TEST_F(MiscTest, PrintAndTrap) {
    st::load_stmts(event("PRT") + line("", "PRINT", {{0, "T26"}, {4, "W TEXT10"}, {31, "AT"}, {34, "001"},
                                                     {38, "ROWS"}, {43, "001"}, {47, "COLUMNS"}, {55, "010"}}) +
                   line("", "TRAP"));
    st::Compiled c("PRT");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    const auto recs = c.inst();
    ASSERT_EQ(recs.size(), 1u);
    const auto ops = opcodes(split(recs[0]));
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], OP_NOP);
    EXPECT_EQ(ops[1], OP_TRAP);
}

// The stamp of a process: three codes of its compile stamp with the flag's
// digits between them; the same stamp and flag give the same text, a
// changed stamp other codes.
TEST_F(MiscTest, StatementStamp) {
    char s1[51] = {}, s2[51] = {}, s3[51] = {};
    ASSERT_EQ(sc_proc_stamp(s1, 0xA5, "T26", "01", PT_SUBROUTINE, "ADD5                          "), 1);
    ASSERT_EQ(sc_proc_stamp(s2, 0xA5, "T26", "01", PT_SUBROUTINE, "ADD5                          "), 1);
    EXPECT_EQ(std::string(s1), std::string(s2));
    EXPECT_EQ(s1[16], 'A');
    EXPECT_EQ(s1[33], '5');
    const std::string a(s1, 16), b(s1 + 17, 16), c(s1 + 34, 16);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(sc_proc_stamp(s3, 0xA5, "T26", "01", PT_SUBROUTINE, "NO SUCH PROCESS               "), 0);
    char x[17] = {}, y[17] = {};
    sc_scramble_stamp(739248, 100, 0x5A, x);
    sc_scramble_stamp(739248, 101, 0x5A, y);
    EXPECT_NE(std::string(x), std::string(y));
    sc_scramble_stamp(739248, 100, 0x5A, y);
    EXPECT_EQ(std::string(x), std::string(y));
}

// The statements of LISTED's event point 1 as the listing routine writes
// them: one 80-character line each, as the statement editor shows them.
TEST_F(MiscTest, StatementListingIsTheGoldenFile) {
    const std::string stmts = line("", "*", {{0, "THE LISTED SUBROUTINE"}}) + if_const("W SBIN", "GT", "3") +
                              compute("W SBIN", "+", "100", "T") +
                              line("F", "CNV BIN", {{0, "T26"}, {4, "W TEXT4"}, {31, "="}, {38, "-12"}}) +
                              copy("T26", "ADD5") + verify("W FIX") + line("", "TRAP") +
                              line("", "CNV TEXT", {{0, "T26"}, {4, "W TEXT10"}, {31, "="}, {34, "T26"}, {38, "W FIX"}});
    st::load_stmts(event("LISTED") + stmts + event("LISTED", 6) + line("", "EXIT"));
    fdb f;
    INIT_IN_FDB(&f);
    f.rec_len = 80;
    f.scope = 0;
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    uint8_t key[stmt_list_key::size];
    std::memset(key, 0, sizeof key);
    std::memcpy(key + stmt_list_key::ap.off, "T26", 3);
    std::memcpy(key + stmt_list_key::ver.off, "01", 2);
    put_text(key, stmt_list_key::owner.off, stmt_list_key::owner.len, "LISTED");
    key[stmt_list_key::owner_type] = PT_SUBROUTINE;
    key[stmt_list_key::evt] = 1;
    EXPECT_EQ(SC_STMT_LIST(nullptr, key, f.req), 1);
    EXPECT_EQ(key[stmt_list_key::result], 1);
    std::string got;
    for (const auto& r : st::records(f.req, 80)) {
        std::string l(reinterpret_cast<const char*>(r.data()), 80);
        l.erase(l.find_last_not_of(' ') + 1);
        got += l + "\n";
    }
    fm__close(f.req);
    EXPECT_EQ(got, vt::read_file(vt::source_path("tests/golden/stmt_list.txt")));
    // The lines are the statements as written.
    EXPECT_EQ(got, stmts);

    // No statement file: result 0.
    std::memcpy(key + stmt_list_key::ap.off, "ZZZ", 3);
    EXPECT_EQ(SC_STMT_LIST(nullptr, key, nullptr), 0);
    EXPECT_EQ(key[stmt_list_key::result], 0);
}

}  // namespace

// VERIFY of fields whose element has range tests, in an application of
// its own (V27): W RNG of a plain domain with the field's two ranges (GE
// 10, LE 20); W DRNG of a domain with its own range (GT 0) and the field's
// (LT 50).  The tests are compiled in front of VFY as IF, AND and a final
// OR that lets a blank (null) value pass.
#include "tests/compiler/proc_run.h"

namespace {

std::string v27_field(const char* name, const char* base, const std::string& ranges) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n" + ranges +
           "dom_class 0\nlabel \"" + name + " label\"\n";
}

class VerifyRun : public prun::ProcRun {
protected:
    VerifyRun() : ProcRun("V27", " SCVFYTEST  ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        static bool loaded = false;
        if (!loaded) {
            const std::string vfy_rng = line("", "VERIFY", {{0, "V27"}, {4, "W RNG"}, {31, "TYPE"}, {36, "FIELD"},
                                                            {50, "FAIL"}, {56, "0"}});
            const std::string vfy_drng = line("", "VERIFY", {{0, "V27"}, {4, "W DRNG"}, {31, "TYPE"},
                                                             {36, "FIELD"}, {50, "FAIL"}, {56, "0"}});
            prun::load_texts({
                {"APPL.rec", "file APPL\nrecord\nap V27\nver 01\nname \"Verify test\"\ndisp1_num1 255\n"
                             "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                             "created_hund 1\ncopy_day 740000\ncopy_hund 1\n"},
                {"DOMAIN.rec", "file DOMAIN V27 01\n" +
                                   st::domain("PLAIN", 1, 1, "mask1 \"-9999\"\n") +
                                   std::string("record\nclass 0\nname \"POSITIVE\"\ntype 1\nformat 1\n"
                                               "mask1 \"-9999\"\nstamp_day 4294967295\nstamp_hund 4294967295\n"
                                               "range_op1 3\nrange1 \"0\"\nrange_op2 255\n")},
                {"FIELD.rec", "file FIELD V27 01\n" +
                                  v27_field("W RNG", "PLAIN",
                                            "range_op1 2\nrange1 \"10\"\nrange_op2 4\nrange2 \"20\"\n") +
                                  v27_field("W DRNG", "POSITIVE", "range_op1 5\nrange1 \"50\"\nrange_op2 255\n")},
                {"RECORD.rec", "file RECORD V27 01\n"},
                {"STMT.stmt", "application V27 01\nevent 6 \"RNG\" 1\n" + vfy_rng + "event 6 \"DRNG\" 1\n" +
                                  vfy_drng},
            });
            loaded = !HasFatalFailure();
        }
        ProcRun::SetUp();
    }
    void check(const char* proc, const char* field, const std::vector<std::pair<int16_t, char>>& values);
};

// Each process compiled into a runner of its own, then run once per value.
void VerifyRun::check(const char* proc, const char* field, const std::vector<std::pair<int16_t, char>>& values) {
    ASSERT_TRUE(compile(proc)) << (errors().empty() ? "" : errors()[0]);
    const auto recs = inst();
    ASSERT_EQ(recs.size(), 1u);
    const auto all = split(recs[0]);
    const auto ops = opcodes(all);
    std::size_t at = 0;
    while (at < ops.size() && ops[at] != OP_VFY)
        ++at;
    ASSERT_LT(at, ops.size());
    EXPECT_GT(at, 3u) << "the range tests come first";
    EXPECT_EQ(all[at][43], 1) << "range tests compiled";
    for (const auto& [value, truth] : values) {
        SCOPED_TRACE(value);
        std::vector<uint8_t> v(2);
        put_u16(v.data(), 0, static_cast<uint16_t>(value));
        preset(field, v);
        const iirun::Result res = run();
        EXPECT_EQ(res.trap, 1u) << run_.report(res);
        EXPECT_EQ(ii_flags_str(res.truth)[0], truth);
    }
}

TEST_F(VerifyRun, RangesOfTheField) {
    check("RNG", "W RNG", {{15, 'T'}, {10, 'T'}, {20, 'T'}, {9, 'F'}, {21, 'F'}, {0, 'T'}});
}

TEST_F(VerifyRun, RangesOfTheDomainAndTheField) {
    check("DRNG", "W DRNG", {{25, 'T'}, {49, 'T'}, {50, 'F'}, {60, 'F'}, {-5, 'F'}, {0, 'T'}});
}

}  // namespace
