// Compile routines of the control statements: labels, GOTO, GOSUB and
// RETURN, OVERFLOW and TIMEOUT, counted loops, and the statements that
// leave the process (the process invocations, RUN and CALL).  Operand
// offsets are counted from the start of the statement's operand area.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "process/em.h"

namespace {

// Operand layouts.
namespace label_opnd {
constexpr std::size_t name = 0;  // 30 characters (LABEL, GOTO, OVERFLOW, TIMEOUT)
constexpr std::size_t time = 30; // TIMEOUT: the time operand
}  // namespace label_opnd
namespace gosub_opnd {
constexpr std::size_t ap = 0;
constexpr std::size_t name = 3;  // 30 characters
}  // namespace gosub_opnd
namespace proc_opnd {
constexpr std::size_t ap = 0;
constexpr std::size_t name = 3;    // 30 characters
constexpr std::size_t mode = 33;   // 0 subprocess, 1 related, 2 detached
constexpr std::size_t flag = 34;   // "0", "1" or blank
constexpr std::size_t option = 35; // 0 to 3
}  // namespace proc_opnd
namespace run_opnd {
constexpr std::size_t command = 0;  // operand
constexpr std::size_t flag = 30;
constexpr std::size_t option = 31;
}  // namespace run_opnd
namespace call_opnd {
constexpr std::size_t name = 0;  // operand
constexpr std::size_t flag1 = 30;
constexpr std::size_t flag2 = 31;
constexpr std::size_t option = 32;
}  // namespace call_opnd
namespace pass_opnd {
constexpr std::size_t arg = 0;     // a field operand; for a file its name at 7
constexpr std::size_t kind = 30;   // 1 to 7
constexpr std::size_t by_ref = 31; // "1": by reference
constexpr std::size_t file_ap = 4, file_name = 7;
}  // namespace pass_opnd
namespace loop_opnd {
constexpr std::size_t var = 0;   // two characters, then the occurrence kind
constexpr std::size_t start = 4; // small-number operands: i16 value, u16 kind
constexpr std::size_t end = 8;
constexpr std::size_t step = 12;
}  // namespace loop_opnd

// Statuses on entry (the error a failing statement reports).
enum : uint32_t {
    ST_CALL = 101070,
    ST_BEG_LOOP = 101010,
    ST_END_LOOP = 101280,
    ST_GOSUB = 101350,
    ST_GOTO = 101360,
    ST_LABEL = 101410,
    ST_OVERFLOW = 101540,
    ST_RETURN = 101630,
    ST_RUN = 101650,
    ST_TIMEOUT = 101770,
    ST_PASS = 101550,
    ST_FILE_CHILD = 100890,  // a process invocation in a Query process
    ST_BAD_MODE = 100895,
    ST_BAD_FLAG = 102620,
    ST_BAD_OPTION = 102630,
};

constexpr uint8_t ELEM_BIN = 5;
constexpr uint8_t PT_TYPE12 = 12;

uint8_t* operands(uint8_t* stmt) { return stmt + dstmt::opnd.off; }

// Reports the status word (or the status on entry when the step left none)
// unless the statement is a generated one; 0.
int fail(sc_blk* b, uint32_t on_entry) {
    if (on_entry == SC_GENERATED)
        return 0;
    sc_cmpl_err(b, b->status != 0 && b->status != 1 && b->status != SC_GENERATED ? b->status : on_entry);
    return 0;
}

// An operand that failed: an unknown application compiled into a run-time
// abort and counts as compiled; anything else is reported.
int opnd_fail(sc_blk* b) {
    if (b->status == PC_ERR_UNKNOWN_AP)
        return 1;
    sc_cmpl_err(b, b->status);
    return 0;
}

bool good_flag(uint8_t f) { return f == '0' || f == '1' || f == ' '; }

// The flag and the option of RUN and CALL; false after reporting the bad one.
bool flag_and_option_ok(sc_blk* b, uint8_t flag, uint8_t option) {
    if (!good_flag(flag)) {
        sc_cmpl_err(b, ST_BAD_FLAG);
        return false;
    }
    if (option >= 4) {
        sc_cmpl_err(b, ST_BAD_OPTION);
        return false;
    }
    return true;
}

// The stored operand of a whole field of "0LA".
void lib_field(uint8_t* op, const char* name, std::size_t len) {
    std::memset(op, ' ', sc_opnd::size);
    put_i16(op, sc_opnd::occ, 0);
    put_u16(op, sc_opnd::occ_kind, OCC_NONE);
    std::memcpy(op + sc_opnd::ap.off, "0LA", 3);
    std::memcpy(op + sc_opnd::name.off, name, len);
}

}  // namespace

