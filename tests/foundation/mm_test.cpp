// Memory pools: scopes, block accounting, checks of released and foreign
// blocks, trailers, labels and the memory dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/fm.h"
#include "files/mmfile.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "tests/support/test_support.h"

namespace {

// The data handed out by the pools starts this many bytes behind its header, so this one constant
// converts between data address, header address and accounted size.
constexpr std::size_t HDR = sizeof(mm_blk_hdr);

// Rounds up to a multiple of two: 5 becomes 6, while 6 stays 6. Trailers begin at this rounded
// offset, so an odd-sized block has one padding byte in front of them.
std::size_t even(std::size_t n) { return (n + 1) & ~static_cast<std::size_t>(1); }
// Expected charge of one block to its pool's held and to mm_total: header, rounded data and four
// bytes per trailer pair. For n = 5 and two pairs that is HDR + 6 + 8.
std::size_t alloc_size(std::size_t n, unsigned trailers) { return HDR + even(n) + 4u * trailers; }

// Pure address arithmetic with no read, so the tests can also form the header address of a block
// that has already been released.
mm_blk_hdr* hdr(void* p) { return reinterpret_cast<mm_blk_hdr*>(static_cast<char*>(p) - HDR); }
void* data(mm_blk_hdr* h) { return reinterpret_cast<char*>(h) + HDR; }
// Keeps the low 32 bits, because the reports print addresses with %X and so show no more than
// that.
uint32_t addr32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    // Longer results are cut to 511 characters by vsnprintf, so an expected text must stay below
    // that.
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

using vt::reports;
using vt::run_level;
// Builds the text one report is expected to produce. Where several reports follow each other, the
// tests join several of these strings in order.
std::string msg(const char* module, const std::string& text) { return vt::report_text(module, text); }

// The pool hash: bucket of a name at a scope.
unsigned expected_bucket(const char* name, uint32_t scope) {
    // A null name keeps this start value, so nameless pools land in bucket 127 at scope 1 and in
    // 255 at deeper scopes.
    unsigned h = 127;
    if (name != nullptr) {
        // Exactly eleven bytes are read, so a name must be padded to that length. Byte i ends up
        // weighing 2 to the power 10 - i, and after the reduction to 128 the first four bytes no
        // longer count.
        h = static_cast<uint8_t>(name[0]);
        for (int i = 1; i < 11; ++i)
            h = (static_cast<uint8_t>(name[i]) + 2 * h) % 256;
    }
    // Session pools use buckets 0 to 127 and deeper scopes 128 to 255. "   MMPOOL  " gives 56 at
    // scope 1, and "DUMPLEVEL  " gives 56 + 128 = 184 at scope 3.
    h %= 128;
    return scope > 1 ? h + 128 : h;
}

using vt::InDir;

// One expected line of a dump: exact text, or a pattern in which "{N}"
// stands for a decimal number that depends on addresses or on the
// allocator's statistics.
struct Line {
    std::string text;
    bool pattern = false;
};
Line exact(const std::string& s) { return {s, false}; }
Line pattern(const std::string& s) { return {s, true}; }

// Walks the pattern from hole to hole: the literal text before each hole must match at the current
// position, then a run of digits is consumed. "  area     = {N}" thus accepts "  area     = 4096"
// but not an empty number.
bool matches(const std::string& line, const std::string& pat) {
    std::size_t at = 0, from = 0;
    for (;;) {
        std::size_t hole = pat.find("{N}", from);
        std::string lit = pat.substr(from, hole == std::string::npos ? std::string::npos : hole - from);
        // The position at never passes the end of the line, so compare cannot throw. A line that
        // is too short simply compares unequal.
        if (line.compare(at, lit.size(), lit) != 0)
            return false;
        at += lit.size();
        // Behind the last literal the line must end as well, otherwise trailing text would go
        // unnoticed.
        if (hole == std::string::npos)
            return at == line.size();
        // A minus sign is accepted, as a signed statistic may be printed as a negative number.
        if (at < line.size() && line[at] == '-')
            ++at;
        std::size_t digits = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9')
            ++at;
        // At least one digit is required, so a lone minus sign or a blank field does not match.
        if (at == digits)
            return false;
        // Three is the length of "{N}", so the search goes on behind the hole.
        from = hole + 3;
    }
}

// Splits the text at line feeds and compares line by line. An empty text gives no lines at all,
// and what names the file in the failure messages.
void expect_lines(const std::string& actual, const std::vector<Line>& expected, const char* what) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < actual.size()) {
        std::size_t nl = actual.find('\n', start);
        // The unterminated rest is still kept as a line, so the comparison below can show its
        // contents in addition to this failure.
        if (nl == std::string::npos) {
            ADD_FAILURE() << what << ": the last line has no line feed: " << actual.substr(start);
            lines.push_back(actual.substr(start));
            break;
        }
        lines.push_back(actual.substr(start, nl - start));
        start = nl + 1;
    }
    EXPECT_EQ(lines.size(), expected.size()) << what << ":\n" << actual;
    // The count check above does not stop the function, so the loop is limited to the shorter
    // list. The first differing line then shows where an extra or missing line came in.
    for (std::size_t i = 0; i < std::min(lines.size(), expected.size()); ++i) {
        if (expected[i].pattern)
            EXPECT_TRUE(matches(lines[i], expected[i].text))
                << what << " line " << i + 1 << ": \"" << lines[i] << "\" does not match " << expected[i].text;
        else
            EXPECT_EQ(lines[i], expected[i].text) << what << " line " << i + 1;
    }
}

// Every test starts from a fresh memory layer with the four switches unset,
// and leaves one behind.
class MmTest : public testing::Test {
protected:
    // The environment guards are members and are therefore constructed before this runs, so
    // mm_init reads its switches with the four variables unset.
    void SetUp() override {
        mm_init();
        mm_mark = 0;
    }
    // Runs before the environment guards are destroyed, so this start also sees no switches. It
    // undoes direct changes to mm_sw and drops the pools of the test.
    void TearDown() override {
        // One test installs a lookup function that recognises a block of its own. Cleared here, it
        // cannot be called by the dumps of later tests.
        mm_mfb_info = nullptr;
        mm_init();
        mm_mark = 0;
    }

private:
    // These four cover the variables behind mm_sw. Tests that need a switch put their own guard on
    // top and call mm_init again, or set the field of mm_sw directly.
    vt::ScopedEnv zero_{"VORN_ZERO_MALLOC", std::nullopt};
    vt::ScopedEnv check_{"VORN_CHECK_MEM", std::nullopt};
    vt::ScopedEnv trailers_{"VORN_TRAILER_COUNT", std::nullopt};
    vt::ScopedEnv labels_{"VORN_LABEL_MEMORY", std::nullopt};
};

// ---------------------------------------------------------------------------
// Pools.
// ---------------------------------------------------------------------------

TEST_F(MmTest, PoolIdentityByNameAndScope) {
    // Pool names are eleven bytes, padded with blanks. The pair of name and scope identifies a
    // pool, so creating it a second time returns the existing one.
    mm_pool* a = mm_create_pool("IDENTITY   ", 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mm_create_pool("IDENTITY   ", 3), a) << "same name, same scope";
    mm_pool* b = mm_create_pool("IDENTITY   ", 2);
    EXPECT_NE(b, a) << "same name at another scope";
    EXPECT_EQ(mm_find_pool("IDENTITY   ", 3), a);
    EXPECT_EQ(mm_find_pool("IDENTITY   ", 2), b);
    EXPECT_EQ(mm_find_pool("IDENTITY   ", 4), nullptr);
    EXPECT_EQ(mm_find_pool("IDENTITX   ", 3), nullptr);

    mm_pool* n1 = mm_create_pool(nullptr, 3);
    mm_pool* n2 = mm_create_pool(nullptr, 3);
    EXPECT_NE(n1, n2) << "a null name always gives a new pool";
    // A nameless pool can be reached only through the pointer its creation returned, even though
    // two of them exist at this scope.
    EXPECT_EQ(mm_find_pool(nullptr, 3), nullptr);

    // A fresh header.
    EXPECT_EQ(a->check, MM_LIVE);
    EXPECT_EQ(a->size, 0u);
    EXPECT_EQ(a->watched, 0);
    EXPECT_EQ(a->held, 0u);
    EXPECT_EQ(a->count, 0u);
    EXPECT_EQ(a->scope, 3);
    // The name is compared as eleven bytes rather than as a C string, so no terminator is assumed.
    // A nameless pool holds eleven zero bytes.
    EXPECT_EQ(std::string(a->name, 11), "IDENTITY   ");
    EXPECT_EQ(std::string(n1->name, 11), std::string(11, '\0'));
    EXPECT_EQ(a->owner, nullptr);
    EXPECT_EQ(a->blocks.first, nullptr);
}

