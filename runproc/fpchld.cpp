// The invocation of the children of frames and images: automatic children
// and the options of an image.
//
// Placeholder: until children can be invoked, a child asked for ends its
// process as an abort after a report, never silently.
#include "foundation/com.h"
#include "process/pi.h"
#include "runproc/rp.h"

namespace {
const char* const MODULE = "FP.C";
}  // namespace

int invoc_chld(pcb*, const uint8_t*) {
    os_report(MODULE, __LINE__, "fp.c, children cannot be invoked yet");
    os_jump(TRAP_ABORT);
}
