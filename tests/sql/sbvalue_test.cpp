// Field values through each server: every element type written as a bound
// parameter and read back through the field map, dates both ways, nulls,
// blank-padded texts, packed values with scales, values at their limits;
// values that hold quotes, semicolons or NUL.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {
using sqlt::OnBackend;
using sqlt::Table;

// The record of the tests: every element type at a fixed offset.
namespace vrec {
constexpr uint16_t alpha = 0, alpha_len = 12;   // alpha 12
constexpr uint16_t tiny = 12;                   // signed binary 1
constexpr uint16_t small = 13;                  // signed binary 2
constexpr uint16_t big = 15;                    // signed binary 4
constexpr uint16_t money = 19, money_len = 5;   // signed packed 7.2
constexpr uint16_t day = 24;                    // binary date (day number), century to day
constexpr uint16_t stamp = 28;                  // binary date and time, century to hundredths
constexpr uint16_t flag = 36;                   // logic
constexpr uint16_t size = 37;
}  // namespace vrec

sb_fld_desc desc(const char* name, uint8_t type, uint16_t len, uint16_t off, uint8_t sign = 0, uint8_t left = 0,
                 uint8_t right = 0) {
    sb_fld_desc d;
    std::memset(d.name, ' ', sizeof d.name);
    std::memcpy(d.name, name, std::strlen(name));
    std::memset(d.mask, ' ', sizeof d.mask);
    d.elem_type = type;
    d.length = len;
    d.offset = off;
    d.is_signed = sign;
    d.left = left;
    d.right = right;
    return d;
}
const std::vector<sb_fld_desc> fields = {
    desc("A", 1, vrec::alpha_len, vrec::alpha),  desc("TINY", 5, 1, vrec::tiny, 1),
    desc("SMALL", 5, 2, vrec::small, 1),        desc("BIG", 5, 4, vrec::big, 1),
    desc("MONEY", 8, vrec::money_len, vrec::money, 1, 7, 2),
    desc("DAY", 7, 4, vrec::day, 0, 8, 5),      desc("STAMP", 7, 8, vrec::stamp, 0, 8, 1),
    desc("FLAG", 11, 1, vrec::flag),
};

void put_date(uint8_t* f, uint16_t len, uint8_t hi, uint8_t lo, std::initializer_list<int> parts) {
    univ u;
    u.data = f;
    u.len = len;
    u.hi = hi;
    u.lo = lo;
    u.stype = DT_BIN_DAYS;
    std::memset(u.sd.v, 0, 8);
    int i = 0;
    for (int p : parts)
        u.sd.v[i++] = static_cast<int8_t>(p);
    ASSERT_EQ(cv_ston_date(&u), 1);
}
void put_packed(uint8_t* f, const char* text) {
    std::memset(f, 0, vrec::money_len);
    // Digits from the right, the sign in the last nibble.
    std::string digits;
    bool neg = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '-')
            neg = true;
        else if (*p >= '0' && *p <= '9')
            digits += *p;
    }
    std::size_t nib = 1;
    for (std::size_t i = digits.size(); i-- > 0; ++nib) {
        uint8_t& x = f[vrec::money_len - 1 - nib / 2];
        x = nib % 2 == 1 ? static_cast<uint8_t>((x & 0x0F) | ((digits[i] - '0') << 4))
                         : static_cast<uint8_t>((x & 0xF0) | (digits[i] - '0'));
    }
    f[vrec::money_len - 1] = static_cast<uint8_t>((f[vrec::money_len - 1] & 0xF0) |
                                                  (neg ? (com->pd_m1[7] & 0x0F) : (com->pd_1[7] & 0x0F)));
}

// The null record: blanks, binary zero, packed zero, no date.
std::vector<uint8_t> null_record() {
    std::vector<uint8_t> r(vrec::size, ' ');
    std::memset(r.data() + vrec::tiny, 0, 7);
    put_packed(r.data() + vrec::money, "0");
    std::memset(r.data() + vrec::day, 0xFF, 12);
    r[vrec::flag] = '0';
    return r;
}

struct Values {
    const char* what;
    std::string alpha;
    int8_t tiny;
    int16_t small;
    int32_t big;
    const char* money;
    std::vector<int> day;    // century, year, month, day; empty: no date
    std::vector<int> stamp;  // the eight parts; empty: no date
    char flag;
};

