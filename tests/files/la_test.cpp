// Message texts by language: MESSAGE files of "0LA" written through the
// file manager into a temporary installation, then selected, translated
// with prefixes and room cuts, substituted, centred; the selection stack's
// scope rules; the texts and the locale that la_init and la_locale_init lay
// into the common area; message list files and their key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/bi.h"
#include "files/fm.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "tests/support/test_support.h"

// Tests the message layer end to end: a test writes one catalogue file per language version,
// selects it with la_slct and reads texts back bare, prefixed, substituted or centred. Selections
// form a stack ordered by scope, and a change of the active one also refreshes labels, calendar
// names and keywords in com, the common area. Message lists are files of their own, filled with
// la_add_msg and read back in key order. The La fixture resets engine and descriptor cache around
// each test; a catalogue must be written and selected before anything can be translated.
void fd_cache_reset();

namespace {

using vt::report_text;
using vt::reports;

// One catalogue record. On translation type 1 gets the warning word as a prefix and types 2 and 3
// the error word; types 0 and 7 get none.
struct Msg {
    uint32_t number;
    uint16_t type;
    std::string text;
};

std::string blanks(std::size_t n) { return std::string(n, ' '); }
// Appends n blanks before cutting, so a short string is filled and a long one cut to n:
// pad("USER:", 30) is 5 characters and 25 blanks.
std::string pad(const std::string& s, std::size_t n) { return (s + blanks(n)).substr(0, n); }
std::string field(const char* p, std::size_t n) { return std::string(p, n); }

// The catalogue texts of la_init in English, as the base version "00" has
// them, with a few messages of each type and two statement keywords.
std::vector<Msg> base_catalogue() {
    // Some texts are tables of fixed-width slots, so their blanks count. Weekday and month names
    // take 10 characters each and abbreviations 3, and slot 0 holds a heading, which puts Monday
    // and January at 1. Keyword k is message KEYWORD_FIRST + 10 * k, so the + 20 entry is keyword
    // 2.
    return {
        {msg::LBL_USER, 0, "USER:"},
        {msg::LBL_APPLICATION, 0, "APPLICATION:"},
        {msg::LBL_DATABASE, 0, "DATABASE:"},
        {msg::LBL_MENU_ENTRY, 0, "MENU ENTRY"},
        {msg::LBL_DATA_ENTRY, 0, "DATA ENTRY"},
        {msg::LBL_AUTO_READNEXT, 0, "AUTO-READNEXT"},
        {msg::LBL_EXACT_KEY, 0, "EXACT KEY REQ'D"},
        {msg::LBL_MODE, 0, "MODE:"},
        {msg::LBL_MORE, 0, "(MORE)"},
        {msg::LBL_WARNING, 0, "WARNING"},
        {msg::LBL_ERROR, 0, "ERROR"},
        {msg::YES_NO, 0, "yYnN"},
        {msg::REL_OPS, 0, "EQGEGTLELTNEIN"},
        {msg::AND, 0, "AND"},
        {msg::OR, 0, "OR"},
        {msg::DR, 0, "DR"},
        {msg::CR, 0, "CR"},
        {msg::DATE_PARTS, 0, "CCYYMMDDhhmmssth"},
        {msg::DAY_OF_YEAR, 0, "DDD"},
        {msg::AM_PM, 0, "AMPM"},
        {msg::WDAY_ABBR, 0, "DAYMONTUEWEDTHUFRISATSUN"},
        {msg::WDAY_NAME, 0,
         "WEEKDAY   MONDAY    TUESDAY   WEDNESDAY THURSDAY  FRIDAY    SATURDAY  SUNDAY"},
        {msg::MONTH_ABBR, 0, "MMMJANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC"},
        {msg::MONTH_NAME, 0,
         "MONTH     JANUARY   FEBRUARY  MARCH     APRIL     MAY       JUNE      JULY      AUGUST    "
         "SEPTEMBER OCTOBER   NOVEMBER  DECEMBER"},
        {msg::PT_MENU, 0, "Menu"},
        {msg::PT_INPUT, 0, "Input"},
        {msg::PT_OUTPUT, 0, "Output"},
        {msg::PT_ACTION, 0, "Action"},
        {msg::PT_QUERY, 0, "Query"},
        {msg::PT_SUBROUTINE, 0, "Subroutine"},
        {msg::PT_UPDATE, 0, "Update"},
        {msg::PT_JOB, 0, "Job"},
        {msg::PT_INQUIRY, 0, "Inquiry"},
        {msg::PT_STATUS, 0, "Status"},
        {msg::PT_TYPE12, 0, "File event"},
        {msg::KEYWORD_FIRST, 0, "ABORT"},
        {msg::KEYWORD_FIRST + 20, 0, "CALCULATE_X"},
        {msg::LIST_PROMPT, 0, "Press ENTER to continue"},
        {1000, 0, "Plain text"},
        {1010, 1, "Disk almost full"},
        {1020, 2, "Record locked"},
        {1030, 3, "File damaged"},
        {1040, 7, "Type seven has no prefix"},
        {1050, 0, "Hello ~1, you are ~2"},
        {1060, 0, ""},
        {FM_ST_SYSTEM, 3, "System error"},
    };
}

// The same messages in another language: translated labels, lower-case
// calendar names (la_init upper-cases them), other process-type names and
// other keywords.
std::vector<Msg> other_catalogue() {
    // Starting from the base list keeps numbers and types equal in both versions, and texts not
    // set below, such as "APPLICATION:", stay English.
    std::vector<Msg> m = base_catalogue();
    // Replaces the text of messages already in the list. A number that is absent is ignored and
    // not added, which is why keyword 5 needs its own push_back at the end.
    auto set = [&](uint32_t n, const std::string& text) {
        for (Msg& x : m)
            if (x.number == n)
                x.text = text;
    };
    set(msg::LBL_USER, "BENUTZER:");
    set(msg::LBL_WARNING, "WARNUNG");
    set(msg::LBL_ERROR, "FEHLER");
    set(msg::LBL_MORE, "(MEHR)");
    set(msg::YES_NO, "jJnN");
    set(msg::AND, "UND");
    set(msg::OR, "ODER");  // cut to its 3 characters
    set(msg::DR, "SO");
    set(msg::CR, "HA");
    set(msg::AM_PM, "vmnm");
    set(msg::WDAY_NAME, "wochentag montag    dienstag  mittwoch  donnerstagfreitag   samstag   sonntag");
    set(msg::MONTH_ABBR, "mmmjanfebmaraprmaijunjulaugsepoktnovdez");
    set(msg::MONTH_NAME,
        "monat     januar    februar   maerz     april     mai       juni      juli      august    "
        "september oktober   november  dezember");
    set(msg::PT_MENU, "Menue");
    set(msg::PT_TYPE12, "Dateiereignis");
    set(msg::KEYWORD_FIRST, "ABBRUCH");
    set(1000, "Einfacher Text");
    set(1010, "Platte fast voll");
    // Keyword 2 missing here, keyword 5 present.
    m.erase(std::remove_if(m.begin(), m.end(), [](const Msg& x) { return x.number == msg::KEYWORD_FIRST + 20; }),
            m.end());
    // 50 / 10 = 5, so this is the text la_keyword(5) returns while this version is selected.
    m.push_back({msg::KEYWORD_FIRST + 50, 0, "IF"});
    return m;
}

// Gives each test an engine that works in a temporary directory. gtest builds a new fixture object
// per test, and the members are constructed before SetUp runs, so VORNPATH is already set when
// engine_init is called.
class La : public testing::Test {
protected:
    // The order matters: the descriptor cache is reset first, then the engine is started, and only
    // then are com->detached set and la_err_init called on the fresh engine.
    void SetUp() override {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        la_err_init();
    }
    // Runs before dir and path are destroyed, so engine and cache are reset while the directory
    // still exists.
    void TearDown() override {
        vt::engine_init();
        fd_cache_reset();
    }

