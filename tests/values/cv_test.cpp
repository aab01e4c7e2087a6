// Conversion items, blocks, the dispatch and the logic kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

// An ELEMENT record with the bytes the conversions read.
struct Element {
    // Every byte not set by the constructor stays zero, so a test that needs another field, such
    // as the token width, puts it into rec after construction.
    uint8_t rec[elem_rec::size];
    Element(uint8_t type, uint16_t len, uint8_t hi, uint8_t lo, const char* mask = "", const char* mask2 = "") {
        std::memset(rec, 0, sizeof rec);
        // The name and the null text are character fields, so they are blanked again after the
        // memset; zeros there would not read as empty text.
        std::memset(rec + elem_rec::name, ' ', 22);
        std::memset(rec + elem_rec::null_text, ' ', 33);
        put_text(rec, elem_rec::mask1, 60, mask);
        put_text(rec, elem_rec::mask2, 60, mask2);
        rec[elem_rec::type] = type;
        put_u16(rec, elem_rec::length, len);
        rec[elem_rec::hi] = hi;
        rec[elem_rec::lo] = lo;
        rec[elem_rec::fill] = ' ';
        rec[elem_rec::is_signed] = '1';
    }
};

// The two checks complement each other. Comparing the bytes of two stores catches a member that
// sitm_load drops, while a member that sitm_store itself drops would be zero in both and shows
// only in the field checks.
TEST(StoredForms, SourceItemIs192BytesAndRoundTrips) {
    Element e(ET_PACKED, 8, 7, 2, "-9,999,999.99");
    sitm s;
    ASSERT_EQ(cv_bld_sitm(&s, e.rec, nullptr, "ABC", "01"), 1);
    s.row = 7;
    s.col = 12;
    s.extra = 3;
    uint8_t r[sitm_rec::size];
    sitm_store(s, r);
    EXPECT_EQ(r[sitm_rec::type], ET_PACKED);
    EXPECT_EQ(get_u16(r, sitm_rec::len), 8);
    EXPECT_EQ(get_u32(r, sitm_rec::row), 7u);
    EXPECT_EQ(get_u32(r, sitm_rec::col), 12u);
    EXPECT_EQ(get_text(r, sitm_rec::disp_mask, 13), "-9,999,999.99");
    EXPECT_EQ(r[sitm_rec::hi], 7);
    EXPECT_EQ(r[sitm_rec::lo], 2);
    EXPECT_EQ(r[sitm_rec::extra], 3);
    EXPECT_EQ(r[sitm_rec::num_default], 0);
    // 32767 is the width of an item that was given none; AlphaGeometry below passes the same
    // number for rows and width that are left open.
    EXPECT_EQ(get_u32(r, sitm_rec::width), 32767u);
    sitm back;
    sitm_load(r, back);
    uint8_t again[sitm_rec::size];
    sitm_store(back, again);
    EXPECT_EQ(std::memcmp(r, again, sizeof r), 0);
}

