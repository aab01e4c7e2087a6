// Fuzz target: the dictionary compiler on design records.  A small sound
// application (domains, fields of every kind, keys, a group, a synonym, a
// substring, tokens) is written into its design files, the input changes
// bytes of those records (triples: record, offset, byte), and the file, the
// work fields and the domains are compiled; then the native descriptor of
// the file is built from what was written.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dict/dd.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using bytes = std::vector<uint8_t>;
const char AP[] = "FUZ";
const char VER[] = "01";
using init_fn = void (*)(fdb*, fdb_keys*, const char*, const char*);

void put(bytes& r, Field f, const std::string& s) { put_text(r.data(), f, s); }

// Builds one domain record. It starts as blanks, so a text field that is not set here stays blank,
// and an empty mask leaves its field blank too.
bytes domain(const std::string& name, uint8_t type, uint8_t format, const std::string& mask, uint16_t len) {
    bytes r(ddom::size, ' ');
    r[ddom::cls] = '0';
    put(r, ddom::name, name);
    put_u32(r.data(), ddom::stamp, DD_NO_STAMP);
    put_u32(r.data(), ddom::stamp + 4, DD_NO_STAMP);
    put_u16(r.data(), ddom::length, len);
    r[ddom::decl_type] = type;
    r[ddom::format] = format;
    put(r, ddom::mask1, mask);
    r[ddom::op1] = r[ddom::op2] = 255;
    r[ddom::alp_option] = 2;
    r[ddom::alp_kind] = 0;
    r[ddom::just] = 1;
    r[ddom::compress] = '0';
    // From byte 500 to the end the record holds zeros instead of the blanks it was filled with.
    for (std::size_t i = 500; i < ddom::size; ++i)
        r[i] = 0;
    return r;
}

// Builds one field record. An empty file name makes it a work field: the class becomes '1' and 100
// is added to seq for the first identifier. WORK with seq 0 thus gets 100, clear of the fields of
// ORDERS, which get 1 to 9. What base names depends on the kind: for NO (kind 1) it is the domain
// ID, for ALIAS (kind 5) the field NO. The fields outside the keys keep 255 as key member and
// slot.
bytes field(const std::string& name, const std::string& file, uint32_t seq, uint8_t kind, const std::string& base,
            uint8_t key = 255, uint8_t slot = 255) {
    bytes r(dfield::size, ' ');
    put_u32(r.data(), delem::owner, 0);
    r[delem::cls] = file.empty() ? '1' : '0';
    put(r, delem::name, name);
    r[delem::kind] = kind;
    put(r, delem::base, base);
    put_u16(r.data(), delem::offset, 2);
    put_u16(r.data(), delem::length, 2);
    put_u16(r.data(), delem::occurs, 1);
    put(r, delem::file, file);
    put_u32(r.data(), delem::seq, seq);
    put_u32(r.data(), delem::ident1, seq + (file.empty() ? 100 : 0));
    put_u32(r.data(), delem::ident2, 0);
    put_u32(r.data(), delem::stamp, DD_NO_STAMP);
    put_u32(r.data(), delem::stamp + 4, DD_NO_STAMP);
    r[delem::role] = 1;
    r[delem::key_member] = key;
    r[delem::key_slot] = slot;
    r[delem::rng_op1] = r[delem::rng_op2] = 255;
    put_u16(r.data(), delem::field_no, 0);
    r[dfield::dom_class] = '0';
    r[dfield::num_col] = 0;
    r[dfield::num_row] = 1;
    return r;
}

// The records of the application, by design file.
struct design {
    init_fn init;
    std::vector<bytes> recs;
};

