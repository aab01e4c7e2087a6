// Numeric masks and the numeric conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "values/cv.h"
#include "values/pd.h"

namespace {

// An element: type, length, integer digits, decimals, signed.
struct Elem {
    uint8_t type;
    // Bytes the element takes in storage. For a scaled packed element this includes the byte for
    // the decimals, so PDS with 9 bytes has 8 for digits and sign.
    uint16_t len;
    uint8_t hi;
    // Apart from form 8, storage holds a plain integer and these decimals are implied: with 2
    // decimals, 12.50 is stored as 1250. Form 8 carries its own count, so there this is the
    // element's limit and not the scale of a given value.
    uint8_t lo;
    bool is_signed;
};

// The form numbers noted on these elements are the ones StorageFormsOfTheElements expects in
// num.form. Many rows below depend on the digit counts and signs given here, so changing an
// element changes what those rows prove.
constexpr Elem S8{ET_BINARY, 1, 3, 0, true};         // form 1
constexpr Elem U8{ET_BINARY, 1, 3, 0, false};        // form 2
// Three integer digits and two decimals describe the mask side; the storage limit is tighter. The
// raw range -32768 to 32767 reads as -327.68 to 327.67.
constexpr Elem S16{ET_BINARY, 2, 3, 2, true};        // form 3, scaled
constexpr Elem U16{ET_BINARY, 2, 5, 0, false};       // form 4
constexpr Elem S32{ET_BINARY, 4, 8, 2, true};        // form 5, scaled
constexpr Elem U32{ET_BINARY, 4, 10, 0, false};      // form 6
// Eight packed bytes have sixteen nibbles, one of them the sign, which leaves exactly the 13 + 2
// digits declared here.
constexpr Elem PD8{ET_PACKED, 8, 13, 2, true};       // form 7
constexpr Elem PD16{ET_PACKED, 16, 31, 0, true};     // form 7, 31 digits
constexpr Elem PDS{ET_PACKED_SCALE, 9, 13, 3, true};  // form 8

// Writes a mask as a fixed field of 60 characters, padded with blanks and without a terminator.
// The target must have room for all 60; longer text is cut.
void fill60(char* f, const std::string& t) {
    std::memset(f, ' ', 60);
    std::memcpy(f, t.data(), std::min<std::size_t>(t.size(), 60));
}

// A value as text: sign, digits and the number of decimals.
struct Dec {
    bool neg = false;
    std::string digits;  // without a point
    int scale = 0;
};

// Expects clean input: an optional leading minus, digits and at most one point. Nothing is
// checked, and a blank or letter would go into the digits. "-12.50" gives neg, digits "1250" and
// scale 2; ".5" gives digits "5" and scale 1.
Dec parse_dec(const std::string& t) {
    Dec d;
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') {
        d.neg = true;
        ++i;
    }
    for (; i < t.size(); ++i) {
        // The decimals are the characters left after the point: in "12.50" the point is at index 2
        // of 5 characters, so 5 - 2 - 1 = 2.
        if (t[i] == '.')
            d.scale = static_cast<int>(t.size() - i - 1);
        else
            d.digits += t[i];
    }
    return d;
}

// Turns the text into an integer at the wanted number of decimals. "12.5" at scale 2 starts as 125
// and is multiplied once by ten to 1250. The text must not have more decimals than the scale asks
// for, because surplus ones are not removed and the value would come out too large.
__int128 to_int(const Dec& d, int scale) {
    __int128 v = 0;
    for (char c : d.digits)
        v = v * 10 + (c - '0');
    // Runs only when decimals are missing; with equal scales the digits are used as they are.
    for (int k = d.scale; k < scale; ++k)
        v *= 10;
    // An integer has no negative zero, so "-0" gives the same value as "0".
    return d.neg ? -v : v;
}

// The reverse of parse_dec and to_int: 1250 at scale 2 gives "12.50". This is the text that the
// expected stored values are written in, so it keeps trailing zeros and a zero before the point,
// unlike a display through a 9 mask.
std::string text_of(__int128 v, int scale) {
    const bool neg = v < 0;
    // The digits are taken from the magnitude, since % on a negative number would give negative
    // remainders and wrong characters.
    unsigned __int128 m = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
    std::string s;
    // The body runs at least once so that zero still yields one digit.
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    // Pads until at least one digit stands before the point: 5 at scale 2 grows from "5" to "005"
    // and becomes "0.05".
    while (static_cast<int>(s.size()) <= scale)
        s.insert(s.begin(), '0');
    if (scale > 0)
        s.insert(s.size() - static_cast<std::size_t>(scale), ".");
    return (neg ? "-" : "") + s;
}

// Packs v into n bytes with the common area's sign nibbles.
void pack(uint8_t* p, std::size_t n, __int128 v) {
    // The sign nibble holds the sign, so the digits come from the magnitude. n must be at least 1,
    // and digits beyond 2n - 1 are dropped without notice; the caller has to choose a value that
    // fits.
    const bool neg = v < 0;
    unsigned __int128 m = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
    std::memset(p, 0, n);
    // The last byte is special: its high nibble holds the lowest digit and its low nibble the
    // sign.
    p[n - 1] = static_cast<uint8_t>((m % 10) << 4 | (neg ? pd_neg_nibble() : pd_pos_nibble()));
    m /= 10;
    // The other bytes are filled from right to left, low nibble first. For -125 in two bytes the
    // last byte takes the 5 and the sign, then this loop puts 2 in the low and 1 in the high
    // nibble of the first byte.
    for (std::size_t i = n - 1; i-- > 0;) {
        p[i] = static_cast<uint8_t>(m % 10);
        m /= 10;
        p[i] = static_cast<uint8_t>(p[i] | (m % 10) << 4);
        m /= 10;
    }
}

// The reverse of pack, reading digits from left to right. It doesn't check that the nibbles are
// decimal digits.
__int128 unpack(const uint8_t* p, std::size_t n) {
    __int128 v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = v * 10 + (p[i] >> 4);
        // In the last byte the low nibble is the sign and must not be read as a digit.
        if (i + 1 < n)
            v = v * 10 + (p[i] & 0x0F);
    }
    // Only the negative nibble of the common area makes the value negative; any other sign nibble
    // counts as positive.
    return (p[n - 1] & 0x0F) == pd_neg_nibble() ? -v : v;
}

// A compiled numeric block with its value and display buffers.
struct Num {
    // After compile the block points into this same object's value and ext buffers. A copied Num
    // would still point at the original's buffers, so it has to be used where it was compiled.
    cnv_blk b{};
    Elem e{};
    uint8_t value[40] = {};
    // Not connected by compile; a test that wants a null value fills this and sets b.third to it.
    uint8_t null_value[40] = {};
    char ext[128] = {};
    int ok = 0;  // set_cnv_num's result

    // Bytes taken by the digits and the sign nibble. Packed fields stop at 16. Scaled packed
    // fields give up one byte for the decimals and stop at 8, so lengths 9 and 12 both give 8 and
    // length 3 gives 2.
    std::size_t pd_len() const {
        return e.type == ET_PACKED ? std::min<std::size_t>(e.len, 16) : std::min<std::size_t>(e.len - 1u, 8);
    }

    // Stores a value given as text: forms 1 to 7 at the element's
    // decimals, form 8 with the text's own.
    void put(const std::string& t) {
        const Dec d = parse_dec(t);
        // Clears the whole buffer so that nothing of a longer earlier value remains behind a
        // shorter one.
        std::memset(value, 0, sizeof value);
        if (e.type == ET_PACKED_SCALE) {
            // The text's own scale is used on both lines, so no digit is added: "12.5" is stored
            // as 125 with a decimals byte of 1. The element's lo has no part in it.
            pack(value, pd_len(), to_int(d, d.scale));
            value[pd_len()] = static_cast<uint8_t>(d.scale);
            return;
        }
        // The text may have at most e.lo decimals here, since to_int only adds zeros. Digits
        // beyond the field's width are also lost in the casts below, so rows must use values that
        // the element can hold.
        const __int128 v = to_int(d, e.lo);
        if (e.type == ET_PACKED)
            pack(value, pd_len(), v);
        else if (e.len == 1)
            put_u8(value, 0, static_cast<uint8_t>(v));
        else if (e.len == 2)
            put_u16(value, 0, static_cast<uint16_t>(v));
        else
            put_u32(value, 0, static_cast<uint32_t>(v));
    }

    // The stored value as text.
    std::string stored() const {
        // The decimals byte directly follows the digits, so the text shows the scale the value was
        // stored with: "12.5" and "12.500" stay different.
        if (e.type == ET_PACKED_SCALE)
            return text_of(unpack(value, pd_len()), value[pd_len()]);
        if (e.type == ET_PACKED)
            return text_of(unpack(value, pd_len()), e.lo);
        __int128 v;
        // The signed flag decides how the same bits are read: a byte of 0x80 gives -128 for a
        // signed element and 128 for an unsigned one.
        if (e.len == 1)
            v = e.is_signed ? get_i8(value, 0) : get_u8(value, 0);
        else if (e.len == 2)
            v = e.is_signed ? get_i16(value, 0) : get_u16(value, 0);
        else
            v = e.is_signed ? static_cast<__int128>(get_i32(value, 0)) : get_u32(value, 0);
        return text_of(v, e.lo);
    }

