// Fuzz target: the receive side of the message layer.
//
// The input is what a peer sends: it is written into one end of a stream
// socket pair (then closed for writing), and the other end is read by a
// series of receives as an engine makes them, header messages of the
// screen protocol among raw records, with the engine's call-back handlers
// installed.  The layer runs as the remote file client, in which a broken
// peer ends the receive with 0 instead of the process.  The first byte
// chooses the series.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "present/tmnet.h"

namespace {

struct step {
    uint16_t type;
    int len;
};

// Receives as the screen, key-map and file-access exchanges make them.
constexpr step series[][4] = {
    {{TMNET_HEADER | MSG_SHOW, 2}, {MSG_SHOW, 64}, {TMNET_HEADER | MSG_ANY, 0}, {MSG_CONT, 8}},
    {{TMNET_HEADER | MSG_UPDATE_SCREEN, 0}, {MSG_UPDATE_SCREEN, 300}, {MSG_STATUS, 2}, {MSG_PAIR, 8}},
    {{MSG_LOGIN, 331}, {TMNET_HEADER | MSG_STATUS, 2}, {TMNET_HEADER | 86, 4}, {MSG_CONT, 100}},
    {{TMNET_HEADER | MSG_ANY, 0}, {TMNET_HEADER | MSG_REMAP, 0}, {MSG_REMAP, 2}, {MSG_REMAP, 4}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size > 16000)
        return 0;
    // Both ends non-blocking: the answers of the call-backs are never read,
    // and a send that would wait fails (and ends the receive) instead.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0)
        return 0;
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::size_t off = 1;
    while (off < size) {
        const ssize_t n = write(sv[0], data + off, size - off);
        if (n <= 0)
            break;
        off += static_cast<std::size_t>(n);
    }
    shutdown(sv[0], SHUT_WR);

    tmnet.role = TMNET_ROLE_NET_CLIENT;
    tmnet.headers = data[0] & 0x80 ? 1 : 0;
    tmnet_set_callbacks(&tmnet_srv_callbacks);
    const auto& s = series[data[0] % (sizeof series / sizeof series[0])];
    uint8_t buf[512];
    for (const step& st : s) {
        std::memset(buf, 0xA5, sizeof buf);
        if (!tmnet_recv_msg(sv[1], st.type, st.len, buf))
            break;
        if (st.len == 0 && (st.type & TMNET_TYPE_MASK) != MSG_ANY) {
            // The caller reads the announced payload itself, bounded by its buffer.
            uint16_t n;
            std::memcpy(&n, buf, sizeof n);
            if (n > sizeof buf)
                break;
            uint8_t plane[400];
            if (!tmnet_recv_msg(sv[1], MSG_CONT, n, buf) ||
                tmnet_unpack_bytes(buf, plane, n, sizeof plane) < 0)
                break;
        }
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
