// The interpreter's execution loop: the handler table, relocation of
// operands on first use, the run of a code block with its trace and
// debugger stops, instruction errors and start-up.
#include "interp/ii.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "hostsys/ss.h"
#include "interp/iidbg.h"
#include "interp/iipre.h"
#include "process/cimgrec.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "runtime/rt.h"

namespace {
constexpr const char* MODULE = "II";

// Plain steps after an instruction without a pre-decoded copy.
constexpr int PLAIN_AFTER_MISS = 16;

// The record length of each installed opcode (0: none installed), and the
// length functions of the variable-length ones.
uint16_t op_len[II_OPCODES];
ii_len_fn op_len_fn[II_OPCODES];
// The relocation of each even opcode whose operands are relocated.
ii_rloc_fn op_rloc[II_OPCODES];

// The module a request runs, or checks.
em* module_of(const ii_req* r) {
    if (r->check != nullptr)
        return r->check;
    return r->p != nullptr ? r->p->module : nullptr;
}

// The even opcode's handler of an instruction with relocated operands: the
// relocation, the odd opcode, then the instruction's work.
void rloc_run(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    const uint16_t op = ii_opcode(ip);
    if (!op_rloc[op](r, s))
        return;
    put_u16(ip, ilf::opcode, static_cast<uint16_t>(op | 1));
    ii_dispatch[op | 1](r, s);
}

}  // namespace

ii_handler ii_dispatch[II_OPCODES];
uint32_t ii_trace_mask = 0;
std::FILE* ii_trace_file = nullptr;
mm_pool* ii_pool = nullptr;
arb* ii_ifns_req = nullptr;

// ---------------------------------------------------------------------------
// The handler table.
// ---------------------------------------------------------------------------

void ii_install(uint16_t even_op, ii_handler rloc, ii_handler inst, uint16_t len, ii_len_fn len_fn) {
    if (even_op + 1 >= II_OPCODES || (even_op & 1) != 0) {
        os_report(MODULE, __LINE__, "ii_install() - bad opcode %d", static_cast<int>(even_op));
        return;
    }
    ii_dispatch[even_op] = rloc;
    ii_dispatch[even_op + 1] = inst;
    op_len[even_op] = op_len[even_op + 1] = static_cast<uint16_t>((len + 3) & ~3u);
    op_len_fn[even_op] = op_len_fn[even_op + 1] = len_fn;
    op_rloc[even_op] = nullptr;
}

namespace {

// The record length the opcode list gives an opcode installed with len_fn
// (0 for an OWN length); false after the report when they do not match.
bool listed_len(ii_op even_op, ii_len_fn len_fn, uint16_t* out) {
    const uint16_t len = ii_op_entry(even_op).len;
    if (len == 0 || (len == II_OWN_LEN) != (len_fn != nullptr)) {
        os_report(MODULE, __LINE__, "ii_install() - %s does not match the opcode list", ii_opnames[even_op]);
        return false;
    }
    *out = len == II_OWN_LEN ? 0 : len;
    return true;
}

}  // namespace

void ii_install(ii_op even_op, ii_handler rloc, ii_handler inst, ii_len_fn len_fn) {
    uint16_t len = 0;
    if (listed_len(even_op, len_fn, &len))
        ii_install(static_cast<uint16_t>(even_op), rloc, inst, len, len_fn);
}

void ii_install(ii_op even_op, ii_rloc_fn rloc, ii_handler inst, ii_len_fn len_fn) {
    uint16_t len = 0;
    if (!listed_len(even_op, len_fn, &len))
        return;
    ii_install(static_cast<uint16_t>(even_op), rloc_run, inst, len, len_fn);
    if (ii_dispatch[even_op] == rloc_run)
        op_rloc[even_op] = rloc;
}

