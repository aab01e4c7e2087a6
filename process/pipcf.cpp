// Constraint values of a process's primary file.  An invoker may pass
// values for key fields of the invoked process's primary file (a child
// constrained to its parent's record, a cascade); the set-up of the
// process's data turns them into scan control blocks handed with the
// primary file's attach (kind 4: the values and where they lie in the
// record; kind 3: the selecting process), and an Input process also gets a
// constraint file naming each constrained field once.  The writes and
// rewrites of the primary file copy the values back into the record, so a
// constrained process never stores a record outside its constraint.
//
// The invocation's lists are reached through 4-byte handles (the slots of
// a stored invocation never hold host addresses).
#include <cstdio>
#include <new>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"

namespace {
constexpr const char* MODULE = "PIPCF";
constexpr uint32_t ST_DUP = 200170;           // the constraint file has the field already
constexpr uint32_t MSG_FOREIGN_FILE = 200750;  // values passed for another file
constexpr uint32_t ST_ENDED = 2;

std::vector<const void*>& handles() {
    static std::vector<const void*> t;
    return t;
}

// The invocation copy of the pcb.
const uint8_t* inv(const pcb* p) { return p->rec + pcb_rec::invoc; }

bool blank(const uint8_t* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] != ' ' && s[i] != 0)
            return false;
    return true;
}

mm_pool* pool_of(pcb* p) {
    if (p->pool == nullptr)
        p->pool = mm_create_pool(" PIPOOL    ", p->level != 0 ? p->level : com->sess_scope);
    return p->pool;
}

// The address of passed value i (its descriptor's cell, indirect when it
// says so, plus its offset); null when a handle names nothing.
const uint8_t* value_addr(const uint8_t* vd) {
    const uint8_t* at = pi_pass_of(get_u32(vd, pass_val::addr));
    if (at != nullptr && vd[pass_val::indirect] != 0)
        at = pi_pass_of(get_u32(at, 0));
    return at != nullptr ? at + get_u16(vd, pass_val::add_off) : nullptr;
}

// The constraint file: in memory, one 8-byte record per field, key 0 the
// low byte of the field's id (the item look-up of the frame processor asks
// it by that byte alone).
arb* create_cdb(uint32_t scope) {
    static sdb seg;
    static kdb key;
    init_sdb_func(&seg, 1, cdb_rec::key_no, 1, 8, '+');
    INIT_KDB(&key, 0, '+', 0, &seg, 1);
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, cdb_rec::size, 0, &key, 1);
    // A name of its own for each: a pcb set up again at the same scope (a
    // reused control block) must not meet the file of its last run.
    static uint32_t made = 0;
    char name[9];
    std::snprintf(name, sizeof name, "C%07X", ++made & 0xFFFFFFF);
    INIT_FILE_ID(&f, "CDB", " PI", "00", name, 1);
    if (FM_CREATE(&f, scope, 0, OF_TEMP | OF_KEEP_OPEN, 15, 15) != 1)
        return nullptr;
    return f.req;
}

// The primary file's number in the module, 0 when the module has none.
// Before the first start of the process its file area is not known yet:
// the compiled file is then the one whose record element and application
// the module header names.
uint32_t pcf_file_no(const pcb* p) {
    const auto* d = static_cast<const pi_dlf*>(p->pcf_dlf);
    arb* fi = p->module != nullptr ? p->module->sub[EMS_CFI] : nullptr;
    if (fi == nullptr)
        return 0;
    uint8_t rec[cfi_rec::size] = {};
    uint8_t key_no = 0;
    if (d != nullptr && d->cfi_key != nullptr) {
        std::memcpy(rec + fdb_rec::ap, d->cfi_key, 3);
        std::memcpy(rec + fdb_rec::name, d->cfi_key + 3, 8);
    } else if (p->module->hdr[em_hdr::pcf_ap.off] > ' ') {
        std::memcpy(rec + fdb_rec::ap, p->module->hdr + em_hdr::pcf_ap.off, 3);
        put_u32(rec, cfi_rec::rec_ano, get_u32(p->module->hdr, em_hdr::pcf_elem));
        key_no = 2;
    } else {
        return 0;
    }
    uint8_t* saved = fi->rec;
    const uint16_t saved_len = fi->rec_len;
    PROTO_FULL(fi, key_no, rec);
    fi->rec_len = cfi_rec::size;
    fi->data_len = 0;
    fi->flags = AF_EXACT;
    const bool ok = fm_read(fi) == 1;
    fi->rec = saved;
    fi->rec_len = saved_len;
    return ok ? get_u16(rec, cfi_rec::file_no) : 0;
}

}  // namespace

