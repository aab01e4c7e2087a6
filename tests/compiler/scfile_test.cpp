// The file statements authored as text, compiled by the process compiler
// over files compiled by the dictionary compiler: the emitted instructions
// beside the test assembler's encoders; a compiled process run through
// pi_exec, whose record area starts as the file's initial record; the
// compile errors of statements that name what does not exist.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "design/se.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/compiler/appl_merge.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_file.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/asm_scan.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/stmt_text.h"
#include "tests/support/test_support.h"


namespace {

// The application of the statements being written (a test suite changes it).
const char* AP = "TST";

using vts::line;

const std::string OPEN_T = "              SHARE?    FAIL   CACHE?";
const std::string READ_T = "                           HOLD   FT   BY";
const std::string WRITE_T = "                           FAIL";
const std::string BEGR_T = "                           HOLD   KEY IS";

std::string open(const char* file) { return line("OPEN", OPEN_T, {{0, AP}, {4, file}, {21, "Y"}, {29, "0"}, {38, "N"}}); }
std::string create(const char* file) {
    return line("CREATE", "              SHARE?    FAIL   CACHE", {{0, AP}, {4, file}, {21, "Y"}, {29, "0"}, {37, "NONE"}});
}
std::string close(const char* file) { return line("CLOSE", "              PHYSICAL?", {{0, AP}, {4, file}, {29, "N"}}); }
std::string read(const char* name, const char* key, const char* hold = "0") {
    return line("READ", READ_T, {{0, AP}, {4, name}, {32, hold}, {37, "0"}, {42, key}});
}
std::string write(const char* kw, const char* name) { return line(kw, WRITE_T, {{0, AP}, {4, name}, {32, "0"}}); }
std::string del(const char* file) { return line("DELETE", "", {{0, AP}, {4, file}}); }
std::string beg_read(const char* name, const char* key, const char* hold = "0") {
    return line("BEG READ", BEGR_T, {{0, AP}, {4, name}, {32, hold}, {42, key}});
}
std::string end_read(const char* name) { return line("END READ", "", {{0, AP}, {4, name}}); }
// SET field = constant.
std::string set(const char* field, const char* value) {
    return line("SET", "", {{0, AP}, {4, field}, {31, "="}, {38, value}});
}
// A customer's number and name set into the record area, then written.
std::string put(const char* no, const char* name) {
    return set("CUST NO", no) + set("CUST NAME", name) + write("WRITE", "CUST");
}

// A field of a file; its identification number is unique in the
// application (the dictionary keeps one element per number).
std::string field(const char* name, const char* base, const char* file, int seq, int key, const char* init,
                  int ident) {
    std::string s = "record\nclass 0\nname \"" + std::string(name) + "\"\nkind 1\nbase \"" + base +
                    "\"\noccurs 1\nfile " + file + "\nseq " + std::to_string(seq) + "\nident1 " +
                    std::to_string(ident) + "\nrole 1\n";
    if (key >= 0)
        s += "key " + std::to_string(key) + "\nkey_slot " + std::to_string(key) + "\nkey_order +\nkey_option 0\n";
    else
        s += "key 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n";
    if (init != nullptr)
        s += "init_text \"" + std::string(init) + "\"\n";
    return s + "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

// A group of the fields of a file from the one after it through `thru`.
std::string group(const char* name, const char* thru, const char* file, int seq, int ident) {
    std::string s = field(name, thru, file, seq, -1, nullptr, ident);
    s.replace(s.find("kind 1"), 6, "kind 2");
    return s;
}

// The fields of the files: CUST and NOTES, and three files of one record
// whose fields are groups of two members each: PAIR (6 + 10 bytes), WIDE
// (10 + 10) and NARROW (6 + 6).
std::string fields(const char* ap) {
    return std::string("file FIELD ") + ap + " 01\n" + field("CUST NO", "TEXT 6", "CUST", 1, 0, "C00009", 1) +
           field("CUST NAME", "TEXT 10", "CUST", 2, -1, "NEW", 2) +
           field("NOTE TEXT", "TEXT 10", "NOTES", 1, -1, "SEEN", 3) + group("PAIR ALL", "PAIR B", "PAIR", 1, 10) +
           field("PAIR A", "TEXT 6", "PAIR", 2, -1, "AAAAAA", 11) +
           field("PAIR B", "TEXT 10", "PAIR", 3, -1, "BBBBBBBBBB", 12) + group("WIDE ALL", "WIDE D", "WIDE", 1, 13) +
           field("WIDE C", "TEXT 10", "WIDE", 2, -1, "CCCCCCCCCC", 14) +
           field("WIDE D", "TEXT 10", "WIDE", 3, -1, "DDDDDDDDDD", 15) +
           group("NARROW ALL", "NARROW F", "NARROW", 1, 16) + field("NARROW E", "TEXT 6", "NARROW", 2, -1, "EEEEEE", 17) +
           field("NARROW F", "TEXT 6", "NARROW", 3, -1, "FFFFFF", 18);
}

const char* const DOMAIN = R"(file DOMAIN TST 01
record
class 0
name "TEXT 6"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 6
just 0
compress 0
record
class 0
name "TEXT 10"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 10
just 0
compress 0
)";

// CUST: keyed on CUST NO; NOTES: records by number.
const char* const RECORD = R"(file RECORD TST 01
record
name CUST
kind 1
org 3
row 1
record
name NOTES
kind 1
org 2
row 1
record
name PAIR
kind 1
org 1
row 1
record
name WIDE
kind 1
org 1
row 1
record
name NARROW
kind 1
org 1
row 1
)";

