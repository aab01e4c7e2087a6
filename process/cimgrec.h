// Compiled records of the image side of a module: images (IM subfile),
// character chunks (CR), widgets (WG) and resources (RS).  The process
// compiler writes them, the module loader relocates them and the frame
// processor runs them: one layout for all three.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"
#include "process/pirec.h"

// Compiled image (228 bytes).  Keys: 0 = image number (148); 1 = module
// frame number (0) + image number within the frame (4).
namespace cimg_rec {
constexpr std::size_t frame = 0;        // u32 module number of the image's frame
// u8 image number within the frame (IMAGE +36): key 1, by which the frame
// processor finds an alternate image of its frame.
constexpr std::size_t img_no = 4;
constexpr std::size_t zero8 = 8;        // u32 0
constexpr std::size_t abs_row = 12;     // i32 absolute row of the image
constexpr std::size_t abs_col = 16;     // i32 absolute column
constexpr std::size_t rows = 20;        // i32 rows of the image
constexpr std::size_t row_size = 24;    // i32 columns: the bytes of one text row
constexpr std::size_t cols = row_size;
constexpr std::size_t rows2 = 28;       // i32 copies of rows and columns
constexpr std::size_t cols2 = 32;
constexpr std::size_t zero36 = 36;      // u8 0
constexpr std::size_t flag37 = 37;      // u8 1: IMAGE +67 "1", or a background widget was compiled
constexpr std::size_t flag38 = 38;      // u8 1: IMAGE +68 "1"
constexpr std::size_t flag39 = 39;      // u8 1: IMAGE +69 "1"
constexpr std::size_t wdgt_copy = 44;   // u32 0 on disk; the loader puts the background widget's handle here
constexpr std::size_t placed = 48;      // u8 1 when the frame places its images, else IMAGE +70
constexpr std::size_t ext_rows = 52;    // u32 IMAGE +88, 0 for none
constexpr std::size_t ext_cols = 56;    // u32 IMAGE +92, 0 for none
constexpr std::size_t opt60 = 60, opt61 = 61, opt62 = 62;  // u8 IMAGE +96 to +98
// The three run-time choices of an image, copied from its definition:
// u8 1 when the image's windows go on the alternate surface (IMAGE +99),
// u8 1 when the image is skipped in operational phase 2 (IMAGE +100),
// u8 window-disposal code (IMAGE +101): what becomes of the image's window
// when the image is left (2 and 3 are the codes the frame processor acts on).
constexpr std::size_t alt_srf = 63;
constexpr std::size_t skip_phase2 = 64;
constexpr std::size_t disposal = 65;
constexpr std::size_t cursor = 68;      // 10 x {u32 row, u32 column}, IMAGE +104 to +183
constexpr int cursors = 10;
constexpr std::size_t number = 148;     // u32 image number of the module, 1, 2, ... in IMAGE key order
// The image text slot: 0 on disk; the text (rows x row_size bytes) is kept
// by image number in em::img_rows and stored after the module's address table.
constexpr std::size_t text = 152;
constexpr std::size_t first_itm = 156;  // u16 first compiled item of the image
constexpr std::size_t last_itm = 158;   // u16 last compiled item
// u8 the number of entry levels: the highest ENTRY LEVEL a child or item of
// the image asks for (CHILD +82, ITEM +56).
constexpr std::size_t entry_levels = 160;
constexpr std::size_t evt = 164;        // 6 x {u16 INST record, u16 offset}, event points 41 to 46
constexpr int first_evt = 41;
constexpr int evts = 6;
constexpr std::size_t tot_code = 188;   // {u16 INST record, u16 offset} of the total items' code, 0xFFFF none
// Handles the loader gives the image's item, characteristic and widget
// requests (0 on disk).
constexpr std::size_t rt_items = 192;
constexpr std::size_t rt_chrs = 196;
constexpr std::size_t rt_wdgts = 200;
constexpr std::size_t has_tot = 204;    // u8 1: the image has total items
constexpr std::size_t has_subtot = 205;  // u8 1: the image has subtotal items
constexpr std::size_t opt206 = 206;     // u8 IMAGE +71
constexpr std::size_t flag207 = 207;    // u8 1: IMAGE +102 "1"
constexpr std::size_t compile_only = 208;  // 8 bytes the compile uses for itself; 0 in a written record
constexpr std::size_t children = 216;   // u8 children on the image
constexpr std::size_t child_table = 220;  // u32 0 on disk; the loader's handle of the image's child table
constexpr std::size_t wdgt = 224;       // u16 widget number of the background widget, 0xFFFF none
constexpr std::size_t size = 228;
}  // namespace cimg_rec
static_assert(fields_fit(cimg_rec::size,
                         {u32_at(cimg_rec::frame), u8_at(cimg_rec::img_no), u32_at(cimg_rec::abs_col),
                          u32_at(cimg_rec::cols2), u32_at(cimg_rec::wdgt_copy), u8_at(cimg_rec::placed),
                          u32_at(cimg_rec::ext_cols), u8_at(cimg_rec::disposal),
                          bytes_at(cimg_rec::cursor, cimg_rec::cursors * 8), u32_at(cimg_rec::number),
                          u32_at(cimg_rec::text), u16_at(cimg_rec::last_itm), u8_at(cimg_rec::entry_levels),
                          bytes_at(cimg_rec::evt, cimg_rec::evts * 4), u32_at(cimg_rec::tot_code),
                          u32_at(cimg_rec::rt_wdgts), u8_at(cimg_rec::flag207), bytes_at(cimg_rec::compile_only, 8),
                          u8_at(cimg_rec::children), u32_at(cimg_rec::child_table), u16_at(cimg_rec::wdgt)}));
