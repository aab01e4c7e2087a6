// The select part of the queries as each kind of server gets it: the lock
// wait that Microsoft SQL Server is told before a holding select, and its
// dirty-read clause.  No such server is reached here: only the texts are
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

}  // namespace
