// vornd: the login daemon.
//
// Listens on one TCP port; for every connection a child reads the 331-byte
// login record, tests the password against the password and shadow
// databases with the system's crypt, answers with the 2-byte reply, takes
// on the user's identity and executes the engine named by VORN_SERVER with
// the connection as its descriptor ("-f=N").
//
// What the child protects against, in order:
//   - The record is outside input: the user name and the password are taken
//     only within their fields, whether or not a NUL ends them.
//   - The clear password lives in two places only (the received record and
//     crypt's work area), is wiped from both right after the test, and never
//     reaches the log (the message layer blanks it in its dumps too).
//   - The stored hash is compared with crypt's result over its whole length
//     without stopping at the first difference, so the time taken does not
//     tell how much of a guess was right.
//   - A locked hash ("!" or "*" first) and an expired account (the shadow
//     expiry date passed, or the password aged out) are refused as a failed
//     password, even where crypt would match.
//   - The identity switch sets the group, then the supplementary groups,
//     then the user id, checks each step and then that root cannot be taken
//     back; any failure ends the child before the engine runs.
// The daemon itself survives a failed fork or a transient accept error.
#include <arpa/inet.h>
#include <cerrno>
#include <crypt.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "files/tmnetcom.h"

extern char** environ;

namespace {

// The engine-argument slots: whole arguments with their dash, letter and
// equals sign, each cut to its capacity.
struct slot {
    char text[258] = {};
    std::size_t cap = 0;
    void set(const char* s) {
        std::size_t n = std::strlen(s);
        if (n > cap)
            n = cap;
        std::memcpy(text, s, n);
        text[n] = 0;
    }
    void clear() { text[0] = 0; }
    bool empty() const { return text[0] == 0; }
};

slot ap_slot{{}, 6};
slot db_slot{{}, 6};
slot type_slot{{}, 13};
slot proc_slot{{}, 33};
slot cmd_slot{{}, 257};

int listen_port = 0;      // host order as parsed; low 16 bits are the port
uint16_t net_port = 0;    // the port in network order
bool foreground = false;
int tcp_nodelay = 1;

int saved_argc = 0;
char** saved_argv = nullptr;

// Where the SIGINT dump goes: a directory only root can write, so the
// name cannot be planted by another user.
constexpr const char* DUMP_PATH = "/run/vornd.out";

const char* const usage_lines[] = {
    "usage: vornd -s={TCP_SOCKET}\n\n",
    "  -s=  Service Name or TCP Port Number to listen on.\n\n",
    "export VORND_LOG={filename} to create a debug log file\n",
    "export VORND_MSK=0xFFFFFFFF to define debugging mask\n\n",
    "mask values: DBG_ADMIN = 0x00000001\n",
    "             DBG_ERROR = 0x00000002\n",
    "             mask hex values can be added to turn on\n",
    "             multiple message types\n",
};

// ---------------------------------------------------------------------------
// SIGINT: the daemon's arguments and environment, written with
// async-signal-safe calls only.

void put_str(int fd, const char* s) {
    const std::size_t n = std::strlen(s);
    if (write(fd, s, n) < 0)
        return;
}

void put_int(int fd, long v) {
    char buf[24];
    char* p = buf + sizeof buf;
    *--p = 0;
    const bool neg = v < 0;
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do
        *--p = static_cast<char>('0' + u % 10);
    while ((u /= 10) != 0);
    if (neg)
        *--p = '-';
    put_str(fd, p);
}

}  // namespace

extern "C" void vornd_dump_args(int) {
    const int saved_errno = errno;
    unlink(DUMP_PATH);
    const int fd = open(DUMP_PATH, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        put_str(fd, saved_argc > 0 ? saved_argv[0] : "vornd");
        put_str(fd, " running as process ");
        put_int(fd, getpid());
        put_str(fd, " (euid=");
        put_int(fd, static_cast<long>(geteuid()));
        put_str(fd, ")\n");
        for (int i = 0; i < saved_argc; ++i) {
            put_str(fd, "  argv[");
            put_int(fd, i);
            put_str(fd, "] = ");
            put_str(fd, saved_argv[i]);
            put_str(fd, "\n");
        }
        for (char** e = environ; e && *e; ++e) {
            put_str(fd, "  ");
            put_str(fd, *e);
            put_str(fd, "\n");
        }
        close(fd);
    }
    errno = saved_errno;
}