uint16_t ii_inst_len(const uint8_t* ip, std::size_t room) {
    uint16_t op = ii_opcode(ip);
    if (op >= II_OPCODES || ii_dispatch[op] == ii_missing || ii_dispatch[op] == nullptr)
        return 0;
    if (op_len_fn[op] != nullptr) {
        // The operands a length function reads lie at fixed offsets, which
        // near the end of a record may be beyond it: it then reads a copy of
        // the rest of the record, zeros after it.
        uint8_t tail[INST_REC_LEN] = {};
        if (room < INST_REC_LEN)
            std::memcpy(tail, ip, room);
        uint16_t n = op_len_fn[op](room < INST_REC_LEN ? tail : ip);
        return static_cast<uint16_t>((n + 3) & ~3u);
    }
    return op_len[op];
}

void ii_missing(ii_req*, ii_state* s) {
    std::snprintf(ut_dbg, UT_DBG_SIZE, "Missing II function %s",
                  s != nullptr && s->ip != nullptr && ii_opcode(s->ip) < II_OPNAMES ? ii_opnames[ii_opcode(s->ip)]
                                                                                      : "");
    os_sys_err(MODULE, __LINE__);
    // The report returned (ENTER): the instruction cannot run, so the block
    // ends as a failed one rather than calling the same slot for ever.
    if (s != nullptr)
        s->flags |= II_ENDED | II_FAILED;
}

// ---------------------------------------------------------------------------
// Handles and the records of the INST subfile.
// ---------------------------------------------------------------------------

namespace {

void mark_start(em::inst_rec& ir, uint32_t ofs) { ir.starts[ofs / 4 / 64] |= uint64_t{1} << ((ofs / 4) % 64); }
bool is_start(const em::inst_rec& ir, uint32_t ofs) {
    return (ofs & 3) == 0 && ofs < INST_REC_LEN && (ir.starts[ofs / 4 / 64] >> ((ofs / 4) % 64) & 1) != 0;
}

bool zero_from(const uint8_t* rec, uint32_t ofs) {
    for (uint32_t i = ofs; i < INST_REC_LEN; ++i)
        if (rec[i] != 0)
            return false;
    return true;
}

// Walks a record's instructions from its start and notes where each begins.
// A record whose instructions do not fit it is refused: nothing in it runs.
// The walk ends at a BNB, at a zero tail, or at an opcode without a handler
// (which reports itself when it is reached; nothing after it can be reached
// by a jump).
bool check_record(em::inst_rec& ir) {
    uint32_t ofs = 0;
    while (ofs + 4 <= INST_REC_LEN) {
        if (zero_from(ir.rec, ofs))
            return true;
        const uint8_t* ip = ir.rec + ofs;
        uint16_t op = ii_opcode(ip);
        if (op >= II_OPCODES || ii_dispatch[op] == ii_missing || ii_dispatch[op] == nullptr) {
            mark_start(ir, ofs);
            return true;
        }
        uint16_t len = ii_inst_len(ip, INST_REC_LEN - ofs);
        if (len < 4 || ofs + len > INST_REC_LEN)
            return false;
        mark_start(ir, ofs);
        if (ii_op_even(op) == OP_BNB)  // the rest of the record is unused
            return true;
        ofs += len;
    }
    return true;
}

em::inst_rec* inst_record(em* m, arb* inst, uint32_t rec_no) {
    std::vector<em::inst_rec>& recs = m->inst[inst];
    if (rec_no >= recs.size())
        recs.resize(rec_no + 1);
    em::inst_rec& ir = recs[rec_no];
    if (ir.checked == 0) {
        inst->rec_no = rec_no + 1;
        inst->flags = AF_BY_RECNO | AF_FAST;
        if (fm_read(inst) != 1 || inst->rec == nullptr || inst->rec_len < INST_REC_LEN) {
            // Not kept: the record may be written later (a temporary
            // instruction file grows while it is in use).
            return nullptr;
        }
        ir.rec = inst->rec;
        ir.checked = check_record(ir) ? 1 : 2;
    }
    return ir.checked == 1 ? &ir : nullptr;
}

// An opcode no compile places: beyond the handler slots, or a pair the
// opcode list names but never installs, or a spare one, left without a
// handler.  (The pairs that are compiled but not built yet, the image
// instructions and the debugger's, report themselves when they are
// reached.)
bool never_placed(uint16_t op) {
    if (op >= II_OPCODES)
        return true;
    const ii_fam fam = ii_op_entry(op).fam;
    return (fam == ii_fam::none || fam == ii_fam::spare) && (ii_dispatch[op] == ii_missing || ii_dispatch[op] == nullptr);
}

}  // namespace

