// The keyboard definition utility (vorn -k) driven in tmux through its
// whole dialogue on fresh installations: the KEYMAP records it writes are
// compared byte for byte with those that scripts/gen-keymaps.py gives for
// the same keys, the next start of the window manager reads keys with the
// new map, and the dialogue's refusals (an ASCII key, END and BACKSPACE
// pressed for other keys, two keys alike, clashing combinations, maps that
// exist already) show their texts and end as they should.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/sarec.h"
#include "tests/present/tmux_pane.h"
#include "tests/present/wm_engine.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"

namespace {

using tmux_pane::Pane;

struct Key {
    std::string name;
    std::string bytes;
};

std::string hex(const std::string& bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

std::string unhex(const std::string& h) {
    std::string s;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

vt::RunResult generator(const std::vector<std::string>& args) {
    vt::RunOptions o;
    o.args = {vt::source_path("scripts/gen-keymaps.py")};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return vt::run_program("/usr/bin/python3", o);
}

// The 37 physical keys of a terminal type in the order the utility asks
// for them, as the generator takes them from terminfo; a key the type lacks
// gets a sequence of its own (ESC [ 9 n ~, which no type sends).
std::vector<Key> physical_keys(const std::string& term) {
    const vt::RunResult r = generator({"--physical", term});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Key> keys;
    std::istringstream in(r.out);
    int spare = 0;
    for (std::string l; std::getline(in, l);) {
        const std::size_t eq = l.find('=');
        Key k{l.substr(0, eq), unhex(l.substr(eq + 1))};
        if (k.bytes.empty())
            k.bytes = "\x1b[9" + std::to_string(spare++) + "~";
        keys.push_back(k);
    }
    EXPECT_EQ(keys.size(), 37u) << r.out;
    return keys;
}

std::string& key_of(std::vector<Key>& keys, const std::string& name) {
    for (Key& k : keys)
        if (k.name == name)
            return k.bytes;
    ADD_FAILURE() << "no key " << name;
    static std::string none;
    return none;
}

// The KEYMAP records of an installation, in key order, as hex lines.
std::vector<std::string> keymap_records(const std::string& inst) {
    return wm_engine::run_detached_at(inst, []() {
        fdb f;
        fdb_keys k;
        INIT_DKEYMAP_FDB(&f, &k);
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
            return std::string("no KEYMAP file\n");
        std::string out;
        for (const std::vector<uint8_t>& r : vt::all_records(f.req, keymap_rec::size))
            out += hex(std::string(r.begin(), r.end())) + "\n";
        FM_CLOSE(f.req, 0);
        return out;
    });
}

// The records that the generator gives for these keys, written into an
// installation of their own by vorn-load.
std::vector<std::string> generated_records(const std::string& term, const std::vector<Key>& keys) {
    std::vector<std::string> args = {"--keymap", term, "   "};
    for (const Key& k : keys)
        args.push_back(k.name + "=" + hex(k.bytes));
    const vt::RunResult g = generator(args);
    EXPECT_EQ(g.exit_code, 0) << g.err;
    wm_engine::Installation other;
    other.build();
    vt::write_file(other.dir.file("KEYMAP.rec"), g.out);
    vt::RunOptions o;
    o.args = {other.inst, other.dir.file("KEYMAP.rec")};
    const vt::RunResult l = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    EXPECT_EQ(l.exit_code, 0) << l.err;
    return keymap_records(other.inst);
}

// Two lists of records, compared record by record; a difference names the
// record and the first byte that differs.
void expect_same_records(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    EXPECT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] == want[i])
            continue;
        std::size_t at = 0;
        while (at < got[i].size() && at < want[i].size() && got[i][at] == want[i][at])
            ++at;
        ADD_FAILURE() << "record " << i << " differs from byte " << at / 2 << ":\n  written   "
                      << got[i].substr(at / 2 * 2, 40) << "\n  generated " << want[i].substr(at / 2 * 2, 40);
        return;
    }
}

// The utility in a pane of its own, on the installation.
class Dialogue {
public:
    Dialogue(const std::string& term, const wm_engine::Installation& in)
        : pane_(term, "env VORNPATH=" + in.inst + " HOME=" + in.dir.path() + " " + vt::vorn_bin() + " -k",
                in.dir.path(), 100, 30) {}

