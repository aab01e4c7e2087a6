// The records the frame processor and the image loop read and write: the
// compiled items and look-ups of a module as the runtime reads them, the
// work-file records exchanged with the built-in processes, the widget work
// file of process code and the option tables of the show.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"
#include "process/dimgrec.h"

// ---------------------------------------------------------------------------
// Compiled item (IT subfile of the module, 396 bytes): the fields the image
// loop reads.  The process compiler writes the record; where the runtime
// gives a byte a meaning of its own the second name says so, the byte being
// the one the compile writes.  Keys: 0 image number, row, column; 1 image
// number, field application, field name, occurrence, row, column; 2 (dups)
// data-area number of the occurrence and field application; 3 (dups) image
// number and element number.
// ---------------------------------------------------------------------------
namespace fp_citm {
constexpr std::size_t image = 0;          // u32 image number (the image's number, cimg key)
constexpr std::size_t row = 4;            // u32 row within the image; with col the cursor position of the item
constexpr std::size_t col = 8;            // u32
// The item's compiled conversion block, 200 bytes from 12.  The compile
// puts the field's data-area numbers over its first words.
constexpr std::size_t cnv = 12;
constexpr std::size_t cnv_len = 200;
constexpr std::size_t fld_area = 12;      // u32 data-area number of the field
constexpr std::size_t occ_area_cnv = 16;  // u32 data-area number of the item's occurrence
constexpr Field elem_ref{20, 4};          // file or work-field number and occurrence offset
constexpr std::size_t fld_kind = 26;      // u8 1 file field, 2 work field
constexpr std::size_t length = 28;        // u16 stored length
constexpr std::size_t elem_type = 30;     // u8 element type
constexpr std::size_t disp_rows = 36;     // u32
constexpr std::size_t disp_cols = 40;     // u32
constexpr Field mask{52, 60};             // display mask; the edit pattern of an alpha item
constexpr Field edit_pattern = mask;
constexpr Field date_mask{111, 60};
constexpr std::size_t date_mask_len = 171;  // u16
constexpr std::size_t cnv_status = 184;   // u32 conversion status of the compile
constexpr std::size_t total_area = 196;   // u32 total and subtotal items: area of the first occurrence
constexpr std::size_t sub_occ = 200;      // u16 subtotal items: the occurrence
constexpr std::size_t opt220 = 220;       // u8 copied from the design (ITEM +201)
constexpr std::size_t last_row = 228;     // i32 row + display rows - 1
constexpr std::size_t last_col = 232;     // i32 column + display columns - 1
// The attribute word: bytes 236 and 237 are its low bytes (bit 0x1, the
// item may take input; 0x100 from byte 237 bit 1), 238 and 239 stay 0.
constexpr std::size_t attr = 236;         // u32
// The input attribute bits the compile leaves open (0x1000 to start).  The
// bits it sets all lie in 16 bits; byte 242 is the flags byte.
constexpr std::size_t in_attr = 240;      // u16
constexpr std::size_t flags = 242;        // u8 8: the item starts a look-up
constexpr std::size_t colour = 244;       // u8
constexpr std::size_t number = 246;       // u16 item number, from 1
constexpr std::size_t entry_level = 248;  // u8 0: every level (the image keeps the largest)
constexpr std::size_t optional = 249;     // u8 1: the item may stay empty
constexpr std::size_t flag250 = 250;      // u8 the flag after optional (HELP passes it on)
constexpr std::size_t kind = 251;         // u8 1 input (a primary-file field), 2 and 3 look-up display, 4 other
constexpr std::size_t redisplay = 252;    // u8 1: redisplayed after its look-up
constexpr Field fld_ap{253, 3};
constexpr Field fld_name{256, 22};
constexpr std::size_t occ = 278;          // u16
constexpr std::size_t occ_area = 280;     // u32 data-area number of the occurrence
constexpr std::size_t fld_ano = 284;      // u32
constexpr std::size_t elem_off = 288;     // u32 element offset in its record
// Element number of a primary-file field, else 0: the field reference of
// the constraint test and of the key-segment file.
constexpr std::size_t field_ref = 292;    // u16
constexpr std::size_t constraint = 296;   // {u16 INST record, u16 offset} of event 82; record 0xFFFF none
constexpr std::size_t alpha_opt = 300;    // u8
constexpr std::size_t alpha_kind = 301;   // u8
// What the checks of an alpha item read, chosen here: the alpha option is
// its blank rule (0 no blanks, 1 no leading blanks, 2 blanks allowed, the
// dictionary's default), the special kind its edit class (0 to 6).  The
// compile writes no sign byte (edit classes 2, 5 and 6 then never allow the
// sign character), no protect flag (an item is never protected by its own
// flag) and no display choice for a look-up that found nothing (mode 3,
// unless the look-up's state asks for 2).
constexpr std::size_t blank_rule = alpha_opt;
constexpr std::size_t edit_class = alpha_kind;
constexpr std::size_t dlu = 302;          // u16 the look-up the item is a key of, 0 none
constexpr std::size_t dlu_key_area = 304; // u32 data-area number of the item's part of the key
constexpr std::size_t dlu_last = 308;     // u8 1: the look-up's last key item
constexpr std::size_t role = 309;         // u8 the look-up role as designed
constexpr std::size_t fill_dlu = 310;     // u16 looks-up roles 2 and 3: the look-up that fills the item
constexpr std::size_t total_kind = 312;   // u8 0 none, 1 add, 2 percentage
constexpr std::size_t opt313 = 313;       // u8 copied from the design (ITEM +203)
constexpr std::size_t attr_code = 314;    // u8 1: the first attribute code is "1" or "0", 0 blank
constexpr std::size_t secr = 316;         // 3 x i32 security classes of the element's access codes, -1 none
constexpr Field head1{328, 30};           // the field's two heading lines (its names)
constexpr Field head2{358, 30};
constexpr std::size_t pk_item = 388;      // u8 1: the key item of the primary file
constexpr std::size_t widget = 392;       // u16 widget number, 0xFFFF none
constexpr std::size_t size = 396;
}  // namespace fp_citm
static_assert(fields_fit(fp_citm::size,
                         {u32_at(fp_citm::image), u32_at(fp_citm::row), u32_at(fp_citm::col),
                          bytes_at(fp_citm::cnv, fp_citm::cnv_len), fp_citm::elem_ref, u16_at(fp_citm::length),
                          u8_at(fp_citm::elem_type), u32_at(fp_citm::disp_rows), u32_at(fp_citm::disp_cols),
                          fp_citm::mask, fp_citm::date_mask, u16_at(fp_citm::date_mask_len), u32_at(fp_citm::cnv_status),
                          u32_at(fp_citm::total_area), u16_at(fp_citm::sub_occ), u32_at(fp_citm::last_row),
                          u32_at(fp_citm::last_col), u32_at(fp_citm::attr), u16_at(fp_citm::in_attr),
                          u8_at(fp_citm::flags), u8_at(fp_citm::colour), u16_at(fp_citm::number),
                          u8_at(fp_citm::entry_level), u8_at(fp_citm::kind), fp_citm::fld_ap, fp_citm::fld_name,
                          u16_at(fp_citm::occ), u32_at(fp_citm::occ_area), u32_at(fp_citm::fld_ano),
                          u32_at(fp_citm::elem_off), u16_at(fp_citm::field_ref), bytes_at(fp_citm::constraint, 4),
                          u16_at(fp_citm::dlu), u32_at(fp_citm::dlu_key_area), u8_at(fp_citm::dlu_last),
                          u16_at(fp_citm::fill_dlu), bytes_at(fp_citm::secr, 12), fp_citm::head1, fp_citm::head2,
                          u8_at(fp_citm::pk_item), u16_at(fp_citm::widget)}));
