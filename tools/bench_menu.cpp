// Benchmark of the demo menu at a terminal: the time of the first show of
// "DEM MENU" by its three roads, side by side with their ratios, and the
// bytes the curses terminal layer writes for a redraw after one key beside
// a full repaint of the same screen.
//
//   build/bin/bench-menu [runs per road]        (default 20)
//
// The installation is made by scripts/mkinstall in a temporary directory,
// with the USER record scripts/demo.sh writes for the one who runs it (who
// starts at DEM MENU of DEM in DM1).  The engine runs as it runs at a
// terminal: bi_main, the engine program's own start-up, in a child process
// on a pseudo-terminal of 80 x 24 (forkpty, TERM=xterm), whose output this
// program reads and counts; every key is typed into the pseudo-terminal.
//
// Three functions are wrapped at link time (--wrap, see tools/CMakeLists.txt)
// so that the engine's code stays as it is:
//   - pi_exec_trap, the start of the start-up process: the outermost call
//     runs the menu once per planned run, each in a process level of its
//     own as the engine's main loop starts it, and times it;
//   - wm_show: its first call in a run is the end of the image step (the
//     module got, the process set up, the image's window written);
//   - read: a read of standard input that would wait is the image drawn
//     on the terminal (curses has written it) and the engine waiting for a
//     key; it tells this program, which types the next key.
// A run's time is taken from the start of its pi_exec to each of these.
//
// The roads, each run as often as asked, in rounds of one run each:
//   compile      the module files of DEM removed and the EM cache emptied
//                before the run, so the menu is compiled;
//   module file  the EM cache emptied, the file the compile before kept;
//   cache        nothing done: the module the run before left in the cache.
// Each run is ended by the END key once the menu waits for a key.  One
// compile run comes first and is not counted (the files the start opens).
//
// A second child starts the engine the same way for the bytes: the first
// show (the terminal's start-up strings and the whole screen), then REDRAW
// SCRN (a full repaint of the same screen: curses clears and writes it
// again), then single keys that move or change what is shown, each burst
// counted up to the engine's next wait for a key, then END.
//
// This is a measuring tool, not a test: nothing here is checked against a
// time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/bi.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "present/wm.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/e2e/demo_run.h"
#include "tests/present/tmux_pane.h"
#include "tests/support/test_support.h"
#include "tools/bench_roads.h"

// The wrapped functions (their C++ names as the linker sees them).
extern "C" {
ssize_t __real_read(int fd, void* buf, size_t n);
ssize_t __wrap_read(int fd, void* buf, size_t n);
void __real__Z12pi_exec_trapPv(void* invoc);
void __wrap__Z12pi_exec_trapPv(void* invoc);
int __real__Z7wm_showP11wm_show_blkP3arb(wm_show_blk* b, arb* msgs);
int __wrap__Z7wm_showP11wm_show_blkP3arb(wm_show_blk* b, arb* msgs);
}

namespace {

using clock_type = std::chrono::steady_clock;

const char* const TERM_TYPE = "xterm";
constexpr int ROWS = 24, COLS = 80;

// ---------------------------------------------------------------------------
// The engine's side (the child on the pseudo-terminal).
// ---------------------------------------------------------------------------

// What the child runs, set before the fork: the roads of its runs in order
// ('c' compile, 'f' module file, 'm' cache, 'w' the uncounted first run,
// 'b' a run for the bytes), where it tells of a wait for a key, where it
// writes its times, and the module directory of DEM.
std::string plan;
int notify_fd = -1, result_fd = -1;
std::string em_dir;

bool in_run = false, shown = false, drawn = false;
clock_type::time_point run_start, show_at, drawn_at;

using bench_roads::compiler;
using bench_roads::compiles;
using bench_roads::counting;

void say(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return;
        at += static_cast<std::size_t>(n);
    }
}

double micros(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// One run of the start-up invocation (a copy of start, left in invoc) in a
// process level of its own, as the engine's main loop runs it; its end
// status, as the main loop takes it.
uint32_t run_once(const uint8_t* start, uint8_t* invoc) {
    std::memcpy(invoc, start, INVOC_SIZE);
    compiles = 0;
    shown = drawn = false;
    in_run = true;
    run_start = clock_type::now();
    const uint32_t trap = os_trap(TRAP_KIND_PROCESS, __real__Z12pi_exec_trapPv, invoc, bi_no_cleanup);
    in_run = false;
    return trap != TRAP_NORMAL ? trap : get_u32(invoc, invoc_rec::status);
}

}  // namespace

