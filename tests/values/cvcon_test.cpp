// Constants in universal form: the number parser, numbers, dates, texts and
// logic values at the element's type or in their natural form, and the
// values shared with the common area's constant image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "tests/support/test_support.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

// The offset of an address inside the common area's constant image, or -1.
long image_offset(const void* p) {
    const uint8_t* base = com_image_bytes();
    const uint8_t* q = static_cast<const uint8_t*>(p);
    // The end of the image is exclusive. A result of -1 tells the tests that a value has storage
    // of its own, and any other result names the exact shared constant.
    return q >= base && q < base + COM_IMAGE_SIZE ? static_cast<long>(q - base) : -1;
}

std::string hex(const uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // The high half of the byte comes first, so a packed number reads in its natural digit
        // order with the sign as the last character.
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Writes a blank-padded field of 60 bytes without a terminator. The field must have room for all
// 60, and the text must not be longer than that.
void fill60(char* field, const char* text) {
    std::memset(field, ' ', 60);
    std::memcpy(field, text, std::strlen(text));
}

// A block compiled for an element, with the constant as its display text.
struct Const {
    cnv_blk b{};
    std::string text;
    // Both results start at -1, a value the checks below never expect, so a call that leaves one
    // of them unset cannot pass for a 0 or a 1.
    int shared = -1;
    int result = -1;

    // The element type is printed on failure as an int, since a byte-sized type would otherwise
    // come out as a character.
    explicit Const(const sitm& s) { EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 1) << int(s.type); }
    // Can be called repeatedly on one object, but the block is not compiled again in between. In
    // the natural form the call changes the block's type, length and format fields, so a later
    // call starts from what the earlier one left.
    int get(const std::string& t, int keep, mm_pool* pool = nullptr) {
        // The block keeps a pointer to the text, so the text is copied into a member that lives as
        // long as the block. The pointer and the length are set anew on each call because the
        // assignment may move the buffer.
        text = t;
        b.ext = text.data();
        b.ext_len = static_cast<uint16_t>(text.size());
        result = cv_get_universal(&b, keep, &shared, pool);
        return result;
    }
    const uint8_t* value() const { return b.value; }
};

sitm number_item(uint8_t type, uint16_t len, uint8_t ints, uint8_t decs, bool is_signed, const char* mask) {
    sitm s;
    fill60(s.elem_mask, mask);
    fill60(s.disp_mask, mask);
    s.type = type;
    s.len = len;
    s.hi = ints;
    s.lo = decs;
    s.is_signed = is_signed ? 1 : 0;
    return s;
}

// The range runs from hi down to lo in part numbers: 8 is the century, 7 the year, 6 the month, 5
// the day, 4 the hour and 3 the minute. An element with 7 and 6 therefore holds year and month.
sitm date_item(uint8_t type, uint16_t len, int hi, int lo, const char* mask) {
    sitm s;
    fill60(s.elem_mask, mask);
    fill60(s.disp_mask, "0807060504030201");
    s.type = type;
    s.len = len;
    s.hi = static_cast<uint8_t>(hi);
    s.lo = static_cast<uint8_t>(lo);
    return s;
}

// The token names are blanked and the element gets a single row as wide as its length, so no
// wrapping or row splitting plays a part in the constant tests.
sitm alpha_item(uint16_t len, uint8_t just = 0, uint8_t fill = ' ') {
    sitm s;
    fill60(s.elem_mask, "");
    fill60(s.disp_mask, "");
    std::memset(s.tok_name, ' ', sizeof s.tok_name);
    std::memset(s.tok_ap, ' ', sizeof s.tok_ap);
    s.type = ET_ALPHA;
    s.len = len;
    s.rows = 1;
    s.width = len;
    s.just = just;
    s.fill = fill;
    return s;
}

__int128 value_of(const cv_num_const& c) {
    // A number of 31 digits does not fit 64 bits, hence the 128-bit result. The value is the
    // digits without the point: 7.05 gives 705, and the number of decimals is kept apart in the
    // constant.
    __int128 v = 0;
    pd_to_i128(c.value, sizeof c.value, &v);
    return v;
}

