// The installation tool as a program: vorn-load builds native files that
// the file manager reads back by key, refuses every bad input before it
// writes anything, replaces an installation's files, and leaves the
// installation as it was when a write fails; scripts/mkinstall runs it on
// the installation text of a source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/bi.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "process/dimgrec.h"
#include "process/pirec.h"
#include "compiler/pcchld.h"
#include "tests/support/test_support.h"
#include "tests/tools/widget_key.h"

void fd_cache_reset();

namespace {

namespace fs = std::filesystem;

std::string load_bin() { return std::string(VORN_BIN_DIR) + "/vorn-load"; }

vt::RunResult run_load(const std::string& dir, const std::vector<std::string>& files) {
    vt::RunOptions o;
    o.args.push_back(dir);
    o.args.insert(o.args.end(), files.begin(), files.end());
    return vt::run_program(load_bin(), o);
}

// Every file and directory under a directory, relative to it and sorted.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

const char* const USERS =
    "# three users\n"
    "file USER\n"
    "record\n"
    "user_id ADM\n"
    "login admin\n"
    "start_db DB1\n"
    "start_ap APP\n"
    "start_ptype 1\n"
    "start_name \"MAIN MENU\"\n"
    "user_class 1\n"
    "record\n"
    "user_id U02\n"
    "login carol\n"
    "record\n"
    "user_id U03\n"
    "login bob\n";

const char* const MESSAGES =
    "# a small catalogue\n"
    "580 0 AND\n"
    "790 0 \"USER:\"\n"
    "880 1 WARNING\n"
    "300090 2 \"Press ENTER to continue   \"\n";

class VornLoad : public testing::Test {
protected:
    void SetUp() override {
        fd_cache_reset();
        fs::create_directory(inst);
        vt::write_file(users, USERS);
        vt::write_file(messages, MESSAGES);
    }
    void TearDown() override {
        vt::engine_init();
        fd_cache_reset();
    }

    // Starts an engine in this process on the installation.
    void engine_on_inst() {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
    }

    // Opens a file of the installation for reading.
    arb* open(fdb* f) {
        if (!FM_OPEN(f, com->sess_scope, OF_NO_SYSDIR, 1, 15)) {
            ADD_FAILURE() << "open " << std::string(f->name, 8) << ": " << f->status;
            return nullptr;
        }
        return f->req;
    }

    // The login names of the USER file in the order of a key.
    std::vector<std::string> logins_by(uint8_t key_no) {
        fdb f;
        fdb_keys k;
        INIT_DUSER_FDB(&f, &k);
        arb* a = open(&f);
        if (a == nullptr)
            return {"no file"};
        std::vector<std::string> out;
        uint8_t rec[user_rec::size];
        PROTO_FULL(a, key_no, rec);
        a->flags = AF_FIRST;
        if (fm_start(a)) {
            a->flags = 0;
            while (fm_rdnxt(a))
                out.push_back(get_trimmed(rec, user_rec::login));
        }
        if (a->status != FM_ST_NO_RECORD)
            out.push_back("status " + std::to_string(a->status));
        FM_CLOSE(a, 0);
        return out;
    }

    vt::TempDir dir;
    std::string inst = dir.file("inst");
    std::string users = dir.file("USER.rec");
    std::string messages = dir.file("MESSAGE.msg");
    vt::ScopedEnv path{"VORNPATH", inst};
};

TEST_F(VornLoad, GoodFilesBuildAndReadBackByKey) {
    vt::RunResult r = run_load(inst, {users, messages});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "USER: 3 records\nMESSAGE: 4 records\n");
    for (const char* p : {"0SA/Data/USER.dat", "0SA/Data/USER.key", "00/0LA/Data/MESSAGE.dat",
                          "00/0LA/Data/MESSAGE.key"})
        EXPECT_TRUE(vt::file_exists(inst + "/" + p)) << p;
    // Nothing of the run's own is left beside the installation's files.
    for (const std::string& e : entries(inst))
        EXPECT_EQ(e.find(".vorn-load"), std::string::npos) << e;

