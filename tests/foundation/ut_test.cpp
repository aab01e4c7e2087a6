// Utilities: intrusive lists, restore areas, fixed-width text, rectangles,
// the date-mask default, hex dumps, security texts, option tokens and
// stored passwords.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "engine/bi.h"
#include "files/utfile.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "tests/support/test_support.h"

namespace {

using vt::reports;
using vt::run_level;
// The exact output expected when a module reports a text. Several reports in a row are compared by
// joining such strings.
std::string msg(const char* module, const std::string& text) { return vt::report_text(module, text); }

// The text must not be longer than the width. The subtraction is unsigned and would wrap to a huge
// count.
std::string padded(const std::string& s, std::size_t width) { return s + std::string(width - s.size(), ' '); }

// ---------------------------------------------------------------------------
// Lists.  The link sits inside the element, away from its start, as in the
// engine's own records.
// ---------------------------------------------------------------------------

struct Node {
    int id = 0;
    char pad[12] = {};
    ut_link link;
    int tail = 0;
};
// ut_verify_lst gets this offset to find the link inside an element. Keeping it different from 0
// exposes code that confuses the address of an element with that of its link.
constexpr std::size_t LINK_OFF = offsetof(Node, link);
static_assert(LINK_OFF != 0);

// A link holds the address of the neighbouring element and not of its link, so the pointer is cast
// straight to Node.
Node* next_of(Node* n) { return static_cast<Node*>(n->link.next); }
Node* prev_of(Node* n) { return static_cast<Node*>(n->link.prev); }

// The ids met walking forwards from a node and backwards from another.
std::string forwards(Node* from) {
    // Each id is a single digit in the fixture, so the result reads as the order of the list:
    // "312" means 3, then 1, then 2. A null start gives an empty string.
    std::string s;
    for (Node* n = from; n != nullptr; n = next_of(n))
        s += std::to_string(n->id);
    return s;
}
// Follows the prev pointers, so a sound list gives the reverse of what forwards gives. Comparing
// both directions catches a list in which only one half of a link was updated.
std::string backwards(Node* from) {
    std::string s;
    for (Node* n = from; n != nullptr; n = prev_of(n))
        s += std::to_string(n->id);
    return s;
}

class UtListTest : public testing::Test {
public:
    // The links store addresses, so the nodes live in the fixture and stay where they are for the
    // whole test.
    Node nodes[6];
    ut_lst head;
    void SetUp() override {
        for (int i = 0; i < 6; ++i)
            nodes[i].id = i;
    }
    // Builds the list of the given node ids with a head.
    void build(std::initializer_list<int> ids) {
        // A fresh head forgets the previous list. The links of the nodes are not cleared here, so
        // ut_add_to_lst has to overwrite whatever they hold.
        head = ut_lst{};
        for (int i : ids)
            ut_add_to_lst(&nodes[i], &nodes[i].link, &head);
    }
    // Starts from the head's own pointers, so these walks check head.first and head.last along
    // with the links.
    std::string walk() { return forwards(static_cast<Node*>(head.first)); }
    std::string walk_back() { return backwards(static_cast<Node*>(head.last)); }
};

TEST_F(UtListTest, AppendWithAHead) {
    struct Row {
        std::initializer_list<int> ids;
        const char* want;
    } rows[] = {{{1}, "1"}, {{1, 2}, "12"}, {{3, 1, 2}, "312"}, {{0, 1, 2, 3, 4, 5}, "012345"}};
    for (const Row& r : rows) {
        for (Node& n : nodes)  // stale links from an earlier list are replaced
            n.link = {&nodes[5], &nodes[4]};
        build(r.ids);
        std::string want = r.want;
        EXPECT_EQ(walk(), want);
        // The expected text read from its end is what the backward walk must give.
        EXPECT_EQ(walk_back(), std::string(want.rbegin(), want.rend()));
        // Both ends have to be null, since the walks stop on nothing else.
        EXPECT_EQ(prev_of(static_cast<Node*>(head.first)), nullptr) << want;
        EXPECT_EQ(next_of(static_cast<Node*>(head.last)), nullptr) << want;
    }
}

TEST_F(UtListTest, InsertWithoutAHead) {
    struct Row {
        const char* name;
        // Index of the neighbour placed in the new element's link, where -1 becomes a null
        // pointer. Without a head, that link is how the caller says where the element goes.
        int prev;  // -1: none
        int next;
        int start;  // where the forward walk starts afterwards
        const char* want;
    } rows[] = {
        {"after the first", 1, -1, 1, "1523"},
        {"after the middle", 2, -1, 1, "1253"},
        {"after the last", 3, -1, 1, "1235"},
        {"before the first", -1, 1, 5, "5123"},
        {"before the middle", -1, 2, 1, "1523"},
        {"before the last", -1, 3, 1, "1253"},
        {"prev wins over next", 1, 3, 1, "1523"},
    };
    for (const Row& r : rows) {
        // The list is built with a head to get sound links. From here on the head is out of date,
        // because the insertion is not told about it.
        build({1, 2, 3});
        Node& x = nodes[5];
        // Node 5 is put after prev, or before next if there is no prev. In the last row prev is 1
        // and next is 3: the element goes directly after 1, its next becomes 2, and the order is
        // 1523.
        x.link.prev = r.prev >= 0 ? &nodes[r.prev] : nullptr;
        x.link.next = r.next >= 0 ? &nodes[r.next] : nullptr;
        ut_add_to_lst(&x, &x.link, nullptr);
        std::string want = r.want;
        EXPECT_EQ(forwards(&nodes[r.start]), want) << r.name;
        // Walk back from the last element of the new order.
        Node* last = &nodes[r.start];
        // The head may no longer name the last element, so the end is found by walking.
        while (next_of(last) != nullptr)
            last = next_of(last);
        EXPECT_EQ(backwards(last), std::string(want.rbegin(), want.rend())) << r.name;
        // The start must be the true first element. After an insertion before node 1 that is node
        // 5.
        EXPECT_EQ(prev_of(&nodes[r.start]), nullptr) << r.name;
    }
}

TEST_F(UtListTest, RemoveWithAHead) {
    struct Row {
        const char* name;
        std::initializer_list<int> ids;
        int victim;
        const char* want;
        ut_link victim_link_after;  // the removed element's link is left as it was
    } rows[] = {
        {"only element", {1}, 1, "", {nullptr, nullptr}},
        {"first", {1, 2, 3}, 1, "23", {nullptr, &nodes[2]}},
        {"last", {1, 2, 3}, 3, "12", {&nodes[2], nullptr}},
        {"middle", {1, 2, 3}, 2, "13", {&nodes[1], &nodes[3]}},
    };
    for (const Row& r : rows) {
        build(r.ids);
        // With a head, the first and last pointers have to follow when an end is removed, and both
        // become null when the only element goes.
        ut_remove_from_lst(&nodes[r.victim], &nodes[r.victim].link, &head);
        std::string want = r.want;
        EXPECT_EQ(walk(), want) << r.name;
        EXPECT_EQ(walk_back(), std::string(want.rbegin(), want.rend())) << r.name;
        if (want.empty()) {
            EXPECT_EQ(head.first, nullptr) << r.name;
            EXPECT_EQ(head.last, nullptr) << r.name;
        } else {
            EXPECT_EQ(prev_of(static_cast<Node*>(head.first)), nullptr) << r.name;
            EXPECT_EQ(next_of(static_cast<Node*>(head.last)), nullptr) << r.name;
        }
        // The victim still points at its former neighbours. Removing node 2 from 123 leaves it
        // with 1 and 3, although they now point at each other.
        EXPECT_EQ(nodes[r.victim].link.prev, r.victim_link_after.prev) << r.name;
        EXPECT_EQ(nodes[r.victim].link.next, r.victim_link_after.next) << r.name;
    }
}

TEST_F(UtListTest, RemoveWithoutAHead) {
    struct Row {
        const char* name;
        int victim;
        int start;
        const char* want;
    } rows[] = {
        {"first", 1, 2, "23"},
        {"middle", 2, 1, "13"},
        {"last", 3, 1, "12"},
    };
    for (const Row& r : rows) {
        build({1, 2, 3});
        // With a null head the remaining elements are joined in the same way, but the victim's own
        // link is cleared, unlike in the removal with a head.
        ut_remove_from_lst(&nodes[r.victim], &nodes[r.victim].link, nullptr);
        std::string want = r.want;
        EXPECT_EQ(forwards(&nodes[r.start]), want) << r.name;
        EXPECT_EQ(prev_of(&nodes[r.start]), nullptr) << r.name;
        // The last digit of the expected text gives the index of the last node: "23" ends at node
        // 3.
        Node* last = &nodes[want.back() - '0'];
        EXPECT_EQ(backwards(last), std::string(want.rbegin(), want.rend())) << r.name;
        EXPECT_EQ(nodes[r.victim].link.prev, nullptr) << r.name << ": the link is cleared";
        EXPECT_EQ(nodes[r.victim].link.next, nullptr) << r.name;
    }
}

TEST_F(UtListTest, NullElementOrLinkIsReportedWithTheCaller) {
    build({1, 2});
    // A real link to pass in the rows where just the element is missing, so that one argument at a
    // time is wrong.
    ut_link spare;
    // The caller's file name is cut after its last "/".
    struct Row {
        const char* name;
        bool add;
        void* elem;
        ut_link* link;
        // The name is printed from after the last slash. A path ending in a slash leaves an empty
        // name, so the report shows "(:42)".
        const char* file;
        const char* want;
    } rows[] = {
        {"add, no element", true, nullptr, &spare, "/src/engine/caller.cpp",
         "ut_add_to_lst - elem is NULL (caller.cpp:42)"},
        {"add, no link", true, &nodes[3], nullptr, "rel/dir/caller.cpp",
         "ut_add_to_lst - elem_link NULL (caller.cpp:42)"},
        {"remove, no element", false, nullptr, &spare, "plain.c", "ut_remove_from_lst - elem is NULL (plain.c:42)"},
        {"remove, no link", false, &nodes[1], nullptr, "a/b/", "ut_remove_from_lst - elem_link NULL (:42)"},
    };
    for (const Row& r : rows) {
        std::string out = reports([&] {
            if (r.add)
                ut_add_to_lst_ex(r.elem, r.link, &head, r.file, 42);
            else
                ut_remove_from_lst_ex(r.elem, r.link, &head, r.file, 42);
        });
        EXPECT_EQ(out, msg("UT", r.want)) << r.name;
        // The report comes instead of the change: a null argument must leave the existing list as
        // it was.
        EXPECT_EQ(walk(), "12") << r.name << ": the list is unchanged";
    }
    // Through the macros: this file and line.
    const int line = __LINE__ + 1;
    std::string out = reports([&] { ut_add_to_lst(nullptr, &spare, &head); });
    // The call must stay on the line directly after the one that computes the line number.
    // Anything inserted between the two makes the expected number wrong.
    EXPECT_EQ(out, msg("UT", "ut_add_to_lst - elem is NULL (ut_test.cpp:" + std::to_string(line) + ")"));
}

// A check function returns nonzero for a good element, so this one fails on id 3 and passes every
// other.
int reject_id_3(void* e) { return static_cast<Node*>(e)->id != 3; }

TEST_F(UtListTest, VerifyReportsTheFirstInconsistency) {
    struct Row {
        const char* name;
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        // They reach the list through the fixture passed in.
        void (*damage)(UtListTest*);
        ut_check_fn check;
        std::string want;
    } rows[] = {
        {"sound list", [](UtListTest*) {}, nullptr, ""},
        {"sound list, check passes", [](UtListTest*) {}, reject_id_3, ""},
        {"first element has a prev", [](UtListTest* t) { t->nodes[1].link.prev = &t->nodes[5]; }, nullptr,
         msg("UT", "link verify - bad element (#1) of Test List")},
        {"broken prev link", [](UtListTest* t) { t->nodes[2].link.prev = &t->nodes[4]; }, nullptr,
         msg("UT", "link verify - bad element (#2) of Test List")},
        {"prev link cleared", [](UtListTest* t) { t->nodes[4].link.prev = nullptr; }, nullptr,
         msg("UT", "link verify - bad element (#3) of Test List")},
        {"bad last", [](UtListTest* t) { t->head.last = &t->nodes[2]; }, nullptr,
         msg("UT", "link verify - bad last element of Test List")},
        {"check function fails", [](UtListTest* t) { ut_add_to_lst(&t->nodes[3], &t->nodes[3].link, &t->head); },
         reject_id_3, msg("UT", "link verify - bad element (#4) of Test List")},
    };
    for (const Row& r : rows) {
        // Rebuilt for each row, since the damage of one row must not carry into the next. The
        // number in a report is the position in the list and not the id: id 4 stands third and is
        // reported as #3, and an appended id 3 as #4.
        build({1, 2, 4});
        r.damage(this);
        EXPECT_EQ(reports([&] { ut_verify_lst(&head, LINK_OFF, r.check, "Test List"); }), r.want) << r.name;
    }
    // A head with neither first nor last is sound and reports nothing.
    ut_lst empty;
    EXPECT_EQ(reports([&] { ut_verify_lst(&empty, LINK_OFF, nullptr, "Empty"); }), "");
}

TEST_F(UtListTest, ModelOfAppendAndRemove) {
    // The fixed seed makes a failure repeatable, and the trace prints it with the failing step.
    const unsigned seed = 1106;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Sized once and not resized afterwards, because the links hold the addresses of these nodes.
    std::vector<Node> pool(40);
    for (std::size_t i = 0; i < pool.size(); ++i)
        pool[i].id = static_cast<int>(i);
    std::list<int> model;
    // Tells which ids are in the list now. An element has a single link, so it must not be added a
    // second time.
    std::vector<bool> in(pool.size(), false);
    ut_lst h;
    auto member = [&](int index) {
        auto it = model.begin();
        std::advance(it, index);
        return it;
    };
    for (int step = 0; step < 3000; ++step) {
        // When the condition of a branch fails, the later ones are tried. An op of 2 with an id
        // already in the list, for example, goes on to the removal.
        unsigned op = rng() % 10;
        int id = static_cast<int>(rng() % pool.size());
        const char* what = "";
        if (op < 4 && !in[id]) {
            what = "append";
            ut_add_to_lst(&pool[id], &pool[id].link, &h);
            model.push_back(id);
            in[id] = true;
        } else if (op < 7 && !model.empty()) {
            what = "remove with head";
            auto it = member(static_cast<int>(rng() % model.size()));
            ut_remove_from_lst(&pool[*it], &pool[*it].link, &h);
            in[*it] = false;
            model.erase(it);
        } else if (op < 8 && model.size() >= 3) {
            what = "remove inside without head";
            // The index runs from 1 to size - 2, so neither end is picked. Without a head,
            // removing an end would leave h pointing at a node outside the list.
            auto it = member(1 + static_cast<int>(rng() % (model.size() - 2)));
            ut_remove_from_lst(&pool[*it], &pool[*it].link, nullptr);
            in[*it] = false;
            model.erase(it);
        } else if (op < 9 && model.size() >= 2 && !in[id]) {
            what = "insert after, without head";
            // The index stops at size - 2, because an element added after the last would have to
            // become h.last, and no head is passed to update it.
            auto it = member(static_cast<int>(rng() % (model.size() - 1)));  // never after the last
            pool[id].link = {&pool[*it], nullptr};
            ut_add_to_lst(&pool[id], &pool[id].link, nullptr);
            model.insert(std::next(it), id);
            in[id] = true;
        } else if (model.size() >= 2 && !in[id]) {
            what = "insert before, without head";
            // The index starts at 1 for the same reason at the other end: h.first cannot follow an
            // insertion in front of it.
            auto it = member(1 + static_cast<int>(rng() % (model.size() - 1)));  // never before the first
            pool[id].link = {nullptr, &pool[*it]};
            ut_add_to_lst(&pool[id], &pool[id].link, nullptr);
            model.insert(it, id);
            in[id] = true;
        } else {
            // Nothing was done in this step, so the list is not compared again.
            continue;
        }
        std::vector<int> fwd, back;
        // The size limit ends the walk even if a damaged list runs in a circle. The comparison
        // then fails instead of the loop going on.
        for (auto* n = static_cast<Node*>(h.first); n != nullptr && fwd.size() <= pool.size(); n = next_of(n))
            fwd.push_back(n->id);
        // Each id goes in at the front, so the backward walk comes out in list order and can be
        // compared with the same vector.
        for (auto* n = static_cast<Node*>(h.last); n != nullptr && back.size() <= pool.size(); n = prev_of(n))
            back.insert(back.begin(), n->id);
        std::vector<int> want(model.begin(), model.end());
        ASSERT_EQ(fwd, want) << "step " << step << " after " << what;
        ASSERT_EQ(back, want) << "step " << step << " after " << what;
        // The two walks cover every change. The verifier is run less often, on steps divisible by
        // 25 that did some work.
        if (step % 25 == 0) {
            ASSERT_EQ(reports([&] { ut_verify_lst(&h, LINK_OFF, nullptr, "Model"); }), "") << "step " << step;
        }
    }
}

// ---------------------------------------------------------------------------
// Restore areas.
// ---------------------------------------------------------------------------

TEST(UtReset, AreasAreRestoredWhenTheLevelEnds) {
    struct Area {
        int number = 10;
        char text[8] = "before";
    } area;
    uint32_t level = 0;
    // Taken before any area is registered, so that the counts below start from the pool as it was.
    // Inside the level, the lookup by name and scope finds this same pool.
    mm_pool* reset_pool = mm_create_pool(" RESET POOL", com->sess_scope);
    const uint32_t entries = reset_pool->count;
    const uint32_t total = mm_total;
    auto fn = [&] {
        level = com->mark_scope;
        // Area and source are the same address here, which saves the present value for the end of
        // the level.
        ut_add_reset(level, &area.number, &area.number, sizeof area.number);
        ut_add_reset(level, area.text, area.text, sizeof area.text);
        area.number = 99;
        std::strcpy(area.text, "during");
        EXPECT_EQ(mm_find_pool(" RESET POOL", com->sess_scope), reset_pool);
        // Each registration takes two blocks, one for the entry and one for the copy, so two areas
        // add four.
        EXPECT_EQ(reset_pool->count, entries + 4) << "two entries and their copies";
    };
    EXPECT_EQ(run_level(TRAP_KIND_PLAIN, fn), TRAP_NORMAL);
    // The test runs on level 1, so the body is on level 2. That is why the restore list of trap[2]
    // is the one checked below.
    EXPECT_EQ(level, 2u);
    EXPECT_EQ(area.number, 10);
    EXPECT_STREQ(area.text, "before");
    EXPECT_EQ(reset_pool->count, entries) << "the entries are released";
    EXPECT_EQ(mm_total, total);
    EXPECT_EQ(com->trap[2].restore.first, nullptr);

    // Also when the level ends by a jump, whatever the copy's source.
    int changed = 1;
    // Neither the starting 1 nor the 2 set in the body. A final 7 proves that the value came from
    // the registered source.
    const int saved = 7;
    auto jumping = [&] {
        ut_add_reset(com->mark_scope, &changed, &saved, sizeof saved);
        changed = 2;
        os_jump(TRAP_CANCEL);
    };
    EXPECT_EQ(run_level(TRAP_KIND_PLAIN, jumping), TRAP_CANCEL);
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(mm_total, total);
}

TEST(UtReset, TheOlderCopyOfOneAreaWins) {
    char area[4] = {'a', 'a', 'a', 'a'};
    auto fn = [&] {
        const char first[4] = {'1', '1', '1', '1'};
        const char second[2] = {'2', '2'};
        ut_add_reset(com->mark_scope, area, first, 4);
        // The second copy is shorter than the first. From "xxxx" the newer copy makes "22xx" and
        // the older one then makes "1111", so the order still shows when the lengths differ.
        ut_add_reset(com->mark_scope, area, second, 2);
        std::memset(area, 'x', 4);
    };
    EXPECT_EQ(run_level(TRAP_KIND_PLAIN, fn), TRAP_NORMAL);
    EXPECT_EQ(std::string(area, 4), "1111") << "newest first, so the oldest copy is written last";

    // Copies are taken when registered: later changes to the source do not count.
    char src[3] = {'o', 'l', 'd'};
    char dest[3] = {'-', '-', '-'};
    auto copy_now = [&] {
        ut_add_reset(com->mark_scope, dest, src, 3);
        // Changed after registering but before the level ends. A restore that read the source late
        // would give "new".
        std::memcpy(src, "new", 3);
    };
    EXPECT_EQ(run_level(TRAP_KIND_PLAIN, copy_now), TRAP_NORMAL);
    EXPECT_EQ(std::string(dest, 3), "old");
}

TEST(UtReset, AnEntryBelongsToTheLevelItNames) {
    int area = 1;
    int seen_after_inner = 0;
    auto inner = [&] {
        // Registered for the enclosing level: restored only when that one ends.
        const int one = 1;
        // If inner runs on level 3, the entry names level 2. The end of level 3 therefore leaves
        // the 5 in place, and the end of level 2 writes the 1.
        ut_add_reset(com->mark_scope - 1, &area, &one, sizeof one);
        area = 5;
    };
    auto outer = [&] {
        EXPECT_EQ(run_level(TRAP_KIND_PLAIN, inner), TRAP_NORMAL);
        // Read between the two ends, while the area must still hold the inner body's value.
        seen_after_inner = area;
    };
    EXPECT_EQ(run_level(TRAP_KIND_PLAIN, outer), TRAP_NORMAL);
    EXPECT_EQ(seen_after_inner, 5);
    EXPECT_EQ(area, 1);
}

// ---------------------------------------------------------------------------
// Fixed-width text.
// ---------------------------------------------------------------------------

TEST(UtText, BufLen) {
    // The result is the position after the last non-blank byte within the width. Inner and leading
    // blanks count, and so do NUL bytes: "ab" with two NULs gives 4. Text beyond the width is not
    // looked at, so "abc   zz" in 6 gives 3.
    struct Row {
        const char* field;
        std::size_t width;
        std::size_t want;
    } rows[] = {
        {"        ", 8, 0}, {"x       ", 8, 1}, {"  x     ", 8, 3}, {"abcdefgh", 8, 8},
        {"ab  cd  ", 8, 6}, {"ab c", 0, 0},     {"ab\0\0", 4, 4},    {"abc   zz", 6, 3},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ut_buflen(r.field, r.width), r.want) << '"' << r.field << "\" width " << r.width;
}

TEST(UtText, CopyFill) {
    struct Row {
        const char* text;
        std::size_t width;
        const char* want;
    } rows[] = {
        {"abc", 6, "abc   "},
        {"", 4, "    "},
        {"longer than width", 6, "longer"},
        {"exact", 5, "exact"},
        {"ab\0cd", 5, "ab   "},  // stops at the NUL
        {"any", 0, ""},
    };
    for (const Row& r : rows) {
        // Larger than the widest row, so there is a '#' after the field to show a byte written too
        // far. No NUL is added after the text.
        char field[24];
        std::memset(field, '#', sizeof field);
        ut_cpy_fill(field, r.text, r.width);
        EXPECT_EQ(std::string(field, r.width), r.want) << '"' << r.text << '"';
        EXPECT_EQ(field[r.width], '#') << '"' << r.text << "\": exactly width bytes";
    }
}

TEST(UtText, CopyCentred) {
    struct Row {
        const char* text;
        // Given apart from the text because trailing blanks are dropped before centring: "ab  "
        // counts as 2, which leaves 2 free bytes on each side of a field of 6.
        std::size_t len;
        std::size_t width;
        const char* want;
    } rows[] = {
        {"abc", 3, 8, "..abc..."},
        {"ab  ", 4, 6, "..ab.."},     // trailing blanks do not count
        {"abcd", 4, 8, "..abcd.."},
        {"abcdefgh", 8, 8, "abcdefgh"},
        {"a", 1, 2, "a."},
        {"    ", 4, 4, "...."},
    };
    for (const Row& r : rows) {
        char field[16];
        // The dots that remain show that just the text is written and the rest of the field is
        // left alone. An odd remainder goes to the right: 3 bytes in 8 leave 2 on the left and 3
        // on the right.
        std::memset(field, '.', sizeof field);
        ut_cpy_ctr(field, r.width, r.text, r.len);
        EXPECT_EQ(std::string(field, r.width), r.want) << '"' << r.text << '"';
    }
}

TEST(UtText, CopyCase) {
    struct Row {
        // U copies the bytes unchanged, L lowers them all, and C keeps the first byte and lowers
        // the rest. So "MIXED CASE" becomes "Mixed case", but "mIXED" starts with a small m.
        char mode;
        const char* src;
        std::size_t room;
        const char* want;
    } rows[] = {
        {'U', "MiXeD 12", 8, "MiXeD 12"},
        {'L', "MiXeD 12", 8, "mixed 12"},
        {'C', "MIXED CASE", 10, "Mixed case"},
        {'C', "mIXED", 5, "mixed"},  // the first byte is kept as it is
        {'L', "ABCDEF", 3, "abc"},   // at most the room
        {'U', "AB", 6, "AB"},        // at most the length
    };
    for (const Row& r : rows) {
        char dest[16];
        std::memset(dest, '#', sizeof dest);
        // The count returned is the smaller of the room and the source length, and the byte after
        // it must be untouched.
        std::size_t n = cpy_case(r.mode, dest, r.room, r.src, std::strlen(r.src));
        EXPECT_EQ(n, std::strlen(r.want)) << r.mode << " " << r.src;
        EXPECT_EQ(std::string(dest, n), r.want) << r.mode << " " << r.src;
        EXPECT_EQ(dest[n], '#') << r.mode << " " << r.src;
    }
    char dest[4];
    // Starts at a value that cannot be mistaken for the 0 returned for an unknown mode.
    std::size_t n = 9;
    EXPECT_EQ(reports([&] { n = cpy_case('X', dest, 4, "abcd", 4); }), msg("UT", "cpy_case() - bad cnv type"));
    EXPECT_EQ(n, 0u);
}

TEST(UtText, IsAllAndByteSearch) {
    EXPECT_EQ(ut_is_all("    ", ' ', 4), 1);
    EXPECT_EQ(ut_is_all("   x", ' ', 4), 0);
    EXPECT_EQ(ut_is_all("x   ", ' ', 4), 0);
    EXPECT_EQ(ut_is_all("xyz", ' ', 0), 1) << "width 0";
    const char zeros[3] = {0, 0, 0};
    EXPECT_EQ(ut_is_all(zeros, 0, 3), 1);
    // Bytes above 0x7F must match a fill value given as an int, which a comparison of signed chars
    // would miss.
    const unsigned char high[2] = {0xB6, 0xB6};
    EXPECT_EQ(ut_is_all(high, 0xB6, 2), 1);

    // Seven bytes before the NUL, with 0xFF last at index 6. Both searches must find that byte as
    // a value from 0 to 255 and stop at the count they are given.
    const char area[] = "abcabc\xff";
    EXPECT_EQ(ut_memchr(area, 'c', 6), area + 2);
    EXPECT_EQ(ut_memchr(area, 'z', 6), nullptr);
    EXPECT_EQ(ut_memchr(area, 'c', 2), nullptr) << "beyond the count";
    EXPECT_EQ(ut_memchr(area, 'a', 0), nullptr);
    EXPECT_EQ(ut_memchr(area, 0xFF, 7), area + 6);
    // Same search as above, with the byte as the first argument and the area as the second.
    EXPECT_EQ(ut_find_chr('b', area, 6), area + 1);
    EXPECT_EQ(ut_find_chr('b', area, 1), nullptr);
    EXPECT_EQ(ut_find_chr('q', area, 6), nullptr);
    EXPECT_EQ(ut_find_chr(0xFF, area, 7), area + 6);
}

TEST(UtText, NumDigits) {
    struct Row {
        // The number is written right-aligned with leading zeros. One that is too long loses its
        // high digits, so 12345 in 3 gives "345". A width of 12 is cut to 10 digits, and the last
        // two bytes stay as they were.
        int width;
        uint32_t number;
        const char* want;  // the first 12 bytes of the field afterwards
    } rows[] = {
        {5, 42, "00042#######"},
        {3, 12345, "345#########"},
        {1, 0, "0###########"},
        {10, 4294967295u, "4294967295##"},
        {12, 7, "0000000007##"},  // at most 10 digits
    };
    for (const Row& r : rows) {
        char field[12];
        std::memset(field, '#', sizeof field);
        ut_num_digits(field, r.width, r.number);
        EXPECT_EQ(std::string(field, 12), r.want) << r.width << " " << r.number;
    }
}

TEST(UtText, EnsureBufferGrowsFromTheGeneralPool) {
    mm_pool* gp = mm_gen_pool();
    const uint32_t blocks = gp->count;
    // Starts without a buffer, so the first call has to allocate one.
    len_buf buf;
    ut_ensure_buf(&buf, 40);
    ASSERT_NE(buf.text, nullptr);
    EXPECT_EQ(buf.len, 40);
    EXPECT_EQ(mm_blk_size(buf.text), 40u);
    EXPECT_EQ(gp->count, blocks + 1);
    char* first = buf.text;
    // Asking for less than the buffer has must change neither the address nor the length.
    ut_ensure_buf(&buf, 30);
    EXPECT_EQ(buf.text, first) << "large enough: kept";
    EXPECT_EQ(buf.len, 40);
    ut_ensure_buf(&buf, 200);
    EXPECT_EQ(buf.len, 200);
    EXPECT_EQ(mm_blk_size(buf.text), 200u);
    // Still one block more than at the start: growing replaces the buffer and does not leave the
    // old one in the pool.
    EXPECT_EQ(gp->count, blocks + 1) << "the old buffer is freed";
    // The buffer comes from the general pool, so the caller gives it back. The last count shows
    // that nothing is left over.
    mm_free(buf.text);
    EXPECT_EQ(gp->count, blocks);
}

TEST(UtText, TextTable) {
    mm_pool* p = mm_create_pool("TEXTTABLE  ", com->sess_scope);
    ut_text_table t;
    // Three rows of ten bytes in one block, blank-filled and without NULs, so row r starts at text
    // + 10 * r.
    ut_tbl_alloc(&t, p, 3, 10);
    ASSERT_NE(t.text, nullptr);
    EXPECT_EQ(std::string(t.text, 30), std::string(30, ' '));
    // Five bytes in a row of ten leave five free, two on the left and three on the right.
    ut_tbl_center(&t, 0, "TITLE", 5);
    // From column 7 there is room for three bytes. The rest must not run into row 2.
    ut_tbl_put(&t, 1, 7, "abcdef", 6);  // cut at the row's end
    ut_tbl_put(&t, 2, 0, "xyz", 2);     // at most the length given
    ut_tbl_put(&t, 3, 0, "off", 3);     // no such row
    EXPECT_EQ(std::string(t.text, 10), "  TITLE   ");
    EXPECT_EQ(std::string(t.text + 10, 10), "       abc");
    EXPECT_EQ(std::string(t.text + 20, 10), "xy        ");
    ut_tbl_free(&t);
    EXPECT_EQ(t.text, nullptr);
    // Freeing the table also gives its block back, so the pool is empty before it is deleted.
    EXPECT_EQ(p->count, 0u);
    mm_del_pool(p);
}

// ---------------------------------------------------------------------------
// Rectangles.
// ---------------------------------------------------------------------------

struct Rect {
    // Row and column of the top left corner, then of the bottom right. Both corners belong to the
    // rectangle.
    int32_t r1, c1, r2, c2;
    bool operator==(const Rect&) const = default;
};
// Lets a failed comparison print the corners instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Rect& r) {
    return o << "(" << r.r1 << "," << r.c1 << ")-(" << r.r2 << "," << r.c2 << ")";
}

