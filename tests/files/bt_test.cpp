// The B-tree key file NAME.key: the byte layout of new files and of known
// trees, searches in every mode and with partial values, the segment types,
// insertion up to a split, deletion with successor replacement, underflow
// and root collapse, the free-page list and its ages, the age check of the
// page buffer against other processes, the header lock (exclusive for
// changes, shared for searches), the page checks of VORN_VERIFY_IO, and
// model-based random runs checked by an independent reader of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/brf.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"
#include "values/pd.h"

namespace {

using vt::desc;
using vt::Seg;

using bytes = std::vector<uint8_t>;

// The expected images, the walker and the size checks are all built on these two numbers: page k
// of a key file starts at FIRST + k * PAGE. A file with one empty key is therefore 1536 + 2048 =
// 3584 bytes long, and the second and third pages start at 3584 and 5632.
constexpr uint32_t PAGE = 2048;
constexpr uint32_t FIRST = 1536;

// ---------------------------------------------------------------------------
// Building descriptions, records and values.
// ---------------------------------------------------------------------------

// A key value of `len` bytes: n big-endian in the first 8 bytes (so that
// byte order is number order), then bytes that follow from n.
bytes keyval(uint64_t n, std::size_t len = 8) {
    // The high byte of n goes first because byte segments compare from the left; stored low byte
    // first, 256 (00 01) would sort below 1 (01 00). A length under 8 keeps only the high bytes,
    // so small numbers would all become the same zero value.
    bytes v(len);
    for (std::size_t i = 0; i < len && i < 8; ++i)
        v[i] = static_cast<uint8_t>(n >> (8 * (7 - i)));
    // The tail depends on n as well, so a long value that was cut or mixed with another one no
    // longer compares equal. For n = 1, byte 8 is (131 + 56) & 0xFF = 187.
    for (std::size_t i = 8; i < len; ++i)
        v[i] = static_cast<uint8_t>((n * 131 + i * 7) & 0xFF);
    return v;
}

// Gives the low n bytes of v with the lowest first, as the layer stores its own numbers: le(0x100,
// 2) is 00 01. n may be at most 8, since a larger one would shift by the full width of v.
bytes le(uint64_t v, std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// Makes a packed decimal of n bytes, which has room for 2n - 1 digits and a sign nibble: 7 digits
// in the default 4 bytes.
bytes packed(int32_t v, std::size_t n = 4) {
    bytes b(n);
    pd_cvp(b.data(), b.size(), v);
    return b;
}

// Reads the whole file afresh on each call, so the result shows what is on disk at that moment and
// not what a block or an access holds in memory.
bytes file_bytes(const std::string& path) {
    std::string s = vt::read_file(path);
    return bytes(s.begin(), s.end());
}

// Writes through its own descriptor, past the header and page copies that open blocks hold. The
// offset counts from the start of the file. The function returns void because the ASSERT macros
// leave by a plain return.
void poke(const std::string& path, uint32_t off, const bytes& b) {
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), off), static_cast<ssize_t>(b.size()));
    ::close(fd);
}

// Changes bytes of a page as another process would: its age goes up too, so
// that a copy held by an access is read again.
void poke_page(const std::string& path, uint32_t page, uint32_t at, const bytes& b) {
    // The offset `at` counts from the page start: 8 is the first child and, with 8-byte values, 12
    // + 16 * i is the record offset of entry i.
    poke(path, page + at, b);
    bytes f = file_bytes(path);
    // The age is taken from the image read after the change, and only its two bytes are written
    // back. le keeps the low 16 bits, so an age of 65535 would go on to 0.
    poke(path, page + bt_page::age, le(get_u16(f.data() + page, bt_page::age) + 1u, 2));
}

// xxd-style lines of the 16-byte rows where two images differ (at most 8).
std::string hexdiff(const bytes& want, const bytes& got) {
    // Equal images give an empty string. The comparisons below stream this text into the assertion
    // message, which is built only when the assertion fails.
    std::ostringstream out;
    if (want.size() != got.size())
        out << "size " << got.size() << ", expected " << want.size() << "\n";
    int rows = 0;
    // Rows run to the end of the longer image, and a byte that only one of them has counts as a
    // difference, so a file that is too long or too short still shows where it departs.
    const std::size_t n = std::max(want.size(), got.size());
    for (std::size_t row = 0; row < n && rows < 8; row += 16) {
        bool same = true;
        for (std::size_t i = row; i < row + 16 && i < n; ++i)
            if (i >= want.size() || i >= got.size() || want[i] != got[i])
                same = false;
        if (same)
            continue;
        ++rows;
        for (int which = 0; which < 2; ++which) {
            const bytes& b = which == 0 ? want : got;
            // The longest line fits: 5 characters for the name, up to 16 hex digits of offset, a
            // colon, and 40 characters for 16 bytes with a blank before each pair.
            char line[96];
            int at = std::snprintf(line, sizeof line, "%s %08zx:", which == 0 ? "want" : "got ", row);
            // Bytes beyond the end of the shorter image print as two blanks, which keeps the
            // columns of the want and got lines under each other.
            for (std::size_t i = row; i < row + 16; ++i)
                at += i < b.size() ? std::snprintf(line + at, sizeof line - at, "%s%02x", (i % 2) == 0 ? " " : "", b[i])
                                   : std::snprintf(line + at, sizeof line - at, "%s  ", (i % 2) == 0 ? " " : "");
            out << line << "\n";
        }
    }
    return out.str();
}

// The image of a page whose used part is the given entries and last child;
// behind it, filler 0x82.
struct Ent {
    // The child to the left of the entry, that is the page with the values below it; 0 in a leaf.
    // The child to the right of the last entry is not part of any Ent and is passed to page_image
    // separately.
    uint32_t child;
    uint32_t rec;
    bytes val;
};
// Entries are laid out as child, record offset and value, one after the other, with the last child
// directly behind them. The caller must keep 8 + n * (8 + value length) + 4 within 2048; 127
// entries of 8-byte values use 2044 and just fit.
bytes page_image(uint32_t parent, uint16_t age, const std::vector<Ent>& ents, uint32_t last_child) {
    bytes p(PAGE, 0x82);
    put_u32(p.data(), bt_page::parent, parent);
    put_u16(p.data(), bt_page::count, static_cast<uint16_t>(ents.size()));
    put_u16(p.data(), bt_page::age, age);
    std::size_t at = bt_page::entries;
    for (const Ent& e : ents) {
        put_u32(p.data(), at, e.child);
        put_u32(p.data(), at + 4, e.rec);
        std::memcpy(p.data() + at + 8, e.val.data(), e.val.size());
        at += 8 + e.val.size();
    }
    // This child follows the last entry without a gap, so its place moves with the count. With no
    // entries it lies at offset 8, where the first entry's child would be.
    put_u32(p.data(), at, last_child);
    return p;
}

// The image of a header region.
struct KeyImg {
    uint32_t root;
    std::vector<Seg> segs;
};
// Builds the 1536 bytes in front of the first page. The age is the number of header writes
// expected so far, since each write raises it by one. What is not set here stays zero, which
// check_key_file also demands of the region behind the header.
bytes header_image(uint16_t age, uint32_t free_page, uint32_t end, const std::vector<KeyImg>& keys, uint32_t session = 0) {
    bytes h(FIRST, 0);
    put_u16(h.data(), bt_hdr::version, 1);
    put_u16(h.data(), bt_hdr::age, age);
    put_u32(h.data(), bt_hdr::free_page, free_page);
    put_u32(h.data(), bt_hdr::end, end);
    put_u16(h.data(), bt_hdr::page_size, PAGE);
    put_u8(h.data(), bt_hdr::key_count, static_cast<uint8_t>(keys.size()));
    for (std::size_t k = 0; k < keys.size(); ++k) {
        uint8_t* kd = h.data() + bt_hdr::keys + k * bt_hdr::key_size;
        put_u32(kd, bt_keyd::root, keys[k].root);
        auto d = desc(keys[k].segs);
        std::memcpy(kd + bt_keyd::desc, d.data(), d.size());
        // Set after the description is copied, so that a number byte within the copied part cannot
        // replace the key's position in the list.
        put_u8(kd, bt_keyd::key_no, static_cast<uint8_t>(k));
    }
    put_u32(h.data(), bt_hdr::session, session);
    return h;
}

