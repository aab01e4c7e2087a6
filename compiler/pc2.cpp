// Compiled applications, files and data areas: the compiled application of
// each application a process names, the compiled file of each file with its
// key and segment arrays, and the data areas (DLF work file) that the
// module's area array is made of.
//
// Compiled code never names an application, file or field by text: every
// reference becomes a number of the module.  A data area is identified by
// (area kind, application, area sequence, area type, offset); asking twice
// for the same byte range gives the same number, so a file referenced from
// many statements has one record area.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "files/fm.h"
#include "files/fmxlate.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "process/em.h"
#include "process/pidict.h"

namespace {

constexpr const char* MODULE = "PC2";

constexpr uint8_t TABLE_A[5] = {0, 0, 16, 32, 64};
constexpr uint8_t TABLE_B[5][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 18, 20, 24}, {0, 0, 34, 36, 40}, {0, 0, 66, 68, 72}};
constexpr uint8_t TABLE_C[4][5] = {{0, 0, 0, 0, 0}, {1, 2, 3, 4, 0}, {5, 6, 7, 8, 0}, {9, 10, 11, 12, 0}};

static_assert(dlf_rec::size == area_desc::rec_size, "a data area becomes an area descriptor as it is");

// An area number packs the kind and the sequence into one integer, kind * 1000000 + sequence.
// 3000017 is kind 3, sequence 17, and a number divisible by 1000000 has sequence zero, which the
// callers refuse.
constexpr uint32_t ANO_KIND = 1000000;
constexpr uint16_t KEY_AREA_LEN = 60;

// Ends the compile step. A status of 0 is replaced by FM_ST_NO_KEY, because checkstat has to see a
// failure even where the caller found the problem itself and no file operation failed.
[[noreturn]] void fatal(uint32_t status, const char* text, int line) {
    checkstat(status != 0 ? status : FM_ST_NO_KEY, text, MODULE, line);
    os_jump(PC_ST_FAILED);  // checkstat does not return for a failure; keep the compiler sure of it
}

void set_status(pc_blk* pc, uint32_t st) { put_u32(pc->module->hdr, em_hdr::state, st); }

using dict_init = void (*)(fdb*, fdb_keys*, const char*, const char*);

// Maps a dictionary slot to the routine that fills its file descriptor. A null result makes
// pc_get_dict_fi answer that the file is not available.
dict_init init_of(pc_dict_slot s) {
    switch (s) {
    case PCD_PROCESS: return INIT_DPROC_FDB;
    case PCD_ROW: return INIT_DROW_FDB;
    case PCD_CHILD: return INIT_DCHILD_FDB;
    case PCD_SELECT: return INIT_DSLCT_FDB;
    case PCD_ELEMENT: return INIT_DELEM_FDB;
    case PCD_FILE: return INIT_DFI_FDB;
    case PCD_ITEM: return INIT_DITEM_FDB;
    case PCD_WIDGET: return INIT_DWIDGET_FDB;
    case PCD_STMT: return INIT_DSTMT_FDB;
    case PCD_CHR: return INIT_DCHR_FDB;
    case PCD_FRAME: return INIT_DFRAME_FDB;
    case PCD_RESOURCE: return INIT_DRSRC_FDB;
    case PCD_IMAGE: return INIT_DIMAGE_FDB;
    default: return nullptr;  // the SORT design file has no descriptor in this engine yet
    }
}

// Reads by key `key_no` the record whose key fields are in `rec`.
bool read_key(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len) {
    // The same buffer carries the key in and the record out, so callers fill the key fields first
    // and lose the rest of the contents. The handle stays attached to the buffer afterwards, which
    // key_segments relies on when it reads on from the record found.
    PROTO_FULL(a, key_no, rec);
    a->rec_len = len;
    a->data_len = 0;
    a->flags = AF_EXACT;
    return fm_read(a) == 1;
}

// Lends the caller's buffer to the handle for one write and puts the previous buffer back, whether
// or not the write worked. On false the reason is in the handle's status.
bool write_rec(arb* a, uint8_t* rec, uint16_t len, uint16_t data_len = 0) {
    uint8_t* keep = a->rec;
    a->rec = rec;
    a->rec_len = len;
    a->data_len = data_len;
    a->flags = 0;
    const bool ok = fm_write(a) == 1;
    a->rec = keep;
    return ok;
}

// Application ids are three bytes without a terminator, so they are compared by length and not as
// C strings.
bool app_is(const char* ap, const char* what) { return std::memcmp(ap, what, 3) == 0; }

// Reduces the element types to the two segment types used in key descriptors, 1 and 8. A type
// outside the list cannot be part of a key and ends the compile with the caller's text and line.
uint8_t seg_type(uint8_t elem_type, const char* what, int line) {
    switch (elem_type) {
    case 1: case 3: case 4: case 8: case 9: case 10: case 11: case 12: case 13: case 15: return 1;
    case 5: case 6: case 7: return 8;
    default: fatal(0, what, line);
    }
}

