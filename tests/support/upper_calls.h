// The registered calls of the floors above process execution, as the
// engine's start-up fills them: for test programs and tools that start the
// engine themselves (os_init) and run what reaches those floors.
#pragma once

#include "compiler/pc.h"
#include "design/dbg.h"
#include "design/se.h"
#include "dict/dd.h"

namespace vt {
inline void register_upper_calls() {
    pc_register_calls();
    se_register_calls();
    dbg_register_calls();
    dd_register_calls();
}
}  // namespace vt
