// Compiled children of a process and the cascade of a primary-file change
// to them (process/pichld.cpp); the child compile (compiler/pcchld.cpp)
// writes the records laid out here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"
#include "foundation/com.h"

struct pcb;
struct arb;

// Compiled child record (CCHLD subfile of a module, 180 bytes).  The
// invocation that runs the child lies whole at `invoc`, so its fields are
// at their invocation offsets plus 20.
namespace cchld_rec {
constexpr std::size_t number = 0;       // u32 child number of the module: 1, 2, ...
constexpr std::size_t frame = 4;        // u32 module number of the frame
constexpr std::size_t child = 8;        // u32 child number within the frame
constexpr std::size_t image = 12;       // u32 image number, 0 for a child of the frame
constexpr std::size_t item = 16;        // u8 option (item) number on the image
constexpr std::size_t invoc = 20;       // the child's invocation (144 bytes)
constexpr Field ap{20, 3};              // the child's identity
constexpr Field ver{23, 2};
constexpr std::size_t ptype = 25;       // u8
constexpr Field name{26, 30};
constexpr std::size_t inv_type = 56;    // u8 0 SUBPROCESS, 1 RELATED, 2 DETACHED
constexpr std::size_t runner = 57;      // u8 0 here; a cascade runs the child in variant 2
constexpr std::size_t successor = 58;   // u8
constexpr std::size_t cancel_opt = 59;  // u8
constexpr std::size_t new_level = 60;   // u8 1: a new family
constexpr std::size_t leave_first = 61; // u8
constexpr Field code{62, 4};            // the child's code, also its invocation mode text
constexpr std::size_t parent = 80;      // u32 0 here; the cascade names the cascading parent
constexpr std::size_t dflt_mode = 84;   // u8 DEFAULT MODE given to the child, 255 none
constexpr std::size_t key_no = 85;      // u8 key number of the key field, 255 without one
constexpr std::size_t pass_count = 124;  // u32 number of values the invocation passes
constexpr std::size_t pass_flds = 128;   // u32 handle of the 6-byte field descriptors
constexpr std::size_t pass_vals = 132;   // u32 handle of the 16-byte value descriptors
constexpr std::size_t pass_len = 136;    // u32 bytes of all values
constexpr std::size_t unique_key = 144;  // u8 1: the passed fields cover a unique key (its number at key_no)
constexpr Field key_ap{145, 3};         // application of the key field, blanks without one
constexpr std::size_t key_ano = 148;    // u32 ano of the key field, 0 without one
// The modes a cascade gives the child as its DEFAULT MODE.  They lie in the
// invocation's zeroed tail, which the cascade clears again in the copy it
// hands to the invocation.
constexpr std::size_t upd_mode = 156;   // u8 mode of an update cascade (4 CHANGE)
constexpr std::size_t del_mode = 157;   // u8 mode of a delete cascade (2 DELETE)
constexpr std::size_t entry_level = 164;  // u8 ENTRY LEVEL the user must have reached
constexpr std::size_t pass_flags = 165;   // u8 1: CHILD +114 "1"; CCHLD_CONSTRAINED: a passed value constrains
constexpr std::size_t cascade = 167;    // u8 CASCADE_*
constexpr std::size_t evt61 = 168;      // u32 code reference of event point 61 (pre-invocation)
constexpr std::size_t evt62 = 172;      // u32 code reference of event point 62 (post invocation)
constexpr std::size_t wdgt = 176;       // u16 widget of the child's button, 0xFFFF none (a handle once relocated)
constexpr std::size_t size = 180;
}  // namespace cchld_rec
static_assert(fields_fit(cchld_rec::size,
                         {u32_at(cchld_rec::number), u32_at(cchld_rec::frame), u32_at(cchld_rec::child),
                          u32_at(cchld_rec::image), u8_at(cchld_rec::item), bytes_at(cchld_rec::invoc, INVOC_SIZE),
                          u8_at(cchld_rec::entry_level), u8_at(cchld_rec::cascade), u32_at(cchld_rec::evt61),
                          u32_at(cchld_rec::evt62), u32_at(cchld_rec::wdgt)}));

// The bit of pass_flags set when a passed value is flagged to constrain
// the child's records (the flag of its value descriptor).
constexpr uint8_t CCHLD_CONSTRAINED = 2;

// What a change of the parent's record does to a child: nothing, its
// records follow a delete, or they follow a rewrite and a delete.
constexpr uint8_t CASCADE_NONE = 0, CASCADE_DELETE = 2, CASCADE_UPDATE = 3;
// Input modes that a cascade gives the child (the MODE numbers of the
// Input runtime: 1 ADD, 2 DELETE, 3 INQUIRE, 4 CHANGE).
constexpr uint8_t CHLD_MODE_DELETE = 2, CHLD_MODE_CHANGE = 4;
// The runner variant of an invocation made by a cascade.
constexpr uint8_t RUNNER_CASCADE = 2;

// Trace numbers of a cascade (kind 8, file I/O).
enum : uint32_t {
    TR_CASCADE_DELETE = 603200,  // a delete cascades
    TR_CASCADE_UPDATE = 603300,  // a rewrite cascades
    TR_CASCADE_NEW = 603400,     // first phase: the values of the new record
    TR_CASCADE_OLD = 603500,     // second phase: the old record, the invocations
    TR_CASCADE_END = 512,
};
// Every cascade trace goes through here (TRACE_VORN by default).
extern int (*pi_cascade_trace)(uint32_t number, pcb* p, arb* a);

// The cascades of pi_rewrite (after a successful rewrite, with the new
// record in the file buffer and the old one in the before image) and of
// pi_del (before the delete).  Each answers 1 to go on; 0 when a child
// ended by a signal (the pcb's status 32, the file status 200860).  A
// child's jump with 19, 24 or 25 is passed on after the parent's frame,
// image and file buffer are restored.
int pi_cascade_rewrite(pcb* p);
int pi_cascade_delete(pcb* p);
// Invokes a child for a cascade in `mode` with the values collected for
// it; its end status (0 when it was not run).
uint32_t pi_invoc_cascade(pcb* p, const uint8_t* cchld, uint8_t mode, const uint8_t* values, uint32_t len);
