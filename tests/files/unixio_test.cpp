// The descriptor cache, its lock registry and the locks between processes:
// real files in temporary directories, real fcntl locks, and real processes
// forked from the test to hold, wait for or probe them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files/brf.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"

// The cache's own entry points beyond the shared interface.
int fd_reopen(int slot);
// The result depends on width: a text with fewer than width characters comes back unchanged and a
// longer one shortened. The wait message contains a temporary path of unknown length, so its tests
// put their expected text through this function too.
std::string bt_stat_text(const char* text, std::size_t width);

namespace {

using vt::write_all;

// ---------------------------------------------------------------------------
// Processes of the tests' own.
// ---------------------------------------------------------------------------

// Waits for one byte on fd; false after the timeout or at end of file.
bool read_byte(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // A signal restarts the poll with the whole timeout, so timeout_ms limits one
        // uninterrupted wait and not the sum of them.
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes means that no process holds the write end any more, for example
        // because the peer ended before it gave its signal. It counts as failure, so the caller
        // need not sit out the timeout.
        return n == 1;
    }
}

// A process forked from the test that runs body(peer) and hands back a
// verdict: its own text, by convention "" when everything it checked held.
// It starts with an empty descriptor cache: the slots it inherits carry the
// test process's locks, which a forked process does not hold.  Two one-byte
// signals connect it with the test: ready() -> wait_ready() and
// go() -> wait_go().
class Peer {
public:
    using Body = std::function<std::string(Peer&)>;

    // Sets up one pipe for each direction and purpose: res carries the verdict to the test, rdy
    // the ready signal to the test, gop the go signal to the peer. After the fork only the test
    // process returns from this constructor; the peer runs body inside it and exits there.
    explicit Peer(const Body& body, const std::string& err_path = "") {
        int res[2], rdy[2], gop[2];
        if (::pipe(res) != 0 || ::pipe(rdy) != 0 || ::pipe(gop) != 0)
            throw std::runtime_error("pipe failed");
        // Whatever stdio still buffers would be copied by the fork, and the flush at the end of
        // the peer would then write it a second time.
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(res[0]);
            ::close(rdy[0]);
            ::close(gop[1]);
            // The members mean the other end in the peer: here ready_fd_ is written and go_fd_ is
            // read, in the test it is the reverse. That is why ready() and wait_go() belong to the
            // peer only, wait_ready() and go() to the test only.
            ready_fd_ = rdy[1];
            go_fd_ = gop[0];
            // Standard error goes to a file when the test wants to read what the peer prints
            // there, as with the wait message, which is written while the peer is still blocked.
            if (!err_path.empty()) {
                int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (e >= 0) {
                    ::dup2(e, 2);
                    ::close(e);
                }
            }
            com->detached = 1;
            // Dropping the inherited slots cannot disturb the test: fcntl locks belong to one
            // process, so closing a descriptor here leaves the locks of the test process in place.
            fd_cache_reset();
            std::string verdict = body(*this);
            write_all(res[1], verdict);
            std::fflush(nullptr);
            // Leaves without destructors or exit handlers, since the fixture and the test
            // framework in this process are only copies of the parent's. Returning instead would
            // let the peer go on through the rest of the test. Status 0 is what finish() takes for
            // a normal end.
            _exit(0);
        }
        ::close(res[1]);
        ::close(rdy[1]);
        ::close(gop[0]);
        // The test has just closed its copy of the verdict pipe's write end. That matters to
        // finish(), which reads until end of file: with a write end still open here, that end
        // would not come when the peer exits.
        res_fd_ = res[0];
        ready_fd_ = rdy[0];
        go_fd_ = gop[1];
    }
    // An object owns a child process and three descriptors. A copy would wait for the same child
    // and close the same descriptors a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // A failed ASSERT leaves a test before finish() is called, perhaps with the peer still waiting
    // for a lock or for go(). Such a peer is killed and then reaped, so that neither a running
    // process nor a zombie stays behind with its locks.
    ~Peer() {
        if (pid_ > 0 && !finished_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
        }
        if (pid_ > 0) {
            ::close(res_fd_);
            ::close(ready_fd_);
            ::close(go_fd_);
        }
    }

    pid_t pid() const { return pid_; }

    // In the peer.
    void ready() { write_all(ready_fd_, "r"); }
    // The result is ignored on purpose of the flow: the peer continues on the signal, on end of
    // file, or after two minutes without either, and so does not wait for ever.
    void wait_go() { read_byte(go_fd_, 120000); }

    // In the test.
    bool wait_ready() { return read_byte(ready_fd_, 60000); }
    // One byte is enough for one wait_go(). It stays in the pipe when the peer has not reached its
    // wait yet, so the two sides may arrive in either order.
    void go() { write_all(go_fd_, "g"); }

    // The verdict, once the peer has ended.
    std::string finish() {
        std::string out;
        pollfd p{res_fd_, POLLIN, 0};
        for (;;) {
            // The peer gets 90 seconds without output before it is given up. It is then killed,
            // because the waitpid below would otherwise block on it, and the added text keeps the
            // verdict from comparing equal to "".
            int r = ::poll(&p, 1, 90000);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                out += "[the peer did not end]";
                ::kill(pid_, SIGKILL);
                break;
            }
            char buf[512];
            ssize_t n = ::read(res_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file comes when the peer exits. A peer that found nothing wrong has written
            // nothing, so the loop ends with out still empty.
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        // The child is reaped now and the system may give its number to another process, so the
        // destructor must not send a signal to it any more.
        finished_ = true;
        // A peer that crashes writes no verdict, and its empty text would read as success. The
        // exit status tells the two apart.
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
            out += "[the peer ended abnormally]";
        return out;
    }

private:
    pid_t pid_ = -1;
    // In the test these are the read end of the verdict pipe, the read end of the ready pipe and
    // the write end of the go pipe. In the peer res_fd_ stays -1, as the constructor writes the
    // verdict through its local array.
    int res_fd_ = -1, ready_fd_ = -1, go_fd_ = -1;
    bool finished_ = false;
};

// Collects what a peer found wrong.
struct Checks {
    std::string failed;
    // Peers use this instead of EXPECT, whose failures would be recorded only in the peer's copy
    // of the test framework and be lost with it. Failures add up: two of them give "lock failed;
    // close failed; ", none leaves "", which is what the tests compare the verdict with.
    void expect(bool ok, const std::string& what) {
        if (!ok)
            failed += what + "; ";
    }
};

// ---------------------------------------------------------------------------
// Files and locks.
// ---------------------------------------------------------------------------

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// The flags hold no O_CREAT, so the file has to exist. The answer is the slot's index in fd_cache,
// not a system descriptor, and is negative when the open fails.
int open_slot(const std::string& path, int exclusive = 0) { return fd_open(path.c_str(), exclusive, O_RDWR, 0); }

// Takes (lock 1) or gives back (lock 0) the byte at offset. lock_region() works at the slot's
// current position, hence the seek, and the position stays at offset afterwards. Answers 1 when
// done and 0 when refused; -1 means that the seek failed and no lock was asked for.
int lock_at(int slot, off_t offset, int wait, int lock, int kind) {
    if (fd_lseek(slot, offset, SEEK_SET) != offset)
        return -1;
    return lock_region(slot, wait, lock, kind);
}

// Whether another process can lock the byte at once: "1" or "0".
std::string probe_lock(const std::string& path, off_t offset) {
    // The question needs a process of its own, because fcntl locks never conflict within one
    // process. The peer opens the file itself and its lock ends with it, so a probe changes
    // nothing for the test process and can be repeated.
    Peer p([&](Peer&) {
        int s = open_slot(path);
        if (s < 0)
            return std::string("open failed");
        return std::to_string(lock_at(s, offset, 0, 1, LK_RECORD));
    });
    return p.finish();
}

