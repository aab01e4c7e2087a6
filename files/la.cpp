// Message texts by language, the system-error log and the last system error.
//
// Every text a user sees (apart from the fatal error report) is a record of
// the MESSAGE file of "0LA", keyed by its message number.  The module keeps a
// stack of selected MESSAGE files (the top one serves every translation),
// turns numbers into texts with their WARNING or ERROR prefix, substitutes
// "~1" to "~9", keeps per-process message lists in in-memory files, and fills
// the language-dependent texts and the locale of the common area.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/fm.h"
#include "files/fmxlate.h"
#include "files/la.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/dictrd.h"
#include "foundation/mm.h"
#include "foundation/msgs.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"

namespace {
const char* const MODULE = "LA";
constexpr char ERPOOL_NAME[] = " ERPOOL    ";
constexpr int MAX_PARAMS = 9;

FILE* sys_err_log = nullptr;
mm_pool* erpool = nullptr;
uint32_t erpool_epoch = 0;  // memory epoch of erpool and of everything below
char* er_buf[2] = {nullptr, nullptr};  // the two 256-byte text buffers of the module

// The last system error: "*" and its text.
char* last_err = nullptr;
std::size_t last_err_size = 0;

// Locale group: currency symbol, numeric-format option, decimal point and
// thousands separator, as the APPL and SYSPARM records hold it.
namespace locale_grp {
constexpr Field currency{0, 3};
constexpr std::size_t num_option = 3;
constexpr std::size_t dec_point = 4;
constexpr std::size_t thou_sep = 5;
constexpr std::size_t size = 6;
}  // namespace locale_grp
static_assert(appl_rec::locale.len == locale_grp::size && sysparm_rec::locale.len == locale_grp::size);
static_assert(appl_rec::dec_point == appl_rec::locale.off + locale_grp::dec_point);
static_assert(sysparm_rec::thou_sep == sysparm_rec::locale.off + locale_grp::thou_sep);

// The module's defaults: a 60-character blank field (kept beside the
// group) and the group itself.
struct locale_defaults_t {
    char mask[60];
    uint8_t group[locale_grp::size];
} locale_defaults = {{}, {'$', ' ', ' ', 0, '.', ','}};

// One selected MESSAGE file.  `gen` ties the entry to the level that owns
// its file (see level_gen below).
struct selection {
    char code[3];  // the version and the byte after it (always 0)
    arb* req;
    uint32_t scope;
    uint32_t gen;
    selection* prev;
};
selection* top = nullptr;

// When a nesting level ends, the file manager closes the files opened at its
// scope, the MESSAGE file of a selection made there among them.  Each
// selection at a nesting level writes its generation here and registers a
// restore area that zeroes the slot when the level ends; an entry whose
// generation no longer matches has lost its file and is dropped before the
// stack is used, rather than reading through a freed request.
uint32_t level_gen[TRAP_LEVELS];
uint32_t gen_counter = 0;

// The work buffer in which message list records are assembled.
len_buf work;

// The statement keywords of the selected language.
char keyword_text[LA_KEYWORD_COUNT][8];
const char* keyword_ptr[LA_KEYWORD_COUNT];

// Counter of the names of message list files.
uint32_t list_counter = 0;

void ensure_erpool() {
    if (erpool != nullptr && erpool_epoch != mm_epoch()) {
        // The memory layer started again, and the file manager with it: the
        // pool, its blocks and the requests of the selections are gone.
        erpool = nullptr;
        er_buf[0] = er_buf[1] = nullptr;
        last_err = nullptr;
        last_err_size = 0;
        top = nullptr;
        work = len_buf{};
        std::memset(level_gen, 0, sizeof level_gen);
        for (const char*& k : keyword_ptr)
            k = nullptr;
    }
    if (erpool == nullptr) {
        erpool_epoch = mm_epoch();
        erpool = mm_create_pool(ERPOOL_NAME, com->sess_scope);
        er_buf[0] = static_cast<char*>(mm_alloc(erpool, 256));
        er_buf[1] = static_cast<char*>(mm_alloc(erpool, 256));
    }
}

bool tracked(uint32_t scope) { return scope > com->sess_scope && scope < TRAP_LEVELS; }

bool entry_live(const selection* e) { return !tracked(e->scope) || level_gen[e->scope] == e->gen; }

// Drops the selections whose level has ended; the selection below becomes
// current again, so the common area gets its texts back.
void drop_ended() {
    ensure_erpool();
    bool dropped = false;
    while (top != nullptr && !entry_live(top)) {
        selection* e = top;
        top = e->prev;
        mm_free(e);
        dropped = true;
    }
    if (dropped && top != nullptr)
        la_init();
}

void note_level(selection* e) {
    e->gen = ++gen_counter;
    if (!tracked(e->scope))
        return;
    level_gen[e->scope] = e->gen;
    static const uint32_t zero = 0;
    ut_add_reset(e->scope, &level_gen[e->scope], &zero, sizeof zero);
}

// The language pair of a request: the data is kept in `base` and the
// caller reads it in `derived`.  The file manager's field translation acts
// on the pair when the two differ and neither is blank.
void set_lang_pair(arb* a, const char* base, const char* derived) { fm_set_ap_ver(a, base, derived); }

bool is_blank_byte(uint8_t c) { return c == ' ' || c == '\0'; }

// Reads the MESSAGE record of msg through the current selection into rec
// (msg_rec::size bytes).  Returns the record's stored length, or -1 with
// the request's status words left in it.
int read_msg(uint32_t msg, uint8_t* rec) {
    arb* a = top->req;
    set_lang_pair(a, "ENG", com->lang);
    std::memset(rec, ' ', msg_rec::size);
    put_u32(rec, msg_rec::number, msg);
    uint8_t* saved_rec = a->rec;
    const uint16_t saved_len = a->rec_len;
    a->rec = rec;
    if (a->rec_len > msg_rec::size || a->rec_len == 0)
        a->rec_len = static_cast<uint16_t>(msg_rec::size);
    a->key_no = 0;
    a->flags = AF_EXACT;
    a->data_len = 0;
    const int ok = fm_read(a);
    int len = -1;
    if (ok)
        len = a->data_len != 0 ? std::min<int>(a->data_len, a->rec_len) : a->rec_len;
    a->rec = saved_rec;
    a->rec_len = saved_len;
    return len;
}

// The text part of a record read by read_msg, without trailing blanks.
std::size_t text_len_of(const uint8_t* rec, int stored) {
    if (stored <= static_cast<int>(msg_rec::text))
        return 0;
    return ut_buflen(rec + msg_rec::text, static_cast<std::size_t>(stored) - msg_rec::text);
}

// la_xlate with the difference between "translated" (ok) and a failure that
// was reported (no selection, a bad request, a null buffer).
uint16_t xlate(uint32_t msg, len_buf* out, uint16_t* type_out, bool* ok) {
    *ok = false;
    if (out != nullptr && out->text == nullptr) {
        os_report(MODULE, __LINE__, "la_xlate() - no msg_txt buffer");
        return 0;
    }
    drop_ended();
    if (top == nullptr || top->req == nullptr) {
        if (top == nullptr)
            os_report(MODULE, __LINE__, "Message text not accessed - error '%d'", static_cast<int>(msg));
        else
            os_report(MODULE, __LINE__, "la_xlate() - invalid com_dmsg_arb");
        if (type_out != nullptr)
            *type_out = 3;
        if (out != nullptr)
            std::memset(out->text, ' ', out->len);
        return 0;
    }

    uint8_t rec[msg_rec::size];
    char unknown[96];
    const char* text = nullptr;
    std::size_t len = 0;
    uint16_t type = 0;
    const char* sys_err = msg == FM_ST_SYSTEM ? la_last_sys_err() : nullptr;
    if (sys_err != nullptr) {
        text = sys_err;
        len = std::strlen(sys_err);
        type = 3;
    } else if (int stored = read_msg(msg, rec); stored >= 0) {
        text = reinterpret_cast<const char*>(rec + msg_rec::text);
        len = text_len_of(rec, stored);
        type = get_u16(rec, msg_rec::type);
    } else {
        std::snprintf(unknown, sizeof unknown, "Unable to translate message: %d (%d,%d)", static_cast<int>(msg),
                      static_cast<int>(top->req->status), static_cast<int>(top->req->detail));
        text = unknown;
        len = std::strlen(unknown);
        type = 3;
    }
    if (type_out != nullptr)
        *type_out = type;

    const char* prefix = nullptr;
    if (type == 1)
        prefix = com->labels[LBL_WARNING];
    else if (type == 2 || type == 3)
        prefix = com->labels[LBL_ERROR];
    const std::size_t prefix_len = prefix != nullptr ? ut_buflen(prefix, sizeof com->labels[0]) : 0;
    std::size_t full = len + (prefix != nullptr ? prefix_len + 3 : 0);
    if (full > 0xFFFF)
        full = 0xFFFF;
    *ok = true;
    if (out == nullptr)
        return static_cast<uint16_t>(full);

    const std::size_t room = out->len;
    std::size_t pos = 0;
    auto put = [&](const char* s, std::size_t n) {
        n = std::min(n, room - pos);
        std::memcpy(out->text + pos, s, n);
        pos += n;
    };
    if (prefix != nullptr) {
        put(prefix, prefix_len);
        put(" - ", 3);
    }
    put(text, len);
    std::memset(out->text + pos, ' ', room - pos);
    return static_cast<uint16_t>(std::min(full, room));
}

// The work buffer, grown (content not kept) to at least n bytes.
char* work_buf(std::size_t n) {
    ensure_erpool();
    if (work.text == nullptr || work.len < n) {
        if (work.text != nullptr)
            mm_free(work.text);
        work.len = static_cast<uint16_t>(n);
        work.text = static_cast<char*>(mm_alloc(erpool, n));
    }
    return work.text;
}

// Translates msg into one field of the common area, blank-filled.
void xlate_into(uint32_t msg, char* field, std::size_t width) {
    len_buf out{static_cast<uint16_t>(width), field};
    la_xlate(msg, &out, nullptr);
}

void upper(char* field, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        field[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
}

}  // namespace

// ---------------------------------------------------------------------------
// The system-error log and the last system error.
// ---------------------------------------------------------------------------

void la_err_init() {
    if (sys_err_log == nullptr) {
        if (const char* p = std::getenv("VORN_SYS_ERR_LOG"); p != nullptr)
            sys_err_log = ss_open_private(p, false);
    }
    ensure_erpool();
    std::memset(locale_defaults.mask, ' ', sizeof locale_defaults.mask);
    std::memcpy(locale_defaults.group + locale_grp::currency.off, "$  ", 3);
    locale_defaults.group[locale_grp::num_option] = 0;
    locale_defaults.group[locale_grp::dec_point] = '.';
    locale_defaults.group[locale_grp::thou_sep] = ',';
}

void la_sys_err(const char* text, int number) {
    char built[64];
    if (text == nullptr) {
        std::snprintf(built, sizeof built, "System Error %d Reported", number);
        text = built;
    }
    std::size_t need = std::strlen(text) + 2;
    ensure_erpool();
    if (need > last_err_size) {
        if (last_err != nullptr)
            mm_free(last_err);
        last_err = static_cast<char*>(mm_alloc(erpool, need));
        last_err_size = need;
    }
    last_err[0] = '*';
    std::memcpy(last_err + 1, text, need - 1);
    if (sys_err_log != nullptr) {
        std::fputs(text, sys_err_log);
        std::fflush(sys_err_log);
    }
}

const char* la_last_sys_err() {
    ensure_erpool();
    return last_err;
}

// ---------------------------------------------------------------------------
// Selection.
// ---------------------------------------------------------------------------

int la_slct(const char* code, uint32_t scope) {
    drop_ended();
    if (top != nullptr && scope < top->scope) {
        os_report(MODULE, __LINE__, "la_slct() - invalid scope");
        return 0;
    }
    if (code == nullptr)
        return 0;
    // Two characters; no byte past them is read.
    char c[3] = {code[0], code[0] != '\0' ? code[1] : '\0', '\0'};
    const bool refresh = c[0] == 'M' && c[1] == 'U';
    if (refresh)
        c[0] = c[1] = '0';

    if (top != nullptr) {
        if (top->scope == scope && std::memcmp(top->code, c, 3) == 0)
            return 1;
        if (top->prev != nullptr && std::memcmp(top->prev->code, c, 3) == 0) {
            if (FM_CLOSE(top->req, 0) != 1)
                os_report(MODULE, __LINE__, "la_slct() - close failed");
            selection* e = top;
            top = e->prev;
            mm_free(e);
            la_init();
            return 1;
        }
    }
    if (refresh)
        return 0;

    fdb f;
    fdb_keys k;
    la_msg_fdb(&f, &k, c);
    if (FM_OPEN(&f, scope, OF_NO_SYSDIR, 1, 15) != 1 || f.req == nullptr)
        return 0;
    selection* e = nullptr;
    if (top != nullptr && top->scope == scope) {
        e = top;
        if (FM_CLOSE(e->req, 0) != 1)
            os_report(MODULE, __LINE__, "la_slct() - close failed");
    } else {
        e = static_cast<selection*>(mm_alloc(erpool, sizeof(selection)));
        mm_label(e, "%s", "la selection");
        e->scope = scope;
        e->prev = top;
        top = e;
    }
    std::memcpy(e->code, c, 3);
    e->req = f.req;
    note_level(e);
    set_lang_pair(e->req, "ENG", com->lang);
    la_init();
    return 1;
}

// ---------------------------------------------------------------------------
// Translation.
// ---------------------------------------------------------------------------

uint16_t la_xlate(uint32_t msg, len_buf* out, uint16_t* type_out) {
    bool ok = false;
    return xlate(msg, out, type_out, &ok);
}

std::string la_text(uint32_t msg) {
    bool ok = false;
    std::string out(xlate(msg, nullptr, nullptr, &ok), ' ');
    if (!ok || out.empty())
        return out;
    len_buf field{static_cast<uint16_t>(out.size()), out.data()};
    out.resize(xlate(msg, &field, nullptr, &ok));
    while (!out.empty() && (out.back() == ' ' || out.back() == '\0'))
        out.pop_back();
    return out;
}

char* la_get_text(char* buffer, std::size_t size, uint32_t msg) {
    if (buffer == nullptr || size == 0)
        return nullptr;
    drop_ended();
    if (top == nullptr || top->req == nullptr)
        return nullptr;
    uint8_t rec[msg_rec::size];
    const int stored = read_msg(msg, rec);
    if (stored < 0)
        return nullptr;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, rec + msg_rec::text, std::min(text_len_of(rec, stored), size - 1));
    return buffer;
}

