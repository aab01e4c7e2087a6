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

struct FieldDef {
    const char* name;  // lower case, as written in the text files
    std::size_t off;
    std::size_t len;
    FieldKind kind;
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
};

std::span<const LayoutDef> rec_layouts();
// The layout of a file by name, or null.
const LayoutDef* rec_layout(std::string_view file);
// A field of a layout by name, or null.
const FieldDef* rec_field(const LayoutDef& l, std::string_view name);
