// Alpha conversion: justification and fill, spreading, alpha masks, rows,
// word wrap with long words and line breaks, in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/fmxlate.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

// Tests write the line break (the common area's item fill character) as "~".
std::string breaks(std::string s) {
    // The swap is one character for one, so padded lengths and column positions stay valid. A test
    // text therefore cannot hold a real tilde: each one becomes a line break here, and tildes()
    // turns every break back for comparison.
    std::replace(s.begin(), s.end(), '~', static_cast<char>(com->fill_char));
    return s;
}
std::string tildes(std::string s) {
    std::replace(s.begin(), s.end(), static_cast<char>(com->fill_char), '~');
    return s;
}

// These are the element's justification codes, not the format bits the layout functions take.
// Spread is 2 here but format 8, right is 3 but format 4, and centre is 4 but format 16, so the
// two sets must not be mixed in the tables below.
enum Just : uint8_t { AS_IS = 0, LEFT = 1, SPREAD = 2, RIGHT = 3, CENTRE = 4 };

// The constructor is left implicit so that the test tables can write an item as a braced list,
// with the trailing defaults left out.
struct Item {
    Item(uint16_t len_, uint32_t rows_ = 1, uint32_t width_ = 0, Just just_ = AS_IS, char fill_ = ' ',
         const char* mask_ = "", bool wrap_ = false, bool display_only_ = false)
        : len(len_), rows(rows_), width(width_), just(just_), fill(fill_), mask(mask_), wrap(wrap_),
          display_only(display_only_) {}
    uint16_t len;
    uint32_t rows, width;  // width 0: the length
    Just just;
    char fill;
    std::string mask;
    bool wrap;
    bool display_only;
};

// An alpha block over a value and a display of its own.
struct Alpha {
    cnv_blk b{};
    std::vector<uint8_t> value;
    uint8_t* holder = nullptr;
    std::string text;

    // Builds the element description, compiles it into the block and then attaches the buffers.
    // The order matters: the display buffer is sized from b.ext_len, which is read after cv_cmpl
    // has run.
    explicit Alpha(const Item& it) {
        sitm s;
        s.type = ET_ALPHA;
        s.len = it.len;
        s.rows = it.rows;
        s.width = it.width != 0 ? it.width : it.len;
        s.just = it.just;
        s.fill = static_cast<uint8_t>(it.fill);
        s.wrap = it.wrap ? 1 : 0;
        s.alp_disp = it.display_only ? 1 : 0;
        // Both masks are 60 bytes padded with blanks, without a terminator. The element mask is
        // then overlaid with the item's text, which must be no longer than 60 characters; an empty
        // text leaves the mask blank.
        std::memset(s.elem_mask, ' ', 60);
        std::memset(s.disp_mask, ' ', 60);
        std::memcpy(s.elem_mask, it.mask.data(), it.mask.size());
        std::memset(s.tok_name, ' ', sizeof s.tok_name);
        std::memset(s.tok_ap, ' ', sizeof s.tok_ap);
        // A constructor cannot use the ASSERT macros, because they return a value-less statement
        // from the function. A failed compile is therefore recorded while construction goes on.
        EXPECT_EQ(cv_cmpl(&b, &s, nullptr), 1);
        value.assign(it.len, ' ');
        // The block reaches the value through one more pointer: b.value holds the address of
        // holder, and holder holds the address of the bytes. The vector must not be resized later,
        // or holder would point to freed storage.
        holder = value.data();
        b.value = reinterpret_cast<uint8_t*>(&holder);
        // The display starts as "#" signs, so a position that the conversion does not write shows
        // up in the comparison instead of passing as a blank.
        text.assign(b.ext_len, '#');
        b.ext = text.data();
    }
    // The block points into its own object, at holder and at the text buffer. A copy would still
    // point at the members of the first object, so copying is ruled out.
    Alpha(const Alpha&) = delete;
    Alpha& operator=(const Alpha&) = delete;

    // The rows of the display, separated by "|".
    std::string rows() const {
        std::string out;
        for (uint32_t r = 0; r < b.rows; ++r) {
            if (r != 0)
                out += '|';
            // Rows lie one after the other in the display without separators. With a width of 7,
            // row 1 starts at offset 7, which is how the 14 characters "(555) 123-4567" read as
            // "(555) 1|23-4567".
            out += tildes(text.substr(r * b.width, b.width));
        }
        return out;
    }
    std::string stored() const { return tildes(std::string(value.begin(), value.end())); }

