// Test program entry: the engine is started once before the tests run.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// A test suite whose SetUpTestSuite failed runs none of its tests: the test
// framework marks each of them skipped, and CTest, which runs one test a
// time and counts "[  SKIPPED ]" as a skip whatever the exit code, would
// report them as skipped and the run as passed.  Each such test fails
// instead, naming the set-up that failed.  A test that skips itself
// (GTEST_SKIP) is still a skip.
class FailedSuiteSetUp : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite != nullptr && suite->ad_hoc_test_result().Failed())
            ADD_FAILURE_AT(info.file(), info.line())
                << "not run: the set-up of test suite " << info.test_suite_name() << " failed (see above)";
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FailedSuiteSetUp);
    vt::engine_init();
    return RUN_ALL_TESTS();
}
