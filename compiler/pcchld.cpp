// The child compile: each CHILD design record of the process becomes a
// compiled child holding the invocation that runs the child, where the
// child lies (frame, image, option), whether it follows the changes of the
// process's primary record (the cascade byte and the modes it is then run
// in) and the code of its event points 61 and 62.
//
// An option of an image gets a push button: its own widget, or one made
// from the default menu button, labelled with the child process's
// description and given a hot-key letter no other option of the image has.
//
// A child may be passed a key field of the process: the field must be a
// key element, whose key number the child is invoked with.
//
// Not compiled here yet: the standard children of Output and Inquiry
// processes.
#include "compiler/pcchld.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "compiler/pcimg.h"
#include "compiler/sc.h"
#include "compiler/stmtrec.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/dimgrec.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "process/pidict.h"
#include "process/piprim.h"
#include "process/pirec.h"

namespace {
constexpr const char* MODULE = "PCCHLD";

// Compiled frame and image fields the child compile keeps up to date.
constexpr std::size_t CFRM_FIRST_CHILD = 108;  // u16
constexpr std::size_t CFRM_LAST_CHILD = 110;   // u16
constexpr std::size_t CIMG_ORDER = 160;        // u8 largest order value of its children and items
constexpr std::size_t CIMG_CHILDREN = 216;     // u8 number of children
constexpr std::size_t STMT_RANGE = dstmt::evt;  // the statement key up to the event-point code
constexpr uint8_t NO_KEY = 0xFF;
constexpr uint16_t NO_WIDGET = 0xFFFF;

[[noreturn]] void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(PC_ST_FAILED);
}

uint8_t yes(const uint8_t* r, std::size_t off) { return r[off] == '1' ? 1 : 0; }
// A byte that design records leave blank or zero when not set.
uint8_t byte_or(const uint8_t* r, std::size_t off, uint8_t dflt) {
    return r[off] == 0 || r[off] == ' ' ? dflt : r[off];
}

// The children's cascade: what they follow, and the modes they run in.
void cascade_fields(const uint8_t* d, uint8_t* c) {
    const uint8_t k = d[dchild::cascade];
    c[cchld_rec::cascade] = k == CASCADE_DELETE || k == CASCADE_UPDATE ? k : CASCADE_NONE;
    c[cchld_rec::upd_mode] = byte_or(d, dchild::upd_mode, CHLD_MODE_CHANGE);
    c[cchld_rec::del_mode] = byte_or(d, dchild::del_mode, CHLD_MODE_DELETE);
}

// The compiled record of a CHILD record (without its event points); `cap`
// is the child application's compiled record, null for a child that names
// no application.
void fill(const uint8_t* d, const uint8_t* cfrm, const uint8_t* cimg, uint32_t number,
          const uint8_t* cap, uint8_t* c) {
    std::memset(c, 0, cchld_rec::size);
    put_u32(c, cchld_rec::number, number);
    put_u32(c, cchld_rec::frame, get_u32(cfrm, cfrm_key::module_no));
    put_u32(c, cchld_rec::child, get_u32(d, dchild::child_no));
    put_u32(c, cchld_rec::image, cimg != nullptr ? get_u32(cimg, cimg_key::number) : 0);
    c[cchld_rec::item] = d[dchild::item_no];
    // The invocation, from the template.
    std::memcpy(c + cchld_rec::invoc, pi_invoc, INVOC_SIZE);
    std::memcpy(c + cchld_rec::ap.off, d + dchild::chld_ap.off, 3);
    if (cap != nullptr)
        std::memcpy(c + cchld_rec::ver.off, cap + cap_rec::ver.off, 2);
    else
        std::memset(c + cchld_rec::ver.off, ' ', 2);
    c[cchld_rec::ptype] = d[dchild::chld_ptype];
    std::memcpy(c + cchld_rec::name.off, d + dchild::chld_name.off, 30);
    c[cchld_rec::inv_type] = d[dchild::inv_type];
    c[cchld_rec::runner] = 0;
    c[cchld_rec::successor] = d[dchild::successor];
    c[cchld_rec::cancel_opt] = d[dchild::cancel_opt];
    c[cchld_rec::new_level] = yes(d, dchild::new_level);
    c[cchld_rec::leave_first] = yes(d, dchild::leave_first);
    std::memcpy(c + cchld_rec::code.off, d + dchild::code.off, 4);
    c[cchld_rec::dflt_mode] = d[dchild::dflt_mode];
    c[cchld_rec::key_no] = NO_KEY;
    std::memcpy(c + cchld_rec::invoc + invoc_rec::sel_ap.off, d + dchild::sel_ap, 3);
    std::memcpy(c + cchld_rec::invoc + invoc_rec::sel_name.off, d + dchild::sel_name.off, 30);
    c[cchld_rec::invoc + invoc_pass::sel_opt1] = yes(d, dchild::sel_opt1);
    c[cchld_rec::invoc + invoc_pass::sel_opt2] = d[dchild::sel_opt2];
    std::memset(c + cchld_rec::key_ap.off, ' ', cchld_rec::key_ap.len);
    c[cchld_rec::entry_level] = d[dchild::order];
    c[cchld_rec::pass_flags] = yes(d, dchild::flag114);
    c[166] = yes(d, dchild::flag115);
    cascade_fields(d, c);
    put_u32(c, cchld_rec::evt61, ii_code_ref(II_NO_CODE, 0));
    put_u32(c, cchld_rec::evt62, ii_code_ref(II_NO_CODE, 0));
    put_u16(c, cchld_rec::wdgt, NO_WIDGET);
}

