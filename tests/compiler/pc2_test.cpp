// Compiled applications, files and data areas over files designed as text,
// compiled by the dictionary compiler into the runner's installation: the
// compiled application and file records, the key and segment arrays, the
// data areas and the module's area array, checked field by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/ib.h"
#include "compiler/pc.h"
#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "interp/ii.h"
#include "process/em.h"
#include "tests/compiler/appl_merge.h"
#include "tests/compiler/pc_block.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"


namespace {

const char* const APPL = R"(file APPL
record
ap T02
ver 01
name "Compile test"
disp1_num1 255
disp1_num2 255
disp2_num1 255
disp2_num2 255
created_day 740000
created_hund 1234
copy_day 740000
copy_hund 1234
)";

const char* const DOMAIN = R"(file DOMAIN T02 01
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
name "TEXT 20"
type 4
format 1
stamp_day 4294967295
stamp_hund 4294967295
range_op1 255
range_op2 255
length 20
just 0
compress 0
)";

// A work field of three occurrences with an initial value.
const char* const WORK = R"(record
class 1
name "W CODE"
kind 1
base "TEXT 6"
occurs 3
role 1
key 255
key_slot 255
key_order +
key_option " "
range_op1 255
range_op2 255
dom_class 0
init_text "ABC"
)";

const char* const RECORD = R"(file RECORD T02 01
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
)";

std::string field(const char* name, const char* base, const char* file, int seq, int key, int occurs = 1) {
    std::string s = "record\nclass 0\nname \"" + std::string(name) + "\"\nkind 1\nbase \"" + base +
                    "\"\noccurs " + std::to_string(occurs) + "\nfile " + file + "\nseq " + std::to_string(seq) +
                    "\nident1 " + std::to_string(seq) + "\nrole 1\n";
    if (key >= 0)
        s += "key " + std::to_string(key) + "\nkey_slot " + std::to_string(key) + "\nkey_order +\nkey_option 0\n";
    else
        s += "key 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n";
    return s + "range_op1 255\nrange_op2 255\ndom_class 0\n";
}

void load_fixture() {
    static bool loaded = false;
    if (loaded)
        return;
    const char* inst = std::getenv("VORNPATH");
    ASSERT_NE(inst, nullptr);
    vt::TempDir d;
    vt::write_file(d.file("APPL.rec"), APPL);
    vtc::merge_appl(d.file("APPL.rec"));
    vt::write_file(d.file("DOMAIN.rec"), DOMAIN);
    vt::write_file(d.file("RECORD.rec"), RECORD);
    vt::write_file(d.file("FIELD.rec"), "file FIELD T02 01\n" + field("CUST NO", "TEXT 6", "CUST", 1, 0) +
                                            field("CUST NAME", "TEXT 20", "CUST", 2, 1) +
                                            field("CUST NOTE", "TEXT 20", "CUST", 3, -1, 3) +
                                            field("NOTE TEXT", "TEXT 20", "NOTES", 1, -1) + WORK);
    vt::RunOptions o;
    o.args = {"--compile", inst, d.file("APPL.rec"), d.file("DOMAIN.rec"), d.file("RECORD.rec"), d.file("FIELD.rec")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    vtc::park_descriptors();
    loaded = true;
}

// The design record of a file or an element of the fixture.
std::vector<uint8_t> design(void (*init)(fdb*, fdb_keys*, const char*, const char*), std::size_t len,
                            uint8_t key_no, const std::vector<std::pair<std::size_t, std::string>>& key) {
    fdb f;
    fdb_keys k;
    init(&f, &k, "T02", "01");
    EXPECT_EQ(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15), 1);
    std::vector<uint8_t> rec(len, ' ');
    for (const auto& [off, text] : key)
        std::memcpy(rec.data() + off, text.data(), text.size());
    PROTO_FULL(f.req, key_no, rec.data());
    f.req->flags = AF_EXACT;
    EXPECT_EQ(fm_read(f.req), 1);
    FM_CLOSE(f.req, 0);
    return rec;
}

