// The token cache, loaded from real TOKEN, DOMAIN and ELEMENT files written
// through the file manager into a temporary installation, and the alpha
// conversion of token-coded items on top of it.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "files/cvtok.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

void fd_cache_reset();

namespace {

std::string name22(const std::string& s) {
    std::string n = s;
    n.resize(22, ' ');
    return n;
}

using Rec = std::vector<uint8_t>;

Rec token(uint8_t kind, const std::string& name, int32_t number, const std::string& text) {
    Rec r(token_rec::size, ' ');
    r[token_rec::kind] = kind;
    put_text(r.data(), token_rec::domain, name);
    put_i32(r.data(), token_rec::number, number);
    put_text(r.data(), token_rec::text, text);
    return r;
}

void put_stamp(Rec& r, std::size_t off, uint32_t day, uint32_t hund) {
    put_u32(r.data(), off, day);
    put_u32(r.data(), off + 4, hund);
}

// DOMAIN record: class, name, and the two stamps of the definition.
Rec domain(char cls, const std::string& name, uint32_t day1, uint32_t hund1, uint32_t day2, uint32_t hund2) {
    Rec r(584, ' ');
    r[0] = static_cast<uint8_t>(cls);
    put_text(r.data(), 1, 22, name);
    put_stamp(r, 64, day1, hund1);
    put_stamp(r, 72, day2, hund2);
    return r;
}

// ELEMENT record of a field, with the two stamps of its definition.  Its
// identity words (a unique key of the file) are numbered on.
Rec element(const std::string& name, uint32_t day1, uint32_t hund1, uint32_t day2, uint32_t hund2) {
    static uint32_t identity = 0;
    Rec r(elem_rec::size, ' ');
    r[4] = '0';
    put_text(r.data(), elem_rec::name, 22, name);
    put_u32(r.data(), 68, ++identity);
    put_u32(r.data(), 72, 0);
    put_stamp(r, 76, day1, hund1);
    put_stamp(r, 84, day2, hund2);
    return r;
}

using InitFn = void (*)(fdb*, fdb_keys*, const char*, const char*);

class TokenCache : public testing::Test {
protected:
    void SetUp() override {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        ASSERT_EQ(cv_init(), 1);
    }
    void TearDown() override {
        vt::engine_init();
        fd_cache_reset();
    }

    // Creates a dictionary file of the application and writes the records.
    arb* dict(InitFn init, const char* ap, const char* ver, const std::vector<Rec>& recs, bool memory = false) {
        fdb f;
        fdb_keys k;
        init(&f, &k, ap, ver);
        if (memory)
            f.kind = FDB_KIND_MEMORY;
        if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1) {
            ADD_FAILURE() << "create " << std::string(f.name, 8) << " of " << ap << ": " << f.status;
            return nullptr;
        }
        for (const Rec& r : recs)
            add(f.req, r);
        return f.req;
    }
    void add(arb* a, const Rec& r) {
        bufs_.push_back(r);
        a->rec = bufs_.back().data();
        a->flags = 0;
        EXPECT_EQ(fm_write(a), 1) << a->status;
    }

    // The usual dictionary of application ABC 01: a domain token COLOURS
    // (its DOMAIN record of class "1"), an element token SIZE, a domain
    // token COLOURS2 right after COLOURS in key order, and an element token
    // of the name COLOURS.
    void abc() {
        tokens = dict(INIT_DTOKEN_FDB, "ABC", "01",
                      {token(0, "COLOURS", 1, "RED"), token(0, "COLOURS", 2, "APPLE"), token(0, "COLOURS", 3, "APE"),
                       token(0, "COLOURS", 4, "BLUE"), token(1, "SIZE", 1, "SMALL"), token(1, "SIZE", 2, "LARGE"),
                       token(0, "COLOURS2", 7, "ZEBRA"), token(1, "COLOURS", 9, "ELEMENT ONE")});
        dict(INIT_DDOMAIN_FDB, "ABC", "01",
             {domain('1', "COLOURS", 739000, 100, 739001, 200), domain('0', "COLOURS2", 0, 0, 31, 1)});
        dict(INIT_DELEM_FDB, "ABC", "01", {element("SIZE", 1927, 32, 0, 0), element("COLOURS", 0, 0, 0, 0)});
    }

    static std::string text_of(const uint8_t* rec) {
        return rec == nullptr ? "(none)" : get_trimmed(rec, tok_value_rec::text, tok_value_rec::text_len);
    }
    static int32_t number_of(const uint8_t* rec) { return rec == nullptr ? -999 : get_i32(rec, tok_value_rec::number); }

