// A token dictionary for interpreter tests: application "0DN" (its
// dictionary lives in in-memory files) with the domain token COLOURS and
// the values given.  Made again by each test that needs it, since the
// engine start of each test forgets the session's files; the caller checks
// HasFatalFailure() afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"

namespace iirun {

inline void token_dictionary(const std::vector<std::pair<int32_t, std::string>>& values) {
    using Bytes = std::vector<uint8_t>;
    static std::vector<Bytes> keep;
    auto dict = [](void (*init)(fdb*, fdb_keys*, const char*, const char*), const std::vector<Bytes>& recs) {
        fdb f;
        fdb_keys k;
        init(&f, &k, "0DN", "01");
        f.kind = FDB_KIND_MEMORY;
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << f.status;
        for (const Bytes& r : recs) {
            keep.push_back(r);
            f.req->rec = keep.back().data();
            f.req->flags = 0;
            ASSERT_EQ(fm_write(f.req), 1) << f.req->status;
        }
    };
    std::vector<Bytes> tokens;
    for (const auto& [number, text] : values) {
        Bytes r(token_rec::size, ' ');
        r[token_rec::kind] = 0;
        put_text(r.data(), token_rec::domain, "COLOURS");
        put_i32(r.data(), token_rec::number, number);
        put_text(r.data(), token_rec::text, text);
        tokens.push_back(r);
    }
    Bytes domain(584, ' ');
    domain[0] = '0';
    put_text(domain.data(), 1, 22, "COLOURS");
    for (std::size_t i = 64; i < 80; ++i)
        domain[i] = 0;
    dict(INIT_DTOKEN_FDB, tokens);
    dict(INIT_DDOMAIN_FDB, {domain});
}

}  // namespace iirun