TEST_F(MmTest, StartUpCreatesTheMemoryManagerPool) {
    ASSERT_NE(mm_mm_pool, nullptr);
    EXPECT_EQ(std::string(mm_mm_pool->name, 11), "   MMPOOL  ");
    EXPECT_EQ(mm_mm_pool->scope, 1);
    EXPECT_EQ(mm_find_pool("   MMPOOL  ", 1), mm_mm_pool);
    // The memory manager's pool exists at this point, so a pool header by itself adds nothing to
    // mm_total; only blocks do.
    EXPECT_EQ(mm_total, 0u);

    // A new start releases what the earlier one left.
    mm_pool* p = mm_create_pool("LEFTOVER   ", 1);
    // One block goes into an ordinary pool and one into the memory manager's own, so the new start
    // below must clear both kinds.
    mm_alloc(p, 40);
    mm_alloc(mm_mm_pool, 40);
    EXPECT_NE(mm_total, 0u);
    mm_init();
    EXPECT_EQ(mm_total, 0u);
    EXPECT_EQ(mm_find_pool("LEFTOVER   ", 1), nullptr);
    ASSERT_NE(mm_mm_pool, nullptr);
    EXPECT_EQ(mm_mm_pool->count, 0u);
}

TEST_F(MmTest, PoolsLandInTheBucketOfTheirNameHash) {
    // The buckets are one array: the distance between two pools' buckets
    // shows the bucket each was hashed to.
    struct Row {
        const char* name;
        uint32_t scope;
    } rows[] = {
        {" GENPOOL   ", 1}, {"{BRACE}    ", 1}, {" RESET POOL", 1}, {"DUMPLEVEL  ", 3}, {"DUMPLEVEL  ", 2},
        {"ABCDEFGHIJK", 1}, {"\xff\xfe\x01\x80zzzzzzz", 5}, {nullptr, 1},  {nullptr, 2},  {"A          ", 255},
    };
    // The absolute start of the bucket array is not visible here, so the memory manager's pool, in
    // bucket 56, serves as the reference point.
    const unsigned ref = expected_bucket("   MMPOOL  ", 1);
    for (const Row& r : rows) {
        mm_pool* p = mm_create_pool(r.name, r.scope);
        // Pointer subtraction counts in buckets, and the result may be negative: " GENPOOL   " at
        // scope 1 is in bucket 16, which gives 16 - 56 = -40. That is why the expected side is
        // computed with signed values too.
        std::ptrdiff_t got = p->bucket - mm_mm_pool->bucket;
        EXPECT_EQ(got, static_cast<std::ptrdiff_t>(expected_bucket(r.name, r.scope)) - static_cast<std::ptrdiff_t>(ref))
            << (r.name ? r.name : "(null)") << " at scope " << r.scope;
    }
}

// The pools of a bucket chain that belong to the given set, in chain order.
std::vector<mm_pool*> chain_of(mm_pool* any, const std::vector<mm_pool*>& ours) {
    std::vector<mm_pool*> out;
    // The walk starts at the head of the bucket, so the pool passed in only selects the chain.
    // Pools outside the given set are skipped, because unrelated pools may share a bucket.
    for (auto* m = static_cast<mm_pool*>(any->bucket->first); m != nullptr; m = static_cast<mm_pool*>(m->chain.next))
        if (std::find(ours.begin(), ours.end(), m) != ours.end())
            out.push_back(m);
    return out;
}

TEST_F(MmTest, ChainIsOrderedByScopeThenName) {
    // Byte 8 weighs 4 in the hash: "A" and "a" differ by 32, so 128: one bucket.
    ASSERT_EQ(expected_bucket("CHAINPOOA  ", 2), expected_bucket("CHAINPOOa  ", 2));
    // Created in an order that differs from the expected one, so that the chain order cannot come
    // from the order of creation.
    mm_pool* A2 = mm_create_pool("CHAINPOOA  ", 2);
    mm_pool* a2 = mm_create_pool("CHAINPOOa  ", 2);
    mm_pool* A4 = mm_create_pool("CHAINPOOA  ", 4);
    mm_pool* A3 = mm_create_pool("CHAINPOOA  ", 3);
    ASSERT_EQ(A2->bucket, a2->bucket);
    ASSERT_EQ(A2->bucket, A4->bucket);
    // The greater scope comes first, and within one scope the greater name: 'a' is 97 and 'A' is
    // 65, so a2 stands before A2.
    EXPECT_EQ(chain_of(A2, {A2, a2, A4, A3}), (std::vector<mm_pool*>{A4, A3, a2, A2}));
    EXPECT_EQ(mm_find_pool("CHAINPOOA  ", 2), A2);
    EXPECT_EQ(mm_find_pool("CHAINPOOa  ", 2), a2);
    EXPECT_EQ(mm_find_pool("CHAINPOOa  ", 3), nullptr);

    // Nameless pools hash to 127 (255 above the session scope) and stand
    // behind the named pools of their scope, in creation order.
    std::string named;
    // Only the last byte varies, and it weighs 1 in the hash. The first ten bytes contribute 80,
    // so the search ends at 47, the slash, which completes 127; scope 2 then adds 128.
    for (int last = 1; last < 256 && named.empty(); ++last) {
        std::string n = "NAMEHASH  " + std::string(1, static_cast<char>(last));
        if (expected_bucket(n.c_str(), 2) == 255)
            named = n;
    }
    ASSERT_EQ(named.size(), 11u);
    // Nameless pools are created before and after the named one, so the expected order shows that
    // a named pool is put in front of a nameless one that was already there.
    mm_pool* N2a = mm_create_pool(nullptr, 2);
    mm_pool* X2 = mm_create_pool(named.c_str(), 2);
    mm_pool* N2b = mm_create_pool(nullptr, 2);
    mm_pool* N3 = mm_create_pool(nullptr, 3);
    mm_pool* X3 = mm_create_pool(named.c_str(), 3);
    ASSERT_EQ(N2a->bucket, X2->bucket) << named;
    EXPECT_EQ(chain_of(N2a, {N2a, X2, N2b, N3, X3}), (std::vector<mm_pool*>{X3, N3, X2, N2a, N2b}));
    EXPECT_EQ(mm_find_pool(named.c_str(), 2), X2);
    EXPECT_EQ(mm_find_pool(named.c_str(), 3), X3);
}

TEST_F(MmTest, FreeScopeReleasesTheLevelAndDeeperOnly) {
    struct Row {
        const char* name;
        uint32_t level;
        bool scope3_released;
    } rows[] = {
        {"level 4 keeps a scope-3 pool", 4, false},
        {"level 3 releases it", 3, true},
        {"level 2 releases it", 2, true},
    };
    for (const Row& r : rows) {
        mm_pool* session = mm_create_pool("SESSION    ", 1);
        mm_pool* s2 = mm_create_pool("SCOPETWO   ", 2);
        mm_pool* s3 = mm_create_pool("SCOPETHREE ", 3);
        // Same bucket as s3, so the sweep must walk past a deeper pool.
        mm_pool* s5 = mm_create_pool("SCOPETHREE ", 5);
        mm_alloc(session, 10);
        mm_alloc(s3, 10);
        mm_free_scope(r.level);
        // The lookup must return the same pointer, which shows that the session pool survived
        // rather than being absent or made anew.
        EXPECT_EQ(mm_find_pool("SESSION    ", 1), session) << r.name;
        // The lookup is turned into a truth value and compared with the row: at level 4 the
        // scope-3 pool must still be found, at levels 3 and 2 it must be gone.
        EXPECT_EQ(mm_find_pool("SCOPETHREE ", 3) == nullptr, r.scope3_released) << r.name;
        EXPECT_EQ(mm_find_pool("SCOPETHREE ", 5), nullptr) << r.name;
        EXPECT_EQ(mm_find_pool("SCOPETWO   ", 2) == nullptr, r.level <= 2) << r.name;
        (void)s2;
        (void)s5;
        // Clears what the row's own level left standing, such as both lower pools after level 4,
        // so that the rows do not influence each other.
        mm_free_scope(2);
        EXPECT_EQ(mm_total, alloc_size(10, 0)) << r.name << ": only the session block is left";
        // Removes the session pool together with its block. The next row can then create the same
        // name again and start from a total of zero.
        mm_del_pool(session);
        EXPECT_EQ(mm_total, 0u) << r.name;
    }
    // The session scope is never swept.
    mm_pool* session = mm_create_pool("SESSION    ", 1);
    // Level 1 would cover session pools by number, yet both they and the memory manager's pool
    // must remain.
    mm_free_scope(1);
    EXPECT_EQ(mm_find_pool("SESSION    ", 1), session);
    EXPECT_EQ(mm_find_pool("   MMPOOL  ", 1), mm_mm_pool);
}