TEST(StoredForms, ConversionBlockOffsetsCompiledModulesUse) {
    // Items keep their block at offset 12 of the compiled item record; these
    // are the block's fields that the process compiler and the reports read.
    static_assert(cnv_rec::int_len == 28 - 12);
    static_assert(cnv_rec::type == 30 - 12);
    static_assert(cnv_rec::rows == 36 - 12);
    static_assert(cnv_rec::width == 40 - 12);
    // The alpha and the date fields are both counted from area, so they share the same bytes and
    // the block's type decides which of them apply.
    static_assert(cnv_rec::area + cnv_rec::alp::mask == 52 - 12);
    // The date mask starts at 111 - 12 = 99 and its length byte lies at 171 - 12 = 159, which
    // leaves exactly 60 bytes for the mask.
    static_assert(cnv_rec::area + cnv_rec::dat::dp_mask == 111 - 12);
    static_assert(cnv_rec::area + cnv_rec::dat::dp_len == 171 - 12);
    static_assert(cnv_rec::status == 184 - 12);
    // The shared area ends exactly where status begins, at 172, so a kind whose fields outgrow the
    // area would run into the status.
    static_assert(cnv_rec::area + cnv_rec::area_size == cnv_rec::status);
    static_assert(cnv_rec::skip < cnv_rec::size);

    cnv_blk b{};
    b.type = ET_DATE;
    b.int_len = 10;
    b.rows = 1;
    b.width = 10;
    b.ext_len = 10;
    // Four codes of three characters and two hyphens make the 14 bytes; no terminator is copied,
    // so dp_len has to carry the length.
    std::memcpy(b.dat.dp_mask, "~8Z~7Z-~6Z-~5Z", 14);
    b.dat.dp_len = 14;
    b.dat.hi = 8;
    b.dat.lo = 5;
    b.status = 1;
    b.stride = 80;
    uint8_t v[4];
    b.value = v;  // pointers never reach the stored form
    uint8_t r[cnv_rec::size];
    cnv_store(b, r);
    EXPECT_EQ(get_u32(r, cnv_rec::value), 0u);
    EXPECT_EQ(get_text(r, cnv_rec::area + cnv_rec::dat::dp_mask, 14), "~8Z~7Z-~6Z-~5Z");
    EXPECT_EQ(r[cnv_rec::area + cnv_rec::dat::dp_len], 14);
    EXPECT_EQ(get_u32(r, cnv_rec::stride), 80u);
    cnv_blk back;
    cnv_load(r, back);
    // A loaded block has no value pointer. Its user must set one before converting, or the
    // conversion ends with CV_ST_NO_VALUE as in NoValueShowsQuestionMarks.
    EXPECT_EQ(back.value, nullptr);
    uint8_t again[cnv_rec::size];
    cnv_store(back, again);
    EXPECT_EQ(std::memcmp(r, again, sizeof r), 0);
}

TEST(Compile, ElementTypesWithoutAConversionAreRefused) {
    for (uint8_t t : {0, 13, 14, 16, 200}) {
        sitm s;
        s.type = t;
        s.len = 4;
        cnv_blk b{};
        EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 0) << int(t);
        EXPECT_EQ(b.status, CV_ST_NO_CONVERSION) << int(t);
    }
}

// Without rows an alpha item gets one row, as wide as its length or the given width, cut at the
// region's right edge: from column 70 of 80 there is room for 80 - 70 + 1 = 11 characters. Rows
// without a width share the length, rounded up: 100 over 3 rows gives 34, and from column 60 the
// region cuts that to 21.
TEST(Compile, AlphaGeometry) {
    struct Row {
        const char* name;
        uint16_t len;
        uint32_t rows, width, col;
        bool region;
        // Read only when region is true; otherwise cv_cmpl gets a null region and the stride
        // equals the item's own width.
        uint32_t region_width;
        uint32_t expect_rows, expect_width, expect_stride;
    } rows[] = {
        {"no rows, no width", 20, 32767, 32767, 1, false, 0, 1, 20, 20},
        {"no rows, a width", 20, 0, 8, 1, false, 0, 1, 8, 8},
        {"no rows, room in the region", 20, 32767, 32767, 70, true, 80, 1, 11, 80},
        {"no rows, the region is wider", 20, 32767, 32767, 5, true, 80, 1, 20, 80},
        {"rows and width", 100, 4, 25, 1, false, 0, 4, 25, 25},
        {"three rows over 100 characters", 100, 3, 32767, 1, false, 0, 3, 34, 34},
        {"rows cut to the region", 100, 3, 32767, 60, true, 80, 3, 21, 80},
    };
    for (const Row& r : rows) {
        sitm s;
        s.type = ET_ALPHA;
        s.len = r.len;
        s.rows = r.rows;
        s.width = r.width;
        s.col = r.col;
        // The item is filled by hand instead of by cv_bld_sitm, so both masks have to be blanked
        // here to count as not given.
        std::memset(s.elem_mask, ' ', 60);
        std::memset(s.disp_mask, ' ', 60);
        cv_region reg{r.region_width};
        cnv_blk b{};
        ASSERT_EQ(cv_cmpl(&b, &s, r.region ? &reg : nullptr), 1) << r.name;
        EXPECT_EQ(b.rows, r.expect_rows) << r.name;
        EXPECT_EQ(b.width, r.expect_width) << r.name;
        // The display length follows the geometry and not the element's length: 3 rows of 34 give
        // 102 for 100 characters, and one row of 11 gives 11 for 20.
        EXPECT_EQ(b.ext_len, r.expect_rows * r.expect_width) << r.name;
        EXPECT_EQ(b.stride, r.expect_stride) << r.name;
        // A compiled block expects value to hold the address of a pointer to the data. This is why
        // logic_block and AlphaBlock below go through a holder.
        EXPECT_EQ(b.indirect, 1) << r.name;
        EXPECT_EQ(b.status, 1u) << r.name;
    }
}

