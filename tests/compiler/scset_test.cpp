// SET and the field statements compiled from statement text and run: a
// Subroutine of an installation made from text, whose work fields are
// designed as DOMAIN and FIELD records and compiled by the dictionary
// compiler, is compiled through the loader and run by pi_exec; the work
// fields' stored bytes are read from the process's data areas afterwards.
// The emitted instructions of known moves also match the assembler's
// encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/ibmove.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "design/se.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace {
// An owner number: the area kind times a million plus the sequence.
constexpr uint32_t ANO_KIND = 1000000;
}  // namespace

namespace {

// A statement line: the keyword at column 6, each operand at 15 + its
// column.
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
    return l;
}
// SET target = source: a field of TST, or a constant when ap is blank.
std::string set(const char* target, const char* source, const char* src_ap = "TST") {
    return line("SET", {{0, "TST"}, {4, target}, {31, "="}, {34, src_ap}, {38, source}});
}

const char* const DOMAINS = R"(file DOMAIN TST 01
record
class 0
name "TEXT 4"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 4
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
record
class 0
name "TEXT 12"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 12
just 0
compress 0
record
class 0
name "PACKED 7 2"
type 1
format 2
mask1 "9999999.99-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "PACKED 5 0"
type 1
format 2
mask1 "99999-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "PACKED 3 1"
type 1
format 2
mask1 "999.9-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "BINARY 4"
type 1
format 1
mask1 "9999-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "BINARY 9"
type 1
format 1
mask1 "999999999-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "BINARY 2D"
type 1
format 1
mask1 "99999.99-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "VARIABLE"
type 1
format 3
mask1 "ZZZZZZZZZ9.99-"
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
record
class 0
name "YES NO"
type 3
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
)";

