// vorn-load: builds the native files of an installation from its text files.
//
//   vorn-load [--compile] [--force] DIR FILE...
//
// With --compile, every file that a RECORD design file names is compiled by
// the dictionary compiler once all files are written, so that the
// installation gets the run-time FILE, ELEMENT and INITIAL records of its
// design records; a file that does not compile ends the run with exit code
// 1 and its messages, and nothing is put in place.
//
// With --force, a statement line that the statement editor's checks refuse
// is loaded all the same, as the editor's force key keeps one (for
// statements of a dictionary that has changed since, and for trying out
// what the process compiler makes of them); each is reported as a warning.
//
// Each FILE is a record file (.rec: one native file of a layout of
// dict/layouts.h), the message catalogue (.msg: the MESSAGE file of "0LA")
// or a statement file (.stmt: the STMT design file of one designed
// application, its statements in the statement editor's text form), or the
// graphic characters of a terminal type (.gdef: TYPE.gdef, copied into DIR
// itself, where the engine looks for them).
// Every input is read and checked first; any error is reported as
// "FILE:LINE: message" and ends the run with exit code 1 before anything is
// written.  When all are good, each file is created anew through the
// engine's file manager and native driver, and its records are written;
// the statement files last, see below.
//
// Statements are checked as the statement editor checks them, against the
// dictionary of the installation being made: the statement files are read
// again once every other file of the run is written (and compiled), and
// where the run builds no ELEMENT, FILE, PROCESS or TOKEN file of an
// application a statement names, the one under DIR counts.  A statement the
// editor refuses ends the run with "FILE:LINE: statement refused at column
// N" (exit code 1, nothing put in place); one it accepts with a warning is
// loaded, and the warning is reported as "FILE:LINE: warning at column N:
// ...".  The literal of a token field is
// written as the token's text and stored as its number, as the editor
// stores it.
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
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dict/dd.h"
#include "engine/start.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "hostsys/ss.h"
#include "tests/support/upper_calls.h"
#include "tools/load_text.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::fprintf(stderr, "usage: vorn-load DIR FILE...  (FILE: NAME.rec, NAME.msg, NAME.stmt or TYPE.gdef)\n"
                         "       vorn-load --compile DIR FILE...  (and compile the files RECORD names)\n"
                         "       vorn-load --force ...  (and keep the statements the checks refuse)\n");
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
    load::describe(in, &f, &k);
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

// Compiles every file that a RECORD design input names.  The messages of
// each compile are reported; a file whose FILE record was not written is an
// error.
bool compile_inputs(const std::vector<load::Input>& inputs, std::string& error) {
    // The texts of the messages, when the catalogue is part of the run.
    la_slct("00", com->sess_scope);
    for (const load::Input& in : inputs) {
        if (std::strcmp(in.layout->file, "RECORD") != 0)
            continue;
        fdb rf;
        fdb_keys rk;
        load::describe(in, &rf, &rk);
        const std::string ap(rf.src_ap, 3), ver(rf.src_ver, 2);
        for (const load::Record& r : in.records) {
            const std::string target = ap + ver + std::string(reinterpret_cast<const char*>(r.bytes.data()), 8);
            std::string name = target.substr(5);
            name.erase(name.find_last_not_of(' ') + 1);
            static uint8_t quiet[8];  // a calling process: no progress lines
            DD_CMPL(reinterpret_cast<pcb*>(quiet), reinterpret_cast<const uint8_t*>(target.data()), nullptr, nullptr);
            arb* m2 = dd_msg_file(ap.c_str(), ver.c_str(), 2);
            std::vector<uint8_t> m(dmsg2::size, 0);
            std::memcpy(m.data(), target.data(), 13);
            if (m2 != nullptr) {
                m2->rec = m.data();
                m2->key_no = 0;
                m2->key_end = m.data() + 12;
                m2->flags = 0;
                int got = fm_start(m2);
                m2->key_end = nullptr;
                while (got) {
                    m2->rec = m.data();
                    m2->flags = 0;
                    if (!fm_rdnxt(m2) || std::memcmp(m.data(), target.data(), 13) != 0)
                        break;
                    std::fprintf(stderr, "%s:%d: %s: %u %.*s\n", in.source.c_str(), r.line, name.c_str(),
                                 get_u32(m.data(), dmsg2::number), get_u16(m.data(), dmsg2::text_len),
                                 reinterpret_cast<const char*>(m.data() + dmsg2::text.off));
                }
            }
            fdb ff;
            fdb_keys fk;
            INIT_DFI_FDB(&ff, &fk, ap.c_str(), ver.c_str());
            bool compiled = false;
            if (FM_OPEN(&ff, com->sess_scope, OF_OPTIONAL, 15, 15) == 1) {
                std::vector<uint8_t> f(dfile::size, ' ');
                std::memcpy(f.data(), target.data() + 5, 8);
                ff.req->rec = f.data();
                ff.req->key_no = 0;
                ff.req->key_end = nullptr;
                ff.req->flags = AF_EXACT;
                compiled = fm_read(ff.req) == 1 && get_u32(f.data(), dfile::cmpl_stamp) != DD_NO_STAMP;
                FM_CLOSE(ff.req, 0);
            }
            if (!compiled) {
                error = in.source + ":" + std::to_string(r.line) + ": " + name + " does not compile";
                return false;
            }
        }
    }
    // The work fields of each application whose FIELD file is loaded:
    // compiled by the target name "*".
    for (const load::Input& in : inputs) {
        if (std::strcmp(in.layout->file, "FIELD") != 0)
            continue;
        bool work = false;
        for (const load::Record& r : in.records)
            work = work || (r.bytes.size() > 4 && r.bytes[4] == '1');
        if (!work)
            continue;
        fdb ff;
        fdb_keys fk;
        load::describe(in, &ff, &fk);
        const std::string target = std::string(ff.src_ap, 3) + std::string(ff.src_ver, 2) + "*       ";
        static uint8_t quiet_work[8];
        DD_CMPL(reinterpret_cast<pcb*>(quiet_work), reinterpret_cast<const uint8_t*>(target.data()), nullptr, nullptr);
    }
    return true;
}

