// Program start-up below the main loop: the environment files, the
// start-up of every floor in order (os_init) and the command-line options.
//
// os_load_env runs before anything else, before the common area is filled:
// it may use only the environment-file reader and the program-path finder.
// os_parse_args runs after os_init and works on the common area.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "engine/start.h"
#include "files/brf.h"
#include "files/cvtok.h"
#include "files/fm.h"
#include "files/fmproc.h"
#include "files/la.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "interp/ii.h"
#include "present/wm.h"
#include "process/pidict.h"
#include "values/cv.h"

namespace {
const char* const MODULE = "OS";

// VORN_FAKE_TIME is a date and time in the universal form; the offset is the
// distance from the real engine time, taken once.  It needs the host layer
// (the time zone), so it runs after ss_unix_init.
void set_fake_time() {
    os_fake_time = fake_time_offset{};
    const char* v = std::getenv("VORN_FAKE_TIME");
    if (v == nullptr)
        return;
    univ u;
    u.data = reinterpret_cast<uint8_t*>(const_cast<char*>(v));
    u.len = static_cast<uint16_t>(std::min<std::size_t>(std::strlen(v), 16));
    u.stype = DT_UNIVERSAL;
    if (!cv_ntos_date(&u) || sd_is_none(u.sd))
        return;  // not a date: the clock runs unshifted
    // Time parts left out of the value count as 0.
    for (int p = DP_HOUR; p >= DP_HUND; --p)
        if (sd_part(u.sd, p) < 0)
            sd_part(u.sd, p) = 0;
    uint8_t bin[8];
    univ b;
    b.data = bin;
    b.len = 8;
    b.sd = u.sd;
    b.hi = DP_CENTURY;
    b.lo = DP_HUND;
    b.stype = DT_BIN_DAYS;
    cv_ston_date(&b);
    uint32_t day, hund;
    std::memcpy(&day, bin, 4);
    std::memcpy(&hund, bin + 4, 4);
    vorn_time now;
    ss_time(&now);
    os_fake_time.days = static_cast<int32_t>(day - now.day);
    os_fake_time.hund = static_cast<int32_t>(hund) - static_cast<int32_t>(now.hund);
}

[[noreturn]] void exit_with(int code) {
    std::fflush(nullptr);
    std::exit(code);
}

// The usage text of option u.
struct usage_line {
    const char* option;
    const char* description;
};
constexpr usage_line USAGE_OPTIONS[] = {
    {"Usage:  -k                          ", "define a new keymap"},
    {"        -m=<[user_id:]keymap_name>  ", "override keymap ID"},
    {"        -d=<database_id>            ", "override startup database"},
    {"        -a=<application_id>         ", "override startup application"},
    {"        -t=<process_type>           ", "override startup process type"},
    {"        -p=<process_name>           ", "override startup process name"},
    {"        -i=<flat_file_name>         ", "convert a flat file into UNIXIO format"},
    {"        -e=<data_file_name>         ", "convert a UNIXIO file into a flat format"},
    {"        -v=<data_file_name>         ", "verify the integrity of a UNIXIO file"},
    {"        -an=<data_file_name>        ", "analyze a UNIXIO file"},
};
struct usage_piece {
    const char* first;
    const char* second;
    bool blank_after;  // an empty line follows
};
constexpr usage_piece USAGE_RESTRICTIONS[] = {
    {"Restrictions:", "", false},
    {"  An application_id and process_type must ", "always be included when specifying", false},
    {"  a process_name.  If an application_id is ", "included without specifying a", false},
    {"  process_type/name, the startup menu for the ", "application will be used.", true},
    {"  If no application_id is specified, the ", "startup application and menu for the", false},
    {"  database will be used.  If no database_id ", "is specified, the startup database", false},
    {"  defined for the user within System ", "Administration is used.  If the startup", false},
    {"  database is also unspecified, the Vorn main ", "menu is used.", true},
    {"  The valid process_types are Menu, Job, ", "Input, Output, Update, Action,", false},
    {"  Inquiry, Query, Status, and Subroutine.", "", false},
    {"  Use underscores (_) in place of any ", "embedded spaces within parameters.", false},
};

void print_usage() {
    for (const usage_line& l : USAGE_OPTIONS) {
        std::printf("%s", l.option);
        std::printf("%s\n", l.description);
    }
    for (const usage_piece& p : USAGE_RESTRICTIONS) {
        std::printf("%s", p.first);
        std::printf("%s\n", p.second);
        if (p.blank_after)
            std::printf("\n");
    }
    std::fflush(stdout);
}

// Process type named by the value of t=, 0 for an unknown letter.  Only
// letters inside the value are looked at: "i" alone is Input.
uint8_t ptype_of(const char* v) {
    switch (ut_upper(v[0])) {
    case 'A': return PT_ACTION;
    case 'I': return v[1] != '\0' && ut_upper(v[2]) == 'Q' ? PT_INQUIRY : PT_INPUT;
    case 'J': return PT_JOB;
    case 'M': return PT_MENU;
    case 'O': return PT_OUTPUT;
    case 'Q': return PT_QUERY;
    case 'S': return ut_upper(v[1]) == 'U' ? PT_SUBROUTINE : PT_STATUS;
    case 'U': return PT_UPDATE;
    default: return 0;
    }
}

// The option that stopped the last parse, with the reason.
std::string args_stop;
int stop_at(const char* arg, const char* why) {
    args_stop = std::string(arg) + ": " + why;
    return 0;
}

// x=: "host:port" or a port alone (on this host).
void connect_client(const char* value) {
    std::string v = value;
    int fd;
    if (std::size_t colon = v.find(':'); colon != std::string::npos) {
        std::string host = v.substr(0, colon);
        auto port = static_cast<int16_t>(std::atoi(v.c_str() + colon + 1));
        fd = conn_to_host(host.c_str(), static_cast<uint16_t>(port));
    } else {
        fd = conn_to_host("127.0.0.1", static_cast<uint16_t>(std::atoi(v.c_str())));
    }
    com->client_fd = static_cast<uint16_t>(fd > 0 ? fd : 0);
}
}  // namespace

