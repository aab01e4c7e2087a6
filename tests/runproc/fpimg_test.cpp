// The image step over a stand-in module written by the test (compiled
// frames, images and children as the compile lays them out, event code
// from the test assembler), run in a child process with the engine and the
// window manager started detached and the keys fed through wm_set_input:
// which image shows, the key map and ENTRY LEVEL of each show, the order of
// the event points around it, and what each key does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "runproc/rp.h"
#include "files/macros.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "tests/present/wm_engine.h"
#include "tests/support/fm_records.h"
#include "values/cv.h"

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

namespace {

// ---------------------------------------------------------------------------
// The probe of the event code: it notes the event point it runs in and
// hands it to the test's hook.
// ---------------------------------------------------------------------------

constexpr uint16_t OP_PROBE = 772;
std::string notes;
std::function<void(int evt, pcb* p)> on_evt;

void add_note(const std::string& n) {
    if (!notes.empty())
        notes += " ";
    notes += n;
}
void probe(ii_req* r, ii_state* s) {
    const int evt = s->ip[4];
    add_note(std::to_string(evt));
    if (on_evt)
        on_evt(evt, r->p);
    NEXT_INST(8, s->ip);
}

// ---------------------------------------------------------------------------
// The stand-in module.
// ---------------------------------------------------------------------------

struct Image {
    uint8_t entry_levels = 0;
    const char* text = "1) FIRST OPTION";
    uint8_t disposal = 0;
};
struct Child {
    uint32_t image = 1;
    uint8_t option = 3;
    uint8_t entry_level = 0;
};
struct Frame {
    uint8_t cls = 0;
    uint8_t img_select = 1;
    uint32_t next = 0;
    std::vector<Image> images = {Image{}};
    // Code at events 41, 43, 44 of the images and 24 of the frame (an
    // option key then always ends the show).
    bool option_code = true;
    uint16_t first_chld = 0, last_chld = 0;  // automatic children
};

constexpr int ROWS = 3, COLS = 20;

arb* sub(em* m, em_sub s, void (*init)(fdb*, fdb_keys*)) {
    arb* a = vt::create_work_file(init);
    if (a != nullptr)
        m->sub[s] = a;
    return a;
}

// A process of the type whose frames (module numbers from 1) each have
// their images (module numbers from 1 over the frames); every event point
// of frames and images runs the probe.
struct Module {
    iirun::Proc* pr = nullptr;
    std::vector<uint32_t> image_of_frame;
};

Module build(uint8_t ptype, const std::vector<Frame>& frames, const std::vector<Child>& children) {
    Module out;
    iirun::Options o;
    o.ptype = ptype;
    o.name = "IMAGE TEST";
    o.inv_type = INV_SUBPROCESS;
    out.pr = new iirun::Proc(o);
    iirun::Proc& pr = *out.pr;
    Asm a;
    auto block = [&](int evt) {
        Label l = a.here();
        a.emit(Inst(OP_PROBE, 8).u8(4, static_cast<uint8_t>(evt)));
        a.emit(iiasm::END());
        return l;
    };
    Label frame_evt[5], img_evt[6], chld_evt[2];
    for (int n = 0; n < 5; ++n)
        frame_evt[n] = block(21 + n);
    for (int n = 0; n < 6; ++n)
        img_evt[n] = block(41 + n);
    for (int n = 0; n < 2; ++n)
        chld_evt[n] = block(61 + n);
    pr.load(a);
    // INCLUDE CHILDREN on, NEXT CHILD ID blank.
    pr.pdf(pdf::RUN)[pdf::incl_chld] = '1';
    std::memset(pr.pdf(pdf::RUN) + pdf::next_chld_id.off, ' ', 4);
    std::memset(pr.pdf(pdf::DB) + pdf::req_db.off, ' ', 3);

    em* m = pr.m;
    arb* cf = sub(m, EMS_CFRM, INIT_EMFR_FDB);
    arb* ci = sub(m, EMS_CIMG, INIT_EMIM_FDB);
    arb* cl = sub(m, EMS_CCHLD, INIT_EMCL_FDB);
    arb* cr = sub(m, EMS_CCHR, INIT_EMCR_FDB);
    uint32_t img_no = 0;
    for (std::size_t fi = 0; fi < frames.size(); ++fi) {
        const Frame& fr = frames[fi];
        const uint32_t no = static_cast<uint32_t>(fi + 1);
        std::vector<uint8_t> r(fp_cfrm::size, 0);
        r[fp_cfrm::type] = fr.cls;
        put_u32(r.data(), fp_cfrm::number, no);
        put_u32(r.data(), fp_cfrm::module_no, no);
        r[fp_cfrm::img_select] = fr.img_select;
        r[fp_cfrm::interactive] = 1;
        for (int n = 0; n < 5; ++n)
            put_u32(r.data(), fp_cfrm::evt + 4 * static_cast<std::size_t>(n),
                    !fr.option_code && n == 3 ? ii_code_ref(0xFFFF, 0) : a.ref(frame_evt[n]));
        put_u16(r.data(), fp_cfrm::widget, 0xFFFF);
        put_u32(r.data(), fp_cfrm::next, fr.next);
        put_u16(r.data(), fp_cfrm::first_chld, fr.first_chld);
        put_u16(r.data(), fp_cfrm::last_chld, fr.last_chld);
        put_u16(r.data(), fp_cfrm::first_img, static_cast<uint16_t>(img_no + 1));
        put_u16(r.data(), fp_cfrm::last_img, static_cast<uint16_t>(img_no + fr.images.size()));
        EXPECT_TRUE(vt::write_record(cf, r));
        uint8_t in_frame = 0;
        for (const Image& im : fr.images) {
            ++img_no;
            out.image_of_frame.push_back(no);
            std::vector<uint8_t> c(cimg_rec::size, 0);
            put_u32(c.data(), cimg_rec::frame, no);
            c[cimg_rec::img_no] = ++in_frame;
            put_u32(c.data(), cimg_rec::abs_row, 2 + 4 * fi);
            put_u32(c.data(), cimg_rec::abs_col, 3);
            put_u32(c.data(), cimg_rec::rows, ROWS);
            put_u32(c.data(), cimg_rec::cols, COLS);
            c[cimg_rec::disposal] = im.disposal;
            for (int k = 0; k < cimg_rec::cursors; ++k) {
                put_u32(c.data(), cimg_rec::cursor + 8 * static_cast<std::size_t>(k), 32767);
                put_u32(c.data(), cimg_rec::cursor + 8 * static_cast<std::size_t>(k) + 4, 32767);
            }
            put_u32(c.data(), cimg_rec::number, img_no);
            c[cimg_rec::entry_levels] = im.entry_levels;
            for (int n = 0; n < 6; ++n)
                put_u32(c.data(), cimg_rec::evt + 4 * static_cast<std::size_t>(n),
                        !fr.option_code && n != 1 && n <= 3 ? ii_code_ref(0xFFFF, 0) : a.ref(img_evt[n]));
            put_u16(c.data(), cimg_rec::wdgt, 0xFFFF);
            EXPECT_TRUE(vt::write_record(ci, c));
            // Row 2 is a bold text chunk.
            std::vector<uint8_t> ch(cchr_rec::size, 0);
            put_u32(ch.data(), cchr_rec::image, img_no);
            put_u32(ch.data(), cchr_rec::row, 2);
            put_u32(ch.data(), cchr_rec::col, 1);
            put_u32(ch.data(), cchr_rec::rows, 1);
            put_u32(ch.data(), cchr_rec::cols, COLS);
            put_u32(ch.data(), cchr_rec::attr, CHR_BOLD);
            EXPECT_TRUE(vt::write_record(cr, ch));
            std::string t(static_cast<std::size_t>(ROWS * COLS), ' ');
            t.replace(0, std::strlen(im.text), im.text);
            m->img_rows[img_no].assign(t.begin(), t.end());
        }
    }
    uint32_t cno = 0;
    for (const Child& ch : children) {
        std::vector<uint8_t> c(cchld_rec::size, 0);
        put_u32(c.data(), cchld_rec::number, ++cno);
        put_u32(c.data(), cchld_rec::frame, 1);
        put_u32(c.data(), cchld_rec::child, cno);
        put_u32(c.data(), cchld_rec::image, ch.image);
        c[cchld_rec::item] = ch.option;
        std::memcpy(c.data() + cchld_rec::invoc, pi_invoc, INVOC_SIZE);
        put_text(c.data(), cchld_rec::ap, "TST");
        c[cchld_rec::ptype] = PT_SUBROUTINE;
        put_text(c.data(), cchld_rec::name, "OPTION " + std::to_string(ch.option));
        c[cchld_rec::entry_level] = ch.entry_level;
        put_u32(c.data(), cchld_rec::evt61, a.ref(chld_evt[0]));
        put_u32(c.data(), cchld_rec::evt62, a.ref(chld_evt[1]));
        put_u16(c.data(), cchld_rec::wdgt, 0xFFFF);
        EXPECT_TRUE(vt::write_record(cl, c));
    }
    // The process's surfaces.
    for (int i = 0; i < 2; ++i) {
        srf_def sd;
        sd.rows = 21;
        sd.cols = 80;
        wm_create_srf(&sd, com->sess_scope);
        pr.p->srf[i] = sd.srf;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The keys, and what each show saw.
// ---------------------------------------------------------------------------

// The records the error display was given.
std::vector<std::string>& pt_shown() {
    static std::vector<std::string> v;
    return v;
}
void record_error(pcb*, const uint8_t* rec) { pt_shown().emplace_back(reinterpret_cast<const char*>(rec), 100); }

std::vector<uint16_t> keys;
std::size_t key_at = 0;
pcb* shown_for = nullptr;

// The texts of the display-message file of the show.
std::string shown_msgs(pcb* p) {
    std::string out;
    arb* a = fp_of(p)->msg_dspl;
    if (a == nullptr)
        return out;
    std::vector<uint8_t> r(a->rec_len, 0);
    vt::each_record(a, r.data(), a->rec_len, [&] {
        std::string t(reinterpret_cast<const char*>(r.data() + msg_work_rec::text),
                      get_u16(r.data(), msg_work_rec::text_len));
        out += "{" + t.substr(0, t.find_last_not_of(' ') + 1) + "}";
    });
    return out;
}

int scripted(tm_req* req) {
    std::string n = "show";
    if (shown_for != nullptr) {
        const uint8_t* e7 = pdf_area(shown_for, pdf::RUN);
        const uint8_t* e11 = pdf_area(shown_for, pdf::IDENT);
        n += "(L" + std::to_string(e11[pdf::id_entry_level]) + "," +
             std::string(reinterpret_cast<const char*>(e7 + pdf::keymap.off), 10) + shown_msgs(shown_for) + ")";
    }
    add_note(n);
    req->key_type = 1;
    req->key = key_at < keys.size() ? keys[key_at++] : 274;
    return 1;
}

struct Run {
    pcb* p;
    uint32_t frame;
    uint32_t status = 0;
};
void run_frame(void* a) {
    auto* r = static_cast<Run*>(a);
    r->status = fp_exec(r->p, r->frame);
}
// Runs frame 1 of the process under a level of its own: "status N" when it
// returned, "trap N" when it left by a jump.
std::string run(pcb* p, const std::vector<uint16_t>& ks) {
    keys = ks;
    key_at = 0;
    shown_for = p;
    Run r{p, 1};
    const uint32_t trap = os_trap(TRAP_KIND_PLAIN, run_frame, &r, nullptr);
    shown_for = nullptr;
    return trap == TRAP_NORMAL ? "status " + std::to_string(r.status) : "trap " + std::to_string(trap);
}

// The engine, the interpreter and the window manager, started in the child
// of each test on an installation of the system texts.
wm_engine::Installation& installation() {
    static wm_engine::Installation in;
    static bool built = false;
    if (!built) {
        in.build();
        built = true;
    }
    return in;
}

template <typename F>
std::vector<std::string> in_engine(F&& body) {
    return wm_engine::run_detached(installation(), [&]() {
        cv_init();
        pi_init();
        ii_init();
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("wm_init failed " + std::to_string(status) + "\n");
        fp_init();
        ii_install(OP_PROBE, probe, probe, 8);
        pi_err_display = record_error;
        wm_set_input(scripted);
        notes.clear();
        on_evt = nullptr;
        std::string out = body();
        wm_set_input(nullptr);
        return out;
    });
}

std::string line(const std::string& result) { return result + ": " + notes + "\n"; }

// ---------------------------------------------------------------------------
// The tests.
// ---------------------------------------------------------------------------

// A Menu image: events 22, 41, 42, 23 before the first show, 43 and 24
// after each show; the key map follows ENTRY LEVEL; END leaves the level
// with 2; the image's text is in its window.
TEST(ImageStep, EventOrderKeyMapAndEnd) {
    const auto lines = in_engine([]() {
        Module m = build(PT_MENU, {Frame{}}, {});
        std::string out = line(run(m.pr->p, {274}));
        fp_image* img = fp_image_of(m.pr->p, 1);
        TWND* w = img != nullptr ? img->wnd : nullptr;
        out += w != nullptr && w->reg_first != nullptr
                   ? "text [" + std::string(reinterpret_cast<const char*>(w->reg_first->text), 15) + "]\n"
                   : std::string("no window\n");
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "trap 2: 21 22 41 42 23 show(L0,MENU ENTRY) 43 24",
                         "text [1) FIRST OPTION]",
                     }));
}

// ALTERNATE IMAGE NUMBER 0 with an image-selection code other than 1: the
// image is not shown and the frame goes on forwards (22), or backwards (5)
// when it is passed again after its next frame was left with PREV IMAGE.
TEST(ImageStep, AnImageNotSelectedIsPassedOverInTheDirectionOfTravel) {
    const auto lines = in_engine([]() {
        std::string out;
        {
            Module m = build(PT_MENU, {Frame{0, 0}}, {});
            on_evt = [](int evt, pcb* p) {
                if (evt == 22)
                    pdf_area(p, pdf::RUN)[pdf::alt_img] = 0;
            };
            out += "forwards " + line(run(m.pr->p, {}));
        }
        notes.clear();
        {
            // An Output process's frames of class 14, in INQUIRE phase: frame 1
            // is shown the first time and passed over the second; frame 2 is
            // left with PREV IMAGE.
            Module m = build(PT_OUTPUT, {Frame{14, 0, 2}, Frame{14, 1}}, {});
            pdf_area(m.pr->p, pdf::IDENT)[pdf::id_phase] = PHASE_INQUIRE;
            static int passes = 0;
            passes = 0;
            on_evt = [](int evt, pcb* p) {
                if (evt == 22 && p->frame_rec != nullptr && get_u32(p->frame_rec, fp_cfrm::module_no) == 1)
                    pdf_area(p, pdf::RUN)[pdf::alt_img] = ++passes == 1 ? 1 : 0;
            };
            out += "backwards " + line(run(m.pr->p, {304, 260}));
        }
        return out;
    });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "forwards status 22: 21 22 25");
    EXPECT_EQ(lines[1],
              "backwards status 5: 21 22 41 42 23 show(L0,MENU ENTRY) 43 24 25 "
              "21 22 41 42 23 show(L0,MENU ENTRY) 43 24 25 21 22 25");
}

// PREV IMAGE on frame 1 is ignored unless the invocation lets the process
// leave its first frame; then the window goes and NEXT CHILD ID is "-   ".
TEST(ImageStep, PrevImageOnTheFirstFrame) {
    const auto lines = in_engine([]() {
        std::string out;
        for (const char flag : {' ', '1'}) {
            notes.clear();
            Module m = build(PT_MENU, {Frame{}}, {});
            m.pr->p->invoc()[INVOC_LEAVE_FIRST] = static_cast<uint8_t>(flag);
            const std::string r = run(m.pr->p, {260, 274});
            fp_image* img = fp_image_of(m.pr->p, 1);
            out += std::string("flag '") + flag + "' " + r + " window " + (img->wnd != nullptr ? "kept" : "gone") +
                   " next [" + std::string(reinterpret_cast<const char*>(pdf_area(m.pr->p, pdf::RUN) + 59), 4) +
                   "] keys " + std::to_string(key_at) + "\n";
        }
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "flag ' ' trap 2 window kept next [    ] keys 2",
                         "flag '1' status 5 window gone next [-   ] keys 1",
                     }));
}

