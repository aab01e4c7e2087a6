// The frame processor: runs the frames of a running process, their event
// points 21 to 25, their images (through the image step of fpimg.cpp and
// the window hooks of the Menu, Input, Output and Inquiry runtimes), their
// automatic children and their chains of next frames, and answers the
// frame status to the runtime that called it.  Its tables of a process
// live in the process's own block (pcb::fp), made on the first frame and
// freed by fp_drop.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/sarec.h"
#include "interp/ii.h"
#include "interp/iiroutine.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "process/pichld.h"
#include "runproc/rp.h"
#include "runtime/rt.h"

namespace {

const char* const MODULE = "FP.C";

// The work files of the image loop and the built-in invocation records.
arb* entry_file = nullptr;
// Pointers to the help, help option and entry work files are set once by fp_init. Each stays null
// when its file could not be created, so users of the accessors have to allow for null.
arb* help_file = nullptr;
arb* helpopt_file = nullptr;
// One ready invocation record per fp_inv value, indexed by the enum's number. fp_init fills the
// table, and fp_invoc hands out pointers into it, so the records are shared by all processes and
// must be copied before they are changed.
uint8_t invocs[static_cast<std::size_t>(fp_inv::COUNT)][INVOC_SIZE] = {};
// Three characters, blank padded and without a terminating zero, so a reader has to take exactly
// three bytes and not treat it as a C string.
char hook_db[3] = {' ', ' ', ' '};

constexpr uint16_t ENTRY_LEN = entry_rec::size;

constexpr uint8_t OP_PHASE_2 = 2;
constexpr uint8_t FRAME_CLASS_REPORT_INPUT = 14;  // an Output or Inquiry frame shown like an input frame

// Trace points of the frames and their automatic children.
enum : uint32_t {
    TR_AUTO_FRAME = 600400,
    TR_AUTO_FRAME2 = 600500,
    TR_CHILDREN = 601400,
    TR_CHILDREN_ON = 601500,
    TR_FRAME = 602400,
};


// The compiled frame of a module frame number (read once per process).
fp_frame* frame_of(pcb* p, uint32_t no) {
    // The lookup goes by frame number in the process's own table. A failed read adds no entry, so
    // it is tried again on the next call. fp_exec keeps the returned pointer while nested calls
    // add further frames, so the table's container must not move its elements.
    auto& t = fp_of(p)->frames;
    if (auto it = t.find(no); it != t.end())
        return &it->second;
    em* m = p->module;
    if (m == nullptr || m->sub[EMS_CFRM] == nullptr)
        return nullptr;
    arb* a = FM_ATTACH(m->sub[EMS_CFRM], nullptr, com->mark_scope);
    if (a == nullptr) {
        os_report(MODULE, __LINE__, "fp.c, fp_exec attach cfrm failed");
        return nullptr;
    }
    std::vector<uint8_t> rec(fp_cfrm::size, 0);
    // The frame number goes into the record buffer first because the exact read on key 0 takes its
    // search key from there.
    put_u32(rec.data(), fp_cfrm::module_no, no);
    a->rec = rec.data();
    a->rec_len = fp_cfrm::size;
    a->key_no = 0;
    a->flags = AF_EXACT;
    const bool found = fm_read(a) == 1;
    // The request must let go of the buffer before the vector is moved into the table or
    // destroyed.
    a->rec = nullptr;
    fm_detach(a);
    if (!found)
        return nullptr;
    fp_frame& e = t[no];
    e.rec = std::move(rec);
    return &e;
}

uint16_t u16_of(const uint8_t* r, std::size_t off) { return get_u16(r, off); }

// Runs a frame event with a fresh request and drops the answer, so the outcome of the event code
// does not steer the caller directly.
void run_evt(pcb* p, int16_t n) {
    ii_req r{};
    II_EXEC_EVT_B(p, n, &r);
}

bool is_runner_type(uint8_t t) { return t == PT_ACTION || t == PT_UPDATE || t == PT_JOB || t == PT_STATUS; }

// A missing child record ends the process with the error display and 4.
[[noreturn]] void fp_proc_err(pcb* p, uint32_t status) {
    // The record starts out blank, so a status text shorter than its field stays blank padded. The
    // length that la_xlate answers is capped at the field length before the copy, which keeps a
    // long text from running past the field.
    uint8_t rec[open_err_rec::size];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec + open_err_rec::proc_ap.off, p->rec + pcb_rec::ap.off, 3);
    std::memcpy(rec + open_err_rec::proc_ver.off, p->rec + pcb_rec::ver.off, 2);
    std::memcpy(rec + open_err_rec::proc_name.off, p->rec + pcb_rec::name.off, open_err_rec::proc_name.len);
    rec[open_err_rec::proc_type] = p->rec[pcb_rec::ptype];
    char text[open_err_rec::status_text.len + 1];
    len_buf out{static_cast<uint16_t>(open_err_rec::status_text.len), text};
    const std::size_t n = std::min<std::size_t>(la_xlate(status, &out, nullptr), open_err_rec::status_text.len);
    std::memcpy(rec + open_err_rec::status_text.off, text, n);
    if (pi_err_display != nullptr)
        pi_err_display(p, rec);
    // The cancel status is stored before the jump, because nothing after os_jump runs here.
    // Callers rely on that: they use the child record or number right after the check without a
    // further branch.
    put_u32(p->rec, pcb_rec::status, TRAP_CANCEL);
    os_jump(TRAP_CANCEL);
}

