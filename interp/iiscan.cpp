// Scan registration, key selection, constraint hand-over and object
// attributes: SCAN and its test SCAN_TST, SELECT (NOP_080), USE CC
// (NOP_045), GETATTR (NOP_006), PUTATTR (NOP_007), MOVEATTR (NOP_017) and
// DELATTR (NOP_010).  None of them has a failure mode or sets a truth flag.
//
// SCAN leaves, for the scan facility that runs later, one record per file
// in the process's scan file and the code position of every SCAN that ran
// in the module's SCANB subfile; what the facility makes of them is its own
// business.
#include "interp/iiscan.h"

#include <cstring>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pidict.h"
#include "process/pirec.h"
#include "values/cv.h"

namespace {
// Failures of the scan registration are reported under the file module's
// name, as the record instructions report theirs.
constexpr const char* MODULE = "IIFI";

// Operand layouts.
namespace scan_op {
constexpr std::size_t file = 4;  // data-area slot of the file area
constexpr std::size_t cont = 8;  // code reference where execution continues
constexpr std::size_t pos = 12;  // u32 the instruction's own code position, as compiled
}  // namespace scan_op
namespace scan_tst {
constexpr std::size_t target = 4;  // code reference taken when the values differ
constexpr std::size_t len = 8;     // u32 bytes compared
}  // namespace scan_tst
namespace select_op {
constexpr std::size_t file = 4;
[[maybe_unused]] constexpr std::size_t kf_len = 8;   // u16
[[maybe_unused]] constexpr std::size_t kf_off = 10;  // u16
constexpr std::size_t key_no = 12;                   // u8
constexpr Field kf_name{13, 22};                     // the key field's name
}  // namespace select_op
namespace use_cc {
constexpr std::size_t file = 4;
constexpr std::size_t loop = 8;  // slot of a read-loop area (relocated, not used)
}  // namespace use_cc
namespace attr_op {  // GETATTR, PUTATTR (with the block), MOVEATTR, DELATTR
constexpr Field ap{4, 3};
constexpr Field type{7, 8};
constexpr Field name{15, 14};
constexpr std::size_t key_len = 32;  // u32 object-key length
constexpr std::size_t blk = 36;      // GETATTR, PUTATTR: the 200-byte conversion block
}  // namespace attr_op
static_assert(attr_op::blk + cnv_rec::size == 236, "GETATTR and PUTATTR are 236 bytes long");

constexpr uint16_t SCAN_REC = scan_rec::size;
constexpr uint16_t ATTR_TEXT = atrib_rec::value.len;  // 256
constexpr uint32_t SCAN_OPEN_FLAGS = 0x883;

// The file area behind a relocated slot operand.
pi_dlf* dlf_at(ii_req* r, ii_state* s, std::size_t off) {
    uint8_t* base = ii_slot_base(r, get_u32(s->ip, off));
    if (base == nullptr)
        ii_inst_err(s, r, II_ST_OVERFLOW);
    return reinterpret_cast<pi_dlf*>(base);
}

// ---------------------------------------------------------------------------
// SCAN, SCAN_TST.
// ---------------------------------------------------------------------------

// Creates a work file at the session level; the request, or null after the
// report.
arb* create_work(fdb* f) {
    if (FM_CREATE(f, com->sess_scope, 0, SCAN_OPEN_FLAGS, 15, 15) == 1 && f->req != nullptr)
        return f->req;
    checkstat(f->status, "pif file create failed", MODULE, __LINE__);
    return nullptr;
}

uint32_t handle(em* m, const void* p) { return m != nullptr ? em_handle(m, const_cast<void*>(p)) : 0; }

// The stored image of a file area.
void store_dlf(em* m, const pi_dlf& d, uint8_t* out) {
    put_u32(out, dlf_image::cfi_key, handle(m, d.cfi_key));
    put_u32(out, dlf_image::open_req, handle(m, d.open_req));
    put_u32(out, dlf_image::held, handle(m, d.held));
    put_u32(out, dlf_image::scope, d.scope);
    put_u32(out, dlf_image::owner_scope, d.owner_scope);
    put_u16(out, dlf_image::start_len, d.start_len);
    put_u32(out, dlf_image::start_key, handle(m, d.start_key));
    put_u16(out, dlf_image::end_len, d.end_len);
    put_u32(out, dlf_image::end_key, handle(m, d.end_key));
    put_u32(out, dlf_image::start_flags, d.start_flags);
    put_u32(out, dlf_image::end_mode, d.end_mode);
    out[dlf_image::open_kind] = d.open_kind;
    out[dlf_image::key_no] = d.key_no;
    put_u16(out, dlf_image::act_end_len, d.act_end_len);
    put_u32(out, dlf_image::act_end_mode, d.act_end_mode);
    put_u32(out, dlf_image::handed_scb, handle(m, d.handed_scb));
    put_u32(out, dlf_image::handed_result, handle(m, d.handed_result));
}

// Records the file in the scan file once; false after a report.
bool register_file(ii_req* r, const pi_dlf* d) {
    pcb* p = r->p;
    if (p->scan_req == nullptr) {
        fdb f;
        fdb_keys k;
        INIT_PISC_FDB(&f, &k);
        p->scan_req = create_work(&f);
        if (p->scan_req == nullptr)
            return false;
    }
    fdb f;
    uint32_t temp = 0;
    if (!ii_file_fdb(r, d, &f, &temp))
        return false;
    const pi_cfi* c = pi_get_cfi(p->module, d->cfi_key);
    if (c == nullptr)
        return false;
    uint8_t rec[SCAN_REC] = {};
    put_u16(rec, scan_rec::file_no, c->file_no);
    arb* a = p->scan_req;
    uint8_t* saved = a->rec;
    a->rec = rec;
    a->key_no = 0;
    a->flags = AF_EXACT;
    a->data_len = 0;
    bool ok = true;
    if (fm_read(a) != 1) {
        std::memset(rec, 0, sizeof rec);
        put_u16(rec, scan_rec::file_no, c->file_no);
        store_dlf(p->module, *d, rec + scan_rec::dlf);
        uint8_t image[fdb_rec::size];
        f.open_flags |= temp;
        fdb_store(f, image);
        std::memcpy(rec + scan_rec::ident, image, scan_rec::ident_len);
        a->flags = 0;
        a->data_len = 0;
        if (fm_write(a) != 1) {
            checkstat(a->status, "Bad write ", MODULE, __LINE__);
            ok = false;
        }
    }
    a->rec = saved;
    return ok;
}

// Appends the SCAN's code position to the module's SCANB subfile; false
// after a report.
bool note_position(ii_req* r, uint32_t pos) {
    em* m = r->p->module;
    if (m == nullptr)
        return false;
    if (m->sub[EMS_SCANB] == nullptr) {
        fdb f;
        INIT_EMSB_FDB(&f);
        m->sub[EMS_SCANB] = create_work(&f);
        if (m->sub[EMS_SCANB] == nullptr)
            return false;
    }
    arb* a = m->sub[EMS_SCANB];
    uint8_t rec[4];
    put_u32(rec, 0, pos);
    uint8_t* saved = a->rec;
    a->rec = rec;
    a->data_len = sizeof rec;
    a->flags = 0;
    const int ok = fm_write(a);
    a->rec = saved;
    a->data_len = 0;
    if (ok != 1) {
        checkstat(a->status, "Bad scan bud write ", MODULE, __LINE__);
        return false;
    }
    return true;
}

void inst_scan(ii_req* r, ii_state* s) {
    pi_dlf* d = dlf_at(r, s, scan_op::file);
    if (d == nullptr || r->p == nullptr)
        return;
    const uint32_t pos = get_u32(s->ip, scan_op::pos);
    uint8_t* cont = ii_bytes(r, get_u32(s->ip, scan_op::cont));
    if (!register_file(r, d) || !note_position(r, pos)) {
        // The report was answered: the block cannot go on with the scan.
        s->flags |= II_ENDED | II_FAILED;
        return;
    }
    if (cont == nullptr)
        return (void)ii_inst_err(s, r, II_ST_OVERFLOW);
    s->ip = cont;
}

bool rloc_scan(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_SCAN)) && ii_rloc_block(r, s, s->ip + scan_op::file, AREA_TYPE_FILE) &&
           ii_rloc_code(r, s, s->ip + scan_op::cont);
}

