// The native driver through the file manager: native files in a temporary
// installation, records written, read on every key, held, taken over
// between streams and fought over by real engine processes forked from the
// test; creation, temporary names, scratch, rename, the format upgrade and
// the index rebuild; the status mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/uio.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"

namespace {

using vt::Child;
using vt::size_of;

constexpr uint32_t WAIT = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Files of the tests.
// ---------------------------------------------------------------------------

constexpr uint16_t REC = 24;

// A native data file of application "ABC" in database "XYZ" with 24-byte
// records: key 0 on bytes 0-3 (unique), key 1 on bytes 4-7 (duplicates
// allowed), key 2 on bytes 8-11 (unique, descending: an ascending segment
// under a descending key; a record whose bytes there are all zero is left
// out of it).  A blank segment order would take the key's "-" when the file
// manager copies the key, and "-" under "-" ascends.
struct Desc {
    fdb f;
    kdb k[3];
    sdb s[3];
    explicit Desc(const char* name = "CUSTOMER", int keys = 3, uint8_t var_len = 0, uint16_t rec_len = REC,
                  uint8_t path_type = 1) {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        init_sdb_func(&s[1], 2, 4, 4, 1, '+');
        init_sdb_func(&s[2], 3, 8, 4, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_KDB(&k[1], 1, '+', KF_DUPS, &s[1], 1);
        INIT_KDB(&k[2], 2, '-', 0, &s[2], 1);
        INIT_FDB(&f, FDB_KIND_DISK, rec_len, var_len, keys > 0 ? k : nullptr, static_cast<uint8_t>(keys));
        INIT_FILE_ID(&f, "XYZ", "ABC", "01", name, path_type);
    }
};

// A record: the three keys and the data, blank-filled; key 2 repeats key 0
// unless given.
std::string rec(const std::string& k0, const std::string& k1 = "k1  ", const std::string& k2 = "",
                const std::string& data = "") {
    std::string r = k0 + k1 + (k2.empty() ? k0 : k2) + data;
    r.resize(REC, ' ');
    return r;
}

class Native : public testing::Test {
protected:
    void SetUp() override {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
    }
    void TearDown() override {
        vt::engine_init();
        fd_cache_reset();
    }

    std::string base(const char* name, const char* type = "Data") const {
        return dir.path() + "/XYZ/ABC/" + type + "/" + name;
    }

    arb* create(Desc& d, uint32_t flags = OF_KEEP_OPEN) {
        if (FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | flags, 15, 15) != 1) {
            ADD_FAILURE() << "create " << std::string(d.f.name, 8) << ": " << d.f.status;
            return nullptr;
        }
        return d.f.req;
    }
    arb* open(Desc& d, uint32_t flags = 0) {
        if (FM_OPEN(&d.f, com->sess_scope, OF_OPTIONAL | flags, 15, 15) != 1) {
            ADD_FAILURE() << "open " << std::string(d.f.name, 8) << ": " << d.f.status;
            return nullptr;
        }
        return d.f.req;
    }

    // A request's own record buffer.
    uint8_t* buf(arb* a) {
        auto& b = bufs_[a];
        if (b.size() < 256)
            b.assign(256, ' ');
        a->rec = b.data();
        return b.data();
    }
    std::string got(arb* a, std::size_t n = REC) { return std::string(reinterpret_cast<char*>(a->rec), n); }

    int write(arb* a, const std::string& r, uint16_t data_len = 0) {
        std::memcpy(buf(a), r.data(), r.size());
        a->flags = 0;
        a->data_len = data_len;
        return fm_write(a);
    }
    // Reads by the key in a record image.
    int read(arb* a, uint8_t key_no, const std::string& key_rec, uint32_t flags = AF_EXACT) {
        std::memcpy(buf(a), key_rec.data(), key_rec.size());
        a->key_no = key_no;
        a->flags = flags;
        return fm_read(a);
    }
    int rewrite(arb* a, const std::string& r, uint16_t data_len = 0) {
        std::memcpy(buf(a), r.data(), r.size());
        a->flags = 0;
        a->data_len = data_len;
        return fm_rewrite(a);
    }
    int start_first(arb* a, uint8_t key_no) {
        buf(a);
        a->key_no = key_no;
        a->flags = AF_FIRST;
        return fm_start(a);
    }
    int rdnxt(arb* a, uint32_t flags = 0) {
        buf(a);
        a->flags = flags;
        return fm_rdnxt(a);
    }
    // The first four bytes of every record along a key.
    std::vector<std::string> walk(arb* a, uint8_t key_no) {
        std::vector<std::string> keys;
        if (!start_first(a, key_no))
            return {"start failed"};
        while (rdnxt(a))
            keys.push_back(got(a, 4));
        if (a->status != FM_ST_NO_RECORD)
            keys.push_back("status " + std::to_string(a->status));
        return keys;
    }

    vt::TempDir dir;
    vt::ScopedEnv path{"VORNPATH", dir.path()};
    std::map<arb*, std::vector<uint8_t>> bufs_;
};

// The driver's blocks of a request's current stream.
uio_strm* ustrm(arb* a) { return uio_of(fm_cur_strm(a)); }

// ---------------------------------------------------------------------------
// Records.
// ---------------------------------------------------------------------------

TEST_F(Native, WriteReadAndKeyOrderOnEveryKey) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(vt::file_exists(base("CUSTOMER") + ".dat"));
    EXPECT_TRUE(vt::file_exists(base("CUSTOMER") + ".key"));
    ASSERT_EQ(write(a, rec("CCCC", "dup1", "0003")), 1) << a->status;
    ASSERT_EQ(write(a, rec("AAAA", "dup2", "0001")), 1) << a->status;
    ASSERT_EQ(write(a, rec("BBBB", "dup1", std::string(4, '\0'))), 1) << a->status;  // null in key 2
    ASSERT_EQ(write(a, rec("DDDD", "dup1", "0002")), 1) << a->status;
    // The record id is the record number, 4 bytes.
    EXPECT_EQ(a->rec_id_len, 4);
    ASSERT_NE(a->rec_id_area, nullptr);
    EXPECT_EQ(get_u32(a->rec_id_area, 0), 3u);

    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA", "BBBB", "CCCC", "DDDD"}));
    // Duplicates in key 1 follow the primary key.
    EXPECT_EQ(walk(a, 1), (std::vector<std::string>{"BBBB", "CCCC", "DDDD", "AAAA"}));
    // Key 2 descends and leaves the record with the null value out.
    EXPECT_EQ(walk(a, 2), (std::vector<std::string>{"CCCC", "DDDD", "AAAA"}));

    ASSERT_EQ(read(a, 0, rec("CCCC")), 1) << a->status;
    EXPECT_EQ(got(a), rec("CCCC", "dup1", "0003"));
    EXPECT_EQ(read(a, 0, rec("CCCX")), 0);
    EXPECT_EQ(a->status, FM_ST_NO_KEY);
    // Neither exact nor after: the first key at or above.
    ASSERT_EQ(read(a, 0, rec("BBBC"), 0), 1);
    EXPECT_EQ(got(a, 4), "CCCC");
    ASSERT_EQ(read(a, 0, rec("CCCC"), AF_AFTER), 1);
    EXPECT_EQ(got(a, 4), "DDDD");
    // Exact and after together compare with "=".
    ASSERT_EQ(read(a, 0, rec("CCCC"), AF_EXACT | AF_AFTER), 1);
    EXPECT_EQ(got(a, 4), "CCCC");
    // An exact read of a duplicate key finds the first of its records.
    ASSERT_EQ(read(a, 1, rec("    ", "dup1")), 1) << a->status;
    EXPECT_EQ(got(a, 4), "BBBB");
    // A read by record id.
    uint8_t id[4];
    put_u32(id, 0, 1);
    buf(a);
    a->rec_id_area = id;
    a->rec_id_len = 4;
    a->flags = AF_BY_RECID;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(got(a, 4), "AAAA");
    // A duplicate of the unique key is refused and leaves no trace.
    EXPECT_EQ(write(a, rec("AAAA", "zzzz", "0009")), 0);
    EXPECT_EQ(a->status, FM_ST_DUPLICATE);
    EXPECT_EQ(walk(a, 1), (std::vector<std::string>{"BBBB", "CCCC", "DDDD", "AAAA"}));
    FM_CLOSE(a, 0);

