// Shared application areas.
//
// A child process sees and changes the work fields of its invoker unless
// its invocation gives it a copy of its own.  Which it is depends on the
// area kind (13 kinds), the invocation type and the sharing level of the
// invoked process, through the sharing table below.  The blocks of shared
// areas hang in the entries of PI/SA records, one record per owning
// process, application and version in the kind's work file.
//
// The records and the invocation records are stored data: their 4-byte
// slots hold handles (the owner's pcb handle, the blocks' handles in the
// block table of this module), never a host pointer.  An entry's change is
// written back into its record at once, so a walk of a file always sees
// what the binding did.
#include "process/pisaa.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pirec.h"

namespace {

const char* const MODULE = "PISAA";

// The compiled application record (CAP subfile): the version of the
// application and, per area kind, the highest slot the module uses.
namespace saa_cap {
constexpr Field ap{0, 3};
constexpr Field ver{3, 2};
constexpr std::size_t high_seq = 80;  // 13 x u32
constexpr std::size_t size = 132;
}  // namespace saa_cap

// The sharing table: 1 when a process invoked with the type at the level
// owns its own record of the kind, 0 when it uses its invoker's owner.
// 39 x invocation type + 13 x level + kind.
uint8_t shr_tbl[117] = {};
uint8_t inv_masks[3] = {};
uint8_t level_masks[3] = {};

// The block table: a handle is an index from 1.  A freed block's slot is
// never reused, so a stale handle names nothing rather than another block.
// A block's label lives in its slot, beside the block: the block is not a
// pool block, so the pools' labels cannot hold it, and a label that goes
// with its block's slot can never outlive the block or name another one.
struct saa_blk {
    std::unique_ptr<uint8_t[]> mem;
    std::size_t size = 0;
    std::string label;
};
std::vector<saa_blk>& blocks() {
    static std::vector<saa_blk> b;
    return b;
}

FILE* saa_log = nullptr;
bool log_checked = false;

[[noreturn]] void fatal(const char* text, int line) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", text);
    os_sys_err(MODULE, line);
    os_jump(TRAP_ABORT);
}

void open_log() {
    if (log_checked)
        return;
    log_checked = true;
    const char* path = std::getenv("VORN_SAA_LOG");
    if (path == nullptr || *path == '\0')
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        saa_log = ::fdopen(fd, "w");
}

// One line per record made or resized: 0 grown and 1 made by inherit_saa,
// 2 made and 3 grown by get_saa.
void log_line(int line_kind, int kind, const uint8_t* rec, const pcb* owner, uint32_t count) {
    if (saa_log == nullptr)
        return;
    const char* no_ap = "   ";
    const char* no_name = "                              ";
    std::fprintf(saa_log, "(%d)%d %3.3s %2.2s %3.3s %30.30s - cnt = %d\n", line_kind, kind,
                 reinterpret_cast<const char*>(rec + saa_rec::ap.off),
                 reinterpret_cast<const char*>(rec + saa_rec::ver.off),
                 owner != nullptr ? reinterpret_cast<const char*>(owner->rec + pcb_rec::ap.off) : no_ap,
                 owner != nullptr ? reinterpret_cast<const char*>(owner->rec + pcb_rec::name.off) : no_name,
                 static_cast<int>(count));
    std::fflush(saa_log);
}

arb* sa_req(int kind) {
    arb* a = pi_sa_req(kind);
    if (a == nullptr)
        fatal("bad saa file", __LINE__);
    return a;
}

uint32_t owner_handle(pcb* p) { return pi_pcb_handle(p); }

