// The server side for a remote graphical client.
//
// Placeholder until the network message layer exists.
#include <cstdio>

#include "present/wm.h"

void srv_recv_keymap() {
    std::fprintf(stderr, "vorn: key maps cannot be received from a client in this build\n");
}

// No client can be reached yet: a ping is never answered.
int tmnet_srv_ping() { return 0; }