    // Runs the internal-to-displayed conversion and returns the full display width, trailing
    // blanks included. The function's own result is not looked at; tests check b.status instead.
    std::string show() {
        // The filler is a character the conversion has no reason to add, so a position it left
        // unwritten would appear in the compared text.
        std::memset(ext, '#', sizeof ext);
        num_itoe(&b);
        return std::string(ext, b.ext_len);
    }

    // Places an entry in the display buffer as if it had been typed from the first position,
    // padded with blanks, and returns num_etoi's result: 1 when accepted, 0 when refused.
    int read(const std::string& t) {
        std::memset(ext, ' ', sizeof ext);
        // An entry longer than the display is cut to its width, so a row that means to test a long
        // entry needs a mask at least as wide.
        std::memcpy(ext, t.data(), std::min<std::size_t>(t.size(), b.ext_len));
        return num_etoi(&b);
    }
};

struct Opts {
    // The value 2 asks for right alignment; ParsedCounts checks that num.right_align follows from
    // it.
    uint8_t just = 0;
    // With 1 the mask is kept and only the extra positions are added. With 0 it is fitted to the
    // element's digits, so it can also lose positions or gain decimals.
    uint8_t mask_from_elem = 1;
    // Integer positions to add when the mask is rebuilt.
    uint8_t extra = 0;
    // With 1, a value equal to the one at b.third is shown as blanks, and a blank entry stores
    // that value.
    uint8_t null_value = 0;
    uint8_t blank_zero = 0;
};

// Compiles a block the way the dispatch does, without it.
void compile(Num& n, const std::string& mask, Elem e, Opts o = {}) {
    // Kept because put and stored work from the element and not from the compiled block.
    n.e = e;
    sitm s;
    // Both masks get the same text, so mask_from_elem changes how the mask is treated and not
    // which text is used.
    fill60(s.elem_mask, mask);
    fill60(s.disp_mask, mask);
    s.type = e.type;
    s.len = e.len;
    s.hi = e.hi;
    s.lo = e.lo;
    s.is_signed = e.is_signed ? 1 : 0;
    s.just = o.just;
    s.mask_from_elem = o.mask_from_elem;
    s.extra = o.extra;
    s.null_value = o.null_value;
    s.blank_zero = o.blank_zero;
    // Starting from an empty block lets a test compile the same Num again with no leftovers. It
    // also means that anything a test sets in n.b has to be set after compile.
    n.b = cnv_blk{};
    n.ok = set_cnv_num(&n.b, &s);
    n.b.type = e.type;
    n.b.int_len = e.len;
    n.b.rows = 1;
    // The width exists only once set_cnv_num has run, so the display length must be set after it.
    // show and read both rely on this length.
    n.b.ext_len = static_cast<uint16_t>(n.b.width);
    n.b.value = n.value;
    n.b.indirect = 0;
    n.b.ext = n.ext;
    // On a refusal the status is left as set_cnv_num set it, because the tests for refused
    // elements and masks compare it.
    if (n.ok)
        n.b.status = CV_OK;
}

// The mask is held with a length and not as a terminated string, so mask_len has to bound the
// copy.
std::string mask_of(const cnv_blk& b) { return std::string(b.num.mask, b.num.mask_len); }

// The conversions read the locale characters from the shared area behind com and two global
// switches. This fixture gives each test the same known settings and puts the shared area back
// afterwards.
class CvNum : public ::testing::Test {
protected:
    void SetUp() override {
        // All fields that locale or a test overwrites are saved here before the first change; a
        // field newly changed by a test needs a line here and one in TearDown.
        saved_dec = com->dec_point;
        saved_sep = com->thou_sep;
        std::memcpy(saved_cur, com->currency, 3);
        saved_cur_len = com->currency_len;
        saved_opt = com->num_option;
        std::memcpy(saved_drcr, com->dr_cr, 4);
        // The baseline for the expected texts: point for decimals, comma for thousands, a
        // one-character currency and option 0.
        locale('.', ',', "$", 0);
        std::memcpy(com->dr_cr, "DRCR", 4);
        cv_sw_184 = true;
        cv_sw_200 = true;
    }
    // Runs even when an ASSERT ends a test early, so the tests needn't restore the locale or the
    // switches themselves.
    void TearDown() override {
        com->dec_point = saved_dec;
        com->thou_sep = saved_sep;
        std::memcpy(com->currency, saved_cur, 3);
        com->currency_len = saved_cur_len;
        com->num_option = saved_opt;
        std::memcpy(com->dr_cr, saved_drcr, 4);
        // The switches are not saved; they are put back to on, the same state that SetUp starts
        // from.
        cv_sw_184 = true;
        cv_sw_200 = true;
    }
    // cur may have at most three characters, the size of the currency field. The option matters
    // for masks with two dollars: 0 shows the symbol before the number, 1 after it.
    static void locale(char dec, char sep, const char* cur, uint8_t option) {
        com->dec_point = dec;
        com->thou_sep = sep;
        // Blanks first, so that a short text such as "$" doesn't keep the tail of an earlier
        // "EUR".
        std::memcpy(com->currency, "   ", 3);
        std::memcpy(com->currency, cur, std::strlen(cur));
        com->currency_len = static_cast<uint16_t>(std::strlen(cur));
        com->num_option = option;
    }

private:
    char saved_dec = 0, saved_sep = 0;
    char saved_cur[3] = {};
    uint16_t saved_cur_len = 0;
    uint8_t saved_opt = 0;
    char saved_drcr[4] = {};
};

// ---------------------------------------------------------------------------
// Compilation.
// ---------------------------------------------------------------------------

TEST_F(CvNum, StorageFormsOfTheElements) {
    struct Row {
        const char* name;
        Elem e;
        // Zero marks an element that must be refused: here the binaries of 3 and 8 bytes, which
        // have no storage form.
        int form;
    } rows[] = {
        {"signed byte", S8, 1},     {"unsigned byte", U8, 2},  {"signed 16", S16, 3}, {"unsigned 16", U16, 4},
        {"signed 32", S32, 5},      {"unsigned 32", U32, 6},   {"packed", PD8, 7},    {"packed scale", PDS, 8},
        {"binary of 3 bytes", {ET_BINARY, 3, 5, 0, true}, 0}, {"binary of 8 bytes", {ET_BINARY, 8, 5, 0, true}, 0},
    };
    for (const Row& r : rows) {
        Num n;
        // One short mask serves all rows, since the form depends on the element. S32 with its 10
        // digits still compiles under three positions.
        compile(n, "999", r.e);
        if (r.form == 0) {
            EXPECT_EQ(n.ok, 0) << r.name;
            EXPECT_EQ(n.b.status, CV_ST_NUM_FORM) << r.name;
        } else {
            EXPECT_EQ(n.ok, 1) << r.name;
            EXPECT_EQ(n.b.num.form, r.form) << r.name;
            EXPECT_EQ(n.b.num.int_digits, r.e.hi) << r.name;
            EXPECT_EQ(n.b.num.decimals, r.e.lo) << r.name;
            // The digit counts are those of the element, not of the mask: S32 gives 8 + 2 = 10
            // although the mask has 3 positions.
            EXPECT_EQ(n.b.num.digits, r.e.hi + r.e.lo) << r.name;
        }
    }
}

TEST_F(CvNum, ParsedCounts) {
    struct Row {
        const char* name;
        const char* mask;
        uint8_t just;
        // The sign form is 1 for a minus, cr or dr and 2 for a pair of parentheses or angle
        // brackets. The currency field counts the dollars in the mask.
        int int_pos, dec_pos, sign_form, currency, point, commas;
        // Literal characters per region. An underscore separates the outer regions 1 and 4 from
        // the inner ones and isn't counted: "Amt _$999.99-_ kg" gives "Amt " as 4, "$" as 1, "-"
        // as 1 and " kg" as 3. Without underscores, text before the number belongs to region 2 and
        // text after it to region 3.
        int lit[4];
        // Set for a trailing minus under right alignment. There the text after the number moves
        // from region 3 to region 4, as the two "$999.99- kg" rows show with {0, 1, 4, 0} and {0,
        // 1, 0, 4}.
        int minus_after;
    } rows[] = {
        {"plain", "9,999.99", 0, 4, 2, 0, 0, 1, 1, {0, 0, 0, 0}, 0},
        {"point first", ".99", 0, 0, 2, 0, 0, 1, 0, {0, 0, 0, 0}, 0},
        {"point with no decimals", "999.", 0, 3, 0, 0, 0, 1, 0, {0, 0, 0, 0}, 0},
        {"long leading group", "9999,999", 0, 7, 0, 0, 0, 0, 1, {0, 0, 0, 0}, 0},
        {"four regions", "Amt _$999.99-_ kg", 0, 3, 2, 1, 1, 1, 0, {4, 1, 1, 3}, 0},
        {"minus after, left", "$999.99- kg", 0, 3, 2, 1, 1, 1, 0, {0, 1, 4, 0}, 0},
        {"minus after, right-aligned", "$999.99- kg", 2, 3, 2, 1, 1, 1, 0, {0, 1, 0, 4}, 1},
        {"cr counts two", "999.99cr", 0, 3, 2, 1, 0, 1, 0, {0, 0, 2, 0}, 0},
        {"cr right-aligned", "999.99cr", 2, 3, 2, 1, 0, 1, 0, {0, 0, 0, 2}, 0},
        {"dr before", "dr 999", 0, 3, 0, 1, 0, 0, 0, {0, 3, 0, 0}, 0},
        {"parentheses", "(9,999.99)", 0, 4, 2, 2, 0, 1, 1, {0, 1, 1, 0}, 0},
        {"closer right-aligned", "<999> x", 2, 3, 0, 2, 0, 0, 0, {0, 1, 0, 3}, 0},
        {"two dollars", "$999.99$", 0, 3, 2, 0, 2, 1, 0, {0, 1, 1, 0}, 0},
        {"dollar after underscore", "$_999_$", 0, 3, 0, 0, 2, 0, 0, {1, 0, 0, 1}, 0},
        {"fill placeholders", "98*0.0*89", 0, 4, 4, 0, 0, 1, 0, {0, 0, 0, 0}, 0},
        {"other literals", "# 999 %", 0, 3, 0, 0, 0, 0, 0, {0, 2, 2, 0}, 0},
    };
    for (const Row& r : rows) {
        Num n;
        compile(n, r.mask, PD8, {.just = r.just});
        ASSERT_EQ(n.ok, 1) << r.name;
        const cv_num_area& a = n.b.num;
        EXPECT_EQ(a.mask_len, std::strlen(r.mask)) << r.name;
        // The width includes the underscores, although they show nothing; the displays therefore
        // end in extra blanks.
        EXPECT_EQ(n.b.width, std::strlen(r.mask)) << r.name;
        EXPECT_EQ(a.int_pos, r.int_pos) << r.name;
        EXPECT_EQ(a.dec_pos, r.dec_pos) << r.name;
        EXPECT_EQ(a.positions, r.int_pos + r.dec_pos) << r.name;
        EXPECT_EQ(a.sign_form, r.sign_form) << r.name;
        EXPECT_EQ(a.currency, r.currency) << r.name;
        EXPECT_EQ(a.has_point, r.point) << r.name;
        EXPECT_EQ(a.has_commas, r.commas) << r.name;
        // Regions are numbered from 1 in the messages, as in the row names, while the array starts
        // at 0.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(a.lit[k], r.lit[k]) << r.name << " region " << k + 1;
        EXPECT_EQ(a.minus_after, r.minus_after) << r.name;
        EXPECT_EQ(a.right_align, r.just == 2 ? 1 : 0) << r.name;
    }
}