// ENTER on a menu whose image has entry levels: shown at ENTRY LEVEL 1 with
// "DATA ENTRY", then at 0 with "MENU ENTRY".  An option whose child asks
// for a higher level than ENTRY LEVEL keeps the show going, as does an
// option without a child.
TEST(ImageStep, EnterOnAMenuWithEntryLevelsAndOptionsAboveTheLevel) {
    const auto lines = in_engine([]() {
        Image im;
        im.entry_levels = 2;
        Module m = build(PT_MENU, {Frame{0, 1, 0, {im}, false}}, {Child{1, 3, 2}});
        static bool started = false;
        started = false;
        on_evt = [](int evt, pcb* p) {
            // The Menu runtime starts the frame at level 1 when the image has
            // entry levels.
            if (evt == 21 && !started) {
                pdf_area(p, pdf::IDENT)[pdf::id_entry_level] = 1;
                started = true;
            }
        };
        return line(run(m.pr->p, {3, 7, 304, 274}));
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "trap 2: 21 22 42 23 show(L1,DATA ENTRY) show(L1,DATA ENTRY) show(L1,DATA ENTRY) "
                         "22 42 23 show(L0,MENU ENTRY)",
                     }));
}

// CANCEL is honoured only when CANCEL OK is "1" and the invocation's cancel
// option is not 0; otherwise the image stays (and END leaves it).
TEST(ImageStep, CancelNeedsCancelOkAndACancelOption) {
    const auto lines = in_engine([]() {
        std::string out;
        const struct {
            char ok;
            uint8_t opt;
        } rows[] = {{' ', 1}, {'1', 0}, {'1', 1}};
        for (const auto& row : rows) {
            notes.clear();
            Module m = build(PT_MENU, {Frame{}}, {});
            pdf_area(m.pr->p, pdf::CALL)[pdf::cancel_ok] = static_cast<uint8_t>(row.ok);
            m.pr->p->invoc()[invoc_rec::cancel_opt] = row.opt;
            const std::string r = run(m.pr->p, {278, 274});
            out += std::string("ok '") + row.ok + "' option " + std::to_string(row.opt) + ": " + r + " after " +
                   std::to_string(key_at) + " keys\n";
        }
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ok ' ' option 1: trap 2 after 2 keys",
                         "ok '1' option 0: trap 2 after 2 keys",
                         "ok '1' option 1: trap 4 after 1 keys",
                     }));
}