    std::string show(const std::string& v) {
        std::string s = breaks(v);
        // The text is brought to the exact length of the value: a shorter one is padded with
        // blanks, a longer one is cut, and "" becomes an all-blank value. The bytes are then
        // copied in place, so the pointer in holder stays good.
        s.resize(value.size(), ' ');
        std::memcpy(value.data(), s.data(), value.size());
        EXPECT_EQ(cv_itoe(&b), 1);
        return rows();
    }
    // Rows given separated by "|", each padded to the width.
    std::string enter(const std::string& shown) {
        std::string flat;
        std::size_t from = 0;
        // The loop runs over the rows of the block, not over the rows given. Missing rows become
        // blank ones, and rows beyond the block's count are ignored.
        for (uint32_t r = 0; r < b.rows; ++r) {
            std::size_t bar = shown.find('|', from);
            // After the last row from lies one past the end, and the test against the size keeps
            // substr from throwing. A text that ends in "|" leaves from equal to the size, which
            // gives a valid empty row.
            std::string row = from <= shown.size() ? shown.substr(from, bar == std::string::npos ? bar : bar - from)
                                                   : std::string();
            // resize works both ways here: a short row gets trailing blanks, a row wider than the
            // display loses its end.
            row.resize(b.width, ' ');
            flat += row;
            from = bar == std::string::npos ? shown.size() + 1 : bar + 1;
        }
        // Assigning the text can move its buffer, so the block's display pointer has to be set
        // again before the conversion reads it.
        text = breaks(flat);
        b.ext = text.data();
        // The return code goes to a member because the function already returns the stored text.
        // Callers that care about success check result right after the call.
        result = cv_etoi(&b);
        return stored();
    }
    int result = 0;
};

TEST(AlphaLayout, Justification) {
    // Spreading "A B C" over 8 columns leaves 3 blanks to share between 2 gaps: the first gap
    // grows from 1 to 3, the second from 1 to 2. Centring "ABC" in 6 leaves a gap of 3, and the
    // offset is rounded up to 2.
    struct Row {
        const char* name;
        std::size_t n;
        const char* src;
        uint8_t format;
        char fill;
        const char* expect;
    } rows[] = {
        {"as is keeps the text", 5, "  AB", 1, ' ', "  AB "},
        {"as is fills both ends", 5, "  AB", 1, '.', "..AB."},
        {"left", 5, "AB", 2, ' ', "AB   "},
        {"left fills the end", 5, "AB", 2, '.', "AB..."},
        {"right", 5, "AB   ", 4, ' ', "   AB"},
        {"right fills the start", 5, "AB", 4, '*', "***AB"},
        {"centre rounds the offset up", 6, "ABC", 16, ' ', "  ABC "},
        {"centre fills both ends", 6, "ABC", 16, '.', "..ABC."},
        {"centre of an even gap", 6, "AB", 16, ' ', "  AB  "},
        {"spread: the first blanks take one more", 8, "A B C", 8, ' ', "A   B  C"},
        {"spread: an even share", 10, "A B C D", 8, ' ', "A  B  C  D"},
        {"spread without blanks stays left", 8, "ABC", 8, ' ', "ABC     "},
        {"spread never fills", 8, "A B", 8, '.', "A      B"},
        {"a longer source is cut", 3, "ABCDE", 2, ' ', "ABC"},
        {"the word-wrap bit is not a format", 5, "AB", 2 | 128, ' ', "AB   "},
    };
    for (const Row& r : rows) {
        std::string dst(r.n, '#');
        // The source length is passed explicitly, so the trailing blanks of "AB   " reach the
        // function. Right justification has to drop them itself to give "   AB".
        cv_alp_justify(dst.data(), r.n, r.src, std::strlen(r.src), r.format, static_cast<uint8_t>(r.fill));
        EXPECT_EQ(dst, r.expect) << r.name;
    }
}

