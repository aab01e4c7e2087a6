// The report manager.
//
// Placeholder: nothing to start yet.
#include "runproc/rp.h"

void rm_init() {}
