// Loading and caching of executable modules.
//
// Placeholder: no module can be had yet.
#include "process/pi.h"

void pl_init() {}
void* pl_get(pcb*, int) { return nullptr; }
void pl_dump_em(void*) {}

// Loading a file's event code needs executable modules: no file has any yet.
void* pl_get_file_evt(const uint8_t*) { return nullptr; }
