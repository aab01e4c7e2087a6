/*
 * Builds the fixed PROCESS record with which the target has the loader read back the module file
 * it wrote.
 */
#include "tests/fuzz/module_file.h"

#include <cstring>

#include "foundation/bytes.h"
#include "process/pi.h"
#include "process/pirec.h"

namespace mf {

void proc_record(uint8_t* proc) {
    std::memset(proc, ' ', proc_rec::size);
    proc[proc_rec::ptype] = PT_SUBROUTINE;
    std::memcpy(proc + proc_rec::name.off, NAME, 30);
    proc[proc_rec::keep] = '1';
    // The target writes the module file under this same stamp, so both must agree.
    put_u32(proc, proc_rec::stamp_day, STAMP_DAY);
    put_u32(proc, proc_rec::stamp_hund, STAMP_HUND);
    put_u32(proc, proc_rec::mod1, 11);
    put_u32(proc, proc_rec::mod2, 12);
}

}  // namespace mf
