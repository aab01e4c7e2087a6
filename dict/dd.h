// Dictionary compiler and system files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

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
// Design records of "0AD" that the compiler reads and writes.
// ---------------------------------------------------------------------------

// ELEMENT record (592 bytes): the run-time description of one field.
namespace delem {
constexpr std::size_t owner = 0;       // u32: the file's number, or the work field's
constexpr std::size_t cls = 4;         // "0" field of a file, "1" work field
constexpr Field name{5, 22};
constexpr std::size_t kind = 27;       // u8: 1 domain field, 2 group, 3 placeholder, 4 substring, 5 synonym
constexpr Field base{28, 22};          // domain, thru field or base field
constexpr std::size_t offset = 50;     // u16
constexpr std::size_t length = 52;     // u16, one occurrence
constexpr std::size_t occurs = 54;     // u16, at least 1
constexpr Field file{56, 8};
constexpr std::size_t seq = 64;        // u32
constexpr std::size_t ident1 = 68;     // u32
constexpr std::size_t ident2 = 72;     // u32
constexpr std::size_t stamp = 84;      // 8 bytes: the compile stamp
constexpr std::size_t option = 92;
constexpr Field label{95, 30};
constexpr Field head1{125, 30};
constexpr Field head2{155, 30};
constexpr std::size_t classes = 185;   // 3 bytes
constexpr std::size_t role = 188;      // u8
constexpr std::size_t key_member = 189;  // u8: 0 primary, 1-254 alternate, 255 none
constexpr std::size_t key_slot = 190;    // u8
constexpr std::size_t key_order = 191;
constexpr std::size_t key_option = 192;
constexpr std::size_t rng_op1 = 193, rng_op2 = 194;
constexpr Field rng1{195, 30};
constexpr Field rng2{225, 30};
constexpr Field vfy_ap{255, 3};
constexpr Field vfy_file{258, 8};
constexpr Field vfy_fld{266, 22};
constexpr Field access1{288, 4};
constexpr Field access2{292, 4};
constexpr Field access3{296, 4};
constexpr std::size_t field_no = 300;  // u16
constexpr std::size_t type = 302;      // u8 element type
constexpr Field init_text{303, 60};
constexpr Field null_text{363, 33};
constexpr Field mask1{396, 60};
constexpr Field mask2{456, 60};
constexpr std::size_t dom_op1 = 516, dom_op2 = 517;
constexpr Field dom_rng1{518, 30};
constexpr Field dom_rng2{548, 30};
constexpr std::size_t tok_width = 578;  // u16
constexpr std::size_t alp_option = 580;
constexpr std::size_t alp_kind = 581;
constexpr std::size_t just = 582;
constexpr std::size_t alp_flag = 583;
constexpr std::size_t fill = 584;
constexpr std::size_t compress = 585;
constexpr std::size_t is_signed = 586;
constexpr std::size_t hi = 587;
constexpr std::size_t lo = 588;
constexpr std::size_t fld529 = 589, fld525 = 590, fld531 = 591;
constexpr std::size_t size = 592;
}  // namespace delem
static_assert(fields_fit(delem::size, {u32_at(delem::owner), delem::name, delem::base, delem::file,
                                       bytes_at(delem::stamp, 8), delem::label, delem::head1, delem::head2,
                                       delem::rng1, delem::rng2, delem::access3, u16_at(delem::field_no),
                                       delem::init_text, delem::null_text, delem::mask1, delem::mask2,
                                       delem::dom_rng1, delem::dom_rng2, u16_at(delem::tok_width),
                                       u8_at(delem::fld531)}));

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

// FILE record (304 bytes), the compiled form of the RECORD record (212).
namespace dfile {
constexpr Field name{0, 8};
constexpr std::size_t kind = 12, org = 13, second_req = 14, row_limit = 15, col_limit = 16, var_len = 18;
constexpr std::size_t attr19 = 19, attr20 = 20, attr21 = 21;
constexpr Field access1{83, 4};
constexpr Field access2{87, 4};
constexpr Field access3{91, 4};
constexpr std::size_t classes = 95, col = 96, row = 97;
constexpr std::size_t rec_len = 98;    // u16
constexpr std::size_t number = 100;    // u32
constexpr std::size_t second = 104;    // u32
constexpr std::size_t num_stamp = 116;   // 8 bytes
constexpr std::size_t cmpl_stamp = 124;  // 8 bytes
constexpr std::size_t struct_stamp = 132;  // 8 bytes
constexpr std::size_t roles = 140;     // 10 x u32
constexpr std::size_t key_count = 180;
constexpr std::size_t key_fields = 181;  // 17 x u8
constexpr std::size_t key_len = 198;     // 17 x u16
constexpr std::size_t key_seq = 232;     // 17 x u32
constexpr std::size_t all_roles1 = 300;
constexpr std::size_t max_keys = 17;
constexpr std::size_t record_size = 212;  // the RECORD record
constexpr std::size_t copy_back = 140;    // bytes copied back into RECORD
constexpr std::size_t size = 304;
}  // namespace dfile
static_assert(fields_fit(dfile::size, {dfile::name, u16_at(dfile::rec_len), u32_at(dfile::second),
                                       bytes_at(dfile::struct_stamp, 8), bytes_at(dfile::roles, 40),
                                       bytes_at(dfile::key_fields, 17), bytes_at(dfile::key_len, 34),
                                       bytes_at(dfile::key_seq, 68), u8_at(dfile::all_roles1)}));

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

// First- and second-level message records of a compile.
namespace dmsg1 {
constexpr Field key{0, 13};  // application, version, file name
constexpr Field db{13, 3};
constexpr std::size_t count = 16;    // u32
constexpr std::size_t highest = 20;  // u32
constexpr std::size_t size = 24;
}  // namespace dmsg1
namespace dmsg2 {
constexpr Field key{0, 13};
constexpr Field blank1{13, 3};
constexpr std::size_t seq = 16;  // u32
constexpr Field db{20, 3};
constexpr std::size_t arg_kind = 23;
constexpr Field arg{24, 22};
constexpr std::size_t number = 48;    // u32
constexpr std::size_t type = 52;      // u16
constexpr std::size_t text_len = 54;  // u16
constexpr Field text{56, 500};
constexpr std::size_t size = 556;
}  // namespace dmsg2
static_assert(fields_fit(dmsg2::size, {dmsg2::key, dmsg2::blank1, u32_at(dmsg2::seq), dmsg2::db,
                                       u8_at(dmsg2::arg_kind), dmsg2::arg, u32_at(dmsg2::number),
                                       u16_at(dmsg2::type), u16_at(dmsg2::text_len), dmsg2::text}));

// The stamp value of something not compiled.
constexpr uint32_t DD_NO_STAMP = 0xFFFFFFFF;
