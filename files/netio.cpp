// Remote files: file system 7, the files of another engine over TCP.
//
// The client side is a driver vector of the file manager: every record
// operation on a remote file is one request over the connection to the
// server's host, and the client waits for the whole answer.  The server
// side (netio_serve) is an engine started by the login daemon with the
// option "fms_server"; it performs each request through its own file
// manager and sends the result back.
//
// Numbers travel in the client's byte order.  Only the server converts: it
// learns the client's order from the two markers of the handshake and
// converts every number it reads or sends.  Records and keys go raw.
//
// Everything a peer sends is outside input.  The server bounds every
// length a request carries by the buffer it reaches before any file call:
// a request it cannot serve (data longer than its shared buffer, a count
// beyond the key and segment limits, a record too long for the buffers of
// the file) is answered with a status, and a handle this server never
// issued (or saw closed) with 200480; only a framing that cannot be
// followed ends the connection, and on the server that ends only the
// process serving this one connection.  The client sends no more than the
// server's buffer holds: the room it asks for a record is bounded by it,
// and a record longer than it is refused before it is sent.
#include "files/netio.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/fmproc.h"
#include "files/la.h"
#include "files/tmnetcom.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"

namespace {

// ---------------------------------------------------------------------------
// Logging of both sides.
// ---------------------------------------------------------------------------

std::FILE* net_log = nullptr;
std::string net_log_path;  // what VORN_NETIO_LOG named when net_log was opened
uint32_t net_log_mask = 0xFFFFFFFF;

void nlog(uint32_t cls, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void nlog(uint32_t cls, const char* fmt, ...) {
    if (net_log == nullptr || (net_log_mask & cls) == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(net_log, fmt, ap);
    va_end(ap);
    std::fflush(net_log);
}

// Log files are created afresh, never through a link, readable by the owner
// only.
std::FILE* open_log(const char* path) {
    if (path == nullptr || *path == '\0')
        return nullptr;
    ::unlink(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "w");
    if (f == nullptr)
        ::close(fd);
    return f;
}

uint32_t parse_number(const char* v, uint32_t dflt) {
    if (v == nullptr || *v == '\0')
        return dflt;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}

// ---------------------------------------------------------------------------
// Messages with the optional length prefix.
// ---------------------------------------------------------------------------

bool use_prefix = false;

// The server converts what the client sends; the client never converts.
bool server_side = false;
uint8_t mark16[2] = {1, 0};
uint8_t mark32[4] = {3, 2, 1, 0};

// The markers as received: byte j of a client number is the byte of
// significance 1 - m[j] (16-bit) or 3 - m[j] (32-bit).  In place, from the
// client's order to the server's, or back.
void cv16_at(uint8_t* p, bool to_client) {
    if (!server_side)
        return;
    uint8_t in[2] = {p[0], p[1]};
    for (int j = 0; j < 2; ++j) {
        if (to_client)
            p[j] = in[1 - mark16[j]];
        else
            p[1 - mark16[j]] = in[j];
    }
}

void cv32_at(uint8_t* p, bool to_client) {
    if (!server_side)
        return;
    uint8_t in[4] = {p[0], p[1], p[2], p[3]};
    for (int j = 0; j < 4; ++j) {
        if (to_client)
            p[j] = in[3 - mark32[j]];
        else
            p[3 - mark32[j]] = in[j];
    }
}

// A number in the peer's order read from or written to a message.
uint16_t rd16(const uint8_t* p, std::size_t off) {
    uint8_t b[2] = {p[off], p[off + 1]};
    cv16_at(b, false);
    return get_u16(b, 0);
}
uint32_t rd32(const uint8_t* p, std::size_t off) {
    uint8_t b[4] = {p[off], p[off + 1], p[off + 2], p[off + 3]};
    cv32_at(b, false);
    return get_u32(b, 0);
}
void wr16(uint8_t* p, std::size_t off, uint16_t v) {
    put_u16(p, off, v);
    cv16_at(p + off, true);
}
void wr32(uint8_t* p, std::size_t off, uint32_t v) {
    put_u32(p, off, v);
    cv32_at(p + off, true);
}

int send_prefix(int sock, uint16_t type, int len) {
    uint8_t p[2];
    wr16(p, 0, static_cast<uint16_t>(len));
    return tmnet_send_msg(sock, type, 2, p);
}

}  // namespace

int send_msg(int sock, uint16_t type, int len, const void* data) {
    if (use_prefix && !send_prefix(sock, type, len))
        return 0;
    return tmnet_send_msg(sock, type, len, data);
}

int recv_msg(int sock, uint16_t type, int len, void* buf) {
    timeval t0{}, t1{};
    ::gettimeofday(&t0, nullptr);
    if (use_prefix) {
        uint8_t p[2];
        if ((type & TMNET_TYPE_MASK) == MSG_ANY) {
            // The prefix of a request is a header message of the request's
            // type with two bytes.
            uint8_t t = 0;
            if (!tmnet_recv_msg(sock, type, 0, &t) || readn(sock, 2, p, -1) != 2)
                return 0;
        } else if (!tmnet_recv_msg(sock, type, 2, p)) {
            return 0;
        }
    }
    const int ok = tmnet_recv_msg(sock, type, len, buf);
    ::gettimeofday(&t1, nullptr);
    long us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_usec - t0.tv_usec);
    nlog(NETIO_LOG_TIMING, "recv_msg(%d) - msg %d -  waited %ld.%ld\n", sock, type & TMNET_TYPE_MASK,
         us / 1000000L, us % 1000000L);
    return ok;
}

// ===========================================================================
// Client.
// ===========================================================================

namespace {


// One per server address in the process; never closed while it lives.
struct net_peer {
    int sock = 0;
    uint32_t port = 0;
    std::string host;
    uint8_t state = 0;  // 0 new, 2 connecting or failed, 1 connected
};
// The list is never destroyed: the connections live as long as the process.
std::vector<net_peer*>& peers() {
    static auto* list = new std::vector<net_peer*>;
    return *list;
}

struct net_strm;

// One per remote physical file.  The file and stream blocks hold texts
// and buffers of their own, so they are ordinary objects rather than pool
// blocks; the list of files reaches every one of them.
struct net_file {
    net_file* prev = nullptr;
    net_file* next = nullptr;
    uint32_t port = 0;
    std::string host, user, password;
    bool have_user = false, have_password = false;
    net_peer* peer = nullptr;
    uint32_t last_status = 0;
    std::string path;
    net_strm* first = nullptr;
    net_strm* last = nullptr;
    uint32_t netid_peer = 0;
    int refs = 0;
    uint16_t key_len = 0;
    uint16_t open_count = 0;
};
net_file* net_files = nullptr;

enum : uint8_t { NS_ATTACHED = 0, NS_OPENED = 1, NS_CLOSED = 2 };

struct net_strm {
    uint8_t state = NS_ATTACHED;
    net_strm* att_first = nullptr;  // streams attached to this one (state 1)
    net_strm* att_last = nullptr;
    net_strm* prev = nullptr;       // in the file's stream list
    net_strm* next = nullptr;
    net_strm* att_prev = nullptr;   // in the attached list of the master
    net_strm* att_next = nullptr;
    net_strm* master = nullptr;
    net_file* file = nullptr;
    std::vector<uint8_t> key;       // record-id area of the request
    std::vector<uint8_t> recv;      // record buffer under by-reference
    uint32_t handle = 0;
    strm* owner = nullptr;
};

net_strm* nstrm(const strm* s) { return s != nullptr ? static_cast<net_strm*>(s->fms_path) : nullptr; }
net_file* nfile(const lfb* l) { return reinterpret_cast<net_file*>(l->phys->ident_addr); }

int fail(arb* a, uint32_t st) {
    a->status = st;
    return 0;
}

std::string text_upto_blank(const uint8_t* p, std::size_t n) {
    std::size_t e = 0;
    while (e < n && p[e] != ' ' && p[e] != '\0')
        ++e;
    return std::string(reinterpret_cast<const char*>(p), e);
}

// An address text: [user[:password]@]host[:port].
void read_address(net_file* f, const uint8_t* text, std::size_t n) {
    std::string t(reinterpret_cast<const char*>(text), n);
    if (std::size_t z = t.find('\0'); z != std::string::npos)
        t.resize(z);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    if (std::size_t at = t.find('@'); at != std::string::npos) {
        std::string cred = t.substr(0, at);
        t = t.substr(at + 1);
        if (std::size_t c = cred.find(':'); c != std::string::npos) {
            f->user = cred.substr(0, c);
            f->password = cred.substr(c + 1);
            f->have_password = true;
        } else {
            f->user = cred;
        }
        f->have_user = true;
    }
    if (std::size_t c = t.find(':'); c != std::string::npos) {
        f->host = t.substr(0, c);
        f->port = static_cast<uint32_t>(std::strtoul(t.c_str() + c + 1, nullptr, 10));
    }
}

// --- connection -------------------------------------------------------------

int net_connect(net_peer* p) {
    p->state = 2;
    use_prefix = false;
    const uint16_t m16 = 1;
    const uint32_t m32 = 0x00010203;
    const uint8_t pause = static_cast<uint8_t>(std::min<uint32_t>(parse_number(std::getenv("VORN_NET_PAUSE"), 0), 255));
    char text[128];
    const int sock = conn_to_host(p->host.c_str(), static_cast<uint16_t>(p->port));
    auto failed = [&](const char* fmt) {
        std::snprintf(text, sizeof text, fmt, p->host.c_str());
        la_sys_err(text, 0);
        return 0;
    };
    if (sock <= 0)
        return failed("VornNet connection to %s failed");
    if (p->sock > 0)
        ::close(p->sock);
    p->sock = sock;
    tmnet.role = TMNET_ROLE_NET_CLIENT;

    uint8_t login[tmnet_login::size] = {};
    std::string uid, pw;
    if (std::getenv("VORN_DATA_SERVER") != nullptr) {
        if (const char* u = std::getenv("VORN_UID"); u != nullptr) {
            std::string s(u);
            if (std::size_t c = s.find(':'); c != std::string::npos) {
                uid = s.substr(0, c);
                pw = s.substr(c + 1);
            } else {
                uid = s;
            }
        }
    } else {
        net_file* f = nullptr;
        for (net_file* x = net_files; x != nullptr; x = x->next)
            if (x->peer == p)
                f = x;
        if (f == nullptr || !f->have_user || f->user.empty())
            return failed("No VornNet User Id Found");
        if (!f->have_password)
            return failed("No VornNet User Password Found");
        uid = f->user;
        pw = f->password;
    }
    while (!pw.empty() && pw.back() == ' ')
        pw.pop_back();
    std::memcpy(login, uid.data(), std::min<std::size_t>(uid.size(), 20));
    std::memcpy(login + 21, pw.data(), std::min<std::size_t>(pw.size(), 21));
    std::memcpy(login + tmnet_login::command.off, "-fms_server", 11);
    login[330] = TMNET_VERSION;
    if (!tmnet_send_msg(sock, MSG_LOGIN, static_cast<int>(sizeof login), login))
        return failed("VornNet connection to %s failed(2)");
    uint8_t ans[2] = {};
    if (!tmnet_recv_msg(sock, MSG_STATUS, 2, ans))
        return failed("VornNet connection to %s failed(3)");
    if (ans[1] != 1)
        return failed("VornNet connection to %s failed(4)");
    uint8_t eng[2] = {};
    if (!tmnet_recv_msg(sock, MSG_STATUS, 2, eng))
        return failed("VornNet connection to %s failed(5)");
    uint8_t b16[2], b32[4], mask[4], opts[4];
    put_u16(b16, 0, m16);
    put_u32(b32, 0, m32);
    put_u32(mask, 0, net_log_mask);
    const uint32_t options = parse_number(std::getenv("VORN_NET_OPTIONS"), 0);
    put_u32(opts, 0, options);
    if (!tmnet_send_msg(sock, NETIO_MSG_MARK, 2, b16) || !tmnet_send_msg(sock, NETIO_MSG_MARK, 4, b32) ||
        !tmnet_send_msg(sock, NETIO_MSG_PAUSE, 1, &pause) || !tmnet_send_msg(sock, NETIO_MSG_OPT, 4, mask) ||
        !tmnet_send_msg(sock, NETIO_MSG_OPT, 4, opts))
        return failed("VornNet connection to %s failed");
    use_prefix = (options & 1) != 0;
    if (eng[1] == TMNET_VERSION)
        p->state = 1;
    return p->state == 1 ? 1 : 0;
}

net_peer* net_get_peer(net_file* f) {
    if (f->peer == nullptr) {
        for (net_peer* p : peers())
            if (p->host == f->host && p->port == f->port)
                f->peer = p;
        if (f->peer == nullptr) {
            auto* p = new net_peer;
            p->host = f->host;
            p->port = f->port;
            peers().push_back(p);
            f->peer = p;
        }
    }
    if (f->peer->state != 1)
        net_connect(f->peer);
    return f->peer;
}

// --- the fdb and keys ------------------------------------------------------

// Sends function code, then the fdb, each kdb and its sdbs.
int send_fdb(int sock, uint16_t code, lfb* l, bool remote_db, bool deferred) {
    pfb* p = l->phys;
    uint8_t rec[fdb_rec::size] = {};
    std::memcpy(rec, l->name->ident, FDB_IDENT_LEN);
    if (remote_db) {
        if (const char* db = std::getenv("VORN_REMOTE_DB"); db != nullptr && std::strlen(db) >= 3)
            std::memcpy(rec + fdb_rec::db, db, 3);
    }
    rec[fdb_rec::key_count] = static_cast<uint8_t>(p->key_count);
    put_u16(rec, fdb_rec::rec_len, p->rec_len);
    rec[fdb_rec::var_len] = p->var_len;
    rec[fdb_rec::format] = p->format;
    rec[fdb_rec::kind] = p->kind;
    rec[fdb_rec::org] = p->org;
    rec[fdb_rec::access] = l->access;
    rec[fdb_rec::share] = l->share;
    put_u32(rec, fdb_rec::open_flags, (l->opt & ~OF_DEFERRED) | (deferred ? OF_DEFERRED : 0u));
    put_u32(rec, fdb_rec::stamp, p->stamp[0]);
    put_u32(rec, fdb_rec::stamp + 4, p->stamp[1]);
    if (!send_msg(sock, TMNET_HEADER | code, 0, nullptr) || !send_msg(sock, code, fdb_rec::size, rec))
        return 0;
    for (uint16_t i = 0; i < p->key_count; ++i) {
        const kdb& k = p->keys[i];
        uint8_t kr[kdb_rec::size];
        kdb_store(k, kr);
        if (!send_msg(sock, code, kdb_rec::size, kr))
            return 0;
        for (uint8_t j = 0; j < k.seg_count; ++j) {
            uint8_t sr[sdb_rec::size];
            sdb_store(k.segs[j], sr);
            if (!send_msg(sock, code, sdb_rec::size, sr))
                return 0;
        }
    }
    return 1;
}

uint32_t net_open_remote(lfb* l, bool deferred) {
    net_file* f = nfile(l);
    net_peer* p = net_get_peer(f);
    if (p->state != 1)
        return 0;
    if (!send_fdb(p->sock, NETIO_OPEN, l, true, deferred))
        return 0;
    uint8_t h[4];
    if (!recv_msg(p->sock, NETIO_OPEN, 4, h))
        return 0;
    const uint32_t handle = get_u32(h, 0);
    if (handle != 0) {
        uint8_t kl[2];
        if (!recv_msg(p->sock, NETIO_OPEN, 2, kl))
            return 0;
        f->key_len = std::min<uint16_t>(get_u16(kl, 0), NETIO_MAX_RECID);
    } else {
        uint8_t st[4];
        if (!recv_msg(p->sock, NETIO_OPEN, 4, st))
            return 0;
        f->last_status = get_u32(st, 0);
    }
    return handle;
}

// --- the request and status blocks -----------------------------------------

void fill_netarb(uint8_t* b, const net_strm* ns, const arb* a) {
    std::memset(b, 0, netarb_rec::size);
    put_u32(b, netarb_rec::handle, ns->handle);
    put_u32(b, netarb_rec::key_no, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(a->key_no))));
    put_u32(b, netarb_rec::flags, a->flags);
}

