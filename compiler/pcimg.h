// The image side of the process compile: images with their text, event
// points and automatic buttons (compiler/pcimg.cpp); characteristics,
// widgets, resources and hot keys (compiler/pcchr.cpp); the character
// chunks of items (compiler/pcitm.cpp).  The records are laid out in
// process/dimgrec.h (design) and process/cimgrec.h (compiled).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"

struct pc_blk;
struct arb;
struct TWND;

// Compile errors of the image side.
enum : uint32_t {
    PC_ERR_IMG_SIZE = 102000,    // the image does not fit its frame, or has no size where it needs one
    PC_ERR_CHR_OVERLAP = 101950, // two attribute runs of one row overlap
    PC_ERR_CHR_START = 100020,   // a characteristic run starts outside its image
    PC_ERR_CHR_END = 100030,     // a characteristic run ends past its image row (or column 256)
};

// The compiled item fields the chunk routines and the field-use flags read
// (the item's conversion block lies at 12, so its fields are at their
// conversion-block offsets plus 12).
namespace citm_chunk {
constexpr std::size_t image = 0;        // u32 image number
constexpr std::size_t row = 4;          // u32
constexpr std::size_t col = 8;          // u32
constexpr std::size_t stored_len = 28;  // u16 the field's stored length
constexpr std::size_t elem_type = 30;   // u8
constexpr std::size_t rows = 36;        // u32 display rows
constexpr std::size_t cols = 40;        // u32 display columns
constexpr Field mask{52, 60};           // display mask
constexpr Field date_mask{111, 60};     // date display mask
constexpr std::size_t date_mask_len = 171;  // u8
constexpr std::size_t last_col = 232;   // u32 last column of the item
constexpr std::size_t flags = 242;      // u8, CITM_FLAG_FIELD_USE
constexpr std::size_t colour = 244;     // u8
constexpr Field ap{253, 3};             // field application id
constexpr Field name{256, 22};          // field name
constexpr std::size_t size = 396;
}  // namespace citm_chunk
static_assert(fields_fit(citm_chunk::size, {u16_at(citm_chunk::stored_len), u32_at(citm_chunk::cols), citm_chunk::mask,
                                            citm_chunk::date_mask, u8_at(citm_chunk::date_mask_len),
                                            u32_at(citm_chunk::last_col), citm_chunk::ap, citm_chunk::name}));
constexpr uint8_t CITM_FLAG_FIELD_USE = 8;

// ---------------------------------------------------------------------------
// Record steps shared by the image side (compiler/pcchr.cpp).
// ---------------------------------------------------------------------------

// A design file (PCD_* slot) of the compiled application; null when it has
// none.  The look-up leaves the compile's status as it was.
arb* pc_own_dict(pc_blk* pc, uint8_t slot);
// Rewrites the record of `a` found by key `key_no` with `rec`; a failure is
// fatal with `what`.
void pc_rewrite_rec(arb* a, uint8_t key_no, uint8_t* rec, uint16_t len, const char* what);
// Writes a record (a variable one at its length); false when refused.
bool pc_write_rec(arb* a, const uint8_t* rec, uint16_t len, bool var);

// Reads the records of key 0 from the one whose key is in `rec` on, into
// `rec`, while their first `prefix` bytes stay those of `rec`, calling `f`
// with each record's length; `f` answers false to stop.
template <class F>
void pc_each_with_prefix(arb* a, uint8_t* rec, uint16_t len, std::size_t prefix, F&& f) {
    std::vector<uint8_t> want(rec, rec + prefix);
    PROTO_FULL(a, 0, rec);
    a->rec_len = len;
    a->data_len = 0;
    a->flags = 0;
    if (fm_start(a) == 1)
        for (;;) {
            a->rec = rec;
            a->rec_len = len;
            a->data_len = 0;
            a->flags = 0;
            if (fm_rdnxt(a) != 1 || (prefix != 0 && std::memcmp(rec, want.data(), prefix) != 0))
                break;
            const uint16_t got = a->data_len != 0 ? a->data_len : len;
            a->rec = nullptr;
            if (!f(got))
                break;
        }
    a->rec = nullptr;
}

// ---------------------------------------------------------------------------
// Images (compiler/pcimg.cpp).
// ---------------------------------------------------------------------------

// Compiles every IMAGE record of the process, then its characteristics and
// items and the images' event points 41 to 46.  1, or 0 when a statement
// compile failed or any compile error has been recorded.
int pc_img(pc_blk* pc);
// Notes that an AT FIELD (code 5) or SCAN (code 66) statement of the image
// being compiled names a field (the 30-byte operand reference).
void pc_note_fld_use(const uint8_t* ref30, int code, pc_blk* pc);
// Flags the compiled items of an image whose field is named by both an AT
// FIELD and a SCAN statement of the image.
void pc_flag_itms(pc_blk* pc, const uint8_t* cimg, arb* items);

