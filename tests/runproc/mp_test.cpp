// The Menu runtime: its status line (the VORN_MSG text, the "KEYMAP:"
// label when there is room, the key-map item), the status window of a
// Menu process and its refresh, and the starts of a Menu that cannot be
// shown: in a detached engine, and without a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "present/wm.h"
#include "process/em.h"
#include "process/pi.h"
#include "process/pl.h"
#include "runproc/rp.h"
#include "tests/process/compiled_fixture.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/stmt_text.h"
#include "tests/support/test_support.h"

namespace {

const pt::Files& files() {
    static const pt::Files f = {
        {"APPL.rec+", "record\nap TST\nver 01\ncreated_day 740000\ncreated_hund 1234\n"},
        {"DATABASE.rec+", "record\ndb TS1\nap TST\nver 01\n"},
    };
    return f;
}

// The system's own installation, the loader compiling at first use.
struct Menu : pt::CompiledProcesses {
    explicit Menu(const pt::Files& f = files()) : CompiledProcesses(f, {{"DOMAIN.rec", "file DOMAIN TST 01\n" + vts::domain("TEXT 6", 6)}}) {}
    void SetUp() override {
        pt::CompiledProcesses::SetUp();
        ASSERT_TRUE(la_slct("00", com->sess_scope));
    }
    void TearDown() override {
        com->detached = 0;
        pt::CompiledProcesses::TearDown();
    }
};

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// "MODE:" (5) and "KEYMAP:" (7) need 21 more columns: from 34 on the label
// is shown and the item follows it.
TEST_F(Menu, StatusLineShowsTheLabelOnlyWhenThereIsRoom) {
    struct Row {
        const char* what;
        int width;
        std::optional<std::string> msg;
        std::string line;
        int32_t item_col;
    } rows[] = {
        {"an 80-column line", 80, "HELLO",
         "KEYMAP:" + std::string(30, ' ') + "HELLO" + std::string(38, ' '), 9},
        {"one column past the room the labels need", 34, "HELLO",
         "KEYMAP:" + std::string(7, ' ') + "HELLO" + std::string(15, ' '), 9},
        {"just the room the labels need: too narrow", 33, "HELLO",
         std::string(14, ' ') + "HELLO" + std::string(14, ' '), 1},
        {"narrower than the text: cut to the width", 3, "HELLO", "HEL", 1},
        {"no VORN_MSG", 20, std::nullopt, std::string(20, ' '), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        vt::ScopedEnv env("VORN_MSG", r.msg);
        const mp_stat_layout lay = mp_status_line(r.width);
        EXPECT_EQ(text(lay.text), r.line);
        EXPECT_EQ(lay.item_col, r.item_col);
    }
}

// The status window lies on the third row of the root surface, below the
// window manager's own status line and the message line; its item shows
// the key-map name field and follows it when the status is refreshed.
TEST_F(Menu, StatusWindowShowsTheKeyMapNameOfTheProcess) {
    vt::ScopedEnv env("VORN_MSG", std::nullopt);
    mp_init();
    pcb p;
    p.rec[pcb_rec::ptype] = PT_MENU;
    pt::Pdf pd(&p, "TS1");
    std::memcpy(pd.e7.data() + pdf::keymap.off, "MENU ENTRY", 10);
    mp_setup(&p);
    ASSERT_NE(p.fp, nullptr);
    TWND* w = p.fp->stat_wnd;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->def.row, 3);
    EXPECT_EQ(w->def.rows, 1);
    EXPECT_EQ(w->def.cols, 80);
    auto shown = [&] {
        return w->reg_first != nullptr ? std::string(reinterpret_cast<const char*>(w->reg_first->text), 80)
                                       : std::string();
    };
    EXPECT_EQ(shown(), "KEYMAP: MENU ENTRY" + std::string(62, ' '));
    std::memcpy(pd.e7.data() + pdf::keymap.off, "DATA ENTRY", 10);
    pi_upd_stat(&p);
    EXPECT_EQ(shown(), "KEYMAP: DATA ENTRY" + std::string(62, ' '));
    mp_cleanup(&p);
    EXPECT_EQ(p.fp, nullptr) << "the run's tables and windows are gone";
}

// The system menu started as the engine's first process: detached it is
// refused before it runs; at a terminal, a text without its frame leaves
// nothing to show and the run ends as an abort saying so (never a report
// window waiting for a key).  Each start in an engine of its own, as the engine makes one start.
void start_fails(bool detached, uint32_t why, const std::string& line) {
    com->detached = detached ? 1 : 0;
    pt::Invoc c;
    pi_sys_invoc(pi_sys::VORN_MENU, c.b, nullptr);
    pt::exec_noted(c.b);
    EXPECT_EQ(c.status(), TRAP_ABORT);
    EXPECT_EQ(pi_start_failure(), why);
    const std::vector<std::string> lines = pi_start_why();
    // A refused start leaves its control block to the engine's end, a run
    // deletes its family as it ends.
    if (detached)
        pt::release_noted();
    pt::loaded_for = nullptr;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], line);
}

TEST_F(Menu, ADetachedStartIsRefusedSayingWhy) {
    start_fails(true, msg::MENU_DETACHED,
                "Menu VORN MENU of 0LA 00: ERROR - A menu needs a terminal user and cannot run detached");
}

// The system menu's text without its frame (nor the image and rows on it).
const pt::Files& frameless() {
    static const pt::Files f = [] {
        pt::Files g = files();
        g["FRAME.rec"] = "file FRAME 0LA 00\n";
        g["IMAGE.rec"] = "file IMAGE 0LA 00\n";
        g["ROW.rec"] = "file ROW 0LA 00\n";
        return g;
    }();
    return f;
}

struct FramelessMenu : Menu {
    FramelessMenu() : Menu(frameless()) {}
};

TEST_F(FramelessMenu, AStartAtATerminalWithoutAFrameEndsSayingWhy) {
    start_fails(false, msg::MENU_NO_FRAME, "Menu VORN MENU of 0LA 00: ERROR - The menu has no frame to show");
}

}  // namespace
