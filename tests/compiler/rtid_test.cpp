// A compiled process CALLs the identity routines of the runtime library by
// name: the PASS statements before the CALL give the argument addresses,
// the library gets the calling process's control block and answers with
// the identity of the process that invoked it; without an invoker it
// answers F and leaves the field as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "process/pi.h"
#include "runtime/rt.h"
#include "tests/compiler/stmt_fixture.h"

namespace {

using st::line;

std::string pass(const char* field) {
    return line("", "PASS", {{0, "T26"}, {4, field}, {31, "FIELD"}, {48, "SHARE?"}, {55, "Y"}});
}
std::string call(const char* name) {
    return line("", "CALL", {{4, name}, {31, "RESIDENT?"}, {41, "N"}, {44, "END?"}, {49, "N"}, {52, "FAIL"}, {57, "1"}});
}

class RtIdentity : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
};

constexpr uint32_t L1 = 10;  // truth shift of level 1

TEST_F(RtIdentity, TheInvokersIdentityReachesThePassedField) {
    struct Row {
        const char* routine;
        const char* field;
        std::size_t width;  // of the field
        std::string want;
    } rows[] = {
        {",RT_GET_AP", "W TEXT4", 4, "DEM "},
        {",RT_GET_VER", "W TEXT4", 4, "07  "},
        // A field shorter than the name takes what fits.
        {",RT_GET_PROC_NAM", "W TEXT10", 10, "ORDER ENTR"},
        {",RT_GET_PROC_TYPE", "W TEXT4", 4, std::string("\x02   ", 4)},
    };
    pcb invoker;
    std::memcpy(invoker.rec + pcb_rec::ap.off, "DEM", 3);
    std::memcpy(invoker.rec + pcb_rec::ver.off, "07", 2);
    put_text(invoker.rec, pcb_rec::name.off, pcb_rec::name.len, "ORDER ENTRY");
    invoker.rec[pcb_rec::ptype] = PT_INPUT;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.routine);
        st::load_stmts("event 6 \"ASK\" 1\n" + pass(r.field) + call(r.routine) + line("", "END"));
        for (bool with_invoker : {true, false}) {
            SCOPED_TRACE(with_invoker ? "invoked" : "no invoker");
            st::Compiled c("ASK");
            ASSERT_TRUE(c.ok) << (c.errors().empty() ? 0 : c.errors()[0].first);
            uint8_t* f = c.field("T26", r.field);
            ASSERT_NE(f, nullptr);
            std::memset(f, ' ', r.width);
            c.run.p->parent = with_invoker ? &invoker : nullptr;
            put_u32(c.run.pdf(pdf::CALL), pdf::ret_code, 99);
            iirun::Result res = c.run_evt(1);
            c.run.p->parent = nullptr;
            ASSERT_EQ(res.trap, 1u) << c.run.report(res);
            EXPECT_EQ(ii_tf_get(res.truth, L1), with_invoker ? TF_TRUE : TF_FALSE);
            EXPECT_EQ(get_u32(c.run.pdf(pdf::CALL), pdf::ret_code), with_invoker ? 1u : 0u);
            const std::string got(reinterpret_cast<const char*>(f), r.width);
            EXPECT_EQ(got, with_invoker ? r.want : std::string(r.width, ' '));
        }
    }
}

}  // namespace
