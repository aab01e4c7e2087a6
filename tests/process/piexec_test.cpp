// The invocation template and the invocation records made from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "tests/support/test_support.h"

namespace {

std::string text(const uint8_t* p, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p) + off, n);
}

class Template : public testing::Test {
protected:
    void SetUp() override {
        vt::engine_init();
        pi_init();
    }
    void TearDown() override {
        vt::engine_init();
        pi_init();
    }
};

// Every invocation record starts as a copy of the template: no application
// (blanks) of version "00", a Menu process without a name, started
// detached and normally, with no window surfaces or parent to take over
// and an end status of 0.
TEST_F(Template, FieldsEveryInvocationStartsFrom) {
    const uint8_t* t = pi_invoc;
    EXPECT_EQ(text(t, invoc_rec::ap, 3), "   ");
    EXPECT_EQ(text(t, invoc_rec::ver, 2), "00");
    EXPECT_EQ(t[invoc_rec::ptype], PT_MENU);
    EXPECT_EQ(text(t, invoc_rec::name, 30), std::string(30, ' '));
    EXPECT_EQ(t[invoc_rec::inv_type], 2);
    EXPECT_EQ(t[invoc_rec::start_mode], 1);
    EXPECT_EQ(get_u32(t, invoc_rec::srf1), 0u);
    EXPECT_EQ(get_u32(t, invoc_rec::srf2), 0u);
    EXPECT_EQ(get_u32(t, invoc_rec::parent), 0u);
    EXPECT_EQ(get_u32(t, invoc_rec::status), 0u);
    static_assert(invoc_rec::size == 144);
}

// A run works on its own copy: the end status lands in the copy, and the
// template stays as it was for the next caller.  pi_init fills the template
// afresh, whatever a caller wrote into it.
TEST_F(Template, CopiesAreRunTheTemplateStays) {
    uint8_t before[INVOC_SIZE];
    std::memcpy(before, pi_invoc, INVOC_SIZE);

    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    std::memcpy(inv + invoc_rec::ap, "ABC", 3);
    std::memcpy(inv + invoc_rec::ver, "01", 2);
    inv[invoc_rec::ptype] = PT_SUBROUTINE;
    put_text(inv, invoc_rec::name, 30, "SOME PROCESS");
    pi_exec(inv);
    EXPECT_EQ(get_u32(inv, invoc_rec::status), uint32_t{TRAP_UNRESOLVED});  // no executable modules yet
    EXPECT_EQ(std::memcmp(pi_invoc, before, INVOC_SIZE), 0);

    std::memset(pi_invoc, 0x5A, INVOC_SIZE);
    pi_init();
    EXPECT_EQ(std::memcmp(pi_invoc, before, INVOC_SIZE), 0);
}

}  // namespace