static_assert(fp_citm::in_attr + 2 <= fp_citm::flags && fp_citm::head1.off + 60 <= fp_citm::pk_item,
              "the input bits end before the flags byte, the names before the key-item byte");

// Data-lookup record (DL subfile of the module, 24 bytes; key: the number).
namespace fp_cdlu {
constexpr std::size_t number = 0;       // u16
constexpr std::size_t key_area = 4;     // u32 data-area number of the looked-up file's key area
constexpr std::size_t key_no = 8;       // u16 key number of the key field
constexpr std::size_t exact = 10;       // u8 1: read with the exact flag
constexpr std::size_t rec_area = 12;    // u32 data-area number of the look-up's own record, 0 the file's
constexpr std::size_t first_itm = 16;   // u32 number of the first key item
constexpr std::size_t entry_level = 20; // u8
// The state of the look-up in the running process, a byte the compile
// leaves 0 (to be read): 1 read, 2 skip once, 3 key empty or unchanged.
constexpr std::size_t state = 21;       // u8
constexpr std::size_t fail = 22;        // u8 failure action: 0 none, 1 message DLU_NOT_FOUND_WARN, 2 DLU_NOT_FOUND
constexpr std::size_t size = 24;
}  // namespace fp_cdlu
static_assert(fields_fit(fp_cdlu::size,
                         {u16_at(fp_cdlu::number), u32_at(fp_cdlu::key_area), u16_at(fp_cdlu::key_no),
                          u8_at(fp_cdlu::exact), u32_at(fp_cdlu::rec_area), u32_at(fp_cdlu::first_itm),
                          u8_at(fp_cdlu::entry_level), u8_at(fp_cdlu::state), u8_at(fp_cdlu::fail)}));