TEST_F(CvNum, RefusedMasks) {
    struct Row {
        const char* name;
        // The placeholder order matters. Before the point it runs 9, 8, *, 0 and after it the
        // reverse, as the accepted "98*0.0*89" shows; "889" and "99.90" break it. After a comma
        // exactly three integer positions must follow, so "9,99" and "99,9999" are refused while
        // "9999,999" is not.
        const char* mask;
        uint8_t just;
    } rows[] = {
        {"8 before 9", "889", 0},
        {"0 before 9", "0,999", 0},
        {"decimals out of order", "99.90", 0},
        {"opener without closer", "(999.99", 0},
        {"closer without opener", "999.99)", 0},
        {"mismatched pair", "<999.99)", 0},
        {"opener after the number", "999(", 0},
        {"closer before the number", ")999(", 0},
        {"two signs", "-999.99cr", 0},
        {"minus inside parentheses", "(-999)", 0},
        {"two dollars before", "$$999", 0},
        {"dollar after only, twice", "999$$", 0},
        {"three dollars", "$999$$", 0},
        {"short group", "9,99", 0},
        {"long group", "99,9999", 0},
        {"comma at the end", "999,", 0},
        {"comma after the point", "9.9,99", 0},
        {"underscore in region 2", "__999", 0},
        {"underscore in region 4", "999__", 0},
        {"underscore after a right-aligned sign", "999-_x", 2},
        {"second number", "999 99", 0},
        {"second number after the point", "99.99.9", 0},
        {"no digit position", "abc", 0},
    };
    for (const Row& r : rows) {
        Num n;
        compile(n, r.mask, PD8, {.just = r.just});
        EXPECT_EQ(n.ok, 0) << r.name;
        EXPECT_EQ(n.b.status, CV_ST_NUM_MASK) << r.name;
        // The parser is also called directly, on a block that holds nothing but the mask and the
        // alignment, so that the refusal is shown to come from it. The alignment has to be set by
        // hand, because one row is wrong only when right-aligned.
        cnv_blk b{};
        fill60(b.num.mask, r.mask);
        b.num.right_align = r.just == 2;
        EXPECT_EQ(cv_parse_msk(&b), 0) << r.name;
    }
    // The same underscore is fine when the sign stays in region 3.
    Num n;
    // Left-aligned, the minus is in region 3 and the underscore may still open region 4.
    // Right-aligned, the sign is already in region 4, which leaves no place for the underscore.
    compile(n, "999-_x", PD8);
    EXPECT_EQ(n.ok, 1);
}

TEST_F(CvNum, MaskRebuilding) {
    struct Row {
        const char* name;
        const char* mask;
        // from_elem and extra go into the options, hi and lo into the element. With an own mask,
        // "9,999.99" and extra 2 gives 4 + 2 = 6 integer positions, regrouped as "999,999.99".
        // With an item mask the element decides: hi 2 and lo 2 cut "(9,999.99)" to "(99.99)", and
        // the comma goes with the dropped positions.
        uint8_t from_elem, extra, hi, lo;
        const char* rebuilt;
    } rows[] = {
        {"own mask as it is", "9999,999", 1, 0, 3, 0, "9999,999"},
        {"own mask, extra digits", "999.99", 1, 2, 3, 2, "99999.99"},
        {"own mask, commas continue", "9,999.99", 1, 2, 4, 2, "999,999.99"},
        {"own mask, new group", "9,999.99", 1, 3, 4, 2, "9,999,999.99"},
        {"own mask, first placeholder repeated", "$0,000.99-", 1, 1, 4, 2, "$00,000.99-"},
        {"own mask, point read as 9", ".99", 1, 2, 0, 2, "99.99"},
        {"own mask, literals kept", "Amt _***.99 DR", 1, 1, 3, 2, "Amt _****.99 DR"},
        {"item mask, surplus dropped with its comma", "(9,999.99)", 0, 0, 2, 2, "(99.99)"},
        {"item mask, decimals added", "99", 0, 0, 3, 2, "999.99"},
        {"item mask, zeros continue", "000", 0, 0, 4, 1, "0000.0"},
        {"item mask, commas and decimals", "9,999.9", 0, 0, 6, 3, "999,999.999"},
        {"item mask, last fill continues", "8,888.*", 0, 0, 5, 2, "88,888.**"},
        {"item mask, extra digits", "999", 0, 1, 3, 0, "9999"},
        {"item mask, decimals dropped", "999.999", 0, 0, 3, 1, "999.9"},
        {"item mask keeps its point", "9,999.99", 0, 0, 2, 0, "99."},
    };
    for (const Row& r : rows) {
        Num n;
        compile(n, r.mask, {ET_PACKED, 8, r.hi, r.lo, true}, {.mask_from_elem = r.from_elem, .extra = r.extra});
        ASSERT_EQ(n.ok, 1) << r.name;
        EXPECT_EQ(mask_of(n.b), r.rebuilt) << r.name;
        // The width has to follow the rebuilt mask, since the display length is taken from it.
        EXPECT_EQ(n.b.width, std::strlen(r.rebuilt)) << r.name;
    }
    // The rebuilt mask is what the value is shown through.
    Num n;
    // 123456.78 needs six integer positions and the mask as written has four, so the value can be
    // shown only through the two added ones.
    compile(n, "9,999.99", {ET_PACKED, 8, 6, 2, true}, {.extra = 2});
    n.put("123456.78");
    EXPECT_EQ(n.show(), "123,456.78");
}

TEST_F(CvNum, RebuildingRefusals) {
    Num n;
    // An empty mask has no position that rebuilding could continue from, so it is refused in both
    // modes.
    compile(n, "", PD8, {.mask_from_elem = 0});
    EXPECT_EQ(n.ok, 0);
    EXPECT_EQ(n.b.status, CV_ST_NUM_MASK);
    compile(n, "", PD8);
    EXPECT_EQ(n.ok, 0);
    EXPECT_EQ(n.b.status, CV_ST_NUM_MASK);
    // Adding positions doesn't excuse a faulty mask: the closer still lacks its opener after
    // rebuilding.
    compile(n, "99)", PD8, {.extra = 1});
    EXPECT_EQ(n.ok, 0);
    EXPECT_EQ(n.b.status, CV_ST_NUM_MASK);
}

// ---------------------------------------------------------------------------
// Internal to displayed.
// ---------------------------------------------------------------------------

struct ShowRow {
    const char* name;
    const char* mask;
    Elem e;
    uint8_t just;
    const char* value;
    // The whole display, so trailing blanks count in the comparison.
    const char* text;
    uint32_t status;
};

// The ASSERT below leaves only this helper, so a mask that doesn't compile skips the remaining
// rows of its table but not the rest of the calling test.
void run_show(const ShowRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const ShowRow& r = rows[i];
        Num n;
        compile(n, r.mask, r.e, {.just = r.just});
        ASSERT_EQ(n.ok, 1) << r.name;
        // Each row has a fresh Num, and the value is stored only after compile, since put needs
        // the element.
        n.put(r.value);
        EXPECT_EQ(n.show(), r.text) << r.name;
        EXPECT_EQ(n.b.status, r.status) << r.name;
    }
}