std::vector<uint8_t> record_of(const Values& v) {
    std::vector<uint8_t> r = null_record();
    std::memset(r.data(), ' ', vrec::alpha_len);
    std::memcpy(r.data(), v.alpha.data(), std::min<std::size_t>(v.alpha.size(), vrec::alpha_len));
    r[vrec::tiny] = static_cast<uint8_t>(v.tiny);
    put_u16(r.data(), vrec::small, static_cast<uint16_t>(v.small));
    put_u32(r.data(), vrec::big, static_cast<uint32_t>(v.big));
    put_packed(r.data() + vrec::money, v.money);
    if (!v.day.empty())
        put_date(r.data() + vrec::day, 4, 8, 5, {v.day[0], v.day[1], v.day[2], v.day[3], 0, 0, 0, 0});
    if (!v.stamp.empty())
        put_date(r.data() + vrec::stamp, 8, 8, 1,
                 {v.stamp[0], v.stamp[1], v.stamp[2], v.stamp[3], v.stamp[4], v.stamp[5], v.stamp[6], v.stamp[7]});
    r[vrec::flag] = static_cast<uint8_t>(v.flag);
    return r;
}

class Values_ : public OnBackend {
protected:
    // Creates t_val with the types the back end chooses and builds the
    // table's field map from it.
    void make_table(Table& tb) {
        rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
        ASSERT_NE(st, nullptr);
        sqlt::exec(st, "drop table t_val");
        std::string sql = "create table t_val (";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            char clause[100] = {};
            ASSERT_EQ(rs_col_clause(&tb.t, st, nullptr, &fields[i], clause, sizeof clause, nullptr), 1);
            char col[40];
            sb_sql_name(col, fields[i].name, 22);
            sql += (i > 0 ? ", " : "") + std::string(col) + clause;
        }
        sql += " )";
        ASSERT_EQ(sqlt::exec(st, sql), 0u) << sql;
        rs_free_stmt(st, __LINE__);
        nulls_ = null_record();
        tb.t.null_rec = nulls_.data();
        uint32_t status = 0;
        ASSERT_NE(sb_bld_fld_map_from(&tb.t, fields.data(), fields.size(), &status), nullptr) << status;
        EXPECT_EQ(status, 0u);
    }
    // Inserts a record with every value a bound parameter, as the insert
    // of the driver binds them.
    void insert(Table& tb, std::vector<uint8_t>& rec) {
        rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
        ASSERT_NE(st, nullptr);
        std::string sql = "insert into t_val values (";
        int n = 0;
        for (sb_fld_map* e = tb.t.map; e != nullptr; e = e->next)
            sql += n++ > 0 ? ", ?" : "?";
        sql += ")";
        ASSERT_EQ(rs_prep_stmt(st, sql.c_str()), 1);
        uint16_t par = 0;
        for (sb_fld_map* e = tb.t.map; e != nullptr; e = e->next) {
            ++par;
            if (e->bind_off == 0xFFFFFFFF) {
                set_null_ind(&tb.t, e, rec.data(), tb.t.null_rec, nullptr);
                ASSERT_EQ(rs_bind_col(st, par, e, &e->ind, rec.data() + e->offset, 0), 1) << e->col_name;
            } else {
                char* out = reinterpret_cast<char*>(tb.t.bind_buf + e->bind_off);
                std::memset(out, 0, e->bind_len);
                const sb_ind* ind = sb_fld_value(&tb.t, out, e->bind_len, st, e, rec.data(), e->offset,
                                                 tb.t.null_rec, 1, 1, 0, -1);
                ASSERT_NE(ind, nullptr) << e->col_name;
                e->ind = ind->len;
                e->null_flag = ind->is_null;
                ASSERT_EQ(rs_bind_col(st, par, e, &e->ind, out, e->bind_len), 1) << e->col_name;
            }
            rs_set_null(e);
        }
        ASSERT_EQ(rs_exec_plain(st, nullptr), 1) << rs_xlate_stat(nullptr, nullptr, st);
        ASSERT_EQ(rs_commit_all(), 1);
        rs_free_stmt(st, __LINE__);
    }
    // Reads the rows back in the order of the alpha column.
    std::vector<std::vector<uint8_t>> read_all(Table& tb) {
        std::vector<std::vector<uint8_t>> out;
        rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
        EXPECT_NE(st, nullptr);
        if (st == nullptr)
            return out;
        std::vector<uint8_t> rec(vrec::size, 0xEE);
        EXPECT_EQ(rs_exec_plain(st, "select * from t_val order by coalesce(tiny, 0)"), 1);
        EXPECT_EQ(bind_buffer(&tb.t, rec.data(), tb.t.bind_buf, st, nullptr, nullptr), 1);
        while (rs_fetch(st)) {
            sb_fetch_rec(st, &tb.t, rec.data(), nullptr);
            out.push_back(rec);
            std::fill(rec.begin(), rec.end(), 0xEE);
        }
        rs_close_cursor(st);
        rs_commit_all();
        rs_free_stmt(st, __LINE__);
        return out;
    }
    void drop(Table& tb) {
        rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
        sqlt::exec(st, "drop table t_val");
        rs_free_stmt(st, __LINE__);
    }
    std::vector<uint8_t> nulls_;
};

