// Named memory pools with scopes and checked, labelled blocks.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <malloc.h>
#include <new>
#include <unordered_set>

#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"

// Hands out memory blocks from pools and releases them singly, by pool or by scope level. A block
// is one malloc region: header, data rounded up to an even size, then optional trailer words that
// reveal overruns. Pools hang in hash buckets by name and scope, and blocks hang in their pool;
// the live set decides whether an address may be read as a header. mm_dbg_alloc and mm_free keep
// the lists, the live set and the byte totals in step, while free_pool does so for a whole pool.
// mm_init comes first, because it resets the buckets and reads the switches.
mm_switches mm_sw;
// Bytes of all pooled blocks with their headers, rounding and trailers; the pool structures
// themselves are not counted.
uint32_t mm_total = 0;
// Stamp given to each new block, so that a later dump can pick out blocks by the period they were
// allocated in; it wraps after 255.
uint8_t mm_mark = 0;
mm_pool* mm_mm_pool = nullptr;
// Optional hook with which DBG_FIND_NOTE asks whether a pool's owner is a file block; while null,
// that step is skipped.
bool (*mm_mfb_info)(const void* mfb, uint32_t* count, uint32_t* rec_len) = nullptr;
// Optional hook for a full dump; the argument is the open FILE of the dump.
void (*mm_dump_modules)(void* file) = nullptr;

namespace {
const char* const MODULE = "MM";
constexpr char MMPOOL_NAME[] = "   MMPOOL  ";
constexpr char GENPOOL_NAME[] = " GENPOOL   ";
constexpr std::size_t HDR = sizeof(mm_blk_hdr);
constexpr std::size_t RECENTLY_FREED = 4096;

// Buckets 0-127 hold pools of scope 0 and 1, buckets 128-255 those of deeper scopes.
ut_lst buckets[256];
ut_lst global_list;  // every live pool and block, through their first link
uint32_t serial = 0;
bool initialised = false;
// Raised by each mm_init, so a module that keeps a pool pointer can notice that its pool is gone,
// as ensure_erpool does.
uint32_t epoch = 0;

// Which headers are live is kept beside the blocks, so that a second free,
// or a free of an address that never came from a pool, is recognised without
// reading memory that was already given back to the allocator.  The most
// recently freed addresses are remembered to tell "freed" from "never
// allocated"; an address leaves that list when the allocator hands it out
// again.
std::unordered_set<const void*> live;
// The set answers lookups and the queue beside it keeps the age of the entries.
std::unordered_set<const void*> freed;
std::deque<const void*> freed_order;

void note_live(const void* h) {
    live.insert(h);
    freed.erase(h);
}

void note_freed(const void* h) {
    live.erase(h);
    if (freed.insert(h).second) {
        freed_order.push_back(h);
        // Once the queue passes 4096 entries the oldest is forgotten, and another free of that
        // address is reported as unallocated instead of freed.
        if (freed_order.size() > RECENTLY_FREED) {
            freed.erase(freed_order.front());
            freed_order.pop_front();
        }
    }
}

std::size_t even(std::size_t n) { return (n + 1) & ~static_cast<std::size_t>(1); }
// A request of 5 bytes with two trailers takes HDR + 6 + 8 bytes. mm_free computes the size again
// with this formula, so the trailer count must not change while blocks are live.
std::size_t alloc_size(std::size_t n) { return HDR + even(n) + 4u * mm_sw.trailer_count; }

// Pure address arithmetic that reads nothing, so the result can be looked up in the live set
// before the header is touched.
mm_blk_hdr* hdr_of(const void* p) {
    return reinterpret_cast<mm_blk_hdr*>(const_cast<char*>(static_cast<const char*>(p)) - HDR);
}
void* data_of(mm_blk_hdr* h) { return reinterpret_cast<char*>(h) + HDR; }
uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Takes the caller's line so that the report tells which allocation failed.
[[noreturn]] void mm_panic(int line) {
    os_report(MODULE, line, "mm_alloc - panic out of memory\n");
    os_jump(TRAP_ABORT);
}

void write_trailers(mm_blk_hdr* h) {
    uint8_t* t = reinterpret_cast<uint8_t*>(h) + HDR + even(h->size);
    for (uint16_t i = 0; i < mm_sw.trailer_count; ++i) {
        // The distance from the header to this trailer's second word, cut to 16 bits and mixed
        // with the tag: 0x66 gives 0xBAD8. A trailer is thus tied to its position, and one copied
        // from elsewhere in a block does not match.
        std::size_t dist = HDR + even(h->size) + 4u * i + 2;
        uint16_t w1 = 0xBABE, w2 = static_cast<uint16_t>(dist ^ 0xBABE);
        std::memcpy(t + 4u * i, &w1, 2);
        std::memcpy(t + 4u * i + 2, &w2, 2);
    }
}

bool trailers_ok(const mm_blk_hdr* h) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(h) + HDR + even(h->size);
    // With a trailer count of zero the loop does not run and the block passes.
    for (uint16_t i = 0; i < mm_sw.trailer_count; ++i) {
        std::size_t dist = HDR + even(h->size) + 4u * i + 2;
        uint16_t w1, w2;
        std::memcpy(&w1, t + 4u * i, 2);
        std::memcpy(&w2, t + 4u * i + 2, 2);
        if (w1 != 0xBABE || w2 != static_cast<uint16_t>(dist ^ 0xBABE))
            return false;
    }
    return true;
}