// Reads the record of (owner, application, version); with hold for a
// rewrite or delete.
bool read_rec(int kind, uint32_t owner, const uint8_t* ap, const uint8_t* ver, saa_record& out, bool hold) {
    arb* a = sa_req(kind);
    out.assign(saa_rec::max_size, 0);
    put_u32(out.data(), saa_rec::owner, owner);
    std::memcpy(out.data() + saa_rec::ap.off, ap, 3);
    std::memcpy(out.data() + saa_rec::ver.off, ver, 2);
    uint8_t* saved = a->rec;
    PROTO_FULL(a, 0, out.data());
    a->rec_len = static_cast<uint16_t>(saa_rec::max_size);
    a->data_len = 0;
    a->flags = AF_EXACT | (hold ? uint32_t{AF_HOLD} : uint32_t{0});
    const bool ok = fm_read(a) == 1;
    const std::size_t len = a->data_len != 0 ? a->data_len : saa_rec::min_size;
    a->rec = saved;
    if (!ok) {
        out.clear();
        return false;
    }
    // The stored count and length must agree, or the entries are not read.
    out.resize(std::max(len, saa_rec::min_size));
    const std::size_t want = saa_rec::size_of(saa_count(out));
    if (saa_count(out) > saa_rec::max_count || want > out.size())
        fatal("bad saa record", __LINE__);
    out.resize(want);
    return true;
}

void write_rec(int kind, saa_record& rec, const char* text) {
    arb* a = sa_req(kind);
    uint8_t* saved = a->rec;
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->data_len = static_cast<uint16_t>(rec.size());
    a->flags = 0;
    const bool ok = fm_write(a) == 1;
    a->rec = saved;
    if (!ok)
        fatal(text, __LINE__);
}

void delete_rec(int kind, const saa_record& rec, const char* text) {
    saa_record held;
    if (!read_rec(kind, get_u32(rec.data(), saa_rec::owner), rec.data() + saa_rec::ap.off,
                  rec.data() + saa_rec::ver.off, held, true))
        fatal(text, __LINE__);
    arb* a = sa_req(kind);
    uint8_t* saved = a->rec;
    a->rec = held.data();
    const bool ok = fm_del(a) == 1;
    a->rec = saved;
    if (!ok)
        fatal(text, __LINE__);
}

// Every record of the kind's file whose owner is the handle, in key order.
std::vector<saa_record> owned_by(int kind, uint32_t owner) {
    std::vector<saa_record> out;
    if (owner == 0)
        return out;
    arb* a = sa_req(kind);
    std::vector<uint8_t> buf(saa_rec::max_size, 0);
    uint8_t* saved = a->rec;
    PROTO_FULL(a, 0, buf.data());
    a->flags = AF_FIRST;
    if (fm_start(a) != 1) {
        a->rec = saved;
        if (a->status == FM_ST_NO_RECORD || a->status == FM_ST_NO_KEY)
            return out;
        fatal("fm_start() - failed", __LINE__);
    }
    for (;;) {
        a->rec = buf.data();
        a->rec_len = static_cast<uint16_t>(saa_rec::max_size);
        a->data_len = 0;
        a->flags = 0;
        if (fm_rdnxt(a) != 1)
            break;
        if (get_u32(buf.data(), saa_rec::owner) != owner)
            continue;
        const std::size_t len = std::max<std::size_t>(a->data_len, saa_rec::min_size);
        saa_record r(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
        if (saa_count(r) > saa_rec::max_count || saa_rec::size_of(saa_count(r)) > r.size())
            fatal("bad saa record", __LINE__);
        r.resize(saa_rec::size_of(saa_count(r)));
        out.push_back(std::move(r));
    }
    a->rec = saved;
    return out;
}

saa_record new_rec(uint32_t owner, const uint8_t* ap, const uint8_t* ver, uint32_t count) {
    saa_record r(saa_rec::size_of(count), 0);
    put_u32(r.data(), saa_rec::owner, owner);
    put_u32(r.data(), saa_rec::count, count);
    std::memcpy(r.data() + saa_rec::ap.off, ap, 3);
    std::memcpy(r.data() + saa_rec::ver.off, ver, 2);
    return r;
}

// The larger copy of a record: old entries kept, the new ones zero.
saa_record grown(const saa_record& old, uint32_t count) {
    saa_record r(saa_rec::size_of(count), 0);
    std::memcpy(r.data(), old.data(), std::min(old.size(), r.size()));
    put_u32(r.data(), saa_rec::count, count);
    return r;
}

void free_block(uint32_t h) {
    auto& t = blocks();
    if (h != 0 && h <= t.size()) {
        t[h - 1].mem.reset();
        t[h - 1].size = 0;
        t[h - 1].label.clear();
    }
}

uint8_t level_of(const pcb* p) { return p->module != nullptr ? p->module->hdr[em_hdr::share_level] : 0; }

bool same_process(const pcb* a, const pcb* b) {
    return std::memcmp(a->rec + pcb_rec::ap.off, b->rec + pcb_rec::ap.off, 3) == 0 &&
           std::memcmp(a->rec + pcb_rec::ver.off, b->rec + pcb_rec::ver.off, 2) == 0 &&
           a->rec[pcb_rec::ptype] == b->rec[pcb_rec::ptype] &&
           std::memcmp(a->rec + pcb_rec::name.off, b->rec + pcb_rec::name.off, 30) == 0;
}

// A successor that replaces its invoker takes over the invoker's records
// of a kind: it starts as the successor, is another process, and the
// invoker owns the kind itself and owns its family's blocks.
bool takes_over(const pcb* p, int kind) {
    const pcb* inv = p->parent;
    return inv != nullptr && p->rec[pcb_rec::successor] == 2 && !same_process(p, inv) &&
           inv->saa_owner[kind] == inv && inv->rec[pcb_rec::owner] != 0;
}

}  // namespace

