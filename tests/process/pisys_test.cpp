// The system processes invoked by name: the invocation each row of the
// table makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "tests/support/test_support.h"

namespace {

// The name field is 30 bytes padded with blanks, so "HELP" has its last non-blank at 3 and is cut
// from 4 on. For an all-blank field the search gives npos, and npos + 1 wraps to 0, which leaves
// an empty string.
std::string name_of(const uint8_t* inv) {
    std::string n = get_text(inv, invoc_rec::name, 30);
    n.erase(n.find_last_not_of(' ') + 1);
    return n;
}

TEST(SystemProcesses, EachRowMakesItsInvocation) {
    vt::engine_init();
    pi_init();
    // With no value for the variable the SCAN row keeps its own name; a value set in the caller's
    // environment would replace it and fail that row.
    vt::ScopedEnv scan("VORN_SCAN_PROC", std::nullopt);
    struct Row {
        pi_sys which;
        const char* name;
        const char* ap;
        uint8_t ptype;
        uint8_t inv_type;
        // Either 0 or the character '1', not the number 1, unlike cancel_opt below.
        uint8_t leave_first;
    } rows[] = {
        {pi_sys::VORN_MENU, "VORN MENU", "0LA", PT_MENU, INV_DETACHED, 0},
        {pi_sys::CANCEL_DYNAKEY, "CANCEL DYNAKEY", "0LA", PT_INPUT, INV_SUBPROCESS, 0},
        {pi_sys::QSLCT_EDIT, "QSLCT EDIT", "0LA", PT_INPUT, INV_SUBPROCESS, '1'},
        {pi_sys::QSORT_EDIT, "QSORT EDIT", "0LA", PT_INPUT, INV_SUBPROCESS, '1'},
        {pi_sys::SCAN, "SCAN", "0LA", PT_SUBROUTINE, INV_SUBPROCESS, '1'},
        {pi_sys::ACTION_LOG, "ACTION LOG", "0LA", PT_INPUT, INV_SUBPROCESS, 0},
        {pi_sys::CONSTRAIN_ALOG_ID, "CONSTRAIN ALOG ID", "0LA", PT_ACTION, INV_DETACHED, 0},
        {pi_sys::SET_ENTRY_ATTRIBUTES, "SET ENTRY ATTRIBUTES", "0LA", PT_INPUT, INV_SUBPROCESS, 0},
        {pi_sys::SELECT_ACCESS_PATH, "SELECT ACCESS PATH", "0LA", PT_INPUT, INV_SUBPROCESS, 0},
        {pi_sys::HELP, "HELP", "0LA", PT_INPUT, INV_SUBPROCESS, 0},
        {pi_sys::HELP_OPTION, "HELP OPTION", "0LA", PT_INPUT, INV_SUBPROCESS, 0},
        {pi_sys::STANDARD_MOD_LOG, "STANDARD MOD LOG", "0LA", PT_OUTPUT, INV_SUBPROCESS, 0},
        {pi_sys::STANDARD_SUBHEADING, "STANDARD SUBHEADING", "0LA", PT_OUTPUT, INV_DETACHED, 0},
        {pi_sys::STANDARD_SUBTOTAL, "STANDARD SUBTOTAL", "0LA", PT_OUTPUT, INV_DETACHED, 0},
        {pi_sys::PRINT_ON_SCREEN, "PRINT ON SCREEN", "0LA", PT_INPUT, INV_SUBPROCESS, 0},
        {pi_sys::KEATERM_START_OF_IMAGE, "KEATERM (START OF IMAGE)", "0AD", PT_SUBROUTINE, INV_DETACHED, 0},
        {pi_sys::KEATERM_AFTER_CHILD, "KEATERM (AFTER CHILD)", "0AD", PT_SUBROUTINE, INV_DETACHED, 0},
    };
    // Ties the rows to the enumeration: an id added before COUNT without a row here stops the
    // test.
    ASSERT_EQ(std::size(rows), static_cast<std::size_t>(pi_sys::COUNT));
    pcb parent;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t inv[INVOC_SIZE];
        // A non-zero fill, so that the fields expected to be 0, such as the status, pass only if
        // pi_sys_invoc writes them.
        std::memset(inv, 0x5A, sizeof inv);
        pi_sys_invoc(r.which, inv, &parent);
        EXPECT_EQ(name_of(inv), r.name);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inv) + invoc_rec::ap, 3), r.ap);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inv) + invoc_rec::ver, 2), "00");
        EXPECT_EQ(inv[invoc_rec::ptype], r.ptype);
        EXPECT_EQ(inv[invoc_rec::inv_type], r.inv_type);
        EXPECT_EQ(inv[INVOC_LEAVE_FIRST], r.leave_first);
        // The invocation holds its parent as a 32-bit number, so it is turned back into a pcb
        // before the addresses are compared.
        EXPECT_EQ(pi_pcb_of(get_u32(inv, invoc_rec::parent)), &parent);
        // Everything else is the template's.
        EXPECT_EQ(inv[invoc_rec::cancel_opt], 1);
        EXPECT_EQ(get_u32(inv, invoc_rec::status), 0u);
        const pi_sys_proc* found = pi_sys_find(r.name, std::strlen(r.name));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->id, r.which);
    }
    // A name as a record field holds it: 4 letters, 26 blanks and no terminating null, so the
    // lookup has to go by the length and disregard the trailing blanks.
    char padded[30];
    std::memset(padded, ' ', 30);
    std::memcpy(padded, "HELP", 4);
    ASSERT_NE(pi_sys_find(padded, 30), nullptr);
    EXPECT_EQ(pi_sys_find(padded, 30)->id, pi_sys::HELP);
    // One letter beyond a known name finds nothing: the whole name has to match, not just its
    // start.
    EXPECT_EQ(pi_sys_find("HELPS", 5), nullptr);
    // The statuses the callers act on.
    EXPECT_EQ(pi_sys_row(pi_sys::QSORT_EDIT).acts_on[0], 5u);
    EXPECT_EQ(pi_sys_row(pi_sys::STANDARD_MOD_LOG).acts_on[0], uint32_t{TRAP_SIGNAL});
}

TEST(SystemProcesses, TheScanSubroutineMayBeAnother) {
    vt::engine_init();
    pi_init();
    // Set after pi_init, so the test passes only if the variable is read later than that.
    vt::ScopedEnv scan("VORN_SCAN_PROC", std::string("MY OWN SCAN"));
    uint8_t inv[INVOC_SIZE];
    pi_sys_invoc(pi_sys::SCAN, inv, nullptr);
    EXPECT_EQ(name_of(inv), "MY OWN SCAN");
    // A null parent is stored as 0.
    EXPECT_EQ(get_u32(inv, invoc_rec::parent), 0u);
}

}  // namespace
