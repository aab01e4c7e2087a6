// Benchmark of remote files (file system 7) over 127.0.0.1.
//
//   build/bin/bench-netio [--records N] [--reads N] [--rec-len N] [--dir DIR]
//
// Side by side in one run:
//   read      a remote read of one record by its key (one request, its status
//             block, the record and its record id), against a bare TCP
//             ping-pong over loopback that moves the same bytes each way
//             (TCP_NODELAY on both ends, as on the remote connection);
//   scan      records per second of a key-order scan (start, then read next to
//             the end) of the remote file, against the same scan of the same
//             native file opened locally.
// The server is a process forked from the benchmark that answers the login
// as the daemon does and serves the connection with netio_serve; both ends
// use the same installation directory.
//
// This is a measuring tool, not a test: nothing here is checked against a
// time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/start.h"
#include "files/brf.h"
#include "files/fm.h"
#include "files/netio.h"
#include "foundation/com.h"
#include "present/tmnet.h"
#include "tests/support/upper_calls.h"

void fd_cache_reset();

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void start_engine() {
    static char name[] = "bench-netio";
    static char* argv[] = {name, nullptr};
    fd_cache_reset();
    vt::register_upper_calls();
    if (os_init(1, argv) != 1) {
        std::fprintf(stderr, "bench-netio: the engine does not start\n");
        std::exit(1);
    }
    com->detached = 1;
}

int listen_loopback(uint16_t* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
        std::perror("bench-netio: listen");
        std::exit(1);
    }
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    *port = ntohs(a.sin_port);
    return s;
}

