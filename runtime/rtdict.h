// What the runtime library asks of the dictionary tools, and the records
// both read: the offsets of a file's 28-byte identity and the first- and
// second-level message records of a compile, restructure or create.
//
// The dictionary tools (dict/) stand above the runtime library, so the
// runtime library never calls them by name: they fill rt_dict when the
// engine starts (dd_register_calls).  Until then no message is written and
// no structure file is rewritten; the descriptor of a data file comes from
// fm_native_fdb_builder, which the same registration fills.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

struct arb;

// Offsets of the 28-byte file identity (fdb_ident's order).
namespace dident {
constexpr std::size_t ap = 4, ver = 7, name = 9, db = 17, src_ap = 20, src_ver = 23, path_type = 25;
}

// First- and second-level message records of a compile, a restructure or a
// create of a data file.
namespace dmsg1 {
constexpr Field key{0, 13};  // application, version, file name
constexpr Field db{13, 3};
constexpr std::size_t count = 16;    // u32
constexpr std::size_t highest = 20;  // u32
constexpr std::size_t size = 24;
}  // namespace dmsg1
namespace dmsg2 {
constexpr Field key{0, 13};
constexpr Field blank1{13, 3};
constexpr std::size_t seq = 16;  // u32
constexpr Field db{20, 3};
constexpr std::size_t arg_kind = 23;
constexpr Field arg{24, 22};
constexpr std::size_t number = 48;    // u32
constexpr std::size_t type = 52;      // u16
constexpr std::size_t text_len = 54;  // u16
constexpr Field text{56, 500};
constexpr std::size_t size = 556;
}  // namespace dmsg2
static_assert(fields_fit(dmsg2::size, {dmsg2::key, dmsg2::blank1, u32_at(dmsg2::seq), dmsg2::db,
                                       u8_at(dmsg2::arg_kind), dmsg2::arg, u32_at(dmsg2::number),
                                       u16_at(dmsg2::type), u16_at(dmsg2::text_len), dmsg2::text}));

struct rt_dict_calls {
    // One second-level message about the identity's file (its first-level
    // record counts it): db_err.
    void (*report)(uint32_t number, const uint8_t* ident, arb* msg1, arb* msg2);
    // The dictionary's current layout of the identity's file written into
    // its structure file, whole beside it first and then moved over it: 0,
    // or the status when that cannot be done.
    uint32_t (*record_layout)(const uint8_t* ident);
};

// The calls in force; the dictionary tools (or a test) replace them.
extern rt_dict_calls rt_dict;
rt_dict_calls rt_dict_defaults();
