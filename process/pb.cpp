// The query-view layer.
//
// Placeholder: no query files exist yet, so a level has none to release.
#include "files/fm.h"
#include "process/pi.h"

// No query views exist yet: the query-view file system stays absent.
int pb_init(const fms_vec** vec) {
    *vec = nullptr;
    return 1;
}

void pb_clr_scope(uint32_t) {}

// No query exists yet, so no query view can be set up.
int pb_open(arb* a, strm*, fm_attach_desc*) {
    a->status = FM_ST_SYSTEM;
    return 0;
}
