// The file statements: OPEN, CREATE, SCRATCH, CLOSE, IF EXIST, READ,
// READNEXT, WRITE, REWRITE, DELETE, BEG READ ... END READ, BEG AT and END
// AT, COMMIT, ROLLBACK and SAVEPNT, and the legacy lower-case forms of the
// read and write statements.
//
// Each names a file by application and file name, or (READ, READNEXT,
// WRITE, REWRITE, BEG READ, END READ) a field of a file, when the statement
// is limited to that field's bytes.  The compile routine resolves the file
// to its compiled file record, marks in it how the process uses the file
// (the start phase opens by these bits), checks the options and emits one
// instruction that names the file by its data-area numbers: the file area
// (area type 1 of the key ano) and, for the read loops, the read-loop area
// (area type 5).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pidict.h"
#include "process/pirec.h"

namespace {

// Statement operands (the operand area of the statement record).
constexpr std::size_t OPND = dstmt::opnd.off;

// Older forms and CLOSE, OPEN, CREATE, SCRATCH, IF EXIST, DELETE.
namespace fs_op {
constexpr Field ap{0, 3};
constexpr Field file{3, 8};
constexpr std::size_t b11 = 11;  // OPEN, CREATE: share; CLOSE: physical; SCRATCH, IF EXIST: fail digit
constexpr std::size_t b12 = 12;  // OPEN, CREATE: fail digit; SCRATCH: memory flag
constexpr std::size_t b13 = 13;  // OPEN: memory flag; CREATE: cache mode
}  // namespace fs_op
// READ, READNEXT, BEG READ, END READ, WRITE, REWRITE.
namespace rw_op {
constexpr Field ap{4, 3};
constexpr Field name{7, 22};   // a file name or a field of a file
constexpr std::size_t hold = 29;   // READ, READNEXT, BEG READ: hold digit; WRITE, REWRITE: fail digit
constexpr std::size_t fail = 30;   // READ, READNEXT
constexpr Field key{31, 22};       // READ, READNEXT
constexpr Field loop_key{30, 22};  // BEG READ
}  // namespace rw_op
// BEG AT and END AT.
namespace at_op {
constexpr Field ap{0, 3};
constexpr Field file{3, 8};
constexpr std::size_t access = 11;  // 7 or 8
constexpr std::size_t key = 12;     // a field operand
}  // namespace at_op
// ROLLBACK and SAVEPNT: the savepoint name, a field operand.
namespace sp_op {
constexpr std::size_t name = 0;
constexpr std::size_t name_text = 7;  // blank: no savepoint named
}  // namespace sp_op

// Instruction operands (the layouts the interpreter's file handlers read).
namespace shift_file {
constexpr std::size_t shift = 4, file = 8;
}
namespace if_exist_i {
constexpr std::size_t option = 12, unknown = 13, size = 16;
}
namespace create_i {
constexpr std::size_t flag = 12, option = 13, kind = 14, size = 16;
}
namespace scratch_i {
constexpr std::size_t option = 12, flag = 13, size = 16;
}
namespace open_i {
constexpr std::size_t path = 12, flag = 16, option = 17, memory = 18, size = 20;
}
namespace close_i {
constexpr std::size_t file = 4, flag = 8, size = 12;
}
namespace read_i {
constexpr std::size_t key_len = 12, key_off = 14, key_no = 16, key_type = 17, access = 20, option = 24,
                      part_size = 28, part = 32, fixed = 36;
}
namespace readnext_i {
constexpr std::size_t loop = 12, key_len = 16, key_off = 18, no_key = 20, key_no = 21, access = 24, option = 28,
                      part_size = 32, part = 36, fixed = 40;
}
namespace write_i {
constexpr std::size_t option = 12, part_size = 16, part = 20, fixed = 24;
}
namespace delete_i {
constexpr std::size_t file = 4, size = 8;
}
namespace brs_i {  // BEG_READ_START
constexpr std::size_t file = 4, loop = 8, key_len = 12, key_off = 14, key_no = 16, part_size = 20, part = 24,
                      fixed = 28;
}
namespace br_i {  // BEG_READ
constexpr std::size_t file = 4, loop = 8, exit = 12, access = 16, part_size = 20, part = 24, fixed = 28;
}
namespace er_i {  // END_READ
constexpr std::size_t loop = 4, part_size = 8, part = 12, fixed = 16;
}
namespace at_i {  // BEG_AT and END_AT
constexpr std::size_t file = 4, key_len = 8, mode = 12, segs = 16, single = 17, seg = 18, fixed = 20;
constexpr std::size_t seg_off = 2, seg_len = 4, seg_size = 8;
}
namespace rollback_i {
constexpr std::size_t all = 4;
}
constexpr uint16_t COMMIT_SIZE = 4;
constexpr uint16_t SAVEPNT_NAME_LEN = 30;
constexpr uint8_t AT_START = 7, AT_FROM = 8;  // access kinds of BEG AT and END AT
constexpr uint32_t AT_MODE_AFTER = 16;        // the mode of access kind 8
constexpr uint16_t RECNO_LEN = 4;             // a record number: binary, 4 bytes, 10 digits
constexpr uint8_t RECNO_DIGITS = 10;
constexpr std::size_t MAX_KEY_SEGS = 16;

// Statuses of the file statements.
enum : uint32_t {
    ST_IF_EXIST = 101380,
    ST_CREATE = 101190,
    ST_SCRATCH = 101670,
    ST_OPEN = 101500,
    ST_CLOSE = 101090,
    ST_READ = 101590,
    ST_READNEXT = 101600,
    ST_WRITE = 101840,
    ST_REWRITE = 101640,
    ST_DELETE = 101230,
    ST_BEG_READ = 101020,
    ST_END_READ = 101300,
    ST_BEG_AT = 101000,
    ST_END_AT = 101270,
    ST_BAD_ACCESS = 102680,
    ST_NOT_NUMERIC = 103010,
    ST_NO_AP = 102260,
    ST_NO_FILE = 102450,
    ST_BAD_OPTION = 102630,
    ST_BAD_HOLD = 102670,
    ST_NOT_SEQ = 102740,
    ST_BAD_CLOSE = 102760,
    ST_BAD_VAR_REWRITE = 102780,
    ST_BAD_SHARE = 102790,
    ST_DELETE_ORG = 102590,
    ST_KEY_NOT_BLANK = 102860,
    ST_RECNO_KEY = 102980,
    ST_LOOP_ORG = 102990,
    ST_NOT_A_KEY = 103000,
    ST_BAD_KIND = 103330,
    ST_NO_UPDATE = 200180,
};

constexpr uint8_t ACC_READ = 1, ACC_WRITE = 2, ACC_REWRITE = 4, ACC_DELETE = 8, ACC_ALL = 15;
constexpr std::size_t CFI_UPDATED = 49;  // bit 64: updated by a process of a record-handling type
constexpr uint8_t UPDATED_BIT = 64;

// A file statement's resolved file: the compiled application and file
// record, and the field part when the statement names a field.
struct file_ref {
    pc_cap* cap = nullptr;
    char ap[3] = {};
    char name[8] = {};
    uint8_t cfi[ccfi::size] = {};
    std::vector<uint8_t> part;  // the segment list, {0, 0} alone without a field
};

// An open BEG READ block: the exit targets of its BEG_READ instructions.
struct read_block {
    const sc_blk* b;
    const void* module;
    char ap[3];
    char name[8];
    std::vector<uint8_t*> exits;
};
std::vector<read_block> read_blocks;

uint32_t header_status(sc_blk* b) { return get_u32(b->pc->module->hdr, em_hdr::state); }
void set_header_status(sc_blk* b, uint32_t st) { put_u32(b->pc->module->hdr, em_hdr::state, st); }

int fail(sc_blk* b, uint32_t st) {
    b->status = st;
    sc_cmpl_err(b, st);
    return 0;
}

bool blank(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ')
            return false;
    return true;
}

uint8_t* place(sc_blk* b, ii_op op, uint16_t size) {
    uint8_t* p = sc_alloc_inst(size, nullptr, b);
    if (p != nullptr)
        put_u16(p, ilf::opcode, op);
    return p;
}

// The application of the statement; false with the abort of an unknown
// application emitted (the statement counts as compiled).
bool application(sc_blk* b, const uint8_t* ap, file_ref& f) {
    std::memcpy(f.ap, ap, 3);
    const uint32_t keep = header_status(b);
    f.cap = pc_ap(b->pc, f.ap);
    if (f.cap != nullptr)
        return true;
    set_header_status(b, keep);
    bld_abort(b, ST_NO_AP);
    return false;
}

// The field or file of a newer form: a field of a file names its file and
// gives the statement its segment list.
void field_or_file(sc_blk* b, const uint8_t* name22, file_ref& f) {
    std::memcpy(f.name, name22, 8);
    f.part.assign(4, 0);
    uint8_t ce[celem::size];
    const uint32_t keep = header_status(b);
    char name[22];
    std::memcpy(name, name22, 22);
    if (pc_fld(f.ap, name, 0, ce, b->pc) == 1 && ce[delem::cls] == '0') {
        std::memcpy(f.name, ce + delem::file.off, 8);
        const uint32_t n = pc_seg_list(b->pc, ce, nullptr);
        if (n >= 4) {
            f.part.assign(n, 0);
            pc_seg_list(b->pc, ce, f.part.data());
        }
    }
    set_header_status(b, keep);
}

// The compiled file record; false after the error 102450.
bool compiled_file(sc_blk* b, file_ref& f) {
    const uint32_t keep = header_status(b);
    if (pc_fi(f.cap, f.name, f.cfi, b->pc) != 1) {
        set_header_status(b, keep);
        fail(b, ST_NO_FILE);
        return false;
    }
    return true;
}

// Marks the file's use in its compiled record: the access bits and, for an
// update by a process of a record-handling type, bit 64 of byte 49.
void mark_use(sc_blk* b, file_ref& f, uint8_t bits, bool update) {
    arb* a = b->pc->module->sub[EMS_CFI];
    uint8_t rec[ccfi::size];
    std::memcpy(rec, f.cfi, sizeof rec);
    PROTO_FULL(a, 0, rec);
    a->rec_len = ccfi::size;
    a->flags = AF_EXACT | AF_HOLD;
    if (fm_read(a) != 1)
        checkstat(a->status, "bad cfi read", "SCFILE", __LINE__);
    rec[ccfi::access] = static_cast<uint8_t>(rec[ccfi::access] | bits);
    const uint8_t t = b->pc->proc != nullptr ? b->pc->proc[proc_rec::ptype] : 0;
    if (update && (t == PT_OUTPUT || t == PT_ACTION || t == PT_QUERY || t == PT_UPDATE))
        rec[CFI_UPDATED] = static_cast<uint8_t>(rec[CFI_UPDATED] | UPDATED_BIT);
    a->rec = rec;
    a->flags = 0;
    if (fm_rewrite(a) != 1)
        checkstat(a->status, "bad cfi rewrite", "SCFILE", __LINE__);
    a->rec = nullptr;
    std::memcpy(f.cfi, rec, sizeof rec);
}

// A file that the process tests, opens or creates itself is not required
// at the start of the process: the start phase leaves a file it cannot
// open closed instead of ending the process.
void not_required(sc_blk* b, file_ref& f) {
    arb* a = b->pc->module->sub[EMS_CFI];
    uint8_t rec[ccfi::size];
    std::memcpy(rec, f.cfi, sizeof rec);
    PROTO_FULL(a, 0, rec);
    a->rec_len = ccfi::size;
    a->flags = AF_EXACT | AF_HOLD;
    if (fm_read(a) != 1)
        checkstat(a->status, "bad cfi read", "SCFILE", __LINE__);
    put_u32(rec, ccfi::one, 0);
    a->rec = rec;
    a->flags = 0;
    if (fm_rewrite(a) != 1)
        checkstat(a->status, "bad cfi rewrite", "SCFILE", __LINE__);
    a->rec = nullptr;
    std::memcpy(f.cfi, rec, sizeof rec);
}

// A file of a built-in application other than "0LA" is updated only by a
// utility application (its parameter record says "UTL") or in maintenance.
bool update_allowed(sc_blk* b, const file_ref& f) {
    if (!IS_BOB_AP(f.ap) || std::memcmp(f.ap, "0LA", 3) == 0)
        return true;
    if (std::getenv("TWO_NUNS") != nullptr)
        return true;
    const uint8_t* parm = pi_get_dparm(b->pc->ap, b->pc->ver);
    constexpr std::size_t UTL = 178;
    return parm != nullptr && std::memcmp(parm + UTL, "UTL", 3) == 0;
}

bool kind_ok(sc_blk* b, const file_ref& f) {
    const uint8_t k = f.cfi[ccfi::kind];
    if (k == FDB_KIND_DISK || k == FDB_KIND_MEMORY)
        return true;
    fail(b, ST_BAD_KIND);
    return false;
}

// The data-area numbers of the file area and of the read-loop area.
uint32_t file_area(sc_blk* b, const file_ref& f) { return pc_get_ira(b->pc, f.ap, get_u32(f.cfi, ccfi::key_ano), 1, 0); }
uint32_t loop_area(sc_blk* b, const file_ref& f) { return pc_get_ira(b->pc, f.ap, get_u32(f.cfi, ccfi::key_ano), 5, 0); }

// The access flags of a hold digit; false after 102670.
bool access_flags(sc_blk* b, uint8_t hold, uint32_t* flags) {
    static constexpr uint32_t by_hold[3] = {0, 64, 192};
    if (hold > 2)
        return fail(b, ST_BAD_HOLD), false;
    *flags = by_hold[hold];
    return true;
}

bool option_ok(sc_blk* b, uint8_t option) {
    if (option < 4)
        return true;
    fail(b, ST_BAD_OPTION);
    return false;
}

// The key field of a keyed read: a key of this file (its key membership
// below 255 and its file the statement's).  False after 103000.
bool key_field(sc_blk* b, const file_ref& f, const uint8_t* name22, uint8_t* ce) {
    char name[22];
    std::memcpy(name, name22, 22);
    const uint32_t keep = header_status(b);
    const bool ok = pc_fld(f.ap, name, 0, ce, b->pc) == 1 && ce[delem::key_member] < 255 &&
                    std::memcmp(ce + delem::file.off, f.name, 8) == 0;
    set_header_status(b, keep);
    if (!ok)
        fail(b, ST_NOT_A_KEY);
    return ok;
}

// Copies the field part (its pairs and the end pair) into an instruction.
void put_part(uint8_t* p, std::size_t size_at, std::size_t part_at, const file_ref& f) {
    const uint32_t n = static_cast<uint32_t>(f.part.size() - 4);
    put_u32(p, size_at, n);
    std::memcpy(p + part_at, f.part.data(), f.part.size());
}

uint16_t with_part(std::size_t fixed, const file_ref& f) {
    return static_cast<uint16_t>(fixed + f.part.size() - 4);
}

// The first steps of the statements that name a file by application and
// file name (older layout).
bool named_file(sc_blk* b, const uint8_t* op, file_ref& f, bool* compiled) {
    *compiled = false;
    if (!application(b, op + fs_op::ap.off, f)) {
        *compiled = true;
        return false;
    }
    std::memcpy(f.name, op + fs_op::file.off, 8);
    f.part.assign(4, 0);
    return compiled_file(b, f);
}

// The first steps of the newer forms: application, field or file, file.
bool newer_file(sc_blk* b, const uint8_t* op, file_ref& f, bool* compiled) {
    *compiled = false;
    if (!application(b, op + rw_op::ap.off, f)) {
        *compiled = true;
        return false;
    }
    field_or_file(b, op + rw_op::name.off, f);
    return compiled_file(b, f);
}

uint8_t yes_no(uint8_t c, uint8_t blank_is) { return c == ' ' ? blank_is : c; }

// A stored field operand of the name (22 characters) in the application,
// or a constant when ap is null; the whole field.
void make_opnd(uint8_t* op, const char* ap, const uint8_t* name22) {
    std::memset(op, ' ', sc_opnd::size);
    put_i16(op, sc_opnd::occ, 0);
    put_u16(op, sc_opnd::occ_kind, OCC_NONE);
    if (ap != nullptr)
        std::memcpy(op + sc_opnd::ap.off, ap, 3);
    std::memcpy(op + sc_opnd::name.off, name22, sc_opnd::name.len);
}

bool digits_only(const uint8_t* p, std::size_t n) {
    while (n > 0 && p[n - 1] == ' ')
        --n;
    if (n == 0)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// The record number of a read by number into register 1: the key text as
// a number constant (binary, 4 bytes), or, when it is no number, a field
// of the file's application of that name.  False after the error (103010
// when the text is neither).
bool record_number(sc_blk* b, const file_ref& f, const uint8_t* key22, uint8_t* ce) {
    uint8_t op[sc_opnd::size];
    int kind = 0;
    if (digits_only(key22, rw_op::key.len)) {
        make_opnd(op, nullptr, key22);
        INIT_NUM_ELEM(ce, RECNO_LEN, RECNO_DIGITS);
        if (sc_cmpl_opnd(b, op, ce, 1, &kind, 2) == 1)
            return true;
        return fail(b, ST_NOT_NUMERIC), false;
    }
    make_opnd(op, f.ap, key22);
    const uint32_t keep = header_status(b);
    if (sc_cmpl_opnd(b, op, ce, 1, &kind, 3) == 1)
        return true;
    set_header_status(b, keep);
    return fail(b, ST_NOT_NUMERIC), false;
}

}  // namespace

int cmpl_if_exist(sc_blk* b, uint8_t* stmt) {
    b->status = ST_IF_EXIST;
    const uint8_t* op = stmt + OPND;
    const uint8_t option = op[fs_op::b11];
    if (!option_ok(b, option))
        return 0;
    file_ref f;
    uint32_t file = 0;
    uint8_t unknown = 1;
    std::memcpy(f.ap, op + fs_op::ap.off, 3);
    std::memcpy(f.name, op + fs_op::file.off, 8);
    const uint32_t keep = header_status(b);
    f.cap = pc_ap(b->pc, f.ap);
    if (f.cap != nullptr && pc_fi(f.cap, f.name, f.cfi, b->pc) == 1) {
        file = file_area(b, f);
        unknown = 0;
        not_required(b, f);
    }
    set_header_status(b, keep);
    uint8_t* p = place(b, OP_IF_EXIST, if_exist_i::size);
    if (p == nullptr)
        return fail(b, ST_IF_EXIST);
    put_u32(p, shift_file::shift, b->tf_shift);
    put_u32(p, shift_file::file, file);
    p[if_exist_i::option] = option;
    p[if_exist_i::unknown] = unknown;
    return 1;
}

int cmpl_create(sc_blk* b, uint8_t* stmt) {
    b->status = ST_CREATE;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!named_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    const uint8_t flag = yes_no(op[fs_op::b11], '0');
    if (flag != '0' && flag != '1')
        return fail(b, ST_BAD_SHARE);
    if (!option_ok(b, op[fs_op::b12]))
        return 0;
    const uint8_t kind = op[fs_op::b13];
    if (kind != ' ' && (kind < 1 || kind > 3) && (kind < '1' || kind > '3'))
        return fail(b, ST_BAD_KIND);
    if (!kind_ok(b, f))
        return 0;
    mark_use(b, f, ACC_ALL, false);
    not_required(b, f);
    uint8_t* p = place(b, OP_CREATE, create_i::size);
    if (p == nullptr)
        return fail(b, ST_CREATE);
    put_u32(p, shift_file::shift, b->tf_shift);
    put_u32(p, shift_file::file, file_area(b, f));
    p[create_i::flag] = flag;
    p[create_i::option] = op[fs_op::b12];
    p[create_i::kind] = kind;
    return 1;
}

int cmpl_scratch(sc_blk* b, uint8_t* stmt) {
    b->status = ST_SCRATCH;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!named_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    if (!option_ok(b, op[fs_op::b11]) || !kind_ok(b, f))
        return 0;
    uint8_t* p = place(b, OP_SCRATCH, scratch_i::size);
    if (p == nullptr)
        return fail(b, ST_SCRATCH);
    put_u32(p, shift_file::shift, b->tf_shift);
    put_u32(p, shift_file::file, file_area(b, f));
    p[scratch_i::option] = op[fs_op::b11];
    p[scratch_i::flag] = op[fs_op::b12];
    return 1;
}

int cmpl_open(sc_blk* b, uint8_t* stmt) {
    b->status = ST_OPEN;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!named_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    const uint8_t flag = yes_no(op[fs_op::b11], '0');
    if (flag != '0' && flag != '1')
        return fail(b, ST_BAD_SHARE);
    if (!option_ok(b, op[fs_op::b12]) || !kind_ok(b, f))
        return 0;
    mark_use(b, f, ACC_ALL, false);
    not_required(b, f);
    // A file of the old layout of a restructure ("0DO") is opened where the
    // current record of the path file "OLDPATH " of "0LA" says: the
    // instruction refers to that file too.  The path file is only read
    // through its record area, so its start needs no open.
    uint32_t path_area = 0;
    if (std::memcmp(f.ap, "0DO", 3) == 0) {
        file_ref path;
        if (!application(b, reinterpret_cast<const uint8_t*>("0LA"), path))
            return 1;
        std::memcpy(path.name, "OLDPATH ", 8);
        path.part.assign(4, 0);
        if (!compiled_file(b, path))
            return 0;
        mark_use(b, path, ACC_READ, false);
        not_required(b, path);
        path_area = file_area(b, path);
    }
    uint8_t* p = place(b, OP_OPEN, open_i::size);
    if (p == nullptr)
        return fail(b, ST_OPEN);
    put_u32(p, shift_file::shift, b->tf_shift);
    put_u32(p, shift_file::file, file_area(b, f));
    put_u32(p, open_i::path, path_area);
    p[open_i::flag] = flag;
    p[open_i::option] = op[fs_op::b12];
    p[open_i::memory] = op[fs_op::b13] == '1' ? '1' : '0';
    return 1;
}

int cmpl_close(sc_blk* b, uint8_t* stmt) {
    b->status = ST_CLOSE;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!named_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    const uint8_t flag = yes_no(op[fs_op::b11], '1');
    if (flag != '0' && flag != '1')
        return fail(b, ST_BAD_CLOSE);
    if (!kind_ok(b, f))
        return 0;
    uint8_t* p = place(b, OP_CLOSE, close_i::size);
    if (p == nullptr)
        return fail(b, ST_CLOSE);
    put_u32(p, close_i::file, file_area(b, f));
    p[close_i::flag] = flag;
    return 1;
}

int cmpl_delete(sc_blk* b, uint8_t* stmt) {
    b->status = ST_DELETE;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!named_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    if (!update_allowed(b, f))
        return fail(b, ST_NO_UPDATE);
    if (!kind_ok(b, f))
        return 0;
    if (f.cfi[ccfi::org] == FDB_ORG_SINGLE || f.cfi[ccfi::org] == FDB_ORG_SEQUENTIAL)
        return fail(b, ST_DELETE_ORG);
    mark_use(b, f, ACC_DELETE, true);
    uint8_t* p = place(b, OP_DELETE, delete_i::size);
    if (p == nullptr)
        return fail(b, ST_DELETE);
    put_u32(p, delete_i::file, file_area(b, f));
    return 1;
}

namespace {

int write_or_rewrite(sc_blk* b, uint8_t* stmt, bool rewrite) {
    const uint32_t on_entry = rewrite ? ST_REWRITE : ST_WRITE;
    b->status = on_entry;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!newer_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    if (!update_allowed(b, f))
        return fail(b, ST_NO_UPDATE);
    const uint8_t option = op[rw_op::hold];
    if (!option_ok(b, option) || !kind_ok(b, f))
        return 0;
    if (rewrite && f.cfi[ccfi::var_len] != 0 &&
        (f.cfi[ccfi::org] == FDB_ORG_SINGLE || f.cfi[ccfi::org] == FDB_ORG_SEQUENTIAL))
        return fail(b, ST_BAD_VAR_REWRITE);
    mark_use(b, f, rewrite ? ACC_REWRITE : ACC_WRITE, true);
    uint8_t* p = place(b, rewrite ? OP_REWRITE : OP_WRITE, with_part(write_i::fixed, f));
    if (p == nullptr)
        return fail(b, on_entry);
    put_u32(p, shift_file::shift, b->tf_shift);
    put_u32(p, shift_file::file, file_area(b, f));
    p[write_i::option] = option;
    put_part(p, write_i::part_size, write_i::part, f);
    return 1;
}

}  // namespace

int cmpl_write(sc_blk* b, uint8_t* stmt) { return write_or_rewrite(b, stmt, false); }
int cmpl_rewrite(sc_blk* b, uint8_t* stmt) { return write_or_rewrite(b, stmt, true); }

int cmpl_read(sc_blk* b, uint8_t* stmt) {
    b->status = ST_READ;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!newer_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    uint32_t access = 0;
    if (!access_flags(b, op[rw_op::hold], &access) || !option_ok(b, op[rw_op::fail]) || !kind_ok(b, f))
        return 0;
    uint16_t key_len = 0, key_off = 0;
    uint8_t key_no = 0, key_type = 0;
    const uint8_t* key = op + rw_op::key.off;
    switch (f.cfi[ccfi::org]) {
    case FDB_ORG_SINGLE:
        if (!blank(key, rw_op::key.len))
            return fail(b, ST_KEY_NOT_BLANK);
        break;
    case FDB_ORG_SEQUENTIAL: {
        uint8_t ce[celem::size] = {};
        if (!record_number(b, f, key, ce))
            return 0;
        key_len = get_u16(ce, delem::length);
        key_type = ce[delem::type];
        break;
    }
    default:
        if (!blank(key, rw_op::key.len)) {
            uint8_t ce[celem::size];
            if (!key_field(b, f, key, ce))
                return 0;
            key_len = get_u16(ce, delem::length);
            key_off = get_u16(ce, delem::offset);
            key_no = ce[delem::key_slot];
            key_type = ce[delem::type];
        }
        break;
    }
    mark_use(b, f, ACC_READ, false);
    uint8_t* p = place(b, OP_READ, with_part(read_i::fixed, f));
    if (p == nullptr)
        return fail(b, ST_READ);
    put_u32(p, shift_file::shift, b->tf_shift);
    put_u32(p, shift_file::file, file_area(b, f));
    put_u16(p, read_i::key_len, key_len);
    put_u16(p, read_i::key_off, key_off);
    p[read_i::key_no] = key_no;
    p[read_i::key_type] = key_type;
    put_u32(p, read_i::access, access);
    p[read_i::option] = op[rw_op::fail];
    put_part(p, read_i::part_size, read_i::part, f);
    return 1;
}

int cmpl_readnext(sc_blk* b, uint8_t* stmt) {
    b->status = ST_READNEXT;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!newer_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    uint32_t access = 0;
    if (!access_flags(b, op[rw_op::hold], &access) || !option_ok(b, op[rw_op::fail]) || !kind_ok(b, f))
        return 0;
    const uint8_t org = f.cfi[ccfi::org];
    if (org == FDB_ORG_SINGLE)
        return fail(b, ST_NOT_SEQ);
    const uint8_t* key = op + rw_op::key.off;
    const bool with_key = !blank(key, rw_op::key.len);
    if (org == FDB_ORG_SEQUENTIAL && with_key)
        return fail(b, ST_RECNO_KEY);
    uint8_t ce[celem::size] = {};
    if (with_key && !key_field(b, f, key, ce))
        return 0;
    mark_use(b, f, ACC_READ, false);
    const uint32_t loop = loop_area(b, f);
    uint8_t* p = place(b, OP_READNEXT, with_part(readnext_i::fixed, f));
    if (p == nullptr)
        return fail(b, ST_READNEXT);
    put_u32(p, shift_file::shift, b->tf_shift);
    put_u32(p, shift_file::file, file_area(b, f));
    put_u32(p, readnext_i::loop, loop);
    put_u16(p, readnext_i::key_len, with_key ? get_u16(ce, delem::length) : 0);
    put_u16(p, readnext_i::key_off, with_key ? get_u16(ce, delem::offset) : 0);
    p[readnext_i::no_key] = with_key ? '0' : '1';
    p[readnext_i::key_no] = with_key ? ce[delem::key_slot] : 0;
    put_u32(p, readnext_i::access, access);
    p[readnext_i::option] = op[rw_op::fail];
    put_part(p, readnext_i::part_size, readnext_i::part, f);
    return 1;
}

int cmpl_beg_read(sc_blk* b, uint8_t* stmt) {
    b->status = ST_BEG_READ;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!newer_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    uint32_t access = 0;
    if (!access_flags(b, op[rw_op::hold], &access) || !kind_ok(b, f))
        return 0;
    const uint8_t org = f.cfi[ccfi::org];
    if (org == FDB_ORG_SINGLE)
        return fail(b, ST_LOOP_ORG);
    const uint8_t* key = op + rw_op::loop_key.off;
    const bool with_key = !blank(key, rw_op::loop_key.len);
    if (org == FDB_ORG_SEQUENTIAL && with_key)
        return fail(b, ST_RECNO_KEY);
    uint8_t ce[celem::size] = {};
    if (with_key && !key_field(b, f, key, ce))
        return 0;
    mark_use(b, f, ACC_READ, false);
    const uint32_t file = file_area(b, f), loop = loop_area(b, f);
    uint8_t* s = place(b, OP_BEG_READ_START, with_part(brs_i::fixed, f));
    if (s == nullptr)
        return fail(b, ST_BEG_READ);
    put_u32(s, brs_i::file, file);
    put_u32(s, brs_i::loop, loop);
    put_u16(s, brs_i::key_len, with_key ? get_u16(ce, delem::length) : 0);
    put_u16(s, brs_i::key_off, with_key ? get_u16(ce, delem::offset) : 0);
    s[brs_i::key_no] = with_key ? ce[delem::key_slot] : 0;
    put_part(s, brs_i::part_size, brs_i::part, f);
    uint8_t* p = place(b, OP_BEG_READ, with_part(br_i::fixed, f));
    if (p == nullptr)
        return fail(b, ST_BEG_READ);
    put_u32(p, br_i::file, file);
    put_u32(p, br_i::loop, loop);
    put_u32(p, br_i::exit, 0);
    put_u32(p, br_i::access, access);
    put_part(p, br_i::part_size, br_i::part, f);
    // The exit target joins the read block of this file; END READ fills it.
    for (read_block& r : read_blocks)
        if (r.b == b && r.module == b->pc->module && std::memcmp(r.ap, f.ap, 3) == 0 &&
            std::memcmp(r.name, f.name, 8) == 0) {
            r.exits.push_back(p + br_i::exit);
            return 1;
        }
    read_block r{b, b->pc->module, {}, {}, {p + br_i::exit}};
    std::memcpy(r.ap, f.ap, 3);
    std::memcpy(r.name, f.name, 8);
    read_blocks.push_back(r);
    return 1;
}

int cmpl_end_read(sc_blk* b, uint8_t* stmt) {
    b->status = ST_END_READ;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    bool compiled;
    if (!newer_file(b, op, f, &compiled))
        return compiled ? 1 : 0;
    const uint8_t org = f.cfi[ccfi::org];
    if (org != FDB_ORG_SEQUENTIAL && org != FDB_ORG_KEYED)
        return fail(b, ST_LOOP_ORG);
    auto found = read_blocks.end();
    for (auto it = read_blocks.begin(); it != read_blocks.end(); ++it)
        if (it->b == b && it->module == b->pc->module && std::memcmp(it->ap, f.ap, 3) == 0 &&
            std::memcmp(it->name, f.name, 8) == 0)
            found = it;
    if (found == read_blocks.end())
        return fail(b, ST_END_READ);
    uint8_t* p = place(b, OP_END_READ, with_part(er_i::fixed, f));
    if (p == nullptr)
        return fail(b, ST_END_READ);
    put_u32(p, er_i::loop, loop_area(b, f));
    put_part(p, er_i::part_size, er_i::part, f);
    const uint32_t after = sc_position(b);
    for (uint8_t* exit : found->exits)
        put_u32(exit, 0, after);
    read_blocks.erase(found);
    return 1;
}

int cmpl_commit(sc_blk* b, uint8_t*) {
    b->status = 0;
    if (place(b, OP_COMMIT, COMMIT_SIZE) == nullptr)
        return fail(b, SC_ERR_NO_INST);
    return 1;
}

namespace {

bool numeric_type(uint8_t t) { return t == 12 || t == 8 || t == 5; }

// BEG AT and END AT: the key of a range end into register 1 and its
// segments.  A key that is a group of members spread over the record
// (element type 2) is taken from the record area of its file, one segment
// per member; any other key is one segment of its own length.
int range_end(sc_blk* b, uint8_t* stmt, bool begin) {
    const uint32_t on_entry = begin ? ST_BEG_AT : ST_END_AT;
    b->status = on_entry;
    const uint8_t* op = stmt + OPND;
    file_ref f;
    if (!application(b, op + at_op::ap.off, f))
        return 1;
    std::memcpy(f.name, op + at_op::file.off, 8);
    f.part.assign(4, 0);
    if (!compiled_file(b, f))
        return 0;
    const uint8_t access = op[at_op::access];
    if (access != AT_START && access != AT_FROM)
        return fail(b, ST_BAD_ACCESS);
    const uint8_t org = f.cfi[ccfi::org];
    if (org == FDB_ORG_SINGLE)
        return fail(b, ST_NOT_SEQ);
    if (!kind_ok(b, f))
        return 0;
    // The key, described without a register first.
    const uint8_t* key = op + at_op::key;
    uint8_t ce[celem::size] = {};
    if (org == FDB_ORG_SEQUENTIAL)
        INIT_NUM_ELEM(ce, RECNO_LEN, RECNO_DIGITS);
    else
        INIT_ALP_ELEM(ce, 22);
    int kind = 0;
    if (sc_cmpl_opnd(b, key, ce, 0, &kind, 2) != 1) {
        if (b->status == PC_ERR_UNKNOWN_AP)
            return 1;
        sc_cmpl_err(b, b->status);
        return 0;
    }
    if (org == FDB_ORG_SEQUENTIAL && !numeric_type(ce[delem::type]))
        return fail(b, ST_NOT_NUMERIC);
    const uint16_t key_len = get_u16(ce, delem::length);
    std::vector<uint8_t> segs;  // {offset, length} pairs
    uint8_t single = 0;
    if (ce[delem::kind] == 2 && ce[delem::type] == 2 && b->pc != nullptr) {
        const uint32_t n = pc_seg_list(b->pc, ce, nullptr);
        if (n < 4 || (n - 4) / 4 > MAX_KEY_SEGS)
            return fail(b, on_entry);
        segs.assign(n, 0);
        pc_seg_list(b->pc, ce, segs.data());
        segs.resize(n - 4);
        uint8_t cfi[ccfi::size] = {};
        pc_cap* cap = pc_ap(b->pc, reinterpret_cast<const char*>(ce + celem::ap.off));
        if (cap == nullptr ||
            pc_fi(cap, reinterpret_cast<const char*>(ce + delem::file.off), cfi, b->pc) != 1)
            return fail(b, on_entry);
        const uint32_t rec = pc_get_ira(b->pc, reinterpret_cast<const char*>(ce + celem::ap.off),
                                        get_u32(cfi, ccfi::rec_ano), 0, 0);
        if (bld_ira(b, &rec, 1) != 1)
            return fail(b, on_entry);
    } else {
        if (sc_cmpl_opnd(b, key, ce, 1, &kind, 2) != 1) {
            sc_cmpl_err(b, b->status);
            return 0;
        }
        segs.assign(4, 0);
        put_u16(segs.data(), 2, key_len);
        single = 1;
    }
    const std::size_t k = segs.size() / 4;
    uint8_t* p = place(b, begin ? OP_BEG_AT : OP_END_AT, static_cast<uint16_t>(at_i::fixed + at_i::seg_size * k));
    if (p == nullptr)
        return fail(b, on_entry);
    put_u32(p, at_i::file, file_area(b, f));
    put_u16(p, at_i::key_len, key_len);
    put_u32(p, at_i::mode, access == AT_FROM ? AT_MODE_AFTER : 0);
    p[at_i::segs] = static_cast<uint8_t>(k);
    p[at_i::single] = single;
    for (std::size_t i = 0; i < k; ++i) {
        uint8_t* seg = p + at_i::seg + at_i::seg_size * i;
        put_u16(seg, at_i::seg_off, get_u16(segs.data(), 4 * i));
        put_u16(seg, at_i::seg_len, get_u16(segs.data(), 4 * i + 2));
    }
    return 1;
}

// The savepoint name into register 1 (text of 30 characters).
bool savepoint_name(sc_blk* b, const uint8_t* op) {
    uint8_t ce[celem::size] = {};
    INIT_ALP_ELEM(ce, SAVEPNT_NAME_LEN);
    int kind = 0;
    return sc_cmpl_opnd(b, op + sp_op::name, ce, 1, &kind, 6) == 1;
}

}  // namespace

int cmpl_beg_at(sc_blk* b, uint8_t* stmt) { return range_end(b, stmt, true); }
int cmpl_end_at(sc_blk* b, uint8_t* stmt) { return range_end(b, stmt, false); }

int cmpl_rollback(sc_blk* b, uint8_t* stmt) {
    b->status = 0;
    const uint8_t* op = stmt + OPND;
    const bool named = !blank(op + sp_op::name_text, 1);
    if (named && !savepoint_name(b, op)) {
        if (b->status == PC_ERR_UNKNOWN_AP)
            return 1;
        return fail(b, b->status);
    }
    uint8_t* p = place(b, OP_ROLLBACK, ii_op_len(OP_ROLLBACK));
    if (p == nullptr)
        return fail(b, SC_ERR_NO_INST);
    p[rollback_i::all] = named ? 0 : 1;
    return 1;
}

int cmpl_savepnt(sc_blk* b, uint8_t* stmt) {
    b->status = 0;
    if (!savepoint_name(b, stmt + OPND)) {
        if (b->status == PC_ERR_UNKNOWN_AP)
            return 1;
        return fail(b, b->status);
    }
    if (place(b, OP_SAVEPOINT, ii_op_len(OP_SAVEPOINT)) == nullptr)
        return fail(b, SC_ERR_NO_INST);
    return 1;
}

// The legacy lower-case forms: the statement in its newer form, compiled by
// the routine of the newer code.  The statement buffer keeps the stored
// form.
int cmpl_old_file(sc_blk* b, uint8_t* stmt) {
    uint8_t rec[dstmt::size];
    std::memcpy(rec, stmt, sizeof rec);
    if (se_upgrade_stmt(rec) != 1)
        return fail(b, SC_ERR_UNKNOWN_CODE);
    sc_cmpl_fn fn = sc_routine(get_u16(rec, dstmt::code));
    if (fn == nullptr)
        return fail(b, SC_ERR_UNKNOWN_CODE);
    return fn(b, rec);
}

int sc_pass_file(sc_blk* b, const uint8_t* ap, const uint8_t* name8, uint8_t area_type, int mark, uint32_t* rec_len) {
    file_ref f;
    if (!application(b, ap, f))
        return 2;
    std::memcpy(f.name, name8, 8);
    f.part.assign(4, 0);
    const uint32_t keep = header_status(b);
    if (pc_fi(f.cap, f.name, f.cfi, b->pc) != 1) {
        set_header_status(b, keep);
        b->status = ST_NO_FILE;
        return 0;
    }
    if (mark)
        mark_use(b, f, ACC_ALL, false);
    const uint32_t ano = get_u32(f.cfi, area_type == 1 ? ccfi::key_ano : ccfi::rec_ano);
    const uint32_t ref = pc_get_ira(b->pc, f.ap, ano, area_type, 0);
    if (bld_ira(b, &ref, 1) != 1) {
        b->status = SC_ERR_NO_INST;
        return 0;
    }
    *rec_len = get_u16(f.cfi, ccfi::rec_len);
    return 1;
}