    engine_on_inst();
    fdb f;
    fdb_keys k;
    INIT_DUSER_FDB(&f, &k);
    arb* a = open(&f);
    ASSERT_NE(a, nullptr);
    uint8_t rec[user_rec::size];
    // By the login name (key 1), as the start looks a user up.
    std::memset(rec, ' ', sizeof rec);
    put_text(rec, user_rec::login, "admin");
    PROTO_FULL(a, 1, rec);
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(get_text(rec, user_rec::user_id), "ADM");
    EXPECT_EQ(get_text(rec, user_rec::start_db), "DB1");
    EXPECT_EQ(get_text(rec, user_rec::start_ap), "APP");
    EXPECT_EQ(rec[user_rec::start_ptype], 1);
    EXPECT_EQ(get_trimmed(rec, user_rec::start_name), "MAIN MENU");
    EXPECT_EQ(rec[user_rec::user_class], '1');
    // By the user id (key 0).
    std::memset(rec, ' ', sizeof rec);
    put_text(rec, user_rec::user_id, "U03");
    PROTO_FULL(a, 0, rec);
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(get_trimmed(rec, user_rec::login), "bob");
    EXPECT_EQ(get_text(rec, user_rec::start_db), "   ");
    // A login that is not there.
    put_text(rec, user_rec::login, "dave");
    PROTO_FULL(a, 1, rec);
    a->flags = AF_EXACT;
    EXPECT_EQ(fm_read(a), 0);
    EXPECT_EQ(a->status, FM_ST_NO_KEY);
    FM_CLOSE(a, 0);
    EXPECT_EQ(logins_by(0), (std::vector<std::string>{"admin", "carol", "bob"}));
    EXPECT_EQ(logins_by(1), (std::vector<std::string>{"admin", "bob", "carol"}));

    // The messages, by number, with their types and their trimmed lengths.
    fdb m;
    fdb_keys mk;
    la_msg_fdb(&m, &mk, "00");
    arb* b = open(&m);
    ASSERT_NE(b, nullptr);
    struct Want {
        uint32_t number;
        uint16_t type;
        std::string text;
    };
    const Want want[] = {{580, 0, "AND"}, {790, 0, "USER:"}, {880, 1, "WARNING"}, {300090, 2, "Press ENTER to continue"}};
    for (const Want& w : want) {
        uint8_t msg[508];
        std::memset(msg, 0xEE, sizeof msg);
        put_u32(msg, 0, w.number);
        PROTO_FULL(b, 0, msg);
        b->flags = AF_EXACT;
        ASSERT_EQ(fm_read(b), 1) << w.number << ": " << b->status;
        EXPECT_EQ(get_u16(msg, 4), w.type) << w.number;
        EXPECT_EQ(b->data_len, 8 + w.text.size()) << w.number;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(msg) + 8, w.text.size()), w.text);
    }
    uint8_t msg[508];
    put_u32(msg, 0, 590);
    PROTO_FULL(b, 0, msg);
    b->flags = AF_EXACT;
    EXPECT_EQ(fm_read(b), 0);
    FM_CLOSE(b, 0);
}

TEST_F(VornLoad, EachKindOfBadInputIsRefusedAndNothingIsWritten) {
    struct Row {
        const char* name;
        const char* file;  // written into the test directory
        const char* text;
        std::string error;  // after "PATH:"
    };
    const Row rows[] = {
        {"unknown field", "BAD.rec", "file USER\nrecord\nlogn x\n", "3: unknown field 'logn' in USER"},
        {"value too long", "BAD.rec", "file USER\n\nrecord\nuser_id ABCD\n", "4: value too long for user_id (3)"},
        {"bad number", "BAD.msg", "# c\n10 7 text\n", "2: bad number for type"},
        {"duplicate key", "BAD.msg", "10 0 a\n20 0 b\n10 0 c\n", "3: duplicate key"},
        {"bad syntax", "BAD.rec", "file USER\nrecord\nlogin \"abc\n", "3: unterminated string"},
        {"field twice", "BAD.rec", "file USER\nrecord\nlogin a\nlogin b\n", "4: field login given twice"},
        {"unknown file", "BAD.rec", "file NOSUCH\n", "1: unknown file 'NOSUCH'"},
        {"empty graphic characters", "xterm.gdef", "",
         " a graphic-character file holds 1 to 12 characters (and a line end)"},
        {"graphic characters too long", "xterm.gdef", "lkmjxqvwutnalkmjxqvwutna",
         " a graphic-character file holds 1 to 12 characters (and a line end)"},
    };
    for (const Row& r : rows) {
        const std::string bad = dir.file(r.file);
        vt::write_file(bad, r.text);
        // A good file of another kind comes first: it must not be written
        // either.
        const std::string good = std::string(r.file).ends_with(".msg") ? users : messages;
        vt::RunResult res = run_load(inst, {good, bad});
        EXPECT_EQ(res.exit_code, 1) << r.name;
        EXPECT_EQ(res.err, bad + ":" + r.error + "\n") << r.name;
        EXPECT_EQ(res.out, "") << r.name;
        EXPECT_EQ(entries(inst), std::vector<std::string>{}) << r.name;
        fs::remove(bad);
    }
}

