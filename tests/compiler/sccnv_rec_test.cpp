// CNV TEXT between a text and every field of a record: the fields of a
// file of application C27 (texts of 4, 6 and 8 characters) laid in the
// text one after the other with one separator each, at offsets 0, 5 and
// 12; a text shorter than the fields need is refused (100690).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/sc.h"
#include "interp/iiops.h"
#include "tests/compiler/proc_run.h"
#include "tests/compiler/stmt_fixture.h"

namespace {

std::string file_field(const char* name, const char* base, int seq) {
    return std::string("record\nclass 0\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nfile C27REC\nseq " + std::to_string(seq) + "\nident1 " + std::to_string(seq) +
           "\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\nrange_op2 255\n"
           "dom_class 0\n";
}
// Unlike file_field, this writes no file, seq or ident1 line, so the field stands on its own and
// not in C27REC.
std::string work_field(const char* name, const char* base) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\n"
           "range_op2 255\ndom_class 0\n";
}
std::string text_domain(const char* name, int len) {
    return st::domain(name, 4, 1, ("length " + std::to_string(len) + "\njust 0\ncompress 0\n").c_str());
}
// The first operand receives and the second gives: W LINE = C27REC fills the text from the record,
// and C27REC = W LINE fills the record from the text.
std::string cnv(const char* first, const char* second) {
    return st::line("", "CNV TEXT", {{0, "C27"}, {4, first}, {31, "="}, {34, "C27"}, {38, second}});
}

// Holds one dictionary with four event points: OUT and IN convert in opposite directions, SHORT
// and FIT differ only in the length of the receiving text. A test calls compile for one of them
// first; layout then reads the instructions through inst().
class RecordText : public prun::ProcRun {
protected:
    RecordText() : ProcRun("C27", " SCCNVREC   ") {}
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        // Static because gtest builds a new fixture object for each test, while the dictionary is
        // to be loaded once per process.
        static bool loaded = false;
        if (!loaded) {
            prun::load_texts({
                {"APPL.rec", "file APPL\nrecord\nap C27\nver 01\nname \"Record text\"\ndisp1_num1 255\n"
                             "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                             "created_hund 1\ncopy_day 740000\ncopy_hund 1\n"},
                {"DOMAIN.rec", "file DOMAIN C27 01\n" + text_domain("T4", 4) + text_domain("T6", 6) +
                                   text_domain("T8", 8) + text_domain("T30", 30) + text_domain("T20", 20) + text_domain("T21", 21)},
                {"RECORD.rec", "file RECORD C27 01\nrecord\nname C27REC\nkind 1\norg 1\nvar_len 1\nrow 1\n"},
                {"FIELD.rec", "file FIELD C27 01\n" + file_field("R A", "T4", 1) + file_field("R B", "T6", 2) +
                                  file_field("R C", "T8", 3) + work_field("W LINE", "T30") +
                                  work_field("W SHORT", "T20") + work_field("W FIT", "T21")},
                {"STMT.stmt", "application C27 01\nevent 6 \"OUT\" 1\n" + cnv("W LINE", "C27REC") +
                                  "event 6 \"IN\" 1\n" + cnv("C27REC", "W LINE") + "event 6 \"SHORT\" 1\n" +
                                  cnv("W SHORT", "C27REC") + "event 6 \"FIT\" 1\n" + cnv("W FIT", "C27REC")},
            });
            // After a fatal failure the flag stays false, so the next test tries the load again.
            loaded = !HasFatalFailure();
        }
        ProcRun::SetUp();
    }
    // The offsets of the text positions (the NOP_091 instructions) and the
    // CNV_TEXT count of the compiled event point.
    void layout(std::vector<uint32_t>& offsets, int& conversions) {
        // Both results are reset here, so a caller can pass the same variables for several event
        // points.
        offsets.clear();
        conversions = 0;
        for (const auto& rec : inst())
            for (std::size_t at = 0; at + 4 <= rec.size();) {
                const auto op = static_cast<ii_op>(get_u16(rec.data(), at));
                const std::size_t len = ii_op_len(op);
                // A zero length has to end the walk of this record, since at would not advance and
                // the loop would never finish. The next record is still scanned.
                if (op == 0 || len == 0)
                    break;
                if (op == OP_NOP_091)
                    offsets.push_back(get_u32(rec.data(), at + 4));
                if (op == OP_CNV_TEXT) {
                    ++conversions;
                    EXPECT_EQ(rec[at + 211], 1) << "inside a record-wide conversion";
                }
                // Instructions start on 4-byte boundaries, so the length is rounded up: 10 becomes
                // 12, and 12 stays 12.
                at += (len + 3) & ~std::size_t{3};
            }
    }
};

TEST_F(RecordText, FieldsTakeTheirPlacesInTheText) {
    for (const char* proc : {"OUT", "IN"}) {
        SCOPED_TRACE(proc);
        // A failed ASSERT leaves the whole test, so IN is not tried when OUT does not compile.
        ASSERT_TRUE(compile(proc)) << (errors().empty() ? "" : errors()[0]);
        std::vector<uint32_t> offsets;
        int conversions = 0;
        layout(offsets, conversions);
        // Each offset is the previous one plus the field's length and one separator: 0 + 4 + 1 =
        // 5, then 5 + 6 + 1 = 12. The comparison also checks the order in which the instructions
        // appear.
        EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 5, 12}));
        // One conversion for each field of C27REC.
        EXPECT_EQ(conversions, 3);
    }
}

// The three texts and their separators take 21 characters: a text of 21
// is enough, one of 20 is refused.
TEST_F(RecordText, AnExactTextIsEnough) { EXPECT_TRUE(compile("FIT")) << (errors().empty() ? "" : errors()[0]); }

TEST_F(RecordText, AShortTextIsRefused) {
    EXPECT_FALSE(compile("SHORT"));
    const auto e = errors();
    // Must be an ASSERT, because e[0] below needs an entry to exist.
    ASSERT_EQ(e.size(), 1u);
    // Only the six digits of the code are compared, so the wording after them may change.
    EXPECT_EQ(e[0].substr(0, 6), "100690");
}

}  // namespace
