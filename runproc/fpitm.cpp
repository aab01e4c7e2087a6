// The items of the current image: their preparation (display modes and
// characteristics), the item under the cursor, the HELP record of an item,
// the option tables of the show and the widget work file through which
// process code reads and changes the widgets of the image.
//
// Not built yet: the look-ups of an image, the validation of its items and
// the display of changed items (they come with the Input runtime).  Those
// routines answer what they answer when there is nothing to do: nothing to
// look up, every value valid, nothing redisplayed.
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "process/piprim.h"
#include "runproc/rp.h"

namespace {

const char* const MODULE = "FP.C";

// Characteristic bits the preparation sets and clears (their meaning is
// the window manager's).
constexpr uint32_t ATTR_FIELD = 0x3;       // both field bits: an input field
constexpr uint32_t ATTR_CURSOR_STOP = 0xC;  // bits 4 and 8 together: the cursor may rest there
constexpr uint32_t ATTR_HIDDEN = 0x10;
constexpr uint32_t ATTR_CLEARED = 0x81011;  // cleared before an item's bits are applied
constexpr uint32_t ATTR_KEY_SEGMENT = 0x80001;
constexpr uint32_t IN_ATTR_KEEP_OFF = 0x1000;  // not taken over by a protected item
constexpr uint32_t ITEM_TAKES_INPUT = 0x1;

// Security classes of an item, as the compile lists the element's access
// codes: the first is its display class, the second its input class
// (chosen here; -1 is none).
constexpr std::size_t SECR_DISPLAY = fp_citm::secr, SECR_INPUT = fp_citm::secr + 4;

void fatal(int line, const char* text) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
}

// Reads the records of a request from the first on (or from `key` on by
// key number key_no), copied into a buffer of len bytes, until fn answers
// false.  False when the request could not be started.
template <class F>
bool each_rec(arb* a, uint16_t len, F&& fn, const uint8_t* key = nullptr, uint8_t key_no = 0) {
    if (a == nullptr)
        return false;
    std::vector<uint8_t> buf(len, 0);
    if (key != nullptr)
        std::memcpy(buf.data(), key, len);
    uint8_t* saved = a->rec;
    a->rec = buf.data();
    a->rec_len = len;
    a->key_no = key_no;
    a->flags = key != nullptr ? 0u : static_cast<uint32_t>(AF_FIRST);
    const bool started = fm_start(a) == 1;
    while (started) {
        a->rec = buf.data();
        a->flags = 0;
        a->data_len = 0;
        if (fm_rdnxt(a) != 1 || !fn(buf.data()))
            break;
    }
    a->rec = saved;
    return started;
}

// Writes one record through the request: 1 written.
int write_rec(arb* a, uint8_t* rec, uint16_t len) {
    a->rec = rec;
    a->rec_len = len;
    a->flags = 0;
    a->data_len = 0;
    const int ok = fm_write(a);
    a->rec = nullptr;
    return ok;
}

// A request of its own over a subfile of the module, detached again when
// it goes.
struct own_req {
    arb* a = nullptr;
    explicit own_req(arb* sub) : a(sub != nullptr ? FM_ATTACH(sub, nullptr, com->mark_scope) : nullptr) {}
    ~own_req() {
        if (a != nullptr) {
            a->rec = nullptr;
            fm_detach(a);
        }
    }
    own_req(const own_req&) = delete;
    own_req& operator=(const own_req&) = delete;
};

// The children of an image of the module in option order (CCHLD key 2),
// copies of their records.
std::vector<std::vector<uint8_t>> image_children(em* m, uint32_t image_no) {
    std::vector<std::vector<uint8_t>> out;
    if (m == nullptr || image_no == 0)
        return out;
    own_req r(m->sub[EMS_CCHLD]);
    uint8_t key[cchld_rec::size] = {};
    put_u32(key, cchld_rec::image, image_no);
    each_rec(
        r.a, cchld_rec::size,
        [&](const uint8_t* c) {
            if (get_u32(c, cchld_rec::image) != image_no)
                return false;
            out.emplace_back(c, c + cchld_rec::size);
            return true;
        },
        key, 2);
    return out;
}

