// The file utilities on native files in a temporary installation: deleting
// every record (also within a key range), saving a file into a save file and
// rebuilding it record for record, copying, moving and renaming between
// directories and between file systems, existence, the file-system name and
// the logical identity of a request, and the restructure in place through
// the native driver or its refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/brf.h"
#include "files/fm.h"
#include "dict/dd.h"
#include "files/uio.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace {

constexpr uint16_t REC = 16;

// A native file of application "ABC": keyed on bytes 0-3 (unique) with
// fixed records of REC bytes, or, without keys, variable-length records of
// up to REC bytes.  The stamp is known so that no dictionary is asked.
struct Desc {
    fdb f;
    kdb k[1];
    sdb s[1];
    explicit Desc(const char* name, bool keyed = true, const char* db = "XYZ", uint8_t var_len = 0,
                  uint16_t rec_len = REC) {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_FDB(&f, FDB_KIND_DISK, rec_len, keyed ? var_len : 1, keyed ? k : nullptr, keyed ? 1 : 0);
        INIT_FILE_ID(&f, db, "ABC", "01", name, 1);
        f.stamp[0] = f.stamp[1] = 7;
        f.open_flags = OF_UNIQUE;
    }
};

class FileUtilities : public testing::Test {
protected:
    void SetUp() override {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
    }
    void TearDown() override {
        fm_native_fdb_builder = mu_bld_native_fdb;
        vt::engine_init();
        fd_cache_reset();
    }

    std::string base(const char* name, const char* db = "XYZ") const {
        return dir.path() + "/" + db + "/ABC/Data/" + name;
    }
    arb* create(Desc& d) {
        if (FM_CREATE(&d.f, com->sess_scope, 0, OF_UNIQUE | OF_KEEP_OPEN, 15, 15) != 1) {
            ADD_FAILURE() << "create " << std::string(d.f.name, 8) << ": " << d.f.status;
            return nullptr;
        }
        return d.f.req;
    }
    arb* open(Desc& d) {
        if (FM_OPEN(&d.f, com->sess_scope, OF_UNIQUE, 15, 15) != 1) {
            ADD_FAILURE() << "open " << std::string(d.f.name, 8) << ": " << d.f.status;
            return nullptr;
        }
        return d.f.req;
    }
    int put(arb* a, const std::string& r) {
        auto& b = bufs_[a];
        b.assign(r.begin(), r.end());
        b.resize(REC, ' ');
        a->rec = b.data();
        a->data_len = static_cast<uint16_t>(r.size());
        a->flags = 0;
        return fm_write(a);
    }
    // Every record in key (or record) order, as long as it was stored.
    std::vector<std::string> all(arb* a) {
        std::vector<uint8_t> b(REC);
        a->rec = b.data();
        a->key_no = 0;
        a->flags = AF_FIRST;
        if (!fm_start(a))
            return {"start failed " + std::to_string(a->status)};
        std::vector<std::string> out;
        for (;;) {
            a->flags = 0;
            a->data_len = 0;
            if (!fm_rdnxt(a))
                break;
            out.emplace_back(reinterpret_cast<char*>(b.data()), a->data_len != 0 ? a->data_len : REC);
        }
        if (a->status != FM_ST_NO_RECORD)
            out.push_back("status " + std::to_string(a->status));
        a->rec = nullptr;
        return out;
    }
    std::vector<std::string> records_of(const char* name, bool keyed = true, const char* db = "XYZ") {
        Desc d(name, keyed, db);
        arb* a = open(d);
        if (a == nullptr)
            return {"not opened"};
        auto r = all(a);
        FM_CLOSE(a, 0);
        return r;
    }
    // A keyed file with the given records, closed again.
    void keyed_file(const char* name, const std::vector<std::string>& recs, const char* db = "XYZ") {
        Desc d(name, true, db);
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        for (const auto& r : recs)
            ASSERT_EQ(put(a, r), 1) << r << ": " << a->status;
        FM_CLOSE(a, 0);
    }

    vt::TempDir dir;
    vt::ScopedEnv path{"VORNPATH", dir.path()};
    std::map<arb*, std::vector<uint8_t>> bufs_;
};

std::string pad(const std::string& s) {
    std::string r = s;
    r.resize(REC, ' ');
    return r;
}
const std::vector<std::string> FOUR = {pad("AAAA one"), pad("BBBB two"), pad("CCCC three"), pad("DDDD four")};

