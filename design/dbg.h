// Debugger: the hooks the execution loop calls (through ii_dbg, which
// dbg_register_calls fills; the mode word is the loop's, interp/iidbg.h).
#pragma once

#include <cstdint>

#include "interp/iidbg.h"

// Puts the debugger's hooks into the execution loop's table of calls.
void dbg_register_calls();

// Mode operations: 3 block start, 8 and 10 clear the end-of-block and the
// RETURN stops, 11 stop at the next debugger point.
void dbg_set_mode(int op);
// Set-up at block start (flag 0) or when an instruction error occurs (flag
// 1: true when the debugger takes the process).
int dbg_init(pcb* p, int flag);
// True when a watched field changed.
int dbg_watch_trigger(pcb* p);
// Appends the instruction to the HTML instruction log.
void dbg_ilf_log(ii_req* r, ii_state* s);
// The debugger dialogue; the key that ended it in *key.  True to run it again.
int dbg_loop(ii_req* r, ii_state* s, uint16_t* key);
// The last mode operation asked for.
int dbg_last_mode_op();
