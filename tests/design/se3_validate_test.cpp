// The operand checks of the statement parser against a real dictionary: an
// installation with ELEMENT, FILE and PROCESS design records of the
// application being designed and of the runtime's application, and lines
// that the checks accept, refuse at a column, or accept with a warning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "design/se.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

void fd_cache_reset();

namespace {

struct Op {
    int col;
    std::string text;
};

std::string line(const char* kw, const std::vector<Op>& ops) {
    std::string l(80, ' ');
    l.replace(6, std::strlen(kw), kw);
    for (const Op& o : ops)
        l.replace(15 + static_cast<std::size_t>(o.col), o.text.size(), o.text);
    return l;
}

struct Elem {
    const char* ap;
    const char* name;
    uint8_t type;
    uint16_t len;
    uint16_t occurs;
    const char* file;
    uint8_t key;
    char name_class;
};

void write_all(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, const char* ver,
               const std::vector<std::vector<uint8_t>>& recs) {
    fdb f;
    fdb_keys k;
    init(&f, &k, ap, ver);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << f.status;
    arb* a = f.req;
    for (const auto& r : recs) {
        std::vector<uint8_t> b(r);
        a->rec = b.data();
        a->rec_len = static_cast<uint16_t>(b.size());
        a->data_len = 0;
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << a->status;
    }
    FM_CLOSE(a, 0);
}

// An ELEMENT record with the bytes the checks and the conversions read:
// numbers get a mask of their digits.
std::vector<uint8_t> elem(const Elem& e) {
    std::vector<uint8_t> r(elem_rec::size, 0);
    std::memset(r.data() + elem_rec::tok_name, ' ', elem_rec::name_len);
    std::memset(r.data() + elem_rec::null_text, ' ', elem_rec::null_len);
    std::memset(r.data() + elem_rec::mask1, ' ', 2 * elem_rec::mask_len);
    r[elem_rec::fill] = ' ';
    r[elem_rec::is_signed] = '1';
    if (e.type == 8) {
        put_text(r.data(), elem_rec::mask1, elem_rec::mask_len, "-9,999,999.99");
        r[elem_rec::hi] = 7;
        r[elem_rec::lo] = 2;
    } else if (e.type == 5) {
        put_text(r.data(), elem_rec::mask1, elem_rec::mask_len, "-999999999");
        r[elem_rec::hi] = 9;
    }
    r[elem_rec::name_class] = static_cast<uint8_t>(e.name_class);
    put_text(r.data(), elem_rec::name, elem_rec::name_len, e.name);
    put_u16(r.data(), elem_rec::length, e.len);
    put_u16(r.data(), elem_rec::occurrences, e.occurs);
    put_text(r.data(), elem_rec::file.off, 8, e.file);
    r[189] = e.key;
    r[elem_rec::type] = e.type;
    put_u16(r.data(), elem_rec::tok_width, 0);
    // The unique key over bytes 68-75: a serial number of the test's own.
    static uint32_t serial = 0;
    put_u32(r.data(), 68, ++serial);
    put_u32(r.data(), 72, 0);
    return r;
}

class Validate : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new vt::TempDir;
        path = new vt::ScopedEnv("VORNPATH", dir->path());
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        const std::vector<Elem> tst = {
            {"TST", "AMOUNT", 8, 8, 3, "CUSTFILE", 255, '1'},
            {"TST", "NAME", 1, 30, 0, "CUSTFILE", 255, '1'},
            {"TST", "DUE DATE", 3, 4, 0, "CUSTFILE", 255, '1'},
            {"TST", "CODE", 1, 2, 0, "CUSTFILE", 255, '1'},
            {"TST", "COUNT", 5, 4, 0, "CUSTFILE", 255, '1'},
            {"TST", "CUSTOMER", 1, 8, 0, "CUSTFILE", 255, '0'},
            {"TST", "CUST NO", 5, 4, 0, "CUSTFILE", 0, '1'},
            {"TST", "CUST NOTE", 1, 20, 0, "CUSTFILE", 255, '1'},
        };
        std::vector<std::vector<uint8_t>> recs;
        for (const Elem& e : tst)
            recs.push_back(elem(e));
        // A token field: binary, tokens of up to 10 characters, two digits.
        std::vector<uint8_t> state = elem({"TST", "STATE", 5, 2, 0, "CUSTFILE", 255, '1'});
        put_u16(state.data(), elem_rec::tok_width, 10);
        state[elem_rec::hi] = 2;
        recs.push_back(state);
        // A token field of that domain under a name of its own: its tokens
        // are filed under the domain's name.
        std::vector<uint8_t> door = elem({"TST", "DOOR", 5, 2, 0, "CUSTFILE", 255, '1'});
        put_u16(door.data(), elem_rec::tok_width, 10);
        put_text(door.data(), elem_rec::tok_name, elem_rec::name_len, "STATE");
        door[elem_rec::hi] = 2;
        recs.push_back(door);
        write_all(INIT_DELEM_FDB, "TST", "01", recs);
        write_all(INIT_DELEM_FDB, "0LA", "00",
                  {elem({"0LA", "USER ID", 1, 3, 0, "PDF16", 255, '1'}), elem({"0LA", "MODE", 1, 1, 0, "PDF7", 255, '1'})});
        std::vector<std::vector<uint8_t>> files;
        for (auto [name, org] : std::vector<std::pair<const char*, uint8_t>>{{"CUSTFILE", 3}, {"SEQFILE", 1}, {"RELFILE", 2}}) {
            std::vector<uint8_t> r(304, ' ');
            put_text(r.data(), 0, 8, name);
            r[13] = org;
            // The unique file numbers of keys 1 and 2.
            put_u32(r.data(), 100, static_cast<uint32_t>(files.size() + 1));
            put_u32(r.data(), 104, static_cast<uint32_t>(files.size() + 1));
            files.push_back(r);
        }
        write_all(INIT_DFI_FDB, "TST", "01", files);
        std::vector<uint8_t> pr(440, ' ');
        pr[0] = 6;
        put_text(pr.data(), 1, 30, "COMMON CODE");
        write_all(INIT_DPROC_FDB, "TST", "01", {pr});
        std::vector<std::vector<uint8_t>> toks;
        for (auto [n, t] : std::vector<std::pair<uint32_t, const char*>>{{1, "OPEN"}, {2, "CLOSED"}}) {
            std::vector<uint8_t> r(token_rec::size, ' ');
            r[token_rec::kind] = 0;
            put_text(r.data(), token_rec::domain.off, token_rec::domain.len, "STATE");
            put_u32(r.data(), token_rec::number, n);
            put_text(r.data(), token_rec::text.off, token_rec::text.len, t);
            toks.push_back(r);
        }
        write_all(INIT_DTOKEN_FDB, "TST", "01", toks);
    }
    static void TearDownTestSuite() {
        delete path;
        delete dir;
        fd_cache_reset();
        vt::engine_init();
    }
    static vt::TempDir* dir;
    static vt::ScopedEnv* path;
};
vt::TempDir* Validate::dir = nullptr;
vt::ScopedEnv* Validate::path = nullptr;

