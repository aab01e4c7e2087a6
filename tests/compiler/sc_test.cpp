// The statement compiler driver over a real statement file: stamp records,
// switched-off statements, the event point taken in without TOC and trap
// records, unknown codes and the statement that would need truth-flag
// tests, each with the instructions, entries, TOC and TRAP records and
// compile errors it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "compiler/sc.h"
#include "design/se.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "tests/compiler/appl_merge.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"


namespace {

struct Err {
    int kind;
    uint32_t msg;
    uint32_t seq;
    uint8_t evt;
};
std::vector<Err> errors;

void collect(pc_blk*, int kind, const uint8_t* rec, uint32_t msg, const char*, int) {
    errors.push_back({kind, msg, get_u32(rec, dstmt::seq), rec[dstmt::evt]});
}

std::vector<uint8_t> stmt(uint8_t evt, uint32_t seq, uint16_t code, const char* tf = "     ") {
    std::vector<uint8_t> r(dstmt::size, ' ');
    r[dstmt::owner_type] = PT_SUBROUTINE;
    put_text(r.data(), dstmt::owner_name.off, dstmt::owner_name.len, "DRIVEN");
    r[dstmt::frame_key] = 0;
    put_u32(r.data(), dstmt::frame_no, 0);
    r[dstmt::image_no] = 0;
    r[dstmt::child_key] = 0;
    put_u32(r.data(), dstmt::child_no, 0);
    r[dstmt::evt] = evt;
    put_u32(r.data(), dstmt::seq, seq);
    std::memcpy(r.data() + dstmt::tf.off, tf, 5);
    put_u16(r.data(), dstmt::code, code);
    return r;
}

std::vector<std::vector<uint8_t>> records(arb* a, std::size_t len) {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t n = 1; a != nullptr; ++n) {
        std::vector<uint8_t> r(len);
        a->rec = r.data();
        a->rec_len = static_cast<uint16_t>(len);
        a->rec_no = n;
        a->flags = AF_BY_RECNO;
        if (fm_read(a) != 1)
            break;
        out.push_back(r);
    }
    if (a != nullptr)
        a->rec = nullptr;
    return out;
}

arb* work(void (*init)(fdb*), const char k1, const char k2) {
    fdb f;
    init(&f);
    f.db[1] = k1;
    f.db[2] = k2;
    f.scope = 0;
    EXPECT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    return f.req;
}

