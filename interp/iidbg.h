// What the execution loop asks of the debugger.
//
// The debugger (design/dbg.cpp) stands above the interpreter, so the loop
// never calls it by name: the debugger fills ii_dbg when the engine starts
// (dbg_register_calls).  Until then every slot answers what the debugger
// answers while it takes no process: the mode operations that clear a stop
// bit do so, no process is taken at block start or on an instruction
// error, no watched field changes, nothing is logged and the dialogue ends
// at once.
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

// The mode operations on the mode word itself: 8 and 10 clear the
// end-of-block and the RETURN stops; the others leave the word alone.
void ii_dbg_mode_op(int op);

struct ii_dbg_calls {
    // Mode operations: 3 block start, 8 and 10 clear the end-of-block and
    // the RETURN stops, 11 stop at the next debugger point.
    void (*set_mode)(int op);
    // Set-up at block start (flag 0) or when an instruction error occurs
    // (flag 1: true when the debugger takes the process).
    int (*init)(pcb* p, int flag);
    // True when a watched field changed.
    int (*watch_trigger)(pcb* p);
    // Appends the instruction to the HTML instruction log.
    void (*ilf_log)(ii_req* r, ii_state* s);
    // The debugger dialogue; the key that ended it in *key.  True to run it
    // again.
    int (*loop)(ii_req* r, ii_state* s, uint16_t* key);
};

// The calls in force; the debugger (or a test) replaces them.
extern ii_dbg_calls ii_dbg;
ii_dbg_calls ii_dbg_defaults();