struct Result {
    int ok, col, col2, warning, file_nf, warn_why;
    uint8_t rec[dstmt::size];
    std::string line;  // the line after the parse
};

Result parse(const std::string& text) {
    Result r{};
    std::string& l = r.line;
    l = text;
    se_ctx c;
    c.line = l.data();
    c.width = 80;
    std::memcpy(c.design_ap, "TST", 3);
    std::memcpy(c.design_ver, "01", 2);
    r.ok = se_degen_stmt(&c, r.rec, &r.col, &r.col2);
    r.warning = c.warning;
    r.file_nf = c.file_not_found;
    r.warn_why = c.warn_why;
    return r;
}

TEST_F(Validate, Lines) {
    struct Case {
        const char* name;
        std::string line;
        int ok, col, col2, warning;
    };
    auto fld = [](const char* ap, const char* f) { return std::vector<Op>{{0, ap}, {4, f}}; };
    auto two = [](std::vector<Op> a, const char* ap2, const char* f2, const char* op = nullptr) {
        a.push_back({34, ap2});
        a.push_back({38, f2});
        if (op != nullptr)
            a.push_back({31, op});
        return a;
    };
    std::vector<Op> occ4 = fld("TST", "AMOUNT");
    occ4.push_back({27, "004"});
    occ4.push_back({31, "EQ"});
    occ4.push_back({38, "1"});
    std::vector<Op> occ3 = occ4;
    occ3[2].text = "003";
    std::vector<Op> lit_occ = fld("TST", "AMOUNT");
    lit_occ.push_back({31, "EQ"});
    lit_occ.push_back({38, "5"});
    lit_occ.push_back({61, "002"});
    const std::vector<Case> cases = {
        {"same field", line("IF", two(fld("TST", "AMOUNT"), "TST", "AMOUNT", "EQ")), 1, 0, 0, 0},
        {"unknown first field", line("IF", two(fld("TST", "NOSUCH"), "TST", "AMOUNT", "EQ")), 0, 20, 0, 0},
        {"occurrence beyond", line("IF", occ4), 0, 43, 0, 0},
        {"last occurrence", line("IF", occ3), 1, 0, 0, 0},
        {"types differ", line("IF", two(fld("TST", "AMOUNT"), "TST", "NAME", "EQ")), 0, 54, 50, 0},
        {"both numeric", line("IF", two(fld("TST", "AMOUNT"), "TST", "COUNT", "EQ")), 1, 0, 0, 0},
        {"unknown second field", line("IF", two(fld("TST", "AMOUNT"), "TST", "NOSUCH", "EQ")), 0, 54, 0, 0},
        {"DATE ADD of an alpha", line("DATE ADD", two(fld("TST", "NAME"), "TST", "COUNT", "5")), 0, 20, 16, 0},
        {"DATE ADD of a date", line("DATE ADD", two(fld("TST", "DUE DATE"), "TST", "COUNT", "5")), 1, 0, 0, 0},
        {"CALL of a number", line("CALL", {{0, "TST"}, {4, "AMOUNT"}, {57, "0"}}), 0, 20, 16, 0},
        {"SET of MODE", line("SET", {{0, "---"}, {4, "MODE"}, {38, "X"}}), 0, 20, 0, 0},
        {"literal with an occurrence", line("IF", lit_occ), 0, 77, 0, 0},
        {"COPY of a subroutine", line("COPY", {{0, "TST"}, {4, "COMMON CODE"}}), 1, 0, 0, 0},
        {"COPY of nothing", line("COPY", {{0, "TST"}, {4, "NOT THERE"}}), 0, 20, 0, 0},
        {"READ by its key", line("READ", {{0, "TST"}, {4, "CUSTOMER"}, {32, "0"}, {37, "0"}, {42, "CUST NO"}}), 1, 0, 0, 0},
        {"READ by a field that is no key",
         line("READ", {{0, "TST"}, {4, "CUSTOMER"}, {32, "0"}, {37, "0"}, {42, "CUST NOTE"}}), 0, 58, 0, 0},
        {"BEG READ with a key of a sequential file",
         line("BEG READ", {{0, "TST"}, {4, "SEQFILE"}, {32, "0"}, {42, "CUST NO"}}), 0, 58, 0, 0},
        {"BEG READ without a key of a relative file", line("BEG READ", {{0, "TST"}, {4, "RELFILE"}, {32, "0"}}), 1, 58, 0, 1},
        {"DELETE of a file not there", line("DELETE", {{0, "TST"}, {4, "NOFILE"}}), 1, 20, 0, 1},
        {"application without a dictionary", line("IF", two(fld("XYZ", "AMOUNT"), "", "", "EQ")), 1, 16, 0, 1},
        {"a field of the runtime", line("IF", two(fld("---", "USER ID"), "", "", "EQ")), 1, 0, 0, 0},
        // A field of the runtime does not make the rest of the line right:
        // an occurrence that cannot be read, a missing operator.
        {"a field of the runtime with an unreadable occurrence",
         line("IF", {{0, "---"}, {4, "USER ID"}, {27, "("}, {31, "EQ"}, {38, "16"}}), 0, 43, 0, 0},
        {"a field of the runtime without its operator", line("IF", {{0, "---"}, {4, "USER ID"}, {38, "16"}}), 0, 47,
         0, 0},
        {"a field of the runtime with a bad operator",
         line("IF", {{0, "---"}, {4, "USER ID"}, {31, "XX"}, {38, "16"}}), 0, 47, 0, 0},
        {"CNV BIN of a short alpha", line("CNV BIN", two(fld("TST", "CODE"), "TST", "COUNT")), 1, 0, 0, 0},
        {"CNV BIN short alpha and alpha", line("CNV BIN", two(fld("TST", "CODE"), "TST", "NAME")), 0, 54, 50, 0},
        {"COMPUTE P of an alpha", line("COMPUTE", two(fld("TST", "AMOUNT"), "TST", "NAME", "P")), 1, 0, 0, 0},
        {"COMPUTE + of an alpha", line("COMPUTE", two(fld("TST", "AMOUNT"), "TST", "NAME", "+")), 0, 54, 50, 0},
        {"STORE of a record", line("STORE", {{0, "TST"}, {4, "NOSUCH"}, {31, "RECORD"}}), 1, 0, 0, 0},
        {"STORE of a field", line("STORE", {{0, "TST"}, {4, "NOSUCH"}, {31, "FIELD"}}), 0, 20, 0, 0},
        {"numeric literal", line("IF", {{0, "TST"}, {4, "AMOUNT"}, {31, "EQ"}, {38, "12.5"}}), 1, 0, 0, 0},
        {"literal that is no number", line("IF", {{0, "TST"}, {4, "AMOUNT"}, {31, "EQ"}, {38, "ABC"}}), 0, 54, 0, 0},
        {"token text", line("IF", {{0, "TST"}, {4, "STATE"}, {31, "EQ"}, {38, "OPEN"}}), 1, 0, 0, 0},
        {"no token text", line("IF", {{0, "TST"}, {4, "STATE"}, {31, "EQ"}, {38, "AJAR"}}), 0, 54, 0, 0},
        {"token text of the field's domain", line("IF", {{0, "TST"}, {4, "DOOR"}, {31, "EQ"}, {38, "OPEN"}}), 1, 0, 0, 0},
        {"no token text of the field's domain", line("IF", {{0, "TST"}, {4, "DOOR"}, {31, "EQ"}, {38, "AJAR"}}), 0, 54,
         0, 0},
        {"DATE ADD of units", line("DATE ADD", {{0, "TST"}, {4, "DUE DATE"}, {31, "5"}, {38, "30"}}), 1, 0, 0, 0},
        {"DATE ADD of a text", line("DATE ADD", {{0, "TST"}, {4, "DUE DATE"}, {31, "5"}, {38, "MONTH"}}), 0, 54, 0, 0},
        {"PASS of a store record", line("PASS", {{0, "TST"}, {4, "NOSUCH"}, {31, "STORE RECORD"}, {55, "N"}}), 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Result r = parse(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.name << " column " << r.col;
        EXPECT_EQ(r.col, c.col) << c.name;
        if (c.col2 != 0) {
            EXPECT_EQ(r.col2, c.col2) << c.name;
        }
        EXPECT_EQ(r.warning, c.warning) << c.name;
    }
}

TEST_F(Validate, SecondFieldOfTheRuntimeReplacesItsApplication) {
    Result r = parse(line("SET", {{0, "TST"}, {4, "NAME"}, {34, "TST"}, {38, "USER ID"}}));
    ASSERT_EQ(r.ok, 1) << r.col;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.rec + dstmt::opnd.off + 34), 3), "0LA");
    // The line is written again as the record shows it: the runtime's
    // application as "---", the template in place.
    EXPECT_EQ(r.line, line("SET", {{0, "TST"}, {4, "NAME"}, {31, "="}, {34, "---"}, {38, "USER ID"}}));
    // So is a line whose first field is one of the runtime's.
    Result f = parse(line("IF", {{0, "0LA"}, {4, "USER ID"}, {31, "EQ"}, {38, "ABC"}}));
    ASSERT_EQ(f.ok, 1) << f.col;
    EXPECT_EQ(f.line, line("IF", {{0, "---"}, {4, "USER ID"}, {31, "EQ"}, {38, "ABC"}}));
    // A line that needs neither, and a refused one, stay as typed.
    for (const std::string& typed : {line("IF", {{0, "TST"}, {4, "NAME"}, {31, "EQ"}, {38, "ABC"}}),
                                     line("SET", {{0, "TST"}, {4, "AMOUNT"}, {27, "009"}, {34, "TST"}, {38, "USER ID"}}),
                                     line("IF", {{0, "0LA"}, {4, "USER ID"}, {27, "("}, {31, "EQ"}})}) {
        Result k = parse(typed);
        EXPECT_EQ(k.line, typed);
    }
    // The warning of a missing file names the file; each warning says what
    // it is about.
    Result w = parse(line("DELETE", {{0, "TST"}, {4, "NOFILE"}}));
    EXPECT_EQ(w.file_nf, 1);
    EXPECT_EQ(w.warn_why, SW_NO_FILE);
    Result a = parse(line("IF", {{0, "XYZ"}, {4, "AMOUNT"}, {31, "EQ"}}));
    EXPECT_EQ(a.file_nf, 0);
    EXPECT_EQ(a.warn_why, SW_NO_DICT);
    Result o = parse(line("BEG READ", {{0, "TST"}, {4, "RELFILE"}, {32, "0"}}));
    EXPECT_EQ(o.warn_why, SW_FILE_ORG);
    EXPECT_EQ(parse(line("COPY", {{0, "XYZ"}, {4, "COMMON CODE"}})).warn_why, SW_NO_DICT);
    EXPECT_EQ(parse(line("IF", {{0, "TST"}, {4, "AMOUNT"}, {31, "EQ"}})).warn_why, SW_NONE);
}

