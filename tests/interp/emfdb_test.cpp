// Executable-module subfiles: the descriptor of every subfile against its
// table, the subfiles created as real in-memory files and read in the order
// of each key, the keyless ones read by record number, descending key
// segments, the header slot of each subfile, and the relocation handles.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "tests/interp/iirun.h"
#include "tests/support/fdb_check.h"

namespace {

std::string text(const char* p, std::size_t n) { return std::string(p, n); }

// ---------------------------------------------------------------------------
// The subfile table, written out a second time: kind, record length,
// variable flag and every key with its flag byte and segments.
// ---------------------------------------------------------------------------

using fdbcheck::A;
using fdbcheck::B;
using fdbcheck::Key;
using fdbcheck::Seg;
using fdbcheck::scramble;

using Init = void (*)(fdb*, fdb_keys*);

struct SubRow {
    const char* init;
    Init fn;
    const char* ap;  // the unique path's application and database parts
    const char* db;
    uint16_t rec_len;
    uint8_t var_len;
    std::vector<Key> keys;
};

const std::vector<SubRow>& subfile_rows() {
    static const std::vector<SubRow> rows = {
        {"INIT_EMCA_FDB", INIT_EMCA_FDB, " EM", " CA", 1768, 0,
         {{0, 8, {{4, 13, 1, B}, {2, 8, 3, A}, {3, 11, 2, A}, {5, 14, 30, A}, {7, 44, 3, A}}},
          {1, 9, {{8, 48, 1, B}}}}},
        {"INIT_EMAP_FDB", INIT_EMAP_FDB, " EM", " AP", 132, 0, {{0, 8, {{1, 0, 3, A}}}}},
        {"INIT_EMFI_FDB", INIT_EMFI_FDB, " EM", " FI", 160, 0,
         {{0, 8, {{1, 4, 3, A}, {2, 9, 8, A}}},
          {1, 8, {{4, 72, 2, B}}},
          {2, 8, {{1, 4, 3, A}, {4, 92, 4, B}}},
          {3, 8, {{1, 4, 3, A}, {5, 96, 4, B}}}}},
        {"INIT_EMFL_FDB", INIT_EMFL_FDB, " EM", " FL", 88, 0,
         {{0, 8, {{1, 0, 3, A}, {2, 3, 22, A}}},
          {1, 9, {{1, 0, 3, A}, {4, 36, 4, B}}},
          {2, 9, {{1, 0, 3, A}, {4, 36, 4, B}, {6, 44, 1, B}}},
          {3, 9, {{1, 0, 3, A}, {4, 36, 4, B}, {5, 40, 2, B}}}}},
        {"INIT_EMCE_FDB", INIT_EMCE_FDB, " EM", " CE", 604, 0, {{0, 8, {{3, 601, 3, A}, {9, 5, 22, A}}}}},
        {"INIT_EMLI_FDB", INIT_EMLI_FDB, " EM", " LI", 48, 0,
         {{0, 8, {{3, 36, 4, B}}}, {1, 8, {{1, 0, 3, A}, {2, 3, 30, A}}}}},
        {"INIT_EMFR_FDB", INIT_EMFR_FDB, " EM", " FR", 148, 0,
         {{0, 8, {{3, 8, 4, B}}},
          {1, 8, {{1, 0, 1, B}, {2, 4, 4, B}}},
          {2, 8, {{1, 0, 1, B}, {4, 77, 3, A}, {5, 80, 22, A}, {6, 102, 2, B}, {2, 4, 4, B}}}}},
        {"INIT_EMIM_FDB", INIT_EMIM_FDB, " EM", " IM", 228, 0,
         {{0, 8, {{4, 148, 4, B}}}, {1, 8, {{2, 0, 4, B}, {3, 4, 1, B}}}}},
        {"INIT_EMCR_FDB", INIT_EMCR_FDB, " EM", " CR", 40, 0,
         {{0, 8, {{1, 0, 4, B}, {2, 4, 4, B}, {3, 8, 4, B}}}, {1, 9, {{1, 0, 4, B}, {7, 28, 4, B}, {8, 32, 4, B}}}}},
        {"INIT_EMCL_FDB", INIT_EMCL_FDB, " EM", " CL", 180, 0,
         {{0, 8, {{1, 0, 4, B}}},
          {1, 9, {{2, 4, 4, B}, {3, 8, 4, B}}},
          {2, 9, {{4, 12, 4, B}, {5, 16, 1, B}}},
          {3, 9, {{2, 4, 4, B}, {4, 12, 4, B}, {16, 62, 4, A}}}}},
        {"INIT_EMIT_FDB", INIT_EMIT_FDB, " EM", " IT", 396, 0,
         {{0, 8, {{1, 0, 4, B}, {2, 4, 4, B}, {3, 8, 4, B}}},
          {1, 8, {{1, 0, 4, B}, {10, 253, 3, A}, {11, 256, 22, A}, {12, 278, 2, B}, {2, 4, 4, B}, {3, 8, 4, B}}},
          {2, 9, {{9, 280, 4, B}, {10, 253, 3, A}}},
          {3, 9, {{1, 0, 4, B}, {13, 292, 2, B}}}}},
        {"INIT_EMWG_FDB", INIT_EMWG_FDB, " EM", " WG", 612, 0,
         {{0, 9, {{1, 0, 2, B}, {2, 4, 4, B}, {3, 8, 4, B}}},
          {1, 8, {{1, 0, 2, B}, {7, 572, 30, A}, {8, 604, 4, B}}},
          {2, 8, {{9, 608, 2, B}}}}},
        {"INIT_EMRS_FDB", INIT_EMRS_FDB, " EM", " RS", 2087, 1,
         {{0, 9, {{3, 4, 4, B}, {4, 8, 4, B}}}, {1, 8, {{1, 0, 2, B}}}}},
        {"INIT_EMCN_FDB", [](fdb* f, fdb_keys*) { INIT_EMCN_FDB(f); }, " EM", " CN", 32767, 1, {}},
        {"INIT_EMCV_FDB", [](fdb* f, fdb_keys*) { INIT_EMCV_FDB(f); }, " EM", " CV", 200, 1, {}},
        {"INIT_EMCT_FDB", INIT_EMCT_FDB, " EM", " CT", 28, 0, {{0, 0, {{1, 0, 3, A}, {2, 3, 1, B}, {3, 4, 22, A}}}}},
        {"INIT_EMDL_FDB", INIT_EMDL_FDB, " EM", " DL", 24, 0, {{0, 8, {{1, 0, 2, B}}}}},
        {"INIT_EMLF_FDB", INIT_EMLF_FDB, " EM", " LF", 24, 0,
         {{0, 8, {{1, 0, 1, B}, {2, 1, 3, A}, {3, 4, 4, B}, {4, 20, 1, B}, {5, 8, 4, B}}}}},
        {"INIT_EMQL_FDB", [](fdb* f, fdb_keys*) { INIT_EMQL_FDB(f); }, " EM", " QL", 112, 0, {}},
        {"INIT_EMQO_FDB", [](fdb* f, fdb_keys*) { INIT_EMQO_FDB(f); }, " EM", " QO", 92, 0, {}},
        {"INIT_EMKD_FDB", [](fdb* f, fdb_keys*) { INIT_EMKD_FDB(f); }, " EM", " KD", 2024, 1, {}},
        {"INIT_EMSD_FDB", [](fdb* f, fdb_keys*) { INIT_EMSD_FDB(f); }, " EM", " SD", 2024, 1, {}},
        {"INIT_EMPK_FDB", INIT_EMPK_FDB, " EM", " PK", 8, 0, {{0, 2, {{1, 0, 2, B}, {1, 2, 2, B}}}}},
        {"INIT_EMRC_FDB", INIT_EMRC_FDB, " EM", " RC", 40, 0, {{0, 8, {{1, 0, 3, A}, {1, 3, 30, A}}}}},
        {"INIT_EMSB_FDB", [](fdb* f, fdb_keys*) { INIT_EMSB_FDB(f); }, " EM", " SB", 4, 1, {}},
        {"INIT_EMSC_FDB", INIT_EMSC_FDB, " EM", " SC", 12, 0,
         {{0, 8, {{1, 0, 2, B}, {2, 2, 1, B}, {3, 4, 4, B}}}, {1, 9, {{1, 0, 2, B}, {4, 8, 1, B}}}}},
        {"INIT_EMSR_FDB", INIT_EMSR_FDB, " EM", " SR", 24, 0,
         {{0, 8, {{2, 4, 4, B}, {3, 8, 2, B}}}, {1, 8, {{5, 11, 3, A}, {6, 16, 4, B}, {7, 20, 4, B}}}}},
        // The instruction subfile comes from the file catalogue.
        {"INIT_IN_FDB", [](fdb* f, fdb_keys*) { INIT_IN_FDB(f); }, " IN", " IN", 2024, 0, {}},
    };
    return rows;
}

void check_row(const SubRow& r, const fdb& f, const fdb_keys& k) {
    SCOPED_TRACE(r.init);
    EXPECT_EQ(f.scope, 0u);
    EXPECT_EQ(text(f.ap, 3), r.ap);
    EXPECT_EQ(text(f.ver, 2), "00");
    EXPECT_EQ(text(f.name, 8), "        ");
    EXPECT_EQ(text(f.db, 3), r.db);
    EXPECT_EQ(f.kind, FDB_KIND_MEMORY);
    EXPECT_EQ(f.rec_len, r.rec_len);
    EXPECT_EQ(f.var_len, r.var_len);
    EXPECT_EQ(f.org, r.keys.empty() ? FDB_ORG_SEQUENTIAL : FDB_ORG_KEYED);
    EXPECT_EQ(f.open_flags, 0u);
    EXPECT_EQ(f.req, nullptr);
    EXPECT_EQ(f.status, 0u);
    fdbcheck::check_keys(r.keys, f, k);
}

TEST(EmSubfileTest, EveryInitialiserMatchesTheSubfileTable) {
    for (const SubRow& r : subfile_rows()) {
        fdb f;
        fdb_keys k;
        scramble(f, k);
        r.fn(&f, &k);
        check_row(r, f, k);
    }
}

TEST(EmSubfileTest, SegmentDescriptorIsFilledInItsFieldOrder) {
    sdb s;
    std::memset(static_cast<void*>(&s), 0xA5, sizeof s);
    EXPECT_EQ(init_sdb_func(&s, 0x0102, 0x0304, 0x0506, 8, '-'), &s);
    uint8_t img[sdb_rec::size];
    sdb_store(s, img);
    // Segment number, offset and length (16 bits each), type, order.
    const uint8_t want[] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, '-'};
    EXPECT_EQ(std::memcmp(img, want, sizeof want), 0);
}

