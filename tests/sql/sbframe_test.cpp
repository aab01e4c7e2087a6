// The driver's frame without the file manager: the table block of a file
// from its controls, the alignment pads of the field map, and a driver
// manager that cannot be loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/test_support.h"

namespace {
using sqlt::OnBackend;
using sqlt::Table;

// The table block that slot 2 makes for a file of an application, with the
// FMS Controls text of its design record.
std::string table_for(const char* ap, const char* name, const char* controls) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    INIT_FILE_ID(&f, "DEM", ap, "01", name, 1);
    lfn n;
    fdb_ident(&f, n.ident);
    pfb p;
    lfb l;
    l.phys = &p;
    l.name = &n;
    uint8_t design[sysdir_rec::size];
    std::memset(design, ' ', sizeof design);
    std::memcpy(design + sysdir_rec::fms_controls, controls, std::strlen(controls));
    uint32_t status = 0;
    if (!rs_prepare(&status))
        return "no driver manager";
    if (!sb_get_sbid(&l, &com->aux_path, &com->inst_path, design, nullptr))
        return "status " + std::to_string(l.status);
    const sbid* t = reinterpret_cast<const sbid*>(p.ident_addr);
    std::string out = t != nullptr ? t->table : "no block";
    sb_free(&p);
    return out;
}

TEST(Frame, TheTableNameOfAFile) {
    EXPECT_EQ(table_for("ABC", "WORK    ", ""), "work");
    EXPECT_EQ(table_for("ABC", "WORK    ", "table_name=other:"), "other");
    // A text that begins with "*" is not parsed.
    EXPECT_EQ(table_for("ABC", "WORK    ", "*table_name=other:"), "work");
    // The files of "0DN" are TMP_ tables whatever their controls say.
    EXPECT_EQ(table_for("0DN", "WORK    ", "table_name=other:"), "TMP_WORK");
    std::string out;
    out = vt::reports([&] { EXPECT_EQ(table_for("ABC", "WORK    ", "table_name other:"), "status 200650"); });
    out = vt::reports([&] { EXPECT_EQ(table_for("ABC", "WO-RK   ", ""), "status 200650"); });
}

TEST(Frame, TheDriverVector) {
    ASSERT_NE(fms_sql, nullptr);
    const fms_vec& v = *fms_sql;
    EXPECT_EQ(v.type, FS_SQL);
    EXPECT_EQ(v.slot6, nullptr);
    EXPECT_EQ(v.slot9, nullptr);
    EXPECT_EQ(v.get_cur, nullptr);
    // No quick restructure (the caller copies); an SQL file is always there
    // and has no name to give.
    EXPECT_EQ(v.restruct(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(v.locate(nullptr, nullptr), 1);
    EXPECT_EQ(v.nam(nullptr, nullptr), 1);
    for (auto slot : {v.strm_init, v.create, v.close, v.del, v.detach, v.open, v.rdnxt, v.read, v.release,
                      v.rewrite, v.scratch, v.start, v.write})
        EXPECT_NE(slot, nullptr);
}

class Pads : public OnBackend {
protected:
    std::string trace_;
};

// A CHAR(3) column, then an INTEGER column: the record's 1-byte alpha pad
// field at offset 3 gets an alignment pad entry, the INTEGER maps to 4.
TEST_P(Pads, APadFieldBeforeAnIntegerColumn) {
    // The field map's table in the SQL log.
    vt::TempDir dir;
    trace_ = dir.file("sql.log");
    {
        vt::ScopedEnv log("VORN_SQL_CMD", trace_);
        vt::ScopedEnv code("VORN_DBG_CODE", "0x80");
        const fms_vec* v = nullptr;
        sb_init(&v);
    }
    Table tb(dsn_, "t_pad");
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    sqlt::exec(st, "drop table t_pad");
    ASSERT_EQ(sqlt::exec(st, "create table t_pad (a char(3), b integer)"), 0u);
    rs_free_stmt(st, __LINE__);
    sb_fld_desc f[3];
    const struct {
        const char* name;
        uint8_t type;
        uint16_t len;
    } defs[] = {{"A", 1, 3}, {"PAD", 1, 1}, {"B", 5, 4}};
    for (int i = 0; i < 3; ++i) {
        std::memset(f[i].name, ' ', 22);
        std::memcpy(f[i].name, defs[i].name, std::strlen(defs[i].name));
        std::memset(f[i].mask, ' ', 60);
        f[i].elem_type = defs[i].type;
        f[i].length = defs[i].len;
        f[i].is_signed = 1;
    }
    uint32_t status = 0;
    ASSERT_NE(sb_bld_fld_map_from(&tb.t, f, 3, &status), nullptr);
    EXPECT_EQ(status, 0u);
    std::string got;
    for (const sb_fld_map* e = tb.t.map; e != nullptr; e = e->next)
        got += std::string(e->col_no == SB_PAD_COL ? "pad" : e->col_name) + "@" + std::to_string(e->offset) + "/" +
               std::to_string(e->fld_len) + " ";
    EXPECT_EQ(got, "a@0/3 pad@3/1 b@4/4 ");
    if (!trace_.empty()) {
        const std::string l = vt::read_file(trace_);
        EXPECT_NE(l.find("col  server                            vorn                    vorn data       server     bind\n"
                         "no.  column name                       field name              typ off  len    typ len    typ "
                         "off  len\n"),
                  std::string::npos)
            << l;
        EXPECT_NE(l.find("002: b                              -> B                     : 005 0004 0004 - 004 "),
                  std::string::npos)
            << l;
    }
    // Fewer fields than columns: the map is not built.
    tb.t.map = nullptr;
    EXPECT_EQ(sb_bld_fld_map_from(&tb.t, f, 1, &status), nullptr);
    EXPECT_EQ(status, 200280u);
    st = rs_alloc_stmt(&tb.t, __LINE__);
    sqlt::exec(st, "drop table t_pad");
    rs_free_stmt(st, __LINE__);
    const fms_vec* v = nullptr;
    sb_init(&v);
}

INSTANTIATE_TEST_SUITE_P(Servers, Pads, testing::ValuesIn(sqlt::backends), sqlt::backend_name);

// Run in a child program: a named driver manager that is not there fails,
// although the system's one exists; nothing else is tried.
TEST(DriverManagerChild, DISABLED_Missing) {
    uint32_t status = 0;
    std::string out = vt::reports([&] { EXPECT_EQ(rs_prepare(&status), 0); });
    EXPECT_EQ(status, 200650u);
}

TEST(DriverManager, ANamedLibraryThatIsNotThereFails) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    vt::RunOptions o;
    o.args = {"--gtest_filter=DriverManagerChild.DISABLED_Missing", "--gtest_also_run_disabled_tests"};
    o.env["VORN_ODBC_LIB"] = "/nonexistent/libodbc.so.2";
    vt::RunResult r = vt::run_program(self, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
