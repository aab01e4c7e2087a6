// Dynamic keys: an order of the primary file that no stored key gives, an
// ordered list of fields (each ascending or descending) chosen at run time.
// The first read builds an in-memory index of the primary file, one record
// per primary record holding the key fields' values and then the record
// id, and the Input process's reads, writes, rewrites and deletes of the
// primary file go through it.
//
// Dynamic record: the elements' values in list order, then the primary
// record's id in ID_ROOM bytes (zero-filled) and its u16 length.  Key 0 is
// the elements and the id (so it has no duplicates), key 1 the id alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "values/cv.h"

namespace {
constexpr const char* MODULE = "PIDYN";

constexpr uint16_t ID_ROOM = 32;            // room for a record id
constexpr std::size_t MAX_ELEMS = 14;       // a key has at most 16 segments: the elements and the id
constexpr uint32_t DEFAULT_PROMPT = 1000;
constexpr std::size_t DESC_MAX = 131;
constexpr uint32_t MSG_DYNA_KEY = 300710;  // "~1": the key's description
constexpr uint32_t LA_KIND_TEXT = 4;       // a message with one text parameter
constexpr uint8_t SEG_ALPHA = 1, SEG_BINARY = 8;
constexpr uint32_t CANCELLED = 4;
constexpr uint8_t PHASE_FILLING = 5;

struct dyna_blk {
    arb* file = nullptr;   // the dynamic-key file, once built
    arb* by_id = nullptr;  // a second request on it, for look-ups by record id
    uint16_t rec_len = 0;
    uint16_t key_len = 0;  // the elements' part; the id starts here
    uint8_t* rec = nullptr;
    pi_dyna_elem* first = nullptr;
    pi_dyna_elem* last = nullptr;
    fdb f;
    fdb_keys keys;
    std::string text;  // the key's description
    uint8_t qid[ID_ROOM] = {};  // the dynamic request's own copy of its current record id
    uint8_t pid[ID_ROOM] = {};  // the same for the primary request around a dynamic-file change
};

// The dynamic request keeps a copy of its record id: a file system may
// hand every request the same id area (the in-memory files do), and the
// primary file's next read would change it under the dynamic request.
void keep_qid(dyna_blk* b, arb* q) {
    if (q->rec_id_area == nullptr || q->rec_id_area == b->qid || q->rec_id_len > ID_ROOM)
        return;
    std::memcpy(b->qid, q->rec_id_area, q->rec_id_len);
    q->rec_id_area = b->qid;
}

dyna_blk* blk_of(const pcb* p) { return static_cast<dyna_blk*>(p->dyna); }

mm_pool* pool_of(pcb* p) {
    if (p->pool == nullptr)
        p->pool = mm_create_pool(" PIPOOL    ", p->level != 0 ? p->level : com->sess_scope);
    return p->pool;
}

// The bytes an element takes in a record: a binary date is 4 (its day
// number, or year * 1000 + day of year, which orders the same way).
bool binary_date(const pi_dyna_elem* e) { return e->type == ET_DATE_ORD || e->type == ET_DATE_DAYS; }
uint16_t elem_room(const pi_dyna_elem* e) { return binary_date(e) ? 4 : e->len; }

uint8_t seg_type(const pi_dyna_elem* e) {
    return e->type == ET_BINARY || binary_date(e) ? SEG_BINARY : SEG_ALPHA;
}

void close_file(dyna_blk* b) {
    if (b->by_id != nullptr)
        fm_detach(b->by_id);
    if (b->file != nullptr)
        FM_CLOSE(b->file, 512);
    b->by_id = nullptr;
    b->file = nullptr;
    if (b->rec != nullptr)
        mm_free(b->rec);
    b->rec = nullptr;
}

void discard(pcb* p) {
    dyna_blk* b = blk_of(p);
    if (b == nullptr)
        return;
    p->dyna = nullptr;
    close_file(b);
    for (pi_dyna_elem* e = b->first; e != nullptr;) {
        pi_dyna_elem* n = e->next;
        mm_free(e);
        e = n;
    }
    b->~dyna_blk();
    mm_free(b);
}

void describe(dyna_blk* b) {
    std::string t;
    for (const pi_dyna_elem* e = b->first; e != nullptr; e = e->next) {
        if (!t.empty())
            t += ", ";
        std::string label(e->label, strnlen(e->label, 60));
        while (!label.empty() && label.back() == ' ')
            label.pop_back();
        t += label;
        if (e->order != '+')
            t += std::string("(") + e->order + ")";
    }
    if (t.size() > DESC_MAX)
        t.resize(DESC_MAX);
    b->text = t;
}

// The limit of records read before the user is asked whether to go on:
// VORN_DYNAKEY_PROMPT in decimal, octal (leading 0) or hexadecimal (0x).
uint32_t prompt_limit() {
    const char* v = std::getenv("VORN_DYNAKEY_PROMPT");
    if (v == nullptr || *v == '\0')
        return DEFAULT_PROMPT;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 0);
    return end != v ? static_cast<uint32_t>(n) : DEFAULT_PROMPT;
}