std::vector<std::vector<uint8_t>> records(arb* a, std::size_t len) {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t n = 1; a != nullptr; ++n) {
        std::vector<uint8_t> r(len, 0);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(len);
        a->data_len = 0;
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            break;
        r.resize(a->data_len != 0 ? a->data_len : len);
        out.push_back(r);
    }
    if (a != nullptr)
        a->rec = nullptr;
    return out;
}

class PcFileTest : public testing::Test {
protected:
    static void SetUpTestSuite() { iirun::start(); }
    void SetUp() override {
        load_fixture();
        proc = vtc::process_record(PT_SUBROUTINE, "");
        vtc::start_block(pc, proc.data(), "T02", run.m, run.p);
        ASSERT_EQ(pc_prep(&pc), 1);
        // The runner's module has data areas of its own; the compile's
        // areas are numbered after them.
        base = get_u32(run.m->hdr, em_hdr::area_count);
    }
    void TearDown() override {
        // The runner's module does not own an area array; the compile's is
        // freed here.
        vtc::end_block(pc, run.m);
    }
    // Runs a compile step one level deeper; its jump status, 1 when none.
    template <class F>
    uint32_t step(F f) {
        return vtc::step(f);
    }
    iirun::Proc run;
    std::vector<uint8_t> proc;
    pc_blk pc;
    uint32_t base = 0;
};

TEST_F(PcFileTest, CompiledApplicationCarriesTheApplStamp) {
    pc_cap* c = pc_ap(&pc, "T02");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get_text(c->rec, cap_rec::ap), "T02");
    EXPECT_EQ(get_text(c->rec, cap_rec::ver), "01");
    EXPECT_EQ(get_u32(c->rec, cap_rec::stamp1), 740000u);
    EXPECT_EQ(get_u32(c->rec, cap_rec::stamp2), 1234u);
    EXPECT_EQ(pc_ap(&pc, "T02"), c);
    // The stored record: one per application, handle slots 0.
    auto caps = std::vector<uint8_t>(cap_rec::size, 0);
    std::memcpy(caps.data(), "T02", 3);
    PROTO_FULL(run.m->sub[EMS_CAP], 0, caps.data());
    run.m->sub[EMS_CAP]->flags = AF_EXACT;
    ASSERT_EQ(fm_read(run.m->sub[EMS_CAP]), 1);
    for (std::size_t i = cap_rec::files; i < cap_rec::high_seq; ++i)
        EXPECT_EQ(caps[i], 0) << i;

    // A built-in application without an APPL record still compiles; any
    // other application without one is 101910.
    pc_cap* la = pc_ap(&pc, "0LA");
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(get_text(la->rec, cap_rec::ver), "00");
    EXPECT_EQ(pc_ap(&pc, "ZZZ"), nullptr);
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::state), PC_ERR_UNKNOWN_AP);
    put_u32(run.m->hdr, em_hdr::state, 0);
    EXPECT_EQ(pc_ap(&pc, "ZZZ"), nullptr) << "a second look-up answers the same";
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::state), PC_ERR_UNKNOWN_AP);
}