TEST(Compile, DateWithoutAnyMaskFallsBackOnTheDefault) {
    Element e(ET_DATE, 8, 8, 5);
    sitm s;
    std::string out = vt::reports([&] { cv_bld_sitm(&s, e.rec, nullptr, "ABC", "01"); });
    // No APPL record can be read yet: the item says so, then takes the default.
    EXPECT_EQ(out, vt::report_text("CV", "cv_bld_sitm - missing dap"));
    // The mask is a fixed part of 60 bytes without a terminator, so the string is built with its
    // length: 25 characters of default mask and 35 blanks.
    EXPECT_EQ(std::string(s.disp_mask, 60), "06/05/8877 44:33:22.11 am" + std::string(35, ' '));
    // The flag is 1 although the text is the default mask, so it does not prove that the element
    // had a mask of its own.
    EXPECT_EQ(s.mask_from_elem, 1);
}

// A date element whose length cannot hold its stored form (a binary date of
// fewer than four bytes, a date and time in one word, a packed date short of
// its digits) is refused when its block is built, before any value is read
// or written through it; a length that holds the form compiles.
TEST(Compile, DateElementLengthMustHoldItsStoredForm) {
    // hi and lo bound the parts the value holds: 8 to 5 is a date, 4 to 1 a time, 8 to 1 both.
    // Four bytes therefore do for either alone, but both need two words, 8 bytes. A packed date of
    // 8 digits and a sign takes 9 half bytes, hence 5 bytes.
    struct Row {
        const char* name;
        uint8_t type;
        uint16_t len;
        uint8_t hi, lo;
        const char* mask;
        int ok;
    } rows[] = {
        {"day number in 2 bytes", ET_DATE_DAYS, 2, 8, 5, "0807-06-05", 0},
        {"day number in 3 bytes", ET_DATE_DAYS, 3, 8, 5, "0807-06-05", 0},
        {"day number in 4 bytes", ET_DATE_DAYS, 4, 8, 5, "0807-06-05", 1},
        {"ordinal in 1 byte", ET_DATE_ORD, 1, 8, 5, "0807-06-05", 0},
        {"time word in 2 bytes", ET_DATE_DAYS, 2, 4, 1, "04:03:02.01", 0},
        {"time word in 4 bytes", ET_DATE_DAYS, 4, 4, 1, "04:03:02.01", 1},
        {"date and time in 4 bytes", ET_DATE_DAYS, 4, 8, 1, "0807-06-05 04:03:02.01", 0},
        {"date and time in 8 bytes", ET_DATE_DAYS, 8, 8, 1, "0807-06-05 04:03:02.01", 1},
        {"packed date in 4 bytes", ET_DATE_PD, 4, 8, 5, "08070605", 0},
        {"packed date in 5 bytes", ET_DATE_PD, 5, 8, 5, "08070605", 1},
        {"packed day of year in 0 bytes", ET_DATE_PD_DOY, 0, 8, 5, "0807005", 0},
        {"universal shorter than 16", ET_DATE_UNIV, 8, 8, 5, "0807060504030201", 1},
    };
    for (const Row& r : rows) {
        Element e(r.type, r.len, r.hi, r.lo, r.mask, r.mask);
        sitm s;
        // Building the item succeeds even for the lengths that are refused, so the refusal comes
        // from cv_cmpl alone.
        ASSERT_EQ(cv_bld_sitm(&s, e.rec, nullptr, "ABC", "01"), 1) << r.name;
        cnv_blk b{};
        EXPECT_EQ(cv_cmpl(&b, &s, nullptr), r.ok) << r.name;
        // A length that is too short is reported with CV_ST_DATE_MASK, so that status does not
        // always point at the mask text.
        EXPECT_EQ(b.status, r.ok ? uint32_t{CV_OK} : uint32_t{CV_ST_DATE_MASK}) << r.name;
    }
}

