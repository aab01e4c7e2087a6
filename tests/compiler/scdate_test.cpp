// SET between date fields and other fields, and the date statements
// (DATE ADD, DATE BTW, SET DATE, SET DAY, SET MNTH), compiled from
// statement text by the process compiler and run: the date fields are
// designed as DOMAIN and FIELD records of their own application and
// compiled by the dictionary compiler; the stored bytes of the fields are
// read from the process's data areas after the run.  The emitted date
// instructions also match the assembler's encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "compiler/sc.h"
#include "design/se.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "tests/compiler/proc_run.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_date.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"
#include "values/pd.h"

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
    l.erase(l.find_last_not_of(' ') + 1);
    return l + "\n";
}
std::string set(const char* target, const char* source) {
    return line("SET", {{0, "TDA"}, {4, target}, {31, "="}, {34, "TDA"}, {38, source}});
}
// DATE ADD and DATE BTW: first operand, unit, second operand (a field of
// TDA, or a constant when ap is blank).
std::string date_add(const char* date, char unit, const char* amount, const char* ap = "TDA") {
    return line("DATE ADD", {{0, "TDA"}, {4, date}, {31, std::string(1, unit)}, {34, ap}, {38, amount}});
}
std::string date_btw(const char* first, char unit, const char* second) {
    return line("DATE BTW", {{0, "TDA"}, {4, first}, {31, std::string(1, unit)}, {34, "TDA"}, {38, second}});
}
std::string set_name(const char* kw, const char* target, const char* date, char option = 'L') {
    return line(kw, {{0, "TDA"}, {4, target}, {31, std::string(1, option)}, {34, "TDA"}, {38, date}});
}

std::string domain(const char* name, int type, int format, const std::string& extra) {
    return std::string("record\nclass 0\nname \"") + name + "\"\ntype " + std::to_string(type) + "\nformat " +
           std::to_string(format) + "\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n" +
           extra;
}
std::string work_field(const char* name, const char* base) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + base +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\nrange_op1 255\n"
           "range_op2 255\ndom_class 0\n";
}

// Date domains: text, binary (day number) and packed forms of century to
// day, a month date, a time of day and a date with its time.
std::string domains() {
    return "file DOMAIN TDA 01\n" + domain("DAY TEXT", 2, 3, "mask1 \"0807-06-05\"\n") +
           domain("DAY BIN", 2, 1, "mask1 \"0807-06-05\"\n") + domain("DAY PACKED", 2, 2, "mask1 \"0807-06-05\"\n") +
           domain("MONTH TEXT", 2, 3, "mask1 \"0807-06\"\n") + domain("MONTH BIN", 2, 1, "mask1 \"0807-06\"\n") +
           domain("TIME TEXT", 2, 3, "mask1 \"04:03:02.01\"\n") +
           domain("STAMP TEXT", 2, 3, "mask1 \"0807-06-05 04:03\"\n") +
           domain("STAMP BIN", 2, 1, "mask1 \"0807-06-05 04:03\"\n") +
           domain("TEXT 16", 4, 1, "length 16\njust 0\ncompress 0\n") +
           domain("TEXT 10", 4, 1, "length 10\njust 0\ncompress 0\n") +
           domain("TEXT 3", 4, 1, "length 3\njust 0\ncompress 0\n") +
           domain("PACKED 9", 1, 2, "mask1 \"999999999\"\n") + domain("BIN 9", 1, 1, "mask1 \"999999999-\"\n") +
           domain("AMOUNT", 1, 1, "mask1 \"-9999\"\n") + domain("VARIABLE", 1, 3, "mask1 \"-9999999999\"\n") +
           domain("YES NO", 3, 1, "");
}

// The work fields: name, domain.
const std::vector<std::pair<const char*, const char*>>& fields() {
    static const std::vector<std::pair<const char*, const char*>> f = {
        {"T1", "DAY TEXT"},   {"T2", "DAY TEXT"},    {"T3", "DAY TEXT"},    {"T4", "DAY TEXT"},
        {"T5", "DAY TEXT"},   {"T6", "DAY TEXT"},    {"B1", "DAY BIN"},     {"B2", "DAY BIN"},
        {"K1", "DAY PACKED"}, {"M1", "MONTH TEXT"},  {"MB", "MONTH BIN"},   {"TM", "TIME TEXT"},
        {"S1", "STAMP TEXT"}, {"S2", "STAMP TEXT"},  {"SB", "STAMP BIN"},   {"U16", "TEXT 16"},
        {"A10", "TEXT 10"},   {"A10B", "TEXT 10"},   {"A3", "TEXT 3"},      {"N9", "PACKED 9"},
        {"I9", "BIN 9"},      {"AMT", "AMOUNT"},     {"V", "VARIABLE"},     {"L", "YES NO"},
    };
    return f;
}

