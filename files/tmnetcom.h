// The network message layer, shared by the engine and the login daemon.
//
// Messages travel over a connected TCP socket either as header messages (an
// 8-byte header, then the payload) or as raw records whose size both sides
// know.  The layer's state (role, log, switches, buffer pool) belongs to the
// process; the socket is an argument of every call.  The same source,
// files/tmnetcom.cpp, is compiled into the engine and into vornd, so it
// depends on nothing of the engine but the byte accessors.  It sits on the
// floor of the files because the remote file client and server use it; the
// terminal and the daemon above reach it through present/tmnet.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/bytes.h"
#include "foundation/types.h"

// The 8-byte header of a header message.
namespace tmnet_hdr {
constexpr Field length{0, 4};   // u32 big-endian payload length
constexpr Field type{4, 1};     // low 8 bits of the message type
constexpr Field reserved{5, 3}; // zeros when sent, not read
constexpr std::size_t size = 8;
}  // namespace tmnet_hdr
static_assert(fields_fit(tmnet_hdr::size, {tmnet_hdr::length, tmnet_hdr::type, tmnet_hdr::reserved}));

// Message types (the low 12 bits of the type argument).
constexpr uint16_t TMNET_HEADER = 0x8000;  // the message is framed with a header
constexpr uint16_t TMNET_TYPE_MASK = 0x0FFF;
enum : uint16_t {
    MSG_CONT = 0,         // raw continuation records, never framed
    MSG_LOGIN = 2,
    MSG_STATUS = 3,
    MSG_ANY = 4,          // receive only: whatever type comes next
    MSG_INIT = 10,
    MSG_SHOW = 12,
    MSG_FINISH = 14,
    MSG_ATTACH = 17,
    MSG_KEYMAP = 19,
    MSG_UPDATE_SCREEN = 21,
    MSG_UPDATE_ATTR = 22,
    MSG_GET_OPTION = 23,
    MSG_REMAP = 24,
    MSG_PING = 25,
    MSG_LOAD_URL = 26,
    MSG_UPDATE_XATTR = 27,
    MSG_OPTION_REC = 34,
    MSG_PAIR = 40,
    MSG_ARGUMENT = 45,
    MSG_FEATURES = 68,
    MSG_PROCESS_ID = 69,
};

// The longest payload one transfer carries: lengths are 16-bit signed in
// writen and readn, and larger data is split by the callers.
constexpr int TMNET_MAX_PAYLOAD = 32767;
constexpr uint8_t TMNET_VERSION = 4;

// Role of the process; chooses the log suffix and what a failed socket
// transfer does (every role but the remote file client ends the process).
enum : uint8_t {
    TMNET_ROLE_SERVER = 0,      // engine serving a remote graphical client
    TMNET_ROLE_CLIENT = 1,      // the engine as a character client
    TMNET_ROLE_DAEMON = 2,      // vornd
    TMNET_ROLE_NET_SERVER = 3,  // remote file server
    TMNET_ROLE_NET_CLIENT = 4,  // remote file client
};

// Log classes.
constexpr uint32_t TMNET_INFO = 0x01;
constexpr uint32_t TMNET_ERROR = 0x02;
constexpr uint32_t TMNET_DUMP = 0x04;
constexpr uint32_t TMNET_STAMP_EVERY = 0x10;
constexpr uint32_t TMNET_PID_PREFIX = 0x20;
constexpr uint32_t TMNET_DEFAULT_MASK = 0xFFFFFFCF;

constexpr int TMNET_BUFFERS = 30;

// The 331-byte login record that opens every connection to the daemon.
namespace tmnet_login {
constexpr Field user{0, 21};       // NUL-terminated
constexpr Field password{21, 52};  // clear text, NUL-terminated
constexpr Field keymap{73, 1};     // non-zero: define a new key map
constexpr Field command{74, 11};   // "-fms_server" for a file-service connection
constexpr Field ap{74, 3};
constexpr Field db{77, 3};
constexpr Field ptype{80, 10};
constexpr Field pname{90, 30};
constexpr std::size_t size = 331;
}  // namespace tmnet_login
static_assert(fields_fit(tmnet_login::size,
                         {tmnet_login::user, tmnet_login::password, tmnet_login::keymap,
                          tmnet_login::command, tmnet_login::ap, tmnet_login::db,
                          tmnet_login::ptype, tmnet_login::pname}));

// The call-backs a remote client may send while the engine waits for a
// header message.  One slot per call-back type; each handler reads its own
// body from the socket and answers with its own sends.
using tmnet_cb_fn = void (*)(int sock);
struct tmnet_cb_vec {
    tmnet_cb_fn get_opt;       // 23 option by name or number
    tmnet_cb_fn ie_list_a;     // 28 image-editor list
    tmnet_cb_fn ie_list_b;     // 29 image-editor list
    tmnet_cb_fn ie_list_c;     // 49 image-editor list
    tmnet_cb_fn ie_f;          // 70 image-editor request
    tmnet_cb_fn ie_l;          // 76 image-editor request
    tmnet_cb_fn ie_m;          // 77 image-editor request
    tmnet_cb_fn ie_n;          // 78 image-editor request
    tmnet_cb_fn get_tokens;    // 79 token values of a group
    tmnet_cb_fn ie_r;          // 82 image-editor attribute text
    tmnet_cb_fn get_resource;  // 83 resource data
    tmnet_cb_fn format_date;   // 84 date formatting
};

