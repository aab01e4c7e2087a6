// Fuzz target: the suspend file as a resuming engine reads it back.  The
// input is written record by record as a suspend file in the session
// directory, then a fresh control block is resumed from it (the session
// record, the pending queries, the temporary files, the shared-area
// records and their blocks) and its restored records are freed again.
//
// The input: records, each its length in two bytes (low first) and its
// bytes; a length beyond the input takes what is left.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "process/pidata.h"
#include "process/pisaa.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t SUSP_OPEN = OF_NO_SYSDIR | OF_NO_STRUCT;
constexpr std::size_t MAX_REC = 32767;
constexpr char NAME[] = "FUZZSESS";

std::vector<std::string_view> records(const uint8_t* data, std::size_t size) {
    std::vector<std::string_view> out;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (in.size() >= 2) {
        const std::size_t n = get_u16(reinterpret_cast<const uint8_t*>(in.data()), 0);
        in.remove_prefix(2);
        const std::string_view r = in.substr(0, std::min(n, MAX_REC));
        in.remove_prefix(r.size());
        out.push_back(r);
    }
    return out;
}

void susp_fdb(fdb* f) {
    INIT_FDB(f, FDB_KIND_DISK, MAX_REC, 1, nullptr, 0);
    INIT_SRC_PATH(f, "0LA", "00", NAME, 7);
}

void resume(void* arg) {
    const auto* recs = static_cast<const std::vector<std::string_view>*>(arg);
    fdb f;
    susp_fdb(&f);
    FM_SCRATCH(&f, SUSP_OPEN);
    susp_fdb(&f);
    if (FM_CREATE(&f, com->sess_scope, 0, SUSP_OPEN | OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr)
        return;
    arb* a = f.req;
    std::vector<uint8_t> buf;
    for (std::string_view r : *recs) {
        buf.assign(MAX_REC, 0);
        std::memcpy(buf.data(), r.data(), r.size());
        a->rec = buf.data();
        a->data_len = static_cast<uint16_t>(r.size());
        a->flags = 0;
        if (fm_write(a) != 1)
            break;
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);

    pcb p;
    pi_resume(&p, NAME);
    pi_saa_free(&p, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    pi_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> recs = records(data, size);
    os_trap(TRAP_KIND_PLAIN, resume, const_cast<std::vector<std::string_view>*>(&recs), nullptr);
    fz::clear_work_dir();
    fz::restore_env();
    return 0;
}