    // The values of a token as "number=text" items.
    static std::string list(uint32_t tok, int32_t first = 0, uint32_t max = 0) {
        std::vector<uint8_t> out(40 * 64);
        uint32_t n = cv_list_token(tok, first, max, out.data());
        std::string s;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* r = out.data() + 40 * i;
            EXPECT_EQ(get_u16(r, tok_value_rec::token), tok);
            s += (i ? " " : "") + std::to_string(get_i32(r, tok_value_rec::number)) + "=" + text_of(r);
        }
        return s;
    }

    arb* tokens = nullptr;
    vt::TempDir dir;
    vt::ScopedEnv path{"VORNPATH", dir.path()};
    std::list<Rec> bufs_;  // record buffers stay where they are
};

TEST_F(TokenCache, LoadsEachTokenOnceWithItsOwnNumber) {
    abc();
    const uint16_t colours = cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str());
    EXPECT_EQ(colours, 1);
    EXPECT_EQ(list(colours), "1=RED 2=APPLE 3=APE 4=BLUE");
    // A value added to the dictionary later is not seen: the second load
    // reads nothing.
    add(tokens, token(0, "COLOURS", 5, "GREEN"));
    EXPECT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str()), colours);
    EXPECT_EQ(list(colours), "1=RED 2=APPLE 3=APE 4=BLUE");
    // The element token of the same name is another token.
    const uint16_t elem = cv_load_token("ABC", "01", TOK_ELEMENT, name22("COLOURS").c_str());
    EXPECT_EQ(elem, 2);
    EXPECT_EQ(list(elem), "9=ELEMENT ONE");
    EXPECT_EQ(cv_load_token("ABC", "01", TOK_ELEMENT, name22("SIZE").c_str()), 3);
    EXPECT_EQ(list(3), "1=SMALL 2=LARGE");
}

TEST_F(TokenCache, LookupsByTextAndByNumber) {
    abc();
    const uint16_t t = cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str());
    ASSERT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS2").c_str()), 2);
    struct Row {
        const char* text;
        int exact;
        int32_t number;  // -999: none
    } rows[] = {
        {"AP", 0, 3},  // APE comes before APPLE in key order
        {"APP", 0, 2},
        {"APPLE", 1, 2},
        {"AP", 1, -999},  // exact: no value is AP
        {"ap", 0, -999},  // the case as entered
        {"B", 0, 4},
        {"RED   ", 0, 1},   // trailing blanks do not count
        {" RED", 0, -999},  // leading ones do
        {"GREEN", 0, -999},
        {"Z", 0, -999},  // the next record belongs to another token
        {"", 0, -1},     // blank: the blank value, without any lookup
        {"    ", 1, -1},
    };
    for (const Row& r : rows) {
        const uint8_t* rec = cv_get_token(t, r.text, static_cast<int32_t>(std::strlen(r.text)), r.exact);
        EXPECT_EQ(number_of(rec), r.number) << "'" << r.text << "' exact " << r.exact;
        if (rec != nullptr) {
            EXPECT_EQ(get_u16(rec, tok_value_rec::token), t);
        }
    }
    EXPECT_EQ(text_of(cv_get_token(t, nullptr, 4, 0)), "BLUE");
    EXPECT_EQ(text_of(cv_get_token(t, nullptr, 3, 1)), "APE");
    const uint8_t* blank = cv_get_token(t, nullptr, -1, 0);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(number_of(blank), -1);
    EXPECT_EQ(get_text(blank, tok_value_rec::text, 30), std::string(30, ' '));
    EXPECT_EQ(cv_get_token(t, nullptr, 9, 0), nullptr);
    EXPECT_EQ(cv_get_token(t, nullptr, 7, 0), nullptr);  // a value of the other token
    EXPECT_EQ(text_of(cv_get_token(2, "Z", 1, 0)), "ZEBRA");
    // The lookup of a long text takes its first 30 characters.
    const std::string longer = "APPLE" + std::string(40, ' ') + "X";
    EXPECT_EQ(number_of(cv_get_token(t, longer.c_str(), static_cast<int32_t>(longer.size()), 1)), 2);
}

TEST_F(TokenCache, ListsFromAValueOn) {
    abc();
    const uint16_t t = cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str());
    ASSERT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS2").c_str()), 2);
    EXPECT_EQ(list(t, 2, 2), "2=APPLE 3=APE");
    EXPECT_EQ(list(t, 3), "3=APE 4=BLUE");  // the next token's values are not listed
    EXPECT_EQ(list(t, 5), "");
    EXPECT_EQ(cv_list_token(t, 0, 0, nullptr), 4u);
    EXPECT_EQ(cv_list_token(t, 0, 3, nullptr), 3u);
    EXPECT_EQ(cv_list_token(99, 0, 0, nullptr), 0u);
}

