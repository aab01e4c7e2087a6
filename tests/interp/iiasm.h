// A test assembler for instruction records: encoders that lay down the
// bytes of each instruction exactly as the statement compiler must, in
// 2024-byte INST records linked by BNB, and the module's constants.
//
// The encoders are written from the instruction tables, not from the
// interpreter, and each family keeps literal byte fixtures beside its
// encoders, so that a mistake cannot hide on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace iiasm {

// An instruction being built: its opcode at 0, flags 0, operands from 4.
// The length is the instruction's record length (padded to 4 on emission).
class Inst {
public:
    Inst(uint16_t opcode, std::size_t len);
    Inst& u8(std::size_t off, uint8_t v);
    Inst& u16(std::size_t off, uint16_t v);
    Inst& u32(std::size_t off, uint32_t v);
    Inst& i32(std::size_t off, int32_t v) { return u32(off, static_cast<uint32_t>(v)); }
    // Text copied at the offset, blank-padded to len (cut when longer).
    Inst& text(std::size_t off, std::string_view s, std::size_t len);
    Inst& bytes(std::size_t off, const void* p, std::size_t n);
    Inst& flags(uint8_t f) { return u8(2, f); }
    const std::vector<uint8_t>& data() const { return b_; }

private:
    std::vector<uint8_t> b_;
};

// A place in the code, bound to the next instruction emitted after bind().
struct Label {
    int id = -1;
};

class Asm {
public:
    Label label();
    void bind(Label l);
    // A label bound here.
    Label here();

    // Emits an instruction; each (offset, label) pair is a code reference
    // {u16 record, u16 offset} written at that operand offset once every
    // label is bound.  When the instruction would end beyond byte 2016 of
    // the record, a BNB to the next record goes first.
    void emit(const Inst& i, std::initializer_list<std::pair<std::size_t, Label>> code_refs = {});

    // A constant of the CNST subfile; the constant reference (its record
    // number).
    uint32_t cnst(const void* p, std::size_t n);
    uint32_t cnst(std::string_view text) { return cnst(text.data(), text.size()); }
    // The constant reference of a common-area offset.
    static uint32_t com(std::size_t offset) { return 65000 + static_cast<uint32_t>(offset); }

    // The code reference of a bound label.
    uint32_t ref(Label l) const;
    // The 2024-byte INST records with every code reference filled in.
    std::vector<std::vector<uint8_t>> inst_records() const;
    const std::vector<std::vector<uint8_t>>& cnst_records() const { return cnst_; }
    // Where the next instruction goes: {record, offset}.
    std::pair<uint16_t, uint16_t> position() const { return {rec_, ofs_}; }

private:
    struct Fix {
        uint16_t rec, ofs;
        std::size_t at;
        int label;
    };
    std::vector<std::vector<uint8_t>> recs_;
    std::vector<std::vector<uint8_t>> cnst_;
    std::vector<int64_t> labels_;  // bound position (rec << 16 | ofs), -1 unbound
    std::vector<int> pending_;     // labels waiting for the next instruction
    std::vector<Fix> fixes_;
    uint16_t rec_ = 0, ofs_ = 0;
};

// Byte text of a vector in hex, two digits a byte, for fixtures.
std::string hex(const std::vector<uint8_t>& b);
std::vector<uint8_t> unhex(std::string_view h);

// ---------------------------------------------------------------------------
// Encoders of the register loaders and the record links.
// ---------------------------------------------------------------------------

// CNST_n (52 + 2(n-1)): register n := the constant.
Inst CNST(int n, uint32_t cnst_ref);
// IRA_n (60 + 2(n-1)): register n := the base of data area k.
Inst IRA(int n, uint32_t area);
// LD_LENn (152 + 2(n-1)): the length of register n.
Inst LD_LEN(int n, uint16_t len);
// BNB (464): to the start of the next record; the assembler places these.
Inst BNB(uint16_t next_rec);
// NOP (466), COPY (460), END_COPY (462), GHOST (468).
Inst NOP();

// Loads register n with a constant and its length (CNST_n, LD_LENn).
void load_cnst(Asm& a, int n, std::string_view text);
// Loads register n with data area k and a length (IRA_n, LD_LENn).
void load_area(Asm& a, int n, uint32_t area, uint16_t len);

}  // namespace iiasm
