// The demo Subroutines run from a damaged module file, in an installation
// made by scripts/mkinstall: the first run compiles the process and keeps
// the module; then one or two bytes of a part of the module file are
// changed and the process runs again.  What the loader can check when it
// reads the file (the blocks' records, the data areas, the compiled files'
// areas and keys, the instruction records, the event points' code, and
// every instruction's references: its areas, the room they have for what
// is read from them, their kinds, its constants, data references and code
// references) makes it refuse the file: the process is compiled again,
// saved as it was, and gives the golden files.  A reference that only the
// run resolves (a length a move, a comparison, an append or a conversion
// applies to what a register points at) ends the run with the instruction
// error, never reading or writing past the memory it names.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "process/pl.h"
#include "tests/e2e/demo_run.h"
#include "tests/support/module_file.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using records = std::vector<std::string>;

uint8_t* bytes_of(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// An instruction of the module file: its record and its offset there.
struct inst_at {
    std::size_t rec;
    uint32_t ofs;
};

struct DamagedModule : ::testing::Test {
    vt::TempDir tmp;
    std::string inst = tmp.file("inst");
    std::string work = tmp.file("work");
    std::string vfy = tmp.file("vfy.log");
    std::string data = inst + "/DM1";
    std::string data_copy = tmp.file("data");
    uint8_t stamp[8] = {};
    records pristine;
    vt::module_layout layout;
    std::vector<inst_at> code;

    // The demo Subroutine the test damages.
    virtual const char* process() const { return "LOAD"; }

    void SetUp() override {
        demo_run::make_install(inst, work);
        vt::RunResult r = demo_run::run(inst, work, process());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        if (fs::exists(data))
            fs::copy(data, data_copy, fs::copy_options::recursive);
        engine();
        uint8_t proc[proc_rec::size];
        char name[30];
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, process(), std::strlen(process()));
        ASSERT_EQ(pl_read_dproc("DEM", "01", PT_SUBROUTINE, name, proc), 0u);
        std::memcpy(stamp, proc + proc_rec::stamp_day, 8);
        pristine = module_file();
        layout = vt::layout_of(pristine);
        ASSERT_TRUE(layout.ok);
        ASSERT_GE(layout.area_count, static_cast<uint32_t>(pdf::LAST));
        ii_init();
        walk_code();
    }

    void engine() {
        vt::ScopedEnv env("VORNPATH", inst);
        vt::engine_init();
        ASSERT_EQ(pi_init(), 1);
    }
    records module_file() {
        vt::ScopedEnv env("VORNPATH", inst);
        return vt::read_module_file("DEM", "01", stamp);
    }

    // Every instruction of the instruction records, in their order.
    void walk_code() {
        const vt::module_layout::block* in = layout.of(EMS_INST);
        ASSERT_NE(in, nullptr);
        for (uint32_t i = 0; i < in->count; ++i) {
            std::string& r = pristine[in->count_at + 1 + i];
            ASSERT_EQ(r.size(), INST_REC_LEN);
            for (uint32_t ofs = 0; ofs + 4 <= INST_REC_LEN;) {
                const uint8_t* ip = bytes_of(r) + ofs;
                const uint16_t len = ii_inst_len(ip, INST_REC_LEN - ofs);
                if (len == 0)
                    break;
                code.push_back({in->count_at + 1 + i, ofs});
                if (ii_op_even(ii_opcode(ip)) == OP_BNB)
                    break;
                ofs += len;
            }
        }
        ASSERT_GT(code.size(), 20u);
    }

    // The first instruction of an opcode pair.
    inst_at first(ii_op op) {
        for (const inst_at& c : code)
            if (ii_op_even(get_u16(bytes_of(pristine[c.rec]), c.ofs)) == op)
                return c;
        ADD_FAILURE() << process() << " has no " << ii_opnames[op];
        return code.front();
    }
    // The code reference of the place `ofs` bytes into an instruction.
    uint32_t code_ref(const inst_at& c, uint32_t ofs) const {
        const uint32_t rec = static_cast<uint32_t>(c.rec - (layout.of(EMS_INST)->count_at + 1));
        return ii_code_ref(static_cast<uint16_t>(rec), static_cast<uint16_t>(c.ofs + ofs));
    }
    // A constant load of register 2 (CNST_2) for a MOVE_CHAR of more bytes
    // than the constant that the load before it gave register 2.
    inst_at load_of_longer_constant() {
        uint16_t before = 0;  // the length of the move after the last CNST_2
        for (std::size_t i = 0; i + 1 < code.size(); ++i) {
            const uint8_t* ip = bytes_of(pristine[code[i].rec]) + code[i].ofs;
            const uint8_t* next = bytes_of(pristine[code[i + 1].rec]) + code[i + 1].ofs;
            if (ii_op_even(ii_opcode(ip)) != OP_CNST_2 || ii_op_even(ii_opcode(next)) != OP_MOVE_CHAR)
                continue;
            const uint16_t len = get_u16(next, 4);
            if (before != 0 && len > before)
                return code[i];
            before = len;
        }
        ADD_FAILURE() << "LOAD has no such constant load";
        return code.front();
    }
    std::size_t area(uint32_t k) const { return layout.areas_at + k; }
    std::size_t block_rec(em_sub s, uint32_t n) const {
        const vt::module_layout::block* b = layout.of(s);
        EXPECT_TRUE(b != nullptr && n < b->count) << em_sub_slots[s].name;
        return b != nullptr ? b->count_at + 1 + n : 0;
    }
    // The first area of a type (not an alias).
    uint32_t area_of_type(uint8_t type) {
        for (uint32_t k = pdf::LAST + 1; k <= layout.area_count; ++k) {
            const uint8_t* d = bytes_of(pristine[area(k)]);
            if (d[area_desc::type] == type && get_u32(d, area_desc::alias) == 0)
                return k;
        }
        ADD_FAILURE() << "no area of type " << int{type};
        return 0;
    }

    vt::RunResult run_damaged(const records& recs) {
        {
            vt::ScopedEnv env("VORNPATH", inst);
            EXPECT_TRUE(vt::write_module_file("DEM", "01", stamp, recs));
        }
        if (fs::exists(data_copy)) {
            fs::remove_all(data);
            fs::copy(data_copy, data, fs::copy_options::recursive);
        }
        fs::remove(vfy);
        return demo_run::run(inst, work, process(), vfy);
    }

    // The data files of DM1 the process leaves, with their golden texts.
    virtual std::vector<std::pair<std::string, std::string>> goldens() const {
        return {{"CUSTOMER", "tests/golden/dem_customer.txt"}, {"ORDERS", "tests/golden/dem_orders.txt"}};
    }

    // A run from a damaged module file that the loader refuses, for the
    // reason given: the process is compiled again, kept as it was, and
    // leaves the golden files.
    void refused_and_compiled_again(const vt::RunResult& r, const std::string& refusal) {
        no_sanitizer_report(r);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string log = fs::exists(vfy) ? vt::read_file(vfy) : "";
        std::string name = process();
        name.resize(30, ' ');
        EXPECT_NE(log.find(name + " - BAD MODULE (" + refusal + ")\n"), std::string::npos) << log;
        EXPECT_TRUE(module_file() == pristine) << process() << " compiled again and kept as it was";
        for (const auto& [file, golden] : goldens())
            EXPECT_EQ(demo_run::exported(inst, work, file), vt::read_file(vt::source_path(golden))) << file;
    }

    // The run read and wrote nothing outside its memory (the sanitizers of
    // their build say so).
    static void no_sanitizer_report(const vt::RunResult& r) {
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
    // A run from a damaged module that the loader takes and the
    // instruction error ends.
    void ended_by_the_instruction_error(const vt::RunResult& r) {
        no_sanitizer_report(r);
        EXPECT_NE(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("300540"), std::string::npos) << r.out << r.err;
        EXPECT_FALSE(fs::exists(vfy) && vt::read_file(vfy) != "") << "the module file was taken";
    }
};

// COUNT: appends, SET TEMP and the RUN of the command it builds.
struct DamagedCount : DamagedModule {
    const char* process() const override { return "COUNT"; }
};

// CALC: conversions, the calculation stack and date arithmetic.
struct DamagedCalc : DamagedModule {
    const char* process() const override { return "CALC"; }
    std::vector<std::pair<std::string, std::string>> goldens() const override {
        return {{"RESULTS", "tests/golden/dem_calc.txt"}};
    }
};

// A change of a module file, in the words of what it damages.
struct damage {
    const char* what;
    std::function<void(DamagedModule&, records&)> change;
    const char* refusal;  // the loader's reason; null: the run ends in the instruction error
};

// The first instruction of `which` given the opcode `op`.
std::function<void(DamagedModule&, records&)> opcode_of_first(ii_op which, uint16_t op) {
    return [which, op](DamagedModule& t, records& r) {
        const inst_at c = t.first(which);
        put_u16(bytes_of(r[c.rec]), c.ofs + ilf::opcode, op);
    };
}

const std::vector<damage>& damages() {
    using M = DamagedModule;
    static const std::vector<damage> table = {
        // The count of the (empty) RES block one more: the count record of
        // the next block becomes a RES record shorter than RES's keys.
        {"a block record shorter than its keys",
         [](M& t, records& r) { ++bytes_of(r[t.layout.of(EMS_RES)->count_at])[0]; }, "RES block"},
        {"predefined area 5 of no size",
         [](M& t, records& r) { bytes_of(r[t.area(pdf::DB)])[area_desc::size + 1] = 0; }, "predefined area"},
        {"predefined area 9 of no size",
         [](M& t, records& r) { bytes_of(r[t.area(pdf::SESSION)])[area_desc::size + 1] = 0; }, "predefined area"},
        {"a field beyond the end of its record area",
         [](M& t, records& r) {
             for (uint32_t k = pdf::LAST + 1; k <= t.layout.area_count; ++k)
                 if (uint8_t* d = bytes_of(r[t.area(k)]); get_u32(d, area_desc::alias) != 0) {
                     d[area_desc::alias] = 0xF0;
                     return;
                 }
         },
         "area outside its block"},
        // A field's record area named wrong: the field would lie in the
        // block before it, a file area's run-time block.
        {"a field in a file area's block",
         [](M& t, records& r) {
             for (uint32_t k = pdf::LAST + 1; k <= t.layout.area_count; ++k)
                 if (uint8_t* d = bytes_of(r[t.area(k)]); get_u32(d, area_desc::alias) != 0) {
                     d[area_desc::ap.off] ^= 0x80;
                     return;
                 }
         },
         "area outside its block"},
        {"a descriptor of another area's number",
         [](M& t, records& r) { ++bytes_of(r[t.area(pdf::LAST + 2)])[area_desc::index]; }, "area number"},
        {"a shared area of no kind",
         [](M& t, records& r) { bytes_of(r[t.area(t.area_of_type(0))])[area_desc::kind] = PI_SA_KINDS; },
         "shared area"},
        {"two shared areas of one entry",
         [](M& t, records& r) {
             const uint32_t k = t.area_of_type(0);
             for (uint32_t j = k + 1; j <= t.layout.area_count; ++j)
                 if (uint8_t* d = bytes_of(r[t.area(j)]); d[area_desc::type] == 0 && get_u32(d, area_desc::alias) == 0) {
                     std::memcpy(d, bytes_of(r[t.area(k)]), area_desc::alias);
                     return;
                 }
         },
         "shared area"},
        {"a header area number beyond the areas",
         [](M&, records& r) { bytes_of(r[0])[em_hdr::area_x1 + 2] = 1; }, "header area"},
        // A compiled file's file area names its record area: the record's
        // text would be taken for the file's request.
        {"a compiled file whose file area is a data area",
         [](M& t, records& r) {
             uint8_t* c = bytes_of(r[t.block_rec(EMS_CFI, 0)]);
             put_u32(c, cfi_rec::key_area, get_u32(c, cfi_rec::rec_area));
         },
         "file area"},
        {"a compiled file's record longer than its record area",
         [](M& t, records& r) { ++bytes_of(r[t.block_rec(EMS_CFI, 0)])[cfi_rec::rec_len + 1]; }, "record area"},
        {"a compiled file of more keys than its key record holds",
         [](M& t, records& r) { ++bytes_of(r[t.block_rec(EMS_CFI, 0)])[cfi_rec::key_count]; }, "key record"},
        {"a key of more segments than its segment record holds",
         [](M& t, records& r) { ++bytes_of(r[t.block_rec(EMS_KDB, 0)])[kdb_rec::seg_count]; }, "segment record"},
        {"a key segment beyond the file's record",
         [](M& t, records& r) { ++bytes_of(r[t.block_rec(EMS_SDB, 0)])[sdb_rec::offset + 1]; }, "key segment"},
        // An odd opcode is an instruction relocated already: its stored
        // area number would be taken for a handle.
        {"an instruction stored as relocated",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_IRA_1);
             bytes_of(r[c.rec])[c.ofs + ilf::opcode] |= 1;
         },
         "relocated instruction"},
        // NOP_040 is a spare pair, MOVE_UINT8 one never installed: no
        // compile places them.
        {"an instruction of a spare opcode", opcode_of_first(OP_GOTO, 440), "opcode"},
        {"an instruction of an opcode never installed", opcode_of_first(OP_IRA_1, OP_MOVE_UINT8), "opcode"},
        {"an instruction of an opcode beyond the handlers", opcode_of_first(OP_CNST_2, 0xFF00), "opcode"},
        {"an instruction longer than the rest of its record",
         [](M& t, records& r) {
             const inst_at c = t.code.back();
             put_u16(bytes_of(r[c.rec]), c.ofs + ilf::opcode, OP_PASS);
         },
         "instruction record"},
        {"event point 6 in the middle of an instruction",
         [](M&, records& r) { bytes_of(r[0])[em_hdr::evt_code + 4 * 5 + 2] += 2; }, "event-point code"},
        // Every instruction's references, as its relocation checks them.
        {"a register load of an area beyond the areas",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_IRA_1);
             put_u32(bytes_of(r[c.rec]), c.ofs + 4, t.layout.area_count + 1);
         },
         "IRA_1 area"},
        {"a register load of area 0",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_IRA_1);
             put_u32(bytes_of(r[c.rec]), c.ofs + 4, 0);
         },
         "IRA_1 area"},
        // END_LOOP's control area at 4 holds the loop's 28-byte block.
        {"a loop whose control area is a 4-byte field",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_END_LOOP_PD);
             for (uint32_t k = pdf::LAST + 1; k <= t.layout.area_count; ++k)
                 if (get_u32(bytes_of(r[t.area(k)]), area_desc::size) == 4) {
                     put_u32(bytes_of(r[c.rec]), c.ofs + 4, k);
                     return;
                 }
         },
         "END_LOOP_PD area size"},
        // WRITE's file area is at 8; the area before it is its record area.
        {"a write whose file area is the record area",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_WRITE);
             uint8_t* ip = bytes_of(r[c.rec]) + c.ofs;
             put_u32(ip, 8, get_u32(ip, 8) - 1);
         },
         "WRITE file area"},
        // BEG_READ's file area is at 4, its read-loop area at 8.
        {"a read loop whose read-loop area is its file area",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_BEG_READ);
             uint8_t* ip = bytes_of(r[c.rec]) + c.ofs;
             put_u32(ip, 8, get_u32(ip, 4));
         },
         "BEG_READ read-loop area"},
        {"a constant load of no constant record",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_CNST_2);
             put_u32(bytes_of(r[c.rec]), c.ofs + 4, t.layout.of(EMS_CNST)->count);
         },
         "CNST_2 constant"},
        {"a constant load beyond the common area",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_CNST_2);
             put_u32(bytes_of(r[c.rec]), c.ofs + 4, II_CNST_COM + COM_IMAGE_SIZE);
         },
         "CNST_2 constant"},
        {"a jump into the middle of an instruction",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_GOTO);
             const inst_at w = t.first(OP_WRITE);  // 24 bytes at least
             put_u32(bytes_of(r[c.rec]), c.ofs + 4, t.code_ref(w, 4));
         },
         "GOTO code reference"},
        {"a subroutine beyond the instruction records",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_GOSUB);
             const auto count = static_cast<uint16_t>(t.layout.of(EMS_INST)->count);
             put_u32(bytes_of(r[c.rec]), c.ofs + 4, ii_code_ref(count, 0));
         },
         "GOSUB code reference"},
        // References the run resolves.
        // The load of a constant becomes a one-byte move of the same
        // length: the move after it takes the shorter constant before.
        {"a move of a constant longer than the constant",
         [](M& t, records& r) {
             const inst_at c = t.load_of_longer_constant();
             put_u16(bytes_of(r[c.rec]), c.ofs + ilf::opcode, OP_MOVE_CHAR);
         },
         nullptr},
        {"a comparison longer than its texts",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_IF_STR_JUST);
             bytes_of(r[c.rec])[c.ofs + 8 + 1] += 0x40;
         },
         nullptr},
        {"an expansion of a value longer than the value",
         [](M& t, records& r) {
             const inst_at c = t.first(OP_COMP_XPND_VAR_VAR);
             bytes_of(r[c.rec])[c.ofs + 4] += 0x80;
         },
         nullptr},
    };
    return table;
}

