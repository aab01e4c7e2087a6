// The application parts of a restructure's new dictionary, on real design
// files of a test application: temporary numbers from its BITMAP file, its
// TOKEN records copied into the in-memory dictionaries of "0DN" and "0DO",
// and the structure stamp a design file of "0AD" takes over.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dict/dbnew.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

const char* const AP = "TST";
const char* const VER = "01";

uint32_t scope() { return com->proc_scope != 0 ? com->proc_scope : com->sess_scope; }

class NewDictionary : public testing::Test {
protected:
    void SetUp() override {
        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_.path());
        vt::engine_init();
        com->detached = 1;
    }
    void TearDown() override {
        path_.reset();
        vt::engine_init();
    }

    // A design file of the test application, created empty and open.
    static arb* design(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap = AP,
                       const char* ver = VER) {
        fdb f;
        fdb_keys k;
        init(&f, &k, ap, ver);
        EXPECT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15), 1) << f.status;
        return f.req;
    }
    static void put(arb* a, bytes r) {
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(r.size());
        a->data_len = 0;
        a->flags = 0;
        EXPECT_EQ(fm_write(a), 1) << a->status;
        a->rec = nullptr;
    }
    // Every record of a file in key order.
    static std::vector<bytes> all(arb* a, std::size_t len) {
        return vt::all_records(a, static_cast<uint16_t>(len));
    }
    static bytes block(arb* bm, uint32_t prefix, uint32_t number) {
        bytes b(dbitmap::size, 0);
        put_u32(b.data(), dbitmap::prefix, prefix);
        put_u32(b.data(), dbitmap::block, number);
        bm->rec = b.data();
        bm->rec_len = dbitmap::size;
        bm->key_no = 0;
        bm->key_end = nullptr;
        bm->data_len = 0;
        bm->flags = AF_EXACT;
        if (fm_read(bm) != 1)
            b.clear();
        bm->rec = nullptr;
        return b;
    }
    // A memory TOKEN file of a pseudo application, as the restructure
    // makes it.
    static arb* memory_tokens(const char* ap) {
        fdb f;
        fdb_keys k;
        INIT_DTOKEN_FDB(&f, &k, ap, "00");
        f.kind = FDB_KIND_MEMORY;
        EXPECT_EQ(FM_CREATE(&f, scope(), 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15), 1) << f.status;
        return f.req;
    }

    static bytes ident(const char* ap, const char* ver, const char* name, const char* src_ap = "   ",
                       const char* src_ver = "  ") {
        bytes id(FDB_IDENT_LEN, ' ');
        std::memset(id.data(), 0, 4);
        std::memcpy(id.data() + dident::ap, ap, 3);
        std::memcpy(id.data() + dident::ver, ver, 2);
        put_text(id.data(), dident::name, 8, name);
        std::memcpy(id.data() + dident::src_ap, src_ap, 3);
        std::memcpy(id.data() + dident::src_ver, src_ver, 2);
        id[dident::path_type] = 1;
        id[dident::path_type + 1] = 0;
        id[dident::path_type + 2] = 0;
        return id;
    }

    vt::TempDir inst_;
    std::unique_ptr<vt::ScopedEnv> path_;
};

