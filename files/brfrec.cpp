// Record operations on a native file through an access handle: reads by
// position, by record number and along the current key, holds against
// other processes, writes, rewrites and deletes that keep every key of the
// file in step with the record, the definition of keys with the build of
// their indexes, and the preload of a record file for sequential reading.
//
// Lock order, the same in every engine process: a record hold first, then
// the header lock of NAME.dat (byte 0), then the header lock of NAME.key,
// which the key layer takes and gives back around each single key change.
// A write holds the NAME.dat header lock from the allocation until the
// record and all its keys are on disk, so that no other process reuses the
// space or sees the end move in between.  A read holds it shared, from its
// look for a journal until its record is copied (locked_read): the key step
// that finds the record's offset and the copy of the record then see the
// pair between two changes.  A read never waits for a record's hold while
// it holds that lock (the holder may be waiting for the lock to change the
// record): it tries the hold, and waits for it with no lock held and reads
// again (take_hold).
//
// A change that fails half-way is taken back before its status is given:
// keys already added are removed, keys already changed are changed back,
// and space already allocated goes back to the free list.  A record is on
// disk before any key leads to it (a write, and a rewrite that moves the
// record), and its space is freed only after its keys are gone.
//
// A process killed half-way cannot take anything back: every write,
// rewrite (also in place), delete, key definition and upgrade therefore
// runs as one change of the pair with a rollback journal, and every read
// first rolls back a journal that a killed writer left (files/brfjnl.cpp),
// except a step along a key served from the leaf the key layer confirmed
// just before (brf_read_next).
//
// Records are read through the read-only mapping of NAME.dat where that is
// safe (brf_mapped), else with pread.  System calls per read: a step of a
// key-order scan served from a confirmed leaf none; a locked step 3 (the
// record file's lock shared, the look for a journal, the release: the key
// layer takes no lock of its own under it, since every writer of NAME.key
// holds the record file's lock exclusively); a look-up by key 3.  A
// key-order scan takes one locked step per leaf of its key (the step up
// from the leaf's end; the step down to the next leaf is served from a copy
// taken under the same lock), about 0.03 system calls a step.
//
// A key-order scan spends its time in the steps served from a confirmed
// leaf, and there in waiting for its records, which lie in NAME.dat in the
// order they were written, not in key order: such a step takes its entry
// from the key layer (which keeps the leaf's key geometry from the
// confirmation), every 16th step asks for the records of the 16 entries 16
// to 31 ahead at once (prefetch_span), and it reads its own record by a
// short way (read_served) when no hold is wanted or held and the record's
// header and data lie below the safe length: the header's flags and length,
// one copy.
// Every other case takes read_at_offset whole.  A served step takes no lock
// at all, so a writer waits at most for one locked step; its entry comes
// from a leaf whose age on disk is still that of the copy confirmed under
// the lock, and its record is checked after the copy (the leaf's age and
// the key file header's, which a rewrite in place advances before it
// writes): a record that does not check out is read again under the lock
// from the entry's value (step_again).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"

