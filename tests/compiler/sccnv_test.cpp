// CNV BIN and CNV TEXT written as statement lines, compiled and run on the
// work fields of T26: the bytes and values the fields hold after the run,
// the truth value of a conversion that fails, and the compile errors of
// operand pairs that cannot be converted.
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

// CNV BIN or CNV TEXT: first = second, both fields of T26 unless the
// second's application is blank (a constant).
std::string cnv(const char* kw, const char* first, const char* second, const char* ap2 = "T26", const char* tf = "") {
    return line(tf, kw, {{0, "T26"}, {4, first}, {31, "="}, {34, ap2}, {38, second}});
}

std::string hex(const uint8_t* p, std::size_t n) { return iiasm::hex(std::vector<uint8_t>(p, p + n)); }
std::string text(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::string trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class CnvTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
};

// CNV BIN between a 4-byte text and numbers: the text holds the number's
// four bytes, low byte first; a constant is read as a signed whole number.
TEST_F(CnvTest, BinaryBytesBothWays) {
    struct Row {
        const char* name;
        std::string stmt;
        int32_t sbin;          // W SBIN before the run
        const char* text4;     // W TEXT4 before the run
        const char* want_txt;  // W TEXT4 after, as hex (null: not checked)
        int64_t want_bin;      // W SBIN after (INT64_MIN: not checked)
    } rows[] = {
        {"number into text", cnv("CNV BIN", "W TEXT4", "W SBIN"), 0x01020304, "    ", "04030201", INT64_MIN},
        {"text into number", cnv("CNV BIN", "W SBIN", "W TEXT4"), 0, "ABCD", nullptr, 0x44434241},
        {"constant into text", cnv("CNV BIN", "W TEXT4", "258", ""), 0, "    ", "02010000", INT64_MIN},
        {"leading sign", cnv("CNV BIN", "W TEXT4", "-12", ""), 0, "    ", "F4FFFFFF", INT64_MIN},
        {"trailing sign", cnv("CNV BIN", "W TEXT4", "12-", ""), 0, "    ", "F4FFFFFF", INT64_MIN},
        {"blanks around", cnv("CNV BIN", "W TEXT4", "  7  ", ""), 0, "    ", "07000000", INT64_MIN},
        {"text, and back", cnv("CNV BIN", "W TEXT4", "W SBIN") + cnv("CNV BIN", "W SBIN", "W TEXT4"), -5, "    ",
         "FBFFFFFF", -5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts("event 6 \"CNVB\" 1\n" + r.stmt);
        st::Compiled c("CNVB");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
        uint8_t* bin = c.field("T26", "W SBIN");
        uint8_t* txt = c.field("T26", "W TEXT4");
        ASSERT_NE(txt, nullptr);
        // W SBIN has an area only in the rows that name it.
        if (bin != nullptr)
            put_i32(bin, 0, r.sbin);
        std::memcpy(txt, r.text4, 4);
        iirun::Result res = c.run_evt(1);
        EXPECT_EQ(res.trap, 1u) << c.run.report(res);
        if (r.want_txt != nullptr) {
            EXPECT_EQ(hex(txt, 4), r.want_txt);
        }
        if (r.want_bin != INT64_MIN) {
            ASSERT_NE(bin, nullptr);
            EXPECT_EQ(get_i32(bin, 0), r.want_bin);
        }
    }
}

// The operand pairs and constants that CNV BIN refuses.
TEST_F(CnvTest, BinaryRefusals) {
    struct Row {
        const char* name;
        std::string stmt;
        uint32_t want;
    } rows[] = {
        {"a blank inside the constant", cnv("CNV BIN", "W TEXT4", "1 2", ""), 102320},
        {"no digit", cnv("CNV BIN", "W TEXT4", "-", ""), 102320},
        {"letters", cnv("CNV BIN", "W TEXT4", "12AB", ""), 102320},
        {"two signs", cnv("CNV BIN", "W TEXT4", "-12-", ""), 102320},
        {"beyond 32 bits", cnv("CNV BIN", "W TEXT4", "4294967296", ""), 200120},
        {"a text longer than 4", cnv("CNV BIN", "W SBIN", "W TEXT10"), 102250},
        {"into a text longer than 4", cnv("CNV BIN", "W TEXT10", "W SBIN"), 102250},
        {"two numbers", cnv("CNV BIN", "W SBIN", "W FIX"), 102660},
        {"two texts", cnv("CNV BIN", "W TEXT4", "W TEXT10"), 102660},
        {"a logic field", cnv("CNV BIN", "W FLAG", "W TEXT4"), 102660},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts("event 6 \"CNVE\" 1\n" + r.stmt);
        st::Compiled c("CNVE");
        EXPECT_FALSE(c.ok);
        const auto e = c.errors();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].first, r.want);
    }
}