// A process's module file is named from its compile stamp alone: two
// processes of one application version whose stamps name one module file
// are refused, naming both, and nothing is written.  A stamp left out is
// zero, so it names one module file too; the same stamp in another
// version names a file of that version.
TEST_F(VornLoad, ProcessesOfOneVersionNeedStampsOfTheirOwn) {
    auto process = [](int type, const char* name, const char* stamp) {
        return std::string("record\nptype ") + std::to_string(type) + "\nname \"" + name + "\"\n" + stamp;
    };
    const char* const one = "stamp_day 739248\nstamp_hund 5\n";
    const char* const other = "stamp_day 739248\nstamp_hund 6\n";
    const char* const century_on = "stamp_day 775748\nstamp_hund 5\n";  // the day 36500 later: the same name
    const char* const none = "";
    const std::string dem01 = "file PROCESS DEM 01\n", dem02 = "file PROCESS DEM 02\n";
    const std::string advice = ": each process needs a stamp of its own, which names its module file";
    struct Row {
        const char* what;
        std::vector<std::string> texts;  // P0.rec, P1.rec, ...
        std::vector<std::string> errors; // after "P0.rec:", one a line
    };
    const Row rows[] = {
        {"stamps of their own", {dem01 + process(6, "LOAD", one) + process(6, "COUNT", other)}, {}},
        {"one process without a stamp", {dem01 + process(1, "MENU", none) + process(6, "LOAD", one)}, {}},
        {"one stamp in two versions", {dem01 + process(6, "LOAD", one), dem02 + process(6, "LOAD", one)}, {}},
        {"one stamp",
         {dem01 + process(6, "LOAD", one) + process(2, "ENTER", other) + process(6, "COUNT", one)},
         {"12: process \"COUNT\" (type 6) has the compile stamp of process \"LOAD\" (type 6) of line 2" + advice}},
        {"no stamp twice",
         {dem01 + process(1, "VORN MENU", none) + process(4, "CONSTRAIN ALOG ID", none)},
         {"5: process \"CONSTRAIN ALOG ID\" (type 4) has no compile stamp (stamp_day, stamp_hund), and neither "
          "has process \"VORN MENU\" (type 1) of line 2" + advice}},
        {"stamps a hundred years apart",
         {dem01 + process(6, "LOAD", one) + process(6, "COUNT", century_on)},
         {"7: process \"COUNT\" (type 6) has a compile stamp that names the module file of process \"LOAD\" "
          "(type 6) of line 2" + advice}},
        {"three with one stamp",
         {dem01 + process(6, "A", one) + process(6, "B", one) + process(6, "C", one)},
         {"7: process \"B\" (type 6) has the compile stamp of process \"A\" (type 6) of line 2" + advice,
          "12: process \"C\" (type 6) has the compile stamp of process \"A\" (type 6) of line 2" + advice}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> files;
        for (std::size_t i = 0; i < row.texts.size(); ++i) {
            files.push_back(dir.file("P" + std::to_string(i) + ".rec"));
            vt::write_file(files.back(), row.texts[i]);
        }
        vt::RunResult r = run_load(inst, files);
        std::string err;
        for (const std::string& e : row.errors)
            err += files[0] + ":" + e + "\n";
        EXPECT_EQ(r.err, err);
        if (row.errors.empty()) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_FALSE(entries(inst).empty());
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(entries(inst), std::vector<std::string>{}) << "nothing written";
        }
        fs::remove_all(inst);
        fs::create_directory(inst);
    }
}

TEST_F(VornLoad, EveryErrorOfEveryInputIsReported) {
    const std::string a = dir.file("A.rec"), b = dir.file("B.msg");
    vt::write_file(a, "file USER\nrecord\nlogn x\nrecord\nuser_id TOOLONG\n");
    vt::write_file(b, "10 0 a\nten 0 b\n");
    vt::RunResult r = run_load(inst, {a, users, b, dir.file("none.msg")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, a + ":3: unknown field 'logn' in USER\n" + a + ":5: value too long for user_id (3)\n" + users +
                         ":2: file USER is built by " + a + " too\n" + b + ":2: bad number for number\n" +
                         dir.file("none.msg") + ": cannot read: No such file or directory\n");
    EXPECT_EQ(entries(inst), std::vector<std::string>{});
}

TEST_F(VornLoad, AnInstallationsFilesAreReplaced) {
    ASSERT_EQ(run_load(inst, {users, messages}).exit_code, 0);
    const std::vector<std::string> before = entries(inst);
    vt::write_file(users, "file USER\nrecord\nuser_id NEW\nlogin dave\n");
    vt::RunResult r = run_load(inst, {users});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(entries(inst), before);
    engine_on_inst();
    EXPECT_EQ(logins_by(1), std::vector<std::string>{"dave"});

    // A file without records makes an empty file.
    vt::write_file(users, "file USER\n");
    r = run_load(inst, {users});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "USER: 0 records\n");
    engine_on_inst();
    EXPECT_EQ(logins_by(1), std::vector<std::string>{});
}

