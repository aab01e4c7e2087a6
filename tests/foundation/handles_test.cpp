// Handle tables: reused slots with generations, a handle of a dropped block
// naming nothing, spent generations, a full table, a new start, and a
// random run beside a model.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/com.h"
#include "foundation/handles.h"
#include "foundation/mm.h"
#include "tests/support/test_support.h"

namespace {

int blocks[64];  // stand-ins for blocks: only their addresses are used
void* block(int i) { return &blocks[i]; }
constexpr uint32_t INDEX_MASK = (1u << HANDLE_INDEX_BITS) - 1;

// A dropped handle names nothing, also once another block took its slot:
// the new handle has the slot's index and the next generation.  The first
// handle of a slot is its bare index.
TEST(HandleTable, ADroppedHandleNamesNothingWhenItsSlotIsReused) {
    handle_table t;
    const uint32_t a = t.add(block(0));
    const uint32_t b = t.add(block(1));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    t.drop(a);
    EXPECT_EQ(t.at(a), nullptr);
    const uint32_t c = t.add(block(2));
    EXPECT_EQ(c & INDEX_MASK, a & INDEX_MASK) << "the freed slot is taken first";
    EXPECT_NE(c, a);
    EXPECT_EQ(t.at(a), nullptr) << "the old handle does not name the new occupant";
    EXPECT_EQ(t.at(c), block(2));
    EXPECT_EQ(t.at(b), block(1));
    t.drop(a);  // a stale handle is left alone
    EXPECT_EQ(t.at(c), block(2));
    EXPECT_EQ(t.live(), 2u);
    EXPECT_EQ(t.slots(), 2u);
    for (uint32_t h : {0u, 3u, 0x7FFFFFFFu, 0xFFFFFFFFu, b | 0x80000000u})
        EXPECT_EQ(t.at(h), nullptr) << h;
}

// handle_of keeps a block's handle in the block's own word; a word that
// names another block (a copied block) gets a handle of its own; forget
// drops the handle and clears the word, and leaves a handle that is not
// the block's alone.
TEST(HandleTable, TheKeptHandleOfABlock) {
    handle_table t;
    uint32_t word = 0;
    const uint32_t h = t.handle_of(block(0), word, "test");
    EXPECT_EQ(word, h);
    EXPECT_EQ(t.handle_of(block(0), word, "test"), h);
    uint32_t copied = word;
    const uint32_t other = t.handle_of(block(1), copied, "test");
    EXPECT_NE(other, h);
    EXPECT_EQ(t.at(h), block(0));
    uint32_t wrong = h;
    t.forget(block(1), wrong);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(t.at(h), block(0)) << "forget drops only the block's own handle";
    t.forget(block(0), word);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(t.at(h), nullptr);
    EXPECT_EQ(t.handle_of(nullptr, word, "test"), 0u);
}

// One block freed and made again and again: every handle differs from
// every earlier one; a slot whose generations are spent is retired and the
// next slot is used.
TEST(HandleTable, SpentGenerationsRetireTheSlot) {
    handle_table t(4, 3);  // 15 slots, 8 generations
    std::set<uint32_t> seen;
    for (int n = 0; n < 20; ++n) {
        const uint32_t h = t.add(block(0));
        EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " given twice";
        t.drop(h);
    }
    EXPECT_EQ(t.slots(), 3u) << "8 generations of slot 1, 8 of slot 2, 4 of slot 3";
    for (uint32_t h : seen)
        EXPECT_EQ(t.at(h), nullptr) << h;
    EXPECT_EQ(t.live(), 0u);
}

// A table whose every slot is live gives no handle (handle_of aborts the
// level); a dropped slot is given again; once every index was made and
// the free slots are all retired, the retired slots start again.
TEST(HandleTable, AFullTable) {
    handle_table t(2, 1);  // 3 slots, 2 generations
    std::vector<uint32_t> h;
    for (int i = 0; i < 3; ++i)
        h.push_back(t.add(block(i)));
    EXPECT_EQ(t.add(block(3)), 0u);
    uint32_t word = 0;
    uint32_t status = 0;
    auto full = [&] { t.handle_of(block(3), word, "the test's table"); };
    const std::string out = vt::reports([&] { status = vt::run_level(TRAP_KIND_PLAIN, full); });
    EXPECT_EQ(status, TRAP_ABORT);
    EXPECT_EQ(out, vt::report_text("HANDLES", "the test's table - every handle is in use"));
    t.drop(h[1]);
    const uint32_t again = t.add(block(3));
    EXPECT_EQ(again, 2u | (1u << 2)) << "slot 2, generation 1";
    // Slot 2's generations are spent now: with every index made, its
    // next drop retires it, and the next add starts it again.
    t.drop(again);
    EXPECT_EQ(t.live(), 2u);
    EXPECT_EQ(t.add(block(4)), 2u);
    EXPECT_EQ(t.at(h[0]), block(0));
    EXPECT_EQ(t.at(h[2]), block(2));
}

// A new start of the memory layer released every block: the table's
// handles name nothing after it, and new handles do not repeat them.
TEST(HandleTable, ANewStartDropsEveryHandle) {
    handle_table t;
    const uint32_t a = t.add(block(0));
    const uint32_t b = t.add(block(1));
    mm_init();
    EXPECT_EQ(t.at(a), nullptr);
    EXPECT_EQ(t.at(b), nullptr);
    EXPECT_EQ(t.live(), 0u);
    const uint32_t c = t.add(block(2));
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(t.at(c), block(2));
}

// Random adds, drops, look-ups of live, dropped and never-given handles,
// beside a map of the live handles: after every step each handle ever
// given resolves as the model says, no add gives a live handle, and the
// counts agree.  A small table reaches full tables, spent generations and
// the restart of retired slots; the engine's own size runs beside it.
TEST(HandleTable, RandomRunBesideAModel) {
    struct Shape {
        uint32_t index_bits, gen_bits;
        int steps;
    };
    for (const Shape sh : {Shape{3, 2, 20000}, Shape{HANDLE_INDEX_BITS, HANDLE_GEN_BITS, 20000}}) {
        const uint32_t seed = 20240 + sh.index_bits;
        std::mt19937 rng(seed);
        handle_table t(sh.index_bits, sh.gen_bits);
        const std::size_t max_live = (std::size_t{1} << sh.index_bits) - 1;
        std::map<uint32_t, void*> live;
        std::set<uint32_t> given;
        int fulls = 0, reissued = 0;
        for (int step = 0; step < sh.steps; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            const unsigned op = rng() % 10;
            if (op < 4) {
                void* b = block(static_cast<int>(rng() % 64));
                const uint32_t h = t.add(b);
                if (live.size() == max_live) {
                    ++fulls;
                    ASSERT_EQ(h, 0u) << where << ": the table is full";
                } else {
                    ASSERT_NE(h, 0u) << where;
                    ASSERT_EQ(live.count(h), 0u) << where << ": handle " << h << " is live";
                    ASSERT_EQ(h & 0x80000000u, 0u) << where;
                    live[h] = b;
                    if (!given.insert(h).second)
                        ++reissued;
                }
            } else if (op < 8 && !live.empty()) {
                auto it = live.begin();
                std::advance(it, static_cast<long>(rng() % live.size()));
                t.drop(it->first);
                live.erase(it);
            } else if (!given.empty()) {
                auto it = given.begin();
                std::advance(it, static_cast<long>(rng() % given.size()));
                t.drop(*it);  // a live handle or a stale one
                live.erase(*it);
            }
            const uint32_t stray = static_cast<uint32_t>(rng());
            if (given.count(stray) == 0) {
                ASSERT_EQ(t.at(stray), nullptr) << where << ": stray handle " << stray;
            }
            ASSERT_EQ(t.live(), live.size()) << where;
            ASSERT_LE(t.slots(), max_live) << where;
            if (step % 97 == 0 || sh.index_bits < 8)
                for (uint32_t h : given) {
                    const auto it = live.find(h);
                    ASSERT_EQ(t.at(h), it != live.end() ? it->second : nullptr) << where << ": handle " << h;
                }
        }
        if (sh.index_bits < 8) {
            EXPECT_GT(fulls, 0) << "the small table was never full";
            EXPECT_GT(reissued, 0) << "no retired slot started again";
        }
    }
}

}  // namespace