// Runs code in a nested level that creates pools at that level's scope and leaves their blocks
// unreleased. When the level ends, normally or by a jump, the total must be back at its earlier
// value.
TEST_F(MmTest, LevelEndReleasesItsPoolsAndTotal) {
    mm_pool* session = mm_create_pool("SESSION    ", 1);
    mm_alloc(session, 5);
    const uint32_t before = mm_total;
    // Declared outside the lambda so that the lookup after the level's end can still ask for the
    // scope the level had.
    uint32_t level = 0;
    void* kept = nullptr;
    auto fn = [&] {
        // Read inside the function, because the new scope is in force only while the level runs.
        level = com->mark_scope;
        mm_pool* p = mm_create_pool("LEVELPOOL  ", level);
        for (int i = 1; i <= 20; ++i)
            mm_alloc(p, static_cast<std::size_t>(i) * 7);
        mm_pool* anon = mm_create_pool(nullptr, level);
        mm_alloc(anon, 3);
        kept = mm_alloc(session, 6);  // a session block outlives the level
        // A session block is not released by the end of the level, so it is freed by hand here;
        // otherwise the total could not return to before.
        mm_free(kept);
        // Proves that the level really holds memory at this point, so the equality after its end
        // means something.
        EXPECT_GT(mm_total, before);
    };
    EXPECT_EQ(run_level(TRAP_KIND_PLAIN, fn), TRAP_NORMAL);
    EXPECT_EQ(mm_total, before);
    EXPECT_EQ(mm_find_pool("LEVELPOOL  ", level), nullptr);

    // Also when the level ends by a jump.
    auto jumping = [&] {
        mm_alloc(mm_create_pool("LEVELPOOL  ", com->mark_scope), 64);
        // Leaves the function without returning; the 64 bytes are then released only through the
        // end of the level.
        os_jump(TRAP_CANCEL);
    };
    EXPECT_EQ(run_level(TRAP_KIND_PLAIN, jumping), TRAP_CANCEL);
    EXPECT_EQ(mm_total, before);
}

// ---------------------------------------------------------------------------
// Blocks.
// ---------------------------------------------------------------------------

TEST_F(MmTest, BlocksAreCountedPerPool) {
    mm_pool* p = mm_create_pool("COUNTPOOL  ", 1);
    mm_pool* q = mm_create_pool("OTHERPOOL  ", 1);
    // Odd and even neighbours are included on purpose: 1 and 2 cost the same after rounding, as do
    // 7 and 8, while mm_blk_size must still give the requested length.
    const std::size_t sizes[] = {1, 2, 3, 7, 8, 100, 4097};
    std::vector<void*> blocks;
    std::size_t held = 0;
    for (std::size_t n : sizes) {
        blocks.push_back(mm_alloc(p, n));
        held += alloc_size(n, 0);
        EXPECT_EQ(p->held, held) << "after " << n << " bytes";
        EXPECT_EQ(mm_total, held) << "after " << n << " bytes";
        EXPECT_EQ(mm_blk_size(blocks.back()), n);
    }
    void* other = mm_alloc(q, 9);
    EXPECT_EQ(p->count, std::size(sizes));
    EXPECT_EQ(q->count, 1u);
    EXPECT_EQ(q->held, alloc_size(9, 0));
    EXPECT_EQ(mm_total, held + alloc_size(9, 0));

    // The pool's list holds its blocks in allocation order.
    std::vector<void*> listed;
    // The links of the list lead to headers, so each one is converted to its data address before
    // it is compared with what mm_alloc returned.
    for (auto* h = static_cast<mm_blk_hdr*>(p->blocks.first); h != nullptr;
         h = static_cast<mm_blk_hdr*>(h->in_pool.next))
        listed.push_back(data(h));
    EXPECT_EQ(listed, blocks);

    // The fourth block, of 7 bytes, lies in the middle of the list, so both neighbours have to be
    // joined when it goes.
    mm_free(blocks[3]);
    held -= alloc_size(7, 0);
    EXPECT_EQ(p->count, std::size(sizes) - 1);
    EXPECT_EQ(p->held, held);
    // Deleting the pool releases its remaining blocks at once; only the 9-byte block of the other
    // pool may still count.
    mm_del_pool(p);
    EXPECT_EQ(mm_total, alloc_size(9, 0));
    EXPECT_TRUE(mm_is_live(other));
    mm_free(other);
    EXPECT_EQ(mm_total, 0u);
}

TEST_F(MmTest, BlockHeaderRecordsTheAllocation) {
    mm_pool* p = mm_create_pool("HEADERPOOL ", 1);
    // The mark in force is stamped on each block as it is allocated, which the mark checks and
    // dumps rely on later.
    mm_mark = 17;
    void* a = mm_dbg_alloc(p, 21, "dir/caller.cpp", 4321);
    void* b = mm_dbg_alloc(p, 1, "other.cpp", 7);
    mm_blk_hdr* h = hdr(a);
    EXPECT_EQ(h->check, MM_LIVE);
    EXPECT_EQ(h->size, 21u);
    EXPECT_STREQ(h->file, "dir/caller.cpp");
    EXPECT_EQ(h->line, 4321);
    EXPECT_EQ(h->mark, 17);
    EXPECT_EQ(h->watched, 0);
    EXPECT_EQ(h->label, nullptr);
    EXPECT_EQ(h->pool, p);
    // Serial numbers go up by one per allocation, so two allocations in a row must be neighbours.
    EXPECT_EQ(hdr(b)->serial, h->serial + 1);
    // For a live block the check returns the same pointer; a released one gives a report and null
    // instead.
    EXPECT_EQ(mm_chk_ptr(a), a);
}

// For the three on/off switches the presence of the variable counts, not its value: "", "0" and
// "no" all turn them on. The trailer count is read as a decimal number and cut to 16 bits, so
// 65537 becomes 65537 - 65536 = 1.
TEST_F(MmTest, SwitchesAreReadAtStartUp) {
    struct Row {
        const char* name;
        const char* var;
        const char* value;
        mm_switches want;
    } rows[] = {
        {"zero, empty value", "VORN_ZERO_MALLOC", "", {true, false, 0, false}},
        {"check", "VORN_CHECK_MEM", "0", {false, true, 0, false}},
        {"labels", "VORN_LABEL_MEMORY", "no", {false, false, 0, true}},
        {"two trailers", "VORN_TRAILER_COUNT", "2", {false, false, 2, false}},
        {"decimal, not octal", "VORN_TRAILER_COUNT", "010", {false, false, 10, false}},
        {"kept as 16 bits", "VORN_TRAILER_COUNT", "65537", {false, false, 1, false}},
    };
    for (const Row& r : rows) {
        {
            // The guard lives only in this inner block. The mm_init behind the block then runs
            // without the variable, so the next row starts with the switch off.
            vt::ScopedEnv env(r.var, std::string(r.value));
            mm_init();
            EXPECT_EQ(mm_sw.zero_malloc, r.want.zero_malloc) << r.name;
            EXPECT_EQ(mm_sw.check_mem, r.want.check_mem) << r.name;
            EXPECT_EQ(mm_sw.trailer_count, r.want.trailer_count) << r.name;
            EXPECT_EQ(mm_sw.label_memory, r.want.label_memory) << r.name;
        }
        mm_init();
    }
}

TEST_F(MmTest, ZeroMallocClearsReusedMemory) {
    vt::ScopedEnv env("VORN_ZERO_MALLOC", std::string("1"));
    mm_init();
    ASSERT_TRUE(mm_sw.zero_malloc);
    mm_pool* p = mm_create_pool("ZEROPOOL   ", 1);
    // Memory fresh from the system may be zero by itself, so a single allocation would prove
    // little. Allocating the same size repeatedly after soiling it makes a missing clear show up.
    for (int round = 0; round < 8; ++round) {
        auto* b = static_cast<unsigned char*>(mm_alloc(p, 333));
        for (int i = 0; i < 333; ++i)
            ASSERT_EQ(b[i], 0) << "round " << round << " byte " << i;
        std::memset(b, 0x5A, 333);  // the next round likely gets this memory back
        mm_free(b);
    }
}

