// Fuzz target: the environment-file reader and the $(NAME) expansion.
//
// The input is up to four files cut at 0x1E bytes: vorn.env, then a, b
// and c, which the first may include by those names (the work directory is
// the current one), then the first file's text is expanded as a text with
// $(NAME) references.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/com.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const char* const names[] = {"vorn.env", "a", "b", "c"};
    const auto parts = fz::split(data, size, '\x1e', 4);
    for (std::size_t i = 0; i < 4; ++i)
        fz::put_file(fz::work_file(names[i]), i < parts.size() ? parts[i] : std::string_view());

    os_read_env_file("vorn.env");

    const std::string_view text = parts[0].substr(0, 1000);
    char out[2048];
    uint16_t room = sizeof out;
    os_expand(out, text.data(), &room, text.size(), nullptr);

    fz::restore_env();
    return 0;
}
