// File instructions: existence, create, scratch, open and close of the
// files a process declares, the record operations on them, key ranges (BEG
// AT / END AT) and read loops (BEG READ ... END READ).
//
// A handler works on the file area of the file (pi_dlf, a data area of the
// process reached through a relocated slot handle) and calls the file
// manager with it.  A failed operation sets F at the instruction's truth
// shift, stores the status in the process's status field and, by the
// statement's failure mode, records a warning or an error or aborts the
// process level.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "files/fm.h"
#include "files/fmxlate.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"

namespace {
constexpr const char* MODULE = "IIFILE";

// Operand layouts.  The record lengths of the fixed-length instructions are
// the opcode list's; an instruction with a field map or with range segments
// is its fixed part and then the map or the segments.
namespace if_exist {
constexpr std::size_t shift = 4;      // u32 truth shift
constexpr std::size_t file = 8;       // data-area slot of the file area
constexpr std::size_t mode = 12;      // u8 failure mode
constexpr std::size_t undefined = 13;  // u8: the process does not define the file
}  // namespace if_exist
namespace create_op {
constexpr std::size_t shift = 4;
constexpr std::size_t file = 8;
constexpr std::size_t share = 12;   // u8 share option '0' or '1'
constexpr std::size_t mode = 13;    // u8 failure mode
constexpr std::size_t memory = 14;  // u8 memory option: 1, 2, 3 or blank
}  // namespace create_op
namespace scratch_op {
constexpr std::size_t shift = 4;
constexpr std::size_t file = 8;
constexpr std::size_t mode = 12;
constexpr std::size_t memory = 13;  // '1': the memory file
}  // namespace scratch_op
namespace open_op {
constexpr std::size_t shift = 4;
constexpr std::size_t file = 8;
constexpr std::size_t path = 12;    // slot of the path file (application "0DO"), else 0
constexpr std::size_t share = 16;   // u8 share option '0' or '1'
constexpr std::size_t mode = 17;    // u8 failure mode
constexpr std::size_t memory = 18;  // u8 memory option '1' or '0'
}  // namespace open_op
namespace close_op {
constexpr std::size_t file = 4;
constexpr std::size_t keep = 8;  // u8 close option: '1' keeps the file's request
}  // namespace close_op
namespace delete_op {
constexpr std::size_t file = 4;
}  // namespace delete_op
namespace write_op {  // WRITE and REWRITE
constexpr std::size_t shift = 4;
constexpr std::size_t file = 8;
constexpr std::size_t mode = 12;      // u8 failure mode
constexpr std::size_t map_size = 16;  // u16 bytes of the field map's pairs
constexpr std::size_t map = 20;       // field map
constexpr uint16_t fixed = 24;
}  // namespace write_op
// Operands that no handler reads are named as well (marked maybe_unused),
// so that each layout is whole for whoever writes the instruction.
namespace read_op {
constexpr std::size_t shift = 4;
constexpr std::size_t file = 8;
constexpr std::size_t kf_len = 12;   // u16 key-field length
[[maybe_unused]] constexpr std::size_t kf_off = 14;   // u16 key-field offset
constexpr std::size_t key_no = 16;   // u8
constexpr std::size_t kf_type = 17;  // u8 key-field element type
constexpr std::size_t flags = 20;    // u32 access flags
constexpr std::size_t mode = 24;     // u8 failure mode
constexpr std::size_t map_size = 28;
constexpr std::size_t map = 32;
constexpr uint16_t fixed = 36;
}  // namespace read_op
namespace readnext_op {
constexpr std::size_t shift = 4;
constexpr std::size_t file = 8;
constexpr std::size_t loop = 12;     // slot of the read-loop area (relocated, not used)
[[maybe_unused]] constexpr std::size_t kf_len = 16;   // u16
[[maybe_unused]] constexpr std::size_t kf_off = 18;   // u16
[[maybe_unused]] constexpr std::size_t key_opt = 20;  // u8 '0' a key field named, '1' not
constexpr std::size_t key_no = 21;   // u8, 0 without a key field
constexpr std::size_t flags = 24;    // u32 access flags
constexpr std::size_t mode = 28;     // u8 failure mode
constexpr std::size_t map_size = 32;
constexpr std::size_t map = 36;
constexpr uint16_t fixed = 40;
}  // namespace readnext_op
namespace range_op {  // BEG_AT and END_AT
constexpr std::size_t file = 4;
constexpr std::size_t key_len = 8;  // u16
constexpr std::size_t mode = 12;    // u32: BEG_AT the start access flags, END_AT the end mode
constexpr std::size_t segs = 16;    // u8 segment count k
constexpr std::size_t single = 17;  // u8: the key is the first key-length bytes of register 1
constexpr std::size_t seg = 18;     // k segments (range_seg)
constexpr uint16_t fixed = 20;
}  // namespace range_op
namespace range_seg {  // a segment of the key, from operand register 1
constexpr std::size_t off = 2;  // u16 offset in the register's value
constexpr std::size_t len = 4;  // u16
constexpr std::size_t size = 8;
}  // namespace range_seg
namespace beg_read_start {
constexpr std::size_t file = 4;
constexpr std::size_t loop = 8;     // slot of the read-loop area
[[maybe_unused]] constexpr std::size_t kf_len = 12;  // u16
constexpr std::size_t kf_off = 14;  // u16
constexpr std::size_t key_no = 16;  // u8
constexpr std::size_t map_size = 20;
constexpr std::size_t map = 24;
constexpr uint16_t fixed = 28;
}  // namespace beg_read_start
namespace beg_read {
constexpr std::size_t file = 4;
constexpr std::size_t loop = 8;
constexpr std::size_t after = 12;  // code reference of the instruction after the matching END_READ
constexpr std::size_t flags = 16;  // u32 access flags
constexpr std::size_t map_size = 20;
constexpr std::size_t map = 24;
constexpr uint16_t fixed = 28;
}  // namespace beg_read
namespace end_read {
constexpr std::size_t loop = 4;
constexpr std::size_t map_size = 8;
constexpr uint16_t fixed = 16;
}  // namespace end_read
// Shared steps read these operands at one offset for several instructions.
static_assert(create_op::file == open_op::file && read_op::shift == readnext_op::shift &&
              beg_read_start::file == beg_read::file && beg_read_start::loop == beg_read::loop);

// Statuses the instructions raise themselves.
enum : uint32_t {
    ST_UNDEFINED = 200180,   // the process does not define the file
    ST_END = 200360,         // past the end of the range
    ST_FLD_SECR = 200450,    // field security refuses the record
    ST_HELD = 200520,
    ST_LOCKED = 200530,
    ST_NOT_HELD = 200580,
    ST_LOCK_WAIT = 200660,   // the wait for a lock ended
    ST_NOT_OPEN = 300300,
    ST_NO_LOOP = 300380,
    MSG_LOCK_WAIT = 300290,
};

constexpr uint32_t NO_SECS = 0xFFFFFFFF;
constexpr uint32_t CLOSE_KEEP = 1024;
constexpr uint32_t CLOSE_RELEASE = 2048;
constexpr uint32_t AF_TRANSACTION = 0x10000;
constexpr uint8_t ELEM_BINARY = 5;
constexpr std::size_t MSG_WIDTH = 79;

// ---------------------------------------------------------------------------
// Operands.
// ---------------------------------------------------------------------------

// The file area or read-loop area behind a relocated slot operand; a slot
// that names no area is a bad operand.
template <typename T>
T* area_at(ii_req* r, ii_state* s, std::size_t off) {
    uint8_t* base = ii_slot_base(r, get_u32(s->ip, off));
    if (base == nullptr)
        ii_inst_err(s, r, II_ST_OVERFLOW);
    return reinterpret_cast<T*>(base);
}

// The field map of an instruction whose u16 map size lies at `size_off`
// and whose pairs start at `map_off`; null when the statement named no field.
const uint8_t* field_map(const uint8_t* ip, std::size_t size_off, std::size_t map_off) {
    return get_u16(ip, size_off) != 0 ? ip + map_off : nullptr;
}

// Length of an instruction with a field map: the fixed part, whose last 4
// bytes begin the map, and n bytes of pairs before the map's end pair (a
// pair of length 0, up to which the file layer reads the map).  A size that
// is not whole pairs, one that runs beyond a record, or a map without its
// end pair is bad (0).
template <uint16_t FIXED, std::size_t SIZE_OFF>
uint16_t map_len(const uint8_t* ip) {
    const uint32_t n = get_u16(ip, SIZE_OFF);
    if (n % 4 != 0 || FIXED + n > INST_REC_ROOM || get_u16(ip, FIXED - 4 + n + 2) != 0)
        return 0;
    return static_cast<uint16_t>(FIXED + n);
}
static_assert(write_op::map + 4 == write_op::fixed && read_op::map + 4 == read_op::fixed &&
              readnext_op::map + 4 == readnext_op::fixed && beg_read_start::map + 4 == beg_read_start::fixed &&
              beg_read::map + 4 == beg_read::fixed);

constexpr ii_len_fn write_len = map_len<write_op::fixed, write_op::map_size>;
constexpr ii_len_fn read_len = map_len<read_op::fixed, read_op::map_size>;
constexpr ii_len_fn readnext_len = map_len<readnext_op::fixed, readnext_op::map_size>;
constexpr ii_len_fn beg_read_start_len = map_len<beg_read_start::fixed, beg_read_start::map_size>;
constexpr ii_len_fn beg_read_len = map_len<beg_read::fixed, beg_read::map_size>;
constexpr ii_len_fn end_read_len = map_len<end_read::fixed, end_read::map_size>;

uint16_t range_len(const uint8_t* ip) {
    const uint32_t k = ip[range_op::segs];
    const uint32_t len = range_op::fixed + range_seg::size * k;
    return len > INST_REC_ROOM ? 0 : static_cast<uint16_t>(len);
}

bool file_open(const pi_dlf* d) { return d->open_req != nullptr && fm_cur_strm(d->open_req) != nullptr; }

// ---------------------------------------------------------------------------
// Predefined fields.
// ---------------------------------------------------------------------------

bool blank(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}

void set_status(pcb* p, uint32_t status) {
    if (uint8_t* e11 = pdf_area(p, pdf::IDENT))
        put_u32(e11, pdf::id_status, status);
}

uint8_t commit_mode(const pcb* p) {
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    return e11 != nullptr ? e11[pdf::id_commit_mode] : 0;
}

// Takes a one-shot field into `out` when it is not blank and blanks it.
bool take_one_shot(uint8_t* area, Field f, char* out) {
    if (area == nullptr || blank(area + f.off, f.len))
        return false;
    std::memcpy(out, area + f.off, f.len);
    std::memset(area + f.off, ' ', f.len);
    return true;
}

bool ap_is(const char* ap, const char* which) { return std::memcmp(ap, which, 3) == 0; }
bool sys_ap(const char* ap) { return ap_is(ap, "0SU") || ap_is(ap, "0SA") || ap_is(ap, "0DB"); }

// ---------------------------------------------------------------------------
// Descriptors.
// ---------------------------------------------------------------------------

// The identity of a declared file as the process sees it: the design
// application of "0AD" files, the database of the process or of the
// one-shot NEXT DATABASE, and the one-shot fields blanked once used.
void apply_ident(pcb* p, fdb* f) {
    uint8_t* e7 = pdf_area(p, pdf::RUN);
    uint8_t* e11 = pdf_area(p, pdf::IDENT);
    if (ap_is(f->ap, "0AD")) {
        if (!take_one_shot(e7, pdf::next_ap, f->src_ap) && e11 != nullptr)
            std::memcpy(f->src_ap, e11 + pdf::id_design_ap.off, 3);
        if (!take_one_shot(e7, pdf::next_ver, f->src_ver) && e11 != nullptr)
            std::memcpy(f->src_ver, e11 + pdf::id_design_ver.off, 2);
        if (IS_BOB_AP(f->src_ap))
            std::memcpy(f->src_ver, "00", 2);
    } else if (!sys_ap(f->ap) && !ap_is(f->ap, "0LA")) {
        if ((f->open_flags & OF_TEMP) != 0 || f->kind == FDB_KIND_MEMORY)
            std::memset(f->db, ' ', 3);
        else if (!take_one_shot(e7, pdf::next_db, f->db) && e11 != nullptr)
            std::memcpy(f->db, e11 + pdf::id_db.off, 3);
    }
    if (!blank(reinterpret_cast<const uint8_t*>(f->src_ap), 3) &&
        blank(reinterpret_cast<const uint8_t*>(f->src_ver), 2))
        std::memcpy(f->src_ver, "00", 2);
    if (f->kind == FDB_KIND_MEMORY)
        std::memset(f->db, ' ', 3);
    if (e7 != nullptr && !blank(e7 + pdf::next_oneshot.off, pdf::next_oneshot.len))
        std::memset(e7 + pdf::next_oneshot.off, ' ', pdf::next_oneshot.len);
}

// The compiled file record of a file area.
pi_cfi* cfi_of(ii_req* r, const pi_dlf* d) {
    pi_cfi* c = pi_get_cfi(r->p != nullptr ? r->p->module : nullptr, d->cfi_key);
    if (c == nullptr)
        os_report(MODULE, __LINE__, "cfi_of() - the file area names no compiled file");
    return c;
}

// A temporary file belongs to the owner scope of its file area; the
// instructions that open it pass the temporary bit on.
uint32_t temp_flag(const pi_cfi* c, const pi_dlf* d, fdb* f) {
    if ((c->f.open_flags & OF_TEMP) == 0)
        return 0;
    f->scope = d->owner_scope;
    return OF_TEMP;
}

// Builds the descriptor of a declared file: the compiled one, the identity
// rules and the scope of a temporary file.
bool build_fdb(ii_req* r, const pi_dlf* d, fdb* f, uint32_t* temp) {
    pi_cfi* c = cfi_of(r, d);
    if (c == nullptr)
        return false;
    *f = c->f;
    apply_ident(r->p, f);
    *temp = temp_flag(c, d, f);
    return true;
}

// ---------------------------------------------------------------------------
// Failures.
// ---------------------------------------------------------------------------

// Leaves the process level with an abort (trap code 3) after CANCEL was
// stored in OPTION.
[[noreturn]] void abort_level(ii_req* r, ii_state* s) {
    ii_set_cancel(r->p);
    ii_unwind(r, s);
    os_jump(3);
}

std::string file_text(const arb* a, const pi_dlf* d) {
    if (a != nullptr)
        if (const uint8_t* id = fm_get_fms_info(const_cast<arb*>(a)))
            return std::string(reinterpret_cast<const char*>(id) + fdb_rec::name, 8);
    if (d != nullptr && d->cfi_key != nullptr)
        return std::string(reinterpret_cast<const char*>(d->cfi_key) + 3, 8);
    return std::string(8, ' ');
}

// The text of a message number, without trailing blanks.
std::string msg_text(uint32_t msg) {
    char text[MSG_WIDTH];
    std::memset(text, ' ', MSG_WIDTH);
    len_buf lb{static_cast<uint16_t>(MSG_WIDTH), text};
    la_xlate(msg, &lb, nullptr);
    return std::string(text, ut_buflen(text, MSG_WIDTH));
}

// The failure report: F at the shift, the status, and by the failure mode a
// warning, an error, or the message window and the abort of the level.
void fail(ii_req* r, ii_state* s, uint32_t shift, uint32_t status, uint8_t mode, const pi_dlf* d) {
    SET_TF_FLAG(TF_FALSE, shift, s->truth);
    set_status(r->p, status);
    const std::string text = msg_text(status);
    switch (mode) {
    case 1: add_wrn_err(r->p, text.c_str(), 1); break;
    case 2: add_wrn_err(r->p, text.c_str(), 2); break;
    case 3:
        mini_scr(r, status, file_text(d != nullptr ? d->open_req : nullptr, d).c_str());
        abort_level(r, s);
    default: break;
    }
}

bool lock_status(uint32_t st) { return st == ST_HELD || st == ST_LOCKED || st == ST_LOCK_WAIT; }

// CREATE and OPEN after a lock wait that ended (200660): the message
// window when no TIMEOUT seconds are set (CANCEL aborts the level), then
// the TIMEOUT target or the next instruction.
void lock_wait_end(ii_req* r, ii_state* s, uint32_t shift, uint16_t len, const pi_dlf* d) {
    SET_TF_FLAG(TF_FALSE, shift, s->truth);
    set_status(r->p, ST_LOCK_WAIT);
    if (s->timeout_secs == NO_SECS && mini_scr(r, MSG_LOCK_WAIT, file_text(nullptr, d).c_str()) == 1)
        abort_level(r, s);
    if (s->timeout_target != nullptr)
        s->ip = s->timeout_target;
    else
        ii_next(s, len);
}

// After a failed READ or READNEXT: the TIMEOUT target on a lock status,
// else the next instruction.
void next_or_timeout(ii_state* s, uint32_t status, uint16_t len) {
    if (lock_status(status) && s->timeout_target != nullptr)
        s->ip = s->timeout_target;
    else
        ii_next(s, len);
}

// ---------------------------------------------------------------------------
// Reads.
// ---------------------------------------------------------------------------

bool primary_file(const pcb* p, const arb* a) {
    const em* m = p->module;
    const uint8_t* id = fm_get_fms_info(const_cast<arb*>(a));
    return m != nullptr && id != nullptr && std::memcmp(id + fdb_rec::ap, m->hdr + em_hdr::pcf_ap.off, 3) == 0 &&
           std::memcmp(id + fdb_rec::name, m->hdr + em_hdr::pcf_name.off, 8) == 0;
}

// The process's pool, made at the process level (the session level for a
// process without one) on first use.
mm_pool* proc_pool(pcb* p) {
    if (p->pool == nullptr)
        p->pool = mm_create_pool(" PIPOOL    ", p->level != 0 ? p->level : com->sess_scope);
    return p->pool;
}

// A Query keeps the key of the primary file's record read at event point 2.
void save_last_key(ii_req* r, arb* a) {
    pcb* p = r->p;
    if (p == nullptr || p->ptype() != PT_QUERY || r->evt != 2 || !primary_file(p, a))
        return;
    const uint16_t need = fm_key_len(fm_cur_pfb(a), a->key_no);
    if (need == 0)
        return;
    if (p->last_key == nullptr || p->last_key_cap < need) {
        auto* buf = static_cast<uint8_t*>(mm_alloc(proc_pool(p), need));
        if (p->last_key != nullptr)
            mm_free(p->last_key);
        p->last_key = buf;
        p->last_key_cap = need;
    }
    uint8_t* saved_key = a->key;
    const uint16_t saved_len = a->key_len;
    a->key = p->last_key;
    a->key_len = 0;
    p->last_key_len = fm_cmprs(a);
    a->key = saved_key;
    a->key_len = saved_len;
}

bool secr_allows(ii_req* r, const pi_dlf* d, const arb* a) {
    const pi_cfi* c = pi_get_cfi(r->p->module, d->cfi_key);
    return c == nullptr || pi_chk_fld_secr(r->p, a->rec, c->secr_off) != 0;
}

void hold_if_locked(pi_dlf* d, arb* a, uint32_t flags) {
    if ((flags & (AF_HOLD | AF_UPDATE)) != 0)
        d->held = a;
}

// ---------------------------------------------------------------------------
// IF_EXIST, CREATE, SCRATCH, OPEN, CLOSE.
// ---------------------------------------------------------------------------

// The file area of CREATE or OPEN and its compiled file record; null once the
// instruction-error path has been taken.
pi_cfi* declared_file(ii_req* r, ii_state* s, pi_dlf** d) {
    *d = area_at<pi_dlf>(r, s, create_op::file);
    if (*d == nullptr)
        return nullptr;
    pi_cfi* c = cfi_of(r, *d);
    if (c == nullptr)
        ii_inst_err(s, r, II_ST_OVERFLOW);
    return c;
}

// The share mode of CREATE and OPEN by their share option: 15 for '1',
// else 1.
uint8_t share_of(uint8_t option) { return option == '1' ? 15 : 1; }

// After a CREATE or OPEN that worked: T, the file area's request and the
// compiled record area on it.
void opened(ii_state* s, uint32_t shift, pi_dlf* d, const pi_cfi* c, arb* req) {
    SET_TF_FLAG(TF_TRUE, shift, s->truth);
    d->open_req = req;
    if (c->rec != nullptr)
        d->open_req->rec = c->rec;
}

// Closes the file of a file area when it is open; nothing stays held.
void close_file(pi_dlf* d, uint32_t how) {
    if (!file_open(d))
        return;
    d->held = nullptr;
    FM_CLOSE(d->open_req, how);
}

void inst_if_exist(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, if_exist::shift);
    const uint8_t mode = s->ip[if_exist::mode];
    auto* d = area_at<pi_dlf>(r, s, if_exist::file);
    if (d == nullptr)
        return;
    if (s->ip[if_exist::undefined] != 0) {
        fail(r, s, shift, ST_UNDEFINED, mode, d);
    } else {
        fdb f;
        uint32_t temp = 0;
        if (!build_fdb(r, d, &f, &temp))
            return (void)ii_inst_err(s, r, II_ST_OVERFLOW);
        f.open_flags = (f.open_flags & ~OF_TEMP) | temp;
        if (fm_locate(&f) == 1)
            SET_TF_FLAG(TF_TRUE, shift, s->truth);
        else
            fail(r, s, shift, f.status, mode, d);
    }
    ii_next(s, ii_op_len(OP_IF_EXIST));
}

