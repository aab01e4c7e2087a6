// The base installation of System Administration (sysdata/0SA/*.rec): the
// files name their layouts and fields, the records refer to one another
// consistently, the system directory covers the system files, and the
// default key maps are usable by the key trie (every sequence reachable,
// none hidden behind another); and every process that the tree ships, of
// the system applications and of the demo, has a compile stamp of its own.
//
// The text files are read here with a small reader of this test's own, so
// that a mistake in the installation tool's parser cannot hide a mistake
// in the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dict/layouts.h"
#include "tests/support/test_support.h"

namespace {

struct rec_text {
    int line = 0;
    std::map<std::string, std::string> val;
    bool has(const std::string& f) const { return val.count(f) != 0; }
    std::string get(const std::string& f) const {
        auto it = val.find(f);
        return it == val.end() ? std::string() : it->second;
    }
};

struct rec_file {
    std::string path;
    std::string layout;
    std::string ap, ver;  // a design file's application and version: "file PROCESS 0LA 00"
    std::vector<rec_text> recs;
    std::vector<std::string> errors;
};

// Splits a line into words: bare words, or quoted texts with their escapes
// resolved; "#" outside quotes ends the line.
bool split(const std::string& line, std::vector<std::string>& words) {
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string w;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    w += d;
                    continue;
                }
                if (i >= line.size())
                    return false;
                char e = line[i++];
                switch (e) {
                case '"': w += '"'; break;
                case '\\': w += '\\'; break;
                case 't': w += '\t'; break;
                case 'n': w += '\n'; break;
                case 'e': w += '\x1b'; break;
                case 'x':
                    if (i + 2 > line.size())
                        return false;
                    w += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                    i += 2;
                    break;
                default: return false;
                }
            }
            if (!closed)
                return false;
            words.push_back(w);
        } else {
            std::string w;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#' && line[i] != '"')
                w += line[i++];
            words.push_back(w);
        }
    }
    return true;
}

rec_file read_rec(const std::string& path) {
    rec_file rf;
    rf.path = path;
    std::string text = vt::read_file(path);
    std::size_t pos = 0;
    int no = 0;
    auto err = [&](const std::string& m) { rf.errors.push_back(path + ":" + std::to_string(no) + ": " + m); };
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        ++no;
        std::vector<std::string> w;
        if (!split(line, w)) {
            err("bad quoting");
            continue;
        }
        if (w.empty())
            continue;
        if (rf.layout.empty()) {
            if ((w.size() != 2 && w.size() != 4) || w[0] != "file") {
                err("the first statement must be: file NAME [AP VER]");
            } else {
                rf.layout = w[1];
                if (w.size() == 4) {
                    rf.ap = w[2];
                    rf.ver = w[3];
                }
            }
            continue;
        }
        if (w.size() == 1 && w[0] == "record") {
            rf.recs.push_back(rec_text{no, {}});
            continue;
        }
        if (w.size() != 2 || rf.recs.empty()) {
            err("expected: field value");
            continue;
        }
        if (!rf.recs.back().val.emplace(w[0], w[1]).second)
            err("field given twice: " + w[0]);
    }
    return rf;
}

std::string sysdata(const std::string& name) { return std::string(VORN_SOURCE_DIR) + "/sysdata/0SA/" + name; }

