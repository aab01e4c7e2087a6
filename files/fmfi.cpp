// The file manager: its blocks and scopes, open, create, attach, close,
// detach and scratch, its start-up, and its listings.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "files/fm.h"
#include "files/fmevt.h"
#include "files/fmproc.h"
#include "files/fmxlate.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"

// Turns file descriptors into a net of linked blocks and drives the file-system driver's calls
// through it. alloc_lfb finds or builds the physical file, hangs a logical file on it and gives
// that a stream in a request; open, create and scratch start there, and free_lfb takes the pieces
// apart again. The blocks come from one pool and are reached through scope, master and file lists
// and through three maps, so a block has to leave these before it is freed. fm_init must run
// first, because it makes the maps, and fm_clr_scope closes what a finished level left behind.
const fm_attach_desc fm_fad{};
// Both requests are set by fm_init and go back to null in check_epoch, since their blocks vanish
// with the pool.
arb* fm_proto_req = nullptr;
arb* fm_stamp_req = nullptr;
uint32_t fm_evt_counter = 0;

namespace {
const char* const MODULE = "FMFI";
constexpr char FM_POOL_NAME[] = " FM        ";

// Null until fm_init or check_epoch(true) makes it. The pointer is good only while fm_epoch equals
// mm_epoch(); after a restart of the memory layer it is stale although it is not null.
mm_pool* fm_pool = nullptr;
uint32_t fm_epoch = 0;  // memory epoch of the file manager's blocks
ut_lst g_marbs;   // master blocks
ut_lst g_pfbs;    // physical files
ut_lst g_scopes;  // scope registries
// The number behind the next generated name. alloc_lfb writes it as eight hex digits, so 0 gives
// "00000000" and 26 gives "0000001A"; fm_init starts it at zero again.
uint32_t unique_counter = 0;

// The registries of physical files and logical names.  They are ordered
// like the keys of the historic registry files: physical files by their two
// identification words, logical names by their 28 identity bytes (the
// scope word as a number) and kind, and, for each physical file, its
// logical names in the order they were registered.
struct lfn_key {
    // Kept as a number so that scopes sort by value. Compared as bytes on a little-endian machine,
    // scope 256 would come before scope 1.
    uint32_t scope;
    std::array<uint8_t, FDB_IDENT_LEN - 4> rest;
    uint8_t kind;
    // Two keys count as the same entry when scope, remaining identity bytes and kind all agree, so
    // one identity with two kinds makes two separate entries.
    bool operator<(const lfn_key& o) const {
        if (scope != o.scope)
            return scope < o.scope;
        if (rest != o.rest)
            return rest < o.rest;
        return kind < o.kind;
    }
};
// The key is the pair ident_size and ident_addr as it stands after the driver's get_id. Both must
// stay unchanged while the block is registered, because release_pfb erases the entry by the same
// pair.
std::map<std::pair<uint16_t, uintptr_t>, pfb*>* pfb_registry = nullptr;
std::map<lfn_key, lfn*>* lfn_registry = nullptr;
// One physical file can have several logical names, hence the multimap. An equal_range on the
// block gives the names that release_pfb has to free.
std::multimap<pfb*, lfn*>* lfn_by_pfb = nullptr;

// Requests the file manager keeps for the file-system selection.
arb* sysdir_req = nullptr;
arb* sysdflt_req = nullptr;
arb* appl_req = nullptr;
arb* database_req = nullptr;

// Break-hook switches, read at start-up.
std::string break_file, break_fi_ap, break_src_ap;
// True when VORN_BREAK_FILE is set. The two application filters have no effect without it, because
// fm_break_match tests this switch first.
bool break_on = false;

// Records made from the environment at start-up.
uint8_t data_server_rec[sysdir_rec::size];
// Guards data_server_rec: fm_sel_state hands out null instead of the buffer while this is false.
bool have_data_server = false;
uint8_t db_group_rec[sysdflt_rec::size];
bool have_db_group = false;

// The identity must have FDB_IDENT_LEN bytes. The scope is copied with memcpy, as a byte buffer
// need not be aligned for a 32-bit read.
lfn_key key_of(const uint8_t* ident, uint8_t kind) {
    lfn_key k;
    std::memcpy(&k.scope, ident, 4);
    std::memcpy(k.rest.data(), ident + 4, k.rest.size());
    k.kind = kind;
    return k;
}

// ---------------------------------------------------------------------------
// Blocks.
// ---------------------------------------------------------------------------

template <typename T>
T* new_block(const char* label) {
    // The pool gives raw memory; the placement new with T{} then sets links, pointers and counters
    // to null or zero unless the type names another default. The clean-up code relies on that when
    // it tests pointers for null.
    void* p = mm_alloc(fm_pool, sizeof(T));
    mm_label(p, "%s", label);
    return new (p) T{};
}

// Counterpart of new_block: runs the destructor by hand and gives the memory back. It releases
// just the block itself, so the caller first unlinks it and frees what it owns.
template <typename T>
void free_block(T* b) {
    if (b == nullptr)
        return;
    b->~T();
    mm_free(b);
}

// Allocates at least one byte, so empty input still yields a pointer that can be passed to
// mm_free. The caller owns the copy.
uint8_t* copy_bytes(const void* src, std::size_t n) {
    auto* d = static_cast<uint8_t*>(mm_alloc(fm_pool, n == 0 ? 1 : n));
    if (n != 0)
        std::memcpy(d, src, n);
    return d;
}

// A linear walk over the scope registries. Removal code passes create as false and must cope with
// null, so that taking a block off a list does not bring a finished scope back to life.
fm_scope* find_scope(uint32_t scope, bool create) {
    for (auto* r = static_cast<fm_scope*>(g_scopes.first); r != nullptr; r = static_cast<fm_scope*>(r->link.next))
        if (r->scope == scope)
            return r;
    if (!create)
        return nullptr;
    auto* r = new_block<fm_scope>("fm_scope");
    r->scope = scope;
    ut_add_to_lst(r, &r->link, &g_scopes);
    return r;
}


// The comparison type of a key segment.
uint8_t cmp_type(const sdb& s, uint8_t key_order) {
    // A blank segment order falls back to the key's order. When both are blank the segment counts
    // as type 8, the one type make_pfb merges into longer runs.
    uint8_t order = s.order == ' ' ? key_order : s.order;
    if ((s.type & 0x3) != 0 || order == ' ')
        return 8;
    if ((s.type & 0x4) != 0)
        return 4;
    // The type bits are tested in a fixed order: the low two win over 0x4, and 0x4 wins over 0x80.
    // An ordered two-byte segment with just 0x80 gives 6, and with none of these bits it gives 2.
    if ((s.type & 0x80) != 0)
        return s.length == 1 ? 5 : s.length == 2 ? 6 : 7;
    return s.length == 1 ? 8 : s.length == 2 ? 2 : 3;
}

// Frees what the block owns but not the block. key_count bounds the loops over both key arrays, so
// a half-built block must have its count lowered to the finished keys before it comes here.
void free_pfb_parts(pfb* p) {
    fm_xlate_free(p);
    if (p->pkb != nullptr) {
        for (uint16_t i = 0; i < p->key_count; ++i)
            mm_free(p->pkb[i].runs);
        mm_free(p->pkb);
    }
    if (p->keys != nullptr) {
        for (uint16_t i = 0; i < p->key_count; ++i)
            if (p->keys[i].segs != nullptr)
                mm_free(p->keys[i].segs);
        mm_free(p->keys);
    }
    if (p->key_map != nullptr)
        mm_free(p->key_map);
}

// A new physical file block from a descriptor: copies of the keys (a blank
// segment order takes its key's order, each key's length becomes the sum
// of its segments), the key runs and the key map.  0 with the status when a
// declared key length differs from its segments.
pfb* make_pfb(const fdb* f, uint32_t* status) {
    auto* p = new_block<pfb>("pfb");
    // A key count on a file that is not keyed is ignored. compare_fdb applies the same rule to the
    // descriptor, so the two sides stay comparable.
    p->key_count = f->org == FDB_ORG_KEYED ? f->key_count : 0;
    p->rec_len = f->rec_len;
    p->var_len = f->var_len;
    p->format = f->format;
    p->kind = f->kind;
    p->org = f->org;
    p->stamp[0] = f->stamp[0];
    p->stamp[1] = f->stamp[1];
    // Only a temporary file belongs to a scope. Zero for the others is what lets free_lfb release
    // them together with their last logical file.
    p->owner_scope = (f->open_flags & OF_TEMP) != 0 ? f->scope : 0;
    // Grows to the shortest record that still holds every key segment: segments at offset 0 length
    // 3 and offset 10 length 4 give 14. A file without keys keeps 1.
    uint32_t min_len = 1;
    if (p->key_count != 0) {
        p->keys = static_cast<kdb*>(mm_alloc(fm_pool, sizeof(kdb) * p->key_count));
        p->pkb = static_cast<fm_pkb*>(mm_alloc(fm_pool, sizeof(fm_pkb) * p->key_count));
        uint16_t map_size = 0;
        // The map is indexed by key number, and the numbers may have gaps. Keys 0 and 5 give a
        // size of 6, with entries 1 to 4 left at 0xFF, the mark for a number that is not in use.
        for (uint16_t i = 0; i < p->key_count; ++i)
            map_size = std::max<uint16_t>(map_size, static_cast<uint16_t>(f->keys[i].key_no + 1));
        p->key_map_size = map_size;
        p->key_map = static_cast<uint8_t*>(mm_alloc(fm_pool, map_size));
        std::memset(p->key_map, 0xFF, map_size);
        for (uint16_t i = 0; i < p->key_count; ++i) {
            const kdb& src = f->keys[i];
            // The copy still points at the caller's segments, so the next statement replaces that
            // pointer with the block's own array. The descriptor can then go away without harm to
            // the physical file.
            kdb& k = *new (&p->keys[i]) kdb(src);
            k.segs = static_cast<sdb*>(mm_alloc(fm_pool, sizeof(sdb) * std::max<uint8_t>(1, src.seg_count)));
            uint32_t sum = 0;
            for (uint8_t j = 0; j < src.seg_count; ++j) {
                k.segs[j] = src.segs[j];
                // The stored order is made explicit here. compare_fdb fills in a descriptor's
                // blank order in the same way before it compares, so blank and spelled-out orders
                // match.
                if (k.segs[j].order == ' ')
                    k.segs[j].order = src.order;
                sum += k.segs[j].length;
                min_len = std::max<uint32_t>(min_len, static_cast<uint32_t>(k.segs[j].offset) + k.segs[j].length);
            }
            // A declared length of zero means none was given. Segments of 3, 2 and 8 bytes pass
            // with a declared 0 or 13 and fail with 12.
            if (src.length != 0 && src.length != sum) {
                *status = FM_ST_KEY_LEN;
                p->key_count = i;  // only the keys made so far are freed
                // The lowered count leaves key i out of free_pfb_parts, so its segment array has
                // to be freed by hand.
                mm_free(k.segs);
                free_pfb_parts(p);
                free_block(p);
                return nullptr;
            }
            k.length = static_cast<uint8_t>(sum);
            p->key_map[k.key_no] = static_cast<uint8_t>(i);
            // The runs: one per segment, neighbouring byte runs merged.
            fm_pkb& pk = *new (&p->pkb[i]) fm_pkb{};
            pk.runs = static_cast<fm_run*>(mm_alloc(fm_pool, sizeof(fm_run) * std::max<uint8_t>(1, k.seg_count)));
            for (uint8_t j = 0; j < k.seg_count; ++j) {
                const sdb& s = k.segs[j];
                fm_run r;
                r.off = s.offset;
                r.len = s.length;
                r.cmp = cmp_type(s, k.order);
                // In a key ordered '+' or blank, a run keeps its segment's order; in another key
                // the order is turned round. A blank segment in a '-' key took '-' above and so
                // ends as a '+' run.
                if (k.order == '+' || k.order == ' ')
                    r.order = s.order;
                else
                    r.order = s.order == '-' ? '+' : '-';
                if (pk.count > 0) {
                    fm_run& prev = pk.runs[pk.count - 1];
                    // A blank order on one side takes the neighbour's, so it does not stand in the
                    // way of a merge.
                    uint8_t po = prev.order == ' ' ? r.order : prev.order;
                    uint8_t ro = r.order == ' ' ? prev.order : r.order;
                    // Merging needs type 8 on both sides, no gap and the same direction. Runs at 0
                    // length 3 and at 3 length 2 become one at 0 length 5, and a further one at 5
                    // length 8 extends it to length 13. Other types must stay apart, since their
                    // type depends on their own length.
                    if (r.cmp == 8 && prev.cmp == 8 && prev.off + prev.len == r.off && po == ro) {
                        prev.len = static_cast<uint16_t>(prev.len + r.len);
                        continue;
                    }
                }
                pk.runs[pk.count++] = r;
            }
        }
    }
    p->min_len = static_cast<uint16_t>(min_len);
    return p;
}

// Compares a descriptor with a physical file; 0 when they agree, else the
// status of the first difference.
uint32_t compare_fdb(const fdb* f, const pfb* p) {
    const uint16_t fkeys = f->org == FDB_ORG_KEYED ? f->key_count : 0;
    if (f->rec_len != p->rec_len)
        return FM_ST_REC_LEN;
    if (f->var_len != p->var_len)
        return FM_ST_VAR_LEN;
    if (f->format != p->format)
        return FM_ST_FORMAT;
    if (f->org != p->org)
        return FM_ST_ORG;
    // More keys than the file has fail at once. Fewer get through here but are caught by the key
    // map comparison at the end.
    if (fkeys > p->key_count)
        return FM_ST_KEY_COUNT;
    // Rebuilds the key map as the descriptor would have made it. For a file with keys 0 and 1, a
    // descriptor that lists just key 0 gives 00 FF against 00 01 and fails with FM_ST_KEY_MAP; the
    // same keys listed in another sequence fail there too.
    std::string map(p->key_map_size, static_cast<char>(0xFF));
    for (uint16_t i = 0; i < fkeys; ++i) {
        const kdb& k = f->keys[i];
        // The size test comes first because the key number indexes both the file's map and the
        // local one.
        if (k.key_no >= p->key_map_size || p->key_map[k.key_no] == 0xFF)
            return FM_ST_KEY_UNKNOWN;
        const kdb& pk = p->keys[p->key_map[k.key_no]];
        if (k.order != pk.order)
            return FM_ST_KEY_ORDER;
        if (k.seg_count != pk.seg_count)
            return FM_ST_SEG_COUNT;
        for (uint8_t j = 0; j < k.seg_count; ++j) {
            const sdb& a = k.segs[j];
            const sdb& b = pk.segs[j];
            uint8_t ao = a.order == ' ' ? k.order : a.order;
            if (a.offset != b.offset || a.length != b.length || a.type != b.type || ao != b.order)
                return FM_ST_SEGMENT;
        }
        map[k.key_no] = static_cast<char>(i);
    }
    // A file without keys has no key map at all.
    if (p->key_map_size != 0 && std::memcmp(map.data(), p->key_map, p->key_map_size) != 0)
        return FM_ST_KEY_MAP;
    return 0;
}

// Asks for a structure check when the descriptor carries a stamp that differs from the physical
// file's. A first stamp word of zero counts as no stamp. fm_needs_verify reads the bit when the
// file is opened.
void set_stamp_bit(lfb* l, const fdb* f, const pfb* p) {
    if (!IS_BOB_AP(f->ap) && f->stamp[0] != 0 && (f->stamp[0] != p->stamp[0] || f->stamp[1] != p->stamp[1]))
        l->opt |= OF_VERIFY;
}

// ---------------------------------------------------------------------------
// Streams, requests and master blocks.
// ---------------------------------------------------------------------------

strm* new_strm(sarb* s, lfb* l) {
    // A stream is the crossing of one request and one logical file, so it is linked into the lists
    // of both. The driver vector comes from the physical file, which means the file system must
    // have been selected before.
    auto* st = new_block<strm>("strm");
    st->owner = s;
    st->file = l;
    st->vec = l->phys->vec;
    // Copied once, at creation. fm__attach therefore sets the request's key number before it makes
    // streams, and fm_set_scb has to update an existing stream itself.
    st->key_no = s->a.key_no;
    ut_add_to_lst(st, &st->in_lfb, &l->strms);
    ut_add_to_lst(st, &st->in_sarb, &s->strms);
    return st;
}

// Only unlinks and frees; the driver is not told. free_lfb and fm_detach call the driver's detach
// first for that reason.
void unmake_strm(strm* st) {
    ut_remove_from_lst(st, &st->in_lfb, &st->file->strms);
    ut_remove_from_lst(st, &st->in_sarb, &st->owner->strms);
    // Without this the request would keep a current stream that points into freed memory.
    if (st->owner->cur == st)
        st->owner->cur = nullptr;
    if (st->save_area != nullptr)
        mm_free(st->save_area);
    free_block(st);
}

sarb* new_sarb(marb* m, uint32_t scope) {
    auto* s = new_block<sarb>("sarb");
    s->req = &s->a;
    // The way back from the request handed to callers to the block around it.
    s->a.owner = s;
    s->master = m;
    s->scope = scope;
    ut_add_to_lst(s, &s->in_master, &m->sarbs);
    ut_add_to_lst(s, &s->in_scope, &find_scope(scope, true)->sarbs);
    return s;
}

// Streams go first, because unmake_strm still writes to their owner. The scan blocks belong to the
// request and go with it.
void free_sarb(sarb* s) {
    while (s->strms.first != nullptr)
        unmake_strm(static_cast<strm*>(s->strms.first));
    free_fscb_chain(s->scans);
    ut_remove_from_lst(s, &s->in_master, &s->master->sarbs);
    // The registry may be missing: fm_clr_scope takes a primary request off its scope's list and
    // leaves it with a scope number that no longer finds one.
    if (fm_scope* r = find_scope(s->scope, false); r != nullptr)
        ut_remove_from_lst(s, &s->in_scope, &r->sarbs);
    free_block(s);
}

marb* new_marb(uint32_t scope) {
    auto* m = new_block<marb>("marb");
    m->scope = scope;
    ut_add_to_lst(m, &m->link, &g_marbs);
    return m;
}

// Takes the requests and their streams along but not the logical files. Those must have left the
// master's list before, as both callers see to.
void free_marb(marb* m) {
    while (m->sarbs.first != nullptr)
        free_sarb(static_cast<sarb*>(m->sarbs.first));
    ut_remove_from_lst(m, &m->link, &g_marbs);
    free_block(m);
}

// A new request on a logical file: stream, master block and request block.
int setup_new_request(lfb* l, uint32_t scope) {
    marb* m = new_marb(scope);
    sarb* s = new_sarb(m, scope);
    s->a.rec_len = l->phys->rec_len;
    s->a.data_len = l->phys->rec_len;
    ut_add_to_lst(l, &l->in_master, &m->lfbs);
    l->master = m;
    strm* st = new_strm(s, l);
    s->cur = st;
    // On failure the error is copied out of the request first, since free_marb destroys the
    // request a few lines further down.
    if (!st->vec->strm_init(&s->a, st)) {
        l->status = s->a.status;
        l->detail = s->a.detail;
        // The logical file has to leave before the master block is freed. Its link and master
        // pointer are then cleared so that nothing refers to the freed list.
        ut_remove_from_lst(l, &l->in_master, &m->lfbs);
        l->in_master = ut_link{};
        l->master = nullptr;
        free_marb(m);
        return 0;
    }
    l->primary = &s->a;
    return 1;
}

// A join: the new logical file gets a stream in every request of the named
// request's master block.
int setup_join(lfb* l, arb* named) {
    sarb* ns = fm_sarb(named);
    marb* m = ns->master;
    // The first logical file stands for the whole group: through its streams the loop below
    // reaches the requests of the master block.
    auto* first = static_cast<lfb*>(m->lfbs.first);
    // Files joined into one request must carry the same two stamp words; the first one's stamp
    // decides.
    if (first != nullptr &&
        (first->phys->stamp[0] != l->phys->stamp[0] || first->phys->stamp[1] != l->phys->stamp[1])) {
        l->status = FM_ST_STAMP;
        return 0;
    }
    strm* saved_cur = ns->cur;
    if (first != nullptr) {
        for (auto* fs = static_cast<strm*>(first->strms.first); fs != nullptr;
             fs = static_cast<strm*>(fs->in_lfb.next)) {
            strm* st = new_strm(fs->owner, l);
            st->state = ST_STARTED;
            // The new stream is made current before the driver sets it up, so a successful join
            // leaves the requests pointing at the joined file.
            fs->owner->cur = st;
            if (!st->vec->strm_init(&fs->owner->a, st)) {
                l->status = fs->owner->a.status;
                l->detail = fs->owner->a.detail;
                while (l->strms.first != nullptr)
                    unmake_strm(static_cast<strm*>(l->strms.first));
                // unmake_strm has cleared the current stream of the requests it touched, so the
                // named request gets back the one it had before the join.
                ns->cur = saved_cur;
                return 0;
            }
        }
    }
    // Entered into the master's list only after the streams are set up, so the failure path above
    // has no link to undo.
    ut_add_to_lst(l, &l->in_master, &m->lfbs);
    l->master = m;
    return 1;
}

int setup_request(lfb* l, const fdb* f, uint32_t scope) {
    // The join flag without a request to join falls through to a request of its own.
    if ((f->open_flags & OF_JOIN) != 0 && f->req != nullptr)
        return setup_join(l, f->req);
    return setup_new_request(l, scope);
}

void register_lfb(lfb* l) { ut_add_to_lst(l, &l->in_scope, &find_scope(l->scope, true)->lfbs); }

// Releases a physical file (its last logical file has gone).
void release_pfb(pfb* p) {
    ut_remove_from_lst(p, &p->link, &g_pfbs);
    if (fm_scope* r = find_scope(p->owner_scope, false); r != nullptr)
        ut_remove_from_lst(p, &p->in_scope, &r->pfbs);
    // The two registry maps are erased by values read from the blocks, so this has to happen while
    // the block and its names still exist.
    pfb_registry->erase({p->ident_size, p->ident_addr});
    if (p->vec != nullptr && !p->vec->free_id(p))
        os_report(MODULE, __LINE__, "free_lfb() - fms_free_id failed");
    if (p->proto != nullptr)
        fm_uncache(p->proto);
    auto range = lfn_by_pfb->equal_range(p);
    // The names are freed inside the loop, but the multimap entries are erased afterwards in one
    // go; erasing them here would invalidate the iterator. key_of reads the name, so the registry
    // entry goes before the block does.
    for (auto it = range.first; it != range.second; ++it) {
        lfn* n = it->second;
        lfn_registry->erase(key_of(n->ident, n->kind));
        free_block(n);
    }
    lfn_by_pfb->erase(p);
    free_pfb_parts(p);
    free_block(p);
}

// Makes the name without registering it, so a failed open can simply free it. register_lfn
// publishes it once the set-up can no longer fail, or just before a path that ends in release_pfb.
lfn* new_lfn(pfb* p, const fdb* f) {
    auto* n = new_block<lfn>("lfn");
    n->phys = p;
    fdb_ident(f, n->ident);
    n->kind = f->kind;
    return n;
}

void register_lfn(lfn* n) {
    (*lfn_registry)[key_of(n->ident, n->kind)] = n;
    lfn_by_pfb->emplace(n->phys, n);
}

void count_open(lfb* l, uint32_t scope) {
    pfb* p = l->phys;
    // An open made while an event of the same file runs is not counted, and a logical file is
    // counted once however often it is opened. fm__close looks at the same mark, so it takes off
    // exactly what was added here.
    if (p->event_nesting == 0 && !l->counted) {
        p->lowest_scope = static_cast<uint16_t>(std::min<uint32_t>(p->lowest_scope, scope));
        ++p->open_count;
        l->counted = 1;
    }
}

// ---------------------------------------------------------------------------
// File event code.
// ---------------------------------------------------------------------------

struct evt_call {
    // Bundles the request and the direction, because os_trap passes a single pointer to the
    // routine it runs.
    arb* a;
    bool open;
};

void fm_open_evt(arb* a);
void fm_close_evt(arb* a);

void run_evt(void* arg) {
    auto* c = static_cast<evt_call*>(arg);
    if (c->open)
        fm_open_evt(c->a);
    else
        fm_close_evt(c->a);
}

void no_cleanup(uint32_t) {}

// Runs an event point one level deeper. The request must have a current stream, as the physical
// file is used without a test.
void run_evt_level(arb* a, bool open) {
    pfb* p = fm_cur_pfb(a);
    evt_call c{a, open};
    // Raised around the call so that count_open ignores opens of this file made by its own event
    // code. Otherwise the count could not reach one at the last outside close, and the close event
    // point would not run.
    ++p->event_nesting;
    com->evt_scope = p->owner_scope;
    os_trap(TRAP_KIND_EVENT, run_evt, &c, no_cleanup);
    --p->event_nesting;
}

// The open and close event points of the file's event process.
void fm_open_evt(arb* a) { fm_evt_open(a); }

void fm_close_evt(arb* a) { fm_evt_close(a); }

// ---------------------------------------------------------------------------
// Structure stamps and file-system selection.
// ---------------------------------------------------------------------------

bool is_blank(const char* p, std::size_t n) { return std::memcmp(p, com->blanks, n) == 0; }

// A new start of the memory layer releases every pool, the file manager's
// blocks with them: its lists and registries then start empty again.
// The pool is made again only when a block is needed.
void check_epoch(bool need_pool) {
    // The usual case: the pool exists and the memory layer has not been restarted since.
    if (fm_pool != nullptr && fm_epoch == mm_epoch())
        return;
    if (fm_pool == nullptr && !need_pool)
        return;
    // Only the list heads are reset and the maps cleared. Walking the lists to free their blocks
    // would touch memory that has already been released.
    g_marbs = g_pfbs = g_scopes = ut_lst{};
    if (pfb_registry != nullptr) {
        pfb_registry->clear();
        lfn_registry->clear();
        lfn_by_pfb->clear();
    }
    // These requests lived in the lost pool, and com holds a second pointer to one of them, so
    // both places are cleared.
    fm_proto_req = fm_stamp_req = sysdir_req = sysdflt_req = appl_req = database_req = nullptr;
    com->appl_req = nullptr;
    // With no need for a pool the pointer becomes null, which tells fm_clr_scope that there is
    // nothing to close. The next alloc_lfb makes the pool again.
    fm_pool = need_pool ? mm_create_pool(FM_POOL_NAME, com->sess_scope) : nullptr;
    fm_epoch = mm_epoch();
}
}  // namespace