void engine_register_calls() {
    os_up = os_upper_calls{
        /* clock          */ ss_time,
        /* close_windows  */ wm_close_scope,
        /* clear_queries  */ [](uint32_t level) { fm_proc.query_clr_scope(level); },
        /* close_files    */ fm_clr_scope,
        /* suspend_screen */ wm_suspend,
        /* client_alive   */ tmnet_srv_ping,
        /* message        */ la_xlate,
        /* message_text   */ la_get_text,
        /* sys_err        */ la_sys_err,
        /* open_private   */ ss_open_private,
    };
    cv_up = cv_upper_calls{
        /* tok_init   */ cv_tok_init,
        /* load_token */ cv_load_token,
        /* get_token  */ cv_get_token,
        /* xlate      */ fm_xlate,
    };
    pi_register_dict_calls();
}

int os_init(int argc, char** argv) {
    engine_register_calls();
    if (std::getenv("VORN_ILF_LOG") != nullptr)
        ii_trace_mask = II_TRACE_HTML;

    os_init_com();
    // The locale starts at the message module's defaults (no APPL or
    // SYSPARM record yet); la_locale_init chooses again once they can be read.
    la_locale_pick(nullptr, nullptr);

    if (!ss_unix_init())
        return 0;
    ss_time(&com->start_time);
    set_fake_time();

    ss_bob_path(argc > 0 ? argv[0] : "vorn", &com->aux_path, &com->inst_path, nullptr);
    ss_trm_id(&com->trm_id);

    if (fm_init())
        return 1;
    if (std::getenv("VORN_DATA_SERVER") == nullptr)
        os_report(MODULE, __LINE__, "Unable to initialize the Generic File Handler");
    return 0;
}

void os_load_env(int argc, char** argv) {
    len_buf inst{};
    ss_bob_path(argc > 0 && argv[0] != nullptr ? argv[0] : "vorn", nullptr, &inst, nullptr);
    std::string dir(inst.text != nullptr ? inst.text : "", inst.len);
    os_read_env_file((dir + "/vorn.env").c_str());

    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        std::string home = std::string(pw->pw_dir) + "/vorn.env";
        os_read_env_file(home.c_str());
    }

    // The argument's own storage goes into the environment.
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && argv[i][0] == '-' && argv[i][1] == '-')
            putenv(argv[i] + 2);
}

