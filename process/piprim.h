// Record I/O on a process's primary file (process/piprim.cpp) and its
// dynamic key (process/pidyn.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

struct pcb;
struct arb;

// The primary-file values of the module header that these operations read.
// Offsets that name a field of the record hold all ones for none.
namespace em_pcf {
constexpr std::size_t hold_opt = 108;       // u8 1: an Inquiry holds what it reads
constexpr std::size_t created_by = 112;     // u32 offset of the 3-character created-by user
constexpr std::size_t changed_by = 116;     // u32 offset of the changed-by user
constexpr std::size_t create_stamp = 120;   // u32 offset of the creation stamp column
constexpr std::size_t create_len = 124;     // u16 its length
constexpr std::size_t change_stamp = 128;   // u32 offset of the change stamp column
constexpr std::size_t change_len = 132;     // u16 its length
constexpr std::size_t del_prot = 136;       // u32 offset of the delete-protection byte
constexpr std::size_t in_use = 140;         // u32 offset of the in-use counter
constexpr std::size_t in_use_type = 144;    // u8 its storage: 5 binary, 8 packed
constexpr std::size_t in_use_len = 145;     // u8 its length
constexpr std::size_t end = 146;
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
