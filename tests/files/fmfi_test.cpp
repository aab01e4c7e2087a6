// Open, create, attach, close, detach and scratch; scopes; the switch and
// the commit broadcast.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "tests/support/test_support.h"

namespace {

// A keyed in-memory file of application "ABC": key 0 on bytes 0-3
// (unique), key 1 on bytes 4-7 then 8-9 (duplicates).
struct Desc {
    fdb f;
    kdb k[3];
    sdb s[4];
    explicit Desc(const char* name = "WORK    ", uint16_t rec_len = 20) {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        init_sdb_func(&s[1], 2, 4, 4, 1, '+');
        init_sdb_func(&s[2], 3, 8, 2, 8, '+');
        init_sdb_func(&s[3], 4, 10, 2, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_KDB(&k[1], 1, '+', KF_DUPS, &s[1], 2);
        INIT_FDB(&f, FDB_KIND_MEMORY, rec_len, 0, k, 2);
        INIT_FILE_ID(&f, "   ", "ABC", "01", name, 1);
    }
};

class FileManager : public testing::Test {
protected:
    void SetUp() override { vt::engine_init(); }
    void TearDown() override { vt::engine_init(); }

    arb* create_open(Desc& d) {
        EXPECT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
        return d.f.req;
    }
    int write_key(arb* a, const char* key4) {
        uint8_t rec[20];
        std::memset(rec, ' ', sizeof rec);
        std::memcpy(rec, key4, 4);
        a->rec = rec;
        a->flags = 0;
        return fm_write(a);
    }
};

TEST_F(FileManager, DescriptorAgainstThePhysicalFile) {
    Desc base;
    arb* a = create_open(base);
    ASSERT_NE(a, nullptr);
    struct Row {
        const char* name;
        void (*change)(Desc&);
        uint32_t status;
    } rows[] = {
        {"the same", [](Desc&) {}, 0},
        {"record length", [](Desc& d) { d.f.rec_len = 21; }, FM_ST_REC_LEN},
        {"variable length", [](Desc& d) { d.f.var_len = 1; }, FM_ST_VAR_LEN},
        {"format byte", [](Desc& d) { d.f.format = 3; }, FM_ST_FORMAT},
        {"organisation", [](Desc& d) { d.f.org = FDB_ORG_SEQUENTIAL; }, FM_ST_ORG},
        {"one key more",
         [](Desc& d) {
             INIT_KDB(&d.k[2], 2, '+', 0, &d.s[3], 1);
             d.f.key_count = 3;
         },
         FM_ST_KEY_COUNT},
        {"one key less", [](Desc& d) { d.f.key_count = 1; }, FM_ST_KEY_MAP},
        {"a key number not in the file", [](Desc& d) { d.k[1].key_no = 5; }, FM_ST_KEY_UNKNOWN},
        {"key order", [](Desc& d) { d.k[1].order = '-'; }, FM_ST_KEY_ORDER},
        {"segment count", [](Desc& d) { d.k[1].seg_count = 1; }, FM_ST_SEG_COUNT},
        {"segment offset", [](Desc& d) { d.s[2].offset = 9; }, FM_ST_SEGMENT},
        {"segment type", [](Desc& d) { d.s[2].type = 1; }, FM_ST_SEGMENT},
        {"a blank segment order is the key's", [](Desc& d) { d.s[1].order = ' '; }, 0},
    };
    for (const Row& r : rows) {
        Desc d;
        r.change(d);
        int ok = FM_OPEN(&d.f, com->sess_scope, 0, 15, 15);
        EXPECT_EQ(ok, r.status == 0 ? 1 : 0) << r.name;
        if (r.status != 0)
            EXPECT_EQ(d.f.status, r.status) << r.name;
        else if (ok)
            FM_CLOSE(d.f.req, 0);
    }
    FM_CLOSE(a, 0);
}

TEST_F(FileManager, DeclaredKeyLengthMustMatchItsSegments) {
    Desc d;
    d.k[1].length = 7;  // segments are 4 + 2
    EXPECT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 0);
    EXPECT_EQ(d.f.status, FM_ST_KEY_LEN);
    Desc ok;
    ok.k[1].length = 6;
    EXPECT_EQ(FM_CREATE(&ok.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    FM_CLOSE(ok.f.req, 0);
}

TEST_F(FileManager, BlankNamesGetNumbersOfTheProcess) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        Desc d("        ");
        ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
        names.emplace_back(d.f.name, 8);
        EXPECT_EQ(d.f.open_flags & OF_UNIQUE, OF_UNIQUE);
        FM_CLOSE(d.f.req, 0);
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    for (const std::string& n : names) {
        ASSERT_EQ(n.size(), 8u);
        for (char c : n)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << n;
    }
}

TEST_F(FileManager, OpenOfAFileNeverCreated) {
    Desc d("NEVER   ");
    EXPECT_EQ(FM_OPEN(&d.f, com->sess_scope, 0, 15, 15), 0);
    EXPECT_EQ(d.f.status, FM_ST_NOT_FOUND);
}

TEST_F(FileManager, CreateOfAnExistingFileKeepsItOpen) {
    Desc d;
    arb* a = create_open(d);
    ASSERT_EQ(write_key(a, "AAAA"), 1);
    Desc again;
    ASSERT_EQ(FM_CREATE(&again.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    arb* b = again.f.req;
    uint8_t rec[20];
    b->rec = rec;
    b->flags = AF_FIRST;
    ASSERT_EQ(fm_read(b), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 4), "AAAA");
    FM_CLOSE(b, 0);
    FM_CLOSE(a, 0);
}

TEST_F(FileManager, AttachAndDetach) {
    Desc d;
    arb* a = create_open(d);
    ASSERT_EQ(write_key(a, "AAAA"), 1);
    ASSERT_EQ(write_key(a, "BBBB"), 1);
    fm_attach_desc ad = fm_fad;
    arb* b = FM_ATTACH(a, &ad, com->sess_scope);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ad.result, b);
    uint8_t rec[20];
    b->rec = rec;
    b->flags = AF_FIRST;
    ASSERT_EQ(fm_read(b), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec), 4), "AAAA");
    // The primary request cannot be detached.
    EXPECT_EQ(fm_detach(a), 0);
    EXPECT_EQ(a->status, FM_ST_PRIMARY);
    EXPECT_EQ(fm_detach(b), 1);
    // An attached request goes with its primary's close.
    arb* c = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(c, nullptr);
    sarb* cs = fm_sarb(c);
    EXPECT_TRUE(mm_is_live(cs));
    FM_CLOSE(a, 0);
    EXPECT_FALSE(mm_is_live(cs));
}