    // Everything is on disk: another open finds it.
    Desc again;
    arb* b = open(again);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(walk(b, 2), (std::vector<std::string>{"CCCC", "DDDD", "AAAA"}));
    FM_CLOSE(b, 0);
}

TEST_F(Native, RewriteAndDeleteOfAVariableLengthFile) {
    Desc d("VARFILE ", 3, 1, 60);
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA", "k1a ", "k2a ", "first"), 20), 1) << a->status;
    ASSERT_EQ(write(a, rec("BBBB", "k1b ", "k2b ", "second"), 20), 1) << a->status;
    struct Row {
        const char* name;
        uint16_t len;
        std::string data;
    } rows[] = {
        {"the same length", 20, "AAAAk1a k2a SAME"},
        {"longer", 40, "AAAAk1a k2a LONGER RECORD NOW ........."},
        {"shorter", 16, "AAAAk1x k2a "},  // a key changes too
    };
    for (const Row& r : rows) {
        ASSERT_EQ(read(a, 0, rec("AAAA"), AF_EXACT | AF_HOLD | AF_UPDATE), 1) << r.name << " " << a->status;
        std::string image = r.data;
        image.resize(60, ' ');
        ASSERT_EQ(rewrite(a, image, r.len), 1) << r.name << " " << a->status;
        ASSERT_EQ(read(a, 0, rec("AAAA")), 1) << r.name;
        EXPECT_EQ(a->data_len, r.len) << r.name;
        EXPECT_EQ(got(a, r.len), image.substr(0, r.len)) << r.name;
    }
    EXPECT_EQ(walk(a, 1), (std::vector<std::string>{"BBBB", "AAAA"}));
    // Delete the held record.
    ASSERT_EQ(read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD), 1);
    a->flags = 0;
    ASSERT_EQ(fm_del(a), 1) << a->status;
    EXPECT_EQ(read(a, 0, rec("BBBB")), 0);
    EXPECT_EQ(a->status, FM_ST_NO_KEY);
    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA"}));
    EXPECT_EQ(walk(a, 1), (std::vector<std::string>{"AAAA"}));
    FM_CLOSE(a, 0);
}

// Records deleted and rewritten while a stream walks a key: the walk goes
// on from where it stood, on the key it walks.
TEST_F(Native, UpdatesAlongAWalk) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"})
        ASSERT_EQ(write(a, rec(k, "k1  ", k)), 1);
    std::vector<std::string> seen;
    ASSERT_EQ(start_first(a, 0), 1);
    while (rdnxt(a, AF_HOLD | AF_UPDATE)) {
        const std::string r = got(a);
        seen.push_back(r.substr(0, 4));
        if (r[0] == 'B' || r[0] == 'D') {
            a->flags = 0;
            ASSERT_EQ(fm_del(a), 1) << r << " " << a->status;
        } else {
            // A new value in key 1; key 0, which the walk follows, stays.
            ASSERT_EQ(rewrite(a, rec(r.substr(0, 4), "chg ", r.substr(0, 4))), 1) << r << " " << a->status;
        }
    }
    EXPECT_EQ(a->status, FM_ST_NO_RECORD);
    EXPECT_EQ(seen, (std::vector<std::string>{"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"}));
    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA", "CCCC", "EEEE"}));
    EXPECT_EQ(walk(a, 2), (std::vector<std::string>{"EEEE", "CCCC", "AAAA"}));
    ASSERT_EQ(read(a, 1, rec("    ", "chg ")), 1) << a->status;
    EXPECT_EQ(got(a, 4), "AAAA");
    EXPECT_EQ(read(a, 1, rec("    ", "k1  ")), 0);
    EXPECT_EQ(a->status, FM_ST_NO_KEY);
    FM_CLOSE(a, 0);
}

