// Constants and totals of the operand compiler: constants of every element
// type compiled against the work fields of a dictionary made from text,
// read back through the interpreter's constant relocation; the field
// references of flags 8 and 16; total operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/ib.h"
#include "compiler/sc.h"
#include "interp/ii.h"
#include "tests/compiler/stmt_fixture.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"

namespace {

class ScFldTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
};

std::vector<uint8_t> operand(const char* ap, const char* text, int16_t occ = 0, uint16_t occ_kind = 0) {
    std::vector<uint8_t> op(sc_opnd::size, ' ');
    put_i16(op.data(), sc_opnd::occ, occ);
    put_u16(op.data(), sc_opnd::occ_kind, occ_kind);
    std::memcpy(op.data() + sc_opnd::ap.off, ap, 3);
    std::memcpy(op.data() + sc_opnd::name.off, text, std::strlen(text));
    return op;
}

// A compile prepared over a runner's module, which takes the constants.
struct Module {
    Module() {
        proc.assign(proc_rec::size, ' ');
        proc[proc_rec::ptype] = PT_SUBROUTINE;
        pc.proc = proc.data();
        pc.module = run.m;
        pc.p = run.p;
        std::memcpy(pc.ap, "T26", 3);
        std::memcpy(pc.ver, "01", 2);
        std::memcpy(pc.lang, "ENG", 3);
        ok = pc_prep(&pc) == 1;
        pc.sc.pc = &pc;
    }
    ~Module() {
        pc_load_dlf(&pc);
        delete[] run.m->area_desc;
        run.m->area_desc = nullptr;
    }
    // The compiled element of a work field of T26.
    std::vector<uint8_t> elem(const char* name) {
        std::vector<uint8_t> ce(celem::size, 0);
        char n[22];
        std::memset(n, ' ', sizeof n);
        std::memcpy(n, name, std::strlen(name));
        EXPECT_EQ(pc_fld("T26", n, 0, ce.data(), &pc), 1) << name;
        return ce;
    }
    iirun::Proc run;
    std::vector<uint8_t> proc;
    pc_blk pc;
    bool ok = false;
};

// Constants of each element type in the work field's stored form, as the
// interpreter finds them through the constant reference.
TEST_F(ScFldTest, ConstantsInTheFieldsStoredForm) {
    Module m;
    ASSERT_TRUE(m.ok);
    sc_blk* b = &m.pc.sc;
    struct Row {
        const char* field;
        const char* text;
        const char* hex;  // the stored value
    };
    const Row rows[] = {
        {"W TEXT10", "ABC", "41424320202020202020"},
        {"W TEXT4", "WXYZ", "5758595A"},
        {"W SBIN", "-42", "D6FFFFFF"},
        {"W SBIN", "123456", "40E20100"},
        {"W SBIN", "1", "01000000"},
        {"W UBIN", "4660", "3412"},
        {"W FIX", "12.5", "0001250C"},
        {"W FIX", "-3", "0000300D"},
        {"W VAR", "12.5", "000000000000125C01"},
        {"W FLAG", "Y", "31"},
        {"W FLAG", "0", "30"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.field) + " = " + r.text);
        auto ce = m.elem(r.field);
        b->status = 0;
        ASSERT_EQ(sc_cmpl_cnst(b, reinterpret_cast<const uint8_t*>(r.text), static_cast<uint16_t>(std::strlen(r.text)),
                               ce.data(), false),
                  1)
            << b->status;
        const uint32_t ref = get_u32(ce.data(), celem::ira);
        const uint8_t* v = CNST_RLOC(m.run.m, ref);
        ASSERT_NE(v, nullptr);
        const auto want = iiasm::unhex(r.hex);
        EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(v, v + want.size())), r.hex);
    }
}

// The universal option leaves a number in its own form (a packed value of
// its digits) and the element as it was; without it the element describes
// the value; a blank constant of a work field is its null value; a text
// that is no number for a numeric field is 102520 with no reference.
TEST_F(ScFldTest, UniversalFormBlankAndBadConstants) {
    Module m;
    ASSERT_TRUE(m.ok);
    sc_blk* b = &m.pc.sc;
    auto text = [](const char* t) { return reinterpret_cast<const uint8_t*>(t); };

    auto fix = m.elem("W FIX");
    const auto before = fix;
    ASSERT_EQ(sc_cmpl_cnst(b, text("-12.5"), 5, fix.data(), true), 1) << b->status;
    const uint8_t* v = CNST_RLOC(m.run.m, get_u32(fix.data(), celem::ira));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(v, v + 2)), "125D");
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + celem::ira, fix.begin())) << "the element is unchanged";

    auto sbin = m.elem("W SBIN");
    ASSERT_EQ(sc_cmpl_cnst(b, text("7"), 1, sbin.data(), false), 1) << b->status;
    EXPECT_EQ(sbin[delem::type], 5);
    EXPECT_EQ(get_u16(sbin.data(), delem::length), 4);

    // Blank: the null value's constant of the work field, nothing written.
    auto blank = m.elem("W SBIN");
    const uint16_t consts = get_u16(m.run.m->hdr, pc_hdr::cnst_count);
    ASSERT_EQ(sc_cmpl_cnst(b, text("                      "), 22, blank.data(), false), 1);
    EXPECT_EQ(get_u32(blank.data(), celem::ira), get_u16(blank.data(), celem::cfld_null));
    EXPECT_EQ(get_u16(m.run.m->hdr, pc_hdr::cnst_count), consts);

    for (const char* bad : {"ABC", "12X", "1.2.3"}) {
        auto e = m.elem("W SBIN");
        b->status = 0;
        EXPECT_EQ(sc_cmpl_cnst(b, text(bad), static_cast<uint16_t>(std::strlen(bad)), e.data(), false), 0) << bad;
        EXPECT_EQ(b->status, SC_ERR_BAD_CNST) << bad;
        EXPECT_EQ(get_u32(e.data(), celem::ira), 0u) << bad;
    }
    // Through the operand compiler: a constant operand into register 0.
    auto e = m.elem("W UBIN");
    auto op = operand("   ", "4660");
    int kind = -1;
    ASSERT_EQ(sc_cmpl_opnd(b, op.data(), e.data(), 0, &kind, 2), 1) << b->status;
    EXPECT_EQ(kind, 2);
    v = CNST_RLOC(m.run.m, get_u32(e.data(), celem::ira));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(iiasm::hex(std::vector<uint8_t>(v, v + 2)), "3412");
}