TEST(NumberParser, EdgeCases) {
    struct Row {
        const char* name;
        const char* text;
        // These are the limits handed to the parser. A width of 0 sets no binary range; widths 1,
        // 2 and 4 add the range of an integer of that many bytes, with is_signed choosing which
        // range.
        uint8_t max_int, max_dec, round_ok, width, is_signed;
        // The three outcomes are separate: ok says the text is a number, fits that it suits the
        // target, exact that no rounding took place. "9.96" at one decimal becomes 10.0, so with
        // one integer digit allowed it is ok but neither fits nor is exact.
        int ok, fits, exact;
        // The expected value has no point in it. "327.68" with two decimals is 32768, one above
        // the largest signed 16-bit number, while "327.67" gives 32767 and still fits.
        int64_t value;
        int ints, decs;
    } rows[] = {
        {"leading blanks and a sign", "  +12", 31, 31, 1, 0, 1, 1, 1, 1, 12, 2, 0},
        {"a sign after the number", "12-", 31, 31, 1, 0, 1, 1, 1, 1, -12, 2, 0},
        {"trailing blanks", "12   ", 31, 31, 1, 0, 1, 1, 1, 1, 12, 2, 0},
        {"a second sign", "-12-", 31, 31, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"something after the number", "12 x", 31, 31, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"no number at all", "abc", 31, 31, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"a blank between the sign and the digits", "- 12", 31, 31, 1, 0, 1, 0, 0, 0, 0, 0, 0},
        {"trailing zero decimals go", "1.50", 31, 31, 1, 0, 1, 1, 1, 1, 15, 1, 1},
        {"a comma is a point", "1,5", 31, 31, 1, 0, 1, 1, 1, 1, 15, 1, 1},
        {"leading zeros are no digits", "007.050", 31, 31, 1, 0, 1, 1, 1, 1, 705, 1, 2},
        {"only decimals", "0.05", 31, 31, 1, 0, 1, 1, 1, 1, 5, 0, 2},
        {"empty: zero of one digit", "", 31, 31, 1, 0, 1, 1, 1, 1, 0, 1, 0},
        {"a sign alone: positive zero", "-", 31, 31, 1, 0, 0, 1, 1, 1, 0, 1, 0},
        {"zero without integer digits counts a decimal", "0", 0, 2, 1, 0, 1, 1, 1, 1, 0, 0, 1},
        {"31 digits fit", "1234567890123456789012345678901", 31, 31, 1, 0, 1, 1, 1, 1, 0, 31, 0},
        {"32 do not", "12345678901234567890123456789012", 31, 31, 1, 0, 1, 1, 0, 1, 0, 31, 0},
        {"rounded to the target's decimals", "1.55", 5, 1, 1, 0, 1, 1, 1, 0, 16, 1, 1},
        {"rounded up by one digit", "9.96", 5, 1, 1, 0, 1, 1, 1, 0, 100, 2, 1},
        {"rounding that needs one more digit", "9.96", 1, 1, 1, 0, 1, 1, 0, 0, 100, 2, 1},
        {"no rounding allowed", "1.55", 5, 1, 0, 0, 1, 1, 0, 1, 155, 1, 2},
        {"fits exactly", "1.50", 5, 1, 0, 0, 1, 1, 1, 1, 15, 1, 1},
        {"too many integer digits", "123", 2, 0, 1, 0, 1, 1, 0, 1, 123, 3, 0},
        {"negative for an unsigned target", "-3", 5, 0, 1, 0, 0, 1, 0, 1, -3, 1, 0},
        {"a signed byte takes -128", "-128", 3, 0, 1, 1, 1, 1, 1, 1, -128, 3, 0},
        {"but not 128", "128", 3, 0, 1, 1, 1, 1, 0, 1, 128, 3, 0},
        {"an unsigned byte takes 255", "255", 3, 0, 1, 1, 0, 1, 1, 1, 255, 3, 0},
        {"an unsigned 16-bit word", "65536", 5, 0, 1, 2, 0, 1, 0, 1, 65536, 5, 0},
        {"a signed 32-bit word", "-2147483648", 10, 0, 1, 4, 1, 1, 1, 1, -2147483648LL, 10, 0},
        {"a binary width counts the decimals", "327.68", 3, 2, 1, 2, 1, 1, 0, 1, 32768, 3, 2},
        {"and fits below them", "327.67", 3, 2, 1, 2, 1, 1, 1, 1, 32767, 3, 2},
    };
    for (const Row& r : rows) {
        cv_num_const c;
        // One structure carries the limits in and the findings out, so it is created anew for
        // every row and all the limits are set before the call.
        c.max_int = r.max_int;
        c.max_dec = r.max_dec;
        c.round_ok = r.round_ok;
        c.bin_width = r.width;
        c.is_signed = r.is_signed;
        const int ok = cv_parse_num_const(r.text, std::strlen(r.text), &c);
        EXPECT_EQ(ok, r.ok) << r.name;
        // Text that is no number ends the checks here; the zeros in the remaining columns of such
        // rows are placeholders and are not compared.
        if (!ok)
            continue;
        EXPECT_EQ(c.fits, r.fits) << r.name;
        EXPECT_EQ(c.exact, r.exact) << r.name;
        // Rows with 31 integer digits are beyond the range of the 64-bit column, so their value is
        // left out and just the digit counts are compared.
        if (r.ints != 31) {
            EXPECT_EQ(static_cast<int64_t>(value_of(c)), r.value) << r.name;
        }
        EXPECT_EQ(c.int_digits, r.ints) << r.name;
        EXPECT_EQ(c.decimals, r.decs) << r.name;
    }
}

