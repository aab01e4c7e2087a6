// Debugger: the hooks the execution loop calls.
#pragma once

#include <cstdint>

struct pcb;
struct ii_req;
struct ii_state;

// The debugger's mode word; 0 while no process is being debugged.  Byte 0
// bit 4 stops at the end of a block or process, bit 2 at the next RETURN;
// byte 2 bits 2 and 4 stop at every debugger point; byte 3 bit 0x20 writes
// the HTML instruction log.
extern uint32_t dbg_mode;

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