// The dictionary files that the statement checks read, of each application
// a statement names; and the system files whose date masks the check of a
// date literal reads.
constexpr void (*dictionary_files[])(fdb*, fdb_keys*, const char*, const char*) = {
    INIT_DELEM_FDB, INIT_DFI_FDB, INIT_DPROC_FDB, INIT_DTOKEN_FDB};
constexpr void (*system_files[])(fdb*, fdb_keys*) = {INIT_DAP_FDB, INIT_DSYSPARM_FDB};

// Copies the native file of a descriptor from DIR into the temporary
// installation, when the run did not build it and DIR has it.
bool borrow_file(const fdb& f, const std::string& tmp, const std::string& dir, std::vector<std::string>& copied,
                 std::string& error) {
    const len_buf* p = ss_bld_path(&f, nullptr, &com->inst_path, nullptr, nullptr);
    if (p == nullptr || p->text == nullptr)
        return true;
    const std::string here(p->text);
    const fs::path rel = fs::path(here).lexically_relative(tmp);
    if (rel.empty() || *rel.begin() == "..")
        return true;
    const std::string there = (fs::path(dir) / rel).string();
    std::error_code ec;
    if (fs::exists(here + ".dat", ec) || !fs::exists(there + ".dat", ec))
        return true;
    fs::create_directories(fs::path(here).parent_path(), ec);
    for (const char* ext : {".dat", ".key"}) {
        if (!fs::exists(there + ext, ec))
            continue;
        copied.push_back(here + ext);
        if (!fs::copy_file(there + ext, copied.back(), ec)) {
            error = there + ext + ": cannot read it for the statement checks: " + ec.message();
            return false;
        }
    }
    return true;
}

// Copies into the temporary installation the files of DIR that the
// statements of the run are checked against and that the run does not build
// itself, so that the checks see the installation as it will be.  The
// copies are named in `copied`; they go again before anything is put in
// place (drop_copies).
bool borrow_dictionaries(const std::vector<load::Input>& inputs, const std::string& tmp, const std::string& dir,
                         std::vector<std::string>& copied, std::string& error) {
    std::set<std::string> wanted;  // application and version, 5 characters
    for (const load::Input& in : inputs) {
        if (!in.statements)
            continue;
        // An application's own version, and "00" of the built-in ones.
        for (const std::string& ap : load::stmt_applications(in)) {
            wanted.insert(ap + in.src_ver);
            wanted.insert(ap + "00");
        }
    }
    if (wanted.empty())
        return true;
    fdb f;
    fdb_keys k;
    for (auto init : system_files) {
        init(&f, &k);
        if (!borrow_file(f, tmp, dir, copied, error))
            return false;
    }
    for (const std::string& apver : wanted)
        for (auto init : dictionary_files) {
            init(&f, &k, apver.substr(0, 3).c_str(), apver.substr(3).c_str());
            if (!borrow_file(f, tmp, dir, copied, error))
                return false;
        }
    return true;
}

bool drop_copies(const std::vector<std::string>& copied, std::string& error) {
    for (const std::string& c : copied) {
        std::error_code ec;
        if (!fs::remove(c, ec) && ec) {
            error = c + ": cannot remove: " + ec.message();
            return false;
        }
    }
    return true;
}