TEST_F(PcFileTest, KeyedFileGetsItsDescriptorKeysAndAreas) {
    pc_cap* c = pc_ap(&pc, "T02");
    ASSERT_NE(c, nullptr);
    uint8_t cfi[ccfi::size];
    ASSERT_EQ(step([&] { ASSERT_EQ(pc_fi(c, "CUST    ", cfi, &pc), 1); }), 1u);
    const std::vector<uint8_t> f = design(INIT_DFI_FDB, dfile::size, 0, {{dfile::name.off, "CUST    "}});

    EXPECT_EQ(get_text(cfi, ccfi::ap), "T02");
    EXPECT_EQ(get_text(cfi, ccfi::ver), "01");
    EXPECT_EQ(get_text(cfi, ccfi::name), "CUST    ");
    EXPECT_EQ(get_u32(cfi, ccfi::kd_rec), 1u);
    EXPECT_EQ(cfi[ccfi::key_count], 2);
    EXPECT_EQ(get_u16(cfi, ccfi::rec_len), get_u16(f.data(), dfile::rec_len));
    EXPECT_EQ(get_u16(cfi, ccfi::rec_len), 6 + 20 + 60);
    EXPECT_EQ(cfi[ccfi::kind], f[dfile::kind]);
    EXPECT_EQ(cfi[ccfi::org], 3);
    EXPECT_EQ(cfi[ccfi::access], 0);
    EXPECT_EQ(cfi[ccfi::share], 15);
    EXPECT_EQ(get_u32(cfi, ccfi::struct_stamp), get_u32(f.data(), dfile::struct_stamp));
    EXPECT_EQ(get_u32(cfi, ccfi::struct_stamp + 4), get_u32(f.data(), dfile::struct_stamp + 4));
    EXPECT_EQ(get_u16(cfi, ccfi::file_no), 1);
    EXPECT_EQ(get_u32(cfi, ccfi::num_stamp), get_u32(f.data(), dfile::num_stamp));
    EXPECT_EQ(get_u32(cfi, ccfi::rec_ano), get_u32(f.data(), dfile::number));
    EXPECT_EQ(get_u32(cfi, ccfi::key_ano), get_u32(f.data(), dfile::second));
    EXPECT_NE(get_u32(cfi, ccfi::rec_ano) % 1000000, 0u);
    EXPECT_EQ(get_u32(cfi, ccfi::one), 1u);
    EXPECT_EQ(get_i32(cfi, ccfi::role4_off), -1);
    EXPECT_EQ(get_i32(cfi, ccfi::role5_off), -1);
    EXPECT_EQ(std::memcmp(cfi + ccfi::text.off, f.data() + 23, 30), 0);

    // KD: one 12-byte descriptor per key, both naming SD record 1; SD: the
    // segments of key 0 then of key 1.
    auto kd = records(run.m->sub[EMS_KDB], 2024);
    ASSERT_EQ(kd.size(), 1u);
    ASSERT_EQ(kd[0].size(), 24u);
    auto sd = records(run.m->sub[EMS_SDB], 2024);
    ASSERT_EQ(sd.size(), 1u);
    ASSERT_EQ(sd[0].size(), 16u);
    struct K {
        uint8_t no, flags, segs;
        uint16_t off, len;
    };
    const K want[] = {{0, 4, 1, 0, 6}, {1, 0, 1, 6, 20}};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        const uint8_t* d = kd[0].data() + 12 * k;
        EXPECT_EQ(d[kdb_rec::key_no], want[k].no);
        EXPECT_EQ(d[kdb_rec::order], '+');
        EXPECT_EQ(d[kdb_rec::flags], want[k].flags);
        EXPECT_EQ(d[kdb_rec::seg_count], want[k].segs);
        EXPECT_EQ(get_u32(d, kdb_rec::segs), 1u);
        const uint8_t* s = sd[0].data() + 8 * k;
        EXPECT_EQ(get_u16(s, sdb_rec::field_no), static_cast<uint16_t>(k + 1));
        EXPECT_EQ(get_u16(s, sdb_rec::offset), want[k].off);
        EXPECT_EQ(get_u16(s, sdb_rec::length), want[k].len);
        EXPECT_EQ(s[sdb_rec::type], 1);
        EXPECT_EQ(s[sdb_rec::order], '+');
    }

    // The record area and the key area, numbered next.
    EXPECT_EQ(get_u32(cfi, ccfi::rec_area), base + 1);
    EXPECT_EQ(get_u32(cfi, ccfi::key_area), base + 2);
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::area_count), base + 2);

    // The same file again: the same record, no new areas or key records.
    uint8_t again[ccfi::size];
    ASSERT_EQ(step([&] { ASSERT_EQ(pc_fi(c, "CUST    ", again, &pc), 1); }), 1u);
    EXPECT_EQ(std::memcmp(again, cfi, ccfi::size), 0);
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::area_count), base + 2);
    EXPECT_EQ(records(run.m->sub[EMS_KDB], 2024).size(), 1u);

    // A field's area inside the record: the whole area and the byte range,
    // the same number on the second call.
    const uint32_t ano = get_u32(cfi, ccfi::rec_ano);
    uint32_t n1 = 0, n2 = 0;
    ASSERT_EQ(step([&] { n1 = pc_get_ira(&pc, "T02", ano, 0, 6); }), 1u);
    ASSERT_EQ(step([&] { n2 = pc_get_ira(&pc, "T02", ano, 0, 6); }), 1u);
    EXPECT_EQ(n1, base + 3) << "the whole area is the record area itself";
    EXPECT_EQ(n2, n1);
    // A key area that pc_fi did not make is a fatal compile error.
    EXPECT_NE(step([&] { pc_get_ira(&pc, "T02", ano + 7, 1, 0); }), 1u);

    // The compiled application now knows the highest sequence of the area
    // kinds the module references.
    const unsigned kind = ano / 1000000;
    EXPECT_GE(get_u32(c->rec, cap_rec::high_seq + 4 * kind), ano % 1000000);

    // The module's area array: the areas in key order, each with its
    // number, ended by a zeroed entry.
    ASSERT_EQ(pc_load_dlf(&pc), 1);
    ASSERT_NE(run.m->area_desc, nullptr);
    const uint8_t* a = run.m->area_desc;
    // Three areas: the record area, the field at offset 6 and the key
    // area, in the order of (kind, application, sequence, type, offset).
    const uint8_t* rec_entry = nullptr;
    for (int i = 0; i < 3; ++i) {
        if (get_u32(a + 24 * i, dlf_rec::number) == base + 1)
            rec_entry = a + 24 * i;
        if (i > 0) {
            const uint8_t* p = a + 24 * (i - 1);
            const uint8_t* q = a + 24 * i;
            const auto key = [](const uint8_t* e) {
                return std::make_tuple(e[dlf_rec::kind], get_text(e, dlf_rec::ap), get_u32(e, dlf_rec::seq),
                                       e[dlf_rec::type], get_u32(e, dlf_rec::offset));
            };
            EXPECT_LT(key(p), key(q)) << i;
        }
    }
    ASSERT_NE(rec_entry, nullptr);
    EXPECT_EQ(rec_entry[dlf_rec::kind], kind);
    EXPECT_EQ(get_text(rec_entry, dlf_rec::ap), "T02");
    EXPECT_EQ(get_u32(rec_entry, dlf_rec::seq), ano % 1000000);
    EXPECT_EQ(get_u32(rec_entry, dlf_rec::length), 86u);
    EXPECT_EQ(rec_entry[dlf_rec::type], 0);
    EXPECT_EQ(rec_entry[dlf_rec::part], 1);
    for (int b = 0; b < 24; ++b)
        EXPECT_EQ(a[24 * 3 + b], 0) << "end entry byte " << b;
}

