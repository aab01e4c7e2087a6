// Checks the keys a descriptor initialiser gave a file against the keys a
// test writes out for it: the tests of the file catalogue and of the
// executable-module subfiles both transcribe their tables a second time and
// compare every initialiser's keys this way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "files/fm.h"

namespace fdbcheck {

constexpr uint8_t A = 1, B = 8;  // segment types: alphanumeric, binary

struct Seg {
    uint16_t field, off, len;
    uint8_t type;
};
struct Key {
    uint8_t no;
    uint8_t flags;  // KF_DUPS, KF_DEFERRED, ...
    std::vector<Seg> segs;
};

// A descriptor and key tables full of a marker byte, so that a field an
// initialiser forgets shows.
inline void scramble(fdb& f, fdb_keys& k) {
    std::memset(static_cast<void*>(&f), 0xA5, sizeof f);
    std::memset(static_cast<void*>(&k), 0xA5, sizeof k);
}

// The descriptor's keys against the wanted ones: a file without keys has no
// key table; a keyed file keeps its keys in the caller's tables, each
// ascending with its flag byte, and every segment inside the record.
// Failures name the key and the segment (the caller traces the file).
inline void check_keys(const std::vector<Key>& want_keys, const fdb& f, const fdb_keys& k) {
    ASSERT_EQ(f.key_count, want_keys.size());
    if (want_keys.empty()) {
        EXPECT_EQ(f.keys, nullptr);
        return;
    }
    ASSERT_EQ(f.keys, k.keys) << "the keys are kept in the caller's table";
    for (std::size_t i = 0; i < want_keys.size(); ++i) {
        const Key& want = want_keys[i];
        const kdb& got = f.keys[i];
        SCOPED_TRACE("key " + std::to_string(want.no));
        EXPECT_EQ(got.key_no, want.no);
        EXPECT_EQ(got.order, '+');
        EXPECT_EQ(got.length, 0);
        EXPECT_EQ(got.flags, want.flags);
        ASSERT_EQ(got.seg_count, want.segs.size());
        ASSERT_NE(got.segs, nullptr);
        EXPECT_GE(got.segs, k.segs);
        EXPECT_LE(got.segs + got.seg_count, k.segs + std::size(k.segs));
        for (std::size_t s = 0; s < want.segs.size(); ++s) {
            SCOPED_TRACE("segment " + std::to_string(s + 1));
            EXPECT_EQ(got.segs[s].field_no, want.segs[s].field);
            EXPECT_EQ(got.segs[s].offset, want.segs[s].off);
            EXPECT_EQ(got.segs[s].length, want.segs[s].len);
            EXPECT_EQ(got.segs[s].type, want.segs[s].type);
            EXPECT_EQ(got.segs[s].order, '+');
            EXPECT_LE(got.segs[s].offset + got.segs[s].length, f.rec_len) << "segment inside the record";
        }
    }
}

}  // namespace fdbcheck