enum : uint8_t { DLU_TO_READ = 0, DLU_READ = 1, DLU_SKIP_ONCE = 2, DLU_KEY_EMPTY = 3 };

// ---------------------------------------------------------------------------
// The work files of fp_init.
// ---------------------------------------------------------------------------

// ENTRY (940 bytes, one record): parameters and results of SET ENTRY
// ATTRIBUTES and SELECT ACCESS PATH.  The path names are capped at 17 x 30
// = 510 bytes so that they end at 514, where the path numbers are: a list
// of 18 (17 paths and "Query") would run over the numbers, so the last
// name a full list could give is dropped rather than the numbers moved
// (SELECT ACCESS PATH reads them at 514).
namespace entry_rec {
constexpr std::size_t auto_readnext = 0;  // "0" or "1"
constexpr std::size_t exact_key = 1;      // "0" or "1"
constexpr std::size_t carry = 2;          // the current item's carry flag; blank without a current item
constexpr std::size_t chosen = 3;         // number of the entry chosen (from 1), set by SELECT ACCESS PATH
constexpr std::size_t names = 4;          // the selectable access paths' names, 30 each, blank-filled
constexpr std::size_t name_len = 30;
constexpr std::size_t max_paths = 17;
constexpr std::size_t path_nos = 514;     // the access-path number of each listed entry, a byte each
constexpr std::size_t size = 940;
}  // namespace entry_rec
static_assert(fields_fit(entry_rec::size,
                         {u8_at(entry_rec::auto_readnext), u8_at(entry_rec::exact_key), u8_at(entry_rec::carry),
                          u8_at(entry_rec::chosen), bytes_at(entry_rec::names, entry_rec::max_paths * entry_rec::name_len),
                          bytes_at(entry_rec::path_nos, entry_rec::max_paths)}));
static_assert(entry_rec::names + entry_rec::max_paths * entry_rec::name_len <= entry_rec::path_nos,
              "the path names end before the path numbers");

