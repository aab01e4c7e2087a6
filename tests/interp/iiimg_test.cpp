// The message instructions: MESSAGE, WARNING and ERROR texts, from a
// constant (MSG_CNST) or from the field operand register 1 addresses
// (MSG_TMP), reach the process's message list; WARNING and ERROR count in
// the predefined fields and in the request, with the label of the common
// area before the text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iirun.h"

namespace {

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

Inst MSG(uint16_t opcode, uint32_t text, uint16_t len, uint32_t kind) {
    return Inst(opcode, 16).u32(msg_op::text, text).u16(msg_op::len, len).u32(msg_op::kind, kind);
}

class MsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        iirun::start();
        iirun::select_messages();
    }
};

TEST_F(MsgTest, EachKindReachesTheListAndCountsAsItShould) {
    const std::string text = "CUST CODE does not match existing CUSTOMER CODE";
    const struct {
        const char* name;
        uint32_t kind;
        bool from_field;
        uint32_t warnings, errors;
        std::string line;
    } rows[] = {
        {"warning", msg_op::WARNING, false, 1, 0, "WARNING - " + text},
        {"error", msg_op::ERROR, false, 0, 1, "ERROR - " + text},
        {"message", msg_op::MESSAGE, false, 0, 0, text},
        {"warning from a field", msg_op::WARNING, true, 1, 0, "WARNING - " + text},
        {"message from a field", msg_op::MESSAGE, true, 0, 0, text},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        iirun::Proc pr;
        Asm a;
        Label start = a.here();
        if (row.from_field) {
            iiasm::load_cnst(a, 1, text);
            a.emit(MSG(OP_MSG_TMP, 0, static_cast<uint16_t>(text.size()), row.kind));
        } else {
            a.emit(MSG(OP_MSG_CNST, a.cnst(text), static_cast<uint16_t>(text.size()), row.kind));
        }
        a.emit(iiasm::END());
        pr.load(a);
        const iirun::Result r = pr.run(a, start);
        EXPECT_EQ(r.trap, 1u);
        EXPECT_EQ(get_u32(pr.pdf(pdf::RUN), pdf::warnings), row.warnings);
        EXPECT_EQ(get_u32(pr.pdf(pdf::RUN), pdf::errors), row.errors);
        EXPECT_EQ(r.warnings, row.warnings);
        EXPECT_EQ(r.errors, row.errors);
        EXPECT_EQ(pr.messages(), std::vector<std::string>{row.line});
    }
}

// Two warnings count two; a process of the unattended runner variant
// records nothing.
TEST_F(MsgTest, WarningsAddUpAndTheUnattendedVariantRecordsNothing) {
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended);
        iirun::Proc pr;
        pr.p->rec[pcb_rec::runner] = unattended ? 1 : 0;
        Asm a;
        Label start = a.here();
        const uint32_t c = a.cnst(std::string("A"));
        a.emit(MSG(OP_MSG_CNST, c, 1, msg_op::WARNING));
        a.emit(MSG(OP_MSG_CNST, c, 1, msg_op::WARNING));
        a.emit(iiasm::END());
        pr.load(a);
        const iirun::Result r = pr.run(a, start);
        EXPECT_EQ(r.trap, 1u);
        EXPECT_EQ(get_u32(pr.pdf(pdf::RUN), pdf::warnings), unattended ? 0u : 2u);
        EXPECT_EQ(pr.messages().size(), unattended ? 0u : 2u);
    }
}

// A text longer than what holds it ends the run with the instruction error
// before anything of it is read: the constant of MSG_CNST (refused by its
// relocation), the memory register 1 points into for MSG_TMP.
TEST_F(MsgTest, ATextLongerThanItsConstantOrFieldEndsTheRun) {
    for (const bool from_field : {false, true}) {
        SCOPED_TRACE(from_field ? "MSG_TMP" : "MSG_CNST");
        iirun::Proc pr;
        Asm a;
        Label start = a.here();
        const std::string text = "SHORT";
        if (from_field) {
            iiasm::load_cnst(a, 1, text);
            a.emit(MSG(OP_MSG_TMP, 0, 600, msg_op::MESSAGE));
        } else {
            a.emit(MSG(OP_MSG_CNST, a.cnst(text), 600, msg_op::MESSAGE));
        }
        a.emit(iiasm::END());
        pr.load(a);
        const iirun::Result r = pr.run(a, start);
        EXPECT_EQ(r.trap, II_ST_OVERFLOW);
        EXPECT_TRUE(pr.messages().empty());
    }
}

}  // namespace
