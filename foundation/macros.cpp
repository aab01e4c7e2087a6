// Shared helpers and the file descriptor initialisers.
#include <cstring>
#include <string_view>

#include "files/fm.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "foundation/ut.h"
#include "values/cv.h"

// Fills date descriptors for the conversion routines and file descriptors for catalogue files,
// next to two plain byte comparisons. A date helper writes fields into the caller's univ, and
// GREG_BIN_TO_STD goes on to convert it. A catalogue initialiser works in a fixed order: INIT_FDB
// copies the template over the whole descriptor, a path helper writes the file identity, and
// build_keys parses a key text into the caller's fdb_keys. The descriptor then points into that
// fdb_keys, which must stay in place as long as the descriptor is used.
bool BLANK_MSK(const void* mask60) {
    return std::memcmp(mask60, com->blanks, 60) == 0 || ut_is_all(mask60, 0, 60);
}

// Compares exactly three bytes, so ap needs no terminator but must have three readable bytes; case
// counts.
bool IS_BOB_AP(const char* ap) {
    static const char* const bob[] = {"0AD", "0SU", "0DF", "0SA", "0DB", "SQL", "1LT", "0RG", "0LA"};
    for (const char* b : bob)
        if (std::memcmp(ap, b, 3) == 0)
            return true;
    return false;
}

int GREG_BIN_TO_STD(univ* u, const uint8_t* bin8) {
    *u = univ{};
    // No copy is made: the caller's eight bytes must stay readable while the descriptor refers to
    // them.
    u->data = const_cast<uint8_t*>(bin8);
    u->len = 8;
    u->stype = DT_BIN_DAYS;
    u->hi = DP_CENTURY;
    u->lo = DP_HUND;
    u->doy = 0;
    return cv_ntos_date(u);
}

// Writes three fields and leaves the others as they were, unlike GREG_BIN_TO_STD, which clears the
// descriptor first.
void UNIVERSAL_DATE(univ* u, uint8_t* data, uint16_t len) {
    u->data = data;
    u->len = len;
    u->stype = DT_UNIVERSAL;
}

// A null value with the direct flag set gives null data, because the null test comes before the
// pointer is followed.
void INT_DATE(univ* u, cnv_blk* b, int direct) {
    if (!direct)
        u->data = cv_get_buf(b);
    else if (b->value != nullptr && b->indirect)
        u->data = *reinterpret_cast<uint8_t**>(b->value);
    else
        u->data = b->value;
    u->len = b->int_len;
    // The mask stays in the conversion block, so the block must outlive the descriptor.
    u->mask = reinterpret_cast<uint8_t*>(b->dat.st_mask);
    u->mask_len = b->dat.st_len;
    u->h24 = b->dat.st_h24;
    u->hi = b->dat.hi;
    u->lo = b->dat.lo;
    u->stype = b->type;
    u->doy = b->dat.st_doy;
    u->entry = 0;
    u->display = 0;
}

// ---------------------------------------------------------------------------
// File descriptor initialisers.
// ---------------------------------------------------------------------------

fdb fm_fdb_template;
kdb fm_kdb_template;

sdb* init_sdb_func(sdb* s, uint16_t field_no, uint16_t offset, uint16_t length, uint8_t type, uint8_t order) {
    s->field_no = field_no;
    s->offset = offset;
    s->length = length;
    s->type = type;
    s->order = order;
    return s;
}

void INIT_FDB(fdb* f, uint8_t kind, uint16_t rec_len, uint8_t var_len, kdb* keys, uint8_t key_count) {
    *f = fm_fdb_template;
    f->kind = kind;
    f->rec_len = rec_len;
    f->var_len = var_len;
    f->keys = keys;
    f->key_count = key_count;
    // With keys present the organisation remains the one held in the template.
    if (key_count == 0)
        f->org = FDB_ORG_SEQUENTIAL;
}

void INIT_KDB(kdb* k, uint8_t key_no, uint8_t order, uint8_t flags, sdb* segs, uint8_t seg_count) {
    *k = fm_kdb_template;
    k->key_no = key_no;
    k->order = order;
    k->flags = flags;
    k->segs = segs;
    k->seg_count = seg_count;
}

// The fields have fixed widths of 3, 3, 2 and 8 bytes and get no terminator, so callers pass
// blank-padded texts such as "USER    ".
void INIT_FILE_ID(fdb* f, const char* db, const char* ap, const char* ver, const char* name, uint8_t path_type) {
    std::memcpy(f->db, db, 3);
    std::memcpy(f->ap, ap, 3);
    std::memcpy(f->ver, ver, 2);
    std::memcpy(f->name, name, 8);
    std::memset(f->src_ap, ' ', 3);
    std::memset(f->src_ver, ' ', 2);
    f->path_type = path_type;
}

