// Record I/O on the primary file of a process: read, read next, write,
// rewrite and delete, each with the process's hold rules, the security
// class of the record, the dynamic key of an Input process, the creation
// and change stamps and the event points of the process (3 after a read,
// 4 before an update, 5 after it, 11 for the extended values).  Writes and
// rewrites first put the key values the invoker passed into the record;
// the changes of an Input process go to its modification log
// (process/pimlog.cpp) and the ids it writes to its scroll list.
//
// Each operation answers 1 or 0; a failure leaves its reason in the pcb's
// status word (io_status) and the file status in the primary request.  A
// read that meets a hold conflict still delivers the record (the runtimes
// show it for inquiry) but answers 0.
#include "process/piprim.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "runtime/rt.h"

namespace {
constexpr const char* MODULE = "PIPRIM";

enum : uint32_t {
    ST_NOT_FOUND = 200450,
    ST_HELD = 200520,
    ST_LOCKED = 200530,
    ST_PROTECTED = 300550,
};
constexpr uint32_t AF_HOLDS = AF_HOLD | AF_UPDATE;  // 0xC0
constexpr uint32_t AF_TRANSACTION = 0x10000;
constexpr uint32_t REREAD = 0x4C8;         // after a failed rewrite
constexpr uint32_t REREAD_SCROLL = 0xC1;   // the same in a process with a scrolling frame
constexpr uint8_t MODE_INQUIRE = 3;
constexpr uint8_t STORE_BINARY = 5, STORE_PACKED = 8;

bool held_conflict(uint32_t st) { return st == ST_HELD || st == ST_LOCKED; }

// Trace numbers of the primary-file operations (kind 8, file I/O).
enum : uint32_t {
    TR_READ_KEY = 603600,
    TR_READ_ID = 603700,
    TR_READ_NEXT = 603800,
    TR_WRITE = 603900,
    TR_REWRITE = 604000,
    TR_DELETE = 604100,
    TR_REFUSED = 604200,
};
constexpr uint32_t TRACE_FILE_IO = 8;

void trace(pcb* p, arb* a, uint32_t number) {
    TRACE_VORN(TRACE_FILE_IO, 0, number, p, a, reinterpret_cast<const char*>(p->rec + pcb_rec::ap.off));
}

// The runner variant of a batch run.
bool batch(const pcb* p) { return p->rec[pcb_rec::runner] != 0; }

uint8_t phase_of(const pcb* p) {
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    return e11 != nullptr ? e11[pdf::id_phase] : 0;
}

const uint8_t* hdr(const pcb* p) { return p->module != nullptr ? p->module->hdr : nullptr; }

uint32_t hdr_u32(const pcb* p, std::size_t off) {
    const uint8_t* h = hdr(p);
    return h != nullptr ? get_u32(h, off) : PI_NONE;
}

// The compiled file record of the primary file, or null.
const pi_cfi* pcf_cfi(const pcb* p) {
    const auto* d = static_cast<const pi_dlf*>(p->pcf_dlf);
    return d != nullptr && d->cfi_key != nullptr ? pi_get_cfi(p->module, d->cfi_key) : nullptr;
}

// Runs event point n; false when it reported an error (its error count).
bool evt_ok(pcb* p, int16_t n) {
    ii_req r{};
    II_EXEC_EVT(p, n, &r);
    return r.errors == 0;
}

int fail(pcb* p, uint32_t why) {
    p->io_status = why;
    return 0;
}

// A failed file operation: the file status is traced, the process status
// is 32.
int file_failed(pcb* p, arb* a) {
    trace(p, a, a->status);
    return fail(p, PI_ST_FILE);
}

// The module's file-access option word, given to every request.
void set_option(const pcb* p, arb* a) {
    const uint8_t* h = hdr(p);
    a->option = h != nullptr ? get_u32(h, em_pcf::opt_word) : 0;
}

// The constraint key fields go into the record when the module asks.
void copy_keys(pcb* p) {
    const uint8_t* h = hdr(p);
    if (h != nullptr && h[em_pcf::copy_keys] != 0 && p->pcf_req != nullptr)
        pi_copy_key_flds(p, p->pcf_req->rec);
}

// The scroll list of an Input process with a scrolling frame: a new
// record's id is appended and becomes the current element; a rewrite puts
// the id into the current element.
void scroll_append(pcb* p, const arb* a) {
    if (p->ptype() != PT_INPUT || p->iscroll == nullptr || a->rec_id_area == nullptr)
        return;
    mm_pool* pool = p->sub_pool != nullptr ? p->sub_pool : p->pool;
    if (pool == nullptr)
        pool = p->pool = mm_create_pool(" PIPOOL    ", p->level != 0 ? p->level : com->sess_scope);
    auto* e = static_cast<pi_scroll_elem*>(mm_alloc(pool, sizeof(pi_scroll_elem)));
    new (e) pi_scroll_elem();
    e->len = a->rec_id_len < sizeof e->id ? a->rec_id_len : static_cast<uint16_t>(sizeof e->id);
    std::memcpy(e->id, a->rec_id_area, e->len);
    e->prev = static_cast<pi_scroll_elem*>(p->scroll_list.last);
    if (e->prev != nullptr)
        e->prev->next = e;
    else
        p->scroll_list.first = e;
    p->scroll_list.last = e;
    p->scroll_cur = e;
}

void scroll_update(pcb* p, const arb* a) {
    auto* e = static_cast<pi_scroll_elem*>(p->scroll_cur);
    if (p->iscroll == nullptr || batch(p) || e == nullptr || a->rec_id_area == nullptr)
        return;
    e->len = a->rec_id_len < sizeof e->id ? a->rec_id_len : static_cast<uint16_t>(sizeof e->id);
    std::memcpy(e->id, a->rec_id_area, e->len);
}

// A buffer of the record length from the process pool, made on first use.
uint8_t* image(pcb* p, uint8_t** slot) {
    if (*slot == nullptr && p->pcf_req != nullptr && p->pcf_req->rec_len != 0) {
        if (p->pool == nullptr)
            p->pool = mm_create_pool(" PIPOOL    ", p->level != 0 ? p->level : com->sess_scope);
        *slot = static_cast<uint8_t*>(mm_alloc(p->pool, p->pcf_req->rec_len));
        std::memset(*slot, 0, p->pcf_req->rec_len);
    }
    return *slot;
}

void copy_rec(pcb* p, uint8_t* to, const uint8_t* from) {
    if (to != nullptr && from != nullptr && to != from)
        std::memcpy(to, from, p->pcf_req->rec_len);
}

// Keeps the current record id as the last key, and points the request at
// that copy: a file system may give every request one id area (the
// in-memory files do), which the event points' own file reads would change.
void keep_last_key(pcb* p, arb* a) {
    const uint16_t n = a->rec_id_len;
    const uint8_t* id = a->rec_id_area;
    if (n == 0 || id == nullptr)
        return;
    if (p->last_key == nullptr || p->last_key_cap < n) {
        if (p->pool == nullptr)
            p->pool = mm_create_pool(" PIPOOL    ", p->level != 0 ? p->level : com->sess_scope);
        auto* buf = static_cast<uint8_t*>(mm_alloc(p->pool, n));
        std::memcpy(buf, id, n);
        if (p->last_key != nullptr)
            mm_free(p->last_key);
        p->last_key = buf;
        p->last_key_cap = n;
    } else if (p->last_key != id) {
        std::memcpy(p->last_key, id, n);
    }
    p->last_key_len = n;
    a->rec_id_area = p->last_key;
}

// The transaction flag of a change: 0x10000 when byte 3 of predefined
// entry 13 is 2, 3 or 4.
uint32_t transaction(const pcb* p) {
    const uint8_t* e13 = pdf_area(p, pdf::OPTS);
    const uint8_t m = e13 != nullptr ? e13[3] : 0;
    return m == 2 || m == 3 || m == 4 ? AF_TRANSACTION : 0;
}

// ---------------------------------------------------------------------------
// Hold rules.
// ---------------------------------------------------------------------------

uint32_t file_hold(const pcb* p, uint32_t flags) {
    const pi_cfi* c = pcf_cfi(p);
    if (c != nullptr && c->hold_bits != 0) {
        const uint8_t ph = phase_of(p);
        if (!(p->ptype() == PT_INPUT && ph != 7 && ph != 2))
            flags |= AF_HOLDS;
    }
    return flags;
}

bool hold_opt(const pcb* p) {
    const uint8_t* h = hdr(p);
    return h != nullptr && h[em_pcf::hold_opt] != 0;
}

uint32_t read_hold(pcb* p, arb* a, uint32_t flags) {
    flags = file_hold(p, flags);
    if (p->ptype() == PT_INQUIRY) {
        flags = hold_opt(p) ? flags | AF_HOLDS : flags & ~AF_HOLDS;
    } else if (batch(p)) {
        flags |= AF_HOLDS;
        a->lock_wait = 0xFFFFFFFF;
    }
    return flags;
}

uint32_t rdnxt_hold(pcb* p, arb* a, uint32_t flags) {
    flags = file_hold(p, flags);
    const uint8_t t = p->ptype();
    const bool by_option = ((t == PT_OUTPUT || t == PT_ACTION || t == PT_UPDATE) && !batch(p)) ||
                           (t == PT_INQUIRY && batch(p));
    if (by_option) {
        if (hold_opt(p)) {
            flags |= AF_HOLDS;
            a->lock_wait = 0xFFFFFFFF;
        } else {
            flags &= ~AF_HOLDS;
            a->lock_wait = 0;
        }
    } else if (batch(p)) {
        flags |= AF_HOLDS;
        a->lock_wait = 0xFFFFFFFF;
    }
    return flags;
}

// ---------------------------------------------------------------------------
// Reads.
// ---------------------------------------------------------------------------

bool record_visible(const pcb* p, const arb* a) {
    const pi_cfi* c = pcf_cfi(p);
    return c == nullptr || pi_chk_fld_secr(const_cast<pcb*>(p), a->rec, c->secr_off) != 0;
}

// A held record is noted in the process and in the primary file's area,
// so a REWRITE or DELETE statement of the file finds the request that
// holds it, as one after the file's own READ does.
void note_held(pcb* p, arb* a) {
    p->pcf_held = a;
    if (auto* d = static_cast<pi_dlf*>(p->pcf_dlf))
        d->held = a;
}

// The hold went with a rewrite or delete of the primary file.
void forget_held(pcb* p) {
    if (auto* d = static_cast<pi_dlf*>(p->pcf_dlf))
        if (d->held != nullptr && (d->held == p->pcf_held || d->held == p->pcf_req))
            d->held = nullptr;
    p->pcf_held = nullptr;
}

// After a record was delivered: the before image, the last key, the hold,
// event points 3 and 11.  `result` is the read's own answer.
int accepted(pcb* p, arb* a, uint32_t flags, int result) {
    copy_rec(p, image(p, &p->before), a->rec);
    keep_last_key(p, a);
    if (result == 0 && p->ptype() == PT_INPUT)
        if (uint8_t* e11 = pdf_area(p, pdf::IDENT))
            e11[pdf::id_mode] = MODE_INQUIRE;
    if ((flags & AF_HOLDS) != 0)
        note_held(p, a);
    if (!evt_ok(p, 3))
        return fail(p, PI_ST_EVT3);
    if (!evt_ok(p, 11))
        return fail(p, PI_ST_EVT11);
    return result;
}

// The invocation names a selecting process.
bool names_selector(const pcb* p) {
    for (std::size_t i = 0; i < pcb_rec::sel_name.len; ++i) {
        const uint8_t c = p->rec[pcb_rec::sel_name.off + i];
        if (c != ' ' && c != 0)
            return true;
    }
    return false;
}

int refused_not_found(pcb* p, arb* a) {
    a->status = ST_NOT_FOUND;
    return fail(p, PI_ST_FILE);
}

}  // namespace

