// File system 5: reserved for a further indexed file system that this
// engine does not build.  Its vector stays absent, so a file that asks for
// it cannot be selected and the commit broadcast passes over it.
#include "files/fm.h"

int fms5_init(const fms_vec** vec) {
    *vec = nullptr;
    return 1;
}