std::string process(const char* name, int stamp) {
    return "record\nptype 6\nname \"" + std::string(name) + "\"\nkeep 1\nstamp_day " + std::to_string(9000 + stamp) +
           "\nstamp_hund " + std::to_string(stamp) + "\nmod1 1\nmod2 2\n";
}

// The legacy lower-case forms: application, file name and their option
// columns (hold, fail, key).
std::string old_read(const char* kw, const char* file, const char* hold, const char* key) {
    return line(kw, "              HOLD      FAIL      KEY IS", {{0, AP}, {4, file}, {19, hold}, {29, "0"}, {42, key}});
}
std::string old_write(const char* kw, const char* file) {
    return line(kw, "                        FAIL", {{0, AP}, {4, file}, {29, "0"}});
}
std::string old_beg_read(const char* file, const char* key, const char* hold) {
    return line("beg read", "              HOLD                KEY IS", {{0, AP}, {4, file}, {19, hold}, {42, key}});
}
// BEG AT and END AT: IN starts at the key, EX after it; the key is a
// field of TST or a constant.
std::string range(const char* kw, const char* how, const char* key_ap, const char* key) {
    return line(kw, "", {{0, AP}, {4, "CUST"}, {13, how}, {16, key_ap}, {20, key}});
}
// ROLLBACK and SAVEPNT with a savepoint name (a constant) or none.
std::string savepoint(const char* kw, const char* name) { return line(kw, "", {{4, name}}); }

