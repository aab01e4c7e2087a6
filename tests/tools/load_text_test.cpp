// The reader of the installation's text files, in process: whole records
// from record files and the message catalogue, values of every kind, and
// each kind of bad input reported with its file and line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dict/layouts.h"
#include "files/fm.h"
#include "engine/bi.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "tests/support/test_support.h"
#include "tools/load_text.h"

namespace {

// Fixture for tests that read text in process. Members are constructed before SetUp runs, so
// VORNPATH already names the test's own temporary directory when the engine is started.
class LoadText : public testing::Test {
protected:
    void SetUp() override { vt::engine_init(); }

    // Must stay declared before path: members are initialised in declaration order, and path takes
    // its value from dir.path(). Destruction runs the other way, so path goes before the directory
    // object does.
    vt::TempDir dir;
    vt::ScopedEnv path{"VORNPATH", dir.path()};
};

// Cuts len bytes out of a record as a string. The length is explicit, so zero bytes inside a field
// survive the comparison. Nothing checks the range: off + len must lie within rec, which is why
// callers assert the record's size first.
std::string field(const std::vector<uint8_t>& rec, std::size_t off, std::size_t len) {
    return std::string(reinterpret_cast<const char*>(rec.data()) + off, len);
}

// Fills s with blanks up to len, the form in which text fields are stored. s must not be longer
// than len: the subtraction is unsigned and would wrap to a huge count.
std::string padded(const std::string& s, std::size_t len) { return s + std::string(len - s.size(), ' '); }

// Errors of one text, as reported when it is read as an input: the text
// first, then the keys of the records that were good, then the compile
// stamps of a PROCESS file's.
std::vector<std::string> rec_errors(const std::string& text) {
    load::Input in;
    std::vector<std::string> errors;
    const bool ok = load::parse_rec("t.rec", text, in, errors);
    // Compared here, before the next checks append to the same vector: the result of parse_rec has
    // to agree with the errors parse_rec itself reported, not with duplicates found later.
    EXPECT_EQ(ok, errors.empty());
    // Runs even after a failed parse, so one call can return both kinds of error. Its result is
    // ignored because the callers compare the collected list.
    load::check_keys(in, errors);
    load::check_stamps(in, errors);
    return errors;
}

// The same for a message catalogue: parse errors first, then duplicate keys, with no stamp check,
// since stamps belong to PROCESS files.
std::vector<std::string> msg_errors(const std::string& text) {
    load::Input in;
    std::vector<std::string> errors;
    const bool ok = load::parse_msg("t.msg", text, in, errors);
    EXPECT_EQ(ok, errors.empty());
    load::check_keys(in, errors);
    return errors;
}

// A text and the exact list of errors it must give, in order. An empty list means that the text
// must be accepted.
struct Row_errors {
    const char* name;
    std::string text;
    std::vector<std::string> errors;
};

// ---------------------------------------------------------------------------
// Record files.
// ---------------------------------------------------------------------------

TEST_F(LoadText, RecordFileGivesWholeRecords) {
    const std::string text =
        "# users of a test\n"
        "file USER   # the layout\n"
        "\n"
        "record\n"
        "user_id ADM\n"
        "login \"ad\\\"min\\\\x\"\n"
        "password \"a\\tb\\x41\\e\"   # escapes\n"
        "start_ptype 1\r\n"
        "record\n"
        "  login bob\n";
    load::Input in;
    std::vector<std::string> errors;
    // Asserted, not expected: the code below uses the layout and indexes the records, which a
    // failed parse need not have filled.
    ASSERT_TRUE(load::parse_rec("u.rec", text, in, errors)) << testing::PrintToString(errors);
    ASSERT_NE(in.layout, nullptr);
    EXPECT_STREQ(in.layout->file, "USER");
    EXPECT_EQ(in.file_line, 2);
    ASSERT_EQ(in.records.size(), 2u);

    const load::Record& a = in.records[0];
    // A record carries the line of its 'record' statement, not of its first field. Duplicate keys
    // are reported with this number.
    EXPECT_EQ(a.line, 4);
    ASSERT_EQ(a.bytes.size(), user_rec::size);
    // Records of this layout have a fixed length, so the data length equals the full size. Message
    // records differ: theirs ends with the text.
    EXPECT_EQ(a.data_len, user_rec::size);
    EXPECT_EQ(field(a.bytes, user_rec::user_id.off, 3), "ADM");
    EXPECT_EQ(field(a.bytes, user_rec::login.off, user_rec::login.len), padded("ad\"min\\x", 80));
    // The escapes give five bytes: a, tab, b, \x41 as A, and \e as 0x1b. The other 25 of the 30
    // are blanks.
    EXPECT_EQ(field(a.bytes, user_rec::password.off, user_rec::password.len), padded("a\tbA\x1b", 30));
    // A numeric field holds the binary value 1, not the character '1'.
    EXPECT_EQ(a.bytes[user_rec::start_ptype], 1);
    // Fields not given are blank; so are the bytes between fields (the
    // layout's fill).
    EXPECT_EQ(a.bytes[user_rec::user_class], ' ');
    EXPECT_EQ(field(a.bytes, user_rec::start_db.off, 3), "   ");
    EXPECT_EQ(field(a.bytes, 83, 70), std::string(70, ' '));

    const load::Record& b = in.records[1];
    EXPECT_EQ(b.line, 9);
    // The second record gives no user_id. Blanks here show that it starts from a blank record and
    // takes nothing over from ADM in the first.
    EXPECT_EQ(field(b.bytes, user_rec::user_id.off, 3), "   ");
    EXPECT_EQ(field(b.bytes, user_rec::login.off, 3), "bob");
}

// The 'file' statement alone is a complete input: it names a file to be built with no records,
// which is different from an empty text, refused in the table of bad record files.
TEST_F(LoadText, AFileWithoutRecordsIsEmpty) {
    load::Input in;
    std::vector<std::string> errors;
    ASSERT_TRUE(load::parse_rec("u.rec", "file USER\n", in, errors));
    EXPECT_TRUE(in.records.empty());
}

// Every kind of value in a field of 4 bytes at offset 2 of an 8-byte
// record; the bytes around the field must stay as they were.
TEST_F(LoadText, ValuesOfEveryKind) {
    struct Row {
        const char* name;
        FieldKind kind;
        const char* text;
        bool quoted;
        std::vector<uint8_t> field;  // empty: refused
        const char* error;
    };
    // Numbers are stored low byte first in their own width, whatever the field's length: 0x1234 as
    // U16 gives 34 12 and leaves the two bytes after it at EE. -0x10 is -16, or FFFFFFF0, stored
    // as F0 FF FF FF. Bytes and Text do fill the whole field, Bytes with zeros and Text with
    // blanks. Quoting matters too: it makes a number invalid, but lets hex pairs be separated by
    // blanks.
    const Row rows[] = {
        {"u8 largest", FieldKind::U8, "255", false, {0xFF, 0xEE, 0xEE, 0xEE}, ""},
        {"u8 too large", FieldKind::U8, "256", false, {}, "bad number for f"},
        {"u16 hex", FieldKind::U16, "0x1234", false, {0x34, 0x12, 0xEE, 0xEE}, ""},
        {"u16 negative", FieldKind::U16, "-1", false, {}, "bad number for f"},
        {"u32 largest", FieldKind::U32, "4294967295", false, {0xFF, 0xFF, 0xFF, 0xFF}, ""},
        {"u32 too large", FieldKind::U32, "4294967296", false, {}, "bad number for f"},
        {"u32 far too large", FieldKind::U32, "99999999999999999999999", false, {}, "bad number for f"},
        {"i16 smallest", FieldKind::I16, "-32768", false, {0x00, 0x80, 0xEE, 0xEE}, ""},
        {"i16 too large", FieldKind::I16, "32768", false, {}, "bad number for f"},
        {"i32 negative hex", FieldKind::I32, "-0x10", false, {0xF0, 0xFF, 0xFF, 0xFF}, ""},
        {"i32 smallest", FieldKind::I32, "-2147483648", false, {0x00, 0x00, 0x00, 0x80}, ""},
        {"i32 too small", FieldKind::I32, "-2147483649", false, {}, "bad number for f"},
        {"digits and a letter", FieldKind::U8, "12a", false, {}, "bad number for f"},
        {"hex without digits", FieldKind::U16, "0x", false, {}, "bad number for f"},
        {"a lone minus", FieldKind::I16, "-", false, {}, "bad number for f"},
        {"a quoted number", FieldKind::U8, "5", true, {}, "bad number for f"},
        {"bytes", FieldKind::Bytes, "1b5B41", false, {0x1B, 0x5B, 0x41, 0x00}, ""},
        {"quoted bytes with blanks", FieldKind::Bytes, "1b 5b", true, {0x1B, 0x5B, 0x00, 0x00}, ""},
        {"no bytes", FieldKind::Bytes, "", true, {0x00, 0x00, 0x00, 0x00}, ""},
        {"bytes filling the field", FieldKind::Bytes, "01020304", false, {0x01, 0x02, 0x03, 0x04}, ""},
        {"half a byte", FieldKind::Bytes, "1b5", false, {}, "bad bytes for f (hex digit pairs)"},
        {"bytes not hex", FieldKind::Bytes, "zz", false, {}, "bad bytes for f (hex digit pairs)"},
        {"bare bytes with a blank", FieldKind::Bytes, "1b 5b", false, {}, "bad bytes for f (hex digit pairs)"},
        {"too many bytes", FieldKind::Bytes, "0102030405", false, {}, "value too long for f (4)"},
        {"text filling the field", FieldKind::Text, "abcd", false, {'a', 'b', 'c', 'd'}, ""},
        {"short text", FieldKind::Text, "ab", true, {'a', 'b', ' ', ' '}, ""},
        {"empty text", FieldKind::Text, "", true, {' ', ' ', ' ', ' '}, ""},
        {"text too long", FieldKind::Text, "abcde", true, {}, "value too long for f (4)"},
    };
    for (const Row& r : rows) {
        // The field covers bytes 2 to 5, leaving two guard bytes on either side within the 8-byte
        // record.
        const FieldDef f{"f", 2, 4, r.kind};
        // 0xEE differs from both fill values, zero and blank, so a byte that was filled can be
        // told from one that was not touched.
        std::vector<uint8_t> rec(8, 0xEE);
        // An empty string means the value was stored; otherwise it is the message without file and
        // line, which the caller has to put in front.
        const std::string error = load::put_value(f, r.text, r.quoted, rec);
        EXPECT_EQ(error, r.error) << r.name;
        // For a refused value the message alone is checked. What the record holds afterwards,
        // guard bytes included, is not compared.
        if (r.field.empty())
            continue;
        EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 2, rec.begin() + 6), r.field) << r.name;
        EXPECT_EQ(rec[0], 0xEE) << r.name;
        EXPECT_EQ(rec[1], 0xEE) << r.name;
        EXPECT_EQ(rec[6], 0xEE) << r.name;
        EXPECT_EQ(rec[7], 0xEE) << r.name;
    }
}

