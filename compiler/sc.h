// The statement compiler: its block, the instruction allocator and the
// driver that walks the event points of a statement file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"

struct em;
struct pcb;
struct pc_blk;
struct pl_rcv_conv;
struct sc_cmpl_blk;
using sc_blk = sc_cmpl_blk;

// An instruction allocator: room for an instruction of the given lengths
// (its record length, and the length it is laid down with), its position as
// a code reference {u16 record, u16 offset} when asked; null on failure.
using sc_alloc_fn = uint8_t* (*)(uint16_t len, uint16_t len2, uint32_t* pos, sc_cmpl_blk* b);
// A field resolver: the 604-byte element description of a field by
// application id and 22-character name; 1 when found.
using sc_resolve_fn = int (*)(const char* ap, const char* name, uint8_t* elem604, sc_cmpl_blk* b);
// The error call-back: (compile block, record kind, design record, message
// number, label, label length).
using sc_err_fn = void (*)(pc_blk* pc, int kind, const uint8_t* rec, uint32_t msg, const char* label, int label_len);

// A loop slot: the chain of BEG LOOP exit targets of one letter and a copy
// of its BEG LOOP statement.
struct sc_loop_slot {
    uint8_t* head = nullptr;
    uint8_t* tail = nullptr;
    uint8_t stmt[152] = {};
    // The exit-target fields of the chain, oldest first (head and tail are
    // its ends).  A target field is 4 bytes and cannot hold a host address,
    // so the chain is kept beside the instructions.
    std::vector<uint8_t*> exits;
};

// A label of the event point being compiled.
struct sc_label {
    // The target fields of the instructions that refer to the label, in
    // reference order; each receives the label's position at the end of the
    // event point.
    std::vector<uint8_t*> refs;
    uint32_t pos = 0xFFFFFFFF;   // 0xFFFFFFFF while not defined
    uint8_t gosub = 0;           // 1 when the most recent reference was a GOSUB
    char ap[3] = {' ', ' ', ' '};
    char name[30] = {};
    uint8_t stmt[152] = {};      // the statement that made the record
};

// A truth-flag test whose target is not known yet.
struct sc_test {
    uint8_t* inst = nullptr;  // the TFC or TFU instruction
    uint32_t pos = 0;         // its position
    uint16_t op = 0;          // OP_TFC or OP_TFU
    uint32_t mask = 0;        // TFC: its condition; TFU: the mask of the block it ends
};

constexpr std::size_t SC_ENTRIES = 120;  // entry table, by event-point code
constexpr uint32_t SC_GENERATED = 48879; // status on entry: a generated statement

// The statement compiler's block.  Its first part is the temporary
// instruction file and the call-backs that RECEIVE installs for its own
// conversions; the rest is the state of a compile.
struct sc_cmpl_blk {
    fdb inst_fdb;             // descriptor of the instruction file
    arb* inst = nullptr;      // its open request
    sc_alloc_fn alloc = nullptr;
    sc_resolve_fn resolve = nullptr;
    void* owner = nullptr;    // the caller's context (for RECEIVE's resolver: the module)
    // An allocator's record being filled (RECEIVE's allocator keeps its
    // record here; the default allocator assembles in the stored records).
    uint8_t rec[2024] = {};
    uint16_t rec_no = 0;      // record being filled (0-based, as code references count)
    uint16_t ofs = 0;         // next free offset in it
    uint8_t open = 0;         // 1 while rec holds the record being filled
    uint16_t written = 0;     // records of the file written so far

