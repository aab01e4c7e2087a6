// A fresh installation made by the real vorn-load, and a child process
// that starts the engine on it detached and runs a test body there: the
// body's text comes back as lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "files/la.h"
#include "foundation/com.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace wm_engine {

struct Installation {
    vt::TempDir dir;
    std::string inst = dir.file("inst");
    void build() {
        std::filesystem::create_directory(inst);
        vt::RunOptions o;
        o.args.push_back(inst);
        for (const auto& e : std::filesystem::recursive_directory_iterator(vt::source_path("sysdata"))) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".rec" || ext == ".msg" || ext == ".gdef"))
                o.args.push_back(e.path().string());
        }
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
};

// Runs f in a child process that started the engine on the installation
// at `inst`, detached; the child's lines come back.
template <typename F>
std::vector<std::string> run_detached_at(const std::string& inst, F&& f) {
    int p[2];
    if (pipe(p) != 0)
        return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        setenv("VORNPATH", inst.c_str(), 1);
        unsetenv("VORN_0SA_PATH");
        unsetenv("VORN_DATA_SERVER");
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        std::string out;
        if (!la_slct("00", com->sess_scope))
            out = "no message files\n";
        else
            out = f();
        if (write(p[1], out.data(), out.size()) < 0)
            _exit(4);
        _exit(0);
    }
    close(p[1]);
    std::string got;
    char b[512];
    ssize_t n;
    while ((n = read(p[0], b, sizeof b)) > 0)
        got.append(b, static_cast<std::size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child ended with " << st;
    std::vector<std::string> lines;
    std::istringstream is(got);
    std::string l;
    while (std::getline(is, l))
        lines.push_back(l);
    return lines;
}

template <typename F>
std::vector<std::string> run_detached(const Installation& in, F&& f) {
    return run_detached_at(in.inst, std::forward<F>(f));
}

}  // namespace wm_engine