// Appends the segments of one element (one per occurrence for a group
// member, `occ` = 1 otherwise) to the segment array.
void add_segments(const uint8_t* e, uint16_t occ, uint8_t order, uint8_t* sd, uint16_t& n, uint16_t max) {
    const uint8_t type = seg_type(e[delem::type], "pc_fi() inv key segment", __LINE__);
    const uint16_t len = get_u16(e, delem::length);
    // Elements of type 6 or 7 with 8 bytes become two 4-byte segments, and each occurrence then
    // uses up two field numbers. With field number 10, offset 100 and two occurrences the segments
    // are 10 at 100, 11 at 104, 12 at 108 and 13 at 112.
    const bool date8 = (e[delem::type] == 6 || e[delem::type] == 7) && len == 8;
    const bool bin4 = e[delem::type] == 6 || e[delem::type] == 7;
    for (uint16_t j = 0; j < occ; ++j) {
        const uint16_t no = static_cast<uint16_t>(get_u16(e, delem::field_no) + (date8 ? 2 * j : j));
        const uint16_t off = static_cast<uint16_t>(get_u16(e, delem::offset) + j * len);
        for (int half = 0; half < (date8 ? 2 : 1); ++half) {
            // The limit is the size of the caller's segment array, so it must be tested before the
            // slot is addressed.
            if (n >= max)
                fatal(0, "pc_fi() inv key segment", __LINE__);
            uint8_t* s = sd + n * sdb_rec::size;
            put_u16(s, sdb_rec::field_no, static_cast<uint16_t>(no + half));
            put_u16(s, sdb_rec::offset, static_cast<uint16_t>(off + 4 * half));
            put_u16(s, sdb_rec::length, bin4 ? 4 : len);
            s[sdb_rec::type] = type;
            s[sdb_rec::order] = order;
            ++n;
        }
    }
}

// The segments of key k: its element read by (file, sequence).  Returns
// the number of segments added.
uint16_t key_segments(arb* el, const char* file8, uint32_t seq, uint8_t* kd, uint8_t* sd, uint16_t& n,
                      uint16_t max, uint8_t key_index) {
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    // Key 2 of the element file is made of the file name and the element sequence. The other bytes
    // stay blank until the read fills them.
    std::memcpy(e + delem::file.off, file8, 8);
    put_u32(e, delem::seq, seq);
    if (!read_key(el, 2, e, delem::size))
        fatal(el->status, "bad read - delem file", __LINE__);
    // Option '1' starts the flags at 1, a blank at 17 and another value at 0. The later additions
    // of 4 and 2 use bits that none of these contain, so adding acts as setting a bit: a blank
    // option on the first key with key_member 2 and a nonzero key slot gives 17 + 4 + 2 = 23.
    uint8_t flags = e[delem::key_option] == '1' ? 1 : e[delem::key_option] == ' ' ? 17 : 0;
    // The primary key (key number 0) is unique whatever its option, as the
    // descriptor the dictionary builds for the data file has it: a
    // duplicates bit here would describe a key the key file does not hold.
    if (e[delem::key_slot] == 0)
        flags = static_cast<uint8_t>(flags & ~KF_DUPS);
    // This tests the position in the file's key list, whereas the duplicates rule above tests the
    // key number stored in the element. The two may differ, so they are not interchangeable.
    if (key_index == 0)
        flags = static_cast<uint8_t>(flags + 4);
    if (e[delem::key_member] == 2)
        flags = static_cast<uint8_t>(flags + 2);
    kdb k;
    k.key_no = e[delem::key_slot];
    k.order = e[delem::key_order];
    k.flags = flags;
    // The segment array is shared by the keys of the file and n runs on from key to key.
    // Remembering the start lets the count of this key be taken as a difference at the end.
    const uint16_t first = n;
    if (e[delem::kind] == 3) {
        // a placeholder key has no segments
    } else if (e[delem::kind] == 2) {
        char thru[22];
        // The name that closes the group must be saved now, since the reads below overwrite e with
        // the member elements.
        std::memcpy(thru, e + delem::base.off, 22);
        // read_key left the exact-match flag set on the handle; it is cleared before reading
        // sequentially from the group element onwards.
        el->flags = 0;
        while (fm_rdnxt(el) == 1) {
            // The elements of the next file follow directly in key order. Reaching them means that
            // the closing element was not met, and their fields must not slip into this key.
            if (std::memcmp(e + delem::file.off, file8, 8) != 0)
                fatal(0, "pc_fi() group thru not found", __LINE__);
            // Nested groups and placeholders add no segments of their own, but they still take
            // part in the name test below and can therefore close the range. The order comes from
            // the member's record, because e no longer holds the group.
            if (e[delem::kind] != 2 && e[delem::kind] != 3)
                add_segments(e, get_u16(e, delem::occurs), e[delem::key_order], sd, n, max);
            if (std::memcmp(e + delem::name.off, thru, 22) == 0)
                break;
        }
    } else {
        // A single element gives one entry, or two for an 8-byte date, with the segment order
        // fixed at '+'. The element's own order is kept in the key descriptor instead.
        add_segments(e, 1, '+', sd, n, max);
    }
    k.seg_count = static_cast<uint8_t>(n - first);
    kdb_store(k, kd);
    return static_cast<uint16_t>(n - first);
}

// Record offset of the element of a role slot, or -1.
int32_t role_offset(arb* el, const char* file8, uint32_t seq) {
    // Sequence 0 marks an empty role slot. It yields -1 because offset 0 is a valid place in the
    // record.
    if (seq == 0)
        return -1;
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    std::memcpy(e + delem::file.off, file8, 8);
    put_u32(e, delem::seq, seq);
    if (!read_key(el, 2, e, delem::size))
        fatal(el->status, "bad read - delem file", __LINE__);
    return get_u16(e, delem::offset);
}

