// The rollback journal of a native file pair.
//
// One record operation changes many places of two files: a write takes
// space (the free list or the end of NAME.dat), writes the data, inserts
// one entry per key (each insert may split pages of NAME.key up to the
// root) and at last clears the record's "not committed" flag; a moving
// rewrite and a delete change keys and the free list in several steps.  A
// process killed between two of those writes leaves keys that lead to
// records that are not committed, records missing from a key, entries of a
// split page twice in the walk or lost.  The formats have no room for a
// log, and other engine processes read the two files as they are, so the
// journal lives beside the pair, in NAME.jnl, and holds the bytes that the
// operation overwrote (a rollback journal, not a log of the new bytes):
//
//   - A change runs under the header lock of NAME.dat (byte 0), from
//     jnl_begin to jnl_end.  That lock is what owns the journal: no other
//     process writes it or reads it as live while the lock is held.
//   - Before any byte of the pair that existed when the change began is
//     overwritten, the original bytes are added to the journal.  Each byte
//     is saved once, the first time; key-file writes save whole pages (or
//     the 1536-byte header) so that their ages can be set right on a
//     rollback.  Bytes behind the original end of a file are not saved: the
//     journal's header records both sizes, and a rollback truncates back to
//     them.  A journal write always completes before the write it protects
//     starts.
//   - The journal stays between changes.  Its header says whether it holds
//     a change: the first journal write of a change writes the header (the
//     sizes, the identities of both files, a tag drawn for the change) with
//     the first entries at the start of the file; the change is whole when
//     the header's first 8 bytes are written over with the "empty" mark,
//     the last step before the lock is given back.  That one write of a few
//     bytes within one page is whole or absent after a kill: it is the
//     commit point.  A process killed before it is rolled back, after it is
//     not.  The file is never cut back below its header (other processes
//     map it): behind a change's entries lie those of earlier changes, and
//     the tag in every entry and in the end mark behind the last one tells
//     the current change's entries from them (entries_v2).
//   - The file is used again by the next change of any process (changes
//     run under the header lock, so one at a time).  A process keeps its
//     descriptor open; at each change the look it makes under the lock
//     anyway (an lstat of the name) tells whether the name still leads to
//     the file it holds (device and inode).  When the name is gone or leads
//     to another file, the change opens that file (a plain file with one
//     name) or makes one (O_EXCL|O_NOFOLLOW, with the permissions of
//     NAME.dat: every process that reads the pair reads the journal's
//     header, also one of another user).
//   - The journal goes when the process that made or used it closes the
//     pair (or ends: an exit handler closes what is still open), under the
//     header lock and only when its header is marked empty; one that a
//     killed process left marked empty goes at the next open of the pair.
//     After every close only NAME.dat and NAME.key are left.  (Making and
//     removing the name at every change, two directory operations, was
//     about 29 of a change's 50 us; marking a kept journal empty costs an
//     8-byte write.)
//   - A change whose only write is one write of NAME.dat, to bytes that
//     exist, within one page of the file and from a buffer within one page
//     of memory (a rewrite in place whose keys stay as they are: it writes
//     only the bytes from the first to the last that differ from the old
//     data, and nothing when none does), makes no journal: a killed writer leaves such a write whole or absent, never
//     in part.  The kernel copies a write into the page cache a page at a
//     time and stops for a fatal signal only between pages; a copy from
//     one source page into one target page is done whole, or, when the
//     source page is not there, not at all and tried again after the
//     signal check.  That saves the journal's making and removal (about 29
//     of a rewrite's 50 us); the record layer marks the write
//     (jnl_last_write), and any earlier write of the change has made the
//     journal already, which then saves this one as usual.
//   - A journal that exists, whose header is not marked empty, while its
//     header lock can be taken belongs to a dead writer (a live one holds
//     the lock until after its commit): it is "hot".  Whoever takes the
//     lock and finds one puts every saved range back, truncates both files
//     to their recorded sizes and removes the journal, before it reads
//     anything; one that holds or waits for the lock and then finds the
//     header empty has nothing to roll back.  A rollback that is itself killed
//     leaves the journal as it was, and the next one does it all again: the
//     saved bytes and sizes do not depend on how far the last try got.
//   - A hot journal is applied only whole.  One that is not what a kill
//     leaves (cut short from outside, its entries beyond the sizes it
//     recorded, the record file's end put back beyond the file), or that
//     names other files than the pair (the journal records the identity,
//     device and inode, of both: a pair copied with its hot journal, or
//     made again beside it), is refused: nothing of it is applied, it
//     stays, and the open (or read, or change) fails with a text that
//     names it; the analyser (v=) tells what it holds.  Putting back part
//     of a change, or dropping the journal of a copy, would leave records
//     that were never committed readable.  Only beside a NAME.dat that the
//     open has just made is one of other files removed (its files are
//     gone).  The engine's own scratch of a pair removes its journal, and
//     its rename moves it with the pair.
//
// Readers.  A read of the record layer takes NAME.dat's header byte
// shared, waiting, from before its look for a journal until it has copied
// its record (jnl_read_begin, jnl_read_end): no change runs meanwhile, since
// every change holds the byte exclusively from its start to its commit, so
// the read sees the pair between two changes (the key entry it finds and
// the record it copies agree).  The look at NAME.jnl is one lstat.  A
// missing name holds nothing.  When the name exists, its device and inode
// are compared with those of the journal whose first page the process maps
// read-only (mapped once per file: open, fstat, mmap, close), and the
// header's mark is read from the mapping.  While that mapping is held the
// inode cannot be freed, so its number cannot come back as another file's:
// a name removed and made again always shows a new identity and is mapped
// anew.  A header that holds a change, found under the shared lock, is a
// dead writer's (a live one holds the lock): the reader lets the lock go,
// takes it exclusively, rolls back what it still finds and starts again.
// With an empty or no journal a read costs the lock, its release and one
// lstat.  The analyser, the export and every open look without the shared
// lock (jnl_check), as reads did before: they may meet a writer alive and
// busy that had not started its journal when they looked.  One read makes
// no look and takes no lock: a step along a key that the key layer serves
// from the leaf it confirmed under its lock, within a millisecond and 256
// steps of a step that did look (files/brfrec.cpp, brf_read_next), which
// checks its record after the copy instead.
//
// Mappings.  Readers read records and key pages through read-only shared
// mappings of the pair (files/brf.cpp, files/bt.cpp).  A rollback's
// truncation would make a mapped read of the cut-off bytes fault, so only
// bytes below a length learned by jnl_learn_sizes are read that way: the
// sizes of the files at a moment when no change of the pair is under way,
// which no later rollback goes below.  A change of this process that
// commits makes the lengths it reached such sizes too (the journal is gone
// and the lock still held), so what it wrote is read through the mappings
// at once.
//
// In memory, a rollback leaves other processes' cached pages behind.  Key
// pages carry an age that every write increments and that each process
// compares before trusting its copy; putting a page back with its old age
// would let a copy read from the dead writer's version pass for current
// once the age was reached again.  So a restored page or header gets an age
// above both the saved one and the one on disk.  The record file has no
// cached copies that survive a lock: its header is read again under the
// lock.
//
// Process kills are what this guards against.  No write is forced to the
// disk (the system's cache survives a killed process); a power loss can
// still leave any mix of written and unwritten pages, journal included.
//
// System calls per change, with one key and no page split or merge (the
// original bytes a journal entry saves are copied from the pair's
// mappings, and the record a change acts on is read through the mapping,
// where those are safe to read):
//   - a rewrite in place that keeps its keys, its changed bytes within a
//     page: 4 (the header lock, the look for a journal, the one write, the
//     release);
//   - an insert: 17 (the header lock and its release, the look, 2 fstat of
//     the pair for the journal's header, 3 journal writes (its header goes
//     with the first entries, or alone before a first write behind the
//     files' ends), the mark that empties the header, 6 writes of the pair,
//     the key file's lock and release; the file header and the last record
//     are read through the mapping);
//   - a delete: 15 with the release of its hold; a moving rewrite 22 (the
//     new space, its keys, the commit of the new copy and the free chain of
//     the old one).
// The journal's making and removal, two directory operations at every
// change, were about 29 of a change's 50 us on ext4; measured beside them
// on a busy machine (49 us for the make, write, close and remove): a kept
// file linked in and out 42, renamed in and out 87, an unnamed file
// (O_TMPFILE) linked in and removed 87, a symbolic link made and removed
// 73, a journal that stays, emptied by an 8-byte write, 8.  A change makes
// or opens the journal only when the name is gone or leads to another file
// (the first change of a process, or after another process's open or close
// removed it): then the open, an fstat and, when made, an fchmod more.
#include "files/brfjnl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"

