// Byte-layout helpers for records that are stored on disk, sent on the wire
// or read by application processes.
//
// Such records keep their historic layout exactly: little-endian integers and
// blank-padded fixed-width text at fixed offsets.  They are never read by
// casting a buffer to a struct (the compiler would choose the padding); every
// field is read and written through these accessors, with the offsets named
// once per record as `Field` constants:
//
//     namespace user_rec {
//     constexpr Field user_id{0, 3};
//     constexpr Field login{3, 80};
//     constexpr std::size_t size = 436;
//     }
//     static_assert(fields_fit(user_rec::size, {user_rec::user_id, user_rec::login}));
//     put_text(rec, user_rec::login, name);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// One field of a stored record: its byte offset and its width.
struct Field {
    std::size_t off;
    std::size_t len;
};

// The binary fields of a table that names them by offset alone, for the
// size check below.
constexpr Field u8_at(std::size_t off) { return {off, 1}; }
constexpr Field u16_at(std::size_t off) { return {off, 2}; }
constexpr Field u32_at(std::size_t off) { return {off, 4}; }
constexpr Field bytes_at(std::size_t off, std::size_t len) { return {off, len}; }

// True when every field of a record table has a width and ends inside a
// record of `size` bytes.  Each table checks itself with a static_assert,
// so that a field moved or widened past its record's end cannot compile.
constexpr bool fields_fit(std::size_t size, std::initializer_list<Field> fields) {
    for (const Field& f : fields)
        if (f.len == 0 || f.off > size || f.len > size - f.off)
            return false;
    return true;
}

inline uint8_t get_u8(const void* p, std::size_t off) {
    return static_cast<const uint8_t*>(p)[off];
}
inline void put_u8(void* p, std::size_t off, uint8_t v) {
    static_cast<uint8_t*>(p)[off] = v;
}

