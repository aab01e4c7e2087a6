// The runner of Action, Update, Job and Status processes, and the action
// log.
//
// These processes have no screen loop: the record frame runs once, or once
// per record of the primary file, between the begin and end frames of the
// run (or of each range level of a query with sort fields).  After every
// record and at the phase changes the messages the process collected in
// its error file move into STDALOG, grouped by family: a chain of Action,
// Update and Job processes invoked as SUBPROCESS writes into the family of
// its head, and only the head hands the log on at its end ("ACTION LOG"
// shows it, or "CONSTRAIN ALOG ID" gets its family id and the lines go).
#include "files/cvtok.h"
#include "process/ap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "runproc/rp.h"
#include "values/cv.h"

namespace {

const char* const MODULE = "AP.C";

arb* stdalog = nullptr;
arb* alogfam = nullptr;
arb* alogid = nullptr;
uint32_t family_counter = 1;

constexpr key_text::keys ALOGFAM_KEYS =
    key_text::parse("0: 1:0:3:a 2:3:1:b 3:4:30:a", alogfam_rec::size, key_text::header::dups_letter);
static_assert(ALOGFAM_KEYS.ok, "the key text of the action-log family file is malformed");

// The runner state of each running process: its range levels and its
// status window.
std::unordered_map<const pcb*, ap_levels> levels;
std::unordered_map<const pcb*, TWND*> status_windows;

const uint8_t* hdr(const pcb* p) { return p->module != nullptr ? p->module->hdr : nullptr; }

bool is_action_kind(uint8_t t) { return t == PT_ACTION || t == PT_UPDATE || t == PT_JOB; }

// The invoker counts for the family when it is an Action, Update or Job
// process and this process runs as its SUBPROCESS.
bool in_invokers_family(const pcb* p) {
    return p->parent != nullptr && is_action_kind(p->parent->ptype()) && p->inv_type() == INV_SUBPROCESS;
}

// A file of the log, created empty at the session scope.  A second start
// of the engine in one session finds the file there and empties it.
arb* create_file(fdb* f) {
    const fdb init = *f;
    f->scope = 0;
    if (FM_CREATE(f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) == 1 && f->req != nullptr)
        return f->req;
    const uint32_t status = f->status;
    fdb again = init;
    again.scope = 0;
    if (status == FM_ST_EXISTS && FM_OPEN(&again, com->sess_scope, OF_KEEP_OPEN, 15, 15) == 1 &&
        again.req != nullptr) {
        again.req->key_no = 0;
        again.req->key_end = nullptr;
        again.req->flags = 0;
        if (fm_del_all(again.req) == 1 || again.req->status == FM_ST_NO_RECORD)
            return again.req;
    }
    checkstat(status, "Can't create ALOG file ", MODULE, __LINE__);
    return nullptr;
}

// One record operation on a file's own request with the caller's buffer.
int op(arb* a, uint8_t* rec, uint16_t len, uint32_t flags, int (*fn)(arb*)) {
    a->rec = rec;
    a->rec_len = len;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = flags;
    a->data_len = 0;
    const int r = fn(a);
    a->rec = nullptr;
    return r;
}

void fam_key(const pcb* p, uint8_t* r) {
    std::memset(r, 0, alogfam_rec::size);
    std::memcpy(r + alogfam_rec::ap.off, p->rec + pcb_rec::ap.off, 3);
    r[alogfam_rec::ptype] = p->ptype();
    std::memcpy(r + alogfam_rec::name.off, p->rec + pcb_rec::name.off, 30);
}

// The ALOGFAM record of the process; false when it has none.
bool read_fam(const pcb* p, uint8_t* r, uint32_t flags = AF_EXACT) {
    fam_key(p, r);
    return op(alogfam, r, alogfam_rec::size, flags, fm_read) == 1;
}

// The text of a message, cut or blank-filled to the width.
void msg_text(uint32_t msg, uint8_t* to, std::size_t width) {
    char t[300];
    std::memset(to, ' ', width);
    if (la_get_text(t, sizeof t, msg) != nullptr)
        std::memcpy(to, t, std::min(width, std::strlen(t)));
}

// The lines of a family in sequence order, through a request of its own.
template <class F>
void each_line(uint32_t family, F&& fn) {
    arb* a = FM_ATTACH(stdalog, nullptr, com->mark_scope);
    if (a == nullptr)
        return;
    uint8_t r[alog_rec::size] = {};
    put_u32(r, alog_rec::family, family);
    put_u32(r, alog_rec::seq, 0);
    a->rec = r;
    a->rec_len = alog_rec::size;
    a->key_no = 0;
    a->flags = 0;
    if (fm_start(a) == 1)
        for (;;) {
            a->flags = 0;
            a->data_len = 0;
            if (fm_rdnxt(a) != 1 || get_u32(r, alog_rec::family) != family)
                break;
            if (!fn(r))
                break;
        }
    a->rec = nullptr;
    fm_detach(a);
}

// The first key of the primary file as its file system keeps it, or null
// for a file without keys.
const kdb* first_key(const arb* a) {
    const sarb* s = a->owner;
    if (s == nullptr || s->cur == nullptr || s->cur->file == nullptr || s->cur->file->phys == nullptr)
        return nullptr;
    const pfb* f = s->cur->file->phys;
    if (f->key_count == 0 || f->keys == nullptr)
        return nullptr;
    uint16_t pos = 0;
    if (f->key_map != nullptr && f->key_map_size > 0 && f->key_map[0] != 0xFF)
        pos = f->key_map[0];
    return pos < f->key_count ? &f->keys[pos] : nullptr;
}

// The key text of a keyed primary file: each segment of the current record
// of its first key converted through the module's key-segment conversion
// block for it (a token segment's token loaded first), trimmed, the texts
// joined with "/" while they fit.  False when the module has no such
// blocks.
bool keyed_text(pcb* p, const arb* a, uint8_t* out) {
    em* m = p->module;
    const kdb* k = first_key(a);
    if (m == nullptr || m->sub[EMS_CV] == nullptr || k == nullptr || a->rec == nullptr)
        return false;
    arb* cv = FM_ATTACH(m->sub[EMS_CV], nullptr, com->mark_scope);
    if (cv == nullptr)
        return false;
    std::string text;
    bool any = false;
    uint8_t rec[cnv_rec::size];
    for (uint16_t i = 0; i < k->seg_count; ++i) {
        std::memset(rec, 0, sizeof rec);
        cv->rec = rec;
        cv->rec_len = cnv_rec::size;
        cv->rec_no = static_cast<uint32_t>(i) + 1;
        cv->data_len = 0;
        cv->flags = AF_BY_RECNO;
        if (fm_read(cv) != 1)
            break;
        any = true;
        const sdb& seg = k->segs[i];
        if (seg.offset + seg.length > a->rec_len)
            break;
        cnv_blk b;
        cnv_load(rec, b);
        if (b.type == ET_ALPHA && get_u32(rec + cnv_rec::area, cnv_rec::alp::tok_no) != 0) {
            const uint8_t* ta = rec + cnv_rec::area + cnv_rec::alp::tok_ap;
            char tap[4] = {static_cast<char>(ta[0]), static_cast<char>(ta[1]), static_cast<char>(ta[2]), 0};
            if (std::memcmp(tap, "   ", 3) == 0)
                std::memcpy(tap, p->rec + pcb_rec::ap.off, 3);
            char ver[3] = {static_cast<char>(p->rec[pcb_rec::ver.off]), static_cast<char>(p->rec[pcb_rec::ver.off + 1]), 0};
            b.alp.tok_no = cv_load_token(tap, ver, rec[cnv_rec::area + cnv_rec::alp::tok_kind],
                                         reinterpret_cast<const char*>(rec + cnv_rec::area + cnv_rec::alp::tok_name));
        }
        char t[256];
        std::memset(t, ' ', sizeof t);
        const std::size_t width = std::max<std::size_t>(b.ext_len, b.width);
        if (width == 0 || width > sizeof t)
            break;
        b.value = a->rec + seg.offset;
        b.indirect = 0;
        b.ext = t;
        b.third = nullptr;
        if (cv_itoe(&b) != 1)
            break;
        std::size_t from = 0, to = width;
        while (from < to && (t[from] == ' ' || t[from] == 0))
            ++from;
        while (to > from && (t[to - 1] == ' ' || t[to - 1] == 0))
            --to;
        const std::size_t n = to - from + (i != 0 ? 1 : 0);
        if (text.size() + n > alog_rec::key.len)
            break;
        if (i != 0)
            text.push_back('/');
        text.append(t + from, to - from);
    }
    cv->rec = nullptr;
    fm_detach(cv);
    if (!any)
        return false;
    std::memcpy(out, text.data(), text.size());
    return true;
}

// The key text of the current record of the primary file: through the
// key-segment conversions of a keyed file, or a sequential file's record
// number.
void key_text_of(pcb* p, uint8_t* out) {
    std::memset(out, ' ', alog_rec::key.len);
    arb* a = p->pcf_req;
    if (a == nullptr || a->owner == nullptr)
        return;
    if (keyed_text(p, a, out))
        return;
    const pi_cfi* c = nullptr;
    if (p->pcf_dlf != nullptr && p->module != nullptr) {
        const auto* dlf = static_cast<const pi_dlf*>(p->pcf_dlf);
        if (dlf->cfi_key != nullptr)
            c = pi_get_cfi(p->module, dlf->cfi_key);
    }
    if (c == nullptr || c->f.key_count != 0)
        return;
    char t[64];
    const int n = std::snprintf(t, sizeof t, "Record ID %u", a->rec_no);
    std::memcpy(out, t, std::min<std::size_t>(static_cast<std::size_t>(n), alog_rec::key.len));
}

uint32_t rng_read(pcb* p, ap_levels& lv, uint16_t* level) {
    if (lv.read != nullptr)
        return lv.read(p, level);
    *level = lv.cur;
    if (pi_rdnxt(p, 0) == 1)
        return AP_ST_RECORD;
    return p->pcf_req != nullptr ? p->pcf_req->status : AP_ST_EOF;
}

void commit_if_asked(pcb* p) {
    if (const uint8_t* e13 = pdf_area(p, pdf::OPTS); e13 != nullptr && e13[3] == 2)
        FM_COMMIT(1, 2, 0);
}

}  // namespace

