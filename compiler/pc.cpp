// The process compiler.
//
// Placeholder: nothing to start yet.
#include "compiler/pc.h"

void pc_init() {}
