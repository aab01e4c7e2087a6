// Open, create, attach, close, detach and scratch; scopes; the switch and
// the commit broadcast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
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
        {"SQL", FDB_KIND_DISK, 6, 1, fms_sql, FS_SQL},
        {"remote", FDB_KIND_DISK, 7, 1, fms_remote, FS_REMOTE},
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

// ---------------------------------------------------------------------------
// Joins.
// ---------------------------------------------------------------------------

// The names of the logical files of a request's master block, in order.
std::vector<std::string> joined_names(arb* a) {
    std::vector<std::string> out;
    for (auto* l = static_cast<lfb*>(fm_sarb(a)->master->lfbs.first); l != nullptr;
         l = static_cast<lfb*>(l->in_master.next)) {
        out.emplace_back(reinterpret_cast<const char*>(l->name->ident) + fdb_rec::name, 8);
    }
    return out;
}

// The first key of the record that a request reads first.
std::string first_key(arb* a) {
    uint8_t rec[20];
    a->rec = rec;
    a->flags = AF_FIRST;
    a->key_no = 0;
    if (!fm_start(a))
        return "start " + std::to_string(a->status);
    a->flags = 0;
    if (!fm_rdnxt(a))
        return "read " + std::to_string(a->status);
    return std::string(reinterpret_cast<char*>(rec), 4);
}

struct JoinRun {
    arb* main = nullptr;
    uint32_t stamp[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    int opened = 0;
    uint32_t status = 0;
    arb* req = nullptr;
    std::vector<std::string> names_open, names_closed;
    std::string read_joined;
    int closed = 0;
    bool cur_after_close = true;
    int rejoined = 0;
    std::string read_rejoined;
};

// Joins "JOINED" to the main request one level deeper, closes it and joins
// it again, noting what the request looks like at each step.
void join_in_level(void* arg) {
    auto* r = static_cast<JoinRun*>(arg);
    Desc j("JOINED  ");
    j.f.stamp[0] = r->stamp[0];
    j.f.stamp[1] = r->stamp[1];
    j.f.req = r->main;
    r->opened = FM_OPEN(&j.f, com->mark_scope, OF_JOIN | OF_KEEP_OPEN, 15, 15);
    r->status = j.f.status;
    if (!r->opened)
        return;
    r->req = j.f.req;
    r->names_open = joined_names(r->main);
    r->read_joined = first_key(r->main);
    r->closed = FM_CLOSE(r->main, 0);
    r->names_closed = joined_names(r->main);
    r->cur_after_close = fm_sarb(r->main)->cur != nullptr;
    Desc again("JOINED  ");
    again.f.req = r->main;
    r->rejoined = FM_OPEN(&again.f, com->mark_scope, OF_JOIN | OF_KEEP_OPEN, 15, 15);
    r->read_rejoined = first_key(r->main);
}

// A join (open flag 0x200 with a request named in the descriptor) adds the
// file to that request's master block and makes its stream the request's
// current one.  Its close keeps the logical file (the requests only lose
// their current stream), so a second join finds it again; the logical file
// ends with its scope.  A file whose structure stamp differs from the
// request's first file does not join (200630).
TEST_F(FileManager, JoinedFileLivesUntilItsScopeEnds) {
    Desc jf("JOINED  ");
    arb* j = create_open(jf);
    ASSERT_EQ(write_key(j, "JJJJ"), 1);
    FM_CLOSE(j, 0);
    Desc main("MAIN    ");
    arb* a = create_open(main);
    ASSERT_EQ(write_key(a, "AAAA"), 1);

    JoinRun r;
    r.main = a;
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, join_in_level, &r, nullptr), TRAP_NORMAL);
    ASSERT_EQ(r.opened, 1) << r.status;
    EXPECT_EQ(r.req, a);
    EXPECT_EQ(r.names_open, (std::vector<std::string>{"MAIN    ", "JOINED  "}));
    EXPECT_EQ(r.read_joined, "JJJJ");
    EXPECT_EQ(r.closed, 1);
    EXPECT_EQ(r.names_closed, (std::vector<std::string>{"MAIN    ", "JOINED  "}));
    EXPECT_FALSE(r.cur_after_close);
    EXPECT_EQ(r.rejoined, 1);
    EXPECT_EQ(r.read_rejoined, "JJJJ");
    // The level has ended: the joined logical file with it.
    EXPECT_EQ(joined_names(a), (std::vector<std::string>{"MAIN    "}));

    JoinRun stamped;
    stamped.main = a;
    stamped.stamp[0] = 20261227;
    stamped.stamp[1] = 1;
    Desc sf("STAMPED ");
    sf.f.stamp[0] = stamped.stamp[0];
    sf.f.stamp[1] = stamped.stamp[1];
    arb* s = create_open(sf);
    FM_CLOSE(s, 0);
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, join_in_level, &stamped, nullptr), TRAP_NORMAL);
    EXPECT_EQ(stamped.opened, 0);
    EXPECT_EQ(stamped.status, FM_ST_STAMP);
    EXPECT_EQ(joined_names(a), (std::vector<std::string>{"MAIN    "}));
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Temporary-file descriptors and the listings.
// ---------------------------------------------------------------------------