TEST(Compile, TokenCodedElementBecomesAlpha) {
    Element e(ET_PACKED, 4, 5, 0);
    // A token width other than zero makes the element token-coded. With the zero left by the
    // constructor, a packed element stays ET_PACKED, as in the first test.
    put_u16(e.rec, elem_rec::tok_width, 12);
    put_text(e.rec, 28, 22, "COLOURS");
    sitm s;
    cv_bld_sitm(&s, e.rec, nullptr, "XYZ", "01");
    EXPECT_EQ(s.type, ET_ALPHA);
    EXPECT_EQ(s.tok_kind, 0);
    EXPECT_EQ(s.tok_len, 12);
    EXPECT_EQ(s.tok_text, 1);
    EXPECT_EQ(std::string(s.tok_name, 7), "COLOURS");
    EXPECT_EQ(std::string(s.tok_ap, 3), "XYZ");
    // The same item is built again on purpose: tok_text is still 1 from the packed element, and
    // cv_bld_sitm must set it back to 0.
    Element bin(ET_BINARY, 2, 5, 0);
    put_u16(bin.rec, elem_rec::tok_width, 12);
    cv_bld_sitm(&s, bin.rec, nullptr, "XYZ", "01");
    EXPECT_EQ(s.tok_text, 0);  // a binary element keeps the token's number
}

// A token-coded binary element keeps its token's value number in the
// binary number's 1, 2 or 4 bytes; any other length is refused as the
// binary element itself would be, before a value is read through it.
TEST(Compile, TokenNumberNeedsABinaryLength) {
    for (uint16_t len : {0, 1, 2, 3, 4, 8}) {
        Element bin(ET_BINARY, len, 5, 0);
        put_u16(bin.rec, elem_rec::tok_width, 12);
        put_text(bin.rec, 28, 22, "COLOURS");
        sitm s;
        cv_bld_sitm(&s, bin.rec, nullptr, "XYZ", "01");
        // The length rule below applies only to an item that keeps the token's number; one that
        // keeps the text compiles with 3 bytes, as the end of this test shows.
        ASSERT_EQ(s.tok_text, 0) << len;
        cnv_blk b{};
        const bool fits = len == 1 || len == 2 || len == 4;
        EXPECT_EQ(cv_cmpl(&b, &s, nullptr), fits ? 1 : 0) << len;
        EXPECT_EQ(b.status, fits ? uint32_t{CV_OK} : uint32_t{CV_ST_NUM_FORM}) << len;
    }
    // Stored as the token's text, the element is alpha of any length.
    Element text(ET_PACKED, 3, 5, 0);
    put_u16(text.rec, elem_rec::tok_width, 12);
    sitm s;
    cv_bld_sitm(&s, text.rec, nullptr, "XYZ", "01");
    cnv_blk b{};
    EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 1);
}

// Compiles a logic item and ties it to the caller's storage. The block keeps the addresses of
// holder and text, so both must outlive it; the holder is passed in because one local to this
// function would be gone on return.
cnv_blk logic_block(uint8_t* value, char* text, uint8_t** holder) {
    sitm s;
    s.type = ET_LOGIC;
    s.len = 1;
    cnv_blk b{};
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in
    // a function that returns a block.
    EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 1);
    *holder = value;
    b.value = reinterpret_cast<uint8_t*>(holder);
    b.ext = text;
    return b;
}

// A skipped call still returns 1, but it leaves the value alone and clears the flag, so the second
// call stores '1' for the same 'y'.
TEST(Dispatch, SkipFlagConvertsNothingOnce) {
    uint8_t v = ' ';
    uint8_t* holder;
    char t = 'y';
    cnv_blk b = logic_block(&v, &t, &holder);
    b.skip = 1;
    EXPECT_EQ(cv_etoi(&b), 1);
    EXPECT_EQ(v, ' ');
    EXPECT_EQ(b.skip, 0);
    EXPECT_EQ(cv_etoi(&b), 1);
    EXPECT_EQ(v, '1');
}