long jnl_kill_countdown = 0;
bool jnl_kill_short = false;

void jnl_write_point() {
    if (jnl_kill_countdown > 0 && --jnl_kill_countdown == 0)
        ::kill(::getpid(), SIGKILL);
}

// This process's hold on the journal of one open pair.
struct jnl_keep {
    // The journal this process writes, once a change of it made or reused
    // one (kept open between changes), and its identity.
    int fd = -1;
    uint64_t dev = 0, ino = 0;
    // A read-only mapping of the first page of the file last found under
    // the name, and that file's identity: the header's mark is read from
    // it while the name still leads to the same file.
    const uint8_t* view = nullptr;
    uint64_t view_dev = 0, view_ino = 0;
    // What the last look found under the name.
    bool seen = false;
    uint64_t seen_dev = 0, seen_ino = 0;
    // For the end of the process, which may come after the pair's memory
    // went without a close: the names and the record file's identity.
    std::string jnl_path, dat_path;
    uint64_t dat_dev = 0, dat_ino = 0;
    jnl_keep* prev = nullptr;
    jnl_keep* next = nullptr;
    pid_t listed = 0;  // the process whose list holds it
};

namespace {

// The journal's header, then its entries.  Sizes and identities are kept as
// two 32-bit halves.  The tag is drawn anew for every change; each entry
// carries it, and so does the end mark that follows the last entry.
namespace jnl_hdr {
constexpr std::size_t magic = 0, dat_size = 8, key_size = 16, dat_dev = 24, dat_ino = 32, key_dev = 40,
                      key_ino = 48, tag = 56, size = 64;
}  // namespace jnl_hdr
namespace jnl_ent {
constexpr std::size_t file = 0, offset = 4, length = 8, tag = 12, size = 20;
}  // namespace jnl_ent
// The journal of an engine that removed its journal at every commit: its
// entries (12 bytes: file, offset, length) run to the end of the file.
namespace jnl_ent1 {
constexpr std::size_t file = 0, offset = 4, length = 8, size = 12;
}  // namespace jnl_ent1
constexpr char MAGIC[8] = {'V', 'O', 'R', 'N', 'J', 'N', 'L', '2'};     // a change is under way
constexpr char MAGIC_V1[8] = {'V', 'O', 'R', 'N', 'J', 'N', 'L', '1'};  // the same, older format
constexpr char EMPTY[8] = {'V', 'O', 'R', 'N', 'J', 'N', 'L', '0'};     // nothing to roll back
constexpr uint8_t IN_DAT = 0, IN_KEY = 1, END = 0xFF;
constexpr uint64_t NO_KEY_FILE = ~uint64_t{0};

std::size_t page_size() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    return page;
}

// Whether a journal header (at least 8 bytes) says a change is under way.
bool header_live(const uint8_t* h) {
    return std::memcmp(h, MAGIC, sizeof MAGIC) == 0 || std::memcmp(h, MAGIC_V1, sizeof MAGIC_V1) == 0;
}

void put_u64(uint8_t* b, std::size_t off, uint64_t v) {
    put_u32(b, off, static_cast<uint32_t>(v));
    put_u32(b, off + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t get_u64(const uint8_t* b, std::size_t off) {
    return static_cast<uint64_t>(get_u32(b, off)) | (static_cast<uint64_t>(get_u32(b, off + 4)) << 32);
}

std::string jnl_path(const brf_file* f) { return std::string(f->base) + ".jnl"; }
std::string key_path(const brf_file* f) { return std::string(f->base) + ".key"; }

// The changes in progress in this process: one per file pair (a process is
// single-threaded; a second pair is changed only when the file manager's
// commit, run as a change ends, writes to another file).
struct change {
    brf_file* file = nullptr;
    int depth = 0;
    bool took_lock = false;
    bool failed = false;     // a journal write failed: roll back at the end
    bool last_write = false; // the next write of NAME.dat is the change's last
    bool started = false;    // the journal holds this change (from its first write)
    uint64_t tag = 0;        // the tag of its entries
    int dat_slot = -1, key_slot = -1;
    uint64_t dat_size = 0, key_size = NO_KEY_FILE;
    uint64_t end = 0;        // where the next entry goes
    uint64_t dat_top = 0, key_top = 0;  // the ends of the change's whole writes
    uint8_t hdr[jnl_hdr::size] = {};    // the journal's header, until written
    bool hdr_pending = false;
    std::map<int64_t, int64_t> dat_saved;  // start -> end of saved ranges
    std::set<int64_t> key_saved;           // starts of saved pages
};
constexpr int MAX_CHANGES = 8;
change changes[MAX_CHANGES];

change* change_of(const brf_file* f) {
    for (change& c : changes)
        if (c.file == f)
            return &c;
    return nullptr;
}

change* change_by_slot(int slot) {
    for (change& c : changes)
        if (c.file != nullptr && (c.dat_slot == slot || c.key_slot == slot))
            return &c;
    return nullptr;
}

bool write_all_at(int fd, const void* buf, std::size_t n, off_t off) {
    const auto* p = static_cast<const uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd, p + done, n - done, off + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}


// Whether this process holds byte 0 of NAME.dat, through the file's slot or
// another slot of the same file (a hold on offset 0 by the native driver).
bool holds_hdr_lock(const brf_file* f) { return file_has_lock(f->slot, 0); }

bool take_hdr_lock(const brf_file* f) {
    return lock_region_at(f->slot, 0, 1, 1, LK_REC_HDR) == 1;
}

// How long the removal of an empty journal keeps trying the header lock.
// Readers hold it for a moment and a change for its journal's writes, so
// a close among busy processes gets it within a few tries; without them
// the last process to close would often find it held and leave NAME.jnl.
constexpr long TIDY_TRY_NS = 50'000'000;

// Tries lock, again and again with short pauses, until it succeeds or
// TIDY_TRY_NS have passed (never waits in the lock itself).
template <class Try>
bool try_briefly(Try lock) {
    if (lock())
        return true;
    struct timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (long pause = 20'000;; pause = std::min(pause * 2, 2'000'000L)) {
        const struct timespec nap {0, pause};
        ::nanosleep(&nap, nullptr);
        if (lock())
            return true;
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec) > TIDY_TRY_NS)
            return false;
    }
}

bool take_hdr_lock_briefly(const brf_file* f) {
    return try_briefly([f] { return lock_region_at(f->slot, 0, 0, 1, LK_REC_HDR) == 1; });
}

void give_hdr_lock(const brf_file* f) {
    lock_region_at(f->slot, 0, 0, 0, LK_REC_HDR);
}

// The kept journals of this process (pid keeps_of: a forked child does not
// remove its parent's journals).
jnl_keep* keeps = nullptr;
pid_t keeps_of = 0;

// Whether a journal's first bytes are the empty mark (read through fd).
bool marked_empty(int fd) {
    uint8_t mark[8] = {};
    return ::pread(fd, mark, sizeof mark, 0) == static_cast<ssize_t>(sizeof mark) && !header_live(mark);
}