uint16_t la_subst(len_buf* out, const len_buf* text, const len_buf* const* params, int n) {
    if (out == nullptr || out->text == nullptr)
        return 0;
    const std::size_t room = out->len;
    const std::size_t len = text != nullptr && text->text != nullptr ? text->len : 0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < len && pos < room; ++i) {
        const char ch = text->text[i];
        if (ch == '~' && i + 1 < len && text->text[i + 1] >= '1' && text->text[i + 1] <= '9' &&
            text->text[i + 1] - '1' < n) {
            const len_buf* p = params != nullptr ? params[text->text[i + 1] - '1'] : nullptr;
            if (p != nullptr && p->text != nullptr && p->len > 0) {
                std::size_t plen = std::max<std::size_t>(ut_buflen(p->text, p->len), 1);
                plen = std::min(plen, room - pos);
                std::memcpy(out->text + pos, p->text, plen);
                pos += plen;
            }
            ++i;  // the digit
            continue;
        }
        out->text[pos++] = ch;
    }
    std::memset(out->text + pos, ' ', room - pos);
    return static_cast<uint16_t>(pos);
}

void la_center(int count, len_buf* field, uint32_t msg, ...) {
    uint16_t* type_out = nullptr;
    const len_buf* params[MAX_PARAMS] = {};
    int n = 0;
    if (count > 2) {
        va_list ap;
        va_start(ap, msg);
        type_out = va_arg(ap, uint16_t*);
        n = count - 3;
        if (n > MAX_PARAMS) {
            va_end(ap);
            os_report(MODULE, __LINE__, "LA_FMT() - too many parameters");
            return;
        }
        for (int i = 0; i < n; ++i)
            params[i] = va_arg(ap, const len_buf*);
        va_end(ap);
    }
    char buf[msg_rec::size];
    len_buf out{static_cast<uint16_t>(sizeof buf), buf};
    bool ok = false;
    uint16_t len = xlate(msg, &out, type_out, &ok);
    if (!ok) {
        os_report(MODULE, __LINE__, "la_center() - la_xlate failed");
        return;
    }
    if (field == nullptr || field->text == nullptr || field->len == 0)
        return;
    std::memset(field->text, ' ', field->len);
    if (n > 0) {
        std::vector<char> subst(field->len);
        len_buf so{field->len, subst.data()};
        const len_buf tb{len, buf};
        len = la_subst(&so, &tb, params, n);
        ut_cpy_ctr(field->text, field->len, subst.data(), len);
    } else {
        ut_cpy_ctr(field->text, field->len, buf, len);
    }
}