// fm_init fills the requests one after another, so during start-up some of these can still be
// null. The two record pointers are null unless their environment variables were set.
fm_sel_files fm_sel_state() {
    return {sysdir_req, sysdflt_req, appl_req, database_req, have_data_server ? data_server_rec : nullptr,
            have_db_group ? db_group_rec : nullptr};
}

// Null both for a request without a block behind it and for one without a current stream, so
// callers need just one test.
strm* fm_cur_strm(const arb* a) {
    sarb* s = fm_sarb(a);
    return s != nullptr ? s->cur : nullptr;
}

pfb* fm_cur_pfb(const arb* a) {
    strm* s = fm_cur_strm(a);
    return s != nullptr && s->file != nullptr ? s->file->phys : nullptr;
}

// ---------------------------------------------------------------------------
// alloc_lfb and free_lfb.
// ---------------------------------------------------------------------------

lfb* alloc_lfb(fdb* f, uint32_t scope) {
    check_epoch(true);
    // A temporary file ends with the scope that owns it, so a logical file of a lower scope would
    // outlive it. With an owner scope of 3, an open at 3 or 5 passes and one at 2 is refused.
    if ((f->open_flags & OF_TEMP) != 0 && scope < f->scope) {
        os_report(MODULE, __LINE__, "alloc_lfb() - bad open scope");
        f->status = FM_ST_SYSTEM;
        return nullptr;
    }
    // The generated name is written into the caller's descriptor, so the caller can use it to
    // reach the file again.
    if (is_blank(f->name, 8)) {
        char name[16];
        std::snprintf(name, sizeof name, "%08lX", static_cast<unsigned long>(unique_counter++));
        std::memcpy(f->name, name, 8);
        f->open_flags |= OF_UNIQUE;
    }
    // The name, kind and flag changes have to come before fdb_ident and the registry lookups,
    // because identity and kind form the key a file is found by.
    if (std::memcmp(f->src_ap, "0DO", 3) == 0 || std::memcmp(f->src_ap, "0DN", 3) == 0) {
        f->open_flags |= OF_NO_SYSDIR;
        f->kind = FDB_KIND_MEMORY;
    }
    if (std::memcmp(f->ap, "0DN", 3) == 0 || std::memcmp(f->ap, "0DO", 3) == 0)
        f->open_flags |= OF_NO_SYSDIR;
    fm_break_fdb(f);

    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(f, ident);

    // Join an existing request.
    if ((f->open_flags & OF_JOIN) != 0 && f->req != nullptr && fm_sarb(f->req) != nullptr) {
        // If the master block already holds this logical file, it is used again: its stream
        // becomes the current one in the requests that have it. It is already in its scope's list,
        // so finish is not called.
        marb* m = fm_sarb(f->req)->master;
        for (auto* l = static_cast<lfb*>(m->lfbs.first); l != nullptr; l = static_cast<lfb*>(l->in_master.next)) {
            if (l->phys->kind == f->kind && std::memcmp(l->name->ident, ident, FDB_IDENT_LEN) == 0) {
                for (auto* s = static_cast<strm*>(l->strms.first); s != nullptr;
                     s = static_cast<strm*>(s->in_lfb.next))
                    s->owner->cur = s;
                l->primary = f->req;
                // The old deferred flag is dropped and the one from this call taken, so a file
                // first joined as deferred can now really be opened.
                l->opt &= ~OF_DEFERRED;
                l->opt |= OF_JOIN | (f->open_flags & (OF_KEEP_OPEN | OF_DEFERRED));
                return l;
            }
        }
    }

    auto* l = new_block<lfb>("lfb");
    l->access = f->access;
    l->share = f->share;
    // The join flag is left out for now and set by finish, because free_lfb merely clears the
    // current streams of a file that carries it.
    l->opt = f->open_flags & ~OF_JOIN;
    l->hint = f->hint;
    l->primary = f->req;
    l->scope = scope;

    // Copies the detail before the logical file is freed. The caller must have taken it off the
    // physical file's list by then.
    auto undo_lfb = [&](uint32_t status) {
        f->status = status;
        f->detail = l->detail;
        free_block(l);
        return static_cast<lfb*>(nullptr);
    };
    // Last step of a successful set-up. Registration in the scope comes here, so the failure paths
    // before it need not unlink the file from a scope.
    auto finish = [&](lfb* done) {
        if ((f->open_flags & OF_JOIN) == 0)
            done->opt &= ~OF_JOIN;
        else
            done->opt |= OF_JOIN;
        register_lfb(done);
        return done;
    };

    // A logical name seen before: its physical file is known.
    if (auto it = lfn_registry->find(key_of(ident, f->kind)); it != lfn_registry->end()) {
        lfn* n = it->second;
        pfb* p = n->phys;
        // Files of built-in applications skip both the comparison and the stamp test: their
        // descriptor is accepted as it is for a known name.
        if (!IS_BOB_AP(f->ap)) {
            if (uint32_t st = compare_fdb(f, p); st != 0)
                return undo_lfb(st);
            set_stamp_bit(l, f, p);
        }
        l->phys = p;
        l->name = n;
        ut_add_to_lst(l, &l->in_pfb, &p->lfbs);
        // No entry or group record is passed, because the file system of a known name is already
        // chosen and fm_slct_fs is not run on this path.
        if (!p->vec->ref_id(l, nullptr, nullptr)) {
            ut_remove_from_lst(l, &l->in_pfb, &p->lfbs);
            return undo_lfb(l->status);
        }
        if (!setup_request(l, f, scope)) {
            // Undone in the reverse order of the set-up: the driver's reference first, then the
            // list link, then the block.
            p->vec->unref_id(l);
            ut_remove_from_lst(l, &l->in_pfb, &p->lfbs);
            return undo_lfb(l->status);
        }
        return finish(l);
    }

    // A new physical file block.
    uint32_t st = 0;
    pfb* p = make_pfb(f, &st);
    if (p == nullptr)
        return undo_lfb(st);
    lfn* n = new_lfn(p, f);
    l->phys = p;
    l->name = n;
    // The entry and group records the selection reads, for the set-up.
    uint8_t sysdir_buf[sysdir_rec::size];
    uint8_t group_buf[sysdflt_rec::size];
    const uint8_t* sysdir = sysdir_buf;
    const uint8_t* group = group_buf;
    // Good only while the new name and physical file are in no list or map; from the registration
    // further down, release_pfb has to do the work.
    auto undo_new = [&](uint32_t status) {
        free_block(n);
        free_pfb_parts(p);
        free_block(p);
        return undo_lfb(status);
    };
    // The two record pointers are passed by address, so the selection can point them at records
    // other than the local buffers. The driver calls below then use whatever they point at.
    if (!fm_slct_fs(l, f, &sysdir, &group))
        return undo_new(l->status);
    // The identification words needed for the next lookup come from this call. A failure without a
    // status becomes FM_ST_SYSTEM, so the caller does not see a failed open with status zero.
    if (!p->vec->get_id(l, &com->aux_path, &com->inst_path, sysdir, group))
        return undo_new(l->status != 0 ? l->status : FM_ST_SYSTEM);

    // The same physical file under another logical name?
    if (auto it = pfb_registry->find({p->ident_size, p->ident_addr}); it != pfb_registry->end()) {
        // Three outcomes: if the descriptor agrees, the old block is kept and gets another name;
        // if it differs while the old block is in use, the open fails; if it differs and the old
        // block is idle, that block is released and the new one takes its place.
        pfb* old = it->second;
        uint32_t diff = compare_fdb(f, old);
        if (diff == 0) {
            set_stamp_bit(l, f, old);
            // The new block goes; its driver forgets it first.
            p->vec->free_id(p);
            free_block(n);
            free_pfb_parts(p);
            free_block(p);
            p = old;
            n = new_lfn(p, f);
            l->phys = p;
            l->name = n;
            ut_add_to_lst(l, &l->in_pfb, &p->lfbs);
            if (!p->vec->ref_id(l, sysdir, group) || !setup_request(l, f, scope)) {
                ut_remove_from_lst(l, &l->in_pfb, &p->lfbs);
                free_block(n);
                return undo_lfb(l->status);
            }
            // Registered after the driver and the request accepted the file, which is why the
            // failure path above may free the name directly.
            register_lfn(n);
            return finish(l);
        }
        // In use means opened by the driver or still having a logical file. The new block's
        // identity is given back before the block itself is freed.
        if (old->open || old->lfbs.first != nullptr) {
            p->vec->free_id(p);
            return undo_new(diff);
        }
        release_pfb(old);
    }

    // A new physical file.
    ut_add_to_lst(p, &p->link, &g_pfbs);
    ut_add_to_lst(p, &p->in_scope, &find_scope(p->owner_scope, true)->pfbs);
    (*pfb_registry)[{p->ident_size, p->ident_addr}] = p;
    ut_add_to_lst(l, &l->in_pfb, &p->lfbs);
    register_lfn(n);
    if (f->path_type == 1 || f->path_type == 8) {
        bool dup2 = false;
        for (uint16_t i = 0; i < p->key_count; ++i)
            if ((p->keys[i].flags & 0x2) != 0)
                dup2 = true;
        // Applies to variable-length files and to keyed files with a key flagged 0x2. The cached
        // request stays with the physical file until release_pfb hands it to fm_uncache.
        if (f->var_len || (f->org == FDB_ORG_KEYED && dup2))
            p->proto = fm_cache(f, 2);
    }
    // The block, its name and its identity are registered by now, so release_pfb is used to undo
    // them together.
    if (!p->vec->ref_id(l, sysdir, group) || !setup_request(l, f, scope)) {
        uint32_t status = l->status;
        ut_remove_from_lst(l, &l->in_pfb, &p->lfbs);
        release_pfb(p);
        f->status = status;
        f->detail = l->detail;
        free_block(l);
        return nullptr;
    }
    return finish(l);
}

