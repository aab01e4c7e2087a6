// The message statements MESSAGE, WARNING and ERROR: written as lines,
// compiled into a runner's module and run there.  Each is one message
// instruction with its text as a constant (an all-blank text is one blank
// of the common area); a text that begins with "TEMP" names a field of
// "0LA", and one that does not compile gives no instruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/sc.h"
#include "interp/iiops.h"
#include "tests/compiler/stmt_fixture.h"
#include "tests/interp/iiasm.h"

namespace {

using st::line;

std::string event(const std::string& name) { return "event 6 \"" + name + "\" 1\n"; }

// The instructions of a record, each cut to its length.
std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& rec) {
    std::vector<std::vector<uint8_t>> out;
    for (std::size_t at = 0; at + 4 <= rec.size();) {
        const auto op = static_cast<ii_op>(get_u16(rec.data(), at));
        const std::size_t len = op == OP_TRAP ? 4 : ii_op_len(op);
        if (op == 0 || len == 0 || at + len > rec.size())
            break;
        out.emplace_back(rec.begin() + static_cast<std::ptrdiff_t>(at),
                         rec.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += (len + 3) & ~std::size_t{3};
    }
    return out;
}

class ImgTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        iirun::select_messages();
        st::load_dict();
    }
};

TEST_F(ImgTest, MessageStatementsCompileIntoOneMessageInstruction) {
    const std::string text = "ITEM CODE does not match existing CODE";
    const struct {
        const char* name;
        const char* keyword;
        std::string text;
        uint32_t kind;
        uint32_t warnings, errors;
        std::string line;
    } rows[] = {
        {"warning", "WARNING", text, 1, 1, 0, "WARNING - " + text},
        {"error", "ERROR", text, 2, 0, 1, "ERROR - " + text},
        {"message", "MESSAGE", text, 0, 0, 0, text},
        {"a warning of 64 characters", "WARNING", std::string(64, 'W'), 1, 1, 0, "WARNING - " + std::string(64, 'W')},
        {"an all-blank message", "MESSAGE", "", 0, 0, 0, " "},
    };
    int serial = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = "MSG" + std::to_string(++serial);
        st::load_stmts(event(name) + line("", r.keyword, {{0, r.text}}));
        st::Compiled c(name.c_str());
        ASSERT_TRUE(c.ok);
        const auto recs = c.inst();
        ASSERT_EQ(recs.size(), 1u);
        std::vector<std::vector<uint8_t>> msgs;
        for (const auto& i : split(recs[0]))
            if (get_u16(i.data(), 0) == OP_MSG_CNST || get_u16(i.data(), 0) == OP_MSG_TMP)
                msgs.push_back(i);
        ASSERT_EQ(msgs.size(), 1u);
        const auto& m = msgs[0];
        EXPECT_EQ(get_u16(m.data(), 0), OP_MSG_CNST);
        EXPECT_EQ(get_u32(m.data(), msg_op::kind), r.kind);
        EXPECT_EQ(get_u16(m.data(), msg_op::len), r.text.empty() ? 1u : r.text.size());
        // A blank text is the common area's blank, not a constant of the
        // module.
        EXPECT_EQ(get_u32(m.data(), msg_op::text) >= II_CNST_COM, r.text.empty());

        const iirun::Result res = c.run_evt(1);
        EXPECT_EQ(res.trap, 1u);
        EXPECT_EQ(get_u32(c.run.pdf(pdf::RUN), pdf::warnings), r.warnings);
        EXPECT_EQ(get_u32(c.run.pdf(pdf::RUN), pdf::errors), r.errors);
        EXPECT_EQ(c.run.messages(), std::vector<std::string>{r.line});
    }
}

// A "TEMP" text names a field of "0LA"; when there is no such field the
// statement compiles to nothing and the compile goes on.
TEST_F(ImgTest, ATempTextWithoutItsFieldGivesNoInstruction) {
    st::load_stmts(event("MSGTEMP") + line("", "WARNING", {{0, "TEMP NOT A FIELD"}}));
    st::Compiled c("MSGTEMP");
    ASSERT_TRUE(c.ok);
    for (const auto& rec : c.inst())
        for (const auto& i : split(rec)) {
            EXPECT_NE(get_u16(i.data(), 0), OP_MSG_TMP);
            EXPECT_NE(get_u16(i.data(), 0), OP_MSG_CNST);
        }
}

}  // namespace
