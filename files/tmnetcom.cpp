// The network message layer: framing, raw records, the log, the buffer
// pool, the call-back dispatch, run-length packing and the attribute-token
// parser.
//
// Everything read from a socket is outside input.  A header's length is
// taken only when it is the length the caller asked for (or, for a caller
// that asks for the length itself, when one transfer can carry it); an
// unpack never writes past the room it is given.  A peer that breaks the
// framing ends its connection and nothing else: each engine and each
// daemon child serves exactly one connection, so ending the process is
// ending the connection, and the remote file client, which must survive a
// lost server, shuts the socket down and answers 0 instead.
//
// The hex dumps of the log would show the clear password of a login
// record; the layer blanks those bytes (to zeros) in the dump of every
// transfer of a login message, sent or received, raw or after its header,
// and the dump is the only place where the layer writes payload bytes to
// the log.
#include "files/tmnetcom.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

tmnet_state tmnet;

namespace {

struct pool_slot {
    std::size_t size = 0;
    void* buf = nullptr;
    bool in_use = false;
};
pool_slot pool[TMNET_BUFFERS];

// Set while a LOGIN message is on its way, so that the dumps of its
// transfers hide the password.
bool secret_transfer = false;

// Marks the transfers of one message as secret for as long as it lives (a
// call-back served while a login is received stays inside it).
struct secret_message {
    explicit secret_message(uint16_t number) : outer(secret_transfer) {
        secret_transfer = outer || number == MSG_LOGIN;
    }
    ~secret_message() { secret_transfer = outer; }
    const bool outer;
    secret_message(const secret_message&) = delete;
    secret_message& operator=(const secret_message&) = delete;
};

void dummy_cb(int) {}

const char* role_suffix(uint8_t role) {
    switch (role) {
    case TMNET_ROLE_SERVER: return ".server";
    case TMNET_ROLE_CLIENT: return ".client";
    case TMNET_ROLE_DAEMON: return ".vornd";
    case TMNET_ROLE_NET_SERVER: return ".net_server";
    case TMNET_ROLE_NET_CLIENT: return ".net_client";
    default: return ".default";
    }
}

void pid_prefix() {
    if (tmnet.log_mask & TMNET_PID_PREFIX)
        std::fprintf(tmnet.log, "%010d - ", static_cast<int>(getpid()));
}

// A failed transfer: ends the process, except in the remote file client.
int transfer_failed(const char* text) {
    tmnet_log(TMNET_DUMP, text, errno);
    if (tmnet.role != TMNET_ROLE_NET_CLIENT)
        std::exit(-1);
    return 0;
}

void dump_transfer(const void* data, int len, const char* label) {
    if (!tmnet.log || !(tmnet.log_mask & TMNET_DUMP))
        return;
    // Whatever part of the password field the transfer holds is blanked.
    if (secret_transfer && len > static_cast<int>(tmnet_login::password.off)) {
        std::string copy(static_cast<const char*>(data), static_cast<std::size_t>(len));
        const std::size_t end = std::min(copy.size(), tmnet_login::password.off + tmnet_login::password.len);
        std::fill(copy.begin() + static_cast<std::ptrdiff_t>(tmnet_login::password.off),
                  copy.begin() + static_cast<std::ptrdiff_t>(end), '\0');
        tmnet_hex_dump(TMNET_DUMP, copy.data(), len, label);
        explicit_bzero(copy.data(), copy.size());
        return;
    }
    tmnet_hex_dump(TMNET_DUMP, data, len, label);
}

}  // namespace

// ---------------------------------------------------------------------------
// Call-back dispatch.

const tmnet_cb_vec tmnet_no_callbacks = {
    dummy_cb,  // 23 get_opt
    dummy_cb,  // 28 ie_list_a
    dummy_cb,  // 29 ie_list_b
    dummy_cb,  // 49 ie_list_c
    dummy_cb,  // 70 ie_f
    dummy_cb,  // 76 ie_l
    dummy_cb,  // 77 ie_m
    dummy_cb,  // 78 ie_n
    dummy_cb,  // 79 get_tokens
    dummy_cb,  // 82 ie_r
    dummy_cb,  // 83 get_resource
    dummy_cb,  // 84 format_date
};