TEST_F(MmTest, LabelsAreKeptOnlyWithLabelMemory) {
    mm_pool* p = mm_create_pool("LABELPOOL  ", 1);
    void* b = mm_alloc(p, 8);
    mm_label(b, "block %d of %s", 1, "test");
    EXPECT_EQ(mm_get_label(b), nullptr) << "labels not kept";

    mm_sw.label_memory = true;
    mm_label(b, "block %d of %s", 1, "test");
    ASSERT_NE(mm_get_label(b), nullptr);
    EXPECT_STREQ(mm_get_label(b), "block 1 of test");
    mm_label(b, "renamed");
    EXPECT_STREQ(mm_get_label(b), "renamed");
    // 300 characters are cut to 255, with no failure and no report.
    mm_label(b, "%s", std::string(300, 'x').c_str());
    EXPECT_EQ(std::strlen(mm_get_label(b)), 255u) << "a label holds up to 255 characters";
    mm_label(nullptr, "ignored");

    // Without the switch a label call only discards the previous label.
    mm_sw.label_memory = false;
    // The call must not leave "%s" text from earlier behind: with the switch off the block ends up
    // with no label at all.
    mm_label(b, "lost");
    EXPECT_EQ(mm_get_label(b), nullptr);
    mm_free(b);
}

TEST_F(MmTest, FileAndIdentityLabels) {
    mm_pool* p = mm_create_pool("LABELPOOL  ", 1);
    void* b = mm_alloc(p, 8);
    // The fields are copied at fixed width without terminators, so the label code must use their
    // lengths. Every fdb gets version "01", so a label showing "07" proves that the source version
    // was used.
    auto make_fdb = [](const char* ap, const char* db, const char* name, const char* src_ap, const char* src_ver) {
        fdb f;
        std::memcpy(f.ap, ap, 3);
        std::memcpy(f.db, db, 3);
        std::memcpy(f.name, name, 8);
        std::memcpy(f.src_ap, src_ap, 3);
        std::memcpy(f.src_ver, src_ver, 2);
        std::memcpy(f.ver, "01", 2);
        return f;
    };
    // For application 0AD the label starts with source application and source version; for another
    // it starts with database and application. The name keeps its eight bytes, so "ORD     " is
    // followed by five blanks and then the separator.
    struct Row {
        const char* name;
        fdb f;
        const char* want;
    } rows[] = {
        {"dictionary of 0AD", make_fdb("0AD", "SYS", "CUSTOMER", "SRC", "07"), "SRC-07:CUSTOMER open file"},
        {"other application", make_fdb("APP", "DB1", "ORD     ", "SRC", "07"), "DB1-APP:ORD      open file"},
    };

    // Checked before the switch is turned on, so the block has no label yet that could hide a
    // wrongly stored one.
    mm_label_fi(b, &rows[0].f, "open file");
    EXPECT_EQ(mm_get_label(b), nullptr) << "nothing unless labels are kept";

    mm_sw.label_memory = true;
    for (const Row& r : rows) {
        mm_label_fi(b, &r.f, "open file");
        ASSERT_NE(mm_get_label(b), nullptr) << r.name;
        EXPECT_STREQ(mm_get_label(b), r.want) << r.name;
    }
    mm_label(b, "kept");
    mm_label_fi(b, nullptr, "x");
    mm_label_fi(b, &rows[0].f, nullptr);
    EXPECT_STREQ(mm_get_label(b), "kept") << "a missing argument changes nothing";

    // Identity: application id, version, the signed byte behind it, the name.
    uint8_t id[36];
    std::memcpy(id, "APP01", 5);
    // As a signed byte 0xFD is 253 - 256 = -3, so the label reads "- -3 -" and not "- 253 -".
    id[5] = 0xFD;  // -3
    std::memset(id + 6, ' ', 30);
    std::memcpy(id + 6, "MAIN_MENU", 9);
    mm_label_id(b, "<%s>", id);
    EXPECT_STREQ(mm_get_label(b), "<APP - -3 - MAIN_MENU                     >");
    // With either the format or the identity missing, the label set before stays as it was.
    mm_label_id(b, nullptr, id);
    mm_label_id(b, "<%s>", nullptr);
    EXPECT_STREQ(mm_get_label(b), "<APP - -3 - MAIN_MENU                     >");
    mm_free(b);
}

// A name whose bytes all lie between blank and 'z' is shown as text. One byte outside, such as '{'
// with 123, turns the whole name into 22 hexadecimal digits, and the scope is then written without
// a blank. The "\x1f" row is split into two literals, because the letters ABC would otherwise be
// read as part of the hexadecimal escape.
TEST_F(MmTest, PoolDescriptions) {
    struct Row {
        const char* name;
        uint32_t scope;
        const char* want;
    } rows[] = {
        {"IDPOOL     ", 1, "IDPOOL     (scope 1)"},
        {"zzzzzzzzzzz", 4, "zzzzzzzzzzz(scope 4)"},  // 122 is the last printable byte here
        {"           ", 2, "           (scope 2)"},
        {"{BRACE}    ", 1, "7B42524143457D20202020(scope1)"},
        {"\x1f" "ABC       ", 2, "1F41424320202020202020(scope2)"},
        {nullptr, 3, "0000000000000000000000(scope3)"},
    };
    for (const Row& r : rows) {
        mm_pool* p = mm_create_pool(r.name, r.scope);
        EXPECT_STREQ(mm_pool_desc(p), r.want) << (r.name ? r.name : "(null)");
    }

    // Name and scope equal those of the first row, so this returns the same pool, still without
    // blocks.
    mm_pool* p = mm_create_pool("IDPOOL     ", 1);
    mm_set_pool_id(p, "orders");
    EXPECT_STREQ(mm_pool_desc(p), "IDPOOL     (scope 1) ID --> orders");
    EXPECT_EQ(p->count, 1u) << "the id text comes from the pool itself";
    // The stored text is "ID", the six letters and a terminator: 6 + 3 = 9 bytes, which costs HDR
    // + 10 after rounding.
    EXPECT_EQ(p->held, alloc_size(std::strlen("orders") + 3, 0));
    ASSERT_NE(p->owner, nullptr);
    EXPECT_STREQ(static_cast<const char*>(p->owner), "IDorders");

    mm_pool* anon = mm_create_pool(nullptr, 3);
    mm_set_pool_id(anon, "scratch");
    EXPECT_STREQ(mm_pool_desc(anon), "0000000000000000000000(scope3) ID --> scratch");
}

// A watched block gives a report when it is released, but the release still takes place. Each
// route has its own wording and its own address: mm_free gives the data address, the release with
// the pool gives the header's, HDR bytes lower.
TEST_F(MmTest, WatchedBlocksAreReportedWhenFreed) {
    mm_sw.label_memory = true;
    mm_pool* p = mm_create_pool("WATCHPOOL  ", 1);
    void* a = mm_alloc(p, 16);
    mm_label(a, "watched one");
    mm_watch(a);
    EXPECT_EQ(hdr(a)->watched, 1);
    EXPECT_EQ(reports([&] { mm_free(a); }),
              msg("MM", fmt("mm_free() - freeing watched address 0x%X (watched one)", addr32(a))));
    EXPECT_EQ(p->count, 0u) << "the block is still released";
    EXPECT_EQ(mm_total, 0u);

    void* b = mm_alloc(p, 16);
    mm_watch(b);
    mm_unwatch(b);
    EXPECT_EQ(reports([&] { mm_free(b); }), "");

    // Released with its pool: the report gives the header's address.
    void* c = mm_alloc(p, 4);
    mm_label(c, "in pool");
    mm_watch(c);
    // Built before the pool is deleted, although only the pointer's value enters the text and
    // nothing is read from the block.
    std::string want = msg("MM", fmt("free_pool() - freeing watched address 0x%X (in pool)", addr32(hdr(c))));
    EXPECT_EQ(reports([&] { mm_del_pool(p); }), want);
    EXPECT_EQ(mm_total, 0u);

    // Only live blocks can be watched; the released ones are not read.
    char foreign[256] = {};
    EXPECT_EQ(reports([&] { mm_watch(foreign + 128); }), msg("MM", "pointer has not been allocated"));
    EXPECT_EQ(reports([&] { mm_unwatch(a); }), msg("MM", "pointer has not been allocated"));
    EXPECT_EQ(reports([&] { EXPECT_EQ(mm_chk_ptr(c), nullptr); }), msg("MM", "pointer has not been allocated"));
}

// ---------------------------------------------------------------------------
// Released and foreign blocks.  These must stay clean under AddressSanitizer:
// nothing of a released block may be read again.
// ---------------------------------------------------------------------------