struct status_blk {
    uint32_t status = 0;
    uint32_t rec_len = 0;
    uint32_t data_len = 0;
    uint8_t ok = 0;
};

bool recv_status(int sock, uint16_t type, status_blk* s) {
    uint8_t b[net_status_rec::size];
    if (!recv_msg(sock, type, net_status_rec::size, b))
        return false;
    s->status = get_u32(b, net_status_rec::status);
    s->rec_len = get_u32(b, net_status_rec::rec_len);
    s->data_len = get_u32(b, net_status_rec::data_len);
    s->ok = b[net_status_rec::result];
    return true;
}

// The peer's socket of a stream, or 0 when the connection is not there; a
// broken connection fails the request with a system status.
int sock_of(const net_strm* ns) {
    return ns->file != nullptr && ns->file->peer != nullptr && ns->file->peer->state == 1 ? ns->file->peer->sock : 0;
}

int broken(arb* a, net_strm* ns) {
    if (ns->file != nullptr && ns->file->peer != nullptr)
        ns->file->peer->state = 2;
    return fail(a, FM_ST_SYSTEM);
}

// The remote stream and connection of a record operation: false, with the
// request's status set, when the stream has none or its connection is gone.
bool stream_sock(arb* a, strm* s, net_strm** ns, int* sock) {
    *ns = nstrm(s);
    if (*ns == nullptr)
        return fail(a, FM_ST_NO_STREAM) != 0;
    *sock = sock_of(*ns);
    if (*sock == 0)
        return broken(a, *ns) != 0;
    return true;
}

// A request: its header message, then the request block.
bool send_request(int sock, uint16_t code, const uint8_t* b) {
    return send_msg(sock, TMNET_HEADER | code, 0, nullptr) && send_msg(sock, code, netarb_rec::size, b);
}

void point_key(arb* a, net_strm* ns) {
    if (!ns->key.empty()) {
        a->rec_id_area = ns->key.data();
        a->rec_id_len = static_cast<uint16_t>(ns->key.size());
    }
}

