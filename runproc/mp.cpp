// The Menu process runtime.
//
// Placeholder: nothing to start yet.
#include "runproc/rp.h"

void mp_init() {}