    // Writes the MESSAGE file of the version: variable-length records of 8
    // bytes and the text without trailing blanks.
    void catalogue(const char* code, const std::vector<Msg>& msgs) {
        // Descriptor and key table are locals, which is enough because the file is closed again
        // before they go out of scope; la_slct later finds the file by its code.
        fdb f;
        fdb_keys k;
        la_msg_fdb(&f, &k, code);
        // A failed ASSERT ends only this helper and not the calling test, which then runs on to
        // its own checks.
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        // FM_CREATE leaves the request block in f.req, and the writes and the close below go
        // through it.
        arb* a = f.req;
        std::vector<uint8_t> rec(msg_rec::size);
        for (const Msg& m : msgs) {
            // One buffer serves all records, so it is cleared each time; otherwise the end of a
            // longer text would remain behind a shorter one.
            std::fill(rec.begin(), rec.end(), 0);
            put_u32(rec.data(), msg_rec::number, m.number);
            put_u16(rec.data(), msg_rec::type, m.type);
            std::memcpy(rec.data() + msg_rec::text, m.text.data(), m.text.size());
            a->rec = rec.data();
            // The stored length is the header plus the text up to its last non-blank: "Disk almost
            // full" gives 8 + 16 = 24, and the empty message 1060 gives 8, a header alone.
            a->data_len = static_cast<uint16_t>(msg_rec::text + ut_buflen(m.text.data(), m.text.size()));
            a->flags = 0;
            ASSERT_EQ(fm_write(a), 1) << m.number << ": " << a->status;
        }
        // rec is a local vector, so it is taken out of the request once the last record is
        // written.
        a->rec = nullptr;
        ASSERT_EQ(FM_CLOSE(a, 0), 1);
    }

    // A test that calls this starts with a single selection, "00" at the session scope.
    void select_base() {
        catalogue("00", base_catalogue());
        ASSERT_EQ(la_slct("00", com->sess_scope), 1);
    }

    // la_xlate into a room of n: the text written and the result.
    static std::string xlate(uint32_t number, uint16_t room, uint16_t* result, uint16_t* type = nullptr) {
        // The '#' filler makes bytes that la_xlate does not write visible in the returned text.
        // Callers get the whole room back, blank fill included.
        std::string buf(room, '#');
        len_buf out{room, buf.data()};
        *result = la_xlate(number, &out, type);
        return buf;
    }
    static std::string text_of(uint32_t number) {
        uint16_t n = 0;
        // n is read after xlate has set it, because since C++17 the object expression is evaluated
        // before the arguments of substr. A text longer than 60 characters would come back cut.
        return xlate(number, 60, &n).substr(0, n);
    }