// The first compiled image of a module (CIMG key 0), or null.
const uint8_t* first_image(em* m, std::vector<uint8_t>& buf) {
    if (m == nullptr)
        return nullptr;
    own_req r(m->sub[EMS_CIMG]);
    bool found = false;
    each_rec(r.a, cimg_rec::size, [&](const uint8_t* c) {
        buf.assign(c, c + cimg_rec::size);
        found = true;
        return false;
    });
    return found ? buf.data() : nullptr;
}

// An option table of the image's children: the count, then an entry per
// option; `disabled` says which options cannot be chosen now.
template <class F>
void opt_table(std::vector<uint8_t>& t, em* m, uint32_t image_no, F&& disabled) {
    const std::vector<std::vector<uint8_t>> kids = image_children(m, image_no);
    t.assign(opt_tbl::entries + kids.size() * opt_entry::size, 0);
    put_u32(t.data(), opt_tbl::count, static_cast<uint32_t>(kids.size()));
    for (std::size_t i = 0; i < kids.size(); ++i) {
        uint8_t* e = t.data() + opt_tbl::entries + i * opt_entry::size;
        const uint8_t level = kids[i][cchld_rec::entry_level];
        put_u32(e, opt_entry::option, kids[i][cchld_rec::item]);
        e[opt_entry::entry_level] = level;
        e[opt_entry::disabled] = disabled(level) ? 1 : 0;
    }
}

bool never(uint8_t) { return false; }

// The record a widget handle names in the module, or null.
uint8_t* widget_at(const em* m, uint32_t handle) {
    return handle != 0 ? static_cast<uint8_t*>(em_addr(m, handle)) : nullptr;
}

// A request the module keeps by handle (the loader's attached requests of
// an image), or null.
arb* req_at(const em* m, uint32_t handle) { return handle != 0 ? static_cast<arb*>(em_addr(m, handle)) : nullptr; }

// A record of the work file: the widget's kind, its ids (an option widget:
// its index and WDGT_OPTION_ID2; any other its widget number and 0), its
// name and its attribute data.
bool add_wdgt(arb* wf, uint32_t kind, uint32_t id1, uint32_t id2, const uint8_t* w) {
    uint8_t r[wdgt_file_rec::size] = {};
    put_u32(r, wdgt_file_rec::kind, kind);
    put_u32(r, wdgt_file_rec::id1, id1);
    put_u32(r, wdgt_file_rec::id2, id2);
    std::memcpy(r + wdgt_file_rec::name.off, w + cwdgt_rec::name.off, wdgt_file_rec::name.len);
    std::memcpy(r + wdgt_file_rec::data.off, w + cwdgt_rec::chars.off, wdgt_file_rec::data.len);
    const int ok = write_rec(wf, r, wdgt_file_rec::size);
    if (ok != 1)
        checkstat(wf->status, "can't write --- WIDGET record", MODULE, __LINE__);
    return ok == 1;
}

// The widgets of the image's children that have one, in option order: the
// index of an option widget in the work file.
std::vector<uint8_t*> option_widgets(const pcb* p, uint32_t image_no) {
    std::vector<uint8_t*> out;
    for (const std::vector<uint8_t>& c : image_children(p->module, image_no))
        if (uint8_t* w = widget_at(p->module, get_u32(c.data(), cchld_rec::wdgt)))
            out.push_back(w);
    return out;
}

// Rewrites a widget record of the module's widget subfile with new data,
// found by its widget number (WG key 2, the one key without duplicates).
bool rewrite_wdgt(em* m, const uint8_t* from, uint32_t number) {
    own_req r(m->sub[EMS_WDGT]);
    if (r.a == nullptr || number > 0xFFFF)
        return false;
    uint8_t w[cwdgt_rec::size] = {};
    put_u16(w, cwdgt_rec::number, static_cast<uint16_t>(number));
    r.a->rec = w;
    r.a->rec_len = cwdgt_rec::size;
    r.a->key_no = 2;
    r.a->flags = AF_EXACT | AF_HOLD;
    r.a->data_len = 0;
    if (fm_read(r.a) != 1)
        return false;
    std::memcpy(w + cwdgt_rec::chars.off, from + wdgt_file_rec::data.off, wdgt_file_rec::data.len);
    r.a->flags = 0;
    return fm_rewrite(r.a) == 1;
}