// A range that runs past the end gives an empty vector, so a comparison with an expected value
// fails cleanly instead of reading outside the image.
bytes slice(const bytes& b, std::size_t off, std::size_t n) {
    if (off + n > b.size())
        return {};
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// ---------------------------------------------------------------------------
// An independent reader of key files: walks every tree and the free list
// from the raw bytes and reports the first fault it finds.
// ---------------------------------------------------------------------------

using Cmp = std::function<int(const uint8_t*, const uint8_t*, std::size_t)>;

// The result is reduced to -1, 0 or 1, so that a caller can turn the order round by negating it;
// memcmp promises only a sign, and the smallest int has no negative.
int cmp_bytes(const uint8_t* x, const uint8_t* y, std::size_t n) {
    int c = std::memcmp(x, y, n);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

struct Entry {
    bytes val;
    uint32_t rec;
};

// What check_key_file found. When error is set, the other members hold only what was collected
// before the fault, so callers assert on error before they look at the rest.
struct Checked {
    std::string error;                    // empty: sound
    std::vector<std::vector<Entry>> keys;  // entries of each key in tree order
    std::set<uint32_t> free_pages;
    std::map<uint32_t, uint32_t> parent_of;  // every tree page and its parent
    int depth0 = 0;                          // levels of key 0's tree
};

// Walks one tree in key order and collects its entries. One Walker serves one key, while `seen`
// and `out` are shared by the walks of all keys of the file. It is filled by position in
// check_key_file, so the order of the members must stay in step with that line.
struct Walker {
    const bytes& f;
    // E is the distance from one entry to the next: value length plus 4 bytes of child and 4 of
    // record offset.
    std::size_t E = 0, klen = 0;
    // The number of entry slots that fit in a page. A page at rest holds at most cap - 1 entries;
    // reaching cap is what makes an insert move entries away or split.
    int cap = 0;
    Cmp cmp;
    std::set<uint32_t>* seen;
    Checked* out;
    std::vector<Entry>* entries;
    // Depth of the first leaf reached, or -1 before that. Every later leaf must lie at the same
    // depth, which is how the walk proves the tree balanced.
    int leaf_depth = -1;
    std::string err;

    // The test against FIRST comes first, because the unsigned subtraction behind it would wrap
    // for an offset inside the header region.
    bool page_ok(uint32_t off) const {
        return off >= FIRST && (off - FIRST) % PAGE == 0 && off + PAGE <= f.size();
    }

    // Keeps the first fault only. Later ones are often consequences of it, and walk stops on a set
    // err anyway.
    void fail(const std::string& e) {
        if (err.empty())
            err = e;
    }

    // Checks the page at off and all below it. lo and hi are the separators on either side of the
    // subtree, and each value must lie strictly between them; nullopt means no bound, as at the
    // root and along the outer edges.
    void walk(uint32_t off, uint32_t parent, int depth, const std::optional<bytes>& lo, const std::optional<bytes>& hi) {
        if (!err.empty())
            return;
        std::ostringstream where;
        where << "page " << off;
        if (!page_ok(off))
            return fail(where.str() + ": not a page offset");
        // Catches a page with two parents, one used by two keys, and a loop of downlinks, which
        // would otherwise make the recursion endless.
        if (!seen->insert(off).second)
            return fail(where.str() + ": reached twice");
        out->parent_of[off] = parent;
        const uint8_t* p = f.data() + off;
        if (get_u32(p, 0) != parent)
            return fail(where.str() + ": parent " + std::to_string(get_u32(p, 0)) + ", expected " + std::to_string(parent));
        const int n = get_u16(p, 4);
        // The bound also keeps the reads below inside the page: with 8-byte values cap is 127, and
        // at 126 entries the last child lies at 8 + 126 * 16 = 2024.
        if (n > cap - 1)
            return fail(where.str() + ": " + std::to_string(n) + " entries, capacity " + std::to_string(cap));
        // Only the root may be empty, as it is in a new key or after the last delete.
        if (parent != 0 && n < 1)
            return fail(where.str() + ": empty page below the root");
        // The first child decides what the page is, and the loop then holds the other children to
        // it. A page with n entries has n + 1 children, hence i <= n.
        const bool leaf = get_u32(p, 8) == 0;
        for (int i = 0; i <= n; ++i)
            if ((get_u32(p, 8 + i * E) == 0) != leaf)
                return fail(where.str() + ": leaf and interior children mixed");
        if (leaf) {
            if (leaf_depth < 0)
                leaf_depth = depth;
            else if (leaf_depth != depth)
                return fail(where.str() + ": leaves at depths " + std::to_string(leaf_depth) + " and " +
                            std::to_string(depth));
        }
        std::optional<bytes> low = lo;
        // An in-order visit: child i lies between entries i - 1 and i, so it is walked with these
        // two as its bounds before entry i is appended.
        for (int i = 0; i <= n; ++i) {
            std::optional<bytes> high = hi;
            // The value starts 8 bytes into its entry and the first entry at 8, hence 16 + i * E;
            // the record offset is at 12 + i * E.
            if (i < n)
                high = bytes(p + 16 + i * E, p + 16 + i * E + klen);
            if (!leaf)
                walk(get_u32(p, 8 + i * E), off, depth + 1, low, high);
            if (!err.empty())
                return;
            if (i < n) {
                const bytes& v = *high;
                // An equal value is a fault too, because a key holds each value only once.
                if ((low && cmp(low->data(), v.data(), klen) >= 0) || (hi && cmp(v.data(), hi->data(), klen) >= 0))
                    return fail(where.str() + ": entry " + std::to_string(i) + " out of key order");
                // The entry before may come from another page, such as the last one of the child
                // just walked. The check therefore uses the collected list and covers the order
                // across page borders.
                if (!entries->empty() && cmp(entries->back().val.data(), v.data(), klen) >= 0)
                    return fail(where.str() + ": entry " + std::to_string(i) + " not above the entry before it");
                entries->push_back({v, get_u32(p, 12 + i * E)});
                low = v;
            }
        }
    }
};

// Reads the file once and checks the header, then each tree, then the free list, and at last that
// no page was missed. cmps gives the order of each key by number; a missing or empty one means
// plain byte order. No process may be changing the file meanwhile, as no lock is taken.
Checked check_key_file(const std::string& path, std::vector<Cmp> cmps = {}) {
    Checked c;
    const bytes f = file_bytes(path);
    auto fail = [&](const std::string& e) {
        if (c.error.empty())
            c.error = e;
        return c;
    };
    if (f.size() < FIRST)
        return fail("file shorter than the header region");
    const uint8_t* h = f.data();
    if (get_u16(h, bt_hdr::version) != 1)
        return fail("version not 1");
    if (get_u16(h, bt_hdr::page_size) != PAGE)
        return fail("page size not 2048");
    const uint32_t end = get_u32(h, bt_hdr::end);
    // The header's end and the real size must agree exactly, so a page that was taken but not
    // written, or written but not recorded, shows up here.
    if (end != f.size())
        return fail("end " + std::to_string(end) + " but file size " + std::to_string(f.size()));
    if ((end - FIRST) % PAGE != 0)
        return fail("end not on a page boundary");
    for (std::size_t i = BT_HDR_LEN; i < FIRST; ++i)
        if (h[i] != 0)
            return fail("header region not zero behind the header");
    if (h[bt_hdr::txn] != 0)
        return fail("transaction marker set");
    const int nkeys = h[bt_hdr::key_count];
    if (nkeys > 16)
        return fail("more than 16 keys");
    // Declared outside the loop over the keys, so that a page shared by two trees is reported when
    // the second tree reaches it.
    std::set<uint32_t> seen;
    for (int k = 0; k < nkeys; ++k) {
        const uint8_t* kd = h + bt_hdr::keys + k * bt_hdr::key_size;
        if (kd[bt_keyd::key_no] != k)
            return fail("key " + std::to_string(k) + ": wrong key number");
        Walker w{f, 0, 0, 0, nullptr, &seen, &c, nullptr, -1, {}};
        w.klen = get_u16(kd, bt_keyd::key_len);
        w.E = w.klen + 8;
        // 12 bytes are not available to entries: 8 of page header and 4 for the last child. Values
        // of 8 bytes give 2036 / 16 = 127, values of 256 bytes give 2036 / 264 = 7.
        w.cap = static_cast<int>((PAGE - 12) / w.E);
        w.cmp = k < static_cast<int>(cmps.size()) && cmps[k] ? cmps[k] : Cmp(cmp_bytes);
        std::vector<Entry> ents;
        w.entries = &ents;
        // The root has no parent and stores 0 in its place, so 0 is passed as the expected parent.
        w.walk(get_u32(kd, bt_keyd::root), 0, 0, std::nullopt, std::nullopt);
        if (!w.err.empty())
            return fail("key " + std::to_string(k) + ": " + w.err);
        c.keys.push_back(std::move(ents));
        if (k == 0)
            c.depth0 = w.leaf_depth + 1;
    }
    // A free page keeps the offset of the next one in its first 4 bytes, where a tree page has its
    // parent; 0 ends the list.
    for (uint32_t off = get_u32(h, bt_hdr::free_page); off != 0; off = get_u32(f.data() + off, 0)) {
        if (off < FIRST || (off - FIRST) % PAGE != 0 || off + PAGE > f.size())
            return fail("free list: " + std::to_string(off) + " is not a page offset");
        // Each visited page enters `seen`, so this also ends the loop on a list that runs in a
        // circle.
        if (seen.count(off) != 0)
            return fail("free list: page " + std::to_string(off) + " is in a tree or listed twice");
        if (get_u16(f.data() + off, 4) != 0)
            return fail("free list: page " + std::to_string(off) + " has entries");
        seen.insert(off);
        c.free_pages.insert(off);
    }
    // Together with the checks before, this makes trees and free list an exact partition of the
    // file: a page lost by a merge or a split is found here.
    for (uint32_t off = FIRST; off < end; off += PAGE)
        if (seen.count(off) == 0)
            return fail("page " + std::to_string(off) + " is neither in a tree nor free");
    return c;
}

// ---------------------------------------------------------------------------
// An open key file with one access.
// ---------------------------------------------------------------------------

struct KeyFile {
    // Owns one block and one access on it, and closes both at the end. If the open fails, f and a
    // stay null and open_status tells why. Two KeyFile objects on one path give two separate
    // blocks, which the tests use to play another user of the file within one process.
    std::string path;
    bt_file* f = nullptr;
    baccess* a = nullptr;
    int open_status = -1;

    explicit KeyFile(const std::string& p, int mode = BRF_CREATE) : path(p) {
        f = bt_open(&open_status, p.c_str(), mode);
        if (f != nullptr) {
            int st;
            a = baccess_new(&st, f, 0);
        }
    }
    // The access must go first: bclose does nothing while an access is still counted on the block,
    // so the other order would leave the file open.
    ~KeyFile() {
        if (a != nullptr)
            bt_free_access(a);
        if (f != nullptr)
            bclose(f);
    }
    // A copy would free the same access and block a second time.
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;

    // Finds or adds a key and makes it the current one of the access. bt_add_key leaves the key's
    // number in the first byte of the description, from where it is handed out. With create 0 a
    // key that does not exist gives VS_NO_KEY.
    int add(const std::vector<Seg>& segs, int create = 1, int* number = nullptr) {
        auto d = desc(segs);
        int st = bt_add_key(a, d.data(), create);
        if (number != nullptr)
            *number = d[0];
        return st;
    }
    int insert(const bytes& rec, uint32_t off) { return bt_insert(a, rec.data(), static_cast<int32_t>(off)); }
    int remove(const bytes& rec, uint32_t off) { return bt_delete(a, rec.data(), static_cast<int32_t>(off)); }
    // key_order 1 says that v holds the segments one behind the other, as the tree stores them; 0
    // would say that v is a record with the segments at their offsets. The size of v goes along,
    // so a short v makes a search with a partial value.
    int find(int mode, const bytes& v, int key_order = 1) {
        return bt_find(a, mode, v.data(), static_cast<uint16_t>(v.size()), key_order);
    }
    bytes value(std::size_t n = 8) const { return bytes(a->value, a->value + n); }
    uint32_t rec() const { return static_cast<uint32_t>(a->rec_off); }

    // Every entry in key order through first and next.
    std::vector<Entry> scan(std::size_t klen = 8) {
        // Stops at the first status that is not VS_OK, so an error ends the list just as VS_END
        // does. Callers must therefore compare the number of entries with what they expect.
        std::vector<Entry> out;
        for (int st = bt_first(a); st == VS_OK; st = bt_next(a))
            out.push_back({value(klen), rec()});
        return out;
    }
};

// Gives each number its own record offset, so that an entry paired with the wrong record is
// noticed: rec_for(5) is 612, rec_for(6) is 632.
uint32_t rec_for(uint64_t n) { return 512 + static_cast<uint32_t>(n) * 20; }

class BtTest : public ::testing::Test {
protected:
    // bt_init takes the settings from the environment. The call in TearDown runs when the
    // ScopedEnv objects of the test body are gone, and so brings back the normal settings for the
    // next test.
    void SetUp() override { bt_init(); }
    void TearDown() override { bt_init(); }
    vt::TempDir dir;
    std::string key_path(const std::string& name = "t") const { return dir.file(name + ".key"); }
};

// A forked process running body; its exit code is the answer (0 success).
template <typename F>
pid_t spawn(F body) {
    // Buffered output would be copied into the child by fork and could then appear twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    // The child leaves through _exit on both paths, with or without an exception. It never returns
    // into the test, so it does not go on with the parent's assertions or run the fixture's
    // TearDown.
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        ::_exit(rc);
    }
    return pid;
}

// Waits for one child, again if a signal interrupts the wait. A child killed by a signal gives 128
// plus the signal number, so signal 11 gives 139 and cannot be mixed up with the small codes the
// bodies return; -1 means the wait itself failed.
int wait_for(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Fills a key file with n 8-byte keys 0, 2, 4, ... (n entries).
void fill_even(KeyFile& kf, int n) {
    // The odd numbers stay free for later inserts between two entries. Values come in ascending
    // order, so 127 of them give a known tree: 0 to 124 in the left leaf, 126 in the root, 128 to
    // 252 in the right leaf. A failed ASSERT ends only this helper, not the calling test.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(kf.insert(keyval(2 * i), rec_for(2 * i)), VS_OK) << "insert " << i;
}

// ---------------------------------------------------------------------------
// Layout.
// ---------------------------------------------------------------------------

TEST_F(BtTest, NewKeyFileWithOneKeyIsHeaderAndOneEmptyRoot) {
    KeyFile kf(key_path());
    ASSERT_NE(kf.f, nullptr);
    EXPECT_EQ(kf.open_status, VS_CREATED);
    // 0xFFFF in the block means that no valid header has been read yet.
    EXPECT_EQ(kf.f->hdr_version, 0xFFFF);
    EXPECT_EQ(vt::read_file(kf.path).size(), 0u);  // nothing written before a key exists
    int number = -1;
    ASSERT_EQ(kf.add({{1, 8, 0}}, 1, &number), VS_KEY_ADDED);
    EXPECT_EQ(number, 0);

    // Header age 2 stands for two header writes while the key was made. The end is one page behind
    // FIRST, and no page is free.
    bytes want = header_image(2, 0, FIRST + PAGE, {{FIRST, {{1, 8, 0}}}});
    bytes root(PAGE, 0x82);
    put_u32(root.data(), 0, 0);
    put_u16(root.data(), 4, 0);
    put_u16(root.data(), 6, 3);  // written fresh (age 2), then as the empty root
    put_u32(root.data(), 8, 0);
    want.insert(want.end(), root.begin(), root.end());
    bytes got = file_bytes(kf.path);
    EXPECT_EQ(got, want) << hexdiff(want, got);
    EXPECT_EQ(got.size(), 1536u + 2048u);
    EXPECT_EQ(get_u16(got.data(), bt_hdr::version), 1);
    EXPECT_EQ(get_u16(got.data(), bt_hdr::page_size), 2048);
    EXPECT_EQ(get_u32(got.data(), bt_hdr::end), 3584u);
    EXPECT_EQ(get_u32(got.data(), bt_hdr::keys + bt_keyd::root), 1536u);
    EXPECT_EQ(check_key_file(kf.path).error, "");
}

// Opens the file a second time without the create flag, after the first block was closed, and
// finds the header already read into the new block.
TEST_F(BtTest, ReopenedFileHasValidHeader) {
    {
        KeyFile kf(key_path());
        ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    }
    KeyFile again(key_path(), 0);
    ASSERT_NE(again.f, nullptr);
    EXPECT_EQ(again.open_status, VS_OK);
    EXPECT_EQ(again.f->hdr_version, 1);
    EXPECT_EQ(get_u8(again.f->hdr, bt_hdr::key_count), 1);
}

// VS_CREATED alone does not say whether there is a block: it comes with null when nothing could be
// opened and with a block when the file exists but has no valid header. The returned pointer has
// to be tested.
TEST_F(BtTest, OpenStatuses) {
    int st = -1;
    EXPECT_EQ(bt_open(&st, key_path("missing").c_str(), 0), nullptr);
    EXPECT_EQ(st, VS_CREATED);  // missing, and no create asked
    EXPECT_FALSE(vt::file_exists(key_path("missing")));
    EXPECT_EQ(bt_open(&st, key_path("missing").c_str(), BRF_CREATE | 0x01), nullptr);
    EXPECT_EQ(st, VS_CREATED);
    EXPECT_FALSE(vt::file_exists(key_path("missing")));

    // 2000 bytes are more than a header region, so it is the content and not the size that makes
    // this header invalid. The block then starts from an empty header in memory, with its end at
    // FIRST.
    vt::write_file(key_path("junk"), std::string(2000, 'x'));  // no valid header
    bt_file* f = bt_open(&st, key_path("junk").c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(st, VS_CREATED);
    EXPECT_EQ(f->hdr_version, 0xFFFF);
    EXPECT_EQ(get_u32(f->hdr, bt_hdr::end), FIRST);
    bclose(f);

    EXPECT_EQ(bt_open(&st, dir.file("no/such/dir.key").c_str(), BRF_CREATE), nullptr);
    EXPECT_EQ(st, VS_CREATED);
}

TEST_F(BtTest, AccessHandlesAreCountedAndInvalidatedOnFree) {
    KeyFile kf(key_path());
    ASSERT_NE(kf.a, nullptr);
    // The count is of accesses, not of opens: KeyFile made one, and the second comes from
    // baccess_new below.
    EXPECT_EQ(kf.f->use_count, 1u);
    EXPECT_NE(kf.a->mode & 0x8000, 0);
    int st;
    baccess* b = baccess_new(&st, kf.f, 3);
    ASSERT_NE(b, nullptr);
    // Bit 15 marks a living handle and is added to the requested mode: 3 becomes 0x8003.
    EXPECT_EQ(b->mode, 0x8003);
    EXPECT_EQ(kf.f->use_count, 2u);
    // If this call did close the block, the lines below and the destructor of kf would work on a
    // freed one.
    bclose(kf.f);  // still in use: nothing happens
    EXPECT_EQ(bt_free_access(b), 0);
    EXPECT_EQ(kf.f->use_count, 1u);

    // Built by hand with a proper file but without the valid bit, which shows that the calls judge
    // a handle by its mode and not by its file pointer.
    baccess stale{};
    stale.file = kf.f;
    stale.mode = 3;  // bit 15 clear: not a valid handle
    EXPECT_EQ(bt_free_access(&stale), -1);
    EXPECT_EQ(bt_insert(&stale, keyval(1).data(), 1), VS_BAD_ACCESS);
    EXPECT_EQ(bt_free_access(nullptr), -1);
}

// The values go in out of order and must lie sorted in the page. None of the inserts takes a page
// or moves the root, so the header keeps age 2, while the leaf's age rises by one per insert from
// 3 to 8.
TEST_F(BtTest, KnownInsertsGiveKnownLeaf) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    for (uint64_t n : {5, 1, 4, 2, 3})
        ASSERT_EQ(kf.insert(keyval(n), rec_for(n)), VS_OK);
    std::vector<Ent> ents;
    for (uint64_t n = 1; n <= 5; ++n)
        ents.push_back({0, rec_for(n), keyval(n)});
    bytes want = header_image(2, 0, FIRST + PAGE, {{FIRST, {{1, 8, 0}}}});
    bytes page = page_image(0, 3 + 5, ents, 0);
    want.insert(want.end(), page.begin(), page.end());
    bytes got = file_bytes(kf.path);
    EXPECT_EQ(got, want) << hexdiff(want, got);
}

// With 8-byte values a page has 127 slots and rests with at most 126 entries. The 127th insert
// fills it: entries 0 to 62 stay, entry 63 (value 126) moves up to a new root, and entries 64 to
// 126 go to a new right leaf.
TEST_F(BtTest, TheInsertThatFillsTheRootSplitsItIntoTwoLeavesOf63) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    for (int i = 0; i < 126; ++i)
        ASSERT_EQ(kf.insert(keyval(2 * i), rec_for(2 * i)), VS_OK);
    bytes before = file_bytes(kf.path);
    EXPECT_EQ(before.size(), FIRST + PAGE);  // 126 entries still fit
    EXPECT_EQ(get_u16(before.data() + FIRST, 4), 126);
    ASSERT_EQ(kf.insert(keyval(252), rec_for(252)), VS_OK);  // the 127th

    // Pages: the old root leaf at 1536, the new root at 3584, the new right
    // leaf at 5632.  The header was written when each page was taken and
    // when the root changed.
    const uint32_t X = FIRST, NR = FIRST + PAGE, R = FIRST + 2 * PAGE;
    // Age 5 is the 2 of the new key, plus one for each of the two pages taken, plus one for the
    // new root.
    bytes want = header_image(5, 0, FIRST + 3 * PAGE, {{NR, {{1, 8, 0}}}});
    std::vector<Ent> all, right;
    for (int i = 0; i < 127; ++i)
        all.push_back({0, rec_for(2 * i), keyval(2 * i)});
    for (int i = 64; i < 127; ++i)
        right.push_back({0, rec_for(2 * i), keyval(2 * i)});
    // The left leaf keeps its first 63 entries; the bytes behind them are
    // what the full page held.
    bytes left = page_image(NR, 131, all, 0);
    put_u16(left.data(), 4, 63);
    bytes root = page_image(0, 3, {{X, rec_for(126), keyval(126)}}, R);
    bytes rpage = page_image(NR, 3, right, 0);
    // The order follows the page offsets: old leaf at 1536, root at 3584, right leaf at 5632. The
    // new root lies between the two leaves because it was taken before the right leaf.
    for (const bytes* p : {&left, &root, &rpage})
        want.insert(want.end(), p->begin(), p->end());
    bytes got = file_bytes(kf.path);
    EXPECT_EQ(got, want) << hexdiff(want, got);

    // The independent reader and a scan through the layer must agree on the same 127 entries, so
    // that an error the image comparison and the layer had in common would still show.
    Checked c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.depth0, 2);
    ASSERT_EQ(c.keys[0].size(), 127u);
    auto scanned = kf.scan();
    ASSERT_EQ(scanned.size(), 127u);
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ(scanned[i].val, keyval(2 * i)) << i;
}