void inst_scan_tst(ii_req* r, ii_state* s) {
    const uint32_t n = get_u32(s->ip, scan_tst::len);
    const uint8_t* a = s->reg[0];
    const uint8_t* b = s->reg[1];
    if (n != 0 && (a == nullptr || b == nullptr))
        return (void)ii_inst_err(s, r, II_ST_OVERFLOW);
    if (n == 0 || std::memcmp(a, b, n) == 0)
        return ii_next(s, ii_op_len(OP_SCAN_TST));
    uint8_t* target = ii_bytes(r, get_u32(s->ip, scan_tst::target));
    if (target == nullptr)
        return (void)ii_inst_err(s, r, II_ST_OVERFLOW);
    s->ip = target;
}

bool rloc_scan_tst(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_SCAN_TST)) && ii_rloc_code(r, s, s->ip + scan_tst::target);
}

// ---------------------------------------------------------------------------
// SELECT, USE CC.
// ---------------------------------------------------------------------------

// The key-name table of the module header holds this many names.
constexpr std::size_t KEY_NAMES = (em_hdr::file_evt - em_hdr::key_names) / em_hdr::key_name_len;

void inst_select(ii_req* r, ii_state* s) {
    pcb* p = r->p;
    const uint8_t key_no = s->ip[select_op::key_no];
    if (p != nullptr && p->pcf_req != nullptr)
        p->pcf_req->key_no = key_no;
    if (uint8_t* e11 = pdf_area(p, pdf::IDENT)) {
        uint8_t* name = e11 + pdf::id_key_name.off;
        if (p->module != nullptr && key_no < KEY_NAMES)
            std::memcpy(name, p->module->hdr + em_hdr::key_names + em_hdr::key_name_len * key_no,
                        pdf::id_key_name.len);
        else
            std::memset(name, ' ', pdf::id_key_name.len);
    }
    if (s->reg[0] != nullptr)
        std::memcpy(s->reg[0], s->ip + select_op::kf_name.off, select_op::kf_name.len);
    ii_next(s, ii_op_len(OP_NOP_080));
}

