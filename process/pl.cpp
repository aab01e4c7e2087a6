// Loading and caching of executable modules.
//
// Placeholder: no module can be had yet.
#include "process/em.h"
#include "process/pi.h"

#include "foundation/bytes.h"
#include "foundation/com.h"
#include "files/fm.h"

void pl_init() {}
void* pl_get(pcb*, int) { return nullptr; }
void pl_dump_em(void*) {}

// Loading a file's event code needs executable modules: no file has any yet.
void* pl_get_file_evt(const uint8_t*) { return nullptr; }

// Names of engine files made from a stamp, over 31 letters without vowels.
// The day number counts modulo 100 years; the hundredths of the day and the
// remaining day count share the last six letters.  A stamp whose
// hundredths are out of range (the all-ones "unknown" stamp) would carry
// the last letter past the alphabet; it wraps round instead.
int pl_gen_nam(uint32_t, const uint8_t* stamp8, char* name8) {
    static const char alphabet[] = "BCDFGHJKLMNPQRSTVWXYZ0123456789";
    const uint32_t d = get_u32(stamp8, 0), h = get_u32(stamp8, 4);
    const uint32_t r = d % 36500;
    name8[0] = alphabet[r % 31];
    name8[1] = alphabet[(r / 31) % 31];
    uint64_t v = static_cast<uint64_t>(r / 961) * 8640000 + h;
    for (int k = 0; k < 5; ++k) {
        name8[2 + k] = alphabet[v % 31];
        v /= 31;
    }
    name8[7] = alphabet[v % 31];
    return 1;
}

// Relocating a data reference needs the compiled file records of the module
// (CFI), which only the process compiler writes: no module has any yet, so
// the reference names no record and the relocation reports it as the real
// one does, leaving the cell 0.
void pl_cache_rloc(em*, uint8_t* cell, int) {
    put_u32(cell, 0, 0);
    checkstat(FM_ST_NOT_FOUND, "Cannot read cfi_rec", "PL", __LINE__);
}
