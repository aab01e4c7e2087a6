// Benchmark of the interpreter: instructions per second for a loop of
// packed additions and for a loop of string comparisons, run by the
// execution loop in a real process context, beside the same loops in
// Lua 5.4 and in Python 3 (with decimal for the additions), and the
// interpreter's speed as a ratio of theirs.
//
//   build/bin/bench-interp [passes [runs]]       (2000000 passes, 3 runs)
//
// Each loop runs once unmeasured (the first run relocates every
// instruction and makes the records' pre-decoded copies), then measured,
// from the pre-decoded copies and again on the plain path of the execution
// loop alone.  The sides take turns: each of the `runs` rounds runs every
// side once, one after the other, and the fastest run of each side counts,
// so that a busy machine, whose load changes from second to second, weighs
// on all sides alike.  Lua and
// Python run as child programs and time their own loops, so their start-up
// is not counted.  A program that is not installed is skipped with a
// message.
//
// The other sides are given their best form.  Python's loop runs inside a
// function (its locals are array slots, a module's globals dictionary
// look-ups) with a decimal context of 15 digits set before the clock
// starts.  Lua runs at least 20000000 passes: its loops are so fast that
// fewer passes measure mostly the clock.  Lua has no decimal type: its
// additions are integer additions, and its short strings are interned, so
// its comparison of two equal 30-character strings is a pointer comparison.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/macros.h"
#include "foundation/bytes.h"
#include "interp/ii.h"
#include "interp/iipre.h"
#include "tests/interp/asm_ctl.h"
#include "tests/interp/asm_math.h"
#include "tests/interp/asm_test.h"
#include "tests/interp/iiasm.h"
#include "tests/interp/iirun.h"
#include "values/pd.h"

namespace {

using iiasm::Asm;
using iiasm::Inst;
using iiasm::Label;

constexpr uint16_t TEXT_LEN = 30;
constexpr uint32_t LUA_MIN_PASSES = 20000000;

// One measured loop of the interpreter.
struct Measure {
    bool ok = false;
    double seconds = 0;
    uint64_t instructions = 0;
};

// Counts the instructions it emits, split into those run once and those
// run on every pass of the loop body.
class Counted {
public:
    explicit Counted(Asm& a) : a_(a) {}
    void emit(const Inst& i, std::initializer_list<std::pair<std::size_t, Label>> refs = {}) {
        a_.emit(i, refs);
        ++(in_body_ ? body_ : once_);
    }
    void area(int n, uint32_t k, uint16_t len) {
        emit(iiasm::IRA(n, k));
        emit(iiasm::LD_LEN(n, len));
    }
    void body(bool on) { in_body_ = on; }
    uint64_t total(uint64_t passes) const { return once_ + body_ * passes; }

private:
    Asm& a_;
    bool in_body_ = false;
    uint64_t once_ = 0, body_ = 0;
};

std::string bin4(uint32_t v) {
    uint8_t b[4];
    put_u32(b, 0, v);
    return std::string(reinterpret_cast<const char*>(b), 4);
}

// The loop frame: variable := 1 .. n in a binary loop, the body, END.
// The body must leave register 1 free for the loop's END_LOOP_BIN.
template <typename Body>
Measure run_loop(uint32_t n, int runs, Body body, bool (*check)(iirun::Proc&, const iirun::Result&, void*), void* ctx,
                 iirun::Proc& pr) {
    const uint32_t var = pr.area(4), ctl = pr.area(loop_bin::size);
    Asm a;
    Counted c(a);
    Label start = a.here(), out = a.label();
    const uint32_t first = a.cnst(bin4(1)), last = a.cnst(bin4(n)), step = a.cnst(bin4(1));
    c.area(1, var, 4);
    c.emit(iiasm::CNST(2, first));
    c.emit(iiasm::LD_LEN(2, 4));
    c.emit(iiasm::CNST(3, last));
    c.emit(iiasm::LD_LEN(3, 4));
    c.emit(iiasm::CNST(4, step));
    c.emit(iiasm::LD_LEN(4, 4));
    c.emit(iiasm::BEG_LOOP_BIN(ctl), {{4, out}});
    c.body(true);
    body(c);
    c.area(1, var, 4);
    c.emit(iiasm::END_LOOP_BIN(ctl));
    c.body(false);
    a.bind(out);
    c.emit(iiasm::END());
    pr.load(a);

    Measure m;
    iirun::Result warm = pr.run(a, start);
    if (!check(pr, warm, ctx))
        return m;
    m.ok = true;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        iirun::Result r = pr.run(a, start);
        const auto t1 = std::chrono::steady_clock::now();
        m.ok = m.ok && check(pr, r, ctx);
        const double secs = std::chrono::duration<double>(t1 - t0).count();
        if (i == 0 || secs < m.seconds)
            m.seconds = secs;
    }
    m.instructions = c.total(n);
    return m;
}

// total := total + 1, n times: two COMPUTE_OPRND, PD_ADD and PD_EQ on an
// 8-byte packed field, as the compiler lays out a two-operand COMPUTE.
struct PackedCtx {
    uint32_t total;
    uint32_t n;
    int passes = 0;
};

