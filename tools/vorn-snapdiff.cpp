// vorn-snapdiff: compares the screen snapshots of two runs of a keystroke
// script.
//
//   vorn-snapdiff DIR
//
// DIR is the directory named by VORN_TST_DIR.  A run that records a script
// (VORN_SCRIPT_OUT set) writes its screens to DIR/expect, a run that plays
// the script back writes them to DIR/actual, both as screen000, screen001
// ... in the order the function keys were read.  Every expected screen is
// compared with the actual screen of its number, row by row; a screen
// missing on either side is a difference too.  Each difference names the
// screen, the row (from 1) and the first column that differs, and shows
// both rows with the cells never written as '.', the fill character as
// '#' and other unprintable bytes as '?'.  Exit code 0 when the screens are
// the same, 1 when any differs, 2 when the directories cannot be read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool is_screen_name(const std::string& n) {
    return n.size() > 6 && n.compare(0, 6, "screen") == 0 &&
           std::all_of(n.begin() + 6, n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The screen files of one side, by name; false when the directory is
// missing or unreadable (a side with no screens is an empty set).
bool screens(const fs::path& dir, std::set<std::string>& out, std::string& error) {
    std::error_code ec;
    if (!fs::exists(dir, ec))
        return true;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (is_screen_name(it->path().filename().string()))
            out.insert(it->path().filename().string());
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

std::vector<std::string> rows_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> rows;
    std::size_t from = 0;
    while (from < all.size()) {
        std::size_t nl = all.find('\n', from);
        if (nl == std::string::npos)
            nl = all.size();
        rows.push_back(all.substr(from, nl - from));
        from = nl + 1;
    }
    return rows;
}

std::string shown(const std::string& row) {
    std::string s;
    for (unsigned char c : row)
        s += c == 0 ? '.' : c == 1 ? '#' : c < 32 || c >= 127 ? '?' : static_cast<char>(c);
    return s;
}

// The differences of one screen, as lines.
std::vector<std::string> compare(const std::string& name, const fs::path& expect, const fs::path& actual) {
    const std::vector<std::string> e = rows_of(expect), a = rows_of(actual);
    std::vector<std::string> out;
    for (std::size_t r = 0; r < std::max(e.size(), a.size()); ++r) {
        const std::string none;
        const std::string& x = r < e.size() ? e[r] : none;
        const std::string& y = r < a.size() ? a[r] : none;
        if (x == y)
            continue;
        std::size_t col = 0;
        while (col < x.size() && col < y.size() && x[col] == y[col])
            ++col;
        std::ostringstream s;
        s << name << " row " << r + 1 << " column " << col + 1 << ":\n  expected |" << shown(x)
          << (r < e.size() ? "|" : "| (no such row)") << "\n  actual   |" << shown(y)
          << (r < a.size() ? "|" : "| (no such row)");
        out.push_back(s.str());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn-snapdiff DIR  (DIR as VORN_TST_DIR named it: DIR/expect beside DIR/actual)\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::set<std::string> expected, actual;
    std::string error;
    if (!screens(dir / "expect", expected, error) || !screens(dir / "actual", actual, error)) {
        std::fprintf(stderr, "vorn-snapdiff: %s\n", error.c_str());
        return 2;
    }
    if (expected.empty() && actual.empty()) {
        std::fprintf(stderr, "vorn-snapdiff: %s: no screens under expect/ or actual/\n", dir.c_str());
        return 2;
    }
    std::set<std::string> all = expected;
    all.insert(actual.begin(), actual.end());
    int differing = 0;
    for (const std::string& name : all) {
        std::vector<std::string> lines;
        if (expected.count(name) == 0)
            lines.push_back(name + ": not expected (only under actual/)");
        else if (actual.count(name) == 0)
            lines.push_back(name + ": missing (only under expect/)");
        else
            lines = compare(name, dir / "expect" / name, dir / "actual" / name);
        if (lines.empty())
            continue;
        ++differing;
        for (const std::string& l : lines)
            std::printf("%s\n", l.c_str());
    }
    std::printf("%zu screens compared, %d differ\n", all.size(), differing);
    return differing == 0 ? 0 : 1;
}
