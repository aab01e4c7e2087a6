// Tables of 32-bit handles with reused slots and generations.
#include "foundation/handles.h"

#include "foundation/com.h"
#include "foundation/mm.h"

namespace {
const char* const MODULE = "HANDLES";
}  // namespace

uint32_t handle_table::add(void* block) {
    // Runs before the free list is read, because dropping the handles of an earlier start refills
    // it.
    sync();
    if (free_ == 0) {
        if (slots_.size() < max_slots_) {
            slots_.emplace_back();
            // After the append, size() is the new slot's own index, since indexes count from 1.
            push_free(static_cast<uint32_t>(slots_.size()));
        } else if (retired_ != 0) {
            // Every index is taken: the retired slots start again.
            for (std::size_t i = 0; i < slots_.size(); ++i)
                if (slots_[i].gen > last_gen_) {
                    slots_[i].gen = 0;
                    push_free(static_cast<uint32_t>(i + 1));
                }
            retired_ = 0;
        } else {
            return 0;
        }
    }
    const uint32_t index = free_;
    // Taken only after any growth, as emplace_back may move the slots and leave an earlier
    // reference dangling.
    slot& s = slots_[index - 1];
    free_ = s.next_free;
    s.next_free = 0;
    s.block = block;
    ++live_;
    // With 20 index bits, slot 3 at generation 2 gives 3 | (2 << 20) = 2097155.
    return index | (s.gen << index_bits_);
}

void* handle_table::at(uint32_t handle) {
    sync();
    const slot* s = slot_of(handle);
    return s != nullptr ? s->block : nullptr;
}

void handle_table::drop(uint32_t handle) {
    sync();
    slot* s = slot_of(handle);
    if (s == nullptr)
        return;
    s->block = nullptr;
    --live_;
    // With 11 generation bits last_gen_ is 2047, so the drop that raises gen to 2048 keeps the
    // slot off the free list.
    if (++s->gen > last_gen_)
        ++retired_;
    else
        push_free(handle & max_slots_);
}

uint32_t handle_table::handle_of(void* block, uint32_t& kept, const char* what) {
    if (block == nullptr)
        return 0;
    if (kept != 0 && at(kept) == block)
        return kept;
    // The old word is overwritten without a drop, since it may be the valid handle of another
    // block.
    kept = add(block);
    if (kept == 0) {
        os_report(MODULE, __LINE__, "%s - every handle is in use", what);
        os_jump(TRAP_ABORT);
    }
    return kept;
}

void handle_table::forget(void* block, uint32_t& kept) {
    if (kept != 0 && at(kept) == block)
        drop(kept);
    kept = 0;
}

std::size_t handle_table::live() {
    sync();
    return live_;
}

std::size_t handle_table::slots() {
    sync();
    return slots_.size();
}

// After a new start of the memory layer every block is gone: each live
// handle is dropped, so that none of them names a block of the new start.
void handle_table::sync() {
    if (epoch_ == mm_epoch())
        return;
    // Must be set before the loop: drop calls sync again, which would otherwise recurse without
    // end.
    epoch_ = mm_epoch();
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].block != nullptr)
            drop(static_cast<uint32_t>(i + 1) | (slots_[i].gen << index_bits_));
}

handle_table::slot* handle_table::slot_of(uint32_t handle) {
    const uint32_t index = handle & max_slots_;
    if (index == 0 || index > slots_.size())
        return nullptr;
    slot& s = slots_[index - 1];
    // The null test also rejects a free slot, whose gen is already that of its next handle. The
    // shift keeps bit 31, so a word with that bit set matches no generation.
    if (s.block == nullptr || s.gen != handle >> index_bits_)
        return nullptr;
    return &s;
}

void handle_table::push_free(uint32_t index) {
    slots_[index - 1].next_free = free_;
    free_ = index;
}
