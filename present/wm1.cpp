// The window manager.
//
// Placeholder: no terminal layer exists yet, so the window manager cannot
// start, and a level has no windows to release.
#include "present/wm.h"

int wm_init(uint32_t* status, void*) {
    *status = 1;
    return 0;
}
void wm_finish() {}
void wm_suspend() {}
void wm_resume() {}
void wm_close_scope(uint32_t) {}