// The size hint of a file from its SYSDIR record; 0 when there is none.
uint32_t sysdir_hint(const fdb* f) {
    if (!fm_sysdir_present())
        return 0;
    fdb sd;
    fdb_keys k;
    INIT_DSYSDIR_FDB(&sd, &k);
    if (FM_OPEN(&sd, com->sess_scope, OF_NO_SYSDIR, 15, 15) != 1)
        return 0;
    arb* a = sd.req;
    // Only application "0LA" is keyed by its version here.
    uint8_t rec[sysdir_rec::size] = {};
    fm_sysdir_key(rec, *f, f->db, ap_is(f->ap, "0LA") ? f->ver : nullptr);
    PROTO_FULL(a, 0, rec);
    a->flags = AF_EXACT;
    // The word after the key (the link word) is the hint.
    const uint32_t hint = fm_read(a) == 1 ? get_u32(rec, sysdir_rec::link) : 0;
    a->rec = nullptr;
    FM_CLOSE(a, 0);
    return hint;
}

// Fills a new memory file from the disk file's request, leaving the record
// area as it was.
void copy_records(arb* disk, arb* mem) {
    std::string saved(reinterpret_cast<const char*>(mem->rec), mem->rec_len);
    fm_del_all(mem);
    disk->rec = mem->rec;
    disk->flags = AF_FIRST;
    disk->key_no = 0;
    if (fm_start(disk) == 1) {
        for (;;) {
            disk->flags = 0;
            disk->data_len = 0;
            if (fm_rdnxt(disk) != 1)
                break;
            mem->data_len = disk->data_len;
            mem->flags = 0;
            if (fm_write(mem) != 1)
                break;
        }
    }
    disk->rec = nullptr;
    FM_CLOSE(disk, 0);
    mem->data_len = 0;
    mem->flags = AF_FIRST;
    mem->key_no = 0;
    fm_start(mem);
    std::memcpy(mem->rec, saved.data(), saved.size());
}

