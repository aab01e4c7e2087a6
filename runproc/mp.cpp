// The Menu process runtime: the set-up and clean-up of a Menu process, its
// main loop, the window hook of its frame and its status line.
//
// A Menu shows frame 1, whose image lists its options; the image step of
// the frame processor invokes the options and shows the image again until
// the user leaves the menu backwards.  The status line of a Menu is a
// window on the last row of the root surface (the window manager's own
// status line is its first row, the message line its second), with the
// "KEYMAP:" label and an item holding the key-map name the image step
// shows with.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/msgs.h"
#include "foundation/ut.h"
#include "present/wm.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pi.h"
#include "runproc/rp.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "MP.C";

// The status line's row on the root surface.
constexpr int32_t STAT_ROW = 3;
// The key-map item: 10 characters.
constexpr uint16_t KEYMAP_LEN = pdf::keymap.len;
// The label texts are fetched up to this length.
constexpr std::size_t LABEL_MAX = 132;
// Room beyond the two labels that the line needs for the label to be shown.
constexpr std::size_t LABEL_ROOM = 21;

// The module's state: made by mp_init at the session scope, or by the
// first set-up of a run that never started the engine (a unit test).
struct line_state {
    mm_pool* pool = nullptr;
    uint32_t epoch = 0;
    int width = 0;
    uint8_t* text = nullptr;  // width bytes, from the pool
    int32_t item_col = 1;
    cnv_blk item{};           // the key-map item's display conversion
};
line_state line;

bool line_live() { return line.pool != nullptr && line.epoch == mm_epoch(); }

// The status line's width: that of the window manager's own, else the
// terminal's.
int status_width() {
    if (wm.status_wnd != nullptr)
        return wm.status_wnd->def.cols;
    return wm.trm.size[0][1] != 0 ? wm.trm.size[0][1] : 80;
}

// The key-map name predefined field of the process (blank when it has
// none).
uint8_t* keymap_field(pcb* p) {
    static uint8_t blank[KEYMAP_LEN];
    if (uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr)
        return e7 + pdf::keymap.off;
    std::memset(blank, ' ', sizeof blank);
    return blank;
}

wm_itm_def keymap_item(pcb* p) {
    wm_itm_def d;
    d.top = 1;
    d.left = line.item_col;
    d.cnv = line.item;
    d.cnv.value = keymap_field(p);
    d.convert = 1;
    return d;
}

// One record of a module subfile by key 0: the first one (first), or the
// one whose key the record holds.  False when there is none.
bool read_sub(em* m, int sub, std::vector<uint8_t>& rec, bool first) {
    if (m == nullptr || m->sub[sub] == nullptr)
        return false;
    arb* a = FM_ATTACH(m->sub[sub], nullptr, com->mark_scope);
    if (a == nullptr)
        return false;
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->key_no = 0;
    bool found;
    if (first) {
        a->flags = AF_FIRST;
        found = fm_start(a) == 1;
        a->flags = 0;
        found = found && fm_rdnxt(a) == 1;
    } else {
        a->flags = AF_EXACT;
        found = fm_read(a) == 1;
    }
    a->rec = nullptr;
    fm_detach(a);
    return found;
}

// Frame 1 of the Menu in the frame table, its compiled record read; null
// when the module has no frame 1.
fp_frame* menu_frame(pcb* p) {
    fp_proc* fp = fp_of(p);
    if (auto it = fp->frames.find(1); it != fp->frames.end() && !it->second.rec.empty())
        return &it->second;
    std::vector<uint8_t> rec(fp_cfrm::size, 0);
    put_u32(rec.data(), fp_cfrm::module_no, 1);
    if (!read_sub(p->module, EMS_CFRM, rec, false))
        return nullptr;
    fp_frame& fe = fp->frames[1];
    fe.rec = std::move(rec);
    return &fe;
}