const char* label_of(const mm_blk_hdr* h) { return h->label != nullptr ? h->label : ""; }

// Reads MM_NAME_LEN bytes, so a name must be padded to that length. Each step doubles the hash, so
// after the reduction to 128 just the last seven bytes still count. An all-blank name settles at
// 224, which gives bucket 96 for scope 1 and 224 for scope 2. A nameless pool goes to 127 or 255.
unsigned bucket_of(const char* name, uint32_t scope) {
    unsigned h = 127;
    if (name != nullptr) {
        h = static_cast<uint8_t>(name[0]);
        for (std::size_t i = 1; i < MM_NAME_LEN; ++i)
            h = (static_cast<uint8_t>(name[i]) + 2 * h) & 0xFF;
    }
    h %= 128;
    if (scope > 1)
        h += 128;
    return h;
}

// Inserts a pool before a member of its bucket chain.
void chain_insert_before(ut_lst* head, mm_pool* p, mm_pool* member) {
    mm_pool* prev = static_cast<mm_pool*>(member->chain.prev);
    p->chain.prev = prev;
    p->chain.next = member;
    member->chain.prev = p;
    if (prev != nullptr)
        prev->chain.next = p;
    else
        head->first = p;
}

FILE* open_dump(const char* name, bool append) { return os_up.open_private(name, append); }

template <typename F>
void for_each_pool(F f) {
    for (ut_lst& b : buckets)
        for (mm_pool* p = static_cast<mm_pool*>(b.first); p != nullptr;) {
            // The successor is read first, so the callback may release the pool it is given.
            mm_pool* next = static_cast<mm_pool*>(p->chain.next);
            f(p);
            p = next;
        }
}

template <typename F>
void for_each_block(mm_pool* p, F f) {
    for (mm_blk_hdr* h = static_cast<mm_blk_hdr*>(p->blocks.first); h != nullptr;) {
        mm_blk_hdr* next = static_cast<mm_blk_hdr*>(h->in_pool.next);
        f(h);
        h = next;
    }
}

// Releases a pool with its blocks (mm_del_pool and mm_free_scope).
void free_pool(mm_pool* pool) {
    for (mm_blk_hdr* h = static_cast<mm_blk_hdr*>(pool->blocks.first); h != nullptr;) {
        // The live set is asked before the check word is read, since the header may already be
        // back with the allocator.
        if (live.count(h) == 0 || h->check != MM_LIVE) {
            // A header that is not a live block cannot be trusted for its
            // links either: the rest of the list is left alone.
            if (freed.count(h) != 0 || (live.count(h) != 0 && h->check == MM_DEAD))
                os_report(MODULE, __LINE__, "free_pool() - attempting to free freed memory (%s)", "");
            else
                os_report(MODULE, __LINE__, "free_pool() - attempting to free unallocated memory (%s)", "");
            break;
        }
        // Must be read before the block is released below.
        mm_blk_hdr* next = static_cast<mm_blk_hdr*>(h->in_pool.next);
        if (h->watched)
            os_report(MODULE, __LINE__, "free_pool() - freeing watched address 0x%X (%s)", addr32(h), label_of(h));
        // Damage is reported, but the block is released all the same.
        if (!trailers_ok(h))
            os_report(MODULE, __LINE__, "mm_free() - corrupted trailer (%s)", label_of(h));
        // Just the global link is undone; the pool's own block list disappears with the pool.
        ut_remove_from_lst(h, &h->global, &global_list);
        h->check = MM_DEAD;
        std::free(h->label);
        note_freed(h);
        std::free(h);
        h = next;
    }
    if (pool->watched)
        os_report(MODULE, __LINE__, "free_pool() - freeing watched address 0x%X (%s)", addr32(pool), "");
    // Takes off all the pool's blocks in one step, where mm_free subtracts them one by one.
    mm_total -= pool->held;
    ut_remove_from_lst(pool, &pool->chain, pool->bucket);
    ut_remove_from_lst(pool, &pool->global, &global_list);
    pool->check = MM_DEAD;
    note_freed(pool);
    std::free(pool);
}

