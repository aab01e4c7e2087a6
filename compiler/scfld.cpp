// The operand compiler: a stored operand of a statement (a field reference
// with its occurrence, or a constant) becomes a compiled element and, for a
// register, the instructions that load the operand's address into it.
#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/ib.h"
#include "compiler/pc.h"
#include "compiler/sc.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "values/cv.h"

namespace {

uint32_t module_status(sc_blk* b) {
    return b->pc != nullptr && b->pc->module != nullptr ? get_u32(b->pc->module->hdr, em_hdr::state) : 0;
}

// The field through the block's resolver, or the process compile's.
int resolve(sc_blk* b, const char* ap, const char* name, uint8_t* ce) {
    if (b->resolve != nullptr)
        return b->resolve(ap, name, ce, b);
    if (b->pc == nullptr)
        return 0;
    if (pc_fld(ap, name, 0, ce, b->pc) == 1)
        return 1;
    b->status = module_status(b);
    return 0;
}

// The element takes the form of the constant's value: its type and
// length, and the settings of its kind.
void describe(uint8_t* ce, const cnv_blk& c) {
    ce[delem::type] = c.type;
    put_u16(ce, delem::length, c.int_len);
    if (IS_ELEM_DATE(c.type)) {
        ce[delem::hi] = c.dat.hi;
        ce[delem::lo] = c.dat.lo;
        std::memcpy(ce + delem::mask1.off, c.dat.st_mask, delem::mask1.len);
    } else if (IS_ELEM_NUM(c.type)) {
        ce[delem::hi] = c.num.int_digits;
        ce[delem::lo] = c.num.decimals;
    } else if (IS_ELEM_ALP(c.type)) {
        std::memcpy(ce + delem::mask1.off, c.alp.mask, delem::mask1.len);
        ce[delem::fill] = c.alp.fill;
    }
}

}  // namespace

int sc_cmpl_cnst(sc_blk* b, const uint8_t* text, uint16_t len, uint8_t* ce, bool universal) {
    // Long texts are tested character by character as well.
    bool blank = true;
    for (uint16_t i = 0; i < len && blank; ++i)
        blank = text[i] == ' ';
    // A blank constant of a work field is the work field's null value.
    if (blank && ce[delem::cls] == '1') {
        put_u32(ce, celem::ira, get_u16(ce, celem::cfld_null));
        return 1;
    }
    cnv_blk c;
    std::memset(&c, 0, sizeof c);
    const char* ver = b->pc != nullptr ? b->pc->ver : "00";
    if (cv_get_cnv(&c, ce, reinterpret_cast<const char*>(ce + celem::ap.off), ver) != 1)
        checkstat(c.status != 0 ? c.status : SC_ERR_BAD_CNST, "sc_cmpl_cnst() - bad celem", "SC", __LINE__);
    const uint8_t type = ce[delem::type];
    bool copy_back = !universal;
    // The block decides: a token-coded element of any storage type has an
    // alpha block that shows its tokens.
    if (IS_ELEM_ALP(c.type)) {
        if (c.alp.tok_kind == 255 || c.alp.tok_no == 0 || c.alp.tok_text != 0) {
            // Read as the text it is.
            c.alp.tok_no = 0;
            c.alp.tok_kind = 255;
            c.alp.tok_text = 0;
        } else {
            // A token stored by its number: the constant is that number
            // (a statement stores a token literal as its number), a signed
            // binary of the element's length.
            const uint16_t n = get_u16(ce, delem::length);
            std::memset(&c.num, 0, sizeof c.num);
            c.type = ET_BINARY;
            c.int_len = n >= 4 ? 4 : n;
            c.num.digits = c.num.int_digits = n == 1 ? 3 : n == 2 ? 5 : 10;
            c.num.decimals = 0;
            c.num.is_signed = 1;
            put_text(ce, delem::null_text.off, delem::null_text.len, "-1");
            copy_back = false;  // the element stays the token element
        }
    }
    char buf[256];
    const uint8_t* src = text;
    uint16_t n = len < sizeof buf ? len : static_cast<uint16_t>(sizeof buf);
    // A blank constant of a numeric element with a null-value text takes
    // that text.
    if (blank && IS_ELEM_NUM(type) && ce[delem::null_text.off] != ' ') {
        src = ce + delem::null_text.off;
        n = delem::null_text.len;
    }
    std::memcpy(buf, src, n);
    c.ext = buf;
    c.ext_len = n;
    int shared = 0;
    if (cv_get_universal(&c, universal ? 0 : 1, &shared, b->pc != nullptr ? b->pc->pool : nullptr) != 1 ||
        c.value == nullptr || b->pc == nullptr) {
        b->status = SC_ERR_BAD_CNST;
        put_u32(ce, celem::ira, 0);
        return 0;
    }
    if (copy_back)
        describe(ce, c);
    put_u32(ce, celem::ira, pc_put_cnst(b->pc, c.value, c.int_len, shared != 0));
    return 1;
}