std::string statements() {
    std::string s = "application TST 01\n";
    // DROP: reads C00002 by its key with a hold and deletes it.
    s += "event 6 \"DROP\" 1\n" + open("CUST") + read("CUST", "CUST NO", "1") + del("CUST") + "      END\n";
    // ADD: writes the initial record (C00009 NEW).
    s += "event 6 \"ADD\" 1\n" + open("CUST") + write("WRITE", "CUST") + close("CUST") + "      END\n";
    // KEEP: reads C00009 with a hold and rewrites its name alone.
    s += "event 6 \"KEEP\" 1\n" + open("CUST") + read("CUST", "CUST NO", "1") + write("REWRITE", "CUST NAME") +
         "      END\n";
    // COUNT: one NOTES record per CUST record, in a read loop.
    s += "event 6 \"COUNT\" 1\n" + open("CUST") + open("NOTES") + beg_read("CUST", "CUST NO") +
         write("WRITE", "NOTES") + end_read("CUST") + "      END\n";
    // NOFILE and NOKEY: statements that name a file that is not there, and
    // a key field that is not a key of the file.
    s += "event 6 \"NOFILE\" 1\n" + open("NOWHERE") + "      END\n";
    s += "event 6 \"MAKE\" 1\n" + create("CUST") + create("NOTES") + "      END\n";
    s += "event 6 \"PROBE\" 1\n" + line("IF EXIST", "                        FAIL", {{0, AP}, {4, "CUST"}, {29, "0"}}) +
         "      END\n";
    s += "event 6 \"NOKEY\" 1\n" + open("CUST") + read("CUST", "CUST NAME") + "      END\n";
    // The processes of a file's life, run one after the other over the
    // same data files.
    s += "event 6 \"PUT\" 1\n" + open("CUST") + put("C00003", "GAMMA") + put("C00001", "ALPHA") +
         put("C00002", "BETA") + close("CUST") + "      END\n";
    s += "event 6 \"RENAME\" 1\n" + open("CUST") + set("CUST NO", "C00002") + read("CUST", "CUST NO", "1") +
         set("CUST NAME", "BETTER") + write("REWRITE", "CUST NAME") + "      END\n";
    s += "event 6 \"REMOVE\" 1\n" + open("CUST") + set("CUST NO", "C00001") + read("CUST", "CUST NO", "1") +
         del("CUST") + "      END\n";
    s += "event 6 \"TWICE\" 1\n" + open("CUST") + put("C00003", "AGAIN") + "      END\n";
    s += "event 6 \"NEWCUST\" 1\n" + create("CUST") + close("CUST") + "      END\n";
    // MARK: every record, read in a loop with a hold, rewritten with a new
    // name.
    s += "event 6 \"MARK\" 1\n" + open("CUST") + beg_read("CUST", "CUST NO", "1") + set("CUST NAME", "SEEN") +
         write("REWRITE", "CUST NAME") + end_read("CUST") + "      END\n";
    // NOTES by record number: three records written, the second read back
    // by a constant number.
    s += "event 6 \"NUMBERS\" 1\n" + create("NOTES") + set("NOTE TEXT", "FIRST") + write("WRITE", "NOTES") +
         set("NOTE TEXT", "SECOND") + write("WRITE", "NOTES") + set("NOTE TEXT", "THIRD") + write("WRITE", "NOTES") +
         set("NOTE TEXT", "NONE") + read("NOTES", "2") + "      END\n";
    s += "event 6 \"BADNO\" 1\n" + open("NOTES") + read("NOTES", "NO SUCH FIELD") + "      END\n";
    // The legacy forms: a record written, read with a hold and rewritten;
    // then every record renamed in a read loop.
    s += "event 6 \"OLDWAYS\" 1\n" + open("CUST") + set("CUST NO", "C00005") + set("CUST NAME", "OLD") +
         old_write("write", "CUST") + set("CUST NAME", "LOST") + old_read("read", "CUST", "1", "CUST NO") +
         set("CUST NAME", "OLDER") + old_write("rewrite", "CUST") + "      END\n";
    s += "event 6 \"OLDLOOP\" 1\n" + open("CUST") + old_beg_read("CUST", "CUST NO", "1") + set("CUST NAME", "LOOPED") +
         old_write("rewrite", "CUST") + line("end read", "", {{0, AP}, {4, "CUST"}}) + "      END\n";
    // A read loop over the range C00002 to C00003 (both ends in), and one
    // that starts after C00001.
    s += "event 6 \"RANGE\" 1\n" + open("CUST") + set("CUST NO", "C00002") + range("BEG AT", "IN", AP, "CUST NO") +
         set("CUST NO", "C00003") + range("END AT", "IN", AP, "CUST NO") + beg_read("CUST", "CUST NO", "1") +
         set("CUST NAME", "IN RANGE") + write("REWRITE", "CUST NAME") + end_read("CUST") + "      END\n";
    s += "event 6 \"AFTER\" 1\n" + open("CUST") + set("CUST NO", "C00001") + range("BEG AT", "EX", AP, "CUST NO") +
         beg_read("CUST", "CUST NO", "1") + set("CUST NAME", "AFTER") + write("REWRITE", "CUST NAME") +
         end_read("CUST") + "      END\n";
    s += "event 6 \"ATNOTES\" 1\n" + open("NOTES") +
         line("BEG AT", "", {{0, AP}, {4, "NOTES"}, {13, "IN"}, {16, AP}, {20, "CUST NAME"}}) + "      END\n";
    // Group moves: PAIR into a longer group, a shorter one and a plain
    // field; a text constant into a group.
    auto set_fld = [](const char* target, const char* source) {
        return line("SET", "", {{0, AP}, {4, target}, {31, "="}, {34, AP}, {38, source}});
    };
    s += "event 6 \"GROUPS\" 1\n" + set_fld("WIDE ALL", "PAIR ALL") + set_fld("NARROW ALL", "PAIR ALL") +
         set_fld("CUST NAME", "PAIR ALL") + "      END\n";
    s += "event 6 \"INTOGROUP\" 1\n" + set_fld("PAIR ALL", "WIDE ALL") + set_fld("NARROW ALL", "CUST NAME") +
         set("WIDE ALL", "TWELVE CHARS") + "      END\n";
    // A file passed by its file area and its record area.
    s += "event 6 \"PASSFILE\" 1\n" +
         line("PASS", "                                                SHARE?", {{0, AP}, {4, "CUST"}, {31, "FILE"}, {55, "N"}}) +
         line("PASS", "                                                SHARE?", {{0, AP}, {4, "CUST"}, {31, "RECORD"}, {55, "N"}}) +
         "      END\n";
    s += "event 6 \"ATCODE\" 1\n" + open("CUST") + range("BEG AT", "EX", AP, "CUST NO") +
         range("END AT", "IN", AP, "CUST NO") + "      END\n";
    s += "event 6 \"RECNO\" 1\n" + open("NOTES") + read("NOTES", "12") + "      END\n";
    s += "event 6 \"TRANS\" 1\n" + savepoint("SAVEPNT", "SP1") + savepoint("ROLLBACK", "SP1") +
         savepoint("ROLLBACK", "") + line("COMMIT", "", {}) + "      END\n";
    return s;
}

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\ncreated_day 740000\ncreated_hund 1234\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
        {"SYSDIR.rec+", "record\nap TST\nver 01\nname PROCESS\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname STMT\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname FILE\nfms_no 1\nverify 0\n"
                        "record\nap TST\nver 01\nname ELEMENT\nfms_no 1\nverify 0\n"
                        "record\ndb TS1\nap TST\nname CUST\nfms_no 1\nverify 0\n"
                        "record\ndb TS1\nap TST\nname NOTES\nfms_no 1\nverify 0\n"},
        {"PROCESS_TST.rec", "file PROCESS TST 01\n" + process("DROP", 1) + process("ADD", 2) +
                                process("COUNT", 3) + process("NOFILE", 4) + process("NOKEY", 5) +
                                process("KEEP", 6) + process("PROBE", 7) + process("MAKE", 8) +
                                process("PUT", 9) + process("RENAME", 10) + process("REMOVE", 11) +
                                process("TWICE", 12) + process("NEWCUST", 13) + process("MARK", 14) +
                                process("NUMBERS", 15) + process("BADNO", 16) + process("OLDWAYS", 17) +
                                process("OLDLOOP", 18) + process("RANGE", 19) + process("AFTER", 20) +
                                process("ATNOTES", 21) + process("TRANS", 22) + process("ATCODE", 23) +
                                process("RECNO", 24) + process("GROUPS", 25) + process("INTOGROUP", 26) +
                                process("PASSFILE", 27)},
        {"STMT.stmt", statements()},
    };
    return f;
}

