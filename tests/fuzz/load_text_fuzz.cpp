// Fuzz target: the installation's text loader.  The input is read as a
// record file, as a message catalogue and as a statement file, and the
// records of each are checked for duplicates over the file's unique keys
// (and a PROCESS file's for shared compile stamps).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/load_text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        load::Input in;
        std::vector<std::string> errors;
        if (load::parse_rec("fuzz.rec", text, in, errors)) {
            load::check_keys(in, errors);
            load::check_stamps(in, errors);
        }
    }
    {
        load::Input in;
        std::vector<std::string> errors;
        if (load::parse_msg("fuzz.msg", text, in, errors))
            load::check_keys(in, errors);
    }
    {
        load::Input in;
        std::vector<std::string> errors;
        if (load::parse_stmt("fuzz.stmt", text, in, errors))
            load::check_keys(in, errors);
    }
    return 0;
}