arb* ap_stdalog() { return stdalog; }
arb* ap_alogfam() { return alogfam; }
arb* ap_alogid() { return alogid; }

ap_levels& ap_rng(pcb* p) { return levels[p]; }
void ap_rng_drop(pcb* p) { levels.erase(p); }

void ap_create_files() {
    fdb s;
    fdb_keys sk;
    INIT_STDALOG_FDB(&s, &sk);
    stdalog = create_file(&s);
    fdb f;
    fdb_keys fk;
    INIT_FDB(&f, FDB_KIND_MEMORY, alogfam_rec::size, 0, key_text::build(ALOGFAM_KEYS, &fk), ALOGFAM_KEYS.count);
    INIT_LA_PATH(&f, "00", "ALOGFAM ", 1);
    alogfam = create_file(&f);
    fdb i;
    INIT_FDB(&i, FDB_KIND_MEMORY, 4, 0, nullptr, 0);
    i.org = FDB_ORG_SINGLE;
    INIT_LA_PATH(&i, "00", "ALOGID  ", 1);
    alogid = create_file(&i);
    family_counter = 1;
    if (alogid != nullptr) {
        uint8_t r[4] = {0, 0, 0, 0};
        if (op(alogid, r, 4, 0, fm_write) != 1)
            checkstat(alogid->status, "Bad alog_id write ", MODULE, __LINE__);
    }
}