TEST_F(MmTest, DoubleFreeIsReportedWithoutTouchingTheBlock) {
    mm_sw.label_memory = true;
    mm_pool* p = mm_create_pool("DOUBLEPOOL ", 1);
    void* keep = mm_alloc(p, 12);
    void* b = mm_alloc(p, 40);
    // The label is set so that the empty parentheses in the second report mean something: the text
    // of a released block is no longer looked up.
    mm_label(b, "twice");
    EXPECT_EQ(reports([&] { mm_free(b); }), "");
    // Taken after the first release, so a second subtraction for the same block would show up as a
    // difference.
    const uint32_t total = mm_total;
    EXPECT_EQ(reports([&] { mm_free(b); }), msg("MM", "mm_free() - attempting to free freed memory ()"));
    EXPECT_EQ(mm_total, total) << "nothing subtracted twice";
    EXPECT_EQ(p->count, 1u);
    EXPECT_FALSE(mm_is_live(b));
    // Queries on a released address give neutral answers, null for the label and 0 for the size.
    EXPECT_EQ(mm_get_label(b), nullptr);
    EXPECT_EQ(mm_blk_size(b), 0u);
    // The pool is intact behind the report.
    EXPECT_EQ(reports([] { mm_check_pools(); }), "");
    EXPECT_EQ(p->blocks.first, hdr(keep));
    EXPECT_EQ(p->blocks.last, hdr(keep));

    // An address handed out again is a live block again.
    for (int i = 0; i < 50; ++i) {
        // Repeating the same size makes it likely that a released address is given out again. It
        // must then count as live and be freed without a report.
        void* again = mm_alloc(p, 40);
        EXPECT_EQ(reports([&] { mm_free(again); }), "") << "round " << i;
    }
    mm_free(keep);
    EXPECT_EQ(mm_total, 0u);
}

TEST_F(MmTest, ForeignAddressIsReportedAsUnallocated) {
    // Aligned so that the address at offset 128 can be viewed as a header. The buffer is large
    // enough for the pointers below to have memory on both sides.
    alignas(16) char foreign[512] = {};
    // A fake header that even carries the live check value.
    auto* fake = reinterpret_cast<mm_blk_hdr*>(foreign + 128);
    // The check value alone must not make an address a block; this row would go wrong if mm_free
    // relied on it.
    fake->check = MM_LIVE;
    struct Row {
        const char* name;
        void* p;
    } rows[] = {
        {"stack buffer", foreign + 300},
        {"fake header with the live value", data(fake)},
        {"null", nullptr},
    };
    mm_pool* p = mm_create_pool("FOREIGN    ", 1);
    void* inside = mm_alloc(p, 64);
    for (const Row& r : rows)
        EXPECT_EQ(reports([&] { mm_free(r.p); }), msg("MM", "mm_free() - attempting to free unallocated memory ()"))
            << r.name;
    // The middle of a live block is not a block either.
    EXPECT_EQ(reports([&] { mm_free(static_cast<char*>(inside) + 32); }),
              msg("MM", "mm_free() - attempting to free unallocated memory ()"));
    EXPECT_TRUE(mm_is_live(inside));
    EXPECT_EQ(mm_total, alloc_size(64, 0));
    EXPECT_EQ(fake->check, MM_LIVE) << "a foreign header is not written";
}

// Tells two cases apart: an address that once was a pool is reported as freed, one that never was
// is reported as unallocated, even with the live check value set.
TEST_F(MmTest, ReleasedAndForeignPoolsAreReported) {
    mm_pool* p = mm_create_pool("TWICEPOOL  ", 1);
    mm_alloc(p, 10);
    EXPECT_EQ(reports([&] { mm_del_pool(p); }), "");
    EXPECT_EQ(mm_total, 0u);
    EXPECT_EQ(reports([&] { mm_del_pool(p); }), msg("MM", "free_pool() - attempting to free freed memory ()"));
    mm_pool fake{};
    fake.check = MM_LIVE;
    EXPECT_EQ(reports([&] { mm_del_pool(&fake); }),
              msg("MM", "free_pool() - attempting to free unallocated memory ()"));
    EXPECT_EQ(mm_find_pool("TWICEPOOL  ", 1), nullptr);
}

// ---------------------------------------------------------------------------
// Allocation errors.
// ---------------------------------------------------------------------------

TEST_F(MmTest, ZeroBytesAreReportedWithTheCaller) {
    mm_pool* p = mm_create_pool("ZEROBYTES  ", 1);
    void* b = nullptr;
    // The report names the file and line passed in by the caller, and control then returns to the
    // caller with a block that can be freed normally.
    EXPECT_EQ(reports([&] { b = mm_dbg_alloc(p, 0, "src/caller.cpp", 321); }),
              msg("MM", "mm_alloc() - zero bytes requested from src/caller.cpp:321"));
    ASSERT_NE(b, nullptr) << "continuing past the report gives a usable block";
    EXPECT_TRUE(mm_is_live(b));
    EXPECT_EQ(reports([&] { mm_free(b); }), "");
    EXPECT_EQ(mm_total, 0u);
}

// Unlike a request for zero bytes, a bad pool does not let the caller go on. The report is
// followed by the end of the running level with TRAP_ABORT, so each row needs a level of its own.
TEST_F(MmTest, MissingOrInvalidPoolEndsTheLevel) {
    mm_pool* gone = mm_create_pool("GONEPOOL   ", 1);
    mm_del_pool(gone);
    mm_pool fake{};
    fake.check = MM_LIVE;
    struct Row {
        const char* name;
        mm_pool* pool;
        const char* want;
    } rows[] = {
        {"no pool", nullptr, "mm_alloc() - no pool specified from caller.cpp:55"},
        {"released pool", gone, "mm_alloc() - invalid pool id from caller.cpp:55"},
        {"foreign pool with the live value", &fake, "mm_alloc() - invalid pool id from caller.cpp:55"},
    };
    for (const Row& r : rows) {
        // Set behind the allocation, so it stays false only if control never came back from it.
        bool returned = false;
        uint32_t status = 0;
        auto fn = [&] {
            mm_dbg_alloc(r.pool, 8, "caller.cpp", 55);
            returned = true;
        };
        std::string out = reports([&] { status = run_level(TRAP_KIND_PLAIN, fn); });
        EXPECT_EQ(status, TRAP_ABORT) << r.name;
        EXPECT_FALSE(returned) << r.name;
        EXPECT_EQ(out, msg("MM", r.want)) << r.name;
        EXPECT_EQ(mm_total, 0u) << r.name;
        // The scope must be back at the session's, or the next row would run one level too deep.
        EXPECT_EQ(com->mark_scope, 1u) << r.name;
    }
}

TEST_F(MmTest, RequestsBeyondThirtyTwoBitsAreOutOfMemory) {
    mm_pool* p = mm_create_pool("HUGEPOOL   ", 1);
    // With a 64-bit size_t the rows are the greatest value, two to the power 32, and one less than
    // that. Rounding the first up would wrap to 0, the second has no bits left in 32, and the
    // third fits by itself but not with header and rounding added.
    const std::size_t rows[] = {std::numeric_limits<std::size_t>::max(),
                                std::size_t{std::numeric_limits<uint32_t>::max()} + 1,
                                std::size_t{std::numeric_limits<uint32_t>::max()}};
    for (std::size_t n : rows) {
        uint32_t status = 0;
        auto fn = [&] { mm_dbg_alloc(p, n, "huge.cpp", 1); };
        std::string out = reports([&] { status = run_level(TRAP_KIND_PLAIN, fn); });
        EXPECT_EQ(status, TRAP_ABORT) << n;
        // This message carries its own line feed at the end, unlike the other expected texts here.
        EXPECT_EQ(out, msg("MM", "mm_alloc - panic out of memory\n")) << n;
        EXPECT_EQ(p->count, 0u) << n;
        EXPECT_EQ(mm_total, 0u) << n;
    }
}

// ---------------------------------------------------------------------------
// Trailers.
// ---------------------------------------------------------------------------

uint16_t word_at(const void* p, std::size_t off) {
    uint16_t w;
    // Copied byte by byte rather than read through a cast pointer, so neither alignment nor type
    // of the memory matters.
    std::memcpy(&w, static_cast<const char*>(p) + off, 2);
    return w;
}

// Each pair is the word 0xBABE followed by a word holding its own distance from the header,
// combined with 0xBABE by exclusive or. For n = 5 the second pair starts at data + 10, so its
// distance word lies at data + 12 and holds (HDR + 12) ^ 0xBABE.
TEST_F(MmTest, TrailerPairsBehindTheData) {
    vt::ScopedEnv env("VORN_TRAILER_COUNT", std::string("2"));
    mm_init();
    ASSERT_EQ(mm_sw.trailer_count, 2);
    mm_pool* p = mm_create_pool("TRAILPOOL  ", 1);
    // Even and odd sizes are mixed, because the trailers start at the rounded length: 5 and 6 both
    // place the first pair at offset 6, and 255 places it at 256.
    for (std::size_t n : {1u, 2u, 5u, 6u, 255u}) {
        const uint32_t before = mm_total;
        void* b = mm_alloc(p, n);
        EXPECT_EQ(mm_total - before, alloc_size(n, 2)) << n;
        for (unsigned i = 0; i < 2; ++i) {
            // Pairs are four bytes long and follow each other without a gap.
            std::size_t off = even(n) + 4 * i;
            EXPECT_EQ(word_at(b, off), 0xBABE) << n << " pair " << i;
            EXPECT_EQ(word_at(b, off + 2), static_cast<uint16_t>((HDR + off + 2) ^ 0xBABE)) << n << " pair " << i;
        }
        EXPECT_EQ(dbg_trailer(hdr(b)), 1) << n;
        EXPECT_EQ(reports([&] { mm_free(b); }), "") << n;
        EXPECT_EQ(mm_total, before) << n << ": the released size is recomputed with the same count";
    }
}

