// The instruction builders against the test assembler: the same sequence of
// instructions built by the compiler's builders into its instruction file
// and by the assembler's encoders must give the same INST records, byte for
// byte, across a record boundary too.  The assembler is checked against
// literal fixtures of its own, so a mistake cannot hide on both sides.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/ib.h"
#include "compiler/sc.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/iiasm.h"
#include "tests/support/test_support.h"

namespace {

using namespace iiasm;

// A compile block with its own instruction file.
struct Block {
    sc_blk b;
    Block() { EXPECT_EQ(sc_create_inst_fi(&b), 1); }
    ~Block() {
        if (b.inst != nullptr)
            fm__close(b.inst);
    }
    // The records of the instruction file, in order.
    std::vector<std::vector<uint8_t>> records() {
        std::vector<std::vector<uint8_t>> out;
        for (uint32_t n = 1;; ++n) {
            std::vector<uint8_t> r(INST_REC_LEN);
            b.inst->rec = r.data();
            b.inst->rec_len = INST_REC_LEN;
            b.inst->rec_no = n;
            b.inst->flags = AF_BY_RECNO;
            if (fm_read(b.inst) != 1)
                break;
            out.push_back(r);
        }
        b.inst->rec = nullptr;
        return out;
    }
};

void same_records(Block& blk, const Asm& a) {
    auto got = blk.records();
    auto want = a.inst_records();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(hex(got[i]), hex(want[i])) << "record " << i;
}

TEST(IbTest, BuildersLayDownWhatTheAssemblerEncodes) {
    Block blk;
    sc_blk* b = &blk.b;
    Asm a;
    const uint32_t c = 65003, f = 18, lv = 21;
    ASSERT_EQ(bld_abort(b, 101910), 1);
    a.emit(ABORT(101910, 0));
    for (int reg = 1; reg <= 4; ++reg) {
        ASSERT_EQ(bld_cnst(b, &c, reg), 1);
        a.emit(CNST(reg, c));
        ASSERT_EQ(bld_ira(b, &f, reg), 1);
        a.emit(IRA(reg, f));
        ASSERT_EQ(bld_ira_occ(b, &f, 10, 3, reg), 1);
        a.emit(IRA_OCC(reg, f, 10, 3));
    }
    ASSERT_EQ(bld_occ_pd(b, &lv, 2, 28, 12), 1);
    a.emit(OCC_PD(lv, 28, 12, 2));
    ASSERT_EQ(bld_occ_bin(b, &lv, 4, 6, 0), 1);
    a.emit(OCC_BIN(lv, 6, 0, 4));
    ASSERT_EQ(bld_ira_sum(b, 7, 3), 1);
    a.emit(IRA_SUM(7, 3));
    ASSERT_EQ(bld_ira_bucket(b, 3), 1);
    a.emit(IRA_BUCKET(3));
    ASSERT_EQ(bld_ira_scan(b, 40, 1), 1);
    a.emit(IRA_SCAN(1, 40));
    ASSERT_EQ(bld_cmprs_bin(b, 4, '1'), 1);
    a.emit(CMPRS_BIN(4, '1'));
    ASSERT_EQ(bld_end_stmt(b, 1), 1);
    a.emit(END_STMT());
    ASSERT_EQ(bld_end_proc(b), 1);
    a.emit(END_PROC());
    ASSERT_EQ(bld_exit(b), 1);
    a.emit(EXIT());
    uint8_t logout[152];
    std::memset(logout, ' ', sizeof logout);
    logout[88] = '1';
    ASSERT_EQ(bld_logout(b, logout), 1);
    a.emit(LOGOUT(1));
    ASSERT_EQ(bld_end_stmt(b, 0), 1);
    a.emit(END());
    EXPECT_EQ(get_u16(b->last_end, 0), OP_END);
    same_records(blk, a);
}

// Literal bytes of a few builders, written from the instruction table.
TEST(IbTest, LiteralBytes) {
    Block blk;
    sc_blk* b = &blk.b;
    const uint32_t f = 0x12;
    ASSERT_EQ(bld_ira_occ(b, &f, 10, 3, 3), 1);  // register 3: opcode 72
    ASSERT_EQ(bld_abort(b, 101910), 1);
    ASSERT_EQ(bld_cmprs_bin(b, 2, '1'), 1);
    auto r = blk.records();
    ASSERT_EQ(r.size(), 1u);
    std::vector<uint8_t> head(r[0].begin(), r[0].begin() + 40);
    EXPECT_EQ(hex(head), "48000000" "12000000" "0A000000" "03000000"
                         "32000000" "168E0100" "00000000"
                         "5E000000" "0231" "0000"
                         "00000000");
}

// An instruction of exactly the room left up to byte 2016 stays in the
// record; one byte more moves it to the next record behind a BNB.
TEST(IbTest, RecordBoundary) {
    for (int extra : {0, 1}) {
        Block blk;
        sc_blk* b = &blk.b;
        Asm a;
        const uint32_t c = 65000;
        // 2016 - 8 - 16 bytes of 8-byte loads leave 24: a 16-byte IRA_OCC
        // fits after one more load, a 20-byte space (extra) does not.
        for (int i = 0; i < (2016 - 24) / 8; ++i) {
            ASSERT_EQ(bld_cnst(b, &c, 1), 1);
            a.emit(CNST(1, c));
        }
        ASSERT_EQ(bld_cnst(b, &c, 2), 1);
        a.emit(CNST(2, c));
        EXPECT_EQ(sc_position(b), ii_code_ref(0, 2000));
        uint32_t pos = 0;
        uint8_t* p = sc_alloc_inst(static_cast<uint16_t>(16 + extra), &pos, b);
        ASSERT_NE(p, nullptr);
        put_u16(p, 0, OP_NOP);
        Inst nop(OP_NOP, static_cast<std::size_t>(16 + extra));
        a.emit(nop);
        ASSERT_EQ(bld_end_stmt(b, 0), 1);
        a.emit(END());
        EXPECT_EQ(pos, extra == 0 ? ii_code_ref(0, 2000) : ii_code_ref(1, 0));
        same_records(blk, a);
    }
}

TEST(IbTest, WrongArgumentsAreFatalReports) {
    Block blk;
    sc_blk* b = &blk.b;
    const uint32_t r = 1;
    struct Case {
        const char* text;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"bld_abort() - NULL sc pointer", [] { return bld_abort(nullptr, 1); }},
        {"bld_cnst() - NULL sc pointer", [&] { return bld_cnst(nullptr, &r, 1); }},
        {"bld_cnst() - NULL addr pointer", [&] { return bld_cnst(b, nullptr, 1); }},
        {"NULL sc pointer", [&] { return bld_ira(nullptr, &r, 1); }},
        {"NULL addr pointer", [&] { return bld_ira(b, nullptr, 1); }},
        {"bad register number", [&] { return bld_ira(b, &r, 5); }},
        {"bad register number", [&] { return bld_cnst(b, &r, 0); }},
        {"bad occurrence number", [&] { return bld_ira_occ(b, &r, 4, 0, 1); }},
        {"bad length", [&] { return bld_ira_occ(b, &r, 0, 2, 1); }},
        {"bad field length", [&] { return bld_occ_pd(b, &r, 1, 0, 3); }},
        {"bad field length", [&] { return bld_occ_bin(b, &r, 1, 0, 3); }},
        {"bad register number", [&] { return bld_ira_sum(b, 1, 9); }},
    };
    for (const Case& c : cases) {
        int got = -1;
        std::string out = vt::reports([&] { got = c.call(); });
        EXPECT_EQ(got, 0) << c.text;
        EXPECT_EQ(out, vt::report_text("IB", c.text)) << c.text;
    }
    // Nothing was laid down.
    EXPECT_EQ(sc_position(b), ii_code_ref(0, 0));
}

}  // namespace