// Registers the area that starts at `offset` for a dictionary area number and returns its module
// number. The number is split first, so 2000045 is stored as kind 2, sequence 45. The caller
// supplies the text for a zero sequence, which is fatal.
uint32_t add_area(pc_blk* pc, uint32_t ano, const char* ap, uint32_t offset, uint32_t len, uint8_t type,
                  uint8_t part, uint8_t a, uint8_t b, const char* zero_text) {
    if (ano % ANO_KIND == 0)
        fatal(0, zero_text, __LINE__);
    uint8_t d[dlf_rec::size] = {};
    d[dlf_rec::kind] = static_cast<uint8_t>(ano / ANO_KIND);
    std::memcpy(d + dlf_rec::ap.off, ap, 3);
    put_u32(d, dlf_rec::seq, ano % ANO_KIND);
    put_u32(d, dlf_rec::offset, offset);
    put_u32(d, dlf_rec::length, len);
    d[dlf_rec::type] = type;
    d[dlf_rec::part] = part;
    d[dlf_rec::attr_a] = a;
    d[dlf_rec::attr_b] = b;
    return pc_add_dlf(pc, d);
}

// Design fields hold digits as characters. A blank or another non-digit counts as 0, so an
// unfilled field selects the lowest table index instead of a wild one.
unsigned digit(uint8_t c) { return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : 0; }

// Searches just the applications already in memory and does not load one. pc_ap is the call that
// loads.
pc_cap* cap_of(pc_blk* pc, const char* ap) {
    for (pc_cap* c = pc->caps; c != nullptr; c = c->next)
        if (std::memcmp(c->rec + cap_rec::ap.off, ap, 3) == 0)
            return c;
    return nullptr;
}

}  // namespace

// The three accessors answer 0 for an index outside their table, so callers may pass a computed
// index without checking it first.
uint8_t pc_attr_a(unsigned i) { return i < 5 ? TABLE_A[i] : 0; }
uint8_t pc_attr_b(unsigned r, unsigned c) { return r < 5 && c < 5 ? TABLE_B[r][c] : 0; }
uint8_t pc_attr_c(unsigned r, unsigned c) { return r < 4 && c < 5 ? TABLE_C[r][c] : 0; }

// Finds an application in three steps: the list in memory, the module's own subfile, then the
// dictionary, from which a new record is written. Null means the application is unknown, and the
// module state then holds PC_ERR_UNKNOWN_AP.
pc_cap* pc_ap(pc_blk* pc, const char* ap) {
    if (ap == nullptr)
        fatal(0, "pc_ap - got a NULL ap_id", __LINE__);
    if (pc_cap* c = cap_of(pc, ap); c != nullptr) {
        // Unknown applications stay in the list with a stamp of 0xFFFFFFFF, so a repeated request
        // fails here without another dictionary look-up. Applications accepted by IS_BOB_AP are
        // usable even without a stamp.
        if (get_u32(c->rec, cap_rec::stamp1) == 0xFFFFFFFF && !IS_BOB_AP(ap)) {
            set_status(pc, PC_ERR_UNKNOWN_AP);
            return nullptr;
        }
        return c;
    }
    arb* a = pc->module->sub[EMS_CAP];
    uint8_t rec[cap_rec::size] = {};
    std::memcpy(rec + cap_rec::ap.off, ap, 3);
    if (a != nullptr && read_key(a, 0, rec, cap_rec::size)) {
        // made by an earlier compile of this module
    } else {
        // The failed read worked on this buffer, so the record is built again from zero.
        std::memset(rec, 0, sizeof rec);
        std::memcpy(rec + cap_rec::ap.off, ap, 3);
        const bool bob = IS_BOB_AP(ap);
        // IS_BOB_AP applications are compiled at version "00" and the others at the version of
        // this compile. The choice is stored in the record, and pc_get_dict_fi later opens the
        // design files with it.
        std::memcpy(rec + cap_rec::ver.off, bob ? "00" : pc->ver, 2);
        char ver[2];
        std::memcpy(ver, rec + cap_rec::ver.off, 2);
        const uint8_t* appl = pi_get_dap(ap, ver);
        put_u32(rec, cap_rec::stamp1, appl != nullptr ? get_u32(appl, appl_rec::created) : 0xFFFFFFFF);
        put_u32(rec, cap_rec::stamp2, appl != nullptr ? get_u32(appl, appl_rec::created + 4) : 0xFFFFFFFF);
        if (a == nullptr || !write_rec(a, rec, cap_rec::size))
            fatal(a != nullptr ? a->status : 0, "em_cap write failed", __LINE__);
        if (!read_key(a, 0, rec, cap_rec::size))
            fatal(a->status, "can't re-read cap record", __LINE__);
    }
    auto* c = static_cast<pc_cap*>(mm_alloc(pc->pool, sizeof(pc_cap)));
    *c = pc_cap{};
    std::memcpy(c->rec, rec, sizeof rec);
    // The entry is linked in before the unknown test below, so that the negative answer is
    // remembered too.
    c->next = pc->caps;
    pc->caps = c;
    if (get_u32(rec, cap_rec::stamp1) == 0xFFFFFFFF && !IS_BOB_AP(ap)) {
        set_status(pc, PC_ERR_UNKNOWN_AP);
        return nullptr;
    }
    return c;
}

