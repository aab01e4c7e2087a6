// COPY, VERIFY, PRINT, TRAP, the statement stamp and the statement listing.
//
// COPY compiles the statements of a Subroutine process in place.  The
// copied statements run under the COPY's own condition: while a body is
// expanded its statements take the COPY's columns in front of their own
// (the forced columns) and the COPY's event-point code.  A COPY that is
// already being expanded has its record in the module's RECURSE file, so
// a Subroutine that copies itself, directly or through others, is refused
// instead of expanding without end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/ibdate.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "values/cv.h"

// State shared with the statement routines while a COPY body compiles. sc_copy_stmts keeps the old
// value, adds its own columns, event point and CLIB number, and puts the old value back when the
// body ends, so nested COPYs unwind in order.
sc_copy_force sc_forced;

namespace {

constexpr const char* MODULE = "SCMISC";

// Compile statuses.
enum : uint32_t {
    ST_COPY = 101180,
    ST_VERIFY = 101570,
    ST_PRINT = 101570,
    ST_TRAP = 101800,
    ST_BAD_OPTION = 102630,
    ST_NO_ELEMS = 102070,
};

// Operand areas.
namespace copy_opnd {
constexpr Field ap{0, 3};
constexpr Field name{3, 30};
constexpr std::size_t recurse_len = 40;  // the RECURSE record: the operand's first 40 bytes
}  // namespace copy_opnd
namespace vfy_opnd {
constexpr std::size_t field = 0, area = 30, option = 31;
constexpr uint8_t AREA_RECORD = 3;  // 1 FIELD, 3 RECORD
}  // namespace vfy_opnd
namespace print_opnd {
constexpr std::size_t field = 0, n1 = 30, n2 = 34, n3 = 38;
}  // namespace print_opnd

// CLIB record (48 bytes): one per copied Subroutine.
namespace clib_rec {
constexpr Field ap{0, 3};
constexpr Field name{3, 30};
constexpr std::size_t number = 36;  // u32
constexpr std::size_t mod1 = 40;    // u32 the PROCESS record's change stamp
constexpr std::size_t mod2 = 44;    // u32
constexpr std::size_t size = 48;
}  // namespace clib_rec
static_assert(fields_fit(clib_rec::size, {clib_rec::ap, clib_rec::name, u32_at(clib_rec::number),
                                          u32_at(clib_rec::mod1), u32_at(clib_rec::mod2)}));

// Instruction layouts.
namespace copy_op {
constexpr std::size_t after = 4;  // u32 position after the matching END_COPY
constexpr std::size_t kind = 8;   // u8 6: a Subroutine's statements
}  // namespace copy_op
namespace print_op {
constexpr std::size_t len = 4;  // u32 length of the printed field
constexpr uint16_t size = 8;
}  // namespace print_op
namespace vfy_op {
// The fields lie back to back at the end: the label starts at 44 and its 31 bytes reach 75, where
// the mask starts and runs to 135. The label's last byte leaves room for the closing zero that
// bld_vfy writes.
constexpr std::size_t shift = 4, len = 8, token = 10, type = 11;
constexpr Field ap{12, 3};
constexpr std::size_t zero = 15;
constexpr Field domain{16, 22};
constexpr std::size_t option = 40, digits = 41, decimals = 42, ranges = 43;
constexpr Field label{44, 31};
constexpr Field mask{75, 60};
}  // namespace vfy_op

constexpr std::size_t COPY_DEPTH_MAX = 50;
// Stands in a CLIB record's mod1 when the PROCESS file could not be opened. clib_entry reads it
// back as "not opened" and does not try the file a second time.
constexpr uint32_t NO_STAMP = 0xFFFFFFFF;
constexpr uint16_t CODE_IF = 38, CODE_AND = 3, CODE_OR = 52, CODE_SET = 69;
constexpr uint8_t EVT_PRINT = 21;

// Open expansions and the next CLIB number (from engine start, never reset
// between compiles).
std::size_t copy_depth = 0;
// The first Subroutine gets number 0, so 0 is a valid number; a failure shows in clib_entry's
// return value, not in the number.
uint32_t clib_next = 0;

// The process compile's module goes first and the block's own process is the fallback. The result
// is null when neither has one, so callers test it before they touch the sub-files.
em* module_of(sc_blk* b) {
    if (b->pc != nullptr && b->pc->module != nullptr)
        return b->pc->module;
    return b->p != nullptr ? b->p->module : nullptr;
}

// Only the request outlives the call; the file description and its keys are locals. The file stays
// open, and the caller keeps the request for later use.
arb* create_work(void (*init)(fdb*, fdb_keys*)) {
    fdb f;
    fdb_keys k;
    init(&f, &k);
    f.scope = 0;
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | 0x880, 15, 15) != 1 || f.req == nullptr)
        return nullptr;
    return f.req;
}