// PRINT SCRN cannot act here: the next show of the image says the key is
// not allowed, and the message is gone from the show after it.
TEST(ImageStep, PrintScreenIsAKeyNotAllowed) {
    const auto lines = in_engine([]() {
        Module m = build(PT_MENU, {Frame{}}, {});
        const std::string r = run(m.pr->p, {277, 304, 274});
        return line(r);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "trap 2: 21 22 41 42 23 show(L0,MENU ENTRY) 43 24 show(L0,MENU ENTRY{ERROR - Key not allowed here}) 43 "
                         "24 22 41 42 23 show(L0,MENU ENTRY) 43 24",
                     }));
}

// FP_UPD_CHR: 0 without a current image or window; on the shown image's
// window it changes the attributes of its rectangle.
TEST(ImageStep, UpdateCharacteristicsOfTheCurrentImage) {
    const auto lines = in_engine([]() {
        Module m = build(PT_MENU, {Frame{}}, {});
        uint8_t blk[20];
        put_u32(blk, 0, 0x80);
        put_u32(blk, 4, 2);
        put_u32(blk, 8, 3);
        put_u32(blk, 12, 1);
        put_u32(blk, 16, 4);
        std::string out = "no image " + std::to_string(FP_UPD_CHR(m.pr->p, blk)) + "\n";
        static uint8_t* b = nullptr;
        static std::string* o = nullptr;
        b = blk;
        o = &out;
        on_evt = [](int evt, pcb* p) {
            if (evt != 43)
                return;
            TWND** slot = fp_get_srf(p, false);
            const int got = FP_UPD_CHR(p, b);
            *o += "shown " + std::to_string(got) + " row 2 [" +
                  (slot != nullptr && *slot != nullptr ? wm_runs_text(*slot, (*slot)->reg_first, 2) : "") + "]\n";
        };
        run(m.pr->p, {274});
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"no image 0", "shown 1 row 2 [1-2:40 3-6:c0 7-20:40]"}));
}