// Compiles the statements of the child's event points 61 and 62 into the
// record; false when a statement failed.
bool cmpl_events(pc_blk* pc, const uint8_t* d, uint8_t* c, uint32_t number) {
    // The statements of the child: the CHILD key with two blanks, and the
    // child number for a child of the frame (0 for an option of an image).
    uint8_t key[dstmt::size];
    std::memset(key, 0, sizeof key);
    std::memcpy(key, d, dstmt::fill1.off);
    std::memset(key + dstmt::fill1.off, ' ', dstmt::fill1.len);
    put_u32(key, dstmt::child_no, d[dchild::image_no] == 0 ? get_u32(d, dchild::child_no) : 0);
    for (int n : {61, 62})
        pc->sc.entry[n] = ii_code_ref(II_NO_CODE, 0);
    // The child's code is owned by the child; the compile's owner stays.
    const uint16_t owner = pc->owner_no;
    const int r = pc_cmpl_stmts(pc, key, STMT_RANGE, static_cast<uint16_t>(number));
    pc->owner_no = owner;
    pc->sc.owner_no = owner;
    if (r == 1) {
        put_u32(c, cchld_rec::evt61, pc->sc.entry[61]);
        put_u32(c, cchld_rec::evt62, pc->sc.entry[62]);
    }
    return r != 0;
}

// The label of an option's button when its widget gives none: the child
// process's description, else its name; without a PROCESS record the
// child application's PARAM text, else the child's name.  Blanks: none.
void option_label(pc_blk* pc, const uint8_t* d, const uint8_t* c, uint8_t* label30) {
    std::memset(label30, ' ', 30);
    const char* ap = reinterpret_cast<const char*>(d + dchild::chld_ap.off);
    const uint8_t* proc = pc_get_dproc(ap, pc->ver, d[dchild::chld_ptype],
                                       reinterpret_cast<const char*>(d + dchild::chld_name.off), nullptr);
    if (proc != nullptr) {
        const bool has_text = text_len(proc + proc_rec::text39.off, proc_rec::text39.len) != 0;
        std::memcpy(label30, proc + (has_text ? proc_rec::text39.off : proc_rec::name.off), 30);
        return;
    }
    const uint8_t* parm = pi_get_dparm(ap, reinterpret_cast<const char*>(c + cchld_rec::ver.off));
    if (parm != nullptr && text_len(parm, 30) != 0) {
        std::memcpy(label30, parm, 30);
        return;
    }
    std::memcpy(label30, d + dchild::chld_name.off, 30);
}

