// The records of a module file as the loader reads them back, read and
// written through the file manager, and where its parts lie among them: for
// the tests and fuzz targets that read or damage a module file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "process/em.h"
#include "process/pl.h"

namespace vt {

constexpr uint32_t MODULE_FILE_OPEN = OF_NO_SYSDIR | OF_NO_STRUCT;
constexpr std::size_t MODULE_FILE_REC = 32767;

// The descriptor of the module file (path kind 3) or of its debug file (4)
// of a process by its compile stamp.
inline void module_file_fdb(fdb* f, const char* ap, const char* ver, const uint8_t* stamp8, uint8_t kind = 3) {
    pl_em_fdb(f, ap, ver, stamp8, "   ", kind);
}

// The records of the module file (or of its debug file) in their order;
// empty when it is missing.
inline std::vector<std::string> read_module_file(const char* ap, const char* ver, const uint8_t* stamp8,
                                                 uint8_t kind = 3) {
    fdb f;
    module_file_fdb(&f, ap, ver, stamp8, kind);
    std::vector<std::string> out;
    if (FM_OPEN(&f, com->sess_scope, MODULE_FILE_OPEN, 1, 15) != 1 || f.req == nullptr)
        return out;
    arb* a = f.req;
    std::vector<uint8_t> buf(MODULE_FILE_REC);
    a->key_no = 0;
    a->flags = AF_FIRST;
    fm_start(a);
    for (;;) {
        a->rec = buf.data();
        a->flags = 0;
        a->data_len = 0;
        if (fm_rdnxt(a) != 1)
            break;
        out.emplace_back(reinterpret_cast<char*>(buf.data()), a->data_len);
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);
    return out;
}

// Writes the module file anew with the given records (each cut to the
// file's record length); false when it cannot be made.
inline bool write_module_file(const char* ap, const char* ver, const uint8_t* stamp8,
                              const std::vector<std::string>& recs) {
    fdb f;
    module_file_fdb(&f, ap, ver, stamp8);
    FM_SCRATCH(&f, MODULE_FILE_OPEN);
    module_file_fdb(&f, ap, ver, stamp8);
    if (FM_CREATE(&f, com->sess_scope, 0, MODULE_FILE_OPEN | OF_KEEP_OPEN, 15, 15) != 1 || f.req == nullptr)
        return false;
    arb* a = f.req;
    // The file manager reads a variable-length record's buffer up to the
    // file's record length.
    std::vector<uint8_t> buf;
    bool ok = true;
    for (const std::string& r : recs) {
        const std::size_t n = std::min(r.size(), MODULE_FILE_REC);
        buf.assign(MODULE_FILE_REC, 0);
        std::copy(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n), buf.begin());
        a->rec = buf.data();
        a->data_len = static_cast<uint16_t>(n);
        a->flags = 0;
        if (fm_write(a) != 1) {
            ok = false;
            break;
        }
    }
    a->rec = nullptr;
    return FM_CLOSE(a, 0) == 1 && ok;
}

// Where the parts of a module file lie among its records: the header is
// record 0; each subfile block is a count record and that many records;
// then the area descriptors (the header's area count and one) and the rows
// of the images.  ok is false when the records do not hold all of that.
struct module_layout {
    struct block {
        em_sub slot = EMS_COUNT;
        std::size_t count_at = 0;  // the block's count record
        uint32_t count = 0;        // its records follow it
    };
    std::vector<block> blocks;
    std::size_t areas_at = 0;  // the descriptor of area 0
    uint32_t area_count = 0;
    bool ok = false;

    // The block of a subfile; null when the module file has none.
    const block* of(em_sub s) const {
        for (const block& b : blocks)
            if (b.slot == s)
                return &b;
        return nullptr;
    }
};

inline module_layout layout_of(const std::vector<std::string>& recs) {
    module_layout l;
    if (recs.empty() || recs[0].size() != em_hdr::size)
        return l;
    std::size_t at = 1;
    for (std::size_t i = 0; i < pl_file_block_count(); ++i) {
        if (at >= recs.size() || recs[at].size() != 4)
            return l;
        module_layout::block b;
        b.slot = pl_file_block(i);
        b.count_at = at;
        b.count = get_u32(reinterpret_cast<const uint8_t*>(recs[at].data()), 0);
        if (b.count > recs.size() - at - 1)
            return l;
        l.blocks.push_back(b);
        at += 1 + b.count;
    }
    l.areas_at = at;
    l.area_count = get_u32(reinterpret_cast<const uint8_t*>(recs[0].data()), em_hdr::area_count);
    l.ok = l.area_count < recs.size() && at + l.area_count < recs.size();
    return l;
}

}  // namespace vt