TEST_F(BtTest, AFullLeafIsRelievedIntoItsSiblingBeforeSplitting) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    for (int i = 0; i < 127; ++i)
        ASSERT_EQ(kf.insert(keyval(4 * i), rec_for(4 * i)), VS_OK);
    // Leaves 0..248 and 256..504 under the separator 252.  64 more values
    // below 252 fill the left leaf: its right sibling takes half its room.
    const std::size_t size = file_bytes(kf.path).size();
    int added = 0;
    // Multiples of 4 are in the tree already, so three of each four numbers are new. 64 of them
    // reach up to 85, well below the separator 252, and all go into the left leaf: 63 + 64 = 127
    // fills it.
    for (uint64_t v = 1; added < 64; ++v)
        if (v % 4 != 0) {
            ASSERT_EQ(kf.insert(keyval(v), rec_for(v)), VS_OK);
            ++added;
        }
    bytes f = file_bytes(kf.path);
    EXPECT_EQ(f.size(), size);  // no page was added
    const uint32_t X = FIRST, NR = FIRST + PAGE, R = FIRST + 2 * PAGE;
    // The right leaf has room for 126 - 63 = 63 more entries, and half of that, rounded down, is
    // 31. So 31 entries leave the left side and 31 arrive on the right, while the root keeps its
    // single separator.
    EXPECT_EQ(get_u16(f.data() + X, 4), 127 - 31);
    EXPECT_EQ(get_u16(f.data() + R, 4), 63 + 31);
    EXPECT_EQ(get_u16(f.data() + NR, 4), 1);
    Checked c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.keys[0].size(), 127u + 64u);
    // The separator is the left leaf's entry that now follows its last.
    EXPECT_EQ(slice(f, NR + 16, 8), c.keys[0][96].val);
}

// The value alone decides about a duplicate; the record offset plays no part in the order of the
// tree.
TEST_F(BtTest, SameValueTwiceIsADuplicateEvenWithAnotherRecord) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    ASSERT_EQ(kf.insert(keyval(7), 100), VS_OK);
    EXPECT_EQ(kf.insert(keyval(7), 100), VS_DUPLICATE);
    EXPECT_EQ(kf.insert(keyval(7), 200), VS_DUPLICATE);
    EXPECT_EQ(kf.a->status, VS_DUPLICATE);
    // Also in an interior page.
    fill_even(kf, 200);
    Checked c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    ASSERT_GE(c.depth0, 2);
    // The root's first entry value lies 16 bytes into the page. It is stored only there and in no
    // leaf, so the search for the insert position must notice equality on the way down.
    const bytes root_sep = slice(file_bytes(kf.path), get_u32(file_bytes(kf.path).data(), bt_hdr::keys) + 16, 8);
    EXPECT_EQ(kf.insert(root_sep, 999), VS_DUPLICATE);
}

TEST_F(BtTest, DeletingAnInteriorEntryPutsTheSmallestOfItsRightSubtreeThere) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    // Gives the tree of two leaves under the separator 126, whose delete cannot simply take the
    // entry out, since the root's two children need a value between them.
    fill_even(kf, 127);
    const uint32_t NR = FIRST + PAGE, R = FIRST + 2 * PAGE;
    // A delete names value and record offset, and both must match. This one has the right value
    // with a foreign offset and must change nothing.
    EXPECT_EQ(kf.remove(keyval(126), rec_for(999)), VS_NOT_FOUND);  // another record offset
    ASSERT_EQ(kf.remove(keyval(126), rec_for(126)), VS_OK);
    bytes f = file_bytes(kf.path);
    EXPECT_EQ(get_u16(f.data() + NR, 4), 1);
    EXPECT_EQ(slice(f, NR + 16, 8), keyval(128));       // the first entry of the right leaf
    EXPECT_EQ(get_u32(f.data(), NR + 12), rec_for(128));  // with its record offset
    EXPECT_EQ(get_u16(f.data() + R, 4), 62);
    EXPECT_EQ(slice(f, R + 16, 8), keyval(130));
    Checked c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.keys[0].size(), 126u);
    EXPECT_EQ(kf.find(2, keyval(126)), VS_NOT_FOUND);
    EXPECT_EQ(kf.find(2, keyval(128)), VS_OK);
    // The moved entry is now found in the root itself, which shows that it was taken out of the
    // leaf and not copied.
    EXPECT_EQ(kf.a->page, static_cast<int32_t>(NR));
}

TEST_F(BtTest, DeletingDownToNothingCollapsesTheRootAndFreesPages) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 127);
    int i = 126;
    for (; i >= 0; --i) {
        ASSERT_EQ(kf.remove(keyval(2 * i), rec_for(2 * i)), VS_OK) << i;
        // The whole file is checked after each delete, so a merge or a collapse that goes wrong is
        // reported at the value that caused it. The loop ends when the tree is down to one level.
        Checked c = check_key_file(kf.path);
        ASSERT_EQ(c.error, "") << "after deleting " << 2 * i;
        if (c.depth0 == 1)
            break;
    }
    ASSERT_GT(i, 0) << "the root never collapsed";
    Checked c = check_key_file(kf.path);
    EXPECT_EQ(c.free_pages.size(), 2u);  // the old root and the merged leaf
    const bytes f = file_bytes(kf.path);
    // The entries end up in the left leaf at FIRST, and the header must name that page as root
    // again.
    EXPECT_EQ(get_u32(f.data(), bt_hdr::keys + bt_keyd::root), static_cast<uint32_t>(FIRST));
    // Value 2 * i was already deleted when the loop above ended, so i steps down before the first
    // delete here.
    for (--i; i >= 0; --i)
        ASSERT_EQ(kf.remove(keyval(2 * i), rec_for(2 * i)), VS_OK) << i;
    c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    EXPECT_TRUE(c.keys[0].empty());
    EXPECT_EQ(bt_first(kf.a), VS_END);
    EXPECT_EQ(bt_last(kf.a), VS_END);
    // An empty tree answers VS_NOT_FOUND to a search, while first and last answer VS_END. Callers
    // that test for one status only have to know the difference.
    EXPECT_EQ(kf.find(6, keyval(0)), VS_NOT_FOUND);
    // Growing again takes the free pages before the file grows.
    const std::size_t size = f.size();
    // The 127th insert splits again and needs a new root and a right leaf, exactly the two pages
    // on the free list, so the file size must not move.
    fill_even(kf, 127);
    EXPECT_EQ(file_bytes(kf.path).size(), size);
    c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    EXPECT_TRUE(c.free_pages.empty());
}

// An access tells by the age whether its copy of a page is still good. If a page came back from
// the free list with an age it had before, an old copy could pass for the new page. The test reads
// the ages on disk in three states and wants each page to have moved up every time.
TEST_F(BtTest, AReusedFreePageIsOlderThanItsLastCopy) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 127);
    const uint32_t R = FIRST + 2 * PAGE;
    // A page not noted before starts from 0 here, which its real age must already exceed. The
    // comparison is strict, so each page must also have been written at least once between two
    // calls of note.
    std::map<uint32_t, uint16_t> last_age;  // the highest age seen at each page
    auto note = [&]() {
        bytes f = file_bytes(kf.path);
        for (uint32_t off = FIRST; off + PAGE <= f.size(); off += PAGE) {
            uint16_t age = get_u16(f.data() + off, 6);
            EXPECT_GT(age, last_age[off]) << "page " << off << " went back from age " << last_age[off];
            last_age[off] = age;
        }
    };
    note();
    // Empty the right leaf into the left one: the right leaf and the old root
    // are freed.
    for (int i = 126; i >= 60; --i)
        ASSERT_EQ(kf.remove(keyval(2 * i), rec_for(2 * i)), VS_OK);
    Checked c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.free_pages.count(R), 1u);
    note();
    // Splitting again takes both free pages.
    for (int i = 60; i < 127; ++i)
        ASSERT_EQ(kf.insert(keyval(2 * i), rec_for(2 * i)), VS_OK);
    c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    ASSERT_TRUE(c.free_pages.empty());
    note();
}

// A process holding a copy of a page, whose page is freed and taken again by
// another process, must see the new contents.
TEST_F(BtTest, ACachedCopyOfAFreedAndReusedPageIsNotTakenForCurrent) {
    KeyFile a(key_path());
    ASSERT_EQ(a.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(a, 127);
    // a stands on an entry of the right leaf, which is in its buffer.
    ASSERT_EQ(a.find(2, keyval(200)), VS_OK);
    const uint32_t R = FIRST + 2 * PAGE;
    ASSERT_EQ(a.a->page, static_cast<int32_t>(R));
    const uint16_t cached_age = a.a->req.age;

    // Both blocks belong to this process but keep their own header and page copies, so a learns of
    // b's changes only from the file.
    KeyFile b(key_path(), 0);  // a second block on the same file
    ASSERT_EQ(bt_select_key(b.a, 0), VS_OK);
    for (int i = 126; i >= 60; --i)
        ASSERT_EQ(b.remove(keyval(2 * i), rec_for(2 * i)), VS_OK);
    ASSERT_EQ(check_key_file(b.path).free_pages.count(R), 1u);
    // New values with other record offsets go into the reused pages.
    for (int i = 60; i < 127; ++i)
        ASSERT_EQ(b.insert(keyval(2 * i + 1), rec_for(2 * i + 1)), VS_OK);
    Checked c = check_key_file(b.path);
    ASSERT_EQ(c.error, "");
    ASSERT_TRUE(c.free_pages.empty());
    EXPECT_NE(get_u16(file_bytes(b.path).data() + R, 6), cached_age);

    // a's entry 200 is gone: the next entry is 201.
    ASSERT_EQ(bt_next(a.a), VS_OK);
    EXPECT_EQ(a.value(), keyval(201));
    EXPECT_EQ(a.rec(), rec_for(201));
}

// ---------------------------------------------------------------------------
// Searches.
// ---------------------------------------------------------------------------

TEST_F(BtTest, SearchModes) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 127);  // 0, 2, ..., 252 in two leaves under one separator (126)
    // One search per row. found and match are compared only when the status is VS_OK. match tells
    // how the entry was reached: 2 for an equal value, 4 for the next one above. Mode 4 with
    // nothing above answers VS_NOT_FOUND if the value itself exists and VS_END if it does not.
    struct Row {
        const char* name;
        int mode;
        uint64_t value;
        int status;
        uint64_t found;
        uint8_t match;
    } rows[] = {
        {"mode 2, present in a leaf", 2, 40, VS_OK, 40, 2},
        {"mode 2, present in the root", 2, 126, VS_OK, 126, 2},
        {"mode 2, missing", 2, 41, VS_NOT_FOUND, 0, 0},
        {"mode 0 counts as 2", 0, 40, VS_OK, 40, 2},
        {"mode 1 counts as 2", 1, 40, VS_OK, 40, 2},
        {"mode 6, present", 6, 40, VS_OK, 40, 2},
        {"mode 6, missing: the next above", 6, 41, VS_OK, 42, 4},
        {"mode 4, present: the next above", 4, 40, VS_OK, 42, 4},
        {"mode 4, missing: the next above", 4, 41, VS_OK, 42, 4},
        {"mode 4 above the left leaf's last entry: the separator", 4, 125, VS_OK, 126, 4},
        {"mode 6 above the left leaf's last entry", 6, 125, VS_OK, 126, 4},
        {"mode 4 on the separator: the right leaf's first", 4, 126, VS_OK, 128, 4},
        {"mode 4 below everything", 4, 0, VS_OK, 2, 4},
        {"mode 6 above everything", 6, 253, VS_END, 0, 0},
        {"mode 4 above everything", 4, 300, VS_END, 0, 0},
        {"mode 4 on the last entry", 4, 252, VS_NOT_FOUND, 0, 0},
        {"mode 2 above everything", 2, 300, VS_NOT_FOUND, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int st = kf.find(r.mode, keyval(r.value));
        EXPECT_EQ(st, r.status);
        EXPECT_EQ(kf.a->status, r.status);
        if (r.status == VS_OK) {
            EXPECT_EQ(kf.value(), keyval(r.found));
            EXPECT_EQ(kf.rec(), rec_for(r.found));
            EXPECT_EQ(kf.a->match, r.match);
            // The position belongs to key 0, the key that was searched; a step trusts a position
            // only within its own key.
            EXPECT_EQ(kf.a->pos_key, 0);
        }
    }
}

