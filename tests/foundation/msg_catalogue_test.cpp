// The message catalogue of "0LA" (sysdata/0LA/MESSAGE.msg) against the
// engine: every message number the code names has a text, the catalogue is
// well formed, and the texts that la_init lays into the fixed-width fields of
// the common area land in their slots.
//
// The catalogue is read by a parser of this test's own, so that a mistake in
// the installation tool's parser cannot hide a mistake in the catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/com.h"
#include "foundation/msgs.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

namespace fs = std::filesystem;

const std::string SRC = VORN_SOURCE_DIR;
const std::string CATALOGUE = SRC + "/sysdata/0LA/MESSAGE.msg";

constexpr std::size_t TEXT_MAX = 500;  // the text part of a MESSAGE record

struct Message {
    unsigned type = 0;
    std::string text;  // as stored: trailing blanks removed
    int line = 0;
};

struct Catalogue {
    std::map<uint32_t, Message> msgs;
    std::vector<std::string> errors;  // "LINE: what is wrong"
};

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One line: NUMBER TYPE TEXT, the text quoted (with escapes) or the rest of
// the line.  Returns false with `why` set when the line is not well formed.
bool parse_line(const std::string& line, uint32_t* number, Message* m, std::string* why) {
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    skip_blanks();
    std::size_t start = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
        ++i;
    if (i == start || i - start > 10 || (i < line.size() && line[i] != ' ' && line[i] != '\t')) {
        *why = "bad message number";
        return false;
    }
    const unsigned long long n = std::stoull(line.substr(start, i - start));
    if (n > 0xFFFFFFFFull) {
        *why = "bad message number";
        return false;
    }
    *number = static_cast<uint32_t>(n);
    skip_blanks();
    if (i >= line.size() || line[i] < '0' || line[i] > '3' ||
        (i + 1 < line.size() && line[i + 1] != ' ' && line[i + 1] != '\t')) {
        *why = "bad message type";
        return false;
    }
    m->type = static_cast<unsigned>(line[i] - '0');
    ++i;
    skip_blanks();
    if (i < line.size() && line[i] == '"') {
        std::string t;
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c != '\\') {
                t += c;
                continue;
            }
            if (i >= line.size())
                break;
            char e = line[i++];
            switch (e) {
            case '"': t += '"'; break;
            case '\\': t += '\\'; break;
            case 't': t += '\t'; break;
            case 'n': t += '\n'; break;
            case 'e': t += '\x1b'; break;
            case 'x': {
                int h = i < line.size() ? hex_digit(line[i]) : -1;
                int l = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
                if (h < 0 || l < 0) {
                    *why = "bad \\x escape";
                    return false;
                }
                t += static_cast<char>(h * 16 + l);
                i += 2;
                break;
            }
            default: *why = std::string("unknown escape \\") + e; return false;
            }
        }
        if (!closed) {
            *why = "unterminated quoted text";
            return false;
        }
        skip_blanks();
        if (i < line.size() && line[i] != '#') {
            *why = "text after the quoted text";
            return false;
        }
        m->text = rtrim(t);
    } else {
        m->text = rtrim(line.substr(i));
    }
    return true;
}

Catalogue read_catalogue() {
    Catalogue c;
    if (!vt::file_exists(CATALOGUE)) {
        c.errors.push_back(CATALOGUE + ": missing");
        return c;
    }
    const std::string all = vt::read_file(CATALOGUE);
    std::size_t pos = 0;
    int lineno = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        uint32_t number = 0;
        Message m;
        m.line = lineno;
        std::string why;
        if (!parse_line(line, &number, &m, &why)) {
            c.errors.push_back(std::to_string(lineno) + ": " + why);
            continue;
        }
        auto [it, fresh] = c.msgs.emplace(number, m);
        if (!fresh)
            c.errors.push_back(std::to_string(lineno) + ": duplicate key " + std::to_string(number) +
                               " (first at line " + std::to_string(it->second.line) + ")");
    }
    return c;
}

const Catalogue& catalogue() {
    static const Catalogue c = read_catalogue();
    return c;
}

