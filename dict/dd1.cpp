// The dictionary compiler: the run of DD_CMPL, the compile of one file
// (fields, groups, substrings, synonyms, keys), the test whether a file
// keeps its physical structure, and the file and work-field numbers.
//
// A definition error never stops a run: it becomes a numbered message in
// the message files and the file (or work field) in question is simply not
// written, so that its previous ELEMENT, INITIAL, FILE and RECORD records
// stay as they were.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dict/db.h"
#include "dict/dbrs.h"
#include "dict/ddint.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/iiroutine.h"

namespace dd {
namespace {

// Handed with __LINE__ to checkstat and os_report, so that a report names the place in this module
// it came from.
const char* const MODULE = "DD1";

// Statuses the compiler tells apart.
constexpr uint32_t ST_MISSING = FM_ST_NOT_FOUND;  // 200340: the file does not exist
// A scan can end with this status or with ST_EOF. The loops below take both as a normal end and
// treat other statuses as failures.
constexpr uint32_t ST_NO_KEY = FM_ST_NO_KEY;      // 200450: no such record
constexpr uint32_t ST_EOF = FM_ST_NO_RECORD;      // 200360: end of file
constexpr uint32_t LOCK_WAIT_FOREVER = 0xFFFFFFFF;  // wait for a record another process holds
constexpr uint32_t ST_BAD_CODES = 100820;         // number class codes outside the table

// --- The work files --------------------------------------------------------

struct work_files {
    // The elements of the file being compiled, created by DD_CMPL for one run and null between
    // runs. Key 0 is the element name. Key 1 allows duplicates and is made of the two words at 68
    // and 72, which melem_by uses to find a renamed element.
    arb* melem = nullptr;
    // One record per group still open, keyed by its nesting depth.
    arb* group = nullptr;
    // The number of groups open at this point of the field walk, which is also the key of the
    // innermost one in the group file. cmpl_fi raises it before it calls cmpl_grp, and end_grp
    // lowers it.
    uint16_t depth = 0;
    // The OPEN cache: one entry per design file opened during the run.
    struct open_entry {
        // These three make up the cache key. They are compared as raw bytes, blank padding
        // included, and have no terminating zero.
        char ap[3];
        char ver[2];
        char name[8];
        fdb f;
        fdb_keys k;
    };
    // Entries are held by pointer, so an fdb and the keys built with it stay at one address while
    // the vector grows. close_all frees them.
    std::vector<open_entry*> open;
};
// State of the one run in progress. A second DD_CMPL started inside a run would replace melem and
// group under it, so runs must follow one another.
work_files wk;

// Key slots of the file in hand: 0 free, 1 used, 255 free while renumbering.
uint8_t key_slots[17];

// Creates one of the run's in-memory work files from a key description and returns its open
// request. A failure is reported here, so the caller just tests for null.
arb* create_mem(const char* db, const char* name, uint16_t len, const char* keys) {
    static fdb_keys k;
    const key_text::keys p = key_text::parse(keys, len, key_text::header::dups_letter);
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, len, 0, key_text::build(p, &k), p.count);
    INIT_FILE_ID(&f, db, " DD", "00", name, 1);
    f.scope = com->mark_scope;
    // With OF_KEEP_OPEN the create leaves its request in f.req, which is why no FM_OPEN follows. A
    // create that succeeds without a request counts as failed too.
    if (FM_CREATE(&f, com->mark_scope, 32, OF_TEMP | OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr) {
        checkstat(f.status, "open file file", MODULE, __LINE__);
        return nullptr;
    }
    return f.req;
}

}  // namespace

arb* melem_fi() { return wk.melem; }
arb* group_fi() { return wk.group; }
// Returned by reference, so that code outside this namespace can change the depth as well as read
// it.
uint16_t& group_depth() { return wk.depth; }

// --- Record helpers ---------------------------------------------------------

int rd(arb* a, uint8_t* rec, uint8_t key, uint32_t flags) {
    a->rec = rec;
    a->key_no = key;
    a->key_end = nullptr;
    a->data_len = 0;
    a->flags = AF_EXACT | flags;
    return fm_read(a);
}

// Positions the request without delivering a record; the first next() does that. key_end is the
// address of the last key byte that counts, inclusive: file.off + 7 covers the 8 bytes of a file
// name. Null means the whole key.
int start(arb* a, uint8_t* rec, uint8_t key, const uint8_t* key_end) {
    a->rec = rec;
    a->key_no = key;
    a->key_end = const_cast<uint8_t*>(key_end);
    a->flags = 0;
    const int ok = fm_start(a);
    // Cleared again so that a partial key length does not stay behind in the request for whatever
    // uses it next.
    a->key_end = nullptr;
    return ok;
}

// Delivers the next record in the order of the key given to start. It does not stop at the end of
// a partial key, so a caller scanning one file or one target must compare that part itself. On 0
// the caller looks at a->status to tell the end from a failure.
int next(arb* a, uint8_t* rec, uint32_t flags) {
    a->rec = rec;
    a->data_len = 0;
    a->flags = flags;
    return fm_rdnxt(a);
}

// Adds a new record. A key that is already there makes it fail with FM_ST_DUPLICATE, which
// hold_block counts on.
int wr(arb* a, uint8_t* rec, uint16_t len) {
    a->rec = rec;
    a->data_len = len;
    a->flags = 0;
    return fm_write(a);
}

// Replaces the record that this request last read with AF_HOLD, and ends the hold.
int rewr(arb* a, uint8_t* rec, uint16_t len) {
    a->rec = rec;
    a->data_len = len;
    a->flags = 0;
    return fm_rewrite(a);
}

// Deletes the record that this request last read, so each caller here reads with AF_HOLD just
// before.
int del(arb* a) {
    a->flags = 0;
    return fm_del(a);
}

// Gives up the hold on the last record read without changing it, for the paths that decide not to
// rewrite or delete.
int release(arb* a) {
    a->flags = 0;
    return fm_release(a);
}

// Reports the status of a request, or 0 when there is none. Callers do not count on it to end the
// run: they return or carry on by themselves.
void fatal(arb* a, const char* text, const char* module, int line) {
    checkstat(a != nullptr ? a->status : 0, text, module, line);
}

bool blank(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

// Length without the trailing blanks: "AB  " with n 4 gives 2, and a field that is all blank gives
// 0.
std::size_t nonblank_len(const uint8_t* p, std::size_t n) {
    while (n > 0 && p[n - 1] == ' ')
        --n;
    return n;
}

// Writes an 8-byte stamp, the day at 0 and the time within it at 4. Stamps are compared elsewhere
// as 8 raw bytes, so both words must be set together.
void now_stamp(uint8_t* at) {
    vorn_time t;
    os_vorn_time(&t);
    put_u32(at, 0, t.day);
    put_u32(at, 4, t.hund);
}

// Both words must have the marker; a stamp with one word set to it still counts as compiled.
bool no_stamp(const uint8_t* at) { return get_u32(at, 0) == DD_NO_STAMP && get_u32(at, 4) == DD_NO_STAMP; }

void set_no_stamp(uint8_t* at) {
    put_u32(at, 0, DD_NO_STAMP);
    put_u32(at, 4, DD_NO_STAMP);
}

// --- The OPEN cache ----------------------------------------------------------

arb* open_fi(design_init init, const char* ap, const char* ver, bool create, uint32_t* status) {
    char a[4] = {}, v[3] = {};
    std::memcpy(a, ap, 3);
    std::memcpy(v, ver, 2);
    auto* e = new work_files::open_entry{};
    // The cache is searched by file name too, and the name is known once init has filled the fdb,
    // so an entry is built first and dropped again on a hit.
    init(&e->f, &e->k, a, v);
    for (work_files::open_entry* o : wk.open)
        if (std::memcmp(o->ap, ap, 3) == 0 && std::memcmp(o->ver, ver, 2) == 0 &&
            std::memcmp(o->name, e->f.name, 8) == 0) {
            delete e;
            return o->f.req;
        }
    std::memcpy(e->ap, ap, 3);
    std::memcpy(e->ver, ver, 2);
    std::memcpy(e->name, e->f.name, 8);
    // Without a system directory a dictionary file is a native file at its
    // plain path: one that is not there is missing, never made by the open.
    const bool missing = !fm_sysdir_present() && !fm_native_exists(&e->f);
    int ok = missing ? 0 : FM_OPEN(&e->f, com->mark_scope, OF_OPTIONAL, 15, 15);
    uint32_t st = missing ? ST_MISSING : e->f.status;
    // Just a missing file leads to a create. Another failure, such as a file that exists but
    // cannot be opened, is passed to the caller unchanged.
    if (!ok && st == ST_MISSING && create) {
        // The create works on a copy, so that e->f goes into the second open without anything the
        // create put into its fdb.
        fdb c = e->f;
        if (FM_CREATE(&c, com->mark_scope, 0, OF_NO_SYSDIR, 15, 15) != 1) {
            *status = c.status;
            delete e;
            return nullptr;
        }
        ok = FM_OPEN(&e->f, com->mark_scope, OF_OPTIONAL, 15, 15);
        st = e->f.status;
    }
    if (!ok || e->f.req == nullptr) {
        *status = st;
        delete e;
        return nullptr;
    }
    *status = 0;
    // Records of the design files are read for update: a compile of the
    // same application in another engine waits for them, so that the two
    // serialise on the records they share (FILE, FIELD, the BITMAP blocks).
    e->f.req->lock_wait = LOCK_WAIT_FOREVER;
    // Cached after everything has succeeded; the failing paths above delete the entry themselves.
    wk.open.push_back(e);
    return e->f.req;
}

namespace {

// Closes and frees everything open_fi handed out. The requests kept in the ctx are dead after
// this, so it comes once the compile is finished.
void close_all() {
    for (work_files::open_entry* o : wk.open) {
        if (o->f.req != nullptr)
            FM_CLOSE(o->f.req, 0);
        delete o;
    }
    wk.open.clear();
}

// --- Messages -----------------------------------------------------------------

void msg1_key(const ctx& c, uint8_t* rec) {
    std::memcpy(rec, c.ap, 3);
    std::memcpy(rec + 3, c.ver, 2);
    std::memcpy(rec + 5, c.name, 8);
}

}  // namespace

// Adds one second-level message and brings the target's first-level record up to date. That record
// must exist already; DD_CMPL writes it before anything can fail. arg is copied by fixed length,
// 22 bytes for a domain or field and 8 for the rest, so it must point to a padded name of at least
// that size. Null leaves the argument blank.
void cmpl_msg(ctx& c, uint32_t number, uint8_t kind, const char* arg) {
    uint8_t m1[dmsg1::size];
    std::memset(m1, ' ', sizeof m1);
    msg1_key(c, m1);
    if (!rd(c.msg1, m1, 0, AF_HOLD)) {
        fatal(c.msg1, "Bad first level message read ", MODULE, __LINE__);
        return;
    }
    // The new count is also the sequence of the message: with 2 messages present this one becomes
    // number 3. Holding the first-level record from the read to the rewrite keeps two writers from
    // taking the same number.
    const uint32_t count = get_u32(m1, dmsg1::count) + 1;
    put_u32(m1, dmsg1::count, count);
    uint8_t m2[dmsg2::size];
    std::memset(m2, ' ', sizeof m2);
    msg1_key(c, m2);
    put_u32(m2, dmsg2::seq, count);
    m2[dmsg2::arg_kind] = kind;
    if (arg != nullptr)
        std::memcpy(m2 + dmsg2::arg.off, arg, kind == ARG_DOMAIN || kind == ARG_FIELD ? 22 : 8);
    put_u32(m2, dmsg2::number, number);
    // The buffer points into the record itself, so la_xlate puts the text where it is stored and
    // no copy is needed.
    len_buf out{static_cast<uint16_t>(dmsg2::text.len), reinterpret_cast<char*>(m2 + dmsg2::text.off)};
    uint16_t type = 0;
    const uint16_t n = la_xlate(number, &out, &type);
    put_u16(m2, dmsg2::type, type);
    put_u16(m2, dmsg2::text_len, n);
    // The first level keeps the highest message type of the run, so a reader can judge the outcome
    // without going through the messages.
    if (type > get_u32(m1, dmsg1::highest))
        put_u32(m1, dmsg1::highest, type);
    if (!rewr(c.msg1, m1))
        fatal(c.msg1, "Bad db_msg1 write ", MODULE, __LINE__);
    if (!wr(c.msg2, m2))
        fatal(c.msg2, "bad db_msg2 file write", MODULE, __LINE__);
}

namespace {

// --- Numbers ---------------------------------------------------------------------

}  // namespace

// The ranges are those of prefix_table: rows -1 to 3 and columns 0 to 4. Row codes are stored in a
// byte, and callers cast them to int8_t so that 255 arrives as -1.
bool number_codes_ok(int row, int col) { return row >= -1 && row <= 3 && col >= 0 && col <= 4; }

namespace {

// Indexed by row + 1, since rows begin at -1. Rows -1 and 0 and column 4 give prefix 0. Row 2 with
// column 1 reads prefix_table[3][1], which is 6.
constexpr uint8_t prefix_table[5][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 0}, {5, 6, 7, 8, 0}, {9, 10, 11, 12, 0},
};

// Codes outside the table are refused before a number is asked for; here
// they take prefix 0.
uint32_t prefix_of(int row, int col) {
    if (!number_codes_ok(row, col))
        return 0;
    return prefix_table[row + 1][col];
}

// Clears the whole record and not just the key, so the same buffer can be written as a new block
// with no sequence taken and a highest of 0.
void bitmap_key(uint8_t* rec, uint32_t prefix, uint32_t block) {
    std::memset(rec, 0, dbitmap::size);
    put_u32(rec, dbitmap::prefix, prefix);
    put_u32(rec, dbitmap::block, block);
}

// Reads a block for update, writing it (all clear) first when missing.
bool hold_block(ctx& c, uint8_t* rec, uint32_t prefix, uint32_t block) {
    bitmap_key(rec, prefix, block);
    if (rd(c.bitmap, rec, 0, AF_HOLD))
        return true;
    // Just a block that does not exist is created; with another status, writing an empty block
    // could hide sequences already taken.
    if (c.bitmap->status != ST_NO_KEY) {
        fatal(c.bitmap, block == 1 ? "Read bitmap fi" : "Bad bitmap read", MODULE, __LINE__);
        return false;
    }
    // No lock covers a block that does not exist yet: another process may
    // write it between the read above and this write.  Its block then
    // serves, held below like any other.
    bitmap_key(rec, prefix, block);
    if (!wr(c.bitmap, rec) && c.bitmap->status != FM_ST_DUPLICATE) {
        fatal(c.bitmap, "Bad bitmap write ", MODULE, __LINE__);
        return false;
    }
    // Read again even when the write succeeded, because the callers go on to rewrite or release
    // and need the record held.
    bitmap_key(rec, prefix, block);
    if (!rd(c.bitmap, rec, 0, AF_HOLD)) {
        fatal(c.bitmap, block == 1 ? "Bitmap read" : "Bad bitmap read", MODULE, __LINE__);
        return false;
    }
    return true;
}

}  // namespace

// Keeps a valid sequence of the prefix, or takes the lowest free one.
void alloc_no(ctx& c, uint32_t* seq, uint32_t prefix) {
    uint8_t b[dbitmap::size];
    if (!hold_block(c, b, prefix, 1))
        return;
    // The highest sequence is kept in block 1 of the prefix, whichever block a number comes from.
    // That is why the search starts there.
    const uint32_t highest = get_u32(b, dbitmap::highest);
    // Just the range is tested here. Whether another file or work field has the number is found
    // out by number_taken, and proc_ano then calls again with sequence 0 to get a new one.
    if (*seq != 0 && *seq <= highest) {
        release(c.bitmap);
        return;
    }
    uint32_t block = 1;
    for (;;) {
        // 50 bytes of 8 bits make the 400 sequences of a block. A byte of 0xFF is full and
        // skipped.
        for (std::size_t j = 0; j < dbitmap::used_bytes; ++j) {
            const uint8_t byte = b[dbitmap::bits + j];
            if (byte == 0xFF)
                continue;
            int bit = 0;
            while ((byte >> bit) & 1)
                ++bit;
            b[dbitmap::bits + j] = static_cast<uint8_t>(byte | (1u << bit));
            // Sequences count from 1. Block 2, byte 3, bit 5 gives 400 + 24 + 5 + 1 = 430. free_no
            // does the reverse, so both must change together.
            const uint32_t s = (block - 1) * dbitmap::per_block + 8 * static_cast<uint32_t>(j) + bit + 1;
            if (!rewr(c.bitmap, b))
                fatal(c.bitmap, "Bitmap rewrite ", MODULE, __LINE__);
            // Block 1 is read anew even when the number came from it: the rewrite above ended its
            // hold, and b may contain a later block. The value needed, s, is already worked out,
            // so b can be overwritten.
            if (s > highest) {
                if (hold_block(c, b, prefix, 1)) {
                    put_u32(b, dbitmap::highest, s);
                    if (!rewr(c.bitmap, b))
                        fatal(c.bitmap, "Bad bitmap rewrite ", MODULE, __LINE__);
                }
            }
            *seq = s;
            return;
        }
        // A full block is let go before the next is held, so no more than one block is held at a
        // time.
        release(c.bitmap);
        ++block;
        if (!hold_block(c, b, prefix, block))
            return;
    }
}

namespace {

// Gives a number back: its bit is cleared; a missing block is left alone.
void free_no(ctx& c, uint32_t prefix, uint32_t seq) {
    uint8_t b[dbitmap::size];
    const uint32_t block = (seq - 1) / dbitmap::per_block + 1;
    const uint32_t s = (seq - 1) % dbitmap::per_block;
    bitmap_key(b, prefix, block);
    if (!rd(c.bitmap, b, 0, AF_HOLD))
        return;
    b[dbitmap::bits + s / 8] = static_cast<uint8_t>(b[dbitmap::bits + s / 8] & ~(1u << (s % 8)));
    if (!rewr(c.bitmap, b))
        fatal(c.bitmap, "Bad BITMAP write", MODULE, __LINE__);
}

// Whether a number is used by something other than what is being numbered:
// another FILE record (as its number or second number) or an ELEMENT of
// another file or another work field.
bool number_taken(ctx& c, uint32_t number, int kind, const uint8_t* name) {
    // Key 1 of FILE is the number and key 2 the second number, so a value is looked for in both
    // roles.
    for (uint8_t key : {uint8_t(1), uint8_t(2)}) {
        uint8_t f[dfile::size];
        std::memset(f, ' ', sizeof f);
        put_u32(f, key == 1 ? dfile::number : dfile::second, number);
        if (rd(c.file, f, key)) {
            // For a work field (kind 4) a FILE record with this number is always a clash. For a
            // file, its own record from the last compile is not.
            if (kind == 4 || std::memcmp(f, c.name, 8) != 0)
                return true;
        } else if (c.file->status != ST_NO_KEY) {
            fatal(c.file, "Bad file read ", MODULE, __LINE__);
        }
    }
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    put_u32(e, delem::owner, number);
    // Key 3 of ELEMENT begins with the 4-byte owner number, and the start covers just those bytes.
    // No element with that owner means the number is free.
    if (!start(c.elem, e, 3, e + delem::owner + 3))
        return false;
    while (next(c.elem, e)) {
        if (get_u32(e, delem::owner) != number)
            return false;
        // name is used for kind 4 alone, which is why the callers numbering a file pass null.
        // Elements of the file itself, or of the same work field, do not count as another user.
        if (kind == 4 ? std::memcmp(e + delem::name.off, name, 22) != 0
                      : std::memcmp(e + delem::file.off, c.name, 8) != 0)
            return true;
    }
    if (c.elem->status != ST_EOF && c.elem->status != ST_NO_KEY)
        fatal(c.elem, "Bad constraint", MODULE, __LINE__);
    return false;
}

}  // namespace

// Settles one number, made up as prefix * 1000000 + sequence: 6000430 is prefix 6, sequence 430.
// The prefix follows from the class codes. The present number is kept when its prefix still fits
// and nobody else uses it; otherwise a new one is allocated.
void proc_ano(ctx& c, uint32_t* number, int row, int col, int kind, const uint8_t* name) {
    uint32_t prefix = prefix_of(row, col);
    // Kinds 1 and 2 ask for a file's second number, whose prefix is held to 2 at most: codes that
    // give prefix 6 give 2 here.
    if ((kind == 1 || kind == 2) && prefix > 2)
        prefix = 2;
    uint32_t seq = *number % 1000000;
    const uint32_t old_prefix = *number / 1000000;
    // When the class codes have changed, the old sequence means nothing under the new prefix. It
    // is given back to the old one and the allocation starts from 0.
    if (seq != 0 && old_prefix != prefix) {
        free_no(c, old_prefix, seq);
        seq = 0;
    }
    // A sequence found in use elsewhere stays marked in the bitmap, and 0 makes alloc_no take the
    // next free one. Each turn therefore sets another bit and the loop moves on.
    for (;;) {
        alloc_no(c, &seq, prefix);
        const uint32_t n = prefix * 1000000 + seq;
        if (!number_taken(c, n, kind, name)) {
            *number = n;
            return;
        }
        seq = 0;
    }
}

namespace {

// --- Groups -------------------------------------------------------------------------

bool read_group(uint16_t depth, uint8_t* g, uint32_t flags) {
    // The depth is the whole key of the group file. The buffer is blanked and then replaced by the
    // record found.
    std::memset(g, ' ', dgroup::size);
    put_u16(g, dgroup::depth, depth);
    return rd(wk.group, g, 0, flags) != 0;
}

// Removes whatever groups a file left open, so the next compile does not meet them. The zeroed key
// starts the scan before the first depth.
void delete_groups() {
    uint8_t g[dgroup::size];
    std::memset(g, 0, sizeof g);
    if (start(wk.group, g, 0, nullptr))
        while (next(wk.group, g, AF_HOLD))
            del(wk.group);
    wk.depth = 0;
}

// Opens a group for a header field. The caller has already raised wk.depth, and the base name of
// the header names the field the group runs through. On success me is filled as the header's
// element; its length, offset and type are settled by end_grp when the last member arrives.
int cmpl_grp(ctx& c, uint8_t* fld, uint8_t* me) {
    if (c.print)
        std::printf("\t\t%.*s (group header)\n", 22, reinterpret_cast<const char*>(fld + delem::name.off));
    uint8_t g[dgroup::size];
    std::memset(g, 0, sizeof g);
    put_u16(g, dgroup::depth, wk.depth);
    std::memcpy(g + dgroup::name.off, fld + delem::name.off, 22);
    std::memcpy(g + dgroup::thru.off, fld + delem::base.off, 22);
    // A group counts as contiguous until add_to_grps finds a gap in its field numbers.
    put_u16(g, dgroup::contiguous, 1);
    // A group left over from a failed close at this depth is replaced.
    uint8_t old[dgroup::size];
    if (read_group(wk.depth, old, AF_HOLD))
        del(wk.group);
    // Written before the checks below, so that a header which then fails still has its record at
    // this depth and the members that follow find a group to add to.
    if (!wr(wk.group, g))
        fatal(wk.group, "Bad group write", MODULE, __LINE__);
    const char* fname = reinterpret_cast<const char*>(fld + delem::name.off);
    uint8_t thru[dfield::size];
    std::memset(thru, ' ', sizeof thru);
    std::memcpy(thru + delem::name.off, fld + delem::base.off, 22);
    // The last field must exist and belong to this same file; otherwise the group could never end.
    if (!rd(c.fld, thru, 0) || std::memcmp(thru + delem::file.off, c.name, 8) != 0) {
        cmpl_msg(c, 100290, ARG_FIELD, fname);
        return 0;
    }
    uint8_t o[dgroup::size];
    std::memset(o, 0, sizeof o);
    if (!start(wk.group, o, 0, nullptr)) {
        fatal(wk.group, "bad group start", MODULE, __LINE__);
        return 0;
    }
    // An open group that runs through this very header is refused: it would have to end at the
    // point where the new group begins. The scan also passes the record just written, so a header
    // naming itself is caught too.
    while (next(wk.group, o))
        if (std::memcmp(o + dgroup::thru.off, fld + delem::name.off, 22) == 0) {
            cmpl_msg(c, 100370, ARG_FIELD, fname);
            return 0;
        }
    cpy_elem(fld, me);
    return 1;
}

// Closes the group g after its last member m: the totals gathered by add_to_grps go into the
// header's element, and, for a key, into the key tables of the file. Returns 0 after a message, or
// when the header has no element.
int end_grp(ctx& c, uint8_t* g, const uint8_t* m, uint8_t* file) {
    const char* mname = reinterpret_cast<const char*>(m + delem::name.off);
    // Just the innermost group may end. An outer group reaching its last field while an inner one
    // is open would mean that the two overlap.
    if (get_u16(g, dgroup::depth) != wk.depth) {
        cmpl_msg(c, 100280, ARG_FIELD, mname);
        return 0;
    }
    uint8_t h[melem::size];
    std::memset(h, ' ', sizeof h);
    std::memcpy(h + delem::name.off, g + dgroup::name.off, 22);
    if (!rd(wk.melem, h, 0, AF_HOLD)) {
        // A header that failed has reported its message and has no element:
        // only another failure is unexpected.
        if (wk.melem->status != ST_NO_KEY)
            fatal(wk.melem, "read melem fi", MODULE, __LINE__);
        return 0;
    }
    const uint16_t glen = get_u16(g, dgroup::length);
    put_u16(h, delem::length, glen);
    // Type 1 is a group whose fields follow one another without a gap, type 2 one with gaps.
    h[delem::type] = get_u16(g, dgroup::contiguous) != 0 ? 1 : 2;
    put_u16(h, delem::offset, get_u16(g, dgroup::offset));
    put_u16(h, delem::field_no, get_u16(g, dgroup::fno_sum));
    // 255 means that the header is in no key. For the rest, add_key could not know the length of
    // the group yet and left the key's index in the group record.
    if (h[delem::key_member] < 255) {
        const uint8_t i = g[dgroup::key_index];
        const char* gname = reinterpret_cast<const char*>(g + dgroup::name.off);
        file[dfile::key_fields + i] = static_cast<uint8_t>(get_u16(g, dgroup::fno_sum));
        bool bad = glen > 255;
        if (!bad) {
            put_u16(file, dfile::key_len + 2 * i, glen);
            const uint8_t count = file[dfile::key_count];
            const uint32_t primary = get_u16(file, dfile::key_len);
            // Entry 0 holds the length of the primary key. A primary key is tested against the
            // other keys known so far, another key against the primary alone, so the pairs are
            // covered in whichever order the keys come.
            if (h[delem::key_member] == 0) {
                for (uint8_t k = 1; k < count; ++k)
                    bad = bad || primary + get_u16(file, dfile::key_len + 2 * k) > 65535;
            } else {
                bad = primary + glen > 65535;
            }
        }
        if (bad) {
            // The header's element was read for update, so its hold has to go before the early
            // return.
            release(wk.melem);
            cmpl_msg(c, 100270, ARG_FIELD, gname);
            return 0;
        }
    }
    if (!rewr(wk.melem, h))
        fatal(wk.melem, "Bad melem rewrite", MODULE, __LINE__);
    uint8_t d[dgroup::size];
    if (!read_group(wk.depth, d, AF_HOLD))
        fatal(wk.group, "Bad group read", MODULE, __LINE__);
    else if (!del(wk.group))
        fatal(wk.group, "Bad group delete", MODULE, __LINE__);
    // The enclosing group is the innermost now. The caller's loop goes from the inner depth
    // outwards, so one field can end several nested groups in turn.
    --wk.depth;
    return 1;
}

// Adds the element m to the open group at this depth and closes the group if m is its last field.
// cmpl_fi calls it for each open depth, since a member of an inner group is a member of the outer
// ones too.
int add_to_grps(ctx& c, uint16_t depth, const uint8_t* m, uint8_t* file) {
    uint8_t g[dgroup::size];
    if (!read_group(depth, g, AF_HOLD))
        return 0;
    const uint8_t kind = m[delem::kind];
    if (kind == 5) {
        uint8_t b[melem::size];
        std::memset(b, ' ', sizeof b);
        std::memcpy(b + delem::name.off, m + delem::base.off, 22);
        // A synonym may not lie in the same group as its base. The base is inside when its
        // sequence is not below that of the first element the group received.
        if (rd(wk.melem, b, 0) && get_u32(b, delem::seq) >= get_u32(g, dgroup::first_seq)) {
            release(wk.group);
            cmpl_msg(c, 100210, ARG_FIELD, reinterpret_cast<const char*>(m + delem::name.off));
            return 0;
        }
    }
    // An occurrence count of 0 means a single field, here and in the other places that multiply by
    // it.
    const uint16_t occ = std::max<uint16_t>(1, get_u16(m, delem::occurs));
    // A header adds no length of its own, as its members are added one by one; counting both would
    // double an inner group.
    if (kind != 2)
        put_u16(g, dgroup::length, static_cast<uint16_t>(get_u16(g, dgroup::length) + get_u16(m, delem::length) * occ));
    if (get_u32(g, dgroup::first_seq) == 0)
        put_u32(g, dgroup::first_seq, get_u32(m, delem::seq));
    if (kind != 2 && kind != 3) {
        const uint16_t fno = get_u16(m, delem::field_no);
        // The first member with a field number gives the group its offset. After that, a member
        // must carry on where the last one stopped: last number 4 with a span of 3 needs 7 next,
        // and another value marks the group as not contiguous.
        if (get_u16(g, dgroup::fno_sum) == 0 && fno != 0)
            put_u16(g, dgroup::offset, get_u16(m, delem::offset));
        else if (fno != get_u16(g, dgroup::last_fno) + get_u16(g, dgroup::last_span))
            put_u16(g, dgroup::contiguous, 0);
        const uint16_t span = static_cast<uint16_t>(get_u16(m, melem::fno_count) * occ);
        put_u16(g, dgroup::last_fno, fno);
        put_u16(g, dgroup::last_span, span);
        put_u16(g, dgroup::fno_sum, static_cast<uint16_t>(get_u16(g, dgroup::fno_sum) + span));
    }
    // The totals are stored first. end_grp then works from the buffer g, which has this member in
    // it.
    if (!rewr(wk.group, g))
        fatal(wk.group, "bad group rewrite ", MODULE, __LINE__);
    if (std::memcmp(m + delem::name.off, g + dgroup::thru.off, 22) == 0)
        return end_grp(c, g, m, file);
    return 1;
}

// --- Substrings and synonyms ------------------------------------------------------

int cmpl_syn(ctx& c, uint8_t* fld, uint8_t* me) {
    const char* fname = reinterpret_cast<const char*>(fld + delem::name.off);
    if (c.print)
        std::printf("\t\t%.*s (syn. or substring)\n", 22, fname);
    uint8_t b[melem::size];
    std::memset(b, ' ', sizeof b);
    std::memcpy(b + delem::name.off, fld + delem::base.off, 22);
    if (!rd(wk.melem, b, 0)) {
        if (wk.melem->status != ST_NO_KEY)
            fatal(wk.melem, "Bad element read ", MODULE, __LINE__);
        // The base has no element, and FIELD is asked why, so that the message fits: 100170 when
        // its sequence is not above this field's, 100180 when it comes later, and 100710 when
        // there is no such field.
        uint8_t bf[dfield::size];
        std::memset(bf, ' ', sizeof bf);
        std::memcpy(bf + delem::name.off, fld + delem::base.off, 22);
        // A second request on FIELD, so that the scan of the caller keeps
        // its position.
        if (rd(c.fld, bf, 0))
            cmpl_msg(c, get_u32(bf, delem::seq) <= get_u32(fld, delem::seq) ? 100170 : 100180, ARG_FIELD, fname);
        else
            cmpl_msg(c, 100710, ARG_FIELD, fname);
        return 0;
    }
    const uint8_t kind = fld[delem::kind];
    const uint16_t boc = get_u16(b, delem::occurs);
    if (kind == 4) {
        // The start of a substring counts from 1. In a base of length 10, start 8 with length 3
        // ends at 8 + 3 - 1 = 10 and fits; length 4 would end at 11 and gives the message.
        const uint32_t from = get_u16(fld, delem::offset), len = get_u16(fld, delem::length);
        if (from + len - 1 > get_u16(b, delem::length))
            cmpl_msg(c, 100580, ARG_FIELD, fname);
        // A repeated base is refused, and the message names the base and not the substring.
        if (boc >= 2) {
            cmpl_msg(c, 100590, ARG_FIELD, reinterpret_cast<const char*>(b + delem::name.off));
            return 0;
        }
    } else {
        // A synonym must refer to a field that has storage of its own, so headers, substrings and
        // other synonyms are refused as its base.
        const uint8_t bk = b[delem::kind];
        if (bk >= 2 && bk <= 5) {
            cmpl_msg(c, 100600, ARG_FIELD, fname);
            return 0;
        }
        // A synonym may repeat less often than its base but not more often, or it would reach past
        // the base's storage.
        if (std::max<uint16_t>(1, get_u16(fld, delem::occurs)) > std::max<uint16_t>(1, boc)) {
            cmpl_msg(c, 100610, ARG_FIELD, fname);
            return 0;
        }
    }
    std::memcpy(me, b, melem::size);
    std::memcpy(me + delem::name.off, fld + delem::name.off, 22);
    me[delem::kind] = kind;
    std::memcpy(me + delem::base.off, fld + delem::base.off, 22);
    std::memcpy(me + delem::seq, fld + delem::seq, 84 - delem::seq);
    me[delem::option] = fld[delem::option];
    me[94] = fld[94];
    if (kind == 5) {
        me[delem::cls] = fld[delem::cls];
        me[93] = fld[93];
    }
    // A blank label is replaced by the field's name. The name has 22 bytes and the label 30, so
    // the last 8 are blanked.
    if (blank(fld, delem::label))
        copy(me, delem::label, fld, delem::name), std::memset(me + delem::label.off + 22, ' ', 8);
    else
        copy(me, delem::label, fld, delem::label);
    // With both heading lines blank, the label becomes the second line. It is taken from me, so
    // the label must have been settled before this.
    if (!blank(fld, delem::head1) || !blank(fld, delem::head2)) {
        copy(me, delem::head1, fld, delem::head1);
        copy(me, delem::head2, fld, delem::head2);
    } else {
        std::memset(me + delem::head1.off, ' ', 30);
        copy(me, delem::head2, me, delem::label);
    }
    me[delem::role] = 0;
    me[delem::key_member] = fld[delem::key_member];
    if (kind == 5) {
        me[delem::key_order] = fld[delem::key_order];
        me[delem::key_option] = fld[delem::key_option];
    } else {
        std::memcpy(me + delem::key_order, fld + delem::key_order, 4);
    }
    // The validation application, file and field lie next to each other, so one copy of 33 bytes
    // takes all three.
    std::memcpy(me + delem::vfy_ap.off, fld + delem::vfy_ap.off, 3 + 8 + 22);
    // Just a substring gets a place and length of its own: base offset 20 with start 3 gives 22.
    // The texts, masks and domain ranges taken over from the base are blanked, because they
    // describe the whole base and not a part of it. A synonym keeps them.
    if (kind == 4) {
        put_u16(me, delem::offset,
                static_cast<uint16_t>(get_u16(b, delem::offset) + get_u16(fld, delem::offset) - 1));
        put_u16(me, delem::length, get_u16(fld, delem::length));
        put_u16(me, delem::occurs, std::max<uint16_t>(1, get_u16(fld, delem::occurs)));
        copy(me, delem::rng1, fld, delem::rng1);
        copy(me, delem::rng2, fld, delem::rng2);
        std::memset(me + delem::init_text.off, ' ', 60);
        std::memset(me + delem::mask1.off, ' ', 60);
        std::memset(me + delem::mask2.off, ' ', 60);
        me[delem::dom_op1] = me[delem::dom_op2] = 255;
        std::memset(me + delem::dom_rng1.off, ' ', 60);
        put_u16(me, delem::tok_width, 0);
        me[delem::alp_option] = 2;
        me[delem::alp_kind] = me[delem::just] = 0;
        me[delem::fill] = ' ';
        me[delem::compress] = '0';
    }
    return 1;
}

// --- Keys --------------------------------------------------------------------------

int add_key(ctx& c, uint8_t* e, uint8_t* file, uint8_t slot) {
    const char* ename = reinterpret_cast<const char*>(e + delem::name.off);
    if (slot < 255) {
        // Two keys asking for the same slot are refused. Fields without a slot, or with one to be
        // renumbered, get theirs in cmpl_fi's second pass.
        if (slot <= 16 && key_slots[slot] == 1) {
            cmpl_msg(c, 100240, ARG_FIELD, ename);
            return 0;
        }
        if (slot <= 16)
            key_slots[slot] = 1;
        e[delem::key_slot] = slot;
    }
    // Index 0 is the primary key (key_member 0). Another key takes the present key count as its
    // index. With organisation 3 the count starts at 1, so the first such key gets index 1 and
    // entry 0 stays free for the primary key, wherever it comes in the file.
    uint8_t index = 0;
    if (e[delem::key_member] != 0) {
        index = file[dfile::key_count];
        if (index + 1 > static_cast<int>(dfile::max_keys)) {
            cmpl_msg(c, 100800, ARG_FILE, ename);
            return 0;
        }
        file[dfile::key_count] = static_cast<uint8_t>(index + 1);
    }
    // The length of a group key is unknown until its last member. The index is left in the group
    // record, and end_grp fills in length and field count from there. The header's own group is
    // the innermost at this moment, so wk.depth finds it.
    if (e[delem::kind] == 2) {
        put_u32(file, dfile::key_seq + 4 * index, get_u32(e, delem::seq));
        uint8_t g[dgroup::size];
        if (!read_group(wk.depth, g, AF_HOLD)) {
            fatal(wk.group, "Bad group read", MODULE, __LINE__);
            return 1;
        }
        g[dgroup::key_index] = index;
        if (!rewr(wk.group, g))
            fatal(wk.group, "group file rewrite", MODULE, __LINE__);
        return 1;
    }
    const uint16_t occ = std::max<uint16_t>(1, get_u16(e, delem::occurs));
    // A repeated key field counts with all its occurrences: length 20 occurring 13 times makes
    // 260, which is over the limit of 255.
    const uint32_t klen = static_cast<uint32_t>(get_u16(e, delem::length)) * occ;
    file[dfile::key_fields + index] = static_cast<uint8_t>(get_u16(e, melem::fno_count) * occ);
    put_u32(file, dfile::key_seq + 4 * index, get_u32(e, delem::seq));
    if (klen > 255) {
        cmpl_msg(c, 100660, ARG_FIELD, ename);
        return 0;
    }
    put_u16(file, dfile::key_len + 2 * index, static_cast<uint16_t>(klen));
    const uint8_t count = file[dfile::key_count];
    bool bad = false;
    if (index == 0) {
        for (uint8_t k = 1; k < count; ++k)
            bad = bad || klen + get_u16(file, dfile::key_len + 2 * k) > 65535;
    } else {
        bad = get_u16(file, dfile::key_len) + klen > 65535;
    }
    if (bad) {
        cmpl_msg(c, 100810, ARG_FILE, ename);
        return 0;
    }
    return 1;
}

// --- The unchanged-structure test -----------------------------------------------

bool melem_by(const uint8_t* old, uint8_t* me) {
    std::memset(me, ' ', melem::size);
    std::memcpy(me + delem::name.off, old + delem::name.off, 22);
    if (rd(wk.melem, me, 0))
        return true;
    std::memcpy(me + delem::ident1, old + delem::ident1, 8);
    return rd(wk.melem, me, 1) != 0;
}

// Returns 1 when the new definition keeps the physical layout of the stored one, in which case the
// structure stamp stays. It compares the stored FILE and ELEMENT records with nf and MELEM, so it
// must run after cmpl_fi and before put_cmpl_fi.
int same_struct(ctx& c, const uint8_t* nf) {
    uint8_t of[dfile::size];
    std::memset(of, ' ', sizeof of);
    std::memcpy(of, c.name, 8);
    if (!rd(c.file, of, 0)) {
        if (c.file->status != ST_NO_KEY)
            fatal(c.file, "Bad FILE read", MODULE, __LINE__);
        return 0;
    }
    const uint8_t oo = of[dfile::org], no = nf[dfile::org];
    // A change of organisation from 1 to 2 does not count as a new structure; another change does.
    if (!(oo == no || (oo == 1 && no == 2)))
        return 0;
    if (of[dfile::var_len] != nf[dfile::var_len] || of[dfile::attr19] != nf[dfile::attr19] ||
        of[dfile::attr20] != nf[dfile::attr20])
        return 0;
    if (get_u16(of, dfile::rec_len) != get_u16(nf, dfile::rec_len) || of[dfile::key_count] != nf[dfile::key_count])
        return 0;
    for (uint8_t k = 0; k < of[dfile::key_count] && k < dfile::max_keys; ++k)
        if (of[dfile::key_fields + k] != nf[dfile::key_fields + k] ||
            get_u16(of, dfile::key_len + 2 * k) != get_u16(nf, dfile::key_len + 2 * k))
            return 0;

    // The stored elements are gathered first, in sequence order, because the group key check at
    // the end goes through them again by position.
    std::vector<std::vector<uint8_t>> olds;
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    std::memcpy(e + delem::file.off, c.name, 8);
    std::memset(e + delem::seq, 0, 4);
    if (start(c.elem, e, 2, e + delem::file.off + 7)) {
        while (next(c.elem, e) && std::memcmp(e + delem::file.off, c.name, 8) == 0)
            olds.emplace_back(e, e + delem::size);
    } else if (c.elem->status != ST_NO_KEY && c.elem->status != ST_EOF) {
        fatal(c.elem, "Bad delem attach", MODULE, __LINE__);
    }
    uint8_t me[melem::size];
    for (const auto& ov : olds) {
        const uint8_t* o = ov.data();
        if (!melem_by(o, me)) {
            std::memset(me, ' ', melem::size);
            std::memcpy(me + delem::name.off, o + delem::name.off, 22);
            if (!rd(wk.melem, me, 0))
                return 0;
        }
        const bool of_rec = o[delem::kind] == 1, nf_rec = me[delem::kind] == 1;
        // Elements that take no storage and are in no key, before and now, have no effect on the
        // layout and may differ freely.
        if (!of_rec && !nf_rec && o[delem::key_member] == 255 && me[delem::key_member] == 255)
            continue;
        if (get_u16(o, delem::offset) != get_u16(me, delem::offset) ||
            get_u16(o, delem::length) != get_u16(me, delem::length))
            return 0;
        // When at least one side takes no storage, just its part in the keys still matters beyond
        // offset and length. Two elements that are both outside the keys pass.
        if (!of_rec || !nf_rec) {
            if (!(me[delem::key_member] >= 255 && o[delem::key_member] >= 255) &&
                (o[delem::key_member] != me[delem::key_member] || o[delem::key_slot] != me[delem::key_slot] ||
                 o[delem::key_option] != me[delem::key_option]))
                return 0;
            continue;
        }
        if (get_u16(o, delem::occurs) != get_u16(me, delem::occurs) || o[delem::key_member] != me[delem::key_member])
            return 0;
        if (me[delem::key_member] < 255 &&
            (o[delem::key_slot] != me[delem::key_slot] || o[delem::key_option] != me[delem::key_option]))
            return 0;
        // From here both sides are stored fields, and what shapes the stored bytes must agree:
        // type, null text, mask, sign and the decimal bounds.
        if (o[delem::type] != me[delem::type] ||
            std::memcmp(o + delem::null_text.off, me + delem::null_text.off, delem::null_text.len) != 0 ||
            std::memcmp(o + delem::mask1.off, me + delem::mask1.off, delem::mask1.len) != 0)
            return 0;
        if (o[delem::type] == 1) {
            if (o[delem::just] != me[delem::just] || o[delem::fill] != me[delem::fill])
                return 0;
            // One direction alone counts: going from '1' to '0' is a new structure, going from '0'
            // to '1' is not.
            if (o[delem::alp_flag] == '1' && me[delem::alp_flag] == '0')
                return 0;
            // The compress setting is compared just for fields without a mask.
            if (blank(me, delem::mask1) && o[delem::compress] != me[delem::compress])
                return 0;
        }
        if (o[delem::is_signed] != me[delem::is_signed] || o[delem::hi] != me[delem::hi] || o[delem::lo] != me[delem::lo])
            return 0;
    }
    // The members of a group key that take no storage of their own keep
    // their places.
    for (uint8_t k = 0; k < of[dfile::key_count] && k < dfile::max_keys; ++k) {
        const uint32_t kseq = get_u32(of, dfile::key_seq + 4 * k);
        std::size_t i = 0;
        // The key is looked up among the stored elements by its sequence. Keys that are not group
        // headers are passed over, as the loop above has compared them.
        while (i < olds.size() && get_u32(olds[i].data(), delem::seq) != kseq)
            ++i;
        if (i == olds.size() || olds[i][delem::kind] != 2)
            continue;
        const uint8_t* h = olds[i].data();
        // Goes from the header to the field its base name gives as the last one. Members of kind 1
        // were compared above; the others could have been skipped there as being in no key, so
        // their places are checked now.
        for (std::size_t j = i + 1; j < olds.size(); ++j) {
            const uint8_t* o = olds[j].data();
            if (std::memcmp(o + delem::name.off, h + delem::base.off, 22) == 0)
                break;
            if (o[delem::kind] == 1)
                continue;
            if (!melem_by(o, me) || get_u16(o, delem::offset) != get_u16(me, delem::offset) ||
                get_u16(o, delem::length) != get_u16(me, delem::length))
                return 0;
        }
    }
    return 1;
}

// --- The compile of one file ---------------------------------------------------------

// Fixed structure stamps of the system files.
struct sys_stamp {
    const char* ap;
    const char* name;
    uint32_t day;
    uint32_t hund;
};
// cmpl_one_fi gives these files the stamp listed here instead of the time of the compile, so
// compiling them again leaves their structure stamp the same.
constexpr sys_stamp sys_stamps[] = {
    {"0AD", "BITMAP", 0, 1},   {"0AD", "CHILD", 0, 2},    {"0AD", "CHR", 0, 2},       {"0AD", "DICTNARY", 0, 2},
    {"0AD", "DOCUMENT", 0, 3}, {"0AD", "DOMAIN", 0, 3},   {"0AD", "ELEMENT", 0, 2},   {"0AD", "EXCEPT", 0, 3},
    {"0AD", "FIELD", 0, 3},    {"0AD", "FILE", 0, 2},     {"0AD", "FRAME", 0, 2},     {"0AD", "IMAGE", 0, 3},
    {"0AD", "INITIAL", 0, 1},  {"0AD", "ITEM", 0, 2},     {"0AD", "PARAM", 0, 2},     {"0AD", "PROCESS", 0, 2},
    {"0AD", "RECORD", 0, 2},   {"0AD", "RESOURCE", 0, 1}, {"0AD", "RESNAMES", 0, 1},  {"0AD", "ROW", 0, 2},
    {"0AD", "SELECT", 0, 3},   {"0AD", "SORT", 0, 3},     {"0AD", "STMT", 0, 2},      {"0AD", "TOKEN", 0, 3},
    {"0AD", "WIDGET", 0, 1},   {"0AD", "XLAT", 0, 2},     {"0AD", "SAVTRACE", 727506, 8432568},
    {"0SA", "APPL", 727775, 5933611},     {"0SA", "ATRIBUTE", 729813, 6131837}, {"0SA", "DATABASE", 727775, 6725433},
    {"0SA", "DBXAP", 727885, 3405949},    {"0SA", "DESIGNER", 727885, 3406181}, {"0SA", "DFLTMAP", 727642, 3908243},
    {"0SA", "DICTNARY", 729875, 3616703}, {"0SA", "DISPDEF", 729810, 4257539},  {"0SA", "EDITMSG", 728088, 3879925},
    {"0SA", "ENVIPARM", 729385, 6522794}, {"0SA", "ENVIRMST", 729366, 5728657}, {"0SA", "ENVIRON", 729384, 6839432},
    {"0SA", "ENVITEXT", 729385, 6554080}, {"0SA", "FLDMAP", 730234, 5829070},   {"0SA", "FORM", 727775, 5934912},
    {"0SA", "HOOK", 729792, 5078032},     {"0SA", "KEYMAP", 727642, 3908351},   {"0SA", "LANGUAGE", 729875, 3011147},
    {"0SA", "LOCK", 728607, 6203405},     {"0SA", "MANAGER", 727885, 3406920},  {"0SA", "MAPDEF", 727642, 3908643},
    {"0SA", "MAPKEY", 727642, 3908728},   {"0SA", "MAPTYPE", 728095, 7526867},  {"0SA", "PASSWD", 730225, 6563936},
    {"0SA", "PRINTER", 727775, 5935788},  {"0SA", "PROFILE", 727885, 3407979},  {"0SA", "PRTCMNDS", 727938, 3428801},
    {"0SA", "SCANPRF", 729930, 5863012},  {"0SA", "SECRARCV", 727893, 5387619}, {"0SA", "SQL", 729123, 3713092},
    {"0SA", "SYSDFLT", 728543, 5222939},  {"0SA", "SYSDIR", 728543, 5222995},   {"0SA", "SYSDIRRC", 728543, 5223039},
    {"0SA", "SYSPARM", 728042, 4239954},  {"0SA", "TERMKEY", 727642, 3910334},  {"0SA", "TERMTYPE", 726679, 4545523},
    {"0SA", "USER", 727775, 6687361},     {"0SA", "XLAT", 729875, 3643844},
};

const sys_stamp* find_sys_stamp(const char* ap, const char* name) {
    for (const sys_stamp& s : sys_stamps) {
        // The table has plain strings, the identity 8 blank-padded bytes. The name is padded here
        // before comparing, so a table name must not exceed 8 characters.
        char n[8];
        std::memset(n, ' ', 8);
        std::memcpy(n, s.name, std::strlen(s.name));
        if (std::memcmp(s.ap, ap, 3) == 0 && std::memcmp(n, name, 8) == 0)
            return &s;
    }
    return nullptr;
}

// Rewrites a FIELD record read for update with the bytes it had, so that
// its hold goes.
void rewrite_field(arb* walk, uint8_t* fld) {
    if (!rewr(walk, fld))
        fatal(walk, "bad fld rewrite ", MODULE, __LINE__);
}

// Compiles one file in two passes. The first walks its FIELD records in sequence order and builds
// elements, offsets, groups and keys. The second goes through MELEM to settle key slots and the
// null and initial record images. Numbers come last. A definition error sets failed and the walk
// goes on, so one run reports as many errors as it can. Returns 1 when the result may be stored.
int cmpl_fi(ctx& c, uint8_t* file_out) {
    if (c.print)
        std::printf("%.*s (file)\n", 8, reinterpret_cast<const char*>(file_out));
    uint8_t file[dfile::size];
    // Work goes on in a copy; the returns before the end leave the caller's record as it was.
    std::memcpy(file, file_out, sizeof file);
    now_stamp(file + dfile::cmpl_stamp);
    std::memset(file + dfile::roles, 0, 40);
    std::memset(file + dfile::key_fields, 0, 17);
    std::memset(file + dfile::key_len, 0, 34);
    std::memset(file + dfile::key_seq, 0, 68);
    std::memset(key_slots, 0, sizeof key_slots);
    // For organisation 3 the first key entry is reserved for the primary key, whose presence is
    // checked after the second pass.
    file[dfile::key_count] = file[dfile::org] == 3 ? 1 : 0;
    wk.depth = 0;
    // Wider than the 16-bit record length it ends up in, so that a record over 65535 bytes is
    // noticed below instead of wrapping.
    uint32_t offset = 0;
    uint16_t next_fno = 1;
    bool failed = false;

    uint8_t fld[dfield::size];
    std::memset(fld, ' ', sizeof fld);
    std::memcpy(fld + delem::file.off, c.name, 8);
    std::memset(fld + delem::seq, 0, 4);
    // A request of its own walks the fields, so that the other reads of
    // FIELD during the walk do not move it.
    uint32_t st = 0;
    fdb walk_f;
    fdb_keys walk_k;
    INIT_DFLD_FDB(&walk_f, &walk_k, std::string(c.ap, 3).c_str(), std::string(c.ver, 2).c_str());
    arb* walk = nullptr;
    if (FM_OPEN(&walk_f, com->mark_scope, OF_OPTIONAL, 15, 15) == 1) {
        walk = walk_f.req;
        walk->lock_wait = LOCK_WAIT_FOREVER;
    }
    if (walk == nullptr) {
        fatal(c.fld, "Bad Read Next ", MODULE, __LINE__);
        return 0;
    }
    // Key 3 of FIELD is the file name followed by the sequence. The start covers the 8 name bytes,
    // so the fields come in their order in the record.
    int got = start(walk, fld, 3, fld + delem::file.off + 7);
    bool any = false;
    while (got) {
        got = next(walk, fld, AF_HOLD);
        if (!got)
            break;
        // The scan has run into the next file. Its record is let go, and the status is set to the
        // normal end so that the tests after the loop do not see a failure.
        if (std::memcmp(fld + delem::file.off, c.name, 8) != 0) {
            release(walk);
            walk->status = ST_EOF;
            break;
        }
        any = true;
        uint8_t me[melem::size];
        std::memset(me, 0, sizeof me);
        const char* fname = reinterpret_cast<const char*>(fld + delem::name.off);
        const uint8_t kind = fld[delem::kind];
        bool ok = true;
        switch (kind) {
        case 1:
            ok = cmpl_dom_fld(c, fld, me, file, offset) != 0;
            if (ok) {
                // A field of length 4 occurring 3 times at offset 10 moves the next one to 22.
                // Field numbers move on in the same way, by the fields in one occurrence times the
                // occurrences.
                const uint16_t occ = std::max<uint16_t>(1, get_u16(me, delem::occurs));
                offset += static_cast<uint32_t>(get_u16(me, delem::length)) * occ;
                put_u16(me, delem::field_no, next_fno);
                next_fno = static_cast<uint16_t>(next_fno + get_u16(me, melem::fno_count) * occ);
            }
            break;
        case 2:
            // Raised before cmpl_grp and left raised when it fails, so that the members of a
            // refused group are still taken together until its last field.
            ++wk.depth;
            ok = cmpl_grp(c, fld, me) != 0;
            break;
        case 3: cpy_elem(fld, me); break;
        case 4:
        case 5: ok = cmpl_syn(c, fld, me) != 0; break;
        default:
            cmpl_msg(c, 102660, ARG_FIELD, fname);
            ok = false;
            break;
        }
        if (!ok) {
            failed = true;
        } else {
            // The element is in MELEM before the groups look at it, so that
            // a group ending here finds its header.
            me[delem::classes] = file[dfile::classes];
            me[delem::classes + 1] = file[dfile::col];
            me[delem::classes + 2] = file[dfile::row];
            // An access code the field leaves blank is taken from the file.
            if (blank(me, delem::access1))
                copy(me, delem::access1, file, dfile::access1);
            if (blank(me, delem::access2))
                copy(me, delem::access2, file, dfile::access2);
            if (blank(me, delem::access3))
                copy(me, delem::access3, file, dfile::access3);
            bool keep = true;
            // Must follow the cmpl_ calls, which set length and kind, and come before the write,
            // because it may set the slot in me.
            if (me[delem::key_member] < 255 && !add_key(c, me, file, fld[delem::key_slot])) {
                failed = true;
                keep = false;
            }
            if (keep && !wr(wk.melem, me))
                fatal(wk.melem, "bad melem write", MODULE, __LINE__);
            if (wk.depth > 0) {
                if (kind == 4) {
                    cmpl_msg(c, 100570, ARG_FIELD, fname);
                    failed = true;
                }
                // From the innermost group outwards: when a field ends several groups, each close
                // lowers wk.depth, and end_grp then finds the next outer group to be the innermost
                // one.
                for (uint16_t d = wk.depth; d >= 1; --d)
                    if (!add_to_grps(c, d, me, file))
                        failed = true;
            }
        }
        rewrite_field(walk, fld);
    }
    // Taken before the close, since the request is not to be used afterwards.
    st = walk->status;
    FM_CLOSE(walk, 0);
    if (!any && (st == ST_NO_KEY || st == ST_EOF)) {
        cmpl_msg(c, 100260, ARG_FILE, reinterpret_cast<const char*>(file));
        return 0;
    }
    // The scan broke off, so the fields seen may be incomplete and nothing is built from them.
    if (st != ST_EOF && st != ST_NO_KEY) {
        if (!any)
            checkstat(st, "Bad Read Next ", MODULE, __LINE__);
        return 0;
    }
    // A group is still open after the last field: its closing field never came inside it. The
    // innermost one is named in the message.
    if (wk.depth > 0) {
        uint8_t g[dgroup::size];
        if (!read_group(wk.depth, g, 0))
            checkstat(wk.group->status, "Bad group read ", MODULE, __LINE__);
        else
            cmpl_msg(c, 100630, ARG_FIELD, reinterpret_cast<const char*>(g + dgroup::name.off));
        failed = true;
    }
    const uint16_t rec_len = static_cast<uint16_t>(offset);
    put_u16(file, dfile::rec_len, rec_len);
    if (offset == 0 || offset > 0xFFFF) {
        cmpl_msg(c, 100700, ARG_FILE, reinterpret_cast<const char*>(file));
        return 0;
    }
    // The remainder picks the message: a record of 42 bytes leaves 2, which gives 100050 when
    // VORN_ALLOW_MISALIGNS is set and 100055 when not.
    if (c.print && rec_len % 4 != 0) {
        const bool allow = std::getenv("VORN_ALLOW_MISALIGNS") != nullptr;
        static constexpr uint32_t allowed[] = {0, 100060, 100050, 100040};
        static constexpr uint32_t refused[] = {0, 100065, 100055, 100045};
        cmpl_msg(c, allow ? allowed[rec_len % 4] : refused[rec_len % 4], ARG_FILE,
                 reinterpret_cast<const char*>(file));
    }
    // Both images start out blank in the full record length, now that it is known. The second pass
    // fills in the fields.
    c.null_rec.assign(rec_len, ' ');
    c.init_rec.assign(rec_len, ' ');

    // Key slots: a slot table with a hole above the key count is numbered
    // anew, in element-name order.
    int highest = -1;
    for (int s = 0; s <= 16; ++s)
        if (key_slots[s] == 1)
            highest = s;
    // Slots 0, 1 and 4 used by 3 keys give 4 + 1 > 3, so there is a hole and the slots are
    // numbered anew. Slots 0, 1 and 2 give 3, which is not above the count, and they stay.
    const bool renumber = highest + 1 > file[dfile::key_count];
    if (renumber)
        for (uint8_t& s : key_slots)
            s = 255;
    bool primary = false;
    uint8_t me[melem::size];
    std::memset(me, 0, sizeof me);
    // Key 0 with a zeroed value goes through all elements in name order, which therefore decides
    // who gets the lower free slots.
    if (start(wk.melem, me, 0, nullptr)) {
        while (next(wk.melem, me, AF_HOLD)) {
            const uint8_t mem = me[delem::key_member];
            uint8_t slot = me[delem::key_slot];
            if (mem == 0) {
                slot = 0;
                primary = true;
            } else if (mem == 255) {
                slot = 255;
            } else if (slot == 0 || slot == 255 || renumber) {
                slot = 255;
                for (uint8_t s = 1; s <= 16; ++s)
                    if (key_slots[s] != 1) {
                        slot = s;
                        key_slots[s] = 1;
                        break;
                    }
            }
            me[delem::key_slot] = slot;
            if (!rewr(wk.melem, me))
                fatal(wk.melem, "bad melem write", MODULE, __LINE__);
            // The slot is stored in the designer's FIELD record as well, so the next compile
            // starts from the same slots.
            uint8_t f2[dfield::size];
            std::memset(f2, ' ', sizeof f2);
            std::memcpy(f2 + delem::name.off, me + delem::name.off, 22);
            if (!rd(c.fld, f2, 0, AF_HOLD)) {
                checkstat(c.fld->status, "Bad FIELD read ", MODULE, __LINE__);
            } else {
                f2[delem::key_slot] = slot;
                if (!rewr(c.fld, f2))
                    checkstat(c.fld->status, "Bad FIELD write ", MODULE, __LINE__);
            }
            if (me[delem::kind] == 1) {
                if (!null_etoi(c, me) || !init_etoi(c, me))
                    failed = true;
                const uint16_t len = get_u16(me, delem::length), off = get_u16(me, delem::offset);
                const uint16_t occ = std::max<uint16_t>(1, get_u16(me, delem::occurs));
                // The conversions fill in the first occurrence and the others are copied from it:
                // offset 10, length 4, 3 occurrences copies to 14 and 18. The copy stops at the
                // end of the record.
                for (uint16_t i = 1; i < occ; ++i) {
                    const std::size_t at = off + static_cast<std::size_t>(i) * len;
                    if (at + len > rec_len)
                        break;
                    std::memcpy(c.null_rec.data() + at, c.null_rec.data() + off, len);
                    std::memcpy(c.init_rec.data() + at, c.init_rec.data() + off, len);
                }
            }
        }
    }
    if (file[dfile::org] == 3 && !primary) {
        cmpl_msg(c, 100670, ARG_FILE, reinterpret_cast<const char*>(file));
        failed = true;
    }
    // Codes outside the number table have no prefix: refused, so that no
    // file is numbered from a prefix it was never meant to have.
    const int row = static_cast<int8_t>(file[dfile::row]), col = file[dfile::col];
    const int row2 = std::min<int>(row, static_cast<int8_t>(file[dfile::row_limit]));
    const int col2 = std::min<int>(col, static_cast<int8_t>(file[dfile::col_limit]));
    if (!failed && (!number_codes_ok(row, col) || (file[dfile::second_req] == '1' && !number_codes_ok(row2, col2)))) {
        cmpl_msg(c, ST_BAD_CODES, ARG_FILE, reinterpret_cast<const char*>(file));
        failed = true;
    }
    // Numbers are asked for once everything else has passed, so a file with errors uses up no
    // sequence.
    if (!failed) {
        uint32_t number = get_u32(file, dfile::number);
        const uint32_t before = number;
        proc_ano(c, &number, static_cast<int8_t>(file[dfile::row]), file[dfile::col], 3, nullptr);
        put_u32(file, dfile::number, number);
        if (number != before)
            now_stamp(file + dfile::num_stamp);
        uint32_t second = get_u32(file, dfile::second);
        // The second number must differ from the first. When they are equal it is dropped to 0,
        // which makes proc_ano allocate a new one.
        if (second == number)
            second = 0;
        const uint32_t before2 = second;
        // A file that requires its second number ('1') has it chosen from the lower of its own
        // codes and the limits, as kind 2. Otherwise its own codes are used, as kind 1.
        if (file[dfile::second_req] == '1') {
            const int row = std::min<int>(static_cast<int8_t>(file[dfile::row]), static_cast<int8_t>(file[dfile::row_limit]));
            const int col = std::min<int>(static_cast<int8_t>(file[dfile::col]), static_cast<int8_t>(file[dfile::col_limit]));
            proc_ano(c, &second, row, col, 2, nullptr);
        } else {
            proc_ano(c, &second, static_cast<int8_t>(file[dfile::row]), file[dfile::col], 1, nullptr);
        }
        put_u32(file, dfile::second, second);
        if (second != before2)
            now_stamp(file + dfile::num_stamp);
    }
    std::memcpy(file_out, file, sizeof file);
    return failed ? 0 : 1;
}

// Empties MELEM before a file is compiled and again at the end of the run.
void clear_melem() {
    uint8_t me[melem::size];
    std::memset(me, 0, sizeof me);
    if (start(wk.melem, me, 0, nullptr))
        while (next(wk.melem, me, AF_HOLD))
            if (!del(wk.melem)) {
                fatal(wk.melem, "Bad Melem Delete", MODULE, __LINE__);
                break;
            }
}

// Compiles the one file named in c. RECORD has the designer's definition and FILE the result of
// the last compile. A file whose compile is still current is left alone, and one that fails keeps
// its stored records.
void cmpl_one_fi(ctx& c) {
    uint8_t rec[dfile::record_size];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, c.name, 8);
    if (!rd(c.rec, rec, 0)) {
        cmpl_msg(c, 100250, ARG_FILE, c.name);
        return;
    }
    uint8_t file[dfile::size];
    std::memset(file, ' ', sizeof file);
    std::memcpy(file, c.name, 8);
    if (rd(c.file, file, 0)) {
        release(c.file);
        if (!no_stamp(file + dfile::cmpl_stamp)) {
            // The first stored element having the structure stamp of the FILE record means that
            // the last compile still stands, and nothing is done. Setting DD_SUMMARY_FILE in the
            // environment compiles the file all the same.
            uint8_t e[delem::size];
            std::memset(e, ' ', sizeof e);
            std::memcpy(e + delem::file.off, c.name, 8);
            std::memset(e + delem::seq, 0, 4);
            bool have = false;
            if (start(c.elem, e, 2, e + delem::file.off + 7) && next(c.elem, e))
                have = std::memcmp(e + delem::file.off, c.name, 8) == 0;
            else if (c.elem->status != ST_NO_KEY && c.elem->status != ST_EOF) {
                fatal(c.elem, "bad file read", MODULE, __LINE__);
                return;
            }
            if (have && std::getenv("DD_SUMMARY_FILE") == nullptr &&
                std::memcmp(e + delem::stamp, file + dfile::struct_stamp, 8) == 0)
                return;
        }
    } else if (c.file->status != ST_NO_KEY) {
        fatal(c.file, "Cannot read FILE", MODULE, __LINE__);
        return;
    } else {
        // Never compiled: numbers and stamps of 0 make cmpl_fi allocate numbers and the code below
        // set a new structure stamp.
        std::memset(file, 0, sizeof file);
    }
    // The designer's definition replaces the front of the record. The bytes after it stay as the
    // last compile left them.
    std::memcpy(file, rec, dfile::record_size);
    clear_melem();
    if (!cmpl_fi(c, file)) {
        delete_groups();
        return;
    }
    if (const sys_stamp* s = find_sys_stamp(c.ap, c.name)) {
        put_u32(file, dfile::struct_stamp, s->day);
        put_u32(file, dfile::struct_stamp + 4, s->hund);
    } else {
        const uint32_t w0 = get_u32(file, dfile::struct_stamp);
        // A new structure is stamped with the time of this compile.
        if (w0 == DD_NO_STAMP || w0 == 0 || !same_struct(c, file))
            std::memcpy(file + dfile::struct_stamp, file + dfile::cmpl_stamp, 8);
    }
    // Comes after same_struct, which needs the records of the last compile still in place.
    put_cmpl_fi(c, file);
    delete_groups();
}

}  // namespace
}  // namespace dd