TEST_F(TokenCache, DefinitionStampsAndApplication) {
    abc();
    ASSERT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str()), 1);
    ASSERT_EQ(cv_load_token("ABC", "01", TOK_ELEMENT, name22("SIZE").c_str()), 2);
    ASSERT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS2").c_str()), 3);
    char n1[9] = {}, n2[9] = {}, ap[4] = {}, ver[3] = {};
    // COLOURS has only a DOMAIN record of class "1".
    ASSERT_EQ(cv_token_ap(1, n1, n2, ap, ver), 1);
    EXPECT_STREQ(n1, "NPN4HJ1D");  // stamp {739000, 100}
    EXPECT_STREQ(n2, "PPW7HJ1D");  // stamp {739001, 200}
    EXPECT_STREQ(ap, "ABC");
    EXPECT_STREQ(ver, "01");
    // An element token takes the stamps of its ELEMENT record.
    ASSERT_EQ(cv_token_ap(2, n1, n2, ap, ver), 1);
    EXPECT_STREQ(n1, "HBQMC1XB");  // stamp {1927, 32}
    EXPECT_STREQ(n2, "BBBBBBBB");
    ASSERT_EQ(cv_token_ap(3, n1, n2, ap, ver), 1);
    EXPECT_STREQ(n1, "BBBBBBBB");
    EXPECT_STREQ(n2, "BCCBBBBB");  // stamp {31, 1}
    EXPECT_EQ(cv_token_ap(4, n1, n2, ap, ver), 0);
}

TEST_F(TokenCache, DomainOfClassZeroComesFirst) {
    dict(INIT_DTOKEN_FDB, "ABC", "01", {token(0, "COLOURS", 1, "RED")});
    dict(INIT_DDOMAIN_FDB, "ABC", "01",
         {domain('1', "COLOURS", 31, 1, 31, 1), domain('0', "COLOURS", 1927, 32, 1927, 32)});
    ASSERT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str()), 1);
    char n1[9] = {}, n2[9] = {}, ap[4] = {}, ver[3] = {};
    ASSERT_EQ(cv_token_ap(1, n1, n2, ap, ver), 1);
    EXPECT_STREQ(n1, "HBQMC1XB");
}

TEST_F(TokenCache, EachApplicationReadsItsOwnDictionary) {
    abc();
    dict(INIT_DTOKEN_FDB, "XYZ", "02", {token(0, "COLOURS", 1, "ROUGE"), token(1, "SIZE", 1, "PETIT")});
    dict(INIT_DDOMAIN_FDB, "XYZ", "02", {domain('0', "COLOURS", 1927, 32, 0, 0)});
    dict(INIT_DELEM_FDB, "XYZ", "02", {element("SIZE", 0, 0, 0, 0)});
    EXPECT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str()), 1);
    EXPECT_EQ(cv_load_token("XYZ", "02", TOK_ELEMENT, name22("SIZE").c_str()), 2);
    EXPECT_EQ(list(2), "1=PETIT");
    // The DOMAIN file still open is ABC's: this load must open XYZ's.
    EXPECT_EQ(cv_load_token("XYZ", "02", TOK_DOMAIN, name22("COLOURS").c_str()), 3);
    EXPECT_EQ(list(3), "1=ROUGE");
    char n1[9] = {}, n2[9] = {}, ap[4] = {}, ver[3] = {};
    ASSERT_EQ(cv_token_ap(3, n1, n2, ap, ver), 1);
    EXPECT_STREQ(n1, "HBQMC1XB");
    EXPECT_STREQ(ap, "XYZ");
    EXPECT_STREQ(ver, "02");
    EXPECT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str()), 1);
    EXPECT_EQ(list(1), "1=RED 2=APPLE 3=APE 4=BLUE");
}

TEST_F(TokenCache, BuiltInApplicationsUseVersion00) {
    dict(INIT_DTOKEN_FDB, "0LA", "00", {token(0, "MODES", 1, "ADD"), token(0, "MODES", 2, "CHANGE")});
    dict(INIT_DDOMAIN_FDB, "0LA", "00", {domain('0', "MODES", 0, 0, 0, 0)});
    // "-" stands for the runtime application, whatever the version given.
    EXPECT_EQ(cv_load_token("-XY", "07", TOK_DOMAIN, name22("MODES").c_str()), 1);
    EXPECT_EQ(cv_load_token("0LA", "05", TOK_DOMAIN, name22("MODES").c_str()), 1);
    EXPECT_EQ(list(1), "1=ADD 2=CHANGE");
    char n1[9] = {}, n2[9] = {}, ap[4] = {}, ver[3] = {};
    ASSERT_EQ(cv_token_ap(1, n1, n2, ap, ver), 1);
    EXPECT_STREQ(ap, "0LA");
    EXPECT_STREQ(ver, "00");
}