bool packed_check(iirun::Proc& pr, const iirun::Result& r, void* p) {
    auto* c = static_cast<PackedCtx*>(p);
    ++c->passes;
    __int128 v = 0;
    if (r.ret != 1 || !pd_to_i128(pr.data(c->total), 8, &v) || v != static_cast<__int128>(c->n) * c->passes) {
        std::fprintf(stderr, "packed loop: wrong end (ret %d, %s)\n", r.ret, pr.report(r).c_str());
        return false;
    }
    return true;
}

Measure packed_loop(uint32_t n, int runs) {
    iirun::Proc pr;
    uint8_t zero[8] = {}, one[8] = {};
    pd_from_i128(zero, 8, 0);
    pd_from_i128(one, 8, 1);
    PackedCtx ctx{pr.area(8, zero), n};
    const uint32_t one_area = pr.area(8, one);
    return run_loop(
        n, runs,
        [&](Counted& c) {
            c.area(1, ctx.total, 8);
            c.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, true, 0));
            c.area(2, one_area, 8);
            c.emit(iiasm::COMPUTE_OPRND(true, iiasm::ELEM_PD, 8, false, 0));
            c.emit(iiasm::PD_ADD());
            c.emit(iiasm::PD_EQ(0));
        },
        packed_check, &ctx, pr);
}

// IF a = b on two equal 30-character fields, n times.
bool string_check(iirun::Proc& pr, const iirun::Result& r, void*) {
    if (r.ret != 1 || ii_tf_get(r.truth, iiasm::level_shift(1)) != TF_TRUE) {
        std::fprintf(stderr, "string loop: wrong end (ret %d, %s)\n", r.ret, pr.report(r).c_str());
        return false;
    }
    return true;
}

Measure string_loop(uint32_t n, int runs) {
    iirun::Proc pr;
    std::string text(TEXT_LEN - 1, 'A');
    text += 'B';
    const uint32_t left = pr.area(TEXT_LEN, text.data()), right = pr.area(TEXT_LEN, text.data());
    return run_loop(
        n, runs,
        [&](Counted& c) {
            c.area(1, left, TEXT_LEN);
            c.area(2, right, TEXT_LEN);
            c.emit(iiasm::IF_STR_EQ(iiasm::level_shift(1), TEXT_LEN, iiasm::OP_EQ, iiasm::MODE_IF));
        },
        string_check, nullptr, pr);
}

// Runs a program with its arguments (no shell) and returns what it wrote
// on standard output; false when it cannot be run or fails.
bool run_child(const std::vector<std::string>& argv, std::string& out) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& s : argv)
            args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    out.clear();
    char buf[256];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The loops of the other languages print "<check> <seconds>".
struct Foreign {
    bool ok = false;
    std::string check;
    double seconds = 0;
};

Foreign run_foreign(const std::vector<std::string>& argv) {
    Foreign f;
    std::string out;
    if (!run_child(argv, out))
        return f;
    char check[64] = {};
    double secs = 0;
    if (std::sscanf(out.c_str(), "%63s %lf", check, &secs) != 2)
        return f;
    f.ok = true;
    f.check = check;
    f.seconds = secs;
    return f;
}

// The timing loops of the other languages: `runs` times `setup`, then `n`
// passes of `body` on the clock; then "<result> <seconds of the fastest
// run>".
std::string lua_loop(uint32_t n, int runs, const char* setup, const char* body, const char* result) {
    return "local n=" + std::to_string(n) + " local best, res for r=1," + std::to_string(runs) + " do " + setup +
           " local c=os.clock() for i=1,n do " + body +
           " end local e=os.clock()-c if best==nil or e<best then best=e end res=" + result +
           " end print(string.format('%d %.6f', res, best))";
}
// Python's loop runs in a function, its operands in local variables.
std::string py_loop(uint32_t n, int runs, const char* prelude, const char* setup, const char* body,
                    const char* result) {
    return std::string(prelude) + "def run(n):\n" + setup + "    c=time.perf_counter()\n    for i in range(n):\n        " +
           body + "\n    return " + result + ", time.perf_counter()-c\nbest=None\nfor r in range(" +
           std::to_string(runs) + "):\n    res,e=run(" + std::to_string(n) +
           ")\n    if best is None or e<best: best=e\nprint(res, best)\n";
}

std::string lua_packed(uint32_t n, int runs) { return lua_loop(n, runs, "local t=0 local one=1", "t=t+one", "t"); }
std::string lua_string(uint32_t n, int runs) {
    return lua_loop(n, runs, "local a=string.rep('A',29)..'B' local b=string.rep('A',29)..'B' local k=0",
                    "if a==b then k=k+1 end", "k");
}
// The decimal context of 15 digits (the digits of an 8-byte packed field)
// is set before any clock starts.
std::string py_packed(uint32_t n, int runs) {
    return py_loop(n, runs, "import decimal,time\ndecimal.setcontext(decimal.Context(prec=15))\n",
                   "    t=decimal.Decimal(0)\n    one=decimal.Decimal(1)\n", "t=t+one", "t");
}
std::string py_string(uint32_t n, int runs) {
    return py_loop(n, runs, "import time\n", "    a='A'*29+'B'\n    b=''.join(['A'*29,'B'])\n    k=0\n",
                   "if a==b: k+=1", "k");
}