    // Declared before path, whose initialiser calls dir.path(). Members are constructed in this
    // order and destroyed in reverse.
    vt::TempDir dir;
    vt::ScopedEnv path{"VORNPATH", dir.path()};
};

// ---------------------------------------------------------------------------
// Translation.
// ---------------------------------------------------------------------------

TEST_F(La, XlatePrefixesRoomCutsAndBlankFill) {
    select_base();
    struct Row {
        const char* name;
        uint32_t number;
        uint16_t room;
        std::string text;
        uint16_t result;
        uint16_t type;
    };
    // The result counts the characters written before the blank fill, prefix included. Message
    // 1030 in full is "ERROR - " (8) and "File damaged" (12), 20 together, so room 21 leaves one
    // blank and room 3 cuts inside the prefix word.
    const Row rows[] = {
        {"plain text, blank-filled", 1000, 14, "Plain text    ", 10, 0},
        {"warning into 20: prefix and the first 10 characters", 1010, 20, "WARNING - Disk almos", 20, 1},
        {"warning with room to spare", 1010, 30, "WARNING - Disk almost full    ", 26, 1},
        {"type 2 is an error", 1020, 24, "ERROR - Record locked   ", 21, 2},
        {"type 3 is an error", 1030, 21, "ERROR - File damaged ", 20, 3},
        {"the prefix word cut", 1030, 3, "ERR", 3, 3},
        {"the separator cut", 1030, 7, "ERROR -", 7, 3},
        {"other types have no prefix", 1040, 24, "Type seven has no prefix", 24, 7},
        {"an empty text", 1060, 4, "    ", 0, 0},
        {"room 0 writes nothing", 1010, 0, "", 0, 1},
    };
    for (const Row& r : rows) {
        // 99 is not an expected value, so an output left unset fails the row. The type is
        // delivered even for room 0, where no text is written.
        uint16_t n = 99, type = 99;
        EXPECT_EQ(xlate(r.number, r.room, &n, &type), r.text) << r.name;
        EXPECT_EQ(n, r.result) << r.name;
        EXPECT_EQ(type, r.type) << r.name;
    }
    // Without an output: the full length with the prefix.
    uint16_t type = 0;
    // 10 characters for "WARNING - " and 16 for the text. With no output there is no room to cut
    // to, so a caller can use this to size a buffer.
    EXPECT_EQ(la_xlate(1010, nullptr, &type), 26);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(la_xlate(1000, nullptr, nullptr), 10);
    // Room 0 leaves even the byte behind the room alone.
    char sentinel[2] = {'#', '#'};
    len_buf none{0, sentinel};
    EXPECT_EQ(la_xlate(1030, &none, nullptr), 0);
    EXPECT_EQ(sentinel[0], '#');
}

TEST_F(La, UnknownMessageIsAnErrorTextNotAReport) {
    select_base();
    // reports runs the function and returns what was reported. The empty string expected at the
    // end means that an unknown number raises no report; the caller only sees the error text and
    // type 3.
    std::string out = reports([] {
        uint16_t n = 0, type = 0;
        const std::string text = xlate(12340, 120, &n, &type);
        EXPECT_EQ(type, 3);
        // Only the beginning is fixed. What follows the comma is left open, and the checks below
        // use n to find the closing parenthesis and the blank fill.
        const std::string want = "ERROR - Unable to translate message: 12340 (" + std::to_string(FM_ST_NO_KEY) + ",";
        EXPECT_EQ(text.substr(0, want.size()), want) << text;
        EXPECT_EQ(text.substr(n), blanks(120u - n));
        EXPECT_EQ(text[n - 1], ')');
    });
    EXPECT_EQ(out, "");
}

TEST_F(La, LastSystemErrorIsTheTextOfItsMessage) {
    select_base();
    // No system error recorded yet: the catalogue's text.
    EXPECT_EQ(text_of(FM_ST_SYSTEM), "ERROR - System error");
    // The recorded text takes the place of the catalogue's and gets a '*' in front: 8 + 1 + 12 =
    // 21 characters with the prefix.
    la_sys_err("disk on fire", 0);
    uint16_t type = 0, n = 0;
    EXPECT_EQ(xlate(FM_ST_SYSTEM, 30, &n, &type), pad("ERROR - *disk on fire", 30));
    EXPECT_EQ(n, 21);
    EXPECT_EQ(type, 3);
    // Without a text the number is put into a sentence instead, and this error replaces the one
    // recorded before.
    la_sys_err(nullptr, 17);
    EXPECT_EQ(text_of(FM_ST_SYSTEM), "ERROR - *System Error 17 Reported");
    // Only that number.
    EXPECT_EQ(text_of(1030), "ERROR - File damaged");
}

TEST_F(La, XlateFailuresAreFatalReports) {
    // Nothing selected yet.
    std::string out = reports([] {
        // With no selection the room is still blanked, the result is 0 and the type 3, so a caller
        // that goes on has defined values. The report does not end the run here: the call returns
        // and these checks are made.
        uint16_t n = 99, type = 0;
        EXPECT_EQ(xlate(1000, 6, &n, &type), blanks(6));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(type, 3);
    });
    EXPECT_EQ(out, report_text("LA", "Message text not accessed - error '1000'"));
    select_base();
    out = reports([] {
        // A length with a null pointer is refused, whereas a null len_buf is a valid way to ask
        // for the length only.
        len_buf bad{10, nullptr};
        EXPECT_EQ(la_xlate(1000, &bad, nullptr), 0);
    });
    EXPECT_EQ(out, report_text("LA", "la_xlate() - no msg_txt buffer"));
}

TEST_F(La, GetTextIsTheBareTextCutAndTerminated) {
    select_base();
    char buf[8];
    // Filled beforehand, so the terminating NUL must have been written by la_get_text.
    std::memset(buf, '#', sizeof buf);
    // The result is the caller's buffer, or null when the message cannot be found. On null the
    // buffer keeps its old content, as the last checks show, so callers must test the result
    // before using the text.
    ASSERT_EQ(la_get_text(buf, sizeof buf, 1010), buf);
    EXPECT_STREQ(buf, "Disk al");  // 7 characters and the NUL; no prefix
    char big[40];
    std::memset(big, '#', sizeof big);
    ASSERT_NE(la_get_text(big, sizeof big, 1000), nullptr);
    EXPECT_STREQ(big, "Plain text");
    EXPECT_EQ(big[39], '\0');  // cleared behind the text
    EXPECT_EQ(la_get_text(big, sizeof big, 12340), nullptr);
    EXPECT_STREQ(big, "Plain text");  // left alone
}

// ---------------------------------------------------------------------------
// Substitution and centring.
// ---------------------------------------------------------------------------

TEST(LaSubst, Cases) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> params;
        uint16_t room;
        std::string out;
        uint16_t result;
    };
    // In the first row "A~1B~2C" becomes "AxByzC", 6 characters, and 4 blanks fill the room of 10.
    // A ~ is replaced only when the digit after it runs from 1 to the number of parameters;
    // otherwise both characters stay in the text.
    const Row rows[] = {
        {"both parameters", "A~1B~2C", {"x", "yz"}, 10, "AxByzC    ", 6},
        {"~2 with one parameter stays", "~1 and ~2", {"12  "}, 12, "12 and ~2   ", 9},
        {"trailing blanks of a parameter go", "[~1]", {"ab   "}, 6, "[ab]  ", 4},
        {"an all-blank parameter keeps one character", "[~1]", {"   "}, 4, "[ ] ", 3},
        {"an empty parameter is nothing", "[~1]", {""}, 4, "[]  ", 2},
        {"~ at the very end stays", "50~", {"p"}, 5, "50~  ", 3},
        {"~ and a letter stay", "~x~1", {"p"}, 5, "~xp  ", 3},
        {"~0 is no parameter", "~0", {"p"}, 3, "~0 ", 2},
        {"~~1 keeps the first ~", "~~1", {"p"}, 3, "~p ", 2},
        {"a parameter cut to the room", "ab~1", {"123456"}, 5, "ab123", 5},
        {"the text cut to the room", "abcdef", {}, 4, "abcd", 4},
        {"a repeated parameter", "~1~1~1", {"ab"}, 6, "ababab", 6},
        {"the ninth parameter", "~9", {"1", "2", "3", "4", "5", "6", "7", "8", "nine"}, 5, "nine ", 4},
        {"room 0", "abc", {}, 0, "", 0},
    };
    for (const Row& r : rows) {
        // The rows are const and len_buf takes a writable pointer, so the strings are copied. The
        // copies must stay in place until la_subst has returned, since bufs points into them.
        std::vector<std::string> store = r.params;
        std::vector<len_buf> bufs;
        for (std::string& s : store)
            bufs.push_back(len_buf{static_cast<uint16_t>(s.size()), s.data()});
        // Filled in a second loop because bufs may move its elements while it grows, which would
        // leave addresses taken earlier dangling.
        std::vector<const len_buf*> ptrs;
        for (len_buf& b : bufs)
            ptrs.push_back(&b);
        std::string text = r.text;
        const len_buf tb{static_cast<uint16_t>(text.size()), text.data()};
        std::string out(r.room, '#');
        len_buf ob{r.room, out.data()};
        // For a row without parameters ptrs.data() may be null; the count of 0 goes with it.
        EXPECT_EQ(la_subst(&ob, &tb, ptrs.data(), static_cast<int>(ptrs.size())), r.result) << r.name;
        EXPECT_EQ(out, r.out) << r.name;
    }
}

