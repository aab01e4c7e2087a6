// Fuzz target: numeric masks and the entry of numbers under them (binary
// integers and packed decimals).  See mask_entry.h for the input.
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/mask_entry.h"
#include "values/cv.h"

namespace {

constexpr uint8_t TYPES[] = {ET_BINARY, ET_PACKED, ET_PACKED_SCALE};

uint16_t length(uint8_t type, uint8_t byte) {
    if (type == ET_BINARY) {
        static constexpr uint16_t sizes[] = {1, 2, 4, 3};  // 3: no binary form
        return sizes[byte % 4];
    }
    return static_cast<uint16_t>(1 + byte % 20);
}

const fz::mask_kind KIND{TYPES, sizeof TYPES, length, CV_XLATE_NUM_MSK, CV_UNXLATE_NUM_MSK};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    cv_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::run_mask_entry(KIND, data, size);
    return 0;
}