// ---------------------------------------------------------------------------
// Labels, jumps and subroutines.
// ---------------------------------------------------------------------------

int cmpl_label(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint32_t on_entry = b->status;
    b->status = ST_LABEL;
    if (bld_label(b, reinterpret_cast<const char*>(operands(stmt) + label_opnd::name)) == 1)
        return 1;
    b->status = ST_LABEL;
    return fail(b, on_entry);
}

int cmpl_goto(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_GOTO;
    if (bld_goto(b, reinterpret_cast<const char*>(operands(stmt) + label_opnd::name)) == 1)
        return 1;
    return fail(b, ST_GOTO);
}

int cmpl_gosub(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_GOSUB;
    const uint8_t* o = operands(stmt);
    if (bld_gosub(b, reinterpret_cast<const char*>(o + gosub_opnd::ap),
                  reinterpret_cast<const char*>(o + gosub_opnd::name)) == 1)
        return 1;
    return fail(b, ST_GOSUB);
}

int cmpl_return(sc_cmpl_blk* b, uint8_t*) {
    const uint32_t on_entry = b->status;
    b->status = ST_RETURN;
    if (bld_return(b) == 1)
        return 1;
    return fail(b, on_entry == SC_GENERATED ? on_entry : ST_RETURN);
}

int cmpl_overflow(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_OVERFLOW;
    if (bld_overflow(b, reinterpret_cast<const char*>(operands(stmt) + label_opnd::name)) == 1)
        return 1;
    return fail(b, ST_OVERFLOW);
}

int cmpl_timeout(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_TIMEOUT;
    const uint8_t* o = operands(stmt);
    const char* label = reinterpret_cast<const char*>(o + label_opnd::name);
    const uint8_t* time = o + label_opnd::time;
    const bool blank_label = std::memcmp(label, com->blanks, 30) == 0;
    const bool blank_ap = std::memcmp(time + sc_opnd::ap.off, "   ", 3) == 0;
    if (get_u16(time, sc_opnd::occ_kind) == OCC_NONE && blank_label && blank_ap &&
        std::memcmp(time + sc_opnd::name.off, com->blanks, sc_opnd::name.len) == 0)
        return bld_timeout(b, nullptr, 0, 0, 0) == 1 ? 1 : fail(b, ST_TIMEOUT);
    uint8_t ce[celem::size] = {};
    int kind = 0;
    if (blank_ap) {
        // A constant time takes the format of the loop variable "A".
        uint8_t a[sc_opnd::size];
        lib_field(a, "A", 1);
        if (sc_cmpl_opnd(b, a, ce, 0, &kind, 0) != 1)
            return opnd_fail(b);
    }
    b->status = ST_TIMEOUT;
    if (sc_cmpl_opnd(b, time, ce, 1, &kind, 2) != 1)
        return opnd_fail(b);
    if (blank_label)
        return bld_timeout(b, nullptr, 0, 0, 0) == 1 ? 1 : fail(b, ST_TIMEOUT);
    const uint8_t type = ce[delem::type];
    if (type != ELEM_BIN && type != 8 && type != 12) {
        b->status = ST_TIMEOUT;
        return fail(b, ST_TIMEOUT);
    }
    b->status = ST_TIMEOUT;
    if (bld_timeout(b, label, type, static_cast<uint8_t>(get_u16(ce, delem::length)),
                    ce[delem::is_signed] == '1' || ce[delem::is_signed] == 1 ? 1 : 0) == 1)
        return 1;
    return fail(b, ST_TIMEOUT);
}