tmnet_cb_fn tmnet_callback(const tmnet_cb_vec& v, uint8_t type) {
    switch (type) {
    case 23: return v.get_opt;
    case 28: return v.ie_list_a;
    case 29: return v.ie_list_b;
    case 49: return v.ie_list_c;
    case 70: return v.ie_f;
    case 76: return v.ie_l;
    case 77: return v.ie_m;
    case 78: return v.ie_n;
    case 79: return v.get_tokens;
    case 82: return v.ie_r;
    case 83: return v.get_resource;
    case 84: return v.format_date;
    default: return nullptr;
    }
}

void tmnet_set_callbacks(const tmnet_cb_vec* vec) {
    tmnet.callbacks = vec ? vec : &tmnet_no_callbacks;
}

// ---------------------------------------------------------------------------
// Start-up and log.

void tmnet_init() {
    tmnet_open_log();
    for (pool_slot& s : pool) {
        std::free(s.buf);
        s = pool_slot{};
    }
}

void tmnet_open_log() {
    const char* name = std::getenv("VORN_NET_LOG");
    if (name && !tmnet.log) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s-%08x%s", name, static_cast<unsigned>(getpid()),
                      role_suffix(tmnet.role));
        // A process whose real and effective user ids differ (a set-user-id
        // daemon) opens a path that its environment names with the real id
        // only, so that the environment cannot make it write where the real
        // user may not.
        const uid_t ruid = getuid(), euid = geteuid();
        const bool switched = ruid != euid && seteuid(ruid) == 0;
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (switched && seteuid(euid) != 0)
            std::exit(1);
        std::FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (!f) {
            if (fd >= 0)
                close(fd);
            std::fprintf(stderr, "Could not open logfile %s\n", name);
            std::exit(1);
        }
        tmnet.log = f;
        const char* m = std::getenv("VORN_NET_LOG_MASK");
        tmnet.log_mask = m ? static_cast<uint32_t>(std::strtoul(m, nullptr, 0)) : TMNET_DEFAULT_MASK;
        const int pid = static_cast<int>(getpid());
        tmnet_log(TMNET_INFO, "*** VORN NET logging Started: mask=%8X, process id = %d (0x%08x) ***",
                  tmnet.log_mask, pid, static_cast<unsigned>(pid));
    }
    if (std::getenv("VORN_NET_HEADERS"))
        tmnet.headers = 1;
}

void tmnet_log(uint32_t cls, const char* fmt, ...) {
    if (!tmnet.log || !(cls & tmnet.log_mask))
        return;
    ++tmnet.log_lines;
    if (tmnet.log_lines == 1 || (tmnet.log_mask & TMNET_STAMP_EVERY)) {
        const std::time_t now = std::time(nullptr);
        char stamp[32];
        pid_prefix();
        std::fputs(ctime_r(&now, stamp) ? stamp : "\n", tmnet.log);
    }
    pid_prefix();
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(tmnet.log, fmt, ap);
    va_end(ap);
    std::fputc('\n', tmnet.log);
    std::fflush(tmnet.log);
}

void tmnet_hex_dump(uint32_t cls, const void* data, int len, const char* label) {
    if (!tmnet.log || !(cls & tmnet.log_mask))
        return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    pid_prefix();
    std::fprintf(tmnet.log, "*** %d Bytes %s ***\n", len, label);
    for (int off = 0; off < len; off += 16) {
        char text[17];
        pid_prefix();
        std::fprintf(tmnet.log, "%-8.8X: ", static_cast<unsigned>(off));
        for (int i = 0; i < 16; ++i) {
            if (off + i < len) {
                const uint8_t b = p[off + i];
                std::fprintf(tmnet.log, "%-2.2X ", b);
                text[i] = (b < 32 || b > 126) ? '~' : static_cast<char>(b);
            } else {
                std::fputs(".. ", tmnet.log);
                text[i] = '~';
            }
        }
        text[16] = 0;
        std::fprintf(tmnet.log, "|%-16.16s|\n", text);
    }
    std::fflush(tmnet.log);
}