// The order of the tests matters: the pool's check word is read only after the live set has
// confirmed the address.
bool pool_ok(const mm_pool* pool) { return pool != nullptr && live.count(pool) != 0 && pool->check == MM_LIVE; }

// Adapts dbg_trailer to the untyped element callback of ut_verify_lst.
int check_block(void* elem) { return dbg_trailer(static_cast<mm_blk_hdr*>(elem)); }
}  // namespace

void mm_init() {
    if (initialised) {
        // A new start releases whatever an earlier one left.
        for (ut_lst& b : buckets)
            while (b.first != nullptr)
                free_pool(static_cast<mm_pool*>(b.first));
    }
    // Back to the defaults before the environment is read. This comes after the old pools are
    // released, because checking their trailers needs the old trailer count.
    mm_sw = mm_switches{};
    // Presence alone counts for this and the other on/off switches: even a value of 0 turns them
    // on.
    mm_sw.zero_malloc = std::getenv("VORN_ZERO_MALLOC") != nullptr;
    mm_sw.check_mem = std::getenv("VORN_CHECK_MEM") != nullptr;
    // A text without leading digits gives a count of zero, which means no trailers.
    if (const char* t = std::getenv("VORN_TRAILER_COUNT"); t != nullptr)
        mm_sw.trailer_count = static_cast<uint16_t>(std::strtol(t, nullptr, 10));
    mm_sw.label_memory = std::getenv("VORN_LABEL_MEMORY") != nullptr;
    for (ut_lst& b : buckets)
        b = ut_lst{};
    global_list = ut_lst{};
    mm_total = 0;
    initialised = true;
    ++epoch;
    // Uses com, which must therefore be set up before mm_init is called.
    mm_mm_pool = mm_create_pool(MMPOOL_NAME, com->sess_scope);
}

uint32_t mm_epoch() { return epoch; }

// Relies on the chain order described at mm_create_pool to stop early. Looking for scope 3 in a
// chain of scopes 5, 3 and 2 passes the first, compares names in the second and gives up at the
// third. A nameless pool cannot be found.
mm_pool* mm_find_pool(const char* name, uint32_t scope) {
    if (name == nullptr)
        return nullptr;
    ut_lst* head = &buckets[bucket_of(name, scope)];
    for (mm_pool* m = static_cast<mm_pool*>(head->first); m != nullptr; m = static_cast<mm_pool*>(m->chain.next)) {
        if (scope > m->scope)
            return nullptr;
        if (scope == m->scope) {
            int c = std::memcmp(name, m->name, MM_NAME_LEN);
            if (c == 0)
                return m;
            // Names descend within a scope, so a greater name would have stood before this pool.
            if (c > 0)
                return nullptr;
        }
    }
    return nullptr;
}