int pi_rdnxt(pcb* p, uint32_t flags) {
    arb* a = p->pcf_req;
    if (a == nullptr)
        return 1;
    flags = rdnxt_hold(p, a, flags);
    for (;;) {
        trace(p, a, TR_READ_NEXT);
        a->flags = flags;
        a->data_len = 0;
        set_option(p, a);
        int ok = dyna_rdnxt(p, a);
        if (ok != 1) {
            p->io_status = PI_ST_FILE;
            if (!held_conflict(a->status)) {
                trace(p, a, a->status);
                return 0;
            }
        }
        if (record_visible(p, a))
            return accepted(p, a, flags, ok == 1 ? 1 : 0);
        trace(p, a, TR_REFUSED);
        if ((flags & AF_FIRST) != 0)
            flags &= ~AF_FIRST;
        else if ((flags & AF_EXACT) != 0)
            return refused_not_found(p, a);
    }
}

int pi_read(pcb* p, uint32_t flags) {
    arb* a = p->pcf_req;
    if (a == nullptr)
        return fail(p, ST_NOT_FOUND);
    if ((flags & AF_FIRST) != 0 && names_selector(p))
        return pi_rdnxt(p, flags);
    flags = read_hold(p, a, flags);
    trace(p, a, (flags & AF_BY_RECID) != 0 ? TR_READ_ID : TR_READ_KEY);
    a->flags = flags;
    a->data_len = 0;
    set_option(p, a);
    const int ok = dyna_read(p, a);
    if (ok != 1) {
        p->io_status = PI_ST_FILE;
        if (!held_conflict(a->status)) {
            trace(p, a, a->status);
            return 0;
        }
    }
    if (!record_visible(p, a)) {
        trace(p, a, TR_REFUSED);
        if ((flags & AF_EXACT) != 0)
            return refused_not_found(p, a);
        return pi_rdnxt(p, flags & ~AF_FIRST);
    }
    return accepted(p, a, flags, ok == 1 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Updates.
// ---------------------------------------------------------------------------

namespace {

// The user id and the engine's date and time in the stamp fields.  A stamp
// column holds the engine time as two binary words, the day number and the
// hundredths of the day (8 bytes); a column of any other length cannot take
// it, which is fatal.
void stamp(pcb* p, bool creating, const char* who) {
    uint8_t* rec = p->pcf_req->rec;
    const uint16_t len = p->pcf_req->rec_len;
    const uint8_t* u = pdf_area(p, pdf::USER);
    const char* user = u != nullptr ? reinterpret_cast<const char*>(u + pdf::user_id.off) : com->user_id;
    auto put_user = [&](std::size_t slot) {
        const uint32_t off = hdr_u32(p, slot);
        if (off != PI_NONE && off + 3 <= len)
            std::memcpy(rec + off, user, 3);
    };
    auto put_time = [&](std::size_t slot, std::size_t len_slot) {
        const uint32_t off = hdr_u32(p, slot);
        if (off == PI_NONE)
            return;
        const uint16_t n = get_u16(p->module->hdr, len_slot);
        if (n != 8 || off + n > len) {
            std::snprintf(ut_dbg, UT_DBG_SIZE, "%s - bad stamp date", who);
            os_sys_err(MODULE, __LINE__);
            return;
        }
        vorn_time t;
        os_vorn_time(&t);
        put_u32(rec, off, t.day);
        put_u32(rec, off + 4, t.hund);
    };
    if (creating) {
        put_user(em_pcf::created_by);
        put_time(em_pcf::create_stamp, em_pcf::create_len);
    }
    put_user(em_pcf::changed_by);
    put_time(em_pcf::change_stamp, em_pcf::change_len);
}

// Event point 11 and, unless skipped, 4 before an update; false after
// setting the status of the one that reported an error.
bool before_update(pcb* p, bool run4) {
    if (!evt_ok(p, 11))
        return fail(p, PI_ST_EVT11) != 0;
    if (run4 && !evt_ok(p, 4))
        return fail(p, PI_ST_EVT4) != 0;
    return true;
}

int after_update(pcb* p) { return evt_ok(p, 5) ? 1 : fail(p, PI_ST_EVT5); }

// A phase-2 delete of a protected or used record is refused.
bool delete_refused(pcb* p) {
    const uint8_t* e9 = pdf_area(p, pdf::SESSION);
    if (e9 == nullptr || e9[pdf::cur_phase] != 2 || p->pcf_req == nullptr)
        return false;
    const uint8_t* rec = p->pcf_req->rec;
    const uint16_t len = p->pcf_req->rec_len;
    const uint32_t prot = hdr_u32(p, em_pcf::del_prot);
    if (prot != PI_NONE && prot < len && rec[prot] == '1')
        return true;
    const uint32_t use = hdr_u32(p, em_pcf::in_use);
    if (use == PI_NONE)
        return false;
    const uint8_t type = p->module->hdr[em_pcf::in_use_type];
    const uint8_t n = p->module->hdr[em_pcf::in_use_len];
    if (use + n > len)
        return false;
    if (type == STORE_BINARY) {
        switch (n) {
        case 1: return rec[use] != 0;
        case 2: return get_u16(rec, use) != 0;
        case 4: return get_u32(rec, use) != 0;
        default: break;
        }
    } else if (type == STORE_PACKED && n != 0) {
        // Zero whatever its sign nibble: every digit nibble is 0.
        for (uint8_t i = 0; i + 1 < n; ++i)
            if (rec[use + i] != 0)
                return true;
        return (rec[use + n - 1] & 0xF0) != 0;
    }
    std::snprintf(ut_dbg, UT_DBG_SIZE, "pi_del() - unexpected case switch");
    os_sys_err(MODULE, __LINE__);
    return true;
}

}  // namespace

int pi_write(pcb* p) {
    copy_keys(p);
    if (!before_update(p, true))
        return 0;
    copy_keys(p);
    arb* a = p->pcf_req;
    if (a == nullptr)
        return after_update(p);
    stamp(p, true, "pi_write()");
    trace(p, a, TR_WRITE);
    a->data_len = 0;
    a->flags = transaction(p);
    set_option(p, a);
    if (dyna_write(p, a) != 1)
        return file_failed(p, a);
    keep_last_key(p, a);
    pi_mlog(p, MLOG_WRITE);
    copy_rec(p, image(p, &p->before), a->rec);
    scroll_append(p, a);
    return after_update(p);
}

int pi_rewrite(pcb* p) {
    copy_keys(p);
    if (!evt_ok(p, 11))
        return fail(p, PI_ST_EVT11);
    if (!batch(p) && !evt_ok(p, 4))
        return fail(p, PI_ST_EVT4);
    copy_keys(p);
    arb* a = p->pcf_req;
    if (a == nullptr) {
        if (pi_cascade_rewrite(p) != 1)
            return 0;
        if (!evt_ok(p, 11))
            return fail(p, PI_ST_EVT11);
        return batch(p) ? 1 : after_update(p);
    }
    stamp(p, false, "pi_rewrite()");
    trace(p, a, TR_REWRITE);
    // The request that holds the record makes the rewrite, from the
    // primary file's buffer.
    arb* via = p->pcf_held != nullptr && p->pcf_held != a ? p->pcf_held : a;
    uint8_t* saved = via->rec;
    via->rec = a->rec;
    via->data_len = 0;
    via->flags = transaction(p);
    set_option(p, via);
    const int ok = dyna_rewrite(p, via);
    via->rec = saved;
    if (via != a) {
        a->status = via->status;
        if (ok == 1) {
            a->rec_id_area = via->rec_id_area;
            a->rec_id_len = via->rec_id_len;
        }
    }
    keep_last_key(p, a);
    if (ok == 1)
        scroll_update(p, a);
    if (ok != 1) {
        trace(p, a, a->status);
        p->io_status = PI_ST_FILE;
        const uint32_t status = a->status;
        uint8_t* before = image(p, &p->before);
        uint8_t* rec = a->rec;
        a->rec = before;
        a->flags = p->iscroll != nullptr ? REREAD_SCROLL : REREAD;
        a->data_len = 0;
        fm_read(a);
        a->rec = rec;
        a->status = status;
        return 0;
    }
    forget_held(p);
    pi_mlog(p, MLOG_REWRITE);
    copy_rec(p, image(p, &p->after), a->rec);
    // The children that follow the change, with the old record in the
    // buffer meanwhile.
    if (pi_cascade_rewrite(p) != 1) {
        copy_rec(p, a->rec, p->after);
        return 0;
    }
    copy_rec(p, a->rec, p->after);
    copy_rec(p, image(p, &p->before), p->after);
    if (!evt_ok(p, 11))
        return fail(p, PI_ST_EVT11);
    if (batch(p))
        return 1;
    return after_update(p);
}

int pi_del(pcb* p) {
    if (delete_refused(p)) {
        p->pcf_req->status = ST_PROTECTED;
        return file_failed(p, p->pcf_req);
    }
    // The children whose records go with this one, before it goes.
    if (pi_cascade_delete(p) != 1)
        return 0;
    arb* a = p->pcf_req;
    if (a == nullptr)
        return after_update(p);
    pi_mlog(p, MLOG_DELETE);
    trace(p, a, TR_DELETE);
    arb* via = p->pcf_held != nullptr ? p->pcf_held : a;
    via->flags = transaction(p);
    set_option(p, via);
    const int ok = dyna_del(p, via);
    if (via != a)
        a->status = via->status;
    if (ok != 1)
        return file_failed(p, a);
    forget_held(p);
    return after_update(p);
}
