// The pre-decoded copies of instruction records against the plain path:
// each program of the table runs in two processes, one on the plain path
// only and one from the pre-decoded copies, twice each (the first run
// relocates, the second runs relocated code); after every run the two must
// agree on everything the block left: its result, every data area, the
// truth word, the registers, their lengths and work areas, the whole
// calculation stack and the error-display lines.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/macros.h"
#include "foundation/bytes.h"
#include "interp/ii.h"
#include "interp/iipre.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_math.h"
#include "tests/interp/asm_test.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/support/test_support.h"
#include "values/pd.h"

using iiasm::Asm;
using iiasm::Label;

namespace {

// The data areas a program made, with their sizes.
struct Areas {
    iirun::Proc& pr;
    // Keys stay in the order they were made. snapshot prints the areas in this order, and the test
    // that moves areas picks x and y by their place in it.
    std::vector<std::pair<uint32_t, std::size_t>> list;
    // The size is recorded beside the key because snapshot and where need it. An area made through
    // pr.area alone would be missing from the comparison.
    uint32_t add(std::size_t size, const void* init = nullptr) {
        const uint32_t k = pr.area(size, init);
        list.emplace_back(k, size);
        return k;
    }
    // Eight packed bytes hold 15 digits and a sign nibble, so 999999999999999 is the largest value
    // that fits.
    uint32_t pd8(int64_t v) {
        uint8_t b[8];
        pd_from_i128(b, 8, v);
        return add(8, b);
    }
    // The size is fixed at 8 whatever the vector holds, so callers must pass eight bytes. This is
    // the way in for sign and digit nibbles that a conversion from an integer would not give.
    uint32_t raw8(const std::vector<uint8_t>& b) { return add(8, b.data()); }
    uint32_t bin4(uint32_t v) {
        uint8_t b[4];
        put_u32(b, 0, v);
        return add(4, b);
    }
    // The area is as long as the string, with no terminator. The packed loops also use it for
    // 9-byte values with zero bytes inside, which works because the length comes from size().
    uint32_t text(const std::string& s) { return add(s.size(), s.data()); }
};

// build is called once for each path, so it must make the same areas in the same order both times.
// Otherwise the keys in the two snapshots would differ for no reason of the interpreter's. name is
// only a pointer, so the text behind it must outlive the Program.
struct Program {
    const char* name;
    std::function<Label(Asm&, Areas&)> build;
};

std::string hex(const uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// A pointer of the state as something both processes can compare: a place
// in a data area, a work area or an instruction record, or the bytes it
// points at (a constant).
std::string where(const iirun::Proc& pr, const Areas& ar, const ii_state& s, const void* ptr, std::size_t len) {
    const auto* p = static_cast<const uint8_t*>(ptr);
    if (p == nullptr)
        return "null";
    // The end is included, so a pointer just past an area's last byte still gets a name. If two
    // areas touch, the one made first wins.
    for (const auto& [k, size] : ar.list)
        if (p >= pr.data(k) && p <= pr.data(k) + size)
            return "area " + std::to_string(k) + "+" + std::to_string(p - pr.data(k));
    // Keys below FIRST_AREA are not in the list, so they are tried one by one. Those without
    // storage are skipped, and here the end is excluded.
    for (uint32_t k = 1; k < iirun::FIRST_AREA; ++k)
        if (pr.data(k) != nullptr && p >= pr.data(k) && p < pr.data(k) + iirun::PDF_SIZE)
            return "pdf " + std::to_string(k) + "+" + std::to_string(p - pr.data(k));
    for (int w = 0; w < 4; ++w)
        if (p >= s.work[w] && p < s.work[w] + sizeof s.work[w])
            return "work " + std::to_string(w) + "+" + std::to_string(p - s.work[w]);
    // The end is included here too, since an instruction pointer may stand just behind a record's
    // last byte. The text gives the record's index and the offset in it, never its address, which
    // may differ between the two processes.
    for (const auto& [file, recs] : pr.m->inst)
        for (std::size_t i = 0; i < recs.size(); ++i)
            if (recs[i].rec != nullptr && p >= recs[i].rec && p <= recs[i].rec + INST_REC_LEN)
                return "inst " + std::to_string(i) + "+" + std::to_string(p - recs[i].rec);
    // The pointer is in none of the places above, so its bytes stand for it, at most 64 of them.
    // len must therefore not exceed what can be read there.
    return "bytes " + hex(p, len < 64 ? len : 64);
}

// Everything a run left, as text lines.
std::vector<std::string> snapshot(const iirun::Proc& pr, const Areas& ar, const iirun::Result& r) {
    const ii_state& s = pr.state;
    std::vector<std::string> out;
    // The comparison test for texts of every length reads the truth word back out of this line by
    // looking for " truth ", so that label must stay, with the number right behind it.
    out.push_back("ret " + std::to_string(r.ret) + " trap " + std::to_string(r.trap) + " end " +
                  std::to_string(r.end_truth) + " truth " + std::to_string(r.truth) + " errors " +
                  std::to_string(r.errors) + " warnings " + std::to_string(r.warnings));
    for (const auto& [k, size] : ar.list)
        out.push_back("area " + std::to_string(k) + " " + hex(pr.data(k), size));
    out.push_back("state run " + std::to_string(s.run) + " truth " + std::to_string(s.truth) + " flags " +
                  std::to_string(s.flags) + " calc " + std::to_string(s.calc_count) + " timeout " +
                  std::to_string(s.timeout_secs) + " ip " + where(pr, ar, s, s.ip, 4) + " overflow " +
                  where(pr, ar, s, s.overflow_target, 4) + " timeout at " + where(pr, ar, s, s.timeout_target, 4));
    // The whole work area is printed, not only the part the register's length covers, so stale
    // bytes left by one path alone show up as well.
    for (int n = 0; n < 4; ++n)
        out.push_back("reg " + std::to_string(n + 1) + " " + where(pr, ar, s, s.reg[n], s.reg_len[n]) + " len " +
                      std::to_string(s.reg_len[n]) + " work " + hex(s.work[n], sizeof s.work[n]));
    // The loop goes to II_CALC_MAX and not to calc_count, so entries already taken off the stack
    // are compared too.
    for (int i = 0; i < II_CALC_MAX; ++i) {
        const ii_calc_ent& e = s.calc[i];
        out.push_back("calc " + std::to_string(i) + " " + where(pr, ar, s, e.addr, e.size) + " type " +
                      std::to_string(e.type) + " scale " + std::to_string(e.scale) + " unsig " +
                      std::to_string(e.unsig) + " size " + std::to_string(e.size) + " value " +
                      hex(e.value, sizeof e.value));
    }
    // The number of message lines depends on the run, so two snapshots can differ in length. The
    // table test checks the sizes before it compares line by line.
    for (const std::string& m : pr.messages())
        out.push_back("message " + m);
    return out;
}

std::vector<std::vector<std::string>> run_program(const Program& p, bool pre) {
    // The switch is global to the test program. It is saved here and put back at the end so that
    // later tests find it as it was.
    const bool before = ii_pre_enabled;
    ii_pre_enabled = pre;
    iirun::Proc pr;
    Areas ar{pr, {}};
    Asm a;
    // The block is built before the load: build makes the data areas and emits the instructions
    // and constants that pr.load then takes from the assembler.
    const Label start = p.build(a, ar);
    pr.load(a);
    std::vector<std::vector<std::string>> runs;
    // Both runs use the same Proc and nothing is reset in between, so the second starts from what
    // the first left. A total of 5 with seven additions of 1 is 12 after the first run and 19
    // after the second.
    for (int i = 0; i < 2; ++i)
        runs.push_back(snapshot(pr, ar, pr.run(a, start)));
    ii_pre_enabled = before;
    return runs;
}

// The binary loop of the benchmarks: var := 1 .. n, the body, END.  The
// body leaves register 1 for the loop's end.
Label loop(Asm& a, Areas& ar, uint32_t first, uint32_t last, int32_t step, const std::function<void()>& body) {
    // Every call makes its own variable and control area, so a program's keys depend on how many
    // areas it made before the call.
    const uint32_t var = ar.add(4), ctl = ar.add(loop_bin::size);
    const Label start = a.here(), out = a.label();
    uint8_t b[4];
    iiasm::load_area(a, 1, var, 4);
    put_u32(b, 0, first);
    // The one buffer b serves all three bounds in turn, so this relies on cnst taking the bytes at
    // the call.
    a.emit(iiasm::CNST(2, a.cnst(b, 4)));
    a.emit(iiasm::LD_LEN(2, 4));
    put_u32(b, 0, last);
    a.emit(iiasm::CNST(3, a.cnst(b, 4)));
    a.emit(iiasm::LD_LEN(3, 4));
    put_u32(b, 0, static_cast<uint32_t>(step));
    a.emit(iiasm::CNST(4, a.cnst(b, 4)));
    a.emit(iiasm::LD_LEN(4, 4));
    // The loop's start expects the variable in register 1, the first value in 2, the last in 3 and
    // the step in 4. The label out is the way past the loop's end, for a range with nothing to
    // run.
    a.emit(iiasm::BEG_LOOP_BIN(ctl), {{4, out}});
    // body runs once, while the block is assembled. It emits the instructions, and the passes
    // happen later in the interpreter. A C++ loop inside a body therefore makes the body longer
    // and does not add passes.
    body();
    // A body such as compute leaves register 1 on its own operand, so the variable is loaded again
    // before the loop's end uses it.
    iiasm::load_area(a, 1, var, 4);
    a.emit(iiasm::END_LOOP_BIN(ctl));
    a.bind(out);
    // END is emitted here, so this helper makes a whole program. bin_loop and pd_loop leave END to
    // their caller, which lets them stand in a row or inside one another.
    a.emit(iiasm::END());
    return start;
}

// A binary loop with every part chosen: its first value, last value and
// STEP each from a constant or from a data area, the variable's load at the
// loop's end from its area or from a constant (the variable then lives in
// the constant's bytes, as the plain path leaves it), and the register that
// load's length goes into.
struct BinLoop {
    // The bounds are unsigned so that patterns such as 0xFFFFFFFE can be written directly. The
    // step is signed and is cast to the same four bytes when it is emitted.
    uint32_t first, last;
    int32_t step;
    bool first_field = false, last_field = false, step_field = false;
    bool var_cnst = false;
    // With another number than 1, the load at the loop's end gives register 1 an address but no
    // length. After compute as the body, the last length loaded into register 1 was 8, not the
    // variable's 4.
    int end_len_reg = 1;
};
Label bin_loop(Asm& a, Areas& ar, const BinLoop& l, const std::function<void()>& body, uint32_t* var_out = nullptr) {
    const uint32_t ctl = ar.add(loop_bin::size);
    const Label start = a.here(), out = a.label();
    uint8_t b[4];
    uint32_t var = 0, var_c = 0;
    if (l.var_cnst) {
        put_u32(b, 0, 0);
        var_c = a.cnst(b, 4);
        a.emit(iiasm::CNST(1, var_c));
        a.emit(iiasm::LD_LEN(1, 4));
    } else {
        var = ar.add(4);
        iiasm::load_area(a, 1, var, 4);
    }
    // A bound from a field gets a data area of its own, made at this point, so these areas follow
    // the control area and the variable in the list.
    const auto bound = [&](int reg, uint32_t v, bool field) {
        if (field) {
            iiasm::load_area(a, reg, ar.bin4(v), 4);
        } else {
            put_u32(b, 0, v);
            a.emit(iiasm::CNST(reg, a.cnst(b, 4)));
            a.emit(iiasm::LD_LEN(reg, 4));
        }
    };
    bound(2, l.first, l.first_field);
    bound(3, l.last, l.last_field);
    bound(4, static_cast<uint32_t>(l.step), l.step_field);
    a.emit(iiasm::BEG_LOOP_BIN(ctl), {{4, out}});
    body();
    if (l.var_cnst)
        a.emit(iiasm::CNST(1, var_c));
    else
        a.emit(iiasm::IRA(1, var));
    // Only the length's register is chosen. The address always goes into register 1, so
    // end_len_reg splits the usual pair of address and length.
    a.emit(iiasm::LD_LEN(l.end_len_reg, 4));
    a.emit(iiasm::END_LOOP_BIN(ctl));
    a.bind(out);
    if (var_out != nullptr)
        *var_out = var;
    return start;
}

// A packed loop: the variable an area of 9 bytes (8 of value, its scale),
// each bound a value with its scale, from a constant or from an area.
struct PdBound {
    // The value is the digits without the point: v = 25 with scale 1 is 2.5, and v = -150 with
    // scale 2 is -1.50.
    int64_t v;
    uint8_t scale = 0;
    bool field = false;
};
struct PdLoop {
    PdBound first, last, step;
    bool var_cnst = false;
    int end_len_reg = 1;
};
// The scale is the ninth byte, behind the packed digits. The string is built with its length
// given, because most values have zero bytes in front that would otherwise end it.
std::string pd9(int64_t v, uint8_t scale) {
    uint8_t b[9] = {};
    pd_from_i128(b, 8, v);
    b[8] = scale;
    return std::string(reinterpret_cast<const char*>(b), 9);
}
Label pd_loop(Asm& a, Areas& ar, const PdLoop& l, const std::function<void()>& body) {
    // The shape is that of bin_loop, with 9-byte operands so that each bound carries its own
    // scale. Here too the caller must emit END.
    const uint32_t ctl = ar.add(loop_pd::size);
    const Label start = a.here(), out = a.label();
    uint32_t var = 0, var_c = 0;
    if (l.var_cnst) {
        const std::string z = pd9(0, 0);
        var_c = a.cnst(z.data(), 9);
        a.emit(iiasm::CNST(1, var_c));
        a.emit(iiasm::LD_LEN(1, 9));
    } else {
        var = ar.add(9);
        iiasm::load_area(a, 1, var, 9);
    }
    const auto bound = [&](int reg, const PdBound& b) {
        const std::string v = pd9(b.v, b.scale);
        if (b.field) {
            iiasm::load_area(a, reg, ar.text(v), 9);
        } else {
            a.emit(iiasm::CNST(reg, a.cnst(v.data(), 9)));
            a.emit(iiasm::LD_LEN(reg, 9));
        }
    };
    bound(2, l.first);
    bound(3, l.last);
    bound(4, l.step);
    a.emit(iiasm::BEG_LOOP_PD(ctl), {{4, out}});
    body();
    if (l.var_cnst)
        a.emit(iiasm::CNST(1, var_c));
    else
        a.emit(iiasm::IRA(1, var));
    a.emit(iiasm::LD_LEN(l.end_len_reg, 9));
    a.emit(iiasm::END_LOOP_PD(ctl));
    a.bind(out);
    return start;
}

// target := left op right on 8-byte packed fields, as the compiler lays
// out a two-operand COMPUTE.
void compute(Asm& a, uint32_t left, uint32_t right, bool sub, uint8_t scale_l = 0, uint8_t scale_r = 0,
             uint8_t target_scale = 0) {
    // The result goes back into the left operand: with t = 3 and a right side of 2, five
    // subtractions leave -7. Registers 1 and 2 are both overwritten, which is why the loops load
    // their variable again after the body.
    iiasm::load_area(a, 1, left, 8);
    a.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, true, scale_l));
    iiasm::load_area(a, 2, right, 8);
    a.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, false, scale_r));
    a.emit(sub ? iiasm::PD_SUB() : iiasm::PD_ADD());
    a.emit(iiasm::PD_EQ(target_scale));
}