// The text of a compiled image: rows x cols characters, row after row.
struct pc_img_text {
    const uint8_t* text = nullptr;
    uint32_t rows = 0, cols = 0;
    uint8_t at(uint32_t r, uint32_t c) const { return text[static_cast<std::size_t>(r) * cols + c]; }
};
// The text the compile keeps for a compiled image (none: no rows).
pc_img_text pc_img_text_of(pc_blk* pc, const uint8_t* cimg);
// The button text at (row, column) of the text (0-based; the column holds
// the ")"): its length, 0 for none; the offset of the label and the value
// the button sends (0xFFFF none).
uint32_t pc_btn_at(const pc_img_text& t, uint32_t r, uint32_t c, uint32_t* off, uint16_t* value);
// Makes push buttons for the button texts of an image.
void pc_auto_btns(pc_blk* pc, const uint8_t* dimg, const uint8_t* cimg);
// One button: its widget number, 0 when there is no button there.
uint16_t pc_auto_btn(pc_blk* pc, const uint8_t* dimg, const uint8_t* cimg, uint32_t r, uint32_t c, uint32_t width,
                     uint32_t off, uint8_t* letters);
// Marks the hot-key letters of the image's own widgets (WIDGET design file
// `widgets`).
void pc_used_hotkeys(const uint8_t* dimg, uint8_t* letters, arb* widgets);

// ---------------------------------------------------------------------------
// Characteristics, widgets and resources (compiler/pcchr.cpp).
// ---------------------------------------------------------------------------

// Fills the 64-byte key of a kind-6 WIDGET record of the image of `image_def`
// (any record that starts with the image key); a null row or column is
// 32767.
void ie_bld_res_hdr(uint8_t* widget, const uint8_t* image_def, const uint32_t* row, const uint32_t* col);
// Compiles the CHR records of the process into chunks and box widgets.
void pc_chr(pc_blk* pc);
// A box or line of a CHR record as a widget.
void pc_bitmap_chr(pc_blk* pc, const uint8_t* chr);
// The WIDGET design record of a kind for a source record (a FRAME, IMAGE,
// ITEM or CHILD record; kind -1: a whole WIDGET key), read into `buf`
// (736 bytes); null when there is none.
uint8_t* pc_get_dwdgt(pc_blk* pc, int kind, const uint8_t* src, uint8_t* buf);
// The WIDGET record of a default widget (process name "DEFAULT AUTO...").
uint8_t* pc_get_dflt_wdgt(pc_blk* pc, const char* name, uint8_t* buf);
// Keys `w` as a widget of (kind, the image-key fields of `owner`, item and
// child number, row, column) and blanks its name and designer texts.
void pc_key_wdgt(uint8_t* w, uint32_t kind, const uint8_t* owner, bool with_image, uint8_t item, uint32_t child,
                 uint32_t row, uint32_t col);
// Compiles a widget: its number, 0xFFFF for a null record.
uint16_t pc_wdgt(pc_blk* pc, const uint8_t* w, const uint8_t* citm);
// Compiles a widget record: its number, 0xFFFF when its image does not exist.
uint16_t pc_wdgt_rec(pc_blk* pc, const uint8_t* w, const uint8_t* citm);
// Fills a widget's resource table (`size` slots of 8 bytes, at most 8).
void pc_res(const uint8_t* w, const uint8_t* citm, pc_blk* pc, uint8_t mode, const uint8_t* group30, uint8_t* table,
            int size);
// Compiles the process's own free-standing and frame widgets.  1.
int pc_wdgts(pc_blk* pc);
// The hot-key letter of a 256-character text: the first letter not yet in
// the table (marked now), upper case; a blank when none is free.
char pc_hotkey(const uint8_t* text256, uint8_t* letters);
// 1 when the letter was free (it is marked now), 0 when it was taken.
int pc_use_letter(char letter, uint8_t* letters);

// ---------------------------------------------------------------------------
// Item chunks (compiler/pcitm.cpp).
// ---------------------------------------------------------------------------

// Cuts an item's rectangle into chunks by its mask: with a CR handle they
// are merged into the chunks of the module, with a window they are sent to
// it.  L and N: literal attributes and mask; A and M: data attributes and
// mask.
void pc_itm(const uint8_t* citm, arb* cr, TWND* region, uint32_t lit, uint32_t lit_mask, uint32_t data,
            uint32_t data_mask);
// Merges a chunk into the CR subfile: 1, or 0 when it meets a chunk that
// an item already owns.
int subdiv_cchr(const uint8_t* chunk, arb* cr, uint32_t mask);
// Compiles the ITEM records of the process.  The item compile is not part
// of this engine yet: 1 and nothing compiled.
int pc_itms(pc_blk* pc);
