// The curses terminal and the window manager's start-up through a real
// terminal: the test driver (tmdrive) and the engine run in tmux with
// TERM=xterm and TERM=vt100, keys are sent with send-keys and the screen is
// read back with capture-pane.  Every test runs its own tmux server (its own
// socket), so the tests run in parallel, and every wait has a time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/present/tmux_pane.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using tmux_pane::tmux_path;
using tmux_pane::wait_lines;
using Tmux = tmux_pane::Pane;

std::string driver() { return std::string(VORN_BIN_DIR) + "/tmdrive"; }

using tmux_pane::authored_keys;

std::string rows_file(const vt::TempDir& dir, const std::vector<std::pair<int, std::string>>& keys) {
    std::string text;
    for (const auto& [code, seq] : keys) {
        text += std::to_string(code);
        for (unsigned char c : seq)
            text += " " + std::to_string(c);
        text += "\n";
    }
    const std::string path = dir.file("rows");
    vt::write_file(path, text);
    return path;
}

class Terminal : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (tmux_path().empty())
            GTEST_SKIP() << "tmux is not installed";
    }
};

// ---------------------------------------------------------------------------
// Keys.
// ---------------------------------------------------------------------------

TEST_P(Terminal, EveryAuthoredKeyArrivesAsItsCode) {
    const std::string term = GetParam();
    for (const char* map : {"DATA ENTRY", "MENU ENTRY"}) {
        const auto keys = authored_keys(term, map);
        ASSERT_GT(keys.size(), 100u) << term << " " << map;
        vt::TempDir dir;
        const std::string log = dir.file("log");
        Tmux tm(term, driver() + " keys " + log + " " + rows_file(dir, keys) + " " + std::to_string(keys.size()),
                dir.path());
        ASSERT_EQ(wait_lines(log, 1).size(), 1u);
        // Sent in pieces: there is no time limit between the bytes of a
        // sequence, and a terminal node ends a match at once.
        std::string batch;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            batch += keys[i].second;
            if (i % 16 == 15 || i + 1 == keys.size()) {
                tm.send(batch);
                batch.clear();
            }
        }
        const auto lines = wait_lines(log, keys.size() + 2);
        ASSERT_EQ(lines.size(), keys.size() + 2) << term << " " << map;
        EXPECT_EQ(lines.back(), "level 1");
        for (std::size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(lines[i + 1], "F " + std::to_string(keys[i].first))
                << term << " " << map << " key " << i << " sequence of " << keys[i].second.size() << " bytes";
    }
}

TEST_P(Terminal, UnknownSequencesAndPrefixes) {
    const std::string term = GetParam();
    vt::TempDir dir;
    const std::string log = dir.file("log");
    // ESC O is a key and a prefix of ESC O P: the shorter always wins.
    const std::vector<std::pair<int, std::string>> keys = {
        {20002, "\x1b[A"}, {20003, "\x1b[B"}, {300, "\x1bO"}, {301, "\x1bOP"}, {302, "\x1b[A"}};
    Tmux tm(term, driver() + " keys " + log + " " + rows_file(dir, keys) + " 6", dir.path());
    ASSERT_EQ(wait_lines(log, 1).size(), 1u);
    tm.send("\x1b[C" "x" "\x1bOP" "\x1b[A" "\x1b[B");
    EXPECT_EQ(wait_lines(log, 8), (std::vector<std::string>{wait_lines(log, 1)[0], "C 0", "C 120", "F 300", "C 80",
                                                             "F 20002", "F 20003", "level 1"}));
}

