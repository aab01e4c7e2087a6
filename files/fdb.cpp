// Stored images of the descriptors: the 72-byte fdb (its first 28 bytes the
// file's identity), the 12-byte kdb and the 8-byte sdb, as fdb_rec, kdb_rec
// and sdb_rec of files/fm.h lay them out.  Each image is one list of
// members that store and load both walk.  Pointer slots have no entry: they
// are written as 0, and a host address never reaches a stored record.
#include <cstring>

#include "files/fm.h"
#include "foundation/bytes.h"

namespace {

namespace fo = fdb_rec;

constexpr MemberField<fdb> ident_image[] = {
    member_at<&fdb::scope>(fo::scope),
    member_at<&fdb::ap>(fo::ap),
    member_at<&fdb::ver>(fo::ver),
    member_at<&fdb::name>(fo::name),
    member_at<&fdb::db>(fo::db),
    member_at<&fdb::src_ap>(fo::src_ap),
    member_at<&fdb::src_ver>(fo::src_ver),
    member_at<&fdb::path_type>(fo::path_type),
    member_at<&fdb::spare>(fo::spare),
};
static_assert(members_fit(FDB_IDENT_LEN, ident_image));

// The rest of the block after the identity.
constexpr MemberField<fdb> fdb_image[] = {
    member_at<&fdb::key_count>(fo::key_count),
    member_at<&fdb::hint>(fo::hint),
    member_at<&fdb::rec_len>(fo::rec_len),
    member_at<&fdb::var_len>(fo::var_len),
    member_at<&fdb::format>(fo::format),
    member_at<&fdb::kind>(fo::kind),
    member_at<&fdb::org>(fo::org),
    member_at<&fdb::access>(fo::access),
    member_at<&fdb::share>(fo::share),
    member_at<&fdb::open_flags>(fo::open_flags),
    member_at<&fdb::stamp>(fo::stamp),
    member_at<&fdb::status>(fo::status),
    member_at<&fdb::detail>(fo::detail),
};
static_assert(members_fit(fo::size, fdb_image));
static_assert(fields_fit(fo::size, {u32_at(fo::keys), u32_at(fo::req)}));

constexpr MemberField<kdb> kdb_image[] = {
    member_at<&kdb::key_no>(kdb_rec::key_no),
    member_at<&kdb::order>(kdb_rec::order),
    member_at<&kdb::length>(kdb_rec::length),
    member_at<&kdb::flags>(kdb_rec::flags),
    member_at<&kdb::seg_count>(kdb_rec::seg_count),
};
static_assert(members_fit(kdb_rec::size, kdb_image));
static_assert(fields_fit(kdb_rec::size, {u32_at(kdb_rec::segs)}));

constexpr MemberField<sdb> sdb_image[] = {
    member_at<&sdb::field_no>(sdb_rec::field_no),
    member_at<&sdb::offset>(sdb_rec::offset),
    member_at<&sdb::length>(sdb_rec::length),
    member_at<&sdb::type>(sdb_rec::type),
    member_at<&sdb::order>(sdb_rec::order),
};
static_assert(members_fit(sdb_rec::size, sdb_image));

}  // namespace

void fdb_ident(const fdb* f, uint8_t* out) { store_members<ident_image>(*f, out); }

void fdb_set_ident(fdb* f, const uint8_t* in) { load_members<ident_image>(in, *f); }

void fdb_store(const fdb& f, uint8_t* rec) {
    std::memset(rec, 0, fdb_rec::size);
    store_members<ident_image>(f, rec);
    store_members<fdb_image>(f, rec);
}

void fdb_load(const uint8_t* rec, fdb& f) {
    f = fdb{};
    load_members<ident_image>(rec, f);
    load_members<fdb_image>(rec, f);
}

void kdb_store(const kdb& k, uint8_t* rec) {
    std::memset(rec, 0, kdb_rec::size);
    store_members<kdb_image>(k, rec);
}

void kdb_load(const uint8_t* rec, kdb& k) {
    k = kdb{};
    load_members<kdb_image>(rec, k);
}

void sdb_store(const sdb& s, uint8_t* rec) { store_members<sdb_image>(s, rec); }

void sdb_load(const uint8_t* rec, sdb& s) { load_members<sdb_image>(rec, s); }