// The numbers of `wanted` that have no text, as one line for a failure.
std::string missing(const std::map<uint32_t, std::string>& wanted) {
    std::string out;
    for (const auto& [n, where] : wanted)
        if (catalogue().msgs.count(n) == 0)
            out += "\n  " + std::to_string(n) + " (" + where + ")";
    return out;
}

// ---------------------------------------------------------------------------
// The engine's sources.
// ---------------------------------------------------------------------------

// The source text with comments blanked (string and character literals kept).
std::string without_comments(const std::string& s) {
    std::string out = s;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))) {
            ++i;  // a digit separator (100'000), not a character literal
        } else if (c == '"' || c == '\'') {
            // A raw string would confuse this; the engine's sources use none
            // around the calls looked for.
            ++i;
            while (i < s.size() && s[i] != c && s[i] != '\n') {
                if (s[i] == '\\')
                    ++i;
                ++i;
            }
            ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n')
                out[i++] = ' ';
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t end = s.find("*/", i + 2);
            end = end == std::string::npos ? s.size() : end + 2;
            for (; i < end; ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
        } else {
            ++i;
        }
    }
    return out;
}

// The engine's own source directories: the top-level directories with a
// CMakeLists.txt of their own, apart from the tests.
std::vector<fs::path> source_files() {
    std::vector<fs::path> files;
    for (const auto& top : fs::directory_iterator(SRC)) {
        if (!top.is_directory() || top.path().filename() == "tests" ||
            !fs::exists(top.path() / "CMakeLists.txt"))
            continue;
        for (const auto& e : fs::recursive_directory_iterator(top.path())) {
            const auto ext = e.path().extension();
            if (e.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".c"))
                files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string rel(const fs::path& p) { return fs::relative(p, SRC).string(); }

int line_of(const std::string& s, std::size_t pos) {
    return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// The arguments of the call whose "(" is at `open`, split at the top-level
// commas and trimmed; empty when the parentheses do not close.
std::vector<std::string> call_args(const std::string& s, std::size_t open, std::size_t* close = nullptr) {
    std::vector<std::string> args;
    std::string cur;
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != c) {
                if (s[j] == '\\')
                    ++j;
                ++j;
            }
            cur += s.substr(i, j - i + 1);
            i = j;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            if (depth++ == 0)
                continue;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                if (close != nullptr)
                    *close = i;
                args.push_back(cur);
                for (auto& a : args) {
                    std::size_t b = a.find_first_not_of(" \t\n");
                    std::size_t e = a.find_last_not_of(" \t\n");
                    a = b == std::string::npos ? std::string() : a.substr(b, e - b + 1);
                }
                return args;
            }
        } else if (c == ',' && depth == 1) {
            args.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    return {};
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::size_t skip_space(const std::string& s, std::size_t i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// The positions of the "(" of every call (or declaration) of `name`.
std::vector<std::size_t> calls_of(const std::string& s, const std::string& name) {
    std::vector<std::size_t> out;
    for (std::size_t p = s.find(name); p != std::string::npos; p = s.find(name, p + 1)) {
        const std::size_t e = p + name.size();
        if ((p > 0 && ident_char(s[p - 1])) || (e < s.size() && ident_char(s[e])))
            continue;
        const std::size_t open = skip_space(s, e);
        if (open < s.size() && s[open] == '(')
            out.push_back(open);
    }
    return out;
}

// Every "NAME = NUMBER" ended by ";", "," or "}": constants and enumerators.
std::vector<std::pair<std::string, std::string>> assignments(const std::string& s) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = s.find('='); i != std::string::npos; i = s.find('=', i + 1)) {
        if ((i + 1 < s.size() && s[i + 1] == '=') || (i > 0 && std::strchr("=!<>+-*/%&|^", s[i - 1]) != nullptr))
            continue;
        std::size_t k = i;
        while (k > 0 && std::isspace(static_cast<unsigned char>(s[k - 1])))
            --k;
        std::size_t start = k;
        while (start > 0 && ident_char(s[start - 1]))
            --start;
        if (start == k || std::isdigit(static_cast<unsigned char>(s[start])))
            continue;
        std::size_t j = skip_space(s, i + 1), d = j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
            ++j;
        if (j == d)
            continue;
        std::size_t t = j;
        while (t < s.size() && std::strchr("uUlL", s[t]) != nullptr && s[t] != '\0')
            ++t;
        t = skip_space(s, t);
        if (t < s.size() && (s[t] == ';' || s[t] == ',' || s[t] == '}'))
            out.emplace_back(s.substr(start, k - start), s.substr(d, j - d));
    }
    return out;
}

// The last identifier of a parameter declaration: its name.
std::string param_name(const std::string& p) {
    std::size_t e = p.size();
    while (e > 0 && std::isspace(static_cast<unsigned char>(p[e - 1])))
        --e;
    std::size_t b = e;
    while (b > 0 && ident_char(p[b - 1]))
        --b;
    return p.substr(b, e - b);
}

// Where the message number goes among the arguments of each routine that
// takes one.  The declaration in the engine's header decides when it names
// the parameter; otherwise the routine's documented argument order holds
// (la_center and la_add_msg take an argument count first, la_get_text the
// buffer and its size).
std::map<std::string, std::size_t> message_arg_positions() {
    std::map<std::string, std::size_t> pos = {
        {"la_xlate", 0}, {"checkstat", 0}, {"la_get_text", 2}, {"la_center", 2}, {"la_add_msg", 2},
    };
    std::string decls;
    for (const char* h : {"/files/la.h", "/foundation/com.h"})
        if (vt::file_exists(SRC + h))
            decls += without_comments(vt::read_file(SRC + h));
    for (auto& [name, index] : pos) {
        for (std::size_t open : calls_of(decls, name)) {
            std::size_t close = 0;
            const std::vector<std::string> params = call_args(decls, open, &close);
            const std::size_t after = skip_space(decls, close + 1);
            if (params.empty() || after >= decls.size() || decls[after] != ';')
                continue;  // not a declaration
            for (std::size_t i = 0; i < params.size(); ++i) {
                const std::string n = param_name(params[i]);
                if (n == "msg" || n == "msg_no" || n == "status") {
                    index = i;
                    break;
                }
            }
            break;
        }
    }
    return pos;
}

// The value of a plain integer literal ("200340", "200340u"), or -1.
long long literal(const std::string& a) {
    std::size_t d = 0;
    while (d < a.size() && std::isdigit(static_cast<unsigned char>(a[d])))
        ++d;
    if (d == 0 || d > 12 || a.find_first_not_of("uUlL", d) != std::string::npos)
        return -1;
    return std::stoll(a.substr(0, d));
}

// The text with string and character literals blanked as well: what is left
// is code.
std::string code_only(const std::string& s) {
    std::string out = without_comments(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(out[i - 1])))
            continue;  // a digit separator
        if (c != '"' && c != '\'')
            continue;
        std::size_t j = i + 1;
        while (j < out.size() && out[j] != c && out[j] != '\n')
            j += out[j] == '\\' ? 2 : 1;
        for (std::size_t k = i; k <= j && k < out.size(); ++k)
            if (out[k] != '\n')
                out[k] = ' ';
        i = j;
    }
    return out;
}