TEST(UtRect, SplitTable) {
    const Rect first{10, 10, 20, 30};
    struct Row {
        const char* name;
        Rect second;
        int overlap;
        // The outside parts come in the order above, below, left, right, and empty ones are left
        // out. The parts above and below take the full width of the second rectangle, while left
        // and right are limited to the rows of the intersection, so no cell appears twice.
        std::vector<Rect> want;  // intersection, then the outside parts
    } rows[] = {
        {"wholly above", {1, 10, 9, 30}, 0, {}},
        {"wholly below", {21, 10, 25, 30}, 0, {}},
        {"wholly left", {10, 1, 20, 9}, 0, {}},
        {"wholly right", {10, 31, 20, 40}, 0, {}},
        {"touching a corner", {20, 30, 22, 35}, 1, {{20, 30, 20, 30}, {21, 30, 22, 35}, {20, 31, 20, 35}}},
        {"inside", {12, 12, 18, 28}, 1, {{12, 12, 18, 28}}},
        {"equal", {10, 10, 20, 30}, 1, {{10, 10, 20, 30}}},
        {"above part", {5, 15, 12, 25}, 1, {{10, 15, 12, 25}, {5, 15, 9, 25}}},
        {"below part", {18, 15, 24, 25}, 1, {{18, 15, 20, 25}, {21, 15, 24, 25}}},
        {"left part", {12, 5, 14, 15}, 1, {{12, 10, 14, 15}, {12, 5, 14, 9}}},
        {"right part", {12, 25, 14, 35}, 1, {{12, 25, 14, 30}, {12, 31, 14, 35}}},
        {"all around",
         {5, 5, 25, 35},
         1,
         {{10, 10, 20, 30}, {5, 5, 9, 35}, {21, 5, 25, 35}, {10, 5, 20, 9}, {10, 31, 20, 35}}},
        {"across, left and right", {15, 0, 16, 40}, 1, {{15, 10, 16, 30}, {15, 0, 16, 9}, {15, 31, 16, 40}}},
        {"down the middle, above and below", {0, 20, 40, 21}, 1, {{10, 20, 20, 21}, {0, 20, 9, 21}, {21, 20, 40, 21}}},
    };
    for (const Row& r : rows) {
        ut_point tl1{first.r1, first.c1}, br1{first.r2, first.c2};
        ut_point tl2{r.second.r1, r.second.c1}, br2{r.second.r2, r.second.c2};
        ut_split s;
        EXPECT_EQ(ut_split_rect(&tl1, &br1, &tl2, &br2, &s), r.overlap) << r.name;
        // Without an overlap the split is not examined, so the rows list no parts.
        if (r.overlap == 0)
            continue;
        std::vector<Rect> got;
        // The count covers just the outside parts. The intersection is at index 0, so there are
        // count + 1 entries, at most five: in the row "all around" four parts surround it. The
        // second bound stops a wrong count from running on.
        for (uint32_t i = 0; i <= s.count && i < 5; ++i)
            got.push_back({s.tl[i].row, s.tl[i].col, s.br[i].row, s.br[i].col});
        EXPECT_EQ(s.count + 1, r.want.size()) << r.name;
        EXPECT_EQ(got, r.want) << r.name;
    }
}

