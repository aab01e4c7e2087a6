// The RT_ routines of the runtime library reached by name with CALL: every
// routine whose family is not built yet answers failure, so the caller's
// truth flag is F and its return code 0.
#include <gtest/gtest.h>

#include <string>

#include "files/macros.h"
#include "foundation/bytes.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "runtime/rt.h"
#include "tests/interp/asm_call.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"

namespace {

constexpr uint32_t L1 = 10;  // truth shift of level 1

TEST(RtCallTest, UnbuiltRoutinesAnswerFailure) {
    iirun::start();
    EXPECT_EQ(rt_not_built(), 0);
    for (const char* name : {",RT_SLCT_AP", ",RT_VERSION", ",RT_GETENV", ",RT_START_TRACE", ",RT_PRT_BROWSE",
                             ",rt_sleep"}) {
        SCOPED_TRACE(name);
        iirun::Proc P;
        put_u32(P.pdf(pdf::CALL), pdf::ret_code, 99);
        iiasm::Asm a;
        auto e = a.here();
        const std::string text = name;
        iiasm::load_cnst(a, 1, text);
        a.emit(iiasm::CALL(L1, '1', static_cast<uint32_t>(text.size())));
        a.emit(iiasm::END());
        P.load(a);
        iirun::Result r = P.run(a, e);
        EXPECT_EQ(r.trap, 1u) << P.report(r);
        EXPECT_EQ(ii_tf_get(r.truth, L1), TF_FALSE);
        EXPECT_EQ(get_u32(P.pdf(pdf::CALL), pdf::ret_code), 0u);
    }
}

}  // namespace
