// The opcode names: even opcode n is the instruction as compiled ("RLOC_"),
// n + 1 the relocated form ("INST_"); spare pairs carry "NOP_" and a serial.
// Name 781 has no handler slot.
#include "interp/ii.h"

const char* const ii_opnames[II_OPNAMES] = {
#define II_OP_NAMES(n, name, len, fam) "RLOC_" #name, "INST_" #name,
    II_OPCODE_LIST(II_OP_NAMES)
#undef II_OP_NAMES
};