// ---------------------------------------------------------------------------
// The subfiles as real in-memory files.
// ---------------------------------------------------------------------------

class EmSubfiles : public ::testing::Test {
protected:
    void SetUp() override { iirun::start(); }
};

// Creates the file at the session scope and returns its open request.
arb* create(fdb& f) {
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr) {
        ADD_FAILURE() << "create failed with " << f.status;
        return nullptr;
    }
    return f.req;
}

void drop(arb* a) { FM_CLOSE(a, AF_DELETE_ON_CLOSE); }

int put(arb* a, std::vector<uint8_t> rec, bool var) {
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->data_len = var ? static_cast<uint16_t>(rec.size()) : 0;
    a->flags = 0;
    const int ok = fm_write(a);
    a->rec = nullptr;
    return ok;
}

// Every record in the order of a key (255 and keyless files: record-id
// order).
std::vector<std::vector<uint8_t>> walk(arb* a, uint8_t key_no, uint16_t rec_len) {
    std::vector<std::vector<uint8_t>> out;
    a->key_no = key_no;
    a->flags = AF_FIRST;
    EXPECT_EQ(fm_start(a), 1);
    std::vector<uint8_t> buf(rec_len);
    for (;;) {
        a->rec = buf.data();
        a->rec_len = rec_len;
        a->key_no = key_no;
        a->flags = 0;
        if (!fm_rdnxt(a)) {
            EXPECT_EQ(a->status, FM_ST_NO_RECORD);
            break;
        }
        out.push_back(buf);
    }
    a->rec = nullptr;
    return out;
}

