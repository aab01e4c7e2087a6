// The image step of the frame processor: one image of the current frame
// shown through the window manager until a key is acted upon, and the
// tables it reads (the current image, its window slot, the widget work
// file of the process).
//
// exec_img prepares the image (event 22, the image record, its window, its
// text and the cursor), then runs the display loop: the image events
// around the show, the show loop (exec_img_msgs), the verification of the
// entered items, and the key that ended the show.  A key either answers a
// frame status, invokes a child or a built-in process and shows the image
// again, or unwinds the process level.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "interp/iiops.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "process/pirec.h"
#include "runproc/iprec.h"
#include "runproc/rp.h"

namespace {

const char* const MODULE = "FP.C";

// Function codes of the keys the image step acts on.
enum : uint16_t {
    KEY_SCAN = 257,
    KEY_SELECT = 259,
    KEY_PREV_IMAGE = 260,
    KEY_NEXT_RECORD = 261,
    KEY_ADD_MODE = 265,
    KEY_DELETE_MODE = 266,
    KEY_INQUIRE_MODE = 267,
    KEY_CHANGE_MODE = 268,
    KEY_SET_ATTRIBS = 271,
    KEY_DIRECT1 = 272,
    KEY_DIRECT2 = 273,
    KEY_END = 274,
    KEY_HELP_ITEM = 276,
    KEY_PRINT_SCRN = 277,
    KEY_CANCEL = 278,
    KEY_MSGS = 279,
    KEY_HELP_OPT = 280,
    KEY_ENTER = 304,
    KEY_ACK_DEL = 305,
    KEY_SCROLL_FIRST = 320,
    KEY_SCROLL_LAST = 325,
};

// Frame statuses the keys answer besides those of rp.h.
enum : uint32_t {
    ST_ACK_DEL = 31,
    ST_SCROLL = 33,
    ST_SCAN_CHOSEN = 36,
};

// Show-block mode bits.
enum : uint8_t { SHOW_REDRAW = 0x02, SHOW_MSG_KIND = 0x04, SHOW_INPUT = 0x08, SHOW_SNAP = 0x40 };

constexpr uint8_t FRAME_CLASS_REPORT_INPUT = 14;  // an Output or Inquiry frame shown like an input frame
constexpr uint8_t IMG_SELECT_ALWAYS = 1;
constexpr uint8_t IMG_SELECT_AGAIN = 3;
constexpr uint8_t OP_PHASE_2 = 2;
constexpr uint8_t MODE_ADD = 1, MODE_DELETE = 2, MODE_CHANGE = 4;
constexpr int32_t NO_POS = 32767;

// Trace points of the image step.
enum : uint32_t {
    TR_IMG_SKIPPED = 600700,
    TR_IMG_SKIPPED_PHASE2 = 600900,
    TR_IMG_START = 600800,
    TR_IMG_ONCE = 601000,
    TR_SCROLL_LINE = 601100,
    TR_ENTRY_LEVEL = 601200,
    TR_SCAN_CHOSEN = 601300,
    TR_SHOW_PLACED = 602200,
    TR_SHOW_UNPLACED = 602300,
};


void fatal(int line, const char* text) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
}

uint16_t option_of(pcb* p) {
    const uint8_t* e7 = pdf_area(p, pdf::RUN);
    return e7 != nullptr ? get_u16(e7, pdf::option) : OPTION_NONE;
}
void set_option(pcb* p, uint16_t v) {
    if (uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr)
        put_u16(e7, pdf::option, v);
}
void set_next_child(pcb* p, const char* id4) {
    if (uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr)
        std::memcpy(e7 + pdf::next_chld_id.off, id4, 4);
}
uint8_t ident_byte(pcb* p, std::size_t off) {
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    return e11 != nullptr ? e11[off] : 0;
}
uint8_t phase_of(pcb* p) { return ident_byte(p, pdf::id_phase); }
uint8_t entry_level_of(pcb* p) { return ident_byte(p, pdf::id_entry_level); }
uint8_t mode_of(pcb* p) { return ident_byte(p, pdf::id_mode); }

bool has_primary(pcb* p) {
    const uint8_t c = p->module != nullptr ? p->module->hdr[em_hdr::pcf_name.off] : 0;
    return c != ' ' && c != 0;
}
bool is_menu(pcb* p) { return p->ptype() == PT_MENU; }
bool frame_class_14(pcb* p) { return p->frame_rec != nullptr && p->frame_rec[fp_cfrm::type] == FRAME_CLASS_REPORT_INPUT; }

fp_frame* cur_frame(pcb* p) {
    if (p->frame_rec == nullptr)
        return nullptr;
    auto& t = fp_of(p)->frames;
    auto it = t.find(get_u32(p->frame_rec, fp_cfrm::module_no));
    return it != t.end() ? &it->second : nullptr;
}

fp_image* cur_image(pcb* p) {
    fp_proc* f = fp_of(p);
    if (f->cur_img == 0)
        return nullptr;
    auto it = f->images.find(f->cur_img);
    return it != f->images.end() ? &it->second : nullptr;
}

// Reads one record of a module subfile by a key into rec (sized to the
// record); true when found.
bool read_sub(pcb* p, em_sub s, uint8_t key_no, std::vector<uint8_t>& rec) {
    em* m = p->module;
    if (m == nullptr || m->sub[s] == nullptr)
        return false;
    arb* a = FM_ATTACH(m->sub[s], nullptr, com->mark_scope);
    if (a == nullptr)
        return false;
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->key_no = key_no;
    a->flags = AF_EXACT;
    const bool found = fm_read(a) == 1;
    a->rec = nullptr;
    fm_detach(a);
    return found;
}

}  // namespace

fp_image* fp_image_of(pcb* p, uint32_t number) {
    auto& t = fp_of(p)->images;
    if (auto it = t.find(number); it != t.end())
        return &it->second;
    std::vector<uint8_t> rec(cimg_rec::size, 0);
    put_u32(rec.data(), cimg_rec::number, number);
    if (!read_sub(p, EMS_CIMG, 0, rec))
        return nullptr;
    fp_image& e = t[number];
    e.rec = std::move(rec);
    return &e;
}