uint32_t pi_pass_handle(const void* addr) {
    if (addr == nullptr)
        return 0;
    auto& t = handles();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == addr)
            return static_cast<uint32_t>(i + 1);
    t.push_back(addr);
    return static_cast<uint32_t>(t.size());
}

uint8_t* pi_pass_of(uint32_t h) {
    auto& t = handles();
    return h == 0 || h > t.size() ? nullptr : static_cast<uint8_t*>(const_cast<void*>(t[h - 1]));
}

void bld_pcf_scb(pcb* p) {
    p->pcf_scb = nullptr;
    p->cdb_req = nullptr;
    const uint8_t* iv = inv(p);
    const uint32_t count = get_u32(iv, invoc_pass::count);
    const bool batch = iv[invoc_rec::runner] != 0;
    if (count != 0) {
        const uint8_t* fd = pi_pass_of(get_u32(iv, invoc_pass::fld_desc));
        const uint8_t* vd = pi_pass_of(get_u32(iv, invoc_pass::val_desc));
        const uint32_t total = get_u32(iv, invoc_pass::total_len);
        mm_pool* pool = pool_of(p);
        auto* b = static_cast<scb*>(mm_alloc(pool, sizeof(scb)));
        new (b) scb();
        b->type = 4;
        b->data = static_cast<uint8_t*>(mm_alloc(pool, total != 0 ? total : 1));
        b->segs = static_cast<sdb*>(mm_alloc(pool, sizeof(sdb) * count));
        uint32_t used = 0;
        for (uint32_t i = 0; fd != nullptr && vd != nullptr && i < count; ++i) {
            const uint8_t* v = vd + pass_val::size * i;
            if (batch && v[pass_val::flag] == 0)
                continue;
            const uint16_t len = get_u16(v, pass_val::length);
            const uint8_t* from = value_addr(v);
            if (from == nullptr || used + len > total)
                continue;
            std::memcpy(b->data + used, from, len);
            used += len;
            const uint8_t* f = fd + pass_fld::size * i;
            sdb& s = b->segs[b->seg_count++];
            s = sdb{};
            s.field_no = get_u16(f, pass_fld::id);
            s.offset = get_u16(f, pass_fld::offset);
            s.length = get_u16(f, pass_fld::length);
            s.type = 1;
            s.order = '+';
        }
        b->data_len = static_cast<uint16_t>(used);
        if (b->seg_count != 0) {
            if (p->ptype() == PT_INPUT && !batch) {
                const uint32_t scope = com->subproc_scope != 0 ? com->subproc_scope : com->sess_scope;
                p->cdb_req = create_cdb(scope);
                if (p->cdb_req == nullptr) {
                    std::snprintf(ut_dbg, UT_DBG_SIZE, "bld_pcf_scb - fm__create failed");
                    os_sys_err(MODULE, __LINE__);
                }
            }
            for (uint16_t i = 0; p->cdb_req != nullptr && i < b->seg_count; ++i) {
                uint8_t rec[cdb_rec::size] = {};
                rec[cdb_rec::key_no] = static_cast<uint8_t>(b->segs[i].field_no & 0xFF);
                put_u16(rec, cdb_rec::offset, b->segs[i].offset);
                put_u16(rec, cdb_rec::length, b->segs[i].length);
                put_u16(rec, cdb_rec::id, b->segs[i].field_no);
                arb* a = p->cdb_req;
                a->rec = rec;
                a->rec_len = cdb_rec::size;
                a->data_len = 0;
                a->flags = 0;
                const int ok = fm_write(a);
                a->rec = nullptr;
                if (ok != 1 && a->status != ST_DUP) {
                    std::snprintf(ut_dbg, UT_DBG_SIZE, "cdb write failed");
                    os_sys_err(MODULE, __LINE__);
                }
            }
            p->pcf_scb = b;
        } else {
            mm_free(b->segs);
            mm_free(b->data);
            mm_free(b);
        }
    }
    if (!blank(iv + invoc_rec::sel_ap.off, invoc_rec::sel_ap.len) && !batch) {
        auto* q = static_cast<scb*>(mm_alloc(pool_of(p), sizeof(scb)));
        new (q) scb();
        q->type = 3;
        std::memcpy(q->qv_ap, iv + invoc_rec::sel_ap.off, 3);
        std::memcpy(q->qv_ver, iv + invoc_rec::ver, 2);
        std::memcpy(q->qv_name, iv + invoc_rec::sel_name.off, 30);
        q->qv_opt[0] = iv[invoc_pass::sel_opt1];
        q->qv_opt[1] = iv[invoc_pass::sel_opt2];
        q->next = static_cast<scb*>(p->pcf_scb);
        p->pcf_scb = q;
    }
    // Values for a file that is not this process's primary file: the
    // process refuses to run rather than store them where they do not
    // belong.
    if (count != 0 && !blank(iv + invoc_pass::cons_ap.off, invoc_pass::cons_ap.len) && p->module != nullptr) {
        const bool same_ap = std::memcmp(iv + invoc_pass::cons_ap.off, p->module->hdr + em_hdr::pcf_ap.off, 3) == 0;
        if (!same_ap || get_u32(iv, invoc_pass::cons_file) != pcf_file_no(p)) {
            if (p->parent != nullptr && p->parent->err_file != nullptr)
                la_add_msg(3, p->parent->err_file, MSG_FOREIGN_FILE, 3);
            os_jump(ST_ENDED);
        }
    }
}

