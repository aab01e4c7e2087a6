// The invocation of a child of a frame or an image: the entry level an
// option asks for, INCLUDE CHILDREN switched off by the pre-invocation
// code, what each end status of the child does to its invoker, NEXT CHILD
// ID, the invocation the child gets and the after-child hook.  The
// children are real invocations through pi_exec: a stand-in loader gives
// each a Subroutine module whose start code ends it with the status the
// test asks for.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "runproc/rp.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

// Probe instructions.  OP_NOTE notes its tag in `notes` (the invoker's
// event points 61 and 62); OP_INCL_OFF sets INCLUDE CHILDREN to "0"; the
// child's OP_END notes what the child was given and ends it with
// `child_end` (0: it returns, and the Subroutine ends with 2).
constexpr uint16_t OP_NOTE = 768, OP_INCL_OFF = 770, OP_END = 772;
std::string notes;
uint32_t child_end = 0;

// What the running child saw.
struct Seen {
    int runs = 0;
    std::string name;
    uint8_t invoc[INVOC_SIZE] = {};
    std::string next_id;    // the invoker's NEXT CHILD ID while the child ran
    uint8_t dflt_mode = 0;  // the invoker's DEFAULT MODE
    std::string req_db;     // the invoker's database field
};
Seen seen;

void note(ii_req*, ii_state* s) {
    notes += static_cast<char>(s->ip[4]);
    NEXT_INST(8, s->ip);
}
void incl_off(ii_req* r, ii_state* s) {
    pdf_area(r->p, pdf::RUN)[pdf::incl_chld] = '0';
    notes += "0";
    NEXT_INST(8, s->ip);
}
void end_child(ii_req* r, ii_state* s) {
    pcb* c = r->p;
    ++seen.runs;
    seen.name = get_trimmed(c->rec, pcb_rec::name);
    std::memcpy(seen.invoc, c->invoc(), INVOC_SIZE);
    if (pcb* inv = c->parent; inv != nullptr) {
        seen.next_id = std::string(reinterpret_cast<const char*>(pdf_area(inv, pdf::RUN) + pdf::next_chld_id.off), 4);
        seen.dflt_mode = pdf_area(inv, pdf::DFLT_MODE)[pdf::dflt_mode];
        seen.req_db = std::string(reinterpret_cast<const char*>(pdf_area(inv, pdf::DB) + pdf::req_db.off), 3);
    }
    if (child_end != 0)
        os_jump(child_end);
    NEXT_INST(8, s->ip);
}

// The child module: a Subroutine whose start code is OP_END, in the code
// of a runner of its own.
iirun::Proc* kids = nullptr;
uint32_t kid_code = 0;
em kid_module;
void* kid_loader(pcb* p, int) {
    kid_module = em();
    kid_module.hdr[em_hdr::ptype] = PT_SUBROUTINE;
    put_u32(kid_module.hdr, em_hdr::secr, 0xFFFFFFFF);
    for (int n = 1; n <= 11; ++n)
        put_u32(kid_module.hdr, em_hdr::evt_code + 4 * (n - 1), ii_code_ref(0xFFFF, 0));
    put_u32(kid_module.hdr, em_hdr::evt_code, kid_code);
    kid_module.sub[EMS_INST] = kids->m->sub[EMS_INST];
    kid_module.sub[EMS_CNST] = kids->m->sub[EMS_CNST];
    p->module = &kid_module;
    return &kid_module;
}

struct Call {
    pcb* p;
    const uint8_t* c;
    int answer = -1;
};
void call_trap(void* a) {
    auto* k = static_cast<Call*>(a);
    k->answer = invoc_chld(k->p, k->c);
}

