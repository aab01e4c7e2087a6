// The dictionary compiler.
//
// Placeholder: nothing to start yet.
#include "dict/dd.h"

void dd_init() {}
