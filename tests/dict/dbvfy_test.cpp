// The verify of a data file through its generated process, compiled and
// run by the engine itself in a real installation: the runtime's own
// dictionary and messages, an application with a compiled dictionary, its
// native data files, and the APPL file where the pseudo application of the
// run is registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "dict/db.h"
#include "dict/dbrs.h"
#include "dict/dd.h"
#include "dict/ddint.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/dict/elem_value.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

using bytes = std::vector<uint8_t>;

const char VAP[] = "VFY";
const char VVER[] = "01";

// The application's design: PARTS, each part with a quantity whose domain
// allows at most 100, a colour that must exist in COLORS and a size that
// must exist in SIZES; COLORS and SIZES keyed by their code.
const char DOMAINS[] = R"(file DOMAIN VFY 01
record
class 0
name "NUMBER"
type 1
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
mask1 "99999"
record
class 0
name "SMALL"
type 1
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 4
range1 "100"
range_op2 255
mask1 "99999"
record
class 0
name "CODE"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 6
just 1
compress 0
)";

const char RECORDS[] = R"(file RECORD VFY 01
record
name PARTS
kind 1
org 3
row 1
record
name COLORS
kind 1
org 3
row 1
record
name SIZES
kind 1
org 3
row 1
)";

int next_ident = 0;

std::string field_text(const std::string& name, const std::string& base, const std::string& file, int seq,
                       int key, const std::string& vfy = "") {
    std::string t = "record\nclass 0\nname \"" + name + "\"\nkind 1\nbase \"" + base + "\"\noccurs 1\nfile " + file +
                    "\nseq " + std::to_string(seq) + "\nident1 " + std::to_string(++next_ident) +
                    "\nrole 1\nkey " + std::to_string(key) + "\nkey_slot " + std::to_string(key) +
                    "\nkey_order +\nkey_option \" \"\nrange_op1 255\nrange_op2 255\ndom_class 0\n";
    if (!vfy.empty())
        t += vfy;
    return t;
}

std::string fields_text() {
    std::string t = "file FIELD VFY 01\n";
    t += field_text("PART NO", "NUMBER", "PARTS", 1, 0);
    t += field_text("PART QTY", "SMALL", "PARTS", 2, 255);
    t += field_text("PART COLOR", "CODE", "PARTS", 3, 255,
                    "vfy_ap VFY\nvfy_file COLORS\nvfy_field \"COLOR CODE\"\n");
    t += field_text("PART SIZE", "CODE", "PARTS", 4, 255,
                    "vfy_ap VFY\nvfy_file SIZES\nvfy_field \"SIZE CODE\"\n");
    t += field_text("COLOR CODE", "CODE", "COLORS", 1, 0);
    t += field_text("COLOR NAME", "CODE", "COLORS", 2, 255);
    t += field_text("SIZE CODE", "CODE", "SIZES", 1, 0);
    t += field_text("SIZE NAME", "CODE", "SIZES", 2, 255);
    return t;
}

