// The frame processor.
//
// Placeholder: nothing to start yet.
#include "runproc/rp.h"

void fp_init() {}
