// Support of the fuzz targets: the engine started once in the fuzz
// process, one work directory reused by every run, the process environment
// put back after each run, and the input cut into parts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fz {

// Starts the engine's common area, host layer and memory layer (os_init)
// once, detached so that a report never waits for a reply, and keeps a copy
// of the environment and the common area as they are then.
void engine_start();

// The work directory of this process, made on first use; the current
// directory while a target runs its files.
const std::string& work_dir();
std::string work_file(const std::string& name);

// Removes everything inside the work directory.
void clear_work_dir();

// Writes bytes into a file (created or truncated).
void put_file(const std::string& path, std::string_view bytes);
// The bytes of a file (none when it cannot be read).
std::string file_bytes(const std::string& path);

// The 68-byte description of a key of one text segment of len bytes at
// off, as the record layer's brf_add_key takes it.
std::array<uint8_t, 68> text_key(uint8_t len, uint16_t off);

// Puts back the environment kept by engine_start, so that nothing one run
// set reaches the next (the strings a run put in stay where they are: the
// engine owns them).
void restore_env();

// Puts back the common area kept by engine_start, for targets whose parser
// fills it.
void restore_com();

// The input cut at each separator byte into at most max_parts parts (the
// last part keeps any further separators).
std::vector<std::string_view> split(const uint8_t* data, std::size_t size, char sep, std::size_t max_parts);

}  // namespace fz