uint32_t ap_frm(pcb* p, uint16_t level, uint8_t kind) {
    em* m = p->module;
    if (m == nullptr || m->sub[EMS_CFRM] == nullptr)
        return 0;
    arb* a = FM_ATTACH(m->sub[EMS_CFRM], nullptr, com->mark_scope);
    if (a == nullptr) {
        os_report(MODULE, __LINE__, "Attach cfrm failed");
        return 0;
    }
    uint8_t r[fp_cfrm::size] = {};
    r[fp_cfrm::type] = kind;
    std::memset(r + fp_cfrm::brk_ap.off, ' ', 3);
    std::memset(r + fp_cfrm::brk_name.off, ' ', fp_cfrm::brk_name.len);
    // Level 0 without range levels has no sort field; a level of the
    // pcb's table names its own (the whole-result entry with blanks).
    const pi_range_level* t = pi_range_table(p);
    if (t != nullptr && level < pi_range_count(p)) {
        const pi_range_level& l = t[level];
        std::memcpy(r + fp_cfrm::brk_ap.off, l.ap, 3);
        std::memcpy(r + fp_cfrm::brk_name.off, l.name, fp_cfrm::brk_name.len);
        put_u16(r, fp_cfrm::brk_occ, l.value);
    }
    uint8_t want[fp_cfrm::size];
    std::memcpy(want, r, sizeof want);
    a->rec = r;
    a->rec_len = fp_cfrm::size;
    a->key_no = 2;
    a->flags = 0;
    uint32_t found = 0;
    if (fm_start(a) == 1) {
        a->flags = 0;
        if (fm_rdnxt(a) == 1 && r[fp_cfrm::type] == kind &&
            std::memcmp(r + fp_cfrm::brk_ap.off, want + fp_cfrm::brk_ap.off, 3 + fp_cfrm::brk_name.len) == 0 &&
            get_u16(r, fp_cfrm::brk_occ) == get_u16(want, fp_cfrm::brk_occ))
            found = get_u32(r, fp_cfrm::module_no);
    }
    a->rec = nullptr;
    if (fm_detach(a) != 1)
        os_report(MODULE, __LINE__, "Detach cfrm failed");
    return found;
}

