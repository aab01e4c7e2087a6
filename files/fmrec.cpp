// Record operations of the file manager, and the key comparison and key
// building that every driver keeping keys in memory uses.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/fmevt.h"
#include "files/fmxlate.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "values/pd.h"

namespace {
const char* const MODULE = "FMREC";

int sign_of(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Little-endian integers of any length, compared by value.  The top byte
// carries the sign of a signed one.
int cmp_le_unsigned(const uint8_t* a, const uint8_t* b, uint16_t len) {
    for (int i = len - 1; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

int cmp_le_signed(const uint8_t* a, const uint8_t* b, uint16_t len) {
    if (len == 0)
        return 0;
    const bool na = (a[len - 1] & 0x80) != 0, nb = (b[len - 1] & 0x80) != 0;
    if (na != nb)
        return na ? -1 : 1;
    return cmp_le_unsigned(a, b, len);
}
}  // namespace

// Compares one key segment.  Types 2, 3, 6 and 7 compare the segment's
// bytes as one little-endian integer of the segment's own length (unsigned
// for 2 and 3, signed for 6 and 7): a wrapped 32-bit difference would order
// values that lie far apart the wrong way round.
int seg_cmp(uint8_t type, const uint8_t* a, const uint8_t* b, uint16_t len, uint8_t order) {
    int r = 0;
    switch (type) {
    case 1: r = len == 0 ? 0 : sign_of(static_cast<int>(a[0]) - static_cast<int>(b[0])); break;
    case 2:
    case 3: r = cmp_le_unsigned(a, b, len); break;
    case 4: r = pd_cmp(a, len, b, len); break;
    case 5: r = len == 0 ? 0 : sign_of(static_cast<int>(static_cast<int8_t>(a[0])) - static_cast<int8_t>(b[0])); break;
    case 6:
    case 7: r = cmp_le_signed(a, b, len); break;
    case 8: r = len == 0 ? 0 : sign_of(std::memcmp(a, b, len)); break;
    default: os_report(MODULE, __LINE__, "fmrec, seg_cmp entered default in switch"); return 0;
    }
    return order == '-' ? -r : r;
}

int fm_cmp_keys(const fm_cmp_blk* c) {
    uint32_t pos = 0;
    int32_t remaining = c->partial;
    for (uint16_t i = 0; i < c->count; ++i) {
        const fm_run& run = c->runs[i];
        uint16_t n = run.len;
        if (c->partial != 0 && static_cast<int32_t>(n) > remaining)
            n = static_cast<uint16_t>(remaining);
        const uint8_t* pa = c->a_packed ? c->a + pos : c->a + run.off;
        const uint8_t* pb = c->b_packed ? c->b + pos : c->b + run.off;
        if (int r = seg_cmp(run.cmp, pa, pb, n, run.order); r != 0)
            return r;
        pos += run.len;
        if (c->partial != 0) {
            remaining -= run.len;
            if (remaining <= 0)
                break;
        }
    }
    return 0;
}

uint16_t fm_bld_key(const fm_move_blk* m) {
    uint32_t pos = 0;
    int32_t remaining = m->partial;
    if (m->dst_packed && m->src_packed) {
        uint32_t total = 0;
        for (uint16_t i = 0; i < m->count; ++i)
            total += m->runs[i].len;
        if (m->partial != 0 && m->partial < total)
            total = m->partial;
        std::memmove(m->dst, m->src, total);
        return static_cast<uint16_t>(total);
    }
    for (uint16_t i = 0; i < m->count; ++i) {
        const fm_run& run = m->runs[i];
        uint16_t n = run.len;
        if (m->partial != 0 && static_cast<int32_t>(n) > remaining)
            n = static_cast<uint16_t>(remaining);
        uint8_t* d = m->dst_packed ? m->dst + pos : m->dst + run.off;
        const uint8_t* s = m->src_packed ? m->src + pos : m->src + run.off;
        std::memmove(d, s, n);
        pos += n;
        if (m->partial != 0) {
            remaining -= n;
            if (remaining <= 0)
                break;
        }
    }
    return static_cast<uint16_t>(pos);
}

uint16_t fm_seg_offset(const uint8_t* rec, const uint8_t* addr, uint16_t count, const fm_run* runs) {
    uint32_t total = 0;
    for (uint16_t i = 0; i < count; ++i)
        total += runs[i].len;
    uint32_t before = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* start = rec + runs[i].off;
        if (addr >= start && addr < start + runs[i].len)
            return static_cast<uint16_t>(before + static_cast<uint32_t>(addr - start) + 1);
        before += runs[i].len;
    }
    return static_cast<uint16_t>(total);
}

const fm_pkb* fm_key_runs(const pfb* p, uint8_t key_no) {
    if (p == nullptr || p->pkb == nullptr || key_no >= p->key_map_size || p->key_map[key_no] == 0xFF)
        return nullptr;
    return &p->pkb[p->key_map[key_no]];
}

uint16_t fm_key_len(const pfb* p, uint8_t key_no) {
    const fm_pkb* k = fm_key_runs(p, key_no);
    if (k == nullptr)
        return 0;
    uint32_t n = 0;
    for (uint16_t i = 0; i < k->count; ++i)
        n += k->runs[i].len;
    return static_cast<uint16_t>(n);
}

// ---------------------------------------------------------------------------
// Helpers of the record operations.
// ---------------------------------------------------------------------------

// The file event points of a read or an update (at the end of this file).
int fm_run_evt(arb* a, strm* s, int event_point, int kind);

namespace {
// Event points run by the record operations, and the kinds they are given.
enum : int { EVT_READ = 3, EVT_PRE_UPDATE = 4, EVT_POST_UPDATE = 5 };
enum : int { EVK_WRITE = 1, EVK_DELETE = 2, EVK_READ = 3, EVK_READ_HOLD = 4, EVK_REWRITE = 4 };

// Start flags of a key range: a prefix start that also bounds the end, and
// an exclusive start or end.
constexpr uint32_t SCB_PREFIX = 0x8, SCB_EXCLUSIVE = 0x10;
enum : uint8_t { FSCB_RANGE = 1, FSCB_QUERY = 2, FSCB_CONSTRAINT = 3 };

// Bits from 0x10000 up belong to the drivers and pass through unchanged.
constexpr uint32_t AF_DRIVER_BITS = 0xFFFF0000u;
// What a read or a start at a range start keeps of the caller's flags: how
// the record is delivered and held, and the drivers' bits.  The no-steal bit
// stays too: a read that checks a range sets it before it positions, so that
// the positioning read does not take a hold it may have to give up again.
constexpr uint32_t AF_RANGE_KEEP = AF_FAST | AF_HOLD | AF_UPDATE | AF_NO_STEAL | AF_DRIVER_BITS;
constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// A record delivered without its hold: held by another stream, or locked by
// another process.
bool delivered(uint32_t status) { return status == FM_ST_HELD || status == FM_ST_LOCKED; }

strm* cur_strm(const arb* a) { return a != nullptr && a->owner != nullptr ? a->owner->cur : nullptr; }
pfb* strm_pfb(const strm* s) { return s != nullptr && s->file != nullptr ? s->file->phys : nullptr; }

// The file manager's pool.
mm_pool* fm_pool() { return mm_find_pool(" FM        ", com->sess_scope); }

// Room of a constraint key: a key is at most 255 bytes long.
constexpr uint16_t CK_ROOM = 256;

int no_stream(arb* a) {
    a->status = FM_ST_NO_STREAM;
    return 0;
}

// Opens a stream at its first record operation.
bool open_if_needed(arb* a, strm* s) {
    if (s->state != ST_UNOPENED)
        return true;
    if (!fm_open_strm(a, s))
        return false;
    if (s->state == ST_UNOPENED)
        s->state = ST_STARTED;
    return true;
}

const kdb* key_desc(const pfb* p, uint8_t key_no) {
    if (p == nullptr || p->keys == nullptr || key_no >= p->key_map_size || p->key_map[key_no] == 0xFF ||
        p->key_map[key_no] >= p->key_count)
        return nullptr;
    return &p->keys[p->key_map[key_no]];
}

bool key_has_dups(const pfb* p, uint8_t key_no) {
    const kdb* k = key_desc(p, key_no);
    return k != nullptr && (k->flags & KF_DUPS) != 0;
}

uint16_t runs_len(const fm_pkb* k) {
    uint32_t n = 0;
    for (uint16_t i = 0; i < k->count; ++i)
        n += k->runs[i].len;
    return static_cast<uint16_t>(n);
}

// The length of the request's own key: the explicit length, or the key
// bytes up to the key position in the record, or the full key.
uint16_t req_key_len(const arb* a, const fm_pkb* k) {
    const uint16_t full = runs_len(k);
    if (a->flags & AF_EXPLICIT_KEY)
        return a->key_len == 0 || a->key_len > full ? full : a->key_len;
    if (a->key_end != nullptr && a->rec != nullptr)
        return fm_seg_offset(a->rec, a->key_end, k->count, k->runs);
    return full;
}

// A key of full length counts as the full key.
uint16_t partial_of(const fm_pkb* k, uint32_t n) { return n == 0 || n >= runs_len(k) ? 0 : static_cast<uint16_t>(n); }

// Compares a key (a record, or a packed key) with a packed bound over n bytes.
int cmp_bound(const uint8_t* key, bool packed, const fm_pkb* k, const uint8_t* bound, uint32_t n) {
    fm_cmp_blk c;
    c.a = key;
    c.a_packed = packed;
    c.b = bound;
    c.b_packed = true;
    c.partial = partial_of(k, n);
    c.count = k->count;
    c.runs = k->runs;
    return fm_cmp_keys(&c);
}

// The request's own key compared with a packed bound over n bytes.
int cmp_req(const arb* a, const fm_pkb* k, const uint8_t* bound, uint32_t n) {
    const bool explicit_key = (a->flags & AF_EXPLICIT_KEY) != 0;
    return cmp_bound(explicit_key ? a->key : a->rec, explicit_key, k, bound, n);
}

bool range_has_start(const fscb* f) { return f->start_key != nullptr && f->start_len != 0; }
bool range_has_end(const fscb* f) { return f->end_key != nullptr && f->end_len != 0; }

// The upper bound of a key range: its end key, or the prefix given as start.
bool range_bound(const fscb* f, const uint8_t** bound, uint16_t* len) {
    if (range_has_end(f)) {
        *bound = f->end_key;
        *len = f->end_len;
        return true;
    }
    if ((f->start_flags & SCB_PREFIX) && range_has_start(f)) {
        *bound = f->start_key;
        *len = f->start_len;
        return true;
    }
    return false;
}

// The constraint key of a type-3 range for a key number: the key's leading
// segments, each filled completely from the constraint values of its field.
// It is kept in the range block while the key number stays the same.  Null
// when no segment is filled.
const uint8_t* constraint_key(const arb* a, fscb* f, uint8_t key_no, uint16_t* len) {
    *len = 0;
    const strm* s = cur_strm(a);
    if (s == nullptr) {
        os_report(MODULE, __LINE__, "create_struct() - missing current stream");
        return nullptr;
    }
    if (f->ck != nullptr && f->ck_key_no == key_no) {
        *len = f->ck_len;
        return f->ck_len != 0 ? f->ck : nullptr;
    }
    const kdb* k = key_desc(strm_pfb(s), key_no);
    if (f->ck == nullptr) {
        mm_pool* pool = fm_pool();
        if (pool == nullptr)
            return nullptr;
        f->ck = static_cast<uint8_t*>(mm_alloc(pool, CK_ROOM));
    }
    uint32_t n = 0;
    if (k != nullptr && k->segs != nullptr) {
        std::vector<uint8_t> filled;
        for (uint8_t i = 0; i < k->seg_count; ++i) {
            const sdb& ks = k->segs[i];
            if (ks.length == 0 || n + ks.length > CK_ROOM)
                break;
            filled.assign(ks.length, 0);
            uint32_t data_off = 0;
            for (uint16_t j = 0; j < f->run_count && data_off < f->data_len; ++j) {
                const sdb& cs = f->segs[j];
                const uint32_t cs_len = std::min<uint32_t>(cs.length, f->data_len - data_off);
                if (cs.field_no == ks.field_no) {
                    const uint32_t lo = std::max<uint32_t>(cs.offset, ks.offset);
                    const uint32_t hi = std::min<uint32_t>(cs.offset + cs_len, ks.offset + ks.length);
                    for (uint32_t b = lo; b < hi; ++b) {
                        f->ck[n + (b - ks.offset)] = f->data[data_off + (b - cs.offset)];
                        filled[b - ks.offset] = 1;
                    }
                }
                data_off += cs.length;
            }
            if (std::find(filled.begin(), filled.end(), 0) != filled.end())
                break;
            n += ks.length;
        }
    }
    f->ck_key_no = key_no;
    f->ck_len = static_cast<uint16_t>(n);
    *len = f->ck_len;
    return f->ck_len != 0 ? f->ck : nullptr;
}

// Whether a record meets every value of a constraint set.
bool meets_constraint(const uint8_t* rec, const fscb* f) {
    fm_cmp_blk c;
    c.a = rec;
    c.a_packed = false;
    c.b = f->data;
    c.b_packed = true;
    c.count = f->run_count;
    c.runs = f->runs;
    return f->data == nullptr || fm_cmp_keys(&c) == 0;
}

// The record id of the current record, kept for the recheck flag.
struct rec_id {
    bool kept = false;
    std::vector<uint8_t> bytes;
};

void keep_rec_id(const arb* a, rec_id* id) {
    id->kept = true;
    if (a->rec_id_area != nullptr)
        id->bytes.assign(a->rec_id_area, a->rec_id_area + a->rec_id_len);
    else
        id->bytes.clear();
}

bool same_rec_id(const arb* a, const rec_id& id) {
    const std::size_t n = a->rec_id_area != nullptr ? a->rec_id_len : 0;
    return n == id.bytes.size() && (n == 0 || std::memcmp(a->rec_id_area, id.bytes.data(), n) == 0);
}

// Pads a variable-length record read shorter than the record from the
// prototype record, so that the caller sees the file's empty values there.
void pad_record(arb* a, const strm* s) {
    const pfb* p = strm_pfb(s);
    if (p == nullptr || !p->var_len || p->proto == nullptr || (a->flags & AF_FAST) || a->rec == nullptr ||
        a->data_len == 0)
        return;
    const uint16_t end = std::min(p->rec_len, a->rec_len);
    if (a->data_len < end)
        std::memcpy(a->rec + a->data_len, p->proto + a->data_len, end - a->data_len);
}

// The stored length of a variable-length record: trailing bytes equal to the
// prototype record (zero bytes without one) are cut, never below the end of
// the furthest key segment.
uint16_t trimmed_len(const arb* a, const pfb* p) {
    uint16_t len = std::min(p->rec_len, a->rec_len);
    const uint16_t min_len = std::max<uint16_t>(p->min_len, 1);
    while (len > min_len && a->rec[len - 1] == (p->proto != nullptr ? p->proto[len - 1] : 0))
        --len;
    return len;
}

int read_event(arb* a, strm* s, uint32_t flags) {
    return fm_run_evt(a, s, EVT_READ, (flags & AF_HOLD) ? EVK_READ_HOLD : EVK_READ);
}

// The request's key, key number and flags, restored after a positioning at
// a range start or an initial start.
struct saved_req {
    explicit saved_req(arb* a)
        : a_(a), flags(a->flags), lock_wait(a->lock_wait), key(a->key), key_len(a->key_len), key_no(a->key_no) {}
    void key_and_flags() const {
        a_->flags = flags;
        a_->key = key;
        a_->key_len = key_len;
        a_->key_no = key_no;
    }
    void all() const {
        key_and_flags();
        a_->lock_wait = lock_wait;
    }
    arb* a_;
    uint32_t flags;
    uint32_t lock_wait;
    uint8_t* key;
    uint16_t key_len;
    uint8_t key_no;
};

// Puts the request at the start of a range for a read or a start that
// begins at the range: the range's start key (type 1) or the constraint key
// (type 3).  A start must find a record there (0x20); a read of a
// constraint key must find it equal.  False when the range has no such key;
// the request is then left as it was.
bool set_range_start(arb* a, fscb* r, bool for_start) {
    const uint32_t keep = a->flags & AF_RANGE_KEEP;
    if (r->type == FSCB_RANGE) {
        if (!range_has_start(r))
            return false;
        a->key = r->start_key;
        a->key_len = r->start_len;
        a->flags = keep | AF_EXPLICIT_KEY | r->start_flags | (for_start ? uint32_t{AF_FAIL_IF_NONE} : uint32_t{0});
        return true;
    }
    if (r->type == FSCB_CONSTRAINT) {
        uint16_t len = 0;
        const uint8_t* ck = constraint_key(a, r, a->key_no, &len);
        if (ck == nullptr)
            return false;
        a->key = const_cast<uint8_t*>(ck);
        a->key_len = len;
        a->flags = keep | AF_EXPLICIT_KEY | (for_start ? AF_FAIL_IF_NONE : AF_EXACT);
        return true;
    }
    return false;
}

// The flags of a positioning at the range start that verify_pos_req chose
// (it has already put the start key into the request).
uint32_t range_start_flags(uint32_t flags, const fscb* r, uint32_t keep) {
    return (flags & keep) | AF_EXPLICIT_KEY | (r->type == FSCB_RANGE ? r->start_flags : AF_EXACT);
}
}  // namespace

// The end of a request's first range, for file systems that bound their own
// queries with it: the key, its length and the kind of end (1 bounded by the
// start prefix, 4 up to and including the end key, 5 before it) of a key
// range on the request's key, or the constraint key of a constraint set
// (the kind from the request's flags).  False when the request has no range
// or the range no end.
bool fm_range_end(arb* a, const uint8_t** key, uint16_t* len, uint8_t* kind) {
    fscb* f = a->owner != nullptr ? a->owner->scans : nullptr;
    if (f == nullptr)
        return false;
    if (f->type == FSCB_RANGE) {
        if (f->key_no != a->key_no || !range_bound(f, key, len))
            return false;
        *kind = range_has_end(f) ? ((f->end_flags & SCB_EXCLUSIVE) ? 5 : 4) : 1;
        return true;
    }
    if (f->type == FSCB_CONSTRAINT) {
        *key = constraint_key(a, f, a->key_no, len);
        *kind = (a->flags & AF_EXACT) ? 1 : (a->flags & AF_AFTER) ? 5 : 4;
        return *key != nullptr && *len != 0;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Key operations on the request.
// ---------------------------------------------------------------------------

int fm_key_cmp(arb* a) {
    const strm* s = cur_strm(a);
    if (s == nullptr) {
        os_report(MODULE, __LINE__, "fm_key_cmp() - missing current stream");
        return 0;
    }
    const fm_pkb* k = fm_key_runs(strm_pfb(s), a->key_no);
    if (k == nullptr || a->key == nullptr)
        return 0;
    fm_cmp_blk c;
    c.a = a->rec;
    c.a_packed = false;
    c.b = a->key;
    c.b_packed = true;
    c.partial = partial_of(k, a->key_len);
    c.count = k->count;
    c.runs = k->runs;
    return fm_cmp_keys(&c);
}

uint16_t fm_cmprs(arb* a) {
    const strm* s = cur_strm(a);
    if (s == nullptr) {
        os_report(MODULE, __LINE__, "fm_cmprs() - missing current stream");
        return 0;
    }
    const fm_pkb* k = fm_key_runs(strm_pfb(s), a->key_no);
    if (k == nullptr)
        return 0;
    const uint16_t len = req_key_len(a, k);
    if (a->key != nullptr && a->rec != nullptr) {
        fm_move_blk m;
        m.dst = a->key;
        m.dst_packed = true;
        m.src = a->rec;
        m.src_packed = false;
        m.partial = partial_of(k, len);
        m.count = k->count;
        m.runs = k->runs;
        fm_bld_key(&m);
    }
    return len;
}

void fm_uncmprs(arb* a) {
    const strm* s = cur_strm(a);
    if (s == nullptr) {
        os_report(MODULE, __LINE__, "fm_uncmprs() - missing current stream");
        return;
    }
    const fm_pkb* k = fm_key_runs(strm_pfb(s), a->key_no);
    if (k == nullptr || a->key == nullptr || a->rec == nullptr)
        return;
    fm_move_blk m;
    m.dst = a->rec;
    m.dst_packed = false;
    m.src = a->key;
    m.src_packed = true;
    m.partial = partial_of(k, a->key_len);
    m.count = k->count;
    m.runs = k->runs;
    fm_bld_key(&m);
}

// ---------------------------------------------------------------------------
// Scan ranges.
// ---------------------------------------------------------------------------

int verify_pos_req(arb* a, fscb* f) {
    strm* s = cur_strm(a);
    const fm_pkb* k = fm_key_runs(strm_pfb(s), a->key_no);
    if (f->type == FSCB_RANGE) {
        if (k == nullptr)
            return 1;
        const uint16_t rk = req_key_len(a, k);
        const uint8_t* bound = nullptr;
        uint16_t bound_len = 0;
        // Beyond the range: the stream has no position and the scan is over.
        auto beyond = [&]() {
            if (s != nullptr)
                s->state = ST_NO_POS;
            a->status = (a->flags & AF_EXACT) ? FM_ST_NO_KEY : FM_ST_NO_RECORD;
            return 0;
        };
        if (range_bound(f, &bound, &bound_len)) {
            const int c = cmp_req(a, k, bound, std::min(rk, bound_len));
            if (c > 0 || (c == 0 && (f->end_flags & SCB_EXCLUSIVE)))
                return beyond();
        }
        if (range_has_start(f)) {
            const int c = cmp_req(a, k, f->start_key, std::min(rk, f->start_len));
            if (c < 0 && (f->start_flags & SCB_PREFIX))
                return beyond();
            if (c < 0 || (c == 0 && (f->start_flags & SCB_EXCLUSIVE))) {
                a->key = f->start_key;
                a->key_len = f->start_len;
                return 2;
            }
        }
        return 1;
    }
    if (f->type == FSCB_CONSTRAINT) {
        uint16_t ck_len = 0;
        const uint8_t* ck = constraint_key(a, f, a->key_no, &ck_len);
        if (ck == nullptr || k == nullptr)
            return 1;
        // Compared over the shorter of the two keys: an explicit key holds
        // only its own length.
        switch (cmp_req(a, k, ck, std::min(req_key_len(a, k), ck_len))) {
        case 0: return 1;
        case 1: a->status = FM_ST_NO_KEY; return 0;
        case -1:
            a->key = const_cast<uint8_t*>(ck);
            a->key_len = ck_len;
            return 2;
        default: os_report(MODULE, __LINE__, "fmrec, verify_pos_req entered default in switch"); return 1;
        }
    }
    os_report(MODULE, __LINE__, "verify_pos_req() we should never get here!!!");
    return 1;
}

namespace {
// chk_pos for one key range.
int chk_range(const arb* a, const strm* s, const fscb* f, int from_rdnxt) {
    const pfb* p = strm_pfb(s);
    const fm_pkb* k = fm_key_runs(p, f->key_no);
    if (k == nullptr || a->rec == nullptr)
        return 1;
    int r = 1;
    const uint8_t* bound = nullptr;
    uint16_t bound_len = 0;
    if (range_bound(f, &bound, &bound_len)) {
        const int c = cmp_bound(a->rec, false, k, bound, bound_len);
        if (c > 0 || (c == 0 && (f->end_flags & SCB_EXCLUSIVE)))
            r = s->key_no == f->key_no ? 0 : 2;
    }
    if (r == 1 && range_has_start(f)) {
        const int c = cmp_bound(a->rec, false, k, f->start_key, f->start_len);
        if (c < 0 || (c == 0 && (f->start_flags & SCB_EXCLUSIVE)))
            r = 2;
    }
    if (r == 2 && !from_rdnxt) {
        // A read that named one record, or a full key, need not look further:
        // nothing after it can be the record asked for.
        if (a->flags & AF_BY_RECID)
            return 0;
        const fm_pkb* rk = fm_key_runs(p, s->key_no);
        const bool full_key = (a->flags & AF_EXPLICIT_KEY)
                                  ? rk != nullptr && (a->key_len == 0 || a->key_len >= runs_len(rk))
                                  : a->key_end == nullptr;
        if ((a->flags & AF_EXACT) && full_key && (!key_has_dups(p, s->key_no) || s->key_no == f->key_no))
            return 0;
    }
    return r;
}

// chk_pos for one constraint set.
int chk_constraint(const arb* a, const strm* s, fscb* f) {
    if (a->rec == nullptr)
        return 1;
    const pfb* p = strm_pfb(s);
    uint16_t ck_len = 0;
    const uint8_t* ck = constraint_key(a, f, s->key_no, &ck_len);
    const fm_pkb* k = fm_key_runs(p, s->key_no);
    if (ck == nullptr || k == nullptr)
        return meets_constraint(a->rec, f) ? 1 : 2;
    const bool dups = key_has_dups(p, s->key_no);
    const bool full = ck_len >= runs_len(k);
    const int c = cmp_bound(a->rec, false, k, ck, ck_len);
    if (c == 0) {
        if (meets_constraint(a->rec, f))
            return 1;
        return !dups && full ? 0 : 2;
    }
    if (c > 0)
        return 0;
    if (!full)
        return 2;
    return dups ? 2 : 0;
}
}  // namespace

int chk_pos(arb* a, int from_rdnxt) {
    const strm* s = cur_strm(a);
    if (s == nullptr) {
        os_report(MODULE, __LINE__, "chk_pos() - missing current stream");
        return 0;
    }
    int result = 1;
    for (fscb* f = a->owner->scans; f != nullptr; f = f->next) {
        int r = 1;
        switch (f->type) {
        case FSCB_RANGE: r = chk_range(a, s, f, from_rdnxt); break;
        case FSCB_QUERY: break;
        case FSCB_CONSTRAINT: r = chk_constraint(a, s, f); break;
        default: os_report(MODULE, __LINE__, "chk_pos() - invalid fscb_type"); return 0;
        }
        if (r == 0)
            return 0;
        if (r == 2)
            result = 2;
    }
    return result;
}

// ---------------------------------------------------------------------------
// The record operations.
// ---------------------------------------------------------------------------

int fm_start(arb* a) {
    fm_break_arb(a);
    strm* s = cur_strm(a);
    if (s == nullptr)
        return no_stream(a);
    if (!open_if_needed(a, s))
        return 0;
    fscb* r = a->owner->scans;
    if (r == nullptr || r->type == FSCB_QUERY || (r->type == FSCB_RANGE && r->key_no != a->key_no)) {
        // The stream follows the request's key from now on; the range checks
        // need to know whether that is the range's own key.
        s->key_no = a->key_no;
        const int ok = s->vec->start(a, s);
        s->state = ok ? ST_CURRENT : ST_NO_POS;
        return ok;
    }
    s->key_no = a->key_no;
    const saved_req saved(a);
    if (saved.flags & AF_FIRST) {
        set_range_start(a, r, true);
        const int ok = s->vec->start(a, s);
        saved.key_and_flags();
        if (ok) {
            s->state = ST_CURRENT;
            return 1;
        }
        if (r->type == FSCB_CONSTRAINT && a->status != FM_ST_NO_KEY && a->status != FM_ST_NO_RECORD) {
            s->state = ST_NO_POS;
            return 0;
        }
        // Nothing in the range yet: read next tries the range start again.
        s->state = ST_STARTED;
        return (saved.flags & AF_FAIL_IF_NONE) ? 0 : 1;
    }
    const int v = verify_pos_req(a, r);
    if (v == 0) {
        saved.key_and_flags();
        return (saved.flags & AF_FAIL_IF_NONE) ? 0 : 1;
    }
    if (v == 2)
        a->flags = range_start_flags(saved.flags, r, AF_RANGE_KEEP | AF_FAIL_IF_NONE);
    const int ok = s->vec->start(a, s);
    saved.key_and_flags();
    s->state = ok ? ST_CURRENT : ST_NO_POS;
    return ok;
}

namespace {
// The first positioning of a stream that was started (opened, or started
// before the range held a record): through the driver's start.
bool initial_start(arb* a, strm* s, fscb* r) {
    const saved_req saved(a);
    bool from_first = true;
    if (r != nullptr && r->type == FSCB_RANGE) {
        a->key_no = s->key_no;
        if (range_has_start(r) && s->key_no == r->key_no) {
            a->key = r->start_key;
            a->key_len = r->start_len;
            a->flags = (saved.flags & ~(AF_BY_RECID | AF_FIRST | AF_EXACT | AF_AFTER)) | r->start_flags |
                       AF_EXPLICIT_KEY | AF_FAIL_IF_NONE;
            from_first = false;
        }
    } else if (r != nullptr && r->type == FSCB_CONSTRAINT) {
        uint16_t len = 0;
        const uint8_t* ck = constraint_key(a, r, s->key_no, &len);
        if (ck != nullptr) {
            a->key_no = s->key_no;
            a->key = const_cast<uint8_t*>(ck);
            a->key_len = len;
            a->flags = (saved.flags & ~(AF_BY_RECID | AF_FIRST | AF_EXACT | AF_AFTER)) | AF_EXPLICIT_KEY |
                       AF_FAIL_IF_NONE;
            from_first = false;
        }
    }
    if (from_first) {
        a->flags |= AF_FIRST;
        if (r == nullptr && a->key_no != 255)
            a->key_no = 0;
        s->key_no = a->key_no;
    }
    const int ok = s->vec->start(a, s);
    saved.key_and_flags();
    if (ok)
        return true;
    if (from_first)
        os_report(MODULE, __LINE__, "initial positioning failed");
    if (a->status == FM_ST_NO_KEY)
        a->status = FM_ST_NO_RECORD;
    return false;
}

// Read next; kept, when given, is the record id the record read must have
// (the recheck flag of a read that passes over records).
int rdnxt_in(arb* a, strm* s, const rec_id* kept) {
    if (!open_if_needed(a, s))
        return 0;
    if (s->state == ST_NO_POS) {
        a->status = FM_ST_NO_POS;
        return 0;
    }
    fscb* r = a->owner->scans;
    if (s->state == ST_STARTED && !initial_start(a, s, r))
        return 0;
    rec_id own;
    if (kept == nullptr && (a->flags & AF_RECHECK)) {
        keep_rec_id(a, &own);
        kept = &own;
    }
    s->state = ST_NO_POS;
    const saved_req saved(a);
    if (r != nullptr && r->type != FSCB_QUERY) {
        a->flags |= AF_NO_STEAL;
        a->lock_wait = 0;
    }
    for (;;) {
        a->data_len = 0;
        const int ok = s->vec->rdnxt(a, s);
        if (ok)
            xlate_record(a, s);
        else if (!delivered(a->status)) {
            saved.all();
            return 0;
        }
        pad_record(a, s);
        const bool hold_taken = ok && (a->flags & AF_HOLD);
        int in_range = 1;
        if ((saved.flags & AF_EXACT) && fm_key_cmp(a) != 0)
            in_range = 0;
        else if (r != nullptr) {
            in_range = chk_pos(a, 1);
            if (in_range != 0 && in_range != 1 && in_range != 2) {
                os_report(MODULE, __LINE__, "fm_rdnxt() - bad chk_pos status");
                saved.all();
                return 0;
            }
        }
        if (in_range == 1 && kept != nullptr && !same_rec_id(a, *kept))
            in_range = 2;
        if (in_range == 0) {
            if (hold_taken)
                s->vec->release(a, s);
            s->state = ST_NO_POS;
            saved.all();
            a->status = FM_ST_NO_RECORD;
            return 0;
        }
        if (in_range == 2) {
            // Passing over: never take a hold from another stream for a
            // record that is not delivered, and let the driver move past a
            // record whose hold it was refused.
            a->flags |= AF_NO_STEAL;
            if (!ok)
                a->flags |= AF_PASSED;
            continue;
        }
        if (!read_event(a, s, a->flags)) {
            if (ok)
                continue;
            saved.all();
            return 0;
        }
        if (ok) {
            s->state = ST_CURRENT;
            saved.all();
            return 1;
        }
        if (a->status == FM_ST_LOCKED && saved.lock_wait == WAIT_FOREVER)
            continue;
        if (a->status == FM_ST_HELD && !(a->flags & AF_NO_STEAL))
            continue;
        s->state = ST_CURRENT;
        saved.all();
        return 0;
    }
}

// A read checked against the scan ranges or the recheck flag.  A retry of a
// read whose record was held by another stream steals the hold and keeps the
// record id of the first attempt.
int read_checked(arb* a, strm* s, const rec_id* retry_of) {
    const bool steal = retry_of != nullptr;
    rec_id kept;
    if (retry_of != nullptr)
        kept = *retry_of;
    else if (a->flags & AF_RECHECK)
        keep_rec_id(a, &kept);
    const saved_req saved(a);
    if (!steal)
        a->flags |= AF_NO_STEAL;
    a->lock_wait = 0;
    a->data_len = 0;
    fscb* r = a->owner->scans;
    if (!(saved.flags & AF_BY_RECID) && r != nullptr &&
        (r->type == FSCB_CONSTRAINT || (r->type == FSCB_RANGE && r->key_no == a->key_no))) {
        s->key_no = a->key_no;
        if (saved.flags & AF_FIRST) {
            set_range_start(a, r, false);
        } else {
            switch (verify_pos_req(a, r)) {
            case 0:
                saved.all();
                a->status = FM_ST_NO_KEY;
                return 0;
            case 1: break;
            case 2:
                // The key lies before the range: an exact read has nothing to
                // find, a generic one reads at the range start.
                if (saved.flags & AF_EXACT) {
                    saved.all();
                    a->status = FM_ST_NO_KEY;
                    return 0;
                }
                a->flags = range_start_flags(a->flags, r, AF_RANGE_KEEP);
                break;
            default:
                os_report(MODULE, __LINE__, "fm_read() - bad position verification");
                saved.all();
                return 0;
            }
        }
    } else if (!(saved.flags & AF_BY_RECID)) {
        s->key_no = a->key_no;
    }
    int ok = s->vec->read(a, s);
    saved.key_and_flags();
    if (ok)
        xlate_record(a, s);
    else if (!delivered(a->status)) {
        saved.all();
        return 0;
    }
    if (!(saved.flags & AF_BY_RECID))
        s->state = ST_CURRENT;
    pad_record(a, s);
    int c = chk_pos(a, 0);
    if (c == 1 && kept.kept && !same_rec_id(a, kept))
        c = 2;
    // A read by record id names one record: when that one is not in the
    // range there is no other to pass on to.
    if (c == 2 && (saved.flags & AF_BY_RECID))
        c = 0;
    switch (c) {
    case 1:
        if (ok) {
            s->state = ST_CURRENT;
            saved.all();
            return read_event(a, s, saved.flags);
        }
        break;
    case 0:
        if (ok && (saved.flags & AF_HOLD))
            s->vec->release(a, s);
        saved.all();
        a->status = FM_ST_NO_KEY;
        return 0;
    case 2: {
        // An exact read of a key held in the record stops at the first record
        // with another key: the key read is packed into an explicit key.
        uint8_t packed[256];
        const bool temp_key = (saved.flags & AF_EXACT) && !(saved.flags & AF_EXPLICIT_KEY) &&
                              fm_key_len(strm_pfb(s), a->key_no) <= sizeof packed;
        if (temp_key) {
            a->key = packed;
            a->key_len = 0;
            a->key_len = fm_cmprs(a);
            a->flags |= AF_EXPLICIT_KEY;
        }
        ok = rdnxt_in(a, s, kept.kept ? &kept : nullptr);
        if (!ok) {
            if (temp_key)
                fm_uncmprs(a);
            if (!delivered(a->status))
                s->state = ST_NO_POS;
            if (a->status == FM_ST_NO_RECORD)
                a->status = FM_ST_NO_KEY;
        }
        saved.all();
        if (ok)
            return 1;
        break;
    }
    default:
        os_report(MODULE, __LINE__, "fm_read() - invalid chk_pos status");
        saved.all();
        return 0;
    }
    // The record was delivered without its hold.  A conflict with another
    // stream of this process is read again, taking the hold over, unless
    // the caller forbade that; once, so that a hold that cannot be taken
    // over ends the read instead of repeating it.
    saved.all();
    if (a->status == FM_ST_HELD && !(saved.flags & AF_NO_STEAL) && !steal)
        return read_checked(a, s, &kept);
    return 0;
}
}  // namespace

int fm_read(arb* a) {
    fm_break_arb(a);
    strm* s = cur_strm(a);
    if (s == nullptr)
        return no_stream(a);
    if (!open_if_needed(a, s))
        return 0;
    s->state = ST_NO_POS;
    if ((a->flags & AF_RECHECK) || a->owner->scans != nullptr)
        return read_checked(a, s, nullptr);
    a->data_len = 0;
    if (!(a->flags & AF_BY_RECID))
        s->key_no = a->key_no;
    if (s->vec->read(a, s)) {
        xlate_record(a, s);
        s->state = ST_CURRENT;
        pad_record(a, s);
        return read_event(a, s, a->flags);
    }
    if (a->flags & AF_BY_RECID)
        s->state = ST_CURRENT;
    if (!delivered(a->status))
        return 0;
    pad_record(a, s);
    s->state = ST_CURRENT;
    read_event(a, s, a->flags);
    return 0;
}

int fm_rdnxt(arb* a) {
    fm_break_arb(a);
    strm* s = cur_strm(a);
    if (s == nullptr)
        return no_stream(a);
    return rdnxt_in(a, s, nullptr);
}

namespace {
// Write and rewrite: the variable length is computed for the driver when
// the caller gave none, and given back as 0.
int update(arb* a, strm* s, fms_stream_op op, int kind) {
    fm_run_evt(a, s, EVT_PRE_UPDATE, kind);
    const pfb* p = strm_pfb(s);
    const bool computed = p != nullptr && p->var_len && a->data_len == 0 && a->rec != nullptr;
    if (computed)
        a->data_len = trimmed_len(a, p);
    const int ok = op(a, s);
    if (computed)
        a->data_len = 0;
    if (ok)
        fm_run_evt(a, s, EVT_POST_UPDATE, kind);
    return ok;
}
}  // namespace

int fm_write(arb* a) {
    fm_break_arb(a);
    strm* s = cur_strm(a);
    if (s == nullptr)
        return no_stream(a);
    if (!open_if_needed(a, s))
        return 0;
    s->state = ST_NO_POS;
    return update(a, s, s->vec->write, EVK_WRITE);
}

int fm_rewrite(arb* a) {
    fm_break_arb(a);
    strm* s = cur_strm(a);
    if (s == nullptr)
        return no_stream(a);
    if (!open_if_needed(a, s))
        return 0;
    return update(a, s, s->vec->rewrite, EVK_REWRITE);
}

int fm_del(arb* a) {
    fm_break_arb(a);
    strm* s = cur_strm(a);
    if (s == nullptr)
        return no_stream(a);
    if (!open_if_needed(a, s))
        return 0;
    const pfb* p = strm_pfb(s);
    if (p == nullptr || p->org != FDB_ORG_KEYED) {
        a->status = FM_ST_NOT_INDEXED;
        return 0;
    }
    const int ok = s->vec->del(a, s);
    if (ok)
        fm_run_evt(a, s, EVT_POST_UPDATE, EVK_DELETE);
    return ok;
}

int fm_release(arb* a) {
    fm_break_arb(a);
    strm* s = cur_strm(a);
    if (s == nullptr)
        return no_stream(a);
    return s->vec->release(a, s);
}

// ---------------------------------------------------------------------------
// Record images of the INITIAL design file, cached in the prototype file.
// ---------------------------------------------------------------------------

// The prototype file's request, made by the file manager's start-up.
extern arb* fm_proto_req;

namespace {
// Record of the prototype file: an 18-byte header, then the image.  The
// first 14 bytes are the file's unique key.
namespace proto_rec {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr Field name{5, 8};
constexpr std::size_t kind = 13;
constexpr std::size_t key_len = 14;
constexpr std::size_t image_len = 14;  // u16
constexpr std::size_t refs = 16;       // u16
constexpr std::size_t size = 18;
}  // namespace proto_rec
static_assert(fields_fit(proto_rec::size, {proto_rec::ap, proto_rec::ver, proto_rec::name, u8_at(proto_rec::kind),
                                           bytes_at(0, proto_rec::key_len), u16_at(proto_rec::image_len),
                                           u16_at(proto_rec::refs)}));

// Record of the INITIAL file: file name, kind, sequence, then a part of the
// image.
namespace initial_rec {
constexpr Field name{0, 8};
constexpr std::size_t kind = 8;
constexpr std::size_t key_len = 9;  // name and kind: every part of one image
constexpr std::size_t data = 13;
}  // namespace initial_rec
// The image's part follows the head.
static_assert(fields_fit(initial_rec::data,
                         {initial_rec::name, u8_at(initial_rec::kind), bytes_at(0, initial_rec::key_len)}));

// The INITIAL file held open, of one application version at a time.
struct held_initial {
    arb* req = nullptr;
    uint32_t epoch = 0;
    arb* proto = nullptr;  // the prototype file's request when it was opened
    bool opening = false;
    char ap[3] = {};
    char ver[2] = {};
    fdb f;
    fdb_keys keys;
};
held_initial initial;

bool allow_opt_zero() {
    static const bool set = std::getenv("VORN_ALLOW_OPT_ZERO") != nullptr;
    return set;
}

// Reads the prototype file's block of a header key, by reference.
int proto_read(arb* pr, uint8_t* key, uint32_t extra) {
    pr->key = key;
    pr->key_len = proto_rec::key_len;
    pr->key_no = 0;
    pr->key_end = nullptr;
    pr->flags = AF_EXACT | AF_EXPLICIT_KEY | AF_FAST | extra;
    return fm_read(pr);
}

// The request of the INITIAL file of the descriptor's application version,
// opened when needed; null with the open's status in the descriptor.
arb* initial_req(fdb* f) {
    if (initial.req != nullptr && (initial.epoch != mm_epoch() || initial.proto != fm_proto_req))
        initial.req = nullptr;  // the file manager started again
    if (initial.req != nullptr &&
        (std::memcmp(initial.ap, f->ap, 3) != 0 || std::memcmp(initial.ver, f->ver, 2) != 0)) {
        arb* old = initial.req;
        initial.req = nullptr;
        if (!FM_CLOSE(old, 0))
            checkstat(old->status, "close failed", MODULE, __LINE__);
    }
    if (initial.req != nullptr)
        return initial.req;
    // The INITIAL file is variable-length itself, so its own open asks for
    // an image again; that nested request gets none.
    if (initial.opening)
        return nullptr;
    char ap[4] = {}, ver[3] = {};
    std::memcpy(ap, f->ap, 3);
    std::memcpy(ver, f->ver, 2);
    INIT_DINIT_FDB(&initial.f, &initial.keys, ap, ver);
    const uint32_t flags = allow_opt_zero() && !IS_BOB_AP(f->ap) ? uint32_t{0} : uint32_t{OF_OPTIONAL};
    int opened = 0;
    {
        struct opening_mark {
            opening_mark() { initial.opening = true; }
            ~opening_mark() { initial.opening = false; }
        } mark;
        opened = FM_OPEN(&initial.f, com->sess_scope, flags, 0xF, 0xF);
    }
    if (!opened) {
        f->status = initial.f.status;
        f->detail = initial.f.detail;
        return nullptr;
    }
    initial.req = initial.f.req;
    initial.epoch = mm_epoch();
    initial.proto = fm_proto_req;
    std::memcpy(initial.ap, f->ap, 3);
    std::memcpy(initial.ver, f->ver, 2);
    return initial.req;
}
}  // namespace

uint8_t* fm_cache(fdb* f, uint8_t kind) {
    if (f->open_flags & OF_OPTIONAL) {
        f->status = 0;
        return nullptr;
    }
    arb* pr = fm_proto_req;
    if (pr == nullptr)
        return nullptr;
    uint8_t key[proto_rec::key_len];
    std::memcpy(key + proto_rec::ap.off, f->ap, proto_rec::ap.len);
    std::memcpy(key + proto_rec::ver.off, f->ver, proto_rec::ver.len);
    std::memcpy(key + proto_rec::name.off, f->name, proto_rec::name.len);
    key[proto_rec::kind] = kind;
    if (proto_read(pr, key, 0)) {
        uint8_t* blk = pr->rec;
        if (get_u16(blk, proto_rec::image_len) != f->rec_len)
            return nullptr;
        put_u16(blk, proto_rec::refs, static_cast<uint16_t>(get_u16(blk, proto_rec::refs) + 1));
        return blk + proto_rec::size;
    }

    arb* ir = initial_req(f);
    if (ir == nullptr)
        return nullptr;
    uint8_t ikey[initial_rec::key_len];
    std::memcpy(ikey + initial_rec::name.off, f->name, initial_rec::name.len);
    ikey[initial_rec::kind] = kind;
    ir->key = ikey;
    ir->key_len = initial_rec::key_len;
    ir->key_no = 0;
    ir->key_end = nullptr;
    ir->flags = AF_EXACT | AF_EXPLICIT_KEY | AF_FAST;
    if (!fm_read(ir)) {
        f->status = ir->status;
        f->detail = ir->detail;
        return nullptr;
    }
    mm_pool* pool = fm_pool();
    if (pool == nullptr)
        return nullptr;
    auto* blk = static_cast<uint8_t*>(mm_alloc(pool, proto_rec::size + f->rec_len));
    std::memcpy(blk, key, proto_rec::key_len);
    put_u16(blk, proto_rec::image_len, f->rec_len);
    put_u16(blk, proto_rec::refs, 1);
    uint32_t filled = 0;
    for (;;) {
        const uint16_t len = ir->data_len != 0 ? ir->data_len : ir->rec_len;
        const uint32_t part = len > initial_rec::data ? len - initial_rec::data : 0;
        if (part > f->rec_len - filled)
            break;
        std::memcpy(blk + proto_rec::size + filled, ir->rec + initial_rec::data, part);
        filled += part;
        if (filled == f->rec_len) {
            pr->rec = blk;
            pr->flags = AF_FAST;
            pr->data_len = 0;
            if (!fm_write(pr))
                checkstat(pr->status, "write failed", MODULE, __LINE__);
            return blk + proto_rec::size;
        }
        ir->flags = AF_EXACT | AF_EXPLICIT_KEY | AF_FAST;
        if (!fm_rdnxt(ir))
            break;
    }
    mm_free(blk);
    f->status = FM_ST_IMAGE;
    return nullptr;
}

int fm_uncache(uint8_t* image) {
    arb* pr = fm_proto_req;
    if (image == nullptr || pr == nullptr)
        return 0;
    uint8_t key[proto_rec::key_len];
    std::memcpy(key, image - proto_rec::size, proto_rec::key_len);
    if (!proto_read(pr, key, AF_HOLD)) {
        checkstat(pr->status, "fm_uncache() - read failed", MODULE, __LINE__);
        return 0;
    }
    uint8_t* blk = pr->rec;
    const uint16_t refs = get_u16(blk, proto_rec::refs);
    if (refs > 1) {
        put_u16(blk, proto_rec::refs, static_cast<uint16_t>(refs - 1));
        pr->flags = AF_FAST;
        fm_release(pr);
        return 1;
    }
    put_u16(blk, proto_rec::refs, 0);
    // By reference: the driver must not free the block, which is ours.
    pr->flags = AF_FAST;
    if (!fm_del(pr)) {
        checkstat(pr->status, "fm_uncache() - delete failed", MODULE, __LINE__);
        return 0;
    }
    mm_free(blk);
    return 1;
}

// ---------------------------------------------------------------------------
// File event points.
// ---------------------------------------------------------------------------

// Runs an event point of the physical file's event process around a read or
// an update; 0 when a read's event point rejected the record.
int fm_run_evt(arb* a, strm* s, int event_point, int kind) { return fm_evt_record(a, s, event_point, kind); }

// ---------------------------------------------------------------------------
// File-manager wrappers of the record operations.
// ---------------------------------------------------------------------------

uint8_t* fm_rdnxt_fast(arb* a, uint32_t flags) {
    a->flags = flags | AF_FAST;
    return fm_rdnxt(a) ? a->rec : nullptr;
}

uint8_t* fm_read_fast(arb* a, uint32_t flags) {
    a->flags = flags | AF_FAST;
    return fm_read(a) ? a->rec : nullptr;
}

uint8_t* FM_READ_RECNO(arb* a, uint32_t rec_no) {
    a->rec_no = rec_no;
    a->flags = AF_BY_RECNO;
    return fm_read(a) ? a->rec : nullptr;
}

void PROTO_FULL(arb* a, uint8_t key_no, uint8_t* rec) {
    a->rec = rec;
    a->key_no = key_no;
    a->key_end = nullptr;
}