TEST_F(FileManager, CloseWithoutACurrentStream) {
    Desc d;
    arb* a = create_open(d);
    strm* s = fm_sarb(a)->cur;
    fm_sarb(a)->cur = nullptr;
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
    EXPECT_EQ(a->status, FM_ST_NO_STREAM);
    fm_sarb(a)->cur = s;
    FM_CLOSE(a, 0);
}

struct LevelFiles {
    uint32_t level = 0;
    sarb* req = nullptr;
    bool temp = false;
};

void open_in_level(void* arg) {
    auto* lf = static_cast<LevelFiles*>(arg);
    lf->level = com->mark_scope;
    Desc d("LEVEL   ");
    uint32_t flags = OF_KEEP_OPEN;
    if (lf->temp) {
        d.f.scope = com->mark_scope;
        flags |= OF_TEMP;
    }
    if (FM_CREATE(&d.f, com->mark_scope, 0, flags, 15, 15) != 1)
        return;
    lf->req = fm_sarb(d.f.req);
    uint8_t rec[20];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, "XXXX", 4);
    d.f.req->rec = rec;
    fm_write(d.f.req);
}

TEST_F(FileManager, FilesOfALevelAreClosedWhenItEnds) {
    LevelFiles lf;
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, open_in_level, &lf, nullptr), TRAP_NORMAL);
    ASSERT_NE(lf.req, nullptr);
    EXPECT_FALSE(mm_is_live(lf.req));  // its request block is gone
}

