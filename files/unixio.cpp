// The lowest level of the native files: the descriptor cache with its lock
// registry, and the locks between processes.
//
// POSIX record locks belong to a process and a file, not to a descriptor:
// closing ANY descriptor of a file drops every lock the process holds on that
// file, however it was taken.  The native layers open far more files than
// the system lets a process keep descriptors, so the cache closes
// ("parks") descriptors that have not been used for the longest time and
// reopens them on the next use.  Everything below is arranged so that this
// never costs a lock:
//   - a file is known by its identity (st_dev, st_ino), never by its path
//     text alone, since two paths (or two opens of one path) may name the
//     same file;
//   - a slot is never parked while it, or any other open slot of the same
//     file, holds registered locks or an open lock;
//   - closing a slot while another slot of the same file holds locks keeps
//     the descriptor open (a deferred close) until no slot of that file
//     holds any, after giving back what only the closed slot held;
//   - a parked slot takes its open lock again when it is reopened, and the
//     reopen fails when the lock is refused;
//   - one process never locks a byte twice, through any slot of the file:
//     the kernel would grant it, and the first unlock would then free the
//     byte for both holders.
//
// What a lock costs.  Every key-file operation takes and gives back byte 0
// of NAME.key, and every change of a pair byte 0 of NAME.dat, so the lock
// round trip is on the path of every scan step, look-up and insert:
//   - lock_region_at names the byte by its offset: no seek to it and no
//     seek to read the position back (lock_region, for callers that seek
//     first, reads the position with one lseek);
//   - a request is tried once without waiting (F_SETLK); only when another
//     process holds the byte are the SIGALRM handler and the ten-second
//     alarm set up and the waiting request (F_SETLKW) made, and given back
//     afterwards.  A lock nobody holds costs one fcntl, its release one;
//   - the loops over the slots (locks of other slots of the same file,
//     deferred closes, the open lock of other slots) stop at the highest
//     slot in use, and closing deferred descriptors answers at once while
//     none is deferred, instead of walking all 1024 slots on every unlock.
// A scan step that needs the lock thus makes 2 system calls (fcntl, and
// fcntl again; the page's age is read through the key file's mapping)
// where it made 11 (4 lseek, 2 sigaction, 2 alarm, 2 fcntl, 1 pread); most
// steps need none, because the key layer
// serves the rest of a leaf it has read under the lock while the leaf's
// age on disk is unchanged (files/bt.cpp, bt_next).  A writer waits on a
// reader for at most one such locked step: no reader keeps a lock between
// steps.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "files/brf.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"

fd_slot fd_cache[FD_SLOTS];