// Setting change to 1 asks cv_itoe to compare the new display text with the one already there; it
// answers 2 for the same text and 3 for a different one.
TEST(Dispatch, ChangeState) {
    uint8_t v = '1';
    uint8_t* holder;
    char t = 'Y';
    cnv_blk b = logic_block(&v, &t, &holder);
    b.change = 1;
    EXPECT_EQ(cv_itoe(&b), 1);
    EXPECT_EQ(b.change, 2u);  // "Y" stays "Y"
    v = '0';
    // The answer has overwritten the request, so it must be set again before each conversion that
    // is to be compared.
    b.change = 1;
    EXPECT_EQ(cv_itoe(&b), 1);
    EXPECT_EQ(b.change, 3u);
    EXPECT_EQ(t, 'N');
}

// source_mode picks the pointer: 0 takes value, 1 alt, 2 third. value and alt each have their own
// indirect flag, while third points straight at the data.
TEST(Dispatch, ValuePointersBySourceMode) {
    uint8_t a = '1', alt = '0', third = ' ';
    uint8_t* pa = &a;
    uint8_t* palt = &alt;
    cnv_blk b{};
    b.value = reinterpret_cast<uint8_t*>(&pa);
    b.indirect = 1;
    EXPECT_EQ(cv_get_buf(&b), &a);
    b.indirect = 0;
    b.value = &a;
    EXPECT_EQ(cv_get_buf(&b), &a);
    b.source_mode = 1;
    EXPECT_EQ(cv_get_buf(&b), nullptr);  // no alternative pointer
    EXPECT_EQ(b.status, CV_ST_NO_VALUE);
    b.alt = reinterpret_cast<uint8_t*>(&palt);
    b.alt_indirect = 1;
    EXPECT_EQ(cv_get_buf(&b), &alt);
    b.source_mode = 2;
    b.third = &third;
    EXPECT_EQ(cv_get_buf(&b), &third);
    b.source_mode = 3;
    // Mode 3 gives null even though all three pointers are set by now.
    EXPECT_EQ(cv_get_buf(&b), nullptr);
}

TEST(Dispatch, NoValueShowsQuestionMarks) {
    uint8_t v = '1';
    uint8_t* holder;
    char t = ' ';
    cnv_blk b = logic_block(&v, &t, &holder);
    holder = nullptr;
    // With indirect left at 1 the value would be looked up through the holder; clearing both makes
    // the block itself hold no value.
    b.indirect = 0;
    b.value = nullptr;
    EXPECT_EQ(cv_itoe(&b), 0);
    EXPECT_EQ(t, '?');
    EXPECT_EQ(b.status, CV_ST_NO_VALUE);
}

TEST(Logic, DisplayAndEntry) {
    struct Row {
        const char* name;
        char stored;
        int ok;
        char shown;
        uint32_t status;
    } shows[] = {
        {"one", '1', 1, 'Y', 1}, {"zero", '0', 1, 'N', 1}, {"lower yes", 'y', 1, 'Y', 1},
        {"upper no", 'N', 1, 'N', 1}, {"blank", ' ', 1, ' ', 1}, {"other", 'X', 0, ' ', CV_ST_BAD_LOGIC},
    };
    for (const Row& r : shows) {
        uint8_t v = static_cast<uint8_t>(r.stored);
        uint8_t* holder;
        // '#' is not an expected result in any row, so a text that cv_itoe left untouched would
        // show.
        char t = '#';
        cnv_blk b = logic_block(&v, &t, &holder);
        EXPECT_EQ(cv_itoe(&b), r.ok) << r.name;
        EXPECT_EQ(t, r.shown) << r.name;
        EXPECT_EQ(b.status, r.status) << r.name;
    }
    // A refused entry stores '?' but leaves the typed character on display, so 'x' can still be
    // seen; an accepted letter is shown in upper case. Whether a blank is an entry or an error
    // depends on blank_ok alone.
    struct Entry {
        const char* name;
        char typed;
        uint8_t blank_ok;
        int ok;
        char stored, shown;
        uint32_t status;
    } entries[] = {
        {"y", 'y', 1, 1, '1', 'Y', 1},   {"Y", 'Y', 1, 1, '1', 'Y', 1},
        {"n", 'n', 1, 1, '0', 'N', 1},   {"blank allowed", ' ', 1, 1, ' ', ' ', 1},
        {"blank refused", ' ', 0, 0, '?', ' ', CV_ST_BAD_LOGIC},
        {"other", 'x', 1, 0, '?', 'x', CV_ST_BAD_LOGIC},
    };
    for (const Entry& r : entries) {
        uint8_t v = '#';
        uint8_t* holder;
        char t = r.typed;
        cnv_blk b = logic_block(&v, &t, &holder);
        b.blank_ok = r.blank_ok;
        EXPECT_EQ(cv_etoi(&b), r.ok) << r.name;
        EXPECT_EQ(static_cast<char>(v), r.stored) << r.name;
        EXPECT_EQ(t, r.shown) << r.name;
        EXPECT_EQ(b.status, r.status) << r.name;
    }
}