// One record through a request whose own buffer is kept.
int put_rec(arb* a, uint8_t* rec, uint16_t len) {
    // The request is shared between calls, so its own buffer pointer is put back after the write;
    // otherwise it would go on pointing at the caller's local record. Lengths and flags are set
    // each time because an earlier call may have left others.
    uint8_t* keep = a->rec;
    a->rec = rec;
    a->rec_len = len;
    a->data_len = 0;
    a->flags = 0;
    const int ok = fm_write(a);
    a->rec = keep;
    return ok;
}
// On entry `rec` carries the key fields, on return the record that was read, so callers fill the
// key first and must not rely on the old contents afterwards. `flags` is added to the exact match,
// as drop_recurse does with AF_HOLD.
int read_exact(arb* a, int key, uint8_t* rec, uint16_t len, uint32_t flags = 0) {
    uint8_t* keep = a->rec;
    PROTO_FULL(a, key, rec);
    a->rec_len = len;
    a->flags = AF_EXACT | flags;
    const int ok = fm_read(a);
    a->rec = keep;
    return ok;
}

// Removes the RECURSE record of a COPY whose expansion ended.
void drop_recurse(arb* a, const uint8_t* rec) {
    // The record is read with a hold before it is deleted, through a local copy because the read
    // fills its buffer. Failures are only reported and do not change the COPY's result, but a
    // record left behind makes the next COPY with the same operand look like a recursion.
    uint8_t r[copy_opnd::recurse_len];
    std::memcpy(r, rec, sizeof r);
    if (read_exact(a, 0, r, sizeof r, AF_HOLD) != 1) {
        os_report(MODULE, __LINE__, "can't hold recurse block");
        return;
    }
    // read_exact has already put the request's own buffer back, so the held record must be
    // attached again for the delete.
    uint8_t* keep = a->rec;
    a->rec = r;
    a->flags = 0;
    if (fm_del(a) != 1)
        os_report(MODULE, __LINE__, "can't throw away recurse arb");
    a->rec = keep;
}

// A COPY that came in as a generated statement fails without a message of its own; its caller sees
// only the 0.
int copy_failed(sc_blk* b, bool quiet) {
    if (!quiet)
        sc_cmpl_err(b, ST_COPY);
    return 0;
}