const std::map<std::string, std::string>& processes();

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    std::string f = "file FIELD TDA 01\n";
    for (const auto& [name, dom] : fields())
        f += work_field(name, dom);
    std::string stmts = "application TDA 01\n";
    for (const auto& [name, text] : processes())
        stmts += "event 6 \"" + name + "\" 1\n" + text + "      END\n";
    prun::load_texts({
        {"APPL.rec", "file APPL\nrecord\nap TDA\nver 01\nname \"Date test\"\ndisp1_num1 255\n"
                     "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                     "created_hund 1234\ncopy_day 740000\ncopy_hund 1234\n"},
        {"DOMAIN.rec", domains()},
        {"FIELD.rec", f},
        {"RECORD.rec", "file RECORD TDA 01\n"},
        {"STMT.stmt", stmts},
    });
    loaded = !testing::Test::HasFatalFailure();
}

// A date instruction of the assembler with its size operand (at `at`)
// counting the three bytes behind the mask tokens that the compiler
// reserves.
iiasm::Inst reserved(const iiasm::Inst& i, std::size_t at = 4) {
    const std::vector<uint8_t>& d = i.data();
    iiasm::Inst o(get_u16(d.data(), 0), d.size() + 3);
    o.bytes(0, d.data(), d.size());
    o.u16(at, static_cast<uint16_t>(d.size() + 3));
    return o;
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A process of the fixture compiled into a real process context and its
// event point 1 run; the compile's data areas become blocks of the runner.
// The clock reads 15 March 2024, 12:00.
class DateRun : public prun::ProcRun {
protected:
    DateRun() : ProcRun("TDA", " SCDATETEST ") {}
    static void SetUpTestSuite() {
        setenv("VORN_FAKE_TIME", "20240315120000", 1);
        iirun::start();
    }
    static void TearDownTestSuite() {
        unsetenv("VORN_FAKE_TIME");
        os_fake_time = fake_time_offset{};
    }
    void SetUp() override {
        load_fixture();
        ProcRun::SetUp();
    }

    // The result of the last DATE BTW: the 8-byte packed field behind the
    // return-code word of the call entry of the predefined fields.
    int64_t btw_result() const {
        __int128 v = 0;
        pd_to_i128(run_.pdf(pdf::CALL) + 8, 8, &v);
        return static_cast<int64_t>(v);
    }

    // Compiles and runs a process; false (with the failure recorded) when
    // either step fails.
    void compile_and_run(const char* name) {
        const bool ok = compile(name);
        ASSERT_EQ(errors(), std::vector<std::string>{}) << name;
        ASSERT_TRUE(ok) << name << " " << get_u32(run_.m->hdr, em_hdr::state);
        // Text fields start blank, as their initial values make them in a
        // process; the others keep the zero bytes of their areas.
        for (const auto& [field, dom] : fields())
            if (std::strstr(dom, "TEXT") != nullptr && area_of(field) != 0)
                preset(field, std::vector<uint8_t>(get_u16(element(field).data(), delem::length), ' '));
        for (const auto& [field, v] : presets_)
            preset(field.c_str(), v);
        const iirun::Result r = run();
        std::string msgs;
        for (const std::string& m : run_.messages())
            msgs += m + "\n";
        ASSERT_EQ(r.trap, 1u) << name << ": " << run_.report(r) << "\n" << msgs;
    }

    std::map<std::string, std::vector<uint8_t>> presets_;
};

const std::map<std::string, std::string>& processes() {
    static const std::map<std::string, std::string> p = [] {
        std::map<std::string, std::string> m;
        // T1 holds 2024-01-31 before the run.
        m["FORMS"] = set("B1", "T1") + set("K1", "B1") + set("T2", "K1") + set("U16", "T1") + set("T3", "U16") +
                     set("N9", "T1") + set("I9", "T1") + set("V", "T1") + set("T4", "N9") + set("M1", "T1") +
                     set("MB", "T1") + set("L", "T1") + set("S1", "T1") + set("T5", "S1") + set("T6", "L") + set("A10", "T1");
        m["SAME"] = set("T2", "T1");
        m["ADD YEARS"] = date_add("T5", '7', "AMT");
        m["APART"] = set("TM", "T1");
        m["BYTES"] = set("B1", "T1") + set("T2", "B1");
        // DATE ADD across month ends, year ends and leap days; the dates
        // are preset.
        m["ADDS"] = date_add("T1", '6', "1", "   ") + date_add("T2", '6', "1", "   ") +
                    date_add("T3", '5', "2", "   ") + date_add("T4", '5', "1", "   ") +
                    date_add("T5", '7', "1", "   ") +
                    line("SET", {{0, "TDA"}, {4, "AMT"}, {31, "="}, {34, "   "}, {38, "-1"}}) +
                    date_add("T6", '5', "AMT") + date_add("S1", '3', "45", "   ");
        for (const auto& [name, unit] : std::vector<std::pair<const char*, char>>{
                 {"BTW DAYS", '5'}, {"BTW MONTHS", '6'}, {"BTW YEARS", '7'}})
            m[name] = date_btw("T1", unit, "T2");
        m["BTW MINUTES"] = date_btw("S1", '3', "S2");
        m["TODAY"] = line("SET DATE", {{0, "TDA"}, {4, "T1"}}) + line("SET DATE", {{0, "TDA"}, {4, "S1"}}) +
                     set_name("SET DAY", "A10", "T1") + set_name("SET DAY", "A3", "T1", 'S') +
                     set_name("SET MNTH", "A10B", "T1");
        m["WRONG"] = date_add("M1", '5', "1", "   ") + date_add("A10", '5', "1", "   ") +
                     date_add("T1", '5', "A10") + date_btw("MB", '5', "B1") +
                     date_btw("T1", '5', "A10") + set_name("SET DAY", "A10", "M1") +
                     set_name("SET DAY", "N9", "T1") + set_name("SET MNTH", "A10", "TM") +
                     set_name("SET MNTH", "A10", "A10B") + line("SET DATE", {{0, "TDA"}, {4, "A10"}});
        return m;
    }();
    return p;
}

}  // namespace

