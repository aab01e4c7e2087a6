// Dictionary compiler and system files.
#pragma once

#include <cstdint>

void dd_init();
int8_t bs_boot();