// ---------------------------------------------------------------------------
// Transfers.

int writen(int sock, int len, const void* data) {
    if (len < 0 || len > TMNET_MAX_PAYLOAD) {
        tmnet_log(TMNET_ERROR, "writen: length %d out of range", len);
        errno = EMSGSIZE;
        return transfer_failed("send() failed, exiting, errno = %d\n");
    }
    dump_transfer(data, len, "written to socket");
    const char* p = static_cast<const char*>(data);
    int left = len;
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone away is a failed send (the
        // status below), not a SIGPIPE that would end the process silently.
        const ssize_t n = send(sock, p, static_cast<std::size_t>(left), MSG_NOSIGNAL);
        if (n < 1) {
            if (n < 0 && errno == EINTR)
                continue;
            return transfer_failed("send() failed, exiting, errno = %d\n");
        }
        p += n;
        left -= static_cast<int>(n);
    }
    return len;
}

int readn(int sock, int len, void* data, int timeout) {
    if (len < 0 || len > TMNET_MAX_PAYLOAD) {
        tmnet_log(TMNET_ERROR, "readn: length %d out of range", len);
        errno = EMSGSIZE;
        return transfer_failed("recv() failed, exiting, errno = %d\n");
    }
    if (timeout >= 0) {
        // One wait for the socket to become readable; only a time-out
        // answers 0 here (an error of the wait goes on to the read).
        pollfd pf{sock, POLLIN, 0};
        const long ms = static_cast<long>(timeout) * 1000;
        int r;
        do
            r = poll(&pf, 1, ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
        while (r < 0 && errno == EINTR);
        if (r == 0)
            return 0;
    }
    char* p = static_cast<char*>(data);
    int left = len;
    while (left > 0) {
        const ssize_t n = recv(sock, p, static_cast<std::size_t>(left), 0);
        if (n < 1) {
            if (n < 0 && errno == EINTR)
                continue;
            return transfer_failed("recv() failed, exiting, errno = %d\n");
        }
        p += n;
        left -= static_cast<int>(n);
    }
    dump_transfer(data, len, "read from socket");
    return len;
}

void tmnet_bad_peer(int sock, const char* what) {
    tmnet_log(TMNET_ERROR, "tmnet: protocol error from peer: %s", what);
    if (tmnet.role != TMNET_ROLE_NET_CLIENT)
        std::exit(-1);
    shutdown(sock, SHUT_RDWR);
}

int tmnet_send_msg(int sock, uint16_t type, int len, const void* data) {
    tmnet_log(TMNET_INFO, "tmnet_send_msg: servfd=%d, type=%d, len=%d", sock,
              static_cast<int16_t>(type), len);
    const uint16_t number = type & TMNET_TYPE_MASK;
    const secret_message secret(number);
    if (((type & TMNET_HEADER) || tmnet.headers) && number != 0) {
        uint8_t hdr[tmnet_hdr::size] = {};
        put_u32be(hdr, tmnet_hdr::length.off, static_cast<uint32_t>(len));
        put_u8(hdr, tmnet_hdr::type.off, static_cast<uint8_t>(type));
        if (writen(sock, static_cast<int>(sizeof hdr), hdr) != static_cast<int>(sizeof hdr)) {
            tmnet_log(TMNET_ERROR, "tmnet_send_msg: writen failed!");
            return 0;
        }
    }
    if (data && len != 0) {
        const int n = writen(sock, len, data);
        if (n != len) {
            tmnet_log(TMNET_ERROR, "tmnet_send_msg: writen(2) failed!");
            return 0;
        }
    }
    return 1;
}

int tmnet_recv_msg(int sock, uint16_t type, int len, void* buf) {
    const int timeout = tmnet.recv_timeout;
    tmnet.recv_timeout = -1;
    const uint16_t number = type & TMNET_TYPE_MASK;
    const secret_message secret(number);

    if ((!(type & TMNET_HEADER) && !tmnet.headers) || number == 0) {
        const int n = readn(sock, len, buf, timeout);
        if (n != len || len < 0) {
            tmnet_log(TMNET_ERROR, "tmnet_recv_msg: readn(3) failed");
            return 0;
        }
        return 1;
    }

    tmnet_log(TMNET_ERROR, "tmnet_recv_msg: type=%d", static_cast<int16_t>(type));
    uint8_t hdr[tmnet_hdr::size];
    uint32_t hdr_len = 0;
    uint8_t got = 0;
    for (;;) {
        if (readn(sock, static_cast<int>(sizeof hdr), hdr, timeout) != static_cast<int>(sizeof hdr)) {
            tmnet_log(TMNET_ERROR, "tmnet_recv_msg: readn failed!");
            return 0;
        }
        hdr_len = get_u32be(hdr, tmnet_hdr::length.off);
        got = get_u8(hdr, tmnet_hdr::type.off);
        const tmnet_cb_fn cb = tmnet_callback(*tmnet.callbacks, got);
        if (!cb)
            break;
        cb(sock);
    }

    if (number == MSG_ANY) {
        static_cast<uint8_t*>(buf)[0] = got;
        return 1;
    }
    if (got != static_cast<uint8_t>(number)) {
        tmnet_log(TMNET_ERROR, "recv_msg: Packet Header Error, expected %d, got %d", number, got);
        return 0;
    }
    // The header's length must be one a transfer can carry, and, when the
    // caller knows the length it expects, exactly that one: reading the
    // caller's length after a header that announced another would leave
    // the rest of the message to be taken as the next header.
    if (hdr_len > static_cast<uint32_t>(TMNET_MAX_PAYLOAD) ||
        (len != 0 && hdr_len != static_cast<uint32_t>(len))) {
        char what[96];
        std::snprintf(what, sizeof what, "header of type %d announces %u bytes, expected %d", got,
                      hdr_len, len);
        tmnet_bad_peer(sock, what);
        return 0;
    }
    if (len == 0) {
        const uint16_t l16 = static_cast<uint16_t>(hdr_len);
        std::memcpy(buf, &l16, sizeof l16);
        return 1;
    }
    if (readn(sock, len, buf, timeout) != len) {
        tmnet_log(TMNET_ERROR, "tmnet_recv_msg: readn(2) failed");
        return 0;
    }
    return 1;
}

int tmnet_send_pair(int sock, const uint32_t pair[2]) {
    uint8_t rec[8];
    put_u32be(rec, 0, pair[0]);
    put_u32be(rec, 4, pair[1]);
    return tmnet_send_msg(sock, MSG_PAIR, static_cast<int>(sizeof rec), rec);
}

int tmnet_recv_pair(int sock, uint32_t pair[2]) {
    uint8_t rec[8];
    if (!tmnet_recv_msg(sock, MSG_PAIR, static_cast<int>(sizeof rec), rec))
        return 0;
    pair[0] = get_u32be(rec, 0);
    pair[1] = get_u32be(rec, 4);
    return 1;
}

// ---------------------------------------------------------------------------
// Buffer pool.

void* alloc_buffer(std::size_t size) {
    for (pool_slot& s : pool) {
        if (s.in_use)
            continue;
        if (s.size < size || !s.buf) {
            std::free(s.buf);
            s.buf = std::malloc(size ? size : 1);
            s.size = s.buf ? size : 0;
            if (!s.buf) {
                tmnet_log(TMNET_ERROR, "alloc_buffer: out of memory for %zu bytes", size);
                std::exit(1);
            }
        }
        s.in_use = true;
        return s.buf;
    }
    tmnet_log(TMNET_ERROR, "alloc_buffer: exceeded buffer limit of %d", TMNET_BUFFERS);
    std::exit(1);
}

void free_buffer(void* buf) {
    for (pool_slot& s : pool) {
        if (s.buf == buf && buf) {
            s.in_use = false;
            return;
        }
    }
    tmnet_log(TMNET_ERROR, "free_buffer: can't find buffer to free");
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Peer name and connection.

void tmnet_peer_name(int sock, len_buf* name_out) {
    tmnet.peer_addr.clear();
    tmnet.peer_host.clear();
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &sl) != 0 || sa.sin_family != AF_INET) {
        tmnet.peer_display = "UNKNOWN_HOST";
    } else {
        char host[NI_MAXHOST];
        if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sl, host, sizeof host, nullptr, 0,
                        NI_NAMEREQD) == 0) {
            // The name is kept only when it resolves back to the peer's
            // address, so that a reverse entry cannot claim another host.
            addrinfo hints{};
            hints.ai_family = AF_INET;
            addrinfo* res = nullptr;
            if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
                for (addrinfo* a = res; a; a = a->ai_next) {
                    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                    if (in->sin_addr.s_addr == sa.sin_addr.s_addr) {
                        tmnet.peer_host = host;
                        break;
                    }
                }
                freeaddrinfo(res);
            }
        }
        char dotted[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted))
            tmnet.peer_addr = dotted;
        tmnet.peer_display = !tmnet.peer_host.empty()   ? tmnet.peer_host
                             : !tmnet.peer_addr.empty() ? tmnet.peer_addr
                                                        : std::string("UNKNOWN_HOST");
    }
    if (name_out) {
        name_out->len = static_cast<uint16_t>(tmnet.peer_display.size());
        name_out->text = tmnet.peer_display.data();
    }
}