// The constraint test: the item's field is one whose value the invoker
// passed (the process's constraint file holds it by the low byte of the
// field reference).
bool constrained(const pcb* p, const uint8_t* itm) {
    const uint16_t ref = get_u16(itm, fp_citm::field_ref);
    arb* a = p->cdb_req;
    if (ref == 0 || a == nullptr)
        return false;
    uint8_t r[cdb_rec::size] = {};
    r[cdb_rec::key_no] = static_cast<uint8_t>(ref & 0xFF);
    a->rec = r;
    a->rec_len = cdb_rec::size;
    a->key_no = 0;
    a->flags = AF_EXACT;
    a->data_len = 0;
    const bool found = fm_read(a) == 1;
    a->rec = nullptr;
    return found;
}

bool may_see(pcb* p, const uint8_t* itm) {
    return pi_chk_secr(static_cast<int32_t>(get_u32(itm, SECR_DISPLAY)), p) != 0;
}
bool may_enter(pcb* p, const uint8_t* itm) {
    return pi_chk_secr(static_cast<int32_t>(get_u32(itm, SECR_INPUT)), p) != 0;
}

// The items of the image in the item table, loaded on first use from the
// image's item request; lowest number first.
std::vector<fp_item*> image_items(pcb* p, const fp_image* img) {
    std::vector<fp_item*> out;
    const uint8_t* ci = img->rec.data();
    const uint16_t first = get_u16(ci, cimg_rec::first_itm), last = get_u16(ci, cimg_rec::last_itm);
    if (first == 0 || last < first || p->module == nullptr)
        return out;
    auto& table = fp_of(p)->items;
    bool missing = false;
    for (uint32_t n = first; n <= last && !missing; ++n)
        missing = table.find(n) == table.end();
    if (missing) {
        arb* a = req_at(p->module, get_u32(ci, cimg_rec::rt_items));
        const uint32_t image_no = get_u32(ci, cimg_rec::number);
        uint8_t key[fp_citm::size] = {};
        put_u32(key, fp_citm::image, image_no);
        const bool started = each_rec(
            a, fp_citm::size,
            [&](const uint8_t* r) {
                if (get_u32(r, fp_citm::image) != image_no)
                    return false;
                fp_item& e = table[get_u16(r, fp_citm::number)];
                if (e.rec.empty())
                    e.rec.assign(r, r + fp_citm::size);
                return true;
            },
            key, 0);
        if (!started && a != nullptr)
            fatal(__LINE__, "can't start citm file");
    }
    for (uint32_t n = first; n <= last; ++n)
        if (auto it = table.find(n); it != table.end() && !it->second.rec.empty())
            out.push_back(&it->second);
    return out;
}

// The preparation of one item outside the Menu rules: its bits by the
// phase of the process.
void prep_one(pcb* p, fp_item* it, uint8_t phase, uint8_t level, bool indexed_key_entry) {
    const uint8_t* r = it->rec.data();
    const uint32_t attr = get_u32(r, fp_citm::attr);
    const bool input = (attr & ITEM_TAKES_INPUT) != 0;
    const uint8_t kind = r[fp_citm::kind];
    const uint8_t it_level = r[fp_citm::entry_level];
    if (phase == PHASE_ADD) {
        if (it_level > level) {
            upd_chr(p, it, ATTR_HIDDEN, false);
            it->entered = 0;
            return;
        }
        upd_chr(p, it, input ? attr : 0, constrained(p, r));
        it->entered = 1;
        it->pending = (kind == 1 || kind == 4) ? 1 : 0;
        it->copy_mode = 0;
        return;
    }
    if (phase == PHASE_DELETE || phase == PHASE_INQUIRE || phase == PHASE_SCROLL || phase == PHASE_CHANGE) {
        upd_chr(p, it, input ? attr : 0, phase == PHASE_CHANGE ? constrained(p, r) : true);
        it->copy_mode = kind == 1 ? 0 : 2;
        it->pending = 1;
    }
    if (!indexed_key_entry)
        return;
    if (r[fp_citm::pk_item] == 1)
        upd_chr(p, it, attr | ATTR_KEY_SEGMENT, false);
    else if (it_level != 0)
        upd_chr(p, it, ATTR_HIDDEN, false);
    else
        upd_chr(p, it, input ? attr | ATTR_KEY_SEGMENT : 0, false);
}

}  // namespace

