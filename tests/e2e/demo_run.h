// An installation made by scripts/mkinstall and a demo Subroutine run
// detached in it through the engine program: in a session of its own, in a
// working directory of the test's, without a terminal.  Also the USER
// record that makes the one who runs the test the demo user, as
// scripts/demo.sh writes it.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace demo_run {

// The login name of the one who runs the program, as the engine finds it.
inline std::string login_name() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "";
}

// The USER record scripts/demo.sh writes for the one who runs the demo: a
// user who starts at DEM MENU of DEM in DM1.
inline std::string demo_user() {
    return "record\nuser_id DMO\nlogin \"" + login_name() +
           "\"\nstart_db DM1\nstart_ap DEM\nstart_ptype 1\nstart_name \"DEM MENU\"\nuser_class 1\n"
           "disp1_num1 255\ndisp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\n";
}

// Makes the installation in inst and the empty working directory work.
inline void make_install(const std::string& inst, const std::string& work) {
    ASSERT_NO_FATAL_FAILURE(vt::make_install(inst));
    std::filesystem::create_directory(work);
}

// Runs the engine detached with the arguments args and waits for it; with
// vfy_log, the loader's verification log goes there.
inline vt::RunResult run_detached(const std::string& inst, const std::string& work,
                                  const std::vector<std::string>& args, const std::string& vfy_log = "") {
    vt::RunOptions o;
    o.args = {"--wait", vt::vorn_bin()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env["VORNPATH"] = inst;
    o.env["TERM"] = std::nullopt;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    o.env.emplace("VORN_KEATERM", std::nullopt);
    if (!vfy_log.empty())
        o.env["VORN_DBG_VFY"] = vfy_log;
    o.cwd = work;
    return vt::run_program("/usr/bin/setsid", o);
}

// Runs the demo's Subroutine proc of database DM1 detached and waits for it.
inline vt::RunResult run(const std::string& inst, const std::string& work, const std::string& proc,
                         const std::string& vfy_log = "") {
    return run_detached(inst, work, {"-s=" + proc, "-d=DM1", "-a=DEM", "-t=SU", "-p=" + proc}, vfy_log);
}

// The data file `file` of DM1 exported as text (vorn -e=) beside it; the
// text, empty when the export failed.
inline std::string exported(const std::string& inst, const std::string& work, const std::string& file) {
    const std::string text = inst + "/DM1/DEM/Data/" + file;
    std::filesystem::remove(text);
    vt::RunOptions o;
    o.args = {"--wait", vt::vorn_bin(), "-e=" + text + ".dat"};
    o.env["VORNPATH"] = inst;
    o.env["TERM"] = std::nullopt;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    o.cwd = work;
    vt::RunResult r = vt::run_program("/usr/bin/setsid", o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return std::filesystem::exists(text) ? vt::read_file(text) : "";
}

}  // namespace demo_run