// Receives the record and the record id after a successful read; `asked`
// is the room for the record the request told the server.
int recv_record(int sock, uint16_t type, arb* a, net_strm* ns, const status_blk& s, uint32_t asked) {
    const pfb* p = ns->owner->file->phys;
    a->rec_len = static_cast<uint16_t>(s.rec_len);
    a->data_len = static_cast<uint16_t>(s.data_len);
    const uint32_t n = p->var_len ? s.data_len : s.rec_len;
    if ((a->flags & AF_FAST) != 0) {
        if (ns->recv.size() < s.rec_len)
            ns->recv.resize(s.rec_len);
        a->rec = ns->recv.data();
    }
    const std::size_t room = (a->flags & AF_FAST) != 0 ? ns->recv.size() : asked;
    if (n > NETIO_BUF_SIZE || n > room || a->rec == nullptr) {
        tmnet_bad_peer(sock, "record longer than the request's buffer");
        return broken(a, ns);
    }
    if (n != 0 && !recv_msg(sock, type, static_cast<int>(n), a->rec))
        return broken(a, ns);
    if (!ns->key.empty() && !recv_msg(sock, type, static_cast<int>(ns->key.size()), ns->key.data()))
        return broken(a, ns);
    point_key(a, ns);
    return 1;
}

// The key or record data that positions a read or a start.
void position_data(arb* a, net_strm* ns, bool with_org, uint8_t* b, const uint8_t** data, uint32_t* len,
                   uint8_t* recno) {
    const pfb* p = ns->owner->file->phys;
    *data = nullptr;
    *len = 0;
    if ((a->flags & AF_BY_RECID) != 0) {
        *data = a->rec_id_area;
        *len = a->rec_id_area != nullptr ? a->rec_id_len : 0;
    } else if (!with_org || p->org == FDB_ORG_KEYED) {
        if ((a->flags & AF_FIRST) != 0) {
        } else if ((a->flags & AF_EXPLICIT_KEY) != 0) {
            *data = a->key;
            *len = a->key_len;
        } else {
            // The key is built from the record on the server, whose key
            // segments lie inside its shared buffer: more is never needed.
            *data = a->rec;
            *len = std::min<uint32_t>(a->rec_len != 0 ? a->rec_len : p->rec_len, NETIO_BUF_SIZE);
            if (a->key_end != nullptr && a->rec != nullptr)
                put_u32(b, netarb_rec::key_pos, static_cast<uint32_t>(a->key_end - a->rec));
        }
    } else {
        put_u32(recno, 0, a->rec_no);
        *data = recno;
        *len = 4;
    }
    put_u32(b, netarb_rec::length, *len);
}

// --- the driver's slots ------------------------------------------------------

int net_ref(lfb* l, const uint8_t*, const uint8_t*) {
    l->drv_words[0] = l->phys->ident_size;
    l->drv_words[1] = l->phys->ident_addr;
    if (net_file* f = nfile(l); f != nullptr)
        ++f->refs;
    return 1;
}

int net_attach(lfb* l, const len_buf* aux, const len_buf* inst, const uint8_t* sysdir, const uint8_t* group) {
    fdb d{};
    fdb_set_ident(&d, l->name->ident);
    d.kind = l->phys->kind;
    const len_buf* path = ss_bld_path(&d, aux, inst, sysdir, group);
    if (path == nullptr || path->text == nullptr) {
        l->status = FM_ST_SYSTEM;
        return 0;
    }
    const std::string p(path->text);
    net_file* f = net_files;
    net_file* last = nullptr;
    for (; f != nullptr; last = f, f = f->next)
        if (f->path == p)
            break;
    if (f == nullptr) {
        f = new net_file{};
        f->path = p;
        f->prev = last;
        if (last != nullptr)
            last->next = f;
        else
            net_files = f;
        if (group != nullptr) {
            if (group[sysdflt_rec::fms_controls] < 0x20) {
                f->host = text_upto_blank(group + sysdflt_rec::fms_controls + 1, 30);
                f->port = get_u16(group, sysdflt_rec::fms_controls + 32);
            } else {
                read_address(f, group + sysdflt_rec::fms_path, FMS_TEXT_LEN);
            }
        }
        if (sysdir != nullptr && sysdir[sysdir_rec::fms_controls] != '*')
            read_address(f, sysdir + sysdir_rec::fms_path, FMS_TEXT_LEN);
        // The session user's identity for the group names the user on the
        // server and the password.  The clear copy is wiped once taken.
        if (group != nullptr) {
            char pw[UT_PASS_LEN];
            const uint8_t* id = fm_proc.identity(reinterpret_cast<const char*>(group),
                                                 get_u16(group, sysdflt_rec::fms_no), com->user_id, pw);
            if (id != nullptr) {
                f->user = text_upto_blank(id + passwd_rec::login.off, passwd_rec::login.len);
                f->password = text_upto_blank(reinterpret_cast<const uint8_t*>(pw), sizeof pw);
                f->have_user = f->have_password = true;
            }
            explicit_bzero(pw, sizeof pw);
        }
        if (!f->have_user && com->user_rec != nullptr) {
            f->user = text_upto_blank(com->user_rec + user_rec::login.off, user_rec::login.len);
            char pw[64] = {};
            ut_unscramble_pass(pw, sizeof pw - 1, reinterpret_cast<const char*>(com->user_rec + user_rec::user_id.off),
                               com->user_rec + user_rec::password.off, user_rec::password.len);
            f->password = text_upto_blank(reinterpret_cast<const uint8_t*>(pw), std::strlen(pw));
            f->have_user = f->have_password = true;
        }
    }
    l->phys->ident_size = static_cast<uint16_t>(sizeof(net_file));
    l->phys->ident_addr = reinterpret_cast<uintptr_t>(f);
    return 1;
}

int net_unref(lfb* l) {
    auto* f = reinterpret_cast<net_file*>(l->drv_words[1]);
    if (f != nullptr && f->refs > 0)
        --f->refs;
    return 1;
}

void unlink_strm(net_strm* ns) {
    if (net_file* f = ns->file; f != nullptr) {
        (ns->prev != nullptr ? ns->prev->next : f->first) = ns->next;
        (ns->next != nullptr ? ns->next->prev : f->last) = ns->prev;
    }
    if (net_strm* m = ns->master; m != nullptr) {
        (ns->att_prev != nullptr ? ns->att_prev->att_next : m->att_first) = ns->att_next;
        (ns->att_next != nullptr ? ns->att_next->att_prev : m->att_last) = ns->att_prev;
    }
    for (net_strm* x = ns->att_first; x != nullptr; x = x->att_next)
        x->master = nullptr;
    ns->prev = ns->next = ns->att_prev = ns->att_next = nullptr;
    ns->master = nullptr;
    ns->file = nullptr;
}

// Frees a file block with any stream block still on it.
void free_file(net_file* f, bool owners_live) {
    while (net_strm* ns = f->first) {
        unlink_strm(ns);
        if (owners_live && ns->owner != nullptr && ns->owner->fms_path == ns) {
            ns->owner->fms_path = nullptr;
            ns->owner->blk_size = 0;
        }
        delete ns;
    }
    (f->prev != nullptr ? f->prev->next : net_files) = f->next;
    if (f->next != nullptr)
        f->next->prev = f->prev;
    delete f;
}

int net_free(pfb* p) {
    auto* f = reinterpret_cast<net_file*>(p->ident_addr);
    if (f == nullptr)
        return 1;
    p->ident_addr = 0;
    free_file(f, true);
    return 1;
}