// Temporary numbers are the bare sequences of prefix 0, lowest free first;
// other prefixes are not touched, the highest sequence is kept in block 1,
// and the 401st sequence opens block 2.
TEST_F(NewDictionary, TemporaryNumbersComeFromPrefixZero) {
    arb* bm = design(INIT_DBITMAP_FDB);
    // Prefix 1 has sequences 1 to 8 taken: prefix 0 does not see them.
    bytes p1(dbitmap::size, 0);
    put_u32(p1.data(), dbitmap::prefix, 1);
    put_u32(p1.data(), dbitmap::block, 1);
    put_u32(p1.data(), dbitmap::highest, 8);
    p1[dbitmap::bits] = 0xFF;
    put(bm, p1);

    uint32_t n = 99;
    alloc_tmp_no(bm, &n);
    EXPECT_EQ(n, 1u) << "an empty prefix starts at 1";
    alloc_tmp_no(bm, &n);
    EXPECT_EQ(n, 2u);
    bytes b1 = block(bm, 0, 1);
    ASSERT_FALSE(b1.empty()) << "block 1 of prefix 0 was written";
    EXPECT_EQ(b1[dbitmap::bits], 0x03);
    EXPECT_EQ(get_u32(b1.data(), dbitmap::highest), 2u);
    EXPECT_EQ(block(bm, 1, 1), p1) << "prefix 1 unchanged";

    // A sequence given back (its bit cleared) is the next one taken; the
    // highest stays.
    b1[dbitmap::bits] = 0x01;
    bm->rec = b1.data();
    bm->rec_len = dbitmap::size;
    bm->flags = AF_EXACT | AF_HOLD;
    ASSERT_EQ(fm_read(bm), 1);
    b1[dbitmap::bits] = 0x01;
    bm->flags = 0;
    ASSERT_EQ(fm_rewrite(bm), 1);
    bm->rec = nullptr;
    alloc_tmp_no(bm, &n);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(get_u32(block(bm, 0, 1).data(), dbitmap::highest), 2u);

    // Block 1 full (sequences 1 to 400): the next is 401, in block 2, and
    // the highest in block 1 says so.
    for (uint32_t want = 3; want <= 401; ++want) {
        alloc_tmp_no(bm, &n);
        ASSERT_EQ(n, want);
    }
    b1 = block(bm, 0, 1);
    for (std::size_t j = 0; j < dbitmap::used_bytes; ++j)
        EXPECT_EQ(b1[dbitmap::bits + j], 0xFF) << "byte " << j;
    EXPECT_EQ(get_u32(b1.data(), dbitmap::highest), 401u);
    const bytes b2 = block(bm, 0, 2);
    ASSERT_FALSE(b2.empty());
    EXPECT_EQ(b2[dbitmap::bits], 0x01);
    EXPECT_EQ(get_u32(b2.data(), dbitmap::highest), 0u) << "kept in block 1 only";
    FM_CLOSE(bm, 0);
}