TEST_F(Native, UpdatesNeedAHold) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA")), 1);
    ASSERT_EQ(write(a, rec("BBBB")), 1);
    // No read at all, and a read without a hold.
    EXPECT_EQ(rewrite(a, rec("AAAA", "new ")), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    ASSERT_EQ(read(a, 0, rec("AAAA")), 1);
    EXPECT_EQ(rewrite(a, rec("AAAA", "new ")), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    a->flags = 0;
    EXPECT_EQ(fm_del(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // A rewrite ends the hold: a second one needs a new read.
    ASSERT_EQ(read(a, 0, rec("AAAA"), AF_EXACT | AF_HOLD | AF_UPDATE), 1);
    ASSERT_EQ(rewrite(a, rec("AAAA", "new ")), 1) << a->status;
    EXPECT_EQ(rewrite(a, rec("AAAA", "newer")), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // A read of another record without a hold gives the first hold up: the
    // rewrite that follows cannot land on the record held before.
    ASSERT_EQ(read(a, 0, rec("AAAA"), AF_EXACT | AF_HOLD | AF_UPDATE), 1);
    ASSERT_EQ(read(a, 0, rec("BBBB")), 1);
    EXPECT_EQ(rewrite(a, rec("BBBB", "chg ")), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    ASSERT_EQ(read(a, 0, rec("AAAA")), 1);
    EXPECT_EQ(got(a), rec("AAAA", "new "));
    FM_CLOSE(a, 0);
}

TEST_F(Native, HoldsAndTheCommitVote) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA")), 1);
    auto vote = [] { return fms_native->transact(1, 1, nullptr, 0); };
    EXPECT_EQ(vote(), 1);
    ASSERT_EQ(read(a, 0, rec("AAAA"), AF_EXACT | AF_HOLD), 1);
    EXPECT_EQ(vote(), 0);
    EXPECT_EQ(fm_commit(nullptr, 0), 0);
    // The commit itself always agrees; the file system has no other
    // transaction operations.
    EXPECT_EQ(fms_native->transact(1, 2, nullptr, 0), 1);
    uint8_t mode = 'A';
    EXPECT_EQ(fms_native->transact(1, 3, &mode, 0), 0);
    EXPECT_EQ(fms_native->transact(2, 0, &mode, 0), 0);
    EXPECT_EQ(fms_native->transact(5, 0, &mode, 0), 0);
    a->flags = 0;
    EXPECT_EQ(fm_release(a), 1);
    EXPECT_EQ(vote(), 1);
    EXPECT_EQ(fm_commit(nullptr, 0), 1);
    FM_CLOSE(a, 0);
}

TEST_F(Native, FilesWithoutKeysByRecordNumber) {
    for (uint8_t var : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(var ? "variable length" : "fixed length");
        Desc d(var ? "SEQVAR  " : "SEQFIX  ", 0, var, 16);
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        for (const char* r : {"first record....", "second record...", "third record...."})
            ASSERT_EQ(write(a, r, 16), 1) << a->status;
        EXPECT_EQ(get_u32(a->rec_id_area, 0), 2u);
        buf(a);
        ASSERT_NE(FM_READ_RECNO(a, 2), nullptr) << a->status;
        EXPECT_EQ(got(a, 16), "second record...");
        EXPECT_EQ(a->rec_no, 2u);
        // "After" takes the next record number.
        buf(a);
        a->flags = AF_AFTER;
        ASSERT_EQ(fm_read(a), 1) << a->status;
        EXPECT_EQ(got(a, 16), "third record....");
        EXPECT_EQ(a->rec_no, 3u);
        buf(a);
        a->flags = AF_AFTER;
        EXPECT_EQ(fm_read(a), 0);
        EXPECT_EQ(a->status, FM_ST_NO_KEY);
        // A start positions by record number; read next delivers from there.
        buf(a);
        a->rec_no = 2;
        a->flags = 0;
        ASSERT_EQ(fm_start(a), 1) << a->status;
        ASSERT_EQ(rdnxt(a), 1) << a->status;
        EXPECT_EQ(got(a, 16), "second record...");
        ASSERT_EQ(rdnxt(a), 1);
        EXPECT_EQ(got(a, 16), "third record....");
        EXPECT_EQ(rdnxt(a), 0);
        EXPECT_EQ(a->status, FM_ST_NO_RECORD);
        std::vector<std::string> all;
        ASSERT_EQ(start_first(a, 0), 1);
        while (rdnxt(a))
            all.push_back(got(a, 5));
        EXPECT_EQ(all, (std::vector<std::string>{"first", "secon", "third"}));
        // A rewrite of the held record, by record number.
        ASSERT_NE(FM_READ_RECNO(a, 1), nullptr);
        ASSERT_NE(FM_READ_RECNO(a, 3), nullptr);
        a->rec_no = 1;
        buf(a);
        a->flags = AF_HOLD | AF_UPDATE;
        ASSERT_EQ(fm_read(a), 1);
        ASSERT_EQ(rewrite(a, "FIRST RECORD....", 16), 1) << a->status;
        ASSERT_NE(FM_READ_RECNO(a, 1), nullptr);
        EXPECT_EQ(got(a, 16), "FIRST RECORD....");
        FM_CLOSE(a, 0);
    }
    // A fixed-length file without keys has no header at all.
    EXPECT_EQ(size_of(base("SEQFIX") + ".dat"), 3u * 16);
    EXPECT_FALSE(vt::file_exists(base("SEQFIX") + ".key"));
}

// A walk by record number (a file without keys) goes on by position: a
// record whose stored number lies below its position is damage, delivered
// once like any other, and the walk ends at the end of the file.
TEST_F(Native, AWalkWithoutKeysGoesOnByPositionWhateverTheStoredNumbersSay) {
    Desc d("SEQDAM  ", 0, 1, 16);
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    const std::vector<std::string> recs = {"first record....", "second record...", "third record....",
                                           "fourth record..."};
    for (const std::string& r : recs)
        ASSERT_EQ(write(a, r, 16), 1) << a->status;
    FM_CLOSE(a, 0);
    // Every stored number becomes 0 behind the engine's back.
    const std::string path = base("SEQDAM") + ".dat";
    std::string bytes = vt::read_file(path);
    for (std::size_t r = 0; r < recs.size(); ++r)
        put_u32(bytes.data() + BRF_HDR_REGION + r * (16 + BRF_REC_HDR + BRF_TRAILER), brf_rec::number, 0);
    vt::write_file(path, bytes);

    a = open(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(start_first(a, 0), 1) << a->status;
    std::vector<std::string> all;
    std::vector<uint32_t> numbers;
    // Bounded: a walk that turns round must fail here, not hang.
    for (int step = 0; step < 20 && rdnxt(a); ++step) {
        all.push_back(got(a, 16));
        numbers.push_back(a->rec_no);
    }
    EXPECT_EQ(a->status, FM_ST_NO_RECORD);
    EXPECT_EQ(all, recs);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4})) << "the record numbers are the positions";
    FM_CLOSE(a, 0);
}

// Both preload bits: a file without keys is read from memory.  A raw file
// (fixed length, no keys) has no record headers to walk in memory and is
// read from the disk.
TEST_F(Native, PreloadedFilesWithoutKeys) {
    constexpr uint32_t PRELOAD = 0x18;
    for (uint8_t var : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(var ? "variable length" : "fixed length");
        {
            Desc d(var ? "PREVAR  " : "PREFIX  ", 0, var, 16);
            arb* a = create(d);
            ASSERT_NE(a, nullptr);
            for (const char* r : {"first record....", "second record...", "deleted record..", "third record...."})
                ASSERT_EQ(write(a, r, 16), 1) << a->status;
            if (var) {
                // A deleted record is passed by in memory too.  The file
                // manager deletes only in indexed files: the driver's own
                // slot deletes here.
                a->rec_no = 3;
                buf(a);
                a->flags = AF_HOLD;
                ASSERT_EQ(fm_read(a), 1) << a->status;
                a->flags = 0;
                ASSERT_EQ(fms_native->del(a, fm_cur_strm(a)), 1) << a->status;
            }
            FM_CLOSE(a, 0);
        }
        Desc d(var ? "PREVAR  " : "PREFIX  ", 0, var, 16);
        arb* a = open(d, PRELOAD);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(ustrm(a)->preloaded, var);
        // Written after the load: a preloaded stream does not see it.
        Desc e(var ? "PREVAR  " : "PREFIX  ", 0, var, 16);
        arb* b = open(e);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(write(b, "fourth record...", 16), 1) << b->status;
        std::vector<std::string> all;
        ASSERT_EQ(start_first(a, 0), 1) << a->status;
        while (rdnxt(a))
            all.push_back(got(a, 5));
        EXPECT_EQ(a->status, FM_ST_NO_RECORD);
        if (var)
            EXPECT_EQ(all, (std::vector<std::string>{"first", "secon", "third"}));
        else
            EXPECT_EQ(all, (std::vector<std::string>{"first", "secon", "delet", "third", "fourt"}));
        FM_CLOSE(b, 0);
        FM_CLOSE(a, 0);
    }
}

TEST_F(Native, StartThenReadNext) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"AAAA", "BBBB", "CCCC", "DDDD"})
        ASSERT_EQ(write(a, rec(k)), 1);
    // The started record itself comes first.
    ASSERT_EQ(read(a, 0, rec("BBBB"), 0), 1);
    std::memcpy(buf(a), rec("BBBB").data(), REC);
    a->key_no = 0;
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_start(a), 1) << a->status;
    ASSERT_EQ(rdnxt(a), 1);
    EXPECT_EQ(got(a, 4), "BBBB");
    ASSERT_EQ(rdnxt(a), 1);
    EXPECT_EQ(got(a, 4), "CCCC");
    // Beyond the last record: no failure without "fail if none", and read
    // next finds the end; with it, the start fails.
    std::memcpy(buf(a), rec("ZZZZ").data(), REC);
    a->flags = 0;
    ASSERT_EQ(fm_start(a), 1) << a->status;
    EXPECT_EQ(rdnxt(a), 0);
    EXPECT_EQ(a->status, FM_ST_NO_RECORD);
    std::memcpy(buf(a), rec("ZZZZ").data(), REC);
    a->flags = AF_FAIL_IF_NONE;
    EXPECT_EQ(fm_start(a), 0);
    // A start by record id continues along the selected key.
    uint8_t id[4];
    put_u32(id, 0, 1);  // BBBB
    a->rec_id_area = id;
    a->rec_id_len = 4;
    a->key_no = 0;
    a->flags = AF_BY_RECID;
    ASSERT_EQ(fm_start(a), 1) << a->status;
    ASSERT_EQ(rdnxt(a), 1);
    EXPECT_EQ(got(a, 4), "BBBB");
    ASSERT_EQ(rdnxt(a), 1);
    EXPECT_EQ(got(a, 4), "CCCC");
    FM_CLOSE(a, 0);
}

TEST_F(Native, ReadNextWithoutAPosition) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA")), 1);
    // The driver's own check, reached directly: the stream stands nowhere
    // after its open.
    strm* s = fm_cur_strm(a);
    buf(a);
    a->flags = 0;
    EXPECT_EQ(fms_native->rdnxt(a, s), 0);
    EXPECT_EQ(a->status, FM_ST_NO_POS);
    // Through the file manager: a read that found nothing leaves no position.
    EXPECT_EQ(read(a, 0, rec("XXXX")), 0);
    EXPECT_EQ(rdnxt(a), 0);
    EXPECT_EQ(a->status, FM_ST_NO_POS);
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Two streams of one process.
// ---------------------------------------------------------------------------