inline uint16_t get_u16(const void* p, std::size_t off) {
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline void put_u16(void* p, std::size_t off, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p) + off;
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t get_u32(const void* p, std::size_t off) {
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline void put_u32(void* p, std::size_t off, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p) + off;
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

inline int8_t get_i8(const void* p, std::size_t off) { return static_cast<int8_t>(get_u8(p, off)); }
inline int16_t get_i16(const void* p, std::size_t off) { return static_cast<int16_t>(get_u16(p, off)); }
inline int32_t get_i32(const void* p, std::size_t off) { return static_cast<int32_t>(get_u32(p, off)); }
inline void put_i8(void* p, std::size_t off, int8_t v) { put_u8(p, off, static_cast<uint8_t>(v)); }
inline void put_i16(void* p, std::size_t off, int16_t v) { put_u16(p, off, static_cast<uint16_t>(v)); }
inline void put_i32(void* p, std::size_t off, int32_t v) { put_u32(p, off, static_cast<uint32_t>(v)); }

// Big-endian forms, for the few wire fields that are sent in network order.
inline uint32_t get_u32be(const void* p, std::size_t off) {
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline void put_u32be(void* p, std::size_t off, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p) + off;
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}
inline uint16_t get_u16be(const void* p, std::size_t off) {
    const uint8_t* b = static_cast<const uint8_t*>(p) + off;
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline void put_u16be(void* p, std::size_t off, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p) + off;
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

// Length of a fixed-width field without its trailing blanks (0 when blank).
inline std::size_t text_len(const void* p, std::size_t width) {
    const char* s = static_cast<const char*>(p);
    while (width > 0 && s[width - 1] == ' ')
        --width;
    return width;
}

// Writes `s` into a field of `width` bytes, cut to the width and
// blank-padded after its end.
inline void put_text(void* p, std::size_t off, std::size_t width, std::string_view s) {
    char* d = static_cast<char*>(p) + off;
    std::size_t n = s.size() < width ? s.size() : width;
    std::memcpy(d, s.data(), n);
    std::memset(d + n, ' ', width - n);
}

// The field as it stands, blanks included.
inline std::string get_text(const void* p, std::size_t off, std::size_t width) {
    return std::string(static_cast<const char*>(p) + off, width);
}

// The field without its trailing blanks.
inline std::string get_trimmed(const void* p, std::size_t off, std::size_t width) {
    const char* s = static_cast<const char*>(p) + off;
    return std::string(s, text_len(s, width));
}

inline void put_text(void* p, Field f, std::string_view s) { put_text(p, f.off, f.len, s); }
inline std::string get_text(const void* p, Field f) { return get_text(p, f.off, f.len); }
inline std::string get_trimmed(const void* p, Field f) { return get_trimmed(p, f.off, f.len); }
inline void put_blanks(void* p, Field f) { std::memset(static_cast<char*>(p) + f.off, ' ', f.len); }

// ---------------------------------------------------------------------------
// Stored images of in-memory blocks.
//
// A block that has a stored image (an fdb, a conversion block, a file
// header) lists once which member sits at which offset; its store and its
// load both walk that list, so the two directions cannot drift apart:
//
//     constexpr MemberField<kdb> kdb_image[] = {
//         member_at<&kdb::key_no>(kdb_rec::key_no),
//         member_at<&kdb::flags>(kdb_rec::flags),
//     };
//     static_assert(members_fit(kdb_rec::size, kdb_image));
//     store_members<kdb_image>(k, rec);  load_members<kdb_image>(rec, k);
//
// Integer members (and arrays of them) are stored little-endian in the
// width of their type; character and byte arrays are copied as they are.  Host pointers have no entry: their
// slots stay as the caller cleared them.
// ---------------------------------------------------------------------------

template <class S>
struct MemberField {
    Field at;
    void (*store)(const S& s, uint8_t* field);
    void (*load)(const uint8_t* field, S& s);
};

namespace bytes_detail {
template <class M>
struct member_of;
template <class C, class T>
struct member_of<T C::*> {
    using owner = C;
    using type = T;
};

template <class T>
void put_uint(uint8_t* p, std::size_t width, T v) {
    const auto u = static_cast<uint64_t>(v);
    for (std::size_t i = 0; i < width; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}
template <class T>
T get_uint(const uint8_t* p, std::size_t width) {
    uint64_t u = 0;
    for (std::size_t i = 0; i < width; ++i)
        u |= static_cast<uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(u);
}
}  // namespace bytes_detail

// The entry of member M at offset `off` of the image.
template <auto M>
constexpr MemberField<typename bytes_detail::member_of<decltype(M)>::owner> member_at(std::size_t off) {
    using S = typename bytes_detail::member_of<decltype(M)>::owner;
    using T = typename bytes_detail::member_of<decltype(M)>::type;
    static_assert(!std::is_pointer_v<T>, "a host pointer never reaches a stored image");
    if constexpr (std::is_array_v<T>) {
        using E = std::remove_extent_t<T>;
        static_assert(std::is_integral_v<E>, "arrays of integers or characters only");
        if constexpr (sizeof(E) == 1) {
            return {{off, sizeof(T)},
                    [](const S& s, uint8_t* p) { std::memcpy(p, &(s.*M)[0], sizeof(T)); },
                    [](const uint8_t* p, S& s) { std::memcpy(&(s.*M)[0], p, sizeof(T)); }};
        } else {
            return {{off, sizeof(T)},
                    [](const S& s, uint8_t* p) {
                        for (std::size_t i = 0; i < std::extent_v<T>; ++i)
                            bytes_detail::put_uint(p + i * sizeof(E), sizeof(E), (s.*M)[i]);
                    },
                    [](const uint8_t* p, S& s) {
                        for (std::size_t i = 0; i < std::extent_v<T>; ++i)
                            (s.*M)[i] = bytes_detail::get_uint<E>(p + i * sizeof(E), sizeof(E));
                    }};
        }
    } else {
        static_assert(std::is_integral_v<T>, "integer members only");
        constexpr std::size_t width = sizeof(T);
        return {{off, width},
                [](const S& s, uint8_t* p) { bytes_detail::put_uint(p, width, s.*M); },
                [](const uint8_t* p, S& s) { s.*M = bytes_detail::get_uint<T>(p, width); }};
    }
}

// Store and load walk the image's entries at compile time, so that every
// member is a direct (and usually inlined) copy, not a call through the
// table: the record headers of the native files are decoded on every read.
template <const auto& Image, class S>
void store_members(const S& s, uint8_t* rec) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (Image[I].store(s, rec + Image[I].at.off), ...);
    }(std::make_index_sequence<std::size(Image)>{});
}
template <const auto& Image, class S>
void load_members(const uint8_t* rec, S& s) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (Image[I].load(rec + Image[I].at.off, s), ...);
    }(std::make_index_sequence<std::size(Image)>{});
}

// fields_fit over the entries of an image.
template <class S, std::size_t N>
constexpr bool members_fit(std::size_t size, const MemberField<S> (&image)[N]) {
    for (const MemberField<S>& m : image)
        if (!fields_fit(size, {m.at}))
            return false;
    return true;
}
