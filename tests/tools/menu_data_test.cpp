// The menus of a new installation, as scripts/mkinstall makes it from the
// installation text: the system menu of "0LA" and the demo menus of "DEM"
// load, and their records hold together as the compile and the menu
// runtime read them (every option has its button row and a process to
// run, every image lies in its frame and every frame in the screen's work
// area, each application has its default widgets).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/pc.h"
#include "compiler/pcchld.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "process/dimgrec.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "tests/support/test_support.h"
#include "tests/tools/widget_key.h"

void fd_cache_reset();

namespace {

using design_init = void (*)(fdb*, fdb_keys*, const char*, const char*);
using records = std::vector<std::vector<uint8_t>>;

// The work area of an 80 x 24 screen: the rows above the status line.
constexpr uint32_t SCREEN_COLS = 80, WORK_ROWS = 21;

class MenuData : public testing::Test {
protected:
    static void SetUpTestSuite() {
        inst_ = new vt::TempDir;
        vt::make_install(inst_->path());
    }
    static void TearDownTestSuite() {
        delete inst_;
        inst_ = nullptr;
    }
    void SetUp() override {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
    }
    void TearDown() override {
        fd_cache_reset();
        vt::engine_init();
    }

    // Every record of one application's design file, in key order.
    records read_all(design_init init, std::size_t size, const char* ap, const char* ver) {
        fdb f;
        fdb_keys k;
        init(&f, &k, ap, ver);
        records out;
        if (!FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15)) {
            ADD_FAILURE() << std::string(f.name, 8) << " of " << ap << ": " << f.status;
            return out;
        }
        arb* a = f.req;
        std::vector<uint8_t> rec(size, 0);
        PROTO_FULL(a, 0, rec.data());
        a->flags = AF_FIRST;
        if (fm_start(a)) {
            a->flags = 0;
            while (fm_rdnxt(a))
                out.push_back(rec);
        }
        FM_CLOSE(a, 0);
        return out;
    }

    static vt::TempDir* inst_;
    vt::ScopedEnv path_{"VORNPATH", inst_->path()};
};
vt::TempDir* MenuData::inst_ = nullptr;

struct app {
    const char* ap;
    const char* ver;
    std::vector<std::string> menus;
};
const app apps[] = {{"0LA", "00", {"VORN MENU"}}, {"DEM", "01", {"DEM MENU", "DEM TOOLS"}}};

bool same_image(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, img_key::image_len) == 0; }

// The row text of an image, as the compile builds it: rows x columns.
std::vector<std::string> image_text(const records& rows, const uint8_t* img) {
    const uint32_t n = get_u32(img, dimage::rows), cols = get_u32(img, dimage::cols);
    std::vector<std::string> text(n, std::string(cols, ' '));
    for (const auto& r : rows)
        if (same_image(r.data(), img)) {
            const uint32_t row = get_u32(r.data(), drow::row);
            const std::string t = get_trimmed(r.data(), drow::text);
            EXPECT_GE(row, 1u);
            EXPECT_LE(row, n) << t;
            EXPECT_LE(t.size(), cols) << t;
            if (row >= 1 && row <= n)
                text[row - 1].replace(0, std::min<std::size_t>(t.size(), cols), t.substr(0, cols));
        }
    return text;
}

// The option number of a button "n) label" at column c (of the ")") of a
// line, in the form the compile finds buttons in: a one- or two-digit
// number with a blank before it, a blank after the ")" and a label.
int button_at(const std::string& line, std::size_t c) {
    if (c < 3 || c + 2 >= line.size() || line[c] != ')' || line[c + 1] != ' ' || line[c + 2] == ' ')
        return -1;
    if (line[c - 1] < '0' || line[c - 1] > '9' || line[c - 3] != ' ')
        return -1;
    const char tens = line[c - 2];
    if (tens != ' ' && (tens < '0' || tens > '9'))
        return -1;
    return (tens == ' ' ? 0 : (tens - '0') * 10) + (line[c - 1] - '0');
}

TEST_F(MenuData, EveryMenuHasAFrameInTheWorkAreaAndAnImageInItsFrame) {
    for (const app& a : apps) {
        SCOPED_TRACE(a.ap);
        const records procs = read_all(INIT_DPROC_FDB, proc_rec::size, a.ap, a.ver);
        const records frames = read_all(INIT_DFRAME_FDB, dframe::size, a.ap, a.ver);
        const records images = read_all(INIT_DIMAGE_FDB, dimage::size, a.ap, a.ver);
        for (const std::string& menu : a.menus) {
            SCOPED_TRACE(menu);
            bool proc = false;
            for (const auto& p : procs)
                proc |= p[proc_rec::ptype] == PT_MENU && get_trimmed(p.data(), proc_rec::name) == menu;
            EXPECT_TRUE(proc) << "no PROCESS record";
            const uint8_t* fr = nullptr;
            for (const auto& f : frames)
                if (get_trimmed(f.data(), dframe::name) == menu)
                    fr = f.data();
            ASSERT_NE(fr, nullptr) << "no FRAME record";
            EXPECT_EQ(fr[dframe::ptype], PT_MENU);
            EXPECT_EQ(fr[dframe::type], 0);
            EXPECT_EQ(get_u32(fr, dframe::number), 1u);
            EXPECT_EQ(fr[dframe::mode], 1);
            EXPECT_EQ(fr[dframe::flag67], '1') << "interactive";
            EXPECT_EQ(fr[dframe::flag85], '1') << "background widget";
            const uint32_t row = get_u32(fr, dframe::row), col = get_u32(fr, dframe::row + 4);
            const uint32_t rows = get_u32(fr, dframe::row + 8), cols = get_u32(fr, dframe::row + 12);
            EXPECT_GE(row, 1u);
            EXPECT_GE(col, 1u);
            EXPECT_LE(row + rows - 1, WORK_ROWS);
            EXPECT_LE(col + cols - 1, SCREEN_COLS);
            int n = 0;
            for (const auto& i : images)
                if (get_trimmed(i.data(), dimage::name) == menu) {
                    ++n;
                    EXPECT_EQ(i[dimage::frame_type], 0);
                    EXPECT_EQ(get_u32(i.data(), dimage::frame_no), 1u);
                    // At the frame's origin, no larger than the frame.
                    EXPECT_EQ(get_u32(i.data(), dimage::row), DIMG_NONE);
                    EXPECT_EQ(get_u32(i.data(), dimage::col), DIMG_NONE);
                    EXPECT_LE(get_u32(i.data(), dimage::rows), rows);
                    EXPECT_LE(get_u32(i.data(), dimage::cols), cols);
                    EXPECT_LE(get_u32(i.data(), dimage::cols), drow::text_max);
                }
            EXPECT_EQ(n, 1);
        }
    }
}

