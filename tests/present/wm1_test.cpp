// The window manager's start-up: the status-line layout, surfaces and the
// per-level clean-up in a detached engine, and the engine itself started in
// a fresh installation inside tmux (status line, the lock-wait text on the
// status row, the start refused for a terminal type without a key map).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/bi.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/handles.h"
#include "foundation/msgs.h"
#include "present/wm.h"
#include "process/pi.h"
#include "tests/present/tmux_pane.h"
#include "tests/present/wm_engine.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace {

namespace fs = std::filesystem;

TEST(WmStatusLine, Layouts) {
    struct Row {
        const char* name;
        int cols, l1, l2, l3, w;
        bool compact_flag;
        wm_stat_layout want;
    };
    auto normal = [](int db, int l2, int ap, int ver, int l3, int user, int date, int w) {
        wm_stat_layout l;
        l.db = db;
        l.ap = ap;
        l.ver = ver;
        l.user = user;
        l.date = date;
        l.date_width = date != 0 ? w : 0;
        l.label[0] = 1;
        l.label[1] = l2;
        l.label[2] = l3;
        return l;
    };
    auto compact = [](int db, int ap, int ver, int user) {
        wm_stat_layout l;
        l.compact = true;
        l.db = db;
        l.ap = ap;
        l.ver = ver;
        l.user = user;
        return l;
    };
    const Row rows[] = {
        // gap = (80 - (9 + 12 + 5 + 8 + 15)) / 3 = 10
        {"80 columns, English labels, an 8-character date", 80, 9, 12, 5, 8, false,
         normal(11, 25, 38, 42, 54, 60, 73, 8)},
        // gap = (80 - 63) / 3 = 5
        {"the installation's 22-character date", 80, 9, 12, 5, 22, false, normal(11, 20, 33, 37, 44, 50, 59, 22)},
        {"the compact-status flag keeps the labels, drops the clock", 80, 9, 12, 5, 8, true,
         normal(11, 25, 38, 42, 54, 60, 0, 0)},
        // (40 - 49) is negative
        {"too narrow for the labels", 40, 9, 12, 5, 8, false, compact(1, 18, 21, 38)},
        // (52 - 49) / 3 = 1
        {"a gap of one", 52, 9, 12, 5, 8, false, normal(11, 16, 29, 33, 36, 42, 45, 8)},
        // (51 - 49) / 3 = 0
        {"a gap below one", 51, 9, 12, 5, 8, false, compact(1, 24, 27, 49)},
    };
    for (const Row& r : rows) {
        const wm_stat_layout got = wm_stat_layout_for(r.cols, r.l1, r.l2, r.l3, r.w, r.compact_flag);
        EXPECT_EQ(got.compact, r.want.compact) << r.name;
        EXPECT_EQ(got.db, r.want.db) << r.name;
        EXPECT_EQ(got.ap, r.want.ap) << r.name;
        EXPECT_EQ(got.ver, r.want.ver) << r.name;
        EXPECT_EQ(got.user, r.want.user) << r.name;
        EXPECT_EQ(got.date, r.want.date) << r.name;
        EXPECT_EQ(got.date_width, r.want.date_width) << r.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(got.label[i], r.want.label[i]) << r.name << " label " << i + 1;
    }
}

// An installation made by the real vorn-load from the installation text.
// Texts given by the test replace the files of the same name.
struct Installation {
    vt::TempDir dir;
    std::string inst = dir.file("inst");
    void build(const std::map<std::string, std::string>& texts = {}) {
        fs::create_directory(inst);
        vt::RunOptions o;
        o.args.push_back(inst);
        for (const auto& [name, content] : texts) {
            vt::write_file(dir.file(name), content);
            o.args.push_back(dir.file(name));
        }
        for (const auto& e : fs::recursive_directory_iterator(vt::source_path("sysdata"))) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".rec" || ext == ".msg" || ext == ".gdef") &&
                texts.count(e.path().filename().string()) == 0)
                o.args.push_back(e.path().string());
        }
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
};

// Runs f in a child process that started the engine on the installation,
// detached; the child's lines come back.
template <typename F>
std::vector<std::string> in_detached_engine(const Installation& in, F&& f) {
    return wm_engine::run_detached_at(in.inst, std::forward<F>(f));
}

std::string scopes() {
    std::string s;
    for (TSRF* x = wm.srf_first; x != nullptr; x = x->next)
        s += (s.empty() ? "" : " ") + std::to_string(x->scope) + (x == wm.root ? "r" : "");
    return s;
}

TEST(WmSurfaces, ListedByScopeAndReleasedByLevel) {
    Installation in;
    in.build();
    const auto lines = in_detached_engine(in, []() {
        std::string out;
        uint32_t status = 0;
        out += "init " + std::to_string(wm_init(&status, nullptr)) + " " + std::to_string(status) + "\n";
        out += "root " + std::to_string(wm.root != nullptr ? wm.root->rows : 0) + "x" +
               std::to_string(wm.root != nullptr ? wm.root->cols : 0) + " windows " +
               std::to_string(wm.root != nullptr ? wm.root->wnd_cnt : 0) + "\n";
        out += "width " + std::to_string(itm_screen_width) + "\n";
        out += "list " + scopes() + "\n";
        for (uint32_t scope : {3u, 2u, 5u, 2u}) {
            srf_def d;
            wm_create_srf(&d, scope);
        }
        // A surface of a lower scope than every other goes first.
        srf_def low;
        wm_create_srf(&low, 0);
        out += "list " + scopes() + "\n";
        out += "default size " + std::to_string(low.srf->rows) + "x" + std::to_string(low.srf->cols) + "\n";
        wm_destroy_srf(low.srf);
        wm_close_scope(6);
        out += "above every scope " + scopes() + "\n";
        wm_close_scope(3);
        out += "level 3 " + scopes() + "\n";
        wm_close_scope(com->sess_scope);
        out += "session " + scopes() + (wm.wnd_first == nullptr ? " no windows" : " windows left") + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"init 1 0", "root 3x80 windows 2", "width 80", "list 1r",
                                               "list 0 1r 2 2 3 5", "default size 21x80",
                                               "above every scope 1r 2 2 3 5", "level 3 1r 2 2",
                                               "session  no windows"}));
}

