// Helpers shared by the tests of the native files: bytes of files read and
// changed in place, NAME.dat read and built byte by byte independently of
// the record layer, the key descriptions the key layer takes, and processes
// forked from the test that report lines on a pipe and wait for go signals.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"

// The descriptor cache's own reset, for the tests and the processes they fork.
void fd_cache_reset();

namespace vt {

// ---------------------------------------------------------------------------
// Bytes of files.
// ---------------------------------------------------------------------------

// The size of a file; 0 when it is missing.
inline std::size_t size_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Reads n bytes of a file at an offset (fewer at its end, none when it is
// missing).
inline std::string read_part(const std::string& path, int64_t off, std::size_t n) {
    std::string b(n, '\0');
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return {};
    const ssize_t got = ::pread(fd, b.data(), n, static_cast<off_t>(off));
    ::close(fd);
    b.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return b;
}

// Writes bytes into a file at an offset (the file must exist).
inline void poke(const std::string& path, int64_t off, const void* b, std::size_t n) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, b, n, static_cast<off_t>(off)), static_cast<ssize_t>(n));
    ::close(fd);
}
inline void poke(const std::string& path, int64_t off, const std::string& b) { poke(path, off, b.data(), b.size()); }

// Writes all of s on a descriptor, going on after interruptions; stops at
// an error.
inline void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Whether process pid is blocked waiting for a write lock on byte `at` of
// the file with inode ino (a "->" line of /proc/locks).
inline bool waits_for_lock(pid_t pid, ino_t ino, uint32_t at) {
    std::ifstream f("/proc/locks");
    std::string l;
    const std::string who = " " + std::to_string(pid) + " ";
    const std::string inode = ":" + std::to_string(ino) + " ";
    const std::string range = " " + std::to_string(at) + " " + std::to_string(at);
    while (std::getline(f, l))
        if (l.find("->") != std::string::npos && l.find(who) != std::string::npos &&
            l.find(inode) != std::string::npos && l.find(range) != std::string::npos)
            return true;
    return false;
}