TEST_F(CvNum, ShowsThePlaceholders) {
    // In "98*0" the value 5 takes the last position; the * shows an asterisk, the 8 a blank, and
    // the 9 shows nothing, which moves the text left and leaves a blank at the end: " *5 ". A
    // comma before the first digit follows the fill next to it: dropped after a 9, a blank after
    // an 8, an asterisk after a *, and kept after a 0. A value that doesn't fit fills the width
    // with question marks.
    const ShowRow rows[] = {
        {"required example", "9,999.99", S32, 0, "1234.56", "1,234.56", CV_OK},
        {"8 shows a blank", "888.99", S16, 0, "12.50", " 12.50", CV_OK},
        {"0 shows a zero", "000.99", S16, 0, "12.50", "012.50", CV_OK},
        {"* protects", "***.99", S16, 0, "12.50", "*12.50", CV_OK},
        {"9 suppresses, room after", "999.99", S16, 0, "12.50", "12.50 ", CV_OK},
        {"9 suppresses, right-aligned", "999.99", S16, 2, "12.50", " 12.50", CV_OK},
        {"below one", "999.99", S16, 0, "0.50", ".50   ", CV_OK},
        {"zero position before the point", "990.99", S16, 0, "0.50", "0.50  ", CV_OK},
        {"zero", "999.99", S16, 0, "0", ".00   ", CV_OK},
        {"commas suppressed", "9,999.99", S32, 0, "12.50", "12.50   ", CV_OK},
        {"commas suppressed, right-aligned", "9,999.99", S32, 2, "12.50", "   12.50", CV_OK},
        {"commas as blanks", "8,888.99", S32, 0, "12.50", "   12.50", CV_OK},
        {"commas as asterisks", "*,***.99", S32, 0, "12.50", "***12.50", CV_OK},
        {"commas between zeros", "0,000.99", S32, 0, "12.50", "0,012.50", CV_OK},
        {"two groups", "9,999,999", U32, 0, "1234567", "1,234,567", CV_OK},
        {"two groups, short value", "9,999,999", U32, 0, "1234", "1,234    ", CV_OK},
        {"mixed fill", "98*0", U16, 0, "5", " *5 ", CV_OK},
        {"point with no decimals", "999.", U16, 0, "12", "12. ", CV_OK},
        {"does not fit", "9999.99", S32, 0, "100000", "???????", CV_ST_NO_FIT},
        {"fits exactly", "9999.99", S32, 0, "9999.99", "9999.99", CV_OK},
        {"literals", "# 999 %", U16, 0, "7", "# 7 %  ", CV_OK},
        {"regions", "Amt _999.99_ kg", S32, 0, "12.50", "Amt 12.50  kg  ", CV_OK},
        {"regions, shorter value", "Amt _999.99_ kg", S32, 0, "1.50", "Amt 1.50   kg  ", CV_OK},
        {"regions, right-aligned", "Amt _999.99_ kg", S32, 2, "1.50", "Amt   1.50 kg  ", CV_OK},
    };
    run_show(rows, std::size(rows));
}

TEST_F(CvNum, ShowsEveryStorageForm) {
    // The binary rows use the limits of each width, where a wrong sign or size would show at once.
    // Form 8 brings its own decimals: surplus ones are rounded, 12.345 to 12.35, and missing ones
    // are filled as the mask says, with 12 under "999.0*" giving "12.0*".
    const ShowRow rows[] = {
        {"form 1 lowest", "-999", S8, 0, "-128", "-128", CV_OK},
        {"form 1 highest", "-999", S8, 0, "127", " 127", CV_OK},
        {"form 2 highest", "999", U8, 0, "255", "255", CV_OK},
        {"form 3 lowest", "-999.99", S16, 0, "-327.68", "-327.68", CV_OK},
        {"form 3 highest", "-999.99", S16, 0, "327.67", " 327.67", CV_OK},
        {"form 4 highest", "99,999", U16, 0, "65535", "65,535", CV_OK},
        {"form 5 lowest", "-99,999,999.99", S32, 0, "-21474836.48", "-21,474,836.48", CV_OK},
        {"form 5 highest", "-99,999,999.99", S32, 0, "21474836.47", " 21,474,836.47", CV_OK},
        {"form 6 highest", "9999999999", U32, 0, "4294967295", "4294967295", CV_OK},
        {"form 7", "-9,999,999,999,999.99", PD8, 0, "-9999999999999.99", "-9,999,999,999,999.99", CV_OK},
        {"form 7 of 16 bytes", "-9999999999999999999999999999999", PD16, 0, "-9999999999999999999999999999999",
         "-9999999999999999999999999999999", CV_OK},
        {"form 8 with its own decimals", "999.999", PDS, 0, "12.5", "12.5   ", CV_OK},
        {"form 8 rounded to the mask", "999.99", PDS, 0, "12.345", "12.35 ", CV_OK},
        {"form 8 zero takes the mask's decimals", "999.99", PDS, 0, "0", ".00   ", CV_OK},
        {"form 8 decimals filled by 0", "999.00", PDS, 0, "12.5", "12.50 ", CV_OK},
        {"form 8 decimals filled by 8", "999.88", PDS, 0, "12.5", "12.5  ", CV_OK},
        {"form 8 decimals filled by *", "999.0*", PDS, 0, "12", "12.0* ", CV_OK},
    };
    run_show(rows, std::size(rows));
}

TEST_F(CvNum, RoundingAndSigns) {
    // One decimal more than the masks below, so that each value given with three decimals has to
    // be rounded for display.
    const Elem PD3{ET_PACKED, 8, 13, 3, true};
    // Rounding works on the magnitude, so -1.005 becomes -1.01, and a result of zero loses its
    // minus. 9.995 becomes 10.00, which needs two integer positions where "-9.99" has one. Under a
    // mask without a sign form the minus needs a place within the width, so -123.45 doesn't fit
    // "999.99" while -12.50 does.
    const ShowRow rows[] = {
        {"half up", "-9.99", PD3, 0, "1.005", " 1.01", CV_OK},
        {"half up on the magnitude", "-9.99", PD3, 0, "-1.005", "-1.01", CV_OK},
        {"below half", "-9.99", PD3, 0, "-1.004", "-1.00", CV_OK},
        {"form 8 half up", "-9.99", PDS, 0, "-1.005", "-1.01", CV_OK},
        {"rounds to a negative zero", "-9.99", PD3, 0, "-0.004", " .00 ", CV_OK},
        {"rounding carries into the integer", "-9.99", PD3, 0, "9.995", "?????", CV_ST_NO_FIT},
        {"cr negative", "999.99cr", PD8, 0, "-12.50", "12.50CR ", CV_OK},
        {"cr positive", "999.99cr", PD8, 0, "12.50", "12.50DR ", CV_OK},
        {"dr negative", "999.99dr", PD8, 0, "-12.50", "12.50DR ", CV_OK},
        {"dr positive", "999.99dr", PD8, 0, "12.50", "12.50CR ", CV_OK},
        {"cr right-aligned", "999.99cr", PD8, 2, "-2.50", "  2.50CR", CV_OK},
        {"parentheses negative", "(999.99)", PD8, 0, "-12.50", "(12.50) ", CV_OK},
        {"parentheses positive", "(999.99)", PD8, 0, "12.50", " 12.50  ", CV_OK},
        {"angle brackets negative", "<999.99>", PD8, 0, "-12.50", "<12.50> ", CV_OK},
        {"minus after negative", "999.99-", PD8, 0, "-12.50", "12.50- ", CV_OK},
        {"minus after positive", "999.99-", PD8, 0, "12.50", "12.50  ", CV_OK},
        {"minus after right-aligned", "999.99-", PD8, 2, "12.50", " 12.50 ", CV_OK},
        {"minus after right-aligned negative", "999.99-", PD8, 2, "-12.50", " 12.50-", CV_OK},
        {"no sign form, negative", "999.99", PD8, 0, "-12.50", "-12.50", CV_OK},
        {"no sign form, short negative", "999.99", PD8, 0, "-2.50", "-2.50 ", CV_OK},
        {"no sign form, negative fills the positions", "999.99", PD8, 0, "-123.45", "??????", CV_ST_NO_FIT},
        {"no sign form, negative before the fill", "***.99", PD8, 0, "-2.50", "-*2.50", CV_OK},
        {"no sign form, negative before zeros", "000.99", PD8, 0, "-2.50", "-02.50", CV_OK},
        {"no sign form, negative before blanks", "888.99", PD8, 0, "-2.50", "- 2.50", CV_OK},
        {"no sign form, negative with commas", "9,999.99", PD8, 0, "-234.56", "-234.56 ", CV_OK},
        {"no sign form, negative zero fill with commas", "0,000.99", PD8, 0, "-12.50", "-0012.50", CV_OK},
        {"no sign form, negative asterisks with commas", "*,***.99", PD8, 0, "-12.50", "-**12.50", CV_OK},
        {"no sign form, negative right-aligned", "999.99", PD8, 2, "-2.50", " -2.50", CV_OK},
        {"sign of a value below one", "-999.99", PD8, 0, "-0.50", "-.50   ", CV_OK},
    };
    run_show(rows, std::size(rows));
}

