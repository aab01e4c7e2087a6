// The query-view layer.
//
// Placeholder: no query files exist yet, so a level has none to release.
#include "process/pi.h"

void pb_clr_scope(uint32_t) {}