// The event points of child records and images run the code their records
// name, and answer 0 where there is none.
TEST(ImageStep, EventPointsOfChildrenAndImages) {
    const auto lines = in_engine([]() {
        Module m = build(PT_MENU, {Frame{}}, {Child{}});
        pcb* p = m.pr->p;
        std::vector<uint8_t> child(cchld_rec::size, 0);
        put_u32(child.data(), cchld_rec::number, 1);
        arb* cl = m.pr->m->sub[EMS_CCHLD];
        cl->rec = child.data();
        cl->rec_len = cchld_rec::size;
        cl->key_no = 0;
        cl->flags = AF_EXACT;
        fm_read(cl);
        cl->rec = nullptr;
        std::string out;
        ii_req r{};
        out += std::to_string(II_EXEC_EVT_A(p, child.data(), 61, &r));
        out += std::to_string(II_EXEC_EVT_A(p, child.data(), 62, &r));
        out += std::to_string(II_EXEC_EVT_A(p, child.data(), 63, &r));
        put_u32(child.data(), cchld_rec::evt62, 0xFFFF);
        out += std::to_string(II_EXEC_EVT_A(p, child.data(), 62, &r));
        out += " image " + std::to_string(II_EXEC_EVT_C(p, 41, &r)) + " ";
        p->frame_rec = nullptr;
        fp_get_cimg(p);  // no frame: no image
        out += std::to_string(p->image_rec != nullptr);
        std::vector<uint8_t> img(cimg_rec::size, 0);
        std::memcpy(img.data(), fp_image_of(p, 1)->rec.data(), cimg_rec::size);
        p->image_rec = img.data();
        for (int n = 41; n <= 47; ++n)
            out += std::to_string(II_EXEC_EVT_C(p, static_cast<int16_t>(n), &r));
        return out + ": " + notes + "\n";
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"1100 image 0 01111110: 61 62 41 42 43 44 45 46"}));
}

