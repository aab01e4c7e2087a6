// vorn-load: builds the native files of an installation from its text files.
//
//   vorn-load DIR FILE...
//
// Each FILE is a record file (.rec: one native file of a layout of
// dict/layouts.h) or the message catalogue (.msg: the MESSAGE file of "0LA").
// Every input is read and checked first; any error is reported as
// "FILE:LINE: message" and ends the run with exit code 1 before anything is
// written.  When all are good, each file is created anew through the
// engine's file manager and native driver, and its records are written.
//
// The files are built in a fresh directory inside DIR that serves as the
// installation path of this run, and only when every file was written are
// they moved to their places under DIR, replacing the files there.  A failed
// write therefore leaves DIR as it was: the run's own files go with the
// temporary directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"
#include "tools/load_text.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr, "usage: vorn-load DIR FILE...  (FILE: NAME.rec or NAME.msg)\n");
    return 2;
}

// The temporary installation of this run.  It is removed on every way out,
// also when the engine itself ends the program (exit from a fatal report).
std::string staging;

void remove_staging() {
    if (!staging.empty()) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        staging.clear();
    }
}

// Creates one native file and writes its records.
bool write_input(const load::Input& in, std::string& error) {
    fdb f;
    fdb_keys k;
    load::input_fdb(in, &f, &k);
    // Created as the engine creates its own system files: kept open, with
    // no need for an entry in the system directory.
    if (!FM_CREATE(&f, com->sess_scope, static_cast<uint32_t>(in.records.size()), OF_NO_SYSDIR | OF_KEEP_OPEN,
                   15, 15)) {
        error = in.source + ": cannot create " + in.layout->file + " (status " + std::to_string(f.status) + ")";
        return false;
    }
    arb* a = f.req;
    std::vector<uint8_t> buf(a->rec_len > in.layout->size ? a->rec_len : in.layout->size);
    for (const load::Record& r : in.records) {
        std::memcpy(buf.data(), r.bytes.data(), r.bytes.size());
        a->rec = buf.data();
        a->data_len = r.data_len;
        a->flags = 0;
        if (!fm_write(a)) {
            error = in.source + ":" + std::to_string(r.line) + ": cannot write the record (status " +
                    std::to_string(a->status) + ")";
            FM_CLOSE(a, 0);
            return false;
        }
    }
    if (!FM_CLOSE(a, 0)) {
        error = in.source + ": cannot close " + in.layout->file + " (status " + std::to_string(a->status) + ")";
        return false;
    }
    return true;
}

bool sync_path(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Moves every file of the temporary installation to the same place under
// DIR, each flushed to disk first; directories are made as the engine makes
// them (0777 under its umask).
bool move_into(const std::string& tmp, const std::string& dir, std::string& error) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec))
            files.push_back(it->path());
    }
    if (ec) {
        error = tmp + ": " + ec.message();
        return false;
    }
    for (const fs::path& from : files) {
        if (!sync_path(from, O_RDONLY)) {
            error = from.string() + ": cannot flush: " + std::strerror(errno);
            return false;
        }
    }
    for (const fs::path& from : files) {
        const fs::path rel = from.lexically_relative(tmp);
        fs::path at = dir;
        for (const fs::path& part : rel.parent_path()) {
            at /= part;
            if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
                error = at.string() + ": cannot make the directory: " + std::strerror(errno);
                return false;
            }
        }
        const fs::path to = fs::path(dir) / rel;
        if (::rename(from.c_str(), to.c_str()) != 0) {
            error = to.string() + ": cannot put the file in place: " + std::strerror(errno);
            return false;
        }
        sync_path(at.string(), O_RDONLY | O_DIRECTORY);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string dir = argv[1];
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vorn-load: %s: not a directory\n", dir.c_str());
        return 1;
    }

    // The files go under DIR and nowhere else: no other System
    // Administration directory, no remote data server.
    ::unsetenv("VORN_0SA_PATH");
    ::unsetenv("VORN_DATA_SERVER");

    std::string tmpl = dir + "/.vorn-load-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        std::fprintf(stderr, "vorn-load: %s: cannot make a temporary directory: %s\n", dir.c_str(),
                     std::strerror(errno));
        return 1;
    }
    staging = name.data();
    std::atexit(remove_staging);
    ::setenv("VORNPATH", staging.c_str(), 1);

    static char prog[] = "vorn-load";
    static char* engine_argv[] = {prog, nullptr};
    if (os_init(1, engine_argv) != 1) {
        std::fprintf(stderr, "vorn-load: the engine could not be started\n");
        return 1;
    }
    // A report never waits for an answer from a terminal.
    com->detached = 1;

    std::vector<std::string> paths(argv + 2, argv + argc);
    std::vector<load::Input> inputs;
    std::vector<std::string> errors;
    if (!load::read_inputs(paths, inputs, errors)) {
        for (const std::string& e : errors)
            std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }

    for (const load::Input& in : inputs) {
        std::string error;
        if (!write_input(in, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::string error;
    if (!move_into(staging, dir, error)) {
        std::fprintf(stderr, "vorn-load: %s\n", error.c_str());
        return 1;
    }
    for (const load::Input& in : inputs)
        std::printf("%s: %zu record%s\n", in.layout->file, in.records.size(), in.records.size() == 1 ? "" : "s");
    return 0;
}