bool rloc_select(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_NOP_080)) && ii_rloc_block(r, s, s->ip + select_op::file, AREA_TYPE_FILE);
}

// The primary file's constraints go to the next read loop over the file
// that finds no pending range.
void inst_use_cc(ii_req* r, ii_state* s) {
    pi_dlf* d = dlf_at(r, s, use_cc::file);
    if (d == nullptr)
        return;
    pcb* p = r->p;
    if (p != nullptr && p->pcf_req != nullptr) {
        d->handed_scb = fm_fad.chain;
        d->handed_result = fm_fad.result;
        if (p->pcf_scb != nullptr)
            d->handed_scb = static_cast<scb*>(p->pcf_scb);
    }
    ii_next(s, ii_op_len(OP_NOP_045));
}

bool rloc_use_cc(ii_req* r, ii_state* s) {
    return ii_rloc_fits(r, s, ii_op_len(OP_NOP_045)) && ii_rloc_block(r, s, s->ip + use_cc::file, AREA_TYPE_FILE) &&
           ii_rloc_block(r, s, s->ip + use_cc::loop, AREA_TYPE_READ_LOOP);
}

// ---------------------------------------------------------------------------
// Attributes.
// ---------------------------------------------------------------------------

// The ATRIBUTE file of the instruction's application for the process's
// version and database, at the level of the process pool.
arb* atrib_file(ii_req* r, ii_state* s) {
    pcb* p = r->p;
    const uint8_t* e11 = pdf_area(p, pdf::IDENT);
    const char* db = e11 != nullptr ? reinterpret_cast<const char*>(e11 + pdf::id_db.off) : "   ";
    const uint32_t scope = p->level != 0 ? p->level : com->sess_scope;
    return pi_open_atrib(reinterpret_cast<const char*>(s->ip + attr_op::ap.off),
                         reinterpret_cast<const char*>(p->rec + pcb_rec::ver.off), db, scope);
}

const char* chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// The register operands an attribute instruction needs; false once the
// instruction-error path has been taken.
bool regs_present(ii_req* r, ii_state* s, bool two) {
    if (r->p == nullptr || s->reg[0] == nullptr || (two && s->reg[1] == nullptr)) {
        ii_inst_err(s, r, II_ST_OVERFLOW);
        return false;
    }
    return true;
}