int sc_cmpl_opnd(sc_blk* b, const uint8_t* op, uint8_t* ce, int reg, int* kind, uint8_t flags) {
    const char* ap = reinterpret_cast<const char*>(op + sc_opnd::ap.off);
    if (std::memcmp(ap, "   ", 3) == 0) {
        *kind = 2;
        if (flags & 1) {
            b->status = SC_ERR_FIELD_NEEDED;
            return 0;
        }
        const uint16_t len = (flags & 32) ? static_cast<uint16_t>(get_i16(op, sc_opnd::occ)) : 22;
        if (sc_cmpl_cnst(b, op + sc_opnd::text, len, ce, (flags & 4) != 0) != 1)
            return 0;
        const uint32_t ref = get_u32(ce, celem::ira);
        if (reg != 0 && bld_cnst(b, &ref, reg) != 1) {
            b->status = SC_ERR_NO_INST;
            return 0;
        }
        return 1;
    }
    std::memcpy(ce + celem::ap.off, ap, 3);
    *kind = std::memcmp(ap, "0LA", 3) == 0 ? 1 : 0;
    char name[22];
    std::memcpy(name, op + sc_opnd::name.off, 22);
    // The statement names the runtime's alternate image number: the
    // compile marks it.
    static constexpr char ALT_IMG[22] = {'A', 'L', 'T', 'E', 'R', 'N', 'A', 'T', 'E', ' ', 'I',
                                         'M', 'A', 'G', 'E', ' ', 'N', 'U', 'M', 'B', 'E', 'R'};
    if (*kind == 1 && std::memcmp(name, ALT_IMG, sizeof ALT_IMG) == 0)
        b->flags |= 1;  // bit 0 of the block's flag word
    if (resolve(b, ap, name, ce) != 1) {
        if (b->status == PC_ERR_UNKNOWN_AP && reg != 0) {
            // The statement compiles into an abort that fails when it runs.
            put_u32(ce, celem::ira, 0);
            bld_abort(b, PC_ERR_UNKNOWN_AP);
            b->status = PC_ERR_UNKNOWN_AP;
        }
        return 0;
    }
    // Flags 8 and 16 ask for the field's reference of area type 3 or 2.
    if ((flags == 8 || flags == 16) && b->pc != nullptr)
        put_u32(ce, celem::ira,
                pc_get_ira(b->pc, ap, get_u32(ce, delem::owner), flags == 8 ? 3 : 2, get_u16(ce, delem::offset)));
    uint32_t ref = get_u32(ce, celem::ira);
    const uint16_t occurs = get_u16(ce, delem::occurs);
    const uint16_t len = get_u16(ce, delem::length);
    const int16_t value = get_i16(op, sc_opnd::occ);
    const uint16_t occ_kind = get_u16(op, sc_opnd::occ_kind);
    if (occ_kind == 1) {
        if (reg != 0 && bld_ira(b, &ref, reg) != 1) {
            b->status = SC_ERR_NO_INST;
            return 0;
        }
        uint8_t var[celem::size];
        char vname[22];
        std::memset(vname, ' ', sizeof vname);
        std::memcpy(vname, op + sc_opnd::occ, 2);
        if (resolve(b, "0LA", vname, var) != 1) {
            b->status = SC_ERR_BAD_OCC;
            return 0;
        }
        const uint32_t vref = get_u32(var, celem::ira);
        const int ok = reg == 0 ? 1
                       : var[delem::type] != 5 ? bld_occ_pd(b, &vref, reg, len, occurs)
                                               : bld_occ_bin(b, &vref, reg, len, occurs);
        if (ok != 1) {
            b->status = SC_ERR_BAD_LOOP;
            return 0;
        }
        return 1;
    }
    if (occ_kind == 0 && value != 0 && value != 1) {
        if (value < 2 || value > occurs) {
            b->status = SC_ERR_BAD_OCC;
            return 0;
        }
        if (reg != 0 && bld_ira_occ(b, &ref, len, static_cast<uint16_t>(value), reg) != 1) {
            b->status = SC_ERR_BAD_OCC;
            return 0;
        }
        return 1;
    }
    if (reg != 0 && bld_ira(b, &ref, reg) != 1) {
        b->status = SC_ERR_BAD_OCC;
        return 0;
    }
    return 1;
}

