// Interpreter.
#pragma once

#include <cstdint>

// Trace mask of the interpreter; 0x20000000 writes the HTML instruction trace.
extern uint32_t ii_trace_mask;
constexpr uint32_t II_TRACE_HTML = 0x20000000;

void ii_init();