// ---------------------------------------------------------------------------
// Message lists.
// ---------------------------------------------------------------------------

int la_add_msg(int count, arb* list, uint32_t msg, uint32_t kind, ...) {
    if (count < 3 || count > 3 + MAX_PARAMS) {
        os_report(MODULE, __LINE__, "la_add_msg() - too many parameters");
        return 0;
    }
    const int n = count - 3;
    const len_buf* params[MAX_PARAMS] = {};
    va_list ap;
    va_start(ap, kind);
    for (int i = 0; i < n; ++i)
        params[i] = va_arg(ap, const len_buf*);
    va_end(ap);
    for (int i = 0; i < n; ++i) {
        if (params[i] == nullptr) {
            os_report(MODULE, __LINE__, "la_add_msg() - bad arg");
            return 0;
        }
    }
    if (list == nullptr || list->rec_len < msg_work_rec::text) {
        os_report(MODULE, __LINE__, "la_add_msg() - bad arg");
        return 0;
    }
    // A record never holds more text than the list file's records allow.
    const std::size_t max_text = list->rec_len - msg_work_rec::text;

    uint16_t type = 0;
    std::size_t text_len = 0;
    char* w = nullptr;
    if (msg != 0) {
        bool ok = false;
        const uint16_t full = xlate(msg, nullptr, &type, &ok);
        std::vector<char> text(static_cast<std::size_t>(full) + 1);
        len_buf out{full, text.data()};
        if (ok)
            xlate(msg, &out, nullptr, &ok);
        if (!ok) {
            os_report(MODULE, __LINE__, "la_add_msg() - xlate failed");
            return 0;
        }
        w = work_buf(msg_work_rec::text + std::max<std::size_t>(full, max_text));
        if (n > 0) {
            len_buf so{static_cast<uint16_t>(max_text), w + msg_work_rec::text};
            const len_buf tb{full, text.data()};
            text_len = la_subst(&so, &tb, params, n);
        } else {
            text_len = std::min<std::size_t>(full, max_text);
            std::memcpy(w + msg_work_rec::text, text.data(), text_len);
        }
    } else {
        const uint8_t* rec = list->rec;
        if (rec == nullptr) {
            os_report(MODULE, __LINE__, "la_add_msg() - bad arg");
            return 0;
        }
        type = get_u16(rec, msg_work_rec::type);
        const std::size_t given = get_u16(rec, msg_work_rec::text_len);
        if (given > max_text) {
            os_report(MODULE, __LINE__, "la_add_msg() - message length invalid");
            return 0;
        }
        w = work_buf(list->rec_len);
        if (n > 0) {
            len_buf so{static_cast<uint16_t>(max_text), w + msg_work_rec::text};
            const len_buf tb{static_cast<uint16_t>(given),
                             reinterpret_cast<char*>(const_cast<uint8_t*>(rec)) + msg_work_rec::text};
            text_len = la_subst(&so, &tb, params, n);
            // The bytes of the caller's record after its text follow the
            // substituted text, as far as the record reaches.
            const std::size_t after = msg_work_rec::text + given;
            const std::size_t dst = msg_work_rec::text + text_len;
            const std::size_t rest = std::min<std::size_t>(list->rec_len - after, list->rec_len - dst);
            std::memcpy(w + dst, rec + after, rest);
        } else {
            text_len = given;
            std::memcpy(w + msg_work_rec::text, rec + msg_work_rec::text, given);
        }
    }

    put_u32(w, msg_work_rec::kind, kind);
    put_u16(w, msg_work_rec::type, type);
    put_u16(w, msg_work_rec::text_len, static_cast<uint16_t>(text_len));
    uint8_t* saved_rec = list->rec;
    const uint16_t saved_len = list->rec_len;
    const uint16_t saved_data_len = list->data_len;
    list->rec = reinterpret_cast<uint8_t*>(w);
    list->data_len = static_cast<uint16_t>(msg_work_rec::text + text_len);
    list->flags = 0;
    const int ok = fm_write(list);
    list->rec = saved_rec;
    list->rec_len = saved_len;
    list->data_len = saved_data_len;
    if (!ok) {
        os_report(MODULE, __LINE__, "la_add_msg() - fm_write failed");
        return 0;
    }
    return 1;
}