// The push button of an option of an image: its widget number, 0xFFFF
// without one.
uint16_t option_button(pc_blk* pc, const uint8_t* d, const uint8_t* c, uint8_t* letters) {
    std::vector<uint8_t> w(dwidget::size, 0);
    uint8_t label[30];
    uint8_t* own = pc_get_dwdgt(pc, WDGT_CHILD, d, w.data());
    const bool own_text = own != nullptr && text_len(own + dwidget::text.off, dwidget::text.len) != 0;
    if (!own_text)
        option_label(pc, d, c, label);
    if (own != nullptr) {
        if (!own_text)
            std::memcpy(own + dwidget::text.off, label, sizeof label);
        put_u16(own, dwidget::value, d[dchild::item_no]);
        return pc_wdgt(pc, own, nullptr);
    }
    if (d[dchild::no_button] == '1')
        return NO_WIDGET;
    const bool dflt = pc_get_dflt_wdgt(pc, WDGT_DFLT_MENU, w.data()) != nullptr;
    if (!dflt)
        pi_dflt_chr(w.data());
    pc_key_wdgt(w.data(), WDGT_CHILD, d, true, d[dchild::item_no], get_u32(d, dchild::child_no), DIMG_NONE,
                DIMG_NONE);
    put_u32(w.data(), dwidget::rows, DIMG_NONE);
    put_u32(w.data(), dwidget::cols, DIMG_NONE);
    std::memset(w.data() + dwidget::text.off, ' ', dwidget::text.len);
    std::memcpy(w.data() + dwidget::text.off, label, sizeof label);
    put_u16(w.data(), dwidget::value, d[dchild::item_no]);
    w[dwidget::hotkey] = static_cast<uint8_t>(pc_hotkey(w.data() + dwidget::text.off, letters));
    if (!dflt) {
        w[dwidget::wtype] = 0xFF;
        w[dwidget::flag580] = '1';
        w[dwidget::flag581] = '1';
        w[dwidget::flag582] = '0';
    }
    if (text_len(w.data() + dwidget::text.off, dwidget::text.len) == 0)
        return NO_WIDGET;
    return pc_wdgt(pc, w.data(), nullptr);
}

// The key field passed to the child: its key number, application and ano
// in the record; false (with a compile error) when the field is unknown or
// not a key element, and the child is skipped.
bool key_field(pc_blk* pc, const uint8_t* d, uint8_t* c) {
    if (text_len(d + dchild::key_ap.off, dchild::key_ap.len) == 0)
        return true;
    const char* ap = reinterpret_cast<const char*>(d + dchild::key_ap.off);
    const char* name = reinterpret_cast<const char*>(d + dchild::key_name.off);
    uint8_t ce[celem::size];
    if (pc_fld(ap, name, 1, ce, pc) != 1) {
        pc_add_cmpl_err(pc, PC_ERR_CHILD, d, get_u32(pc->module->hdr, em_hdr::state), name, 22);
        return false;
    }
    if (ce[delem::key_member] >= 255) {
        pc_add_cmpl_err(pc, PC_ERR_CHILD, d, PC_ERR_NOT_KEY, name, 22);
        return false;
    }
    c[cchld_rec::key_no] = ce[delem::key_slot];
    std::memcpy(c + cchld_rec::key_ap.off, ap, cchld_rec::key_ap.len);
    put_u32(c, cchld_rec::key_ano, get_u32(ce, delem::owner));
    return true;
}

}  // namespace