// The conversion block of GETATTR and PUTATTR between the 256-character
// attribute text and the field of register 1.
void attr_block(ii_state* s, cnv_blk* b, char* text) {
    cnv_load(s->ip + attr_op::blk, *b);
    b->indirect = 0;
    b->third = nullptr;
    b->value = s->reg[0];
    b->ext = text;
    b->ext_len = ATTR_TEXT;
}

void inst_getattr(ii_req* r, ii_state* s) {
    if (!regs_present(r, s, true))
        return;
    const uint8_t* ip = s->ip;
    char text[ATTR_TEXT];
    // A missing attribute leaves the text blank.
    pi_get_atrib_val(atrib_file(r, s), chars(ip + attr_op::type.off), chars(s->reg[1]), get_u32(ip, attr_op::key_len),
                     chars(ip + attr_op::name.off), text);
    cnv_blk b;
    attr_block(s, &b, text);
    if (cv_etoi(&b) != 1)
        return (void)ii_inst_err(s, r, b.status);
    ii_next(s, ii_op_len(OP_NOP_006));
}

void inst_putattr(ii_req* r, ii_state* s) {
    if (!regs_present(r, s, true))
        return;
    const uint8_t* ip = s->ip;
    char text[ATTR_TEXT];
    std::memset(text, ' ', sizeof text);
    cnv_blk b;
    attr_block(s, &b, text);
    if (cv_itoe(&b) != 1)
        return (void)ii_inst_err(s, r, b.status);
    pi_put_atrib(atrib_file(r, s), chars(ip + attr_op::type.off), chars(s->reg[1]), get_u32(ip, attr_op::key_len),
                 chars(ip + attr_op::name.off), text);
    ii_next(s, ii_op_len(OP_NOP_007));
}

// MOVEATTR: the attributes of the object key of register 2 move to the key
// of register 1.
void inst_moveattr(ii_req* r, ii_state* s) {
    if (!regs_present(r, s, true))
        return;
    const uint8_t* ip = s->ip;
    pi_ren_atrib(atrib_file(r, s), chars(ip + attr_op::type.off), chars(s->reg[0]), get_u32(ip, attr_op::key_len),
                 chars(ip + attr_op::name.off), chars(s->reg[1]));
    ii_next(s, ii_op_len(OP_NOP_017));
}

// DELATTR: the named attribute of the object key of register 2.
void inst_delattr(ii_req* r, ii_state* s) {
    if (r->p == nullptr || s->reg[1] == nullptr)
        return (void)ii_inst_err(s, r, II_ST_OVERFLOW);
    const uint8_t* ip = s->ip;
    pi_del_atrib(atrib_file(r, s), chars(ip + attr_op::type.off), chars(s->reg[1]), get_u32(ip, attr_op::key_len),
                 chars(ip + attr_op::name.off));
    ii_next(s, ii_op_len(OP_NOP_010));
}

constexpr uint16_t SCAN_KEY_LEN = scan_rec::size;
constexpr key_text::keys SCAN_KEYS = key_text::parse("0 (8): 1:0:2:b", SCAN_KEY_LEN, key_text::header::flag_byte);
static_assert(SCAN_KEYS.ok, "the key text of the scan file is malformed");

}  // namespace

void INIT_PISC_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_MEMORY, scan_rec::size, 0, key_text::build(SCAN_KEYS, k), SCAN_KEYS.count);
    INIT_UNIQUE_PATH(f, "PI", "SC", 1);
}

void ii_install_scan() {
    // clang-format off
    ii_install(OP_SCAN,     rloc_scan,     inst_scan);
    ii_install(OP_SCAN_TST, rloc_scan_tst, inst_scan_tst);
    ii_install(OP_NOP_080,  rloc_select,   inst_select);    // SELECT
    ii_install(OP_NOP_045,  rloc_use_cc,   inst_use_cc);    // USE CC
    // Nothing to relocate: one handler serves both opcodes.
    ii_install(OP_NOP_006,  inst_getattr,  inst_getattr);   // GETATTR
    ii_install(OP_NOP_007,  inst_putattr,  inst_putattr);   // PUTATTR
    ii_install(OP_NOP_017,  inst_moveattr, inst_moveattr);  // MOVEATTR
    ii_install(OP_NOP_010,  inst_delattr,  inst_delattr);   // DELATTR
    // clang-format on
}