int free_lfb(lfb* l, uint8_t force) {
    marb* m = l->master;
    // A joined logical file stays: the requests just lose their current stream. Code that wants it
    // gone must clear OF_JOIN first, as fm_clr_scope does.
    if ((l->opt & OF_JOIN) != 0) {
        if (m != nullptr)
            for (auto* s = static_cast<sarb*>(m->sarbs.first); s != nullptr; s = static_cast<sarb*>(s->in_master.next))
                s->cur = nullptr;
        return 1;
    }
    if (m != nullptr)
        ut_remove_from_lst(l, &l->in_master, &m->lfbs);
    if (fm_scope* r = find_scope(l->scope, false); r != nullptr)
        ut_remove_from_lst(l, &l->in_scope, &r->lfbs);
    // Reads the list head again in each round, since unmake_strm takes the stream off. The
    // driver's detach comes first, while the stream is still linked to its request and file.
    while (l->strms.first != nullptr) {
        auto* st = static_cast<strm*>(l->strms.first);
        if (!st->vec->detach(&st->owner->a, st))
            return 0;
        unmake_strm(st);
    }
    // When the last logical file leaves, the master block goes with its requests. A caller must
    // therefore copy status and detail out of the request before it calls free_lfb.
    if (m != nullptr && m->lfbs.first == nullptr)
        free_marb(m);
    pfb* p = l->phys;
    if (!p->vec->unref_id(l))
        os_report(MODULE, __LINE__, "free_lfb() - fms_free_id failed");
    ut_remove_from_lst(l, &l->in_pfb, &p->lfbs);
    // A temporary file keeps its physical block after the last close, so that it can be opened
    // again until its scope ends. force overrides this and is used for a close that deletes the
    // file.
    if (p->lfbs.first == nullptr && (p->owner_scope == 0 || force))
        release_pfb(p);
    free_block(l);
    return 1;
}