// The dynamic record of the elements' current values and a record id.
void build_rec(dyna_blk* b, const uint8_t* id, uint16_t id_len) {
    std::memset(b->rec, 0, b->rec_len);
    uint16_t at = 0;
    for (const pi_dyna_elem* e = b->first; e != nullptr; e = e->next) {
        const uint16_t n = elem_room(e);
        if (e->addr != nullptr)
            std::memcpy(b->rec + at, e->addr, n <= e->len ? n : e->len);
        at = static_cast<uint16_t>(at + n);
    }
    const uint16_t n = id_len < ID_ROOM ? id_len : ID_ROOM;
    if (id != nullptr)
        std::memcpy(b->rec + b->key_len, id, n);
    put_u16(b->rec, b->key_len + ID_ROOM, n);
}

int write_dyn(dyna_blk* b, arb* primary) {
    build_rec(b, primary->rec_id_area, primary->rec_id_len);
    if (primary->rec_id_area != nullptr && primary->rec_id_len <= ID_ROOM) {
        std::memcpy(b->pid, primary->rec_id_area, primary->rec_id_len);
        primary->rec_id_area = b->pid;
    }
    b->file->rec = b->rec;
    b->file->flags = 0;
    b->file->data_len = 0;
    const int ok = fm_write(b->file);
    if (ok != 1)
        os_report(MODULE, __LINE__, "dyna_bld() - dynamic key write failed, status %u", b->file->status);
    return ok;
}

// Finds the dynamic record of the primary request's current record id
// (key 1) with a hold; false when there is none.
bool find_by_id(dyna_blk* b, const arb* primary) {
    if (b->by_id == nullptr || primary->rec_id_area == nullptr)
        return false;
    build_rec(b, primary->rec_id_area, primary->rec_id_len);
    arb* q = b->by_id;
    q->rec = b->rec;
    q->key_no = 1;
    q->flags = AF_EXACT | AF_HOLD;
    q->data_len = 0;
    const bool found = fm_read(q) == 1;
    if (found)
        keep_qid(b, q);
    return found;
}

// Reads the primary record whose id the dynamic request `q` delivered.
int read_primary(arb* primary, dyna_blk* b, arb* q) {
    keep_qid(b, q);
    primary->rec_id_area = b->rec + b->key_len;
    primary->rec_id_len = get_u16(b->rec, b->key_len + ID_ROOM);
    primary->flags = (primary->flags & ~AF_FIRST) | AF_BY_RECID;
    primary->lock_wait = q->lock_wait;
    primary->data_len = 0;
    return fm_read(primary);
}

// What a fill came to: done, cancelled by the user, or ended by a jump out
// of the prompt (JUMPED + its code).
constexpr uint32_t FILLED = 0, JUMPED = 1000;

// Asks the user through "CANCEL DYNAKEY", a SUBPROCESS on the process's
// surfaces, whether to go on: its end status.  The prompt runs one level
// deeper, so that a jump that rises out of it (a successor, a pass-up, a
// logout, a signal) comes back here first and the fill can put the
// process back as it was before the jump goes on (JUMPED + its code).
uint32_t ask(pcb* p) {
    uint8_t inv[INVOC_SIZE];
    pi_sys_invoc(pi_sys::CANCEL_DYNAKEY, inv, p);
    put_u32(inv, invoc_rec::srf1, pi_srf_handle(p->srf[0]));
    put_u32(inv, invoc_rec::srf2, pi_srf_handle(p->srf[1]));
    const uint32_t trap = os_trap(TRAP_KIND_PLAIN, pi_exec_trap, inv, nullptr);
    return trap == TRAP_NORMAL ? get_u32(inv, invoc_rec::status) : JUMPED + trap;
}