// The suspend key's signal in a process that does not lead its process
// group only moves to a new line; a terminate request ends the level that
// reads the keys with 24, and the terminal is ended in order.
TEST_P(Terminal, StopAndTerminateRequests) {
    const std::string term = GetParam();
    vt::TempDir dir;
    const std::string log = dir.file("log");
    Tmux tm(term, driver() + " keys " + log + " " + rows_file(dir, {{304, "\r"}}) + " 5", dir.path());
    const auto first = wait_lines(log, 1);
    ASSERT_EQ(first.size(), 1u);
    const int pid = std::atoi(first[0].c_str() + 6);
    ASSERT_GT(pid, 0);
    tm.send("\r");
    ASSERT_EQ(wait_lines(log, 2).size(), 2u);
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tm.send("\r");
    ASSERT_EQ(wait_lines(log, 3).size(), 3u) << "the driver was stopped";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(wait_lines(log, 4), (std::vector<std::string>{first[0], "F 304", "F 304", "level 24"}));
    EXPECT_TRUE(tm.wait_for("EXIT=0")) << tm.capture();
}

TEST_P(Terminal, TheTimeOutAndTheWakeUpSignal) {
    const std::string term = GetParam();
    vt::TempDir dir;
    const std::string log = dir.file("log");
    Tmux tm(term, driver() + " timeout " + log + " " + rows_file(dir, {{304, "\r"}}) + " 1", dir.path());
    const auto first = wait_lines(log, 2, 10);
    ASSERT_EQ(first.size(), 2u);
    int key = 0, type = 0;
    long ms = 0;
    ASSERT_EQ(std::sscanf(first[1].c_str(), "K %d %d %ld", &key, &type, &ms), 3) << first[1];
    EXPECT_EQ(key, 272);
    EXPECT_EQ(type, 1);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
    // The second request has no time-out: SIGUSR2 wakes it with the same key.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int pid = std::atoi(first[0].c_str() + 6);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGUSR2), 0);
    const auto second = wait_lines(log, 3, 10);
    ASSERT_EQ(second.size(), 3u);
    ASSERT_EQ(std::sscanf(second[2].c_str(), "K %d %d %ld", &key, &type, &ms), 3) << second[2];
    EXPECT_EQ(key, 272);
    EXPECT_EQ(type, 1);
}

// ---------------------------------------------------------------------------
// The screen.
// ---------------------------------------------------------------------------

TEST_P(Terminal, RowsRunsAndBoxesOnTheScreen) {
    const std::string term = GetParam();
    vt::TempDir dir;
    // The terminal's graphic characters in its alternate set: tmux shows
    // them as line-drawing characters.
    vt::write_file(dir.file(term + ".gdef"), "lkmjxqvwutna");
    chmod(dir.file(term + ".gdef").c_str(), 0644);
    const std::string log = dir.file("log");
    Tmux tm(term, driver() + " screen " + log, dir.path());
    ASSERT_EQ(wait_lines(log, 1).size(), 1u);
    ASSERT_TRUE(tm.wait_for("inside3"));
    // The plain capture shows the alternate set's letters; with escapes the
    // shift into the alternate set (SO) and out of it (SI) shows too.
    const std::vector<std::string> want = {
        "Plain text",
        "Bold Rev Under Blink",
        "Fill: aaaaend",
        std::string(74, ' ') + "012345",
        " lqqqqqqqwqqqqqqqk",
        " x       x       x",
        " x   lqqqnqqqk   x",
        " mqqqnqqqvqqqnqqqj",
        "     x       x",
        "     mqqqqqqqj",
        "",
        " lqqqqqqqk",
        " xinside1x",
        " xinside2x",
        " xinside3x",
        " mqqqqqqqj",
    };
    std::vector<std::string> got = tm.rows();
    got.resize(want.size());
    for (std::string& r : got)
        r.erase(r.find_last_not_of(' ') + 1);
    EXPECT_EQ(got, want) << tm.capture();

    const std::string esc = tm.capture(true);
    EXPECT_NE(esc.find("\x1b[1mBold"), std::string::npos) << esc;
    EXPECT_NE(esc.find("\x1b[7mRev"), std::string::npos) << esc;
    EXPECT_NE(esc.find("\x1b[4mUnder"), std::string::npos) << esc;
    EXPECT_NE(esc.find("\x1b[5mBlink"), std::string::npos) << esc;
    EXPECT_NE(esc.find("Fill: \x0e" "aaaa\x0f" "end"), std::string::npos) << esc;
    EXPECT_NE(esc.find("\x0elqqqqqqqwqqqqqqqk"), std::string::npos) << esc;
    EXPECT_NE(esc.find("\x0ex\x0finside1\x0ex"), std::string::npos) << esc;

    // The rows 13 to 15 shifted up by one; the box is gone with the request.
    tm.send("x");
    ASSERT_EQ(wait_lines(log, 2).size(), 2u);
    ASSERT_TRUE(tm.wait_for("  inside2\n  inside3\n\n"));
    tm.send("x");
    EXPECT_TRUE(tm.wait_for("EXIT=0"));
}