// A destroyed surface's handle names nothing, also once a new surface took
// its slot, and so do the handles of the surfaces a level's end destroys.
// The invocation's handles (pi_srf_handle) are the window manager's.
TEST(WmSurfaces, AHandleOfADestroyedSurfaceNamesNothing) {
    Installation in;
    in.build();
    const auto lines = in_detached_engine(in, []() {
        std::string out;
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        auto named = [](uint32_t h, const TSRF* s) {
            const void* got = wm_srf_of(h);
            return got == nullptr ? "none" : got == s ? "itself" : "another";
        };
        srf_def a;
        wm_create_srf(&a, com->sess_scope);
        const uint32_t ha = pi_srf_handle(a.srf);
        out += std::string("a ") + named(ha, a.srf) + (pi_srf_handle(a.srf) == ha ? " kept" : " changed") + "\n";
        wm_destroy_srf(a.srf);
        out += std::string("a destroyed ") + named(ha, nullptr) + (pi_srf_of(ha) == nullptr ? " none" : " some") + "\n";
        srf_def b;
        wm_create_srf(&b, com->sess_scope);
        const uint32_t hb = wm_srf_handle(b.srf);
        const uint32_t mask = (1u << HANDLE_INDEX_BITS) - 1;
        out += std::string("b ") + named(hb, b.srf) + ((hb & mask) == (ha & mask) ? " in a's slot" : " elsewhere") +
               ", a " + named(ha, b.srf) + "\n";
        srf_def c;
        wm_create_srf(&c, 5);
        const uint32_t hc = wm_srf_handle(c.srf);
        wm_close_scope(5);
        out += std::string("c after its level ") + named(hc, nullptr) + ", b " + named(hb, b.srf) + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a itself kept", "a destroyed none none", "b itself in a's slot, a none",
                                               "c after its level none, b itself"}));
}

TEST(WmSurfaces, AMissingDefaultKeyMapFileEndsTheStart) {
    Installation in;
    in.build();
    fs::remove(in.inst + "/0SA/Data/DFLTMAP.dat");
    fs::remove(in.inst + "/0SA/Data/DFLTMAP.key");
    const auto lines = in_detached_engine(in, []() {
        uint32_t status = 0;
        const int r = wm_init(&status, nullptr);
        return "init " + std::to_string(r) + " " + std::to_string(status != 0) + "\n";
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"init 0 1"}));
}

TEST(WmSurfaces, TheDebugDumps) {
    Installation in;
    in.build();
    const auto lines = in_detached_engine(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        wm_wnd_def d;
        d.rows = 2;
        d.cols = 10;
        wm_attach(&d, nullptr, com->sess_scope);  // a window without a surface: in limbo
        std::fflush(stdout);
        char path[] = "/tmp/vorn-dump-XXXXXX";
        const int fd = mkstemp(path);
        const int saved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
        wm_dbg_twnd();
        wm_dbg_limbo();
        wm_dbg_trect();
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fd);
        std::string out = vt::read_file(path);
        unlink(path);
        wm_finish();
        return out;
    });
    ASSERT_EQ(lines.size(), 9u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].rfind("twnd: 0x", 0), 0u) << lines[static_cast<std::size_t>(i)];
        EXPECT_EQ(lines[static_cast<std::size_t>(i)].substr(16), " - scope: 0001") << lines[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(lines[3], "Windows In Limbo:");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5].substr(0, 4), "    ");
    EXPECT_EQ(lines[5].substr(4, 8), lines[2].substr(8, 8)) << "the last window attached is the one in limbo";
    EXPECT_EQ(lines[6], "Merged Rectangles:");
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "POS TYPE  OWN WND    TOP-LEFT     BOT-RIGHT   NEW_VIS");
}

// A detached engine starts the window manager without a terminal: no
// key map is needed and nothing is drawn.
TEST(EngineStart, ADetachedEngineNeedsNoTerminal) {
    Installation in;
    in.build();
    vt::RunOptions o;
    o.args = {"-fms_server"};
    o.env = {{"VORNPATH", in.inst}, {"HOME", in.dir.path()}, {"TERM", "ansi"}, {"VORN_0SA_PATH", std::nullopt}};
    vt::RunResult r = vt::run_program(vt::vorn_bin(), o);
    // It gets past the window manager as far as the file service, which
    // finds no client on its connection (no -f=N: standard input, no
    // socket) and ends as a broken connection does.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 255);
}

// ---------------------------------------------------------------------------
// The engine in tmux.
// ---------------------------------------------------------------------------

using tmux_pane::tmux_path;