TEST_F(PcFileTest, FileWithoutKeysAndUnknownFile) {
    pc_cap* c = pc_ap(&pc, "T02");
    ASSERT_NE(c, nullptr);
    uint8_t cfi[ccfi::size];
    ASSERT_EQ(step([&] { ASSERT_EQ(pc_fi(c, "NOTES   ", cfi, &pc), 1); }), 1u);
    EXPECT_EQ(cfi[ccfi::key_count], 0);
    EXPECT_EQ(get_u32(cfi, ccfi::kd_rec), 0u);
    EXPECT_EQ(records(run.m->sub[EMS_KDB], 2024).size(), 0u);
    EXPECT_EQ(records(run.m->sub[EMS_SDB], 2024).size(), 0u);
    EXPECT_EQ(get_u16(cfi, ccfi::file_no), 1);

    int got = -1;
    ASSERT_EQ(step([&] { got = pc_fi(c, "NOSUCH  ", cfi, &pc); }), 1u);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::state), PC_ERR_NO_FILE);
}

// Field references: the compiled element of an occurrence, the data areas
// it names, and the compile statuses of a bad reference.
TEST_F(PcFileTest, FieldReferencesBecomeCompiledElements) {
    uint8_t ce[celem::size];
    int got = 0;
    ASSERT_EQ(step([&] { got = pc_fld("T02", "CUST NOTE             ", 2, ce, &pc); }), 1u);
    ASSERT_EQ(got, 1) << get_u32(run.m->hdr, em_hdr::state);
    EXPECT_EQ(get_trimmed(ce, delem::name), "CUST NOTE");
    EXPECT_EQ(get_u16(ce, delem::offset), 26);
    EXPECT_EQ(ce[celem::kind], 1);
    EXPECT_EQ(get_text(ce, celem::ap), "T02");
    EXPECT_EQ(get_u16(ce, celem::cfld_null), 1) << "the file number";
    EXPECT_EQ(get_u16(ce, celem::rec_off), 46) << "26 + 20 for the second occurrence";
    // Areas: the record area, the key area, then the occurrence.
    EXPECT_EQ(get_u32(ce, celem::ira), base + 3);

    // The same reference again gives the same area; occurrence 0 is 1.
    uint8_t again[celem::size], first[celem::size];
    ASSERT_EQ(step([&] { got = pc_fld("T02", "CUST NOTE             ", 2, again, &pc); }), 1u);
    EXPECT_EQ(get_u32(again, celem::ira), base + 3);
    ASSERT_EQ(step([&] { got = pc_fld("T02", "CUST NOTE             ", 0, first, &pc); }), 1u);
    EXPECT_EQ(get_u16(first, celem::rec_off), 26);
    EXPECT_EQ(get_u32(first, celem::ira), base + 4);

    // A plain field's segment list is one entry and the end entry.
    uint8_t segs[8];
    EXPECT_EQ(pc_seg_list(&pc, ce, nullptr), 8u);
    EXPECT_EQ(pc_seg_list(&pc, ce, segs), 8u);
    EXPECT_EQ(get_u16(segs, 0), 26);
    EXPECT_EQ(get_u16(segs, 2), 20);
    EXPECT_EQ(get_u32(segs, 4), 0u);

    struct Bad {
        const char* what;
        const char* ap;
        const char* name;
        uint16_t occ;
        uint32_t status;
    };
    const Bad bad[] = {
        {"unknown field", "T02", "NO SUCH FIELD         ", 1, PC_ERR_NO_ELEM},
        {"occurrence beyond the field's", "T02", "CUST NOTE             ", 4, PC_ERR_OCC},
        {"unknown application", "ZZZ", "CUST NOTE             ", 1, PC_ERR_UNKNOWN_AP},
    };
    for (const Bad& b : bad) {
        put_u32(run.m->hdr, em_hdr::state, 0);
        got = -1;
        ASSERT_EQ(step([&] { got = pc_fld(b.ap, b.name, b.occ, ce, &pc); }), 1u) << b.what;
        EXPECT_EQ(got, 0) << b.what;
        EXPECT_EQ(get_u32(run.m->hdr, em_hdr::state), b.status) << b.what;
    }
}