// A NEXT CHILD ID that names a child of the frame (its four bytes as the
// child number within the frame) runs that child: the record is found by
// the frame and the id; an id that names none ends the process with 4 and
// the missing-child message.
TEST(ImageStep, NextChildIdNamesTheAutomaticChildToRun) {
    const auto lines = in_engine([]() {
        std::string out;
        for (const uint32_t id : {2u, 9u}) {
            notes.clear();
            pt_shown().clear();
            Frame f{14, 1};
            f.first_chld = 1;
            f.last_chld = 2;
            Module m = build(PT_OUTPUT, {f}, {Child{0, 0}, Child{0, 0}});
            pdf_area(m.pr->p, pdf::IDENT)[pdf::id_phase] = PHASE_INQUIRE;
            // The frame's end names the child (ENTER set NEXT CHILD ID to "+   ").
            static uint32_t named = 0;
            named = id;
            on_evt = [](int evt, pcb* p) {
                if (evt == 25)
                    put_u32(pdf_area(p, pdf::RUN), pdf::next_chld_id.off, named);
            };
            const std::string r = run(m.pr->p, {304});
            out += "id " + std::to_string(id) + ": " + (r == "trap 4" ? "ended with 4" : "child found") + " " +
                   std::to_string(pt_shown().size()) + " shown\n";
        }
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"id 2: child found 0 shown", "id 9: ended with 4 1 shown"}));
}

}  // namespace