std::string hex(const std::vector<uint8_t>& r) {
    std::string s;
    char b[4];
    for (uint8_t c : r) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}

TEST_P(Values_, EveryElementTypeComesBackAsItWasWritten) {
    Table tb(dsn_, "t_val");
    make_table(tb);
    // Rows in the order of their 1-byte value.
    const Values rows[] = {
        {"lowest binaries", "low", -128, -32768, INT_MIN, "-9999999.99", {19, 0, 1, 1}, {19, 70, 1, 1, 0, 0, 0, 0}, '1'},
        {"negative packed with a scale", "O'Brien; --", -5, -1, -100000, "-12.50", {20, 24, 2, 29}, {20, 24, 2, 29, 23, 59, 59, 99}, '0'},
        // Blank alpha, zero binaries equal to the null record, packed zero
        // and no dates: the nullable columns get NULL and come back as the
        // null record's values.
        {"nulls", "", 0, 0, 0, "0", {}, {}, '0'},
        {"small packed", "a", 1, 2, 3, "0.05", {20, 0, 12, 31}, {20, 0, 12, 31, 12, 0, 0, 1}, '1'},
        {"LATIN1 text and blank padding", "caf\xE9 au lait", 100, 1000, 70000, "7", {21, 0, 3, 1}, {21, 0, 3, 1, 1, 2, 3, 4}, '0'},
        {"highest binaries", "high", 127, 32767, INT_MAX, "9999999.99", {20, 99, 12, 31}, {20, 99, 12, 31, 23, 59, 59, 0}, '1'},
    };
    std::vector<std::vector<uint8_t>> want;
    for (const Values& v : rows) {
        std::vector<uint8_t> rec = record_of(v);
        insert(tb, rec);
        want.push_back(rec);
    }
    std::vector<std::vector<uint8_t>> got = read_all(tb);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(hex(got[i]), hex(want[i])) << rows[i].what;
    // The servers hold the values in their own forms.
    EXPECT_EQ(query("select a, money from t_val where tiny = -5"), pg() ? "O'Brien; --|-12.50\n" : "O'Brien; --|-12.50\n");
    EXPECT_EQ(query("select count(*) from t_val where a is null and day is null and money is null"), "1\n");
    EXPECT_EQ(query("select day from t_val where tiny = -5"), "2024-02-29\n");
    drop(tb);
}

TEST_P(Values_, LiteralsCannotChangeAStatement) {
    Table tb(dsn_, "t_val");
    make_table(tb);
    Values v{"quotes", "x'); drop", 1, 1, 1, "1", {20, 24, 1, 1}, {}, '1'};
    std::vector<uint8_t> rec = record_of(v);
    insert(tb, rec);
    sb_fld_map* a = tb.t.map;  // the alpha column
    ASSERT_STREQ(a->col_name, "a");
    // A quoted literal doubles the quote: the text arrives as data (on a
    // server reading standard strings; the driver's statements take every
    // value as a parameter and show the quoted form in the SQL log only).
    char where[200] = "select count(*) from t_val where a = ";
    ASSERT_NE(sb_fld_value(&tb.t, where, sizeof where, nullptr, a, rec.data(), vrec::alpha, nullptr, 0, 0, 0, -1),
              nullptr);
    EXPECT_STREQ(where, "select count(*) from t_val where a = 'x''); drop'");
    EXPECT_EQ(query(where), "1\n");
    // A NUL inside a value is refused, and nothing is appended.
    rec[vrec::alpha + 2] = '\0';
    char text[100] = "a = ";
    EXPECT_EQ(sb_fld_value(&tb.t, text, sizeof text, nullptr, a, rec.data(), vrec::alpha, nullptr, 0, 0, 0, -1),
              nullptr);
    EXPECT_STREQ(text, "a = ");
    EXPECT_EQ(sb_fld_value(&tb.t, text, sizeof text, nullptr, a, rec.data(), vrec::alpha, nullptr, 0, 1, 0, -1),
              nullptr);
    drop(tb);
}


