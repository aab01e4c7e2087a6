// What the module benchmarks share: the step before a get that must take
// the compile road, and the count of compiles that tells a get that took
// another road.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "process/pl.h"

namespace bench_roads {

// Empties the EM cache of the modules no process uses and removes the
// module files of one application version (em_dir, such as
// INSTALLATION/01/DEM/Em), so that the next get of its processes compiles.
inline bool drop_modules(const std::string& em_dir) {
    if (!pl_release_all())
        return false;
    std::error_code ec;
    std::filesystem::remove_all(em_dir, ec);
    return !ec;
}

// The compiler behind the loader, counted: a get from the module file or
// the cache that compiles measures the wrong road.  pl_pc_cmpl is set to
// counting with the compiler it stands in front of in compiler.
inline bool (*compiler)(pl_cmpl_blk*) = nullptr;
inline int compiles = 0;
inline bool counting(pl_cmpl_blk* pc) {
    ++compiles;
    return compiler(pc);
}

}  // namespace bench_roads
