// Structure files and stamps: a new data file's structure file, the check of
// a data file against it, the stamp in the system directory, the stamp cache.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"

namespace {

// Builds the text of one SYSDIR record for application ABC. A db or ver that starts with a blank
// leaves its line out: entry(" ", "01", "FILE", 1, 1) gives a record with ver 01 and no db, as a
// dictionary file needs, while CUST gets db DEM and no ver.
std::string entry(const char* db, const char* ver, const char* name, uint32_t date, uint32_t time) {
    return std::string("record\n") + (db[0] != ' ' ? std::string("db ") + db + "\n" : "") + "ap ABC\n" +
           (ver[0] != ' ' ? std::string("ver ") + ver + "\n" : "") + "name " + name + "\nfms_no 1\nverify 0\n" +
           "stamp_date " + std::to_string(date) + "\nstamp_time " + std::to_string(time) + "\n";
}

class Structures : public testing::Test {
protected:
    void SetUp() override {
        std::string sysdir = "file SYSDIR\n";
        for (const char* n : {"SYSDFLT", "APPL", "DATABASE"})
            sysdir += std::string("record\nap 0SA\nname ") + n + "\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n";
        for (const char* n : {"FILE", "INITIAL", "ELEMENT"})
            sysdir += entry(" ", "01", n, 1, 1);
        // The stamp 5/6 differs on purpose from the 100/200 that dictionary() writes, so a test
        // can tell whether a create has replaced it.
        sysdir += entry("DEM", " ", "CUST", 5, 6);
        sysdir += entry("DEM", " ", "BAD", 5, 6);
        vt::write_file(src_.file("SYSDIR.rec"), sysdir);
        vt::write_file(src_.file("APPL.rec"), "file APPL\nrecord\nap ABC\nver 01\n");
        vt::write_file(src_.file("DATABASE.rec"), "file DATABASE\nrecord\ndb DEM\nap ABC\nver 01\n");
        vt::RunOptions o;
        // The target directory goes first, then the record files to load into it.
        o.args = {inst_.path(), src_.file("SYSDIR.rec"), src_.file("APPL.rec"), src_.file("DATABASE.rec")};
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        // Must be set before the engine starts, and stays set until TearDown, so that the engine
        // works on the installation just built.
        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_.path());
        vt::engine_init();
    }
    void TearDown() override {
        // The old environment has to be back before the restart, or the engine would come up again
        // on this test's directory.
        path_.reset();
        vt::engine_init();
    }