// A chain stands in descending scope; within a scope, named pools in
// descending order of their name bytes, nameless pools after them.
mm_pool* mm_create_pool(const char* name, uint32_t scope, uint32_t) {
    // Asking again for the same name and scope returns the existing pool, so callers need not look
    // it up first. A null name makes a new pool each time.
    ut_lst* head = &buckets[bucket_of(name, scope)];
    mm_pool* before = nullptr;
    for (mm_pool* m = static_cast<mm_pool*>(head->first); m != nullptr; m = static_cast<mm_pool*>(m->chain.next)) {
        if (scope > m->scope) {
            before = m;
            break;
        }
        // A nameless pool skips the name comparison and so ends up behind the pools of its own
        // scope.
        if (scope == m->scope && name != nullptr) {
            int c = std::memcmp(name, m->name, MM_NAME_LEN);
            if (c == 0)
                return m;
            if (c > 0) {
                before = m;
                break;
            }
        }
    }
    void* raw = std::malloc(sizeof(mm_pool));
    if (raw == nullptr)
        mm_panic(__LINE__);
    // Placement construction clears the fields; the raw memory goes back through std::free in
    // free_pool.
    auto* p = new (raw) mm_pool{};
    p->check = MM_LIVE;
    p->scope = static_cast<uint16_t>(scope);
    if (name != nullptr)
        std::memcpy(p->name, name, MM_NAME_LEN);
    // Kept so that free_pool can unlink the pool without hashing the name again.
    p->bucket = head;
    if (before != nullptr)
        chain_insert_before(head, p, before);
    else
        ut_add_to_lst(p, &p->chain, head);
    ut_add_to_lst(p, &p->global, &global_list);
    note_live(p);
    return p;
}

void* mm_dbg_alloc(mm_pool* pool, std::size_t n, const char* file, int line) {
    if (n == 0) {
        os_report(MODULE, __LINE__, "mm_alloc() - zero bytes requested from %s:%d", file, line);
        // The caller still gets a distinct address that mm_free accepts.
        n = 1;
    }
    if (pool == nullptr) {
        os_report(MODULE, __LINE__, "mm_alloc() - no pool specified from %s:%d", file, line);
        os_jump(TRAP_ABORT);
    }
    // Also catches a pool that was deleted earlier, as its address has left the live set.
    if (!pool_ok(pool)) {
        os_report(MODULE, __LINE__, "mm_alloc() - invalid pool id from %s:%d", file, line);
        os_jump(TRAP_ABORT);
    }
    // The header keeps the size in 32 bits, and the totals count in 32 bits:
    // a request whose allocation would not fit is out of memory.
    if (n > UINT32_MAX - HDR - 1 - 4u * mm_sw.trailer_count)
        mm_panic(__LINE__);
    std::size_t size = alloc_size(n);
    void* raw = std::malloc(size);
    if (raw == nullptr)
        mm_panic(__LINE__);
    auto* h = new (raw) mm_blk_hdr{};
    h->pool = pool;
    h->check = MM_LIVE;
    // Holds the size asked for; rounding and trailers are added again by alloc_size when needed.
    h->size = static_cast<uint32_t>(n);
    h->serial = ++serial;
    h->mark = mm_mark;
    // The pointer is kept and the text is not copied, so it must outlive the block, as a string
    // literal does.
    h->file = file;
    h->line = static_cast<uint16_t>(line);
    ut_add_to_lst(h, &h->in_pool, &pool->blocks);
    ut_add_to_lst(h, &h->global, &global_list);
    note_live(h);
    // Needs the size set above, from which the trailer position follows.
    write_trailers(h);
    // Without this switch the contents are indeterminate and the caller must fill them.
    if (mm_sw.zero_malloc)
        std::memset(data_of(h), 0, n);
    // Counts the whole allocation: 10 bytes without trailers add HDR + 10 here and to the pool.
    mm_total += static_cast<uint32_t>(size);
    pool->held += static_cast<uint32_t>(size);
    pool->count++;
    // Walks the blocks of all pools on each allocation, which is slow but finds damage near its
    // cause.
    if (mm_sw.check_mem)
        mm_check_pools();
    return data_of(h);
}