std::string ii_check_module(em* m) {
    arb* inst = m != nullptr ? m->inst_req() : nullptr;
    // Without the interpreter's handlers nothing can be checked (nor run).
    if (inst == nullptr || ii_dispatch[OP_END] == nullptr)
        return {};
    // Every record first, so that an operand is checked against records
    // that are sound; the records' starts are kept (reading a record may
    // grow the list the module keeps them in).
    std::vector<std::pair<uint8_t*, em::inst_rec>> recs;
    for (uint32_t rec_no = 0;; ++rec_no) {
        inst->rec_no = rec_no + 1;
        inst->flags = AF_BY_RECNO | AF_FAST;
        if (fm_read(inst) != 1)
            break;
        const em::inst_rec* ir = inst_record(m, inst, rec_no);
        if (ir == nullptr)
            return "instruction record";
        // An instruction no compile places ends the walk of its record:
        // what follows it is no instruction either.
        for (uint32_t ofs = 0; ofs < INST_REC_LEN; ofs += 4)
            if (is_start(*ir, ofs) && never_placed(ii_opcode(ir->rec + ofs)))
                return "opcode";
        recs.emplace_back(ir->rec, *ir);
    }
    for (int n = 1; n <= em_hdr::evt_codes; ++n) {
        const uint32_t ref = em_evt_code(m, n);
        if (ii_no_code(ref))
            continue;
        em::inst_rec* ir = inst_record(m, inst, ref & 0xFFFF);
        if (ir == nullptr || !is_start(*ir, ref >> 16))
            return "event-point code";
    }
    // Each instruction's relocation, as a check of its operands.
    ii_req check;
    check.check = m;
    check.inst = inst;
    ii_state s{};
    for (const auto& [rec, starts] : recs) {
        for (uint32_t ofs = 0; ofs < INST_REC_LEN; ofs += 4) {
            if (!is_start(starts, ofs))
                continue;
            // As compiled, an instruction whose operands are relocated has
            // its even opcode: an odd one would take its stored numbers for
            // handles.
            const uint16_t op = ii_opcode(rec + ofs);
            if ((op & 1) != 0 && ii_dispatch[op] != ii_dispatch[op - 1])
                return "relocated instruction";
            if (op_rloc[op] == nullptr)
                continue;
            s.ip = rec + ofs;
            check.bad = nullptr;
            if (!op_rloc[op](&check, &s))
                return std::string(ii_op_entry(op).name) + " " + (check.bad != nullptr ? check.bad : "operand");
        }
    }
    return {};
}

uint8_t* RLOC_REC_OFS(ii_req* r, uint32_t ref) {
    em* m = module_of(r);
    arb* inst = r->inst;
    if (m == nullptr || inst == nullptr || ii_no_code(ref))
        return nullptr;
    uint32_t rec_no = ref & 0xFFFF, ofs = ref >> 16;
    em::inst_rec* ir = inst_record(m, inst, rec_no);
    if (ir == nullptr || !is_start(*ir, ofs))
        return nullptr;
    return ir->rec + ofs;
}

namespace {

// The bytes of a constant reference, and in *room the bytes from there to
// the end of its constant record or of the common area; null when it names
// none.  Reads only.
uint8_t* cnst_at(em* m, uint32_t ref, uint32_t* room) {
    if (ref >= II_CNST_COM) {
        const uint32_t ofs = ref - II_CNST_COM;
        if (ofs >= COM_IMAGE_SIZE)
            return nullptr;
        *room = COM_IMAGE_SIZE - ofs;
        return com_image_bytes() + ofs;
    }
    arb* c = m != nullptr ? m->sub[EMS_CNST] : nullptr;
    if (c == nullptr)
        return nullptr;
    c->rec_no = ref + 1;
    c->flags = AF_BY_RECNO | AF_FAST;
    if (fm_read(c) != 1 || c->rec == nullptr)
        return nullptr;
    *room = c->data_len;
    return c->rec;
}

}  // namespace

