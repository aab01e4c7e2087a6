// The cascade of a primary-file change to the children of a process: a
// child whose compiled record asks for it follows a rewrite of the parent's
// record (its records take the new values of the fields it is passed) and
// a delete (its records go with the parent's).  The child runs in the
// cascade's runner variant with the parent as its invoker and the values
// its invocation passes collected from the parent's record; its own
// runtime does the work on its file.
//
// A rewrite cascades in two phases.  First each child's pre-invocation
// code runs and the values it passes are collected from the new record.
// Then the old record is put back into the file buffer (so that the
// children, and their code, see the parent as it was), the values are
// collected again and a child whose values changed is invoked with the new
// ones.  A child that is not concerned by the change is not run at all.
//
// The interactive side of child invocation (option children and automatic
// children of frames: entry levels, INCLUDE CHILDREN, the Input hooks,
// NEXT CHILD ID, the end statuses acted on by the frame processor) belongs
// to the frame processor's invocation of a child and is not here.
#include "process/pichld.h"

#include <cstring>
#include <deque>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/piprim.h"
#include "runtime/rt.h"

namespace {

constexpr uint32_t ST_SIGNALLED = 200860;  // the file operation ended by a signal in a child
constexpr uint32_t TRACE_FILE_IO = 8;
constexpr int16_t EVT_PRE_INVOC = 61, EVT_POST_INVOC = 62;
constexpr std::size_t INVOC_ZERO_TAIL = 136;  // the invocation's last 8 bytes, zero
constexpr std::size_t VALUES_MAX = 32767;      // bytes a child may be passed

int trace_vorn(uint32_t number, pcb* p, arb* a) {
    return TRACE_VORN(TRACE_FILE_IO, 0, number, p, a, reinterpret_cast<const char*>(p->rec + pcb_rec::ap.off));
}

void trace(pcb* p, uint32_t number) { pi_cascade_trace(number, p, p->pcf_req); }

// The children of the module whose cascade byte matches, in child-number
// order; the records stay in place in the module's subfile.
std::vector<uint8_t*> cascading(pcb* p, bool update) {
    std::vector<uint8_t*> out;
    arb* cl = p->module != nullptr ? p->module->sub[EMS_CCHLD] : nullptr;
    if (cl == nullptr)
        return out;
    cl->key_no = 0;
    cl->flags = AF_FIRST;
    if (fm_start(cl) != 1)
        return out;
    for (;;) {
        uint8_t* r = fm_rdnxt_fast(cl, 0);
        if (r == nullptr)
            break;
        const uint8_t c = r[cchld_rec::cascade];
        if (update ? c == CASCADE_UPDATE : (c == CASCADE_UPDATE || c == CASCADE_DELETE))
            out.push_back(r);
    }
    cl->rec = nullptr;
    return out;
}

// Runs event point 61 or 62 of a child from its code reference.
void run_evt(pcb* p, const uint8_t* c, int16_t evt) {
    ii_req r{};
    II_EXEC_MISC(p, evt, &r, get_u32(c, evt == EVT_PRE_INVOC ? cchld_rec::evt61 : cchld_rec::evt62));
}

// The address of a value the child's invocation passes: a cell of the
// module's area table (the value lies at an offset in that area) or a
// constant; null when the handle names nothing.
const uint8_t* value_addr(const em* m, const uint8_t* vd) {
    const void* at = em_addr(m, get_u32(vd, pass_val::addr));
    if (at == nullptr)
        return nullptr;
    const uint8_t* base = vd[pass_val::indirect] != 0 ? *static_cast<uint8_t* const*>(at) : static_cast<const uint8_t*>(at);
    return base != nullptr ? base + get_u16(vd, pass_val::add_off) : nullptr;
}

// The values the child's invocation passes, as they are now, one after
// the other.
std::vector<uint8_t> collect(const pcb* p, const uint8_t* c) {
    std::vector<uint8_t> out;
    const em* m = p->module;
    const uint32_t n = get_u32(c, cchld_rec::pass_count);
    const auto* vd = static_cast<const uint8_t*>(em_addr(m, get_u32(c, cchld_rec::pass_vals)));
    for (uint32_t i = 0; vd != nullptr && i < n; ++i) {
        const uint8_t* v = vd + i * pass_val::size;
        const uint16_t len = get_u16(v, pass_val::length);
        const uint8_t* from = value_addr(m, v);
        if (out.size() + len > VALUES_MAX)
            break;
        if (from != nullptr)
            out.insert(out.end(), from, from + len);
        else
            out.insert(out.end(), len, ' ');
    }
    return out;
}

// The module's compiled frame or image record of a number, in place; null
// when there is none.
uint8_t* find_in_place(arb* a, std::size_t number_at, uint32_t number) {
    if (a == nullptr || number == 0)
        return nullptr;
    a->key_no = 0;
    a->flags = AF_FIRST;
    uint8_t* found = nullptr;
    if (fm_start(a) == 1)
        while (uint8_t* r = fm_rdnxt_fast(a, 0))
            if (get_u32(r, number_at) == number) {
                found = r;
                break;
            }
    a->rec = nullptr;
    return found;
}

// The child's frame and image become the current ones while its code runs.
void make_current(pcb* p, const uint8_t* c) {
    constexpr std::size_t CFRM_MODULE_NO = 8, CIMG_NUMBER = 148;
    if (uint8_t* f = find_in_place(p->module->sub[EMS_CFRM], CFRM_MODULE_NO, get_u32(c, cchld_rec::frame)))
        p->frame_rec = f;
    if (uint8_t* i = find_in_place(p->module->sub[EMS_CIMG], CIMG_NUMBER, get_u32(c, cchld_rec::image)))
        p->image_rec = i;
}

struct saved_place {
    uint8_t* frame;
    uint8_t* image;
};

// The parent's state a child's jump must not leave behind: the current
// frame and image, and what the file buffer holds.
struct restore_blk {
    pcb* p;
    saved_place place;
    const uint8_t* buffer;  // the record the file buffer holds after the cascade, or null
};

void restore(const restore_blk& r) {
    r.p->frame_rec = r.place.frame;
    r.p->image_rec = r.place.image;
    if (r.buffer != nullptr && r.p->pcf_req != nullptr && r.p->pcf_req->rec != nullptr && r.buffer != r.p->pcf_req->rec)
        std::memcpy(r.p->pcf_req->rec, r.buffer, r.p->pcf_req->rec_len);
}

// The invocation's storage for the values and their descriptors, one per
// nesting depth of cascades, kept for the run: the invocation names them
// by handle (pi_pass_handle), and a kept buffer keeps its handle.
struct pass_store {
    std::vector<uint8_t> values;
    std::vector<uint8_t> descs;
};
// A deque: a deeper cascade's store never moves an outer one's.
std::deque<pass_store>& stores() {
    static std::deque<pass_store> s;
    return s;
}
int depth = 0;

// Invokes the child one level deeper; a jump that passes the invocation
// (a successor, 24, 25) is caught, the parent's state restored, and the
// jump made again.  The child's end status otherwise.
uint32_t invoke(pcb* p, const uint8_t* c, uint8_t mode, const std::vector<uint8_t>& vals, const restore_blk& back) {
    const uint32_t status = pi_invoc_cascade(p, c, mode, vals.data(), static_cast<uint32_t>(vals.size()));
    if (status >= 1000) {
        restore(back);
        os_jump(status - 1000);
    }
    return status;
}

// A child ended by a signal: the operation fails.  The signal handlers
// stay installed after they ran (they are not reset on delivery), so none
// needs to be armed again here.
int signalled(pcb* p, const restore_blk& back) {
    restore(back);
    trace(p, TR_CASCADE_END);
    p->io_status = PI_ST_FILE;
    if (p->pcf_req != nullptr)
        p->pcf_req->status = ST_SIGNALLED;
    return 0;
}

}  // namespace

