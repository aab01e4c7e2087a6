// The runtime subroutine library.
//
// Placeholder: nothing to start yet, and tracing is never on (no routine
// starts it yet), so rt_trace writes nothing.
#include "runtime/rt.h"

arb* rt_trace_arb = nullptr;

void rt_init() {}

int rt_trace(uint32_t, uint32_t, uint32_t, void*, void*) { return 0; }
