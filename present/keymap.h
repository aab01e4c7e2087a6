// KEYMAP and DFLTMAP records: the key maps of a terminal type, as the
// keyboard definition utility writes them and the window manager loads them.
// DFLTMAP holds the installation's default maps in the same layout.
#pragma once

#include <cstddef>

#include "foundation/bytes.h"

// One record holds a group of up to ten logical function codes, each with
// the input sequence (key codes, one u16 per byte the terminal sends) that
// makes it.  Records are keyed by terminal type, owner, map name and group.
namespace keymap_rec {
constexpr Field terminal{0, 10};   // terminal type (the key-map name of the session)
constexpr Field user_id{10, 3};    // owner; blank: the terminal type as a whole
constexpr Field map_name{13, 10};  // "MENU ENTRY" or "DATA ENTRY"
constexpr std::size_t sep = 23;    // a blank
constexpr std::size_t group = 24;  // u16 group number 1, 2, 3 ...
constexpr std::size_t slots = 10;  // codes per record
constexpr std::size_t codes = 26;  // slots x i16 function code, -1: unused (ends the list)
constexpr std::size_t seq_len = 25;  // u16 values per input sequence, ended by 0xFFFF
constexpr std::size_t seqs = codes + slots * 2;  // slots x seq_len x u16
constexpr std::size_t size = 548;  // the last two bytes are not used
}  // namespace keymap_rec
// The sequences fill the record up to its two unused bytes.
static_assert(keymap_rec::seqs + keymap_rec::slots * keymap_rec::seq_len * 2 + 2 == keymap_rec::size);