void pi_copy_key_flds(pcb* p, uint8_t* rec) {
    if (p == nullptr || rec == nullptr)
        return;
    const uint8_t* iv = inv(p);
    const uint16_t room = p->pcf_req != nullptr ? p->pcf_req->rec_len : 0;
    if (iv[invoc_rec::runner] != 1) {
        const scb* b = static_cast<const scb*>(p->pcf_scb);
        while (b != nullptr && b->type != 4)
            b = b->next;
        if (b == nullptr || b->seg_count == 0)
            return;
        uint32_t at = 0;
        for (uint16_t i = 0; i < b->seg_count; ++i) {
            const sdb& s = b->segs[i];
            if (at + s.length > b->data_len)
                break;
            if (room == 0 || s.offset + s.length <= room)
                std::memcpy(rec + s.offset, b->data + at, s.length);
            at += s.length;
        }
        return;
    }
    const uint32_t count = get_u32(iv, invoc_pass::count);
    const uint8_t* fd = pi_pass_of(get_u32(iv, invoc_pass::fld_desc));
    const uint8_t* vd = pi_pass_of(get_u32(iv, invoc_pass::val_desc));
    const uint8_t* buf = pi_pass_of(get_u32(iv, invoc_pass::val_buf));
    const uint32_t total = get_u32(iv, invoc_pass::total_len);
    if (fd == nullptr || vd == nullptr || buf == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* v = vd + pass_val::size * i;
        if (v[pass_val::flag] == 0)
            continue;
        const uint16_t len = get_u16(v, pass_val::length);
        const uint16_t from = get_u16(v, pass_val::buf_off);
        const uint16_t to = get_u16(fd + pass_fld::size * i, pass_fld::offset);
        if (from + len > total || (room != 0 && to + len > room))
            continue;
        std::memcpy(rec + to, buf + from, len);
    }
}