// A work field: its compiled field with the constants of its null and
// initial values, made once; an area for the whole array and one for the
// occurrence.
TEST_F(PcFileTest, WorkFieldGetsItsCompiledFieldOnce) {
    const uint16_t consts = get_u16(run.m->hdr, pc_hdr::cnst_count);
    uint8_t ce[celem::size];
    int got = 0;
    ASSERT_EQ(step([&] { got = pc_fld("T02", "W CODE                ", 3, ce, &pc); }), 1u);
    ASSERT_EQ(got, 1) << get_u32(run.m->hdr, em_hdr::state);
    EXPECT_EQ(ce[celem::kind], 2);
    EXPECT_EQ(get_u16(ce, celem::rec_off), 0);
    EXPECT_EQ(get_u32(ce, celem::ira), base + 2) << "after the area of the whole array";
    EXPECT_EQ(get_u32(run.m->hdr, em_hdr::area_count), base + 2);

    auto fl = std::vector<uint8_t>(cfld_rec::size, 0);
    std::memcpy(fl.data(), "T02", 3);
    put_text(fl.data(), cfld_rec::name, "W CODE");
    PROTO_FULL(run.m->sub[EMS_CFLD], 0, fl.data());
    run.m->sub[EMS_CFLD]->flags = AF_EXACT;
    ASSERT_EQ(fm_read(run.m->sub[EMS_CFLD]), 1);
    EXPECT_EQ(get_u16(fl.data(), cfld_rec::occurs), 3);
    EXPECT_EQ(get_u32(fl.data(), cfld_rec::ano), get_u32(ce, delem::owner));
    const uint16_t nul = get_u16(fl.data(), cfld_rec::null_cnst);
    const uint16_t init = get_u16(fl.data(), cfld_rec::init_cnst);
    EXPECT_EQ(get_u16(ce, celem::cfld_null), nul);
    EXPECT_NE(nul, init);
    // The blank null value is a constant of the common area; the initial
    // value is the module's next constant.
    EXPECT_GE(nul, 65000);
    EXPECT_EQ(init, consts);
    EXPECT_EQ(get_u16(run.m->hdr, pc_hdr::cnst_count), consts + 1);
    // The constants as the interpreter reads them.
    const uint8_t* iv = CNST_RLOC(run.m, init);
    ASSERT_NE(iv, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(iv), 6), "ABC   ");
    const uint8_t* nv = CNST_RLOC(run.m, nul);
    ASSERT_NE(nv, nullptr);
    EXPECT_EQ(nv[0], ' ');

    uint8_t again[celem::size];
    ASSERT_EQ(step([&] { got = pc_fld("T02", "W CODE                ", 1, again, &pc); }), 1u);
    EXPECT_EQ(get_u16(run.m->hdr, pc_hdr::cnst_count), consts + 1) << "the constants are made once";
    // The first occurrence starts where the whole array does: the data
    // area is the array's.
    EXPECT_EQ(get_u32(again, celem::ira), base + 1);
}

