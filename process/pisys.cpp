// The system processes that the runtimes invoke by name.  The processes
// themselves are application data of the system applications (authored as
// installation text under sysdata/); this table is the engine's side of
// each invocation: who it is, how it is invoked, what the caller hands over
// and which end statuses the caller acts on.
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"

namespace {

// Fixed facts about each system process sit in a compile-time table, and the functions below read
// it in two directions. An id indexes the table directly, which works because the static
// assertions tie row positions to the enumeration, while a name is found by a linear search. The
// record builder starts from the general invocation template and overwrites the fields that the
// row decides, so whatever it does not touch keeps the template's value. The value 255 here is a
// marker in the invocation type column and is never written to a record.
constexpr uint8_t TEMPLATE = 255;  // the template's invocation type (DETACHED)

// One row per process, in the order of pi_sys.
constexpr pi_sys_proc table[] = {
    {pi_sys::VORN_MENU, "VORN MENU", "0LA", PT_MENU, TEMPLATE, 0,
     "the identity", {}, "none"},
    {pi_sys::CANCEL_DYNAKEY, "CANCEL DYNAKEY", "0LA", PT_INPUT, INV_SUBPROCESS, 0,
     "nothing (after VORN_DYNAKEY_PROMPT records of a dynamic-key fill)", {TRAP_CANCEL}, "4 cancels the fill"},
    {pi_sys::QSLCT_EDIT, "QSLCT EDIT", "0LA", PT_INPUT, INV_SUBPROCESS, 1,
     "the QPARM, QSLCT and QSORT files and the element files of the open-query file", {TRAP_CANCEL, 5, TRAP_SIGNAL},
     "4, 5 or 37 end the selection loop"},
    {pi_sys::QSORT_EDIT, "QSORT EDIT", "0LA", PT_INPUT, INV_SUBPROCESS, 1,
     "the QPARM, QSLCT and QSORT files; option byte 1 when the selection is editable too", {5},
     "5 goes back to \"QSLCT EDIT\""},
    {pi_sys::SCAN, "SCAN", "0LA", PT_SUBROUTINE, INV_SUBPROCESS, 1,
     "the scan state", {TRAP_CANCEL, TRAP_SIGNAL},
     "4 and 37 end a Query process; a record chosen in key entry gives frame status 36"},
    {pi_sys::ACTION_LOG, "ACTION LOG", "0LA", PT_INPUT, INV_SUBPROCESS, 0,
     "the mode text \"ACT \", \"UPD \", \"JOB \" or \"STAT\"; the STDALOG lines of the family", {},
     "its end status"},
    {pi_sys::CONSTRAIN_ALOG_ID, "CONSTRAIN ALOG ID", "0LA", PT_ACTION, INV_DETACHED, 0,
     "the family id in the ALOGID record", {}, "its end status"},
    {pi_sys::SET_ENTRY_ATTRIBUTES, "SET ENTRY ATTRIBUTES", "0LA", PT_INPUT, INV_SUBPROCESS, 0,
     "the ENTRY record", {TRAP_CANCEL}, "ENTRY is read back unless the status is 4"},
    {pi_sys::SELECT_ACCESS_PATH, "SELECT ACCESS PATH", "0LA", PT_INPUT, INV_SUBPROCESS, 0,
     "the ENTRY record", {TRAP_CANCEL}, "ENTRY is read back unless the status is 4"},
    {pi_sys::HELP, "HELP", "0LA", PT_INPUT, INV_SUBPROCESS, 0, "the HELP record", {}, "nothing"},
    {pi_sys::HELP_OPTION, "HELP OPTION", "0LA", PT_INPUT, INV_SUBPROCESS, 0, "the HELPOPT record", {}, "nothing"},
    {pi_sys::STANDARD_MOD_LOG, "STANDARD MOD LOG", "0LA", PT_OUTPUT, INV_SUBPROCESS, 0,
     "the STDMLOG records", {TRAP_SIGNAL}, "37 unwinds with 37"},
    {pi_sys::STANDARD_SUBHEADING, "STANDARD SUBHEADING", "0LA", PT_OUTPUT, TEMPLATE, 0,
     "the STDHSUB record", {}, "none"},
    {pi_sys::STANDARD_SUBTOTAL, "STANDARD SUBTOTAL", "0LA", PT_OUTPUT, TEMPLATE, 0,
     "the STDTSUM record", {}, "none"},
    {pi_sys::PRINT_ON_SCREEN, "PRINT ON SCREEN", "0LA", PT_INPUT, INV_SUBPROCESS, 0,
     "the report", {TRAP_CANCEL, TRAP_SIGNAL},
     "4 leaves the report unprinted and ends the process with 4; 37 ends it with 37"},
    {pi_sys::KEATERM_START_OF_IMAGE, "KEATERM (START OF IMAGE)", "0AD", PT_SUBROUTINE, INV_DETACHED, 0,
     "the hook's database", {}, "nothing"},
    {pi_sys::KEATERM_AFTER_CHILD, "KEATERM (AFTER CHILD)", "0AD", PT_SUBROUTINE, INV_DETACHED, 0,
     "the hook's database", {}, "nothing"},
};
// The array takes its size from its initialisers, so without this check a forgotten row would
// still compile and the last ids would index past the end.
static_assert(std::size(table) == static_cast<std::size_t>(pi_sys::COUNT), "one row per system process");

// Compares each row's id with its position. If the SCAN row (position 4) were swapped with the
// QSORT EDIT row (position 3), the test at i = 3 would find id 4 and the build would stop.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(table); ++i)
        if (static_cast<std::size_t>(table[i].id) != i || std::string_view(table[i].name).size() > 30)
            return false;
    return true;
}
static_assert(rows_in_order(), "the rows follow pi_sys, and every name fits its field");

}  // namespace

