// Design records of an image: the definition (IMAGE), its text rows (ROW),
// characteristic runs and boxes (CHR), field items (ITEM), widgets (WIDGET)
// with their resources (RESOURCE), translation exceptions (EXCEPT) and the
// image editor's cursor record.  The process compiler reads them, the image
// editor writes them and pi_copy_chr reads WIDGET, so the tables live on the
// process floor.  Integers are little-endian; rows and columns count from 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

// A row, column or size that the designer did not give.
constexpr uint32_t DIMG_NONE = 32767;

// The image key (40 bytes) that opens the key of every record of one image.
namespace img_key {
constexpr std::size_t ptype = 0;        // u8 process type, 1 Menu ... 10 Status
constexpr Field name{1, 30};            // process name
constexpr std::size_t frame_type = 31;  // u8 first part of the FRAME record's key
constexpr std::size_t frame_no = 32;    // u32 second part of the FRAME record's key
constexpr std::size_t image_no = 36;    // u8 image number within the frame
constexpr Field lang{37, 3};            // three blanks in every record the editor writes
constexpr std::size_t frame_len = 36;   // the key up to and with the frame number
constexpr std::size_t image_len = 37;   // the key up to and with the image number (IMAGE's key)
constexpr std::size_t size = 40;
}  // namespace img_key
static_assert(fields_fit(img_key::size, {u8_at(img_key::ptype), img_key::name, u8_at(img_key::frame_type),
                                         u32_at(img_key::frame_no), u8_at(img_key::image_no), img_key::lang}));

// IMAGE design record (228 bytes): where the image lies in its frame, its
// size and options and the ten cursor positions.  The key is the first 37
// bytes of the image key (no language).
namespace dimage {
constexpr std::size_t ptype = img_key::ptype;
constexpr Field name = img_key::name;
constexpr std::size_t frame_type = img_key::frame_type;
constexpr std::size_t frame_no = img_key::frame_no;
constexpr std::size_t image_no = img_key::image_no;
constexpr std::size_t flag67 = 67, flag68 = 68, flag69 = 69;  // "1"
constexpr std::size_t opt70 = 70;       // u8 placed-image flag when the frame gives no placement code
constexpr std::size_t opt71 = 71;       // u8 copied
constexpr std::size_t row = 72;         // u32, DIMG_NONE: not given
constexpr std::size_t col = 76;         // u32
constexpr std::size_t rows = 80;        // u32
constexpr std::size_t cols = 84;        // u32
constexpr std::size_t ext_rows = 88;    // u32 extension (Output: offset of the band), DIMG_NONE none
constexpr std::size_t ext_cols = 92;    // u32
constexpr std::size_t opt96 = 96, opt97 = 97, opt98 = 98;  // u8 copied
constexpr std::size_t alt_srf = 99;     // "1": the image's windows go on the alternate surface
constexpr std::size_t skip_phase2 = 100;  // "1": the image is not shown in operational phase 2
constexpr std::size_t disposal = 101;   // u8 what becomes of the image's window when it is left
constexpr std::size_t flag102 = 102;    // "1"
constexpr std::size_t cursor = 104;     // 10 x {u32 row, u32 column}; 32767 or row 0: none
constexpr int cursors = 10;
constexpr std::size_t cursor_size = 8;
constexpr std::size_t size = 228;
}  // namespace dimage
static_assert(fields_fit(dimage::size, {bytes_at(0, img_key::image_len), u8_at(dimage::flag69), u8_at(dimage::opt71),
                                        u32_at(dimage::row), u32_at(dimage::cols), u32_at(dimage::ext_cols),
                                        u8_at(dimage::disposal), u8_at(dimage::flag102),
                                        bytes_at(dimage::cursor, dimage::cursors * dimage::cursor_size)}));

// ROW design record (296 bytes, variable length): the text of one
// non-blank row.  Only the image's columns are used, so an image has at
// most text_max columns.
namespace drow {
constexpr Field key{0, img_key::size};
constexpr std::size_t row = 40;         // u32
constexpr Field text{44, 250};
constexpr std::size_t text_max = 250;
constexpr Field tail{294, 2};           // two blanks
constexpr std::size_t key_len = 44;
constexpr std::size_t size = 296;
}  // namespace drow
static_assert(fields_fit(drow::size, {drow::key, u32_at(drow::row), drow::text, drow::tail}));