// The statement editor's fixed words (area types, directions, invocation
// kinds, operand templates) are message numbers with a built-in text beside
// each, used when the catalogue has none.  The catalogue leaves them out on
// purpose: the keywords of statement codes 100 to 116 (105000 + 10 x code)
// are the same numbers, and a text there would replace those keywords.
constexpr uint32_t EDITOR_WORDS_FIRST = 106000, EDITOR_WORDS_LAST = 106280;

// The message numbers among the literals of a code text (comments and
// strings blanked), with their positions.
std::vector<std::pair<uint32_t, std::size_t>> message_literals(const std::string& s) {
    std::vector<std::pair<uint32_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])) || (i > 0 && (ident_char(s[i - 1]) || s[i - 1] == '.')))
            continue;
        const std::size_t at = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '\''))
            ++i;
        const std::string lit = s.substr(at, i - at);
        std::size_t e = i;
        while (e < s.size() && std::strchr("uUlL", s[e]) != nullptr)
            ++e;
        const bool whole = e >= s.size() || (!ident_char(s[e]) && s[e] != '.');
        if (!whole || lit.size() != 6 || lit.find('\'') != std::string::npos || std::strchr("1236", lit[0]) == nullptr)
            continue;
        const uint32_t n = static_cast<uint32_t>(std::stoul(lit));
        if (n % 5 == 0)
            out.emplace_back(n, at);
    }
    return out;
}