TEST(NumberParser, IllegalBinaryWidth) {
    cv_num_const c;
    c.bin_width = 3;
    int ok = -1;
    // The report is caught and returned as text while the call runs inside the lambda. The text
    // "1" is itself a good number, so the width of 3 is the sole cause of the report.
    std::string out = vt::reports([&] { ok = cv_parse_num_const("1", 1, &c); });
    EXPECT_EQ(out, vt::report_text("CV", "Illegal bin nbr length (cv)"));
    EXPECT_EQ(c.fits, 0);
}

TEST(Constants, BinaryKeptAtItsType) {
    // With two decimals "1.5" is stored as 150 and "0.01" as 1, which then shares the common 1.
    // Without decimals "1.5" is rounded to 2 and stored, but the result is 0 because the value was
    // not converted exactly.
    struct Row {
        const char* name;
        uint16_t len;
        uint8_t ints, decs;
        bool is_signed;
        const char* text;
        int result;
        long offset;  // in the constant image, -1 storage of its own
        int64_t stored;
    } rows[] = {
        {"10 shares the 16-bit constant", 2, 4, 0, true, "10", 1, 140 + 4, 10},
        {"11 has storage of its own", 2, 4, 0, true, "11", 1, -1, 11},
        {"-1 of 32 bits", 4, 9, 0, true, " -1 ", 1, 60 + 12, -1},
        {"2 of an unsigned byte", 1, 3, 0, false, "2", 1, 120, 2},
        {"0 of 32 bits", 4, 9, 0, true, "0", 1, 80 + 12, 0},
        {"a scaled value", 2, 2, 2, true, "1.5", 1, -1, 150},
        {"scaled to a common value", 2, 2, 2, true, "0.01", 1, 100 + 4, 1},
        {"rounded: stored, but not converted exactly", 2, 4, 0, true, "1.5", 0, -1, 2},
        {"a rounded common value is not shared", 2, 4, 0, true, "1.6", 0, -1, 2},
        {"a negative value", 2, 4, 0, true, "-300", 1, -1, -300},
    };
    for (const Row& r : rows) {
        Const k(number_item(ET_BINARY, r.len, r.ints, r.decs, r.is_signed, r.decs ? "-99.99" : "-9999999999"));
        EXPECT_EQ(k.get(r.text, 1), r.result) << r.name;
        // The offset depends on the value and on its width: the 4-byte rows for 0 and -1 lie 12
        // bytes into their group, the 2-byte rows for 1 and 10 lie 4 bytes into theirs.
        EXPECT_EQ(image_offset(k.value()), r.offset) << r.name;
        // The shared flag has to agree with the address. A caller can tell from it whether the
        // storage belongs to the common area, which must not be changed or released.
        EXPECT_EQ(k.shared, r.offset >= 0 ? 1 : 0) << r.name;
        // The next statement reads through the pointer, so a null value has to end the test here.
        ASSERT_NE(k.value(), nullptr) << r.name;
        // The read follows the element's length, because reading more bytes than the element has
        // would pick up neighbouring storage. The signed flag matters for the one-byte row, where
        // the table has an unsigned element.
        const int64_t v = r.len == 1 ? (r.is_signed ? get_i8(k.value(), 0) : get_u8(k.value(), 0))
                          : r.len == 2 ? get_i16(k.value(), 0)
                                       : get_i32(k.value(), 0);
        EXPECT_EQ(v, r.stored) << r.name;
        // The value address leads straight to the bytes, without a second pointer in between.
        EXPECT_EQ(k.b.indirect, 0) << r.name;
        EXPECT_EQ(k.b.type, ET_BINARY) << r.name;
    }
    // Values that do not fit.
    for (const char* t : {"-3", "70000", "12x"}) {
        Const k(number_item(ET_BINARY, 2, 5, 0, false, "99999"));
        // The three texts fail for different reasons: a negative number for an unsigned element, a
        // number above the 65535 of two bytes, and text that is not a number.
        EXPECT_EQ(k.get(t, 1), 0) << t;
    }
}

