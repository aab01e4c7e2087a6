// Flat-file import and export of native files.
//
// Placeholder until the native record files exist: nothing can be
// converted, and the run says so and fails.
#include <cstdio>

#include "files/brf.h"

int brf_import(const char* name) {
    std::fprintf(stderr, "vorn: cannot import %s: native files are not available in this build\n", name);
    return 1;
}

int brf_export(const char* name) {
    std::fprintf(stderr, "vorn: cannot export %s: native files are not available in this build\n", name);
    return 1;
}
