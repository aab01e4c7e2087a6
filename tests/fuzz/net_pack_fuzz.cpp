// Fuzz target: run-length unpacking of a received stream in all three
// element widths, into bounded room, and the attribute-token parser.
//
// An unpacked result is packed again and unpacked once more: it must come
// back unchanged, and the packed size stays inside its bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "present/tmnet.h"

namespace {

template <typename T>
void check(const uint8_t* data, std::size_t size, std::size_t room,
           int (*unpack)(const void*, void*, int, std::size_t), int (*pack)(void*, int16_t)) {
    std::vector<T> out(room + 1);
    const int n = unpack(data, out.data(), static_cast<int>(size), room);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) > room)
        std::abort();
    std::vector<T> again(tmnet_rle_bound(static_cast<std::size_t>(n)) + 1);
    std::memcpy(again.data(), out.data(), static_cast<std::size_t>(n) * sizeof(T));
    const int plen = pack(again.data(), static_cast<int16_t>(n));
    if (static_cast<std::size_t>(plen) > tmnet_rle_bound(static_cast<std::size_t>(n)) * sizeof(T))
        std::abort();
    std::vector<T> back(static_cast<std::size_t>(n) + 1);
    if (unpack(again.data(), back.data(), plen, static_cast<std::size_t>(n)) != n ||
        std::memcmp(back.data(), out.data(), static_cast<std::size_t>(n) * sizeof(T)) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size > 32767)
        return 0;
    const std::size_t room = data[0] * 40u;
    check<uint8_t>(data + 1, size - 1, room, tmnet_unpack_bytes, tmnet_pack_bytes);
    check<uint16_t>(data + 1, size - 1, room, tmnet_unpack_shorts, tmnet_pack_shorts);
    check<uint32_t>(data + 1, size - 1, room, tmnet_unpack_longs, tmnet_pack_longs);

    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    tmnet_token cur;
    cur.pos = text.data();
    int pairs = 0;
    while (tmnet_get_token(&cur)) {
        if (!cur.key || !cur.value || cur.key < text.data() || cur.value > text.data() + size)
            std::abort();
        if (++pairs > static_cast<int>(size))
            std::abort();
    }
    return 0;
}