TEST(Constants, PackedKeptAtItsType) {
    // Four bytes hold seven digits and the sign. At two decimals "12.5" is 1250, stored as
    // 0001250C, and "1.555" is rounded to 1.56, stored as 0000156C. Unlike the binary case, a
    // rounded packed value still gives a result of 1.
    struct Row {
        const char* name;
        uint16_t len;
        uint8_t ints, decs;
        const char* text;
        int result;
        long offset;
        const char* bytes;
    } rows[] = {
        {"0 shares the tail of the packed 0", 4, 5, 2, "0", 1, 9 + 4, "0000000C"},
        {"-1 the tail of the packed -1", 4, 7, 0, "-1", 1, 4, "0000001D"},
        {"10 of 8 bytes", 8, 15, 0, "10", 1, 36, "000000000000010C"},
        {"a value of its own", 4, 5, 2, "12.5", 1, -1, "0001250C"},
        {"rounded to the decimals", 4, 5, 2, "1.555", 1, -1, "0000156C"},
        {"a longer field has storage of its own", 10, 19, 0, "1", 1, -1, "0000000000000000001C"},
    };
    for (const Row& r : rows) {
        Const k(number_item(ET_PACKED, r.len, r.ints, r.decs, true, r.decs ? "-99999.99" : "-999999999"));
        // A shorter field can share the end of a longer constant, since the leading digits are
        // zeros. The packed -1 starts at offset 0 with 8 bytes, so a 4-byte field points at offset
        // 4.
        EXPECT_EQ(k.get(r.text, 1), r.result) << r.name;
        EXPECT_EQ(image_offset(k.value()), r.offset) << r.name;
        EXPECT_EQ(k.shared, r.offset >= 0 ? 1 : 0) << r.name;
        EXPECT_EQ(hex(k.value(), r.len), r.bytes) << r.name;
    }
    Const k(number_item(ET_PACKED, 4, 5, 2, true, "-99999.99"));
    // The number would fit the seven digits of the four bytes, so it is the element's limit of
    // five integer digits that refuses it.
    EXPECT_EQ(k.get("123456", 1), 0);  // six integer digits for five
}

