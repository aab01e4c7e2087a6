// An installation whose processes are compiled at their first use: the
// test's dictionary texts compiled into it by vorn-load, then the engine,
// the interpreter, the loader and the compiler started on it, the compile's
// error file open, and the start phase's error display recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compiler/pc.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/process/pi_fixture.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace pt {

// Dictionary texts in the order vorn-load compiles them (DOMAIN before
// RECORD before FIELD): file name -> text.
using Texts = std::vector<std::pair<std::string, std::string>>;

// The control block the loader last got a module for (null when none).
inline pcb* loaded_for = nullptr;
inline void* recording_loader(pcb* p, int show) {
    void* m = pl_get(p, show);
    loaded_for = m != nullptr ? p : nullptr;
    return m;
}

// The start-phase error records the error display was given.
inline std::vector<std::string> shown;
inline void record_error(pcb*, const uint8_t* rec) {
    shown.emplace_back(reinterpret_cast<const char*>(rec), open_err_rec::size);
}

inline void compile_dictionary(const std::string& inst, const Texts& texts) {
    vt::TempDir d;
    vt::RunOptions o;
    o.args = {"--compile", inst};
    for (const auto& [name, text] : texts) {
        vt::write_file(d.file(name), text);
        o.args.push_back(d.file(name));
    }
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

class CompiledProcesses : public ::testing::Test {
protected:
    CompiledProcesses(const Files& files, Texts dictionary) : inst(files), dictionary_(std::move(dictionary)) {}

    void SetUp() override {
        ASSERT_TRUE(inst.ok);
        compile_dictionary(inst.path(), dictionary_);
        fd_cache_reset();
        inst.start();
        errs = vtc::start_compiling();
        ASSERT_NE(errs, nullptr);
        saved_display = pi_err_display;
        pi_err_display = record_error;
        shown.clear();
    }
    void TearDown() override {
        pi_err_display = saved_display;
        vtc::stop_compiling(errs);
    }

    Installation inst;
    arb* errs = nullptr;

private:
    Texts dictionary_;
    void (*saved_display)(pcb*, const uint8_t*) = nullptr;
};

}  // namespace pt