// Compiles the fields and files of TST into the installation.
void compile_dictionary(const std::string& inst) {
    vt::TempDir d;
    vt::write_file(d.file("DOMAIN.rec"), DOMAIN);
    vt::write_file(d.file("RECORD.rec"), RECORD);
    vt::write_file(d.file("FIELD.rec"), fields("TST"));
    vt::RunOptions o;
    o.args = {"--compile", inst, d.file("DOMAIN.rec"), d.file("RECORD.rec"), d.file("FIELD.rec")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

pcb* loaded_for = nullptr;
// The control block of the run, kept only when its module was got: the
// control block of a process whose compile failed is freed with its level.
void* recording_loader(pcb* p, int show) {
    void* m = pl_get(p, show);
    loaded_for = m != nullptr ? p : nullptr;
    return m;
}

struct FileStatements : ::testing::Test {
    pt::Installation inst{files()};
    arb* errs = nullptr;

    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        compile_dictionary(inst.path());
        // The loader rewrote files in another process: descriptors cached
        // before are dropped before the engine opens its own.
        vtc::park_descriptors();
        inst.start();
        errs = vtc::start_compiling();
        ASSERT_NE(errs, nullptr);
    }
    void TearDown() override {
        vtc::stop_compiling(errs);
    }

    struct Run {
        uint32_t status = 0;
        uint32_t id_status = 0;
        std::string cust_area;  // the CUST record area after the run
        std::string notes_area;  // the NOTES record area
        std::map<std::string, std::string> groups;  // the PAIR, WIDE and NARROW record areas
        std::vector<std::string> cust;  // the CUST records after the run, in key order
    };
    // The records of a file the module declares, read back in key order
    // through the file manager from the file's own descriptor.
    static std::vector<std::string> file_records(em* m, const char* file8, uint16_t len) {
        std::vector<std::string> out;
        uint8_t key[11];
        std::memcpy(key, AP, 3);
        std::memcpy(key + 3, file8, 8);
        pi_cfi* c = pi_get_cfi(m, key);
        if (c == nullptr)
            return out;
        fdb f = c->f;
        if (f.db[0] <= ' ')
            std::memcpy(f.db, "TS1", 3);
        if (FM_OPEN(&f, com->sess_scope, 0, 1, 15) != 1 || f.req == nullptr) {
            ADD_FAILURE() << "open " << file8 << ": " << f.status;
            return out;
        }
        arb* a = f.req;
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->rec_len = len;
        a->key_no = 0;
        a->flags = AF_FIRST;
        if (fm_start(a) == 1) {
            a->flags = 0;
            while (fm_rdnxt(a) == 1) {
                out.emplace_back(reinterpret_cast<const char*>(r.data()), len);
                a->flags = 0;
            }
        }
        a->rec = nullptr;
        FM_CLOSE(a, 0);
        return out;
    }
    // Runs a process as a SUBPROCESS of a caller; with_file reads the CUST
    // records back after the run.
    Run run(const char* name, bool with_file = false) {
        pcb parent;
        put_text(parent.rec, pcb_rec::ap, "TST");
        put_text(parent.rec, pcb_rec::ver, "01");
        parent.rec[pcb_rec::ptype] = PT_SUBROUTINE;
        put_text(parent.rec, pcb_rec::name, "CALLER");
        parent.rec[pcb_rec::inv_type] = INV_DETACHED;
        std::memcpy(com->cur_db, "TS1", 3);
        pt::Pdf pd(&parent, "TS1");
        pt::Invoc c;
        c.ident("TST", "01", PT_SUBROUTINE, name).type(INV_SUBPROCESS).parent(&parent);
        loaded_for = nullptr;
        pi_module_loader = recording_loader;
        pi_exec(c.b);
        pi_module_loader = pl_get;
        Run out;
        out.status = c.status();
        if (loaded_for != nullptr) {
            if (const uint8_t* e11 = pdf_area(loaded_for, pdf::IDENT))
                out.id_status = get_u32(e11, pdf::id_status);
            if (const uint8_t* r = pi_find_fld_addr(loaded_for, "TST", "CUST    "))
                out.cust_area.assign(reinterpret_cast<const char*>(r), 16);
            if (const uint8_t* r = pi_find_fld_addr(loaded_for, "TST", "NOTES   "))
                out.notes_area.assign(reinterpret_cast<const char*>(r), 10);
            for (const auto& [file, len] : {std::pair<const char*, std::size_t>{"PAIR    ", 16},
                                            {"WIDE    ", 20}, {"NARROW  ", 12}})
                if (const uint8_t* r = pi_find_fld_addr(loaded_for, "TST", file))
                    out.groups[std::string(file, 0, std::strcspn(file, " "))].assign(reinterpret_cast<const char*>(r),
                                                                                    len);
            if (with_file && loaded_for->module != nullptr)
                out.cust = file_records(loaded_for->module, "CUST    ", 16);
            if (loaded_for->module != nullptr)
                put_u32(loaded_for->module->hdr, em_hdr::use_count,
                        get_u32(loaded_for->module->hdr, em_hdr::use_count) - 1);
            loaded_for->module = nullptr;
            pi_del_family(get_u32(loaded_for->rec, pcb_rec::family), 1);
        }
        pd.detach();
        return out;
    }
    // The messages of the compile-error records.
    std::vector<uint32_t> compile_errors() {
        std::vector<uint32_t> out;
        for (uint32_t n = 1;; ++n) {
            std::vector<uint8_t> r(cmpl_err_rec::size);
            errs->rec = r.data();
            errs->rec_len = cmpl_err_rec::size;
            errs->rec_no = n;
            errs->flags = AF_BY_RECNO;
            if (fm_read(errs) != 1)
                break;
            out.push_back(get_u32(r.data(), cmpl_err_rec::msg));
        }
        errs->rec = nullptr;
        return out;
    }
};

TEST_F(FileStatements, TheRecordAreaStartsAsTheFilesInitialRecord) {
    Run r = run("PROBE");
    EXPECT_EQ(r.status, TRAP_NO_MAIN);
    EXPECT_EQ(compile_errors(), std::vector<uint32_t>{});
    EXPECT_EQ(r.cust_area, "C00009NEW       ");
}

TEST_F(FileStatements, UnknownFilesAndKeysAreCompileErrors) {
    struct Case {
        const char* proc;
        uint32_t msg;
    };
    for (const Case& c : {Case{"NOFILE", 102450}, Case{"NOKEY", 103000}}) {
        SCOPED_TRACE(c.proc);
        Run r = run(c.proc);
        // The invocation of a process whose compile failed ends as cancelled.
        EXPECT_EQ(r.status, TRAP_CANCEL);
        std::vector<uint32_t> e = compile_errors();
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.back(), c.msg);
    }
}