namespace {

// The record operations belong to the record layer: its fatal reports
// carry its module name.
constexpr char MODULE[] = "BRF";

constexpr int64_t FIRST_REC = static_cast<int64_t>(BRF_HDR_REGION);  // 512
constexpr uint32_t REC_OVERHEAD = BRF_REC_HDR + BRF_TRAILER;          // 16
constexpr uint16_t WHOLE_RECORD = 32767;  // key building takes every segment whole
constexpr uint32_t KEY_TRACKING = 0x01;   // bt_file flag: lock tracking on

// The access has a key-file access with a current key.
bool has_key(const brf_access* a) { return a->keys != nullptr && a->keys->key >= 0; }

// A change of the pair runs under the header lock of NAME.dat, waited for,
// with its journal (files/brfjnl.cpp): whole or not at all for the next
// process, whenever this one is killed.  A raw file only takes the lock.
bool lock_hdr(brf_access* a) { return jnl_begin(a) == VS_OK; }

void unlock_hdr(brf_access* a) { jnl_end(a); }

// The lock kind of a hold at an offset; it only chooses the waiting message.
int hold_kind(const brf_file* f, int64_t off) {
    if (brf_is_raw(f))
        return LK_RAW_RECORD;
    return off == 0 ? LK_REC_HDR : LK_RECORD;
}

// ---------------------------------------------------------------------------
// Keys of the file, as the in-memory key-file header describes them.
// ---------------------------------------------------------------------------

int key_count(const brf_file* f) {
    if (f->keys == nullptr)
        return 0;
    return std::min<int>(get_u8(f->keys->hdr, bt_hdr::key_count), BT_MAX_KEYS);
}

const uint8_t* key_desc(const brf_file* f, int k) {
    return f->keys->hdr + bt_hdr::keys + static_cast<std::size_t>(k) * bt_hdr::key_size;
}

std::size_t key_len(const brf_file* f, int k) {
    return std::min<std::size_t>(get_u16(key_desc(f, k), bt_keyd::key_len), BT_MAX_KEY_LEN);
}

int seg_count(const brf_file* f, int k) {
    return std::min<int>(get_u8(key_desc(f, k), bt_keyd::seg_count), BT_MAX_KEYS);
}

// The first byte behind every segment of every key: the key layer reads a
// record that far whatever the record's own length.
std::size_t key_extent(const brf_file* f) {
    std::size_t end = 0;
    for (int k = 0; k < key_count(f); ++k) {
        const uint8_t* kd = key_desc(f, k);
        for (int s = 0; s < seg_count(f, k); ++s) {
            const uint8_t* seg = kd + bt_keyd::segs + static_cast<std::size_t>(s) * bt_keyd::seg_size;
            end = std::max<std::size_t>(end, get_u16(seg, 2) + static_cast<std::size_t>(seg[1]));
        }
    }
    return end;
}

// A record as the key layer reads it.  A variable-length record may end
// before the segments of a key; it is then seen with zero bytes behind it,
// the same bytes whenever its keys are built, so that its entries are found
// again.
class rec_image {
public:
    rec_image(const brf_file* f, const uint8_t* data, std::size_t n) : p_(data) {
        const std::size_t need = key_extent(f);
        if (n < need) {
            pad_.assign(need, 0);
            if (n > 0)
                std::memcpy(pad_.data(), data, n);
            p_ = pad_.data();
        }
    }
    const uint8_t* data() const { return p_; }

private:
    const uint8_t* p_;
    std::vector<uint8_t> pad_;
};

// A key's value in a record is null when the key has no segments, or when
// it has a null value and the record's value equals it.  A key without a
// null value is never null.
bool brf_null_key(const brf_access* a, int k, const uint8_t* rec) {
    const brf_file* f = a->file;
    if (seg_count(f, k) == 0)
        return true;
    const uint8_t* nv = f->null_keys[k];
    if (nv == nullptr)
        return false;
    uint8_t v[BT_MAX_KEY_LEN];
    bt_build_key(f->keys, k, rec, WHOLE_RECORD, v, 0);
    return std::memcmp(v, nv, key_len(f, k)) == 0;
}

// The null value of a key: all zero bytes, or with null keys suppressed the
// key's value in the template record.
int brf_set_null_key(brf_access* a, int k, int suppress, const uint8_t* template_rec) {
    brf_file* f = a->file;
    if (k < 0 || k >= BT_MAX_KEYS)
        return VS_OK;
    if (f->null_keys[k] != nullptr) {
        mm_free(f->null_keys[k]);
        f->null_keys[k] = nullptr;
    }
    const std::size_t len = std::max<std::size_t>(key_len(f, k), 1);
    auto* nv = static_cast<uint8_t*>(mm_alloc(mm_gen_pool(), len));
    if (nv == nullptr)
        return VS_NO_MEMORY;
    mm_label(nv, "null key %d for %s", k, f->base);
    std::memset(nv, 0, len);
    if (suppress != 0 && template_rec != nullptr)
        bt_build_key(f->keys, k, template_rec, WHOLE_RECORD, nv, 0);
    f->null_keys[k] = nv;
    return VS_OK;
}

// The whole position of a key-file access.  The key layer leaves its
// position on the entry it last changed; the upkeep of a record's keys
// must not move the access's own position.
struct key_pos {
    int32_t key = -1, pos_key = -1, page = -1, rec_off = -1;
    int16_t index = -1;
    uint8_t match = 0;
    uint8_t value[BT_MAX_KEY_LEN] = {};
};

key_pos save_pos(const baccess* ka) {
    key_pos p;
    p.key = ka->key;
    p.pos_key = ka->pos_key;
    p.page = ka->page;
    p.rec_off = ka->rec_off;
    p.index = ka->index;
    p.match = ka->match;
    std::memcpy(p.value, ka->value, sizeof p.value);
    return p;
}

void restore_pos(baccess* ka, const key_pos& p) {
    ka->key = p.key;
    ka->pos_key = p.pos_key;
    ka->page = p.page;
    ka->rec_off = p.rec_off;
    ka->index = p.index;
    ka->match = p.match;
    std::memcpy(ka->value, p.value, sizeof p.value);
}

// The keys in the order of adding and deleting: every key other than the
// current one in key-number order, then the current key.
int key_order(const brf_access* a, int* order) {
    const int n = key_count(a->file);
    const int cur = a->keys->key;
    int m = 0;
    for (int k = 0; k < n; ++k)
        if (k != cur)
            order[m++] = k;
    if (cur >= 0 && cur < n)
        order[m++] = cur;
    return m;
}

// Inserts the record's entry into every key where its value is not null.
// A failure removes the entries already added, newest first.
int brf_add_keys(brf_access* a, const uint8_t* rec, int32_t off) {
    baccess* ka = a->keys;
    const key_pos saved = save_pos(ka);
    int order[BT_MAX_KEYS];
    const int m = key_order(a, order);
    int added[BT_MAX_KEYS];
    int na = 0;
    int st = VS_OK;
    for (int i = 0; i < m; ++i) {
        const int k = order[i];
        if (brf_null_key(a, k, rec))
            continue;
        bt_select_key(ka, k);
        const int s = bt_insert(ka, rec, off);
        if (s == VS_OK || s == VS_KEY_ADDED) {
            added[na++] = k;
            continue;
        }
        st = s;
        break;
    }
    if (st != VS_OK) {
        for (int j = na - 1; j >= 0; --j) {
            bt_select_key(ka, added[j]);
            if (bt_delete(ka, rec, off) != VS_OK)
                os_report(MODULE, __LINE__, added[j] == saved.key ? "key delete failed." : "key delete failed");
        }
    }
    restore_pos(ka, saved);
    return st;
}

// Removes the record's entry from every key where its value is not null.
// An entry that cannot be removed is a damaged key file: fatal.
int brf_del_keys(brf_access* a, const uint8_t* rec, int32_t off) {
    baccess* ka = a->keys;
    const key_pos saved = save_pos(ka);
    int order[BT_MAX_KEYS];
    const int m = key_order(a, order);
    int st = VS_OK;
    for (int i = 0; i < m; ++i) {
        const int k = order[i];
        if (brf_null_key(a, k, rec))
            continue;
        bt_select_key(ka, k);
        st = bt_delete(ka, rec, off);
        if (st != VS_OK) {
            os_report(MODULE, __LINE__, k == saved.key ? "key delete failed." : "key delete failed");
            break;
        }
    }
    restore_pos(ka, saved);
    return st;
}

enum key_change : uint8_t { KC_NONE, KC_INSERT, KC_DELETE, KC_CHANGE };

// Takes one key from the old record to the new one.
int change_key(baccess* ka, key_change c, const uint8_t* from, const uint8_t* to, int32_t from_off, int32_t to_off) {
    switch (c) {
    case KC_INSERT: {
        const int s = bt_insert(ka, to, to_off);
        return s == VS_KEY_ADDED ? VS_OK : s;
    }
    case KC_DELETE: return bt_delete(ka, from, from_off);
    case KC_CHANGE: {
        const int s = bt_change(ka, from, to, from_off, to_off);
        if (s != VS_OK && s != VS_KEY_ADDED) {
            // A change of value inserts the new entry before it deletes
            // the old one: when the delete failed, the new entry is gone
            // again before the failure is answered.  No other entry can
            // carry the new value and the new offset.
            bt_delete(ka, to, to_off);
            return s;
        }
        return VS_OK;
    }
    case KC_NONE: break;
    }
    return VS_OK;
}

// Takes every key from the old record at old_off to the new one at new_off,
// in key-number order; on a failure the keys already changed are changed
// back, newest first.  The position is kept; when it stood on the record
// that moved, it follows the record to its new offset.
int brf_chg_keys(brf_access* a, const uint8_t* old_rec, const uint8_t* new_rec, int32_t old_off, int32_t new_off) {
    baccess* ka = a->keys;
    key_pos saved = save_pos(ka);
    const int n = key_count(a->file);
    key_change done[BT_MAX_KEYS] = {};
    int st = VS_OK;
    int k = 0;
    for (; k < n; ++k) {
        const bool old_null = brf_null_key(a, k, old_rec);
        const bool new_null = brf_null_key(a, k, new_rec);
        key_change c = KC_NONE;
        if (old_null && !new_null)
            c = KC_INSERT;
        else if (!old_null && new_null)
            c = KC_DELETE;
        else if (!old_null && !new_null)
            c = KC_CHANGE;
        if (c == KC_NONE)
            continue;
        bt_select_key(ka, k);
        st = change_key(ka, c, old_rec, new_rec, old_off, new_off);
        if (st != VS_OK)
            break;
        done[k] = c;
    }
    if (st != VS_OK) {
        for (int j = k - 1; j >= 0; --j) {
            if (done[j] == KC_NONE)
                continue;
            const key_change back = done[j] == KC_INSERT ? KC_DELETE : done[j] == KC_DELETE ? KC_INSERT : KC_CHANGE;
            bt_select_key(ka, j);
            change_key(ka, back, new_rec, old_rec, new_off, old_off);
        }
    } else if (saved.rec_off == old_off) {
        saved.rec_off = new_off;
    }
    restore_pos(ka, saved);
    return st;
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------

// What a read answers inside the record layer when the hold it wants must
// be waited for: the wait happens with no lock held and the read is made
// again (locked_read).  Never answered to a caller.
constexpr int HOLD_WAIT = 1000;

bool drop_hold_byte(brf_access* a);

// The hold a read takes of the record at off when one is wanted (brf_hold);
// *took tells whether this read took it.  A hold that the read waited for
// outside the header lock (wait_off) is that hold when the read came back
// to the same record; when it came to another one, it is given back and
// wanted again.  Under NAME.dat's header lock taken shared, a hold that
// another process has is only tried: that process may be waiting for the
// header lock to change its record while this read waits for its hold.
// The read then answers HOLD_WAIT, with the offset in wait_off.
int take_hold(brf_access* a, int64_t off, bool* took) {
    *took = false;
    if (a->wait_off >= 0) {
        if (a->wait_off == off && (a->hold & BRF_HOLDING) != 0 && a->held_off == off) {
            a->wait_off = -1;
            *took = true;
            return VS_OK;
        }
        drop_hold_byte(a);
        a->held_off = -1;
        a->wait_off = -1;
        a->hold = static_cast<uint8_t>(a->hold | BRF_HOLD_NEXT | BRF_HOLD_WAIT);
    }
    const bool wanted = (a->hold & BRF_HOLD_NEXT) != 0;
    if (wanted && (a->hold & (BRF_HOLD_WAIT | BRF_HOLDING)) == BRF_HOLD_WAIT && a->file->reading > 0) {
        a->hold = static_cast<uint8_t>(a->hold & ~BRF_HOLD_WAIT);
        const int hs = brf_hold(a, off);
        if (hs == VS_OK) {
            *took = true;
            return hs;
        }
        a->hold = static_cast<uint8_t>(a->hold | BRF_HOLD_WAIT);
        if (hs != VS_LOCKED)
            return hs;
        a->wait_off = static_cast<int32_t>(off);
        return HOLD_WAIT;
    }
    const int hs = brf_hold(a, off);
    *took = wanted && hs == VS_OK;
    return hs;
}

}  // namespace

void (*brf_read_pause)(const brf_access* a) = nullptr;

namespace {

// Reads the record at an offset, taking the hold when one is wanted.
// position: the record number the offset was found for, or -1 when it
// comes from a key.  Reached by its number, a free-list block or a record
// not yet committed is no record to the caller, and the record's number is
// its position, whatever its header says: a walk by record number goes on
// from the position it reached, so that a damaged number in a header (one
// below its position would lead the walk back to where it was) cannot turn
// it round.  The analyser reports such a header.
int read_at_offset(brf_access* a, int64_t off, int32_t position, uint8_t* buf, uint16_t size, uint16_t* len) {
    brf_file* f = a->file;
    const bool by_number = position >= 0;
    const bool raw = brf_is_raw(f);
    bool took = false;
    const int hs = take_hold(a, off, &took);
    if (hs == HOLD_WAIT)
        return hs;
    if (hs != VS_OK && hs != VS_HELD && hs != VS_LOCKED)
        return brf_set_status(a, hs);
    if (brf_read_pause != nullptr)
        brf_read_pause(a);
    // Only a hold this read took is given back when the read fails: the
    // record that the access held before stays held.
    auto fail = [&](int st) {
        if (took)
            brf_release(a);
        return brf_set_status(a, st);
    };

    brf_rec_header h;
    uint32_t dlen = 0;
    uint32_t rec_len = 0;
    int32_t number = 0;
    bool mapped = false;  // read through the mapping: the file position is left alone
    if (raw) {
        rec_len = f->hdr.rec_len;
        dlen = std::min<uint32_t>(rec_len, size);
        if (brf_read_at(f, off, buf, dlen) != VS_OK)
            return fail(VS_BAD_RECORD);
        number = static_cast<int32_t>(off / rec_len);
    } else if (brf_is_fixed(f)) {
        rec_len = f->hdr.rec_len;
        dlen = std::min<uint32_t>(rec_len, size);
        if (const uint8_t* m = brf_mapped(f, off, rec_len + REC_OVERHEAD); m != nullptr) {
            h = brf_decode_rec(m);
            std::memcpy(buf, m + BRF_REC_HDR, dlen);
            mapped = true;
        } else {
            // Header, data and trailer in one vectored read.
            uint8_t hb[BRF_REC_HDR], tb[BRF_TRAILER];
            std::vector<uint8_t> rest(rec_len - dlen);
            iovec iov[4];
            int cnt = 0;
            iov[cnt++] = {hb, sizeof hb};
            iov[cnt++] = {buf, dlen};
            if (!rest.empty())
                iov[cnt++] = {rest.data(), rest.size()};
            iov[cnt++] = {tb, sizeof tb};
            if (fd_lseek(f->slot, static_cast<off_t>(off), SEEK_SET) != static_cast<off_t>(off))
                return fail(VS_SEEK);
            ssize_t r;
            do
                r = fd_readv(f->slot, iov, cnt);
            while (r < 0 && errno == EINTR);
            if (r != static_cast<ssize_t>(rec_len + REC_OVERHEAD))
                return fail(VS_BAD_RECORD);
            h = brf_decode_rec(hb);
        }
        number = by_number ? position : static_cast<int32_t>(h.number);
    } else {
        const uint8_t* m = brf_mapped(f, off, BRF_REC_HDR);
        if (m != nullptr)
            h = brf_decode_rec(m);
        else if (brf_read_rec(f, off, &h) != VS_OK)
            return fail(VS_BAD_RECORD);
        if ((h.flags & BRF_DELETED) != 0 || (by_number && (h.flags & BRF_UNCOMMITTED) != 0)) {
            a->last_rec = by_number ? position : static_cast<int32_t>(h.number);
            a->last_off = static_cast<int32_t>(off);
            return fail(VS_DELETED);
        }
        if (h.length == 0)
            return fail(VS_BAD_RECORD);
        rec_len = h.length;
        dlen = std::min<uint32_t>(rec_len, size);
        const uint8_t* d = m != nullptr ? brf_mapped(f, off + static_cast<int64_t>(BRF_REC_HDR), dlen) : nullptr;
        if (d != nullptr) {
            std::memcpy(buf, d, dlen);
            mapped = true;
        } else if (brf_read_at(f, off + BRF_REC_HDR, buf, dlen) != VS_OK) {
            return fail(VS_BAD_RECORD);
        }
        number = by_number ? position : static_cast<int32_t>(h.number);
    }
    if (!raw) {
        // Walking by record number, a free-list block, a record whose writer
        // has not committed it, and the slots that a free-list block covers
        // in a fixed-length file (header length 0) are passed over like
        // deleted records.
        const bool no_record =
            (h.flags & BRF_DELETED) != 0 ||
            (by_number && ((h.flags & BRF_UNCOMMITTED) != 0 || (brf_is_fixed(f) && h.length == 0)));
        if (no_record) {
            if (brf_is_fixed(f)) {
                a->last_rec = number;
                a->last_off = static_cast<int32_t>(off);
            }
            return fail(VS_DELETED);
        }
        // With lock tracking the held record names the session holding it,
        // for the waiting message of other processes.
        if (f->keys != nullptr && (f->keys->flags & KEY_TRACKING) != 0 && com != nullptr && com->session_no != 0 &&
            (a->hold & BRF_HOLDING) != 0 && a->held_off == off) {
            h.link = com->session_no;
            brf_write_rec(f, off, h);
        }
    }
    a->cur_rec = number;
    a->last_rec = number;
    a->last_off = static_cast<int32_t>(off);
    if (!mapped) {
        const int64_t behind = off + rec_len + (raw ? 0 : REC_OVERHEAD);
        fd_lseek(f->slot, static_cast<off_t>(behind), SEEK_SET);
    }
    *len = static_cast<uint16_t>(dlen);
    return brf_set_status(a, hs);
}

// The offset of record n, or -1 with the status: 8 when n lies at or behind
// the end of the file, 9 when it cannot be reached.
int64_t seek_number(brf_access* a, int32_t n, int* st) {
    brf_file* f = a->file;
    *st = VS_OK;
    if (n < 0) {
        *st = VS_END;
        return -1;
    }
    if (brf_is_raw(f)) {
        const int64_t count = brf_rec_count(a);
        if (count < 0) {
            *st = a->status;
            return -1;
        }
        if (n >= count) {
            *st = VS_END;
            return -1;
        }
        return static_cast<int64_t>(n) * f->hdr.rec_len;
    }
    int64_t off = brf_rec_seek(a, n);
    if (off >= 0 && off < static_cast<int64_t>(f->hdr.end))
        return off;
    // At or behind the end as this process last saw it: other processes
    // may have added records since.
    brf_read_hdr(a);
    if (off >= 0) {
        if (off < static_cast<int64_t>(f->hdr.end))
            return off;
        *st = VS_END;
        return -1;
    }
    const int64_t count = brf_rec_count(a);
    *st = count >= 0 && n >= count ? VS_END : VS_NOT_FOUND;
    return -1;
}

// Reads record number n.
int read_number(brf_access* a, int32_t n, uint8_t* buf, uint16_t size, uint16_t* len) {
    a->cur_rec = n;
    int st;
    const int64_t off = seek_number(a, n, &st);
    if (off < 0)
        return brf_set_status(a, st);
    return read_at_offset(a, off, n, buf, size, len);
}

int brf_read_preload(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    // The records end where the header says, unless that lies outside
    // what was loaded.
    uint64_t limit = a->preload_size;
    if (a->preload_size >= BRF_HDR_USED) {
        const uint32_t end = get_u32(a->preload, brf_hdr::end);
        if (end >= FIRST_REC && end < limit)
            limit = end;
    }
    const uint64_t off = a->preload_off;
    if (off + BRF_REC_HDR > limit)
        return brf_set_status(a, VS_END);
    const brf_rec_header h = brf_decode_rec(a->preload + off);
    if (h.length == 0 || off + h.length + REC_OVERHEAD > limit)
        return brf_set_status(a, VS_BAD_RECORD);
    const uint16_t dlen = std::min<uint16_t>(h.length, size);
    std::memcpy(buf, a->preload + off + BRF_REC_HDR, dlen);
    *len = dlen;
    a->preload_off = static_cast<uint32_t>(off + h.length + REC_OVERHEAD);
    if ((h.flags & (BRF_DELETED | BRF_UNCOMMITTED)) != 0)
        return brf_set_status(a, VS_DELETED);
    return brf_set_status(a, VS_OK);
}

// Brings a position found on another key to the current key: the record
// at the position's offset is read again and its value built in the
// current key, so that the next step along the current key starts there.
int brf_resync(brf_access* a) {
    baccess* ka = a->keys;
    if (ka->pos_key == ka->key || ka->rec_off == -1)
        return VS_OK;
    brf_file* f = a->file;
    std::vector<uint8_t> rec;
    if (brf_is_fixed(f)) {
        rec.resize(f->hdr.rec_len);
        if (brf_read_at(f, static_cast<int64_t>(ka->rec_off) + BRF_REC_HDR, rec.data(), rec.size()) != VS_OK)
            return brf_set_status(a, VS_BAD_RECORD);
    } else {
        brf_rec_header h;
        if (brf_read_rec(f, ka->rec_off, &h) != VS_OK || h.length == 0)
            return brf_set_status(a, VS_BAD_RECORD);
        if ((h.flags & BRF_DELETED) != 0)
            return brf_set_status(a, VS_DELETED);
        rec.resize(h.length);
        if (brf_read_at(f, static_cast<int64_t>(ka->rec_off) + BRF_REC_HDR, rec.data(), rec.size()) != VS_OK)
            return brf_set_status(a, VS_BAD_RECORD);
    }
    const rec_image img(f, rec.data(), rec.size());
    uint8_t v[BT_MAX_KEY_LEN] = {};
    bt_build_key(f->keys, ka->key, img.data(), WHOLE_RECORD, v, 0);
    std::memcpy(ka->value, v, sizeof v);
    ka->pos_key = ka->key;
    ka->page = -1;
    ka->index = -1;
    return VS_OK;
}

// The record that a rewrite acts on: the held record when the access reads
// along a key, else the record at the current record number.
int op_target(brf_access* a, int64_t* off) {
    if (has_key(a)) {
        if ((a->hold & BRF_HOLDING) == 0 || a->held_off < 0)
            return VS_NOT_FOUND;
        *off = a->held_off;
        return VS_OK;
    }
    if (a->cur_rec < 0)
        return VS_END;
    int st;
    *off = seek_number(a, a->cur_rec, &st);
    return *off < 0 ? (st == VS_END ? VS_NOT_FOUND : st) : VS_OK;
}

// Data of the record length in a fixed-length or raw file: shorter data
// is filled with zero bytes, longer data cut.
const uint8_t* fixed_data(const brf_file* f, const uint8_t* data, uint16_t n, std::vector<uint8_t>* own) {
    const uint32_t L = f->hdr.rec_len;
    if (L == 0 || n == L)
        return data;
    own->assign(L, 0);
    std::memcpy(own->data(), data, std::min<uint32_t>(n, L));
    return own->data();
}

}  // namespace

// ---------------------------------------------------------------------------
// Holds.
// ---------------------------------------------------------------------------

int brf_hold(brf_access* a, int64_t offset) {
    if ((a->hold & BRF_HOLD_NEXT) == 0)
        return brf_set_status(a, VS_OK);
    if ((a->hold & BRF_HOLDING) != 0)
        return brf_set_status(a, VS_HELD);
    brf_file* f = a->file;
    if (fd_get(f->slot) < 0)
        return brf_set_status(a, VS_SEEK);
    const int wait = (a->hold & BRF_HOLD_WAIT) != 0 ? 1 : 0;
    if (lock_region_at(f->slot, static_cast<off_t>(offset), wait, 1, hold_kind(f, offset)) == 0)
        return brf_set_status(a, VS_LOCKED);
    a->hold = static_cast<uint8_t>((a->hold | BRF_HOLDING) & ~(BRF_HOLD_NEXT | BRF_HOLD_WAIT));
    a->held_off = static_cast<int32_t>(offset);
    return brf_set_status(a, VS_OK);
}

namespace {
// Gives back the lock byte of the held record; answers whether there was one.
bool drop_hold_byte(brf_access* a) {
    if ((a->hold & BRF_HOLDING) == 0)
        return false;
    brf_file* f = a->file;
    lock_region_at(f->slot, a->held_off, 0, 0, hold_kind(f, a->held_off));
    a->hold = static_cast<uint8_t>(a->hold & ~BRF_HOLDING);
    return true;
}

// Ends a change that freed the held record's space.  The hold's byte goes
// back while the header lock is still held: once the header lock is free,
// another process may write a new record into that space, and its own
// hold on the new record must not find the byte still taken by this one.
// The rest of the release (the file manager's commit) waits until the
// change has ended.
void release_freed(brf_access* a, bool header_locked) {
    const bool held = drop_hold_byte(a);
    if (header_locked)
        unlock_hdr(a);
    if (held)
        fm_commit(nullptr, 2);
    a->held_off = -1;
}
}  // namespace

void brf_release(brf_access* a) {
    // A record given back may complete a transaction.
    if (drop_hold_byte(a))
        fm_commit(nullptr, 2);
    a->held_off = -1;
}

// ---------------------------------------------------------------------------
// Reads.
// ---------------------------------------------------------------------------

namespace {

// A read of the pair runs under NAME.dat's header lock taken shared, from
// its look for a journal until its record is copied (jnl_read_begin).
// Every change holds that lock exclusively from its start to its commit, so
// the key step that finds a record's offset and the copy of the record see
// the pair between two changes: never a record deleted, moved, reused or
// half rewritten under the entry that led to it.  One round of a read
// answers its status, or HOLD_WAIT: the hold it wants is then waited for
// with no lock held (a holder may be waiting for the header lock), and the
// read is made again from where it started (again() puts back the position
// the round moved), coming back to that hold (take_hold).  A hold waited
// for that no round came back to goes back at the end, still wanted.
constexpr int READ_ROUNDS = 100;

template <class Round, class Again>
int locked_read(brf_access* a, Round round, Again again) {
    int st = VS_LOCKED;
    for (int n = 0; n < READ_ROUNDS; ++n) {
        bool took = false;
        if (int js = jnl_read_begin(a, &took); js != VS_OK) {
            st = js;
            break;
        }
        st = round();
        jnl_read_end(a, took);
        if (st != HOLD_WAIT)
            break;
        // The flags still ask for the hold and for the wait: brf_hold waits.
        if (brf_hold(a, a->wait_off) != VS_OK) {
            // Refused even so (a deadlock, an interruption): the next round
            // waits no more and delivers the record with 20.
            a->wait_off = -1;
            a->hold = static_cast<uint8_t>(a->hold & ~BRF_HOLD_WAIT);
        }
        again();
    }
    if (a->wait_off >= 0) {
        if ((a->hold & BRF_HOLDING) != 0 && a->held_off == a->wait_off) {
            drop_hold_byte(a);
            a->held_off = -1;
            a->hold = static_cast<uint8_t>(a->hold | BRF_HOLD_NEXT | BRF_HOLD_WAIT);
        }
        a->wait_off = -1;
    }
    return brf_set_status(a, st == HOLD_WAIT ? VS_LOCKED : st);
}

// A key-order scan reads records in key order, which is seldom their order
// in NAME.dat: each record read would wait for memory.  The records of the
// entries further along the leaf are asked for ahead: each one's header and
// the first line of its data (a prefetch never faults, and only bytes the
// mapping may be read at are named).
//
// They are asked for in batches: every PREFETCH_BATCH-th step asks for the
// records PREFETCH_AHEAD to PREFETCH_AHEAD + PREFETCH_BATCH - 1 entries
// ahead, one right after the other.  Records at random places of a large
// file lie on as many different pages of the mapping, and nearly every one
// misses the TLB: a prefetch waits for its page walk, and walks overlap only
// when their prefetches come close together.  One prefetch a step (the way
// before) left a step about 1.4 times as long with 10^6 records.
//
// prefetch_at must be inlined into its callers: a function of nothing but
// prefetches has no effect the compiler counts, so g++ marks it as
// without side effects and drops every call of it (at -O1 and above).
constexpr int PREFETCH_AHEAD = 16;
constexpr int PREFETCH_BATCH = 16;
constexpr uint64_t CACHE_LINE = 64;
[[gnu::always_inline]] inline void prefetch_at(const brf_file* f, int32_t off) {
    if (off <= 0 || f->map == nullptr)
        return;
    const uint64_t first = static_cast<uint64_t>(off), last = first + BRF_REC_HDR + CACHE_LINE - 1;
    if (last >= f->safe_len || last >= f->map_len)
        return;
    __builtin_prefetch(f->map + first);
    if (last / CACHE_LINE != first / CACHE_LINE)
        __builtin_prefetch(f->map + last);
}
// The records of the entries `from` to `to` ahead of the position.
void prefetch_span(brf_access* a, int from, int to) {
    for (int i = from; i <= to; ++i)
        prefetch_at(a->file, bt_rec_ahead(a->keys, i));
}

// A step served from a confirmed leaf reads its record with no lock at all.
// The record is checked after the copy: a change that removed or moved the
// entry, or freed or reused the record's space, wrote the leaf first, and a
// rewrite in place advanced the key file header's age first, so the copy is
// the entry's whole record when both ages are still those of the
// confirmation (bt_served_current); a record deleted or not committed
// under the entry went the same way.  Otherwise the step is made again
// under the lock (step_again), and the read answers STEP_AGAIN meanwhile
// (never to a caller).
constexpr int STEP_AGAIN = 1001;

// The way a served step's record was read by read_served.
enum class served : uint8_t { read, again, other };

// The record of a served step, read through the mapping: the common case
// of read_at_offset (no hold wanted or held, a file of records of any
// length, every byte below the safe length), with what read_at_offset
// leaves behind.  `other`, with nothing changed, for every other case,
// which read_at_offset then takes whole.
served read_served(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    const brf_file* f = a->file;
    const int32_t off = a->keys->rec_off;
    if ((a->hold & (BRF_HOLD_NEXT | BRF_HOLDING)) != 0 || f->hdr.rec_len != 0 || f->map == nullptr || off <= 0)
        return served::other;
    const uint64_t at = static_cast<uint64_t>(off), limit = std::min<uint64_t>(f->safe_len, f->map_len);
    if (at + BRF_REC_HDR > limit)
        return served::other;
    const uint8_t* m = f->map + at;
    if ((get_u8(m, brf_rec::flags) & (BRF_DELETED | BRF_UNCOMMITTED)) != 0)
        return served::again;
    const uint16_t rec_len = get_u16(m, brf_rec::length);
    const uint16_t dlen = std::min(rec_len, size);
    if (rec_len == 0 || at + BRF_REC_HDR + dlen > limit)
        return served::other;
    if (brf_read_pause != nullptr)
        brf_read_pause(a);
    std::memcpy(buf, m + BRF_REC_HDR, dlen);
    const auto number = static_cast<int32_t>(get_u32(m, brf_rec::number));
    if (!bt_served_current(a->keys))
        return served::again;
    a->cur_rec = number;
    a->last_rec = number;
    a->last_off = off;
    *len = dlen;
    brf_set_status(a, VS_OK);
    return served::read;
}

// The record of a served step: VS_OK (or the status of read_at_offset) when
// the copy checks out, else STEP_AGAIN.  A hold that the step took stays
// for the step under the lock, which comes back to it when the record is
// still the entry's (wait_off, take_hold); one it gave back with a record
// found deleted is wanted again.
int read_served_step(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    switch (read_served(a, buf, size, len)) {
    case served::read: return VS_OK;
    case served::again: return STEP_AGAIN;
    case served::other: break;
    }
    const uint8_t flags = a->hold;
    const int st = read_at_offset(a, a->keys->rec_off, -1, buf, size, len);
    if (st != VS_DELETED && bt_served_current(a->keys))
        return st;
    if ((flags & BRF_HOLDING) == 0) {
        if ((a->hold & BRF_HOLDING) != 0)
            a->wait_off = a->held_off;
        else
            a->hold = flags;
    }
    *len = 0;
    return STEP_AGAIN;
}

// The record at the current position (brf_read under the lock).
int read_current(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    *len = 0;
    if (a->preload != nullptr)
        return brf_read_preload(a, buf, size, len);
    if (has_key(a)) {
        const int32_t off = a->keys->rec_off;
        if (off < 0)
            return brf_set_status(a, VS_NOT_FOUND);
        return read_at_offset(a, off, -1, buf, size, len);
    }
    if (a->cur_rec < 0)
        return brf_set_status(a, VS_END);
    return read_number(a, a->cur_rec, buf, size, len);
}

// A step under the lock starts on a leaf (or steps up to the entry above
// one, with the next leaf kept): the records of the entries up to where the
// served steps' batches take over are asked for at once.
void prefetch_locked_step(brf_access* a) {
    const int index = std::max<int>(a->keys->index, 0);
    prefetch_span(a, 1, PREFETCH_BATCH - index % PREFETCH_BATCH + PREFETCH_AHEAD - 1);
}

// A served step whose record did not check out, made again under the lock
// from the entry's value: the entry of that value wherever its record lies
// now, or, when it went, the first entry behind it.  So a record gone from
// under its entry neither ends the scan nor lets it skip records.
int step_again(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    baccess* ka = a->keys;
    const auto klen = static_cast<uint16_t>(key_len(a->file, ka->key));
    uint8_t v[BT_MAX_KEY_LEN];
    std::memcpy(v, ka->value, klen);
    ka->served_page = -1;
    return locked_read(
        a,
        [&] {
            if (int st = bt_find(ka, BRF_GE, v, klen, 1); st != VS_OK)
                return brf_set_status(a, st == VS_NOT_FOUND ? VS_END : st);
            prefetch_locked_step(a);
            return read_current(a, buf, size, len);
        },
        [] {});
}

// The steps by record number of brf_read_next and brf_read_prev, past
// deleted records.
int walk_number(brf_access* a, int dir, uint8_t* buf, uint16_t size, uint16_t* len) {
    for (int64_t n = static_cast<int64_t>(a->last_rec) + dir; n >= 0 && n <= INT32_MAX; n += dir) {
        const int st = read_number(a, static_cast<int32_t>(n), buf, size, len);
        if (st != VS_DELETED)
            return st;
    }
    return brf_set_status(a, VS_END);
}

// A step along the key under the lock, forward or back (brf_resync first),
// with its record; a round of locked_read, again from the same position.
int key_step(brf_access* a, bool forward, uint8_t* buf, uint16_t size, uint16_t* len) {
    const key_pos from = save_pos(a->keys);
    return locked_read(
        a,
        [&] {
            if (int st = brf_resync(a); st != VS_OK)
                return st;
            if (int st = forward ? bt_next(a->keys) : bt_prev(a->keys); st != VS_OK)
                return brf_set_status(a, st);
            if (forward)
                prefetch_locked_step(a);
            return read_current(a, buf, size, len);
        },
        [&] { restore_pos(a->keys, from); });
}

}  // namespace

int brf_read(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    *len = 0;
    return locked_read(a, [&] { return read_current(a, buf, size, len); }, [] {});
}

int brf_read_first(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    *len = 0;
    if (a->preload != nullptr) {
        a->preload_off = static_cast<uint32_t>(FIRST_REC);
        a->cur_rec = 0;
        return brf_set_status(a, VS_OK);
    }
    return locked_read(
        a,
        [&] {
            if (!has_key(a))
                return read_number(a, 0, buf, size, len);
            if (int st = bt_first(a->keys); st != VS_OK)
                return brf_set_status(a, st);
            return read_current(a, buf, size, len);
        },
        [] {});
}

int brf_read_last(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    *len = 0;
    return locked_read(
        a,
        [&] {
            if (has_key(a)) {
                if (int st = bt_last(a->keys); st != VS_OK)
                    return brf_set_status(a, st);
                return read_current(a, buf, size, len);
            }
            brf_read_hdr(a);  // the end as it stands now
            const int64_t count = brf_rec_count(a);
            if (count < 0)
                return static_cast<int>(a->status);
            for (int64_t n = count - 1; n >= 0; --n) {
                const int st = read_number(a, static_cast<int32_t>(n), buf, size, len);
                if (st != VS_DELETED)
                    return st;
            }
            return brf_set_status(a, VS_END);
        },
        [] {});
}

int brf_read_next(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    *len = 0;
    // A step that the key layer serves from the leaf it confirmed under its
    // lock, at most a millisecond and 256 steps ago, makes no look for a
    // journal and takes no lock: the look was made before the confirming
    // step, and the entry is one the leaf held then.  What a writer that has
    // died since left half done is what the reader would see of it alive
    // and busy; its record is checked after the copy (read_served_step).
    if (a->preload == nullptr && has_key(a) && bt_next_cached(a->keys)) {
        const int index = a->keys->index;
        // A served step down to a new leaf: its first records as well.
        if (index == 0)
            prefetch_span(a, 1, PREFETCH_AHEAD - 1);
        if (index % PREFETCH_BATCH == 0)
            prefetch_span(a, PREFETCH_AHEAD, PREFETCH_AHEAD + PREFETCH_BATCH - 1);
        if (const int st = read_served_step(a, buf, size, len); st != STEP_AGAIN)
            return st;
        return step_again(a, buf, size, len);
    }
    if (a->preload != nullptr) {
        int st;
        do
            st = brf_read_preload(a, buf, size, len);
        while (st == VS_DELETED);
        return st;
    }
    if (has_key(a))
        return key_step(a, true, buf, size, len);
    return locked_read(a, [&] { return walk_number(a, 1, buf, size, len); }, [] {});
}

int brf_read_prev(brf_access* a, uint8_t* buf, uint16_t size, uint16_t* len) {
    *len = 0;
    if (has_key(a))
        return key_step(a, false, buf, size, len);
    return locked_read(a, [&] { return walk_number(a, -1, buf, size, len); }, [] {});
}

int brf_read_key(brf_access* a, int mode, const uint8_t* value, uint16_t vlen, uint8_t* buf, uint16_t size,
                 uint16_t* len) {
    *len = 0;
    return locked_read(
        a,
        [&] {
            if (a->keys == nullptr)
                return brf_set_status(a, VS_BAD_ACCESS);
            if (int st = bt_find(a->keys, mode, value, vlen, static_cast<int>(a->key_order)); st != VS_OK)
                return brf_set_status(a, st);
            return read_current(a, buf, size, len);
        },
        [] {});
}

// ---------------------------------------------------------------------------
// Changes.
// ---------------------------------------------------------------------------

namespace {

// A change reads the header and the data of the record it acts on (held, or
// under the header lock) through the mapping of NAME.dat where that is
// safe, which shows what a read would, else with a read: no system call
// for a record below the safe length.
int change_read_rec(brf_file* f, int64_t off, brf_rec_header* h) {
    if (const uint8_t* m = brf_mapped(f, off, BRF_REC_HDR); m != nullptr) {
        *h = brf_decode_rec(m);
        return VS_OK;
    }
    return brf_read_rec(f, off, h);
}

int change_read_at(brf_file* f, int64_t off, void* buf, std::size_t n) {
    if (const uint8_t* m = brf_mapped(f, off, n); m != nullptr) {
        std::memcpy(buf, m, n);
        return VS_OK;
    }
    return brf_read_at(f, off, buf, n);
}

}  // namespace

int brf_write(brf_access* a, const uint8_t* data, uint16_t n) {
    brf_file* f = a->file;
    const bool raw = brf_is_raw(f);
    std::vector<uint8_t> own;
    data = fixed_data(f, data, n, &own);
    const uint32_t len = f->hdr.rec_len > 0 ? f->hdr.rec_len : n;

    if (!lock_hdr(a))
        return brf_set_status(a, VS_LOCKED);
    brf_rec_header h;
    const int64_t off = brf_alloc(a, len, &h, 1, 0);
    if (off < 0) {
        const int st = a->status;
        unlock_hdr(a);
        return brf_set_status(a, st);
    }
    int st = brf_write_at(f, raw ? off : off + static_cast<int64_t>(BRF_REC_HDR), data, len);
    bool keys_added = false;
    const rec_image img(f, data, f->keys != nullptr ? len : 0);
    if (st == VS_OK && f->keys != nullptr) {
        const int ks = brf_add_keys(a, img.data(), static_cast<int32_t>(off));
        if (ks != VS_OK) {
            frbrcd(a, off, 0);
            unlock_hdr(a);
            return brf_set_status(a, ks);
        }
        keys_added = true;
    }
    if (st == VS_OK && !raw) {
        // Clearing "not committed" makes the record part of the file.
        h.flags = static_cast<uint8_t>(h.flags & ~BRF_UNCOMMITTED);
        st = brf_write_rec(f, off, h);
    }
    if (st == VS_OK) {
        a->cur_rec = static_cast<int32_t>(h.number);
        a->last_rec = static_cast<int32_t>(h.number);
        a->last_off = static_cast<int32_t>(off);
    } else {
        if (keys_added)
            brf_del_keys(a, img.data(), static_cast<int32_t>(off));
        if (!raw)
            frbrcd(a, off, 0);
    }
    unlock_hdr(a);
    return brf_set_status(a, st);
}

int brf_rewrite(brf_access* a, const uint8_t* data, uint16_t n) {
    brf_file* f = a->file;
    int64_t target = -1;
    int st = op_target(a, &target);
    if (st != VS_OK) {
        brf_release(a);
        return brf_set_status(a, st);
    }

    if (brf_is_raw(f)) {
        std::vector<uint8_t> own;
        data = fixed_data(f, data, n, &own);
        st = brf_write_at(f, target, data, f->hdr.rec_len) == VS_OK ? VS_OK : VS_SHORT_WRITE;
        brf_release(a);
        return brf_set_status(a, st);
    }

    bool locked = false;
    bool moved = false;
    int64_t new_off = target;
    brf_rec_header oh, nh;
    std::vector<uint8_t> old;
    // Ends the rewrite: new space not yet in use goes back to the free list.
    // The change ends (its journal marked empty) before the hold is given back:
    // the release may run the file manager's commit, which may change
    // other files.
    auto finish = [&](int status, bool free_new) {
        if (free_new && moved)
            frbrcd(a, new_off, 0);
        if (moved) {
            release_freed(a, locked);
            return brf_set_status(a, status);
        }
        if (locked)
            unlock_hdr(a);
        brf_release(a);
        return brf_set_status(a, status);
    };

    // Also a rewrite in place runs as a change under the header lock: its
    // keys and its data are more than one write.  A lock this process holds
    // already serves for it; a record that moves takes the lock itself.
    bool took = false;
    if (jnl_begin(a, true, &took) != VS_OK)
        return finish(VS_LOCKED, false);
    locked = true;
    if (change_read_rec(f, target, &oh) != VS_OK || oh.length == 0)
        return finish(VS_BAD_RECORD, false);
    // A deleted record is on a free chain (its hold was lost): nothing of
    // it may be written, or the chain would lead to a live record.
    if ((oh.flags & BRF_DELETED) != 0)
        return finish(VS_DELETED, false);
    if (n != oh.length) {
        if (brf_is_fixed(f))
            return finish(VS_BAD_RECORD, false);
        // Another length: the record moves to space of the new length.
        if (!took)
            return finish(VS_LOCKED, false);
        new_off = brf_alloc(a, n, &nh, 1, 0);
        if (new_off < 0) {
            new_off = target;
            return finish(a->status, false);
        }
        moved = true;
        if (change_read_rec(f, target, &oh) != VS_OK || oh.length == 0)
            return finish(VS_BAD_RECORD, true);
        if ((oh.flags & BRF_DELETED) != 0)
            return finish(VS_DELETED, true);
    }
    old.resize(oh.length);
    if (change_read_at(f, target + static_cast<int64_t>(BRF_REC_HDR), old.data(), old.size()) != VS_OK)
        return finish(VS_BAD_RECORD, true);

    // A record that moves is written whole into its new space before any
    // key leads there, as a write writes its record before its keys.
    if (moved &&
        brf_write_at(f, new_off + static_cast<int64_t>(BRF_REC_HDR), data, n) != VS_OK)
        return finish(VS_SHORT_WRITE, true);

    const rec_image old_img(f, old.data(), f->keys != nullptr ? old.size() : 0);
    const rec_image new_img(f, data, f->keys != nullptr ? n : 0);
    if (f->keys != nullptr) {
        st = brf_chg_keys(a, old_img.data(), new_img.data(), static_cast<int32_t>(target),
                          static_cast<int32_t>(new_off));
        if (st != VS_OK)
            return finish(st, true);
    }

    if (moved) {
        nh.flags = static_cast<uint8_t>(nh.flags & ~BRF_UNCOMMITTED);
        st = brf_write_rec(f, new_off, nh);
    } else {
        // In place, only the bytes that differ from the old data are
        // written (none when nothing differs), as the change's last write,
        // over bytes that were just read: when the keys wrote nothing, it
        // may need no journal.  Before it the key file's header age
        // advances, so that no scan step served from a leaf confirmed
        // before delivers a copy taken while the bytes were being written.
        std::size_t from = 0, to = n;
        while (from < to && data[from] == old[from])
            ++from;
        while (to > from && data[to - 1] == old[to - 1])
            --to;
        st = VS_OK;
        if (from < to && f->keys != nullptr)
            st = bt_note_rewrite(f->keys);
        if (from < to && st == VS_OK) {
            jnl_last_write(a);
            st = brf_write_at(f, target + static_cast<int64_t>(BRF_REC_HDR + from), data + from, to - from) == VS_OK
                     ? VS_OK
                     : VS_SHORT_WRITE;
        }
    }
    if (st != VS_OK) {
        // The data in place, or the commit of the moved record, did not
        // reach the disk: the keys go back to the old record, and a record
        // rewritten in place gets its old data again.
        if (f->keys != nullptr)
            brf_chg_keys(a, new_img.data(), old_img.data(), static_cast<int32_t>(new_off),
                         static_cast<int32_t>(target));
        if (!moved)
            brf_write_at(f, target + static_cast<int64_t>(BRF_REC_HDR), old.data(), old.size());
        return finish(st, true);
    }
    if (moved) {
        a->cur_rec = static_cast<int32_t>(nh.number);
        const int fs = frbrcd(a, target, 0);
        if (fs != VS_OK) {
            // The old space could not join a free chain: at least it must
            // not stay a live record beside its moved copy.
            brf_rec_header dh;
            if (brf_read_rec(f, target, &dh) == VS_OK && (dh.flags & BRF_DELETED) == 0) {
                dh.flags = static_cast<uint8_t>(dh.flags | BRF_DELETED);
                dh.link = 0;
                brf_write_rec(f, target, dh);
            }
            return finish(fs, false);
        }
    }
    return finish(VS_OK, false);
}

int brf_delete(brf_access* a) {
    brf_file* f = a->file;
    // Only a held record is deleted.
    if ((a->hold & BRF_HOLDING) == 0 || a->held_off < 0)
        return brf_set_status(a, VS_NOT_FOUND);
    const int64_t target = a->held_off;
    if (brf_is_raw(f)) {
        brf_release(a);
        return brf_set_status(a, VS_BAD_RECORD);
    }
    brf_rec_header h;
    if (change_read_rec(f, target, &h) != VS_OK || h.length == 0) {
        brf_release(a);
        return brf_set_status(a, VS_BAD_RECORD);
    }
    if ((h.flags & BRF_DELETED) != 0) {
        brf_release(a);
        return brf_set_status(a, VS_DELETED);
    }
    std::vector<uint8_t> data(h.length);
    if (change_read_at(f, target + static_cast<int64_t>(BRF_REC_HDR), data.data(), data.size()) != VS_OK) {
        brf_release(a);
        return brf_set_status(a, VS_BAD_RECORD);
    }
    if (!lock_hdr(a)) {
        brf_release(a);
        return brf_set_status(a, VS_LOCKED);
    }
    int st = VS_OK;
    if (f->keys != nullptr) {
        const rec_image img(f, data.data(), data.size());
        st = brf_del_keys(a, img.data(), static_cast<int32_t>(target));
    }
    if (st == VS_OK)
        st = frbrcd(a, target, 0);
    release_freed(a, true);
    return brf_set_status(a, st);
}

// ---------------------------------------------------------------------------
// Keys.
// ---------------------------------------------------------------------------

int brf_select_key(brf_access* a, int key_no) {
    if (a->keys == nullptr)
        return brf_set_status(a, VS_BAD_ACCESS);
    return brf_set_status(a, bt_select_key(a->keys, key_no));
}

namespace {
int add_key(brf_access* a, uint8_t* desc68, int create, int suppress_null, const uint8_t* template_rec);
}  // namespace

int brf_add_key(brf_access* a, uint8_t* desc68, int create, int suppress_null, const uint8_t* template_rec) {
    if (a->keys == nullptr)
        return brf_set_status(a, VS_NO_KEY);
    // A new key and its index are one change of the pair (the native
    // driver may hold the header lock for it already).
    if (jnl_begin(a, true) != VS_OK)
        return brf_set_status(a, VS_LOCKED);
    const int st = add_key(a, desc68, create, suppress_null, template_rec);
    unlock_hdr(a);
    return brf_set_status(a, st);
}

namespace {

int add_key(brf_access* a, uint8_t* desc68, int create, int suppress_null, const uint8_t* template_rec) {
    brf_file* f = a->file;
    int st = bt_add_key(a->keys, desc68, create);
    const int k = desc68[bt_keyd::key_no - bt_keyd::desc];
    if (st == VS_OK)
        return brf_set_status(a, brf_set_null_key(a, k, suppress_null, template_rec));
    if (st != VS_KEY_ADDED)
        return brf_set_status(a, st);
    if (int ns = brf_set_null_key(a, k, suppress_null, template_rec); ns != VS_OK)
        return brf_set_status(a, ns);

    // A new key: its index is built from the records of the file.
    brf_read_hdr(a);
    const int64_t end = f->hdr.version == 0xFFFF ? FIRST_REC : static_cast<int64_t>(f->hdr.end);
    st = VS_OK;
    std::vector<uint8_t> rec;
    for (int64_t off = FIRST_REC; off < end;) {
        brf_rec_header h;
        if (brf_read_rec(f, off, &h) != VS_OK || h.length == 0) {
            st = VS_BAD_RECORD;
            break;
        }
        rec.resize(static_cast<std::size_t>(h.length) + BRF_TRAILER);
        if (brf_read_at(f, off + static_cast<int64_t>(BRF_REC_HDR), rec.data(), rec.size()) != VS_OK) {
            st = VS_BAD_RECORD;
            break;
        }
        if ((h.flags & (BRF_DELETED | BRF_UNCOMMITTED)) == 0) {
            const rec_image img(f, rec.data(), h.length);
            if (!brf_null_key(a, k, img.data())) {
                const int s = bt_insert(a->keys, img.data(), static_cast<int32_t>(off));
                if (s != VS_OK && s != VS_KEY_ADDED)
                    st = VS_DUPLICATE;
            }
        }
        off += h.length + REC_OVERHEAD;
    }
    return brf_set_status(a, st);
}

}  // namespace

void brf_get_pos(const brf_access* a, brf_pos* p) {
    *p = brf_pos{};
    const baccess* ka = a->keys;
    if (ka == nullptr)
        return;
    p->page = ka->page;
    p->rec_off = ka->rec_off;
    p->index = ka->index;
    p->key = ka->pos_key;
    std::memcpy(p->value, ka->value, sizeof p->value);
}

void brf_put_pos(brf_access* a, const brf_pos* p) {
    baccess* ka = a->keys;
    if (ka == nullptr)
        return;
    ka->page = p->page;
    ka->rec_off = p->rec_off;
    ka->index = p->index;
    ka->pos_key = p->key;
    std::memcpy(ka->value, p->value, sizeof p->value);
}

// ---------------------------------------------------------------------------
// Preload.
// ---------------------------------------------------------------------------

int brf_preload(brf_access* a) {
    brf_file* f = a->file;
    // Only a headered file read without keys is walked from memory.
    if (a->keys != nullptr || brf_is_raw(f) || a->preload != nullptr)
        return brf_set_status(a, VS_OK);
    struct stat st{};
    if (fd_fstat(f->slot, &st) != 0)
        return brf_set_status(a, brf_sys_status(errno));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > brf_preload_limit() || size > BRF_MAX_END)
        return brf_set_status(a, VS_OK);
    auto* buf = static_cast<uint8_t*>(mm_alloc(mm_gen_pool(), std::max<uint64_t>(size, 1)));
    if (buf == nullptr)
        return brf_set_status(a, VS_NO_MEMORY);
    mm_label(buf, "preload buffer for %s", f->base);
    if (int rs = brf_read_at(f, 0, buf, size); rs != VS_OK) {
        mm_free(buf);
        return brf_set_status(a, rs);
    }
    a->preload = buf;
    a->preload_size = static_cast<uint32_t>(size);
    a->preload_off = static_cast<uint32_t>(FIRST_REC);
    return brf_set_status(a, VS_OK);
}