TEST(Constants, PackedWithItsScale) {
    // The nine bytes are eight packed ones and a last byte with the number of decimals. "12.50"
    // loses its trailing zero and becomes 125 with 1 decimal. "1234567890123.456" has 16 digits,
    // so one decimal is rounded away, giving 123456789012346 with 2.
    struct Row {
        const char* name;
        const char* text;
        int result;
        long offset;
        const char* bytes;
    } rows[] = {
        {"2 shares the packed 2 and the zero byte after it", "2", 1, 27, "000000000000002C00"},
        {"the value keeps its own decimals", "12.50", 1, -1, "000000000000125C01"},
        {"decimals are rounded away to 15 digits", "1234567890123.456", 1, -1, "123456789012346C02"},
        {"no decimals left to lose", "1234567890123456", 0, -1, ""},
    };
    for (const Row& r : rows) {
        Const k(number_item(ET_PACKED_SCALE, 9, 20, 5, true, "-99999999999999999999.99999"));
        EXPECT_EQ(k.get(r.text, 1), r.result) << r.name;
        // A refused constant has no stored value to compare, so its address and bytes are not
        // read.
        if (r.result != 1)
            continue;
        EXPECT_EQ(image_offset(k.value()), r.offset) << r.name;
        EXPECT_EQ(hex(k.value(), 9), r.bytes) << r.name;
    }
    // The element is one byte short of the nine that the number and its scale take. It still
    // compiles, and the length is reported when the constant is requested.
    Const bad(number_item(ET_PACKED_SCALE, 8, 5, 2, true, "-99999.99"));
    int result = -1;
    std::string out = vt::reports([&] { result = bad.get("1", 1); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, vt::report_text("CV", "cv_get_universal() - bad pd var length"));
}

TEST(Constants, NumbersInTheirNaturalForm) {
    // The length is the smallest that holds the digits and the sign: 5 digits take 3 bytes, 11
    // take 6. "-0.50" is reduced to one decimal and no integer digit, so a single byte 5D is
    // enough.
    struct Row {
        const char* text;
        uint16_t len;
        uint8_t ints, decs, negative;
        const char* bytes;
    } rows[] = {
        {"123.45", 3, 3, 2, 0, "12345C"},
        {"-0.50", 1, 0, 1, 1, "5D"},
        {"", 1, 1, 0, 0, "0C"},
        {"10", 2, 2, 0, 0, "010C"},
        {"1234567890.5", 6, 10, 1, 0, "12345678905C"},
    };
    for (const Row& r : rows) {
        // Whatever the element: a binary one here.
        Const k(number_item(ET_BINARY, 2, 4, 0, true, "-9999"));
        EXPECT_EQ(k.get(r.text, 0), 1) << r.text;
        // The natural form replaces the element's type in the block, so code that reads the value
        // afterwards must take the type and length from the block and not from the element.
        EXPECT_EQ(k.b.type, ET_PACKED) << r.text;
        EXPECT_EQ(k.b.int_len, r.len) << r.text;
        EXPECT_EQ(k.b.num.form, 7) << r.text;
        EXPECT_EQ(k.b.num.int_digits, r.ints) << r.text;
        EXPECT_EQ(k.b.num.decimals, r.decs) << r.text;
        EXPECT_EQ(k.b.num.digits, r.ints + r.decs) << r.text;
        // The signed flag follows the constant itself: it is set for "-0.50" and clear for the
        // positive numbers, although the element compiled here is a signed one.
        EXPECT_EQ(k.b.num.is_signed, r.negative) << r.text;
        // Even "10", which shares the common constant when it is kept at a binary element's type,
        // gets storage of its own in this form.
        EXPECT_EQ(k.shared, 0) << r.text;
        EXPECT_EQ(hex(k.value(), k.b.int_len), r.bytes) << r.text;
    }
    Const k(number_item(ET_PACKED, 8, 15, 0, true, "-999999999"));
    EXPECT_EQ(k.get("1.2.3", 0), 0);
    // With 32 digits the text is one digit beyond the 31 that the parser accepts as fitting.
    EXPECT_EQ(k.get("12345678901234567890123456789012", 0), 0);
}

TEST(Constants, StorageFromThePoolGiven) {
    // The value must come from this pool, so the test checks the memory manager's view of the
    // address: a live block of exactly the element's 2 bytes.
    mm_pool* pool = mm_create_pool("CVCONTEST  ", com->sess_scope);
    Const k(number_item(ET_BINARY, 2, 4, 0, true, "-9999"));
    ASSERT_EQ(k.get("11", 1, pool), 1);
    EXPECT_TRUE(mm_is_live(k.value()));
    EXPECT_EQ(mm_blk_size(k.value()), 2u);
    // A shared value takes nothing from it.
    ASSERT_EQ(k.get("10", 1, pool), 1);
    EXPECT_EQ(k.shared, 1);
    // Deleting the pool also releases the storage of the first constant. The block no longer
    // points there, since the second call moved it to the shared 10.
    mm_del_pool(pool);
}

// The date of a stored value, decoded in the block's storage form.
std::string stored_date(const cnv_blk& b) {
    univ u;
    u.data = b.value;
    u.len = b.int_len;
    // The mask is used where it stands in the block, without a copy; the cast is needed because
    // the date structure takes a pointer to changeable bytes. The block therefore has to outlive
    // the decoding.
    u.mask = reinterpret_cast<uint8_t*>(const_cast<char*>(b.dat.st_mask));
    u.mask_len = b.dat.st_len;
    u.hi = b.dat.hi;
    u.lo = b.dat.lo;
    u.stype = b.type;
    u.doy = b.dat.st_doy;
    u.h24 = b.dat.st_h24;
    if (!cv_ntos_date(&u))
        return "bad";
    std::string s;
    // The parts run from the century downwards, and a part that the stored form does not have
    // prints as -1. to_string turns the small integers into numbers, where a stream would print
    // them as characters.
    for (int8_t v : u.sd.v)
        s += std::to_string(v) + " ";
    return s;
}

TEST(Constants, DatesWithinTheElementsPrecision) {
    // Year and month only: a constant with the day is stored without it.
    Const ym(date_item(ET_DATE_UNIV, 16, 7, 6, "0807060504030201"));
    // Each part takes two characters, and dashes stand for the parts the element does not have. Of
    // "20260521" the year and month remain, with dashes for the century, the day and everything
    // after it.
    ASSERT_EQ(ym.get("20260521", 0), 1);
    EXPECT_EQ(ym.b.type, ET_DATE_UNIV);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ym.value()), 16), "--2605----------");
    ASSERT_EQ(ym.get("20260521", 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ym.value()), 16), "--2605----------");
    // No date, and the zero date.
    Const d(date_item(ET_DATE_UNIV, 16, 8, 5, "0807060504030201"));
    // An empty constant gives blanks and an all-zero one gives zeros, so the two stay distinct in
    // the stored value, and neither is refused as a bad date.
    ASSERT_EQ(d.get("", 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.value()), 16), std::string(16, ' '));
    ASSERT_EQ(d.get("0000000000000000", 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.value()), 16), std::string(16, '0'));
    // A binary element of century to day.
    Const bin(date_item(ET_DATE_DAYS, 4, 8, 5, "0807-06-05"));
    // The day count for this date fixes the origin of the numbering. A change in the origin or in
    // the leap-year rules would show up in this number.
    ASSERT_EQ(bin.get("19700101", 1), 1);
    EXPECT_EQ(get_u32(bin.value(), 0), 719159u);
    // Text that is not a universal date.
    EXPECT_EQ(bin.get("2026AB01", 1), 0);
    EXPECT_EQ(bin.get("20261301", 1), 0);  // month 13
}

