// Runtime subroutine library.
#pragma once

#include <cstdint>

struct arb;

void rt_init();

// The open trace file, or null while tracing is off (set by RT_START_TRACE).
extern arb* rt_trace_arb;

// Writes one trace record; the record's sequence number, 0 when nothing was
// written.
int rt_trace(uint32_t kind, uint32_t number, uint32_t second, void* pcb, void* rec);