int net_strm_init(arb* a, strm* s) {
    lfb* l = s->file;
    net_file* f = nfile(l);
    if (f == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    auto* ns = new net_strm{};
    ns->owner = s;
    auto drop = [&](uint32_t st) {
        delete ns;
        return fail(a, st);
    };
    arb* primary = l->primary;
    strm* ps = primary != nullptr ? fm_cur_strm(primary) : nullptr;
    net_strm* pns = ps != nullptr && ps->file == l ? nstrm(ps) : nullptr;
    if ((l->opt & OF_JOIN) == 0 && pns != nullptr) {
        net_peer* p = net_get_peer(f);
        if (p->state != 1)
            return drop(f->last_status != 0 ? f->last_status : uint32_t{FM_ST_SYSTEM});
        uint8_t b[4];
        put_u32(b, 0, pns->handle);
        if (!send_msg(p->sock, TMNET_HEADER | NETIO_ATTACH, 0, nullptr) || !send_msg(p->sock, NETIO_ATTACH, 4, b) ||
            !recv_msg(p->sock, NETIO_ATTACH, 4, b)) {
            p->state = 2;
            return drop(FM_ST_SYSTEM);
        }
        ns->handle = get_u32(b, 0);
        if (ns->handle == 0) {
            status_blk sb;
            if (!recv_status(p->sock, NETIO_MSG_STATUS, &sb)) {
                p->state = 2;
                return drop(FM_ST_SYSTEM);
            }
            return drop(sb.status);
        }
        ns->state = NS_ATTACHED;
        ns->master = pns;
        ns->att_prev = pns->att_last;
        (pns->att_last != nullptr ? pns->att_last->att_next : pns->att_first) = ns;
        pns->att_last = ns;
        if (ps->state >= ST_STARTED)
            s->state = ST_STARTED;
    } else {
        ns->handle = net_open_remote(l, true);
        // A connection that could not be made leaves no server status.
        if (ns->handle == 0)
            return drop(f->last_status != 0 ? f->last_status : uint32_t{FM_ST_SYSTEM});
        ns->state = NS_OPENED;
        s->state = ST_UNOPENED;
    }
    ns->file = f;
    if (f->key_len != 0) {
        ns->key.assign(f->key_len, 0);
        point_key(a, ns);
    } else {
        a->rec_id_len = 0;
        a->rec_id_area = nullptr;
    }
    ns->prev = f->last;
    (f->last != nullptr ? f->last->next : f->first) = ns;
    f->last = ns;
    s->fms_path = ns;
    s->blk_size = static_cast<uint16_t>(sizeof(net_strm));
    return 1;
}

int net_open(arb* a, strm* s) {
    lfb* l = s->file;
    net_file* f = nfile(l);
    nlog(NETIO_LOG_CLIENT, "net_open( %s ) lfb_opt = %x\n", f != nullptr ? f->path.c_str() : "", l->opt);
    if ((l->opt & OF_DEFERRED) != 0) {
        l->opt &= ~OF_DEFERRED;
        return 1;
    }
    if (f == nullptr || nstrm(s) == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    if (f->netid_peer == 0) {
        f->netid_peer = net_open_remote(l, false);
        nlog(NETIO_LOG_CLIENT, "net_open() - netid_peer = 0x%08x\n", f->netid_peer);
        if (f->netid_peer == 0)
            return fail(a, f->last_status != 0 ? f->last_status : FM_ST_SYSTEM);
    }
    ++f->open_count;
    l->phys->open = 1;
    s->state = ST_STARTED;
    point_key(a, nstrm(s));
    return 1;
}

int net_create(arb* a, strm* s) {
    lfb* l = s->file;
    net_file* f = nfile(l);
    nlog(NETIO_LOG_CLIENT, "net_create( %s ) lfb_opt = %x\n", f != nullptr ? f->path.c_str() : "", l->opt);
    if (f == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    net_peer* p = net_get_peer(f);
    if (p->state != 1)
        return fail(a, f->last_status != 0 ? f->last_status : FM_ST_SYSTEM);
    uint8_t b[4];
    if (!send_fdb(p->sock, NETIO_CREATE, l, false, false) || !recv_msg(p->sock, NETIO_CREATE, 4, b)) {
        p->state = 2;
        return fail(a, FM_ST_SYSTEM);
    }
    const uint32_t answer = get_u32(b, 0);
    a->status = answer == 1 ? 0 : answer;
    if ((l->opt & OF_KEEP_OPEN) == 0)
        return answer == 1 || answer == FM_ST_EXISTS ? 1 : 0;
    if (answer != 1 && answer != FM_ST_EXISTS)
        return 0;
    const uint32_t keep = a->status;
    if (!net_open(a, s))
        return 0;
    a->status = keep;
    return 1;
}

// A simple request answered by a status block.
int simple_op(arb* a, strm* s, uint16_t code, const char* what) {
    net_strm* ns = nullptr;
    int sock = 0;
    if (!stream_sock(a, s, &ns, &sock))
        return 0;
    uint8_t b[netarb_rec::size];
    fill_netarb(b, ns, a);
    status_blk sb;
    if (!send_request(sock, code, b) ||
        !recv_status(sock, NETIO_MSG_STATUS, &sb))
        return broken(a, ns);
    if (!sb.ok) {
        nlog(NETIO_LOG_CLIENT, "   - failed %u\n", sb.status);
        (void)what;
        return fail(a, sb.status);
    }
    a->status = 0;
    return 1;
}

int net_close(arb* a, strm* s) {
    net_strm* ns = nstrm(s);
    if (ns == nullptr)
        return 1;
    net_file* f = ns->file;
    switch (ns->state) {
    case NS_ATTACHED:
        if (s->state < ST_STARTED && (ns->master == nullptr || ns->master->state == NS_CLOSED))
            return 1;
        nlog(NETIO_LOG_CLIENT, "net_detach( %s ) - detaching %p\n", f != nullptr ? f->path.c_str() : "",
             static_cast<void*>(ns));
        ns->state = NS_CLOSED;
        return simple_op(a, s, NETIO_DETACH, "detach");
    case NS_OPENED: {
        nlog(NETIO_LOG_CLIENT, "net_close( %s ) - closing peer 0x%08x mod = %x\n", f != nullptr ? f->path.c_str() : "",
             ns->handle, a->flags);
        ns->state = NS_CLOSED;
        for (net_strm* x = ns->att_first; x != nullptr; x = x->att_next)
            if (x->owner != nullptr)
                x->owner->state = ST_UNOPENED;
        if (f != nullptr && f->open_count > 0)
            --f->open_count;
        return simple_op(a, s, NETIO_CLOSE, "close");
    }
    default:
        return 1;
    }
}

int net_detach(arb* a, strm* s) {
    int ok = net_close(a, s);
    if (net_strm* ns = nstrm(s); ns != nullptr) {
        unlink_strm(ns);
        delete ns;
    }
    s->fms_path = nullptr;
    s->blk_size = 0;
    return ok;
}

// Whether the file is there: the server opens it (not deferred, so that
// its driver looks for the file) and closes it again at once; a file that
// is open already is there.
int net_locate(arb* a, strm* s) {
    lfb* l = s->file;
    net_file* f = nfile(l);
    if (f == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    if (f->netid_peer != 0)
        return 1;
    const uint32_t handle = net_open_remote(l, false);
    if (handle == 0)
        return fail(a, f->last_status != 0 ? f->last_status : uint32_t{FM_ST_SYSTEM});
    uint8_t b[netarb_rec::size] = {};
    put_u32(b, netarb_rec::handle, handle);
    status_blk sb;
    if (!send_request(f->peer->sock, NETIO_CLOSE, b) || !recv_status(f->peer->sock, NETIO_MSG_STATUS, &sb)) {
        f->peer->state = 2;
        return fail(a, FM_ST_SYSTEM);
    }
    a->status = 0;
    return 1;
}

int net_unsupported(arb* a, strm*) {
    la_sys_err("This operation not currently supported for VornNet", 0);
    return fail(a, FM_ST_SYSTEM);
}

int net_relocate(lfb* l, uint8_t*) {
    la_sys_err("RELOCATE not currently supported for VornNet", 0);
    l->status = FM_ST_SYSTEM;
    return 0;
}

int net_rename(lfb* target, lfb*, int) {
    la_sys_err("RENAME not currently supported for VornNet", 0);
    target->status = FM_ST_SYSTEM;
    return 0;
}

// Read and read next: the status block, then on success the record and the
// record id.
int read_answer(int sock, uint16_t code, arb* a, net_strm* ns, uint32_t asked) {
    status_blk sb;
    if (!recv_status(sock, NETIO_MSG_STATUS, &sb))
        return broken(a, ns);
    if (!sb.ok) {
        nlog(NETIO_LOG_CLIENT, "   - failed %u\n", sb.status);
        return fail(a, sb.status);
    }
    if (!recv_record(sock, code, a, ns, sb, asked))
        return 0;
    a->status = sb.status;
    return 1;
}

int net_read_like(arb* a, strm* s, uint16_t code) {
    net_strm* ns = nullptr;
    int sock = 0;
    if (!stream_sock(a, s, &ns, &sock))
        return 0;
    const pfb* p = s->file->phys;
    const char* path = ns->file->path.c_str();
    const char* name = code == NETIO_READ ? "net_read" : "net_start";
    if ((a->flags & AF_BY_RECID) != 0)
        nlog(NETIO_LOG_CLIENT, "%p - %s( %s ) ARB_REC_ID\n", static_cast<void*>(a), name, path);
    else
        nlog(NETIO_LOG_CLIENT, "%p - %s( %s ) %08x\n", static_cast<void*>(a), name, path, a->flags);
    uint8_t b[netarb_rec::size];
    fill_netarb(b, ns, a);
    const uint32_t asked = std::min<uint32_t>(p->rec_len, NETIO_BUF_SIZE);
    put_u32(b, netarb_rec::file_rec_len, asked);
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    uint8_t recno[4];
    position_data(a, ns, code == NETIO_READ, b, &data, &len, recno);
    if (len > NETIO_BUF_SIZE)
        return fail(a, FM_ST_KEY_LEN);
    if (!send_request(sock, code, b))
        return broken(a, ns);
    if (len != 0 && (data == nullptr || !send_msg(sock, code, static_cast<int>(len), data)))
        return broken(a, ns);
    if (code == NETIO_READ)
        return read_answer(sock, code, a, ns, asked);
    uint8_t ok = 0;
    if (!recv_msg(sock, code, 1, &ok))
        return broken(a, ns);
    if (ok != 1) {
        uint8_t st[4];
        if (!recv_msg(sock, MSG_STATUS, 4, st))
            return broken(a, ns);
        nlog(NETIO_LOG_CLIENT, "   - failed %u\n", get_u32(st, 0));
        return fail(a, get_u32(st, 0));
    }
    a->status = 0;
    return 1;
}

int net_read(arb* a, strm* s) { return net_read_like(a, s, NETIO_READ); }
int net_start(arb* a, strm* s) { return net_read_like(a, s, NETIO_START); }

int net_rdnxt(arb* a, strm* s) {
    net_strm* ns = nullptr;
    int sock = 0;
    if (!stream_sock(a, s, &ns, &sock))
        return 0;
    const pfb* p = s->file->phys;
    nlog(NETIO_LOG_CLIENT, "%p - net_rdnxt( %s ) %08x\n", static_cast<void*>(a), ns->file->path.c_str(), a->flags);
    uint8_t b[netarb_rec::size];
    fill_netarb(b, ns, a);
    const uint32_t asked = std::min<uint32_t>(a->rec_len == 0 && !p->var_len ? p->rec_len : a->rec_len, NETIO_BUF_SIZE);
    put_u32(b, netarb_rec::length, asked);
    if (!send_request(sock, NETIO_RDNXT, b))
        return broken(a, ns);
    return read_answer(sock, NETIO_RDNXT, a, ns, asked);
}

int net_put(arb* a, strm* s, uint16_t code) {
    net_strm* ns = nullptr;
    int sock = 0;
    if (!stream_sock(a, s, &ns, &sock))
        return 0;
    const pfb* p = s->file->phys;
    if (code == NETIO_WRITE)
        nlog(NETIO_LOG_CLIENT, "%p - net_write( %s ) %08x\n", static_cast<void*>(a), ns->file->path.c_str(),
             a->flags);
    uint8_t b[netarb_rec::size];
    fill_netarb(b, ns, a);
    const uint32_t len = p->var_len && a->data_len != 0 ? a->data_len : p->rec_len;
    if (code != NETIO_DEL && len > NETIO_BUF_SIZE)
        return fail(a, FM_ST_REC_LEN);
    put_u32(b, netarb_rec::length, std::min<uint32_t>(len, NETIO_BUF_SIZE));
    if (!send_request(sock, code, b))
        return broken(a, ns);
    if (code != NETIO_DEL && (a->rec == nullptr || !send_msg(sock, code, static_cast<int>(len), a->rec)))
        return broken(a, ns);
    status_blk sb;
    if (!recv_status(sock, NETIO_MSG_STATUS, &sb))
        return broken(a, ns);
    // A rewrite answers the current record id even when it failed, except
    // when the server did not know the handle.
    const bool id_follows =
        (code == NETIO_REWRITE && (sb.ok || sb.status != FM_ST_NO_STREAM)) || (code == NETIO_WRITE && sb.ok);
    if (id_follows && !ns->key.empty()) {
        if (!recv_msg(sock, MSG_STATUS, static_cast<int>(ns->key.size()), ns->key.data()))
            return broken(a, ns);
        point_key(a, ns);
    }
    if (!sb.ok) {
        nlog(NETIO_LOG_CLIENT, "   - failed %u\n", sb.status);
        return fail(a, sb.status);
    }
    a->status = sb.status;
    return 1;
}

int net_write(arb* a, strm* s) { return net_put(a, s, NETIO_WRITE); }
int net_rewrite(arb* a, strm* s) { return net_put(a, s, NETIO_REWRITE); }
int net_del(arb* a, strm* s) { return net_put(a, s, NETIO_DEL); }

int net_release(arb* a, strm* s) {
    net_strm* ns = nstrm(s);
    if (ns == nullptr)
        return fail(a, FM_ST_NO_STREAM);
    return simple_op(a, s, NETIO_RELEASE, "release");
}

// The driver vector of remote files.
const fms_vec net_vec = {
    FS_REMOTE,        // type
    net_ref,          // 1 fms_ref_id
    net_attach,       // 2 fms_get_id
    net_strm_init,    // 3 fms_strm
    net_create,       // 4 fms_create
    net_close,        // 5 fms_close
    nullptr,          // 6
    net_del,          // 7 fms_del
    net_detach,       // 8 fms_detach
    nullptr,          // 9
    net_unref,        // 10 fms_unref_id
    net_free,         // 11 fms_free_id
    net_locate,       // 12 fms_locate
    net_unsupported,  // 13 fms_nam
    net_open,         // 14 fms_open
    net_rdnxt,        // 15 fms_rdnxt
    net_read,         // 16 fms_read
    net_release,      // 17 fms_release
    net_relocate,     // 18 fms_relocate
    net_rename,       // 19 fms_rename
    net_rewrite,      // 20 fms_rewrite
    net_unsupported,  // 21 fms_scratch
    net_start,        // 22 fms_start
    net_write,        // 23 fms_write
    nullptr,          // 24
    nullptr,          // 25
    nullptr,          // 26
};

}  // namespace

int netio_init(const fms_vec** vec) {
    // A start forgets the files and connections of an earlier one (a
    // process forked from an engine starts again here): their file
    // manager blocks went with that start's pools.
    while (net_files != nullptr)
        free_file(net_files, false);
    for (net_peer* p : peers()) {
        if (p->sock > 0)
            ::close(p->sock);
        delete p;
    }
    peers().clear();
    // The log goes on across a new start (a forked engine keeps writing
    // its parent's log); a start whose environment names another log opens
    // that one.
    const char* log_path = std::getenv("VORN_NETIO_LOG");
    const std::string wanted = log_path != nullptr ? log_path : "";
    if (net_log != nullptr && wanted != net_log_path) {
        std::fclose(net_log);
        net_log = nullptr;
    }
    if (net_log == nullptr) {
        net_log = open_log(log_path);
        net_log_path = wanted;
    }
    net_log_mask = parse_number(std::getenv("VORN_NETIO_CODE"), 0xFFFFFFFF);
    *vec = &net_vec;
    return 1;
}

// ===========================================================================
// Server.
// ===========================================================================

namespace {

// A binary field of the records, converted when the byte orders differ.
struct net_cnv {
    uint16_t len = 0;
    uint8_t type = 0;
    uint16_t off = 0;
    std::string name;
};

enum : uint8_t { CNV_PLAIN = 1, CNV_STMT = 2, CNV_STRUCT = 3 };

// An open on the server: the received fdb with its keys, its request and
// the conversion of its records.
struct open_blk {
    uint8_t fdb_image[fdb_rec::size] = {};
    fdb f{};
    std::vector<kdb> keys;
    std::vector<std::vector<sdb>> segs;
    arb* req = nullptr;
    std::vector<net_cnv> cnv;
    uint8_t mode = CNV_PLAIN;
};

bool orders_differ() { return !(mark32[0] == 3 && mark32[1] == 2 && mark32[2] == 1 && mark32[3] == 0); }

void at16(uint8_t* rec, std::size_t len, std::size_t off, bool to_client) {
    if (off + 2 <= len)
        cv16_at(rec + off, to_client);
}
void at32(uint8_t* rec, std::size_t len, std::size_t off, bool to_client) {
    if (off + 4 <= len)
        cv32_at(rec + off, to_client);
}

// One binary field: numbers of 2 and 4 bytes, binary dates of 4 bytes, and
// a date and time pair of 8 bytes as two words.
void convert_field(const net_cnv& c, uint8_t* rec, std::size_t len, bool to_client) {
    if (c.type == 5) {
        if (c.len == 2)
            at16(rec, len, c.off, to_client);
        else if (c.len == 4)
            at32(rec, len, c.off, to_client);
    } else if (c.type == 6 || c.type == 7) {
        at32(rec, len, c.off, to_client);
        if (c.len == 8)
            at32(rec, len, c.off + 4u, to_client);
    }
}

// An operand reference: two words; the first is converted when the second
// is 0 (read in the server's order).
void convert_ref(uint8_t* rec, std::size_t len, std::size_t off, bool to_client) {
    if (off + 4 > len)
        return;
    if (!to_client)
        at16(rec, len, off + 2, to_client);
    const bool whole = get_u16(rec, off + 2) == 0;
    if (to_client)
        at16(rec, len, off + 2, to_client);
    if (whole)
        at16(rec, len, off, to_client);
}

void convert_stmt(uint8_t* rec, std::size_t len, bool to_client) {
    if (len < 86)
        return;
    uint8_t code_b[2] = {rec[84], rec[85]};
    if (!to_client)
        cv16_at(code_b, false);
    const uint16_t code = get_u16(to_client ? rec : code_b, to_client ? 84 : 0);
    static const std::vector<uint16_t> both = {3,  4,  5,  9,  10, 11, 16, 18, 20, 23, 24, 25, 27, 28, 38, 41, 46,
                                               48, 49, 50, 52, 56, 66, 69, 71, 72, 74, 78, 81, 82, 92, 93, 94, 95};
    static const std::vector<uint16_t> first = {12, 13, 31, 55, 61, 62, 63, 65, 70, 75};
    std::vector<std::size_t> refs;
    if (std::find(both.begin(), both.end(), code) != both.end())
        refs = {88, 118};
    else if (code == 77)
        refs = {118};
    else if (code == 6 || code == 30)
        refs = {100};
    else if (code == 7)
        refs = {88, 92, 96, 100};
    else if (std::find(first.begin(), first.end(), code) != first.end())
        refs = {88};
    else if (code == 57)
        refs = {88, 118, 122, 126};
    else if (code == 73)
        refs = {88, 92, 100, 104};
    for (std::size_t off : refs)
        convert_ref(rec, len, off, to_client);
}

// The positional conversion of a structure file's records, by the number
// of records sent since the last start.
void convert_struct(uint8_t* rec, std::size_t len, uint32_t nth, bool to_client) {
    if (nth == 0) {
        at32(rec, len, 0, to_client);
        at32(rec, len, 4, to_client);
    } else if (nth == 1) {
        at16(rec, len, 98, to_client);
        for (std::size_t off = 100; off <= 176; off += 4)
            at32(rec, len, off, to_client);
        for (std::size_t i = 0; i <= 16; ++i) {
            at16(rec, len, 198 + 2 * i, to_client);
            at32(rec, len, 232 + 4 * i, to_client);
        }
    } else {
        at32(rec, len, 0, to_client);
        for (std::size_t off : {50, 52, 54})
            at16(rec, len, off, to_client);
        for (std::size_t off = 64; off <= 88; off += 4)
            at32(rec, len, off, to_client);
        at16(rec, len, 300, to_client);
        at16(rec, len, 578, to_client);
    }
}

void convert_record(const open_blk* o, uint32_t nth, uint8_t* rec, std::size_t len, bool to_client) {
    if (!orders_differ() || rec == nullptr)
        return;
    if (o->mode == CNV_STRUCT) {
        convert_struct(rec, len, nth, to_client);
        return;
    }
    if (o->mode == CNV_STMT && to_client)
        convert_stmt(rec, len, to_client);
    for (const net_cnv& c : o->cnv)
        convert_field(c, rec, len, to_client);
    if (o->mode == CNV_STMT && !to_client)
        convert_stmt(rec, len, to_client);
}

// An explicit key, segment by segment, by the field found at each
// segment's offset.
void convert_key(const open_blk* o, uint8_t key_no, uint8_t* key, std::size_t len) {
    if (!orders_differ() || o->mode == CNV_STRUCT)
        return;
    const kdb* k = nullptr;
    for (const kdb& x : o->keys)
        if (x.key_no == key_no)
            k = &x;
    if (k == nullptr)
        return;
    std::size_t pos = 0;
    for (uint8_t i = 0; i < k->seg_count && pos < len; ++i) {
        const sdb& sg = k->segs[i];
        for (const net_cnv& c : o->cnv)
            if (c.off == sg.offset) {
                net_cnv at = c;
                at.off = static_cast<uint16_t>(pos);
                convert_field(at, key, len, false);
            }
        pos += sg.length;
    }
}

// Reads the file's structure file for its binary fields: the first record
// counts the INITIAL records (n) and the ELEMENT records behind the second
// record; the second and the n INITIAL records are skipped.
void build_cnv(open_blk* o) {
    const fdb& f = o->f;
    if (f.path_type == 2) {
        o->mode = CNV_STRUCT;
        return;
    }
    o->mode = std::memcmp(f.ap, "0AD", 3) == 0 && std::memcmp(f.name, "STMT    ", 8) == 0 ? CNV_STMT : CNV_PLAIN;
    fdb sf;
    INIT_FDB(&sf, FDB_KIND_DISK, 1016, 0, nullptr, 0);
    uint8_t ident[FDB_IDENT_LEN];
    fdb_ident(&f, ident);
    fdb_set_ident(&sf, ident);
    sf.path_type = 2;
    sf.kind = 1;
    sf.stamp[0] = f.stamp[0];
    sf.stamp[1] = f.stamp[1];
    if (FM_OPEN(&sf, com->sess_scope, OF_OPTIONAL, 15, 15) != 1)
        return;
    arb* a = sf.req;
    std::vector<uint8_t> rec(1016);
    a->rec = rec.data();
    a->rec_len = 1016;
    uint32_t initials = 0, elements = 0;
    for (uint32_t i = 0;; ++i) {
        a->flags = 0;
        if (!fm_rdnxt(a))
            break;
        if (i == 0) {
            initials = get_u32(rec.data(), 0);
            elements = get_u32(rec.data(), 4);
            continue;
        }
        if (i < 2 + initials)
            continue;
        if (i >= 2 + initials + elements)
            break;
        const uint8_t storage = rec[27];
        if (storage >= 2 && storage <= 5)
            continue;
        net_cnv c;
        c.len = get_u16(rec.data(), 52);
        c.type = rec[302];
        c.off = get_u16(rec.data(), 50);
        c.name = text_upto_blank(rec.data() + 5, 22);
        const uint16_t occ = get_u16(rec.data(), 54);
        for (uint16_t n = 0; n < std::max<uint16_t>(occ, 1) && o->cnv.size() < 4096; ++n) {
            net_cnv x = c;
            x.off = static_cast<uint16_t>(c.off + n * c.len);
            o->cnv.push_back(x);
        }
    }
    FM_CLOSE(a, 0);
}

// One remote handle: a request of this server.
struct arb_peer {
    open_blk* file = nullptr;
    arb* req = nullptr;
    uint32_t records = 0;  // records sent since the last start
    std::vector<uint8_t> key;  // explicit keys and record ids sent by the client
};

// The state of the one connection this process serves.  It is kept for
// the process (a connection that ends by an exit leaves nothing to free)
// and made anew when a connection starts.
struct server_state {
    int sock = -1;
    uint32_t next_handle = 1;
    std::map<uint32_t, arb_peer> handles;  // handles issued and not yet closed
    std::vector<std::unique_ptr<open_blk>> opens;
    uint8_t buf[NETIO_BUF_SIZE] = {};
};
server_state* srv = nullptr;

// Ends the connection (the process) on a framing that cannot be followed.
[[noreturn]] void bad_peer(const char* what) {
    tmnet_bad_peer(srv->sock, what);
    std::exit(-1);
}

void srecv(uint16_t type, int len, void* buf) {
    if (len < 0 || len > NETIO_BUF_SIZE)
        bad_peer("length beyond the buffer");
    if (!recv_msg(srv->sock, type, len, buf))
        std::exit(1);
}

// Receives the data that follows a request block: len bytes into the
// shared buffer.  Data that one message can carry but the buffer cannot
// hold is read and dropped, and the answer is false: the request is then
// refused with a status and the connection goes on.  A length that no
// message can carry breaks the framing.
bool recv_data(uint16_t type, uint32_t len) {
    if (len > static_cast<uint32_t>(TMNET_MAX_PAYLOAD))
        bad_peer("data length beyond any message");
    if (len <= static_cast<uint32_t>(NETIO_BUF_SIZE)) {
        if (len != 0)
            srecv(type, static_cast<int>(len), srv->buf);
        return true;
    }
    std::vector<uint8_t> dropped(len);
    if (!recv_msg(srv->sock, type, static_cast<int>(len), dropped.data()))
        std::exit(1);
    return false;
}

// A length that tells the room for a record the server sends back: never
// more than the shared buffer, where the record is read.
uint16_t room(uint32_t len) { return static_cast<uint16_t>(std::min<uint32_t>(len, NETIO_BUF_SIZE)); }

void ssend(uint16_t type, int len, const void* data) {
    if (!send_msg(srv->sock, type, len, data))
        std::exit(1);
}

void send_net_status(const arb* a, int ok, bool with_lengths) {
    uint8_t b[net_status_rec::size] = {};
    wr32(b, net_status_rec::status, a != nullptr ? a->status : FM_ST_NO_STREAM);
    if (with_lengths && a != nullptr) {
        wr32(b, net_status_rec::rec_len, a->rec_len);
        wr32(b, net_status_rec::data_len, a->data_len);
    }
    b[net_status_rec::result] = ok ? 1 : 0;
    ssend(NETIO_MSG_STATUS, net_status_rec::size, b);
}

// A request refused before any file call: its status, the server's
// request left as it was.
void send_refused(uint32_t status, bool with_lengths) {
    arb refused;
    refused.status = status;
    send_net_status(&refused, 0, with_lengths);
}

void send_bad_handle() {
    uint8_t b[net_status_rec::size] = {};
    wr32(b, net_status_rec::status, FM_ST_NO_STREAM);
    ssend(NETIO_MSG_STATUS, net_status_rec::size, b);
}

struct netarb_in {
    uint32_t handle, key_no, length, key_pos, file_rec_len, flags;
};

// Receives a netarb and finds its handle; null when the handle is not one
// this server issued and has not seen closed.
arb_peer* recv_netarb(uint16_t type, netarb_in* in) {
    uint8_t b[netarb_rec::size];
    srecv(type, netarb_rec::size, b);
    in->handle = get_u32(b, netarb_rec::handle);
    in->key_no = rd32(b, netarb_rec::key_no);
    in->length = rd32(b, netarb_rec::length);
    in->key_pos = rd32(b, netarb_rec::key_pos);
    in->file_rec_len = rd32(b, netarb_rec::file_rec_len);
    in->flags = rd32(b, netarb_rec::flags);
    nlog(NETIO_LOG_SERVER, "recv_netarb() - got netarb structure\n");
    auto it = srv->handles.find(in->handle);
    if (it == srv->handles.end())
        return nullptr;
    nlog(NETIO_LOG_SERVER, "recv_netarb() - arb_peer = %u\n", in->handle);
    return &it->second;
}

uint32_t issue(open_blk* o, arb* a) {
    const uint32_t h = srv->next_handle++;
    arb_peer& p = srv->handles[h];
    p.file = o;
    p.req = a;
    return h;
}

// Receives the fdb, its keys and segments of an open or a create, every
// one the counts announce.  The answer is 0 when the server can serve the
// file, else the status that refuses it: more keys or segments than the
// limits, a segment longer than a key or beyond the shared buffer, a
// fixed-length record longer than the shared buffer, or a structure file
// whose record is longer than the structure record (the file manager
// writes and reads a structure file through buffers of that length).
uint32_t recv_fdb(uint16_t code, open_blk* o) {
    srecv(code, fdb_rec::size, o->fdb_image);
    uint8_t* r = o->fdb_image;
    fdb& f = o->f;
    f = fm_fdb_template;
    fdb_load(r, f);
    f.hint = rd32(r, fdb_rec::hint);
    f.rec_len = rd16(r, fdb_rec::rec_len);
    f.open_flags = rd32(r, fdb_rec::open_flags);
    f.stamp[0] = rd32(r, fdb_rec::stamp);
    f.stamp[1] = rd32(r, fdb_rec::stamp + 4);
    f.req = nullptr;
    f.status = f.detail = 0;
    nlog(NETIO_LOG_SERVER, "got fdb - %*.*s\n", 8, 8, f.name);
    uint32_t refused = 0;
    auto refuse = [&](uint32_t st) {
        if (refused == 0)
            refused = st;
    };
    if (f.key_count > NETIO_MAX_KEYS)
        refuse(FM_ST_KEY_COUNT);
    if ((f.var_len == 0 && f.rec_len > NETIO_BUF_SIZE) || (f.path_type == 2 && f.rec_len > FM_STRUCT_REC_LEN))
        refuse(FM_ST_REC_LEN);
    nlog(NETIO_LOG_SERVER, "waiting for %d kdb's\n", f.key_count);
    o->keys.assign(f.key_count, kdb{});
    o->segs.assign(f.key_count, {});
    for (uint8_t i = 0; i < f.key_count; ++i) {
        uint8_t kr[kdb_rec::size];
        srecv(code, kdb_rec::size, kr);
        kdb& k = o->keys[i];
        kdb_load(kr, k);
        if (k.seg_count > NETIO_MAX_SEGS || k.seg_count == 0)
            refuse(FM_ST_SEG_COUNT);
        nlog(NETIO_LOG_SERVER, "got kdb %d, waiting for %d sdb's\n", i, k.seg_count);
        o->segs[i].assign(k.seg_count, sdb{});
        for (uint8_t j = 0; j < k.seg_count; ++j) {
            uint8_t sr[sdb_rec::size];
            srecv(code, sdb_rec::size, sr);
            sdb& s = o->segs[i][j];
            sdb_load(sr, s);
            s.field_no = rd16(sr, sdb_rec::field_no);
            s.offset = rd16(sr, sdb_rec::offset);
            s.length = rd16(sr, sdb_rec::length);
            if (s.length > NETIO_MAX_KEY_LEN || s.offset + s.length > NETIO_BUF_SIZE)
                refuse(FM_ST_SEGMENT);
            nlog(NETIO_LOG_SERVER, " got sdb %d\n", j);
        }
        k.segs = o->segs[i].data();
    }
    f.keys = f.key_count > 0 ? o->keys.data() : nullptr;
    f.open_flags |= OF_OPTIONAL;
    if (refused != 0)
        nlog(NETIO_LOG_SERVER, "fdb refused - %u\n", refused);
    return refused;
}

// The identity of a file named by a client must stay inside the server's
// tree: its parts are path components.
bool identity_ok(const fdb& f) {
    auto part = [](const char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (c == '/' || c < 0x20 || c == 0x7F)
                return false;
        }
        return std::memcmp(p, "..", std::min<std::size_t>(n, 2)) != 0 || n < 2;
    };
    return part(f.ap, 3) && part(f.ver, 2) && part(f.name, 8) && part(f.db, 3) && part(f.src_ap, 3) &&
           part(f.src_ver, 2);
}

void do_open() {
    nlog(NETIO_LOG_SERVER, "MSG_OPEN\n");
    auto owned = std::make_unique<open_blk>();
    open_blk* o = owned.get();
    uint32_t refused = recv_fdb(NETIO_OPEN, o);
    uint8_t b[4] = {};
    if (refused == 0 && !identity_ok(o->f))
        refused = FM_ST_SYSTEM;
    if (refused != 0) {
        wr32(b, 0, 0);
        ssend(NETIO_OPEN, 4, b);
        wr32(b, 0, refused);
        ssend(NETIO_OPEN, 4, b);
        return;
    }
    if (!fm__open(&o->f, com->sess_scope)) {
        nlog(NETIO_LOG_SERVER, "fm__open() failed - %u\n", o->f.status);
        ssend(NETIO_OPEN, 4, b);
        wr32(b, 0, o->f.status);
        ssend(NETIO_OPEN, 4, b);
        return;
    }
    o->req = o->f.req;
    srv->opens.push_back(std::move(owned));
    if (orders_differ())
        build_cnv(o);
    const uint32_t h = issue(o, o->req);
    nlog(NETIO_LOG_SERVER, "fm__open() returned success, sending %u as peer\n", h);
    put_u32(b, 0, h);
    ssend(NETIO_OPEN, 4, b);
    uint8_t kl[2];
    wr16(kl, 0, o->req->rec_id_len);
    ssend(NETIO_OPEN, 2, kl);
}

void do_create() {
    open_blk o;
    uint32_t answer = recv_fdb(NETIO_CREATE, &o);
    if (answer == 0 && !identity_ok(o.f))
        answer = FM_ST_SYSTEM;
    if (answer == 0) {
        if (fm__create(&o.f, com->sess_scope)) {
            answer = o.f.status == FM_ST_EXISTS ? uint32_t{FM_ST_EXISTS} : 1u;
            if (o.f.req != nullptr)
                fm__close(o.f.req);
        } else {
            answer = o.f.status;
        }
    }
    uint8_t b[4];
    wr32(b, 0, answer);
    ssend(NETIO_CREATE, 4, b);
}

void do_attach() {
    uint8_t b[4];
    srecv(NETIO_ATTACH, 4, b);
    const uint32_t h = get_u32(b, 0);
    auto it = srv->handles.find(h);
    if (it == srv->handles.end()) {
        put_u32(b, 0, 0);
        ssend(NETIO_ATTACH, 4, b);
        send_bad_handle();
        return;
    }
    arb_peer& p = it->second;
    fm_attach_desc d = fm_fad;
    arb* n = FM_ATTACH(p.req, &d, com->sess_scope);
    if (n == nullptr) {
        put_u32(b, 0, 0);
        ssend(NETIO_ATTACH, 4, b);
        send_net_status(p.req, 0, false);
        return;
    }
    put_u32(b, 0, issue(p.file, n));
    ssend(NETIO_ATTACH, 4, b);
}

// Where the record id, explicit key or record image of a read or a start
// goes.
void place_position(arb_peer* p, const netarb_in& in, uint8_t* data, bool read_org) {
    arb* a = p->req;
    a->key_end = nullptr;
    if ((in.flags & AF_BY_RECID) != 0) {
        if (a->rec_id_area != nullptr && a->rec_id_len == in.length)
            std::memcpy(a->rec_id_area, data, in.length);
        else {
            p->key.assign(data, data + in.length);
            a->rec_id_area = p->key.data();
            a->rec_id_len = static_cast<uint16_t>(in.length);
        }
        return;
    }
    const bool keyed = !read_org || p->file->f.org == FDB_ORG_KEYED;
    if (!keyed) {
        if (in.length >= 4)
            a->rec_no = rd32(data, 0);
        return;
    }
    if ((in.flags & AF_FIRST) != 0)
        return;
    if ((in.flags & AF_EXPLICIT_KEY) != 0) {
        p->key.assign(data, data + in.length);
        convert_key(p->file, static_cast<uint8_t>(in.key_no), p->key.data(), p->key.size());
        a->key = p->key.data();
        a->key_len = static_cast<uint16_t>(in.length);
        return;
    }
    convert_record(p->file, p->records, data, in.length, false);
    a->rec = data;
    if (in.key_pos != 0 && in.key_pos < in.length)
        a->key_end = data + in.key_pos;
}

void do_start() {
    netarb_in in{};
    arb_peer* p = recv_netarb(NETIO_START, &in);
    const bool held = recv_data(NETIO_START, in.length);
    uint8_t ok = 0, st[4];
    if (p == nullptr || !held) {
        ssend(NETIO_START, 1, &ok);
        wr32(st, 0, p == nullptr ? uint32_t{FM_ST_NO_STREAM} : uint32_t{FM_ST_KEY_LEN});
        ssend(MSG_STATUS, 4, st);
        return;
    }
    arb* a = p->req;
    a->key_no = static_cast<uint8_t>(in.key_no);
    a->flags = in.flags;
    if (in.length != 0) {
        a->rec_len = static_cast<uint16_t>(in.length);
        place_position(p, in, srv->buf, false);
    }
    ok = fm_start(a) ? 1 : 0;
    p->records = 0;
    nlog(NETIO_LOG_SERVER, "msg_start(%u) - fm_start() returned %d(%u)\n", in.handle, ok, a->status);
    ssend(NETIO_START, 1, &ok);
    if (!ok) {
        wr32(st, 0, a->status);
        ssend(MSG_STATUS, 4, st);
    }
}

void send_record(uint16_t code, arb_peer* p, int ok) {
    arb* a = p->req;
    send_net_status(a, ok, true);
    if (!ok)
        return;
    ++p->records;
    const uint32_t n = p->file->f.var_len ? a->data_len : a->rec_len;
    convert_record(p->file, p->records - 1, a->rec, n, true);
    ssend(code, static_cast<int>(n), a->rec);
    if (a->rec_id_len != 0)
        ssend(code, a->rec_id_len, a->rec_id_area);
}

void do_read() {
    netarb_in in{};
    arb_peer* p = recv_netarb(NETIO_READ, &in);
    const bool held = recv_data(NETIO_READ, in.length);
    if (p == nullptr) {
        send_bad_handle();
        return;
    }
    if (!held) {
        send_refused(FM_ST_KEY_LEN, true);
        return;
    }
    arb* a = p->req;
    a->key_no = static_cast<uint8_t>(in.key_no);
    a->flags = in.flags;
    if ((in.flags & AF_FAST) == 0) {
        a->rec_len = room(in.file_rec_len);
        a->rec = srv->buf;
    }
    if (in.length != 0)
        place_position(p, in, srv->buf, true);
    const int ok = fm_read(a);
    nlog(NETIO_LOG_SERVER, "msg_read(%u) - fm_read() returned %d(%u)\n", in.handle, ok, a->status);
    send_record(NETIO_READ, p, ok);
}

void do_rdnxt() {
    netarb_in in{};
    arb_peer* p = recv_netarb(NETIO_RDNXT, &in);
    if (p == nullptr) {
        send_bad_handle();
        return;
    }
    arb* a = p->req;
    if ((a->flags & AF_FAST) == 0) {
        a->rec = srv->buf;
        a->rec_len = room(in.length);
    }
    a->key_no = static_cast<uint8_t>(in.key_no);
    a->flags = in.flags;
    const int ok = fm_rdnxt(a);
    nlog(NETIO_LOG_SERVER, "msg_rdnxt(%u) - fm_rdnxt() returned %d(%u)\n", in.handle, ok, a->status);
    send_record(NETIO_RDNXT, p, ok);
}

void do_put(uint16_t code) {
    netarb_in in{};
    arb_peer* p = recv_netarb(code, &in);
    // A delete sends no record: its length is only the record's room.
    const bool held = code == NETIO_DEL || recv_data(code, in.length);
    if (p == nullptr) {
        // No record id follows this answer: the handle names no request
        // whose record-id length is known.
        send_bad_handle();
        return;
    }
    arb* a = p->req;
    if (!held) {
        // A rewrite's answer always carries the current record id.
        send_refused(FM_ST_REC_LEN, false);
        if (code == NETIO_REWRITE && a->rec_id_len != 0)
            ssend(MSG_STATUS, a->rec_id_len, a->rec_id_area);
        return;
    }
    a->flags = in.flags;
    a->rec = srv->buf;
    a->rec_len = room(in.length);
    a->data_len = a->rec_len;
    if (code != NETIO_DEL)
        convert_record(p->file, 2, srv->buf, in.length, false);
    int ok;
    if (code == NETIO_WRITE)
        ok = fm_write(a);
    else if (code == NETIO_REWRITE)
        ok = fm_rewrite(a);
    else
        ok = fm_del(a);
    nlog(NETIO_LOG_SERVER, "msg_%s(%u) - returned %d(%u)\n",
         code == NETIO_WRITE ? "write" : code == NETIO_REWRITE ? "rewrite" : "del", in.handle, ok, a->status);
    send_net_status(a, ok, false);
    if ((code == NETIO_REWRITE || (code == NETIO_WRITE && ok)) && a->rec_id_len != 0)
        ssend(MSG_STATUS, a->rec_id_len, a->rec_id_area);
}

void forget_file(open_blk* o) {
    for (auto it = srv->handles.begin(); it != srv->handles.end();)
        it = it->second.file == o ? srv->handles.erase(it) : std::next(it);
    for (auto it = srv->opens.begin(); it != srv->opens.end(); ++it)
        if (it->get() == o) {
            srv->opens.erase(it);
            break;
        }
}

void do_end(uint16_t code) {
    netarb_in in{};
    arb_peer* p = recv_netarb(code, &in);
    if (p == nullptr) {
        send_bad_handle();
        return;
    }
    arb* a = p->req;
    a->flags = in.flags;
    int ok;
    if (code == NETIO_RELEASE) {
        ok = fm_release(a);
        send_net_status(a, ok, false);
        return;
    }
    if (code == NETIO_DETACH) {
        // A detach that succeeds frees the request.
        ok = fm_detach(a);
        arb tmp;
        tmp.status = ok ? 0 : a->status;
        srv->handles.erase(in.handle);
        send_net_status(&tmp, ok, false);
        return;
    }
    // A close ends the logical file with every request attached to it.
    open_blk* o = p->file;
    if (o->req == a) {
        ok = fm__close(a);
        arb tmp;
        tmp.status = ok ? 0 : a->status;
        forget_file(o);
        send_net_status(&tmp, ok, false);
        return;
    }
    ok = fm_detach(a);
    arb tmp;
    tmp.status = ok ? 0 : a->status;
    srv->handles.erase(in.handle);
    send_net_status(&tmp, ok, false);
}

bool marker_ok16(const uint8_t* m) { return (m[0] == 0 && m[1] == 1) || (m[0] == 1 && m[1] == 0); }
bool marker_ok32(const uint8_t* m) {
    bool seen[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (m[i] > 3 || seen[m[i]])
            return false;
        seen[m[i]] = true;
    }
    return true;
}

}  // namespace

int netio_serve(int sock) {
    tmnet.role = TMNET_ROLE_NET_SERVER;
    tmnet_open_log();
    if (net_log != nullptr) {
        std::fclose(net_log);
        net_log = nullptr;
    }
    net_log = open_log(std::getenv("VORN_NETIO_SERVER"));
    net_log_mask = 0xFFFFFFFF;
    server_side = true;
    use_prefix = false;
    static std::unique_ptr<server_state> state;
    state = std::make_unique<server_state>();
    srv = state.get();
    srv->sock = sock;
    nlog(NETIO_LOG_SERVER, "netio_serve() called\n");
    if (std::getenv("VORN_NET_DELAY") == nullptr) {
        int one = 1;
        const int r = ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        nlog(NETIO_LOG_SERVER, "setsockopt(TCP_NODELAY) returned %d(%d)\n", r, r == 0 ? 0 : errno);
    }
    const uint8_t hello[2] = {0, TMNET_VERSION};
    ssend(MSG_STATUS, 2, hello);
    uint8_t m16[2], m32[4], pause = 0, word[4];
    srecv(NETIO_MSG_MARK, 2, m16);
    srecv(NETIO_MSG_MARK, 4, m32);
    if (!marker_ok16(m16) || !marker_ok32(m32))
        bad_peer("byte-order markers");
    std::memcpy(mark16, m16, 2);
    std::memcpy(mark32, m32, 4);
    srecv(NETIO_MSG_PAUSE, 1, &pause);
    if (pause != 0)
        ::sleep(pause);
    srecv(NETIO_MSG_OPT, 4, word);
    net_log_mask = rd32(word, 0);
    srecv(NETIO_MSG_OPT, 4, word);
    const uint32_t options = rd32(word, 0);
    nlog(NETIO_LOG_SERVER, "netio_serve() - endian_2 = %04x, endian_4 = %08x\n", get_u16(m16, 0), get_u32(m32, 0));
    use_prefix = (options & 1) != 0;
    com->detached = 1;

    for (;;) {
        uint8_t type = 0;
        if (!recv_msg(sock, TMNET_HEADER | MSG_ANY, 0, &type))
            break;
        nlog(NETIO_LOG_SERVER, "got function %d\n", type);
        switch (type) {
        case NETIO_ATTACH: do_attach(); break;
        case NETIO_START: do_start(); break;
        case NETIO_OPEN: do_open(); break;
        case NETIO_RDNXT: do_rdnxt(); break;
        case NETIO_CLOSE: do_end(NETIO_CLOSE); break;
        case NETIO_WRITE: do_put(NETIO_WRITE); break;
        case NETIO_RELEASE: do_end(NETIO_RELEASE); break;
        case NETIO_DETACH: do_end(NETIO_DETACH); break;
        case NETIO_DEL: do_put(NETIO_DEL); break;
        case NETIO_REWRITE: do_put(NETIO_REWRITE); break;
        case NETIO_READ: do_read(); break;
        case NETIO_CREATE: do_create(); break;
        default: break;
        }
    }
    return 1;
}