TEST_F(LoadText, BadRecordFilesAreReportedWithTheirLine) {
    // One character more than the 80 that login holds.
    const std::string long_login(81, 'x');
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> errors;
    };
    const Row rows[] = {
        {"an empty text", "", {"t.rec:1: the first statement must be 'file NAME'"}},
        {"no file statement", "# users\nrecord\n", {"t.rec:2: the first statement must be 'file NAME'"}},
        {"file without a name", "file\n", {"t.rec:1: the first statement must be 'file NAME'"}},
        {"an unknown file", "file NOSUCH\nrecord\nlogin x\n", {"t.rec:1: unknown file 'NOSUCH'"}},
        {"an unknown field", "file USER\nrecord\nlogn x\n", {"t.rec:3: unknown field 'logn' in USER"}},
        {"a value too long", "file USER\nrecord\nlogin " + long_login + "\n",
         {"t.rec:3: value too long for login (80)"}},
        {"a quoted value too long", "file USER\nrecord\nuser_id \"ABCD\"\n",
         {"t.rec:3: value too long for user_id (3)"}},
        {"a field given twice", "file USER\nrecord\nlogin a\nuser_id X\nlogin b\n",
         {"t.rec:5: field login given twice"}},
        {"a field before the first record", "file USER\nlogin a\nrecord\n",
         {"t.rec:2: field login before the first 'record'"}},
        {"a bad number", "file MESSAGE\nrecord\nnumber 12x\n", {"t.rec:3: bad number for number"}},
        {"an unterminated string", "file USER\nrecord\nlogin \"abc\n", {"t.rec:3: unterminated string"}},
        {"an escape at the end", "file USER\nrecord\nlogin \"abc\\", {"t.rec:3: unterminated string"}},
        {"a bad escape", "file USER\nrecord\nlogin \"a\\qb\"\n", {"t.rec:3: bad escape '\\q'"}},
        {"a short hex escape", "file USER\nrecord\nlogin \"\\x4\"\n",
         {"t.rec:3: bad escape '\\x' (two hex digits follow it)"}},
        {"two values", "file USER\nrecord\nlogin a b\n",
         {"t.rec:3: expected 'record' or a field name and one value"}},
        {"a field without a value", "file USER\nrecord\nlogin\n",
         {"t.rec:3: expected 'record' or a field name and one value"}},
        {"a quoted field name", "file USER\nrecord\n\"login\" a\n",
         {"t.rec:3: expected 'record' or a field name and one value"}},
        {"a value glued to a string", "file USER\nrecord\nlogin \"a\"b\n",
         {"t.rec:3: a value must be followed by a blank"}},
        {"a word glued to a string", "file USER\nrecord\nlogin a\"b\"\n",
         {"t.rec:3: a value must be followed by a blank"}},
        {"record with a value", "file USER\nrecord 1\n", {"t.rec:2: 'record' takes no value"}},
        {"file given again", "file USER\nrecord\nfile USER\n", {"t.rec:3: 'file' may be given only once, first"}},
        {"a duplicate of key 0", "file USER\nrecord\nuser_id A\nlogin a\nrecord\nuser_id A\nlogin b\n",
         {"t.rec:5: duplicate key"}},
        {"a duplicate of key 1", "file USER\nrecord\nuser_id A\nlogin a\nrecord\nuser_id B\nlogin a\n",
         {"t.rec:5: duplicate key"}},
        {"a design file without its application", "file PROCESS\nrecord\n",
         {"t.rec:1: file PROCESS holds the records of an application: 'file PROCESS AP VER'"}},
        {"a system file with an application", "file USER 0SA 00\nrecord\n",
         {"t.rec:1: the first statement must be 'file NAME'"}},
        {"a bad application", "file PARAM dem 01\nrecord\n",
         {"t.rec:1: bad application or version (3 and 2 upper-case letters or digits)"}},
        {"a version too long", "file PARAM DEM 011\nrecord\n",
         {"t.rec:1: bad application or version (3 and 2 upper-case letters or digits)"}},
        {"a path in the application", "file PARAM ../ 01\nrecord\n",
         {"t.rec:1: bad application or version (3 and 2 upper-case letters or digits)"}},
        {"a duplicate process", "file PROCESS DEM 01\nrecord\nptype 1\nname M\nrecord\nptype 1\nname M\n",
         {"t.rec:5: duplicate key"}},
        {"every error of a file",
         "file USER\nrecord\nlogn x\nuser_id ABCD\nrecord\nlogin \"x\nrecord\nlogin a\nlogin b\n",
         {"t.rec:3: unknown field 'logn' in USER", "t.rec:4: value too long for user_id (3)",
          "t.rec:6: unterminated string", "t.rec:9: field login given twice"}},
    };
    // The whole list is compared, so an extra error or a different order fails as well as a
    // missing one.
    for (const Row& r : rows)
        EXPECT_EQ(rec_errors(r.text), r.errors) << r.name;
}