// A process that ends with pairs still open removes the journals it kept,
// as their closes would have: under the header lock, tried for a short
// time through a descriptor of its own (the process ends, so the locks
// a close of it drops do not matter any more), only when the name still
// leads to the kept file and that is marked empty.
void remove_kept_at_exit() {
    if (::getpid() != keeps_of)
        return;
    for (jnl_keep* k = keeps; k != nullptr; k = k->next) {
        if (k->fd < 0 || k->dat_path.empty())
            continue;
        const int fd = ::open(k->dat_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat sb;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        if (::fstat(fd, &sb) == 0 && static_cast<uint64_t>(sb.st_dev) == k->dat_dev &&
            static_cast<uint64_t>(sb.st_ino) == k->dat_ino && try_briefly([&] { return ::fcntl(fd, F_SETLK, &fl) == 0; }) &&
            ::lstat(k->jnl_path.c_str(), &sb) == 0 && static_cast<uint64_t>(sb.st_dev) == k->dev &&
            static_cast<uint64_t>(sb.st_ino) == k->ino && marked_empty(k->fd))
            ::unlink(k->jnl_path.c_str());
        ::close(fd);
    }
}

void enter_kept(jnl_keep* k);

// The hold of f, made on first use and entered in the process's list (so
// that it stays reachable when the pair's memory goes without a close).
jnl_keep* keep_of(brf_file* f) {
    if (f->jnl == nullptr) {
        f->jnl = new jnl_keep{};
        f->jnl->jnl_path = std::string(f->base) + ".jnl";
        enter_kept(f->jnl);
    }
    return f->jnl;
}

// Enters the kept journal of f in the list of the process.
void enter_kept(jnl_keep* k) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(remove_kept_at_exit);
    }
    if (keeps_of != ::getpid()) {
        keeps = nullptr;  // entered by the parent of this process
        keeps_of = ::getpid();
    }
    if (k->listed == keeps_of)
        return;
    k->listed = keeps_of;
    k->prev = nullptr;
    k->next = keeps;
    if (keeps != nullptr)
        keeps->prev = k;
    keeps = k;
}

void leave_kept(jnl_keep* k) {
    if (k->listed == 0 || k->listed != ::getpid()) {
        k->prev = k->next = nullptr;
        k->listed = 0;
        return;
    }
    k->listed = 0;
    if (k->prev != nullptr)
        k->prev->next = k->next;
    else if (keeps == k)
        keeps = k->next;
    if (k->next != nullptr)
        k->next->prev = k->prev;
    k->prev = k->next = nullptr;
}

void drop_view(jnl_keep* k) {
    if (k->view != nullptr)
        ::munmap(const_cast<uint8_t*>(k->view), page_size());
    k->view = nullptr;
}

// What is under the name NAME.jnl.
enum class found { none, empty, live };

// The look for a journal: one lstat of the name.  When it names the file
// whose header page this process maps already, the header's mark is read
// from the mapping; otherwise the file is mapped (open, fstat, mmap,
// close), once per file.  Anything but a plain file with one name counts as
// live, so that the rollback (which removes it) deals with it.  A file
// shorter than its header is not mapped: made and not yet written, it
// holds no change (the header goes to the journal, whole within its first
// page, before any byte of the pair is written); one whose bytes begin
// like a header that holds a change was cut short, and counts as live so
// that the rollback refuses it.
bool short_hot(const std::string& path);

found look(brf_file* f) {
    jnl_keep* k = keep_of(f);
    struct stat sb;
    const std::string& path = k->jnl_path;
    if (::lstat(path.c_str(), &sb) != 0) {
        k->seen = false;
        return found::none;
    }
    k->seen = true;
    k->seen_dev = static_cast<uint64_t>(sb.st_dev);
    k->seen_ino = static_cast<uint64_t>(sb.st_ino);
    if (!S_ISREG(sb.st_mode) || sb.st_nlink != 1)
        return found::live;
    if (k->view == nullptr || k->view_dev != k->seen_dev || k->view_ino != k->seen_ino) {
        if (sb.st_size < static_cast<off_t>(jnl_hdr::size))
            return sb.st_size > 0 && short_hot(path) ? found::live : found::empty;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? found::none : found::live;
        struct stat fs;
        if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_size < static_cast<off_t>(jnl_hdr::size)) {
            ::close(fd);
            return found::live;
        }
        void* m = ::mmap(nullptr, page_size(), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (m == MAP_FAILED)
            return found::live;
        drop_view(k);
        k->view = static_cast<const uint8_t*>(m);
        // The file mapped, which the next look compares with (the name may
        // have been made again between the lstat and the open).
        k->view_dev = static_cast<uint64_t>(fs.st_dev);
        k->view_ino = static_cast<uint64_t>(fs.st_ino);
    }
    return header_live(k->view) ? found::live : found::empty;
}

// Whether a journal of a change under way, or of a killed writer, is there.
bool journal_hot(brf_file* f) { return look(f) == found::live; }

// A journal this process applies: a plain file with one name.
bool plain_file(int fd) {
    struct stat sb;
    return ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_nlink == 1;
}

// The key file of a rollback: the pair's open slot, or NAME.key opened for
// the rollback only (the pair was opened without its key file).
struct key_target {
    int slot = -1;
    bool own = false;
    explicit key_target(const brf_file* f) {
        if (f->keys != nullptr) {
            slot = f->keys->slot;
        } else {
            slot = fd_open(key_path(f).c_str(), 0, O_RDWR, 0);
            own = slot >= 0;
        }
    }
    ~key_target() {
        if (own)
            fd_close(slot);
    }
    key_target(const key_target&) = delete;
    key_target& operator=(const key_target&) = delete;
};

// Puts one saved range back.  A whole key page or the key header gets an
// age above both its saved age and the age on disk now.
bool restore(int fd, uint8_t file, uint32_t off, uint8_t* bytes, uint32_t len) {
    if (file == IN_KEY) {
        std::size_t age_at = 0;
        bool aged = false;
        if (off == 0 && len >= bt_hdr::age + 2) {
            age_at = bt_hdr::age;
            aged = true;
        } else if (off >= BT_HDR_REGION && (off - BT_HDR_REGION) % BT_PAGE == 0 && len >= bt_page::age + 2) {
            age_at = bt_page::age;
            aged = true;
        }
        if (aged) {
            uint8_t now[2] = {0, 0};
            fd_pread_upto(fd, now, 2, static_cast<off_t>(off + age_at));
            const uint16_t top = std::max(get_u16(bytes, age_at), get_u16(now, 0));
            put_u16(bytes, age_at, static_cast<uint16_t>(top + 1 == 0 ? 1 : top + 1));
        }
    }
    return write_all_at(fd, bytes, len, static_cast<off_t>(off));
}

// The whole entries of a journal's bytes: where each one's saved bytes lie.
struct entry {
    uint8_t file;
    uint32_t off, len;
    std::size_t at;
};

// A kill stops a write only between pages of the file, and no system's
// page is smaller than this: what a kill leaves unwritten of a journal's
// write begins at a multiple of it.
constexpr std::size_t CUT_UNIT = 4096;

// Whether a multiple of CUT_UNIT lies in (lo, hi]: a write killed there
// wrote the bytes before it and left those from it on as they were.
bool cut_within(std::size_t lo, std::size_t hi) { return hi / CUT_UNIT * CUT_UNIT > lo; }

