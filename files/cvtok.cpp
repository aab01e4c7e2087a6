// The token cache.
//
// Every token used in the session is read once from its application's
// TOKEN file into two in-memory files: the token groups ("CV" "TG": which
// application's token has which session number, with the two stamps of its
// definition) and the token values ("CV" "TI": number and text of every
// value, found by number or by text).  Token numbers only grow; a token
// keeps its number and values for the whole session.
#include "files/cvtok.h"

#include <algorithm>
#include <cstring>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "CV";

// Keys of the cache files, ascending and without duplicates: segments
// {field, offset, length, type (1 text, 8 binary), order}.
constexpr sdb group_key0[] = {{1, 0, 3, 1, '+'}, {2, 3, 2, 1, '+'}, {3, 5, 1, 8, '+'}, {4, 6, 22, 1, '+'}};
constexpr sdb group_key1[] = {{5, 28, 2, 8, '+'}};
constexpr sdb value_key0[] = {{1, 0, 2, 8, '+'}, {2, 4, 4, 8, '+'}};
constexpr sdb value_key1[] = {{1, 0, 2, 8, '+'}, {3, 8, 30, 1, '+'}};

// One dictionary file of the application last loaded from.
struct dict_file {
    arb* req = nullptr;
    char ap[3] = {' ', ' ', ' '};
    char ver[2] = {' ', ' '};
};

struct cache_state {
    uint32_t epoch = 0;  // memory-layer start the handles belong to
    arb* groups = nullptr;
    arb* values = nullptr;
    uint16_t next = 1;
    dict_file token, element, domain;
};
cache_state st;
uint8_t group_buf[tok_group_rec::size];
uint8_t value_buf[tok_value_rec::size];
uint8_t result[tok_value_rec::size];  // what cv_get_token returns

bool live() { return st.groups != nullptr && st.values != nullptr && st.epoch == mm_epoch(); }

// Handles of an earlier start of the memory layer are gone with it.
void close_dict(dict_file& d) {
    if (d.req != nullptr && st.epoch == mm_epoch())
        FM_CLOSE(d.req, 0);
    d = dict_file{};
}

template <std::size_t N0, std::size_t N1>
bool create_cache_file(const char* kind, uint16_t rec_len, const sdb (&key0)[N0], const sdb (&key1)[N1], arb** out,
                       const char* what) {
    sdb s[N0 + N1];
    std::copy(key0, key0 + N0, s);
    std::copy(key1, key1 + N1, s + N0);
    kdb k[2];
    INIT_KDB(&k[0], 0, '+', 0, &s[0], N0);
    INIT_KDB(&k[1], 1, '+', 0, &s[N0], N1);
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, rec_len, 0, k, 2);
    INIT_UNIQUE_PATH(&f, "CV", kind, 1);
    if (!FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15)) {
        checkstat(f.status, what, MODULE, __LINE__);
        return false;
    }
    *out = f.req;
    return true;
}

bool ensure_cache() {
    if (live())
        return true;
    return cv_tok_init() == 1;
}

// Opens the dictionary file of the application unless it is open already;
// it replaces the file of the same kind of another application.  A file
// that cannot be opened is reported with what, unless what is null.
bool open_dict(dict_file& d, void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap,
               const char* ver, const char* what) {
    if (d.req != nullptr && std::memcmp(d.ap, ap, 3) == 0 && std::memcmp(d.ver, ver, 2) == 0)
        return true;
    close_dict(d);
    fdb f;
    fdb_keys keys;
    init(&f, &keys, ap, ver);
    // The dictionary of "0DN" lives in work files in memory.
    if (std::memcmp(ap, "0DN", 3) == 0)
        f.kind = FDB_KIND_MEMORY;
    if (!FM_OPEN(&f, com->sess_scope, 0, 1, 15)) {
        if (what != nullptr)
            checkstat(f.status, what, MODULE, __LINE__);
        return false;
    }
    d.req = f.req;
    std::memcpy(d.ap, ap, 3);
    std::memcpy(d.ver, ver, 2);
    return true;
}

void set_group_key(uint8_t* g, const char* ap, const char* ver, uint8_t kind, const char* name) {
    std::memset(g, 0, tok_group_rec::size);
    std::memcpy(g + tok_group_rec::ap.off, ap, 3);
    std::memcpy(g + tok_group_rec::ver.off, ver, 2);
    g[tok_group_rec::kind] = kind;
    std::memcpy(g + tok_group_rec::name.off, name, 22);
}

