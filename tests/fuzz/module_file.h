// The module of the module_file target and of its seed maker: the identity
// under which the input is written as a module file and read back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mf {

constexpr char AP[] = "FUZ";
constexpr char VER[] = "01";
constexpr char NAME[] = "FUZZ MODULE                   ";  // 30 characters
constexpr uint32_t STAMP_DAY = 9000, STAMP_HUND = 4242;

// The PROCESS record (440 bytes) of the module: a Subroutine, always kept.
void proc_record(uint8_t* proc);

}  // namespace mf