void inst_create(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, create_op::shift);
    const uint8_t share_opt = s->ip[create_op::share];
    const uint8_t mode = s->ip[create_op::mode];
    const uint8_t mem_opt = s->ip[create_op::memory];
    pi_dlf* d = nullptr;
    pi_cfi* c = declared_file(r, s, &d);
    if (c == nullptr)
        return;
    fdb f = c->f;
    arb* disk = nullptr;
    if (mem_opt == 1 || mem_opt == 2 || mem_opt == '1' || mem_opt == '2') {
        fdb from = c->f;
        if (d->open_req != nullptr)
            fm_same_fi(&from, d->open_req);
        from.req = nullptr;
        if (FM_OPEN(&from, com->mark_scope, 0, 15, 15) == 1)
            disk = from.req;
        f.kind = FDB_KIND_MEMORY;
    } else if (mem_opt == 3 || mem_opt == '3') {
        f.kind = FDB_KIND_MEMORY;
    }
    apply_ident(r->p, &f);
    uint32_t flags = OF_KEEP_OPEN | OF_JOIN | temp_flag(c, d, &f);
    if (sys_ap(f.ap))
        flags |= OF_UNIQUE;
    const uint32_t hint = sysdir_hint(&f);
    f.req = d->open_req;
    if (FM_CREATE(&f, d->scope, hint, flags, f.access, share_of(share_opt)) == 1) {
        opened(s, shift, d, c, f.req);
        if (disk != nullptr)
            copy_records(disk, d->open_req);
        ii_next(s, ii_op_len(OP_CREATE));
        return;
    }
    // The disk file opened for the copy goes with the failed create.
    if (disk != nullptr)
        FM_CLOSE(disk, 0);
    if (f.status == ST_LOCK_WAIT)
        return lock_wait_end(r, s, shift, ii_op_len(OP_CREATE), d);
    fail(r, s, shift, f.status, mode, d);
    ii_next(s, ii_op_len(OP_CREATE));
}