std::vector<std::string> rec_names() {
    std::vector<std::string> out;
    DIR* d = opendir(sysdata("").c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".rec")
            out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

const rec_file& loaded(const std::string& layout) {
    static std::map<std::string, rec_file> cache;
    auto it = cache.find(layout);
    if (it == cache.end())
        it = cache.emplace(layout, read_rec(sysdata(layout + ".rec"))).first;
    return it->second;
}

// Every file of the base installation reads, names the layout of its own
// file name, and gives only fields of that layout with values that fit.
TEST(BaseInstallation, FilesNameTheirLayoutsAndFields) {
    std::vector<std::string> names = rec_names();
    for (const char* must : {"USER.rec", "PASSWD.rec", "APPL.rec", "SYSPARM.rec", "DATABASE.rec", "SYSDIR.rec",
                             "SYSDFLT.rec", "DFLTMAP.rec"})
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        const rec_file& rf = loaded(n.substr(0, n.size() - 4));
        for (const std::string& e : rf.errors)
            ADD_FAILURE() << e;
        EXPECT_EQ(rf.layout + ".rec", n);
        const LayoutDef* l = rec_layout(rf.layout);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->ap, "0SA");
        for (const rec_text& r : rf.recs)
            for (const auto& [field, value] : r.val) {
                const FieldDef* f = rec_field(*l, field);
                if (f == nullptr) {
                    ADD_FAILURE() << n << ":" << r.line << ": unknown field " << field;
                    continue;
                }
                if (f->kind == FieldKind::Text) {
                    EXPECT_LE(value.size(), f->len) << n << ":" << r.line << ": " << field;
                }
                if (f->kind == FieldKind::Bytes) {
                    std::string hex;
                    for (char c : value)
                        if (c != ' ')
                            hex += c;
                    EXPECT_TRUE(hex.size() % 2 == 0 && hex.size() / 2 <= f->len &&
                                std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                        << n << ":" << r.line << ": " << field;
                }
            }
    }
    EXPECT_TRUE(loaded("USER").recs.empty());
    EXPECT_TRUE(loaded("PASSWD").recs.empty());
}

// The records of a new installation leave the display defaults unset: a
// one-byte number of a display-default block is unset only at 255, and a
// field that is not given is 0.
TEST(BaseInstallation, DisplayDefaultsAreUnset) {
    for (const std::string& n : rec_names()) {
        const rec_file& rf = loaded(n.substr(0, n.size() - 4));
        const LayoutDef* l = rec_layout(rf.layout);
        if (l == nullptr || rec_field(*l, "disp1_num1") == nullptr)
            continue;
        for (const rec_text& r : rf.recs)
            for (const char* f : {"disp1_num1", "disp1_num2", "disp2_num1", "disp2_num2"})
                EXPECT_EQ(r.get(f), "255") << n << ":" << r.line << ": " << f;
    }
}

TEST(BaseInstallation, RecordsReferToOneAnother) {
    // The register holds the system applications in their base version.
    std::map<std::string, std::string> apps;
    for (const rec_text& r : loaded("APPL").recs) {
        EXPECT_EQ(r.get("ver"), "00");
        EXPECT_TRUE(apps.emplace(r.get("ap"), r.get("name")).second) << r.get("ap");
        EXPECT_EQ(r.get("created_day"), r.get("copy_day"));
        EXPECT_EQ(r.get("created_hund"), r.get("copy_hund"));
    }
    EXPECT_EQ(apps, (std::map<std::string, std::string>{{"0AD", "Application Design"},
                                                         {"0DB", "Database Management"},
                                                         {"0LA", "Vorn Runtime"},
                                                         {"0SA", "System Administration"}}));

    // One parameter record; its option menu is a Menu process of a
    // registered application in a database that exists.
    const auto& sp = loaded("SYSPARM").recs;
    ASSERT_EQ(sp.size(), 1u);
    EXPECT_EQ(sp[0].get("menu_ptype"), "1");
    EXPECT_EQ(apps.count(sp[0].get("menu_ap")), 1u);
    EXPECT_EQ(apps.count(sp[0].get("hook_ap")), 1u);
    EXPECT_FALSE(sp[0].get("start_hook").empty());
    EXPECT_FALSE(sp[0].get("exit_hook").empty());
    std::map<std::string, const rec_text*> dbs;
    for (const rec_text& r : loaded("DATABASE").recs)
        EXPECT_TRUE(dbs.emplace(r.get("db"), &r).second) << r.get("db");
    ASSERT_EQ(dbs.count(sp[0].get("menu_db")), 1u);

    // Every database names a native group that exists.
    std::map<std::string, std::string> groups;
    for (const rec_text& r : loaded("SYSDFLT").recs)
        groups[r.get("name")] = r.get("fms_no");
    for (const auto& [id, r] : dbs) {
        SCOPED_TRACE(id);
        EXPECT_EQ(apps.count(r->get("ap")), 1u);
        EXPECT_EQ(r->get("ver"), "00");
        ASSERT_EQ(groups.count(r->get("fms_group")), 1u) << r->get("fms_group");
        EXPECT_EQ(groups[r->get("fms_group")], "1");
    }
}