// Processes run one after the other over the same native data file: the
// first creates it, each leaves the file's records as its row says, read
// back in key order through the file manager.  A write of a key that is
// there fails: the file keeps its record and the process goes on with the
// file manager's status in its identification fields.
TEST_F(FileStatements, ProcessesWriteReadRewriteAndDeleteRecordsOfARealFile) {
    const std::string gamma = "C00003GAMMA     ";
    struct Step {
        const char* proc;
        uint32_t id_status;
        std::vector<std::string> cust;
    };
    const Step steps[] = {
        {"NEWCUST", 0, {}},
        {"PUT", 0, {"C00001ALPHA     ", "C00002BETA      ", gamma}},
        {"RENAME", 0, {"C00001ALPHA     ", "C00002BETTER    ", gamma}},
        {"REMOVE", 0, {"C00002BETTER    ", gamma}},
        {"TWICE", FM_ST_DUPLICATE, {"C00002BETTER    ", gamma}},
        {"MARK", 0, {"C00002SEEN      ", "C00003SEEN      "}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.proc);
        Run r = run(st.proc, true);
        EXPECT_EQ(r.status, TRAP_NO_MAIN);
        EXPECT_EQ(compile_errors(), std::vector<uint32_t>{});
        EXPECT_EQ(r.id_status, st.id_status);
        EXPECT_EQ(r.cust, st.cust);
    }
}