using namespace dd;

// Resets the state kept between calls, the key slots and the group depth. It opens and closes no
// files.
void dd_init() {
    std::memset(key_slots, 0, sizeof key_slots);
    wk.depth = 0;
}

void dd_register_calls() {
    fm_native_fdb_builder = mu_bld_native_fdb;
    rt_dict_calls rt{};
    rt.report = db_err;
    rt.record_layout = db_record_dict_layout;
    rt_dict = rt;
    ii_bind_routine("DD_CMPL", ii_routine::by_words<dd_cmpl_by_name>);
    ii_bind_routine("DB_RESTRUCT", ii_routine::by_words<db_restruct_by_name>);
    ii_bind_routine("DB_VFY", ii_routine::by_words<db_vfy_by_name>);
}

// level is 1 or 2 and picks the file of the pair. A request found once is kept and given out
// again, so messages of later compiles of the same application go to the same files.
arb* dd_msg_file(const char* ap, const char* ver, int level) {
    // In-memory files of "0AD" for the application, one pair per process.
    static struct {
        char ap[3], ver[2];
        arb* a[2];
    } held[8];
    static int n_held = 0;
    // A new start of the memory layer released every file of the last one.
    static uint32_t epoch = 0;
    // Requests kept from before a restart of the memory layer would point to released memory, so
    // the whole table is dropped.
    if (epoch != mm_epoch()) {
        epoch = mm_epoch();
        n_held = 0;
    }
    for (int i = 0; i < n_held; ++i)
        if (std::memcmp(held[i].ap, ap, 3) == 0 && std::memcmp(held[i].ver, ver, 2) == 0 && held[i].a[level - 1])
            return held[i].a[level - 1];
    char sa[4] = {}, sv[3] = {};
    std::memcpy(sa, ap, 3);
    std::memcpy(sv, ver, 2);
    static fdb_keys k;
    const bool first = level == 1;
    // The first level has the 13 target bytes as its key. The second level adds its sequence at
    // 16, so the messages of one target lie together in the order they were given.
    const key_text::keys p = key_text::parse(first ? "0: 1:0:13:a" : "0: 1:0:16:a 2:16:4:b",
                                             first ? dmsg1::size : dmsg2::size, key_text::header::dups_letter);
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, first ? dmsg1::size : dmsg2::size, 0, key_text::build(p, &k), p.count);
    INIT_SRC_PATH(&f, sa, sv, first ? "MESSAGE1" : "MESSAGE2", 1);
    // Created at the session scope and not at the mark scope of the work files, so the messages
    // can still be read after the run has ended.
    if (FM_CREATE(&f, com->sess_scope, 16, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15) != 1 || f.req == nullptr)
        return nullptr;
    // The application may have an entry already, made when the other level was opened; the request
    // then joins it.
    int slot = 0;
    while (slot < n_held && !(std::memcmp(held[slot].ap, ap, 3) == 0 && std::memcmp(held[slot].ver, ver, 2) == 0))
        ++slot;
    if (slot == n_held) {
        if (n_held == 8)
            return f.req;
        ++n_held;
        std::memcpy(held[slot].ap, ap, 3);
        std::memcpy(held[slot].ver, ver, 2);
        held[slot].a[0] = held[slot].a[1] = nullptr;
    }
    held[slot].a[level - 1] = f.req;
    return f.req;
}