uint8_t* CNST_RLOC(em* m, uint32_t ref) {
    uint32_t room = 0;
    uint8_t* c = cnst_at(m, ref, &room);
    // A constant record handed out is memory whose size ii_room_at knows.
    if (c != nullptr && ref < II_CNST_COM)
        m->blocks[c] = room;
    return c;
}

namespace {

bool within(const uint8_t* p, const uint8_t* base, std::size_t size) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
    return a >= b && a < b + size;
}

}  // namespace

int64_t ii_room_at(const ii_req* r, const ii_state* s, const uint8_t* p) {
    for (const auto& w : s->work)
        if (within(p, w, sizeof w))
            return static_cast<int64_t>(w + sizeof w - p);
    const auto* image = com_image_bytes();
    if (within(p, image, COM_IMAGE_SIZE))
        return static_cast<int64_t>(image + COM_IMAGE_SIZE - p);
    const em* m = module_of(r);
    if (m == nullptr)
        return -1;
    for (uint32_t k = 1; m->areas != nullptr && m->area_desc != nullptr && k <= m->area_count; ++k) {
        const uint8_t* base = m->areas[k];
        const uint32_t size = get_u32(m->area_desc, area_desc::rec_size * k + area_desc::size);
        if (base != nullptr && within(p, base, size))
            return static_cast<int64_t>(base + size - p);
    }
    // The block that begins at p or before it (stepped to before its
    // bytes are read: an argument list would leave the order to the
    // compiler).
    auto b = m->blocks.upper_bound(p);
    if (b == m->blocks.begin())
        return -1;
    --b;
    if (within(p, b->first, b->second))
        return static_cast<int64_t>(b->first + b->second - p);
    return -1;
}

bool ii_reg_room(ii_req* r, ii_state* s, int i, uint64_t n) {
    const int64_t room = s->reg[i] != nullptr ? ii_room_at(r, s, s->reg[i]) : 0;
    if (room >= 0 && n > static_cast<uint64_t>(room)) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return false;
    }
    return true;
}

namespace {

// The record in which the instruction at ip lies, and its offset there.
bool locate(const em* m, const uint8_t* ip, uint32_t* rec_no, uint32_t* ofs) {
    for (const auto& [file, recs] : m->inst) {
        for (std::size_t i = 0; i < recs.size(); ++i) {
            const uint8_t* rec = recs[i].rec;
            if (rec != nullptr && ip >= rec && ip < rec + INST_REC_LEN) {
                *rec_no = static_cast<uint32_t>(i);
                *ofs = static_cast<uint32_t>(ip - rec);
                return true;
            }
        }
    }
    return false;
}

// A bad operand: in a check, what was wrong; else the instruction error.
bool bad_operand(ii_req* r, ii_state* s, const char* what) {
    if (ii_rloc_checking(r)) {
        r->bad = what;
        return false;
    }
    ii_inst_err(s, r, II_ST_OVERFLOW);
    return false;
}

}  // namespace

bool ii_rloc_fits(ii_req* r, ii_state* s, uint16_t len) {
    em* m = module_of(r);
    uint32_t rec_no = 0, ofs = 0;
    if (len < 4 || m == nullptr || !locate(m, s->ip, &rec_no, &ofs) || ofs + len > INST_REC_LEN)
        return bad_operand(r, s, "length");
    return true;
}