    // Waits for the text at the end of the last row, then types the bytes.
    void at(const std::string& text, const std::string& bytes) {
        ASSERT_TRUE(pane_.wait_last(text)) << "waiting for: " << text << "\n" << pane_.capture();
        pane_.send(bytes);
    }
    // Answers the prompt for a key with its bytes and the END OF ENTRY key.
    void key(const std::string& name, const std::string& bytes) {
        at("Press the following key followed by the END OF ENTRY key   " + name, bytes + " ");
    }
    void keys(const std::vector<Key>& ks, std::size_t from = 0, std::size_t to = 37) {
        for (std::size_t i = from; i < to && i < ks.size(); ++i)
            key(ks[i].name, ks[i].bytes);
    }
    bool shows(const std::string& text) { return pane_.wait_for(text); }
    void send(const std::string& bytes) { pane_.send(bytes); }
    std::string screen() { return pane_.capture(); }

private:
    Pane pane_;
};

struct Case {
    const char* term;
    bool run_now;  // answer Y to "Do you want to run VORN now?"
};

class KeyboardUtility : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (tmux_pane::tmux_path().empty())
            GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_P(KeyboardUtility, TheWholeDialogueWritesWhatTheGeneratorGives) {
    const Case c = GetParam();
    wm_engine::Installation in;
    in.build();
    std::vector<Key> keys = physical_keys(c.term);
    // ENTER on a key of its own, so that the next start shows which map it
    // reads with.
    key_of(keys, "RETURN/ENTER") = "\x1b[99~";
    {
        Dialogue d(c.term, in);
        ASSERT_TRUE(d.shows("***  VORN Keyboard Definition Utility  ***")) << d.screen();
        EXPECT_TRUE(d.shows("Terminal Type: " + std::string(c.term).substr(0, 10))) << d.screen();
        d.at("Press your END OF ENTRY key now", " ");
        d.keys(keys);
        d.at("just entered.  Is it OK to Continue? (Y or N)", "Y");
        d.at("Do you want to run VORN now? (Y or N )", c.run_now ? "Y" : "N");
        // Run now starts the engine on the system menu with the map just
        // written; its END key leaves it.
        if (c.run_now) {
            ASSERT_TRUE(d.shows("1) Demo menu")) << d.screen();
            EXPECT_TRUE(d.shows("KEYMAP: MENU ENTRY")) << d.screen();
            d.send(key_of(keys, "END"));
        }
        EXPECT_TRUE(d.shows("EXIT=0")) << d.screen();
        EXPECT_EQ(d.screen().find("Startup Failure"), std::string::npos) << d.screen();
    }
    const std::vector<std::string> written = keymap_records(in.inst);
    // 176 combinations of 37 keys: 18 groups under each map name.
    EXPECT_EQ(written.size(), 36u);
    expect_same_records(written, generated_records(c.term, keys));

    // The next start reads with the new map: ENTER is its new key, and the
    // default map's carriage return is a character again, in both maps.
    const std::string log = in.dir.file("log");
    Pane p(c.term,
           "env VORNPATH=" + in.inst + " HOME=" + in.dir.path() + " " + std::string(VORN_BIN_DIR) + "/tmdrive term " +
               log + " 2",
           in.dir.path());
    ASSERT_GE(tmux_pane::wait_lines(log, 3).size(), 3u) << p.capture();
    p.send("\r\x1b[99~\r\x1b[99~");
    const std::vector<std::string> got = tmux_pane::wait_lines(log, 8);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
              (std::vector<std::string>{"map DATA ENTRY", "C 13", "F 304", "map MENU ENTRY", "C 13", "F 304"}));
}

