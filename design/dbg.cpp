// Debugger hooks of the execution loop.
//
// Placeholder: the debugger itself is not built.  No process is ever being
// debugged, so the mode word stays 0 unless a caller sets it; the mode
// operations that only clear a stop bit do so, the others are recorded.
// dbg_init never takes a process, dbg_watch_trigger sees no change and
// dbg_loop ends at once.
#include "design/dbg.h"

uint32_t dbg_mode = 0;

namespace {
int last_op = 0;
}

void dbg_set_mode(int op) {
    last_op = op;
    if (op == 8)
        dbg_mode &= ~uint32_t{0x04};
    else if (op == 10)
        dbg_mode &= ~uint32_t{0x02};
}

int dbg_last_mode_op() { return last_op; }

int dbg_init(pcb*, int) { return 0; }
int dbg_watch_trigger(pcb*) { return 0; }
void dbg_ilf_log(ii_req*, ii_state*) {}
int dbg_loop(ii_req*, ii_state*, uint16_t* key) {
    *key = 0;
    return 0;
}