void INIT_LA_PATH(fdb* f, const char* ver, const char* name, uint8_t path_type) {
    INIT_FILE_ID(f, "   ", "0LA", ver, name, path_type);
}

void INIT_SA_PATH(fdb* f, const char* name, uint8_t path_type) {
    INIT_FILE_ID(f, "   ", "0SA", "00", name, path_type);
}

void INIT_SRC_PATH(fdb* f, const char* src_ap, const char* src_ver, const char* name, uint8_t path_type) {
    INIT_FILE_ID(f, "   ", "0AD", "00", name, path_type);
    // Must follow INIT_FILE_ID, which blanks both source fields.
    std::memcpy(f->src_ap, src_ap, 3);
    std::memcpy(f->src_ver, src_ver, 2);
}

namespace {
// Fills the keys of a catalogue entry from its key text: keys separated by
// ";", each "n[ d]:" and its segments "field:offset:length:type" with type
// a (alphanumeric) or b (binary); all segments ascend.
void build_keys(fdb* f, fdb_keys* k, std::string_view keys_text) {
    // Room is limited to five keys and to 16 segments over all keys together.
    std::size_t nkeys = 0, nsegs = 0;
    while (!keys_text.empty() && nkeys < 5) {
        std::size_t semi = keys_text.find(';');
        std::string_view key = keys_text.substr(0, semi);
        keys_text = semi == std::string_view::npos ? std::string_view{} : keys_text.substr(semi + 1);
        while (!key.empty() && key.front() == ' ')
            key.remove_prefix(1);
        std::size_t colon = key.find(':');
        std::string_view head = key.substr(0, colon);
        key.remove_prefix(colon + 1);
        // The key number is one digit: the head "1 d" gives key 1 with flags 1, the head "0" gives
        // key 0 with flags 0.
        uint8_t key_no = static_cast<uint8_t>(head[0] - '0');
        uint8_t flags = head.find('d') != std::string_view::npos ? 1 : 0;
        // Segments of successive keys lie back to back in one array; in the APPL text key 0 takes
        // entries 0-1, key 1 takes 2-4 and key 2 takes 5-6.
        sdb* first = &k->segs[nsegs];
        uint8_t count = 0;
        while (!key.empty() && nsegs < 16) {
            while (!key.empty() && key.front() == ' ')
                key.remove_prefix(1);
            if (key.empty())
                break;
            unsigned v[3] = {0, 0, 0};
            // Each number ends at its colon: "4:24:4:b" yields 4, 24 and 4 and leaves "b" for the
            // type, stored as 8.
            for (unsigned& x : v) {
                while (key.front() >= '0' && key.front() <= '9') {
                    x = x * 10 + static_cast<unsigned>(key.front() - '0');
                    key.remove_prefix(1);
                }
                key.remove_prefix(1);  // ':'
            }
            uint8_t type = key.front() == 'b' ? 8 : 1;
            key.remove_prefix(1);
            init_sdb_func(&k->segs[nsegs++], static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]),
                          static_cast<uint16_t>(v[2]), type, '+');
            ++count;
        }
        INIT_KDB(&k->keys[nkeys++], key_no, '+', flags, first, count);
    }
    // Replaces the null keys and the sequential organisation that INIT_FDB set for a key count of
    // zero.
    f->keys = k->keys;
    f->key_count = static_cast<uint8_t>(nkeys);
    f->org = nkeys == 0 ? FDB_ORG_SEQUENTIAL : FDB_ORG_KEYED;
}
}  // namespace

void INIT_DUSER_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_DISK, 436, 0, nullptr, 0);
    INIT_SA_PATH(f, "USER    ", 1);
    build_keys(f, k, "0: 1:0:3:a; 1: 2:3:80:a");
}

void INIT_DAP_FDB(fdb* f, fdb_keys* k) {
    INIT_FDB(f, FDB_KIND_DISK, 324, 0, nullptr, 0);
    INIT_SA_PATH(f, "APPL    ", 1);
    build_keys(f, k, "0: 1:4:3:a 2:7:2:a; 1 d: 3:0:2:a 4:2:2:a 1:4:3:a; 2: 2:7:2:a 1:4:3:a");
}

// Key 0 covers bytes 0-27 without a gap (1 + 22 + 1 + 4); key 1 skips bytes 23-27 and ends at byte
// 57 of the 60-byte record.
void INIT_DTOKEN_FDB(fdb* f, fdb_keys* k, const char* src_ap, const char* src_ver) {
    INIT_FDB(f, FDB_KIND_DISK, 60, 0, nullptr, 0);
    INIT_SRC_PATH(f, src_ap, src_ver, "TOKEN   ", 1);
    build_keys(f, k, "0: 1:0:1:b 2:1:22:a 3:23:1:a 4:24:4:b; 1: 1:0:1:b 2:1:22:a 5:28:30:a");
}
