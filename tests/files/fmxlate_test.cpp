// Field translation: the XLATE area, the case-change codes of the derived
// application, the translation log, the field list read from a structure
// file, and records read through the file manager with translation on and
// off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/fmxlate.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "tests/support/test_support.h"

namespace {

// The explicit length lets fixed-width fields be compared whole, with their trailing blanks and
// any zero bytes, since none of them ends in a terminator.
std::string str(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Pads with blanks to exactly 22 bytes, and would cut a longer name. Callers rely on the width:
// element() copies 22 bytes from the result without looking at its length.
std::string field22(const std::string& s) {
    std::string r = s;
    r.resize(22, ' ');
    return r;
}

// Translates one value as alpha conversion does; the value after it.
std::string xlate_value(const char* base, const char* derived, std::string value, const char* code = "BTOD",
                        uint32_t kind = XK_WORK) {
    // The padded name is a local so that its bytes stay valid throughout the call below. The value
    // is taken by copy because fm_xlate changes it in place; the caller's string stays as it was.
    const std::string name = field22("CUST NAME");
    fm_xlate(base, derived, value.data(), static_cast<uint16_t>(value.size()), "ABC", "01", name.c_str(), code, kind);
    return value;
}

class Xlate : public testing::Test {
protected:
    // Starting a new session before and after each test drops the translation area. Without it,
    // SingleValueFillsTheArea could not expect a null area before its first call, and a log opened
    // in LogLines would carry over into later tests.
    void SetUp() override { vt::engine_init(); }
    void TearDown() override { vt::engine_init(); }
};

// Pins the layout that the other tests read by offset. Each field must begin where the one before
// it ends: five 4-byte numbers put the key at 20, its 255 bytes lead to 275, the 41 bytes of names
// lead to the source at 316, and two areas of 2048 give 2364 and 4412.
TEST(XlateArea, LayoutIsContiguous) {
    struct Row {
        const char* name;
        std::size_t offset, size;
    } rows[] = {
        {"code", xlate_area::code, 4},          {"field length", xlate_area::fld_len, 4},
        {"text length", xlate_area::txt_len, 4}, {"status", xlate_area::status, 4},
        {"kind", xlate_area::kind, 4},           {"key", xlate_area::key, xlate_area::key_len},
        {"application", xlate_area::ap, 3},     {"version", xlate_area::ver, 2},
        {"file", xlate_area::file, 8},          {"field", xlate_area::field, 22},
        {"base", xlate_area::base, 3},          {"derived", xlate_area::derived, 3},
        {"source", xlate_area::source, 2048},   {"result", xlate_area::result, 2048},
    };
    // The running end of the previous field. It restarts from the row's own offset, so one
    // misplaced field is reported once and does not make all later rows fail.
    std::size_t at = 0;
    for (const Row& r : rows) {
        EXPECT_EQ(r.offset, at) << r.name;
        at = r.offset + r.size;
    }
    EXPECT_EQ(at, 4412u);
    EXPECT_EQ(xlate_area::key, 20u);
    EXPECT_EQ(xlate_area::source, 316u);
    EXPECT_EQ(xlate_area::result, 2364u);
}

TEST_F(Xlate, SingleValueFillsTheArea) {
    EXPECT_EQ(fm_xlate_area(), nullptr);  // nothing set up before the first use
    // Eleven bytes, of which the last two are blanks: the field length must come out as 11 and the
    // text length as 9.
    std::string v = "Smith, Jo  ";
    const std::string name = field22("CUST NAME");
    ASSERT_EQ(fm_xlate("ENG", "UPC", v.data(), static_cast<uint16_t>(v.size()), "ABC", "01", name.c_str(), "DTOB",
                       XK_TOKEN),
              1);
    const uint8_t* x = fm_xlate_area();
    // The pointer is fetched once and used again after the second fm_xlate call, so the test also
    // relies on the area staying at the same address within a session.
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(str(x + xlate_area::code, 4), "DTOB");
    EXPECT_EQ(get_u32(x, xlate_area::fld_len), 11u);
    EXPECT_EQ(get_u32(x, xlate_area::txt_len), 9u);
    EXPECT_EQ(get_u32(x, xlate_area::kind), XK_TOKEN);
    // A single value belongs to no record, so the key is all blank here, and so is the file name
    // checked below. Reads through the file manager do fill both, as ReadsTranslateWritesDoNot
    // shows.
    EXPECT_EQ(str(x + xlate_area::key, xlate_area::key_len), std::string(255, ' '));
    EXPECT_EQ(str(x + xlate_area::ap, 3), "ABC");
    EXPECT_EQ(str(x + xlate_area::ver, 2), "01");
    EXPECT_EQ(str(x + xlate_area::file, 8), "        ");
    EXPECT_EQ(str(x + xlate_area::field, 22), name);
    EXPECT_EQ(str(x + xlate_area::base, 3), "ENG");
    EXPECT_EQ(str(x + xlate_area::derived, 3), "UPC");
    EXPECT_EQ(str(x + xlate_area::source, 12), "Smith, Jo   ");
    // The rest of the source area, 2048 - 11 = 2037 bytes, must be blank and not zero or left
    // over.
    EXPECT_EQ(str(x + xlate_area::source + 11, 2037), std::string(2037, ' '));
    EXPECT_EQ(str(x + xlate_area::result, 12), "SMITH, JO   ");
    EXPECT_EQ(v, "SMITH, JO  ");

    // Without a field name: field, application and version are blank, and
    // what the last value left in the areas is gone.
    std::string w = "ab";
    // The two-byte value is much shorter than the previous one, so the ten blanks expected after
    // "ab" prove that the old source text was cleared.
    fm_xlate("ENG", "LWC", w.data(), 2, "ABC", "01", nullptr, "BTOD", XK_MESSAGE);
    EXPECT_EQ(str(x + xlate_area::field, 22), std::string(22, ' '));
    EXPECT_EQ(str(x + xlate_area::ap, 5), "     ");
    EXPECT_EQ(str(x + xlate_area::source, 12), "ab          ");
    EXPECT_EQ(get_u32(x, xlate_area::kind), XK_MESSAGE);
}

TEST_F(Xlate, CaseChangesOfTheDerivedApplication) {
    // The derived application selects the case change, but the base is compared first: with UPC on
    // both sides "Hello" stays as it is, although UPC alone would give "HELLO". A blank name on
    // either side also leaves the value alone.
    struct Row {
        const char* name;
        const char* base;
        const char* derived;
        std::string value, expected;
    } rows[] = {
        {"UPC: letters to upper case", "ENG", "UPC", "Hello, World 42!", "HELLO, WORLD 42!"},
        {"LWC: letters to lower case", "ENG", "LWC", "Hello, World 42!", "hello, world 42!"},
        {"SWP: swaps the case", "ENG", "SWP", "Hello, World 42!", "hELLO, wORLD 42!"},
        {"SWP: trailing blanks stay", "ENG", "SWP", "aB   ", "Ab   "},
        {"UPC: bytes other than letters unchanged", "ENG", "UPC", std::string("a\x01\xE9z", 4),
         std::string("A\x01\xE9Z", 4)},
        {"UPC: an all-blank value", "ENG", "UPC", "    ", "    "},
        {"equal applications: unchanged", "UPC", "UPC", "Hello", "Hello"},
        {"blank base: unchanged", "   ", "UPC", "Hello", "Hello"},
        {"blank derived: unchanged", "ENG", "   ", "Hello", "Hello"},
        {"another derived application: as the process left it", "ENG", "FRA", "Hello", "Hello"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(xlate_value(r.base, r.derived, r.value), r.expected) << r.name;
}

TEST_F(Xlate, ValuesLongerThanTheAreaKeepTheirTail) {
    // 52 bytes more than the 2048 that the source and result areas hold. The part that fits is
    // translated, and the tail must come back neither cut off nor overwritten.
    std::string v(2100, 'a');
    const std::string out = xlate_value("ENG", "UPC", v);
    ASSERT_EQ(out.size(), 2100u);
    EXPECT_EQ(out.substr(0, 2048), std::string(2048, 'A'));
    EXPECT_EQ(out.substr(2048), std::string(52, 'a'));
}

TEST_F(Xlate, LogLines) {
    vt::TempDir dir;
    const std::string path = dir.file("xlate.log");
    vt::ScopedEnv env("VORN_XLATE_LOG", path);
    // The order matters: the log variable has to be in place before the session whose first
    // translation opens the log. SetUp's session began before the variable was set.
    vt::engine_init();  // a new session sets the translation up again
    EXPECT_EQ(xlate_value("ENG", "UPC", "ab c  ", "DTOB"), "AB C  ");
    // Kind 9 has no label, so the log shows "*invalid*". The value still passes through unchanged
    // with status 0.
    xlate_value("FRA", "ENG", "x", "BTOD", 9);

    char* mem = nullptr;
    std::size_t mem_len = 0;
    // The key's hex dump is produced by ut_hex_dump itself instead of being spelled out, so this
    // test does not depend on the dump's format. The stream must be closed before mem and mem_len
    // are read, and the buffer is then ours to free.
    FILE* m = open_memstream(&mem, &mem_len);
    ASSERT_NE(m, nullptr);
    const std::string blanks(255, ' ');
    ut_hex_dump(m, blanks.data(), blanks.size());
    std::fclose(m);
    const std::string dump(mem, mem_len);
    std::free(mem);

    const std::string field = "CUST NAME             ";
    // The source is printed up to its text length and the result up to its field length: "ab c" is
    // 4 bytes, while "AB C  " keeps all 6. The log is read while the session is still active, so
    // the entries must already have reached the file.
    const std::string expected =
        "DTOB - work fld  - fld_len = 6, txt_len = 4\n"
        "  ABC/01/        /" + field + "\n" + dump +
        "  Base = ENG, Derived = UPC\n"
        "  Source = ab c\n"
        "  Result = AB C  \n"
        "  status = 0\n"
        "BTOD - *invalid* - fld_len = 1, txt_len = 1\n"
        "  ABC/01/        /" + field + "\n" + dump +
        "  Base = FRA, Derived = ENG\n"
        "  Source = x\n"
        "  Result = x\n"
        "  status = 0\n";
    // The set-up run ("INIT") comes before the log is opened.
    EXPECT_EQ(vt::read_file(path), expected);
}

// ---------------------------------------------------------------------------
// Records through the file manager.
// ---------------------------------------------------------------------------

constexpr uint16_t REC = 30;
constexpr uint16_t STRUCT_REC = 1016;

// An ELEMENT record as a structure file holds it.
std::vector<uint8_t> element(const char* name, uint8_t kind, uint16_t offset, uint16_t length, uint16_t occurrences,
                             uint8_t type, char marker, uint16_t token_width = 0) {
    // Starts from zeros, so whatever is not set below reads as zero. The name takes bytes 5 to 26,
    // directly before the kind at 27.
    std::vector<uint8_t> e(STRUCT_REC, 0);
    std::memcpy(e.data() + 5, field22(name).data(), 22);
    e[27] = kind;
    put_u16(e.data(), 50, offset);
    put_u16(e.data(), 52, length);
    put_u16(e.data(), 54, occurrences);
    e[302] = type;
    put_u16(e.data(), 578, token_width);
    // The marker is stored as the character '0' or '1', not as a number.
    e[591] = static_cast<uint8_t>(marker);
    return e;
}

// The fields of the test file: CODE 0-3 (key), NAME 4-13 translated, TAGS
// two occurrences of 4 at 14 and 18 translated, NOTE 22-25 token-coded,
// NUM 26-29 numeric; a group before NAME is not a field.
std::vector<std::vector<uint8_t>> test_elements() {
    // NOTE and NUM carry the marker '1' and must still stay untranslated, one for its token width
    // and the other for its type. Dropping the group and splitting TAGS into two occurrences turns
    // these six elements into six list entries.
    return {
        element("CODE", 1, 0, 4, 1, 1, '0'),
        element("NAMES", 2, 4, 14, 1, 1, '1'),
        element("NAME", 1, 4, 10, 1, 1, '1'),
        element("TAGS", 1, 14, 4, 2, 1, '1'),
        element("NOTE", 1, 22, 4, 1, 1, '1', 10),
        element("NUM", 1, 26, 4, 1, 5, '1'),
    };
}

// Descriptor together with the key and segment it points to. Those pointers lead into the object
// itself, so a copy would still refer to the original's arrays; keep it in place for as long as
// its request is open.
struct DataDesc {
    fdb f;
    kdb k[1];
    sdb s[1];
    explicit DataDesc(uint8_t path_type = 1, const char* name = "CUSTOMER") {
        // Path type 2 describes a structure file: fixed records of STRUCT_REC bytes without keys,
        // with k and s left unset. Otherwise it is a data file of variable-length records, unique
        // on bytes 0 to 3.
        if (path_type == 2) {
            INIT_FDB(&f, FDB_KIND_DISK, STRUCT_REC, 0, nullptr, 0);
        } else {
            init_sdb_func(&s[0], 1, 0, 4, 1, '+');
            INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
            INIT_FDB(&f, FDB_KIND_DISK, REC, 1, k, 1);
        }
        // Data file and structure file share the same name and application; the path type alone
        // tells them apart. A test must therefore pass the same name to write_struct and
        // create_data.
        INIT_FILE_ID(&f, "   ", "ABC", "01", name, path_type);
    }
};

class XlateRecords : public testing::Test {
protected:
    void SetUp() override {
        vt::engine_init();
        com->detached = 1;
    }
    void TearDown() override { vt::engine_init(); }

    // Writes the structure file of the data file: no INITIAL records, a
    // zero FILE record, the elements.
    void write_struct(const char* name, const std::vector<std::vector<uint8_t>>& elems) {
        DataDesc d(2, name);
        // A failed ASSERT leaves just this helper, not the test that called it, so the test goes
        // on and fails later for lack of a structure file.
        ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_SYSDIR | OF_NO_STRUCT, 15, 15), 1)
            << d.f.status;
        arb* a = d.f.req;
        std::vector<uint8_t> head(STRUCT_REC, 0);
        // The header counts elements, not occurrences: TAGS adds one here although it yields two
        // list entries.
        put_u32(head.data(), 4, static_cast<uint32_t>(elems.size()));
        std::vector<uint8_t> file_rec(STRUCT_REC, 0);
        // Without keys the records are read back in the order written, so the header has to come
        // first and the elements last.
        std::vector<std::vector<uint8_t>> recs = {head, file_rec};
        recs.insert(recs.end(), elems.begin(), elems.end());
        for (auto& r : recs) {
            a->rec = r.data();
            a->rec_len = STRUCT_REC;
            a->data_len = STRUCT_REC;
            a->flags = 0;
            ASSERT_EQ(fm_write(a), 1) << a->status;
        }
        FM_CLOSE(a, 0);
    }

    arb* create_data(const char* name = "CUSTOMER") {
        // The fixture owns the descriptor because the returned request is used long after this
        // method ends. A second call would free the first descriptor, so close its request
        // beforehand.
        data_ = std::make_unique<DataDesc>(1, name);
        if (FM_CREATE(&data_->f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_STRUCT | OF_NO_SYSDIR, 15, 15) != 1) {
            ADD_FAILURE() << "create: " << data_->f.status;
            return nullptr;
        }
        arb* a = data_->f.req;
        a->rec = buf;
        a->rec_len = REC;
        return a;
    }

    // Writes a record; the bytes after the text are zero, which a variable
    // record does not store.
    int put(arb* a, const std::string& r) {
        // Clears what the previous put or get left in the shared buffer. The text must not exceed
        // REC bytes, as the copy below does not check it.
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf, r.data(), r.size());
        a->rec = buf;
        a->rec_len = REC;
        a->data_len = 0;
        a->flags = 0;
        return fm_write(a);
    }

    int get(arb* a, const std::string& key) {
        // Filling with '#' makes any byte that the read fails to set show up in the comparison.
        // The key then goes over the first four bytes, so it must have at least four.
        std::memset(buf, '#', sizeof buf);
        std::memcpy(buf, key.data(), 4);
        a->rec = buf;
        a->rec_len = REC;
        a->key_no = 0;
        a->flags = AF_EXACT;
        return fm_read(a);
    }

    std::unique_ptr<DataDesc> data_;
    uint8_t buf[REC] = {};
    // Declared before the environment variable, which is initialised from its path and is restored
    // before the directory goes away.
    vt::TempDir dir;
    vt::ScopedEnv path{"VORNPATH", dir.path()};
};

TEST_F(XlateRecords, FieldListFromTheStructureFile) {
    write_struct("CUSTOMER", test_elements());
    arb* a = create_data();
    ASSERT_NE(a, nullptr);
    pfb* p = fm_cur_pfb(a);
    ASSERT_EQ(p->xlate, nullptr);
    // Equal applications build nothing.
    EXPECT_EQ(fm_set_ap_ver(a, "ENG", "ENG"), 1);
    EXPECT_EQ(p->xlate, nullptr);
    EXPECT_EQ(std::string(a->base_ap, 3), "ENG");
    // The list is built by this call and not by the first read, so the structure file must already
    // exist at this point.
    EXPECT_EQ(fm_set_ap_ver(a, "ENG", "UPC"), 1);
    EXPECT_EQ(std::string(a->derived_ap, 3), "UPC");
    ASSERT_NE(p->xlate, nullptr);
    EXPECT_EQ(p->xlate_flag, 1);
    const auto* list = static_cast<const xlate_list*>(p->xlate);
    // Occurrences count from 1 and each starts one field length after the last: TAGS at 14 and at
    // 14 + 4 = 18.
    struct Row {
        const char* name;
        uint16_t offset, length, occurrence;
        uint32_t translate;
    } rows[] = {
        {"CODE", 0, 4, 1, 0}, {"NAME", 4, 10, 1, 1}, {"TAGS", 14, 4, 1, 1},
        {"TAGS", 18, 4, 2, 1}, {"NOTE", 22, 4, 1, 0}, {"NUM", 26, 4, 1, 0},
    };
    // Must stop the test on a mismatch, since the loop below indexes rows by the list's count.
    ASSERT_EQ(list->count, std::size(rows));
    for (uint32_t i = 0; i < list->count; ++i) {
        const xlate_fld& e = list->flds[i];
        const Row& r = rows[i];
        EXPECT_EQ(e.entry_no, i) << r.name;
        EXPECT_EQ(std::string(e.name, 22), field22(r.name)) << i;
        EXPECT_EQ(e.offset, r.offset) << r.name;
        EXPECT_EQ(e.length, r.length) << r.name;
        EXPECT_EQ(e.occurrence, r.occurrence) << r.name;
        EXPECT_EQ(e.translate, r.translate) << r.name;
    }
    FM_CLOSE(a, 0);
}

TEST_F(XlateRecords, ReadsTranslateWritesDoNot) {
    write_struct("CUSTOMER", test_elements());
    arb* a = create_data();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "UPC"), 1);
    // Splits into AAAA, "john smith", "ab  ", "cdef", "note" and 9999. After a translated read,
    // "note" in lower case shows that the token-coded field was skipped, while the fields around
    // it changed.
    const std::string r1 = "AAAAjohn smithab  cdefnote9999";
    ASSERT_EQ(r1.size(), REC);
    ASSERT_EQ(put(a, r1), 1) << a->status;
    // The buffer written is the caller's as it was.
    EXPECT_EQ(str(buf, REC), r1);

    ASSERT_EQ(get(a, "AAAA"), 1) << a->status;
    EXPECT_EQ(str(buf, REC), "AAAAJOHN SMITHAB  CDEFnote9999");
    // The area saw the record's key, file and application.
    const uint8_t* x = fm_xlate_area();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(str(x + xlate_area::key, 8), "AAAA    ");
    EXPECT_EQ(str(x + xlate_area::file, 8), "CUSTOMER");
    EXPECT_EQ(str(x + xlate_area::ap, 5), "ABC01");
    EXPECT_EQ(get_u32(x, xlate_area::kind), XK_RECORD);
    // The area keeps the last value translated, and the second TAGS occurrence is the last field
    // marked for translation.
    EXPECT_EQ(str(x + xlate_area::field, 22), field22("TAGS"));

    // Read next translates too.
    a->flags = AF_FIRST;
    a->key_no = 0;
    ASSERT_EQ(fm_start(a), 1);
    // Wipes the result of the keyed read, so the translated text checked below can come just from
    // fm_rdnxt.
    std::memset(buf, '#', sizeof buf);
    a->flags = 0;
    ASSERT_EQ(fm_rdnxt(a), 1);
    EXPECT_EQ(str(buf, 14), "AAAAJOHN SMITH");

    // A write stores the caller's buffer as it is; with the translation
    // off the stored records read back unchanged.
    ASSERT_EQ(put(a, "BBBBmary"), 1);
    // The record BBBB was written while UPC was in force. Reading it with translation off shows
    // the stored bytes, which would be "MARY" if the write had translated them.
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "ENG"), 1);
    ASSERT_EQ(get(a, "AAAA"), 1);
    EXPECT_EQ(str(buf, REC), r1);
    ASSERT_EQ(get(a, "BBBB"), 1);
    EXPECT_EQ(str(buf, 8), "BBBBmary");
    // Another derived application turns it on again.
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "SWP"), 1);
    ASSERT_EQ(get(a, "BBBB"), 1);
    EXPECT_EQ(str(buf, 8), "BBBBMARY");
    FM_CLOSE(a, 0);
}