// Copies the values of one token from the TOKEN file into the values file,
// through a stream of its own on the TOKEN file.
bool copy_values(uint16_t number, uint8_t kind, const char* name) {
    arb* t = FM_ATTACH(st.token.req, nullptr, com->sess_scope);
    if (t == nullptr) {
        checkstat(st.token.req->status, "cv_load_token() - Bad TOKEN file open ", MODULE, __LINE__);
        return false;
    }
    uint8_t rec[token_rec::size];
    std::memset(rec, 0, sizeof rec);
    rec[token_rec::kind] = kind;
    std::memcpy(rec + token_rec::domain.off, name, token_rec::domain.len);
    t->rec = rec;
    t->rec_len = token_rec::size;
    t->key_no = 0;
    t->flags = 0;
    bool ok = true;
    int got = fm_read(t);
    for (; got; got = fm_rdnxt(t)) {
        if (rec[token_rec::kind] != kind || std::memcmp(rec + token_rec::domain.off, name, token_rec::domain.len) != 0)
            break;
        std::memset(value_buf, 0, sizeof value_buf);
        put_u16(value_buf, tok_value_rec::token, number);
        put_i32(value_buf, tok_value_rec::number, get_i32(rec, token_rec::number));
        std::memcpy(value_buf + tok_value_rec::text, rec + token_rec::text.off, tok_value_rec::text_len);
        st.values->rec = value_buf;
        st.values->flags = 0;
        if (!fm_write(st.values)) {
            checkstat(st.values->status, "cv_load_token() - Bad write to cache", MODULE, __LINE__);
            ok = false;
            break;
        }
        t->flags = 0;
    }
    // The end of the file ends the token as well; any other failure is one.
    if (ok && !got && t->status != FM_ST_NO_RECORD && t->status != FM_ST_NO_KEY) {
        checkstat(t->status, "cv_load_token() - Bad TOKEN file read ", MODULE, __LINE__);
        ok = false;
    }
    if (!fm_detach(t)) {
        checkstat(t->status, "Bad detach ", MODULE, __LINE__);
        ok = false;
    }
    return ok;
}

// DOMAIN design record, the bytes that hold the two stamps of the token's
// definition.
namespace domain_rec {
constexpr std::size_t kind = 0, name = 1, stamp1 = 64, stamp2 = 72;
constexpr std::size_t size = 584;
}  // namespace domain_rec
static_assert(fields_fit(domain_rec::size, {u8_at(domain_rec::kind), bytes_at(domain_rec::name, elem_rec::name_len),
                                            bytes_at(domain_rec::stamp1, elem_rec::stamp_len),
                                            bytes_at(domain_rec::stamp2, elem_rec::stamp_len)}));

bool read_stamps(uint8_t kind, const char* name, uint8_t* stamps16) {
    std::memset(stamps16, 0xFF, 16);
    if (kind == TOK_ELEMENT) {
        uint8_t e[elem_rec::size];
        std::memset(e, ' ', sizeof e);
        std::memcpy(e + elem_rec::name, name, elem_rec::name_len);
        arb* a = st.element.req;
        a->rec = e;
        a->key_no = 0;
        a->flags = AF_EXACT;
        if (!fm_read(a)) {
            checkstat(a->status, "cv_load_token() - Bad read on ELEMENT file", MODULE, __LINE__);
            return false;
        }
        std::memcpy(stamps16, e + elem_rec::stamp1, elem_rec::stamp_len);
        std::memcpy(stamps16 + 8, e + elem_rec::stamp2, elem_rec::stamp_len);
        return true;
    }
    uint8_t d[domain_rec::size];
    arb* a = st.domain.req;
    if (a == nullptr)
        return true;
    for (char cls : {'0', '1'}) {
        std::memset(d, ' ', sizeof d);
        d[domain_rec::kind] = static_cast<uint8_t>(cls);
        std::memcpy(d + domain_rec::name, name, elem_rec::name_len);
        a->rec = d;
        a->key_no = 0;
        a->flags = AF_EXACT;
        if (fm_read(a)) {
            std::memcpy(stamps16, d + domain_rec::stamp1, elem_rec::stamp_len);
            std::memcpy(stamps16 + 8, d + domain_rec::stamp2, elem_rec::stamp_len);
            return true;
        }
    }
    // A token without its domain keeps the stamps unknown.
    return true;
}

}  // namespace

int cv_tok_init() {
    if (live()) {
        FM_CLOSE(st.groups, 0);
        FM_CLOSE(st.values, 0);
        close_dict(st.token);
        close_dict(st.element);
        close_dict(st.domain);
    }
    st = cache_state{};
    st.epoch = mm_epoch();
    if (!create_cache_file("TG", tok_group_rec::size, group_key0, group_key1, &st.groups, "Bad com_token_dom create ") ||
        !create_cache_file("TI", tok_value_rec::size, value_key0, value_key1, &st.values, "Bad com_token_id create ")) {
        st.groups = st.values = nullptr;
        return 0;
    }
    return 1;
}

