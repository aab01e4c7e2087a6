// The action log.
//
// Placeholder: nothing to create yet.
#include "process/pi.h"

void ap_create_files() {}