// The caller's file of descriptor images: one 72-byte image a record, keyed
// by the 28 identity bytes, so that a second image of a name is a duplicate.
struct ImageFile {
    fdb f;
    kdb k;
    sdb s;
    ImageFile() {
        init_sdb_func(&s, 1, 0, 28, 1, '+');
        INIT_KDB(&k, 0, '+', 0, &s, 1);
        INIT_FDB(&f, FDB_KIND_MEMORY, fdb_rec::size, 0, &k, 1);
        INIT_FILE_ID(&f, "   ", "XYZ", "01", "TMPFDBS ", 1);
    }
};

// A temporary (or, with temp false, an ordinary) in-memory file.
arb* make_file(Desc& d, const char* db, uint8_t path_type, bool temp) {
    std::memcpy(d.f.db, db, 3);
    d.f.path_type = path_type;
    d.f.stamp[0] = 0x01020304;
    d.f.stamp[1] = 0x05060708;
    uint32_t flags = OF_KEEP_OPEN;
    if (temp) {
        d.f.scope = com->sess_scope;
        flags |= OF_TEMP;
    }
    EXPECT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, flags, 15, 15), 1) << std::string(d.f.name, 8) << d.f.status;
    return d.f.req;
}

// Every record of a file from its current position, by key 0.
std::vector<std::string> rest_of(arb* a, std::size_t len) {
    std::vector<std::string> out;
    std::vector<uint8_t> buf(len);
    a->rec = buf.data();
    for (int guard = 0; guard < 100; ++guard) {
        a->flags = 0;
        if (!fm_rdnxt(a))
            break;
        out.emplace_back(reinterpret_cast<const char*>(buf.data()), len);
    }
    return out;
}

// An image holds the logical name's identity and the physical file's form;
// the key table is never written as an address (a process that reads the
// image back rebuilds its keys).  Only open temporary files of path type 1
// of an application, whose database id is blank or does not begin with a
// blank, get one; a second run replaces them instead of adding, and leaves
// the target at its first record.
TEST_F(FileManager, TemporaryFileImagesForAResumedProcess) {
    Desc a("TMPA    "), b("TMPB    ", 24), c("TMPC    "), perm("PERM    "), sess("TMPS    ");
    ASSERT_NE(make_file(a, "   ", 1, true), nullptr);
    ASSERT_NE(make_file(b, "DEM", 1, true), nullptr);
    ASSERT_NE(make_file(c, " XY", 1, true), nullptr);   // database id beginning with a blank
    ASSERT_NE(make_file(perm, "   ", 1, false), nullptr);  // not temporary
    ASSERT_NE(make_file(sess, "   ", 7, true), nullptr);   // path type 7
    ImageFile img;
    ASSERT_EQ(FM_CREATE(&img.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << img.f.status;
    arb* t = img.f.req;

    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(fm_replace_lfn(t), 1) << run;
        const std::vector<std::string> images = rest_of(t, fdb_rec::size);
        ASSERT_EQ(images.size(), 2u) << run;
        struct Want {
            const Desc* d;
            uint16_t rec_len;
        } want[] = {{&a, 20}, {&b, 24}};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto* r = reinterpret_cast<const uint8_t*>(images[i].data());
            uint8_t ident[28];
            fdb_ident(&want[i].d->f, ident);
            EXPECT_EQ(std::memcmp(r, ident, 26), 0) << run << " image " << i;
            EXPECT_EQ(get_u32(r, fdb_rec::keys), 0u) << run << " image " << i;
            EXPECT_EQ(get_u8(r, fdb_rec::key_count), 2) << run << " image " << i;
            EXPECT_EQ(get_u32(r, fdb_rec::hint), 0u) << run << " image " << i;
            EXPECT_EQ(get_u16(r, fdb_rec::rec_len), want[i].rec_len) << run << " image " << i;
            EXPECT_EQ(get_u8(r, fdb_rec::var_len), 0) << run << " image " << i;
            EXPECT_EQ(get_u8(r, fdb_rec::kind), FDB_KIND_MEMORY) << run << " image " << i;
            EXPECT_EQ(get_u8(r, fdb_rec::org), 3) << run << " image " << i;
            EXPECT_EQ(get_u8(r, fdb_rec::access), 1) << run << " image " << i;
            EXPECT_EQ(get_u8(r, fdb_rec::share), 15) << run << " image " << i;
            EXPECT_EQ(get_u32(r, fdb_rec::open_flags), 0x881u) << run << " image " << i;
            EXPECT_EQ(get_u32(r, fdb_rec::stamp), 0x01020304u) << run << " image " << i;
            EXPECT_EQ(get_u32(r, fdb_rec::stamp + 4), 0x05060708u) << run << " image " << i;
            EXPECT_EQ(get_u32(r, fdb_rec::req), 0u) << run << " image " << i;
        }
    }
    for (arb* r : {a.f.req, b.f.req, c.f.req, perm.f.req, sess.f.req, t})
        FM_CLOSE(r, 0);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    if (at < text.size())
        out.push_back(text.substr(at));
    return out;
}