std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* fmt, ...) {
    char b[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}

// What a hot journal holds: the entries a rollback puts back, and, when it
// is not what a killed writer leaves, why (then nothing of it is applied).
struct verdict {
    enum kind { sound, cut, damaged, other_files } what = sound;
    std::string fault;
    std::vector<entry> es;
    bool closed = false;  // its entries end in the end mark of their last append
    void fail(kind k, std::string text) {
        if (what == sound) {
            what = k;
            fault = std::move(text);
        }
    }
};

// Whether bytes at the start of a journal (n of them, maybe fewer than its
// header) begin like a header that holds a change.
bool hot_bytes(const uint8_t* b, std::size_t n) {
    if (n >= sizeof MAGIC)
        return header_live(b);
    return n > 0 && (std::memcmp(b, MAGIC, n) == 0 || std::memcmp(b, MAGIC_V1, n) == 0);
}

// Whether the jnl_ent::size bytes at p are an end mark (of any change).
bool end_mark_at(const std::vector<uint8_t>& j, std::size_t p) {
    if (p + jnl_ent::size > j.size() || j[p + jnl_ent::file] != END)
        return false;
    return std::all_of(j.begin() + static_cast<std::ptrdiff_t>(p + 1),
                       j.begin() + static_cast<std::ptrdiff_t>(p + jnl_ent::tag), [](uint8_t c) { return c == 0; });
}

bool short_hot(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t b[sizeof MAGIC];
    const std::size_t n = fd_pread_upto(fd, b, sizeof b, 0);
    ::close(fd);
    return hot_bytes(b, n);
}

const char CUT_TEXT[] = "is cut short: its %zu bytes end inside an entry of the change it holds";

// A journal of the older format: entries to the end of the file.  A kill
// inside its last write leaves that entry cut short at a page of the
// file (its target was never written); any other end is damage.
void entries_v1(const std::vector<uint8_t>& j, verdict* v) {
    std::size_t p = jnl_hdr::size;
    while (p + jnl_ent1::size <= j.size()) {
        const entry e{get_u8(j.data() + p, jnl_ent1::file), get_u32(j.data() + p, jnl_ent1::offset),
                      get_u32(j.data() + p, jnl_ent1::length), p + jnl_ent1::size};
        if (e.file != IN_DAT && e.file != IN_KEY) {
            v->fail(verdict::damaged, printed("is damaged: the entry at byte %zu names no file", p));
            return;
        }
        if (e.len > j.size() - e.at)
            break;
        v->es.push_back(e);
        p = e.at + e.len;
    }
    v->closed = p == j.size();
    if (!v->closed && j.size() % CUT_UNIT != 0)
        v->fail(verdict::cut, printed(CUT_TEXT, j.size()));
}

// The entries of the change the header names.  A kept journal is written
// over again by every change, from its header on, and never cut back: past
// the last entry of this change lie the bytes of earlier ones.  So each
// entry carries the change's tag, and every append to the journal ends in
// an end mark with the tag, which the next append writes over with its
// first entry.  Walking from the header, the entries chained by the tag
// and closed by the end mark are the change's.  A kill inside one append
// (a write is copied a page at a time, in order, and a fatal signal stops
// it between pages) leaves a chain without its end mark.  An entry that is
// followed by bytes with the tag (an entry, whole or not, or the end mark)
// is whole: those bytes were written after it.  The last entry of a chain
// that ends in other bytes (an old tail, or the end of the file) may hold
// bytes of an old tail and is left out.  Entries of a cut append were
// never acted on (the write they protect comes after the append is
// complete); putting back one of them is harmless.
//
// A chain without its end mark is what a kill leaves only when a page
// boundary explains where it stops: after the start of the last bytes with
// the tag (the header, which goes with the first entries, counts as such)
// and no later than the first byte seen not to be of the change.  And the
// file ends where some append of some change ended (in its end mark) or at
// a page boundary: no write of the journal ends anywhere else, and nothing
// cuts it.  A journal cut short from outside (a copy that stopped, a full
// disk) fails one or the other; then its entries beyond the cut, which
// protected writes that were made, are lost, and putting back the rest
// would leave the pair half undone.
void entries_v2(const std::vector<uint8_t>& j, verdict* v) {
    const uint64_t tag = get_u64(j.data(), jnl_hdr::tag);
    // Whether the bytes after the last entry taken begin with the tag: then
    // they were written after it, and it is whole.
    bool followed = false;
    std::size_t last = 0;   // where the last bytes with the tag begin
    std::size_t limit = 0;  // how far bytes of the change may reach
    for (std::size_t p = jnl_hdr::size;;) {
        if (p + jnl_ent::size > j.size()) {
            limit = j.size();
            break;
        }
        const uint8_t* h = j.data() + p;
        if (get_u64(h, jnl_ent::tag) != tag) {
            limit = p + jnl_ent::size - 1;
            break;
        }
        followed = true;
        last = p;
        const entry e{get_u8(h, jnl_ent::file), get_u32(h, jnl_ent::offset), get_u32(h, jnl_ent::length),
                      p + jnl_ent::size};
        if (e.file == END) {
            v->closed = true;
            break;
        }
        if (e.file != IN_DAT && e.file != IN_KEY) {
            v->fail(verdict::damaged, printed("is damaged: the entry at byte %zu names no file", p));
            break;
        }
        if (e.len > j.size() - e.at) {
            limit = j.size();
            break;
        }
        v->es.push_back(e);
        followed = false;
        p = e.at + e.len;
    }
    if (!followed && !v->es.empty())
        v->es.pop_back();
    if (v->closed)
        return;
    const std::size_t tail = j.size() - jnl_ent::size;
    if (!cut_within(last, limit) || !(cut_within(tail, j.size()) || end_mark_at(j, tail)))
        v->fail(verdict::cut, printed(CUT_TEXT, j.size()));
}

// One file of the pair as it is now: its identity, when it is there.
struct file_now {
    bool there = false;
    uint64_t dev = 0, ino = 0;
    void of(const struct stat& sb) {
        there = true;
        dev = static_cast<uint64_t>(sb.st_dev);
        ino = static_cast<uint64_t>(sb.st_ino);
    }
};

// The pair as it is now, which a hot journal is checked against.
struct pair_now {
    std::string dat_name, key_name;
    file_now dat, key;
    uint8_t head[BRF_HDR_USED] = {};  // the first bytes of NAME.dat
    std::size_t head_len = 0;
};

// Checks what the journal's entries and header say against each other and
// against the pair: every entry lies below the length its file had when
// the change began (bytes behind it are cut off, never saved), the files
// are the ones the journal was written for, and the record file's header
// as the rollback leaves it names an end within the file.
void check_pair(const std::vector<uint8_t>& j, const pair_now& now, verdict* v) {
    const uint8_t* h = j.data();
    const uint64_t dat_size = get_u64(h, jnl_hdr::dat_size), key_size = get_u64(h, jnl_hdr::key_size);
    for (const entry& e : v->es) {
        const uint64_t end = uint64_t{e.off} + e.len;
        if (e.file == IN_DAT && end > dat_size)
            v->fail(verdict::damaged, printed("is damaged: the entry at byte %zu lies beyond the %llu bytes it "
                                              "recorded for %s",
                                              e.at - jnl_ent::size, static_cast<unsigned long long>(dat_size),
                                              now.dat_name.c_str()));
        else if (e.file == IN_KEY && (key_size == NO_KEY_FILE || end > key_size))
            v->fail(verdict::damaged, printed("is damaged: the entry at byte %zu lies beyond the length it "
                                              "recorded for %s",
                                              e.at - jnl_ent::size, now.key_name.c_str()));
    }
    auto other = [&](const std::string& name, const file_now& f, std::size_t dev_at, std::size_t ino_at) {
        if (f.there && f.dev == get_u64(h, dev_at) && f.ino == get_u64(h, ino_at))
            return;
        const std::string seen = f.there ? printed("device %llu inode %llu", static_cast<unsigned long long>(f.dev),
                                                   static_cast<unsigned long long>(f.ino))
                                         : std::string("missing");
        v->fail(verdict::other_files,
                printed("holds a change of another %s (device %llu inode %llu; now %s): the pair was copied or "
                        "made again while a change of it was under way",
                        name.c_str(), static_cast<unsigned long long>(get_u64(h, dev_at)),
                        static_cast<unsigned long long>(get_u64(h, ino_at)), seen.c_str()));
    };
    other(now.dat_name, now.dat, jnl_hdr::dat_dev, jnl_hdr::dat_ino);
    if (key_size != NO_KEY_FILE)
        other(now.key_name, now.key, jnl_hdr::key_dev, jnl_hdr::key_ino);
    // The record file's header after the rollback: its bytes below the
    // length the file goes back to, as they are now or as an entry saved
    // them.
    if (dat_size < BRF_HDR_USED || now.head_len < BRF_HDR_USED)
        return;
    uint8_t head[BRF_HDR_USED];
    std::memcpy(head, now.head, sizeof head);
    for (const entry& e : v->es)
        if (e.file == IN_DAT && e.off < sizeof head) {
            const std::size_t n = std::min<std::size_t>(e.len, sizeof head - e.off);
            std::memcpy(head + e.off, j.data() + e.at, n);
        }
    const uint32_t end = get_u32(head, brf_hdr::end);
    if ((get_u16(head, brf_hdr::flags) & BRF_VERSIONED) != 0 && get_u16(head, brf_hdr::version) == 2 &&
        end > dat_size)
        v->fail(verdict::damaged, printed("is incomplete: put back, it would leave the end of %s at %u, beyond "
                                          "the %llu bytes the file goes back to",
                                          now.dat_name.c_str(), static_cast<unsigned>(end),
                                          static_cast<unsigned long long>(dat_size)));
}

// What a journal of a change (its header marked as holding one) holds,
// checked against the pair.
verdict examine(const std::vector<uint8_t>& j, const pair_now& now) {
    verdict v;
    if (j.size() < jnl_hdr::size) {
        v.fail(verdict::cut, printed("is cut short inside its header (%zu bytes)", j.size()));
        return v;
    }
    if (std::memcmp(j.data(), MAGIC, sizeof MAGIC) == 0)
        entries_v2(j, &v);
    else
        entries_v1(j, &v);
    check_pair(j, now, &v);
    return v;
}

// The text of a refused journal: which journal, what is wrong with it, and
// what the user can do.
std::string refusal(const std::string& path, const char* base, const verdict& v) {
    const char* remedy = v.what == verdict::other_files
                             ? "copy the pair again once an open of the original has rolled it back"
                             : "restore the pair from a copy";
    return "Journal " + path + " " + v.fault + "; it is neither applied nor removed, and the pair is not opened (vorn -v=" +
           base + " shows what it holds): " + remedy + ", or remove the journal to take the pair as it is";
}

// The identity of the file behind a slot.
file_now slot_now(int slot) {
    file_now n;
    struct stat sb;
    if (slot >= 0 && fd_fstat(slot, &sb) == 0)
        n.of(sb);
    return n;
}

// How a rollback treats what it finds.
enum : unsigned {
    RB_REMOVE_EMPTY = 1,  // a journal marked empty goes too
    RB_OWN = 2,           // the journal of this process's own change, whose journal write failed
    RB_PAIR_NEW = 4,      // NAME.dat was made by this open: a journal of other files names files gone
};

// Applies the journal at path to the pair and removes it.  A journal whose
// header says nothing is under way is left, unless RB_REMOVE_EMPTY is set.
// A journal of a killed writer that is not what a kill leaves, or that was
// written for other files, is refused: nothing of it is applied, it stays,
// and the answer is VS_SYSTEM with a text that names it.  The journal of
// this process's own failed change is put back as far as it goes (the
// process knows its last append failed, and nothing was written after it).
// The caller holds the header lock and no change of this process is using
// the journal.
int roll_back(brf_file* f, const std::string& path, unsigned how = 0) {
    bt_note_write();
    const int jfd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (jfd < 0 && errno == ELOOP) {
        ::unlink(path.c_str());  // a symbolic link is no journal of ours
        return VS_OK;
    }
    if (jfd < 0)
        return errno == ENOENT ? VS_OK : brf_sys_status(errno);
    std::vector<uint8_t> j;
    if (!plain_file(jfd)) {
        ::close(jfd);
        ::unlink(path.c_str());
        return VS_OK;
    }
    {
        struct stat sb;
        if (::fstat(jfd, &sb) != 0) {
            const int err = errno;
            ::close(jfd);
            return brf_sys_status(err);
        }
        j.resize(static_cast<std::size_t>(sb.st_size));
        j.resize(fd_pread_upto(jfd, j.data(), j.size(), 0));
        ::close(jfd);
    }
    // One whose header is marked empty holds a change that is whole, and
    // one made and not yet written holds none.  This process's own journal
    // cut inside its header by a failed write was cut before any byte of
    // the pair was written.
    const bool live = hot_bytes(j.data(), j.size());
    if (live && j.size() < jnl_hdr::size && (how & RB_OWN) != 0) {
        ::unlink(path.c_str());
        return VS_OK;
    }
    if (!live && (how & RB_REMOVE_EMPTY) == 0)
        return VS_OK;
    if (live) {
        const uint8_t* h = j.data();
        key_target kt(f);
        pair_now now;
        now.dat_name = std::string(f->base) + ".dat";
        now.key_name = key_path(f);
        now.dat = slot_now(f->slot);
        now.key = slot_now(kt.slot);
        if (const int dfd = fd_get(f->slot); dfd >= 0)
            now.head_len = fd_pread_upto(dfd, now.head, sizeof now.head, 0);
        const verdict v = examine(j, now);
        if (v.what != verdict::sound && (how & RB_OWN) == 0) {
            if (v.what == verdict::other_files && (how & RB_PAIR_NEW) != 0) {
                ::unlink(path.c_str());
                return VS_OK;
            }
            la_sys_err(refusal(path, f->base, v).c_str(), 0);
            return VS_SYSTEM;
        }
        const uint64_t key_size = get_u64(h, jnl_hdr::key_size);
        const int dat_fd = fd_get(f->slot);
        const int key_fd = key_size != NO_KEY_FILE ? fd_get(kt.slot) : -1;
        if (dat_fd < 0)
            return VS_SEEK;
        // Records are put back where they lie: a step served from a leaf
        // confirmed before must not take a copy of one meanwhile.
        if (key_fd >= 0 && f->keys != nullptr && kt.slot == f->keys->slot)
            bt_note_rewrite(f->keys);
        // The whole entries, put back last first (no byte is saved twice,
        // so any order would do; this one undoes the writes in the reverse
        // of the order they were made).
        for (auto it = v.es.rbegin(); it != v.es.rend(); ++it) {
            const int fd = it->file == IN_DAT ? dat_fd : key_fd;
            if (fd < 0)
                continue;
            jnl_write_point();
            if (!restore(fd, it->file, it->off, j.data() + it->at, it->len))
                return brf_sys_status(errno);
        }
        jnl_write_point();
        // What this process may read through its mappings stays below
        // the sizes the files go back to (it always did: those are sizes
        // from before the change; kept here for certain).
        f->safe_len = std::min<uint64_t>(f->safe_len, get_u64(h, jnl_hdr::dat_size));
        if (key_fd >= 0 && f->keys != nullptr)
            f->keys->safe_len = std::min<uint64_t>(f->keys->safe_len, key_size);
        if (::ftruncate(dat_fd, static_cast<off_t>(get_u64(h, jnl_hdr::dat_size))) != 0)
            return brf_sys_status(errno);
        if (key_fd >= 0 && ::ftruncate(key_fd, static_cast<off_t>(key_size)) != 0)
            return brf_sys_status(errno);
    }
    jnl_write_point();
    // A journal that holds no change may stay where it cannot be removed
    // (a process that may not write the directory opens the pair).
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && live)
        return brf_sys_status(errno);
    return VS_OK;
}