TEST(AlphaLayout, Masks) {
    // Right justification fills the mask from its end. For "12345" in "###-###" the last three
    // inputs take 3, 4 and 5, the dash stays, the two inputs before it take 1 and 2, and the
    // remaining first input gets the fill: "*12-345".
    struct Row {
        const char* name;
        const char* mask;
        std::size_t n;
        const char* src;
        uint8_t format;
        char fill;
        const char* expect;
    } rows[] = {
        {"literals between the inputs", "###-###", 7, "12345", 1, '*', "123-45*"},
        {"right: from the end", "###-###", 7, "12345", 4, '*', "*12-345"},
        {"right skips the source's blanks", "###-###", 7, "  12345  ", 4, ' ', " 12-345"},
        {"a leading blank takes the fill", "#####", 5, " AB", 1, '.', ".AB.."},
        {"but not when left-justified", "#####", 5, " AB", 2, '.', " AB.."},
        {"inner blanks stay", "#####", 5, "A B", 1, '.', "A B.."},
        {"every input character", "@&*!#", 5, "abcde", 1, ' ', "abcde"},
        {"a blank in the mask is an input", "(###) ###-####", 14, "555 1234567", 1, ' ', "(555) 123-4567"},
        {"beyond the source the literals stay", "(###) ###", 9, "5", 1, '_', "(5__)____"},
        {"a longer source is cut", "##-##", 5, "ABCDEFGH", 1, ' ', "AB-CD"},
    };
    for (const Row& r : rows) {
        char mask[60];
        std::memset(mask, ' ', 60);
        // The terminator is not copied, because the mask is a blank-padded field of 60 bytes. A
        // blank inside the mask counts as an input, so the display length n, passed separately, is
        // what bounds the mask.
        std::memcpy(mask, r.mask, std::strlen(r.mask));
        std::string dst(r.n, '#');
        cv_alp_mask(dst.data(), r.n, r.src, std::strlen(r.src), mask, r.format, static_cast<uint8_t>(r.fill));
        EXPECT_EQ(dst, r.expect) << r.name;
    }
}

// Each row makes a round trip. Left justification stores "AB..." as "AB", while centred text keeps
// its offset: "..ABC." comes back as "  ABC ", with the fill at both ends turned into blanks and
// not removed.
TEST(Alpha, ShowAndEnterOneRow) {
    struct Row {
        const char* name;
        Item item;
        const char* stored;
        const char* shown;
        const char* back;  // the stored value after entering what was shown
    } rows[] = {
        {"left with fill", {5, 1, 0, LEFT, '.'}, "AB", "AB...", "AB   "},
        {"right with fill", {5, 1, 0, RIGHT, '*'}, "AB", "***AB", "   AB"},
        {"centre", {6, 1, 0, CENTRE}, "ABC", "  ABC ", "  ABC "},
        {"centre with fill", {6, 1, 0, CENTRE, '.'}, "ABC", "..ABC.", "  ABC "},
        {"as is with fill", {5, 1, 0, AS_IS, '.'}, "  AB", "..AB.", "  AB "},
        {"spread", {8, 1, 0, SPREAD}, "A B C", "A   B  C", "A   B  C"},
        {"a blank value shows blank, fill or not", {5, 1, 0, LEFT, '.'}, "", "     ", "     "},
        {"a value longer than the row", {8, 1, 5, LEFT}, "ABCDEFGH", "ABCDE", "ABCDE   "},
        {"a masked value keeps its literals", {14, 1, 0, AS_IS, ' ', "(###) ###-####"}, "(555) 123-4567",
         "(555) 123-4567", "(555) 123-4567"},
        {"a mask over two rows", {14, 2, 7, AS_IS, ' ', "(###) ###-####"}, "(555) 123-4567", "(555) 1|23-4567",
         "(555) 123-4567"},
    };
    for (const Row& r : rows) {
        // Every case gets a new block, so neither the value nor the display of one case can
        // influence the next.
        Alpha a(r.item);
        EXPECT_EQ(a.show(r.stored), r.shown) << r.name;
        // The entry writes over the value that was just shown, so the whole field has to be
        // replaced. With "ABCDEFGH" stored and five columns shown, the value becomes "ABCDE   "
        // and nothing of "FGH" stays behind.
        EXPECT_EQ(a.enter(a.rows()), r.back) << r.name;
        EXPECT_EQ(a.result, 1) << r.name;
    }
}

