// Support for the engine's tests: a prepared engine in the test process,
// temporary directories, files, and child runs of the engine program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/com.h"

namespace vt {

// Starts the engine's common area, host layer and memory layer in this
// process (os_init with the test program's own name).  Safe to call again:
// each call starts from a fresh common area.
void engine_init();

// A temporary directory, removed with its contents when the object ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Changes the current directory for the life of the object.
class InDir {
public:
    explicit InDir(const std::string& dir);
    ~InDir();
    InDir(const InDir&) = delete;
    InDir& operator=(const InDir&) = delete;

private:
    std::string old_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct RunResult {
    int exit_code = -1;   // the exit status, or 128 + signal
    std::string out;      // standard output
    std::string err;      // standard error
};

struct RunOptions {
    std::vector<std::string> args;                       // after the program name
    std::map<std::string, std::optional<std::string>> env;  // changes to this process's environment (nullopt unsets)
    std::string stdin_text;                              // fed on standard input (then closed)
    std::string cwd;                                     // working directory, empty: unchanged
    std::string argv0;                                   // program name to pass, empty: the path
    int timeout_seconds = 30;
};

// Runs a program as a child process and collects what it wrote.
RunResult run_program(const std::string& path, const RunOptions& opt);

// The engine program of this build.
std::string vorn_bin();

// A file of the source tree (for golden files).
std::string source_path(const std::string& rel);

// Makes an installation in dir with scripts/mkinstall and this build's
// installation tool, as a new installation is made: the system files with
// their system directory and databases, and the demo application.  Each
// entry of more names a System Administration file ("SYSDIR") and records
// in the text form of a record file, which the file gets beside the ones
// it was made with (the file is built again from its installed text and
// them).  A failure is a fatal failure of the test.
void make_install(const std::string& dir, const std::map<std::string, std::string>& more = {});

// The text a System Administration file of an installation is made from:
// the system applications' records, then the demo's own without its
// 'file' line.
std::string installed_text(const std::string& name);

// One fatal error report as it appears on standard output while no window
// manager is up.
inline std::string report_text(const char* module, const std::string& text) {
    std::string s(1, '\n');
    s.append(module).append(" - VORNMSG - Press Return To Continue - ").append(text).append(1, '\n');
    return s;
}

// Runs f with standard output captured and returns what was reported.  The
// engine counts as detached meanwhile, so a report never waits for a reply.
template <typename F>
std::string reports(F&& f) {
    uint8_t detached = com->detached;
    com->detached = 1;
    testing::internal::CaptureStdout();
    f();
    std::string out = testing::internal::GetCapturedStdout();
    com->detached = detached;
    return out;
}

// Runs f one level deeper (os_trap of the given kind) and returns the
// level's end status.
template <typename F>
uint32_t run_level(int kind, F& f) {
    return os_trap(kind, [](void* a) { (*static_cast<F*>(a))(); }, &f, nullptr);
}

// A password as a PASSWD or USER record stores it, scrambled under the
// record's user id, written as the escaped text of an installation text
// file ("\\xNN" for each of the 30 bytes).
std::string scrambled_password_text(const char* user_id, const char* clear);

}  // namespace vt
