// The frame processor's start-up: the work files of the image loop and the
// built-in invocation records; the block of tables each process keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "runproc/rp.h"
#include "tests/interp/iirun.h"

namespace {

TEST(FrameProcessorStart, WorkFilesAndInvocationRecords) {
    iirun::start();
    fp_init();
    // ENTRY holds one blank record; HELP and HELPOPT start empty.
    arb* e = fp_entry_file();
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> r(940, 0);
    e->rec = r.data();
    e->rec_len = 940;
    e->key_no = 0;
    e->flags = AF_FIRST;
    ASSERT_EQ(fm_start(e), 1);
    e->flags = 0;
    e->data_len = 0;
    ASSERT_EQ(fm_rdnxt(e), 1);
    EXPECT_EQ(std::string(r.begin(), r.end()), std::string(940, ' '));
    e->flags = 0;
    EXPECT_NE(fm_rdnxt(e), 1) << "one record only";
    e->rec = nullptr;
    EXPECT_NE(fp_help_file(), nullptr);
    EXPECT_NE(fp_helpopt_file(), nullptr);

    struct Row {
        fp_inv which;
        const char* ap;
        uint8_t ptype;
        const char* name;
        uint8_t inv_type;
    } rows[] = {
        {fp_inv::SET_ENTRY, "0LA", PT_INPUT, "SET ENTRY ATTRIBUTES", INV_SUBPROCESS},
        {fp_inv::SELECT_PATH, "0LA", PT_INPUT, "SELECT ACCESS PATH", INV_SUBPROCESS},
        {fp_inv::HELP, "0LA", PT_INPUT, "HELP", INV_SUBPROCESS},
        {fp_inv::HELP_OPTION, "0LA", PT_INPUT, "HELP OPTION", INV_SUBPROCESS},
        {fp_inv::SCAN, "0LA", PT_SUBROUTINE, "SCAN", INV_SUBPROCESS},
        {fp_inv::IMAGE_HOOK, "0AD", PT_SUBROUTINE, "KEATERM (START OF IMAGE)", INV_DETACHED},
        {fp_inv::CHILD_HOOK, "0AD", PT_SUBROUTINE, "KEATERM (AFTER CHILD)", INV_DETACHED},
    };
    for (const Row& w : rows) {
        const uint8_t* inv = fp_invoc(w.which);
        EXPECT_EQ(get_text(inv, Field{invoc_rec::ap, 3}), w.ap) << w.name;
        EXPECT_EQ(get_text(inv, Field{invoc_rec::ver, 2}), "00") << w.name;
        EXPECT_EQ(inv[invoc_rec::ptype], w.ptype) << w.name;
        EXPECT_EQ(get_trimmed(inv, Field{invoc_rec::name, 30}), w.name);
        EXPECT_EQ(inv[invoc_rec::inv_type], w.inv_type) << w.name;
    }
    EXPECT_EQ(fp_invoc(fp_inv::SCAN)[INVOC_LEAVE_FIRST], '1') << "the scan may leave its first frame backwards";
}

// The tables belong to the process's own block: two processes never share
// one, and a block that is dropped is gone, so a control block made later
// (even at the same address) starts with empty tables.
TEST(FrameProcessorBlock, EachProcessKeepsItsOwnTables) {
    pcb a, b;
    fp_proc* fa = fp_of(&a);
    EXPECT_EQ(fp_of(&a), fa);
    EXPECT_NE(fp_of(&b), fa);
    fa->frames[1].level = 3;
    fa->images[1].show_again = 1;
    EXPECT_TRUE(fp_of(&b)->frames.empty());
    fp_drop(&a);
    EXPECT_EQ(a.fp, nullptr);
    EXPECT_TRUE(fp_of(&a)->frames.empty());
    EXPECT_TRUE(fp_of(&a)->images.empty());
    fp_drop(&a);
    fp_drop(&a);  // twice: nothing left to free
    fp_drop(&b);
    fp_drop(nullptr);
    EXPECT_EQ(b.fp, nullptr);
}

}  // namespace
