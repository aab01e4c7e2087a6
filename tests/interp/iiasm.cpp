// The test assembler.
#include "tests/interp/iiasm.h"

#include <cstring>
#include <stdexcept>

namespace iiasm {

namespace {
// Code in a record ends at byte 2016 at the latest, which leaves room for the 8-byte BNB even when
// the record is full: 2016 + 8 = 2024.
constexpr std::size_t REC_LEN = 2024;
constexpr std::size_t REC_ROOM = 2016;
}  // namespace

Inst::Inst(uint16_t opcode, std::size_t len) : b_(len < 4 ? 4 : len, 0) { u16(0, opcode); }

// A write past the end grows the instruction with zero bytes, so the length given to the
// constructor is a minimum. The wider writers all come through here and grow it the same way.
Inst& Inst::u8(std::size_t off, uint8_t v) {
    if (off + 1 > b_.size())
        b_.resize(off + 1, 0);
    b_[off] = v;
    return *this;
}
// Low byte first: opcode 464 (0x01D0) is stored as D0 01.
Inst& Inst::u16(std::size_t off, uint16_t v) {
    u8(off, static_cast<uint8_t>(v));
    return u8(off + 1, static_cast<uint8_t>(v >> 8));
}
Inst& Inst::u32(std::size_t off, uint32_t v) {
    u16(off, static_cast<uint16_t>(v));
    return u16(off + 2, static_cast<uint16_t>(v >> 16));
}
Inst& Inst::text(std::size_t off, std::string_view s, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
        u8(off + i, static_cast<uint8_t>(i < s.size() ? s[i] : ' '));
    return *this;
}
Inst& Inst::bytes(std::size_t off, const void* p, std::size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
        u8(off + i, c[i]);
    return *this;
}

Label Asm::label() {
    labels_.push_back(-1);
    return Label{static_cast<int>(labels_.size() - 1)};
}

// Only queues the label. Its position is not known until emit() has decided whether the next
// instruction still fits in the current record.
void Asm::bind(Label l) { pending_.push_back(l.id); }

Label Asm::here() {
    Label l = label();
    bind(l);
    return l;
}

void Asm::emit(const Inst& i, std::initializer_list<std::pair<std::size_t, Label>> code_refs) {
    // Rounds up to a multiple of 4, so a 6-byte LD_LEN takes 8 bytes; the padding stays zero from
    // the record's initial fill.
    std::size_t len = (i.data().size() + 3) & ~std::size_t{3};
    if (len > REC_ROOM)
        throw std::runtime_error("instruction longer than a record");
    if (recs_.empty())
        recs_.emplace_back(REC_LEN, 0);
    if (ofs_ + len > REC_ROOM) {
        // Copied in directly, not through emit(), so that waiting labels are not bound to the
        // link.
        Inst b = BNB(static_cast<uint16_t>(rec_ + 1));
        std::memcpy(recs_[rec_].data() + ofs_, b.data().data(), b.data().size());
        ++rec_;
        ofs_ = 0;
        recs_.emplace_back(REC_LEN, 0);
    }
    // Must follow the record switch: a label then names the instruction itself at offset 0 of the
    // new record, not the BNB before it.
    for (int id : pending_)
        labels_[static_cast<std::size_t>(id)] = (int64_t{rec_} << 16) | ofs_;
    pending_.clear();
    std::memcpy(recs_[rec_].data() + ofs_, i.data().data(), i.data().size());
    // The labels may still be unbound here, as in a forward jump, so only the place to patch is
    // kept.
    for (const auto& [at, l] : code_refs)
        fixes_.push_back(Fix{rec_, ofs_, at, l.id});
    ofs_ = static_cast<uint16_t>(ofs_ + len);
}

uint32_t Asm::cnst(const void* p, std::size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    cnst_.emplace_back(c, c + n);
    return static_cast<uint32_t>(cnst_.size() - 1);
}

uint32_t Asm::ref(Label l) const {
    int64_t pos = l.id >= 0 && static_cast<std::size_t>(l.id) < labels_.size() ? labels_[static_cast<std::size_t>(l.id)] : -1;
    if (pos < 0) {
        // A label bound after the last instruction names the next position.
        for (int id : pending_)
            if (id == l.id)
                return static_cast<uint32_t>(rec_) | (static_cast<uint32_t>(ofs_) << 16);
        throw std::runtime_error("unbound label");
    }
    // Swaps the halves, since a reference holds the record in its low word. Record 1, offset 632
    // is kept as 0x00010278 and returned as 0x02780001, stored as 01 00 78 02.
    return static_cast<uint32_t>(pos >> 16) | (static_cast<uint32_t>(pos & 0xFFFF) << 16);
}

std::vector<std::vector<uint8_t>> Asm::inst_records() const {
    // Patches a copy, so emission can go on and the records can be asked for again. A reference to
    // an unbound label makes ref() throw.
    std::vector<std::vector<uint8_t>> out = recs_;
    for (const Fix& f : fixes_) {
        uint32_t r = ref(Label{f.label});
        uint8_t* p = out[f.rec].data() + f.ofs + f.at;
        for (int k = 0; k < 4; ++k)
            p[k] = static_cast<uint8_t>(r >> (8 * k));
    }
    return out;
}

std::string hex(const std::vector<uint8_t>& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::vector<uint8_t> unhex(std::string_view h) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : h) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            continue;  // blanks and separators
        // Digits pair up across separators, and an odd last digit is dropped: "4 1F" gives the
        // single byte 41.
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Registers count from 1 and opcodes step by 2, so register 3 gives 52 + 4 = 56.
Inst CNST(int n, uint32_t cnst_ref) { return Inst(static_cast<uint16_t>(52 + 2 * (n - 1)), 8).u32(4, cnst_ref); }
Inst IRA(int n, uint32_t area) { return Inst(static_cast<uint16_t>(60 + 2 * (n - 1)), 8).u32(4, area); }
Inst LD_LEN(int n, uint16_t len) { return Inst(static_cast<uint16_t>(152 + 2 * (n - 1)), 6).u16(4, len); }
Inst BNB(uint16_t next_rec) { return Inst(464, 8).u16(4, next_rec).u16(6, 0); }
Inst NOP() { return Inst(466, 4); }

void load_cnst(Asm& a, int n, std::string_view text) {
    a.emit(CNST(n, a.cnst(text)));
    a.emit(LD_LEN(n, static_cast<uint16_t>(text.size())));
}

void load_area(Asm& a, int n, uint32_t area, uint16_t len) {
    a.emit(IRA(n, area));
    a.emit(LD_LEN(n, len));
}

}  // namespace iiasm
