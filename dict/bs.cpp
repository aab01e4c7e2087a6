// Bootstrap import of the system applications.
//
// Placeholder until the dictionary tools exist: nothing is imported and the
// run fails.
#include <cstdio>

#include "dict/dd.h"

int8_t bs_boot() {
    std::fprintf(stderr, "vorn: the system applications cannot be imported in this build\n");
    return 1;
}
