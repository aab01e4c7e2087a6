// The common area and the trap levels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "tests/support/test_support.h"

namespace {

// Gives two upper-case digits per byte with no separator, so eight bytes make 16 characters. The
// buffer of 4 holds both digits and the NUL that snprintf adds.
std::string hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

class ComTest : public testing::Test {
protected:
    // The tests set environment variables through locals of their bodies, which are already
    // destroyed when TearDown runs. Initialising here rebuilds the common area for the next test.
    void TearDown() override { vt::engine_init(); }
};

TEST_F(ComTest, ConstantImageAtItsFixedOffsets) {
    const uint8_t* img = com_image_bytes();
    // Each constant is packed decimal: 15 digits, two to a byte, with the sign in the last low
    // nibble. C stands for plus and D for minus, so -1 ends in 1D. The constants start 9 bytes
    // apart although each takes 8.
    EXPECT_EQ(hex(img + 0, 8), "000000000000001D");   // -1
    EXPECT_EQ(hex(img + 9, 8), "000000000000000C");   // 0
    EXPECT_EQ(hex(img + 18, 8), "000000000000001C");  // 1
    EXPECT_EQ(hex(img + 27, 8), "000000000000002C");  // 2
    EXPECT_EQ(hex(img + 36, 8), "000000000000010C");  // 10
    // 24 * 60 * 60 * 100 = 8640000, followed by the plus sign nibble.
    EXPECT_EQ(hex(img + 45, 8), "000000008640000C");  // hundredths in a day
    // The limits are those of a signed 32-bit integer, -2147483648 and 2147483647.
    EXPECT_EQ(hex(com->pd_min, 8), "000002147483648D");
    EXPECT_EQ(hex(com->pd_max, 8), "000002147483647C");

    // Binary constants: 8-bit at the cell, 16-bit at +4, 32-bit at +12.
    const int values[5] = {-1, 0, 1, 2, 10};
    // The cells start at 60 and are 20 bytes apart. The last one is at 140 and its 32-bit value
    // fills 152 to 155, so the digits '1' and '0' at 156 follow with no gap.
    for (int i = 0; i < 5; ++i) {
        const uint8_t* cell = img + 60 + 20 * i;
        EXPECT_EQ(static_cast<int8_t>(cell[0]), values[i]) << "cell " << i;
        EXPECT_EQ(get_i16(cell, 4), values[i]) << "cell " << i;
        EXPECT_EQ(get_i32(cell, 12), values[i]) << "cell " << i;
    }
    EXPECT_EQ(img[156], '1');
    EXPECT_EQ(img[157], '0');
    // A module's constant operand 65000 + 158 is the 256 blanks.
    const uint8_t* blanks = img + (COM_CNST_BASE + 158 - COM_CNST_BASE);
    // The blanks cover 158 to 413, and the three checked next continue the run from 414. ASSERT
    // ends the test at the first wrong byte instead of reporting up to 256 failures.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(blanks[i], ' ') << i;
    EXPECT_EQ(std::memcmp(img + 414, "   ", 3), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(get_u32(img, 420 + 4 * i), com->pow10[i]);
    // The loop above only shows that the image and the pow10 field agree with each other. This
    // pins the last entry to ten to the ninth, the largest power of ten that fits 32 bits.
    EXPECT_EQ(get_u32(img, 420 + 4 * 9), 1000000000u);
    EXPECT_EQ(get_u32(img, 460), 1u);
    EXPECT_EQ(get_u32(img, 464), 1u);
    EXPECT_EQ(get_u32(img, 472), 1u);
    EXPECT_EQ(get_u32(img, 476), 1u);
    EXPECT_EQ(get_u32(img, 480), 0u);
    // The image is the live common area and not a copy, so the offsets above are also the offsets
    // of the structure's fields.
    EXPECT_EQ(reinterpret_cast<const void*>(img), static_cast<const void*>(com));
}

TEST_F(ComTest, SignNibblesFromTheEnvironment) {
    // The first letter is the sign nibble for zero and positive values, the second for negative
    // ones: 1 ends in 1F, -1 in 1B, and the minimum, whose last digit is 8, in 8B. The variable
    // must be set before engine_init, which builds the constants.
    vt::ScopedEnv signs("VORN_PD_SIGNS", "FB");
    vt::engine_init();
    EXPECT_EQ(com->pd_1[7], 0x1F);
    EXPECT_EQ(com->pd_m1[7], 0x1B);
    EXPECT_EQ(com->pd_0[7], 0x0F);
    EXPECT_EQ(com->pd_min[7], 0x8B);
}

TEST_F(ComTest, TextsAndCharacterClasses) {
    // Texts are fixed-width and blank-filled with no NUL, so every comparison gives an explicit
    // length. Here 15 characters and 15 blanks make the 30.
    EXPECT_EQ(std::string(com->labels[LBL_EXACT_KEY], 30), "EXACT KEY REQ'D" + std::string(15, ' '));
    EXPECT_EQ(com->label_len[0], 6);
    EXPECT_EQ(com->label_len[1], 7);
    EXPECT_EQ(com->label_len[2], 5);
    EXPECT_EQ(std::string(com->date_mask, 60), "0807-06-05 04:03:02.01" + std::string(38, ' '));
    EXPECT_EQ(std::string(com->date_mask2, 60), "~MC 55~SL, 44:03 ~AL" + std::string(40, ' '));
    // Seven two-letter operators stand side by side without separators, so operator i starts at 2
    // * i. The and_or text uses cells of three in the same way, which is why OR has a blank after
    // it.
    EXPECT_EQ(std::string(com->rel_ops, 14), "EQGEGTLELTNEIN");
    EXPECT_EQ(std::string(com->and_or, 6), "ANDOR ");
    // Months and weekdays are indexed from 1, with Monday as day 1: September is 9, Wednesday 3
    // and Sunday 7. The name cell is blank-filled, so the length is kept in a separate table.
    EXPECT_EQ(std::string(com->month_name[9], 10), "SEPTEMBER ");
    EXPECT_EQ(com->month_len[9], 9);
    EXPECT_EQ(com->wday_len[3], 9);  // WEDNESDAY
    EXPECT_EQ(std::string(com->wday_abbr[7], 3), "SUN");
    EXPECT_EQ(com->fill_char, 0xB6);
    EXPECT_EQ(com->entry_fill_char, '_');

    struct Row {
        // An int and not a char, because a byte such as 0xB6 could become a negative index where
        // char is signed. The rows sit on the edges of the ranges: 0x7E prints and 0x7F does not,
        // 0xA0 does not and 0xA1 does, 0xFE does and 0xFF does not.
        int byte;
        uint8_t cls;
    } rows[] = {{' ', CC_BLANK}, {'!', CC_PRINT}, {'~', CC_PRINT}, {'0', CC_DIGIT}, {'9', CC_DIGIT},
                {'A', CC_PRINT}, {'_', CC_ENTRY_FILL}, {0xB6, CC_ITEM_FILL}, {0xA1, CC_PRINT},
                {0xFE, CC_PRINT}, {0xFF, CC_OTHER}, {0x7F, CC_OTHER}, {0xA0, CC_OTHER}, {0, CC_OTHER}};
    for (const Row& r : rows)
        EXPECT_EQ(com->char_class[r.byte], r.cls) << "byte " << r.byte;
}

// The locale of the common area holds its defaults from the start: a
// number shown before the language texts are loaded (a start-up report, a
// utility without a message file) has its point and separator.
TEST_F(ComTest, LocaleDefaultsBeforeTheTextsAreLoaded) {
    vt::engine_init();
    EXPECT_EQ(com->dec_point, '.');
    EXPECT_EQ(com->thou_sep, ',');
    // The currency cell is three bytes wide, and currency_len tells that just the first of them
    // counts.
    EXPECT_EQ(std::string(com->currency, 3), "$  ");
    EXPECT_EQ(com->currency_len, 1);
    EXPECT_EQ(com->num_option, 0);
}

TEST_F(ComTest, InstructionTraceSwitch) {
    // Cleared first, so that the value checked below can only come from the engine_init inside the
    // block.
    ii_trace_mask = 0;
    {
        vt::ScopedEnv ilf("VORN_ILF_LOG", "1");
        vt::engine_init();
        EXPECT_EQ(ii_trace_mask, II_TRACE_HTML);
    }
    // Reset by hand so that tracing does not stay on for the tests that follow.
    ii_trace_mask = 0;
}

TEST(CurProc, ProcessType255IsRecordedAsMenu) {
    uint8_t inv[INVOC_SIZE] = {};
    std::memcpy(inv, "ABC01", 5);
    // Type 255 is stored as 1 while the leading bytes of the record are copied unchanged. The
    // second call, with type 3, shows that an ordinary type goes through as it is.
    inv[invoc_rec::ptype] = 255;
    os_set_cur_proc(inv);
    EXPECT_EQ(cur_proc_id[invoc_rec::ptype], 1);
    EXPECT_EQ(std::memcmp(cur_proc_id, "ABC01", 5), 0);
    inv[invoc_rec::ptype] = 3;
    os_set_cur_proc(inv);
    EXPECT_EQ(cur_proc_id[invoc_rec::ptype], 3);
}

// ---------------------------------------------------------------------------
// Trap levels.
// ---------------------------------------------------------------------------

struct Seen {
    // The three scope numbers as the body of a trap level sees them. They have to be noted inside
    // the body, since os_trap has put the caller's values back by the time it returns.
    uint32_t mark = 0, proc = 0, subproc = 0;
};

void record_scopes(void* arg) {
    auto* s = static_cast<Seen*>(arg);
    s->mark = com->mark_scope;
    s->proc = com->proc_scope;
    s->subproc = com->subproc_scope;
}

TEST(Trap, KindsSetTheScopesOfTheNewLevel) {
    struct Row {
        int kind;
        // With the caller at level 1, a process level sees 2 for all three scopes. A sub-process
        // level sees process 1 and sub-process 2, and a plain level keeps 1 for both. An event
        // level takes its process scope from evt_scope.
        bool proc_is_level, subproc_is_level, proc_is_evt;
    } rows[] = {{TRAP_KIND_PROCESS, true, true, false},
                {TRAP_KIND_SUBPROC, false, true, false},
                {TRAP_KIND_PLAIN, false, false, false},
                {TRAP_KIND_PLAIN0, false, false, false},
                {TRAP_KIND_EVENT, false, false, true}};
    // 7 differs from the level numbers in use here, so a process scope of 7 can only have come
    // from evt_scope.
    com->evt_scope = 7;
    for (const Row& r : rows) {
        Seen s;
        uint32_t mark0 = com->mark_scope, proc0 = com->proc_scope, sub0 = com->subproc_scope;
        EXPECT_EQ(os_trap(r.kind, record_scopes, &s, nullptr), TRAP_NORMAL) << "kind " << r.kind;
        EXPECT_EQ(s.mark, mark0 + 1) << "kind " << r.kind;
        EXPECT_EQ(s.proc, r.proc_is_evt ? 7u : r.proc_is_level ? s.mark : proc0) << "kind " << r.kind;
        EXPECT_EQ(s.subproc, r.subproc_is_level ? s.mark : sub0) << "kind " << r.kind;
        EXPECT_EQ(com->mark_scope, mark0) << "kind " << r.kind;
        EXPECT_EQ(com->proc_scope, proc0) << "kind " << r.kind;
        EXPECT_EQ(com->subproc_scope, sub0) << "kind " << r.kind;
        EXPECT_EQ(com->trap_status, TRAP_NORMAL) << "kind " << r.kind;
    }
    // Put back so that later tests do not start with this event scope.
    com->evt_scope = 0;
}

// A trap body receives one untyped pointer, so the jump code travels through it.
void jump_with(void* arg) { os_jump(*static_cast<uint32_t*>(arg)); }

TEST(Trap, ReturnsTheCodeOfTheJump) {
    struct Row {
        uint32_t code, expect;
    } rows[] = {{3, 3}, {4, 4}, {37, 37}, {0, 1}, {300540, 300540}, {25, 25}};
    for (const Row& r : rows) {
        uint32_t code = r.code;
        uint32_t mark0 = com->mark_scope;
        EXPECT_EQ(os_trap(TRAP_KIND_PROCESS, jump_with, &code, nullptr), r.expect) << "code " << r.code;
        EXPECT_EQ(com->trap_status, r.expect) << "code " << r.code;
        EXPECT_EQ(com->mark_scope, mark0) << "code " << r.code;
        // The process kind had moved both scopes to the new level. They must be back at the base
        // level, 1, after a jump just as after a normal return.
        EXPECT_EQ(com->proc_scope, 1u);
        EXPECT_EQ(com->subproc_scope, 1u);
    }
}

// What the caller's clean-up sees of the level it is called for.
struct Order {
    std::vector<std::string> events;
    int area = 0;
    void* block = nullptr;
    uint32_t level = 0;
};
// The clean-up function is given a level number and nothing else, so it reaches the test's data
// through this pointer. It must be set before os_trap is called and cleared before the Order it
// points to goes out of scope.
Order* order = nullptr;

void cleanup_observer(uint32_t level) {
    order->events.push_back("cleanup level=" + std::to_string(level) + " area=" + std::to_string(order->area) +
                            " block=" + (mm_is_live(order->block) ? "live" : "gone"));
}

void allocate_and_register(void* arg) {
    auto* o = static_cast<Order*>(arg);
    o->level = com->mark_scope;
    // The pool carries the number of the running level, which ties its release to the end of that
    // level.
    mm_pool* p = mm_create_pool(" TESTPOOL  ", com->mark_scope);
    o->block = mm_alloc(p, 10);
    int saved = 1;
    // The area starts at 0, the registered copy is 1 and the body leaves 99. Each value therefore
    // names one state: untouched, restored or not yet restored.
    ut_add_reset(com->mark_scope, &o->area, &saved, sizeof saved);
    o->area = 99;
    uint32_t code = TRAP_CANCEL;
    os_jump(code);
}

TEST(Trap, ReleaseRunsCallerCleanupThenRestoresThenFreesPools) {
    Order o;
    order = &o;
    uint32_t total0 = mm_total;
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, allocate_and_register, &o, cleanup_observer), TRAP_CANCEL);
    ASSERT_EQ(o.events.size(), 1u);
    // The caller's clean-up runs first: nothing of the level is released yet.
    EXPECT_EQ(o.events[0], "cleanup level=" + std::to_string(o.level) + " area=99 block=live");
    // 1 is the registered copy. An area that had merely kept its starting value would show 0.
    EXPECT_EQ(o.area, 1);
    EXPECT_FALSE(mm_is_live(o.block));
    EXPECT_EQ(mm_total, total0);
    order = nullptr;
}

