// The network message layer.
//
// Placeholder: no connection can be made yet.
#include "present/wm.h"

int conn_to_host(const char*, uint16_t) { return 0; }
