// The text forms of field values in SQL texts, as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"

namespace {

// Makes a packed decimal, right-aligned and filled with zeros. len bytes hold at most 2 * len - 1
// digits, so 4 bytes just take "1234567"; more digits would write before the start of the vector.
std::vector<uint8_t> packed(const char* digits, bool neg, uint16_t len) {
    std::vector<uint8_t> f(len, 0);
    // Half-bytes are counted from the right, and number 0 is the sign, so digits begin at 1. For
    // "1250" in 3 bytes, the 0 goes to the high half of the last byte, 5 and 2 to the middle byte,
    // and 1 to the low half of the first: 01 25 0 and the sign.
    std::size_t nib = 1;
    for (std::size_t i = std::strlen(digits); i-- > 0; ++nib) {
        uint8_t& x = f[len - 1 - nib / 2];
        x = nib % 2 == 1 ? static_cast<uint8_t>((x & 0x0F) | ((digits[i] - '0') << 4))
                         : static_cast<uint8_t>((x & 0xF0) | (digits[i] - '0'));
    }
    // The sign half-byte is taken from the program's own constants for plus and minus one, so the
    // test uses the same sign codes as the code under test.
    f[len - 1] = static_cast<uint8_t>((f[len - 1] & 0xF0) | (neg ? (com->pd_m1[7] & 0x0F) : (com->pd_1[7] & 0x0F)));
    return f;
}

TEST(ValueForms, AsATable) {
    struct Row {
        const char* what;
        uint8_t type;
        std::vector<uint8_t> field;
        uint8_t right;
        // With 1 the value comes without SQL quoting: a quote inside is not doubled, and a number
        // has no leading blank.
        int raw;
        // The number of leading bytes kept for a partial key, with 0 meaning the whole field. With
        // 2 and fill 255, "ABCDE" becomes "AB" and three bytes of 0xFF.
        uint16_t partial;
        int fill;
        std::string text;
    } rows[] = {
        {"packed zero with decimals", 8, packed("0", false, 3), 2, 0, 0, -1, ".00"},
        {"packed 0.05", 8, packed("5", false, 3), 2, 0, 0, -1, ".05"},
        {"packed -12.50", 8, packed("1250", true, 3), 2, 0, 0, -1, "-12.50"},
        {"packed zero without decimals", 8, packed("0", false, 3), 0, 0, 0, -1, "0"},
        {"packed 1234567", 8, packed("1234567", false, 4), 0, 0, 0, -1, "1234567"},
        {"quoted alpha", 1, {'A', '\'', 'B', ' ', ' '}, 0, 0, 0, -1, "'A''B'"},
        {"raw alpha keeps its quote", 1, {'A', '\'', 'B', ' ', ' '}, 0, 1, 0, -1, "A'B"},
        {"blank alpha, not nullable", 1, {' ', ' ', ' '}, 0, 0, 0, -1, "' '"},
        {"partial key with fill 255", 1, {'A', 'B', 'C', 'D', 'E'}, 0, 0, 2, 255, "'AB\xFF\xFF\xFF'"},
        {"logic quoted", 11, {'1'}, 0, 0, 0, -1, "'1'"},
        {"logic raw", 11, {'x'}, 0, 1, 0, -1, "0"},
        {"binary -7", 5, {0xF9, 0xFF, 0xFF, 0xFF}, 0, 0, 0, -1, " -7"},
        {"binary raw", 5, {0x10, 0x27, 0, 0}, 0, 1, 0, -1, "10000"},
    };
    for (const Row& r : rows) {
        sqlt::Table tb("", "t");
        sb_fld_map e;
        e.elem_type = r.type;
        e.fld_len = static_cast<uint16_t>(r.field.size());
        e.right = r.right;
        // Needed for the row with -7: the bytes F9 FF FF FF are negative only when read as signed.
        e.is_signed = 1;
        char out[80] = {};
        // No statement and no null record are passed, so the forms are made without a connection
        // and no row may come out as NULL, not even zeros and blanks.
        const sb_ind* ind = sb_fld_value(&tb.t, out, sizeof out, nullptr, &e, r.field.data(), 0, nullptr, 1, r.raw,
                                         r.partial, r.fill);
        ASSERT_NE(ind, nullptr) << r.what;
        EXPECT_EQ(std::string(out), r.text) << r.what;
        EXPECT_EQ(ind->is_null, 0) << r.what;
    }
}

TEST(ValueForms, NullsOfNullableColumns) {
    sqlt::Table tb("", "t");
    const uint8_t nulls[4] = {0, 0, 0, 0};
    // The null record is all zeros, so a binary zero in a nullable column equals it and becomes
    // NULL.
    tb.t.null_rec = const_cast<uint8_t*>(nulls);
    sb_fld_map e;
    e.elem_type = 5;
    e.fld_len = 4;
    e.nullable = 1;
    const uint8_t zero[4] = {0, 0, 0, 0};
    char out[20] = {};
    const sb_ind* ind = sb_fld_value(&tb.t, out, sizeof out, nullptr, &e, zero, 0, nulls, 1, 0, 0, -1);
    ASSERT_NE(ind, nullptr);
    EXPECT_STREQ(out, "NULL");
    EXPECT_EQ(ind->is_null, 1);
    // no_num_nulls: a numeric field is never NULL.
    tb.t.no_num_nulls = '1';
    // Clears the "NULL" of the first call, so the next check cannot pass or fail on old text.
    out[0] = '\0';
    ind = sb_fld_value(&tb.t, out, sizeof out, nullptr, &e, zero, 0, nulls, 1, 0, 0, -1);
    EXPECT_STREQ(out, " 0");
    // A mandatory alpha column whose value is all blanks is sent with
    // length 1.
    sb_fld_map a;
    a.elem_type = 1;
    a.fld_len = 3;
    a.nullable = 0;
    const uint8_t blanks[3] = {' ', ' ', ' '};
    sb_ind pair;
    // Without a null record, blanks in an alpha field are what counts as empty. The same value is
    // tried twice, and only the nullable flag changes the outcome from one blank to NULL.
    set_null_ind(&tb.t, &a, blanks, nullptr, &pair);
    EXPECT_EQ(pair.is_null, 0);
    EXPECT_EQ(pair.len, 1);
    a.nullable = 1;
    set_null_ind(&tb.t, &a, blanks, nullptr, &pair);
    EXPECT_EQ(pair.is_null, 1);
}

}  // namespace