void prep_itms(pcb* p, fp_image* img) {
    if (p == nullptr || img == nullptr)
        return;
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint8_t level = e11 != nullptr ? e11[pdf::id_entry_level] : 0;
    const uint8_t phase = e11 != nullptr ? e11[pdf::id_phase] : 0;
    std::vector<fp_item*> items = image_items(p, img);
    // An indexed primary file: one read by a key, not in record-id order.
    const bool indexed = p->pcf_req != nullptr && p->pcf_req->key_no != 255;
    const bool key_entry = indexed && (phase == PHASE_DELETE || phase == PHASE_INQUIRE || phase == PHASE_SCROLL ||
                                       phase == PHASE_CHANGE || phase == PHASE_KEY);
    for (auto at = items.rbegin(); at != items.rend(); ++at) {
        fp_item* it = *at;
        const uint8_t* r = it->rec.data();
        if (p->ptype() != PT_MENU) {
            prep_one(p, it, phase, level, key_entry);
            continue;
        }
        const uint8_t it_level = r[fp_citm::entry_level];
        const uint32_t attr = get_u32(r, fp_citm::attr);
        if (level != 0 && it_level > level) {
            upd_chr(p, it, ATTR_HIDDEN, false);
            it->entered = 0;
            continue;
        }
        const bool closed = it_level != 0 && (level == 0 || (attr & ITEM_TAKES_INPUT) == 0);
        upd_chr(p, it, closed ? 0 : attr, false);
        it->copy_mode = 0;
        it->pending = 1;
    }
}

int upd_chr(pcb* p, fp_item* itm, uint32_t attr, bool protect) {
    if (p == nullptr || itm == nullptr || itm->rec.empty())
        return 0;
    const uint8_t* r = itm->rec.data();
    const uint8_t* e9 = pdf_area(p, pdf::SESSION);
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint32_t in_attr = get_u16(r, fp_citm::in_attr);
    bool as_input = true;
    if (e9 != nullptr && e9[pdf::cur_phase] == 2) {
        protect = true;
        as_input = false;
    } else if ((in_attr & 1) != 0) {
        attr |= ATTR_FIELD;
    }
    if ((e11 == nullptr || e11[pdf::id_phase] != PHASE_KEY) && (!may_enter(p, r) || !may_see(p, r)))
        protect = true;

    // The image's characteristics owned by the item: its position names them.
    fp_image* img = nullptr;
    for (auto& [no, e] : fp_of(p)->images)
        if (!e.rec.empty() && get_u32(e.rec.data(), cimg_rec::number) == get_u32(r, fp_citm::image))
            img = &e;
    arb* a = img != nullptr && p->module != nullptr ? req_at(p->module, get_u32(img->rec.data(), cimg_rec::rt_chrs))
                                                    : nullptr;
    if (a == nullptr)
        return 0;
    uint8_t key[cchr_rec::size] = {};
    put_u32(key, cchr_rec::image, get_u32(r, fp_citm::image));
    put_u32(key, cchr_rec::own_row, get_u32(r, fp_citm::row));
    put_u32(key, cchr_rec::own_col, get_u32(r, fp_citm::col));
    PROTO_FULL(a, 1, key);
    a->flags = 0;
    if (fm_start(a) != 1) {
        a->rec = nullptr;
        fatal(__LINE__, "upd_chr() - can't find cchr");
        return 0;
    }
    int stop = 0;
    while (uint8_t* c = fm_rdnxt_fast(a, 0)) {
        if (get_u32(c, cchr_rec::image) != get_u32(r, fp_citm::image) ||
            get_u32(c, cchr_rec::own_row) != get_u32(r, fp_citm::row) ||
            get_u32(c, cchr_rec::own_col) != get_u32(r, fp_citm::col))
            break;
        uint32_t bits = get_u32(c, cchr_rec::attr) & ~ATTR_CLEARED;
        if (protect) {
            if (((attr | bits) & ATTR_FIELD) == ATTR_FIELD && as_input) {
                bits |= in_attr & ~IN_ATTR_KEEP_OFF;
                itm->checked = 1;
            } else {
                bits &= ~in_attr;
            }
        } else {
            bits |= attr;
            if ((bits & ATTR_FIELD) == ATTR_FIELD) {
                bits |= in_attr;
                itm->checked = 1;
            } else {
                bits &= ~in_attr;
            }
        }
        put_u32(c, cchr_rec::attr, bits);
        if ((bits & ATTR_CURSOR_STOP) == ATTR_CURSOR_STOP)
            stop = 1;
    }
    a->rec = nullptr;
    return stop;
}