void mm_free(void* p) {
    if (mm_sw.check_mem)
        mm_check_pools();
    mm_blk_hdr* h = p != nullptr ? hdr_of(p) : nullptr;
    // A null pointer is reported as unallocated, unlike std::free, which accepts it silently.
    if (h == nullptr || live.count(h) == 0) {
        if (h != nullptr && freed.count(h) != 0)
            os_report(MODULE, __LINE__, "mm_free() - attempting to free freed memory (%s)", "");
        else
            os_report(MODULE, __LINE__, "mm_free() - attempting to free unallocated memory (%s)", "");
        return;
    }
    if (h->watched)
        os_report(MODULE, __LINE__, "mm_free() - freeing watched address 0x%X (%s)", addr32(p), label_of(h));
    // The address is live but its check word was overwritten. The links may be damaged as well, so
    // the block is left where it is.
    if (h->check != MM_LIVE) {
        os_report(MODULE, __LINE__, "mm_free() - attempting to free unallocated memory (%s)", "");
        return;
    }
    ut_remove_from_lst(h, &h->global, &global_list);
    h->check = MM_DEAD;
    mm_pool* pool = h->pool;
    // Must equal what mm_dbg_alloc added, or the totals drift.
    uint32_t size = static_cast<uint32_t>(alloc_size(h->size));
    mm_total -= size;
    pool->held -= size;
    pool->count--;
    if (!trailers_ok(h))
        os_report(MODULE, __LINE__, "mm_free() - corrupted trailer (%s)", label_of(h));
    ut_remove_from_lst(h, &h->in_pool, &pool->blocks);
    // The label comes from strdup and lies outside the pools.
    std::free(h->label);
    note_freed(h);
    std::free(h);
}

void mm_del_pool(mm_pool* pool) {
    if (mm_sw.check_mem)
        mm_check_pools();
    if (!pool_ok(pool)) {
        if (pool != nullptr && freed.count(pool) != 0)
            os_report(MODULE, __LINE__, "free_pool() - attempting to free freed memory (%s)", "");
        else
            os_report(MODULE, __LINE__, "free_pool() - attempting to free unallocated memory (%s)", "");
        return;
    }
    // Cleared before the release so that the shared pointer does not dangle.
    if (pool == mm_mm_pool)
        mm_mm_pool = nullptr;
    free_pool(pool);
    if (mm_sw.check_mem)
        mm_check_pools();
}

// Pools of the session scope and above live in buckets 0-127 and are never
// released here; per-level pools live in 128-255, each chain deepest first.
void mm_free_scope(uint32_t level) {
    for (unsigned b = 128; b < 256; ++b) {
        ut_lst* head = &buckets[b];
        while (head->first != nullptr) {
            auto* p = static_cast<mm_pool*>(head->first);
            // The chain descends in scope, so the first pool below the level ends the work: level
            // 3 on scopes 5, 3 and 2 releases the first two.
            if (p->scope < level)
                break;
            // Unlinks the pool from the head of the chain, which is what moves the loop on.
            free_pool(p);
        }
    }
    if (mm_sw.check_mem)
        mm_check_pools();
}

void mm_label(void* p, const char* fmt, ...) {
    if (p == nullptr || live.count(hdr_of(p)) == 0)
        return;
    mm_blk_hdr* h = hdr_of(p);
    // The old label goes even when labelling is switched off.
    std::free(h->label);
    h->label = nullptr;
    if (!mm_sw.label_memory)
        return;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // A longer text is cut to 255 characters.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    h->label = strdup(buf);
}

void mm_label_id(void* p, const char* fmt, const void* id) {
    if (!mm_sw.label_memory || p == nullptr || fmt == nullptr || id == nullptr)
        return;
    const char* r = static_cast<const char*>(id);
    char text[64];
    // The id has a fixed layout: three characters at 0, a signed number in byte 5 and up to 30
    // characters from 6. The longest result, 3 + 3 + 4 + 3 + 30 = 43 characters, fits the buffer.
    std::snprintf(text, sizeof text, "%3.3s - %d - %30.30s", r, static_cast<int>(static_cast<int8_t>(r[5])), r + 6);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format receives one argument, a string, and must not ask for more.
    mm_label(p, fmt, text);
#pragma GCC diagnostic pop
}

void mm_set_pool_id(mm_pool* pool, const char* text) {
    std::size_t n = std::strlen(text);
    // Three extra bytes hold the "ID" prefix and the terminator, so "ABC" takes 6. The text
    // belongs to the pool and is released with it.
    auto* id = static_cast<char*>(mm_alloc(pool, n + 3));
    std::memcpy(id, "ID", 2);
    std::memcpy(id + 2, text, n + 1);
    pool->owner = id;
    // Tells readers of owner that it is this text and not a file block.
    pool->owner_is_id = 1;
}