arb* la_create_fi(uint16_t max_len, uint32_t scope) {
    ++list_counter;
    if (max_len > 0xFFFF - msg_work_rec::text) {
        os_report(MODULE, __LINE__, "la_create_fi() - create failed");
        return nullptr;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(list_counter));
    sdb segs[2];
    kdb key;
    init_sdb_func(&segs[0], 1, msg_work_rec::kind, 4, 8, '+');
    init_sdb_func(&segs[1], 2, msg_work_rec::type, 2, 8, '-');
    INIT_KDB(&key, 0, '+', KF_DUPS, segs, 2);
    fdb f;
    INIT_FDB(&f, FDB_KIND_MEMORY, static_cast<uint16_t>(max_len + msg_work_rec::text), 1, &key, 1);
    INIT_FILE_ID(&f, " LM", "0LA", "00", name, 1);
    f.scope = scope;
    if (FM_CREATE(&f, scope, 10, OF_TEMP | OF_KEEP_OPEN | OF_OPTIONAL, 15, 15) != 1 || f.req == nullptr) {
        os_report(MODULE, __LINE__, "la_create_fi() - create failed");
        return nullptr;
    }
    return f.req;
}

int (*la_show_msg_window)(arb* list, uint32_t rows, std::size_t width, uint16_t* key_out) = nullptr;