TEST_F(CvNum, FirstSwitchOffCountsTheMinusAsADigit) {
    // With this switch off the minus is placed like the leading digit of the number, behind the
    // fill: "*-2.50" where the normal setting gives "-*2.50".
    cv_sw_184 = false;
    const ShowRow rows[] = {
        {"asterisks", "***.99", PD8, 0, "-2.50", "*-2.50", CV_OK},
        {"zeros", "000.99", PD8, 0, "-2.50", "0-2.50", CV_OK},
        {"nines", "999.99", PD8, 0, "-12.50", "-12.50", CV_OK},
        {"still does not fit", "999.99", PD8, 0, "-123.45", "??????", CV_ST_NO_FIT},
        // The minus is a digit to the thousands separator too.
        {"commas", "9,999", U32, 0, "0", "     ", CV_OK},
    };
    run_show(rows, std::size(rows));
    Num n;
    // A signed element with four digits is needed here, because U32 in the table above can't hold
    // a negative value.
    compile(n, "9,999", {ET_BINARY, 4, 4, 0, true});
    n.put("-123");
    // The minus and the three digits fill all four positions, so the comma has a character in
    // front of it and is kept.
    EXPECT_EQ(n.show(), "-,123");
    Num z;
    compile(z, "0,000.99", PD8);
    z.put("-12.50");
    // The minus takes the second of four positions; the first is filled with a zero, and the comma
    // after it stays.
    EXPECT_EQ(z.show(), "0,-12.50");
    // The block isn't compiled again, yet its display changes, so the switch takes effect when a
    // value is shown and can't be fixed at compile time.
    cv_sw_184 = true;
    EXPECT_EQ(n.show(), "-123 ");
}

TEST_F(CvNum, RightAlignedUnderTheFourSwitchSettings) {
    struct Row {
        const char* name;
        const char* mask;
        const char* value;
        // In each row the last two texts are equal: the second switch makes a difference here only
        // while the first is on. For -12.50 under "-999.99" the blank goes before the sign with
        // both on, to the end with only the first on, and between sign and digits with the first
        // off.
        const char* text[4];  // 184 on/200 on, 184 on/200 off, 184 off/200 on, 184 off/200 off
    } rows[] = {
        {"leading minus, positive", "-999.99", "12.50", {"  12.50", " 12.50 ", " 12.50 ", " 12.50 "}},
        {"leading minus, negative", "-999.99", "-12.50", {" -12.50", "-12.50 ", "- 12.50", "- 12.50"}},
        {"no sign form, positive", "999.99", "12.50", {" 12.50", " 12.50", " 12.50", " 12.50"}},
        {"no sign form, negative", "999.99", "-12.50", {"-12.50", "-12.50", "-12.50", "-12.50"}},
        {"no sign form, short negative", "999.99", "-2.50", {" -2.50", "-2.50 ", " -2.50", " -2.50"}},
        {"parentheses, positive", "(999.99)", "12.50", {"  12.50 ", " 12.50  ", " 12.50  ", " 12.50  "}},
        {"parentheses, negative", "(999.99)", "-12.50", {" (12.50)", "(12.50) ", "( 12.50)", "( 12.50)"}},
        {"minus after, negative", "999.99-", "-2.50", {"  2.50-", "  2.50-", "  2.50-", "  2.50-"}},
        {"currency, positive", "$999.99", "2.50", {"  $2.50", "  $2.50", "$  2.50", "$  2.50"}},
    };
    for (const Row& r : rows) {
        for (int k = 0; k < 4; ++k) {
            // k counts through the columns of text: 0 and 1 have the first switch on, and the even
            // ones have the second on.
            cv_sw_184 = k < 2;
            cv_sw_200 = k % 2 == 0;
            Num n;
            compile(n, r.mask, PD8, {.just = 2});
            ASSERT_EQ(n.ok, 1) << r.name;
            n.put(r.value);
            EXPECT_EQ(n.show(), r.text[k]) << r.name << " switches " << k;
            EXPECT_EQ(n.b.status, CV_OK) << r.name << " switches " << k;
        }
    }
}

TEST_F(CvNum, Currency) {
    struct Row {
        const char* name;
        const char* mask;
        const char* cur;
        // Chooses the side when the mask has two dollars, only one of which shows the symbol. With
        // a single dollar the mask decides, as the second row shows.
        uint8_t option;
        uint8_t just;
        const char* value;
        // The currency text takes its real length from the width. "EUR12.50" has 8 characters and
        // just fits "$9999.99", because two integer positions are suppressed; in the 7 of
        // "$999.99" it does not fit.
        const char* text;
    } rows[] = {
        {"one dollar", "$999.99", "$", 0, 0, "12.50", "$12.50 "},
        {"one dollar after, option ignored", "999.99$", "$", 0, 0, "12.50", "12.50$ "},
        {"one dollar, right-aligned", "$999.99", "$", 0, 2, "12.50", " $12.50"},
        {"two dollars, symbol before", "$999.99$", "$", 0, 0, "12.50", "$12.50  "},
        {"two dollars, symbol after", "$999.99$", "$", 1, 0, "12.50", "12.50$  "},
        {"two dollars, after, right-aligned", "$999.99$", "$", 1, 2, "12.50", " 12.50$ "},
        {"long currency text", "$9999.99", "EUR", 0, 0, "12.50", "EUR12.50"},
        {"long currency text does not fit", "$999.99", "EUR", 0, 0, "12.50", "???????"},
        {"with a sign", "$999.99-", "$", 0, 0, "-12.50", "$12.50- "},
    };
    for (const Row& r : rows) {
        // The locale has to be set before the value is shown; it stays in force until the next row
        // or TearDown replaces it.
        locale('.', ',', r.cur, r.option);
        Num n;
        compile(n, r.mask, PD8, {.just = r.just});
        ASSERT_EQ(n.ok, 1) << r.name;
        n.put(r.value);
        EXPECT_EQ(n.show(), r.text) << r.name;
    }
}

TEST_F(CvNum, NullValueBlankWhenZeroAndNoValue) {
    Num n;
    compile(n, "-9,999", {ET_BINARY, 4, 4, 0, true}, {.null_value = 1});
    // All bits set is -1 for this signed element of 4 bytes.
    put_u32(n.null_value, 0, 0xFFFFFFFFu);
    // Connected after compile, which replaces the whole block.
    n.b.third = n.null_value;
    n.put("-1");
    EXPECT_EQ(n.show(), "      ");
    EXPECT_EQ(n.b.status, CV_OK);
    n.put("-2");
    // Another negative value shows that only the null value itself is blanked.
    EXPECT_EQ(n.show(), "-2    ");
    // A blank entry stores the null value.
    n.put("5");
    EXPECT_EQ(n.read("   "), 1);
    // Without a null value the same entry would store zero, as BlankEntries shows.
    EXPECT_EQ(n.stored(), "-1");

    Num z;
    compile(z, "999.99", PDS, {.blank_zero = 1});
    z.put("0");
    EXPECT_EQ(z.show(), "      ");
    // The test for zero applies to the value as displayed: 0.004 rounds to .00 under two decimals
    // and is blanked, while 0.01 is not.
    z.put("0.004");
    EXPECT_EQ(z.show(), "      ");
    z.put("0.01");
    EXPECT_EQ(z.show(), ".01   ");

    // Source mode 2 shows blanks; without a value the display is "?".
    Num m;
    compile(m, "999.99", PD8);
    m.put("12.50");
    m.b.source_mode = 2;
    EXPECT_EQ(m.show(), "      ");
    EXPECT_EQ(m.b.status, CV_OK);
    // The mode is set back first, since it would blank the display and hide the missing value.
    m.b.source_mode = 0;
    m.b.value = nullptr;
    EXPECT_EQ(m.show(), "??????");
    EXPECT_EQ(m.b.status, CV_ST_NO_VALUE);
    // Called directly, because only the refusal for the missing value matters here and no entry is
    // needed.
    EXPECT_EQ(num_etoi(&m.b), 0);
    EXPECT_EQ(m.b.status, CV_ST_NO_VALUE);
}

TEST_F(CvNum, BlockOfNoFormIsRefused) {
    Num n;
    compile(n, "999", PD8);
    // compile would not deliver a usable block without a form, so the form is cleared afterwards
    // to reach the check inside both conversions.
    n.b.num.form = 0;
    EXPECT_EQ(n.show(), "???");
    EXPECT_EQ(n.b.status, CV_ST_NUM_FORM);
    EXPECT_EQ(n.read("12"), 0);
    EXPECT_EQ(n.b.status, CV_ST_NUM_FORM);
    // A scaled packed field needs a byte for its decimals.
    compile(n, "999", PDS);
    // One byte would be used up by the decimals, leaving none for digits and sign.
    n.b.int_len = 1;
    EXPECT_EQ(n.show(), "???");
    EXPECT_EQ(n.b.status, CV_ST_NUM_FORM);
}

TEST_F(CvNum, ValueThroughAPointer) {
    Num n;
    compile(n, "9,999.99", S32);
    // The block is given the address of this pointer, so p has to live as long as the block is
    // used.
    uint8_t* p = n.value;
    n.b.value = reinterpret_cast<uint8_t*>(&p);
    // Tells the conversions to fetch the value's address from where b.value points. put and stored
    // still use n.value directly, which shows that both ways reach the same bytes.
    n.b.indirect = 1;
    n.put("1234.56");
    EXPECT_EQ(n.show(), "1,234.56");
    EXPECT_EQ(n.read("12.5"), 1);
    EXPECT_EQ(n.stored(), "12.50");
}

// ---------------------------------------------------------------------------
// Displayed to internal.
// ---------------------------------------------------------------------------

struct ReadRow {
    const char* name;
    const char* mask;
    Elem e;
    const char* entry;
    const char* stored;  // the stored value, or nullptr when refused
    uint32_t status;
};