TEST(Alpha, EntryFillAndBlanks) {
    // Fill characters the user left are no part of the value.
    Alpha left({6, 1, 0, LEFT, '.'});
    EXPECT_EQ(left.enter("AB...."), "AB    ");
    // For a left-justified field the leading blanks go as well, so the text moves to the first
    // position in addition to losing the fill at its end.
    EXPECT_EQ(left.enter("  AB.."), "AB    ");
    // A field of fill characters only keeps one of them; a blank one is blank.
    EXPECT_EQ(left.enter("......"), ".     ");
    EXPECT_EQ(left.enter("      "), "      ");
    Alpha right({6, 1, 0, RIGHT, '.'});
    EXPECT_EQ(right.enter("....AB"), "    AB");
    // As is: the text keeps its place, fill at both ends turns into blanks.
    Alpha as_is({6, 1, 0, AS_IS, '.'});
    // The dot between A and B is inside the text and therefore stays; the two leading dots and the
    // last one turn into blanks.
    EXPECT_EQ(as_is.enter("..A.B."), "  A.B ");
}

TEST(Alpha, RowsWithoutWrap) {
    // Several rows: justified over the whole area, or copied raw as is and left.
    Alpha right({8, 2, 4, RIGHT});
    // The eight positions count as one line, so "ABC" lands on positions 6 to 8: the first row is
    // blank and the second holds one blank and the text.
    EXPECT_EQ(right.show("ABC"), "    | ABC");
    Alpha left({8, 2, 4, LEFT, '.'});
    // The block has "." as its fill, yet the second row ends in blanks: a left-justified text over
    // several rows is copied without the fill.
    EXPECT_EQ(left.show("ABCDE"), "ABCD|E   ");
    Alpha centre({8, 2, 4, CENTRE});
    // Four characters in eight positions leave two blanks on each side, so the text itself is
    // split across the row boundary.
    EXPECT_EQ(centre.show("ABCD"), "  AB|CD  ");
    EXPECT_EQ(centre.enter(centre.rows()), "  ABCD  ");
}

TEST(Alpha, DirectMaskStoresTheInputsOnly) {
    Alpha a({14, 1, 0, AS_IS, ' ', "(###) ###-####"});
    // The flag is set on the compiled block, before either conversion runs. The mask has three
    // literals, so 14 display positions correspond to 11 stored characters, and the entry pads the
    // value with three blanks.
    a.b.alp.direct_mask = 1;
    EXPECT_EQ(a.show("555 1234567"), "(555) 123-4567");
    EXPECT_EQ(a.enter("(555) 123-4567"), "555 1234567   ");
}

TEST(Alpha, ErrorDisplayKeepsTheMaskLiterals) {
    Alpha a({14, 1, 0, AS_IS, ' ', "(###) ###-####"});
    // In this mode the stored text is not shown: input positions get "?" signs, and the two
    // brackets and the dash stay where the mask has them.
    a.b.source_mode = 3;
        // The blank of the mask is an input position as well.
    EXPECT_EQ(a.show("(555) 123-4567"), "(" + std::string(3, '?') + ")" + std::string(4, '?') + "-" + std::string(4, '?'));
    Alpha plain({4, 1, 0, LEFT});
    plain.b.source_mode = 3;
    EXPECT_EQ(plain.show("ABCD"), "????");
    // A blank display (source mode 2) is blank.
    plain.b.source_mode = 2;
    EXPECT_EQ(plain.show("ABCD"), "    ");
    // Without a value the dispatch shows "?" signs.
    Alpha none({4, 1, 0, LEFT});
    none.b.value = nullptr;
    // The call fails and sets a status, yet it still writes the display, so a caller that ignores
    // the return code finds "?" signs there and not old text.
    EXPECT_EQ(cv_itoe(&none.b), 0);
    EXPECT_EQ(none.b.status, CV_ST_NO_VALUE);
    EXPECT_EQ(none.rows(), "????");
}

