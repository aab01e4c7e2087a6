// The native file analyser: a silent verification of a file pair (every key
// indexes exactly the live records of the record file) and an interactive
// analyser with a small command language for looking at headers, records,
// index pages and free lists, checking keys and references, and taking or
// giving back single byte locks.
//
// The analyser works on the pair's own bytes, not through the record and
// key operations: it opens the pair through the record layer (which only
// reads) and then reads NAME.dat and NAME.key itself through their slots of
// the descriptor cache.  It never writes to either file; only the open, as
// every open of the pair does, first rolls back a change that a killed
// writer left half done (files/brfjnl.cpp).  A journal that the open
// refuses (cut short, damaged, or of other files) is described instead.
//
// The silent verification checks more than the counts: the record chain
// (headers, trailers, record numbers), the free list (blocks and chains
// lead to free space of the right length, each once, and every deleted
// record is on a chain), and every key walked in key order (each entry
// leads to a committed record holding the entry's value, the values rise
// strictly, and each live record is in each key exactly once).  The first
// fault found is named on a line of its own.
//
// It exists to look at damaged files, so nothing read from them is trusted:
// every offset, count and length is checked against the file and the buffer
// before it is used.  A tree walk visits each page at most once and no
// deeper than any real tree goes, so a page that points back at itself or
// at another page already seen is reported, never followed round; the free
// list is walked the same way.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"

namespace {

constexpr char MODULE[] = "BRFANAL";

constexpr int64_t FIRST_REC = static_cast<int64_t>(BRF_HDR_REGION);  // 512
constexpr int64_t REC_OVERHEAD = BRF_REC_HDR + BRF_TRAILER;           // 16
constexpr int64_t FIRST_PAGE = static_cast<int64_t>(BT_HDR_REGION);   // 1536
constexpr std::size_t PAGE_HDR = 8;    // parent, count, age
constexpr std::size_t PAGE_DUMP = 256;  // bytes shown by DUMP PAGE @
constexpr std::size_t LINE_ROOM = 1024;  // a command line of up to 1023 characters
// No real tree is this deep (a 2 GB key file holds 2^20 pages); a walk that
// gets deeper is following a damaged chain of pages.
constexpr int MAX_DEPTH = 64;

constexpr char NO_KEY_FILE[] = "  There is no key file\n";
constexpr char NO_KEY_HDR[] = "  Can't read key file header\n";
constexpr char BAD_KEY[] = "  Sorry, bad key number - use DUMP HEADER\n";
constexpr char BAD_SWITCH[] = "do_cmd() unexpected case in switch()";

// Command codes.
enum : int {
    C_DUMP_HEADER = 0,
    C_DUMP_KEY = 1,
    C_DUMP_INDEX = 2,
    C_DUMP_REC_NO = 3,
    C_DUMP_REC = 4,
    C_DUMP_FREE = 5,
    C_SET_KEY = 6,
    C_VERIFY_KEY = 7,
    C_FIND_POINTERS = 8,
    C_HELP = 9,
    C_EXIT = 10,
    C_AGAIN = 11,
    C_NEXT = 12,
    C_COUNT_REC = 13,
    C_SET_PAGE_LEN = 14,
    C_DUMP_PAGE = 15,
    C_SET_FILE_DATA = 16,
    C_SET_FILE_INDEX = 17,
    C_LOCK_BYTE = 18,
    C_UNLOCK_BYTE = 19,
    C_SET_BUF_SIZE = 20,
    C_CHECK_REFS = 21,
};

struct command {
    const char* name;
    int code;
    bool takes_number;
};

// The command table, in the order of matching and of HELP.  A line matches
// the first name that it begins with over the name's full length.
constexpr command COMMANDS[] = {
    {"DUMP HEADER", C_DUMP_HEADER, false},
    {"DUMP KEY", C_DUMP_KEY, true},
    {"DUMP INDEX @", C_DUMP_INDEX, true},
    {"DUMP REC #", C_DUMP_REC_NO, true},
    {"DUMP REC @", C_DUMP_REC, true},
    {"DUMP FREE", C_DUMP_FREE, false},
    {"SET KEY #", C_SET_KEY, true},
    {"VERIFY KEY #", C_VERIFY_KEY, true},
    {"FIND POINTERS", C_FIND_POINTERS, false},
    {"HELP", C_HELP, false},
    {"EXIT", C_EXIT, false},
    {"QUIT", C_EXIT, false},
    {"AGAIN", C_AGAIN, false},
    {"NEXT", C_NEXT, false},
    {"COUNT REC", C_COUNT_REC, false},
    {"SET PAGE LEN", C_SET_PAGE_LEN, true},
    {"SET BUF SIZE", C_SET_BUF_SIZE, true},
    {";", C_AGAIN, false},
    {".", C_NEXT, false},
    {"DUMP PAGE @", C_DUMP_PAGE, true},
    {"SET FILE DATA", C_SET_FILE_DATA, false},
    {"SET FILE INDEX", C_SET_FILE_INDEX, false},
    {"LOCK BYTE @", C_LOCK_BYTE, true},
    {"UNLOCK BYTE @", C_UNLOCK_BYTE, true},
    {"CHECK REFS", C_CHECK_REFS, false},
};

// The current file of DUMP PAGE @, LOCK BYTE @ and UNLOCK BYTE @.
enum : int { FILE_DATA = 0, FILE_INDEX = 1 };

// The analyser's state; one per process.
struct anal_state {
    FILE* out = stderr;
    bool interactive = false;
    brf_access* access = nullptr;
    int64_t key = 0;             // SET KEY #
    int file = FILE_DATA;        // SET FILE DATA / INDEX
    int64_t rec_pos = 0;         // last record position
    int64_t page_pos = 0;        // last page position
    int last_code = -1;          // last command that records itself (AGAIN, NEXT)
    int64_t last_n = 0;          // and its number
    int64_t page_len = 0;        // SET PAGE LEN; 0 no paging
    int64_t buf_size = 256;      // SET BUF SIZE: the step of NEXT after DUMP PAGE @
    int64_t refs_count = 0;      // records of the last CHECK REFS
};
anal_state st;

// One entry of the reference list of CHECK REFS: a live record and one
// referenced flag per key (bit k for key k).
struct ref_entry {
    uint32_t offset;
    uint16_t keys;
};
using ref_list = std::vector<ref_entry>;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(st.out, fmt, ap);
    va_end(ap);
}