// The engine (or a test driver) on an installation in a pane of its own.
class Screen : public tmux_pane::Pane {
public:
    Screen(const std::string& term, const Installation& in, const std::string& args,
           const std::string& program = vt::vorn_bin(), int cols = 80)
        : Pane(term, "VORNPATH=" + in.inst + " HOME=" + in.dir.path() + " " + program + " " + args, in.dir.path(), cols) {}
    std::vector<std::string> rows() {
        std::vector<std::string> out = Pane::rows();
        out.resize(24);
        return out;
    }
    std::string text() { return capture(); }
};

class Engine : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (tmux_path().empty())
            GTEST_SKIP() << "tmux is not installed";
    }
};

// A lock on the application register held by the test keeps the engine
// waiting after the window manager's start, long enough to read its screen.
TEST_P(Engine, StartsTheWindowManagerAndShowsTheStatusLine) {
    const std::string term = GetParam();
    Installation in;
    in.build();
    // DATABASE is first read after the window manager is up, by the load
    // of the system menu, so its lock wait shows on the status row.
    const std::string database = in.inst + "/0SA/Data/DATABASE.dat";
    const int fd = open(database.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);

    Screen s(term, in, "-a=ABC");
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    std::vector<std::string> rows = s.rows();
    // 80 columns, the labels of the installation and its 22-character date:
    // the gap is 5.
    const std::string& line = rows[21];
    EXPECT_EQ(line.substr(0, 9), "DATABASE:") << line;
    EXPECT_EQ(line.substr(19, 12), "APPLICATION:") << line;
    EXPECT_EQ(line.substr(43, 5), "USER:") << line;
    // The date and time of the mask "0807-06-05 04:03:02.01".
    const std::string date = line.substr(58);
    const std::string shape = "dddd-dd-dd dd:dd:dd.dd";
    ASSERT_EQ(date.size(), shape.size()) << line;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0 : date[i] == shape[i])
            << line;
    for (int r = 0; r < 21; ++r)
        EXPECT_EQ(rows[static_cast<std::size_t>(r)].find_first_not_of(' '), std::string::npos) << "row " << r + 1;

    // After ten seconds the lock wait shows its text on the status row.
    const std::string wait_text = "Waiting for lock held by process " + std::to_string(getpid());
    ASSERT_TRUE(s.wait_for(wait_text, 20)) << s.text();
    rows = s.rows();
    EXPECT_EQ(rows[23].rfind(wait_text, 0), 0u) << rows[23];
    EXPECT_EQ(rows[21].substr(0, 9), "DATABASE:");

    fl.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    close(fd);
    // The start-up invocation resolves to the system menu, shown once the
    // lock is let go; the type's END key leaves it with exit 0.
    ASSERT_TRUE(s.wait_for("KEYMAP: MENU ENTRY", 20)) << s.text();
    EXPECT_NE(s.text().find("1) Demo menu"), std::string::npos) << s.text();
    s.send(tmux_pane::end_key(tmux_pane::authored_keys(term, "MENU ENTRY")));
    ASSERT_TRUE(s.wait_for("EXIT=", 20)) << s.text();
    EXPECT_NE(s.text().find("EXIT=0"), std::string::npos) << s.text();
}

