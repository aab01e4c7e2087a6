// File routines of the runtime library: the creation of an application
// data file from its dictionary.
//
// A data file is created only when System Administration knows it (its
// SYSDIR record names the file system it lives in), and an existing file
// is never created again: its records stay as they are.  What a create of
// an existing file still does is record the dictionary's current layout in
// the file's structure file, which is what the restructure asks for after a
// comparison that found nothing to copy, or after the file's own file system
// changed the file in place; the caller is then told that the file exists.
#include <cstring>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/msgs.h"
#include "foundation/sarec.h"
#include "runtime/rt.h"
#include "runtime/rtdict.h"

namespace {

const char* const MODULE = "RT";

uint32_t proc_scope() { return com->proc_scope != 0 ? com->proc_scope : com->sess_scope; }

bool is_design_ap(const uint8_t* ident) { return std::memcmp(ident + dident::ap, "0AD", 3) == 0; }

// The first-level message record naming the file, so that the tool's
// report lists it.  A record that is there already stays (with its counts).
void first_level(const uint8_t* ident, arb* msg1) {
    if (msg1 == nullptr)
        return;
    uint8_t m[dmsg1::size];
    std::memset(m, ' ', sizeof m);
    const bool design = is_design_ap(ident);
    std::memcpy(m, ident + (design ? dident::src_ap : dident::ap), 3);
    std::memcpy(m + 3, ident + (design ? dident::src_ver : dident::ver), 2);
    std::memcpy(m + 5, ident + dident::name, 8);
    std::memcpy(m + dmsg1::db.off, ident + dident::db, 3);
    put_u32(m, dmsg1::count, 0);
    put_u32(m, dmsg1::highest, 0);
    msg1->rec = m;
    msg1->rec_len = dmsg1::size;
    msg1->data_len = 0;
    msg1->flags = 0;
    if (fm_write(msg1) != 1 && msg1->status != FM_ST_DUPLICATE)
        checkstat(msg1->status, "Bad message write ", MODULE, __LINE__);
    msg1->rec = nullptr;
}

void report(uint32_t status, const uint8_t* ident, arb* msg1, arb* msg2) {
    if (msg1 != nullptr && msg2 != nullptr)
        rt_dict.report(status, ident, msg1, msg2);
}

// The SYSDIR record of the file: 1 found, 0 not (the read status in
// *status).  The key holds the source application and version for a design
// file of "0AD", the application with a blank version for other
// applications, except "0LA", whose version stays in the key.
int sysdir_has(const uint8_t* ident, uint32_t* status) {
    fdb f;
    fdb_keys k;
    INIT_DSYSDIR_FDB(&f, &k);
    if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15) != 1) {
        checkstat(f.status, "Bad SYSDIR Open ", MODULE, __LINE__);
        *status = f.status;
        return 0;
    }
    uint8_t r[sysdir_rec::size];
    std::memset(r, ' ', sizeof r);
    std::memcpy(r + sysdir_rec::db, ident + dident::db, sysdir_rec::db_len);
    const bool design = is_design_ap(ident);
    std::memcpy(r + sysdir_rec::ap.off, ident + (design ? dident::src_ap : dident::ap), 3);
    if (design)
        std::memcpy(r + sysdir_rec::ver.off, ident + dident::src_ver, 2);
    else if (std::memcmp(ident + dident::ap, "0LA", 3) == 0)
        std::memcpy(r + sysdir_rec::ver.off, ident + dident::ver, 2);
    std::memcpy(r + sysdir_rec::name.off, ident + dident::name, 8);
    arb* a = f.req;
    a->rec = r;
    a->rec_len = sysdir_rec::size;
    a->key_no = 0;
    a->key_end = nullptr;
    a->data_len = 0;
    a->flags = AF_EXACT;
    const int found = fm_read(a);
    *status = a->status;
    a->rec = nullptr;
    if (FM_CLOSE(a, 0) != 1)
        checkstat(a->status, "Bad close ", MODULE, __LINE__);
    return found == 1 ? 1 : 0;
}

}  // namespace

rt_dict_calls rt_dict_defaults() {
    rt_dict_calls c{};
    c.report = [](uint32_t, const uint8_t*, arb*, arb*) {};
    c.record_layout = [](const uint8_t*) { return static_cast<uint32_t>(FM_ST_NO_DICT); };
    return c;
}

rt_dict_calls rt_dict = rt_dict_defaults();

int rt_create(pcb* p, const fdb* file, arb* msg1, arb* msg2, char flag) {
    (void)p;
    if (file == nullptr)
        return 0;
    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(file, ident);
    first_level(ident, msg1);
    fdb f = fm_fdb_template;
    if (fm_native_fdb_builder(&f, ident, 1, 0, 0) != 1) {
        report(f.status, ident, msg1, msg2);
        return 0;
    }
    uint32_t status = 0;
    if (sysdir_has(ident, &status) != 1) {
        report(status, ident, msg1, msg2);
        return 0;
    }
    const uint32_t hint = f.hint;
    fdb probe = f;
    if (FM_OPEN(&probe, proc_scope(), 0, 15, 15) == 1) {
        if (FM_CLOSE(probe.req, AF_CLOSE_ALL) != 1)
            checkstat(probe.req->status, "Reorg File Close Failed", MODULE, __LINE__);
        const uint32_t st = rt_dict.record_layout(ident);
        report(st != 0 ? st : RT_FILE_EXISTS, ident, msg1, msg2);
        return 0;
    }
    // A file whose open checks its structure file may be there and still not
    // open: without its structure file (a restructure in place scratched
    // it), the create below writes the structure file and finds the data
    // file, which keeps its records; with flag '1' a structure file of
    // another layout goes first.
    if (flag == '1' && probe.status == FM_ST_STAMP) {
        fdb s;
        fm_struct_fdb(&f, &s);
        if (FM_SCRATCH(&s, 0) != 1) {
            report(s.status, ident, msg1, msg2);
            return 0;
        }
    }
    if (FM_CREATE(&f, proc_scope(), hint, 0, 15, 15) != 1) {
        report(f.status, ident, msg1, msg2);
        return 0;
    }
    return 1;
}