class VerifyRun : public testing::Test {
protected:
    void SetUp() override {
        vt::write_file(text_.file("DOMAIN.rec"), DOMAINS);
        vt::write_file(text_.file("RECORD.rec"), RECORDS);
        vt::write_file(text_.file("FIELD.rec"), fields_text());
        vt::RunOptions o;
        o.args = {"--compile", inst_.path()};
        for (const char* f : {"DOMAIN.rec", "FIELD.rec", "RECORD.rec"})
            o.args.push_back(vt::source_path(std::string("sysdata/design/0LA/") + f));
        for (const char* f : {"DOMAIN.rec", "FIELD.rec", "RECORD.rec"})
            o.args.push_back(text_.file(f));
        o.args.push_back(vt::source_path("sysdata/0LA/MESSAGE.msg"));
        vt::RunResult lr = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(lr.exit_code, 0) << lr.out << lr.err;

        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_.path());
        vt::engine_init();
        com->detached = 1;
        ASSERT_EQ(la_slct("00", com->sess_scope), 1);
        dd_init();
        fdb af;
        fdb_keys ak;
        INIT_DAP_FDB(&af, &ak);
        ASSERT_EQ(FM_CREATE(&af, com->sess_scope, 0, OF_NO_SYSDIR, 15, 15), 1) << af.status;
        touch_appl(VAP, VVER);
        errs_ = vtc::start_compiling();
        ASSERT_NE(errs_, nullptr);
        pi_init();
    }
    void TearDown() override {
        vtc::stop_compiling(errs_);
        path_.reset();
        vt::engine_init();
    }

    void ident(const char* file, uint8_t* out) {
        fdb id = fm_fdb_template;
        std::string n(file);
        n.resize(8, ' ');
        INIT_FILE_ID(&id, "   ", VAP, VVER, n.c_str(), 1);
        fdb_ident(&id, out);
    }
    bytes elem(const std::string& name) {
        fdb f;
        fdb_keys k;
        INIT_DELEM_FDB(&f, &k, VAP, VVER);
        EXPECT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 1);
        bytes r(delem::size, ' ');
        std::string n = name;
        n.resize(22, ' ');
        std::memcpy(r.data() + delem::name.off, n.data(), 22);
        EXPECT_EQ(dd::rd(f.req, r.data(), 0), 1) << name;
        FM_CLOSE(f.req, 0);
        return r;
    }
    void put_value(const bytes& e, bytes& r, const std::string& t) { vtd::put_value(e, r, t, VAP, VVER); }
    // A data file with one record per row, each row the values of the
    // named fields.
    void data(const char* file, const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
        uint8_t id[FDB_IDENT_LEN];
        ident(file, id);
        fdb f = fm_fdb_template;
        ASSERT_EQ(mu_bld_native_fdb(&f, id, 1, 0, 0), 1) << f.status << " " << file;
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        for (const auto& row : rows) {
            bytes r(f.rec_len, ' ');
            for (const auto& [name, value] : row)
                put_value(elem(name), r, value);
            f.req->rec = r.data();
            f.req->data_len = 0;
            f.req->flags = 0;
            ASSERT_EQ(fm_write(f.req), 1) << f.req->status;
        }
        FM_CLOSE(f.req, 0);
    }
    std::string compile_errors() { return vtc::error_numbers(errs_); }
    // The ENTRY record the run left: its status and message number.
    std::pair<uint32_t, uint32_t> entry() {
        fdb e;
        INIT_ENTRY_FDB(&e);
        if (FM_OPEN(&e, com->sess_scope, OF_NO_SYSDIR, 15, 15) != 1) {
            ADD_FAILURE() << "no ENTRY";
            return {0, 0};
        }
        bytes x(940, 0);
        e.req->rec = x.data();
        e.req->key_no = 0;
        e.req->flags = AF_FIRST;
        EXPECT_TRUE(fm_start(e.req));
        e.req->rec = x.data();
        e.req->flags = 0;
        EXPECT_TRUE(fm_rdnxt(e.req));
        FM_CLOSE(e.req, 0);
        return {get_u32(x.data(), 884), get_u32(x.data(), 888)};
    }
    uint32_t verify(const char* files, const char* blank) {
        uint8_t id[FDB_IDENT_LEN];
        ident("PARTS", id);
        return db_vfy(nullptr, id, files, blank);
    }

    vt::TempDir inst_, text_;
    std::unique_ptr<vt::ScopedEnv> path_;
    arb* errs_ = nullptr;
};

// The generated process compiles in every form: with and without the
// validation-file checks (one IF, SET, read and WARNING per validated
// field), with either blank-value flag.  A file that cannot be opened ends
// the run in event point 1 with 104210.
TEST_F(VerifyRun, EveryFormCompilesAndAMissingFileGives104210) {
    data("COLORS", {{{"COLOR CODE", "RED"}}});
    data("SIZES", {{{"SIZE CODE", "S"}}});
    const struct {
        const char* files;
        const char* blank;
    } cases[] = {{"0", "0"}, {"1", "0"}, {"1", "1"}, {"1", " "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("files ") + c.files + " blank '" + c.blank + "'");
        uint32_t r = 0;
        const std::string out = vt::reports([&] { r = verify(c.files, c.blank); });
        EXPECT_EQ(compile_errors(), "");
        EXPECT_EQ(r, 104210u) << out;
        const auto [status, open_status] = entry();
        EXPECT_EQ(status, 104210u);
        // The open's own status, as the message of the run.
        EXPECT_NE(open_status, 0u);
        EXPECT_NE(open_status, 104210u);
        pl_release_all();
    }
}