TEST(Logic, NullValueShowsBlank) {
    uint8_t v = '0', null = '0';
    uint8_t* holder;
    char t = '#';
    cnv_blk b = logic_block(&v, &t, &holder);
    // third holds the null value here: a stored '0' equal to it shows as a blank and not as 'N'.
    b.third = &null;
    EXPECT_EQ(cv_itoe(&b), 1);
    EXPECT_EQ(t, ' ');
    b.source_mode = 2;
    // The text is set back to '#' so that the blank checked next must come from the second call,
    // which takes its value from third itself.
    t = '#';
    EXPECT_EQ(cv_itoe(&b), 1);
    EXPECT_EQ(t, ' ');
}

// An alpha block of rows x width over a display text of its own.
struct AlphaBlock {
    cnv_blk b{};
    uint8_t value[64];
    // The block points at holder, holder at value and b.ext into text, all inside this object, so
    // it must be used where it was built and not copied or moved.
    uint8_t* holder = value;
    std::string text;
    AlphaBlock(uint32_t rows, uint32_t width, const std::string& shown) {
        sitm s;
        s.type = ET_ALPHA;
        s.len = static_cast<uint16_t>(rows * width);
        s.rows = rows;
        s.width = width;
        std::memset(s.elem_mask, ' ', 60);
        std::memset(s.disp_mask, ' ', 60);
        EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 1);
        text = shown;
        // The text must have its final size before b.ext takes its address, because resize may
        // move the characters.
        text.resize(rows * width, ' ');
        b.ext = text.data();
        b.value = reinterpret_cast<uint8_t*>(&holder);
    }
};

// Rows and columns count from 1 and the rows lie end to end in the text, so with a width of 5 row
// 2, column 5 is index 9, the last one.
TEST(Editing, CloseAndOpenGapsAcrossRows) {
    {
        AlphaBlock a(2, 5, "AB  CDE   ");
        cv_cnv_occ(&a.b, 1, 2);  // cursor on B: the blanks after it close up
        EXPECT_EQ(a.text, "ABCDE     ");
    }
    {
        // The four blanks after D go, so X lands in the last column of row 1 and Y in the first of
        // row 2.
        AlphaBlock a(2, 5, "ABCD    XY");
        cv_cnv_occ(&a.b, 1, 4);  // across the row end
        EXPECT_EQ(a.text, "ABCDXY    ");
    }
    {
        AlphaBlock a(2, 5, "ABCDEFGHIJ");
        EXPECT_EQ(cv_cnv_occ(&a.b, 2, 5), 0);  // nothing after the last position
        EXPECT_EQ(a.text, "ABCDEFGHIJ");
    }
    {
        AlphaBlock a(2, 5, "AB        ");
        EXPECT_EQ(cv_cnv_occ(&a.b, 1, 2), 0);  // only blanks follow
        EXPECT_EQ(a.text, "AB        ");
    }
    {
        // Opening the gap uses up one of the three blanks at the end; with a character in the last
        // position, as in the next case, the call returns 0 and changes nothing.
        AlphaBlock a(2, 5, "ABCDEFG   ");
        cv_etoi_occ(&a.b, 1, 4);  // a gap at D, the rest moves on across the row end
        EXPECT_EQ(a.text, "ABC DEFG  ");
    }
    {
        AlphaBlock a(2, 5, "ABCDEFGHIJ");
        EXPECT_EQ(cv_etoi_occ(&a.b, 1, 1), 0);  // no room
        EXPECT_EQ(a.text, "ABCDEFGHIJ");
    }
    {
        AlphaBlock a(2, 5, "ABCD      ");
        uint32_t row = 1, col = 3;
        // Row and column are passed by address because the call moves the cursor, here from row 1,
        // column 3 to the start of row 2.
        cv_cnv_occ_fill(&a.b, &row, &col);
        EXPECT_EQ(static_cast<uint8_t>(a.text[2]), com->fill_char);
        EXPECT_EQ(row, 2u);
        EXPECT_EQ(col, 1u);
    }
}