// CHR design record (64 bytes): an attribute run of one row, or a box or
// line when `box` is "1".  Each attribute flag is "1" on, "0" off or blank.
namespace dchr {
constexpr Field key{0, img_key::size};
constexpr std::size_t row = 40;         // u32 first row
constexpr std::size_t col = 44;         // u32 first column
constexpr std::size_t rows = 48;        // u32, 1 for an attribute run
constexpr std::size_t cols = 52;        // u32
constexpr std::size_t attr = 56;        // display bit 0x4000
constexpr std::size_t underline = 57;   // display bit 0x100
constexpr std::size_t bold = 58;        // display bit 0x40
constexpr std::size_t reverse = 59;     // display bit 0x80
constexpr std::size_t colour = 60;      // u8, 0 none
constexpr std::size_t box = 61;         // "1": a box or line
constexpr Field spare{62, 2};
constexpr std::size_t size = 64;
}  // namespace dchr
static_assert(fields_fit(dchr::size, {dchr::key, u32_at(dchr::row), u32_at(dchr::col), u32_at(dchr::rows),
                                      u32_at(dchr::cols), u8_at(dchr::colour), u8_at(dchr::box), dchr::spare}));

// ITEM design record (204 bytes) and the image editor's work copy (212
// bytes: the design bytes and the computed size, never stored).
namespace ditem {
constexpr Field key{0, img_key::size};
constexpr std::size_t row = 40;         // u32
constexpr std::size_t col = 44;         // u32
constexpr std::size_t rows = 48;        // u32 designer rows; DIMG_NONE (or 0) natural size
constexpr std::size_t cols = 52;        // u32 designer columns
constexpr Field def1{56, 5};            // item definition, kept unchanged
constexpr std::size_t entry_level = 56;  // u8 within def1: the ENTRY LEVEL the item needs
constexpr Field ap{61, 3};              // element application id
constexpr Field elem{64, 22};           // element name; blank: no element
constexpr std::size_t occ = 86;         // u16, 0 none
constexpr std::size_t bold88 = 88;      // "1"
constexpr std::size_t underline = 90;   // "1"
constexpr std::size_t bold = 91;        // "1"
constexpr std::size_t reverse = 92;     // "1"
constexpr std::size_t colour = 94;      // u8, 0 default
constexpr Field def2{95, 109};          // rest of the item definition, kept unchanged
// Fields of the item definition that the item compile reads.
constexpr std::size_t flag57 = 57, flag58 = 58, flag60 = 60;  // "1"
constexpr std::size_t lookup_role = 59;  // u8 2 or 3: a field of a looked-up record; 4: a subtotal item
constexpr std::size_t attr89 = 89, attr93 = 93;  // attribute codes beside the named ones
constexpr std::size_t lkp_kind = 95;    // u8 data look-up: 0 none, 1 start one, 2 continue the open one
constexpr Field lkp_ap{96, 3};
constexpr Field lkp_file{99, 8};
constexpr Field lkp_key{107, 22};       // the look-up's key field (kind 1)
constexpr std::size_t lkp_flag129 = 129, lkp_flag130 = 130, lkp_flag131 = 131;  // "1"
constexpr std::size_t lkp_opt = 132;    // u8
constexpr std::size_t pcf_key = 195;    // "1": the key item of the primary control file
constexpr std::size_t pcf_start = 196;  // u32 start value of that key
constexpr std::size_t opt201 = 201;     // u8 copied
constexpr std::size_t total = 202;      // u8 0 none, 1 add, 2 percentage
constexpr std::size_t opt203 = 203;     // u8 copied
constexpr std::size_t size = 204;
// The work copy.
constexpr std::size_t calc_rows = 204;  // u32, 0 not computed
constexpr std::size_t calc_cols = 208;  // u32
constexpr std::size_t work_size = 212;
}  // namespace ditem
static_assert(fields_fit(ditem::size, {ditem::key, u32_at(ditem::cols), ditem::def1, ditem::ap, ditem::elem,
                                       u16_at(ditem::occ), u8_at(ditem::colour), ditem::def2}));