ssize_t __wrap_read(int fd, void* buf, size_t n) {
    if (fd == STDIN_FILENO && notify_fd >= 0) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) == 0) {
            if (in_run && !drawn) {
                drawn_at = clock_type::now();
                drawn = true;
            }
            say(notify_fd, "W");
        }
    }
    return __real_read(fd, buf, n);
}

int __wrap__Z7wm_showP11wm_show_blkP3arb(wm_show_blk* b, arb* msgs) {
    // The last show before the first wait for a key is the menu's: a
    // compile shows the loader's line before it.
    if (in_run && !drawn) {
        show_at = clock_type::now();
        shown = true;
    }
    return __real__Z7wm_showP11wm_show_blkP3arb(b, msgs);
}

void __wrap__Z12pi_exec_trapPv(void* invoc) {
    static int depth = 0;
    if (depth > 0 || notify_fd < 0) {
        __real__Z12pi_exec_trapPv(invoc);
        return;
    }
    ++depth;
    compiler = pl_pc_cmpl;
    pl_pc_cmpl = counting;
    uint8_t start[INVOC_SIZE];
    std::memcpy(start, invoc, INVOC_SIZE);
    for (char road : plan) {
        bool dropped = true;
        if (road == 'c' || road == 'w')
            dropped = bench_roads::drop_modules(em_dir);
        else if (road == 'f')
            dropped = pl_release_all();
        if (!dropped) {
            say(result_fd, "error the modules of DEM could not be dropped\n");
            break;
        }
        const uint32_t status = run_once(start, static_cast<uint8_t*>(invoc));
        char line[160];
        if (!shown || !drawn)
            std::snprintf(line, sizeof line, "error run of road %c ended (status %u) before the menu was shown\n",
                          road, static_cast<unsigned>(status));
        else
            std::snprintf(line, sizeof line, "%c %.1f %.1f %d %u\n", road, micros(run_start, show_at),
                          micros(run_start, drawn_at), compiles, static_cast<unsigned>(status));
        say(result_fd, line);
        if (!shown || !drawn)
            break;
    }
    // The main loop reads the last run's status from invoc.
    pl_pc_cmpl = compiler;
    --depth;
}