static_assert(cimg_rec::cursor + cimg_rec::cursors * 8 == cimg_rec::number);

// Character chunk (40 bytes): a rectangle of cells of one image with one
// set of display attributes.  Keys: 0 = image, row, column; 1 (duplicates)
// = image, owner row, owner column.
namespace cchr_rec {
constexpr std::size_t image = 0;        // u32 image number (cimg +148)
constexpr std::size_t row = 4;          // u32 first row within the image
constexpr std::size_t col = 8;          // u32 first column
constexpr std::size_t rows = 12;        // u32
constexpr std::size_t cols = 16;        // u32
constexpr std::size_t attr = 20;        // u32 CHR_* display bits
constexpr std::size_t colour = 24;      // u8, 0 none
constexpr std::size_t own_row = 28;     // u32 row of the item that owns the chunk, 0 for a text chunk
constexpr std::size_t own_col = 32;     // u32
constexpr std::size_t zero36 = 36;      // u32 0
constexpr std::size_t size = 40;
}  // namespace cchr_rec
static_assert(fields_fit(cchr_rec::size, {u32_at(cchr_rec::image), u32_at(cchr_rec::row), u32_at(cchr_rec::col),
                                          u32_at(cchr_rec::rows), u32_at(cchr_rec::cols), u32_at(cchr_rec::attr),
                                          u8_at(cchr_rec::colour), u32_at(cchr_rec::own_row),
                                          u32_at(cchr_rec::own_col), u32_at(cchr_rec::zero36)}));
// Display attribute bits of a chunk.
enum : uint32_t {
    CHR_BOLD = 0x40,
    CHR_REVERSE = 0x80,
    CHR_UNDERLINE = 0x100,
    CHR_ATTR = 0x4000,
    CHR_BOX = 0x08000000,  // a box or line, never cut by an item
};

