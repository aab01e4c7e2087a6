// The child compile (compiler/pcchld.cpp): the CHILD design records of a
// process become its compiled children (CCHLD subfile, laid out in
// process/pichld.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

struct pc_blk;

// CHILD design record (188 bytes, "CHILD   " of "0AD"): where a child of
// a process lies (frame, image, option, child number) and how it is
// invoked.
namespace dchild {
constexpr std::size_t ptype = 0;        // u8 process type of the parent, key
constexpr Field name{1, 30};            // the parent's name, key
constexpr std::size_t frame_type = 31;  // u8
constexpr std::size_t frame_no = 32;    // u32
constexpr std::size_t image_no = 36;    // u8 0: a child of the frame itself
constexpr std::size_t item_no = 37;     // u8 the option on the image
constexpr Field fill{38, 2};
constexpr std::size_t child_no = 40;    // u32 child number within the frame
constexpr std::size_t chld_ptype = 44;  // u8 the child process's type
constexpr Field chld_ap{45, 3};
constexpr Field chld_name{48, 30};
constexpr Field code{78, 4};
constexpr std::size_t order = 82;       // u8
constexpr std::size_t inv_type = 83;    // u8 0 to 2
constexpr std::size_t cancel_opt = 84;  // u8
constexpr std::size_t successor = 85;   // u8
constexpr std::size_t new_level = 86;   // "1"
constexpr std::size_t leave_first = 87;  // "1"
constexpr Field key_ap{88, 3};          // the key field passed; blank: none
constexpr Field key_name{91, 22};
constexpr std::size_t dflt_mode = 113;  // u8
constexpr std::size_t flag114 = 114, flag115 = 115;  // "1"
constexpr std::size_t sel_ap = 116;     // 3 bytes copied: the selecting process
constexpr Field sel_name{119, 30};
constexpr std::size_t sel_opt2 = 149;   // u8
constexpr std::size_t sel_opt1 = 150;   // "1"
constexpr std::size_t cascade = 151;    // u8 CASCADE_* of process/pichld.h; 0 or blank: none
constexpr std::size_t upd_mode = 152;   // u8 the child's mode in an update cascade; 0 or blank: CHANGE
constexpr std::size_t del_mode = 153;   // u8 and in a delete cascade; 0 or blank: DELETE
constexpr std::size_t no_button = 162;  // "1": no automatic button
constexpr std::size_t size = 188;
}  // namespace dchild
static_assert(fields_fit(dchild::size,
                         {u8_at(dchild::ptype), dchild::name, u32_at(dchild::frame_no), u32_at(dchild::child_no),
                          dchild::chld_ap, dchild::chld_name, dchild::code, dchild::key_ap, dchild::key_name,
                          bytes_at(dchild::sel_ap, 3), dchild::sel_name, u8_at(dchild::del_mode),
                          u8_at(dchild::no_button)}));

// Compiles the children of the process: 0 when a statement of their event
// points failed, else 1 (a child skipped for an error is in the
// compile-error file only).
int pc_chld(pc_blk* pc);

// Compiles the selection maps of the children (compiler/pcslct.cpp): the
// SELECT design records of each compiled child become the arrays of the
// values its invocation passes.  1, or 0 when a record could not be
// compiled (the reason is in the compile-error file).
int pc_slct(pc_blk* pc);