    uint32_t status = 0;      // 1 success, else the message number of the failure
    pcb* p = nullptr;         // the process being compiled
    arb* stmt = nullptr;      // the statement file; its record buffer holds the statement
    uint32_t entry[SC_ENTRIES] = {};  // code reference of each event point's code
    uint8_t* cur = nullptr;   // the stored INST record being filled, null: the next opens one
    uint8_t* set_end = nullptr;
    sc_loop_slot loops[2][26];
    uint8_t tf_shift = 10;
    char prev_cols[5] = {' ', ' ', ' ', ' ', ' '};
    uint8_t* last_end = nullptr;  // the last END, END_STMT, END_PROC, EXIT or LOGOUT built
    pc_blk* pc = nullptr;     // the process compile that owns this block
    uint32_t flags = 0;       // bit 0: an operand names "ALTERNATE IMAGE NUMBER" of "0LA"
    sc_err_fn err = nullptr;
    arb* toc = nullptr;       // the module's TOC and TRAP work files
    arb* trap = nullptr;
    uint32_t toc_count = 0;
    uint32_t trap_count = 0;
    uint8_t* ordinal = nullptr;    // the compile's running count of event points
    uint16_t owner_no = 0;         // frame, image or child whose statements are compiled
    // The statement file's key range: records whose first stmt_key_len
    // bytes differ from stmt_key end the file (0: the whole file).
    uint8_t stmt_key[52] = {};
    uint8_t stmt_key_len = 0;

    // Labels of the event point (defined or referenced), labels defined by
    // a LABEL statement whose position waits for the next statement, and
    // the truth-flag tests waiting for their target (newest last).
    std::vector<sc_label*> labels;
    std::vector<sc_label*> pending_labels;
    std::vector<std::unique_ptr<sc_label>> label_store;  // owns the labels of both lists
    std::vector<sc_test> pending_tests;
    uint32_t invoc_count = 0;     // invocations compiled without a module header
    // Where the code block that cmpl_end closes next began.
    uint32_t set_start = 0;
};

// TOC record (one per compiled event point) and trap block (one per
// statement), both 12 bytes.
namespace toc_rec {
constexpr std::size_t evt = 0;      // u8 event-point code
constexpr std::size_t ordinal = 1;  // u8
constexpr std::size_t owner = 2;    // u16
constexpr std::size_t first = 4;    // u32 index of the first trap block
constexpr std::size_t last = 8;     // u32 index of the last one
constexpr std::size_t size = 12;
}  // namespace toc_rec
namespace trap_blk {
constexpr std::size_t pos = 0;      // u32 code reference of the statement's first own instruction
constexpr std::size_t seq = 4;      // u32 sequence number
constexpr std::size_t evt = 8;      // u16 event-point code of the TOC record
constexpr std::size_t ordinal = 10; // u8
constexpr std::size_t size = 12;
}  // namespace trap_blk
static_assert(fields_fit(toc_rec::size, {u8_at(toc_rec::evt), u8_at(toc_rec::ordinal), u16_at(toc_rec::owner),
                                         u32_at(toc_rec::first), u32_at(toc_rec::last)}));
static_assert(fields_fit(trap_blk::size, {u32_at(trap_blk::pos), u32_at(trap_blk::seq), u16_at(trap_blk::evt),
                                          u8_at(trap_blk::ordinal)}));

// Compile errors of the driver.
enum : uint32_t {
    SC_ERR_UNKNOWN_CODE = 300340,  // a statement code without a compile routine
    SC_ERR_END = 101260,           // the END that closes an event point
    SC_ERR_LOOP_OPEN = 100910,     // a BEG LOOP without its END LOOP
};

