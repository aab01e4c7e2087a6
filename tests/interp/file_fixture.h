// A process with declared files for the file instructions: the module's
// compiled file records (CFI and KDB subfiles, real in-memory files), a file
// area and a record area per file, and native files of the runner's
// installation written and read through the file manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/fm.h"
#include "process/pi.h"
#include "tests/interp/iirun.h"

namespace ftest {

constexpr uint16_t REC = 16;  // record length of the test files
constexpr const char* AP = "TST";
constexpr const char* VER = "01";
constexpr const char* DB = "XYZ";

// A declared file: 16-byte records; keyed files have key 0 on bytes 0-3
// (unique) and key 1 on bytes 8-11 (duplicates allowed).
struct Decl {
    std::string name;
    uint8_t org = FDB_ORG_KEYED;
    uint8_t kind = FDB_KIND_DISK;
    bool temp = false;
    uint8_t lang_dep = 0;
    const char* ap = AP;
};

struct File {
    uint32_t dlf_area = 0;  // the file area (operand of the instructions)
    uint32_t rec_area = 0;  // its record area
};

// The descriptor of a test file as the installation holds it.
void native_fdb(fdb* f, fdb_keys* k, const Decl& d, const char* db = DB);

class Files {
public:
    explicit Files(iirun::Proc& p);
    ~Files();
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    File declare(const Decl& d);
    pi_dlf* dlf(const File& f) const { return reinterpret_cast<pi_dlf*>(p_.data(f.dlf_area)); }
    uint8_t* rec(const File& f) const { return p_.data(f.rec_area); }
    std::string rec_text(const File& f) const { return std::string(reinterpret_cast<char*>(rec(f)), REC); }

    // Loads the program into the process and runs it with every file area
    // at the run's own level, then forgets the requests that the level's
    // end closed.
    iirun::Result run(const iiasm::Asm& a, iiasm::Label entry, int16_t evt = 1);

private:
    iirun::Proc& p_;
    std::vector<File> files_;
    std::vector<std::string> keys_;
    uint32_t kdb_recs_ = 0;
};

// Native files of the installation, through the file manager at the
// session level: made with the records given, read back in key order (by
// record number without keys), removed.
void make_file(const Decl& d, const std::vector<std::string>& recs, const char* db = DB);
std::vector<std::string> records(const Decl& d, const char* db = DB);
void remove_file(const Decl& d, const char* db = DB);
std::string pad(const std::string& s);

// The status of the last failed file instruction and other predefined fields.
uint32_t status(const iirun::Proc& p);
uint16_t option(const iirun::Proc& p);

}  // namespace ftest