TEST_F(LoadText, EveryLaterDuplicateIsReported) {
    const std::string text =
        "file USER\n"
        "record\nuser_id A\nlogin same\n"
        "record\nuser_id B\nlogin other\n"
        "record\nuser_id C\nlogin same\n"
        "record\nuser_id A\nlogin same\n";
    // Record 4 repeats key 0 of record 1; records 3 and 4 repeat its key 1.
    EXPECT_EQ(rec_errors(text),
              (std::vector<std::string>{"t.rec:11: duplicate key", "t.rec:8: duplicate key",
                                        "t.rec:11: duplicate key"}));
}

// ---------------------------------------------------------------------------
// The message catalogue.
// ---------------------------------------------------------------------------

TEST_F(LoadText, MessageCatalogueGivesMessageRecords) {
    // Bare and quoted texts follow different rules. In a bare text a # is part of the text and
    // inner blanks are kept, while after a quoted text a # starts a comment. Trailing blanks are
    // dropped in both, so "JAN FEB MAR " loses its last one despite the quotes. Number and type
    // without a text, as in 120, make a valid message with an empty text.
    const std::string text =
        "# the catalogue\n"
        "580 0 AND\n"
        "790 0 \"USER:\"\n"
        "   880 1 WARNING   \r\n"
        "300090 2 \"Press ENTER to continue\"   # a comment after a quoted text\n"
        "740 0 \"JAN FEB MAR \"\n"
        "100 3 a text with  inner blanks # and a hash   \n"
        "120 0\n"
        "130 0 \"tab\\tand \\x41\"\n";
    load::Input in;
    std::vector<std::string> errors;
    ASSERT_TRUE(load::parse_msg("m.msg", text, in, errors)) << testing::PrintToString(errors);
    ASSERT_NE(in.layout, nullptr);
    EXPECT_STREQ(in.layout->file, "MESSAGE");
    struct Want {
        int line;
        uint32_t number;
        uint16_t type;
        std::string text;
    };
    const Want want[] = {
        {2, 580, 0, "AND"},
        {3, 790, 0, "USER:"},
        {4, 880, 1, "WARNING"},
        {5, 300090, 2, "Press ENTER to continue"},
        {6, 740, 0, "JAN FEB MAR"},
        {7, 100, 3, "a text with  inner blanks # and a hash"},
        {8, 120, 0, ""},
        {9, 130, 0, "tab\tand A"},
    };
    // Has to stop the test on a mismatch, since the loop indexes in.records by the size of want.
    ASSERT_EQ(in.records.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const load::Record& r = in.records[i];
        const Want& w = want[i];
        EXPECT_EQ(r.line, w.line) << w.number;
        // 508 is 8 bytes in front of the text plus 500 for the text. The number takes bytes 0 to 3
        // and the type bytes 4 and 5.
        ASSERT_EQ(r.bytes.size(), 508u);
        EXPECT_EQ(get_u32(r.bytes.data(), 0), w.number);
        EXPECT_EQ(get_u16(r.bytes.data(), 4), w.type) << w.number;
        // Variable length: 8 bytes and the text without trailing blanks.
        EXPECT_EQ(r.data_len, 8 + w.text.size()) << w.number;
        EXPECT_EQ(field(r.bytes, 8, w.text.size()), w.text) << w.number;
        // The buffer keeps its full size even though the data is shorter: for AND the data length
        // is 8 + 3 = 11, and the remaining 497 bytes of the text field are blanks.
        EXPECT_EQ(field(r.bytes, 8 + w.text.size(), 500 - w.text.size()), std::string(500 - w.text.size(), ' '))
            << w.number;
    }
    // The numbers are out of order here (300090 before 740), and that is accepted: the check looks
    // for equal keys, not for ascending ones.
    EXPECT_TRUE(load::check_keys(in, errors));
}