// A tag for a change's entries: drawn from a per-process seed and a count,
// so that no two changes write the same tag into one journal (the bytes
// of an old tail must never pass for entries of the current change).
uint64_t next_tag(uint64_t not_this) {
    static uint64_t seed = 0, count = 0;
    if (seed == 0) {
        struct timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        seed = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
               (static_cast<uint64_t>(ts.tv_sec) << 20) ^ reinterpret_cast<uintptr_t>(&count);
    }
    for (;;) {
        // splitmix64 of the seed and the count.
        uint64_t z = seed + ++count * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        if (z != 0 && z != not_this)
            return z;
    }
}

// The journal a change writes, on its first write.  The file this process
// keeps is used again when the name still leads to it (the look at the
// change's start found it); a file another process made or used is opened
// and used the same way when it is a plain file with one name; otherwise,
// or when there is none, one is made (0600, O_EXCL|O_NOFOLLOW).  Answers
// the descriptor, or -1 with errno set.
int journal_fd(change& cur) {
    brf_file* f = cur.file;
    jnl_keep* k = keep_of(f);
    const std::string path = jnl_path(f);
    if (k->fd >= 0 && k->seen && k->seen_dev == k->dev && k->seen_ino == k->ino)
        return k->fd;
    if (k->fd >= 0) {
        ::close(k->fd);
        k->fd = -1;
    }
    int fd = -1;
    if (k->seen) {
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        struct stat sb;
        if (fd >= 0 && (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_nlink != 1 ||
                        static_cast<uint64_t>(sb.st_dev) != k->seen_dev ||
                        static_cast<uint64_t>(sb.st_ino) != k->seen_ino)) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            // No journal this process may write through: the change began
            // with none hot (the lock is held and one was rolled back), so
            // the name holds nothing to keep.
            ::unlink(path.c_str());
        }
    }
    if (fd < 0) {
        // The journal stays beside the pair and every process that reads
        // the pair must read its header: it gets the permissions of
        // NAME.dat (the bytes it holds are the pair's), at most 0666.
        struct stat ds;
        const mode_t mode = fd_fstat(cur.dat_slot, &ds) == 0 ? (ds.st_mode & 0666) | 0600 : 0600;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) {
            ::unlink(path.c_str());
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        }
        if (fd >= 0)
            ::fchmod(fd, mode);  // whatever the process's umask took away
    }
    if (fd < 0)
        return -1;
    struct stat sb;
    if (::fstat(fd, &sb) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    k->fd = fd;
    k->dev = static_cast<uint64_t>(sb.st_dev);
    k->ino = static_cast<uint64_t>(sb.st_ino);
    k->dat_path = std::string(f->base) + ".dat";
    if (fd_fstat(cur.dat_slot, &sb) == 0) {
        k->dat_dev = static_cast<uint64_t>(sb.st_dev);
        k->dat_ino = static_cast<uint64_t>(sb.st_ino);
    }
    k->seen = true;
    k->seen_dev = k->dev;
    k->seen_ino = k->ino;
    return fd;
}

