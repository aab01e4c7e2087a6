// The conversion statements CNV BIN and CNV TEXT, and their instruction
// builders.
//
// CNV BIN moves a whole number between a numeric field and the bytes of a
// short text (at most 4 characters): the text holds the number's binary
// form, not its digits.  CNV TEXT converts between a text and a field, or
// between a text and every field of a record laid end to end in the text,
// through the compiled conversion block of the field: the block is what
// the interpreter runs, so the field's display mask, justification and
// token decide the text.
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
#include "values/cv.h"

namespace {

// Compile statuses.
enum : uint32_t {
    ST_CNV_BIN = 101100,
    ST_CNV_TEXT = 101120,
    ST_TOO_LONG = 102250,
    ST_BAD_CNST = 102320,
    ST_NO_ELEMS = 102070,
    ST_BAD_PAIR = 102660,
    ST_TEXT_SHORT = 100690,
    ST_TOO_LARGE = 200120,
};

// Operand area of both statements.
namespace cnv_opnd {
constexpr std::size_t first = 0, second = 30;
}  // namespace cnv_opnd

// Instruction layouts.
namespace n_a_op {  // CNV_BIN_N_A
constexpr std::size_t type = 4, len = 5, dec = 6, blk = 8, src_len = 208, is_const = 209;
}  // namespace n_a_op
namespace a_n_op {  // CNV_BIN_A_N
constexpr std::size_t blk = 4, len = 204, src_type = 205, src_len = 206, src_dec = 207, is_const = 208, value = 212;
}  // namespace a_n_op
namespace text_op {  // CNV_TEXT
constexpr std::size_t shift = 4, blk = 8, occ_len = 208, array = 209, text_first = 210, record = 211,
                      second_no2 = 212, second_no1 = 216, kind2 = 220, kind1 = 221;
constexpr Field name1{222, 22};
constexpr Field name2{244, 22};
}  // namespace text_op
namespace pos_op {  // the text position of a record-wide CNV TEXT
constexpr std::size_t offset = 4, side = 8;
constexpr uint16_t size = 12;
}  // namespace pos_op

uint16_t len_of(const uint8_t* e) { return get_u16(e, delem::length); }
uint8_t type_of(const uint8_t* e) { return e[delem::type]; }
bool is_num(uint8_t t) { return t == 5 || t == 8 || t == 12; }
bool is_alpha(uint8_t t) { return t == 1 || t == 2 || t == 13; }
bool is_blank(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}
bool is_const_opnd(const uint8_t* op) { return std::memcmp(op + sc_opnd::ap.off, "   ", 3) == 0; }

uint32_t module_status(const sc_blk* b) {
    return b->pc != nullptr && b->pc->module != nullptr ? get_u32(b->pc->module->hdr, em_hdr::state) : 0;
}
bool unknown_ap(const sc_blk* b) { return b->status == PC_ERR_UNKNOWN_AP || module_status(b) == PC_ERR_UNKNOWN_AP; }

// The end of a failed statement: an unknown application compiled into a
// run-time abort; any other failure is reported with its own status, or
// the statement's when there is none.
int failed(sc_blk* b, uint32_t own) {
    if (unknown_ap(b))
        return 1;
    sc_cmpl_err(b, b->status != 0 && b->status != 1 ? b->status : own);
    return 0;
}
int fail_with(sc_blk* b, uint32_t status, uint32_t own) {
    b->status = status;
    return failed(b, own);
}

// The constant of a CNV BIN into a text: blanks, an optional sign, digits,
// a trailing sign when none led, then only blanks.  A negative number is
// kept in its 32-bit two's complement, which is what its 4 bytes hold.
// 1 with the value, else the status.
uint32_t parse_bin_cnst(const uint8_t* t, std::size_t n, uint32_t* out) {
    std::size_t i = 0;
    while (i < n && t[i] == ' ')
        ++i;
    bool neg = false, sign = false;
    if (i < n && (t[i] == '-' || t[i] == '+')) {
        neg = t[i] == '-';
        sign = true;
        ++i;
    }
    uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
        v = v * 10 + static_cast<uint64_t>(t[i] - '0');
        if (v > 0xFFFFFFFFu)
            return ST_TOO_LARGE;
    }
    if (digits == 0)
        return ST_BAD_CNST;
    if (!sign && i < n && (t[i] == '-' || t[i] == '+')) {
        neg = t[i] == '-';
        ++i;
    }
    for (; i < n; ++i)
        if (t[i] != ' ' && t[i] != 0)
            return ST_BAD_CNST;
    *out = neg ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
    return 1;
}

// A text that CNV TEXT can convert as a whole: alpha, not token-coded, not
// blank-compressed, without a display mask.
bool plain_text(const uint8_t* e) {
    return (type_of(e) == 1 || type_of(e) == 2) && get_u16(e, delem::tok_width) == 0 && e[delem::compress] != '1' &&
           is_blank(e + delem::mask1.off, delem::mask1.len);
}

