// The ODBC back end on real servers: loading the driver manager, data
// sources and statements, execution and fetching, the statuses of the
// servers' errors, transactions and savepoints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/test_support.h"

namespace {
using sqlt::OnBackend;
using sqlt::Table;

// Runs statements through ODBC on the backends listed in sqlt::backends and checks rows, statuses
// and transaction effects against literal values. Each test opens a Table on the fixture's dsn_,
// allocates a statement from it, creates a table of its own, and drops the table and frees the
// statement at the end. Two call conventions meet here: sqlt::exec returns an engine status, 0 for
// success, while rs_exec_plain and the other rs_ calls checked for success return 1.
class Binding : public OnBackend {};

TEST_P(Binding, StatementsRunAndRowsFetch) {
    Table tb(dsn_);
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    EXPECT_STREQ(rs_dbms_name(st), pg() ? "PostgreSQL" : "SQLite");
    // The result is ignored because the drop fails when no earlier run left the table behind.
    sqlt::exec(st, "drop table t_bind");
    ASSERT_EQ(sqlt::exec(st, "create table t_bind (a integer, b varchar(10))"), 0u);
    ASSERT_EQ(sqlt::exec(st, "insert into t_bind values (7, 'seven')"), 0u);
    ASSERT_EQ(sqlt::exec(st, "insert into t_bind values (8, '')"), 0u);
    ASSERT_EQ(rs_exec_plain(st, "select a, b from t_bind order by a"), 1);
    int32_t a = 0;
    // Ten characters of varchar(10) plus the terminating null.
    char b[11] = {};
    int64_t ia = 0, ib = 0;
    // The columns are bound once, before the first fetch; each rs_fetch then refills the same
    // variables and their length indicators.
    ASSERT_EQ(bind_col(st, 1, odbc::C_SLONG, &a, 0, &ia), 1);
    ASSERT_EQ(bind_col(st, 2, odbc::C_CHAR, b, sizeof b, &ib), 1);
    ASSERT_EQ(rs_fetch(st), 1);
    EXPECT_EQ(a, 7);
    EXPECT_STREQ(b, "seven");
    // The indicator holds the fetched length, 5 for "seven", so the value is not null.
    EXPECT_EQ(rs_is_null(nullptr, &ib), 0);
    ASSERT_EQ(rs_fetch(st), 1);
    EXPECT_EQ(a, 8);
    // A value fetched with length 0 reads as NULL.
    EXPECT_EQ(ib, 0);
    EXPECT_EQ(rs_is_null(nullptr, &ib), 1);
    EXPECT_EQ(rs_fetch(st), 0) << "the end of the result";
    EXPECT_EQ(rs_close_cursor(st), 1);
    sqlt::exec(st, "drop table t_bind");
    rs_free_stmt(st, __LINE__);
}

TEST_P(Binding, ServerErrorsBecomeEngineStatuses) {
    Table tb(dsn_);
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    sqlt::exec(st, "drop table t_err");
    ASSERT_EQ(sqlt::exec(st, "create table t_err (k integer not null)"), 0u);
    // The duplicate-key row below depends on this index: k = 1 is already stored when it inserts 1
    // again.
    ASSERT_EQ(sqlt::exec(st, "create unique index t_err_pkey on t_err (k)"), 0u);
    ASSERT_EQ(sqlt::exec(st, "insert into t_err values (1)"), 0u);
    struct Row {
        const char* what;
        const char* sql;
        uint32_t status;
    } rows[] = {
        {"the table exists", "create table t_err (k integer)", FM_ST_EXISTS},
        {"no such table", "select * from t_nowhere", FM_ST_NOT_FOUND},
        {"a duplicate key", "insert into t_err values (1)", FM_ST_DUPLICATE},
        // A syntax error is a database error, never "held by another process".
        {"a syntax error", "selec nothing", FM_ST_SYSTEM},
    };
    for (const Row& r : rows) {
        // The rows share one statement, so a failure must leave the connection usable. PostgreSQL
        // refuses further commands in a failed transaction until a rollback, which would hide the
        // next row's own error.
        std::string out = vt::reports([&] { EXPECT_EQ(sqlt::exec(st, r.sql), r.status) << r.what; });
        (void)out;
    }
    // A statement without a diagnostic record: the end of the data.
    rs_stmt* fresh = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(rs_exec_plain(fresh, "select count(*) from t_err"), 1);
    rs_close_cursor(fresh);
    arb a;
    EXPECT_EQ(rs_xlate_stat(&a, nullptr, fresh), FM_ST_NO_RECORD);
    EXPECT_EQ(a.status, FM_ST_NO_RECORD);
    rs_free_stmt(fresh, __LINE__);
    sqlt::exec(st, "drop table t_err");
    rs_free_stmt(st, __LINE__);
}

TEST_P(Binding, ARollbackToASavepointKeepsWhatCameBefore) {
    Table tb(dsn_);
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    sqlt::exec(st, "drop table t_sp");
    ASSERT_EQ(sqlt::exec(st, "create table t_sp (k integer)"), 0u);
    // Savepoint, rollback and commit must act on the connection that st runs its inserts on.
    rs_connect_rec* mine = rs_connect_of(st);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(rs_exec_plain(st, "insert into t_sp values (1)"), 1);
    ASSERT_EQ(rs_savepoint(mine, "SP1                           "), 1);
    ASSERT_EQ(rs_exec_plain(st, "insert into t_sp values (2)"), 1);
    // Only the work after SP1 is undone: row 2 goes, row 1 stays pending until the commit.
    ASSERT_EQ(rs_rollback(mine, "SP1                           "), 1);
    ASSERT_EQ(rs_commit(mine, 0), 1);
    EXPECT_EQ(query("select k from t_sp order by k"), "1\n");
    // A savepoint name that is not an identifier never reaches the server.
    EXPECT_EQ(rs_savepoint(mine, "SP1; drop table t_sp          "), 0);
    // The count of 1 shows that the drop embedded in the name did not run.
    EXPECT_EQ(query("select count(*) from t_sp"), "1\n");
    sqlt::exec(st, "drop table t_sp");
    rs_free_stmt(st, __LINE__);
}

TEST_P(Binding, ChangesWaitForTheCommit) {
    Table tb(dsn_);
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    sqlt::exec(st, "drop table t_tx");
    // The create must already be committed when exec returns, or the rollback below would remove
    // the table as well and the count would fail.
    ASSERT_EQ(sqlt::exec(st, "create table t_tx (k integer)"), 0u);
    ASSERT_EQ(rs_exec_plain(st, "insert into t_tx values (5)"), 1);
    ASSERT_EQ(rs_rollback_all(), 1);
    EXPECT_EQ(query("select count(*) from t_tx"), "0\n") << "autocommit is off: the rollback undid the insert";
    ASSERT_EQ(rs_exec_plain(st, "insert into t_tx values (6)"), 1);
    ASSERT_EQ(rs_commit_all(), 1);
    // Only 6 is left, as 5 was rolled back before it was inserted.
    EXPECT_EQ(query("select k from t_tx"), "6\n");
    sqlt::exec(st, "drop table t_tx");
    rs_free_stmt(st, __LINE__);
}

// The TEST_P bodies run only through this instantiation, once per backend, with backend_name
// supplying the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Servers, Binding, testing::ValuesIn(sqlt::backends), sqlt::backend_name);

}  // namespace
