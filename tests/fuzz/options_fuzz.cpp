// Fuzz target: the command-line options, two-dash arguments included.
//
// The input is the argument list after the program name, one argument a
// line.  It goes through os_load_env (the two-dash arguments into the
// environment) and os_parse_args, the way the engine starts.
//
// Arguments that hand the run over to another reader and end the process
// (e, i, v and an, whose file readers have targets of their own) or that
// connect to a host (x) are left out of the list.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/start.h"
#include "foundation/com.h"
#include "process/pi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

bool leaves_the_run(const std::string& a) {
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/'))
        return false;
    switch (upper(a[1])) {
    case 'E':
    case 'I':
    case 'V':
    case 'X': return true;
    case 'A': return a.size() > 2 && upper(a[2]) == 'N';
    default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The arguments' storage outlives the run: os_load_env puts the
    // two-dash arguments themselves into the environment.
    std::vector<std::string> args = {"vorn"};
    for (std::string_view part : fz::split(data, size, '\n', 64)) {
        std::string a(part.data(), strnlen(part.data(), part.size()));
        if (!leaves_the_run(a))
            args.push_back(std::move(a));
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int argc = static_cast<int>(args.size());
    os_load_env(argc, argv.data());

    char** av = argv.data();
    uint8_t invoc[INVOC_SIZE];
    std::memset(invoc, ' ', sizeof invoc);
    char db[3];
    char session[8];
    uint8_t mode = 0;
    os_parse_args(&argc, &av, invoc, db, &mode, session);

    fz::restore_env();
    fz::restore_com();
    return 0;
}