TEST(Editing, RefusedOnOtherKinds) {
    uint8_t v = '1';
    uint8_t* holder;
    char t = ' ';
    cnv_blk b = logic_block(&v, &t, &holder);
    EXPECT_EQ(cv_cnv_occ(&b, 1, 1), 0);
    // These calls also return 0 when an alpha block has nothing to close up or no room, so it is
    // the status that names the wrong kind.
    EXPECT_EQ(b.status, CV_ST_NOT_ALPHA);
    uint32_t row = 1, col = 1;
    EXPECT_EQ(cv_cnv_occ_fill(&b, &row, &col), 0);
    EXPECT_EQ(cv_etoi_occ(&b, 1, 1), 0);
    EXPECT_EQ(b.status, CV_ST_NOT_ALPHA);
}

// Each switch follows its own variable and is on while that variable is not set; setting it turns
// the switch off at the next cv_init.
TEST(Init, CompatibilitySwitches) {
    {
        vt::ScopedEnv a("VORN_184_MASKS", "1");
        vt::ScopedEnv b("VORN_200_ALIGNMENT", std::nullopt);
        cv_init();
        EXPECT_FALSE(cv_sw_184);
        EXPECT_TRUE(cv_sw_200);
    }
    {
        vt::ScopedEnv a("VORN_184_MASKS", std::nullopt);
        vt::ScopedEnv b("VORN_200_ALIGNMENT", "");
        cv_init();
        EXPECT_TRUE(cv_sw_184);
        EXPECT_FALSE(cv_sw_200);
    }
    // The switches are global, so they are read again once both blocks have put the environment
    // back; otherwise later tests would run with VORN_200_ALIGNMENT still in force. The checks
    // below assume that neither variable is set outside the test.
    cv_init();
    EXPECT_TRUE(cv_sw_184);
    EXPECT_TRUE(cv_sw_200);
}

// The conversions run without the files floor above them (cv_up at its
// defaults): no token cache is created, no token is known, and a value is
// not translated.
TEST(Init, WithoutTheFilesFloorNoTokenAndNoTranslation) {
    // The table of calls is global and is put back at the end. The checks in between are EXPECTs,
    // which go on after a failure, so the restore is still reached.
    const cv_upper_calls saved = cv_up;
    cv_up = cv_upper_defaults();
    EXPECT_EQ(cv_init(), 1);
    EXPECT_EQ(cv_up.load_token("XYZ", "01", TOK_DOMAIN, "COLOURS"), 0);
    EXPECT_EQ(cv_up.get_token(1, "RED", 3, 1), nullptr);
    char text[] = "RED";
    // Not translating counts as success: the call returns 1 and leaves the buffer as it was, so a
    // caller can go on with the text it passed.
    EXPECT_EQ(cv_up.xlate("ENG", "FRA", text, 3, "XYZ", "01", "COLOUR", "BTOD", 1), 1);
    EXPECT_STREQ(text, "RED");
    cv_up = saved;
    // Run once more so that the set-up made with the default calls is redone with the restored
    // ones.
    cv_init();
}

}  // namespace
