// The literal operands of token fields: a stored token number shown as its
// token text, and a typed token text stored as its number.
#include <cstdio>
#include <cstring>
#include <string>

#include "design/se.h"
#include "files/fm.h"
#include "files/macros.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "values/cv.h"

namespace {

constexpr const char* MODULE = "SE2";

// The operands of AND, IF, OR and SET: first application and field, then
// the second application and the literal in the second field's place.
namespace lit_op {
constexpr std::size_t ap = 4;
constexpr std::size_t field = 7;
constexpr std::size_t ap2 = 34;
constexpr std::size_t literal = 37;
constexpr std::size_t literal_len = 22;
}  // namespace lit_op

struct opened {
    arb* a = nullptr;
    ~opened() {
        if (a != nullptr)
            FM_CLOSE(a, 0);
    }
};

bool open_design(void (*init)(fdb*, fdb_keys*, const char*, const char*), const char* ap, const char* ver,
                 opened& o) {
    fdb f;
    fdb_keys k;
    init(&f, &k, ap, ver);
    if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return false;
    o.a = f.req;
    return true;
}

}  // namespace

int se_rd_elems(uint8_t* rec, const char* ver, int mode, int /*use_open*/) {
    const uint16_t code = get_u16(rec, dstmt::code);
    if (code != SC_AND && code != SC_IF && code != SC_OR && code != SC_SET)
        return 1;
    uint8_t* op = rec + dstmt::opnd.off;
    if (text_len(op + lit_op::ap2, 3) != 0)
        return 1;
    char ap[4] = {0}, v[3] = {0};
    std::memcpy(ap, op + lit_op::ap, 3);
    std::memcpy(v, IS_BOB_AP(ap) ? "00" : ver, 2);
    opened ef;
    if (!open_design(INIT_DELEM_FDB, ap, v, ef))
        return 1;
    uint8_t elem[elem_rec::size];
    std::memset(elem, ' ', sizeof elem);
    std::memcpy(elem + elem_rec::name, op + lit_op::field, elem_rec::name_len);
    PROTO_FULL(ef.a, 0, elem);
    ef.a->flags = AF_EXACT;
    if (fm_read(ef.a) != 1) {
        if (ef.a->status != FM_ST_NO_KEY && ef.a->status != FM_ST_NOT_FOUND)
            os_report(MODULE, __LINE__, "Bad elem read ");
        return 1;
    }
    const uint16_t tok_len = get_u16(elem, elem_rec::tok_width);
    if (elem[elem_rec::type] != 5 || tok_len == 0)
        return 1;
    opened tf;
    if (!open_design(INIT_DTOKEN_FDB, ap, v, tf))
        return 1;
    uint8_t* lit = op + lit_op::literal;
    uint8_t tok[token_rec::size];
    std::memset(tok, ' ', sizeof tok);
    tok[token_rec::kind] = 0;
    std::memcpy(tok + token_rec::domain.off, se_token_domain(elem, op + lit_op::field), token_rec::domain.len);
    tok[token_rec::sep] = ' ';
    const std::size_t shown = tok_len < lit_op::literal_len ? tok_len : lit_op::literal_len;
    if (mode == 1) {
        // The stored number (one leading blank allowed); "-" is no token.
        std::string digits(reinterpret_cast<const char*>(lit), lit_op::literal_len);
        std::size_t i = digits[0] == ' ' ? 1 : 0;
        if (digits[i] == '-') {
            std::memset(lit, ' ', lit_op::literal_len);
            return 1;
        }
        uint32_t n = 0;
        for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i)
            n = n * 10 + static_cast<uint32_t>(digits[i] - '0');
        put_u32(tok, token_rec::number, n);
        PROTO_FULL(tf.a, 0, tok);
        tf.a->flags = AF_EXACT;
        std::memset(lit, ' ', lit_op::literal_len);
        if (fm_read(tf.a) == 1)
            std::memcpy(lit, tok + token_rec::text.off, shown);
        else
            std::memset(lit, '?', shown);
        return 1;
    }
    // Mode 2: the text to its number.
    if (text_len(lit, lit_op::literal_len) == 0) {
        std::memset(lit, ' ', lit_op::literal_len);
        std::memcpy(lit, "-1", 2);
        return 1;
    }
    std::memcpy(tok + token_rec::text.off, lit, lit_op::literal_len);
    PROTO_FULL(tf.a, 1, tok);
    tf.a->flags = AF_EXACT;
    if (fm_read(tf.a) != 1) {
        os_report(MODULE, __LINE__, "Bad token read ");
        return 0;
    }
    const int width = elem[elem_rec::hi] + 1;
    char num[32];
    std::snprintf(num, sizeof num, "%0*u", width > 0 && width < 22 ? width : 1, get_u32(tok, token_rec::number));
    std::memset(lit, ' ', lit_op::literal_len);
    std::memcpy(lit, num, std::strlen(num) < lit_op::literal_len ? std::strlen(num) : lit_op::literal_len);
    return 1;
}

