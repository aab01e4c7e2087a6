// Interpreter: the execution request and state, the handler table and the
// relocation of operands.  The instruction record, the operand kinds and the
// opcode list are in interp/iiops.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/bytes.h"
#include "foundation/types.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"

struct arb;
struct mm_pool;

// ---------------------------------------------------------------------------
// Instruction records.
// ---------------------------------------------------------------------------

inline uint16_t ii_opcode(const uint8_t* ip) { return get_u16(ip, ilf::opcode); }

// ---------------------------------------------------------------------------
// Execution request and state.
// ---------------------------------------------------------------------------

struct ii_req {
    pcb* p = nullptr;          // the running process
    uint32_t code = 0;         // code reference of the block; low half 0xFFFF: none
    uint32_t errors = 0;       // VFY failures of the error severity
    uint32_t warnings = 0;     // VFY failures of the warning severity
    int16_t evt = 0;           // event point number
    uint32_t end_truth = 0;    // truth word at the end (END, END_STMT, EXIT_COND)
    arb* err_file = nullptr;   // the process's error-display file
    uint32_t err_word = 0;     // the word after it in the control block
    uint32_t zero = 0;
    arb* inst = nullptr;       // INST subfile of the module; null: the code address is not relocated
    // A check of a module's operands as it is read from its module file
    // (ii_check_module): the relocation routines only validate, and name
    // here what was wrong.
    em* check = nullptr;
    const char* bad = nullptr;
};

// An item of the pending list: a word cleared when the block is unwound.
struct ii_pending {
    uint32_t* word;
    ii_pending* next;
};

// An entry of the calculation stack.
struct ii_calc_ent {
    uint8_t* addr;     // field the entry came from or goes to
    uint8_t type;      // element type: 5 binary, 8 packed, 12 packed with its scale byte
    int8_t scale;      // decimals
    uint8_t unsig;     // 1: an unsigned binary value
    uint8_t size;      // the field's length in bytes
    uint8_t value[16];  // 16-byte packed value, or a 32-bit binary value in the first 4 bytes
};
constexpr int II_CALC_MAX = 30;

struct ii_gosub;  // GOSUB frame
struct ii_saved;  // saved-field block of RECEIVE

// Execution state of one code block.  A plain record: GOSUB keeps a copy of
// it and RETURN puts the copy back.
struct ii_state {
    uint32_t run;    // 1 once started
    uint32_t truth;  // truth word: five levels of two bits, level 1 at bits 8-9
    ut_lst gosub;    // GOSUB frames (ii_gosub), newest last
    uint8_t* ip;            // current instruction
    uint8_t* reg[4];        // operand registers 1-4
    uint16_t reg_len[4];
    uint8_t work[4][32];    // register work areas 1-4
    uint8_t flags;          // II_ENDED, II_FAILED
    ii_pending* pending;
    uint8_t* timeout_target;  // 0: none
    uint32_t timeout_secs;    // 0xFFFFFFFF: none
    int16_t calc_count;
    ii_calc_ent calc[II_CALC_MAX];
    uint8_t* overflow_target;  // 0: none
    ut_lst saved;              // saved-field blocks (ii_saved) put back when the block ends
};

enum : uint8_t { II_ENDED = 1, II_FAILED = 2 };

// Advances the instruction pointer past an instruction of `len` bytes,
// rounded up to a multiple of 4 (NEXT_INST, inline for the handlers).
inline void ii_next(ii_state* s, uint16_t len) { s->ip += (static_cast<std::size_t>(len) + 3) & ~std::size_t{3}; }

constexpr uint32_t II_TRUTH_BLANK = 1023;

// The two-bit truth value at a level shift (2 x (6 - level)); 0 for shift 0.
inline uint32_t ii_tf_get(uint32_t truth, uint32_t shift) {
    return shift < 2 ? 0 : (truth >> (shift - 2)) & 3;
}
// Level 1 (bits 8 to 15 taken as a byte), as BR_COND and EXIT_COND read it.
inline uint32_t ii_tf_level1(uint32_t truth) { return (truth >> 8) & 0xFF; }

// Instruction statuses.
enum : uint32_t {
    II_ST_OVERFLOW = 300540,
    II_ST_NO_GOSUB = 300410,
    II_ST_NO_LOOP = 100910,
    II_ST_BAD_CNV = 102250,
    II_ST_BAD_OCC = 102710,
    II_ST_LEN_HIGH = 300360,  // above the maximum, or past the area
    II_ST_LEN_LOW = 300370,   // negative, or below the minimum
    II_ST_BAD_PRINT = 300170,
    II_ST_NEG_UNSIGNED = 100550,
    II_ST_AND_BLANK = 300390,
    II_ST_BAD_DATE = 102540,
};

