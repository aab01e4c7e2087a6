// Remote files over the network: the server side.
//
// Placeholder until remote files exist: the connection is not served.
#include <cstdio>

#include "files/brf.h"

int netio_serve(int) {
    std::fprintf(stderr, "vorn: remote file service is not available in this build\n");
    return 1;
}
