// Benchmark of the SQL file system: records per second of the engine's
// record operations on a table of SQLite and of PostgreSQL reached through
// ODBC, beside the same operations done directly with the SQLite C library
// and with libpq on the same database, in the same run.
//
//   tests/sql/sql_cluster.sh build/bin/bench-sql [--records N]
//
// The wrapper starts a private PostgreSQL cluster and registers both data
// sources (as for the SQL tests).  For each server:
//   insert  N records written in one transaction (the engine: fm_write in
//           transaction mode, one commit; directly: one prepared insert
//           bound and run N times between BEGIN and COMMIT);
//   read    N reads of one record by its key, in a shuffled order (the
//           engine: an exact read on key 0; directly: a prepared select);
//   scan    every record in key order (the engine: a start on the first
//           key and read-next to the end; directly: one ordered select
//           stepped through).
// The last column is the engine's time over the direct library's: the cost
// of the engine's layer (the field map, the statement chase, ODBC).  One
// more line puts the engine's read beside a plain read through ODBC on the
// same data source and connection: one select prepared once, its key a
// bound parameter, two columns bound, executed and fetched per read.
//
// This is a measuring tool, not a test: nothing is checked against a time.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/sql/sql_files.h"

namespace {

int records_n = 20000;
// What the reads summed, kept so that no read is optimised away.
volatile long sink = 0;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

std::string code_text(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "C%05d", i % 100000);
    return b;
}

std::vector<int> shuffled(int n) {
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = i;
    std::mt19937 g(7);
    std::shuffle(v.begin(), v.end(), g);
    return v;
}

struct Times {
    double insert = 0, read = 0, scan = 0;
};

void report(const char* server, const char* direct, const Times& e, const Times& d, double odbc_read) {
    auto line = [&](const char* op, double te, double td) {
        std::printf("%-10s %-6s %12.0f rec/s %12.0f rec/s   %6.2f\n", server, op, records_n / te, records_n / td,
                    te / td);
    };
    std::printf("%-10s %-6s %18s %18s   %s\n", "server", "op", "engine", direct, "engine/direct");
    line("insert", e.insert, d.insert);
    line("read", e.read, d.read);
    line("scan", e.scan, d.scan);
    std::printf("%-10s %-6s %12.0f rec/s %12.0f rec/s   %6.2f   (plain prepared ODBC read)\n", server, "read",
                records_n / e.read, records_n / odbc_read, e.read / odbc_read);
    std::fflush(stdout);
}

// The direct table has the columns the engine's table of the CUST layout
// gets on each server.
const char* const direct_pg_ddl =
    "create table direct_cust (code varchar(6) primary key, name varchar(20) not null, qty integer, "
    "price numeric(7,2), born date, flag varchar(1), tag_1 varchar(3), tag_2 varchar(3), tag_3 varchar(3));"
    "create index direct_cust_1 on direct_cust(name)";
const char* const direct_lite_ddl =
    "create table direct_cust (code varchar(6) not null, name varchar(20) not null, qty integer, "
    "price varchar(11), born date, flag varchar(1), tag_1 varchar(3), tag_2 varchar(3), tag_3 varchar(3));"
    "create unique index direct_cust_pkey on direct_cust(code);"
    "create index direct_cust_1 on direct_cust(name)";

void lite_exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "bench-sql: sqlite: %s: %s\n", sql, err != nullptr ? err : "?");
        sqlite3_free(err);
        std::exit(1);
    }
}