void line(const char* who, const Foreign& f, uint32_t n, const char* missing, const Measure& m, uint32_t vorn_n) {
    if (!f.ok) {
        std::printf("  %-24s skipped: %s\n", who, missing);
        return;
    }
    const double rate = n / f.seconds;
    std::printf("  %-24s %12.0f loops/s  %8.3f s  (%u passes, result %s)", who, rate, f.seconds, n, f.check.c_str());
    if (m.ok)
        std::printf("  vorn: %.2fx", vorn_n / m.seconds / rate);
    std::printf("\n");
}

struct Side {
    Foreign f;
    uint32_t n;
};

void vorn_line(const char* who, const Measure& m, uint32_t n) {
    if (m.ok)
        std::printf("  %-24s %12.0f loops/s  %8.3f s  (%u passes, %.0f instructions/s, %llu instructions)\n", who,
                    n / m.seconds, m.seconds, n, static_cast<double>(m.instructions) / m.seconds,
                    static_cast<unsigned long long>(m.instructions));
    else
        std::printf("  %-24s failed (see above)\n", who);
}

void report(const char* title, const Measure& m, const Measure& plain, uint32_t n, const Side& lua, const Side& py) {
    std::printf("%s\n", title);
    vorn_line("vorn interpreter", m, n);
    vorn_line("vorn, plain path", plain, n);
    if (m.ok && plain.ok)
        std::printf("  %-24s %.2fx\n", "pre-decoded / plain", plain.seconds / m.seconds);
    line("lua 5.4", lua.f, lua.n, "lua5.4 is not installed", m, n);
    line("python 3", py.f, py.n, "python3 is not installed", m, n);
}

// A loop measured on the plain path of the execution loop only.
template <typename Loop>
Measure plain_path(Loop loop, uint32_t n, int runs) {
    ii_pre_enabled = false;
    const Measure m = loop(n, runs);
    ii_pre_enabled = true;
    return m;
}

// The fastest of the rounds so far; a failed round fails the side.
void keep_best(Measure& best, const Measure& m, int round) {
    if (round == 0 || (best.ok && m.ok && m.seconds < best.seconds))
        best = m;
    else if (!m.ok)
        best.ok = false;
}
void keep_best(Foreign& best, const Foreign& f, int round) {
    if (round == 0 || (best.ok && f.ok && f.seconds < best.seconds))
        best = f;
    else if (!f.ok)
        best.ok = false;
}

}  // namespace

// Reads argument i as a number from 1 to max, or keeps the default.
bool arg(int argc, char** argv, int i, unsigned long max, unsigned long* out) {
    if (argc <= i)
        return true;
    char* end = nullptr;
    const unsigned long v = std::strtoul(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || v == 0 || v > max)
        return false;
    *out = v;
    return true;
}

int main(int argc, char** argv) {
    unsigned long passes = 2000000, runs = 3;
    if (argc > 3 || !arg(argc, argv, 1, 100000000, &passes) || !arg(argc, argv, 2, 100, &runs)) {
        std::fprintf(stderr, "usage: %s [passes, 1 to 100000000 [runs, 1 to 100]]\n", argv[0]);
        return 2;
    }
    const auto n = static_cast<uint32_t>(passes);
    const int r = static_cast<int>(runs);
    const uint32_t lua_n = n > LUA_MIN_PASSES ? n : LUA_MIN_PASSES;
    iirun::start();

    Measure pk, pk_plain, st, st_plain;
    Side pk_lua{{}, lua_n}, pk_py{{}, n}, st_lua{{}, lua_n}, st_py{{}, n};
    for (int i = 0; i < r; ++i) {
        keep_best(pk, packed_loop(n, 1), i);
        keep_best(pk_plain, plain_path(packed_loop, n, 1), i);
        keep_best(pk_lua.f, run_foreign({"lua5.4", "-e", lua_packed(lua_n, 1)}), i);
        keep_best(pk_py.f, run_foreign({"python3", "-c", py_packed(n, 1)}), i);
    }
    report("packed additions (total := total + 1)", pk, pk_plain, n, pk_lua, pk_py);

    for (int i = 0; i < r; ++i) {
        keep_best(st, string_loop(n, 1), i);
        keep_best(st_plain, plain_path(string_loop, n, 1), i);
        keep_best(st_lua.f, run_foreign({"lua5.4", "-e", lua_string(lua_n, 1)}), i);
        keep_best(st_py.f, run_foreign({"python3", "-c", py_string(n, 1)}), i);
    }
    report("string comparisons (IF a = b, 30 characters)", st, st_plain, n, st_lua, st_py);
    return pk.ok && st.ok && pk_plain.ok && st_plain.ok ? 0 : 1;
}
