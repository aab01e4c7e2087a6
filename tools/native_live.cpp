// Readers beside a live writer on one native file pair (see native_live.h).
#include "tools/native_live.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "files/brf.h"
#include "foundation/bytes.h"

namespace nlive {

namespace {

// ---------------------------------------------------------------------------
// Records.
// ---------------------------------------------------------------------------

// The filler's seed: another for every id and version.
uint64_t seed_of(uint32_t id, uint64_t version) {
    return (id + 1ULL) * 0x9E3779B97F4A7C15ULL ^ version * 0xC2B2AE3D27D4EB4FULL;
}

// Adds i * 131 to one of the seed's eight bytes and keeps the low 8 bits. Bytes 0 and 8 use the
// same seed byte but differ by 1048, which is 24 modulo 256, so the filler repeats only after 256
// bytes.
uint8_t fill_byte(uint64_t seed, std::size_t i) { return static_cast<uint8_t>((seed >> (8 * (i % 8))) + i * 131); }

// Lengths a record may have: mostly short ones, and some that span several
// cache lines, so that a copy taken while the record is written shows.
constexpr std::array<uint16_t, 8> LENGTHS = {24, 40, 64, 64, 96, 200, 600, 1400};

// A sentinel id is never changed.
bool sentinel(uint32_t id) { return id % 4 == 0; }

}  // namespace

// Pads with zeros so that ids sort as text the way they sort as numbers: 42 gives "00000042". The
// ascending check of the readers counts on this.
std::string id_text(uint32_t id) {
    char b[16];
    std::snprintf(b, sizeof b, "%08u", id);
    return b;
}

// Builds a record that parse can verify from its own bytes: the filler follows from the id and the
// version, and the length is stored inside. A len below rec::fill is raised to it, and a tag that
// is too short is filled up with 'A'.
std::string record(uint32_t id, uint64_t version, const std::string& tag, std::size_t len) {
    std::string r(std::max(len, rec::fill), '\0');
    std::memcpy(r.data() + rec::id, id_text(id).data(), rec::id_len);
    for (std::size_t i = 0; i < rec::tag_len; ++i)
        r[rec::tag + i] = i < tag.size() ? tag[i] : 'A';
    // The version goes in as two 32-bit halves, the low one first; parse joins them in the same
    // order.
    put_u32(reinterpret_cast<uint8_t*>(r.data()), rec::version, static_cast<uint32_t>(version));
    put_u32(reinterpret_cast<uint8_t*>(r.data()), rec::version + 4, static_cast<uint32_t>(version >> 32));
    put_u16(reinterpret_cast<uint8_t*>(r.data()), rec::length, static_cast<uint16_t>(r.size()));
    const uint64_t seed = seed_of(id, version);
    for (std::size_t i = rec::fill; i < r.size(); ++i)
        r[i] = static_cast<char>(fill_byte(seed, i));
    return r;
}

// Accepts a record only when its stored length, id digits and filler all agree. *out is set only
// on success, so a caller must not use it after false.
bool parse(const uint8_t* data, std::size_t len, parsed* out) {
    // The size is tested first, so the fixed fields lie inside the data before any of them is
    // read.
    if (len < rec::fill || get_u16(data, rec::length) != len)
        return false;
    uint32_t id = 0;
    for (std::size_t i = 0; i < rec::id_len; ++i) {
        if (data[i] < '0' || data[i] > '9')
            return false;
        id = id * 10 + static_cast<uint32_t>(data[i] - '0');
    }
    const uint64_t version = get_u32(data, rec::version) | static_cast<uint64_t>(get_u32(data, rec::version + 4)) << 32;
    // The filler is computed again from the id and version just read. Bytes left over from another
    // version, or a header newer than its filler, therefore show up as a mismatch.
    const uint64_t seed = seed_of(id, version);
    for (std::size_t i = rec::fill; i < len; ++i)
        if (data[i] != fill_byte(seed, i))
            return false;
    out->id = id;
    out->version = version;
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// What the processes share: counters, the faults found, and per id the
// state the writer is changing it to (hi) and the state it committed (lo):
// version << 1, with bit 0 set while the id has a record.
// ---------------------------------------------------------------------------

constexpr int TEXTS = 24;
constexpr std::size_t TEXT_LEN = 240;

// Lives at the start of the shared mapping that run makes before it forks, so the writer, the
// readers and the parent all work on the same counters and states.
struct shared {
    counts done;
    uint32_t texts_used;
    char texts[TEXTS][TEXT_LEN];
    // Behind the block: lo of every id, then hi of every id.
    uint64_t* state() { return reinterpret_cast<uint64_t*>(this + 1); }
};
// The state array begins directly behind the block, so the block's size must be a multiple of 8
// for the 64-bit atomics to be aligned.
static_assert(sizeof(shared) % sizeof(uint64_t) == 0);

// Acquire here pairs with release in store: a process that sees a published state also sees what
// the writer wrote to shared memory before it.
uint64_t load(uint64_t& v) { return std::atomic_ref<uint64_t>(v).load(std::memory_order_acquire); }
void store(uint64_t& v, uint64_t x) { std::atomic_ref<uint64_t>(v).store(x, std::memory_order_release); }
// Relaxed order is enough, since the counters guide no process and are read by the parent after it
// has waited for the children.
void add(uint64_t& v, uint64_t n) { std::atomic_ref<uint64_t>(v).fetch_add(n, std::memory_order_relaxed); }

bool live(uint64_t st) { return (st & 1) != 0; }
// Version 5 with a record is the state 11, and deleted at version 5 it is 10; both give 5 here.
uint64_t version_of(uint64_t st) { return st >> 1; }

// Filled in before the fork. Each child has its own copy, but sh points to the one shared mapping
// and stop is the same deadline for all.
struct world {
    shared* sh = nullptr;
    std::size_t bytes = 0;
    uint32_t ids = 0;
    std::string base;
    std::chrono::steady_clock::time_point stop;

    uint64_t& lo(uint32_t id) const { return sh->state()[id]; }
    // The second half of the state array: with 16 ids, hi of id 3 is element 19.
    uint64_t& hi(uint32_t id) const { return sh->state()[ids + id]; }

    // Counts every fault but keeps the text of the first TEXTS only. The fetch_add gives each
    // caller a slot of its own, so processes reporting at once do not write over each other.
    // texts_used can run past TEXTS, which is why run limits it when copying.
    void fault(const char* fmt, ...) const __attribute__((format(printf, 2, 3))) {
        add(sh->done.faults, 1);
        const uint32_t n = std::atomic_ref<uint32_t>(sh->texts_used).fetch_add(1);
        if (n >= TEXTS)
            return;
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(sh->texts[n], TEXT_LEN, fmt, ap);
        va_end(ap);
    }
    bool running() const { return std::chrono::steady_clock::now() < stop; }
};

// ---------------------------------------------------------------------------
// The pair: key 0 the id, key 1 the tag and the id.
// ---------------------------------------------------------------------------

std::array<uint8_t, 68> key_desc(int k) {
    // Byte 1 holds the number of segments, bytes 2 and 3 the length of the whole key, and each
    // segment takes four bytes from byte 4 on: type, length and a 16-bit offset. Segment 1 thus
    // fills bytes 8 to 11.
    std::array<uint8_t, 68> d{};
    auto seg = [&](int i, uint8_t len, uint16_t off) {
        d[4 + 4 * i] = BT_SEG_BYTES;
        d[5 + 4 * i] = len;
        put_u16(d.data(), 6 + 4 * static_cast<std::size_t>(i), off);
    };
    if (k == 0) {
        d[1] = 1;
        seg(0, rec::id_len, rec::id);
        put_u16(d.data(), 2, rec::id_len);
    } else {
        // The id as second segment keeps the values of key 1 distinct when several records carry
        // the same tag.
        d[1] = 2;
        seg(0, rec::tag_len, rec::tag);
        seg(1, rec::id_len, rec::id);
        put_u16(d.data(), 2, rec::tag_len + rec::id_len);
    }
    return d;
}

// Owns one opening of the file and its access; copying is ruled out because both copies would
// close the same handles. Each child makes its own after the fork instead of sharing one.
struct pair {
    brf_file* f = nullptr;
    brf_access* a = nullptr;
    // Larger than the longest entry of LENGTHS, 1400 bytes, so every record of the run fits.
    std::vector<uint8_t> buf = std::vector<uint8_t>(4096);
    uint16_t len = 0;

    // Opens or creates the pair and adds both keys, 0 before 1. Any failure leaves the access
    // null, so callers have to ask ok() before using anything else. On success key 0 is selected.
    explicit pair(const std::string& base, bool create = false) {
        int opened = -1, st = -1;
        f = brfopen(&opened, base.c_str(), create ? BRF_CREATE : 0, 0, 0);
        if (f == nullptr)
            return;
        a = brfacces(&st, f, create ? BRF_CREATE : 0, 0);
        // The upgrade is done only on a file this call has just created, and before the keys are
        // added.
        bool ok = a != nullptr && (opened != VS_CREATED || brf_upgrade(a) == 1);
        for (int k = 0; ok && k < 2; ++k) {
            auto d = key_desc(k);
            ok = brf_add_key(a, d.data(), create ? 1 : 0, 0, nullptr) == VS_OK;
        }
        if (!ok)
            close();
        else
            brf_select_key(a, 0);
    }
    ~pair() { close(); }
    pair(const pair&) = delete;
    pair& operator=(const pair&) = delete;
    // Frees the access before the file it was opened on. The pointers are cleared so that the
    // destructor can follow an explicit close, as in final_check, without freeing twice.
    void close() {
        if (a != nullptr)
            brf_free_acces(a);
        if (f != nullptr)
            brfclose(f);
        a = nullptr;
        f = nullptr;
    }
    bool ok() const { return a != nullptr; }

    // Adds the request bits and leaves the others of a->hold as they are. It has to come before
    // the read that is to hold its record.
    void want_hold() { a->hold = static_cast<uint8_t>(a->hold | BRF_HOLD_NEXT | BRF_HOLD_WAIT); }
    int find(int mode, uint32_t id) {
        const std::string v = id_text(id);
        return brf_read_key(a, mode, reinterpret_cast<const uint8_t*>(v.data()), rec::id_len, buf.data(),
                            static_cast<uint16_t>(buf.size()), &len);
    }
    int first() { return brf_read_first(a, buf.data(), static_cast<uint16_t>(buf.size()), &len); }
    int next() { return brf_read_next(a, buf.data(), static_cast<uint16_t>(buf.size()), &len); }
    // The id of the entry the key position stands on.
    std::string entry() const { return std::string(reinterpret_cast<const char*>(a->keys->value), rec::id_len); }
};

// ---------------------------------------------------------------------------
// The writer.
// ---------------------------------------------------------------------------

int writer_main(const world& w, uint64_t seed) {
    pair p(w.base);
    if (!p.ok())
        return 2;
    std::mt19937_64 rng(seed);
    // The first records carry version 1. The counter is shared by all ids and every change,
    // deletes included, takes a new number, so an equal state means that nothing happened in
    // between.
    uint64_t next_version = 2;
    auto pick_len = [&] { return LENGTHS[rng() % LENGTHS.size()]; };
    auto pick_tag = [&] {
        std::string t(rec::tag_len, 'A');
        for (char& c : t)
            c = static_cast<char>('A' + rng() % 4);
        return t;
    };
    // A change of one id: the state it goes to is published before it and
    // the committed one after it.
    auto publish = [&](uint32_t id, uint64_t v, bool is_live, auto change) {
        const uint64_t st = (v << 1) | (is_live ? 1 : 0);
        // Must precede the change: a reader may see the new record at once and compares its
        // version with hi. Stored afterwards, a correct read could look too new.
        store(w.hi(id), st);
        const int rc = change();
        if (rc != VS_OK) {
            w.fault("writer: change of %s to version %llu answered %d", id_text(id).c_str(),
                    static_cast<unsigned long long>(v), rc);
            return false;
        }
        // Must follow the change: readers take lo as the oldest state they may still be given.
        // After a failed change lo keeps the old state.
        store(w.lo(id), st);
        return true;
    };
    auto insert = [&](uint32_t id, std::size_t len) {
        // Built before next_version is raised in the call below, so the record and its published
        // state carry the same number.
        const std::string r = record(id, next_version, pick_tag(), len);
        if (!publish(id, next_version++, true, [&] {
                return brf_write(p.a, reinterpret_cast<const uint8_t*>(r.data()), static_cast<uint16_t>(r.size()));
            }))
            return false;
        add(w.sh->done.inserts, 1);
        return true;
    };
    while (w.running()) {
        const auto id = static_cast<uint32_t>(rng() % w.ids);
        if (sentinel(id))
            continue;
        // Only this process stores lo, so the value cannot change between here and the change
        // below.
        const uint64_t now = load(w.lo(id));
        if (!live(now)) {
            if (!insert(id, pick_len()))
                return 1;
            continue;
        }
        // Held first: the record as the writer left it.
        brf_select_key(p.a, 0);
        // The hold keeps the record with the writer from this read until its delete or rewrite. It
        // also means that hi moves only after a reader's hold is gone, which check relies on for
        // held reads.
        p.want_hold();
        parsed got;
        if (const int st = p.find(BRF_EQ, id); st != VS_OK || !parse(p.buf.data(), p.len, &got) ||
                                                 got.id != id || got.version != version_of(now)) {
            w.fault("writer: its own record %s (version %llu) read back with %d", id_text(id).c_str(),
                    static_cast<unsigned long long>(version_of(now)), st);
            return 1;
        }
        const std::size_t old_len = p.len;
        // Out of ten draws 0 to 2 delete, 3 to 6 rewrite at the same length and 7 to 9 rewrite at
        // another length.
        const uint64_t r = rng() % 10;
        if (r < 3) {
            if (!publish(id, next_version++, false, [&] { return brf_delete(p.a); }))
                return 1;
            add(w.sh->done.deletes, 1);
            // Often another id at once, of the same length: it takes the
            // space just freed.
            if (rng() % 2 == 0) {
                // Eight draws at most, so the search ends even when hardly any id is without a
                // record. The id just deleted may be drawn again.
                for (int tries = 0; tries < 8; ++tries) {
                    const auto other = static_cast<uint32_t>(rng() % w.ids);
                    if (!sentinel(other) && !live(load(w.lo(other)))) {
                        if (!insert(other, old_len))
                            return 1;
                        break;
                    }
                }
            }
            continue;
        }
        const bool in_place = r < 7;
        std::size_t len = old_len;
        if (!in_place)
            while (len == old_len)
                len = pick_len();
        // A rewrite in place keeps the tag mostly (no key changes), else
        // changes key 1 only; a move keeps every key's value.
        const std::string tag = in_place && rng() % 4 == 0 ? pick_tag()
                                                           : std::string(reinterpret_cast<const char*>(p.buf.data()) +
                                                                             rec::tag, rec::tag_len);
        const std::string d = record(id, next_version, tag, len);
        if (!publish(id, next_version++, true, [&] {
                return brf_rewrite(p.a, reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint16_t>(d.size()));
            }))
            return 1;
        add(in_place ? w.sh->done.in_place : w.sh->done.moved, 1);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The readers.
// ---------------------------------------------------------------------------

struct reader {
    const world& w;
    pair& p;

    // Checks the record just read: whole, the record of the entry that led
    // to it (or of want, for a look-up), ascending after *prev, at a
    // version from `floor` (the state committed when the read began) to
    // what the writer had begun when it ended; held, it must be the current
    // version.  False after a fault.
    bool check(const char* what, uint32_t want, int64_t* prev, uint64_t floor, bool held) {
        // The tests build on each other: the record must be whole before its id means anything,
        // and the id must be in range before it picks an element of hi.
        parsed got;
        if (!parse(p.buf.data(), p.len, &got)) {
            w.fault("%s: entry %s led to a record that is not whole (length %u, begins %.8s)", what,
                    p.entry().c_str(), p.len, reinterpret_cast<const char*>(p.buf.data()));
            return false;
        }
        const std::string id = id_text(got.id);
        // UINT32_MAX as want stands for no particular id, as in scans and stretches, where only
        // the entry and its record have to agree.
        if (p.entry() != id || (want != UINT32_MAX && got.id != want)) {
            w.fault("%s: entry %s led to the record of %s (version %llu)", what, p.entry().c_str(), id.c_str(),
                    static_cast<unsigned long long>(got.version));
            return false;
        }
        if (got.id >= w.ids) {
            w.fault("%s: record of %s, outside the ids", what, id.c_str());
            return false;
        }
        if (prev != nullptr) {
            // *prev starts at -1, so id 0 passes as the first record. An equal id fails too, which
            // catches a record delivered twice.
            if (static_cast<int64_t>(got.id) <= *prev) {
                w.fault("%s: %s delivered after %s", what, id.c_str(), id_text(static_cast<uint32_t>(*prev)).c_str());
                return false;
            }
            *prev = got.id;
        }
        // Loaded after the read, so it covers any change the writer had begun by the time the
        // record was copied.
        const uint64_t top = load(w.hi(got.id));
        // A live floor allows its own version, a deleted one only later versions: state 11 gives
        // 5, state 10 gives 6. A floor of 0 gives 1, the version of the first records, and so sets
        // no real limit.
        const uint64_t low = version_of(floor) + (live(floor) ? 0 : 1);
        if (got.version < low || got.version > version_of(top) || (held && (got.version != version_of(top) || !live(top)))) {
            w.fault("%s: %s at version %llu, not between %llu and %llu%s", what, id.c_str(),
                    static_cast<unsigned long long>(got.version), static_cast<unsigned long long>(low),
                    static_cast<unsigned long long>(version_of(top)), held ? " (held)" : "");
            return false;
        }
        return true;
    }

    // Walks all of key 0 and compares the result with the states noted before it began: no record
    // may be older than its committed state, and no id that stayed live and unchanged may be
    // missing.
    void scan() {
        std::vector<uint64_t> lo0(w.ids), hi0(w.ids);
        for (uint32_t i = 0; i < w.ids; ++i) {
            // lo is loaded before hi. When the two are equal, no change of that id was under way
            // at that moment.
            lo0[i] = load(w.lo(i));
            hi0[i] = load(w.hi(i));
        }
        std::vector<uint8_t> seen(w.ids);
        int64_t prev = -1;
        uint64_t n = 0;
        brf_select_key(p.a, 0);
        int st = p.first();
        for (; st == VS_OK; st = p.next()) {
            ++n;
            if (!check("scan", UINT32_MAX, &prev, 0, false))
                break;
            parsed got;
            // Parses the same buffer that check has just accepted, only to get the id and version
            // back.
            parse(p.buf.data(), p.len, &got);
            seen[got.id] = 1;
            if (got.version < version_of(lo0[got.id]) + (live(lo0[got.id]) ? 0 : 1)) {
                w.fault("scan: %s at version %llu, older than the %llu committed at the scan's start",
                        id_text(got.id).c_str(), static_cast<unsigned long long>(got.version),
                        static_cast<unsigned long long>(version_of(lo0[got.id])));
                break;
            }
        }
        add(w.sh->done.scans, 1);
        add(w.sh->done.scan_records, n);
        if (st == VS_OK)
            return;  // a fault ended it
        if (st != VS_END) {
            w.fault("scan: ended with status %d after %s", st, prev < 0 ? "none" : id_text(static_cast<uint32_t>(prev)).c_str());
            return;
        }
        // An id counts as missed only if it was live, had no change under way at the start and has
        // the same hi now. Ids changed during the scan may rightly be seen or not. The sentinels
        // pass these tests in every scan, so they must turn up each time.
        for (uint32_t i = 0; i < w.ids; ++i)
            if (live(lo0[i]) && lo0[i] == hi0[i] && load(w.hi(i)) == hi0[i] && seen[i] == 0) {
                w.fault("scan: missed %s, live and untouched throughout", id_text(i).c_str());
                return;
            }
    }

    void lookup(std::mt19937_64& rng) {
        const auto id = static_cast<uint32_t>(rng() % w.ids);
        const bool held = rng() % 16 == 0;
        // Both are taken before the read, so that a missing record can be judged: it is a fault
        // only if the id was live and hi has not moved since.
        const uint64_t lo = load(w.lo(id)), hi = load(w.hi(id));
        brf_select_key(p.a, 0);
        if (held)
            p.want_hold();
        const int st = p.find(BRF_EQ, id);
        add(w.sh->done.lookups, 1);
        if (st == VS_OK) {
            // A held read must show the holding bit, and the held offset must be that of the
            // record just read.
            if (held && ((p.a->hold & BRF_HOLDING) == 0 || p.a->held_off != p.a->last_off))
                w.fault("look-up %s: delivered without its hold", id_text(id).c_str());
            check("look-up", id, nullptr, lo, held);
        } else if (st == VS_NOT_FOUND) {
            if (live(lo) && lo == hi && load(w.hi(id)) == hi)
                w.fault("look-up %s: no record, though it was live and untouched", id_text(id).c_str());
        } else {
            w.fault("look-up %s: status %d", id_text(id).c_str(), st);
        }
        if (held) {
            add(w.sh->done.held_reads, 1);
            brf_release(p.a);
        }
        // Clears what is left of the request, so that the next read, perhaps a plain one, does not
        // ask for a hold.
        p.a->hold = 0;
    }

    // A stretch along key 0 from a look-up, with the record of every step
    // held when `held` (and given back before the next step).
    void stretch(std::mt19937_64& rng) {
        const bool held = rng() % 3 == 0;
        brf_select_key(p.a, 0);
        if (held)
            p.want_hold();
        int64_t prev = -1;
        // Starts at the first id not below the drawn one. There may be none: with 16 ids, 15
        // begins without a record, so a start there can answer that nothing was found, which is
        // accepted below.
        int st = p.find(BRF_GE, static_cast<uint32_t>(rng() % w.ids));
        for (int steps = 0; st == VS_OK && steps < 100; ++steps) {
            if (held && (p.a->hold & BRF_HOLDING) == 0) {
                w.fault("stretch: %s delivered without its hold", p.entry().c_str());
                break;
            }
            if (!check("stretch", UINT32_MAX, &prev, 0, held))
                break;
            if (held) {
                add(w.sh->done.held_reads, 1);
                brf_release(p.a);
                // The request is made anew for each step, after the release and before the next
                // read.
                p.want_hold();
            }
            st = p.next();
        }
        // Needed because the loop can end with a record still held, after a fault or when the
        // hundredth step has read one more.
        brf_release(p.a);
        p.a->hold = 0;
        if (st != VS_OK && st != VS_END && st != VS_NOT_FOUND)
            w.fault("stretch: ended with status %d", st);
    }
};

// Mixes the three kinds of reading until the deadline. Faults go to shared memory and do not
// change the exit code; 2 means that the pair did not open.
int reader_main(const world& w, uint64_t seed) {
    pair p(w.base);
    if (!p.ok())
        return 2;
    std::mt19937_64 rng(seed);
    reader r{w, p};
    while (w.running()) {
        // Four draws in ten scan, five do a burst of up to 50 look-ups and one walks a stretch. A
        // burst also stops at the deadline, whereas a scan runs to its end.
        const uint64_t k = rng() % 10;
        if (k < 4)
            r.scan();
        else if (k < 9)
            for (int i = 0; i < 50 && w.running(); ++i)
                r.lookup(rng);
        else
            r.stretch(rng);
    }
    return 0;
}

// The pair after the run: every id as the writer last committed it.
void final_check(const world& w) {
    pair p(w.base);
    if (!p.ok()) {
        w.fault("after the run: the pair does not open");
        return;
    }
    std::vector<uint8_t> seen(w.ids);
    int st = p.first();
    for (; st == VS_OK; st = p.next()) {
        parsed got;
        if (!parse(p.buf.data(), p.len, &got) || got.id >= w.ids || p.entry() != id_text(got.id)) {
            w.fault("after the run: entry %s holds no whole record of its own", p.entry().c_str());
            return;
        }
        const uint64_t lo = load(w.lo(got.id));
        if (!live(lo) || version_of(lo) != got.version || seen[got.id] != 0) {
            w.fault("after the run: %s at version %llu, committed %llu%s", id_text(got.id).c_str(),
                    static_cast<unsigned long long>(got.version), static_cast<unsigned long long>(version_of(lo)),
                    live(lo) ? "" : " and deleted");
            return;
        }
        seen[got.id] = 1;
    }
    if (st != VS_END)
        w.fault("after the run: the scan ended with status %d", st);
    for (uint32_t i = 0; i < w.ids; ++i)
        if (live(load(w.lo(i))) && seen[i] == 0) {
            w.fault("after the run: %s missing", id_text(i).c_str());
            return;
        }
    // Closed first, so that the analyser works on a pair this process no longer has open.
    p.close();
    if (BRFANAL(w.base.c_str(), 0, 0, nullptr) != 1)
        w.fault("after the run: the analyser refuses the pair");
}

}  // namespace

// Makes the shared memory and the pair, forks one writer and the readers, waits for them and
// checks what is left. Trouble with the run itself goes to res.error; faults found in the pair go
// to the counters and fault_texts.
result run(const options& o) {
    result res;
    world w;
    w.ids = std::max<uint32_t>(o.ids, 16);
    w.base = o.dir + "/live";
    // Room for the block and two states per id: 16 ids add 256 bytes.
    w.bytes = sizeof(shared) + 2 * sizeof(uint64_t) * w.ids;
    void* m = ::mmap(nullptr, w.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        res.error = "no shared memory";
        return res;
    }
    w.sh = new (m) shared{};
    {
        // The inner block closes this pair before the fork, so no child inherits an open one.
        pair p(w.base, true);
        if (!p.ok()) {
            res.error = "cannot make the pair " + w.base;
            ::munmap(m, w.bytes);
            return res;
        }
        for (uint32_t id = 0; id < w.ids; ++id) {
            // Ids 3, 7, 11 and so on start without a record and with state 0, which gives the
            // writer ids to insert from the beginning.
            if (id % 4 == 3)
                continue;
            const std::string r = record(id, 1, "AAAA", LENGTHS[seed_of(id, 0) % LENGTHS.size()]);
            if (brf_write(p.a, reinterpret_cast<const uint8_t*>(r.data()), static_cast<uint16_t>(r.size())) != VS_OK) {
                res.error = "cannot write the first records";
                ::munmap(m, w.bytes);
                return res;
            }
            // State 3: version 1, live. Plain assignments do, as no other process exists yet.
            w.lo(id) = w.hi(id) = (1 << 1) | 1;
        }
    }
    // Output still buffered here would be copied into every child and written again when the child
    // flushes.
    std::fflush(nullptr);
    w.stop = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(o.seconds * 1e6));
    std::vector<pid_t> kids;
    // Process 0 is the writer and the rest are readers, at least one: three readers make four
    // processes, and none asked for still makes two.
    for (int i = 0; i <= std::max(o.readers, 1); ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int rc = i == 0 ? writer_main(w, o.seed) : reader_main(w, o.seed * 7919 + static_cast<uint64_t>(i));
            std::fflush(nullptr);
            // Ends the child without running the parent's exit handlers or destructors; _exit does
            // not flush stdio, hence the flush before it.
            _exit(rc);
        }
        if (pid < 0) {
            // The children already started are not stopped. They run to the deadline and are
            // waited for below.
            res.error = "fork failed";
            break;
        }
        kids.push_back(pid);
    }
    for (std::size_t i = 0; i < kids.size(); ++i) {
        int st = 0;
        while (::waitpid(kids[i], &st, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            char b[96];
            std::snprintf(b, sizeof b, "%s %zu ended with %s %d", i == 0 ? "the writer" : "reader", i,
                          WIFEXITED(st) ? "code" : "signal", WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st));
            if (res.error.empty())
                res.error = b;
        }
    }
    // Skipped after an error, because a writer that broke off may have left an id between its two
    // states.
    if (res.error.empty())
        final_check(w);
    const shared& s = *w.sh;
    // Counters and texts are copied into the result before the mapping they lie in is removed.
    static_cast<counts&>(res) = s.done;
    for (uint32_t i = 0; i < std::min<uint32_t>(s.texts_used, TEXTS); ++i)
        res.fault_texts.emplace_back(s.texts[i]);
    ::munmap(m, w.bytes);
    return res;
}

}  // namespace nlive