// The value of rank r (0 < 1 < 2 in the key order) of a segment.  Binary
// values are little-endian numbers whose byte order disagrees with their
// numeric order, so a binary segment compared byte by byte would come out
// the wrong way round; alphanumeric values differ in their last byte only,
// so a segment cut short would not tell them apart.
std::vector<uint8_t> seg_value(const Seg& s, int r) {
    std::vector<uint8_t> v(s.len, 'M');
    if (s.type == A) {
        v[s.len - 1] = static_cast<uint8_t>('A' + r);
        return v;
    }
    std::fill(v.begin(), v.end(), 0);
    static const uint32_t two[] = {0x00FF, 0x0100, 0x0200};
    static const uint32_t four[] = {0x000000FF, 0x00000100, 0x01000000};
    switch (s.len) {
    case 1: v[0] = static_cast<uint8_t>(r + 1); break;
    case 2: put_u16(v.data(), 0, static_cast<uint16_t>(two[r])); break;
    case 4: put_u32(v.data(), 0, four[r]); break;
    default: ADD_FAILURE() << "no values for a binary segment of " << s.len; break;
    }
    return v;
}

std::vector<uint8_t> key_bytes(const Key& k, const std::vector<uint8_t>& rec) {
    std::vector<uint8_t> out;
    for (const Seg& s : k.segs)
        out.insert(out.end(), rec.begin() + s.off, rec.begin() + s.off + s.len);
    return out;
}

