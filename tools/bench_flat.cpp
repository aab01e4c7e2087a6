// Benchmark of the flat-file converters against the sqlite3 shell: the
// engine program's import (-i=NAME: the text file NAME into a new NAME.dat)
// and export (-e=NAME: NAME.dat back into the text file NAME) of the same
// lines as the shell's `.import` into a table of one text column and a
// SELECT of that column written to a file with `.output`.
//
//   build/bin/bench-flat [--n 1000000] [--runs 3] [--dir DIR] [--vorn PATH]
//                        [--sqlite3 PATH] [--syscalls]
//
// Every side runs as its own process, started the same way and timed from
// the fork to its exit, so program start-up counts for both.  The lines
// are 64 bytes (an 8-digit number and 56 letters, digits and blanks) and a
// line feed.  The exported text is compared with the imported one.  The
// figures are the medians of the runs, in microseconds per line, with the
// ratio engine / sqlite3 beside them.  --syscalls also counts the system
// calls per line of one import and one export under `strace -f -c`.
//
// Without the sqlite3 shell the engine's side runs alone and the ratio
// column says so.  This is a measuring tool, not a test: nothing here is
// checked against a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct options {
    long n = 1000000;
    int runs = 3;
    std::string dir;
    std::string vorn;
    std::string sqlite3 = "sqlite3";
    bool syscalls = false;
};

// The lines of the run: deterministic, without the shell's separator "|"
// or quotes, so that `.import` takes each line whole as one value.
std::string make_lines(long n) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 65);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    char id[24];
    for (long i = 0; i < n; ++i) {
        std::snprintf(id, sizeof id, "%08ld", i);
        text += id;
        for (int c = 0; c < 56; ++c) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            text += alphabet[x % (sizeof alphabet - 1)];
        }
        text += '\n';
    }
    return text;
}