INSTANTIATE_TEST_SUITE_P(Types, KeyboardUtility,
                         testing::Values(Case{"xterm", true}, Case{"linux", false}, Case{"vt220", false},
                                         Case{"rxvt-unicode-256color", false}),
                         [](const testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.term;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

class KeyboardUtilityRefusals : public testing::Test {
protected:
    void SetUp() override {
        if (tmux_pane::tmux_path().empty())
            GTEST_SKIP() << "tmux is not installed";
        in.build();
        keys = physical_keys("xterm");
        key_of(keys, "TAB DOWN") = "\x1b[Z";
    }
    wm_engine::Installation in;
    std::vector<Key> keys;
};

// A key beginning with a printable character is warned about; END's and
// BACKSPACE's sequences pressed for later keys offer to end the program or
// go back; two keys alike are both asked again; a duplicate combination
// answered N ends the program without a key map.
TEST_F(KeyboardUtilityRefusals, KeysAndCombinationsThatClash) {
    const std::string bs = keys[0].bytes, end = keys[1].bytes;
    ASSERT_EQ(keys[2].name, "RETURN/ENTER");
    key_of(keys, "HOME") = "\x15";  // the same as DEL TO BEG (Ctrl-U)
    Dialogue d("xterm", in);
    d.at("Press your END OF ENTRY key now", " ");
    d.keys(keys, 0, 2);
    d.key("RETURN/ENTER", "x");
    ASSERT_TRUE(d.shows("WARNING!: The code sequence entered begins with\nan ASCII character.  If you use it here, you "
                        "cannot\nuse it in data entry.  Use it anyway? (Y or N)"))
        << d.screen();
    d.at("use it in data entry.  Use it anyway? (Y or N)", "N");
    d.key("RETURN/ENTER", "\r");
    d.key("TAB", end);
    d.at("Terminate Program? (Y or N)", "N");
    d.key("TAB", "\t");
    d.key("OPTION", keys[4].bytes);
    d.key("GO", bs);  // back to OPTION
    ASSERT_TRUE(d.shows("Re-enter 'BackSpace' to go back -- 'End' to Quit\nPress the following key followed by the END "
                        "OF ENTRY key   OPTION"))
        << d.screen();
    d.keys(keys, 4, 12);
    d.key("INSERT", key_of(keys, "DELETE"));
    d.keys(keys, 13, 37);
    d.at("just entered.  Is it OK to Continue? (Y or N)", "Y");
    ASSERT_TRUE(d.shows("ERROR: The following keys are identical\n       INSERT\n       DELETE")) << d.screen();
    d.key("INSERT", key_of(keys, "INSERT"));
    d.key("DELETE", key_of(keys, "DELETE"));
    EXPECT_TRUE(d.shows("WARNING! A duplicate keystroke combination\n         has been generated for the\n"
                        "         DEL TO BEG and HOME\n"))
        << d.screen();
    d.at("Do you want to continue? (Y or N)", "N");
    ASSERT_TRUE(d.shows("EXIT=0")) << d.screen();
    EXPECT_TRUE(d.shows("vorn: the program was ended at the user's request; no key map was defined"))
        << d.screen();
    EXPECT_EQ(keymap_records(in.inst), std::vector<std::string>{});
}

// A combination that begins another is warned about and may be kept; a
// second definition then finds the maps there, and declining to go on
// leaves them as they were.
TEST_F(KeyboardUtilityRefusals, APrefixKeptThenTheMapsFoundThere) {
    key_of(keys, "TAB DOWN") = "\x1b[3";  // the beginning of DELETE
    {
        Dialogue d("xterm", in);
        d.at("Press your END OF ENTRY key now", " ");
        d.keys(keys);
        d.at("just entered.  Is it OK to Continue? (Y or N)", "Y");
        EXPECT_TRUE(d.shows("WARNING! One of these VORN options\nbegins with a key code sequence that is\n")) << d.screen();
        EXPECT_TRUE(d.shows("ignored by VORN to resolve the conflict\n    DELETE CHAR\n    TAB DOWN\n")) << d.screen();
        d.at("Do you want to continue? (Y or N)", "Y");
        d.at("Do you want to run VORN now? (Y or N )", "N");
        ASSERT_TRUE(d.shows("EXIT=0")) << d.screen();
    }
    const std::vector<std::string> written = keymap_records(in.inst);
    ASSERT_EQ(written.size(), 36u);
    for (const bool delete_them : {false, true}) {
        Dialogue d("xterm", in);
        EXPECT_TRUE(d.shows("WARNING!  Keyboard maps for this Terminal and User\n"
                            "          ALREADY EXIST and will be OVERWRITTEN!"))
            << d.screen();
        d.at("Do you wish to delete existing keymaps? (Y or N)", delete_them ? "Y" : "N");
        if (delete_them) {
            EXPECT_TRUE(d.shows("Deleting existing keymaps for this terminal ...")) << d.screen();
        }
        d.at("Do you wish to Continue? (Y or N)", "N");
        ASSERT_TRUE(d.shows("EXIT=0")) << d.screen();
        EXPECT_EQ(keymap_records(in.inst), delete_them ? std::vector<std::string>{} : written);
    }
}

}  // namespace