// ---------------------------------------------------------------------------
// Field editing and macros.
// ---------------------------------------------------------------------------

struct EditStep {
    const char* name;
    std::string keys;  // sent together; ends with a function key the driver logs
    std::string want;  // the logged line
};

void run_edit(const std::string& term, const std::vector<EditStep>& steps, const vt::TempDir& dir) {
    const std::string log = dir.file("log");
    unlink(log.c_str());  // a log of an earlier run in the directory
    std::vector<std::pair<int, std::string>> keys = authored_keys(term, "DATA ENTRY");
    Tmux tm(term, driver() + " edit " + log + " " + rows_file(dir, keys), dir.path());
    ASSERT_EQ(wait_lines(log, 1).size(), 1u);
    std::size_t n = 1;
    for (const EditStep& s : steps) {
        tm.send(s.keys);
        ++n;
        const auto lines = wait_lines(log, n);
        ASSERT_EQ(lines.size(), n) << s.name << "\n" << tm.capture();
        EXPECT_EQ(lines[n - 1], s.want) << s.name;
    }
    EXPECT_TRUE(tm.wait_for("EXIT=0")) << tm.capture();
}

// The keys of the xterm and vt100 maps used below.
std::map<std::string, std::string> edit_keys(const std::string& term) {
    std::map<std::string, std::string> k;
    const std::map<int, std::string> names = {
        {304, "ENTER"},       {274, "END"},      {20000, "TAB"},         {20001, "BACK TAB"},
        {20002, "UP"},        {20003, "DOWN"},        {20004, "LEFT"},   {20005, "RIGHT"},   {20006, "INSERT"},      {20007, "BACKSPACE"},
        {20008, "DEL TO BEG"}, {20009, "DEL END"}, {20011, "MOVE TO END"}, {20014, "DELETE CHAR"},
        {20015, "CUT"},       {20016, "PASTE"},  {20020, "MACRO"},       {20025, "HOME"},
        {263, "SPLIT"},       {5, "OPTION 5"}};
    for (const auto& [code, seq] : authored_keys(term, "DATA ENTRY"))
        if (auto it = names.find(code); it != names.end() && k.count(it->second) == 0)
            k[it->second] = seq;
    return k;
}

std::string fields(const std::string& a, int ca, const std::string& b, int cb, const std::string& c, int cc) {
    return " |" + a + "|" + std::to_string(ca) + " |" + b + "|" + std::to_string(cb) + " |" + c + "|" +
           std::to_string(cc);
}