bool overlaps(const Seg& a, const Key& k) {
    for (const Seg& s : k.segs)
        if (a.off < s.off + s.len && s.off < a.off + a.len)
            return true;
    return false;
}

// For every key of every keyed subfile and every segment of the key: three
// records that differ in that segment only are written out of order and
// come back in the segment's order.  A unique key of the same file that
// the segment does not reach gets one distinguishing byte outside the key
// being read where it has a segment for it; where it has none, it is a key
// with the index built on first use (flag 8), and the three records are
// duplicates in it: a unique key refuses them even before its index is
// built, so that case writes the first record and sees the others refused.
TEST_F(EmSubfiles, EveryKeySegmentOrdersTheRecords) {
    for (const SubRow& r : subfile_rows()) {
        for (const Key& key : r.keys) {
            for (std::size_t si = 0; si < key.segs.size(); ++si) {
                const Seg& seg = key.segs[si];
                const std::string where = std::string(r.init) + " key " + std::to_string(key.no) + " segment " +
                                          std::to_string(si + 1);
                std::vector<std::vector<uint8_t>> recs(3, std::vector<uint8_t>(r.rec_len, '.'));
                bool clash = false;
                for (int rank = 0; rank < 3; ++rank) {
                    const auto v = seg_value(seg, rank);
                    std::copy(v.begin(), v.end(), recs[rank].begin() + seg.off);
                }
                for (const Key& other : r.keys) {
                    if (&other == &key || (other.flags & KF_DUPS) != 0)
                        continue;
                    std::set<std::vector<uint8_t>> seen;
                    for (const auto& rec : recs)
                        seen.insert(key_bytes(other, rec));
                    if (seen.size() == recs.size())
                        continue;
                    const Seg* free_seg = nullptr;
                    for (const Seg& s : other.segs)
                        if (!overlaps(s, key))
                            free_seg = &s;
                    if (free_seg == nullptr) {
                        EXPECT_EQ(other.flags & (KF_DEFERRED | KF_CURRENT), KF_DEFERRED) << where;
                        clash = true;
                        continue;
                    }
                    for (int rank = 0; rank < 3; ++rank)
                        recs[rank][free_seg->off] = static_cast<uint8_t>(0x10 + rank);
                }

                fdb f;
                fdb_keys k;
                r.fn(&f, &k);
                arb* a = create(f);
                ASSERT_NE(a, nullptr) << where;
                if (clash) {
                    ASSERT_EQ(put(a, recs[2], r.var_len != 0), 1) << where;
                    for (int rank : {0, 1}) {
                        EXPECT_EQ(put(a, recs[rank], r.var_len != 0), 0) << where << " rank " << rank;
                        EXPECT_EQ(a->status, FM_ST_DUPLICATE) << where << " rank " << rank;
                    }
                    drop(a);
                    continue;
                }
                for (int rank : {2, 0, 1})
                    ASSERT_EQ(put(a, recs[rank], r.var_len != 0), 1) << where << " rank " << rank << " status "
                                                                     << a->status;
                const auto got = walk(a, key.no, r.rec_len);
                ASSERT_EQ(got.size(), 3u) << where;
                for (int rank = 0; rank < 3; ++rank)
                    EXPECT_EQ(got[rank], recs[rank]) << where << ": place " << rank;
                drop(a);
            }
        }
    }
}