TEST_F(LoadText, BadMessageLinesAreReportedWithTheirLine) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> errors;
    };
    const Row rows[] = {
        {"a number with a letter", "12x 0 text\n", {"t.msg:1: bad number for number"}},
        {"a negative number", "-10 0 text\n", {"t.msg:1: bad number for number"}},
        {"a hex number", "0x10 0 text\n", {"t.msg:1: bad number for number"}},
        {"a number beyond 32 bits", "4294967296 0 text\n", {"t.msg:1: bad number for number"}},
        {"type 4", "10 4 text\n", {"t.msg:1: bad number for type"}},
        {"a type that is no digit", "10 w text\n", {"t.msg:1: bad number for type"}},
        {"a number alone", "# c\n10\n", {"t.msg:2: expected NUMBER TYPE TEXT"}},
        {"text after the quoted text", "10 0 \"a\" b\n", {"t.msg:1: unexpected text after the quoted text"}},
        {"an unterminated text", "10 0 \"abc\n", {"t.msg:1: unterminated string"}},
        {"a bad escape", "10 0 \"\\z\"\n", {"t.msg:1: bad escape '\\z'"}},
        {"a text too long", "10 0 " + std::string(501, 'x') + "\n", {"t.msg:1: value too long for text (500)"}},
        {"a number given twice", "10 0 a\n20 0 b\n10 1 c\n", {"t.msg:3: duplicate key"}},
        {"every bad line", "10 0 a\nx 0 b\n20 9 c\n10 0 d\n",
         {"t.msg:2: bad number for number", "t.msg:3: bad number for type", "t.msg:4: duplicate key"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(msg_errors(r.text), r.errors) << r.name;
    // 500 characters fit, and blanks after them do not count.
    EXPECT_TRUE(msg_errors("10 0 " + std::string(500, 'x') + "   \n").empty());
}

// ---------------------------------------------------------------------------
// Several inputs.
// ---------------------------------------------------------------------------

TEST_F(LoadText, InputsAreReadByKindAndBuildEachFileOnce) {
    const std::string a = dir.file("a.rec"), b = dir.file("b.rec"), m = dir.file("m.msg");
    vt::write_file(a, "file USER\nrecord\nlogin a\n");
    vt::write_file(b, "# again\nfile USER\nrecord\nlogin b\n");
    vt::write_file(m, "10 0 one\n");
    // The content would be a valid record file. It is refused for its extension, which alone
    // decides how an input is read.
    vt::write_file(dir.file("notes.txt"), "file USER\n");
    std::vector<load::Input> inputs;
    std::vector<std::string> errors;
    EXPECT_FALSE(load::read_inputs({a, m, dir.file("notes.txt"), dir.file("missing.rec"), b}, inputs, errors));
    EXPECT_EQ(errors, (std::vector<std::string>{
                          dir.file("notes.txt") + ": not a record file (.rec), a message catalogue (.msg) or a statement file (.stmt)",
                          dir.file("missing.rec") + ": cannot read: No such file or directory",
                          b + ":2: file USER is built by " + a + " too",
                      }));

    // The vector of inputs is reused from the failed call without being cleared, so the count of 2
    // below holds only if nothing from that call remains in it.
    errors.clear();
    ASSERT_TRUE(load::read_inputs({a, m}, inputs, errors)) << testing::PrintToString(errors);
    ASSERT_EQ(inputs.size(), 2u);
    // Inputs keep the order of the arguments, and a message catalogue gets the MESSAGE layout
    // without naming it in its text.
    EXPECT_STREQ(inputs[0].layout->file, "USER");
    EXPECT_STREQ(inputs[1].layout->file, "MESSAGE");
    EXPECT_EQ(inputs[1].records.size(), 1u);
}

// A design file is built once per application version: two versions of
// PROCESS are two files, each built into the design file of its own
// application.
TEST_F(LoadText, DesignFilesAreBuiltPerApplicationVersion) {
    const std::string a = dir.file("a.rec"), b = dir.file("b.rec"), c = dir.file("c.rec");
    vt::write_file(a, "file PROCESS DEM 01\nrecord\nptype 1\nname M\n");
    vt::write_file(b, "file PROCESS DEM 02\nrecord\nptype 1\nname M\n");
    // The record has another key than the one in a, so the later clash comes from the file and its
    // application version, not from the records.
    vt::write_file(c, "file PROCESS DEM 01\nrecord\nptype 2\nname N\n");
    std::vector<load::Input> inputs;
    std::vector<std::string> errors;
    ASSERT_TRUE(load::read_inputs({a, b}, inputs, errors)) << testing::PrintToString(errors);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1].src_ap, "DEM");
    EXPECT_EQ(inputs[1].src_ver, "02");
    fdb f;
    fdb_keys k;
    // Fills the file description from the input. The application of the text goes into src_ap and
    // src_ver, while ap is 0AD, as it is for the FIELD file in the next test.
    load::describe(inputs[1], &f, &k);
    EXPECT_EQ(std::string(f.ap, 3), "0AD");
    EXPECT_EQ(std::string(f.src_ap, 3), "DEM");
    EXPECT_EQ(std::string(f.src_ver, 2), "02");
    // These members are compared with explicit lengths because they have a fixed width: the name
    // is PROCESS and one blank to make 8.
    EXPECT_EQ(std::string(f.name, 8), "PROCESS ");
    // The same vectors serve again: a clashes with c, although a with b was accepted just before,
    // since b differs from a in its version.
    EXPECT_FALSE(load::read_inputs({a, c}, inputs, errors));
    EXPECT_EQ(errors, (std::vector<std::string>{c + ":1: file PROCESS DEM 01 is built by " + a + " too"}));
}