TEST_F(BtTest, AnEmptyTreeHasNoEntries) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    EXPECT_EQ(kf.find(2, keyval(1)), VS_NOT_FOUND);
    EXPECT_EQ(kf.find(6, keyval(1)), VS_NOT_FOUND);
    EXPECT_EQ(bt_first(kf.a), VS_END);
    // Stepping without any position before must end as well, and not start at some entry by
    // chance.
    EXPECT_EQ(bt_next(kf.a), VS_END);
    EXPECT_EQ(bt_prev(kf.a), VS_END);
    EXPECT_EQ(kf.remove(keyval(1), 1), VS_NOT_FOUND);
}

// Each stage takes away one reason to refuse: first there is no header, then a header without
// keys, then a current key number that the file does not have. Selecting checks only the range 0
// to 15, so key 5 is accepted and the insert after it fails.
TEST_F(BtTest, WithoutACurrentKeyAnAccessFindsNothing) {
    KeyFile kf(key_path());
    EXPECT_EQ(kf.find(2, keyval(1)), VS_DENIED);  // no header to read yet
    ASSERT_EQ(bt_write_hdr(kf.a), VS_OK);
    EXPECT_EQ(kf.find(2, keyval(1)), VS_BAD_ACCESS);  // no key
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    EXPECT_EQ(bt_select_key(kf.a, 5), VS_OK);  // no such key yet
    EXPECT_EQ(kf.insert(keyval(1), 1), VS_BAD_ACCESS);
    EXPECT_EQ(bt_select_key(kf.a, 16), VS_BAD_ACCESS);
    EXPECT_EQ(bt_select_key(kf.a, 0), VS_OK);
    EXPECT_EQ(kf.insert(keyval(1), 1), VS_OK);
}

// A key of two segments: a 4-byte group and a 4-byte sequence number.
struct Grouped : BtTest {
    void SetUp() override {
        BtTest::SetUp();
        kf.emplace(key_path());
        ASSERT_EQ(kf->add({{1, 4, 10}, {1, 4, 2}}), VS_KEY_ADDED);
        // 10 groups of 60 entries each, inserted interleaved, so that a
        // group spans pages and levels.
        for (int seq = 0; seq < 60; ++seq)
            for (int g = 0; g < 10; ++g)
                ASSERT_EQ(kf->insert(record(g, seq), rec_of(g, seq)), VS_OK);
        ASSERT_EQ(check_key_file(kf->path).error, "");
        ASSERT_GE(check_key_file(kf->path).depth0, 2);
    }
    // Group g is 'G', a letter counted from 'A', then "xy": group 3 is "GDxy". The letters rise
    // with g, so the order of the groups is the order of their numbers.
    static bytes group(int g) { return {'G', static_cast<uint8_t>('A' + g), 'x', 'y'}; }
    // High byte first, since the segment is compared as bytes: 300 becomes 00 00 01 2C.
    static bytes seqno(int s) { return {0, 0, static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)}; }
    // The record layout: the sequence number at 2, the group at 10.
    static bytes record(int g, int s) {
        bytes r(20, '.');
        bytes q = seqno(s), gr = group(g);
        std::copy(q.begin(), q.end(), r.begin() + 2);
        std::copy(gr.begin(), gr.end(), r.begin() + 10);
        return r;
    }
    // 1000 numbers are set aside for each group, so no two entries used here share an offset:
    // group 1 number 0 is 512 + 16000 = 16512.
    static uint32_t rec_of(int g, int s) { return 512 + static_cast<uint32_t>(g * 1000 + s) * 16; }
    static bytes value(int g, int s) {
        bytes v = group(g), q = seqno(s);
        v.insert(v.end(), q.begin(), q.end());
        return v;
    }
    std::optional<KeyFile> kf;
};

TEST_F(Grouped, APartialValueInMode2FindsTheFirstEntryWithThePrefix) {
    for (int g = 0; g < 10; ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        // Only the segments covered by the given length are compared, so all 60 entries of the
        // group are equal to the search value. The search must still go on to the left and give
        // number 0, even where a middle entry of the group is a separator in the root.
        ASSERT_EQ(kf->find(2, group(g)), VS_OK);  // 4 bytes: the first segment only
        EXPECT_EQ(kf->value(), value(g, 0));
        EXPECT_EQ(kf->rec(), rec_of(g, 0));
        EXPECT_EQ(kf->a->match, 2);
        // And from there on in order.
        ASSERT_EQ(bt_next(kf->a), VS_OK);
        EXPECT_EQ(kf->value(), value(g, 1));
    }
    EXPECT_EQ(kf->find(2, bytes{'G', 'Z', 'x', 'y'}), VS_NOT_FOUND);
    // The same through a whole record.
    bytes r = record(3, 17);
    // Here the value is built from the record: with 0 as the last argument the segments are taken
    // from offsets 10 and 2.
    ASSERT_EQ(bt_find(kf->a, 2, r.data(), 20, 0), VS_OK);
    EXPECT_EQ(kf->value(), value(3, 17));
}

TEST_F(Grouped, APartialValueInMode4FindsTheFirstEntryOfTheNextPrefix) {
    for (int g = 0; g < 9; ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        // All 60 entries of the group count as equal and are skipped as a whole; going just one
        // entry further would give number 1 of the same group.
        ASSERT_EQ(kf->find(4, group(g)), VS_OK);
        EXPECT_EQ(kf->value(), value(g + 1, 0));
        EXPECT_EQ(kf->a->match, 4);
    }
    // The last group has no successor. As in SearchModes, equal entries up to the end give
    // VS_NOT_FOUND and not VS_END.
    EXPECT_EQ(kf->find(4, group(9)), VS_NOT_FOUND);  // equal entries up to the end
    ASSERT_EQ(kf->find(6, group(4)), VS_OK);
    EXPECT_EQ(kf->value(), value(4, 0));
}

TEST_F(Grouped, APartialSegmentIsPaddedWithZeroBytes) {
    // "GD" and two bytes that are not part of the value: padded, the
    // search value is "GD\0\0", so mode 6 finds the first of group 3 ("GDxy").
    bytes v{'G', 'D', 'Q', 'Q'};
    ASSERT_EQ(bt_find(kf->a, 6, v.data(), 2, 1), VS_OK);
    EXPECT_EQ(kf->value(), value(3, 0));
    uint8_t out[8];
    // The result is the number of segments the value covers: two bytes reach into the first
    // segment only. The second is filled with zeros and not counted.
    EXPECT_EQ(bt_build_key(kf->f, 0, v.data(), 2, out, 1), 1);
    EXPECT_EQ(bytes(out, out + 4), (bytes{'G', 'D', 0, 0}));
    EXPECT_EQ(bytes(out + 4, out + 8), bytes(4, 0));
}

TEST_F(Grouped, WithPartSegAPartialSegmentIsTakenWhole) {
    // The setting is read by bt_init, so the call after it is needed; the block opened in SetUp
    // then follows the new setting too.
    vt::ScopedEnv env("VORN_PART_SEG", "1");
    bt_init();
    bytes v{'G', 'D', 'x', 'y', 9, 9, 9, 9};
    uint8_t out[8];
    // With this setting the segment is read to its end although the length says 2. The caller's
    // buffer must therefore hold the whole segment, not just the bytes it announces.
    EXPECT_EQ(bt_build_key(kf->f, 0, v.data(), 2, out, 1), 1);
    EXPECT_EQ(bytes(out, out + 4), (bytes{'G', 'D', 'x', 'y'}));
    ASSERT_EQ(bt_find(kf->a, 2, v.data(), 2, 1), VS_OK);
    EXPECT_EQ(kf->value(), value(3, 0));
}

TEST_F(Grouped, BuildingFromARecordTakesSegmentsAtTheirOffsets) {
    bytes r = record(2, 300);
    uint8_t out[8];
    // 32767 is far above the record's 20 bytes and serves as a length that cuts nothing off; both
    // segments end within the record.
    EXPECT_EQ(bt_build_key(kf->f, 0, r.data(), 32767, out, 0), 2);
    EXPECT_EQ(bytes(out, out + 8), value(2, 300));
    // A length that ends before the group starts: no segment counts.
    EXPECT_EQ(bt_build_key(kf->f, 0, r.data(), 10, out, 0), 0);
    // One that ends inside the group: the group is padded, and the sequence
    // (at 2) starts before the length too.
    EXPECT_EQ(bt_build_key(kf->f, 0, r.data(), 12, out, 0), 2);
    EXPECT_EQ(bytes(out, out + 4), (bytes{'G', 'C', 0, 0}));
    EXPECT_EQ(bytes(out + 4, out + 8), seqno(300));
}

// ---------------------------------------------------------------------------
// Segment types: the order of a scan.
// ---------------------------------------------------------------------------

TEST_F(BtTest, SegmentTypesOrderEntries) {
    // Bit 0x80 turns the order of a segment round and bit 0x40 makes a binary one unsigned. Binary
    // values are stored low byte first, so 0x100 is 00 01 and would come before 1 (01 00) if it
    // were compared as bytes.
    struct Row {
        const char* name;
        uint8_t type;
        uint8_t len;
        std::vector<bytes> ascending;  // values in the order a scan gives them
    } rows[] = {
        {"bytes, unsigned", 1, 2, {{0x00, 0x01}, {0x01, 0x00}, {0x7F, 0xFF}, {0x80, 0x00}, {0xFF, 0xFF}}},
        {"bytes, descending", 1 | 0x80, 2, {{0xFF, 0xFF}, {0x80, 0x00}, {0x01, 0x00}, {0x00, 0x01}}},
        {"binary 1, signed", 2, 1, {{0x80}, {0xFF}, {0x00}, {0x01}, {0x7F}}},
        {"binary 1, unsigned", 2 | 0x40, 1, {{0x00}, {0x01}, {0x7F}, {0x80}, {0xFF}}},
        {"binary 2, signed", 2, 2, {le(0x8000, 2), le(0xFFFF, 2), le(0, 2), le(1, 2), le(0x100, 2), le(0x7FFF, 2)}},
        {"binary 2, unsigned", 2 | 0x40, 2, {le(0, 2), le(1, 2), le(0x100, 2), le(0x7FFF, 2), le(0x8000, 2), le(0xFFFF, 2)}},
        {"binary 4, signed", 2, 4,
         {le(0x80000000, 4), le(0xFFFFFFFE, 4), le(0xFFFFFFFF, 4), le(0, 4), le(0x01000000, 4), le(0x7FFFFFFF, 4)}},
        {"binary 4, unsigned", 2 | 0x40, 4,
         {le(0, 4), le(0xFF, 4), le(0x01000000, 4), le(0x7FFFFFFF, 4), le(0x80000000, 4), le(0xFFFFFFFF, 4)}},
        {"binary 4, signed, descending", 2 | 0x80, 4, {le(0x7FFFFFFF, 4), le(1, 4), le(0, 4), le(0xFFFFFFFF, 4)}},
        {"packed", 3, 4, {packed(-99999), packed(-5), packed(0), packed(3), packed(29), packed(300)}},
        {"packed, descending", 3 | 0x80, 4, {packed(300), packed(3), packed(-5)}},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        KeyFile kf(key_path("types" + std::to_string(n++)));
        ASSERT_EQ(kf.add({{r.type, r.len, 0}}), VS_KEY_ADDED);
        // The even positions in reverse order, then the odd ones.
        for (std::size_t i = r.ascending.size(); i-- > 0;) {
            if (i % 2 == 0) {
                ASSERT_EQ(kf.insert(r.ascending[i], static_cast<uint32_t>(1000 + i)), VS_OK);
            }
        }
        for (std::size_t i = 0; i < r.ascending.size(); ++i) {
            if (i % 2 == 1) {
                ASSERT_EQ(kf.insert(r.ascending[i], static_cast<uint32_t>(1000 + i)), VS_OK);
            }
        }
        auto got = kf.scan(r.len);
        ASSERT_EQ(got.size(), r.ascending.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].val, r.ascending[i]) << "position " << i;
            EXPECT_EQ(got[i].rec, 1000 + i);
        }
        // Searching uses the same comparison on the way down, so each value must also be found
        // singly and lead to its own record.
        for (std::size_t i = 0; i < r.ascending.size(); ++i) {
            ASSERT_EQ(kf.find(2, r.ascending[i]), VS_OK);
            EXPECT_EQ(kf.rec(), 1000 + i);
        }
    }
}

TEST_F(BtTest, PackedValuesWithAnotherPositiveSignAreEqual) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{3, 3, 0}}), VS_KEY_ADDED);
    bytes c = packed(12345, 3);
    bytes f = c;
    // Replaces the sign nibble, the low half of the last byte, by F, which also stands for plus.
    // The digits are untouched, so the two values differ in their bytes but not as numbers.
    f[2] = static_cast<uint8_t>((f[2] & 0xF0) | 0x0F);
    ASSERT_EQ(kf.insert(c, 10), VS_OK);
    EXPECT_EQ(kf.insert(f, 20), VS_DUPLICATE);
    EXPECT_EQ(kf.find(2, f), VS_OK);
    EXPECT_EQ(kf.rec(), 10u);
}

