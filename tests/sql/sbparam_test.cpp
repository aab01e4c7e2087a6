// Values reach the servers as bound parameters only: key reads,
// positioning, reads by record id, updates and deletes with keys that
// hold quotes, backslashes and SQL find the right record and leave every
// table as it was, on SQLite and on PostgreSQL with backslashes read
// either way.  The line-break substitute travels as a line feed and comes
// back as itself, in values and in keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_files.h"
#include "values/cv.h"

namespace {
using sqlt::code_of;
using sqlt::cust_rec;
using sqlt::CUST_LEN;

class Params : public sqlt::SqlFiles {
protected:
    // The setting of the engine's own session on the data source.
    std::string session_setting(const char* name) {
        sqlt::Table tb(dsn_);
        rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
        EXPECT_NE(st, nullptr);
        if (st == nullptr)
            return "";
        char buf[64] = {};
        int64_t ind = 0;
        std::string v;
        if (rs_exec_plain(st, (std::string("show ") + name).c_str()) &&
            bind_col(st, 1, odbc::C_CHAR, buf, sizeof buf, &ind) && rs_fetch(st))
            v = buf;
        rs_close_cursor(st);
        rs_commit_all();
        rs_free_stmt(st, __LINE__);
        return v;
    }
    // The record's name field without trailing blanks.
    static std::string name_of(const uint8_t* r) {
        std::string s(reinterpret_cast<const char*>(r) + 6, 20);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    void put(arb* a, const std::string& code, const std::string& name) {
        std::vector<uint8_t> r = cust_rec(code, name, 1);
        a->rec = r.data();
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << code << " " << a->status;
    }
    // An exact read on key 0 or 1; the status, or the record's code and
    // name.
    std::string read(arb* a, std::vector<uint8_t>& r, uint8_t key, const std::string& value, uint32_t flags = 0) {
        std::fill(r.begin(), r.end(), ' ');
        std::memcpy(r.data() + (key == 0 ? 0 : 6), value.data(), value.size());
        a->rec = r.data();
        a->key_no = key;
        a->flags = AF_EXACT | flags;
        if (!fm_read(a))
            return std::to_string(a->status);
        return code_of(r.data()) + "/" + name_of(r.data());
    }
    // code|name of every row, in code order, as the server's client sees
    // them; a line feed shown as "^".
    std::string rows() {
        const char* lf = pg() ? "chr(10)" : "char(10)";
        return query(std::string("select replace(code, ") + lf + ", '^'), replace(name, " + lf +
                     ", '^') from cust order by code");
    }
};

// Keys made of SQL: a quote, a backslash before a quote (which a server
// reading backslashes as escapes would take for the end of a quoted
// string), a statement after it, a comment.  Each is found as itself; the
// table the text names survives.
TEST_P(Params, KeysThatHoldSqlAreDataOnEveryServerSetting) {
    if (pg()) {
        const bool off = std::strcmp(GetParam().name, "pg_scs_off") == 0;
        EXPECT_EQ(session_setting("standard_conforming_strings"), off ? "off" : "on");
    }
    query("drop table if exists it");
    query("create table it (x integer)");
    query("insert into it values (1)");
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    const std::vector<std::pair<std::string, std::string>> recs = {
        {"'", "QUOTE"},    {"\\');--", "HOSTILE"},  {"\\", "BACKSLASH"},
        {"\\'", "BS QUOTE"}, {"K1", "\\');drop table it--"}, {"K2", "O'Brien \\' \\\\ x"},
    };
    for (const auto& [code, name] : recs)
        put(a, code, name);
    std::vector<uint8_t> r(CUST_LEN, ' ');
    for (const auto& [code, name] : recs) {
        EXPECT_EQ(read(a, r, 0, code), code + "/" + name) << "by code " << code;
        EXPECT_EQ(read(a, r, 1, name), code + "/" + name) << "by name " << name;
    }
    rs_commit_all();
    EXPECT_EQ(query("select x from it"), "1\n");
    // A read by the record id the last read left.
    EXPECT_EQ(read(a, r, 0, "\\');--"), "\\');--/HOSTILE");
    std::fill(r.begin() + 6, r.end(), ' ');
    a->flags = AF_BY_RECID;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(name_of(r.data()), "HOSTILE");
    // At or after, and after, each key: the codes that follow in the
    // server's order (C collation: byte order).
    std::vector<std::string> order;
    for (const auto& rec : recs)
        order.push_back(rec.first);
    std::sort(order.begin(), order.end());
    for (uint32_t after : {0u, static_cast<uint32_t>(AF_AFTER)})
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::fill(r.begin(), r.end(), ' ');
            std::memcpy(r.data(), order[i].data(), order[i].size());
            a->rec = r.data();
            a->key_no = 0;
            a->flags = after;
            ASSERT_EQ(fm_start(a), 1) << order[i] << " " << a->status;
            std::vector<std::string> got;
            for (a->flags = 0; fm_rdnxt(a); a->flags = 0)
                got.push_back(code_of(r.data()));
            EXPECT_EQ(got, std::vector<std::string>(order.begin() + static_cast<long>(i + (after ? 1 : 0)), order.end()))
                << (after ? "after " : "at or after ") << order[i];
        }
    // A rewrite and a delete of held records named by such keys change
    // those records and no other.
    EXPECT_EQ(read(a, r, 0, "\\');--", AF_HOLD), "\\');--/HOSTILE");
    std::memcpy(r.data() + 6, "CHANGED             ", 20);
    a->flags = 0;
    ASSERT_EQ(fm_rewrite(a), 1) << a->status;
    EXPECT_EQ(read(a, r, 0, "\\'", AF_HOLD), "\\'/BS QUOTE");
    a->flags = 0;
    ASSERT_EQ(fm_del(a), 1) << a->status;
    fm_commit(nullptr, 2);
    EXPECT_EQ(rows(), "'|QUOTE\nK1|\\');drop table it--\nK2|O'Brien \\' \\\\ x\n\\|BACKSLASH\n\\');--|CHANGED\n");
    // A key holding a NUL is refused, never cut.
    std::string nul = "K1";
    nul += '\0';
    EXPECT_EQ(read(a, r, 0, nul + "X"), std::to_string(FM_ST_SYSTEM));
    EXPECT_EQ(query("select x from it"), "1\n");
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
    query("drop table it");
}

// The line-break substitute of a field is a line feed on the server, both
// ways: in a value, in a key written and read by, in a row another client
// wrote with line feeds, in a rewrite.
TEST_P(Params, TheLineBreakSubstituteIsALineFeedOnTheServer) {
    const std::string br(1, static_cast<char>(com->fill_char));
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    put(a, "A", "FIRST");
    put(a, "A" + br + "B", "ONE" + br + "TWO");
    put(a, "A" + br + "C", "NEXT");
    fm_commit(nullptr, 2);
    EXPECT_EQ(rows(), "A|FIRST\nA^B|ONE^TWO\nA^C|NEXT\n");
    std::vector<uint8_t> r(CUST_LEN, ' ');
    EXPECT_EQ(read(a, r, 0, "A" + br + "B"), "A" + br + "B/ONE" + br + "TWO");
    EXPECT_EQ(read(a, r, 1, "ONE" + br + "TWO"), "A" + br + "B/ONE" + br + "TWO");
    // Positioning on such a key.
    std::fill(r.begin(), r.end(), ' ');
    std::memcpy(r.data(), ("A" + br + "B").data(), 3);
    a->key_no = 0;
    a->flags = AF_AFTER;
    ASSERT_EQ(fm_start(a), 1) << a->status;
    a->flags = 0;
    ASSERT_EQ(fm_rdnxt(a), 1) << a->status;
    EXPECT_EQ(code_of(r.data()), "A" + br + "C");
    // A row written with line feeds by another client (once this
    // connection's reads are ended: SQLite locks the file for them).
    rs_commit_all();
    const char* lf = pg() ? "chr(10)" : "char(10)";
    query(std::string("insert into cust (code, name) values ('Z' || ") + lf + " || 'Z', 'X' || " + lf + " || 'Y')");
    EXPECT_EQ(read(a, r, 0, "Z" + br + "Z"), "Z" + br + "Z/X" + br + "Y");
    // A held record of such a key rewritten.
    EXPECT_EQ(read(a, r, 0, "A" + br + "B", AF_HOLD), "A" + br + "B/ONE" + br + "TWO");
    std::memset(r.data() + 6, ' ', 20);
    std::memcpy(r.data() + 6, ("THREE" + br + "FOUR").data(), 10);
    a->flags = 0;
    ASSERT_EQ(fm_rewrite(a), 1) << a->status;
    fm_commit(nullptr, 2);
    EXPECT_EQ(rows(), "A|FIRST\nA^B|THREE^FOUR\nA^C|NEXT\nZ^Z|X^Y\n");
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

// A key value that stands for NULL (a date key on a column that takes
// NULL, holding no date) is looked for with IS NULL: a parameter that is
// NULL equals nothing.
TEST_P(Params, AKeyValueThatStandsForNullIsLookedForAsNull) {
    // The table as the file's keys CODE and NAME make it: BORN a date
    // column that takes NULL; then opened with BORN as key 1.
    {
        File mk("CUST    ");
        ASSERT_EQ(FM_CREATE(&mk.f, com->sess_scope, 0, 0, 15, 15), 1) << mk.f.status;
    }
    File c("CUST    ");
    c.segs[1].offset = 35;
    c.segs[1].length = 4;
    ASSERT_EQ(FM_OPEN(&c.f, com->sess_scope, 0, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    auto born = [](uint8_t* r, int year, int month, int day) {
        if (year == 0) {
            std::memset(r + 35, 0xFF, 4);  // no date
            return;
        }
        univ u;
        u.data = r + 35;
        u.len = 4;
        u.hi = 8;
        u.lo = 5;
        u.stype = DT_BIN_DAYS;
        std::memset(u.sd.v, 0, 8);
        u.sd.v[0] = static_cast<int8_t>(year / 100);
        u.sd.v[1] = static_cast<int8_t>(year % 100);
        u.sd.v[2] = static_cast<int8_t>(month);
        u.sd.v[3] = static_cast<int8_t>(day);
        ASSERT_EQ(cv_ston_date(&u), 1);
    };
    const struct {
        const char* code;
        int year, month, day;
    } recs[] = {{"K1", 0, 0, 0}, {"K2", 2024, 2, 29}, {"K3", 0, 0, 0}};
    for (const auto& x : recs) {
        std::vector<uint8_t> r = cust_rec(x.code, "N", 1);
        born(r.data(), x.year, x.month, x.day);
        a->rec = r.data();
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << x.code << " " << a->status;
    }
    fm_commit(nullptr, 2);
    EXPECT_EQ(query("select code from cust where born is null order by code"), "K1\nK3\n");
    std::vector<uint8_t> r(CUST_LEN, ' ');
    auto exact = [&](int year, int month, int day) {
        std::fill(r.begin(), r.end(), ' ');
        born(r.data(), year, month, day);
        a->rec = r.data();
        a->key_no = 1;
        a->flags = AF_EXACT;
        std::vector<std::string> got;
        if (fm_start(a) != 1)
            return std::vector<std::string>{std::to_string(a->status)};
        for (a->flags = 0; fm_rdnxt(a); a->flags = 0)
            got.push_back(code_of(r.data()));
        std::sort(got.begin(), got.end());
        return got;
    };
    EXPECT_EQ(exact(0, 0, 0), (std::vector<std::string>{"K1", "K3"}));
    EXPECT_EQ(exact(2024, 2, 29), (std::vector<std::string>{"K2"}));
    // The reads' transaction ends, so that the next test may drop the table.
    rs_commit_all();
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

const sqlt::Backend servers[] = {sqlt::backends[0], sqlt::backends[1], sqlt::pg_scs_off};
INSTANTIATE_TEST_SUITE_P(Servers, Params, testing::ValuesIn(servers), sqlt::backend_name);

}  // namespace
