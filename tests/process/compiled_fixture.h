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
#include "process/em.h"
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

// A caller of the test's processes: the detached Subroutine CALLER of
// TST 01, whose children run as its SUBPROCESS or as the invocation says.
inline void make_caller(pcb& parent) {
    put_text(parent.rec, pcb_rec::ap, "TST");
    put_text(parent.rec, pcb_rec::ver, "01");
    parent.rec[pcb_rec::ptype] = PT_SUBROUTINE;
    put_text(parent.rec, pcb_rec::name, "CALLER");
    parent.rec[pcb_rec::inv_type] = INV_DETACHED;
}

// Runs an invocation with the loader noting the control block it loads
// for (loaded_for), so that the block is there to look at after the run.
inline void exec_noted(uint8_t* invoc) {
    loaded_for = nullptr;
    pi_module_loader = recording_loader;
    pi_exec(invoc);
    pi_module_loader = pl_get;
}

// Lets go of the control block of the last run: its use of its module and
// its family.
inline void release_noted() {
    if (loaded_for == nullptr)
        return;
    if (loaded_for->module != nullptr)
        put_u32(loaded_for->module->hdr, em_hdr::use_count, get_u32(loaded_for->module->hdr, em_hdr::use_count) - 1);
    loaded_for->module = nullptr;
    pi_del_family(get_u32(loaded_for->rec, pcb_rec::family), 1);
    loaded_for = nullptr;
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