TEST_F(BtTest, OtherSegmentTypesCompareEqual) {
    KeyFile kf(key_path());
    // Type 4 is none of the types compared above. Such a segment takes its room in the value but
    // never decides the order, which leaves it to the byte segment behind.
    ASSERT_EQ(kf.add({{4, 2, 0}, {1, 2, 2}}), VS_KEY_ADDED);
    ASSERT_EQ(kf.insert(bytes{1, 1, 5, 5}, 10), VS_OK);
    EXPECT_EQ(kf.insert(bytes{9, 9, 5, 5}, 20), VS_DUPLICATE);  // only the second segment decides
    ASSERT_EQ(kf.insert(bytes{9, 9, 4, 4}, 30), VS_OK);
    auto got = kf.scan(4);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rec, 30u);
    EXPECT_EQ(got[1].rec, 10u);
}

TEST_F(BtTest, ABinarySegmentOfAnotherLengthIsReported) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{2, 3, 0}}), VS_KEY_ADDED);
    // The first insert has no entry to compare with and passes without a report. The second one
    // meets the value 01 02 03 and must compare.
    ASSERT_EQ(kf.insert(bytes{1, 2, 3}, 10), VS_OK);
    int st = -1;
    // The report goes through vt::reports, which runs the lambda and hands back the text; the
    // status has to be carried out by the captured variable.
    std::string out = vt::reports([&] { st = kf.insert(bytes{4, 5, 6}, 20); });
    EXPECT_EQ(st, VS_DUPLICATE);  // compared equal
    EXPECT_NE(out.find(vt::report_text("BT", "bt bkeycmp, invalid switch case")), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Keys.
// ---------------------------------------------------------------------------

TEST_F(BtTest, AddingTheSameKeyTwiceAnswersTheFirstKeysNumber) {
    // A key is known by its list of segments. Adding one that exists selects it and gives its
    // number, whether create is 1 or 0, and takes no page.
    KeyFile kf(key_path());
    int n = -1;
    ASSERT_EQ(kf.add({{1, 8, 0}}, 1, &n), VS_KEY_ADDED);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(kf.add({{2, 4, 8}, {1, 2, 0}}, 1, &n), VS_KEY_ADDED);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(kf.a->key, 1);
    EXPECT_EQ(kf.add({{1, 8, 0}}, 1, &n), VS_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(kf.a->key, 0);
    EXPECT_EQ(kf.add({{2, 4, 8}, {1, 2, 0}}, 0, &n), VS_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(kf.a->key, 1);
    // Another segment type, length or offset is another key.
    EXPECT_EQ(kf.add({{2, 4, 8}, {1, 2, 1}}, 0, &n), VS_NO_KEY);
    EXPECT_EQ(kf.add({{2, 4, 8}, {1, 3, 0}}, 1, &n), VS_KEY_ADDED);
    EXPECT_EQ(n, 2);
    const bytes f = file_bytes(kf.path);
    // Five calls named an existing or a new key with success, but only three new keys were made,
    // each with one root page.
    EXPECT_EQ(f.size(), FIRST + 3 * PAGE);
    EXPECT_EQ(get_u8(f.data(), bt_hdr::key_count), 3);
    // Reads the second key's description straight from the file: the length is 4 + 2 = 6, and the
    // first segment is stored as type, length, then a 2-byte offset.
    const uint8_t* kd1 = f.data() + bt_hdr::keys + bt_hdr::key_size;
    EXPECT_EQ(get_u32(kd1, bt_keyd::root), FIRST + PAGE);
    EXPECT_EQ(kd1[bt_keyd::key_no], 1);
    EXPECT_EQ(kd1[bt_keyd::seg_count], 2);
    EXPECT_EQ(get_u16(kd1, bt_keyd::key_len), 6);
    EXPECT_EQ(kd1[bt_keyd::segs], 2);
    EXPECT_EQ(kd1[bt_keyd::segs + 1], 4);
    EXPECT_EQ(get_u16(kd1, bt_keyd::segs + 2), 8);
    EXPECT_EQ(check_key_file(kf.path).error, "");
}

TEST_F(BtTest, SixteenKeysAtMost) {
    KeyFile kf(key_path());
    for (int k = 0; k < 16; ++k)
        ASSERT_EQ(kf.add({{1, 1, static_cast<uint16_t>(k)}}), VS_KEY_ADDED) << k;
    // The limit hits new keys only. The line after it shows that an existing key is still found
    // when all 16 places are taken.
    EXPECT_EQ(kf.add({{1, 1, 16}}), VS_NO_KEY);
    EXPECT_EQ(kf.add({{1, 1, 15}}), VS_OK);
    EXPECT_EQ(file_bytes(kf.path).size(), FIRST + 16 * PAGE);
}

TEST_F(BtTest, AKeyLongerThan256BytesCannotBeAdded) {
    KeyFile kf(key_path());
    // The limit is on the sum of the segments: 200 + 57 = 257 is one too many, 200 + 56 = 256 is
    // just allowed.
    EXPECT_EQ(kf.add({{1, 200, 0}, {1, 57, 200}}), VS_NO_KEY);
    EXPECT_EQ(kf.add({{1, 200, 0}, {1, 56, 200}}), VS_KEY_ADDED);
}

TEST_F(BtTest, KeysAreIndependentTrees) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    ASSERT_EQ(kf.add({{1 | 0x80, 8, 0}}), VS_KEY_ADDED);  // the same bytes descending
    // The same values and offsets go into both keys, each under its own current key, so the two
    // trees share the file and its page supply but nothing else.
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(bt_select_key(kf.a, k), VS_OK);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(kf.insert(keyval(static_cast<uint64_t>(i) * 7919 % 1000), rec_for(i)), VS_OK);
    }
    // The reader has to be told that key 1 runs the other way; with plain byte order it would
    // report its first page as unsorted.
    Checked c = check_key_file(kf.path, {cmp_bytes, [](const uint8_t* x, const uint8_t* y, std::size_t n) {
                                             return -cmp_bytes(x, y, n);
                                         }});
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.keys.size(), 2u);
    ASSERT_EQ(c.keys[0].size(), 300u);
    ASSERT_EQ(c.keys[1].size(), 300u);
    for (std::size_t i = 0; i < 300; ++i)
        EXPECT_EQ(c.keys[0][i].val, c.keys[1][299 - i].val);
    ASSERT_EQ(bt_select_key(kf.a, 1), VS_OK);
    ASSERT_EQ(bt_first(kf.a), VS_OK);
    EXPECT_EQ(kf.value(), c.keys[0].back().val);
}

TEST_F(BtTest, SelectingAnotherKeyForgetsThePage) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    ASSERT_EQ(kf.add({{1, 4, 4}}), VS_KEY_ADDED);
    ASSERT_EQ(bt_select_key(kf.a, 0), VS_OK);
    ASSERT_EQ(kf.insert(keyval(5), 77), VS_OK);
    ASSERT_EQ(kf.find(2, keyval(5)), VS_OK);
    // A page of 0 or more means that the access stands on a page; -1 means that it has no
    // position.
    ASSERT_GE(kf.a->page, 0);
    ASSERT_EQ(bt_select_key(kf.a, 0), VS_OK);
    EXPECT_GE(kf.a->page, 0);  // the same key keeps the position
    ASSERT_EQ(bt_select_key(kf.a, 1), VS_OK);
    EXPECT_EQ(kf.a->page, -1);
    EXPECT_EQ(kf.a->index, -1);
    EXPECT_EQ(kf.a->rec_off, 77);  // the record it stood on stays known
    // The value remembered from key 0 must not be used as a starting point in another tree, where
    // it would lead to an unrelated entry.
    EXPECT_EQ(bt_next(kf.a), VS_END);  // but it is no position in key 1
}

// ---------------------------------------------------------------------------
// Stepping.
// ---------------------------------------------------------------------------

TEST_F(BtTest, StepsForwardAndBackwardOverEveryLevel) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    const int n = 3000;
    // 7 and 3000 have no common factor, so i * 7 % 3000 reaches every number from 0 to 2999 once.
    // The inserts sweep over the range seven times and fill leaves in the middle, not only at the
    // end.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(kf.insert(keyval(static_cast<uint64_t>(i) * 7 % n), rec_for(i * 7 % n)), VS_OK);
    Checked c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    ASSERT_GE(c.depth0, 2);
    ASSERT_EQ(bt_first(kf.a), VS_OK);
    // A step from a leaf's last entry goes up to the separator and from there down into the next
    // leaf. Missing or repeating one of these would put all later comparisons off by one.
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(kf.value(), keyval(i));
        ASSERT_EQ(kf.rec(), rec_for(i));
        ASSERT_EQ(bt_next(kf.a), i + 1 < n ? VS_OK : VS_END) << i;
    }
    ASSERT_EQ(bt_last(kf.a), VS_OK);
    for (int i = n - 1; i >= 0; --i) {
        ASSERT_EQ(kf.value(), keyval(i));
        ASSERT_EQ(bt_prev(kf.a), i > 0 ? VS_OK : VS_END) << i;
    }
}

// A step finds its place again by the value the access keeps, not by page and index, which may
// mean something else by now. Next then gives the first value above and prev the last one below,
// though the starting value is gone.
TEST_F(BtTest, StepsFromAnEntryThatWasDeleted) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 400);
    ASSERT_EQ(kf.find(2, keyval(300)), VS_OK);
    KeyFile other(key_path(), 0);
    ASSERT_EQ(bt_select_key(other.a, 0), VS_OK);
    ASSERT_EQ(other.remove(keyval(300), rec_for(300)), VS_OK);
    ASSERT_EQ(bt_next(kf.a), VS_OK);
    EXPECT_EQ(kf.value(), keyval(302));
    ASSERT_EQ(kf.find(2, keyval(500)), VS_OK);
    ASSERT_EQ(other.remove(keyval(500), rec_for(500)), VS_OK);
    ASSERT_EQ(bt_prev(kf.a), VS_OK);
    EXPECT_EQ(kf.value(), keyval(498));
    // The last entry, deleted: the previous one is the new last.
    ASSERT_EQ(bt_last(kf.a), VS_OK);
    ASSERT_EQ(kf.value(), keyval(798));
    ASSERT_EQ(other.remove(keyval(798), rec_for(798)), VS_OK);
    EXPECT_EQ(bt_next(kf.a), VS_END);
    // With 798 gone, last stands on 796. Deleting that one too makes the position lie behind the
    // end of the tree, from where prev must still find 794.
    ASSERT_EQ(bt_last(kf.a), VS_OK);
    ASSERT_EQ(other.remove(keyval(796), rec_for(796)), VS_OK);
    ASSERT_EQ(bt_prev(kf.a), VS_OK);
    EXPECT_EQ(kf.value(), keyval(794));
}

TEST_F(BtTest, StepBackOntoTheValueUnderAnotherRecordAnswersItAtOnce) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 50);
    ASSERT_EQ(kf.find(2, keyval(40)), VS_OK);
    KeyFile other(key_path(), 0);
    ASSERT_EQ(bt_select_key(other.a, 0), VS_OK);
    ASSERT_EQ(other.remove(keyval(40), rec_for(40)), VS_OK);
    ASSERT_EQ(other.insert(keyval(40), 7777), VS_OK);
    // prev looks for the entry just below value and record offset. The value 40 now has another
    // record, so it is not where the access stood, and it is given out itself, with match 1,
    // before the step goes on to 38.
    ASSERT_EQ(bt_prev(kf.a), VS_OK);
    EXPECT_EQ(kf.value(), keyval(40));
    EXPECT_EQ(kf.rec(), 7777u);
    EXPECT_EQ(kf.a->match, 1);
    // Forward, the value under another record counts as the position.
    ASSERT_EQ(kf.find(2, keyval(20)), VS_OK);
    ASSERT_EQ(other.remove(keyval(20), rec_for(20)), VS_OK);
    ASSERT_EQ(other.insert(keyval(20), 8888), VS_OK);
    ASSERT_EQ(bt_next(kf.a), VS_OK);
    EXPECT_EQ(kf.value(), keyval(22));
}

// ---------------------------------------------------------------------------
// Changes of an entry.
// ---------------------------------------------------------------------------

TEST_F(BtTest, ChangeMovesOrReplacesTheEntry) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 200);
    // The same value at another record offset: only the offset changes.
    ASSERT_EQ(bt_change(kf.a, keyval(100).data(), keyval(100).data(), rec_for(100), 99999), VS_OK);
    ASSERT_EQ(kf.find(2, keyval(100)), VS_OK);
    EXPECT_EQ(kf.rec(), 99999u);
    EXPECT_EQ(kf.a->status, VS_OK);
    // The same value and offset: nothing.
    const bytes before = file_bytes(kf.path);
    ASSERT_EQ(bt_change(kf.a, keyval(100).data(), keyval(100).data(), 99999, 99999), VS_OK);
    // Not one byte of the file may differ, which includes the ages: a change that changes nothing
    // must not write at all, or other users would read their copies again for no reason.
    EXPECT_EQ(file_bytes(kf.path), before);
    // Another value: the new entry goes in and the old one leaves.
    ASSERT_EQ(bt_change(kf.a, keyval(100).data(), keyval(101).data(), 99999, 555), VS_OK);
    EXPECT_EQ(kf.find(2, keyval(100)), VS_NOT_FOUND);
    ASSERT_EQ(kf.find(2, keyval(101)), VS_OK);
    EXPECT_EQ(kf.rec(), 555u);
    // A new value that exists already: duplicate, the old entry stays.
    EXPECT_EQ(bt_change(kf.a, keyval(101).data(), keyval(102).data(), 555, 556), VS_DUPLICATE);
    EXPECT_EQ(kf.find(2, keyval(101)), VS_OK);
    // set_dseek for a record offset that is not there.
    EXPECT_EQ(bt_set_dseek(kf.a, keyval(102).data(), 1, 2), VS_NOT_FOUND);
    Checked c = check_key_file(kf.path);
    ASSERT_EQ(c.error, "");
    // One entry was replaced by another and the rest stayed, so the count is still 200.
    EXPECT_EQ(c.keys[0].size(), 200u);
}

// ---------------------------------------------------------------------------
// The header and its lock.
// ---------------------------------------------------------------------------