// ---------------------------------------------------------------------------
// Stream opening.
// ---------------------------------------------------------------------------

int fm_open_strm(arb* a, strm* s) {
    if (!s->vec->open(a, s))
        return 0;
    // The open event point runs after the driver has opened the file, and its outcome does not
    // change the result returned here.
    if ((s->file->opt & OF_EVENTS) != 0)
        run_evt_level(a, true);
    return 1;
}

// ---------------------------------------------------------------------------
// Open, create, attach, close, detach, scratch.
// ---------------------------------------------------------------------------

// The structure file of a data file: the same identity, path type 2.
void fm_struct_fdb(const fdb* f, fdb* s) {
    INIT_FDB(s, FDB_KIND_DISK, FM_STRUCT_REC_LEN, 0, nullptr, 0);
    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(f, ident);
    fdb_set_ident(s, ident);
    s->path_type = 2;
    s->stamp[0] = f->stamp[0];
    s->stamp[1] = f->stamp[1];
}

namespace {

// The logical file of a descriptor with its request and current stream.
lfb* alloc_with_stream(fdb* f, uint32_t scope, const char* missing, arb** a, strm** s) {
    lfb* l = alloc_lfb(f, scope);
    if (l == nullptr)
        return nullptr;
    *a = l->primary;
    *s = fm_cur_strm(*a);
    if (*s == nullptr) {
        os_report(MODULE, __LINE__, "%s", missing);
        return nullptr;
    }
    return l;
}

}  // namespace

// Whether opening the file checks its structure file first.
bool fm_needs_verify(const lfb* l, const fdb* f) {
    // The request for a check comes from the open flags or from set_stamp_bit. Path type 1 is
    // required, so the structure file, which has path type 2, is not checked against a structure
    // file of its own; that ends the recursion through FM_OPEN.
    return f->path_type == 1 && f->kind != FDB_KIND_MEMORY && l->phys->fs_type != FS_REMOTE &&
           (l->opt & OF_VERIFY) != 0 && (l->opt & OF_OPTIONAL) == 0 && std::memcmp(f->ap, "0DO", 3) != 0 &&
           (l->opt & OF_TEMP) == 0;
}

int fm__open(fdb* f, uint32_t scope) {
    fm_break_fdb(f);
    // Both words all ones mean that the stamp is not known yet. It is fetched before alloc_lfb,
    // which compares stamps and copies them into a new physical file.
    if (f->stamp[0] == 0xFFFFFFFF && f->stamp[1] == 0xFFFFFFFF && f->path_type == 1 && f->kind != FDB_KIND_MEMORY) {
        if (!fm_get_stamp(f))
            return 0;
    }
    arb* a;
    strm* s;
    lfb* l = alloc_with_stream(f, scope, "fm__open() - missing current stream", &a, &s);
    if (l == nullptr)
        return 0;
    // A join can find a stream that is already past the unopened state. The driver is not called
    // again then, but an open event point that is still due is made up for.
    if (s->state != ST_UNOPENED) {
        l->opt &= ~(OF_NOT_REQUIRED | OF_DEFERRED);
        f->req = a;
        if ((l->opt & OF_EVENTS) != 0 && l->phys->open_event_due)
            run_evt_level(a, true);
        return 1;
    }
    if (fm_needs_verify(l, f)) {
        fdb sf;
        fm_struct_fdb(f, &sf);
        if (!FM_OPEN(&sf, scope, 0, 1, 15)) {
            // A deferred open goes on without a structure file. Otherwise "not found" is turned
            // into FM_ST_NO_STRUCT, so the caller can tell a missing structure file from a missing
            // data file.
            if ((l->opt & OF_DEFERRED) == 0) {
                f->status = sf.status == FM_ST_NOT_FOUND ? FM_ST_NO_STRUCT : sf.status;
                free_lfb(l, 0);
                return 0;
            }
        } else {
            const int same = fm_verify_struct(sf.req);
            // Saved before the close, since FM_CLOSE can free the request that holds the status.
            const uint32_t status = sf.req->status;
            FM_CLOSE(sf.req, 0);
            if (!same) {
                f->status = status;
                free_lfb(l, 0);
                return 0;
            }
        }
    }
    if ((l->opt & OF_DEFERRED) == 0) {
        // count_open lowers the value as well, but only after the open. It is done here so that it
        // is already right when the open event point runs inside fm_open_strm.
        l->phys->lowest_scope = static_cast<uint16_t>(std::min<uint32_t>(l->phys->lowest_scope, scope));
        if (!fm_open_strm(a, s)) {
            f->status = a->status;
            f->detail = a->detail;
            free_lfb(l, 0);
            return 0;
        }
    }
    // Outside the condition above, so a deferred open counts too, although the driver has not
    // opened the file yet.
    count_open(l, scope);
    l->opt &= ~(OF_NOT_REQUIRED | OF_DEFERRED);
    f->req = a;
    return 1;
}