namespace {

// Every record of a module subfile from a key prefix on, while keep(rec)
// holds.
template <typename F>
void each_from(pcb* p, em_sub s, uint8_t key_no, std::vector<uint8_t> start, F&& keep) {
    em* m = p->module;
    if (m == nullptr || m->sub[s] == nullptr)
        return;
    arb* a = FM_ATTACH(m->sub[s], nullptr, com->mark_scope);
    if (a == nullptr)
        return;
    std::vector<uint8_t> rec(std::move(start));
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->key_no = key_no;
    a->flags = 0;
    if (fm_start(a) == 1)
        for (;;) {
            a->flags = 0;
            a->data_len = 0;
            if (fm_rdnxt(a) != 1 || !keep(rec.data()))
                break;
        }
    a->rec = nullptr;
    fm_detach(a);
}

// The child record of an option of an image (CCHLD key 2); false when the
// image has no child for it.
bool option_child(pcb* p, uint32_t image, uint16_t opt, std::vector<uint8_t>& rec) {
    if (opt > 255)
        return false;
    rec.assign(cchld_rec::size, 0);
    put_u32(rec.data(), cchld_rec::image, image);
    rec[cchld_rec::item] = static_cast<uint8_t>(opt);
    return read_sub(p, EMS_CCHLD, 2, rec);
}

// ---------------------------------------------------------------------------
// Message files of the image loop.
// ---------------------------------------------------------------------------

arb* msg_file(arb*& slot) {
    if (slot == nullptr)
        slot = la_create_fi(79, com->sess_scope);
    return slot;
}

// The records of a message file, whole (head and text).
std::vector<std::string> msgs_of(arb* a) {
    std::vector<std::string> out;
    if (a == nullptr)
        return out;
    std::vector<uint8_t> r(a->rec_len, 0);
    uint8_t* keep = a->rec;
    a->rec = r.data();
    a->key_no = 0;
    a->flags = AF_FIRST;
    if (fm_start(a) == 1)
        for (;;) {
            a->flags = 0;
            a->data_len = 0;
            if (fm_rdnxt(a) != 1)
                break;
            const std::size_t n = std::min<std::size_t>(get_u16(r.data(), msg_work_rec::text_len),
                                                        r.size() - msg_work_rec::text);
            out.emplace_back(reinterpret_cast<const char*>(r.data()), msg_work_rec::text + n);
        }
    a->rec = keep;
    return out;
}

uint32_t kind_of(const std::string& m) { return get_u32(reinterpret_cast<const uint8_t*>(m.data()), msg_work_rec::kind); }

bool add_msgs(arb* to, const std::vector<std::string>& msgs) {
    if (to == nullptr)
        return msgs.empty();
    uint8_t* keep = to->rec;
    bool ok = true;
    for (const std::string& m : msgs) {
        std::vector<uint8_t> r(m.begin(), m.end());
        r.resize(std::max<std::size_t>(r.size(), to->rec_len), 0);
        to->rec = r.data();
        to->data_len = static_cast<uint16_t>(m.size());
        to->flags = 0;
        ok = fm_write(to) == 1 && ok;
    }
    to->rec = keep;
    return ok;
}

void empty(arb* a, const char* failed, int line) {
    if (a != nullptr && fm_del_all(a) != 1)
        checkstat(a->status, failed, MODULE, line);
}

// Ages a pair of message files: true when the current one holds a message
// of kind 2 or 3, or one the previous one does not hold.  The previous is
// emptied and the two swap roles.
bool age(arb*& cur, arb*& prev) {
    const std::vector<std::string> now = msgs_of(cur), before = msgs_of(prev);
    bool news = false;
    for (const std::string& m : now)
        if (kind_of(m) >= 2 || std::find(before.begin(), before.end(), m) == before.end())
            news = true;
    empty(prev, "can't clear prev. msg", __LINE__);
    std::swap(cur, prev);
    return news;
}

// The current and previous messages of the process become its message
// file while the image runs (the process's own file is kept).
void use_img_msgs(pcb* p) {
    fp_proc* f = fp_of(p);
    if (f->saved_err == nullptr)
        f->saved_err = p->err_file;
    p->err_file = msg_file(f->msg_cur);
}
void restore_msgs(pcb* p) {
    fp_proc* f = fp_of(p);
    if (f->saved_err != nullptr)
        p->err_file = f->saved_err;
    f->saved_err = nullptr;
}
void clear_img_msgs(pcb* p) {
    fp_proc* f = fp_of(p);
    empty(f->msg_prev, "can't clear prev. msg", __LINE__);
    empty(f->msg_cur, "can't clear cur. msg", __LINE__);
}
// A message for the next show of the image.
void show_msg(pcb* p, uint32_t msg) { la_add_msg(3, msg_file(fp_of(p)->msg_cur), msg, 3); }

// ---------------------------------------------------------------------------
// The window of the image.
// ---------------------------------------------------------------------------

TSRF* surface_of(pcb* p, const uint8_t* ci) { return static_cast<TSRF*>(p->srf[ci[cimg_rec::alt_srf] == 1 ? 1 : 0]); }

TWND* window_of(fp_image* img) {
    if (img->wnd != nullptr)
        return img->wnd;
    return img->wc != nullptr ? *static_cast<TWND**>(img->wc) : nullptr;
}

void destroy_window(fp_image* img, const char* failed) {
    if (TWND* w = window_of(img); w != nullptr && wm_detach(w, 1) != 1)
        fatal(__LINE__, failed);
    img->wnd = nullptr;
    img->wc = nullptr;
}

void deactivate(TWND* w) {
    if (w != nullptr && wm_deactv(w) != 1)
        fatal(__LINE__, "exec_img() - wm_deactv failed");
}
void reactivate(TWND* w) {
    if (w != nullptr)
        wm_actv(w);
}

// The text chunks of an image as characteristics of its region.
std::vector<wm_chr_def> text_chrs(pcb* p, uint32_t number) {
    std::vector<wm_chr_def> out;
    std::vector<uint8_t> start(cchr_rec::size, 0);
    put_u32(start.data(), cchr_rec::image, number);
    each_from(p, EMS_CCHR, 0, std::move(start), [&](const uint8_t* r) {
        if (get_u32(r, cchr_rec::image) != number)
            return false;
        // Chunks owned by an item come with the item.
        if (get_u32(r, cchr_rec::own_row) != 0)
            return true;
        wm_chr_def d;
        d.top = static_cast<int32_t>(get_u32(r, cchr_rec::row));
        d.left = static_cast<int32_t>(get_u32(r, cchr_rec::col));
        d.rows = static_cast<int32_t>(get_u32(r, cchr_rec::rows));
        d.cols = static_cast<int32_t>(get_u32(r, cchr_rec::cols));
        d.mask = get_u32(r, cchr_rec::attr);
        d.colour = r[cchr_rec::colour];
        out.push_back(d);
        return true;
    });
    return out;
}

// Attaches (or reattaches) the window of the current image; null after a
// fatal report.  *fresh: the window is new and its whole region is to be
// written.
TWND* attach_image(pcb* p, fp_frame* fe, fp_image* img, bool* fresh) {
    fp_proc* f = fp_of(p);
    const uint8_t* ci = img->rec.data();
    const uint32_t number = get_u32(ci, cimg_rec::number);
    *fresh = false;
    if (fe->att_img != 0 && fe->att_img != number) {
        if (auto it = f->images.find(fe->att_img); it != f->images.end())
            destroy_window(&it->second, "exec_img() - wm_detach failed");
        fe->att_img = 0;
    }
    TSRF* s = surface_of(p, ci);
    const int32_t row = static_cast<int32_t>(get_u32(ci, cimg_rec::abs_row));
    const int32_t col = static_cast<int32_t>(get_u32(ci, cimg_rec::abs_col));
    TWND* w = window_of(img);
    if (w != nullptr) {
        if (s != nullptr && wm_reattach(w, s, row, col) != 1) {
            fatal(__LINE__, "exec_img() - wm_reattach failed");
            return nullptr;
        }
        reactivate(w);
    } else if (p->ptype() == PT_INPUT && !frame_class_14(p)) {
        img->wc = ip_attach(p, ci, nullptr, get_u32(p->frame_rec, fp_cfrm::module_no), number);
        w = window_of(img);
        if (w == nullptr)
            return nullptr;
        *fresh = true;
    } else {
        wm_wnd_def d;
        d.row = row;
        d.col = col;
        d.rows = static_cast<int32_t>(get_u32(ci, cimg_rec::rows));
        d.cols = static_cast<int32_t>(get_u32(ci, cimg_rec::cols));
        if (d.rows < 1 || d.cols < 1 || wm_attach(&d, s, com->proc_scope) != 1 || d.wnd == nullptr) {
            fatal(__LINE__, "exec_img() - wm_attach failed");
            return nullptr;
        }
        img->wnd = w = d.wnd;
        *fresh = true;
    }
    fe->att_img = number;
    return w;
}

// Writes the image into its window: the text and its characteristics for
// a new window, the items for one reattached.
void write_image(pcb* p, fp_image* img, TWND* w, bool fresh) {
    const uint8_t* ci = img->rec.data();
    const uint32_t number = get_u32(ci, cimg_rec::number);
    const int32_t rows = static_cast<int32_t>(get_u32(ci, cimg_rec::rows));
    const int32_t cols = static_cast<int32_t>(get_u32(ci, cimg_rec::cols));
    w->text_rows = rows;
    w->text_cols = cols;
    if (fresh) {
        const uint8_t* text = nullptr;
        if (p->module != nullptr)
            if (auto it = p->module->img_rows.find(number);
                it != p->module->img_rows.end() && it->second.size() >= static_cast<std::size_t>(rows) * cols)
                text = it->second.data();
        const std::vector<wm_chr_def> chrs = text_chrs(p, number);
        wm_write_reg(w, text, nullptr, &chrs);
    }
    dspl_itm(p, img);
}

// The entry-level cursor position of the image, when it has one for the
// level the phase names.
void entry_level_cursor(pcb* p, const uint8_t* ci) {
    fp_proc* f = fp_of(p);
    if (f->curs.type != CURS_NONE)
        return;
    int level = -1;
    const uint8_t phase = phase_of(p);
    if (is_menu(p) || phase == PHASE_ADD)
        level = entry_level_of(p);
    else if (phase == PHASE_KEY)
        level = 0;
    else if (phase == PHASE_CHANGE)
        level = 9;
    if (level < 0 || level >= cimg_rec::cursors)
        return;
    const int32_t pos[2] = {static_cast<int32_t>(get_u32(ci, cimg_rec::cursor + 8 * static_cast<std::size_t>(level))),
                            static_cast<int32_t>(get_u32(ci, cimg_rec::cursor + 8 * static_cast<std::size_t>(level) + 4))};
    if (pos[0] != NO_POS && pos[1] != NO_POS && pos[0] > 0 && pos[1] > 0)
        set_curs_pos(CURS_ITEM, pos, p);
}

// ---------------------------------------------------------------------------
// Built-in processes and the cursor around them.
// ---------------------------------------------------------------------------

struct saved_curs {
    int32_t pos[2] = {0, 0};
    uint16_t reg_no = 0;
};

saved_curs save_curs(pcb* p, TWND* w) {
    saved_curs c;
    const fp_proc* f = fp_of(p);
    c.pos[0] = f->show.phys_pos[0];
    c.pos[1] = f->show.phys_pos[1];
    c.reg_no = w != nullptr ? w->reg_no : 0;
    return c;
}
void restore_curs(pcb* p, TWND* w, const saved_curs& c) {
    if (w != nullptr && c.reg_no != 0 && c.reg_no <= w->reg_cnt)
        w->reg_no = c.reg_no;
    if (c.pos[0] > 0 && c.pos[1] > 0)
        set_curs_pos(CURS_SAVED, c.pos, p);
}

// Runs an invocation of a built-in or named process on the process's
// surfaces with the process as its parent; with db, that database is the
// process's database predefined field for the call.  The end status.
uint32_t call_proc(pcb* p, uint8_t* inv, const char* db) {
    put_u32(inv, invoc_rec::srf1, pi_srf_handle(p->srf[0]));
    put_u32(inv, invoc_rec::srf2, pi_srf_handle(p->srf[1]));
    put_u32(inv, invoc_rec::parent, pi_pcb_handle(p));
    put_u32(inv, invoc_rec::status, 0);
    uint8_t* e5 = pdf_area(p, pdf::DB);
    char keep[3] = {' ', ' ', ' '};
    if (db != nullptr && e5 != nullptr) {
        std::memcpy(keep, e5 + pdf::req_db.off, 3);
        std::memcpy(e5 + pdf::req_db.off, db, 3);
    }
    pi_exec(inv);
    if (db != nullptr && e5 != nullptr)
        std::memcpy(e5 + pdf::req_db.off, keep, 3);
    chk_sig_stat(p, inv);
    return get_u32(inv, invoc_rec::status);
}

uint32_t call_builtin(pcb* p, fp_inv which, TWND* w, bool keep_cursor, const char* db = nullptr) {
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, fp_invoc(which), INVOC_SIZE);
    const saved_curs c = keep_cursor ? save_curs(p, w) : saved_curs{};
    deactivate(w);
    const uint32_t st = call_proc(p, inv, db);
    reactivate(w);
    if (keep_cursor)
        restore_curs(p, w, c);
    return st;
}