// The slots of the descriptor cache in use.
inline int slots_in_use() {
    int n = 0;
    for (const fd_slot& s : fd_cache)
        if (s.path[0] != '\0')
            ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Open file pairs.
// ---------------------------------------------------------------------------

// A file pair opened for a test, with one access handle; both are closed
// at the end.
struct OpenPair {
    brf_file* f = nullptr;
    brf_access* a = nullptr;
    int status = -1;  // of the open

    OpenPair(const std::string& base, int mode, uint32_t rec_len, int exclusive = 0, int track = 0) {
        f = brfopen(&status, base.c_str(), mode, rec_len, exclusive);
        if (f != nullptr) {
            int st = -1;
            a = brfacces(&st, f, mode, track);
        }
    }
    ~OpenPair() { close(); }
    OpenPair(const OpenPair&) = delete;
    OpenPair& operator=(const OpenPair&) = delete;

    void close() {
        if (a != nullptr)
            brf_free_acces(a);
        a = nullptr;
        if (f != nullptr)
            brfclose(f);
        f = nullptr;
    }
    bool ok() const { return f != nullptr && a != nullptr; }
};

// A test of the record and key layers: each starts with an empty
// descriptor cache and the layers' start-up switches unset, and must leave
// no file open.
class NativeFilesTest : public testing::Test {
protected:
    void SetUp() override {
        fd_cache_reset();
        brf_init();
    }
    void TearDown() override {
        EXPECT_EQ(slots_in_use(), 0) << "a test left a file open";
        fd_cache_reset();
        brf_init();
    }

    TempDir dir;
    ScopedEnv verify{"VORN_VERIFY_EOF", std::nullopt};
    ScopedEnv preload{"VORN_PRELOAD_MAX", std::nullopt};
    ScopedEnv verify_io{"VORN_VERIFY_IO", std::nullopt};
};

// ---------------------------------------------------------------------------
// NAME.dat byte by byte.
// ---------------------------------------------------------------------------

// The bytes of a file header and of a whole record, built field by field
// the way another engine process would have written them.
inline std::string dat_hdr_image(uint16_t flags, uint16_t version, uint32_t rec_len, uint32_t free_list,
                                 uint32_t end) {
    std::string b(BRF_HDR_REGION, '\0');
    put_u16(b.data(), brf_hdr::flags, flags);
    put_u16(b.data(), brf_hdr::version, version);
    put_u32(b.data(), brf_hdr::rec_len, rec_len);
    put_u32(b.data(), brf_hdr::free_list, free_list);
    put_u32(b.data(), brf_hdr::end, end);
    return b;
}

inline std::string dat_rec_image(uint8_t flags, uint8_t age, uint16_t length, uint32_t link, uint32_t number,
                                 const std::string& data, uint32_t trailer) {
    std::string b(BRF_REC_HDR, '\0');
    put_u8(b.data(), brf_rec::flags, flags);
    put_u8(b.data(), brf_rec::age, age);
    put_u16(b.data(), brf_rec::length, length);
    put_u32(b.data(), brf_rec::link, link);
    put_u32(b.data(), brf_rec::number, number);
    std::string t(4, '\0');
    put_u32(t.data(), 0, trailer);
    return b + data + t;
}

// One record of a variable-length NAME.dat as it lies on disk.
struct DatRec {
    uint32_t off = 0;
    uint8_t flags = 0;
    uint8_t age = 0;
    uint16_t length = 0;
    uint32_t link = 0;
    uint32_t number = 0;
    std::string data;
};

// Every record of the variable-length NAME.dat whose bytes are d (read
// from path), from 512 to the end that its header names; throws on a
// damaged walk.
inline std::vector<DatRec> dat_records_of(const std::string& d, const std::string& path) {
    if (d.size() < BRF_HDR_REGION)
        throw std::runtime_error("no header in " + path);
    const uint32_t end = get_u32(d.data(), brf_hdr::end);
    if (end > d.size())
        throw std::runtime_error("end beyond the size of " + path);
    std::vector<DatRec> out;
    for (std::size_t off = BRF_HDR_REGION; off < end;) {
        DatRec r;
        r.off = static_cast<uint32_t>(off);
        r.flags = get_u8(d.data(), off + brf_rec::flags);
        r.age = get_u8(d.data(), off + brf_rec::age);
        r.length = get_u16(d.data(), off + brf_rec::length);
        r.link = get_u32(d.data(), off + brf_rec::link);
        r.number = get_u32(d.data(), off + brf_rec::number);
        const std::size_t next = off + r.length + BRF_REC_HDR + BRF_TRAILER;
        if (r.length == 0 || next > end || get_u32(d.data(), next - BRF_TRAILER) != r.length)
            throw std::runtime_error("damaged record at " + std::to_string(off) + " in " + path);
        r.data = d.substr(off + BRF_REC_HDR, r.length);
        out.push_back(r);
        off = next;
    }
    return out;
}

inline std::vector<DatRec> dat_records(const std::string& path) { return dat_records_of(read_file(path), path); }

// The data of the live records (neither deleted nor uncommitted), in file order.
inline std::vector<std::string> live_data(const std::vector<DatRec>& recs) {
    std::vector<std::string> out;
    for (const DatRec& r : recs)
        if ((r.flags & (BRF_DELETED | BRF_UNCOMMITTED)) == 0)
            out.push_back(r.data);
    return out;
}
inline std::vector<std::string> live_data(const std::string& path) { return live_data(dat_records(path)); }

// ---------------------------------------------------------------------------
// Key descriptions.
// ---------------------------------------------------------------------------

struct Seg {
    uint8_t type;
    uint8_t len;
    uint16_t off;
};

// The 68-byte key description of bt_add_key and brf_add_key.
inline std::array<uint8_t, 68> desc(const std::vector<Seg>& segs) {
    std::array<uint8_t, 68> d{};
    d[1] = static_cast<uint8_t>(segs.size());
    uint16_t len = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        d[4 + 4 * i] = segs[i].type;
        d[5 + 4 * i] = segs[i].len;
        put_u16(d.data(), 6 + 4 * i, segs[i].off);
        len = static_cast<uint16_t>(len + segs[i].len);
    }
    put_u16(d.data(), 2, len);
    return d;
}

