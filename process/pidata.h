// Data areas and predefined fields of a process (pidata.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

struct pcb;

// Predefined-field offsets that the set-up copies.
namespace pdata {
constexpr std::size_t e5_data_ap = 33;   // entry 5: the application whose data the process uses (3)
constexpr std::size_t e5_data_ver = 36;  // and its version (2)
constexpr std::size_t data_ap = 124;     // entry 9: the data application (3)
constexpr std::size_t data_ver = 127;    // and its version (2)
constexpr std::size_t inv_mode = 43;     // the invocation's 4-byte mode text
}  // namespace pdata

// Sets up the data areas of the pcb's module (blocks, aliases, the area
// pointer table) and fills the predefined fields; the bytes allocated.
uint32_t pi_setup_areas(pcb* p, uint32_t proc_scope, uint32_t sub_scope);
void init_pdf(pcb* p);
// The size of the block an area descriptor binds.
uint32_t pi_block_size(const uint8_t* desc);
// Frees the pcb's blocks, its shared-area records and its area pointer
// table.
void pi_release_data(pcb* p);

// Sharing of data areas with the invoker (process/pisaa.cpp, which keeps
// the shared areas' records).  1 when a process invoked with
// the type (SUBPROCESS, RELATED, DETACHED) at the sharing level (0 to 2)
// keeps its own areas of the kind (0 to 12), 0 when it uses its invoker's.
int pi_shr_own(uint8_t inv_type, uint8_t level, uint8_t kind);
// The mask of an invocation type and of a sharing level, met by the
// sharing masks of the areas.
uint8_t pi_inv_mask(uint8_t inv_type);
uint8_t pi_level_mask(uint8_t level);
// The data blocks of the shared areas that the process owns, in order, to
// and from one buffer (file areas are never copied); the bytes copied.
std::size_t pi_store_data(pcb* p, uint8_t* buf, std::size_t size);
std::size_t pi_load_data(pcb* p, const uint8_t* buf, std::size_t size);
// The bytes pi_store_data copies for the pcb (0 for none).
std::size_t pi_data_size(pcb* p);

// Files held by the owner of another kind.
struct em;
struct pi_dlf;
// Copies the file that process p holds at `scope` (the file of the file
// area's compiled record in module m) into a new file at the file area's
// owner scope; a missing source leaves nothing to copy.
void copy_fi(pcb* p, em* m, pi_dlf* d, uint32_t scope);
// The compiled file record (cfi_rec::size bytes into `out`) of the file
// area that an area descriptor of module m describes; false when the
// module has none.
bool get_dlf_cfi(em* m, const uint8_t* desc, uint8_t* out);
// The requests the start phase opened in the pcb's file areas: at the end
// of a run (closing 0) those of the run's level or deeper are forgotten,
// since the level's end closes them; when the pcb's data is freed
// (closing 1) the files of its own file areas are closed as well.
void pi_end_files(pcb* p, int closing);