// ---------------------------------------------------------------------------
// Handlers.
// ---------------------------------------------------------------------------

using ii_handler = void (*)(ii_req* r, ii_state* s);
// The length of a variable-length instruction from its own operands, or 0
// when they are bad.
using ii_len_fn = uint16_t (*)(const uint8_t* ip);

extern ii_handler ii_dispatch[II_OPCODES];
extern const char* const ii_opnames[II_OPNAMES];

// Installs an instruction of the opcode list: the handler of the even
// opcode and of the odd one, the same handler in both slots when the
// operands need no relocation (an instruction whose operands are relocated
// is installed with its relocation, below).  The record length is
// the list's (for a jump, the bytes it occupies); for an OWN length,
// `len_fn` gives it.  The lengths let a record of the INST subfile be
// checked before any of it runs.  An opcode whose list entry has no length,
// or a length function that does not match the list, is refused.
void ii_install(ii_op even_op, ii_handler rloc, ii_handler inst, ii_len_fn len_fn = nullptr);
// The same with an explicit length, for an opcode the list leaves spare (a
// test's probe instruction); `len` 0 with ii_missing empties the pair again.
void ii_install(uint16_t even_op, ii_handler rloc, ii_handler inst, uint16_t len, ii_len_fn len_fn = nullptr);
// The record length of the instruction at ip (rounded up to 4), or 0 when its
// opcode has no handler or its length operand is bad; `room` is the bytes of
// its record from ip on.
uint16_t ii_inst_len(const uint8_t* ip, std::size_t room = INST_REC_LEN);

// Installers of the instruction families, in the order ii_init runs them.
void ii_install_file();
void ii_install_image();
void ii_install_test();
void ii_install_math();
void ii_install_cnv();
void ii_install_misc();
void ii_install_ctl();
void ii_install_move();
void ii_install_date();
void ii_install_fld();
void ii_install_call();
void ii_install_scan();   // iiscan.cpp
void ii_install_trans();  // iitrans.cpp

void ii_missing(ii_req* r, ii_state* s);

// ---------------------------------------------------------------------------
// Relocation.  The relocation of an instruction (an ii_rloc_fn, installed
// for its even opcode) relocates each of its operands in place with the
// routines below and answers true; the even opcode's handler then turns the
// opcode odd and runs the instruction.  When an operand is bad, the routine
// has taken the instruction-error path (ii_inst_err with 300540) and
// answers false.
//
// The same relocations check a module read from its module file before any
// of it runs (ii_check_module): in a check (the request's `check` set) each
// routine only validates its operand (the area exists and is of the kind
// asked, offset and length lie inside it, the constant inside the constant
// records, the code reference on an instruction start) and answers false
// with what was wrong in the request's `bad`; it writes nothing, makes no
// handle and runs nothing.  What exists only once the process starts (the
// bound data areas, the cached record images, the session's tokens) a
// check leaves alone: the relocation at the first run and the run-time
// guards take care of it.
// ---------------------------------------------------------------------------

using ii_rloc_fn = bool (*)(ii_req* r, ii_state* s);
// Installs an instruction whose operands are relocated by `rloc` at its
// first run; the even opcode's handler relocates, then runs `inst`.
void ii_install(ii_op even_op, ii_rloc_fn rloc, ii_handler inst, ii_len_fn len_fn = nullptr);

// The request is a check: a relocation writes nothing.
inline bool ii_rloc_checking(const ii_req* r) { return r->check != nullptr; }

// The instruction at the instruction pointer, of `len` bytes (at least 4),
// lies within its INST record.
bool ii_rloc_fits(ii_req* r, ii_state* s, uint16_t len);
// A code reference {record, offset} naming an instruction start; with
// `none_ok` record 0xFFFF becomes 0.
bool ii_rloc_code(ii_req* r, ii_state* s, uint8_t* operand, bool none_ok = false);
// A constant reference (CNST_RLOC) of at least `len` bytes.
bool ii_rloc_cnst(ii_req* r, ii_state* s, uint8_t* operand, uint32_t len = 0);
// A data reference with its kind byte, of at least `len` bytes: low half
// 0xFFFF is none (0); kind 2 a constant; other kinds a place in a compiled
// file's record image (pl_cache_rloc).
bool ii_rloc_ref(ii_req* r, ii_state* s, uint8_t* operand, uint8_t kind, uint32_t len = 0);
// A data-area slot index k of the module's area table; with `room`, an
// area the module binds of at least that many bytes (an instruction's own
// control block, the value it reads from the area).
bool ii_rloc_slot(ii_req* r, ii_state* s, uint8_t* operand, uint32_t room = 0);
// A slot of an area of the given type whose block the instruction takes for
// its run-time block: a file area (AREA_TYPE_FILE) or a read-loop area
// (AREA_TYPE_READ_LOOP).
bool ii_rloc_block(ii_req* r, ii_state* s, uint8_t* operand, uint8_t type);