// Whether a line has the form of a pattern of the same length, in which
// "#" stands for a decimal digit, "%" for an upper-case and "&" for a
// lower-case hexadecimal digit (addresses), "?" for any character; every
// other character stands for itself.
bool like(const std::string& line, const std::string& pattern) {
    if (line.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool digit = c >= '0' && c <= '9';
        bool ok = true;
        switch (pattern[i]) {
        case '#': ok = digit; break;
        case '%': ok = digit || (c >= 'A' && c <= 'F'); break;
        case '&': ok = digit || (c >= 'a' && c <= 'f'); break;
        case '?': break;
        default: ok = c == pattern[i]; break;
        }
        if (!ok)
            return false;
    }
    return true;
}

// The lines of a listing that have a pattern's form.
std::vector<std::string> matching(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(text))
        if (like(l, pattern))
            out.push_back(l);
    return out;
}

class Listings : public FileManager {
protected:
    void SetUp() override {
        FileManager::SetUp();
        a = create_open(d);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(write_key(a, "BBBB"), 1);
        ASSERT_EQ(write_key(a, "AAAA"), 1);
        // A second logical file of the physical file.
        ASSERT_EQ(FM_OPEN(&d2.f, com->sess_scope, OF_KEEP_OPEN, 15, 0), 1) << d2.f.status;
        b = d2.f.req;
    }
    void TearDown() override {
        FM_CLOSE(b, 0);
        FM_CLOSE(a, 0);
        FileManager::TearDown();
    }
    static std::string err_of(const std::function<void()>& f) {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
    Desc d{"LISTED  "}, d2{"LISTED  "};
    arb* a = nullptr;
    arb* b = nullptr;
};

TEST_F(Listings, RegistriesToFilesOrStandardError) {
    const std::string pfb_line = "###: %%%%%%%% (###) keys(2), len(020), var(F) type(2) org(3)";
    const std::string lfn_line = "### pfb: 0x%%%%%%%% - ABC 01 (      ) LISTED       00000 ";
    vt::TempDir dir;
    {
        vt::InDir here(dir.path());
        fm_list_files(1);
    }
    EXPECT_EQ(matching(vt::read_file(dir.file("pfb.out")), pfb_line).size(), 1u);
    EXPECT_EQ(matching(vt::read_file(dir.file("lfn.out")), lfn_line).size(), 1u);
    // Every line of the two registries has its form, numbered from 1.
    const std::vector<std::string> lfns = lines_of(vt::read_file(dir.file("lfn.out")));
    ASSERT_FALSE(lfns.empty());
    for (std::size_t i = 0; i < lfns.size(); ++i) {
        std::string num = std::to_string(i + 1);
        num.insert(0, 3 - std::min<std::size_t>(3, num.size()), '0');
        EXPECT_EQ(lfns[i].substr(0, 3), num) << lfns[i];
    }
    EXPECT_EQ(vt::read_file(dir.file("lfb.out")), "");
    EXPECT_EQ(vt::read_file(dir.file("sarb.out")), "");
    struct stat st;
    ASSERT_EQ(stat(dir.file("pfb.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    const std::string err = err_of([] { fm_list_files(0); });
    EXPECT_EQ(matching(err, pfb_line).size(), 1u) << err;
    EXPECT_EQ(matching(err, lfn_line).size(), 1u) << err;
}

TEST_F(Listings, OnePhysicalFileWithItsRecords) {
    std::string out = vt::reports([&] { fm_list_pfb(a, 0); });
    std::vector<std::string> l = lines_of(out);
    ASSERT_EQ(l.size(), 5u) << out;
    EXPECT_EQ(l[0], "");
    EXPECT_TRUE(like(l[1], "PFB: (address 0x%%%%%%%%)")) << l[1];
    EXPECT_EQ(l[2], "     Keys: 2 - Variable Length: N - Record Length: 20");
    EXPECT_EQ(l[3], "       Logical Names -");
    EXPECT_EQ(l[4], "     ABC (   ) LISTED  ");

    out = vt::reports([&] { fm_list_pfb(a, 1); });
    l = lines_of(out);
    ASSERT_EQ(l.size(), 5u + 2 * 4) << out;
    for (int r = 0; r < 2; ++r) {
        const std::size_t at = 5 + 4 * static_cast<std::size_t>(r);
        EXPECT_TRUE(like(l[at], "Record number: 000" + std::to_string(r) + " (0x&&&&&&&&)"))
            << l[at];
        EXPECT_EQ(l[at + 1], "          0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
        const std::string key = r == 0 ? "41 41 41 41" : "42 42 42 42";  // in key order
        EXPECT_EQ(l[at + 2].substr(0, 20), "     0   " + key) << l[at + 2];
        EXPECT_EQ(l[at + 3].substr(0, 9), "    10   ") << l[at + 3];
    }
}

TEST_F(Listings, BlocksAsTables) {
    const std::string out = vt::reports([] { fm_list_blocks(); });
    const std::string head = "PFB      AP/VER FILENAME DB  SRC AP/VER  KEYS  REC LEN  TYPE  ORG";
    const std::vector<std::string> l = lines_of(out);
    std::size_t at = 0;
    while (at + 2 < l.size() && !(l[at] == head && l[at + 2].find("LISTED") != std::string::npos))
        ++at;
    ASSERT_LT(at + 2, l.size()) << out;
    EXPECT_EQ(l[at + 1], "-------- ------ -------- --- ----------  ----  -------  ----  ---");
    EXPECT_TRUE(like(l[at + 2], "%%%%%%%% ABC 01 LISTED" + std::string(20, ' ') + "02    00020    2     3"))
        << l[at + 2];
    EXPECT_EQ(l[at + 3], "");
    // Each of its two logical files.
    for (std::size_t k = 0; k < 2; ++k) {
        const std::size_t f = at + 4 + 4 * k;
        ASSERT_LT(f + 3, l.size()) << out;
        EXPECT_EQ(l[f], "    LFB      AP/VER FILENAME DB  SRC AP/VER  SCOPE  ACC  SHR  OPT");
        EXPECT_EQ(l[f + 1], "    -------- ------ -------- --- ----------  -----  ---  ---  ---");
        EXPECT_TRUE(like(l[f + 2], "%%%%%%%% ABC 01 LISTED" + std::string(20, ' ') + "00001  0F   0%   %%"))
            << l[f + 2];
        EXPECT_EQ(l[f + 3], "");
    }
}

TEST_F(Listings, LogicalNamesAndPhysicalFilesWithTheirNames) {
    std::string out = vt::reports([] { fm_list_lfn(); });
    EXPECT_EQ(matching(out, "ABC 01 LISTED       00000 ").size(), 1u) << out;
    for (const std::string& l : lines_of(out))
        EXPECT_TRUE(like(l, "??? ?? ???????? ??? ##### ")) << l;

    out = vt::reports([] { fm_list_pfb_lfn(); });
    const std::vector<std::string> l = lines_of(out);
    auto it = std::find(l.begin(), l.end(), "ABC (   ) LISTED  ");
    ASSERT_NE(it, l.end()) << out;
    ASSERT_NE(it, l.begin());
    EXPECT_TRUE(like(*(it - 1), "pfb: 0x&&&&&&&&:")) << *(it - 1);
}

TEST_F(Listings, SoundBlockListsVerifyQuietly) {
    EXPECT_EQ(vt::reports([] { fm_verify_lists(); }), "");
}

}  // namespace
