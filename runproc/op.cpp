// The hooks the frame processor calls around the frames of Output and
// Inquiry processes.
//
// Placeholder: nothing is written into a report yet; a frame's body is
// done at once.
#include "process/pi.h"
#include "runproc/rp.h"

void op_frm_beg(pcb*, fp_frame*) {}

uint32_t op_frm_body(pcb*) { return FP_DONE; }

void op_frm_end(pcb*, fp_frame*) {}