// The legacy lower-case statements run as their newer forms, and BEG AT /
// END AT bound a read loop: each row's process runs over the file the rows
// before it left.
TEST_F(FileStatements, LegacyFormsAndKeyRangesOverARealFile) {
    struct Step {
        const char* proc;
        std::vector<std::string> cust;
    };
    const Step steps[] = {
        {"NEWCUST", {}},
        {"PUT", {"C00001ALPHA     ", "C00002BETA      ", "C00003GAMMA     "}},
        {"RANGE", {"C00001ALPHA     ", "C00002IN RANGE  ", "C00003IN RANGE  "}},
        {"AFTER", {"C00001ALPHA     ", "C00002AFTER     ", "C00003AFTER     "}},
        {"OLDWAYS", {"C00001ALPHA     ", "C00002AFTER     ", "C00003AFTER     ", "C00005OLDER     "}},
        {"OLDLOOP", {"C00001LOOPED    ", "C00002LOOPED    ", "C00003LOOPED    ", "C00005LOOPED    "}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.proc);
        Run r = run(st.proc, true);
        EXPECT_EQ(r.status, TRAP_NO_MAIN);
        EXPECT_EQ(compile_errors(), std::vector<uint32_t>{});
        EXPECT_EQ(r.id_status, 0u);
        EXPECT_EQ(r.cust, st.cust);
    }
}

// A file of records by number: written in order, the second read back by
// a constant record number.
TEST_F(FileStatements, ReadByRecordNumber) {
    Run r = run("NUMBERS");
    EXPECT_EQ(r.status, TRAP_NO_MAIN);
    EXPECT_EQ(compile_errors(), std::vector<uint32_t>{});
    EXPECT_EQ(r.id_status, 0u);
    EXPECT_EQ(r.notes_area, "SECOND    ");
}

// A SET between groups moves member by member: a longer target is
// blank-filled behind the source, a shorter one takes what fits; a plain
// field takes the group's first bytes; a constant fills a group as one
// text.
TEST_F(FileStatements, GroupMovesCutTheMembersIntoFragments) {
    struct Case {
        const char* proc;
        std::map<std::string, std::string> groups;
        std::string cust;
    };
    const Case cases[] = {
        {"GROUPS",
         {{"PAIR", "AAAAAABBBBBBBBBB"}, {"WIDE", "AAAAAABBBBBBBBBB    "}, {"NARROW", "AAAAAABBBBBB"}},
         "C00009AAAAAABBBB"},
        {"INTOGROUP",
         {{"PAIR", "CCCCCCCCCCDDDDDD"}, {"WIDE", "TWELVE CHARS        "}, {"NARROW", "NEW         "}},
         "C00009NEW       "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc);
        Run r = run(c.proc);
        EXPECT_EQ(r.status, TRAP_NO_MAIN);
        EXPECT_EQ(compile_errors(), std::vector<uint32_t>{});
        EXPECT_EQ(r.groups, c.groups);
        EXPECT_EQ(r.cust_area, c.cust);
    }
}

// Savepoints, rollbacks and a commit on native files run through.
TEST_F(FileStatements, TransactionStatementsRun) {
    Run r = run("TRANS");
    EXPECT_EQ(r.status, TRAP_NO_MAIN);
    EXPECT_EQ(compile_errors(), std::vector<uint32_t>{});
}

TEST_F(FileStatements, RecordNumbersAndRangesThatCannotBe) {
    struct Case {
        const char* proc;
        uint32_t msg;
    };
    // A record number that is neither a number nor a field; a range over
    // a file of records by number whose key is a text field.
    for (const Case& c : {Case{"BADNO", 103010}, Case{"ATNOTES", 103010}}) {
        SCOPED_TRACE(c.proc);
        Run r = run(c.proc);
        EXPECT_EQ(r.status, TRAP_CANCEL);
        std::vector<uint32_t> e = compile_errors();
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.back(), c.msg);
    }
}

// The instructions of the file statements, compiled into the test runner's
// module and laid beside the test assembler's encoders.  The runner's module
// has the predefined areas 1 to 17; the compile's areas follow: CUST's
// record area and file area, NOTES's record and file areas, then the
// read-loop area, in the order the statements name them.
constexpr uint32_t CUST_FILE = 19, NOTES_FILE = 21, LOOP = 22;

