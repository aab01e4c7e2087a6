// Process invocation.
//
// The invocation template is real.  Running a process needs executable
// modules, which do not exist yet: pi_exec ends every invocation with status
// 20 (target cannot be resolved), and the dictionary readers find no record.
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"

uint8_t pi_invoc[INVOC_SIZE];

void pi_init() {
    uint8_t* t = pi_invoc;
    std::memset(t, 0, INVOC_SIZE);
    std::memcpy(t + invoc_rec::ap, com->blanks, 3);
    std::memcpy(t + invoc_rec::ver, "00", 2);
    t[invoc_rec::ptype] = PT_MENU;
    std::memcpy(t + invoc_rec::name, com->blanks, 30);
    t[invoc_rec::inv_type] = 2;  // DETACHED
    t[37] = 0;                   // runner variant
    t[invoc_rec::start_mode] = 1;
    t[39] = 1;  // cancel option
    std::memcpy(t + 42, com->blanks, 4);  // invocation mode text
    t[64] = 255;
    t[65] = 255;
    std::memcpy(t + 66, com->blanks, 33);  // selecting process
    std::memcpy(t + 125, com->blanks, 3);
}

void pi_exec(uint8_t* invoc) { put_u32(invoc, invoc_rec::status, TRAP_UNRESOLVED); }

void pi_exec_trap(void* invoc) { pi_exec(static_cast<uint8_t*>(invoc)); }

const uint8_t* pi_get_dsysparm() { return nullptr; }
const uint8_t* pi_get_ddb(const char*) { return nullptr; }
const uint8_t* pi_get_dap(const char*, const char*) { return nullptr; }