std::string work_field(const char* name, const char* domain) {
    return std::string("record\nclass 1\nname \"") + name + "\"\nkind 1\nbase \"" + domain +
           "\"\noccurs 1\nrole 1\nkey 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n"
           "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

// The work fields of the test application: name, domain.
const std::vector<std::pair<const char*, const char*>>& fields() {
    static const std::vector<std::pair<const char*, const char*>> f = {
        {"A4", "TEXT 4"},       {"A10", "TEXT 10"},      {"A12", "TEXT 12"},     {"A10B", "TEXT 10"},
        {"P72", "PACKED 7 2"},  {"P72B", "PACKED 7 2"},  {"P50", "PACKED 5 0"},  {"P31", "PACKED 3 1"},
        {"B4", "BINARY 4"},     {"B9", "BINARY 9"},      {"V", "VARIABLE"},      {"VB", "VARIABLE"},
        {"L", "YES NO"},        {"LB", "YES NO"},        {"P50B", "PACKED 5 0"}, {"B2D", "BINARY 2D"},
        {"P31B", "PACKED 3 1"}, {"A12B", "TEXT 12"},     {"A10C", "TEXT 10"},    {"A4B", "TEXT 4"},
        {"LC", "YES NO"},       {"LD", "YES NO"},        {"LE", "YES NO"},       {"LF", "YES NO"},
        {"P31C", "PACKED 3 1"}, {"B4B", "BINARY 4"},     {"VC", "VARIABLE"},     {"P72C", "PACKED 7 2"},
        {"A10D", "TEXT 10"},    {"B4C", "BINARY 4"},     {"VD", "VARIABLE"},
    };
    return f;
}

std::string field_text() {
    std::string s = "file FIELD TST 01\n";
    for (const auto& [name, dom] : fields())
        s += work_field(name, dom);
    return s;
}

// All the processes of the tests, loaded once into the runner's
// installation with the application's dictionary.
const std::map<std::string, std::string>& processes();

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    const char* inst = std::getenv("VORNPATH");
    ASSERT_NE(inst, nullptr);
    vt::TempDir d;
    vt::write_file(d.file("APPL.rec"), "file APPL\nrecord\nap TST\nver 01\nname \"Set test\"\ndisp1_num1 255\n"
                                       "disp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\ncreated_day 740000\n"
                                       "created_hund 1234\ncopy_day 740000\ncopy_hund 1234\n");
    vt::write_file(d.file("DOMAIN.rec"), DOMAINS);
    vt::write_file(d.file("FIELD.rec"), field_text());
    // The work fields are compiled with the application's records, of
    // which it has none.
    vt::write_file(d.file("RECORD.rec"), "file RECORD TST 01\n");
    std::string stmts = "application TST 01\n";
    for (const auto& [name, text] : processes())
        stmts += "event 6 \"" + name + "\" 1\n" + text + "      END\n";
    vt::write_file(d.file("STMT.stmt"), stmts);
    vt::RunOptions o;
    o.args = {"--compile",          inst, d.file("APPL.rec"), d.file("DOMAIN.rec"), d.file("FIELD.rec"),
              d.file("RECORD.rec"), d.file("STMT.stmt")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    fd_cache_reset();
    loaded = true;
}

// The records of a subfile by record number.
std::vector<std::vector<uint8_t>> records(arb* a, std::size_t len) {
    std::vector<std::vector<uint8_t>> out;
    if (a == nullptr)
        return out;
    for (uint32_t n = 1;; ++n) {
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(len);
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            break;
        out.push_back(r);
    }
    a->rec = nullptr;
    return out;
}

// A process of the fixture compiled by the process compiler into a real
// process context (control block, module, data areas) and its event point
// 1 run through the execution loop.  The compile's data areas become
// blocks of the runner, one per area, zero-filled.
class SetRun : public testing::Test {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        fdb f;
        INIT_IN_FDB(&f);
        f.rec_len = cmpl_err_rec::size;
        f.db[1] = 'C';
        f.db[2] = 'E';
        f.scope = 0;
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
        errs_ = f.req;
        cmpl_err_arb = errs_;
    }
    void TearDown() override {
        run_.m->area_desc = nullptr;
        cmpl_err_arb = nullptr;
        if (errs_ != nullptr)
            fm__close(errs_);
    }

    // Compiles the process; true when it compiled.
    bool compile(const char* name, uint8_t ptype = PT_SUBROUTINE) {
        proc_.assign(proc_rec::size, ' ');
        proc_[proc_rec::ptype] = ptype;
        put_text(proc_.data(), proc_rec::name.off, proc_rec::name.len, name);
        for (int i = 0; i < 8; ++i)
            proc_[proc_rec::stamp.off + i] = static_cast<uint8_t>(0x30 + i);
        base_ = get_u32(run_.m->hdr, em_hdr::area_count);
        // The area descriptors come from the module's pool, which outlives
        // the compile.
        if (run_.m->pool == nullptr)
            run_.m->pool = mm_create_pool(" SCSETTEST ", com->sess_scope);
        pc_ = pc_blk{};
        pc_.proc = proc_.data();
        pc_.module = run_.m;
        pc_.p = run_.p;
        std::memcpy(pc_.ap, "TST", 3);
        std::memcpy(pc_.ver, "01", 2);
        std::memcpy(pc_.lang, "ENG", 3);
        // The compile replaces (and frees) an area array it gave the module
        // before, never the runner's own table below.
        if (run_.m->area_desc == slots_.data())
            run_.m->area_desc = owned_.release();
        const bool ok = pc_cmpl(&pc_);
        if (run_.m->area_desc != nullptr)
            owned_.reset(run_.m->area_desc);
        // The compile's areas, in number order, as blocks of the runner.
        const uint32_t count = get_u32(run_.m->hdr, em_hdr::area_count);
        std::map<uint32_t, const uint8_t*> by_no;
        for (uint32_t i = 0; run_.m->area_desc != nullptr && i < count - base_; ++i) {
            const uint8_t* d = run_.m->area_desc + static_cast<std::size_t>(i) * dlf_rec::size;
            by_no[get_u32(d, dlf_rec::number)] = d;
        }
        descs_.clear();
        for (const auto& [no, d] : by_no) {
            descs_.emplace_back(d, d + dlf_rec::size);
            EXPECT_EQ(run_.area(get_u32(d, dlf_rec::length)), no);
        }
        // The interpreter finds the size of area k in descriptor k.
        slots_.assign((static_cast<std::size_t>(count) + 1) * area_desc::rec_size, 0);
        for (const auto& d : descs_) {
            uint8_t* to = slots_.data() + get_u32(d.data(), dlf_rec::number) * area_desc::rec_size;
            put_u32(to, area_desc::size, get_u32(d.data(), dlf_rec::length));
            put_u32(to, area_desc::index, get_u32(d.data(), dlf_rec::number));
            to[area_desc::type] = 2;
        }
        run_.m->area_desc = slots_.data();
        return ok;
    }
    std::unique_ptr<uint8_t[]> owned_;  // the compile's area array

    iirun::Result run() { return run_.run(em_evt_code(run_.m, 1), 1); }

    // The compile-error records' message numbers.
    // The compile errors: message number and statement text.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& r : records(errs_, cmpl_err_rec::size)) {
            std::string t = get_text(r.data(), cmpl_err_rec::text);
            t.erase(t.find_last_not_of(' ') + 1);
            out.push_back(std::to_string(get_u32(r.data(), cmpl_err_rec::msg)) + " " + t);
        }
        return out;
    }

    // The element record of a work field of TST.
    static std::vector<uint8_t> element(const char* name) {
        fdb f;
        fdb_keys k;
        INIT_DELEM_FDB(&f, &k, "TST", "01");
        std::vector<uint8_t> rec(delem::size, ' ');
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15) != 1)
            return {};
        put_text(rec.data(), delem::name, name);
        PROTO_FULL(f.req, 0, rec.data());
        f.req->flags = AF_EXACT;
        const int got = fm_read(f.req);
        FM_CLOSE(f.req, 0);
        if (got != 1)
            return {};
        return rec;
    }

    // The data area of a work field: found among the compile's areas by
    // the field's owner number.
    uint8_t* field_at(const char* name) {
        const std::vector<uint8_t> e = element(name);
        if (e.empty())
            return nullptr;
        const uint32_t ano = get_u32(e.data(), delem::owner);
        for (const auto& d : descs_)
            if (d[dlf_rec::kind] == ano / ANO_KIND && get_u32(d.data(), dlf_rec::seq) == ano % ANO_KIND &&
                std::memcmp(d.data() + dlf_rec::ap.off, "TST", 3) == 0)
                return run_.data(get_u32(d.data(), dlf_rec::number));
        return nullptr;
    }
    // The data-area number of a work field.
    uint32_t area_of(const char* name) {
        const std::vector<uint8_t> e = element(name);
        if (e.empty())
            return 0;
        const uint32_t ano = get_u32(e.data(), delem::owner);
        for (const auto& d : descs_)
            if (d[dlf_rec::kind] == ano / ANO_KIND && get_u32(d.data(), dlf_rec::seq) == ano % ANO_KIND &&
                std::memcmp(d.data() + dlf_rec::ap.off, "TST", 3) == 0 && d[dlf_rec::type] == 0)
                return get_u32(d.data(), dlf_rec::number);
        return 0;
    }
    // The stored bytes of a work field.
    std::vector<uint8_t> value(const char* name) {
        const std::vector<uint8_t> e = element(name);
        uint8_t* p = field_at(name);
        if (p == nullptr)
            return {};
        return std::vector<uint8_t>(p, p + get_u16(e.data(), delem::length));
    }
    // Gives a work field stored bytes before the run.
    void preset(const char* name, const std::vector<uint8_t>& bytes) {
        uint8_t* p = field_at(name);
        ASSERT_NE(p, nullptr) << name;
        std::memcpy(p, bytes.data(), bytes.size());
    }

    // The instruction records of the compiled module.
    std::vector<std::vector<uint8_t>> inst() { return records(run_.m->sub[EMS_INST], INST_REC_LEN); }

    iirun::Proc run_;
    arb* errs_ = nullptr;
    pc_blk pc_;
    std::vector<uint8_t> proc_;
    uint32_t base_ = 0;
    std::vector<std::vector<uint8_t>> descs_;
    std::vector<uint8_t> slots_;
};