// The file manager looks a System Administration file up in the system
// directory under (blank database, "0SA", blank version, name); without an
// entry the open fails, and an entry whose stamp is unknown makes every
// open verify a structure that a new installation does not have.
TEST(BaseInstallation, SystemDirectoryCoversTheSystemFiles) {
    std::set<std::string> entries;
    for (const rec_text& r : loaded("SYSDIR").recs) {
        SCOPED_TRACE(r.get("name"));
        EXPECT_FALSE(r.has("db"));
        EXPECT_FALSE(r.has("ver"));
        EXPECT_EQ(r.get("ap"), "0SA");
        EXPECT_EQ(r.get("fms_no"), "1");
        EXPECT_EQ(r.get("verify"), "0");
        EXPECT_FALSE(r.has("fms_path"));
        EXPECT_FALSE(r.has("link_db"));
        for (const char* s : {"stamp_date", "stamp_time"}) {
            ASSERT_TRUE(r.has(s)) << s;
            long long v = std::stoll(r.get(s));
            EXPECT_GT(v, 0) << s;
            EXPECT_LT(v, 0xFFFFFFFFLL) << s;
        }
        EXPECT_TRUE(entries.insert(r.get("name")).second) << "entry twice";
    }
    EXPECT_EQ(entries.count("SYSDIR"), 0u);
    std::vector<std::string> want{"KEYMAP"};  // written by the keyboard definition utility
    for (const std::string& n : rec_names())
        if (n != "SYSDIR.rec")
            want.push_back(n.substr(0, n.size() - 4));
    for (const std::string& w : want)
        EXPECT_EQ(entries.count(w), 1u) << w;
}

// ---------------------------------------------------------------------------
// Compile stamps of the shipped processes.
// ---------------------------------------------------------------------------

// A process's module file is named from its compile stamp {day number,
// hundredths of the day} alone, the day counted modulo 36500: two processes
// of one application version whose stamps agree there would scratch each
// other's module at every run.  So every process the tree ships gives its
// stamp, with hundredths within the day, and no two of one application
// version share one.
TEST(ShippedProcesses, EachHasACompileStampOfItsOwn) {
    namespace fs = std::filesystem;
    struct seen {
        std::string where;  // file:line
        std::string name;
    };
    std::map<std::string, std::map<std::pair<long long, long long>, seen>> stamps;  // "AP VER" -> stamp -> process
    std::size_t processes = 0;
    for (const char* top : {"sysdata", "demo"}) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(std::string(VORN_SOURCE_DIR) + "/" + top)) {
            if (!e.is_regular_file() || e.path().extension() != ".rec")
                continue;
            const rec_file rf = read_rec(e.path().string());
            if (rf.layout != "PROCESS")
                continue;
            for (const std::string& err : rf.errors)
                ADD_FAILURE() << err;
            EXPECT_EQ(rf.ap.size(), 3u) << rf.path;
            EXPECT_EQ(rf.ver.size(), 2u) << rf.path;
            for (const rec_text& r : rf.recs) {
                ++processes;
                const std::string where = fs::relative(rf.path, VORN_SOURCE_DIR).string() + ":" + std::to_string(r.line);
                const std::string name = r.get("name");
                if (!r.has("stamp_day") || !r.has("stamp_hund")) {
                    ADD_FAILURE() << where << ": process " << name << " gives no compile stamp";
                    continue;
                }
                const long long day = std::stoll(r.get("stamp_day")), hund = std::stoll(r.get("stamp_hund"));
                EXPECT_LT(hund, 8640000) << where << ": " << name << ": hundredths beyond the day";
                const auto [it, fresh] = stamps[rf.ap + " " + rf.ver].emplace(std::pair{day % 36500, hund}, seen{where, name});
                EXPECT_TRUE(fresh) << where << ": process " << name << " has the module file name of process "
                                   << it->second.name << " (" << it->second.where << ")";
            }
        }
    }
    // The system applications' processes and the demo's.
    EXPECT_GE(processes, 13u);
    for (const char* app : {"0SA 00", "0AD 00", "0LA 00", "DEM 01"})
        EXPECT_EQ(stamps.count(app), 1u) << app;
}