TEST_F(Native, StreamsOfOneProcessTakeHoldsOver) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA", "k1  ", "", "original")), 1);
    arb* b = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(b, nullptr);
    // One record-file handle serves both streams.
    EXPECT_EQ(ustrm(a)->file, ustrm(b)->file);

    ASSERT_EQ(read(a, 0, rec("AAAA"), AF_EXACT | AF_HOLD | AF_UPDATE), 1);
    // With no steal: 200520, and the record is still delivered.
    EXPECT_EQ(read(b, 0, rec("AAAA"), AF_EXACT | AF_HOLD | AF_NO_STEAL), 0);
    EXPECT_EQ(b->status, FM_ST_HELD);
    EXPECT_EQ(got(b), rec("AAAA", "k1  ", "", "original"));
    EXPECT_EQ(ustrm(a)->hold, UIO_HELD_UPD);
    // A plain read takes the lock over; the first stream's update hold is
    // to be recovered.
    ASSERT_EQ(read(b, 0, rec("AAAA"), AF_EXACT | AF_HOLD), 1) << b->status;
    EXPECT_EQ(ustrm(a)->hold, UIO_RCVR);
    EXPECT_EQ(ustrm(b)->hold, UIO_HELD);
    // With no steal the rewrite cannot take the lock back: 200520, and
    // nothing is written.
    std::memcpy(buf(a), rec("AAAA", "k1  ", "", "not by a").data(), REC);
    a->flags = AF_NO_STEAL;
    a->data_len = 0;
    EXPECT_EQ(fm_rewrite(a), 0);
    EXPECT_EQ(a->status, FM_ST_HELD);
    EXPECT_EQ(ustrm(a)->hold, UIO_RCVR);
    EXPECT_EQ(ustrm(b)->hold, UIO_HELD);
    // The record did not change: the rewrite takes the lock back and
    // succeeds.
    ASSERT_EQ(rewrite(a, rec("AAAA", "k1  ", "", "by a")), 1) << a->status;
    EXPECT_EQ(ustrm(a)->hold, UIO_NO_HOLD);
    EXPECT_EQ(ustrm(b)->access->hold & BRF_HOLDING, 0);

    // Now the record changes while the first stream's hold is away.
    ASSERT_EQ(read(a, 0, rec("AAAA"), AF_EXACT | AF_HOLD | AF_UPDATE), 1);
    ASSERT_EQ(read(b, 0, rec("AAAA"), AF_EXACT | AF_HOLD | AF_UPDATE), 1) << b->status;
    ASSERT_EQ(rewrite(b, rec("AAAA", "k1  ", "", "by b")), 1) << b->status;
    EXPECT_EQ(rewrite(a, rec("AAAA", "k1  ", "", "by a again")), 0);
    EXPECT_EQ(a->status, FM_ST_CHANGED);
    ASSERT_EQ(read(a, 0, rec("AAAA")), 1);
    EXPECT_EQ(got(a), rec("AAAA", "k1  ", "", "by b"));
    EXPECT_EQ(fms_native->transact(1, 1, nullptr, 0), 1) << "no lock is left behind";
    FM_CLOSE(a, 0);
}

// Read next that meets a sibling's lock with no steal stays on the record:
// the next read next tries that record again instead of passing it by.
TEST_F(Native, ReadNextStaysOnARecordASiblingHolds) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    for (const char* k : {"AAAA", "BBBB", "CCCC"})
        ASSERT_EQ(write(a, rec(k, "k1  ", "", "data")), 1);
    arb* b = FM_ATTACH(a, nullptr, com->sess_scope);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD), 1);
    ASSERT_EQ(start_first(b, 0), 1);
    ASSERT_EQ(rdnxt(b, AF_HOLD | AF_NO_STEAL), 1) << b->status;
    EXPECT_EQ(got(b, 4), "AAAA");
    EXPECT_EQ(rdnxt(b, AF_HOLD | AF_NO_STEAL), 0);
    EXPECT_EQ(b->status, FM_ST_HELD);
    EXPECT_EQ(ustrm(b)->pos, UIO_POSITIONED);
    // Still held: the same answer again, on the same record.
    EXPECT_EQ(rdnxt(b, AF_HOLD | AF_NO_STEAL), 0);
    EXPECT_EQ(b->status, FM_ST_HELD);
    a->flags = 0;
    ASSERT_EQ(fm_release(a), 1);
    ASSERT_EQ(rdnxt(b, AF_HOLD | AF_NO_STEAL), 1) << b->status;
    EXPECT_EQ(got(b, 4), "BBBB");
    EXPECT_EQ(ustrm(b)->hold, UIO_HELD);
    ASSERT_EQ(rdnxt(b, AF_HOLD | AF_NO_STEAL), 1) << b->status;
    EXPECT_EQ(got(b, 4), "CCCC");
    b->flags = 0;
    fm_release(b);
    FM_CLOSE(a, 0);
}

TEST_F(Native, TwoLogicalFilesShareOnePair) {
    Desc d("SHARED  ");
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA")), 1);
    Desc e("SHARED  ");
    arb* b = open(e);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(ustrm(b), nullptr);
    EXPECT_EQ(ustrm(a)->file, ustrm(b)->file);
    EXPECT_EQ(ustrm(a)->access->file, ustrm(b)->access->file);
    uio_file* f = ustrm(a)->file;
    FM_CLOSE(a, 0);
    ASSERT_NE(f->handle, nullptr) << "the pair stays open for the other";
    ASSERT_EQ(read(b, 0, rec("AAAA")), 1) << b->status;
    FM_CLOSE(b, 0);
}

// A physical close takes every stream's lock: a hold for update is taken
// again at the rewrite, a plain hold is gone.
TEST_F(Native, APhysicalCloseTakesTheLocks) {
    Desc d("SHARED  ");
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA", "k1  ", "", "original")), 1);
    ASSERT_EQ(write(a, rec("BBBB", "k1  ", "", "original")), 1);
    for (bool update : {true, false}) {
        SCOPED_TRACE(update ? "hold for update" : "hold");
        ASSERT_EQ(read(a, 0, rec("AAAA"), AF_EXACT | AF_HOLD | (update ? uint32_t{AF_UPDATE} : 0u)), 1) << a->status;
        Desc e("SHARED  ");
        arb* b = open(e);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(FM_CLOSE(b, AF_CLOSE_ALL), 1);
        EXPECT_EQ(ustrm(a)->access, nullptr);
        EXPECT_EQ(ustrm(a)->hold, update ? UIO_RCVR : UIO_NO_HOLD);
        EXPECT_EQ(ustrm(a)->file->handle, nullptr);
        EXPECT_EQ(fms_native->transact(1, 1, nullptr, 0), 1) << "no lock is left";
        const std::string now = rec("AAAA", "k1  ", "", update ? "rewritten" : "not");
        if (update) {
            ASSERT_EQ(rewrite(a, now), 1) << a->status;
        } else {
            EXPECT_EQ(rewrite(a, now), 0);
            EXPECT_EQ(a->status, FM_ST_NOT_HELD);
        }
        ASSERT_EQ(read(a, 0, rec("AAAA")), 1) << a->status;
        EXPECT_EQ(got(a), rec("AAAA", "k1  ", "", "rewritten"));
        ASSERT_EQ(read(a, 0, rec("BBBB")), 1) << a->status;
        EXPECT_EQ(got(a), rec("BBBB", "k1  ", "", "original"));
    }
    FM_CLOSE(a, 0);
}

// ---------------------------------------------------------------------------
// Two engine processes.
// ---------------------------------------------------------------------------

TEST_F(Native, ARecordHeldByAnotherProcess) {
    {
        Desc d;
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        for (const char* k : {"AAAA", "BBBB", "CCCC"})
            ASSERT_EQ(write(a, rec(k, "k1  ", "", "data")), 1);
        FM_CLOSE(a, 0);
    }
    Child holder(dir.path(), [this](Child& c) {
        Desc d;
        arb* a = open(d);
        if (a == nullptr)
            return 2;
        if (read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD) != 1)
            return 3;
        c.say("held");
        c.wait_go();
        a->flags = 0;
        fm_release(a);
        c.say("released");
        c.wait_go();
        // Held again; given back a moment after the go.
        if (read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD) != 1)
            return 4;
        c.say("held again");
        c.wait_go();
        ::sleep(1);
        a->flags = 0;
        fm_release(a);
        c.wait_go();
        FM_CLOSE(a, 0);
        return 0;
    });
    ASSERT_EQ(holder.line(), "held");
    Desc d;
    arb* a = open(d);
    ASSERT_NE(a, nullptr);
    // Without waiting: 200530, and the record is delivered all the same.
    EXPECT_EQ(read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD), 0);
    EXPECT_EQ(a->status, FM_ST_LOCKED);
    EXPECT_EQ(got(a), rec("BBBB", "k1  ", "", "data"));
    // Read next meets the record, fails with it, and goes on past it.
    ASSERT_EQ(start_first(a, 0), 1);
    ASSERT_EQ(rdnxt(a, AF_HOLD), 1);
    EXPECT_EQ(got(a, 4), "AAAA");
    EXPECT_EQ(rdnxt(a, AF_HOLD), 0);
    EXPECT_EQ(a->status, FM_ST_LOCKED);
    EXPECT_EQ(got(a, 4), "BBBB");
    ASSERT_EQ(rdnxt(a, AF_HOLD), 1) << a->status;
    EXPECT_EQ(got(a, 4), "CCCC");
    a->flags = 0;
    fm_release(a);
    // The release lets the read proceed.
    holder.go();
    ASSERT_EQ(holder.line(), "released");
    ASSERT_EQ(read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD | AF_UPDATE), 1) << a->status;
    ASSERT_EQ(rewrite(a, rec("BBBB", "k1  ", "", "mine")), 1) << a->status;
    // A read that waits gets the record once the holder gives it back.
    holder.go();
    ASSERT_EQ(holder.line(), "held again");
    holder.go();
    a->lock_wait = WAIT;
    ASSERT_EQ(read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD), 1) << a->status;
    a->lock_wait = 0;
    a->flags = 0;
    fm_release(a);
    holder.go();
    EXPECT_EQ(holder.wait(), 0) << holder.out() << holder.err();
    FM_CLOSE(a, 0);
}