// The child record of a module child number, or false.
bool read_child(pcb* p, uint32_t number, std::vector<uint8_t>& rec) {
    // Positions on key 0 at the wanted number and then reads the next record. The number is
    // compared afterwards, because a positioning without the exact flag can end on a different
    // record, which must not pass for the wanted child.
    em* m = p->module;
    if (m == nullptr || m->sub[EMS_CCHLD] == nullptr)
        return false;
    arb* a = FM_ATTACH(m->sub[EMS_CCHLD], nullptr, com->mark_scope);
    if (a == nullptr)
        return false;
    rec.assign(cchld_rec::size, 0);
    put_u32(rec.data(), 0, number);
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->key_no = 0;
    a->flags = 0;
    bool found = fm_start(a) == 1;
    if (found) {
        a->flags = 0;
        found = fm_rdnxt(a) == 1 && get_u32(rec.data(), 0) == number;
    }
    a->rec = nullptr;
    fm_detach(a);
    return found;
}

// The module number of the child that a child id names among the children
// of a frame (CCHLD key 1: the frame's module number and the id's four
// bytes as stored), or 0.
uint32_t child_by_id(pcb* p, uint32_t frame, const uint8_t* id4) {
    // Zero stands for every kind of failure: no module, no child subfile, no such record. The
    // frame number is part of the key, so the same id under another frame is not picked up.
    em* m = p->module;
    if (m == nullptr || m->sub[EMS_CCHLD] == nullptr)
        return 0;
    arb* a = FM_ATTACH(m->sub[EMS_CCHLD], nullptr, com->mark_scope);
    if (a == nullptr)
        return 0;
    std::vector<uint8_t> rec(cchld_rec::size, 0);
    put_u32(rec.data(), cchld_rec::frame, frame);
    std::memcpy(rec.data() + cchld_rec::child, id4, 4);
    a->rec = rec.data();
    a->rec_len = cchld_rec::size;
    a->key_no = 1;
    a->flags = AF_EXACT;
    const bool found = fm_read(a) == 1;
    a->rec = nullptr;
    fm_detach(a);
    return found ? get_u32(rec.data(), cchld_rec::number) : 0;
}

