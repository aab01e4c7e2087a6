// Token constants: application T28 has a token domain COLOUR (RED 1,
// GREEN 2, BLUE 3, authored as its TOKEN design file), work fields and a
// file field of that domain.  Its processes are compiled by the process
// compiler and run in the interpreter.  A statement keeps a token literal
// as the token's number written in digits (the statement editor stores it
// so, and so does the installation tool of a statement file that names the
// token by its text): the constant is that number in the field's binary
// form, compared as that number and shown again as the token's text; a
// work field's initial value names the token by its text.  Every reference to a token field
// leaves a token reference (CTOK) in the module; a literal that is no
// number is a compile error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "compiler/sc.h"
#include "dict/dd.h"
#include "foundation/bytes.h"
#include "process/em.h"
#include "values/cv.h"
#include "tests/compiler/proc_run.h"
#include "tests/compiler/stmt_fixture.h"

namespace {

std::string work_field(const char* name, const char* base, const char* init = "") {
    std::string s = st::work_field(name, base);
    if (*init != '\0')
        s += std::string("init_text \"") + init + "\"\n";
    return s;
}
std::string file_field(const char* name, const char* base, int seq) {
    return std::string("record\nclass 0\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nfile T28PAINT\nseq " + std::to_string(seq) + "\nident1 " + std::to_string(seq) +
           "\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\nrange_op2 255\n"
           "dom_class 0\n";
}
std::string token(const char* domain, int number, const char* text) {
    return std::string("record\nkind 0\ndomain \"") + domain + "\"\nnumber " + std::to_string(number) +
           "\ntext \"" + text + "\"\n";
}

// Statement lines of T28: a SET of a field from a constant or a field, an
// IF of a field against a constant.
std::string set(const char* target, const char* src_ap, const char* source, const char* tf = "") {
    return st::line(tf, "SET", {{0, "T28"}, {4, target}, {31, "="}, {34, src_ap}, {38, source}});
}
std::string if_eq(const char* field, const char* cnst) {
    return st::line("", "IF", {{0, "T28"}, {4, field}, {31, "EQ"}, {38, cnst}});
}
std::string event(const char* name) { return std::string("event 6 \"") + name + "\" 1\n"; }

class TokenConstants : public prun::ProcRun {
protected:
    TokenConstants() : ProcRun("T28", " SCTOKEN    ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        static bool loaded = false;
        if (!loaded) {
            prun::load_texts({
                {"APPL.rec", "file APPL\nrecord\nap T28\nver 01\nname \"Tokens\"\ndisp1_num1 255\n"
                             "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                             "created_hund 1\ncopy_day 740000\ncopy_hund 1\n"},
                {"DOMAIN.rec", "file DOMAIN T28 01\n" + st::domain("COLOUR", 4, 2, "mask1 \"&&&&&&\"\n") +
                                   st::domain("TEXT 10", 4, 1, "length 10\njust 0\ncompress 0\n") +
                                   st::domain("NUM", 1, 1, "mask1 \"-9999\"\n")},
                {"TOKEN.rec", "file TOKEN T28 01\n" + token("COLOUR", 1, "RED") + token("COLOUR", 2, "GREEN") +
                                  token("COLOUR", 3, "BLUE")},
                {"RECORD.rec", "file RECORD T28 01\nrecord\nname T28PAINT\nkind 1\norg 1\nvar_len 1\nrow 1\n"},
                {"FIELD.rec", "file FIELD T28 01\n" + file_field("R CODE", "TEXT 10", 1) +
                                  file_field("R COLOUR", "COLOUR", 2) + work_field("W COLOUR", "COLOUR") +
                                  work_field("W SHADE", "COLOUR", "BLUE") + work_field("W TEXT", "TEXT 10") +
                                  work_field("W NUM", "NUM")},
                {"STMT.stmt", "application T28 01\n" + event("RUN") + set("W COLOUR", "", "GREEN") +
                                  set("R COLOUR", "", "BLUE") + if_eq("W COLOUR", "GREEN") +
                                  set("W NUM", "", "1", "T") + if_eq("R COLOUR", "RED") +
                                  set("W NUM", "", "2", "T") + set("W TEXT", "T28", "W COLOUR") +
                                  event("BLANK") + set("W SHADE", "", "") + event("PLAIN") +
                                  set("W TEXT", "", "GREEN") + event("BAD") + set("W COLOUR", "", "PURPLE")},
            });
            loaded = !HasFatalFailure();
        }
        ProcRun::SetUp();
    }

    // The stored value of a binary field (a token field: the token's
    // number in the field's width).
    int64_t binary(const char* name) {
        const std::vector<uint8_t> v = value(name);
        switch (v.size()) {
        case 1: return static_cast<int8_t>(v[0]);
        case 2: return get_i16(v.data(), 0);
        case 4: return get_i32(v.data(), 0);
        default: ADD_FAILURE() << name << " is " << v.size() << " bytes"; return -99;
        }
    }
    // The stored bytes of a field of the record area of T28PAINT.
    std::vector<uint8_t> record_field(const char* name) {
        const std::vector<uint8_t> e = element(name);
        if (e.empty())
            return {};
        // The field's own data area: the record area's entry at its offset.
        const uint32_t ano = get_u32(e.data(), delem::owner);
        for (const auto& d : descs_)
            if (d[dlf_rec::type] == 0 && d[dlf_rec::part] == 1 && d[dlf_rec::kind] == ano / prun::ANO_KIND &&
                get_u32(d.data(), dlf_rec::seq) == ano % prun::ANO_KIND &&
                get_u32(d.data(), dlf_rec::offset) == get_u16(e.data(), delem::offset)) {
                const uint8_t* p = run_.data(get_u32(d.data(), dlf_rec::number));
                return std::vector<uint8_t>(p, p + get_u16(e.data(), delem::length));
            }
        return {};
    }
    // The records of a subfile of the module in its order, from the first
    // on.
    static std::vector<std::vector<uint8_t>> all(arb* a, std::size_t len) {
        std::vector<std::vector<uint8_t>> out;
        if (a == nullptr)
            return out;
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(len);
        a->key_no = 0;
        a->flags = AF_FIRST;
        if (fm_start(a) == 1) {
            a->flags = 0;
            while (fm_rdnxt(a) == 1)
                out.push_back(r);
        }
        a->rec = nullptr;
        return out;
    }
    std::vector<std::vector<uint8_t>> ctok() { return all(run_.m->sub[EMS_CTOK], ctok_rec::size); }
};

// The token field is a binary number of the token's width; the constants
// compiled for it are the tokens' numbers, the IF compares them, and a SET
// into a text shows the token's text.
TEST_F(TokenConstants, ConstantsAreTheTokensNumbers) {
    const std::vector<uint8_t> e = element("W COLOUR");
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[delem::type], ET_BINARY);
    EXPECT_NE(get_u16(e.data(), delem::tok_width), 0);
    ASSERT_TRUE(compile("RUN")) << (errors().empty() ? "" : errors()[0]);
    EXPECT_TRUE(errors().empty());
    iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    EXPECT_EQ(binary("W COLOUR"), 2);
    const std::vector<uint8_t> rc = record_field("R COLOUR");
    ASSERT_EQ(rc.size(), get_u16(element("R COLOUR").data(), delem::length));
    std::vector<uint8_t> three(rc.size(), 0);
    three[0] = 3;
    EXPECT_EQ(rc, three);
    // GREEN matched, RED did not.
    EXPECT_EQ(binary("W NUM"), 1);
    const std::vector<uint8_t> text = value("W TEXT");
    EXPECT_EQ(std::string(text.begin(), text.end()), "GREEN     ");
}

// Every reference to a token field leaves a 28-byte token reference naming
// the application and the token's domain, its handle 0 until the loader
// loads the token; a process without token fields leaves none.
TEST_F(TokenConstants, TokenReferencesNameTheDomain) {
    ASSERT_TRUE(compile("RUN"));
    const auto refs = ctok();
    // W COLOUR three times, R COLOUR twice: equal references may repeat,
    // and the module's token file keeps one of them.
    EXPECT_GE(refs.size(), 1u);
    for (const auto& t : refs) {
        EXPECT_EQ(get_text(t.data(), ctok_rec::ap), "T28");
        EXPECT_EQ(t[ctok_rec::kind], 0);
        EXPECT_EQ(get_text(t.data(), ctok_rec::domain), std::string("COLOUR") + std::string(16, ' '));
        EXPECT_EQ(get_u16(t.data(), ctok_rec::handle), 0);
    }
}

TEST_F(TokenConstants, NoTokenFieldNoTokenReference) {
    ASSERT_TRUE(compile("PLAIN")) << (errors().empty() ? "" : errors()[0]);
    EXPECT_TRUE(ctok().empty());
    iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    // A plain text field takes the constant as text.
    const std::vector<uint8_t> text = value("W TEXT");
    EXPECT_EQ(std::string(text.begin(), text.end()), "GREEN     ");
}

// A work field's initial value names a token: its compiled field keeps the
// token's number as its initial constant.  A blank constant is the work
// field's null value.
TEST_F(TokenConstants, InitialAndBlankValues) {
    ASSERT_TRUE(compile("BLANK")) << (errors().empty() ? "" : errors()[0]);
    const auto fl = all(run_.m->sub[EMS_CFLD], cfld_rec::size);
    const uint8_t* shade = nullptr;
    for (const auto& f : fl)
        if (get_trimmed(f.data(), cfld_rec::name) == "W SHADE")
            shade = f.data();
    ASSERT_NE(shade, nullptr);
    const uint16_t init = get_u16(shade, cfld_rec::init_cnst);
    const uint16_t null = get_u16(shade, cfld_rec::null_cnst);
    EXPECT_NE(init, null);
    const std::size_t width = get_u16(element("W SHADE").data(), delem::length);
    // The constants as the interpreter reads them.
    auto cnst = [&](uint16_t no) {
        const uint8_t* v = CNST_RLOC(run_.m, no);
        EXPECT_NE(v, nullptr) << no;
        return v != nullptr ? std::vector<uint8_t>(v, v + width) : std::vector<uint8_t>{};
    };
    std::vector<uint8_t> three(width, 0);
    three[0] = 3;
    EXPECT_EQ(cnst(init), three);
    // The blank SET loads the null value's constant.
    preset("W SHADE", three);
    iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    const std::vector<uint8_t> after = value("W SHADE");
    EXPECT_NE(after, three);
    EXPECT_EQ(after, cnst(null));
}

// A token literal that is no number (a token's text left unconverted)
// cannot be compiled: error 102520 against the statement.
TEST_F(TokenConstants, AnUnknownTokenIsACompileError) {
    EXPECT_FALSE(compile("BAD"));
    const auto e = errors();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].substr(0, 7), "102520 ");
}

}  // namespace