static_assert(fields_fit(ditem::size, {ditem::lkp_ap, ditem::lkp_file, ditem::lkp_key, u32_at(ditem::pcf_start),
                                       u8_at(ditem::opt203)}));
static_assert(fields_fit(ditem::work_size, {u32_at(ditem::calc_rows), u32_at(ditem::calc_cols)}));

// WIDGET design record (736 bytes).  Its 64-byte key; the widget's own
// fields; the characteristics (136 to 619) that pi_copy_chr copies into the
// compiled widget.
namespace dwidget {
constexpr std::size_t kind = 0;         // u32 WDGT_* below
constexpr std::size_t ptype = 4;        // u8
constexpr Field name{5, 30};            // process name
constexpr std::size_t frame_type = 35;  // u8
constexpr std::size_t frame_no = 36;    // u32
constexpr std::size_t image_no = 40;    // u8
constexpr std::size_t item_no = 41;     // u8 option number (kind 8), else 0
constexpr Field fill42{42, 2};          // blanks
constexpr std::size_t child_no = 44;    // u32 child number (kind 8), else 0
constexpr std::size_t row = 48;         // u32, DIMG_NONE none
constexpr std::size_t col = 52;         // u32
constexpr std::size_t zero56 = 56;      // u8 0
constexpr Field fill57{57, 3};          // blanks
constexpr std::size_t zero60 = 60;      // u32 0
constexpr std::size_t key_size = 64;
// The leading key parts a look-up of each kind matches on.
constexpr std::size_t frame_key_len = 40;   // kind 2: up to the frame number
constexpr std::size_t image_key_len = 41;   // kind 3: up to the image number
constexpr std::size_t child_key_len = 48;   // kind 8: up to the child number
constexpr std::size_t item_key_len = 56;    // kind 5: up to the column
constexpr std::size_t rows = 64;        // u32, DIMG_NONE: the item's computed rows
constexpr std::size_t cols = 68;        // u32
constexpr Field wname{72, 30};          // widget name
constexpr std::size_t res_mode = 102;   // u8 RES_MODE_* below
constexpr Field group{106, 30};         // resource group name (key of its RESOURCE records)
constexpr Field chars{136, 484};        // the characteristics
constexpr std::size_t look = 136;       // u8, 10: a box or line
constexpr Field text{137, 256};
constexpr std::size_t value = 488;      // u16 what a button sends: option number or key code
constexpr std::size_t hotkey = 532;     // 1 letter, blank none
constexpr Field geometry{536, 4};       // set by the remote graphical client
constexpr std::size_t wtype = 540;      // u8 1 to 4 image widgets, 20 plain item widget
constexpr std::size_t flag580 = 580, flag581 = 581, flag582 = 582;
constexpr std::size_t res_kind = 609;   // u8 kind of an item resource
// Texts of the designer after the characteristics, blanked in the copies
// the compile makes of a default widget (chosen here: the blank run that
// pi_dflt_chr gives them; the compiled widget never carries them).
constexpr Field designer{629, 67};
constexpr std::size_t size = 736;
}  // namespace dwidget
static_assert(fields_fit(dwidget::size,
                         {u32_at(dwidget::kind), dwidget::name, u32_at(dwidget::frame_no), u32_at(dwidget::child_no),
                          u32_at(dwidget::row), u32_at(dwidget::col), dwidget::fill57, u32_at(dwidget::zero60),
                          u32_at(dwidget::cols), dwidget::wname, dwidget::group, dwidget::chars, dwidget::text,
                          u16_at(dwidget::value), dwidget::geometry, u8_at(dwidget::res_kind), dwidget::designer}));
static_assert(dwidget::chars.off + dwidget::chars.len == 620);

