// The security-class check of a record: the 4-character class at the
// file's offset against the class map of the process's security block.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/pi.h"
#include "process/pirec.h"

namespace {

// A security block granting the given classes.
std::vector<uint8_t> profile(std::initializer_list<int> classes) {
    // The block starts all zero, so a class is refused unless the caller lists it.
    std::vector<uint8_t> p(prof_rec::size, 0);
    // Eight classes share a byte, lowest bit first: class 9 sets bit 1 (0x02) of byte classes + 1,
    // and class 1023 sets bit 7 of byte classes + 127.
    for (int c : classes)
        p[prof_rec::classes + c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    return p;
}

TEST(RecordSecurity, TheClassAtTheOffsetMustBeGranted) {
    struct Row {
        const char* name;
        const char* cls;  // the record's class text at offset 6
        std::initializer_list<int> granted;
        int want;
    } rows[] = {
        {"class 9 with bit 1 of byte 65", "0009", {9}, 1},
        {"class 9 without it", "0009", {8, 10}, 0},
        {"class 0", "0000", {0}, 1},
        {"class 0 refused", "0000", {1}, 0},
        {"blank names no class", "    ", {}, 1},
        {"class 1023", "1023", {1023}, 1},
        {"class 1023 refused", "1023", {1022}, 0},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> prof = profile(r.granted);
        pcb p;
        // The pcb gets a pointer into the vector's buffer, so prof has to outlive the check.
        p.security = prof.data();
        // The key part must stay six characters long, blanks included, to put the class text at
        // offsets 6 to 9.
        std::string rec = "KEY1  " + std::string(r.cls) + "DATA";
        EXPECT_EQ(pi_chk_fld_secr(&p, reinterpret_cast<const uint8_t*>(rec.data()), 6), r.want) << r.name;
    }
}

TEST(RecordSecurity, NothingToCheckPasses) {
    // With no class granted, a pass below cannot come from the class map.
    std::vector<uint8_t> none = profile({});
    const std::string rec = "KEY1  0009DATA";
    const auto* bytes = reinterpret_cast<const uint8_t*>(rec.data());
    pcb p;
    p.security = none.data();
    EXPECT_EQ(pi_chk_fld_secr(&p, bytes, PI_NO_SECR), 1) << "a file without a security-class field";
    // Only the offset differs from the call above, so PI_NO_SECR alone explains that pass.
    EXPECT_EQ(pi_chk_fld_secr(&p, bytes, 6), 0) << "the same record with its class checked";
    pcb open;
    EXPECT_EQ(pi_chk_fld_secr(&open, bytes, 6), 1) << "a process without a security block";
    EXPECT_EQ(pi_chk_fld_secr(nullptr, bytes, 6), 1);
}

}  // namespace