// ---------------------------------------------------------------------------
// Date mask, hex dump, security text.
// ---------------------------------------------------------------------------

class UtComTest : public testing::Test {
protected:
    // The tests overwrite the date mask in the common area, so it is built again after each of
    // them.
    void TearDown() override { vt::engine_init(); }
};

TEST_F(UtComTest, DateMaskDefaults) {
    // No APPL or SYSPARM record can be read here: the common area decides.
    char mask[61] = {};
    ut_get_date_msk("APP", "01", mask);
    EXPECT_EQ(std::string(mask, 60), padded("0807-06-05 04:03:02.01", 60));

    // Eight bytes replace the start "0807-06-" and the rest of the old mask stays behind them. The
    // result is therefore compared with the whole field and not with a padded "MM/DD/YY".
    std::memcpy(com->date_mask, "MM/DD/YY", 8);
    ut_get_date_msk("APP", "01", mask);
    EXPECT_EQ(std::string(mask, 60), std::string(com->date_mask, 60));

    std::memset(com->date_mask, ' ', 60);
    // Any byte the function fails to write would show as '#', so the result must fill all 60.
    std::memset(mask, '#', 60);
    ut_get_date_msk("APP", "01", mask);
    EXPECT_EQ(std::string(mask, 60), padded("06/05/0807 04:03 ~AU", 60));

    std::memset(com->date_mask, 0, 60);  // NUL bytes count as blank too
    std::memset(mask, '#', 60);
    ut_get_date_msk("APP", "01", mask);
    EXPECT_EQ(std::string(mask, 60), padded("06/05/0807 04:03 ~AU", 60));
}