TEST_F(Validate, TokenLiteralsTurnIntoNumbersAndBack) {
    auto lit = [](const Result& r) { return std::string(reinterpret_cast<const char*>(r.rec + dstmt::opnd.off + 37), 22); };
    auto pad = [](std::string s) { s.resize(22, ' '); return s; };
    // The field of the domain STATE, and one named otherwise whose tokens
    // are the domain's.
    for (const char* field : {"STATE", "DOOR"}) {
        Result r = parse(line("IF", {{0, "TST"}, {4, field}, {31, "EQ"}, {38, "CLOSED"}}));
        ASSERT_EQ(r.ok, 1) << field << " " << r.col;
        EXPECT_EQ(se_rd_elems(r.rec, "01", 2, 0), 1) << field;
        EXPECT_EQ(lit(r), pad("002")) << field;
        EXPECT_EQ(se_rd_elems(r.rec, "01", 1, 0), 1) << field;
        EXPECT_EQ(lit(r), pad("CLOSED")) << field;
    }
    // A blank literal is stored as -1 and shown blank again.
    Result b = parse(line("IF", {{0, "TST"}, {4, "STATE"}, {31, "EQ"}}));
    ASSERT_EQ(b.ok, 1);
    EXPECT_EQ(se_rd_elems(b.rec, "01", 2, 0), 1);
    EXPECT_EQ(lit(b), pad("-1"));
    EXPECT_EQ(se_rd_elems(b.rec, "01", 1, 0), 1);
    EXPECT_EQ(lit(b), pad(""));
    // A number that is no token shows question marks over the token length.
    std::memcpy(b.rec + dstmt::opnd.off + 37, "007", 3);
    EXPECT_EQ(se_rd_elems(b.rec, "01", 1, 0), 1);
    EXPECT_EQ(lit(b), pad("??????????"));
    // A text that is no token is refused with a report.
    // (The parse refuses such a literal, so it is put into the record.)
    EXPECT_EQ(parse(line("SET", {{0, "TST"}, {4, "STATE"}, {38, "HALF OPEN"}})).ok, 0);
    Result u = parse(line("SET", {{0, "TST"}, {4, "STATE"}, {38, "OPEN"}}));
    ASSERT_EQ(u.ok, 1);
    std::memcpy(u.rec + dstmt::opnd.off + 37, "HALF OPEN", 9);
    int got = -1;
    std::string out = vt::reports([&] { got = se_rd_elems(u.rec, "01", 2, 0); });
    EXPECT_EQ(got, 0);
    EXPECT_EQ(out, vt::report_text("SE2", "Bad token read "));
    // Fields that are no token fields, and second fields, are left alone.
    Result n = parse(line("IF", {{0, "TST"}, {4, "AMOUNT"}, {31, "EQ"}, {38, "12"}}));
    ASSERT_EQ(n.ok, 1);
    EXPECT_EQ(se_rd_elems(n.rec, "01", 2, 0), 1);
    EXPECT_EQ(lit(n), pad("12"));
}

