// The flat-file converters of the engine program: -i= turns a text file
// into a new record file, one record a line, and -e= writes the records of
// a record file back as lines.  The tests run the real program in a
// temporary directory and check the record file it leaves with a reader of
// their own that walks NAME.dat byte by byte.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/brf.h"
#include "foundation/bytes.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"

namespace {

using vt::DatRec;

// ---------------------------------------------------------------------------
// A reader of NAME.dat, independent of the record layer.
// ---------------------------------------------------------------------------

struct DatFile {
    uint16_t flags = 0, version = 0;
    uint32_t rec_len = 0, free_list = 0, end = 0;
    std::vector<DatRec> recs;  // every record from 512 to the end
};

DatFile read_dat(const std::string& path) {
    const std::string d = vt::read_file(path);
    if (d.size() < BRF_HDR_REGION)
        throw std::runtime_error("no header in " + path);
    DatFile f;
    f.flags = get_u16(d.data(), brf_hdr::flags);
    f.version = get_u16(d.data(), brf_hdr::version);
    f.rec_len = get_u32(d.data(), brf_hdr::rec_len);
    f.free_list = get_u32(d.data(), brf_hdr::free_list);
    f.end = get_u32(d.data(), brf_hdr::end);
    f.recs = vt::dat_records_of(d, path);
    return f;
}

// The data of the live records, in file order.
std::vector<std::string> live(const DatFile& f) { return vt::live_data(f.recs); }

// A header of 512 bytes (no free list) followed by raw bytes.
std::string dat_header(uint16_t flags, uint16_t version, uint32_t rec_len, uint32_t end) {
    return vt::dat_hdr_image(flags, version, rec_len, 0, end);
}

// One record of a variable-length file as it lies on disk.
std::string dat_record(uint8_t flags, uint32_t number, uint32_t at, const std::string& data) {
    return vt::dat_rec_image(flags, 0, static_cast<uint16_t>(data.size()), at, number, data,
                             static_cast<uint32_t>(data.size()));
}

std::set<std::string> dir_names(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.insert(e->d_name);
        ::closedir(d);
    }
    return out;
}

std::string lines_of(const std::vector<std::string>& recs) {
    std::string s;
    for (const std::string& r : recs)
        s += r + "\n";
    return s;
}

class BrfCv : public testing::Test {
protected:
    void SetUp() override { fd_cache_reset(); }
    void TearDown() override { fd_cache_reset(); }

    // The engine program run in a directory (the test's own by default).
    vt::RunResult vorn(const std::vector<std::string>& args, const std::string& cwd = "") const {
        vt::RunOptions o;
        o.args = args;
        o.cwd = cwd.empty() ? dir.path() : cwd;
        o.env["VORNPATH"] = inst.path();
        o.env["VORN_KEYMAP"] = std::nullopt;
        // A guard against a run that hangs, generous for a loaded machine.
        o.timeout_seconds = 120;
        return vt::run_program(vt::vorn_bin(), o);
    }

    // Makes NAME.dat in this process through the record layer: the
    // records in order, then the deletes of the given record numbers.
    void make_dat(const std::string& base, const std::vector<std::string>& recs,
                  const std::vector<int32_t>& deletes = {}) const {
        int st = -1;
        brf_file* f = brfopen(&st, base.c_str(), BRF_CREATE | BRF_NO_KEYS, 0, 0);
        ASSERT_NE(f, nullptr) << st;
        brf_access* a = brfacces(&st, f, BRF_NO_KEYS, 0);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(brf_upgrade(a), 1);
        for (const std::string& r : recs)
            ASSERT_EQ(brf_write(a, reinterpret_cast<const uint8_t*>(r.data()), static_cast<uint16_t>(r.size())),
                      VS_OK);
        std::vector<uint8_t> buf(32767);
        for (int32_t n : deletes) {
            uint16_t len = 0;
            a->cur_rec = n;
            a->hold = BRF_HOLD_NEXT;
            ASSERT_EQ(brf_read(a, buf.data(), 32767, &len), VS_OK);
            ASSERT_EQ(brf_delete(a), VS_OK);
        }
        brf_free_acces(a);
        brfclose(f);
    }

    vt::TempDir dir;
    vt::TempDir inst;
};

// ---------------------------------------------------------------------------
// The main paths.
// ---------------------------------------------------------------------------