TEST_F(UtComTest, DateMaskMissingArguments) {
    char mask[60];
    struct Row {
        // The arguments are checked in the order ap, ver, output, and the check ends at the first
        // one missing. With all three null there is one report, about ap.
        const char* ap;
        const char* ver;
        char* out;
        const char* want;
    } rows[] = {
        {nullptr, "01", mask, "ut_get_date_msk - missing ap"},
        {"APP", nullptr, mask, "ut_get_date_msk - missing ver"},
        {"APP", "01", nullptr, "ut_get_date_msk - missing date_msk"},
        {nullptr, nullptr, nullptr, "ut_get_date_msk - missing ap"},
    };
    for (const Row& r : rows) {
        std::memset(mask, '#', sizeof mask);
        EXPECT_EQ(reports([&] { ut_get_date_msk(r.ap, r.ver, r.out); }), msg("UT", r.want)) << r.want;
        EXPECT_EQ(std::string(mask, 60), std::string(60, '#')) << r.want << ": nothing written";
    }
}

// Sends the dump through a temporary file and returns its contents. If no file can be had, the
// returned text matches no expected dump, so the test fails with the reason visible.
std::string dump_of(const void* area, std::size_t len) {
    FILE* f = std::tmpfile();
    if (f == nullptr)
        return "tmpfile failed";
    ut_hex_dump(f, area, len);
    std::string s;
    // The file position must be moved back between writing and reading the same stream.
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

const std::string HEX_HEADING = "          0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F\n";

TEST(UtHexDump, Formats) {
    // 20 bytes: one full line of 16 and a second line of 4. Bytes that do not print appear as dots
    // on the right, while a blank appears as itself.
    const unsigned char data[] = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'W', 'o', 'r', 'l', 'd',
                                  '!', 0x00, 0x01, 0x7F, '~', ' ', 0xFF, 0x80};
    const std::string full_line = "     0   48 65 6c 6c 6f 2c 20 57 6f 72 6c 64 21 00 01 7f Hello, World!...\n";
    EXPECT_EQ(dump_of(data, sizeof data),
              HEX_HEADING + full_line + "    10   7e 20 ff 80                                     ~ ..\n");
    // Exactly 16 bytes must not start an empty second line, and no bytes at all leave the heading
    // alone.
    EXPECT_EQ(dump_of(data, 16), HEX_HEADING + full_line);
    EXPECT_EQ(dump_of(data, 1), HEX_HEADING + "     0   48                                              H\n");
    EXPECT_EQ(dump_of(data, 0), HEX_HEADING);

    // Offsets in upper-case hexadecimal, six wide.
    std::vector<unsigned char> big(0x1A1, 'z');
    std::string d = dump_of(big.data(), big.size());
    EXPECT_NE(d.find("\n    A0   7a 7a"), std::string::npos);
    EXPECT_NE(d.find("\n   1A0   7a                                              z\n"), std::string::npos);
    // A full line has 9 bytes of offset, 48 of hexadecimal, 16 of text and a newline, 74 in all.
    // The last line pads its hexadecimal part but not its text, which is 15 bytes shorter.
    EXPECT_EQ(d.size(), HEX_HEADING.size() + 27 * (9 + 48 + 16 + 1) - 15);

    // No stream: standard output.
    std::string out = reports([&] { ut_hex_dump(nullptr, data, 1); });
    EXPECT_EQ(out, HEX_HEADING + "     0   48                                              H\n");
}