// The handler of a call-back type, or null when the type is no call-back.
tmnet_cb_fn tmnet_callback(const tmnet_cb_vec& vec, uint8_t type);

// Table whose handlers do nothing: the daemon answers no call-back.
extern const tmnet_cb_vec tmnet_no_callbacks;

// Process-wide state of the layer.
struct tmnet_state {
    uint8_t role = TMNET_ROLE_SERVER;
    std::FILE* log = nullptr;
    uint32_t log_mask = 0;
    uint8_t headers = 0;          // VORN_NET_HEADERS is set
    int32_t recv_timeout = -1;    // seconds, next tmnet_recv_msg only
    uint8_t remote_version = 0;
    uint32_t log_lines = 0;
    uint32_t reply_timeout = 10;  // minutes to wait for a ping reply
    uint32_t server_features = 0x000FFFFF;
    uint32_t client_features = 4;
    uint32_t common_features = 0;
    std::string peer_addr;        // empty: none
    std::string peer_host;        // empty: none
    std::string peer_display;
    const tmnet_cb_vec* callbacks = &tmnet_no_callbacks;
};
extern tmnet_state tmnet;

// Opens the log and empties the buffer pool; called once by each role's
// start-up after the role is set.
void tmnet_init();
// Opens the log named by VORN_NET_LOG (ends the process with 1 when it
// cannot be opened) and reads VORN_NET_HEADERS.
void tmnet_open_log();
// Installs the call-back handlers that tmnet_recv_msg serves.
void tmnet_set_callbacks(const tmnet_cb_vec* vec);

void tmnet_log(uint32_t cls, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tmnet_hex_dump(uint32_t cls, const void* data, int len, const char* label);

// Exact transfers of len bytes (0 to 32767).  A failure ends the process
// with -1, except in the remote file client, where the result is 0.
// readn's time-out is in seconds (-1 none); a time-out answers 0.
int writen(int sock, int len, const void* data);
int readn(int sock, int len, void* data, int timeout);

// One message; 1 on success, 0 on failure.
int tmnet_send_msg(int sock, uint16_t type, int len, const void* data);
int tmnet_recv_msg(int sock, uint16_t type, int len, void* buf);

// A peer that broke the framing (a length or count that does not fit what
// was asked): logs the text and ends that connection, which is the process
// in every role but the remote file client (there the socket is shut down
// and the caller's transfer answers 0).
void tmnet_bad_peer(int sock, const char* what);

// PAIR record (type 40): two u32 in network order on the wire.
int tmnet_send_pair(int sock, const uint32_t pair[2]);
int tmnet_recv_pair(int sock, uint32_t pair[2]);

// Scratch buffers reused for the life of the process.
void* alloc_buffer(std::size_t size);
void free_buffer(void* buf);

// Finds the peer's address and name; name_out (optional) gets the display
// name, which stays valid until the next call.
void tmnet_peer_name(int sock, len_buf* name_out);

// Opens a TCP connection to host (name or dotted address) and port; the
// socket, or 0 on failure.
int conn_to_host(const char* host, uint16_t port);

// Run-length packing.  A stream is a sequence of blocks, each opening with
// a control element of the data's width: 0 to 127 copies the next c + 1
// elements, 128 to 255 repeats the next element c - 127 times.  Packing
// works in place: data must have room for tmnet_rle_bound(count) elements.
// The result is the packed length in bytes; 2- and 4-byte output is
// big-endian.
constexpr std::size_t tmnet_rle_bound(std::size_t n) { return n + (n + 127) / 128; }
int tmnet_pack_bytes(void* data, int16_t count);
int tmnet_pack_shorts(void* data, int16_t count);
int tmnet_pack_longs(void* data, int16_t count);
// Unpacking into at most `room` elements (host order): the number of
// elements written, or -1 when the stream is malformed or would overrun
// the output.
int tmnet_unpack_bytes(const void* packed, void* out, int packed_len, std::size_t room);
int tmnet_unpack_shorts(const void* packed, void* out, int packed_len, std::size_t room);
int tmnet_unpack_longs(const void* packed, void* out, int packed_len, std::size_t room);

// Attribute-token cursor over a writable NUL-terminated text of pairs
// "@key=value".
struct tmnet_token {
    char* pos = nullptr;
    char* key = nullptr;
    char* value = nullptr;
};
int tmnet_get_token(tmnet_token* cur);
