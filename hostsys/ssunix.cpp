// The host layer: start-up, process identity and engine time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/com.h"
#include "hostsys/ss.h"

len_buf path_types[11];

namespace {
// The program's full path, as ss_bob_path found it.
std::string prog_path;
// The installation directory; com->inst_path points at it.
std::string inst_dir;

char info_buf[4096];
len_buf info_result;

bool file_exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

int ss_unix_init() {
    static const char* const names[11] = {"",      "Data",    "Struct", "Em",      "Dbg",     "Portdata",
                                          "Print", "Sess",    "Newdata", "Resource", ""};
    for (int i = 0; i < 11; ++i) {
        path_types[i].text = const_cast<char*>(names[i]);
        path_types[i].len = static_cast<uint16_t>(std::strlen(names[i]));
    }
    // Files the engine creates are never writable by others.
    umask(027);
    tzset();
    return 1;
}

// Finds the program's own path and the installation directory: VORNPATH,
// else the directory "data" beside the program.
int ss_bob_path(const char* prog, len_buf* aux, len_buf* inst, len_buf* second) {
    std::string name = prog != nullptr ? prog : "";
    if (name.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string tried;
        if (path != nullptr) {
            std::string p = path;
            std::size_t pos = 0;
            while (true) {
                std::size_t end = p.find(':', pos);
                std::string dir = p.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                tried = dir + "/" + name;
                if (file_exists(tried) || end == std::string::npos)
                    break;
                pos = end + 1;
            }
        }
        prog_path = tried.empty() ? name : tried;
    } else if (name[0] == '/') {
        prog_path = name;
    } else {
        char cwd[4096];
        std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        if (name.rfind("./", 0) == 0)
            name.erase(0, 1);
        else if (dir.empty() || dir.back() != '/')
            dir += "/";
        if (!dir.empty() && dir.back() == '/' && !name.empty() && name[0] == '/')
            dir.pop_back();
        prog_path = dir + name;
    }

    if (const char* vp = std::getenv("VORNPATH"); vp != nullptr) {
        inst_dir = vp;
    } else {
        std::size_t slash = prog_path.rfind('/');
        inst_dir = (slash == std::string::npos ? std::string(".") : prog_path.substr(0, slash)) + "/data";
    }
    if (inst != nullptr) {
        inst->text = inst_dir.data();
        inst->len = static_cast<uint16_t>(inst_dir.size());
    }
    if (aux != nullptr)
        *aux = len_buf{};
    if (second != nullptr)
        *second = len_buf{};
    return 1;
}

const char* ss_prog_path() { return prog_path.c_str(); }

int ss_trm_id(len_buf* out) {
    static char name[256];
    const char* t = ttyname(STDIN_FILENO);
    if (t == nullptr) {
        *out = len_buf{};
        return 1;
    }
    std::snprintf(name, sizeof name, "%s", t);
    out->text = name;
    out->len = static_cast<uint16_t>(std::strlen(name));
    return 1;
}

// The login name of the real user; the output stays as it was when the
// password database has no entry.
void ss_uid(len_buf* out) {
    static char name[256];
    struct passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_name == nullptr)
        return;
    std::snprintf(name, sizeof name, "%s", pw->pw_name);
    out->text = name;
    out->len = static_cast<uint16_t>(std::strlen(name));
}

len_buf* ss_info(int type) {
    switch (type) {
    case 10: std::snprintf(info_buf, sizeof info_buf, "%s", prog_path.c_str()); break;
    case 11: std::snprintf(info_buf, sizeof info_buf, "%d", static_cast<int>(getpid())); break;
    case 12:
        if (com->detached)
            std::snprintf(info_buf, sizeof info_buf, "background");
        else
            std::snprintf(info_buf, sizeof info_buf, "%.*s", com->trm_id.len,
                          com->trm_id.text != nullptr ? com->trm_id.text : "");
        break;
    default: return &info_result;
    }
    info_result.text = info_buf;
    info_result.len = static_cast<uint16_t>(std::strlen(info_buf));
    return &info_result;
}

len_buf* os_info(int type) { return ss_info(type); }
void os_uid(len_buf* out) { ss_uid(out); }

void ss_logout() {
    std::fflush(nullptr);
    std::exit(127);
}

// The local-time correction is the zone's offset at the instant converted,
// so that engine times stay right across a daylight-saving change.
uint32_t ss_convert_systime(vorn_time* out, struct timeval* tv) {
    time_t t = tv->tv_sec;
    struct tm lt;
    long offset = 0;
    if (localtime_r(&t, &lt) != nullptr)
        offset = lt.tm_gmtoff;
    int64_t local = static_cast<int64_t>(tv->tv_sec) + offset;
    tv->tv_sec = static_cast<time_t>(local);
    int64_t days = local / 86400;
    int64_t secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    out->hund = static_cast<uint32_t>(secs * 100 + tv->tv_usec / 10000);
    out->day = static_cast<uint32_t>(days + DAY_1970);
    return out->day;
}

void ss_time(vorn_time* out) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    ss_convert_systime(out, &tv);
}