// SET between the forms of a date and between dates and texts, numbers
// and logic values; every target's stored bytes after the run.
TEST_F(DateRun, SetMovesDatesBetweenForms) {
    presets_["T1"] = bytes("2024-01-31");
    compile_and_run("FORMS");
    struct Row {
        const char* what;
        const char* field;
        std::string want;
    } rows[] = {
        {"text date through binary and packed dates into text", "T2", "2024-01-31"},
        {"date to text: the universal form", "U16", "2024013100000000"},
        {"universal text to a date", "T3", "2024-01-31"},
        {"number to text date", "T4", "2024-01-31"},
        {"day date into a month date drops the day", "M1", "2024-01"},
        {"date into a date with time keeps the time blank", "T5", "2024-01-31"},
        {"a true logic value is the date of all parts 1", "T6", "0101-01-01"},
        {"date into a plain text: its universal form", "A10", "2024013100"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(value(r.field)), r.want) << r.what;
    // The digits of the parts, century first, as a number.
    std::vector<uint8_t> n9(5);
    pd_from_i128(n9.data(), n9.size(), 20240131);
    EXPECT_EQ(iiasm::hex(value("N9")), iiasm::hex(n9)) << "date to packed";
    EXPECT_EQ(iiasm::hex(value("I9")), iiasm::hex(std::vector<uint8_t>{0x03, 0xD7, 0x34, 0x01})) << "date to binary";
    EXPECT_EQ(text(value("L")), "1") << "a date is true";
    std::vector<uint8_t> v(9);
    pd_from_i128(v.data(), 8, 20240131);
    EXPECT_EQ(iiasm::hex(value("V")), iiasm::hex(v)) << "date to variable packed, scale 0";
}

// A move between two dates of the same form is a byte copy; one between
// dates whose parts do not meet emits nothing.
TEST_F(DateRun, SameFormIsAByteCopyAndDisjointPartsMoveNothing) {
    ASSERT_TRUE(compile("SAME"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iiasm::Asm a;
    a.emit(iiasm::IRA(1, area_of("T2")));
    a.emit(iiasm::IRA(2, area_of("T1")));
    a.emit(iiasm::MOVE_CHAR(10));
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    ASSERT_FALSE(inst().empty());
    EXPECT_EQ(iiasm::hex(inst()[0]), iiasm::hex(a.inst_records()[0]));
}

TEST_F(DateRun, DisjointPartsMoveNothing) {
    ASSERT_TRUE(compile("APART"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iiasm::Asm a;
    a.emit(iiasm::IRA(1, area_of("TM")));
    a.emit(iiasm::IRA(2, area_of("T1")));
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    ASSERT_FALSE(inst().empty());
    EXPECT_EQ(iiasm::hex(inst()[0]), iiasm::hex(a.inst_records()[0]));
}

// The date conversions carry the compiled masks as the assembler encodes
// them.
TEST_F(DateRun, DateConversionsEmitTheAssemblersInstructions) {
    ASSERT_TRUE(compile("BYTES"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    const iiasm::DatOpnd text_day{10, "~8Z~7Z-~6Z-~5Z", 8, 5, 4, 0, 1};
    const iiasm::DatOpnd bin_day{4, "~8Z~7Z-~6Z-~5Z", 8, 5, 7, 0, 1};
    iiasm::Asm a;
    a.emit(iiasm::IRA(1, area_of("B1")));
    a.emit(iiasm::IRA(2, area_of("T1")));
    a.emit(reserved(iiasm::DATE_BTW_SS(bin_day, text_day)));
    a.emit(iiasm::IRA(1, area_of("T2")));
    a.emit(iiasm::IRA(2, area_of("B1")));
    a.emit(reserved(iiasm::DATE_BTW_SS(text_day, bin_day)));
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    ASSERT_FALSE(inst().empty());
    EXPECT_EQ(iiasm::hex(inst()[0]), iiasm::hex(a.inst_records()[0]));
}

// DATE ADD in every unit class: months keep the day within the new month
// (leap years), days and minutes carry across month and year ends; a
// negative amount from a field counts back.
TEST_F(DateRun, DateAddAcrossMonthEndsAndLeapYears) {
    presets_ = {{"T1", bytes("2024-01-31")}, {"T2", bytes("2023-01-31")}, {"T3", bytes("2024-02-28")},
                {"T4", bytes("2023-12-31")}, {"T5", bytes("2024-02-29")}, {"T6", bytes("2024-03-01")},
                {"S1", bytes("2024-02-28 23:30")}};
    compile_and_run("ADDS");
    struct Row {
        const char* what;
        const char* field;
        const char* want;
    } rows[] = {
        {"a month from 31 January of a leap year", "T1", "2024-02-29"},
        {"a month from 31 January of a common year", "T2", "2023-02-28"},
        {"two days over the leap day", "T3", "2024-03-01"},
        {"a day over the year end", "T4", "2024-01-01"},
        {"a year from a leap day", "T5", "2025-02-28"},
        {"minus one day from a field back to the leap day", "T6", "2024-02-29"},
        {"45 minutes over midnight", "S1", "2024-02-29 00:15"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(value(r.field)), r.want) << r.what;
}

// DATE BTW in days, months and years: the distance from the first date to
// the second, negative backwards, across leap days and year ends.
struct BtwRow {
    const char* proc;
    const char* first;
    const char* second;
    int64_t want;
};
class DateBtw : public DateRun, public testing::WithParamInterface<BtwRow> {};

TEST_P(DateBtw, CountsTheUnitsBetweenTwoDates) {
    const BtwRow& r = GetParam();
    presets_ = {{"T1", bytes(r.first)}, {"T2", bytes(r.second)}};
    compile_and_run(r.proc);
    EXPECT_EQ(btw_result(), r.want) << r.proc << " " << r.first << " " << r.second;
}
INSTANTIATE_TEST_SUITE_P(Units, DateBtw,
                         testing::Values(BtwRow{"BTW DAYS", "2024-02-01", "2024-03-01", 29},
                                         BtwRow{"BTW DAYS", "2023-12-31", "2024-03-01", 61},
                                         BtwRow{"BTW DAYS", "2023-02-01", "2023-03-01", 28},
                                         BtwRow{"BTW DAYS", "2024-03-01", "2024-02-01", -29},
                                         BtwRow{"BTW MONTHS", "2023-11-15", "2024-02-15", 3},
                                         BtwRow{"BTW YEARS", "2020-02-29", "2024-02-29", 4}));

TEST_F(DateRun, DateBtwInMinutesAcrossMidnight) {
    presets_ = {{"S1", bytes("2024-02-28 23:30")}, {"S2", bytes("2024-02-29 00:15")}};
    compile_and_run("BTW MINUTES");
    EXPECT_EQ(btw_result(), 45);
}

// SET DATE takes the clock's date in the field's own parts; SET DAY and
// SET MNTH name the weekday and month, the short name with option S.
TEST_F(DateRun, SetDateDayAndMonth) {
    compile_and_run("TODAY");
    EXPECT_EQ(text(value("T1")), "2024-03-15");
    EXPECT_EQ(text(value("S1")), "2024-03-15 12:00");
    EXPECT_EQ(text(value("A10")), "Friday    ");
    EXPECT_EQ(text(value("A3")), "Fri");
    EXPECT_EQ(text(value("A10B")), "March     ");
}

// The date statements the compiler refuses, each with its error.
TEST_F(DateRun, DateStatementErrors) {
    EXPECT_FALSE(compile("WRONG"));
    const std::vector<std::string> e = errors();
    const char* want[] = {
        "102410",  // DATE ADD of days to a month date
        "102380",  // DATE ADD to a text
        "102930",  // DATE ADD of a text amount
        "102410",  // DATE BTW in days of a month date
        "102380",  // DATE BTW of a text
        "102410",  // SET DAY of a month date
        "102230",  // SET DAY into a number
        "102410",  // SET MNTH of a time of day
        "102390",  // SET MNTH of a text
        "102380",  // SET DATE of a text
    };
    ASSERT_EQ(e.size(), std::size(want));
    for (std::size_t i = 0; i < e.size(); ++i)
        EXPECT_EQ(e[i].substr(0, 6), want[i]) << e[i];
}

// DATE ADD in years keeps the number of years in the amount and
// multiplies by 12 months; the instruction carries the date's compiled
// mask.
TEST_F(DateRun, DateAddEmitsTheAssemblersInstruction) {
    ASSERT_TRUE(compile("BTW YEARS"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    const iiasm::DatOpnd text_day{10, "~8Z~7Z-~6Z-~5Z", 8, 5, 4, 0, 1};
    iiasm::Asm a;
    a.emit(iiasm::IRA(1, area_of("T1")));
    a.emit(iiasm::IRA(2, area_of("T2")));
    a.emit(iiasm::DATE_BTW_MM(iiasm::U_YEARS, text_day, text_day));
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    ASSERT_FALSE(inst().empty());
    EXPECT_EQ(iiasm::hex(inst()[0]), iiasm::hex(a.inst_records()[0]));
}

// DATE ADD in years is a month addition with multiplier 12: the number of
// years stays in the amount register.
TEST_F(DateRun, DateAddInYearsIsMonthsTimesTwelve) {
    ASSERT_TRUE(compile("ADD YEARS"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    const iiasm::DatOpnd text_day{10, "~8Z~7Z-~6Z-~5Z", 8, 5, 4, 0, 1};
    const std::vector<uint8_t> amt = element("AMT");
    ASSERT_FALSE(amt.empty());
    iiasm::DateAmount a{5, static_cast<uint8_t>(get_u16(amt.data(), delem::length)), 1, 0};
    iiasm::Asm as;
    as.emit(iiasm::IRA(1, area_of("T5")));
    as.emit(iiasm::IRA(2, area_of("AMT")));
    as.emit(iiasm::DATE_ADD_MM(iiasm::U_YEARS, a, text_day));
    as.emit(iiasm::END_STMT());
    as.emit(iiasm::END());
    ASSERT_FALSE(inst().empty());
    EXPECT_EQ(iiasm::hex(inst()[0]), iiasm::hex(as.inst_records()[0]));
}