namespace {

// ---------------------------------------------------------------------------
// Command line.

int parse_args(int argc, char** argv) {
    int counted = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] < 'a' || a[1] > 't')
            continue;
        const char* value = std::strlen(a) >= 3 ? a + 3 : "";
        switch (a[1]) {
        case 'a':
            ap_slot.set(a);
            tmnet_log(TMNET_INFO, "startup ap   = %s", a);
            ++counted;
            break;
        case 'd':
            if (std::strcmp(a + 1, "debug") == 0) {
                foreground = true;
                break;
            }
            db_slot.set(a);
            tmnet_log(TMNET_INFO, "startup db   = %s", a);
            ++counted;
            break;
        case 'e':
            cmd_slot.set(a);
            tmnet_log(TMNET_INFO, "startup cmd  = %s", a);
            ++counted;
            break;
        case 'p':
            proc_slot.set(a);
            tmnet_log(TMNET_INFO, "startup proc = %s", a);
            ++counted;
            break;
        case 't':
            type_slot.set(a);
            tmnet_log(TMNET_INFO, "startup type = %s", a);
            ++counted;
            break;
        case 's':
            tmnet_log(TMNET_INFO, "startup port = %s", a);
            if (value[0] >= '0' && value[0] <= '9') {
                listen_port = static_cast<int>(std::strtol(value, nullptr, 10));
                net_port = htons(static_cast<uint16_t>(listen_port));
            } else {
                // The services database gives the port in network order;
                // it is used as it is, converted exactly once.
                const servent* se = getservbyname(value, "tcp");
                if (!se) {
                    std::printf("tcp_open: unknown service: %s\n", value);
                    std::exit(1);
                }
                net_port = static_cast<uint16_t>(se->s_port);
                listen_port = ntohs(net_port);
            }
            ++counted;
            break;
        default:
            break;
        }
    }
    return counted;
}

// ---------------------------------------------------------------------------
// One connection (the child).

[[noreturn]] void reject(int sock, bool password_failure) {
    if (password_failure)
        tmnet_log(TMNET_INFO, "Login Rejected due to password failure");
    const uint8_t reply[2] = {0, 0};
    tmnet_send_msg(sock, MSG_STATUS, sizeof reply, reply);
    close(sock);
    std::exit(1);
}

// Days since 1 January 1970, as the shadow database counts them.
long today() { return static_cast<long>(std::time(nullptr) / 86400); }

bool account_expired(const spwd* sp) {
    const long now = today();
    if (sp->sp_expire > 0 && now >= sp->sp_expire)
        return true;
    // A password that must be changed first (last change 0) or whose
    // maximum age has passed cannot be used to log in here: this dialogue
    // has no way to change it.
    if (sp->sp_lstchg == 0)
        return true;
    if (sp->sp_lstchg > 0 && sp->sp_max >= 0 && now > sp->sp_lstchg + sp->sp_max)
        return true;
    return false;
}

// True when `clear` hashes to `stored`.  The comparison runs over the whole
// stored hash.
bool password_matches(const char* clear, const char* stored) {
    static crypt_data work;
    std::memset(&work, 0, sizeof work);
    const char* res = crypt_r(clear, stored, &work);
    bool ok = false;
    if (res && res[0] != '*') {
        const std::size_t n = std::strlen(stored);
        if (std::strlen(res) >= n) {
            unsigned diff = 0;
            for (std::size_t i = 0; i < n; ++i)
                diff |= static_cast<unsigned char>(res[i] ^ stored[i]);
            ok = diff == 0;
        }
    }
    explicit_bzero(&work, sizeof work);
    return ok;
}

// The user's ids as the password database gives them.
struct login_user {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
};

// The password test; false rejects.  Wipes the clear password.
bool check_password(uint8_t* rec, const char* user, login_user* who) {
    char clear[tmnet_login::password.len + 1];
    const char* pw_field = reinterpret_cast<const char*>(rec + tmnet_login::password.off);
    const std::size_t plen = strnlen(pw_field, tmnet_login::password.len);
    std::memcpy(clear, pw_field, plen);
    clear[plen] = 0;
    explicit_bzero(rec + tmnet_login::password.off, tmnet_login::password.len);

    bool ok = false;
    tmnet_log(TMNET_INFO, "Getting UNIX /etc/passwd entry for user '%s'", user);
    const passwd* pw = getpwnam(user);
    if (pw) {
        who->uid = pw->pw_uid;
        who->gid = pw->pw_gid;
        who->name = pw->pw_name;
        std::string stored = pw->pw_passwd ? pw->pw_passwd : "";
        bool expired = false, found = true;
        if (!stored.empty() && stored[0] == 'x') {
            const spwd* sp = getspnam(user);
            tmnet_log(TMNET_INFO, "Getting shadow password for user '%s'", user);
            if (!sp) {
                tmnet_log(TMNET_INFO, "Did not find shadow password for this user");
                found = false;
            } else {
                stored = sp->sp_pwdp ? sp->sp_pwdp : "";
                expired = account_expired(sp);
            }
        }
        const bool locked = !stored.empty() && (stored[0] == '!' || stored[0] == '*');
        if (found && !expired && !locked && stored.size() >= 13)
            ok = password_matches(clear, stored.c_str());
        explicit_bzero(stored.data(), stored.size());
    }
    explicit_bzero(clear, sizeof clear);
    return ok;
}

