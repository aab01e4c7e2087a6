// Loading and caching of executable modules (pl.cpp).
#pragma once

#include <cstdint>

struct pcb;

void pl_init();
void* pl_get(pcb* p, int flag);
void pl_dump_em(void* file);
// The 8-character name made from an 8-byte stamp {u32 day number, u32
// hundredths}; the first argument is not used.  Always 1.
int pl_gen_nam(uint32_t unused, const uint8_t* stamp8, char* name8);

// The event process of a file (process type 12), loaded when a process
// that runs file event points first opens the file; null when the file has
// no event code.
void* pl_get_file_evt(const uint8_t* invoc);