int dd_cmpl_by_name(pcb* p, const uint8_t* target, const uint8_t* msg1, const uint8_t* msg2) {
    (void)msg1, (void)msg2;
    return DD_CMPL(p, target, nullptr, nullptr);
}

// Runs one compile: message files, work files, a fresh message list, the design files, then the
// compile the name asks for. The order matters, since cmpl_msg needs the first-level record and
// the design files report their own absence through it.
int DD_CMPL(pcb* p, const uint8_t* target, arb* msg1, arb* msg2) {
    if (target == nullptr)
        return 1;
    ctx c;
    c.print = p == nullptr;
    std::memcpy(c.ap, target, 3);
    std::memcpy(c.ver, target + 3, 2);
    std::memcpy(c.name, target + 5, 8);
    c.msg1 = msg1 != nullptr ? msg1 : dd_msg_file(c.ap, c.ver, 1);
    c.msg2 = msg2 != nullptr ? msg2 : dd_msg_file(c.ap, c.ver, 2);
    // Without message files there is nowhere to put a numbered message, so this goes to the system
    // report.
    if (c.msg1 == nullptr || c.msg2 == nullptr) {
        os_report(MODULE, __LINE__, "open file file");
        return 1;
    }
    mm_create_pool(" DD_POOL   ", com->mark_scope);
    wk.melem = create_mem(" MM", "MELEM   ", melem::size, "0: 1:5:22:a; 1 d: 2:68:4:b 3:72:4:b");
    wk.group = create_mem(" GR", "GROUP   ", dgroup::size, "0: 1:0:2:b");
    wk.depth = 0;
    if (wk.melem == nullptr || wk.group == nullptr)
        return 1;

    uint8_t m1[dmsg1::size];
    std::memset(m1, ' ', sizeof m1);
    std::memcpy(m1, target, 13);
    put_u32(m1, dmsg1::count, 0);
    put_u32(m1, dmsg1::highest, 0);
    // A target compiled before starts a new list: its old second-level
    // messages go, and its counters start at 0 again.
    uint8_t probe[dmsg1::size];
    // The read replaces its buffer with the old record, so it uses a copy, and m1 with its zero
    // counters can then be written over what was found.
    std::memcpy(probe, m1, sizeof probe);
    if (rd(c.msg1, probe, 0, AF_HOLD)) {
        if (!rewr(c.msg1, m1))
            fatal(c.msg1, "Bad MSG1 read ", MODULE, __LINE__);
        uint8_t m2[dmsg2::size];
        std::memset(m2, 0, sizeof m2);
        std::memcpy(m2, target, 13);
        // The first 13 bytes, up to m2 + 12, select the messages of this target. The scan runs on
        // into the next target, whose held record is released untouched.
        if (start(c.msg2, m2, 0, m2 + 12))
            while (next(c.msg2, m2, AF_HOLD)) {
                if (std::memcmp(m2, target, 13) != 0) {
                    release(c.msg2);
                    break;
                }
                del(c.msg2);
            }
    } else if (!wr(c.msg1, m1)) {
        fatal(c.msg1, "Bad MSG1 read ", MODULE, __LINE__);
    }

    bool failed = false;
    // One row per design file: where its request goes, how to describe it, whether a missing one
    // is created, and the message when it cannot be had. Message 0 marks a file the run can do
    // without, so c.token may stay null.
    struct want {
        arb** slot;
        design_init init;
        bool create;
        uint32_t msg;
        const char* text;
    };
    // The files the compiler keeps itself (ELEMENT, FILE, BITMAP) are created when missing. The
    // designer's own (DOMAIN, FIELD, RECORD) must be there.
    const want files[] = {
        {&c.elem, INIT_DELEM_FDB, true, 100110, "Cannot open ELEMENT file "},
        {&c.dom, INIT_DDOMAIN_FDB, false, 100090, "Cannot open DOMAIN file"},
        {&c.fld, INIT_DFLD_FDB, false, 100140, "Cannot open FIELD file "},
        {&c.file, INIT_DFI_FDB, true, 100130, "Cannot open FILE file "},
        {&c.rec, INIT_DREC_FDB, false, 100160, "Cannot open RECORD file "},
        {&c.bitmap, INIT_DBITMAP_FDB, true, 100220, nullptr},
        {&c.token, INIT_DTOKEN_FDB, false, 0, nullptr},
    };
    // The loop goes on after a failure, so one run reports each file that is missing.
    for (const want& w : files) {
        uint32_t st = 0;
        *w.slot = open_fi(w.init, c.ap, c.ver, w.create, &st);
        if (*w.slot != nullptr || w.msg == 0)
            continue;
        if (w.text != nullptr)
            checkstat(st, w.text, MODULE, __LINE__);
        cmpl_msg(c, w.msg, ARG_FILE, nullptr);
        failed = true;
    }
    if (!failed) {
        static const char star[8] = {'*', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        if (std::memcmp(c.name, star, 8) == 0)
            compile_work_fields(c);
        else if (blank(reinterpret_cast<const uint8_t*>(c.name), 8))
            cmpl_doms(c);
        else
            cmpl_one_fi(c);
    }
    // The design files close first. MELEM is emptied while it is still open, then both work files
    // close and their pointers are cleared. The message files stay open for whoever reads the
    // outcome.
    close_all();
    clear_melem();
    FM_CLOSE(wk.melem, 0);
    FM_CLOSE(wk.group, 0);
    wk.melem = wk.group = nullptr;
    return 1;
}