// The order matters: the input changes records of the first four entries only. The last four have
// no records and are listed so that rewrite empties them too, and rows an earlier run left there
// do not reach this one.
std::vector<design> fixture() {
    bytes rec(dfile::record_size, 0);
    put(rec, dfile::name, "ORDERS");
    rec[dfile::kind] = 1;
    rec[dfile::org] = 3;
    rec[dfile::var_len] = '0';
    rec[dfile::row] = 1;
    bytes tok(token_rec::size, ' ');
    tok[token_rec::kind] = 0;
    put(tok, token_rec::domain, "STATUS");
    put_u32(tok.data(), token_rec::number, 1);
    put(tok, token_rec::text, "OPEN");
    return {
        {INIT_DDOMAIN_FDB,
         {domain("ID", 1, 1, "99999", 0), domain("CODE", 4, 1, "", 6), domain("DATE", 2, 1, "88/77/66/55", 0),
          domain("PRICE", 1, 2, "9999.99", 0), domain("STATUS", 4, 2, "XXXX", 0), domain("FLAG", 3, 1, "", 0)}},
        {INIT_DFLD_FDB,
         {field("NO", "ORDERS", 1, 1, "ID", 0, 0), field("CODE", "ORDERS", 2, 1, "CODE", 1, 1),
          field("GRP", "ORDERS", 3, 2, "PRICE", 1, 2), field("DAY", "ORDERS", 4, 1, "DATE"),
          field("PRICE", "ORDERS", 5, 1, "PRICE"), field("ALIAS", "ORDERS", 6, 5, "NO"),
          field("PART", "ORDERS", 7, 4, "CODE"), field("STATUS", "ORDERS", 8, 1, "STATUS"),
          field("PAID", "ORDERS", 9, 1, "FLAG"), field("WORK", "", 0, 1, "ID")}},
        {INIT_DREC_FDB, {rec}},
        {INIT_DTOKEN_FDB, {tok}},
        {INIT_DELEM_FDB, {}},
        {INIT_DFI_FDB, {}},
        {INIT_DINIT_FDB, {}},
        {INIT_DBITMAP_FDB, {}},
    };
}

// Empties a design file (made on first use) and writes its records.
void rewrite(init_fn init, const std::vector<bytes>& recs) {
    // The descriptor is set up again after a failed open, so that the creation does not start from
    // what the open left in it. If the creation fails too, this file is skipped without a message
    // and the run goes on with the others.
    fdb f;
    fdb_keys k;
    init(&f, &k, AP, VER);
    if (FM_OPEN(&f, com->sess_scope, OF_OPTIONAL, 15, 15) != 1) {
        init(&f, &k, AP, VER);
        if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15) != 1)
            return;
    }
    fm_del_all(f.req);
    // Each record is written from a copy, because the request takes a pointer that is not const
    // and the design is const here. Length and flags are set again each time, so nothing carries
    // over from the write before.
    for (bytes r : recs) {
        f.req->rec = r.data();
        f.req->data_len = 0;
        f.req->flags = 0;
        fm_write(f.req);
    }
    FM_CLOSE(f.req, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    return 0;
}

// The fixture is built anew for each input, so changes do not pile up from run to run. All records
// are changed in memory before the first file is written, and all eight files are written before
// anything is compiled.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<design> ds = fixture();
    // Triples of (record, offset low, offset high, byte): record counts over
    // the records of the first four design files.
    std::vector<bytes*> all;
    // The pointers go into the vectors of ds, which must not grow or shrink while they are in use.
    // There are 18: numbers 0 to 5 are domains, 6 to 15 fields, 16 the file and 17 the token.
    for (std::size_t i = 0; i < 4; ++i)
        for (bytes& r : ds[i].recs)
            all.push_back(&r);
    // Each change takes four bytes, and a shorter rest is ignored. The bytes 25, 3, 1, 65 choose
    // record 25 % 18 = 7, the field CODE, and offset 3 + 256 = 259, taken modulo the record's
    // size, and store 65 there. Both remainders keep the store inside the record, and a later
    // change to the same byte wins.
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        bytes& r = *all[data[i] % all.size()];
        const std::size_t off = (data[i + 1] | (static_cast<std::size_t>(data[i + 2]) << 8)) % r.size();
        r[off] = data[i + 3];
    }
    for (const design& d : ds)
        rewrite(d.init, d.recs);
    static uint8_t quiet[8];
    // Each target is 13 characters: three of AP, two of VER and a name padded to eight, so a name
    // added here needs its blanks.
    for (const char* name : {"ORDERS  ", "*       ", "        "}) {
        const std::string target = std::string(AP) + VER + name;
        DD_CMPL(reinterpret_cast<pcb*>(quiet), reinterpret_cast<const uint8_t*>(target.data()), nullptr, nullptr);
    }
    // This comes after the compiling because the descriptor is built from what that wrote. One
    // descriptor serves only to derive the identity of ORDERS, and the native one is built in
    // another that starts from the template.
    fdb id = fm_fdb_template;
    INIT_FILE_ID(&id, "   ", AP, VER, "ORDERS  ", 1);
    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(&id, ident);
    fdb f = fm_fdb_template;
    mu_bld_native_fdb(&f, ident, 1, 0, 0);
    // Only the environment is put back here. The design files stay in the work directory, and the
    // next run opens and empties them.
    fz::restore_env();
    return 0;
}
