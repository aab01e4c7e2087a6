// The debugger's mode word and the calls of the execution loop to the
// debugger, as they stand until the debugger registers its own.
#include "interp/iidbg.h"

uint32_t dbg_mode = 0;

void ii_dbg_mode_op(int op) {
    if (op == 8)
        dbg_mode &= ~uint32_t{0x04};
    else if (op == 10)
        dbg_mode &= ~uint32_t{0x02};
}

ii_dbg_calls ii_dbg_defaults() {
    ii_dbg_calls c{};
    c.set_mode = ii_dbg_mode_op;
    c.init = [](pcb*, int) { return 0; };
    c.watch_trigger = [](pcb*) { return 0; };
    c.ilf_log = [](ii_req*, ii_state*) {};
    c.loop = [](ii_req*, ii_state*, uint16_t* key) {
        *key = 0;
        return 0;
    };
    return c;
}

ii_dbg_calls ii_dbg = ii_dbg_defaults();