// ---------------------------------------------------------------------------
// Deleting every record.
// ---------------------------------------------------------------------------

TEST_F(FileUtilities, DeleteAllEmptiesTheFileAndRestoresTheRequest) {
    keyed_file("CUSTOMER", FOUR);
    Desc d("CUSTOMER");
    arb* a = open(d);
    ASSERT_NE(a, nullptr);
    uint8_t mine[REC];
    a->rec = mine;
    a->key_no = 0;
    a->flags = AF_FAST | AF_EXACT;
    ASSERT_EQ(fm_del_all(a), 1) << a->status;
    EXPECT_EQ(a->rec, mine);
    EXPECT_EQ(a->rec_len, REC);
    EXPECT_EQ(a->flags, uint32_t{AF_FAST | AF_EXACT});
    EXPECT_EQ(all(a), std::vector<std::string>{});
    // The file is still usable: the keys went with the records.
    EXPECT_EQ(put(a, FOUR[1]), 1) << a->status;
    EXPECT_EQ(all(a), std::vector<std::string>{FOUR[1]});
    FM_CLOSE(a, 0);
    EXPECT_EQ(records_of("CUSTOMER"), std::vector<std::string>{FOUR[1]});
}

TEST_F(FileUtilities, DeleteAllWithinAKeyRangeKeepsTheRest) {
    keyed_file("CUSTOMER", FOUR);
    Desc d("CUSTOMER");
    arb* a = open(d);
    ASSERT_NE(a, nullptr);
    scb c;
    c.type = 1;
    c.key_no = 0;
    uint8_t from[4] = {'B', 'B', 'B', 'B'}, to[4] = {'C', 'C', 'C', 'C'};
    c.start_key = from;
    c.start_len = 4;
    c.end_key = to;
    c.end_len = 4;
    fm_attach_desc ad = fm_fad;
    ad.chain = &c;
    arb* r = FM_ATTACH(a, &ad, com->sess_scope);
    ASSERT_NE(r, nullptr) << a->status;
    ASSERT_EQ(fm_del_all(r), 1) << r->status;
    EXPECT_EQ(all(a), (std::vector<std::string>{FOUR[0], FOUR[3]}));
    FM_CLOSE(a, 0);
}

