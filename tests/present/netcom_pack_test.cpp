// Run-length packing and the attribute-token parser of the message layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "present/tmnet.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs a copy of the bytes (with room for the packed bound) and returns
// the packed stream.
Bytes pack_bytes(const Bytes& in) {
    // Packing works in place and can make the data longer, so the buffer has the size of the worst
    // case: 130 bytes without runs need 132. The extra element keeps the buffer from being empty
    // when there is no input.
    Bytes buf(tmnet_rle_bound(in.size()) + 1);
    std::copy(in.begin(), in.end(), buf.begin());
    // The count is a 16-bit signed number, so 32767 elements are the most that one call can pack.
    const int n = tmnet_pack_bytes(buf.data(), static_cast<int16_t>(in.size()));
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(NetPackTest, WorkedExamples) {
    const Bytes no_runs_130 = [] {
        Bytes b(130);
        // Even places hold capitals and odd places small letters, so no two neighbours are equal.
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i % 2 ? 'a' + i % 7 : 'A' + i % 5);
        return b;
    }();
    // A control below 0x80 announces a literal of control + 1 elements. With the top bit set, the
    // next element is repeated (control & 0x7F) + 1 times. So 0x83 repeats 4 times, and 0xAB, with
    // 0x2B = 43 in its low bits, 44 times.
    struct Row {
        const char* name;
        Bytes in;
        Bytes packed;
    } rows[] = {
        {"AAAAB: a repeat of 4, then a literal of 1", {'A', 'A', 'A', 'A', 'B'},
         {0x83, 'A', 0x00, 'B'}},
        {"130 without runs: literals of 128 and 2", no_runs_130,
         cat({{0x7F}, Bytes(no_runs_130.begin(), no_runs_130.begin() + 128), {0x01},
              Bytes(no_runs_130.begin() + 128, no_runs_130.end())})},
        {"300 equal: repeats of 128, 128, 44", Bytes(300, 'Z'),
         {0xFF, 'Z', 0xFF, 'Z', 0xAB, 'Z'}},
        {"two equal at the end stay literal", {'x', 'y', 'q', 'q'}, {0x03, 'x', 'y', 'q', 'q'}},
        {"two equal alone stay literal", {'q', 'q'}, {0x01, 'q', 'q'}},
        {"three equal make a repeat", {'q', 'q', 'q'}, {0x82, 'q'}},
        {"literal before a run is closed first", {'1', '2', 'q', 'q', 'q', '3'},
         {0x01, '1', '2', 0x82, 'q', 0x00, '3'}},
        {"one element", {'k'}, {0x00, 'k'}},
        {"nothing", {}, {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(pack_bytes(r.in), r.packed) << r.name;
}

TEST(NetPackTest, WideElementsAreBigEndianWithWideControls) {
    // A run of three 16-bit elements: control 0x0082, then the element.
    uint16_t s[8] = {0x1234, 0x1234, 0x1234};
    // The result counts bytes, not elements: two for the control and two for the one element kept.
    // The array is overwritten with the stream, so it is then read as bytes.
    ASSERT_EQ(tmnet_pack_shorts(s, 3), 4);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x00, 0x82, 0x12, 0x34}));

    uint16_t t[8] = {0x0102, 0x0304};
    ASSERT_EQ(tmnet_pack_shorts(t, 2), 6);
    b = reinterpret_cast<const uint8_t*>(t);
    EXPECT_EQ(Bytes(b, b + 6), (Bytes{0x00, 0x01, 0x01, 0x02, 0x03, 0x04}));

    uint32_t l[8] = {0xA1B2C3D4, 0xA1B2C3D4, 0xA1B2C3D4, 0xA1B2C3D4, 7};
    // The repeat of four takes 4 + 4 bytes and the literal 7 another 4 + 4, as control and element
    // are both 32 bits wide.
    ASSERT_EQ(tmnet_pack_longs(l, 5), 16);
    b = reinterpret_cast<const uint8_t*>(l);
    EXPECT_EQ(Bytes(b, b + 16), (Bytes{0, 0, 0, 0x83, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0, 0, 0, 0, 7}));
}