// SET rows: each sets its own target from a field or a constant; the
// target's stored bytes after the run, as hex.
struct SetRow {
    const char* name;
    std::string stmt;
    const char* target;
    std::string want;
};
std::string hx(const std::string& s) { return iiasm::hex(std::vector<uint8_t>(s.begin(), s.end())); }

const std::vector<SetRow>& set_rows() {
    static const std::vector<SetRow> rows = {
        {"alpha constant", set("A4", "ABCD", "   "), "A4", hx("ABCD")},
        {"alpha constant into 12", set("A12", "HELLO WORLD!", "   "), "A12", hx("HELLO WORLD!")},
        {"alpha into a longer target, blank-padded", set("A10", "A4"), "A10", hx("ABCD      ")},
        {"alpha into a shorter target, cut", set("A10B", "A12"), "A10B", hx("HELLO WORL")},
        {"packed constant rounded to the target's scale", set("P72", "12.345", "   "), "P72", "000001235C"},
        {"packed to fewer decimals, rounded", set("P31", "P72"), "P31", "00124C"},
        {"packed to no decimals", set("P50", "P72"), "P50", "00012C"},
        {"packed to more decimals and digits", set("P72B", "P31"), "P72B", "000001240C"},
        {"packed to binary", set("B9", "P72"), "B9", "0C000000"},
        {"binary constant", set("B4", "-42", "   "), "B4", "D6FF"},
        {"packed to variable", set("V", "P72"), "V", "000000000001235C02"},
        {"variable to variable", set("VB", "V"), "VB", "000000000001235C02"},
        {"logic constant", set("L", "1", "   "), "L", "31"},
        {"logic to logic", set("LB", "L"), "LB", "31"},
        {"binary to packed", set("P50B", "B4"), "P50B", "00042D"},
        {"binary to binary of more decimals", set("B2D", "B4"), "B2D", "98EFFFFF"},
        {"variable to packed, rounded to fewer decimals", set("P31B", "V"), "P31B", "00124C"},
        {"packed to alpha through its edit mask", set("A12B", "P72"), "A12B", hx("12.35       ")},


        {"alpha to logic", set("LC", "A4"), "LC", "31"},
        {"packed to logic", set("LD", "P50"), "LD", "31"},
        {"binary to logic", set("LE", "B4"), "LE", "31"},
        {"variable to logic", set("LF", "V"), "LF", "31"},






    };
    return rows;
}