bool ii_rloc_code(ii_req* r, ii_state* s, uint8_t* operand, bool none_ok) {
    const bool check = ii_rloc_checking(r);
    const uint32_t ref = get_u32(operand, 0);
    if (none_ok && ii_no_code(ref)) {
        if (!check)
            put_u32(operand, 0, 0);
        return true;
    }
    uint8_t* target = RLOC_REC_OFS(r, ref);
    if (target == nullptr)
        return bad_operand(r, s, "code reference");
    if (!check)
        put_u32(operand, 0, em_handle(module_of(r), target));
    return true;
}

bool ii_rloc_cnst(ii_req* r, ii_state* s, uint8_t* operand, uint32_t len) {
    em* m = module_of(r);
    const uint32_t ref = get_u32(operand, 0);
    uint32_t room = 0;
    if (cnst_at(m, ref, &room) == nullptr || room < len)
        return bad_operand(r, s, "constant");
    if (!ii_rloc_checking(r))
        put_u32(operand, 0, em_handle(m, CNST_RLOC(m, ref)));
    return true;
}

bool ii_rloc_ref(ii_req* r, ii_state* s, uint8_t* operand, uint8_t kind, uint32_t len) {
    const bool check = ii_rloc_checking(r);
    if ((get_u32(operand, 0) & 0xFFFF) == 0xFFFF) {
        if (!check)
            put_u32(operand, 0, 0);
        return true;
    }
    if (kind == II_REF_CNST)
        return ii_rloc_cnst(r, s, operand, len);
    // A data reference that names no data of the process is a bad operand.
    em* m = module_of(r);
    if (m == nullptr || !pl_cache_ref_fits(m, operand, len))
        return bad_operand(r, s, "data reference");
    if (check)
        return true;
    pl_cache_rloc(m, operand, 2);
    return get_u32(operand, 0) != 0 || bad_operand(r, s, "data reference");
}

bool ii_rloc_slot(ii_req* r, ii_state* s, uint8_t* operand, uint32_t room) {
    const bool check = ii_rloc_checking(r);
    em* m = module_of(r);
    const uint32_t k = get_u32(operand, 0);
    if (m == nullptr || k > m->area_count)
        return bad_operand(r, s, "area");
    if (check) {
        // The area table is made when the process starts.  A module read
        // from its file names only areas its descriptors bind (at the run,
        // an area bound to nothing is an empty slot the guards refuse).
        const uint8_t* d = m->area_desc;
        if (d != nullptr && (k == 0 || get_u32(d, area_desc::rec_size * k + area_desc::index) != k))
            return bad_operand(r, s, "area");
    } else if (m->areas == nullptr) {
        return bad_operand(r, s, "area");
    }
    // A module without area descriptors (one put together in memory) has
    // no sizes to hold the area to.
    if (room != 0 && m->area_desc != nullptr &&
        (k == 0 || get_u32(m->area_desc, area_desc::rec_size * k + area_desc::size) < room))
        return bad_operand(r, s, "area size");
    if (!check)
        put_u32(operand, 0, em_handle(m, &m->areas[k]));
    return true;
}

bool ii_rloc_block(ii_req* r, ii_state* s, uint8_t* operand, uint8_t type) {
    const em* m = module_of(r);
    const uint32_t k = get_u32(operand, 0);
    if (m != nullptr && m->area_desc != nullptr && k != 0 && k <= m->area_count) {
        const uint8_t* d = m->area_desc + static_cast<std::size_t>(area_desc::rec_size) * k;
        if (d[area_desc::type] != type || get_u32(d, area_desc::alias) != 0)
            return bad_operand(r, s, type == AREA_TYPE_FILE ? "file area" : "read-loop area");
    }
    return ii_rloc_slot(r, s, operand);
}

// ---------------------------------------------------------------------------
// The truth word in the trace.
// ---------------------------------------------------------------------------

const char* ii_flags_str(uint32_t truth) {
    static char buf[6];
    static const char chars[4] = {'-', 'T', 'F', ' '};
    for (int level = 1; level <= 5; ++level)
        buf[level - 1] = chars[(truth >> (2 * (5 - level))) & 3];
    buf[5] = '\0';
    return buf;
}