TEST_F(Native, AStartedRecordChangedOrDeletedByAnotherProcess) {
    for (bool del : {false, true}) {
        SCOPED_TRACE(del ? "deleted" : "changed");
        Desc d;
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        for (const char* k : {"AAAA", "BBBB", "CCCC"})
            ASSERT_EQ(write(a, rec(k, "k1  ", k)), 1);
        std::memcpy(buf(a), rec("BBBB").data(), REC);
        a->key_no = 0;
        a->flags = AF_EXACT;
        ASSERT_EQ(fm_start(a), 1);
        Child other(dir.path(), [this, del](Child&) {
            Desc d;
            arb* b = open(d);
            if (b == nullptr || read(b, 0, rec("BBBB"), AF_EXACT | AF_HOLD | AF_UPDATE) != 1)
                return 2;
            int ok;
            if (del) {
                b->flags = 0;
                ok = fm_del(b);
            } else {
                ok = rewrite(b, rec("BBBB", "k1  ", "BBBB", "changed"));
            }
            FM_CLOSE(b, 0);
            return ok ? 0 : 3;
        });
        ASSERT_EQ(other.wait(), 0) << other.out() << other.err();
        ASSERT_EQ(rdnxt(a), 1) << a->status;
        EXPECT_EQ(got(a, 4), "CCCC");
        FM_CLOSE(a, 0);
        Desc s;
        ASSERT_EQ(FM_SCRATCH(&s.f, OF_OPTIONAL), 1);
    }
}

// ---------------------------------------------------------------------------
// Open, create, temporary names, scratch, rename.
// ---------------------------------------------------------------------------

TEST_F(Native, OpenOfAMissingFile) {
    Desc d("MISSING ");
    EXPECT_EQ(FM_OPEN(&d.f, com->sess_scope, OF_OPTIONAL, 15, 15), 0);
    EXPECT_EQ(d.f.status, FM_ST_NOT_FOUND);
    // Not required: the open succeeds with nothing open; the first record
    // operation finds the file missing.
    Desc n("MISSING ");
    ASSERT_EQ(FM_OPEN(&n.f, com->sess_scope, OF_OPTIONAL | OF_NOT_REQUIRED, 15, 15), 1);
    EXPECT_EQ(ustrm(n.f.req)->file->handle, nullptr);
    EXPECT_EQ(read(n.f.req, 0, rec("AAAA")), 0);
    EXPECT_EQ(n.f.req->status, FM_ST_NOT_FOUND);
    FM_CLOSE(n.f.req, 0);
    EXPECT_FALSE(vt::file_exists(base("MISSING") + ".dat"));
}

TEST_F(Native, CreateOfAnExistingFile) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA")), 1);
    FM_CLOSE(a, 0);
    for (uint32_t flags : {uint32_t{0}, uint32_t{OF_KEEP_OPEN}}) {
        Desc again;
        ASSERT_EQ(FM_CREATE(&again.f, com->sess_scope, 0, OF_OPTIONAL | flags, 15, 15), 1);
        EXPECT_EQ(again.f.status, FM_ST_EXISTS);
        if (flags != 0)
            FM_CLOSE(again.f.req, 0);
    }
    Desc check;
    arb* b = open(check);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(walk(b, 0), std::vector<std::string>{"AAAA"});
    FM_CLOSE(b, 0);
}