TEST_P(Terminal, FieldEditing) {
    const std::string term = GetParam();
    auto k = edit_keys(term);
    for (const char* need : {"ENTER", "END", "TAB", "BACK TAB", "LEFT", "RIGHT", "UP", "BACKSPACE", "DEL TO BEG",
                             "MOVE TO END", "CUT", "PASTE"})
        ASSERT_EQ(k.count(need), 1u) << term << " has no " << need;
    const std::string E = k["ENTER"];
    // The vt100 map has no INSERT, DELETE CHAR, HOME or DEL END ITEM key.
    const bool full = k.count("INSERT") && k.count("DELETE CHAR") && k.count("HOME") && k.count("DEL END");
    std::vector<EditStep> steps;
    if (full) {
        steps = {
            {"typing", "hello" + E, "K 304 3 15" + fields("hello     ", 1, "     ", 0, "     ", 0)},
            {"insert", k["LEFT"] + k["LEFT"] + k["INSERT"] + "X" + E,
             "K 304 3 14" + fields("helXlo    ", 1, "     ", 0, "     ", 0)},
            {"delete char", k["DELETE CHAR"] + E, "K 304 3 14" + fields("helXo     ", 1, "     ", 0, "     ", 0)},
            {"tab and the upper-case field", k["TAB"] + "ab1" + E,
             "K 304 4 13" + fields("helXo     ", 1, "AB1  ", 1, "     ", 0)},
            {"the last cell moves to the next field", "cd" + E,
             "K 304 5 10" + fields("helXo     ", 1, "AB1CD", 1, "     ", 0)},
            {"del to beg", k["UP"] + k["UP"] + k["RIGHT"] + k["RIGHT"] + k["RIGHT"] + k["DEL TO BEG"] + E,
             "K 304 3 10" + fields("Xo        ", 1, "AB1CD", 1, "     ", 0)},
            {"typing on a label moves to the field first", k["UP"] + "z" + E,
             "K 304 3 11" + fields("zo        ", 1, "AB1CD", 1, "     ", 0)},
            {"backspace", k["BACKSPACE"] + E, "K 304 3 10" + fields("o         ", 1, "AB1CD", 1, "     ", 0)},
            {"an unknown sequence is dropped", "\x1b[Zq" + E,
             "K 304 3 11" + fields("q         ", 1, "AB1CD", 1, "     ", 0)},
            {"move to end", "rs" + k["HOME"] + k["MOVE TO END"] + E,
             "K 304 3 13" + fields("qrs       ", 1, "AB1CD", 1, "     ", 0)},
            {"move to end again goes to the last cell", k["MOVE TO END"] + E,
             "K 304 3 19" + fields("qrs       ", 1, "AB1CD", 1, "     ", 0)},
            {"cut, then paste into the next field",
             k["HOME"] + k["CUT"] + k["TAB"] + k["DEL END"] + k["PASTE"] + E,
             "K 304 4 10" + fields("qrs       ", 1, "qrs  ", 1, "     ", 0)},
            {"back tab from the first cell goes to the previous field", k["TAB"] + k["BACK TAB"] + E,
             "K 304 4 10" + fields("qrs       ", 1, "qrs  ", 1, "     ", 0)},
            {"del end item", k["RIGHT"] + k["DEL END"] + E,
             "K 304 4 11" + fields("qrs       ", 1, "q    ", 1, "     ", 0)},
        };
        if (k.count("SPLIT")) {
            // SPLIT is taken only on an editable cell; elsewhere it rings the bell.
            steps.push_back({"split off a field is not returned", k["UP"] + k["UP"] + k["SPLIT"] + E,
                             "K 304 2 11" + fields("qrs       ", 1, "q    ", 1, "     ", 0)});
            steps.push_back({"split on a field is returned", k["DOWN"] + k["SPLIT"],
                             "K 263 3 11" + fields("qrs       ", 1, "q    ", 1, "     ", 0)});
            steps.push_back({"end", k["END"], "K 274 3 11" + fields("qrs       ", 1, "q    ", 1, "     ", 0)});
        } else {
            steps.push_back({"end", k["END"], "K 274 4 11" + fields("qrs       ", 1, "q    ", 1, "     ", 0)});
        }
    } else {
        const std::string L = k["LEFT"];
        steps = {
            {"typing", "hello" + E, "K 304 3 15" + fields("hello     ", 1, "     ", 0, "     ", 0)},
            {"tab and the upper-case field", k["TAB"] + "ab1" + E,
             "K 304 4 13" + fields("hello     ", 1, "AB1  ", 1, "     ", 0)},
            {"the last cell moves to the next field", "cd" + E,
             "K 304 5 10" + fields("hello     ", 1, "AB1CD", 1, "     ", 0)},
            {"del to beg", k["UP"] + k["UP"] + k["RIGHT"] + k["RIGHT"] + k["RIGHT"] + k["DEL TO BEG"] + E,
             "K 304 3 10" + fields("lo        ", 1, "AB1CD", 1, "     ", 0)},
            {"typing on a label moves to the field first", k["UP"] + "z" + E,
             "K 304 3 11" + fields("zo        ", 1, "AB1CD", 1, "     ", 0)},
            {"backspace", k["BACKSPACE"] + E, "K 304 3 10" + fields("o         ", 1, "AB1CD", 1, "     ", 0)},
            {"an unknown sequence is dropped", "\x1b[Zq" + E,
             "K 304 3 11" + fields("q         ", 1, "AB1CD", 1, "     ", 0)},
            {"move to end", "rs" + L + L + L + k["MOVE TO END"] + E,
             "K 304 3 13" + fields("qrs       ", 1, "AB1CD", 1, "     ", 0)},
            {"move to end again goes to the last cell", k["MOVE TO END"] + E,
             "K 304 3 19" + fields("qrs       ", 1, "AB1CD", 1, "     ", 0)},
            {"cut, then paste over the next field", L + L + L + L + L + L + L + L + L + k["CUT"] + k["TAB"] +
                                                        k["PASTE"] + E,
             "K 304 4 10" + fields("qrs       ", 1, "qrs  ", 1, "     ", 0)},
            {"back tab from the first cell goes to the previous field", k["TAB"] + k["BACK TAB"] + E,
             "K 304 4 10" + fields("qrs       ", 1, "qrs  ", 1, "     ", 0)},
            {"end", k["END"], "K 274 4 10" + fields("qrs       ", 1, "qrs  ", 1, "     ", 0)},
        };
    }
    vt::TempDir dir;
    run_edit(term, steps, dir);
}