// ---------------------------------------------------------------------------
// Default key maps.
// ---------------------------------------------------------------------------

struct key_def {
    int code;
    std::vector<uint16_t> seq;
    int line;
};

std::vector<uint16_t> decode_seq(const std::string& v) {
    std::string hex;
    for (char c : v)
        if (c != ' ')
            hex += c;
    std::vector<uint16_t> out;
    for (std::size_t i = 0; i + 3 < hex.size(); i += 4) {
        uint16_t lo = static_cast<uint16_t>(std::stoi(hex.substr(i, 2), nullptr, 16));
        uint16_t hi = static_cast<uint16_t>(std::stoi(hex.substr(i + 2, 2), nullptr, 16));
        uint16_t v16 = static_cast<uint16_t>(lo | (hi << 8));
        if (v16 == 0xFFFF)
            break;
        out.push_back(v16);
    }
    return out;
}

// The maps of the file, by terminal type and map name, as the window
// manager gathers them: the records of one map in group order, each
// contributing its codes up to the first unused slot.
std::map<std::string, std::map<std::string, std::vector<key_def>>> key_maps() {
    std::map<std::string, std::map<std::string, std::vector<key_def>>> maps;
    std::map<std::pair<std::string, std::string>, int> last_group;
    for (const rec_text& r : loaded("DFLTMAP").recs) {
        std::string term = r.get("terminal"), name = r.get("map_name");
        EXPECT_FALSE(r.has("user_id")) << r.line << ": a default map belongs to the terminal type";
        int g = std::stoi(r.get("group"));
        int& last = last_group[{term, name}];
        EXPECT_EQ(g, last + 1) << r.line << ": groups run 1, 2, 3 ...";
        last = g;
        bool ended = false;
        for (int i = 1; i <= 10; ++i) {
            std::string c = "code_" + std::to_string(i), s = "seq_" + std::to_string(i);
            EXPECT_TRUE(r.has(c)) << r.line << ": " << c << " not given (it would be OPTION 0)";
            int code = r.has(c) ? std::stoi(r.get(c)) : 0;
            if (code < 0) {
                ended = true;
                EXPECT_FALSE(r.has(s)) << r.line;
                continue;
            }
            EXPECT_FALSE(ended) << r.line << ": a code after an unused slot is never loaded";
            std::string raw = r.get(s);
            std::vector<uint16_t> seq = decode_seq(raw);
            std::string hex;
            for (char ch : raw)
                if (ch != ' ')
                    hex += ch;
            EXPECT_TRUE(seq.size() == 25 || hex.size() == seq.size() * 4 + 4)
                << r.line << ": " << s << " must end with ffff";
            maps[term][name].push_back({code, seq, r.line});
        }
    }
    return maps;
}

// The terminal types that the installation serves: one graphic-character
// file each (sysdata/gdef/TYPE.gdef), and a default key map named by the
// first ten characters of the type.
std::set<std::string> authored_types() {
    std::set<std::string> types;
    for (const auto& e : std::filesystem::directory_iterator(std::string(VORN_SOURCE_DIR) + "/sysdata/gdef"))
        if (e.path().extension() == ".gdef")
            types.insert(e.path().stem().string());
    return types;
}

TEST(BaseInstallation, EveryTerminalTypeHasItsGraphicCharacters) {
    const std::set<std::string> types = authored_types();
    for (const char* t : {"xterm", "xterm-256color", "tmux-256color", "screen-256color", "screen", "linux",
                          "rxvt-unicode-256color", "vt100", "vt220"})
        EXPECT_EQ(types.count(t), 1u) << t;
    for (const std::string& t : types) {
        // The twelve entries of the table, each a line-drawing character of
        // the type's alternate set.
        const std::string g = vt::read_file(std::string(VORN_SOURCE_DIR) + "/sysdata/gdef/" + t + ".gdef");
        EXPECT_EQ(g.size(), 12u) << t;
        EXPECT_EQ(g.find_first_of(std::string("\n\0", 2)), std::string::npos) << t;
    }
}