TEST_F(Native, TemporaryNamesTakeTheNextFreeName) {
    Desc d("QSLCT   ", 0, 0, 16);
    d.f.scope = com->sess_scope;
    // The first name of the template, already taken by someone else.
    fdb copy = d.f;
    const len_buf* p = ss_bld_path(&copy, &com->aux_path, &com->inst_path, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    char first[256], second[256];
    ss_tmp_1st(first, std::string(p->text).c_str());
    std::memcpy(second, first, sizeof first);
    ss_tmp_nxt(second);
    ASSERT_EQ(ss_make_path(first), 1);
    vt::write_file(std::string(first) + ".dat", "someone else's");

    ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_TEMP | OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
    arb* a = d.f.req;
    EXPECT_EQ(a->status, 0u);
    len_buf name;
    ASSERT_EQ(fm_nam(a, &name), 1);
    EXPECT_EQ(std::string(name.text, name.len), second);
    ASSERT_EQ(write(a, "a temporary rec.", 16), 1) << a->status;
    EXPECT_EQ(size_of(std::string(second) + ".dat"), 16u);
    EXPECT_EQ(vt::read_file(std::string(first) + ".dat"), "someone else's");
    FM_CLOSE(a, AF_CLOSE_ALL | AF_DELETE_ON_CLOSE);
    EXPECT_FALSE(vt::file_exists(std::string(second) + ".dat"));
    EXPECT_EQ(vt::read_file(std::string(first) + ".dat"), "someone else's");
}

// A physical file set up by hand, for the slots the file manager reaches
// only through the system directory.
struct HandFile {
    fdb f;
    pfb p;
    lfn n;
    lfb l;
    strm s;
    arb a;
    HandFile(uint32_t opt, uint8_t path_type = 1) {
        INIT_FDB(&f, FDB_KIND_DISK, 16, 0, nullptr, 0);
        INIT_FILE_ID(&f, "XYZ", "ABC", "01", "HAND    ", path_type);
        fdb_ident(&f, n.ident);
        n.kind = FDB_KIND_DISK;
        p.kind = FDB_KIND_DISK;
        p.org = FDB_ORG_SEQUENTIAL;
        p.rec_len = 16;
        l.phys = &p;
        l.name = &n;
        l.opt = opt;
        l.share = 15;
        s.file = &l;
        a.rec_len = 16;
    }
    uio_file* file() const { return reinterpret_cast<uio_file*>(p.ident_addr); }
};

uint8_t* group_rec(uint8_t* g, const std::string& path, const std::string& controls) {
    std::memset(g, ' ', sysdflt_rec::size);
    std::memcpy(g + sysdflt_rec::fms_path, path.data(), path.size());
    std::memcpy(g + sysdflt_rec::fms_controls, controls.data(), controls.size());
    return g;
}

TEST_F(Native, TemporaryNamesThatRunOut) {
    // A template whose first names are 99998 and 99999: the counter has no
    // room for a third one within the file's name.
    uint8_t g[sysdflt_rec::size];
    group_rec(g, dir.path() + "/tmp/9$(ap)DEFGH9998", "");
    ASSERT_EQ(::mkdir((dir.path() + "/tmp").c_str(), 0700), 0);
    const std::string n1 = dir.path() + "/tmp/99998", n2 = dir.path() + "/tmp/99999";
    vt::write_file(n1 + ".dat", "one");
    HandFile h(OF_TEMP);
    ASSERT_EQ(u_attach(&h.l, &com->aux_path, &com->inst_path, nullptr, g), 1);
    ASSERT_EQ(u_ref(&h.l, nullptr, g), 1);
    ASSERT_EQ(u_strm_init(&h.a, &h.s), 1);
    // One name left: it is taken.
    ASSERT_EQ(u_create(&h.a, &h.s), 1) << h.a.status;
    EXPECT_STREQ(h.file()->path, n2.c_str());
    EXPECT_EQ(h.file()->temp_name, 0);
    ASSERT_EQ(u_detach(&h.a, &h.s), 1);
    u_unref(&h.l);
    u_free(&h.p);

    // None left: the create fails and nothing is removed.
    vt::write_file(n2 + ".dat", "two");
    vt::write_file(n2 + ".key", "two");
    HandFile k(OF_TEMP);
    ASSERT_EQ(u_attach(&k.l, &com->aux_path, &com->inst_path, nullptr, g), 1);
    ASSERT_EQ(u_strm_init(&k.a, &k.s), 1);
    EXPECT_EQ(u_create(&k.a, &k.s), 0);
    EXPECT_EQ(k.a.status, FM_ST_EXISTS);
    EXPECT_EQ(vt::read_file(n1 + ".dat"), "one");
    EXPECT_EQ(vt::read_file(n2 + ".dat"), "two");
    EXPECT_EQ(vt::read_file(n2 + ".key"), "two");
    ASSERT_EQ(u_detach(&k.a, &k.s), 1);
    u_free(&k.p);
}

TEST_F(Native, ControlsTextAsksForLockTracking) {
    struct Row {
        const char* name;
        std::string group_controls;
        std::string sysdir_controls;
        bool track;
    } rows[] = {
        {"no records", "", "", false},
        {"in the group", "EM=/x;track_locks", "", true},
        {"in the directory entry", "", "a track_locks b", true},
        {"another word", "track_lock", "tracklocks", false},
    };
    for (const Row& r : rows) {
        HandFile h(0);
        uint8_t g[sysdflt_rec::size];
        uint8_t sd[sysdir_rec::size];
        std::memset(sd, ' ', sizeof sd);
        std::memcpy(sd + sysdir_rec::fms_controls, r.sysdir_controls.data(), r.sysdir_controls.size());
        group_rec(g, "", r.group_controls);
        const bool records = !r.group_controls.empty() || !r.sysdir_controls.empty();
        ASSERT_EQ(u_attach(&h.l, &com->aux_path, &com->inst_path, records ? sd : nullptr, records ? g : nullptr), 1)
            << r.name;
        EXPECT_EQ((h.file()->flags & UIO_TRACK_LOCKS) != 0, r.track) << r.name;
        u_free(&h.p);
    }
}

TEST_F(Native, AFileKnownTwiceIsFreedWithItsLastBlock) {
    HandFile h(0), k(0);
    ASSERT_EQ(u_attach(&h.l, &com->aux_path, &com->inst_path, nullptr, nullptr), 1);
    ASSERT_EQ(u_attach(&k.l, &com->aux_path, &com->inst_path, nullptr, nullptr), 1);
    ASSERT_EQ(h.file(), k.file());
    uio_file* f = h.file();
    // The engine's own start-up files are in the list too.
    auto listed = [](const uio_file* x) {
        for (const uio_file* y = uio_files; y != nullptr; y = y->next)
            if (y == x)
                return true;
        return false;
    };
    ASSERT_TRUE(listed(f));
    u_free(&k.p);
    EXPECT_EQ(k.p.ident_addr, 0u);
    ASSERT_TRUE(listed(f)) << "the other physical file block still uses it";
    EXPECT_EQ(std::string(f->path), base("HAND"));
    u_free(&h.p);
    EXPECT_FALSE(listed(f));
}

TEST_F(Native, ScratchRemovesThePair) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("AAAA")), 1);
    // Open here: refused, and nothing removed.
    Desc s1;
    EXPECT_EQ(FM_SCRATCH(&s1.f, OF_OPTIONAL), 0);
    EXPECT_EQ(s1.f.status, FM_ST_FILE_OPEN);
    EXPECT_TRUE(vt::file_exists(base("CUSTOMER") + ".dat"));
    FM_CLOSE(a, 0);
    Desc s2;
    EXPECT_EQ(FM_SCRATCH(&s2.f, OF_OPTIONAL), 1);
    EXPECT_EQ(s2.f.status, 0u);
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".dat"));
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".key"));
    // A file that does not exist: 200340, and success.
    Desc s3;
    EXPECT_EQ(FM_SCRATCH(&s3.f, OF_OPTIONAL), 1);
    EXPECT_EQ(s3.f.status, FM_ST_NOT_FOUND);
    // Delete on close removes the file with its last close.
    Desc e("DOOMED  ");
    arb* b = create(e);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(write(b, rec("AAAA")), 1);
    EXPECT_EQ(FM_CLOSE(b, AF_DELETE_ON_CLOSE), 1);
    EXPECT_FALSE(vt::file_exists(base("DOOMED") + ".dat"));
}

TEST_F(Native, ScratchRefusedWhileAnotherProcessHasTheFileOpen) {
    {
        Desc d;
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        FM_CLOSE(a, 0);
    }
    Child user(dir.path(), [this](Child& c) {
        Desc d;
        arb* a = open(d);
        if (a == nullptr)
            return 2;
        c.say("open");
        c.wait_go();
        FM_CLOSE(a, 0);
        return 0;
    });
    ASSERT_EQ(user.line(), "open");
    Desc s;
    EXPECT_EQ(FM_SCRATCH(&s.f, OF_OPTIONAL), 0);
    EXPECT_EQ(s.f.status, FM_ST_FILE_OPEN);
    EXPECT_TRUE(vt::file_exists(base("CUSTOMER") + ".dat"));
    EXPECT_TRUE(vt::file_exists(base("CUSTOMER") + ".key"));
    user.go();
    EXPECT_EQ(user.wait(), 0) << user.out() << user.err();
    Desc again;
    EXPECT_EQ(FM_SCRATCH(&again.f, OF_OPTIONAL), 1);
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".dat"));
}

TEST_F(Native, RenameMovesThePair) {
    {
        Desc d("OLDNAME ");
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(write(a, rec("AAAA")), 1);
        ASSERT_EQ(write(a, rec("BBBB")), 1);
        FM_CLOSE(a, 0);
    }
    auto rename = [this](const char* from, const char* to) {
        Desc s(from), t(to);
        arb* sa = open(s, OF_DEFERRED);
        arb* ta = open(t, OF_DEFERRED);
        lfb* sl = fm_cur_strm(sa)->file;
        lfb* tl = fm_cur_strm(ta)->file;
        const int ok = fms_native->rename(tl, sl, 0);
        EXPECT_EQ(sl->status, tl->status);
        const uint32_t status = tl->status;
        FM_CLOSE(sa, 0);
        FM_CLOSE(ta, 0);
        return std::make_pair(ok, status);
    };
    EXPECT_EQ(rename("OLDNAME ", "NEWNAME "), std::make_pair(1, 0u));
    EXPECT_FALSE(vt::file_exists(base("OLDNAME") + ".dat"));
    EXPECT_FALSE(vt::file_exists(base("OLDNAME") + ".key"));
    Desc n("NEWNAME ");
    arb* a = open(n);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA", "BBBB"}));
    FM_CLOSE(a, 0);

    // The key file cannot be moved: the record file goes back.
    vt::write_file(base("THIRD") + ".key", "in the way");
    EXPECT_EQ(rename("NEWNAME ", "THIRD   "), std::make_pair(0, static_cast<uint32_t>(FM_ST_SYSTEM)));
    ASSERT_NE(la_last_sys_err(), nullptr);
    EXPECT_EQ(std::string(la_last_sys_err()), std::string("*") + std::strerror(EEXIST));
    EXPECT_TRUE(vt::file_exists(base("NEWNAME") + ".dat"));
    EXPECT_TRUE(vt::file_exists(base("NEWNAME") + ".key"));
    EXPECT_FALSE(vt::file_exists(base("THIRD") + ".dat"));
    EXPECT_EQ(vt::read_file(base("THIRD") + ".key"), "in the way");
    Desc again("NEWNAME ");
    a = open(again);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA", "BBBB"}));
    FM_CLOSE(a, 0);
}