// The CLIB number of a copied Subroutine, its record written when it is
// new; `opened` false when the application's PROCESS file cannot be
// opened.  0 when the Subroutine does not exist (or the record cannot be
// written).
bool clib_entry(sc_blk* b, const char* ap, const char* ver, const char* name30, uint32_t* number, bool* opened) {
    // The CLIB file works as a cache by application and name: a hit returns the number given
    // earlier without opening the PROCESS file, so a Subroutine copied several times keeps one
    // number.
    em* m = module_of(b);
    arb* clib = m != nullptr ? m->sub[EMS_CLIB] : nullptr;
    *opened = true;
    uint8_t r[clib_rec::size] = {};
    std::memcpy(r + clib_rec::ap.off, ap, 3);
    std::memcpy(r + clib_rec::name.off, name30, 30);
    if (clib != nullptr && read_exact(clib, 1, r, clib_rec::size) == 1) {
        *number = get_u32(r, clib_rec::number);
        // A Subroutine copied before from a file that could not be opened
        // gave an empty COPY then and does now.
        *opened = get_u32(r, clib_rec::mod1) != NO_STAMP;
        return true;
    }
    // These values stay when the PROCESS file cannot be opened, and are then written to the CLIB
    // record as the mark of an empty COPY.
    uint32_t mod1 = NO_STAMP, mod2 = 0;
    fdb f;
    fdb_keys k;
    INIT_DPROC_FDB(&f, &k, ap, ver);
    if (FM_OPEN(&f, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr) {
        *opened = false;
    } else {
        uint8_t proc[proc_rec::size];
        std::memset(proc, ' ', sizeof proc);
        proc[proc_rec::ptype] = PT_SUBROUTINE;
        std::memcpy(proc + proc_rec::name.off, name30, 30);
        const bool got = read_exact(f.req, 0, proc, proc_rec::size) == 1;
        // Closed before the result is tested, so the return for a missing Subroutine leaves no
        // file open.
        FM_CLOSE(f.req, 0);
        if (!got)
            return false;
        mod1 = get_u32(proc, proc_rec::mod1);
        mod2 = get_u32(proc, proc_rec::mod2);
    }
    // The buffer was used for the failed lookup, so the record is built anew and does not depend
    // on what the read left in it.
    std::memset(r, 0, sizeof r);
    std::memcpy(r + clib_rec::ap.off, ap, 3);
    std::memcpy(r + clib_rec::name.off, name30, 30);
    *number = clib_next++;
    put_u32(r, clib_rec::number, *number);
    put_u32(r, clib_rec::mod1, mod1);
    put_u32(r, clib_rec::mod2, mod2);
    // Without a CLIB file the number is still handed out but not recorded, so a later COPY of the
    // same Subroutine gets a new one.
    if (clib != nullptr && put_rec(clib, r, clib_rec::size) != 1) {
        os_report(MODULE, __LINE__, "can't write clib");
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// COPY.
// ---------------------------------------------------------------------------

int bld_copy(sc_blk* b, int found, const uint8_t* stmt) {
    // Brackets the body between OP_COPY and OP_END_COPY. The body comes from sc_cmpl, which works
    // on the statement file and key that sc_copy_stmts has put in the block. With `found` 0 the
    // pair is still built, with no statements in between.
    uint32_t at = 0;
    uint8_t* p = ib_place(b, OP_COPY, 0, &at);
    if (p == nullptr)
        return 0;
    p[copy_op::kind] = 6;
    int ok = 1;
    if (found != 0 && sc_cmpl(b, 1) != 1)
        ok = 0;
    // The COPY's own columns again, as the event point would apply them to
    // a statement that follows.
    const char* cols = reinterpret_cast<const char*>(stmt + dstmt::tf.off);
    // prev_cols holds the columns last applied, which the body may have changed. If they still
    // match the COPY's, only the open labels are resolved; if not, the condition is built again
    // and remembered, so that the next statement compares with the right columns.
    if (std::memcmp(cols, b->prev_cols, 5) == 0) {
        sc_resolve_labels(b, ii_code_ref(II_NO_CODE, 0));
    } else {
        bld_tf_cond(b, cols);
        std::memcpy(b->prev_cols, cols, 5);
    }
    // The end is placed even when the body failed, which keeps the pair closed. The position
    // stored in the COPY is taken after this, so it lies behind END_COPY.
    if (ib_place(b, OP_END_COPY) == nullptr)
        return 0;
    // The allocator may have moved on to a new record; the COPY's own
    // record is still the one it was placed in.
    put_u32(p, copy_op::after, sc_position(b));
    (void)at;
    return ok;
}

int sc_copy_stmts(sc_blk* b, const uint8_t* stmt, int quiet) {
    // Finds the Subroutine, opens its statement file and lets bld_copy compile the body with the
    // block switched to that file. An unknown application or a PROCESS file that cannot be opened
    // gives an empty COPY and succeeds; a missing Subroutine or a statement file that cannot be
    // opened fails.
    const uint8_t* op = stmt + dstmt::opnd.off;
    // The RECURSE file catches cycles, while this limits chains of different Subroutines. The
    // outermost COPY sees depth 0, so fifty expansions can be open at once and the fifty-first is
    // refused.
    if (copy_depth >= COPY_DEPTH_MAX)
        return copy_failed(b, quiet != 0);
    const char* ap = reinterpret_cast<const char*>(op + copy_opnd::ap.off);
    const char* name = reinterpret_cast<const char*>(op + copy_opnd::name.off);
    em* m = module_of(b);
    // Taken before pc_ap looks up the application and put back if there is none, so a lookup that
    // ends in an empty COPY leaves no error in the module's state.
    const uint32_t state = m != nullptr ? get_u32(m->hdr, em_hdr::state) : 0;
    pc_cap* cap = b->pc != nullptr ? pc_ap(b->pc, ap) : nullptr;
    if (cap == nullptr) {
        // An application that does not exist copies nothing.
        if (m != nullptr)
            put_u32(m->hdr, em_hdr::state, state);
        return bld_copy(b, 0, stmt);
    }
    char ver[2];
    // These applications are read as version "00", whatever version the process itself has. b->pc
    // is not null here, since a found application came through it.
    if (IS_BOB_AP(ap))
        std::memcpy(ver, "00", 2);
    else
        std::memcpy(ver, b->pc->ver, 2);
    uint32_t number = 0;
    bool opened = true;
    if (!clib_entry(b, ap, ver, name, &number, &opened))
        return copy_failed(b, quiet != 0);
    if (!opened)
        return bld_copy(b, 0, stmt);

    fdb sf;
    fdb_keys sk;
    INIT_DSTMT_FDB(&sf, &sk, ap, ver);
    if (FM_OPEN(&sf, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || sf.req == nullptr)
        return copy_failed(b, quiet != 0);
    arb* a = sf.req;
    // Start key for the body: owner type and name, with the rest zero so that the read begins at
    // the Subroutine's lowest statement.
    uint8_t rec[dstmt::size];
    std::memset(rec, 0, sizeof rec);
    rec[dstmt::owner_type] = PT_SUBROUTINE;
    std::memcpy(rec + dstmt::owner_name.off, name, dstmt::owner_name.len);
    constexpr std::size_t prefix = dstmt::owner_name.off + dstmt::owner_name.len;
    PROTO_FULL(a, 0, rec);
    a->flags = 0;
    bool found = fm_start(a) == 1;
    a->flags = 0;
    // The next record in key order may belong to another owner when the Subroutine has no
    // statements, so type and name are compared before the body counts as found.
    found = found && fm_rdnxt(a) == 1 && rec[dstmt::owner_type] == PT_SUBROUTINE &&
            std::memcmp(rec + dstmt::owner_name.off, name, dstmt::owner_name.len) == 0;

    // The statement file of the block, for the body.
    arb* keep_stmt = b->stmt;
    uint8_t keep_key[sizeof b->stmt_key];
    std::memcpy(keep_key, b->stmt_key, sizeof keep_key);
    const uint8_t keep_key_len = b->stmt_key_len;
    const sc_copy_force keep_force = sc_forced;
    // From here until the restore below, sc_cmpl reads the body instead of the caller's
    // statements. The saved file, key and key length must all be put back together, or the outer
    // compile would go on in the wrong file.
    b->stmt = a;
    std::memcpy(b->stmt_key, rec, prefix);
    b->stmt_key_len = prefix;
    // The body runs under the COPY's condition and in its event point.
    const char* cols = reinterpret_cast<const char*>(stmt + dstmt::tf.off);
    // The columns are added behind those of the outer COPYs, up to the first blank and five in
    // total. An outer COPY with two columns and an inner one with one give a count of 3; after
    // four outer columns only one more fits.
    for (std::size_t i = 0; i < 5 && cols[i] != ' ' && sc_forced.count < 5; ++i)
        sc_forced.cols[sc_forced.count++] = cols[i];
    sc_forced.evt = stmt[dstmt::evt];
    sc_forced.active = 1;
    sc_forced.clib_no = number;
    ++copy_depth;
    const int ok = bld_copy(b, found ? 1 : 0, stmt);
    --copy_depth;
    sc_forced = keep_force;
    b->stmt = keep_stmt;
    std::memcpy(b->stmt_key, keep_key, sizeof keep_key);
    b->stmt_key_len = keep_key_len;
    // The request still points at the local `rec`, so the buffer is detached before the close.
    a->rec = nullptr;
    if (FM_CLOSE(a, 0) != 1)
        os_report(MODULE, __LINE__, "can't close COPY stmt file");
    // Errors of the copied statements were reported by their own routines
    // and fail the compile through its failure flag.
    (void)ok;
    return 1;
}

int cmpl_copy(sc_cmpl_blk* b, uint8_t* stmt) {
    // Must be read before the status is overwritten on the next line, since the entry status is
    // the only sign that the statement was generated.
    const bool quiet = b->status == SC_GENERATED;
    b->status = ST_COPY;
    em* m = module_of(b);
    if (m == nullptr)
        return copy_failed(b, quiet);
    // Created at the module's first COPY and kept in its sub-file table, so nested and later COPYs
    // write to the same file. Recursion is only noticed because they share it.
    if (m->sub[EMS_RECURSE] == nullptr) {
        m->sub[EMS_RECURSE] = create_work(INIT_EMRC_FDB);
        if (m->sub[EMS_RECURSE] == nullptr) {
            checkstat(FM_ST_NOT_FOUND, "can't create RECURSE file", MODULE, __LINE__);
            return copy_failed(b, quiet);
        }
    }
    arb* rc = m->sub[EMS_RECURSE];
    uint8_t r[copy_opnd::recurse_len];
    std::memcpy(r, stmt + dstmt::opnd.off, sizeof r);
    if (put_rec(rc, r, sizeof r) != 1)
        return copy_failed(b, quiet);  // the same COPY is being expanded (or no room)
    // The statement buffer of the caller may be reused by the body's
    // compile: the COPY works from its own copy of the statement.
    uint8_t own[dstmt::size];
    std::memcpy(own, stmt, sizeof own);
    const int result = sc_copy_stmts(b, own, quiet ? 1 : 0);
    // Runs whatever the expansion returned. Once the record is written there is no return before
    // this line, so the same COPY can be used again later in the process.
    drop_recurse(rc, r);
    return result;
}

// ---------------------------------------------------------------------------
// VERIFY, PRINT, TRAP.
// ---------------------------------------------------------------------------

namespace {

// A generated IF-family statement comparing the field of `field_op` with
// a constant text of 22 characters.
int range_test(sc_blk* b, const uint8_t* stmt, const uint8_t* field_op, uint16_t code, uint8_t rel,
               const uint8_t* text) {
    // The copy keeps the statement's columns and event point; only the code and the operands are
    // replaced. The field operand goes to the start of the area, the constant to byte 30 and the
    // relation to byte 60. The constant's blank application is what makes sc_cmpl_opnd treat it as
    // a constant.
    uint8_t g[dstmt::size];
    std::memcpy(g, stmt, sizeof g);
    put_u16(g, dstmt::code, code);
    uint8_t* o = g + dstmt::opnd.off;
    std::memset(o, ' ', dstmt::opnd.len);
    std::memcpy(o, field_op, sc_opnd::size);
    uint8_t* c = o + 30;
    std::memset(c, 0, 4);
    std::memset(c + sc_opnd::ap.off, ' ', 3);
    std::memcpy(c + sc_opnd::text, text, 22);
    o[60] = rel;
    const uint32_t keep = b->status;
    // Tells the called routine that the statement is generated. The old status returns afterwards,
    // so verify_field reports a failure under the status it had before the call.
    b->status = SC_GENERATED;
    sc_cmpl_fn fn = sc_routine(code);
    const int ok = fn != nullptr ? fn(b, g) : 0;
    b->status = keep;
    return ok;
}

// Zero bytes count as blank too, so a range text that was cleared rather than blanked is skipped
// as well.
bool blank_text(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}

// VFY for the compiled field of register 1.
int bld_vfy(sc_blk* b, const uint8_t* e, uint8_t option, bool ranges) {
    uint8_t* p = ib_place(b, OP_VFY);
    if (p == nullptr)
        return 0;
    const uint8_t type = e[delem::type];
    // Only a binary field (type 5) with a token width is a token field; for others the application
    // and domain stay unwritten here.
    const bool token = type == 5 && get_u16(e, delem::tok_width) != 0;
    put_u32(p, vfy_op::shift, b->tf_shift);
    put_u16(p, vfy_op::len, get_u16(e, delem::length));
    p[vfy_op::token] = token ? 1 : 0;
    p[vfy_op::type] = type;
    if (token) {
        std::memcpy(p + vfy_op::ap.off, e + celem::ap.off, 3);
        std::memcpy(p + vfy_op::domain.off, e + delem::base.off, vfy_op::domain.len);
    }
    p[vfy_op::zero] = 0;
    p[vfy_op::option] = option;
    p[vfy_op::digits] = e[delem::hi];
    p[vfy_op::decimals] = e[delem::lo];
    p[vfy_op::ranges] = ranges ? 1 : 0;
    // Trailing blanks and zeros are cut and a zero closes the text, so an empty label becomes a
    // single zero byte.
    std::size_t n = delem::label.len;
    const uint8_t* label = e + delem::label.off;
    while (n > 0 && (label[n - 1] == ' ' || label[n - 1] == 0))
        --n;
    std::memcpy(p + vfy_op::label.off, label, n);
    p[vfy_op::label.off + n] = 0;
    // Only date fields carry a mask. It is padded with blanks and cut to the 60 bytes of the
    // instruction: a mask of 8 characters is followed by 52 blanks. If the header cannot be built,
    // the status set here is the one verify_field reports.
    if (IS_ELEM_DATE(type)) {
        uint8_t hdr[32], mask[61];
        uint32_t mask_len = 0;
        std::memset(mask, ' ', sizeof mask);
        if (!ib_date_hdr(e, hdr, mask, &mask_len)) {
            b->status = CV_ST_DATE_MASK;
            return 0;
        }
        std::memset(p + vfy_op::mask.off, ' ', vfy_op::mask.len);
        std::memcpy(p + vfy_op::mask.off, mask, mask_len < vfy_op::mask.len ? mask_len : vfy_op::mask.len);
    }
    return 1;
}

// Compiles the field, then its range tests as generated IF statements, then VFY. With only the
// domain's first and the field's second test set, the result is IF on dom_rng1, AND on rng2, OR on
// a blank constant and a VFY with its ranges flag at 1. With none set, VFY stands alone with the
// flag at 0.
int verify_field(sc_blk* b, const uint8_t* stmt, const uint8_t* field_op, uint8_t option) {
    uint8_t e[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, field_op, e, 1, &kind, 2) != 1) {
        // sc_cmpl_opnd has already built the abort for an unknown application, so the statement
        // counts as compiled and no error is raised.
        if (b->status == PC_ERR_UNKNOWN_AP)
            return 1;
        sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : ST_VERIFY);
        return 0;
    }
    // The range tests: the domain's two, then the field's two.
    struct rng {
        std::size_t op;
        std::size_t text;
    };
    const rng tests[4] = {{delem::dom_op1, delem::dom_rng1.off},
                          {delem::dom_op2, delem::dom_rng2.off},
                          {delem::rng_op1, delem::rng1.off},
                          {delem::rng_op2, delem::rng2.off}};
    int compiled = 0;
    for (const rng& t : tests) {
        // A relation of 0 or 255, or a blank range text, means there is no test to build.
        const uint8_t rel = e[t.op];
        if (rel == 255 || rel == 0 || blank_text(e + t.text, 30))
            continue;
        // The count of tests built, not the place in the table, chooses between IF and AND,
        // because earlier entries may have been skipped.
        if (range_test(b, stmt, field_op, compiled == 0 ? CODE_IF : CODE_AND, rel, e + t.text) != 1) {
            sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : ST_VERIFY);
            return 0;
        }
        ++compiled;
    }
    // Added once behind the range tests, and only if there was one. For a numeric field with a
    // null-value text, sc_cmpl_cnst replaces the blank constant with that text.
    if (compiled != 0) {
        uint8_t blank[22];
        std::memset(blank, ' ', sizeof blank);
        if (range_test(b, stmt, field_op, CODE_OR, 1, blank) != 1) {
            sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : ST_VERIFY);
            return 0;
        }
        // The register of the field again for VFY.
        if (sc_cmpl_opnd(b, field_op, e, 1, &kind, 2) != 1) {
            sc_cmpl_err(b, ST_VERIFY);
            return 0;
        }
    }
    if (bld_vfy(b, e, option, compiled != 0) != 1) {
        sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : ST_VERIFY);
        return 0;
    }
    return 1;
}

}  // namespace

