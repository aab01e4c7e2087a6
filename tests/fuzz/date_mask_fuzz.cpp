// Fuzz target: date masks and the entry of dates under them, in every
// storage form of a date element.  See mask_entry.h for the input.
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/mask_entry.h"
#include "values/cv.h"

namespace {

constexpr uint8_t TYPES[] = {ET_DATE_DOY, ET_DATE, ET_DATE_ORD, ET_DATE_DAYS, ET_DATE_PD_DOY, ET_DATE_PD, ET_DATE_UNIV};

uint16_t length(uint8_t type, uint8_t byte) {
    // A binary date is a date word, or a date word and a time word.
    // Shorter binary dates are left out until the conversion refuses a
    // length its type cannot hold: today it writes the whole word past the
    // field (issue 18, fault 1).
    if (type == ET_DATE_ORD || type == ET_DATE_DAYS)
        return (byte & 1) != 0 ? 8 : 4;
    return static_cast<uint16_t>(1 + byte % 40);
}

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