void inst_scratch(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, scratch_op::shift);
    const uint8_t mode = s->ip[scratch_op::mode];
    auto* d = area_at<pi_dlf>(r, s, scratch_op::file);
    if (d == nullptr)
        return;
    close_file(d, CLOSE_KEEP);
    fdb f;
    uint32_t temp = 0;
    if (!build_fdb(r, d, &f, &temp))
        return (void)ii_inst_err(s, r, II_ST_OVERFLOW);
    if (s->ip[scratch_op::memory] == '1')
        f.kind = FDB_KIND_MEMORY;
    const uint32_t compiled = f.open_flags;
    if (FM_SCRATCH(&f, compiled) == 1 || f.status == FM_ST_NOT_FOUND)
        SET_TF_FLAG(TF_TRUE, shift, s->truth);
    else
        fail(r, s, shift, f.status, mode, d);
    ii_next(s, ii_op_len(OP_SCRATCH));
}

// The current record of the path file an OPEN names (the old layout's
// "OLDPATH " of "0LA"): the record of its request while it is open, else
// its record area, which the process's statements fill.
const uint8_t* path_record(ii_req* r, ii_state* s) {
    if (get_u32(s->ip, open_op::path) == 0)
        return nullptr;
    auto* path = area_at<pi_dlf>(r, s, open_op::path);
    if (path == nullptr)
        return nullptr;
    if (path->open_req != nullptr && path->open_req->rec != nullptr)
        return path->open_req->rec;
    if (path->cfi_key == nullptr)
        return nullptr;
    return pi_find_fld_addr(r->p, reinterpret_cast<const char*>(path->cfi_key),
                            reinterpret_cast<const char*>(path->cfi_key + 3));
}