TEST_P(Terminal, AMacroRecordedAndPlayedBack) {
    const std::string term = GetParam();
    auto k = edit_keys(term);
    ASSERT_EQ(k.count("MACRO"), 1u);
    ASSERT_EQ(k.count("OPTION 5"), 1u);
    const std::string E = k["ENTER"];
    vt::TempDir dir;
    // Recorded: six characters and ENTER, more than one block of steps.
    // While it is recorded the keys work as usual.
    run_edit(term,
             {{"recording", k["MACRO"] + k["OPTION 5"] + "abcdef" + E,
               "K 304 3 16" + fields("abcdef    ", 1, "     ", 0, "     ", 0)},
              {"played", k["MACRO"] + k["OPTION 5"], "K 304 4 12" + fields("abcdefabcd", 1, "EF   ", 1, "     ", 0)},
              // MACRO and then a character abandons the definition: the
              // character is not typed and macro 5 stays as it was.
              {"abandoned", k["MACRO"] + "x" + "y" + E, "K 304 4 13" + fields("abcdefabcd", 1, "EFY  ", 1, "     ", 0)},
              {"end", k["END"], "K 274 4 13" + fields("abcdefabcd", 1, "EFY  ", 1, "     ", 0)}},
             dir);
    const std::string saved = vt::read_file(dir.file(".vorn_mac"));
    EXPECT_EQ(saved, "!  Define Macro Number 5\n##MACRO 5\nabcdef\n#ENTER\n##END MACRO\n");
    // A new run reads the macro back and plays the same keys.
    run_edit(term,
             {{"played in the next run", k["OPTION 5"], "K 304 3 16" + fields("abcdef    ", 1, "     ", 0, "     ", 0)},
              {"end", k["END"], "K 274 3 16" + fields("abcdef    ", 1, "     ", 0, "     ", 0)}},
             dir);
}

INSTANTIATE_TEST_SUITE_P(Types, Terminal, testing::Values("xterm", "vt100"),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