// A write that fails half-way (the file-size limit of the process, with
// SIGXFSZ ignored so that write(2) answers EFBIG) is the engine's out of
// space: the file being written is reported and the run ends with -1,
// leaving the installation's files as they were.
TEST_F(VornLoad, AFailedWriteLeavesTheInstallationAsItWas) {
    ASSERT_EQ(run_load(inst, {users, messages}).exit_code, 0);
    const std::vector<std::string> before = entries(inst);
    const std::string old_dat = vt::read_file(inst + "/0SA/Data/USER.dat");

    std::string many = "file USER\n";
    for (int i = 100; i < 400; ++i)
        many += "record\nuser_id " + std::to_string(i) + "\nlogin user" + std::to_string(i) + "\n";
    vt::write_file(users, many);
    vt::RunOptions o;
    o.args = {"-c", "trap '' XFSZ; ulimit -f 32; exec \"$0\" \"$@\"", load_bin(), inst, messages, users};
    vt::RunResult r = vt::run_program("/bin/bash", o);
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    const std::string report = "UNIXIO - VORNMSG - Press Return To Continue - OUT OF SPACE while writing " + inst + "/.vorn-load-";
    EXPECT_EQ(r.out.rfind("\n" + report, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("/0SA/Data/USER\n"), std::string::npos) << r.out;
    EXPECT_EQ(entries(inst), before);
    EXPECT_EQ(vt::read_file(inst + "/0SA/Data/USER.dat"), old_dat);
    engine_on_inst();
    EXPECT_EQ(logins_by(1), (std::vector<std::string>{"admin", "bob", "carol"}));
}

TEST_F(VornLoad, CommandLine) {
    vt::RunResult r = run_load(inst, {});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: vorn-load DIR FILE..."), std::string::npos) << r.err;
    r = run_load(dir.file("missing"), {users});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vorn-load: " + dir.file("missing") + ": not a directory\n");
    EXPECT_FALSE(vt::file_exists(dir.file("missing")));
}

// ---------------------------------------------------------------------------
// The design records of images and children: loaded from their text and
// read back by the file manager, field by field against the record tables.
// ---------------------------------------------------------------------------

using design_init = void (*)(fdb*, fdb_keys*, const char*, const char*);

struct stored {
    std::vector<uint8_t> rec;
    uint16_t len;  // as stored: the record's length in a file of variable length
};

// Every record of a design file of "TST" 01 in the order of its first key.
class DesignRecords : public VornLoad {
protected:
    std::vector<stored> read_all(design_init init, std::size_t size) {
        fdb f;
        fdb_keys k;
        init(&f, &k, "TST", "01");
        arb* a = open(&f);
        if (a == nullptr)
            return {};
        std::vector<stored> out;
        std::vector<uint8_t> rec(size, 0);
        PROTO_FULL(a, 0, rec.data());
        a->flags = AF_FIRST;
        if (fm_start(a)) {
            a->flags = 0;
            while (fm_rdnxt(a)) {
                out.push_back({rec, static_cast<uint16_t>(a->data_len)});
                std::fill(rec.begin(), rec.end(), 0xEE);
            }
        }
        EXPECT_EQ(a->status, FM_ST_NO_RECORD);
        FM_CLOSE(a, 0);
        return out;
    }
    // Loads the texts, one file each, into the installation.
    void load(const std::map<std::string, std::string>& texts) {
        std::vector<std::string> files;
        for (const auto& [name, text] : texts) {
            files.push_back(dir.file(name + ".rec"));
            vt::write_file(files.back(), "file " + name + " TST 01\n" + text);
        }
        vt::RunResult r = run_load(inst, files);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        engine_on_inst();
    }
};

const char* const IMAGE_KEY = "ptype 1\nname \"MAIN MENU\"\nframe_type 0\nframe_no 1\nimage_no 1\n";

TEST_F(DesignRecords, AnImageAndItsRowsCharacteristicsAndItems) {
    ASSERT_NO_FATAL_FAILURE(load({
        {"IMAGE", std::string("record\n") + IMAGE_KEY + "rows 10\ncols 40\nflag67 1\ndisposal 2\ncursor2_row 3\n"
                  "cursor2_col 7\n"},
        {"ROW", std::string("record\n") + IMAGE_KEY + "row 4\ntext \"   1) Demo menu\"\n" +
                "record\n" + IMAGE_KEY + "row 2\ntext \"          MAIN MENU     \"\n" +
                "record\n" + IMAGE_KEY + "row 9\n"},
        {"CHR", std::string("record\n") + IMAGE_KEY + "row 2\ncol 11\nrows 1\ncols 9\nbold 1\nunderline 0\n"
                "colour 3\n"},
        {"ITEM", std::string("record\n") + IMAGE_KEY + "row 6\ncol 5\nap TST\nelem \"CUST NO\"\nocc 1\n"
                 "entry_level 1\nlkp_kind 1\nlkp_file CUSTOMER\npcf_key 1\npcf_start 1000\n"},
    }));

    // IMAGE: a row, column, extension or cursor position left out reads
    // as not given.
    std::vector<stored> img = read_all(INIT_DIMAGE_FDB, dimage::size);
    ASSERT_EQ(img.size(), 1u);
    const uint8_t* i = img[0].rec.data();
    EXPECT_EQ(i[dimage::ptype], 1);
    EXPECT_EQ(get_trimmed(i, dimage::name), "MAIN MENU");
    EXPECT_EQ(i[dimage::frame_type], 0);
    EXPECT_EQ(get_u32(i, dimage::frame_no), 1u);
    EXPECT_EQ(i[dimage::image_no], 1);
    EXPECT_EQ(i[dimage::flag67], '1');
    EXPECT_EQ(i[dimage::flag68], ' ');
    EXPECT_EQ(i[dimage::disposal], 2);
    EXPECT_EQ(get_u32(i, dimage::rows), 10u);
    EXPECT_EQ(get_u32(i, dimage::cols), 40u);
    for (std::size_t off : {dimage::row, dimage::col, dimage::ext_rows, dimage::ext_cols})
        EXPECT_EQ(get_u32(i, off), DIMG_NONE) << off;
    for (int c = 0; c < dimage::cursors; ++c) {
        const std::size_t at = dimage::cursor + c * dimage::cursor_size;
        EXPECT_EQ(get_u32(i, at), c == 1 ? 3u : DIMG_NONE) << c;
        EXPECT_EQ(get_u32(i, at + 4), c == 1 ? 7u : DIMG_NONE) << c;
    }

    // ROW: in row order, each as long as its text without trailing blanks,
    // never shorter than its key; the rest of a row reads blank.
    std::vector<stored> rows = read_all(INIT_DROW_FDB, drow::size);
    ASSERT_EQ(rows.size(), 3u);
    const std::pair<uint32_t, std::string> want[] = {{2, "          MAIN MENU"}, {4, "   1) Demo menu"}, {9, ""}};
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const uint8_t* r = rows[n].rec.data();
        SCOPED_TRACE(n);
        EXPECT_EQ(get_u32(r, drow::row), want[n].first);
        EXPECT_EQ(get_trimmed(r, img_key::name), "MAIN MENU");
        EXPECT_EQ(get_text(r, img_key::lang), "   ");
        EXPECT_EQ(rows[n].len, drow::key_len + want[n].second.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r) + drow::text.off, want[n].second.size()), want[n].second);
    }

    // CHR: the flags as given, "0" kept apart from blank.
    std::vector<stored> chr = read_all(INIT_DCHR_FDB, dchr::size);
    ASSERT_EQ(chr.size(), 1u);
    const uint8_t* c = chr[0].rec.data();
    EXPECT_EQ(get_u32(c, dchr::row), 2u);
    EXPECT_EQ(get_u32(c, dchr::col), 11u);
    EXPECT_EQ(get_u32(c, dchr::rows), 1u);
    EXPECT_EQ(get_u32(c, dchr::cols), 9u);
    EXPECT_EQ(c[dchr::bold], '1');
    EXPECT_EQ(c[dchr::underline], '0');
    EXPECT_EQ(c[dchr::reverse], ' ');
    EXPECT_EQ(c[dchr::attr], ' ');
    EXPECT_EQ(c[dchr::colour], 3);
    EXPECT_EQ(c[dchr::box], ' ');
    EXPECT_EQ(get_text(c, dchr::spare), "  ");

    // ITEM: a display size left out is the natural size.
    std::vector<stored> itm = read_all(INIT_DITEM_FDB, ditem::size);
    ASSERT_EQ(itm.size(), 1u);
    const uint8_t* t = itm[0].rec.data();
    EXPECT_EQ(get_u32(t, ditem::row), 6u);
    EXPECT_EQ(get_u32(t, ditem::col), 5u);
    EXPECT_EQ(get_u32(t, ditem::rows), DIMG_NONE);
    EXPECT_EQ(get_u32(t, ditem::cols), DIMG_NONE);
    EXPECT_EQ(get_text(t, ditem::ap), "TST");
    EXPECT_EQ(get_trimmed(t, ditem::elem), "CUST NO");
    EXPECT_EQ(get_u16(t, ditem::occ), 1);
    EXPECT_EQ(t[ditem::entry_level], 1);
    EXPECT_EQ(t[ditem::lkp_kind], 1);
    EXPECT_EQ(get_trimmed(t, ditem::lkp_file), "CUSTOMER");
    EXPECT_EQ(t[ditem::pcf_key], '1');
    EXPECT_EQ(get_u32(t, ditem::pcf_start), 1000u);
}