TEST_F(MenuData, EveryOptionHasItsButtonAndAProcessToRun) {
    // The processes an option may name: every application's PROCESS file.
    std::map<std::string, records> procs;
    for (const app& a : apps)
        procs[a.ap] = read_all(INIT_DPROC_FDB, proc_rec::size, a.ap, a.ver);
    for (const app& a : apps) {
        SCOPED_TRACE(a.ap);
        const records images = read_all(INIT_DIMAGE_FDB, dimage::size, a.ap, a.ver);
        const records rows = read_all(INIT_DROW_FDB, drow::size, a.ap, a.ver);
        const records children = read_all(INIT_DCHILD_FDB, dchild::size, a.ap, a.ver);
        for (const auto& img : images) {
            const std::string menu = get_trimmed(img.data(), dimage::name);
            SCOPED_TRACE(menu);
            const std::vector<std::string> text = image_text(rows, img.data());
            // The buttons of the image's text, by option number; the first
            // row and column never hold one.
            std::map<int, int> buttons;
            for (std::size_t r = 1; r < text.size(); ++r)
                for (std::size_t c = 1; c < text[r].size(); ++c)
                    if (const int n = button_at(text[r], c); n >= 0)
                        ++buttons[n];
            int options = 0;
            for (const auto& ch : children) {
                if (!same_image(ch.data(), img.data()))
                    continue;
                ++options;
                const uint8_t* c = ch.data();
                const std::string name = get_trimmed(c, dchild::chld_name);
                SCOPED_TRACE(name);
                EXPECT_EQ(buttons[c[dchild::item_no]], 1) << "option " << int(c[dchild::item_no]);
                EXPECT_EQ(get_u32(c, dchild::child_no), c[dchild::item_no]);
                EXPECT_LE(c[dchild::inv_type], 1);
                // An option that names no application runs the start-up
                // menu of the database its code selects: it names no
                // process either, and its button carries its own label.
                if (get_trimmed(c, dchild::chld_ap).empty()) {
                    EXPECT_EQ(name, "");
                    bool labelled = false;
                    for (const auto& w : read_all(INIT_DWIDGET_FDB, dwidget::size, a.ap, a.ver))
                        labelled |= get_u32(w.data(), dwidget::kind) == WDGT_CHILD &&
                                    std::memcmp(w.data() + dwidget::ptype, c + dchild::ptype, dwidget::child_key_len - 4) == 0 &&
                                    !get_trimmed(w.data(), dwidget::text).empty();
                    EXPECT_TRUE(labelled) << "no button label";
                } else {
                    bool found = false;
                    for (const auto& p : procs[get_text(c, dchild::chld_ap)])
                        found |= p[proc_rec::ptype] == c[dchild::chld_ptype] &&
                                 get_trimmed(p.data(), proc_rec::name) == name;
                    EXPECT_TRUE(found) << "no such process";
                }
                // A sub-menu goes back to its menu with PREV IMAGE.
                if (c[dchild::chld_ptype] == PT_MENU) {
                    EXPECT_EQ(c[dchild::leave_first], '1');
                }
                // The demo's sub-menu shares its menu's surfaces; its
                // Subroutines, which end with EXIT, are RELATED: EXIT in a
                // SUBPROCESS ends the menus that invoked it too.
                if (std::string(a.ap) == "DEM") {
                    EXPECT_EQ(c[dchild::inv_type], c[dchild::chld_ptype] == PT_MENU ? INV_SUBPROCESS : INV_RELATED);
                }
            }
            EXPECT_EQ(options, static_cast<int>(buttons.size())) << "a button without an option";
            EXPECT_GT(options, 0);
        }
    }
}

TEST_F(MenuData, EachApplicationHasTheDefaultWidgets) {
    for (const app& a : apps) {
        SCOPED_TRACE(a.ap);
        const records widgets = read_all(INIT_DWIDGET_FDB, dwidget::size, a.ap, a.ver);
        for (const char* name : {WDGT_DFLT_FRAME, WDGT_DFLT_MENU, WDGT_DFLT_BUTTON}) {
            SCOPED_TRACE(name);
            // The whole key the compile reads a default widget by.
            uint8_t key[dwidget::key_size];
            vt::default_widget_key(key, name);
            int n = 0;
            for (const auto& w : widgets)
                if (std::memcmp(w.data(), key, sizeof key) == 0) {
                    ++n;
                    EXPECT_EQ(get_u32(w.data(), dwidget::rows), DIMG_NONE);
                    EXPECT_EQ(get_u32(w.data(), dwidget::cols), DIMG_NONE);
                    EXPECT_EQ(get_trimmed(w.data(), dwidget::text), "");
                }
            EXPECT_EQ(n, 1);
        }
    }
}

}  // namespace
