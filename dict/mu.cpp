// Native descriptors of dictionary files.
#include "dict/dd.h"

#include "files/fm.h"

// Builds the fdb of a file as the dictionary's FILE record defines it
// (mode 1) or as record 2 of its structure file does (mode 2).
// Placeholder: the dictionary's FILE, ELEMENT and key records are not read
// yet, so no descriptor can be built; the answer is that of a dictionary
// whose FILE file cannot be opened (200430).
int mu_bld_native_fdb(fdb* f, const uint8_t* ident, int mode, uint32_t zero1, uint32_t zero2) {
    (void)ident, (void)mode, (void)zero1, (void)zero2;
    f->status = FM_ST_NO_DICT;
    return 0;
}