TEST(Constants, DatesOutsideTheElementsPrecision) {
    // Natural form: a binary date of the constant's own parts.
    Const ymd(date_item(ET_DATE_DAYS, 4, 7, 5, "07-06-05"));
    // The constant has century, year and month but not the day that the element ends with, so it
    // does not cover the element. The block then describes the constant's own range, 8 to 6, in
    // place of the element's 7 to 5.
    ASSERT_EQ(ymd.get("202605", 0), 1);
    EXPECT_EQ(ymd.b.type, ET_DATE_DAYS);
    EXPECT_EQ(ymd.b.int_len, 4);
    EXPECT_EQ(ymd.b.dat.hi, 8);
    EXPECT_EQ(ymd.b.dat.lo, 6);
    EXPECT_EQ(std::string(ymd.b.dat.st_mask, ymd.b.dat.st_len), "~8Z~7Z~6Z");
    EXPECT_EQ(stored_date(ymd.b), "20 26 5 -1 -1 -1 -1 -1 ");
    // Date and time together take both words.
    Const both(date_item(ET_DATE_DAYS, 4, 8, 5, "0807-06-05"));
    // The leading dashes skip the century, and the rest gives year, month, day and hour. The date
    // part and the time part take four bytes each, hence the length of 8.
    ASSERT_EQ(both.get("--26052114", 0), 1);
    EXPECT_EQ(both.b.int_len, 8);
    EXPECT_EQ(both.b.dat.hi, 7);
    EXPECT_EQ(both.b.dat.lo, 4);
    EXPECT_EQ(stored_date(both.b), "-1 26 5 21 14 -1 -1 -1 ");
    // A constant that covers the element's parts keeps the element's form.
    Const covered(date_item(ET_DATE_DAYS, 4, 8, 5, "0807-06-05"));
    // The constant goes one part further than the element. The hour is cut off, which shows as -1
    // after the day, and the length stays at the element's 4 bytes.
    ASSERT_EQ(covered.get("2026052114", 0), 1);
    EXPECT_EQ(covered.b.int_len, 4);
    EXPECT_EQ(stored_date(covered.b), "20 26 5 21 -1 -1 -1 -1 ");
    // A time alone takes one word.
    Const t(date_item(ET_DATE_DAYS, 4, 8, 5, "0807-06-05"));
    // Eight dashes skip the four parts from century to day, leaving hour and minute as the range 4
    // to 3.
    ASSERT_EQ(t.get("--------1230", 0), 1);
    EXPECT_EQ(t.b.int_len, 4);
    EXPECT_EQ(t.b.dat.hi, 4);
    EXPECT_EQ(t.b.dat.lo, 3);

    // Kept at the element's type: cut to its parts, the missing ones at
    // their first value.
    Const keep(date_item(ET_DATE_UNIV, 16, 8, 4, "0807060504030201"));
    // The element goes down to the hour, which the constant does not have. The day is filled in as
    // 01 and the hour as 00, because days count from 1 and hours from 0.
    ASSERT_EQ(keep.get("202605", 1), 1);
    EXPECT_EQ(keep.b.type, ET_DATE_UNIV);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keep.value()), 16), "2026050100------");
    Const yearless(date_item(ET_DATE_UNIV, 16, 7, 5, "0807060504030201"));
    // The constant and the element have no part in common, so the time is dropped and all the
    // element's parts get their first value: year 00, month 01, day 01.
    ASSERT_EQ(yearless.get("--------1230", 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(yearless.value()), 16), "--000101--------");
}