// Options 0 to 3 pass, and higher ones are refused before anything is built. An area other than
// AREA_RECORD is handled as a single field; for a record, each chosen element goes through
// verify_field as if it had been named alone.
int cmpl_verify(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = ST_VERIFY;
    const uint8_t option = op[vfy_opnd::option];
    if (option >= 4) {
        sc_cmpl_err(b, ST_BAD_OPTION);
        return 0;
    }
    if (op[vfy_opnd::area] != vfy_opnd::AREA_RECORD)
        return verify_field(b, stmt, op + vfy_opnd::field, option);
    // Every field of the record, in element order.
    const char* ap = reinterpret_cast<const char*>(op + sc_opnd::ap.off);
    pc_cap* cap = b->pc != nullptr ? pc_ap(b->pc, ap) : nullptr;
    if (cap == nullptr) {
        sc_cmpl_err(b, PC_ERR_UNKNOWN_AP);
        return 0;
    }
    arb* a = pc_get_dict_fi(b->pc, cap, PCD_ELEMENT);
    if (a == nullptr) {
        sc_cmpl_err(b, ST_NO_ELEMS);
        return 0;
    }
    const uint8_t* file = op + sc_opnd::name.off;
    // The names are gathered before the first field is compiled, so the scan of the element file
    // cannot be disturbed by reads that the compile makes.
    std::vector<std::vector<uint8_t>> names;
    {
        uint8_t rec[delem::size];
        std::memset(rec, ' ', sizeof rec);
        std::memcpy(rec + delem::file.off, file, delem::file.len);
        // Sequence 0 starts the scan at the record's first element; it ends at the first element
        // of another file.
        put_u32(rec, delem::seq, 0);
        uint8_t* keep = a->rec;
        PROTO_FULL(a, 2, rec);
        a->rec_len = delem::size;
        a->flags = 0;
        if (fm_start(a) == 1) {
            a->flags = 0;
            while (fm_rdnxt(a) == 1 && std::memcmp(rec + delem::file.off, file, delem::file.len) == 0) {
                // Kinds 2 to 5 are left out; 0, 1 and those from 6 up are verified.
                if (rec[delem::kind] < 2 || rec[delem::kind] > 5)
                    names.emplace_back(rec + delem::name.off, rec + delem::name.off + delem::name.len);
                a->flags = 0;
            }
        }
        // The dictionary's request is used elsewhere too and must not keep pointing at `rec`,
        // which ends with this block.
        a->rec = keep;
    }
    int ok = 1;
    for (const auto& n : names) {
        uint8_t fop[sc_opnd::size];
        // Zero occurrence fields make sc_cmpl_opnd load the field's plain address, without an
        // occurrence offset.
        std::memset(fop, 0, sizeof fop);
        std::memcpy(fop + sc_opnd::ap.off, ap, 3);
        std::memcpy(fop + sc_opnd::name.off, n.data(), sc_opnd::name.len);
        // One failing field does not stop the rest, so a single compile reports the errors of the
        // whole record; the statement still fails.
        if (verify_field(b, stmt, fop, option) != 1)
            ok = 0;
    }
    return ok;
}

