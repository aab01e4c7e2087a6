// The pre-decoded run-time copy of an instruction record.
//
// A relocated instruction still names its operands through the module's
// handle table and keeps its opcode, lengths and register numbers as bytes
// of its record, so the plain execution loop decodes every instruction
// again on every pass: the opcode, the table slot, the register number, the
// operand bytes.  The pre-decoded copy does that once per record: one entry
// per instruction, in the order of the record, holding the function that
// runs it, its decoded operands and the instruction's address.  The entry
// functions run the common case of their instruction and answer the next
// entry, so that a loop inside a record runs from entry to entry without
// going back to the execution loop.
//
// What stays exact:
//   - An entry function never changes anything before it is sure that its
//     instruction takes the common case.  Any other case (a register not set,
//     a value that does not fit, an error) hands the instruction to its
//     plain handler at its own address ("bail"), which then does all of it,
//     error path included, exactly as the execution loop would.
//   - The handle table and the data areas are read at the start of every
//     run of entries and after every plain handler, as the plain handlers
//     read them: a moved data area or a grown handle table is seen at once.
//     Only the bytes of the record itself are decoded.  Between two plain
//     handlers nothing but entry functions runs, and they change no handle
//     and move no area, so an entry may keep the addresses it resolved for
//     as long as the run's `epoch` is the one it resolved them in.
//   - The record changes only by relocation (an even opcode becomes the odd
//     one, its operands become handles), and only a plain handler relocates:
//     an instruction that is not relocated yet runs through its plain
//     handler, which relocates it (and a straight run the ones after it).
//     Each entry keeps the opcode it was decoded from; after every plain
//     handler the entries it may have changed are compared with their
//     records, and a changed one is decoded again, with the entries before
//     it that may fuse it into their runs.
//   - With the instruction trace open or the debugger on, nothing runs
//     here: the execution loop's plain path writes every trace line and
//     applies every stop rule.  An entry that hands over to a plain handler
//     leaves the copy as soon as the handler has switched either on, or has
//     ended the block.
//   - The copy lives in the module's record table (em::inst_rec) and goes
//     with it when the record is forgotten or the module is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "interp/ii.h"

struct ii_pre;
struct ii_pre_rec;

// What an entry function reads besides its entry: the module's handle table
// (copied at the start of a run of entries and after each plain handler,
// which may add handles) and the record the entries belong to.
// `epoch` is new at every load of the handle table: no two loads share one.
struct ii_pre_ctx {
    void* const* handles;
    std::size_t count;
    ii_pre_rec* rec;
    uint64_t epoch;
};

// Runs the entry and answers the entry to run next, or null when the run of
// entries ends (the state's instruction pointer then names the next
// instruction).
using ii_pre_fn = ii_pre* (*)(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c);

// A pre-decoded instruction.  The operand slots mean what the decoder of the
// opcode makes them mean.  An entry may stand for a fused run of the
// instructions after it too (a run of register loads): `skip` is the number
// of entries it covers, and the entries it covers keep their own decoding
// for the jumps that land on them.
// A register load as the compiler lays it down: IRA_n (a data-area slot)
// or CNST_n (a constant), and the LD_LEN of a register after it.
struct ii_pre_load {
    uint32_t handle;
    uint16_t len;
    uint8_t reg;      // 0 to 3
    uint8_t len_reg;  // 0 to 3
    uint8_t cnst;     // 1: the handle of a constant, else of a data-area slot
};

struct ii_pre {
    ii_pre_fn fn;
    uint8_t* ip;     // the instruction in its record
    uint16_t op;     // the opcode it was decoded from
    uint16_t skip;   // entries covered: 1, or more for a fused run
    uint8_t b[8];    // small operands (registers, types, sizes, flags)
    uint16_t h[4];   // 16-bit operands (lengths)
    uint32_t w[4];   // 32-bit operands (handles, shifts)
    ii_pre_load ld[2];  // the register loads of a fused statement
    // A jump's last target in the same record: the code handle and its entry
    // (a handle names one address for as long as the record exists).
    uint32_t link_h;
    ii_pre* link;
    // Addresses the entry resolved through the handle table, valid while the
    // run's epoch is `at_epoch` (0: none kept).
    uint64_t at_epoch;
    uint8_t* at[2];
};