// Runs the automatic children of the current frame, in the order that
// NEXT CHILD ID steers.
uint32_t exec_auto_chld(pcb* p) {
    // Walks the children numbered first_chld to last_chld. FP_DONE means the walk ran off the end
    // going forward, FP_BACK that it ran off the start going backward, and any other answer is the
    // status of a child whose invocation returned 0. Callers check that the frame has children
    // before they call.
    const uint8_t* f = p->frame_rec;
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    const int span = fp_trace(p, FP_TR_SPAN, 0, TR_CHILDREN);
    ii_req r{};
    // Event 11 runs before the direction is read for the first time, so its code can still set the
    // next child id or switch the children off.
    II_EXEC_EVT(p, 11, &r);
    const uint32_t first = u16_of(f, fp_cfrm::first_chld), last = u16_of(f, fp_cfrm::last_chld);
    // Read afresh at each use, because event code and children can change the area between two
    // steps. Without a run area the id counts as blank, which means forward.
    auto next_id = [&] {
        return e7 != nullptr ? std::string_view(reinterpret_cast<const char*>(e7 + pdf::next_chld_id.off), 4)
                             : std::string_view("    ");
    };
    auto done = [&](uint32_t st) {
        fp_trace_end(p, span);
        return st;
    };
    // The start lies one step outside the range, since each step moves before it runs a child.
    // With children 4 to 6, a forward walk starts at 3 and runs 4 first; a backward walk starts at
    // 7 and runs 6 first.
    uint32_t pos = next_id() == "-   " ? last + 1 : first - 1;
    for (;;) {
        // The switch works once: it is set back to '1' as it is honoured, so the next walk runs
        // its children again. It is tested before each child, so a child can also cut off those
        // after it. The answer keeps the direction of travel.
        if (e7 != nullptr && e7[pdf::incl_chld] == '0') {
            fp_trace(p, FP_TR_MARK, 0, TR_CHILDREN_ON);
            e7[pdf::incl_chld] = '1';
            return done(next_id() == "-   " ? FP_BACK : FP_DONE);
        }
        const std::string_view id = next_id();
        if (id == "+   " || id == "    ") {
            if (pos >= last)
                return done(FP_DONE);
            ++pos;
        } else if (id == "-   ") {
            if (pos <= first)
                return done(FP_BACK);
            --pos;
        } else {
            // A child named by its id: it is run next, and the walk goes on
            // from it.
            fp_trace(p, FP_TR_MARK, 0, TR_CHILDREN);
            // The run area is certainly there at this point, since a missing one reads as a blank
            // id and takes the forward branch above.
            const uint32_t n = child_by_id(p, get_u32(f, fp_cfrm::module_no), e7 + pdf::next_chld_id.off);
            if (n == 0)
                fp_proc_err(p, msg::MISSING_CHILD);
            pos = n;
        }
        std::vector<uint8_t> child;
        if (!read_child(p, pos, child))
            fp_proc_err(p, msg::MISSING_CHILD);
        if (invoc_chld(p, child.data()) == 0)
            return done(get_u32(p->rec, pcb_rec::status));
        // The child may have left another frame current; the next round and its events need this
        // one.
        p->frame_rec = const_cast<uint8_t*>(f);
    }
}

// The window hook and the images of a pass of an interactive frame: the
// image step while it answers 21, then the frame status (22 for a frame
// without images, and for the types that show none).
uint32_t image_step(pcb* p, fp_frame* fe, uint32_t* prev) {
    // The window hook runs even for a frame without images, so the image count is tested after the
    // switch. Process types outside the four cases have neither hook nor images here and count as
    // done.
    const uint8_t type = p->ptype();
    switch (type) {
    case PT_MENU:
        attach_wnd(p, fe);
        break;
    case PT_INPUT:
        ip_attach_wnd(p, fe);
        break;
    case PT_OUTPUT:
    case PT_INQUIRY:
        op_frm_beg(p, fe);
        break;
    default:
        return FP_DONE;
    }
    uint8_t* f = fe->rec.data();
    if (u16_of(f, fp_cfrm::first_img) == 0)
        return FP_DONE;
    // Menu and Input frames, and report frames of class 14, go through exec_img; the other Output
    // and Inquiry frames are printed or shown by op_frm_body.
    const bool own_image = type == PT_MENU || type == PT_INPUT || f[fp_cfrm::type] == FRAME_CLASS_REPORT_INPUT;
    uint32_t status = FP_DONE;
    for (bool again = false;; again = true) {
        p->image_rec = nullptr;
        fp_of(p)->cur_img = 0;
        p->frame_rec = f;
        status = own_image ? exec_img(p) : op_frm_body(p);
        p->image_rec = nullptr;
        fp_of(p)->cur_img = 0;
        // The first round leaves prev alone, so fp_exec can still see from which direction it came
        // to this frame if the image is not shown. Later rounds replace it with their own status.
        if (again)
            *prev = status;
        if (status != FP_AGAIN)
            return status;
    }
}