int conn_to_host(const char* host, uint16_t port) {
    in_addr addr{};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (host && getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
        addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    } else if (!host || inet_pton(AF_INET, host, &addr) != 1) {
        addr.s_addr = 0;
    }
    if (addr.s_addr == 0 || addr.s_addr == 0xFFFFFFFFu) {
        tmnet_log(TMNET_ERROR, "conn_to_host: Can't Resolve Hostname");
        return 0;
    }
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        tmnet_log(TMNET_ERROR, "conn_to_host: Socket() call failed");
        return 0;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    if (connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        tmnet_log(TMNET_ERROR, "conn_to_host: Connect() call failed");
        close(sock);
        return 0;
    }
    int on = std::getenv("VORN_DISABLE_TCP_NODELAY") ? 0 : 1;
    const int r = setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    tmnet_log(TMNET_ERROR, "setsockopt returned %d\n", r);
    return sock;
}

// ---------------------------------------------------------------------------
// Run-length packing.
//
// One algorithm for three element widths: elements are compared as whole
// values, and the 2- and 4-byte forms write the control and every element
// big-endian.

namespace {

template <int W>
uint32_t load_host(const uint8_t* p) {
    if constexpr (W == 1) {
        return *p;
    } else if constexpr (W == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int W>
void store_host(uint8_t* p, uint32_t v) {
    if constexpr (W == 1) {
        *p = static_cast<uint8_t>(v);
    } else if constexpr (W == 2) {
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(p, &s, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

template <int W>
void store_wire(uint8_t* p, uint32_t v) {
    if constexpr (W == 1)
        *p = static_cast<uint8_t>(v);
    else if constexpr (W == 2)
        put_u16be(p, 0, static_cast<uint16_t>(v));
    else
        put_u32be(p, 0, v);
}

template <int W>
uint32_t load_wire(const uint8_t* p) {
    if constexpr (W == 1)
        return *p;
    else if constexpr (W == 2)
        return get_u16be(p, 0);
    else
        return get_u32be(p, 0);
}

template <int W>
int pack(void* data, int16_t count_arg) {
    if (count_arg <= 0)
        return 0;
    const int count = count_arg;
    uint8_t* d = static_cast<uint8_t*>(data);
    const std::size_t bound = tmnet_rle_bound(static_cast<std::size_t>(count)) * W;
    uint8_t* out = static_cast<uint8_t*>(alloc_buffer(bound));
    std::size_t o = 0;
    auto elem = [&](int i) { return load_host<W>(d + static_cast<std::size_t>(i) * W); };
    auto emit_literal = [&](int from, int n) {
        while (n > 0) {
            const int k = n < 128 ? n : 128;
            store_wire<W>(out + o, static_cast<uint32_t>(k - 1));
            o += W;
            for (int j = 0; j < k; ++j, o += W)
                store_wire<W>(out + o, elem(from + j));
            from += k;
            n -= k;
        }
    };

    int i = 0, p = 0;
    while (i < count - 2) {
        const uint32_t e = elem(i);
        if (e == elem(i + 1) && e == elem(i + 2)) {
            if (p > 0) {
                emit_literal(i - p, p);
                p = 0;
            }
            int run = 1;
            while (run < 128 && i + run < count && elem(i + run) == e)
                ++run;
            store_wire<W>(out + o, static_cast<uint32_t>(run + 127));
            o += W;
            store_wire<W>(out + o, e);
            o += W;
            i += run;
        } else if (p == 128) {
            emit_literal(i - p, p);
            p = 0;
        } else {
            ++p;
            ++i;
        }
    }
    emit_literal(i - p, count - (i - p));

    std::memcpy(d, out, o);
    free_buffer(out);
    return static_cast<int>(o);
}

template <int W>
int unpack(const void* packed, void* out_arg, int packed_len, std::size_t room) {
    if (packed_len < 0)
        return -1;
    const uint8_t* s = static_cast<const uint8_t*>(packed);
    uint8_t* out = static_cast<uint8_t*>(out_arg);
    const std::size_t len = static_cast<std::size_t>(packed_len);
    if (len < W)
        return 0;
    std::size_t at = 0, n = 0;
    while (at < len) {
        if (len - at < 2 * W)
            return -1;  // a control without its element
        const uint32_t c = load_wire<W>(s + at);
        at += W;
        if (c > 255)
            return -1;
        if (c >= 128) {
            const std::size_t times = c - 127;
            if (times > room - n)
                return -1;
            const uint32_t v = load_wire<W>(s + at);
            at += W;
            for (std::size_t j = 0; j < times; ++j, ++n)
                store_host<W>(out + n * W, v);
        } else {
            const std::size_t k = c + 1;
            if (k > (len - at) / W || k > room - n)
                return -1;
            for (std::size_t j = 0; j < k; ++j, ++n, at += W)
                store_host<W>(out + n * W, load_wire<W>(s + at));
        }
    }
    return static_cast<int>(n);
}

}  // namespace

int tmnet_pack_bytes(void* data, int16_t count) { return pack<1>(data, count); }
int tmnet_pack_shorts(void* data, int16_t count) { return pack<2>(data, count); }
int tmnet_pack_longs(void* data, int16_t count) { return pack<4>(data, count); }

int tmnet_unpack_bytes(const void* packed, void* out, int packed_len, std::size_t room) {
    return unpack<1>(packed, out, packed_len, room);
}
int tmnet_unpack_shorts(const void* packed, void* out, int packed_len, std::size_t room) {
    return unpack<2>(packed, out, packed_len, room);
}
int tmnet_unpack_longs(const void* packed, void* out, int packed_len, std::size_t room) {
    return unpack<4>(packed, out, packed_len, room);
}

// ---------------------------------------------------------------------------
// Attribute tokens: "@key=value" pairs; the text is cut in place.

int tmnet_get_token(tmnet_token* cur) {
    if (!cur->pos || *cur->pos == 0)
        return 0;
    char* p = cur->pos;
    if (*p == '@')
        ++p;
    cur->key = p;
    while (*p && *p != '=')
        ++p;
    if (*p == 0) {
        cur->value = nullptr;
        cur->pos = p;
        return 0;
    }
    *p++ = 0;
    cur->value = p;
    while (*p && *p != '@')
        ++p;
    if (*p == '@')
        *p++ = 0;
    cur->pos = p;
    return 1;
}
