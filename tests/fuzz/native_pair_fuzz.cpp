// Fuzz target: native file pairs as the verifier (v=), the export (e=) and
// the analyser's commands (an=) read them.
//
// The input: a flag byte (bit 0: the pair has a key file), the length of
// NAME.dat in two bytes (low first) and its bytes, the length of NAME.key
// likewise and its bytes, then the analyser's command lines.  A length
// beyond the input takes what is left.
//
// The interactive analyser ends the process (EXIT, QUIT or the end of its
// commands); this target is linked with exit wrapped, so that while the
// analyser runs an exit comes back here as an exception instead.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/brf.h"
#include "foundation/bytes.h"
#include "tests/fuzz/fuzz_support.h"

// The descriptor cache's own reset (files/unixio.cpp).
void fd_cache_reset();

namespace {

struct analyser_exit {
    int code;
};

bool analysing = false;

// Takes n bytes of the input, n given by the two bytes in front of them.
std::string_view take(std::string_view& in) {
    if (in.size() < 2) {
        std::string_view all = in;
        in = {};
        return all;
    }
    const std::size_t n = get_u16(reinterpret_cast<const uint8_t*>(in.data()), 0);
    in.remove_prefix(2);
    const std::string_view part = in.substr(0, n);
    in.remove_prefix(part.size());
    return part;
}

}  // namespace

extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code) {
    if (analysing)
        throw analyser_exit{code};
    __real_exit(code);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool with_keys = (data[0] & 1) != 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view dat = take(in);
    const std::string_view key = take(in);
    const std::string_view commands = in;

    fz::clear_work_dir();
    fz::put_file(fz::work_file("PAIR.dat"), dat);
    if (with_keys)
        fz::put_file(fz::work_file("PAIR.key"), key);
    fz::put_file(fz::work_file("commands"), commands);

    int32_t count = 0;
    BRFANAL("PAIR", 0, 0, &count);
    BRFANAL("PAIR", 0, 0, nullptr);
    fd_cache_reset();

    brf_export("PAIR");
    fd_cache_reset();

    if (std::freopen(fz::work_file("commands").c_str(), "r", stdin) != nullptr) {
        analysing = true;
        try {
            BRFANAL("PAIR", 1, 0, nullptr);
        } catch (const analyser_exit&) {
        }
        analysing = false;
    }
    fd_cache_reset();
    return 0;
}