// There is no range check: the caller must pass the id of a row, not COUNT.
const pi_sys_proc& pi_sys_row(pi_sys which) { return table[static_cast<std::size_t>(which)]; }

// The name needs no terminator, since len bounds it. Trailing blanks are dropped first, so "HELP"
// padded to 30 bytes shrinks to length 4 and matches HELP but not HELP OPTION. An all-blank name
// shrinks to length 0 and gives null. Case and leading blanks count.
const pi_sys_proc* pi_sys_find(const char* name, std::size_t len) {
    while (len > 0 && name[len - 1] == ' ')
        --len;
    for (const pi_sys_proc& r : table)
        if (std::string_view(r.name) == std::string_view(name, len))
            return &r;
    return nullptr;
}

// The caller supplies INVOC_SIZE writable bytes. The template copy must come first, because it
// would wipe out any field set before it.
void pi_sys_invoc(pi_sys which, uint8_t* invoc, pcb* parent) {
    const pi_sys_proc& r = pi_sys_row(which);
    std::memcpy(invoc, pi_invoc, INVOC_SIZE);
    std::memcpy(invoc + invoc_rec::ap, r.ap, 3);
    std::memcpy(invoc + invoc_rec::ver, "00", 2);
    invoc[invoc_rec::ptype] = r.ptype;
    const char* name = r.name;
    // The scan Subroutine may be another one.
    if (which == pi_sys::SCAN)
        if (const char* other = std::getenv("VORN_SCAN_PROC"); other != nullptr && *other != '\0')
            name = other;
    // The table's names already fit; the cut matters for a name from the environment, where 35
    // characters would keep the first 30. Such a name replaces only this field: application, type
    // and the rest still come from the SCAN row.
    put_text(invoc, invoc_rec::name, 30, std::string_view(name).substr(0, 30));
    // Rows marked TEMPLATE skip this store and keep the byte copied from the template.
    if (r.inv_type != TEMPLATE)
        invoc[invoc_rec::inv_type] = r.inv_type;
    // The flag is the character '1', not the number 1. A row with 0 does not clear it but leaves
    // the template's byte.
    if (r.leave_first)
        invoc[INVOC_LEAVE_FIRST] = '1';
    // The parent is stored as a 32-bit handle, as a host pointer may be wider than the field.
    put_u32(invoc, invoc_rec::parent, pi_pcb_handle(parent));
}
