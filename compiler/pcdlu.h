// The data look-ups of the item compile (compiler/pcdlu.cpp): an item
// whose value is the key of another file starts a look-up, further items
// continue it (the members of a group key), and every look-up becomes a
// compiled look-up record (DL subfile, laid out as fp_cdlu in
// runproc/fprec.h) once its key is complete.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/pc.h"

// A look-up being compiled: the look-up number, the looked-up file (its
// application and name), the compiled key field, the flags of the item
// that started it, the key parts taken so far and the last item that took
// one.
struct pc_tdlu {
    uint16_t number = 0;
    std::string file;                       // application (3) and file name (8)
    std::vector<uint8_t> key;               // the key field's compiled element (604 bytes)
    uint8_t flag129 = 0, exact = 0, own_rec = 0;  // ITEM +129, +130, +131 "1"
    uint16_t last_seq = 0;                  // sequence number (ELEMENT +64) of the last key part taken
    uint32_t first_item = 0;
    std::vector<uint8_t> last_item;         // key of the last item taken (image, row, column)
    uint8_t order = 0;                      // largest item order value
    uint8_t fail = 0;                       // ITEM +132: the failure action
    uint32_t key_len = 0;                   // key bytes taken so far
    uint32_t key_area = 0;                  // data-area numbers of the file's key area and record
    uint32_t rec_area = 0;
};

// The look-ups open during one item compile, by looked-up file.
using pc_dlu_set = std::map<std::string, pc_tdlu>;

// Compile statuses of the look-ups.
enum : uint32_t {
    PC_ERR_DLU_KEY = 102900,   // the look-up key field is not a key of its file
};

// Step of the item compile for an item with a data look-up (ITEM +95 not
// 0): the look-up file and key, the open look-up the item belongs to, the
// item's part of the key (the stored item `citm` is changed in place; the
// caller rewrites it).  False when a compile error ends the item's steps.
bool pc_item_lookup(pc_blk* pc, pc_dlu_set& open, uint8_t* citm, const uint8_t* item);
// The open look-up of a file for a look-up of kind 1 (a new one; an open
// one of the file is closed first) or 2 (the open one); null when there is
// none to continue, or for another kind.  A new look-up takes the next
// look-up number, which the file's compiled record keeps (ccfi::dlu).
pc_tdlu* pc_get_tdlu(pc_blk* pc, pc_dlu_set& open, uint8_t* cfi, uint8_t kind);
// The item's part of the look-up's key; the look-up is written when its key
// is complete.
void pc_dlu_itm(pc_blk* pc, pc_dlu_set& open, uint8_t* citm, pc_tdlu* t, const uint8_t* item);
// Writes the look-up's record, marks its last item (in `cur` when that is
// the item being compiled, else in the IT subfile) and drops it from the
// open set.
void pc_put_cdlu(pc_blk* pc, pc_dlu_set& open, pc_tdlu* t, uint8_t* cur);
// Closes every look-up still open (the end of the item compile).
void pc_close_dlus(pc_blk* pc, pc_dlu_set& open);