// A work file's single record: read (false when there is none), written or
// rewritten.
bool read_single(arb* a, uint8_t* rec, uint16_t len) {
    if (a == nullptr)
        return false;
    a->rec = rec;
    a->rec_len = len;
    a->key_no = 0;
    a->flags = AF_FIRST;
    bool found = fm_start(a) == 1;
    if (found) {
        a->flags = 0;
        a->data_len = 0;
        found = fm_rdnxt(a) == 1;
    }
    a->rec = nullptr;
    return found;
}
void put_single(arb* a, uint8_t* rec, uint16_t len, const char* upd_failed, const char* add_failed) {
    if (a == nullptr)
        return;
    std::vector<uint8_t> old(len, 0);
    const bool there = read_single(a, old.data(), len);
    a->rec = rec;
    a->rec_len = len;
    a->flags = 0;
    a->data_len = 0;
    if (there) {
        if (fm_rewrite(a) != 1)
            checkstat(a->status, upd_failed, MODULE, __LINE__);
    } else if (fm_write(a) != 1) {
        checkstat(a->status, add_failed, MODULE, __LINE__);
    }
    a->rec = nullptr;
}

// SET ATTRIBS: the entry attributes and the current item's carry flag
// through SET ENTRY ATTRIBUTES.
void set_attribs(pcb* p, TWND* w) {
    fp_proc* f = fp_of(p);
    uint8_t* e13 = pdf_area(p, pdf::OPTS);
    fp_item* itm = nullptr;
    if (f->cur_itm != 0)
        if (auto it = f->items.find(f->cur_itm); it != f->items.end())
            itm = &it->second;
    uint8_t r[entry_rec::size];
    std::memset(r, ' ', sizeof r);
    if (e13 != nullptr) {
        r[entry_rec::auto_readnext] = e13[pdf::auto_readnext];
        r[entry_rec::exact_key] = e13[pdf::exact_key];
    }
    if (itm != nullptr)
        r[entry_rec::carry] = itm->carry != 0 ? '1' : '0';
    put_single(fp_entry_file(), r, entry_rec::size, "can't upd ENTRY", "can't add ENTRY");
    if (call_builtin(p, fp_inv::SET_ENTRY, w, false) == TRAP_CANCEL)
        return;
    if (!read_single(fp_entry_file(), r, entry_rec::size)) {
        checkstat(fp_entry_file() != nullptr ? fp_entry_file()->status : 0, "can't read ENTRY", MODULE, __LINE__);
        return;
    }
    if (e13 != nullptr) {
        if (r[entry_rec::auto_readnext] != ' ')
            e13[pdf::auto_readnext] = r[entry_rec::auto_readnext];
        if (r[entry_rec::exact_key] != ' ')
            e13[pdf::exact_key] = r[entry_rec::exact_key];
    }
    if (itm != nullptr && r[entry_rec::carry] != ' ')
        itm->carry = r[entry_rec::carry] == '1' ? 1 : 0;
}