TEST(Alpha, WordWrapDisplay) {
    // Spread rows share out 9 of the 10 columns: "AA BB CC" has 8 characters, so its first gap
    // gets one more blank. A right-justified word of 15 letters is cut into 5 and 10; with its
    // line break it counts 16 and is cut into 6 and 10.
    struct Row {
        const char* name;
        Item item;
        const char* stored;
        const char* shown;
    } rows[] = {
        {"words to the last blank of a row", {40, 4, 10, LEFT, ' ', "", true}, "HELLO WORLD AND MORE",
         "HELLO     |WORLD AND |MORE      |          "},
        {"a line break starts the next word on the next row", {40, 4, 10, LEFT, ' ', "", true}, "ONE~TWO THREE",
         "ONE~      |TWO THREE |          |          "},
        {"display only: the break shows as a blank", {40, 4, 10, LEFT, ' ', "", true, true}, "ONE~TWO",
         "ONE       |TWO       |          |          "},
        {"right-justified rows", {40, 3, 10, RIGHT, ' ', "", true}, "HELLO~WORLD", "    HELLO~|     WORLD|          "},
        {"a word that fills the row exactly", {40, 3, 10, LEFT, ' ', "", true}, "ABCDEFGHIJ KL",
         "ABCDEFGHIJ|KL        |          "},
        {"a long word is split, its rest scanned on", {40, 3, 10, LEFT, ' ', "", true}, "ABCDEFGHIJKLMNO XY",
         "ABCDEFGHIJ|KLMNO XY  |          "},
        {"right: the first piece takes the remainder", {40, 3, 10, RIGHT, ' ', "", true}, "ABCDEFGHIJKLMNO",
         "     ABCDE|FGHIJKLMNO|          "},
        {"right: the break that ends a long word counts", {40, 3, 10, RIGHT, ' ', "", true}, "ABCDEFGHIJKLMNO~XY",
         "    ABCDEF|GHIJKLMNO~|        XY"},
        {"right: a break that fills the row goes on", {40, 3, 10, RIGHT, ' ', "", true}, "ABCDEFGHI~XY",
         " ABCDEFGHI|         ~|        XY"},
        {"centre: the last piece stands as it is", {40, 3, 10, CENTRE, ' ', "", true}, "ABCDEFGHIJKLMNO XY",
         "ABCDEFGHIJ|KLMNO     |    XY    "},
        {"centre: the last piece keeps its break", {40, 3, 10, CENTRE, ' ', "", true}, "ABCDEFGHIJKLM~XY",
         "ABCDEFGHIJ|KLM~      |    XY    "},
        {"spread rows keep the last column free", {40, 2, 10, SPREAD, ' ', "", true}, "AA BB CC DD EE",
         "AA  BB CC |DD     EE "},
        {"blank runs of the value collapse", {40, 2, 10, LEFT, ' ', "", true}, "ONE     TWO",
         "ONE TWO   |          "},
        {"the rows run out", {20, 2, 5, LEFT, ' ', "", true}, "ONE TWO THREE FOUR", "ONE  |TWO  "},
        {"a break after a blank takes its place", {40, 2, 10, LEFT, ' ', "", true}, "ONE ~TWO",
         "ONE~      |TWO       "},
    };
    for (const Row& r : rows) {
        Alpha a(r.item);
        // show() also expects a return code of 1, so text that does not fit the rows, such as "ONE
        // TWO THREE FOUR" on two rows of 5, is dropped without an error.
        EXPECT_EQ(a.show(r.stored), r.shown) << r.name;
    }
}

// The padding of a row acts as the separator. "HELLO" is followed by five blanks, which shrink to
// one before "WORLD", while "ABCDEFGHIJ" fills its row to the last column, so "KLMNO" joins it
// directly.
TEST(Alpha, WordWrapEntry) {
    Alpha a({40, 3, 10, LEFT, ' ', "", true});
    // Rows are joined, blank runs become one blank, a split word joins up.
    EXPECT_EQ(a.enter("HELLO|WORLD"), "HELLO WORLD" + std::string(29, ' '));
    EXPECT_EQ(a.enter("ABCDEFGHIJ|KLMNO XY"), "ABCDEFGHIJKLMNO XY" + std::string(22, ' '));
    EXPECT_EQ(a.enter("  ONE    |  TWO"), "ONE TWO" + std::string(33, ' '));
    // A line break ends its row's text; no blank is kept around it.
    EXPECT_EQ(a.enter("HELLO ~|WORLD"), "HELLO~WORLD" + std::string(29, ' '));
    // The blanks here stand after the break, at the start of the next row, and go the same way as
    // those before it in the previous case.
    EXPECT_EQ(a.enter("HELLO~|   WORLD"), "HELLO~WORLD" + std::string(29, ' '));
    // And what was entered shows again as it was typed.
    EXPECT_EQ(a.show(a.stored()), "HELLO~    |WORLD     |          ");
}

