// The fragment walk of a move between two fields of which either may be a
// group: each side is cut into its pieces (every occurrence of each plain
// member of a group, in record order, or the plain field itself), and the
// two lists are cut again where either side's piece ends.  SET's group
// moves (compiler/scset.cpp) and the children's selection maps
// (compiler/pcslct.cpp) both pair their sides through it.
#pragma once

#include <cstdint>
#include <vector>

struct pc_blk;

// One piece of a side: its byte offset in the field's record, its length
// and the element number of the member (ELEMENT +300).
struct pc_piece {
    uint32_t off = 0;
    uint32_t len = 0;
    uint16_t elem = 0;
};

// One fragment of a move: an offset of -1 (and an element number of 0)
// says that side is exhausted.
struct pc_fragment {
    int64_t src_off = -1;
    int64_t tgt_off = -1;
    uint16_t src_elem = 0;
    uint16_t tgt_elem = 0;
    uint32_t len = 0;
};

// The pieces of a compiled element (604 bytes): a group's plain members
// (nested groups and placeholders skipped) read from the ELEMENT design
// file of its application, each occurrence a piece; any other element one
// piece at its own offset.  Occurrence `occ` above 1 moves the pieces by
// (occ - 1) lengths of the element.  False when the group's members
// cannot be read.
bool pc_map_pieces(pc_blk* pc, const uint8_t* ce, uint16_t occ, std::vector<pc_piece>* out);
// The fragments of a source and a target side, until both are exhausted.
std::vector<pc_fragment> pc_map_fragments(const std::vector<pc_piece>& src, const std::vector<pc_piece>& tgt);
