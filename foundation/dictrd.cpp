// The table of dictionary-record readers and its defaults (see dictrd.h).
#include "foundation/dictrd.h"

namespace {
const uint8_t* no_dap(const char*, const char*) { return nullptr; }
const uint8_t* no_dsysparm() { return nullptr; }
const uint8_t* no_ddb(const char*) { return nullptr; }
const uint8_t* no_dpasswd(const char*, uint16_t, const char*, char*) { return nullptr; }
int no_res_info(const pi_res_ref*, uint8_t*) { return 0; }
uint8_t* no_res_rec(const pi_res_ref*) { return nullptr; }
int no_res(const pi_res_ref*, void*) { return 0; }
}  // namespace

dict_read_calls dict_read_defaults() {
    return dict_read_calls{
        /* dap      */ no_dap,
        /* dsysparm */ no_dsysparm,
        /* ddb      */ no_ddb,
        /* dpasswd  */ no_dpasswd,
        /* res_info */ no_res_info,
        /* res_rec  */ no_res_rec,
        /* res      */ no_res,
    };
}

dict_read_calls dict_read = dict_read_defaults();