TEST(BaseInstallation, DefaultKeyMapsServeTheTerminalTypes) {
    auto maps = key_maps();
    std::set<std::string> names;
    for (const std::string& t : authored_types())
        names.insert(t.substr(0, 10));
    for (const std::string& term : names) {
        SCOPED_TRACE(term);
        ASSERT_EQ(maps.count(term), 1u);
        auto& both = maps[term];
        ASSERT_EQ(both.count("MENU ENTRY"), 1u);
        ASSERT_EQ(both.count("DATA ENTRY"), 1u);
        const auto& menu = both["MENU ENTRY"];
        const auto& data = both["DATA ENTRY"];
        ASSERT_EQ(menu.size(), data.size());
        for (std::size_t i = 0; i < menu.size(); ++i)
            EXPECT_TRUE(menu[i].code == data[i].code && menu[i].seq == data[i].seq) << "line " << data[i].line;

        std::set<int> codes;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const key_def& a = data[i];
            codes.insert(a.code);
            EXPECT_FALSE(a.seq.empty()) << "line " << a.line;
            EXPECT_LE(a.seq.size(), 25u) << "line " << a.line;
            // The trie stops at the first complete sequence: a sequence
            // that begins another hides it, and a repeated one is dropped.
            for (std::size_t j = 0; j < i; ++j) {
                const key_def& b = data[j];
                std::size_t n = std::min(a.seq.size(), b.seq.size());
                EXPECT_FALSE(std::equal(a.seq.begin(), a.seq.begin() + static_cast<long>(n), b.seq.begin()))
                    << "lines " << b.line << " and " << a.line << ": one sequence begins the other";
            }
        }
        // What every terminal needs: ENTER, CANCEL, END, HELP ON ITEM, the
        // cursor and editing keys, and OPTION 0 to 99.
        for (int c : {304, 278, 274, 276, 20000, 20001, 20002, 20003, 20004, 20005, 20007, 20008, 20010, 20011})
            EXPECT_EQ(codes.count(c), 1u) << c;
        for (int n = 0; n < 100; ++n)
            EXPECT_EQ(codes.count(n), 1u) << "OPTION " << n;
    }
    EXPECT_EQ(maps.size(), names.size());
}

// The function-code tokens of "0LA" (sysdata/0LA/TOKEN.rec): the names by
// which the keyboard macro file and the character client name keys.  Every
// code a default key map gives has one name, and a name gives one code, so
// a key saved by its name reads back as the same key.
TEST(BaseInstallation, EveryFunctionCodeOfTheKeyMapsHasOneTokenName) {
    const rec_file tf = read_rec(std::string(VORN_SOURCE_DIR) + "/sysdata/0LA/TOKEN.rec");
    for (const std::string& e : tf.errors)
        ADD_FAILURE() << e;
    ASSERT_EQ(tf.layout, "TOKEN");
    std::map<int, std::string> name_of;
    std::map<std::string, int> code_of;
    for (const rec_text& r : tf.recs) {
        EXPECT_EQ(r.get("kind"), "0") << r.line;
        EXPECT_EQ(r.get("domain"), "OPT") << r.line;
        const std::string text = r.get("text");
        EXPECT_TRUE(!text.empty() && text.size() <= 30 && text.front() != ' ' && text.back() != ' ') << r.line;
        const int code = std::stoi(r.get("number"));
        EXPECT_TRUE(name_of.emplace(code, text).second) << r.line << ": code " << code << " named twice";
        EXPECT_TRUE(code_of.emplace(text, code).second) << r.line << ": \"" << text << "\" given twice";
    }
    std::set<int> codes;
    for (const auto& [term, both] : key_maps())
        for (const auto& [map, defs] : both)
            for (const key_def& d : defs)
                codes.insert(d.code);
    ASSERT_FALSE(codes.empty());
    for (int c : codes)
        EXPECT_EQ(name_of.count(c), 1u) << "code " << c << " of the default key maps has no token";
    EXPECT_EQ(name_of[304], "ENTER");
    EXPECT_EQ(name_of[278], "CANCEL");
    EXPECT_EQ(name_of[5], "OPTION 5");
}

}  // namespace