// WIDGET records are found by the whole key the compile builds for a
// default widget (kind 6, process and frame type 255, positions 32767);
// CHILD records by their option.
TEST_F(DesignRecords, WidgetsAndChildrenByTheirKeys) {
    ASSERT_NO_FATAL_FAILURE(load({
        {"WIDGET", "record\nkind 6\nptype 255\nname \"DEFAULT AUTOMENU\"\nframe_type 255\nwtype 255\nflag580 1\n"
                   "record\nkind 8\nptype 1\nname \"MAIN MENU\"\nframe_type 0\nframe_no 1\nimage_no 1\nitem_no 2\n"
                   "child_no 2\ntext \"Orders\"\nvalue 2\nhotkey O\n"},
        {"CHILD", std::string("record\n") + IMAGE_KEY + "item_no 2\nchild_no 2\nchld_ptype 1\nchld_ap TST\n"
                  "chld_name \"ORDER MENU\"\ninv_type 1\nleave_first 1\n"},
    }));
    fdb f;
    fdb_keys k;
    INIT_DWIDGET_FDB(&f, &k, "TST", "01");
    arb* a = open(&f);
    ASSERT_NE(a, nullptr);
    uint8_t w[dwidget::size];
    vt::default_widget_key(w, WDGT_DFLT_MENU);
    PROTO_FULL(a, 0, w);
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(w[dwidget::wtype], 255);
    EXPECT_EQ(w[dwidget::flag580], '1');
    EXPECT_EQ(w[dwidget::look], 255);               // the default characteristics
    EXPECT_EQ(get_u16(w, dwidget::value), 0xFFFF);
    EXPECT_EQ(w[dwidget::res_mode], RES_MODE_NONE);
    EXPECT_EQ(get_u32(w, dwidget::rows), DIMG_NONE);
    EXPECT_EQ(get_text(w, dwidget::text), std::string(256, ' '));
    // The option's button, by the key up to the child number.
    vt::widget_key(w, {WDGT_CHILD, 1, "MAIN MENU", 0, 1, 1, 2, 2});
    PROTO_FULL(a, 0, w);
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(get_trimmed(w, dwidget::text), "Orders");
    EXPECT_EQ(get_u16(w, dwidget::value), 2);
    EXPECT_EQ(w[dwidget::hotkey], 'O');
    FM_CLOSE(a, 0);

    std::vector<stored> ch = read_all(INIT_DCHILD_FDB, dchild::size);
    ASSERT_EQ(ch.size(), 1u);
    const uint8_t* c = ch[0].rec.data();
    EXPECT_EQ(c[dchild::ptype], 1);
    EXPECT_EQ(get_trimmed(c, dchild::name), "MAIN MENU");
    EXPECT_EQ(c[dchild::image_no], 1);
    EXPECT_EQ(c[dchild::item_no], 2);
    EXPECT_EQ(get_u32(c, dchild::child_no), 2u);
    EXPECT_EQ(c[dchild::chld_ptype], 1);
    EXPECT_EQ(get_text(c, dchild::chld_ap), "TST");
    EXPECT_EQ(get_trimmed(c, dchild::chld_name), "ORDER MENU");
    EXPECT_EQ(c[dchild::inv_type], 1);
    EXPECT_EQ(c[dchild::leave_first], '1');
    EXPECT_EQ(c[dchild::new_level], ' ');
    EXPECT_EQ(get_text(c, dchild::key_ap), "   ");
    EXPECT_EQ(c[dchild::no_button], ' ');
}

