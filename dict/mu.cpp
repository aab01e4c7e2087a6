// Native descriptors of dictionary files: the fdb of a data file, with its
// keys and segments, built from the application's compiled dictionary (the
// FILE and ELEMENT records) or from the structure file that was written
// beside the data file when it was created.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"

namespace {

const char* const MODULE = "MU";

// Size of the buffer each structure-file record is read into. FILE and ELEMENT images are copied
// from its front, so neither dfile::size nor delem::size may exceed it.
constexpr uint16_t STRUCT_REC_LEN = 1016;

// The description of a file: its FILE record and its ELEMENT records in
// sequence order.
struct description {
    uint8_t file[dfile::size];
    // File order matters here: the group-key search walks forward from a key's lead element to the
    // element that ends the group.
    std::vector<std::vector<uint8_t>> elems;
};

// Fails only when the FILE file cannot be opened or holds no record for the name. If the ELEMENT
// file cannot be opened it still succeeds with no elements, which is enough for a file without
// keys; a keyed file then fails when its first key element is looked up.
bool read_dictionary(const fdb& id, description& d) {
    char ap[4] = {}, ver[3] = {};
    std::memcpy(ap, id.ap, 3);
    std::memcpy(ver, IS_BOB_AP(id.ap) ? "00" : id.ver, 2);
    fdb ff;
    fdb_keys fk;
    INIT_DFI_FDB(&ff, &fk, ap, ver);
    // Without a system directory the file's existence is tested first, so a missing file is never
    // passed to FM_OPEN.
    if ((!fm_sysdir_present() && !fm_native_exists(&ff)) || FM_OPEN(&ff, com->sess_scope, 0, 1, 0xF) != 1) {
        os_report(MODULE, __LINE__, "bld_native_fdb - Cannot open file ");
        return false;
    }
    arb* a = ff.req;
    std::memset(d.file, ' ', sizeof d.file);
    std::memcpy(d.file, id.name, 8);
    a->rec = d.file;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = AF_EXACT;
    const bool found = fm_read(a) != 0;
    FM_CLOSE(a, 0);
    if (!found) {
        os_report(MODULE, __LINE__, "bld_native_fdb() - Cannot read files file\n");
        return false;
    }
    fdb ef;
    fdb_keys ek;
    INIT_DELEM_FDB(&ef, &ek, ap, ver);
    if ((!fm_sysdir_present() && !fm_native_exists(&ef)) || FM_OPEN(&ef, com->sess_scope, 0, 1, 0xF) != 1)
        return true;
    a = ef.req;
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    std::memcpy(e + delem::file.off, id.name, 8);
    // Sequence zero with the file name positions the start ahead of the file's elements. For the
    // start, key_end marks the last byte of the 8-byte name; it is cleared again before the
    // sequential reads.
    std::memset(e + delem::seq, 0, 4);
    a->rec = e;
    a->key_no = 2;
    a->key_end = e + delem::file.off + 7;
    a->flags = 0;
    int got = fm_start(a);
    a->key_end = nullptr;
    while (got) {
        a->rec = e;
        a->flags = 0;
        // Reading on by key runs into the next file's elements, so a change of file name ends the
        // loop just as the end of the data does.
        if (!fm_rdnxt(a) || std::memcmp(e + delem::file.off, id.name, 8) != 0)
            break;
        d.elems.emplace_back(e, e + delem::size);
    }
    FM_CLOSE(a, 0);
    return true;
}

// Record 1 holds two counts, record 2 the FILE image, then come n_init records that are skipped,
// then the elements. With n_init 2 and n_elem 5, the elements are records 5 to 9. A missing
// structure file or a failed read gives FM_ST_NO_STRUCT; other open errors keep their own status.
bool read_structure(const fdb& id, description& d, uint32_t* status) {
    fdb s;
    fm_struct_fdb(&id, &s);
    s.open_flags |= OF_NO_SYSDIR;
    if (FM_OPEN(&s, com->sess_scope, OF_NO_SYSDIR, 1, 0xF) != 1) {
        *status = s.status == FM_ST_NOT_FOUND ? FM_ST_NO_STRUCT : s.status;
        return false;
    }
    arb* a = s.req;
    uint8_t rec[STRUCT_REC_LEN];
    auto read_no = [&](uint32_t n) {
        std::memset(rec, 0, sizeof rec);
        a->rec = rec;
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        return fm_read(a) != 0;
    };
    bool ok = read_no(1);
    const uint32_t n_init = ok ? get_u32(rec, 0) : 0, n_elem = ok ? get_u32(rec, 4) : 0;
    ok = ok && read_no(2);
    if (ok)
        std::memcpy(d.file, rec, dfile::size);
    for (uint32_t i = 0; ok && i < n_elem; ++i) {
        ok = read_no(3 + n_init + i);
        if (ok)
            d.elems.emplace_back(rec, rec + delem::size);
    }
    FM_CLOSE(a, 0);
    if (!ok) {
        os_report(MODULE, __LINE__, "Bad STRUCT file record read ");
        *status = FM_ST_NO_STRUCT;
    }
    return ok;
}

// Types 5 to 7 get segment type 8, all others 1.
uint8_t seg_type(uint8_t elem_type) { return elem_type >= 5 && elem_type <= 7 ? 8 : 1; }

// The segments of one element occurrence; false for a type no key can hold.
bool add_segs(const uint8_t* e, uint16_t off, uint16_t fno, uint8_t order, std::vector<sdb>& out) {
    const uint8_t t = e[delem::type];
    const uint16_t len = get_u16(e, delem::length);
    if (t == 13 || t == 14 || t == 0) {
        os_report(MODULE, __LINE__, "Bld_kdb() - bad data type");
        return false;
    }
    sdb s;
    // An 8-byte element of type 6 or 7 becomes two 4-byte segments with consecutive field numbers:
    // offset 20, field 5 gives offset 20 as field 5 and offset 24 as field 6.
    if ((t == 6 || t == 7) && len == 8) {
        init_sdb_func(&s, fno, off, 4, 8, order);
        out.push_back(s);
        init_sdb_func(&s, static_cast<uint16_t>(fno + 1), static_cast<uint16_t>(off + 4), 4, 8, order);
        out.push_back(s);
        return true;
    }
    init_sdb_func(&s, fno, off, len, seg_type(t), order);
    out.push_back(s);
    return true;
}

}  // namespace