    // A dictionary file of "ABC" version "01", created and open.
    struct Dict {
        fdb f;
        fdb_keys k;
        Dict(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap = "ABC",
             const char* ver = "01") {
            init(&f, &k, ap, ver);
            // EXPECT and not ASSERT, because an ASSERT returns from its function and cannot be
            // used in a constructor.
            EXPECT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_OPTIONAL, 15, 15), 1) << f.status;
        }
        ~Dict() { FM_CLOSE(f.req, 0); }
        // The request points into rec, which lives only for this call, so each call sets the
        // pointer, length and flags afresh. Only the INITIAL records pass a length; the others
        // leave it 0.
        void put(std::vector<uint8_t> rec, uint16_t len = 0) {
            f.req->rec = rec.data();
            f.req->data_len = len;
            f.req->flags = 0;
            EXPECT_EQ(fm_write(f.req), 1) << f.req->status;
        }
    };
    // Reads exactly eight bytes, so names must be padded with blanks to that length. The sum wraps
    // modulo 2^32, which does no harm as it only has to differ between the names used here.
    static uint32_t hash(const char* name) {
        uint32_t h = 0;
        for (int i = 0; i < 8; ++i)
            h = h * 31 + static_cast<uint8_t>(name[i]);
        return h;
    }
    // A blank-filled FILE record of 304 bytes with the name at 0, the kind at 12 and the stamp at
    // 132 and 136.
    static std::vector<uint8_t> file_rec(const char* name, uint32_t date, uint32_t time, uint8_t kind = 1) {
        std::vector<uint8_t> r(304, ' ');
        std::memcpy(r.data(), name, 8);
        r[12] = kind;
        put_u32(r.data(), 100, hash(name));  // two further unique keys
        put_u32(r.data(), 104, hash(name));
        put_u32(r.data(), 132, date);
        put_u32(r.data(), 136, time);
        return r;
    }
    static std::vector<uint8_t> init_rec(const char* name, uint8_t n) {
        std::vector<uint8_t> r(1013, 0);
        std::memcpy(r.data(), name, 8);
        r[8] = n;
        // Seven bytes after a head of 13 make the 20 that dictionary() passes as the length. For n
        // = 1 they are all 'b', at offsets 13 to 19.
        std::memset(r.data() + 13, 'a' + n, 7);
        return r;
    }
    static std::vector<uint8_t> elem_rec(const char* name, uint32_t seq, uint32_t date, uint32_t time) {
        std::vector<uint8_t> r(592, ' ');
        // The field name joins file name and sequence, such as "CUST    1", so it differs between
        // the elements of one file.
        std::string field = std::string(name, 8) + std::to_string(seq);
        std::memcpy(r.data() + 5, field.data(), field.size());
        std::memcpy(r.data() + 56, name, 8);
        put_u32(r.data(), 64, seq);
        put_u32(r.data(), 68, hash(name) * 10 + seq);  // a unique key
        put_u32(r.data(), 84, date);
        put_u32(r.data(), 88, time);
        return r;
    }
    // The dictionary of CUST (stamp 100/200, two INITIAL and two ELEMENT
    // records) beside records of other files, and BAD whose first element
    // carries another stamp.
    void dictionary() {
        {
            Dict d(INIT_DFI_FDB);
            d.put(file_rec("CUST    ", 100, 200));
            d.put(file_rec("BAD     ", 100, 200));
        }
        {
            Dict d(INIT_DINIT_FDB);
            // Written out of key order, with ABOVE sorting before CUST and CUSTX after it. A
            // structure file that comes out right must have sorted the two CUST records and
            // stopped at the full eight-byte name.
            d.put(init_rec("CUST    ", 2), 20);
            d.put(init_rec("ABOVE   ", 1), 20);
            d.put(init_rec("CUST    ", 1), 20);
            d.put(init_rec("CUSTX   ", 1), 20);
        }
        {
            Dict d(INIT_DELEM_FDB);
            // Sequence 2 goes in first and has stamp 0/0; creating CUST still succeeds, since the
            // stamp is carried by sequence 1.
            d.put(elem_rec("CUST    ", 2, 0, 0));
            d.put(elem_rec("CUST    ", 1, 100, 200));
            d.put(elem_rec("CUSTX   ", 1, 100, 200));
            // Differs from BAD's FILE record only in the time, 201 against 200.
            d.put(elem_rec("BAD     ", 1, 100, 201));
        }
    }
    static void data_fdb(fdb* f, const char* name) {
        INIT_FDB(f, FDB_KIND_DISK, 10, 0, nullptr, 0);
        INIT_FILE_ID(f, "DEM", "ABC", "01", name, 1);
    }
    // The stamp of CUST's entry in the system directory.
    std::pair<uint32_t, uint32_t> entry_stamp(const char* name) {
        fdb f;
        fdb_keys k;
        INIT_DSYSDIR_FDB(&f, &k);
        EXPECT_EQ(FM_OPEN(&f, com->sess_scope, 0x80, 15, 15), 1) << f.status;
        uint8_t rec[576];
        std::memset(rec, ' ', sizeof rec);
        // The key is database, application and two blanks for the version, eight bytes in all,
        // followed by the file name. The exact read takes it from rec and returns the record in
        // the same buffer, with the stamp in the last eight of its 576 bytes.
        std::memcpy(rec, "DEMABC  ", 8);
        std::memcpy(rec + 8, name, 8);
        f.req->rec = rec;
        f.req->flags = AF_EXACT;
        EXPECT_EQ(fm_read(f.req), 1) << f.req->status;
        FM_CLOSE(f.req, 0);
        return {get_u32(rec, 568), get_u32(rec, 572)};
    }

    vt::TempDir src_, inst_;
    std::unique_ptr<vt::ScopedEnv> path_;
};

TEST_F(Structures, ANewDataFileWritesItsStructureFile) {
    dictionary();
    fdb f;
    data_fdb(&f, "CUST    ");
    // Without OF_NO_STRUCT the create also writes the structure file, and without OF_KEEP_OPEN
    // there is no request to close afterwards.
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, 0, 15, 15), 1) << f.status;
    EXPECT_EQ(f.stamp[0], 100u);
    EXPECT_EQ(f.stamp[1], 200u);
    EXPECT_TRUE(vt::file_exists(inst_.path() + "/DEM/ABC/Struct/CUST.dat"));
    // The entry now carries the dictionary's stamp.
    EXPECT_EQ(entry_stamp("CUST    "), std::make_pair(100u, 200u));

    fdb s;
    INIT_FDB(&s, FDB_KIND_DISK, 1016, 0, nullptr, 0);
    INIT_FILE_ID(&s, "DEM", "ABC", "01", "CUST    ", 2);
    s.stamp[0] = 100;
    s.stamp[1] = 200;
    ASSERT_EQ(FM_OPEN(&s, com->sess_scope, 0, 15, 15), 1) << s.status;
    std::vector<std::vector<uint8_t>> recs;
    // The bound of 20 only keeps a faulty file from looping on; reading normally ends at the first
    // missing record number.
    for (uint32_t n = 1; n <= 20; ++n) {
        // The 0xEE filler makes sure that zeros found later were really delivered by the read.
        std::vector<uint8_t> r(1016, 0xEE);
        s.req->rec = r.data();
        if (FM_READ_RECNO(s.req, n) == nullptr)
            break;
        recs.push_back(r);
    }
    FM_CLOSE(s.req, 0);
    // One head record, one FILE, two INITIAL and two ELEMENT records.
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(get_u32(recs[0].data(), 0), 2u);
    EXPECT_EQ(get_u32(recs[0].data(), 4), 2u);
    EXPECT_EQ(std::vector<uint8_t>(recs[0].begin() + 8, recs[0].end()), std::vector<uint8_t>(1008, 0));
    EXPECT_EQ(std::vector<uint8_t>(recs[1].begin(), recs[1].begin() + 304), file_rec("CUST    ", 100, 200));
    // The 304-byte FILE record is padded with zeros to the record length: 304 + 712 = 1016.
    EXPECT_EQ(std::vector<uint8_t>(recs[1].begin() + 304, recs[1].end()), std::vector<uint8_t>(712, 0));
    // INITIAL in key order, each with only its own bytes.
    EXPECT_EQ(recs[2][8], 1);
    EXPECT_EQ(recs[3][8], 2);
    EXPECT_EQ(recs[2][19], 'b');
    // Offset 20 is the first byte past the stored length of 20, so it must be zero.
    EXPECT_EQ(recs[2][20], 0);
    // ELEMENT along key 2: sequence 1 (the one with the stamp), then 2.
    EXPECT_EQ(get_u32(recs[4].data(), 64), 1u);
    EXPECT_EQ(get_u32(recs[5].data(), 64), 2u);
    EXPECT_EQ(std::memcmp(recs[5].data() + 56, "CUST    ", 8), 0);
}