// Every message number written as a number in the engine's code: a plain
// six-digit literal whose first digit is a message group (1 compiler,
// dictionary and user, 2 system, files and conversions, 3 run time, 6 trace)
// and which is a multiple of 5 (the catalogue counts in tens; the refused
// alignment messages end in 5).  Whatever form the code gives it (a named
// constant, an enumerator, a table row, an assignment to a status word, a
// call), the number has a text.  A count or a unit of that size is written
// with a digit separator (100'000), which marks it as no message; the
// benchmarks of tools/ show no messages and are left out.
std::map<uint32_t, std::string> numbers_in_code() {
    std::map<uint32_t, std::string> out;
    for (const auto& f : source_files()) {
        if (f.parent_path().filename() == "tools" && f.filename().string().rfind("bench_", 0) == 0)
            continue;
        const std::string s = code_only(vt::read_file(f.string()));
        for (const auto& [n, at] : message_literals(s))
            if (n < EDITOR_WORDS_FIRST || n > EDITOR_WORDS_LAST)
                out.emplace(n, rel(f) + ":" + std::to_string(line_of(s, at)));
    }
    return out;
}

const std::map<uint32_t, std::string>& code_numbers() {
    static const std::map<uint32_t, std::string> n = numbers_in_code();
    return n;
}

// ---------------------------------------------------------------------------
// Laying a text into a field of the common area, as la_init does: the text
// blank-filled to the field's width, upper-cased for the calendar lists.
// ---------------------------------------------------------------------------

struct Field {
    uint32_t msg;
    const char* name;
    const char* com_bytes;  // where the engine keeps its own default
    std::size_t width;
    bool upper;
};

std::string laid(uint32_t msg, std::size_t width, bool upper, std::string* why) {
    const auto it = catalogue().msgs.find(msg);
    if (it == catalogue().msgs.end()) {
        *why = "no text";
        return {};
    }
    const Message& m = it->second;
    if (m.type != 0) {
        *why = "type " + std::to_string(m.type) + " would put a prefix in front of the text";
        return {};
    }
    if (m.text.size() > width) {
        *why = std::to_string(m.text.size()) + " characters for a field of " + std::to_string(width);
        return {};
    }
    std::string t = m.text;
    if (upper)
        for (char& c : t)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    t.resize(width, ' ');
    return t;
}

// ---------------------------------------------------------------------------

TEST(MsgCatalogue, EveryLineIsWellFormed) {
    const Catalogue& c = catalogue();
    std::string errs;
    for (const auto& e : c.errors)
        errs += "\n  " + e;
    EXPECT_TRUE(c.errors.empty()) << CATALOGUE << ":" << errs;
    ASSERT_FALSE(c.msgs.empty());

    std::string bad;
    for (const auto& [n, m] : c.msgs) {
        // Numbers go in tens; one ending in 5 only where the code shows it.
        if (n == 0 || (n % 10 != 0 && (n % 5 != 0 || code_numbers().count(n) == 0)))
            bad += "\n  " + std::to_string(n) + ": not a multiple of 10";
        if (m.text.size() > TEXT_MAX)
            bad += "\n  " + std::to_string(n) + ": " + std::to_string(m.text.size()) + " characters";
        if (m.text.empty())
            bad += "\n  " + std::to_string(n) + ": empty text";
        for (unsigned char ch : m.text)
            if (ch < 0x20) {
                bad += "\n  " + std::to_string(n) + ": control character in the text";
                break;
            }
    }
    EXPECT_TRUE(bad.empty()) << bad;
}

TEST(MsgCatalogue, EveryNumberOfTheMessageHeaderHasAText) {
    const std::string h = without_comments(vt::read_file(SRC + "/foundation/msgs.h"));
    std::map<uint32_t, std::string> wanted;
    std::map<std::string, uint32_t> named;
    for (const auto& [name, value] : assignments(h)) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(value));
        named[name] = n;
        wanted[n] = "msg::" + name;
    }
    ASSERT_FALSE(wanted.empty()) << "no constants found in foundation/msgs.h";
    ASSERT_TRUE(named.count("KEYWORD_FIRST") && named.count("KEYWORD_LAST"));
    const uint32_t first = named["KEYWORD_FIRST"], last = named["KEYWORD_LAST"];
    ASSERT_LE(first, last);
    for (uint32_t n = first; n <= last; n += 10)
        wanted[n] = "statement keyword " + std::to_string((n - first) / 10);
    const std::string miss = missing(wanted);
    EXPECT_TRUE(miss.empty()) << "message numbers of foundation/msgs.h without a text:" << miss;
}