TEST_F(FileManager, TemporaryFilesAreScratchedWithTheirScope) {
    LevelFiles lf;
    lf.temp = true;
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, open_in_level, &lf, nullptr), TRAP_NORMAL);
    ASSERT_NE(lf.req, nullptr);
    // The same temporary name again, from the outer level: the file no
    // longer exists.
    Desc d("LEVEL   ");
    d.f.scope = lf.level;
    EXPECT_EQ(FM_OPEN(&d.f, com->sess_scope, 0, 15, 15), 0);
    EXPECT_EQ(d.f.status, FM_ST_NOT_FOUND);
}

TEST_F(FileManager, ScratchRemovesAnInMemoryFile) {
    Desc d("SCRATCH ");
    arb* a = create_open(d);
    ASSERT_EQ(write_key(a, "AAAA"), 1);
    FM_CLOSE(a, 0);
    Desc s("SCRATCH ");
    EXPECT_EQ(FM_SCRATCH(&s.f, 0), 1);
    Desc o("SCRATCH ");
    EXPECT_EQ(FM_OPEN(&o.f, com->sess_scope, 0, 15, 15), 0);
    EXPECT_EQ(o.f.status, FM_ST_NOT_FOUND);
}

TEST_F(FileManager, DiskFileOutsideAnInstallationIsNotFound) {
    // The test process has no installation: the data file has no directory
    // entry, so the native file system looks for it where its name alone
    // leads, and it is not there.
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_FILE_ID(&f, "XYZ", "ABC", "01", "CUSTOMER", 1);
    EXPECT_EQ(FM_OPEN(&f, com->sess_scope, OF_OPTIONAL, 15, 15), 0);
    EXPECT_EQ(f.status, FM_ST_NOT_FOUND);
    // A file that is not required opens with nothing behind it.
    fdb g;
    INIT_FDB(&g, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_FILE_ID(&g, "XYZ", "ABC", "01", "CUSTOMER", 1);
    ASSERT_EQ(FM_OPEN(&g, com->sess_scope, OF_OPTIONAL | OF_NOT_REQUIRED, 15, 15), 1);
    FM_CLOSE(g.req, 0);
}

TEST(Switch, VectorsByKindAndNumber) {
    pfb p;
    lfb l;
    l.phys = &p;
    struct Row {
        const char* name;
        uint8_t kind;
        uint16_t type;
        int ok;
        const fms_vec* vec;
        uint16_t type_word;
    } rows[] = {
        {"kind 0", 0, 1, 0, nullptr, 0},
        {"kind 2 whatever the number", FDB_KIND_MEMORY, 1, 1, fms_memory, FS_MEMORY},
        {"number 2 for a disk file is native", FDB_KIND_DISK, 2, 1, fms_native, FS_NATIVE},
        {"number 9 is native", FDB_KIND_DISK, 9, 1, fms_native, FS_NATIVE},
        {"reserved 4", FDB_KIND_DISK, 4, 0, nullptr, 0},
        {"reserved 5", FDB_KIND_DISK, 5, 0, nullptr, 0},
        {"SQL not built", FDB_KIND_DISK, 6, 0, nullptr, 0},
        {"remote not built", FDB_KIND_DISK, 7, 0, nullptr, 0},
    };
    for (const Row& r : rows) {
        p = pfb{};
        p.kind = r.kind;
        EXPECT_EQ(fms_slct(&l, r.type), r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(p.vec, r.vec) << r.name;
            EXPECT_EQ(p.fs_type, r.type_word) << r.name;
            EXPECT_EQ(p.vec->type, r.type_word) << r.name << ": the driver's own number";
        }
    }
}

// The number chosen goes into the physical file, never into the vector: a
// vector is a constant that every file of its file system shares.
TEST(Switch, NumberGoesIntoThePhysicalFile) {
    const fms_vec stand_in{};  // a driver whose own number says nothing
    const fms_vec* saved = fms_sql;
    fms_sql = &stand_in;
    pfb p;
    p.kind = FDB_KIND_DISK;
    lfb l;
    l.phys = &p;
    EXPECT_EQ(fms_slct(&l, FS_SQL), 1);
    EXPECT_EQ(p.vec, &stand_in);
    EXPECT_EQ(p.fs_type, FS_SQL);
    fms_sql = saved;
}

// A stand-in for a transaction file system that records what it was asked.
struct Votes {
    std::vector<std::string> calls;
    int answer = 1;
};
Votes* votes = nullptr;
int record_transact(uint32_t op, uint32_t arg, uint8_t* mode, uint32_t arg2) {
    votes->calls.push_back(std::to_string(op) + "/" + std::to_string(arg) + "/" +
                           (mode != nullptr ? std::string(1, static_cast<char>(*mode)) : "-") + "/" +
                           std::to_string(arg2));
    return votes->answer;
}

TEST(Commit, BroadcastReachesEveryTransactionFileSystem) {
    vt::engine_init();
    Votes v;
    votes = &v;
    fms_vec sql{};
    sql.transact = record_transact;
    const fms_vec* saved = fms_sql;
    fms_sql = &sql;
    // The mode is passed on once, after the first commit with it.
    EXPECT_EQ(FM_COMMIT(1, 'A', 7), 1);
    EXPECT_EQ(FM_COMMIT(1, 'A', 8), 1);
    ASSERT_EQ(v.calls.size(), 3u);
    EXPECT_EQ(v.calls[0], "1/2/A/7");
    EXPECT_EQ(v.calls[1], "5/0/A/0");
    EXPECT_EQ(v.calls[2], "1/2/A/8");
    // A refused vote stops a two-phase commit after the vote.
    v.calls.clear();
    v.answer = 0;
    EXPECT_EQ(fm_commit(nullptr, 2), 0);
    ASSERT_EQ(v.calls.size(), 1u);
    EXPECT_EQ(v.calls[0], "1/1/-/0");
    v.calls.clear();
    v.answer = 1;
    EXPECT_EQ(fm_commit(nullptr, 0), 1);
    ASSERT_EQ(v.calls.size(), 2u);
    EXPECT_EQ(v.calls[1], "1/2/-/0");
    std::string out = vt::reports([] { EXPECT_EQ(fm_commit(nullptr, 3), 0); });
    EXPECT_EQ(out, vt::report_text("FMFI", "fm_commit - invalid commit type"));
    fms_sql = saved;
    votes = nullptr;
}

TEST(Break, PredicateSelectsTheFile) {
    vt::ScopedEnv file("VORN_BREAK_FILE", "CUST");
    vt::ScopedEnv ap("VORN_BREAK_FI_AP", "ABC");
    vt::ScopedEnv src("VORN_BREAK_SRC_AP", std::nullopt);
    vt::engine_init();
    Desc d("CUSTOMER");
    EXPECT_EQ(fm_break_match(&d.f), 1);
    Desc other("ORDERS  ");
    EXPECT_EQ(fm_break_match(&other.f), 0);
    std::memcpy(d.f.ap, "XYZ", 3);
    EXPECT_EQ(fm_break_match(&d.f), 0);
    vt::ScopedEnv off("VORN_BREAK_FILE", std::nullopt);
    vt::engine_init();
    Desc again("CUSTOMER");
    EXPECT_EQ(fm_break_match(&again.f), 0);
}

TEST_F(FileManager, RequestDumpLists) {
    Desc d;
    arb* a = create_open(d);
    arb* b = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(b, nullptr);
    vt::TempDir dir;
    std::string path = dir.file("dump.txt");
    fm_dump_req(path.c_str(), a);
    std::string text = vt::read_file(path);
    for (const char* line : {"arb = ", "arb->arb_sarb = ", "sarb = ", "sarb_marb = ", "\tmarb_scope   = 1\r\n",
                             "\tlfb = ", "\t\tlfb_arb = ", "\t\t\tpfb_fms->pfb_fms_fn_type = 2\r\n",
                             "sarb_cur_strm = ", "\tstrm = ", "\t\tstrm_fms_path = "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    FM_CLOSE(a, 0);
}

}  // namespace
