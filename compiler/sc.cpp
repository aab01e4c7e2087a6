// The statement compiler.
//
// Placeholder: the statement compiler is not built.  Nothing is started, and
// compiling into a temporary instruction file is not available: each entry
// answers failure, so that its callers take their error path.
#include "compiler/pc.h"

void sc_init() {}

int sc_create_inst_fi(sc_cmpl_blk*) { return 0; }

int cmpl_set(sc_cmpl_blk*, const uint8_t*, const uint8_t*, int) { return 0; }

int cmpl_end(sc_cmpl_blk*, uint32_t* code) {
    if (code != nullptr)
        *code = 0xFFFF;
    return 0;
}