TEST(MsgCatalogue, EveryNamedStatusHasAText) {
    // FM_ST_* of the file manager, and every other status with a name of the
    // form XX_ST_NAME = NUMBER (conversions, window manager, ...).
    std::map<uint32_t, std::string> wanted;
    std::size_t fm_count = 0;
    for (const auto& f : source_files()) {
        if (f.extension() != ".h")
            continue;
        const std::string s = without_comments(vt::read_file(f.string()));
        for (const auto& [name, value] : assignments(s)) {
            const std::size_t st = name.find("_ST_");
            const bool upper = std::all_of(name.begin(), name.end(), [](unsigned char c) {
                return std::isupper(c) || std::isdigit(c) || c == '_';
            });
            if (value.size() != 6 || st == std::string::npos || st == 0 || !upper)
                continue;
            const uint32_t n = static_cast<uint32_t>(std::stoul(value));
            if (rel(f) == "files/fm.h" && name.rfind("FM_ST_", 0) == 0)
                ++fm_count;
            wanted.emplace(n, name + " in " + rel(f));
        }
    }
    ASSERT_GT(fm_count, 0u) << "no FM_ST_ statuses found in files/fm.h";
    const std::string miss = missing(wanted);
    EXPECT_TRUE(miss.empty()) << "named statuses without a text:" << miss;
}

TEST(MsgCatalogue, EveryLiteralMessageNumberInTheCodeHasAText) {
    const auto positions = message_arg_positions();
    std::map<uint32_t, std::string> wanted;
    std::size_t calls = 0;
    for (const auto& f : source_files()) {
        const std::string s = without_comments(vt::read_file(f.string()));
        for (const auto& [name, index] : positions) {
            for (std::size_t open : calls_of(s, name)) {
                const std::vector<std::string> args = call_args(s, open);
                if (args.size() <= index)
                    continue;
                ++calls;
                const long long n = literal(args[index]);
                if (n >= 0)
                    wanted.emplace(static_cast<uint32_t>(n),
                                   name + " at " + rel(f) + ":" + std::to_string(line_of(s, open)));
            }
        }
    }
    // The engine reports failed file operations through checkstat in many
    // places: finding none means the scan itself went wrong.
    ASSERT_GT(calls, 0u) << "no message calls found under " << SRC;
    const std::string miss = missing(wanted);
    EXPECT_TRUE(miss.empty()) << "literal message numbers in the code without a text:" << miss;
}

TEST(MsgCatalogue, EveryMessageNumberWrittenInTheCodeHasAText) {
    const auto& wanted = code_numbers();
    // The file manager's statuses alone are dozens of such numbers: finding
    // few means the scan itself went wrong.
    ASSERT_GT(wanted.size(), 100u) << "message numbers found under " << SRC;
    for (uint32_t n : {200340u, 104210u, 100045u, 101380u})
        EXPECT_EQ(wanted.count(n), 1u) << n << " is written in the code and was not found";
    const std::string miss = missing(wanted);
    EXPECT_TRUE(miss.empty()) << "message numbers in the code without a text:" << miss;
}

TEST(MsgCatalogue, TheScanTellsMessageNumbersFromOtherNumbers) {
    // The scan's rules on a sample of its own: the forms the engine uses for
    // message numbers count; comments, strings, separated counts, hexadecimal
    // and decimal fractions, other groups and numbers off the tens do not.
    const std::string text =
        "enum : uint32_t { ST_X = 101380, ST_Y = 300490u };  // 200110 in a comment\n"
        "checks[] = {{INIT_DFI_FDB, 104070}}; *status = 200860;\n"
        "usleep(100'000); x = 0x100000; d = 1.200000; t = 146097; h = 360'000;\n"
        "s = \"200120\"; c = '2'; n = 500000; m = 100045; q = 1000000; r = 200001;\n";
    std::set<uint32_t> found;
    for (const auto& lit : message_literals(code_only(text)))
        found.insert(lit.first);
    EXPECT_EQ(found, (std::set<uint32_t>{101380, 300490, 104070, 200860, 100045}));
}

