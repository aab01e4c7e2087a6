// SET into alpha fields through the presentation step, compiled from
// statement text and run in a real process context: numbers, logic values
// and alpha text laid into alpha targets with a justification, also inside
// and after a loop over a packed loop variable, whose length load of
// register 1 must not bound the moves that follow it; and text and logic
// values into numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"

namespace {

// A statement line: the T/F columns, the keyword at column 6, each operand
// at 15 + its column.
struct Op {
    int col;
    std::string text;
};
std::string line(const char* tf, const char* kw, const std::vector<Op>& ops) {
    std::string l(80, ' ');
    l.replace(0, std::strlen(tf), tf);
    l.replace(6, std::strlen(kw), kw);
    for (const Op& o : ops)
        l.replace(15 + static_cast<std::size_t>(o.col), o.text.size(), o.text);
    l.erase(l.find_last_not_of(' ') + 1);
    return l + "\n";
}
// SET target = source: a field of TSM, or a constant when ap is blank.
std::string set(const char* target, const char* source, const char* src_ap = "TSM", const char* tf = "") {
    return line(tf, "SET", {{0, "TSM"}, {4, target}, {31, "="}, {34, src_ap}, {38, source}});
}
std::string loop(const char* kw, const char* var, const char* to = "") {
    std::vector<Op> ops = {{0, var}};
    if (*to != '\0')
        ops.insert(ops.end(), {{3, "="}, {5, "001"}, {9, "TO"}, {12, to}, {17, "STEP"}, {22, "001"}});
    return line("", kw, ops);
}

std::string domain(const char* name, const char* body) {
    return std::string("record\nclass 0\nname \"") + name + "\"\n" + body +
           "stamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n";
}

// Left-justified text (as the demo's are), plain text, numbers and a logic
// value.
const std::string DOMAINS = "file DOMAIN TSM 01\n" +
                            domain("LEFT 5", "type 4\nformat 1\nlength 5\njust 1\ncompress 0\n") +
                            domain("LEFT 12", "type 4\nformat 1\nlength 12\njust 1\ncompress 0\n") +
                            domain("LEFT 30", "type 4\nformat 1\nlength 30\njust 1\ncompress 0\n") +
                            domain("TEXT 12", "type 4\nformat 1\nlength 12\njust 0\ncompress 0\n") +
                            domain("BINARY 4", "type 1\nformat 1\nmask1 \"9999-\"\n") +
                            domain("PACKED 7 2", "type 1\nformat 2\nmask1 \"9999999.99-\"\n") +
                            domain("YES NO", "type 3\nformat 1\n");

std::string work_field(const char* name, const char* domain) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + domain +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n"
           "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

const std::vector<std::pair<const char*, const char*>> FIELDS = {
    {"B", "BINARY 4"},      {"L", "YES NO"},         {"P", "PACKED 7 2"},     {"BA", "LEFT 12"},
    {"LA", "LEFT 5"},       {"PA", "LEFT 12"},       {"IN LOOP", "LEFT 30"},  {"AFTER LOOP", "LEFT 30"},
    {"PLAIN", "TEXT 12"},   {"BIN PLAIN", "TEXT 12"}, {"COPY", "LEFT 30"},    {"NUM TEXT", "LEFT 12"},
    {"P2", "PACKED 7 2"},   {"B2", "BINARY 4"},
};

// The processes: name, statements.
const std::map<std::string, std::string>& processes() {
    static const std::map<std::string, std::string> p = {
        {"NUMBERS", set("B", "-42", "   ") + set("BA", "B") + set("P", "1234.5", "   ") + set("PA", "P") +
                        set("BIN PLAIN", "B")},
        {"LOGIC", set("B", "7", "   ") + set("BA", "B") + set("L", "1", "   ") + set("LA", "L") +
                      set("L", "0", "   ") + set("PLAIN", "L")},
        {"INTO NUMBERS", set("NUM TEXT", "1234.5", "   ") + set("P2", "NUM TEXT") + set("PA", "P2") +
                             set("L", "1", "   ") + set("B2", "L") + set("BA", "B2")},
        {"LOOPED", loop("BEG LOOP", "A", "002") + set("IN LOOP", "Charles Babbage", "   ") + loop("END LOOP", "A") +
                       set("AFTER LOOP", "Grace Brewster Hopper", "   ") + set("COPY", "AFTER LOOP") +
                       set("PLAIN", "plain text", "   ")},
    };
    return p;
}

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    std::string stmts = "application TSM 01\n";
    for (const auto& [name, text] : processes())
        stmts += "event 6 \"" + name + "\" 1\n" + text + "      END\n";
    std::string fields = "file FIELD TSM 01\n";
    for (const auto& [name, dom] : FIELDS)
        fields += work_field(name, dom);
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap TSM\nver 01\nname \"Move test\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 1234\ncopy_day 740000\ncopy_hund 1234\n"},
        {"DOMAIN.rec", DOMAINS},
        {"FIELD.rec", fields},
        {"RECORD.rec", "file RECORD TSM 01\n"},
        {"STMT.stmt", stmts},
        // The runtime's predefined fields (the loop variables) as the
        // installation's dictionary of "0LA" has them.
        {"DOMAIN_0LA.rec", vt::read_file(vt::source_path("sysdata/design/0LA/DOMAIN.rec"))},
        {"RECORD_0LA.rec", vt::read_file(vt::source_path("sysdata/design/0LA/RECORD.rec"))},
        {"FIELD_0LA.rec", vt::read_file(vt::source_path("sysdata/design/0LA/FIELD.rec"))},
    });
    loaded = !testing::Test::HasFatalFailure();
}