void dspl_itm(pcb*, fp_image*) {}

void dspl_lu_itm(pcb*, fp_item*) {}

int chk_itms(pcb*) { return 1; }

int edit_alp(pcb*, fp_item*) { return 1; }

int curs_to_itm_pos(pcb* p, fp_image* img) {
    if (p == nullptr || img == nullptr || img->rec.empty())
        return 0;
    fp_proc* f = fp_of(p);
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    const int32_t row = f->show.itm_pos[0], col = f->show.itm_pos[1];
    uint16_t ordinal = 0;
    uint32_t found = 0;
    for (fp_item* it : image_items(p, img)) {
        ++ordinal;
        const uint8_t* r = it->rec.data();
        if (static_cast<int32_t>(get_u32(r, fp_citm::row)) == row && static_cast<int32_t>(get_u32(r, fp_citm::col)) == col) {
            found = get_u16(r, fp_citm::number);
            if (e7 != nullptr) {
                put_u16(e7, pdf::curs_itm, ordinal);
                put_u16(e7, pdf::curs_occ, get_u16(r, fp_citm::occ));
            }
            break;
        }
    }
    if (found == 0)
        return 0;
    f->cur_itm = found;
    f->cur_dyn_itm = nullptr;
    return 1;
}

void bld_help_rec(pcb* p, uint8_t* rec, const fp_item* itm) {
    if (rec == nullptr || itm == nullptr || itm->rec.size() < fp_citm::size)
        return;
    const uint8_t* r = itm->rec.data();
    auto flag = [](bool on) { return static_cast<uint8_t>(on ? '1' : '0'); };
    std::memset(rec, ' ', help_rec::size);
    rec[help_rec::tag] = 4;
    std::memcpy(rec + help_rec::fld_ap.off, r + fp_citm::fld_ap.off, 3);
    rec[help_rec::tag2] = 255;
    std::memcpy(rec + help_rec::fld_name.off, r + fp_citm::fld_name.off, help_rec::fld_name.len);
    rec[help_rec::entry_level] = r[fp_citm::entry_level];
    rec[help_rec::optional] = flag(r[fp_citm::optional] == 1);
    rec[help_rec::flag250] = flag(r[fp_citm::flag250] == 1);
    rec[help_rec::kind] = r[fp_citm::kind];
    rec[help_rec::redisplay] = flag(r[fp_citm::redisplay] == 1);
    rec[help_rec::attr_flag] = '0';
    // The alpha special kind, a signed byte, passed on widened.
    const auto sval = static_cast<int16_t>(static_cast<int8_t>(r[fp_citm::alpha_kind]));
    put_u16(rec, help_rec::sval, static_cast<uint16_t>(sval));
    rec[help_rec::cnv_flag] = '0';
    rec[help_rec::sval_one] = flag(sval == 1);
    uint16_t version = 0;
    if (p != nullptr) {
        const uint8_t* v = p->rec + pcb_rec::ver.off;
        if (v[0] >= '0' && v[0] <= '9' && v[1] >= '0' && v[1] <= '9')
            version = static_cast<uint16_t>((v[0] - '0') * 10 + (v[1] - '0'));
    }
    put_u16(rec, help_rec::version, version);
    const uint8_t type = r[fp_citm::elem_type];
    const bool numeric = type == 5 || type == 8 || type == 12;
    const bool dated = type == 3 || type == 4 || type == 6 || type == 7 || type == 9 || type == 10 || type == 15;
    if (numeric) {
        // The sequence-number increment is not in the module header yet:
        // 0 until the Input runtime numbers records.
        put_u32(rec, help_rec::seq_incr, 0);
        rec[help_rec::num_flag] = flag(r[fp_citm::cnv + cnv_rec::area + cnv_rec::num::is_signed] == 1);
        std::memcpy(rec + help_rec::mask.off, r + fp_citm::cnv + cnv_rec::area + cnv_rec::num::mask, help_rec::mask.len);
    } else if (dated) {
        rec[help_rec::date_fmt] = r[fp_citm::cnv + cnv_rec::area + cnv_rec::dat::dp_h24];
        std::memcpy(rec + help_rec::mask.off, r + fp_citm::date_mask.off, help_rec::mask.len);
    } else if (type == 1 || type == 2 || type == 13) {
        std::memcpy(rec + help_rec::mask.off, r + fp_citm::edit_pattern.off, help_rec::mask.len);
    }
    rec[help_rec::dlu_tag] = 0;
    rec[help_rec::dlu_fail] = 0;
    if (const uint8_t* d = p != nullptr ? get_cdlu(p, get_u16(r, fp_citm::dlu)) : nullptr) {
        rec[help_rec::dlu_exact] = flag(d[fp_cdlu::exact] == 1);
        rec[help_rec::dlu_fail] = d[fp_cdlu::fail];
        if (const auto* dlf = static_cast<const pi_dlf*>(
                get_u32(d, fp_cdlu::key_area) <= p->area_count && p->areas != nullptr
                    ? static_cast<void*>(p->areas[get_u32(d, fp_cdlu::key_area)])
                    : nullptr);
            dlf != nullptr && dlf->cfi_key != nullptr) {
            std::memcpy(rec + help_rec::dlu_ap.off, dlf->cfi_key, 3);
            std::memcpy(rec + help_rec::dlu_file.off, dlf->cfi_key + 3, help_rec::dlu_file.len);
        }
    }
    put_u32(rec, help_rec::disp_rows, get_u32(r, fp_citm::disp_rows));
    put_u32(rec, help_rec::disp_cols, get_u32(r, fp_citm::disp_cols));
}

