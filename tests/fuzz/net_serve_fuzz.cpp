// Fuzz target: the remote file server's requests.
//
// The input is what a client sends after the login: the first byte chooses
// the client's byte order (bit 0 set: big-endian markers), the rest is the
// request stream.  The target writes the handshake of that order and the
// stream into one end of a socket pair and serves the other end with
// netio_serve, on a fresh start of the engine in the target's work
// directory.  The server ends a connection that breaks its framing by
// ending the process; this target is linked with exit wrapped, so that an
// exit while serving comes back here as an exception instead.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/start.h"
#include "files/brf.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/upper_calls.h"

void fd_cache_reset();

namespace {

struct served_exit {
    int code;
};

bool serving = false;

}  // namespace

extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (serving)
        throw served_exit{code};
    __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    setenv("VORNPATH", fz::work_dir().c_str(), 1);
    unsetenv("VORN_NETIO_SERVER");
    unsetenv("VORN_NET_LOG");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size > 60000)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
        return 0;
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::string in;
    const bool be = (data[0] & 1) != 0;
    uint8_t hs[15] = {};
    if (be) {
        put_u16be(hs, 0, 1);
        put_u32be(hs, 2, 0x00010203);
    } else {
        put_u16(hs, 0, 1);
        put_u32(hs, 2, 0x00010203);
    }
    // Pause 0, log mask 0, options 0.
    in.append(reinterpret_cast<const char*>(hs), sizeof hs);
    in.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t off = 0;
    while (off < in.size()) {
        const ssize_t n = write(sv[0], in.data() + off, in.size() - off);
        if (n <= 0)
            break;
        off += static_cast<std::size_t>(n);
    }
    shutdown(sv[0], SHUT_WR);
    fd_cache_reset();
    static char name[] = "vorn";
    static char* argv[] = {name, nullptr};
    vt::register_upper_calls();
    if (os_init(1, argv) == 1) {
        com->detached = 1;
        serving = true;
        try {
            netio_serve(sv[1]);
        } catch (const served_exit&) {
        }
        serving = false;
    }
    close(sv[0]);
    close(sv[1]);
    fz::clear_work_dir();
    return 0;
}