TEST_F(La, CenterTranslatesSubstitutesAndCentres) {
    select_base();
    std::string f(14, '#');
    len_buf fb{14, f.data()};
    // The first argument counts the ones after it: 2 for the field and the number. The text has 10
    // characters in a field of 14, so 2 blanks go on each side.
    la_center(2, &fb, 1000);
    EXPECT_EQ(f, "  Plain text  ");

    // The fourth argument is the type output, then the parameters; the
    // substituted text is cut to the field.
    std::string a = "Ann  ", b = "late";
    // The length of pa includes its two trailing blanks. They are dropped on insertion, so the
    // comma follows "Ann" directly.
    len_buf pa{5, a.data()}, pb{4, b.data()};
    std::string g(24, '#');
    len_buf gb{24, g.data()};
    uint16_t type = 99;
    la_center(5, &gb, 1050, &type, &pa, &pb);
    // 23 characters in a field of 24: the odd blank goes to the right.
    EXPECT_EQ(g, "Hello Ann, you are late ");
    EXPECT_EQ(type, 0);
    std::string h(12, '#');
    len_buf hb{12, h.data()};
    // Null declines the type output but still has to be counted, which makes 4 with one parameter.
    // The cut at 12 falls before ~2, for which there is no parameter.
    la_center(4, &hb, 1050, nullptr, &pa);
    EXPECT_EQ(h, "Hello Ann, y");

    // A warning keeps its prefix, centred as a whole.
    std::string w(30, '#');
    len_buf wb{30, w.data()};
    la_center(3, &wb, 1010, &type);
    // 10 characters of prefix and 16 of text make 26, so a field of 30 leaves 2 blanks on each
    // side.
    EXPECT_EQ(w, "  WARNING - Disk almost full  ");
    EXPECT_EQ(type, 1);

    std::string out = reports([&] {
        std::string z(6, '#');
        len_buf zb{6, z.data()};
        len_buf* p = &pa;
        // 13 stands for field, number, type output and ten parameters. The call is refused before
        // the field is touched: it is not even blanked.
        la_center(13, &zb, 1000, nullptr, p, p, p, p, p, p, p, p, p, p);
        EXPECT_EQ(z, "######");
    });
    EXPECT_EQ(out, report_text("LA", "LA_FMT() - too many parameters"));
}

// ---------------------------------------------------------------------------
// The selection stack.
// ---------------------------------------------------------------------------