void sc_init();
// Creates the instruction file of the block at the session scope and
// resets the block for a compile: position record 0, offset 0, no current
// record, empty loop slots and lists.  A call-back the caller installed
// before stays; one it left empty gets the default (errors: the process
// compile's error record; allocator: sc_alloc_inst_rec).  1 on success.
int sc_create_inst_fi(sc_cmpl_blk* b);
// The default allocator: instructions are assembled in the stored records
// of the in-memory instruction file; an instruction that would end beyond
// byte 2016 goes to the next record behind a BNB link.
uint8_t* sc_alloc_inst_rec(uint16_t len, uint16_t len2, uint32_t* pos, sc_cmpl_blk* b);
// RECEIVE's conversions (compiler/scrcv.cpp): the instruction allocator of
// their temporary instruction file (2024-byte records, a BNB to the next
// record when an instruction would end beyond byte 2016), the writing of
// the record being filled, and the field resolver (the 604-byte element
// description of a field from the compiled elements of the module in the
// block's owner).
uint8_t* sc_rcv_alloc(uint16_t len, uint16_t len2, uint32_t* pos, sc_cmpl_blk* b);
int sc_rcv_flush(sc_cmpl_blk* b);
int sc_rcv_resolve(const char* ap, const char* name, uint8_t* elem604, sc_cmpl_blk* b);
// The two conversions themselves, as the loader's pl_rcv_cmpl.
bool sc_rcv_cmpl(em* owner, const uint8_t* rcv_elem, const uint8_t* arg_elem, pl_rcv_conv* out);
// Room for one instruction of `size` bytes through the block's allocator;
// its first four bytes are cleared.  Null on failure.
uint8_t* sc_alloc_inst(uint16_t size, uint32_t* pos, sc_cmpl_blk* b);
// The code reference of the next instruction.
inline uint32_t sc_position(const sc_cmpl_blk* b) {
    return static_cast<uint32_t>(b->rec_no) | (static_cast<uint32_t>(b->ofs) << 16);
}
// Reports a compile error for the statement in the statement buffer.
void sc_cmpl_err(sc_cmpl_blk* b, uint32_t msg);
// Compiles every event point from the statement buffer's current record to
// the end of the file (copy mode 0), or the event point at the current
// record (1).  1 when no statement failed.
int sc_cmpl(sc_cmpl_blk* b, int copy_mode);
// Compiles one event point; 1 when the file holds more records.
int cmpl_ep(sc_cmpl_blk* b, int copy_mode);
// Generated subroutines at the end of an event point.
int sc_bld_subrs(sc_cmpl_blk* b);

// A compile routine: 1 on success, 0 after reporting its error.
using sc_cmpl_fn = int (*)(sc_cmpl_blk* b, uint8_t* stmt);
// The compile routine of a statement code, null for none.
sc_cmpl_fn sc_routine(uint16_t code);