TEST(Constants, Texts) {
    // Blank texts share the common blanks.
    Const blank(alpha_item(10));
    // The blanks given are fewer than the element's 10 characters; the shared run of blanks is
    // long enough to serve the whole length without a copy.
    ASSERT_EQ(blank.get("   ", 1), 1);
    EXPECT_EQ(image_offset(blank.value()), 158);
    EXPECT_EQ(blank.shared, 1);
    ASSERT_EQ(blank.get("", 0), 1);
    EXPECT_EQ(image_offset(blank.value()), 158);
    // A field longer than the 256 blanks gets blanks of its own, in either mode.
    for (int keep : {1, 0}) {
        Const wide(alpha_item(300));
        ASSERT_EQ(wide.get(" ", keep), 1);
        EXPECT_EQ(wide.shared, 0);
        EXPECT_EQ(image_offset(wide.value()), -1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(wide.value()), 300), std::string(300, ' '));
    }
    // A blank value of a token stored by number is the blank token value.
    Const coded(alpha_item(2));
    // The token fields are set on the compiled block, before the constant is requested. The two
    // blanks then lead to a shared number and not to the shared blanks at offset 158.
    coded.b.alp.tok_no = 5;
    coded.b.alp.tok_text = 0;
    ASSERT_EQ(coded.get("  ", 1), 1);
    EXPECT_EQ(image_offset(coded.value()), 60 + 4);

    // The natural form: a plain alpha value of the text's own length.
    Const plain(alpha_item(20, 3, '.'));
    // The trailing blanks go, which leaves a length of 5. The element's right justification and
    // its "." fill are not carried over: the block ends up with format 1 and a blank fill.
    ASSERT_EQ(plain.get("HELLO  ", 0), 1);
    EXPECT_EQ(plain.b.type, ET_ALPHA);
    EXPECT_EQ(plain.b.int_len, 5);
    EXPECT_EQ(plain.b.alp.format, 1);
    EXPECT_EQ(plain.b.alp.fill, ' ');
    EXPECT_EQ(plain.b.alp.attr, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.value()), 5), "HELLO");
    EXPECT_EQ(plain.shared, 0);

    // Kept at the type: converted as an entry into the element's length.
    Const right(alpha_item(8, 3, '.'));
    ASSERT_EQ(right.get("AB", 1), 1);
    // The element's fill is a "." but the stored value is padded with blanks, since the fill
    // belongs to the display and not to the value.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(right.value()), 8), "      AB");
    Const longer(alpha_item(40));
    ASSERT_EQ(longer.get("ABC", 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(longer.value()), 40), "ABC" + std::string(37, ' '));
}