// Flags 8 and 16 give the field's reference of area type 3 or 2; the data
// reference is the one of type 0.
TEST_F(ScFldTest, Flags8And16GiveTheAreaTypeReferences) {
    Module m;
    ASSERT_TRUE(m.ok);
    sc_blk* b = &m.pc.sc;
    auto op = operand("T26", "W SBIN");
    uint8_t plain[celem::size], t3[celem::size], t2[celem::size];
    int kind = -1;
    ASSERT_EQ(sc_cmpl_opnd(b, op.data(), plain, 0, &kind, 0), 1) << b->status;
    EXPECT_EQ(kind, 0);
    ASSERT_EQ(sc_cmpl_opnd(b, op.data(), t3, 0, &kind, 8), 1) << b->status;
    ASSERT_EQ(sc_cmpl_opnd(b, op.data(), t2, 0, &kind, 16), 1) << b->status;
    const uint32_t ano = get_u32(plain, delem::owner);
    const uint16_t off = get_u16(plain, delem::offset);
    EXPECT_EQ(get_u32(plain, celem::ira), pc_get_ira(&m.pc, "T26", ano, 0, off));
    EXPECT_EQ(get_u32(t3, celem::ira), pc_get_ira(&m.pc, "T26", ano, 3, off));
    EXPECT_EQ(get_u32(t2, celem::ira), pc_get_ira(&m.pc, "T26", ano, 2, off));
    EXPECT_NE(get_u32(t3, celem::ira), get_u32(plain, celem::ira));
    EXPECT_NE(get_u32(t2, celem::ira), get_u32(plain, celem::ira));
    EXPECT_NE(get_u32(t2, celem::ira), get_u32(t3, celem::ira));
}

// A total operand loads its accumulator and the accumulator's bucket; a
// constant, a field of an unknown application and an occurrence above the
// field's are refused.
TEST_F(ScFldTest, TotalOperandsLoadTheAccumulator) {
    Module m;
    ASSERT_TRUE(m.ok);
    pc_blk& pc = m.pc;
    em* mod = m.run.m;
    if (mod->sub[EMS_SUM] == nullptr) {
        fdb f;
        fdb_keys k;
        INIT_EMSR_FDB(&f, &k);
        f.scope = 0;
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | 0x880, 15, 15), 1);
        mod->sub[EMS_SUM] = f.req;
    }
    sc_blk* b = &pc.sc;
    ASSERT_EQ(sc_create_inst_fi(b), 1);
    b->pc = &pc;
    iiasm::Asm a;
    uint8_t ce[celem::size];
    auto fix = operand("T26", "W FIX");
    ASSERT_EQ(sc_cmpl_sum_opnd(b, fix.data(), ce, 2, 1), 1) << b->status;
    const uint32_t acc = pc_sum("T26", ce, 1, 1, &pc);
    a.emit(iiasm::IRA_SUM(acc, 2));
    a.emit(iiasm::IRA_BUCKET(2));
    // The same field again: the same accumulator.
    ASSERT_EQ(sc_cmpl_sum_opnd(b, fix.data(), ce, 3, 1), 1) << b->status;
    a.emit(iiasm::IRA_SUM(acc, 3));
    a.emit(iiasm::IRA_BUCKET(3));
    struct Bad {
        const char* what;
        std::vector<uint8_t> op;
        uint32_t status;
    };
    const Bad bad[] = {
        {"constant", operand("   ", "12"), SC_ERR_FIELD_NEEDED},
        {"occurrence above the field's", operand("T26", "W FIX", 2), SC_ERR_BAD_OCC},
        {"unknown field", operand("T26", "NO SUCH"), PC_ERR_NO_ELEM},
    };
    for (const Bad& x : bad) {
        b->status = 0;
        put_u32(mod->hdr, em_hdr::state, 0);
        EXPECT_EQ(sc_cmpl_sum_opnd(b, x.op.data(), ce, 1, 1), 0) << x.what;
        EXPECT_EQ(b->status, x.status) << x.what;
    }
    b->status = 0;
    put_u32(mod->hdr, em_hdr::state, 0);
    auto unknown = operand("ZZZ", "W FIX");
    EXPECT_EQ(sc_cmpl_sum_opnd(b, unknown.data(), ce, 1, 1), 0);
    EXPECT_EQ(b->status, PC_ERR_UNKNOWN_AP);
    a.emit(iiasm::ABORT(PC_ERR_UNKNOWN_AP, 0));
    ASSERT_EQ(bld_end_stmt(b, 0), 1);
    a.emit(iiasm::END());
    auto got = st::records(b->inst, INST_REC_LEN);
    auto want = a.inst_records();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(iiasm::hex(got[i]), iiasm::hex(want[i])) << "record " << i;
    fm__close(b->inst);
    b->inst = nullptr;
}

}  // namespace