// The body leaves 3. At the end of the level the newer copy, 2, is written first and the older
// copy, 1, over it, so the caller sees 1.
void restore_twice(void* arg) {
    auto* area = static_cast<int*>(arg);
    int first = 1, second = 2;
    ut_add_reset(com->mark_scope, area, &first, sizeof first);
    ut_add_reset(com->mark_scope, area, &second, sizeof second);
    *area = 3;
}

TEST(Trap, RestoreAreasNewestFirstSoTheOldestWins) {
    int area = 0;
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, restore_twice, &area, nullptr), TRAP_NORMAL);
    EXPECT_EQ(area, 1);
}

struct Nested {
    Seen outer, inner;
    mm_pool* inner_pool = nullptr;
    bool inner_pool_gone_after_inner = false;
    uint32_t inner_result = 0;
};

void inner_level(void* arg) {
    auto* n = static_cast<Nested*>(arg);
    record_scopes(&n->inner);
    n->inner_pool = mm_create_pool(" INNER     ", com->mark_scope);
    // The block gives the pool contents, so the end of the level has more to release than an empty
    // pool.
    mm_alloc(n->inner_pool, 8);
}

void outer_level(void* arg) {
    auto* n = static_cast<Nested*>(arg);
    record_scopes(&n->outer);
    n->inner_result = os_trap(TRAP_KIND_PLAIN, inner_level, n, nullptr);
    // The lookup has to happen here, while the outer level still runs. After the outer level has
    // ended, a missing pool would no longer show which level released it.
    n->inner_pool_gone_after_inner = mm_find_pool(" INNER     ", n->inner.mark) == nullptr;
}

