// A runner for assembled code: a real process context (control block,
// executable module with its INST and CNST subfiles as real in-memory files,
// data areas, the predefined fields, the error-display file) in which a
// block runs through the execution loop one level deeper, and a report of
// what it left: the end truth word, named fields and statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interp/ii.h"
#include "process/em.h"
#include "process/pi.h"
#include "tests/interp/iiasm.h"

namespace iirun {

// Predefined areas 1 to 17 exist in every runner; user areas start here.
constexpr uint32_t FIRST_AREA = 18;
constexpr uint32_t PDF_SIZE = 1024;

struct Result {
    int ret = -1;             // ii_exec's result; -1 when the level ended by a jump
    uint32_t trap = 0;        // what os_trap returned (1 when the block returned)
    uint32_t end_truth = 0;   // the request's end truth word
    uint32_t truth = 0;       // the state's truth word at the end
    uint32_t errors = 0;      // the request's counts
    uint32_t warnings = 0;
};

struct Options {
    const char* ap = "TST";
    const char* ver = "01";
    uint8_t ptype = PT_ACTION;
    const char* name = "TEST PROCESS";
    uint8_t inv_type = INV_DETACHED;
};

class Proc {
public:
    explicit Proc(const Options& o = Options());
    ~Proc();
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    // A data area of the process (its index), zeroed or copied from init.
    uint32_t area(std::size_t size, const void* init = nullptr);
    uint8_t* data(uint32_t area) const;
    uint8_t* pdf(int entry) const { return data(static_cast<uint32_t>(entry)); }

    // A field shown by report(): type 'a' text, 'p' packed (with a scale
    // byte after it when len is 9), 'u' unsigned binary, 'i' signed binary,
    // 'x' hex bytes.
    void field(const std::string& name, uint32_t area, std::size_t off, std::size_t len, char type);

    // Writes the assembled INST and CNST records into the module's subfiles
    // (replacing what was there).
    void load(const iiasm::Asm& a);

    // Runs the block at the code reference, with a fresh state (ii_exec) or
    // with the caller's state (ii_exec_state), one level deeper (os_trap
    // kind 5).
    Result run(uint32_t code_ref, int16_t evt = 1, ii_state* st = nullptr);
    Result run(const iiasm::Asm& a, iiasm::Label entry, int16_t evt = 1, ii_state* st = nullptr) {
        return run(a.ref(entry), evt, st);
    }

    // "truth=T F    end=...; NAME=value; ...; errors=0 warnings=0 option=0
    // ret=0 trap=1" for the last run.
    std::string report(const Result& r) const;
    // The lines of the error-display file, oldest first.
    std::vector<std::string> messages() const;

    pcb* p = nullptr;
    em* m = nullptr;
    ii_req req{};  // the request of the last run
    ii_state state{};

private:
    struct Named {
        std::string name;
        uint32_t area;
        std::size_t off, len;
        char type;
    };
    std::vector<Named> named_;
    std::vector<std::vector<uint8_t>> blocks_;  // area storage
    std::vector<uint8_t*> areas_;
    std::vector<std::vector<uint8_t>> inst_bufs_;
    uint32_t scope_ = 0;
};

// Engine start for interpreter tests: the common area, the file manager,
// the conversions, the invocation template and ii_init, once per process.
void start();

// Selects the MESSAGE file of "0LA" (message 200650 shows the last system
// error, and the labels give the WARNING and ERROR prefixes), written once
// into the runner's installation from the catalogue's text.  Throws when the
// file cannot be written or selected.
void select_messages();

// A packed value of n bytes as decimal text ("-12.50") at a scale.
std::string pd_text(const uint8_t* p, std::size_t n, int scale = 0);

}  // namespace iirun
