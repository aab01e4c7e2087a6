// The demo Subroutine LOAD run by the engine program in an installation made
// by scripts/mkinstall, with the customer and the order file of database DM1
// selected onto an SQL data source through an FMS group: the records it
// leaves there, read back through the file manager in key order, are the
// golden files of the same run on native files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Replaces every occurrence of FROM in TEXT by TO; how many were replaced.
int replace_all(std::string& text, const std::string& from, const std::string& to) {
    int n = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++n;
    }
    return n;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    return out;
}

class DemoOnSql : public sqlt::OnBackend {
protected:
    void SetUp() override {
        sqlt::OnBackend::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(vt::make_install(inst_));

        // DM1's CUSTOMER and ORDERS go to file system 6 through the FMS
        // group SQL, whose controls name the data source.
        std::string sysdir = vt::installed_text("SYSDIR");
        int moved = 0;
        for (const char* file : {"CUSTOMER", "ORDERS"})
            moved += replace_all(sysdir, std::string("db DM1\nap DEM\nname ") + file + "\nfms_no 1\n",
                                 std::string("db DM1\nap DEM\nname ") + file + "\nfms_no 6\ngroup SQL\n");
        ASSERT_EQ(moved, 2) << "the demo's system directory no longer names both files";
        std::string sysdflt = vt::installed_text("SYSDFLT");
        sysdflt += "\nrecord\nname SQL\nfms_no 6\nverify 0\nfms_controls dsn=" + dsn_ + ":\n";
        vt::write_file(tmp_.file("SYSDIR.rec"), sysdir);
        vt::write_file(tmp_.file("SYSDFLT.rec"), sysdflt);
        vt::RunOptions o;
        o.args = {inst_, tmp_.file("SYSDIR.rec"), tmp_.file("SYSDFLT.rec")};
        const vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const char* t : {"customer", "orders"})
            query(std::string("drop table if exists ") + t);
    }
    void TearDown() override {
        path_.reset();
        vt::engine_init();
    }

    // LOAD run detached, as the statements' end-to-end test runs it.
    vt::RunResult load() {
        vt::RunOptions o;
        o.args = {"--wait", vt::vorn_bin(), "-s=LOAD", "-d=DM1", "-a=DEM", "-t=SU", "-p=LOAD"};
        o.env["VORNPATH"] = inst_;
        o.env["VORN_DBG_VFY"] = vfy_;
        o.env["TERM"] = std::nullopt;
        o.env["ASAN_OPTIONS"] = "detect_leaks=0";
        o.env.emplace("VORN_KEATERM", std::nullopt);
        o.cwd = tmp_.path();
        o.timeout_seconds = 120;
        return vt::run_program("/usr/bin/setsid", o);
    }

    // The records of one of DM1's files, read through the file manager from
    // the first key on, each cut to LEN bytes.
    std::vector<std::string> records(const char* name8, std::size_t len) {
        path_.reset();
        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_);
        vt::engine_init();
        sdb seg;
        seg.offset = 0;
        seg.length = 5;
        kdb key;
        INIT_KDB(&key, 0, '+', 0, &seg, 1);
        fdb f;
        INIT_FDB(&f, FDB_KIND_DISK, static_cast<uint16_t>(len), 0, &key, 1);
        INIT_FILE_ID(&f, "DM1", "DEM", "01", name8, 1);
        std::vector<std::string> out;
        EXPECT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 1) << f.status;
        if (f.req == nullptr)
            return out;
        arb* a = f.req;
        std::vector<uint8_t> rec(len + 64, ' ');
        a->rec = rec.data();
        a->key_no = 0;
        a->flags = AF_FIRST;
        EXPECT_EQ(fm_start(a), 1) << a->status;
        for (a->flags = 0; fm_rdnxt(a); a->flags = 0)
            out.emplace_back(reinterpret_cast<const char*>(rec.data()), len);
        EXPECT_EQ(a->status, FM_ST_NO_RECORD);
        a->rec = nullptr;
        FM_CLOSE(a, 0);
        // The reads' transaction ends here: an open one would keep the
        // next run's writes waiting on SQLite's lock.
        rs_commit_all();
        return out;
    }

    vt::TempDir tmp_;
    std::string inst_ = tmp_.file("inst");
    std::string vfy_ = tmp_.file("vfy.log");
    std::unique_ptr<vt::ScopedEnv> path_;
};

// The first run compiles LOAD and creates both tables; the second takes
// the module from its module file and finds every record there already.
// After each, the tables hold exactly the golden records, and no native
// file of either was made.
TEST_P(DemoOnSql, LoadLeavesTheGoldenRecords) {
    const std::string data = inst_ + "/DM1/DEM/Data/";
    const std::string em = inst_ + "/01/DEM/Em";
    fs::file_time_type compiled{};
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass == 1 ? "compiled, tables made" : "from the module file, tables there");
        path_.reset();
        vt::RunResult r = load();
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(vt::read_file(vfy_), "");
        std::vector<fs::path> modules;
        for (const fs::directory_entry& e : fs::directory_iterator(em))
            modules.push_back(e.path());
        ASSERT_EQ(modules.size(), 1u) << "the compiled module is kept";
        if (pass == 1)
            compiled = fs::last_write_time(modules[0]);
        else
            EXPECT_EQ(fs::last_write_time(modules[0]), compiled) << "compiled again";
        EXPECT_EQ(query("select count(*) from customer"), "2\n");
        EXPECT_EQ(query("select count(*) from orders"), "4\n");
        for (const char* file : {"CUSTOMER", "ORDERS"}) {
            SCOPED_TRACE(file);
            EXPECT_FALSE(fs::exists(data + file + ".dat")) << "a native file was made";
            const std::vector<std::string> golden = lines_of(
                vt::read_file(vt::source_path(std::string("tests/golden/dem_") +
                                              (file[0] == 'C' ? "customer" : "orders") + ".txt")));
            ASSERT_FALSE(golden.empty());
            std::string name8(file);
            name8.resize(8, ' ');
            EXPECT_EQ(records(name8.c_str(), golden[0].size()), golden);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sql, DemoOnSql, testing::ValuesIn(sqlt::backends), sqlt::backend_name);

}  // namespace
