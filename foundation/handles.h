// Tables of 32-bit handles for blocks that live only in memory (control
// blocks, window surfaces): a 4-byte slot of a record that names such a
// block holds its handle, never its address.
//
// A handle is a slot index (from 1) in its low HANDLE_INDEX_BITS bits and
// the slot's generation in the HANDLE_GEN_BITS above them; bit 31 stays
// clear, so a handle never reads as a negative word.  The first block of a
// slot has generation 0: its handle is the bare index.  A dropped slot is
// reused first (so the table stays as small as the number of live blocks),
// with the next generation, so a handle kept after its block was freed
// names nothing, never the block that took the slot over.  A slot whose
// generations are spent is retired, and new slots are added instead; only
// when every index is taken are the retired slots used again, from
// generation 0, which takes some 2^31 handles.  Look-ups and changes take
// constant time.
//
// A new start of the memory layer (mm_epoch) released every block a table
// names; the table then drops all its handles at the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t HANDLE_INDEX_BITS = 20;
constexpr uint32_t HANDLE_GEN_BITS = 11;
static_assert(HANDLE_INDEX_BITS + HANDLE_GEN_BITS == 31, "bit 31 of a handle stays clear");

class handle_table {
public:
    // The engine's tables take the bits above; a test takes fewer, to
    // reach a full table and spent generations in a few steps.
    explicit handle_table(uint32_t index_bits = HANDLE_INDEX_BITS, uint32_t gen_bits = HANDLE_GEN_BITS)
        : index_bits_(index_bits), max_slots_((1u << index_bits) - 1), last_gen_((1u << gen_bits) - 1) {}

    // A new handle of the block (not null); 0 when every slot holds a live
    // block.
    uint32_t add(void* block);
    // The block a handle names; null for 0, for a handle the table never
    // gave, and for one that was dropped.
    void* at(uint32_t handle);
    // The handle names nothing from now on (a handle that names nothing is
    // left alone).
    void drop(uint32_t handle);

    // The handle of a block that keeps its own handle word: the kept
    // handle while it names the block (a block copied from another, or one
    // of an earlier start, keeps one that does not), else a new one, which
    // is kept.  A table with every slot live is out of memory: `what` is
    // reported and the level aborted.
    uint32_t handle_of(void* block, uint32_t& kept, const char* what);
    // Drops the kept handle when it names the block; the word becomes 0.
    void forget(void* block, uint32_t& kept);

    std::size_t live();   // handles that name a block
    std::size_t slots();  // slots made, live, free or retired

private:
    struct slot {
        void* block = nullptr;
        uint32_t gen = 0;
        uint32_t next_free = 0;  // the next free slot's index, 0 at the end
    };
    void sync();
    slot* slot_of(uint32_t handle);
    void push_free(uint32_t index);

    uint32_t index_bits_;
    uint32_t max_slots_;  // also the mask of a handle's index
    uint32_t last_gen_;
    std::vector<slot> slots_;
    uint32_t free_ = 0;  // the first free slot's index, 0 when none
    std::size_t live_ = 0;
    std::size_t retired_ = 0;
    uint32_t epoch_ = 0;
};