class FileStatementCode : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        const char* inst = std::getenv("VORNPATH");
        ASSERT_NE(inst, nullptr);
        vt::TempDir d;
        AP = "T27";
        std::string stmts = statements();
        stmts.replace(stmts.find("application TST"), 15, "application T27");
        AP = "TST";
        vt::write_file(d.file("STMT.stmt"), stmts);
        std::string dom = DOMAIN, rec = RECORD;
        dom.replace(dom.find("TST"), 3, "T27");
        rec.replace(rec.find("TST"), 3, "T27");
        vt::write_file(d.file("APPL.rec"), "file APPL\nrecord\nap T27\nver 01\ncreated_day 740000\ncreated_hund 1\n");
        vtc::merge_appl(d.file("APPL.rec"));
        vt::write_file(d.file("DOMAIN.rec"), dom);
        vt::write_file(d.file("RECORD.rec"), rec);
        vt::write_file(d.file("FIELD.rec"), fields("T27"));
        vt::RunOptions o;
        // NOKEY reads by a field that is no key, which the statement
        // editor refuses: kept (--force) for the compiler's own refusal.
        o.args = {"--compile", "--force", inst, d.file("APPL.rec"), d.file("DOMAIN.rec"), d.file("RECORD.rec"),
                  d.file("FIELD.rec"), d.file("STMT.stmt")};
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        vtc::park_descriptors();
    }
    // The first instruction record of a process compiled into the runner.
    std::vector<uint8_t> compiled(const char* name) {
        std::vector<uint8_t> proc(proc_rec::size, ' ');
        proc[proc_rec::ptype] = PT_SUBROUTINE;
        put_text(proc.data(), proc_rec::name.off, proc_rec::name.len, name);
        pc = pc_blk{};
        pc.proc = proc.data();
        pc.module = run.m;
        pc.p = run.p;
        std::memcpy(pc.ap, "T27", 3);
        std::memcpy(pc.ver, "01", 2);
        std::memcpy(pc.lang, "ENG", 3);
        std::vector<uint8_t> out;
        if (!pc_cmpl(&pc)) {
            ADD_FAILURE() << name << ": the compile failed, " << pc.err_count << " errors";
            return out;
        }
        arb* a = run.m->sub[EMS_INST];
        out.assign(INST_REC_LEN, 0);
        a->rec = out.data();
        a->rec_len = INST_REC_LEN;
        a->rec_no = 1;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            out.clear();
        a->rec = nullptr;
        return out;
    }
    void TearDown() override {
        delete[] run.m->area_desc;
        run.m->area_desc = nullptr;
    }
    iirun::Proc run;
    pc_blk pc;
};

