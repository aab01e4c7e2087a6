// The server side for a remote graphical client.
//
// The call-backs that a client sends while the engine waits for a header
// message are dispatched by the message layer through tmnet_srv_callbacks.
// Until the services behind them exist (options, tokens, resources, dates
// of fields, the image editor), each handler reads its whole body, so the
// framing stays in step, and answers what the real handler answers when
// nothing is found: the option record unchanged, a token group without
// values, a resource that is not there (state and length 0), a date for a
// position without a field (an empty text), and for the image editor's
// call-backs nothing, as with no editor active.
#include <cstdio>
#include <cstring>

#include "present/tmnet.h"
#include "present/wm.h"

namespace {

// Body sizes of the call-backs, as the client sends them.
constexpr int OPT_REC = 132;
constexpr int TOKEN_REQ = 12;
constexpr int RES_REQ = 24;
constexpr int RES_ANS = 20;
constexpr int DATE_REQ = 18;
constexpr int ATTR_TEXT_MAX = 255;

void read_body(int sock, uint16_t type, int len) {
    uint8_t body[64];
    tmnet_recv_msg(sock, type, len, body);
}

void srv_get_opt(int sock) {
    uint8_t rec[OPT_REC];
    if (!tmnet_recv_msg(sock, MSG_OPTION_REC, OPT_REC, rec))
        return;
    tmnet_send_msg(sock, MSG_OPTION_REC, OPT_REC, rec);
}

void srv_ie_list_a(int) {}
void srv_ie_list_b(int sock) { read_body(sock, 29, 3); }
void srv_ie_list_c(int sock) { read_body(sock, 49, 11); }
void srv_ie_f(int sock) { read_body(sock, 51, 27); }
void srv_ie_l(int sock) { read_body(sock, 52, 4); }
void srv_ie_m(int sock) { read_body(sock, 53, 6); }
void srv_ie_n(int sock) { read_body(sock, 54, 5); }

void srv_get_tokens(int sock) {
    uint8_t req[TOKEN_REQ];
    if (!tmnet_recv_msg(sock, 79, TOKEN_REQ, req))
        return;
    uint8_t counts[8] = {};
    tmnet_send_msg(sock, 79, TOKEN_REQ, req);
    tmnet_send_msg(sock, MSG_CONT, sizeof counts, counts);
}

void srv_ie_r(int sock) {
    uint8_t lenrec[4];
    if (!tmnet_recv_msg(sock, 82, sizeof lenrec, lenrec))
        return;
    const uint32_t n = get_u32be(lenrec, 0);
    if (n > ATTR_TEXT_MAX) {
        tmnet_bad_peer(sock, "attribute text longer than 255 bytes");
        return;
    }
    char text[ATTR_TEXT_MAX + 1] = {};
    if (n > 0)
        tmnet_recv_msg(sock, 82, static_cast<int>(n), text);
}

void srv_get_resource(int sock) {
    uint8_t req[RES_REQ];
    if (!tmnet_recv_msg(sock, 83, RES_REQ, req))
        return;
    uint8_t ans[RES_ANS] = {};
    std::memcpy(ans, req, 14);  // identity and the request's state
    ans[15] = 2;
    tmnet_send_msg(sock, 83, RES_ANS, ans);
}

void srv_format_date(int sock) {
    uint8_t req[DATE_REQ];
    if (!tmnet_recv_msg(sock, MSG_CONT, DATE_REQ, req))
        return;
    uint8_t ans[4] = {req[0], req[1], 0, 0};
    tmnet_send_msg(sock, TMNET_HEADER | 85, sizeof ans, ans);
}

}  // namespace

const tmnet_cb_vec tmnet_srv_callbacks = {
    srv_get_opt,       // 23
    srv_ie_list_a,     // 28
    srv_ie_list_b,     // 29
    srv_ie_list_c,     // 49
    srv_ie_f,          // 70
    srv_ie_l,          // 76
    srv_ie_m,          // 77
    srv_ie_n,          // 78
    srv_get_tokens,    // 79
    srv_ie_r,          // 82
    srv_get_resource,  // 83
    srv_format_date,   // 84
};

void srv_recv_keymap() {
    std::fprintf(stderr, "vorn: key maps cannot be received from a client in this build\n");
}

// No client can be reached yet: a ping is never answered.
int tmnet_srv_ping() { return 0; }
