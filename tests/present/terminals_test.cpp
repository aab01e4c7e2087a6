// Every terminal type the installation serves starts the window manager:
// the test driver (tmdrive term) starts it in tmux with TERM set to the
// type, on an installation made from the installation text (its default
// key maps and graphic-character files), shows the status line and a
// framed window, and reads every key of the type's default maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/present/tmux_pane.h"
#include "tests/present/wm_engine.h"
#include "tests/support/test_support.h"

namespace {

using tmux_pane::Pane;

// The types with a graphic-character file in the installation text.
std::vector<std::string> authored_types() {
    std::vector<std::string> types;
    for (const auto& e : std::filesystem::directory_iterator(vt::source_path("sysdata/gdef")))
        if (e.path().extension() == ".gdef")
            types.push_back(e.path().stem().string());
    std::sort(types.begin(), types.end());
    return types;
}

class TerminalType : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (tmux_pane::tmux_path().empty())
            GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_P(TerminalType, StartsWithItsStatusLineBoxesAndKeys) {
    const std::string term = GetParam();
    const auto data = tmux_pane::authored_keys(term, "DATA ENTRY");
    const auto menu = tmux_pane::authored_keys(term, "MENU ENTRY");
    ASSERT_GT(data.size(), 100u);
    ASSERT_EQ(menu.size(), data.size());
    wm_engine::Installation in;
    in.build();
    const std::string log = in.dir.file("log");
    Pane p(term,
           "env VORNPATH=" + in.inst + " HOME=" + in.dir.path() + " " + std::string(VORN_BIN_DIR) + "/tmdrive term " +
               log + " " + std::to_string(data.size()),
           in.dir.path());
    ASSERT_GE(tmux_pane::wait_lines(log, 3).size(), 3u) << p.capture();
    EXPECT_EQ(tmux_pane::wait_lines(log, 3)[2], "map DATA ENTRY");

    // The status line, and the window's frame in the line-drawing
    // characters of the alternate set (shifted in with SO, out with SI).
    ASSERT_TRUE(p.wait_until([&] { return p.capture().find("inside") != std::string::npos; })) << p.capture();
    const std::vector<std::string> rows = p.rows();
    ASSERT_GE(rows.size(), 22u);
    EXPECT_EQ(rows[21].substr(0, 9), "DATABASE:") << rows[21];
    EXPECT_EQ(rows[1], "   lqqqqqqqqqqqqqqqqqqqqk");
    EXPECT_EQ(rows[3], "   x inside             x");
    EXPECT_EQ(rows[5], "   mqqqqqqqqqqqqqqqqqqqqj");
    const std::string esc = p.capture(true);
    EXPECT_NE(esc.find("\x0elqqqqqqqqqqqqqqqqqqqqk"), std::string::npos) << esc;
    EXPECT_NE(esc.find("\x0ex\x0f inside             \x0ex"), std::string::npos) << esc;

    // Every key of both maps, sent a few at a time: there is no time limit
    // between the bytes of one key.
    std::vector<std::string> want = {"map DATA ENTRY"};
    for (const auto* keys : {&data, &menu}) {
        std::string batch;
        for (std::size_t i = 0; i < keys->size(); ++i) {
            batch += (*keys)[i].second;
            want.push_back("F " + std::to_string((*keys)[i].first));
            if (i % 16 == 15 || i + 1 == keys->size()) {
                p.send(batch);
                batch.clear();
            }
        }
        if (keys == &data)
            want.push_back("map MENU ENTRY");
    }
    const std::vector<std::string> got = tmux_pane::wait_lines(log, want.size() + 2);
    ASSERT_EQ(got.size(), want.size() + 2) << p.capture();
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i + 2], want[i]) << term << " line " << i;
    EXPECT_TRUE(p.wait_for("EXIT=0")) << p.capture();

    // The engine itself starts there on the system menu: its title, its
    // option and hint, the status line and the key-map name; END (the
    // type's own END key of the menu map) leaves with exit 0.
    Pane e(term, "env VORNPATH=" + in.inst + " HOME=" + in.dir.path() + " " + vt::vorn_bin(), in.dir.path());
    ASSERT_TRUE(e.wait_for("KEYMAP: MENU ENTRY")) << e.capture();
    const std::string shown = e.capture();
    EXPECT_NE(shown.find("VORN MENU"), std::string::npos) << shown;
    EXPECT_NE(shown.find("1) Demo menu"), std::string::npos) << shown;
    EXPECT_NE(shown.find("F3 and the option number chooses, END leaves"), std::string::npos) << shown;
    EXPECT_EQ(e.rows().at(21).substr(0, 9), "DATABASE:") << shown;
    e.send(tmux_pane::end_key(menu));
    ASSERT_TRUE(e.wait_for("EXIT=")) << e.capture();
    EXPECT_NE(e.capture().find("EXIT=0"), std::string::npos) << e.capture();
}

INSTANTIATE_TEST_SUITE_P(Types, TerminalType, testing::ValuesIn(authored_types()),
                         [](const testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

}  // namespace