// Random planes of every width, from "all different" to "long runs",
// packed and unpacked again.  The packed size stays inside the bound.
template <typename T, int (*Pack)(void*, int16_t), int (*Unpack)(const void*, void*, int, std::size_t)>
void round_trips(const char* width) {
    // A fixed seed makes each run use the same planes, and the seed and trial in a message are
    // enough to find a failing one again.
    const unsigned seed = 20261227;
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 400; ++trial) {
        // The first four trials take the lengths 0 to 3, around the point where a repeat becomes
        // possible; later ones go up to 3999.
        const std::size_t n = trial < 4 ? trial : rng() % 4000;
        // Every third trial draws from one or two values. With a single value the whole plane is
        // one run.
        const unsigned alphabet = 1 + rng() % (trial % 3 == 0 ? 2 : 200);
        const unsigned run_bias = rng() % 4;
        std::vector<T> in(n);
        // An element copies the one before it with a chance of run_bias in 4. Otherwise the drawn
        // value is spread over all bytes, 5 becoming 0x05050505, and cut to the width of T.
        for (std::size_t i = 0; i < n; ++i)
            in[i] = (i > 0 && rng() % 4 < run_bias) ? in[i - 1] : static_cast<T>(rng() % alphabet * 0x01010101u);
        std::vector<T> buf(tmnet_rle_bound(n) + 1);
        std::copy(in.begin(), in.end(), buf.begin());
        const int plen = Pack(buf.data(), static_cast<int16_t>(n));
        // The bound counts elements, controls included, while plen counts bytes, hence the factor
        // sizeof(T).
        ASSERT_LE(static_cast<std::size_t>(plen), tmnet_rle_bound(n) * sizeof(T))
            << width << " seed " << seed << " trial " << trial;
        std::vector<T> out(n + 1, static_cast<T>(0x5A5A5A5A));
        const int m = Unpack(buf.data(), out.data(), plen, n);
        ASSERT_EQ(m, static_cast<int>(n)) << width << " seed " << seed << " trial " << trial;
        out.resize(n);
        ASSERT_EQ(out, in) << width << " seed " << seed << " trial " << trial;
    }
}

TEST(NetPackTest, RandomRoundTripsOfEveryWidth) {
    round_trips<uint8_t, tmnet_pack_bytes, tmnet_unpack_bytes>("bytes");
    round_trips<uint16_t, tmnet_pack_shorts, tmnet_unpack_shorts>("shorts");
    round_trips<uint32_t, tmnet_pack_longs, tmnet_unpack_longs>("longs");
}