TEST(Trap, NestedPlainLevelKeepsTheProcessScope) {
    Nested n;
    EXPECT_EQ(os_trap(TRAP_KIND_PROCESS, outer_level, &n, nullptr), TRAP_NORMAL);
    EXPECT_EQ(n.inner_result, TRAP_NORMAL);
    EXPECT_EQ(n.inner.mark, n.outer.mark + 1);
    // If the process level is 2, the plain level inside it is 3 and still reports 2 for both
    // process and sub-process.
    EXPECT_EQ(n.inner.proc, n.outer.mark);
    EXPECT_EQ(n.inner.subproc, n.outer.mark);
    EXPECT_TRUE(n.inner_pool_gone_after_inner);
}

// Counts its own destruction, which shows whether a jump runs the destructors of the frames it
// leaves.
struct Counted {
    int* count;
    explicit Counted(int* c) : count(c) {}
    ~Counted() { ++*count; }
};

int destroyed = 0;
// One counter stands on each side of a string that owns memory. The count reaches 2 only if all
// the locals are unwound and not just the most recent.
void deep_jump(void*) {
    Counted a(&destroyed);
    std::string s(100, 'x');
    Counted b(&destroyed);
    os_jump(TRAP_CANCEL);
}

TEST(Trap, JumpUnwindsOrdinaryLocals) {
    destroyed = 0;
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, deep_jump, nullptr, nullptr), TRAP_CANCEL);
    EXPECT_EQ(destroyed, 2);
}

