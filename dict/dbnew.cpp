// The parts of a restructure's new dictionary that come from the
// application beside the file's own layout.
//
// The in-memory "0DN" dictionary holds the file under a temporary number of
// prefix 0, so that its compiled records never meet the numbers of the real
// application's files in the generated process; the TOKEN records of the
// application go into both in-memory dictionaries, because the generated
// process converts token fields of either layout; and the structure file of
// a design file of "0AD" (one dictionary serves the design files of every
// source application) takes over the new structure stamp as soon as the
// layouts are compared.
#include "dict/dbnew.h"

#include <cstring>

#include "dict/dd.h"
#include "dict/ddint.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"

namespace {

const char* const MODULE = "DB";

// Numbers above this carry a prefix; a temporary number has none.
constexpr uint32_t PREFIX_UNIT = 1000000;

// A record of the structure file; its second record is the FILE record.
constexpr uint16_t STRUCT_REC_LEN = 1016;
constexpr uint32_t STRUCT_FILE_REC = 2;

uint32_t proc_scope() { return com->proc_scope != 0 ? com->proc_scope : com->sess_scope; }

void block_key(uint8_t* b, uint32_t block) {
    std::memset(b, 0, dbitmap::size);
    put_u32(b, dbitmap::prefix, 0);
    put_u32(b, dbitmap::block, block);
}

// Block `block` of prefix 0 read for update; a missing block is written
// all clear first.  No lock covers a block that does not exist yet, so a
// duplicate on that write means another process wrote it: its block serves.
bool hold_block(arb* bm, uint8_t* b, uint32_t block) {
    block_key(b, block);
    if (dd::rd(bm, b, 0, AF_HOLD) == 1)
        return true;
    if (bm->status != FM_ST_NO_KEY) {
        dd::fatal(bm, block == 1 ? "Read bitmap file " : "Bad bitmap read ", MODULE, __LINE__);
        return false;
    }
    block_key(b, block);
    if (dd::wr(bm, b) != 1 && bm->status != FM_ST_DUPLICATE) {
        dd::fatal(bm, "Bad bitmap write ", MODULE, __LINE__);
        return false;
    }
    block_key(b, block);
    if (dd::rd(bm, b, 0, AF_HOLD) != 1) {
        dd::fatal(bm, block == 1 ? " Bitmap read" : "Bad bitmap read ", MODULE, __LINE__);
        return false;
    }
    return true;
}

// An open design file of the dictionary application, or null.
arb* open_design(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, const char* ver,
                 bool* missing) {
    fdb f;
    fdb_keys k;
    init(&f, &k, ap, ver);
    *missing = !fm_sysdir_present() && !fm_native_exists(&f);
    if (*missing)
        return nullptr;
    if (FM_OPEN(&f, proc_scope(), 0, 15, 15) != 1)
        return nullptr;
    return f.req;
}

// An in-memory TOKEN file of a pseudo application, as the restructure made
// it; null when there is none.
arb* open_memory_tokens(const char* ap) {
    fdb f;
    fdb_keys k;
    INIT_DTOKEN_FDB(&f, &k, ap, "00");
    f.kind = FDB_KIND_MEMORY;
    if (FM_OPEN(&f, proc_scope(), OF_NO_SYSDIR, 15, 15) != 1)
        return nullptr;
    return f.req;
}

}  // namespace

void alloc_tmp_no(arb* bitmap, uint32_t* number) {
    *number = 0;
    uint8_t b[dbitmap::size];
    if (!hold_block(bitmap, b, 1))
        return;
    const uint32_t highest = get_u32(b, dbitmap::highest);
    for (uint32_t block = 1;;) {
        for (std::size_t j = 0; j < dbitmap::used_bytes; ++j) {
            const uint8_t byte = b[dbitmap::bits + j];
            if (byte == 0xFF)
                continue;
            int bit = 0;
            while (((byte >> bit) & 1) != 0)
                ++bit;
            b[dbitmap::bits + j] = static_cast<uint8_t>(byte | (1u << bit));
            const uint32_t seq = (block - 1) * dbitmap::per_block + 8 * static_cast<uint32_t>(j) + bit + 1;
            if (dd::rewr(bitmap, b) != 1) {
                dd::fatal(bitmap, "Bitmap rewrite ", MODULE, __LINE__);
                return;
            }
            if (seq > highest) {
                if (!hold_block(bitmap, b, 1))
                    return;
                put_u32(b, dbitmap::highest, seq);
                if (dd::rewr(bitmap, b) != 1) {
                    dd::fatal(bitmap, "Bad bitmap rewrite ", MODULE, __LINE__);
                    return;
                }
            }
            *number = seq;
            return;
        }
        dd::release(bitmap);
        ++block;
        if (!hold_block(bitmap, b, block))
            return;
    }
}