// Design records name the application they belong to; the same design file
// of two applications is two files, of one application one.
TEST_F(LoadText, DesignFilesNameTheirApplication) {
    const Row_errors rows[] = {
        {"a design file of an application", "file FIELD DEM 00\nrecord\nname \"ORDER NUMBER\"\n", {}},
        {"a system file with an application", "file USER DEM 00\n",
         {"t.rec:1: the first statement must be 'file NAME'"}},
        {"a lower-case application", "file FIELD dem 00\n",
         {"t.rec:1: bad application or version (3 and 2 upper-case letters or digits)"}},
        {"a path in the application", "file DOMAIN ../ 00\n",
         {"t.rec:1: bad application or version (3 and 2 upper-case letters or digits)"}},
        {"an application without a version", "file FIELD DEM\n", {"t.rec:1: the first statement must be 'file NAME'"}},
    };
    // Goes through rec_errors, so the accepted row also has to pass the key and stamp checks.
    for (const Row_errors& r : rows)
        EXPECT_EQ(rec_errors(r.text), r.errors) << r.name;

    load::Input in;
    std::vector<std::string> errors;
    ASSERT_TRUE(load::parse_rec("f.rec", "file FIELD DEM 00\nrecord\nname A\nkey 255\n", in, errors));
    EXPECT_EQ(in.src_ap, "DEM");
    EXPECT_EQ(in.src_ver, "00");
    fdb f;
    fdb_keys k;
    load::describe(in, &f, &k);
    EXPECT_EQ(std::string(f.ap, 3), "0AD");
    EXPECT_EQ(std::string(f.src_ap, 3), "DEM");
    EXPECT_EQ(std::string(f.src_ver, 2), "00");
    ASSERT_EQ(in.records.size(), 1u);
    // The value of the 'key' line as a binary byte at its place in the FIELD layout. A field left
    // out would hold a blank, 32, here.
    EXPECT_EQ(in.records[0].bytes[189], 255);

    const std::string a = dir.file("a.rec"), b = dir.file("b.rec"), c = dir.file("c.rec");
    // None of these three files has a record. The 'file' statement alone claims the file, so a and
    // c still clash below.
    vt::write_file(a, "file FIELD DEM 00\n");
    vt::write_file(b, "file FIELD ORD 01\n");
    vt::write_file(c, "file FIELD DEM 00\n");
    std::vector<load::Input> inputs;
    errors.clear();
    EXPECT_TRUE(load::read_inputs({a, b}, inputs, errors)) << testing::PrintToString(errors);
    // read_inputs adds to the list it is given, and the comparison below is exact, so the list has
    // to start empty.
    errors.clear();
    EXPECT_FALSE(load::read_inputs({a, c}, inputs, errors));
    EXPECT_EQ(errors, (std::vector<std::string>{c + ":1: file FIELD DEM 00 is built by " + a + " too"}));
}

}  // namespace
