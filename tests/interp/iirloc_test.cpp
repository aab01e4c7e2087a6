// The check of a module's operands as it is read from its module file
// (ii_check_module): every instruction's relocation run as a check.  Each
// kind of bad reference (an area, an area too small for what is read from
// it, an area of the wrong kind, a constant, a data reference, a code
// reference) is refused with the instruction and what is wrong; a sound
// module passes, and the check writes nothing.  The relocation at an
// instruction's first run refuses the same operands with 300540.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_file.h"
#include "tests/interp/asm_move.h"
#include "tests/interp/file_fixture.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

constexpr uint16_t OP_MARK = 448;  // a spare pair: the OVERFLOW target's mark

bool overflow_reached = false;
void mark(ii_req*, ii_state* s) {
    overflow_reached = true;
    ii_next(s, 4);
}

// RCV, taking nothing: the receiving length, the value reference and its
// kind (the layout of tests/interp/asm_call.h).
Inst RCV(uint16_t len, uint32_t value_ref, uint8_t kind) {
    return Inst(OP_RCV, 620).u16(4, len).u8(6, 1).u32(608, value_ref).u8(612, kind).u8(616, 0);
}

Inst MSG_CNST(uint32_t text, uint16_t len) {
    return Inst(OP_MSG_CNST, 16).u32(msg_op::text, text).u16(msg_op::len, len).u32(msg_op::kind, msg_op::MESSAGE);
}

// A process with described areas and one declared file: the data areas the
// instructions name, each bound by its descriptor, of its size and type.
struct Module {
    iirun::Proc pr;
    ftest::Files files{pr};
    ftest::File file = files.declare({"CHECKED"});
    uint32_t word = pr.area(4);            // a 4-byte field
    uint32_t array = pr.area(20);          // five 4-byte elements
    uint32_t control = pr.area(28);        // a packed loop's control area
    uint32_t packed = pr.area(9);          // a variable packed value
    std::vector<uint8_t> desc;
    Asm a;
    Label start = a.here();
    Label ovf = a.label();

    Module() {
        desc.assign((pr.m->area_count + 1) * area_desc::rec_size, 0);
        for (uint32_t k = 1; k <= pr.m->area_count; ++k) {
            uint8_t* d = desc.data() + k * area_desc::rec_size;
            put_u32(d, area_desc::index, k);
            put_u32(d, area_desc::size, k <= static_cast<uint32_t>(pdf::LAST) ? iirun::PDF_SIZE : size_of(k));
            d[area_desc::type] = k == file.dlf_area ? AREA_TYPE_FILE : 2;
        }
        pr.m->area_desc = desc.data();
        // Every block runs under an OVERFLOW target.
        a.emit(iiasm::OVERFLOW(), {{4, ovf}});
    }
    uint32_t size_of(uint32_t k) const {
        if (k == file.rec_area)
            return ftest::REC;
        if (k == file.dlf_area)
            return sizeof(pi_dlf);
        return k == word ? 4 : k == array ? 20 : k == control ? 28 : 9;
    }
    // The data reference {file number, offset} of the declared file.
    static uint32_t data_ref(uint16_t file_no, uint16_t ofs) { return uint32_t{file_no} | uint32_t{ofs} << 16; }

    // The program ends; it is loaded into the module's subfiles.
    void load() {
        a.emit(iiasm::END());
        a.bind(ovf);
        a.emit(Inst(OP_MARK, 4));
        a.emit(iiasm::END());
        pr.load(a);
    }
    std::vector<std::vector<uint8_t>> inst_bytes() const { return a.inst_records(); }
    // The module's INST records as its subfile holds them now.
    std::vector<std::vector<uint8_t>> stored() {
        std::vector<std::vector<uint8_t>> out;
        arb* in = pr.m->inst_req();
        for (uint32_t n = 1;; ++n) {
            in->rec_no = n;
            in->flags = AF_BY_RECNO | AF_FAST;
            if (fm_read(in) != 1)
                break;
            out.emplace_back(in->rec, in->rec + INST_REC_LEN);
        }
        return out;
    }
};

class OperandCheck : public ::testing::Test {
protected:
    void SetUp() override {
        iirun::start();
        ii_install(OP_MARK, mark, mark, 4);
    }
    void TearDown() override { ii_install(OP_MARK, ii_missing, ii_missing, 0); }
};