TEST(UtSecurity, TranslateSecurityText) {
    struct Row {
        const char* text;
        // Blank text gives -1, which keeps "nothing entered" apart from 0. Otherwise the digits
        // are joined and other characters skipped: "0A12" gives 012, that is 12, "1 2 " gives 12,
        // and "AB  ", with no digit at all, gives 0.
        int32_t want;
    } rows[] = {
        {"    ", -1}, {"0A12", 12}, {"0000", 0}, {"9999", 9999}, {"  12", 12}, {"12  ", 12}, {"AB  ", 0}, {"1 2 ", 12},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ut_xlate_secr(r.text), r.want) << '"' << r.text << '"';
}

// ---------------------------------------------------------------------------
// Option tokens: the test process has no installation, so neither the
// message file nor the TOKEN file is found (200340).
// ---------------------------------------------------------------------------

TEST(UtToken, UnopenableTokenFileIsReported) {
    // Two reports in a fixed order: the message text cannot be read first, and then the token file
    // cannot be opened.
    const std::string open_failure =
        msg("LA", "Message text not accessed - error '200340'") + msg("UT", "can't open token file - ");
    int32_t n = 0;
    EXPECT_EQ(reports([&] { n = ut_get_token("SAVE", 4, 0, nullptr); }), open_failure);
    // Looking up a name that cannot be found gives 278 and not the 0 that n started with.
    EXPECT_EQ(n, 278) << "no token for the name";

    // Starts with a text of its own, so that the empty name checked below proves the pointer was
    // replaced.
    const char* name = "untouched";
    EXPECT_EQ(reports([&] { n = ut_get_token(nullptr, 0, 17, &name); }), open_failure);
    // The token number passed in is returned even though its name could not be read.
    EXPECT_EQ(n, 17);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "") << "the process-wide buffer, never filled";
}