// The start of a change's journal, on its first write: its header holds
// the sizes and identities of both files as they are before anything is
// written, and the change's tag.
int create_journal(change& cur) {
    jnl_write_point();
    if (journal_fd(cur) < 0)
        return brf_sys_status(errno);
    jnl_keep* k = keep_of(cur.file);
    uint8_t h[jnl_hdr::size] = {};
    std::memcpy(h + jnl_hdr::magic, MAGIC, sizeof MAGIC);
    struct stat sb;
    if (fd_fstat(cur.dat_slot, &sb) != 0)
        return brf_sys_status(errno);
    cur.dat_size = static_cast<uint64_t>(sb.st_size);
    put_u64(h, jnl_hdr::dat_size, cur.dat_size);
    put_u64(h, jnl_hdr::dat_dev, static_cast<uint64_t>(sb.st_dev));
    put_u64(h, jnl_hdr::dat_ino, static_cast<uint64_t>(sb.st_ino));
    cur.key_size = NO_KEY_FILE;
    if (cur.key_slot >= 0 && fd_fstat(cur.key_slot, &sb) == 0) {
        cur.key_size = static_cast<uint64_t>(sb.st_size);
        put_u64(h, jnl_hdr::key_dev, static_cast<uint64_t>(sb.st_dev));
        put_u64(h, jnl_hdr::key_ino, static_cast<uint64_t>(sb.st_ino));
    }
    put_u64(h, jnl_hdr::key_size, cur.key_size);
    // A tag other than the one the file's header holds now, when this
    // process maps it.
    const bool mapped = k->view != nullptr && k->view_dev == k->dev && k->view_ino == k->ino;
    cur.tag = next_tag(mapped ? get_u64(k->view, jnl_hdr::tag) : 0);
    put_u64(h, jnl_hdr::tag, cur.tag);
    // The header goes to the journal with the change's first entries, in
    // one write, before the first write of the pair (jnl_save).
    std::memcpy(cur.hdr, h, sizeof h);
    cur.hdr_pending = true;
    cur.started = true;
    cur.end = 0;
    return VS_OK;
}

// The bytes [off, off + n) of one file of the change through its mapping,
// when they lie below the length no rollback can cut (the mapping then
// shows what a read would); null otherwise.
const uint8_t* mapped_original(const change& cur, uint8_t file, int64_t off, int64_t n) {
    brf_file* f = cur.file;
    if (file == IN_DAT)
        return brf_mapped(f, off, static_cast<std::size_t>(n));  // maps the file when it is not yet
    const uint8_t* map = nullptr;
    uint64_t safe = 0, len = 0;
    if (f->keys != nullptr && f->keys->slot == cur.key_slot) {
        map = f->keys->map;
        safe = f->keys->safe_len;
        len = f->keys->map_len;
    }
    const auto end = static_cast<uint64_t>(off + n);
    return map != nullptr && off >= 0 && end <= safe && end <= len ? map + off : nullptr;
}

// Appends the original bytes of [off, off + n) of a file to a buffer of
// entries: from the file's mapping when they lie in its safe part, else
// read.
bool add_entry(const change& cur, std::vector<uint8_t>* out, int fd, uint8_t file, int64_t off, int64_t n) {
    const std::size_t at = out->size();
    out->resize(at + jnl_ent::size + static_cast<std::size_t>(n));
    uint8_t* e = out->data() + at;
    std::memset(e, 0, jnl_ent::size);
    put_u8(e, jnl_ent::file, file);
    put_u32(e, jnl_ent::offset, static_cast<uint32_t>(off));
    put_u32(e, jnl_ent::length, static_cast<uint32_t>(n));
    put_u64(e, jnl_ent::tag, cur.tag);
    if (const uint8_t* m = mapped_original(cur, file, off, n); m != nullptr) {
        std::memcpy(e + jnl_ent::size, m, static_cast<std::size_t>(n));
        return true;
    }
    return fd_pread_upto(fd, e + jnl_ent::size, static_cast<std::size_t>(n), static_cast<off_t>(off)) ==
           static_cast<std::size_t>(n);
}

// The ranges of [a, b) of NAME.dat not saved yet, marked saved.
void dat_pieces(change& cur, int64_t a, int64_t b, std::vector<std::pair<int64_t, int64_t>>* out) {
    auto& s = cur.dat_saved;
    auto it = s.upper_bound(a);
    if (it != s.begin() && std::prev(it)->second > a)
        --it;
    int64_t p = a;
    for (; it != s.end() && it->first < b; ++it) {
        if (it->first > p)
            out->push_back({p, it->first});
        p = std::max(p, it->second);
    }
    if (p < b)
        out->push_back({p, b});
    // Merge [a, b) into the saved set.
    int64_t lo = a, hi = b;
    auto m = s.upper_bound(a);
    if (m != s.begin() && std::prev(m)->second >= a)
        --m;
    while (m != s.end() && m->first <= hi) {
        lo = std::min(lo, m->first);
        hi = std::max(hi, m->second);
        m = s.erase(m);
    }
    s.emplace(lo, hi);
}

// Whether n bytes written at off from src lie within one page of the file
// and one page of memory.
bool within_one_page(int64_t off, std::size_t n, const void* src) {
    static const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
    const auto at = static_cast<uint64_t>(off);
    const auto mem = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(src));
    return n > 0 && at / page == (at + n - 1) / page && mem / page == (mem + n - 1) / page;
}

}  // namespace

