// The invocation of the children of frames and images: automatic children
// and the options of an image.  A child runs through pi_exec one level
// deeper, between its event points 61 and 62; its end status decides what
// becomes of the process that invoked it.
#include <cstring>

#include "files/la.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "process/ap.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "process/pidict.h"
#include "runproc/rp.h"
#include "runtime/rt.h"

namespace {

const char* const MODULE = "FP.C";

constexpr int16_t EVT_PRE_INVOC = 61, EVT_POST_INVOC = 62;

// Trace kinds and numbers of a child's invocation.
constexpr uint32_t TR_SPAN_OPTION = 1028, TR_SPAN_AUTO = 1029, TR_MARK = FP_TR_MARK;
constexpr uint32_t TR_CHILD = 600600;          // the invocation starts
constexpr uint32_t TR_SKIPPED = 601600;        // INCLUDE CHILDREN was "0"
constexpr uint32_t TR_END_PARENT = 601700;     // cancelled, cancel option 2: the invoker ends
constexpr uint32_t TR_CANCEL_PARENT = 601800;  // cancelled, cancel option 3: the invoker is cancelled
constexpr uint32_t TR_ABORTED = 601900;        // the child aborted
constexpr uint32_t TR_PASSED_UP = 602000;      // 24 or 25 passes through the invoker
constexpr uint32_t TR_SUCCESSOR = 602100;      // the child's successor flag ends the invoker

// What a child's cancel option asks of its invoker when the child was
// cancelled (end status 4).
enum : uint8_t { CANCEL_NOTHING = 0, CANCEL_SELF = 1, CANCEL_ENDS_INVOKER = 2, CANCEL_CANCELS_INVOKER = 3 };
// The successor flag of a child that ends its invoker once it returned.
constexpr uint8_t SUCCESSOR_ENDS_INVOKER = 3;
// A child of this process type with no identity runs nothing.
constexpr uint8_t PT_NONE = 255;
// A DEFAULT MODE the child record gives: 1 to 254 (255, the template's,
// gives none).
constexpr uint8_t DFLT_MODE_NONE = 255;

bool blank(const uint8_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != 0)
            return false;
    return true;
}

// The child being invoked and its trace span, left behind by every way
// out of the invocation.
struct in_child {
    pcb* p;
    int span;
    in_child(pcb* pp, const uint8_t* c) : p(pp) {
        fp_of(p)->cur_chld = c;
        span = fp_trace(p, get_u32(c, cchld_rec::image) != 0 ? TR_SPAN_OPTION : TR_SPAN_AUTO, 0, TR_CHILD);
    }
    void done() {
        fp_of(p)->cur_chld = nullptr;
        fp_trace_end(p, span);
    }
    // Ends the invocation and unwinds the invoker's level with the code.
    [[noreturn]] void unwind(uint32_t code) {
        done();
        os_jump(code);
    }
};

int run_evt(pcb* p, const uint8_t* c, int16_t evt) {
    ii_req r{};
    return II_EXEC_MISC(p, evt, &r, get_u32(c, evt == EVT_PRE_INVOC ? cchld_rec::evt61 : cchld_rec::evt62));
}

bool include_off(const uint8_t* e7) { return e7 != nullptr && e7[pdf::incl_chld] == '0'; }

// Runs an invocation one level deeper.  The end status when it returned;
// a signal that rises out of it counts as the end status 37.  Any other
// jump through it (a successor, 24, 25) is handed back in *jump.
uint32_t run_guarded(uint8_t* inv, uint32_t* jump) {
    put_u32(inv, invoc_rec::status, 0);
    const uint32_t trap = os_trap(TRAP_KIND_PLAIN, pi_exec_trap, inv, nullptr);
    *jump = 0;
    if (trap == TRAP_NORMAL)
        return get_u32(inv, invoc_rec::status);
    if (trap == TRAP_SIGNAL)
        return TRAP_SIGNAL;
    *jump = trap;
    return trap;
}

// The invocation of a called process on the invoker's surfaces, the
// invoker as its parent.
void on_invoker(uint8_t* inv, pcb* p) {
    put_u32(inv, invoc_rec::srf1, pi_srf_handle(p->srf[0]));
    put_u32(inv, invoc_rec::srf2, pi_srf_handle(p->srf[1]));
    put_u32(inv, invoc_rec::parent, pi_pcb_handle(p));
}

// The after-child hook with the hook's database in the process's database
// field for the call.  Its end status is not acted upon, but a jump that
// passes through it passes through the invoker too.
void after_child_hook(pcb* p, in_child& ic) {
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, fp_invoc(fp_inv::CHILD_HOOK), INVOC_SIZE);
    on_invoker(inv, p);
    const char* hook_db = fp_hook_db();
    uint8_t* e5 = pdf_area(p, pdf::DB);
    char saved[3] = {' ', ' ', ' '};
    if (e5 != nullptr) {
        std::memcpy(saved, e5 + pdf::req_db.off, 3);
        std::memcpy(e5 + pdf::req_db.off, hook_db, 3);
    }
    uint32_t jump = 0;
    run_guarded(inv, &jump);
    if (e5 != nullptr)
        std::memcpy(e5 + pdf::req_db.off, saved, 3);
    if (jump != 0)
        ic.unwind(jump);
}

bool image_hook_on() { return com->keaterm == 1; }

// A called process that a signal interrupted: the interactive processes
// say so and go on with the signal handler armed again; any other process
// ends with 37 (leaving the invocation first, which chk_sig_stat cannot).
void signalled(pcb* p, in_child& ic) {
    const uint8_t t = p->ptype();
    if (t == PT_MENU || t == PT_INPUT || t == PT_INQUIRY) {
        la_add_msg(3, p->err_file, msg::SIGNALLED, 3);
        ss_reset_sig_handler();
        return;
    }
    ic.unwind(TRAP_SIGNAL);
}