// ---------------------------------------------------------------------------
// Passwords.
// ---------------------------------------------------------------------------

std::string unscrambled(const char* uid, const uint8_t* stored) {
    // Recovers the password and also checks that the rest of the output is blank. If it is not,
    // the marker text returned makes the caller's comparison fail.
    char out[30];
    std::size_t n = ut_unscramble_pass(out, sizeof out, uid, stored, 30);
    for (std::size_t i = n; i < sizeof out; ++i)
        if (out[i] != ' ')
            return "(not blank-filled)";
    return std::string(out, n);
}

TEST(UtPassword, ScrambleRoundTrip) {
    // Ids whose first two characters have zero low nibbles make the first
    // key derivation give 0, so the second is used; the parity of the third
    // character chooses the permutation.
    const char* const uids[] = {"ABC", "ABD", "00A", "0@B", "P0p", "zzz", "\x01\x02\x03"};
    // Lengths run from 0 to 29, one below the stored width of 30, and the last entry has bytes
    // that do not print.
    const std::string passwords[] = {"", "x", "secret", "with blank", std::string(29, 'Q'),
                                     "abcdefghijklmnopqrstuvwxyz012", "\x01\x7f\xff"};
    for (const char* uid : uids)
        for (const std::string& pw : passwords) {
            uint8_t stored[30];
            ut_scramble_pass(stored, uid, pw.data(), pw.size());
            // Scrambling and unscrambling with the same id must give the password back exactly,
            // inner blanks included.
            EXPECT_EQ(unscrambled(uid, stored), pw) << "user " << uid << " password \"" << pw << '"';
            // The stored form must differ from the blank-padded plain text, for the empty password
            // too.
            EXPECT_NE(std::memcmp(stored, padded(pw, 30).data(), 30), 0)
                << "user " << uid << " password \"" << pw << '"';
            EXPECT_FALSE(ut_is_all(stored, ' ', 30)) << "the empty password is stored as something";
        }

    // The key is never 0, whichever derivation gives it: even the padding
    // of an empty password is hidden.
    for (const char* uid : uids) {
        uint8_t stored[30];
        ut_scramble_pass(stored, uid, "", 0);
        EXPECT_EQ(ut_memchr(stored, ' ', 30), nullptr) << "user " << uid;
    }

    // Trailing blanks are not part of a password.
    uint8_t stored[30];
    // The length of 7 includes the three blanks, so it is the stored form that drops them and not
    // the caller.
    ut_scramble_pass(stored, "ABC", "pass   ", 7);
    EXPECT_EQ(unscrambled("ABC", stored), "pass");

    // The key comes from the user id.
    uint8_t other[30];
    ut_scramble_pass(stored, "ABC", "same", 4);
    ut_scramble_pass(other, "XYZ", "same", 4);
    EXPECT_NE(std::memcmp(stored, other, 30), 0);
    // Both ids take the second derivation, and their third characters, 0x41 and 0x43, are both
    // odd, so the permutation is the same. A difference in the stored bytes must therefore come
    // from the key.
    ut_scramble_pass(stored, "00A", "same", 4);
    ut_scramble_pass(other, "00C", "same", 4);
    EXPECT_NE(std::memcmp(stored, other, 30), 0) << "second derivation";
    EXPECT_NE(unscrambled("XYZ", stored), "same");
}