// A date of a key is a text of its digits; a text with a blank among its
// digits reads as no date.
TEST_P(Values_, ADateOfAKeyTravelsAsItsDigits) {
    Table tb(dsn_, "t_kdate");
    const sb_fld_desc day = desc("KDAY", 7, 4, 0, 0, 8, 5);
    sdb seg{};
    seg.offset = 0;
    seg.length = 4;
    kdb key{};
    key.seg_count = 1;
    key.segs = &seg;
    pfb p;
    p.keys = &key;
    p.key_count = 1;
    p.rec_len = 4;
    tb.t.phys = &p;
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    sqlt::exec(st, "drop table t_kdate");
    char clause[100] = {};
    ASSERT_EQ(rs_col_clause(&tb.t, st, &p, &day, clause, sizeof clause, nullptr), 1);
    EXPECT_STREQ(clause, " varchar(8) not null");
    ASSERT_EQ(sqlt::exec(st, std::string("create table t_kdate (kday") + clause + ")"), 0u);
    uint32_t status = 0;
    ASSERT_NE(sb_bld_fld_map_from(&tb.t, &day, 1, &status), nullptr) << status;
    sb_fld_map* e = tb.t.map;
    ASSERT_EQ(e->buf_type, odbc::C_CHAR);
    ASSERT_EQ(e->cnv, rs_scan_date);
    std::vector<uint8_t> rec(4);
    put_date(rec.data(), 4, 8, 5, {20, 24, 2, 29, 0, 0, 0, 0});
    char lit[40] = {};
    ASSERT_NE(sb_fld_value(&tb.t, lit, sizeof lit, st, e, rec.data(), 0, nullptr, 0, 0, 0, -1), nullptr);
    EXPECT_STREQ(lit, "'20240229'");
    ASSERT_EQ(rs_prep_stmt(st, "insert into t_kdate values (?)"), 1);
    char* out = reinterpret_cast<char*>(tb.t.bind_buf + e->bind_off);
    std::memset(out, 0, e->bind_len);
    const sb_ind* ind = sb_fld_value(&tb.t, out, e->bind_len, st, e, rec.data(), 0, nullptr, 1, 1, 0, -1);
    ASSERT_NE(ind, nullptr);
    e->ind = ind->len;
    ASSERT_EQ(rs_bind_col(st, 1, e, &e->ind, out, e->bind_len), 1);
    ASSERT_EQ(rs_exec_plain(st, nullptr), 1) << rs_xlate_stat(nullptr, nullptr, st);
    rs_commit_all();
    EXPECT_EQ(query("select kday from t_kdate"), "20240229\n");
    query("insert into t_kdate values ('2024 229')");
    ASSERT_EQ(rs_exec_plain(st, "select kday from t_kdate order by kday desc"), 1);
    std::vector<uint8_t> got(4, 0xEE);
    ASSERT_EQ(bind_buffer(&tb.t, got.data(), tb.t.bind_buf, st, nullptr, nullptr), 1);
    ASSERT_EQ(rs_fetch(st), 1);
    sb_fetch_rec(st, &tb.t, got.data(), nullptr);
    EXPECT_EQ(hex(got), hex(rec));
    ASSERT_EQ(rs_fetch(st), 1);
    sb_fetch_rec(st, &tb.t, got.data(), nullptr);
    EXPECT_EQ(hex(got), "FFFFFFFF") << "a blank among the digits";
    rs_close_cursor(st);
    rs_commit_all();
    sqlt::exec(st, "drop table t_kdate");
    rs_free_stmt(st, __LINE__);
}

INSTANTIATE_TEST_SUITE_P(Servers, Values_, testing::ValuesIn(sqlt::backends), sqlt::backend_name);

}  // namespace
