// Fuzz target: the FMS Group and FMS Controls texts of the SQL file system.
//
// The first byte of the input chooses the file identity's name length; the
// rest, blank-padded or cut to 256 characters, is parsed as a control text
// of either form into a fresh table block.  Whatever the text, the table
// name that comes out is empty or an identifier, and every field stays
// terminated within its width.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "sql/sb.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    uint8_t text[256];
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, data + 1, std::min<std::size_t>(size - 1, sizeof text));
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    const char* names[] = {"WORK    ", "A       ", "LONGNAME"};
    INIT_FILE_ID(&f, "DEM", "ABC", "01", names[data[0] % 3], 1);
    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(&f, ident);
    sbid t;
    std::memcpy(t.table, "orig", 5);
    t.pool = mm_create_pool(nullptr, com->sess_scope);
    int pos = -1;
    const int state = sb_parse_ctl(&t, ident, text, &pos);
    if (state < 0 || state > 7)
        std::abort();
    if (state != 1 && (pos < 0 || pos > 256))
        std::abort();
    const std::size_t n = strnlen(t.table, sizeof t.table);
    if (n >= sizeof t.table || (n > 0 && !sb_is_ident(t.table, n)))
        std::abort();
    if (strnlen(t.db_name, sizeof t.db_name) >= sizeof t.db_name)
        std::abort();
    mm_del_pool(t.pool);
    return 0;
}