// Validation checks cannot be made without the file's fields: with the
// dictionary's ELEMENT file gone, a verify that asks for them is refused
// with the report "Bad elem attach" before anything is generated; with the
// file back the same verify runs and passes.
TEST_F(VerifyRun, ChecksWithoutTheFieldsAreRefused) {
    data("COLORS", {{{"COLOR CODE", "RED"}}});
    data("SIZES", {{{"SIZE CODE", "S"}}});
    data("PARTS", {{{"PART NO", "1"}, {"PART QTY", "5"}, {"PART COLOR", "RED"}, {"PART SIZE", "S"}}});
    std::vector<std::filesystem::path> moved;
    for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.path()))
        if (e.is_regular_file() && e.path().stem() == "ELEMENT" && e.path().string().find("/VFY/") != std::string::npos)
            moved.push_back(e.path());
    ASSERT_FALSE(moved.empty());
    for (const auto& m : moved)
        std::filesystem::rename(m, m.string() + ".away");
    uint32_t r = 0;
    const std::string out = vt::reports([&] { r = verify("1", "0"); });
    EXPECT_EQ(r, 200860u);
    EXPECT_NE(out.find("Bad elem attach"), std::string::npos) << out;
    pl_release_all();
    for (const auto& m : moved)
        std::filesystem::rename(m.string() + ".away", m);
    const std::string again = vt::reports([&] { r = verify("1", "0"); });
    EXPECT_EQ(r, 0u) << again;
}

// A file whose every record meets its dictionary and whose validated
// fields all exist in their validation files: the run ends with its ENTRY
// status untouched, and the verify gives 0.
TEST_F(VerifyRun, AGoodFileGivesZero) {
    data("COLORS", {{{"COLOR CODE", "RED"}}, {{"COLOR CODE", "BLUE"}}});
    data("SIZES", {{{"SIZE CODE", "S"}}, {{"SIZE CODE", "L"}}});
    data("PARTS", {{{"PART NO", "1"}, {"PART QTY", "5"}, {"PART COLOR", "RED"}, {"PART SIZE", "S"}},
                   {{"PART NO", "2"}, {"PART QTY", "100"}, {"PART COLOR", "BLUE"}, {"PART SIZE", "L"}}});
    uint32_t r = 99;
    const std::string out = vt::reports([&] { r = verify("1", "0"); });
    EXPECT_EQ(compile_errors(), "");
    EXPECT_EQ(r, 0u) << out << entry().second;
}