namespace {

// The 32-bit name of an address in the trace: code as {record, offset},
// anything else as a handle of the module.
uint32_t trace_name(ii_req* r, const void* p) {
    em* m = module_of(r);
    if (p == nullptr || m == nullptr)
        return 0;
    uint32_t rec_no = 0, ofs = 0;
    if (locate(m, static_cast<const uint8_t*>(p), &rec_no, &ofs))
        return ii_code_ref(static_cast<uint16_t>(rec_no), static_cast<uint16_t>(ofs));
    return em_handle(m, const_cast<void*>(p));
}

bool is_trap(uint16_t op) { return ii_op_even(op) == OP_TRAP; }

bool ends_block(uint16_t op) {
    switch (ii_op_even(op)) {
    case OP_END: case OP_EXIT: case OP_END_STMT: case OP_EXIT_COND: case OP_INVOC: case OP_END_PROC: case OP_LOGOUT:
        return true;
    default:
        return false;
    }
}

// The debugger's stop rules before an instruction runs.
bool dbg_stop(ii_req* r, ii_state* s) {
    uint8_t* ip = s->ip;
    uint8_t f = ip[ilf::flags];
    uint16_t op = ii_opcode(ip);
    if ((f & II_DBG_ONESHOT) != 0) {
        ip[ilf::flags] = static_cast<uint8_t>(f & ~II_DBG_ONESHOT);
        ii_dbg.set_mode(11);
    }
    if (ii_dbg.watch_trigger(r->p))
        return true;
    if ((f & II_DBG_POINT) == 0)
        return false;
    if ((dbg_mode >> 24 & 0x20) != 0)
        ii_dbg.ilf_log(r, s);
    if ((dbg_mode >> 16 & 0x06) != 0)
        return !is_trap(op) || (f & II_DBG_BREAK) != 0;
    if ((f & II_DBG_BREAK) != 0 && !is_trap(op))
        return true;
    if ((dbg_mode & 0x04) != 0 && ((f & II_DBG_STEP) != 0 || ends_block(op))) {
        ii_dbg.set_mode(8);
        return true;
    }
    if ((dbg_mode & 0x02) != 0 && ii_op_even(op) == OP_RETURN) {
        ii_dbg.set_mode(10);
        return true;
    }
    return false;
}

const char* proc_ap(const ii_req* r) {
    return r->p != nullptr ? reinterpret_cast<const char*>(r->p->rec + pcb_rec::ap.off) : nullptr;
}

// Starts a code block.
void ii_start(ii_req* r, ii_state* s) {
    ii_dbg.set_mode(3);
    pcb* p = r->p;
    if (ii_trace_file != nullptr && p != nullptr)
        std::fprintf(ii_trace_file, "(%02d) %3.3s %30.30s - %d\r\n", static_cast<int>(p->ptype()),
                     reinterpret_cast<const char*>(p->rec + pcb_rec::ap.off),
                     reinterpret_cast<const char*>(p->rec + pcb_rec::name.off), static_cast<int>(r->evt));
    // Without an instruction file the code address is already relocated.
    s->ip = r->inst != nullptr ? RLOC_REC_OFS(r, r->code) : ii_bytes(r, r->code);
    s->run = 1;
    s->truth = II_TRUTH_BLANK;
    r->end_truth = II_TRUTH_BLANK;
    s->gosub = ut_lst{};
    s->saved = ut_lst{};
    s->pending = nullptr;
    s->flags = 0;
    s->overflow_target = nullptr;
    s->timeout_target = nullptr;
    s->timeout_secs = 0xFFFFFFFF;
    // Event point 25 starts with no dynamically defined items; the image
    // instructions that define them are not built, so the list is empty.
    if (p != nullptr && p->module != nullptr)
        p->module->evt = r->evt;
    if (dbg_mode != 0)
        ii_dbg.init(p, 0);
}

int ii_run(ii_req* r, ii_state* s) {
    int trace = 0;
    if (r->evt <= 62)
        trace = TRACE_VORN(3078, 0, 600300, r->p, r, proc_ap(r));
    // Instructions with a pre-decoded copy run from it while neither the
    // trace nor the debugger watches.  After an instruction that has none
    // (code outside the module's records), the next few go the plain way
    // before the copy is looked for again.
    int plain_steps = 0;
    while ((s->flags & II_ENDED) == 0) {
        if (s->ip == nullptr) {
            // The block's address, or a jump's target, names no instruction
            // of the module: nothing more can run, and the block counts as
            // failed.
            os_report(MODULE, __LINE__, "ii_run() - bad code address %08X", r->code);
            s->flags |= II_ENDED | II_FAILED;
            break;
        }
        if (ii_pre_enabled && ii_trace_file == nullptr && dbg_mode == 0) {
            if (plain_steps == 0) {
                if (ii_pre_run(r, s))
                    continue;
                plain_steps = PLAIN_AFTER_MISS;
            } else {
                --plain_steps;
            }
        }
        uint8_t* ip = s->ip;
        if (ii_trace_file != nullptr) {
            std::fprintf(ii_trace_file, "%08X %5s -%-24s - %08X %08X %08X %08X\r\n", trace_name(r, ip),
                         ii_flags_str(s->truth), ii_opnames[ii_opcode(ip) < II_OPNAMES ? ii_opcode(ip) : 0],
                         trace_name(r, s->reg[0]), trace_name(r, s->reg[1]), trace_name(r, s->reg[2]),
                         trace_name(r, s->reg[3]));
            std::fflush(ii_trace_file);
        }
        if (dbg_mode != 0 && dbg_stop(r, s) && ii_dispatch[OP_STEP + 1] != nullptr)
            ii_dispatch[OP_STEP + 1](r, s);
        uint16_t op = ii_opcode(s->ip);
        (op < II_OPCODES ? ii_dispatch[op] : ii_missing)(r, s);
    }
    if ((s->flags & II_FAILED) != 0)
        return 0;
    pi_restore_saves(&s->saved);
    if (trace != 0)
        TRACE_VORN(2310, static_cast<uint32_t>(trace), 602500, r->p, r, proc_ap(r));
    return 1;
}

}  // namespace

