// Record I/O on a process's primary file (process/piprim.cpp) and its
// dynamic key (process/pidyn.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"
#include "process/em.h"

struct pcb;
struct arb;

// The primary-file values of the module header that these operations read.
// Offsets that name a field of the record hold all ones for none.  The
// role fields are where the process compile puts them (em_role); the
// compile of the primary file sets the hold option, the option word and the
// key-copy flag by the process type (compiler/pcpcf.cpp).
namespace em_pcf {
constexpr std::size_t hold_opt = 1515;      // u8 1: an Inquiry holds what it reads
constexpr std::size_t created_by = em_role::alpha2;   // u32 offset of the 3-character created-by user
constexpr std::size_t changed_by = em_role::alpha3;   // u32 offset of the changed-by user
constexpr std::size_t create_stamp = em_role::date2;  // u32 offset of the creation stamp column
constexpr std::size_t create_len = em_role::date2 + em_role::date_len;  // u16 its length
constexpr std::size_t change_stamp = em_role::date3;  // u32 offset of the change stamp column
constexpr std::size_t change_len = em_role::date3 + em_role::date_len;  // u16 its length
constexpr std::size_t del_prot = em_role::logic2;     // u32 offset of the delete-protection byte
constexpr std::size_t in_use = em_role::num2;         // u32 offset of the in-use counter
constexpr std::size_t in_use_type = em_role::num2 + em_role::num_type;  // u8 its storage: 5 binary, 8 packed
constexpr std::size_t in_use_len = em_role::num2 + em_role::num_len;    // u8 (low byte of a u16) its length
constexpr std::size_t copy_keys = 1516;     // u8 1: the constraint's key fields are copied into written records
constexpr std::size_t opt_word = 1636;      // u32 file-access option word, copied into each request
}  // namespace em_pcf
constexpr uint32_t PI_NONE = 0xFFFFFFFF;

// Process status values of the primary-file operations.
enum : uint32_t {
    PI_ST_FILE = 32,    // the file operation failed (the file status is in the request)
    PI_ST_EVT3 = 10,    // event point 3 reported an error
    PI_ST_EVT11 = 26,   // event point 11
    PI_ST_EVT4 = 11,    // event point 4
    PI_ST_EVT5 = 12,    // event point 5
};

// Each answers 1 on success, 0 with the reason in the pcb's io_status and
// the file status in the primary request.
int pi_read(pcb* p, uint32_t flags);
int pi_rdnxt(pcb* p, uint32_t flags);
int pi_write(pcb* p);
int pi_rewrite(pcb* p);
int pi_del(pcb* p);

// Dynamic keys.  A key element: the field's value, its element type and
// length, its order ('+' or '-') and a label.
struct pi_dyna_elem {
    uint8_t* addr = nullptr;
    uint8_t type = 0;
    uint16_t len = 0;
    char order = '+';
    char label[61] = {};
    pi_dyna_elem* prev = nullptr;
    pi_dyna_elem* next = nullptr;
};
// With an element: adds it, or flips its order when one with the same
// address exists (a key already built is discarded first).  With none:
// discards the dynamic key.  Returns 1.
int pi_add_dyna(pcb* p, const pi_dyna_elem* e);
// Builds and fills the dynamic-key file; its request, or null when the user
// cancelled (the key is then discarded).
arb* dyna_bld(pcb* p);
// The primary-file operations through the dynamic key (the plain ones when
// the process has none).
int dyna_read(pcb* p, arb* a);
int dyna_rdnxt(pcb* p, arb* a);
int dyna_write(pcb* p, arb* a);
int dyna_rewrite(pcb* p, arb* a);
int dyna_del(pcb* p, arb* a);
// The description of the current dynamic key ("LABEL, LABEL(-)").
const char* pi_dyna_text(const pcb* p);
// PI_DYNA_BLD, callable by name: one element per argument of the CALL.
int PI_DYNA_BLD(pcb* p);

// ---------------------------------------------------------------------------
// Modification log (process/pimlog.cpp).
// ---------------------------------------------------------------------------

