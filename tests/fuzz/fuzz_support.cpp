/*
 * Lets a target run one input after another in a single process, by starting the engine once and
 * putting its state back from snapshots. engine_start must run before restore_env and restore_com,
 * which copy from the snapshots it takes. It also brings the work directory into being, since
 * work_dir makes it on the first call and registers its removal at exit. Failures in setting up or
 * in writing a file abort the process, so they are not taken for the result of an input.
 */
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/start.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/upper_calls.h"

extern char** environ;

namespace fz {

namespace {

bool started = false;

// The environment at start: the list itself is never handed out, so that
// putenv and setenv, which replace entries in place, cannot change it.
std::vector<char*> env_snapshot;
// The list environ points at after a restore: a fresh copy each time.
std::vector<char*> env_work;

std::unique_ptr<com_t> com_snapshot;

}  // namespace

void engine_start() {
    if (started)
        return;
    started = true;
    // The engine's files are looked for in the work directory only.
    setenv("VORNPATH", work_dir().c_str(), 1);
    // Static, so that the name and the list stay valid after this call returns.
    static char name[] = "vorn_fuzz";
    static char* argv[] = {name, nullptr};
    vt::register_upper_calls();
    if (os_init(1, argv) != 1) {
        std::fprintf(stderr, "os_init failed in the fuzz process\n");
        std::abort();
    }
    com->detached = 1;
    // Taken after VORNPATH is set and os_init has run, so each restore keeps what both put there.
    // Only the pointers are copied, not the strings.
    for (char** e = environ; *e != nullptr; ++e)
        env_snapshot.push_back(*e);
    // The list needs its closing null, as readers of environ stop there.
    env_snapshot.push_back(nullptr);
    com_snapshot = std::make_unique<com_t>(*com);
    if (chdir(work_dir().c_str()) != 0) {
        std::perror(work_dir().c_str());
        std::abort();
    }
}

const std::string& work_dir() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string& dir = *new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/vorn-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        // Removed when the fuzz process ends normally.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(work_dir(), ec);
        });
        return tmpl;
    }());
    return dir;
}

std::string work_file(const std::string& name) { return work_dir() + "/" + name; }

// The directory itself stays, since it is the current directory of the process. Errors are
// ignored.
void clear_work_dir() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(work_dir(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

void put_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The length is stored twice: text_key(4, 10) puts 4 in bytes 2-3 and in byte 5, and 10 in bytes
// 6-7. Bytes not set here are zero.
std::array<uint8_t, 68> text_key(uint8_t len, uint16_t off) {
    std::array<uint8_t, 68> d{};
    d[1] = 1;
    put_u16(d.data(), 2, len);
    d[4] = 1;
    d[5] = len;
    put_u16(d.data(), 6, off);
    return d;
}

void restore_env() {
    env_work = env_snapshot;
    environ = env_work.data();
}

void restore_com() { *com = *com_snapshot; }

// Cutting "a,b,c" at commas with max_parts 2 gives "a" and "b,c". There is at least one part, even
// for empty input, so callers may use parts[0]. The parts point into data and are valid only as
// long as it is.
std::vector<std::string_view> split(const uint8_t* data, std::size_t size, char sep, std::size_t max_parts) {
    std::vector<std::string_view> parts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (parts.size() + 1 < max_parts) {
        const std::size_t at = rest.find(sep);
        if (at == std::string_view::npos)
            break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    parts.push_back(rest);
    return parts;
}

}  // namespace fz
