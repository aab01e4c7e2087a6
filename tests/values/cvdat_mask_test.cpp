// Date masks: tokens, the compiler and the translation between the display
// and the internal form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/com.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

// Checks how a date mask is cut into tokens, compiled into tilde form for a precision and a
// storage type, and translated between its display and internal spelling. The compiler cases go
// through compile(), which runs it on a local blank-padded buffer and hands back a copy of what it
// left in the descriptor, so one result carries the rewritten mask and the narrowed precision
// together. The translation cases go through MaskArg, a 64-byte block that the two routines change
// in place. Their result word repeats the return value: 1 for done, 2 for refused.
struct Compiled {
    std::string mask;
    uint32_t result;
    int hi, lo, stype, doy, h24;
};

// The compiler rewrites the mask in the buffer and updates the descriptor, so the inputs are gone
// afterwards and only the results can be compared. The copy into the 60-byte buffer has no length
// check: a mask of more than 60 characters would run past it.
Compiled compile(const char* mask, int hi, int lo, int stype, int h24 = 1) {
    char buf[60];
    std::memset(buf, ' ', sizeof buf);
    std::memcpy(buf, mask, std::strlen(mask));
    univ u;
    u.mask = reinterpret_cast<uint8_t*>(buf);
    u.mask_len = static_cast<uint32_t>(std::strlen(mask));
    u.hi = static_cast<uint8_t>(hi);
    u.lo = static_cast<uint8_t>(lo);
    u.stype = static_cast<uint8_t>(stype);
    u.h24 = static_cast<uint8_t>(h24);
    uint32_t r = cv_cmpl_date_msk(&u);
    // The string is built with the length the compiler left, not the one passed in: "0807" of the
    // default mask alone grows from 4 to 6 characters as "~8Z~7Z". It must be a copy because the
    // buffer ends with this call.
    return {std::string(buf, u.mask_len), r, u.hi, u.lo, u.stype, u.doy, u.h24};
}