// Record of "STDMLOG " of "0LA" (115 bytes): a key line opens an entry,
// a field line follows for each field logged.
namespace mlog_rec {
constexpr std::size_t kind = 0;   // u8 MLOG_*
constexpr Field ap{1, 3};         // key line: the primary file's application; field line: blanks
constexpr Field name{4, 30};      // the file's 30-character name, or the field's name
constexpr std::size_t occ = 34;   // u8 field line: occurrence (0 for a field with one)
constexpr Field old_text{35, 40};  // key line: the key as text; field line of a rewrite: the old value
constexpr Field text{75, 40};      // field line: the value (new value of a rewrite, deleted value of a delete)
constexpr std::size_t size = 115;
}  // namespace mlog_rec
static_assert(fields_fit(mlog_rec::size, {u8_at(mlog_rec::kind), mlog_rec::ap, mlog_rec::name,
                                          u8_at(mlog_rec::occ), mlog_rec::old_text, mlog_rec::text}));
enum : uint8_t { MLOG_WRITE = 1, MLOG_DELETE = 2, MLOG_REWRITE = 4, MLOG_FIELD = 255 };
struct fdb;
// The descriptor of the log: in memory, application "0LA" version "00",
// name "STDMLOG ", no keys, 115-byte records.
void INIT_MLOG_FDB(fdb* f);
// Writes the entry of a write (all fields), a delete (all fields) or a
// rewrite (the fields that differ from the before image) of the primary
// record; nothing outside an Input process with a log owner.
void pi_mlog(pcb* p, uint8_t kind);

// ---------------------------------------------------------------------------
// Passed key values of an invocation (process/pipcf.cpp).
// ---------------------------------------------------------------------------

// The invocation's fields that pass constraint values; the address slots
// hold handles of pi_pass_handle.
namespace invoc_pass {
constexpr std::size_t count = 104;      // u32 number of values
constexpr std::size_t fld_desc = 108;   // handle of the 6-byte field descriptors
constexpr std::size_t val_desc = 112;   // handle of the 16-byte value descriptors
constexpr std::size_t total_len = 116;  // u32 bytes of all values
constexpr std::size_t val_buf = 120;    // handle of the value buffer
constexpr Field cons_ap{125, 3};        // the constrained file: application (blank: none named)
constexpr std::size_t cons_file = 128;  // u32 and file number
constexpr std::size_t sel_opt1 = 99, sel_opt2 = 100;
}  // namespace invoc_pass
namespace pass_fld {  // 6 bytes
constexpr std::size_t id = 0;      // u16, its low byte the constraint file's key
constexpr std::size_t offset = 2;  // u16 offset of the field in the record
constexpr std::size_t length = 4;  // u16
constexpr std::size_t size = 6;
}  // namespace pass_fld
namespace pass_val {  // 16 bytes
constexpr std::size_t buf_off = 0;   // u16 offset of the value in the value buffer
constexpr std::size_t add_off = 2;   // u16 added to the value's address
constexpr std::size_t addr = 4;      // u32 handle of the value, or with `indirect` of the cell holding its handle
constexpr std::size_t indirect = 8;  // u8
constexpr std::size_t length = 10;   // u16
constexpr std::size_t flag = 12;     // u8 set: the value counts in the batch variant
constexpr std::size_t size = 16;
}  // namespace pass_val
// Handles of the passed lists and values for the invocation's 4-byte slots;
// 0 is none.
uint32_t pi_pass_handle(const void* addr);
uint8_t* pi_pass_of(uint32_t h);

// The constraint file made by bld_pcf_scb: one 8-byte record per passed
// field, key 0 the low byte of the field's id (no duplicates).
namespace cdb_rec {
constexpr std::size_t key_no = 0;  // u8 low byte of the field's id, the key
constexpr std::size_t offset = 2;  // u16
constexpr std::size_t length = 4;  // u16
constexpr std::size_t id = 6;      // u16
constexpr std::size_t size = 8;
}  // namespace cdb_rec

// An element of the scroll list: the id of a record written.
struct pi_scroll_elem {
    pi_scroll_elem* prev = nullptr;
    pi_scroll_elem* next = nullptr;
    uint16_t len = 0;
    uint8_t id[256] = {};
};