TEST_F(BtTest, ReadAndWriteHeader) {
    KeyFile kf(key_path());
    EXPECT_EQ(bt_read_hdr(kf.a), 0);  // an empty file
    EXPECT_EQ(kf.f->hdr_version, 0xFFFF);
    ASSERT_EQ(bt_write_hdr(kf.a), VS_OK);
    bytes f = file_bytes(kf.path);
    // The first write of an empty header gives age 1, no keys and an end just behind the header
    // region.
    EXPECT_EQ(f, header_image(1, 0, FIRST, {}));
    EXPECT_EQ(bt_read_hdr(kf.a), 1);
    EXPECT_EQ(kf.f->hdr_version, 1);
    // A header is taken as valid only with version 1. After the failed read the block falls back
    // to an empty header in memory with age 0, so that nothing of the old one is used by accident.
    poke(kf.path, 0, le(2, 2));  // version 2 is no valid header
    EXPECT_EQ(bt_read_hdr(kf.a), 0);
    EXPECT_EQ(kf.f->hdr_version, 0xFFFF);
    EXPECT_EQ(get_u16(kf.f->hdr, bt_hdr::age), 0);
    bt_init_hdr(kf.f);
    EXPECT_EQ(get_u32(kf.f->hdr, bt_hdr::end), FIRST);
}

TEST_F(BtTest, AKeyFileThatHadAHeaderIsNotRebuiltOnANewOne) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    ASSERT_EQ(kf.insert(keyval(1), 1), VS_OK);
    // The block has already seen a valid header here, which sets this case apart from a new file.
    // Writing a fresh header now would cut off the existing trees, so both calls have to fail and
    // leave the file as it is.
    poke(kf.path, 0, le(0, 2));  // the header became unreadable
    const bytes before = file_bytes(kf.path);
    EXPECT_NE(kf.add({{1, 4, 0}}), VS_KEY_ADDED);
    EXPECT_NE(kf.insert(keyval(2), 2), VS_OK);
    EXPECT_EQ(file_bytes(kf.path), before);
}

TEST_F(BtTest, LockTrackingLeavesTheSessionNumber) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    // The session number is shared by the whole process, so the test puts the old one back at the
    // end.
    const uint32_t keep = com->session_no;
    com->session_no = 4242;
    ASSERT_EQ(kf.insert(keyval(1), 1), VS_OK);
    EXPECT_EQ(get_u32(file_bytes(kf.path).data(), bt_hdr::session), 0u);  // tracking off
    // Bit 0 of the block's flags turns the tracking on; it is not stored in the file and concerns
    // this block only.
    kf.f->flags |= 1;
    const uint16_t age = get_u16(file_bytes(kf.path).data(), bt_hdr::age);
    ASSERT_EQ(kf.insert(keyval(2), 2), VS_OK);
    bytes f = file_bytes(kf.path);
    EXPECT_EQ(get_u32(f.data(), bt_hdr::session), 4242u);
    EXPECT_EQ(get_u16(f.data(), bt_hdr::age), age + 2);  // marked at the lock and at the release
    EXPECT_EQ(kf.a->status, VS_OK);
    com->session_no = 0;
    // Session number 0 means there is nobody to name, so no mark is written and the header's age
    // stays at the value from the insert before.
    ASSERT_EQ(kf.insert(keyval(3), 3), VS_OK);
    EXPECT_EQ(get_u16(file_bytes(kf.path).data(), bt_hdr::age), age + 2);
    com->session_no = keep;
    EXPECT_EQ(check_key_file(kf.path).error, "");
}

// A process never conflicts with its own fcntl locks, so a refusal between two blocks of one
// process has to come from the layer's own list of locks. Without it the second block would change
// the tree in the middle of the first one's work.
TEST_F(BtTest, ARefusedHeaderLockIsReported) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    KeyFile other(key_path(), 0);
    ASSERT_EQ(bt_select_key(other.a, 0), VS_OK);
    ASSERT_EQ(bt_lock_hdr(kf.a, 1), 1);
    // This process holds the byte already: a second lock is refused at once.
    int st = -1;
    std::string out = vt::reports([&] { st = other.insert(keyval(1), 1); });
    EXPECT_EQ(st, VS_LOCKED);
    EXPECT_NE(out.find("BT - VORNMSG - Press Return To Continue - unable to lock header for " + kf.path +
                       " - errno = "),
              std::string::npos)
        << out;
    bt_unlock_hdr(kf.a, 1);
    // The refused insert must have left nothing behind: once the lock is free, the same call goes
    // through and is no duplicate.
    EXPECT_EQ(other.insert(keyval(1), 1), VS_OK);
}

TEST_F(BtTest, ATransactionMarkerIsRefusedWithVerification) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    poke(kf.path, bt_hdr::txn, {1});
    EXPECT_EQ(kf.insert(keyval(1), 1), VS_OK);  // without verification nothing looks at it
    // Sets the marker once more, so that the next step does not depend on whether the insert
    // before has written the header.
    poke(kf.path, bt_hdr::txn, {1});
    vt::ScopedEnv env("VORN_VERIFY_IO", "1");
    bt_init();
    EXPECT_EQ(kf.insert(keyval(2), 2), VS_SYSTEM);
    ASSERT_NE(la_last_sys_err(), nullptr);
    EXPECT_STREQ(la_last_sys_err(), "*File closed while a transaction was in progress - please check integrity");
    // The refusal comes when the header has been locked and read. If the lock stayed, every later
    // call on this file would be refused.
    EXPECT_EQ(find_lock(kf.f->slot, 0), nullptr);  // the lock was given back
    {
        vt::ScopedEnv off("VORN_VERIFY_IO", "0");
        bt_init();
        // The marker is still in the file; only the setting has changed, so it was the
        // verification that refused the same insert before.
        EXPECT_EQ(kf.insert(keyval(2), 2), VS_OK);
    }
}

// The page checks run before page writes with VORN_VERIFY_IO.
TEST_F(BtTest, PageChecksReportDamagedPages) {
    // Each row damages the root's first child, which is the link to the left leaf, and names the
    // report it must cause. FIRST + 200 * PAGE is a proper page offset but far behind the end of a
    // file with three pages.
    struct Row {
        const char* name;
        std::function<void(const std::string&, uint32_t root)> damage;
        std::string report;  // empty: none
    } rows[] = {
        {"sound page", [](const std::string&, uint32_t) {}, ""},
        {"a downlink beyond the file",
         [](const std::string& p, uint32_t root) { poke_page(p, root, 8, le(FIRST + 200 * PAGE, 4)); },
         "bad downlink"},
        {"a downlink to the page itself",
         [](const std::string& p, uint32_t root) { poke_page(p, root, 8, le(root, 4)); },
         "recursive index structure"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        KeyFile kf(key_path("chk" + std::to_string(n++)));
        ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
        // 130 entries are 63 on the left, one separator and 66 on the right. Taking the first
        // entry of the right leaf leaves 65, so no neighbour has to be read or merged and the
        // damaged link is never followed.
        fill_even(kf, 130);  // the right leaf holds 66: one delete leaves it above half
        const uint32_t root = FIRST + PAGE;
        r.damage(kf.path, root);
        vt::ScopedEnv env("VORN_VERIFY_IO", "1");
        bt_init();
        // Deleting the separator rewrites the root (its children as they are)
        // with the first entry of the right leaf; the left leaf is not read.
        int st = -1;
        std::string out = vt::reports([&] { st = kf.remove(keyval(126), rec_for(126)); });
        // A failed check only reports; the page is written all the same and the delete counts as
        // done.
        EXPECT_EQ(st, VS_OK);
        if (r.report.empty())
            EXPECT_EQ(out, "");
        else
            EXPECT_NE(out.find(vt::report_text("BT", r.report)), std::string::npos) << out;
    }
}

TEST_F(BtTest, PageChecksReportDuplicateDownlinksAndRecordOffsets) {
    vt::ScopedEnv env("VORN_VERIFY_IO", "1");
    bt_init();
    {
        KeyFile kf(key_path("links"));
        ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
        fill_even(kf, 127);
        const uint32_t root = FIRST + PAGE;
        // The root's last child is the right leaf at 5632 already. Its first child is set to the
        // same page, so the two links are equal.
        poke_page(kf.path, root, 8, le(FIRST + 2 * PAGE, 4));  // both children the right leaf
        std::string out = vt::reports([&] { kf.remove(keyval(126), rec_for(126)); });
        EXPECT_NE(out.find(vt::report_text("BT", "Duplicate downlinks at " + std::to_string(root) + " (" + kf.path + ")")),
                  std::string::npos)
            << out;
    }
    KeyFile kf(key_path("dseeks"));
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 10);
    // One pair of equal record offsets is tolerated...
    poke_page(kf.path, FIRST, 12 + 16, le(rec_for(0), 4));
    std::string out = vt::reports([&] { ASSERT_EQ(kf.insert(keyval(1), 1), VS_OK); });
    EXPECT_EQ(out, "");
    // ... a second one is not.
    poke_page(kf.path, FIRST, 12 + 5 * 16, le(rec_for(6), 4));
    out = vt::reports([&] { ASSERT_EQ(kf.insert(keyval(3), 3), VS_OK); });
    EXPECT_NE(out.find(vt::report_text("BT", "Duplicate dseeks at " + std::to_string(FIRST) + " (" + kf.path + ")")),
              std::string::npos)
        << out;
}

TEST_F(BtTest, AnEndThatIsNotTheFileSizeIsReportedWithEofVerification) {
    vt::ScopedEnv env("VORN_VERIFY_EOF", "1");
    bt_init();
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    std::string out = vt::reports([&] { ASSERT_EQ(kf.add({{1, 4, 0}}), VS_KEY_ADDED); });
    EXPECT_EQ(out, "");
    // Two keys end at 1536 + 2 * 2048 = 5632. The 100 bytes written there make the file 5732 long,
    // and the report names the header's end first and the real size second.
    poke(kf.path, FIRST + 2 * PAGE, bytes(100, 0));  // the file grew behind the layer's back
    out = vt::reports([&] { ASSERT_EQ(kf.add({{1, 2, 0}}), VS_KEY_ADDED); });
    EXPECT_NE(out.find(vt::report_text("BT", "Invalid eof(5632,5732) on " + kf.path)), std::string::npos) << out;
}

TEST_F(BtTest, AFileCannotGrowBeyond2GB) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    // Sets the end to 2147481600. One more page would bring it to 2147483648, one above the
    // largest signed 32-bit number, so the page cannot be taken.
    poke(kf.path, bt_hdr::end, le(2147483647u - 2047u, 4));
    EXPECT_EQ(kf.add({{1, 4, 0}}), VS_TOO_BIG);
    EXPECT_EQ(get_u8(file_bytes(kf.path).data(), bt_hdr::key_count), 1);
    // The in-memory header forgot the key that could not be made.
    EXPECT_EQ(get_u8(kf.f->hdr, bt_hdr::key_count), 1);
    // The place of the second key must be blank again, or a later header write would store a
    // description without a root page.
    EXPECT_EQ(get_u32(kf.f->hdr, bt_hdr::keys + bt_hdr::key_size + bt_keyd::key_len), 0u);
}

// ---------------------------------------------------------------------------
// Other processes.
// ---------------------------------------------------------------------------

