// Fuzz target: the curses terminal's readers of outside input: the
// keyboard-macro file ".vorn_mac" (loaded, then saved again), key-map rows
// turned into a trie, a keystroke script, and terminal bytes read through
// that trie from a pipe on standard input after the script's keys (they
// also answer the script's WAIT and BEEP lines).
//
// The input is cut at 0x1E bytes into the macro file, the key-map rows
// (little-endian u16 values, 26 to a row), the bytes the terminal sends and
// the script.  The script's PAUSE lines are made other "##" lines first: a
// pause only sleeps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/com.h"
#include "present/tm.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* name_of(int code) {
    static std::string s;
    s = "K" + std::to_string(code);
    return s.c_str();
}

int code_of(const char* name, std::size_t len) {
    int v = 0;
    for (std::size_t i = 1; i < len && i < 6; ++i)
        v = v * 10 + (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : 0);
    return len > 1 && name[0] == 'K' ? v : 278;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    tm_set_token_lookup(name_of, code_of);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto parts = fz::split(data, size, '\x1e', 4);
    fz::clear_work_dir();
    fz::put_file(fz::work_file(".vorn_mac"), parts.size() > 0 ? parts[0] : std::string_view());
    mac_load();
    mac_save();

    // The rows, ended by a row with a negative code whatever the input holds.
    std::vector<uint16_t> rows;
    if (parts.size() > 1) {
        const std::string_view r = parts[1].substr(0, 26 * 2 * 64);
        for (std::size_t i = 0; i + 1 < r.size(); i += 2)
            rows.push_back(static_cast<uint16_t>(static_cast<uint8_t>(r[i]) | static_cast<uint8_t>(r[i + 1]) << 8));
    }
    rows.resize((rows.size() / KM_ROW + 2) * KM_ROW, 0xFFFF);
    const uint8_t detached = com->detached;
    com->detached = 0;  // the trie is built only for a terminal
    tm_keymap* map = tm_def_keymap("FUZZ MAP  ", rows.data());
    com->detached = detached;

    const std::string_view bytes = parts.size() > 2 ? parts[2].substr(0, 4096) : std::string_view();
    int p[2];
    if (pipe(p) != 0)
        return 0;
    const int saved = dup(STDIN_FILENO);
    dup2(p[0], STDIN_FILENO);
    if (!bytes.empty()) {
        const ssize_t w = write(p[1], bytes.data(), bytes.size());
        (void)w;
    }
    close(p[1]);
    if (parts.size() > 3) {
        std::string script(parts[3].substr(0, 16384));
        for (std::size_t at = 0; (at = script.find("##PAUSE", at)) != std::string::npos;)
            script[at + 6] = 'X';
        fz::put_file(fz::work_file("script"), script);
        if (FILE* f = std::fopen(fz::work_file("script").c_str(), "r"); f != nullptr) {
            script_load(f);
            std::fclose(f);
        }
    }
    int fk = 0;
    while (tm_read_seq(nullptr, map, &fk) >= 0) {
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(p[0]);
    return 0;
}