// Whether the first image of the process has entry levels.
bool first_image_has_levels(pcb* p) {
    std::vector<uint8_t> img(cimg_rec::size, 0);
    return read_sub(p->module, EMS_CIMG, img, true) && img[cimg_rec::entry_levels] != 0;
}

// A Menu without a frame has nothing to show: it ends as an abort, said
// where the engine says why its start failed, or to the invoker.
[[noreturn]] void no_frame(pcb* p) {
    if (pi_is_start_proc(p))
        pi_start_failed(p, msg::MENU_NO_FRAME,
                        {{pi_proc_text(p->rec + pcb_rec::ap.off, p->rec + pcb_rec::ver.off, p->ptype(),
                                       p->rec + pcb_rec::name.off, pcb_rec::name.len),
                          msg::MENU_NO_FRAME}});
    else if (p->parent != nullptr && p->parent->msg_file != nullptr)
        la_add_msg(3, p->parent->msg_file, msg::MENU_NO_FRAME, 3);
    os_jump(TRAP_ABORT);
}

void detach_destroy(TWND*& w) {
    if (w == nullptr)
        return;
    if (wm_detach(w, 1) != 1)
        os_report(MODULE, __LINE__, "mp_cleanup() - wm_detach failed");
    w = nullptr;
}

}  // namespace

mp_stat_layout mp_status_line(int width) {
    mp_stat_layout out;
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    out.text.assign(w, ' ');
    if (const char* m = std::getenv("VORN_MSG"); m != nullptr) {
        const std::size_t n = std::min(std::strlen(m), w);
        std::memcpy(out.text.data() + (w - n) / 2, m, n);
    }
    char mode[LABEL_MAX + 1], keymap[LABEL_MAX + 1];
    len_buf mb{static_cast<uint16_t>(LABEL_MAX), mode}, kb{static_cast<uint16_t>(LABEL_MAX), keymap};
    const std::size_t lm = ut_buflen(mode, std::min<std::size_t>(la_xlate(msg::LBL_STAT_MODE, &mb, nullptr), LABEL_MAX));
    const std::size_t lk =
        ut_buflen(keymap, std::min<std::size_t>(la_xlate(msg::LBL_STAT_KEYMAP, &kb, nullptr), LABEL_MAX));
    out.item_col = 1;
    if (w > lm + lk + LABEL_ROOM) {
        std::memcpy(out.text.data(), keymap, lk);
        out.item_col = static_cast<int32_t>(lk) + 2;
    }
    return out;
}

void mp_init() {
    line = line_state{};
    line.pool = mm_create_pool(" MPPOOL    ", com->sess_scope);
    line.epoch = mm_epoch();
    line.width = status_width();
    const mp_stat_layout lay = mp_status_line(line.width);
    line.text = static_cast<uint8_t*>(mm_alloc(line.pool, std::max<std::size_t>(lay.text.size(), 1)));
    mm_label(line.text, "%s", "menu status line");
    std::memcpy(line.text, lay.text.data(), lay.text.size());
    line.item_col = lay.item_col;
    sitm s;
    s.type = ET_ALPHA;
    s.len = KEYMAP_LEN;
    s.width = KEYMAP_LEN;
    std::memset(s.elem_mask, ' ', sizeof s.elem_mask);
    std::memset(s.disp_mask, ' ', sizeof s.disp_mask);
    s.mask_from_elem = 0;
    if (!cv_cmpl(&line.item, &s, nullptr)) {
        os_report(MODULE, __LINE__, "mp_init() - cv_cmpl failed");
        os_jump(TRAP_ABORT);
    }
    line.item.indirect = 0;
    line.item.source_mode = 0;
}