TEST_F(Structures, AChangedDictionaryStampFailsTheNextOpen) {
    dictionary();
    fdb f;
    data_fdb(&f, "CUST    ");
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, 0, 15, 15), 1) << f.status;
    // Set up again before each open, so that the stamp the create left in f is not carried over.
    data_fdb(&f, "CUST    ");
    ASSERT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 1) << f.status;
    FM_CLOSE(f.req, 0);
    {
        fdb d;
        fdb_keys k;
        INIT_DFI_FDB(&d, &k, "ABC", "01");
        ASSERT_EQ(FM_OPEN(&d, com->sess_scope, OF_OPTIONAL, 15, 15), 1) << d.status;
        // Only the name matters here, as the key; the read replaces the rest, including the stamp
        // 0/0.
        std::vector<uint8_t> r = file_rec("CUST    ", 0, 0);
        d.req->rec = r.data();
        // The record is read with hold and update so that the rewrite below can replace it.
        d.req->flags = AF_EXACT | AF_HOLD | AF_UPDATE;
        ASSERT_EQ(fm_read(d.req), 1);
        // Moves the stamp from 100/200 to 101/200, while the data file was created under the old
        // one.
        put_u32(r.data(), 132, 101);
        d.req->flags = 0;
        ASSERT_EQ(fm_rewrite(d.req), 1) << d.req->status;
        FM_CLOSE(d.req, 0);
    }
    // A fresh start, so that nothing kept from the successful open can hide the changed stamp.
    vt::engine_init();
    data_fdb(&f, "CUST    ");
    EXPECT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 0);
    EXPECT_EQ(f.status, FM_ST_STAMP);
    // A file the dictionary does not know.
    data_fdb(&f, "NONE    ");
    EXPECT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 0);
    EXPECT_EQ(f.status, 200210u);
}

TEST_F(Structures, TheDictionaryMustAgreeWithItself) {
    dictionary();
    fdb f;
    data_fdb(&f, "BAD     ");
    EXPECT_EQ(FM_CREATE(&f, com->sess_scope, 0, 0, 15, 15), 0);
    EXPECT_EQ(f.status, 200300u);
    // The failed structure file is not left behind.
    EXPECT_FALSE(vt::file_exists(inst_.path() + "/DEM/ABC/Struct/BAD.dat"));
    // The data file must be gone too, so a failed create leaves neither half of the pair.
    EXPECT_FALSE(vt::file_exists(inst_.path() + "/DEM/ABC/Data/BAD.dat"));
}

TEST_F(Structures, TheStampCacheOfTheBuiltInApplications) {
    {
        Dict d(INIT_DFI_FDB, "0SA", "00");
        d.put(file_rec("USER    ", 7, 8));
        // Kind 2 instead of the default 1: its stamp 9/9 must not be reported below.
        d.put(file_rec("WORKF   ", 9, 9, 2));
    }
    // Restarted after the records are written, so that the engine can pick them up.
    vt::engine_init();
    struct Row {
        const char* name;
        uint32_t date, time;
    } rows[] = {{"USER    ", 7, 8}, {"WORKF   ", 0xFFFFFFFF, 0xFFFFFFFF}, {"OTHER   ", 0xFFFFFFFF, 0xFFFFFFFF}};
    for (const Row& r : rows) {
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
        INIT_FILE_ID(&f, "   ", "0SA", "00", r.name, 1);
        // The call succeeds even for a file without a known stamp; the result is then all ones in
        // both halves, for WORKF because of its kind and for OTHER because it has no record.
        ASSERT_EQ(fm_get_stamp(&f), 1) << r.name;
        EXPECT_EQ(f.stamp[0], r.date) << r.name;
        EXPECT_EQ(f.stamp[1], r.time) << r.name;
    }
}

}  // namespace
