// Named layouts of the stored records that an installation is authored in.
//
// Each layout lists, for one file of the system applications, the fields a
// text file may give by name: offset, width and kind.  The offsets are the
// record-layout constants the engine itself reads the records with (bi.h,
// ss.h, pi.h, ...), so the installation tool and the engine cannot drift
// apart.  The file's descriptor (identity, record length, keys) comes from
// the engine's file catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct fdb;
struct fdb_keys;

enum class FieldKind : uint8_t {
    Text,   // blank-padded characters
    U8,     // unsigned binary, 1 byte
    U16,    // unsigned binary, 2 bytes little-endian
    U32,    // unsigned binary, 4 bytes little-endian
    I16,    // signed binary, 2 bytes little-endian
    I32,    // signed binary, 4 bytes little-endian
    Bytes,  // raw bytes, given in hexadecimal; the rest of the field is zero
};

// A Bytes field without a length field of its own.
constexpr std::size_t NO_USED_LEN = static_cast<std::size_t>(-1);

struct FieldDef {
    const char* name;  // lower case, as written in the text files
    std::size_t off;
    std::size_t len;
    FieldKind kind;
    // What a number holds in a new record until it is given: a record that
    // means "not given" by a value other than 0 (32767 for a row or column)
    // reads a field left out of its text as not given.
    uint32_t dflt = 0;
    // A Bytes field whose used length the record holds: the offset of that
    // u16, which the value given sets (the data of a resource and its
    // length); a variable-length record ends after the bytes given.
    std::size_t used_at = NO_USED_LEN;
};

struct LayoutDef {
    const char* file;  // the file's name without its trailing blanks: "USER", "MESSAGE"
    const char* ap;    // the system application that owns it: "0SA", "0LA";
                       // three blanks for a design file of the application
                       // being designed, which its input names
    std::size_t size;  // the record's full length
    // Fills the file's descriptor and keys from the engine's catalogue.
    void (*init)(fdb* f, fdb_keys* k);
    std::span<const FieldDef> fields;
    // Bytes a new record starts with before its fields are given: 0 for
    // binary zero, ' ' for blanks.
    uint8_t fill;
    // A design file of "0AD" holds the records of one application version
    // (its source application): a record file names them after the file,
    // "file PROCESS 0LA 00", and the file's descriptor is built for them
    // here.  `init` then describes the design file of "0AD" itself.  Null
    // for the files of a system application.
    void (*init_src)(fdb* f, fdb_keys* k, const char* ap, const char* ver) = nullptr;
    // Sets what a new record holds before its fields are given where the
    // record has defaults of its own (the display characteristics of a
    // widget); applied over the fill and the fields' own defaults.  Null
    // for the others.
    void (*start)(uint8_t* rec) = nullptr;
};

std::span<const LayoutDef> rec_layouts();
// A new record of a layout before any field is given: the fill, Text fields
// blank, numbers their defaults, bytes zero, then the layout's own start.
std::vector<uint8_t> rec_blank(const LayoutDef& l);
// The layout of a file by name, or null.
const LayoutDef* rec_layout(std::string_view file);
// A field of a layout by name, or null.
const FieldDef* rec_field(const LayoutDef& l, std::string_view name);