// The occurrences of a field operand given without one; 1 for any other.
uint16_t array_count(const uint8_t* op, const uint8_t* e) {
    if (is_const_opnd(op) || get_i16(op, sc_opnd::occ) != 0 || get_u16(op, sc_opnd::occ_kind) != 0)
        return 1;
    const uint16_t n = get_u16(e, delem::occurs);
    return n == 0 ? 1 : n;
}

const char* ver_of(const sc_blk* b) { return b->pc != nullptr ? b->pc->ver : "00"; }

}  // namespace

// ---------------------------------------------------------------------------
// The instruction builders.
// ---------------------------------------------------------------------------

// The stored conversion block of a compiled element: the conversion layer's
// block for the element's type, length (a token-coded binary field's token
// width), justification, display mask and token, in the element's
// application (the process's when it has none); never indirect.
int bld_cnv_blk(sc_blk* b, const uint8_t* e, uint8_t* out) {
    cnv_blk c;
    std::memset(&c, 0, sizeof c);
    char ap[3];
    std::memcpy(ap, e + celem::ap.off, 3);
    if (std::memcmp(ap, "   ", 3) == 0 || ap[0] == 0) {
        if (b->pc != nullptr)
            std::memcpy(ap, b->pc->ap, 3);
    }
    if (cv_get_cnv(&c, e, ap, ver_of(b)) != 1) {
        b->status = c.status != 0 && c.status != 1 ? c.status : SC_ERR_NO_INST;
        return 0;
    }
    c.indirect = 0;
    c.value = nullptr;
    c.alt = nullptr;
    c.third = nullptr;
    c.ext = nullptr;
    std::memset(out, 0, cnv_rec::size);
    cnv_store(c, out);
    return 1;
}

// CNV_BIN_A_N for an alpha first operand, CNV_BIN_N_A for a numeric one.
int bld_cnv_bin(sc_blk* b, const uint8_t* e1, const uint8_t* e2, bool is_const, uint32_t value) {
    if (is_alpha(type_of(e1))) {
        uint8_t* p = ib_place(b, OP_CNV_BIN_A_N);
        if (p == nullptr || bld_cnv_blk(b, e1, p + a_n_op::blk) != 1)
            return 0;
        p[a_n_op::len] = static_cast<uint8_t>(len_of(e1));
        p[a_n_op::src_type] = type_of(e2);
        p[a_n_op::src_len] = static_cast<uint8_t>(len_of(e2));
        p[a_n_op::src_dec] = is_const ? 0 : e2[delem::lo];
        p[a_n_op::is_const] = is_const ? 1 : 0;
        put_u32(p, a_n_op::value, is_const ? value : 0);
        return 1;
    }
    uint8_t* p = ib_place(b, OP_CNV_BIN_N_A);
    if (p == nullptr || bld_cnv_blk(b, e2, p + n_a_op::blk) != 1)
        return 0;
    p[n_a_op::type] = type_of(e1);
    p[n_a_op::len] = static_cast<uint8_t>(len_of(e1));
    p[n_a_op::dec] = is_const ? 0 : e1[delem::lo];
    p[n_a_op::src_len] = static_cast<uint8_t>(len_of(e2));
    p[n_a_op::is_const] = is_const ? 1 : 0;
    return 1;
}

// CNV_TEXT between the text and the field of registers 1 and 2; the length
// of the field's text in *text_len.
int bld_cnv_text(sc_blk* b, const uint8_t* e1, const uint8_t* e2, bool text_first, uint8_t array, uint8_t occ_len,
                 bool record, uint16_t* text_len) {
    uint8_t* p = ib_place(b, OP_CNV_TEXT);
    if (p == nullptr)
        return 0;
    const uint8_t* field = text_first ? e2 : e1;
    if (bld_cnv_blk(b, field, p + text_op::blk) != 1)
        return 0;
    put_u32(p, text_op::shift, b->tf_shift);
    p[text_op::occ_len] = occ_len;
    p[text_op::array] = array;
    p[text_op::text_first] = text_first ? 1 : 0;
    p[text_op::record] = record ? 1 : 0;
    put_u32(p, text_op::second_no2, get_u32(e2, celem::cfld_null));
    put_u32(p, text_op::second_no1, get_u32(e1, celem::cfld_null));
    p[text_op::kind2] = e2[celem::kind];
    p[text_op::kind1] = e1[celem::kind];
    std::memcpy(p + text_op::name1.off, e1 + delem::name.off, text_op::name1.len);
    std::memcpy(p + text_op::name2.off, e2 + delem::name.off, text_op::name2.len);
    if (text_len != nullptr)
        *text_len = get_u16(p + text_op::blk, cnv_rec::ext_len);
    return 1;
}