int (*pi_cascade_trace)(uint32_t number, pcb* p, arb* a) = trace_vorn;

uint32_t pi_invoc_cascade(pcb* p, const uint8_t* c, uint8_t mode, const uint8_t* values, uint32_t len) {
    if (static_cast<std::size_t>(depth) >= stores().size())
        stores().resize(static_cast<std::size_t>(depth) + 1);
    pass_store& st = stores()[static_cast<std::size_t>(depth)];
    uint8_t inv[INVOC_SIZE];
    std::memcpy(inv, c + cchld_rec::invoc, INVOC_SIZE);
    std::memset(inv + INVOC_ZERO_TAIL, 0, INVOC_SIZE - INVOC_ZERO_TAIL);
    put_u32(inv, invoc_rec::status, 0);
    inv[invoc_rec::runner] = RUNNER_CASCADE;
    inv[invoc_rec::byte_64] = mode;
    put_u32(inv, invoc_rec::parent, pi_pcb_handle(p));
    // A SUBPROCESS child opens its windows on the parent's surfaces.
    const bool own_surfaces = inv[invoc_rec::inv_type] == INV_SUBPROCESS && inv[INVOC_NEW_LEVEL] == 0;
    put_u32(inv, invoc_rec::srf1, own_surfaces ? pi_srf_handle(p->srf[0]) : 0);
    put_u32(inv, invoc_rec::srf2, own_surfaces ? pi_srf_handle(p->srf[1]) : 0);

    // The passed values: the collected bytes, each descriptor pointing at
    // its value in them and flagged (the cascade's runner variant counts
    // flagged values only); the field descriptors are the module's.
    const uint32_t n = get_u32(c, cchld_rec::pass_count);
    const auto* vd = static_cast<const uint8_t*>(em_addr(p->module, get_u32(c, cchld_rec::pass_vals)));
    if (st.values.capacity() < VALUES_MAX)
        st.values.reserve(VALUES_MAX);
    st.values.assign(values, values + len);
    st.descs.assign(static_cast<std::size_t>(n) * pass_val::size, 0);
    uint32_t at = 0;
    for (uint32_t i = 0; vd != nullptr && i < n; ++i) {
        const uint16_t l = get_u16(vd + i * pass_val::size, pass_val::length);
        uint8_t* d = st.descs.data() + i * pass_val::size;
        if (at + l > len)
            break;
        put_u16(d, pass_val::buf_off, static_cast<uint16_t>(at));
        put_u32(d, pass_val::addr, pi_pass_handle(st.values.data() + at));
        put_u16(d, pass_val::length, l);
        d[pass_val::flag] = 1;
        at += l;
    }
    put_u32(inv, invoc_pass::count, vd != nullptr ? n : 0);
    put_u32(inv, invoc_pass::fld_desc, pi_pass_handle(em_addr(p->module, get_u32(c, cchld_rec::pass_flds))));
    put_u32(inv, invoc_pass::val_desc, n != 0 ? pi_pass_handle(st.descs.data()) : 0);
    put_u32(inv, invoc_pass::total_len, at);
    put_u32(inv, invoc_pass::val_buf, at != 0 ? pi_pass_handle(st.values.data()) : 0);

    ++depth;
    const uint32_t trap = os_trap(TRAP_KIND_PLAIN, pi_exec_trap, inv, nullptr);
    --depth;
    // A signal that rises out of the invocation ends the child as one that
    // ended by a signal does; any other jump out of it is handed back as
    // 1000 + its code.
    if (trap == TRAP_NORMAL)
        return get_u32(inv, invoc_rec::status);
    return trap == TRAP_SIGNAL ? TRAP_SIGNAL : 1000 + trap;
}

