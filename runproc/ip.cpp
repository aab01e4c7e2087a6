// The Input process runtime.
//
// Placeholder: nothing to start yet.
#include "runproc/rp.h"

void ip_init() {}