// Takes on the user's identity; false when any step fails.
bool switch_identity(const login_user& who) {
    if (setgid(who.gid) != 0 || initgroups(who.name.c_str(), who.gid) != 0 ||
        setuid(who.uid) != 0)
        return false;
    if (getgid() != who.gid || getegid() != who.gid || getuid() != who.uid ||
        geteuid() != who.uid)
        return false;
    // Root must not be reachable again from the user's process.
    if (who.uid != 0 && setuid(0) == 0)
        return false;
    return true;
}

}  // namespace

// The engine's argument vector: VORN_SERVER, the descriptor, "-k" when
// asked, then each non-empty slot (database, application, process type,
// process name, command).  At most nine entries and the terminating null.
int vornd_bld_argv(const char* server, const char* fd_arg, bool keymap, const char* argv[10]) {
    int n = 0;
    argv[n++] = server;
    argv[n++] = fd_arg;
    if (keymap)
        argv[n++] = "-k";
    for (const slot* s : {&db_slot, &ap_slot, &type_slot, &proc_slot, &cmd_slot})
        if (!s->empty())
            argv[n++] = s->text;
    argv[n] = nullptr;
    return n;
}

namespace {

[[noreturn]] void vornd_login(int sock) {
    uint8_t rec[tmnet_login::size];
    tmnet_recv_msg(sock, MSG_LOGIN, static_cast<int>(sizeof rec), rec);  // ends the child when short
    char user[tmnet_login::user.len + 1];
    const char* uf = reinterpret_cast<const char*>(rec + tmnet_login::user.off);
    const std::size_t ulen = strnlen(uf, tmnet_login::user.len);
    std::memcpy(user, uf, ulen);
    user[ulen] = 0;
    tmnet_log(TMNET_INFO, "Login Request: user=%s", user);

    const char* cmd = reinterpret_cast<const char*>(rec + tmnet_login::command.off);
    if (std::memcmp(cmd, "-fms_server", tmnet_login::command.len) == 0) {
        if (std::getenv("VORND_REJECT_FMS_CONNECTS")) {
            tmnet_log(TMNET_INFO, "Login Rejected due to VORND_REJECT_FMS_CONNECTS");
            explicit_bzero(rec + tmnet_login::password.off, tmnet_login::password.len);
            reject(sock, false);
        }
        cmd_slot.set("-fms_server");
        ap_slot.clear();
        db_slot.clear();
        type_slot.clear();
        proc_slot.clear();
    } else {
        if (std::getenv("VORND_REJECT_INTERACTIVE") || std::getenv("VORND_REJECT_LOGINS")) {
            tmnet_log(TMNET_INFO, "Login Rejected due to VORND_REJECT_INTERACTIVE");
            explicit_bzero(rec + tmnet_login::password.off, tmnet_login::password.len);
            reject(sock, false);
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "-a=%-3.3s", reinterpret_cast<const char*>(rec + tmnet_login::ap.off));
        ap_slot.set(buf);
        std::snprintf(buf, sizeof buf, "-d=%-3.3s", reinterpret_cast<const char*>(rec + tmnet_login::db.off));
        db_slot.set(buf);
        std::snprintf(buf, sizeof buf, "-t=%-10.10s", reinterpret_cast<const char*>(rec + tmnet_login::ptype.off));
        type_slot.set(buf);
        std::snprintf(buf, sizeof buf, "-p=%-30.30s", reinterpret_cast<const char*>(rec + tmnet_login::pname.off));
        proc_slot.set(buf);
    }

    login_user who;
    if (!check_password(rec, user, &who))
        reject(sock, true);

    tmnet_log(TMNET_INFO, "Login Accepted by Daemon");
    const uint8_t reply[2] = {0, 1};
    tmnet_send_msg(sock, MSG_STATUS, sizeof reply, reply);
    tmnet_log(TMNET_INFO, "Send reply to client");

    char fd_arg[16];
    std::snprintf(fd_arg, sizeof fd_arg, "-f=%d", sock);
    tmnet_log(TMNET_INFO, "set file descriptor to pass to application server");

    if (!switch_identity(who)) {
        tmnet_log(TMNET_ERROR, "cannot setuid(%d), %s must be owned by root and setuid", errno,
                  saved_argv[0]);
        std::exit(4);
    }
    tmnet_log(TMNET_INFO, "Set UID");

    const char* server = std::getenv("VORN_SERVER");
    const char* argv[10];
    vornd_bld_argv(server ? server : "", fd_arg, rec[tmnet_login::keymap.off] != 0, argv);
    if (server)
        execv(server, const_cast<char* const*>(argv));
    else
        errno = ENOENT;
    tmnet_log(TMNET_ERROR, "Could not execv '%s': %d", server ? server : "", errno);
    close(sock);
    std::exit(4);
}

// Errors of accept that concern one connection, or the moment, not the
// listener: the daemon goes on accepting.
bool transient_accept_error(int e) {
    switch (e) {
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}

int tcp_open() {
    const int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsock < 0) {
        tmnet_log(TMNET_ERROR, "can't open stream socket");
        std::exit(2);
    }
    tmnet_log(TMNET_INFO, "Socket Open: %d", lsock);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = net_port;
    tmnet_log(TMNET_INFO, "serv_addr.sin_port: %d %d", sa.sin_port, listen_port);
    int on = 1;
    setsockopt(lsock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(lsock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        tmnet_log(TMNET_ERROR, "can't bind local address");
        std::exit(3);
    }
    tmnet_log(TMNET_INFO, "listening...");
    if (listen(lsock, 5) != 0) {
        tmnet_log(TMNET_ERROR, "listen failed - %d", errno);
        std::exit(3);
    }
    tmnet_log(TMNET_INFO, "listen() returned");
    tcp_nodelay = std::getenv("VORN_DISABLE_TCP_NODELAY") ? 0 : 1;

    for (;;) {
        const int sock = accept(lsock, nullptr, nullptr);
        if (sock < 0) {
            const int e = errno;
            tmnet_log(TMNET_ERROR, "accept error - %d", e);
            if (!transient_accept_error(e))
                std::exit(4);
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM)
                usleep(100'000);  // let descriptors or memory come free
            continue;
        }
        if (tcp_nodelay > 0)
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &tcp_nodelay, sizeof tcp_nodelay);
        tmnet_log(TMNET_INFO, "Connection Socket FD: %d", sock);
        const pid_t pid = fork();
        if (pid < 0) {
            // The connection is dropped; the daemon goes on serving.
            tmnet_log(TMNET_ERROR, "fork error");
            close(sock);
            continue;
        }
        if (pid > 0) {
            tmnet_log(TMNET_INFO, "Child PID: %d\n", static_cast<int>(pid));
            close(sock);
            continue;
        }
        close(lsock);
        vornd_login(sock);
    }
}

}  // namespace

int main(int argc, char** argv) {
    saved_argc = argc;
    saved_argv = argv;
    std::signal(SIGCHLD, SIG_IGN);
    struct sigaction sa{};
    sa.sa_handler = vornd_dump_args;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);  // no SA_RESTART: an interrupted accept is retried

    tmnet.role = TMNET_ROLE_DAEMON;
    tmnet_open_log();
    tmnet_set_callbacks(&tmnet_no_callbacks);

    if (parse_args(argc, argv) == 0) {
        for (const char* line : usage_lines)
            std::fputs(line, stdout);
        return 1;
    }
    if (geteuid() != 0) {
        std::printf("%s must be owned by root and have the setuid bit enabled\n", argv[0]);
        tmnet_log(TMNET_ERROR, "%s must be owned by root and have the setuid bit enabled\n", argv[0]);
        return 1;
    }
    if (!foreground) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid < 0)
            return -1;
        if (pid > 0) {
            tmnet_log(TMNET_INFO, "Daemon Started.  PID = %d", static_cast<int>(pid));
            return 0;
        }
    }
    setsid();
    if (chdir("/") != 0)
        return 1;
    umask(027);
    return tcp_open();
}
