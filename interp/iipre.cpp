// The pre-decoded run-time copies of instruction records (see iipre.h): the
// decoder table, the building of a record's entries, the look-up of the
// record an instruction lies in, and the run of entries.
#include "interp/iipre.h"

#include <vector>

#include "process/em.h"

// The entries of one record: one per instruction in record order, then a
// last entry that leaves the run with the pointer after the last
// instruction.  The index gives the entry of each offset at which an
// instruction starts.
struct ii_pre_rec {
    const em* m = nullptr;
    uint8_t* base = nullptr;  // the record
    uint8_t* end = nullptr;   // after its last instruction
    uint16_t idx[INST_REC_LEN / 4];
    std::vector<ii_pre> entries;
    uint8_t none[4] = {};     // the instruction of the last entry
};

bool ii_pre_enabled = true;

namespace {

constexpr uint16_t NO_ENTRY = 0xFFFF;
constexpr std::size_t FUSED_MAX = II_PRE_FUSED_MAX;

ii_pre_decode_fn decoders[II_OPCODES];
std::vector<ii_pre_decode_fn> stmt_decoders;

// The record's last entry: the pointer goes past the last instruction.
ii_pre* leave(ii_req*, ii_state* s, ii_pre*, ii_pre_ctx& c) {
    s->ip = c.rec->end;
    return nullptr;
}

void decode(ii_pre& e, const uint8_t* end) {
    e.op = ii_opcode(e.ip);
    e.skip = 1;
    e.link_h = 0;
    e.link = nullptr;
    e.at_epoch = 0;
    e.at[0] = e.at[1] = nullptr;
    ii_pre_fn fn = nullptr;
    for (std::size_t i = 0; fn == nullptr && i < stmt_decoders.size(); ++i)
        fn = stmt_decoders[i](e, end);
    if (fn == nullptr && e.op < II_OPCODES && decoders[e.op] != nullptr)
        fn = decoders[e.op](e, end);
    e.fn = fn != nullptr ? fn : ii_pre_plain;
}

bool zero_from(const uint8_t* rec, uint32_t ofs) {
    for (uint32_t i = ofs; i < INST_REC_LEN; ++i)
        if (rec[i] != 0)
            return false;
    return true;
}

// Walks the record as its check did (the record was accepted, so every
// instruction fits it) and decodes each instruction.
std::shared_ptr<ii_pre_rec> build(const em* m, uint8_t* rec) {
    auto pr = std::make_shared<ii_pre_rec>();
    pr->m = m;
    pr->base = rec;
    for (uint16_t& i : pr->idx)
        i = NO_ENTRY;
    uint32_t ofs = 0;
    std::vector<uint32_t> starts;
    while (ofs + 4 <= INST_REC_LEN && !zero_from(rec, ofs)) {
        const uint8_t* ip = rec + ofs;
        const uint16_t op = ii_opcode(ip);
        if (op >= II_OPCODES || ii_dispatch[op] == ii_missing || ii_dispatch[op] == nullptr) {
            // It reports itself when it is reached; nothing after it runs.
            starts.push_back(ofs);
            ofs += 4;
            break;
        }
        const uint16_t len = ii_inst_len(ip, INST_REC_LEN - ofs);
        if (len < 4 || ofs + len > INST_REC_LEN)
            break;
        starts.push_back(ofs);
        ofs += len;
        if (ii_op_even(op) == OP_BNB)
            break;
    }
    pr->end = rec + ofs;
    pr->entries.resize(starts.size() + 1);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        ii_pre& e = pr->entries[k];
        e.ip = rec + starts[k];
        pr->idx[starts[k] / 4] = static_cast<uint16_t>(k);
        decode(e, pr->end);
    }
    // The last entry stands for no instruction of the record: its pointer
    // is a zero word of its own, never one past the record.
    ii_pre& last = pr->entries.back();
    last.ip = pr->none;
    last.op = 0;
    last.fn = leave;
    return pr;
}

// The last record a run of entries used.
std::weak_ptr<ii_pre_rec> last_rec;