// HELP (1424 bytes, one record): the item HELP ON ITEM describes.  Numbers
// marked binary are binary, the flags "0" or "1"; every other byte blank.
namespace help_rec {
constexpr std::size_t tag = 0;            // u8 4
constexpr Field fld_ap{1, 3};
constexpr std::size_t tag2 = 4;           // u8 255
constexpr Field fld_name{5, 22};
constexpr std::size_t entry_level = 1299; // u8 binary
constexpr std::size_t optional = 1300;
constexpr std::size_t flag250 = 1301;     // the item's flag after optional
constexpr std::size_t kind = 1302;        // u8 binary
constexpr std::size_t redisplay = 1303;
constexpr std::size_t attr_flag = 1304;   // "0"
constexpr std::size_t sval = 1306;        // u16 binary, a one-byte value widened with its sign
constexpr std::size_t cnv_flag = 1308;
constexpr std::size_t sval_one = 1309;    // "1" when the value at sval is 1
constexpr std::size_t version = 1310;     // u16 binary
constexpr std::size_t seq_incr = 1312;    // u32 binary, numeric items: the sequence-number increment
constexpr std::size_t num_flag = 1316;
constexpr std::size_t date_fmt = 1317;    // date and time items: a format byte of the conversion
constexpr Field mask{1318, 60};           // edit pattern, numeric mask or date mask
constexpr std::size_t dlu_tag = 1378;     // u8 0 without a look-up
constexpr Field dlu_ap{1379, 3};          // blank without a look-up
constexpr Field dlu_file{1382, 8};
constexpr std::size_t dlu_exact = 1413;
constexpr std::size_t dlu_fail = 1414;    // u8 binary
constexpr std::size_t disp_rows = 1416;   // u32 binary
constexpr std::size_t disp_cols = 1420;   // u32 binary
constexpr std::size_t size = 1424;
}  // namespace help_rec
static_assert(fields_fit(help_rec::size,
                         {u8_at(help_rec::tag), help_rec::fld_ap, u8_at(help_rec::tag2), help_rec::fld_name,
                          u8_at(help_rec::entry_level), u8_at(help_rec::optional), u8_at(help_rec::flag250),
                          u8_at(help_rec::kind), u8_at(help_rec::redisplay), u8_at(help_rec::attr_flag),
                          u16_at(help_rec::sval), u8_at(help_rec::cnv_flag), u8_at(help_rec::sval_one),
                          u16_at(help_rec::version), u32_at(help_rec::seq_incr), u8_at(help_rec::num_flag),
                          u8_at(help_rec::date_fmt), help_rec::mask, u8_at(help_rec::dlu_tag), help_rec::dlu_ap,
                          help_rec::dlu_file, u8_at(help_rec::dlu_exact), u8_at(help_rec::dlu_fail),
                          u32_at(help_rec::disp_rows), u32_at(help_rec::disp_cols)}));

// HELPOPT (35 bytes, key: the option number): one record per option of the
// current image, for HELP OPTION.
namespace helpopt_rec {
constexpr std::size_t option = 0;  // u8, the key
constexpr Field ap{1, 3};          // the option's process
constexpr std::size_t ptype = 4;   // u8
constexpr Field name{5, 30};
constexpr std::size_t size = 35;
}  // namespace helpopt_rec
static_assert(fields_fit(helpopt_rec::size,
                         {u8_at(helpopt_rec::option), helpopt_rec::ap, u8_at(helpopt_rec::ptype), helpopt_rec::name}));

// "--- WIDGET" work file of a process (612 bytes): the widgets of the
// current image as process code reads and changes them.
namespace wdgt_file_rec {
constexpr std::size_t kind = 0;    // u32, the WDGT_ values
constexpr std::size_t id1 = 4;     // u32 (an option widget: the option's index)
constexpr std::size_t id2 = 8;     // u32 (an option widget: 32767)
constexpr Field name{12, 30};
constexpr Field data{76, 484};     // the widget's attribute data
constexpr std::size_t size = 612;
}  // namespace wdgt_file_rec
static_assert(fields_fit(wdgt_file_rec::size, {u32_at(wdgt_file_rec::kind), u32_at(wdgt_file_rec::id1),
                                               u32_at(wdgt_file_rec::id2), wdgt_file_rec::name,
                                               wdgt_file_rec::data}));
// The kinds are the widget design record's (WDGT_FRAME, WDGT_IMAGE,
// WDGT_ITEM ...); the work file names two of them after what they hold.
enum : uint32_t { WDGT_IMAGE_REC = WDGT_FREE, WDGT_OPTION = WDGT_CHILD };
constexpr uint32_t WDGT_OPTION_ID2 = 32767;

// An option table of the show: a count, then an 8-byte entry per option.
// The first word of an entry is the option number.
namespace opt_entry {
constexpr std::size_t option = 0;       // u32
constexpr std::size_t entry_level = 4;  // u8
constexpr std::size_t disabled = 5;     // u8 1: the option cannot be chosen now
constexpr std::size_t size = 8;
}  // namespace opt_entry
static_assert(fields_fit(opt_entry::size,
                         {u32_at(opt_entry::option), u8_at(opt_entry::entry_level), u8_at(opt_entry::disabled)}));