TEST_F(La, SelectionScopeRules) {
    // The steps walk one stack through push, refusal, pop and replacement. Each relies on the
    // state left by the one before, so they cannot be reordered or run singly.
    catalogue("00", base_catalogue());
    catalogue("01", other_catalogue());
    EXPECT_EQ(la_slct("07", com->sess_scope), 0);  // no such file, nothing selected
    ASSERT_EQ(la_slct("00", com->sess_scope), 1);
    EXPECT_EQ(text_of(1000), "Plain text");
    EXPECT_EQ(la_slct("00", com->sess_scope), 1);  // the same code at the same scope
    EXPECT_EQ(la_slct("07", com->sess_scope), 0);  // cannot be opened: the selection stays
    EXPECT_EQ(text_of(1000), "Plain text");

    // A deeper scope pushes; the labels of the common area follow.
    ASSERT_EQ(la_slct("01", 3), 1);
    EXPECT_EQ(text_of(1000), "Einfacher Text");
    // The prefix word comes from the selected version as well, so the whole line changes its
    // language.
    EXPECT_EQ(text_of(1010), "WARNUNG - Platte fast voll");
    EXPECT_EQ(field(com->labels[LBL_USER], 30), pad("BENUTZER:", 30));
    // A scope below the top's is refused.
    std::string out = reports([] { EXPECT_EQ(la_slct("00", 2), 0); });
    // The top entry sits at scope 3 and 2 was asked for. The active selection must survive the
    // refusal.
    EXPECT_EQ(out, report_text("LA", "la_slct() - invalid scope"));
    EXPECT_EQ(text_of(1000), "Einfacher Text");

    // The code of the entry below pops back to it (from any scope not below
    // the top's), and la_init runs again.
    ASSERT_EQ(la_slct("00", 4), 1);
    EXPECT_EQ(text_of(1000), "Plain text");
    EXPECT_EQ(field(com->labels[LBL_USER], 30), pad("USER:", 30));
    // The stack has one entry again: a scope below 3 is fine now.
    EXPECT_EQ(la_slct("00", com->sess_scope), 1);

    // "MU" refreshes "00": nothing to do at the top's scope answers 1, an
    // entry below with "00" is popped to, and otherwise nothing is opened.
    EXPECT_EQ(la_slct("MU", com->sess_scope), 1);
    // Puts "01" above "00" again, so that the next "MU" has an entry below to pop to. After that
    // pop the stack is back to one entry.
    ASSERT_EQ(la_slct("01", 5), 1);
    EXPECT_EQ(la_slct("MU", 5), 1);
    EXPECT_EQ(text_of(1000), "Plain text");
    // Scope 6 is deeper than the remaining entry, and "MU" does not push a new one: the answer is
    // 0 and the text stays.
    EXPECT_EQ(la_slct("MU", 6), 0);
    EXPECT_EQ(text_of(1000), "Plain text");

    // A new code at the top's scope replaces the top's file: no entry is
    // left below it to pop to.
    ASSERT_EQ(la_slct("01", com->sess_scope), 1);
    EXPECT_EQ(text_of(1000), "Einfacher Text");
    // Replaces the top once more at the same scope. The stack keeps its single entry, which is why
    // "MU" from scope 6 answers 0 below.
    ASSERT_EQ(la_slct("00", com->sess_scope), 1);
    EXPECT_EQ(text_of(1000), "Plain text");
    EXPECT_EQ(la_slct("MU", 6), 0);
}

// A selection made inside a level loses its file when the level ends; the
// selection below serves again and the common area has its texts back.
TEST_F(La, SelectionOfAnEndedLevelIsDropped) {
    catalogue("00", base_catalogue());
    catalogue("01", other_catalogue());
    ASSERT_EQ(la_slct("00", com->sess_scope), 1);
    auto inner = [] {
        // mark_scope is read inside the level, so the selection is tied to the level that
        // run_level has opened and not to the session.
        ASSERT_EQ(la_slct("01", com->mark_scope), 1);
        EXPECT_EQ(text_of(1000), "Einfacher Text");
        EXPECT_EQ(field(com->labels[LBL_USER], 30), pad("BENUTZER:", 30));
    };
    // No la_slct follows: the end of the level alone must bring back both the base texts and the
    // labels in com.
    EXPECT_EQ(vt::run_level(TRAP_KIND_PROCESS, inner), TRAP_NORMAL);
    EXPECT_EQ(text_of(1000), "Plain text");
    EXPECT_EQ(field(com->labels[LBL_USER], 30), pad("USER:", 30));
    // A new level at the same depth is not taken for the old one.
    auto again = [] {
        EXPECT_EQ(text_of(1000), "Plain text");
        ASSERT_EQ(la_slct("01", com->mark_scope), 1);
        EXPECT_EQ(text_of(1000), "Einfacher Text");
    };
    EXPECT_EQ(vt::run_level(TRAP_KIND_PROCESS, again), TRAP_NORMAL);
    EXPECT_EQ(text_of(1000), "Plain text");
}

// ---------------------------------------------------------------------------
// The common area.
// ---------------------------------------------------------------------------