// A writer killed inside a change leaves the pair's journal hot; a scratch
// of the pair removes it with the pair, and a rename moves it with the
// pair, so that the change is rolled back at the new name (the journal
// names the files, which a rename keeps) and no journal is left beside a
// pair it does not belong to.
TEST_F(Native, ScratchAndRenameTakeThePairsJournalAlong) {
    auto crash = [this](const char* name, const char* file) {
        const std::string jnl = base(file) + ".jnl";
        for (long k = 3; k < 40; ++k) {
            Child writer(dir.path(), [&](Child&) {
                Desc d(name);
                arb* a = open(d);
                if (a == nullptr)
                    return 2;
                jnl_kill_countdown = k;
                write(a, rec("CCCC"));
                jnl_kill_countdown = 0;
                FM_CLOSE(a, 0);
                return 3;
            });
            const int rc = writer.wait();
            const std::string j = vt::read_file(jnl);
            if (rc == 128 + SIGKILL && j.compare(0, 8, "VORNJNL2") == 0)
                return j;
            if (rc != 128 + SIGKILL)
                break;
        }
        ADD_FAILURE() << "no writer was killed inside its change";
        return std::string();
    };
    for (const char* name : {"CUSTOMER", "OLDNAME "}) {
        Desc d(name);
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(write(a, rec("AAAA")), 1);
        ASSERT_EQ(write(a, rec("BBBB")), 1);
        FM_CLOSE(a, 0);
    }
    ASSERT_FALSE(crash("CUSTOMER", "CUSTOMER").empty());
    Desc s;
    EXPECT_EQ(FM_SCRATCH(&s.f, OF_OPTIONAL), 1);
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".dat"));
    EXPECT_FALSE(vt::file_exists(base("CUSTOMER") + ".jnl"));

    const std::string hot = crash("OLDNAME ", "OLDNAME");
    ASSERT_FALSE(hot.empty());
    {
        Desc t("NEWNAME ");
        arb* a = create(t);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(write(a, rec("ZZZZ")), 1);
        FM_CLOSE(a, 0);
    }
    vt::write_file(base("NEWNAME") + ".jnl", "a journal of the target's old files");
    Desc from("OLDNAME "), to("NEWNAME ");
    arb* sa = open(from, OF_DEFERRED);
    arb* ta = open(to, OF_DEFERRED);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(ta, nullptr);
    lfb* sl = fm_cur_strm(sa)->file;
    lfb* tl = fm_cur_strm(ta)->file;
    EXPECT_EQ(fms_native->rename(tl, sl, 0), 1);
    EXPECT_EQ(tl->status, 0u);
    FM_CLOSE(sa, 0);
    FM_CLOSE(ta, 0);
    EXPECT_FALSE(vt::file_exists(base("OLDNAME") + ".jnl"));
    EXPECT_TRUE(vt::read_file(base("NEWNAME") + ".jnl") == hot) << "the source's journal took the target's place";
    Desc n("NEWNAME ");
    arb* a = open(n);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA", "BBBB"})) << "the killed change rolled back";
    FM_CLOSE(a, 0);
    EXPECT_FALSE(vt::file_exists(base("NEWNAME") + ".jnl"));
}

// ---------------------------------------------------------------------------
// Key descriptors, the format upgrade and the index rebuild.
// ---------------------------------------------------------------------------

TEST(KeyDesc, SegmentsTypesAndOrder) {
    sdb s[5];
    init_sdb_func(&s[0], 1, 2, 4, 1, '+');
    init_sdb_func(&s[1], 2, 300, 2, 8, '-');
    init_sdb_func(&s[2], 3, 10, 3, 4, ' ');
    init_sdb_func(&s[3], 4, 20, 260, 5, '+');
    init_sdb_func(&s[4], 5, 0, 2, 2, '+');
    kdb k, primary;
    INIT_KDB(&k, 1, '+', 0, s, 4);
    INIT_KDB(&primary, 0, '-', 0, &s[4], 1);
    uint8_t d[68];
    ASSERT_EQ(uio_bld_keydesc(d, &k, &primary), 0);
    EXPECT_EQ(d[1], 4);
    const uint8_t want[][4] = {
        {1, 4, 2, 0},           // alphanumeric
        {2 | 0x80, 2, 44, 1},   // binary, descending under an ascending key
        {3, 3, 10, 0},          // packed; a blank order is the key's
        {0, 4, 20, 0},          // another type compares equal; the low byte of the length
    };
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(d[4 + 4 * i + j], want[i][j]) << "segment " << i << " byte " << j;
    EXPECT_EQ(get_u16(d, 2), 4 + 2 + 3 + 4);
    // Under a descending key a segment of its own "+" order descends, a
    // "-" one ascends, a blank one descends.
    k.order = '-';
    s[0].order = '+';
    s[1].order = '-';
    s[2].order = ' ';
    ASSERT_EQ(uio_bld_keydesc(d, &k, &primary), 0);
    EXPECT_EQ(d[4] & 0x80, 0x80);
    EXPECT_EQ(d[8] & 0x80, 0);
    EXPECT_EQ(d[12] & 0x80, 0x80);
    // Duplicates allowed: the primary key's segments follow, in the
    // primary key's order.
    k.flags = KF_DUPS;
    ASSERT_EQ(uio_bld_keydesc(d, &k, &primary), 0);
    EXPECT_EQ(d[1], 5);
    EXPECT_EQ(d[4 + 16], 1 | 0x80);
    EXPECT_EQ(d[4 + 16 + 1], 2);
    // More than 16 segments, alone or with the primary key's.
    sdb many[17];
    for (int i = 0; i < 17; ++i)
        init_sdb_func(&many[i], static_cast<uint16_t>(i), static_cast<uint16_t>(i), 1, 1, '+');
    kdb big;
    INIT_KDB(&big, 1, '+', 0, many, 17);
    EXPECT_EQ(uio_bld_keydesc(d, &big, &primary), 19);
    INIT_KDB(&big, 1, '+', KF_DUPS, many, 10);
    INIT_KDB(&primary, 0, '+', 0, many, 7);
    EXPECT_EQ(uio_bld_keydesc(d, &big, &primary), 19);
    INIT_KDB(&primary, 0, '+', 0, many, 6);
    EXPECT_EQ(uio_bld_keydesc(d, &big, &primary), 0);
    EXPECT_EQ(d[1], 16);
}

TEST_F(Native, TooManySegmentsWithThePrimaryKey) {
    sdb s[17];
    for (int i = 0; i < 17; ++i)
        init_sdb_func(&s[i], static_cast<uint16_t>(i), static_cast<uint16_t>(i), 1, 1, '+');
    kdb k[2];
    INIT_KDB(&k[0], 0, '+', 0, s, 7);
    INIT_KDB(&k[1], 1, '+', KF_DUPS, s + 7, 10);
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, REC, 0, k, 2);
    INIT_FILE_ID(&f, "XYZ", "ABC", "01", "TOOMANY ", 1);
    EXPECT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 0);
    EXPECT_EQ(f.status, FM_ST_KEY_UNKNOWN);
}

TEST_F(Native, UpgradeOfAnOldFormatFile) {
    {
        Desc d("OLDFMT  ", 3, 1, 40);
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        for (const char* k : {"AAAA", "BBBB", "CCCC"})
            ASSERT_EQ(write(a, rec(k), 24), 1);
        // A record deleted before the upgrade: its space is free again after.
        ASSERT_EQ(read(a, 0, rec("BBBB"), AF_EXACT | AF_HOLD), 1);
        a->flags = 0;
        ASSERT_EQ(fm_del(a), 1);
        FM_CLOSE(a, 0);
    }
    const std::string dat = base("OLDFMT") + ".dat";
    auto poke_version = [&](uint16_t v) {
        const int fd = ::open(dat.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        uint8_t b[2];
        put_u16(b, 0, v);
        ASSERT_EQ(::pwrite(fd, b, 2, 2), 2);
        ::close(fd);
    };
    poke_version(1);

    // As the first native file of a process, an old file means files of
    // the old release: the engine stops.
    Child first(dir.path(), [this](Child&) {
        Desc d("OLDFMT  ", 3, 1, 40);
        open(d);
        return 0;
    });
    EXPECT_EQ(first.wait(), 1);
    EXPECT_EQ(first.err(), "Attempting to run 2.0.0 against 1.8.40-Apps and Sys Admin files\n");

    // After another file: converted, with the message on the status line.
    Desc other("OTHER   ");
    arb* o = create(other);
    ASSERT_NE(o, nullptr);
    testing::internal::CaptureStderr();
    Desc d("OLDFMT  ", 3, 1, 40);
    arb* a = open(d);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err, "Performing Some Routine Maintenance (Upgrading File Format) ... Please Wait\n");
    uint8_t h[4];
    const int fd = ::open(dat.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, h, 4, 0), 4);
    ::close(fd);
    EXPECT_EQ(get_u16(h, 2), 2);
    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA", "CCCC"}));
    FM_CLOSE(a, 0);
    FM_CLOSE(o, 0);
}