// At other event points the statement becomes a NOP, so it compiles without its operands being
// looked at. At the print event point the field's address and the three numbers are compiled
// first, and OP_PRINT follows them.
int cmpl_print(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    b->status = ST_PRINT;
    // Only a frame's print event point prints.
    if (stmt[dstmt::evt] != EVT_PRINT)
        return ib_place(b, OP_NOP) != nullptr ? 1 : (sc_cmpl_err(b, SC_ERR_NO_INST), 0);
    uint8_t e[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, op + print_opnd::field, e, 1, &kind, 2) != 1) {
        if (b->status == PC_ERR_UNKNOWN_AP)
            return 1;
        sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : ST_PRINT);
        return 0;
    }
    if (sc_cmpl_len_opnd(b, op + print_opnd::n1, 2, INT16_MIN, 0) != 1 ||
        sc_cmpl_len_opnd(b, op + print_opnd::n2, 3, INT16_MIN, 0) != 1 ||
        sc_cmpl_len_opnd(b, op + print_opnd::n3, 4, INT16_MIN, 0) != 1) {
        sc_cmpl_err(b, ST_PRINT);
        return 0;
    }
    uint8_t* p = ib_place(b, OP_PRINT, print_op::size);
    if (p == nullptr) {
        sc_cmpl_err(b, SC_ERR_NO_INST);
        return 0;
    }
    // The length is widened from two to four bytes and fills the instruction's 8 bytes to the end.
    put_u32(p, print_op::len, get_u16(e, delem::length));
    return 1;
}