// A resource's data sets its length, and the record ends after it; a
// translation exception's row key is given as bytes.
// SELECT: the child's key and a sequence number, the target field and
// the value passed into it, at the places the child compile reads them
// (the selection record has no table the loader could share yet, so its
// places are written out here).
TEST_F(DesignRecords, SelectionsOfAChild) {
    ASSERT_NO_FATAL_FAILURE(load({
        {"SELECT", std::string("record\n") + IMAGE_KEY + "item_no 4\nchild_no 3\nseq 2\nconstraint 1\n"
                   "tgt_ap TST\ntgt_name \"ORD CUST\"\ntgt_occ 1\nrelation 3\nval_ap TST\nval_name \"CUST NO\"\n"
                   "val_occ 2\nflag112 0\nflag113 1\nopt118 7\nopt119 9\n" +
                   "record\n" + IMAGE_KEY + "item_no 4\nchild_no 3\nseq 1\ntgt_ap TST\ntgt_name \"ORD STATUS\"\n"
                   "val_name \"O\"\n"},
    }));
    std::vector<stored> sel = read_all(INIT_DSLCT_FDB, 144);
    ASSERT_EQ(sel.size(), 2u);
    // In key order: the sequence number is the key's last part.
    const uint8_t* c = sel[0].rec.data();
    EXPECT_EQ(c[dchild::ptype], 1);
    EXPECT_EQ(get_trimmed(c, dchild::name), "MAIN MENU");
    EXPECT_EQ(get_u32(c, dchild::frame_no), 1u);
    EXPECT_EQ(c[dchild::image_no], 1);
    EXPECT_EQ(c[dchild::item_no], 4);
    EXPECT_EQ(get_u32(c, dchild::child_no), 3u);
    EXPECT_EQ(get_u32(c, 44), 1u);
    EXPECT_EQ(get_trimmed(c, Field{52, 22}), "ORD STATUS");
    EXPECT_EQ(get_text(c, Field{77, 3}), "   ") << "a constant";
    EXPECT_EQ(get_trimmed(c, Field{80, 30}), "O");
    EXPECT_EQ(c[48], ' ');
    const uint8_t* v = sel[1].rec.data();
    EXPECT_EQ(get_u32(v, 44), 2u);
    EXPECT_EQ(v[48], '1');
    EXPECT_EQ(get_text(v, Field{49, 3}), "TST");
    EXPECT_EQ(get_trimmed(v, Field{52, 22}), "ORD CUST");
    EXPECT_EQ(get_u16(v, 74), 1);
    EXPECT_EQ(v[76], 3);
    EXPECT_EQ(get_text(v, Field{77, 3}), "TST");
    EXPECT_EQ(get_trimmed(v, Field{80, 30}), "CUST NO");
    EXPECT_EQ(get_u16(v, 110), 2);
    EXPECT_EQ(v[112], '0');
    EXPECT_EQ(v[113], '1');
    EXPECT_EQ(v[118], 7);
    EXPECT_EQ(v[119], 9);
}

