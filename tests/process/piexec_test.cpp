// Process invocation: the invocation template.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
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

// A run works on its own copy: the end status lands in the copy, and the
// template stays as it was for the next caller.  pi_init fills the template
// afresh, whatever a caller wrote into it.
TEST(InvocationTemplate, CopiesAreRunTheTemplateStays) {
    vt::engine_init();
    pi_init();
    uint8_t before[INVOC_SIZE];
    std::memcpy(before, pi_invoc, INVOC_SIZE);

    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    std::memcpy(inv + invoc_rec::ap, "ABC", 3);
    std::memcpy(inv + invoc_rec::ver, "01", 2);
    inv[invoc_rec::ptype] = PT_SUBROUTINE;
    put_text(inv, invoc_rec::name, 30, "SOME PROCESS");
    pi_exec(inv);
    // Resolved (to the system menu: no database, no USER record), but no
    // module can be had yet.
    EXPECT_EQ(get_u32(inv, invoc_rec::status), uint32_t{TRAP_CANCEL});
    EXPECT_EQ(std::memcmp(pi_invoc, before, INVOC_SIZE), 0);

    std::memset(pi_invoc, 0x5A, INVOC_SIZE);
    pi_init();
    EXPECT_EQ(std::memcmp(pi_invoc, before, INVOC_SIZE), 0);
    vt::engine_init();
    pi_init();
}

}  // namespace