int fm__create(fdb* f, uint32_t scope) {
    fm_break_fdb(f);
    if (f->path_type == 2) {
        uint32_t saved[2] = {f->stamp[0], f->stamp[1]};
        // All ones mark the stamp during the call, so a physical file made by it can be told from
        // one that was there before. Just the new one gets the real stamp below; an existing block
        // keeps its own, and the descriptor is restored in either case.
        f->stamp[0] = f->stamp[1] = 0xFFFFFFFF;
        lfb* l = alloc_lfb(f, scope);
        f->stamp[0] = saved[0];
        f->stamp[1] = saved[1];
        if (l == nullptr)
            return 0;
        if (l->phys->stamp[0] == 0xFFFFFFFF && l->phys->stamp[1] == 0xFFFFFFFF) {
            l->phys->stamp[0] = saved[0];
            l->phys->stamp[1] = saved[1];
        }
        l->opt |= OF_KEEP_OPEN;
        arb* a = l->primary;
        strm* s = fm_cur_strm(a);
        int ok;
        // A structure file that is already open is checked against the descriptor instead of being
        // written again.
        if (l->phys->open) {
            ok = s->vec->open(a, s) && fm_verify_struct(a);
        } else {
            ok = s->vec->create(a, s);
            if (ok && (f->open_flags & OF_NO_STRUCT) == 0) {
                // The driver can report success with FM_ST_EXISTS. The existing content is then
                // verified, and only a really new file gets its structure written.
                if (a->status == FM_ST_EXISTS) {
                    ok = fm_verify_struct(a);
                } else if (!fm_create_struct(a)) {
                    // A structure file that could not be written goes again.
                    const uint32_t status = a->status;
                    a->flags = AF_DELETE_ON_CLOSE;
                    if (!s->vec->close(a, s))
                        os_report(MODULE, __LINE__, "fm__create() - fms_close failed");
                    if (!free_lfb(l, 0))
                        os_report(MODULE, __LINE__, "fm__create() - free_lfb failed");
                    f->status = status;
                    return 0;
                }
            }
        }
        f->status = a->status;
        // With OF_KEEP_OPEN the caller receives the request and has to close it; otherwise it is
        // closed and freed at once, after its status has been copied.
        if (ok && (f->open_flags & OF_KEEP_OPEN) != 0) {
            f->req = a;
            return 1;
        }
        a->flags = 0;
        s->vec->close(a, s);
        free_lfb(l, 0);
        return ok;
    }
    if ((f->path_type == 1 || f->path_type == 8) && f->kind != FDB_KIND_MEMORY &&
        (f->open_flags & (OF_TEMP | OF_OPTIONAL | OF_NO_STRUCT)) == 0) {
        if (f->stamp[0] == 0xFFFFFFFF && f->stamp[1] == 0xFFFFFFFF && !fm_get_stamp(f))
            return 0;
        // A file of a built-in application whose dictionary gave no stamp
        // (an installation without the built-in dictionaries) has no
        // structure to record.
        const bool unknown = f->stamp[0] == 0xFFFFFFFF && f->stamp[1] == 0xFFFFFFFF;
        fdb sf;
        fm_struct_fdb(f, &sf);
        // The structure file comes before the data file. If one exists and does not match, the
        // create ends here and the data file has not been touched.
        if (!(unknown && IS_BOB_AP(f->ap)) && !FM_CREATE(&sf, scope, 0, 0, 15, 15)) {
            f->status = sf.status;
            return 0;
        }
    }
    // A file that is not kept open gets its own request instead of joining one, since its blocks
    // are freed again before the return.
    if ((f->open_flags & OF_KEEP_OPEN) == 0)
        f->open_flags &= ~OF_JOIN;
    arb* a;
    strm* s;
    lfb* l = alloc_with_stream(f, scope, "fm__create() - missing current stream", &a, &s);
    if (l == nullptr)
        return 0;
    if (s->state != ST_UNOPENED) {
        if ((l->opt & OF_KEEP_OPEN) != 0) {
            f->req = a;
            return 1;
        }
        free_lfb(l, 0);
        return 1;
    }
    int ok = 1;
    // If the physical file is open already, there is nothing to create: its stream is opened when
    // the caller keeps the file and left alone otherwise.
    if (!l->phys->open)
        ok = s->vec->create(a, s);
    else if ((f->open_flags & OF_KEEP_OPEN) != 0)
        ok = s->vec->open(a, s);
    if (!ok) {
        f->status = a->status;
        f->detail = a->detail;
        free_lfb(l, 0);
        return 0;
    }
    f->status = a->status;
    if ((f->open_flags & OF_KEEP_OPEN) != 0) {
        count_open(l, scope);
        f->req = a;
        return 1;
    }
    l->opt &= ~OF_JOIN;
    free_lfb(l, 0);
    return 1;
}

int fm__attach(arb* a, fm_attach_desc* d, uint32_t scope) {
    fm_break_arb(a);
    sarb* given = fm_sarb(a);
    if (given == nullptr || given->cur == nullptr) {
        a->status = FM_ST_NO_STREAM;
        return 0;
    }
    marb* m = given->master;
    // The new request takes the higher of the two scopes. With a master at 2, a request asked for
    // at 5 gets 5 and one asked for at 1 gets 2, so it does not belong to a lower scope than its
    // master.
    sarb* s = new_sarb(m, std::max(m->scope, scope));
    pfb* p = given->cur->file->phys;
    // The scan blocks are copies owned by the new request, so the caller may drop its chain after
    // the call.
    s->scans = d != nullptr ? create_fscb(d->chain, p) : nullptr;
    // Has to come before new_strm, which copies the request's key number into the stream.
    if (s->scans != nullptr && s->scans->type == 1)
        s->a.key_no = s->scans->key_no;
    s->a.flags = a->flags & AF_INHERITED;
    std::memcpy(s->a.base_ap, a->base_ap, 3);
    std::memcpy(s->a.derived_ap, a->derived_ap, 3);
    s->a.rec_len = p->rec_len;
    s->a.data_len = p->rec_len;
    // The new request gets its own stream for each logical file of the master block, so it can be
    // positioned apart from the given one. A scan of type 2 is set up by process execution instead
    // of the file-system driver.
    for (auto* l = static_cast<lfb*>(m->lfbs.first); l != nullptr; l = static_cast<lfb*>(l->in_master.next)) {
        strm* st = new_strm(s, l);
        int ok;
        if (s->scans != nullptr && s->scans->type == 2) {
            ok = fm_proc.query_open(&s->a, st, d);
        } else {
            ok = st->vec->strm_init(&s->a, st);
        }
        if (!ok) {
            a->status = s->a.status;
            a->detail = s->a.detail;
            free_sarb(s);
            return 0;
        }
        // The new request starts on the same logical file as the given one.
        if (l == given->cur->file)
            s->cur = st;
    }
    if (d != nullptr)
        d->result = &s->a;
    return 1;
}

int fm__close(arb* a) {
    fm_break_arb(a);
    strm* s = fm_cur_strm(a);
    if (s == nullptr) {
        a->status = FM_ST_NO_STREAM;
        return 1;
    }
    lfb* l = s->file;
    pfb* p = l->phys;
    // A close that keeps the logical file, or one whose open was not counted, leaves the count
    // alone.
    if ((a->flags & AF_KEEP_LFB) == 0 && l->counted && p->open_count != 0) {
        // With two counted opens, the first close takes the count to 1 and runs no event; the
        // second sets it to 0 and runs the close event point if an event process exists. This
        // happens before the driver's close, while the stream is still there for the event code.
        if (p->open_count == 1) {
            p->open_count = 0;
            if (p->event_pcb != nullptr)
                run_evt_level(a, false);
        } else {
            --p->open_count;
        }
    }
    int result = s->vec->close(a, s);
    // AF_DELETE_ON_CLOSE is passed on as force, so the physical block of a temporary file goes
    // too. The request may no longer exist after this call, which is why the result was kept
    // before it.
    if ((a->flags & AF_KEEP_LFB) == 0)
        free_lfb(l, (a->flags & AF_DELETE_ON_CLOSE) != 0 ? 1 : 0);
    return result;
}

int fm_detach(arb* a) {
    sarb* s = fm_sarb(a);
    if (s == nullptr) {
        a->status = FM_ST_NO_STREAM;
        return 0;
    }
    // The first request of a master block counts as the primary one and goes with its file, not by
    // a detach. fm_clr_scope expects this status and treats it as normal.
    if (s->master->sarbs.first == s) {
        a->status = FM_ST_PRIMARY;
        return 0;
    }
    for (auto* st = static_cast<strm*>(s->strms.first); st != nullptr;) {
        // Fetched beforehand, because unmake_strm frees the stream that holds the link.
        auto* next = static_cast<strm*>(st->in_sarb.next);
        if (!st->vec->detach(a, st))
            return 0;
        unmake_strm(st);
        st = next;
    }
    free_sarb(s);
    return 1;
}

int fm__scratch(fdb* f) {
    fm_break_fdb(f);
    // A forced scratch does without the stamp, so a file whose stamp cannot be found can still be
    // removed.
    if (f->stamp[0] == 0xFFFFFFFF && f->stamp[1] == 0xFFFFFFFF && f->path_type == 1 &&
        f->kind != FDB_KIND_MEMORY && (f->open_flags & OF_FORCE) == 0) {
        if (!fm_get_stamp(f))
            return 0;
    }
    f->open_flags &= ~OF_JOIN;
    arb* a;
    strm* s;
    lfb* l = alloc_with_stream(f, f->scope, "fm__scratch() - missing current stream", &a, &s);
    if (l == nullptr)
        return 0;
    fdb sf;
    bool struct_open = false;
    if (f->path_type == 1 && f->kind != FDB_KIND_MEMORY && (f->open_flags & (OF_TEMP | OF_OPTIONAL)) == 0) {
        fm_struct_fdb(f, &sf);
        struct_open = FM_OPEN(&sf, 0, 0, 1, 15) != 0;
        // Without its structure file the scratch is refused, unless it is forced. The check comes
        // before the driver's scratch, so a mismatch leaves the data file in place.
        if (!struct_open && (f->open_flags & OF_FORCE) == 0) {
            f->status = sf.status;
            free_lfb(l, 0);
            return 0;
        }
        if (struct_open && (f->open_flags & OF_FORCE) == 0 && !fm_verify_struct(sf.req)) {
            f->status = sf.req->status;
            FM_CLOSE(sf.req, 0);
            free_lfb(l, 0);
            return 0;
        }
    }
    int ok = s->vec->scratch(a, s);
    f->status = a->status;
    // The structure file is deleted when the data file went or when the call is forced; otherwise
    // it is just closed and goes on describing the file that is still there.
    if (struct_open)
        FM_CLOSE(sf.req, ok || (f->open_flags & OF_FORCE) != 0 ? AF_CLOSE_ALL | AF_DELETE_ON_CLOSE : 0);
    free_lfb(l, 0);
    return ok;
}

// ---------------------------------------------------------------------------
// Scan control blocks.
// ---------------------------------------------------------------------------

fscb* create_fscb(const scb* chain, pfb* p) {
    fscb* head = nullptr;
    // Points at the place where the next block is to be hung in, so the new chain keeps the
    // sequence of the given one without a special case for the first block.
    fscb** tail = &head;
    for (const scb* c = chain; c != nullptr; c = c->next) {
        auto* f = new_block<fscb>("fscb");
        switch (c->type) {
        case 1:
        // Both types end as scan type 1. Type 1 brings its keys as packed bytes, which are copied;
        // type 2 brings record images, from which the keys are built with the file's key runs.
        case 2: {
            f->type = 1;
            f->key_no = c->key_no;
            f->start_flags = c->start_flags & 0x18;
            const fm_pkb* runs = fm_key_runs(p, c->key_no);
            if (c->type == 1) {
                if (c->start_key != nullptr && c->start_len != 0) {
                    f->start_len = c->start_len;
                    f->start_key = copy_bytes(c->start_key, c->start_len);
                }
                // Bit 0x8 in the start flags switches the end key off; the record-image branch
                // below follows the same rule.
                if ((c->start_flags & 0x8) == 0 && c->end_key != nullptr && c->end_len != 0) {
                    f->end_len = c->end_len;
                    f->end_key = copy_bytes(c->end_key, c->end_len);
                    f->end_flags = c->end_flags & 0x10;
                }
            } else if (runs != nullptr) {
                const uint16_t full = fm_key_len(p, c->key_no);
                auto build = [&](const uint8_t* rec, const uint8_t* part_end, uint16_t* len) {
                    // With an end position given, the key is cut there; otherwise the full length
                    // counts. The buffer has the full length in both cases, with at least one
                    // byte.
                    uint16_t n = part_end != nullptr ? fm_seg_offset(rec, part_end, runs->count, runs->runs) : full;
                    auto* key = static_cast<uint8_t*>(mm_alloc(fm_pool, full == 0 ? 1 : full));
                    fm_move_blk mv;
                    mv.dst = key;
                    mv.dst_packed = true;
                    mv.src = rec;
                    // Zero stands for the whole key. With a full length of 13, a key cut at 5
                    // passes 5 and an uncut one passes 0.
                    mv.partial = n == full ? 0 : n;
                    mv.count = runs->count;
                    mv.runs = runs->runs;
                    fm_bld_key(&mv);
                    *len = n;
                    return key;
                };
                if (c->start_key != nullptr)
                    f->start_key = build(c->start_key, c->start_part_end, &f->start_len);
                if (c->end_key != nullptr && (c->start_flags & 0x8) == 0) {
                    f->end_key = build(c->end_key, c->end_part_end, &f->end_len);
                    f->end_flags = c->end_flags & 0x10;
                }
            }
            break;
        }
        case 3:
            f->type = 2;
            f->qv_word = c->qv_word;
            std::memcpy(f->qv_ap, c->qv_ap, 3);
            std::memcpy(f->qv_ver, c->qv_ver, 2);
            std::memcpy(f->qv_name, c->qv_name, 30);
            std::memcpy(f->qv_opt, c->qv_opt, 3);
            break;
        case 4:
            f->type = 3;
            f->key_no = 0;
            f->run_count = c->seg_count;
            if (c->seg_count != 0) {
                f->segs = static_cast<sdb*>(mm_alloc(fm_pool, sizeof(sdb) * c->seg_count));
                f->runs = static_cast<fm_run*>(mm_alloc(fm_pool, sizeof(fm_run) * c->seg_count));
                for (uint16_t i = 0; i < c->seg_count; ++i) {
                    f->segs[i] = c->segs[i];
                    // The runs take offset and length from the segments, but compare as type 8 in
                    // '+' order whatever the segment says.
                    f->runs[i] = fm_run{c->segs[i].offset, c->segs[i].length, 8, '+'};
                }
            }
            f->data_len = c->data_len;
            f->data = copy_bytes(c->data, c->data_len);
            f->work_len = c->data_len;
            // Working space of the same length as the data; its content is not set here.
            f->work = static_cast<uint8_t*>(mm_alloc(fm_pool, c->data_len == 0 ? 1 : c->data_len));
            break;
        default:
            // The block at hand is not linked into the chain yet, so it is freed by itself before
            // the chain built so far.
            free_block(f);
            os_report(MODULE, __LINE__, "create_fscb() - invalid SCB type");
            free_fscb_chain(head);
            return nullptr;
        }
        *tail = f;
        tail = &f->next;
    }
    return head;
}

