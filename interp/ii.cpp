// The interpreter's execution loop.
//
// Placeholder: nothing to start yet; the trace mask is real.
#include "interp/ii.h"

uint32_t ii_trace_mask = 0;

void ii_init() {}