// ---------------------------------------------------------------------------
// Loops.
// ---------------------------------------------------------------------------

namespace {

// The loop variable of a BEG LOOP or END LOOP in register 1 with its
// length; its slot and whether it is binary.
bool loop_var(sc_blk* b, const uint8_t* o, uint8_t* ce, sc_loop_slot** slot, bool* bin) {
    const char letter = static_cast<char>(o[loop_opnd::var]);
    if (letter < 'A' || letter > 'Z') {
        b->status = SC_ERR_BAD_LOOP;
        return false;
    }
    char name[2] = {letter, static_cast<char>(o[loop_opnd::var + 1])};
    uint8_t op[sc_opnd::size];
    lib_field(op, name, name[1] == 'I' ? 2 : 1);
    int kind = 0;
    if (sc_cmpl_opnd(b, op, ce, 1, &kind, 1) != 1)
        return false;
    *bin = ce[delem::type] == ELEM_BIN;
    if (!*bin && bld_set_addr_len(b, 1, static_cast<uint8_t>(get_u16(ce, delem::length))) != 1)
        return false;
    *slot = &b->loops[*bin ? 1 : 0][letter - 'A'];
    return true;
}

// One bound of a loop into its register: another loop variable (converted
// when its kind differs), or a number in the loop variable's format.
bool loop_bound(sc_blk* b, const uint8_t* bound, const uint8_t* var, bool bin, int reg) {
    uint8_t ce[celem::size];
    int kind = 0;
    if (get_u16(bound, 2) == OCC_INDEX) {
        const char name[2] = {static_cast<char>(bound[0]), static_cast<char>(bound[1])};
        uint8_t op[sc_opnd::size];
        lib_field(op, name, name[1] == 'I' ? 2 : 1);
        std::memset(ce, 0, sizeof ce);
        if (sc_cmpl_opnd(b, op, ce, reg, &kind, 2) != 1)
            return false;
        if (ce[delem::type] != var[delem::type])
            return bld_loop_cnv(b, reg, var[delem::type], ce[delem::type],
                                static_cast<uint8_t>(get_u16(ce, delem::length))) == 1;
    } else {
        // An absent step counts 1.
        const int value = get_u16(bound, 2) == OCC_NONE ? 1 : get_i16(bound, 0);
        uint8_t op[sc_opnd::size];
        std::memset(op, ' ', sizeof op);
        put_i16(op, sc_opnd::occ, 0);
        put_u16(op, sc_opnd::occ_kind, OCC_NONE);
        char text[8];
        const int n = std::snprintf(text, sizeof text, "%d", value);
        std::memcpy(op + sc_opnd::text, text, static_cast<std::size_t>(n));
        // The constant in the loop variable's own stored form (a variable
        // packed value carries its scale byte), as the loop reads it.
        std::memcpy(ce, var, sizeof ce);
        if (sc_cmpl_opnd(b, op, ce, reg, &kind, 2) != 1)
            return false;
    }
    return bin || bld_set_addr_len(b, reg, static_cast<uint8_t>(get_u16(ce, delem::length))) == 1;
}

}  // namespace

int cmpl_beg_loop(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_BEG_LOOP;
    const uint8_t* o = operands(stmt);
    uint8_t var[celem::size] = {};
    sc_loop_slot* slot = nullptr;
    bool bin = false;
    if (!loop_var(b, o, var, &slot, &bin))
        return opnd_fail(b);
    if (b->pc == nullptr)
        return fail(b, ST_BEG_LOOP);
    const uint32_t area = pc_get_ira(b->pc, "0LA", get_u32(var, delem::owner), 6, get_u16(var, delem::offset));
    for (int i = 0; i < 3; ++i) {
        const std::size_t at = i == 0 ? loop_opnd::start : i == 1 ? loop_opnd::end : loop_opnd::step;
        if (!loop_bound(b, o + at, var, bin, i + 2))
            return opnd_fail(b);
    }
    b->status = ST_BEG_LOOP;
    if (bld_beg_loop(b, bin ? 1 : 0, area, slot, stmt) == 1)
        return 1;
    return fail(b, ST_BEG_LOOP);
}

