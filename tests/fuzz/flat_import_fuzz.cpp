// Fuzz target: the flat-file import (i=).  The input is the text file; the
// record file it makes is then verified and exported again.
#include <cstdint>
#include <string_view>

#include "files/brf.h"
#include "tests/fuzz/fuzz_support.h"

// The descriptor cache's own reset (files/unixio.cpp).
void fd_cache_reset();

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::clear_work_dir();
    fz::put_file(fz::work_file("FLAT"), std::string_view(reinterpret_cast<const char*>(data), size));
    if (brf_import("FLAT") == 0) {
        int32_t count = 0;
        BRFANAL("FLAT", 0, 0, &count);
        brf_export("FLAT");
    }
    fd_cache_reset();
    return 0;
}