// Messages of the walks, printed only by the interactive analyser.
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
    if (!st.interactive)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(st.out, fmt, ap);
    va_end(ap);
}

// A hex-and-text dump on standard output, kept in order with the messages.
void hex_dump(const uint8_t* b, std::size_t n) {
    std::fflush(st.out);
    ut_hex_dump(stdout, b, n);
    std::fflush(stdout);
}

int as_int(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// ---------------------------------------------------------------------------
// Reading the files.
// ---------------------------------------------------------------------------

brf_file* dat() { return st.access->file; }
bt_file* keys() { return st.access->file->keys; }

// Reads up to n bytes at off; answers how many arrived.
std::size_t read_at(int slot, int64_t off, void* buf, std::size_t n) {
    if (off < 0)
        return 0;
    const int fd = fd_get(slot);
    if (fd < 0)
        return 0;
    return fd_pread_upto(fd, buf, n, static_cast<off_t>(off));
}

bool read_all(int slot, int64_t off, void* buf, std::size_t n) { return read_at(slot, off, buf, n) == n; }

int64_t size_of(int slot) {
    struct stat sb{};
    if (fd_fstat(slot, &sb) != 0)
        return -1;
    return static_cast<int64_t>(sb.st_size);
}

// The record file header as it is on disk now (other processes may have
// changed it); the copy read at open when it cannot be read.
struct dat_header {
    uint16_t flags;
    int16_t version;
    uint32_t rec_len;
    uint32_t free_list;
    uint32_t end;
};

dat_header read_dat_hdr() {
    uint8_t b[BRF_HDR_USED];
    dat_header h{};
    if (read_all(dat()->slot, 0, b, sizeof b)) {
        h.flags = get_u16(b, brf_hdr::flags);
        h.version = get_i16(b, brf_hdr::version);
        h.rec_len = get_u32(b, brf_hdr::rec_len);
        h.free_list = get_u32(b, brf_hdr::free_list);
        h.end = get_u32(b, brf_hdr::end);
    } else {
        const brf_header& m = dat()->hdr;
        h = {m.flags, static_cast<int16_t>(m.version), m.rec_len, m.free_list, m.end};
    }
    return h;
}

// The key file header as it is on disk now; false (with the message in
// interactive mode) when it cannot be read whole.
bool read_key_hdr(uint8_t* b) {
    if (read_all(keys()->slot, 0, b, BT_HDR_LEN))
        return true;
    note("%s", NO_KEY_HDR);
    return false;
}

int key_count(const uint8_t* kh) { return std::min<int>(get_u8(kh, bt_hdr::key_count), BT_MAX_KEYS); }

// The key file header; false, with the message, when the pair has no key
// file or its header cannot be read.
bool key_file_hdr(uint8_t* kh) {
    if (keys() == nullptr) {
        say("%s", NO_KEY_FILE);
        return false;
    }
    return read_key_hdr(kh);
}

// ---------------------------------------------------------------------------
// Counting records.
// ---------------------------------------------------------------------------

// Counts the live records of the record file (with a list given, their
// offsets are recorded in order); -1 when the file cannot be walked.
int64_t count_records(ref_list* refs) {
    const dat_header h = read_dat_hdr();
    const int slot = dat()->slot;
    const int64_t size = size_of(slot);

    // A record file without its key file that marks fixed-length records
    // is taken as records of the record length from offset 0.
    if (keys() == nullptr && (h.flags & BRF_FIXED) != 0 && h.rec_len > 0) {
        const int64_t n = size < 0 ? 0 : size / h.rec_len;
        note("  %d active records; %d deleted records\n", as_int(n), 0);
        return n;
    }
    if (size < FIRST_REC) {
        note("  Empty File\n");
        return 0;
    }

    int64_t live = 0, deleted = 0;
    for (int64_t off = FIRST_REC; off < static_cast<int64_t>(h.end);) {
        uint8_t rh[BRF_REC_HDR];
        if (!read_all(slot, off, rh, sizeof rh)) {
            note("Incomplete record header at seek position %d\n", as_int(off));
            return -1;
        }
        // A length of 0 is as damaged as a negative one: the walk would step
        // into the middle of the following records.
        const int len = get_i16(rh, brf_rec::length);
        if (len <= 0) {
            note("Bad record length in header at seek position %d\n", as_int(off));
            return -1;
        }
        // The trailer lies behind the data: when it can be read, so can the
        // data; when it cannot, the file size tells which part is missing.
        uint8_t tr[BRF_TRAILER];
        const int64_t trailer = off + static_cast<int64_t>(BRF_REC_HDR) + len;
        if (!read_all(slot, trailer, tr, sizeof tr)) {
            if (size_of(slot) < trailer)
                note("Can't read record at seek position %d\n", as_int(off));
            else
                note("Can't read trailer related to header at seek position %d\n", as_int(off));
            return -1;
        }
        const uint8_t flags = rh[brf_rec::flags];
        if ((flags & BRF_UNCOMMITTED) != 0) {
            // free-list blocks and records whose writer never finished
        } else if ((flags & BRF_DELETED) != 0) {
            ++deleted;
        } else {
            ++live;
            if (refs != nullptr)
                refs->push_back({static_cast<uint32_t>(off), 0});
        }
        off = trailer + static_cast<int64_t>(BRF_TRAILER);
    }
    note("  %d active records; %d deleted records\n", as_int(live), as_int(deleted));
    return live;
}

// ---------------------------------------------------------------------------
// Key trees.
// ---------------------------------------------------------------------------

struct key_geom {
    int no = 0;
    uint32_t root = 0;
    int nseg = 0;
    std::size_t klen = 0;
    std::size_t E = 0;       // entry size: key length + 8
    std::size_t psize = 0;   // page size of the key file
    int64_t cap = 0;         // entries that fit into a page
    struct {
        uint8_t type, len;
        uint16_t off;
    } seg[BT_MAX_KEYS] = {};
};

// The geometry of key k from a key file header; false for a key number
// outside the header's keys.
bool key_geom_of(const uint8_t* kh, int64_t k, key_geom* g) {
    if (k < 0 || k >= key_count(kh))
        return false;
    const uint8_t* kd = kh + bt_hdr::keys + static_cast<std::size_t>(k) * bt_hdr::key_size;
    g->no = static_cast<int>(k);
    g->root = get_u32(kd, bt_keyd::root);
    g->nseg = std::min<int>(get_u8(kd, bt_keyd::seg_count), BT_MAX_KEYS);
    g->klen = get_u16(kd, bt_keyd::key_len);
    g->E = g->klen + 8;
    g->psize = get_u16(kh, bt_hdr::page_size);
    g->cap = g->psize >= 12 ? static_cast<int64_t>((g->psize - 12) / g->E) : 0;
    for (int i = 0; i < g->nseg; ++i) {
        const uint8_t* s = kd + bt_keyd::segs + static_cast<std::size_t>(i) * bt_keyd::seg_size;
        g->seg[i].type = s[0];
        g->seg[i].len = s[1];
        g->seg[i].off = get_u16(s, 2);
    }
    return true;
}

inline std::size_t child_at(const key_geom& g, int64_t i) { return PAGE_HDR + static_cast<std::size_t>(i) * g.E; }
inline std::size_t entry_at(const key_geom& g, int64_t i) { return child_at(g, i) + 4; }

// A walk over one key's tree: for every entry of a page, in order, the
// entry is visited and then the entry's child page is walked; then the
// rightmost child.  A silent (strict) walk gives up at the first damage.
class tree_walk {
public:
    // visit(page, slot, record offset, key value) answers false for a bad entry.
    using visit_fn = std::function<bool(uint32_t, int, uint32_t, const uint8_t*)>;

    tree_walk(const key_geom& g, visit_fn visit) : g_(g), visit_(std::move(visit)), strict_(!st.interactive) {}

    // The number of entries of the tree, or -1 when a strict walk met damage.
    int64_t run() {
        if (g_.root == 0)
            return 0;
        seen_.insert(g_.root);
        return page(g_.root, 0);
    }

private:
    // Pages lie at 1536 + k * page size and are read whole.
    bool read_page(uint32_t off, std::vector<uint8_t>& p) const {
        const int64_t o = off;
        if (g_.psize < 12 || o < FIRST_PAGE || (o - FIRST_PAGE) % static_cast<int64_t>(g_.psize) != 0)
            return false;
        return read_all(keys()->slot, o, p.data(), g_.psize);
    }

    int64_t page(uint32_t off, int depth) {
        std::vector<uint8_t> p(std::max<std::size_t>(g_.psize, PAGE_HDR));
        if (!read_page(off, p)) {
            note("Unable to read page at %d\n", as_int(off));
            return strict_ ? -1 : 0;
        }
        const int64_t n = get_u16(p.data(), bt_page::count);
        const int64_t fit = std::min(n, g_.cap);
        int64_t total = 0;
        for (int64_t i = 0; i < fit; ++i) {
            ++total;
            const uint32_t dseek = get_u32(p.data(), entry_at(g_, i));
            if (!visit_(off, static_cast<int>(i), dseek, p.data() + entry_at(g_, i) + 4) && strict_)
                return -1;
            const int64_t c = child(off, p, i, depth);
            if (c < 0)
                return -1;
            total += c;
        }
        if (n > g_.cap) {
            // More entries than the page can hold: the count is damaged.
            note("Invalid key in page %d, slot %d\n", as_int(off), as_int(g_.cap));
            return strict_ ? -1 : total;
        }
        const int64_t c = child(off, p, n, depth);
        return c < 0 ? -1 : total + c;
    }

    // Walks child i of a page; a child already seen, or one deeper than any
    // real tree, belongs to a damaged tree and is not followed.
    int64_t child(uint32_t off, const std::vector<uint8_t>& p, int64_t i, int depth) {
        const uint32_t c = get_u32(p.data(), child_at(g_, i));
        if (c == 0)
            return 0;
        if (depth + 1 >= MAX_DEPTH || !seen_.insert(c).second) {
            note("Invalid key in page %d, slot %d\n", as_int(off), as_int(i));
            return strict_ ? -1 : 0;
        }
        return page(c, depth + 1);
    }

    const key_geom& g_;
    visit_fn visit_;
    bool strict_;
    std::unordered_set<uint32_t> seen_;
};

// Checks an entry's data pointer: the record it names must exist, be
// readable and not deleted, and hold the entry's key value at the key's
// segments.  The messages are printed in interactive mode only.
bool check_dseek(const key_geom& g, uint32_t dseek, const uint8_t* value, int64_t rec_end,
                 std::vector<uint8_t>& data) {
    const int slot = dat()->slot;
    const int d = as_int(dseek);
    // No record lies inside the 512-byte file header either.
    if (static_cast<int64_t>(dseek) < FIRST_REC || static_cast<int64_t>(dseek) >= rec_end) {
        note("Invalid data pointer (%d)\n", d);
        return false;
    }
    uint8_t rh[BRF_REC_HDR];
    if (!read_all(slot, dseek, rh, sizeof rh)) {
        note("Can't read record header at %d\n", d);
        return false;
    }
    const int len = get_i16(rh, brf_rec::length);
    if (len <= 0 || !read_all(slot, static_cast<int64_t>(dseek) + static_cast<int64_t>(BRF_REC_HDR), data.data(),
                              static_cast<std::size_t>(len))) {
        note("Can't read record at %d\n", d);
        return false;
    }
    bool ok = true;
    uint8_t tr[BRF_TRAILER];
    if (!read_all(slot, static_cast<int64_t>(dseek) + static_cast<int64_t>(BRF_REC_HDR) + len, tr, sizeof tr)) {
        note("Can't read record trailer at %d\n", d);
        ok = false;
    }
    if ((rh[brf_rec::flags] & BRF_DELETED) != 0) {
        note("Index points to a deleted record at %d\n", d);
        ok = false;
    }
    // Segment by segment, the record's bytes against the next bytes of the
    // key value; a segment outside the record or the key cannot match.
    std::size_t pos = 0;
    bool same = true;
    for (int i = 0; i < g.nseg && same; ++i) {
        const std::size_t sl = g.seg[i].len, so = g.seg[i].off;
        same = so + sl <= static_cast<std::size_t>(len) && pos + sl <= g.klen &&
               std::memcmp(data.data() + so, value + pos, sl) == 0;
        pos += sl;
    }
    if (!same) {
        note("Index points to wrong record at %d\n", d);
        ok = false;
    }
    return ok;
}

// Counts the entries of key k, checking every data pointer; with a list,
// marks each listed record that an entry of the key names.  -1 in a silent
// count that met a bad entry or a damaged page.
int64_t count_key(const uint8_t* kh, int k, ref_list* refs) {
    key_geom g;
    if (!key_geom_of(kh, k, &g))
        return st.interactive ? 0 : -1;
    const int64_t rec_end = read_dat_hdr().end;
    std::vector<uint8_t> data(32768);
    tree_walk walk(g, [&](uint32_t page, int slot, uint32_t dseek, const uint8_t* value) {
        const bool ok = check_dseek(g, dseek, value, rec_end, data);
        if (!ok)
            note("Invalid key in page %d, slot %d\n", as_int(page), slot);
        if (refs != nullptr) {
            auto it = std::lower_bound(refs->begin(), refs->end(), dseek,
                                       [](const ref_entry& e, uint32_t v) { return e.offset < v; });
            if (it != refs->end() && it->offset == dseek)
                it->keys = static_cast<uint16_t>(it->keys | (1u << k));
        }
        return ok;
    });
    return walk.run();
}

// ---------------------------------------------------------------------------
// Commands.
// ---------------------------------------------------------------------------

void dump_header() {
    const dat_header h = read_dat_hdr();
    say("BRF File Header\n\n");
    say("  Version: %d\n", h.version);
    say("  Flags: 0x%x (", h.flags);
    say((h.flags & BRF_FIXED) != 0 ? " FIXED LENGTH )\n" : " VARIABLE LENGTH )\n");
    say("  Record length: %d\n", as_int(h.rec_len));
    say("  freelist(%d)  eofseek(%d)\n", as_int(h.free_list), as_int(h.end));
    if (keys() == nullptr) {
        say("%s", NO_KEY_FILE);
        return;
    }
    say("Btree file header\n");
    uint8_t kh[BT_HDR_LEN];
    if (!read_key_hdr(kh))
        return;
    say("  Version: %d  Page size: %d  Free Page header: %d\n", get_u16(kh, bt_hdr::version),
        get_u16(kh, bt_hdr::page_size), as_int(get_u32(kh, bt_hdr::free_page)));
    say("  Eofseek: %d  Key Count: %d\n", as_int(get_u32(kh, bt_hdr::end)), get_u8(kh, bt_hdr::key_count));
    for (int k = 0; k < key_count(kh); ++k) {
        const uint8_t* kd = kh + bt_hdr::keys + static_cast<std::size_t>(k) * bt_hdr::key_size;
        const int nseg = get_u8(kd, bt_keyd::seg_count);
        say("    %02d) Key #%d root (%d) length (%d) segments (%d)\n", k, get_u8(kd, bt_keyd::key_no),
            as_int(get_u32(kd, bt_keyd::root)), get_u16(kd, bt_keyd::key_len), nseg);
        for (int i = 0; i < std::min(nseg, BT_MAX_KEYS); ++i) {
            const uint8_t* s = kd + bt_keyd::segs + static_cast<std::size_t>(i) * bt_keyd::seg_size;
            say("           %d) type (%d) poffs (%d) len (%d)\n", i, s[0], get_u16(s, 2), s[1]);
        }
    }
}

void dump_rec(int64_t n) {
    st.rec_pos = n;
    const int slot = dat()->slot;
    const int at = as_int(n);
    uint8_t rh[BRF_REC_HDR];
    if (!read_all(slot, n, rh, sizeof rh)) {
        say("can't read record header at %d\n", at);
        return;
    }
    const int len = get_i16(rh, brf_rec::length);
    if (len <= 0) {
        say("bad record length at %d\n", at);
        return;
    }
    std::vector<uint8_t> data(static_cast<std::size_t>(len));
    if (!read_all(slot, n + static_cast<int64_t>(BRF_REC_HDR), data.data(), data.size())) {
        say("can't read record at %d\n", at);
        return;
    }
    uint8_t tr[BRF_TRAILER];
    if (!read_all(slot, n + static_cast<int64_t>(BRF_REC_HDR) + len, tr, sizeof tr)) {
        say("can't read trailer at %d\n", at);
        return;
    }
    const uint8_t flags = rh[brf_rec::flags];
    // A free-list block keeps its not-committed flag; only data long enough
    // to hold the block's table is shown as one.
    if ((flags & BRF_UNCOMMITTED) != 0 && data.size() >= brf_free::size) {
        const uint8_t* t = data.data();
        say("FREE_BLOCK ( seek = %d, len = %d, next = %d )\n", at, len, as_int(get_u32(t, brf_free::next)));
        for (int i = 0; i < brf_free::slots; ++i)
            say("    (%02d) len = %d, seek = %08d\n", i,
                get_i16(t, brf_free::lengths + 2 * static_cast<std::size_t>(i)),
                as_int(get_u32(t, brf_free::heads + 4 * static_cast<std::size_t>(i))));
        return;
    }
    say("Seek (%d)\tLen (%d)  Age (%d)\n", at, len, rh[brf_rec::age]);
    if ((flags & BRF_DELETED) != 0)
        say("    *** DELETED **** \n\n");
    for (std::size_t off = 0; off < data.size(); off += 16) {
        char line[128];
        std::size_t w = 0;
        w += static_cast<std::size_t>(std::snprintf(line + w, sizeof line - w, "           "));
        for (std::size_t i = 0; i < 16; ++i) {
            if (off + i < data.size())
                w += static_cast<std::size_t>(std::snprintf(line + w, sizeof line - w, "%02x ", data[off + i]));
            else
                w += static_cast<std::size_t>(std::snprintf(line + w, sizeof line - w, "   "));
        }
        w += static_cast<std::size_t>(std::snprintf(line + w, sizeof line - w, " |"));
        for (std::size_t i = 0; i < 16; ++i) {
            char c = ' ';
            if (off + i < data.size()) {
                const uint8_t b = data[off + i];
                c = b >= 0x20 && b <= 0x7D ? static_cast<char>(b) : '.';
            }
            line[w++] = c;
        }
        line[w] = '\0';
        say("%s|\n", line);
    }
}

// Reads one character for "more..."; the rest of its line is passed over.
int more_reply() {
    std::fflush(st.out);
    const int c = std::getchar();
    for (int r = c; r != '\n' && r != EOF;)
        r = std::getchar();
    return c;
}

void dump_index(int64_t n) {
    st.page_pos = n;
    if (keys() == nullptr) {
        say("%s", NO_KEY_FILE);
        return;
    }
    if (n == 0)
        return;
    uint8_t kh[BT_HDR_LEN];
    if (!read_key_hdr(kh))
        return;
    key_geom g;
    if (!key_geom_of(kh, st.key, &g)) {
        say("%s", BAD_KEY);
        return;
    }
    std::vector<uint8_t> p(g.psize);
    if (g.psize < 12 || !read_all(keys()->slot, n, p.data(), p.size())) {
        say("Can't read page at %d\n", as_int(n));
        return;
    }
    const int64_t count = get_u16(p.data(), bt_page::count);
    say("\n------- PAGE_HDR(%d): %08d parent = %08d - %d keys (age %d)\n", g.no, as_int(n),
        as_int(get_u32(p.data(), bt_page::parent)), as_int(count), get_u16(p.data(), bt_page::age));
    int64_t lines = 0;
    const int64_t fit = std::min(count, g.cap);
    for (int64_t i = 0; i < fit; ++i) {
        say("  %03d: DOWN(%08d) - DSEEK(%08d)\n", as_int(i), as_int(get_u32(p.data(), child_at(g, i))),
            as_int(get_u32(p.data(), entry_at(g, i))));
        hex_dump(p.data() + entry_at(g, i) + 4, g.klen);
        if (st.page_len > 0) {
            lines += 3 + static_cast<int64_t>(g.klen / 16);
            if (lines >= st.page_len) {
                say("more...");
                const int c = more_reply();
                if (c == 'q' || c == 'Q' || c == EOF)
                    return;
                lines = 0;
            }
        }
    }
    if (count > g.cap) {
        say("Invalid key in page %d, slot %d\n", as_int(n), as_int(g.cap));
        return;
    }
    say(" Next: DOWN(%08d)\n", as_int(get_u32(p.data(), child_at(g, count))));
}

void dump_free() {
    const dat_header h = read_dat_hdr();
    const int slot = dat()->slot;
    const int64_t size = size_of(slot);
    std::unordered_set<uint32_t> seen;
    for (uint32_t blk = h.free_list; blk != 0;) {
        const int64_t b = blk;
        // A block outside the file, or one met before (the chain goes round),
        // ends the list.
        if (b < FIRST_REC || b + static_cast<int64_t>(BRF_REC_HDR + brf_free::size) > size ||
            !seen.insert(blk).second) {
            say("Invalid free block pointer (%010d)\n", as_int(b));
            return;
        }
        uint8_t t[brf_free::size];
        if (!read_all(slot, b + static_cast<int64_t>(BRF_REC_HDR), t, sizeof t)) {
            say("Can't read frb at %010d\n", as_int(b));
            return;
        }
        const uint32_t next = get_u32(t, brf_free::next);
        say("This FRB is at %010d, next one at %010d\n", as_int(b), as_int(next));
        say("\t ## - Length Seek\n");
        for (int i = 0; i < brf_free::slots; ++i) {
            const int len = get_i16(t, brf_free::lengths + 2 * static_cast<std::size_t>(i));
            if (len == 0)
                continue;
            const uint32_t head = get_u32(t, brf_free::heads + 4 * static_cast<std::size_t>(i));
            say("\t %02d - %06d %010d\n", i, len, as_int(head));
            if (static_cast<int64_t>(head) >= size)
                say("Invalid free seek value\n");
        }
        blk = next;
    }
}

void dump_page(int64_t n) {
    int slot = dat()->slot;
    if (st.file == FILE_INDEX && keys() != nullptr) {
        slot = keys()->slot;
        st.page_pos = n;
    } else {
        st.rec_pos = n;
    }
    uint8_t b[PAGE_DUMP];
    if (!read_all(slot, n, b, sizeof b)) {
        say("Can't read %d bytes at %d\n", static_cast<int>(PAGE_DUMP), as_int(n));
        return;
    }
    say("Dump of %d bytes at %d\n", static_cast<int>(PAGE_DUMP), as_int(n));
    hex_dump(b, sizeof b);
}

// Counts the values of every key against the live record count (with a
// list given, the records each key names are marked in it).
void verify_counts(const uint8_t* kh, int64_t records, ref_list* refs) {
    for (int k = 0; k < key_count(kh); ++k) {
        say("Verifying key #%d - ", k);
        const int64_t c = count_key(kh, k, refs);
        say("%d key values\n", as_int(c));
        if (c != records)
            say("  Invalid key count on key %d\n", k);
    }
}

void verify_key(int64_t n) {
    uint8_t kh[BT_HDR_LEN];
    if (!key_file_hdr(kh))
        return;
    if (n == -1) {
        const int64_t records = count_records(nullptr);
        if (records < 0)
            return;
        say("Looking for %d key values\n", as_int(records));
        verify_counts(kh, records, nullptr);
        return;
    }
    if (n < 0 || n >= key_count(kh)) {
        say("%s", BAD_KEY);
        return;
    }
    say("  Total number of key values:  %d\n", as_int(count_key(kh, static_cast<int>(n), nullptr)));
}

void check_refs() {
    if (keys() == nullptr) {
        say("%s", NO_KEY_FILE);
        return;
    }
    ref_list refs;
    const int64_t records = count_records(&refs);
    if (records < 0)
        return;
    st.refs_count = records;
    std::sort(refs.begin(), refs.end(), [](const ref_entry& x, const ref_entry& y) { return x.offset < y.offset; });
    uint8_t kh[BT_HDR_LEN];
    if (!read_key_hdr(kh))
        return;
    verify_counts(kh, records, &refs);
    for (int k = 0; k < key_count(kh); ++k)
        for (const ref_entry& e : refs)
            if ((e.keys & (1u << k)) == 0)
                say("  Data record at %d not referenced by key %d\n", as_int(e.offset), k);
}

void find_pointers() {
    uint8_t kh[BT_HDR_LEN];
    if (!key_file_hdr(kh))
        return;
    for (int k = 0; k < key_count(kh); ++k) {
        key_geom g;
        if (!key_geom_of(kh, k, &g))
            continue;
        tree_walk walk(g, [&](uint32_t page, int slot, uint32_t dseek, const uint8_t*) {
            if (static_cast<int64_t>(dseek) == st.rec_pos)
                say("Dseek found in key %d page %d slot %d\n", k, as_int(page), slot);
            return true;
        });
        walk.run();
    }
}

// LOCK BYTE @ and UNLOCK BYTE @: the one-byte lock of the lock layer on the
// current file.  Only a byte that this analyser locked is given back: any
// other (the open lock on byte 1, a byte never locked) is not this
// command's to release, and the lock registry must keep counting right.
void lock_byte(int64_t n, bool lock) {
    int slot = dat()->slot;
    if (st.file == FILE_INDEX && keys() != nullptr)
        slot = keys()->slot;
    bool done = n >= 0 && n <= static_cast<int64_t>(UINT32_MAX) &&
                fd_lseek(slot, static_cast<off_t>(n), SEEK_SET) == static_cast<off_t>(n);
    if (done && !lock)
        done = find_lock(slot, static_cast<uint32_t>(n)) != nullptr;
    if (done)
        done = lock_region(slot, 0, lock ? 1 : 0, LK_MANUAL) != 0;
    if (!done)
        say("** LOCK REQUEST FAILED **\n");
    else
        say(lock ? "Byte %d locked\n" : "Byte %d unlocked\n", as_int(n));
}

void help() {
    for (const command& c : COMMANDS)
        say("    %s %s\n", c.name, c.takes_number ? "<n>" : " ");
}

[[noreturn]] void finish_and_exit() {
    brf_file* f = dat();
    brf_free_acces(st.access);
    st.access = nullptr;
    brfclose(f);
    std::fflush(stdout);
    std::fflush(st.out);
    std::exit(0);
}

bool records_itself(int code) {
    switch (code) {
    case C_DUMP_HEADER:
    case C_DUMP_INDEX:
    case C_DUMP_REC:
    case C_DUMP_FREE:
    case C_VERIFY_KEY:
    case C_FIND_POINTERS:
    case C_COUNT_REC:
    case C_DUMP_PAGE:
    case C_CHECK_REFS: return true;
    default: return false;
    }
}

void perform(int code, int64_t n) {
    if (records_itself(code)) {
        st.last_code = code;
        st.last_n = n;
    }
    switch (code) {
    case C_DUMP_HEADER: dump_header(); break;
    case C_DUMP_KEY: break;
    case C_DUMP_INDEX: dump_index(n); break;
    case C_DUMP_REC_NO: break;
    case C_DUMP_REC: dump_rec(n); break;
    case C_DUMP_FREE: dump_free(); break;
    case C_SET_KEY: st.key = n; break;
    case C_VERIFY_KEY: verify_key(n); break;
    case C_FIND_POINTERS: find_pointers(); break;
    case C_HELP: help(); break;
    case C_EXIT: finish_and_exit();
    case C_AGAIN:
        // The command runs again with the number it had.
        if (st.last_code >= 0)
            perform(st.last_code, st.last_n);
        break;
    case C_NEXT: {
        const dat_header h = read_dat_hdr();
        if (st.last_code == C_DUMP_REC && (h.flags & BRF_FIXED) != 0 && h.rec_len > 0)
            perform(C_DUMP_REC, st.rec_pos + REC_OVERHEAD + h.rec_len);
        else if (st.last_code == C_DUMP_PAGE)
            perform(C_DUMP_PAGE, (st.file == FILE_INDEX && keys() != nullptr ? st.page_pos : st.rec_pos) + st.buf_size);
        else
            os_report(MODULE, __LINE__, "%s", BAD_SWITCH);
        break;
    }
    case C_COUNT_REC: count_records(nullptr); break;
    case C_SET_PAGE_LEN: st.page_len = n; break;
    case C_DUMP_PAGE: dump_page(n); break;
    case C_SET_FILE_DATA: st.file = FILE_DATA; break;
    case C_SET_FILE_INDEX:
        if (keys() == nullptr)
            say("%s", NO_KEY_FILE);
        else
            st.file = FILE_INDEX;
        break;
    case C_LOCK_BYTE: lock_byte(n, true); break;
    case C_UNLOCK_BYTE: lock_byte(n, false); break;
    case C_SET_BUF_SIZE: st.buf_size = n; break;
    case C_CHECK_REFS: check_refs(); break;
    default: os_report(MODULE, __LINE__, "%s", BAD_SWITCH); break;
    }
}

// The number behind a command name: "ALL" is -1, anything else is read as
// a decimal number.
int64_t command_number(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    if (std::strncmp(p, "ALL", 3) == 0)
        return -1;
    const long long v = std::strtoll(p, nullptr, 10);
    return std::clamp<long long>(v, INT32_MIN, INT32_MAX);
}

// Reads and performs one command on the pair of the record file handle
// (whose file block holds the key file, or none).  The end of standard
// input ends the analyser as EXIT does.
void do_cmd(bt_file* key_file, brf_access* rec) {
    st.access = rec;
    (void)key_file;  // the same as rec->file->keys, read from there
    say("BRF> ");
    std::fflush(st.out);
    char line[LINE_ROOM];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        finish_and_exit();
    std::size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n')
        line[--len] = '\0';
    else
        for (int c = 0; c != '\n' && c != EOF;)  // the rest of an overlong line
            c = std::getchar();
    if (len > 0 && line[len - 1] == '\r')
        line[--len] = '\0';
    for (std::size_t i = 0; i < len; ++i)
        line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    for (const command& c : COMMANDS) {
        const std::size_t n = std::strlen(c.name);
        if (std::strncmp(p, c.name, n) != 0)
            continue;
        perform(c.code, c.takes_number ? command_number(p + n) : 0);
        return;
    }
    say("huh?\a\n");
}

// Opens the pair (or the record file alone), checks the format version and
// verifies or analyses.
// ---------------------------------------------------------------------------
// The checks of the silent verification.
// ---------------------------------------------------------------------------

// A record of the record chain.
struct chain_rec {
    uint8_t flags;
    uint16_t length;
    int on_chain;     // free chains naming it
    int16_t refs[BT_MAX_KEYS];  // key entries naming it, per key
};
using chain_map = std::map<uint32_t, chain_rec>;

// The record chain from 512 to the end: every header readable with a
// length, its trailer repeating it, record numbers counting up from 0.
bool check_chain(chain_map* recs) {
    const dat_header h = read_dat_hdr();
    const int slot = dat()->slot;
    const int64_t size = size_of(slot);
    if (static_cast<int64_t>(h.end) < FIRST_REC || static_cast<int64_t>(h.end) > size) {
        say("  End of file %d does not match the file size %d\n", as_int(h.end), as_int(size));
        return false;
    }
    uint32_t number = 0;
    for (int64_t off = FIRST_REC; off < static_cast<int64_t>(h.end); ++number) {
        uint8_t rh[BRF_REC_HDR], tr[BRF_TRAILER];
        const int len = read_all(slot, off, rh, sizeof rh) ? get_i16(rh, brf_rec::length) : 0;
        if (len <= 0 || off + len + REC_OVERHEAD > static_cast<int64_t>(h.end) ||
            !read_all(slot, off + static_cast<int64_t>(BRF_REC_HDR) + len, tr, sizeof tr) ||
            get_u32(tr, 0) != static_cast<uint32_t>(len)) {
            say("  Record chain broken at %d\n", as_int(off));
            return false;
        }
        // In a fixed-length file a free-list block covers several record
        // slots, and the number is the slot's.
        const uint32_t want = (h.flags & BRF_FIXED) != 0 && h.rec_len > 0
                                  ? static_cast<uint32_t>((off - FIRST_REC) / (h.rec_len + REC_OVERHEAD))
                                  : number;
        if (get_u32(rh, brf_rec::number) != want) {
            say("  Record at %d has record number %d, not %d\n", as_int(off), as_int(get_u32(rh, brf_rec::number)),
                as_int(want));
            return false;
        }
        chain_rec r{rh[brf_rec::flags], static_cast<uint16_t>(len), 0, {}};
        recs->emplace(static_cast<uint32_t>(off), r);
        off += len + REC_OVERHEAD;
    }
    return true;
}

// The free list: its blocks are not-committed records of the chain, each
// chain of a slot leads through deleted records of the slot's length, no
// record is met twice, and every deleted record is on a chain.
bool check_free_list(chain_map& recs) {
    const int slot = dat()->slot;
    std::unordered_set<uint32_t> blocks;
    for (uint32_t b = read_dat_hdr().free_list; b != 0;) {
        auto it = recs.find(b);
        if (it == recs.end() || (it->second.flags & (BRF_DELETED | BRF_UNCOMMITTED)) != BRF_UNCOMMITTED ||
            it->second.length < brf_free::size || !blocks.insert(b).second) {
            say("  Invalid free block pointer (%010d)\n", as_int(b));
            return false;
        }
        uint8_t t[brf_free::size];
        if (!read_all(slot, static_cast<int64_t>(b) + static_cast<int64_t>(BRF_REC_HDR), t, sizeof t)) {
            say("  Can't read frb at %010d\n", as_int(b));
            return false;
        }
        for (int i = 0; i < brf_free::slots; ++i) {
            const int len = get_i16(t, brf_free::lengths + 2 * static_cast<std::size_t>(i));
            for (uint32_t r = get_u32(t, brf_free::heads + 4 * static_cast<std::size_t>(i)); r != 0;) {
                auto ri = recs.find(r);
                if (ri == recs.end() || (ri->second.flags & BRF_DELETED) == 0 || ri->second.length != len ||
                    ri->second.on_chain++ > 0) {
                    say("  Free chain of length %d in block %d leads to %d, not a free record of that length\n",
                        len, as_int(b), as_int(r));
                    return false;
                }
                uint8_t rh[BRF_REC_HDR];
                if (!read_all(slot, r, rh, sizeof rh))
                    return false;
                r = get_u32(rh, brf_rec::link);
            }
        }
        b = get_u32(t, brf_free::next);
    }
    for (const auto& [off, r] : recs)
        if ((r.flags & BRF_DELETED) != 0 && r.on_chain == 0) {
            say("  Deleted record at %d is on no free chain\n", as_int(off));
            return false;
        }
    return true;
}

// Key k walked in key order.
class order_walk {
public:
    order_walk(const key_geom& g, chain_map& recs, bt_file* kf) : g_(g), recs_(recs), kf_(kf) {}

    bool run() {
        if (g_.root == 0)
            return true;
        return page(g_.root, 0);
    }

private:
    bool page(uint32_t off, int depth) {
        std::vector<uint8_t> p(std::max<std::size_t>(g_.psize, PAGE_HDR));
        const int64_t o = off;
        if (depth >= MAX_DEPTH || g_.psize < 12 || o < FIRST_PAGE ||
            (o - FIRST_PAGE) % static_cast<int64_t>(g_.psize) != 0 || !seen_.insert(off).second ||
            !read_all(keys()->slot, o, p.data(), g_.psize)) {
            say("  Key %d: bad page %d in the tree\n", g_.no, as_int(off));
            return false;
        }
        const int64_t n = get_u16(p.data(), bt_page::count);
        if (n > g_.cap) {
            say("  Key %d: page %d holds %d entries, more than fit\n", g_.no, as_int(off), as_int(n));
            return false;
        }
        for (int64_t i = 0; i <= n; ++i) {
            const uint32_t c = get_u32(p.data(), child_at(g_, i));
            if (c != 0 && !page(c, depth + 1))
                return false;
            if (i < n && !entry(off, static_cast<int>(i), get_u32(p.data(), entry_at(g_, i)),
                                p.data() + entry_at(g_, i) + 4))
                return false;
        }
        return true;
    }

    bool entry(uint32_t page, int slot, uint32_t dseek, const uint8_t* value) {
        auto it = recs_.find(dseek);
        if (it == recs_.end() || it->second.flags != 0) {
            say("  Key %d entry in page %d, slot %d leads to %d, not a committed record\n", g_.no, as_int(page), slot,
                as_int(dseek));
            return false;
        }
        std::vector<uint8_t> data(it->second.length);
        const int d = as_int(dseek);
        bool same = read_all(dat()->slot, static_cast<int64_t>(dseek) + static_cast<int64_t>(BRF_REC_HDR),
                             data.data(), data.size());
        std::size_t pos = 0;
        for (int i = 0; i < g_.nseg && same; ++i) {
            const std::size_t sl = g_.seg[i].len, so = g_.seg[i].off;
            same = so + sl <= data.size() && pos + sl <= g_.klen && std::memcmp(data.data() + so, value + pos, sl) == 0;
            pos += sl;
        }
        if (!same) {
            say("  Key %d entry in page %d, slot %d: index points to wrong record at %d\n", g_.no, as_int(page), slot, d);
            return false;
        }
        if (have_prev_ && bt_key_cmp(kf_, g_.no, prev_.data(), value) >= 0) {
            say("  Key %d entry in page %d, slot %d is out of order or a duplicate\n", g_.no, as_int(page), slot);
            return false;
        }
        prev_.assign(value, value + g_.klen);
        have_prev_ = true;
        if (++it->second.refs[g_.no] > 1) {
            say("  Data record at %d referenced twice by key %d\n", d, g_.no);
            return false;
        }
        return true;
    }

    const key_geom& g_;
    chain_map& recs_;
    bt_file* kf_;
    std::unordered_set<uint32_t> seen_;
    std::vector<uint8_t> prev_;
    bool have_prev_ = false;
};

// Every key in key order; then every live record must be in every key.
bool check_keys(chain_map& recs, const uint8_t* kh) {
    const int nk = key_count(kh);
    for (int k = 0; k < nk; ++k) {
        key_geom g;
        if (!key_geom_of(kh, k, &g))
            return false;
        order_walk w(g, recs, keys());
        if (!w.run())
            return false;
    }
    for (const auto& [off, r] : recs)
        for (int k = 0; k < nk; ++k)
            if (r.flags == 0 && r.refs[k] == 0) {
                say("  Data record at %d not referenced by key %d\n", as_int(off), k);
                return false;
            }
    return true;
}

// The checks beyond the counts, for a file with a record header.
bool deep_check(const uint8_t* kh) {
    chain_map recs;
    if (!check_chain(&recs) || !check_free_list(recs))
        return false;
    return kh == nullptr || check_keys(recs, kh);
}

int analyse(const char* name, int32_t* count) {
    char* sn = brf_short_name(name);
    if (sn == nullptr) {
        say("Error:  Missing file name\n");
        return 0;
    }
    const std::string base = sn;
    mm_free(sn);

    int status = VS_OK;
    brf_file* f = brfopen(&status, base.c_str(), 0, 0, 0);
    if (f == nullptr)
        f = brfopen(&status, base.c_str(), BRF_NO_KEYS, 0, 0);
    brf_access* a = nullptr;
    if (f != nullptr && (a = brfacces(&status, f, 0, 0)) == nullptr) {
        brfclose(f);
        f = nullptr;
    }
    if (f == nullptr) {
        // A system error has its own text: a journal that the open refused
        // names itself there, and what it holds is shown after it.
        if (const char* why = la_last_sys_err(); status == VS_SYSTEM && why != nullptr)
            say("%s:  Unable to open file: %s\n", base.c_str(), why + 1);
        else
            say("%s:  Unable to open file (status %d) - please check the file ownerships\n", base.c_str(), status);
        if (const std::string jnl = jnl_describe(base.c_str()); !jnl.empty())
            say("%s", jnl.c_str());
        return 0;
    }
    st.access = a;

    int result = 1;
    const auto version = static_cast<int16_t>(f->hdr.version);
    if (version == 2) {
        if (st.interactive)
            for (;;)
                do_cmd(f->keys, a);
        result = 0;
        const int64_t records = count_records(nullptr);
        if (count != nullptr)
            *count = static_cast<int32_t>(std::min<int64_t>(records, INT32_MAX));
        bool passed = records >= 0;
        if (passed && f->keys != nullptr && size_of(f->keys->slot) > 0) {
            // A key file with bytes in it must have a valid header: one that
            // cannot be read has keys that cannot be checked.
            uint8_t kh[BT_HDR_LEN];
            passed = read_all(f->keys->slot, 0, kh, sizeof kh) && get_u16(kh, bt_hdr::version) == 1 &&
                     get_u8(kh, bt_hdr::key_count) <= BT_MAX_KEYS;
            for (int k = 0; passed && k < key_count(kh); ++k)
                passed = count_key(kh, k, nullptr) == records;
            if (passed)
                passed = deep_check(kh);
        } else if (passed && !(f->keys == nullptr && (f->hdr.flags & BRF_FIXED) != 0)) {
            passed = deep_check(nullptr);  // records with headers, without keys
        }
        if (passed)
            result = 1;
        else
            say("%s failed verification\n", base.c_str());
    } else if (version < 3) {
        if (st.interactive) {
            if (version < 0)
                say("%s:  File is empty\n", base.c_str());
            else
                say("%s:  Internal file format needs to be upgraded\n", base.c_str());
        }
        result = 1;
    } else {
        say("%s:  Invalid internal file format\n", base.c_str());
        result = 0;
    }
    st.access = nullptr;
    brf_free_acces(a);
    brfclose(f);
    return result;
}

}  // namespace

int BRFANAL(const char* name, int interactive, int /*unused*/, int32_t* count) {
    st = anal_state{};
    st.interactive = interactive != 0;
    FILE* devnull = nullptr;
    if (!st.interactive && count != nullptr) {
        devnull = std::fopen("/dev/null", "w");
        if (devnull != nullptr)
            st.out = devnull;
    }
    const int result = analyse(name, count);
    std::fflush(st.out);
    if (devnull != nullptr)
        std::fclose(devnull);
    st.out = stderr;
    return result;
}