// Mode 1 takes the description from the dictionary, any other mode from the structure file; the
// keys are then resolved against its elements. Returns 1, or 0 with f->status set. The descriptor
// points into the pool-allocated keys, so that pool must outlive its use.
int mu_bld_native_fdb(fdb* f, const uint8_t* ident, int mode, uint32_t zero1, uint32_t zero2) {
    (void)zero1, (void)zero2;
    if (ident == nullptr) {
        f->status = FM_ST_NO_DICT;
        return 0;
    }
    fdb id = fm_fdb_template;
    fdb_set_ident(&id, ident);
    mm_pool* pool = mm_create_pool(" TRAN_POOL ", com->sess_scope);
    auto* keys = static_cast<fdb_keys*>(mm_alloc(pool, sizeof(fdb_keys)));
    if (keys == nullptr) {
        f->status = FM_ST_NO_DICT;
        return 0;
    }
    new (keys) fdb_keys{};
    // These two dictionary files get fixed descriptors for the source application and version,
    // from the same initialisers read_dictionary uses, so no description is read for them.
    if (std::memcmp(id.ap, "0AD", 3) == 0 &&
        (std::memcmp(id.name, "ELEMENT ", 8) == 0 || std::memcmp(id.name, "FILE    ", 8) == 0)) {
        char sa[4] = {}, sv[3] = {};
        std::memcpy(sa, id.src_ap, 3);
        std::memcpy(sv, id.src_ver, 2);
        (id.name[0] == 'E' ? INIT_DELEM_FDB : INIT_DFI_FDB)(f, keys, sa, sv);
        return 1;
    }
    description d;
    uint32_t status = FM_ST_NO_DICT;
    if (mode == 1 ? !read_dictionary(id, d) : !read_structure(id, d, &status)) {
        f->status = status;
        return 0;
    }
    const uint8_t org = d.file[dfile::org];
    // Only keyed files have keys, and at most 16 are built.
    const uint8_t count = org == FDB_ORG_KEYED ? std::min<uint8_t>(d.file[dfile::key_count], 16) : 0;
    std::size_t seg_used = 0;
    bool ok = true;
    for (uint8_t k = 0; k < count && ok; ++k) {
        // Each key names its lead element by a 4-byte sequence number; a number matching no
        // element fails the build.
        const uint32_t seq = get_u32(d.file, dfile::key_seq + 4 * k);
        std::size_t i = 0;
        while (i < d.elems.size() && get_u32(d.elems[i].data(), delem::seq) != seq)
            ++i;
        if (i == d.elems.size()) {
            ok = false;
            break;
        }
        const uint8_t* lead = d.elems[i].data();
        std::vector<sdb> segs;
        // Kinds 2 and 3 are groups: their segments come from the elements after the lead, up to
        // and including the one whose name equals the lead's base. Nested groups add no segments
        // but can still end the range. Kind 3 may run to the last element without a match; kind 2
        // may not.
        if (lead[delem::kind] == 2 || lead[delem::kind] == 3) {
            bool closed = false;
            for (std::size_t j = i + 1; j < d.elems.size() && ok && !closed; ++j) {
                const uint8_t* m = d.elems[j].data();
                closed = std::memcmp(m + delem::name.off, lead + delem::base.off, 22) == 0;
                if (m[delem::kind] == 2 || m[delem::kind] == 3)
                    continue;
                const uint16_t occ = std::max<uint16_t>(1, get_u16(m, delem::occurs));
                // Field numbers used up by one occurrence. For type 6, length 8, offset 10, field
                // 4, the third occurrence (o = 2) lies at offset 26 and starts at field 8.
                const uint16_t span = m[delem::type] == 12 || ((m[delem::type] == 6 || m[delem::type] == 7) &&
                                                               get_u16(m, delem::length) == 8)
                                          ? 2
                                          : 1;
                for (uint16_t o = 0; o < occ && ok; ++o)
                    ok = add_segs(m, static_cast<uint16_t>(get_u16(m, delem::offset) + o * get_u16(m, delem::length)),
                                  static_cast<uint16_t>(get_u16(m, delem::field_no) + o * span), m[delem::key_order],
                                  segs);
            }
            if (ok && !closed && lead[delem::kind] == 2) {
                os_report(MODULE, __LINE__, "Bld_kdb() - group thru not found");
                ok = false;
            }
        } else {
            const uint32_t len = static_cast<uint32_t>(get_u16(lead, delem::length)) *
                                 std::max<uint16_t>(1, get_u16(lead, delem::occurs));
            // A single element's length times its occurrences, with 0 counted as 1, must equal the
            // key length in the FILE record: length 4 occurring 3 times needs 12.
            if (len != get_u16(d.file, dfile::key_len + 2 * k)) {
                os_report(MODULE, __LINE__, "bld_kdb() - key size mismatch");
                ok = false;
            } else {
                ok = add_segs(lead, get_u16(lead, delem::offset), get_u16(lead, delem::field_no), '+', segs);
            }
        }
        // All keys share one segment array, so the room left is checked before copying. A key
        // without segments is refused too.
        if (!ok || segs.empty() || seg_used + segs.size() > std::size(keys->segs)) {
            ok = false;
            break;
        }
        std::copy(segs.begin(), segs.end(), keys->segs + seg_used);
        // The primary key is unique; an alternate key allows duplicates
        // unless its option asks otherwise.
        const uint8_t opt = lead[delem::key_option];
        const uint8_t flags = lead[delem::key_slot] == 0 ? 0 : (opt == '1' || opt == ' ') ? KF_DUPS : 0;
        INIT_KDB(&keys->keys[k], lead[delem::key_slot], '+', flags, keys->segs + seg_used,
                 static_cast<uint8_t>(segs.size()));
        // Advanced only after INIT_KDB has taken the key's starting segment: after keys of 2 and 3
        // segments, the next starts at index 5.
        seg_used += segs.size();
    }
    // Also runs when a key failed, so the descriptor is filled in either way and the error status
    // is set after it.
    INIT_FDB(f, d.file[dfile::kind] == FDB_KIND_MEMORY ? FDB_KIND_MEMORY : FDB_KIND_DISK,
             get_u16(d.file, dfile::rec_len), d.file[dfile::var_len] == '1' ? 1 : 0, count ? keys->keys : nullptr,
             count);
    fdb_set_ident(f, ident);
    if (org == FDB_ORG_SINGLE)
        f->org = FDB_ORG_SINGLE;
    f->stamp[0] = get_u32(d.file, dfile::struct_stamp);
    f->stamp[1] = get_u32(d.file, dfile::struct_stamp + 4);
    if (!ok) {
        f->status = FM_ST_KEY_UNKNOWN;
        return 0;
    }
    return 1;
}