int sc_cmpl_sum_opnd(sc_blk* b, const uint8_t* op, uint8_t* ce, int reg, uint8_t level) {
    const char* ap = reinterpret_cast<const char*>(op + sc_opnd::ap.off);
    if (std::memcmp(ap, "   ", 3) == 0) {
        b->status = SC_ERR_FIELD_NEEDED;
        return 0;
    }
    std::memcpy(ce + celem::ap.off, ap, 3);
    char name[22];
    std::memcpy(name, op + sc_opnd::name.off, 22);
    if (b->pc == nullptr || pc_fld(ap, name, 0, ce, b->pc) != 1) {
        b->status = module_status(b);
        if (b->status == PC_ERR_UNKNOWN_AP && reg != 0) {
            // The statement compiles into an abort that fails when it runs.
            put_u32(ce, celem::ira, 0);
            bld_abort(b, PC_ERR_UNKNOWN_AP);
            b->status = PC_ERR_UNKNOWN_AP;
        }
        return 0;
    }
    const uint16_t occurs = get_u16(ce, delem::occurs);
    const uint16_t occ_kind = get_u16(op, sc_opnd::occ_kind);
    int16_t occ = occ_kind == 0 ? get_i16(op, sc_opnd::occ) : 1;
    if (occ == 0)
        occ = 1;
    if (occ < 0 || occ > occurs) {
        b->status = SC_ERR_BAD_OCC;
        return 0;
    }
    const uint32_t acc = pc_sum(ap, ce, static_cast<uint16_t>(occ), level, b->pc);
    if (bld_ira_sum(b, acc, reg) != 1) {
        b->status = SC_ERR_BAD_OCC;
        return 0;
    }
    if (occ_kind == 1) {
        // The accumulators of the occurrences lie 28 bytes apart.
        uint8_t var[celem::size];
        char vname[22];
        std::memset(vname, ' ', sizeof vname);
        std::memcpy(vname, op + sc_opnd::occ, 2);
        if (resolve(b, "0LA", vname, var) != 1) {
            b->status = SC_ERR_BAD_LOOP;
            return 0;
        }
        const uint32_t vref = get_u32(var, celem::ira);
        const int ok = var[delem::type] != 5 ? bld_occ_pd(b, &vref, reg, 28, occurs)
                                             : bld_occ_bin(b, &vref, reg, 28, occurs);
        if (ok != 1) {
            b->status = SC_ERR_BAD_LOOP;
            return 0;
        }
    }
    if (bld_ira_bucket(b, reg) != 1) {
        b->status = SC_ERR_NO_INST;
        return 0;
    }
    return 1;
}
