// Debugger hooks of the execution loop.
//
// Placeholder: the debugger itself is not built.  No process is ever being
// debugged, so the mode word stays 0 unless a caller sets it; the mode
// operations that only clear a stop bit do so, the others are recorded.
// dbg_init never takes a process, dbg_watch_trigger sees no change and
// dbg_loop ends at once.
#include "design/dbg.h"

namespace {
int last_op = 0;
}

void dbg_register_calls() {
    ii_dbg_calls c{};
    c.set_mode = dbg_set_mode;
    c.init = dbg_init;
    c.watch_trigger = dbg_watch_trigger;
    c.ilf_log = dbg_ilf_log;
    c.loop = dbg_loop;
    ii_dbg = c;
}

void dbg_set_mode(int op) {
    last_op = op;
    ii_dbg_mode_op(op);
}

int dbg_last_mode_op() { return last_op; }

int dbg_init(pcb*, int) { return 0; }
int dbg_watch_trigger(pcb*) { return 0; }
void dbg_ilf_log(ii_req*, ii_state*) {}
int dbg_loop(ii_req*, ii_state*, uint16_t* key) {
    *key = 0;
    return 0;
}
