// Column types of new tables: the server's own type list, the type chosen
// for each element type, explicit and template data types of the column
// controls, and the null clauses; on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"

namespace {
using sqlt::OnBackend;
using sqlt::Table;

class ColumnClauses : public OnBackend {};

TEST_P(ColumnClauses, EachElementTypeGetsTheServersType) {
    Table tb(dsn_);
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    // One key of one segment: the field at offset 0.
    sdb seg{};
    seg.offset = 0;
    seg.length = 8;
    kdb key{};
    key.seg_count = 1;
    key.segs = &seg;
    pfb p;
    p.keys = &key;
    p.key_count = 1;
    struct Row {
        const char* what;
        uint8_t type;
        uint16_t len;
        uint8_t is_signed, left, right;
        uint16_t offset;  // 0: the key's segment
        const char* controls;  // data type of the column controls, or null
        int ok;
        const char* sqlite;
        const char* pg;
    } rows[] = {
        {"alpha", 1, 10, 0, 0, 0, 20, nullptr, 1, " varchar(10) null", " varchar(10) null"},
        {"alpha of a key", 1, 8, 0, 0, 0, 0, nullptr, 1, " varchar(8) not null", " varchar(8) not null"},
        {"logic", 11, 1, 0, 0, 0, 20, nullptr, 1, " varchar(1) null", " varchar(1) null"},
        {"date", 7, 4, 0, 8, 5, 20, nullptr, 1, " date null", " date null"},
        // A date of a key is a text of its digits: key order is text order.
        {"date of a key", 7, 4, 0, 8, 5, 0, nullptr, 1, " varchar(8) not null", " varchar(8) not null"},
        {"date and time", 7, 8, 0, 8, 1, 20, nullptr, 1, " timestamp null", " timestamptz null"},
        {"time", 7, 4, 0, 4, 2, 20, nullptr, 1, " time null", " time null"},
        {"year and month", 4, 6, 0, 8, 6, 20, nullptr, 1, " varchar(6) null", " varchar(6) null"},
        {"signed binary of 1 byte", 5, 1, 1, 0, 0, 20, nullptr, 1, " tinyint null", " int2 null"},
        {"signed binary of 2 bytes", 5, 2, 1, 0, 0, 20, nullptr, 1, " smallint null", " int2 null"},
        {"signed binary of 4 bytes", 5, 4, 1, 0, 0, 20, nullptr, 1, " integer null", " int4 null"},
        // No server offers an unsigned integer: a text of its 10 digits.
        {"unsigned binary of 4 bytes", 5, 4, 0, 0, 0, 20, nullptr, 1, " varchar(10) null", " varchar(10) null"},
        // SQLite offers no NUMERIC with a scale: a text of 7 + 2 digits, the
        // point and the sign.
        {"signed packed 7.2", 8, 5, 1, 7, 2, 20, nullptr, 1, " varchar(11) null", " numeric(9,2) null"},
        {"unsigned packed 5.0", 8, 3, 0, 5, 0, 20, nullptr, 1, " varchar(5) null", " numeric(5,0) null"},
        {"template type", 8, 5, 1, 7, 2, 20, "decimal($(precision),$(scale))", 1, " decimal(9,2) null",
         " decimal(9,2) null"},
        {"explicit numeric", 8, 5, 1, 7, 2, 20, "numeric", 1, " numeric(9,2) null", " numeric(9,2) null"},
        {"explicit char", 1, 5, 0, 0, 0, 20, "char", 1, " char(5) null", " char(5) null"},
        {"date for an alpha field", 1, 5, 0, 0, 0, 20, "date", 0, "", ""},
        {"numeric for an alpha field", 1, 5, 0, 0, 0, 20, "number", 0, "", ""},
        {"a template that is not a type clause", 1, 5, 0, 0, 0, 20, "x;drop table t", 0, "", ""},
        {"an unknown placeholder", 1, 5, 0, 0, 0, 20, "char($(width))", 0, "", ""},
        {"alpha group", 2, 5, 0, 0, 0, 20, nullptr, 0, "", ""},
    };
    for (const Row& r : rows) {
        sb_fld_desc d;
        std::memset(d.name, ' ', sizeof d.name);
        std::memcpy(d.name, "FIELD", 5);
        std::memset(d.mask, ' ', sizeof d.mask);
        d.elem_type = r.type;
        d.length = r.len;
        d.is_signed = r.is_signed;
        d.left = r.left;
        d.right = r.right;
        d.offset = r.offset;
        uint8_t ctl[61];
        std::memset(ctl, ' ', sizeof ctl);
        if (r.controls != nullptr)
            std::memcpy(ctl, r.controls, std::strlen(r.controls));
        char out[200] = {};
        int ok = -1;
        vt::reports([&] { ok = rs_col_clause(&tb.t, st, &p, &d, out, sizeof out, r.controls != nullptr ? ctl : nullptr); });
        EXPECT_EQ(ok, r.ok) << r.what;
        EXPECT_STREQ(out, pg() ? r.pg : r.sqlite) << r.what;
    }
    rs_free_stmt(st, __LINE__);
}

TEST_P(ColumnClauses, IndexesCarryTheKeys) {
    Table tb(dsn_, "t_idx");
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    sqlt::exec(st, "drop table t_idx");
    ASSERT_EQ(sqlt::exec(st, "create table t_idx (a varchar(4) not null, b integer, c varchar(2))"), 0u);
    // Entries of the three columns at offsets 0, 4 and 8.
    sb_fld_map ea, eb, ec;
    std::strcpy(ea.col_name, "a");
    std::strcpy(eb.col_name, "b");
    std::strcpy(ec.col_name, "c");
    eb.offset = 4;
    ec.offset = 8;
    ea.next = &eb;
    eb.next = &ec;
    tb.t.map = &ea;
    sdb s0{}, s1[2]{};
    s0.offset = 0;
    s1[0].offset = 8;
    s1[1].offset = 4;
    kdb keys[2]{};
    keys[0].key_no = 0;
    keys[0].seg_count = 1;
    keys[0].segs = &s0;
    keys[1].key_no = 1;
    keys[1].flags = KF_DUPS;
    keys[1].seg_count = 2;
    keys[1].segs = s1;
    pfb p;
    p.keys = keys;
    p.key_count = 2;
    char cmd[512];
    // Key 0 is unique whatever its duplicates bit says: a compiled file
    // whose key field has no key option carries the bit on key 0 too
    // (flags 0x15).
    for (const uint8_t key0_flags : {uint8_t{0}, uint8_t{0x15}}) {
        SCOPED_TRACE(key0_flags);
        keys[0].flags = key0_flags;
        ASSERT_EQ(rs_create_indexes(&tb.t, &p, cmd, sizeof cmd, st), 1) << cmd;
        EXPECT_STREQ(cmd, "create   index t_idx_1 on t_idx( c, b )");
        rs_commit_all();
        if (pg()) {
            EXPECT_EQ(query("select indexname, indexdef from pg_indexes where tablename = 't_idx' order by 1"),
                      "t_idx_1|CREATE INDEX t_idx_1 ON public.t_idx USING btree (c, b)\n"
                      "t_idx_pkey|CREATE UNIQUE INDEX t_idx_pkey ON public.t_idx USING btree (a)\n");
        } else {
            // The driver hands the statement over in its own spelling.
            EXPECT_EQ(query("select name, lower(sql) from sqlite_master where type = 'index' and tbl_name = 't_idx' "
                            "order by 1"),
                      "t_idx_1|create index t_idx_1 on t_idx( c, b )\n"
                      "t_idx_pkey|create unique index t_idx_pkey on t_idx( a )\n");
        }
        ASSERT_EQ(rs_drop_indexes("t_idx", &p, cmd, sizeof cmd, st), 1);
        rs_commit_all();
        if (pg())
            EXPECT_EQ(query("select count(*) from pg_indexes where tablename = 't_idx'"), "0\n");
        else
            EXPECT_EQ(query("select count(*) from sqlite_master where type = 'index' and tbl_name = 't_idx'"), "0\n");
    }
    tb.t.map = nullptr;
    sqlt::exec(st, "drop table t_idx");
    rs_free_stmt(st, __LINE__);
}

INSTANTIATE_TEST_SUITE_P(Servers, ColumnClauses, testing::ValuesIn(sqlt::backends), sqlt::backend_name);

}  // namespace