const char* mm_pool_desc(const mm_pool* pool) {
    // One shared buffer: the result holds until the next call.
    static char buf[128];
    bool printable = true;
    for (char c : pool->name) {
        auto b = static_cast<uint8_t>(c);
        if (b < 32 || b > 122)
            printable = false;
    }
    if (printable) {
        std::snprintf(buf, sizeof buf, "%11.11s(scope %d)", pool->name, pool->scope);
    } else {
        char* o = buf;
        for (char c : pool->name)
            o += std::sprintf(o, "%02X", static_cast<uint8_t>(c));
        // The name took two hex digits for each of its 11 bytes, hence the 22 subtracted from the
        // space left.
        std::snprintf(o, sizeof buf - 22, "(scope%d)", pool->scope);
    }
    if (pool->owner_is_id && pool->owner != nullptr) {
        std::size_t used = std::strlen(buf);
        // Skips the "ID" prefix.
        std::snprintf(buf + used, sizeof buf - used, " ID --> %s", static_cast<const char*>(pool->owner) + 2);
    }
    return buf;
}

void mm_watch(void* p) {
    // A watched block behaves as before, except that its release is reported.
    if (mm_chk_ptr(p) != nullptr)
        hdr_of(p)->watched = 1;
}

void mm_unwatch(void* p) {
    if (mm_chk_ptr(p) != nullptr)
        hdr_of(p)->watched = 0;
}

// Returns 1 for a live block with intact trailers, otherwise reports and returns 0.
int dbg_trailer(mm_blk_hdr* h) {
    if (h == nullptr || live.count(h) == 0 || h->check != MM_LIVE) {
        os_report(MODULE, __LINE__, "pointer has not been allocated");
        return 0;
    }
    if (!trailers_ok(h)) {
        os_report(MODULE, __LINE__, "dbg_trailer() - corrupted trailer");
        return 0;
    }
    return 1;
}

void mm_check_pools() {
    for (ut_lst& b : buckets) {
        // Elements are linked through a member, so the check is told at which offset that link
        // lies.
        ut_verify_lst(&b, offsetof(mm_pool, chain), nullptr, "Pool List");
        for (mm_pool* p = static_cast<mm_pool*>(b.first); p != nullptr; p = static_cast<mm_pool*>(p->chain.next))
            ut_verify_lst(&p->blocks, offsetof(mm_blk_hdr, in_pool), check_block, "Memory List");
    }
}

// Returns its argument so that a call can stand inside an expression; mm_is_live is the silent
// counterpart.
void* mm_chk_ptr(void* p) {
    if (p == nullptr || live.count(hdr_of(p)) == 0 || hdr_of(p)->check != MM_LIVE) {
        os_report(MODULE, __LINE__, "pointer has not been allocated");
        return nullptr;
    }
    return p;
}

bool mm_is_live(const void* p) { return p != nullptr && live.count(hdr_of(p)) != 0; }

const char* mm_get_label(const void* p) { return mm_is_live(p) ? hdr_of(p)->label : nullptr; }

// The size asked for, without rounding, header or trailers; 0 for an unknown address.
uint32_t mm_blk_size(const void* p) { return mm_is_live(p) ? hdr_of(p)->size : 0; }

void mm_set_mark(uint8_t m) {
    for_each_pool([&](mm_pool* p) { for_each_block(p, [&](mm_blk_hdr* h) { h->mark = m; }); });
}

void mm_mark_check(uint8_t m) {
    FILE* f = open_dump("mark.chk", false);
    if (f == nullptr)
        return;
    uint32_t total = 0;
    for_each_pool([&](mm_pool* p) {
        for_each_block(p, [&](mm_blk_hdr* h) {
            // Lists the blocks that do not carry the mark, in contrast to DBG_FIND_NOTE, which
            // lists those that do.
            if (h->mark != m) {
                std::fprintf(f, "%.11s - %s:%d - %d bytes\n", p->name, h->file, h->line, static_cast<int>(h->size));
                total += h->size;
            }
        });
    });
    if (total != 0)
        std::fprintf(f, "wasted bytes --> %d\n", static_cast<int>(total));
    std::fclose(f);
}

