// Fuzz target: date masks and the entry of dates under them, in every
// storage form of a date element.  See mask_entry.h for the input.
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/mask_entry.h"
#include "values/cv.h"

namespace {

constexpr uint8_t TYPES[] = {ET_DATE_DOY, ET_DATE, ET_DATE_ORD, ET_DATE_DAYS, ET_DATE_PD_DOY, ET_DATE_PD, ET_DATE_UNIV};

// Every length from 1 to 40, also those a binary or packed date cannot
// hold: building the block must refuse them.
uint16_t length(uint8_t, uint8_t byte) { return static_cast<uint16_t>(1 + byte % 40); }

const fz::mask_kind KIND{TYPES, sizeof TYPES, length, CV_XLATE_DAT_MSK, CV_UNXLATE_DAT_MSK};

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