// Widget kinds (WIDGET +0).
enum : uint32_t {
    WDGT_FRAME = 2,    // background of a frame
    WDGT_IMAGE = 3,    // background of an image
    WDGT_ITEM = 5,     // widget of an item
    WDGT_FREE = 6,     // free-standing widget of an image
    WDGT_CHILD = 8,    // button of a child (menu option)
    WDGT_RES_OWNER = 0xFFFFFFFF,  // owner kind of a named resource group
};
// Resource modes (WIDGET +102).
enum : uint8_t { RES_MODE_NONE = 1, RES_MODE_GROUP = 2, RES_MODE_ITEM = 3 };
// The process names of the default widgets (kind 6, process and frame type 0xFF).
constexpr const char* WDGT_DFLT_FRAME = "DEFAULT AUTOFRAME";
constexpr const char* WDGT_DFLT_MENU = "DEFAULT AUTOMENU";
constexpr const char* WDGT_DFLT_BUTTON = "DEFAULT AUTOBUTTON";
constexpr const char* WDGT_DFLT_GROUP = "DEFAULT BUTTON";  // resource group of a generated button
constexpr uint8_t WDGT_DFLT_TYPE = 0xFF;  // process and frame type of the defaults
constexpr uint8_t WDGT_LOOK_BOX = 10;     // WIDGET +136 of a box or line
constexpr uint8_t WDGT_TYPE_BOX = 4;      // WIDGET +540 of a box or line

// RESOURCE design record (2236 bytes, variable length): one entry of a
// named resource group.  Its key is the WIDGET key and the slot.
namespace drsrc {
constexpr std::size_t owner = 0;        // u32 WDGT_RES_OWNER for a named group
constexpr std::size_t ptype = 4;        // u8 0xFF
constexpr Field group{5, 30};           // group name
constexpr std::size_t frame_type = 35;  // u8 0xFF
constexpr std::size_t slot = 64;        // u8 0 to 8
constexpr std::size_t kind = 65;        // u8
constexpr std::size_t data_len = 66;    // u16
constexpr Field desc{68, 16};
constexpr std::size_t data = 188;
constexpr std::size_t key_size = 65;
constexpr std::size_t size = 2236;
constexpr std::size_t data_max = size - data;  // 2048
}  // namespace drsrc
static_assert(fields_fit(drsrc::size, {u32_at(drsrc::owner), drsrc::group, u8_at(drsrc::slot), u8_at(drsrc::kind),
                                       u16_at(drsrc::data_len), drsrc::desc, bytes_at(drsrc::data, drsrc::data_max)}));

// EXCEPT design record ("EXCEPT" of "0AD", 2196 bytes): columns of one image
// row whose text is not translated.
namespace dexcept {
constexpr Field file{0, 8};             // "ROW     "
constexpr Field field{8, 22};           // "ROW TXT"
constexpr Field fill30{30, 2};
constexpr Field row_key{32, 80};        // the image key, the u32 row number, 36 blanks
constexpr Field ap{112, 3};             // blanks in records the editor keys
constexpr std::size_t fill115 = 115;
constexpr std::size_t first_col = 116;  // u16
constexpr Field fill118{118, 2};
constexpr std::size_t key_len = 118;
constexpr std::size_t cols = 142;       // u16
constexpr std::size_t size = 2196;
}  // namespace dexcept
static_assert(fields_fit(dexcept::size, {dexcept::file, dexcept::field, dexcept::fill30, dexcept::row_key,
                                         dexcept::ap, u8_at(dexcept::fill115), u16_at(dexcept::first_col),
                                         dexcept::fill118, u16_at(dexcept::cols)}));

// Cursor record of the image editor's work file (40 bytes): which cursor
// positions an item holds.
namespace dcursor {
constexpr Field ap{0, 3};               // element application id of the item
constexpr Field elem{3, 22};
constexpr std::size_t fill25 = 25;
constexpr std::size_t occ = 26;         // u16
constexpr std::size_t ordinal = 28;     // u16 the item's place among the image's items, from 1
constexpr Field flags{30, 10};          // "1" per cursor position 0 to 9 that is this item
constexpr std::size_t size = 40;
}  // namespace dcursor
static_assert(fields_fit(dcursor::size, {dcursor::ap, dcursor::elem, u8_at(dcursor::fill25), u16_at(dcursor::occ),
                                         u16_at(dcursor::ordinal), dcursor::flags}));
