// One tmux server with one pane running a command, for the terminal tests:
// bytes are sent with send-keys -H and the screen is read back with
// capture-pane.  Every pane has its own server (its own socket), so tests
// run in parallel, and every wait polls the screen or a file up to a time
// limit instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "tests/support/test_support.h"

namespace tmux_pane {

inline std::string tmux_path() {
    for (const char* p : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

// Waits of the tests: generous, since the machine may be busy.
constexpr int WAIT_SECONDS = 30;

class Pane {
public:
    // Runs `cmd` under `env TERM=term` in `cwd`; the pane stays after the
    // command ends ("EXIT=n" then shows its exit code).
    Pane(const std::string& term, const std::string& cmd, const std::string& cwd, int cols = 80, int rows = 24) {
        static int counter = 0;
        sock_ = "vorn-p" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        const std::string line = "env TERM=" + term + " " + cmd + "; echo EXIT=$?; sleep 300";
        run({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-c",
             cwd, line});
    }
    ~Pane() {
        run({"kill-server"});
        // The server leaves its socket behind.
        const char* dir = std::getenv("TMUX_TMPDIR");
        const std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
        unlink((base + "/tmux-" + std::to_string(getuid()) + "/" + sock_).c_str());
    }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    void send(const std::string& bytes) {
        std::vector<std::string> args = {"send-keys", "-t", "0", "-H"};
        char b[4];
        for (unsigned char c : bytes) {
            std::snprintf(b, sizeof b, "%02x", c);
            args.push_back(b);
        }
        if (args.size() > 4)
            run(args);
    }
    std::string capture(bool escapes = false) {
        std::vector<std::string> args = {"capture-pane", "-p", "-t", "0"};
        if (escapes)
            args.push_back("-e");
        return run(args);
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        std::istringstream in(capture());
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // The last row that is not blank, without its trailing blanks.
    std::string last_line() {
        std::vector<std::string> r = rows();
        for (auto it = r.rbegin(); it != r.rend(); ++it) {
            std::string l = *it;
            l.erase(l.find_last_not_of(' ') + 1);
            if (!l.empty())
                return l;
        }
        return "";
    }
    bool wait_for(const std::string& text, int seconds = WAIT_SECONDS) {
        return poll(seconds, [&] { return capture().find(text) != std::string::npos; });
    }
    // Waits until done() holds.
    template <typename F>
    bool wait_until(F done, int seconds = WAIT_SECONDS) {
        return poll(seconds, done);
    }
    // Waits until the last row that is not blank ends with the text.
    bool wait_last(const std::string& text, int seconds = WAIT_SECONDS) {
        std::string t = text;
        t.erase(t.find_last_not_of(' ') + 1);
        return poll(seconds, [&] {
            const std::string l = last_line();
            return l.size() >= t.size() && l.compare(l.size() - t.size(), t.size(), t) == 0;
        });
    }

    template <typename F>
    static bool poll(int seconds, F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
private:
    std::string run(const std::vector<std::string>& args) {
        vt::RunOptions o;
        o.args = {"-L", sock_};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.timeout_seconds = 20;
        return vt::run_program(tmux_path(), o).out;
    }
    std::string sock_;
};

// The lines of a file once it has at least n of them (fewer after the time
// limit).
inline std::vector<std::string> wait_lines(const std::string& path, std::size_t n, int seconds = WAIT_SECONDS) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> lines;
    for (;;) {
        lines.clear();
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (lines.size() >= n || std::chrono::steady_clock::now() >= end)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

// The keys of the authored default key map of a terminal type (by the first
// ten characters of its name, as maps are named), from the installation
// text: {code, sequence}.
inline std::vector<std::pair<int, std::string>> authored_keys(const std::string& type, const std::string& map) {
    const std::string term = type.substr(0, 10);
    std::vector<std::pair<int, std::string>> keys;
    std::ifstream in(vt::source_path("sysdata/0SA/DFLTMAP.rec"));
    std::string line, t, m;
    std::map<int, int> codes;
    auto flush = [&](std::map<int, int>& c, std::map<int, std::string>& s) {
        if (t == term && m == map)
            for (const auto& [slot, code] : c)
                if (code >= 0 && s.count(slot) != 0)
                    keys.push_back({code, s[slot]});
        c.clear();
        s.clear();
    };
    std::map<int, std::string> seqs;
    bool in_record = false;
    while (std::getline(in, line)) {
        if (const auto h = line.find('#'); h != std::string::npos)
            line.resize(h);
        std::istringstream ls(line);
        std::string word;
        if (!(ls >> word))
            continue;
        if (word == "record") {
            if (in_record)
                flush(codes, seqs);
            in_record = true;
            continue;
        }
        std::string rest;
        std::getline(ls, rest);
        rest.erase(0, rest.find_first_not_of(' '));
        if (!rest.empty() && rest.front() == '"')
            rest = rest.substr(1, rest.rfind('"') - 1);
        if (word == "terminal") {
            t = rest;
        } else if (word == "map_name") {
            m = rest;
        } else if (word.rfind("code_", 0) == 0) {
            codes[std::stoi(word.substr(5))] = std::stoi(rest);
        } else if (word.rfind("seq_", 0) == 0) {
            std::istringstream vs(rest);
            std::string v, bytes;
            bool bytes_only = true;
            while (vs >> v && v != "ffff") {
                const int value = std::stoi(v.substr(2, 2) + v.substr(0, 2), nullptr, 16);
                if (value > 255)
                    bytes_only = false;
                bytes += static_cast<char>(value);
            }
            // A physical key above 255 is no byte a terminal sends.
            if (bytes_only)
                seqs[std::stoi(word.substr(4))] = bytes;
        }
    }
    if (in_record)
        flush(codes, seqs);
    return keys;
}

// The bytes of END (code 274) among a map's keys: the type's own END key
// rather than the control character EMERGENCY END shares the code with.
inline std::string end_key(const std::vector<std::pair<int, std::string>>& keys) {
    std::string fallback;
    for (const auto& [code, bytes] : keys)
        if (code == 274) {
            if (bytes.size() > 1)
                return bytes;
            fallback = bytes;
        }
    return fallback;
}

// Waits until the file holds the text.
inline bool wait_file_text(const std::string& path, const std::string& text, int seconds = WAIT_SECONDS) {
    return Pane::poll(seconds, [&] {
        std::ifstream in(path, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        return b.str().find(text) != std::string::npos;
    });
}

}  // namespace tmux_pane
