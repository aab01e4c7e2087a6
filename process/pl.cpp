// Loading and caching of executable modules.
//
// Placeholder: no module can be had yet.
#include "process/pi.h"

void pl_init() {}
void* pl_get(pcb*, int) { return nullptr; }
void pl_dump_em(void*) {}
