// The select part of the queries as each kind of server gets it: the lock
// wait that Microsoft SQL Server is told before a holding select, and its
// dirty-read clause; the texts of a table whose rows are named by the
// server's row id.  No such server is reached here: only the texts are
// checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sql/sb.h"

namespace {

TEST(SqlSelectPart, LockWaitAndDirtyReadByServerType) {
    const fms_vec* v = nullptr;
    ASSERT_EQ(sb_init(&v), 1);
    struct Row {
        const char* what;
        uint32_t server_type;
        char dirty_read;
        bool hold;
        const char* want;
    };
    const Row rows[] = {
        {"SQL Server, dirty reads, not holding", 3, '1', false, "select * from t_sel (READUNCOMMITTED) "},
        {"SQL Server, dirty reads, holding", 3, '1', true, "select * from t_sel"},
        {"SQL Server, no dirty reads", 3, ' ', false, "select * from t_sel"},
        {"SQL Server, dirty-read flag other than 1", 3, '0', false, "select * from t_sel"},
        {"another server, dirty reads asked", 4, '1', false, "select * from t_sel"},
        {"DB2, dirty reads asked", 2, '1', false, "select * from t_sel"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        sbid t;
        std::snprintf(t.table, sizeof t.table, "t_sel");
        t.server_type = r.server_type;
        t.dirty_read = r.dirty_read;
        ASSERT_TRUE(sb_bld_select(&t, nullptr, nullptr, r.hold, 5));
        EXPECT_STREQ(sb_g.cmd, r.want);
    }

    const struct {
        uint32_t wait;
        const char* want;
    } waits[] = {
        {0, "set lock_timeout 0"},
        {5, "set lock_timeout 5000"},
        {4294966, "set lock_timeout 4294966000"},
        {0xFFFFFFFF, "set lock_timeout -1"},
    };
    for (const auto& w : waits) {
        char text[48];
        sb_lock_timeout_text(text, sizeof text, w.wait);
        EXPECT_STREQ(text, w.want) << w.wait;
    }
}

// A table whose rows are named by the server's row id (no ODBC data source
// makes one: its tables are named by their first key): the select part
// qualifies its names and ends the column list with the row-id column, a
// record id of kind 3 names its row by the row id (a bound parameter), and
// an insert hands the new row's id back in the data source's marker style.
TEST(SqlSelectPart, ARowIdTableNamesItsRowsByTheRowId) {
    const fms_vec* v = nullptr;
    ASSERT_EQ(sb_init(&v), 1);
    sbid t;
    std::snprintf(t.table, sizeof t.table, "t_rid");
    std::snprintf(t.qualifier, sizeof t.qualifier, "t_rid");
    sb_fld_map a, b, rid;
    std::strcpy(a.col_name, "a");
    std::strcpy(b.col_name, "b");
    std::strcpy(rid.col_name, "rowid");
    b.offset = 4;
    a.next = &b;
    t.map = &a;
    t.rid_map = &rid;
    t.rid_len = 19;

    struct Row {
        const char* what;
        uint8_t rowid;
        const char* want;
    };
    const Row selects[] = {
        {"row-id table", 1, "select t_rid.*, rowid from t_rid"},
        {"table named by its key", 0, "select * from t_rid"},
    };
    for (const Row& r : selects) {
        SCOPED_TRACE(r.what);
        t.rowid = r.rowid;
        ASSERT_TRUE(sb_bld_select(&t, nullptr, nullptr, false, 0));
        EXPECT_STREQ(sb_g.cmd, r.want);
    }

    // The row id is a parameter like every value.
    t.rowid = 1;
    sb_g.cmd[0] = '\0';
    ASSERT_TRUE(sb_bld_rid_where(&t, 3, 1));
    EXPECT_STREQ(sb_g.cmd, " where ( rowid = ? )");
    t.marker_style = 1;
    sb_g.cmd[0] = '\0';
    ASSERT_TRUE(sb_bld_rid_where(&t, 3, 4));
    EXPECT_STREQ(sb_g.cmd, " where ( rowid = :4 )");
    t.marker_style = 0;

    const struct {
        uint32_t style;
        uint8_t rowid;
        const char* want;
    } returning[] = {
        {1, 1, " returning rowid into :3"},
        {2, 1, " returning rowid into :a3"},
        {0, 1, " returning rowid into ?"},
        {0, 0, ""},
    };
    for (const auto& r : returning) {
        SCOPED_TRACE(r.style);
        t.rowid = r.rowid;
        t.marker_style = r.style;
        sb_g.cmd[0] = '\0';
        ASSERT_TRUE(sb_bld_returning(&t, 3));
        EXPECT_STREQ(sb_g.cmd, r.want);
    }
    t.map = nullptr;
    t.rid_map = nullptr;
}

}  // namespace