Times direct_sqlite() {
    Times t;
    sqlite3* db = nullptr;
    const std::string path = sqlt::env_or_empty("VORN_TEST_SQLITE_DB");
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "bench-sql: cannot open %s\n", path.c_str());
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 2000);
    lite_exec(db, "drop table if exists direct_cust");
    lite_exec(db, direct_lite_ddl);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into direct_cust (code, name, qty, price, born, flag, tag_1, tag_2, tag_3) "
                       "values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &ins, nullptr);
    auto t0 = clock_type::now();
    lite_exec(db, "begin");
    for (int i = 0; i < records_n; ++i) {
        const std::string code = code_text(i);
        const std::string name = "NAME " + std::to_string(i % 997);
        sqlite3_bind_text(ins, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, i);
        sqlite3_bind_null(ins, 4);
        sqlite3_bind_null(ins, 5);
        for (int c = 6; c <= 9; ++c)
            sqlite3_bind_null(ins, c);
        if (sqlite3_step(ins) != SQLITE_DONE) {
            std::fprintf(stderr, "bench-sql: sqlite insert: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_reset(ins);
    }
    lite_exec(db, "commit");
    t.insert = seconds_since(t0);
    sqlite3_finalize(ins);

    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "select * from direct_cust where code = ?", -1, &sel, nullptr);
    long sum = 0;
    const std::vector<int> order = shuffled(records_n);
    t0 = clock_type::now();
    for (int i : order) {
        const std::string code = code_text(i);
        sqlite3_bind_text(sel, 1, code.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(sel) == SQLITE_ROW)
            sum += sqlite3_column_int(sel, 2);
        sqlite3_reset(sel);
    }
    t.read = seconds_since(t0);
    sqlite3_finalize(sel);

    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "select * from direct_cust order by code", -1, &scan, nullptr);
    t0 = clock_type::now();
    int rows = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        sum += sqlite3_column_int(scan, 2);
        const unsigned char* c = sqlite3_column_text(scan, 0);
        rows += c != nullptr ? 1 : 0;
    }
    t.scan = seconds_since(t0);
    sqlite3_finalize(scan);
    if (rows != records_n)
        std::fprintf(stderr, "bench-sql: sqlite scan saw %d rows\n", rows);
    sink = sink + sum;
    lite_exec(db, "drop table direct_cust");
    sqlite3_close(db);
    return t;
}

PGresult* pg_ok(PGconn* c, PGresult* r, const char* what) {
    const ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK && s != PGRES_SINGLE_TUPLE) {
        std::fprintf(stderr, "bench-sql: libpq %s: %s\n", what, PQerrorMessage(c));
        std::exit(1);
    }
    return r;
}

void pg_exec(PGconn* c, const char* sql) { PQclear(pg_ok(c, PQexec(c, sql), sql)); }

Times direct_pg() {
    Times t;
    const std::string conninfo = "host=" + sqlt::env_or_empty("VORN_TEST_PG_HOST") +
                                 " port=" + sqlt::env_or_empty("VORN_TEST_PG_PORT") +
                                 " dbname=" + sqlt::env_or_empty("VORN_TEST_PG_DB") +
                                 " user=" + sqlt::env_or_empty("VORN_TEST_PG_USER");
    PGconn* c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "bench-sql: libpq connect: %s\n", PQerrorMessage(c));
        std::exit(1);
    }
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    pg_exec(c, "drop table if exists direct_cust");
    pg_exec(c, direct_pg_ddl);
    PQclear(pg_ok(c,
                  PQprepare(c, "ins",
                            "insert into direct_cust (code, name, qty, price, born, flag, tag_1, tag_2, tag_3) "
                            "values ($1, $2, $3, NULL, NULL, NULL, NULL, NULL, NULL)",
                            3, nullptr),
                  "prepare insert"));
    auto t0 = clock_type::now();
    pg_exec(c, "begin");
    for (int i = 0; i < records_n; ++i) {
        const std::string code = code_text(i);
        const std::string name = "NAME " + std::to_string(i % 997);
        const std::string qty = std::to_string(i);
        const char* v[3] = {code.c_str(), name.c_str(), qty.c_str()};
        PQclear(pg_ok(c, PQexecPrepared(c, "ins", 3, v, nullptr, nullptr, 0), "insert"));
    }
    pg_exec(c, "commit");
    t.insert = seconds_since(t0);

    PQclear(pg_ok(c, PQprepare(c, "sel", "select * from direct_cust where code = $1", 1, nullptr),
                  "prepare select"));
    long sum = 0;
    const std::vector<int> order = shuffled(records_n);
    t0 = clock_type::now();
    for (int i : order) {
        const std::string code = code_text(i);
        const char* v[1] = {code.c_str()};
        PGresult* r = pg_ok(c, PQexecPrepared(c, "sel", 1, v, nullptr, nullptr, 0), "select");
        if (PQntuples(r) == 1)
            sum += std::atol(PQgetvalue(r, 0, 2));
        PQclear(r);
    }
    t.read = seconds_since(t0);

    // The scan row by row, as an application steps through it.
    t0 = clock_type::now();
    if (PQsendQuery(c, "select * from direct_cust order by code") != 1 || PQsetSingleRowMode(c) != 1) {
        std::fprintf(stderr, "bench-sql: libpq scan: %s\n", PQerrorMessage(c));
        std::exit(1);
    }
    int rows = 0;
    while (PGresult* r = PQgetResult(c)) {
        if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
            sum += std::atol(PQgetvalue(r, 0, 2));
            ++rows;
        }
        PQclear(r);
    }
    t.scan = seconds_since(t0);
    if (rows != records_n)
        std::fprintf(stderr, "bench-sql: libpq scan saw %d rows\n", rows);
    sink = sink + sum;
    pg_exec(c, "drop table direct_cust");
    PQfinish(c);
    return t;
}