// PROCESS: what an Input process allows and how it starts, where the
// compile reads it into the module header; a field left out keeps the
// record's blank.
TEST_F(DesignRecords, TheEntrySettingsOfAProcess) {
    ASSERT_NO_FATAL_FAILURE(load({
        {"PROCESS", "record\nptype 2\nname CUSTOMERS\ndescr \"Customers\"\ncommit_mode 3\nclass \"A\"\n"
                    "add_class \"B\"\ndel_class \"C\"\nchg_class \"D\"\nadd_ok 1\ndflt_mode 4\nauto_readnext 0\n"
                    "exact_key 1\nprint_file CUSTLIST\nstamp_day 739248\nstamp_hund 7\n"
                    "record\nptype 2\nname ORDERS\nstamp_day 739248\nstamp_hund 8\n"},
    }));
    std::vector<stored> procs = read_all(INIT_DPROC_FDB, proc_rec::size);
    ASSERT_EQ(procs.size(), 2u);
    const uint8_t* p = procs[0].rec.data();
    ASSERT_EQ(get_trimmed(p, proc_rec::name), "CUSTOMERS");
    EXPECT_EQ(get_trimmed(p, proc_rec::text39), "Customers");
    EXPECT_EQ(p[proc_rec::opt36], 3);
    const char* classes[] = {"A   ", "B   ", "C   ", "D   "};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(get_text(p, Field{proc_rec::secr + 4 * static_cast<std::size_t>(i), 4}), classes[i]) << i;
    EXPECT_EQ(p[proc_rec::add_ok], '1');
    EXPECT_EQ(p[proc_rec::opt109], 4);
    EXPECT_EQ(p[proc_rec::opt177], '0');
    EXPECT_EQ(p[proc_rec::opt178], '1');
    EXPECT_EQ(get_text(p, proc_rec::text368), "CUSTLIST");
    const uint8_t* o = procs[1].rec.data();
    ASSERT_EQ(get_trimmed(o, proc_rec::name), "ORDERS");
    for (std::size_t at : {proc_rec::opt36, proc_rec::opt109, proc_rec::opt177, proc_rec::opt178})
        EXPECT_EQ(o[at], ' ') << at;
    EXPECT_EQ(get_text(o, Field{proc_rec::secr, 16}), std::string(16, ' '));
    EXPECT_EQ(get_text(o, proc_rec::text39), std::string(30, ' '));
    EXPECT_EQ(get_text(o, proc_rec::text368), std::string(8, ' '));
}