TEST(UtPassword, UnscrambleOfAnEmptyFieldAndNarrowOutput) {
    uint8_t blank[30];
    std::memset(blank, ' ', 30);
    uint8_t zero[30] = {};
    // A field that was never filled, whether blanks or zeros, counts as an empty password and not
    // as scrambled data.
    EXPECT_EQ(unscrambled("ABC", blank), "");
    EXPECT_EQ(unscrambled("ABC", zero), "");

    uint8_t stored[30];
    ut_scramble_pass(stored, "ABC", "longpassword", 12);
    char out[6];
    // The output is cut to its own size, and the count returned is the number of bytes placed
    // there. No NUL is added, so the comparison has to give the length.
    EXPECT_EQ(ut_unscramble_pass(out, sizeof out, "ABC", stored, 30), 6u);
    EXPECT_EQ(std::string(out, 6), "longpa");
}

class UtPassTest : public testing::Test {
protected:
    // Held by the fixture and not by a test body, because the common area keeps a pointer to it.
    uint8_t rec[user_rec::size];
    void SetUp() override {
        // The record starts with the same id as com->user_id, so "ABC" is the user's own id in the
        // rows below and any other id is somebody else's.
        std::memset(rec, ' ', sizeof rec);
        std::memcpy(rec, "ABC", 3);
        std::memcpy(com->user_id, "ABC", 3);
    }
    void TearDown() override { vt::engine_init(); }
    // Makes rec the current user's record with the given class. A test that wants no user record
    // sets the pointer to null instead.
    void as(char user_class) {
        rec[user_rec::user_class] = static_cast<uint8_t>(user_class);
        com->user_rec = rec;
    }
};