void free_fscb_chain(fscb* chain) {
    while (chain != nullptr) {
        fscb* next = chain->next;
        // One loop serves all scan types: new_block left the pointers a type does not use at null,
        // and these are skipped.
        for (void* p : {static_cast<void*>(chain->start_key), static_cast<void*>(chain->end_key),
                        static_cast<void*>(chain->segs), static_cast<void*>(chain->runs),
                        static_cast<void*>(chain->data), static_cast<void*>(chain->work),
                        static_cast<void*>(chain->ck)})
            if (p != nullptr)
                mm_free(p);
        free_block(chain);
        chain = next;
    }
}

int fm_set_scb(arb* a, const fm_attach_desc* d) {
    sarb* s = fm_sarb(a);
    if (s == nullptr)
        return 1;
    // No descriptor removes the scans, a descriptor with an empty chain leaves them as they are,
    // and one with a chain replaces them.
    if (d == nullptr) {
        free_fscb_chain(s->scans);
        s->scans = nullptr;
        return 1;
    }
    if (d->chain == nullptr)
        return 1;
    pfb* p = fm_cur_pfb(a);
    free_fscb_chain(s->scans);
    s->scans = create_fscb(d->chain, p);
    if (s->scans != nullptr && s->scans->type == 1) {
        a->key_no = s->scans->key_no;
        // The stream took its key number when it was made, so it has to be changed along with the
        // request.
        if (s->cur != nullptr)
            s->cur->key_no = s->scans->key_no;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The end of a level.
// ---------------------------------------------------------------------------

void fm_clr_scope(uint32_t level) {
    if (pfb_registry == nullptr)
        return;
    // After a restart of the memory layer the old blocks are gone. The lists are then emptied and
    // the pool pointer becomes null, so the test below ends the call before a stale block is read.
    check_epoch(false);
    if (fm_pool == nullptr)
        return;
    // Searches from the start after each cleared scope, because that scope's registry is freed at
    // the end of the round. With level 3, scopes 3 and 4 are cleared and scope 2 stays.
    for (;;) {
        fm_scope* r = nullptr;
        for (auto* x = static_cast<fm_scope*>(g_scopes.first); x != nullptr; x = static_cast<fm_scope*>(x->link.next))
            if (x->scope >= level) {
                r = x;
                break;
            }
        if (r == nullptr)
            return;
        while (r->lfbs.first != nullptr) {
            auto* l = static_cast<lfb*>(r->lfbs.first);
            if (l->scope != r->scope) {
                os_report(MODULE, __LINE__, "corrupt lfb list");
                return;
            }
            auto* st = static_cast<strm*>(l->strms.first);
            // Needed for the loop to end: with the join flag set, free_lfb would return without
            // taking the file off this list, and the same file would come up again.
            l->opt &= ~OF_JOIN;
            if (st == nullptr) {
                // A logical file whose streams went with their requests.
                free_lfb(l, 0);
                continue;
            }
            // fm__close works on the request's current stream, so it is pointed at the file to be
            // closed.
            st->owner->cur = st;
            if (!FM_CLOSE(&st->owner->a, 0))
                checkstat(st->owner->a.status, "fm_clr_scope() - close failed", MODULE, __LINE__);
        }
        for (auto* p = static_cast<pfb*>(r->pfbs.first); p != nullptr;) {
            // Fetched now, since p may be freed before the end of the round.
            auto* next = static_cast<pfb*>(p->in_scope.next);
            if (p->owner_scope != r->scope) {
                os_report(MODULE, __LINE__, "corrupt pfb list");
                return;
            }
            // Only temporary files no longer held by a logical file are scratched.
            if (p->lfbs.first == nullptr) {
                auto it = lfn_by_pfb->find(p);
                if (it == lfn_by_pfb->end()) {
                    checkstat(FM_ST_NO_RECORD, "can't read LFN file", MODULE, __LINE__);
                } else {
                    // The scratch needs a descriptor, so one is rebuilt from the physical file and
                    // one of its names. The keys are borrowed from the block, and make_pfb copies
                    // them should a new block be made.
                    fdb f = fm_fdb_template;
                    fdb_set_ident(&f, it->second->ident);
                    f.keys = p->keys;
                    f.key_count = static_cast<uint8_t>(p->key_count);
                    f.rec_len = p->rec_len;
                    f.var_len = p->var_len;
                    f.format = p->format;
                    f.kind = p->kind;
                    f.org = p->org;
                    f.access = 0xF;
                    f.share = 0;
                    f.stamp[0] = p->stamp[0];
                    f.stamp[1] = p->stamp[1];
                    if (!FM_SCRATCH(&f, 0x881))
                        checkstat(f.status, "fm_clr_scope() - scratch failed", MODULE, __LINE__);
                }
                // The scratch may have released it already.
                bool still = false;
                // p may point to freed memory here, so it is just compared by address and not read
                // until it has been found in the list again.
                for (auto* q = static_cast<pfb*>(r->pfbs.first); q != nullptr; q = static_cast<pfb*>(q->in_scope.next))
                    if (q == p)
                        still = true;
                if (still && p->lfbs.first == nullptr)
                    release_pfb(p);
            }
            p = next;
        }
        while (r->sarbs.first != nullptr) {
            auto* s = static_cast<sarb*>(r->sarbs.first);
            if (s->scope != r->scope) {
                os_report(MODULE, __LINE__, "corrupt sarb list");
                return;
            }
            // An attached request is freed by this call. The failure expected here is
            // FM_ST_PRIMARY; other statuses are reported, and the request leaves the list all the
            // same, so the loop ends.
            if (!fm_detach(&s->a)) {
                if (s->a.status != FM_ST_PRIMARY)
                    checkstat(s->a.status, "detach failed", MODULE, __LINE__);
                // A primary request goes with its file; here it only leaves
                // this scope's list.
                ut_remove_from_lst(s, &s->in_scope, &r->sarbs);
                s->in_scope = ut_link{};
                // A number without a registry. When the request is freed later, free_sarb finds no
                // scope for it and does not try to unlink it a second time.
                s->scope = 0xFFFFFFFF;
            }
        }
        if (r->pfbs.first != nullptr)
            os_report(MODULE, __LINE__, "can't empty pfb list");
        if (r->lfbs.first != nullptr)
            os_report(MODULE, __LINE__, "can't empty lfb list");
        if (r->sarbs.first != nullptr)
            os_report(MODULE, __LINE__, "can't empty sarb list");
        // The registry itself goes last. find_scope makes a new one if the scope is used again.
        ut_remove_from_lst(r, &r->link, &g_scopes);
        free_block(r);
    }
}

// ---------------------------------------------------------------------------
// Start-up.
// ---------------------------------------------------------------------------

namespace {
void build_db_group(const char* v) {
    std::memset(db_group_rec, ' ', sizeof db_group_rec);
    put_u16(db_group_rec, sysdflt_rec::fms_no, 0);
    db_group_rec[sysdflt_rec::verify] = '0';
    std::string text = v;
    std::size_t pos = 0;
    // Splits the text at '+' and each part at its first '='. "type=3+group=AB" sets the number to
    // 3 and the name to AB. A part without '=' is skipped, and a value may contain '=' but not
    // '+'.
    while (pos <= text.size()) {
        std::size_t plus = text.find('+', pos);
        std::string tok = text.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
        // After the last part the position is put one past the end of the text, which ends the
        // loop.
        pos = plus == std::string::npos ? text.size() + 1 : plus + 1;
        std::size_t eq = tok.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = tok.substr(eq + 1);
        // Tests just the start of the part, so longer words that begin with one of these names
        // count as well. A value without leading digits gives the number 0.
        if (tok.rfind("type", 0) == 0)
            put_u16(db_group_rec, sysdflt_rec::fms_no, static_cast<uint16_t>(std::strtoul(value.c_str(), nullptr, 10)));
        else if (tok.rfind("string", 0) == 0)
            put_text(db_group_rec, sysdflt_rec::fms_controls, FMS_TEXT_LEN, value);
        else if (tok.rfind("path", 0) == 0)
            put_text(db_group_rec, sysdflt_rec::fms_path, FMS_TEXT_LEN, value);
        else if (tok.rfind("group", 0) == 0)
            put_text(db_group_rec, sysdflt_rec::name, value);
    }
}

// Creates one of the file manager's own in-memory files.
arb* create_own_file(const char* ap3, const char* ver2, const char* name8, uint16_t rec_len, kdb* keys,
                     uint8_t key_count, uint32_t scope, uint32_t hint, uint8_t access, uint8_t share,
                     const char* failure) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, rec_len, 0, keys, key_count);
    INIT_FILE_ID(&f, "   ", ap3, ver2, name8, 1);
    // Kept open, so the request in the descriptor stays usable after the call. A failure is
    // reported through checkstat and gives null.
    if (!FM_CREATE(&f, scope, hint, OF_KEEP_OPEN, access, share)) {
        checkstat(f.status, failure, MODULE, __LINE__);
        return nullptr;
    }
    return f.req;
}

// Unlike create_own_file this reports nothing itself; null makes fm_init fail.
arb* open_system_file(void (*init)(fdb*, fdb_keys*), fdb_keys* keys, uint32_t flags) {
    fdb f;
    init(&f, keys);
    if (!FM_OPEN(&f, com->sess_scope, flags, 0xF, 0xF))
        return nullptr;
    return f.req;
}

fdb_keys sysfile_keys[4];
sdb proto_segs[4];
kdb proto_key;
sdb stamp_segs[3];
kdb stamp_key;
}  // namespace