int cmpl_noop(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_comment(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_end(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_end_proc(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_exit(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_logout(sc_cmpl_blk* b, uint8_t* stmt);

// SET of the source element into the target element (statement code 69,
// or 66 for the field assignment of SCAN): the registers already hold the
// target (1) and the source (2); emits the null test, the move and the
// presentation step.  1, or 0 with the reason in the status word.
int cmpl_set(sc_cmpl_blk* b, const uint8_t* target_elem, const uint8_t* source_elem, int mode);
// Closes the code block compiled since the last close (an END_STMT) and
// gives its starting code address; an allocator that keeps its record in
// the block has it written.  1 on success.
int cmpl_end(sc_cmpl_blk* b, uint32_t* code);

// ---------------------------------------------------------------------------
// Truth-flag conditions, labels and the generated subroutines.
// ---------------------------------------------------------------------------

constexpr uint32_t SC_NO_COND = 1023;     // condition mask of five open columns
constexpr uint32_t SC_NO_POS = 0xFFFFFFFF;  // a label not defined yet
// Compile errors of labels.
enum : uint32_t {
    SC_ERR_NO_LABEL = 100940,   // a label referenced and never defined
    SC_ERR_SUBR = 101350,       // a generated subroutine that cannot be compiled (GOSUB's status)
    SC_ERR_DUP_LABEL = 101410,  // a label defined twice (LABEL's status)
};

// The condition mask of five T/F columns; sets the block's truth-flag shift
// from them.
uint32_t sc_parse_cond(sc_blk* b, const char* cols);
// Mask a with each open column replaced by b's bits of that column.
uint32_t sc_narrow_cond(uint32_t a, uint32_t b);
// The condition step of a statement whose columns differ from the previous
// ones: the tests it needs, the pending tests it decides, the pending
// labels it places.  1.
int bld_tf_cond(sc_blk* b, const char* cols);
// Gives the pending tests that the new mask decides their target; `pos` is
// the position of the test just emitted (SC_NO_POS: the current position).
// 1.
int sc_patch_tests(sc_blk* b, uint32_t mask, uint32_t pos, int emitted_tfc);
// Every pending label takes the position (record 0xFFFF: the current
// position) and returns to the label list.  1.
int sc_resolve_labels(sc_blk* b, uint32_t pos);
// The label of the name (30 characters, compared alone); made when absent
// and `create` is set, with the application id (blanks when null).
sc_label* bld_find_label(sc_blk* b, const char* ap, const char* name, int create);
// Defines a label at the next statement; 0 when it is defined already.
int bld_label(sc_blk* b, const char* name);
// Chains a 4-byte target field to the label of the name; `gosub` sets the
// label's GOSUB flag (else it is cleared).  1.
int bld_ref_label(sc_blk* b, const char* ap, const char* name, uint8_t* field, int gosub);
// Frees the labels and forgets the pending tests (a compile that ends).
void sc_clear_labels(sc_blk* b);

// Control statements.
int cmpl_label(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_goto(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_gosub(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_return(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_overflow(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_timeout(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_beg_loop(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_end_loop(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_proc(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_run(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_call(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_pass(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_receive(sc_cmpl_blk* b, uint8_t* stmt);
// IF, AND and OR.
int cmpl_if(sc_cmpl_blk* b, uint8_t* stmt);
// The comparison of two compiled elements (registers 1 and 2) under the
// operator, for the statement code (IF, AND or OR); `check_rest` compares
// the rest of the longer of two alpha operands with blanks.  1, or 0 with
// the reason in the status word when it was set.
int bld_if_and_or(sc_blk* b, const uint8_t* e1, const uint8_t* e2, uint8_t op, uint16_t code, int check_rest);
// The file statements.
int cmpl_if_exist(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_create(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_scratch(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_open(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_close(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_read(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_readnext(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_write(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_rewrite(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_delete(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_beg_read(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_end_read(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_commit(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_beg_at(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_end_at(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_rollback(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_savepnt(sc_cmpl_blk* b, uint8_t* stmt);
// The legacy lower-case read and write statements (codes 8, 33, 59, 60,
// 64, 84), compiled in their newer form.
int cmpl_old_file(sc_cmpl_blk* b, uint8_t* stmt);
// A file passed as an argument: the file (application id, 8-character
// name) resolved, marked for every access when `mark` is set, and its area
// of the type loaded into register 1; its record length in *rec_len.  1;
// 2 when the application is unknown (an abort was emitted); 0 with the
// reason in the status word.
int sc_pass_file(sc_cmpl_blk* b, const uint8_t* ap, const uint8_t* name8, uint8_t area_type, int mark,
                 uint32_t* rec_len);
// The compile routines of the field statements.
int cmpl_set_stmt(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_append(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_set_temp(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_set_tot(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_store(sc_cmpl_blk* b, uint8_t* stmt);  // STORE and RESTORE
// A small-number operand (position or length: i16 value or loop-variable
// name, u16 kind 0 number, 1 loop variable, 2 not given) into a length load
// of the register; 1, or 0 when the value lies outside lo..hi (hi 0: no
// upper bound) or the loop variable is unknown.
int sc_cmpl_len_opnd(sc_cmpl_blk* b, const uint8_t* op, int reg, int16_t lo, int16_t hi);
// The date statements.
int cmpl_date_add(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_date_btw(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_set_date(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_set_day(sc_cmpl_blk* b, uint8_t* stmt);  // SET DAY and SET MNTH
// The move of SET between a date and a field of any class (registers 1
// and 2 loaded, the null test emitted): 1, or 0 when no move exists.
int sc_set_date(sc_blk* b, const uint8_t* target_elem, const uint8_t* source_elem);
// CALC, COMPUTE and TOTAL.
int cmpl_calc(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_compute(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_total(sc_cmpl_blk* b, uint8_t* stmt);

// A number constant's text in the stored form of the numeric element `e`
// (binary, fixed or variable packed), rounded to its decimals; false when
// it is no number or does not fit.
bool sc_number_cnst(const uint8_t* e, const uint8_t* text, std::size_t n, uint8_t* out);

// ---------------------------------------------------------------------------
// Conversions, COPY, VERIFY, PRINT, TRAP, the stamp and the listing.
// ---------------------------------------------------------------------------

int cmpl_cnv_bin(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_cnv_text(sc_cmpl_blk* b, uint8_t* stmt);
// The stored conversion block (200 bytes) of a compiled element; 1, or 0
// with the reason in the status word.
int bld_cnv_blk(sc_blk* b, const uint8_t* elem, uint8_t* out);

// While a COPY body is compiled its statements take the forced columns in
// front of their own columns and the COPY's event-point code; their TOC
// record names the CLIB number of the COPY.  Compiler-wide: one compile at
// a time.
struct sc_copy_force {
    char cols[5] = {' ', ' ', ' ', ' ', ' '};
    uint8_t count = 0;    // forced columns in use
    uint8_t evt = 0;
    uint8_t active = 0;   // 1 while a body is compiled
    uint32_t clib_no = 0;
};
extern sc_copy_force sc_forced;
// The TOC code of a COPY body.
constexpr uint8_t SC_TOC_COPY = 'Q';

int cmpl_copy(sc_cmpl_blk* b, uint8_t* stmt);
// The statements of the Subroutine that the COPY statement names,
// compiled in place between COPY and END_COPY; quiet: no report of a
// failure.  1, or 0 when the COPY itself failed.
int sc_copy_stmts(sc_blk* b, const uint8_t* stmt, int quiet);
// COPY, the copied event point when found, the COPY's own columns, END_COPY.
int bld_copy(sc_blk* b, int found, const uint8_t* stmt);
int cmpl_verify(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_print(sc_cmpl_blk* b, uint8_t* stmt);
int cmpl_trap(sc_cmpl_blk* b, uint8_t* stmt);
// MESSAGE, WARNING and ERROR (compiler/scimg.cpp).
int cmpl_msg(sc_cmpl_blk* b, uint8_t* stmt);

// The 50-character stamp of a process (application, version, type, name):
// three scrambled codes of its compile stamp at 0, 17 and 34 and the flag's
// two hexadecimal digits at 16 and 33.  1, or 0 when the PROCESS record
// cannot be read.
int sc_proc_stamp(char* stamp, uint8_t flag, const char* ap, const char* ver, uint8_t ptype, const char* name30);
// One 16-character code of two words and a seed.
void sc_scramble_stamp(uint32_t w1, uint32_t w2, uint8_t seed, char* out16);

// The key block of SC_STMT_LIST (56 bytes).
namespace stmt_list_key {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr Field owner{5, 30};
constexpr std::size_t owner_type = 35;  // u8
constexpr std::size_t frame_key = 36;   // u8
constexpr std::size_t frame_no = 40;    // u32
constexpr std::size_t image_no = 44;    // u8
constexpr std::size_t child_key = 45;   // u8
constexpr std::size_t child_no = 48;    // u32
constexpr std::size_t evt = 52;         // u8
constexpr std::size_t result = 55;      // u8, set by the routine
constexpr std::size_t size = 56;
}  // namespace stmt_list_key
// Writes the statements of one event point as 80-character lines to the
// output file; sets the key block's result (1 listed, 0 no statement
// file).  The first argument is not read.
int SC_STMT_LIST(void* unused, uint8_t* key, arb* out);