TEST_F(UtPassTest, SetPassRules) {
    // The USER file cannot be opened here, so every stored password is empty.
    struct Row {
        const char* name;
        char user_class;  // 0: no user record
        const char* uid;
        const char* old_pw;
        // 1 means the password was set, 2 that the old password does not match, and 4 that an
        // ordinary user named another user. The last is decided before the old password is looked
        // at: a wrong guess for another user still gives 4.
        int want;
    } rows[] = {
        {"administrator, no old password", '1', "XYZ", "", 1},
        {"administrator, blank old password", '1', "ABC", "    ", 1},
        {"administrator, wrong old password", '1', "XYZ", "guess", 2},
        {"other class counts as administrator", '2', "XYZ", "", 1},
        {"no user record, no old password", 0, "XYZ", "", 1},
        {"no user record, wrong old password", 0, "ABC", "guess", 2},
        {"ordinary user, another user", '0', "XYZ", "", 4},
        {"ordinary user, another user with a password", '0', "XYZ", "guess", 4},
        {"ordinary user, own, empty old password", '0', "ABC", "", 1},
        {"ordinary user, own, wrong old password", '0', "ABC", "guess", 2},
    };
    for (const Row& r : rows) {
        // Without a user record the outcomes are those of an administrator: another user's
        // password may be set, but a wrong old password is still refused.
        if (r.user_class == 0)
            com->user_rec = nullptr;
        else
            as(r.user_class);
        char out[30];
        std::memset(out, '#', sizeof out);
        int rc = 0;
        EXPECT_EQ(reports([&] {
                      // The nine bytes of the new password end in two blanks, which are dropped,
                      // so "newpass" comes back. The call must also print nothing, even when it
                      // refuses.
                      rc = ut_set_pass("newpass  ", 9, r.old_pw, std::strlen(r.old_pw), r.uid, 3, out, sizeof out);
                  }),
                  "")
            << r.name;
        EXPECT_EQ(rc, r.want) << r.name;
        // The output is examined just for the rows that succeed. It is unscrambled with the id of
        // the user being changed, not of the one signed on.
        if (rc == 1) {
            EXPECT_EQ(unscrambled(r.uid, reinterpret_cast<uint8_t*>(out)), "newpass") << r.name;
        }
    }
}

TEST_F(UtPassTest, ByReferenceForms) {
    as('1');
    char out[30];
    // These forms take each length and width as a pointer to a 16-bit value, so the numbers need
    // variables of their own. An old length of 0 stands for no old password.
    const uint16_t new_len = 6, old_len = 0, uid_len = 3, width = 30;
    EXPECT_EQ(UT_SET_PASS("sesame", &new_len, "", &old_len, "DEF", &uid_len, out, &width), 1);
    EXPECT_EQ(unscrambled("DEF", reinterpret_cast<uint8_t*>(out)), "sesame");
    EXPECT_NE(std::memcmp(out, padded("sesame", 30).data(), 30), 0);

    // No USER file: no password can be read.
    char got[30];
    const uint16_t login_len = 5;
    // A result of 0 means no password was found. The by-value form below is given a login name and
    // no user id, and ends in the same way.
    EXPECT_EQ(UT_GET_PASS(got, &width, "DEF", nullptr, &login_len), 0);
    EXPECT_EQ(ut_get_user_pass(got, sizeof got, nullptr, "alice", 5), 0);
}

}  // namespace
