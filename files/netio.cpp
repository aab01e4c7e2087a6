// Remote files over the network: the server side.
//
// Placeholder until remote files exist: the connection is not served.
#include <cstdio>

#include "files/brf.h"
#include "files/fm.h"

// Remote files are not built yet: the file system stays absent, and a file
// that asks for it cannot be selected (200220).
int netio_init(const fms_vec** vec) {
    *vec = nullptr;
    return 1;
}

int netio_serve(int) {
    std::fprintf(stderr, "vorn: remote file service is not available in this build\n");
    return 1;
}