namespace {

const char* const MODULE = "UNIXIO";

// Log bits of VORN_FD_CACHE_CODE.
constexpr uint32_t LOG_FD = 1;
constexpr uint32_t LOG_LOCK = 2;

// Counters and switches of the process's cache.
struct cache_state {
    bool env_read = false;
    uint32_t use_counter = 0;
    int open_count = 0;  // descriptors held: open slots and deferred closes
    int max_open = 0;    // VORN_MAX_FILES, 0 unlimited
    int free_batch = 1;  // descriptors one free_fd closes at most
    FILE* log = nullptr;
    uint32_t log_code = 0;
    int high = 0;            // one past the highest slot with a path
    int deferred_count = 0;  // entries of `deferred` holding a descriptor
};
cache_state cache;

// A descriptor whose slot was closed while another slot of the same file
// held locks: closing it then would have dropped those locks.
struct deferred_close {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
deferred_close deferred[FD_SLOTS];

// File position of a slot when it was parked, set again on reopen, so that a
// caller's seek survives the slot being parked in between.
off_t parked_pos[FD_SLOTS];

void cache_log(uint32_t bit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void cache_log(uint32_t bit, const char* fmt, ...) {
    if (cache.log == nullptr || (cache.log_code & bit) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(cache.log, fmt, ap);
    va_end(ap);
    std::fflush(cache.log);
}

void read_env() {
    cache.env_read = true;
    cache.max_open = 0;
    if (const char* m = std::getenv("VORN_MAX_FILES"); m != nullptr) {
        long v = std::strtol(m, nullptr, 10);
        cache.max_open = v <= 0 ? 0 : (v > INT_MAX ? INT_MAX : static_cast<int>(v));
    }
    cache.log_code = 0;
    if (const char* c = std::getenv("VORN_FD_CACHE_CODE"); c != nullptr)
        cache.log_code = static_cast<uint32_t>(std::strtoul(c, nullptr, 0));
    if (const char* p = std::getenv("VORN_FD_CACHE_LOG"); p != nullptr && *p != '\0')
        cache.log = ss_open_private(p, false);
    cache_log(LOG_FD, "fd_cache_max = %d\n", cache.max_open);
}

bool slot_in_use(int slot) { return slot >= 0 && slot < FD_SLOTS && fd_cache[slot].path[0] != '\0'; }

bool same_file(const fd_slot& a, const fd_slot& b) { return a.dev == b.dev && a.ino == b.ino; }

// Locks exist only while the slot's descriptor is open: a parked slot holds
// nothing (its open lock is taken again when it is reopened).
bool holds_locks(const fd_slot& s) { return s.fd >= 0 && (s.lock_count > 0 || s.open_lock != 0); }

// Whether another slot of the file of `slot` holds locks that closing the
// descriptor of `slot` would drop.
bool others_hold(int slot) {
    const fd_slot& s = fd_cache[slot];
    for (int i = 0; i < cache.high; ++i)
        if (i != slot && fd_cache[i].path[0] != '\0' && same_file(fd_cache[i], s) && holds_locks(fd_cache[i]))
            return true;
    return false;
}

bool file_holds(dev_t dev, ino_t ino) {
    for (int i = 0; i < cache.high; ++i) {
        const fd_slot& s = fd_cache[i];
        if (s.path[0] != '\0' && s.dev == dev && s.ino == ino && holds_locks(s))
            return true;
    }
    return false;
}

// The strongest open lock that the other open slots of the file hold.  The
// kernel keeps one lock per process on byte 1, so this is the level that
// must stay when this slot's own open lock changes.
int others_open_lock(int slot) {
    const fd_slot& s = fd_cache[slot];
    int level = 0;
    for (int i = 0; i < cache.high; ++i) {
        const fd_slot& o = fd_cache[i];
        if (i != slot && o.path[0] != '\0' && o.fd >= 0 && same_file(o, s) && o.open_lock > level)
            level = o.open_lock;
    }
    return level;
}

// Sets this process's lock on byte 1 (the open lock): 0 none, 1 shared,
// 2 exclusive.  Never waits.
int set_open_lock_byte(int fd, int level) {
    struct flock fl{};
    fl.l_type = static_cast<short>(level == 0 ? F_UNLCK : (level == 1 ? F_RDLCK : F_WRLCK));
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1;
    return ::fcntl(fd, F_SETLK, &fl);
}

int unlock_byte(int fd, off_t offset) {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    return ::fcntl(fd, F_SETLK, &fl);
}

// Closes the deferred descriptors of a file once no slot of it holds locks.
// Called on every unlock that leaves a slot without locks, so it answers at
// once when nothing is deferred, the usual case.
void flush_deferred(dev_t dev, ino_t ino) {
    if (cache.deferred_count == 0 || file_holds(dev, ino))
        return;
    for (deferred_close& d : deferred)
        if (d.fd >= 0 && d.dev == dev && d.ino == ino) {
            ::close(d.fd);
            d.fd = -1;
            --cache.open_count;
            --cache.deferred_count;
        }
}

void defer_close(int fd, dev_t dev, ino_t ino) {
    for (deferred_close& d : deferred)
        if (d.fd < 0) {
            d = deferred_close{fd, dev, ino};
            ++cache.deferred_count;
            return;
        }
    // Cannot happen: every deferred descriptor comes from a slot that was
    // freed, so there are never more than the slots.
}

void free_lock_nodes(fd_slot& s) {
    while (s.locks.first != nullptr) {
        auto* n = static_cast<fd_lock_node*>(s.locks.first);
        ut_remove_from_lst(n, &n->link, &s.locks);
        mm_free(n);
    }
    s.lock_count = 0;
}

void park(int slot) {
    fd_slot& s = fd_cache[slot];
    cache_log(LOG_FD, "closing fd_cache[%d] os_handle = %d - %s\n", slot, s.fd, s.path);
    off_t pos = ::lseek(s.fd, 0, SEEK_CUR);
    parked_pos[slot] = pos < 0 ? 0 : pos;
    ::close(s.fd);
    s.fd = -1;
    --cache.open_count;
    flush_deferred(s.dev, s.ino);
}

// Runs free_fd when the configured limit of open descriptors is reached.
void make_room() {
    if (cache.max_open <= 0 || cache.open_count < cache.max_open)
        return;
    cache_log(LOG_FD, "%d >= %d - freeing %d fd's\n", cache.open_count, cache.max_open, cache.free_batch);
    if (free_fd() != 0)
        cache_log(LOG_FD, "free_fd said ok\n");
    else
        cache_log(LOG_FD, "free_fd said sorry\n");
}

// Opens a file, making room as long as the system answers that descriptors
// are exhausted and free_fd finds something to close.
int open_with_room(const char* path, int flags, mode_t mode) {
    for (;;) {
        int fd = ::open(path, flags, mode);
        if (fd >= 0)
            return fd;
        int err = errno;
        if (err != EMFILE && err != ENFILE)
            return -1;
        cache_log(LOG_FD, "failed too many files (%d) - freeing some entries\n", err);
        if (free_fd() != 0) {
            cache_log(LOG_FD, "free_fd said ok\n");
            continue;
        }
        cache_log(LOG_FD, "free_fd said no\n");
        cache_log(LOG_FD, "giving up (%d)\n", err);
        errno = err;
        return -1;
    }
}

void reopen_failed(const fd_slot& s, int err) {
    os_report(MODULE, __LINE__, "Can't Reopen %s - %s", s.path, std::strerror(err));
    errno = err;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor cache.
// ---------------------------------------------------------------------------

int free_fd() {
    int freed = 0;
    for (int round = 0; round < cache.free_batch; ++round) {
        int best = -1;
        for (int i = 0; i < cache.high; ++i) {
            const fd_slot& s = fd_cache[i];
            if (s.path[0] == '\0' || s.fd < 0)
                continue;
            if (s.lock_count > 0 || others_hold(i)) {
                cache_log(LOG_FD, "Bypassing for locks %s\n", s.path);
                continue;
            }
            // An exclusive open lock is exclusivity too: giving it up while
            // parked would let another process open the file.
            if (s.exclusive != 0 || s.open_lock == 2) {
                cache_log(LOG_FD, "Bypassing for exclusivity %s\n", s.path);
                continue;
            }
            if (best < 0 || s.last_use < fd_cache[best].last_use)
                best = i;
        }
        if (best < 0) {
            cache_log(LOG_FD, "Didn't  find anything to free!\n");
            break;
        }
        park(best);
        cache_log(LOG_FD, "Freed slot %d - %s\n", best, fd_cache[best].path);
        ++freed;
    }
    cache_log(LOG_FD, "free_fd returning %d\n", freed > 0 ? 1 : 0);
    return freed > 0 ? 1 : 0;
}

int fd_open(const char* path, int exclusive, int flags, mode_t mode) {
    if (!cache.env_read)
        read_env();
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    if (std::strlen(path) >= sizeof fd_cache[0].path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    make_room();
    int slot = -1;
    for (int i = 0; i < FD_SLOTS && slot < 0; ++i)
        if (fd_cache[i].path[0] == '\0')
            slot = i;
    if (slot < 0) {
        errno = ENFILE;
        return -1;
    }
    cache_log(LOG_FD, "Trying to open fd_cache[%d] for %s (%d)\n", slot, path, flags);
    int fd = open_with_room(path, flags, mode);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    fd_slot& s = fd_cache[slot];
    s.fd = fd;
    std::memset(s.path, 0, sizeof s.path);
    std::memcpy(s.path, path, std::strlen(path));
    // Reopening must find the file as it is, never create or empty it again.
    s.flags = flags & ~(O_CREAT | O_EXCL | O_TRUNC);
    s.exclusive = exclusive != 0 ? 1 : 0;
    s.open_lock = 0;
    s.lock_count = 0;
    s.last_use = cache.use_counter++;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.locks = ut_lst{};
    parked_pos[slot] = 0;
    ++cache.open_count;
    if (slot >= cache.high)
        cache.high = slot + 1;
    cache_log(LOG_FD, "ok - last_hit = %d, cache_cnt = %d\n", static_cast<int>(s.last_use), cache.open_count);
    return slot;
}

int fd_close(int slot) {
    if (!slot_in_use(slot)) {
        os_report(MODULE, __LINE__, "Trying to close unopened descriptor");
        errno = EBADF;
        return -1;
    }
    fd_slot& s = fd_cache[slot];
    int rc = 0;
    if (s.fd >= 0) {
        if (others_hold(slot)) {
            // Give back what only this slot held, and keep the descriptor
            // until the other slots of the file hold nothing.
            for (auto* n = static_cast<fd_lock_node*>(s.locks.first); n != nullptr;
                 n = static_cast<fd_lock_node*>(n->link.next))
                unlock_byte(s.fd, n->offset);
            int keep = others_open_lock(slot);
            if (s.open_lock > keep)
                set_open_lock_byte(s.fd, keep);
            defer_close(s.fd, s.dev, s.ino);
        } else {
            rc = ::close(s.fd);
            --cache.open_count;
        }
    }
    free_lock_nodes(s);
    const dev_t dev = s.dev;
    const ino_t ino = s.ino;
    s.fd = -1;
    s.path[0] = '\0';
    s.flags = 0;
    s.exclusive = 0;
    s.open_lock = 0;
    s.dev = 0;
    s.ino = 0;
    parked_pos[slot] = 0;
    while (cache.high > 0 && fd_cache[cache.high - 1].path[0] == '\0')
        --cache.high;
    flush_deferred(dev, ino);
    return rc;
}

// Opens the descriptor of a parked slot again by its path and flags, makes
// sure it is still the same file, and takes its open lock again.
int fd_reopen(int slot) {
    if (!slot_in_use(slot)) {
        errno = EBADF;
        return -1;
    }
    fd_slot& s = fd_cache[slot];
    if (s.fd >= 0) {
        os_report(MODULE, __LINE__, "Trying to reopen open file");
        return s.fd;
    }
    cache_log(LOG_FD, "reopening slot %d - %s\n", slot, s.path);
    make_room();
    int fd = open_with_room(s.path, s.flags, 0);
    if (fd < 0) {
        reopen_failed(s, errno);
        return -1;
    }
    // The path may name another file by now (the old one renamed over or
    // removed): carrying on would mix its data with what the callers hold
    // in memory about the old one.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_dev != s.dev || st.st_ino != s.ino) {
        ::close(fd);
        reopen_failed(s, ESTALE);
        return -1;
    }
    if (s.open_lock != 0 && s.open_lock > others_open_lock(slot) && set_open_lock_byte(fd, s.open_lock) != 0) {
        ::close(fd);
        reopen_failed(s, EAGAIN);
        return -1;
    }
    if (parked_pos[slot] > 0)
        ::lseek(fd, parked_pos[slot], SEEK_SET);
    s.fd = fd;
    ++cache.open_count;
    cache_log(LOG_FD, "ok - cache_cnt = %d\n", cache.open_count);
    return fd;
}

int fd_get(int slot) {
    if (!slot_in_use(slot)) {
        errno = EBADF;
        return -1;
    }
    fd_slot& s = fd_cache[slot];
    s.last_use = cache.use_counter++;
    if (s.fd >= 0)
        return s.fd;
    return fd_reopen(slot);
}

ssize_t fd_read(int slot, void* buf, std::size_t n) {
    int fd = fd_get(slot);
    return fd < 0 ? -1 : ::read(fd, buf, n);
}

ssize_t fd_write(int slot, const void* buf, std::size_t n) {
    int fd = fd_get(slot);
    return fd < 0 ? -1 : ::write(fd, buf, n);
}

ssize_t fd_readv(int slot, const struct iovec* iov, int count) {
    int fd = fd_get(slot);
    return fd < 0 ? -1 : ::readv(fd, iov, count);
}

off_t fd_lseek(int slot, off_t offset, int whence) {
    int fd = fd_get(slot);
    return fd < 0 ? -1 : ::lseek(fd, offset, whence);
}

int fd_fstat(int slot, struct stat* st) {
    int fd = fd_get(slot);
    return fd < 0 ? -1 : ::fstat(fd, st);
}

const char* fd_name(int slot) { return slot_in_use(slot) ? fd_cache[slot].path : ""; }

int fd_slots_used() { return cache.high; }

// ---------------------------------------------------------------------------
// Lock registry.
// ---------------------------------------------------------------------------

fd_lock_node* add_lock(int slot, uint32_t offset) {
    if (!slot_in_use(slot))
        return nullptr;
    fd_slot& s = fd_cache[slot];
    auto* n = new (mm_alloc(mm_gen_pool(), sizeof(fd_lock_node))) fd_lock_node{};
    n->offset = offset;
    mm_label(n, "%s - record lock, offset(%d)", s.path, static_cast<int>(offset));
    ut_add_to_lst(n, &n->link, &s.locks);
    ++s.lock_count;
    cache_log(LOG_LOCK, "Adding lock at %d to %d for %s\n", static_cast<int>(offset), slot, s.path);
    return n;
}

fd_lock_node* find_lock(int slot, uint32_t offset) {
    if (!slot_in_use(slot))
        return nullptr;
    for (auto* n = static_cast<fd_lock_node*>(fd_cache[slot].locks.first); n != nullptr;
         n = static_cast<fd_lock_node*>(n->link.next))
        if (n->offset == offset)
            return n;
    return nullptr;
}

void del_lock(int slot, uint32_t offset) {
    if (!slot_in_use(slot))
        return;
    fd_slot& s = fd_cache[slot];
    cache_log(LOG_LOCK, "Freeing lock at %d from %d for %s\n", static_cast<int>(offset), slot, s.path);
    if (s.lock_count == 0) {
        os_report(MODULE, __LINE__, "del_lock() on zero");
        return;
    }
    --s.lock_count;
    if (fd_lock_node* n = find_lock(slot, offset); n != nullptr) {
        ut_remove_from_lst(n, &n->link, &s.locks);
        mm_free(n);
    }
    if (s.lock_count == 0)
        flush_deferred(s.dev, s.ino);
}

void fd_list(FILE* f) {
    std::fprintf(f, "Open files in process %d, %3.3s\n", static_cast<int>(getpid()), com->user_id);
    int n = 0;
    for (const fd_slot& s : fd_cache)
        if (s.path[0] != '\0')
            std::fprintf(f, "%03d - %s\r\n", ++n, s.path);
}

// Closes every slot and deferred descriptor without reports and forgets the
// environment switches, so that the next open reads them again.  For the
// tests, which run the cache under several settings in one process.
void fd_cache_reset() {
    for (fd_slot& s : fd_cache) {
        if (s.path[0] != '\0' && s.fd >= 0)
            ::close(s.fd);
        free_lock_nodes(s);
        s = fd_slot{};
    }
    for (deferred_close& d : deferred) {
        if (d.fd >= 0)
            ::close(d.fd);
        d = deferred_close{};
    }
    for (off_t& p : parked_pos)
        p = 0;
    if (cache.log != nullptr)
        std::fclose(cache.log);
    cache = cache_state{};
}

// ---------------------------------------------------------------------------
// Locks between processes.
// ---------------------------------------------------------------------------

namespace {

constexpr unsigned LOCK_WAIT_SECONDS = 10;

// Width of the status line: the screen's, once the window manager knows it.
constexpr std::size_t STAT_WIDTH = 80;

volatile sig_atomic_t lock_timed_out = 0;
bool stat_shown = false;

void lock_alarm(int) { lock_timed_out = 1; }

// The debugger's abort request does not exist yet: it is never raised.
bool dbg_abort_requested() { return false; }

// What a waiting lock request borrows from its caller: the SIGALRM handler
// and any alarm the caller had pending.  Both are given back when the wait
// ends; a caller's alarm that fell due meanwhile is delivered at once.
struct alarm_save {
    struct sigaction old_action{};
    unsigned old_remaining = 0;
    timespec started{};
};

void arm_wait(alarm_save& s) {
    struct sigaction sa{};
    sa.sa_handler = lock_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the alarm must interrupt the blocked fcntl
    sigaction(SIGALRM, &sa, &s.old_action);
    clock_gettime(CLOCK_MONOTONIC, &s.started);
    lock_timed_out = 0;
    s.old_remaining = alarm(LOCK_WAIT_SECONDS);
}

void disarm_wait(const alarm_save& s) {
    alarm(0);
    sigaction(SIGALRM, &s.old_action, nullptr);
    if (s.old_remaining == 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long elapsed_ms = (now.tv_sec - s.started.tv_sec) * 1000LL + (now.tv_nsec - s.started.tv_nsec) / 1000000;
    long long left_ms = static_cast<long long>(s.old_remaining) * 1000 - elapsed_ms;
    if (left_ms <= 0)
        raise(SIGALRM);
    else
        alarm(static_cast<unsigned>((left_ms + 999) / 1000));
}

}  // namespace

// Whether this process holds a registered lock on the byte through any slot
// of the same file.
bool file_has_lock(int slot, uint32_t offset) {
    const fd_slot& s = fd_cache[slot];
    if (s.lock_count > 0 && find_lock(slot, offset) != nullptr)
        return true;
    for (int i = 0; i < cache.high; ++i)
        if (i != slot && fd_cache[i].lock_count > 0 && fd_cache[i].path[0] != '\0' && same_file(fd_cache[i], s) &&
            find_lock(i, offset) != nullptr)
            return true;
    return false;
}

// The status-line text: a text too long for the line keeps the first slash
// of its path, then "...", then the path from its last slash on; the result
// is cut to the width.
std::string bt_stat_text(const char* text, std::size_t width) {
    std::string t = text != nullptr ? text : "";
    if (width > 0 && t.size() > width - 1) {
        std::size_t first = t.find('/');
        std::size_t last = t.rfind('/');
        if (first != std::string::npos && last > first)
            t = t.substr(0, first + 1) + "..." + t.substr(last);
    }
    if (t.size() > width)
        t.resize(width);
    return t;
}

int (*bt_stat_hook)(const char* text) = nullptr;

// Shows a text on the status line; without a text, removes the line.
//
// The window manager shows it on its status row once it has a terminal
// (bt_stat_hook).  Before that, or without a terminal, the text is written
// as one line to standard error while the window manager is not up, and
// removing the line writes nothing.
void bt_show_stat(const char* text) {
    if (bt_stat_hook != nullptr && bt_stat_hook(text)) {
        stat_shown = text != nullptr;
        return;
    }
    if (text == nullptr) {
        stat_shown = false;
        return;
    }
    stat_shown = true;
    if (os_wm_up == 0) {
        std::string line = bt_stat_text(text, STAT_WIDTH);
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

namespace {

// The waiting message for the byte at pos.
int lock_msg_at(int slot, off_t pos, char* text, std::size_t size, int kind) {
    if (text == nullptr || size == 0)
        return 0;
    int fd = fd_get(slot);
    if (fd < 0)
        return 0;
    const char* name = fd_name(slot);
    // pread leaves the file position alone: the retried lock request is
    // made at that position.
    uint32_t session = 0;
    if (kind == LK_RECORD) {
        uint8_t h[BRF_REC_HDR];
        if (::pread(fd, h, sizeof h, pos) == static_cast<ssize_t>(sizeof h)) {
            // Without lock tracking the link field still holds the record's
            // own offset: that is no session, so ask the system instead.
            uint32_t link = get_u32(h, brf_rec::link);
            if (link != 0 && link != static_cast<uint64_t>(pos))
                session = link;
        }
    } else if (kind == LK_KEY_HDR) {
        uint8_t h[BT_HDR_LEN];
        if (::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h))
            session = get_u32(h, bt_hdr::session);
    }
    if (session != 0) {
        std::snprintf(text, size, "Waiting for lock held by session %d in %s", static_cast<int>(session), name);
        return 1;
    }
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = pos;
    fl.l_len = 1;
    if (::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK)
        std::snprintf(text, size, "Waiting for lock held by process %d in %s", static_cast<int>(fl.l_pid), name);
    else
        std::snprintf(text, size, "Waiting for a locked record in %s", name);
    return 1;
}

}  // namespace

namespace {
// The current position of a slot's descriptor; -1 when it has none.
off_t slot_pos(int slot) {
    const int fd = fd_get(slot);
    return fd < 0 ? -1 : ::lseek(fd, 0, SEEK_CUR);
}
}  // namespace

int lock_msg(int slot, char* text, std::size_t size, int kind) {
    if (text == nullptr || size == 0)
        return 0;
    const off_t pos = slot_pos(slot);
    return pos < 0 ? 0 : lock_msg_at(slot, pos, text, size, kind);
}

int lock_region(int slot, int wait, int lock, int kind) {
    const off_t pos = slot_pos(slot);
    return pos < 0 ? 0 : lock_region_at(slot, pos, wait, lock, kind);
}

std::size_t fd_pread_upto(int fd, void* buf, std::size_t n, off_t off) {
    auto* p = static_cast<uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, n - done, off + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

int lock_region_at(int slot, off_t pos, int wait, int lock, int kind) {
    int fd = fd_get(slot);
    if (fd < 0)
        return 0;
    if (pos < 0 || pos > static_cast<off_t>(UINT32_MAX))
        return 0;
    const auto offset = static_cast<uint32_t>(pos);
    if (lock != 0 && file_has_lock(slot, offset))
        return 0;

    struct flock fl{};
    fl.l_type = static_cast<short>(lock != 0 ? F_WRLCK : F_UNLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = pos;
    fl.l_len = 1;
    // A lock nobody else holds is granted by the first request: the alarm
    // and the SIGALRM handler are set up only for a request that must wait.
    if (::fcntl(fd, F_SETLK, &fl) == 0) {
        if (lock != 0)
            add_lock(slot, offset);
        else
            del_lock(slot, offset);
        return 1;
    }
    const bool waiting = lock != 0 && wait != 0 && (errno == EAGAIN || errno == EACCES);
    if (!waiting)
        return 0;
    alarm_save saved;
    arm_wait(saved);

    int result = 0;
    for (;;) {
        if (::fcntl(fd, F_SETLKW, &fl) == 0) {
            add_lock(slot, offset);
            result = 1;
            break;
        }
        if (errno != EINTR)
            break;  // held elsewhere without waiting, or a deadlock
        // The first interruption after ten seconds shows who holds the
        // lock; the alarm is not started again, and any later signal shows
        // the message afresh.
        alarm(0);
        if (dbg_abort_requested())
            break;
        if (lock_timed_out == 0)
            continue;
        char text[256];
        if (lock_msg_at(slot, pos, text, sizeof text, kind) != 0)
            bt_show_stat(text);
    }
    if (stat_shown)
        bt_show_stat(nullptr);
    disarm_wait(saved);
    return result;
}

int brf_open_lock(int slot, int exclusive) {
    int fd = fd_get(slot);
    if (fd < 0)
        return 0;
    fd_slot& s = fd_cache[slot];
    const int want = exclusive != 0 ? 2 : 1;
    const int others = others_open_lock(slot);
    // One lock per process on byte 1: it is the strongest that any open
    // slot of the file asked for, and a shared request through a second
    // slot must not weaken an exclusive one.
    const int now = s.open_lock > others ? s.open_lock : others;
    const int next = want > others ? want : others;
    if (next != now && set_open_lock_byte(fd, next) != 0) {
        if (errno == EACCES)
            errno = EAGAIN;
        return 0;
    }
    s.open_lock = static_cast<uint8_t>(want);
    return 1;
}