// Like run_show, for entries. The alignment is one setting for the whole table, so right-aligned
// rows are kept in a table of their own.
void run_read(const ReadRow* rows, std::size_t count, uint8_t just = 0) {
    for (std::size_t i = 0; i < count; ++i) {
        const ReadRow& r = rows[i];
        Num n;
        compile(n, r.mask, r.e, {.just = just});
        ASSERT_EQ(n.ok, 1) << r.name;
        // A known value goes in first. An accepted entry must replace it and a refused one must
        // leave it unchanged, which is compared through before.
        n.put("7");
        const std::string before = n.stored();
        const int ok = n.read(r.entry);
        EXPECT_EQ(n.b.status, r.status) << r.name;
        if (r.stored != nullptr) {
            EXPECT_EQ(ok, 1) << r.name;
            EXPECT_EQ(n.stored(), r.stored) << r.name;
        } else {
            EXPECT_EQ(ok, 0) << r.name;
            EXPECT_EQ(n.stored(), before) << r.name << ": a refused entry stores nothing";
        }
    }
}

TEST_F(CvNum, ReadsTheLayout) {
    // Six digits in all: 9999.99 is stored as 999999, more than a 2-byte binary can hold.
    const Elem E42{ET_BINARY, 4, 4, 2, true};
    // Separators are all or none: "1,234,567" is read and "1234,567" is not. A sign is also read
    // where the mask has none, but such a free-form entry may not contain separators. Too many
    // digits for the mask give CV_ST_NO_MATCH, while a value too big for the element gets a range
    // status, as RangesOfTheForms shows.
    const ReadRow rows[] = {
        {"required example", "9,999.99", E42, "1,234.56", "1234.56", CV_OK},
        {"without separators", "9,999.99", E42, "1234.56", "1234.56", CV_OK},
        {"separator in the wrong place", "9,999.99", E42, "12,34.56", nullptr, CV_ST_NO_MATCH},
        {"separators missing one", "99,999,999", {ET_PACKED, 8, 8, 0, true}, "1234,567", nullptr, CV_ST_NO_MATCH},
        {"two separators", "99,999,999", {ET_PACKED, 8, 8, 0, true}, "1,234,567", "1234567", CV_OK},
        {"free form without decimals", "999.99", S16, "12", "12.00", CV_OK},
        {"fewer decimals", "999.99", S16, "12.5", "12.50", CV_OK},
        {"decimals only", "999.99", S16, ".5", "0.50", CV_OK},
        {"too many decimals", "999.99", S16, "12.505", nullptr, CV_ST_NO_MATCH},
        {"too many integer digits", "999.99", S16, "1234", nullptr, CV_ST_NO_MATCH},
        {"a lone point", "999.99", S16, ".", nullptr, CV_ST_NO_MATCH},
        {"letters", "999.99", S16, "abc", nullptr, CV_ST_NO_MATCH},
        {"leading blanks", "999.99", S16, "  1.25", "1.25", CV_OK},
        {"free-form minus", "999.99", S16, "-12.50", "-12.50", CV_OK},
        {"free-form trailing minus", "999.99", S16, "12.50-", "-12.50", CV_OK},
        {"free-form minus and blanks", "999.99", S16, "- 12.5", "-12.50", CV_OK},
        {"free form refuses a separator", "9,999.99", E42, "-1,234", nullptr, CV_ST_NO_MATCH},
        {"parentheses", "(999.99)", S16, "(12.50)", "-12.50", CV_OK},
        {"minus under parentheses", "(999.99)", S16, "-12.50", "-12.50", CV_OK},
        {"opener without closer", "(999.99)", S16, "(12.50", nullptr, CV_ST_NO_MATCH},
        {"closer without opener", "(999.99)", S16, "12.50)", nullptr, CV_ST_NO_MATCH},
        {"positive under parentheses", "(999.99)", S16, " 12.50", "12.50", CV_OK},
        {"either closer closes", "(999.99)", S16, "<12.50)", "-12.50", CV_OK},
        {"cr letters", "999.99cr", S16, "12.50cr", "-12.50", CV_OK},
        {"cr text", "999.99cr", S16, "12.50CR", "-12.50", CV_OK},
        {"cr absent", "999.99cr", S16, "12.50", "12.50", CV_OK},
        {"cr mask, positive text", "999.99cr", S16, "12.50DR", "12.50", CV_OK},
        {"dr text", "999.99dr", S16, "12.50DR", "-12.50", CV_OK},
        {"dr mask, positive text", "999.99dr", S16, "12.50CR", "12.50", CV_OK},
        {"marker before", "cr 999.99", S16, "CR 12.50", "-12.50", CV_OK},
        {"trailing minus", "999.99-", S16, "12.50-", "-12.50", CV_OK},
        {"leading minus", "-999.99", S16, "-12.50", "-12.50", CV_OK},
        {"currency", "$9,999.99", E42, "$1,234.56", "1234.56", CV_OK},
        {"currency left out", "$9,999.99", E42, "1,234.56", "1234.56", CV_OK},
        {"literal text", "# 999.99 kg", S16, "# 12.50 kg", "12.50", CV_OK},
        {"literal text, wrong", "# 999.99 kg", S16, "# 12.50 lb", nullptr, CV_ST_NO_MATCH},
        {"region 4 read from the right", "999.99_ kg", S16, "1.50   kg", "1.50", CV_OK},
        {"region 4 with something between", "999.99_ kg", S16, "1.50 x kg", nullptr, CV_ST_NO_MATCH},
        {"asterisk fill", "*,***.99", E42, "***12.50", "12.50", CV_OK},
        {"zero fill", "0,000.99", E42, "0,012.50", "12.50", CV_OK},
        {"minus before the fill", "***.99", S16, "-*2.50", "-2.50", CV_OK},
        {"point first", ".99", S16, ".25", "0.25", CV_OK},
    };
    run_read(rows, std::size(rows));
}

TEST_F(CvNum, ReadsRightAligned) {
    const Elem E42{ET_BINARY, 4, 4, 2, true};
    // Right alignment moves a trailing sign, closer or marker into region 4, so the entry has to
    // be matched from its right end as well, and blanks may stand before the number or its
    // currency.
    const ReadRow rows[] = {
        {"blanks before", "9,999.99", E42, "   12.50", "12.50", CV_OK},
        {"blanks before the currency", "$9,999.99", E42, "   $12.50", "12.50", CV_OK},
        {"sign in region 4", "9,999.99-", E42, "1,234.56-", "-1234.56", CV_OK},
        {"blank sign in region 4", "9,999.99-", E42, "1,234.56 ", "1234.56", CV_OK},
        {"closer in region 4", "(9,999.99)", E42, "(1,234.56)", "-1234.56", CV_OK},
        {"closer in region 4 without opener", "(9,999.99)", E42, "1,234.56)", nullptr, CV_ST_NO_MATCH},
        {"marker in region 4", "9,999.99cr", E42, "1,234.56CR", "-1234.56", CV_OK},
    };
    run_read(rows, std::size(rows), 2);
}

TEST_F(CvNum, RangesOfTheForms) {
    const Elem S8E{ET_BINARY, 1, 3, 0, true};
    const Elem U16E{ET_BINARY, 2, 5, 0, false};
    // Five digits without decimals, unlike S16, so that the entries can name the limits of the 16
    // bits directly.
    const Elem S16E{ET_BINARY, 2, 5, 0, true};
    const Elem S32E{ET_BINARY, 4, 10, 0, true};
    const Elem U32E{ET_BINARY, 4, 10, 0, false};
    const Elem PD16U{ET_PACKED, 16, 31, 0, false};
    // Declares 16 digits, although 8 packed bytes hold only 15. The limit must come from the
    // field: fifteen nines are stored and sixteen are refused.
    const Elem PD8W{ET_PACKED, 8, 16, 0, true};
    // Marked unsigned to show that the flag doesn't stop a negative value in form 8, whereas PD16U
    // refuses -1.
    const Elem PDSU{ET_PACKED_SCALE, 9, 13, 2, false};
    // The rows keep pointers into these strings, so the strings must be named variables that
    // outlive the table and not temporaries.
    const std::string n31(31, '9');
    const std::string m31 = "-" + n31;
    // The sign of the entry picks the status: beyond the range, a positive entry is too large and
    // a negative one too small. For an unsigned element that already applies to -1. Leading zeros
    // don't count as digits, so "00012" fits an element with three.
    const ReadRow rows[] = {
        {"form 1 above", "-999", S8E, "128", nullptr, CV_ST_TOO_LARGE},
        {"form 1 lowest", "-999", S8E, "-128", "-128", CV_OK},
        {"form 1 highest", "-999", S8E, "127", "127", CV_OK},
        {"form 1 below", "-999", S8E, "-129", nullptr, CV_ST_TOO_SMALL},
        {"form 2 highest", "999", U8, "255", "255", CV_OK},
        {"form 2 above", "999", U8, "256", nullptr, CV_ST_TOO_LARGE},
        {"form 2 below", "999", U8, "-1", nullptr, CV_ST_TOO_SMALL},
        {"form 3 lowest", "-99999", S16E, "-32768", "-32768", CV_OK},
        {"form 3 below", "-99999", S16E, "-32769", nullptr, CV_ST_TOO_SMALL},
        {"form 3 highest", "-99999", S16E, "32767", "32767", CV_OK},
        {"form 3 above", "-99999", S16E, "32768", nullptr, CV_ST_TOO_LARGE},
        {"form 4 negative", "99999", U16E, "-1", nullptr, CV_ST_TOO_SMALL},
        {"form 4 highest", "99999", U16E, "65535", "65535", CV_OK},
        {"form 4 above", "99999", U16E, "65536", nullptr, CV_ST_TOO_LARGE},
        {"form 5 lowest", "-9999999999", S32E, "-2147483648", "-2147483648", CV_OK},
        {"form 5 below", "-9999999999", S32E, "-2147483649", nullptr, CV_ST_TOO_SMALL},
        {"form 5 highest", "-9999999999", S32E, "2147483647", "2147483647", CV_OK},
        {"form 5 above", "-9999999999", S32E, "2147483648", nullptr, CV_ST_TOO_LARGE},
        {"form 6 highest", "9999999999", U32E, "4294967295", "4294967295", CV_OK},
        {"form 6 above", "9999999999", U32E, "4294967296", nullptr, CV_ST_TOO_LARGE},
        {"form 6 negative", "-9999999999", U32E, "-1", nullptr, CV_ST_TOO_SMALL},
        {"form 7 highest", m31.c_str(), PD16, n31.c_str(), n31.c_str(), CV_OK},
        {"form 7 lowest", m31.c_str(), PD16, m31.c_str(), m31.c_str(), CV_OK},
        {"form 7 unsigned negative", m31.c_str(), PD16U, "-1", nullptr, CV_ST_TOO_SMALL},
        {"form 7 wider than its field", "-9999999999999999", PD8W, "9999999999999999", nullptr, CV_ST_TOO_LARGE},
        {"form 7 wider than its field, negative", "-9999999999999999", PD8W, "-9999999999999999", nullptr,
         CV_ST_TOO_SMALL},
        {"form 7 fills its field", "-9999999999999999", PD8W, "-999999999999999", "-999999999999999", CV_OK},
        {"form 8 negative whatever the signed flag", "-999.99", PDSU, "-1.5", "-1.5", CV_OK},
        {"more integer digits than the element", "99999", S8E, "1000", nullptr, CV_ST_TOO_LARGE},
        {"leading zeros are not digits", "00000", S8E, "00012", "12", CV_OK},
    };
    run_read(rows, std::size(rows));
}

