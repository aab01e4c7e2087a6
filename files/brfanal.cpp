// The native file analyser.
//
// Placeholder until the native record files exist.
#include <cstdio>

#include "files/brf.h"

int BRFANAL(const char* name, int, int, int32_t*) {
    std::fprintf(stderr, "vorn: cannot analyse %s: native files are not available in this build\n", name);
    return 1;
}