TEST_F(BtTest, APageWrittenByAnotherBlockIsReadAgain) {
    KeyFile a(key_path());
    ASSERT_EQ(a.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(a, 20);
    // Leaves a standing on 10 with the leaf in its buffer; the new value 11 then lands directly
    // behind it, where a step from the old copy would give 12.
    ASSERT_EQ(a.find(2, keyval(10)), VS_OK);
    const int32_t page = a.a->page;
    KeyFile b(key_path(), 0);
    ASSERT_EQ(bt_select_key(b.a, 0), VS_OK);
    ASSERT_EQ(b.insert(keyval(11), 1111), VS_OK);  // into the page a holds
    ASSERT_EQ(bt_next(a.a), VS_OK);
    EXPECT_EQ(a.a->page, page);  // the same offset...
    EXPECT_EQ(a.value(), keyval(11));  // ...but the new contents
    EXPECT_EQ(a.rec(), 1111u);
}

TEST_F(BtTest, APageWrittenByAnotherProcessIsReadAgain) {
    KeyFile a(key_path());
    ASSERT_EQ(a.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(a, 20);
    ASSERT_EQ(a.find(2, keyval(10)), VS_OK);
    // The age of the copy a holds. It must still be the same when the child has finished, as only
    // the next read can notice the change on disk.
    const uint16_t age = a.a->req.age;
    const std::string path = a.path;
    // The child opens a block of its own and reports through its exit code: 2 for a failed open or
    // select, 3 for a failed insert.
    pid_t pid = spawn([&] {
        KeyFile b(path, 0);
        if (b.a == nullptr || bt_select_key(b.a, 0) != VS_OK)
            return 2;
        return b.insert(keyval(11), 1111) == VS_OK ? 0 : 3;
    });
    ASSERT_EQ(wait_for(pid), 0);
    EXPECT_EQ(a.a->req.age, age);  // nothing in this process noticed yet
    ASSERT_EQ(bt_next(a.a), VS_OK);
    EXPECT_EQ(a.value(), keyval(11));
    EXPECT_EQ(a.rec(), 1111u);
    EXPECT_NE(a.a->req.age, age);
}

// A scan steps from the end of a leaf up to an entry of the page above
// under the lock, which copies the leaf the next step goes down to; that
// step is served from the copy only while both pages are unchanged on disk
// (and within a millisecond of the lock).  At every such entry of a scan,
// another process changes the leaf in turn in one of the ways of the table
// (or leaves it) between the two steps, on request through a pipe: the step
// down must deliver the leaf as it is now, and is served only when nothing
// changed.  Rounds slower than the serving bound prove nothing and are
// counted apart; every case must have some that were not.
TEST_F(BtTest, TheStepDownFromAnInteriorEntryReadsALeafAnotherProcessChanged) {
    struct Case {
        const char* name;
        int change;     // 0 none, 1 a key put in front of the leaf's first, 2 the leaf's first deleted
        uint64_t next;  // the entry expected after the interior entry v, as v + next
        bool served;    // the step is served without the lock
    };
    // A case's place in the table equals its change number, so quick and slow can be indexed by
    // change. With an interior entry v the leaf starts at v + 2: a new key there gives v + 1,
    // deleting its first entry gives v + 4.
    const Case cases[] = {
        {"nothing changed", 0, 2, true},
        {"a key put in front of the leaf's first entry", 1, 1, false},
        {"the leaf's first entry deleted", 2, 4, false},
    };
    constexpr int N = 6000;  // keys 0, 2, ..., 2N - 2: a root over some fifty leaves
    const std::string path = key_path();
    {
        KeyFile kf(path);
        ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
        fill_even(kf, N);
    }
    // cmd carries requests to the writer and ack its answers. The scan waits for each answer, so
    // the change is complete on disk before the next step is made.
    int cmd[2], ack[2];
    ASSERT_EQ(::pipe(cmd), 0);
    ASSERT_EQ(::pipe(ack), 0);
    pid_t writer = spawn([&] {
        KeyFile b(path, 0);
        if (b.a == nullptr || bt_select_key(b.a, 0) != VS_OK)
            return 2;
        uint64_t req[2];
        // A request is a kind and the interior value v; kind 0 ends the loop. A closing message is
        // needed because the child holds a copy of cmd[1] itself and would never see the end of
        // the pipe.
        while (::read(cmd[0], req, sizeof req) == static_cast<ssize_t>(sizeof req) && req[0] != 0) {
            const uint64_t v = req[1];
            int r = req[0] == 1 ? b.insert(keyval(v + 1), rec_for(v + 1)) : b.remove(keyval(v + 2), rec_for(v + 2));
            if (::write(ack[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
                return 3;
        }
        return 0;
    });
    // Opened only after the fork, so the writer does not start with a copy of this block and its
    // buffers.
    KeyFile a(path, 0);
    ASSERT_NE(a.a, nullptr);
    ASSERT_EQ(bt_select_key(a.a, 0), VS_OK);
    // Turns the 8 value bytes back into the number keyval made them from.
    auto id_now = [&] {
        uint64_t id = 0;
        for (int i = 0; i < 8; ++i)
            id = (id << 8) | a.a->value[i];
        return id;
    };
    int quick[3] = {}, slow[3] = {}, round = 0;
    uint64_t last = 0;
    int st = bt_first(a.a);
    ASSERT_EQ(st, VS_OK);
    while (st == VS_OK) {
        // next_page is above 0 only while the access stands on an interior entry and has kept the
        // leaf below it. Other steps are just checked for ascending order and passed over.
        if (a.a->next_page <= 0) {
            st = bt_next(a.a);
            if (st == VS_OK) {
                ASSERT_GT(id_now(), last);
                last = id_now();
            }
            continue;
        }
        // On an interior entry v whose next child is a kept leaf.
        const auto t0 = std::chrono::steady_clock::now();
        const Case& c = cases[round++ % 3];
        SCOPED_TRACE(c.name);
        const uint64_t v = id_now();
        // The writer puts odd values only into leaves the scan is about to enter, so an interior
        // entry has to be one of the original even ones. The expected next values rest on that.
        ASSERT_EQ(v % 2, 0u);
        if (c.change != 0) {
            const uint64_t req[2] = {static_cast<uint64_t>(c.change), v};
            int r = -1;
            ASSERT_EQ(::write(cmd[1], req, sizeof req), static_cast<ssize_t>(sizeof req));
            ASSERT_EQ(::read(ack[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
            ASSERT_EQ(r, VS_OK);
        }
        st = bt_next(a.a);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(st, VS_OK);
        EXPECT_EQ(a.value(), keyval(v + c.next));
        EXPECT_EQ(a.rec(), rec_for(v + c.next));
        // 700 keeps clear of the millisecond after which a copy is no longer used, since the clock
        // here starts a little later than the lock. The value and record above are checked for
        // slow rounds as well; only the question whether the step was served needs a quick one.
        if (us < 700) {
            EXPECT_EQ(a.a->served == 1, c.served) << "served steps since the lock: " << a.a->served;
            ++quick[c.change];
        } else {
            ++slow[c.change];
        }
        last = id_now();
    }
    EXPECT_EQ(st, VS_END);
    // The scan must have reached the last original key, 2 * 5999 = 11998; a step that lost its way
    // could also have ended early with VS_END.
    EXPECT_EQ(last, 2u * (N - 1));
    const uint64_t stop[2] = {0, 0};
    ASSERT_EQ(::write(cmd[1], stop, sizeof stop), static_cast<ssize_t>(sizeof stop));
    EXPECT_EQ(wait_for(writer), 0);
    for (int fd : {cmd[0], cmd[1], ack[0], ack[1]})
        ::close(fd);
    for (const Case& c : cases) {
        std::printf("%s: %d rounds within the serving bound, %d slower\n", c.name, quick[c.change], slow[c.change]);
        EXPECT_GT(quick[c.change], 0) << c.name << ": no round was quick enough to prove anything";
    }
}

// A writer and a scanning reader in two processes on one file for three
// seconds.  The reader's scans serve most steps from a leaf copy without
// the lock; the writer inserts and deletes as fast as it can meanwhile.
// Every entry the reader delivers must be a key the file held (an initial
// key or one the writer committed), paired with its own record offset, in
// strictly ascending order within a scan, and every scan delivers all the
// initial keys, which the writer leaves alone; the writer's longest wait for
// one operation is measured and reported, and must stay short: a reader
// holds the header lock for one step at a time only.
TEST_F(BtTest, AWriterAndAScanningReaderRunTogether) {
    constexpr uint64_t INITIAL = 3000;  // keys 0, 2, 4, ...: a tree of several levels
    // Numbers run from 0 to 7999. The even ones below 6000 are the initial keys; the odd ones
    // below 6000 and all from 6000 up are the writer's to insert and delete, so changes happen
    // both between the fixed keys and behind them.
    constexpr uint64_t DOMAIN = 2 * INITIAL + 2000;
    constexpr auto RUN = std::chrono::seconds(3);
    {
        KeyFile kf(key_path());
        ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
        fill_even(kf, static_cast<int>(INITIAL));
    }
    const std::string path = key_path(), wlog = dir.file("writer.txt"), rlog = dir.file("reader.txt"),
                      seen_file = dir.file("seen.bin"), put_file = dir.file("put.bin");
    auto id_of = [](const uint8_t* v) {
        uint64_t n = 0;
        for (int i = 0; i < 8; ++i)
            n = (n << 8) | v[i];
        return n;
    };
    // One byte per number. The two processes hand their findings to the parent in files, since an
    // exit code can carry only a small number.
    auto save_bits = [](const std::string& file, const std::vector<uint8_t>& bits) {
        vt::write_file(file, std::string(bits.begin(), bits.end()));
    };
    pid_t writer = spawn([&] {
        KeyFile w(path, 0);
        if (w.a == nullptr || bt_select_key(w.a, 0) != VS_OK)
            return 2;
        // present follows what the file holds now and decides between insert and delete. put
        // remembers each number ever inserted, even if it was deleted later, because the reader
        // may have seen it in between.
        std::vector<uint8_t> present(DOMAIN, 0), put(DOMAIN, 0);
        for (uint64_t i = 0; i < INITIAL; ++i)
            present[2 * i] = 1;
        std::mt19937_64 rng(19);
        double longest_us = 0;
        long ops = 0;
        const auto end = std::chrono::steady_clock::now() + RUN;
        while (std::chrono::steady_clock::now() < end) {
            uint64_t id = rng() % DOMAIN;
            // The number after an even one below 6000 is odd and at most 5999, so the result is
            // always a number the writer may change.
            if (id % 2 == 0 && id < 2 * INITIAL)
                ++id;  // the initial keys stay
            const auto t0 = std::chrono::steady_clock::now();
            const int st = present[id] != 0 ? w.remove(keyval(id), rec_for(id)) : w.insert(keyval(id), rec_for(id));
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            // No other process changes the tree, so present is exact and each operation has to
            // succeed. VS_DUPLICATE or VS_NOT_FOUND would mean that the tree lost or kept an
            // entry.
            if (st != VS_OK) {
                vt::write_file(wlog, "operation on " + std::to_string(id) + " answered " + std::to_string(st));
                return 3;
            }
            if (present[id] == 0)
                put[id] = 1;
            present[id] ^= 1;
            longest_us = std::max(longest_us, us);
            ++ops;
        }
        save_bits(put_file, put);
        vt::write_file(wlog, std::to_string(ops) + " " + std::to_string(static_cast<long>(longest_us)));
        return 0;
    });
    pid_t reader = spawn([&] {
        KeyFile r(path, 0);
        if (r.a == nullptr || bt_select_key(r.a, 0) != VS_OK)
            return 2;
        std::vector<uint8_t> seen(DOMAIN, 0);
        long scans = 0, entries = 0;
        const auto end = std::chrono::steady_clock::now() + RUN;
        while (std::chrono::steady_clock::now() < end) {
            bool first = true;
            uint64_t last = 0, stable = 0;
            // The scan runs until VS_END and treats every other status but VS_OK as a failure, so
            // an interrupted scan cannot pass for a complete one.
            for (int st = bt_first(r.a); st != VS_END; st = bt_next(r.a)) {
                if (st != VS_OK) {
                    vt::write_file(rlog, "step answered " + std::to_string(st));
                    return 3;
                }
                const uint64_t id = id_of(r.a->value);
                // Three checks on each entry: the number is in range, the record belongs to it,
                // and it is above the one before. The first entry of a scan has none before it.
                if (id >= DOMAIN || r.rec() != rec_for(id) || (!first && id <= last)) {
                    vt::write_file(rlog, "entry " + std::to_string(id) + " with record " + std::to_string(r.rec()) +
                                             " after " + std::to_string(last));
                    return 4;
                }
                seen[id] = 1;
                // Counts the keys that nobody touches. A scan that skips a leaf while the writer
                // splits or merges pages would come out short of 3000.
                if (id % 2 == 0 && id < 2 * INITIAL)
                    ++stable;
                first = false;
                last = id;
                ++entries;
            }
            if (stable != INITIAL) {
                vt::write_file(rlog, "a scan delivered " + std::to_string(stable) + " of the initial keys");
                return 5;
            }
            ++scans;
        }
        save_bits(seen_file, seen);
        vt::write_file(rlog, std::to_string(scans) + " " + std::to_string(entries));
        return 0;
    });
    // Both children are collected before anything is asserted, so a failure of one does not leave
    // the other running.
    const int wrc = wait_for(writer), rrc = wait_for(reader);
    ASSERT_EQ(wrc, 0) << vt::read_file(wlog);
    ASSERT_EQ(rrc, 0) << vt::read_file(rlog);
    long ops = 0, longest_us = 0, scans = 0, entries = 0;
    std::istringstream(vt::read_file(wlog)) >> ops >> longest_us;
    std::istringstream(vt::read_file(rlog)) >> scans >> entries;
    std::printf("writer: %ld operations, longest %ld us; reader: %ld scans, %ld entries\n", ops, longest_us, scans,
                entries);
    RecordProperty("writer_longest_wait_us", static_cast<int>(longest_us));
    EXPECT_GT(ops, 0);
    EXPECT_GT(scans, 1);
    EXPECT_LT(longest_us, 500000) << "the writer waited half a second for one operation";
    const std::string seen = vt::read_file(seen_file), put = vt::read_file(put_file);
    ASSERT_EQ(seen.size(), DOMAIN);
    ASSERT_EQ(put.size(), DOMAIN);
    // This can be judged only now, with both processes finished: a number the reader saw has to be
    // an initial key or one the writer put in at some time.
    for (uint64_t id = 0; id < DOMAIN; ++id) {
        if (seen[id] != 0) {
            EXPECT_TRUE((id % 2 == 0 && id < 2 * INITIAL) || put[id] != 0)
                << "the reader delivered " << id << ", which the file never held";
        }
    }
}

TEST_F(BtTest, ASearchWaitsForAWriterHoldingTheHeader) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 10);
    // The file named by marker is written by the child just before it gives the lock back, so its
    // presence after the search proves that the search waited.
    const std::string path = kf.path, marker = dir.file("released");
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = spawn([&] {
        ::close(pipefd[0]);
        KeyFile b(path, 0);
        if (b.a == nullptr || bt_select_key(b.a, 0) != VS_OK || bt_lock_hdr(b.a, 1) != 1)
            return 2;
        // Sent only once the lock is held. Without this signal the parent could search before the
        // child has locked anything, and the test would show nothing.
        if (::write(pipefd[1], "L", 1) != 1)
            return 3;
        ::usleep(300 * 1000);
        vt::write_file(marker, "x");
        bt_unlock_hdr(b.a, 1);
        return 0;
    });
    ::close(pipefd[1]);
    char c = 0;
    // The parent has closed its own write end, so if the child fails before writing, this read
    // returns 0 and the test stops here instead of waiting for ever.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    ::close(pipefd[0]);
    EXPECT_EQ(kf.find(2, keyval(4)), VS_OK);
    EXPECT_TRUE(vt::file_exists(marker)) << "the search ran while another process held the header";
    EXPECT_EQ(wait_for(pid), 0);
}

// With fcntl a shared lock taken on a byte that the same process has locked exclusively replaces
// the exclusive one. A search inside a change must therefore not take its usual shared lock, or
// other processes could read a half-changed tree.
TEST_F(BtTest, ASearchUnderTheProcesssOwnHeaderLockKeepsItExclusive) {
    KeyFile kf(key_path());
    ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    fill_even(kf, 10);
    ASSERT_EQ(bt_lock_hdr(kf.a, 0), 1);
    EXPECT_EQ(kf.find(2, keyval(4)), VS_OK);
    const std::string path = kf.path;
    // Asks from another process, because F_GETLK does not report locks of the calling one. A read
    // lock conflicts only with an exclusive lock: exit code 0 means that one is held, 3 that none
    // stands in the way. A shared lock would give 3 as well, so the end of the test also looks at
    // the layer's own list.
    auto probe = [&]() {
        return spawn([&] {
            int fd = ::open(path.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 1;
            if (::fcntl(fd, F_GETLK, &fl) != 0)
                return 2;
            return fl.l_type == F_WRLCK ? 0 : fl.l_type == F_RDLCK ? 1 : 3;
        });
    };
    EXPECT_EQ(wait_for(probe()), 0) << "the header lock is no longer exclusive";
    bt_unlock_hdr(kf.a, 0);
    EXPECT_EQ(wait_for(probe()), 3);  // free
    EXPECT_EQ(find_lock(kf.f->slot, 0), nullptr);
}

TEST_F(BtTest, TwoProcessesInsertingConcurrentlyBuildOneSoundTree) {
    {
        KeyFile kf(key_path());
        ASSERT_EQ(kf.add({{1, 8, 0}}), VS_KEY_ADDED);
    }
    const std::string path = key_path();
    const int per = 4000;
    // Writer 0 inserts the even and writer 1 the odd numbers, each in its own shuffled order. No
    // value is common to both, so each insert must succeed, and the two work on the same leaves
    // all the time.
    auto writer = [&](int which) {
        return spawn([&, which] {
            KeyFile b(path, 0);
            if (b.a == nullptr || bt_select_key(b.a, 0) != VS_OK)
                return 2;
            std::mt19937 rng(static_cast<unsigned>(which + 1));
            std::vector<int> order(per);
            for (int i = 0; i < per; ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), rng);
            for (int i : order) {
                uint64_t n = static_cast<uint64_t>(2 * i + which);
                if (b.insert(keyval(n), rec_for(n)) != VS_OK)
                    return 3;
            }
            return 0;
        });
    };
    // A reader searches all the time: it must only ever see sound trees.
    const std::string stop = dir.file("stop");
    pid_t reader = spawn([&] {
        KeyFile b(path, 0);
        if (b.a == nullptr || bt_select_key(b.a, 0) != VS_OK)
            return 2;
        std::mt19937 rng(7);
        while (!vt::file_exists(stop)) {
            uint64_t n = rng() % (2 * per);
            int st = b.find(2, keyval(n));
            // A value not yet inserted is a proper answer; a wrong record or any other status is
            // not. Exit codes 3 and 4 tell these two failures apart.
            if (st == VS_OK && (b.value() != keyval(n) || b.rec() != rec_for(n)))
                return 3;
            if (st != VS_OK && st != VS_NOT_FOUND)
                return 4;
        }
        return 0;
    });
    pid_t w0 = writer(0), w1 = writer(1);
    EXPECT_EQ(wait_for(w0), 0);
    EXPECT_EQ(wait_for(w1), 0);
    // Written after both writers have ended, whether they succeeded or not, so the reader stops in
    // either case.
    vt::write_file(stop, "");
    EXPECT_EQ(wait_for(reader), 0);

    Checked c = check_key_file(path);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.keys[0].size(), static_cast<std::size_t>(2 * per));
    // The numbers 0 to 7999 are there without a gap, so entry n must be the value n. A lost update
    // would show as a shift from that place on.
    for (int n = 0; n < 2 * per; ++n) {
        ASSERT_EQ(c.keys[0][n].val, keyval(n)) << n;
        ASSERT_EQ(c.keys[0][n].rec, rec_for(n)) << n;
    }
    KeyFile kf(path, 0);
    ASSERT_EQ(bt_select_key(kf.a, 0), VS_OK);
    EXPECT_EQ(kf.scan().size(), static_cast<std::size_t>(2 * per));
}

// Both processes may open the file while it does not exist or is empty. The one that gets the lock
// second must read the header the first one wrote and find the key there, which gives VS_OK and
// neither a second key nor a second page.
TEST_F(BtTest, TwoProcessesCreatingOneKeyFileMakeOneHeader) {
    const std::string path = key_path();
    std::vector<pid_t> pids;
    for (int p = 0; p < 2; ++p)
        pids.push_back(spawn([&] {
            KeyFile b(path);
            if (b.a == nullptr || bt_lock_hdr(b.a, 1) != 1)
                return 2;
            auto d = desc({{1, 8, 0}});
            int st = bt_add_key(b.a, d.data(), 1);
            bt_unlock_hdr(b.a, 1);
            return st == VS_KEY_ADDED || st == VS_OK ? 0 : 3;
        }));
    for (pid_t pid : pids)
        EXPECT_EQ(wait_for(pid), 0);
    bytes f = file_bytes(path);
    EXPECT_EQ(f.size(), FIRST + PAGE);
    EXPECT_EQ(get_u8(f.data(), bt_hdr::key_count), 1);
    EXPECT_EQ(check_key_file(path).error, "");
}

// ---------------------------------------------------------------------------
// Model-based random runs.
// ---------------------------------------------------------------------------

struct RandomRun {
    // Decides the height of the tree: 256 bytes leave at most 6 entries in a page at rest, 100
    // bytes 17, 40 bytes 41 and 8 bytes 126.
    std::size_t klen;
    // Values are drawn from this many numbers. A small space makes duplicates, hits and
    // re-insertions of deleted values frequent.
    uint64_t key_space;
    int steps;
    int check_every;
    uint64_t seed;
};

// Performs random operations on one access and on a std::map beside it, and compares status, value
// and record each time. All choices come from the seed, so a failing run repeats exactly as long
// as the order of the draws is not changed.
void random_run(const std::string& path, const RandomRun& run) {
    SCOPED_TRACE("seed " + std::to_string(run.seed) + ", key length " + std::to_string(run.klen));
    KeyFile kf(path);
    // The length in a segment is one byte, so 256 needs two segments, 255 bytes and 1 byte, which
    // follow each other in the record. The value is then the same bytes in the same order.
    if (run.klen <= 255) {
        ASSERT_EQ(kf.add({{1, static_cast<uint8_t>(run.klen), 0}}), VS_KEY_ADDED);
    } else {
        ASSERT_EQ(kf.add({{1, 255, 0}, {1, static_cast<uint8_t>(run.klen - 255), 255}}), VS_KEY_ADDED);
    }
    // Vectors of unsigned bytes compare from the left just as byte segments do, and all keys of a
    // run have the same length, so the map's order is the tree's order.
    std::map<bytes, uint32_t> model;
    std::mt19937_64 rng(run.seed);
    uint32_t next_rec = 512;
    // Empty after a search or a step that found nothing; no step is then tried, as the model has
    // no starting point to predict from. It may also name an entry that has been deleted since.
    std::optional<std::pair<bytes, uint32_t>> pos;  // where the access stands, when known
    auto pick = [&](uint64_t n) { return rng() % n; };
    auto random_key = [&]() { return keyval(pick(run.key_space), run.klen); };
    // Compares the entry the access stands on with the model's and takes it as the new position. A
    // failed ASSERT ends only this lambda, so pos then keeps its old value.
    auto expect_at = [&](const std::pair<const bytes, uint32_t>& e, int step, const char* op) {
        ASSERT_EQ(kf.value(run.klen), e.first) << op << " at step " << step;
        ASSERT_EQ(kf.rec(), e.second) << op << " at step " << step;
        pos = std::make_pair(e.first, e.second);
    };
    for (int step = 0; step < run.steps; ++step) {
        // Phases of growth and of shrinking, and now and then a drain.
        const int phase = (step / 4000) % 4;
        const int ins_weight = phase == 0 ? 60 : phase == 1 ? 35 : phase == 2 ? 15 : 40;
        const int del_weight = phase == 2 ? 70 : 30;
        // The draw covers the insert weight, the delete weight and 100 shares of reading. In the
        // first phase that is 190: 0 to 59 insert, 60 to 89 delete, 90 to 189 read.
        int r = static_cast<int>(pick(100 + ins_weight + del_weight));
        const char* op = "";
        if (r < ins_weight) {
            op = "insert";
            bytes k = random_key();
            // pos stays as it is, because an insert must not move the access: a later next or prev
            // is still expected to start from the entry it stood on before.
            int st = kf.insert(k, next_rec);
            if (model.count(k) != 0) {
                ASSERT_EQ(st, VS_DUPLICATE) << "insert at step " << step;
            } else {
                ASSERT_EQ(st, VS_OK) << "insert at step " << step;
                model[k] = next_rec;
            }
            // Moves on after a duplicate too, so a record offset is never offered twice and a
            // value that comes back after a delete has a new one.
            next_rec += 16;
        } else if (r < ins_weight + del_weight) {
            op = "delete";
            if (model.empty() || pick(10) == 0) {
                bytes k = random_key();
                auto it = model.find(k);
                // Neither number can be the record of an entry: real ones start at 512 and go up
                // in steps of 16. If the value exists, this tries the right value with a wrong
                // offset, otherwise a missing value.
                uint32_t off = it != model.end() ? it->second + 1 : 7;
                ASSERT_EQ(kf.remove(k, off), VS_NOT_FOUND) << "delete of a missing entry at step " << step;
                pos.reset();
            } else {
                // Takes the first existing entry at or above a random value, or the smallest one
                // if there is none above, so the delete is sure to name a real entry.
                auto it = model.lower_bound(random_key());
                if (it == model.end())
                    it = model.begin();
                ASSERT_EQ(kf.remove(it->first, it->second), VS_OK) << "delete at step " << step;
                // The access goes on standing where the entry was, and a following step must give
                // its former neighbours.
                pos = std::make_pair(it->first, it->second);  // the deleted entry
                model.erase(it);
            }
        } else {
            // Leaves 0 to 99: 20 shares for mode 2, 15 for mode 6, 10 for mode 4, 5 for first or
            // last, and 25 each for next and prev.
            r -= ins_weight + del_weight;
            if (r < 20) {
                op = "find 2";
                bytes k = random_key();
                int st = kf.find(2, k);
                auto it = model.find(k);
                if (it == model.end()) {
                    ASSERT_EQ(st, VS_NOT_FOUND) << "find at step " << step;
                    pos.reset();
                } else {
                    ASSERT_EQ(st, VS_OK) << "find at step " << step;
                    expect_at(*it, step, op);
                }
            } else if (r < 35) {
                op = "find 6";
                bytes k = random_key();
                int st = kf.find(6, k);
                auto it = model.lower_bound(k);
                if (model.empty()) {
                    ASSERT_EQ(st, VS_NOT_FOUND) << op << " at step " << step;
                    pos.reset();
                } else if (it == model.end()) {
                    ASSERT_EQ(st, VS_END) << op << " at step " << step;
                    pos.reset();
                } else {
                    ASSERT_EQ(st, VS_OK) << op << " at step " << step;
                    expect_at(*it, step, op);
                }
            } else if (r < 45) {
                op = "find 4";
                bytes k = random_key();
                int st = kf.find(4, k);
                auto it = model.upper_bound(k);
                if (model.empty()) {
                    ASSERT_EQ(st, VS_NOT_FOUND) << op << " at step " << step;
                    pos.reset();
                } else if (it == model.end()) {
                    // The rule of SearchModes again: nothing above an existing value is
                    // VS_NOT_FOUND, nothing above a missing one is VS_END.
                    ASSERT_EQ(st, model.count(k) != 0 ? VS_NOT_FOUND : VS_END) << op << " at step " << step;
                    pos.reset();
                } else {
                    ASSERT_EQ(st, VS_OK) << op << " at step " << step;
                    expect_at(*it, step, op);
                }
            } else if (r < 50) {
                op = pick(2) == 0 ? "first" : "last";
                bool first = op[0] == 'f';
                int st = first ? bt_first(kf.a) : bt_last(kf.a);
                if (model.empty()) {
                    ASSERT_EQ(st, VS_END) << op << " at step " << step;
                    pos.reset();
                } else {
                    ASSERT_EQ(st, VS_OK) << op << " at step " << step;
                    expect_at(first ? *model.begin() : *model.rbegin(), step, op);
                }
            } else if (pos) {
                const bool forward = r < 75;
                op = forward ? "next" : "prev";
                int st = forward ? bt_next(kf.a) : bt_prev(kf.a);
                auto same = model.find(pos->first);
                // Happens when the entry was deleted and its value inserted again while the access
                // stood there. The two directions differ: next passes over the value, prev stops
                // on it.
                if (!forward && same != model.end() && same->second != pos->second) {
                    // The value is back under another record: answered at once.
                    ASSERT_EQ(st, VS_OK) << op << " at step " << step;
                    expect_at(*same, step, op);
                } else {
                    // Backwards, lower_bound gives the entry itself if it still exists and the
                    // next one above if it was deleted. In both cases the one before it is the
                    // answer, which is why the iterator is moved back further down.
                    auto it = forward ? model.upper_bound(pos->first) : model.lower_bound(pos->first);
                    bool none = forward ? it == model.end() : it == model.begin();
                    if (none) {
                        ASSERT_EQ(st, VS_END) << op << " at step " << step;
                        pos.reset();
                    } else {
                        ASSERT_EQ(st, VS_OK) << op << " at step " << step;
                        if (!forward)
                            --it;
                        expect_at(*it, step, op);
                    }
                }
            }
        }
        // The check reads the whole file, so long runs do it only now and then. The last step is
        // always checked, whatever the interval.
        if ((step + 1) % run.check_every == 0 || step + 1 == run.steps) {
            Checked c = check_key_file(path);
            ASSERT_EQ(c.error, "") << "after " << op << " at step " << step;
            ASSERT_EQ(c.keys.size(), 1u);
            ASSERT_EQ(c.keys[0].size(), model.size()) << "after " << op << " at step " << step;
            std::size_t i = 0;
            // Both sides run in ascending order, so they are compared entry by entry; the sizes
            // were found equal before, which keeps the index in range.
            for (const auto& [k, off] : model) {
                ASSERT_EQ(c.keys[0][i].val, k) << "entry " << i << " after " << op << " at step " << step;
                ASSERT_EQ(c.keys[0][i].rec, off) << "entry " << i << " after " << op << " at step " << step;
                ++i;
            }
        }
    }
}

TEST_F(BtTest, RandomRunSmallPagesCheckedEveryStep) {
    // With 17 entries to a page and up to 700 values the tree grows and shrinks through several
    // pages quickly. 12000 steps cover the first three phases, including the one that shrinks.
    random_run(key_path(), {100, 700, 12000, 1, 20240611});
}

TEST_F(BtTest, RandomRunLongestKeysCheckedEveryStep) {
    // The longest value allowed leaves 7 slots and 6 entries at rest, so splits and merges come
    // every few steps and halves are uneven. It also covers a value made of two segments.
    random_run(key_path(), {256, 300, 8000, 1, 77});
}

TEST_F(BtTest, RandomRun100000Steps) {
    // Full pages of 126 entries and many values, with a check each 1000 steps; 100000 steps go
    // through the four phases six times and begin a seventh round.
    random_run(key_path(), {8, 20000, 100000, 1000, 1234567});
}

TEST_F(BtTest, RandomRunSmallPagesLong) {
    random_run(key_path(), {40, 6000, 100000, 1000, 99});
}

}  // namespace