int jnl_save(int slot, int64_t off, std::size_t n, const void* src) {
    change* c = n == 0 ? nullptr : change_by_slot(slot);
    if (c == nullptr) {
        jnl_write_point();
        return VS_OK;
    }
    change& cur = *c;
    if (cur.failed)
        return VS_SYSTEM;
    if (slot == cur.dat_slot && cur.last_write) {
        cur.last_write = false;
        if (!cur.started && src != nullptr && off >= 0 && within_one_page(off, n, src)) {
            jnl_write_point();  // the write of the pair itself
            return VS_OK;
        }
    }
    if (!cur.started) {
        if (int st = create_journal(cur); st != VS_OK) {
            cur.failed = true;
            return st;
        }
    }
    const int fd = fd_get(slot);
    if (fd < 0) {
        cur.failed = true;
        return VS_SEEK;
    }
    std::vector<uint8_t> buf;
    bool ok = true;
    if (slot == cur.dat_slot) {
        const int64_t top = std::min<int64_t>(off + static_cast<int64_t>(n), static_cast<int64_t>(cur.dat_size));
        if (off < top) {
            std::vector<std::pair<int64_t, int64_t>> pieces;
            dat_pieces(cur, off, top, &pieces);
            for (const auto& [a, b] : pieces)
                ok = ok && add_entry(cur, &buf, fd, IN_DAT, a, b - a);
        }
    } else if (cur.key_size != NO_KEY_FILE) {
        // Whole units: the header region, or the page a byte lies in.
        const int64_t size = static_cast<int64_t>(cur.key_size);
        const int64_t last = std::min<int64_t>(off + static_cast<int64_t>(n), size);
        for (int64_t p = off; p < last;) {
            const int64_t start = p < static_cast<int64_t>(BT_HDR_REGION)
                                      ? 0
                                      : static_cast<int64_t>(BT_HDR_REGION) +
                                            (p - static_cast<int64_t>(BT_HDR_REGION)) / static_cast<int64_t>(BT_PAGE) *
                                                static_cast<int64_t>(BT_PAGE);
            const int64_t stop = start == 0 ? static_cast<int64_t>(BT_HDR_REGION) : start + static_cast<int64_t>(BT_PAGE);
            if (cur.key_saved.insert(start).second)
                ok = ok && add_entry(cur, &buf, fd, IN_KEY, start, std::min(stop, size) - start);
            p = stop;
        }
    }
    if (!ok) {
        cur.failed = true;
        return VS_BAD_RECORD;
    }
    const bool with_hdr = cur.hdr_pending;
    if (cur.hdr_pending) {
        buf.insert(buf.begin(), cur.hdr, cur.hdr + sizeof cur.hdr);
        cur.hdr_pending = false;
    }
    if (!buf.empty()) {
        // The end mark after the entries; the next append starts on it.
        const std::size_t mark = buf.size();
        buf.resize(mark + jnl_ent::size);
        std::memset(buf.data() + mark, 0, jnl_ent::size);
        put_u8(buf.data() + mark, jnl_ent::file, END);
        put_u64(buf.data() + mark, jnl_ent::tag, cur.tag);
        const int fd = cur.file->jnl->fd;
        const auto at = static_cast<off_t>(with_hdr ? 0 : cur.end);
        if (jnl_kill_short && jnl_kill_countdown == 1) {
            // Test hook: what a kill inside this write leaves, the part up
            // to the first page boundary of the journal written.
            const std::size_t page = page_size();
            const std::size_t part = std::min(buf.size(), page - static_cast<std::size_t>(at) % page);
            if (part < buf.size()) {
                write_all_at(fd, buf.data(), part, at);
                ::kill(::getpid(), SIGKILL);
            }
        }
        jnl_write_point();
        if (!write_all_at(fd, buf.data(), buf.size(), at)) {
            cur.failed = true;
            return brf_sys_status(errno);
        }
        cur.end = static_cast<uint64_t>(at) + mark;
    }
    jnl_write_point();  // the write of the pair itself
    return VS_OK;
}

void jnl_wrote(int slot, int64_t end) {
    change* c = change_by_slot(slot);
    if (c == nullptr || end < 0)
        return;
    uint64_t& top = slot == c->dat_slot ? c->dat_top : c->key_top;
    top = std::max(top, static_cast<uint64_t>(end));
}

void jnl_last_write(brf_access* a) {
    if (change* c = change_of(a->file); c != nullptr && c->depth == 1)
        c->last_write = true;
}

int jnl_begin(brf_access* a, bool held_ok, bool* took) {
    brf_file* f = a->file;
    if (took != nullptr)
        *took = false;
    if (brf_is_raw(f)) {
        if (!take_hdr_lock(f))
            return VS_LOCKED;
        if (took != nullptr)
            *took = true;
        return VS_OK;
    }
    if (change* c = change_of(f); c != nullptr) {
        ++c->depth;
        return VS_OK;
    }
    change* c = change_of(nullptr);
    if (c == nullptr) {
        os_report("BRF", __LINE__, "too many changes at once on %s", f->base);
        return VS_LOCKED;
    }
    const bool take = !held_ok || !holds_hdr_lock(f);
    if (take && !take_hdr_lock(f))
        return VS_LOCKED;
    // The look under the lock also tells whether the name still leads to
    // the journal this process keeps (journal_fd).
    if (journal_hot(f)) {
        const uint16_t keep = a->status;
        const int st = roll_back(f, jnl_path(f));
        brf_read_hdr(a);
        a->status = keep;
        if (st != VS_OK) {
            if (take)
                give_hdr_lock(f);
            return st;
        }
        look(f);
    }
    if (took != nullptr)
        *took = take;
    *c = change{};
    c->file = f;
    c->depth = 1;
    c->took_lock = take;
    c->dat_slot = f->slot;
    c->key_slot = f->keys != nullptr ? f->keys->slot : -1;
    return VS_OK;
}

void jnl_end(brf_access* a) {
    brf_file* f = a->file;
    if (brf_is_raw(f)) {
        give_hdr_lock(f);
        return;
    }
    change* c = change_of(f);
    if (c == nullptr || --c->depth > 0)
        return;
    const bool failed = c->failed;
    const bool took = c->took_lock;
    const bool started = c->started;
    // The lengths the files have once the change is whole: the lengths it
    // began from, or the ends of its whole writes where they reach further
    // (nothing else writes the pair while the lock is held, and nothing in
    // a change shortens a file but a rollback).
    const uint64_t dat_len = std::max(c->dat_size, c->dat_top);
    const uint64_t key_len = c->key_size == NO_KEY_FILE ? NO_KEY_FILE : std::max(c->key_size, c->key_top);
    const bool keys_same = f->keys != nullptr && f->keys->slot == c->key_slot;
    *c = change{};
    if (started && failed) {
        // What the change wrote before its journal failed goes back.
        const uint16_t keep = a->status;
        roll_back(f, jnl_path(f), RB_OWN);
        brf_read_hdr(a);
        a->status = keep;
    } else if (started) {
        // The commit point: the header marked empty, one write of 8 bytes
        // within one page (whole or absent after a kill).  The journal stays
        // for the next change.
        jnl_write_point();
        if (write_all_at(f->jnl->fd, EMPTY, sizeof EMPTY, 0)) {
            // While the lock is still held no change is under way, and a
            // later one can only be rolled back to lengths from after this
            // point: these lengths are safe to read through the mappings
            // (so records and pages this change wrote need no read).
            f->safe_len = std::max(f->safe_len, dat_len);
            if (keys_same && key_len != NO_KEY_FILE)
                f->keys->safe_len = std::max(f->keys->safe_len, key_len);
        }
    }
    if (took)
        give_hdr_lock(f);
}

namespace {

// The rollback of a hot journal under the header lock (waited for).  At
// the open of the pair (at_open) a journal marked empty goes too: left by
// a process killed after its last change, or kept by one still at work
// (which makes a new one at its next change).  For that alone the lock is
// only tried: a journal marked empty holds nothing to wait for.  made: the
// open made NAME.dat (see jnl_check_file).
int check_locked(brf_file* f, bool at_open, bool wait = true, bool made = false) {
    const bool take = !holds_hdr_lock(f);
    if (take && !(wait ? take_hdr_lock(f) : lock_region_at(f->slot, 0, 0, 1, LK_REC_HDR) == 1))
        return wait ? VS_LOCKED : VS_OK;
    int st = VS_OK;
    if (const found what = look(f); what == found::live)
        st = roll_back(f, jnl_path(f), made ? unsigned{RB_PAIR_NEW} : 0u);
    else if (what == found::empty && at_open)
        st = roll_back(f, jnl_path(f), RB_REMOVE_EMPTY);
    if (take)
        give_hdr_lock(f);
    return st;
}

}  // namespace

int jnl_check_file(brf_file* f, bool made) {
    if (change_of(f) != nullptr || brf_is_raw(f))
        return VS_OK;
    const found what = look(f);
    if (what == found::none)
        return VS_OK;
    return check_locked(f, true, what == found::live, made);
}

int jnl_check(brf_access* a) {
    brf_file* f = a->file;
    if (change_of(f) != nullptr || brf_is_raw(f) || !journal_hot(f))
        return VS_OK;
    const uint16_t keep = a->status;
    const int st = check_locked(f, false);
    brf_read_hdr(a);
    a->status = keep;
    return st;
}

