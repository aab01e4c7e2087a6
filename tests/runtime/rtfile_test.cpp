// The creation of an application data file from its dictionary, as the
// dictionary tools call it (no process, both message files): in the demo
// installation, whose System Administration knows the files of database
// DM1 and whose data files do not exist until the demo's LOAD runs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dict/db.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "runtime/rt.h"
#include "tests/e2e/demo_run.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

class CreateDataFile : public testing::Test {
protected:
    void SetUp() override {
        demo_run::make_install(inst_, tmp_.file("work"));
        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_);
        vt::engine_init();
        com->detached = 1;
        ASSERT_EQ(la_slct("00", com->sess_scope), 1);
        msg1_ = dd_msg_file("DEM", "01", 1);
        msg2_ = dd_msg_file("DEM", "01", 2);
        ASSERT_NE(msg1_, nullptr);
        ASSERT_NE(msg2_, nullptr);
    }
    void TearDown() override {
        path_.reset();
        vt::engine_init();
    }

    static fdb ident(const char* db, const char* name) {
        fdb id = fm_fdb_template;
        INIT_FILE_ID(&id, db, "DEM", "01", name, 1);
        return id;
    }
    std::string data_path(const char* db, const char* name, const char* ext = ".dat") const {
        return inst_ + "/" + db + "/DEM/Data/" + name + ext;
    }
    // The file's first-level message record: its message count, or -1
    // when there is none.
    int64_t msg_count(const char* name) {
        uint8_t m[dmsg1::size];
        std::memset(m, ' ', sizeof m);
        std::memcpy(m, "DEM01", 5);
        put_text(m, 5, 8, name);
        msg1_->rec = m;
        msg1_->rec_len = dmsg1::size;
        msg1_->key_no = 0;
        msg1_->key_end = nullptr;
        msg1_->flags = AF_EXACT;
        const int ok = fm_read(msg1_);
        msg1_->rec = nullptr;
        return ok == 1 ? static_cast<int64_t>(get_u32(m, dmsg1::count)) : -1;
    }
    // The texts of the second-level messages, in order.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        uint8_t m[dmsg2::size];
        std::memset(m, 0, sizeof m);
        vt::each_record(msg2_, m, dmsg2::size, [&] {
            out.emplace_back(reinterpret_cast<const char*>(m + dmsg2::text.off), get_u16(m, dmsg2::text_len));
        });
        msg2_->rec = nullptr;
        return out;
    }
    static std::string text_of(uint32_t number) {
        char t[300];
        return la_get_text(t, sizeof t, number) != nullptr ? std::string(t) : std::string();
    }
    // A second-level message ends with the text of its number (after the
    // kind's "ERROR - " or "WARNING - ").
    static bool is_message(const std::string& m, uint32_t number) {
        const std::string t = text_of(number);
        return !t.empty() && m.size() > t.size() && m.compare(m.size() - t.size(), t.size(), t) == 0;
    }
    // The records of a data file, opened by its dictionary.
    static std::vector<bytes> records(const fdb& id) {
        uint8_t ident28[FDB_IDENT_LEN];
        fdb_ident(&id, ident28);
        fdb f = fm_fdb_template;
        EXPECT_EQ(mu_bld_native_fdb(&f, ident28, 1, 0, 0), 1);
        std::vector<bytes> out;
        if (FM_OPEN(&f, com->sess_scope, 0, 15, 15) != 1) {
            ADD_FAILURE() << "open " << f.status;
            return out;
        }
        out = vt::all_records(f.req, f.rec_len);
        FM_CLOSE(f.req, 0);
        return out;
    }
    // Scratches the structure file of the data file id.
    static void scratch_struct(const fdb& id) {
        fdb data = id;
        fdb s;
        fm_struct_fdb(&data, &s);
        ASSERT_EQ(FM_SCRATCH(&s, 0), 1) << s.status;
    }
    static void add_record(const fdb& id, const char* key) {
        uint8_t ident28[FDB_IDENT_LEN];
        fdb_ident(&id, ident28);
        fdb f = fm_fdb_template;
        ASSERT_EQ(mu_bld_native_fdb(&f, ident28, 1, 0, 0), 1);
        ASSERT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 1) << f.status;
        bytes r(f.rec_len, ' ');
        std::memcpy(r.data(), key, std::strlen(key));
        f.req->rec = r.data();
        f.req->data_len = 0;
        f.req->flags = 0;
        EXPECT_EQ(fm_write(f.req), 1) << f.req->status;
        f.req->rec = nullptr;
        FM_CLOSE(f.req, 0);
    }

    vt::TempDir tmp_;
    std::string inst_ = tmp_.file("inst");
    std::unique_ptr<vt::ScopedEnv> path_;
    arb* msg1_ = nullptr;
    arb* msg2_ = nullptr;
};