// The write or rewrite at the end of the pass of an Input frame: 22 done,
// 5 refused (with the file status as a message).
uint32_t end_of_chain_update(pcb* p, bool* update_failed, bool non_interactive) {
    // There is something to write only for an Input process whose module names a primary file; a
    // blank or zero first byte means it has none.
    if (p->ptype() != PT_INPUT || p->module == nullptr || p->module->hdr[em_hdr::pcf_name.off] == ' ' ||
        p->module->hdr[em_hdr::pcf_name.off] == 0)
        return FP_DONE;
    uint8_t* e11 = pdf_area(p, pdf::IDENT);
    if (e11 == nullptr)
        return FP_DONE;
    arb* a = p->pcf_req;
    // A refusal is reported in two ways. A frame that is not shown gets the message and FP_BACK. A
    // shown frame gets the flag set and FP_DONE, so the caller must test update_failed and not
    // just the status. The message then appears only for a file status.
    auto failed = [&](void) -> uint32_t {
        if (a == nullptr)
            return FP_DONE;
        if (non_interactive) {
            la_add_msg(3, p->err_file, a->status, 3);
            return FP_BACK;
        }
        if (p->io_status == PI_ST_FILE)
            la_add_msg(3, p->err_file, a->status, 3);
        *update_failed = true;
        return FP_DONE;
    };
    if (e11[pdf::id_phase] == PHASE_ADD) {
        if (pi_write(p) == 1) {
            // After a successful write the record exists, so the phase moves to change; coming
            // back to the frame then leads to a rewrite and not to a second write of the same
            // record.
            e11[pdf::id_phase] = PHASE_CHANGE;
            return FP_DONE;
        }
        return failed();
    }
    if (e11[pdf::id_phase] == PHASE_CHANGE) {
        if (a == nullptr) {
            pi_rewrite(p);
            return FP_DONE;
        }
        // An unchanged record is not rewritten: the buffer is compared with the copy in p->before
        // over the full record length.
        if (p->before != nullptr && a->rec != nullptr && std::memcmp(a->rec, p->before, a->rec_len) == 0)
            return FP_DONE;
        return pi_rewrite(p) == 1 ? FP_DONE : failed();
    }
    return FP_DONE;
}

}  // namespace

bool fp_disable_dynakeys = false;
bool fp_honor_dlu_access = false;

arb* fp_entry_file() { return entry_file; }
arb* fp_help_file() { return help_file; }
arb* fp_helpopt_file() { return helpopt_file; }
// The pointer leads into the shared table, not to a copy.
const uint8_t* fp_invoc(fp_inv which) { return invocs[static_cast<std::size_t>(which)]; }
const char* fp_hook_db() { return hook_db; }

int fp_trace(pcb* p, uint32_t kind, uint32_t number, uint32_t second) {
    return TRACE_VORN(kind, number, second, p, nullptr, reinterpret_cast<const char*>(p->rec + pcb_rec::ap.off));
}
// A span number of 0 means that none was opened, as for the Menu frames in fp_exec, and is passed
// over.
void fp_trace_end(pcb* p, int span) {
    if (span != 0)
        fp_trace(p, FP_TR_SPAN_END, static_cast<uint32_t>(span), 0);
}

// Picks the event code from the current frame's record, so p->frame_rec must be right before an
// event runs. The frame events lie as four-byte words from number 21 on: event 22 is the word at
// evt + 4.
int II_EXEC_EVT_B(pcb* p, int16_t n, ii_req* r) {
    if (p == nullptr || p->frame_rec == nullptr || n < EVT_START_FRAME || n > EVT_END_FRAME)
        return 0;
    return II_EXEC_MISC(p, n, r, get_u32(p->frame_rec, fp_cfrm::evt + 4 * static_cast<std::size_t>(n - 21)));
}