TEST(MsgCatalogue, CommonAreaTextsLandInTheirFields) {
    // The catalogue is the English one: laid into the common area as la_init
    // lays it, every text must give exactly the English defaults that the
    // engine's start-up writes, slot by slot.
    vt::engine_init();
    const Field fields[] = {
        {msg::LBL_USER, "USER:", com->labels[LBL_USER], 30, false},
        {msg::LBL_APPLICATION, "APPLICATION:", com->labels[LBL_APPLICATION], 30, false},
        {msg::LBL_DATABASE, "DATABASE:", com->labels[LBL_DATABASE], 30, false},
        {msg::LBL_MENU_ENTRY, "MENU ENTRY", com->labels[LBL_MENU_ENTRY], 30, false},
        {msg::LBL_DATA_ENTRY, "DATA ENTRY", com->labels[LBL_DATA_ENTRY], 30, false},
        {msg::LBL_AUTO_READNEXT, "AUTO-READNEXT", com->labels[LBL_AUTO_READNEXT], 30, false},
        {msg::LBL_EXACT_KEY, "EXACT KEY REQ'D", com->labels[LBL_EXACT_KEY], 30, false},
        {msg::LBL_MODE, "MODE:", com->labels[LBL_MODE], 30, false},
        {msg::LBL_MORE, "(MORE)", com->labels[LBL_MORE], 30, false},
        {msg::LBL_WARNING, "WARNING", com->labels[LBL_WARNING], 30, false},
        {msg::LBL_ERROR, "ERROR", com->labels[LBL_ERROR], 30, false},
        {msg::YES_NO, "yes_no", com->yes_no, 4, false},
        {msg::REL_OPS, "rel_ops", com->rel_ops, 14, false},
        {msg::AND, "AND", com->and_or, 3, false},
        {msg::OR, "OR", com->and_or + 3, 3, false},
        {msg::DR, "DR", com->dr_cr, 2, false},
        {msg::CR, "CR", com->dr_cr + 2, 2, false},
        {msg::DATE_PARTS, "date_parts", com->date_parts, 16, false},
        {msg::DAY_OF_YEAR, "day_of_year", com->day_of_year, 3, false},
        {msg::AM_PM, "am_pm", com->am_pm, 4, false},
        {msg::WDAY_ABBR, "wday_abbr", com->wday_abbr[0], 8 * 3, true},
        {msg::WDAY_NAME, "wday_name", com->wday_name[0], 8 * 10, true},
        {msg::MONTH_ABBR, "month_abbr", com->month_abbr[0], 13 * 3, true},
        {msg::MONTH_NAME, "month_name", com->month_name[0], 13 * 10, true},
        {msg::DATE_MASK, "date_mask", com->date_mask, 60, false},
    };
    static_assert(sizeof com->wday_abbr == 8 * 3 && sizeof com->wday_name == 8 * 10);
    static_assert(sizeof com->month_abbr == 13 * 3 && sizeof com->month_name == 13 * 10);
    static_assert(sizeof com->date_mask == 60 && sizeof com->labels[0] == 30);
    for (const Field& f : fields) {
        SCOPED_TRACE(std::to_string(f.msg) + " " + f.name);
        std::string why;
        const std::string t = laid(f.msg, f.width, f.upper, &why);
        ASSERT_EQ(why, "");
        EXPECT_EQ(t, std::string(f.com_bytes, f.width));
    }

    // The process type names: 30 characters each, plain texts.
    for (uint32_t n : {msg::PT_MENU, msg::PT_INPUT, msg::PT_OUTPUT, msg::PT_ACTION, msg::PT_QUERY,
                       msg::PT_SUBROUTINE, msg::PT_UPDATE, msg::PT_JOB, msg::PT_INQUIRY, msg::PT_STATUS,
                       msg::PT_TYPE12}) {
        SCOPED_TRACE(n);
        std::string why;
        laid(n, sizeof com->ptype_text[0], false, &why);
        EXPECT_EQ(why, "");
    }

    // The prompt under a message list is centred as it is: a prefix would
    // shift it.
    std::string why;
    laid(msg::LIST_PROMPT, TEXT_MAX, false, &why);
    EXPECT_EQ(why, "") << msg::LIST_PROMPT;
}