// The offset of one field's text within the whole text of a record-wide
// CNV TEXT (side 1 when the text is the first operand, else 2).
int bld_cnv_text_pos(sc_blk* b, uint32_t offset, uint8_t side) {
    uint8_t* p = ib_place(b, OP_NOP_091, pos_op::size);
    if (p == nullptr)
        return 0;
    put_u32(p, pos_op::offset, offset);
    p[pos_op::side] = side;
    return 1;
}

// ---------------------------------------------------------------------------
// CNV BIN.
// ---------------------------------------------------------------------------

int cmpl_cnv_bin(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    const uint8_t* op2 = op + cnv_opnd::second;
    b->status = 0;
    uint8_t e1[celem::size] = {}, e2[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, op + cnv_opnd::first, e1, 1, &kind, 1) != 1)
        return failed(b, ST_CNV_BIN);
    std::memcpy(e2, e1, sizeof e2);
    if (sc_cmpl_opnd(b, op2, e2, 2, &kind, 2) != 1)
        return failed(b, ST_CNV_BIN);
    const bool is_const = kind == 2;
    const uint8_t t1 = type_of(e1), t2 = type_of(e2);
    uint32_t value = 0;
    if (is_num(t1)) {
        if (!is_const && !is_alpha(t2))
            return fail_with(b, ST_BAD_PAIR, ST_CNV_BIN);
        if (len_of(e2) >= 5)
            return fail_with(b, ST_TOO_LONG, ST_CNV_BIN);
    } else if (is_alpha(t1)) {
        if (!is_const && !is_num(t2))
            return fail_with(b, ST_BAD_PAIR, ST_CNV_BIN);
        // The text holds the number's bytes: 1, 2 or 4 of them.
        if (len_of(e1) >= 5)
            return fail_with(b, ST_TOO_LONG, ST_CNV_BIN);
        if (is_const) {
            const uint32_t st = parse_bin_cnst(op2 + sc_opnd::text, sc_opnd::name.len, &value);
            if (st != 1)
                return fail_with(b, st, ST_CNV_BIN);
        }
    } else {
        return fail_with(b, ST_BAD_PAIR, ST_CNV_BIN);
    }
    if (bld_cnv_bin(b, e1, e2, is_const, value) != 1)
        return fail_with(b, b->status != 0 ? b->status : SC_ERR_NO_INST, ST_CNV_BIN);
    return 1;
}

// ---------------------------------------------------------------------------
// CNV TEXT.
// ---------------------------------------------------------------------------

namespace {

// A field operand of the application and name, the whole field.
void field_opnd(uint8_t* op, const char* ap, const uint8_t* name22) {
    std::memset(op, 0, sc_opnd::size);
    std::memcpy(op + sc_opnd::ap.off, ap, 3);
    std::memcpy(op + sc_opnd::name.off, name22, sc_opnd::name.len);
}

// CNV TEXT between a text and every field of a record: `text_op` is the
// text operand, `rec_op` names the file (its first 8 characters).
int cnv_record(sc_blk* b, const uint8_t* text_opnd, const uint8_t* rec_op, bool text_first) {
    const char* ap = reinterpret_cast<const char*>(rec_op + sc_opnd::ap.off);
    pc_cap* cap = b->pc != nullptr ? pc_ap(b->pc, ap) : nullptr;
    if (cap == nullptr) {
        b->status = module_status(b) != 0 ? module_status(b) : PC_ERR_UNKNOWN_AP;
        return failed(b, ST_CNV_TEXT);
    }
    uint8_t fi[ccfi::size];
    if (pc_fi(cap, reinterpret_cast<const char*>(rec_op + sc_opnd::name.off), fi, b->pc) != 1) {
        b->status = module_status(b);
        return failed(b, ST_CNV_TEXT);
    }
    arb* a = pc_get_dict_fi(b->pc, cap, PCD_ELEMENT);
    if (a == nullptr)
        return fail_with(b, ST_NO_ELEMS, ST_CNV_TEXT);
    // The element records of the file in element order (key 2: the file's
    // name, then the sequence).
    std::vector<std::vector<uint8_t>> elems;
    {
        uint8_t rec[delem::size];
        std::memset(rec, ' ', sizeof rec);
        std::memcpy(rec + delem::file.off, rec_op + sc_opnd::name.off, delem::file.len);
        put_u32(rec, delem::seq, 0);
        uint8_t* keep = a->rec;
        a->rec = rec;
        a->rec_len = delem::size;
        PROTO_FULL(a, 2, rec);
        a->flags = 0;
        if (fm_start(a) == 1) {
            a->flags = 0;
            while (fm_rdnxt(a) == 1 &&
                   std::memcmp(rec + delem::file.off, rec_op + sc_opnd::name.off, delem::file.len) == 0) {
                const uint8_t k = rec[delem::kind];
                if (k < 2 || k > 5)
                    elems.emplace_back(rec, rec + delem::size);
                a->flags = 0;
            }
        }
        a->rec = keep;
    }
    uint8_t t[celem::size] = {};
    int kind = 0;
    if (sc_cmpl_opnd(b, text_opnd, t, 0, &kind, 1) != 1)
        return failed(b, ST_CNV_TEXT);
    if (!plain_text(t))
        return fail_with(b, ST_CNV_TEXT, ST_CNV_TEXT);
    uint32_t offset = 0;
    for (const auto& e : elems) {
        uint8_t fop[sc_opnd::size];
        field_opnd(fop, ap, e.data() + delem::name.off);
        uint8_t f[celem::size] = {};
        uint8_t tt[celem::size] = {};
        const int text_reg = text_first ? 1 : 2, field_reg = text_first ? 2 : 1;
        if (sc_cmpl_opnd(b, text_opnd, tt, text_reg, &kind, 1) != 1 ||
            sc_cmpl_opnd(b, fop, f, field_reg, &kind, 1) != 1)
            return failed(b, ST_CNV_TEXT);
        if (bld_cnv_text_pos(b, offset, text_first ? 1 : 2) != 1)
            return fail_with(b, SC_ERR_NO_INST, ST_CNV_TEXT);
        uint16_t n = 0;
        if (bld_cnv_text(b, text_first ? tt : f, text_first ? f : tt, text_first, 0, 0, true, &n) != 1)
            return fail_with(b, b->status != 0 ? b->status : SC_ERR_NO_INST, ST_CNV_TEXT);
        offset += n + 1u;
    }
    // Every field takes its text and one separator, the last one too.
    if (offset > len_of(t))
        return fail_with(b, ST_TEXT_SHORT, ST_CNV_TEXT);
    return 1;
}

}  // namespace

