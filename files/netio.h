// Remote files: the message layout shared by the client driver and the
// server of file system 7, and the message calls both sides use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/bytes.h"

// Function codes of the requests (the type of the header that opens each
// request is 0x8000 plus the code).
enum : uint16_t {
    NETIO_ATTACH = 1,
    NETIO_START = 2,
    NETIO_OPEN = 4,
    NETIO_RDNXT = 5,
    NETIO_CLOSE = 6,
    NETIO_WRITE = 7,
    NETIO_RELEASE = 8,
    NETIO_DETACH = 9,
    NETIO_DEL = 10,
    NETIO_REWRITE = 11,
    NETIO_READ = 12,
    NETIO_CREATE = 17,
};
// Labels of the handshake and answer records.
enum : uint16_t { NETIO_MSG_MARK = 13, NETIO_MSG_STATUS = 15, NETIO_MSG_PAUSE = 16, NETIO_MSG_OPT = 18 };

// Log classes.
constexpr uint32_t NETIO_LOG_SERVER = 0x1;
constexpr uint32_t NETIO_LOG_CLIENT = 0x2;
constexpr uint32_t NETIO_LOG_TIMING = 0x8;

// Limits of what a peer may send.
constexpr int NETIO_BUF_SIZE = 16384;  // the server's shared record buffer
constexpr uint16_t NETIO_MAX_KEYS = 16;
constexpr uint8_t NETIO_MAX_SEGS = 16;
constexpr uint16_t NETIO_MAX_KEY_LEN = 256;
constexpr uint16_t NETIO_MAX_RECID = 256;

// Request block (28 bytes).
namespace netarb_rec {
constexpr std::size_t handle = 0;        // u32 remote handle
constexpr std::size_t key_no = 4;        // i32 key number
constexpr std::size_t length = 8;        // u32 data length, or the record length
constexpr std::size_t key_pos = 12;      // u32 end of a partial key in the record
constexpr std::size_t file_rec_len = 16;  // u32 the file's record length
constexpr std::size_t flags = 20;        // u32 access flags
constexpr std::size_t reserved = 24;     // u32 zero
constexpr std::size_t size = 28;
}  // namespace netarb_rec
static_assert(fields_fit(netarb_rec::size, {u32_at(netarb_rec::handle), u32_at(netarb_rec::key_no),
                                            u32_at(netarb_rec::length), u32_at(netarb_rec::key_pos),
                                            u32_at(netarb_rec::file_rec_len), u32_at(netarb_rec::flags),
                                            u32_at(netarb_rec::reserved)}));

// Status block (20 bytes).
namespace net_status_rec {
constexpr std::size_t status = 0;    // u32 file-manager status
constexpr std::size_t reserved = 4;  // u32 zero
constexpr std::size_t rec_len = 8;   // u32 record length (read, read next)
constexpr std::size_t data_len = 12;  // u32 data length (read, read next)
constexpr std::size_t result = 16;   // u8 1 success, 0 failure
constexpr std::size_t size = 20;
}  // namespace net_status_rec
static_assert(fields_fit(net_status_rec::size,
                         {u32_at(net_status_rec::status), u32_at(net_status_rec::reserved),
                          u32_at(net_status_rec::rec_len), u32_at(net_status_rec::data_len),
                          u8_at(net_status_rec::result)}));

// The message calls of remote files: the message layer's, with the length
// prefix when the client asked for it.
int send_msg(int sock, uint16_t type, int len, const void* data);
int recv_msg(int sock, uint16_t type, int len, void* buf);