const std::map<std::string, std::string>& processes() {
    static const std::map<std::string, std::string> p = [] {
        std::map<std::string, std::string> m;
        std::string sets;
        for (const SetRow& r : set_rows())
            sets += r.stmt + "\n";
        m["SETS"] = sets;
        m["BYTES"] = set("A10", "A4") + "\n" + set("A10B", "A12") + "\n" + set("P31", "P72") + "\n" +
                     set("P72B", "P72") + "\n" + set("V", "P72") + "\n" + set("L", "LB") + "\n";
        m["APPENDS"] = set("A4", "ABCD", "   ") + "\n" + set("A10C", "AB", "   ") + "\n" +
                       line("APPEND", {{0, "TST"}, {4, "A10C"}, {31, "1"}, {34, "TST"}, {38, "A4"}}) + "\n" +
                       set("A12B", "XY", "   ") + "\n" +
                       line("APPEND", {{0, "TST"}, {4, "A12B"}, {31, "0"}, {34, "   "}, {38, "Z"}}) + "\n";
        m["WRONG"] = line("APPEND", {{0, "TST"}, {4, "P72"}, {31, "0"}, {34, "TST"}, {38, "A4"}}) + "\n" +
                     line("APPEND", {{0, "TST"}, {4, "A4"}, {31, "0"}, {34, "TST"}, {38, "P72"}}) + "\n";
        m["SAVES"] = set("A4", "ABCD", "   ") + "\n" + line("STORE", {{0, "TST"}, {4, "A4"}, {31, "FIELD"}}) +
                     "\n" + set("A4", "WXYZ", "   ") + "\n" + set("A4B", "A4") + "\n" +
                     line("RESTORE", {{0, "TST"}, {4, "A4"}, {31, "FIELD"}}) + "\n";
        for (std::size_t i = 0; i < set_rows().size(); ++i)
            m["ROW " + std::to_string(i)] = set_rows()[i].stmt + "\n";
        return m;
    }();
    return p;
}

}  // namespace