// One instruction of each kind of reference, every reference sound.
void sound_program(Module& m) {
    Asm& a = m.a;
    const uint32_t four = a.cnst("ABCD");
    Label past = a.label(), top = a.label();
    a.emit(iiasm::IRA(1, m.word));
    a.emit(iiasm::CNST(2, four));
    a.emit(iiasm::CNST(3, Asm::com(COM_IMAGE_SIZE - 4)));
    a.emit(iiasm::IRA_OCC(1, m.array, 4, 5));
    a.emit(iiasm::LD_LEN_PD_VAR(1, m.packed, 0, 0));
    a.emit(iiasm::OCC_BIN(m.word, 4, 0, 1));
    a.emit(MSG_CNST(four, 4));
    a.emit(iiasm::SET_IF_NULL(4, four, II_REF_CNST, 4, Module::data_ref(1, 12), 0), {{24, past}});
    a.emit(RCV(16, Module::data_ref(1, 0), 0));
    a.emit(iiasm::DELETE(m.file.dlf_area));
    a.emit(iiasm::GOTO(), {{4, past}});
    a.bind(top);
    a.emit(iiasm::END_LOOP_PD(m.control));
    a.bind(past);
    a.emit(iiasm::GOSUB(), {{4, top}, {8, top}});
}

TEST_F(OperandCheck, ASoundModulePassesAndNothingIsWritten) {
    Module m;
    sound_program(m);
    m.load();
    const auto before = m.stored();
    const std::size_t handles = m.pr.m->handles.size(), blocks = m.pr.m->blocks.size();
    EXPECT_EQ(ii_check_module(m.pr.m), "");
    // No operand relocated, no opcode turned odd, no handle made, no
    // constant record handed out.
    EXPECT_TRUE(m.stored() == before);
    EXPECT_EQ(m.pr.m->handles.size(), handles);
    EXPECT_EQ(m.pr.m->blocks.size(), blocks);
    EXPECT_TRUE(m.pr.m->cfi_images.empty());
}

