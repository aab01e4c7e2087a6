// The compiled dictionary records of "0AD" that the process compiler reads
// (the dictionary compiler writes them; dict/dd.h has the other design
// records beside these).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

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