class ChildInvocation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        iirun::select_messages();
        // The built-in invocation records (the after-child hook's), made
        // again on the engine that start() just made.
        fp_init();
    }
    void SetUp() override {
        ii_install(OP_NOTE, note, note, 8);
        ii_install(OP_INCL_OFF, incl_off, incl_off, 8);
        ii_install(OP_END, end_child, end_child, 8);
        notes.clear();
        seen = Seen{};
        child_end = 0;
        saved_keaterm = com->keaterm;
        com->keaterm = 0;

        kids = new iirun::Proc();
        Asm k;
        Label e = k.here();
        k.emit(Inst(OP_END, 8));
        k.emit(iiasm::END());
        kids->load(k);
        kid_code = k.ref(e);
        pi_module_loader = kid_loader;

        iirun::Options o;
        o.ptype = PT_MENU;
        o.name = "INVOKER";
        o.inv_type = INV_SUBPROCESS;
        parent = new iirun::Proc(o);
        Asm a;
        Label pre = a.here();
        a.emit(Inst(OP_NOTE, 8).u8(4, 'a'));
        a.emit(iiasm::END());
        Label post = a.here();
        a.emit(Inst(OP_NOTE, 8).u8(4, 'b'));
        a.emit(iiasm::END());
        Label skip = a.here();
        a.emit(Inst(OP_INCL_OFF, 8));
        a.emit(iiasm::END());
        parent->load(a);
        pre_ref = a.ref(pre);
        post_ref = a.ref(post);
        skip_ref = a.ref(skip);
        uint8_t* e7 = parent->pdf(pdf::RUN);
        e7[pdf::incl_chld] = '1';
        std::memset(e7 + pdf::next_chld_id.off, ' ', 4);
        put_text(parent->pdf(pdf::DB), pdf::req_db, "DM1");
        // A family of its own, so that no control block of another test's
        // child is reused.
        put_u32(parent->p->rec, pcb_rec::family, 0x4600 + family++);
    }
    void TearDown() override {
        pi_module_loader = pl_get;
        com->keaterm = saved_keaterm;
        for (uint16_t op : {OP_NOTE, OP_INCL_OFF, OP_END})
            ii_install(op, ii_missing, ii_missing, 0);
        fp_drop(parent->p);
        delete parent;
        delete kids;
        kids = nullptr;
    }

    // A child record: an option of image `image` (0: an automatic child)
    // naming the Subroutine CHILD of "0DN".
    std::vector<uint8_t> child(uint32_t image = 0) const {
        std::vector<uint8_t> c(cchld_rec::size, 0);
        put_u32(c.data(), cchld_rec::number, 1);
        put_u32(c.data(), cchld_rec::frame, 1);
        put_u32(c.data(), cchld_rec::image, image);
        std::memcpy(c.data() + cchld_rec::invoc, pi_invoc, INVOC_SIZE);
        put_text(c.data(), cchld_rec::ap, "0DN");  // an application that needs no database
        put_text(c.data(), cchld_rec::ver, "01");
        c[cchld_rec::ptype] = PT_SUBROUTINE;
        put_text(c.data(), cchld_rec::name, "CHILD");
        c[cchld_rec::inv_type] = INV_SUBPROCESS;
        put_u32(c.data(), cchld_rec::evt61, pre_ref);
        put_u32(c.data(), cchld_rec::evt62, post_ref);
        put_u16(c.data(), cchld_rec::wdgt, 0xFFFF);
        return c;
    }

    // Invokes the child; the trap that ended the call (1: it returned).
    uint32_t invoke(const std::vector<uint8_t>& c, int* answer = nullptr) {
        Call k{parent->p, c.data()};
        const uint32_t trap = os_trap(TRAP_KIND_PLAIN, call_trap, &k, nullptr);
        if (answer != nullptr)
            *answer = k.answer;
        EXPECT_EQ(fp_of(parent->p)->cur_chld, nullptr) << "the child being invoked is cleared on every way out";
        return trap;
    }
    std::string next_id() const {
        return std::string(reinterpret_cast<const char*>(parent->pdf(pdf::RUN) + pdf::next_chld_id.off), 4);
    }

    iirun::Proc* parent = nullptr;
    uint32_t pre_ref = 0, post_ref = 0, skip_ref = 0;
    uint8_t saved_keaterm = 0;
    static inline uint32_t family = 0;
};