void inst_open(ii_req* r, ii_state* s) {
    const uint32_t shift = get_u32(s->ip, open_op::shift);
    const uint8_t share_opt = s->ip[open_op::share];
    const uint8_t mode = s->ip[open_op::mode];
    pi_dlf* d = nullptr;
    pi_cfi* c = declared_file(r, s, &d);
    if (c == nullptr)
        return;
    fdb f = c->f;
    if (s->ip[open_op::memory] == '1')
        f.kind = FDB_KIND_MEMORY;
    if (ap_is(f.ap, "0DO")) {
        // The path file's current record names the file: its first 28
        // bytes are the descriptor's identity.
        if (const uint8_t* id = path_record(r, s))
            fdb_set_ident(&f, id);
    } else {
        apply_ident(r->p, &f);
    }
    uint32_t flags = OF_JOIN | temp_flag(c, d, &f);
    if (sys_ap(f.ap) || ap_is(f.ap, "0LA"))
        flags |= OF_NO_SYSDIR;
    f.req = d->open_req;
    const int ok = FM_OPEN(&f, d->scope, flags, f.access, share_of(share_opt));
    if (ok == 1) {
        opened(s, shift, d, c, f.req);
        // A primary file that its process opens itself gets the primary
        // request now, so the runner reads it as if the start had opened it.
        if (r->p != nullptr && r->p->pcf_dlf == d && r->p->pcf_req == nullptr)
            pi_start_primary(r->p);
        if (c->lang_dep != 0) {
            const uint8_t* e7 = pdf_area(r->p, pdf::RUN);
            char lang[3];
            if (e7 != nullptr && !blank(e7 + pdf::next_lang.off, 3))
                std::memcpy(lang, e7 + pdf::next_lang.off, 3);
            else if (!blank(r->p->rec + pcb_rec::lang.off, 3))
                std::memcpy(lang, r->p->rec + pcb_rec::lang.off, 3);
            else
                std::memcpy(lang, "ENG", 3);
            fm_set_ap_ver(d->open_req, "ENG", lang);
        }
    }
    if (uint8_t* e7 = pdf_area(r->p, pdf::RUN))
        std::memset(e7 + pdf::next_lang.off, ' ', 3);
    if (ok != 1) {
        if (f.status == ST_LOCK_WAIT)
            return lock_wait_end(r, s, shift, ii_op_len(OP_OPEN), d);
        fail(r, s, shift, f.status, mode, d);
    }
    ii_next(s, ii_op_len(OP_OPEN));
}

void inst_close(ii_req* r, ii_state* s) {
    auto* d = area_at<pi_dlf>(r, s, close_op::file);
    if (d == nullptr)
        return;
    close_file(d, s->ip[close_op::keep] == '1' ? CLOSE_KEEP : CLOSE_RELEASE);
    ii_next(s, ii_op_len(OP_CLOSE));
}

// ---------------------------------------------------------------------------
// WRITE, REWRITE, DELETE.
// ---------------------------------------------------------------------------

void transaction_flag(const pcb* p, arb* a) {
    const uint8_t m = commit_mode(p);
    a->flags = (m == 2 || m == 3 || m == 4) ? AF_TRANSACTION : 0;
}

// WRITE and REWRITE of the request `a` by `op`: the transaction flag and
// the field map for the call, nothing held afterwards, then T or the
// failure.  A REWRITE the file manager finds without a held record
// (`not_held_err`) is an instruction error.
void store(ii_req* r, ii_state* s, pi_dlf* d, arb* a, int (*op)(arb*), bool not_held_err) {
    const uint32_t shift = get_u32(s->ip, write_op::shift);
    a->data_len = 0;
    transaction_flag(r->p, a);
    a->fld_map = field_map(s->ip, write_op::map_size, write_op::map);
    const int ok = op(a);
    a->fld_map = nullptr;
    d->held = nullptr;
    if (ok != 1 && not_held_err && a->status == ST_NOT_HELD)
        return (void)ii_inst_err(s, r, ST_NOT_HELD);
    if (ok == 1)
        SET_TF_FLAG(TF_TRUE, shift, s->truth);
    else
        fail(r, s, shift, a->status, s->ip[write_op::mode], d);
    ii_next(s, map_len<write_op::fixed, write_op::map_size>(s->ip));
}

void inst_write(ii_req* r, ii_state* s) {
    auto* d = area_at<pi_dlf>(r, s, write_op::file);
    if (d == nullptr)
        return;
    if (!file_open(d))
        return (void)ii_inst_err(s, r, ST_NOT_OPEN);
    store(r, s, d, d->open_req, fm_write, false);
}

void inst_rewrite(ii_req* r, ii_state* s) {
    auto* d = area_at<pi_dlf>(r, s, write_op::file);
    if (d == nullptr)
        return;
    if (d->held == nullptr)
        return (void)ii_inst_err(s, r, ST_NOT_HELD);
    store(r, s, d, d->held, fm_rewrite, true);
}