// A stored operand: occurrence, its kind, application and name or text.
std::vector<uint8_t> operand(const char* ap, const char* text, int16_t occ = 0, uint16_t occ_kind = 0) {
    std::vector<uint8_t> op(sc_opnd::size, ' ');
    put_i16(op.data(), sc_opnd::occ, occ);
    put_u16(op.data(), sc_opnd::occ_kind, occ_kind);
    std::memcpy(op.data() + sc_opnd::ap.off, ap, 3);
    put_text(op.data(), sc_opnd::name, text);
    return op;
}

std::vector<std::vector<uint8_t>> inst_records(sc_blk* b) {
    return records(b->inst, INST_REC_LEN);
}

// Operands compiled into register loads: the same instructions as the
// assembler encodes for the field's data area, length and occurrence; bad
// occurrences, a constant where a field is needed and an unknown
// application as the compile answers them.
TEST_F(PcFileTest, OperandsBecomeRegisterLoads) {
    ASSERT_EQ(sc_create_inst_fi(&pc.sc), 1);
    pc.sc.pc = &pc;
    sc_blk* b = &pc.sc;
    uint8_t ce[celem::size];
    int kind = -1;
    int got = 0;
    iiasm::Asm a;

    auto op3 = operand("T02", "CUST NOTE", 3);
    ASSERT_EQ(step([&] { got = sc_cmpl_opnd(b, op3.data(), ce, 1, &kind, 0); }), 1u);
    ASSERT_EQ(got, 1) << b->status;
    EXPECT_EQ(kind, 0);
    const uint32_t note = get_u32(ce, celem::ira);
    EXPECT_EQ(get_u16(ce, celem::rec_off), 26) << "the field's first occurrence";
    a.emit(iiasm::IRA_OCC(1, note, 20, 3));

    // Occurrence 1 and the whole field load the base address.
    auto op1 = operand("T02", "CUST NOTE", 1);
    ASSERT_EQ(step([&] { got = sc_cmpl_opnd(b, op1.data(), ce, 2, &kind, 0); }), 1u);
    ASSERT_EQ(got, 1) << b->status;
    a.emit(iiasm::IRA(2, note));
    auto whole = operand("T02", "CUST NOTE", 0, 2);
    ASSERT_EQ(step([&] { got = sc_cmpl_opnd(b, whole.data(), ce, 3, &kind, 0); }), 1u);
    ASSERT_EQ(got, 1) << b->status;
    a.emit(iiasm::IRA(3, note));

    // A constant for a text field: stored in the field's form.
    uint8_t name_ce[celem::size];
    ASSERT_EQ(step([&] { got = pc_fld("T02", "CUST NAME             ", 0, name_ce, &pc); }), 1u);
    ASSERT_EQ(got, 1);
    auto cst = operand("   ", "ABC");
    ASSERT_EQ(step([&] { got = sc_cmpl_opnd(b, cst.data(), name_ce, 4, &kind, 0); }), 1u);
    ASSERT_EQ(got, 1) << b->status;
    EXPECT_EQ(kind, 2);
    const uint32_t cref = get_u32(name_ce, celem::ira);
    a.emit(iiasm::CNST(4, cref));
    const uint8_t* cv = CNST_RLOC(run.m, cref);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cv), 20), "ABC                 ");

    // Failures emit nothing but the abort of an unknown application.
    struct Bad {
        const char* what;
        std::vector<uint8_t> op;
        uint8_t flags;
        uint32_t status;
    };
    const Bad bad[] = {
        {"occurrence above the field's", operand("T02", "CUST NOTE", 4), 0, SC_ERR_BAD_OCC},
        {"negative occurrence", operand("T02", "CUST NOTE", -1), 0, SC_ERR_BAD_OCC},
        {"constant where a field is needed", operand("   ", "1"), 1, SC_ERR_FIELD_NEEDED},
        {"unknown field", operand("T02", "NO SUCH"), 0, PC_ERR_NO_ELEM},
    };
    for (const Bad& x : bad) {
        b->status = 0;
        put_u32(run.m->hdr, em_hdr::state, 0);
        ASSERT_EQ(step([&] { got = sc_cmpl_opnd(b, x.op.data(), ce, 1, &kind, x.flags); }), 1u) << x.what;
        EXPECT_EQ(got, 0) << x.what;
        EXPECT_EQ(b->status, x.status) << x.what;
    }
    b->status = 0;
    auto unknown = operand("ZZZ", "CUST NOTE");
    ASSERT_EQ(step([&] { got = sc_cmpl_opnd(b, unknown.data(), ce, 2, &kind, 0); }), 1u);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(b->status, PC_ERR_UNKNOWN_AP);
    a.emit(iiasm::ABORT(101910, 0));
    ASSERT_EQ(bld_end_stmt(b, 0), 1);
    a.emit(iiasm::END());

    auto gotr = inst_records(b);
    auto want = a.inst_records();
    ASSERT_EQ(gotr.size(), want.size());
    for (std::size_t i = 0; i < gotr.size(); ++i)
        EXPECT_EQ(iiasm::hex(gotr[i]), iiasm::hex(want[i])) << "record " << i;
    fm__close(b->inst);
    b->inst = nullptr;
}

