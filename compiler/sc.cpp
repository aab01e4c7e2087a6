// The statement compiler driver: the instruction file and its allocator,
// the walk over the event points of a statement file with one TOC record
// per event point and one trap block per statement, and the dispatch of
// each statement to the compile routine of its code.
//
// Code references count INST records from 0, as the interpreter and the
// module file do; record r of a reference is record number r + 1 of the
// in-memory instruction file.
#include "compiler/sc.h"

#include <cstring>

#include "compiler/ib.h"
#include "compiler/pc.h"
#include "design/se.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "foundation/mm.h"
#include "interp/iiops.h"
#include "process/em.h"
#include "process/pi.h"

namespace {

constexpr const char* MODULE = "SC";

mm_pool* sc_pool = nullptr;

// Set by any statement that fails, for the whole compile (a COPY body
// compiled in the middle of one keeps the outer compile's failure).
bool sc_failed = false;

// The routines of statement codes 0 to 116; a code without one is reported
// as not supported (300340).  The routines of the statement families are
// added with their instruction builders.
constexpr sc_cmpl_fn routines[SC_CODES] = {
    /*   0 *        */ cmpl_comment,
    /*   1 **       */ cmpl_comment,
    /*   2 ACTION   */ nullptr,
    /*   3 AND      */ nullptr,
    /*   4 APPEND   */ cmpl_append,
    /*   5 AT FIELD */ nullptr,
    /*   6 BEG AT   */ nullptr,
    /*   7 BEG LOOP */ nullptr,
    /*   8 beg read */ nullptr,
    /*   9 BLANK    */ nullptr,
    /*  10 BLINK    */ nullptr,
    /*  11 BRIGHT   */ nullptr,
    /*  12 CALC     */ nullptr,
    /*  13 CALL     */ nullptr,
    /*  14 CANCEL   */ nullptr,
    /*  15 CLOSE    */ nullptr,
    /*  16 CNV BIN  */ nullptr,
    /*  17 CNV FLT  */ cmpl_noop,
    /*  18 CNV TEXT */ nullptr,
    /*  19 CNV ZONE */ cmpl_noop,
    /*  20 COMPUTE  */ nullptr,
    /*  21 COPY     */ nullptr,
    /*  22 CREATE   */ nullptr,
    /*  23 DATE ADD */ nullptr,
    /*  24 DATE BTW */ nullptr,
    /*  25 DEFINE   */ nullptr,
    /*  26 DELETE   */ nullptr,
    /*  27 DIM      */ nullptr,
    /*  28 DISPLAY  */ nullptr,
    /*  29 END      */ cmpl_end,
    /*  30 END AT   */ nullptr,
    /*  31 END LOOP */ nullptr,
    /*  32 END PROC */ cmpl_end_proc,
    /*  33 end read */ nullptr,
    /*  34 ERROR    */ nullptr,
    /*  35 EXIT     */ cmpl_exit,
    /*  36 GOSUB    */ nullptr,
    /*  37 GOTO     */ nullptr,
    /*  38 IF       */ nullptr,
    /*  39 IF EXIST */ nullptr,
    /*  40 INPUT    */ nullptr,
    /*  41 INVERSE  */ nullptr,
    /*  42 LABEL    */ nullptr,
    /*  43 LOGOUT   */ cmpl_logout,
    /*  44 MENU     */ nullptr,
    /*  45 MESSAGE  */ nullptr,
    /*  46 NO INPUT */ nullptr,
    /*  47 NO TRACE */ cmpl_noop,
    /*  48 NO ULINE */ nullptr,
    /*  49 NORMAL   */ nullptr,
    /*  50 OK INPUT */ nullptr,
    /*  51 OPEN     */ nullptr,
    /*  52 OR       */ nullptr,
    /*  53 OUTPUT   */ nullptr,
    /*  54 OVERFLOW */ nullptr,
    /*  55 PASS     */ nullptr,
    /*  56 POSITION */ nullptr,
    /*  57 PRINT    */ nullptr,
    /*  58 QUERY    */ nullptr,
    /*  59 read     */ nullptr,
    /*  60 readnext */ nullptr,
    /*  61 RECEIVE  */ nullptr,
    /*  62 RESTORE  */ cmpl_store,
    /*  63 RETURN   */ nullptr,
    /*  64 rewrite  */ nullptr,
    /*  65 RUN      */ nullptr,
    /*  66 SCAN     */ nullptr,
    /*  67 SCRATCH  */ nullptr,
    /*  68 SELECT   */ nullptr,
    /*  69 SET      */ cmpl_set_stmt,
    /*  70 SET DATE */ nullptr,
    /*  71 SET DAY  */ nullptr,
    /*  72 SET MNTH */ nullptr,
    /*  73 SET TEMP */ cmpl_set_temp,
    /*  74 SET TOT  */ cmpl_set_tot,
    /*  75 STORE    */ cmpl_store,
    /*  76 SUBR     */ nullptr,
    /*  77 TIMEOUT  */ nullptr,
    /*  78 TOTAL    */ nullptr,
    /*  79 VERSION  */ cmpl_noop,
    /*  80 TRAP     */ nullptr,
    /*  81 ULINE    */ nullptr,
    /*  82 UNDEFINE */ nullptr,
    /*  83 WARNING  */ nullptr,
    /*  84 write    */ nullptr,
    /*  85 FREE ALL */ cmpl_noop,
    /*  86 DEBUG    */ cmpl_noop,
    /*  87 UPDATE   */ nullptr,
    /*  88 JOB      */ nullptr,
    /*  89 INQUIRY  */ nullptr,
    /*  90 STATUS   */ nullptr,
    /*  91 DISP     */ nullptr,
    /*  92 FONT     */ nullptr,
    /*  93 COLOR    */ nullptr,
    /*  94 PICTURE  */ nullptr,
    /*  95 BROWSE   */ nullptr,
    /*  96 VERIFY   */ nullptr,
    /*  97 GETATTR  */ nullptr,
    /*  98 PUTATTR  */ nullptr,
    /*  99 DELATTR  */ nullptr,
    /* 100 MOVEATTR */ nullptr,
    /* 101 GETATTRS */ nullptr,
    /* 102 PUTATTRS */ nullptr,
    /* 103 DELATTRS */ nullptr,
    /* 104 REFRESH  */ nullptr,
    /* 105 ENABLE   */ nullptr,
    /* 106 DISABLE  */ nullptr,
    /* 107 COMMIT   */ nullptr,
    /* 108 ROLLBACK */ nullptr,
    /* 109 SAVEPNT  */ nullptr,
    /* 110 READ     */ nullptr,
    /* 111 READNEXT */ nullptr,
    /* 112 BEG READ */ nullptr,
    /* 113 END READ */ nullptr,
    /* 114 WRITE    */ nullptr,
    /* 115 REWRITE  */ nullptr,
    /* 116 USE CC   */ nullptr,
};

uint8_t* stmt_buf(sc_blk* b) { return b->stmt != nullptr ? b->stmt->rec : nullptr; }

// Two statements of one event point agree in the owner, the frame number,
// the image, the child key byte and number and the event point (not in the
// frame key byte, the blank fillers or the sequence).
bool same_ep(const uint8_t* a, const uint8_t* b) {
    return a[dstmt::owner_type] == b[dstmt::owner_type] &&
           std::memcmp(a + dstmt::owner_name.off, b + dstmt::owner_name.off, dstmt::owner_name.len) == 0 &&
           get_u32(a, dstmt::frame_no) == get_u32(b, dstmt::frame_no) && a[dstmt::image_no] == b[dstmt::image_no] &&
           a[dstmt::child_key] == b[dstmt::child_key] && get_u32(a, dstmt::child_no) == get_u32(b, dstmt::child_no) &&
           a[dstmt::evt] == b[dstmt::evt];
}

// The next statement into the buffer; false at the end of the file.
bool next_stmt(sc_blk* b, const char* fail_text) {
    arb* a = b->stmt;
    a->flags = 0;
    if (fm_rdnxt(a) == 1)
        return b->stmt_key_len == 0 || std::memcmp(a->rec, b->stmt_key, b->stmt_key_len) == 0;
    if (a->status != FM_ST_NO_RECORD && a->status != FM_ST_NOT_FOUND)
        os_report(MODULE, __LINE__, "%s", fail_text);
    return false;
}

void write_small(arb* a, const uint8_t* rec, std::size_t len, const char* fail_text) {
    if (a == nullptr)
        return;
    uint8_t buf[12];
    std::memcpy(buf, rec, len);
    uint8_t* keep = a->rec;
    a->rec = buf;
    a->rec_len = static_cast<uint16_t>(len);
    a->data_len = 0;
    a->flags = 0;
    if (fm_write(a) != 1)
        os_report(MODULE, __LINE__, "%s", fail_text);
    a->rec = keep;
}

void write_trap(sc_blk* b, uint32_t pos, const uint8_t* stmt, uint8_t toc_evt, uint8_t ordinal) {
    uint8_t t[trap_blk::size] = {};
    put_u32(t, trap_blk::pos, pos);
    put_u32(t, trap_blk::seq, get_u32(stmt, dstmt::seq));
    put_u16(t, trap_blk::evt, toc_evt);
    t[trap_blk::ordinal] = ordinal;
    write_small(b->trap, t, sizeof t, "Trap write failed");
    ++b->trap_count;
}

bool blank_cols(const char* c) { return std::memcmp(c, "     ", 5) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Start-up, the instruction file and its allocator.
// ---------------------------------------------------------------------------

void sc_init() {
    if (sc_pool == nullptr)
        sc_pool = mm_create_pool(" SC_POOL   ", com->sess_scope);
}

int sc_create_inst_fi(sc_cmpl_blk* b) {
    INIT_IN_FDB(&b->inst_fdb);
    b->inst_fdb.scope = 0;
    if (FM_CREATE(&b->inst_fdb, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || b->inst_fdb.req == nullptr) {
        checkstat(b->inst_fdb.status, "inst file create failed", MODULE, __LINE__);
        return 0;
    }
    b->inst = b->inst_fdb.req;
    b->rec_no = 0;
    b->ofs = 0;
    b->open = 0;
    b->written = 0;
    b->cur = nullptr;
    b->set_end = nullptr;
    for (auto& kind : b->loops)
        for (sc_loop_slot& s : kind)
            s = sc_loop_slot{};
    b->last_end = nullptr;
    if (b->alloc == nullptr)
        b->alloc = sc_alloc_inst_rec;
    if (b->err == nullptr && b->pc != nullptr)
        b->err = pc_add_cmpl_err;
    b->status = 0;
    return 1;
}

uint8_t* sc_alloc_inst_rec(uint16_t len, uint16_t len2, uint32_t* pos, sc_cmpl_blk* b) {
    if (b == nullptr || b->inst == nullptr)
        return nullptr;
    const uint16_t n = static_cast<uint16_t>((std::max(len, len2) + 3u) & ~3u);
    if (n == 0 || n > INST_REC_ROOM)
        return nullptr;
    for (;;) {
        if (b->cur == nullptr) {
            // A new zero-filled record, then the stored record itself, in
            // which the instructions are assembled (so that a later jump
            // target can still be written into an earlier record).
            arb* a = b->inst;
            uint8_t zero[INST_REC_LEN] = {};
            a->rec = zero;
            a->rec_len = INST_REC_LEN;
            a->data_len = 0;
            a->flags = 0;
            if (fm_write(a) != 1) {
                checkstat(a->status, "instructions file write failed", MODULE, __LINE__);
                return nullptr;
            }
            b->written = static_cast<uint16_t>(b->written + 1);
            a->rec = nullptr;
            a->rec_no = static_cast<uint32_t>(b->rec_no) + 1;
            a->flags = AF_BY_RECNO | AF_FAST;
            if (fm_read(a) != 1 || a->rec == nullptr || a->rec_len < INST_REC_LEN) {
                checkstat(a->status, "instructions file read failed", MODULE, __LINE__);
                return nullptr;
            }
            b->cur = a->rec;
            a->rec = nullptr;
        }
        if (b->ofs + n <= INST_REC_ROOM)
            break;
        // The link to the next record, and the instruction goes there.
        uint8_t* bnb = b->cur + b->ofs;
        put_u16(bnb, ilf::opcode, OP_BNB);
        bnb[ilf::flags] = 0;
        bnb[ilf::pad] = 0;
        put_u32(bnb, bnb_op::next, ii_code_ref(static_cast<uint16_t>(b->rec_no + 1), 0));
        ++b->rec_no;
        b->ofs = 0;
        b->cur = nullptr;
    }
    uint8_t* at = b->cur + b->ofs;
    if (pos != nullptr)
        *pos = ii_code_ref(b->rec_no, b->ofs);
    b->ofs = static_cast<uint16_t>(b->ofs + n);
    std::memset(at, 0, 4);
    return at;
}

uint8_t* sc_alloc_inst(uint16_t size, uint32_t* pos, sc_cmpl_blk* b) {
    if (b == nullptr || b->alloc == nullptr)
        return nullptr;
    uint8_t* p = b->alloc(size, size, pos, b);
    if (p != nullptr)
        std::memset(p, 0, 4);
    return p;
}

void sc_cmpl_err(sc_cmpl_blk* b, uint32_t msg) {
    if (b == nullptr || b->err == nullptr || b->stmt == nullptr || b->stmt->rec == nullptr)
        return;
    b->err(b->pc, PC_ERR_STMT, b->stmt->rec, msg, nullptr, 0);
}

sc_cmpl_fn sc_routine(uint16_t code) { return code < SC_CODES ? routines[code] : nullptr; }

// ---------------------------------------------------------------------------
// The walk.
// ---------------------------------------------------------------------------

int sc_cmpl(sc_cmpl_blk* b, int copy_mode) {
    if (b == nullptr || b->stmt == nullptr || b->stmt->rec == nullptr) {
        os_report(MODULE, __LINE__, "No statement file");
        return 0;
    }
    const bool was_failed = sc_failed;
    sc_failed = false;
    if (b->inst == nullptr) {
        if (sc_create_inst_fi(b) != 1)
            return 0;
        if (b->p != nullptr && b->p->module != nullptr)
            b->p->module->sub[EMS_INST] = b->inst;
    }
    if (b->alloc == nullptr)
        b->alloc = sc_alloc_inst_rec;
    if (b->err == nullptr && b->pc != nullptr)
        b->err = pc_add_cmpl_err;
    if (copy_mode == 0) {
        b->flags &= ~1u;
        for (uint32_t& e : b->entry)
            e = ii_code_ref(II_NO_CODE, 0);
    }
    uint8_t local_ordinal = 0;
    uint8_t* ordinal = b->ordinal != nullptr ? b->ordinal : &local_ordinal;
    for (;;) {
        uint8_t* rec = stmt_buf(b);
        if (get_u16(rec, dstmt::code) == SC_STAMP && !next_stmt(b, "sc_cmpl() - dstmt read failed"))
            break;
        const uint8_t evt = rec[dstmt::evt];
        if (copy_mode == 0 && evt < SC_ENTRIES)
            b->entry[evt] = sc_position(b);
        uint8_t toc[toc_rec::size] = {};
        if (evt != EVT_NO_TOC) {
            toc[toc_rec::evt] = evt;
            toc[toc_rec::ordinal] = (*ordinal)++;
            put_u16(toc, toc_rec::owner, b->owner_no);
            put_u32(toc, toc_rec::first, b->trap_count);
            ++b->toc_count;
        }
        const int more = cmpl_ep(b, copy_mode);
        if (evt != EVT_NO_TOC) {
            put_u32(toc, toc_rec::last, b->trap_count - 1);
            write_small(b->toc, toc, sizeof toc, "TOC write failed");
        }
        if (more == 0)
            break;
    }
    const bool failed = sc_failed;
    if (copy_mode != 0)
        sc_failed = sc_failed || was_failed;
    return failed ? 0 : 1;
}

int cmpl_ep(sc_cmpl_blk* b, int copy_mode) {
    uint8_t* rec = stmt_buf(b);
    uint8_t first[dstmt::size];
    std::memcpy(first, rec, sizeof first);
    const uint8_t evt = first[dstmt::evt];
    uint8_t ordinal = 0;
    if (b->ordinal != nullptr && *b->ordinal != 0)
        ordinal = static_cast<uint8_t>(*b->ordinal - 1);
    if (copy_mode == 0) {
        std::memset(b->prev_cols, ' ', 5);
        b->tf_shift = 10;
    }
    uint8_t last[dstmt::size];
    std::memcpy(last, rec, sizeof last);
    bool more = false;
    for (;;) {
        const char* cols = reinterpret_cast<const char*>(rec + dstmt::tf.off);
        const uint16_t code = get_u16(rec, dstmt::code);
        if (cols[0] == 'C' || cols[0] == '*') {
            // Switched off: a trap block of position 0 and nothing else.
            write_trap(b, 0, rec, evt, ordinal);
        } else {
            const bool plain = code == SC_LABEL || code == SC_COMMENT || code == SC_COMMENT2;
            bool tested = true;
            if (!plain) {
                if (std::memcmp(cols, b->prev_cols, 5) == 0) {
                    if (cols[0] == ' ')
                        b->tf_shift = 10;
                } else if (blank_cols(cols)) {
                    std::memcpy(b->prev_cols, cols, 5);
                    b->tf_shift = 10;
                } else {
                    // The truth-flag tests of the T/F columns come with the
                    // conditions of IF, AND and OR.
                    tested = false;
                }
            }
            if (evt != EVT_NO_TOC)
                write_trap(b, plain ? 0 : sc_position(b), rec, evt, ordinal);
            b->status = 0;
            sc_cmpl_fn fn = tested ? sc_routine(code) : nullptr;
            if (fn == nullptr) {
                sc_cmpl_err(b, SC_ERR_UNKNOWN_CODE);
                sc_failed = true;
            } else if (fn(b, rec) != 1) {
                sc_failed = true;
            }
        }
        std::memcpy(last, rec, sizeof last);
        if (!next_stmt(b, "cmpl_ep() - dstmt read failed"))
            break;
        if (!same_ep(first, rec)) {
            more = true;
            break;
        }
    }
    if (more && get_u16(rec, dstmt::code) == SC_STAMP)
        more = next_stmt(b, "cmpl_ep() - dstmt read failed");
    if (copy_mode != 0)
        return 0;
    // Close the event point with the last compiled statement in the buffer
    // (its errors are reported against it); the next event point's first
    // record is put back after.
    uint8_t next[dstmt::size];
    std::memcpy(next, rec, sizeof next);
    std::memcpy(rec, last, sizeof next);
    std::memset(b->prev_cols, ' ', 5);
    if (bld_end_stmt(b, 0) != 1) {
        sc_cmpl_err(b, SC_ERR_END);
        sc_failed = true;
    }
    if (sc_bld_subrs(b) != 1)
        sc_failed = true;
    for (auto& kind : b->loops)
        for (sc_loop_slot& s : kind)
            if (s.head != nullptr) {
                std::memcpy(rec, s.stmt, dstmt::size);
                sc_cmpl_err(b, SC_ERR_LOOP_OPEN);
                s = sc_loop_slot{};
                sc_failed = true;
            }
    std::memcpy(rec, next, sizeof next);
    return more ? 1 : 0;
}

// Labels, loops and the generated subroutines come with the control and
// condition statements; without them there is nothing to build here.
int sc_bld_subrs(sc_cmpl_blk*) { return 1; }

// ---------------------------------------------------------------------------
// Compile routines of the driver's own statements.
// ---------------------------------------------------------------------------

int cmpl_noop(sc_cmpl_blk*, uint8_t*) { return 1; }

int cmpl_comment(sc_cmpl_blk*, uint8_t*) { return 1; }

namespace {
int ending(sc_cmpl_blk* b, uint32_t on_entry, bool ok) {
    if (ok)
        return 1;
    if (on_entry != SC_GENERATED)
        sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : on_entry);
    return 0;
}
}  // namespace

int cmpl_end(sc_cmpl_blk* b, uint8_t*) {
    const uint32_t on_entry = b->status;
    b->status = 101260;
    const bool ok = bld_end_stmt(b, 1) == 1;
    return ending(b, on_entry, ok);
}

int cmpl_end_proc(sc_cmpl_blk* b, uint8_t*) {
    b->status = 101290;
    if (bld_end_proc(b) == 1)
        return 1;
    sc_cmpl_err(b, b->status);
    return 0;
}

int cmpl_exit(sc_cmpl_blk* b, uint8_t*) {
    b->status = 101320;
    if (bld_exit(b) == 1)
        return 1;
    sc_cmpl_err(b, b->status);
    return 0;
}

int cmpl_logout(sc_cmpl_blk* b, uint8_t* stmt) {
    b->status = 101420;
    if (bld_logout(b, stmt) == 1)
        return 1;
    sc_cmpl_err(b, b->status);
    return 0;
}
