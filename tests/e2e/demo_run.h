// An installation made by scripts/mkinstall and a demo Subroutine run
// detached in it through the engine program: in a session of its own, in a
// working directory of the test's, without a terminal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace demo_run {

// Makes the installation in inst and the empty working directory work.
inline void make_install(const std::string& inst, const std::string& work) {
    ASSERT_NO_FATAL_FAILURE(vt::make_install(inst));
    std::filesystem::create_directory(work);
}

// Runs the demo's Subroutine proc of database DM1 detached and waits for it.
inline vt::RunResult run(const std::string& inst, const std::string& work, const std::string& proc) {
    vt::RunOptions o;
    o.args = {"--wait", vt::vorn_bin(), "-s=" + proc, "-d=DM1", "-a=DEM", "-t=SU", "-p=" + proc};
    o.env["VORNPATH"] = inst;
    o.env["TERM"] = std::nullopt;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    o.env.emplace("VORN_KEATERM", std::nullopt);
    o.cwd = work;
    return vt::run_program("/usr/bin/setsid", o);
}

}  // namespace demo_run