// Each fault the generated process checks, one record of PARTS at a time,
// with the validation files checked: a value outside its domain's range
// (the VERIFY of the record), a value missing from its validation file,
// and blank values, which only the blank-value flag other than "0" looks
// up.  Any warning makes the verify give 1220.
TEST_F(VerifyRun, EachFaultGives1220) {
    data("COLORS", {{{"COLOR CODE", "RED"}}, {{"COLOR CODE", "BLUE"}}});
    data("SIZES", {{{"SIZE CODE", "S"}}, {{"SIZE CODE", "L"}}});
    using row = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        row part;
        const char* files;
        const char* blank;
        uint32_t want;
    } cases[] = {
        {"good", {{"PART NO", "1"}, {"PART QTY", "7"}, {"PART COLOR", "RED"}, {"PART SIZE", "L"}}, "1", "0", 0},
        {"quantity out of range", {{"PART NO", "1"}, {"PART QTY", "101"}, {"PART COLOR", "RED"}, {"PART SIZE", "L"}},
         "1", "0", 1220},
        {"quantity out of range, no files checked",
         {{"PART NO", "1"}, {"PART QTY", "101"}, {"PART COLOR", "RED"}, {"PART SIZE", "L"}}, "0", "0", 1220},
        {"colour not in COLORS", {{"PART NO", "1"}, {"PART QTY", "7"}, {"PART COLOR", "GREEN"}, {"PART SIZE", "L"}},
         "1", "0", 1220},
        {"colour not in COLORS, files not checked",
         {{"PART NO", "1"}, {"PART QTY", "7"}, {"PART COLOR", "GREEN"}, {"PART SIZE", "L"}}, "0", "0", 0},
        {"size not in SIZES", {{"PART NO", "1"}, {"PART QTY", "7"}, {"PART COLOR", "BLUE"}, {"PART SIZE", "M"}},
         "1", "0", 1220},
        {"blank colour, blank values not checked", {{"PART NO", "1"}, {"PART QTY", "7"}, {"PART SIZE", "S"}}, "1",
         "0", 0},
        {"blank colour, blank values checked", {{"PART NO", "1"}, {"PART QTY", "7"}, {"PART SIZE", "S"}}, "1", "1",
         1220},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data("PARTS", {c.part});
        uint32_t r = 99;
        const std::string out = vt::reports([&] { r = verify(c.files, c.blank); });
        EXPECT_EQ(compile_errors(), "");
        EXPECT_EQ(r, c.want) << out;
        pl_release_all();
        uint8_t id[FDB_IDENT_LEN];
        ident("PARTS", id);
        fdb f = fm_fdb_template;
        ASSERT_EQ(mu_bld_native_fdb(&f, id, 1, 0, 0), 1);
        FM_SCRATCH(&f, OF_FORCE | OF_NO_SYSDIR);
    }
}

// The second-level message of a dictionary compile, byte for byte: a file
// with more keys than a file may have is refused with a file-level message
// (kind 1) whose argument, a 22-character field name, keeps only its first
// 8 characters; the first-level record counts it and keeps its type.
TEST_F(VerifyRun, AFileLevelMessageKeepsEightCharactersOfItsArgument) {
    std::string fields = "file FIELD MSG 01\n";
    for (int i = 0; i < 19; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ALTERNATE KEY FIELD %02d", i);
        fields += "record\nclass 0\nname \"" + std::string(name) +
                  "\"\nkind 1\nbase \"CODE\"\noccurs 1\nfile MANYKEYS\nseq " + std::to_string(i + 1) +
                  "\nident1 " + std::to_string(i + 1) + "\nrole 1\nkey 1\nkey_slot " + std::to_string(i + 1) +
                  "\nkey_order +\nkey_option \" \"\nrange_op1 255\nrange_op2 255\ndom_class 0\n";
    }
    vt::write_file(text_.file("MSGFIELD.rec"), fields);
    vt::write_file(text_.file("MSGRECORD.rec"), "file RECORD MSG 01\nrecord\nname MANYKEYS\nkind 1\norg 3\nrow 1\n");
    std::string doms = DOMAINS;
    doms.replace(doms.find("VFY 01"), 6, "MSG 01");
    vt::write_file(text_.file("MSGDOMAIN.rec"), doms);
    vt::RunOptions o;
    o.args = {inst_.path(), text_.file("MSGDOMAIN.rec"), text_.file("MSGFIELD.rec"), text_.file("MSGRECORD.rec")};
    vt::RunResult lr = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(lr.exit_code, 0) << lr.out << lr.err;

    const std::string key = "MSG01MANYKEYS";
    arb* m1 = dd_msg_file("MSG", "01", 1);
    arb* m2 = dd_msg_file("MSG", "01", 2);
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    static uint8_t caller[8];
    ASSERT_EQ(DD_CMPL(reinterpret_cast<pcb*>(caller), reinterpret_cast<const uint8_t*>(key.data()), m1, m2), 1);

    bytes got1(dmsg1::size, ' ');
    std::memcpy(got1.data(), key.data(), 13);
    ASSERT_EQ(dd::rd(m1, got1.data(), 0), 1);
    const uint32_t count = get_u32(got1.data(), dmsg1::count);
    ASSERT_GE(count, 1u);
    // The message of the refusal, found by its number.
    bytes got2(dmsg2::size, 0);
    bool found = false;
    for (uint32_t seq = 1; seq <= count && !found; ++seq) {
        std::fill(got2.begin(), got2.end(), ' ');
        std::memcpy(got2.data(), key.data(), 13);
        put_u32(got2.data(), dmsg2::seq, seq);
        ASSERT_EQ(dd::rd(m2, got2.data(), 0), 1) << seq;
        found = get_u32(got2.data(), dmsg2::number) == 100800;
    }
    ASSERT_TRUE(found);
    char text[500];
    len_buf lb{500, text};
    uint16_t type = 0;
    const uint16_t n = la_xlate(100800, &lb, &type);
    bytes want(dmsg2::size, ' ');
    std::memcpy(want.data(), key.data(), 13);
    put_u32(want.data(), dmsg2::seq, get_u32(got2.data(), dmsg2::seq));
    want[dmsg2::arg_kind] = 1;
    std::memcpy(want.data() + dmsg2::arg.off, "ALTERNAT", 8);
    put_u32(want.data(), dmsg2::number, 100800);
    put_u16(want.data(), dmsg2::type, type);
    put_u16(want.data(), dmsg2::text_len, n);
    std::memcpy(want.data() + dmsg2::text.off, text, n);
    EXPECT_EQ(got2, want);
    EXPECT_EQ(std::string(text, n), "ERROR - More than 17 keys");
    EXPECT_GE(get_u32(got1.data(), dmsg1::highest), type);
}

