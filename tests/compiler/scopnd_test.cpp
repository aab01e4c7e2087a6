// Field operands of the operand compiler: the kind of each operand, the
// mark an operand naming the runtime's alternate image number leaves in
// the compile, and the occurrence bounds; the language pair of the design
// files a compile opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "compiler/sc.h"
#include "tests/compiler/stmt_fixture.h"

namespace {

std::vector<uint8_t> operand(const char* ap, const char* text, int16_t occ = 0, uint16_t occ_kind = 0) {
    std::vector<uint8_t> op(sc_opnd::size, ' ');
    put_i16(op.data(), sc_opnd::occ, occ);
    put_u16(op.data(), sc_opnd::occ_kind, occ_kind);
    std::memcpy(op.data() + sc_opnd::ap.off, ap, 3);
    std::memcpy(op.data() + sc_opnd::name.off, text, std::strlen(text));
    return op;
}

class ScOpndTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        st::load_dict();
    }
    void SetUp() override {
        proc.assign(proc_rec::size, ' ');
        proc[proc_rec::ptype] = PT_SUBROUTINE;
        pc.proc = proc.data();
        pc.module = run.m;
        pc.p = run.p;
        std::memcpy(pc.ap, "T26", 3);
        std::memcpy(pc.ver, "01", 2);
        std::memcpy(pc.lang, "ENG", 3);
        ASSERT_EQ(pc_prep(&pc), 1);
        pc.sc.pc = &pc;
    }
    void TearDown() override {
        pc_load_dlf(&pc);
        delete[] run.m->area_desc;
        run.m->area_desc = nullptr;
    }
    iirun::Proc run;
    std::vector<uint8_t> proc;
    pc_blk pc;
};

// Kind 0 for an application's field, 1 for a field of "0LA", 2 for a
// constant; only "ALTERNATE IMAGE NUMBER" of "0LA" marks the compile, found
// or not.
TEST_F(ScOpndTest, KindsAndTheAlternateImageMark) {
    struct Row {
        const char* name;
        const char* ap;
        const char* text;
        int kind;
        bool resolves;
        uint32_t flags;
    } rows[] = {
        {"field of the application", "T26", "W SBIN", 0, true, 0},
        {"loop variable of 0LA", "0LA", "A", 1, true, 0},
        {"alternate image number of 0LA", "0LA", "ALTERNATE IMAGE NUMBER", 1, false, 1},
        {"the same name in another application", "T26", "ALTERNATE IMAGE NUMBER", 0, false, 0},
        {"constant", "   ", "12", 2, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pc.sc.flags = 0;
        pc.sc.status = 0;
        std::vector<uint8_t> op = operand(r.ap, r.text);
        uint8_t ce[celem::size] = {};
        INIT_ALP_ELEM(ce, 22);
        int kind = -1;
        EXPECT_EQ(sc_cmpl_opnd(&pc.sc, op.data(), ce, 0, &kind, 0), r.resolves ? 1 : 0) << pc.sc.status;
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(pc.sc.flags, r.flags);
    }
}

// A numbered occurrence lies from 1 to the element's occurrences; a
// constant where a field is needed is refused (102360).
TEST_F(ScOpndTest, OccurrenceBoundsAndFieldsNeeded) {
    struct Row {
        const char* name;
        int16_t occ;
        uint16_t occ_kind;
        int result;
        uint32_t status;
    } rows[] = {
        {"occurrence 0 is the first", 0, 0, 1, 0},
        {"occurrence 1", 1, 0, 1, 0},
        {"one above the occurrences", 2, 0, 0, SC_ERR_BAD_OCC},
        {"negative", -1, 0, 0, SC_ERR_BAD_OCC},
        {"the field as a whole", 5, 2, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pc.sc.status = 0;
        std::vector<uint8_t> op = operand("T26", "W SBIN", r.occ, r.occ_kind);
        uint8_t ce[celem::size] = {};
        int kind = -1;
        EXPECT_EQ(sc_cmpl_opnd(&pc.sc, op.data(), ce, 0, &kind, 0), r.result);
        if (r.result == 0) {
            EXPECT_EQ(pc.sc.status, r.status);
        }
    }
    pc.sc.status = 0;
    std::vector<uint8_t> cnst = operand("   ", "12");
    uint8_t ce[celem::size] = {};
    INIT_ALP_ELEM(ce, 22);
    int kind = -1;
    EXPECT_EQ(sc_cmpl_opnd(&pc.sc, cnst.data(), ce, 1, &kind, 1), 0);
    EXPECT_EQ(pc.sc.status, SC_ERR_FIELD_NEEDED);
    EXPECT_EQ(kind, 2);
}

// A design file opened for the compile reads in the compile's language
// pair: the base language and the language compiled for.
TEST_F(ScOpndTest, DesignFilesTakeTheCompilesLanguagePair) {
    std::memcpy(pc.base_lang, "ENG", 3);
    std::memcpy(pc.lang, "FRA", 3);
    pc_cap* cap = pc_ap(&pc, "T26");
    ASSERT_NE(cap, nullptr);
    arb* el = pc_get_dict_fi(&pc, cap, PCD_ELEMENT);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(std::string(el->base_ap, 3), "ENG");
    EXPECT_EQ(std::string(el->derived_ap, 3), "FRA");
    // A field read through it keeps the pair for the next read.
    uint8_t ce[celem::size] = {};
    char name[22];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "W SBIN", 6);
    ASSERT_EQ(pc_fld("T26", name, 0, ce, &pc), 1);
    EXPECT_EQ(std::string(el->derived_ap, 3), "FRA");
}

}  // namespace