uint16_t cv_load_token(const char* ap_in, const char* ver_in, uint8_t kind, const char* name) {
    char ap[3], ver[2];
    std::memcpy(ap, ap_in[0] == '-' ? "0LA" : ap_in, 3);
    std::memcpy(ver, IS_BOB_AP(ap) ? "00" : ver_in, 2);
    if (!ensure_cache())
        return 0;

    set_group_key(group_buf, ap, ver, kind, name);
    st.groups->rec = group_buf;
    st.groups->key_no = 0;
    st.groups->flags = AF_EXACT;
    if (fm_read(st.groups))
        return get_u16(group_buf, tok_group_rec::number);

    // Each dictionary file is kept for the application it was opened for.
    if (!open_dict(st.token, INIT_DTOKEN_FDB, ap, ver, "cv_load_token() - Bad TOKEN file open "))
        return 0;
    if (kind == TOK_ELEMENT) {
        if (!open_dict(st.element, INIT_DELEM_FDB, ap, ver, "cv_load_token() - Bad ELEMENT file open "))
            return 0;
    } else {
        // The DOMAIN file only gives the stamps of the token's definition:
        // without it (the dictionaries of a restructure's two layouts have
        // none) the token loads with its stamps unknown, as a token whose
        // domain is not there.
        open_dict(st.domain, INIT_DDOMAIN_FDB, ap, ver, nullptr);
    }

    const uint16_t number = st.next++;
    if (!copy_values(number, kind, name))
        return 0;
    uint8_t stamps[16];
    if (!read_stamps(kind, name, stamps))
        return 0;
    set_group_key(group_buf, ap, ver, kind, name);
    put_u16(group_buf, tok_group_rec::number, number);
    std::memcpy(group_buf + tok_group_rec::stamp1, stamps, 16);
    st.groups->rec = group_buf;
    st.groups->flags = 0;
    if (!fm_write(st.groups)) {
        checkstat(st.groups->status, "cv_load_token() - Bad token group write ", MODULE, __LINE__);
        return 0;
    }
    return number;
}

const uint8_t* cv_get_token(uint32_t token, const char* text, int32_t len_or_number, int exact) {
    if (!live())
        return nullptr;
    std::memset(result, 0, sizeof result);
    put_u16(result, tok_value_rec::token, static_cast<uint16_t>(token));
    std::memset(result + tok_value_rec::text, ' ', tok_value_rec::text_len);
    arb* a = st.values;
    a->rec = value_buf;
    if (text != nullptr) {
        const std::size_t n =
            std::min<std::size_t>(len_or_number > 0 ? static_cast<std::size_t>(len_or_number) : 0,
                                  tok_value_rec::text_len);
        std::memcpy(result + tok_value_rec::text, text, n);
        const std::size_t sig = text_len(result + tok_value_rec::text, tok_value_rec::text_len);
        if (sig == 0) {
            put_i32(result, tok_value_rec::number, -1);
            return result;
        }
        std::memcpy(value_buf, result, sizeof value_buf);
        a->key_no = 1;
        a->flags = exact ? uint32_t{AF_EXACT} : 0u;
        if (!fm_read(a) || get_u16(value_buf, tok_value_rec::token) != token)
            return nullptr;
        // Without the exact flag the entry may abbreviate the value.
        if (!exact && std::memcmp(value_buf + tok_value_rec::text, result + tok_value_rec::text, sig) != 0)
            return nullptr;
        std::memcpy(result, value_buf, sizeof result);
        return result;
    }
    put_i32(result, tok_value_rec::number, len_or_number);
    if (len_or_number == -1)
        return result;
    std::memcpy(value_buf, result, sizeof value_buf);
    a->key_no = 0;
    a->flags = AF_EXACT;
    if (!fm_read(a))
        return nullptr;
    std::memcpy(result, value_buf, sizeof result);
    return result;
}

uint32_t cv_list_token(uint32_t token, int32_t first, uint32_t max, uint8_t* out) {
    if (!live())
        return 0;
    arb* a = st.values;
    std::memset(value_buf, 0, sizeof value_buf);
    put_u16(value_buf, tok_value_rec::token, static_cast<uint16_t>(token));
    put_i32(value_buf, tok_value_rec::number, first);
    a->rec = value_buf;
    a->key_no = 0;
    a->flags = 0;
    uint32_t count = 0;
    for (int got = fm_read(a); got && get_u16(value_buf, tok_value_rec::token) == token; got = fm_rdnxt(a)) {
        if (max != 0 && count >= max)
            break;
        if (out != nullptr)
            std::memcpy(out + static_cast<std::size_t>(count) * tok_value_rec::size, value_buf, tok_value_rec::size);
        ++count;
        a->flags = 0;
    }
    return count;
}

int cv_token_ap(uint32_t token, char* name1, char* name2, char* ap, char* ver) {
    if (!live())
        return 0;
    std::memset(group_buf, 0, sizeof group_buf);
    put_u16(group_buf, tok_group_rec::number, static_cast<uint16_t>(token));
    arb* a = st.groups;
    a->rec = group_buf;
    a->key_no = 1;
    a->flags = AF_EXACT;
    if (!fm_read(a))
        return 0;
    pl_gen_nam(0, group_buf + tok_group_rec::stamp1, name1);
    pl_gen_nam(0, group_buf + tok_group_rec::stamp2, name2);
    std::memcpy(ap, group_buf + tok_group_rec::ap.off, 3);
    std::memcpy(ver, group_buf + tok_group_rec::ver.off, 2);
    return 1;
}

void cv_reset_token() {
    close_dict(st.token);
    close_dict(st.element);
    close_dict(st.domain);
}
