// Process invocation: the invocation template.
#include <gtest/gtest.h>

#include <cstdint>

#include "process/pi.h"
#include "tests/support/test_support.h"

namespace {

// The template byte by byte, as runs of one value.
TEST(InvocationTemplate, EveryByteOfTheTemplate) {
    vt::engine_init();
    pi_init();
    struct Run {
        const char* what;
        std::size_t from, to;  // inclusive
        uint8_t value;
    } runs[] = {
        {"application", 0, 2, ' '},     {"version", 3, 4, '0'},          {"process type", 5, 5, 1},
        {"process name", 6, 35, ' '},   {"invocation type", 36, 36, 2},  {"runner variant", 37, 37, 0},
        {"start mode", 38, 38, 1},      {"cancel option", 39, 39, 1},    {"40-41", 40, 41, 0},
        {"mode text", 42, 45, ' '},     {"surfaces and parent", 46, 63, 0}, {"64", 64, 64, 255},
        {"key number", 65, 65, 255},    {"selecting process", 66, 98, ' '}, {"99-124", 99, 124, 0},
        {"125-127", 125, 127, ' '},     {"status and the rest", 128, 143, 0},
    };
    std::size_t next = 0;
    for (const Run& r : runs) {
        ASSERT_EQ(r.from, next) << r.what << ": the runs cover the template in order";
        for (std::size_t i = r.from; i <= r.to; ++i)
            EXPECT_EQ(pi_invoc[i], r.value) << r.what << " at " << i;
        next = r.to + 1;
    }
    EXPECT_EQ(next, std::size_t{INVOC_SIZE});
}

}  // namespace