int pi_cascade_rewrite(pcb* p) {
    std::vector<uint8_t*> kids = cascading(p, true);
    if (kids.empty())
        return 1;
    arb* a = p->pcf_req;
    const restore_blk back{p, {p->frame_rec, p->image_rec}, a != nullptr ? p->after : nullptr};
    trace(p, TR_CASCADE_UPDATE);
    trace(p, TR_CASCADE_NEW);
    std::vector<std::vector<uint8_t>> fresh;
    for (const uint8_t* c : kids) {
        run_evt(p, c, EVT_PRE_INVOC);
        fresh.push_back(collect(p, c));
    }
    // The old record in the file buffer.
    if (a != nullptr && p->before != nullptr && a->rec != nullptr)
        std::memcpy(a->rec, p->before, a->rec_len);
    {
        ii_req r{};
        II_EXEC_EVT(p, 11, &r);
    }
    trace(p, TR_CASCADE_OLD);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const uint8_t* c = kids[i];
        make_current(p, c);
        run_evt(p, c, EVT_PRE_INVOC);
        if (collect(p, c) == fresh[i])
            continue;
        const uint8_t m = c[cchld_rec::upd_mode] != 0 ? c[cchld_rec::upd_mode] : CHLD_MODE_CHANGE;
        if (invoke(p, c, m, fresh[i], back) == TRAP_SIGNAL)
            return signalled(p, back);
        run_evt(p, c, EVT_POST_INVOC);
    }
    restore(restore_blk{p, back.place, nullptr});
    trace(p, TR_CASCADE_END);
    return 1;
}

int pi_cascade_delete(pcb* p) {
    std::vector<uint8_t*> kids = cascading(p, false);
    if (kids.empty())
        return 1;
    arb* a = p->pcf_req;
    const restore_blk back{p, {p->frame_rec, p->image_rec}, nullptr};
    // The record read again keeps the hold it was read with: the delete
    // goes through the request that holds it.
    const uint32_t reread = AF_BY_RECID | (p->pcf_held != nullptr ? AF_HOLD | AF_UPDATE : 0);
    trace(p, TR_CASCADE_DELETE);
    for (const uint8_t* c : kids) {
        run_evt(p, c, EVT_PRE_INVOC);
        const uint8_t m = c[cchld_rec::del_mode] != 0 ? c[cchld_rec::del_mode] : CHLD_MODE_DELETE;
        if (invoke(p, c, m, collect(p, c), back) == TRAP_SIGNAL)
            return signalled(p, back);
        run_evt(p, c, EVT_POST_INVOC);
        // The child's code may have moved the file's position or changed
        // the buffer: the record to delete is read again by its id.
        if (a != nullptr)
            pi_read(p, reread);
    }
    restore(back);
    trace(p, TR_CASCADE_END);
    return 1;
}