int os_parse_args(int* argc, char*** argv, uint8_t* invoc, char* cur_db, uint8_t* run_mode, char* session8) {
    std::memset(session8, ' ', 8);
    *run_mode = RUN_SESSION;
    args_stop.clear();
    const char* term = std::getenv("TERM");
    if (term == nullptr)
        term = "None";
    ut_cpy_fill(com->term_type, term, sizeof com->term_type);
    ut_cpy_fill(com->keymap_name, term, sizeof com->keymap_name);
    std::memcpy(com->keymap_user, com->user_id, sizeof com->keymap_user);
    if (const char* km = std::getenv("VORN_KEYMAP"); km != nullptr)
        ss_parse_keymap(km);

    if (*argc <= 1)
        return 0;

    char** av = *argv;
    const int n = *argc;
    int kept = 1;
    int given = 0;
    for (int i = 1; i < n; ++i) {
        char* arg = av[i];
        if (arg[0] != '-' && arg[0] != '/') {
            av[kept++] = arg;
            continue;
        }
        if (std::strcmp(arg + 1, "fms_server") == 0) {
            *run_mode = RUN_FMS_SERVER;
            com->detached = 1;
            continue;
        }
        if (std::strcmp(arg + 1, "odbc_server") == 0) {
            *run_mode = RUN_ODBC_SERVER;
            continue;
        }
        const char* value = arg;
        const bool has_value = *ss_find_delim(&value, '=') == '=';

        switch (ut_upper(arg[1])) {
        case '-':
            break;  // NAME=value, put into the environment by os_load_env
        case 'A':
            if (ut_upper(arg[2]) == 'N')
                exit_with(BRFANAL(value, 1, 0, nullptr));
            if (std::strlen(value) != 3)
                return stop_at(arg, "an application id has 3 characters");
            ss_stuff_arg(reinterpret_cast<char*>(invoc + invoc_rec::ap), value, 3);
            given = 1;
            break;
        case 'B':
            *run_mode = RUN_BOOTSTRAP;
            break;
        case 'D':
            if (std::strlen(value) != 3)
                return stop_at(arg, "a database id has 3 characters");
            ss_stuff_arg(cur_db, value, 3);
            given = 1;
            break;
        case 'E':
        case 'I': {
            const bool exporting = ut_upper(arg[1]) == 'E';
            const char* name = value;
            const bool named = has_value || i + 1 < n;
            if (!has_value && named)
                name = av[++i];
            if (!named) {
                // No file named at all is a mistake in the command, not a
                // run that did nothing.  An empty "-e=" names a file, which
                // the converter then fails to open.
                std::fputs(exporting ? "vorn: -e needs the name of a data file: -e=<data_file_name>\n"
                                     : "vorn: -i needs the name of a flat file: -i=<flat_file_name>\n",
                           stderr);
                exit_with(1);
            }
            exit_with(exporting ? brf_export(name) : brf_import(name));
        }
        case 'F':
            com->client_fd = static_cast<uint16_t>(std::atoi(value));
            break;
        case 'K':
            *run_mode = RUN_KEYMAP;
            break;
        case 'M':
            ss_parse_keymap(value);
            break;
        case 'P':
            ss_stuff_arg(reinterpret_cast<char*>(invoc + invoc_rec::name), value, 30);
            given = 1;
            break;
        case 'S':
            ss_stuff_arg(session8, value, 8);
            com->detached = 1;
            given = 1;
            break;
        case 'T': {
            uint8_t t = ptype_of(value);
            if (t == 0)
                return stop_at(arg, "not a process type (Menu, Job, Input, Output, Update, Action, Inquiry, Query, "
                                    "Status or Subroutine)");
            invoc[invoc_rec::ptype] = t;
            given = 1;
            break;
        }
        case 'U':
            print_usage();
            *run_mode = RUN_USAGE;
            break;
        case 'V':
            exit_with(BRFANAL(value, 0, 0, nullptr));
        case 'X':
            connect_client(value);
            break;
        default:
            av[kept++] = arg;
            break;
        }
    }
    *argc = kept;
    av[kept] = nullptr;
    return given;
}

const char* os_args_stopped() { return args_stop.empty() ? nullptr : args_stop.c_str(); }