TEST_F(La, InitFillsTheCommonArea) {
    catalogue("01", other_catalogue());
    ASSERT_EQ(la_slct("01", com->sess_scope), 1);

    // Listed in index order of com->labels. Lengths are checked for entries 8 to 10, so
    // label_len[i] belongs to labels[i + 8].
    const char* const labels[11] = {"BENUTZER:",     "APPLICATION:",    "DATABASE:", "MENU ENTRY",
                                    "DATA ENTRY",    "AUTO-READNEXT",   "EXACT KEY REQ'D", "MODE:",
                                    "(MEHR)",        "WARNUNG",         "FEHLER"};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(field(com->labels[i], 30), pad(labels[i], 30)) << i;
    EXPECT_EQ(com->label_len[0], 6);  // "(MEHR)"
    EXPECT_EQ(com->label_len[1], 7);  // "WARNUNG"
    EXPECT_EQ(com->label_len[2], 6);  // "FEHLER"
    EXPECT_EQ(field(com->yes_no, 4), "jJnN");
    EXPECT_EQ(field(com->rel_ops, 14), "EQGEGTLELTNEIN");
    // Two slots of 3 characters: "UND", then "ODER" cut to "ODE". The base version fills "OR" up
    // to "OR ", which gives "ANDOR ".
    EXPECT_EQ(field(com->and_or, 6), "UNDODE");
    EXPECT_EQ(field(com->dr_cr, 4), "SOHA");  // debit first
    EXPECT_EQ(field(com->date_parts, 16), "CCYYMMDDhhmmssth");
    EXPECT_EQ(field(com->day_of_year, 3), "DDD");

    // The calendar names are upper-cased, their lengths recomputed.
    EXPECT_EQ(field(com->am_pm, 4), "VMNM");
    EXPECT_EQ(field(com->wday_name[0], 10), "WOCHENTAG ");
    // This name takes all 10 characters, so no blank parts it from the next one; readers have to
    // go by the slot width or by wday_len.
    EXPECT_EQ(field(com->wday_name[4], 10), "DONNERSTAG");
    EXPECT_EQ(field(com->month_abbr[3], 3), "MAR");
    EXPECT_EQ(field(com->month_abbr[12], 3), "DEZ");
    EXPECT_EQ(field(com->month_name[3], 10), "MAERZ     ");
    EXPECT_EQ(field(com->month_name[9], 10), "SEPTEMBER ");
    // Index 0 is the heading "WOCHENTAG", and 1 to 7 run from Monday to Sunday.
    const uint16_t wday_len[8] = {9, 6, 8, 8, 10, 7, 7, 7};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(com->wday_len[i], wday_len[i]) << i;
    // Index 0 is the heading "MONAT". Trailing blanks are left out, so "MAERZ     " counts 5.
    const uint16_t month_len[13] = {5, 6, 7, 5, 5, 3, 4, 4, 6, 9, 7, 8, 8};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(com->month_len[i], month_len[i]) << i;

    // Process-type names: 30-character texts behind the 13 entries.
    for (int i = 0; i < 13; ++i) {
        // Each entry points at the text inside com and not at a copy, so a rewritten ptype_text
        // shows through ptype_name at once. The length is the full 30, blanks included.
        EXPECT_EQ(com->ptype_name[i].text, com->ptype_text[i]) << i;
        EXPECT_EQ(com->ptype_name[i].len, 30) << i;
    }
    EXPECT_EQ(field(com->ptype_text[1], 30), pad("Menue", 30));
    EXPECT_EQ(field(com->ptype_text[6], 30), pad("Subroutine", 30));
    EXPECT_EQ(field(com->ptype_text[10], 30), pad("Status", 30));
    EXPECT_EQ(field(com->ptype_text[12], 30), pad("Dateiereignis", 30));
    // The catalogue has no process-type message for 0 and 11, so these two slots are blank.
    EXPECT_EQ(field(com->ptype_text[0], 30), blanks(30));
    EXPECT_EQ(field(com->ptype_text[11], 30), blanks(30));

    // Keywords: 8 characters, blank-padded; none where the text is missing.
    ASSERT_NE(la_keyword(0), nullptr);
    EXPECT_EQ(field(la_keyword(0), 8), "ABBRUCH ");
    EXPECT_EQ(la_keyword(2), nullptr);
    ASSERT_NE(la_keyword(5), nullptr);
    EXPECT_EQ(field(la_keyword(5), 8), "IF      ");
    EXPECT_EQ(la_keyword(96), nullptr);
    EXPECT_EQ(la_keyword(97), nullptr);
    // Null stands for a missing text as well as for numbers such as 97 and -1, so callers must
    // test the pointer before they read 8 characters from it.
    EXPECT_EQ(la_keyword(-1), nullptr);

    // Back to the base version: everything follows, a keyword the other
    // language had is gone.
    catalogue("00", base_catalogue());
    ASSERT_EQ(la_slct("00", com->sess_scope), 1);
    EXPECT_EQ(field(com->labels[LBL_WARNING], 30), pad("WARNING", 30));
    EXPECT_EQ(com->label_len[1], 7);
    EXPECT_EQ(field(com->and_or, 6), "ANDOR ");
    EXPECT_EQ(field(com->dr_cr, 4), "DRCR");
    EXPECT_EQ(field(com->month_name[3], 10), "MARCH     ");
    EXPECT_EQ(com->month_len[9], 9);
    ASSERT_NE(la_keyword(2), nullptr);
    // "CALCULATE_X" has 11 characters and is cut to the 8 of a keyword.
    EXPECT_EQ(field(la_keyword(2), 8), "CALCULAT");
    EXPECT_EQ(la_keyword(5), nullptr);
    EXPECT_EQ(field(com->ptype_text[1], 30), pad("Menu", 30));
}

TEST_F(La, LocalePrecedence) {
    // Builds the 6 bytes that la_locale_pick takes from a record: 3 for the currency, then one
    // each for option, decimal point and thousands separator. cur must supply at least 3
    // characters, because 3 are copied whatever its length.
    auto group = [](const std::string& cur, uint8_t option, char dec, char thou) {
        std::vector<uint8_t> g(6);
        std::memcpy(g.data(), cur.data(), 3);
        g[3] = option;
        g[4] = static_cast<uint8_t>(dec);
        g[5] = static_cast<uint8_t>(thou);
        return g;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> appl, sysparm;  // empty: no record
        std::string currency;
        uint16_t currency_len;
        uint8_t option;
        char dec, thou;
    };
    // Built from a count, because a literal of NULs would end at the first one.
    const std::string nul3(3, '\0');
    // Each part is picked on its own; blank or NUL, or 0 for the option, means not set. In the
    // fourth row the APPL group sets only the separator '.', so "SFr", 4 and ',' come from
    // SYSPARM. The currency length runs to the last non-blank: "DM " counts 2, but " kr" counts 3.
    const Row rows[] = {
        {"no records: the defaults", {}, {}, "$  ", 1, 0, '.', ','},
        {"the APPL group first", group("EUR", 2, ',', '.'), group("CHF", 3, '.', '\''), "EUR", 3, 2, ',', '.'},
        {"SYSPARM when there is no APPL record", {}, group("DM ", 1, ',', ' '), "DM ", 2, 1, ',', ','},
        {"each part from the first group that sets it", group("   ", 0, ' ', '.'), group("SFr", 4, ',', ' '),
         "SFr", 3, 4, ',', '.'},
        {"unset bytes of a record count as blank", group(nul3, 0, '\0', '\0'), group(nul3, 0, '\0', '\0'), "$  ", 1,
         0, '.', ','},
        {"a currency with an inner blank", group(" kr", 0, ' ', ' '), {}, " kr", 3, 0, '.', ','},
    };
    for (const Row& r : rows) {
        // An empty vector stands for a record that does not exist and is passed as null, which is
        // not the same as a record full of blanks.
        la_locale_pick(r.appl.empty() ? nullptr : r.appl.data(), r.sysparm.empty() ? nullptr : r.sysparm.data());
        EXPECT_EQ(field(com->currency, 3), r.currency) << r.name;
        EXPECT_EQ(com->currency_len, r.currency_len) << r.name;
        EXPECT_EQ(com->num_option, r.option) << r.name;
        EXPECT_EQ(com->dec_point, r.dec) << r.name;
        EXPECT_EQ(com->thou_sep, r.thou) << r.name;
    }
    // The groups sit at their record offsets.
    std::vector<uint8_t> appl(appl_rec::size, ' '), sp(sysparm_rec::size, ' ');
    std::memcpy(appl.data() + appl_rec::currency.off, "YEN", 3);
    // The blank fill would leave 32 here, which is not 0 and would count as set. With 0 the choice
    // goes on to the 5 from SYSPARM.
    appl[appl_rec::num_option] = 0;
    sp[sysparm_rec::num_option] = 5;
    sp[sysparm_rec::dec_point] = ',';
    appl[appl_rec::thou_sep] = '_';
    // The pointers lead to the group inside each whole record, so the offsets of both layouts are
    // tested together with the choice.
    la_locale_pick(appl.data() + appl_rec::locale.off, sp.data() + sysparm_rec::locale.off);
    EXPECT_EQ(field(com->currency, 3), "YEN");
    EXPECT_EQ(com->num_option, 5);
    EXPECT_EQ(com->dec_point, ',');
    EXPECT_EQ(com->thou_sep, '_');
    // la_locale_init: no APPL or SYSPARM record can be had yet.
    la_locale_init();
    // The choice is made from scratch: "YEN" and '_' from the step before must be gone.
    EXPECT_EQ(field(com->currency, 3), "$  ");
    EXPECT_EQ(com->num_option, 0);
    EXPECT_EQ(com->dec_point, '.');
    EXPECT_EQ(com->thou_sep, ',');
}