TEST_F(BrfCv, ImportMakesOneRecordALineAndExportGivesTheLinesBack) {
    vt::write_file(dir.file("CUST"), "a\nbb\nccc\n");
    vt::RunResult r = vorn({"-i=CUST"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "CUST - 3 records\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(vt::file_exists(dir.file("CUST.dat")));

    // A new variable-length file: a header of the current format, then the
    // lines as records numbered in order, each of its data and 16 bytes.
    const DatFile f = read_dat(dir.file("CUST.dat"));
    EXPECT_EQ(f.flags, BRF_VERSIONED);
    EXPECT_EQ(f.version, 2);
    EXPECT_EQ(f.rec_len, 0u);
    EXPECT_EQ(f.free_list, 0u);
    EXPECT_EQ(f.end, 512u + 1 + 2 + 3 + 3 * 16);
    ASSERT_EQ(f.recs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.recs[i].flags, 0);
        EXPECT_EQ(f.recs[i].number, i);
    }
    EXPECT_EQ(live(f), (std::vector<std::string>{"a", "bb", "ccc"}));
    EXPECT_EQ(vt::read_file(dir.file("CUST")), "a\nbb\nccc\n") << "the text file is only read";

    // Exported from a copy in a fresh directory, the same bytes come back.
    vt::TempDir other;
    vt::write_file(other.file("CUST.dat"), vt::read_file(dir.file("CUST.dat")));
    r = vorn({"-e=CUST"}, other.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "CUST - 3 records\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vt::read_file(other.file("CUST")), "a\nbb\nccc\n");
    EXPECT_EQ(dir_names(other.path()), (std::set<std::string>{"CUST", "CUST.dat"})) << "nothing else is left";
}

TEST_F(BrfCv, ALargerFileWithLinesOfEveryLengthGoesRoundByteForByte) {
    // Lengths from 1 to 3000 with every byte but the line feed and zero,
    // carriage returns only inside a line (one at its end is a line end).
    std::mt19937 rng(20240611);
    std::vector<std::string> recs;
    for (int len : {1, 2, 2999, 3000, 1, 3000})
        recs.push_back(std::string(static_cast<std::size_t>(len), 'q'));
    for (int i = 0; i < 1500; ++i) {
        const std::size_t len = 1 + rng() % (i % 10 == 0 ? 3000 : 80);
        std::string s(len, ' ');
        for (char& c : s) {
            do
                c = static_cast<char>(rng() % 256);
            while (c == '\n' || c == '\0');
        }
        if (s.back() == '\r')
            s.back() = 'r';
        recs.push_back(s);
    }
    const std::string text = lines_of(recs);
    vt::write_file(dir.file("BIG"), text);
    vt::RunResult r = vorn({"-i=BIG"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "BIG - " + std::to_string(recs.size()) + " records\n");
    EXPECT_EQ(live(read_dat(dir.file("BIG.dat"))), recs);

    vt::TempDir other;
    vt::write_file(other.file("BIG.dat"), vt::read_file(dir.file("BIG.dat")));
    r = vorn({"-e=BIG"}, other.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "BIG - " + std::to_string(recs.size()) + " records\n");
    EXPECT_TRUE(vt::read_file(other.file("BIG")) == text) << "the exported text differs from the imported one";
}

// The converters move the record file a piece of a megabyte at a time: an
// import of a few megabytes leaves byte for byte the file that writing its
// records one at a time through the record layer makes, and an export of
// such a file, with deleted records and a free-list block among its
// records, gives back every live record across the pieces' edges.
TEST_F(BrfCv, ImportAndExportOfSeveralPiecesMatchTheRecordLayerByteForByte) {
    std::mt19937 rng(20261227);
    std::vector<std::string> recs;
    for (int i = 0; i < 16000; ++i) {
        std::string s = std::to_string(i) + ":";
        s.resize(s.size() + rng() % 300, static_cast<char>('a' + i % 26));
        recs.push_back(s);
    }
    vt::write_file(dir.file("P"), lines_of(recs));
    vt::RunResult r = vorn({"-i=P"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "P - 16000 records\n");
    const std::string imported = vt::read_file(dir.file("P.dat"));
    ASSERT_GT(imported.size(), std::size_t{2} << 20) << "more than two pieces";

    vt::TempDir other;
    std::vector<int32_t> deletes;
    for (int32_t n = 0; n < 16000; n += 7)
        deletes.push_back(n);
    make_dat(other.file("P"), recs, deletes);
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < recs.size(); ++i)
        if (i % 7 != 0)
            kept.push_back(recs[i]);
    const DatFile made = read_dat(other.file("P.dat"));
    EXPECT_NE(made.free_list, 0u);
    r = vorn({"-e=P"}, other.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "P - " + std::to_string(kept.size()) + " records\n");
    EXPECT_TRUE(vt::read_file(other.file("P")) == lines_of(kept)) << "the exported text differs";

    vt::TempDir same;
    make_dat(same.file("P"), recs);
    EXPECT_TRUE(vt::read_file(same.file("P.dat")) == imported) << "the import differs from records written singly";
}

TEST_F(BrfCv, TheNameMayCarryDatInAnyCaseAndTrailingBlanksAndIsEchoedAsGiven) {
    vt::write_file(dir.file("CUST"), "x\ny\n");
    ASSERT_EQ(vorn({"-i=CUST"}).exit_code, 0);
    const std::string dat = vt::read_file(dir.file("CUST.dat"));
    for (const std::string arg : {"CUST", "CUST.DAT", "CUST.dat", "CUST.Dat  ", "CUST  "}) {
        SCOPED_TRACE("-e=" + arg);
        ::unlink(dir.file("CUST").c_str());
        vt::RunResult r = vorn({"-e=" + arg});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, arg + " - 2 records\n");
        EXPECT_EQ(vt::read_file(dir.file("CUST")), "x\ny\n");
        EXPECT_EQ(vt::read_file(dir.file("CUST.dat")), dat) << "an export leaves the record file as it was";
    }
    // The same for an import, with the name as the next argument too, and
    // with a path.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i=NEW.DAT"}, {"-i", "NEW"}, {"-I=" + dir.file("NEW")}}) {
        SCOPED_TRACE(args.back());
        vt::write_file(dir.file("NEW"), "1\n22\n");
        ::unlink(dir.file("NEW.dat").c_str());
        vt::RunResult r = vorn(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::string given = args.size() == 2 ? args[1] : args[0].substr(3);
        EXPECT_EQ(r.out, given + " - 2 records\n");
        EXPECT_EQ(live(read_dat(dir.file("NEW.dat"))), (std::vector<std::string>{"1", "22"}));
        EXPECT_FALSE(vt::file_exists(dir.file("NEW.DAT.dat")));
    }
}

// ---------------------------------------------------------------------------
// What an import takes from its lines.
// ---------------------------------------------------------------------------

TEST_F(BrfCv, ImportTakesLinesUpToTheirEndAndAtMost3000BytesAtATime) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> recs;
    };
    const std::string x3005(3005, 'x');
    const std::vector<Case> cases = {
        {"line feeds", "a\nbb\n", {"a", "bb"}},
        {"carriage return and line feed", "a\r\nbb\r\n", {"a", "bb"}},
        {"a carriage return at the end of the text", "a\nbb\r", {"a", "bb"}},
        {"last line without line end", "a\nbb", {"a", "bb"}},
        {"a carriage return inside a line stays", "a\rb\n", {"a\rb"}},
        {"blanks are data", "  \n a \n", {"  ", " a "}},
        // The record layer keeps no records of length 0: an empty line is
        // no record.
        {"empty lines are no records", "\na\n\n\r\nbb\n\n", {"a", "bb"}},
        {"only empty lines", "\n\r\n\n", {}},
        {"an empty text", "", {}},
        {"3005 bytes: 3000, then the rest", x3005 + "\nz\n", {x3005.substr(0, 3000), x3005.substr(3000), "z"}},
        {"exactly 3000 bytes", std::string(3000, 'y') + "\nz\n", {std::string(3000, 'y'), "z"}},
        {"3000 bytes and CR LF", std::string(3000, 'y') + "\r\nz\n", {std::string(3000, 'y'), "z"}},
        {"2999 bytes and CR LF", std::string(2999, 'y') + "\r\nz\n", {std::string(2999, 'y'), "z"}},
        {"6000 bytes", std::string(6000, 'w') + "\n", {std::string(3000, 'w'), std::string(3000, 'w')}},
        // Record data holds no zero bytes: a line ends at its first one.
        {"a zero byte ends the data", std::string("ab\0cd\nef\n", 9), {"ab", "ef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir d;
        vt::write_file(d.file("T"), c.text);
        vt::RunResult r = vorn({"-i=T"}, d.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "T - " + std::to_string(c.recs.size()) + " records\n");
        const DatFile f = read_dat(d.file("T.dat"));
        EXPECT_EQ(live(f), c.recs);
        EXPECT_EQ(f.recs.size(), c.recs.size()) << "no other record is left in the file";
    }
}

// ---------------------------------------------------------------------------
// What an export writes.
// ---------------------------------------------------------------------------

TEST_F(BrfCv, ExportSkipsDeletedRecords) {
    // Deleting puts a free-list block at the end of the file, which is no
    // record either.
    make_dat(dir.file("CUST"), {"one", "two", "three", "four"}, {1, 3});
    const DatFile before = read_dat(dir.file("CUST.dat"));
    ASSERT_GT(before.recs.size(), 4u) << "a free-list block follows the records";
    vt::RunResult r = vorn({"-e=CUST"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "CUST - 2 records\n");
    EXPECT_EQ(vt::read_file(dir.file("CUST")), "one\nthree\n");

    // An export over an existing text file replaces it.
    make_dat(dir.file("NONE"), {"gone"}, {0});
    vt::write_file(dir.file("NONE"), "old\ntext\n");
    r = vorn({"-e=NONE"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "NONE - 0 records\n");
    EXPECT_EQ(vt::read_file(dir.file("NONE")), "");
}

TEST_F(BrfCv, ExportRefusesARecordThatTheImportWouldNotGiveBack) {
    struct Case {
        const char* name;
        std::string bad;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"line feed", "a\nb", "Record 1 of \"X.dat\" holds a line feed or a zero byte\n"},
        {"line feed at the end", "ab\n", "Record 1 of \"X.dat\" holds a line feed or a zero byte\n"},
        {"zero byte", std::string("a\0b", 3), "Record 1 of \"X.dat\" holds a line feed or a zero byte\n"},
        {"longer than a line", std::string(3001, 'l'), "Record 1 of \"X.dat\" is longer than 3000 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir d;
        make_dat(d.file("X"), {"fine", c.bad, "after"});
        vt::write_file(d.file("X"), "earlier export\n");
        vt::RunResult r = vorn({"-e=X"}, d.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(vt::read_file(d.file("X")), "earlier export\n") << "a refused export leaves the text file alone";
        EXPECT_EQ(dir_names(d.path()), (std::set<std::string>{"X", "X.dat"}));
    }
}

// ---------------------------------------------------------------------------
// Failures: the texts, the exit codes, and files left alone.
// ---------------------------------------------------------------------------

TEST_F(BrfCv, AnImportIntoAnExistingRecordFileIsRefusedWithoutTouchingIt) {
    vt::write_file(dir.file("CUST"), "a\n");
    make_dat(dir.file("CUST"), {"kept"});
    const std::string real = vt::read_file(dir.file("CUST.dat"));
    vt::RunResult r = vorn({"-i=CUST"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Output file \"CUST.dat\" already exists.\n");
    EXPECT_EQ(vt::read_file(dir.file("CUST.dat")), real);

    // Whatever the file holds, and under either spelling of the name.
    for (const std::string& content : {std::string(), std::string("junk")}) {
        vt::write_file(dir.file("CUST.dat"), content);
        r = vorn({"-i=CUST.DAT"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Output file \"CUST.dat\" already exists.\n");
        EXPECT_EQ(vt::read_file(dir.file("CUST.dat")), content);
    }
}

TEST_F(BrfCv, FailuresAnswerTheirTextAndExitCode1) {
    // An export of a file that the record layer cannot walk without its
    // key file: none, no header, a fixed-length header, a format that
    // must be upgraded first, a format of a later engine.
    const std::string fixed = dat_header(BRF_VERSIONED | BRF_FIXED, 2, 8, 512 + 24) + std::string(24, 'f');
    const std::string old_format = dat_header(0, 0, 0, 512);
    const std::string later = dat_header(BRF_VERSIONED, 3, 0, 512);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> dat;  // NAME.dat before the run
        std::string err;
    };
    const std::string not_var = "File \"X.dat\" is not a variable-length record file\n";
    const std::vector<Case> cases = {
        {"export without a record file", {"-e=X"}, std::nullopt, "Can not open file \"X.dat\"\n"},
        {"export of an empty name", {"-e="}, std::nullopt, "Can not open file \"\"\n"},
        {"export of a blank name", {"-e=   "}, std::nullopt, "Can not open file \"   \"\n"},
        {"export of an empty file", {"-e=X"}, "", not_var},
        {"export of a short file", {"-e=X"}, "junk", not_var},
        {"export of a fixed-length file", {"-e=X"}, fixed, not_var},
        {"export of a file of format 0", {"-e=X"}, old_format, not_var},
        {"export of a file of a later format", {"-e=X"}, later, not_var},
        {"import without a text file", {"-i=X"}, std::nullopt, "Cannot open \"X\" for input\n"},
        {"import of an empty name", {"-i="}, std::nullopt, "Cannot open \"\" for input\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir d;
        if (c.dat)
            vt::write_file(d.file("X.dat"), *c.dat);
        const std::set<std::string> before = dir_names(d.path());
        vt::RunResult r = vorn(c.args, d.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir_names(d.path()), before) << "a failed run makes no file";
        if (c.dat) {
            EXPECT_EQ(vt::read_file(d.file("X.dat")), *c.dat);
        }
    }
}

TEST_F(BrfCv, AnExportStopsAtADamagedRecordAndKeepsTheOldText) {
    // Two whole records, then one whose header says length 0.
    std::string body = dat_record(0, 0, 512, "first") + dat_record(0, 1, 533, "second");
    const uint32_t bad_at = static_cast<uint32_t>(512 + body.size());
    std::string bad(BRF_REC_HDR + BRF_TRAILER + 4, '\0');
    put_u32(bad.data(), brf_rec::number, 2);
    body += bad;
    vt::write_file(dir.file("X.dat"), dat_header(BRF_VERSIONED, 2, 0, static_cast<uint32_t>(512 + body.size())) + body);
    ASSERT_GT(bad_at, 512u);
    vt::write_file(dir.file("X"), "earlier export\n");
    vt::RunResult r = vorn({"-e=X"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Status was 17\n");
    EXPECT_EQ(vt::read_file(dir.file("X")), "earlier export\n");
    EXPECT_EQ(dir_names(dir.path()), (std::set<std::string>{"X", "X.dat"}));
}

// An export walks by position: a record whose stored number lies below its
// position (damage that v= reports) is exported once, and the export ends
// at the end of the file.  It used to go back to that record for ever,
// growing its text file; the run's file-size limit stops such a run early.
TEST_F(BrfCv, AnExportEndsOnRecordsWhoseNumbersAreNotTheirPositions) {
    const std::vector<std::string> recs = {"first", "second", "third", "fourth"};
    const struct {
        const char* name;
        std::vector<uint32_t> numbers;
    } cases[] = {
        {"every number 0", {0, 0, 0, 0}},
        {"one number below its position", {0, 1, 1, 3}},
        {"numbers counting down", {3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir d;
        std::string body;
        for (std::size_t i = 0; i < recs.size(); ++i)
            body += dat_record(0, c.numbers[i], static_cast<uint32_t>(512 + body.size()), recs[i]);
        vt::write_file(d.file("X.dat"), dat_header(BRF_VERSIONED, 2, 0, static_cast<uint32_t>(512 + body.size())) + body);
        vt::RunOptions o;
        o.args = {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" -e=X", vt::vorn_bin()};
        o.cwd = d.path();
        o.env["VORNPATH"] = inst.path();
        o.timeout_seconds = 60;
        const vt::RunResult r = vt::run_program("/bin/sh", o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "X - 4 records\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(vt::read_file(d.file("X")), lines_of(recs));
    }
}

TEST_F(BrfCv, AnExportToADirectoryCannotCreateItsText) {
    vt::TempDir d;
    make_dat(d.file("X"), {"one"});
    ASSERT_EQ(::mkdir(d.file("X").c_str(), 0755), 0);
    vt::RunResult r = vorn({"-e=X"}, d.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't create output file (X)\n");
    EXPECT_EQ(dir_names(d.path()), (std::set<std::string>{"X", "X.dat"}));
}

TEST_F(BrfCv, AnImportWhoseWriteFailsReportsItsStatusAndKeepsWhatWasWritten) {
    // The file-size limit of the run makes the record file's writes fail
    // for real (with the signal it raises ignored, a write answers EFBIG,
    // which is the record layer's no-space status 22).
    std::string text;
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "%04d", i);
        lines.push_back(std::string(id) + std::string(96, 'x'));
        text += lines.back() + "\n";
    }
    vt::write_file(dir.file("BIG"), text);
    vt::RunOptions o;
    o.args = {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" -i=BIG", vt::vorn_bin()};
    o.cwd = dir.path();
    o.env["VORNPATH"] = inst.path();
    o.timeout_seconds = 120;
    vt::RunResult r = vt::run_program("/bin/sh", o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Status was 22\n");
    // Nothing is rolled back: the records written before the failure are
    // whole and in order, and the failed one is not among them.
    const DatFile f = read_dat(dir.file("BIG.dat"));
    const std::vector<std::string> got = live(f);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), lines.size());
    EXPECT_EQ(got, std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(got.size())));
    EXPECT_EQ(vt::read_file(dir.file("BIG")), text);
}

TEST_F(BrfCv, AnImportOfATextThatCannotBeReadFails) {
    ASSERT_EQ(::mkdir(dir.file("D").c_str(), 0755), 0);
    vt::RunResult r = vorn({"-i=D"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot read \"D\"\n");
}

// ---------------------------------------------------------------------------
// The export's text file before it is complete.
// ---------------------------------------------------------------------------

// The file a process has open for writing in dir whose name is not skip,
// with its size so far: the text of an export under way ("" while none).
std::string written_in(pid_t pid, const std::string& dir, const std::string& skip, off_t* size) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::string found;
    if (DIR* d = ::opendir(fds.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string fd = fds + "/" + e->d_name;
            char target[4096];
            const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string t(target, static_cast<std::size_t>(n));
            struct stat st{};
            if (t.rfind(dir + "/", 0) == 0 && t != skip && ::stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                found = t;
                *size = st.st_size;
            }
        }
        ::closedir(d);
    }
    return found;
}

// An export killed while it writes its text (a real process, SIGKILL)
// leaves the directory as it was: the earlier text whole and no temporary
// file (it used to leave one of megabytes under a name of its own, for
// good).  The text is unnamed until it is complete.
TEST_F(BrfCv, AnExportKilledWhileItWritesLeavesNothingBehind) {
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += "line " + std::to_string(i) + std::string(140, static_cast<char>('a' + i % 26)) + "\n";
    vt::write_file(dir.file("X"), text);
    ASSERT_EQ(vorn({"-i=X"}).exit_code, 0);
    vt::write_file(dir.file("X"), "earlier export\n");
    const std::set<std::string> before = dir_names(dir.path());
    int killed = 0;
    for (int attempt = 0; attempt < 10 && killed == 0; ++attempt) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(dir.path().c_str()) != 0)
                ::_exit(127);
            ::setenv("VORNPATH", inst.path().c_str(), 1);
            ::unsetenv("VORN_KEYMAP");
            const std::string bin = vt::vorn_bin();
            ::execl(bin.c_str(), bin.c_str(), "-e=X", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Killed once part of the text is written.
        bool seen = false;
        for (;;) {
            off_t size = 0;
            if (!written_in(pid, dir.path(), dir.file("X.dat"), &size).empty() && size > 0 &&
                size < static_cast<off_t>(text.size())) {
                seen = ::kill(pid, SIGKILL) == 0;
                break;
            }
            int ws = 0;
            if (::waitpid(pid, &ws, WNOHANG) == pid) {
                vt::write_file(dir.file("X"), "earlier export\n");  // it ended first: again
                break;
            }
        }
        int ws = 0;
        if (seen && ::waitpid(pid, &ws, 0) == pid && WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL)
            ++killed;
    }
    ASSERT_EQ(killed, 1) << "no export was killed half-way";
    EXPECT_EQ(dir_names(dir.path()), before) << "nothing is left behind";
    EXPECT_EQ(vt::read_file(dir.file("X")), "earlier export\n");
    // The next export replaces the old text whole.
    const vt::RunResult r = vorn({"-e=X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(vt::read_file(dir.file("X")), text);
    EXPECT_EQ(dir_names(dir.path()), before);
}

// A text under the export's temporary name (NAME.vorn-HOST-PID) that a
// process of this host that no longer exists left is removed by the next
// export of that name; one of a live process, or of another host, stays.
TEST_F(BrfCv, AnExportRemovesTheTemporaryTextsThatDeadProcessesLeft) {
    make_dat(dir.file("X"), {"one", "two"});
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string of_dead = brf_export_temp("X", dead), of_live = brf_export_temp("X", ::getpid()),
                      of_other_host = "X.vorn-elsewhere-" + std::to_string(dead);
    ASSERT_EQ(of_dead.rfind("X.vorn-", 0), 0u);
    for (const std::string& n : {of_dead, of_live, of_other_host})
        vt::write_file(dir.file(n), "partial text\n");
    const vt::RunResult r = vorn({"-e=X"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(vt::read_file(dir.file("X")), "one\ntwo\n");
    EXPECT_EQ(dir_names(dir.path()), (std::set<std::string>{"X", "X.dat", of_live, of_other_host}));
}

}  // namespace