void ap_family(pcb* p) {
    pi_upd_stat(p);
    // The status window: a process in its invoker's family with a blank
    // text, or any with a text beginning with two double quotes, has none.
    if (const uint8_t* h = hdr(p); h != nullptr) {
        const uint8_t* t = h + em_ap::status_text.off;
        const bool blank = std::all_of(t, t + em_ap::status_text.len, [](uint8_t c) { return c == ' ' || c == 0; });
        if (!(t[0] == '"' && t[1] == '"') && !(blank && p->parent != nullptr && is_action_kind(p->parent->ptype()))) {
            uint8_t text[em_ap::status_text.len];
            if (blank)
                msg_text(AP_MSG_STATUS, text, sizeof text);
            else
                std::memcpy(text, t, sizeof text);
            if (TWND* w = wm_add_stat(reinterpret_cast<const char*>(text), sizeof text); w != nullptr)
                status_windows[p] = w;
        }
    }
    const uint8_t* h = hdr(p);
    if (h == nullptr || h[em_ap::log_opt] != 0 || alogfam == nullptr)
        return;
    uint8_t r[alogfam_rec::size];
    fam_key(p, r);
    uint32_t family = 0;
    uint8_t head_type = p->ptype();
    const uint8_t* head_name = p->rec + pcb_rec::name.off;
    uint8_t inv[alogfam_rec::size];
    if (in_invokers_family(p)) {
        if (!read_fam(p->parent, inv)) {
            checkstat(alogfam->status, "Bad alog fam read ", MODULE, __LINE__);
            return;
        }
        family = get_u32(inv, alogfam_rec::family);
        head_type = inv[alogfam_rec::head_ptype];
        head_name = inv + alogfam_rec::head_name.off;
    } else {
        family = family_counter++;
    }
    fam_key(p, r);
    put_u32(r, alogfam_rec::family, family);
    r[alogfam_rec::head_ptype] = head_type;
    std::memcpy(r + alogfam_rec::head_name.off, head_name, alogfam_rec::head_name.len);
    if (op(alogfam, r, alogfam_rec::size, 0, fm_write) != 1 && alogfam->status != FM_ST_DUPLICATE)
        checkstat(alogfam->status, "Bad alog family write", MODULE, __LINE__);
}

