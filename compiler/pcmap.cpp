// The fragment walk shared by group moves and selection maps.
#include "compiler/pcmap.h"

#include <algorithm>
#include <cstring>

#include "compiler/dictrec.h"
#include "compiler/pc.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"

// Turns each side of a move into a list of byte ranges, then pairs the two lists. pc_map_pieces
// yields one side's pieces from a compiled element, reading design records only for a group;
// pc_map_fragments takes two such lists and touches no files. Callers run the first once per side
// and must check its result, since a failure leaves the list empty.
bool pc_map_pieces(pc_blk* pc, const uint8_t* ce, uint16_t occ, std::vector<pc_piece>* out) {
    out->clear();
    // Occurrence numbers count from 1, and 0 also means no shift: occurrence 3 of a 10-byte
    // element moves its pieces by 20.
    const uint32_t shift = occ > 1 ? static_cast<uint32_t>(occ - 1) * get_u16(ce, delem::length) : 0;
    if (ce[delem::kind] != 2) {
        out->push_back({shift + get_u16(ce, delem::offset), get_u16(ce, delem::length), get_u16(ce, delem::field_no)});
        return true;
    }
    fdb f;
    fdb_keys k;
    INIT_DELEM_FDB(&f, &k, reinterpret_cast<const char*>(ce + celem::ap.off), pc->ver);
    if (FM_OPEN(&f, com->mark_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return false;
    arb* a = f.req;
    uint8_t e[delem::size];
    std::memcpy(e, ce, delem::size);
    const bool ok = pc_read_key(a, 2, e, delem::size);
    if (ok) {
        a->rec = e;
        a->flags = 0;
        // Each read overwrites e, so the group's file and last member name are compared from ce.
        while (fm_rdnxt(a) == 1 && std::memcmp(e + delem::file.off, ce + delem::file.off, delem::file.len) == 0) {
            if (e[delem::kind] != 2 && e[delem::kind] != 3) {
                const uint16_t len = get_u16(e, delem::length);
                // An occurrence count of 0 still gives one piece.
                const uint16_t n = std::max<uint16_t>(get_u16(e, delem::occurs), 1);
                for (uint16_t j = 0; j < n; ++j)
                    if (len != 0)
                        out->push_back({shift + get_u16(e, delem::offset) + static_cast<uint32_t>(j) * len, len,
                                        get_u16(e, delem::field_no)});
            }
            // Tested after the push and outside the kind check, so the last member is included and
            // ends the walk even when it is skipped itself.
            if (std::memcmp(e + delem::name.off, ce + delem::base.off, delem::name.len) == 0)
                break;
            a->flags = 0;
        }
        a->rec = nullptr;
    }
    FM_CLOSE(a, 0);
    return ok;
}

std::vector<pc_fragment> pc_map_fragments(const std::vector<pc_piece>& src, const std::vector<pc_piece>& tgt) {
    std::vector<pc_fragment> out;
    std::size_t i = 0, j = 0;
    uint32_t s_at = 0, s_left = 0, t_at = 0, t_left = 0;
    // The next piece of a side with room, from piece `n` on.
    auto take = [](const std::vector<pc_piece>& side, std::size_t& n, uint32_t& at, uint32_t& left) {
        // An empty piece would otherwise produce a fragment of length 0.
        while (n < side.size() && side[n].len == 0)
            ++n;
        if (n < side.size()) {
            at = side[n].off;
            left = side[n].len;
        }
    };
    take(src, i, s_at, s_left);
    take(tgt, j, t_at, t_left);
    while (i < src.size() || j < tgt.size()) {
        const bool s = i < src.size(), t = j < tgt.size();
        pc_fragment f;
        // Source 10 against target 4, 6, 5 gives lengths 4, 6, 5, the last with src_off -1.
        f.len = s && t ? std::min(s_left, t_left) : s ? s_left : t_left;
        if (s) {
            f.src_off = s_at;
            f.src_elem = src[i].elem;
            s_at += f.len;
            s_left -= f.len;
            if (s_left == 0) {
                ++i;
                take(src, i, s_at, s_left);
            }
        }
        if (t) {
            f.tgt_off = t_at;
            f.tgt_elem = tgt[j].elem;
            t_at += f.len;
            t_left -= f.len;
            if (t_left == 0) {
                ++j;
                take(tgt, j, t_at, t_left);
            }
        }
        out.push_back(f);
    }
    return out;
}