void ld_wdgts(pcb* p, fp_image* img) { ld_wdgts_to(p, img, fp_get_wdgt_fi(p)); }

void ld_wdgts_to(pcb* p, fp_image* img, arb* wf) {
    if (p == nullptr || img == nullptr || img->rec.empty() || wf == nullptr || p->module == nullptr)
        return;
    em* m = p->module;
    const uint8_t* ci = img->rec.data();
    arb* widgets = req_at(m, get_u32(ci, cimg_rec::rt_wdgts));
    if (widgets == nullptr)
        return;
    if (fm_del_all(wf) != 1) {
        checkstat(wf->status, "Can't empty --- WIDGET file", MODULE, __LINE__);
        return;
    }
    const uint32_t image_no = get_u32(ci, cimg_rec::number);
    uint8_t key[cwdgt_rec::size] = {};
    put_u16(key, cwdgt_rec::image, static_cast<uint16_t>(image_no));
    if (!each_rec(
            widgets, cwdgt_rec::size,
            [&](const uint8_t* w) {
                if (get_u16(w, cwdgt_rec::image) != static_cast<uint16_t>(image_no))
                    return false;
                // The image's items' widgets lie there too; they follow.
                return get_u32(w, cwdgt_rec::kind) != WDGT_IMAGE_REC ||
                       add_wdgt(wf, WDGT_IMAGE_REC, get_u16(w, cwdgt_rec::number), 0, w);
            },
            key, 0))
        fatal(__LINE__, "can't start cwdgt file");
    for (fp_item* it : image_items(p, img))
        if (const uint8_t* w = widget_at(m, get_u32(it->rec.data(), fp_citm::widget)))
            add_wdgt(wf, WDGT_ITEM, get_u16(w, cwdgt_rec::number), 0, w);
    const std::vector<uint8_t*> opts = option_widgets(p, image_no);
    for (std::size_t i = 0; i < opts.size(); ++i)
        add_wdgt(wf, WDGT_OPTION, static_cast<uint32_t>(i), WDGT_OPTION_ID2, opts[i]);
    if (const uint8_t* w = widget_at(m, get_u32(ci, cimg_rec::wdgt)))
        add_wdgt(wf, WDGT_IMAGE, get_u16(w, cwdgt_rec::number), 0, w);
    if (p->frame_rec != nullptr)
        if (const uint8_t* w = widget_at(m, get_u32(p->frame_rec, fp_cfrm::widget)))
            add_wdgt(wf, WDGT_FRAME, get_u16(w, cwdgt_rec::number), 0, w);
}

void sav_wdgts(pcb* p, fp_image* img) { sav_wdgts_from(p, img, fp_get_wdgt_fi(p)); }