// The statement has no operands to compile, so its record is not used. The instruction is placed
// with the length of a NOP.
int cmpl_trap(sc_cmpl_blk* b, uint8_t*) {
    b->status = ST_TRAP;
    if (ib_place(b, OP_TRAP, ii_op_len(OP_NOP)) != nullptr)
        return 1;
    sc_cmpl_err(b, ST_TRAP);
    return 0;
}

// ---------------------------------------------------------------------------
// The statement stamp.
// ---------------------------------------------------------------------------

namespace {
// The fixed seeds of the stamp's three codes.
constexpr uint8_t STAMP_SEEDS[3] = {0x5A, 0xC3, 0x27};

// Each byte counts once as it is and once times 256, so the result is `start` plus 257 times the
// sum of the bytes. Sixteen characters "0" (48 each) add 768 * 257 = 197376.
uint32_t fold(const uint8_t* c, uint32_t start) {
    uint32_t s = start;
    for (int i = 0; i < 16; ++i)
        s += c[i] + static_cast<uint32_t>(c[15 - i]) * 256u;
    return s;
}
}  // namespace

// Writes exactly 16 hex digits and no closing zero. The passes work in place, so each byte depends
// on its already changed neighbour. For two zero words all bytes start as 0x30: the sums give 30,
// 60, 90 and the exclusive-or pass then 30, 50, C0. Sums wrap at 256. The order of passes and
// folds is part of the result.
void sc_scramble_stamp(uint32_t w1, uint32_t w2, uint8_t seed, char* out16) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08X%08X", w1, w2);
    uint8_t c[16];
    std::memcpy(c, hex, 16);
    for (int i = 1; i < 16; ++i)
        c[i] = static_cast<uint8_t>(c[i] + c[i - 1]);
    for (int i = 1; i < 16; ++i)
        c[i] = static_cast<uint8_t>(c[i] ^ c[i - 1]);
    const uint32_t s1 = fold(c, seed);
    for (int i = 1; i < 16; ++i)
        c[i] = static_cast<uint8_t>((c[i] ^ c[i - 1]) + c[i - 1]);
    const uint32_t s2 = fold(c, 3u * seed);
    char code[17];
    std::snprintf(code, sizeof code, "%08X%08X", s1, s2);
    std::memcpy(out16, code, 16);
}