TEST_F(Native, IndexRebuild) {
    // A file of path type 8 may be converted: its lost indexes are built
    // again from the records.
    {
        Desc d("REBUILD ", 3, 0, REC, 8);
        arb* a = create(d);
        ASSERT_NE(a, nullptr);
        for (const char* k : {"CCCC", "AAAA", "BBBB"})
            ASSERT_EQ(write(a, rec(k, k, k)), 1);
        FM_CLOSE(a, 0);
    }
    const std::string key = base("REBUILD", "Newdata") + ".key";
    vt::write_file(key, "");
    testing::internal::CaptureStderr();
    Desc d("REBUILD ", 3, 0, REC, 8);
    arb* a = open(d);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err, "Performing Some Routine Maintenance (Rebuilding Data Index) ... Please Wait\n");
    EXPECT_EQ(walk(a, 0), (std::vector<std::string>{"AAAA", "BBBB", "CCCC"}));
    EXPECT_EQ(walk(a, 1), (std::vector<std::string>{"AAAA", "BBBB", "CCCC"}));
    EXPECT_EQ(read(a, 2, rec("    ", "    ", "BBBB")), 1) << a->status;
    EXPECT_EQ(got(a, 4), "BBBB");
    FM_CLOSE(a, 0);
    EXPECT_GT(size_of(key), BT_HDR_REGION);

    // A data file of an application that is not built in is not converted:
    // its open fails on the missing keys.
    {
        Desc e("NOREBLD ");
        arb* b = create(e);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(write(b, rec("AAAA")), 1);
        FM_CLOSE(b, 0);
    }
    vt::write_file(base("NOREBLD") + ".key", "");
    testing::internal::CaptureStderr();
    Desc e("NOREBLD ");
    EXPECT_EQ(FM_OPEN(&e.f, com->sess_scope, OF_OPTIONAL, 15, 15), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.f.status, FM_ST_KEY_UNKNOWN);
}

// ---------------------------------------------------------------------------
// Status mapping.
// ---------------------------------------------------------------------------

TEST(StatusMapping, RecordLayerToFileManager) {
    vt::engine_init();
    struct Row {
        int vs;
        uint32_t status;
        const char* sys_err;  // the last system error recorded, or null: unchanged
    } rows[] = {
        {0, 0, nullptr},
        {1, 200190, nullptr},
        {2, 200460, nullptr},
        {3, 200340, nullptr},
        {4, 200380, nullptr},
        {25, 200380, nullptr},
        {5, 200560, nullptr},
        {6, 200650, "*invalid seek"},
        {7, 200390, nullptr},
        {20, 200390, nullptr},
        {8, 200360, nullptr},
        {14, 200360, nullptr},
        {17, 200360, nullptr},
        {9, 200450, nullptr},
        {16, 200450, nullptr},
        {10, 200170, nullptr},
        {11, 200650, "*vornio can't allocate required memory"},
        {12, 200510, nullptr},
        {13, 200410, nullptr},
        {15, 200420, nullptr},
        {18, 200230, nullptr},
        {19, 200230, nullptr},
        {24, 200650, nullptr},  // the record layer recorded the system's text
        {21, 200650, "*unknown vornio status"},
        {26, 200650, "*unknown vornio status"},
        {99, 200650, "*unknown vornio status"},
    };
    for (const Row& r : rows) {
        la_sys_err("before", 0);
        arb a;
        a.status = 1;
        a.detail = 1;
        errno = EBADF;
        const int ok = uio_error(&a, r.vs);
        EXPECT_EQ(ok, r.vs == 0 ? 1 : 0) << r.vs;
        EXPECT_EQ(a.status, r.status) << r.vs;
        EXPECT_EQ(a.detail, r.vs == 6 ? static_cast<uint32_t>(EBADF) : 0u) << r.vs;
        ASSERT_NE(la_last_sys_err(), nullptr);
        EXPECT_STREQ(la_last_sys_err(), r.sys_err != nullptr ? r.sys_err : "*before") << r.vs;
    }
}

TEST(StatusMapping, NoSpaceAndTooManyFilesEndTheProcess) {
    vt::TempDir dir;
    struct Row {
        int vs;
        std::string report;
    } rows[] = {
        {22, "OUT OF SPACE while writing <uknown>"},
        {23, "TOO MANY OPEN FILES, exiting"},
    };
    for (const Row& r : rows) {
        Child c(dir.path(), [&r](Child&) {
            arb a;
            uio_error(&a, r.vs);
            return 0;
        });
        EXPECT_EQ(c.wait(), 255) << r.vs;
        EXPECT_EQ(c.out(), vt::report_text("UNIXIO", r.report)) << r.vs;
    }
}

TEST_F(Native, NoSpaceNamesTheFile) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    Child c(
        dir.path(),
        [a](Child&) {
            uio_error(a, 22);
            return 0;
        },
        false);
    EXPECT_EQ(c.wait(), 255);
    EXPECT_EQ(c.out(), vt::report_text("UNIXIO", "OUT OF SPACE while writing " + base("CUSTOMER")));
    FM_CLOSE(a, 0);
}

// A write refused by the file-size limit of the process (EFBIG, with
// SIGXFSZ ignored) is running out of space like a full device: the file is
// named in the out-of-space report and the process ends, rather than a
// system error that a caller might take for a passing fault.
TEST_F(Native, FileSizeLimitIsOutOfSpace) {
    Desc d;
    arb* a = create(d);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(write(a, rec("0000")), 1) << a->status;
    struct stat dat, key;
    ASSERT_EQ(stat((base("CUSTOMER") + ".dat").c_str(), &dat), 0);
    ASSERT_EQ(stat((base("CUSTOMER") + ".key").c_str(), &key), 0);
    const rlim_t limit = static_cast<rlim_t>(std::max(dat.st_size, key.st_size)) + 2048;
    Child c(
        dir.path(),
        [&](Child&) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                return 20;
            for (int i = 1; i < 10000; ++i) {
                char k[8];
                std::snprintf(k, sizeof k, "%04d", i);
                if (write(a, rec(k)) != 1) {
                    std::fprintf(stderr, "write %d: status %u\n", i, static_cast<unsigned>(a->status));
                    return 10;
                }
            }
            return 11;  // the limit was never reached
        },
        false);
    EXPECT_EQ(c.wait(), 255) << c.err();
    EXPECT_EQ(c.out(), vt::report_text("UNIXIO", "OUT OF SPACE while writing " + base("CUSTOMER")));
    FM_CLOSE(a, 0);
}

// The primary key names one index whatever its duplicates flag says: a
// process's compiled descriptor may mark key 0 as allowing duplicates
// while the file was created without (or the other way round), and either
// opens the file and finds its records along every key.
TEST_F(Native, ThePrimaryKeysDuplicatesFlagNamesTheSameIndex) {
    for (const uint8_t created : {uint8_t{0}, uint8_t{KF_DUPS}}) {
        SCOPED_TRACE(int(created));
        fd_cache_reset();
        Desc c("PRIMDUPS");
        c.k[0].flags = created;
        arb* a = create(c);
        ASSERT_NE(a, nullptr);
        for (const char* k : {"0003", "0001", "0002"})
            ASSERT_EQ(write(a, rec(k, "same")), 1);
        FM_CLOSE(a, 0);
        fd_cache_reset();
        Desc o("PRIMDUPS");
        o.k[0].flags = created == 0 ? uint8_t{KF_DUPS} : uint8_t{0};
        arb* b = open(o);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(walk(b, 0), (std::vector<std::string>{"0001", "0002", "0003"}));
        EXPECT_EQ(walk(b, 1), (std::vector<std::string>{"0001", "0002", "0003"}));
        FM_CLOSE(b, 0);
        ASSERT_EQ(FM_SCRATCH(&o.f, OF_FORCE), 1);
    }
}

}  // namespace