// Total accumulators: one per occurrence, made on first use; a mode-2
// request marks its accumulator and a later mode-1 request leaves it.
TEST_F(PcFileTest, TotalAccumulatorsPerOccurrence) {
    if (run.m->sub[EMS_SUM] == nullptr) {
        fdb f;
        fdb_keys k;
        INIT_EMSR_FDB(&f, &k);
        f.scope = 0;
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | 0x880, 15, 15), 1);
        run.m->sub[EMS_SUM] = f.req;
    }
    const uint16_t first = get_u16(run.m->hdr, pc_hdr::sum_count);
    uint8_t note[celem::size], name[celem::size];
    int got = 0;
    ASSERT_EQ(step([&] { got = pc_fld("T02", "CUST NOTE             ", 0, note, &pc); }), 1u);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(step([&] { got = pc_fld("T02", "CUST NAME             ", 0, name, &pc); }), 1u);
    ASSERT_EQ(got, 1);
    uint32_t n = 0;
    ASSERT_EQ(step([&] { n = pc_sum("T02", note, 2, 1, &pc); }), 1u);
    EXPECT_EQ(n, first + 1u);
    EXPECT_EQ(get_u16(run.m->hdr, pc_hdr::sum_count), first + 3);
    ASSERT_EQ(step([&] { n = pc_sum("T02", note, 2, 2, &pc); }), 1u);
    EXPECT_EQ(n, first + 1u);
    ASSERT_EQ(step([&] { n = pc_sum("T02", note, 0, 1, &pc); }), 1u);
    EXPECT_EQ(n, first + 0u) << "occurrence 0 is the first";
    ASSERT_EQ(step([&] { n = pc_sum("T02", name, 1, 1, &pc); }), 1u);
    EXPECT_EQ(n, first + 3u);

    struct Row {
        uint16_t occ;
        uint8_t flag;
        uint32_t offset;
    };
    const Row rows[] = {{1, 0, 26}, {2, 1, 46}, {3, 0, 66}};
    for (const Row& r : rows) {
        uint8_t rec[sum_rec::size] = {};
        put_u32(rec, sum_rec::ira, get_u32(note, celem::ira));
        put_u16(rec, sum_rec::occ, r.occ);
        PROTO_FULL(run.m->sub[EMS_SUM], 0, rec);
        run.m->sub[EMS_SUM]->flags = AF_EXACT;
        ASSERT_EQ(fm_read(run.m->sub[EMS_SUM]), 1) << r.occ;
        EXPECT_EQ(get_u32(rec, sum_rec::number), first + r.occ - 1u) << r.occ;
        EXPECT_EQ(rec[sum_rec::flag], r.flag) << r.occ;
        EXPECT_EQ(get_text(rec, sum_rec::ap), "T02");
        EXPECT_EQ(get_u32(rec, sum_rec::ano), get_u32(note, delem::owner));
        EXPECT_EQ(get_u32(rec, sum_rec::offset), r.offset) << r.occ;
    }
    run.m->sub[EMS_SUM]->rec = nullptr;
}