// What the child's end status does to the invoker.
void act_on_status(pcb* p, const uint8_t* c, uint32_t status, in_child& ic) {
    switch (status) {
    case 0:
    case TRAP_NORMAL:
    case TRAP_NO_MAIN:
    case FP_BACK:
    case TRAP_SUCCESSOR:
    case TRAP_REFUSED:
        return;
    case TRAP_ABORT:
        fp_trace(p, TR_MARK, 0, TR_ABORTED);
        ic.unwind(p->inv_type() != INV_SUBPROCESS ? TRAP_NO_MAIN : TRAP_ABORT);
    case TRAP_CANCEL:
        switch (c[cchld_rec::cancel_opt]) {
        case CANCEL_NOTHING:
        case CANCEL_SELF:
            return;
        case CANCEL_ENDS_INVOKER:
            fp_trace(p, TR_MARK, 0, TR_END_PARENT);
            ic.unwind(TRAP_NO_MAIN);
        case CANCEL_CANCELS_INVOKER:
            fp_trace(p, TR_MARK, 0, TR_CANCEL_PARENT);
            ic.unwind(TRAP_CANCEL);
        default:
            std::snprintf(ut_dbg, UT_DBG_SIZE, "fp.c, invoc_chld entered default in switch");
            os_sys_err(MODULE, __LINE__);
            return;
        }
    case TRAP_PASS_UP:
    case TRAP_LOGOUT:
        fp_trace(p, TR_MARK, 0, TR_PASSED_UP);
        ic.unwind(status);
    case TRAP_SIGNAL:
        signalled(p, ic);
        return;
    default:
        la_add_msg(3, p->err_file, status, 3);
        return;
    }
}

}  // namespace

int invoc_chld(pcb* p, const uint8_t* c) {
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint8_t level = c[cchld_rec::entry_level];
    // An option the user has not reached yet.
    if (get_u32(c, cchld_rec::image) != 0 && e11 != nullptr &&
        (level > e11[pdf::id_entry_level] || (level != 0 && e11[pdf::id_phase] == PHASE_KEY)))
        return 0;

    in_child ic(p, c);
    if (uint8_t* e15 = pdf_area(p, pdf::DFLT_MODE); e15 != nullptr) {
        if (e11 != nullptr)
            e15[pdf::dflt_mode] = e11[pdf::id_mode];
        if (const uint8_t m = c[cchld_rec::dflt_mode]; m >= 1 && m < DFLT_MODE_NONE)
            e15[pdf::dflt_mode] = m;
    }
    run_evt(p, c, EVT_PRE_INVOC);
    auto skipped = [&] {
        fp_trace(p, TR_MARK, 0, TR_SKIPPED);
        e7[pdf::incl_chld] = '1';
        ic.done();
        return 1;
    };
    if (include_off(e7))
        return skipped();
    if (p->ptype() == PT_INPUT) {
        if (ip_pre_chld(p, c) == 0) {
            ic.done();
            return 0;
        }
        if (include_off(e7))
            return skipped();
    }

    // The child's invocation: a SUBPROCESS that starts no new level opens
    // its windows on the invoker's surfaces, any other gets new ones.
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, c + cchld_rec::invoc, INVOC_SIZE);
    on_invoker(inv, p);
    if (inv[invoc_rec::inv_type] != INV_SUBPROCESS || inv[INVOC_NEW_LEVEL] != 0) {
        put_u32(inv, invoc_rec::srf1, 0);
        put_u32(inv, invoc_rec::srf2, 0);
    }
    inv[invoc_rec::runner] = 0;
    // The compile marks a child that may leave its first frame backwards
    // with 1; the invocation carries the flag as "1".
    if (c[cchld_rec::leave_first] == 1)
        inv[INVOC_LEAVE_FIRST] = '1';
    if (e7 != nullptr)
        std::memset(e7 + pdf::next_chld_id.off, ' ', pdf::next_chld_id.len);

    uint32_t status = TRAP_NO_MAIN;
    if (inv[invoc_rec::ptype] != PT_NONE || !blank(inv + invoc_rec::ap, 3) || !blank(inv + invoc_rec::name, 30)) {
        uint32_t jump = 0;
        status = run_guarded(inv, &jump);
        if (jump == TRAP_PASS_UP || jump == TRAP_LOGOUT) {
            fp_trace(p, TR_MARK, 0, TR_PASSED_UP);
            ic.unwind(jump);
        }
        if (jump != 0)
            ic.unwind(jump);
    }
    act_on_status(p, c, status, ic);

    if (e7 != nullptr && blank(e7 + pdf::next_chld_id.off, pdf::next_chld_id.len))
        std::memcpy(e7 + pdf::next_chld_id.off, status == FP_BACK ? "-   " : "+   ", 4);

    const uint8_t t = p->ptype();
    if (t == PT_INPUT)
        ip_post_chld(p);
    else if (ap_runs(t))
        ap_set_frm(p);
    if (image_hook_on() && p->frame_rec != nullptr && p->frame_rec[fp_cfrm::interactive] != 0 &&
        p->image_rec != nullptr)
        after_child_hook(p, ic);

    run_evt(p, c, EVT_POST_INVOC);
    if (c[cchld_rec::successor] == SUCCESSOR_ENDS_INVOKER) {
        fp_trace(p, TR_MARK, 0, TR_SUCCESSOR);
        ic.unwind(TRAP_NO_MAIN);
    }
    ic.done();
    return 1;
}