// N reads by key through ODBC alone, on the engine's connection to the
// table: the select prepared once, the key bound as a parameter.
double plain_odbc_read(const std::string& dsn, sbid* cust) {
    sqlt::Table tb(dsn, "cust");
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    if (st == nullptr || !rs_prep_stmt(st, "select * from cust where code = ?")) {
        std::fprintf(stderr, "bench-sql: cannot prepare the plain ODBC read\n");
        std::exit(1);
    }
    sb_fld_map* code = cust->map;  // the first column, the key
    char key[8] = {}, got[8] = {};
    int64_t key_ind = 0, got_ind = 0, qty_ind = 0;
    int32_t qty = 0;
    long sum = 0;
    const std::vector<int> order = shuffled(records_n);
    auto t0 = clock_type::now();
    for (int i : order) {
        std::snprintf(key, sizeof key, "%s", code_text(i).c_str());
        key_ind = 6;
        if (!rs_bind_col(st, 1, code, &key_ind, key, 6) || !rs_exec_plain(st, nullptr) ||
            !bind_col(st, 1, odbc::C_CHAR, got, sizeof got, &got_ind) ||
            !bind_col(st, 3, odbc::C_SLONG, &qty, 0, &qty_ind) || !rs_fetch(st)) {
            std::fprintf(stderr, "bench-sql: plain ODBC read of %s failed\n", key);
            std::exit(1);
        }
        sum += qty;
        rs_close_cursor(st);
    }
    const double t = seconds_since(t0);
    rs_commit_all();
    rs_free_stmt(st, __LINE__);
    sink = sink + sum;
    return t;
}

class BenchSql : public sqlt::SqlFiles {};

TEST_P(BenchSql, EngineAgainstTheDirectLibrary) {
    // The direct library first: the engine's connection keeps its read
    // statements open after the scan.
    const Times d = pg() ? direct_pg() : direct_sqlite();
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    Times e;
    FM_COMMIT(4, 'X', 0);
    auto t0 = clock_type::now();
    for (int i = 0; i < records_n; ++i) {
        std::vector<uint8_t> r = sqlt::cust_rec(code_text(i), "NAME " + std::to_string(i % 997), i);
        a->rec = r.data();
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << i << " " << a->status;
    }
    FM_COMMIT(1, 'X', 0);
    e.insert = seconds_since(t0);
    FM_COMMIT(4, ' ', 0);

    std::vector<uint8_t> r(sqlt::CUST_LEN, ' ');
    a->rec = r.data();
    a->key_no = 0;
    long sum = 0;
    const std::vector<int> order = shuffled(records_n);
    t0 = clock_type::now();
    for (int i : order) {
        const std::string code = code_text(i);
        std::memcpy(r.data(), code.data(), 6);
        a->flags = AF_EXACT;
        ASSERT_EQ(fm_read(a), 1) << code << " " << a->status;
        sum += static_cast<int32_t>(get_u32(r.data(), 26));
    }
    e.read = seconds_since(t0);
    const double odbc_read = plain_odbc_read(dsn_, reinterpret_cast<sbid*>(fm_cur_pfb(a)->ident_addr));

    t0 = clock_type::now();
    a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(a), 1) << a->status;
    int rows = 0;
    for (a->flags = 0; fm_rdnxt(a); a->flags = 0)
        ++rows;
    e.scan = seconds_since(t0);
    EXPECT_EQ(rows, records_n);
    EXPECT_EQ(FM_CLOSE(a, 0), 1);

    if (pg())
        report("postgresql", "libpq", e, d, odbc_read);
    else
        report("sqlite", "sqlite3", e, d, odbc_read);
    sink = sink + sum;
}

const sqlt::Backend servers[] = {sqlt::backends[0], sqlt::backends[1]};
INSTANTIATE_TEST_SUITE_P(Servers, BenchSql, testing::ValuesIn(servers), sqlt::backend_name);

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc)
            records_n = std::max(1, std::min(99999, std::atoi(argv[++i])));
    vt::engine_init();
    return RUN_ALL_TESTS();
}