TEST_F(FileUtilities, DeleteAllRefusals) {
    arb loose;
    EXPECT_EQ(fm_del_all(&loose), 0);
    EXPECT_EQ(loose.status, FM_ST_NO_STREAM);
    Desc d("SEQ     ", false);
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(put(a, "kept"), 1) << a->status;
    EXPECT_EQ(fm_del_all(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_INDEXED);
    EXPECT_EQ(all(a), std::vector<std::string>{"kept"});
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Save files.
// ---------------------------------------------------------------------------

// A save file: variable-length records without keys.
struct SaveFile : Desc {
    explicit SaveFile(const char* name) : Desc(name, false) {}
};

TEST_F(FileUtilities, SaveAndRebuildGiveTheSameRecordsByteForByte) {
    // Records of every awkward length: 1-byte records holding the end
    // marker, the escape marker and a letter, a full record and short ones.
    const std::vector<std::string> recs = {std::string("\x01", 1), "ab", std::string("\0", 1), "z",
                                           "a full record...", std::string("\x01\x00", 2)};
    {
        Desc src("SOURCE  ", false);
        arb* a = create(src);
        ASSERT_NE(a, nullptr);
        for (const auto& r : recs)
            ASSERT_EQ(put(a, r), 1) << a->status;
        SaveFile sv("SAVED   ");
        arb* t = create(sv);
        ASSERT_NE(t, nullptr);
        fm_save_fi(t, a);
        FM_CLOSE(t, 0);
        FM_CLOSE(a, 0);
    }
    // Each 1-byte record is preceded by the escape, and the end record
    // closes the file.
    std::vector<std::string> expected;
    for (const auto& r : recs) {
        if (r.size() == 1)
            expected.emplace_back("\0", 1);
        expected.push_back(r);
    }
    expected.emplace_back("\x01", 1);
    EXPECT_EQ(records_of("SAVED   ", false), expected);

    SaveFile sv("SAVED   ");
    arb* s = open(sv);
    ASSERT_NE(s, nullptr);
    Desc back("REBUILT ", false);
    ASSERT_EQ(fm_copy_fi(&back.f, s, com->sess_scope), 1) << back.f.status;
    ASSERT_NE(back.f.req, nullptr);
    // The rebuilt file is left open at its first record.
    EXPECT_EQ(all(back.f.req), recs);
    FM_CLOSE(back.f.req, 0);
    FM_CLOSE(s, 0);
    EXPECT_EQ(records_of("REBUILT ", false), recs);
}

TEST_F(FileUtilities, SaveOfAKeyedFileRebuildsInKeyOrder) {
    keyed_file("CUSTOMER", {FOUR[2], FOUR[0], FOUR[3], FOUR[1]});
    {
        Desc src("CUSTOMER");
        arb* a = open(src);
        ASSERT_NE(a, nullptr);
        SaveFile sv("SAVED   ");
        arb* t = create(sv);
        ASSERT_NE(t, nullptr);
        fm_save_fi(t, a);
        FM_CLOSE(t, 0);
        FM_CLOSE(a, 0);
    }
    SaveFile sv("SAVED   ");
    arb* s = open(sv);
    ASSERT_NE(s, nullptr);
    Desc back("COPY    ");
    ASSERT_EQ(fm_copy_fi(&back.f, s, com->sess_scope), 1) << back.f.status;
    FM_CLOSE(back.f.req, 0);
    FM_CLOSE(s, 0);
    EXPECT_EQ(records_of("COPY    "), FOUR);
}

TEST_F(FileUtilities, ASaveFileWithoutItsEndRecordRebuildsNothing) {
    {
        SaveFile sv("BROKEN  ");
        arb* t = create(sv);
        ASSERT_NE(t, nullptr);
        for (const auto& r : FOUR)
            ASSERT_EQ(put(t, r), 1);
        FM_CLOSE(t, 0);
    }
    SaveFile sv("BROKEN  ");
    arb* s = open(sv);
    ASSERT_NE(s, nullptr);
    Desc back("REBUILT ");
    EXPECT_EQ(fm_copy_fi(&back.f, s, com->sess_scope), 0);
    EXPECT_EQ(back.f.status, FM_ST_NO_RECORD);
    FM_CLOSE(s, 0);
    EXPECT_FALSE(vt::file_exists(base("REBUILT") + ".dat"));
    EXPECT_FALSE(vt::file_exists(base("REBUILT") + ".key"));
}

TEST_F(FileUtilities, SaveWithoutAStream) {
    arb loose, target;
    fm_save_fi(&target, &loose);
    EXPECT_EQ(loose.status, FM_ST_NO_STREAM);
}

// ---------------------------------------------------------------------------
// Copy, move and rename.
// ---------------------------------------------------------------------------

TEST_F(FileUtilities, CopyLeavesTheSourceAsItWas) {
    keyed_file("CUSTOMER", FOUR);
    Desc target("DUPL    "), source("CUSTOMER");
    ASSERT_EQ(fm_copy_file(&target.f, &source.f), 1) << source.f.status;
    EXPECT_EQ(records_of("DUPL    "), FOUR);
    EXPECT_EQ(records_of("CUSTOMER"), FOUR);
}

TEST_F(FileUtilities, ACopyThatFailsRemovesTheTargetItMade) {
    // The source has two records under one key; the target's key is unique.
    const std::vector<std::string> twice = {pad("AAAA first"), pad("AAAA second")};
    {
        Desc d("LOOSE   ", false);
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        for (const auto& r : twice)
            ASSERT_EQ(put(a, r), 1) << a->status;
        FM_CLOSE(a, 0);
    }
    Desc target("UNIQUE  "), source("LOOSE   ", false);
    EXPECT_EQ(fm_copy_file(&target.f, &source.f), 0);
    EXPECT_EQ(source.f.status, FM_ST_DUPLICATE);
    EXPECT_FALSE(vt::file_exists(base("UNIQUE") + ".dat"));
    EXPECT_FALSE(vt::file_exists(base("UNIQUE") + ".key"));
    EXPECT_EQ(records_of("LOOSE   ", false), twice);
    // A target that existed before the copy is left to its owner.
    keyed_file("THERE   ", {pad("AAAA was there")});
    Desc existing("THERE   "), again("LOOSE   ", false);
    EXPECT_EQ(fm_copy_file(&existing.f, &again.f), 0);
    EXPECT_EQ(records_of("THERE   "), std::vector<std::string>{pad("AAAA was there")});
}

TEST_F(FileUtilities, RenameAcrossDirectories) {
    keyed_file("CUSTOMER", FOUR);
    keyed_file("OLDNAME ", {FOUR[0]}, "QRS");  // the target is replaced
    Desc target("OLDNAME ", true, "QRS"), source("CUSTOMER");
    ASSERT_EQ(fm_rename(&target.f, &source.f, 0), 1) << target.f.status << " " << source.f.status;
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".dat"));
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".key"));
    EXPECT_EQ(records_of("OLDNAME ", true, "QRS"), FOUR);
}