// The EM cache record is the module header; its key 0 is the process type,
// application, version, name and language.
std::vector<uint8_t> cache_rec(uint8_t ptype, const char* name, uint8_t priority) {
    std::vector<uint8_t> h(em_hdr::size, 0);
    h[em_hdr::format] = EM_FORMAT;
    put_text(h.data(), em_hdr::ap, "TST");
    put_text(h.data(), em_hdr::ver, "01");
    h[em_hdr::ptype] = ptype;
    put_text(h.data(), em_hdr::name, name);
    put_text(h.data(), em_hdr::lang, "ENG");
    h[em_hdr::priority] = priority;
    return h;
}

TEST_F(EmSubfiles, CacheKeepsProcessesOfOneNameApartByType) {
    fdb f;
    fdb_keys k;
    INIT_EMCA_FDB(&f, &k);
    arb* a = create(f);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, cache_rec(2, "SAME NAME", 50), false), 1);
    ASSERT_EQ(put(a, cache_rec(1, "SAME NAME", 50), false), 1) << a->status;
    ASSERT_EQ(put(a, cache_rec(1, "OTHER", 101), false), 1) << a->status;

    // An exact read by the full key 0 finds the entry of its type.
    for (uint8_t type : {uint8_t{1}, uint8_t{2}}) {
        std::vector<uint8_t> key = cache_rec(type, "SAME NAME", 0);
        std::vector<uint8_t> packed;
        packed.push_back(key[em_hdr::ptype]);
        packed.insert(packed.end(), key.begin() + 8, key.begin() + 13);
        packed.insert(packed.end(), key.begin() + 14, key.begin() + 47);
        ASSERT_EQ(packed.size(), 39u);
        std::vector<uint8_t> buf(em_hdr::size);
        a->rec = buf.data();
        a->rec_len = em_hdr::size;
        a->key_no = 0;
        a->key = packed.data();
        a->key_len = static_cast<uint16_t>(packed.size());
        a->flags = AF_EXACT | AF_EXPLICIT_KEY;
        ASSERT_EQ(fm_read(a), 1) << "type " << int(type) << " status " << a->status;
        EXPECT_EQ(buf[em_hdr::ptype], type);
        EXPECT_EQ(get_trimmed(buf.data(), em_hdr::name), "SAME NAME");
        a->rec = nullptr;
        a->key = nullptr;
    }

    // The index of key 0 is built by the first read (flag 8); from then on
    // the same process of the same type is one cache entry.
    EXPECT_EQ(put(a, cache_rec(2, "SAME NAME", 7), false), 0);
    EXPECT_EQ(a->status, FM_ST_DUPLICATE);

    // Key 0 order: type first, then the name.
    std::vector<std::string> order;
    for (const auto& rec : walk(a, 0, em_hdr::size))
        order.push_back(std::to_string(rec[em_hdr::ptype]) + ":" + get_trimmed(rec.data(), em_hdr::name));
    EXPECT_EQ(order, (std::vector<std::string>{"1:OTHER", "1:SAME NAME", "2:SAME NAME"}));

    // Key 1 holds equal priorities side by side.
    std::vector<int> prio;
    for (const auto& rec : walk(a, 1, em_hdr::size))
        prio.push_back(rec[em_hdr::priority]);
    EXPECT_EQ(prio, (std::vector<int>{50, 50, 101}));
    drop(a);
}