// The pre-decoded copy of the record in which ip lies, made on first use;
// null when ip lies in no accepted record of the module.
std::shared_ptr<ii_pre_rec> find(em* m, const uint8_t* ip) {
    if (std::shared_ptr<ii_pre_rec> sp = last_rec.lock();
        sp != nullptr && sp->m == m && ip >= sp->base && ip < sp->base + INST_REC_LEN)
        return sp;
    for (auto& [file, recs] : m->inst) {
        for (em::inst_rec& ir : recs) {
            if (ir.rec == nullptr || ip < ir.rec || ip >= ir.rec + INST_REC_LEN)
                continue;
            if (ir.checked != 1)
                return {};
            if (ir.pre == nullptr || ir.pre->base != ir.rec)
                ir.pre = build(m, ir.rec);
            last_rec = ir.pre;
            return ir.pre;
        }
    }
    return {};
}

uint64_t last_epoch = 0;

void load_handles(const ii_req* r, ii_pre_ctx& c) {
    const em* m = r->p != nullptr ? r->p->module : nullptr;
    c.handles = m != nullptr ? m->handles.data() : nullptr;
    c.count = m != nullptr ? m->handles.size() : 0;
    c.epoch = ++last_epoch;
}

}  // namespace

void ii_pre_install(ii_op even_op, ii_pre_decode_fn decode_fn) {
    decoders[even_op] = decode_fn;
    decoders[even_op + 1] = decode_fn;
}

void ii_pre_install_stmt(ii_pre_decode_fn decode_fn) {
    for (ii_pre_decode_fn f : stmt_decoders)
        if (f == decode_fn)
            return;
    stmt_decoders.push_back(decode_fn);
}

ii_pre* ii_pre_at(ii_state* s, ii_pre_ctx& c, uint8_t* ip) {
    const ii_pre_rec* pr = c.rec;
    const auto off = static_cast<std::size_t>(reinterpret_cast<uintptr_t>(ip) - reinterpret_cast<uintptr_t>(pr->base));
    if (off < INST_REC_LEN && (off & 3) == 0) {
        const uint16_t k = pr->idx[off / 4];
        if (k != NO_ENTRY)
            return &c.rec->entries[k];
    }
    s->ip = ip;
    return nullptr;
}

ii_pre* ii_pre_plain(ii_req* r, ii_state* s, ii_pre* e, ii_pre_ctx& c) {
    s->ip = e->ip;
    ii_step(r, s);
    // Only a plain handler changes a record: an instruction that was not
    // relocated yet relocates itself, and a straight run may relocate the
    // ones after it.  Those, and the entries before them that may fuse them
    // into their runs, are decoded again.
    ii_pre_rec* pr = c.rec;
    const auto k = static_cast<std::size_t>(e - pr->entries.data());
    const std::size_t n = pr->entries.size() - 1;
    // A straight run ends with at most a loop's end, which may jump back:
    // the entries just after this one are looked at in any case.
    std::size_t last = k + FUSED_MAX;
    const auto off = static_cast<std::size_t>(reinterpret_cast<uintptr_t>(s->ip) - reinterpret_cast<uintptr_t>(pr->base));
    if (off < INST_REC_LEN && (off & 3) == 0 && pr->idx[off / 4] != NO_ENTRY && pr->idx[off / 4] > last)
        last = pr->idx[off / 4] - 1U;
    for (std::size_t j = k; j <= last && j < n; ++j) {
        if (ii_opcode(pr->entries[j].ip) != pr->entries[j].op) {
            for (std::size_t i = k > FUSED_MAX ? k - FUSED_MAX : 0; i <= last && i < n; ++i)
                decode(pr->entries[i], pr->end);
            break;
        }
    }
    if (!ii_runs_on(s))
        return nullptr;
    load_handles(r, c);
    return ii_pre_at(s, c, s->ip);
}

bool ii_pre_run(ii_req* r, ii_state* s) {
    em* m = r->p != nullptr ? r->p->module : nullptr;
    if (m == nullptr || s->ip == nullptr)
        return false;
    // Held for the run: a handler run on the plain path may forget the
    // record's file while its entries are still in use.
    const std::shared_ptr<ii_pre_rec> keep = find(m, s->ip);
    if (keep == nullptr)
        return false;
    ii_pre_ctx c{nullptr, 0, keep.get(), 0};
    load_handles(r, c);
    ii_pre* e = ii_pre_at(s, c, s->ip);
    if (e == nullptr)
        return false;
    do
        e = e->fn(r, s, e, c);
    while (e != nullptr);
    return true;
}