// HELP ON OPT: one HELPOPT record per child of the image, then HELP OPTION.
void help_on_opt(pcb* p, TWND* w, uint32_t image) {
    arb* h = fp_helpopt_file();
    if (h == nullptr)
        return;
    if (fm_del_all(h) != 1) {
        checkstat(h->status, "empty helpopt", MODULE, __LINE__);
        return;
    }
    int written = 0;
    std::vector<uint8_t> start(cchld_rec::size, 0);
    put_u32(start.data(), cchld_rec::image, image);
    each_from(p, EMS_CCHLD, 2, std::move(start), [&](const uint8_t* c) {
        if (get_u32(c, cchld_rec::image) != image)
            return false;
        uint8_t r[helpopt_rec::size];
        r[helpopt_rec::option] = c[cchld_rec::item];
        std::memcpy(r + helpopt_rec::ap.off, c + cchld_rec::ap.off, 3);
        r[helpopt_rec::ptype] = c[cchld_rec::ptype];
        std::memcpy(r + helpopt_rec::name.off, c + cchld_rec::name.off, 30);
        h->rec = r;
        h->rec_len = helpopt_rec::size;
        h->flags = 0;
        h->data_len = 0;
        // A second child with the same option is left out: the file holds
        // one record per option.
        if (fm_write(h) == 1)
            ++written;
        h->rec = nullptr;
        return true;
    });
    if (written > 0)
        call_builtin(p, fp_inv::HELP_OPTION, w, true);
}

// HELP ON ITEM: the HELP record of the current item, then HELP.
void help_on_item(pcb* p, TWND* w) {
    fp_proc* f = fp_of(p);
    if (f->cur_itm == 0)
        return;
    auto it = f->items.find(f->cur_itm);
    if (it == f->items.end())
        return;
    uint8_t r[help_rec::size];
    std::memset(r, ' ', sizeof r);
    bld_help_rec(p, r, &it->second);
    put_single(fp_help_file(), r, help_rec::size, "can't upd HELP", "can't add HELP");
    call_builtin(p, fp_inv::HELP, w, true);
}

// DIRECT PROC2: the companion menu the module header names, else the one
// of the application's PARAM record.
void direct_proc2(pcb* p, TWND* w) {
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, pi_invoc, INVOC_SIZE);
    const uint8_t* hdr = p->module != nullptr ? p->module->hdr : nullptr;
    const bool own_0ad = std::memcmp(p->rec + pcb_rec::ap.off, "0AD", 3) == 0;
    bool from_param = false;
    if (hdr != nullptr && hdr[em_hdr::menu_ap.off] != ' ' && hdr[em_hdr::menu_ap.off] != 0) {
        inv[invoc_rec::ptype] = hdr[em_hdr::menu_flag];
        std::memcpy(inv + invoc_rec::ap, hdr + em_hdr::menu_ap.off, 3);
        std::memcpy(inv + invoc_rec::name, hdr + em_hdr::menu_name.off, 30);
    } else {
        const char* ap = reinterpret_cast<const char*>(p->rec + pcb_rec::ap.off);
        const char* ver = reinterpret_cast<const char*>(p->rec + pcb_rec::ver.off);
        const uint8_t* prm = pi_get_dparm(ap, ver);
        if (prm == nullptr || prm[param_rec::comp_ap.off] == ' ')
            return;
        inv[invoc_rec::ptype] = prm[param_rec::comp_ap.off - 1];
        std::memcpy(inv + invoc_rec::ap, prm + param_rec::comp_ap.off, 3);
        std::memcpy(inv + invoc_rec::name, prm + param_rec::comp_name.off, 30);
        from_param = true;
    }
    const bool builtin = inv[invoc_rec::ap] == '0';
    if (builtin)
        std::memcpy(inv + invoc_rec::ver, "00", 2);
    else
        std::memcpy(inv + invoc_rec::ver, p->rec + pcb_rec::ver.off, 2);
    inv[invoc_rec::inv_type] = INV_DETACHED;
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    char next_ver[2] = {' ', ' '};
    const bool test = own_0ad && from_param;
    if (test) {
        inv[invoc_rec::inv_type] = INV_SUBPROCESS;
        std::memcpy(inv + invoc_rec::mode_text.off, "TEST", 4);
        if (e7 != nullptr)
            std::memcpy(next_ver, e7 + pdf::next_ver.off, 2);
    }
    deactivate(w);
    call_proc(p, inv, nullptr);
    reactivate(w);
    if (test && e7 != nullptr)
        std::memcpy(e7 + pdf::next_ver.off, next_ver, 2);
}

