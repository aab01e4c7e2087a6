// The query processor.
//
// Placeholder: nothing to start yet.
#include "process/pi.h"

void qp_init() {}