// The new layout's numbers: those above 1,000,000 become temporary numbers,
// a number without a prefix stays, and every element is owned by the file
// number that results.
TEST_F(NewDictionary, TheNewLayoutTakesTemporaryFileNumbers) {
    arb* bm = design(INIT_DBITMAP_FDB);
    FM_CLOSE(bm, 0);
    const bytes id = ident(AP, VER, "ORDERS");
    struct Row {
        const char* name;
        uint32_t number, second;
        uint32_t want_number, want_second;
    } rows[] = {
        {"both prefixed", 1000005, 2000001, 1, 2},
        {"second only", 12, 3000004, 12, 3},
        {"neither", 12, 0, 12, 0},
        {"exactly one million", 1000000, 1000001, 1000000, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        db_dict d;
        d.file.assign(dfile::size, 0);
        put_u32(d.file.data(), dfile::number, r.number);
        put_u32(d.file.data(), dfile::second, r.second);
        for (int i = 0; i < 3; ++i) {
            bytes e(delem::size, ' ');
            put_u32(e.data(), delem::owner, r.number);
            d.elems.push_back(e);
        }
        ASSERT_TRUE(db_tmp_numbers(id.data(), d));
        EXPECT_EQ(get_u32(d.file.data(), dfile::number), r.want_number);
        EXPECT_EQ(get_u32(d.file.data(), dfile::second), r.want_second);
        for (const bytes& e : d.elems)
            EXPECT_EQ(get_u32(e.data(), delem::owner), r.want_number);
    }
    // An application without a BITMAP file leaves the layout as it was.
    db_dict d;
    d.file.assign(dfile::size, 0);
    put_u32(d.file.data(), dfile::number, 1000005);
    const bytes other = ident("OTH", VER, "ORDERS");
    EXPECT_FALSE(db_tmp_numbers(other.data(), d));
    EXPECT_EQ(get_u32(d.file.data(), dfile::number), 1000005u);
}

bytes token(uint8_t kind, const char* domain, uint32_t number, const char* text) {
    bytes t(token_rec::size, ' ');
    t[token_rec::kind] = kind;
    put_text(t.data(), token_rec::domain, domain);
    t[token_rec::sep] = ' ';
    put_u32(t.data(), token_rec::number, number);
    put_text(t.data(), token_rec::text, text);
    return t;
}

// Every TOKEN record of the dictionary application lands in both in-memory
// TOKEN files; an application without a TOKEN file copies nothing.
TEST_F(NewDictionary, TokensAreCopiedIntoBothDictionaries) {
    arb* tk = design(INIT_DTOKEN_FDB);
    const std::vector<bytes> tokens = {token(1, "COLOUR", 1, "Red"), token(1, "COLOUR", 2, "Green"),
                                       token(1, "SIZE", 7, "Large")};
    for (const bytes& t : tokens)
        put(tk, t);
    const std::vector<bytes> stored = all(tk, token_rec::size);
    ASSERT_EQ(stored.size(), tokens.size());
    FM_CLOSE(tk, 0);
    arb* dn = memory_tokens("0DN");
    arb* dold = memory_tokens("0DO");
    const bytes id = ident(AP, VER, "ORDERS");
    ASSERT_TRUE(db_copy_tokens(id.data()));
    EXPECT_EQ(all(dn, token_rec::size), stored);
    EXPECT_EQ(all(dold, token_rec::size), stored);

    fm_del_all(dn);
    fm_del_all(dold);
    const bytes none = ident("OTH", VER, "ORDERS");
    EXPECT_TRUE(db_copy_tokens(none.data()));
    EXPECT_TRUE(all(dn, token_rec::size).empty());
    EXPECT_TRUE(all(dold, token_rec::size).empty());
    FM_CLOSE(dn, 0);
    FM_CLOSE(dold, 0);
}

// The structure file of a design file of "0AD" takes the new structure
// stamp into its FILE record; the rest of the record, and the structure
// files of other applications, stay as they are.
TEST_F(NewDictionary, AStructureFileOf0ADTakesTheNewStamp) {
    auto write_struct = [](const bytes& id, const bytes& file) {
        fdb data = fm_fdb_template;
        fdb_set_ident(&data, id.data());
        fdb s;
        fm_struct_fdb(&data, &s);
        ASSERT_EQ(FM_CREATE(&s, com->sess_scope, 0, OF_NO_SYSDIR | OF_NO_STRUCT | OF_KEEP_OPEN, 15, 15), 1)
            << s.status;
        bytes r(1016, 0);
        put_u32(r.data(), 4, 0);
        put(s.req, r);
        std::memcpy(r.data(), file.data(), file.size());
        put(s.req, r);
        FM_CLOSE(s.req, 0);
    };
    auto read_file_rec = [](const bytes& id) {
        fdb data = fm_fdb_template;
        fdb_set_ident(&data, id.data());
        fdb s;
        fm_struct_fdb(&data, &s);
        bytes r(1016, 0);
        EXPECT_EQ(FM_OPEN(&s, com->sess_scope, OF_NO_SYSDIR, 1, 15), 1) << s.status;
        s.req->rec = r.data();
        s.req->rec_len = 1016;
        s.req->rec_no = 2;
        s.req->flags = AF_BY_RECNO;
        EXPECT_EQ(fm_read(s.req), 1);
        s.req->rec = nullptr;
        FM_CLOSE(s.req, 0);
        return bytes(r.begin(), r.begin() + dfile::size);
    };
    db_dict old, nw;
    old.file.assign(dfile::size, 0);
    put_text(old.file.data(), dfile::name, "PROCESS");
    put_u32(old.file.data(), dfile::struct_stamp, 100);
    put_u32(old.file.data(), dfile::struct_stamp + 4, 200);
    put_u32(old.file.data(), dfile::number, 1000001);
    nw.file = old.file;
    put_u32(nw.file.data(), dfile::struct_stamp, 101);
    put_u32(nw.file.data(), dfile::struct_stamp + 4, 5);
    put_u32(nw.file.data(), dfile::number, 7);

    const bytes ad = ident("0AD", "00", "PROCESS", "TST", "01");
    write_struct(ad, old.file);
    ASSERT_TRUE(db_stamp_0ad(ad.data(), nw, old));
    bytes want = old.file;
    std::memcpy(want.data() + dfile::struct_stamp, nw.file.data() + dfile::struct_stamp, 8);
    EXPECT_EQ(read_file_rec(ad), want) << "only the stamp changed";

    const bytes tst = ident(AP, VER, "PROCESS");
    write_struct(tst, old.file);
    ASSERT_TRUE(db_stamp_0ad(tst.data(), nw, old));
    EXPECT_EQ(read_file_rec(tst), old.file) << "not a file of 0AD";

    // Equal stamps: nothing to do (not even a structure file to open).
    const bytes absent = ident("0AD", "00", "NOSUCH", "TST", "01");
    EXPECT_TRUE(db_stamp_0ad(absent.data(), old, old));
}

}  // namespace
