// The runtime subroutine library.
//
// Placeholder: nothing to start yet.
#include "runtime/rt.h"

void rt_init() {}