int cmpl_cnv_text(sc_cmpl_blk* b, uint8_t* stmt) {
    const uint8_t* op = stmt + dstmt::opnd.off;
    const uint8_t* op1 = op + cnv_opnd::first;
    const uint8_t* op2 = op + cnv_opnd::second;
    b->status = 0;
    uint8_t e1[celem::size] = {}, e2[celem::size] = {};
    int kind = 0;
    // Without loading anything first: does each side name a field?
    // An unknown application compiles into the run-time abort.
    const bool f1 = sc_cmpl_opnd(b, op1, e1, 0, &kind, 1) == 1;
    if (!f1 && unknown_ap(b)) {
        sc_cmpl_opnd(b, op1, e1, 1, &kind, 1);
        return failed(b, ST_CNV_TEXT);
    }
    const bool c2 = is_const_opnd(op2);
    const bool f2 = !c2 && sc_cmpl_opnd(b, op2, e2, 0, &kind, 1) == 1;
    if (!c2 && !f2 && unknown_ap(b)) {
        sc_cmpl_opnd(b, op2, e2, 2, &kind, 1);
        return failed(b, ST_CNV_TEXT);
    }
    if (f1 && (f2 || c2)) {
        if (c2)
            return fail_with(b, SC_ERR_FIELD_NEEDED, ST_CNV_TEXT);
        const uint16_t n1 = array_count(op1, e1), n2 = array_count(op2, e2);
        uint8_t array = 0, occ_len = 0;
        if (n1 > 1) {
            array = 1;
            occ_len = static_cast<uint8_t>(len_of(e1));
        } else if (n2 > 1) {
            array = 2;
            occ_len = static_cast<uint8_t>(len_of(e2));
        }
        bool text_first;
        if (type_of(e1) == 1 || type_of(e1) == 2) {
            if (!plain_text(e1))
                return fail_with(b, ST_CNV_TEXT, ST_CNV_TEXT);
            text_first = true;
        } else {
            if (!plain_text(e2))
                return fail_with(b, ST_CNV_TEXT, ST_CNV_TEXT);
            text_first = false;
        }
        if (sc_cmpl_opnd(b, op1, e1, 1, &kind, 1) != 1 || sc_cmpl_opnd(b, op2, e2, 2, &kind, 1) != 1)
            return failed(b, ST_CNV_TEXT);
        if (bld_cnv_text(b, e1, e2, text_first, array, occ_len, false, nullptr) != 1)
            return fail_with(b, b->status != 0 ? b->status : SC_ERR_NO_INST, ST_CNV_TEXT);
        return 1;
    }
    // One side names a record: the second when the first is a field.
    if (f1 && !f2)
        return cnv_record(b, op1, op2, true);
    if (!f1 && f2)
        return cnv_record(b, op2, op1, false);
    if (!f1)
        b->status = module_status(b) != 0 ? module_status(b) : b->status;
    return failed(b, ST_CNV_TEXT);
}