// A caller whose current database is another one: the run reads the file
// of the identity's database, and the caller's database is its own again
// afterwards.
TEST_F(VerifyRun, TheRunReadsTheIdentitysDatabase) {
    data("COLORS", {{{"COLOR CODE", "RED"}}});
    data("SIZES", {{{"SIZE CODE", "S"}}});
    // PARTS exists only in database "DB1", with a quantity out of range.
    {
        uint8_t id[FDB_IDENT_LEN];
        fdb idf = fm_fdb_template;
        INIT_FILE_ID(&idf, "DB1", VAP, VVER, "PARTS   ", 1);
        fdb_ident(&idf, id);
        fdb f = fm_fdb_template;
        ASSERT_EQ(mu_bld_native_fdb(&f, id, 1, 0, 0), 1);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        bytes r(f.rec_len, ' ');
        put_value(elem("PART NO"), r, "1");
        put_value(elem("PART QTY"), r, "101");
        f.req->rec = r.data();
        f.req->data_len = 0;
        f.req->flags = 0;
        ASSERT_EQ(fm_write(f.req), 1);
        FM_CLOSE(f.req, 0);
    }
    // The caller: a process control block with its predefined fields.
    std::vector<std::vector<uint8_t>> blocks(pdf::LAST + 1, std::vector<uint8_t>(1024, 0));
    std::vector<uint8_t*> table;
    for (auto& b : blocks)
        table.push_back(b.data());
    pcb caller;
    caller.areas = table.data();
    caller.area_count = pdf::LAST;
    std::memcpy(table[pdf::SESSION] + pdf::cur_db.off, "DB0", 3);
    uint8_t id[FDB_IDENT_LEN];
    fdb idf = fm_fdb_template;
    INIT_FILE_ID(&idf, "DB1", VAP, VVER, "PARTS   ", 1);
    fdb_ident(&idf, id);
    const std::string session_db(com->cur_db, 3);
    uint32_t r = 99;
    const std::string out = vt::reports([&] { r = db_vfy(&caller, id, "1", "0"); });
    EXPECT_EQ(r, 1220u) << out << " " << entry().second;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(table[pdf::SESSION] + pdf::cur_db.off), 3), "DB0");
    // The session's own current database is put back too.
    EXPECT_EQ(std::string(com->cur_db, 3), session_db);
}

}  // namespace