TEST(Alpha, LineBreakKeyReformatsTheItem) {
    Alpha a({20, 2, 10, LEFT, ' ', "", true});
    EXPECT_EQ(a.show("HELLO WORLD"), "HELLO     |WORLD     ");
    // The first row is full up to its last column, so the D on the second row belongs to the same
    // word. The value becomes "HELLO WORLD", and showing it wraps the whole word to the second
    // row.
    a.enter("HELLO WORL|D");
    EXPECT_EQ(a.stored(), "HELLO WORLD         ");
    EXPECT_EQ(a.show(a.stored()), "HELLO     |WORLD     ");
    // The break key on the blank after HELLO: the rest goes to the next row,
    // the cursor to its start.
    a.show("HELLO GREAT WORLD");
    // "GREAT WORLD" needs 11 columns and the row has 10, so WORLD finds no room on the two rows
    // although the value still holds it.
    EXPECT_EQ(a.rows(), "HELLO     |GREAT     ");
    // Row and column count from 1 and are passed by address: they give the cursor position on the
    // way in and receive the new one on the way out. Column 6 is the blank right after the five
    // letters of HELLO.
    uint32_t row = 1, col = 6;
    EXPECT_EQ(cv_cnv_occ_fill(&a.b, &row, &col), 1);
    // The value now holds what the display held, with the break in place of the blank. WORLD,
    // which had not been on the display, is no longer part of it.
    EXPECT_EQ(a.stored(), "HELLO~GREAT         ");
    EXPECT_EQ(a.rows(), "HELLO~    |GREAT     ");
    EXPECT_EQ(row, 2u);
    EXPECT_EQ(col, 1u);
}

TEST(Alpha, DisplayOnlyHidesEntryFill) {
    Alpha a({6, 1, 0, LEFT, ' ', "", false, true});
    // The common area's entry fill character is placed inside the value, and a display-only block
    // shows a blank in its place.
    EXPECT_EQ(a.show(std::string("A") + static_cast<char>(com->entry_fill_char) + "B"), "A B   ");
    Alpha entry({6, 1, 0, LEFT});
    EXPECT_EQ(entry.show("A_B"), "A_B   ");
}

// A block with a translation kind hands its text to the file manager's
// field translation: the display with "BTOD" (base to derived), the entry
// with "DTOB", with the block's base and derived applications and its field.
// The derived application "SWP" swaps the letters' case, so the direction
// shows in the text; without a translation kind nothing is translated.
TEST(Alpha, TranslationHooksOfBothDirections) {
    // The name is padded to 22 characters, the length in which the field is read back from the
    // translation area below.
    const std::string field = "CUST NAME" + std::string(13, ' ');
    Alpha a({10, 1, 0, LEFT});
    ASSERT_EQ(cv_set_sitm_ovr(&a.b, "ENG", "ABC", "01", field.c_str(), XK_WORK), 1);
    // The derived application has to be in the block before the first conversion. Three bytes are
    // written without a terminator, and the test reads the same three back from the area.
    std::memcpy(a.b.alp.derived_ap, "SWP", 3);
    EXPECT_EQ(a.show("Smith, Jo"), "sMITH, jO ");
    // The area is fetched after a translation has run, and the same pointer is used again after
    // the entry. The later check of the code thus reads what the second translation left there.
    const uint8_t* x = fm_xlate_area();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x + xlate_area::code), 4), "BTOD");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x + xlate_area::base), 3), "ENG");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x + xlate_area::derived), 3), "SWP");
    // The application and its two-character suffix arrive as one run of five characters, "ABC"
    // followed by "01".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x + xlate_area::ap), 5), "ABC01");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x + xlate_area::field), 22), field);
    EXPECT_EQ(get_u32(x, xlate_area::kind), uint32_t{XK_WORK});

    EXPECT_EQ(a.enter("jONES, aL"), "Jones, Al ");
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x + xlate_area::code), 4), "DTOB");

    // The translation fields belong to alpha blocks only; kind 0 is none.
    Alpha plain({10, 1, 0, LEFT});
    // The same names are set as before, with a kind of 0. The letters keep their case in both
    // directions, which shows that the kind decides about translating and not the presence of a
    // derived application.
    ASSERT_EQ(cv_set_sitm_ovr(&plain.b, "ENG", "ABC", "01", field.c_str(), 0), 1);
    std::memcpy(plain.b.alp.derived_ap, "SWP", 3);
    EXPECT_EQ(plain.show("Smith, Jo"), "Smith, Jo ");
    EXPECT_EQ(plain.enter("Jones, Al"), "Jones, Al ");
}

}  // namespace