// The sum is returned even when the dump cannot be opened. It adds up requested sizes, so it stays
// below the held figure in the heading: two 10-byte blocks without trailers give 20 against 2 *
// HDR + 20.
uint32_t mm_dump_pool(mm_pool* pool) {
    FILE* f = open_dump("pool.dmp", false);
    uint32_t sum = 0;
    if (f != nullptr)
        std::fprintf(f, "Pool contents (%.11s) - %d bytes\n", pool->name, static_cast<int>(pool->held));
    for_each_block(pool, [&](mm_blk_hdr* h) {
        if (f != nullptr)
            std::fprintf(f, "%s:%d - %d bytes\n", h->file, h->line, static_cast<int>(h->size));
        sum += h->size;
    });
    if (f != nullptr) {
        std::fprintf(f, "%.11s - %d bytes\n", pool->name, static_cast<int>(sum));
        std::fclose(f);
    }
    return sum;
}

void mm_dump_all(int full) {
    FILE* f = open_dump("pool.dmp", true);
    if (f == nullptr)
        return;
    // The address of this local stands for the current stack position; its distance from
    // os_stack_base is the estimate.
    volatile char here = 0;
    long stack = static_cast<long>(reinterpret_cast<const volatile char*>(os_stack_base) - &here);
    if (os_stack_base == nullptr)
        stack = 0;
    std::fprintf(f, "\nTotal Memory Allocated:  %d\n", static_cast<int>(mm_total));
    std::fprintf(f, "Current Proc Scope:      %d\n", static_cast<int>(com->proc_scope));
    std::fprintf(f, "Current Subproc Scope:   %d\n", static_cast<int>(com->subproc_scope));
    std::fprintf(f, "Current Mark Scope:      %d\n", static_cast<int>(com->mark_scope));
    // The sign is dropped, so the direction in which the stack grows does not matter.
    std::fprintf(f, "Approximate Stack Usage: %d\n\n", static_cast<int>(stack < 0 ? -stack : stack));
    if (full) {
        for_each_pool([&](mm_pool* p) {
            std::fprintf(f, "%08d bytes in %04d blocks at scope %03d ", static_cast<int>(p->held),
                         static_cast<int>(p->count), p->scope);
            bool printable = true;
            for (char c : p->name)
                if (static_cast<uint8_t>(c) < 32 || static_cast<uint8_t>(c) > 126)
                    printable = false;
            if (printable) {
                std::fprintf(f, "Pool Name:  %.11s\n", p->name);
            } else {
                std::fprintf(f, "Pool Name:  0x");
                for (char c : p->name)
                    std::fprintf(f, "%02X", static_cast<uint8_t>(c));
                std::fprintf(f, "\n");
            }
        });
        // Looks the pool up instead of calling mm_gen_pool, so that a dump does not create it.
        if (mm_pool* gp = mm_find_pool(GENPOOL_NAME, com->sess_scope); gp != nullptr)
            for_each_block(gp, [&](mm_blk_hdr* h) {
                std::fprintf(f, "  %d - %04d bytes allocated from %s, line %d\n", h->mark, static_cast<int>(h->size),
                             h->file, h->line);
            });
        if (mm_dump_modules != nullptr)
            mm_dump_modules(f);
        // Blocks allocated after a full dump carry a new mark and stand apart from those listed
        // here.
        ++mm_mark;
    }
    std::fclose(f);
}

bool mm_toggle_check() {
    mm_sw.check_mem = !mm_sw.check_mem;
    return mm_sw.check_mem;
}

void* mm_cpy(void* d, const void* s, std::size_t n) { return std::memcpy(d, s, n); }
void* mm_set(void* d, int c, std::size_t n) { return std::memset(d, c, n); }

// Creates the pool on first use and afterwards returns the same one.
mm_pool* mm_gen_pool() { return mm_create_pool(GENPOOL_NAME, com->sess_scope); }

uint32_t mm_pool_count() {
    uint32_t n = 0;
    for_each_pool([&](mm_pool*) { ++n; });
    return n;
}

int MM_ALLOC_INFO(int32_t* total, int32_t* count, const char* flag) {
    uint32_t blocks = 0;
    for_each_pool([&](mm_pool* p) { blocks += p->count; });
    *total = static_cast<int32_t>(mm_total);
    *count = static_cast<int32_t>(blocks);
    // A full dump has a side effect: when its file opens, it raises mm_mark.
    if (flag != nullptr && flag[0] == '1')
        mm_dump_all(1);
    return 1;
}

