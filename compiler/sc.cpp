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
#include <memory>
#include <vector>

#include "compiler/ib.h"
#include "compiler/pc.h"
#include "compiler/stmtrec.h"
#include "files/macros.h"
#include "foundation/com.h"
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
    /*   2 ACTION   */ cmpl_proc,
    /*   3 AND      */ cmpl_if,
    /*   4 APPEND   */ cmpl_append,
    /*   5 AT FIELD */ nullptr,
    /*   6 BEG AT   */ cmpl_beg_at,
    /*   7 BEG LOOP */ cmpl_beg_loop,
    /*   8 beg read */ cmpl_old_file,
    /*   9 BLANK    */ nullptr,
    /*  10 BLINK    */ nullptr,
    /*  11 BRIGHT   */ nullptr,
    /*  12 CALC     */ cmpl_calc,
    /*  13 CALL     */ cmpl_call,
    /*  14 CANCEL   */ nullptr,
    /*  15 CLOSE    */ cmpl_close,
    /*  16 CNV BIN  */ cmpl_cnv_bin,
    /*  17 CNV FLT  */ cmpl_noop,
    /*  18 CNV TEXT */ cmpl_cnv_text,
    /*  19 CNV ZONE */ cmpl_noop,
    /*  20 COMPUTE  */ cmpl_compute,
    /*  21 COPY     */ cmpl_copy,
    /*  22 CREATE   */ cmpl_create,
    /*  23 DATE ADD */ cmpl_date_add,
    /*  24 DATE BTW */ cmpl_date_btw,
    /*  25 DEFINE   */ nullptr,
    /*  26 DELETE   */ cmpl_delete,
    /*  27 DIM      */ nullptr,
    /*  28 DISPLAY  */ nullptr,
    /*  29 END      */ cmpl_end,
    /*  30 END AT   */ cmpl_end_at,
    /*  31 END LOOP */ cmpl_end_loop,
    /*  32 END PROC */ cmpl_end_proc,
    /*  33 end read */ cmpl_old_file,
    /*  34 ERROR    */ cmpl_msg,
    /*  35 EXIT     */ cmpl_exit,
    /*  36 GOSUB    */ cmpl_gosub,
    /*  37 GOTO     */ cmpl_goto,
    /*  38 IF       */ cmpl_if,
    /*  39 IF EXIST */ cmpl_if_exist,
    /*  40 INPUT    */ cmpl_proc,
    /*  41 INVERSE  */ nullptr,
    /*  42 LABEL    */ cmpl_label,
    /*  43 LOGOUT   */ cmpl_logout,
    /*  44 MENU     */ cmpl_proc,
    /*  45 MESSAGE  */ cmpl_msg,
    /*  46 NO INPUT */ nullptr,
    /*  47 NO TRACE */ cmpl_noop,
    /*  48 NO ULINE */ nullptr,
    /*  49 NORMAL   */ nullptr,
    /*  50 OK INPUT */ nullptr,
    /*  51 OPEN     */ cmpl_open,
    /*  52 OR       */ cmpl_if,
    /*  53 OUTPUT   */ cmpl_proc,
    /*  54 OVERFLOW */ cmpl_overflow,
    /*  55 PASS     */ cmpl_pass,
    /*  56 POSITION */ nullptr,
    /*  57 PRINT    */ cmpl_print,
    /*  58 QUERY    */ cmpl_proc,
    /*  59 read     */ cmpl_old_file,
    /*  60 readnext */ cmpl_old_file,
    /*  61 RECEIVE  */ cmpl_receive,
    /*  62 RESTORE  */ cmpl_store,
    /*  63 RETURN   */ cmpl_return,
    /*  64 rewrite  */ cmpl_old_file,
    /*  65 RUN      */ cmpl_run,
    /*  66 SCAN     */ nullptr,
    /*  67 SCRATCH  */ cmpl_scratch,
    /*  68 SELECT   */ nullptr,
    /*  69 SET      */ cmpl_set_stmt,
    /*  70 SET DATE */ cmpl_set_date,
    /*  71 SET DAY  */ cmpl_set_day,
    /*  72 SET MNTH */ cmpl_set_day,
    /*  73 SET TEMP */ cmpl_set_temp,
    /*  74 SET TOT  */ cmpl_set_tot,
    /*  75 STORE    */ cmpl_store,
    /*  76 SUBR     */ cmpl_proc,
    /*  77 TIMEOUT  */ cmpl_timeout,
    /*  78 TOTAL    */ cmpl_total,
    /*  79 VERSION  */ cmpl_noop,
    /*  80 TRAP     */ cmpl_trap,
    /*  81 ULINE    */ nullptr,
    /*  82 UNDEFINE */ nullptr,
    /*  83 WARNING  */ cmpl_msg,
    /*  84 write    */ cmpl_old_file,
    /*  85 FREE ALL */ cmpl_noop,
    /*  86 DEBUG    */ cmpl_noop,
    /*  87 UPDATE   */ cmpl_proc,
    /*  88 JOB      */ cmpl_proc,
    /*  89 INQUIRY  */ cmpl_proc,
    /*  90 STATUS   */ cmpl_proc,
    /*  91 DISP     */ cmpl_proc,
    /*  92 FONT     */ nullptr,
    /*  93 COLOR    */ nullptr,
    /*  94 PICTURE  */ nullptr,
    /*  95 BROWSE   */ nullptr,
    /*  96 VERIFY   */ cmpl_verify,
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
    /* 107 COMMIT   */ cmpl_commit,
    /* 108 ROLLBACK */ cmpl_rollback,
    /* 109 SAVEPNT  */ cmpl_savepnt,
    /* 110 READ     */ cmpl_read,
    /* 111 READNEXT */ cmpl_readnext,
    /* 112 BEG READ */ cmpl_beg_read,
    /* 113 END READ */ cmpl_end_read,
    /* 114 WRITE    */ cmpl_write,
    /* 115 REWRITE  */ cmpl_rewrite,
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
    sc_clear_labels(b);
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
            // A COPY body's TOC record names the CLIB entry of the COPY.
            const bool body = copy_mode != 0 && sc_forced.active != 0 && rec[dstmt::owner_type] == 6;
            toc[toc_rec::evt] = body ? SC_TOC_COPY : evt;
            toc[toc_rec::ordinal] = (*ordinal)++;
            put_u16(toc, toc_rec::owner, body ? static_cast<uint16_t>(sc_forced.clib_no) : b->owner_no);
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
            // In a COPY body the statement runs under the COPY's columns
            // followed by its own, and in the COPY's event point.
            char own_cols[5];
            const uint8_t own_evt = rec[dstmt::evt];
            const bool forced = copy_mode != 0 && sc_forced.active != 0;
            if (forced) {
                std::memcpy(own_cols, cols, 5);
                char c[5] = {' ', ' ', ' ', ' ', ' '};
                std::size_t n = 0;
                for (; n < sc_forced.count; ++n)
                    c[n] = sc_forced.cols[n];
                for (std::size_t i = 0; i < 5 && own_cols[i] != ' ' && n < 5; ++i)
                    c[n++] = own_cols[i];
                std::memcpy(rec + dstmt::tf.off, c, 5);
                rec[dstmt::evt] = sc_forced.evt;
            }
            const bool plain = code == SC_LABEL || code == SC_COMMENT || code == SC_COMMENT2;
            if (!plain) {
                if (std::memcmp(cols, b->prev_cols, 5) == 0) {
                    sc_resolve_labels(b, ii_code_ref(II_NO_CODE, 0));
                    if (cols[0] == ' ')
                        b->tf_shift = 10;
                } else {
                    bld_tf_cond(b, cols);
                    std::memcpy(b->prev_cols, cols, 5);
                }
            }
            if (evt != EVT_NO_TOC)
                write_trap(b, plain ? 0 : sc_position(b), rec, evt, ordinal);
            b->status = 0;
            sc_cmpl_fn fn = sc_routine(code);
            if (fn == nullptr) {
                sc_cmpl_err(b, SC_ERR_UNKNOWN_CODE);
                sc_failed = true;
            } else if (fn(b, rec) != 1) {
                sc_failed = true;
            }
            if (forced) {
                std::memcpy(rec + dstmt::tf.off, own_cols, 5);
                rec[dstmt::evt] = own_evt;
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
    bld_tf_cond(b, "     ");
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


// ---------------------------------------------------------------------------
// Truth-flag conditions.
//
// The columns are not tested statement by statement: a test is emitted only
// where the columns change.  A TFC lets the statements of its condition run
// and jumps past them otherwise; a TFU ends a block whose condition excludes
// the next one.  Their targets are the first statement that the skipped
// flags may run, found only later, so they wait in the pending-test list.
// ---------------------------------------------------------------------------

namespace {

constexpr std::size_t tf_target = 4;  // the target field of TFC and TFU

// Whether mask a has a bit outside mask b.
bool outside(uint32_t a, uint32_t b) { return (a | b) != b; }

void set_target(const sc_test& t, uint32_t pos) { put_u32(t.inst, tf_target, pos); }

uint32_t column_bits(char c) {
    switch (c) {
    case 'T': case '1': return 1;
    case 'F': case '0': return 2;
    default: return 3;
    }
}

}  // namespace

uint32_t sc_parse_cond(sc_blk* b, const char* cols) {
    uint32_t mask = 0;
    int first_blank = 5;
    for (int i = 0; i < 5; ++i) {
        mask |= column_bits(cols[i]) << (8 - 2 * i);
        if (cols[i] == ' ' && first_blank == 5)
            first_blank = i;
    }
    b->tf_shift = static_cast<uint8_t>(2 * (5 - first_blank));
    return mask;
}

uint32_t sc_narrow_cond(uint32_t a, uint32_t b) {
    for (int col = 0; col < 5; ++col) {
        const uint32_t sh = 2u * static_cast<uint32_t>(col);
        if (((a >> sh) & 3) == 3)
            a = (a & ~(3u << sh)) | (b & (3u << sh));
    }
    return a;
}

int bld_tf_cond(sc_blk* b, const char* cols) {
    const uint32_t p = sc_parse_cond(b, b->prev_cols);
    const uint32_t n = sc_parse_cond(b, cols);
    // The tests waiting before this statement; those it emits are not walked.
    std::vector<sc_test> waiting;
    waiting.swap(b->pending_tests);
    uint32_t at = SC_NO_POS;
    bool tfc = false;
    if (outside(p, n)) {
        sc_test t;
        if (outside(sc_narrow_cond(p, n), n)) {
            // The two conditions exclude each other in a decided column:
            // the block before always jumps over this statement's tests.
            t.inst = bld_tfu(b, &t.pos);
            t.op = OP_TFU;
            t.mask = p;
        } else {
            t.inst = bld_tfc(b, n, &t.pos);
            t.op = OP_TFC;
            t.mask = n;
            tfc = true;
        }
        if (t.inst == nullptr)
            os_report(MODULE, __LINE__, "label resolution failure");
        else {
            b->pending_tests.push_back(t);
            at = t.pos;
        }
    }
    std::vector<sc_test> emitted;
    emitted.swap(b->pending_tests);
    b->pending_tests = std::move(waiting);
    sc_patch_tests(b, n, at, tfc ? 1 : 0);
    // This statement's own tests wait after the older ones.
    for (const sc_test& t : emitted)
        b->pending_tests.push_back(t);
    return 1;
}

int sc_patch_tests(sc_blk* b, uint32_t n, uint32_t pos, int emitted_tfc) {
    uint32_t t_pos = pos == SC_NO_POS ? sc_position(b) : pos;
    std::vector<sc_test>& list = b->pending_tests;
    if (n == SC_NO_COND) {
        const uint32_t here = sc_position(b);
        for (const sc_test& t : list)
            set_target(t, here);
        list.clear();
    } else {
        std::vector<sc_test> added;
        for (std::size_t i = list.size(); i-- > 0;) {
            const sc_test t = list[i];
            bool take = false;
            if (t.op == OP_TFC && outside(n, t.mask)) {
                if (emitted_tfc == 0) {
                    sc_test c;
                    c.inst = bld_tfc(b, n, &c.pos);
                    c.op = OP_TFC;
                    c.mask = n;
                    if (c.inst == nullptr) {
                        os_report(MODULE, __LINE__, "label resolution failure");
                        return 0;
                    }
                    added.push_back(c);
                    emitted_tfc = 1;
                    t_pos = c.pos;
                }
                take = true;
            } else if (t.op == OP_TFU && !outside(sc_narrow_cond(t.mask, n), n)) {
                take = true;
            }
            if (take) {
                set_target(t, t_pos);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (const sc_test& c : added)
            list.push_back(c);
    }
    return sc_resolve_labels(b, t_pos);
}

// ---------------------------------------------------------------------------
// Labels.
// ---------------------------------------------------------------------------

int sc_resolve_labels(sc_blk* b, uint32_t pos) {
    if (ii_no_code(pos))
        pos = sc_position(b);
    for (sc_label* l : b->pending_labels) {
        l->pos = pos;
        b->labels.push_back(l);
    }
    b->pending_labels.clear();
    return 1;
}

sc_label* bld_find_label(sc_blk* b, const char* ap, const char* name, int create) {
    for (auto* list : {&b->labels, &b->pending_labels})
        for (sc_label* l : *list)
            if (std::memcmp(l->name, name, sizeof l->name) == 0)
                return l;
    if (create == 0)
        return nullptr;
    auto* l = b->label_store.emplace_back(std::make_unique<sc_label>()).get();
    if (ap != nullptr)
        std::memcpy(l->ap, ap, 3);
    std::memcpy(l->name, name, sizeof l->name);
    if (const uint8_t* s = stmt_buf(b))
        std::memcpy(l->stmt, s, sizeof l->stmt);
    b->labels.push_back(l);
    return l;
}

int bld_label(sc_blk* b, const char* name) {
    sc_label* l = bld_find_label(b, nullptr, name, 0);
    if (l != nullptr) {
        // Defined already, or defined by a LABEL that still waits for its
        // statement.
        if (l->pos != SC_NO_POS)
            return 0;
        for (sc_label* q : b->pending_labels)
            if (q == l)
                return 0;
        std::erase(b->labels, l);
    } else {
        l = b->label_store.emplace_back(std::make_unique<sc_label>()).get();
        std::memcpy(l->name, name, sizeof l->name);
        if (const uint8_t* s = stmt_buf(b))
            std::memcpy(l->stmt, s, sizeof l->stmt);
    }
    b->pending_labels.push_back(l);
    std::memset(b->prev_cols, '?', 5);
    return 1;
}

int bld_ref_label(sc_blk* b, const char* ap, const char* name, uint8_t* field, int gosub) {
    sc_label* l = bld_find_label(b, ap, name, 1);
    l->refs.push_back(field);
    put_u32(field, 0, 0);
    l->gosub = gosub != 0 ? 1 : 0;
    return 1;
}

void sc_clear_labels(sc_blk* b) {
    b->labels.clear();
    b->pending_labels.clear();
    b->label_store.clear();
    b->pending_tests.clear();
}

// ---------------------------------------------------------------------------
// The end of an event point: the references of its labels, and a subroutine
// for each GOSUB to a label that the event point does not define.
// ---------------------------------------------------------------------------

namespace {

// Reports a compile error against a saved statement: it is put in the
// statement buffer for the report and the buffer is restored after.
void report_against(sc_blk* b, const uint8_t* saved, uint32_t msg) {
    uint8_t* rec = stmt_buf(b);
    if (rec == nullptr)
        return;
    uint8_t keep[dstmt::size];
    std::memcpy(keep, rec, sizeof keep);
    std::memcpy(rec, saved, sizeof keep);
    sc_cmpl_err(b, msg);
    std::memcpy(rec, keep, sizeof keep);
}

// Statement codes of the generated subroutine.
constexpr uint16_t CODE_COPY = 21;
constexpr uint16_t CODE_RETURN = 63;

// Whether a work file holds a record: the first in key order, read into
// a buffer of its own (a fast read without one has no record to build its
// key from, and record 1 may be a freed slot while later ones live).
bool holds_record(arb* a) {
    if (a == nullptr)
        return false;
    uint8_t* keep = a->rec;
    std::vector<uint8_t> buf(a->rec_len != 0 ? a->rec_len : 2048, 0);
    a->rec = buf.data();
    a->key_no = 0;
    a->flags = AF_FIRST;
    bool got = fm_start(a) == 1;
    a->flags = 0;
    got = got && fm_rdnxt(a) == 1;
    a->rec = keep;
    return got;
}

// A generated statement of the code on the template, compiled with the
// generated-statement marker in the status word; 1 when it compiled.
int gen_stmt(sc_blk* b, uint8_t* tmpl, uint32_t& seq, uint16_t code, const void* opnd, std::size_t len) {
    std::memset(tmpl + dstmt::tf.off, ' ', dstmt::tf.len);
    std::memset(tmpl + dstmt::opnd.off, ' ', dstmt::opnd.len);
    if (opnd != nullptr)
        std::memcpy(tmpl + dstmt::opnd.off, opnd, len);
    put_u16(tmpl, dstmt::code, code);
    put_u32(tmpl, dstmt::seq, ++seq);
    sc_cmpl_fn fn = sc_routine(code);
    b->status = SC_GENERATED;
    return fn != nullptr && fn(b, tmpl) == 1 ? 1 : 0;
}

// The subroutine of a GOSUB label: END, LABEL, GHOST, the COPY of the
// Subroutine process of that name, RETURN.  1 when every part compiled.
int gen_subr(sc_blk* b, sc_label* l) {
    uint8_t local[dstmt::size];
    uint8_t* tmpl = stmt_buf(b) != nullptr ? stmt_buf(b) : local;
    uint8_t keep[dstmt::size];
    std::memcpy(keep, tmpl, sizeof keep);
    uint32_t seq = 500000;
    int ok = gen_stmt(b, tmpl, seq, SC_END, nullptr, 0);
    char name[30];
    std::memcpy(name, l->name, sizeof name);
    ok &= gen_stmt(b, tmpl, seq, SC_LABEL, name, sizeof name);
    if (uint8_t* g = sc_alloc_inst(ii_op_len(OP_GHOST), nullptr, b))
        put_u16(g, ilf::opcode, OP_GHOST);
    else
        ok = 0;
    uint8_t copy[33];
    const bool blank_ap = std::memcmp(l->ap, "   ", 3) == 0;
    std::memcpy(copy, blank_ap && b->pc != nullptr ? b->pc->ap : l->ap, 3);
    std::memcpy(copy + 3, l->name, 30);
    ok &= gen_stmt(b, tmpl, seq, CODE_COPY, copy, sizeof copy);
    // The label is defined by now even when the COPY failed (its
    // references then run straight into the RETURN).
    sc_resolve_labels(b, ii_code_ref(II_NO_CODE, 0));
    ok &= gen_stmt(b, tmpl, seq, CODE_RETURN, nullptr, 0);
    std::memcpy(tmpl, keep, sizeof keep);
    return ok;
}

}  // namespace

int sc_bld_subrs(sc_cmpl_blk* b) {
    int result = 1;
    if (b->p != nullptr && b->p->module != nullptr) {
        // A COPY being expanded leaves its labels to the event point that
        // holds it.
        if (holds_record(b->p->module->sub[EMS_RECURSE]))
            return 1;
    }
    for (bool again = true; again;) {
        again = false;
        for (sc_label* l : b->labels) {
            if (l->pos != SC_NO_POS || l->gosub == 0)
                continue;
            if (gen_subr(b, l) != 1) {
                report_against(b, l->stmt, SC_ERR_SUBR);
                result = 0;
            }
            // The copied statements may have added labels.
            again = true;
            break;
        }
    }
    for (sc_label* l : b->labels) {
        if (l->pos == SC_NO_POS) {
            report_against(b, l->stmt, SC_ERR_NO_LABEL);
            result = 0;
        }
        for (uint8_t* f : l->refs)
            put_u32(f, 0, l->pos);
    }
    sc_clear_labels(b);
    return result;
}

// ---------------------------------------------------------------------------
// Compile routines of the driver's own statements.
// ---------------------------------------------------------------------------

int cmpl_noop(sc_cmpl_blk*, uint8_t*) { return 1; }

// A comment breaks the run of equal columns: the next statement goes
// through the condition step again.
int cmpl_comment(sc_cmpl_blk* b, uint8_t*) {
    std::memset(b->prev_cols, '?', 5);
    return 1;
}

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