TEST_F(DesignRecords, ResourceDataAndExceptions) {
    const std::string group = "owner 4294967295\nptype 255\ngroup \"DEFAULT BUTTON\"\nframe_type 255\n";
    ASSERT_NO_FATAL_FAILURE(load({
        {"RESOURCE", "record\n" + group + "slot 1\nkind 4\ndesc \"41 42\"\ndata \"00 01 02 03 04 00\"\n" +
                     "record\n" + group + "slot 0\nkind 2\n"},
        {"EXCEPT", "record\nfile \"ROW\"\nfield \"ROW TXT\"\nrow_key 01\nfirst_col 5\ncols 12\n"},
    }));
    std::vector<stored> res = read_all(INIT_DRSRC_FDB, drsrc::size);
    ASSERT_EQ(res.size(), 2u);
    // In slot order.
    const uint8_t* r0 = res[0].rec.data();
    EXPECT_EQ(r0[drsrc::slot], 0);
    EXPECT_EQ(get_u16(r0, drsrc::data_len), 0);
    EXPECT_EQ(res[0].len, drsrc::data);
    const uint8_t* r1 = res[1].rec.data();
    EXPECT_EQ(get_u32(r1, drsrc::owner), WDGT_RES_OWNER);
    EXPECT_EQ(r1[drsrc::ptype], 255);
    EXPECT_EQ(get_trimmed(r1, drsrc::group), WDGT_DFLT_GROUP);
    EXPECT_EQ(r1[drsrc::frame_type], 255);
    EXPECT_EQ(r1[drsrc::slot], 1);
    EXPECT_EQ(r1[drsrc::kind], 4);
    EXPECT_EQ(r1[drsrc::desc.off], 0x41);
    EXPECT_EQ(r1[drsrc::desc.off + 1], 0x42);
    EXPECT_EQ(get_u16(r1, drsrc::data_len), 6);
    EXPECT_EQ(res[1].len, drsrc::data + 6);
    const uint8_t data[] = {0, 1, 2, 3, 4, 0};
    EXPECT_EQ(std::memcmp(r1 + drsrc::data, data, sizeof data), 0);

    std::vector<stored> ex = read_all(INIT_DEXCEPT_FDB, dexcept::size);
    ASSERT_EQ(ex.size(), 1u);
    const uint8_t* e = ex[0].rec.data();
    EXPECT_EQ(get_text(e, dexcept::file), "ROW     ");
    EXPECT_EQ(get_trimmed(e, dexcept::field), "ROW TXT");
    EXPECT_EQ(e[dexcept::row_key.off], 1);
    EXPECT_EQ(get_u16(e, dexcept::first_col), 5);
    EXPECT_EQ(get_u16(e, dexcept::cols), 12);
    EXPECT_EQ(e[dexcept::fill115], ' ');

    // Data longer than the record holds is refused.
    vt::write_file(dir.file("BIG.rec"), "file RESOURCE TST 01\nrecord\n" + group + "data " +
                                            std::string(2 * (drsrc::data_max + 1), 'a') + "\n");
    vt::RunResult big = run_load(inst, {dir.file("BIG.rec")});
    EXPECT_EQ(big.exit_code, 1);
    EXPECT_EQ(big.err, dir.file("BIG.rec") + ":7: value too long for data (2048)\n");
}

// ---------------------------------------------------------------------------
// scripts/mkinstall, run from a copy of its place in a source tree whose
// build script only records that it ran and whose tool is the real one.
// ---------------------------------------------------------------------------

TEST(MkInstall, BuildsAnInstallationFromTheTextsOfTheTree) {
    vt::TempDir tree;
    const std::string root = tree.file("src");
    fs::create_directories(root + "/scripts");
    fs::create_directories(root + "/build/bin");
    fs::create_directories(root + "/sysdata/0SA");
    fs::create_directories(root + "/sysdata/0LA");
    fs::copy_file(vt::source_path("scripts/mkinstall"), root + "/scripts/mkinstall");
    vt::write_file(root + "/scripts/build.sh", "#!/usr/bin/env bash\necho \"$@\" >> \"$(dirname \"$0\")/../built\"\n");
    fs::permissions(root + "/scripts/build.sh", fs::perms::owner_all);
    fs::create_symlink(load_bin(), root + "/build/bin/vorn-load");
    vt::write_file(root + "/sysdata/0SA/USER.rec", "file USER\nrecord\nuser_id ADM\nlogin admin\n");
    vt::write_file(root + "/sysdata/0LA/MESSAGE.msg", "580 0 AND\n");
    vt::write_file(root + "/sysdata/README.md", "Installation texts.\n");
    fs::create_directories(root + "/sysdata/gdef");
    vt::write_file(root + "/sysdata/gdef/xterm.gdef", "lkmjxqvwutna");

    vt::RunOptions o;
    o.args = {root + "/scripts/mkinstall", "new/inst"};
    o.cwd = tree.path();
    vt::RunResult r = vt::run_program("/bin/bash", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(vt::read_file(root + "/built"), "normal\n");
    const std::string inst = tree.file("new/inst");
    for (const char* p : {"0SA/Data/USER.dat", "0SA/Data/USER.key", "00/0LA/Data/MESSAGE.dat",
                          "00/0LA/Data/MESSAGE.key"})
        EXPECT_TRUE(vt::file_exists(inst + "/" + p)) << p;
    // The graphic characters of a terminal type go into the installation
    // directory itself, readable by all and writable by the owner only.
    EXPECT_EQ(vt::read_file(inst + "/xterm.gdef"), "lkmjxqvwutna");
    EXPECT_EQ(fs::status(inst + "/xterm.gdef").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // It says where the installation is, by its full path.
    EXPECT_NE(r.out.find("VORNPATH=" + fs::canonical(inst).string()), std::string::npos) << r.out;

    // A bad text stops it with the tool's report.
    vt::write_file(root + "/sysdata/0SA/USER.rec", "file USER\nrecord\nlogn x\n");
    r = vt::run_program("/bin/bash", o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "sysdata/0SA/USER.rec:3: unknown field 'logn' in USER\n");

    o.args = {root + "/scripts/mkinstall"};
    r = vt::run_program("/bin/bash", o);
    EXPECT_EQ(r.exit_code, 2);
}

}  // namespace