bool db_tmp_numbers(const uint8_t* ident, db_dict& nw) {
    if (nw.file.size() < dfile::size)
        return false;
    char ap[4], ver[3];
    db_dict_names(ident, ap, ver);
    bool missing = false;
    arb* bm = open_design(INIT_DBITMAP_FDB, ap, ver, &missing);
    if (bm == nullptr)
        return false;
    uint8_t* f = nw.file.data();
    bool ok = true;
    for (std::size_t at : {dfile::number, dfile::second}) {
        if (get_u32(f, at) <= PREFIX_UNIT)
            continue;
        uint32_t n = 0;
        alloc_tmp_no(bm, &n);
        if (n == 0) {
            ok = false;
            break;
        }
        put_u32(f, at, n);
    }
    FM_CLOSE(bm, 0);
    if (!ok)
        return false;
    const uint32_t owner = get_u32(f, dfile::number);
    for (std::vector<uint8_t>& e : nw.elems)
        if (e.size() >= delem::size)
            put_u32(e.data(), delem::owner, owner);
    return true;
}

bool db_copy_tokens(const uint8_t* ident) {
    char ap[4], ver[3];
    db_dict_names(ident, ap, ver);
    bool missing = false;
    arb* from = open_design(INIT_DTOKEN_FDB, ap, ver, &missing);
    if (from == nullptr) {
        if (missing)
            return true;
        checkstat(FM_ST_NOT_FOUND, "token file open", MODULE, __LINE__);
        return false;
    }
    arb* to[2] = {open_memory_tokens("0DN"), open_memory_tokens("0DO")};
    bool ok = to[0] != nullptr && to[1] != nullptr;
    if (!ok)
        checkstat(FM_ST_NOT_FOUND, "token file open", MODULE, __LINE__);
    uint8_t t[token_rec::size];
    std::memset(t, 0, sizeof t);
    from->rec = t;
    from->rec_len = token_rec::size;
    from->key_no = 0;
    from->key_end = nullptr;
    from->flags = AF_FIRST;
    if (ok && fm_start(from) == 1) {
        for (;;) {
            from->rec = t;
            from->flags = 0;
            from->data_len = 0;
            if (fm_rdnxt(from) != 1)
                break;
            for (arb* a : to) {
                uint8_t copy[token_rec::size];
                std::memcpy(copy, t, sizeof copy);
                if (dd::wr(a, copy, token_rec::size) != 1) {
                    dd::fatal(a, "Bad token write", MODULE, __LINE__);
                    ok = false;
                    break;
                }
            }
            if (!ok)
                break;
        }
    }
    from->rec = nullptr;
    FM_CLOSE(from, 0);
    for (arb* a : to)
        if (a != nullptr) {
            a->rec = nullptr;
            FM_CLOSE(a, 0);
        }
    return ok;
}

bool db_stamp_0ad(const uint8_t* ident, const db_dict& nw, const db_dict& old) {
    if (std::memcmp(ident + dident::ap, "0AD", 3) != 0 || nw.file.size() < dfile::size ||
        old.file.size() < dfile::size ||
        std::memcmp(nw.file.data() + dfile::struct_stamp, old.file.data() + dfile::struct_stamp, 8) == 0)
        return true;
    fdb id = fm_fdb_template;
    fdb_set_ident(&id, ident);
    fdb s;
    fm_struct_fdb(&id, &s);
    if (FM_OPEN(&s, proc_scope(), OF_NO_SYSDIR, 15, 15) != 1) {
        checkstat(s.status, "STRUCT file start ", MODULE, __LINE__);
        return false;
    }
    arb* a = s.req;
    uint8_t r[STRUCT_REC_LEN];
    std::memset(r, 0, sizeof r);
    a->rec = r;
    a->rec_len = STRUCT_REC_LEN;
    a->rec_no = STRUCT_FILE_REC;
    a->data_len = 0;
    a->flags = AF_BY_RECNO | AF_HOLD | AF_UPDATE;
    bool ok = fm_read(a) == 1;
    if (!ok) {
        dd::fatal(a, "STRUCT file read ", MODULE, __LINE__);
    } else {
        std::memcpy(r + dfile::struct_stamp, nw.file.data() + dfile::struct_stamp, 8);
        ok = dd::rewr(a, r, STRUCT_REC_LEN) == 1;
        if (!ok)
            dd::fatal(a, "Bad STRUCT rewrite ", MODULE, __LINE__);
    }
    a->rec = nullptr;
    FM_CLOSE(a, 0);
    return ok;
}
