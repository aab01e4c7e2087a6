/*
 * Prepares the engine inside the test process, keeps scratch state that undoes itself, and runs
 * child programs while collecting their output. The scoped objects change state that belongs to
 * the whole process, its current directory and environment, so children started meanwhile inherit
 * it through fork. Making an installation builds on the rest: it runs a script as a child, then,
 * when extra records are asked for, writes record texts into a temporary directory and runs the
 * load tool over them.
 */
#include "tests/support/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/start.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "tests/support/upper_calls.h"

namespace vt {

void engine_init() {
    // Static storage keeps the name and the argument array valid after this function returns,
    // whatever os_init keeps of them.
    static char name[] = "vorn_test";
    static char* argv[] = {name, nullptr};
    register_upper_calls();
    if (os_init(1, argv) != 1)
        throw std::runtime_error("os_init failed in the test process");
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/vorn-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy of the
    // template.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code, a failed removal is not thrown out of the destructor, which would end
    // the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f << content;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened reads the same as an empty one; file_exists tells the two
    // apart.
    if (!f)
        return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

InDir::InDir(const std::string& dir) {
    char buf[4096];
    // If the current directory cannot be read, old_ stays empty and the destructor leaves the
    // directory alone.
    if (getcwd(buf, sizeof buf) != nullptr)
        old_ = buf;
    if (chdir(dir.c_str()) != 0)
        ADD_FAILURE() << "cannot change to " << dir;
}

InDir::~InDir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0)
        ADD_FAILURE() << "cannot change back to " << old_;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before setenv can invalidate the pointer. An unset variable leaves
    // old_ without a value, which keeps it distinct from one set to an empty string.
    if (const char* v = std::getenv(name.c_str()); v != nullptr)
        old_ = v;
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

namespace {
void drain(int fd, std::string& into) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<std::size_t>(n));
}
}  // namespace

RunResult run_program(const std::string& path, const RunOptions& opt) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The originals must go once they are duplicated: a child still holding in[1] would never
        // see the end of its own standard input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        for (const auto& [k, v] : opt.env) {
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
        }
        // The directory changes before execv, so a relative program path is resolved from cwd.
        // Status 126 means the change failed, 127 that the program could not be started; _exit
        // keeps the child from running the test program's exit handlers or flushing its copied
        // buffers.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        std::vector<std::string> args;
        args.push_back(opt.argv0.empty() ? path : opt.argv0);
        args.insert(args.end(), opt.args.begin(), opt.args.end());
        std::vector<char*> argv;
        // Pointers are taken only after args is complete, since growing the vector could move the
        // strings.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    // The parent gives up its write ends, otherwise the reads below would never report end of
    // file.
    close(out[1]);
    close(err[1]);
    if (!opt.stdin_text.empty()) {
        // A program may end before it reads its input (a refused file, a
        // bad option): the write then fails with EPIPE, not with a signal
        // that would end the test program.
        struct sigaction ign{}, old{};
        // Set after the fork, because an ignored signal stays ignored across execv and the child
        // would inherit it.
        ign.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ign, &old);
        ssize_t w = write(in[1], opt.stdin_text.data(), opt.stdin_text.size());
        (void)w;
        sigaction(SIGPIPE, &old, nullptr);
    }
    close(in[1]);

    RunResult r;
    bool out_open = true, err_open = true;
    int waited_ms = 0;
    while (out_open || err_open) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int n = poll(fds, 2, 100);
        if (n == 0) {
            // Only polls that pass 100 ms without output count towards the limit. With 30 seconds,
            // the 301st silent poll makes 30100 and kills the child, whose exit code then becomes
            // 128 + 9 = 137.
            waited_ms += 100;
            if (waited_ms > opt.timeout_seconds * 1000) {
                kill(pid, SIGKILL);
                break;
            }
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can arrive with output still in the pipe, so a stream counts as closed only
            // when read returns no bytes.
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                std::string& into = i == 0 ? r.out : r.err;
                char buf[4096];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got > 0)
                    into.append(buf, static_cast<std::size_t>(got));
                else
                    (i == 0 ? out_open : err_open) = false;
            }
        }
    }
    drain(out[0], r.out);
    drain(err[0], r.err);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.exit_code = 128 + WTERMSIG(status);
    return r;
}

std::string vorn_bin() { return std::string(VORN_BIN_DIR) + "/vorn"; }

std::string source_path(const std::string& rel) { return std::string(VORN_SOURCE_DIR) + "/" + rel; }

std::string installed_text(const std::string& name) {
    std::string text = read_file(source_path("sysdata/0SA/" + name + ".rec"));
    const std::string demo = source_path("demo/0SA/" + name + ".rec");
    if (std::filesystem::exists(demo)) {
        std::string d = read_file(demo);
        const std::size_t at = d.find("\nfile ");
        // The erased span runs from after the preceding newline through the line's own newline: in
        // "a\nfile X\nb", at is 1 and 7 characters go from position 2, leaving "a\nb".
        if (at != std::string::npos)
            d.erase(at + 1, d.find('\n', at + 1) - at);
        text += "\n" + d;
    }
    return text;
}

void make_install(const std::string& dir, const std::map<std::string, std::string>& more) {
    RunOptions o;
    o.args = {source_path("scripts/mkinstall"), dir};
    o.env["VORN_LOAD"] = std::string(VORN_BIN_DIR) + "/vorn-load";
    o.timeout_seconds = 120;
    RunResult r = run_program("/bin/bash", o);
    // A failed assertion returns from this function only; the calling test goes on unless it
    // checks for a fatal failure.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    if (more.empty())
        return;
    // Lives to the end of the function, so the texts still exist while the load tool reads them.
    const TempDir texts;
    RunOptions load;
    load.args = {dir};
    for (const auto& [name, records] : more) {
        const std::string path = texts.file(name + ".rec");
        write_file(path, installed_text(name) + "\n" + records + "\n");
        load.args.push_back(path);
    }
    r = run_program(std::string(VORN_BIN_DIR) + "/vorn-load", load);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

std::string scrambled_password_text(const char* user_id, const char* clear) {
    uint8_t scrambled[30];
    ut_scramble_pass(scrambled, user_id, clear, std::strlen(clear));
    std::string text;
    for (uint8_t c : scrambled) {
        // Room for the backslash, the x, two hex digits and the terminating null: byte 10 becomes
        // \x0a, and 30 bytes give 120 characters.
        char e[5];
        std::snprintf(e, sizeof e, "\\x%02x", c);
        text += e;
    }
    return text;
}

}  // namespace vt