// The largest constant still fits: 4294967295 is all four bytes set.
TEST_F(CnvTest, BinaryLargestConstant) {
    st::load_stmts("event 6 \"CNVM\" 1\n" + cnv("CNV BIN", "W TEXT4", "4294967295", ""));
    st::Compiled c("CNVM");
    ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
    uint8_t* txt = c.field("T26", "W TEXT4");
    ASSERT_NE(txt, nullptr);
    // The instruction (as compiled, before the run relocates it) carries
    // the value and the constant flag.
    const auto inst = c.inst();
    iirun::Result res = c.run_evt(1);
    EXPECT_EQ(res.trap, 1u) << c.run.report(res);
    EXPECT_EQ(hex(txt, 4), "FFFFFFFF");
    ASSERT_FALSE(inst.empty());
    const uint8_t* rec = nullptr;
    std::size_t at = 0;
    for (const auto& r : inst) {
        for (std::size_t i = 0; rec == nullptr && i + 216 <= r.size(); i += 4)
            if (get_u16(r.data(), i) == OP_CNV_BIN_A_N && r[i + 2] == 0) {
                rec = r.data();
                at = i;
            }
    }
    ASSERT_NE(rec, nullptr) << inst.size();
    EXPECT_EQ(rec[at + 204], 4) << "the text's length";
    EXPECT_EQ(rec[at + 208], 1) << "a constant";
    EXPECT_EQ(get_u32(rec, at + 212), 0xFFFFFFFFu);
}

// CNV TEXT between a text and a number, either way round: the number's
// display form under its mask into the text, the text's value into the
// number; a text that is no number leaves F.
TEST_F(CnvTest, TextAndNumber) {
    struct Row {
        const char* name;
        std::string stmt;
        const char* text10;   // W TEXT10 before the run
        const char* want_pd;  // W FIX after, as a number (null: not checked)
        const char* want_txt; // W TEXT10 after, trimmed (null: not checked)
        char truth;
    } rows[] = {
        {"text into the number", cnv("CNV TEXT", "W FIX", "W TEXT10"), "  -5.25   ", "-5.25", nullptr, 'T'},
        {"whole number", cnv("CNV TEXT", "W FIX", "W TEXT10"), "42        ", "42.00", nullptr, 'T'},
        {"no number", cnv("CNV TEXT", "W FIX", "W TEXT10"), "abc       ", nullptr, nullptr, 'F'},
        {"the number into the text, and back",
         cnv("CNV TEXT", "W FIX", "W TEXT10") + cnv("CNV TEXT", "W TEXT10", "W FIX"), "12.5      ", "12.50", "12.50",
         'T'},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts("event 6 \"CNVT\" 1\n" + r.stmt);
        st::Compiled c("CNVT");
        ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
        uint8_t* fix = c.field("T26", "W FIX");
        uint8_t* txt = c.field("T26", "W TEXT10");
        ASSERT_NE(fix, nullptr);
        ASSERT_NE(txt, nullptr);
        std::memcpy(txt, r.text10, 10);
        iirun::Result res = c.run_evt(1);
        EXPECT_EQ(res.trap, 1u) << c.run.report(res);
        EXPECT_EQ(ii_flags_str(res.truth)[0], r.truth);
        if (r.want_pd != nullptr) {
            EXPECT_EQ(iirun::pd_text(fix, 4, 2), r.want_pd);
        }
        if (r.want_txt != nullptr) {
            EXPECT_EQ(trimmed(text(txt, 10)), r.want_txt);
        }
    }
}

// A CNV TEXT needs a plain text on one side: two numbers, a constant, or a
// logic field against a number are refused.
TEST_F(CnvTest, TextRefusals) {
    struct Row {
        const char* name;
        std::string stmt;
        uint32_t want;
    } rows[] = {
        {"two numbers", cnv("CNV TEXT", "W FIX", "W SBIN"), 101120},
        {"a logic field and a number", cnv("CNV TEXT", "W FLAG", "W FIX"), 101120},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        st::load_stmts("event 6 \"CNVR\" 1\n" + r.stmt);
        st::Compiled c("CNVR");
        EXPECT_FALSE(c.ok);
        const auto e = c.errors();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].first, r.want);
    }
}

}  // namespace