struct Outward {
    uint32_t outer_level = 0;
    std::vector<uint32_t> cleaned;
    bool after_inner = false;
};
// Both the jump and the clean-up need the test's data but get no argument for it, so they share
// this pointer. It has to be set before the first os_trap.
Outward* outward = nullptr;

void note_cleanup(uint32_t level) { outward->cleaned.push_back(level); }

// Runs one level below middle, whose level number it names as the target. The code TRAP_SIGNAL is
// then the result of that outer os_trap.
void jump_to_outer(void*) { os_jump_to(outward->outer_level, TRAP_SIGNAL); }

void middle(void*) {
    outward->outer_level = com->mark_scope;
    os_trap(TRAP_KIND_PLAIN, jump_to_outer, nullptr, note_cleanup);
    outward->after_inner = true;  // not reached: the jump goes on outwards
}

TEST(Trap, JumpToAnOuterLevelReleasesEveryLevelOnTheWay) {
    Outward o;
    outward = &o;
    uint32_t mark0 = com->mark_scope;
    EXPECT_EQ(os_trap(TRAP_KIND_PROCESS, middle, nullptr, note_cleanup), TRAP_SIGNAL);
    EXPECT_FALSE(o.after_inner);
    ASSERT_EQ(o.cleaned.size(), 2u);
    // Release goes from the inside out: starting at level 1, the clean-up is called for 3 and then
    // for 2.
    EXPECT_EQ(o.cleaned[0], mark0 + 2);
    EXPECT_EQ(o.cleaned[1], mark0 + 1);
    EXPECT_EQ(com->mark_scope, mark0);
    EXPECT_EQ(com->proc_scope, 1u);
    outward = nullptr;
}