// ---------------------------------------------------------------------------
// Message lists.
// ---------------------------------------------------------------------------

struct ListRec {
    uint32_t kind;
    uint16_t type;
    std::string text;
    // Lets whole lists be compared in one EXPECT_EQ; with the operator<< below, gtest prints the
    // records in readable form when they differ.
    bool operator==(const ListRec&) const = default;
};

std::ostream& operator<<(std::ostream& o, const ListRec& r) {
    return o << "{" << r.kind << "," << r.type << ",\"" << r.text << "\"}";
}

// Every record of a list in key order.
std::vector<ListRec> records(arb* a) {
    // Sized for the longest record the list can hold, since fm_rdnxt delivers each record to where
    // a->rec points.
    std::vector<uint8_t> buf(a->rec_len);
    a->rec = buf.data();
    a->key_no = 0;
    // The flag positions the request at the first record of key 0. It belongs to the start only
    // and is cleared before each read.
    a->flags = AF_FIRST;
    std::vector<ListRec> out;
    if (fm_start(a) != 1) {
        ADD_FAILURE() << "start " << a->status;
        return out;
    }
    for (;;) {
        a->flags = 0;
        if (fm_rdnxt(a) != 1)
            break;
        const uint16_t n = get_u16(buf.data(), msg_work_rec::text_len);
        // A record is stored only up to the end of its text: 26 characters take 8 + 26 = 34 bytes
        // and not the full rec_len.
        EXPECT_EQ(a->data_len, msg_work_rec::text + n) << "stored length";
        out.push_back({get_u32(buf.data(), msg_work_rec::kind), get_u16(buf.data(), msg_work_rec::type),
                       std::string(reinterpret_cast<char*>(buf.data()) + msg_work_rec::text, n)});
    }
    // The loop ends on any result but 1, so this status tells the normal end of the list from a
    // read that failed for another reason.
    EXPECT_EQ(a->status, FM_ST_NO_RECORD);
    a->rec = nullptr;
    return out;
}

TEST_F(La, ListKeyOrderIsKindUpTypeDown) {
    select_base();
    arb* a = la_create_fi(40, com->sess_scope);
    ASSERT_NE(a, nullptr);
    // 40 characters of text as asked for, and 8 bytes in front for kind, type and text length.
    EXPECT_EQ(a->rec_len, 48);
    std::string p1 = "Bob  ", p2 = "early";
    len_buf b1{5, p1.data()}, b2{5, p2.data()};
    // The first argument counts those that follow: list, number and kind make 3, and each text
    // parameter adds one. Kinds and types are added in mixed order, so the sequence expected below
    // can only come from the key.
    ASSERT_EQ(la_add_msg(3, a, 1010, 2), 1);
    ASSERT_EQ(la_add_msg(3, a, 1000, 1), 1);
    ASSERT_EQ(la_add_msg(3, a, 1030, 1), 1);
    ASSERT_EQ(la_add_msg(5, a, 1050, 1, &b1, &b2), 1);
    ASSERT_EQ(la_add_msg(3, a, 1020, 2), 1);
    ASSERT_EQ(la_add_msg(3, a, 1010, 1), 1);
    // Within a kind the higher type comes first, so errors stand before warnings and plain texts
    // last. The two records of kind 1 and type 0 tie and come in the order they were added, 1000
    // before 1050.
    const std::vector<ListRec> want = {
        {1, 3, "ERROR - File damaged"},
        {1, 1, "WARNING - Disk almost full"},
        {1, 0, "Plain text"},
        {1, 0, "Hello Bob, you are early"},
        {2, 2, "ERROR - Record locked"},
        {2, 1, "WARNING - Disk almost full"},
    };
    EXPECT_EQ(records(a), want);

    // Each list is a file of its own.
    arb* b = la_create_fi(10, com->sess_scope);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b, a);
    ASSERT_EQ(la_add_msg(3, b, 1000, 9), 1);
    EXPECT_EQ(records(b), (std::vector<ListRec>{{9, 0, "Plain text"}}));
    // Writing to and reading from the second list must leave the first one as it was.
    EXPECT_EQ(records(a).size(), want.size());
}

