// Stored records of System Administration that the process readers return
// (pi_get_ddb, pi_get_ddbxap, pi_get_dpasswd), and the display-default
// block that several of them carry.
#pragma once

#include <cstddef>

#include "foundation/bytes.h"

// Display-default block (48 bytes).  USER, APPL, DBXAP, DATABASE and SYSPARM
// each carry two of them; for every setting the first record that sets it
// wins.  Offsets within the block.
namespace disp_blk {
constexpr Field flags{0, 4};     // four one-character settings, blank: unset
constexpr std::size_t num1 = 4;  // u8, 255: unset
constexpr std::size_t num2 = 5;  // u8, 255: unset
constexpr std::size_t word = 6;  // u16, 0: unset
constexpr Field text1{8, 10};    // four 10-character texts, all blank: unset
constexpr Field text2{18, 10};
constexpr Field text3{28, 10};
constexpr Field text4{38, 10};
constexpr std::size_t size = 48;
}  // namespace disp_blk

// DATABASE record (424 bytes), keyed by the database id.
namespace db_rec {
constexpr Field db{0, 3};
constexpr Field ap{3, 3};   // the application whose data the database holds
constexpr Field ver{6, 2};  // and its version
constexpr std::size_t disp1 = 188;  // the two display-default blocks
constexpr std::size_t disp2 = 236;
constexpr Field fms_group{332, 30};  // FMS group of the database's files, blank: none
constexpr std::size_t size = 424;
}  // namespace db_rec

// DBXAP record (database by application, 176 bytes), keyed by database and
// application.
namespace dbxap_rec {
constexpr Field db{0, 3};
constexpr Field ap{3, 3};
constexpr std::size_t phase = 6;  // u8 operational phase 1, 2 or 3; classes are enforced in 2
constexpr std::size_t disp1 = 8;  // the two display-default blocks
constexpr std::size_t disp2 = 56;
constexpr std::size_t size = 176;
}  // namespace dbxap_rec

// PASSWD record (identity, 188 bytes): a user's login for the files of one
// FMS group (remote files, SQL databases), keyed by group name, the group's
// file-system number and the user id; a blank user id serves every user.
namespace passwd_rec {
constexpr Field group{0, 30};
constexpr std::size_t fms_no = 30;   // u16
constexpr Field user_id{32, 3};      // also the key of the password's scrambling
constexpr std::size_t expires = 36;  // i32 engine day number of the last valid day, -1 never
constexpr Field password{74, 30};    // scrambled
constexpr Field login{104, 80};      // the user name on the other side
constexpr std::size_t active = 184;  // "1": the identity may be used
constexpr std::size_t size = 188;
}  // namespace passwd_rec
