// Image instructions.  Built so far: the message instructions MSG_TMP and
// MSG_CNST, which put a text into the running process's message list
// (MESSAGE), or count and record it as a warning or an error (WARNING,
// ERROR).  The other image instructions keep ii_missing.
#include <cstring>
#include <string>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pirec.h"

namespace {

const char* const MODULE = "IIIMG";

// The text in the process's language: a process with a language of its own
// whose application has a PARAM record gets the text translated from the
// application's base language.
void in_process_language(const pcb* p, std::string& text) {
    if (p == nullptr || text.empty())
        return;
    const uint8_t* lang = p->rec + pcb_rec::lang.off;
    if (std::memcmp(lang, "   ", 3) == 0)
        return;
    char ap[4] = {}, ver[3] = {};
    std::memcpy(ap, p->rec + pcb_rec::ap.off, 3);
    std::memcpy(ver, p->rec + pcb_rec::ver.off, 2);
    const uint8_t* parm = pi_get_dparm(ap, ver);
    if (parm == nullptr)
        return;
    char base[4] = {}, derived[4] = {};
    std::memcpy(base, parm + param_rec::lang.off, 3);
    std::memcpy(derived, lang, 3);
    fm_xlate(base, derived, text.data(), static_cast<uint16_t>(text.size()), ap, ver, nullptr, "BTOD", 4);
}

void inst_msg(ii_req* r, ii_state* s) {
    const uint8_t* ip = s->ip;
    const uint32_t kind = get_u32(ip, msg_op::kind);
    const uint16_t len = get_u16(ip, msg_op::len);
    const bool cnst = ii_op_even(ii_opcode(ip)) == OP_MSG_CNST;
    const uint8_t* src = cnst ? ii_bytes(r, get_u32(ip, msg_op::text)) : s->reg[0];
    // CANCEL needs the error display, which this engine does not have yet:
    // the compiler does not emit it, and a module that holds it is refused
    // here rather than run without its message.
    if (kind > msg_op::ERROR || (src == nullptr && len != 0)) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return;
    }
    // The text of MSG_TMP lies in the memory register 1 points into (the
    // constant of MSG_CNST holds it: its relocation checked).
    if (!cnst && !ii_reg_room(r, s, 0, len))
        return;
    std::string text(reinterpret_cast<const char*>(src), len);
    pcb* p = r->p;
    in_process_language(p, text);
    ii_next(s, ii_op_len(OP_MSG_CNST));
    if (p == nullptr || p->rec[pcb_rec::runner] != 0)
        return;
    const uint8_t* id = pdf_area(p, pdf::IDENT);
    if (kind != msg_op::MESSAGE && p->rec[pcb_rec::ptype] == PT_INPUT && id != nullptr && id[pdf::id_phase] == 3)
        return;
    std::string line;
    if (kind == msg_op::MESSAGE) {
        line = text;
    } else {
        const bool warning = kind == msg_op::WARNING;
        if (uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr) {
            const std::size_t at = warning ? pdf::warnings : pdf::errors;
            put_u32(e7, at, get_u32(e7, at) + 1);
        }
        ++(warning ? r->warnings : r->errors);
        p->msg_flags |= PCB_MSG_ADDED;
        const int lbl = warning ? LBL_WARNING : LBL_ERROR;
        const std::size_t lbl_len = std::min<std::size_t>(com->label_len[warning ? 1 : 2], sizeof com->labels[lbl]);
        line.assign(com->labels[lbl], lbl_len);
        line += " - ";
        line += text;
    }
    arb* a = r->err_file != nullptr ? r->err_file : p->err_file;
    if (a != nullptr && ii_write_err_line(a, static_cast<uint16_t>(kind), line) != 1)
        checkstat(a->status, "ii_exec() no message write", MODULE, __LINE__);
}

// The text is the message's length of its constant.
bool rloc_msg_cnst(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_MSG_CNST)) &&
           ii_rloc_cnst(r, s, s->ip + msg_op::text, get_u16(s->ip, msg_op::len));
}

}  // namespace

void ii_install_image() {
    ii_install(OP_MSG_TMP, inst_msg, inst_msg);
    ii_install(OP_MSG_CNST, rloc_msg_cnst, inst_msg);
}