// Fills the file from the primary file: FILLED, CANCELLED, or JUMPED + the
// code of a jump out of the prompt.
uint32_t fill(pcb* p, dyna_blk* b) {
    arb* a = p->pcf_req;
    const uint32_t limit = prompt_limit();
    p->dyna = nullptr;  // the primary reads go to the file itself meanwhile
    std::vector<uint8_t> saved;
    for (const pi_dyna_elem* e = b->first; e != nullptr; e = e->next)
        if (e->addr != nullptr)
            saved.insert(saved.end(), e->addr, e->addr + e->len);
    const uint32_t saved_flags = a->flags;
    uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const uint8_t saved_phase = e11 != nullptr ? e11[pdf::id_phase] : 0;
    if (e11 != nullptr)
        e11[pdf::id_phase] = PHASE_FILLING;
    a->key_no = 0;
    a->flags = AF_FIRST;
    uint32_t result = FILLED;
    if (fm_start(a) == 1) {
        uint32_t count = 0;
        while (pi_rdnxt(p, 0) == 1) {
            if (count == limit) {
                const uint32_t st = ask(p);
                if (st == CANCELLED || st > JUMPED) {
                    result = st;
                    break;
                }
            }
            ++count;
            const uint8_t* e7 = pdf_area(p, pdf::RUN);
            if (e7 != nullptr && e7[pdf::dyn_key_rec] == '0')
                continue;
            write_dyn(b, a);
        }
    }
    std::size_t at = 0;
    for (const pi_dyna_elem* e = b->first; e != nullptr; e = e->next)
        if (e->addr != nullptr) {
            std::memcpy(e->addr, saved.data() + at, e->len);
            at += e->len;
        }
    a->flags = saved_flags;
    p->dyna = b;
    if (e11 != nullptr)
        e11[pdf::id_phase] = saved_phase;
    return result;
}

}  // namespace

int pi_add_dyna(pcb* p, const pi_dyna_elem* e) {
    if (e == nullptr) {
        discard(p);
        return 1;
    }
    if (blk_of(p) != nullptr && blk_of(p)->file != nullptr)
        discard(p);
    dyna_blk* b = blk_of(p);
    if (b == nullptr) {
        b = new (mm_alloc(pool_of(p), sizeof(dyna_blk))) dyna_blk();
        p->dyna = b;
    }
    pi_dyna_elem* same = nullptr;
    std::size_t count = 0;
    for (pi_dyna_elem* x = b->first; x != nullptr; x = x->next, ++count)
        if (x->addr == e->addr)
            same = x;
    if (same != nullptr) {
        same->order = same->order == '+' ? '-' : '+';
    } else if (count < MAX_ELEMS) {
        auto* n = new (mm_alloc(pool_of(p), sizeof(pi_dyna_elem))) pi_dyna_elem(*e);
        n->next = nullptr;
        n->prev = b->last;
        if (b->last != nullptr)
            b->last->next = n;
        else
            b->first = n;
        b->last = n;
    }
    describe(b);
    // The description reaches the user as message 300710 of the process's
    // error file, its text the description itself.
    if (p->err_file != nullptr) {
        const len_buf text{static_cast<uint16_t>(b->text.size()), b->text.data()};
        la_add_msg(4, p->err_file, MSG_DYNA_KEY, LA_KIND_TEXT, &text);
    }
    return 1;
}

const char* pi_dyna_text(const pcb* p) { return blk_of(p) != nullptr ? blk_of(p)->text.c_str() : ""; }

arb* dyna_bld(pcb* p) {
    dyna_blk* b = blk_of(p);
    if (b == nullptr || b->first == nullptr || p->pcf_req == nullptr)
        return nullptr;
    uint16_t at = 0;
    std::size_t n = 0;
    for (const pi_dyna_elem* e = b->first; e != nullptr; e = e->next, ++n) {
        init_sdb_func(&b->keys.segs[n], static_cast<uint16_t>(n + 1), at, elem_room(e), seg_type(e),
                      static_cast<uint8_t>(e->order));
        at = static_cast<uint16_t>(at + elem_room(e));
    }
    b->key_len = at;
    init_sdb_func(&b->keys.segs[n], static_cast<uint16_t>(n + 1), at, ID_ROOM, SEG_ALPHA, '+');
    init_sdb_func(&b->keys.segs[n + 1], static_cast<uint16_t>(n + 2), at, ID_ROOM, SEG_ALPHA, '+');
    INIT_KDB(&b->keys.keys[0], 0, '+', 0, &b->keys.segs[0], static_cast<uint8_t>(n + 1));
    INIT_KDB(&b->keys.keys[1], 1, '+', 0, &b->keys.segs[n + 1], 1);
    b->rec_len = static_cast<uint16_t>(at + ID_ROOM + 2);
    INIT_FDB(&b->f, FDB_KIND_MEMORY, b->rec_len, 0, b->keys.keys, 2);
    // The name: the control block's handle and a serial of the builds, in
    // 8 hexadecimal digits, so that no two keys ever share a file, however
    // control blocks and their handles are reused.
    static uint32_t builds = 0;
    char name[9];
    std::snprintf(name, sizeof name, "%08X", (pi_pcb_handle(p) & 0xFFFFu) | (++builds << 16));
    INIT_FILE_ID(&b->f, "DYN", " PI", "00", name, 1);
    const uint32_t scope = p->level != 0 ? p->level : com->sess_scope;
    if (FM_CREATE(&b->f, scope, 1000, OF_KEEP_OPEN, 15, 15) != 1 || b->f.req == nullptr) {
        os_report(MODULE, __LINE__, "dyna_bld() - dynamic key file create failed, status %u", b->f.status);
        return nullptr;
    }
    b->file = b->f.req;
    b->rec = static_cast<uint8_t*>(mm_alloc(pool_of(p), b->rec_len));
    b->by_id = FM_ATTACH(b->file, nullptr, scope);
    const uint32_t filled = fill(p, b);
    if (filled != FILLED) {
        discard(p);
        if (filled > JUMPED)
            os_jump(filled - JUMPED);
        return nullptr;
    }
    return b->file;
}