namespace {

// NAME.dat's header byte taken shared (waited for) or given back.  Like the
// key layer's shared lock (files/bt.cpp, share_hdr) it is taken directly and
// not registered: it lasts for one read, which opens nothing of its own.
bool share_dat_hdr(const brf_file* f, bool share) {
    const int fd = fd_get(f->slot);
    if (fd < 0)
        return false;
    struct flock fl {};
    fl.l_type = static_cast<short>(share ? F_RDLCK : F_UNLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    while (::fcntl(fd, share ? F_SETLKW : F_SETLK, &fl) != 0) {
        if (errno == EINTR)
            continue;
        if (share)
            os_report("BRF", __LINE__, "unable to lock header for %s - errno = %d\n", fd_name(f->slot), errno);
        return false;
    }
    return true;
}

// A reader that finds a journal under the shared lock finds a dead writer's
// (a live one holds the lock): it lets the lock go, rolls back under the
// exclusive lock and tries again.  Each round needs another writer killed in
// between; this many never come.
constexpr int READ_ROUNDS = 100;

}  // namespace

int jnl_read_begin(brf_access* a, bool* took) {
    brf_file* f = a->file;
    *took = false;
    // A read inside this process's own read already holds the lock.
    if (f->reading > 0 || a->preload != nullptr)
        return VS_OK;
    // Inside its own change, or while it holds the header byte otherwise,
    // the process reads what it holds exclusively: a shared request would
    // weaken that lock, and its release drop it.
    if (brf_is_raw(f) || change_of(f) != nullptr || holds_hdr_lock(f))
        return jnl_check(a);
    for (int round = 0; round < READ_ROUNDS; ++round) {
        if (!share_dat_hdr(f, true))
            return VS_LOCKED;
        if (!journal_hot(f)) {
            ++f->reading;
            if (f->keys != nullptr)
                f->keys->pair_read = true;
            *took = true;
            return VS_OK;
        }
        share_dat_hdr(f, false);
        if (int st = jnl_check(a); st != VS_OK)
            return st;
    }
    return VS_LOCKED;
}

void jnl_read_end(brf_access* a, bool took) {
    if (!took)
        return;
    brf_file* f = a->file;
    --f->reading;
    if (f->keys != nullptr)
        f->keys->pair_read = false;
    share_dat_hdr(f, false);
}

// The sizes of both files that no rollback can cut off any more: sizes at
// a moment when no change of the pair is under way.  Inside this process's
// own change they are the sizes the change started from (its journal holds
// them; before its first write the files still have them).  Otherwise the
// header lock of NAME.dat is tried once without waiting: a writer holds it
// from the start of its change to the end, so while this process holds it
// and no journal is hot, nothing is under way.  Refused, or with a hot
// journal (the next read rolls it back), nothing is learned.
bool jnl_learn_sizes(brf_file* f) {
    if (brf_is_raw(f))
        return false;
    uint64_t dat = 0, key = NO_KEY_FILE;
    auto sizes = [&]() {
        struct stat sb;
        if (fd_fstat(f->slot, &sb) != 0)
            return false;
        dat = static_cast<uint64_t>(sb.st_size);
        if (f->keys != nullptr) {
            if (fd_fstat(f->keys->slot, &sb) != 0)
                return false;
            key = static_cast<uint64_t>(sb.st_size);
        }
        return true;
    };
    bool ok;
    if (f->reading > 0) {
        // This process reads under the header lock taken shared, after its
        // look for a journal: no change is under way, and trying the lock
        // exclusively here would turn this process's shared lock into that.
        ok = sizes();
    } else if (change* c = change_of(f); c != nullptr) {
        if (c->started) {
            dat = c->dat_size;
            key = c->key_size;
            ok = true;
        } else {
            ok = sizes();
        }
    } else {
        if (holds_hdr_lock(f) || lock_region_at(f->slot, 0, 0, 1, LK_REC_HDR) != 1)
            return false;
        ok = !journal_hot(f) && sizes();
        give_hdr_lock(f);
    }
    if (!ok)
        return false;
    f->safe_len = std::max(f->safe_len, dat);
    if (f->keys != nullptr && key != NO_KEY_FILE)
        f->keys->safe_len = std::max(f->keys->safe_len, key);
    return true;
}

namespace {

// Removes the journal this process made or used for f, when the name
// still leads to it and it holds no change: under the header lock, so that
// no change of another process is using it now.
// The lock is tried for a short, bounded time and never waited for in the
// lock itself: a close does not wait on another process's long hold (then
// the journal stays for the next open).
void remove_kept(brf_file* f) {
    jnl_keep* k = f->jnl;
    if (k == nullptr || k->fd < 0 || change_of(f) != nullptr || brf_is_raw(f))
        return;
    const bool take = !holds_hdr_lock(f);
    if (take && !take_hdr_lock_briefly(f))
        return;
    struct stat sb;
    const std::string path = jnl_path(f);
    if (::lstat(path.c_str(), &sb) == 0 && static_cast<uint64_t>(sb.st_dev) == k->dev &&
        static_cast<uint64_t>(sb.st_ino) == k->ino && marked_empty(k->fd))
        ::unlink(path.c_str());
    if (take)
        give_hdr_lock(f);
}

}  // namespace

void jnl_close_file(brf_file* f) {
    jnl_keep* k = f->jnl;
    if (k == nullptr)
        return;
    remove_kept(f);
    leave_kept(k);
    if (k->fd >= 0)
        ::close(k->fd);
    drop_view(k);
    delete k;
    f->jnl = nullptr;
}

namespace {

// The bytes of a file, at most max of them; false when it cannot be read.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat sb;
    const bool ok = ::fstat(fd, &sb) == 0;
    if (ok) {
        out->resize(static_cast<std::size_t>(sb.st_size));
        out->resize(fd_pread_upto(fd, out->data(), out->size(), 0));
    }
    ::close(fd);
    return ok;
}

std::string identity_text(uint64_t dev, uint64_t ino) {
    return printed("device %llu inode %llu", static_cast<unsigned long long>(dev), static_cast<unsigned long long>(ino));
}

std::string now_text(const file_now& f) { return f.there ? "now " + identity_text(f.dev, f.ino) : "now missing"; }

}  // namespace

std::string jnl_describe(const char* base) {
    const std::string path = std::string(base) + ".jnl";
    struct stat sb;
    if (::lstat(path.c_str(), &sb) != 0)
        return {};
    if (!S_ISREG(sb.st_mode) || sb.st_nlink != 1)
        return path + ":  not a plain file with one name: no journal, removed by the next open\n";
    std::vector<uint8_t> j;
    if (!read_file_bytes(path, &j))
        return path + ":  cannot be read: " + std::strerror(errno) + "\n";
    if (!hot_bytes(j.data(), j.size()))
        return path + printed(":  %zu bytes, marked empty: no change to roll back\n", j.size());
    std::string out = path + printed(":  %zu bytes, a change left by a writer that did not end it\n", j.size());
    pair_now now;
    now.dat_name = std::string(base) + ".dat";
    now.key_name = std::string(base) + ".key";
    if (::stat(now.dat_name.c_str(), &sb) == 0)
        now.dat.of(sb);
    if (::stat(now.key_name.c_str(), &sb) == 0)
        now.key.of(sb);
    if (const int fd = ::open(now.dat_name.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        now.head_len = fd_pread_upto(fd, now.head, sizeof now.head, 0);
        ::close(fd);
    }
    const verdict v = examine(j, now);
    if (j.size() >= jnl_hdr::size) {
        const uint8_t* h = j.data();
        out += printed("  %s:  %llu bytes, ", now.dat_name.c_str(),
                       static_cast<unsigned long long>(get_u64(h, jnl_hdr::dat_size))) +
               identity_text(get_u64(h, jnl_hdr::dat_dev), get_u64(h, jnl_hdr::dat_ino)) + " (" + now_text(now.dat) +
               ")\n";
        if (get_u64(h, jnl_hdr::key_size) == NO_KEY_FILE)
            out += "  " + now.key_name + ":  none\n";
        else
            out += printed("  %s:  %llu bytes, ", now.key_name.c_str(),
                           static_cast<unsigned long long>(get_u64(h, jnl_hdr::key_size))) +
                   identity_text(get_u64(h, jnl_hdr::key_dev), get_u64(h, jnl_hdr::key_ino)) + " (" +
                   now_text(now.key) + ")\n";
        uint64_t dat_bytes = 0, key_bytes = 0;
        for (const entry& e : v.es)
            (e.file == IN_DAT ? dat_bytes : key_bytes) += e.len;
        out += printed("  %zu whole entries, %llu bytes of the record file and %llu of the key file, ", v.es.size(),
                       static_cast<unsigned long long>(dat_bytes), static_cast<unsigned long long>(key_bytes)) +
               (v.closed ? "ended by the end mark\n" : "without an end mark\n");
    }
    if (v.what == verdict::sound)
        out += "  the next open of the pair puts the saved bytes back and removes the journal\n";
    else
        out += "  refused: the journal " + v.fault + "\n";
    return out;
}
