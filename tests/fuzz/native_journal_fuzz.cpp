// Fuzz target: a rollback journal NAME.jnl beside a native pair, as the
// open of the pair (its rollback or its refusal), the verification (v=)
// and the analyser's description of a refused journal read it.
//
// The input: a flag byte, then the journal's bytes.  Flag bit 0 writes the
// identities (device, inode) of the pair's files into the journal's header
// and bit 1 their sizes, which no input can know.  The pair is a small one
// with two keys, made once at the start and laid anew before every run.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/brf.h"
#include "files/brfjnl.h"
#include "foundation/bytes.h"
#include "tests/fuzz/fuzz_support.h"

// The descriptor cache's own reset (files/unixio.cpp).
void fd_cache_reset();

namespace {

std::string pair_dat, pair_key;

void make_pair() {
    fz::clear_work_dir();
    int st = 0;
    brf_file* f = brfopen(&st, "PAIR", BRF_CREATE, 0, 0);
    brf_access* a = f != nullptr ? brfacces(&st, f, 0, 0) : nullptr;
    if (a == nullptr || brf_upgrade(a) != 1) {
        std::fprintf(stderr, "native_journal: cannot make the pair\n");
        std::exit(1);
    }
    auto k1 = fz::text_key(5, 0), k2 = fz::text_key(8, 6);
    brf_add_key(a, k1.data(), 1, 0, nullptr);
    brf_add_key(a, k2.data(), 1, 0, nullptr);
    for (int i = 0; i < 40; ++i) {
        char r[64];
        const int n = std::snprintf(r, sizeof r, "K%04d|NAME%04d|%.*s", i, 9999 - i, i % 20, "....................");
        brf_write(a, reinterpret_cast<const uint8_t*>(r), static_cast<uint16_t>(n));
    }
    brf_free_acces(a);
    brfclose(f);
    fd_cache_reset();
    pair_dat = fz::file_bytes(fz::work_file("PAIR.dat"));
    pair_key = fz::file_bytes(fz::work_file("PAIR.key"));
}

void put_u64_at(std::string& b, std::size_t at, uint64_t v) {
    if (b.size() >= at + 8) {
        put_u32(reinterpret_cast<uint8_t*>(b.data()), at, static_cast<uint32_t>(v));
        put_u32(reinterpret_cast<uint8_t*>(b.data()), at + 4, static_cast<uint32_t>(v >> 32));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::engine_start();
    make_pair();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    std::string jnl(reinterpret_cast<const char*>(data) + 1, size - 1);

    fz::clear_work_dir();
    fz::put_file(fz::work_file("PAIR.dat"), pair_dat);
    fz::put_file(fz::work_file("PAIR.key"), pair_key);
    struct stat d {}, k {};
    ::stat(fz::work_file("PAIR.dat").c_str(), &d);
    ::stat(fz::work_file("PAIR.key").c_str(), &k);
    if ((flags & 1) != 0) {
        put_u64_at(jnl, 24, static_cast<uint64_t>(d.st_dev));
        put_u64_at(jnl, 32, static_cast<uint64_t>(d.st_ino));
        put_u64_at(jnl, 40, static_cast<uint64_t>(k.st_dev));
        put_u64_at(jnl, 48, static_cast<uint64_t>(k.st_ino));
    }
    if ((flags & 2) != 0) {
        put_u64_at(jnl, 8, static_cast<uint64_t>(d.st_size));
        put_u64_at(jnl, 16, static_cast<uint64_t>(k.st_size));
    }
    fz::put_file(fz::work_file("PAIR.jnl"), jnl);

    const std::string described = jnl_describe("PAIR");
    int st = 0;
    if (brf_file* f = brfopen(&st, "PAIR", 0, 0, 0); f != nullptr)
        brfclose(f);
    fd_cache_reset();
    int32_t count = 0;
    BRFANAL("PAIR", 0, 0, &count);
    fd_cache_reset();
    (void)described;
    return 0;
}