// Runs a program in a directory with its output thrown away; its exit code
// and the seconds from the fork to its end.
std::pair<int, double> run(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::string& vornpath) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        ::setenv("VORNPATH", vornpath.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, s};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool have_program(const std::string& p) {
    if (p.find('/') != std::string::npos)
        return ::access(p.c_str(), X_OK) == 0;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string d;
        while (std::getline(ss, d, ':'))
            if (!d.empty() && ::access((d + "/" + p).c_str(), X_OK) == 0)
                return true;
    }
    return false;
}

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The system calls of one run of a program under strace -f -c.
std::optional<long> count_syscalls(const std::vector<std::string>& argv, const std::string& cwd,
                                   const std::string& vornpath) {
    const std::string out = cwd + "/strace.out";
    std::vector<std::string> s = {"strace", "-f", "-c", "-o", out};
    s.insert(s.end(), argv.begin(), argv.end());
    if (run(s, cwd, vornpath).first != 0)
        return std::nullopt;
    std::ifstream f(out);
    std::string line;
    std::optional<long> total;
    while (std::getline(f, line))
        if (line.find("total") != std::string::npos) {
            // "100.00    0.000123    1    4567    12 total": the calls are the
            // fourth column.
            std::stringstream ls(line);
            std::string pct, secs, usecs, calls;
            ls >> pct >> secs >> usecs >> calls;
            total = std::strtol(calls.c_str(), nullptr, 10);
        }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--n")
            o.n = std::strtol(value().c_str(), nullptr, 10);
        else if (a == "--runs")
            o.runs = static_cast<int>(std::strtol(value().c_str(), nullptr, 10));
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--vorn")
            o.vorn = value();
        else if (a == "--sqlite3")
            o.sqlite3 = value();
        else if (a == "--syscalls")
            o.syscalls = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--n N] [--runs N] [--dir DIR] [--vorn PATH] [--sqlite3 PATH] [--syscalls]\n",
                         argv[0]);
            return 2;
        }
    }
    if (o.n < 1 || o.runs < 1) {
        std::fprintf(stderr, "--n and --runs must be at least 1\n");
        return 2;
    }
    if (o.vorn.empty())
        o.vorn = (fs::absolute(fs::path(argv[0])).parent_path() / "vorn").string();
    if (::access(o.vorn.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no engine program at %s (--vorn PATH)\n", o.vorn.c_str());
        return 2;
    }
    const bool peer = have_program(o.sqlite3);
    if (!peer)
        std::printf("sqlite3 shell not found (%s): the engine's side runs alone\n", o.sqlite3.c_str());

    const fs::path dir = o.dir.empty() ? fs::temp_directory_path() / ("bench-flat." + std::to_string(::getpid()))
                                       : fs::path(o.dir);
    fs::create_directories(dir / "inst");
    const std::string d = dir.string(), inst = (dir / "inst").string();
    const std::string name = "LINES";
    const std::string text = make_lines(o.n);
    {
        std::ofstream f(dir / name, std::ios::binary);
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    std::vector<double> vi, ve, si, se;
    bool same = true;
    for (int r = 0; r < o.runs; ++r) {
        fs::remove(dir / (name + ".dat"));
        auto [ci, ti] = run({o.vorn, "-i=" + name}, d, inst);
        auto [ce, te] = run({o.vorn, "-e=" + name}, d, inst);
        if (ci != 0 || ce != 0) {
            std::fprintf(stderr, "the engine's import or export failed (exit %d, %d)\n", ci, ce);
            return 1;
        }
        vi.push_back(ti);
        ve.push_back(te);
        if (r == 0)
            same = read_all((dir / name).string()) == text;
        if (peer) {
            fs::remove(dir / "t.db");
            fs::remove(dir / "select.out");
            auto [cs, ts] = run({o.sqlite3, "t.db", "CREATE TABLE t(line TEXT);", ".import " + name + " t"}, d, inst);
            auto [cq, tq] = run({o.sqlite3, "t.db", ".output select.out", "SELECT line FROM t;"}, d, inst);
            if (cs != 0 || cq != 0) {
                std::fprintf(stderr, "the sqlite3 shell failed (exit %d, %d)\n", cs, cq);
                return 1;
            }
            si.push_back(ts);
            se.push_back(tq);
            if (r == 0 && read_all((dir / "select.out").string()) != text)
                std::printf("note: the shell's SELECT did not give the lines back as they were\n");
        }
    }
    if (!same) {
        std::fprintf(stderr, "the exported text differs from the imported one\n");
        return 1;
    }

    const double per = 1e6 / static_cast<double>(o.n);
    std::printf("%ld lines of 64 bytes, medians of %d runs, microseconds per line\n", o.n, o.runs);
    std::printf("%-8s %12s %12s %10s\n", "work", "vorn", "sqlite3", "ratio");
    auto row = [&](const char* what, const std::vector<double>& v, const std::vector<double>& s) {
        if (peer)
            std::printf("%-8s %12.3f %12.3f %9.2fx\n", what, median(v) * per, median(s) * per, median(v) / median(s));
        else
            std::printf("%-8s %12.3f %12s %10s\n", what, median(v) * per, "-", "no peer");
    };
    row("import", vi, si);
    row("export", ve, se);

    if (o.syscalls) {
        if (!have_program("strace")) {
            std::printf("strace not found: no system call counts\n");
        } else {
            fs::remove(dir / (name + ".dat"));
            const auto ci = count_syscalls({o.vorn, "-i=" + name}, d, inst);
            const auto ce = count_syscalls({o.vorn, "-e=" + name}, d, inst);
            auto show = [&](const char* what, const std::optional<long>& c) {
                if (c)
                    std::printf("system calls per line, %s: %.4f (%ld in all)\n", what,
                                static_cast<double>(*c) / static_cast<double>(o.n), *c);
                else
                    std::printf("system calls per line, %s: not counted\n", what);
            };
            show("import", ci);
            show("export", ce);
        }
    }
    if (o.dir.empty())
        fs::remove_all(dir);
    return 0;
}
