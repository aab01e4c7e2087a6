// The keyboard definition utility.
//
// Placeholder until the terminal layer exists.
#include <cstdio>

#include "present/wm.h"

void vornkeys_main() {
    std::fprintf(stderr, "vorn: key maps cannot be defined in this build\n");
}