int la_show_msg(arb* list, uint16_t* key_out) {
    if (list == nullptr)
        return 0;
    std::vector<uint8_t> rec(std::max<std::size_t>(list->rec_len, msg_work_rec::text));
    uint8_t* saved_rec = list->rec;
    list->rec = rec.data();
    list->key_no = 0;
    list->flags = AF_FIRST;
    if (fm_start(list) != 1) {
        list->rec = saved_rec;
        checkstat(list->status, "la_show_msg - fm_start", MODULE, __LINE__);
        return 0;
    }
    uint32_t rows = 0;
    std::size_t width = 0;
    for (;;) {
        list->flags = 0;
        list->data_len = 0;
        if (fm_rdnxt(list) != 1)
            break;
        const std::size_t stored = list->data_len != 0 ? list->data_len : list->rec_len;
        const std::size_t avail = stored > msg_work_rec::text ? stored - msg_work_rec::text : 0;
        width = std::max(width, std::min<std::size_t>(get_u16(rec.data(), msg_work_rec::text_len), avail));
        ++rows;
    }
    list->rec = saved_rec;
    if (rows == 0)
        return 0;

    // The pop-up: a surface of rows x width with the texts and a prompt
    // window with message 300090 centred, shown with the "DATA ENTRY" key
    // map until ENTER, CANCEL or key 274.  Without the window manager the
    // first window call fails, and the list counts as closed with CANCEL.
    if (la_show_msg_window != nullptr)
        return la_show_msg_window(list, rows, width, key_out);
    os_report(MODULE, __LINE__, "la_show_msg - wm_create_srf");
    if (key_out != nullptr)
        *key_out = 278;
    return 1;
}