// Fills 50 characters without a closing zero: codes at 0, 17 and 34, with the two hex digits of
// `flag` between them at 16 and 33. A flag of 0xA7 puts "A" at 16 and "7" at 33. If the process
// cannot be read, the result is 0 and `stamp` is unchanged.
int sc_proc_stamp(char* stamp, uint8_t flag, const char* ap, const char* ver, uint8_t ptype, const char* name30) {
    uint8_t proc[proc_rec::size];
    fdb f;
    fdb_keys k;
    INIT_DPROC_FDB(&f, &k, ap, ver);
    if (FM_OPEN(&f, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return 0;
    std::memset(proc, ' ', sizeof proc);
    proc[proc_rec::ptype] = ptype;
    std::memcpy(proc + proc_rec::name.off, name30, 30);
    const bool got = read_exact(f.req, 0, proc, proc_rec::size) == 1;
    FM_CLOSE(f.req, 0);
    if (!got)
        return 0;
    // The three codes come from the same two words of the process record and differ only by seed,
    // so a change in either word feeds into all of them.
    const uint32_t w1 = get_u32(proc, proc_rec::stamp_day), w2 = get_u32(proc, proc_rec::stamp_hund);
    static const char digits[] = "0123456789ABCDEF";
    sc_scramble_stamp(w1, w2, STAMP_SEEDS[0], stamp);
    stamp[16] = digits[flag >> 4];
    sc_scramble_stamp(w1, w2, STAMP_SEEDS[1], stamp + 17);
    stamp[33] = digits[flag & 0x0F];
    sc_scramble_stamp(w1, w2, STAMP_SEEDS[2], stamp + 34);
    return 1;
}

// ---------------------------------------------------------------------------
// The statement listing.
// ---------------------------------------------------------------------------

int SC_STMT_LIST(void*, uint8_t* key, arb* out) {
    if (key == nullptr)
        return 0;
    // Cleared first, so a file that cannot be opened leaves 0. It becomes 1 at the end even if the
    // event point has no statements.
    key[stmt_list_key::result] = 0;
    const char* ap = reinterpret_cast<const char*>(key + stmt_list_key::ap.off);
    const char* ver = reinterpret_cast<const char*>(key + stmt_list_key::ver.off);
    fdb sf;
    fdb_keys sk;
    INIT_DSTMT_FDB(&sf, &sk, ap, ver);
    if (FM_OPEN(&sf, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || sf.req == nullptr)
        return 0;
    arb* a = sf.req;
    uint8_t rec[dstmt::size];
    std::memset(rec, 0, sizeof rec);
    rec[dstmt::owner_type] = key[stmt_list_key::owner_type];
    std::memcpy(rec + dstmt::owner_name.off, key + stmt_list_key::owner.off, dstmt::owner_name.len);
    rec[dstmt::frame_key] = key[stmt_list_key::frame_key];
    put_u32(rec, dstmt::frame_no, get_u32(key, stmt_list_key::frame_no));
    rec[dstmt::image_no] = key[stmt_list_key::image_no];
    rec[dstmt::child_key] = key[stmt_list_key::child_key];
    std::memset(rec + dstmt::fill1.off, ' ', dstmt::fill1.len);
    put_u32(rec, dstmt::child_no, get_u32(key, stmt_list_key::child_no));
    rec[dstmt::evt] = key[stmt_list_key::evt];
    std::memset(rec + dstmt::fill2.off, ' ', dstmt::fill2.len);
    put_u32(rec, dstmt::seq, 0);
    // Taken after the key is complete and before the first read overwrites `rec`. The loop ends at
    // the first statement whose first ep_len bytes differ, which is why the filler bytes must be
    // blanked as well.
    uint8_t want[dstmt::ep_len];
    std::memcpy(want, rec, sizeof want);
    PROTO_FULL(a, 0, rec);
    a->flags = 0;
    if (fm_start(a) == 1) {
        a->flags = 0;
        while (fm_rdnxt(a) == 1 && std::memcmp(rec, want, sizeof want) == 0) {
            // Reset at the top of the loop so that the `continue` for a stamp statement also goes
            // to the next read with clear flags.
            a->flags = 0;
            const uint16_t code = get_u16(rec, dstmt::code);
            if (code == SC_STAMP)
                continue;
            uint8_t s[dstmt::size];
            // The text routines get a copy, because `rec` is still the buffer of the running scan.
            std::memcpy(s, rec, sizeof s);
            // Statements with these four codes have their elements read before the text is
            // generated, from version "00" for the applications that IS_BOB_AP picks out.
            if (code == CODE_IF || code == CODE_AND || code == CODE_OR || code == CODE_SET)
                sc_stmt_text.rd_elems(s, IS_BOB_AP(ap) ? "00" : ver, 1, 0);
            char line[SE_LINE_LEN + 1];
            std::memset(line, ' ', sizeof line);
            se_ctx c;
            c.line = line;
            c.width = SE_LINE_LEN;
            sc_stmt_text.gen(&c, s, 0, 0);
            // Without an output file the lines are generated but not stored, and the result is
            // still 1. A stored line has SE_LINE_LEN characters, without the extra byte of `line`.
            if (out != nullptr) {
                uint8_t l[SE_LINE_LEN];
                std::memcpy(l, line, sizeof l);
                put_rec(out, l, sizeof l);
            }
        }
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);
    key[stmt_list_key::result] = 1;
    return 1;
}