void ap_log_msgs(pcb* p, uint32_t phase_msg) {
    arb* e = p->err_file;
    if (e == nullptr || stdalog == nullptr)
        return;
    uint8_t m[msg_work_rec::text + 512];
    std::memset(m, 0, sizeof m);
    e->rec = m;
    e->rec_len = sizeof m;
    e->key_no = 0;
    e->flags = AF_FIRST;
    if (fm_start(e) != 1) {
        e->rec = nullptr;
        if (e->status != FM_ST_NO_RECORD && e->status != FM_ST_NOT_FOUND)
            checkstat(e->status, "Msg start failed", MODULE, __LINE__);
        return;
    }
    e->flags = 0;
    e->data_len = 0;
    if (fm_rdnxt(e) != 1) {
        e->rec = nullptr;
        return;
    }
    uint8_t fam[alogfam_rec::size];
    if (!read_fam(p, fam)) {
        e->rec = nullptr;
        checkstat(alogfam->status, "Bad alog read ", MODULE, __LINE__);
        return;
    }
    const uint32_t family = get_u32(fam, alogfam_rec::family);
    uint8_t phase[alog_rec::phase.len];
    msg_text(phase_msg, phase, sizeof phase);
    uint32_t seq = 0;
    each_line(family, [&](const uint8_t* r) {
        seq = std::max(seq, get_u32(r, alog_rec::seq));
        return true;
    });
    uint8_t file[alog_rec::file.len], key[alog_rec::key.len];
    std::memset(file, ' ', sizeof file);
    std::memset(key, ' ', sizeof key);
    if (const uint8_t* h = hdr(p); h != nullptr && h[em_hdr::pcf_name.off] != ' ' && h[em_hdr::pcf_name.off] != 0) {
        std::memcpy(file, h + em_hdr::pcf_name.off, sizeof file);
        key_text_of(p, key);
    }
    bool first = true;
    int written = 0;
    for (;;) {
        uint8_t line[alog_rec::size];
        std::memset(line, ' ', sizeof line);
        put_u32(line, alog_rec::family, family);
        put_u32(line, alog_rec::seq, ++seq);
        std::memcpy(line + alog_rec::proc.off, p->rec + pcb_rec::name.off, alog_rec::proc.len);
        std::memcpy(line + alog_rec::phase.off, phase, sizeof phase);
        std::memcpy(line + alog_rec::file.off, file, sizeof file);
        std::memcpy(line + alog_rec::key.off, key, sizeof key);
        const std::size_t n = std::min<std::size_t>(get_u16(m, msg_work_rec::text_len), alog_rec::text.len);
        std::memcpy(line + alog_rec::text.off, m + msg_work_rec::text, n);
        line[alog_rec::first] = first ? '1' : '0';
        first = false;
        if (op(stdalog, line, alog_rec::size, 0, fm_write) != 1) {
            checkstat(stdalog->status, "Bad alog write ", MODULE, __LINE__);
            break;
        }
        ++written;
        e->rec = m;
        e->flags = 0;
        e->data_len = 0;
        if (fm_rdnxt(e) != 1)
            break;
    }
    e->rec = nullptr;
    if (written != 0 && fm_del_all(e) != 1)
        checkstat(e->status, "Del msg file ", MODULE, __LINE__);
}

