// The statement editor.
//
// Placeholder: nothing to start yet.
#include "design/se.h"

void se_init() {}