// ---------------------------------------------------------------------------
// The language-dependent texts and the locale of the common area.
// ---------------------------------------------------------------------------

void la_init() {
    if (top == nullptr) {
        // Nothing to translate from: only the locale.
        la_locale_init();
        return;
    }
    static const uint32_t label_msgs[11] = {
        msg::LBL_USER,          msg::LBL_APPLICATION, msg::LBL_DATABASE, msg::LBL_MENU_ENTRY,
        msg::LBL_DATA_ENTRY,    msg::LBL_AUTO_READNEXT, msg::LBL_EXACT_KEY, msg::LBL_MODE,
        msg::LBL_MORE,          msg::LBL_WARNING,     msg::LBL_ERROR};
    for (int i = 0; i < 11; ++i)
        xlate_into(label_msgs[i], com->labels[i], sizeof com->labels[i]);
    for (int i = 0; i < 3; ++i)
        com->label_len[i] = static_cast<uint16_t>(ut_buflen(com->labels[LBL_MORE + i], sizeof com->labels[0]));
    xlate_into(msg::YES_NO, com->yes_no, sizeof com->yes_no);
    xlate_into(msg::REL_OPS, com->rel_ops, sizeof com->rel_ops);
    xlate_into(msg::AND, com->and_or, 3);
    xlate_into(msg::OR, com->and_or + 3, 3);
    xlate_into(msg::CR, com->dr_cr + 2, 2);
    xlate_into(msg::DR, com->dr_cr, 2);
    xlate_into(msg::DATE_PARTS, com->date_parts, sizeof com->date_parts);
    xlate_into(msg::DAY_OF_YEAR, com->day_of_year, sizeof com->day_of_year);
    struct {
        uint32_t msg;
        char* field;
        std::size_t width;
    } const calendar[] = {
        {msg::AM_PM, com->am_pm, sizeof com->am_pm},
        {msg::WDAY_ABBR, &com->wday_abbr[0][0], sizeof com->wday_abbr},
        {msg::WDAY_NAME, &com->wday_name[0][0], sizeof com->wday_name},
        {msg::MONTH_ABBR, &com->month_abbr[0][0], sizeof com->month_abbr},
        {msg::MONTH_NAME, &com->month_name[0][0], sizeof com->month_name},
    };
    for (const auto& c : calendar) {
        xlate_into(c.msg, c.field, c.width);
        upper(c.field, c.width);
    }
    for (int i = 0; i < 8; ++i)
        com->wday_len[i] = static_cast<uint16_t>(ut_buflen(com->wday_name[i], sizeof com->wday_name[i]));
    for (int i = 0; i < 13; ++i)
        com->month_len[i] = static_cast<uint16_t>(ut_buflen(com->month_name[i], sizeof com->month_name[i]));

    la_locale_init();

    // Process-type names 0 to 12; 0 and 11 have no name.
    static const uint32_t ptype_msgs[13] = {0,
                                            msg::PT_MENU,
                                            msg::PT_INPUT,
                                            msg::PT_OUTPUT,
                                            msg::PT_ACTION,
                                            msg::PT_QUERY,
                                            msg::PT_SUBROUTINE,
                                            msg::PT_UPDATE,
                                            msg::PT_JOB,
                                            msg::PT_INQUIRY,
                                            msg::PT_STATUS,
                                            0,
                                            msg::PT_TYPE12};
    for (int i = 0; i < 13; ++i) {
        com->ptype_name[i].len = static_cast<uint16_t>(sizeof com->ptype_text[i]);
        com->ptype_name[i].text = com->ptype_text[i];
        if (ptype_msgs[i] != 0)
            la_xlate(ptype_msgs[i], &com->ptype_name[i], nullptr);
        else
            std::memset(com->ptype_text[i], ' ', sizeof com->ptype_text[i]);
    }

    static_assert((msg::KEYWORD_LAST - msg::KEYWORD_FIRST) / 10 + 1 == LA_KEYWORD_COUNT);
    for (int i = 0; i < LA_KEYWORD_COUNT; ++i) {
        char text[20];
        keyword_ptr[i] = nullptr;
        if (la_get_text(text, sizeof text, msg::KEYWORD_FIRST + 10 * static_cast<uint32_t>(i)) == nullptr)
            continue;
        ut_cpy_fill(keyword_text[i], text, sizeof keyword_text[i]);
        keyword_ptr[i] = keyword_text[i];
    }
}

