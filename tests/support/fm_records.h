// Reading every record of an open request in key-0 order, writing one,
// and making a work file to hold them, for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/fm.h"
#include "foundation/com.h"

namespace vt {

// Reads the records of a from the first in key-0 order into buf (len
// bytes), calling each() after every one read; a's record buffer is given
// back afterwards.
template <class Each>
void each_record(arb* a, uint8_t* buf, uint16_t len, Each each) {
    uint8_t* saved = a->rec;
    a->rec = buf;
    a->rec_len = len;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = AF_FIRST;
    if (fm_start(a) == 1)
        for (;;) {
            a->rec = buf;
            a->flags = 0;
            a->data_len = 0;
            if (fm_rdnxt(a) != 1)
                break;
            each();
        }
    a->rec = saved;
}

// The records of a, each len bytes, in key-0 order.
inline std::vector<std::vector<uint8_t>> all_records(arb* a, uint16_t len) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> r(len, 0);
    each_record(a, r.data(), len, [&] { out.push_back(r); });
    return out;
}

// The records of a keyed file, each len bytes, in the order of key key_no
// (the key described by the request's own prototype, as the compiled
// subfiles of a module need); empty without a request.
inline std::vector<std::vector<uint8_t>> records_by_key(arb* a, std::size_t len, uint8_t key_no = 0) {
    std::vector<std::vector<uint8_t>> out;
    if (a == nullptr)
        return out;
    std::vector<uint8_t> r(len, 0);
    PROTO_FULL(a, key_no, r.data());
    a->rec_len = static_cast<uint16_t>(len);
    a->flags = AF_FIRST;
    if (fm_start(a) == 1) {
        a->flags = 0;
        while (fm_rdnxt(a) == 1) {
            out.push_back(r);
            a->flags = 0;
        }
    }
    a->rec = nullptr;
    return out;
}

// Writes rec through a (its whole length, or data_len bytes of a record of
// variable length); true when it was written.
inline bool write_record(arb* a, std::vector<uint8_t>& rec, uint16_t data_len = 0) {
    a->rec = rec.data();
    a->rec_len = static_cast<uint16_t>(rec.size());
    a->data_len = data_len;
    a->flags = 0;
    const bool ok = fm_write(a) == 1;
    a->rec = nullptr;
    return ok;
}

// A work file made afresh from the descriptor init gives (at the session's
// scope, kept open): its request, or null when it cannot be made.
inline arb* create_work_file(void (*init)(fdb*, fdb_keys*)) {
    fdb f;
    fdb_keys k;
    init(&f, &k);
    f.scope = 0;
    if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15) != 1)
        return nullptr;
    return f.req;
}

}  // namespace vt