// Each row changes one operand of a sound instruction.  `at_run`: the
// relocation at the first run refuses it too (300540, taken by the
// OVERFLOW target); an area the descriptors do not bind is left to the
// run's guards.
TEST_F(OperandCheck, EachBadReferenceIsRefused) {
    struct Row {
        const char* name;
        std::function<void(Module&)> emit;
        const char* refusal;
        bool at_run;
    };
    const Row rows[] = {
        {"an area number beyond the areas",
         [](Module& m) { m.a.emit(iiasm::IRA(1, m.pr.m->area_count + 1)); }, "IRA_1 area", true},
        {"area 0", [](Module& m) { m.a.emit(iiasm::IRA(2, 0)); }, "IRA_2 area", false},
        {"an area its descriptor does not bind",
         [](Module& m) {
             put_u32(m.desc.data() + m.word * area_desc::rec_size, area_desc::index, 0);
             m.a.emit(iiasm::IRA(1, m.word));
         },
         "IRA_1 area", false},
        {"a loop whose control area is a 4-byte field",
         [](Module& m) { m.a.emit(iiasm::END_LOOP_PD(m.word)); }, "END_LOOP_PD area size", true},
        {"an occurrence past the end of its array",
         [](Module& m) { m.a.emit(iiasm::IRA_OCC(3, m.array, 4, 6)); }, "IRA_OCC_3 area size", true},
        {"occurrence 0", [](Module& m) { m.a.emit(iiasm::IRA_OCC(1, m.array, 4, 0)); }, "IRA_OCC_1 area size", true},
        {"a packed length value read from a 4-byte field",
         [](Module& m) { m.a.emit(iiasm::LD_LEN_PD_VAR(2, m.word, 0, 0)); }, "LD_LEN_PD_VAR2 area size", true},
        {"a packed occurrence read from a 4-byte field",
         [](Module& m) { m.a.emit(iiasm::OCC_PD(m.word, 4, 0, 1)); }, "OCC_PD area size", true},
        {"a file instruction whose file area is its record area",
         [](Module& m) { m.a.emit(iiasm::DELETE(m.file.rec_area)); }, "DELETE file area", true},
        {"a read loop whose read-loop area is a data area",
         [](Module& m) {
             Label after = m.a.label();
             m.a.emit(iiasm::BEG_READ(m.file.dlf_area, m.control, 0), {{12, after}});
             m.a.bind(after);
         },
         "BEG_READ read-loop area", true},
        {"a constant beyond the constant records",
         [](Module& m) { m.a.emit(iiasm::CNST(2, m.a.cnst("X") + 1)); }, "CNST_2 constant", true},
        {"a common-area constant beyond the common area",
         [](Module& m) { m.a.emit(iiasm::CNST(4, Asm::com(COM_IMAGE_SIZE))); }, "CNST_4 constant", true},
        {"a message longer than its constant",
         [](Module& m) { m.a.emit(MSG_CNST(m.a.cnst("ABCD"), 5)); }, "MSG_CNST constant", true},
        {"a null default shorter than the target",
         [](Module& m) {
             m.a.emit(iiasm::SET_IF_NULL(5, m.a.cnst("ABCD"), II_REF_CNST, 4, iiasm::NO_REF, 0), {{24, m.ovf}});
         },
         "SET_IF_NULL constant", true},
        {"a null pattern past the end of its file's record",
         [](Module& m) {
             m.a.emit(iiasm::SET_IF_NULL(4, iiasm::NO_REF, 0, 5, Module::data_ref(1, 12), 0), {{24, m.ovf}});
         },
         "SET_IF_NULL data reference", true},
        {"a received default of a file the module does not compile",
         [](Module& m) { m.a.emit(RCV(4, Module::data_ref(9, 0), 0)); }, "RCV data reference", true},
        {"a received default longer than its file's record",
         [](Module& m) { m.a.emit(RCV(17, Module::data_ref(1, 0), 0)); }, "RCV data reference", true},
        {"a jump into the middle of an instruction",
         [](Module& m) {
             const auto [rec, ofs] = m.a.position();  // where the 16-byte IRA_OCC goes
             m.a.emit(iiasm::IRA_OCC(1, m.array, 4, 1));
             m.a.emit(iiasm::GOTO(ii_code_ref(rec, static_cast<uint16_t>(ofs + 8))));
         },
         "GOTO code reference", true},
        {"a subroutine in a record the module does not have",
         [](Module& m) { m.a.emit(iiasm::GOSUB(ii_code_ref(7, 0), ii_code_ref(7, 0))); }, "GOSUB code reference",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Module m;
        row.emit(m);
        m.load();
        EXPECT_EQ(ii_check_module(m.pr.m), row.refusal);
        if (!row.at_run)
            continue;
        overflow_reached = false;
        const iirun::Result r = m.pr.run(m.a, m.start);
        EXPECT_TRUE(overflow_reached) << "ret " << r.ret << " trap " << r.trap;
    }
}

// An opcode no compile places (a spare pair, a pair never installed, a
// number beyond the handler slots) is refused; one compiled but not built
// yet (PRINT) reports itself when it is reached, and a spare pair given a
// handler (the mark) is an instruction like any other.  The opcode comes
// last: the walk of a record ends at an opcode without a handler.
TEST_F(OperandCheck, AnOpcodeNoCompilePlacesIsRefused) {
    struct Row {
        uint16_t op;
        const char* refusal;
    };
    const Row rows[] = {
        {440, "opcode"},                       // NOP_040, a spare pair
        {OP_MOVE_UINT8, "opcode"},             // named, never installed
        {II_OPCODES, "opcode"},                // beyond the slots
        {0xFFFE, "opcode"},
        {OP_PRINT, ""},
        {OP_MARK, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op);
        iirun::Proc pr;
        Asm a;
        a.emit(iiasm::IRA(1, pr.area(4)));
        a.emit(Inst(row.op, 4));
        pr.load(a);
        EXPECT_EQ(ii_check_module(pr.m), row.refusal);
    }
}

// A field map without its end pair (the pair of length 0 the file layer
// reads the map up to) is an instruction of no sound length: its record is
// refused.
TEST_F(OperandCheck, AFieldMapWithoutItsEndPairIsRefused) {
    Module m;
    Inst w = iiasm::WRITE(0, m.file.dlf_area, 0, {{0, 4}});
    ASSERT_EQ(ii_inst_len(w.data().data(), w.data().size()), 28);
    w.u16(24 + 2, 4);  // the end pair, after the one pair at 20
    EXPECT_EQ(ii_inst_len(w.data().data(), w.data().size()), 0);
    m.a.emit(w);
    m.load();
    EXPECT_EQ(ii_check_module(m.pr.m), "instruction record");
}

}  // namespace