TEST_F(DamagedModule, RefusedAndCompiledAgainOrEndedByTheInstructionError) {
    for (const damage& d : damages()) {
        SCOPED_TRACE(d.what);
        records recs = pristine;
        d.change(*this, recs);
        ASSERT_NE(recs, pristine) << "nothing changed";
        const vt::RunResult r = run_damaged(recs);
        if (d.refusal != nullptr)
            refused_and_compiled_again(r, d.refusal);
        else
            ended_by_the_instruction_error(r);
    }
}

// The lengths of COUNT's text instructions made longer than the texts in
// their registers: the run ends in the instruction error.
TEST_F(DamagedCount, TextLengthsBeyondTheirTextsEndTheRun) {
    struct text_damage {
        const char* what;
        ii_op op;
        std::size_t high_byte;  // of the length operand
    };
    const text_damage table[] = {
        {"an APPEND longer than its target", OP_APPEND, 4 + 1},
        {"a SET TEMP longer than its source", OP_SET_TEMP, 6 + 1},
        {"a RUN command longer than its text", OP_RUN, 12 + 1},
    };
    for (const text_damage& d : table) {
        SCOPED_TRACE(d.what);
        records recs = pristine;
        const inst_at c = first(d.op);
        bytes_of(recs[c.rec])[c.ofs + d.high_byte] += 0x40;
        ended_by_the_instruction_error(run_damaged(recs));
    }
}

