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

namespace {
constexpr const char* MODULE = "PIFILE";

constexpr std::size_t MAX_KEYS = sizeof(fdb_keys::keys) / sizeof(kdb);
constexpr std::size_t MAX_SEGS = sizeof(fdb_keys::segs) / sizeof(sdb);
constexpr uint16_t KDB_REC_LEN = 2024;

pi_cfi kept;

// Loads the key record of the KDB subfile into the kept descriptor; false
// when the record is missing or its counts do not fit.
bool load_keys(em* m, uint32_t rec_no) {
    arb* a = m->sub[EMS_KDB];
    if (a == nullptr)
        return false;
    uint8_t buf[KDB_REC_LEN] = {};
    uint8_t* saved_rec = a->rec;
    const uint16_t saved_len = a->data_len;
    a->rec = buf;
    a->data_len = 0;
    const bool got = FM_READ_RECNO(a, rec_no) != nullptr;
    const uint16_t len = a->data_len != 0 ? a->data_len : KDB_REC_LEN;
    a->rec = saved_rec;
    a->data_len = saved_len;
    if (!got || len < 1)
        return false;
    const std::size_t count = buf[0];
    if (count > MAX_KEYS)
        return false;
    std::size_t off = 1;
    std::size_t segs = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (off + kdb_rec::size > len)
            return false;
        kdb& key = kept.keys.keys[k];
        kdb_load(buf + off, key);
        off += kdb_rec::size;
        if (key.seg_count == 0 || segs + key.seg_count > MAX_SEGS || off + sdb_rec::size * key.seg_count > len)
            return false;
        key.segs = &kept.keys.segs[segs];
        for (std::size_t i = 0; i < key.seg_count; ++i, off += sdb_rec::size)
            sdb_load(buf + off, kept.keys.segs[segs + i]);
        segs += key.seg_count;
    }
    kept.f.keys = count != 0 ? kept.keys.keys : nullptr;
    kept.f.key_count = static_cast<uint8_t>(count);
    return true;
}

}  // namespace

pi_cfi* pi_get_cfi(em* m, const uint8_t* key) {
    arb* a = m != nullptr ? m->sub[EMS_CFI] : nullptr;
    if (a == nullptr || key == nullptr) {
        os_report(MODULE, __LINE__, "pi_get_cfi() - no compiled file subfile");
        return nullptr;
    }
    // Key 0 in its packed form is the application and the file name, as the
    // file area holds them.
    uint8_t rec[cfi_rec::size] = {};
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
    if (got != 1) {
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
    const uint32_t key_rec = get_u32(rec, cfi_rec::key_rec);
    if (key_rec != 0 && !load_keys(m, key_rec)) {
        os_report(MODULE, __LINE__, "pi_get_cfi() - bad key record of a compiled file");
        return nullptr;
    }
    const uint32_t area = get_u32(rec, cfi_rec::rec_area);
    kept.rec = m->areas != nullptr && area != 0 && area <= m->area_count ? m->areas[area] : nullptr;
    // The compiled files carry no field-security table yet: no field of
    // theirs is restricted.
    kept.fld_secr = nullptr;
    return &kept;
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