// SCAN: the scan record's Subroutine; a frame status when a record was
// chosen, else 0 (show again).
uint32_t scan(pcb* p, TWND* w) {
    if (fp_of(p)->cur_itm == 0 && mode_of(p) != MODE_ADD && phase_of(p) != PHASE_KEY) {
        show_msg(p, msg::KEY_NOT_ALLOWED);
        return 0;
    }
    call_builtin(p, fp_inv::SCAN, w, true);
    if (option_of(p) != FP_DONE)
        return 0;
    fp_trace(p, FP_TR_MARK, 0, TR_SCAN_CHOSEN);
    set_next_child(p, "+   ");
    deactivate(w);
    return phase_of(p) == PHASE_KEY ? static_cast<uint32_t>(ST_SCAN_CHOSEN) : static_cast<uint32_t>(FP_DONE);
}

// END and CANCEL leave the process level.
[[noreturn]] void leave(TWND* w, uint32_t trap) {
    deactivate(w);
    os_jump(trap);
}

// ENTER: the next entry level, or the image done.
uint32_t enter(pcb* p, fp_frame* fe, fp_image* img, TWND* w) {
    const uint8_t* ci = img->rec.data();
    set_next_child(p, "+   ");
    deactivate(w);
    uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint8_t level = entry_level_of(p);
    if (e11 != nullptr && phase_of(p) == PHASE_ADD && level != 0 && level < ci[cimg_rec::entry_levels]) {
        fp_trace(p, FP_TR_MARK, 0, TR_ENTRY_LEVEL);
        ++e11[pdf::id_entry_level];
        return FP_AGAIN;
    }
    if (is_menu(p)) {
        fp_trace(p, FP_TR_MARK, 0, TR_ENTRY_LEVEL);
        if (e11 != nullptr)
            e11[pdf::id_entry_level] = 0;
        fe->level = 0;
        return FP_AGAIN;
    }
    if (p->frame_rec[fp_cfrm::img_select] == IMG_SELECT_AGAIN && phase_of(p) != PHASE_DELETE &&
        phase_of(p) != PHASE_KEY)
        return FP_AGAIN;
    if (ci[cimg_rec::disposal] == 2 || ci[cimg_rec::disposal] == 3) {
        destroy_window(img, "wm_detach failed");
        fe->att_img = 0;
    }
    return FP_DONE;
}

// An option: the image's child for it, with event 11 before it.
void run_option(pcb* p, fp_image* img, TWND* w, uint16_t opt) {
    std::vector<uint8_t> child;
    if (!option_child(p, get_u32(img->rec.data(), cimg_rec::number), opt, child))
        return;
    deactivate(w);
    ii_req r{};
    II_EXEC_EVT(p, 11, &r);
    invoc_chld(p, child.data());
    reactivate(w);
    set_curs_pos(CURS_KEEP, nullptr, p);
}

// Whether the key that ended the show ends the image (the show loop's
// step 5).
bool key_ends_show(pcb* p, fp_image* img, uint16_t key) {
    if (key == OPTION_NONE)
        return false;
    switch (key) {
    case KEY_SCAN:
    case KEY_PREV_IMAGE:
    case KEY_DIRECT1:
    case KEY_DIRECT2:
    case KEY_END:
    case KEY_HELP_ITEM:
    case KEY_PRINT_SCRN:
    case KEY_CANCEL:
    case KEY_MSGS:
    case KEY_HELP_OPT:
    case KEY_ENTER:
    case KEY_SET_ATTRIBS:
        return true;
    default:
        break;
    }
    if (key <= 255) {
        const uint8_t* ci = img->rec.data();
        for (int n = 41; n <= 44; ++n)
            if (n != 42 && !ii_no_code(get_u32(ci, cimg_rec::evt + 4 * static_cast<std::size_t>(n - 41))))
                return true;
        if (!ii_no_code(get_u32(p->frame_rec, fp_cfrm::evt + 4 * (EVT_OPTION - 21))))
            return true;
        std::vector<uint8_t> child;
        if (!option_child(p, get_u32(ci, cimg_rec::number), key, child))
            return false;
        const uint8_t level = entry_level_of(p);
        return child[cchld_rec::entry_level] <= level || (level == 0 && phase_of(p) != PHASE_KEY);
    }
    if (is_menu(p))
        return false;
    const bool pcf = has_primary(p);
    const uint8_t phase = phase_of(p);
    switch (key) {
    case KEY_SELECT:
        return pcf;
    case KEY_NEXT_RECORD:
        return pcf && (frame_class_14(p) || (phase != PHASE_ADD && phase != PHASE_KEY));
    case KEY_ADD_MODE:
    case KEY_DELETE_MODE:
    case KEY_INQUIRE_MODE:
    case KEY_CHANGE_MODE:
        // The modes a module allows come with the Input runtime: with a
        // primary file the key ends the image and that runtime decides.
        if (pcf)
            return true;
        if (key == KEY_INQUIRE_MODE)
            show_msg(p, msg::KEY_NOT_ALLOWED);
        return false;
    case KEY_ACK_DEL:
        return phase == PHASE_DELETE;
    default:
        break;
    }
    if (key >= KEY_SCROLL_FIRST && key <= KEY_SCROLL_LAST)
        return p->frame_rec != nullptr && (get_u32(p->frame_rec, fp_cfrm::window) & 0xFF) != 0 && phase != PHASE_ADD;
    return false;
}