int cmpl_end_loop(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_END_LOOP;
    const uint8_t* o = operands(stmt);
    uint8_t var[celem::size] = {};
    sc_loop_slot* slot = nullptr;
    bool bin = false;
    if (!loop_var(b, o, var, &slot, &bin))
        return opnd_fail(b);
    if (b->pc == nullptr)
        return fail(b, ST_END_LOOP);
    const uint32_t area = pc_get_ira(b->pc, "0LA", get_u32(var, delem::owner), 6, get_u16(var, delem::offset));
    b->status = ST_END_LOOP;
    if (bld_end_loop(b, bin ? 1 : 0, area, slot) == 1)
        return 1;
    return fail(b, ST_END_LOOP);
}

// ---------------------------------------------------------------------------
// Leaving the process.
// ---------------------------------------------------------------------------

namespace {

// The process type each invocation statement starts.
uint8_t invoked_type(uint16_t code) {
    switch (code) {
    case 2: return PT_ACTION;
    case 40: return PT_INPUT;
    case 44: return PT_MENU;
    case 53: return PT_OUTPUT;
    case 58: return PT_QUERY;
    case 76: return PT_SUBROUTINE;
    case 87: return PT_UPDATE;
    case 88: return PT_JOB;
    case 89: return PT_INQUIRY;
    case 90: return PT_STATUS;
    default: return 11;  // DISP
    }
}

// A command or routine name into register 1, a constant in a default
// alpha format of 22 characters; its length.  The constant is stored in
// that format (blank-padded to 22), not in its natural form: RUN and CALL
// read as many bytes as the instruction's length says, and a shorter
// stored constant would be read past its end.
bool text_operand(sc_blk* b, const uint8_t* op, uint32_t* len) {
    uint8_t ce[celem::size] = {};
    INIT_ALP_ELEM(ce, 22);
    int kind = 0;
    if (sc_cmpl_opnd(b, op, ce, 1, &kind, 2) != 1)
        return false;
    *len = get_u16(ce, delem::length);
    return true;
}

}  // namespace

int cmpl_proc(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = 0;
    const uint8_t* o = operands(stmt);
    const uint8_t own = b->pc != nullptr && b->pc->proc != nullptr ? b->pc->proc[proc_rec::ptype] : 0;
    if ((own == PT_QUERY || own == PT_TYPE12) && std::getenv("VORN_FILE_CHILDREN_OK") == nullptr) {
        sc_cmpl_err(b, ST_FILE_CHILD);
        return 0;
    }
    uint32_t bad = 0;
    if (o[proc_opnd::mode] >= 3)
        bad = ST_BAD_MODE;
    else if (!good_flag(o[proc_opnd::flag]))
        bad = ST_BAD_FLAG;
    else if (o[proc_opnd::option] >= 4)
        bad = ST_BAD_OPTION;
    if (bad != 0) {
        sc_cmpl_err(b, bad);
        return 0;
    }
    // The module header's counter numbers the invocations after the
    // children (a statement compile without a module counts its own).
    uint32_t number = ++b->invoc_count;
    if (b->pc != nullptr && b->pc->module != nullptr) {
        uint8_t* h = b->pc->module->hdr;
        number = static_cast<uint16_t>(get_u16(h, pc_hdr::chld_invoc) + 1);
        put_u16(h, pc_hdr::chld_invoc, static_cast<uint16_t>(number));
    }
    b->status = SC_ERR_NO_INST;
    if (bld_invoc(b, invoked_type(get_u16(stmt, dstmt::code)), reinterpret_cast<const char*>(o + proc_opnd::ap),
                  reinterpret_cast<const char*>(o + proc_opnd::name), o[proc_opnd::mode], o[proc_opnd::flag],
                  o[proc_opnd::option], number) == 1)
        return 1;
    return fail(b, SC_ERR_NO_INST);
}