TEST_F(TokenCache, WorkFileDictionaryOf0DN) {
    // The dictionary of "0DN" is a set of in-memory work files.
    dict(INIT_DTOKEN_FDB, "0DN", "01", {token(0, "KINDS", 1, "ONE"), token(0, "KINDS", 2, "TWO")}, true);
    dict(INIT_DDOMAIN_FDB, "0DN", "01", {domain('0', "KINDS", 31, 1, 0, 0)}, true);
    EXPECT_EQ(cv_load_token("0DN", "01", TOK_DOMAIN, name22("KINDS").c_str()), 1);
    EXPECT_EQ(list(1), "1=ONE 2=TWO");
    char n1[9] = {}, n2[9] = {}, ap[4] = {}, ver[3] = {};
    ASSERT_EQ(cv_token_ap(1, n1, n2, ap, ver), 1);
    EXPECT_STREQ(n1, "BCCBBBBB");
}

TEST_F(TokenCache, ResetKeepsWhatWasLoaded) {
    abc();
    const uint16_t t = cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str());
    cv_reset_token();
    EXPECT_EQ(text_of(cv_get_token(t, "APP", 3, 0)), "APPLE");
    add(tokens, token(0, "COLOURS", 5, "GREEN"));
    EXPECT_EQ(cv_load_token("ABC", "01", TOK_DOMAIN, name22("COLOURS").c_str()), t);
    EXPECT_EQ(list(t), "1=RED 2=APPLE 3=APE 4=BLUE");
    // A token not loaded yet is read from the files opened again.
    add(tokens, token(1, "NEW", 1, "FRESH"));
    EXPECT_EQ(cv_load_token("ABC", "01", TOK_ELEMENT, name22("SIZE").c_str()), 2);
    EXPECT_EQ(list(2), "1=SMALL 2=LARGE");
    cv_reset_token();
    cv_reset_token();  // nothing left to close
}

TEST_F(TokenCache, FailuresAreReported) {
    // No TOKEN file at all.
    uint16_t n = 99;
    std::string out = vt::reports([&] { n = cv_load_token("QQQ", "01", TOK_DOMAIN, name22("COLOURS").c_str()); });
    EXPECT_EQ(n, 0);
    EXPECT_NE(out.find("CV - VORNMSG - Press Return To Continue - cv_load_token() - Bad TOKEN file open  - "),
              std::string::npos)
        << out;

    dict(INIT_DTOKEN_FDB, "ABC", "01", {token(1, "LOST", 1, "X")});
    // An element token whose ELEMENT file is missing, then whose record is.
    out = vt::reports([&] { n = cv_load_token("ABC", "01", TOK_ELEMENT, name22("LOST").c_str()); });
    EXPECT_EQ(n, 0);
    EXPECT_NE(out.find("cv_load_token() - Bad ELEMENT file open  - "), std::string::npos) << out;
    dict(INIT_DELEM_FDB, "ABC", "01", {element("OTHER", 0, 0, 0, 0)});
    out = vt::reports([&] { n = cv_load_token("ABC", "01", TOK_ELEMENT, name22("LOST").c_str()); });
    EXPECT_EQ(n, 0);
    EXPECT_NE(out.find("cv_load_token() - Bad read on ELEMENT file - "), std::string::npos) << out;
}

