// The system menu "VORN MENU" of a new installation (scripts/mkinstall),
// its children compiled from the installation's CHILD and STMT records: its
// option 1 (the demo menu) names no process and carries the code of its
// pre-invocation event point, and that code selects the demo's database,
// so that the child, resolved from a system menu running without a
// database, is the start-up menu of DM1's application ("DEM MENU" of "DEM"
// from its parameters) in DM1 and not the system menu again.
//
// The child compile places a child of an image only on a compiled image;
// the menu's frame 0/1 and its image 1 are written here as the frame and
// image compile leave them (module frame 1, module image 1).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/pcchld.h"
#include "files/fm.h"
#include "foundation/bytes.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pichld.h"
#include "values/cv.h"
#include "tests/compiler/stmt_fixture.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/fm_records.h"

void fd_cache_reset();

namespace {

class VornMenu : public testing::Test {
protected:
    static void SetUpTestSuite() {
        iirun::start();
        inst_ = new vt::TempDir;
        vt::make_install(inst_->path(), {});
        path_ = new vt::ScopedEnv("VORNPATH", inst_->path());
        // The engine started again, as iirun::start does, on the
        // installation just made.
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        cv_init();
        pi_init();
        ii_init();
        std::memset(com->cur_db, ' ', 3);
        com->user_rec = nullptr;
    }
    static void TearDownTestSuite() {
        delete path_;
        path_ = nullptr;
        delete inst_;
        inst_ = nullptr;
        fd_cache_reset();
        vt::engine_init();
        pi_init();
    }

    // The child of option 1 of the compiled menu (the keyed child file read
    // in key order), or an empty record.
    static std::vector<uint8_t> option1(st::Compiled& c) {
        if (c.run.m->sub[EMS_CCHLD] == nullptr)
            return {};
        for (const auto& r : vt::all_records(c.run.m->sub[EMS_CCHLD], cchld_rec::size))
            if (r[cchld_rec::item] == 1 && get_u32(r.data(), cchld_rec::image) != 0)
                return r;
        return {};
    }

    // The menu's predefined fields as the system menu runs without a
    // database: no database asked for, no current one, nothing named next.
    static void no_database(st::Compiled& c) {
        put_text(c.run.pdf(pdf::DB), pdf::req_db, "");
        put_text(c.run.pdf(pdf::SESSION), pdf::cur_db, "");
        put_text(c.run.pdf(pdf::RUN), pdf::next_ap, "");
        put_text(c.run.pdf(pdf::RUN), pdf::next_lang, "");
    }

    // The identity the child's invocation resolves to, the menu its parent.
    static std::string resolved(st::Compiled& c, const std::vector<uint8_t>& child) {
        const uint8_t* invoc = child.data() + cchld_rec::invoc;
        uint8_t r[pcb_rec::size] = {};
        std::memcpy(r + pcb_rec::invoc, invoc, 36);
        if (!pi_resolve_invoc(r, invoc, c.run.p))
            return "unresolved";
        std::string id = pt::identity(r);
        id.erase(id.find_last_not_of(' ') + 1);
        return id;
    }

    static vt::TempDir* inst_;
    static vt::ScopedEnv* path_;
};
vt::TempDir* VornMenu::inst_ = nullptr;
vt::ScopedEnv* VornMenu::path_ = nullptr;

// The compiled frame and image records the child compile looks the
// children up in.
bool menu_frame_and_image(em* m) {
    std::vector<uint8_t> f(cfrm_key::size, 0), i(cimg_key::size, 0);
    f[cfrm_key::type] = 0;
    put_u32(f.data(), cfrm_key::number, 1);
    put_u32(f.data(), cfrm_key::module_no, 1);
    put_u32(i.data(), cimg_key::frame, 1);
    i[cimg_key::img_no] = 1;
    put_u32(i.data(), cimg_key::number, 1);
    return m->sub[EMS_CFRM] != nullptr && m->sub[EMS_CIMG] != nullptr && vt::write_record(m->sub[EMS_CFRM], f) &&
           vt::write_record(m->sub[EMS_CIMG], i);
}

// The compile of the menu's children: the module's work files, the frame
// and the image, the children, the data areas.
bool compile_children(pc_blk* pc) {
    pc->sc.pc = pc;
    pc->sc.p = pc->p;
    struct ctx {
        pc_blk* pc;
        bool ok;
    } c{pc, false};
    const uint32_t trap = os_trap(
        TRAP_KIND_PLAIN,
        [](void* a) {
            ctx& x = *static_cast<ctx*>(a);
            x.ok = pc_prep(x.pc) == 1 && menu_frame_and_image(x.pc->module) && pc_chld(x.pc) == 1;
            x.pc->sc.inst = x.pc->module->sub[EMS_INST];
            pc_load_dlf(x.pc);
        },
        &c, nullptr);
    EXPECT_EQ(trap, 1u) << ut_dbg;
    return trap == 1 && c.ok;
}

TEST_F(VornMenu, OptionOneSelectsTheDemoDatabaseBeforeItsChildIsResolved) {
    st::Compiled c("VORN MENU", PT_MENU, "0LA", "00", compile_children);
    ASSERT_TRUE(c.ok) << c.errors().size() << " compile errors";
    const std::vector<uint8_t> child = option1(c);
    ASSERT_FALSE(child.empty()) << "no compiled child for option 1";
    EXPECT_EQ(get_trimmed(child.data(), cchld_rec::ap), "") << "the database names the application";
    EXPECT_EQ(get_trimmed(child.data(), cchld_rec::name), "") << "its parameters name the menu";
    const uint32_t evt61 = get_u32(child.data(), cchld_rec::evt61);
    ASSERT_NE(evt61, ii_code_ref(II_NO_CODE, 0)) << "option 1 has no pre-invocation code";
    EXPECT_EQ(get_u32(child.data(), cchld_rec::evt62), ii_code_ref(II_NO_CODE, 0));

    // Without its code the child falls back to the system menu.
    no_database(c);
    EXPECT_EQ(resolved(c, child), "0LA/00/1/VORN MENU");

    // The code selects DM1, in which the child is the demo menu of DEM.
    const iirun::Result res = c.run.run(evt61, 61);
    ASSERT_EQ(res.trap, 1u) << c.run.report(res);
    EXPECT_EQ(get_u32(c.run.pdf(pdf::CALL), pdf::ret_code), 1u) << "RT_SLCT_DB answered failure";
    EXPECT_EQ(get_text(c.run.pdf(pdf::SESSION), pdf::cur_db), "DM1");
    std::memset(com->cur_db, ' ', 3);
    EXPECT_EQ(resolved(c, child), "DEM/01/1/DEM MENU") << "the version is the database's";
    EXPECT_EQ(std::string(com->cur_db, 3), "DM1") << "the child's data is set up in DM1";
}

}  // namespace