// ---------------------------------------------------------------------------
// Processes of the tests' own: a child forked from the test reports lines
// on a pipe and waits for go signals.  It counts as detached, so that a
// report never waits for a reply.
// ---------------------------------------------------------------------------

class Child {
public:
    using Body = std::function<void(Child&)>;
    using EngineBody = std::function<int(Child&)>;

    // A child that goes on with the test's engine and ends with 0.  The
    // slots inherited from the test carry the test's locks, which a forked
    // process does not hold: it starts with an empty descriptor cache.
    explicit Child(const Body& body) {
        start([&](Child& c) {
            body(c);
            return 0;
        }, true, false);
    }

    // An engine process: fresh, the child starts an engine of its own with
    // an empty descriptor cache; otherwise it goes on with the test's.  Its
    // exit code is what body answers; its standard output and error go to
    // files in dir that the test reads (out() and err()).
    Child(const std::string& dir, const EngineBody& body, bool fresh = true)
        : out_path_(dir + "/child.out"), err_path_(dir + "/child.err") {
        start(body, fresh, fresh);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(lines_);
        ::close(go_);
    }

    // In the child.
    void say(const std::string& line) { write_all(lines_, line + "\n"); }
    void wait_go() {
        char c;
        while (::read(go_, &c, 1) < 0 && errno == EINTR) {
        }
    }

    // In the test.
    void go() {
        while (::write(go_, "g", 1) < 0 && errno == EINTR) {
        }
    }
    // The next whole line, or nullopt at the end or after the timeout.
    std::optional<std::string> line(int timeout_ms = 60000) {
        for (;;) {
            if (std::size_t nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            pollfd p{lines_, POLLIN, 0};
            int r = ::poll(&p, 1, timeout_ms);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return std::nullopt;
            char b[4096];
            ssize_t n = ::read(lines_, b, sizeof b);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }
    void kill() { ::kill(pid_, SIGKILL); }
    // The exit status, or 128 + the signal.
    int wait() {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    pid_t pid() const { return pid_; }
    // What an engine process wrote on its standard output and error.
    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

private:
    void start(const EngineBody& body, bool reset_cache, bool new_engine) {
        int lines[2], go[2];
        if (::pipe(lines) != 0 || ::pipe(go) != 0)
            throw std::runtime_error("pipe failed");
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(lines[0]);
            ::close(go[1]);
            lines_ = lines[1];
            go_ = go[0];
            if (!out_path_.empty()) {
                const int o = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const int e = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(o, 1);
                ::dup2(e, 2);
            }
            if (reset_cache)
                fd_cache_reset();
            if (new_engine)
                engine_init();
            com->detached = 1;
            const int code = body(*this);
            std::fflush(nullptr);
            _exit(code);
        }
        ::close(lines[1]);
        ::close(go[0]);
        lines_ = lines[0];
        go_ = go[1];
    }

    std::string out_path_, err_path_;
    pid_t pid_ = -1;
    int lines_ = -1, go_ = -1;
    bool ended_ = false;
    std::string buf_;
};

// Runs op on a pair of type P (opened from base) in a child killed before
// its k-th write call to the pair or its journal (jnl_kill_countdown; k 0:
// never); the child's exit status (137 when it was killed).
template <class P, class Op>
int run_killed(const std::string& base, Op op, long k) {
    Child c([&](Child& ch) {
        P p(base);
        jnl_kill_countdown = k;
        const int st = op(p);
        jnl_kill_countdown = 0;
        ch.say(std::to_string(st));
    });
    return c.wait();
}

}  // namespace vt