int cmpl_run(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_RUN;
    const uint8_t* o = operands(stmt);
    if (!flag_and_option_ok(b, o[run_opnd::flag], o[run_opnd::option]))
        return 0;
    uint32_t len = 0;
    if (!text_operand(b, o + run_opnd::command, &len))
        return opnd_fail(b);
    b->status = ST_RUN;
    if (bld_run(b, o[run_opnd::flag], o[run_opnd::option], len) == 1)
        return 1;
    return fail(b, ST_RUN);
}

int cmpl_call(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_CALL;
    const uint8_t* o = operands(stmt);
    if (!flag_and_option_ok(b, o[call_opnd::flag2], o[call_opnd::option]))
        return 0;
    uint32_t len = 0;
    if (!text_operand(b, o + call_opnd::name, &len))
        return opnd_fail(b);
    b->status = ST_CALL;
    if (bld_call(b, o[call_opnd::flag1], o[call_opnd::flag2], o[call_opnd::option], len) == 1)
        return 1;
    return fail(b, ST_CALL);
}

namespace {

// Appends a compiled element to the module's compiled-element file; a
// field passed or received twice is there already.
void keep_elem(sc_blk* b, uint8_t* ce) {
    if (b->pc == nullptr || b->pc->module == nullptr || b->pc->module->sub[EMS_CELEM] == nullptr)
        return;
    arb* a = b->pc->module->sub[EMS_CELEM];
    a->rec = ce;
    a->rec_len = celem::size;
    a->flags = 0;
    if (fm_write(a) != 1 && a->status != FM_ST_DUPLICATE)
        checkstat(a->status, "celem write failed", "SCCTL", __LINE__);
    a->rec = nullptr;
}

}  // namespace

int cmpl_pass(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = ST_PASS;
    const uint8_t* o = operands(stmt);
    const uint8_t kind = o[pass_opnd::kind];
    const uint8_t by_ref = o[pass_opnd::by_ref] == '1' ? 1 : 0;
    const uint8_t* arg = o + pass_opnd::arg;
    switch (kind) {
    case 1:
    case 5:
    case 7: {
        uint8_t ce[celem::size] = {};
        INIT_ALP_ELEM(ce, 22);
        const uint8_t flags = kind == 5 ? 8 : kind == 7 ? 16 : by_ref ? 1 : 2;
        int okind = 0;
        if (sc_cmpl_opnd(b, arg, ce, 1, &okind, flags) != 1)
            return opnd_fail(b);
        const bool constant = okind == 2;
        std::memcpy(ce + celem::ap.off, arg + sc_opnd::ap.off, 3);
        if (!constant)
            keep_elem(b, ce);
        b->status = ST_PASS;
        if (bld_pass(b, kind, constant ? 0 : by_ref, get_u16(ce, delem::length), ce, constant) == 1)
            return 1;
        return fail(b, ST_PASS);
    }
    case 2:
    case 3:
    case 4:
    case 6: {
        static constexpr uint8_t area_of_kind[7] = {0, 0, 1, 0, 3, 0, 2};
        uint32_t len = 0;
        const int got = sc_pass_file(b, arg + pass_opnd::file_ap, arg + pass_opnd::file_name, area_of_kind[kind],
                                     kind == 2, &len);
        if (got == 2)
            return 1;
        if (got != 1)
            return fail(b, ST_PASS);
        b->status = ST_PASS;
        if (bld_pass(b, kind, by_ref, len, nullptr, 0) == 1)
            return 1;
        return fail(b, ST_PASS);
    }
    default:
        return fail(b, ST_PASS);
    }
}

int cmpl_receive(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = 0;
    const uint8_t* o = operands(stmt);
    uint8_t ce[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, o, ce, 1, &kind, 1) != 1)
        return opnd_fail(b);
    std::memcpy(ce + celem::ap.off, o + sc_opnd::ap.off, 3);
    keep_elem(b, ce);
    if (bld_rcv(b, ce) == 1)
        return 1;
    sc_cmpl_err(b, SC_ERR_NO_INST);
    return 0;
}