// An option asks for the entry level the user has reached: above ENTRY
// LEVEL it is refused before its pre-invocation code, as is any option
// with an entry level while a key is entered.  An automatic child runs
// whatever its entry level.
TEST_F(ChildInvocation, AnOptionAboveTheEntryLevelIsRefused) {
    struct Row {
        const char* name;
        uint32_t image;
        uint8_t child_level, entry_level, phase;
        int answer;
    } rows[] = {
        {"option at level 2 while ENTRY LEVEL is 1", 1, 2, 1, PHASE_ADD, 0},
        {"option at level 2 while ENTRY LEVEL is 2", 1, 2, 2, PHASE_ADD, 1},
        {"option at level 1 in key entry", 1, 1, 3, PHASE_KEY, 0},
        {"option at every level in key entry", 1, 0, 0, PHASE_KEY, 1},
        {"automatic child at level 2 while ENTRY LEVEL is 0", 0, 2, 0, PHASE_ADD, 1},
    };
    for (const Row& w : rows) {
        notes.clear();
        seen = Seen{};
        std::vector<uint8_t> c = child(w.image);
        c[cchld_rec::entry_level] = w.child_level;
        parent->pdf(pdf::IDENT)[pdf::id_entry_level] = w.entry_level;
        parent->pdf(pdf::IDENT)[pdf::id_phase] = w.phase;
        int answer = -1;
        EXPECT_EQ(invoke(c, &answer), TRAP_NORMAL) << w.name;
        EXPECT_EQ(answer, w.answer) << w.name;
        EXPECT_EQ(seen.runs, w.answer) << w.name;
        EXPECT_EQ(notes, w.answer != 0 ? "ab" : "") << w.name;
    }
}

// INCLUDE CHILDREN set to "0" by the pre-invocation code skips that one
// child (answer 1, no post-invocation code) and is set back to "1": the
// next child runs.
TEST_F(ChildInvocation, IncludeChildrenOffSkipsOneChild) {
    std::vector<uint8_t> c = child();
    put_u32(c.data(), cchld_rec::evt61, skip_ref);
    int answer = -1;
    EXPECT_EQ(invoke(c, &answer), TRAP_NORMAL);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(seen.runs, 0);
    EXPECT_EQ(notes, "0");
    EXPECT_EQ(parent->pdf(pdf::RUN)[pdf::incl_chld], '1');
    EXPECT_EQ(next_id(), "    ") << "a skipped child leaves NEXT CHILD ID alone";
    notes.clear();
    EXPECT_EQ(invoke(child(), &answer), TRAP_NORMAL);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(notes, "ab");
}

