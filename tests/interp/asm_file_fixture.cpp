// The declared files of a test process and the native files behind them.
#include "tests/interp/file_fixture.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/em.h"

namespace ftest {

namespace {

arb* create_sub(fdb* f) {
    f->scope = 0;
    if (FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f->req == nullptr)
        throw std::runtime_error("file fixture: cannot create a module subfile");
    return f->req;
}

void write(arb* a, std::vector<uint8_t>& rec, bool var) {
    a->rec = rec.data();
    a->data_len = var ? static_cast<uint16_t>(rec.size()) : 0;
    a->flags = 0;
    const int ok = fm_write(a);
    a->rec = nullptr;
    if (ok != 1)
        throw std::runtime_error("file fixture: cannot write a module record, status " + std::to_string(a->status));
}

// Opens a test file at the session level, its keys in k.
arb* open_file(fdb* f, fdb_keys* k, const Decl& d, const char* db, bool create) {
    native_fdb(f, k, d, db);
    const int ok = create ? FM_CREATE(f, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15)
                          : FM_OPEN(f, com->sess_scope, OF_UNIQUE, 15, 15);
    return ok == 1 ? f->req : nullptr;
}

}  // namespace

void native_fdb(fdb* f, fdb_keys* k, const Decl& d, const char* db) {
    init_sdb_func(&k->segs[0], 1, 0, 4, 1, '+');
    init_sdb_func(&k->segs[1], 2, 8, 4, 1, '+');
    INIT_KDB(&k->keys[0], 0, '+', 0, &k->segs[0], 1);
    INIT_KDB(&k->keys[1], 1, '+', KF_DUPS, &k->segs[1], 1);
    const bool keyed = d.org == FDB_ORG_KEYED;
    INIT_FDB(f, d.kind, REC, 0, keyed ? k->keys : nullptr, keyed ? 2 : 0);
    f->org = d.org;
    // The identity copies eight bytes of the name: a shorter name is padded
    // with NUL here, so nothing past the string is read.
    std::string name = d.name;
    name.resize(8, '\0');
    INIT_FILE_ID(f, db, d.ap, VER, name.c_str(), 1);
    f->stamp[0] = f->stamp[1] = 7;
}

Files::Files(iirun::Proc& p) : p_(p) {
    fdb f;
    fdb_keys k;
    INIT_EMFI_FDB(&f, &k);
    p.m->sub[EMS_CFI] = create_sub(&f);
    fdb kf;
    INIT_EMKD_FDB(&kf);
    p.m->sub[EMS_KDB] = create_sub(&kf);
    fdb sf;
    INIT_EMSD_FDB(&sf);
    p.m->sub[EMS_SDB] = create_sub(&sf);
    keys_.reserve(64);
}

Files::~Files() {
    for (const File& f : files_)
        dlf(f)->~pi_dlf();
    if (p_.p->pool != nullptr) {
        mm_del_pool(p_.p->pool);
        p_.p->pool = nullptr;
        p_.p->last_key = nullptr;
    }
}

File Files::declare(const Decl& d) {
    File out;
    out.rec_area = p_.area(REC);
    out.dlf_area = p_.area(sizeof(pi_dlf));
    new (p_.data(out.dlf_area)) pi_dlf();
    std::memset(p_.data(out.rec_area), ' ', REC);

    // The compiled descriptor: the installation's, without a database (the
    // process gives it) and with the temporary bit when asked.
    fdb f;
    fdb_keys k;
    native_fdb(&f, &k, d, "   ");
    // The test installation has no system directory or structure files:
    // the files are declared optional.
    f.open_flags |= OF_OPTIONAL;
    if (d.temp)
        f.open_flags |= OF_TEMP;
    std::vector<uint8_t> rec(cfi_rec::size, 0);
    fdb_store(f, rec.data() + cfi_rec::fdb);
    put_u16(rec.data(), cfi_rec::file_no, static_cast<uint16_t>(files_.size() + 1));
    rec[cfi_rec::lang_dep] = d.lang_dep;
    put_u32(rec.data(), cfi_rec::rec_area, out.rec_area);
    put_u32(rec.data(), cfi_rec::key_area, out.dlf_area);
    // Area numbers of the record and of the key, unique per file (keys 2
    // and 3 of the subfile).
    put_u32(rec.data(), cfi_rec::rec_ano, static_cast<uint32_t>(1000000 + files_.size() + 1));
    put_u32(rec.data(), cfi_rec::key_ano, static_cast<uint32_t>(2000000 + files_.size() + 1));
    if (f.key_count != 0) {
        // The KD record: one descriptor per key, each naming the SD record
        // that holds the segments of all keys in key order.
        ++kdb_recs_;
        std::vector<uint8_t> kr, sr;
        for (uint8_t i = 0; i < f.key_count; ++i) {
            kdb key = f.keys[i];
            std::size_t at = kr.size();
            kr.resize(at + kdb_rec::size);
            kdb_store(key, kr.data() + at);
            put_u32(kr.data() + at, kdb_rec::segs, kdb_recs_);
            for (uint8_t s = 0; s < key.seg_count; ++s) {
                at = sr.size();
                sr.resize(at + sdb_rec::size);
                sdb_store(key.segs[s], sr.data() + at);
            }
        }
        write(p_.m->sub[EMS_KDB], kr, true);
        write(p_.m->sub[EMS_SDB], sr, true);
        put_u32(rec.data(), cfi_rec::kd_rec, kdb_recs_);
    }
    write(p_.m->sub[EMS_CFI], rec, false);

    // The file area's key: the application and the name as the compiled
    // descriptor holds them.
    keys_.push_back(std::string(f.ap, 3) + std::string(f.name, 8));
    dlf(out)->cfi_key = reinterpret_cast<const uint8_t*>(keys_.back().data());
    files_.push_back(out);
    return out;
}

iirun::Result Files::run(const iiasm::Asm& a, iiasm::Label entry, int16_t evt) {
    for (const File& f : files_)
        dlf(f)->scope = com->mark_scope + 1;
    p_.load(a);
    iirun::Result r = p_.run(a, entry, evt);
    // The level's end closed its files and freed their requests.
    for (const File& f : files_) {
        dlf(f)->open_req = nullptr;
        dlf(f)->held = nullptr;
    }
    return r;
}

std::string pad(const std::string& s) {
    std::string r = s;
    r.resize(REC, ' ');
    return r;
}

void make_file(const Decl& d, const std::vector<std::string>& recs, const char* db) {
    fdb f;
    fdb_keys k;
    arb* a = open_file(&f, &k, d, db, true);
    if (a == nullptr)
        throw std::runtime_error("file fixture: cannot create " + d.name + ", status " + std::to_string(f.status));
    // A keyed file holds these records alone, also when a run before this
    // one left it in the installation (its keys would refuse them again).
    if (d.org == FDB_ORG_KEYED && fm_del_all(a) != 1)
        throw std::runtime_error("file fixture: cannot empty " + d.name + ", status " + std::to_string(a->status));
    std::vector<uint8_t> b(REC);
    for (const std::string& r : recs) {
        std::memcpy(b.data(), pad(r).data(), REC);
        a->rec = b.data();
        a->data_len = 0;
        a->flags = 0;
        if (fm_write(a) != 1)
            throw std::runtime_error("file fixture: cannot write " + r + ", status " + std::to_string(a->status));
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);
}

std::vector<std::string> records(const Decl& d, const char* db) {
    fdb f;
    fdb_keys k;
    arb* a = open_file(&f, &k, d, db, false);
    if (a == nullptr)
        return {"not opened: " + std::to_string(f.status)};
    std::vector<uint8_t> b(REC);
    a->rec = b.data();
    a->key_no = 0;
    a->flags = AF_FIRST;
    std::vector<std::string> out;
    if (fm_start(a) == 1) {
        for (;;) {
            a->flags = 0;
            a->data_len = 0;
            if (fm_rdnxt(a) != 1)
                break;
            out.emplace_back(reinterpret_cast<char*>(b.data()), REC);
        }
    }
    if (a->status != FM_ST_NO_RECORD)
        out.push_back("status " + std::to_string(a->status));
    a->rec = nullptr;
    FM_CLOSE(a, 0);
    return out;
}

void remove_file(const Decl& d, const char* db) {
    fdb f;
    fdb_keys k;
    native_fdb(&f, &k, d, db);
    FM_SCRATCH(&f, OF_UNIQUE);
}

uint32_t status(const iirun::Proc& p) { return get_u32(p.pdf(pdf::IDENT), pdf::id_status); }
uint16_t option(const iirun::Proc& p) { return get_u16(p.pdf(pdf::RUN), pdf::option); }

}  // namespace ftest
