// Dictionary compiler and system files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/dictrec.h"  // ELEMENT and FILE
#include "foundation/bytes.h"
#include "runtime/rtdict.h"  // the message records and the file identity

// Fills the calls that the floors below reach the dictionary tools
// through: the native descriptor builder of the file manager
// (fm_native_fdb_builder), the runtime library's rt_dict, and the named
// routines DD_CMPL, DB_RESTRUCT and DB_VFY.  The engine's start-up calls it
// first of all.
void dd_register_calls();
void dd_init();

// The fdb of a file (its 28 identity bytes) from the dictionary's FILE
// record (mode 1) or from its structure file (mode 2); 1, or 0 with the
// status in the fdb.
struct fdb;
struct arb;
struct pcb;
int mu_bld_native_fdb(fdb* f, const uint8_t* ident, int mode, uint32_t zero1, uint32_t zero2);
int8_t bs_boot();

// The dictionary compiler, reached by name.  target: application id (3),
// version (2) and file name (8); "*" compiles the work fields, blanks the
// domains, any other name that file.  msg1 and msg2 are open requests on
// the first- and second-level message files; when null, the compiler
// opens (or creates) them itself as the in-memory files of "0AD" for the
// target application at the session scope (dd_msg_files gives them).  A
// null process switches progress printing on.  Always 1: the outcome is in
// the message files.
int DD_CMPL(pcb* p, const uint8_t* target, arb* msg1, arb* msg2);

// DD_CMPL as the named-routine table calls it: a process passes the
// addresses of its fields, never open requests, so the third and fourth
// arguments are not taken and the compiler's own message files are used.
int dd_cmpl_by_name(pcb* p, const uint8_t* target, const uint8_t* msg1, const uint8_t* msg2);

// The message files of an application's compiles (in-memory files of
// "0AD" "00" with the application as source, at the session scope), opened
// or created on first use; null when they cannot be had.
arb* dd_msg_file(const char* ap, const char* ver, int level);

// ---------------------------------------------------------------------------
// Design records of "0AD" that the compiler reads and writes (ELEMENT and
// FILE, which the process compiler reads too, are in compiler/dictrec.h).
// ---------------------------------------------------------------------------

// FIELD record (604 bytes): the designer's field; its first 300 bytes have
// the ELEMENT layout.
namespace dfield {
constexpr std::size_t num_col = 186, num_row = 187;  // work fields: number class codes
constexpr Field init_text{423, 60};                   // overrides the domain's
constexpr std::size_t b525 = 525, b529 = 529, dom_class = 530, b531 = 531;
constexpr std::size_t size = 604;
}  // namespace dfield

// DOMAIN record (584 bytes).
namespace ddom {
constexpr std::size_t cls = 0;
constexpr Field name{1, 22};
constexpr Field label{23, 30};
constexpr std::size_t stamp = 72;     // 8 bytes
constexpr std::size_t length = 80;    // u16
constexpr std::size_t decl_type = 82;
constexpr std::size_t type = 83;      // 1 numeric, 2 date, 3 logic, 4 alpha
constexpr std::size_t no_ranges = 84;
constexpr std::size_t format = 85;
constexpr Field mask1{86, 60};
constexpr Field mask2{146, 60};
constexpr std::size_t option = 206;
constexpr Field head1{207, 30};
constexpr Field head2{237, 30};
constexpr Field access1{267, 4};
constexpr Field access2{271, 4};
constexpr Field access3{275, 4};
constexpr Field base_ap{279, 3};
constexpr Field base_name{282, 22};
constexpr std::size_t op1 = 304, op2 = 305;
constexpr Field rng1{306, 30};
constexpr Field rng2{336, 30};
constexpr Field vfy_ap{366, 3};
constexpr Field vfy_file{369, 8};
constexpr Field vfy_fld{377, 22};
constexpr Field init_text{399, 60};
constexpr Field null_text{459, 33};
constexpr std::size_t alp_option = 492, alp_kind = 493, just = 494, alp_flag = 495, fill = 496, compress = 497,
                      tok_signed = 498;
constexpr std::size_t size = 584;
}  // namespace ddom
static_assert(fields_fit(ddom::size, {ddom::name, ddom::label, bytes_at(ddom::stamp, 8), ddom::mask2,
                                      ddom::base_name, ddom::rng2, ddom::vfy_fld, ddom::init_text,
                                      ddom::null_text, u8_at(ddom::tok_signed)}));

// INITIAL record (13 bytes and up to 1000 bytes of a record image).
namespace dinit {
constexpr Field file{0, 8};
constexpr std::size_t kind = 8;   // 1 initial, 2 null
constexpr std::size_t chunk = 9;  // u32 from 1
constexpr std::size_t data = 13;
constexpr std::size_t chunk_len = 1000;
constexpr std::size_t size = 1013;
}  // namespace dinit

// BITMAP record (212 bytes): the taken sequences of one number prefix.
namespace dbitmap {
constexpr std::size_t prefix = 0, block = 4, highest = 8, bits = 12;
constexpr std::size_t used_bytes = 50;
constexpr std::size_t per_block = 400;
constexpr std::size_t size = 212;
}  // namespace dbitmap

// The stamp value of something not compiled.
constexpr uint32_t DD_NO_STAMP = 0xFFFFFFFF;