TEST_F(FileUtilities, RemoveOnlyScratchesTheSource) {
    keyed_file("CUSTOMER", FOUR);
    keyed_file("OTHER   ", {FOUR[0]});
    Desc target("OTHER   "), source("CUSTOMER");
    ASSERT_EQ(fm_rename(&target.f, &source.f, 1), 1) << source.f.status;
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".dat"));
    EXPECT_EQ(records_of("OTHER   "), std::vector<std::string>{FOUR[0]});
}

// The target database lies on another file system, where no link reaches:
// the driver answers that the move must copy, and the file manager copies
// the records and scratches the source.
TEST_F(FileUtilities, AMoveBetweenFileSystemsCopiesAndScratches) {
    struct stat a{}, b{};
    if (::stat("/dev/shm", &b) != 0 || ::stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    char shm[] = "/dev/shm/fmutilXXXXXX";
    ASSERT_NE(::mkdtemp(shm), nullptr);
    const std::string other = shm;
    ASSERT_EQ(::symlink(other.c_str(), (dir.path() + "/QRS").c_str()), 0);
    keyed_file("CUSTOMER", FOUR);
    keyed_file("MOVED   ", {}, "QRS");  // the target's directories exist
    Desc target("MOVED   ", true, "QRS"), source("CUSTOMER");
    const int ok = fm_rename(&target.f, &source.f, 0);
    EXPECT_EQ(ok, 1) << target.f.status << " " << source.f.status;
    EXPECT_TRUE(vt::file_exists(other + "/ABC/Data/MOVED.dat"));
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".dat"));
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".key"));
    EXPECT_EQ(records_of("MOVED   ", true, "QRS"), FOUR);
    std::filesystem::remove_all(other);
}

// ---------------------------------------------------------------------------
// Existence, name and identity.
// ---------------------------------------------------------------------------

TEST_F(FileUtilities, LocateTellsWhetherTheFileExists) {
    keyed_file("CUSTOMER", FOUR);
    Desc there("CUSTOMER"), missing("NOSUCH  ");
    EXPECT_EQ(fm_locate(&there.f), 1) << there.f.status;
    EXPECT_EQ(fm_locate(&missing.f), 0);
    EXPECT_EQ(missing.f.status, FM_ST_NOT_FOUND);
    EXPECT_FALSE(vt::file_exists(base("NOSUCH") + ".dat"));
    // A file that is open exists without asking the driver.
    Desc o("CUSTOMER");
    arb* a = open(o);
    ASSERT_NE(a, nullptr);
    Desc again("CUSTOMER");
    EXPECT_EQ(fm_locate(&again.f), 1);
    FM_CLOSE(a, 0);
}

TEST_F(FileUtilities, NameAndIdentityOfARequest) {
    keyed_file("CUSTOMER", FOUR);
    Desc d("CUSTOMER");
    arb* a = open(d);
    ASSERT_NE(a, nullptr);
    len_buf name;
    ASSERT_EQ(fm_nam(a, &name), 1);
    EXPECT_EQ(std::string(name.text, name.len), base("CUSTOMER"));
    arb loose;
    name.len = 9;
    name.text = reinterpret_cast<char*>(&loose);
    EXPECT_EQ(fm_nam(&loose, &name), 0);
    EXPECT_EQ(name.len, 0);
    EXPECT_EQ(name.text, nullptr);

    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(&d.f, ident);
    const uint8_t* info = fm_get_fms_info(a);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::memcmp(info, ident, FDB_IDENT_LEN), 0);
    EXPECT_EQ(fm_get_fms_info(nullptr), nullptr);

    fdb other;
    INIT_FDB(&other, FDB_KIND_MEMORY, 4, 0, nullptr, 0);
    INIT_FILE_ID(&other, "QQQ", "ZZZ", "99", "ELSE    ", 3);
    ASSERT_EQ(fm_same_fi(&other, a), 1);
    uint8_t got[FDB_IDENT_LEN];
    fdb_ident(&other, got);
    EXPECT_EQ(std::memcmp(got, ident, FDB_IDENT_LEN), 0);
    EXPECT_EQ(other.kind, FDB_KIND_DISK);
    EXPECT_EQ(other.rec_len, 4);  // only the identity and the kind
    EXPECT_EQ(fm_same_fi(&other, &loose), 0);
    EXPECT_EQ(fm_same_fi(nullptr, a), 0);
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Restructure in place.
// ---------------------------------------------------------------------------