// Creates the block on first use, so the result is not null. It belongs to the pcb until fp_drop.
fp_proc* fp_of(pcb* p) {
    if (p->fp == nullptr)
        p->fp = new fp_proc();
    return p->fp;
}

// Puts back the message file that was set aside, then closes the block's own message files, then
// frees the block. Every fp_frame pointer from it is dead afterwards, so this must not run while
// fp_exec is still active for the process. A second call does nothing.
void fp_drop(pcb* p) {
    if (p == nullptr || p->fp == nullptr)
        return;
    fp_proc* f = p->fp;
    if (f->saved_err != nullptr)
        p->err_file = f->saved_err;
    for (arb* a : {f->msg_cur, f->msg_prev, f->msg_shown[0], f->msg_shown[1], f->msg_dspl})
        if (a != nullptr)
            fm__close(a);
    delete p->fp;
    p->fp = nullptr;
}

// Runs a frame and, by calling itself, the chain of frames after it. FP_BACK from the next frame
// brings control back here, where the loop runs this frame again; other statuses pass up through
// the callers. The update happens in the last frame of the chain, and the frames before it just
// hand on its answer.
uint32_t fp_exec(pcb* p, uint32_t frame_no) {
    fp_frame* fe = frame_of(p, frame_no);
    if (fe == nullptr) {
        std::snprintf(ut_dbg, UT_DBG_SIZE, "fp.c, fp_exec no frame %u", frame_no);
        os_sys_err(MODULE, __LINE__);
        return FP_BACK;
    }
    uint8_t* f = fe->rec.data();
    p->frame_rec = f;
    uint32_t prev = FP_DONE;
    bool update_failed = false;
    const uint8_t type = p->ptype();
    uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint8_t* e9 = pdf_area(p, pdf::SESSION);
    const bool interactive = f[fp_cfrm::interactive] != 0;
    const bool has_images = u16_of(f, fp_cfrm::first_img) != 0;
    const bool has_children = u16_of(f, fp_cfrm::first_chld) != 0;

    fp_proc* fpb = fp_of(p);
    fpb->curs = fp_curs{};

    // Not shown in phase 2: the children, the chain, the update.
    if (f[fp_cfrm::automatic] != 0 && e9 != nullptr && e9[pdf::cur_phase] == OP_PHASE_2) {
        fp_trace(p, FP_TR_MARK, 0, TR_AUTO_FRAME);
        fp_trace(p, FP_TR_MARK, 0, TR_AUTO_FRAME2);
        if (has_children) {
            // Without a display there is nothing to repeat, so any answer other than done goes
            // straight up to the frame before.
            const uint32_t st = exec_auto_chld(p);
            if (st != FP_DONE)
                return st;
        }
        if (const uint32_t next = get_u32(f, fp_cfrm::next); next != 0)
            return fp_exec(p, next);
        // The flag is not needed here, because a refused update of a frame that is not shown comes
        // back as FP_BACK.
        bool ignored = false;
        return end_of_chain_update(p, &ignored, true);
    }

    for (;;) {
        if (e11 != nullptr)
            e11[pdf::id_entry_level] = fe->level;
        p->frame_rec = f;
        const int span = type != PT_MENU ? fp_trace(p, FP_TR_SPAN, 0, TR_FRAME) : 0;
        // Each pass marks the frame's images to be shown again, also when control returns from a
        // later frame.
        for (uint32_t n = u16_of(f, fp_cfrm::last_img); has_images && n >= u16_of(f, fp_cfrm::first_img) && n != 0; --n)
            if (fp_image* im = fp_image_of(p, n); im != nullptr)
                im->show_again = 1;
        run_evt(p, EVT_START_FRAME);
        uint32_t status = image_step(p, fe, &prev);
        // Stored before the frame-end steps and the end event, which can read it there. The flow
        // below follows the local copy, so a change that event code makes to the stored status
        // does not redirect this pass.
        put_u32(p->rec, pcb_rec::status, status);
        switch (type) {
        case PT_INPUT:
            ip_eof(p, fe);
            break;
        case PT_OUTPUT:
        case PT_INQUIRY:
            op_frm_end(p, fe);
            // Report frames go on to the children and the next frame whatever their images
            // answered; the frames shown like input keep the answer, so going back works for them.
            if (f[fp_cfrm::type] != FRAME_CLASS_REPORT_INPUT)
                status = FP_DONE;
            break;
        default:
            if (is_runner_type(type))
                status = FP_DONE;
            break;
        }
        p->frame_rec = f;
        run_evt(p, EVT_END_FRAME);
        fp_trace_end(p, span);
        if (status == FP_NOT_SHOWN) {
            // A frame that did not show itself passes on the direction of travel. If the next
            // frame answered FP_BACK, prev is FP_BACK and this frame answers the same; going
            // forward instead would lead into that next frame again.
            status = prev == FP_BACK ? FP_BACK : FP_DONE;
            put_u32(p->rec, pcb_rec::status, status);
        }
        if (status != FP_DONE)
            return status;
        // Outside the add, change and inquire phases there is no record to work on, so an
        // interactive frame ends here without children, next frame or update.
        if (interactive && e11 != nullptr && e11[pdf::id_phase] != PHASE_ADD && e11[pdf::id_phase] != PHASE_CHANGE &&
            e11[pdf::id_phase] != PHASE_INQUIRE)
            return FP_DONE;

        // Set when status already holds the final answer of this pass, so that neither the next
        // frame nor the update runs.
        bool chain_done = false;
        auto children = [&]() -> uint32_t {
            uint32_t st = exec_auto_chld(p);
            p->frame_rec = f;
            // A file error of a child turns into going back only for a frame that is not
            // interactive; an interactive one is repeated through update_failed below.
            if (st == FP_CHLD_FILE_ERR && !interactive)
                st = FP_BACK;
            return st;
        };
        if (has_children) {
            status = children();
            if (status == FP_BACK) {
                if (fe->level != 0)
                    --fe->level;
                chain_done = true;
            } else if (status != FP_DONE) {
                // The flag is used here for a failed child as well: it makes the end of the loop
                // run the frame again instead of returning the status.
                update_failed = true;
                chain_done = true;
            }
        }
        if (!chain_done) {
            // The next frame's number stays the same through the loop. When it answers FP_BACK,
            // this frame's children are walked again; if they finish forward, the same next frame
            // runs once more, and if they go back, this frame itself is repeated. Without
            // children, control returns to this frame at once.
            for (uint32_t next = get_u32(f, fp_cfrm::next); next != 0;) {
                status = fp_exec(p, next);
                p->frame_rec = f;
                if (status != FP_BACK) {
                    chain_done = true;
                    break;
                }
                if (!has_children)
                    break;
                status = children();
                if (status == FP_BACK) {
                    if (fe->level != 0)
                        --fe->level;
                    break;
                }
                if (status != FP_DONE) {
                    update_failed = true;
                    break;
                }
            }
            // Reached with these conditions only when there is no next frame, since each way out
            // of the loop above sets one of them. A refused update falls through and repeats the
            // frame so that the input can be corrected.
            if (!chain_done && status != FP_BACK && !update_failed) {
                status = end_of_chain_update(p, &update_failed, false);
                if (!update_failed)
                    return FP_DONE;
            }
        }
        // A frame that is not interactive cannot take new input, so going back passes through it
        // to the frame before. Frame 1 has none before it, and there invoc_leave_first decides
        // whether the process is left or the frame runs again.
        if (status == FP_BACK && !interactive &&
            (frame_no != 1 || invoc_leave_first(p->invoc())))
            return FP_BACK;
        // Kept for the next pass, where a frame that is not shown needs it to choose its
        // direction.
        prev = status;
        if (status == FP_BACK)
            continue;
        if (!update_failed)
            return status;
        update_failed = false;
    }
}