uint32_t ap_log_end(pcb* p) {
    const uint8_t* h = hdr(p);
    uint8_t inv[INVOC_SIZE];
    if (h != nullptr && h[em_ap::log_opt] == 1) {
        pi_sys_invoc(pi_sys::ACTION_LOG, inv, p);
        const char* mode = nullptr;
        switch (p->ptype()) {
        case PT_ACTION: mode = "ACT "; break;
        case PT_UPDATE: mode = "UPD "; break;
        case PT_JOB: mode = "JOB "; break;
        case PT_STATUS: mode = "STAT"; break;
        default:
            std::snprintf(ut_dbg, UT_DBG_SIZE, "ap.c, log_end, invalid switch");
            os_sys_err(MODULE, __LINE__);
            return TRAP_ABORT;
        }
        std::memcpy(inv + invoc_rec::mode_text.off, mode, 4);
        put_u32(inv, invoc_rec::srf1, pi_srf_handle(p->srf[0]));
        put_u32(inv, invoc_rec::srf2, pi_srf_handle(p->srf[1]));
        pi_exec(inv);
        return get_u32(inv, invoc_rec::status);
    }
    if (alogfam == nullptr)
        return TRAP_NO_MAIN;
    uint8_t fam[alogfam_rec::size];
    if (!read_fam(p, fam, AF_EXACT | AF_HOLD)) {
        checkstat(alogfam->status, "Bad alog read ", MODULE, __LINE__);
        return TRAP_NO_MAIN;
    }
    if (fam[alogfam_rec::head_ptype] != p->ptype() ||
        std::memcmp(fam + alogfam_rec::head_name.off, p->rec + pcb_rec::name.off, 30) != 0 ||
        in_invokers_family(p)) {
        op(alogfam, fam, alogfam_rec::size, 0, fm_release);
        return TRAP_NO_MAIN;
    }
    const uint32_t family = get_u32(fam, alogfam_rec::family);
    bool any = false;
    each_line(family, [&](const uint8_t*) {
        any = true;
        return false;
    });
    if (!any) {
        op(alogfam, fam, alogfam_rec::size, 0, fm_release);
        return TRAP_NO_MAIN;
    }
    uint32_t end = TRAP_NO_MAIN;
    {
        uint8_t id[4];
        if (op(alogid, id, 4, AF_FIRST, fm_start) != 1 || op(alogid, id, 4, AF_HOLD, fm_rdnxt) != 1) {
            checkstat(alogid->status, "Bad alog_id read ", MODULE, __LINE__);
        } else {
            put_u32(id, 0, family);
            if (op(alogid, id, 4, 0, fm_rewrite) != 1)
                checkstat(alogid->status, "Bad alog id write ", MODULE, __LINE__);
        }
        pi_sys_invoc(pi_sys::CONSTRAIN_ALOG_ID, inv, p);
        put_u32(inv, invoc_rec::srf1, pi_srf_handle(p->srf[0]));
        put_u32(inv, invoc_rec::srf2, pi_srf_handle(p->srf[1]));
        pi_exec(inv);
        end = get_u32(inv, invoc_rec::status);
        // The family's lines go, one by one through a request of its own.
        std::vector<uint32_t> seqs;
        each_line(family, [&](const uint8_t* r) {
            seqs.push_back(get_u32(r, alog_rec::seq));
            return true;
        });
        for (uint32_t s : seqs) {
            uint8_t r[alog_rec::size] = {};
            put_u32(r, alog_rec::family, family);
            put_u32(r, alog_rec::seq, s);
            if (op(stdalog, r, alog_rec::size, AF_EXACT | AF_HOLD, fm_read) != 1 ||
                op(stdalog, r, alog_rec::size, 0, fm_del) != 1) {
                checkstat(stdalog->status, "Bad delete all ", MODULE, __LINE__);
                break;
            }
        }
    }
    // The handed-to process used the family file meanwhile: the record is
    // held again for its delete.
    if (!read_fam(p, fam, AF_EXACT | AF_HOLD) || op(alogfam, fam, alogfam_rec::size, 0, fm_del) != 1)
        checkstat(alogfam->status, "Bad family del ", MODULE, __LINE__);
    return end;
}

void ap_set_frm(pcb* p) {
    arb* a = p->pcf_req;
    if (a == nullptr || a->rec == nullptr)
        return;
    if (p->last_key != nullptr && p->last_key_len != 0)
        std::memcpy(a->rec, p->last_key, std::min<std::size_t>(p->last_key_len, a->rec_len));
    const pi_cfi* c = nullptr;
    if (p->pcf_dlf != nullptr && p->module != nullptr) {
        const auto* dlf = static_cast<const pi_dlf*>(p->pcf_dlf);
        if (dlf->cfi_key != nullptr)
            c = pi_get_cfi(p->module, dlf->cfi_key);
    }
    if (c == nullptr || c->hold_bits == 0)
        return;
    a->flags = 0xC1;
    a->data_len = 0;
    if (fm_read(a) == 1)
        p->pcf_held = a;
}