bool read_all(int fd, void* buf, std::size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* buf, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The file server: answers each login as the daemon does and serves it.
pid_t start_server(const std::string& dir, uint16_t* port) {
    const int ls = listen_loopback(port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VORNPATH", dir.c_str(), 1);
        ::unsetenv("VORN_DATA_SERVER");
        for (;;) {
            const int c = ::accept(ls, nullptr, nullptr);
            if (c < 0)
                continue;
            if (::fork() == 0) {
                ::close(ls);
                uint8_t login[tmnet_login::size];
                const uint8_t ok[2] = {0, 1};
                if (!read_all(c, login, sizeof login) || !write_all(c, ok, 2))
                    ::_exit(2);
                start_engine();
                ::_exit(netio_serve(c) == 1 ? 0 : 1);
            }
            ::close(c);
        }
    }
    ::close(ls);
    return pid;
}

// A bare echo peer: reads `in` bytes, answers `out` bytes, until the end.
pid_t start_pong(uint16_t* port, std::size_t in, std::size_t out) {
    const int ls = listen_loopback(port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int c = ::accept(ls, nullptr, nullptr);
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> b(std::max(in, out));
        while (read_all(c, b.data(), in) && write_all(c, b.data(), out)) {
        }
        ::_exit(0);
    }
    ::close(ls);
    return pid;
}

struct Desc {
    fdb f;
    kdb k[1];
    sdb s[1];
    explicit Desc(uint16_t rec_len) {
        init_sdb_func(&s[0], 1, 0, 8, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_FDB(&f, FDB_KIND_DISK, rec_len, 0, k, 1);
        INIT_FILE_ID(&f, "XYZ", "ABC", "01", "BENCH   ", 1);
    }
};

void key_of(uint32_t i, uint8_t* rec) {
    char k[16];
    std::snprintf(k, sizeof k, "%08u", i);
    std::memcpy(rec, k, 8);
}

arb* open_file(uint16_t rec_len, bool create) {
    static std::vector<Desc*> keep;
    auto* d = new Desc(rec_len);
    keep.push_back(d);
    const int ok = create ? FM_CREATE(&d->f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15)
                          : FM_OPEN(&d->f, com->sess_scope, OF_OPTIONAL, 15, 15);
    if (ok != 1) {
        std::fprintf(stderr, "bench-netio: %s failed: %u\n", create ? "create" : "open", d->f.status);
        std::exit(1);
    }
    return d->f.req;
}

// Key-order scan: records and seconds.
double scan(arb* a, std::vector<uint8_t>& buf, uint32_t* count) {
    a->rec = buf.data();
    a->key_no = 0;
    a->flags = AF_FIRST;
    const auto t0 = clock_type::now();
    if (!fm_start(a)) {
        std::fprintf(stderr, "bench-netio: start failed: %u\n", a->status);
        std::exit(1);
    }
    uint32_t n = 0;
    for (;;) {
        a->flags = 0;
        if (!fm_rdnxt(a))
            break;
        ++n;
    }
    *count = n;
    return seconds_since(t0);
}

double reads(arb* a, std::vector<uint8_t>& buf, uint32_t records, uint32_t n) {
    const auto t0 = clock_type::now();
    for (uint32_t i = 0; i < n; ++i) {
        key_of((i * 7919u) % records, buf.data());
        a->rec = buf.data();
        a->key_no = 0;
        a->key_end = nullptr;
        a->flags = AF_EXACT;
        if (!fm_read(a)) {
            std::fprintf(stderr, "bench-netio: read failed: %u\n", a->status);
            std::exit(1);
        }
    }
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t records = 20000, nreads = 20000;
    uint16_t rec_len = 64;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        if (o == "--records")
            records = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (o == "--reads")
            nreads = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (o == "--rec-len")
            rec_len = static_cast<uint16_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (o == "--dir")
            dir = argv[i + 1];
    }
    if (rec_len < 8)
        rec_len = 8;
    if (records == 0)
        records = 1;
    char tmpl[] = "/tmp/bench-netio-XXXXXX";
    const bool own_dir = dir.empty();
    if (own_dir) {
        if (::mkdtemp(tmpl) == nullptr)
            return 1;
        dir = tmpl;
    }
    ::setenv("VORNPATH", dir.c_str(), 1);
    ::unsetenv("VORN_DATA_SERVER");
    start_engine();
    std::vector<uint8_t> buf(rec_len, ' ');
    {
        arb* a = open_file(rec_len, true);
        for (uint32_t i = 0; i < records; ++i) {
            std::memset(buf.data(), 'x', rec_len);
            key_of(i, buf.data());
            a->rec = buf.data();
            a->flags = 0;
            fm_write(a);
        }
        FM_CLOSE(a, 0);
    }
    // Local: the native file opened by this engine.
    arb* local = open_file(rec_len, false);
    uint32_t local_n = 0;
    const double local_scan = scan(local, buf, &local_n);
    const double local_read = reads(local, buf, records, nreads);
    FM_CLOSE(local, 0);

    uint16_t port = 0;
    const pid_t server = start_server(dir, &port);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ::setenv("VORN_DATA_SERVER", address.c_str(), 1);
    start_engine();
    arb* remote = open_file(rec_len, false);
    uint32_t remote_n = 0;
    const double remote_read = reads(remote, buf, records, nreads);
    const double remote_scan = scan(remote, buf, &remote_n);
    FM_CLOSE(remote, 0);

    // The same bytes as one remote read: header, request block and the
    // record image as the key; the status block, the record and its id.
    const std::size_t in = tmnet_hdr::size + netarb_rec::size + rec_len;
    const std::size_t out = net_status_rec::size + rec_len + 4;
    uint16_t pport = 0;
    const pid_t pong = start_pong(&pport, in, out);
    const int c = conn_to_host("127.0.0.1", pport);
    std::vector<uint8_t> b(std::max(in, out), 0);
    const auto t0 = clock_type::now();
    for (uint32_t i = 0; i < nreads; ++i) {
        if (!write_all(c, b.data(), in) || !read_all(c, b.data(), out)) {
            std::fprintf(stderr, "bench-netio: ping-pong broke\n");
            return 1;
        }
    }
    const double pong_time = seconds_since(t0);
    ::close(c);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ::waitpid(pong, nullptr, 0);

    std::printf("bench-netio: %u records of %u bytes, %u reads by key\n", records, rec_len, nreads);
    std::printf("%-34s %12s %12s\n", "", "us/op", "ratio");
    std::printf("%-34s %12.2f %12s\n", "bare TCP ping-pong (same bytes)", pong_time * 1e6 / nreads, "1.00");
    std::printf("%-34s %12.2f %12.2f\n", "remote read by key", remote_read * 1e6 / nreads, remote_read / pong_time);
    std::printf("%-34s %12.2f %12s\n", "local read by key", local_read * 1e6 / nreads, "");
    std::printf("%-34s %12s %12s\n", "", "records/s", "ratio");
    std::printf("%-34s %12.0f %12s\n", "local key-order scan", local_n / local_scan, "1.00");
    std::printf("%-34s %12.0f %12.3f\n", "remote key-order scan", remote_n / remote_scan,
                (remote_n / remote_scan) / (local_n / local_scan));
    if (remote_n != local_n)
        std::printf("warning: the scans saw %u and %u records\n", remote_n, local_n);
    if (own_dir) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}