int dyna_read(pcb* p, arb* a) {
    dyna_blk* b = p->ptype() == PT_INPUT ? blk_of(p) : nullptr;
    if (b == nullptr || (b->file == nullptr && dyna_bld(p) == nullptr) || (b = blk_of(p)) == nullptr)
        return fm_read(a);
    arb* q = b->file;
    q->rec = b->rec;
    q->data_len = 0;
    int ok = 0;
    if ((a->flags & AF_BY_RECID) != 0) {
        ok = find_by_id(b, a) ? 1 : 0;
        q = b->by_id;
        if (ok)
            fm_release(q);
    } else if ((a->flags & AF_FIRST) != 0) {
        q->key_no = 0;
        q->flags = AF_FIRST;
        ok = fm_start(q) == 1 && (q->flags = 0, fm_rdnxt(q) == 1);
    } else {
        build_rec(b, nullptr, 0);
        q->key_no = 0;
        q->key = b->rec;
        q->key_len = b->key_len;
        q->flags = (a->flags & ~(AF_HOLD | AF_UPDATE)) | AF_EXPLICIT_KEY;
        ok = fm_read(q);
        q->key = nullptr;
        q->key_len = 0;
    }
    if (ok != 1) {
        a->status = q->status;
        a->detail = q->detail;
        return 0;
    }
    return read_primary(a, b, q);
}

int dyna_rdnxt(pcb* p, arb* a) {
    dyna_blk* b = p->ptype() == PT_INPUT ? blk_of(p) : nullptr;
    if (b == nullptr || (b->file == nullptr && dyna_bld(p) == nullptr) || (b = blk_of(p)) == nullptr)
        return fm_rdnxt(a);
    arb* q = b->file;
    q->rec = b->rec;
    q->key_no = 0;
    q->flags = 0;
    q->data_len = 0;
    if (fm_rdnxt(q) != 1) {
        a->status = q->status;
        a->detail = q->detail;
        return 0;
    }
    return read_primary(a, b, q);
}

int dyna_write(pcb* p, arb* a) {
    dyna_blk* b = p->ptype() == PT_INPUT ? blk_of(p) : nullptr;
    const int ok = fm_write(a);
    if (ok == 1 && b != nullptr && b->file != nullptr)
        write_dyn(b, a);
    return ok;
}

int dyna_rewrite(pcb* p, arb* a) {
    dyna_blk* b = p->ptype() == PT_INPUT ? blk_of(p) : nullptr;
    if (b == nullptr || b->file == nullptr)
        return fm_rewrite(a);
    const bool found = find_by_id(b, a);
    const int ok = fm_rewrite(a);
    if (ok != 1) {
        if (found)
            fm_release(b->by_id);
        return ok;
    }
    if (found) {
        build_rec(b, a->rec_id_area, a->rec_id_len);
        b->by_id->rec = b->rec;
        b->by_id->flags = 0;
        if (fm_rewrite(b->by_id) != 1)
            os_report(MODULE, __LINE__, "dyna_rewrite() - dynamic key rewrite failed, status %u",
                      b->by_id->status);
    }
    return ok;
}

int dyna_del(pcb* p, arb* a) {
    dyna_blk* b = p->ptype() == PT_INPUT ? blk_of(p) : nullptr;
    if (b == nullptr || b->file == nullptr)
        return fm_del(a);
    const bool found = find_by_id(b, a);
    const int ok = fm_del(a);
    if (found) {
        if (ok == 1)
            fm_del(b->by_id);
        else
            fm_release(b->by_id);
    }
    return ok;
}

int PI_DYNA_BLD(pcb* p) {
    for (pif* arg = ii_get_first_arg(); arg != nullptr; arg = ii_get_next_arg(arg)) {
        pi_dyna_elem e;
        e.addr = arg->value;
        e.type = arg->elem_type();
        e.len = static_cast<uint16_t>(arg->len());
        std::memset(e.label, ' ', 60);
        pi_add_dyna(p, &e);
    }
    return 1;
}
