// The Menu process runtime: the set-up and clean-up of a Menu process, its
// main loop, the window hook of its frame and its status line.
//
// Placeholder: a Menu cannot run yet.  The set-up, clean-up, frame hook and
// status line have nothing to do; the main loop ends the process as an
// abort after a report.
#include "foundation/com.h"
#include "process/pi.h"
#include "runproc/rp.h"

namespace {
const char* const MODULE = "MP.C";
}  // namespace

void mp_init() {}

void mp_setup(pcb*) {}

void mp_cleanup(pcb*) {}

void mp_upd_stat(pcb*) {}

void mp_exec(pcb*) {
    os_report(MODULE, __LINE__, "mp_exec() - the Menu runtime is not there yet");
    os_jump(TRAP_ABORT);
}

void attach_wnd(pcb*, fp_frame*) {}