int ii_exec_state(ii_req* r, ii_state* s) {
    ii_start(r, s);
    return ii_run(r, s);
}

int ii_exec(ii_req* r) {
    ii_state s{};
    return ii_exec_state(r, &s);
}

int ii_resume(ii_req* r, ii_state* s) {
    s->flags = static_cast<uint8_t>(s->flags & ~(II_ENDED | II_FAILED));
    return ii_run(r, s);
}

void ii_unwind(ii_req* r, ii_state* s) {
    if (r->p != nullptr && r->p->dbg != nullptr) {
        r->p->dbg->pos[0] = 0xFFFFFFFF;
        r->p->dbg->pos[1] = 0xFFFFFFFF;
    }
    while (s->pending != nullptr) {
        ii_pending* it = s->pending;
        s->pending = it->next;
        if (it->word != nullptr)
            *it->word = 0;
        mm_free(it);
    }
}

void ii_set_cancel(pcb* p) {
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    if (e7 != nullptr)
        put_u16(e7, pdf::option, OPTION_CANCEL);
}

int ii_inst_err(ii_state* s, ii_req* r, uint32_t status) {
    if (status == II_ST_OVERFLOW && s->overflow_target != nullptr) {
        s->ip = s->overflow_target;
        return 0;
    }
    uint16_t key = 0;
    pcb* p = r->p;
    if (p != nullptr && ii_dbg.init(p, 1)) {
        if (p->dbg != nullptr) {
            p->dbg->in_error = 1;
            p->dbg->status = status;
        }
        while (ii_dbg.loop(r, s, &key) && key == 100) {
        }
        if (p->dbg != nullptr) {
            if (p->dbg->in_error == 0)
                return 0;
            p->dbg->in_error = 0;
        }
    }
    ii_unwind(r, s);
    if (key == OPTION_CANCEL) {
        ii_set_cancel(p);
        os_jump(TRAP_CANCEL);
    }
    // The block ends with 300540 whatever the error was: the error itself
    // is shown first, with the process and the event point it stopped.
    if (pi_err_display != nullptr) {
        std::string line = "Instruction error " + std::to_string(status);
        if (p != nullptr)
            line += " in " + pi_proc_text(p->rec + pcb_rec::ap.off, p->rec + pcb_rec::ver.off,
                                          p->rec[pcb_rec::ptype], p->rec + pcb_rec::name.off, pcb_rec::name.len);
        if (r->evt != 0)
            line += ", event point " + std::to_string(r->evt);
        ii_err_dspl(p, line + ": " + la_text(status));
    }
    os_jump(II_ST_OVERFLOW);
}