void sav_wdgts_from(pcb* p, fp_image* img, arb* wf) {
    if (p == nullptr || img == nullptr || img->rec.empty() || wf == nullptr || p->module == nullptr)
        return;
    em* m = p->module;
    const uint8_t* ci = img->rec.data();
    const uint32_t image_no = get_u32(ci, cimg_rec::number);
    const std::vector<uint8_t*> opts = option_widgets(p, image_no);
    auto into = [](uint8_t* w, const uint8_t* r) {
        std::memcpy(w + cwdgt_rec::chars.off, r + wdgt_file_rec::data.off, wdgt_file_rec::data.len);
    };
    const bool started = each_rec(wf, wdgt_file_rec::size, [&](const uint8_t* r) {
        const uint32_t id1 = get_u32(r, wdgt_file_rec::id1);
        switch (get_u32(r, wdgt_file_rec::kind)) {
        case WDGT_FRAME:
            if (uint8_t* w = p->frame_rec != nullptr ? widget_at(m, get_u32(p->frame_rec, fp_cfrm::widget)) : nullptr)
                into(w, r);
            else
                fatal(__LINE__, "orphan frame widget");
            break;
        case WDGT_IMAGE:
            if (uint8_t* w = widget_at(m, get_u32(ci, cimg_rec::wdgt)))
                into(w, r);
            else
                fatal(__LINE__, "orphan image widget");
            break;
        case WDGT_ITEM:
            if (!rewrite_wdgt(m, r, id1))
                fatal(__LINE__, "Can't update cwdgt record(item)");
            break;
        case WDGT_IMAGE_REC:
            if (!rewrite_wdgt(m, r, id1))
                fatal(__LINE__, "Can't update cwdgt record");
            break;
        case WDGT_OPTION:
            if (id1 < opts.size())
                into(opts[id1], r);
            else
                fatal(__LINE__, "orphan child widget");
            break;
        default:
            break;
        }
        return true;
    });
    if (!started)
        checkstat(wf->status, "can't start --- WIDGET file", MODULE, __LINE__);
}

void set_opt_tbls(pcb* p) {
    if (p == nullptr)
        return;
    fp_proc* f = fp_of(p);
    for (int i = 0; i < 3; ++i) {
        f->opt_tbls[i].clear();
        f->show.menus[i] = nullptr;
    }
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint8_t level = e11 != nullptr ? e11[pdf::id_entry_level] : 0;
    const uint8_t phase = e11 != nullptr ? e11[pdf::id_phase] : 0;
    if (p->image_rec != nullptr) {
        const bool input = p->ptype() == PT_INPUT;
        opt_table(f->opt_tbls[0], p->module, get_u32(p->image_rec, cimg_rec::number), [&](uint8_t l) {
            return input && ((phase == PHASE_ADD && l > level) || (phase == PHASE_KEY && l != 0));
        });
    }
    pcb* menu = p->parent;
    while (menu != nullptr && menu->ptype() != PT_MENU)
        menu = menu->parent;
    std::vector<uint8_t> buf;
    if (menu != nullptr)
        if (const uint8_t* ci = first_image(menu->module, buf))
            opt_table(f->opt_tbls[1], menu->module, get_u32(ci, cimg_rec::number), never);
    if (com->sys_menu_em != nullptr && com->sys_menu_img != nullptr)
        opt_table(f->opt_tbls[2], static_cast<em*>(com->sys_menu_em),
                  get_u32(static_cast<const uint8_t*>(com->sys_menu_img), cimg_rec::number), never);
    for (int i = 0; i < 3; ++i)
        if (!f->opt_tbls[i].empty())
            f->show.menus[i] = f->opt_tbls[i].data();
}

uint8_t* get_cdlu(pcb* p, uint16_t number) {
    if (number == 0 || p == nullptr || p->module == nullptr)
        return nullptr;
    arb* a = p->module->sub[EMS_CDLU];
    uint8_t* found = nullptr;
    if (a != nullptr) {
        uint8_t key[fp_cdlu::size] = {};
        put_u16(key, fp_cdlu::number, number);
        PROTO_FULL(a, 0, key);
        found = fm_read_fast(a, AF_EXACT);
        a->rec = nullptr;
    }
    if (found == nullptr)
        fatal(__LINE__, "bad get_cdlu");
    return found;
}

int do_lookup(pcb*, fp_item*) { return 1; }

int exec_lookups(pcb*, bool, int* ok) {
    if (ok != nullptr)
        *ok = 1;
    return 0;
}
