// The engine as a character client of a remote engine.
//
// The client itself is a placeholder until it is built; the login store
// that the terminal layer fills from the environment (tm_env_login) is
// here already.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

#include "present/tm.h"
#include "present/wm.h"

namespace {

// The login data: host name, port (host order), user, password and whether
// the daemon is asked for the key-map definition.
struct cli_login {
    char host[30];
    uint16_t port;
    char user[20];
    char pswd[26];
    uint8_t remap;
};
cli_login login{};

bool copy_into(char* out, std::size_t room, const char* text) {
    const std::size_t n = std::strlen(text);
    if (n >= room)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// The port of a TCP service by name, else a decimal number; 0 when the
// text is neither.
uint16_t port_of(const char* text) {
    if (const servent* s = getservbyname(text, "tcp"); s != nullptr)
        return ntohs(static_cast<uint16_t>(s->s_port));
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

}  // namespace

int cli_set_login(const char* user, const char* pswd, const char* host, const char* port, int remap) {
    cli_login l{};
    l.port = port_of(port);
    if (l.port == 0 || !copy_into(l.host, sizeof l.host, host) || !copy_into(l.user, sizeof l.user, user) ||
        !copy_into(l.pswd, sizeof l.pswd, pswd))
        return 0;
    l.remap = remap != 0 ? 1 : 0;
    login = l;
    return 1;
}

int cli_main(int, char**) {
    std::fprintf(stderr, "vorn: the character client is not available in this build\n");
    return 1;
}
