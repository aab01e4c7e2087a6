// Statement texts and dictionary records for tests that compile processes
// of the application "TST": a statement line as the statement editor keeps
// it, the file statements in their current forms, and FIELD, DOMAIN and
// PROCESS records in vorn-load's text form.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vts {

inline const char* const AP = "TST";

// A statement line: the keyword at position 6, the line template at 15,
// then each operand at its column (counted from 15).
inline std::string line(const std::string& keyword, const std::string& tmpl,
                        const std::vector<std::pair<int, std::string>>& opnds) {
    std::string s(80, ' ');
    s.replace(6, keyword.size(), keyword);
    s.replace(15, tmpl.size(), tmpl);
    for (const auto& [col, text] : opnds)
        s.replace(15 + col, text.size(), text);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s + "\n";
}

inline std::string open(const char* file) {
    return line("OPEN", "              SHARE?    FAIL   CACHE?", {{0, AP}, {4, file}, {21, "Y"}, {29, "0"}, {38, "N"}});
}
inline std::string create(const char* file) {
    return line("CREATE", "              SHARE?    FAIL   CACHE", {{0, AP}, {4, file}, {21, "Y"}, {29, "0"}, {37, "NONE"}});
}
inline std::string if_exist(const char* file) {
    return line("IF EXIST", "                        FAIL", {{0, AP}, {4, file}, {29, "0"}});
}
inline std::string read(const char* name, const char* key) {
    return line("READ", "                           HOLD   FT   BY", {{0, AP}, {4, name}, {32, "0"}, {37, "0"}, {42, key}});
}
inline std::string write(const char* name) {
    return line("WRITE", "                           FAIL", {{0, AP}, {4, name}, {32, "0"}});
}
inline std::string set(const char* field, const char* value) {
    return line("SET", "", {{0, AP}, {4, field}, {31, "="}, {38, value}});
}

// A text FIELD of file: 6 characters when it is in key key (>= 0), else 10.
inline std::string field(const char* name, const char* file, int seq, int key, const char* init, int ident) {
    std::string s = "record\nclass 0\nname \"" + std::string(name) + "\"\nkind 1\nbase \"TEXT " +
                    (key >= 0 ? "6" : "10") + "\"\noccurs 1\nfile " + file + "\nseq " + std::to_string(seq) +
                    "\nident1 " + std::to_string(ident) + "\nrole 1\n";
    if (key >= 0)
        s += "key " + std::to_string(key) + "\nkey_slot " + std::to_string(key) + "\nkey_order +\nkey_option 0\n";
    else
        s += "key 255\nkey_slot 255\nkey_order +\nkey_option \" \"\n";
    return s + "init_text \"" + init + "\"\nrange_op1 255\nrange_op2 255\ndom_class 0\n";
}

inline std::string domain(const char* name, int len) {
    return "record\nclass 0\nname \"" + std::string(name) +
           "\"\ntype 4\nformat 1\nstamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n"
           "length " + std::to_string(len) + "\njust 0\ncompress 0\n";
}

// A Subroutine process kept in the cache, with a stamp of its own.
inline std::string process(const char* name, int stamp) {
    return "record\nptype 6\nname \"" + std::string(name) + "\"\nkeep 1\nstamp_day " + std::to_string(9000 + stamp) +
           "\nstamp_hund " + std::to_string(stamp) + "\nmod1 1\nmod2 2\n";
}

}  // namespace vts