// The keyless subfiles keep their records in the order of writing and give
// each one back by its record number; the variable-length ones keep each
// record's own length.
TEST_F(EmSubfiles, KeylessSubfilesAreReadByRecordNumber) {
    for (const SubRow& r : subfile_rows()) {
        if (!r.keys.empty())
            continue;
        SCOPED_TRACE(r.init);
        fdb f;
        fdb_keys k;
        r.fn(&f, &k);
        arb* a = create(f);
        ASSERT_NE(a, nullptr);
        const bool var = r.var_len != 0;
        std::vector<std::vector<uint8_t>> recs;
        const std::size_t lens[] = {var ? std::min<std::size_t>(3, r.rec_len) : r.rec_len,
                                    var ? std::size_t{1} : r.rec_len, r.rec_len};
        for (int n = 0; n < 3; ++n) {
            std::vector<uint8_t> rec(lens[n], static_cast<uint8_t>('a' + n));
            rec.back() = static_cast<uint8_t>('1' + n);
            recs.push_back(rec);
            ASSERT_EQ(put(a, rec, var), 1) << "record " << n + 1 << " status " << a->status;
        }
        for (uint32_t no : {2u, 3u, 1u}) {
            std::vector<uint8_t> buf(r.rec_len, 0);
            a->rec = buf.data();
            a->rec_len = r.rec_len;
            a->key_no = 0;
            ASSERT_EQ(FM_READ_RECNO(a, no), buf.data()) << "record " << no << " status " << a->status;
            const auto& want = recs[no - 1];
            if (var) {
                EXPECT_EQ(a->data_len, want.size()) << "record " << no;
            }
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + want.size()), want) << "record " << no;
        }
        std::vector<uint8_t> buf(r.rec_len, 0);
        a->rec = buf.data();
        a->rec_len = r.rec_len;
        EXPECT_EQ(FM_READ_RECNO(a, 4), nullptr) << "past the last record";
        a->rec = nullptr;

        const auto seq = walk(a, 0, r.rec_len);
        ASSERT_EQ(seq.size(), 3u);
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(std::vector<uint8_t>(seq[n].begin(), seq[n].begin() + recs[n].size()), recs[n])
                << "sequential record " << n + 1;
        drop(a);
    }
}

// A segment declared '-' orders its key descending, alone or after an
// ascending segment, alphanumeric or binary.
TEST_F(EmSubfiles, DescendingSegmentSortsDownward) {
    constexpr uint16_t REC = 12;
    sdb segs[3];
    kdb keys[2];
    init_sdb_func(&segs[0], 1, 0, 4, A, '-');   // key 0: bytes 0-3 down
    init_sdb_func(&segs[1], 2, 4, 2, A, '+');   // key 1: bytes 4-5 up,
    init_sdb_func(&segs[2], 3, 6, 4, B, '-');   // then the binary word at 6 down
    INIT_KDB(&keys[0], 0, '+', 0, &segs[0], 1);
    INIT_KDB(&keys[1], 1, '+', 0, &segs[1], 2);
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, REC, 0, keys, 2);
    INIT_UNIQUE_PATH(&f, "EM", "DS", 1);
    arb* a = create(f);
    ASSERT_NE(a, nullptr);
    struct In {
        const char* k0;
        const char* k1;
        uint32_t word;
    } in[] = {{"BBBB", "XA", 0x000000FF}, {"DDDD", "XB", 0x00000100}, {"AAAA", "XA", 0x01000000},
              {"CCCC", "XB", 0x00000002}};
    for (const In& i : in) {
        std::vector<uint8_t> rec(REC, '.');
        std::memcpy(rec.data(), i.k0, 4);
        std::memcpy(rec.data() + 4, i.k1, 2);
        put_u32(rec.data(), 6, i.word);
        ASSERT_EQ(put(a, rec, false), 1) << i.k0;
    }
    auto firsts = [&](uint8_t key_no) {
        std::string s;
        for (const auto& rec : walk(a, key_no, REC))
            s += (s.empty() ? "" : ",") + std::string(rec.begin(), rec.begin() + 4);
        return s;
    };
    EXPECT_EQ(firsts(0), "DDDD,CCCC,BBBB,AAAA");
    // XA before XB; within each, the larger word first.
    EXPECT_EQ(firsts(1), "AAAA,BBBB,DDDD,CCCC");
    drop(a);
}

