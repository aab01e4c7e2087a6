// Host system services: the engine's binding to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

#include "foundation/types.h"

// Directory names of the path types 1-9 ("Data" ... "Resource"); entries 0
// and 10 are empty.  Filled by ss_unix_init.
extern len_buf path_types[11];

int ss_unix_init();
int ss_bob_path(const char* prog, len_buf* aux, len_buf* inst, len_buf* second);
int ss_trm_id(len_buf* out);
void ss_uid(len_buf* out);
len_buf* ss_info(int type);
[[noreturn]] void ss_logout();

// Engine time.
uint32_t ss_convert_systime(vorn_time* out, struct timeval* tv);
void ss_time(vorn_time* out);

// The program's full path as ss_bob_path found it.
const char* ss_prog_path();

// Thin wrappers of the os module.
len_buf* os_info(int type);
void os_uid(len_buf* out);
