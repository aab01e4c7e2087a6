// Shared application areas (pisaa.cpp): one record per owning process,
// application and version in one of 13 in-memory work files (PI/SA), one
// file per area kind.  The entries of a record hold the blocks of the areas
// of that kind; a process that shares a kind with its invoker binds its
// areas to the entries of its invoker's owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"

struct pcb;
struct em;

// Shared-area record: a 16-byte head, then one 16-byte entry per slot
// from 0 to count (slot 0 stays zero): 16 x count + 32 bytes.
namespace saa_rec {
constexpr std::size_t owner = 0;   // u32 handle of the owning pcb (key, with the application and version)
constexpr std::size_t count = 4;   // u32 the highest slot; all ones: no slots
constexpr Field ap{8, 3};
constexpr Field ver{11, 2};
constexpr std::size_t mask = 13;   // u8 or of the sharing masks of the entries
constexpr std::size_t entries = 16;
constexpr std::size_t entry_size = 16;
constexpr std::size_t min_size = 32;
// The work files hold records up to this length (4093 slots).
constexpr std::size_t max_size = 65520;
constexpr uint32_t max_count = (max_size - min_size) / entry_size;
constexpr uint32_t NO_SLOTS = 0xFFFFFFFF;
constexpr std::size_t size_of(uint32_t n) { return entry_size * n + min_size; }
}  // namespace saa_rec
static_assert(fields_fit(saa_rec::min_size, {u32_at(saa_rec::owner), u32_at(saa_rec::count), saa_rec::ap,
                                             saa_rec::ver, u8_at(saa_rec::mask)}));

// Entry of a slot.  Blocks are named by handles of the shared-area block
// table (pi_saa_block), never by a host pointer.
namespace saa_ent {
constexpr std::size_t cur = 0;     // u32 the owner's block of the area, 0 none yet
constexpr std::size_t anc = 4;     // u32 a block handed down by an invoker, 0 none
constexpr std::size_t type = 8;    // u8 area type (1 file area)
constexpr std::size_t state = 9;   // u8 0 nothing pending, 1 copy the ancestor at set-up, 2 restored by a resume
constexpr std::size_t mask = 10;   // u8 sharing mask of the area
constexpr std::size_t flags = 11;  // u8 sharing flags; bit 1: the ancestor belongs to the entry; bit 0: passed on
constexpr std::size_t len = 12;    // u16 block length
constexpr std::size_t size = 16;
}  // namespace saa_ent
static_assert(fields_fit(saa_ent::size, {u32_at(saa_ent::cur), u32_at(saa_ent::anc), u8_at(saa_ent::type),
                                         u8_at(saa_ent::state), u8_at(saa_ent::mask), u8_at(saa_ent::flags),
                                         u16_at(saa_ent::len)}));
enum : uint8_t { SAA_ANC_OWNED = 0x02, SAA_PASSED_ON = 0x01 };
enum : uint8_t { SAA_STATE_NONE = 0, SAA_STATE_COPY = 1, SAA_STATE_RESTORED = 2 };

// A shared-area record as read from its file.
using saa_record = std::vector<uint8_t>;
inline uint8_t* saa_entry(saa_record& r, uint32_t slot) {
    return r.data() + saa_rec::entries + static_cast<std::size_t>(slot) * saa_rec::entry_size;
}
inline uint32_t saa_count(const saa_record& r) {
    const uint32_t n = get_u32(r.data(), saa_rec::count);
    return n == saa_rec::NO_SLOTS ? 0 : n;
}

// Starts the shared areas for a run of the engine: the sharing table and
// masks, and the log of VORN_SAA_LOG opened again at the next get_saa.
void pi_saa_init();
void init_shr_tbl();
// The record of (owner, application, the application's version) in the
// kind's file, made or grown to the slots the module declares.
saa_record get_saa(em* m, const char* ap, pcb* owner, int kind);
// Writes a record back under its key (its length unchanged).
void pi_saa_put(int kind, const saa_record& rec);
// Fills the owner tables of a new process and inherits its invoker's
// entries.
void shr_data(pcb* p);
void inherit_saa(pcb* p, int kind);
// Deletes the process's records; with full also frees the blocks of their
// entries (the ancestor only where the entry owns it).
void pi_saa_free(pcb* p, int full);
// Shared-area blocks: a new zeroed block and the block of a handle (null
// for 0 or a freed block).
uint32_t pi_saa_new_block(std::size_t size);
uint8_t* pi_saa_block(uint32_t h);
// The label of a shared-area block, "AREA: %3.3s:%d" (application id,
// slot), kept with the block and gone with it; null for 0, a freed block
// or a block without one.
void pi_saa_label(uint32_t h, const char* ap, uint32_t slot);
const char* pi_saa_block_label(uint32_t h);
// The records that the pcb owns in the kind's file, in key order.
std::vector<saa_record> pi_saa_owned(pcb* p, int kind);
// Writes a new record into the kind's file (a resumed process's records).
void pi_saa_write(int kind, const saa_record& rec);
