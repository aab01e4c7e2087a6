// The compiled file records of a module: the descriptor of each file that a
// process declares, its keys, its record area, and the field-security check
// of a record read through it.
#include <cstring>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidict.h"
#include "process/pl.h"

namespace {
constexpr const char* MODULE = "PIFILE";

constexpr std::size_t MAX_KEYS = sizeof(fdb_keys::keys) / sizeof(kdb);
constexpr std::size_t MAX_SEGS = sizeof(fdb_keys::segs) / sizeof(sdb);
constexpr uint16_t KEY_REC_LEN = 2024;

pi_cfi kept;

// Reads record `rec_no` of a variable-length subfile into buf; its length,
// 0 when the record is missing.
uint16_t read_var(arb* a, uint32_t rec_no, uint8_t* buf) {
    if (a == nullptr || rec_no == 0)
        return 0;
    uint8_t* saved_rec = a->rec;
    const uint16_t saved_len = a->data_len;
    const uint16_t saved_rec_len = a->rec_len;
    a->rec = buf;
    a->rec_len = KEY_REC_LEN;
    a->data_len = 0;
    const bool got = FM_READ_RECNO(a, rec_no) != nullptr;
    const uint16_t len = a->data_len != 0 ? a->data_len : KEY_REC_LEN;
    a->rec = saved_rec;
    a->data_len = saved_len;
    a->rec_len = saved_rec_len;
    return got ? len : 0;
}

// Loads the file's keys into the kept descriptor: the KD record's key
// descriptors and the segments of the SD record they name, key after key.
// False when a record is missing or its counts do not fit.
bool load_keys(em* m, uint32_t kd_no, std::size_t count) {
    if (count > MAX_KEYS)
        return false;
    uint8_t kd[KEY_REC_LEN] = {};
    uint8_t sd[KEY_REC_LEN] = {};
    const uint16_t kd_len = read_var(m->sub[EMS_KDB], kd_no, kd);
    if (kd_len < count * kdb_rec::size)
        return false;
    const uint16_t sd_len = read_var(m->sub[EMS_SDB], get_u32(kd, kdb_rec::segs), sd);
    std::size_t segs = 0;
    for (std::size_t k = 0; k < count; ++k) {
        kdb& key = kept.keys.keys[k];
        kdb_load(kd + k * kdb_rec::size, key);
        if (segs + key.seg_count > MAX_SEGS || (segs + key.seg_count) * sdb_rec::size > sd_len)
            return false;
        key.segs = key.seg_count != 0 ? &kept.keys.segs[segs] : nullptr;
        for (std::size_t i = 0; i < key.seg_count; ++i)
            sdb_load(sd + (segs + i) * sdb_rec::size, kept.keys.segs[segs + i]);
        segs += key.seg_count;
    }
    kept.f.keys = count != 0 ? kept.keys.keys : nullptr;
    kept.f.key_count = static_cast<uint8_t>(count);
    return true;
}

// The keys of a relocated compiled file: the KDB copy that relocation made
// and the parts of its SDB copy that its keys name, each checked against
// the bytes behind its handle.
bool load_rloc_keys(em* m, const uint8_t* kd, uint32_t kd_len, std::size_t count) {
    if (count > MAX_KEYS || kd_len < count * kdb_rec::size)
        return false;
    std::size_t segs = 0;
    for (std::size_t k = 0; k < count; ++k) {
        kdb& key = kept.keys.keys[k];
        kdb_load(kd + k * kdb_rec::size, key);
        const uint32_t h = get_u32(kd + k * kdb_rec::size, kdb_rec::segs);
        const auto room = m->sdb_recs.find(h);
        const auto* sd = static_cast<const uint8_t*>(em_addr(m, h));
        if (key.seg_count != 0 && (room == m->sdb_recs.end() || sd == nullptr ||
                                   key.seg_count * sdb_rec::size > room->second))
            return false;
        if (segs + key.seg_count > MAX_SEGS)
            return false;
        key.segs = key.seg_count != 0 ? &kept.keys.segs[segs] : nullptr;
        for (std::size_t i = 0; i < key.seg_count; ++i)
            sdb_load(sd + i * sdb_rec::size, kept.keys.segs[segs + i]);
        segs += key.seg_count;
    }
    kept.f.keys = count != 0 ? kept.keys.keys : nullptr;
    kept.f.key_count = static_cast<uint8_t>(count);
    return true;
}

// Reads a CFI record by key 0 (application and file name, 11 bytes).
bool read_cfi(arb* a, const uint8_t* key, uint8_t* rec) {
    uint8_t packed[11];
    std::memcpy(packed, key, sizeof packed);
    uint8_t* saved_rec = a->rec;
    a->rec = rec;
    a->key_no = 0;
    a->key = packed;
    a->key_len = sizeof packed;
    a->flags = AF_EXACT | AF_EXPLICIT_KEY;
    a->data_len = 0;
    const int got = fm_read(a);
    a->rec = saved_rec;
    a->key = nullptr;
    a->key_len = 0;
    return got == 1;
}

}  // namespace