void inst_delete(ii_req* r, ii_state* s) {
    auto* d = area_at<pi_dlf>(r, s, delete_op::file);
    if (d == nullptr)
        return;
    arb* a = d->held;
    if (a == nullptr)
        return (void)ii_inst_err(s, r, ST_NOT_HELD);
    a->lock_wait = s->timeout_secs;
    transaction_flag(r->p, a);
    if (fm_del(a) != 1)
        return (void)ii_inst_err(s, r, a->status);
    d->held = nullptr;
    ii_next(s, ii_op_len(OP_DELETE));
}

// ---------------------------------------------------------------------------
// READ, READNEXT.
// ---------------------------------------------------------------------------

// The end of a READ or READNEXT: on success the hold, T and the next
// instruction; else the failure and the TIMEOUT target or the next one.
void read_done(ii_req* r, ii_state* s, pi_dlf* d, arb* a, bool ok, uint32_t flags, uint32_t status, uint8_t mode,
               uint16_t len) {
    const uint32_t shift = get_u32(s->ip, read_op::shift);
    if (ok) {
        hold_if_locked(d, a, flags);
        SET_TF_FLAG(TF_TRUE, shift, s->truth);
        ii_next(s, len);
        return;
    }
    fail(r, s, shift, status, mode, d);
    next_or_timeout(s, status, len);
}

void inst_read(ii_req* r, ii_state* s) {
    auto* d = area_at<pi_dlf>(r, s, read_op::file);
    if (d == nullptr)
        return;
    if (!file_open(d))
        return (void)ii_inst_err(s, r, ST_NOT_OPEN);
    const uint16_t len = map_len<read_op::fixed, read_op::map_size>(s->ip);
    arb* a = d->open_req;
    const uint32_t flags = get_u32(s->ip, read_op::flags);
    a->flags = flags | AF_EXACT;
    const pfb* pf = fm_cur_pfb(a);
    const uint8_t org = pf != nullptr ? pf->org : uint8_t{FDB_ORG_KEYED};
    if (org == FDB_ORG_SINGLE) {
        a->rec_no = 1;
    } else if (org == FDB_ORG_KEYED) {
        a->key_no = s->ip[read_op::key_no];
        d->key_no = s->ip[read_op::key_no];
    } else {
        const uint8_t* v = s->reg[0];
        const uint16_t klen = get_u16(s->ip, read_op::kf_len);
        const uint8_t type = s->ip[read_op::kf_type];
        if (v == nullptr)
            a->rec_no = 0;
        else if (type == ELEM_BINARY && klen == 4)
            a->rec_no = get_u32(v, 0);
        else if (type == ELEM_BINARY && klen == 2)
            a->rec_no = get_u16(v, 0);
        else
            a->rec_no = v[0];
    }
    a->lock_wait = s->timeout_secs;
    a->data_len = 0;
    a->fld_map = field_map(s->ip, read_op::map_size, read_op::map);
    int ok = fm_read(a);
    a->fld_map = nullptr;
    uint32_t status = a->status;
    if (ok == 1) {
        save_last_key(r, a);
        if (!secr_allows(r, d, a)) {
            ok = 0;
            status = ST_FLD_SECR;
        }
    }
    read_done(r, s, d, a, ok == 1, flags, status, s->ip[read_op::mode], len);
}

void inst_readnext(ii_req* r, ii_state* s) {
    auto* d = area_at<pi_dlf>(r, s, readnext_op::file);
    if (d == nullptr)
        return;
    if (!file_open(d))
        return (void)ii_inst_err(s, r, ST_NOT_OPEN);
    const uint16_t len = map_len<readnext_op::fixed, readnext_op::map_size>(s->ip);
    const uint8_t key_no = s->ip[readnext_op::key_no];
    arb* a = d->open_req;
    if (d->end_len != 0) {
        d->act_end_len = d->end_len;
        d->act_end_mode = d->end_mode;
        d->end_len = 0;
    }
    a->fld_map = field_map(s->ip, readnext_op::map_size, readnext_op::map);
    int ok = 1;
    if (d->start_len != 0) {
        a->key_no = key_no;
        a->key = d->start_key;
        a->key_len = d->start_len;
        a->flags = d->start_flags | AF_EXPLICIT_KEY | AF_FAIL_IF_NONE;
        ok = fm_start(a);
        a->key = nullptr;
        a->key_len = 0;
        d->start_len = 0;
        d->key_no = key_no;
    } else if (key_no != d->key_no && d->act_end_len != 0) {
        a->key_no = key_no;
        a->flags = AF_FIRST;
        ok = fm_start(a);
        d->key_no = key_no;
    }
    const uint32_t flags = get_u32(s->ip, readnext_op::flags);
    uint32_t status = a->status;
    while (ok == 1) {
        a->flags = flags;
        a->lock_wait = s->timeout_secs;
        a->data_len = 0;
        if (fm_rdnxt(a) != 1) {
            ok = 0;
            status = a->status;
            break;
        }
        save_last_key(r, a);
        if (d->act_end_len != 0) {
            a->key_no = d->key_no;
            a->key = d->end_key;
            a->key_len = d->act_end_len;
            const int cmp = fm_key_cmp(a);
            a->key = nullptr;
            a->key_len = 0;
            if (cmp > 0 || (cmp == 0 && d->act_end_mode == 16)) {
                if ((flags & (AF_HOLD | AF_UPDATE)) != 0)
                    fm_release(a);
                ok = 0;
                status = ST_END;
                break;
            }
        }
        if (secr_allows(r, d, a))
            break;
    }
    a->fld_map = nullptr;
    if (ok != 1)
        d->act_end_len = 0;
    read_done(r, s, d, a, ok == 1, flags, status, s->ip[readnext_op::mode], len);
}

// ---------------------------------------------------------------------------
// BEG_AT, END_AT.
// ---------------------------------------------------------------------------