TEST_F(TokenCache, TwoValuesWithOneTextCannotBothBeCached) {
    // A TOKEN file keeps its texts unique; a work file made without that key
    // may hold one text twice, which the cache cannot take.
    fdb f;
    fdb_keys k;
    INIT_DTOKEN_FDB(&f, &k, "0DN", "01");
    f.kind = FDB_KIND_MEMORY;
    f.key_count = 1;
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << f.status;
    add(f.req, token(0, "TWICE", 1, "SAME"));
    add(f.req, token(0, "TWICE", 2, "SAME"));
    dict(INIT_DDOMAIN_FDB, "0DN", "01", {domain('0', "TWICE", 0, 0, 0, 0)}, true);
    uint16_t n = 99;
    std::string out = vt::reports([&] { n = cv_load_token("0DN", "01", TOK_DOMAIN, name22("TWICE").c_str()); });
    EXPECT_EQ(n, 0);
    EXPECT_NE(out.find("cv_load_token() - Bad write to cache - "), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Token-coded items.
// ---------------------------------------------------------------------------

// An ELEMENT record of an element coded by the token COLOURS, shown 8 wide.
Rec coded_element(uint8_t type, uint16_t len, char sign) {
    Rec e(elem_rec::size, 0);
    std::memset(e.data() + elem_rec::name, ' ', 22);
    std::memset(e.data() + elem_rec::null_text, ' ', 33);
    std::memset(e.data() + elem_rec::mask1, ' ', 120);
    e[elem_rec::type] = type;
    put_u16(e.data(), elem_rec::length, len);
    put_u16(e.data(), elem_rec::tok_width, 8);
    put_text(e.data(), 28, 22, "COLOURS");
    e[elem_rec::fill] = ' ';
    e[elem_rec::just] = 1;
    e[elem_rec::is_signed] = static_cast<uint8_t>(sign);
    return e;
}

struct CodedItem {
    cnv_blk b{};
    uint8_t value[16];
    uint8_t* holder = value;
    std::string text;
    explicit CodedItem(const Rec& e) {
        EXPECT_EQ(cv_get_cnv(&b, e.data(), "ABC", "01"), 1);
        std::memset(value, ' ', sizeof value);
        b.value = reinterpret_cast<uint8_t*>(&holder);
        text.assign(b.ext_len, '#');
        b.ext = text.data();
    }
    int enter(const std::string& t) {
        text = t;
        text.resize(b.ext_len, ' ');
        b.ext = text.data();
        return cv_etoi(&b);
    }
    std::string show() {
        EXPECT_EQ(cv_itoe(&b), 1);
        return text;
    }
};

TEST_F(TokenCache, ItemStoredByNumber) {
    abc();
    CodedItem it(coded_element(ET_BINARY, 2, '1'));
    EXPECT_EQ(it.b.alp.tok_no, 1u);
    EXPECT_EQ(it.b.width, 8u);
    put_i16(it.value, 0, 2);
    EXPECT_EQ(it.show(), "APPLE   ");
    // The entry may abbreviate: the first value in text order it begins.
    EXPECT_EQ(it.enter("AP"), 1);
    EXPECT_EQ(get_i16(it.value, 0), 3);
    EXPECT_EQ(it.show(), "APE     ");
    EXPECT_EQ(it.enter("APPL"), 1);
    EXPECT_EQ(get_i16(it.value, 0), 2);
    // A blank entry stores the blank value, shown blank.
    EXPECT_EQ(it.enter(""), 1);
    EXPECT_EQ(get_i16(it.value, 0), -1);
    EXPECT_EQ(it.show(), "        ");
    // An unknown text.
    EXPECT_EQ(it.enter("GREEN"), 0);
    EXPECT_EQ(it.b.status, CV_ST_NO_TOKEN);
    // A stored number the token does not have.
    put_i16(it.value, 0, 9);
    EXPECT_EQ(it.show(), "????????");
    // The same item over a value that holds the token's text instead.
    it.b.tok_mode = 1;
    it.b.int_len = 10;
    EXPECT_EQ(it.enter("BL"), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(it.value), 10), "BLUE      ");
    EXPECT_EQ(it.show(), "BLUE    ");
    std::memcpy(it.value, "PURPLE    ", 10);
    EXPECT_EQ(it.show(), "????????");
}

TEST_F(TokenCache, ItemStoredByText) {
    abc();
    CodedItem checked(coded_element(ET_ALPHA, 6, '1'));
    EXPECT_EQ(checked.b.alp.tok_text, 1);
    EXPECT_EQ(checked.enter("RED"), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(checked.value), 6), "RED   ");
    EXPECT_EQ(checked.show(), "RED     ");
    // The stored text must be one of the values, in full.
    EXPECT_EQ(checked.enter("AP"), 0);
    EXPECT_EQ(checked.b.status, CV_ST_NO_TOKEN);
    EXPECT_EQ(checked.enter("GREEN"), 0);
    EXPECT_EQ(checked.b.status, CV_ST_NO_TOKEN);
    // The signed marker "0" lets any text through.
    CodedItem free_text(coded_element(ET_ALPHA, 6, '0'));
    EXPECT_EQ(free_text.b.alp.tok_check, 0);
    EXPECT_EQ(free_text.enter("GREEN"), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(free_text.value), 6), "GREEN ");
}

}  // namespace