TEST_F(CvNum, DecimalsOfTheEntry) {
    // Fewer decimals than the masks below, so the entry can hold digits that must be rounded away
    // before storing.
    const Elem PD2{ET_PACKED, 8, 13, 2, true};
    const Elem PDS2{ET_PACKED_SCALE, 9, 13, 2, true};
    // Thirty-one integer digits plus two decimals are more than 16 packed bytes can hold. Bringing
    // thirty-one nines to two decimals gives 33 digits and has to be refused.
    const Elem WIDE{ET_PACKED, 16, 31, 2, true};
    const std::string m31 = std::string(31, '9') + ".99";
    const std::string n31(31, '9');
    // Only the first dropped digit decides: 1.0049 drops 4 and 9 and stays 1.00, while 9.9950
    // drops a 5 and carries to 10.00. Form 8 doesn't round; it stores the entry's own decimals, up
    // to the element's limit, so 1.234 is refused with two.
    const ReadRow rows[] = {
        {"half up", "999.999", PD2, "1.005", "1.01", CV_OK},
        {"half up, negative", "999.999", PD2, "-1.005", "-1.01", CV_OK},
        {"below half", "999.999", PD2, "1.004", "1.00", CV_OK},
        {"half up decided by the first dropped digit", "999.9999", PD2, "1.0051", "1.01", CV_OK},
        {"the second dropped digit does not count", "999.9999", PD2, "1.0049", "1.00", CV_OK},
        {"rounding carries", "999.9999", PD2, "9.9950", "10.00", CV_OK},
        {"form 8 keeps the entered decimals", "999.999", PDS, "12.5", "12.5", CV_OK},
        {"form 8 keeps trailing zeros", "999.999", PDS, "12.500", "12.500", CV_OK},
        {"form 8 integer", "999.999", PDS, "12", "12", CV_OK},
        {"form 8 more decimals than the element", "999.999", PDS2, "1.234", nullptr, CV_ST_TOO_LARGE},
        {"shift overflows", m31.c_str(), WIDE, n31.c_str(), nullptr, CV_ST_TOO_LARGE},
    };
    run_read(rows, std::size(rows));
}

TEST_F(CvNum, BlankEntries) {
    struct Row {
        const char* name;
        Elem e;
        const char* stored;
    } rows[] = {
        {"form 1", S8, "0"},  {"form 4", U16, "0"}, {"form 5", S32, "0.00"},
        {"form 7", PD8, "0.00"}, {"form 8", PDS, "0"},
    };
    for (const Row& r : rows) {
        Num n;
        compile(n, "999", r.e);
        // A value other than zero goes in first, so that a zero afterwards must come from the
        // blank entry.
        n.put("12");
        EXPECT_EQ(n.read("   "), 1) << r.name;
        EXPECT_EQ(n.stored(), r.stored) << r.name;
        if (r.e.type == ET_PACKED_SCALE) {
            // The decimals byte has to be cleared along with the digits.
            EXPECT_EQ(n.value[8], 0) << r.name;
        }
        if (r.e.type == ET_PACKED) {
            // The last byte of the field must carry a positive sign nibble; a zero made of cleared
            // bytes alone would not do.
            EXPECT_EQ(n.value[7] & 0x0F, pd_pos_nibble()) << r.name;
        }
    }
}

TEST_F(CvNum, FormEightStoresItsDecimalsInTheNinthByte) {
    Num n;
    // Twelve bytes are longer than the form uses: 8 for digits and sign, then the decimals byte,
    // and the rest stays untouched.
    compile(n, "999.999", {ET_PACKED_SCALE, 12, 13, 3, true});
    ASSERT_EQ(n.read("-12.5"), 1);
    EXPECT_EQ(unpack(n.value, 8), -125);
    // -12.5 is stored as -125, and this 1 puts the point back.
    EXPECT_EQ(n.value[8], 1);
    EXPECT_EQ(n.value[9], 0);
    Num s;
    // In a field shorter than nine bytes the decimals go into the last one: two bytes hold 125 and
    // the third holds 2.
    compile(s, "9.99", {ET_PACKED_SCALE, 3, 3, 2, true});
    ASSERT_EQ(s.read("1.25"), 1);
    EXPECT_EQ(unpack(s.value, 2), 125);
    EXPECT_EQ(s.value[2], 2);
}