// Raises a second status while the first is still being handled, so that the two have to be
// merged.
void cleanup_that_jumps(uint32_t) { os_jump(TRAP_CANCEL); }
void plain_return(void*) {}
void abort_level(void*) { os_jump(TRAP_ABORT); }
void signal_level(void*) { os_jump(TRAP_SIGNAL); }

TEST(Trap, JumpDuringCleanupEndsThatStepOnly) {
    uint32_t mark0 = com->mark_scope;
    // A normal end takes the jump's code.
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, plain_return, nullptr, cleanup_that_jumps), TRAP_CANCEL);
    // The level still ends completely, although its clean-up did not return.
    EXPECT_EQ(com->mark_scope, mark0);
    // 4 wins over 3.
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, abort_level, nullptr, cleanup_that_jumps), TRAP_CANCEL);
    // 37 wins over 4.
    EXPECT_EQ(os_trap(TRAP_KIND_PLAIN, signal_level, nullptr, cleanup_that_jumps), TRAP_SIGNAL);
    EXPECT_EQ(com->mark_scope, mark0);
}

TEST(Trap, MergeOrderOfMeetingStatuses) {
    struct Row {
        uint32_t first, later, expect;
    } rows[] = {{1, 4, 4}, {4, 37, 37}, {37, 4, 37}, {3, 4, 4}, {4, 3, 4}, {24, 3, 3},
                {25, 24, 24}, {24, 25, 24}, {20, 4, 20}, {3, 20, 3}};
    for (const Row& r : rows)
        EXPECT_EQ(os_trap_merge(r.first, r.later), r.expect) << r.first << " then " << r.later;
}