int pc_chld(pc_blk* pc) {
    em* m = pc->module;
    // The invocation statements of the children's event points count on
    // from 0; at the end the counter holds the last child number, so that
    // the statements compiled after the children number theirs past it.
    put_u16(m->hdr, pc_hdr::chld_invoc, 0);
    // An application that cannot be compiled has no children to compile:
    // its own look-up leaves the compile's status as it was.
    const uint32_t state = get_u32(m->hdr, em_hdr::state);
    pc_cap* own = pc_ap(pc, pc->ap);
    put_u32(m->hdr, em_hdr::state, state);
    arb* df = own != nullptr ? pc_get_dict_fi(pc, own, PCD_CHILD) : nullptr;
    if (df == nullptr || m->sub[EMS_CCHLD] == nullptr)
        return 1;
    uint8_t d[dchild::size];
    std::memset(d, 0, sizeof d);
    d[dchild::ptype] = pc->proc[proc_rec::ptype];
    std::memcpy(d + dchild::name.off, pc->proc + proc_rec::name.off, dchild::name.len);
    constexpr std::size_t prefix = dchild::frame_type;
    uint8_t want[prefix];
    std::memcpy(want, d, prefix);
    PROTO_FULL(df, 0, d);
    df->rec_len = dchild::size;
    df->flags = 0;
    bool ok = true;
    uint32_t number = 0;
    // The design records are read ahead of the compile of their
    // statements, which uses other design files.
    std::vector<std::vector<uint8_t>> children;
    if (fm_start(df) == 1)
        for (;;) {
            df->rec = d;
            df->rec_len = dchild::size;
            df->flags = 0;
            df->data_len = 0;
            if (fm_rdnxt(df) != 1 || std::memcmp(d, want, prefix) != 0)
                break;
            children.emplace_back(d, d + dchild::size);
        }
    df->rec = nullptr;
    // The hot-key letters the options of one image have taken.
    uint8_t letters[256] = {};
    const uint8_t* prev = nullptr;
    for (std::vector<uint8_t>& rec : children) {
        const uint8_t* r = rec.data();
        if (prev == nullptr || prev[dchild::frame_type] != r[dchild::frame_type] ||
            get_u32(prev, dchild::frame_no) != get_u32(r, dchild::frame_no) ||
            prev[dchild::image_no] != r[dchild::image_no])
            std::memset(letters, 0, sizeof letters);
        prev = r;
        uint8_t* cfrm = pc_find_cfrm(pc, r[dchild::frame_type], get_u32(r, dchild::frame_no));
        if (cfrm == nullptr)
            continue;
        uint8_t* cimg = nullptr;
        if (r[dchild::image_no] != 0) {
            cimg = pc_find_cimg(pc, cfrm, r[dchild::image_no]);
            if (cimg == nullptr)
                continue;
        }
        if (r[dchild::inv_type] > INV_DETACHED)
            fatal("pc_chld() - invalid invocation type", __LINE__);
        // A child without an application is resolved when it is invoked:
        // the database its invoker selected names the application, and
        // that application's parameters its start-up menu.
        const bool ap_blank = text_len(r + dchild::chld_ap.off, dchild::chld_ap.len) == 0;
        pc_cap* cap = ap_blank ? nullptr : pc_ap(pc, reinterpret_cast<const char*>(r + dchild::chld_ap.off));
        if (cap == nullptr && !ap_blank) {
            pc_add_cmpl_err(pc, PC_ERR_CHILD, r, PC_ERR_UNKNOWN_AP,
                            reinterpret_cast<const char*>(r + dchild::chld_name.off), 30);
            continue;
        }
        ++number;
        uint8_t c[cchld_rec::size];
        fill(r, cfrm, cimg, number, cap != nullptr ? cap->rec : nullptr, c);
        if (!key_field(pc, r, c))
            continue;
        // The image counts its children and keeps their largest order
        // value; a frame keeps its first and last child.
        if (cimg != nullptr) {
            ++cimg[CIMG_CHILDREN];
            if (cimg[CIMG_ORDER] < r[dchild::order])
                cimg[CIMG_ORDER] = r[dchild::order];
            pc_rewrite_rec(m->sub[EMS_CIMG], 1, cimg, cimg_key::size, "child's image rewrite failed");
        } else {
            if (get_u16(cfrm, CFRM_FIRST_CHILD) == 0)
                put_u16(cfrm, CFRM_FIRST_CHILD, static_cast<uint16_t>(number));
            put_u16(cfrm, CFRM_LAST_CHILD, static_cast<uint16_t>(number));
            pc_rewrite_rec(m->sub[EMS_CFRM], 1, cfrm, cfrm_key::size, "child's frame rewrite failed");
        }
        if (cimg != nullptr)
            put_u16(c, cchld_rec::wdgt, option_button(pc, r, c, letters));
        if (!cmpl_events(pc, r, c, number))
            ok = false;
        arb* cl = m->sub[EMS_CCHLD];
        cl->rec = c;
        cl->rec_len = cchld_rec::size;
        cl->data_len = 0;
        cl->flags = 0;
        const bool written = fm_write(cl) == 1;
        cl->rec = nullptr;
        if (!written)
            fatal("child write failed", __LINE__);
    }
    put_u16(m->hdr, pc_hdr::chld_invoc, static_cast<uint16_t>(number));
    return ok ? 1 : 0;
}
