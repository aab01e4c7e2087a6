// Dates kept as text in the record ("20250115"): the field description
// takes the element's input mask, which lays the text out, and the value
// travels to a date column and back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "values/cv.h"

namespace {
using sqlt::OnBackend;
using sqlt::Table;

// Builds the design record of an eight-character text element at offset 0. Everything not set
// stays blank, which is also how an absent mask looks.
std::vector<uint8_t> text_date_element(const char* input_mask, const char* display_mask) {
    std::vector<uint8_t> el(elem_rec::size, ' ');
    std::memcpy(el.data() + elem_rec::name, "SINCE", 5);
    el[elem_rec::storage] = 1;
    el[elem_rec::offset] = 0;
    el[elem_rec::offset + 1] = 0;
    // Two-byte numbers are stored low byte first, so 8 and 0 make a length of 8.
    el[elem_rec::length] = 8;
    el[elem_rec::length + 1] = 0;
    el[elem_rec::occurrences] = 1;
    el[elem_rec::occurrences + 1] = 0;
    el[elem_rec::type] = DT_TEXT;
    el[elem_rec::hi] = 8;
    el[elem_rec::lo] = 5;
    // The masks are copied without a terminator, and an empty one copies nothing, leaving its
    // field blank.
    std::memcpy(el.data() + elem_rec::mask1, input_mask, std::strlen(input_mask));
    std::memcpy(el.data() + elem_rec::mask2, display_mask, std::strlen(display_mask));
    return el;
}

TEST(SqlFieldDescription, ADateTakesItsInputMaskElseItsDisplayMask) {
    struct Row {
        const char* what;
        const char* input;
        const char* display;
        const char* want;
    };
    const Row rows[] = {
        {"input mask only", "08070605", "", "08070605"},
        {"both: the input mask lays the text out", "08070605", "05/06/0807", "08070605"},
        {"display mask only", "", "08070605", "08070605"},
        {"neither", "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::vector<uint8_t> el = text_date_element(r.input, r.display);
        sb_fld_desc d;
        sb_fld_from_elem(el.data(), &d);
        // The mask has a fixed size and need not end in a NUL, so the string is built with its
        // length. Trimming turns an all-blank mask into "", the value the last row expects.
        std::string mask(d.mask, sizeof d.mask);
        mask.erase(mask.find_last_not_of(' ') + 1);
        EXPECT_EQ(mask, r.want);
        EXPECT_EQ(d.elem_type, DT_TEXT);
        EXPECT_EQ(d.left, 8);
        EXPECT_EQ(d.right, 5);
    }
}

class TextDates : public OnBackend {};

TEST_P(TextDates, ATextDateTravelsToADateColumnAndBack) {
    Table tb(dsn_, "t_tdate");
    const std::vector<uint8_t> el = text_date_element("08070605", "");
    sb_fld_desc since;
    sb_fld_from_elem(el.data(), &since);
    rs_stmt* st = rs_alloc_stmt(&tb.t, __LINE__);
    ASSERT_NE(st, nullptr);
    // Removes a table left by an earlier run. The result is ignored because normally there is
    // none.
    sqlt::exec(st, "drop table t_tdate");
    char clause[100] = {};
    // The clause holds only the type and the NULL option, with a leading blank, so it can follow
    // the column name directly in the create statement.
    ASSERT_EQ(rs_col_clause(&tb.t, st, nullptr, &since, clause, sizeof clause, nullptr), 1);
    EXPECT_STREQ(clause, " date null");
    ASSERT_EQ(sqlt::exec(st, std::string("create table t_tdate (since") + clause + ")"), 0u);
    uint32_t status = 0;
    std::vector<uint8_t> nulls(8, ' ');
    // The null record is what a field is compared with to decide on NULL. It is blank here, so
    // "20250115" differs from it and must be sent as a value.
    tb.t.null_rec = nulls.data();
    ASSERT_NE(sb_bld_fld_map_from(&tb.t, &since, 1, &status), nullptr) << status;
    sb_fld_map* e = tb.t.map;
    // This offset marks an entry without a place in the bind buffer. It must be ruled out before
    // the offset is added to bind_buf below.
    ASSERT_NE(e->bind_off, 0xFFFFFFFFu);

    std::vector<uint8_t> rec = {'2', '0', '2', '5', '0', '1', '1', '5'};
    char lit[40] = {};
    // The literal form comes first: the mask 08070605 reads "20250115" as year, month and day, and
    // the result is quoted with dashes. The call for binding further down asks for the raw form
    // instead.
    ASSERT_NE(sb_fld_value(&tb.t, lit, sizeof lit, st, e, rec.data(), 0, nullptr, 0, 0, 0, -1), nullptr);
    EXPECT_STREQ(lit, "'2025-01-15'");
    ASSERT_EQ(rs_prep_stmt(st, "insert into t_tdate values (?)"), 1);
    char* out = reinterpret_cast<char*>(tb.t.bind_buf + e->bind_off);
    std::memset(out, 0, e->bind_len);
    const sb_ind* ind = sb_fld_value(&tb.t, out, e->bind_len, st, e, rec.data(), 0, tb.t.null_rec, 1, 1, 0, -1);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(ind->is_null, 0) << "a date in the record is no NULL";
    // The indicator is copied into the map entry because its address is bound. ODBC reads the
    // bound buffer and length at execution, so both must stay valid until rs_exec_plain has run.
    e->ind = ind->len;
    e->null_flag = ind->is_null;
    ASSERT_EQ(rs_bind_col(st, 1, e, &e->ind, out, e->bind_len), 1);
    rs_set_null(e);
    ASSERT_EQ(rs_exec_plain(st, nullptr), 1) << rs_xlate_stat(nullptr, nullptr, st);
    // The insert is committed before query() looks at the table from outside this statement.
    rs_commit_all();
    EXPECT_EQ(query("select since from t_tdate"), "2025-01-15\n");

    ASSERT_EQ(rs_exec_plain(st, "select since from t_tdate"), 1);
    // The filler 0xEE cannot occur in the expected text, so a byte the fetch fails to set shows up
    // in the comparison.
    std::vector<uint8_t> got(8, 0xEE);
    // The columns are bound to bind_buf before the fetch; sb_fetch_rec then converts from there
    // into the record, turning 2025-01-15 back into eight digits.
    ASSERT_EQ(bind_buffer(&tb.t, got.data(), tb.t.bind_buf, st, nullptr, nullptr), 1);
    ASSERT_EQ(rs_fetch(st), 1);
    sb_fetch_rec(st, &tb.t, got.data(), nullptr);
    EXPECT_EQ(std::string(got.begin(), got.end()), "20250115");
    // The cursor is closed and the read transaction ended before the drop, which an open read
    // could block.
    rs_close_cursor(st);
    rs_commit_all();
    sqlt::exec(st, "drop table t_tdate");
    rs_free_stmt(st, __LINE__);
}

INSTANTIATE_TEST_SUITE_P(Servers, TextDates, testing::ValuesIn(sqlt::backends), sqlt::backend_name);

}  // namespace
