// The Input process runtime and the hooks the frame processor calls for
// Input processes.
//
// Placeholder: nothing to start yet; the hooks answer what they answer
// when there is nothing kept: no window, no window to remove, a child goes
// ahead.
#include "process/pi.h"
#include "runproc/rp.h"

void ip_init() {}

void ip_attach_wnd(pcb*, fp_frame*) {}

void* ip_attach(pcb*, const uint8_t*, void*, uint32_t, uint32_t) { return nullptr; }

void ip_eof(pcb*, fp_frame*) {}

void ip_clr_frm(pcb*, const uint8_t*) {}

int ip_pre_chld(pcb*, const uint8_t*) { return 1; }

void ip_post_chld(pcb*) {}
