// Restructure of dictionary files: the comparison of the compiled layout
// with the structure file of the data, the move of the new file that the
// generated process wrote into the old one's place (through a copy beside
// it whose structure file, written last, marks it finished), and the
// messages of the run.
#include "dict/db.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "dict/ddint.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "hostsys/ss.h"
#include "values/cv.h"

namespace {

const char* const MODULE = "DB";
constexpr uint16_t STRUCT_REC_LEN = 1016;

using rec = std::vector<uint8_t>;

// An open design file of an application, closed when it goes.
struct design {
    fdb f;
    fdb_keys k;
    bool ok = false;
    design(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, const char* ver) {
        init(&f, &k, ap, ver);
        ok = (fm_sysdir_present() || fm_native_exists(&f)) && FM_OPEN(&f, com->sess_scope, 0, 1, 0xF) == 1;
    }
    ~design() {
        if (ok)
            FM_CLOSE(f.req, 0);
    }
    design(const design&) = delete;
    design& operator=(const design&) = delete;
};

void dict_names(const uint8_t* ident, char* ap, char* ver) {
    std::memcpy(ap, ident + dident::ap, 3);
    ap[3] = 0;
    std::memcpy(ver, IS_BOB_AP(ap) ? "00" : reinterpret_cast<const char*>(ident + dident::ver), 2);
    ver[2] = 0;
    if (std::memcmp(ap, "0AD", 3) == 0)
        std::memcpy(ver, "00", 2);
}

// Every record of a keyed design file whose key starts with the file name.
void read_prefixed(arb* a, uint8_t key, std::size_t name_off, std::size_t len, const uint8_t* name,
                   std::vector<rec>& out) {
    rec r(len, 0);
    std::memcpy(r.data() + name_off, name, 8);
    a->rec = r.data();
    a->key_no = key;
    a->key_end = r.data() + name_off + 7;
    a->flags = 0;
    int got = fm_start(a);
    a->key_end = nullptr;
    while (got) {
        std::fill(r.begin(), r.end(), 0);
        a->rec = r.data();
        a->flags = 0;
        a->data_len = 0;
        if (!fm_rdnxt(a) || std::memcmp(r.data() + name_off, name, 8) != 0)
            break;
        rec got_rec = r;
        if (a->data_len != 0 && a->data_len < len)
            got_rec.resize(a->data_len);
        out.push_back(got_rec);
    }
}

uint16_t rec_len_of(const db_dict& d) { return d.file.size() >= dfile::size ? get_u16(d.file.data(), dfile::rec_len) : 0; }

bool same_bytes(const uint8_t* a, const uint8_t* b, std::size_t off, std::size_t n) {
    return std::memcmp(a + off, b + off, n) == 0;
}

struct differ {
    std::vector<rec>* out;
    uint32_t seq = 0;
    bool any = false;
    void put(uint8_t level, uint8_t code, uint8_t key, const uint8_t* e, const uint8_t* old) {
        any = true;
        if (out == nullptr) {
            ++seq;
            return;
        }
        rec d(ddiff::size, 0);
        put_u32(d.data(), ddiff::seq, seq++);
        d[ddiff::level] = level;
        d[ddiff::code] = code;
        d[ddiff::key] = key;
        if (e != nullptr)
            std::memcpy(d.data() + ddiff::elem, e, delem::size);
        if (old != nullptr)
            std::memcpy(d.data() + ddiff::old_elem, old, delem::size);
        out->push_back(std::move(d));
    }
};

// The element-level differences of a pair of which one is a record field
// or a key member.
void cmp_elem(differ& df, const uint8_t* n, const uint8_t* o) {
    const bool both_fields = db_is_field(n) && db_is_field(o);
    if (n[delem::kind] != o[delem::kind] || (both_fields && n[delem::type] != o[delem::type]))
        df.put(2, 12, 0, n, o);
    if (get_u16(n, delem::offset) != get_u16(o, delem::offset))
        df.put(2, 13, 0, n, o);
    if (get_u16(n, delem::length) != get_u16(o, delem::length))
        df.put(2, 14, 0, n, o);
    if (n[delem::key_member] != o[delem::key_member])
        df.put(2, 15, 0, n, o);
    if (n[delem::key_slot] != o[delem::key_slot])
        df.put(2, 16, 0, n, o);
    if (n[delem::key_option] != o[delem::key_option])
        df.put(2, 17, 0, n, o);
    if (!both_fields)
        return;
    if (get_u16(n, delem::occurs) != get_u16(o, delem::occurs))
        df.put(2, 18, 0, n, o);
    if (!same_bytes(n, o, delem::mask1.off, delem::mask1.len))
        df.put(2, 19, 0, n, o);
    if (db_is_alpha(n)) {
        const bool masked = !dd::blank(n + delem::mask1.off, delem::mask1.len);
        if (masked && n[delem::just] != o[delem::just])
            df.put(2, 20, 0, n, o);
        if (n[delem::alp_flag] != o[delem::alp_flag] && n[delem::alp_flag] == '1')
            df.put(2, 21, 0, n, o);
        if (masked && n[delem::fill] != o[delem::fill])
            df.put(2, 22, 0, n, o);
        if (!masked && n[delem::compress] != o[delem::compress])
            df.put(2, 23, 0, n, o);
    }
    const uint8_t t = n[delem::type];
    if ((t == 5 || t == 8 || t == 12) && n[delem::is_signed] != o[delem::is_signed])
        df.put(2, 24, 0, n, o);
    if (n[delem::hi] != o[delem::hi] || n[delem::lo] != o[delem::lo])
        df.put(2, 25, 0, n, o);
}

bool read_by_recno(arb* a, uint8_t* r, uint32_t n) {
    std::memset(r, 0, STRUCT_REC_LEN);
    a->rec = r;
    a->rec_no = n;
    a->flags = AF_BY_RECNO;
    return fm_read(a) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Layouts.
// ---------------------------------------------------------------------------

std::vector<uint8_t> db_dict::initial() const {
    std::vector<uint8_t> out;
    for (const rec& r : inits)
        if (r.size() > dinit::data && r[dinit::kind] == 1)
            out.insert(out.end(), r.begin() + dinit::data, r.end());
    const uint16_t n = rec_len_of(*this);
    out.resize(std::max<std::size_t>(n, out.size()), ' ');
    return out;
}

const uint8_t* db_dict::find(const uint8_t* name22) const {
    for (const rec& e : elems)
        if (std::memcmp(e.data() + delem::name.off, name22, 22) == 0)
            return e.data();
    return nullptr;
}

const uint8_t* db_dict::find_ident(uint32_t id1, uint32_t id2) const {
    for (const rec& e : elems)
        if (get_u32(e.data(), delem::ident1) == id1 && get_u32(e.data(), delem::ident2) == id2)
            return e.data();
    return nullptr;
}

bool db_read_dict(const uint8_t* ident, db_dict& d, uint32_t* status) {
    char ap[4], ver[3];
    dict_names(ident, ap, ver);
    d = db_dict{};
    design fi(INIT_DFI_FDB, ap, ver);
    if (!fi.ok) {
        *status = 104070;
        return false;
    }
    d.file.assign(dfile::size, ' ');
    std::memcpy(d.file.data(), ident + dident::name, 8);
    if (dd::rd(fi.f.req, d.file.data(), 0) != 1) {
        *status = DB_FAILED;
        return false;
    }
    design el(INIT_DELEM_FDB, ap, ver);
    if (!el.ok) {
        *status = 104050;
        return false;
    }
    read_prefixed(el.f.req, 2, delem::file.off, delem::size, ident + dident::name, d.elems);
    design in(INIT_DINIT_FDB, ap, ver);
    if (!in.ok) {
        *status = 104100;
        return false;
    }
    read_prefixed(in.f.req, 0, dinit::file.off, dinit::size, ident + dident::name, d.inits);
    return true;
}

bool db_read_struct(const uint8_t* ident, db_dict& d, uint32_t* status) {
    d = db_dict{};
    fdb id = fm_fdb_template;
    fdb_set_ident(&id, ident);
    fdb s;
    fm_struct_fdb(&id, &s);
    if (FM_OPEN(&s, com->sess_scope, OF_NO_SYSDIR, 1, 0xF) != 1) {
        *status = 104200;
        return false;
    }
    arb* a = s.req;
    uint8_t r[STRUCT_REC_LEN];
    bool ok = read_by_recno(a, r, 1);
    const uint32_t n_init = ok ? get_u32(r, 0) : 0, n_elem = ok ? get_u32(r, 4) : 0;
    ok = ok && n_elem != 0 && read_by_recno(a, r, 2);
    if (ok)
        d.file.assign(r, r + dfile::size);
    const uint16_t len = rec_len_of(d);
    // The chunk lengths: 1000, or for the last chunk of a kind the rest of
    // the record.
    for (uint32_t i = 0; ok && i < n_init; ++i) {
        ok = read_by_recno(a, r, 3 + i);
        if (!ok)
            break;
        const uint32_t chunk = get_u32(r, dinit::chunk);
        std::size_t n = dinit::chunk_len;
        if (chunk >= 1 && static_cast<std::size_t>(chunk) * dinit::chunk_len > len)
            n = len > (chunk - 1) * dinit::chunk_len ? len - (chunk - 1) * dinit::chunk_len : 0;
        d.inits.emplace_back(r, r + dinit::data + n);
    }
    for (uint32_t i = 0; ok && i < n_elem; ++i) {
        ok = read_by_recno(a, r, 3 + n_init + i);
        if (ok)
            d.elems.emplace_back(r, r + delem::size);
    }
    FM_CLOSE(a, 0);
    if (!ok)
        *status = 104200;
    return ok;
}

// ---------------------------------------------------------------------------
// The comparison.
// ---------------------------------------------------------------------------

uint32_t db_cmp(const db_dict& nw, const db_dict& old, std::vector<std::vector<uint8_t>>* diffs) {
    const uint8_t* nf = nw.file.data();
    const uint8_t* of = old.file.data();
    if (get_u32(nf, dfile::cmpl_stamp) == DD_NO_STAMP || get_u32(nf, dfile::cmpl_stamp + 4) == DD_NO_STAMP)
        return DB_NOT_COMPILED;
    if (nw.elems.empty() || std::memcmp(nw.elems.front().data() + delem::stamp, nf + dfile::cmpl_stamp, 8) != 0)
        return DB_NOT_COMPILED;
    if (same_bytes(nf, of, dfile::struct_stamp, 8))
        return DB_SAME;
    differ df{diffs};
    if (nf[dfile::org] != of[dfile::org] && !(of[dfile::org] == 1 && nf[dfile::org] == 2))
        df.put(0, 0, 0, nullptr, nullptr);
    if (nf[dfile::var_len] != of[dfile::var_len])
        df.put(0, 1, 0, nullptr, nullptr);
    if (get_u16(nf, dfile::rec_len) != get_u16(of, dfile::rec_len))
        df.put(0, 2, 0, nullptr, nullptr);
    for (uint8_t i = 0; i < 3; ++i)
        if (nf[dfile::attr19 + i] != of[dfile::attr19 + i])
            df.put(0, static_cast<uint8_t>(3 + i), 0, nullptr, nullptr);
    if (nf[dfile::key_count] != of[dfile::key_count])
        df.put(0, 6, 0, nullptr, nullptr);
    for (uint8_t k = 0; k < dfile::max_keys; ++k) {
        if (nf[dfile::key_fields + k] != of[dfile::key_fields + k])
            df.put(1, 7, k, nullptr, nullptr);
        if (get_u16(nf, dfile::key_len + 2 * k) != get_u16(of, dfile::key_len + 2 * k))
            df.put(1, 8, k, nullptr, nullptr);
    }
    for (std::size_t i = 0; i < nw.inits.size(); ++i) {
        if (i >= old.inits.size() || nw.inits[i].size() != old.inits[i].size() ||
            !same_bytes(nw.inits[i].data(), old.inits[i].data(), 0, dinit::data)) {
            df.put(0, 9, 0, nullptr, nullptr);
            break;
        }
        if (nw.inits[i] != old.inits[i]) {
            df.put(0, 10, 0, nullptr, nullptr);
            break;
        }
    }
    for (const rec& ne : nw.elems) {
        const uint8_t* n = ne.data();
        const uint8_t* o = old.find(n + delem::name.off);
        if (o == nullptr)
            o = old.find_ident(get_u32(n, delem::ident1), get_u32(n, delem::ident2));
        if (o == nullptr) {
            if (db_is_field(n))
                df.put(2, 11, 0, n, nullptr);
            continue;
        }
        if (!db_is_field(n) && !db_is_field(o) && n[delem::key_member] == 255 && o[delem::key_member] == 255)
            continue;
        cmp_elem(df, n, o);
    }
    for (const rec& oe : old.elems) {
        const uint8_t* o = oe.data();
        if (db_is_field(o) && nw.find(o + delem::name.off) == nullptr &&
            nw.find_ident(get_u32(o, delem::ident1), get_u32(o, delem::ident2)) == nullptr)
            df.put(2, 26, 0, o, nullptr);
    }
    // A key made of a group: the group's members that are not record fields
    // (synonyms, substrings) give the key's bytes, so their places count.
    for (std::size_t i = 0; i < nw.elems.size(); ++i) {
        const uint8_t* g = nw.elems[i].data();
        if (!db_is_group(g) || g[delem::key_member] == 255)
            continue;
        for (std::size_t j = i + 1; j < nw.elems.size(); ++j) {
            const uint8_t* m = nw.elems[j].data();
            if (!db_is_field(m)) {
                const uint8_t* o = old.find(m + delem::name.off);
                if (o == nullptr) {
                    if (old.find_ident(get_u32(m, delem::ident1), get_u32(m, delem::ident2)) == nullptr)
                        df.put(2, 11, 0, m, nullptr);
                } else {
                    if (get_u16(m, delem::offset) != get_u16(o, delem::offset))
                        df.put(2, 13, 0, m, o);
                    if (get_u16(m, delem::length) != get_u16(o, delem::length))
                        df.put(2, 14, 0, m, o);
                }
            }
            if (std::memcmp(m + delem::name.off, g + delem::base.off, delem::name.len) == 0)
                break;
        }
    }
    return df.any ? DB_CHANGED : DB_QUIET;
}

// ---------------------------------------------------------------------------
// Messages.
// ---------------------------------------------------------------------------

namespace {

void msg_key(const uint8_t* ident, uint8_t* out) {
    const bool design_ap = std::memcmp(ident + dident::ap, "0AD", 3) == 0;
    std::memcpy(out, ident + (design_ap ? dident::src_ap : dident::ap), 3);
    std::memcpy(out + 3, ident + (design_ap ? dident::src_ver : dident::ver), 2);
    std::memcpy(out + 5, ident + dident::name, 8);
}

}  // namespace

void db_msg_start(const uint8_t* ident, arb* msg1) {
    uint8_t m1[dmsg1::size];
    std::memset(m1, ' ', sizeof m1);
    msg_key(ident, m1);
    std::memcpy(m1 + dmsg1::db.off, ident + dident::db, 3);
    put_u32(m1, dmsg1::count, 0);
    put_u32(m1, dmsg1::highest, 0);
    uint8_t probe[dmsg1::size];
    std::memcpy(probe, m1, sizeof probe);
    if (dd::rd(msg1, probe, 0, AF_HOLD) == 1) {
        if (dd::rewr(msg1, m1) != 1)
            dd::fatal(msg1, "Bad message write ", MODULE, __LINE__);
    } else if (dd::wr(msg1, m1) != 1) {
        dd::fatal(msg1, "Bad message write ", MODULE, __LINE__);
    }
}

void db_err(uint32_t number, const uint8_t* ident, arb* msg1, arb* msg2) {
    uint8_t m1[dmsg1::size];
    std::memset(m1, ' ', sizeof m1);
    msg_key(ident, m1);
    if (dd::rd(msg1, m1, 0, AF_HOLD) != 1) {
        dd::fatal(msg1, "Bad first level message read ", MODULE, __LINE__);
        return;
    }
    const uint32_t count = get_u32(m1, dmsg1::count) + 1;
    put_u32(m1, dmsg1::count, count);
    uint8_t m2[dmsg2::size];
    std::memset(m2, ' ', sizeof m2);
    msg_key(ident, m2);
    put_u32(m2, dmsg2::seq, count);
    std::memcpy(m2 + dmsg2::db.off, ident + dident::db, 3);
    m2[dmsg2::arg_kind] = 0;
    put_u32(m2, dmsg2::number, 0);
    len_buf out{static_cast<uint16_t>(dmsg2::text.len), reinterpret_cast<char*>(m2 + dmsg2::text.off)};
    uint16_t type = 0;
    const uint16_t n = la_xlate(number, &out, &type);
    put_u16(m2, dmsg2::type, type);
    put_u16(m2, dmsg2::text_len, n);
    if (type > get_u32(m1, dmsg1::highest))
        put_u32(m1, dmsg1::highest, type);
    if (dd::rewr(msg1, m1) != 1)
        dd::fatal(msg1, "Bad db_msg1 write ", MODULE, __LINE__);
    if (dd::wr(msg2, m2) != 1)
        dd::fatal(msg2, "bad db_msg2 file write", MODULE, __LINE__);
}

// ---------------------------------------------------------------------------
// The new file taking the old one's place.
// ---------------------------------------------------------------------------

namespace {

bool struct_finished(const fdb* data) {
    fdb s;
    fm_struct_fdb(data, &s);
    if (!fm_native_exists(&s) || FM_OPEN(&s, com->sess_scope, OF_NO_SYSDIR, 1, 0xF) != 1)
        return false;
    uint8_t r[STRUCT_REC_LEN];
    const bool ok = read_by_recno(s.req, r, 1) && get_u32(r, 4) != 0;
    FM_CLOSE(s.req, 0);
    return ok;
}

// Whether any part of a native file is on disk: its NAME.dat, or a NAME.key
// that a stopped move or create left without it.
bool any_part_exists(const fdb* f) {
    if (fm_native_exists(f))
        return true;
    const len_buf* p = ss_bld_path(f, &com->aux_path, &com->inst_path, nullptr, nullptr);
    struct stat st;
    return p != nullptr && p->text != nullptr && ::stat((std::string(p->text) + ".key").c_str(), &st) == 0;
}

// The new file and its structure file take the old ones' places; each
// step is skipped when an earlier run did it.  The data goes first, its
// structure file last: a run stopped at any system call of the data's
// move leaves the file as its old pair, its new pair or no file (never
// one pair's NAME.dat with the other's NAME.key), and the copy's
// NAME.dat is there until the data's last rename, so the next move of
// the same two files takes up where this one stopped (u_rename).  A run
// stopped after the data moved leaves the copy's structure file, which
// replaces the old one in one rename.
bool move_new(fdb* old_data, fdb* new_data) {
    old_data->scope = new_data->scope = 0;
    old_data->open_flags = new_data->open_flags = OF_NO_SYSDIR;
    if (fm_native_exists(new_data) && !fm_rename(old_data, new_data, 0)) {
        os_report(MODULE, __LINE__, "restruct - file move failed %u %u", old_data->status, old_data->detail);
        return false;
    }
    fdb os, ns;
    fm_struct_fdb(old_data, &os);
    fm_struct_fdb(new_data, &ns);
    os.scope = ns.scope = 0;
    os.open_flags |= OF_NO_SYSDIR;
    ns.open_flags |= OF_NO_SYSDIR;
    // Where the old structure file is missing, the new one only takes its
    // name (fm_rename).
    if (fm_native_exists(&ns) && !fm_rename(&os, &ns, 0))
        return false;
    return true;
}

// The copy's identity: the file's own under the database id of copies
// (FM_COPY_DB), a name that stays the same from one run to the next, so
// that a later run finds what a stopped one left.
void copy_ident(const uint8_t* ident, uint8_t* out) {
    std::memcpy(out, ident, FDB_IDENT_LEN);
    std::memcpy(out + dident::db, FM_COPY_DB, 3);
}

}  // namespace

bool db_write_struct(fdb* s, const db_dict& d) {
    if (FM_CREATE(s, com->sess_scope, 0, OF_NO_SYSDIR | OF_NO_STRUCT | OF_KEEP_OPEN, 15, 15) != 1)
        return false;
    arb* a = s->req;
    uint8_t r[STRUCT_REC_LEN];
    auto put = [&](const uint8_t* p, std::size_t n) {
        std::memset(r, 0, sizeof r);
        std::memcpy(r, p, std::min<std::size_t>(n, sizeof r));
        return dd::wr(a, r, STRUCT_REC_LEN) == 1;
    };
    std::memset(r, 0, sizeof r);
    bool ok = dd::wr(a, r, STRUCT_REC_LEN) == 1 && put(d.file.data(), d.file.size());
    for (const rec& i : d.inits)
        ok = ok && put(i.data(), i.size());
    for (const rec& e : d.elems)
        ok = ok && put(e.data(), e.size());
    if (ok) {
        ok = read_by_recno(a, r, 1);
        a->flags = AF_BY_RECNO | AF_HOLD | AF_UPDATE;
        a->rec = r;
        a->rec_no = 1;
        ok = ok && fm_read(a) != 0;
        put_u32(r, 0, static_cast<uint32_t>(d.inits.size()));
        put_u32(r, 4, static_cast<uint32_t>(d.elems.size()));
        ok = ok && dd::rewr(a, r, STRUCT_REC_LEN) == 1;
    }
    return FM_CLOSE(a, 0) == 1 && ok;
}


void db_dict_names(const uint8_t* ident, char* ap, char* ver) {
    std::memcpy(ap, ident + dident::ap, 3);
    ap[3] = 0;
    const bool builtin = std::memcmp(ap, "0SA", 3) == 0 || std::memcmp(ap, "0AD", 3) == 0;
    std::memcpy(ver, builtin ? "00" : reinterpret_cast<const char*>(ident + dident::ver), 2);
    ver[2] = 0;
}

uint32_t db_finish_copy(const uint8_t* ident) {
    uint8_t cident[FDB_IDENT_LEN];
    copy_ident(ident, cident);
    fdb copy = fm_fdb_template, target = fm_fdb_template;
    if (mu_bld_native_fdb(&copy, ident, 1, 0, 0) != 1)
        return 0;
    fdb_set_ident(&copy, cident);
    if (!struct_finished(&copy))
        return 0;
    if (mu_bld_native_fdb(&target, ident, 1, 0, 0) != 1)
        return DB_FAILED;
    return move_new(&target, &copy) ? DB_DONE : DB_FAILED;
}

void db_drop_copy(const uint8_t* ident) {
    uint8_t cident[FDB_IDENT_LEN];
    copy_ident(ident, cident);
    fdb copy = fm_fdb_template;
    if (mu_bld_native_fdb(&copy, ident, 1, 0, 0) != 1)
        return;
    fdb_set_ident(&copy, cident);
    copy.scope = 0;
    fdb cs;
    fm_struct_fdb(&copy, &cs);
    cs.scope = 0;
    // The copy has no system-directory entry (the scratch takes these
    // open flags as the file's).
    if (any_part_exists(&copy))
        FM_SCRATCH(&copy, OF_FORCE | OF_NO_SYSDIR);
    if (fm_native_exists(&cs))
        FM_SCRATCH(&cs, OF_FORCE | OF_NO_SYSDIR);
}

bool db_commit_copy(const uint8_t* ident, fdb* new_data, const db_dict& nw) {
    db_drop_copy(ident);
    uint8_t cident[FDB_IDENT_LEN];
    copy_ident(ident, cident);
    fdb copy = *new_data;
    fdb_set_ident(&copy, cident);
    copy.scope = new_data->scope = 0;
    copy.open_flags = new_data->open_flags = OF_NO_SYSDIR;
    copy.req = nullptr;
    // The data first, under the copy's name; its structure file, written
    // whole with its header last, is the point after which the new layout
    // is the file's: a run stopped before it leaves the old file as it
    // was, one stopped after it is finished by the next run.
    fdb os;
    fm_struct_fdb(new_data, &os);
    os.scope = 0;
    os.open_flags |= OF_NO_SYSDIR;
    if (fm_native_exists(&os))
        FM_SCRATCH(&os, OF_FORCE);
    // Until its structure file is whole a copy is no use to a later run:
    // a failure goes with what the copy already holds (its data may be as
    // large as the file).
    auto failed = [&](const char* what, uint32_t status, uint32_t detail) {
        os_report(MODULE, __LINE__, "restruct - %s %u %u", what, status, detail);
        db_drop_copy(ident);
        return false;
    };
    // The move replaces a file: an empty one stands in for the copy.
    fdb empty = copy;
    if (FM_CREATE(&empty, com->sess_scope, 0, OF_NO_SYSDIR | OF_NO_STRUCT, 15, 15) != 1)
        return failed("file create failed", empty.status, empty.detail);
    if (!fm_rename(&copy, new_data, 0))
        return failed("file move failed", copy.status, copy.detail);
    fdb cs;
    fm_struct_fdb(&copy, &cs);
    if (!db_write_struct(&cs, nw))
        return failed("STRUCT file write failed", cs.status, cs.detail);
    // From here the copy is finished: a failure leaves it for the next run
    // to move into place (db_finish_copy).
    fdb target = fm_fdb_template;
    if (mu_bld_native_fdb(&target, ident, 1, 0, 0) != 1)
        return false;
    return move_new(&target, &copy);
}

bool db_record_layout(const uint8_t* ident, const db_dict& nw) {
    uint8_t nident[FDB_IDENT_LEN];
    copy_ident(ident, nident);
    fdb nd = fm_fdb_template, od = fm_fdb_template;
    fdb_set_ident(&nd, nident);
    fdb_set_ident(&od, ident);
    fdb ns, os;
    fm_struct_fdb(&nd, &ns);
    fm_struct_fdb(&od, &os);
    FM_SCRATCH(&ns, OF_FORCE);
    if (!db_write_struct(&ns, nw)) {
        db_drop_copy(ident);
        return false;
    }
    fm_struct_fdb(&nd, &ns);
    ns.scope = os.scope = 0;
    ns.open_flags |= OF_NO_SYSDIR;
    os.open_flags |= OF_NO_SYSDIR;
    return fm_rename(&os, &ns, 0) == 1;
}

// The structure file of an existing data file takes the dictionary's
// current layout (the runtime library's create of a file that is there
// already).  The layout is written whole beside it
// first (under the identity of application "0DN", which no data file of
// an application has) and then moved over it, so a killed run leaves the
// old structure file or the new one.  0, or the status when that cannot
// be done.
uint32_t db_record_dict_layout(const uint8_t* ident) {
    db_dict d;
    uint32_t status = 0;
    if (!db_read_dict(ident, d, &status))
        return status != 0 ? status : static_cast<uint32_t>(DB_NOT_COMPILED);
    uint8_t tmp[FDB_IDENT_LEN];
    std::memcpy(tmp, ident, sizeof tmp);
    std::memcpy(tmp + dident::ap, "0DN", 3);
    std::memcpy(tmp + dident::ver, "00", 2);
    fdb td = fm_fdb_template, od = fm_fdb_template;
    fdb_set_ident(&td, tmp);
    fdb_set_ident(&od, ident);
    fdb ts, os;
    fm_struct_fdb(&td, &ts);
    FM_SCRATCH(&ts, OF_FORCE);
    fm_struct_fdb(&td, &ts);
    if (!db_write_struct(&ts, d))
        return ts.status != 0 ? ts.status : static_cast<uint32_t>(FM_ST_NO_STRUCT);
    fm_struct_fdb(&td, &ts);
    fm_struct_fdb(&od, &os);
    ts.scope = os.scope = 0;
    ts.open_flags |= OF_NO_SYSDIR;
    os.open_flags |= OF_NO_SYSDIR;
    if (fm_rename(&os, &ts, 0) != 1)
        return os.status != 0 ? os.status : static_cast<uint32_t>(FM_ST_NO_STRUCT);
    return 0;
}


// ---------------------------------------------------------------------------
// Verify.
// ---------------------------------------------------------------------------

std::vector<db_vfy_check> db_vfy_checks(const db_dict& d) {
    std::vector<db_vfy_check> out;
    for (const rec& er : d.elems) {
        const uint8_t* e = er.data();
        if (dd::blank(e, delem::vfy_ap))
            continue;
        db_vfy_check c;
        c.field.assign(reinterpret_cast<const char*>(e + delem::name.off), delem::name.len);
        c.vfy_ap.assign(reinterpret_cast<const char*>(e + delem::vfy_ap.off), delem::vfy_ap.len);
        c.vfy_file.assign(reinterpret_cast<const char*>(e + delem::vfy_file.off), delem::vfy_file.len);
        c.vfy_field.assign(reinterpret_cast<const char*>(e + delem::vfy_fld.off), delem::vfy_fld.len);
        const std::size_t fl = dd::nonblank_len(e + delem::name.off, delem::name.len);
        const std::size_t vl = dd::nonblank_len(e + delem::vfy_fld.off, delem::vfy_fld.len);
        c.warning = c.field.substr(0, fl) + " does not match existing " + c.vfy_field.substr(0, vl);
        if (c.warning.size() > 64)
            c.warning.resize(64);
        out.push_back(std::move(c));
    }
    return out;
}

bool db_is_field(const uint8_t* e) { return e[delem::kind] == 1; }
bool db_is_group(const uint8_t* e) { return e[delem::kind] == 2; }
bool db_is_alpha(const uint8_t* e) { return e[delem::type] == ET_ALPHA || e[delem::type] == ET_ALPHA_GROUP; }
bool db_is_date(const uint8_t* e) {
    switch (e[delem::type]) {
    case ET_DATE_DOY: case ET_DATE: case ET_DATE_ORD: case ET_DATE_DAYS: case ET_DATE_PD_DOY: case ET_DATE_PD:
    case ET_DATE_UNIV: return true;
    default: return false;
    }
}

uint32_t db_compare(const uint8_t* ident, const db_dict& nw, const db_dict& old, arb* msg1, arb* msg2, arb* diffs) {
    std::vector<std::vector<uint8_t>> found;
    const uint32_t result = db_cmp(nw, old, diffs != nullptr ? &found : nullptr);
    for (auto& d : found)
        if (dd::wr(diffs, d.data()) != 1)
            dd::fatal(diffs, "Bad difference write ", MODULE, __LINE__);
    if (result == DB_SAME || result == DB_QUIET) {
        // Nothing to copy: the structure file takes the new layout.
        if (!db_record_layout(ident, nw)) {
            db_err(DB_FAILED, ident, msg1, msg2);
            return DB_FAILED;
        }
    }
    return result;
}