TEST_F(XlateRecords, VariableRecordsGetTheNewDataLength) {
    write_struct("CUSTOMER", test_elements());
    arb* a = create_data();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "UPC"), 1);
    // The new data length ends at the last nonblank byte of the translated fields: "DDDDxy" plus
    // four blanks is stored as 10 bytes and comes back as 6. The buffer is filled with blanks
    // beyond the data up to the end of TAGS at 22, so "CD" becomes "CD  " while the length stays
    // 20.
    struct Row {
        const char* name;
        std::string stored;      // the record written (zeros follow)
        uint16_t data_len;       // after the translated read
        std::string first;       // the buffer's first bytes after it
    } rows[] = {
        {"a cut name keeps its bytes", "CCCCab", 6, "CCCCAB"},
        {"a name that ends in blanks shrinks the data", "DDDDxy    ", 6, "DDDDXY    "},
        {"fields beyond the data are blank", "EEEEjohn smith", 14, "EEEEJOHN SMITH        "},
        {"the last occurrence cut", "FFFFname      ab  cd", 20, "FFFFNAME      AB  CD  "},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(put(a, r.stored), 1) << r.name;
        // The first four bytes of each row are its key, so new rows need distinct ones; the key is
        // unique.
        ASSERT_EQ(get(a, r.stored.substr(0, 4)), 1) << r.name;
        EXPECT_EQ(a->data_len, r.data_len) << r.name;
        EXPECT_EQ(str(buf, r.first.size()), r.first) << r.name;
    }
    FM_CLOSE(a, 0);
}