int fm_init() {
    mm_init();
    break_on = false;
    if (const char* b = std::getenv("VORN_BREAK_FILE"); b != nullptr) {
        break_on = true;
        break_file = b;
    }
    break_fi_ap = std::getenv("VORN_BREAK_FI_AP") != nullptr ? std::getenv("VORN_BREAK_FI_AP") : "";
    break_src_ap = std::getenv("VORN_BREAK_SRC_AP") != nullptr ? std::getenv("VORN_BREAK_SRC_AP") : "";
    fm_evt_counter = 0;

    // A new start forgets the blocks of an earlier one: the memory layer's
    // start released them with its pools.
    g_marbs = g_pfbs = g_scopes = ut_lst{};
    // Deletes the maps but not the blocks they point to, which went with the old pools. On the
    // first start the pointers are null, and delete accepts that.
    delete pfb_registry;
    delete lfn_registry;
    delete lfn_by_pfb;
    pfb_registry = new std::map<std::pair<uint16_t, uintptr_t>, pfb*>;
    lfn_registry = new std::map<lfn_key, lfn*>;
    lfn_by_pfb = new std::multimap<pfb*, lfn*>;
    unique_counter = 0;
    fm_proto_req = fm_stamp_req = sysdir_req = sysdflt_req = appl_req = database_req = nullptr;

    if (!fms_init())
        return 0;
    have_data_server = false;
    if (const char* ds = std::getenv("VORN_DATA_SERVER"); ds != nullptr) {
        std::memset(data_server_rec, ' ', sizeof data_server_rec);
        put_u16(data_server_rec, 20, FS_REMOTE);
        data_server_rec[567] = '0';
        put_text(data_server_rec, sysdir_rec::fms_path, 256, ds);
        have_data_server = true;
    }
    have_db_group = false;
    if (const char* g = std::getenv("VORN_DB_GROUP"); g != nullptr) {
        build_db_group(g);
        have_db_group = true;
    }

    // The first blocks are made by the creates below, so the pool and its epoch must be in place
    // by now; with a matching epoch, check_epoch leaves them alone.
    fm_pool = mm_create_pool(FM_POOL_NAME, com->sess_scope);
    fm_epoch = mm_epoch();
    // Text fields are blank and versions are "00", not binary zero. fm_clr_scope and
    // fm_replace_lfn start their descriptors from this template.
    fdb t{};
    std::memset(t.ap, ' ', 3);
    std::memcpy(t.ver, "00", 2);
    std::memset(t.name, ' ', 8);
    std::memset(t.db, ' ', 3);
    std::memset(t.src_ap, ' ', 3);
    std::memcpy(t.src_ver, "00", 2);
    std::memset(t.spare, ' ', 2);
    fm_fdb_template = t;
    fm_kdb_template = kdb{};
    fm_sdb_template = sdb{};

    // The stamp cache: application, version, file name, stamp.
    init_sdb_func(&stamp_segs[0], 1, 0, 3, 1, '+');
    init_sdb_func(&stamp_segs[1], 2, 3, 2, 1, '+');
    init_sdb_func(&stamp_segs[2], 3, 5, 8, 1, '+');
    // The three segments follow one another at 0 to 2, 3 to 4 and 5 to 12, so the key is the first
    // 13 bytes of the 24-byte record.
    INIT_KDB(&stamp_key, 0, '+', 0, stamp_segs, 3);
    // Start-up goes on with a null request if this fails, whereas the prototype file below is
    // required.
    fm_stamp_req = create_own_file("FM ", "00", "ST      ", 24, &stamp_key, 1, 0, 40, 0xF, 0,
                                   "can't create cache file");

    // The prototype file: record images of the INITIAL files.
    init_sdb_func(&proto_segs[0], 1, 0, 3, 1, '+');
    init_sdb_func(&proto_segs[1], 2, 3, 2, 1, '+');
    init_sdb_func(&proto_segs[2], 3, 5, 8, 1, '+');
    init_sdb_func(&proto_segs[3], 4, 13, 1, 1, '+');
    INIT_KDB(&proto_key, 0, '+', 0, proto_segs, 4);
    fm_proto_req = create_own_file("0SA", "00", "PROTO   ", 18, &proto_key, 1, 0, 0, 0xF, 0xF, "create failed");
    if (fm_proto_req == nullptr)
        return 0;

    // The four opens come one after another, and each request is stored before the next open, so
    // fm_sel_state already offers it to the file-system selection for the files that follow.
    sysdir_req = open_system_file(INIT_DSYSDIR_FDB, &sysfile_keys[0], 0x580);
    if (sysdir_req == nullptr)
        return 0;
    sysdflt_req = open_system_file(INIT_DSYSDFLT_FDB, &sysfile_keys[1], 0xD80);
    if (sysdflt_req == nullptr)
        return 0;
    appl_req = open_system_file(INIT_DAP_FDB, &sysfile_keys[2], 0xD80);
    if (appl_req == nullptr)
        return 0;
    // A second pointer for users outside the file manager; check_epoch has to clear it together
    // with appl_req.
    com->appl_req = appl_req;
    database_req = open_system_file(INIT_DDB_FDB, &sysfile_keys[3], 0xD80);
    if (database_req == nullptr)
        return 0;
    // The stamps of these applications are loaded ahead only when no data server is set.
    if (!have_data_server)
        for (const char* ap : {"0AD", "0SA", "0LA", "0DB"})
            fm_load_stamps(ap);
    return 1;
}

// ---------------------------------------------------------------------------
// Wrappers.
// ---------------------------------------------------------------------------

int FM_OPEN(fdb* f, uint32_t scope, uint32_t open_flags, uint8_t access, uint8_t share) {
    // The flags, access and share in the descriptor are overwritten, so values set there before
    // the call are lost.
    f->open_flags = open_flags;
    f->access = access;
    f->share = share;
    return fm__open(f, scope);
}

int FM_CREATE(fdb* f, uint32_t scope, uint32_t hint, uint32_t open_flags, uint8_t access, uint8_t share) {
    f->hint = hint;
    f->open_flags = open_flags;
    f->access = access;
    f->share = share;
    return fm__create(f, scope);
}

arb* FM_ATTACH(arb* a, fm_attach_desc* d, uint32_t scope) {
    // Without a descriptor an empty local one is used. It has no scan chain, and its result field
    // still carries the new request back to the caller.
    fm_attach_desc local = fm_fad;
    if (d == nullptr)
        d = &local;
    d->result = nullptr;
    return fm__attach(a, d, scope) ? d->result : nullptr;
}

int FM_CLOSE(arb* a, uint32_t mode) {
    // The mode replaces the request's flags altogether. Unless it contains AF_KEEP_LFB, the
    // request may be freed by the call and must not be used afterwards.
    a->flags = mode;
    return fm__close(a);
}

int FM_SCRATCH(fdb* f, uint32_t open_flags) {
    f->open_flags = open_flags;
    return fm__scratch(f);
}

// ---------------------------------------------------------------------------
// Break hooks.
// ---------------------------------------------------------------------------

int fm_break_match(const fdb* f) {
    if (!break_on)
        return 0;
    // Compares as many characters as the filter has, at most three: a filter "FM" matches the
    // application "FM ". An empty filter lets all applications through.
    if (!break_fi_ap.empty() && std::strncmp(f->ap, break_fi_ap.c_str(), std::min<std::size_t>(3, break_fi_ap.size())) != 0)
        return 0;
    if (!break_src_ap.empty() &&
        std::strncmp(f->src_ap, break_src_ap.c_str(), std::min<std::size_t>(3, break_src_ap.size())) != 0)
        return 0;
    // Also a comparison by prefix: "ST" matches each name that begins with ST, and an empty
    // VORN_BREAK_FILE matches all names.
    return std::strncmp(f->name, break_file.c_str(), std::min<std::size_t>(8, break_file.size())) == 0 ? 1 : 0;
}

// The hooks give a debugger one place to stop for a chosen file; they do
// nothing themselves.
void fm_break_fdb(const fdb* f) {
    // Volatile keeps the compiler from dropping the result, so there is a statement to set a
    // breakpoint on.
    volatile int hit = fm_break_match(f);
    (void)hit;
}

void fm_break_lfn(const lfn* n) {
    // Leaves early, because rebuilding a descriptor from the name is wasted work when no break
    // file is set.
    if (!break_on || n == nullptr)
        return;
    fdb f{};
    fdb_set_ident(&f, n->ident);
    fm_break_fdb(&f);
}

void fm_break_arb(const arb* a) {
    strm* s = fm_cur_strm(a);
    if (s != nullptr && s->file != nullptr)
        fm_break_lfn(s->file->name);
}

// ---------------------------------------------------------------------------
// Temporary-file descriptors, listings and the request dump.
// ---------------------------------------------------------------------------

int fm_replace_lfn(arb* target) {
    for (const auto& [key, n] : *lfn_registry) {
        pfb* p = n->phys;
        // Offsets into the identity, after the four scope bytes: application at 4, version at 7,
        // name at 9, database at 17, source application at 20 and its version at 23. The listings
        // below use the same ones.
        const char* ap = reinterpret_cast<const char*>(n->ident + 4);
        const char* db = reinterpret_cast<const char*>(n->ident + 17);
        // Passes just names of temporary files, which have an owner scope, with a 1 in identity
        // byte 25 and an application that is not blank.
        if (p == nullptr || p->owner_scope == 0 || n->ident[25] != 1 || is_blank(ap, 3))
            continue;
        // The database must be all blank or start with a character that is not blank.
        if (!(is_blank(db, 3) || db[0] != ' '))
            continue;
        fdb f = fm_fdb_template;
        fdb_set_ident(&f, n->ident);
        f.key_count = static_cast<uint8_t>(p->key_count);
        f.hint = 0;
        f.rec_len = p->rec_len;
        f.var_len = p->var_len;
        f.format = p->format;
        f.kind = p->kind;
        f.org = p->org;
        f.access = 1;
        f.share = 15;
        f.open_flags = 0x881;
        f.stamp[0] = p->stamp[0];
        f.stamp[1] = p->stamp[1];
        // The image never carries a pointer: a process that reads it back
        // rebuilds the keys.
        uint8_t image[fdb_rec::size];
        fdb_store(f, image);
        // The request's record pointer is borrowed for the local image and must be put back before
        // the end of the round, when the image goes out of scope.
        uint8_t* saved_rec = target->rec;
        target->rec = image;
        target->flags = 0;
        // Replaces an existing record: on a duplicate the old one is read with a hold, deleted,
        // and the new image written again. Failures are reported and the loop goes on with the
        // next name.
        if (!fm_write(target) && target->status == FM_ST_DUPLICATE) {
            uint8_t old[fdb_rec::size];
            // The read fills the request's record buffer, so it works on a copy. The copy supplies
            // the key, and the image stays intact for the second write.
            std::memcpy(old, image, sizeof old);
            target->rec = old;
            target->flags = AF_EXACT | AF_HOLD;
            if (!fm_read(target))
                checkstat(target->status, "can't find tmp fdb", MODULE, __LINE__);
            else if (!fm_del(target))
                checkstat(target->status, "can't delete tmp fdb", MODULE, __LINE__);
            target->rec = image;
            target->flags = 0;
            if (!fm_write(target))
                checkstat(target->status, "can't replace tmp fdb", MODULE, __LINE__);
        }
        target->rec = saved_rec;
    }
    // Leaves the request at the first record by key 0, ready for the caller to read the
    // descriptors in sequence.
    target->flags = AF_FIRST;
    target->key_no = 0;
    fm_start(target);
    return 1;
}