// Every value shown reads back as itself, in both layouts and under all
// four switch settings.
TEST_F(CvNum, DisplaysReadBack) {
    const char* masks[] = {
        "9,999.99",   "-9,999.99",  "9,999.99-",  "(9,999.99)", "<9,999.99>",         "$9,999.99",
        "$9,999.99-", "9,999.99cr", "9,999.99dr", "8,888.99",   "*,***.99",           "0,000.99",
        "990.99",     "$9,999.99$", "-_$9,999.99", "cr 9,999.99", "Amt _$9,999.99_ kg", "999.99",
    };
    // At most two decimals, as in the masks, so that no display rounds and each value shown can
    // come back exactly.
    const char* values[] = {"0", "0.05", "0.5", "7", "12.5", "999.99", "1234.56", "-0.05", "-12.5", "-999.99",
                            "-1234.56"};
    // Six integer digits, more than any mask here has, so that the mask and not the element limits
    // what fits.
    const Elem e{ET_PACKED, 8, 6, 2, true};
    for (int sw = 0; sw < 4; ++sw) {
        cv_sw_184 = sw < 2;
        cv_sw_200 = sw % 2 == 0;
        for (uint8_t just : {0, 2}) {
            for (uint8_t option : {0, 1}) {
                locale('.', ',', "$", option);
                for (const char* m : masks) {
                    Num n;
                    compile(n, m, e, {.just = just});
                    ASSERT_EQ(n.ok, 1) << m;
                    for (const char* v : values) {
                        // One compiled block serves all values of a mask, so each value also shows
                        // that nothing is left over from the one before.
                        n.put(v);
                        const std::string shown = n.show();
                        // Names the whole combination, since the nested loops would otherwise hide
                        // which one failed.
                        const std::string where = std::string(m) + " " + v + " [" + shown + "] switches " +
                                                  std::to_string(sw) + " just " + std::to_string(just) +
                                                  " option " + std::to_string(option);
                        if (n.b.status != CV_OK)
                            continue;  // it does not fit
                        // With the first switch off the minus is an integer
                        // digit: it takes a separator after it or stands
                        // behind leading zeros, which no entry reads.
                        if (!cv_sw_184 && (shown.find("-,") != std::string::npos ||
                                           shown.find(",-") != std::string::npos ||
                                           shown.find("0-") != std::string::npos))
                            continue;
                        // Taken from storage and not from v, because the text differs: "0.5" is
                        // stored as "0.50".
                        const std::string expect = n.stored();
                        // Overwritten so that the value can't pass by simply still being there.
                        n.put("1");
                        EXPECT_EQ(n.read(shown), 1) << where << " status " << n.b.status;
                        EXPECT_EQ(n.stored(), expect) << where;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Text-value blocks.
// ---------------------------------------------------------------------------

struct TextNum {
    // Supplies the mask, element and display buffer. Its own value buffer is unused here, so put
    // and stored say nothing about the text.
    Num n;
    char text[40];

    // The element still sets the digits and decimals, but the value is text of text_len
    // characters, at most the 40 of the buffer. The settings come after compile, which would reset
    // them and point the block at n.value. The block points into this object, so it must not be
    // copied.
    TextNum(const char* mask, Elem e, uint16_t text_len) {
        compile(n, mask, e);
        n.b.num.text_value = 1;
        n.b.int_len = text_len;
        n.b.value = reinterpret_cast<uint8_t*>(text);
        std::memset(text, ' ', sizeof text);
    }
    // t may not be longer than the buffer. What lies behind it is blank, as in a padded text
    // field.
    void set(const std::string& t) {
        std::memset(text, ' ', sizeof text);
        std::memcpy(text, t.data(), t.size());
    }
    // Returns the whole field with its padding, so expected texts must be given at full length.
    std::string get() const { return std::string(text, n.b.int_len); }
};

TEST_F(CvNum, TextValueBlocks) {
    const Elem E{ET_PACKED, 8, 13, 2, true};
    {
        TextNum t("-9,999.99", E, 20);
        t.set("1234.5");
        // The value text needs neither separators nor all decimals; the mask supplies both.
        EXPECT_EQ(t.n.show(), " 1,234.50");
        t.set("-12");
        EXPECT_EQ(t.n.show(), "-12.00   ");
        t.set("twelve");  // does not read: zero
        EXPECT_EQ(t.n.show(), " .00     ");
        EXPECT_EQ(t.n.read("1,234.56"), 1);
        // Stored left-aligned and padded with blanks, with the mask's decimals but without
        // separators.
        EXPECT_EQ(t.get(), "1234.56             ");
        EXPECT_EQ(t.n.read("-12.5"), 1);
        EXPECT_EQ(t.get(), "-12.50              ");
        EXPECT_EQ(t.n.read("0"), 1);
        // A 9 before the point shows nothing for zero, and the stored text follows the same rule.
        EXPECT_EQ(t.get(), ".00                 ");
        EXPECT_EQ(t.n.read("   "), 1);
        // A blank entry stays blank in text, where the numeric forms would store zero.
        EXPECT_EQ(t.get(), std::string(20, ' '));
        EXPECT_EQ(t.n.read("1,2"), 0);
        EXPECT_EQ(t.n.b.status, CV_ST_NO_MATCH);
    }
    {
        // Without decimals the point goes too.
        TextNum t("-9999", {ET_PACKED, 8, 4, 0, true}, 8);
        EXPECT_EQ(t.n.read("12"), 1);
        // This mask has no decimals, so the stored text ends with the digits.
        EXPECT_EQ(t.get(), "12      ");
        EXPECT_EQ(t.n.read("-12"), 1);
        EXPECT_EQ(t.get(), "-12     ");
        EXPECT_EQ(t.n.show(), "-12  ");
    }
    {
        // Text too short for the decimals: the integer masks, then zeros.
        struct Row {
            // Length of the value text, against a 9-character display. At 9 the value fits whole.
            // At 7 and 6 the decimals are dropped and 123456.78 is rounded to 123457, with the
            // first of the 7 characters kept for a minus. At 5 not even the integer fits, and the
            // field holds zeros.
            uint16_t len;
            const char* entry;
            const char* text;
        } rows[] = {
            {9, "123456.78", "123456.78"},
            {7, "123456.78", " 123457"},
            {6, "123456.78", "123457"},
            {7, "-123456.78", "-123457"},
            {5, "123456.78", "00000"},
        };
        for (const Row& r : rows) {
            TextNum t("999999.99", E, r.len);
            EXPECT_EQ(t.n.read(r.entry), 1) << r.len << " " << r.entry;
            EXPECT_EQ(t.get(), r.text) << r.len << " " << r.entry;
        }
    }
}

// ---------------------------------------------------------------------------
// The locale's characters.
// ---------------------------------------------------------------------------

TEST_F(CvNum, MaskTranslation) {
    locale(',', '.', "$", 0);
    // The first two characters stand for dr and the last two for cr, so cr in a mask becomes KR
    // and dr becomes DB.
    std::memcpy(com->dr_cr, "DBKR", 4);
    struct Row {
        const char* internal;
        const char* local;
    } rows[] = {
        {"$9,999.99cr", "$9.999,99KR"},
        {"9,999.99dr", "9.999,99DB"},
        {"(0,000.99)", "(0.000,99)"},
        {"Amt _999.99_ kg", "Amt _999,99_ kg"},
    };
    for (const Row& r : rows) {
        // The argument block is the 60-character mask, translated in place, followed by a 32-bit
        // result at offset 60.
        uint8_t arg[64];
        fill60(reinterpret_cast<char*>(arg), r.internal);
        // Cleared first, so that the 1 found later must have been written by the call.
        put_u32(arg, 60, 0);
        EXPECT_EQ(CV_UNXLATE_NUM_MSK(arg), 1) << r.internal;
        // All 60 characters are compared, which also checks the blanks behind the mask.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(arg), 60),
                  std::string(r.local) + std::string(60 - std::strlen(r.local), ' '))
            << r.internal;
        EXPECT_EQ(get_u32(arg, 60), 1u) << r.internal;
        // The second call starts from the output of the first, so together they prove the round
        // trip, including the return to the lower-case cr and dr.
        put_u32(arg, 60, 0);
        EXPECT_EQ(CV_XLATE_NUM_MSK(arg), 1) << r.internal;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(arg), 60),
                  std::string(r.internal) + std::string(60 - std::strlen(r.internal), ' '))
            << r.internal;
        EXPECT_EQ(get_u32(arg, 60), 1u) << r.internal;
    }
    // A currency text of several characters becomes one $, and $ its first character.
    locale(',', '.', "EUR", 0);
    uint8_t arg[64];
    fill60(reinterpret_cast<char*>(arg), "EUR9.999,99");
    CV_XLATE_NUM_MSK(arg);
    // Three characters shrink to one, so the rest moves left and the end is filled with a blank.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(arg), 10), "$9,999.99 ");
    CV_UNXLATE_NUM_MSK(arg);
    // With a longer currency text the way back isn't an exact reverse: the mask now starts with E
    // alone.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(arg), 10), "E9.999,99 ");
}

TEST_F(CvNum, ShowsAndReadsWithTheLocale) {
    locale(',', '.', "EUR", 1);
    Num n;
    // Compiled masks use the internal characters whatever the locale; only displays and entries
    // use the local ones. The single dollar stands for the three characters of EUR, which fit
    // because two digits and a comma place are free.
    compile(n, "999,999.99$", {ET_BINARY, 4, 6, 2, true});
    n.put("1234.56");
    EXPECT_EQ(n.show(), "1.234,56EUR");
    EXPECT_EQ(n.read("1.234,56EUR"), 1);
    EXPECT_EQ(n.stored(), "1234.56");
    EXPECT_EQ(n.read("12,5"), 1);
    EXPECT_EQ(n.stored(), "12.50");
    // Under this locale the comma is the decimal point, so the text that the default locale reads
    // as 1234.56 doesn't match.
    EXPECT_EQ(n.read("1,234.56"), 0);
    EXPECT_EQ(n.b.status, CV_ST_NO_MATCH);
}

// ---------------------------------------------------------------------------
// Through the dispatch.
// ---------------------------------------------------------------------------

TEST_F(CvNum, ThroughTheDispatch) {
    // The element is described by hand because cv_cmpl builds the block itself; compile would go
    // round the path to be checked.
    sitm s;
    fill60(s.elem_mask, "9,999.99");
    fill60(s.disp_mask, "9,999.99");
    s.type = ET_PACKED;
    s.len = 8;
    s.hi = 4;
    s.lo = 2;
    s.is_signed = 1;
    cnv_blk b{};
    ASSERT_EQ(cv_cmpl(&b, &s, nullptr), 1);
    EXPECT_EQ(b.width, 8u);
    // Here the dispatch sets the display length, which compile has to set by hand in the other
    // tests.
    EXPECT_EQ(b.ext_len, 8u);
    EXPECT_EQ(b.num.form, 7);
    uint8_t value[8];
    // 1234.56 at the element's two decimals.
    pack(value, 8, 123456);
    uint8_t* p = value;
    char ext[8];
    // As in ValueThroughAPointer, the block gets the address of a pointer to the value; here the
    // indirect setting is left as cv_cmpl made it.
    b.value = reinterpret_cast<uint8_t*>(&p);
    b.ext = ext;
    EXPECT_EQ(cv_itoe(&b), 1);
    EXPECT_EQ(std::string(ext, 8), "1,234.56");
    std::memcpy(ext, "  -12.5 ", 8);
    EXPECT_EQ(cv_etoi(&b), 1);
    // The decimal missing from "-12.5" is added: -12.50 is stored as -1250.
    EXPECT_EQ(unpack(value, 8), -1250);
    std::memcpy(ext, "12,34.56", 8);
    EXPECT_EQ(cv_etoi(&b), 0);
    EXPECT_EQ(b.status, CV_ST_NO_MATCH);

    // The same block and item are used again with one thing wrong at a time: first an element
    // without a storage form, under a mask that was accepted before.
    s.len = 3;
    s.type = ET_BINARY;
    EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 0);
    EXPECT_EQ(b.status, CV_ST_NUM_FORM);
    // The element is made valid again, so that the next refusal can come only from the mask.
    s.type = ET_PACKED;
    s.len = 8;
    fill60(s.disp_mask, "(999.99");
    EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 0);
    EXPECT_EQ(b.status, CV_ST_NUM_MASK);
}

}  // namespace