// The decoder of an opcode: fills the operand slots of the entry from its
// instruction and answers the entry function, or null when the instruction
// runs through its plain handler (not relocated yet, an uncommon form).
// Decoders recognise their instruction by the handler in its table slot, so
// that a slot installed with another handler runs that one.
// `end` is the address after the record's last instruction: a decoder that
// fuses the instructions after its own reads no further.
using ii_pre_decode_fn = ii_pre_fn (*)(ii_pre& e, const uint8_t* end);

// Installs the decoder of both opcodes of a pair.
void ii_pre_install(ii_op even_op, ii_pre_decode_fn decode);
// Installs a decoder of a fused statement: a whole statement as the
// compiler lays it down (its register loads, the instructions they are
// for), tried before the decoder of the statement's first opcode.
void ii_pre_install_stmt(ii_pre_decode_fn decode);

// Decodes the register load at ip (before end): the bytes it occupies, 0
// when there is none there (or it is not relocated yet).
std::size_t ii_pre_decode_load(const uint8_t* ip, const uint8_t* end, ii_pre_load& out);
// The address a load puts into its register, and the load itself.
inline void* ii_pre_addr(const ii_pre_ctx& c, uint32_t h);
inline uint8_t* ii_pre_slot_base(const ii_pre_ctx& c, uint32_t h);
inline uint8_t* ii_pre_load_addr(const ii_pre_ctx& c, const ii_pre_load& l);
// A load clears its register's length; the LD_LEN after it sets a length,
// of that register or of another.
inline void ii_pre_do_load(ii_state* s, uint8_t* addr, const ii_pre_load& l) {
    s->reg[l.reg] = addr;
    s->reg_len[l.reg] = 0;
    s->reg_len[l.len_reg] = l.len;
}
// The longest fused run, in entries.
constexpr std::size_t II_PRE_FUSED_MAX = 8;

// The address behind a handle of the module, as ii_addr gives it.
inline void* ii_pre_addr(const ii_pre_ctx& c, uint32_t h) {
    const std::size_t i = std::size_t{h} - 1;
    return i < c.count ? c.handles[i] : nullptr;
}
inline uint8_t* ii_pre_slot_base(const ii_pre_ctx& c, uint32_t h) {
    auto* const* slot = static_cast<uint8_t* const*>(ii_pre_addr(c, h));
    return slot != nullptr ? *slot : nullptr;
}
inline uint8_t* ii_pre_load_addr(const ii_pre_ctx& c, const ii_pre_load& l) {
    return l.cnst != 0 ? static_cast<uint8_t*>(ii_pre_addr(c, l.handle)) : ii_pre_slot_base(c, l.handle);
}

// The two operands' addresses of a fused two-operand entry, kept for the
// rest of a run of entries (at[0], at[1], valid in the epoch at_epoch):
// within one epoch no handle changes and no area moves.  CA and CB say
// whether each operand is a constant.  False when a handle names nothing.
template <bool CA, bool CB>
inline bool ii_pre_kept_pair(ii_pre* e, const ii_pre_ctx& c, uint8_t*& a, uint8_t*& b) {
    a = e->at[0];
    b = e->at[1];
    if (e->at_epoch == c.epoch) [[likely]]
        return true;
    a = CA ? static_cast<uint8_t*>(ii_pre_addr(c, e->ld[0].handle)) : ii_pre_slot_base(c, e->ld[0].handle);
    b = CB ? static_cast<uint8_t*>(ii_pre_addr(c, e->ld[1].handle)) : ii_pre_slot_base(c, e->ld[1].handle);
    if (a == nullptr || b == nullptr)
        return false;
    e->at[0] = a;
    e->at[1] = b;
    e->at_epoch = c.epoch;
    return true;
}

// Runs the instruction of the entry through its plain handler and answers
// the entry of the instruction the handler left the pointer at (null when
// that is outside the record, or the block ended, or the trace or the
// debugger came on).  Entry functions call it for every uncommon case.
ii_pre* ii_pre_plain(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c);

// The entry of the instruction at ip, when it is one of the record's; null
// otherwise, with the state's pointer set to ip (a jump out of the record).
ii_pre* ii_pre_at(ii_state* s, ii_pre_ctx& c, uint8_t* ip);

// Runs pre-decoded entries from the state's instruction pointer: false when
// that instruction has no pre-decoded copy (the caller then takes one step
// of the plain path), true after at least one instruction ran.
bool ii_pre_run(ii_req* r, ii_state* s);

// Off: the execution loop takes the plain path only (the tests compare the
// two paths).
extern bool ii_pre_enabled;