// A table of SET statements run in one process: each row sets a target
// of its own; the target's stored bytes after the run.
TEST_F(SetRun, MovesAndConversionsStoreTheTargetsBytes) {
    const bool compiled = compile("SETS");
    ASSERT_EQ(errors(), std::vector<std::string>{});
    ASSERT_TRUE(compiled) << get_u32(run_.m->hdr, em_hdr::state);
    iirun::Result r = run();
    std::string msgs;
    for (const std::string& m : run_.messages())
        msgs += m + "\n";
    ASSERT_EQ(r.trap, 1u) << run_.report(r) << "\n" << msgs;
    for (const SetRow& row : set_rows())
        EXPECT_EQ(iiasm::hex(value(row.target)), row.want) << row.name;
}


// The instructions of known moves are the assembler's: register loads of
// the target and the source, then the move, with no null test between two
// alpha fields or from a number without a null value.
TEST_F(SetRun, KnownMovesEmitTheAssemblersInstructions) {
    ASSERT_TRUE(compile("BYTES"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iiasm::Asm a;
    auto load = [&](const char* t, const char* s) {
        a.emit(iiasm::IRA(1, area_of(t)));
        a.emit(iiasm::IRA(2, area_of(s)));
    };
    load("A10", "A4");
    a.emit(iiasm::MOVE_CHAR_PAD(4, 6));
    load("A10B", "A12");
    a.emit(iiasm::MOVE_CHAR(10));
    load("P31", "P72");
    a.emit(iiasm::MOVE_PD_SHFT(5, 3, -1));
    load("P72B", "P72");
    a.emit(iiasm::MOVE_CHAR(5));
    load("V", "P72");
    a.emit(iiasm::MOVE_VAR_FIX(2, 5));
    load("L", "LB");
    a.emit(iiasm::MOVE_LOG());
    a.emit(iiasm::END_STMT());
    a.emit(iiasm::END());
    const auto got = inst();
    const auto want = a.inst_records();
    ASSERT_FALSE(got.empty());
    const uint32_t start = em_evt_code(run_.m, 1);
    ASSERT_EQ(start, ii_code_ref(0, 0));
    EXPECT_EQ(iiasm::hex(got[0]), iiasm::hex(want[0]));
}

// STORE keeps a field in its save area and RESTORE brings it back.
TEST_F(SetRun, StoreAndRestoreAField) {
    ASSERT_TRUE(compile("SAVES"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    EXPECT_EQ(iiasm::hex(value("A4B")), hx("WXYZ")) << "the field between STORE and RESTORE";
    EXPECT_EQ(iiasm::hex(value("A4")), hx("ABCD")) << "restored";
}

// APPEND joins the source's text behind the target's, after the given
// number of blanks; a constant source takes the target's form.
TEST_F(SetRun, AppendJoinsText) {
    ASSERT_TRUE(compile("APPENDS"));
    ASSERT_EQ(errors(), std::vector<std::string>{});
    iirun::Result r = run();
    ASSERT_EQ(r.trap, 1u) << run_.report(r);
    EXPECT_EQ(iiasm::hex(value("A10C")), hx("AB ABCD   "));
    EXPECT_EQ(iiasm::hex(value("A12B")), hx("XYZ         "));
}

// Statements the compiler refuses, each with its compile error: APPEND
// into or from anything but text.
TEST_F(SetRun, FieldStatementErrors) {
    EXPECT_FALSE(compile("WRONG"));
    const std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 2u);
    const char* want[] = {"102230", "102230"};
    for (std::size_t i = 0; i < e.size(); ++i)
        EXPECT_EQ(e[i].substr(0, 6), want[i]) << e[i];
}
