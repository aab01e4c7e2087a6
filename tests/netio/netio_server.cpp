// A file-service engine for the daemon tests: what the engine does when
// the daemon starts it with "-fms_server" once the common area and the
// file manager are up, without the window manager and the subsystems a
// file server never uses.  It serves the connection named by "-f=N".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/brf.h"
#include "files/fm.h"
#include "foundation/com.h"

int main(int argc, char** argv) {
    int fd = -1;
    bool fms = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-f=", 3) == 0)
            fd = std::atoi(argv[i] + 3);
        else if (std::strcmp(argv[i], "-fms_server") == 0)
            fms = true;
    }
    if (fd < 0 || !fms) {
        std::fprintf(stderr, "netio-test-server: -fms_server -f=N expected\n");
        return 2;
    }
    static char name[] = "vorn";
    static char* args[] = {name, nullptr};
    if (os_init(1, args) != 1)
        return 1;
    com->detached = 1;
    return netio_serve(fd) == 1 ? 0 : 1;
}