TEST(MsgCatalogue, StatementKeywordsFitTheEditor) {
    // la_init keeps the first 8 characters of each keyword, and the editor
    // shows and accepts exactly those 8: a longer text would be cut into a
    // keyword nobody wrote.
    std::string bad;
    std::set<std::string> seen;
    for (uint32_t n = msg::KEYWORD_FIRST; n <= msg::KEYWORD_LAST; n += 10) {
        const auto it = catalogue().msgs.find(n);
        if (it == catalogue().msgs.end())
            continue;  // reported by the header test
        const Message& m = it->second;
        if (m.type != 0)
            bad += "\n  " + std::to_string(n) + ": type " + std::to_string(m.type);
        if (m.text.empty() || m.text.size() > 8)
            bad += "\n  " + std::to_string(n) + ": \"" + m.text + "\" is not 1 to 8 characters";
        if (!m.text.empty() && m.text[0] == ' ')
            bad += "\n  " + std::to_string(n) + ": leading blank";
        // Two codes with one keyword could not be told apart when compiled.
        if (!seen.insert(m.text).second)
            bad += "\n  " + std::to_string(n) + ": \"" + m.text + "\" given twice";
    }
    EXPECT_EQ((msg::KEYWORD_LAST - msg::KEYWORD_FIRST) / 10 + 1, 97u);
    EXPECT_TRUE(bad.empty()) << bad;
}

TEST(MsgCatalogue, InputStatusAbbreviationsFillTheirSlots) {
    // The mode item of an Input process shows MODE's abbreviation and, when
    // the phase is not MODE's own, "/" and the phase's: three characters a
    // slot, four modes and seven phases.  A mode reads as its phase does.
    const auto mode = catalogue().msgs.find(msg::MODE_ABBR);
    const auto phase = catalogue().msgs.find(msg::PHASE_ABBR);
    ASSERT_NE(mode, catalogue().msgs.end());
    ASSERT_NE(phase, catalogue().msgs.end());
    EXPECT_EQ(mode->second.type, 0u);
    EXPECT_EQ(phase->second.type, 0u);
    const std::string& m = mode->second.text;
    const std::string& p = phase->second.text;
    ASSERT_EQ(m.size(), 4u * 3);
    ASSERT_EQ(p.size(), 7u * 3) << "phase 7 ends the text";
    const int phase_of_mode[4] = {1, 2, 3, 7};
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string slot = m.substr(3 * i, 3);
        EXPECT_EQ(slot.find(' '), std::string::npos) << "mode " << i + 1;
        EXPECT_TRUE(seen.insert(slot).second) << "mode " << i + 1 << " \"" << slot << "\" given twice";
        EXPECT_EQ(p.substr(3 * (phase_of_mode[i] - 1), 3), slot) << "mode " << i + 1;
    }
    for (int ph : {5, 6})
        EXPECT_EQ(p.substr(3 * (ph - 1), 3).find(' '), std::string::npos) << "phase " << ph;
}

TEST(MsgCatalogue, DefaultDateMaskHoldsEveryPartFromCenturyToHundredths) {
    // The standard date-entry mask: eight digit pairs, century first and
    // hundredths last, with only literals between them.
    const auto it = catalogue().msgs.find(msg::DATE_MASK);
    ASSERT_NE(it, catalogue().msgs.end());
    const std::string& mask = it->second.text;
    std::string parts;
    std::size_t pos = 0;
    while (pos < mask.size()) {
        date_token t;
        const int used = cv_parse_date_msk(mask.data() + pos, mask.size() - pos, 1, &t);
        ASSERT_GT(used, 0) << "mask \"" << mask << "\" stops at " << pos;
        pos += static_cast<std::size_t>(used);
        if (t.kind != 'L')
            parts += t.kind;
    }
    EXPECT_EQ(parts, "87654321") << "mask \"" << mask << "\"";
}

}  // namespace
