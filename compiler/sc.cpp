// The statement compiler.
//
// Placeholder: nothing to start yet.
#include "compiler/pc.h"

void sc_init() {}
