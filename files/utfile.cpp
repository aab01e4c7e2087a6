// The helpers of the ground floor that go through the file manager: the
// option tokens of the TOKEN file, the stored passwords of the USER file and
// the host lists (printers, users, data sources) written to a file.  The
// pure parts (the scrambling, the host's own lists) stay in foundation/ut
// and hostsys/ssunix.
#include "files/utfile.h"

#include <algorithm>
#include <cstring>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"

namespace {
// Looks up option tokens, checks and prepares user passwords, and writes host lists through the
// file manager. The token and user lookups open their file on first use and keep the request in a
// static, so later calls go straight to building a key and reading. The key buffer then receives
// the record found, from which the result is taken. Password changes reuse the password lookup to
// check the old password, while the host lists work on a request the caller has already set up.
const char* const MODULE = "UT";
}  // namespace

// ---------------------------------------------------------------------------
// Option tokens.
// ---------------------------------------------------------------------------

namespace {
arb* token_req = nullptr;
// Serves as both search key and record area. The kind and domain bytes are filled only when the
// file is opened, so later lookups depend on them staying in place.
uint8_t token_key[token_rec::size];
// Holds 30 text bytes and a terminator. A later lookup by number overwrites it, so a caller that
// needs the name for longer must copy it.
char token_name[31];
}  // namespace

int32_t ut_get_token(const char* name, std::size_t len, int32_t number, const char** name_out) {
    constexpr int32_t NO_TOKEN = 278;
    if (token_req == nullptr) {
        fdb f;
        fdb_keys keys;
        INIT_DTOKEN_FDB(&f, &keys, "0LA", "00");
        if (!FM_OPEN(&f, com->sess_scope, 0, 1, 15)) {
            // The request stays null after a failed open, so the next call tries again. The caller
            // still gets a valid name pointer, and 278 or its own number back.
            checkstat(f.status, "can't open token file", MODULE, __LINE__);
            if (name == nullptr && name_out != nullptr)
                *name_out = token_name;
            return name != nullptr ? NO_TOKEN : number;
        }
        token_req = f.req;
        std::memset(token_key, ' ', sizeof token_key);
        token_key[token_rec::kind] = 0;
        put_text(token_key, token_rec::domain, "OPT");
    }
    if (name != nullptr) {
        char buf[30];
        // An exact match compares the whole blank-padded field, so a 3-character name gets 27
        // blanks and a longer one is cut at 30.
        std::memset(buf, ' ', 30);
        std::memcpy(buf, name, std::min<std::size_t>(len, 30));
        std::memcpy(token_key + token_rec::text.off, buf, 30);
        PROTO_FULL(token_req, 1, token_key);
        token_req->flags = AF_EXACT;
        if (!fm_read(token_req))
            return NO_TOKEN;
        return get_i32(token_key, token_rec::number);
    }
    token_key[token_rec::sep] = ' ';
    put_i32(token_key, token_rec::number, number);
    // Key 0 finds a token by number, while key 1 above finds it by name.
    PROTO_FULL(token_req, 0, token_key);
    token_req->flags = AF_EXACT;
    if (fm_read(token_req)) {
        std::memcpy(token_name, token_key + token_rec::text.off, 30);
        token_name[30] = '\0';
        // Walks back from the last byte: "ABC" followed by 27 blanks has positions 29 down to 3
        // cleared, and an all-blank field becomes an empty string.
        for (int i = 29; i >= 0 && token_name[i] == ' '; --i)
            token_name[i] = '\0';
    }
    if (name_out != nullptr)
        *name_out = token_name;
    return number;
}

// ---------------------------------------------------------------------------
// Passwords (the scrambling: foundation/ut.cpp).
// ---------------------------------------------------------------------------

namespace {
arb* user_req = nullptr;
uint8_t pass_rec[user_rec::size];
}  // namespace