// ---------------------------------------------------------------------------
// The conversion routines that applications call by name.
// ---------------------------------------------------------------------------

namespace {

// The run-time application's files that a conversion run keeps open, and
// whether SE_CONVERT_BEG opened them.
arb* rt_elem = nullptr;
arb* rt_token = nullptr;

arb* open_rt(void (*init)(fdb*, fdb_keys*, const char*, const char*)) {
    fdb f;
    fdb_keys k;
    init(&f, &k, "0LA", "00");
    if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 1, 15) != 1)
        return nullptr;
    return f.req;
}

}  // namespace

int SE_CONVERT_BEG(uint8_t** handle) {
    if (handle == nullptr)
        return 0;
    auto* h = static_cast<uint8_t*>(mm_alloc(mm_gen_pool(), 2));
    h[0] = h[1] = 0;
    *handle = h;
    if (rt_elem == nullptr && (rt_elem = open_rt(INIT_DELEM_FDB)) != nullptr)
        h[1] = 1;
    if (rt_token == nullptr) {
        rt_token = open_rt(INIT_DTOKEN_FDB);
        if (rt_token == nullptr)
            return 0;
        h[0] = 1;
    }
    return 1;
}

int SE_CONVERT_END(uint8_t* handle) {
    if (handle == nullptr)
        return 1;
    if (handle[1] == 1 && rt_elem != nullptr) {
        FM_CLOSE(rt_elem, 0);
        rt_elem = nullptr;
    }
    if (handle[0] == 1 && rt_token != nullptr) {
        FM_CLOSE(rt_token, 0);
        rt_token = nullptr;
    }
    mm_free(handle);
    return 1;
}

int SE_CONVERT_TO_TEXT(uint8_t* /*handle*/, char* text, uint32_t width, uint8_t* rec) {
    if (text == nullptr || rec == nullptr)
        return 0;
    se_ctx c;
    c.line = text;
    c.width = width;
    return se_gen_stmt(&c, rec, 0, 0);
}

int SE_CONVERT_FROM_TEXT(uint8_t* /*handle*/, uint8_t* rec, char* text, uint32_t width) {
    if (text == nullptr || rec == nullptr || width < 5)
        return 0;
    // The line is read as commented out, so that nothing is checked; the
    // T/F columns as typed are put back afterwards.
    char kept[5];
    std::memcpy(kept, text, 5);
    text[0] = '*';
    se_ctx c;
    c.line = text;
    c.width = width;
    // A line of no known keyword is no statement once its own T/F columns
    // are back: refused.
    if (se_degen_stmt(&c, rec, nullptr, nullptr) != 1 || get_u16(rec, dstmt::code) >= SC_CODES)
        return 0;
    std::memcpy(rec + dstmt::tf.off, kept, 5);
    return 1;
}