// Returns the open design file for a slot, opening it on first use and keeping the handle in the
// application's entry. Callers share that handle, so one that changes its language or position
// affects the next. A failed open is not remembered and is tried again on the next call.
arb* pc_get_dict_fi(pc_blk* pc, pc_cap* cap, pc_dict_slot slot) {
    // Slot values are byte offsets of 4-byte fields in the application record. Dividing the
    // distance from the first one by 4 gives the index into the handle table, which has room for
    // 15.
    const unsigned i = (slot - cap_rec::files) / 4;
    if (cap == nullptr || i >= 15)
        return nullptr;
    if (cap->dict[i] != nullptr)
        return cap->dict[i];
    dict_init init = init_of(slot);
    if (init == nullptr)
        return nullptr;
    char ap[3], ver[2];
    std::memcpy(ap, cap->rec + cap_rec::ap.off, 3);
    std::memcpy(ver, cap->rec + cap_rec::ver.off, 2);
    fdb f;
    fdb_keys k;
    init(&f, &k, ap, ver);
    // The generated restructure processes read the in-memory design files
    // of the restructure generator: the new layout's and the old one's.
    if (app_is(ap, "0DN") || app_is(ap, "0DO"))
        f.kind = FDB_KIND_MEMORY;
    if (FM_OPEN(&f, pc->level, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return nullptr;
    // Design texts are read in the language the module is compiled for.
    fm_set_ap_ver(f.req, pc->base_lang, pc->lang);
    cap->dict[i] = f.req;
    return f.req;
}

// Returns 1 with the compiled file record in `out`, made now if the module does not have it yet.
// It returns 0 with the module state set when a design file or the file's design is missing;
// inconsistent designs and file errors are fatal. `cap` must not be null.
int pc_fi(pc_cap* cap, const char* name8, uint8_t* out, pc_blk* pc) {
    em* m = pc->module;
    arb* fi = m->sub[EMS_CFI];
    const char* ap = reinterpret_cast<const char*>(cap->rec + cap_rec::ap.off);
    std::memset(out, 0, ccfi::size);
    std::memcpy(out + ccfi::ap.off, ap, 3);
    std::memcpy(out + ccfi::name.off, name8, 8);
    if (read_key(fi, 0, out, ccfi::size))
        return 1;
    // Not found is the one failure that means the file still has to be compiled. Another status
    // would otherwise lead to a second record for the same file.
    if (fi->status != FM_ST_NO_KEY)
        fatal(fi->status, "bad cfi read", __LINE__);

    arb* df = pc_get_dict_fi(pc, cap, PCD_FILE);
    if (df == nullptr) {
        set_status(pc, PC_ERR_NO_FILE_FILE);
        return 0;
    }
    uint8_t f[dfile::size];
    std::memset(f, ' ', sizeof f);
    std::memcpy(f + dfile::name.off, name8, 8);
    if (!read_key(df, 0, f, dfile::size)) {
        set_status(pc, PC_ERR_NO_FILE);
        return 0;
    }
    arb* el = pc_get_dict_fi(pc, cap, PCD_ELEMENT);
    if (el == nullptr) {
        set_status(pc, PC_ERR_NO_ELEM_FILE);
        return 0;
    }
    // The key and role elements are read untranslated; the handle's
    // language pair comes back when they are read.
    char base[3], derived[3];
    // The element handle is shared through the application's entry, so its language pair is saved
    // here and restored after the last role element has been read.
    std::memcpy(base, el->base_ap, 3);
    std::memcpy(derived, el->derived_ap, 3);
    fm_set_ap_ver(el, "   ", "   ");

    // A key count beyond max_keys is taken as no keys, which keeps the loops inside the fixed key
    // arrays of the design record. Without keys kd_no stays 0, and pc_bld_pk takes that as nothing
    // to do.
    const uint8_t keys = f[dfile::key_count] <= dfile::max_keys ? f[dfile::key_count] : 0;
    uint8_t c[ccfi::size] = {};
    uint32_t kd_no = 0;
    if (keys > 0) {
        uint16_t segs = 0;
        for (uint8_t k = 0; k < keys; ++k)
            segs = static_cast<uint16_t>(segs + f[dfile::key_fields + k]);
        // Date keys of 8 bytes take two segments each: leave room for them.
        const uint16_t max = static_cast<uint16_t>(2 * segs + 2 * dfile::max_keys);
        uint8_t kd[dfile::max_keys * kdb_rec::size] = {};
        std::vector<uint8_t> sd(static_cast<std::size_t>(max) * sdb_rec::size, 0);
        uint16_t n = 0;
        // The keys go through in list order and append to one segment array. pc_bld_pk depends on
        // this order, since it finds a key's segments by counting past those of the keys before
        // it.
        for (uint8_t k = 0; k < keys; ++k)
            key_segments(el, name8, get_u32(f, dfile::key_seq + 4 * k), kd + k * kdb_rec::size, sd.data(), n,
                         max, k);
        // The record numbers are predicted from the header counters and not returned by the
        // writes. The counters must therefore move in step with the two subfiles: one record in
        // each for a file with keys.
        const uint16_t sd_no = static_cast<uint16_t>(get_u16(m->hdr, pc_hdr::sd_count) + 1);
        kd_no = static_cast<uint16_t>(get_u16(m->hdr, pc_hdr::kd_count) + 1);
        // The segment record number is known only now, so it is patched into the finished
        // descriptors. The keys of one file share the same segment record.
        for (uint8_t k = 0; k < keys; ++k)
            put_u32(kd + k * kdb_rec::size, kdb_rec::segs, sd_no);
        if (m->sub[EMS_KDB] == nullptr ||
            !write_rec(m->sub[EMS_KDB], kd, 2024, static_cast<uint16_t>(keys * kdb_rec::size)))
            fatal(m->sub[EMS_KDB] != nullptr ? m->sub[EMS_KDB]->status : 0, "bad write - kdb file", __LINE__);
        if (m->sub[EMS_SDB] == nullptr ||
            !write_rec(m->sub[EMS_SDB], sd.data(), 2024, static_cast<uint16_t>(n * sdb_rec::size)))
            fatal(m->sub[EMS_SDB] != nullptr ? m->sub[EMS_SDB]->status : 0, "bad write - sdb file", __LINE__);
        // The counters advance after both writes have succeeded, so a failed write leaves them at
        // the old values.
        put_u16(m->hdr, pc_hdr::kd_count, static_cast<uint16_t>(kd_no));
        put_u16(m->hdr, pc_hdr::sd_count, sd_no);
    }

    // The descriptor and its identity.
    fdb d;
    INIT_FDB(&d, f[dfile::kind], get_u16(f, dfile::rec_len), 0, nullptr, keys);
    char ver[2];
    std::memcpy(ver, cap->rec + cap_rec::ver.off, 2);
    // Three applications have path builders of their own. The rest are identified by application,
    // version and file name.
    if (app_is(ap, "0AD"))
        INIT_SRC_PATH(&d, ap, ver, name8, 1);
    else if (app_is(ap, "0SA"))
        INIT_SA_PATH(&d, name8, 1);
    else if (app_is(ap, "0LA"))
        INIT_LA_PATH(&d, "00", name8, 1);
    else
        INIT_FILE_ID(&d, "   ", ap, ver, name8, 1);
    fdb_store(d, c + ccfi::fdb);
    if (app_is(ap, "0DN"))
        c[ccfi::path_type] = 8;
    put_u32(c, ccfi::kd_rec, kd_no);
    c[ccfi::key_count] = keys;
    put_u16(c, ccfi::rec_len, get_u16(f, dfile::rec_len));
    c[ccfi::var_len] = f[dfile::var_len] == '1' ? 1 : 0;
    c[ccfi::format] = static_cast<uint8_t>((f[dfile::attr20] == '1' ? 2 : 0) + (f[dfile::attr21] == '1' ? 4 : 0));
    c[ccfi::kind] = f[dfile::kind];
    c[ccfi::org] = f[dfile::org];
    c[ccfi::access] = 0;
    c[ccfi::share] = 15;
    // The 4-byte field is cleared first, then its first byte alone is set as a flag.
    put_u32(c, ccfi::second, 0);
    c[ccfi::second] = f[dfile::second_req] == '1' ? 1 : 0;
    put_u32(c, ccfi::struct_stamp, get_u32(f, dfile::struct_stamp));
    put_u32(c, ccfi::struct_stamp + 4, get_u32(f, dfile::struct_stamp + 4));

    // The counter is raised before use and only on this path, so a file found in the module
    // earlier keeps its number and uses up no new one.
    put_u16(c, ccfi::file_no, ++pc->next_file);
    put_u32(c, ccfi::num_stamp, get_u32(f, dfile::num_stamp));
    put_u32(c, ccfi::num_stamp + 4, get_u32(f, dfile::num_stamp + 4));
    const uint32_t rec_ano = get_u32(f, dfile::number);
    const uint32_t key_ano = get_u32(f, dfile::second);
    put_u32(c, ccfi::rec_ano, rec_ano);
    put_u32(c, ccfi::key_ano, key_ano);
    // The two design digits index the table directly: row_limit '2' with col_limit '1' gives 6.
    // Combinations outside the table give 0.
    c[ccfi::file_class] = pc_attr_c(digit(f[dfile::row_limit]), digit(f[dfile::col_limit]));
    c[ccfi::attr] = f[dfile::row];
    c[ccfi::attr + 1] = f[dfile::col];
    c[ccfi::attr + 2] = f[dfile::classes];
    put_u32(c, ccfi::one, 1);
    // An unused role gives -1 here. Both roles must be read before the language pair is put back
    // below.
    put_i32(c, ccfi::role4_off, role_offset(el, name8, get_u32(f, dfile::roles + 4 * 8)));
    put_i32(c, ccfi::role5_off, role_offset(el, name8, get_u32(f, dfile::roles + 4 * 9)));
    std::memcpy(c + ccfi::text.off, f + 23, ccfi::text.len);
    c[ccfi::flag158] = f[dfile::all_roles1 + 1] == '1' ? 1 : 0;
    fm_set_ap_ver(el, base, derived);

    // The record area and the key area.
    const unsigned row = digit(f[dfile::row]), col = digit(f[dfile::col]), cls = digit(f[dfile::classes]);
    // The record area covers the whole record from offset 0 as type 0, which is the base entry
    // pc_get_ira looks for later. The digits are shifted by one for the tables: row '1' gives 16,
    // and classes '1' with col '2' gives 20. Digit 0 gives attribute 0.
    put_u32(c, ccfi::rec_area,
            add_area(pc, rec_ano, ap, 0, get_u16(f, dfile::rec_len), 0, 1, pc_attr_a(1 + row),
                     pc_attr_b(cls + 1, col + 1), "pc_fi() - zero ano found"));
    // These values hold for a file whose second_req is not '1'.
    uint8_t ka = 16, kb = 18;
    if (f[dfile::second_req] == '1') {
        const unsigned x = digit(f[dfile::row_limit]), y = digit(f[dfile::col_limit]);
        // Digits up to 2 are raised to index 3, so x = 0 and y = 0 give 32 and 36, while x = 3 and
        // y = 3 give 64 and 72. From 4 on the index leaves the table and the result is 0.
        ka = pc_attr_a(x > 2 ? x + 1 : 3);
        kb = pc_attr_b(x > 2 ? x + 1 : 3, y > 2 ? y + 1 : 3);
    }
    // The key area is registered as type 1 with a fixed length of 60. It has to be made here
    // because pc_get_ira refuses to create this type.
    put_u32(c, ccfi::key_area, add_area(pc, key_ano, ap, 0, KEY_AREA_LEN, 1, 0, ka, kb, "pc_fi() - zero ano found"));

    // The write comes after both areas are registered, since the record carries their numbers.
    if (!write_rec(fi, c, ccfi::size))
        fatal(fi->status, "cfi write failed", __LINE__);
    std::memcpy(out, c, ccfi::size);
    if (!read_key(fi, 0, out, ccfi::size))
        fatal(fi->status, "bad cfi read", __LINE__);
    return 1;
}

// Returns the module number of a data area, adding it if its key is new. The number is stored into
// `d` only when the area is added, so callers must use the return value.
uint32_t pc_add_dlf(pc_blk* pc, uint8_t* d) {
    arb* a = pc->dlf;
    // The look-up works on a copy because the read replaces its buffer. `d` must stay as the
    // caller built it for the write below.
    uint8_t found[dlf_rec::size];
    std::memcpy(found, d, sizeof found);
    if (read_key(a, 0, found, dlf_rec::size))
        return get_u32(found, dlf_rec::number);
    uint8_t* h = pc->module->hdr;
    // Numbers follow the area count in the module header, so with 7 areas present the new one gets
    // 8. The count is raised before the record is written.
    const uint32_t n = get_u32(h, em_hdr::area_count) + 1;
    put_u32(h, em_hdr::area_count, n);
    put_u32(d, dlf_rec::number, n);
    if (!write_rec(a, d, dlf_rec::size))
        fatal(a->status, "bad dlf write", __LINE__);
    char ap[3];
    std::memcpy(ap, d + dlf_rec::ap.off, 3);
    // The application's record keeps the highest sequence used for each area kind. It is updated
    // only if the application is already in memory and the kind has a slot in the record.
    if (pc_cap* c = cap_of(pc, ap); c != nullptr && d[dlf_rec::kind] < cap_rec::area_kinds) {
        const std::size_t at = cap_rec::high_seq + 4 * d[dlf_rec::kind];
        const uint32_t seq = get_u32(d, dlf_rec::seq);
        // Only a higher sequence changes the record: with 12 stored, 15 replaces it and 9 does
        // not.
        if (seq > get_u32(c->rec, at)) {
            put_u32(c->rec, at, seq);
            arb* ca = pc->module->sub[EMS_CAP];
            uint8_t old[cap_rec::size];
            // The held read goes into a scratch copy, because reading into c->rec would bring back
            // the old highest sequence. The handle is then pointed at the record in memory, and
            // that is what gets rewritten.
            std::memcpy(old, c->rec, sizeof old);
            PROTO_FULL(ca, 0, old);
            ca->flags = AF_EXACT | AF_HOLD;
            if (fm_read(ca) == 1) {
                ca->rec = c->rec;
                ca->flags = 0;
                fm_rewrite(ca);
            }
        }
    }
    return n;
}

// Returns the number of an area of the given type and offset. Types 0, 2, 3 and 4 are derived from
// an existing record area, types 5 and 6 stand on their own, and type 1 must have been registered
// before.
uint32_t pc_get_ira(pc_blk* pc, const char* ap, uint32_t ano, uint8_t type, uint32_t offset) {
    if (ano % ANO_KIND == 0)
        fatal(0, "pc_get_ira() - zero ano found", __LINE__);
    uint8_t d[dlf_rec::size] = {};
    d[dlf_rec::kind] = static_cast<uint8_t>(ano / ANO_KIND);
    std::memcpy(d + dlf_rec::ap.off, ap, 3);
    put_u32(d, dlf_rec::seq, ano % ANO_KIND);
    put_u32(d, dlf_rec::offset, offset);
    d[dlf_rec::type] = type;
    // A separate look-up buffer keeps `d` intact for the insert when nothing is found.
    uint8_t look[dlf_rec::size];
    std::memcpy(look, d, sizeof look);
    if (read_key(pc->dlf, 0, look, dlf_rec::size))
        return get_u32(look, dlf_rec::number);
    switch (type) {
    case 0: case 2: case 3: case 4: {
        uint8_t base[dlf_rec::size];
        std::memcpy(base, d, sizeof base);
        // The base is the type 0 area at offset 0 with the same kind, application and sequence.
        // Length and part are taken from it, so it has to exist before an area can be derived.
        base[dlf_rec::type] = 0;
        put_u32(base, dlf_rec::offset, 0);
        if (!read_key(pc->dlf, 0, base, dlf_rec::size))
            fatal(pc->dlf->status, "must call pc_fld() first", __LINE__);
        put_u32(d, dlf_rec::length, get_u32(base, dlf_rec::length));
        d[dlf_rec::part] = base[dlf_rec::part];
        // The attributes pass on to type 0 areas; types 2, 3 and 4 keep zeros.
        if (type == 0) {
            d[dlf_rec::attr_a] = base[dlf_rec::attr_a];
            d[dlf_rec::attr_b] = base[dlf_rec::attr_b];
        }
        uint8_t whole[dlf_rec::size];
        std::memcpy(whole, d, sizeof whole);
        // The area at offset 0 is registered before the one asked for, so a new type 2 request at
        // offset 8 may add two areas, the whole one first. At offset 0 both are the same key and
        // the second call finds the first. The length stays that of the whole base area.
        put_u32(whole, dlf_rec::offset, 0);
        pc_add_dlf(pc, whole);
        return pc_add_dlf(pc, d);
    }
    case 1:
        fatal(0, "must call or pc_fi() first", __LINE__);
    case 5: case 6:
        // These two types have fixed lengths and need no base area. Their part and attributes stay
        // 0.
        put_u32(d, dlf_rec::length, type == 5 ? 16 : 28);
        return pc_add_dlf(pc, d);
    default:
        fatal(0, "bad dlf type", __LINE__);
    }
}

// Copies the 22-character name of a key's element, without a terminator. It returns 0 when the
// design cannot be read, and 1 with a blank name when the file has no keys or the index is outside
// 0 to max_keys - 1.
int pc_elem(pc_blk* pc, char* name22, const char* ap, const char* file8, int key_index) {
    pc_cap* cap = pc_ap(pc, ap);
    arb* df = cap != nullptr ? pc_get_dict_fi(pc, cap, PCD_FILE) : nullptr;
    if (df == nullptr) {
        // This replaces the state pc_ap may have set, so an unknown application is also reported
        // as PC_ERR_NO_FILE_FILE here.
        set_status(pc, PC_ERR_NO_FILE_FILE);
        return 0;
    }
    arb* el = pc_get_dict_fi(pc, cap, PCD_ELEMENT);
    uint8_t f[dfile::size];
    std::memset(f, ' ', sizeof f);
    std::memcpy(f + dfile::name.off, file8, 8);
    if (el == nullptr || !read_key(df, 0, f, dfile::size))
        return 0;
    if (f[dfile::key_count] == 0 || key_index < 0 || key_index >= static_cast<int>(dfile::max_keys)) {
        std::memset(name22, ' ', 22);
        return 1;
    }
    uint8_t e[delem::size];
    std::memset(e, ' ', sizeof e);
    std::memcpy(e + delem::file.off, file8, 8);
    // The file design stores the element sequence of each key as a 4-byte number, so the key index
    // selects it directly.
    put_u32(e, delem::seq, get_u32(f, dfile::key_seq + 4 * key_index));
    if (!read_key(el, 2, e, delem::size))
        return 0;
    std::memcpy(name22, e + delem::name.off, 22);
    return 1;
}

// Expands the key arrays that pc_fi wrote for a file into one record per key segment in `pk`. A
// file without keys writes nothing.
void pc_bld_pk(pc_blk* pc, arb* pk, const uint8_t* cfi) {
    em* m = pc->module;
    const uint32_t kd_no = get_u32(cfi, ccfi::kd_rec);
    const uint8_t keys = cfi[ccfi::key_count];
    if (kd_no == 0 || keys == 0)
        return;
    uint8_t kd[2024] = {}, sd[2024] = {};
    arb* ka = m->sub[EMS_KDB];
    arb* sa = m->sub[EMS_SDB];
    if (ka == nullptr)
        fatal(0, "can't read kdb array", __LINE__);
    ka->rec = kd;
    ka->rec_len = sizeof kd;
    if (FM_READ_RECNO(ka, kd_no) == nullptr)
        fatal(ka->status, "can't read kdb array", __LINE__);
    // A data length of 0 is taken as a full buffer. The length then bounds the walk, so a key
    // count larger than the record is caught before descriptors are read from empty bytes.
    const uint16_t kd_len = ka->data_len != 0 ? ka->data_len : static_cast<uint16_t>(sizeof kd);
    // kd lives on the stack of this call, so the module's handle must not keep pointing at it.
    ka->rec = nullptr;
    if (static_cast<std::size_t>(keys) * kdb_rec::size > kd_len)
        fatal(0, "can't read kdb array", __LINE__);
    if (sa == nullptr)
        fatal(0, "can't read sdb array", __LINE__);
    sa->rec = sd;
    sa->rec_len = sizeof sd;
    // The first key's segment record number serves the whole file, because pc_fi stores the same
    // number in its key descriptors.
    if (FM_READ_RECNO(sa, get_u32(kd, kdb_rec::segs)) == nullptr)
        fatal(sa->status, "can't read sdb array", __LINE__);
    const uint16_t sd_len = sa->data_len != 0 ? sa->data_len : static_cast<uint16_t>(sizeof sd);
    sa->rec = nullptr;
    // The position runs on across the keys and is not reset. If key 0 has two segments, the first
    // segment of key 1 is the third entry.
    std::size_t at = 0;
    for (uint8_t k = 0; k < keys; ++k) {
        const uint8_t* d = kd + k * kdb_rec::size;
        for (uint8_t s = 0; s < d[kdb_rec::seg_count]; ++s, at += sdb_rec::size) {
            if (at + sdb_rec::size > sd_len)
                fatal(0, "can't read sdb array", __LINE__);
            uint8_t r[pk_rec::size];
            // The key number comes from the descriptor and not from the loop index, while the
            // segment number starts again at 0 for each key.
            put_u16(r, pk_rec::key_no, d[kdb_rec::key_no]);
            put_u16(r, pk_rec::seg_no, s);
            put_u16(r, pk_rec::offset, get_u16(sd + at, sdb_rec::offset));
            put_u16(r, pk_rec::length, get_u16(sd + at, sdb_rec::length));
            if (!write_rec(pk, r, pk_rec::size))
                fatal(pk->status, "bad seg file write", __LINE__);
        }
    }
}

// ---------------------------------------------------------------------------
// Look-ups of compiled frames, images, items and children.  The frame,
// image and child compile steps ask for the same record many times in a
// row (every image of a frame, every child of an image), so the last one
// found of each kind is kept.
// ---------------------------------------------------------------------------

namespace {

// For failures with no file status to report. The text goes through "%s" so that a percent sign in
// it is not taken as a format, and it is cut to the size of the debug buffer.
[[noreturn]] void fatal_text(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

// Reads a compiled record by a key into `rec`: true when found, false when
// not (or when the module has no such subfile); any other failure is fatal
// with `what`.
bool find_rec(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len, const char* what, int line) {
    if (a == nullptr)
        return false;
    const bool got = read_key(a, key_no, rec, len);
    // read_key leaves the handle attached to the caller's buffer; detaching it keeps later
    // operations on the handle from writing into a cached record.
    a->rec = nullptr;
    if (!got && a->status != FM_ST_NO_KEY)
        fatal(a->status, what, line);
    return got;
}

}  // namespace

// Creates the cache on first use in the compile pool, with nothing marked as found. A compile
// without a pool cannot use the look-ups and ends here.
pc_find_cache* pc_finds(pc_blk* pc) {
    if (pc->finds == nullptr) {
        void* mem = pc->pool != nullptr ? mm_alloc(pc->pool, sizeof(pc_find_cache)) : nullptr;
        if (mem == nullptr)
            fatal_text("pc_finds() - no compile pool", __LINE__);
        pc->finds = new (mem) pc_find_cache{};
    }
    return pc->finds;
}

// Drops the cache without freeing it, since the memory belongs to the pool. The next look-up
// starts with a new, empty one.
void pc_clear_finds(pc_blk* pc) { pc->finds = nullptr; }

// Finds a compiled frame by type and number, or returns null. The result points into the cache, so
// a look-up of a different frame overwrites it; callers that need two frames must copy the first.
uint8_t* pc_find_cfrm(pc_blk* pc, uint8_t type, uint32_t number) {
    if (pc == nullptr)
        fatal_text("NULL pc pointer - pc_find_cfrm()", __LINE__);
    pc_find_cache* c = pc_finds(pc);
    if (c->has_frm && c->frm[cfrm_key::type] == type && get_u32(c->frm, cfrm_key::number) == number)
        return c->frm;
    // The key is built in the cache buffer itself, so the previous frame is lost even if this read
    // finds nothing. A miss clears has_frm and is read again next time.
    std::memset(c->frm, 0, sizeof c->frm);
    c->frm[cfrm_key::type] = type;
    put_u32(c->frm, cfrm_key::number, number);
    c->has_frm = find_rec(pc->module->sub[EMS_CFRM], 1, c->frm, cfrm_key::size, "bad compiled frame read", __LINE__);
    return c->has_frm ? c->frm : nullptr;
}

uint8_t* pc_find_cimg(pc_blk* pc, const uint8_t* cfrm, uint8_t img_no) {
    if (pc == nullptr)
        fatal_text("NULL pc pointer - pc_find_cimg()", __LINE__);
    // A null frame gives a null image, so the result of pc_find_cfrm can be passed on unchecked.
    if (cfrm == nullptr)
        return nullptr;
    pc_find_cache* c = pc_finds(pc);
    // Images are keyed by the frame's module_no, not by the number that pc_find_cfrm searches
    // with.
    const uint32_t frame = get_u32(cfrm, cfrm_key::module_no);
    if (c->has_img && get_u32(c->img, cimg_key::frame) == frame && c->img[cimg_key::img_no] == img_no)
        return c->img;
    std::memset(c->img, 0, sizeof c->img);
    put_u32(c->img, cimg_key::frame, frame);
    c->img[cimg_key::img_no] = img_no;
    c->has_img = find_rec(pc->module->sub[EMS_CIMG], 1, c->img, cimg_key::size, "bad compiled image read", __LINE__);
    return c->has_img ? c->img : nullptr;
}

uint8_t* pc_find_citm(pc_blk* pc, const uint8_t* cimg, uint32_t v1, uint32_t v2) {
    if (pc == nullptr)
        fatal_text("NULL pc pointer - pc_find_citm()", __LINE__);
    if (cimg == nullptr)
        return nullptr;
    pc_find_cache* c = pc_finds(pc);
    // Unlike frames, images and children, an item is read anew on every call. The buffer is still
    // shared, so the pointer returned is good until the next item look-up.
    std::memset(c->itm, 0, sizeof c->itm);
    put_u32(c->itm, citm_key::image, get_u32(cimg, cimg_key::number));
    put_u32(c->itm, citm_key::row, v1);
    put_u32(c->itm, citm_key::col, v2);
    return find_rec(pc->module->sub[EMS_CITM], 0, c->itm, citm_key::size, "bad compiled item read", __LINE__)
               ? c->itm
               : nullptr;
}

// Finds a child in one of two ways: by image and item number when an image is given, otherwise by
// frame and child number. The frame must be given in both cases, though the first does not use it.
// Both ways share one buffer, so either can displace the other's result.
uint8_t* pc_find_cchld(pc_blk* pc, const uint8_t* cfrm, const uint8_t* cimg, uint32_t child_no, uint8_t item_no) {
    if (pc == nullptr)
        fatal_text("NULL pc pointer - pc_find_cchld()", __LINE__);
    if (cfrm == nullptr)
        return nullptr;
    pc_find_cache* c = pc_finds(pc);
    uint8_t* r = c->chld;
    if (cimg != nullptr) {
        const uint32_t image = get_u32(cimg, cimg_key::number);
        if (c->has_chld && get_u32(r, cchld_key::image) == image && r[cchld_key::item] == item_no)
            return r;
        std::memset(r, 0, cchld_key::size);
        put_u32(r, cchld_key::image, image);
        r[cchld_key::item] = item_no;
        c->has_chld = find_rec(pc->module->sub[EMS_CCHLD], 2, r, cchld_key::size, "bad compiled child read", __LINE__);
    } else {
        const uint32_t frame = get_u32(cfrm, cfrm_key::module_no);
        // The image must be 0 for a hit, because the buffer may hold a child found through an
        // image that happens to have the same frame and child number.
        if (c->has_chld && get_u32(r, cchld_key::frame) == frame && get_u32(r, cchld_key::child) == child_no &&
            get_u32(r, cchld_key::image) == 0)
            return r;
        std::memset(r, 0, cchld_key::size);
        put_u32(r, cchld_key::frame, frame);
        put_u32(r, cchld_key::child, child_no);
        c->has_chld = find_rec(pc->module->sub[EMS_CCHLD], 1, r, cchld_key::size, "bad compiled child read", __LINE__);
    }
    return c->has_chld ? r : nullptr;
}
