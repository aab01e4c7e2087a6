// Message texts, the system-error log and the last system error.
//
// Built so far: the system-error log and the last system error.  Selecting a
// MESSAGE file needs the file manager's native files: until then no message
// file can be selected, and a translation reports that no message text is
// accessed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/com.h"
#include "foundation/la.h"
#include "foundation/mm.h"
#include "hostsys/ss.h"

namespace {
const char* const MODULE = "LA";
constexpr char ERPOOL_NAME[] = " ERPOOL    ";

FILE* sys_err_log = nullptr;
mm_pool* erpool = nullptr;
uint32_t erpool_epoch = 0;  // memory epoch of erpool and its blocks
char* er_buf[2] = {nullptr, nullptr};  // the two 256-byte text buffers of the module

// The last system error: "*" and its text.
char* last_err = nullptr;
std::size_t last_err_size = 0;

// Locale defaults of the module.
struct locale_group {
    char mask[60];
    char currency[3];
    uint8_t num_option;
    char dec_point;
    char thou_sep;
} locale_defaults;

bool selected = false;

void ensure_erpool() {
    if (erpool != nullptr && erpool_epoch != mm_epoch()) {
        // The memory layer started again: the pool and its blocks are gone.
        erpool = nullptr;
        er_buf[0] = er_buf[1] = nullptr;
        last_err = nullptr;
        last_err_size = 0;
    }
    if (erpool == nullptr) {
        erpool_epoch = mm_epoch();
        erpool = mm_create_pool(ERPOOL_NAME, com->sess_scope);
        er_buf[0] = static_cast<char*>(mm_alloc(erpool, 256));
        er_buf[1] = static_cast<char*>(mm_alloc(erpool, 256));
    }
}

}  // namespace

void la_err_init() {
    if (sys_err_log == nullptr) {
        if (const char* p = std::getenv("VORN_SYS_ERR_LOG"); p != nullptr)
            sys_err_log = ss_open_private(p, false);
    }
    ensure_erpool();
    std::memset(locale_defaults.mask, ' ', sizeof locale_defaults.mask);
    std::memcpy(locale_defaults.currency, "$  ", 3);
    locale_defaults.num_option = 0;
    locale_defaults.dec_point = '.';
    locale_defaults.thou_sep = ',';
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

int la_slct(const char*, uint32_t) { return 0; }

uint16_t la_xlate(uint32_t msg, len_buf* out, uint16_t* type_out) {
    if (out != nullptr && out->text == nullptr) {
        os_report(MODULE, __LINE__, "la_xlate() - no msg_txt buffer");
        return 0;
    }
    if (!selected) {
        os_report(MODULE, __LINE__, "Message text not accessed - error '%d'", static_cast<int>(msg));
        if (type_out != nullptr)
            *type_out = 3;
        if (out != nullptr)
            std::memset(out->text, ' ', out->len);
        return 0;
    }
    return 0;
}
