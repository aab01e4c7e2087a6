// Test program entry: the engine is started once before the tests run.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vt::engine_init();
    return RUN_ALL_TESTS();
}