void la_locale_pick(const uint8_t* appl_group, const uint8_t* sysparm_group) {
    const uint8_t* groups[3] = {appl_group, sysparm_group, locale_defaults.group};
    bool have_currency = false, have_option = false, have_dec = false, have_thou = false;
    for (const uint8_t* g : groups) {
        if (g == nullptr)
            continue;
        const uint8_t* cur = g + locale_grp::currency.off;
        if (!have_currency && !(is_blank_byte(cur[0]) && is_blank_byte(cur[1]) && is_blank_byte(cur[2]))) {
            for (std::size_t i = 0; i < locale_grp::currency.len; ++i)
                com->currency[i] = is_blank_byte(cur[i]) ? ' ' : static_cast<char>(cur[i]);
            have_currency = true;
        }
        if (!have_option && g[locale_grp::num_option] != 0) {
            com->num_option = g[locale_grp::num_option];
            have_option = true;
        }
        if (!have_dec && !is_blank_byte(g[locale_grp::dec_point])) {
            com->dec_point = static_cast<char>(g[locale_grp::dec_point]);
            have_dec = true;
        }
        if (!have_thou && !is_blank_byte(g[locale_grp::thou_sep])) {
            com->thou_sep = static_cast<char>(g[locale_grp::thou_sep]);
            have_thou = true;
        }
    }
    if (!have_option)
        com->num_option = 0;
    com->currency_len = static_cast<uint16_t>(ut_buflen(com->currency, sizeof com->currency));
}

void la_locale_init() {
    const uint8_t* appl = dict_read.dap(com->cur_ap, com->cur_ver);
    const uint8_t* sysparm = dict_read.dsysparm();
    la_locale_pick(appl != nullptr ? appl + appl_rec::locale.off : nullptr,
                   sysparm != nullptr ? sysparm + sysparm_rec::locale.off : nullptr);
}

const char* la_keyword(int i) { return i >= 0 && i < LA_KEYWORD_COUNT ? keyword_ptr[i] : nullptr; }

void la_msg_fdb(fdb* f, fdb_keys* k, const char* code) {
    init_sdb_func(&k->segs[0], 1, msg_rec::number, 4, 8, '+');
    INIT_KDB(&k->keys[0], 0, '+', 0, &k->segs[0], 1);
    INIT_FDB(f, FDB_KIND_DISK, msg_rec::size, 1, k->keys, 1);
    INIT_LA_PATH(f, code, "MESSAGE ", 1);
}