// A file that System Administration knows is created with its structure
// file; created again it keeps its records, its structure file takes the
// dictionary's layout and the caller hears that it exists (300640), each
// time one more message on the same first-level record.
TEST_F(CreateDataFile, CreatesOnceThenReportsThatTheFileExists) {
    const fdb id = ident("DM1", "ORDERS  ");
    ASSERT_FALSE(vt::file_exists(data_path("DM1", "ORDERS")));
    EXPECT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '0'), 1);
    EXPECT_TRUE(vt::file_exists(data_path("DM1", "ORDERS")));
    EXPECT_EQ(msg_count("ORDERS"), 0) << "the file is named in the report";
    EXPECT_TRUE(messages().empty());
    add_record(id, "O0001");

    EXPECT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '0'), 0);
    EXPECT_EQ(msg_count("ORDERS"), 1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(is_message(messages()[0], RT_FILE_EXISTS)) << messages()[0];
    EXPECT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '1'), 0);
    EXPECT_EQ(msg_count("ORDERS"), 2) << "the first-level record stays with its count";
    ASSERT_EQ(records(id).size(), 1u) << "the data stays";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records(id)[0].data()), 5), "O0001");
}

// After a restructure in place the structure file is gone: the create
// writes it again with the dictionary's layout, and the data file, which
// exists, keeps its records.
TEST_F(CreateDataFile, AScratchedStructureFileIsWrittenAgain) {
    const fdb id = ident("DM1", "ORDERS  ");
    ASSERT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '0'), 1);
    add_record(id, "O0007");
    add_record(id, "O0008");
    ASSERT_NO_FATAL_FAILURE(scratch_struct(id));
    uint8_t ident28[FDB_IDENT_LEN];
    fdb_ident(&id, ident28);
    fdb from_struct = fm_fdb_template;
    ASSERT_EQ(mu_bld_native_fdb(&from_struct, ident28, 2, 0, 0), 0) << "no structure file";

    EXPECT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '0'), 0);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(is_message(messages()[0], RT_FILE_EXISTS)) << messages()[0];
    fdb from_dict = fm_fdb_template;
    ASSERT_EQ(mu_bld_native_fdb(&from_dict, ident28, 1, 0, 0), 1);
    from_struct = fm_fdb_template;
    ASSERT_EQ(mu_bld_native_fdb(&from_struct, ident28, 2, 0, 0), 1) << "the structure file is there";
    EXPECT_EQ(from_struct.rec_len, from_dict.rec_len);
    EXPECT_EQ(from_struct.key_count, from_dict.key_count);
    EXPECT_EQ(from_struct.stamp[0], from_dict.stamp[0]);
    EXPECT_EQ(from_struct.stamp[1], from_dict.stamp[1]);
    EXPECT_EQ(records(id).size(), 2u);
    EXPECT_FALSE(vt::file_exists(inst_ + "/DM1/0DN/Struct/ORDERS.dat")) << "the new layout moved over the old";
}

// With System Administration asking for the check of the structure file
// at every open, a data file without its structure file does not open: the
// create writes the structure file and finds the data file, whose records
// stay; no message.
TEST_F(CreateDataFile, AVerifiedFileWithoutItsStructureFileIsCreatedAgain) {
    {
        fdb d;
        fdb_keys k;
        INIT_DSYSDIR_FDB(&d, &k);
        ASSERT_EQ(FM_OPEN(&d, com->sess_scope, OF_NO_SYSDIR, 15, 15), 1) << d.status;
        uint8_t r[sysdir_rec::size];
        std::memset(r, ' ', sizeof r);
        std::memcpy(r + sysdir_rec::db, "DM1", 3);
        std::memcpy(r + sysdir_rec::ap.off, "DEM", 3);
        std::memcpy(r + sysdir_rec::name.off, "ORDERS  ", 8);
        d.req->rec = r;
        d.req->rec_len = sysdir_rec::size;
        d.req->key_no = 0;
        d.req->key_end = nullptr;
        d.req->data_len = 0;
        d.req->flags = AF_EXACT | AF_HOLD;
        ASSERT_EQ(fm_read(d.req), 1) << d.req->status;
        r[sysdir_rec::verify] = '1';
        d.req->flags = 0;
        ASSERT_EQ(fm_rewrite(d.req), 1) << d.req->status;
        d.req->rec = nullptr;
        FM_CLOSE(d.req, 0);
    }
    const fdb id = ident("DM1", "ORDERS  ");
    ASSERT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '0'), 1);
    add_record(id, "O0003");
    ASSERT_NO_FATAL_FAILURE(scratch_struct(id));
    uint8_t ident28[FDB_IDENT_LEN];
    fdb_ident(&id, ident28);
    fdb probe = fm_fdb_template;
    ASSERT_EQ(mu_bld_native_fdb(&probe, ident28, 1, 0, 0), 1);
    ASSERT_EQ(FM_OPEN(&probe, com->sess_scope, 0, 15, 15), 0) << "the check refuses the open";
    EXPECT_EQ(probe.status, FM_ST_NO_STRUCT);

    EXPECT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '0'), 1);
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(records(id).size(), 1u) << "the data stays";
    fdb from_struct = fm_fdb_template;
    EXPECT_EQ(mu_bld_native_fdb(&from_struct, ident28, 2, 0, 0), 1) << "the structure file is there";
}

// A file without its SYSDIR record is not created: the read status goes
// into the report and no file appears.
TEST_F(CreateDataFile, AFileUnknownToSystemAdministrationIsNotCreated) {
    const fdb id = ident("DM9", "ORDERS  ");
    EXPECT_EQ(rt_create(nullptr, &id, msg1_, msg2_, '0'), 0);
    EXPECT_FALSE(vt::file_exists(data_path("DM9", "ORDERS")));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(is_message(messages()[0], FM_ST_NO_KEY)) << messages()[0];
}

}  // namespace