void init_shr_tbl() {
    std::memset(shr_tbl, 0, sizeof shr_tbl);
    // The kinds a process owns, by invocation type and sharing level.
    const std::initializer_list<int> owned[3][3] = {
        /* SUBPROCESS */ {{0, 1, 2, 3, 5, 6, 7, 9, 10, 11}, {0, 1, 2, 5, 6, 9, 10}, {0, 1, 5, 9}},
        /* RELATED    */ {{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11}, {0, 1, 2, 3, 4, 5, 6, 9, 10}, {0, 1, 2, 3, 4, 5, 9}},
        /* DETACHED   */
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (int t = 0; t < 3; ++t)
        for (int l = 0; l < 3; ++l)
            for (int k : owned[t][l])
                shr_tbl[39 * t + 13 * l + k] = 1;
    inv_masks[INV_SUBPROCESS] = 0x70;
    inv_masks[INV_RELATED] = 0x60;
    inv_masks[INV_DETACHED] = 0x40;
    level_masks[0] = 0x08;
    level_masks[1] = 0x0C;
    level_masks[2] = 0x0E;
}

void pi_saa_init() {
    init_shr_tbl();
    if (saa_log != nullptr)
        std::fclose(saa_log);
    saa_log = nullptr;
    log_checked = false;
}

int pi_shr_own(uint8_t inv_type, uint8_t level, uint8_t kind) {
    if (inv_type > 2 || level > 2 || kind > 12)
        return 0;
    if (inv_masks[0] == 0)
        init_shr_tbl();
    return shr_tbl[39 * inv_type + 13 * level + kind];
}

uint8_t pi_inv_mask(uint8_t inv_type) {
    if (inv_masks[0] == 0)
        init_shr_tbl();
    return inv_type < 3 ? inv_masks[inv_type] : 0;
}

uint8_t pi_level_mask(uint8_t level) {
    if (inv_masks[0] == 0)
        init_shr_tbl();
    return level < 3 ? level_masks[level] : 0;
}

uint32_t pi_saa_new_block(std::size_t size) {
    auto& t = blocks();
    saa_blk b;
    b.mem = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    b.size = size;
    t.push_back(std::move(b));
    return static_cast<uint32_t>(t.size());
}

uint8_t* pi_saa_block(uint32_t h) {
    const auto& t = blocks();
    return h == 0 || h > t.size() ? nullptr : t[h - 1].mem.get();
}

void pi_saa_label(uint32_t h, const char* ap, uint32_t slot) {
    auto& t = blocks();
    if (h == 0 || h > t.size() || t[h - 1].mem == nullptr)
        return;
    char text[32];
    std::snprintf(text, sizeof text, "AREA: %3.3s:%u", ap, static_cast<unsigned>(slot));
    t[h - 1].label = text;
}

const char* pi_saa_block_label(uint32_t h) {
    const auto& t = blocks();
    if (h == 0 || h > t.size() || t[h - 1].mem == nullptr || t[h - 1].label.empty())
        return nullptr;
    return t[h - 1].label.c_str();
}

std::vector<saa_record> pi_saa_owned(pcb* p, int kind) { return owned_by(kind, owner_handle(p)); }

void pi_saa_write(int kind, const saa_record& rec) {
    saa_record copy = rec;
    write_rec(kind, copy, "bad saa file write");
}

void pi_saa_put(int kind, const saa_record& rec) {
    saa_record held;
    if (!read_rec(kind, get_u32(rec.data(), saa_rec::owner), rec.data() + saa_rec::ap.off,
                  rec.data() + saa_rec::ver.off, held, true))
        fatal("bad saa file read", __LINE__);
    arb* a = sa_req(kind);
    uint8_t* saved = a->rec;
    saa_record copy = rec;
    a->rec = copy.data();
    a->rec_len = static_cast<uint16_t>(copy.size());
    a->data_len = static_cast<uint16_t>(copy.size());
    a->flags = 0;
    const bool ok = fm_rewrite(a) == 1;
    a->rec = saved;
    if (!ok)
        fatal("bad saa file write", __LINE__);
}

saa_record get_saa(em* m, const char* ap, pcb* owner, int kind) {
    open_log();
    // The application's version and the slots the module declares: the
    // compiled application record, and never fewer than the highest slot
    // of the module's own areas of the kind (a module without compiled
    // applications, as an assembled one, has only these).
    uint8_t ver[2] = {'0', '0'};
    uint32_t slots = 0;
    if (arb* cap = m != nullptr ? m->sub[EMS_CAP] : nullptr; cap != nullptr) {
        uint8_t rec[saa_cap::size] = {};
        std::memcpy(rec + saa_cap::ap.off, ap, 3);
        uint8_t* saved = cap->rec;
        PROTO_FULL(cap, 0, rec);
        cap->rec_len = saa_cap::size;
        cap->data_len = 0;
        cap->flags = AF_EXACT;
        const bool ok = fm_read(cap) == 1;
        cap->rec = saved;
        if (!ok)
            fatal("get_saa() - bad ap id", __LINE__);
        std::memcpy(ver, rec + saa_cap::ver.off, 2);
        slots = get_u32(rec, saa_cap::high_seq + 4 * static_cast<std::size_t>(kind));
    } else if (m != nullptr) {
        std::memcpy(ver, m->hdr + em_hdr::ver.off, 2);
    }
    for (uint32_t i = 0; m != nullptr && m->area_desc != nullptr && i <= m->area_count; ++i) {
        const uint8_t* d = m->area_desc + static_cast<std::size_t>(i) * area_desc::rec_size;
        if (d[area_desc::kind] == kind && d[area_desc::type] <= 1 && std::memcmp(d + area_desc::ap.off, ap, 3) == 0)
            slots = std::max(slots, get_u32(d, area_desc::slot));
    }
    if (slots > saa_rec::max_count)
        fatal("get_saa() - too many slots", __LINE__);

    const uint32_t h = owner_handle(owner);
    const auto* apb = reinterpret_cast<const uint8_t*>(ap);
    saa_record rec;
    if (!read_rec(kind, h, apb, ver, rec, false)) {
        rec = new_rec(h, apb, ver, slots);
        write_rec(kind, rec, "bad saa file write");
        log_line(2, kind, rec.data(), owner, slots);
    } else if (saa_count(rec) < slots) {
        saa_record bigger = grown(rec, slots);
        delete_rec(kind, rec, "get_saa() - bad saa file delete");
        log_line(3, kind, bigger.data(), owner, slots);
        write_rec(kind, bigger, "bad saa file write");
        rec = std::move(bigger);
    }
    return rec;
}

void inherit_saa(pcb* p, int kind) {
    const bool take = takes_over(p, kind);
    const uint32_t me = owner_handle(p);
    for (saa_record& r : owned_by(kind, me)) {
        for (uint32_t s = 0; s <= saa_count(r); ++s) {
            uint8_t* e = saa_entry(r, s);
            put_u32(e, saa_ent::anc, 0);
            if (e[saa_ent::state] == SAA_STATE_COPY)
                e[saa_ent::state] = SAA_STATE_NONE;
        }
        pi_saa_put(kind, r);
    }
    pcb* up = p->saa_inv_owner[kind];
    if (up == nullptr)
        return;
    const uint8_t inv_mask = pi_inv_mask(p->inv_type());
    const uint8_t lvl_mask = pi_level_mask(level_of(p));
    for (saa_record& ir : owned_by(kind, owner_handle(up))) {
        if ((ir[saa_rec::mask] & inv_mask) == 0)
            continue;
        const uint32_t count = saa_count(ir);
        saa_record own;
        if (!read_rec(kind, me, ir.data() + saa_rec::ap.off, ir.data() + saa_rec::ver.off, own, false)) {
            own = new_rec(me, ir.data() + saa_rec::ap.off, ir.data() + saa_rec::ver.off, count);
            log_line(1, kind, own.data(), p, count);
            write_rec(kind, own, "fm_write() - failed on saa file");
        } else if (saa_count(own) < count) {
            saa_record bigger = grown(own, count);
            delete_rec(kind, own, "fm_del() - failed");
            log_line(0, kind, bigger.data(), p, count);
            write_rec(kind, bigger, "fm_write() - failed on saa file");
            own = std::move(bigger);
        }
        bool up_changed = false;
        for (uint32_t s = count; s >= 1; --s) {
            uint8_t* ie = saa_entry(ir, s);
            uint8_t* oe = saa_entry(own, s);
            if ((ie[saa_ent::mask] & inv_mask) == 0)
                continue;
            const uint32_t cur = get_u32(ie, saa_ent::cur), anc = get_u32(ie, saa_ent::anc);
            auto hand_down = [&](uint32_t block) {
                put_u32(oe, saa_ent::anc, block);
                put_u16(oe, saa_ent::len, get_u16(ie, saa_ent::len));
                oe[saa_ent::type] = ie[saa_ent::type];
                oe[saa_ent::mask] = ie[saa_ent::mask];
            };
            if (cur != 0) {
                hand_down(cur);
                if (take) {
                    // The successor's entry owns the block from now on.
                    put_u32(ie, saa_ent::cur, 0);
                    up_changed = true;
                    oe[saa_ent::flags] = static_cast<uint8_t>((ie[saa_ent::flags] & ~SAA_PASSED_ON) | SAA_ANC_OWNED);
                } else {
                    oe[saa_ent::flags] = static_cast<uint8_t>(ie[saa_ent::flags] & ~(SAA_PASSED_ON | SAA_ANC_OWNED));
                }
            } else if (anc != 0 && ((ie[saa_ent::mask] & lvl_mask) != 0 || (ie[saa_ent::flags] & inv_mask) != 0)) {
                hand_down(anc);
                if (take && (ie[saa_ent::flags] & SAA_ANC_OWNED) != 0) {
                    put_u32(ie, saa_ent::anc, 0);
                    ie[saa_ent::flags] = static_cast<uint8_t>(ie[saa_ent::flags] & ~SAA_ANC_OWNED);
                    up_changed = true;
                    oe[saa_ent::flags] = static_cast<uint8_t>((ie[saa_ent::flags] & ~SAA_PASSED_ON) | SAA_ANC_OWNED);
                } else {
                    uint8_t f = ie[saa_ent::flags];
                    f = (f & inv_mask) != 0 ? static_cast<uint8_t>(f | SAA_PASSED_ON)
                                            : static_cast<uint8_t>(f & ~SAA_PASSED_ON);
                    oe[saa_ent::flags] = static_cast<uint8_t>(f & ~SAA_ANC_OWNED);
                }
            } else {
                continue;
            }
            if ((ie[saa_ent::mask] & lvl_mask) != 0)
                oe[saa_ent::state] = SAA_STATE_COPY;
        }
        pi_saa_put(kind, own);
        if (up_changed)
            pi_saa_put(kind, ir);
    }
}

void shr_data(pcb* p) {
    pcb* inv = p->parent;
    const bool new_level = p->invoc()[INVOC_NEW_LEVEL] != 0;
    const uint8_t level = level_of(p);
    for (int kind = 0; kind < PI_SA_KINDS; ++kind) {
        // An invoker that has no owner of the kind (it was never set up)
        // has nothing to share: the process owns the kind as a first one.
        pcb* up = inv != nullptr ? inv->saa_owner[kind] : nullptr;
        if (up == nullptr || new_level || pi_shr_own(p->inv_type(), level, static_cast<uint8_t>(kind)) == 1) {
            p->saa_owner[kind] = p;
            p->saa_inv_owner[kind] = new_level ? nullptr : up;
            inherit_saa(p, kind);
        } else if (takes_over(p, kind)) {
            // The records are re-keyed, not copied: the blocks stay where
            // the invoker's areas point.
            p->saa_owner[kind] = p;
            p->saa_inv_owner[kind] = up;
            const uint32_t me = owner_handle(p);
            for (saa_record& r : owned_by(kind, owner_handle(inv))) {
                delete_rec(kind, r, "shr_data() - delete failed on saa file");
                put_u32(r.data(), saa_rec::owner, me);
                write_rec(kind, r, "fm_write() - failed on saa file");
            }
        } else {
            p->saa_owner[kind] = up;
            p->saa_inv_owner[kind] = up;
        }
    }
}

void pi_saa_free(pcb* p, int full) {
    // A process holds records only of the kinds it owns; one that owns
    // none is never given a handle here.
    for (int kind = 0; kind < PI_SA_KINDS; ++kind) {
        if (p->saa_owner[kind] != p || pi_sa_req(kind) == nullptr)
            continue;
        for (saa_record& r : owned_by(kind, owner_handle(p))) {
            if (full != 0) {
                for (uint32_t s = 0; s <= saa_count(r); ++s) {
                    uint8_t* e = saa_entry(r, s);
                    free_block(get_u32(e, saa_ent::cur));
                    if ((e[saa_ent::flags] & SAA_ANC_OWNED) != 0)
                        free_block(get_u32(e, saa_ent::anc));
                }
            }
            delete_rec(kind, r, "pi_free_data() - bad saa delete");
        }
        p->saa_owner[kind] = nullptr;
    }
}

// ---------------------------------------------------------------------------
// The data blocks of the process's records to and from one buffer.
// ---------------------------------------------------------------------------

namespace {
// Each data block the process owns, kind by kind, record by record, slot
// by slot: the current block, else the ancestor; file areas never.
template <class F>
std::size_t each_own_block(pcb* p, std::size_t size, const char* too_much, F&& copy) {
    std::size_t at = 0;
    if (p == nullptr)
        return 0;
    const uint32_t me = owner_handle(p);
    for (int kind = 0; kind < PI_SA_KINDS; ++kind) {
        if (pi_sa_req(kind) == nullptr)
            continue;
        for (saa_record& r : owned_by(kind, me)) {
            if (get_u32(r.data(), saa_rec::count) == saa_rec::NO_SLOTS)
                continue;
            for (uint32_t s = 0; s <= saa_count(r); ++s) {
                const uint8_t* e = saa_entry(r, s);
                uint32_t h = get_u32(e, saa_ent::cur);
                if (h == 0)
                    h = get_u32(e, saa_ent::anc);
                uint8_t* b = pi_saa_block(h);
                if (b == nullptr || e[saa_ent::type] == 1)
                    continue;
                const std::size_t n = get_u16(e, saa_ent::len);
                if (at + n > size) {
                    // The buffer holds no more: never past it.
                    if (too_much != nullptr) {
                        std::snprintf(ut_dbg, UT_DBG_SIZE, "%s", too_much);
                        os_sys_err(MODULE, __LINE__);
                    }
                    return at;
                }
                copy(b, at, n);
                at += n;
            }
        }
    }
    return at;
}
}  // namespace

std::size_t pi_store_data(pcb* p, uint8_t* buf, std::size_t size) {
    return each_own_block(p, size, "pi_store_data() - too much data",
                          [&](uint8_t* b, std::size_t at, std::size_t n) { std::memcpy(buf + at, b, n); });
}

std::size_t pi_load_data(pcb* p, const uint8_t* buf, std::size_t size) {
    return each_own_block(p, size, "pi_load_data() - too much data",
                          [&](uint8_t* b, std::size_t at, std::size_t n) { std::memcpy(b, buf + at, n); });
}

std::size_t pi_data_size(pcb* p) {
    return each_own_block(p, static_cast<std::size_t>(-1) / 2, nullptr, [](uint8_t*, std::size_t, std::size_t) {});
}