TEST(EngineStart, ATerminalTypeWithoutAKeyMapEndsTheStart) {
    if (tmux_path().empty())
        GTEST_SKIP() << "tmux is not installed";
    Installation in;
    in.build();
    // "ansi" is a terminal type of the terminfo database for which the
    // installation has no key map.  The message names it and the maps
    // there are.
    Screen s("ansi", in, "-a=ABC", vt::vorn_bin(), 200);
    ASSERT_TRUE(s.wait_for("EXIT=", 20)) << s.text();
    const std::string t = s.text();
    EXPECT_NE(t.find("VORN Startup Failure: Can't find a keymap for this terminal/user\n"
                     "        terminal type: ansi\n"
                     "        key maps are there for: linux, rxvt, rxvt-unico, screen, screen-256, screen.xte, tmux, "
                     "tmux-256co, vt100, vt102, vt220, xterm, xterm-256c, xterm-colo\n"
                     "        (a key map is named by the first ten characters of the terminal type)\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("EXIT=1\n"), std::string::npos) << t;
}

// The user's own "DATA ENTRY" map, loaded after the installation's, becomes
// the current and default map: ENTER's byte gives its code there.
TEST_P(Engine, TheUsersOwnKeyMapReplacesTheDefault) {
    const std::string term = GetParam();
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string keymap = "file KEYMAP\nrecord\nterminal " + term +
                         "\nuser_id U01\nmap_name \"DATA ENTRY\"\ngroup 1\ncode_1 305\nseq_1 \"0d00 ffff\"\n";
    for (int i = 2; i <= 10; ++i)
        keymap += "code_" + std::to_string(i) + " -1\n";
    for (const bool own : {false, true}) {
        Installation in;
        std::map<std::string, std::string> texts;
        if (own)
            texts = {{"USER.rec", "file USER\nrecord\nuser_id U01\nlogin \"" + std::string(pw->pw_name) + "\"\n"},
                     {"KEYMAP.rec", keymap}};
        in.build(texts);
        const std::string log = in.dir.file("log");
        // 100 columns: a blank item gets the terminal's width while the
        // window manager runs, 80 again after it ended.
        Screen s(term, in, "", std::string(VORN_BIN_DIR) + "/tmdrive wm " + log, 100);
        ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
        s.send("\r");
        ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
        std::vector<std::string> got;
        std::istringstream is(vt::read_file(log));
        for (std::string l; std::getline(is, l);)
            got.push_back(l.rfind("ready ", 0) == 0 ? "ready" : l);
        const std::string user = own ? "U01" : "   ";
        EXPECT_EQ(got, (std::vector<std::string>{"init 1 0 user " + user + " default", "item width 100", "ready",
                                                 own ? "F 305" : "F 304", "item width 80"}));
    }
}

// With screen test scripts (VORN_TST_DIR) the status line keeps its labels
// but has no clock.
TEST_P(Engine, ScreenTestsGiveAStatusLineWithoutTheClock) {
    const std::string term = GetParam();
    Installation in;
    in.build();
    const std::string log = in.dir.file("log");
    Screen s(term, in, "", "env VORN_TST_DIR=" + in.dir.path() + " " + std::string(VORN_BIN_DIR) + "/tmdrive wm " + log);
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    const std::vector<std::string> rows = s.rows();
    EXPECT_EQ(rows[21].substr(0, 9), "DATABASE:") << rows[21];
    EXPECT_NE(rows[21].find("APPLICATION:"), std::string::npos) << rows[21];
    EXPECT_NE(rows[21].find("USER:"), std::string::npos) << rows[21];
    EXPECT_EQ(rows[21].find_first_of("0123456789"), std::string::npos) << "no date: " << rows[21];
    s.send("\r");
    EXPECT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
}

INSTANTIATE_TEST_SUITE_P(Types, Engine, testing::Values("xterm", "vt100"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace

namespace {

// Windows placed on a real surface keep its rectangle file: the position
// lookup by two keyed reads finds the window on top, and taking a window
// off gives its area back to what lay below.
TEST(WmSurfaces, PlacedWindowsCutTheSurfaceRectangles) {
    Installation in;
    in.build();
    const auto lines = in_detached_engine(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        srf_def sd;
        sd.rows = 20;
        sd.cols = 60;
        wm_create_srf(&sd, com->sess_scope);
        auto place = [&](int row, int col, int rows, int cols) {
            wm_wnd_def d;
            d.row = row;
            d.col = col;
            d.rows = rows;
            d.cols = cols;
            wm_attach(&d, sd.srf, com->sess_scope);
            return d.wnd;
        };
        TWND* a = place(5, 10, 4, 11);
        TWND* b = place(3, 15, 4, 16);
        auto who = [&](int row, int col) {
            wm_rect r;
            if (!wm_find_vis_rect(sd.srf, row, col, &r))
                return std::string("none");
            TWND* w = wm_wnd_of(r.owner);
            return std::string(w == a ? "a" : w == b ? "b" : w == nullptr ? "-" : "?");
        };
        const int probes[][2] = {{1, 1}, {5, 10}, {5, 15}, {8, 20}, {8, 21}, {3, 30}, {3, 31}, {6, 14}, {20, 60}};
        auto probe_all = [&]() {
            std::string s;
            for (const auto& p : probes)
                s += (s.empty() ? "" : " ") + who(p[0], p[1]);
            return s + "\n";
        };
        std::string out = probe_all();
        out += std::to_string(wm_load_rects(sd.srf).size()) + " rectangles\n";
        wm_detach(b, 1);
        out += probe_all();
        wm_detach(a, 0);  // into limbo: its area is background again
        out += probe_all();
        out += std::to_string(wm_load_rects(sd.srf).size()) + " rectangles\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"- a b a - b - a -", "16 rectangles", "- a a a - - - a -",
                                               "- - - - - - - - -", "1 rectangles"}));
}

}  // namespace

namespace {

TEST(WmPlacement, TopLeftCornerByTheDefinitionsRowAndColumn) {
    struct Row {
        const char* name;
        int32_t srows, scols, rows, cols, row, col;
        int ok;
        int32_t top, left;
    };
    const Row rows[] = {
        {"given row and column", 21, 80, 5, 10, 3, 7, 1, 3, 7},
        {"row and column 0 centre the window", 21, 80, 5, 10, 0, 0, 1, 9, 36},
        {"an even height centred", 20, 80, 4, 20, 0, 0, 1, 9, 31},
        {"row -2: the top row at surface rows - 2", 21, 80, 5, 10, -2, 1, 1, 19, 1},
        {"column -5: the right edge on the last column", 21, 80, 5, 10, 1, -5, 1, 1, 71},
        {"a centred window taller than the surface does not fit", 21, 80, 22, 10, 0, 1, 0, 0, 1},
        {"a window wider than the surface at its right edge", 21, 80, 1, 90, 1, -1, 0, 1, -9},
        {"beyond the bottom edge is allowed", 21, 80, 5, 10, 20, 75, 1, 20, 75},
    };
    for (const Row& r : rows) {
        int32_t top = -99, left = -99;
        EXPECT_EQ(wm_place_pos(r.srows, r.scols, r.rows, r.cols, r.row, r.col, &top, &left), r.ok) << r.name;
        EXPECT_EQ(top, r.top) << r.name;
        EXPECT_EQ(left, r.left) << r.name;
    }
}

// A window that does not fit is refused with 103300 and freed; a window
// taken off (kept) and placed again covers its new place only; the region
// search walks to the asked number; activation flags.
TEST(WmPlacement, AttachRefusedReattachAndRegions) {
    Installation in;
    in.build();
    const auto lines = in_detached_engine(in, []() {
        uint32_t status = 0;
        if (!wm_init(&status, nullptr))
            return std::string("init failed\n");
        srf_def sd;
        sd.rows = 21;
        sd.cols = 80;
        wm_create_srf(&sd, com->sess_scope);
        std::string out;
        wm_wnd_def big;
        big.rows = 22;
        big.cols = 10;
        const int attached = wm_attach(&big, sd.srf, com->sess_scope);
        out += "attach " + std::to_string(attached) + " " +
               std::to_string(big.status) + " windows " + std::to_string(sd.srf->wnd_cnt) + "\n";
        wm_wnd_def d;
        d.row = 2;
        d.col = 3;
        d.rows = 3;
        d.cols = 4;
        wm_attach(&d, sd.srf, com->sess_scope);
        TWND* w = d.wnd;
        wm_rect r;
        auto owner_at = [&](int row, int col) {
            return wm_find_vis_rect(sd.srf, row, col, &r) && wm_wnd_of(r.owner) == w ? "w" : "-";
        };
        out += std::string("placed ") + owner_at(2, 3) + owner_at(10, 20) + "\n";
        const int moved = wm_reattach(w, sd.srf, 10, 20);
        out += "reattach " + std::to_string(moved) + " at " + std::to_string(w->def.row) +
               "," + std::to_string(w->def.col) + " region " + std::to_string(w->reg_first->top) + "," +
               std::to_string(w->reg_first->left) + " " + owner_at(2, 3) + owner_at(10, 20) + owner_at(12, 23) +
               owner_at(13, 23) + "\n";
        const int centred = wm_reattach(w, sd.srf, 0, 0);
        out += "off " + std::to_string(centred) + " ";
        wm_wnd_def tall;
        tall.rows = 30;
        tall.cols = 4;
        wm_attach(&tall, nullptr, com->sess_scope);
        const int placed_tall = wm_reattach(tall.wnd, sd.srf, 0, 1);
        out += std::to_string(placed_tall) + " " + std::to_string(tall.wnd->status) +
               (tall.wnd->srf == nullptr ? " unplaced" : " placed") + "\n";
        w->flags = 0;
        wm_deactv(w);
        out += "deactivated " + std::to_string(w->flags) + " ";
        w->flags = 0;
        wm_deactv(w);
        wm_actv(w);
        out += "activated " + std::to_string(w->flags) + "\n";
        w->reg_no = 1;
        const int cur = SET_CUR_REG(w);
        out += "region " + std::to_string(cur) + " " + std::to_string(find_treg(w, 0) == nullptr) +
               std::to_string(find_treg(w, 2) == nullptr) + std::to_string(find_treg(w, 1) == w->reg_first) + "\n";
        wm_finish();
        return out;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"attach 0 103300 windows 0", "placed w-",
                                               "reattach 1 at 10,20 region 10,20 -ww-", "off 1 0 103300 unplaced",
                                               "deactivated 17 activated 1", "region 1 111"}));
}

}  // namespace

namespace {

// The screen above the status area after each step of the window driver,
// row by row: the rows named hold their text from column 1, every other
// row is blank.
using Rows = std::map<int, std::string>;

std::string at(int col, const std::string& s) { return std::string(static_cast<std::size_t>(col - 1), ' ') + s; }

void expect_screen(const std::vector<std::string>& got, const Rows& want, const std::string& step) {
    for (int r = 1; r <= 21; ++r) {
        std::string g = got[static_cast<std::size_t>(r - 1)];
        while (!g.empty() && g.back() == ' ')
            g.pop_back();
        const auto it = want.find(r);
        EXPECT_EQ(g, it != want.end() ? it->second : "") << step << ", row " << r;
    }
}

// Waits until the driver logged n lines.
std::vector<std::string> log_lines(const std::string& path, std::size_t n) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        lines.clear();
        std::istringstream is(vt::read_file(path));
        for (std::string l; std::getline(is, l);)
            lines.push_back(l.rfind("ready ", 0) == 0 ? "ready" : l);
        if (lines.size() >= n || std::chrono::steady_clock::now() >= end)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST_P(Engine, WindowsPlacedTakenOffScrolledAndItemsEdited) {
    const std::string term = GetParam();
    Installation in;
    in.build();
    const std::string log = in.dir.file("log");
    Screen s(term, in, "", std::string(VORN_BIN_DIR) + "/tmdrive windows " + log);
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    const std::string a20 = std::string(19, 'A');
    auto a_rows = [&](int col, Rows r, int top = 2) {
        for (int i = 1; i <= 5; ++i)
            r[top - 1 + i] = at(col, std::to_string(i) + a20);
        return r;
    };
    std::size_t logged = 2;
    // Each step: the screen it shows, then ENTER (or the typed text and ENTER).
    auto step = [&](const std::string& name, const Rows& want, const std::string& keys) {
        ASSERT_TRUE(log_lines(log, logged).size() >= logged) << name;
        // The screen is drawn before the driver waits for the key.
        std::vector<std::string> rows;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            rows = s.rows();
            bool same = true;
            for (const auto& [r, t] : want) {
                std::string g = rows[static_cast<std::size_t>(r - 1)];
                while (!g.empty() && g.back() == ' ')
                    g.pop_back();
                same = same && g == t;
            }
            if (same || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        expect_screen(rows, want, name);
        s.send(keys + "\r");
        ++logged;
    };
    Rows overlap;
    for (int i = 1; i <= 5; ++i)
        overlap[1 + i] = at(3, std::to_string(i) + a20);
    for (int i = 1; i <= 4; ++i)
        overlap[3 + i] = (i <= 3 ? at(3, std::to_string(i + 2) + std::string(11, 'A')) : std::string(14, ' ')) +
                         std::to_string(i) + std::string(15, 'B');
    step("two windows, the second on top", overlap, "");
    step("the top window taken off", a_rows(3, {}), "");
    step("the window placed again elsewhere", a_rows(50, {}, 3), "");
    Rows list = a_rows(50, {}, 3);
    const char* regions[] = {"one", "two", "three", "four"};
    auto list_row = [](const std::string& tag, int i) {
        const std::string t = tag + std::to_string(i);
        return at(3, t + std::string(20 - t.size(), '.'));
    };
    for (int k = 0; k < 3; ++k)
        for (int i = 1; i <= 2; ++i)
            list[10 + k * 2 + i - 1] = list_row(regions[k], i);
    step("a list window of three visible regions", list, "");
    for (int k = 0; k < 3; ++k)
        for (int i = 1; i <= 2; ++i)
            list[10 + k * 2 + i - 1] = list_row(regions[k + 1], i);
    step("the first region deleted: the others move up", list, "");
    Rows items = list;
    items[17] = at(40, "Amount:  .00");
    items[18] = at(40, "Date:    0000-00-00");
    step("an amount under a numeric mask", items, "  -12.5 ");
    items[17] = at(40, "Amount:  -12.50");
    step("a date", items, "2026-12-27");
    items[18] = at(40, "Date:    2026-12-27");
    step("both converted", items, "");
    ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
    const auto lines = log_lines(log, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"init 1 0", "ready", "overlap 1 304", "detached 1 304", "moved 1 304",
                                               "list 1 304", "scrolled 1 304", "widths 8 10", "amount 1 304",
                                               "amount 000000000001250d", "date 1 304", "day 854a0b00", "end 1 304"}));
}

// Scroll type 4 through a real terminal: the rows of a region that run
// past the window's bottom show at the top of the second column of
// regions, and after scrolling each column shows its regions moved up.
TEST_P(Engine, ScrollType4RegionsContinueInTheNextColumn) {
    const std::string term = GetParam();
    Installation in;
    in.build();
    const std::string log = in.dir.file("log");
    Screen s(term, in, "", std::string(VORN_BIN_DIR) + "/tmdrive overflow " + log);
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    auto cell = [](const std::string& t) { return t + std::string(8, '.'); };
    auto rows_of = [&](const std::vector<std::pair<std::string, std::string>>& cols) {
        Rows r;
        for (std::size_t i = 0; i < cols.size(); ++i)
            r[3 + static_cast<int>(i)] = at(10, cell(cols[i].first) + cell(cols[i].second));
        return r;
    };
    std::size_t logged = 2;
    auto step = [&](const std::string& name, const Rows& want, std::size_t lines) {
        ASSERT_TRUE(log_lines(log, logged).size() >= logged) << name;
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            got = s.rows();
            bool same = true;
            for (const auto& [r, t] : want) {
                std::string g = got[static_cast<std::size_t>(r - 1)];
                while (!g.empty() && g.back() == ' ')
                    g.pop_back();
                same = same && g == t;
            }
            if (same || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        expect_screen(got, want, name);
        s.send("\r");
        logged += lines;
    };
    step("b runs into the second column",
         rows_of({{"a1", "b3"}, {"a2", "b4"}, {"a3", "c1"}, {"a4", "c2"}, {"b1", "c3"}, {"b2", "d1"}}), 2);
    step("d's third row brought into view",
         rows_of({{"a3", "c1"}, {"a4", "c2"}, {"b1", "c3"}, {"b2", "d1"}, {"b3", "d2"}, {"b4", "d3"}}), 1);
    ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
    EXPECT_EQ(log_lines(log, 0),
              (std::vector<std::string>{"init 1 0", "ready", "columns 1 304", "shown 1 at 8,20", "scrolled 1 304"}));
}

}  // namespace

namespace {

// The fatal report window: shown once the window manager is up, answered
// with ENTER (the report returns) and then with CANCEL (the level ends
// with 3).
TEST(EngineStart, TheFatalReportWindowShownAndAnswered) {
    if (tmux_path().empty())
        GTEST_SKIP() << "tmux is not installed";
    Installation in;
    in.build();
    const std::string log = in.dir.file("log");
    Screen s("xterm", in, "", std::string(VORN_BIN_DIR) + "/tmdrive syserr " + log);
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    s.send("\r");
    ASSERT_TRUE(s.wait_for("MODULE: TMDRIVE.41", 10)) << s.text();
    const std::vector<std::string> rows = s.rows();
    auto row = [&](int r) {
        std::string g = rows[static_cast<std::size_t>(r - 1)];
        while (!g.empty() && g.back() == ' ')
            g.pop_back();
        return g;
    };
    // 12 rows of 72 columns at row 6, column 5; each line centred in the window.
    EXPECT_EQ(row(6), std::string(23, ' ') + "An VORN System Error has Occurred.");
    EXPECT_EQ(row(8), std::string(16, ' ') + "Please Contact Your VORN Support Representative");
    EXPECT_EQ(row(9), std::string(24, ' ') + "with the following information:");
    EXPECT_EQ(row(11), std::string(31, ' ') + "MODULE: TMDRIVE.41");
    EXPECT_EQ(row(15), std::string(6, ' ') + "report number 1 of the test driver");
    EXPECT_EQ(row(17), std::string(8, ' ') + "CANCEL to Abort Current Process     ENTER to Continue Processing");
    EXPECT_EQ(row(22).substr(0, 9), "DATABASE:");
    s.send("\r");
    ASSERT_TRUE(s.wait_for("MODULE: TMDRIVE.42", 10)) << s.text();
    s.send("\x1bOQ\x1b[F");  // CANCEL in the terminal type's default map
    ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
    std::vector<std::string> got;
    std::istringstream is(vt::read_file(log));
    for (std::string l; std::getline(is, l);)
        got.push_back(l.rfind("ready ", 0) == 0 ? "ready" : l);
    EXPECT_EQ(got, (std::vector<std::string>{"init 1 0", "ready", "up 1 304", "returned 1", "level 1", "level 3"}));
}

}  // namespace

namespace {

// The loader's line on the status row while a process is compiled and then
// saved, and the lock box of mini_scr answered with ENTER and with CANCEL,
// through a real terminal.
TEST(EngineStart, TheLoadersLineAndTheLockBoxOnTheScreen) {
    if (tmux_path().empty())
        GTEST_SKIP() << "tmux is not installed";
    Installation in;
    in.build();
    const std::string log = in.dir.file("log");
    Screen s("xterm", in, "", std::string(VORN_BIN_DIR) + "/tmdrive loader " + log);
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    s.send("\r");
    auto trimmed = [](std::string g) {
        while (!g.empty() && g.back() == ' ')
            g.pop_back();
        return g;
    };
    // Each line centred on the last row, the rest of the screen unchanged.
    const struct {
        const char* text;
    } lines[] = {{"Compiling Input BAD USER ID"}, {"Saving Input BAD USER ID"}};
    for (const auto& l : lines) {
        ASSERT_TRUE(s.wait_for(l.text, 20)) << s.text();
        const std::vector<std::string> rows = s.rows();
        const std::string t = l.text;
        EXPECT_EQ(trimmed(rows[23]), std::string((80 - t.size()) / 2, ' ') + t) << s.text();
        EXPECT_EQ(rows[21].substr(0, 9), "DATABASE:") << s.text();
        for (int r = 0; r < 20; ++r)
            EXPECT_EQ(trimmed(rows[static_cast<std::size_t>(r)]), "") << "row " << r + 1 << "\n" << s.text();
        s.send("x");
    }
    // The box: five rows from row 8, centred across the screen, the message
    // centred on its second row and the holder on its fourth.
    const std::string msg = "File in use by another process - ENTER continues, CANCEL stops";
    for (int answer = 0; answer < 2; ++answer) {
        ASSERT_TRUE(s.wait_for("HOLDER", 10)) << s.text();
        const std::vector<std::string> rows = s.rows();
        const std::size_t cols = msg.size() + 6, left = (80 - cols) / 2;  // 1-based column of the window
        EXPECT_EQ(trimmed(rows[8]).substr(left - 1), std::string(3, ' ') + msg) << s.text();
        EXPECT_EQ(trimmed(rows[10]), std::string(left - 1 + (cols - 6) / 2, ' ') + "HOLDER") << s.text();
        for (int r : {7, 9, 11})
            EXPECT_EQ(trimmed(rows[static_cast<std::size_t>(r)]), "") << "row " << r + 1 << "\n" << s.text();
        s.send(answer == 0 ? "\r" : "\x1bOQ\x1b[F");
    }
    ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
    std::vector<std::string> got;
    std::istringstream is(vt::read_file(log));
    for (std::string l; std::getline(is, l);)
        got.push_back(l.rfind("ready ", 0) == 0 ? "ready" : l);
    EXPECT_EQ(got, (std::vector<std::string>{"init 1 0", "ready", "up 1",
                                             "line Compiling Input BAD USER ID",
                                             "line Saving Input BAD USER ID", "got 1",
                                             "box 0", "box 1"}));
}

}  // namespace

namespace {

std::vector<std::string> trimmed_rows(const std::vector<std::string>& rows, std::size_t n) {
    std::vector<std::string> out(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(n, rows.size())));
    for (std::string& r : out)
        r.erase(r.find_last_not_of(' ') + 1);
    return out;
}

// Waits until the first rows of the screen are the rows wanted; the rows
// last seen come back.  A wanted row of "*" is not compared (it comes back
// as "*").
std::vector<std::string> wait_rows(Screen& s, const std::vector<std::string>& want, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> got;
    for (;;) {
        got = trimmed_rows(s.rows(), want.size());
        for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
            if (want[i] == "*")
                got[i] = "*";
        if (got == want || std::chrono::steady_clock::now() >= end)
            return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Scroll type 4 on a real terminal: the box characteristics and the
// widgets (painted as frames with VORN_PAINT_BUTTONS) of the rows of a
// region that run past the window's bottom are drawn where those rows
// show, at the top of the next column of regions; a box over rows on both
// sides of the break is drawn in two pieces.
TEST_P(Engine, ScrollType4BoxesAndWidgetsFollowTheRowsIntoTheNextColumn) {
    const std::string term = GetParam();
    Installation in;
    in.build();
    // The graphic characters as letters, so that the capture shows them.
    vt::write_file(in.dir.file(term + ".gdef"), "lkmjxqvwutna");
    chmod(in.dir.file(term + ".gdef").c_str(), 0644);
    const std::string log = in.dir.file("log");
    Screen s(term, in, "", "env VORN_PAINT_BUTTONS=1 " + std::string(VORN_BIN_DIR) + "/tmdrive runover " + log);
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    const std::string gap(18, ' ');
    const std::vector<std::string> want = {
        "a1" + gap + "b3lqklqqk  lqqk",  // b's rows 3 and 4, their boxes and the second widget
        "a2" + gap + "b4mqjmqqj  mqqj",
        "a3" + gap + "c1",
        "a4",
        "b1   lqqk  lqqk",  // b's rows 1 and 2 with the upper piece of the tall box and the first widget
        "b2   mqqj  mqqj",
        "",
    };
    EXPECT_EQ(wait_rows(s, want), want) << s.text();
    s.send("\r");
    ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
    EXPECT_EQ(log_lines(log, 0), (std::vector<std::string>{"init 1 0", "ready", "shown 1 304"}));
}

// The item actions through real keystrokes of the terminal type's default
// key map: SPLIT (GO, INSERT; xterm has an INSERT key, vt100 has none),
// REDISPLAY (GO, BACKSPACE) and END PARAGRAPH (GO, RETURN) change the item
// on the screen and never return to the caller; ENTER does.
TEST_P(Engine, ItemActionKeysOfTheDefaultKeyMap) {
    const std::string term = GetParam();
    const bool xterm = term == "xterm";
    const std::string go = "\x1bOQ", right = "\x1b[C", insert = "\x1b[2~", backspace = xterm ? "\x7f" : "\x08";
    Installation in;
    in.build();
    const std::string log = in.dir.file("log");
    const std::string text = xterm ? "ABCDEFG   HIJ" : "AB   CD   EF     GH";
    Screen s(term, in, "", std::string(VORN_BIN_DIR) + "/tmdrive actions " + log + " '" + text + "'");
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    const std::string in_item(6, ' ');
    auto item = [&](const std::string& r1, const std::string& r2) {
        return std::vector<std::string>{"", "", r1 == "*" ? r1 : in_item + r1, r2.empty() ? "" : in_item + r2, ""};
    };
    struct Step {
        const char* name;
        std::string keys;
        std::vector<std::string> want;
    };
    std::vector<Step> steps;
    if (xterm) {
        steps = {
            {"shown", "", item("ABCDEFG", "HIJ")},
            {"SPLIT at D opens a gap; the row's last blank moves on", right + right + right + go + insert,
             item("ABC DEFG", " HIJ")},
            {"REDISPLAY joins the rows into the value, one blank for each run", go + backspace,
             item("ABC DEFG H", "IJ")},
            // The line break character (0xB6) at the cursor, which tmux does
            // not show as a character of its own (the value below holds it),
            // and the cursor on the next row, where the x goes.
            {"END PARAGRAPH breaks the line at the cursor", go + "\r" + "x", item("*", "xJ")},
        };
    } else {
        steps = {
            {"shown", "", item("AB   CD", "EF     GH")},
            {"REDISPLAY joins the rows into the value, one blank for each run", go + backspace,
             item("AB CD EF G", "H")},
            {"END PARAGRAPH breaks the line at the cursor", go + "\r" + "x", item("*", "x")},
        };
    }
    for (const Step& st : steps) {
        if (!st.keys.empty())
            s.send(st.keys);
        EXPECT_EQ(wait_rows(s, st.want), st.want) << st.name << "\n" << s.text();
    }
    s.send("\r");
    ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
    EXPECT_EQ(log_lines(log, 0),
              (std::vector<std::string>{"init 1 0", "ready",
                                        xterm ? "returned 1 304 [ABC\xB6" "DEFG HxJ        ]"
                                              : "returned 1 304 [\xB6" "B CD EF Gx         ]"}));
}

// The action 329 has no key in the default maps; a user's own map gives it
// one (here the key that sends ESC [ 2 4 ~).  With the cursor on B it
// closes up the blanks after it, and stays inside the show.
TEST_P(Engine, CloseUpThroughTheUsersOwnKeyMap) {
    const std::string term = GetParam();
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    std::string keymap = "file KEYMAP\nrecord\nterminal " + term +
                         "\nuser_id U01\nmap_name \"DATA ENTRY\"\ngroup 1\n"
                         "code_1 304\nseq_1 \"0d00 ffff\"\n"
                         "code_2 20005\nseq_2 \"1b00 5b00 4300 ffff\"\n"
                         "code_3 329\nseq_3 \"1b00 5b00 3200 3400 7e00 ffff\"\n";
    for (int i = 4; i <= 10; ++i)
        keymap += "code_" + std::to_string(i) + " -1\n";
    Installation in;
    in.build({{"USER.rec", "file USER\nrecord\nuser_id U01\nlogin \"" + std::string(pw->pw_name) + "\"\n"},
              {"KEYMAP.rec", keymap}});
    const std::string log = in.dir.file("log");
    Screen s(term, in, "", std::string(VORN_BIN_DIR) + "/tmdrive actions " + log + " 'AB   CD   EF'");
    ASSERT_TRUE(s.wait_for("DATABASE:", 10)) << s.text();
    const std::string in_item(6, ' ');
    std::vector<std::string> want = {"", "", in_item + "AB   CD", in_item + "EF", ""};
    EXPECT_EQ(wait_rows(s, want), want) << s.text();
    s.send("\x1b[C\x1b[24~");
    want = {"", "", in_item + "ABCD   EF", "", ""};
    EXPECT_EQ(wait_rows(s, want), want) << s.text();
    s.send("\r");
    ASSERT_TRUE(s.wait_for("EXIT=0", 10)) << s.text();
    EXPECT_EQ(log_lines(log, 0),
              (std::vector<std::string>{"init 1 0", "ready", "returned 1 304 [ABCD   EF           ]"}));
}

}  // namespace