// Whether another process gets the open lock at once: "1", or "0" with
// errno EAGAIN.
std::string probe_open_lock(const std::string& path, int exclusive) {
    Peer p([&](Peer&) {
        int s = open_slot(path);
        if (s < 0)
            return std::string("open failed");
        int r = brf_open_lock(s, exclusive);
        if (r == 1)
            return std::string("1");
        // Another errno is written into the answer, so that a failure for a different reason does
        // not pass for the expected "0" and the test output shows its number.
        return std::string(errno == EAGAIN ? "0" : "0 with errno " + std::to_string(errno));
    });
    return p.finish();
}

// F_GETFD only reads the descriptor's flags and fails when the number is not open. It neither
// opens nor closes anything, so the locks under test survive it. The system reuses numbers, so the
// answer is about the old descriptor only as long as nothing was opened since it was closed.
bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The cache is global to the process, so each test starts and ends with an empty one. The tests
// set their VORN_ variables in the test body, after the reset in SetUp and before their first
// open.
class UnixIo : public testing::Test {
protected:
    void SetUp() override { fd_cache_reset(); }
    void TearDown() override { fd_cache_reset(); }

    // Creates or overwrites a file in the test's own directory and answers its path. The default
    // of 1024 bytes covers the offsets used by the lock tests, such as 512, 600 and 700.
    std::string file(const std::string& name, const std::string& content = zeros(1024)) {
        std::string p = dir.file(name);
        vt::write_file(p, content);
        return p;
    }

    vt::TempDir dir;
    // These three are given no value here, so that settings from the environment of the test run
    // do not reach the cache. Tests that need one set it again in a narrower scope.
    vt::ScopedEnv max_files{"VORN_MAX_FILES", std::nullopt};
    vt::ScopedEnv log_path{"VORN_FD_CACHE_LOG", std::nullopt};
    vt::ScopedEnv log_code{"VORN_FD_CACHE_CODE", std::nullopt};
};

// ---------------------------------------------------------------------------
// Opening, closing and the slot table.
// ---------------------------------------------------------------------------