TEST_F(MmTest, OverrunsIntoTheTrailersAreReported) {
    vt::ScopedEnv env("VORN_TRAILER_COUNT", std::string("2"));
    mm_init();
    mm_sw.label_memory = true;
    mm_pool* p = mm_create_pool("TRAILPOOL  ", 1);

    // One byte past an odd length lands in the padding byte.
    auto* odd = static_cast<char*>(mm_alloc(p, 5));
    // Five bytes are rounded up to six, so this byte belongs to no trailer and the overrun goes
    // unreported.
    odd[5] = 'x';
    EXPECT_EQ(reports([&] { mm_free(odd); }), "");

    // The offsets count from the data. For n = 3 the first pair covers bytes 4 to 7, so offset 6
    // hits its distance word. For n = 1 the two pairs cover 2 to 9, and 2 + 7 is the very last
    // byte.
    struct Row {
        const char* name;
        std::size_t n;
        std::size_t first;  // first byte written past the data
        std::size_t count;
    } rows[] = {
        {"two bytes past an even length", 6, 6, 2},
        {"one byte past an even length", 6, 6, 1},
        {"the distance word of the first pair", 3, 6, 1},
        {"the second pair only", 8, 8 + 4, 1},
        {"the last byte of the last pair", 1, 2 + 7, 1},
    };
    for (const Row& r : rows) {
        auto* b = static_cast<char*>(mm_alloc(p, r.n));
        // The row's name becomes the label, so the report itself shows which block was damaged.
        mm_label(b, "%s", r.name);
        std::memset(b + r.first, 'x', r.count);
        const uint32_t before = mm_total;
        EXPECT_EQ(reports([&] { mm_free(b); }),
                  msg("MM", std::string("mm_free() - corrupted trailer (") + r.name + ")"))
            << r.name;
        // The damaged block is still released at its full size, because the size comes from the
        // header and the trailer count and not from the trailers.
        EXPECT_EQ(before - mm_total, alloc_size(r.n, 2)) << r.name;
        EXPECT_EQ(p->count, 0u) << r.name;
    }

    // The same check when the block goes with its pool.
    auto* b = static_cast<char*>(mm_alloc(p, 10));
    mm_label(b, "with pool");
    // Ten is already even, so the first trailer word lies directly behind the data. The report
    // names mm_free() although the block goes through mm_del_pool.
    b[10] = b[11] = 'x';
    EXPECT_EQ(reports([&] { mm_del_pool(p); }), msg("MM", "mm_free() - corrupted trailer (with pool)"));
    EXPECT_EQ(mm_total, 0u);
}

TEST_F(MmTest, VerificationReportsACorruptedTrailer) {
    vt::ScopedEnv check("VORN_CHECK_MEM", std::string("1"));
    vt::ScopedEnv trailers("VORN_TRAILER_COUNT", std::string("1"));
    mm_init();
    ASSERT_TRUE(mm_sw.check_mem);
    mm_pool* p = mm_create_pool("CHECKPOOL  ", 1);
    char* a = nullptr;
    EXPECT_EQ(reports([&] { a = static_cast<char*>(mm_alloc(p, 4)); }), "");
    EXPECT_EQ(dbg_trailer(hdr(a)), 1);
    // Four data bytes need no padding, so this damages the first byte of the trailer pair.
    a[4] = 'X';
    // With checking on, the walk over all blocks gives two reports: one from the trailer check and
    // one from the list check, which names the position. Block a is the first element of the list.
    const std::string verify = msg("MM", "dbg_trailer() - corrupted trailer") +
                               msg("UT", "link verify - bad element (#1) of Memory List");
    // Called directly, the trailer check reports only its own message and returns 0 for a damaged
    // block.
    EXPECT_EQ(reports([&] { EXPECT_EQ(dbg_trailer(hdr(a)), 0); }), msg("MM", "dbg_trailer() - corrupted trailer"));

    // Allocation verifies after, release before.
    void* b = nullptr;
    // The damage in a is found by an unrelated allocation, which still delivers its block.
    EXPECT_EQ(reports([&] { b = mm_alloc(p, 2); }), verify);
    // The damaged block is reported twice over, first by the walk over the list and then by its
    // own release. Once it is gone, freeing b is quiet again.
    EXPECT_EQ(reports([&] { mm_free(a); }), verify + msg("MM", "mm_free() - corrupted trailer ()"));
    EXPECT_EQ(reports([&] { mm_free(b); }), "");

    // dbg_trailer never reads what is not a live block.
    EXPECT_EQ(reports([&] { EXPECT_EQ(dbg_trailer(hdr(b)), 0); }), msg("MM", "pointer has not been allocated"));
    EXPECT_EQ(reports([&] { EXPECT_EQ(dbg_trailer(nullptr), 0); }), msg("MM", "pointer has not been allocated"));

    // The return value is the new state, so the first call gives false and the second gives true.
    EXPECT_FALSE(mm_toggle_check());
    EXPECT_FALSE(mm_sw.check_mem);
    EXPECT_TRUE(mm_toggle_check());
}

// ---------------------------------------------------------------------------
// Marks and dumps.  The dumps are written into the current directory.
// ---------------------------------------------------------------------------

bool fake_mfb_info(const void* mfb, uint32_t* count, uint32_t* rec_len);
// The single address that the function below recognises; a test sets it to a block of its own.
const void* fake_mfb = nullptr;
// Stands in for the lookup that tells whether a block is the file block of an in-memory file. On a
// match it fills in 3 records of 40 bytes, otherwise it leaves both outputs alone and returns
// false.
bool fake_mfb_info(const void* mfb, uint32_t* count, uint32_t* rec_len) {
    if (mfb != fake_mfb)
        return false;
    *count = 3;
    *rec_len = 40;
    return true;
}

// Lists the blocks stamped with one mark, in bucket order of their pools, and then sets the next
// mark. The first file name shows that a path with backslashes is cut to its last part, while the
// one with forward slashes is printed whole.
TEST_F(MmTest, FindNoteListsTheBlocksOfAMark) {
    vt::TempDir dir;
    InDir in(dir.path());
    mm_sw.label_memory = true;
    mm_pool* notes = mm_create_pool("NOTEPOOL   ", 1);  // bucket 16, before the MM pool's 56
    mm_mark = 7;
    void* a = mm_dbg_alloc(notes, 10, "C:\\src\\note_a.c", 101);
    mm_label(a, "first note");
    mm_dbg_alloc(notes, 5, "src/unix/note_b.c", 20002);
    // The file block of an in-memory file: its pool names it as owner.
    void* file_block = mm_dbg_alloc(mm_mm_pool, 24, "mf.c", 7);
    mm_label(file_block, "file block");
    mm_pool* records = mm_create_pool("MFBPOOL    ", 1);
    // This link leads from the file block to the pool of its records, which gives the extra "mfb
    // ->" line with the record count and length.
    records->owner = file_block;
    fake_mfb = file_block;
    mm_mfb_info = fake_mfb_info;
    mm_mark = 0;
    mm_dbg_alloc(notes, 8, "other.c", 1);  // another mark: not listed

    const int32_t mark = 7, next = 8;
    // Includes the block of the other mark too, since the dump's total covers all allocated memory
    // and not only the listed blocks.
    const uint32_t total = mm_total;
    int32_t found = 0;
    EXPECT_EQ(reports([&] { found = DBG_FIND_NOTE(&mark, &next); }), "");
    // The sum covers the requested bytes alone; headers are shown separately in the dump as
    // overhead, here three of them.
    EXPECT_EQ(found, 10 + 5 + 24);
    EXPECT_EQ(mm_mark, 8);

    // Mark 0 lists nothing, although the 8-byte block bears it. The call returns 0 and only sets
    // the new mark, which adds a single line to the file.
    const int32_t none = 0, back = 0;
    EXPECT_EQ(DBG_FIND_NOTE(&none, &back), 0);
    EXPECT_EQ(mm_mark, 0);

    expect_lines(vt::read_file(dir.file("pool.dmp")),
                 {
                     exact("looking for mark 7"),
                     exact(fmt("currently allocated = %u", total)),
                     exact("mallinfo"),
                     pattern("  area     = {N}"),
                     pattern("  ordblks  = {N}"),
                     pattern("  hblks    = {N}"),
                     pattern("  hblkhd   = {N}"),
                     pattern("  uordblks = {N}"),
                     pattern("  fordblks = {N}"),
                     pattern("  keepcost = {N}"),
                     exact("     note_a.c(101  ): 07 - 00010 bytes - pool NOTEPOOL   (scope 1) first note"),
                     exact(" src/unix/note_b.c(20002): 07 - 00005 bytes - pool NOTEPOOL   (scope 1) "),
                     exact("         mf.c(7    ): 07 - 00024 bytes - pool    MMPOOL  (scope 1) file block"),
                     exact("\t\tmfb -> MFBPOOL    (scope 1) (3 * 40)"),
                     exact(fmt("wasted bytes --> 39, overhead = %zu", 3 * HDR)),
                     exact("new note id = 8"),
                     exact("new note id = 0"),  // the second call appends
                 },
                 "pool.dmp");
}