// Copies the key of a range end from operand register 1 into its buffer;
// the length of the key, or -1 when it does not fit.
int range_key(ii_req* r, ii_state* s, uint8_t** buf) {
    const uint16_t key_len = get_u16(s->ip, range_op::key_len);
    const uint8_t k = s->ip[range_op::segs];
    const bool single = s->ip[range_op::single] != 0;
    if (key_len > PI_RANGE_KEY)
        return -1;
    if (*buf == nullptr) {
        *buf = static_cast<uint8_t*>(mm_alloc(proc_pool(r->p), PI_RANGE_KEY));
        std::memset(*buf, 0, PI_RANGE_KEY);
    }
    const uint8_t* src = s->reg[0];
    if (src == nullptr)
        return key_len == 0 ? 0 : -1;
    if (single) {
        std::memcpy(*buf, src, key_len);
        return key_len;
    }
    std::size_t at = 0;
    for (uint8_t i = 0; i < k; ++i) {
        const uint8_t* seg = s->ip + range_op::seg + range_seg::size * i;
        const uint16_t off = get_u16(seg, range_seg::off), n = get_u16(seg, range_seg::len);
        if (at + n > PI_RANGE_KEY)
            return -1;
        std::memcpy(*buf + at, src + off, n);
        at += n;
    }
    return key_len;
}

// The file area of BEG_AT or END_AT with the key of its range end copied
// into the area's buffer `key` and its length in `n`; null once the
// instruction-error path has been taken.
pi_dlf* range_end(ii_req* r, ii_state* s, uint8_t* pi_dlf::*key, int* n) {
    auto* d = area_at<pi_dlf>(r, s, range_op::file);
    if (d == nullptr)
        return nullptr;
    *n = range_key(r, s, &(d->*key));
    if (*n < 0) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return nullptr;
    }
    return d;
}

void inst_beg_at(ii_req* r, ii_state* s) {
    int n = 0;
    pi_dlf* d = range_end(r, s, &pi_dlf::start_key, &n);
    if (d == nullptr)
        return;
    d->start_flags = get_u32(s->ip, range_op::mode);
    d->start_len = static_cast<uint16_t>(n);
    d->end_len = 0;
    d->act_end_len = 0;
    ii_next(s, range_len(s->ip));
}

void inst_end_at(ii_req* r, ii_state* s) {
    int n = 0;
    pi_dlf* d = range_end(r, s, &pi_dlf::end_key, &n);
    if (d == nullptr)
        return;
    d->act_end_len = 0;
    d->end_mode = get_u32(s->ip, range_op::mode);
    d->end_len = static_cast<uint16_t>(n);
    ii_next(s, range_len(s->ip));
}

// ---------------------------------------------------------------------------
// Read loops.
// ---------------------------------------------------------------------------

// Ends the loop's request: no longer held, detached.
void end_loop_req(pi_dlf* d, pi_rdl* l) {
    if (l->req == nullptr)
        return;
    if (d != nullptr && d->held == l->req)
        d->held = nullptr;
    fm_detach(l->req);
    l->req = nullptr;
}

// The pending-list entry that clears the loop's re-entry word when the code
// block is left abnormally; one per loop area.
void push_cleanup(ii_req* r, ii_state* s, pi_rdl* l, const pi_dlf* d) {
    for (ii_pending* it = s->pending; it != nullptr; it = it->next)
        if (it->word == &l->reentry)
            return;
    auto* e = static_cast<ii_pending*>(mm_alloc(ii_pool, sizeof(ii_pending)));
    const char* pname = r->p != nullptr ? reinterpret_cast<const char*>(r->p->rec + pcb_rec::name.off) : "";
    const std::string fname = file_text(nullptr, d);
    mm_label(e, "cleanup branch for %30.30s/%8.8s", pname, fname.c_str());
    e->word = &l->reentry;
    e->next = s->pending;
    s->pending = e;
}

// The file area and the read-loop area of BEG_READ_START and BEG_READ; false once the instruction-error path has
// been taken.
bool loop_areas(ii_req* r, ii_state* s, pi_dlf** d, pi_rdl** l) {
    *d = area_at<pi_dlf>(r, s, beg_read::file);
    if (*d == nullptr)
        return false;
    *l = area_at<pi_rdl>(r, s, beg_read::loop);
    return *l != nullptr;
}

void inst_beg_read_start(ii_req* r, ii_state* s) {
    pi_dlf* d = nullptr;
    pi_rdl* l = nullptr;
    if (!loop_areas(r, s, &d, &l))
        return;
    const uint16_t len = map_len<beg_read_start::fixed, beg_read_start::map_size>(s->ip);
    const uint16_t kf_off = get_u16(s->ip, beg_read_start::kf_off);  // the key field's length is not needed
    const uint8_t key_no = s->ip[beg_read_start::key_no];
    mm_pool* pool = proc_pool(r->p);
    fm_attach_desc ad = fm_fad;
    if (d->start_len != 0 || d->end_len != 0) {
        // The loop's one-range scan control block, from the process pool
        // once per loop area; the file manager copies it at the attach.
        if (l->range == nullptr)
            l->range = static_cast<scb*>(mm_alloc(pool, sizeof(scb)));
        scb* c = new (l->range) scb();
        c->type = 1;
        c->key_no = key_no;
        c->start_flags = d->start_flags;
        c->end_flags = d->end_mode;
        uint8_t* rec = file_open(d) ? d->open_req->rec : nullptr;
        if (d->start_len != 0) {
            c->start_len = d->start_len;
            c->start_key = d->start_key;
            if (rec != nullptr)
                c->start_part_end = rec + kf_off + d->start_len - 1;
        }
        if (d->end_len != 0) {
            c->end_len = d->end_len;
            c->end_key = d->end_key;
            if (rec != nullptr)
                c->end_part_end = rec + kf_off + d->end_len - 1;
        }
        ad.chain = c;
    } else {
        ad.chain = d->handed_scb;
        d->handed_scb = nullptr;
    }
    end_loop_req(d, l);
    arb* a = file_open(d) ? FM_ATTACH(d->open_req, &ad, r->p->level != 0 ? r->p->level : com->sess_scope) : nullptr;
    if (a == nullptr)
        return (void)ii_inst_err(s, r, ST_NOT_OPEN);
    l->req = a;
    a->rec_len = d->open_req->rec_len;
    a->rec = d->open_req->rec;
    a->flags = AF_FIRST;
    a->fld_map = field_map(s->ip, beg_read_start::map_size, beg_read_start::map);
    a->key_no = key_no;
    fm_start(a);
    a->fld_map = nullptr;
    d->start_len = 0;
    d->end_len = 0;
    d->act_end_len = 0;
    ii_next(s, len);
    push_cleanup(r, s, l, d);
    l->reentry = em_handle(r->p->module, s->ip);
}