// With compiled_only set, only tilde tokens and digit pairs or triples count, so "Jan" gives 0;
// without it the same word gives kind M. A doubled digit such as "55" is blank-filled (B) and one
// led by zero such as "05" is zero-filled (Z). A tilde with an unknown or incomplete token, as in
// "~X5" or "~5", still consumes one character and comes back as kind '~', which lets the caller
// tell a bad token from plain text.
TEST(DateMaskTokens, RecognisedAtTheStart) {
    struct Row {
        const char* text;
        int compiled_only;
        int consumed;  // 0: not a token
        char kind, fill;
        // Width is the room the part takes when written, not the length of its token: "May" is
        // three letters long but counts as a full month name and so takes 10.
        uint32_t width;
    } rows[] = {
        {"~5Z", 1, 3, '5', 'Z', 2},      {"~8B", 1, 3, '8', 'B', 2},      {"~JB", 1, 3, 'J', 'B', 3},
        {"~mL", 1, 3, 'm', 'L', 10},     {"~dC", 1, 3, 'd', 'C', 10},     {"~MU", 1, 3, 'M', 'U', 3},
        {"~DL", 1, 3, 'D', 'L', 3},      {"~AU", 1, 3, 'A', 'U', 2},      {"~SC", 1, 3, 'S', 'C', 2},
        {"~X5", 1, 1, '~', 0, 0},        {"~9Z", 1, 1, '~', 0, 0},        {"~AZ", 1, 1, '~', 0, 0},
        {"~5", 1, 1, '~', 0, 0},         {"55", 1, 2, '5', 'B', 2},       {"05", 1, 2, '5', 'Z', 2},
        {"88", 1, 2, '8', 'B', 2},       {"555", 1, 3, 'J', 'B', 3},      {"055", 1, 3, 'J', 'Z', 3},
        {"005", 1, 3, 'J', 'Z', 3},      {"99", 1, 0, 0, 0, 0},           {"09", 1, 0, 0, 0, 0},
        {"00", 1, 0, 0, 0, 0},           {"12", 1, 0, 0, 0, 0},           {"5", 1, 0, 0, 0, 0},
        {"Jan", 1, 0, 0, 0, 0},          {"January", 0, 7, 'm', 'C', 10}, {"JANUARY", 0, 7, 'm', 'U', 10},
        {"january", 0, 7, 'm', 'L', 10}, {"Jan", 0, 3, 'M', 'C', 3},      {"JAN", 0, 3, 'M', 'U', 3},
        {"jAN", 0, 3, 'M', 'L', 3},      {"Monday", 0, 6, 'd', 'C', 10},  {"mon", 0, 3, 'D', 'L', 3},
        {"PM", 0, 2, 'A', 'U', 2},       {"am", 0, 2, 'A', 'L', 2},       {"Am", 0, 2, 'A', 'C', 2},
        // The full month names are looked at first: MAY is a name.
        {"May", 0, 3, 'm', 'C', 10},     {"at", 0, 0, 0, 0, 0},           {"x", 0, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        date_token t;
        int n = get_token(r.text, std::strlen(r.text), r.compiled_only, &t);
        EXPECT_EQ(n, r.consumed) << r.text;
        // On a miss only the return value counts; the zeros in the row's last columns are not
        // compared with the token.
        if (r.consumed == 0)
            continue;
        EXPECT_EQ(t.consumed, static_cast<uint32_t>(r.consumed)) << r.text;
        EXPECT_EQ(t.kind, r.kind) << r.text;
        EXPECT_EQ(t.fill, r.fill) << r.text;
        EXPECT_EQ(t.width, r.width) << r.text;
    }
}

// Text between tokens is gathered into one literal of kind L that runs up to the next token.
// Consumed counts the source characters and width the text without its quotes and backslashes:
// "Jan" in quotes followed by a blank consumes 6 but is 4 wide.
TEST(DateMaskTokens, LiteralsQuotesAndBackslashes) {
    struct Row {
        const char* text;
        int compiled_only;
        int consumed;
        char kind;
        const char* literal;
    } rows[] = {
        {"\"Jan\" 05", 0, 6, 'L', "Jan "},  // quoted words stay text
        {"at 05", 0, 3, 'L', "at "},
        {"\\~5Z/", 1, 5, 'L', "~5Z/"},      // a backslash makes the next character text
        {"\\05-06", 1, 4, 'L', "05-"},
        {"\"a\\\"b\"05", 1, 6, 'L', "a\"b"},  // a backslash inside quotes
        {"\"05", 1, 3, 'L', "05"},          // an open quote runs to the end
        {"Jan 05", 1, 4, 'L', "Jan "},      // no words in the compiled form
        {"05/", 1, 2, '5', ""},
        {"", 1, 0, 0, ""},
    };
    for (const Row& r : rows) {
        date_token t;
        int n = cv_parse_date_msk(r.text, std::strlen(r.text), r.compiled_only, &t);
        EXPECT_EQ(n, r.consumed) << r.text;
        // Zero marks the end of the mask, here the empty string, and leaves no token to compare.
        if (n == 0)
            continue;
        EXPECT_EQ(t.kind, r.kind) << r.text;
        // A row with a digit token has an empty literal column, so text and width are compared for
        // literals alone.
        if (r.kind == 'L') {
            EXPECT_STREQ(t.text, r.literal) << r.text;
            EXPECT_EQ(t.width, std::strlen(r.literal)) << r.text;
        }
    }
}

// The compiler keeps the tokens inside the asked precision, drops the others with the literals
// that belong to them, and narrows the precision to what is left. The result is a length:
// characters for text, so "~8Z~7Z-~6Z-~5Z" gives 2+2+1+2+1+2 = 10; 4 or 8 bytes for binary; for
// packed, digits and sign at two to a byte, so 16 digits need 9 bytes. A mask with a hole, such as
// year and day without the month, ends with precision 0/0 and has a length only as text.
TEST(DateMaskCompile, KeepsThePrecisionAndRewritesTokens) {
    struct Row {
        const char* name;
        const char* mask;
        int hi, lo, stype;
        const char* compiled;
        uint32_t result;
        // What the compile leaves behind. "~MC 55~SL" asked for 8 to 5 ends as 6 to 5, because the
        // mask has neither century nor year; a request type such as DT_TEXT_REQ is replaced by the
        // type settled on, DT_TEXT or DT_TEXT_DOY.
        int new_hi, new_lo, new_stype, doy;
    } rows[] = {
        {"date of the default mask", "0807-06-05 04:03:02.01", 8, 5, DT_TEXT_REQ, "~8Z~7Z-~6Z-~5Z", 10, 8, 5, DT_TEXT, 0},
        {"whole default mask", "0807-06-05 04:03:02.01", 8, 1, DT_TEXT_REQ, "~8Z~7Z-~6Z-~5Z ~4Z:~3Z:~2Z.~1Z", 22, 8, 1,
         DT_TEXT, 0},
        {"time of the default mask", "0807-06-05 04:03:02.01", 4, 1, DT_TEXT_REQ, "~4Z:~3Z:~2Z.~1Z", 11, 4, 1, DT_TEXT,
         0},
        {"second default mask", "~MC 55~SL, 44:03 ~AL", 8, 5, DT_TEXT_REQ, "~MC ~5B~SL", 8, 6, 5, DT_TEXT, 0},
        {"second default mask with time", "~MC 55~SL, 44:03 ~AL", 8, 3, DT_TEXT_REQ, "~MC ~5B~SL, ~4B:~3Z ~AL", 18, 6,
         3, DT_TEXT, 0},
        {"fallback mask of items", "06/05/8877 44:33:22.11 am", 8, 1, DT_TEXT_REQ,
         "~6Z/~5Z/~8B~7B ~4B:~3B:~2B.~1B am", 25, 8, 1, DT_TEXT, 0},
        {"held literal kept", "(05)", 5, 5, DT_TEXT_REQ, "(~5Z)", 4, 5, 5, DT_TEXT, 0},
        {"held literal dropped", "(04) 05", 5, 5, DT_TEXT_REQ, "~5Z", 2, 5, 5, DT_TEXT, 0},
        {"literal digits escaped", "\"11\" 05", 5, 5, DT_TEXT_REQ, "\\11 ~5Z", 5, 5, 5, DT_TEXT, 0},
        {"day of year", "0807.555", 8, 5, DT_TEXT_REQ, "~8Z~7Z.~JB", 8, 8, 5, DT_TEXT_DOY, 1},
        {"names", "~dC ~mC 55~SU, 8877", 8, 5, DT_TEXT_REQ, "~dC ~mC ~5B~SU, ~8B~7B", 32, 8, 5, DT_TEXT, 0},
        {"day name needs the year", "~DU 05", 6, 5, DT_TEXT_REQ, "~5Z", 2, 5, 5, DT_TEXT, 0},
        {"text kept as 3", "0807555", 8, 5, DT_TEXT_DOY, "~8Z~7Z~JB", 7, 8, 5, DT_TEXT_DOY, 1},
        {"binary date and time", "0807-06-05 04:03:02.01", 8, 1, DT_BIN_REQ, "~8Z~7Z-~6Z-~5Z ~4Z:~3Z:~2Z.~1Z", 8, 8,
         1, DT_BIN_DAYS, 0},
        {"binary date", "0807-06-05 04:03:02.01", 8, 5, DT_BIN_REQ, "~8Z~7Z-~6Z-~5Z", 4, 8, 5, DT_BIN_DAYS, 0},
        {"binary time", "0807-06-05 04:03:02.01", 4, 1, DT_BIN_REQ, "~4Z:~3Z:~2Z.~1Z", 4, 4, 1, DT_BIN_DAYS, 0},
        {"binary ordinal", "0807555", 8, 5, DT_BIN_REQ, "~8Z~7Z~JB", 4, 8, 5, DT_BIN_ORD, 1},
        {"binary type kept", "0807-06-05", 8, 5, DT_BIN_ORD, "~8Z~7Z-~6Z-~5Z", 4, 8, 5, DT_BIN_ORD, 0},
        {"packed", "08070605", 8, 5, DT_PD_REQ, "~8Z~7Z~6Z~5Z", 5, 8, 5, DT_PD, 0},
        {"packed day of year", "0807005", 8, 5, DT_PD_REQ, "~8Z~7Z~JZ", 5, 8, 5, DT_PD_DOY, 1},
        {"packed date and time", "0807060504030201", 8, 1, DT_PD_REQ, "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z", 9, 8, 1, DT_PD, 0},
        {"universal", "0807060504030201", 8, 5, DT_UNIVERSAL, "~8Z~7Z~6Z~5Z", 16, 8, 5, DT_UNIVERSAL, 0},
        {"gap as text", "07/05", 7, 5, DT_TEXT_REQ, "~7Z/~5Z", 5, 0, 0, DT_TEXT, 0},
        {"gap as binary", "07/05", 7, 5, DT_BIN_REQ, "~7Z/~5Z", 0, 0, 0, DT_BIN_DAYS, 0},
        {"gap as packed", "07/05", 7, 5, DT_PD_REQ, "~7Z/~5Z", 0, 0, 0, DT_PD, 0},
        {"nothing of the precision", "04:03", 8, 5, DT_BIN_REQ, "", 0, 0, 0, DT_BIN_DAYS, 0},
    };
    for (const Row& r : rows) {
        Compiled c = compile(r.mask, r.hi, r.lo, r.stype);
        EXPECT_EQ(c.mask, r.compiled) << r.name;
        EXPECT_EQ(c.result, r.result) << r.name;
        EXPECT_EQ(c.hi, r.new_hi) << r.name;
        EXPECT_EQ(c.lo, r.new_lo) << r.name;
        EXPECT_EQ(c.stype, r.new_stype) << r.name;
        EXPECT_EQ(c.doy, r.doy) << r.name;
    }
}

// An accepted am/pm token turns the h24 flag off, and its width joins the result: 5 for "04:03", 1
// for the blank and 2 for the token make 8.
TEST(DateMaskCompile, AmPmOnlyWhenAllowed) {
    Compiled on = compile("04:03 ~AU", 4, 3, DT_TEXT_REQ, 1);
    EXPECT_EQ(on.mask, "~4Z:~3Z ~AU");
    EXPECT_EQ(on.result, 8u);
    EXPECT_EQ(on.h24, 0);
    // Refused: the token goes and the blank before it with it.
    Compiled off = compile("04:03 ~AU", 4, 3, DT_TEXT_REQ, 0);
    EXPECT_EQ(off.mask, "~4Z:~3Z");
    EXPECT_EQ(off.result, 5u);
    EXPECT_EQ(off.h24, 1);
    // Without the hour in the precision it goes too.
    Compiled no_hour = compile("0807-06-05 04:03 ~AU", 8, 5, DT_TEXT_REQ, 1);
    EXPECT_EQ(no_hour.mask, "~8Z~7Z-~6Z-~5Z");
    EXPECT_EQ(no_hour.h24, 1);
}

// The flags are indexed by part number, 1 for hundredths to 8 for century. Only 555 can supply
// part 5 here, so a day of year counts as the day.
TEST(DateMaskCompile, PresentFlagsByPart) {
    char buf[60];
    std::memset(buf, ' ', sizeof buf);
    // The mask is exactly ten characters and is copied without its terminator; mask_len below has
    // to agree with this count.
    std::memcpy(buf, "~MC 555 04", 10);
    univ u;
    u.mask = reinterpret_cast<uint8_t*>(buf);
    u.mask_len = 10;
    u.hi = 8;
    u.lo = 4;
    u.stype = DT_TEXT_REQ;
    u.h24 = 1;
    cv_cmpl_date_msk(&u);
    // Entry 0 stands for no part; the loop starts at 1 and leaves it out.
    const uint8_t expect[9] = {0, 0, 0, 0, 1, 1, 1, 0, 0};
    for (int p = 1; p <= 8; ++p)
        EXPECT_EQ(u.present[p], expect[p]) << "part " << p;
    EXPECT_EQ(u.hi, 6);
    EXPECT_EQ(u.lo, 4);
}

// A fatal mistake is reported and returns 0. The bad token comes second in "05 ~X", yet the good
// "05" before it is not rewritten either, so a failed compile leaves the caller's mask readable.
TEST(DateMaskCompile, FatalReports) {
    Compiled c{};
    std::string out = vt::reports([&] { c = compile("05 ~X", 8, 5, DT_TEXT_REQ); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "cv_cmpl_date_msk() - bad mask token"));
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.mask, "05 ~X");  // left as it was

    out = vt::reports([&] { c = compile("0807-06-05", 8, 5, 2); });
    EXPECT_EQ(out, vt::report_text("CVDAT", "cv_cmpl_date_msk() - bad storage type"));
    EXPECT_EQ(c.result, 0u);
}