// Reads every statement file again against the dictionary in place and
// reports, file by file, its warnings and then its errors; true when there
// was no error.
bool check_statements(std::vector<load::Input>& inputs, const std::string& dir, bool force) {
    std::vector<std::string> copied;
    std::string error;
    const bool borrowed = borrow_dictionaries(inputs, staging, dir, copied, error);
    bool refused = false;
    for (load::Input& in : inputs) {
        if (!borrowed || !in.statements)
            continue;
        std::vector<std::string> errors, warnings;
        refused = !load::check_stmt(in, errors, warnings, force) || refused;
        for (const std::vector<std::string>* list : {&warnings, &errors})
            for (const std::string& m : *list)
                std::fprintf(stderr, "%s\n", m.c_str());
    }
    std::string drop_error;
    if (!drop_copies(copied, drop_error) && error.empty())
        error = drop_error;
    if (!error.empty())
        std::fprintf(stderr, "vorn-load: %s\n", error.c_str());
    return error.empty() && !refused;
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
        // A pair's journal kept by this process holds no change (every
        // change of the load is whole when it gets here): it stays behind
        // with the staging directory.
        if (it->is_regular_file(ec) && it->path().extension() != ".jnl")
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

// A graphic-character file: its first 12 bytes are the table of the
// terminal type that names it; a longer file is no such table.
constexpr std::size_t GDEF_MAX = 16;

bool is_gdef(const std::string& path) { return fs::path(path).extension() == ".gdef"; }

// Reads a graphic-character file; empty with an error when it is none.
std::string read_gdef_file(const std::string& path, std::string& error) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        error = path + ": " + ec.message();
        return {};
    }
    if (size == 0 || size > GDEF_MAX) {
        error = path + ": a graphic-character file holds 1 to 12 characters (and a line end)";
        return {};
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    std::string bytes(size, '\0');
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    bytes.resize(n);
    return bytes;
}

// Writes a graphic-character file into the staging directory, readable by
// everybody and writable by its owner only (the engine reads no such file
// that others may write).
bool write_gdef(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string to = staging + "/" + fs::path(path).filename().string();
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = to + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (!ok)
        error = to + ": cannot be written";
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool compile = false, force = false;
    for (; argc > 1; --argc, ++argv) {
        if (std::strcmp(argv[1], "--compile") == 0)
            compile = true;
        else if (std::strcmp(argv[1], "--force") == 0)
            force = true;
        else
            break;
    }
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
    vt::register_upper_calls();
    if (os_init(1, engine_argv) != 1) {
        std::fprintf(stderr, "vorn-load: the engine could not be started\n");
        return 1;
    }
    // A report never waits for an answer from a terminal.
    com->detached = 1;

    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> gdefs;
    std::vector<std::string> errors;
    for (int i = 2; i < argc; ++i) {
        if (!is_gdef(argv[i])) {
            paths.push_back(argv[i]);
            continue;
        }
        std::string error;
        std::string bytes = read_gdef_file(argv[i], error);
        if (bytes.empty())
            errors.push_back(error);
        else
            gdefs.emplace_back(argv[i], std::move(bytes));
    }
    std::vector<load::Input> inputs;
    if (!load::read_inputs(paths, inputs, errors, force) || !errors.empty()) {
        for (const std::string& e : errors)
            std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    for (const auto& [path, bytes] : gdefs) {
        std::string error;
        if (!write_gdef(path, bytes, error)) {
            std::fprintf(stderr, "vorn-load: %s\n", error.c_str());
            return 1;
        }
    }

    // The statement files are written last: their checks read the
    // dictionary that the other files make.
    auto write_inputs = [&](bool statements) {
        for (const load::Input& in : inputs) {
            std::string error;
            if (in.statements == statements && !write_input(in, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return false;
            }
        }
        return true;
    };
    if (!write_inputs(false))
        return 1;
    std::string error;
    if (compile && !compile_inputs(inputs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!check_statements(inputs, dir, force) || !write_inputs(true))
        return 1;
    if (!move_into(staging, dir, error)) {
        std::fprintf(stderr, "vorn-load: %s\n", error.c_str());
        return 1;
    }
    for (const auto& [path, bytes] : gdefs)
        std::printf("%s: graphic characters\n", fs::path(path).filename().c_str());
    for (const load::Input& in : inputs)
        std::printf("%s%s%s%s%s: %zu record%s\n", in.layout->file, in.src_ap.empty() ? "" : " ", in.src_ap.c_str(),
                    in.src_ap.empty() ? "" : " ", in.src_ver.c_str(), in.records.size(),
                    in.records.size() == 1 ? "" : "s");
    return 0;
}
