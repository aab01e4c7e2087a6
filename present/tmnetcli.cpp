// The engine as a character client of a remote engine.
//
// Placeholder until the network message layer exists.
#include <cstdio>

#include "present/wm.h"

int cli_main(int, char**) {
    std::fprintf(stderr, "vorn: the character client is not available in this build\n");
    return 1;
}