// IF a op b on two text areas of one length, at level 1.
void str_test(Asm& a, uint32_t left, uint32_t right, uint16_t len, uint8_t op, uint32_t shift = iiasm::level_shift(1)) {
    // Both registers are loaded with the same length that the comparison itself names. The outcome
    // goes into the truth word at shift, so tests that should all stay visible need different
    // levels.
    iiasm::load_area(a, 1, left, len);
    iiasm::load_area(a, 2, right, len);
    a.emit(iiasm::IF_STR_EQ(shift, len, op, iiasm::MODE_IF));
}

const Program programs[] = {
    {"packed additions in a loop",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(5), one = ar.pd8(1);
         return loop(a, ar, 1, 7, 1, [&] { compute(a, t, one, false); });
     }},
    {"packed subtractions reaching below zero",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(3), two = ar.pd8(2);
         return loop(a, ar, 1, 5, 1, [&] { compute(a, t, two, true); });
     }},
    {"negative values of one sign, and a field added to itself",
     [](Asm& a, Areas& ar) {
         // t goes from -4 to -4000000000000 in the four passes of the first run. u is both
         // operands and the target at once, so it doubles on each pass: 17 becomes 272, then 4352
         // after the second run.
         const uint32_t t = ar.pd8(-4), m = ar.pd8(-999999999999LL), u = ar.pd8(17);
         return loop(a, ar, 1, 4, 1, [&] {
             compute(a, t, m, false);
             compute(a, u, u, false);
         });
     }},
    {"a difference that ends at a negative zero",
     [](Asm& a, Areas& ar) {
         // t goes -6, -3, 0, 3, so one difference is exactly zero between two negative operands. z
         // is written as raw bytes because an integer has no negative zero; its sign nibble D
         // makes it one.
         const uint32_t t = ar.pd8(-6), three = ar.pd8(-3), z = ar.raw8({0, 0, 0, 0, 0, 0, 0, 0x0D});
         return loop(a, ar, 1, 3, 1, [&] {
             compute(a, t, three, true);
             compute(a, z, z, false);
         });
     }},
    {"sign nibbles F and B",
     [](Asm& a, Areas& ar) {
         // F counts as plus and B as minus, so the fields start as 123 and -45. The first pass
         // makes f = 78 and then b = -45 - 78 = -123.
         const uint32_t f = ar.raw8({0, 0, 0, 0, 0, 0, 0x12, 0x3F}), b = ar.raw8({0, 0, 0, 0, 0, 0, 0x04, 0x5B});
         return loop(a, ar, 1, 3, 1, [&] {
             compute(a, f, b, false);
             compute(a, b, f, true);
         });
     }},
    {"digit nibbles above 9 go to the digit routines",
     [](Asm& a, Areas& ar) {
         // The nibble A stands in a digit's place here, so the field is no valid packed number.
         // The test asks only that both paths leave the same.
         const uint32_t bad = ar.raw8({0, 0, 0, 0, 0, 0, 0x1A, 0x2C}), one = ar.pd8(1);
         return loop(a, ar, 1, 2, 1, [&] { compute(a, bad, one, false); });
     }},
    {"a sum of 16 digits overflows without a target",
     [](Asm& a, Areas& ar) {
         // 999999999999999 + 1 needs 16 digits and the field holds 15. No OVERFLOW instruction
         // comes before it in this block.
         const uint32_t big = ar.pd8(999999999999999LL), one = ar.pd8(1);
         return loop(a, ar, 1, 2, 1, [&] { compute(a, big, one, false); });
     }},
    {"an overflow with an OVERFLOW target goes on there",
     [](Asm& a, Areas& ar) {
         const uint32_t big = ar.pd8(999999999999990LL), four = ar.pd8(4), hits = ar.pd8(0), one = ar.pd8(1);
         const Label start = a.here(), on = a.label(), body = a.label(), out = a.label();
         a.emit(iiasm::OVERFLOW(), {{4, on}});
         // This jump skips the lines at on. Without it the block would fall straight into the
         // addition to hits when it starts.
         a.emit(iiasm::GOTO(), {{4, body}});
         a.bind(on);
         compute(a, hits, one, false);
         a.emit(iiasm::GOTO(), {{4, out}});
         a.bind(body);
         const uint32_t var = ar.add(4), ctl = ar.add(loop_bin::size);
         uint8_t b[4];
         iiasm::load_area(a, 1, var, 4);
         put_u32(b, 0, 1);
         a.emit(iiasm::CNST(2, a.cnst(b, 4)));
         a.emit(iiasm::LD_LEN(2, 4));
         put_u32(b, 0, 9);
         a.emit(iiasm::CNST(3, a.cnst(b, 4)));
         a.emit(iiasm::LD_LEN(3, 4));
         a.emit(iiasm::CNST(4, a.cnst(b, 4)));
         a.emit(iiasm::LD_LEN(4, 4));
         a.emit(iiasm::BEG_LOOP_BIN(ctl), {{4, out}});
         compute(a, big, four, false);
         iiasm::load_area(a, 1, var, 4);
         a.emit(iiasm::END_LOOP_BIN(ctl));
         a.bind(out);
         a.emit(iiasm::END());
         return start;
     }},
    {"operands of different scales",
     [](Asm& a, Areas& ar) {
         // The left side has two decimals and the right side one, so 5 means 0.5: 1.25 becomes
         // 1.75, 2.25 and 2.75. The stored digits are 275 after the first run.
         const uint32_t t = ar.pd8(125), h = ar.pd8(5);
         return loop(a, ar, 1, 3, 1, [&] { compute(a, t, h, false, 2, 1, 2); });
     }},
    {"a result stored at another scale",
     [](Asm& a, Areas& ar) {
         // The result is stored with two decimals but read back with one, so the digits grow
         // tenfold on each pass: 12.5 + 0.5 is stored as 1300, which is read as 130.0, and the
         // next sum 130.5 is stored as 13050.
         const uint32_t t = ar.pd8(125), h = ar.pd8(5);
         return loop(a, ar, 1, 2, 1, [&] { compute(a, t, h, false, 1, 1, 2); });
     }},
    {"a register of an area that does not exist",
     [](Asm& a, Areas& ar) {
         // 900 is a key this program never makes, so the load of register 1 names an area that is
         // not there.
         const uint32_t one = ar.pd8(1);
         return loop(a, ar, 1, 2, 1, [&] { compute(a, 900, one, false); });
     }},
    {"a constant operand",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(40);
         uint8_t seven[8];
         pd_from_i128(seven, 8, 7);
         const uint32_t c = a.cnst(seven, 8);
         return loop(a, ar, 1, 3, 1, [&] {
             iiasm::load_area(a, 1, t, 8);
             a.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, true, 0));
             a.emit(iiasm::CNST(2, c));
             a.emit(iiasm::LD_LEN(2, 8));
             a.emit(iiasm::COMPUTE_OPRND(false, iiasm::ELEM_PD, 8, false, 0));
             a.emit(iiasm::PD_ADD());
             a.emit(iiasm::PD_EQ(0));
         });
     }},
    {"constant operands on both sides",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(40);
         uint8_t seven[8], two[8];
         pd_from_i128(seven, 8, 7);
         pd_from_i128(two, 8, -2);
         const uint32_t c7 = a.cnst(seven, 8), c2 = a.cnst(two, 8);
         return loop(a, ar, 1, 3, 1, [&] {
             a.emit(iiasm::CNST(1, c7));
             a.emit(iiasm::LD_LEN(1, 8));
             a.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, true, 0));
             iiasm::load_area(a, 2, t, 8);
             a.emit(iiasm::COMPUTE_OPRND(false, iiasm::ELEM_PD, 8, false, 0));
             a.emit(iiasm::PD_ADD());
             a.emit(iiasm::PD_EQ(0));
             a.emit(iiasm::CNST(1, c2));
             a.emit(iiasm::LD_LEN(1, 8));
             a.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, true, 0));
             a.emit(iiasm::CNST(2, c7));
             a.emit(iiasm::LD_LEN(2, 8));
             a.emit(iiasm::COMPUTE_OPRND(false, iiasm::ELEM_PD, 8, false, 0));
             a.emit(iiasm::PD_SUB());
             a.emit(iiasm::PD_EQ(0));
         });
     }},
    {"text comparisons under every operator",
     [](Asm& a, Areas& ar) {
         // eq1 and lo differ only in their last byte and lo and hi already in the first, so a
         // comparison that stops too early or starts too late shows up.
         const std::string x(29, 'A');
         const uint32_t eq1 = ar.text(x + "B"), eq2 = ar.text(x + "B"), lo = ar.text(x + "A"), hi = ar.text("B" + x);
         const uint32_t s1 = ar.text("ABCDE"), s2 = ar.text("ABCDF");
         return loop(a, ar, 1, 2, 1, [&] {
             for (uint8_t op = 0; op <= 8; ++op) {
                 str_test(a, eq1, eq2, 30, op);
                 str_test(a, eq1, lo, 30, op, iiasm::level_shift(2));
                 str_test(a, lo, hi, 30, op, iiasm::level_shift(3));
                 str_test(a, s1, s2, 5, op, iiasm::level_shift(4));
                 // The length is 0 although the texts differ, so there is nothing to compare under
                 // any of the operators.
                 str_test(a, s2, s1, 0, op, iiasm::level_shift(5));
             }
             str_test(a, lo, hi, 30, iiasm::OP_LT, 0);
         });
     }},
    {"a text comparison with a register left empty",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.text("ABC");
         return loop(a, ar, 1, 2, 1, [&] { str_test(a, t, 901, 3, iiasm::OP_EQ); });
     }},
    {"a comparison with a bad level shift",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.text("ABC");
         // Levels take two bits each, so a level starts at an even shift; 7 would lie across two
         // of them.
         return loop(a, ar, 1, 2, 1, [&] { str_test(a, t, t, 3, iiasm::OP_EQ, 7); });
     }},
    {"a loop counting down, and one that never runs",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         // The passes run with 9, 7, 5, 3 and 1, so t grows by 5 in each run.
         const Label start = loop(a, ar, 9, 1, -2, [&] { compute(a, t, one, false); });
         return start;
     }},
    {"an empty loop",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         return loop(a, ar, 5, 1, 1, [&] { compute(a, t, one, false); });
     }},
    {"text comparisons of constants",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.text("ABCDEFGHIJ");
         return loop(a, ar, 1, 2, 1, [&] {
             iiasm::load_cnst(a, 1, "ABCDEFGHIJ");
             iiasm::load_cnst(a, 2, "ABCDEFGHIK");
             a.emit(iiasm::IF_STR_EQ(iiasm::level_shift(1), 10, iiasm::OP_LT, iiasm::MODE_IF));
             iiasm::load_cnst(a, 1, "ABCDEFGHIJ");
             iiasm::load_area(a, 2, t, 10);
             a.emit(iiasm::IF_STR_EQ(iiasm::level_shift(2), 10, iiasm::OP_EQ, iiasm::MODE_IF));
         });
     }},
    {"runs of loads into all four registers, and a load without its length",
     [](Asm& a, Areas& ar) {
         const uint32_t w = ar.text("WWWW"), x = ar.text("XXXXXX"), y = ar.text("YY"), z = ar.text("ZZZZZZZZ");
         return loop(a, ar, 1, 2, 1, [&] {
             iiasm::load_area(a, 1, w, 4);
             iiasm::load_area(a, 2, x, 6);
             iiasm::load_area(a, 3, y, 2);
             iiasm::load_area(a, 4, z, 8);
             // Register 3 gets a new address with no length behind it, and further down register 2
             // gets a new length with no new address. A reader of load pairs must not take these
             // for whole pairs.
             a.emit(iiasm::IRA(3, x));
             iiasm::load_area(a, 4, w, 3);
             a.emit(iiasm::LD_LEN(2, 5));
             iiasm::load_area(a, 1, z, 8);
             iiasm::load_area(a, 2, z, 8);
             a.emit(iiasm::IF_STR_EQ(iiasm::level_shift(3), 8, iiasm::OP_GE, iiasm::MODE_IF));
         });
     }},
    {"a loop body that goes on in the next record",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1), u = ar.text(std::string(30, 'Q'));
         return loop(a, ar, 1, 6, 1, [&] {
             // The 60 rounds are unrolled into the block, which makes the body too long for one
             // record. Each pass has to cross into the next record and come back; t grows by 360
             // in a run.
             for (int i = 0; i < 60; ++i) {
                 compute(a, t, one, false);
                 str_test(a, u, u, 30, iiasm::OP_EQ);
             }
         });
     }},
    {"binary loops: bounds and STEP from fields, steps of 3 and -3",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         // The first loop meets its last value exactly (2, 5, 8, 11, 14, 17) and the second steps
         // over it (20 down to 2, then -1). That is 6 + 7 = 13 additions in a run.
         const Label start = bin_loop(a, ar, {2, 17, 3, true, true, true}, [&] { compute(a, t, one, false); });
         bin_loop(a, ar, {20, 1, -3, false, true, false}, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"binary loops: a step that passes the end, and a last value reached exactly",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         // 1, 5, 9 is followed by 13, past the 10; the next loop takes the same values but ends
         // right on 9. The third has equal bounds and a negative step, so it runs once.
         const Label start = bin_loop(a, ar, {1, 10, 4, true, false, true}, [&] { compute(a, t, one, false); });
         bin_loop(a, ar, {1, 9, 4}, [&] { compute(a, t, one, false); });
         bin_loop(a, ar, {9, 9, -1}, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"binary loops across the signed and the unsigned wrap",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         // Two steps of 8 from 0x7FFFFFF0 give 0x80000000, which is negative when read as signed.
         // In the next loop four steps of 4 from 0xFFFFFFF0 wrap to 0, and the third steps down
         // from 0x80000003 to 0x7FFFFFFE.
         const Label start = bin_loop(a, ar, {0x7FFFFFF0u, 0x7FFFFFFFu, 8}, [&] { compute(a, t, one, false); });
         bin_loop(a, ar, {0xFFFFFFF0u, 0xFFFFFFFFu, 4, false, true, false}, [&] { compute(a, t, one, false); });
         bin_loop(a, ar, {0x80000008u, 0x80000000u, -5}, [&] { compute(a, t, one, false); });
         bin_loop(a, ar, {5, 0xFFFFFFFEu, -2}, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"a binary loop whose variable is loaded from a constant, its length into another register",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         BinLoop l{1, 5, 1};
         l.var_cnst = true;
         const Label start = bin_loop(a, ar, l, [&] { compute(a, t, one, false); });
         BinLoop m{3, 8, 2};
         m.end_len_reg = 3;
         bin_loop(a, ar, m, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"nested binary loops: the inner loop starts again on every outer pass",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1), u = ar.text("NESTED");
         // The inner loop's control area is made once, at assembly, and used again on each of the
         // four outer passes, so its start must set it up afresh each time. A run adds 4 * 3 + 4 =
         // 16 to t.
         const Label start = bin_loop(a, ar, {1, 4, 1, false, false, true}, [&] {
             bin_loop(a, ar, {1, 3, 1, true, false, false}, [&] {
                 compute(a, t, one, false);
                 str_test(a, u, u, 6, iiasm::OP_EQ);
             });
             compute(a, t, one, false);
         });
         a.emit(iiasm::END());
         return start;
     }},
    {"a binary loop with an empty body, and one whose body is in the next record",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         const Label start = bin_loop(a, ar, {1, 50, 1}, [] {});
         bin_loop(a, ar, {1, 4, 1, true, true, true}, [&] {
             for (int i = 0; i < 70; ++i)
                 compute(a, t, one, false);
         });
         bin_loop(a, ar, {1, 3, 1}, [] {});
         a.emit(iiasm::END());
         return start;
     }},
    {"a binary loop's end reached with no loop active",
     [](Asm& a, Areas& ar) {
         // The control area is as add left it: no loop start has filled it before the end is
         // reached.
         const uint32_t var = ar.add(4), ctl = ar.add(loop_bin::size);
         const Label start = a.here();
         iiasm::load_area(a, 1, var, 4);
         a.emit(iiasm::END_LOOP_BIN(ctl));
         a.emit(iiasm::END());
         return start;
     }},
    {"a binary loop whose control area does not exist",
     [](Asm& a, Areas& ar) {
         const uint32_t var = ar.add(4);
         const Label start = a.here();
         iiasm::load_area(a, 1, var, 4);
         a.emit(iiasm::END_LOOP_BIN(903));
         a.emit(iiasm::END());
         return start;
     }},
    {"packed loops: bounds and STEP from constants and fields, up and down",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         // The five loops make 7, 6, 7, 3 and 0 passes. The fourth goes 5, 0, -5 and so passes
         // through zero, and the last has its end below its start with a step upwards.
         const Label start = pd_loop(a, ar, {{1}, {7}, {1}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{2, 0, true}, {17, 0, true}, {3, 0, true}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{20}, {1, 0, true}, {-3}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{5}, {-5}, {-5, 0, true}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{5}, {1}, {1}}, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"packed loops of one scale, and of mixed scales",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         // The first loop has one scale throughout: 1.0 to 3.5 by 0.5. The others need their
         // scales brought together: 1 to 2.5 by 0.5, 1.00 to 3 by 0.75 and -1.50 to -1 by 0.25,
         // which make 4, 3 and 3 passes.
         const Label start = pd_loop(a, ar, {{10, 1}, {35, 1}, {5, 1}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{1, 0}, {25, 1}, {5, 1, true}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{100, 2}, {3, 0}, {75, 2}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{-150, 2}, {-1, 0, true}, {25, 2}}, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"packed loops at the edge of 15 digits",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         // After 999999999999998 the next step would need a 16th digit, and the same happens going
         // down after -999999999999999. The third loop passes its end at 14 digits, so its next
         // value still fits the field.
         const Label start =
             pd_loop(a, ar, {{999999999999990LL}, {999999999999999LL}, {4}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{-999999999999990LL}, {-999999999999999LL}, {-3}}, [&] { compute(a, t, one, false); });
         pd_loop(a, ar, {{99999999999990LL, 1}, {99999999999999LL, 1}, {7, 1}}, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"a packed loop whose variable is loaded from a constant, its length into another register",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1);
         PdLoop l{{1}, {4}, {1}};
         l.var_cnst = true;
         const Label start = pd_loop(a, ar, l, [&] { compute(a, t, one, false); });
         PdLoop m{{3}, {9}, {2}};
         m.end_len_reg = 4;
         pd_loop(a, ar, m, [&] { compute(a, t, one, false); });
         a.emit(iiasm::END());
         return start;
     }},
    {"nested packed and binary loops, and a packed body in the next record",
     [](Asm& a, Areas& ar) {
         const uint32_t t = ar.pd8(0), one = ar.pd8(1), u = ar.text(std::string(12, 'N'));
         const Label start = pd_loop(a, ar, {{1}, {3}, {1}}, [&] {
             bin_loop(a, ar, {1, 3, 1}, [&] {
                 pd_loop(a, ar, {{2}, {0}, {-1}}, [&] { str_test(a, u, u, 12, iiasm::OP_EQ); });
                 compute(a, t, one, false);
             });
         });
         pd_loop(a, ar, {{1}, {4}, {1, 0, true}}, [&] {
             for (int i = 0; i < 70; ++i)
                 compute(a, t, one, false);
         });
         a.emit(iiasm::END());
         return start;
     }},
    {"text comparisons whose loads set the length of another register",
     [](Asm& a, Areas& ar) {
         const uint32_t x = ar.text(std::string(30, 'L')), y = ar.text(std::string(29, 'L') + "M");
         return loop(a, ar, 1, 3, 1, [&] {
             // Each pair names the registers that get the two lengths. {2, 1} crosses them, and
             // {2, 2} and {1, 1} leave one register without a length from these loads. str_test
             // then loads whole pairs again, so the next round starts with both lengths at 30.
             for (const auto& [lx, ly] : {std::pair<int, int>{2, 1}, {2, 2}, {1, 1}}) {
                 a.emit(iiasm::IRA(1, x));
                 a.emit(iiasm::LD_LEN(lx, 30));
                 a.emit(iiasm::IRA(2, y));
                 a.emit(iiasm::LD_LEN(ly, 30));
                 a.emit(iiasm::IF_STR_EQ(iiasm::level_shift(1), 30, iiasm::OP_LT, iiasm::MODE_IF));
                 str_test(a, x, x, 30, iiasm::OP_EQ, iiasm::level_shift(2));
             }
         });
     }},
    {"a packed loop's end reached with no loop active",
     [](Asm& a, Areas& ar) {
         const uint32_t var = ar.add(9), ctl = ar.add(loop_pd::size);
         const Label start = a.here();
         iiasm::load_area(a, 1, var, 9);
         a.emit(iiasm::END_LOOP_PD(ctl));
         a.emit(iiasm::END());
         return start;
     }},
};

TEST(PreDecodedTest, EveryProgramLeavesWhatThePlainPathLeaves) {
    iirun::start();
    for (const Program& p : programs) {
        const auto plain = run_program(p, false);
        const auto pre = run_program(p, true);
        // The sizes are asserted first because the loops below index both results by the plain
        // path's counts.
        ASSERT_EQ(plain.size(), pre.size()) << p.name;
        for (std::size_t run = 0; run < plain.size(); ++run) {
            ASSERT_EQ(plain[run].size(), pre[run].size()) << p.name << ", run " << run + 1;
            for (std::size_t i = 0; i < plain[run].size(); ++i)
                EXPECT_EQ(plain[run][i], pre[run][i]) << p.name << ", run " << run + 1;
        }
    }
}

// IF a op b on texts of every length from 0 to 40, equal and unequal at
// the first, a middle and the last byte and at every word boundary (bytes
// above 0x7F too; the last word overlaps the one before it), loaded from data areas and from constants in each of
// the four pairings: three operators at three levels give the whole order,
// which must be memcmp's, and every run leaves what the plain path leaves.
TEST(PreDecodedTest, TextComparisonsOfEveryLengthAndLoadKind) {
    iirun::start();
    // Each level has two bits, level 1 the highest: level 1 is at bits 8 and 9, level 5 at bits 0
    // and 1.
    const auto level_of = [](uint32_t truth, int level) { return (truth >> (2 * (5 - level))) & 3u; };
    int cases = 0;
    for (uint16_t len = 0; len <= 40; ++len) {
        // -1 stands for equal texts. The other places are kept only if they lie inside the text
        // and are not there yet: length 9 gives 0, 4 and 8 once each, and length 0 gives none.
        std::vector<int> places{-1};
        for (int p : {0, len / 2, len - 1, 8, 16, 24, 32})
            if (p >= 0 && p < len && std::find(places.begin(), places.end(), p) == places.end())
                places.push_back(p);
        for (int place : places) {
            for (int up = 0; up < (place < 0 ? 1 : 2); ++up) {
                std::string x, y;
                for (int i = 0; i < len; ++i)
                    x += static_cast<char>(0x41 + (i * 7) % 0x70);
                y = x;
                if (place >= 0) {
                    // y has 'M' (0x4D) here. 0xC1 is above it only if bytes compare as unsigned;
                    // as signed characters it would come out below. 0x20 is below it either way.
                    x[place] = static_cast<char>(up != 0 ? 0xC1 : 0x20);
                    y[place] = 'M';
                }
                const int want = len == 0 ? 0 : std::memcmp(x.data(), y.data(), len);
                // Bit 1 loads x from a constant and bit 2 loads y from one, so 0 is two areas and
                // 3 is two constants.
                for (int kinds = 0; kinds < 4; ++kinds) {
                    const std::string name = "length " + std::to_string(len) + ", place " + std::to_string(place) +
                                             ", up " + std::to_string(up) + ", kinds " + std::to_string(kinds);
                    // The Program keeps a pointer into name and the lambda refers to x, y, len and
                    // kinds, so both run_program calls must come before these go out of scope.
                    const Program prog{name.c_str(), [&](Asm& a, Areas& ar) {
                        const uint32_t xa = ar.text(x), ya = ar.text(y);
                        return loop(a, ar, 1, 2, 1, [&] {
                            const std::pair<uint8_t, int> tests[] = {
                                {iiasm::OP_LT, 1}, {iiasm::OP_EQ, 2}, {iiasm::OP_GT, 3}};
                            for (const auto& [op, level] : tests) {
                                if ((kinds & 1) != 0)
                                    iiasm::load_cnst(a, 1, x);
                                else
                                    iiasm::load_area(a, 1, xa, len);
                                if ((kinds & 2) != 0)
                                    iiasm::load_cnst(a, 2, y);
                                else
                                    iiasm::load_area(a, 2, ya, len);
                                a.emit(iiasm::IF_STR_EQ(iiasm::level_shift(level), len, op, iiasm::MODE_IF));
                            }
                        });
                    }};
                    const auto plain = run_program(prog, false);
                    const auto pre = run_program(prog, true);
                    ASSERT_EQ(plain, pre) << name;
                    // The truth word of the last run, from its snapshot's
                    // first line ("... truth N errors ...").
                    const std::string& head = pre.back().front();
                    const std::size_t at = head.find(" truth ");
                    ASSERT_NE(at, std::string::npos) << name;
                    // The 7 skips the label " truth " itself, and stoul stops at the blank behind
                    // the number.
                    const auto truth = static_cast<uint32_t>(std::stoul(head.substr(at + 7)));
                    EXPECT_EQ(level_of(truth, 1) == TF_TRUE, want < 0) << name;
                    EXPECT_EQ(level_of(truth, 2) == TF_TRUE, want == 0) << name;
                    EXPECT_EQ(level_of(truth, 3) == TF_TRUE, want > 0) << name;
                    ++cases;
                }
            }
        }
    }
    // The loops make 1676 cases when none fails. The limit catches a change that quietly leaves
    // most of them out.
    EXPECT_GT(cases, 1000);
}

// The pre-decoded path must really have been taken: a loop of packed
// additions runs its instructions from the copy, and the copy is made once
// per record.
TEST(PreDecodedTest, RelocatedLoopsRunFromTheCopy) {
    iirun::start();
    iirun::Proc pr;
    // The switch is not touched here: this test depends on the pre-decoded path being on already,
    // so the helpers must put it back as they found it.
    Areas ar{pr, {}};
    Asm a;
    const uint32_t t = ar.pd8(0), one = ar.pd8(1);
    const Label start = loop(a, ar, 1, 100, 1, [&] { compute(a, t, one, false); });
    pr.load(a);
    pr.run(a, start);
    // The whole program must fit one record, since the checks below look only at the record with
    // index 0.
    ASSERT_EQ(pr.m->inst[pr.m->inst_req()].size(), 1u);
    // Holding the pointer keeps the first copy alive. A new copy could then never get the same
    // address, so equal pointers after the second run really mean the same copy.
    const std::shared_ptr<ii_pre_rec> copy = pr.m->inst[pr.m->inst_req()][0].pre;
    ASSERT_NE(copy, nullptr);
    const iirun::Result r = pr.run(a, start);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(pr.m->inst[pr.m->inst_req()][0].pre, copy);
    __int128 v = 0;
    ASSERT_TRUE(pd_to_i128(pr.data(t), 8, &v));
    // Two runs of 100 passes give 200, so the run from the copy did the full work and no addition
    // was lost or made twice.
    EXPECT_EQ(static_cast<int64_t>(v), 200);
}

// The fused entries keep their operands' addresses for the rest of a run
// of entries; a later run must find the areas where they are then.  Every
// area of a loop of packed additions and text comparisons moves between two
// runs (the old bytes stay behind as a pattern of their own, equal in both
// texts); the second run must add into the moved total and compare the
// moved texts, which now differ, on both paths alike.
TEST(PreDecodedTest, KeptAddressesFollowAreasMovedBetweenRuns) {
    iirun::start();
    for (const bool pre : {false, true}) {
        const bool before = ii_pre_enabled;
        ii_pre_enabled = pre;
        const char* path = pre ? "pre-decoded" : "plain";
        iirun::Proc pr;
        Areas ar{pr, {}};
        Asm a;
        const std::string text(30, 'Q');
        // These four are made first, so their places in ar.list are 0 to 3; loop adds its variable
        // and control area behind them. The indexes further down rely on that.
        const uint32_t t = ar.pd8(0), one = ar.pd8(1), x = ar.text(text), y = ar.text(text);
        const Label start = loop(a, ar, 1, 3, 1, [&] {
            compute(a, t, one, false);
            str_test(a, x, y, 30, iiasm::OP_EQ);
        });
        pr.load(a);
        iirun::Result r = pr.run(a, start);
        ASSERT_EQ(r.ret, 1) << path;
        EXPECT_EQ(ii_tf_get(r.truth, iiasm::level_shift(1)), TF_TRUE) << path;

        std::vector<std::vector<uint8_t>> moved;
        std::vector<uint8_t*> old;
        for (const auto& [k, size] : ar.list) {
            old.push_back(pr.data(k));
            moved.emplace_back(pr.data(k), pr.data(k) + size);
            // Both old texts now hold the same pattern, so a comparison through an old address
            // would still say equal, where the second run is expected to find a difference.
            std::memset(pr.data(k), 0xEE, size);
        }
        // The addresses are taken only after moved has been filled, and its buffers must not be
        // resized while the process points at them.
        for (std::size_t i = 0; i < ar.list.size(); ++i)
            pr.m->areas[ar.list[i].first] = moved[i].data();
        const std::size_t xi = 2, yi = 3;  // x and y in the order made
        moved[yi][29] = 'R';
        r = pr.run(a, start);
        ASSERT_EQ(r.ret, 1) << path;
        EXPECT_EQ(ii_tf_get(r.truth, iiasm::level_shift(1)), TF_FALSE) << path;
        __int128 v = 0;
        ASSERT_TRUE(pd_to_i128(moved[0].data(), 8, &v)) << path;
        // The moved total starts as the 3 from the first run and gets three more.
        EXPECT_EQ(static_cast<int64_t>(v), 6) << path;
        EXPECT_EQ(moved[xi][29], 'Q') << path;
        // A byte that is no longer 0xEE means that something still wrote through an address from
        // before the move.
        for (std::size_t i = 0; i < ar.list.size(); ++i)
            for (std::size_t j = 0; j < ar.list[i].second; ++j)
                ASSERT_EQ(old[i][j], 0xEE) << path << ": area " << ar.list[i].first << " byte " << j
                                           << " written after the move";
        // The old storage goes back in place because moved is destroyed before pr, which would
        // otherwise be left pointing at freed memory.
        for (std::size_t i = 0; i < ar.list.size(); ++i)
            pr.m->areas[ar.list[i].first] = old[i];
        ii_pre_enabled = before;
    }
}

}  // namespace
