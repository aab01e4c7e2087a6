// Shared pieces of the SQL back end's tests: the back ends that the test
// wrapper registered, hand-made table blocks on them, and the servers' own
// command-line clients for looking at their catalogues.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/com.h"
#include "foundation/mm.h"
#include "sql/sb.h"
#include "tests/support/test_support.h"

namespace sqlt {

struct Backend {
    const char* name;     // "sqlite", or "pg" and names beginning with it for PostgreSQL
    const char* dsn_env;  // the variable that names its data source
};
inline const Backend backends[] = {{"sqlite", "VORN_TEST_SQLITE_DSN"}, {"pg", "VORN_TEST_PG_DSN"}};
// PostgreSQL through a data source whose sessions read backslashes in
// quoted strings as escapes (standard_conforming_strings off).
inline const Backend pg_scs_off = {"pg_scs_off", "VORN_TEST_PG_SCS_OFF_DSN"};

inline bool is_pg(const std::string& backend) { return backend.rfind("pg", 0) == 0; }

inline std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// A table block made by hand on a data source, with a pool of its own.
struct Table {
    sbid t;
    explicit Table(const std::string& dsn, const char* table = "t_test") {
        std::snprintf(t.db_name, sizeof t.db_name, "%s", dsn.c_str());
        std::snprintf(t.table, sizeof t.table, "%s", table);
        std::memcpy(t.qualifier, t.table, sizeof t.qualifier);
        t.pool = mm_create_pool(nullptr, com->sess_scope);
    }
    ~Table() {
        if (t.pool != nullptr)
            mm_del_pool(t.pool);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
};

// Runs a statement and commits; the status of a failure (0 success).
inline uint32_t exec(rs_stmt* st, const std::string& sql) {
    if (!rs_exec_plain(st, sql.c_str())) {
        const uint32_t s = rs_xlate_stat(nullptr, nullptr, st);
        rs_rollback_all();
        return s;
    }
    rs_commit_all();
    return 0;
}

// The output of a server's own client for one query.
inline std::string client_query(const std::string& backend, const std::string& sql) {
    vt::RunOptions o;
    std::string prog;
    if (is_pg(backend)) {
        prog = "/usr/bin/psql";
        o.args = {"-X", "-A", "-t", "-q", "-h", env_or_empty("VORN_TEST_PG_HOST"), "-p",
                  env_or_empty("VORN_TEST_PG_PORT"), "-U", env_or_empty("VORN_TEST_PG_USER"), "-d",
                  env_or_empty("VORN_TEST_PG_DB"), "-c", sql};
    } else {
        prog = "/usr/bin/sqlite3";
        o.args = {env_or_empty("VORN_TEST_SQLITE_DB"), sql};
    }
    vt::RunResult r = vt::run_program(prog, o);
    EXPECT_EQ(r.exit_code, 0) << sql << ": " << r.err;
    return r.out;
}

class OnBackend : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // A back end without a data source (the native and in-memory files
        // of the shared record-operation table) needs no server.
        if (GetParam().dsn_env == nullptr)
            return;
        dsn_ = env_or_empty(GetParam().dsn_env);
        if (dsn_.empty())
            GTEST_SKIP() << GetParam().dsn_env << " not set: run through tests/sql/sql_cluster.sh";
        uint32_t status = 0;
        ASSERT_EQ(rs_prepare(&status), 1) << status;
    }
    bool pg() const { return is_pg(GetParam().name); }
    std::string query(const std::string& sql) { return client_query(GetParam().name, sql); }
    std::string dsn_;
};

inline std::string backend_name(const testing::TestParamInfo<Backend>& i) { return i.param.name; }

}  // namespace sqlt