TEST_F(XlateRecords, NoStructureFileNoTranslation) {
    arb* a = create_data("NOSTRUCT");
    ASSERT_NE(a, nullptr);
    // A missing structure file is no error: the call still returns 1 and leaves an empty list. The
    // non-null pointer records that the search was made, and the zero flag keeps reads from
    // translating.
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "UPC"), 1);
    pfb* p = fm_cur_pfb(a);
    ASSERT_NE(p->xlate, nullptr);  // looked for once
    EXPECT_EQ(static_cast<const xlate_list*>(p->xlate)->count, 0u);
    EXPECT_EQ(p->xlate_flag, 0);
    ASSERT_EQ(put(a, "AAAAjohn"), 1);
    ASSERT_EQ(get(a, "AAAA"), 1);
    EXPECT_EQ(str(buf, 8), "AAAAjohn");
    EXPECT_EQ(fm_xlate_area(), nullptr);  // nothing was set up for it
    FM_CLOSE(a, 0);
}

TEST_F(XlateRecords, NoMarkedFieldNoTranslation) {
    // Here the structure file exists, but both markers are '0'. The flag must stay off because no
    // field asks for translation, not because no definition was found.
    write_struct("CUSTOMER", {element("CODE", 1, 0, 4, 1, 1, '0'), element("NAME", 1, 4, 10, 1, 1, '0')});
    arb* a = create_data();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(fm_set_ap_ver(a, "ENG", "UPC"), 1);
    EXPECT_EQ(fm_cur_pfb(a)->xlate_flag, 0);
    ASSERT_EQ(put(a, "AAAAjohn"), 1);
    ASSERT_EQ(get(a, "AAAA"), 1);
    EXPECT_EQ(str(buf, 8), "AAAAjohn");
    FM_CLOSE(a, 0);
}

}  // namespace
