// The records the scan instructions leave for the scan facility: the scan
// file of a process ("PI" "SC") and the module's SCANB subfile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/fm.h"
#include "foundation/bytes.h"

// Scan record (96 bytes), one per file registered by SCAN, keyed by the
// compiled file's number.
namespace scan_rec {
constexpr std::size_t file_no = 0;   // u16, key 0 (binary)
constexpr std::size_t dlf = 4;       // the file area's image (dlf_image)
constexpr std::size_t ident = 64;    // the first 28 bytes of the file's stored descriptor
constexpr std::size_t ident_len = 28;
constexpr std::size_t size = 96;
}  // namespace scan_rec

// The stored image of a file area (60 bytes): its fields in order.  The
// slots that hold an address in memory hold the address's handle in the
// running module's table (0 for none), never the address.
namespace dlf_image {
constexpr std::size_t cfi_key = 0;       // u32 handle
constexpr std::size_t open_req = 4;      // u32 handle
constexpr std::size_t held = 8;          // u32 handle
constexpr std::size_t scope = 12;        // u32
constexpr std::size_t owner_scope = 16;  // u32
constexpr std::size_t start_len = 20;    // u16
constexpr std::size_t start_key = 24;    // u32 handle
constexpr std::size_t end_len = 28;      // u16
constexpr std::size_t end_key = 32;      // u32 handle
constexpr std::size_t start_flags = 36;  // u32
constexpr std::size_t end_mode = 40;     // u32
constexpr std::size_t open_kind = 44;    // u8
constexpr std::size_t key_no = 45;       // u8
constexpr std::size_t act_end_len = 46;  // u16
constexpr std::size_t act_end_mode = 48; // u32
constexpr std::size_t handed_scb = 52;   // u32 handle
constexpr std::size_t handed_result = 56;  // u32 handle
constexpr std::size_t size = 60;
}  // namespace dlf_image
static_assert(fields_fit(scan_rec::size, {u16_at(scan_rec::file_no), bytes_at(scan_rec::dlf, dlf_image::size),
                                          bytes_at(scan_rec::ident, scan_rec::ident_len)}));
static_assert(fields_fit(dlf_image::size,
                         {u32_at(dlf_image::cfi_key), u32_at(dlf_image::open_req), u32_at(dlf_image::held),
                          u32_at(dlf_image::scope), u32_at(dlf_image::owner_scope), u16_at(dlf_image::start_len),
                          u32_at(dlf_image::start_key), u16_at(dlf_image::end_len), u32_at(dlf_image::end_key),
                          u32_at(dlf_image::start_flags), u32_at(dlf_image::end_mode), u8_at(dlf_image::open_kind),
                          u8_at(dlf_image::key_no), u16_at(dlf_image::act_end_len), u32_at(dlf_image::act_end_mode),
                          u32_at(dlf_image::handed_scb), u32_at(dlf_image::handed_result)}));

// The descriptor of the scan file of a process: in memory, unique path of
// codes "PI" and "SC", 96-byte records, key 0 on the file number.
void INIT_PISC_FDB(fdb* f, fdb_keys* k);