TEST_F(La, AddMsgCutsToTheListAndTakesTheCallersRecord) {
    select_base();
    // Room for 12 characters of text. "WARNING - Disk almost full" is kept as "WARNING - Di", so
    // the prefix counts, and "Hello Christopher" as "Hello Christ", so the cut comes after the
    // substitution.
    arb* a = la_create_fi(12, com->sess_scope);
    ASSERT_NE(a, nullptr);
    // Texts longer than the list's records allow are cut to them.
    ASSERT_EQ(la_add_msg(3, a, 1010, 1), 1);
    std::string p = "Christopher";
    len_buf pb{11, p.data()};
    ASSERT_EQ(la_add_msg(4, a, 1050, 2, &pb), 1);

    // Number 0: the caller's record holds the type and the text; the
    // caller's buffer and the request's fields are left as they were.
    std::vector<uint8_t> mine(a->rec_len, '.');
    put_u32(mine.data(), msg_work_rec::kind, 77);  // replaced by the kind argument
    put_u16(mine.data(), msg_work_rec::type, 2);
    // Exactly the 7 characters of "Hi ~1!x". The text has no terminator, so this length alone says
    // where it ends; the '.' filler after it must not be stored.
    put_u16(mine.data(), msg_work_rec::text_len, 7);
    std::memcpy(mine.data() + msg_work_rec::text, "Hi ~1!x", 7);
    const std::vector<uint8_t> before = mine;
    a->rec = mine.data();
    // Not the real length of the record, just a value that must still be there after both calls.
    a->data_len = 5;
    // Without parameters ~1 is stored as it stands; the next call passes "Al" for the same record
    // and stores "Hi Al!x".
    ASSERT_EQ(la_add_msg(3, a, 0, 3), 1);
    std::string q = "Al";
    len_buf qb{2, q.data()};
    ASSERT_EQ(la_add_msg(4, a, 0, 4, &qb), 1);
    EXPECT_EQ(a->rec, mine.data());
    EXPECT_EQ(a->rec_len, 20);
    EXPECT_EQ(a->data_len, 5);
    // Substitution and the new kind must not be written into the caller's buffer, which still
    // holds ~1 and kind 77.
    EXPECT_EQ(mine, before);

    // The last two records have type 2 but no "ERROR - " in front: texts supplied by the caller
    // are stored without a prefix.
    EXPECT_EQ(records(a), (std::vector<ListRec>{{1, 1, "WARNING - Di"},
                                                {2, 0, "Hello Christ"},
                                                {3, 2, "Hi ~1!x"},
                                                {4, 2, "Hi Al!x"}}));
}

TEST_F(La, AddMsgFailuresAreFatalReports) {
    select_base();
    arb* a = la_create_fi(20, com->sess_scope);
    ASSERT_NE(a, nullptr);
    std::string p = "x";
    len_buf pb{1, p.data()};
    len_buf* pp = &pb;
    struct Row {
        const char* name;
        // std::function, because the lambdas capture locals of the test, which a plain function
        // pointer could not hold.
        std::function<int()> call;
        const char* report;
    };
    std::vector<uint8_t> rec(a->rec_len, ' ');
    // The count is 3 plus the number of parameters, so 13 means ten. The null parameter comes
    // after a good one, so it is not enough to check the first.
    const Row rows[] = {
        {"count below 3", [&] { return la_add_msg(2, a, 1000, 1); }, "la_add_msg() - too many parameters"},
        {"ten parameters",
         [&] { return la_add_msg(13, a, 1000, 1, pp, pp, pp, pp, pp, pp, pp, pp, pp, pp); },
         "la_add_msg() - too many parameters"},
        {"a null parameter", [&] { return la_add_msg(5, a, 1000, 1, pp, static_cast<len_buf*>(nullptr)); },
         "la_add_msg() - bad arg"},
        {"a text longer than the record",
         [&] {
             // One more than the 20 characters the list was created for.
             put_u16(rec.data(), msg_work_rec::text_len, 21);
             a->rec = rec.data();
             int r = la_add_msg(3, a, 0, 1);
             // Detaches the test's record from the request again, so that it does not carry over
             // into later calls.
             a->rec = nullptr;
             return r;
         },
         "la_add_msg() - message length invalid"},
    };
    for (const Row& r : rows) {
        std::string out = reports([&] { EXPECT_EQ(r.call(), 0) << r.name; });
        EXPECT_EQ(out, report_text("LA", r.report)) << r.name;
    }
    // Each refusal must come before anything is written, so the list is still empty.
    EXPECT_EQ(records(a).size(), 0u);
    // Nine parameters are fine.
    EXPECT_EQ(la_add_msg(12, a, 1000, 1, pp, pp, pp, pp, pp, pp, pp, pp, pp), 1);
}

TEST_F(La, ShowMsg) {
    select_base();
    arb* a = la_create_fi(30, com->sess_scope);
    ASSERT_NE(a, nullptr);
    // An empty list gives 0 without a report and leaves key at this value, so a caller has to look
    // at the result before it uses key.
    uint16_t key = 1;
    std::string out = reports([&] { EXPECT_EQ(la_show_msg(a, &key), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(key, 1);
    // A list with messages needs the window manager's surfaces: the first
    // window call fails, and the list counts as closed with CANCEL.
    ASSERT_EQ(la_add_msg(3, a, 1000, 1), 1);
    out = reports([&] { EXPECT_EQ(la_show_msg(a, &key), 1); });
    EXPECT_EQ(out, report_text("LA", "la_show_msg - wm_create_srf"));
    EXPECT_EQ(key, 278);
    EXPECT_EQ(records(a).size(), 1u);  // the list is left as it was
}

}  // namespace