TEST_F(MmTest, FullDumpThroughAllocInfo) {
    vt::TempDir dir;
    InDir in(dir.path());
    // Buckets: "{BRACE}" and " GENPOOL" share 16 (greater name first), the
    // MM pool is 56, "DUMPLEVEL" at scope 3 is 184, a nameless pool 255.
    mm_pool* gp = mm_gen_pool();
    EXPECT_EQ(mm_gen_pool(), gp);
    mm_dbg_alloc(gp, 12, "genfile.c", 33);
    mm_mark = 2;
    mm_dbg_alloc(gp, 7, "other.c", 9);
    mm_dbg_alloc(mm_create_pool("{BRACE}    ", 1), 3, "b.c", 1);
    mm_dbg_alloc(mm_create_pool("DUMPLEVEL  ", 3), 100, "d.c", 1);
    mm_dbg_alloc(mm_create_pool(nullptr, 2), 1, "n.c", 1);

    int32_t total = -1, count = -1;
    // Taken before the level runs, because pools at scopes 2 and 3 may be released when it ends,
    // while the figures must be those seen during the dump.
    const uint32_t want_total = mm_total;
    int rc = 0;
    // The "1" asks for the full dump. Running it in a subprocedure level lets the dump show 2 for
    // the subprocedure and mark scopes while the procedure scope stays 1.
    auto fn = [&] { rc = MM_ALLOC_INFO(&total, &count, "1"); };
    EXPECT_EQ(run_level(TRAP_KIND_SUBPROC, fn), TRAP_NORMAL);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(total, static_cast<int32_t>(want_total));
    // Two blocks in the general pool and one in each of the three others; the memory manager's
    // pool has none.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(mm_mark, 3) << "a full dump moves the mark on";

    // Held bytes for a pool with blocks of these sizes and no trailers, as printed in the dump's
    // pool lines.
    auto held = [](std::initializer_list<std::size_t> sizes) {
        std::size_t sum = 0;
        for (std::size_t n : sizes)
            sum += alloc_size(n, 0);
        return sum;
    };
    expect_lines(vt::read_file(dir.file("pool.dmp")),
                 {
                     exact(""),
                     exact(fmt("Total Memory Allocated:  %u", want_total)),
                     exact("Current Proc Scope:      1"),
                     exact("Current Subproc Scope:   2"),
                     exact("Current Mark Scope:      2"),
                     pattern("Approximate Stack Usage: {N}"),
                     exact(""),
                     exact(fmt("%08zu bytes in 0001 blocks at scope 001 Pool Name:  {BRACE}    ", held({3}))),
                     exact(fmt("%08zu bytes in 0002 blocks at scope 001 Pool Name:   GENPOOL   ", held({12, 7}))),
                     exact("00000000 bytes in 0000 blocks at scope 001 Pool Name:     MMPOOL  "),
                     exact(fmt("%08zu bytes in 0001 blocks at scope 003 Pool Name:  DUMPLEVEL  ", held({100}))),
                     exact(fmt("%08zu bytes in 0001 blocks at scope 002 Pool Name:  0x0000000000000000000000",
                               held({1}))),
                     exact("  0 - 0012 bytes allocated from genfile.c, line 33"),
                     exact("  2 - 0007 bytes allocated from other.c, line 9"),
                 },
                 "pool.dmp");
}

TEST_F(MmTest, AllocInfoWithoutDumpAndShortDump) {
    vt::TempDir dir;
    InDir in(dir.path());
    mm_pool* p = mm_create_pool("INFOPOOL   ", 1);
    // Start values the call cannot produce here, so the zeros below prove that both outputs were
    // written.
    int32_t total = -1, count = -1;
    EXPECT_EQ(MM_ALLOC_INFO(&total, &count, "0"), 1);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(count, 0);
    mm_alloc(p, 3);
    mm_alloc(p, 30);
    // Put into another pool, so that the totals are seen to cover all pools and not just one.
    mm_alloc(mm_mm_pool, 300);
    EXPECT_EQ(MM_ALLOC_INFO(&total, &count, "0"), 1);
    EXPECT_EQ(total, static_cast<int32_t>(alloc_size(3, 0) + alloc_size(30, 0) + alloc_size(300, 0)));
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(vt::file_exists(dir.file("pool.dmp")));

    // Two calls in a row show that the file is appended to. A short dump consists of the totals
    // and scopes alone, without any pool lines.
    mm_dump_all(0);
    mm_dump_all(0);
    EXPECT_EQ(mm_mark, 0) << "only a full dump moves the mark";
    std::vector<Line> one = {
        exact(""),
        exact(fmt("Total Memory Allocated:  %u", mm_total)),
        exact("Current Proc Scope:      1"),
        exact("Current Subproc Scope:   1"),
        exact("Current Mark Scope:      1"),
        pattern("Approximate Stack Usage: {N}"),
        exact(""),
    };
    std::vector<Line> two = one;
    two.insert(two.end(), one.begin(), one.end());
    expect_lines(vt::read_file(dir.file("pool.dmp")), two, "pool.dmp appended twice");
}

TEST_F(MmTest, MarkCheckListsBlocksOfOtherMarks) {
    vt::TempDir dir;
    InDir in(dir.path());
    mm_pool* p = mm_create_pool("MARKPOOL   ", 1);
    mm_dbg_alloc(p, 99, "old.c", 1);
    // Stamps the blocks that exist, but does not change the mark given to new ones: the blocks
    // allocated below still get 0 and therefore differ from 9.
    mm_set_mark(9);  // every block now bears 9
    ASSERT_NE(p->blocks.first, nullptr);
    EXPECT_EQ(static_cast<mm_blk_hdr*>(p->blocks.first)->mark, 9);
    mm_dbg_alloc(p, 5, "markfile.c", 10);
    mm_dbg_alloc(p, 11, "markfile.c", 12);
    mm_dbg_alloc(mm_create_pool(nullptr, 2), 2, "anon.c", 3);

    // Reports each block whose mark is not 9, so old.c is left out. The total is 5 + 11 + 2 = 18
    // bytes, and the nameless pool is printed with an empty name.
    mm_mark_check(9);
    EXPECT_EQ(vt::read_file(dir.file("mark.chk")),
              "MARKPOOL    - markfile.c:10 - 5 bytes\n"
              "MARKPOOL    - markfile.c:12 - 11 bytes\n"
              " - anon.c:3 - 2 bytes\n"
              "wasted bytes --> 18\n");

    // After this all blocks bear 0. The file must come out empty, which also shows that mark.chk
    // is written anew on each call and not appended to.
    mm_set_mark(0);
    mm_mark_check(0);
    EXPECT_EQ(vt::read_file(dir.file("mark.chk")), "") << "no block differs: no total line";
}

TEST_F(MmTest, PoolDumpListsItsBlocks) {
    vt::TempDir dir;
    InDir in(dir.path());
    mm_pool* p = mm_create_pool("DUMPPOOL   ", 1);
    mm_dbg_alloc(p, 5, "d.c", 1);
    mm_dbg_alloc(p, 7, "e.c", 22);
    // The result counts requested bytes, 5 + 7, as does the last line of the dump. The heading
    // line gives the accounted size, headers and rounding included.
    EXPECT_EQ(mm_dump_pool(p), 12u);
    EXPECT_EQ(vt::read_file(dir.file("pool.dmp")),
              fmt("Pool contents (DUMPPOOL   ) - %zu bytes\n", alloc_size(5, 0) + alloc_size(7, 0)) +
                  "d.c:1 - 5 bytes\n"
                  "e.c:22 - 7 bytes\n"
                  "DUMPPOOL    - 12 bytes\n");
}

// ---------------------------------------------------------------------------
// Model: pools and blocks beside a plain map, compared after every step.
// ---------------------------------------------------------------------------