void fp_init() {
    fdb f;
    INIT_ENTRY_FDB(&f);
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr) {
        checkstat(f.status, "can't create ENTRY file", MODULE, __LINE__);
    } else {
        entry_file = f.req;
        uint8_t r[ENTRY_LEN];
        // The entry file starts with one blank record.
        std::memset(r, ' ', sizeof r);
        entry_file->rec = r;
        entry_file->rec_len = ENTRY_LEN;
        entry_file->flags = 0;
        entry_file->data_len = 0;
        if (fm_write(entry_file) != 1)
            checkstat(entry_file->status, "can't create ENTRY file", MODULE, __LINE__);
        // The record buffer lives on the stack while the file stays open, so the request must not
        // keep its address.
        entry_file->rec = nullptr;
    }
    fdb h;
    INIT_HELP_FDB(&h);
    if (FM_CREATE(&h, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || h.req == nullptr)
        checkstat(h.status, "can't create HELP file", MODULE, __LINE__);
    else
        help_file = h.req;
    fdb o;
    fdb_keys ok;
    INIT_HELPOPT_FDB(&o, &ok);
    if (FM_CREATE(&o, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1 || o.req == nullptr)
        checkstat(o.status, "can't create HELPOPT file", MODULE, __LINE__);
    else
        helpopt_file = o.req;

    ii_bind_routine("FP_UPD_CHR", ii_routine::by_words<FP_UPD_CHR>);

    // Only the presence of the variable counts; setting it to 0 turns the option on as well.
    fp_disable_dynakeys = std::getenv("VORN_DISABLE_DYNAKEYS") != nullptr;
    fp_honor_dlu_access = std::getenv("VORN_HONOR_DLU_ACCESS") != nullptr;

    auto fill = [](fp_inv which, pi_sys sys) { pi_sys_invoc(sys, invocs[static_cast<std::size_t>(which)], nullptr); };
    fill(fp_inv::SET_ENTRY, pi_sys::SET_ENTRY_ATTRIBUTES);
    fill(fp_inv::SELECT_PATH, pi_sys::SELECT_ACCESS_PATH);
    fill(fp_inv::HELP, pi_sys::HELP);
    fill(fp_inv::HELP_OPTION, pi_sys::HELP_OPTION);
    fill(fp_inv::SCAN, pi_sys::SCAN);
    fill(fp_inv::IMAGE_HOOK, pi_sys::KEATERM_START_OF_IMAGE);
    fill(fp_inv::CHILD_HOOK, pi_sys::KEATERM_AFTER_CHILD);
    // The invocation type is set after the fill, which writes the record.
    for (fp_inv w : {fp_inv::SET_ENTRY, fp_inv::SELECT_PATH, fp_inv::HELP, fp_inv::HELP_OPTION, fp_inv::SCAN})
        invocs[static_cast<std::size_t>(w)][invoc_rec::inv_type] = INV_SUBPROCESS;
    for (fp_inv w : {fp_inv::IMAGE_HOOK, fp_inv::CHILD_HOOK})
        invocs[static_cast<std::size_t>(w)][invoc_rec::inv_type] = INV_DETACHED;
    std::memset(hook_db, ' ', 3);
    if (const uint8_t* sp = pi_get_dsysparm(); sp != nullptr) {
        // The system parameters replace the application and version of the two hooks; the rest of
        // their records stays as filled. Without a parameter record the hooks keep what
        // pi_sys_invoc gave them, and hook_db stays blank.
        for (fp_inv w : {fp_inv::IMAGE_HOOK, fp_inv::CHILD_HOOK}) {
            std::memcpy(invocs[static_cast<std::size_t>(w)] + invoc_rec::ap, sp + sysparm_rec::hook_ap.off, 3);
            std::memcpy(invocs[static_cast<std::size_t>(w)] + invoc_rec::ver, sp + sysparm_rec::hook_ver.off, 2);
        }
        std::memcpy(hook_db, sp + sysparm_rec::hook_db.off, 3);
    }
}