void ii_trap_evt(void* arg) {
    auto* b = static_cast<ii_trap_blk*>(arg);
    b->result = II_EXEC_EVT(b->p, b->evt, b->r);
}

int II_EXEC_MISC(pcb* p, int16_t evt, ii_req* r, uint32_t code) {
    if (ii_no_code(code))
        return 0;
    r->p = p;
    r->code = code;
    r->errors = 0;
    r->warnings = 0;
    r->evt = evt;
    r->err_file = p->err_file;
    r->err_word = p->err_word;
    r->zero = 0;
    r->inst = p->module != nullptr ? p->module->inst_req() : nullptr;
    ii_exec(r);
    return 1;
}

int II_EXEC_EVT(pcb* p, int16_t evt, ii_req* r) {
    if (p == nullptr || p->module == nullptr || evt < 1 || evt > 11)
        return 0;
    return II_EXEC_MISC(p, evt, r, em_evt_code(p->module, evt));
}

int II_EXEC_EVT_A(pcb* p, const uint8_t* cchld, int16_t evt, ii_req* r) {
    if (p == nullptr || cchld == nullptr || (evt != 61 && evt != 62))
        return 0;
    return II_EXEC_MISC(p, evt, r, get_u32(cchld, evt == 61 ? cchld_rec::evt61 : cchld_rec::evt62));
}

int II_EXEC_EVT_C(pcb* p, int16_t evt, ii_req* r) {
    if (p == nullptr || p->image_rec == nullptr || evt < cimg_rec::first_evt ||
        evt >= cimg_rec::first_evt + cimg_rec::evts)
        return 0;
    return II_EXEC_MISC(p, evt, r,
                        get_u32(p->image_rec, cimg_rec::evt + 4 * static_cast<std::size_t>(evt - cimg_rec::first_evt)));
}

// ---------------------------------------------------------------------------
// Start-up.
// ---------------------------------------------------------------------------

void ii_init() {
    if (ii_trace_file != nullptr) {
        std::fclose(ii_trace_file);
        ii_trace_file = nullptr;
    }
    if (const char* t = std::getenv("VORN_INST_TRACE"); t != nullptr && *t != '\0')
        ii_trace_file = ss_open_private(t, false);
    ii_pool = mm_create_pool(" IIPOOL    ", com->sess_scope);
    ii_ifns_init();

    static fdb err_fdb;
    INIT_ERR_FDB(&err_fdb);
    if (FM_CREATE(&err_fdb, com->sess_scope, 0, 0, 15, 15) != 1)
        checkstat(err_fdb.status, "can't create ERROR DISPLAY file", MODULE, __LINE__);

    for (ii_handler& h : ii_dispatch)
        h = ii_missing;
    std::memset(op_len, 0, sizeof op_len);
    std::memset(op_len_fn, 0, sizeof op_len_fn);
    ii_install_file();
    ii_install_image();
    ii_install_test();
    ii_install_math();
    ii_install_cnv();
    ii_install_misc();
    ii_install_ctl();
    ii_install_call();
    ii_install_move();
    ii_install_date();
    ii_install_fld();
    ii_install_scan();
    ii_install_trans();

    com->no_db_traps = std::getenv("VORN_DB_TRAPS") != nullptr ? 0 : 1;
}