TEST(NetPackTest, WorstCasesMeetTheirSizes) {
    // No runs at all: the bound n + ceil(n / 128) exactly.
    Bytes alt(32767);
    // Neighbours differ by 7, or by 8 where i >> 8 steps, so the sequence has no runs. The loop
    // after it would break up any three equal bytes if the formula were changed.
    for (std::size_t i = 0; i < alt.size(); ++i)
        alt[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    for (std::size_t i = 2; i < alt.size(); ++i)
        if (alt[i] == alt[i - 1] && alt[i] == alt[i - 2])
            alt[i] ^= 1;
    // The bound is 32767 + 256 = 33023 bytes here, as 32767 elements need 256 literals of at most
    // 128.
    EXPECT_EQ(pack_bytes(alt).size(), tmnet_rle_bound(alt.size()));
    // One long run: two bytes per 128 elements.
    const Bytes run(32767, 0);
    const Bytes p = pack_bytes(run);
    // 255 repeats of 128 cover 32640 elements and one of 127 the rest, so 256 pairs give 512
    // bytes.
    EXPECT_EQ(p.size(), 2 * ((run.size() + 127) / 128));
    Bytes out(run.size());
    EXPECT_EQ(tmnet_unpack_bytes(p.data(), out.data(), static_cast<int>(p.size()), out.size()),
              static_cast<int>(run.size()));
    EXPECT_EQ(out, run);
}

TEST(NetPackTest, MalformedStreamsAreRefused) {
    struct Row {
        const char* name;
        Bytes packed;
        std::size_t room;
        int want;
    } rows[] = {
        {"repeat beyond the room", {0xFF, 'a'}, 127, -1},
        {"repeat that fills the room", {0xFF, 'a'}, 128, 128},
        {"literal beyond the room", {0x02, 'a', 'b', 'c'}, 2, -1},
        {"literal past the stream", {0x05, 'a', 'b'}, 100, -1},
        {"control without its element", {0x00, 'a', 0x90}, 100, -1},
        {"empty stream", {}, 10, 0},
    };
    for (const Row& r : rows) {
        // Eight guard bytes of 0xEE behind the room show a write past it, even when the call gives
        // the right answer. 0xFF asks for 128 elements, so rooms of 127 and 128 test both sides of
        // the limit.
        Bytes out(r.room + 8, 0xEE);
        EXPECT_EQ(tmnet_unpack_bytes(r.packed.data(), out.data(), static_cast<int>(r.packed.size()), r.room),
                  r.want)
            << r.name;
        for (std::size_t i = r.room; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << r.name << ": written past the room at " << i;
    }
    // Wide streams: a control above 255 does not occur; a short tail is
    // nothing for a stream of one element's width.
    const uint8_t wide_control[] = {0x01, 0x00, 0x00, 0x01};
    uint16_t s[4];
    // Read as a big-endian 16-bit control, the first two bytes are 0x0100 = 256, one above the
    // largest control, so the stream is refused. One byte alone is too short for a control and
    // counts as an empty stream.
    EXPECT_EQ(tmnet_unpack_shorts(wide_control, s, 4, 4), -1);
    EXPECT_EQ(tmnet_unpack_shorts(wide_control, s, 1, 4), 0);
    uint32_t l[4];
    EXPECT_EQ(tmnet_unpack_longs(wide_control, l, 3, 4), 0);
    EXPECT_EQ(tmnet_unpack_longs(wide_control, l, 4, 4), -1);
}

// The text is taken by value, so the parser works on a writable buffer of its own. Each key and
// value is copied into a string before that buffer goes away.
std::vector<std::pair<std::string, std::string>> tokens(std::string text) {
    std::vector<std::pair<std::string, std::string>> out;
    tmnet_token cur;
    cur.pos = text.data();
    // Parsing stops at the first 0, which means either the end of the text or a key without '='.
    // The pairs found before it are kept.
    while (tmnet_get_token(&cur))
        out.emplace_back(cur.key, cur.value);
    return out;
}

TEST(NetTokenTest, PairsOfAttributeTexts) {
    using P = std::vector<std::pair<std::string, std::string>>;
    // A key ends at its first '=' and the value runs on to the next '@', so "@3=X=Y" gives the key
    // "3" and the value "X=Y".
    struct Row {
        const char* name;
        std::string text;
        P pairs;
    } rows[] = {
        {"values, an empty value and one holding '='", "@1=ABC@2=@3=X=Y",
         {{"1", "ABC"}, {"2", ""}, {"3", "X=Y"}}},
        {"only '@'", "@", {}},
        {"a key without '='", "@K", {}},
        {"the pairs before a key without '='", "@a=1@b", {{"a", "1"}}},
        {"empty text", "", {}},
        {"no leading '@'", "k=v", {{"k", "v"}}},
        {"a trailing '@'", "@k=v@", {{"k", "v"}}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(tokens(r.text), r.pairs) << r.name;

    // A token that was not given a text yields no pair.
    tmnet_token unset;
    EXPECT_EQ(tmnet_get_token(&unset), 0);
    std::string t = "@K";
    tmnet_token cur;
    cur.pos = t.data();
    // value starts out non-null, so finding nullptr afterwards shows that the failed call cleared
    // it and left no stale pointer.
    cur.value = t.data();
    EXPECT_EQ(tmnet_get_token(&cur), 0);
    EXPECT_EQ(cur.value, nullptr);
}

}  // namespace
