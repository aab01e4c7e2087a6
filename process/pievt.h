// The process side of file event code (pievt.cpp).
#pragma once

#include "files/fmevt.h"

// The file manager's event operations as process execution runs them: the
// event process of a file is a control block of its own, returned by
// pl_get_file_evt as the event code, whose data areas live from the file's
// first counted open to its last close.  pi_register_calls puts them in
// force.
fm_evt_ops pi_file_evt_ops();