int depth_reached = 0;
void recurse(void*) {
    ++depth_reached;
    // At the limit os_trap returns a code without running the body. Each level passes that code
    // outwards by jumping with it, so the outermost os_trap returns it too.
    uint32_t r = os_trap(TRAP_KIND_PLAIN, recurse, nullptr, nullptr);
    if (r != TRAP_NORMAL)
        os_jump(r);
}

TEST(Trap, NestingDepthIsBounded) {
    depth_reached = 0;
    testing::internal::CaptureStdout();
    uint32_t r = os_trap(TRAP_KIND_PLAIN, recurse, nullptr, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, TRAP_ABORT);
    // The test itself stands on level 1, so the bodies run on levels 2 to TRAP_MAX_LEVEL, which is
    // one fewer than the limit.
    EXPECT_EQ(depth_reached, static_cast<int>(TRAP_MAX_LEVEL - 1));
    EXPECT_NE(out.find("OS - VORNMSG - Press Return To Continue - os_trap() - too many nested levels (255)"),
              std::string::npos)
        << out;
    EXPECT_EQ(com->mark_scope, 1u);
}

// ---------------------------------------------------------------------------
// Engine time.
// ---------------------------------------------------------------------------

TEST(Time, FakeTimeShiftsTheEngineClock) {
    vt::ScopedEnv tz("TZ", "UTC0");
    vt::ScopedEnv fake("VORN_FAKE_TIME", "20000101120000");
    vt::engine_init();
    vorn_time t;
    os_vorn_time(&t);
    EXPECT_EQ(t.day, 730116u);  // 1 January 2000
    // Noon is 12 * 360000 = 4320000 hundredths. The shifted clock keeps running, so the test
    // accepts a minute's range instead of one value.
    EXPECT_GE(t.hund, 4320000u);
    EXPECT_LT(t.hund, 4320000u + 6000u);  // within a minute of noon
    vorn_time real;
    ss_time(&real);
    EXPECT_NE(real.day, t.day);
    // The start time is not shifted.
    EXPECT_NEAR(static_cast<double>(com->start_time.day), static_cast<double>(real.day), 1.0);
    // The shift is removed by hand, because later tests compare the engine clock with the real
    // one.
    os_fake_time = fake_time_offset{};
    vt::ScopedEnv nofake("VORN_FAKE_TIME", std::nullopt);
    vt::engine_init();
}

TEST(Time, OffsetIsNormalisedAcrossMidnight) {
    vorn_time real;
    ss_time(&real);
    // Shift so that the engine clock stands 10 seconds before midnight of
    // the next day, then 10 seconds after it.
    os_fake_time.days = 0;
    // With a real time of 3000000 hundredths the offset is 5639000, and the sum 8639000 is 1000
    // short of a full day.
    os_fake_time.hund = static_cast<int32_t>(HUNDREDTHS_PER_DAY - 1000 - real.hund);
    vorn_time t;
    os_vorn_time(&t);
    EXPECT_EQ(t.day, real.day);
    EXPECT_GE(t.hund, HUNDREDTHS_PER_DAY - 1000);
    // The sum is now 1000 past the day, so a day is carried and about 1000 hundredths remain. The
    // bound of 2000 leaves ten seconds for the test to run.
    os_fake_time.hund += 2000;
    os_vorn_time(&t);
    EXPECT_EQ(t.day, real.day + 1);
    EXPECT_LT(t.hund, 2000u);
    // A negative offset borrows from the day.
    os_fake_time.days = -1;
    // The hundredths add up to -100, so a further day is borrowed: day - 2 at 8639900. The cast
    // comes before the minus because real.hund is unsigned.
    os_fake_time.hund = -static_cast<int32_t>(real.hund) - 100;
    os_vorn_time(&t);
    EXPECT_EQ(t.day, real.day - 2);
    EXPECT_GE(t.hund, HUNDREDTHS_PER_DAY - 200);
    os_fake_time = fake_time_offset{};
}

TEST(Time, BadFakeTimeLeavesTheClockAlone) {
    // A text that is no time stamp must give no shift at all, neither in days nor in hundredths.
    vt::ScopedEnv fake("VORN_FAKE_TIME", "not a date");
    vt::engine_init();
    EXPECT_EQ(os_fake_time.days, 0);
    EXPECT_EQ(os_fake_time.hund, 0);
}

}  // namespace
