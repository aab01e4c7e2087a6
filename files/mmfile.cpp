// In-memory indexed files (file system 2): the driver whose records live
// in memory pools.
//
// A memory file keeps its records in blocks of its own pool.  The record
// slots live in FIX blocks of N slots (plus one extra slot that links the
// next FIX block); every key has an index of slot pointers in key order,
// kept in a tree of index blocks counted by places (see mm_node below), so
// that a write, a delete and a look-up by key or by place each take
// logarithmic time and records never move.  A stream's position block (mpb)
// holds an ordinal place in one key's index (or a slot in record-id order)
// and is moved along when entries are inserted, removed or moved under it.
// The saved form (mm_save_fi) is the records in the order of key 0 and
// does not depend on the index.
//
// The current record's identity is the 12-byte pair {record id (u32), slot
// address (8 bytes)}; slots hold real pointers because these files never
// leave memory.
#include "files/mmfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"

namespace {

// Reports of the in-memory files name the memory layer.
const char* const MODULE = "MM";

uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

constexpr uint32_t MFB_MAGIC = 0x4D464221;  // "!BFM": a live file block
constexpr uint32_t MM_MAX_PER_BLOCK = 500;
constexpr uint32_t MM_DEFAULT_PER_BLOCK = 25;
constexpr uint8_t MM_RECID_ORDER = 255;
constexpr uint16_t MM_RID_LEN = 12;
constexpr uint16_t MM_IDENT_SIZE = 80;  // the driver code in the physical file's identification

enum : uint8_t { HOLD_NONE = 0, HOLD_READ = 1, HOLD_UPDATE = 2, HOLD_BROKEN = 3 };

// States of a position block.
enum : uint8_t {
    MS_NONE = 0,           // no position
    MS_BEFORE = 1,         // before the first record
    MS_AT = 2,             // at an entry not yet read
    MS_CURRENT = 3,        // on the current record
    MS_AFTER_DEL = 4,      // at the entry that followed a deleted current record
    MS_REFIND_AFTER = 5,   // re-find the first record after the saved key
    MS_REFIND_AT = 6,      // re-find the first record at or after the saved key
    MS_REFUSED = 7,        // the last read was refused a hold
    MS_AT_SLOT = 8,        // at a slot in record-id order
};

// Key flags of a key block.
enum : uint8_t { MK_DUPS = 0x1, MK_CURRENT = 0x2, MK_REBUILD = 0x8 };

// A record slot.  Freed slots have record id 0 and are chained through
// `next`; the extra slot of a FIX block chains the next FIX block.
struct mm_slot {
    uint32_t rec_id;
    uint16_t len;    // variable-length files: stored length
    uint16_t alloc;  // variable-length files: allocated length
    uint8_t owned;   // the buffer came from the file pool (not a FAST caller buffer)
    uint8_t* rec;
    mm_slot* next;
};

// The index of a key is a tree of index blocks counted by places (a
// B+tree whose inner blocks count the entries below each child), so that
// a place is found by key or by its number, and an entry inserted or
// removed, in logarithmic time.  A leaf holds up to MM_FAN entries in key
// order; an inner block holds, for each child, the child, the number of
// entries below it and its first entry (the smallest key below it).  The
// streams keep plain place numbers, which the repair below moves along.
//
// Beside each entry (and each child's first entry) a block keeps the key
// prefix of its record: up to the first 8 bytes of the key's first segment
// as one integer that orders like the key, when that segment compares byte
// by byte (type 8).  A search compares prefixes first and reads the record
// only when they are equal, so a look-up touches few records besides its
// own: a record reached through its slot is two cache misses away.
//
// A tree block holds N entries or children (the size hint, as for the FIX
// blocks), but at least MM_MIN_FAN and at most MM_FAN: the arrays have room
// for MM_FAN, and a small N makes deep trees in small files.
constexpr uint16_t MM_FAN = 64;
constexpr uint16_t MM_MIN_FAN = 4;

struct mm_node {
    uint16_t n;  // entries of a leaf, children of an inner block
    uint8_t leaf;
};
struct mm_leaf : mm_node {
    mm_slot* ents[MM_FAN];
    uint64_t pre[MM_FAN];  // key prefixes of the entries
};
struct mm_inner : mm_node {
    uint32_t cnt[MM_FAN];
    mm_node* kid[MM_FAN];
    mm_slot* min[MM_FAN];
    uint64_t mpre[MM_FAN];  // key prefixes of the first entries
};

mm_leaf* as_leaf(mm_node* x) { return static_cast<mm_leaf*>(x); }
mm_inner* as_inner(mm_node* x) { return static_cast<mm_inner*>(x); }

// One key of a memory file.
struct mm_key {
    uint32_t count;  // entries in the index
    mm_node* root;   // null while the index is empty
    ut_lst strms;    // position blocks whose order is this key
    uint8_t key_no;
    uint16_t key_len;
    uint8_t flags;
    uint8_t seg_count;
    fm_run* runs;
    uint8_t pre_len;  // bytes of the key prefix (0: no prefix)
    bool pre_whole;   // the prefix is the whole key
    // The leaf of the last place found and the number of its first entry:
    // reading next and the repair after a change reach their place without
    // a walk from the root.  Any change of the index clears it.
    mm_leaf* hint;
    uint32_t hint_at;
};

// File block: one per memory file, shared by every attach of its name at
// its scope.
struct mm_mfb {
    uint32_t magic;
    mm_pool* pool;      // records and index blocks
    mm_pool* fix_pool;  // FIX blocks
    uint8_t* proto;     // private copy of the prototype record, or null
    uint32_t n;         // entries per FIX block and per block of the index dump
    uint16_t fan;       // entries or children per tree block of an index
    uint32_t count;     // records
    uint16_t rec_len;
    uint16_t min_len;  // variable-length files: end of the furthest key segment
    uint8_t key_count;
    uint16_t open_count;
    uint8_t created;
    uint8_t fixed;
    uint8_t* key_map;  // key number -> key position
    uint16_t key_map_len;
    mm_slot* first_fix;
    mm_slot* last_fix;
    uint32_t fix_blocks;
    mm_slot* free_slots;
    uint32_t next_id;  // never reused
    uint32_t handed;   // slots handed out
    ut_lst holders;    // position blocks that hold a record
    ut_lst mpbs;       // every position block of the file
    uint32_t pfbs;     // physical file blocks attached to this file
    uint16_t max_key_len;
    mm_key* keys;
};

// Position block: one per stream.
struct mm_mpb {
    mm_mfb* mfb;
    arb* req;
    uint8_t hold;
    uint8_t bound;   // in its key's stream list
    uint8_t key_no;  // order of the position; 255 record-id order
    uint8_t state;
    uint32_t ord;     // key order: place in the index
    mm_slot* fix;     // record-id order: FIX block
    uint32_t ndx;     // record-id order: slot in the FIX block
    mm_slot* held;
    uint16_t snap_len;
    uint8_t* snap;  // copy of the held record, taken while the hold is broken
    uint16_t key_area_len;
    uint16_t key_area_room;
    uint8_t* key_area;  // the saved key of states 4 to 6
    ut_link in_holders;
    ut_link in_key;
    ut_link in_mfb;
    mm_key* kb;  // the key whose stream list holds this block
};

// The record-id area that requests point at after a read or a write.
uint8_t mm_rid_area[MM_RID_LEN];

mm_mfb* live_mfb(const void* p) {
    auto* m = static_cast<mm_mfb*>(const_cast<void*>(p));
    return m != nullptr && mm_is_live(m) && m->magic == MFB_MAGIC ? m : nullptr;
}

mm_mpb* mpb_of(const strm* s) { return s != nullptr ? static_cast<mm_mpb*>(s->fms_path) : nullptr; }

const char* mfb_desc(const mm_mfb* m) { return mm_pool_desc(m->pool); }

void* file_alloc(mm_mfb* m, mm_pool* pool, std::size_t n, const char* what) {
    void* p = mm_alloc(pool, n);
    if (mm_sw.label_memory)
        mm_label(p, "%s for %s", what, mfb_desc(m));
    return p;
}

uint16_t stored_len(const mm_mfb* m, const mm_slot* s) { return m->fixed ? m->rec_len : s->len; }

bool is_recid_order(const mm_mfb* m, uint8_t key_no) { return m->key_count == 0 || key_no == MM_RECID_ORDER; }

// The key block of a key number, or null when the file has no such key.
mm_key* key_block(mm_mfb* m, uint8_t key_no) {
    if (key_no >= m->key_map_len || m->key_map[key_no] >= m->key_count)
        return nullptr;
    return &m->keys[m->key_map[key_no]];
}

// The entry at a place (below the key's count).
mm_slot* entry_at(mm_key* k, uint32_t ord) {
    if (k->hint != nullptr && ord - k->hint_at < k->hint->n)
        return k->hint->ents[ord - k->hint_at];
    uint32_t base = 0;
    mm_node* x = k->root;
    while (!x->leaf) {
        mm_inner* p = as_inner(x);
        uint16_t i = 0;
        while (i + 1 < p->n && ord - base >= p->cnt[i])
            base += p->cnt[i++];
        x = p->kid[i];
    }
    k->hint = as_leaf(x);
    k->hint_at = base;
    return k->hint->ents[ord - base];
}

int cmp_recs(const mm_key* k, const uint8_t* a, const uint8_t* b) {
    fm_cmp_blk c;
    c.a = a;
    c.b = b;
    c.count = k->seg_count;
    c.runs = k->runs;
    return fm_cmp_keys(&c);
}

// A search key: packed (explicit or saved) or the key fields of a record.
struct mm_search {
    const uint8_t* key = nullptr;
    bool packed = false;
    uint16_t partial = 0;  // 0 the full key
};

int cmp_search(const mm_key* k, const mm_search& s, const mm_slot* e) {
    fm_cmp_blk c;
    c.a = s.key;
    c.a_packed = s.packed;
    c.b = e->rec;
    c.partial = s.partial;
    c.count = k->seg_count;
    c.runs = k->runs;
    return fm_cmp_keys(&c);
}

// The search key of a request: its explicit key, or the key fields of its
// record up to the key position.
mm_search request_search(const mm_key* k, const arb* a) {
    mm_search s;
    if ((a->flags & AF_EXPLICIT_KEY) != 0) {
        s.key = a->key;
        s.packed = true;
        s.partial = a->key_len >= k->key_len ? 0 : a->key_len;
    } else {
        s.key = a->rec;
        if (a->key_end != nullptr) {
            uint16_t n = fm_seg_offset(a->rec, a->key_end, k->seg_count, k->runs);
            s.partial = n >= k->key_len ? 0 : n;
        }
    }
    return s;
}

// --- holds ------------------------------------------------------------------

void free_snapshot(mm_mpb* p) {
    if (p->snap != nullptr)
        mm_free(p->snap);
    p->snap = nullptr;
    p->snap_len = 0;
}

void release_hold(mm_mpb* p) {
    if (p->hold != HOLD_NONE) {
        ut_remove_from_lst(p, &p->in_holders, &p->mfb->holders);
        p->hold = HOLD_NONE;
    }
    p->held = nullptr;
    free_snapshot(p);
}

template <typename F>
void for_each_holder(mm_mfb* m, F f) {
    for (auto* h = static_cast<mm_mpb*>(m->holders.first); h != nullptr;) {
        auto* next = static_cast<mm_mpb*>(h->in_holders.next);
        f(h);
        h = next;
    }
}

// Takes a hold on a slot just read.  Another stream's update hold is broken
// and its read hold released, or, with the no-steal flag, either refuses the
// hold.  A refused hold also releases the stream's own hold.
bool take_hold(mm_mpb* p, mm_slot* s, uint32_t flags) {
    mm_mfb* m = p->mfb;
    if ((flags & AF_NO_STEAL) != 0) {
        bool conflict = false;
        for_each_holder(m, [&](mm_mpb* h) {
            if (h != p && h->held == s && (h->hold == HOLD_READ || h->hold == HOLD_UPDATE))
                conflict = true;
        });
        if (conflict) {
            release_hold(p);
            return false;
        }
    }
    for_each_holder(m, [&](mm_mpb* h) {
        if (h == p || h->held != s)
            return;
        if (h->hold == HOLD_UPDATE)
            h->hold = HOLD_BROKEN;
        else if (h->hold == HOLD_READ)
            release_hold(h);
    });
    release_hold(p);
    p->hold = (flags & AF_UPDATE) != 0 ? HOLD_UPDATE : HOLD_READ;
    p->held = s;
    ut_add_to_lst(p, &p->in_holders, &m->holders);
    return true;
}

// A broken hold whose snapshot differs from the record now stored: the
// record was changed by another stream since this one read it.
bool hold_outdated(const mm_mpb* p) {
    if (p->hold != HOLD_BROKEN || p->snap == nullptr)
        return false;
    const mm_slot* s = p->held;
    uint16_t n = stored_len(p->mfb, s);
    return p->snap_len != n || std::memcmp(p->snap, s->rec, n) != 0;
}

// --- streams on a key -------------------------------------------------------

void unbind(mm_mpb* p) {
    if (p->bound) {
        ut_remove_from_lst(p, &p->in_key, &p->kb->strms);
        p->bound = 0;
    }
    p->kb = nullptr;
}

// Gives a stream the order of a key number (record-id order for 255 or a
// file without keys); false when the file has no such key.
bool bind(mm_mpb* p, uint8_t key_no) {
    mm_mfb* m = p->mfb;
    mm_key* k = is_recid_order(m, key_no) ? nullptr : key_block(m, key_no);
    if (!is_recid_order(m, key_no) && k == nullptr)
        return false;
    if (k != p->kb) {
        unbind(p);
        if (k != nullptr) {
            ut_add_to_lst(p, &p->in_key, &k->strms);
            p->bound = 1;
            p->kb = k;
        }
    }
    p->key_no = is_recid_order(m, key_no) ? MM_RECID_ORDER : key_no;
    return true;
}

template <typename F>
void for_each_strm(mm_key* k, F f) {
    for (auto* p = static_cast<mm_mpb*>(k->strms.first); p != nullptr;) {
        auto* next = static_cast<mm_mpb*>(p->in_key.next);
        f(p);
        p = next;
    }
}

bool has_place(uint8_t state) {
    return state == MS_AT || state == MS_CURRENT || state == MS_AFTER_DEL || state == MS_REFUSED;
}

// The stream's key area, large enough for the longest key of the file.
void ensure_key_area(mm_mpb* p) {
    if (p->key_area != nullptr)
        return;
    uint16_t room = p->mfb->max_key_len != 0 ? p->mfb->max_key_len : 1;
    p->key_area = static_cast<uint8_t*>(mm_alloc(mm_mm_pool, room));
    if (mm_sw.label_memory)
        mm_label(p->key_area, "mpb key area for %s", mfb_desc(p->mfb));
    p->key_area_room = room;
}

// Saves the key of a record (the whole key) in the stream's key area.
void save_key(mm_mpb* p, const mm_key* k, const uint8_t* rec) {
    ensure_key_area(p);
    fm_move_blk mv;
    mv.dst = p->key_area;
    mv.dst_packed = true;
    mv.src = rec;
    mv.count = k->seg_count;
    mv.runs = k->runs;
    p->key_area_len = fm_bld_key(&mv);
}

// Saves a search key, cut to its given length.
void save_search(mm_mpb* p, const mm_key* k, const mm_search& s) {
    if (!s.packed) {
        save_key(p, k, s.key);
        if (s.partial != 0)
            p->key_area_len = s.partial;
        return;
    }
    ensure_key_area(p);
    uint16_t n = s.partial != 0 ? s.partial : k->key_len;
    std::memcpy(p->key_area, s.key, n);
    p->key_area_len = n;
}

// An entry is about to be inserted at place `at`.
void repair_insert(mm_key* k, uint32_t at) {
    for_each_strm(k, [&](mm_mpb* p) {
        if (!has_place(p->state))
            return;
        if (p->state == MS_AFTER_DEL && p->ord == at)
            p->state = MS_REFIND_AFTER;  // re-finds the first record after the deleted one
        else if (p->ord >= at)
            p->ord++;
    });
}

// The entry at place `at`, whose record is `rec`, is about to be removed.
void repair_remove(mm_key* k, uint32_t at, const uint8_t* rec) {
    const uint32_t count = k->count;
    const bool last = at + 1 == count;
    const bool dups = (k->flags & MK_DUPS) != 0;
    for_each_strm(k, [&](mm_mpb* p) {
        if (!has_place(p->state))
            return;
        if (p->ord > at) {
            p->ord--;
            return;
        }
        if (p->ord != at)
            return;
        if (last && (count == 1 || p->state == MS_AFTER_DEL || !dups)) {
            p->state = MS_REFIND_AFTER;
            save_key(p, k, rec);
        } else if (p->state == MS_AFTER_DEL) {
            // the entry that follows slides into the place
        } else if (dups) {
            if (!last && cmp_recs(k, entry_at(k, at + 1)->rec, rec) == 0) {
                p->state = MS_AT;
            } else if (at > 0 && cmp_recs(k, entry_at(k, at - 1)->rec, rec) == 0) {
                p->state = MS_CURRENT;
                p->ord = at - 1;
            } else if (last) {
                p->state = MS_REFIND_AFTER;
                save_key(p, k, rec);
            } else {
                p->state = MS_AFTER_DEL;
                save_key(p, k, rec);
            }
        } else {
            p->state = MS_AFTER_DEL;
            save_key(p, k, rec);
        }
    });
}

// --- index blocks -----------------------------------------------------------

mm_node* new_node(mm_mfb* m, bool leaf) {
    const std::size_t size = leaf ? sizeof(mm_leaf) : sizeof(mm_inner);
    auto* x = static_cast<mm_node*>(file_alloc(m, m->pool, size, "mib"));
    std::memset(static_cast<void*>(x), 0, size);
    x->leaf = leaf ? 1 : 0;
    return x;
}

mm_slot* first_of(mm_node* x) { return x->leaf ? as_leaf(x)->ents[0] : as_inner(x)->min[0]; }
uint64_t first_pre(mm_node* x) { return x->leaf ? as_leaf(x)->pre[0] : as_inner(x)->mpre[0]; }

// The key prefix of a key's first segment (n bytes at p): big-endian, so
// that integer order is byte order, complemented for a descending segment.
uint64_t prefix_at(const mm_key* k, const uint8_t* p, uint16_t n) {
    uint64_t v = 0;
    for (uint16_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (56 - 8 * i);
    return k->runs[0].order == '-' ? ~v : v;
}

uint64_t key_prefix(const mm_key* k, const uint8_t* rec) {
    return k->pre_len != 0 ? prefix_at(k, rec + k->runs[0].off, k->pre_len) : 0;
}

uint32_t count_of(mm_node* x) {
    if (x->leaf)
        return x->n;
    uint32_t c = 0;
    for (uint16_t i = 0; i < x->n; ++i)
        c += as_inner(x)->cnt[i];
    return c;
}

// Puts a child at place i of an inner block that has room.
void inner_put(mm_inner* p, uint16_t i, mm_node* kid, uint32_t cnt) {
    const std::size_t after = p->n - i;
    std::memmove(&p->kid[i + 1], &p->kid[i], sizeof p->kid[0] * after);
    std::memmove(&p->cnt[i + 1], &p->cnt[i], sizeof p->cnt[0] * after);
    std::memmove(&p->min[i + 1], &p->min[i], sizeof p->min[0] * after);
    std::memmove(&p->mpre[i + 1], &p->mpre[i], sizeof p->mpre[0] * after);
    p->kid[i] = kid;
    p->cnt[i] = cnt;
    p->min[i] = first_of(kid);
    p->mpre[i] = first_pre(kid);
    p->n++;
}

void inner_drop(mm_inner* p, uint16_t i) {
    const std::size_t after = p->n - i - 1;
    std::memmove(&p->kid[i], &p->kid[i + 1], sizeof p->kid[0] * after);
    std::memmove(&p->cnt[i], &p->cnt[i + 1], sizeof p->cnt[0] * after);
    std::memmove(&p->min[i], &p->min[i + 1], sizeof p->min[0] * after);
    std::memmove(&p->mpre[i], &p->mpre[i + 1], sizeof p->mpre[0] * after);
    p->n--;
}

// Moves the upper part of a full block, from place `keep` on, into a new
// right sibling.  A block split at its end keeps all its entries (a file
// written in key order fills its blocks); otherwise each half takes half.
mm_node* split_off(mm_mfb* m, mm_node* x, uint16_t keep) {
    mm_node* r = new_node(m, x->leaf != 0);
    r->n = static_cast<uint16_t>(x->n - keep);
    if (x->leaf) {
        std::memcpy(as_leaf(r)->ents, as_leaf(x)->ents + keep, sizeof(mm_slot*) * r->n);
        std::memcpy(as_leaf(r)->pre, as_leaf(x)->pre + keep, sizeof(uint64_t) * r->n);
    } else {
        mm_inner* p = as_inner(x);
        mm_inner* q = as_inner(r);
        std::memcpy(q->kid, p->kid + keep, sizeof p->kid[0] * r->n);
        std::memcpy(q->cnt, p->cnt + keep, sizeof p->cnt[0] * r->n);
        std::memcpy(q->min, p->min + keep, sizeof p->min[0] * r->n);
        std::memcpy(q->mpre, p->mpre + keep, sizeof p->mpre[0] * r->n);
    }
    x->n = keep;
    return r;
}

// Inserts a slot at place `at` (0 to the count) of the subtree of x; returns
// the new right sibling when x had to split, else null.
mm_node* node_insert(mm_mfb* m, mm_node* x, uint32_t at, mm_slot* s, uint64_t pre) {
    if (x->leaf) {
        mm_leaf* l = as_leaf(x);
        mm_node* r = nullptr;
        if (l->n == m->fan) {
            const uint16_t keep = at == m->fan ? m->fan : static_cast<uint16_t>(m->fan / 2);
            r = split_off(m, l, keep);
            if (at > keep || keep == m->fan) {
                l = as_leaf(r);
                at -= keep;
            }
        }
        std::memmove(l->ents + at + 1, l->ents + at, sizeof(mm_slot*) * (l->n - at));
        std::memmove(l->pre + at + 1, l->pre + at, sizeof(uint64_t) * (l->n - at));
        l->ents[at] = s;
        l->pre[at] = pre;
        l->n++;
        return r;
    }
    mm_inner* p = as_inner(x);
    uint16_t i = 0;
    while (i + 1 < p->n && at > p->cnt[i])
        at -= p->cnt[i++];
    mm_node* r = node_insert(m, p->kid[i], at, s, pre);
    p->cnt[i]++;
    uint32_t rc = 0;
    if (r != nullptr) {
        rc = count_of(r);
        p->cnt[i] -= rc;
    }
    p->min[i] = first_of(p->kid[i]);
    p->mpre[i] = first_pre(p->kid[i]);
    if (r == nullptr)
        return nullptr;
    uint16_t j = static_cast<uint16_t>(i + 1);
    mm_node* q = nullptr;
    mm_inner* into = p;
    if (p->n == m->fan) {
        const uint16_t keep = j == m->fan ? m->fan : static_cast<uint16_t>(m->fan / 2);
        q = split_off(m, p, keep);
        if (j > keep || keep == m->fan) {
            into = as_inner(q);
            j = static_cast<uint16_t>(j - keep);
        }
    }
    inner_put(into, j, r, rc);
    return q;
}

// Inserts a slot with its key prefix at a place of the index, the root
// splitting when full.
void tree_insert(mm_mfb* m, mm_key* k, uint32_t at, mm_slot* s, uint64_t pre) {
    k->hint = nullptr;
    if (k->root == nullptr)
        k->root = new_node(m, true);
    if (mm_node* r = node_insert(m, k->root, at, s, pre); r != nullptr) {
        mm_inner* top = as_inner(new_node(m, false));
        const uint32_t right = count_of(r);
        inner_put(top, 0, k->root, k->count + 1 - right);
        inner_put(top, 1, r, right);
        k->root = top;
    }
    k->count++;
}

// Joins block b, the right neighbour of a at the same depth, into a.
void join(mm_node* a, mm_node* b) {
    if (a->leaf) {
        std::memcpy(as_leaf(a)->ents + a->n, as_leaf(b)->ents, sizeof(mm_slot*) * b->n);
        std::memcpy(as_leaf(a)->pre + a->n, as_leaf(b)->pre, sizeof(uint64_t) * b->n);
    } else {
        mm_inner* p = as_inner(a);
        mm_inner* q = as_inner(b);
        std::memcpy(p->kid + a->n, q->kid, sizeof q->kid[0] * b->n);
        std::memcpy(p->cnt + a->n, q->cnt, sizeof q->cnt[0] * b->n);
        std::memcpy(p->min + a->n, q->min, sizeof q->min[0] * b->n);
        std::memcpy(p->mpre + a->n, q->mpre, sizeof q->mpre[0] * b->n);
    }
    a->n = static_cast<uint16_t>(a->n + b->n);
}

// Removes place `at` of the subtree of x.  A child that empties is freed; a
// child under a quarter full is joined to a neighbour when both fit in
// three quarters of a block, so blocks stay reasonably full after deletes.
void node_remove(const mm_mfb* m, mm_node* x, uint32_t at) {
    if (x->leaf) {
        mm_leaf* l = as_leaf(x);
        std::memmove(l->ents + at, l->ents + at + 1, sizeof(mm_slot*) * (l->n - at - 1));
        std::memmove(l->pre + at, l->pre + at + 1, sizeof(uint64_t) * (l->n - at - 1));
        l->n--;
        return;
    }
    mm_inner* p = as_inner(x);
    uint16_t i = 0;
    while (i + 1 < p->n && at >= p->cnt[i])
        at -= p->cnt[i++];
    mm_node* c = p->kid[i];
    node_remove(m, c, at);
    p->cnt[i]--;
    if (c->n == 0) {
        mm_free(c);
        inner_drop(p, i);
        return;
    }
    p->min[i] = first_of(c);
    p->mpre[i] = first_pre(c);
    if (c->n < m->fan / 4 && p->n > 1) {
        const uint16_t left = i > 0 ? static_cast<uint16_t>(i - 1) : i;
        mm_node* a = p->kid[left];
        mm_node* b = p->kid[left + 1];
        if (a->n + b->n <= m->fan * 3 / 4) {
            join(a, b);
            p->cnt[left] += p->cnt[left + 1];
            mm_free(b);
            inner_drop(p, static_cast<uint16_t>(left + 1));
        }
    }
}

void free_tree(mm_node* x) {
    if (!x->leaf)
        for (uint16_t i = 0; i < x->n; ++i)
            free_tree(as_inner(x)->kid[i]);
    mm_free(x);
}

void drop_all_mibs(mm_key* k) {
    if (k->root != nullptr)
        free_tree(k->root);
    k->root = nullptr;
    k->hint = nullptr;
    k->count = 0;
}

// Inserts a slot at place `at` (0 to count); the streams at or after the
// place move one place right.  rec is the record the slot will hold (a
// rewrite moves the entry before it stores the new record).
void insert_entry(mm_mfb* m, mm_key* k, uint32_t at, mm_slot* s, const uint8_t* rec) {
    repair_insert(k, at);
    tree_insert(m, k, at, s, key_prefix(k, rec));
}

// Removes the entry at place `at`; the streams after it move one place left.
void remove_entry(const mm_mfb* m, mm_key* k, uint32_t at) {
    repair_remove(k, at, entry_at(k, at)->rec);
    k->hint = nullptr;
    node_remove(m, k->root, at);
    k->count--;
    while (!k->root->leaf && k->root->n == 1) {
        mm_node* old = k->root;
        k->root = as_inner(old)->kid[0];
        mm_free(old);
    }
    if (k->root->n == 0) {
        mm_free(k->root);
        k->root = nullptr;
    }
}

// --- the deferred index -----------------------------------------------------

template <typename F>
void for_each_fix(mm_mfb* m, F f) {
    for (mm_slot* b = m->first_fix; b != nullptr; b = b[m->n].next)
        f(b);
}

// Builds a key's index from every live slot, by heap sort.  Equal keys are
// ordered by record id, which is their order of writing.
void mm_ndx_build(mm_mfb* m, mm_key* k) {
    k->flags &= static_cast<uint8_t>(~MK_REBUILD);
    drop_all_mibs(k);
    if (m->count == 0)
        return;
    // Each slot goes in with its key prefix, which decides most comparisons
    // without reading the records.
    struct ent {
        uint64_t pre;
        mm_slot* s;
    };
    auto* heap = static_cast<ent*>(file_alloc(m, m->pool, sizeof(ent) * m->count, "ndx_bld_heap"));
    uint32_t used = 0;
    for_each_fix(m, [&](mm_slot* b) {
        for (uint32_t i = 0; i < m->n && used < m->count; ++i)
            if (b[i].rec_id != 0)
                heap[used++] = ent{key_prefix(k, b[i].rec), &b[i]};
    });
    auto less = [k](const ent& x, const ent& y) {
        if (x.pre != y.pre)
            return x.pre < y.pre;
        const int c = k->pre_whole ? 0 : cmp_recs(k, x.s->rec, y.s->rec);
        return c != 0 ? c < 0 : x.s->rec_id < y.s->rec_id;
    };
    std::make_heap(heap, heap + used, less);
    std::sort_heap(heap, heap + used, less);
    for (uint32_t i = 0; i < used; ++i)
        tree_insert(m, k, i, heap[i].s, heap[i].pre);
    mm_free(heap);
}

// --- finding a place --------------------------------------------------------

enum class pos_result { found, miss_at, miss_end };

// The first index of [lo, hi) at which past(i) no longer holds; past holds
// for a leading part of the range only (a binary search).
template <class Past>
uint16_t first_not(uint16_t lo, uint16_t hi, Past past) {
    while (lo < hi) {
        const uint16_t mid = static_cast<uint16_t>(lo + (hi - lo) / 2);
        if (past(mid))
            lo = static_cast<uint16_t>(mid + 1);
        else
            hi = mid;
    }
    return lo;
}

// Finds the place of a search key in a key's index (flags: exact, after).
// found: the place; miss_at: the place where the key would stand (exact
// flag, smaller key); miss_end: no place.
pos_result find_key(mm_mfb* m, mm_key* k, const mm_search& s, uint32_t flags, uint32_t* ord, uint32_t* status) {
    if ((k->flags & MK_REBUILD) != 0)
        mm_ndx_build(m, k);
    const bool exact = (flags & AF_EXACT) != 0, after = (flags & AF_AFTER) != 0;
    if (k->count == 0) {
        *status = exact ? FM_ST_NO_KEY : FM_ST_NO_RECORD;
        return pos_result::miss_end;
    }
    // Down the tree to the first entry not smaller than the search key (with
    // the after flag: the first greater one).  An entry "before" the place
    // is smaller (with the after flag: not greater).
    // The search key's prefix, over the bytes the search compares; equal
    // prefixes decide when they cover everything compared.
    uint64_t spre = 0, mask = 0;
    bool decisive = false;
    if (k->pre_len != 0) {
        const uint16_t n = s.partial != 0 ? std::min<uint16_t>(s.partial, k->pre_len) : k->pre_len;
        spre = prefix_at(k, s.packed ? s.key : s.key + k->runs[0].off, n);
        mask = ~uint64_t{0} << (64 - 8 * n);
        spre &= mask;
        decisive = s.partial != 0 ? s.partial <= k->pre_len : k->pre_whole;
    }
    auto before = [&](uint64_t epre, const mm_slot* e) {
        int c = 0;
        if (const uint64_t ep = epre & mask; ep != spre)
            c = spre < ep ? -1 : 1;
        else if (!decisive)
            c = cmp_search(k, s, e);
        return after ? c >= 0 : c > 0;
    };
    uint32_t at = 0;
    mm_node* x = k->root;
    while (!x->leaf) {
        mm_inner* p = as_inner(x);
        // The last child whose first entry stands before the place (the
        // first child when none does).
        const uint16_t lo = first_not(1, p->n, [&](uint16_t i) { return before(p->mpre[i], p->min[i]); });
        for (uint16_t i = 0; i + 1 < lo; ++i)
            at += p->cnt[i];
        x = p->kid[lo - 1];
    }
    mm_leaf* l = as_leaf(x);
    const uint16_t lo = first_not(0, l->n, [&](uint16_t i) { return before(l->pre[i], l->ents[i]); });
    k->hint = l;
    k->hint_at = at;
    at += lo;
    if (at > k->count) {
        os_report(MODULE, __LINE__, "get_pos() goober");
        *status = FM_ST_NO_RECORD;
        return pos_result::miss_end;
    }
    if (at == k->count) {
        *status = exact && s.partial == 0 ? FM_ST_NO_KEY : FM_ST_NO_RECORD;
        return pos_result::miss_end;
    }
    *ord = at;
    if (!after && exact && cmp_search(k, s, entry_at(k, at)) < 0) {
        *status = FM_ST_NO_KEY;
        return pos_result::miss_at;
    }
    return pos_result::found;
}

// The first live slot at or after a place in record-id order; false at the
// end.  Freed slots are passed over.
bool live_from(const mm_mfb* m, mm_slot** fix, uint32_t* ndx) {
    while (*fix != nullptr) {
        if (*ndx >= m->n) {
            *fix = (*fix)[m->n].next;
            *ndx = 0;
            continue;
        }
        if ((*fix)[*ndx].rec_id != 0)
            return true;
        ++*ndx;
    }
    return false;
}

// Record-id order: record number n (1-based) is slot (n - 1) mod N of FIX
// block (n - 1) div N; 0 is the first live slot.
bool find_slot(const mm_mfb* m, uint32_t rec_no, mm_slot** fix, uint32_t* ndx) {
    *fix = m->first_fix;
    *ndx = 0;
    if (rec_no == 0)
        return live_from(m, fix, ndx);
    if (rec_no > m->handed)
        return false;
    for (uint32_t b = (rec_no - 1) / m->n; b > 0 && *fix != nullptr; --b)
        *fix = (*fix)[m->n].next;
    *ndx = (rec_no - 1) % m->n;
    return *fix != nullptr && (*fix)[*ndx].rec_id != 0;
}

// True when a pointer names a slot of this file's FIX blocks.
bool slot_of_file(const mm_mfb* m, const mm_slot* s) {
    const auto a = reinterpret_cast<uintptr_t>(s);
    bool hit = false;
    for (mm_slot* b = m->first_fix; b != nullptr && !hit; b = b[m->n].next) {
        const auto lo = reinterpret_cast<uintptr_t>(b);
        hit = a >= lo && a < lo + sizeof(mm_slot) * m->n && (a - lo) % sizeof(mm_slot) == 0;
    }
    return hit;
}

// --- records ----------------------------------------------------------------

void set_rid(arb* a, const mm_slot* s) {
    std::memcpy(mm_rid_area, &s->rec_id, 4);
    std::memcpy(mm_rid_area + 4, &s, sizeof s);
    a->rec_id_area = mm_rid_area;
    a->rec_id_len = MM_RID_LEN;
}

int get_rec(mm_mfb* m, arb* a, mm_slot* s) {
    if (s == nullptr || s->rec_id == 0) {
        os_report(MODULE, __LINE__, "get_rec() - index is messed up");
        return 0;
    }
    set_rid(a, s);
    uint16_t len = stored_len(m, s);
    if ((a->flags & AF_FAST) != 0) {
        a->rec = s->rec;
        a->rec_len = len;
    } else if (a->rec != nullptr) {
        std::memcpy(a->rec, s->rec, std::min(len, a->rec_len));
    }
    if (!m->fixed)
        a->data_len = len;
    return 1;
}

// The length a variable-length record is stored with: the caller's data
// length, or the record cut where only prototype bytes (zero bytes without
// a prototype) follow, never below the minimum stored length.
uint16_t var_len_of(const mm_mfb* m, const arb* a) {
    uint16_t room = std::min(m->rec_len, a->rec_len);
    if (a->data_len != 0)
        return std::min(a->data_len, room);
    uint16_t len = room;
    while (len > m->min_len && a->rec[len - 1] == (m->proto != nullptr ? m->proto[len - 1] : 0))
        --len;
    return len;
}

void drop_rec(mm_slot* s) {
    if (s->owned && s->rec != nullptr)
        mm_free(s->rec);
    s->rec = nullptr;
    s->owned = 0;
}

// Stores the request's record in a slot.  A new buffer is taken before the
// old one goes, so the request may pass the stored record itself.
void put_rec(mm_mfb* m, arb* a, mm_slot* s) {
    if ((a->flags & AF_FAST) != 0) {
        if (s->rec != a->rec)
            drop_rec(s);
        s->rec = a->rec;
        s->owned = 0;
        if (!m->fixed)
            s->len = s->alloc = a->data_len != 0 ? a->data_len : m->rec_len;
        return;
    }
    uint16_t len = m->fixed ? m->rec_len : var_len_of(m, a);
    uint8_t* buf = s->rec;
    bool fresh = !s->owned || buf == nullptr || (!m->fixed && s->alloc != len);
    if (fresh)
        buf = static_cast<uint8_t*>(file_alloc(m, m->pool, len != 0 ? len : 1, "record buffer"));
    uint16_t n = std::min(len, a->rec_len);
    std::memmove(buf, a->rec, n);
    if (n < len) {
        if (m->proto != nullptr)
            std::memcpy(buf + n, m->proto + n, len - n);
        else
            std::memset(buf + n, 0, len - n);
    }
    if (fresh) {
        drop_rec(s);
        s->rec = buf;
        s->owned = 1;
    }
    if (!m->fixed)
        s->len = s->alloc = len;
}

mm_slot* take_slot(mm_mfb* m) {
    if (m->free_slots != nullptr) {
        mm_slot* s = m->free_slots;
        m->free_slots = s->next;
        s->next = nullptr;
        return s;
    }
    mm_slot* s;
    if (m->handed % m->n == 0) {
        std::size_t size = sizeof(mm_slot) * (m->n + 1);
        auto* b = static_cast<mm_slot*>(mm_alloc(m->fix_pool, size));
        std::memset(static_cast<void*>(b), 0, size);
        if (m->last_fix != nullptr)
            m->last_fix[m->n].next = b;
        else
            m->first_fix = b;
        m->last_fix = b;
        m->fix_blocks++;
        s = b;
    } else {
        s = &m->last_fix[m->handed % m->n];
    }
    m->handed++;
    return s;
}

// A unique key is never left to be rebuilt across a write or a rewrite:
// its duplicate check needs the index, so a pending index (a key declared
// deferred) is built here, and deferred writes keep such a key current.
// False for a key with duplicates whose index is still to be rebuilt (the
// write or rewrite skips it).
bool unique_key_current(mm_mfb* m, mm_key* k) {
    if ((k->flags & MK_REBUILD) == 0)
        return true;
    if ((k->flags & MK_DUPS) != 0)
        return false;
    mm_ndx_build(m, k);
    return true;
}

// Finds a slot's place in a key's index: the walk goes forward from the
// first equal entry until it meets the slot.
bool locate_entry(mm_mfb* m, mm_key* k, const mm_slot* s, uint32_t* ord, const char* fail_text) {
    mm_search q;
    q.key = s->rec;
    uint32_t st = 0;
    bool ok = find_key(m, k, q, AF_EXACT, ord, &st) == pos_result::found;
    while (ok && entry_at(k, *ord) != s) {
        if (*ord + 1 >= k->count || cmp_recs(k, entry_at(k, *ord + 1)->rec, s->rec) != 0)
            ok = false;
        else
            ++*ord;
    }
    if (!ok)
        os_report(MODULE, __LINE__, "%s", fail_text);
    return ok;
}

// --- reading ----------------------------------------------------------------

// Reads a slot for a stream: state 3, the record copied, the hold taken when
// asked; a refused hold gives state 7 and status 200520.
int read_slot(mm_mpb* p, arb* a, mm_slot* s) {
    if (!get_rec(p->mfb, a, s))
        return 0;
    p->state = MS_CURRENT;
    p->key_area_len = 0;
    if ((a->flags & AF_HOLD) != 0 && !take_hold(p, s, a->flags)) {
        p->state = MS_REFUSED;
        a->status = FM_ST_HELD;
        return 0;
    }
    return 1;
}

int fail_end(mm_mpb* p, arb* a, uint32_t status, bool release) {
    p->state = MS_NONE;
    if (release)
        release_hold(p);
    a->status = status;
    return 0;
}

int read_place(mm_mpb* p, arb* a) {
    mm_mfb* m = p->mfb;
    if (p->kb == nullptr) {
        if (!live_from(m, &p->fix, &p->ndx))
            return fail_end(p, a, FM_ST_NO_RECORD, false);
        return read_slot(p, a, &p->fix[p->ndx]);
    }
    if (p->ord >= p->kb->count)
        return fail_end(p, a, FM_ST_NO_RECORD, false);
    return read_slot(p, a, entry_at(p->kb, p->ord));
}

int advance(mm_mpb* p, arb* a) {
    mm_mfb* m = p->mfb;
    const bool release = (a->flags & AF_HOLD) != 0;
    if (p->kb == nullptr) {
        ++p->ndx;
        if (!live_from(m, &p->fix, &p->ndx))
            return fail_end(p, a, FM_ST_NO_RECORD, release);
        return read_slot(p, a, &p->fix[p->ndx]);
    }
    if (p->ord + 1 >= p->kb->count)
        return fail_end(p, a, FM_ST_NO_RECORD, release);
    ++p->ord;
    return read_slot(p, a, entry_at(p->kb, p->ord));
}

int do_rdnxt(mm_mpb* p, arb* a) {
    mm_mfb* m = p->mfb;
    switch (p->state) {
    case MS_NONE:
        release_hold(p);
        a->status = FM_ST_NO_POS;
        return 0;
    case MS_BEFORE:
        if (!bind(p, a->key_no)) {
            a->status = FM_ST_KEY_UNKNOWN;
            return 0;
        }
        if (p->kb == nullptr) {
            p->fix = m->first_fix;
            p->ndx = 0;
            if (m->count == 0 || !live_from(m, &p->fix, &p->ndx))
                return fail_end(p, a, FM_ST_NO_RECORD, false);
            return read_slot(p, a, &p->fix[p->ndx]);
        }
        if ((p->kb->flags & MK_REBUILD) != 0)
            mm_ndx_build(m, p->kb);
        if (p->kb->count == 0)
            return fail_end(p, a, FM_ST_NO_RECORD, true);
        p->ord = 0;
        return read_slot(p, a, entry_at(p->kb, 0));
    case MS_AT:
    case MS_AFTER_DEL:
    case MS_AT_SLOT: return read_place(p, a);
    case MS_CURRENT: return advance(p, a);
    case MS_REFIND_AFTER:
    case MS_REFIND_AT: {
        if (p->kb == nullptr)
            return fail_end(p, a, FM_ST_NO_RECORD, true);
        mm_search s;
        s.key = p->key_area;
        s.packed = true;
        s.partial = p->key_area_len >= p->kb->key_len ? 0 : p->key_area_len;
        uint32_t st = 0, ord = 0;
        pos_result r = find_key(m, p->kb, s, p->state == MS_REFIND_AFTER ? uint32_t{AF_AFTER} : 0u, &ord, &st);
        p->key_area_len = 0;
        if (r != pos_result::found)
            return fail_end(p, a, st, true);
        p->ord = ord;
        return read_slot(p, a, entry_at(p->kb, ord));
    }
    case MS_REFUSED:
        if ((a->flags & AF_HOLD) != 0 && (a->flags & AF_PASSED) == 0)
            return read_place(p, a);
        return advance(p, a);
    default: a->status = FM_ST_NO_POS; return 0;
    }
}

// --- the slots of the driver vector ----------------------------------------

mm_mfb* new_mfb(lfb* l, const char* name, uint32_t scope) {
    pfb* p = l->phys;
    const bool keyed = p->org == FDB_ORG_KEYED && p->pkb != nullptr;
    const uint8_t key_count = keyed ? static_cast<uint8_t>(p->key_count) : 0;
    std::size_t runs = 0;
    for (uint8_t i = 0; i < key_count; ++i)
        runs += p->pkb[i].count;
    std::size_t size = sizeof(mm_mfb) + sizeof(mm_key) * key_count + sizeof(fm_run) * runs + p->key_map_size;
    auto* m = static_cast<mm_mfb*>(mm_alloc(mm_mm_pool, size));
    std::memset(static_cast<void*>(m), 0, size);
    m->magic = MFB_MAGIC;
    m->pool = mm_create_pool(name, scope);
    m->pool->owner = m;
    m->pool->owner_is_id = 0;
    m->fix_pool = mm_create_pool(nullptr, com->sess_scope);
    char text[32];
    std::snprintf(text, sizeof text, "fix_pool for %11.11s", m->pool->name);
    mm_set_pool_id(m->fix_pool, text);
    if (mm_sw.label_memory)
        mm_label(m, "mfb for %s", mfb_desc(m));
    m->n = l->hint == 0 ? MM_DEFAULT_PER_BLOCK : std::min<uint32_t>(l->hint, MM_MAX_PER_BLOCK);
    m->fan = static_cast<uint16_t>(std::clamp<uint32_t>(m->n, MM_MIN_FAN, MM_FAN));
    m->rec_len = p->rec_len;
    m->fixed = p->var_len ? 0 : 1;
    m->key_count = key_count;
    m->next_id = 1;
    m->keys = reinterpret_cast<mm_key*>(m + 1);
    auto* run_area = reinterpret_cast<fm_run*>(m->keys + key_count);
    m->key_map = reinterpret_cast<uint8_t*>(run_area + runs);
    m->key_map_len = p->key_map_size;
    if (p->key_map_size != 0)
        std::memcpy(m->key_map, p->key_map, p->key_map_size);
    for (uint8_t i = 0; i < key_count; ++i) {
        mm_key* k = &m->keys[i];
        const kdb& d = p->keys[i];
        const fm_pkb& r = p->pkb[i];
        k->key_no = d.key_no;
        k->seg_count = static_cast<uint8_t>(r.count);
        k->runs = run_area;
        uint32_t len = 0;
        for (uint16_t j = 0; j < r.count; ++j) {
            run_area[j] = r.runs[j];
            len += r.runs[j].len;
            if (!m->fixed)
                m->min_len = std::max<uint16_t>(m->min_len, static_cast<uint16_t>(r.runs[j].off + r.runs[j].len));
        }
        run_area += r.count;
        k->key_len = static_cast<uint16_t>(len);
        if (k->seg_count > 0 && k->runs[0].cmp == 8) {
            k->pre_len = static_cast<uint8_t>(std::min<uint16_t>(k->runs[0].len, 8));
            k->pre_whole = k->seg_count == 1 && k->runs[0].len <= 8;
        }
        m->max_key_len = std::max(m->max_key_len, k->key_len);
        k->flags = d.flags & (MK_DUPS | MK_CURRENT);
        if ((d.flags & KF_DEFERRED) != 0 && (d.flags & KF_CURRENT) == 0)
            k->flags |= MK_REBUILD;
    }
    return m;
}

void free_mpb(mm_mpb* p) {
    release_hold(p);
    unbind(p);
    ut_remove_from_lst(p, &p->in_mfb, &p->mfb->mpbs);
    if (p->key_area != nullptr)
        mm_free(p->key_area);
    mm_free(p);
}

void free_mfb(mm_mfb* m) {
    while (m->mpbs.first != nullptr)
        free_mpb(static_cast<mm_mpb*>(m->mpbs.first));
    m->magic = 0;
    mm_del_pool(m->pool);
    mm_del_pool(m->fix_pool);
    if (m->proto != nullptr)
        mm_free(m->proto);
    mm_free(m);
}

// Slot 1: the logical file takes the physical file's identification.
int mm_ref_id(lfb* l, const uint8_t*, const uint8_t*) {
    l->drv_words[0] = l->phys->ident_size;
    l->drv_words[1] = l->phys->ident_addr;
    return 1;
}

// Slot 2: finds the file block of the file's name at its scope, or makes it.
int mm_fs_attach(lfb* l, const len_buf*, const len_buf*, const uint8_t*, const uint8_t*) {
    pfb* p = l->phys;
    if (l->name == nullptr) {
        l->status = FM_ST_SYSTEM;
        return 0;
    }
    const uint8_t* id = l->name->ident;
    char name[MM_NAME_LEN];
    std::memcpy(name, std::memcmp(id + fdb_rec::ap, "0AD", 3) == 0 ? id + fdb_rec::src_ap : id + fdb_rec::ap, 3);
    std::memcpy(name + 3, id + fdb_rec::name, 8);
    mm_mfb* m = nullptr;
    if (mm_pool* pool = mm_find_pool(name, p->owner_scope); pool != nullptr) {
        m = pool->owner_is_id ? nullptr : live_mfb(pool->owner);
        if (m == nullptr) {
            l->status = FM_ST_SYSTEM;
            return 0;
        }
    } else {
        m = new_mfb(l, name, p->owner_scope);
    }
    // The prototype record is the latest physical file's, kept as a copy:
    // the physical file's own goes with it while the file block may stay.
    if (p->proto == nullptr && m->proto != nullptr) {
        mm_free(m->proto);
        m->proto = nullptr;
    }
    if (p->proto != nullptr && m->rec_len != 0) {
        if (m->proto == nullptr) {
            m->proto = static_cast<uint8_t*>(mm_alloc(mm_mm_pool, m->rec_len));
            if (mm_sw.label_memory)
                mm_label(m->proto, "prototype record for %s", mfb_desc(m));
        }
        std::memcpy(m->proto, p->proto, m->rec_len);
    }
    m->pfbs++;
    p->ident_size = MM_IDENT_SIZE;
    p->ident_addr = reinterpret_cast<uintptr_t>(m);
    return 1;
}

mm_mfb* mfb_of(const pfb* p) { return live_mfb(reinterpret_cast<const void*>(p->ident_addr)); }

// Slot 3: a new position block, before the first record.
int mm_strm_init(arb* a, strm* s) {
    mm_mfb* m = mfb_of(s->file->phys);
    if (m == nullptr) {
        a->status = FM_ST_SYSTEM;
        return 0;
    }
    auto* p = static_cast<mm_mpb*>(mm_alloc(mm_mm_pool, sizeof(mm_mpb)));
    std::memset(static_cast<void*>(p), 0, sizeof(mm_mpb));
    if (mm_sw.label_memory)
        mm_label(p, "mpb for %s", mfb_desc(m));
    p->mfb = m;
    p->req = a;
    p->state = MS_BEFORE;
    ut_add_to_lst(p, &p->in_mfb, &m->mpbs);
    s->fms_path = p;
    s->blk_size = sizeof(mm_mpb);
    a->rec_id_len = MM_RID_LEN;
    a->rec_id_area = mm_rid_area;
    auto* first = static_cast<strm*>(s->file->strms.first);
    s->state = first != nullptr && first != s && first->state != ST_UNOPENED ? ST_STARTED : ST_UNOPENED;
    return 1;
}

int mm_open(arb* a, strm* s);

// Slot 4.
int mm_create(arb* a, strm* s) {
    mm_mfb* m = mpb_of(s)->mfb;
    if (!m->created) {
        m->created = 1;
        a->status = 0;
    } else {
        a->status = FM_ST_EXISTS;
    }
    if ((s->file->opt & OF_KEEP_OPEN) != 0)
        return mm_open(a, s);
    return 1;
}

// A stream that loses its position on a close: released, before the first
// record when it is used again.
void reset_strm(strm* s) {
    s->state = ST_UNOPENED;
    if (mm_mpb* p = mpb_of(s); p != nullptr) {
        release_hold(p);
        p->state = MS_BEFORE;
        p->key_area_len = 0;
    }
}

template <typename F>
void for_each_strm_of(lfb* l, F f) {
    for (auto* s = static_cast<strm*>(l->strms.first); s != nullptr;) {
        auto* next = static_cast<strm*>(s->in_lfb.next);
        f(s);
        s = next;
    }
}

void scratch_file(mm_mfb* m);

// Slot 5.
int mm_close(arb* a, strm* s) {
    mm_mfb* m = mpb_of(s)->mfb;
    pfb* p = s->file->phys;
    const uint32_t flags = a->flags;
    if ((flags & AF_CLOSE_ALL) != 0) {
        for (auto* l = static_cast<lfb*>(p->lfbs.first); l != nullptr; l = static_cast<lfb*>(l->in_pfb.next))
            for_each_strm_of(l, reset_strm);
        for_each_holder(m, release_hold);
        m->open_count = 0;
        p->open = 0;
    } else {
        if (m->open_count > 0 && --m->open_count == 0)
            p->open = 0;
        if ((flags & AF_KEEP_LFB) != 0)
            for_each_strm_of(s->file, reset_strm);
    }
    if ((flags & AF_DELETE_ON_CLOSE) != 0 && m->open_count == 0)
        scratch_file(m);
    return 1;
}

// Slot 7: deletes the held record.
int mm_del(arb* a, strm* s) {
    mm_mpb* p = mpb_of(s);
    mm_mfb* m = p->mfb;
    if (p->hold == HOLD_NONE || p->held == nullptr) {
        a->status = FM_ST_NOT_HELD;
        return 0;
    }
    if (hold_outdated(p)) {
        release_hold(p);
        a->status = FM_ST_NOT_HELD;
        return 0;
    }
    mm_slot* slot = p->held;
    release_hold(p);
    for_each_holder(m, [&](mm_mpb* h) {
        if (h->held == slot)
            release_hold(h);
    });
    for (uint8_t i = 0; i < m->key_count; ++i) {
        mm_key* k = &m->keys[i];
        if ((k->flags & MK_REBUILD) != 0)
            continue;
        uint32_t ord = 0;
        if (!locate_entry(m, k, slot, &ord, "mm_del() - can't locate dup pos"))
            return 0;
        remove_entry(m, k, ord);
    }
    m->count--;
    drop_rec(slot);  // a buffer the caller passed by reference stays the caller's
    slot->rec_id = 0;
    slot->len = slot->alloc = 0;
    slot->next = m->free_slots;
    m->free_slots = slot;
    return 1;
}

// Slot 8: the stream goes.
int mm_detach(arb*, strm* s) {
    if (mm_mpb* p = mpb_of(s); p != nullptr)
        free_mpb(p);
    s->fms_path = nullptr;
    s->blk_size = 0;
    return 1;
}

// Slot 10.
int mm_unref_id(lfb* l) {
    l->drv_words[0] = l->drv_words[1] = 0;
    return 1;
}

// Slot 11: the physical file lets go of the file block; a file that was
// never created (or was scratched) goes with its last physical file.
int mm_fs_free(pfb* p) {
    mm_mfb* m = mfb_of(p);
    p->ident_size = 0;
    p->ident_addr = 0;
    if (m == nullptr)
        return 1;
    if (m->pfbs > 0)
        m->pfbs--;
    if (!m->created && m->pfbs == 0)
        free_mfb(m);
    return 1;
}

// Slot 12.
int mm_locate(arb* a, strm* s) {
    if (mpb_of(s)->mfb->created)
        return 1;
    a->status = FM_ST_NOT_FOUND;
    return 0;
}

// Slot 13: the file's system name (its pool name) into a copy of the stream.
int mm_nam(arb* a, strm* copy) {
    mm_mfb* m = mpb_of(copy)->mfb;
    copy->blk_size = MM_NAME_LEN;
    copy->fms_path = m->pool->name;
    if (m->created)
        return 1;
    a->status = FM_ST_NOT_FOUND;
    return 0;
}

// Slot 14.
int mm_open(arb* a, strm* s) {
    mm_mfb* m = mpb_of(s)->mfb;
    if (!m->created) {
        a->status = FM_ST_NOT_FOUND;
        return 0;
    }
    s->file->phys->open = 1;
    m->open_count++;
    for_each_strm_of(s->file, [](strm* t) { t->state = ST_STARTED; });
    return 1;
}

// Slot 15.
int mm_rdnxt(arb* a, strm* s) { return do_rdnxt(mpb_of(s), a); }

int mm_start(arb* a, strm* s);

// Slot 16.
int mm_read(arb* a, strm* s) {
    mm_mpb* p = mpb_of(s);
    mm_mfb* m = p->mfb;
    if ((a->flags & AF_BY_RECID) != 0) {
        // The identity may be a copy the caller kept: the slot is used only
        // when it is one of this file's and still holds that record.
        uint32_t id = 0;
        mm_slot* slot = nullptr;
        if (a->rec_id_area != nullptr && a->rec_id_len == MM_RID_LEN) {
            std::memcpy(&id, a->rec_id_area, 4);
            std::memcpy(&slot, a->rec_id_area + 4, sizeof slot);
        }
        if (id == 0 || slot == nullptr || !slot_of_file(m, slot) || slot->rec_id != id) {
            release_hold(p);
            a->status = FM_ST_NO_KEY;
            return 0;
        }
        if (!get_rec(m, a, slot))
            return 0;
        if ((a->flags & AF_HOLD) != 0 && !take_hold(p, slot, a->flags)) {
            a->status = FM_ST_HELD;
            return 0;
        }
        return 1;
    }
    if ((a->flags & AF_EXACT) == 0)
        return mm_start(a, s) ? do_rdnxt(p, a) : 0;
    if (!bind(p, a->key_no)) {
        a->status = FM_ST_KEY_UNKNOWN;
        return 0;
    }
    if (p->kb == nullptr) {
        mm_slot* fix = nullptr;
        uint32_t ndx = 0;
        if (!find_slot(m, a->rec_no, &fix, &ndx))
            return fail_end(p, a, FM_ST_NO_RECORD, true);
        p->fix = fix;
        p->ndx = ndx;
        return read_slot(p, a, &fix[ndx]);
    }
    uint32_t ord = 0, st = 0;
    if (find_key(m, p->kb, request_search(p->kb, a), a->flags & (AF_EXACT | AF_AFTER), &ord, &st) !=
        pos_result::found)
        return fail_end(p, a, st, true);
    p->ord = ord;
    return read_slot(p, a, entry_at(p->kb, ord));
}

// Slot 17.
int mm_release(arb* a, strm* s) {
    mm_mpb* p = mpb_of(s);
    if (p->hold == HOLD_NONE) {
        a->status = FM_ST_NOT_HELD;
        return 0;
    }
    release_hold(p);
    return 1;
}

// Slots 18 and 19: a memory file has no place to move to.
int mm_relocate(lfb*, uint8_t*) { return 1; }
int mm_rename(lfb*, lfb*, int) { return 1; }

// Slot 20: rewrites the held record.
int mm_rewrite(arb* a, strm* s) {
    mm_mpb* p = mpb_of(s);
    mm_mfb* m = p->mfb;
    if (p->hold == HOLD_NONE || p->held == nullptr) {
        a->status = FM_ST_NOT_HELD;
        return 0;
    }
    mm_slot* slot = p->held;
    if (slot->rec_id == 0) {
        os_report(MODULE, __LINE__, "mm_rewrite() - index is messed up");
        return 0;
    }
    if (hold_outdated(p)) {
        release_hold(p);
        a->status = FM_ST_NOT_HELD;
        return 0;
    }
    release_hold(p);
    const uint16_t old_len = stored_len(m, slot);
    uint16_t new_len = m->fixed ? m->rec_len : var_len_of(m, a);
    if ((a->flags & AF_FAST) != 0 && !m->fixed)
        new_len = a->data_len != 0 ? a->data_len : m->rec_len;
    if (new_len == old_len && new_len <= a->rec_len && std::memcmp(a->rec, slot->rec, new_len) == 0)
        return 1;
    // Streams whose hold on the record was broken keep the record as they
    // read it, so that their own update can tell it was changed.
    for_each_holder(m, [&](mm_mpb* h) {
        if (h != p && h->held == slot && h->hold == HOLD_BROKEN && h->snap == nullptr) {
            h->snap = static_cast<uint8_t*>(mm_alloc(mm_mm_pool, old_len != 0 ? old_len : 1));
            std::memcpy(h->snap, slot->rec, old_len);
            h->snap_len = old_len;
        }
    });
    uint32_t place[256];
    bool changed[256] = {};
    for (uint8_t i = 0; i < m->key_count; ++i) {
        mm_key* k = &m->keys[i];
        if (!unique_key_current(m, k) || cmp_recs(k, a->rec, slot->rec) == 0)
            continue;
        changed[i] = true;
        mm_search q;
        q.key = a->rec;
        uint32_t st = 0;
        pos_result r = find_key(m, k, q, AF_EXACT, &place[i], &st);
        if (r == pos_result::found && (k->flags & MK_DUPS) == 0) {
            a->status = FM_ST_DUPLICATE;
            return 0;
        }
        if (r == pos_result::found && find_key(m, k, q, AF_AFTER, &place[i], &st) != pos_result::found)
            place[i] = k->count;
        if (r == pos_result::miss_end)
            place[i] = k->count;
    }
    for (uint8_t i = 0; i < m->key_count; ++i) {
        if (!changed[i])
            continue;
        mm_key* k = &m->keys[i];
        uint32_t old_ord = 0;
        if (!locate_entry(m, k, slot, &old_ord, "mm_rewrite() - can't locate dup pos"))
            return 0;
        remove_entry(m, k, old_ord);
        insert_entry(m, k, place[i] > old_ord ? place[i] - 1 : place[i], slot, a->rec);
    }
    put_rec(m, a, slot);
    set_rid(a, slot);
    return 1;
}

// Empties a file: indexes, slots and the file pool.
void scratch_file(mm_mfb* m) {
    for (auto* p = static_cast<mm_mpb*>(m->mpbs.first); p != nullptr; p = static_cast<mm_mpb*>(p->in_mfb.next)) {
        release_hold(p);
        unbind(p);
        p->state = MS_BEFORE;
        p->key_area_len = 0;
    }
    for (uint8_t i = 0; i < m->key_count; ++i) {
        mm_key* k = &m->keys[i];
        k->count = 0;
        k->root = nullptr;  // its blocks go with the file pool
        k->hint = nullptr;
        k->strms = ut_lst{};
    }
    // Every slot becomes free, linked in block order.
    mm_slot* prev = nullptr;
    m->free_slots = nullptr;
    for_each_fix(m, [&](mm_slot* b) {
        for (uint32_t i = 0; i < m->n; ++i) {
            mm_slot* s = &b[i];
            s->rec_id = 0;
            s->rec = nullptr;
            s->owned = 0;
            s->len = s->alloc = 0;
            s->next = nullptr;
            if (prev != nullptr)
                prev->next = s;
            else
                m->free_slots = s;
            prev = s;
        }
    });
    m->handed = m->fix_blocks * m->n;
    m->count = 0;
    m->created = 0;
    char name[MM_NAME_LEN];
    std::memcpy(name, m->pool->name, MM_NAME_LEN);
    uint32_t scope = m->pool->scope;
    mm_del_pool(m->pool);
    m->pool = mm_create_pool(name, scope);
    m->pool->owner = m;
    m->pool->owner_is_id = 0;
}

// Slot 21.
int mm_scratch(arb*, strm* s) {
    scratch_file(mpb_of(s)->mfb);
    return 1;
}

// Slot 22: positions the stream.
int mm_start(arb* a, strm* s) {
    mm_mpb* p = mpb_of(s);
    mm_mfb* m = p->mfb;
    const uint32_t flags = a->flags;
    if ((flags & AF_FIRST) != 0) {
        p->state = MS_BEFORE;
        p->key_area_len = 0;
        return 1;
    }
    if (!bind(p, a->key_no)) {
        a->status = FM_ST_KEY_UNKNOWN;
        return 0;
    }
    if (p->kb == nullptr) {
        mm_slot* fix = nullptr;
        uint32_t ndx = 0;
        if (find_slot(m, a->rec_no, &fix, &ndx)) {
            p->fix = fix;
            p->ndx = ndx;
            p->state = MS_AT_SLOT;
            return 1;
        }
        p->state = MS_NONE;
        if ((flags & AF_FAIL_IF_NONE) != 0) {
            a->status = FM_ST_NO_RECORD;
            return 0;
        }
        return 1;
    }
    if ((flags & AF_BY_RECID) != 0) {
        os_report(MODULE, __LINE__, "get_pos() - attempt to position via arb_rec_id_area");
        return 0;
    }
    mm_search q = request_search(p->kb, a);
    uint32_t ord = 0, st = 0;
    if (find_key(m, p->kb, q, flags & (AF_EXACT | AF_AFTER), &ord, &st) == pos_result::found) {
        p->ord = ord;
        p->state = MS_AT;
        p->key_area_len = 0;
        return 1;
    }
    if ((flags & AF_FAIL_IF_NONE) != 0) {
        p->state = MS_NONE;
        a->status = st;
        return 0;
    }
    save_search(p, p->kb, q);
    p->state = (flags & AF_AFTER) != 0 ? MS_REFIND_AFTER : MS_REFIND_AT;
    return 1;
}

// Slot 23: writes a new record.
int mm_write(arb* a, strm* s) {
    mm_mpb* p = mpb_of(s);
    mm_mfb* m = p->mfb;
    release_hold(p);
    uint32_t place[256];
    bool skip[256] = {};
    for (uint8_t i = 0; i < m->key_count; ++i) {
        mm_key* k = &m->keys[i];
        if (!unique_key_current(m, k)) {
            skip[i] = true;
            continue;
        }
        if ((a->flags & AF_DEFER_INDEX) != 0 && (k->flags & MK_DUPS) != 0 && k->strms.first == nullptr &&
            (k->flags & MK_CURRENT) == 0) {
            k->flags |= MK_REBUILD;
            skip[i] = true;
            continue;
        }
        mm_search q;
        q.key = a->rec;
        uint32_t st = 0;
        pos_result r = find_key(m, k, q, AF_EXACT, &place[i], &st);
        if (r == pos_result::found) {
            if ((k->flags & MK_DUPS) == 0) {
                a->status = FM_ST_DUPLICATE;
                return 0;
            }
            if (find_key(m, k, q, AF_AFTER, &place[i], &st) != pos_result::found)
                place[i] = k->count;
        } else if (r == pos_result::miss_end) {
            place[i] = k->count;
        }
    }
    if ((a->flags & AF_FAST) != 0 && !m->fixed &&
        (a->data_len != 0 ? a->data_len : m->rec_len) < m->min_len) {
        os_report(MODULE, __LINE__, "mm_write() - record too short");
        return 0;
    }
    mm_slot* slot = take_slot(m);
    slot->rec_id = m->next_id++;
    put_rec(m, a, slot);
    set_rid(a, slot);
    for (uint8_t i = 0; i < m->key_count; ++i)
        if (!skip[i])
            insert_entry(m, &m->keys[i], place[i], slot, slot->rec);
    m->count++;
    return 1;
}

bool mfb_info(const void* mfb, uint32_t* count, uint32_t* rec_len) {
    const mm_mfb* m = live_mfb(mfb);
    if (m == nullptr)
        return false;
    *count = m->count;
    *rec_len = m->rec_len;
    return true;
}

}  // namespace

// The in-memory driver, slot by slot.
static const fms_vec mm_vec = {
    .type = FS_MEMORY,
    .ref_id = mm_ref_id,         // 1 fms_ref_id
    .get_id = mm_fs_attach,      // 2 fms_get_id
    .strm_init = mm_strm_init,   // 3 fms_strm
    .create = mm_create,         // 4 fms_create
    .close = mm_close,           // 5 fms_close
    .slot6 = nullptr,            // 6 (none)
    .del = mm_del,               // 7 fms_del
    .detach = mm_detach,         // 8 fms_detach
    .slot9 = nullptr,            // 9 (none)
    .unref_id = mm_unref_id,     // 10 fms_unref_id
    .free_id = mm_fs_free,       // 11 fms_free_id
    .locate = mm_locate,         // 12 fms_locate
    .nam = mm_nam,               // 13 fms_nam
    .open = mm_open,             // 14 fms_open
    .rdnxt = mm_rdnxt,           // 15 fms_rdnxt
    .read = mm_read,             // 16 fms_read
    .release = mm_release,       // 17 fms_release
    .relocate = mm_relocate,     // 18 fms_relocate
    .rename = mm_rename,         // 19 fms_rename
    .rewrite = mm_rewrite,       // 20 fms_rewrite
    .scratch = mm_scratch,       // 21 fms_scratch
    .start = mm_start,           // 22 fms_start
    .write = mm_write,           // 23 fms_write
    .restruct = nullptr,         // 24 fms_restruct (none)
    .transact = nullptr,         // 25 fms_transact (none)
    .get_cur = nullptr,          // 26 fms_get_cur (none)
};

int mm_fs_init(const fms_vec** vec) {
    *vec = &mm_vec;
    mm_mfb_info = mfb_info;
    return 1;
}

// Prints a memory file's indexes on standard output.
void mm_dump_mfb(const void* mfb) {
    mm_mfb* m = live_mfb(mfb);
    if (m == nullptr)
        return;
    std::printf("\nMemory File:  %.3s %.8s    Ptr's / MIB:  %d", m->pool->name, m->pool->name + 3,
                static_cast<int>(m->n));
    std::printf("     No. of Keys:  %d\n", static_cast<int>(m->key_count));
    for (uint8_t i = 0; i < m->key_count; ++i) {
        mm_key* k = &m->keys[i];
        std::printf("\n  Key No.: %d      No. of Recs: %d\n", static_cast<int>(k->key_no), static_cast<int>(k->count));
        // The index is shown in blocks of N entries, numbered from 1, each at
        // the address of the tree block that holds its first entry.
        for (uint32_t ord = 0; ord < k->count; ++ord) {
            const mm_slot* s = entry_at(k, ord);
            if (ord % m->n == 0) {
                std::printf("\n     MIB Block No.:  %d  (addr: 0x%08X)", static_cast<int>(ord / m->n + 1),
                            addr32(k->hint));
                std::printf("\n     -----------------------");
                std::printf("\n     Rec. No.   FIX Ptr    Rec. ID    Rec. Ptr");
                std::printf("\n     --------   -------    -------    --------\n");
            }
            std::printf("     %8d   %08X   %7d    %08X\n", static_cast<int>(ord + 1), addr32(s),
                        static_cast<int>(s->rec_id), addr32(s->rec));
        }
    }
    std::fflush(stdout);
}

// Saves a memory file to a disk request: a record holding the record count,
// then every record in the order of key 0.
int mm_save_fi(arb* disk, arb* mem) {
    mm_mpb* p = nullptr;
    if (mem != nullptr) {
        sarb* sb = fm_sarb(mem);
        p = sb != nullptr ? mpb_of(sb->cur) : nullptr;
        if (p == nullptr) {
            os_report(MODULE, __LINE__, "mm_save_fi() - missing strm");
            return 0;
        }
    }
    const uint32_t count = p != nullptr ? p->mfb->count : 0;
    const uint16_t room = std::max<uint16_t>(std::max<uint16_t>(disk->rec_len, 4),
                                             p != nullptr ? p->mfb->rec_len : 0);
    std::vector<uint8_t> buf(room, 0);
    uint8_t* const disk_rec = disk->rec;
    const uint16_t disk_data_len = disk->data_len;
    const uint32_t disk_flags = disk->flags;
    auto put = [&](uint16_t len) {
        disk->rec = buf.data();
        disk->data_len = len;
        disk->flags = 0;
        int ok = fm_write(disk);
        disk->rec = disk_rec;
        disk->data_len = disk_data_len;
        disk->flags = disk_flags;
        return ok;
    };
    std::memcpy(buf.data(), &count, 4);
    if (!put(4))
        return 0;
    if (mem == nullptr)
        return 1;
    uint8_t* const mem_rec = mem->rec;
    const uint16_t mem_rec_len = mem->rec_len;
    const uint16_t mem_data_len = mem->data_len;
    const uint32_t mem_flags = mem->flags;
    const uint8_t mem_key_no = mem->key_no;
    auto restore_mem = [&]() {
        mem->rec = mem_rec;
        mem->rec_len = mem_rec_len;
        mem->data_len = mem_data_len;
        mem->flags = mem_flags;
        mem->key_no = mem_key_no;
    };
    mem->key_no = 0;
    mem->flags = AF_FIRST;
    int ok = fm_start(mem);
    uint32_t written = 0;
    while (ok) {
        mem->flags = AF_FAST;
        if (!fm_rdnxt(mem))
            break;
        const bool var = !p->mfb->fixed;
        const uint16_t len = var ? mem->data_len : p->mfb->rec_len;
        std::memset(buf.data(), 0, buf.size());
        std::memcpy(buf.data(), mem->rec, std::min<uint16_t>(len, room));
        if (!put(var ? len : 0)) {
            restore_mem();
            return 0;
        }
        ++written;
    }
    restore_mem();
    if (written != count) {
        os_report(MODULE, __LINE__, "record count mismatch");
        return 0;
    }
    return 1;
}

// Loads a memory file saved by mm_save_fi: the count record, then the
// records, written into a new memory file created at the scope.
int mm_load_fi(fdb* f, arb* disk, uint32_t scope) {
    std::vector<uint8_t> buf(std::max<std::size_t>({disk->rec_len, f->rec_len, 4}), 0);
    uint8_t* const disk_rec = disk->rec;
    const uint32_t disk_flags = disk->flags;
    auto get = [&](uint32_t flags) {
        disk->rec = buf.data();
        disk->flags = flags;
        int ok = flags != 0 ? fm_read(disk) : fm_rdnxt(disk);
        disk->rec = disk_rec;
        disk->flags = disk_flags;
        return ok;
    };
    if (!get(AF_FIRST)) {
        f->status = disk->status;
        return 0;
    }
    uint32_t count = 0;
    std::memcpy(&count, buf.data(), 4);
    if (count == 0)
        return 1;
    f->hint = count;
    f->open_flags = (f->open_flags | OF_KEEP_OPEN) & ~OF_DEFERRED;
    if (!fm__create(f, scope))
        return 0;
    arb* mem = f->req;
    auto give_up = [&](uint32_t status) {
        FM_CLOSE(mem, 0);
        f->req = nullptr;
        f->status = status;
        return 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        std::memset(buf.data(), 0, buf.size());
        if (!get(0))
            return give_up(FM_ST_NO_RECORD);
        mem->rec = buf.data();
        mem->data_len = f->var_len ? disk->data_len : 0;
        mem->flags = 0;
        if (!fm_write(mem))
            return give_up(mem->status);
    }
    mem->rec = nullptr;
    mem->data_len = 0;
    mem->flags = AF_FIRST;
    fm_start(mem);
    mem->flags = 0;
    return 1;
}

void mm_label_fi(void* p, const fdb* f, const char* text) {
    if (!mm_sw.label_memory || p == nullptr || f == nullptr || text == nullptr)
        return;
    char id[40];
    if (std::memcmp(f->ap, "0AD", 3) == 0)
        std::snprintf(id, sizeof id, "%3.3s-%2.2s:%8.8s", f->src_ap, f->src_ver, f->name);
    else
        std::snprintf(id, sizeof id, "%3.3s-%3.3s:%8.8s", f->db, f->ap, f->name);
    mm_label(p, "%s %s", id, text);
}