TEST_F(UnixIo, OpenFillsTheSlotAndCloseFreesIt) {
    std::string a = dir.file("a.dat");
    int s = fd_open(a.c_str(), 0, O_RDWR | O_CREAT | O_TRUNC | O_EXCL, 0600);
    ASSERT_GE(s, 0);
    const fd_slot& slot = fd_cache[s];
    EXPECT_STREQ(slot.path, a.c_str());
    EXPECT_STREQ(fd_name(s), a.c_str());
    EXPECT_GE(slot.fd, 0);
    // The file was opened with O_CREAT, O_TRUNC and O_EXCL as well; only the access mode is kept
    // for a later reopen.
    EXPECT_EQ(slot.flags, O_RDWR) << "reopening must neither create, nor refuse, nor empty the file";
    EXPECT_EQ(slot.exclusive, 0);
    EXPECT_EQ(slot.lock_count, 0u);
    struct stat st{};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // The slot records the identity of the file, device and inode. This is how slots that reach
    // one file through different paths can be recognised as belonging together.
    EXPECT_EQ(slot.dev, st.st_dev);
    EXPECT_EQ(slot.ino, st.st_ino);
    EXPECT_EQ(fd_write(s, "abc", 3), 3);
    EXPECT_EQ(fd_lseek(s, 0, SEEK_SET), 0);
    char buf[3];
    EXPECT_EQ(fd_read(s, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    struct stat fs{};
    EXPECT_EQ(fd_fstat(s, &fs), 0);
    EXPECT_EQ(fs.st_size, 3);
    // Copied before the close: slot refers to the table entry itself, whose fd is -1 afterwards.
    const int fd = slot.fd;
    EXPECT_EQ(fd_close(s), 0);
    // The empty path is what marks a slot as free. The descriptor alone would not do, since a
    // parked slot has -1 there too but keeps its path.
    EXPECT_EQ(fd_cache[s].path[0], '\0');
    EXPECT_EQ(fd_cache[s].fd, -1);
    EXPECT_FALSE(descriptor_open(fd));
    EXPECT_EQ(fd_get(s), -1);
    EXPECT_STREQ(fd_name(s), "");
}

TEST_F(UnixIo, FailedOpensTakeNoSlot) {
    struct Row {
        const char* name;
        std::string path;
        int err;
    } rows[] = {
        {"missing file", dir.file("missing.dat"), ENOENT},
        {"path of 256 characters", "/" + std::string(255, 'x'), ENAMETOOLONG},
        {"empty path", "", ENOENT},
    };
    // The second path is a slash and a name of 255 characters, a length that file systems commonly
    // accept. An open passed on to the system would then answer ENOENT, so ENAMETOOLONG shows that
    // the cache itself refuses a path of 256 characters.
    for (const Row& r : rows) {
        errno = 0;
        EXPECT_EQ(fd_open(r.path.c_str(), 0, O_RDWR, 0), -1) << r.name;
        EXPECT_EQ(errno, r.err) << r.name;
        // After the reset in SetUp slot 0 is the first one an open would take, so a failed open
        // that kept its slot would show here.
        EXPECT_EQ(fd_cache[0].path[0], '\0') << r.name;
    }
}

TEST_F(UnixIo, ReadvGoesThroughTheSlot) {
    int s = open_slot(file("v.dat", "0123456789"));
    ASSERT_GE(s, 0);
    char a[4], b[6];
    // One call fills both buffers in order: the first 4 of the 10 bytes go to a, the remaining 6
    // to b.
    iovec iov[2] = {{a, sizeof a}, {b, sizeof b}};
    EXPECT_EQ(fd_readv(s, iov, 2), 10);
    EXPECT_EQ(std::string(a, 4), "0123");
    EXPECT_EQ(std::string(b, 6), "456789");
}

TEST_F(UnixIo, NoFreeSlotAnswersEnfile) {
    // Parking keeps the descriptors few while all 1024 slots fill.
    vt::ScopedEnv limit("VORN_MAX_FILES", "4");
    // All slots open this one file and none takes a lock, so nothing keeps a slot from being
    // parked and the limit of 4 can hold throughout.
    std::string f = file("many.dat");
    for (int i = 0; i < FD_SLOTS; ++i)
        ASSERT_EQ(open_slot(f), i);
    errno = 0;
    EXPECT_EQ(open_slot(f), -1);
    EXPECT_EQ(errno, ENFILE);
    int open_now = 0;
    // Counts the slots that have a descriptor at this moment; the others are parked and still
    // occupy their slot.
    for (const fd_slot& s : fd_cache)
        open_now += s.fd >= 0 ? 1 : 0;
    EXPECT_LE(open_now, 4);
    EXPECT_EQ(fd_close(17), 0);
    EXPECT_EQ(open_slot(f), 17) << "the first free slot is taken";
}

TEST_F(UnixIo, DescriptorZeroIsAnOpenSlotNotAParkedOne) {
    std::string f = file("zero.dat", "zero");
    // Runs in a peer because it closes descriptor 0, which the test process must keep. The system
    // hands out the lowest free number, so the next open gets 0, the one valid descriptor that a
    // test for "greater than zero" would take for a closed one.
    Peer p([&](Peer&) {
        Checks c;
        ::close(0);
        int s = open_slot(f);
        c.expect(s >= 0, "open failed");
        if (s < 0)
            return c.failed;
        c.expect(fd_cache[s].fd == 0, "the open did not get descriptor 0");
        c.expect(fd_get(s) == 0, "fd_get did not answer descriptor 0");
        // "zero" has 4 bytes, so the end of the file is at 4.
        c.expect(fd_lseek(s, 0, SEEK_END) == 4, "seek through descriptor 0 failed");
        c.expect(lock_at(s, 2, 0, 1, LK_RECORD) == 1, "lock through descriptor 0 failed");
        c.expect(fd_cache[s].lock_count == 1, "lock not registered");
        c.expect(lock_at(s, 2, 0, 0, LK_RECORD) == 1, "unlock failed");
        c.expect(fd_close(s) == 0, "close failed");
        return c.failed;
    });
    EXPECT_EQ(p.finish(), "");
}

// ---------------------------------------------------------------------------
// Parking and reopening.
// ---------------------------------------------------------------------------

TEST_F(UnixIo, ParkingUnderMaxFilesKeepsTheLeastRecentlyUsedParked) {
    // With room for two descriptors, the third open has to park one. The order of use decides
    // which: the two seeks make a the older and b the younger of the two.
    vt::ScopedEnv limit("VORN_MAX_FILES", "2");
    std::string fa = file("a.dat"), fb = file("b.dat"), fc = file("c.dat");
    int a = open_slot(fa), b = open_slot(fb);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Shared open locks on a and b let the test see the parking from outside: the lock goes when
    // the descriptor is closed and has to come back with the reopen.
    ASSERT_EQ(brf_open_lock(a, 0), 1);
    ASSERT_EQ(brf_open_lock(b, 0), 1);
    ASSERT_EQ(fd_lseek(a, 123, SEEK_SET), 123);
    ASSERT_EQ(fd_lseek(b, 0, SEEK_SET), 0);  // b used after a

    int c = open_slot(fc);
    ASSERT_GE(c, 0);
    EXPECT_EQ(fd_cache[a].fd, -1) << "the least recently used slot is parked";
    EXPECT_GE(fd_cache[b].fd, 0);
    EXPECT_GE(fd_cache[c].fd, 0);
    EXPECT_STREQ(fd_name(a), fa.c_str()) << "a parked slot keeps its path";
    // While parked the descriptor is closed, and with it the open lock.
    EXPECT_EQ(probe_open_lock(fa, 1), "1");

    // Using a again reopens it at its position, takes its open lock again
    // and parks the next least recently used slot, b.
    EXPECT_GE(fd_get(a), 0);
    // The reopen makes a new descriptor, which the system starts at position 0. That 123 comes
    // back shows that the position was kept with the slot and set again.
    EXPECT_EQ(fd_lseek(a, 0, SEEK_CUR), 123) << "the position survives parking";
    EXPECT_EQ(fd_cache[b].fd, -1);
    EXPECT_GE(fd_cache[c].fd, 0);
    EXPECT_EQ(fd_cache[a].open_lock, 1);
    EXPECT_EQ(probe_open_lock(fa, 1), "0") << "the reopened slot holds its open lock again";
    EXPECT_EQ(probe_open_lock(fb, 1), "1");

    // Another process takes b exclusively while it is parked: the reopen is
    // refused, and b stays parked.
    Peer holder([&](Peer& me) {
        // The holder takes the exclusive lock before it signals ready, so the attempt to reopen b
        // below is certain to meet it.
        int s = open_slot(fb);
        if (s < 0 || brf_open_lock(s, 1) != 1)
            return std::string("the holder did not get b");
        me.ready();
        me.wait_go();
        return std::string();
    });
    ASSERT_TRUE(holder.wait_ready());
    // The reopen fails on the open lock, not on the file: the report names EAGAIN, the error of a
    // lock that another process holds.
    std::string out = vt::reports([&] { EXPECT_EQ(fd_get(b), -1); });
    EXPECT_EQ(out, vt::report_text("UNIXIO", "Can't Reopen " + fb + " - " + std::strerror(EAGAIN)));
    EXPECT_EQ(fd_cache[b].fd, -1);
    holder.go();
    EXPECT_EQ(holder.finish(), "");

    // The failed reopen has not cost b its slot: once the holder has ended and its lock is gone,
    // the same slot opens again and takes its shared lock back.
    EXPECT_GE(fd_get(b), 0);
    EXPECT_EQ(probe_open_lock(fb, 1), "0");
}

TEST_F(UnixIo, ReopenNeitherCreatesNorEmptiesTheFile) {
    vt::ScopedEnv limit("VORN_MAX_FILES", "1");
    std::string fa = dir.file("new.dat");
    int a = fd_open(fa.c_str(), 0, O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(a, 0);
    ASSERT_EQ(fd_write(a, "kept", 4), 4);
    // With a limit of one this open parks a. The reopen through fd_get(a) must then do without the
    // O_CREAT and O_TRUNC of the first open, or the four bytes just written would be gone.
    int b = open_slot(file("other.dat"));
    ASSERT_GE(b, 0);
    ASSERT_EQ(fd_cache[a].fd, -1);
    ASSERT_GE(fd_get(a), 0);
    EXPECT_EQ(vt::read_file(fa), "kept");
    EXPECT_EQ(fd_lseek(a, 0, SEEK_CUR), 4);
}

TEST_F(UnixIo, SlotsWithLocksAreNeverParked) {
    vt::ScopedEnv limit("VORN_MAX_FILES", "2");
    std::string fa = file("a.dat"), fb = file("b.dat"), fc = file("c.dat"), fx = file("x.dat");
    int a = open_slot(fa);
    ASSERT_GE(a, 0);
    // Closing any descriptor of a file drops all fcntl locks the process has on it, so parking a
    // would silently lose this lock. The open of c therefore has to pass over a, the oldest, and
    // take b.
    ASSERT_EQ(lock_at(a, 512, 0, 1, LK_RECORD), 1);
    int b = open_slot(fb);
    ASSERT_GE(b, 0);
    int c = open_slot(fc);
    ASSERT_GE(c, 0);
    EXPECT_GE(fd_cache[a].fd, 0) << "a is the least recently used, but holds a lock";
    EXPECT_EQ(fd_cache[b].fd, -1);
    EXPECT_EQ(probe_lock(fa, 512), "0");

    // Every open slot holds locks or is exclusive: nothing is freed, and the
    // open goes ahead as long as the system allows it.
    ASSERT_EQ(lock_at(c, 512, 0, 1, LK_RECORD), 1);
    int x = open_slot(fx, 1);
    ASSERT_GE(x, 0);
    EXPECT_GE(fd_cache[a].fd, 0);
    EXPECT_GE(fd_cache[c].fd, 0);
    // This is a second slot for b's file, whose first slot is still parked. Four descriptors are
    // now open under a limit of 2: a and c are held by their locks, x by being exclusive, and only
    // y is free to go.
    int y = open_slot(fb);
    ASSERT_GE(y, 0);
    EXPECT_GE(fd_cache[a].fd, 0);
    EXPECT_GE(fd_cache[c].fd, 0);
    EXPECT_GE(fd_cache[x].fd, 0) << "an exclusive slot is never parked";
    EXPECT_EQ(free_fd(), 1) << "y is the only slot that may be parked";
    EXPECT_EQ(fd_cache[y].fd, -1);
    // An answer of 0 means that no slot could be parked. The caller has to decide what follows;
    // the opens above went ahead over the limit.
    EXPECT_EQ(free_fd(), 0) << "nothing is left to park";
    EXPECT_EQ(probe_lock(fa, 512), "0");
    EXPECT_EQ(probe_lock(fc, 512), "0");
}

TEST_F(UnixIo, ASlotIsNotParkedWhileAnotherSlotOfTheFileHoldsLocks) {
    // The idle slot reaches the file through a hard link: the identity, not
    // the path, decides.
    vt::ScopedEnv limit("VORN_MAX_FILES", "2");
    std::string f = file("f.dat"), alias = dir.file("alias.dat"), other = file("o.dat");
    ASSERT_EQ(::link(f.c_str(), alias.c_str()), 0);
    // The slot would be the first choice, being the oldest and holding no lock. But its file has
    // the same device and inode as the holder's, and closing either descriptor would release the
    // lock at 600.
    int idle = open_slot(alias);  // least recently used, holds nothing
    int holder = open_slot(f);
    ASSERT_GE(idle, 0);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(lock_at(holder, 600, 0, 1, LK_RECORD), 1);
    // Neither of the two older slots may be parked, so this open succeeds with three descriptors
    // under a limit of 2.
    int o = open_slot(other);
    ASSERT_GE(o, 0);
    EXPECT_GE(fd_cache[idle].fd, 0) << "parking it would drop the other slot's lock";
    EXPECT_GE(fd_cache[holder].fd, 0);
    EXPECT_EQ(probe_lock(f, 600), "0");
}

TEST_F(UnixIo, ASlotIsNotParkedWhileAnotherSlotOfTheFileHoldsTheOpenLock) {
    // Closing the idle slot's descriptor would drop the holder's open lock
    // behind its back.  The holder itself may be parked: it knows to take
    // the lock again when it is reopened.
    vt::ScopedEnv limit("VORN_MAX_FILES", "2");
    std::string f = file("f.dat"), alias = dir.file("alias.dat"), other = file("o.dat");
    ASSERT_EQ(::link(f.c_str(), alias.c_str()), 0);
    int idle = open_slot(alias);
    int holder = open_slot(f);
    ASSERT_GE(idle, 0);
    ASSERT_GE(holder, 0);
    // An open lock is noted in the slot's open_lock and not among its record locks. Parking the
    // holder is therefore possible, while parking idle would take the lock away without the
    // holder's slot knowing of it.
    ASSERT_EQ(brf_open_lock(holder, 0), 1);
    int o = open_slot(other);
    ASSERT_GE(o, 0);
    EXPECT_GE(fd_cache[idle].fd, 0);
    EXPECT_EQ(fd_cache[holder].fd, -1) << "the holder was the only slot that could be parked";
    // The reopen takes the shared lock again, which the exclusive probe that follows must run
    // into.
    EXPECT_GE(fd_get(holder), 0);
    EXPECT_EQ(probe_open_lock(f, 1), "0");
}

// ---------------------------------------------------------------------------
// Closing one descriptor of a file while another holds locks.
// ---------------------------------------------------------------------------

TEST_F(UnixIo, ClosingAnotherSlotOfTheFileKeepsItsLocks) {
    std::string f = file("f.dat"), alias = dir.file("alias.dat");
    ASSERT_EQ(::link(f.c_str(), alias.c_str()), 0);
    int a = open_slot(f), b = open_slot(alias);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(lock_at(a, 700, 0, 1, LK_RECORD), 1);
    // Kept because the slot is free after fd_close() and no longer tells the number. The close
    // succeeds at once for the caller, but the system descriptor stays open while slot a has a
    // lock on the same file.
    const int bfd = fd_cache[b].fd;
    EXPECT_EQ(fd_close(b), 0);
    EXPECT_EQ(probe_lock(f, 700), "0") << "closing b must not release a's lock";
    EXPECT_TRUE(descriptor_open(bfd)) << "b's descriptor waits for a's locks to go";
    // This was the last lock that any slot held on the file, so giving it back is also the moment
    // when b's waiting descriptor gets closed.
    EXPECT_EQ(lock_at(a, 700, 0, 0, LK_RECORD), 1);
    EXPECT_FALSE(descriptor_open(bfd)) << "closed once no slot of the file holds locks";
    EXPECT_EQ(probe_lock(f, 700), "1");
}

TEST_F(UnixIo, ClosingASlotGivesBackOnlyItsOwnLocks) {
    std::string f = file("f.dat");
    int a = open_slot(f), b = open_slot(f);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(lock_at(a, 700, 0, 1, LK_RECORD), 1);
    ASSERT_EQ(lock_at(b, 701, 0, 1, LK_RECORD), 1);
    const int bfd = fd_cache[b].fd;
    // The descriptor of b cannot be closed yet, because that would release byte 700 as well. Byte
    // 701 must therefore be unlocked by itself, and the two probes tell whether just that one
    // became free.
    EXPECT_EQ(fd_close(b), 0);
    EXPECT_EQ(probe_lock(f, 701), "1") << "b's own lock goes with b";
    EXPECT_EQ(probe_lock(f, 700), "0") << "a's lock stays";
    EXPECT_TRUE(descriptor_open(bfd));
    // With a go the last lock and both descriptors: its own and the one left over from b.
    EXPECT_EQ(fd_close(a), 0);
    EXPECT_FALSE(descriptor_open(bfd));
    EXPECT_EQ(probe_lock(f, 700), "1");
}

TEST_F(UnixIo, ClosingAnExclusiveSlotLeavesTheOtherSlotsSharedOpenLock) {
    std::string f = file("f.dat");
    int a = open_slot(f), b = open_slot(f);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(brf_open_lock(a, 0), 1);
    // To the system both slots are one process, which has a single lock on a byte: b's exclusive
    // lock replaces a's shared one. Closing b must therefore turn the lock back to shared.
    // Releasing it would cost a its lock, and keeping it would shut out other readers; the two
    // probes after the close check one case each.
    ASSERT_EQ(brf_open_lock(b, 1), 1);
    EXPECT_EQ(probe_open_lock(f, 0), "0");
    EXPECT_EQ(fd_close(b), 0);
    EXPECT_EQ(probe_open_lock(f, 0), "1") << "b's exclusive use ended";
    EXPECT_EQ(probe_open_lock(f, 1), "0") << "a's shared open lock stays";
    EXPECT_EQ(fd_close(a), 0);
    EXPECT_EQ(probe_open_lock(f, 1), "1");
}

// ---------------------------------------------------------------------------
// The open lock.
// ---------------------------------------------------------------------------

TEST_F(UnixIo, OpenLockSharedAndExclusive) {
    struct Row {
        const char* name;
        std::vector<int> mine;  // the open locks this process takes, one slot each
        int theirs;             // what another process asks for
        const char* expected;
    } rows[] = {
        {"nothing held, exclusive asked", {}, 1, "1"},
        {"shared held, shared asked", {0}, 0, "1"},
        {"shared held, exclusive asked", {0}, 1, "0"},
        {"exclusive held, shared asked", {1}, 0, "0"},
        {"exclusive then shared through a second slot, shared asked", {1, 0}, 0, "0"},
        {"shared then exclusive through a second slot, shared asked", {0, 1}, 0, "0"},
    };
    for (const Row& r : rows) {
        fd_cache_reset();
        std::string f = file("open.dat");
        // The order within a row counts. In {1, 0} the shared request comes last, and passed on as
        // it is it would weaken the process's exclusive lock to a shared one. The expected "0"
        // shows that the stronger of the two stays in force.
        for (int excl : r.mine) {
            int s = open_slot(f);
            ASSERT_GE(s, 0) << r.name;
            ASSERT_EQ(brf_open_lock(s, excl), 1) << r.name;
            // In open_lock 1 stands for shared and 2 for exclusive. Each slot notes what it asked
            // for itself, even when another slot of the file has asked for more.
            EXPECT_EQ(fd_cache[s].open_lock, excl ? 2 : 1) << r.name;
        }
        EXPECT_EQ(probe_open_lock(f, r.theirs), r.expected) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Record locks between processes.
// ---------------------------------------------------------------------------

TEST_F(UnixIo, AHeldByteIsRefusedAtOnceWithoutWaiting) {
    std::string f = file("f.dat");
    int s = open_slot(f);
    ASSERT_GE(s, 0);
    ASSERT_EQ(lock_at(s, 100, 0, 1, LK_RECORD), 1);
    EXPECT_EQ(fd_cache[s].lock_count, 1u);
    EXPECT_NE(find_lock(s, 100), nullptr);
    Peer p([&](Peer&) {
        Checks c;
        int t = open_slot(f);
        c.expect(lock_at(t, 100, 0, 1, LK_RECORD) == 0, "the held byte was granted");
        // A lock that was refused must not enter the registry. It would keep the slot from being
        // parked and make later requests for the byte fail in this process, although nothing is
        // held.
        c.expect(fd_cache[t].lock_count == 0, "a refused lock was registered");
        c.expect(lock_at(t, 101, 0, 1, LK_RECORD) == 1, "the byte beside it was refused");
        c.expect(lock_at(t, 101, 0, 0, LK_RECORD) == 1, "giving it back failed");
        return c.failed;
    });
    EXPECT_EQ(p.finish(), "");
    EXPECT_EQ(lock_at(s, 100, 0, 0, LK_RECORD), 1);
    EXPECT_EQ(fd_cache[s].lock_count, 0u);
    EXPECT_EQ(find_lock(s, 100), nullptr);
    EXPECT_EQ(probe_lock(f, 100), "1");
}

TEST_F(UnixIo, AProcessNeverLocksAByteTwice) {
    std::string f = file("f.dat"), alias = dir.file("alias.dat");
    ASSERT_EQ(::link(f.c_str(), alias.c_str()), 0);
    int a = open_slot(f), b = open_slot(f), c = open_slot(alias);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    ASSERT_EQ(lock_at(a, 600, 1, 1, LK_RECORD), 1);
    // The kernel would grant all of these to the same process; each is
    // refused at once, even when asked to wait.
    EXPECT_EQ(lock_at(a, 600, 1, 1, LK_RECORD), 0) << "the same slot";
    EXPECT_EQ(lock_at(b, 600, 1, 1, LK_RECORD), 0) << "another slot of the file";
    EXPECT_EQ(lock_at(c, 600, 1, 1, LK_RECORD), 0) << "another path of the file";
    // The three refusals have left no trace: only the first request is counted, and only in the
    // slot that made it.
    EXPECT_EQ(fd_cache[a].lock_count, 1u);
    EXPECT_EQ(fd_cache[b].lock_count, 0u);
    EXPECT_EQ(fd_cache[c].lock_count, 0u);
    // The refusal concerns one byte of the file and not the slot: b may take 601 while a holds
    // 600, and takes 600 itself once a has given it back.
    EXPECT_EQ(lock_at(b, 601, 1, 1, LK_RECORD), 1) << "another byte";
    EXPECT_EQ(lock_at(b, 601, 0, 0, LK_RECORD), 1);
    EXPECT_EQ(lock_at(a, 600, 0, 0, LK_RECORD), 1);
    EXPECT_EQ(lock_at(b, 600, 0, 1, LK_RECORD), 1) << "free again once given back";
    EXPECT_EQ(lock_at(b, 600, 0, 0, LK_RECORD), 1);
}

// Counts the alarms that reach the caller's own handler. Each peer has its own copy of the counter
// after the fork.
int g_caller_alarms = 0;
void caller_alarm(int) { ++g_caller_alarms; }

TEST_F(UnixIo, AWaitReturnsWhenTheHolderReleasesAndGivesTheAlarmBack) {
    std::string f = file("f.dat");
    int s = open_slot(f);
    ASSERT_GE(s, 0);
    ASSERT_EQ(lock_at(s, 0, 0, 1, LK_REC_HDR), 1);
    Peer waiter([&](Peer& me) {
        Checks c;
        // The wait for a lock uses SIGALRM itself, for the message after ten seconds. A caller may
        // have its own handler and a running alarm, so the peer sets both and checks that it gets
        // them back.
        struct sigaction sa{};
        sa.sa_handler = caller_alarm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        alarm(60);
        int t = open_slot(f);
        // The seek is done before ready(), so that after the signal only the blocking call itself
        // is left.
        c.expect(fd_lseek(t, 0, SEEK_SET) == 0, "seek failed");
        me.ready();
        c.expect(lock_region(t, 1, 1, LK_REC_HDR) == 1, "the wait did not end with the lock");
        struct sigaction now{};
        sigaction(SIGALRM, nullptr, &now);
        // alarm(0) cancels the alarm and answers the seconds that were left. A value from 1 to 60
        // proves that the caller's alarm was running again; 0 would mean that the wait had
        // swallowed it.
        unsigned left = alarm(0);
        c.expect(now.sa_handler == caller_alarm, "the caller's SIGALRM handler is not back");
        c.expect(left > 0 && left <= 60, "the caller's alarm is not pending again");
        c.expect(g_caller_alarms == 0, "the caller's handler ran early");
        c.expect(fd_cache[t].lock_count == 1, "the lock is not registered");
        c.expect(lock_region(t, 0, 0, LK_REC_HDR) == 1, "giving back failed");
        return c.failed;
    });
    ASSERT_TRUE(waiter.wait_ready());
    ::usleep(300000);  // the waiter is blocked by now, most likely
    // The outcome does not hang on the sleep before it: a waiter that is late finds the byte free
    // and gets the lock at once, with the same checks.
    EXPECT_EQ(lock_at(s, 0, 0, 0, LK_REC_HDR), 1);
    EXPECT_EQ(waiter.finish(), "");
}

TEST_F(UnixIo, ADeadlockBetweenTwoWaitersIsRefused) {
    std::string f = file("f.dat");
    int s = open_slot(f);
    ASSERT_GE(s, 0);
    // The circle is built in two steps: this process holds 10 and the peer holds 20, then the peer
    // waits for 10 and this process asks for 20. Each holds its first byte before either one
    // waits.
    ASSERT_EQ(lock_at(s, 10, 0, 1, LK_RECORD), 1);
    Peer other([&](Peer& me) {
        int t = open_slot(f);
        if (lock_at(t, 20, 0, 1, LK_RECORD) != 1)
            return std::string("no lock on 20");
        me.ready();
        return std::to_string(lock_at(t, 10, 1, 1, LK_RECORD));
    });
    ASSERT_TRUE(other.wait_ready());
    ::usleep(300000);
    // The system refuses one of the two waits: the one that would close the
    // circle.  The other then gets its lock once the refused side lets go.
    int mine = lock_at(s, 20, 1, 1, LK_RECORD);
    // The refused side here still holds byte 10, for which the peer is waiting, so it must let go
    // or the peer would not end. In the other case the peer is refused, answers "0" and exits,
    // which frees byte 20 for the wait above.
    if (mine == 0) {
        EXPECT_EQ(lock_at(s, 10, 0, 0, LK_RECORD), 1);
    }
    std::string theirs = other.finish();
    EXPECT_TRUE((mine == 1 && theirs == "0") || (mine == 0 && theirs == "1"))
        << "mine " << mine << ", theirs " << theirs;
}

// The message after ten seconds, for every kind, all waiting at once.
TEST_F(UnixIo, TheWaitMessageNamesTheHolder) {
    // The test process holds all the locks, so its number is the one the messages have to name
    // where they name a process.
    const std::string me = std::to_string(getpid());
    // The two directory names and the file name add 62 characters to the temporary path. With the
    // 38 characters in front of the path the message is over 80 for certain and has to be
    // shortened.
    std::string deep = dir.path() + "/a-rather-long-directory-name/and-another-long-one";
    ASSERT_EQ(::mkdir((dir.path() + "/a-rather-long-directory-name").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);

    // Builds a file with one record header at 512. The message takes the holder's session from the
    // link field: 7 is reported as session 7, while with 512 in it the message falls back to the
    // process number.
    auto record_file = [](uint32_t link) {
        std::string c = zeros(1024);
        put_u8(c.data(), 512 + brf_rec::flags, 0);
        put_u16(c.data(), 512 + brf_rec::length, 100);
        put_u32(c.data(), 512 + brf_rec::link, link);
        put_u32(c.data(), 512 + brf_rec::number, 0);
        return c;
    };
    std::string key = zeros(BT_HDR_REGION);
    put_u16(key.data(), bt_hdr::version, 1);
    put_u32(key.data(), bt_hdr::session, 9);

    struct Row {
        const char* name;
        std::string path;
        std::string content;
        off_t offset;
        int kind;
        bool open_lock;      // the holder takes the shared open lock instead
        // The message comes after ten seconds. An alarm of 3 falls due before that, during the
        // wait, and one of 1000 is still running at its end; the checks in the waiter differ
        // accordingly.
        unsigned alarm_set;  // the waiter's own alarm
        std::string expected;
    };
    std::vector<Row> rows;
    std::string p;
    p = dir.file("hdr.dat");
    rows.push_back({"record-file header, kind 2", p, zeros(1024), 0, LK_REC_HDR, false, 3,
                    "Waiting for lock held by process " + me + " in " + p});
    p = deep + "/tracked.dat";
    rows.push_back({"record with lock tracking, kind 3, long path", p, record_file(7), 512, LK_RECORD, false, 1000,
                    "Waiting for lock held by session 7 in /.../tracked.dat"});
    p = dir.file("plain.dat");
    rows.push_back({"record without lock tracking, kind 3", p, record_file(512), 512, LK_RECORD, false, 1000,
                    "Waiting for lock held by process " + me + " in " + p});
    p = dir.file("raw.dat");
    rows.push_back({"record of a raw file, kind 4", p, zeros(40), 30, LK_RAW_RECORD, false, 1000,
                    "Waiting for lock held by process " + me + " in " + p});
    p = dir.file("k.key");
    rows.push_back({"key-file header, kind 1", p, key, 0, LK_KEY_HDR, false, 1000,
                    "Waiting for lock held by session 9 in " + p});
    // The shared open lock covers byte 1, so an exclusive request for that byte through
    // lock_region() has to wait for it. In this case the message names no holder.
    p = dir.file("shared.dat");
    rows.push_back({"byte held shared, kind 0", p, zeros(1024), 1, LK_MANUAL, true, 1000,
                    "Waiting for a locked record in " + p});

    std::vector<int> slots;
    for (const Row& r : rows) {
        // The file is written before its slot is opened. Writing it later would open and close
        // another descriptor of the same file in this process, and that close would drop the lock
        // taken here.
        vt::write_file(r.path, r.content);
        int s = open_slot(r.path);
        ASSERT_GE(s, 0) << r.name;
        if (r.open_lock)
            ASSERT_EQ(brf_open_lock(s, 0), 1) << r.name;
        else
            ASSERT_EQ(lock_at(s, r.offset, 0, 1, r.kind), 1) << r.name;
        slots.push_back(s);
    }

    // All waiters run at the same time, so the ten seconds before the message pass once and not
    // once for each row.
    std::vector<std::unique_ptr<Peer>> waiters;
    std::vector<std::string> errs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        errs.push_back(dir.file("err" + std::to_string(i)));
        waiters.push_back(std::make_unique<Peer>(
            [&r](Peer& self) {
                Checks c;
                g_caller_alarms = 0;
                struct sigaction sa{};
                sa.sa_handler = caller_alarm;
                sigemptyset(&sa.sa_mask);
                sigaction(SIGALRM, &sa, nullptr);
                alarm(r.alarm_set);
                int t = open_slot(r.path);
                // A request without waiting comes first. Its refusal proves that the byte is held,
                // so the request after ready() really has to wait.
                c.expect(lock_at(t, r.offset, 0, 1, r.kind) == 0, "not refused without waiting");
                self.ready();
                c.expect(lock_at(t, r.offset, 1, 1, r.kind) == 1, "the wait did not end with the lock");
                struct sigaction now{};
                sigaction(SIGALRM, nullptr, &now);
                unsigned left = alarm(0);
                c.expect(now.sa_handler == caller_alarm, "the caller's SIGALRM handler is not back");
                // The alarm of 3 seconds must have reached the caller's handler exactly once,
                // neither lost nor repeated, although the wait had SIGALRM in use when it fell
                // due.
                if (r.alarm_set < 10) {
                    c.expect(g_caller_alarms == 1, "the caller's alarm that fell due was not delivered");
                } else {
                    c.expect(g_caller_alarms == 0, "the caller's handler ran early");
                    c.expect(left > 0, "the caller's alarm is not pending again");
                }
                // Building the message reads the header from the same descriptor. The position
                // must still be the locked offset, since the next lock or read of the caller
                // starts from there.
                c.expect(fd_lseek(t, 0, SEEK_CUR) == r.offset, "the message moved the file position");
                return c.failed;
            },
            errs.back()));
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(waiters[i]->wait_ready()) << rows[i].name;

    // Wait for every message (they come after ten seconds).
    for (int tries = 0; tries < 600; ++tries) {
        // Looks at all files every tenth of a second, for up to 60 seconds. The newline is the
        // last character of a message, so a file that has one is complete. If a message never
        // comes, the comparison below fails and shows which.
        bool all = true;
        for (const std::string& e : errs)
            all = all && vt::read_file(e).find('\n') != std::string::npos;
        if (all)
            break;
        ::usleep(100000);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(vt::read_file(errs[i]), bt_stat_text(rows[i].expected.c_str(), 80) + "\n") << rows[i].name;
    // The long path came out shortened.
    EXPECT_EQ(vt::read_file(errs[1]), rows[1].expected + "\n");

    // The locks are released only now, after the messages were read, because a waiter that gets
    // its lock earlier would not write one.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].open_lock)
            EXPECT_EQ(fd_close(slots[i]), 0) << rows[i].name;  // the open lock goes with the descriptor
        else
            EXPECT_EQ(lock_at(slots[i], rows[i].offset, 0, 0, rows[i].kind), 1) << rows[i].name;
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(waiters[i]->finish(), "") << rows[i].name;
    // Removing the message writes nothing.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(vt::read_file(errs[i]), bt_stat_text(rows[i].expected.c_str(), 80) + "\n") << rows[i].name;
}

TEST_F(UnixIo, TheMessageReadsLeaveThePositionAlone) {
    // No wait needed: the message is built from the file as it stands.
    std::string rec = zeros(1024);
    // The header at 512 is zero except for its link field, and 42 there is enough for the message
    // to name session 42.
    put_u32(rec.data(), 512 + brf_rec::link, 42);
    std::string f = file("r.dat", rec);
    std::string key = zeros(BT_HDR_REGION);
    put_u32(key.data(), bt_hdr::session, 77);
    std::string k = file("r.key", key);
    // 100 bytes are less than the header region of a key file, so the session cannot be read and
    // the text has to do without a holder. The record at 1020 is a similar case: only 4 bytes are
    // left in a file of 1024.
    std::string shortkey = file("short.key", zeros(100));
    struct Row {
        const char* name;
        std::string path;
        off_t offset;
        int kind;
        std::string expected;
    } rows[] = {
        {"record header", f, 512, LK_RECORD, "Waiting for lock held by session 42 in " + f},
        {"record past the end", f, 1020, LK_RECORD, "Waiting for a locked record in " + f},
        {"key-file header", k, 0, LK_KEY_HDR, "Waiting for lock held by session 77 in " + k},
        {"key-file header too short", shortkey, 0, LK_KEY_HDR, "Waiting for a locked record in " + shortkey},
        {"record-file header", f, 0, LK_REC_HDR, "Waiting for a locked record in " + f},
    };
    // No lock is held in these rows, so there is no process to name either. That is why the
    // record-file header, which yields no session, gives the general text.
    for (const Row& r : rows) {
        int s = open_slot(r.path);
        ASSERT_GE(s, 0) << r.name;
        ASSERT_EQ(fd_lseek(s, r.offset, SEEK_SET), r.offset) << r.name;
        char text[256];
        ASSERT_EQ(lock_msg(s, text, sizeof text, r.kind), 1) << r.name;
        EXPECT_EQ(std::string(text), r.expected) << r.name;
        EXPECT_EQ(fd_lseek(s, 0, SEEK_CUR), r.offset) << r.name;
        fd_close(s);
    }
}

// ---------------------------------------------------------------------------
// The status line.
// ---------------------------------------------------------------------------

TEST(StatusLine, LongTextsKeepTheFirstSlashAndTheLastComponent) {
    struct Row {
        const char* name;
        std::string text;
        // The width includes one place beyond the text: 15 characters fit into a width of 16, and
        // 16 do not. A text that is still too long after its middle directories were left out is
        // cut, and then width characters remain, as in the row with 20.
        std::size_t width;
        std::string expected;
    } rows[] = {
        {"short text unchanged", "Waiting in /a/b/c.dat", 80, "Waiting in /a/b/c.dat"},
        {"width - 1 characters unchanged", "in /aa/bb/c.dat", 16, "in /aa/bb/c.dat"},
        {"width characters shortened", "in /aa/bb/cc.dat", 16, "in /.../cc.dat"},
        {"long absolute path",
         "Waiting for lock held by session 7 in /usr/local/vorn/data/customers/orders.dat", 60,
         "Waiting for lock held by session 7 in /.../orders.dat"},
        {"relative path", "Waiting for lock held by process 12 in data/sales/2024/x.key", 60,
         "Waiting for lock held by process 12 in data/.../x.key"},
        {"still too long, cut to the width", "Waiting for lock held by session 7 in /a/b/name.dat", 20,
         "Waiting for lock hel"},
        {"no slash, cut to the width", "Waiting for a locked record in name.dat", 20, "Waiting for a locked"},
        {"one slash, nothing to leave out", "Waiting for a locked record in /name.dat", 30,
         "Waiting for a locked record in"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(bt_stat_text(r.text.c_str(), r.width), r.expected) << r.name;
}

TEST(StatusLine, WithoutTheWindowManagerTheTextGoesToStandardError) {
    // The status text goes to standard error only while os_wm_up is 0, so the test makes sure of
    // that first.
    ASSERT_EQ(os_wm_up, 0);
    testing::internal::CaptureStderr();
    bt_show_stat("Waiting for a locked record in /x/y.dat");
    // A null text takes the message away. On standard error there is nothing to take away, so the
    // expected output has the first line only.
    bt_show_stat(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Waiting for a locked record in /x/y.dat\n");
}

// ---------------------------------------------------------------------------
// The log, the listing and the fatal reports.
// ---------------------------------------------------------------------------

// Runs one fixed sequence of opens, parks, locks and reopens and answers the
// log it wrote, and the lines it should have written (bit 1 or 2 each).
struct LogRun {
    std::string log;
    // Each expected line with the bit of VORN_FD_CACHE_CODE that selects it: 1 for opening,
    // parking and reopening, 2 for locks added and freed.
    std::vector<std::pair<uint32_t, std::string>> lines;
};

LogRun run_logged_sequence(const std::string& a, const std::string& b) {
    LogRun r;
    int sa = open_slot(a);
    // The line about closing the descriptor contains its number, which the slot no longer has once
    // the open of b has parked it.
    const int afd = fd_cache[sa].fd;
    int sb = open_slot(b);
    EXPECT_EQ(fd_cache[sa].fd, -1);
    EXPECT_EQ(lock_at(sb, 5, 0, 1, LK_RECORD), 1);
    EXPECT_GE(fd_get(sa), 0);  // reopen: b has a lock, nothing can be freed
    EXPECT_EQ(lock_at(sb, 5, 0, 0, LK_RECORD), 1);
    const std::string sb_s = std::to_string(sb), sa_s = std::to_string(sa);
    // The lines follow the calls above under a limit of 1. cache_cnt counts open descriptors: 1
    // after a, still 1 after b because a was parked for it, and 2 after the reopen of a, which
    // finds b locked, can free nothing and goes over the limit.
    r.lines = {
        {1, "fd_cache_max = 1\n"},
        {1, "Trying to open fd_cache[" + sa_s + "] for " + a + " (" + std::to_string(O_RDWR) + ")\n"},
        {1, "ok - last_hit = 0, cache_cnt = 1\n"},
        {1, "1 >= 1 - freeing 1 fd's\n"},
        {1, "closing fd_cache[" + sa_s + "] os_handle = " + std::to_string(afd) + " - " + a + "\n"},
        {1, "Freed slot " + sa_s + " - " + a + "\n"},
        {1, "free_fd returning 1\n"},
        {1, "free_fd said ok\n"},
        {1, "Trying to open fd_cache[" + sb_s + "] for " + b + " (" + std::to_string(O_RDWR) + ")\n"},
        {1, "ok - last_hit = 1, cache_cnt = 1\n"},
        {2, "Adding lock at 5 to " + sb_s + " for " + b + "\n"},
        {1, "reopening slot " + sa_s + " - " + a + "\n"},
        {1, "1 >= 1 - freeing 1 fd's\n"},
        {1, "Bypassing for locks " + b + "\n"},
        {1, "Didn't  find anything to free!\n"},
        {1, "free_fd returning 0\n"},
        {1, "free_fd said sorry\n"},
        {1, "ok - cache_cnt = 2\n"},
        {2, "Freeing lock at 5 from " + sb_s + " for " + b + "\n"},
    };
    return r;
}

TEST_F(UnixIo, TheLogWritesTheSelectedLines) {
    struct Row {
        const char* code;
        uint32_t bits;
    } rows[] = {{"3", 3}, {"1", 1}, {"0x2", 2}, {"02", 2}, {"0", 0}, {"0x3", 3}};
    std::string a = file("a.dat"), b = file("b.dat");
    for (const Row& row : rows) {
        // The reset comes before the new settings, and the sequence opens its first slot after
        // them, so every row starts a new log with its own code.
        fd_cache_reset();
        std::string log = dir.file(std::string("log") + row.code);
        vt::ScopedEnv limit("VORN_MAX_FILES", "1");
        vt::ScopedEnv path("VORN_FD_CACHE_LOG", log);
        vt::ScopedEnv code("VORN_FD_CACHE_CODE", row.code);
        LogRun r = run_logged_sequence(a, b);
        std::string expected;
        // Keeps the lines whose bit is set in the row's code. "0x2" and "02" both mean 2, which
        // leaves the two lock lines. "0" leaves none, and the log must then be empty but still
        // exist, as the stat below requires.
        for (const auto& [bit, line] : r.lines)
            if ((bit & row.bits) != 0)
                expected += line;
        EXPECT_EQ(vt::read_file(log), expected) << "code " << row.code;
        struct stat st{};
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        // The log contains the paths of the files in use, so only its owner may read or write it.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "code " << row.code;
        fd_cache_reset();
    }
}

TEST_F(UnixIo, TheLogIsTruncatedAndNeverFollowsASymlink) {
    std::string a = file("a.dat");
    std::string log = file("old.log", "old lines\n");
    {
        vt::ScopedEnv path("VORN_FD_CACHE_LOG", log);
        vt::ScopedEnv code("VORN_FD_CACHE_CODE", "1");
        ASSERT_GE(open_slot(a), 0);
        // The first line of the new log stands at position 0, so the old lines are gone. The 0 in
        // it is the value when VORN_MAX_FILES is not set.
        EXPECT_EQ(vt::read_file(log).rfind("fd_cache_max = 0\n", 0), 0u);
    }
    // The log in use belongs to the filled cache; after the reset the next open starts again and
    // looks at the new path.
    fd_cache_reset();
    std::string target = file("target", "untouched\n");
    std::string link = dir.file("link.log");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    vt::ScopedEnv path("VORN_FD_CACHE_LOG", link);
    vt::ScopedEnv code("VORN_FD_CACHE_CODE", "3");
    EXPECT_GE(open_slot(a), 0) << "the cache works without its log";
    EXPECT_EQ(vt::read_file(target), "untouched\n");
}

TEST_F(UnixIo, RunningOutOfDescriptorsParksAnUnlockedSlotOrGivesUp) {
    std::string log = dir.file("emfile.log");
    std::string d = dir.path();
    // The test lowers the descriptor limit and changes the environment, which both apply to a
    // whole process, so it does this in a peer.
    Peer p([&](Peer&) {
        Checks c;
        setenv("VORN_FD_CACHE_LOG", log.c_str(), 1);
        setenv("VORN_FD_CACHE_CODE", "1", 1);
        unsetenv("VORN_MAX_FILES");
        auto path = [&](int i) { return d + "/m" + std::to_string(i) + ".dat"; };
        int first = fd_open(path(0).c_str(), 0, O_RDWR | O_CREAT, 0600);
        c.expect(first >= 0, "first open failed");
        c.expect(lock_at(first, 512, 0, 1, LK_RECORD) == 1, "first lock failed");
        // Room for only a few more descriptors: the limit lies just above
        // the lowest free descriptor number.
        int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        struct rlimit rl{};
        ::getrlimit(RLIMIT_NOFILE, &rl);
        // The limit is one above the highest number allowed, so with lowest + 4 the numbers from
        // lowest to lowest + 3 remain, at most four more descriptors.
        rl.rlim_cur = static_cast<rlim_t>(lowest + 4);
        c.expect(::setrlimit(RLIMIT_NOFILE, &rl) == 0, "setrlimit failed");
        int i = 1, s = 0, err = 0;
        for (; i < 200; ++i) {
            s = fd_open(path(i).c_str(), 0, O_RDWR | O_CREAT, 0600);
            if (s < 0) {
                // Saved at once, because the calls that follow may change errno before it is
                // checked.
                err = errno;
                break;
            }
            // Every slot gets a lock, so that none can be parked and the cache has no way out when
            // the system runs short of descriptors.
            c.expect(lock_at(s, 512, 0, 1, LK_RECORD) == 1, "lock failed");
        }
        c.expect(s < 0 && err == EMFILE, "the opens did not end with EMFILE");
        c.expect(fd_cache[first].fd >= 0, "a slot with a lock was parked");
        // One slot lets go of its lock: the next open parks it.
        c.expect(lock_at(first, 512, 0, 0, LK_RECORD) == 1, "unlock failed");
        s = fd_open(path(i).c_str(), 0, O_RDWR | O_CREAT, 0600);
        c.expect(s >= 0, "the open after the unlock failed");
        c.expect(fd_cache[first].fd == -1, "the unlocked slot was not parked");
        return c.failed;
    });
    EXPECT_EQ(p.finish(), "");
    std::string text = vt::read_file(log);
    std::string m0 = d + "/m0.dat";
    // 24 is the value of EMFILE on Linux. The log has to show both outcomes: first the open that
    // finds nothing to free and gives up, then the one that parks slot 0, the slot of m0.dat, and
    // succeeds.
    EXPECT_NE(text.find("failed too many files (24) - freeing some entries\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Didn't  find anything to free!\nfree_fd returning 0\nfree_fd said no\ngiving up (24)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Freed slot 0 - " + m0 + "\nfree_fd returning 1\nfree_fd said ok\n"), std::string::npos)
        << text;
}

TEST_F(UnixIo, TheListShowsEverySlotWithAPath) {
    std::string a = file("a.dat"), b = file("b.dat"), c = file("c.dat");
    int sa = open_slot(a), sb = open_slot(b), sc = open_slot(c);
    ASSERT_EQ(sa, 0);
    ASSERT_EQ(sb, 1);
    ASSERT_EQ(sc, 2);
    // Leaves a gap at slot 1. The list skips it and numbers its own lines, so c is shown as 002
    // although it is in slot 2 and a, in slot 0, as 001.
    ASSERT_EQ(fd_close(sb), 0);
    // com is shared by the whole process, so the user id is put back afterwards. It is three
    // characters without a terminating zero, hence memcpy.
    char saved[3];
    std::memcpy(saved, com->user_id, 3);
    std::memcpy(com->user_id, "ABC", 3);
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ASSERT_NE(f, nullptr);
    fd_list(f);
    // buf and len are reliable only after a flush or close of the memory stream. The buffer then
    // belongs to the caller, who frees it.
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    std::memcpy(com->user_id, saved, 3);
    EXPECT_EQ(out, "Open files in process " + std::to_string(getpid()) + ", ABC\n001 - " + a + "\r\n002 - " + c + "\r\n");
}

TEST_F(UnixIo, FatalReports) {
    // With a limit of one, the second open in a row parks the slot opened before it. The rows
    // about reopening depend on that.
    vt::ScopedEnv limit("VORN_MAX_FILES", "1");
    std::string gone = file("gone.dat"), replaced = file("replaced.dat"), other = file("other.dat");
    struct Row {
        const char* name;
        std::function<void()> run;
        std::string text;
    } rows[] = {
        {"closing a free slot", [] { EXPECT_EQ(fd_close(5), -1); }, "Trying to close unopened descriptor"},
        {"closing a slot number out of range", [] { EXPECT_EQ(fd_close(FD_SLOTS), -1); },
         "Trying to close unopened descriptor"},
        {"removing a lock from a slot without locks",
         [&] {
             int s = open_slot(other);
             del_lock(s, 12);
             fd_close(s);
         },
         "del_lock() on zero"},
        {"giving back a byte that was never locked",
         [&] {
             int s = open_slot(other);
             // The system does not mind unlocking a byte that is not locked, so the call answers
             // 1. It is the registry that notices and reports that the slot had no lock to remove.
             EXPECT_EQ(lock_at(s, 12, 0, 0, LK_RECORD), 1);
             fd_close(s);
         },
         "del_lock() on zero"},
        {"reopening an open slot",
         [&] {
             int s = open_slot(other);
             // The report is the only effect: the slot keeps the descriptor it has, and that one
             // is answered.
             EXPECT_EQ(fd_reopen(s), fd_cache[s].fd);
             fd_close(s);
         },
         "Trying to reopen open file"},
        {"reopening a parked slot whose file is gone",
         [&] {
             int s = open_slot(gone);
             int t = open_slot(other);  // parks s
             EXPECT_EQ(fd_cache[s].fd, -1);
             ::unlink(gone.c_str());
             EXPECT_EQ(fd_get(s), -1);
             // The slot is still taken after the failed reopen, with its path and without a
             // descriptor. Closing it is correct and adds no second report, as a free slot would.
             fd_close(s);
             fd_close(t);
         },
         "Can't Reopen " + gone + " - " + std::strerror(ENOENT)},
        {"reopening a parked slot whose path names another file now",
         [&] {
             int s = open_slot(replaced);
             int t = open_slot(other);  // parks s
             EXPECT_EQ(fd_cache[s].fd, -1);
             // The new file is made while the old one still exists, so the two have different
             // inodes. After the rename the path is the same but the identity is not, and the
             // reopen must refuse with ESTALE instead of going on in a file the slot never opened.
             std::string fresh = dir.file("fresh.dat");
             vt::write_file(fresh, "another file");
             ::rename(fresh.c_str(), replaced.c_str());
             EXPECT_EQ(fd_get(s), -1);
             fd_close(s);
             fd_close(t);
         },
         "Can't Reopen " + replaced + " - " + std::strerror(ESTALE)},
    };
    // vt::reports() collects what each row reports, and the comparison takes the whole text, so a
    // row fails on a missing report as well as on an additional one.
    for (Row& r : rows)
        EXPECT_EQ(vt::reports(r.run), vt::report_text("UNIXIO", r.text)) << r.name;
}

TEST_F(UnixIo, TheRegistryCountsAndLabelsItsLocks) {
    int s = open_slot(file("f.dat"));
    ASSERT_GE(s, 0);
    // The switch is global. It is on only while the first node is made, which is the one whose
    // label is checked, and then gets its former value back.
    const bool labels = mm_sw.label_memory;
    mm_sw.label_memory = true;
    fd_lock_node* n = add_lock(s, 512);
    mm_sw.label_memory = labels;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->offset, 512u);
    EXPECT_TRUE(mm_is_live(n)) << "a block of the engine's pools";
    const char* label = mm_get_label(n);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label), std::string(fd_name(s)) + " - record lock, offset(512)");
    add_lock(s, 600);
    EXPECT_EQ(fd_cache[s].lock_count, 2u);
    // The lookup goes by offset and answers the very node that add_lock() returned; an offset that
    // was never added gives a null pointer.
    EXPECT_EQ(find_lock(s, 512), n);
    EXPECT_EQ(find_lock(s, 700), nullptr);
    // Removes the older of two nodes, so the list has to stay connected for the other: 600 must
    // still be found. After the second removal the count is 0 and the list has no first node.
    del_lock(s, 512);
    EXPECT_EQ(fd_cache[s].lock_count, 1u);
    EXPECT_EQ(find_lock(s, 512), nullptr);
    EXPECT_NE(find_lock(s, 600), nullptr);
    del_lock(s, 600);
    EXPECT_EQ(fd_cache[s].lock_count, 0u);
    EXPECT_EQ(fd_cache[s].locks.first, nullptr);
}

}  // namespace
