// The network message layer as the terminal side of the engine sees it: the
// layer itself (files/tmnetcom.h) and the engine's own call-back handlers.
#pragma once

#include "files/tmnetcom.h"

// The engine's handlers (present/tmnetsrv.cpp), installed by the start-up
// of the server role.
extern const tmnet_cb_vec tmnet_srv_callbacks;