struct ModelBlock {
    // Address, requested size and fill byte are all the model needs to recompute the accounting
    // and to notice a block overwritten by another.
    void* p;
    std::size_t n;
    uint8_t fill;
};
struct ModelPool {
    const char* name;
    uint32_t scope;
    std::vector<ModelBlock> blocks;  // allocation order
};

// Applies random operations to the memory layer and to the map alike, and compares the two after
// each change. It assumes that the layer was started with the given number of trailer pairs.
void run_model(unsigned seed, unsigned trailers) {
    std::mt19937 rng(seed);
    // The argument must be greater than zero, which is why the callers make sure that the map or
    // block list is not empty first.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // The first two names differ only in a letter's case and share a bucket at the same scope, so
    // the ordering and lookup inside a chain get exercised too.
    const char* const names[] = {"RANDPOOLA  ", "RANDPOOLa  ", "RANDPOOLB  ", nullptr};
    std::map<mm_pool*, ModelPool> model;
    const uint32_t base = mm_total;

    // A failed ASSERT leaves only this lambda, so the main loop has to ask for fatal failures
    // itself after each call.
    auto check = [&](int step) {
        std::size_t total = 0;
        for (auto& [pool, mp] : model) {
            std::size_t held = 0;
            std::vector<void*> listed;
            for (auto* h = static_cast<mm_blk_hdr*>(pool->blocks.first); h != nullptr;
                 h = static_cast<mm_blk_hdr*>(h->in_pool.next))
                listed.push_back(data(h));
            std::vector<void*> want;
            for (const ModelBlock& b : mp.blocks) {
                held += alloc_size(b.n, trailers);
                want.push_back(b.p);
                ASSERT_TRUE(mm_is_live(b.p)) << "step " << step;
                const auto* d = static_cast<const uint8_t*>(b.p);
                // Reads all data bytes back, which catches one block overlapping another as well
                // as bookkeeping written into the data.
                for (std::size_t i = 0; i < b.n; ++i)
                    ASSERT_EQ(d[i], b.fill) << "step " << step << ": block contents overwritten";
            }
            ASSERT_EQ(listed, want) << "step " << step << ": block list of " << mm_pool_desc(pool);
            ASSERT_EQ(pool->count, mp.blocks.size()) << "step " << step;
            ASSERT_EQ(pool->held, held) << "step " << step;
            // Nameless pools cannot be looked up, so this check is left out for them.
            if (mp.name != nullptr) {
                ASSERT_EQ(mm_find_pool(mp.name, mp.scope), pool) << "step " << step;
            }
            total += held;
        }
        ASSERT_EQ(mm_total, base + total) << "step " << step;
    };

    for (int step = 0; step < 1500; ++step) {
        // Shares out of 100: 15 create a pool, 45 allocate, 28 free a block, 6 delete a pool and 6
        // release scopes. Allocations outweigh releases, so the pools fill up.
        unsigned op = rng() % 100;
        // With no pool in the model the other operations would have nothing to choose from, so a
        // creation is forced.
        if (op < 15 || model.empty()) {
            const char* name = names[pick(std::size(names))];
            uint32_t scope = 1 + static_cast<uint32_t>(pick(4));
            mm_pool* p = mm_create_pool(name, scope);
            auto it = model.find(p);
            if (name != nullptr) {
                bool existed = false;
                for (auto& [q, mp] : model)
                    if (mp.name != nullptr && std::strcmp(mp.name, name) == 0 && mp.scope == scope) {
                        ASSERT_EQ(q, p) << "step " << step << ": an existing pool comes back";
                        existed = true;
                    }
                if (!existed) {
                    // A name and scope without a pool must give an address the model does not
                    // hold. Addresses of deleted pools may come back, which is fine because they
                    // were erased from the map.
                    ASSERT_EQ(it, model.end()) << "step " << step;
                }
            } else {
                ASSERT_EQ(it, model.end()) << "step " << step << ": a nameless pool is always new";
            }
            // An existing pool keeps its entry, so its recorded blocks are not lost when it is
            // created again.
            if (it == model.end())
                model[p] = ModelPool{name, scope, {}};
        } else if (op < 60) {
            // The map is ordered by address, so the same random number may select a different pool
            // when the addresses differ between runs.
            auto it = std::next(model.begin(), static_cast<long>(pick(model.size())));
            // Starts at 1, because a request for zero bytes would give a report and the run is
            // expected to give none.
            std::size_t n = 1 + pick(300);
            void* b = mm_alloc(it->first, n);
            auto fill = static_cast<uint8_t>(rng());
            std::memset(b, fill, n);
            it->second.blocks.push_back({b, n, fill});
        } else if (op < 88) {
            auto it = std::next(model.begin(), static_cast<long>(pick(model.size())));
            // Nothing was changed, so the comparison at the end of the step can be skipped.
            if (it->second.blocks.empty())
                continue;
            auto& blocks = it->second.blocks;
            auto victim = blocks.begin() + static_cast<long>(pick(blocks.size()));
            mm_free(victim->p);
            // Keeps the others in their order, which the comparison with the pool's own list
            // depends on.
            blocks.erase(victim);
        } else if (op < 94) {
            auto it = std::next(model.begin(), static_cast<long>(pick(model.size())));
            mm_pool* p = it->first;
            if (p == mm_mm_pool)
                continue;
            mm_del_pool(p);
            // The model's entry must go at once, as a later creation may be given the same
            // address.
            model.erase(it);
        } else {
            // Levels run from 1 to 5 while scopes end at 4, so level 5 covers the case where
            // nothing is released, and level 1 the case where only session pools remain.
            uint32_t level = 1 + static_cast<uint32_t>(pick(5));
            mm_free_scope(level);
            // The same rule as the sweep: a pool goes if its scope is at or above the level, but
            // never at scope 1. The loop continues from the iterator that erase returns, since the
            // erased one is no longer valid.
            for (auto it = model.begin(); it != model.end();)
                it = it->second.scope > 1 && it->second.scope >= level ? model.erase(it) : std::next(it);
        }
        check(step);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST_F(MmTest, ModelOfPoolsAndBlocks) {
    // A fixed seed keeps the sequence of random numbers the same from run to run; it is also named
    // in the trace of a failure.
    const unsigned seed = 20240611;
    for (unsigned trailers : {0u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(trailers) + " trailer pairs");
        {
            // The variable is needed only while mm_init reads it, so the guard ends with this
            // block and the count stays in force for the run. The start also drops the pools of
            // the previous round.
            vt::ScopedEnv env("VORN_TRAILER_COUNT", std::to_string(trailers));
            mm_init();
        }
        // Reports are collected for the whole run, so one stray message from any step makes the
        // comparison below fail.
        std::string out = reports([&] { run_model(seed, trailers); });
        EXPECT_EQ(out, "") << "no report during the run";
        if (HasFatalFailure())
            return;
        EXPECT_EQ(reports([] { mm_check_pools(); }), "");
    }
}

}  // namespace

// A full dump ends with the loaded modules when process execution has given
// the memory layer its listing, and a new start of the layer keeps it.
TEST_F(MmTest, FullDumpEndsWithTheModulesOfProcessExecution) {
    vt::TempDir dir;
    InDir in(dir.path());
    // Static, so that the lambda can count its calls without capturing anything. The assignment
    // resets the count when the test runs more than once in the same process.
    static int listed = 0;
    listed = 0;
    mm_dump_modules = [](void* file) {
        ++listed;
        std::fprintf(static_cast<FILE*>(file), "MODULES HERE\n");
    };
    // Comes after the listing function is set, so the count of 1 below shows that a new start did
    // not clear it.
    mm_init();
    mm_dump_all(0);
    EXPECT_EQ(listed, 0) << "a short dump lists no modules";
    mm_dump_all(1);
    EXPECT_EQ(listed, 1);
    // Holds the short dump and the first full one; its length marks where the next dump begins.
    const std::string with = vt::read_file(dir.file("pool.dmp"));
    // 13 is the length of the text with its line feed, so the listing must be the very end of the
    // file.
    EXPECT_EQ(with.substr(with.size() - 13), "MODULES HERE\n");

    // Removed by the test itself, as the fixture's TearDown does not reset this pointer.
    mm_dump_modules = nullptr;
    mm_dump_all(1);
    // The file grows with each dump, so the part known from before is cut off and only the last
    // dump is searched.
    const std::string without = vt::read_file(dir.file("pool.dmp")).substr(with.size());
    EXPECT_EQ(without.find("MODULES HERE"), std::string::npos);
    // Pool lines must be present, so the missing module text cannot be explained by an empty dump.
    EXPECT_NE(without.find("Pool Name:  "), std::string::npos) << without;
}