int32_t DBG_FIND_NOTE(const int32_t* mark, const int32_t* next_mark) {
    FILE* f = open_dump("pool.dmp", true);
    int32_t found = 0;
    if (f == nullptr) {
        // The new mark takes effect even when nothing can be written.
        mm_mark = static_cast<uint8_t>(*next_mark);
        return 0;
    }
    // Mark 0 skips the search and just starts a new note.
    if (*mark != 0) {
        struct mallinfo2 mi = mallinfo2();
        std::fprintf(f, "looking for mark %d\n", static_cast<int>(*mark));
        std::fprintf(f, "currently allocated = %d\n", static_cast<int>(mm_total));
        std::fprintf(f, "mallinfo\n");
        std::fprintf(f, "  area     = %d\n", static_cast<int>(mi.arena));
        std::fprintf(f, "  ordblks  = %d\n", static_cast<int>(mi.ordblks));
        std::fprintf(f, "  hblks    = %d\n", static_cast<int>(mi.hblks));
        std::fprintf(f, "  hblkhd   = %d\n", static_cast<int>(mi.hblkhd));
        std::fprintf(f, "  uordblks = %d\n", static_cast<int>(mi.uordblks));
        std::fprintf(f, "  fordblks = %d\n", static_cast<int>(mi.fordblks));
        std::fprintf(f, "  keepcost = %d\n", static_cast<int>(mi.keepcost));
        int32_t listed = 0;
        for_each_pool([&](mm_pool* p) {
            for_each_block(p, [&](mm_blk_hdr* h) {
                // Marks are compared in 8 bits, so a request for 257 finds mark 1.
                if (h->mark != static_cast<uint8_t>(*mark))
                    return;
                const char* file = h->file != nullptr ? h->file : "";
                // Cuts a path down to what follows its last backslash.
                if (const char* bs = std::strrchr(file, '\\'); bs != nullptr)
                    file = bs + 1;
                std::fprintf(f, " %12s(%-5d): %02d - %05d bytes - pool %s %s\n", file, h->line, h->mark,
                             static_cast<int>(h->size), mm_pool_desc(p), label_of(h));
                // The file block of an in-memory file is the owner of that file's pool.
                if (mm_mfb_info != nullptr)
                    for_each_pool([&](mm_pool* q) {
                        uint32_t n = 0, len = 0;
                        // owner_is_id is tested first, because the owner is then a text and must
                        // not reach the hook.
                        if (!q->owner_is_id && q->owner == data_of(h) && mm_mfb_info(q->owner, &n, &len))
                            std::fprintf(f, "\t\tmfb -> %s (%d * %d)\n", mm_pool_desc(q), static_cast<int>(n),
                                         static_cast<int>(len));
                    });
                found += static_cast<int32_t>(h->size);
                ++listed;
            });
        });
        // The overhead counts headers alone, not rounding or trailers.
        std::fprintf(f, "wasted bytes --> %d, overhead = %d\n", static_cast<int>(found),
                     static_cast<int>(HDR * static_cast<std::size_t>(listed)));
    }
    mm_mark = static_cast<uint8_t>(*next_mark);
    std::fprintf(f, "new note id = %d\n", static_cast<int>(*next_mark));
    std::fclose(f);
    return found;
}

void* mm_dbg_alloc_array(mm_pool* pool, std::size_t elem_size, std::size_t count, const char* file, int line) {
    // Elements are rounded up to a multiple of four: five elements of 10 bytes take 5 * 12 = 60
    // bytes, so a caller must not take the requested product as the block size.
    std::size_t each = (elem_size + 3) & ~static_cast<std::size_t>(3);
    // Dividing avoids the overflow that multiplying first could cause; a product beyond 32 bits
    // counts as out of memory.
    if (count != 0 && each > UINT32_MAX / count)
        mm_panic(__LINE__);
    return mm_dbg_alloc(pool, each * count, file, line);
}

// The text is neither blanked nor terminated here. A length of 0 still yields a one-byte block,
// while len stays 0.
void mm_dbg_alloc_buf(mm_pool* pool, len_buf* buf, uint16_t len, const char* file, int line) {
    buf->text = static_cast<char*>(mm_dbg_alloc(pool, len, file, line));
    buf->len = len;
}