// Verification of the entered items after ENTER or an option; true when
// the key is to be acted upon.
bool verify(pcb* p, fp_image* img, uint16_t key, bool* show_only) {
    const uint8_t* ci = img->rec.data();
    fp_proc* f = fp_of(p);
    *show_only = false;
    const uint16_t first = get_u16(ci, cimg_rec::first_itm), last = get_u16(ci, cimg_rec::last_itm);
    const uint8_t phase = phase_of(p), level = entry_level_of(p);
    if (first == 0 || level == 0 || (key != KEY_ENTER && key > 255) ||
        !(phase == PHASE_ADD || phase == PHASE_CHANGE || frame_class_14(p)))
        return true;
    bool entered = false;
    for (uint32_t n = first; n <= last; ++n)
        if (auto it = f->items.find(n); it != f->items.end() && it->second.entered != 0)
            entered = true;
    if (!entered)
        return true;
    bool passed = chk_itms(p) == 1;
    int ok = 1;
    const bool changed = passed && exec_lookups(p, false, &ok) == 1;
    for (uint32_t n = first; n <= last; ++n)
        if (auto it = f->items.find(n); it != f->items.end())
            it->second.entered = it->second.pending = 0;
    if (passed) {
        ii_req r{};
        II_EXEC_EVT_C(p, 44, &r);
        passed = r.errors == 0;
        if (passed) {
            ii_req r41{};
            II_EXEC_EVT_C(p, 41, &r41);
            passed = r41.errors == 0;
        }
    }
    const bool more_levels = phase == PHASE_ADD && level < ci[cimg_rec::entry_levels];
    const bool news = age(f->msg_cur, f->msg_prev);
    p->err_file = msg_file(f->msg_cur);
    if ((changed || p->refresh != 0) && !more_levels)
        *show_only = true;
    if (!passed)
        return false;
    if (news && !more_levels)
        return false;
    return !*show_only;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tables of the image step.
// ---------------------------------------------------------------------------

uint8_t* fp_get_cimg(pcb* p) {
    if (p == nullptr || p->frame_rec == nullptr)
        return nullptr;
    const uint8_t* fr = p->frame_rec;
    const uint16_t first = get_u16(fr, fp_cfrm::first_img), last = get_u16(fr, fp_cfrm::last_img);
    if (first == 0) {
        fatal(__LINE__, "fp_get_cimg() - frame has no images");
        return nullptr;
    }
    fp_image* img = nullptr;
    const uint8_t* e7 = pdf_area(p, pdf::RUN);
    const uint8_t alt = e7 != nullptr ? e7[pdf::alt_img] : 0;
    if (last > first && alt > 1) {
        std::vector<uint8_t> rec(cimg_rec::size, 0);
        put_u32(rec.data(), cimg_rec::frame, get_u32(fr, fp_cfrm::module_no));
        rec[cimg_rec::img_no] = alt;
        if (read_sub(p, EMS_CIMG, 1, rec))
            img = fp_image_of(p, get_u32(rec.data(), cimg_rec::number));
    }
    if (img == nullptr)
        img = fp_image_of(p, first);
    if (img == nullptr)
        return nullptr;
    fp_of(p)->cur_img = get_u32(img->rec.data(), cimg_rec::number);
    p->image_rec = img->rec.data();
    return p->image_rec;
}

TWND** fp_get_srf(pcb* p, bool) {
    if (p == nullptr || p->frame_rec == nullptr || p->image_rec == nullptr)
        return nullptr;
    fp_image* img = cur_image(p);
    if (img == nullptr)
        return nullptr;
    if (is_menu(p) || frame_class_14(p))
        return &img->wnd;
    // A scrolling frame: the scroll window's control record, whose first
    // field is the window (the Input runtime keeps it and its current line).
    if ((get_u32(p->frame_rec, fp_cfrm::window) & 0xFF) != 0) {
        fp_frame* fe = cur_frame(p);
        return fe != nullptr && fe->wc != nullptr ? static_cast<TWND**>(fe->wc) : nullptr;
    }
    return img->wc != nullptr ? static_cast<TWND**>(img->wc) : nullptr;
}

arb* fp_get_wdgt_fi(pcb* p) {
    if (p == nullptr || p->module == nullptr)
        return nullptr;
    const uint32_t idx = get_u32(p->module->hdr, em_hdr::wdgt_area);
    if (idx == 0 || idx > p->area_count || p->areas == nullptr || p->areas[idx] == nullptr)
        return nullptr;
    return reinterpret_cast<pi_dlf*>(p->areas[idx])->open_req;
}

int FP_UPD_CHR(pcb* p, const uint8_t* blk) {
    if (p == nullptr || blk == nullptr)
        return 0;
    TWND** slot = fp_get_srf(p, false);
    if (slot == nullptr || *slot == nullptr)
        return 0;
    wm_chr_def d;
    d.mask = get_u32(blk, 0);
    d.top = static_cast<int32_t>(get_u32(blk, 4));
    d.left = static_cast<int32_t>(get_u32(blk, 8));
    d.rows = static_cast<int32_t>(get_u32(blk, 12));
    d.cols = static_cast<int32_t>(get_u32(blk, 16));
    return wm_upd_chr(*slot, &d, d.mask);
}

void set_curs_pos(uint8_t type, const int32_t* pos, pcb* p) {
    fp_curs& c = fp_of(p)->curs;
    switch (type) {
    case CURS_NONE:
    case CURS_KEEP:
        c.type = type;
        c.pos[0] = c.pos[1] = 0;
        break;
    case CURS_ITEM:
    case CURS_SAVED:
        c.type = type;
        c.pos[0] = pos != nullptr ? pos[0] : 0;
        c.pos[1] = pos != nullptr ? pos[1] : 0;
        break;
    case CURS_DEFAULT:
        c.type = type;
        c.pos[0] = -1;
        c.pos[1] = 1;
        break;
    default:
        std::snprintf(ut_dbg, UT_DBG_SIZE, "set_curs_pos() - bad type %d", type);
        os_sys_err(MODULE, __LINE__);
    }
}

void chk_sig_stat(pcb* p, const uint8_t* inv) {
    if (inv == nullptr || get_u32(inv, invoc_rec::status) != TRAP_SIGNAL)
        return;
    const uint8_t t = p->ptype();
    if (t != PT_MENU && t != PT_INPUT && t != PT_INQUIRY)
        os_jump(TRAP_SIGNAL);
    la_add_msg(3, p->err_file, msg::SIGNALLED, 3);
    ss_reset_sig_handler();
}

// ---------------------------------------------------------------------------
// The show loop.
// ---------------------------------------------------------------------------

void exec_img_msgs(pcb* p, bool place_curs) {
    fp_proc* f = fp_of(p);
    fp_image* img = cur_image(p);
    if (img == nullptr)
        return;
    wm_show_blk& b = f->show;
    if (const uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr)
        std::memcpy(b.keymap, e7 + pdf::keymap.off, 10);
    TWND** slot = fp_get_srf(p, true);
    TWND* w = slot != nullptr ? *slot : nullptr;
    const uint16_t reg_no = w != nullptr ? w->reg_no : 0;
    p->refresh = 0;
    arb* caller = p->err_file;
    p->err_file = msg_file(f->msg_shown[0]);
    for (bool first = true;; first = false) {
        if (!(first && option_of(p) != OPTION_NONE)) {
            pi_upd_stat(p);
            b.mode = static_cast<uint8_t>((b.mode | SHOW_SNAP | SHOW_REDRAW) & ~SHOW_MSG_KIND);
            if (place_curs) {
                b.mode |= SHOW_INPUT;
                fp_trace(p, FP_TR_MARK, 0, TR_SHOW_PLACED);
            } else {
                b.mode = static_cast<uint8_t>(b.mode & ~SHOW_INPUT);
                fp_trace(p, FP_TR_MARK, 0, TR_SHOW_UNPLACED);
            }
            b.phys = static_cast<TSRF*>(p->srf[0]);
            b.log = static_cast<TSRF*>(p->srf[1]);
            // The cursor request of the process.
            b.curs_mode = 0;
            if (place_curs) {
                const fp_curs& c = f->curs;
                if (c.type == CURS_ITEM && w != nullptr && find_treg(w, w->reg_no) != nullptr) {
                    b.curs_mode = 1;
                    b.curs_wnd = w;
                    b.itm_pos[0] = c.pos[0];
                    b.itm_pos[1] = c.pos[1];
                } else if (c.type == CURS_SAVED) {
                    b.curs_mode = 4;
                    b.phys_pos[0] = c.pos[0];
                    b.phys_pos[1] = c.pos[1];
                }
            }
            // The display messages: the caller's and those the events of
            // the last round added.
            arb* dspl = msg_file(f->msg_dspl);
            if (dspl != nullptr && fm_del_all(dspl) != 1)
                checkstat(dspl->status, "can't empty dspl_msg", MODULE, __LINE__);
            std::vector<std::string> all = msgs_of(caller);
            const std::vector<std::string> shown = msgs_of(f->msg_shown[1]);
            all.insert(all.end(), shown.begin(), shown.end());
            if (!add_msgs(dspl, all))
                checkstat(dspl != nullptr ? dspl->status : 0, "can't add message", MODULE, __LINE__);
            for (const std::string& m : all)
                if (kind_of(m) != 0)
                    b.mode |= SHOW_MSG_KIND;
            set_opt_tbls(p);
            if (wm_show(&b, all.empty() ? nullptr : dspl) != 1)
                fatal(__LINE__, "exec_img() - wm_show failed");
            b.mode = static_cast<uint8_t>(b.mode & ~(SHOW_SNAP | SHOW_MSG_KIND));
            set_option(p, place_curs ? b.fcode : static_cast<uint16_t>(KEY_NEXT_RECORD));
            if (uint8_t* e7 = pdf_area(p, pdf::RUN); e7 != nullptr) {
                put_u32(e7, pdf::curs_res1, static_cast<uint32_t>(b.wnd_pos[0]));
                put_u32(e7, pdf::curs_res2, static_cast<uint32_t>(b.wnd_pos[1]));
                put_u32(e7, pdf::curs_res3, static_cast<uint32_t>(b.reg_pos[0]));
                put_u32(e7, pdf::curs_res4, static_cast<uint32_t>(b.reg_pos[1]));
                if (w == nullptr || b.curs_wnd != w || curs_to_itm_pos(p, img) == 0) {
                    f->cur_itm = 0;
                    f->cur_dyn_itm = nullptr;
                    put_u16(e7, pdf::curs_itm, 0);
                    put_u16(e7, pdf::curs_occ, 0);
                }
            }
            set_curs_pos(CURS_NONE, nullptr, p);
        }
        ii_req r43{};
        II_EXEC_EVT_C(p, 43, &r43);
        ii_req r24{};
        II_EXEC_EVT_B(p, EVT_OPTION, &r24);
        const bool news = age(f->msg_shown[0], f->msg_shown[1]);
        p->err_file = msg_file(f->msg_shown[0]);
        if (news)
            continue;
        if (key_ends_show(p, img, option_of(p)))
            break;
    }
    // The messages shown stay with the caller's for the next show.
    empty(f->msg_shown[1], "can't clear prev. msg", __LINE__);
    p->err_file = caller;
    if (w != nullptr && reg_no != 0 && reg_no <= w->reg_cnt)
        w->reg_no = reg_no;
}

// ---------------------------------------------------------------------------
// The image step.
// ---------------------------------------------------------------------------

uint32_t exec_img(pcb* p) {
    fp_proc* f = fp_of(p);
    fp_frame* fe = cur_frame(p);
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint8_t* e9 = pdf_area(p, pdf::SESSION);
    if (fe == nullptr || e7 == nullptr || e11 == nullptr) {
        fatal(__LINE__, "exec_img() - no frame");
        return FP_BACK;
    }
    // 1-2. No key yet; the key map of the level; event 22 chooses the image.
    set_option(p, OPTION_NONE);
    std::memcpy(e7 + pdf::keymap.off, e11[pdf::id_entry_level] != 0 ? "DATA ENTRY" : "MENU ENTRY", 10);
    ii_req r22{};
    II_EXEC_EVT_B(p, EVT_SELECT_IMAGE, &r22);
    if (e7[pdf::alt_img] == 0 && p->frame_rec[fp_cfrm::img_select] != IMG_SELECT_ALWAYS) {
        fp_trace(p, FP_TR_MARK, 0, TR_IMG_SKIPPED);
        return FP_NOT_SHOWN;
    }
    // 3. The image and its widgets.
    const uint8_t* ci = fp_get_cimg(p);
    fp_image* img = cur_image(p);
    if (ci == nullptr || img == nullptr)
        return FP_NOT_SHOWN;
    ld_wdgts(p, img);
    if (ci[cimg_rec::skip_phase2] != 0 && e9 != nullptr && e9[pdf::cur_phase] == OP_PHASE_2) {
        fp_trace(p, FP_TR_MARK, 0, TR_IMG_SKIPPED_PHASE2);
        return FP_NOT_SHOWN;
    }
    // 4. The image's trace span.
    int span = 0;
    if (!is_menu(p))
        span = fp_trace(p, FP_TR_SPAN, 0, TR_IMG_START);
    auto end_span = [&](uint32_t st) {
        fp_trace_end(p, span);
        return st;
    };
    // 5-6. The window, the items, the region and the cursor.
    bool fresh = false;
    TWND* w = attach_image(p, fe, img, &fresh);
    if (w == nullptr)
        return end_span(FP_BACK);
    if (img->show_again != 0)
        img->show_again = 0;
    prep_itms(p, img);
    write_image(p, img, w, fresh);
    entry_level_cursor(p, ci);
    // 7. The current messages become the previous ones.
    {
        arb* cur = msg_file(f->msg_cur);
        if (!add_msgs(msg_file(f->msg_prev), msgs_of(cur)))
            checkstat(f->msg_prev != nullptr ? f->msg_prev->status : 0, "can't add msg_prev", MODULE, __LINE__);
        empty(cur, "can't start msg_cur", __LINE__);
    }

    for (bool first = true;; first = false) {
        // 1. The image's messages are the process's.
        use_img_msgs(p);
        const uint8_t phase = e11[pdf::id_phase];
        const bool interactive = p->frame_rec[fp_cfrm::interactive] != 0;
        if (interactive && phase == PHASE_DELETE)
            la_add_msg(3, p->err_file, msg::SHOWN_FOR_DELETE, 0);
        if (phase == PHASE_INQUIRE && (e11[pdf::id_mode] == MODE_DELETE || e11[pdf::id_mode] == MODE_CHANGE))
            la_add_msg(3, p->err_file, msg::INQUIRY_ONLY, 1);
        // 2. The look-up items.
        int ok = 1;
        exec_lookups(p, true, &ok);
        // 3. The events before the first show.
        if (first) {
            if (phase != PHASE_ADD && phase != PHASE_KEY) {
                ii_req r{};
                II_EXEC_EVT_C(p, 41, &r);
            }
            if (com->keaterm != 0 && phase != PHASE_SCROLL) {
                uint8_t inv[INVOC_SIZE];
                std::memcpy(inv, fp_invoc(fp_inv::IMAGE_HOOK), INVOC_SIZE);
                call_proc(p, inv, fp_hook_db());
            }
            ii_req r42{};
            II_EXEC_EVT_C(p, 42, &r42);
            ii_req r23{};
            II_EXEC_EVT_B(p, EVT_DISPLAY, &r23);
            sav_wdgts(p, img);
        }
        // 4. The items changed by the code.
        if (!first)
            set_option(p, OPTION_NONE);
        dspl_itm(p, img);
        // 5. A frame without input is shown once.
        if (!interactive) {
            wm_show_blk& b = f->show;
            b.mode = SHOW_REDRAW;
            b.phys = static_cast<TSRF*>(p->srf[0]);
            b.log = static_cast<TSRF*>(p->srf[1]);
            std::memcpy(b.keymap, e7 + pdf::keymap.off, 10);
            wm_show(&b, nullptr);
            set_curs_pos(CURS_NONE, nullptr, p);
            fp_trace(p, FP_TR_MARK, 0, TR_IMG_ONCE);
            restore_msgs(p);
            return end_span(FP_DONE);
        }
        // 6. Filling a scrolling window: the line is written, the next
        // record is asked for.
        if (phase == PHASE_SCROLL) {
            fp_trace(p, FP_TR_MARK, 0, TR_SCROLL_LINE);
            restore_msgs(p);
            clear_img_msgs(p);
            return end_span(FP_NEXT_REC);
        }
        // 7. The show.
        exec_img_msgs(p, true);
        const uint16_t reg_no = w->reg_no;
        if (first)
            age(f->msg_cur, f->msg_prev);
        p->err_file = msg_file(f->msg_cur);
        // 8. The level reached; the key.
        fe->level = static_cast<uint8_t>(e11[pdf::id_entry_level] + 1);
        const uint16_t key = option_of(p);
        // 9. Verification of what was entered.
        bool show_only = false;
        if (!verify(p, img, key, &show_only)) {
            if (show_only) {
                wm_show_blk& b = f->show;
                const uint8_t keep = b.mode;
                b.mode = 0x20;
                wm_show(&b, nullptr);
                b.mode = keep;
            }
            continue;
        }
        // 10. The messages go, unless they stay for the next level.
        const bool stay = e11[pdf::id_phase] == PHASE_ADD && e11[pdf::id_entry_level] < ci[cimg_rec::entry_levels] &&
                          !msgs_of(f->msg_prev).empty();
        if (!stay)
            clear_img_msgs(p);
        restore_msgs(p);
        if (reg_no != 0 && reg_no <= w->reg_cnt)
            w->reg_no = reg_no;
        // 11-12. The key.
        if (key <= 255) {
            run_option(p, img, w, key);
            continue;
        }
        switch (key) {
        case KEY_SCAN:
            if (const uint32_t st = scan(p, w); st != 0)
                return end_span(st);
            continue;
        case KEY_SELECT:
            // Choosing the access path and the dynamic keys work on the
            // primary file and the items of the Input runtime.
            continue;
        case KEY_PREV_IMAGE:
            if (get_u32(p->frame_rec, fp_cfrm::module_no) == 1 && p->invoc()[INVOC_LEAVE_FIRST] != '1')
                continue;
            destroy_window(img, "exec_img() - wm_detach failed");
            fe->att_img = 0;
            set_next_child(p, "-   ");
            return end_span(FP_BACK);
        case KEY_NEXT_RECORD:
            return end_span(FP_NEXT_REC);
        case KEY_ADD_MODE:
        case KEY_DELETE_MODE:
        case KEY_INQUIRE_MODE:
        case KEY_CHANGE_MODE:
            // The mode keys answer the mode statuses, in the same order.
            return end_span(IP_ST_ADD + static_cast<uint32_t>(key - KEY_ADD_MODE));
        case KEY_SET_ATTRIBS:
            set_attribs(p, w);
            continue;
        case KEY_DIRECT1:
            // The system parameters name no direct process in this
            // installation's SYSPARM layout: the image is shown again.
            continue;
        case KEY_DIRECT2:
            direct_proc2(p, w);
            continue;
        case KEY_END:
            end_span(0);
            leave(w, TRAP_NO_MAIN);
        case KEY_HELP_ITEM:
            help_on_item(p, w);
            continue;
        case KEY_PRINT_SCRN:
            // No print of the screen here: a plain key that cannot act.
            show_msg(p, msg::KEY_NOT_ALLOWED);
            continue;
        case KEY_CANCEL:
            if (pdf_area(p, pdf::CALL) == nullptr || pdf_area(p, pdf::CALL)[pdf::cancel_ok] != '1' ||
                p->invoc()[invoc_rec::cancel_opt] == 0)
                continue;
            end_span(0);
            leave(w, TRAP_CANCEL);
        case KEY_HELP_OPT:
            help_on_opt(p, w, get_u32(ci, cimg_rec::number));
            continue;
        case KEY_ENTER:
            return end_span(enter(p, fe, img, w));
        case KEY_ACK_DEL:
            return end_span(ST_ACK_DEL);
        default:
            break;
        }
        if (key >= KEY_SCROLL_FIRST && key <= KEY_SCROLL_LAST)
            return end_span(ST_SCROLL);
        fatal(__LINE__, "exec_img() - option not yet implemented");
    }
}