uint8_t* pi_cfi_area(em* m, const uint8_t* rec, std::size_t cell, std::size_t ano_at, uint8_t type) {
    if (m == nullptr || m->areas == nullptr)
        return nullptr;
    // The cell: a handle of the area's slot once the module is relocated,
    // its data-area number before.
    const uint32_t v = get_u32(rec, cell);
    if (uint8_t** slot = pl_area_slot(m, v); slot != nullptr)
        return *slot;
    if (v != 0 && v <= m->area_count)
        return m->areas[v];
    // Else the module's area of the file's area number.
    const uint32_t ano = get_u32(rec, ano_at);
    for (uint32_t i = 0; m->area_desc != nullptr && i <= m->area_count; ++i) {
        const uint8_t* d = m->area_desc + static_cast<std::size_t>(i) * area_desc::rec_size;
        const uint32_t index = get_u32(d, area_desc::index);
        if (index != 0 && index <= m->area_count && std::memcmp(d + area_desc::ap.off, rec + 4, 3) == 0 &&
            d[area_desc::kind] == ano / 1000000 && get_u32(d, area_desc::slot) == ano % 1000000 &&
            d[area_desc::type] == type && get_u32(d, area_desc::alias) == 0)
            return m->areas[index];
    }
    return nullptr;
}

pi_cfi* pi_get_cfi(em* m, const uint8_t* key) {
    arb* a = m != nullptr ? m->sub[EMS_CFI] : nullptr;
    if (a == nullptr || key == nullptr) {
        os_report(MODULE, __LINE__, "pi_get_cfi() - no compiled file subfile");
        return nullptr;
    }
    // Key 0 in its packed form is the application and the file name, as the
    // file area holds them.
    uint8_t rec[cfi_rec::size] = {};
    if (!read_cfi(a, key, rec)) {
        os_report(MODULE, __LINE__, "pi_get_cfi() - compiled file not found");
        return nullptr;
    }
    kept = pi_cfi{};
    fdb_load(rec + cfi_rec::fdb, kept.f);
    kept.f.keys = nullptr;
    kept.f.key_count = 0;
    kept.f.req = nullptr;
    kept.file_no = get_u16(rec, cfi_rec::file_no);
    kept.lang_dep = rec[cfi_rec::lang_dep];
    // The key word: the handle of the KDB copy once relocated, else the
    // KDB record number.
    const uint32_t kd_no = get_u32(rec, cfi_rec::kd_rec);
    const auto relocated = m->kdb_recs.find(kd_no);
    const bool keys_ok =
        kd_no == 0 ||
        (relocated != m->kdb_recs.end()
             ? load_rloc_keys(m, static_cast<const uint8_t*>(em_addr(m, kd_no)), relocated->second,
                              rec[cfi_rec::key_count])
             : load_keys(m, kd_no, rec[cfi_rec::key_count]));
    if (!keys_ok) {
        os_report(MODULE, __LINE__, "pi_get_cfi() - bad key record of a compiled file");
        return nullptr;
    }
    kept.rec = pi_cfi_area(m, rec, cfi_rec::rec_area, cfi_rec::rec_ano, 0);
    // No field-security table: record security is the class field below.
    kept.fld_secr = nullptr;
    kept.hold_bits = static_cast<uint8_t>(rec[cfi_rec::access] & cfi_rec::hold_mask);
    // The security class is 4 characters at its offset; an offset whose
    // class would not lie inside the record (a module from another
    // dictionary, a damaged one) is taken as none rather than read past
    // the record area.
    const int32_t secr = get_i32(rec, cfi_rec::secr_off);
    const uint32_t rec_len = get_u16(rec, cfi_rec::rec_len);
    kept.secr_off = secr >= 0 && static_cast<uint32_t>(secr) + 4 <= rec_len ? static_cast<uint32_t>(secr) : PI_NO_SECR;
    return &kept;
}

uint8_t* pi_find_fld_addr(pcb* p, const char* ap, const char* file8) {
    em* m = p != nullptr ? p->module : nullptr;
    arb* a = m != nullptr ? m->sub[EMS_CFI] : nullptr;
    if (a == nullptr || ap == nullptr || file8 == nullptr)
        return nullptr;
    uint8_t key[11];
    std::memcpy(key, ap, 3);
    std::memcpy(key + 3, file8, 8);
    uint8_t rec[cfi_rec::size] = {};
    if (!read_cfi(a, key, rec))
        return nullptr;
    return pi_find_addr(p, ap, get_u32(rec, cfi_rec::rec_ano), 0, 0, nullptr);
}

// The class of a record is a 4-character text at the file's security-class
// offset.  A blank text names no class and passes: the record was never
// restricted.  A numbered class must be granted by the process's security
// block (the user's profile): bit (class mod 8) of its class byte class / 8.
int pi_chk_fld_secr(pcb* p, const uint8_t* rec, uint32_t secr_off) {
    if (secr_off == PI_NO_SECR || rec == nullptr || p == nullptr || p->security == nullptr)
        return 1;
    const int32_t cls = ut_xlate_secr(reinterpret_cast<const char*>(rec + secr_off));
    if (cls == -1)
        return 1;
    return pi_chk_class(cls, static_cast<const uint8_t*>(p->security), 2);
}