// A target field and the text it holds after the run.
struct Want {
    const char* field;
    std::string text;
};

class AlphaTargets : public prun::ProcRun {
protected:
    AlphaTargets() : ProcRun("TSM", " IBMOVETEST ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        ProcRun::SetUp();
    }
    void check(const char* proc, const std::vector<Want>& want);
    std::string text(const char* field) {
        const std::vector<uint8_t> v = value(field);
        return std::string(v.begin(), v.end());
    }
};

// A process runs to its end; every target holds the text of its source,
// laid out as the target's domain says.
void AlphaTargets::check(const char* proc, const std::vector<Want>& want) {
    const bool compiled = compile(proc);
    ASSERT_EQ(errors(), std::vector<std::string>{});
    ASSERT_TRUE(compiled);
    iirun::Result r = run();
    std::string msgs;
    for (const std::string& m : run_.messages())
        msgs += m + "\n";
    EXPECT_EQ(r.trap, 1u) << run_.report(r) << "\n" << msgs;
    for (const Want& w : want)
        EXPECT_EQ(text(w.field), w.text) << w.field;
}

// A binary and a packed number into left-justified and plain alpha
// fields, one after the other: the number's text through its edit mask
// (a minus sign after the digits) from the left, blank-filled.
TEST_F(AlphaTargets, NumbersIntoAlpha) {
    check("NUMBERS", {{"BA", "42-         "}, {"PA", "1234.50     "}, {"BIN PLAIN", "42-         "}});
}

// Logic values into a left-justified and a plain alpha field, after a
// number into alpha.
TEST_F(AlphaTargets, LogicIntoAlpha) {
    check("LOGIC", {{"BA", "7           "}, {"LA", "Y    "}, {"PLAIN", "N           "}});
}

// Text longer than the packed loop variable (9 bytes) into alpha fields
// inside the loop, after it, and from field to field after it.
TEST_F(AlphaTargets, LongTextInsideAndAfterAPackedLoop) {
    check("LOOPED", {{"IN LOOP", "Charles Babbage               "},
                     {"AFTER LOOP", "Grace Brewster Hopper         "},
                     {"COPY", "Grace Brewster Hopper         "},
                     {"PLAIN", "plain text  "}});
}

// Text and a logic value into numbers, each read back through alpha.
TEST_F(AlphaTargets, TextAndLogicIntoNumbers) {
    check("INTO NUMBERS", {{"PA", "1234.50     "}, {"BA", "1           "}});
}

}  // namespace