int ut_get_user_pass(char* out, std::size_t width, const char* user_id, const char* login, std::size_t login_len) {
    if (user_req == nullptr) {
        fdb f;
        fdb_keys keys;
        INIT_DUSER_FDB(&f, &keys);
        if (!FM_OPEN(&f, com->sess_scope, 0x800, 1, 15))
            return 0;
        user_req = f.req;
    }
    // Clears what the previous lookup left, so that a short login is followed by blanks in its key
    // field.
    std::memset(pass_rec, ' ', sizeof pass_rec);
    if (user_id != nullptr) {
        // Exactly 3 bytes are read, so a shorter id must arrive blank-padded, as ut_set_pass does.
        std::memcpy(pass_rec + user_rec::user_id.off, user_id, 3);
        PROTO_FULL(user_req, 0, pass_rec);
    } else {
        std::memcpy(pass_rec + user_rec::login.off, login, std::min(login_len, user_rec::login.len));
        PROTO_FULL(user_req, 1, pass_rec);
    }
    user_req->flags = AF_EXACT;
    if (!fm_read(user_req))
        return 0;
    return static_cast<int>(ut_unscramble_pass(out, width, reinterpret_cast<const char*>(pass_rec), pass_rec + user_rec::password.off,
                                               user_rec::password.len));
}

// Returns 1 when done, 2 when the old password's length differs, 3 when its bytes differ, and 4
// when an ordinary user names another user's id. Nothing is written to the USER file here; the
// scrambled password goes to the caller's field.
int ut_set_pass(const char* new_pw, std::size_t new_len, const char* old_pw, std::size_t old_len,
                const char* user_id, std::size_t uid_len, char* out, std::size_t width) {
    char uid[3] = {' ', ' ', ' '};
    std::memcpy(uid, user_id, std::min<std::size_t>(uid_len, 3));
    const uint8_t* rec = com->user_rec;
    bool ordinary = rec != nullptr && rec[user_rec::user_class] == '0';
    if (ordinary && std::memcmp(uid, com->user_id, 3) != 0)
        return 4;
    old_len = ut_buflen(old_pw, old_len);
    // An administrator may set a password without the old one; an ordinary
    // user must always give it.
    if (ordinary || old_len != 0) {
        char stored[UT_PASS_LEN];
        std::size_t n = static_cast<std::size_t>(ut_get_user_pass(stored, UT_PASS_LEN, uid, nullptr, 0));
        // Comparing lengths first keeps the byte comparison below within both passwords.
        if (n != old_len)
            return 2;
        if (std::memcmp(stored, old_pw, n) != 0)
            return 3;
    }
    new_len = ut_buflen(new_pw, new_len);
    if (width < UT_PASS_LEN) {
        std::memset(out, ' ', width);
        return 1;
    }
    std::memset(out, ' ', width);
    ut_scramble_pass(reinterpret_cast<uint8_t*>(out), uid, new_pw, new_len);
    return 1;
}

int UT_SET_PASS(const char* new_pw, const uint16_t* new_len, const char* old_pw, const uint16_t* old_len,
                const char* user_id, const uint16_t* uid_len, char* out, const uint16_t* width) {
    return ut_set_pass(new_pw, *new_len, old_pw, *old_len, user_id, *uid_len, out, *width);
}

// The lengths are passed by pointer and read unconditionally, so login_len must be valid even when
// a user id makes the login irrelevant.
int UT_GET_PASS(char* out, const uint16_t* width, const char* user_id, const char* login, const uint16_t* login_len) {
    return ut_get_user_pass(out, *width, user_id, login, *login_len);
}

// ---------------------------------------------------------------------------
// Host lists written to a file (the lists themselves: hostsys/ssunix.cpp).
// ---------------------------------------------------------------------------

namespace {
bool write_through(arb* a) {
    return fm_write(a) || a->status == 200170;  // a duplicate counts as written
}
}  // namespace

int SS_GET_PRINTERS(arb* a) {
    if (a == nullptr || a->rec == nullptr)
        return 0;
    // The lister gets the request's own record buffer, so the callback ignores its argument and
    // writes the request as it stands.
    return ss_list_printers("/etc//printcap", a->rec, [a](const uint8_t*) { return write_through(a); });
}

int SS_GET_USERS(arb* a) {
    if (a == nullptr || a->rec == nullptr)
        return 0;
    return ss_list_users(a->rec, [a](const uint8_t*) { return write_through(a); });
}

int SS_GET_DATA_SOURCES(arb* a) {
    if (a == nullptr || a->rec == nullptr)
        return 0;
    // Calls fm_write directly, so a duplicate is reported to the lister as not written, unlike for
    // printers and users.
    return ss_list_data_sources(a->rec, [a](const uint8_t*) { return fm_write(a) != 0; });
}