// The address behind a relocated handle (null for 0).  Inline: every
// register load and every jump goes through it.
inline void* ii_addr(const ii_req* r, uint32_t handle) {
    const em* m = r->p != nullptr ? r->p->module : nullptr;
    if (m == nullptr)
        return nullptr;
    // em_addr in one comparison: handle 0 wraps to the largest index.
    const std::size_t i = std::size_t{handle} - 1;
    return i < m->handles.size() ? m->handles[i] : nullptr;
}
inline uint8_t* ii_bytes(const ii_req* r, uint32_t handle) { return static_cast<uint8_t*>(ii_addr(r, handle)); }
// The current base address of the data area behind a relocated slot handle.
inline uint8_t* ii_slot_base(const ii_req* r, uint32_t handle) {
    auto* slot = static_cast<uint8_t**>(ii_addr(r, handle));
    return slot == nullptr ? nullptr : *slot;
}

// The address of code reference `ref` of the module behind the request's
// INST subfile (RLOC_REC_OFS): the record is read by number and checked once;
// null when the reference names no instruction.
uint8_t* RLOC_REC_OFS(ii_req* r, uint32_t ref);
// The address of a constant reference (CNST_RLOC); null when bad.
uint8_t* CNST_RLOC(em* m, uint32_t ref);

// The bytes from p to the end of the memory p lies in, when that is known:
// a work area of the state, the common area, a data area of the module (its
// size from the module's area descriptors), a constant record or a cached
// record image relocation handed out.  -1 when p lies in none of them.
int64_t ii_room_at(const ii_req* r, const ii_state* s, const uint8_t* p);
// Register i (0 to 3) is set and n bytes from it lie in the memory it
// points into, when that is known.  Otherwise instruction error 300540 and
// false: the handler returns at once.
bool ii_reg_room(ii_req* r, ii_state* s, int i, uint64_t n);

// Checks the code of a module as it is read from its module file, before
// any of it runs: every instruction record as RLOC_REC_OFS checks it,
// every instruction with an opcode a compile places (one of the handler
// slots, not a spare pair nor one never installed), as compiled (never
// relocated), and its operands as its relocation checks them, every event
// point's code an instruction.  What is wrong, or empty.
std::string ii_check_module(em* m);

// ---------------------------------------------------------------------------
// Execution.
// ---------------------------------------------------------------------------

void ii_init();
int ii_exec(ii_req* r);
int ii_exec_state(ii_req* r, ii_state* s);
int ii_resume(ii_req* r, ii_state* s);
void ii_unwind(ii_req* r, ii_state* s);
int ii_inst_err(ii_state* s, ii_req* r, uint32_t status);

// Runs the code of event point 1 to 11 of the process's module, or the code
// at an explicit code reference: 0 when there is none, else 1 after the run
// (the truth result and the counts in the request).
int II_EXEC_EVT(pcb* p, int16_t evt, ii_req* r);
int II_EXEC_MISC(pcb* p, int16_t evt, ii_req* r, uint32_t code);
// Runs event point 61 (pre-invocation) or 62 (post invocation) of a
// compiled child record (cchld_rec), and image event point 41 to 46 of the
// process's current image: 0 when there is no code there, else 1 after the
// run.
int II_EXEC_EVT_A(pcb* p, const uint8_t* cchld, int16_t evt, ii_req* r);
int II_EXEC_EVT_C(pcb* p, int16_t evt, ii_req* r);

// The guarded-call block of ii_trap_evt.
struct ii_trap_blk {
    pcb* p;
    ii_req* r;
    int16_t evt;
    int result;
};
void ii_trap_evt(void* blk);

// The trace text of a truth word: one character per level, level 1 first.
const char* ii_flags_str(uint32_t truth);

// Stores 278 (CANCEL) in the predefined field OPTION of the process.
void ii_set_cancel(pcb* p);

// Trace mask of the interpreter; 0x20000000 writes the HTML instruction trace.
extern uint32_t ii_trace_mask;
constexpr uint32_t II_TRACE_HTML = 0x20000000;

// The instruction trace (VORN_INST_TRACE), null when off.
extern std::FILE* ii_trace_file;