// ---------------------------------------------------------------------------
// Header slots and relocation handles.
// ---------------------------------------------------------------------------

TEST(EmSubfileTest, SubfileSlotsOfTheHeader) {
    struct Row {
        em_sub sub;
        uint16_t offset;
        const char* name;
    } rows[] = {
        {EMS_CAP, 1548, "CAP"},      {EMS_CFI, 1552, "CFI"},     {EMS_CFLD, 1556, "CFLD"},
        {EMS_CELEM, 1560, "celem"},  {EMS_INST, 1564, "INST"},   {EMS_CIMG, 1568, "CIMG"},
        {EMS_CFRM, 1572, "CFRM"},    {EMS_CCHR, 1576, "CCHR"},   {EMS_CCHLD, 1580, "CCHLD"},
        {EMS_CITM, 1584, "CITM"},    {EMS_CTOK, 1588, "CTOK"},   {EMS_WDGT, 1592, "WDGT"},
        {EMS_RES, 1596, "RES"},      {EMS_CLIB, 1600, "CLIB"},   {EMS_RECURSE, 1604, "RECURSE"},
        {EMS_LOC, 1608, "LOC"},      {EMS_CNST, 1612, "CNST"},   {EMS_KDB, 1616, "KDB"},
        {EMS_SDB, 1620, "SDB"},      {EMS_CDLU, 1624, "CDLU"},   {EMS_QSLCT, 1628, "QSLCT"},
        {EMS_QSORT, 1632, "QSORT"},  {EMS_PK, 1688, "PK"},       {EMS_SUM, 1692, "SUM"},
        {EMS_CV, 1700, "CV"},        {EMS_SCAN, 1704, "SCAN"},   {EMS_SCANB, 1708, "SCANB"},
        {EMS_TOC, 1724, "TOC"},      {EMS_TRAP, 1728, "TRAP"},
    };
    ASSERT_EQ(std::size(rows), std::size_t{EMS_COUNT});
    for (const Row& r : rows) {
        EXPECT_EQ(em_sub_slots[r.sub].offset, r.offset) << r.name;
        ASSERT_NE(em_sub_slots[r.sub].name, nullptr) << r.name;
        EXPECT_STREQ(em_sub_slots[r.sub].name, r.name);
    }
}

TEST(EmSubfileTest, HandlesAreMadeOnceAndCountFromOne) {
    em m;
    int x = 0, y = 0, z = 0;
    EXPECT_EQ(em_handle(&m, nullptr), 0u) << "no address is no handle";
    EXPECT_TRUE(m.handles.empty());
    EXPECT_EQ(em_handle(&m, &x), 1u);
    EXPECT_EQ(em_handle(&m, &y), 2u);
    EXPECT_EQ(em_handle(&m, &x), 1u) << "the same address keeps its handle";
    EXPECT_EQ(em_handle(&m, &z), 3u);
    EXPECT_EQ(m.handles.size(), 3u);
    EXPECT_EQ(em_addr(&m, 1), &x);
    EXPECT_EQ(em_addr(&m, 2), &y);
    EXPECT_EQ(em_addr(&m, 3), &z);
    EXPECT_EQ(em_addr(&m, 0), nullptr);
    EXPECT_EQ(em_addr(&m, 4), nullptr);
    // Each module has its own table.
    em other;
    EXPECT_EQ(em_handle(&other, &z), 1u);
    EXPECT_EQ(em_handle(&m, &z), 3u);
}

}  // namespace
