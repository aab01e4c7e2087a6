// The image step of the frame processor: one image of the current frame
// shown through the window manager until a key is acted upon, and the
// tables it reads (the current image, its window slot, the widget work
// file of the process).
//
// Placeholder: the image step is not built yet.  Each routine answers what
// it answers when there is nothing there: no image, no window, no widget
// file; an image asked to run is not shown.
#include "process/pi.h"
#include "runproc/rp.h"

uint32_t exec_img(pcb*) { return FP_NOT_SHOWN; }

void exec_img_msgs(pcb*, bool) {}

uint8_t* fp_get_cimg(pcb*) { return nullptr; }

TWND** fp_get_srf(pcb*, bool) { return nullptr; }

arb* fp_get_wdgt_fi(pcb*) { return nullptr; }