void mp_setup(pcb* p) {
    if (!line_live())
        mp_init();
    fp_proc* fp = fp_of(p);
    wm_wnd_def d;
    d.row = STAT_ROW;
    d.col = 1;
    d.rows = 1;
    d.cols = std::max(line.width, 1);
    if (!wm_attach(&d, wm.root, com->subproc_scope)) {
        os_report(MODULE, __LINE__, "mp_setup() - wm_attach failed");
        os_jump(TRAP_ABORT);
    }
    fp->stat_wnd = d.wnd;
    if (!wm_write_reg(fp->stat_wnd, line.text, nullptr, nullptr)) {
        os_report(MODULE, __LINE__, "mp_setup() - wm_write_reg failed");
        os_jump(TRAP_ABORT);
    }
    const wm_itm_def item = keymap_item(p);
    fp->stat_wnd->reg_no = 1;
    if (!wm_insert_itm(fp->stat_wnd, &item, 0, 0, 0)) {
        os_report(MODULE, __LINE__, "mp_setup() - wm_insert_itm failed");
        os_jump(TRAP_ABORT);
    }
}

void mp_upd_stat(pcb* p) {
    if (p == nullptr || p->fp == nullptr || p->fp->stat_wnd == nullptr)
        return;
    wm_itm_def item = keymap_item(p);
    p->fp->stat_wnd->reg_no = 1;
    if (!wm_upd_itm(p->fp->stat_wnd, &item, 0, 0, 0)) {
        os_report(MODULE, __LINE__, "mp_upd_stat() - wm_upd_itm failed");
        os_jump(TRAP_ABORT);
    }
}

void mp_exec(pcb* p) {
    fp_frame* fe = menu_frame(p);
    if (fe == nullptr)
        no_frame(p);
    fe->level = first_image_has_levels(p) ? 1 : 0;
    // The menu frame loops over its image while options are invoked; it
    // ends only when the user leaves it backwards.
    if (fp_exec(p, 1) == FP_BACK)
        os_jump(FP_BACK);
    os_report(MODULE, __LINE__, "mp_exec() - unexpected completion of frame");
    os_jump(TRAP_CANCEL);
}

void attach_wnd(pcb* p, fp_frame* fe) {
    if (fe == nullptr || fe->rec.size() < fp_cfrm::size)
        return;
    const uint8_t* f = fe->rec.data();
    if (get_u32(f, fp_cfrm::window) < 256 && get_u16(f, fp_cfrm::widget) == 0xFFFF)
        return;
    wm_wnd_def d;
    d.row = static_cast<int32_t>(get_u32(f, fp_cfrm::row));
    d.col = static_cast<int32_t>(get_u32(f, fp_cfrm::row + 4));
    d.rows = static_cast<int32_t>(get_u32(f, fp_cfrm::row + 8));
    d.cols = static_cast<int32_t>(get_u32(f, fp_cfrm::row + 12));
    // The window word: the scroll type, then the three box bytes.
    d.scroll = f[fp_cfrm::window];
    d.box_a = f[fp_cfrm::window + 1];
    d.box_b = f[fp_cfrm::window + 2];
    d.box_style = f[fp_cfrm::window + 3];
    if (!wm_attach(&d, static_cast<TSRF*>(p->srf[0]), com->subproc_scope)) {
        os_report(MODULE, __LINE__, "attach_wnd() - wm_attach failed");
        os_jump(TRAP_ABORT);
    }
    fe->wnd = d.wnd;
}

void mp_cleanup(pcb* p) {
    if (p->fp == nullptr)
        return;
    fp_proc* fp = p->fp;
    if (auto it = fp->frames.find(1); it != fp->frames.end()) {
        fp_frame& fe = it->second;
        if (fe.att_img != 0) {
            if (auto img = fp->images.find(fe.att_img); img != fp->images.end())
                detach_destroy(img->second.wnd);
            fe.att_img = 0;
        }
        detach_destroy(fe.wnd);
    }
    // The status line goes with the run that made it.
    detach_destroy(fp->stat_wnd);
    // So do the tables: the windows they name were the run's level's, and
    // a later run of a kept control block starts afresh.
    fp_drop(p);
}