// Compiled widget (612 bytes).  Keys, none with duplicates: 0 = image (u16
// at 0), row, column; 1 = image, name, sequence; 2 = widget number.  The
// record is the compiled characteristics pi_copy_chr makes from the design
// record (0 to 19, 84, 88 to 571), completed by the compile.
namespace cwdgt_rec {
constexpr std::size_t image = 0;        // u16 image number for kinds 5 and 6, else 0
constexpr std::size_t zero2 = 2;        // u16 0
constexpr std::size_t row = 4;          // u32 kinds 5 and 6: WIDGET +48; other kinds 32767
constexpr std::size_t col = 8;          // u32 WIDGET +52
constexpr std::size_t rows = 12;        // u32 WIDGET +64
constexpr std::size_t cols = 16;        // u32 WIDGET +68
constexpr std::size_t res = 20;         // res_slots x res_slot_size resource table
constexpr int res_slots = 8;
constexpr std::size_t res_slot_size = 8;
constexpr std::size_t res_ref = 0;      // within a slot: u32 module reference (in memory)
constexpr std::size_t res_number = 4;   // u16 resource number
constexpr std::size_t res_present = 6;  // u8 1: the slot holds a resource
constexpr std::size_t kind = 84;        // u32 widget kind (WIDGET +0)
constexpr Field chars{88, 484};         // WIDGET +136 to +619
constexpr Field name{572, 30};          // WIDGET +72
constexpr std::size_t seq = 604;        // u32 1, raised until (image, name, sequence) is new
constexpr std::size_t number = 608;     // u16 widget number, 1, 2, ... over the compile
constexpr std::size_t size = 612;
// Where a design field lands in the compiled record.
constexpr std::size_t from_design(std::size_t widget_off) { return widget_off - 136 + 88; }
}  // namespace cwdgt_rec
static_assert(fields_fit(cwdgt_rec::size,
                         {u16_at(cwdgt_rec::image), u16_at(cwdgt_rec::zero2), u32_at(cwdgt_rec::cols),
                          bytes_at(cwdgt_rec::res, cwdgt_rec::res_slots * cwdgt_rec::res_slot_size),
                          u32_at(cwdgt_rec::kind), cwdgt_rec::chars, cwdgt_rec::name, u32_at(cwdgt_rec::seq),
                          u16_at(cwdgt_rec::number)}));
// The resource table ends where the widget kind begins: a slot past the
// table would overwrite the kind.
static_assert(cwdgt_rec::res + cwdgt_rec::res_slots * cwdgt_rec::res_slot_size == cwdgt_rec::kind);
constexpr uint16_t CWDGT_NONE = 0xFFFF;

// Compiled resource (variable length, up to 2087 bytes).  Keys: 0 =
// offsets 4 and 8; 1 = resource number.  The same record the run time
// reads as res_rec (process/pirec.h); the compile also names the slot and
// the description it writes.
namespace cres_rec {
constexpr std::size_t number = res_rec::number;  // u16 1, 2, ... (header res_count counts them)
constexpr std::size_t slot = 2;         // u16 RESOURCE +64
constexpr Field desc{4, 16};            // RESOURCE +68 to +83; 0 for an item resource
constexpr std::size_t kind = res_rec::kind;  // u8 RESOURCE +65; an item resource's WIDGET +609
constexpr std::size_t data_len = res_rec::data_len;  // u32 data length + 1
constexpr Field ap = res_rec::ap;       // the compile's application; an item resource's field application
constexpr Field ver = res_rec::ver;     // the compile's version
constexpr std::size_t data = res_rec::data;
constexpr std::size_t size = res_rec::size;
constexpr std::size_t data_max = 2048;  // the most an item resource's length word says
}  // namespace cres_rec
static_assert(fields_fit(cres_rec::size, {u16_at(cres_rec::number), u16_at(cres_rec::slot), cres_rec::desc,
                                          u8_at(cres_rec::kind), u32_at(cres_rec::data_len), cres_rec::ap,
                                          cres_rec::ver, bytes_at(cres_rec::data, cres_rec::data_max)}));