namespace {

// ---------------------------------------------------------------------------
// This program's side: the pseudo-terminal's other end.
// ---------------------------------------------------------------------------

struct child_run {
    std::vector<std::size_t> bursts;  // bytes written up to each wait for a key
    std::string first_burst;          // what the first show wrote
    std::string results;              // the child's lines of times
    std::string screen;               // everything written to the terminal
    int exit_code = -1;
};

// Reads what is there on fd into out (appending); false at its end.
bool drain_once(int fd, std::string& out) {
    char buf[8192];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Starts the engine on a pseudo-terminal with the given runs; at each wait
// for a key the bytes written since the last one are counted and the next
// key is typed (keys[i] at the i-th wait, END after the list).
child_run run_child(const std::string& inst, const std::string& work, const std::string& home,
                    const std::string& runs, const std::vector<std::string>& keys, const std::string& end) {
    int notify[2], results[2];
    if (pipe(notify) != 0 || pipe(results) != 0) {
        std::perror("bench-menu: pipe");
        std::exit(1);
    }
    winsize ws{};
    ws.ws_row = ROWS;
    ws.ws_col = COLS;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        std::perror("bench-menu: forkpty");
        std::exit(1);
    }
    if (pid == 0) {
        close(notify[0]);
        close(results[0]);
        notify_fd = notify[1];
        result_fd = results[1];
        plan = runs;
        em_dir = inst + "/01/DEM/Em";
        setenv("TERM", TERM_TYPE, 1);
        setenv("VORNPATH", inst.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        unsetenv("VORN_KEATERM");
        if (chdir(work.c_str()) != 0)
            _exit(126);
        std::string prog = vt::vorn_bin();
        char* argv[] = {prog.data(), nullptr};
        std::exit(bi_main(1, argv));
    }
    close(notify[1]);
    close(results[1]);
    child_run r;
    std::string out, results_text;
    std::size_t counted = 0, waits = 0;
    bool master_open = true, notify_open = true, results_open = true;
    while (master_open || notify_open || results_open) {
        pollfd fds[3] = {{master_open ? master : -1, POLLIN, 0},
                         {notify_open ? notify[0] : -1, POLLIN, 0},
                         {results_open ? results[0] : -1, POLLIN, 0}};
        if (poll(fds, 3, 60000) <= 0) {
            std::fprintf(stderr, "bench-menu: the engine wrote nothing for a minute\n");
            kill(pid, SIGKILL);
            break;
        }
        if (fds[0].revents != 0 && !drain_once(master, out))
            master_open = false;
        if (fds[2].revents != 0 && !drain_once(results[0], r.results))
            results_open = false;
        if (fds[1].revents == 0)
            continue;
        std::string w;
        if (!drain_once(notify[0], w)) {
            notify_open = false;
            continue;
        }
        // The engine waits for a key: what it wrote before is on its way
        // to this end; it is taken until the terminal stays quiet.
        for (pollfd q{master, POLLIN, 0}; master_open && poll(&q, 1, 30) > 0;)
            if (!drain_once(master, out))
                master_open = false;
        r.bursts.push_back(out.size() - counted);
        if (waits == 0)
            r.first_burst = out.substr(counted);
        counted = out.size();
        const std::string& key = waits < keys.size() ? keys[waits] : end;
        ++waits;
        if (write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
            std::fprintf(stderr, "bench-menu: a key could not be typed\n");
    }
    r.screen = out;
    close(master);
    close(notify[0]);
    close(results[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The bytes of the key of the given code in xterm's MENU ENTRY map.
std::string key_of(const std::vector<std::pair<int, std::string>>& keys, int code) {
    for (const auto& [c, bytes] : keys)
        if (c == code)
            return bytes;
    std::fprintf(stderr, "bench-menu: %s's MENU ENTRY map has no key %d\n", TERM_TYPE, code);
    std::exit(1);
}

struct spread {
    std::vector<double> v;
    double median() {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double low() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
    double high() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

// The end of what the engine wrote to the terminal without its control
// sequences: what it said last before a failure.
std::string terminal_text(const std::string& screen) {
    std::string text;
    bool sequence = false;
    for (char c : screen.substr(screen.size() > 2000 ? screen.size() - 2000 : 0)) {
        if (c == '\x1b') {
            sequence = true;
        } else if (sequence) {
            // A sequence ends at its final letter (or ~); "[" and "(" open it.
            sequence = !(std::isalpha(static_cast<unsigned char>(c)) || c == '~');
        } else if ((c >= ' ' && c <= '~') || c == '\n') {
            text += c;
        }
    }
    return text;
}

void fail(const char* what, const child_run& r) {
    std::fprintf(stderr, "bench-menu: %s (the engine ended with %d)\n%s\nthe terminal's last text: %s\n", what,
                 r.exit_code, r.results.c_str(), terminal_text(r.screen).c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string login = demo_run::login_name();
    if (login.empty() || login.find_first_of("\"\\") != std::string::npos) {
        std::fprintf(stderr, "bench-menu: the login name \"%s\" cannot be written into a USER record\n",
                     login.c_str());
        return 1;
    }
    vt::TempDir dir;
    const std::string inst = dir.file("inst"), work = dir.file("work");
    vt::make_install(inst, {{"USER", demo_run::demo_user()}});
    if (testing::Test::HasFailure() || !std::filesystem::exists(inst + "/01/DEM")) {
        std::fprintf(stderr, "bench-menu: cannot make the installation\n");
        return 1;
    }
    std::filesystem::create_directory(work);

    const auto keys = tmux_pane::authored_keys(TERM_TYPE, "MENU ENTRY");
    const std::string end = tmux_pane::end_key(keys);
    if (end.empty()) {
        std::fprintf(stderr, "bench-menu: %s's MENU ENTRY map has no END key\n", TERM_TYPE);
        return 1;
    }

    // The roads.
    std::string roads = "w";
    for (int i = 0; i < runs; ++i)
        roads += "cfm";
    const child_run t = run_child(inst, work, dir.path(), roads, {}, end);
    std::map<char, spread> show, drawn;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < t.results.size();) {
        std::size_t nl = t.results.find('\n', at);
        if (nl == std::string::npos)
            nl = t.results.size();
        const std::string line = t.results.substr(at, nl - at);
        at = nl + 1;
        char road = 0;
        double s = 0, d = 0;
        int n = 0;
        if (line.rfind("error ", 0) == 0 || std::sscanf(line.c_str(), "%c %lf %lf %d", &road, &s, &d, &n) != 4)
            fail(line.c_str(), t);
        if ((road == 'c' || road == 'w') && n == 0)
            fail("a run of the compile road did not compile", t);
        if ((road == 'f' || road == 'm') && n != 0)
            fail(road == 'f' ? "the module file was refused and the menu compiled again"
                             : "the cache road compiled",
                 t);
        ++lines;
        if (road == 'w')
            continue;
        show[road].v.push_back(s);
        drawn[road].v.push_back(d);
    }
    if (lines != roads.size() || t.exit_code != 0)
        fail("not every run showed the menu", t);

    // The bytes: REDRAW SCRN first, then the single keys, each counted up
    // to the engine's next wait; the sub-menu is chosen twice, so that the
    // second time its module is in the cache and no compile message is
    // written on the status line.
    struct key_case {
        const char* name;
        int code;
        bool shown;  // its burst is printed
    };
    const key_case cases[] = {
        {"REDRAW SCRN", 20013, true},
        {"HELP ON ITEM (the menu shown again: the status line's clock)", 276, true},
        {"TAB (no item to go to: the bell)", 20000, true},
        {"OPTION 4, the first time", 4, false},
        {"PREV IMAGE", 260, false},
        {"OPTION 4 (the sub-menu DEM TOOLS drawn over the menu)", 4, true},
        {"PREV IMAGE (DEM TOOLS removed, the menu alone again)", 260, true},
    };
    std::vector<std::string> typed;
    for (const key_case& k : cases)
        typed.push_back(key_of(keys, k.code));
    const child_run b = run_child(inst, work, dir.path(), "b", typed, end);
    if (b.exit_code != 0 || b.bursts.size() < typed.size() + 1)
        fail("the bytes' run did not reach every key", b);
    if (b.first_burst.find("DEMO MENU") == std::string::npos)
        fail("the first show did not write the menu's title", b);

    std::printf("first show of DEM MENU (DEM, DM1), %d runs per road, %dx%d %s pseudo-terminal\n", runs, COLS, ROWS,
                TERM_TYPE);
    std::printf("%-12s %14s %10s %10s %16s %10s %10s\n", "road", "to wm_show us", "low", "high", "to terminal us",
                "low", "high");
    for (const auto& [road, name] : std::vector<std::pair<char, const char*>>{
             {'c', "compile"}, {'f', "module file"}, {'m', "cache"}}) {
        std::printf("%-12s %14.1f %10.1f %10.1f %16.1f %10.1f %10.1f\n", name, show[road].median(), show[road].low(),
                    show[road].high(), drawn[road].median(), drawn[road].low(), drawn[road].high());
    }
    std::printf("ratios (medians)        to wm_show   to terminal\n");
    std::printf("compile / module file   %10.2f   %11.2f\n", show['c'].median() / show['f'].median(),
                drawn['c'].median() / drawn['f'].median());
    std::printf("module file / cache     %10.2f   %11.2f\n", show['f'].median() / show['m'].median(),
                drawn['f'].median() / drawn['m'].median());

    std::printf("\nbytes written to the terminal, up to the next wait for a key\n");
    std::printf("%-62s %8zu\n", "first show (with the terminal's start-up strings)", b.bursts[0]);
    const double full = static_cast<double>(b.bursts[1]);
    std::printf("%-62s %8zu %8s\n", "full repaint: REDRAW SCRN", b.bursts[1], "1.000");
    for (std::size_t i = 1; i < std::size(cases); ++i)
        if (cases[i].shown)
            std::printf("%-62s %8zu %8.3f\n", cases[i].name, b.bursts[i + 1],
                        static_cast<double>(b.bursts[i + 1]) / full);
    return 0;
}