namespace {

// The run itself; it ends with a jump to its level with the end status.
void ap_run(void* arg) {
    auto* p = static_cast<pcb*>(arg);
    // A module that names a primary file whose request the start did not
    // open must not run as a process without one: that would pass over
    // every record and still end as a finished run.
    if (const uint8_t* m = hdr(p);
        m != nullptr && p->pcf_req == nullptr && m[em_hdr::pcf_name.off] != ' ' && m[em_hdr::pcf_name.off] != 0) {
        os_report(MODULE, __LINE__, "ap_exec - the primary file is not open");
        os_jump(TRAP_ABORT);
    }
    ap_levels& lv = ap_rng(p);
    ap_family(p);
    const uint32_t record_frame = ap_frm(p, 0, AP_FRM_RECORD);
    const uint8_t* h = hdr(p);
    const bool log = h != nullptr && h[em_ap::log_opt] == 0;
    const bool with_pcf = p->pcf_req != nullptr;
    const pi_range_level* table = with_pcf ? pi_range_table(p) : nullptr;
    const bool ranges = table != nullptr;
    const std::size_t nlevels = ranges ? pi_range_count(p) : 1;
    std::vector<uint32_t> beg(nlevels, 0), end(nlevels, 0);
    if (with_pcf) {
        for (std::size_t l = 0; l < nlevels; ++l) {
            beg[l] = ap_frm(p, static_cast<uint16_t>(l), AP_FRM_BEGIN);
            end[l] = ap_frm(p, static_cast<uint16_t>(l), AP_FRM_END);
        }
        if (!ranges) {
            if (beg[0] != 0)
                fp_exec(p, beg[0]);
            if (log)
                ap_log_msgs(p, AP_MSG_START);
        }
    }
    uint32_t count = 0;
    for (bool once = true; once || with_pcf; once = false) {
        if (with_pcf) {
            uint16_t level = 0;
            uint32_t st = rng_read(p, lv, &level);
            while (st == AP_ST_LEVEL_BEGIN || st == AP_ST_LEVEL_END) {
                if (ranges && level < nlevels) {
                    const pi_range_level& l = table[level];
                    lv.cur = level;
                    if (st == AP_ST_LEVEL_BEGIN && l.flags[AP_RNG_BEGIN] != 0 && beg[level] != 0)
                        fp_exec(p, beg[level]);
                    if (st == AP_ST_LEVEL_END && l.flags[AP_RNG_END] != 0 && end[level] != 0)
                        fp_exec(p, end[level]);
                    commit_if_asked(p);
                    if (st == AP_ST_LEVEL_END)
                        lv.cur = static_cast<uint16_t>(nlevels - 1);
                }
                st = rng_read(p, lv, &level);
            }
            if (!ranges) {
                if (st == AP_ST_EOF)
                    break;
                if (st != AP_ST_RECORD) {
                    la_add_msg(3, p->err_file, st, 3);
                    break;
                }
            } else if (st != AP_ST_RECORD) {
                break;
            }
        }
        ++count;
        if (record_frame != 0)
            fp_exec(p, record_frame);
        commit_if_asked(p);
        if (log)
            ap_log_msgs(p, AP_MSG_RECORD);
    }
    if (with_pcf && !ranges) {
        if (end[0] != 0)
            fp_exec(p, end[0]);
        if (log)
            ap_log_msgs(p, AP_MSG_END);
    }
    const uint32_t le = ap_log_end(p);
    uint32_t status;
    if (le == TRAP_CANCEL || le == TRAP_SIGNAL) {
        status = le;
    } else {
        status = get_u32(p->rec, pcb_rec::status);
        if (status != FP_BACK)
            status = TRAP_NO_MAIN;
        const uint8_t* e7 = pdf_area(p, pdf::RUN);
        if (h != nullptr && h[em_ap::end_opt] != 0 && e7 != nullptr && get_u32(e7, pdf::errors) != 0)
            status = TRAP_CANCEL;
    }
    put_u32(p->rec, pcb_rec::status, status);
    os_jump(status == 0 ? TRAP_NORMAL : status);
}

}  // namespace

[[noreturn]] void ap_exec(pcb* p) {
    // The runner's state of the process goes however the run ends (a frame
    // may end it with a jump), so that a later control block at the same
    // address never finds it.
    fp_drop(p);
    const uint32_t status = os_trap(TRAP_KIND_PLAIN, ap_run, p, nullptr);
    fp_drop(p);
    ap_rng_drop(p);
    if (auto it = status_windows.find(p); it != status_windows.end()) {
        wm_clear_stat(it->second);
        status_windows.erase(it);
    }
    os_jump(status);
}

void ap_exec_trap(void* p) { ap_exec(static_cast<pcb*>(p)); }

TWND* ap_status_wnd(const pcb* p) {
    const auto it = status_windows.find(p);
    return it != status_windows.end() ? it->second : nullptr;
}