// The element that heads each key, and the PK records of a file's keys.
TEST_F(PcFileTest, KeyHeadsAndKeySegmentRecords) {
    struct Row {
        const char* file;
        int key;
        const char* want;
    };
    const Row rows[] = {{"CUST    ", 0, "CUST NO"}, {"CUST    ", 1, "CUST NAME"}, {"NOTES   ", 0, ""}};
    for (const Row& r : rows) {
        char name[22];
        int got = 0;
        ASSERT_EQ(step([&] { got = pc_elem(&pc, name, "T02", r.file, r.key); }), 1u);
        EXPECT_EQ(got, 1) << r.file << r.key;
        EXPECT_EQ(get_trimmed(name, 0, 22), r.want) << r.file << r.key;
    }

    pc_cap* c = pc_ap(&pc, "T02");
    ASSERT_NE(c, nullptr);
    uint8_t cfi[ccfi::size];
    ASSERT_EQ(step([&] { ASSERT_EQ(pc_fi(c, "CUST    ", cfi, &pc), 1); }), 1u);
    arb* pk = run.m->sub[EMS_PK];
    ASSERT_NE(pk, nullptr);
    ASSERT_EQ(step([&] { pc_bld_pk(&pc, pk, cfi); }), 1u);
    const uint16_t want[][4] = {{0, 0, 0, 6}, {1, 0, 6, 20}};
    for (const auto& w : want) {
        uint8_t r[pk_rec::size] = {};
        put_u16(r, pk_rec::key_no, w[0]);
        put_u16(r, pk_rec::seg_no, w[1]);
        PROTO_FULL(pk, 0, r);
        pk->flags = AF_EXACT;
        ASSERT_EQ(fm_read(pk), 1) << w[0];
        EXPECT_EQ(get_u16(r, pk_rec::offset), w[2]) << w[0];
        EXPECT_EQ(get_u16(r, pk_rec::length), w[3]) << w[0];
    }
    pk->rec = nullptr;
}

TEST(PcAttrTables, AreaAttributeTables) {
    EXPECT_EQ(pc_attr_a(0), 0);
    EXPECT_EQ(pc_attr_a(2), 16);
    EXPECT_EQ(pc_attr_a(4), 64);
    EXPECT_EQ(pc_attr_b(2, 2), 18);
    EXPECT_EQ(pc_attr_b(3, 4), 40);
    EXPECT_EQ(pc_attr_b(4, 3), 68);
    EXPECT_EQ(pc_attr_b(1, 4), 0);
    EXPECT_EQ(pc_attr_c(1, 0), 1);
    EXPECT_EQ(pc_attr_c(3, 3), 12);
    EXPECT_EQ(pc_attr_c(2, 4), 0);
    EXPECT_EQ(pc_attr_c(0, 2), 0);
}

}  // namespace