// Straight runs.  A handler of an instruction that the compiler puts in a
// fixed sequence (a register load, the operands of a two-operand COMPUTE, its
// addition and its store) may run the next instruction of the sequence itself
// instead of returning to the execution loop, when the loop would do nothing
// between the two but call that instruction's handler: no instruction trace,
// the debugger off, the block not ended.  The run is then the same, step for
// step, as through the loop.  A handler that jumps (a loop's end) never runs
// on, so a straight run is never longer than its record.
extern uint32_t dbg_mode;
inline bool ii_runs_on(const ii_state* s) {
    return ii_trace_file == nullptr && dbg_mode == 0 && (s->flags & II_ENDED) == 0;
}
// Runs the instruction at the pointer as the execution loop would.
inline void ii_step(ii_req* r, ii_state* s) {
    const uint16_t op = ii_opcode(s->ip);
    (op < II_OPCODES ? ii_dispatch[op] : ii_missing)(r, s);
}
// Runs the instruction at the pointer when it may run on and its opcode
// (either slot of the pair) is `even`.
inline bool ii_run_on(ii_req* r, ii_state* s, ii_op even) {
    if (!ii_runs_on(s) || (ii_opcode(s->ip) | 1) != (static_cast<uint16_t>(even) | 1))
        return false;
    ii_step(r, s);
    return true;
}

// The interpreter's pool " IIPOOL    ".
extern mm_pool* ii_pool;

// ---------------------------------------------------------------------------
// Named routines and the argument stack.
// ---------------------------------------------------------------------------

// Argument entry: a copy of bytes 4 to 631 of a PASS instruction (a stored
// format, so its offsets are fixed) and the entry's own links.  The value
// address and the links are kept beside the copy; their slots in it stay 0.
constexpr std::size_t PIF_SIZE = 628;
namespace pif_rec {
constexpr std::size_t value_len = 0;   // u32
constexpr std::size_t value_addr = 4;  // kept in pif::value
constexpr std::size_t kind = 8;        // u8 1-7; 2 a file
constexpr std::size_t by_ref = 9;      // u8
constexpr std::size_t elem = 12;       // the 604-byte element description
constexpr std::size_t elem_type = 314;
constexpr std::size_t value_ref = 608;       // u32 value reference
constexpr std::size_t value_ref_kind = 612;  // u8
constexpr std::size_t marker = 624;          // u8 1: a frame marker
}  // namespace pif_rec
static_assert(fields_fit(PIF_SIZE, {u32_at(pif_rec::value_len), u32_at(pif_rec::value_addr), u8_at(pif_rec::kind),
                                    u8_at(pif_rec::by_ref), bytes_at(pif_rec::elem, 604), u8_at(pif_rec::elem_type),
                                    u32_at(pif_rec::value_ref), u8_at(pif_rec::value_ref_kind),
                                    u8_at(pif_rec::marker)}));
enum : uint8_t { PIF_FILE = 2 };

struct pif {
    uint8_t rec[PIF_SIZE];
    uint8_t* value;   // the value (register 1 at the PASS)
    uintptr_t word;   // a frame marker's caller word
    pif* older;
    pif* newer;
    uint8_t marker;   // 1: a frame marker
    uint8_t* value_ref;  // the argument's value reference, resolved at the PASS (null none)

    uint32_t len() const { return get_u32(rec, pif_rec::value_len); }
    uint8_t kind() const { return rec[pif_rec::kind]; }
    bool by_ref() const { return rec[pif_rec::by_ref] != 0; }
    uint8_t elem_type() const { return rec[pif_rec::elem_type]; }
};

pif* ii_push_marker(uintptr_t word);
void ii_pop_to(pif* entry);
void ii_pop_args();
pif* ii_push_pif(const uint8_t* operands628);
void ii_remove_pif(pif* entry);
pif* ii_get_first_arg();
pif* ii_get_next_arg(pif* entry);
// The bottom entry of the argument stack, pushed once at start-up.
void ii_push_bottom();

// Adds a warning (kind 1) or an error to the process's error-display file.
void add_wrn_err(pcb* p, const char* text, int kind);

// A line of a process's error-display file.
namespace err_line_rec {
constexpr std::size_t zero = 0;      // u32 0
constexpr std::size_t kind = 4;      // u16: ERR_LINE_*
constexpr std::size_t text_len = 6;  // u16
constexpr std::size_t text = 8;      // the text, as long as the file's records leave room for
}  // namespace err_line_rec
enum : uint16_t { ERR_LINE_WARNING = 1, ERR_LINE_ERROR = 2, ERR_LINE_BOX = 3 };  // BOX: shown in a message box