void inst_beg_read(ii_req* r, ii_state* s) {
    pi_dlf* d = nullptr;
    pi_rdl* l = nullptr;
    if (!loop_areas(r, s, &d, &l))
        return;
    arb* a = l->req;
    if (a == nullptr)
        return (void)ii_inst_err(s, r, ST_NOT_OPEN);
    const uint32_t flags = get_u32(s->ip, beg_read::flags);
    int ok = 0;
    for (;;) {
        a->lock_wait = s->timeout_secs;
        a->flags = flags;
        a->data_len = 0;
        a->fld_map = field_map(s->ip, beg_read::map_size, beg_read::map);
        ok = fm_rdnxt(a);
        a->fld_map = nullptr;
        if (ok != 1)
            break;
        save_last_key(r, a);
        if (secr_allows(r, d, a))
            break;
    }
    if (ok == 1) {
        hold_if_locked(d, a, flags);
        ii_next(s, map_len<beg_read::fixed, beg_read::map_size>(s->ip));
        return;
    }
    if (lock_status(a->status) && s->timeout_target != nullptr) {
        s->ip = s->timeout_target;
        return;
    }
    uint8_t* after = ii_bytes(r, get_u32(s->ip, beg_read::after));
    if (after == nullptr)
        return (void)ii_inst_err(s, r, II_ST_OVERFLOW);
    l->reentry = 0;
    end_loop_req(d, l);
    s->ip = after;
}

void inst_end_read(ii_req* r, ii_state* s) {
    auto* l = area_at<pi_rdl>(r, s, end_read::loop);
    if (l == nullptr)
        return;
    uint8_t* back = l->reentry != 0 ? ii_bytes(r, l->reentry) : nullptr;
    if (back == nullptr)
        return (void)ii_inst_err(s, r, ST_NO_LOOP);
    s->ip = back;
}

// ---------------------------------------------------------------------------
// Relocation: each operand at its offset.
// ---------------------------------------------------------------------------

// A slot operand and the type of the area it must name.
struct block_at {
    std::size_t off;
    uint8_t type;
};
constexpr block_at file_at(std::size_t off) { return {off, AREA_TYPE_FILE}; }
constexpr block_at loop_at(std::size_t off) { return {off, AREA_TYPE_READ_LOOP}; }

template <ii_len_fn LEN, block_at... SLOTS>
bool rloc(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, LEN(s->ip)) && (ii_rloc_block(r, s, s->ip + SLOTS.off, SLOTS.type) && ...);
}

template <uint16_t N>
uint16_t fixed_len(const uint8_t*) {
    return N;
}

bool rloc_open(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_OPEN)) && ii_rloc_block(r, s, s->ip + open_op::file, AREA_TYPE_FILE) &&
           (get_u32(s->ip, open_op::path) == 0 || ii_rloc_block(r, s, s->ip + open_op::path, AREA_TYPE_FILE));
}

bool rloc_beg_read(ii_req* r, ii_state* s) {
    return rloc<beg_read_len, file_at(beg_read::file), loop_at(beg_read::loop)>(r, s) &&
           ii_rloc_code(r, s, s->ip + beg_read::after);
}

}  // namespace

// The message box of a lock wait or of an aborting failure, shown by the
// window manager until ENTER or CANCEL (1).  Without a screen to show it on
// (a detached engine, or before the window manager started), the message
// goes to the process's error-display file and the answer is CANCEL, the
// key that gives up.
int mini_scr(ii_req* r, uint32_t msg, const char* holder) {
    if (wm.started && com->detached == 0) {
        std::string h = holder != nullptr ? std::string(holder, strnlen(holder, 15)) : std::string();
        return wm_mini_box(msg_text(msg), h);
    }
    pcb* p = r != nullptr ? r->p : nullptr;
    arb* a = p != nullptr ? p->err_file : nullptr;
    if (a == nullptr)
        return 1;
    std::string line = msg_text(msg);
    if (holder != nullptr && *holder != '\0') {
        line += " (";
        line += std::string(holder, strnlen(holder, 15));
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        line += ")";
    }
    ii_write_err_line(a, ERR_LINE_BOX, line);
    return 1;
}

bool ii_file_fdb(ii_req* r, const pi_dlf* d, fdb* f, uint32_t* temp) { return build_fdb(r, d, f, temp); }

void ii_install_file() {
    // Opcode, relocation (the length and the slots it relocates), working
    // handler, and the length function of a variable-length instruction.
    // clang-format off
    ii_install(OP_IF_EXIST, rloc<fixed_len<ii_op_len(OP_IF_EXIST)>, file_at(if_exist::file)>, inst_if_exist);
    ii_install(OP_CREATE, rloc<fixed_len<ii_op_len(OP_CREATE)>, file_at(create_op::file)>, inst_create);
    ii_install(OP_SCRATCH, rloc<fixed_len<ii_op_len(OP_SCRATCH)>, file_at(scratch_op::file)>, inst_scratch);
    ii_install(OP_OPEN, rloc_open, inst_open);
    ii_install(OP_CLOSE, rloc<fixed_len<ii_op_len(OP_CLOSE)>, file_at(close_op::file)>, inst_close);
    ii_install(OP_WRITE, rloc<write_len, file_at(write_op::file)>, inst_write, write_len);
    ii_install(OP_REWRITE, rloc<write_len, file_at(write_op::file)>, inst_rewrite, write_len);
    ii_install(OP_DELETE, rloc<fixed_len<ii_op_len(OP_DELETE)>, file_at(delete_op::file)>, inst_delete);
    ii_install(OP_READ, rloc<read_len, file_at(read_op::file)>, inst_read, read_len);
    ii_install(OP_READNEXT, rloc<readnext_len, file_at(readnext_op::file), loop_at(readnext_op::loop)>, inst_readnext,
               readnext_len);
    ii_install(OP_BEG_AT, rloc<range_len, file_at(range_op::file)>, inst_beg_at, range_len);
    ii_install(OP_END_AT, rloc<range_len, file_at(range_op::file)>, inst_end_at, range_len);
    ii_install(OP_BEG_READ_START,
               rloc<beg_read_start_len, file_at(beg_read_start::file), loop_at(beg_read_start::loop)>,
               inst_beg_read_start, beg_read_start_len);
    ii_install(OP_BEG_READ, rloc_beg_read, inst_beg_read, beg_read_len);
    ii_install(OP_END_READ, rloc<end_read_len, loop_at(end_read::loop)>, inst_end_read, end_read_len);
    // clang-format on
}