TEST(Constants, LogicValues) {
    sitm s;
    s.type = ET_LOGIC;
    s.len = 1;
    // Upper and lower case and the digits 1 and 0 are accepted, and surrounding blanks are
    // dropped, so " N " is the same as "n". "YES" fails although it starts with a valid letter,
    // and an empty text counts as the blank value.
    struct Row {
        const char* text;
        int result;
        long offset;
    } rows[] = {
        {"Y", 1, 156}, {"y", 1, 156}, {"1", 1, 156}, {"n", 1, 157}, {" N ", 1, 157},
        {"0", 1, 157}, {" ", 1, 158}, {"", 1, 158},  {"X", 0, -1},  {"YES", 0, -1},
    };
    for (const Row& r : rows) {
        // Both modes have to give the same result and the same shared address, so a logic constant
        // has no separate natural form.
        for (int keep : {1, 0}) {
            Const k(s);
            EXPECT_EQ(k.get(r.text, keep), r.result) << "'" << r.text << "'";
            if (r.result) {
                EXPECT_EQ(image_offset(k.value()), r.offset) << "'" << r.text << "'";
            }
        }
    }
    s.len = 2;
    // Compiling a logic element of two bytes succeeds, as the constructor expects; the wrong
    // length is reported by the request for the constant.
    Const two(s);
    int result = -1;
    std::string out = vt::reports([&] { result = two.get("Y", 1); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, vt::report_text("CV", "cv_get_universal() - bad logic length"));
}

TEST(Constants, ElementTypeWithoutConstants) {
    // This block is filled in by hand and not compiled, with nothing but the type and the display
    // text set, so the request has just the type to decide by.
    cnv_blk b{};
    b.type = ET_ALPHA13;
    std::string t = "1";
    b.ext = t.data();
    b.ext_len = 1;
    int shared = -1, result = -1;
    std::string out = vt::reports([&] { result = cv_get_universal(&b, 1, &shared, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, vt::report_text("CV", "cv_get_universal() - bad cnv_type"));
}

}  // namespace