// What the child's end status does to its invoker: the trap that ends the
// invoker's level (1: none, the invocation returned), the messages added
// and NEXT CHILD ID afterwards.
TEST_F(ChildInvocation, TheEndStatusOfTheChildDecidesForTheInvoker) {
    struct Row {
        const char* name;
        uint32_t end;               // the child's jump, 0 for a plain end (2)
        uint8_t cancel_opt = 0;
        uint8_t parent_type = PT_MENU;
        uint8_t parent_inv = INV_SUBPROCESS;
        uint8_t successor = 1;
        uint32_t trap = TRAP_NORMAL;
        const char* next = "+   ";
        std::vector<std::string> msgs = {};
        const char* notes = "ab";
    } rows[] = {
        {"plain end", 0},
        {"went back", FP_BACK, 0, PT_MENU, INV_SUBPROCESS, 1, TRAP_NORMAL, "-   "},
        {"cancelled, cancel option 0", TRAP_CANCEL, 0},
        {"cancelled, cancel option 1: only itself", TRAP_CANCEL, 1},
        {"cancelled, cancel option 2: the invoker ends", TRAP_CANCEL, 2, PT_MENU, INV_SUBPROCESS, 1, TRAP_NO_MAIN,
         "    ", {}, "a"},
        {"cancelled, cancel option 3: the invoker is cancelled", TRAP_CANCEL, 3, PT_MENU, INV_SUBPROCESS, 1,
         TRAP_CANCEL, "    ", {}, "a"},
        {"aborted under a SUBPROCESS invoker", TRAP_ABORT, 0, PT_MENU, INV_SUBPROCESS, 1, TRAP_ABORT, "    ", {}, "a"},
        {"aborted under a RELATED invoker", TRAP_ABORT, 0, PT_MENU, INV_RELATED, 1, TRAP_NO_MAIN, "    ", {}, "a"},
        {"passed up", TRAP_PASS_UP, 0, PT_MENU, INV_SUBPROCESS, 1, TRAP_PASS_UP, "    ", {}, "a"},
        {"logout", TRAP_LOGOUT, 0, PT_MENU, INV_SUBPROCESS, 1, TRAP_LOGOUT, "    ", {}, "a"},
        {"signal under a Menu", TRAP_SIGNAL, 0, PT_MENU, INV_SUBPROCESS, 1, TRAP_NORMAL, "+   ",
         {"Process ended abnormally or was interrupted"}},
        {"signal under an Action process", TRAP_SIGNAL, 0, PT_ACTION, INV_SUBPROCESS, 1, TRAP_SIGNAL, "    ", {},
         "a"},
        {"any other status becomes a message", msg::NO_RUNTIME, 0, PT_MENU, INV_SUBPROCESS, 1, TRAP_NORMAL, "+   ",
         {"The runtime of this process type is not available"}},
        {"successor flag 3 ends the invoker after the post-invocation code", 0, 0, PT_MENU, INV_SUBPROCESS, 3,
         TRAP_NO_MAIN, "+   ", {}, "ab"},
    };
    for (const Row& w : rows) {
        notes.clear();
        seen = Seen{};
        child_end = w.end;
        std::vector<uint8_t> c = child(1);
        c[cchld_rec::cancel_opt] = w.cancel_opt;
        c[cchld_rec::successor] = w.successor;
        parent->p->rec[pcb_rec::ptype] = w.parent_type;
        parent->p->rec[pcb_rec::inv_type] = w.parent_inv;
        std::memset(parent->pdf(pdf::RUN) + pdf::next_chld_id.off, ' ', 4);
        const std::size_t before = parent->messages().size();
        EXPECT_EQ(invoke(c), w.trap) << w.name;
        EXPECT_EQ(seen.runs, 1) << w.name;
        EXPECT_EQ(notes, w.notes) << w.name;
        EXPECT_EQ(next_id(), w.next) << w.name;
        std::vector<std::string> msgs = parent->messages();
        msgs.erase(msgs.begin(), msgs.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(msgs.size(), w.msgs.size()) << w.name;
        for (std::size_t i = 0; i < msgs.size(); ++i)
            EXPECT_NE(msgs[i].find(w.msgs[i]), std::string::npos) << w.name << ": " << msgs[i];
    }
}

// A cancel option outside 0 to 3 is reported when the child was cancelled;
// the invoker goes on.
TEST_F(ChildInvocation, AnUnknownCancelOptionIsReported) {
    child_end = TRAP_CANCEL;
    std::vector<uint8_t> c = child(1);
    c[cchld_rec::cancel_opt] = 9;
    ut_dbg[0] = '\0';
    int answer = -1;
    EXPECT_EQ(invoke(c, &answer), TRAP_NORMAL);
    EXPECT_EQ(answer, 1);
    EXPECT_STREQ(ut_dbg, "fp.c, invoc_chld entered default in switch");
    EXPECT_EQ(notes, "ab");
}

// A child of process type 255 without an application and a name runs
// nothing and counts as ended with 2.
TEST_F(ChildInvocation, AChildWithoutIdentityCountsAsEnded) {
    std::vector<uint8_t> c = child(1);
    put_text(c.data(), cchld_rec::ap, "");
    put_text(c.data(), cchld_rec::name, "");
    c[cchld_rec::ptype] = 255;
    int answer = -1;
    EXPECT_EQ(invoke(c, &answer), TRAP_NORMAL);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(seen.runs, 0);
    EXPECT_EQ(notes, "ab");
    EXPECT_EQ(next_id(), "+   ");
    EXPECT_TRUE(parent->messages().empty());
}

// The invocation the child gets: the invoker as its parent, runner variant
// 0, the leave-first flag as "1" when the compile set it, NEXT CHILD ID
// blank while it runs; the invoker's DEFAULT MODE is its MODE unless the
// child record gives one.
TEST_F(ChildInvocation, TheChildsInvocation) {
    struct Row {
        const char* name;
        uint8_t leave_first, dflt_mode, mode;
        char want_leave;
        uint8_t want_mode;
    } rows[] = {
        {"no flag, no mode of its own", 0, 255, 3, ' ', 3},
        {"leave-first flag and mode 4", 1, 4, 1, '1', 4},
    };
    for (const Row& w : rows) {
        seen = Seen{};
        std::vector<uint8_t> c = child();
        c[cchld_rec::leave_first] = w.leave_first;
        c[cchld_rec::dflt_mode] = w.dflt_mode;
        c[cchld_rec::runner] = 2;
        parent->pdf(pdf::IDENT)[pdf::id_mode] = w.mode;
        std::memcpy(parent->pdf(pdf::RUN) + pdf::next_chld_id.off, "X1  ", 4);
        EXPECT_EQ(invoke(c), TRAP_NORMAL) << w.name;
        ASSERT_EQ(seen.runs, 1) << w.name;
        EXPECT_EQ(seen.name, "CHILD");
        EXPECT_EQ(get_u32(seen.invoc, invoc_rec::parent), pi_pcb_handle(parent->p)) << w.name;
        EXPECT_EQ(seen.invoc[invoc_rec::runner], 0) << w.name;
        EXPECT_EQ(seen.invoc[INVOC_LEAVE_FIRST] == '1', w.want_leave == '1') << w.name;
        EXPECT_EQ(seen.next_id, "    ") << w.name;
        EXPECT_EQ(seen.dflt_mode, w.want_mode) << w.name;
        EXPECT_EQ(next_id(), "+   ") << w.name;
    }
}

// The after-child hook runs only with the image hook on, from an
// interactive frame with a current image, and with the hook's database
// (blank without system parameters) in the database field for the call.
TEST_F(ChildInvocation, TheAfterChildHookOnlyWithTheImageHookOn) {
    std::vector<uint8_t> frame(fp_cfrm::size, 0);
    uint8_t image[4] = {};
    struct Row {
        const char* name;
        uint8_t keaterm, interactive;
        bool with_image;
        int runs;
    } rows[] = {
        {"hook off", 0, 1, true, 1},
        {"hook on, frame without input", 1, 0, true, 1},
        {"hook on, no current image", 1, 1, false, 1},
        {"hook on", 1, 1, true, 2},
    };
    for (const Row& w : rows) {
        seen = Seen{};
        com->keaterm = w.keaterm;
        frame[fp_cfrm::interactive] = w.interactive;
        parent->p->frame_rec = frame.data();
        parent->p->image_rec = w.with_image ? image : nullptr;
        EXPECT_EQ(invoke(child()), TRAP_NORMAL) << w.name;
        EXPECT_EQ(seen.runs, w.runs) << w.name;
        if (w.runs == 2) {
            EXPECT_EQ(seen.name, "KEATERM (AFTER CHILD)");
            EXPECT_EQ(seen.req_db, "   ") << "the hook's database during the call";
        }
        EXPECT_EQ(get_text(parent->pdf(pdf::DB), pdf::req_db), "DM1") << w.name << ": restored";
    }
    parent->p->frame_rec = nullptr;
    parent->p->image_rec = nullptr;
}

}  // namespace
