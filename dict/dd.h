// Dictionary compiler and system files.
#pragma once

#include <cstdint>

void dd_init();

// The fdb of a file (its 28 identity bytes) from the dictionary's FILE
// record (mode 1) or from its structure file (mode 2); 1, or 0 with the
// status in the fdb.
struct fdb;
int mu_bld_native_fdb(fdb* f, const uint8_t* ident, int mode, uint32_t zero1, uint32_t zero2);
int8_t bs_boot();