// A conversion's internal length made longer than its field: the null
// value the conversion compares and copies over that length (a constant the
// instruction names) is too short for it, and the loader refuses the file.
TEST_F(DamagedCalc, AConversionLongerThanItsNullValueIsRefused) {
    records recs = pristine;
    const inst_at c = first(OP_CNV_TEXT);
    bytes_of(recs[c.rec])[c.ofs + 8 + 16 + 1] += 0x40;  // the block at 8, its internal length (u16) at 16
    refused_and_compiled_again(run_damaged(recs), "CNV_TEXT constant");
}

// The lengths and types of CALC's conversions, calculation operands and
// date fields made to reach past the fields in their registers: the run
// ends in the instruction error.
TEST_F(DamagedCalc, OperandsBeyondTheirFieldsEndTheRun) {
    // The conversion block of CNV_TEXT is at 8: its external length at 32
    // (u16).  The descriptor of DATE_ADD is at 16, the field's length (u16)
    // first.
    struct calc_damage {
        const char* what;
        std::function<void(DamagedCalc&, records&)> change;
    };
    const calc_damage table[] = {
        {"a conversion's text longer than its field",
         [](DamagedCalc& t, records& r) {
             const inst_at c = t.first(OP_CNV_TEXT);
             bytes_of(r[c.rec])[c.ofs + 8 + 32 + 1] += 0x40;
         }},
        {"a binary operand of the calculation taken for a packed one",
         [](DamagedCalc& t, records& r) {
             for (const inst_at& c : t.code)
                 if (uint8_t* ip = bytes_of(r[c.rec]) + c.ofs; ii_op_even(ii_opcode(ip)) == OP_CALC_OPRND && ip[4] == 5) {
                     ip[4] = 8;
                     return;
                 }
             ADD_FAILURE() << "CALC has no binary operand";
         }},
        {"a date field longer than its register's",
         [](DamagedCalc& t, records& r) {
             const inst_at c = t.first(OP_DATE_ADD_MM);
             bytes_of(r[c.rec])[c.ofs + 16 + 1] += 0x40;
         }},
        // COMPUTE_OPRND's field size is its byte at 6: one more reads a
        // byte past the field.
        {"a COMPUTE operand one byte longer than its field",
         [](DamagedCalc& t, records& r) {
             const inst_at c = t.first(OP_COMPUTE_OPRND);
             ++bytes_of(r[c.rec])[c.ofs + 6];
         }},
        // The register load before CNV_SRC names a field of 8 bytes or
        // less; CNV_SRC reads up to 32 characters.
        {"a CNV_SRC of a field shorter than its text",
         [](DamagedCalc& t, records& r) {
             for (std::size_t i = 1; i < t.code.size(); ++i) {
                 const uint8_t* ip = bytes_of(r[t.code[i].rec]) + t.code[i].ofs;
                 uint8_t* load = bytes_of(r[t.code[i - 1].rec]) + t.code[i - 1].ofs;
                 if (ii_op_even(ii_opcode(ip)) != OP_CNV_SRC || ii_op_even(ii_opcode(load)) != OP_IRA_2)
                     continue;
                 for (uint32_t k = pdf::LAST + 1; k <= t.layout.area_count; ++k)
                     if (const uint8_t* d = bytes_of(r[t.area(k)]); get_u32(d, area_desc::size) <= 8) {
                         put_u32(load, 4, k);
                         return;
                     }
             }
             ADD_FAILURE() << "CALC has no CNV_SRC after a register load";
         }},
        // VFY's field length is its u16 at 8.
        {"a VFY of a field longer than its register's",
         [](DamagedCalc& t, records& r) {
             const inst_at c = t.first(OP_VFY);
             bytes_of(r[c.rec])[c.ofs + 8 + 1] += 0x40;
         }},
    };
    for (const calc_damage& d : table) {
        SCOPED_TRACE(d.what);
        records recs = pristine;
        d.change(*this, recs);
        ended_by_the_instruction_error(run_damaged(recs));
    }
}

}  // namespace