TEST_F(FileStatementCode, EachStatementEmitsTheAssemblersInstruction) {
    const iiasm::FieldMap name_part = {{6, 10}};
    const uint8_t alpha = 1;  // the element type of the fixture's text fields
    struct Case {
        const char* proc;
        std::vector<iiasm::Inst> want;
    };
    const Case cases[] = {
        {"DROP",
         {iiasm::OPEN(10, CUST_FILE, '1', 0, '0'), iiasm::READ(10, CUST_FILE, 0, 64, 0, 6, 0, alpha),
          iiasm::DELETE(CUST_FILE), iiasm::END_STMT(), iiasm::END()}},
        {"ADD",
         {iiasm::OPEN(10, CUST_FILE, '1', 0, '0'), iiasm::WRITE(10, CUST_FILE, 0), iiasm::CLOSE(CUST_FILE, '0'),
          iiasm::END_STMT(), iiasm::END()}},
        {"KEEP",
         {iiasm::OPEN(10, CUST_FILE, '1', 0, '0'), iiasm::READ(10, CUST_FILE, 0, 64, 0, 6, 0, alpha),
          iiasm::REWRITE(10, CUST_FILE, 0, name_part), iiasm::END_STMT(), iiasm::END()}},
        {"MAKE",
         {iiasm::CREATE(10, CUST_FILE, '1', 0, ' '), iiasm::CREATE(10, NOTES_FILE, '1', 0, ' '), iiasm::END_STMT(),
          iiasm::END()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc);
        iiasm::Asm a;
        for (const iiasm::Inst& i : c.want)
            a.emit(i);
        const std::vector<uint8_t> got = compiled(c.proc);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(iiasm::hex(got), iiasm::hex(a.inst_records()[0]));
        TearDown();
        run.~Proc();
        new (&run) iirun::Proc();
    }
}

TEST_F(FileStatementCode, AReadLoopCarriesItsExitAfterEndRead) {
    const std::vector<uint8_t> got = compiled("COUNT");
    ASSERT_FALSE(got.empty());
    iiasm::Asm a;
    iiasm::Label after = a.label();
    a.emit(iiasm::OPEN(10, CUST_FILE, '1', 0, '0'));
    a.emit(iiasm::OPEN(10, NOTES_FILE, '1', 0, '0'));
    a.emit(iiasm::BEG_READ_START(CUST_FILE, LOOP, 0, 6, 0));
    a.emit(iiasm::BEG_READ(CUST_FILE, LOOP, 0), {{12, after}});
    a.emit(iiasm::WRITE(10, NOTES_FILE, 0));
    a.emit(iiasm::END_READ(LOOP));
    a.bind(after);
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    EXPECT_EQ(iiasm::hex(got), iiasm::hex(a.inst_records()[0]));
}

// Ranges, a read by record number and the transaction statements: the
// constant and field loads are taken from the emitted code (their numbers
// depend on the compile), everything else is the assembler's.
TEST_F(FileStatementCode, RangesRecordNumbersAndSavepoints) {
    const uint32_t FIRST_FILE = CUST_FILE;  // the file area of the first file a process names
    struct Case {
        const char* proc;
        // The expected code, given the reference operands (at 4) of the
        // CNST and IRA loads in the order they come.
        std::function<std::vector<iiasm::Inst>(const std::vector<uint32_t>&)> want;
        std::size_t loads;
    };
    const Case cases[] = {
        {"ATCODE",
         [&](const std::vector<uint32_t>& r) {
             return std::vector<iiasm::Inst>{iiasm::OPEN(10, FIRST_FILE, '1', 0, '0'), iiasm::IRA(1, r[0]),
                                             iiasm::BEG_AT(FIRST_FILE, 6, 16, {{0, 6}}, 1), iiasm::IRA(1, r[1]),
                                             iiasm::END_AT(FIRST_FILE, 6, 0, {{0, 6}}, 1), iiasm::END_STMT(),
                                             iiasm::END()};
         },
         2},
        {"RECNO",
         [&](const std::vector<uint32_t>& r) {
             const uint8_t binary = 5;
             return std::vector<iiasm::Inst>{iiasm::OPEN(10, FIRST_FILE, '1', 0, '0'), iiasm::CNST(1, r[0]),
                                             iiasm::READ(10, FIRST_FILE, 0, 0, 0, 4, 0, binary), iiasm::END_STMT(),
                                             iiasm::END()};
         },
         1},
        {"GROUPS",
         [&](const std::vector<uint32_t>& r) {
             const uint32_t blank = iiasm::NOP_092_BLANK;
             return std::vector<iiasm::Inst>{
                 iiasm::IRA(1, r[0]),         iiasm::IRA(2, r[1]),        iiasm::NOP_092(6, 0, 0),
                 iiasm::NOP_092(4, 6, 6),     iiasm::NOP_092(6, 10, 10),  iiasm::NOP_092(4, blank, 16),
                 iiasm::IRA(1, r[2]),
                 iiasm::IRA(2, r[3]),         iiasm::NOP_092(6, 0, 0),    iiasm::NOP_092(6, 6, 6),
                 iiasm::IRA(1, r[4]),         iiasm::IRA(2, r[5]),        iiasm::NOP_092(6, 0, 0),
                 iiasm::NOP_092(4, 6, 6),     iiasm::END_STMT(),          iiasm::END()};
         },
         6},
        {"PASSFILE",
         [&](const std::vector<uint32_t>& r) {
             // PASS (26, 632 bytes): the entries carry the record length
             // (at 4) and the kind (at 12), and no element.
             auto pass_file = [](uint8_t kind) { return iiasm::Inst(26, 632).u32(4, 16).u8(12, kind); };
             return std::vector<iiasm::Inst>{iiasm::IRA(1, r[0]), pass_file(2), iiasm::IRA(1, r[1]), pass_file(3),
                                             iiasm::END_STMT(), iiasm::END()};
         },
         2},
        {"TRANS",
         [&](const std::vector<uint32_t>& r) {
             return std::vector<iiasm::Inst>{iiasm::CNST(1, r[0]), iiasm::SAVEPOINT(), iiasm::CNST(1, r[1]),
                                             iiasm::ROLLBACK(0), iiasm::ROLLBACK(1), iiasm::COMMIT(),
                                             iiasm::END_STMT(), iiasm::END()};
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proc);
        const std::vector<uint8_t> got = compiled(c.proc);
        ASSERT_FALSE(got.empty());
        // The loads' references, found by their opcodes in the stream the
        // expected code lays out (each load is 8 bytes).
        std::vector<uint32_t> refs(c.loads, 0);
        for (int pass = 0; pass < 2; ++pass) {
            iiasm::Asm a;
            std::size_t at = 0, k = 0;
            for (const iiasm::Inst& i : c.want(refs)) {
                const uint16_t op = get_u16(i.data().data(), 0);
                bool load = false;
                for (int n = 1; n <= 4; ++n)
                    load = load || op == get_u16(iiasm::CNST(n, 0).data().data(), 0) ||
                           op == get_u16(iiasm::IRA(n, 0).data().data(), 0);
                if (load && k < refs.size() && at + 8 <= got.size())
                    refs[k++] = get_u32(got.data(), at + 4);
                at += i.data().size();
                a.emit(i);
            }
            if (pass == 1) {
                EXPECT_EQ(iiasm::hex(got), iiasm::hex(a.inst_records()[0]));
            }
        }
        TearDown();
        run.~Proc();
        new (&run) iirun::Proc();
    }
}

}  // namespace