// The descriptors the dictionary tools would build: the new definition has
// longer variable-length records, the structure file the old fixed ones.
fdb restruct_now, restruct_before;
kdb restruct_keys[2];
sdb restruct_segs[2];
int test_builder(fdb* f, const uint8_t* ident, int mode, uint32_t, uint32_t) {
    *f = mode == 1 ? restruct_now : restruct_before;
    fdb_set_ident(f, ident);
    return 1;
}

// A change list: an in-memory file of change records.
arb* change_list(const std::vector<uint8_t>& codes) {
    static fdb f;
    static int serial = 0;
    char name[9] = "CHANGES0";
    name[7] = static_cast<char>('0' + ++serial % 10);
    INIT_FDB(&f, FDB_KIND_MEMORY, uio_chg::size, 0, nullptr, 0);
    INIT_FILE_ID(&f, "   ", "ABC", "01", name, 1);
    if (!FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15))
        return nullptr;
    std::vector<uint8_t> r(uio_chg::size, 0);
    for (uint8_t c : codes) {
        put_u8(r.data(), uio_chg::code, c);
        f.req->rec = r.data();
        f.req->data_len = 0;
        f.req->flags = 0;
        if (!fm_write(f.req))
            return nullptr;
    }
    f.req->rec = nullptr;
    return f.req;
}

TEST_F(FileUtilities, RestructureThroughTheDriverOrRefused) {
    keyed_file("CUSTOMER", FOUR);
    const std::string dat = base("CUSTOMER") + ".dat";
    ASSERT_NE(get_u16(vt::read_file(dat).data(), brf_hdr::flags) & BRF_FIXED, 0);
    Desc file("CUSTOMER");

    // Without the dictionary tools no descriptor can be built: the caller
    // rebuilds.
    arb* changes = change_list({1, 2});
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(fm_restruct(&file.f, changes), 0);

    Desc now("CUSTOMER", true, "XYZ", 1, 30), before("CUSTOMER");
    restruct_now = now.f;
    restruct_before = before.f;
    restruct_keys[0] = now.k[0];
    restruct_keys[1] = before.k[0];
    restruct_segs[0] = now.s[0];
    restruct_segs[1] = before.s[0];
    restruct_keys[0].segs = &restruct_segs[0];
    restruct_keys[1].segs = &restruct_segs[1];
    restruct_now.keys = &restruct_keys[0];
    restruct_before.keys = &restruct_keys[1];
    fm_native_fdb_builder = test_builder;

    // A key count change cannot be applied in place: the file stays.
    arb* refused = change_list({6});
    ASSERT_NE(refused, nullptr);
    const std::string untouched = vt::read_file(dat);
    EXPECT_EQ(fm_restruct(&file.f, refused), 0);
    EXPECT_EQ(vt::read_file(dat), untouched);

    // Fixed to longer variable records: the header changes in place and
    // the records stay.
    EXPECT_EQ(fm_restruct(&file.f, changes), 1);
    const std::string after = vt::read_file(dat);
    EXPECT_EQ(get_u16(after.data(), brf_hdr::flags) & BRF_FIXED, 0);
    fm_native_fdb_builder = mu_bld_native_fdb;
    Desc wide("CUSTOMER", true, "XYZ", 1, 30);
    arb* a = open(wide);
    ASSERT_NE(a, nullptr);
    std::vector<uint8_t> b(30);
    a->rec = b.data();
    a->key_no = 0;
    a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(a), 1);
    a->flags = 0;
    ASSERT_EQ(fm_rdnxt(a), 1) << a->status;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), REC), FOUR[0]);
    FM_CLOSE(a, 0);
}

}  // namespace