TEST(DateMaskCompile, TooLongForItsFieldDoesNotCompile) {
    // Thirty digit pairs take ninety characters in tilde form.
    std::string m;
    for (int i = 0; i < 30; ++i)
        m += "11";
    // The sixty characters just fill the buffer in compile(); a longer string here would overrun
    // it before the compiler saw it.
    Compiled c = compile(m.c_str(), 8, 1, DT_TEXT_REQ);
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(c.hi, 0);
}

// The argument block of the two named routines: the mask, then the result word.
struct MaskArg {
    // Sixty bytes of blank-padded mask, then four bytes for the result word at offset 60.
    uint8_t block[64];
    // The mask may have at most 60 characters, since the copy is not checked and a longer one
    // would spill into the result word. That word starts at 0, a value neither outcome uses, so a
    // routine that forgot to set it would be noticed.
    explicit MaskArg(const std::string& mask) {
        std::memset(block, ' ', 60);
        std::memcpy(block, mask.data(), mask.size());
        uint32_t w = 0;
        std::memcpy(block + 60, &w, 4);
    }
    // Trailing blanks are padding and are cut. For a block of blanks the search returns npos,
    // which wraps to 0 when 1 is added, and the result is an empty string.
    std::string mask() const {
        std::string s(reinterpret_cast<const char*>(block), 60);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    uint32_t word() const {
        uint32_t w;
        std::memcpy(&w, block + 60, 4);
        return w;
    }
};

// Words become tokens that keep their case, and a part may stand only once: in "05/05/8877" the
// second 05 is put in quotes so that it stays text. The same happens to a day of year after a
// month, as both name the day. A tilde in the display form is refused, because it would look like
// a token afterwards.
TEST(DateMaskTranslate, DisplayFormToInternal) {
    struct Row {
        const char* display;
        const char* internal;  // null: refused
    } rows[] = {
        {"Jan 05, 8877", "~MC 05, 8877"},
        {"Jan 05, Jan", "~MC 05, \"Jan\""},
        {"05/05/8877", "05/\"05\"/8877"},
        {"Monday, January 05th, 8877 04:03 PM", "~dC, ~mC 05~SL, 8877 04:03 ~AU"},
        {"mon 55ST", "~DL 55~SU"},
        {"555TH 8877", "555~SU 8877"},
        {"06/555", "06/\"555\""},            // a day of year after the month
        {"555 555", "555 \"555\""},
        {"am 44 PM", "~AL 44 \"PM\""},
        {"Monday MON", "~dC \"MON\""},
        {"\"Jan\" 05", "\"Jan\" 05"},        // quoted text is copied as written
        {"05 at 44", "05 at 44"},
        {"~MC 05", nullptr},
        {"05 \\~ ~", nullptr},
    };
    for (const Row& r : rows) {
        MaskArg a(r.display);
        int ok = CV_XLATE_DAT_MSK(a.block);
        // A refusal must leave the mask as it was passed, so the caller can show it again.
        if (r.internal == nullptr) {
            EXPECT_EQ(ok, 0) << r.display;
            EXPECT_EQ(a.word(), 2u) << r.display;
            EXPECT_EQ(a.mask(), r.display) << r.display;
            continue;
        }
        EXPECT_EQ(ok, 1) << r.display;
        EXPECT_EQ(a.word(), 1u) << r.display;
        EXPECT_EQ(a.mask(), r.internal) << r.display;
    }
}

// Fifteen names and fourteen blanks make 59 characters, which fit. The first name turns into
// "~MC", but each of the fourteen repeats takes 6 characters with its blank and quotes, so the
// output would need 3 + 84 = 87.
TEST(DateMaskTranslate, OutputLongerThanTheFieldIsRefused) {
    std::string m = "Jan";
    for (int i = 0; i < 14; ++i)
        m += " Jan";  // every repeat grows by its quotes
    ASSERT_LE(m.size(), 60u);
    MaskArg a(m);
    EXPECT_EQ(CV_XLATE_DAT_MSK(a.block), 0);
    EXPECT_EQ(a.word(), 2u);
    EXPECT_EQ(a.mask(), m);
}

// Each word token is replaced by a sample word in its case, such as Jan, Monday, am or th. Text
// that could be taken for such a word is put in quotes, otherwise translating it back would turn
// it into a token. A suffix with no day before it is refused.
TEST(DateMaskTranslate, InternalFormToDisplay) {
    struct Row {
        const char* internal;
        const char* display;  // null: refused
    } rows[] = {
        {"~MC 05, 8877", "Jan 05, 8877"},
        {"~MC 55~SL, 44:03 ~AL", "Jan 55th, 44:03 am"},
        {"~8Z~7Z-~6Z-~5Z", "0807-06-05"},
        {"~dU ~DL ~mL ~MU", "MONDAY mon january JAN"},
        {"555~SC", "555Th"},
        {"005", "005"},
        {"Mon 05", "\"Mon \"05"},  // a word that stood as text stays text
        {"~5Bth", "55\"th\""},     // and so do suffix letters after the day
        {"\"Jan\" 05", "\"Jan\" 05"},
        {"\\05-06", "\\05-06"},
        {"~JZ", nullptr},
        {"~SL 05", nullptr},
        {"05 ~X", nullptr},
    };
    for (const Row& r : rows) {
        MaskArg a(r.internal);
        int ok = CV_UNXLATE_DAT_MSK(a.block);
        if (r.display == nullptr) {
            EXPECT_EQ(ok, 0) << r.internal;
            EXPECT_EQ(a.word(), 2u) << r.internal;
            EXPECT_EQ(a.mask(), r.internal) << r.internal;
            continue;
        }
        EXPECT_EQ(ok, 1) << r.internal;
        EXPECT_EQ(a.word(), 1u) << r.internal;
        EXPECT_EQ(a.mask(), r.display) << r.internal;
    }
}

TEST(DateMaskTranslate, RoundTrips) {
    const char* internal[] = {
        "~MC 05, 8877", "~dC, ~mC 05~SL, 8877 04:03 ~AU", "0807-06-05 04:03:02.01", "06/05/8877 44:33:22.11",
        "~MC 55~SL, 44:03 ~AL", "555~SU 8877", "~DL 0807.06.05", "\"Jan\" 05", "05 at 44",
    };
    for (const char* m : internal) {
        MaskArg a(m);
        // Translation happens in place and a refusal leaves the input there, so going on after a
        // failure would only compare the mask with itself.
        ASSERT_EQ(CV_UNXLATE_DAT_MSK(a.block), 1) << m;
        std::string shown = a.mask();
        MaskArg b(shown);
        ASSERT_EQ(CV_XLATE_DAT_MSK(b.block), 1) << m << " shown as " << shown;
        EXPECT_EQ(b.mask(), m) << "shown as " << shown;
    }
    // A display mask need not come back letter for letter: "sun" becomes "~DL" and then "mon". The
    // loop therefore translates a third time and compares the internal forms.
    const char* display[] = {"Jan 05, 8877", "Monday, January 05th, 8877 04:03 AM", "sun 55.06.8877"};
    for (const char* m : display) {
        MaskArg a(m);
        ASSERT_EQ(CV_XLATE_DAT_MSK(a.block), 1) << m;
        MaskArg b(a.mask());
        ASSERT_EQ(CV_UNXLATE_DAT_MSK(b.block), 1) << m;
        // The words come back as the first of their tables, in their case.
        MaskArg c(b.mask());
        ASSERT_EQ(CV_XLATE_DAT_MSK(c.block), 1) << m;
        EXPECT_EQ(c.mask(), a.mask()) << m;
    }
}

}  // namespace