TEST_F(Validate, ConversionRoutines) {
    // The run-time application has no TOKEN file here: the start fails
    // after opening its ELEMENT file, and the end closes that again.
    uint8_t* h = nullptr;
    EXPECT_EQ(SE_CONVERT_BEG(&h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h[0], 0);
    EXPECT_EQ(h[1], 1);
    // From text: nothing is checked (the field is in no dictionary, the
    // T/F zone would be refused) and the T/F columns stay as typed.
    std::string text = line("IF", {{0, "TST"}, {4, "NOSUCH"}, {31, "EQ"}, {38, "X"}});
    text.replace(0, 3, "T F");
    uint8_t rec[dstmt::size];
    EXPECT_EQ(SE_CONVERT_FROM_TEXT(h, rec, text.data(), 80), 1);
    EXPECT_EQ(text[0], '*');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec + dstmt::tf.off), 5), "T F  ");
    EXPECT_EQ(get_u16(rec, dstmt::code), SC_IF);
    char out[80];
    EXPECT_EQ(SE_CONVERT_TO_TEXT(h, out, sizeof out, rec), 1);
    std::string want = line("IF", {{0, "TST"}, {4, "NOSUCH"}, {31, "EQ"}, {38, "X"}});
    want.replace(0, 3, "T F");
    EXPECT_EQ(std::string(out, 80), want);
    // An unknown keyword is refused.
    std::string bad = line("NOSUCH", {});
    EXPECT_EQ(SE_CONVERT_FROM_TEXT(h, rec, bad.data(), 80), 0);
    EXPECT_EQ(SE_CONVERT_END(h), 1);
}

}  // namespace