namespace {
// Standard error serves when no file is wanted. end_listing closes real files only, so the process
// keeps its error stream.
FILE* listing(const char* name, int to_file) {
    if (!to_file)
        return stderr;
    return ss_open_private(name, false);
}
void end_listing(FILE* f, int to_file) {
    if (to_file && f != nullptr)
        std::fclose(f);
}
// Keeps the low 32 bits. On a 64-bit machine two blocks can therefore print alike, and the value
// cannot be turned back into a pointer.
uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

void fm_list_files(int to_file) {
    if (FILE* f = listing("pfb.out", to_file); f != nullptr) {
        int i = 0;
        for (const auto& [key, p] : *pfb_registry)
            std::fprintf(f, "%03d: %08X (%03d) keys(%d), len(%03d), var(%c) type(%d) org(%d)\n", ++i,
                         addr32(reinterpret_cast<void*>(p->ident_addr)), p->ident_size, p->key_count, p->rec_len,
                         p->var_len ? 'T' : 'F', p->kind, p->org);
        end_listing(f, to_file);
    }
    if (FILE* f = listing("lfn.out", to_file); f != nullptr) {
        int i = 0;
        for (const auto& [key, n] : *lfn_registry) {
            const char* id = reinterpret_cast<const char*>(n->ident);
            // Copied out of the identity bytes, as in key_of, because the buffer need not be
            // aligned.
            uint32_t scope;
            std::memcpy(&scope, n->ident, 4);
            std::fprintf(f, "%03d pfb: 0x%08X - %.3s %.2s (%.3s %.2s) %.8s %.3s %05d \n", ++i, addr32(n->phys), id + 4,
                         id + 7, id + 20, id + 23, id + 9, id + 17, static_cast<int>(scope));
        }
        end_listing(f, to_file);
    }
    end_listing(listing("lfb.out", to_file), to_file);
    end_listing(listing("sarb.out", to_file), to_file);
}

void fm_list_pfb(arb* a, int with_records) {
    pfb* p = fm_cur_pfb(a);
    if (p == nullptr)
        return;
    std::printf("\nPFB: (address 0x%08X)\n", addr32(p));
    std::printf("     Keys: %d - Variable Length: %s - Record Length: %d\n", p->key_count, p->var_len ? "Y" : "N",
                p->rec_len);
    std::printf("       Logical Names -\n");
    auto range = lfn_by_pfb->equal_range(p);
    for (auto it = range.first; it != range.second; ++it) {
        const char* id = reinterpret_cast<const char*>(it->second->ident);
        std::printf("     %.3s (%.3s) %.8s\n", id + 4, id + 20, id + 9);
    }
    if (!with_records)
        return;
    fm_attach_desc d = fm_fad;
    // A request of its own does the reading, so the position of the caller's request is not moved.
    arb* r = FM_ATTACH(a, &d, com->mark_scope);
    if (r == nullptr) {
        checkstat(a->status, "can't attach sarb", MODULE, __LINE__);
        return;
    }
    uint8_t* buf = static_cast<uint8_t*>(mm_alloc(fm_pool, p->rec_len == 0 ? 1 : p->rec_len));
    r->rec = buf;
    r->flags = AF_FIRST;
    int n = 0;
    if (fm_start(r)) {
        r->flags = 0;
        while (fm_rdnxt(r)) {
            std::printf("Record number: %04d (0x%08x)\n", n++, addr32(r->rec));
            ut_hex_dump(stdout, r->rec, p->rec_len);
            // Cleared before each further read, so that flags from the last one do not carry over.
            r->flags = 0;
        }
    }
    mm_free(buf);
    fm_detach(r);
}

void fm_list_blocks() {
    // Walks the block list and not the registry. Of a file with several logical names it shows the
    // one that find returns.
    for (auto* p = static_cast<pfb*>(g_pfbs.first); p != nullptr; p = static_cast<pfb*>(p->link.next)) {
        std::printf("PFB      AP/VER FILENAME DB  SRC AP/VER  KEYS  REC LEN  TYPE  ORG\n");
        std::printf("-------- ------ -------- --- ----------  ----  -------  ----  ---\n");
        auto it = lfn_by_pfb->find(p);
        if (it != lfn_by_pfb->end()) {
            const char* id = reinterpret_cast<const char*>(it->second->ident);
            std::printf("%08X %3.3s %2.2s %8.8s %3.3s   %3.3s %2.2s     %02d    %05d    %d     %d\n\n", addr32(p), id + 4,
                        id + 7, id + 9, id + 17, id + 20, id + 23, p->key_count, p->rec_len, p->kind, p->org);
        } else {
            std::printf("%08X Unknown Logical Path Name       %02d    %05d    %d     %d\n\n", addr32(p), p->key_count,
                        p->rec_len, p->kind, p->org);
        }
        for (auto* l = static_cast<lfb*>(p->lfbs.first); l != nullptr; l = static_cast<lfb*>(l->in_pfb.next)) {
            std::printf("    LFB      AP/VER FILENAME DB  SRC AP/VER  SCOPE  ACC  SHR  OPT\n");
            std::printf("    -------- ------ -------- --- ----------  -----  ---  ---  ---\n");
            const char* id = reinterpret_cast<const char*>(l->name->ident);
            // The options are cut to their low byte, so flags above 0xFF do not appear in the
            // listing.
            std::printf("%08X %3.3s %2.2s %8.8s %3.3s   %3.3s %2.2s     %05d  %02X   %02X   %02X\n\n", addr32(l), id + 4,
                        id + 7, id + 9, id + 17, id + 20, id + 23, static_cast<int>(l->scope), l->access, l->share,
                        static_cast<unsigned>(l->opt & 0xFF));
        }
    }
}

void fm_list_lfn() {
    for (const auto& [key, n] : *lfn_registry) {
        const char* id = reinterpret_cast<const char*>(n->ident);
        uint32_t scope;
        std::memcpy(&scope, n->ident, 4);
        std::printf("%.3s %.2s %.8s %.3s %05d \n", id + 4, id + 7, id + 9, id + 17, static_cast<int>(scope));
    }
}

void fm_list_pfb_lfn() {
    // Files come in the order of their identification words, and the names under each in the order
    // they were registered.
    for (const auto& [key, p] : *pfb_registry) {
        std::printf("pfb: 0x%08x:\n", addr32(p));
        auto range = lfn_by_pfb->equal_range(p);
        for (auto it = range.first; it != range.second; ++it) {
            const char* id = reinterpret_cast<const char*>(it->second->ident);
            std::printf("%.3s (%.3s) %.8s\n", id + 4, id + 20, id + 9);
        }
    }
}

void fm_verify_lists() {
    // The links sit inside the blocks, and one block can be in several lists at once. The offset
    // given must belong to the link member of the list being checked, or the check would follow
    // another list.
    ut_verify_lst(&g_pfbs, offsetof(pfb, link), nullptr, "PFB List");
    ut_verify_lst(&g_marbs, offsetof(marb, link), nullptr, "MARB List");
    for (auto* m = static_cast<marb*>(g_marbs.first); m != nullptr; m = static_cast<marb*>(m->link.next)) {
        ut_verify_lst(&m->lfbs, offsetof(lfb, in_master), nullptr, "MARB's LFB List");
        ut_verify_lst(&m->sarbs, offsetof(sarb, in_master), nullptr, "SARB List");
        for (auto* s = static_cast<sarb*>(m->sarbs.first); s != nullptr; s = static_cast<sarb*>(s->in_master.next))
            ut_verify_lst(&s->strms, offsetof(strm, in_sarb), nullptr, "SARB's STRM List");
        for (auto* l = static_cast<lfb*>(m->lfbs.first); l != nullptr; l = static_cast<lfb*>(l->in_master.next))
            ut_verify_lst(&l->strms, offsetof(strm, in_lfb), nullptr, "STRM List");
    }
}

void fm_dump_req(const char* file, arb* a) {
    // Without a file name the dump goes to standard error, which is left open at the end.
    FILE* f = file != nullptr ? ss_open_private(file, false) : stderr;
    if (f == nullptr)
        return;
    sarb* s = fm_sarb(a);
    std::fprintf(f, "arb = %p\r\n", static_cast<void*>(a));
    std::fprintf(f, "arb->arb_sarb = %p\r\n", static_cast<void*>(s));
    if (s != nullptr) {
        marb* m = s->master;
        std::fprintf(f, "sarb = %p\r\n", static_cast<void*>(s));
        std::fprintf(f, "sarb_marb = %p\r\n", static_cast<void*>(m));
        std::fprintf(f, "\tmarb_scope   = %d\r\n", static_cast<int>(m->scope));
        std::fprintf(f, "\tmarb_lfb[0]  = %p\r\n", m->lfbs.first);
        std::fprintf(f, "\tmarb_lfb[n]  = %p\r\n", m->lfbs.last);
        std::fprintf(f, "\tmarb_sarb[0] = %p\r\n", m->sarbs.first);
        std::fprintf(f, "\tmarb_sarb[n] = %p\r\n", m->sarbs.last);
        for (auto* l = static_cast<lfb*>(m->lfbs.first); l != nullptr; l = static_cast<lfb*>(l->in_master.next)) {
            std::fprintf(f, "\tlfb = %p\r\n", static_cast<void*>(l));
            std::fprintf(f, "\t\tlfb_arb = %p\r\n", static_cast<void*>(l->primary));
            std::fprintf(f, "\t\tlfb_pfb = %p\r\n", static_cast<void*>(l->phys));
            // Prints -1 when no file-system driver has been assigned to the physical file.
            std::fprintf(f, "\t\t\tpfb_fms->pfb_fms_fn_type = %d\r\n", l->phys->vec != nullptr ? l->phys->fs_type : -1);
            std::fprintf(f, "\t\tlfb_lfn = %p\r\n", static_cast<void*>(l->name));
            std::fprintf(f, "\t\tlfb_strm[0] = %p\r\n", l->strms.first);
            std::fprintf(f, "\t\tlfb_strm[n] = %p\r\n", l->strms.last);
        }
        std::fprintf(f, "sarb_cur_strm = %p\r\n", static_cast<void*>(s->cur));
        std::fprintf(f, "sarb_strm[0]  = %p\r\n", s->strms.first);
        std::fprintf(f, "sarb_strm[n]  = %p\r\n", s->strms.last);
        for (auto* st = static_cast<strm*>(s->strms.first); st != nullptr; st = static_cast<strm*>(st->in_sarb.next)) {
            std::fprintf(f, "\tstrm = %p\r\n", static_cast<void*>(st));
            std::fprintf(f, "\t\tstrm_sarb = %p\r\n", static_cast<void*>(st->owner));
            std::fprintf(f, "\t\tstrm_lfb  = %p\r\n", static_cast<void*>(st->file));
            std::fprintf(f, "\t\tstrm_fms_path = %p\r\n", st->fms_path);
        }
    }
    if (file != nullptr)
        std::fclose(f);
}