TEST(ScTest, EventPointsOfAStatementFile) {
    iirun::start();
    vtc::park_descriptors();
    // The statement file of the designed application, written directly.
    fdb f;
    fdb_keys k;
    INIT_DSTMT_FDB(&f, &k, "T10", "01");
    FM_SCRATCH(&f, OF_NO_SYSDIR);
    INIT_DSTMT_FDB(&f, &k, "T10", "01");
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << f.status;
    arb* a = f.req;
    // Empty also when a run before this one left the file.
    ASSERT_EQ(fm_del_all(a), 1) << a->status;
    const std::vector<std::vector<uint8_t>> recs = {
        // Event point 1: a stamp record, a switched-off END, a comment.
        stmt(1, 0, SC_STAMP), stmt(1, 100, SC_END, "C    "), stmt(1, 200, SC_COMMENT),
        // Event point 3: a code without a table entry, then END.
        stmt(3, 100, 117), stmt(3, 200, SC_END),
        // Event point 4: END under a truth-flag column, then EXIT.
        stmt(4, 100, SC_END, "T    "), stmt(4, 200, 35),
        // Event point "R": compiled without TOC or trap records, except the
        // switched-off statement's trap block.
        stmt(EVT_NO_TOC, 100, SC_END), stmt(EVT_NO_TOC, 200, SC_END, "*    "),
    };
    for (const auto& r : recs) {
        std::vector<uint8_t> buf(r);
        a->rec = buf.data();
        a->rec_len = dstmt::size;
        a->data_len = 0;
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << a->status;
    }
    uint8_t rec[dstmt::size] = {};
    PROTO_FULL(a, 0, rec);
    a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(a), 1);
    a->flags = 0;
    ASSERT_EQ(fm_rdnxt(a), 1);

    sc_blk b;
    b.err = collect;
    arb* toc = work(INIT_TC_FDB, 'T', 'C');
    arb* trap = work(INIT_TC_FDB, 'T', 'R');
    b.toc = toc;
    b.trap = trap;
    b.stmt = a;
    uint8_t ordinal = 0;
    b.ordinal = &ordinal;
    errors.clear();
    EXPECT_EQ(sc_cmpl(&b, 0), 0);  // statements failed

    // The instructions: END for event point 1; END_STMT and END for 3; for
    // 4 the test of column 1 "T" before END_STMT, jumping to the EXIT of
    // the statement without a condition, then END; END_STMT and END for
    // "R".
    iiasm::Asm as;
    as.emit(iiasm::END());
    as.emit(iiasm::END_STMT());
    as.emit(iiasm::END());
    iiasm::Label exit4 = as.label();
    as.emit(iiasm::TFC(511), {{4, exit4}});
    as.emit(iiasm::END_STMT());
    as.bind(exit4);
    as.emit(iiasm::EXIT());
    as.emit(iiasm::END());
    as.emit(iiasm::END_STMT());
    as.emit(iiasm::END());
    auto inst = records(b.inst, INST_REC_LEN);
    ASSERT_EQ(inst.size(), 1u);
    EXPECT_EQ(iiasm::hex(inst[0]).substr(0, 64), iiasm::hex(as.inst_records()[0]).substr(0, 64));
    EXPECT_EQ(inst[0], as.inst_records()[0]);
    EXPECT_EQ(b.entry[1], ii_code_ref(0, 0));
    EXPECT_EQ(b.entry[3], ii_code_ref(0, 4));
    EXPECT_EQ(b.entry[4], ii_code_ref(0, 12));
    EXPECT_EQ(b.entry[EVT_NO_TOC], ii_code_ref(0, 36));
    EXPECT_TRUE(ii_no_code(b.entry[2]));

    // Three TOC records with their trap ranges.
    auto t = records(toc, 12);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(iiasm::hex(t[0]), "0100000000000000" "01000000");
    EXPECT_EQ(iiasm::hex(t[1]), "0301000002000000" "03000000");
    EXPECT_EQ(iiasm::hex(t[2]), "0402000004000000" "05000000");
    EXPECT_EQ(ordinal, 3);
    // Trap blocks: the stamp has none; the "R" point only its switched-off
    // statement's.
    auto tr = records(trap, 12);
    ASSERT_EQ(tr.size(), 7u);
    // The statement under "T" starts after its test.
    const uint32_t want_pos[] = {0, 0, ii_code_ref(0, 4), ii_code_ref(0, 4), ii_code_ref(0, 24), ii_code_ref(0, 28), 0};
    const uint32_t want_seq[] = {100, 200, 100, 200, 100, 200, 200};
    for (std::size_t i = 0; i < tr.size(); ++i) {
        EXPECT_EQ(get_u32(tr[i].data(), trap_blk::pos), want_pos[i]) << i;
        EXPECT_EQ(get_u32(tr[i].data(), trap_blk::seq), want_seq[i]) << i;
    }
    EXPECT_EQ(get_u16(tr[6].data(), trap_blk::evt), EVT_NO_TOC);

    // The unknown code is the one error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, PC_ERR_STMT);
    EXPECT_EQ(errors[0].msg, SC_ERR_UNKNOWN_CODE);
    EXPECT_EQ(errors[0].seq, 100u);
    EXPECT_EQ(errors[0].evt, 3);

    fm__close(b.inst);
    fm__close(toc);
    fm__close(trap);
    FM_CLOSE(a, 0);
}

TEST(ScTest, WithoutAStatementFileTheDriverReports) {
    iirun::start();
    sc_blk b;
    int got = -1;
    testing::internal::CaptureStdout();
    com->detached = 1;
    got = sc_cmpl(&b, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, 0);
    EXPECT_NE(out.find("SC - VORNMSG - Press Return To Continue - No statement file"), std::string::npos) << out;
}

TEST(ScTest, EveryCodeHasARoutineOrIsNotSupported) {
    // The codes compiled by the driver itself.
    for (uint16_t c : {0, 1, 17, 19, 29, 32, 35, 43, 47, 79, 85, 86})
        EXPECT_NE(sc_routine(c), nullptr) << c;
    // Conditions, labels and the control statements.
    for (uint16_t c : {2, 3, 7, 13, 31, 36, 37, 38, 40, 42, 44, 52, 53, 54, 58, 63, 65, 76, 77, 87, 88, 89, 90, 91})
        EXPECT_NE(sc_routine(c), nullptr) << c;
    // Conversions, COPY, PRINT, TRAP and VERIFY.
    for (uint16_t c : {16, 18, 21, 57, 80, 96})
        EXPECT_NE(sc_routine(c), nullptr) << c;
    EXPECT_EQ(sc_routine(116), nullptr);
    EXPECT_EQ(sc_routine(117), nullptr);
    EXPECT_EQ(sc_routine(0xFFFF), nullptr);
}

}  // namespace