// Writes a line of the given kind to an error-display file, the text cut to
// the room of its records; fm_write's result.
int ii_write_err_line(arb* a, uint16_t kind, std::string line);

// The message box shown while a record lock is awaited (or for a failure
// that aborts the level): 1 when the user pressed CANCEL, 0 for ENTER.
int mini_scr(ii_req* r, uint32_t msg, const char* holder);
// Shows a text through the runtime's error display, the process `p` its
// invoker (nothing while the runtime has set no display).
void ii_err_dspl(pcb* p, const std::string& text);

// The descriptor of a declared file as the file instructions build it (the
// compiled one, the identity rules, the owner scope of a temporary file);
// `temp` gets the temporary bit to pass.  False when the file area names
// no compiled file.
struct fdb;
struct pi_dlf;
bool ii_file_fdb(ii_req* r, const pi_dlf* d, fdb* f, uint32_t* temp);

// Saved-field block of a RECEIVE, from the interpreter's save pool, in a
// restore list (ii_saved_list, or the process's list at event point 1).
struct ii_saved {
    uint8_t* prior;     // copy of the receiving field's value before the RECEIVE
    uint8_t* field;     // the receiving field
    uint8_t* caller;    // the caller's field when the argument was passed by reference, else null
    uint8_t* rcv_ref;   // the receiving instruction's value reference (null none)
    uint8_t* arg_ref;   // the argument's value reference (null none)
    uint16_t len;       // the receiving field's length
    ut_link link;
    ii_req rev;         // reverse conversion; code low half 0xFFFF: none
    // For the byte copy back when no conversion could be built: the caller's
    // field length and the element types of both fields.
    uint16_t caller_len;
    uint8_t field_type;
    uint8_t caller_type;
};

// Puts back the fields of a saved-field list (RECEIVE), newest last, and
// empties the list.
void pi_restore_saves(ut_lst* head);

// The plain decimal text of an n-byte packed value with its scale, and the
// text of an argument in a RUN command.
std::string ii_fmt_pd(const uint8_t* pd, std::size_t n, int scale);
std::string ii_run_arg(const pif* e);

// Fills n bytes of a field as its element type leaves an empty value:
// blanks for alpha (1, 2, 13), zero bytes for every other type.
void ii_fill_field(uint8_t* field, std::size_t n, uint8_t elem_type);

// The named-routine work file, open for the whole run; ii_ifns_init
// creates and fills it at start-up.
extern arb* ii_ifns_req;
void ii_ifns_init();

// ---------------------------------------------------------------------------
// Control instructions: GOSUB frames and loop control areas.
// ---------------------------------------------------------------------------

// A GOSUB frame, from the interpreter pool, in the state's GOSUB list (newest
// last).  RETURN puts the state copy back.
struct ii_gosub {
    ut_link link;
    uint8_t* ret;    // the instruction after the GOSUB
    uint32_t truth;  // truth word at the GOSUB
    ut_lst saved;    // saved-field blocks of RECEIVE statements inside the subroutine
    ii_state state;  // the whole state at the GOSUB
    pif* marker;     // frame marker pushed on the argument stack
};

// The saved-field list a RECEIVE adds to: the newest GOSUB frame's while a
// subroutine runs (RETURN puts those fields back), else the block's.
inline ut_lst* ii_saved_list(ii_state* s) {
    auto* g = static_cast<ii_gosub*>(s->gosub.last);
    return g != nullptr ? &g->saved : &s->saved;
}

// Control area of a packed loop (a data area of the process).  The body
// address is a code handle of the module, 0 while no loop is active.
namespace loop_pd {
constexpr std::size_t end = 0;         // 8-byte packed
constexpr std::size_t end_scale = 8;   // u8
constexpr std::size_t step = 9;        // 8-byte packed
constexpr std::size_t step_scale = 17; // u8
constexpr std::size_t body = 20;       // u32 code handle
constexpr std::size_t dir = 24;        // i8: 1, or -1 for a negative step
constexpr std::size_t all_zero = 25;   // u8: variable, end and step all have scale 0
constexpr std::size_t size = 28;
}  // namespace loop_pd

// Control area of a binary loop.
namespace loop_bin {
constexpr std::size_t end = 0;   // u32
constexpr std::size_t step = 4;  // i32
constexpr std::size_t body = 8;  // u32 code handle, 0 while no loop is active
constexpr std::size_t dir = 12;  // i32: 1, or -1 for a negative step
constexpr std::size_t size = 16;
}  // namespace loop_bin
