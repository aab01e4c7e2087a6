// The SQL file system.
//
// Placeholder until the SQL back end exists: the file system stays absent,
// a file that asks for it cannot be selected (200220), and the commit
// broadcast passes over it.
#include "files/fm.h"

int sb_init(const fms_vec** vec) {
    *vec = nullptr;
    return 1;
}
