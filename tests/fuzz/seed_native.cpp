// Writes the seed inputs of the native_pair target: small pairs made by the
// record and key layers, in the target's input form, with a list of the
// analyser's commands.  Run once by hand when the seeds are to be made
// again:  build-fuzz/bin/fuzz-seed-native tests/fuzz/corpus/native_pair
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/brf.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "seed: %s failed\n", what);
        std::exit(1);
    }
}

// The fixed part is 15 characters, K0003|NAME9996| for i = 3, and dots fill it up to len; a len
// below 15 would cut into it. The first field rises with i while the second falls, so the two keys
// order the records in opposite ways.
std::string record(int i, std::size_t len) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "K%04d|NAME%04d|", i, 9999 - i);
    std::string r = buf;
    r.resize(len, '.');
    return r;
}

// A pair PAIR.dat / PAIR.key in the work directory: n records, with two
// keys when keyed, every third record deleted.
void make_pair(int n, bool keyed, uint32_t rec_len) {
    fz::clear_work_dir();
    int st = 0;
    brf_file* f = brfopen(&st, "PAIR", BRF_CREATE | (keyed ? 0 : BRF_NO_KEYS), rec_len, 0);
    check(f != nullptr, "brfopen");
    brf_access* a = brfacces(&st, f, keyed ? 0 : BRF_NO_KEYS, 0);
    check(a != nullptr, "brfacces");
    check(brf_upgrade(a) == 1, "brf_upgrade");
    if (keyed) {
        // The keys, 5 bytes at offset 0 and 8 at offset 6, match the two fields of record() and
        // are added while the file is still empty.
        auto k1 = fz::text_key(5, 0);
        auto k2 = fz::text_key(8, 6);
        check(brf_add_key(a, k1.data(), 1, 0, nullptr) == VS_OK, "brf_add_key");
        check(brf_add_key(a, k2.data(), 1, 0, nullptr) == VS_OK, "brf_add_key");
    }
    for (int i = 0; i < n; ++i) {
        // A rec_len of 0 makes the lengths vary: six records get 20, 21, 22, 23, 24 and 20 bytes.
        const std::string r = record(i, rec_len != 0 ? rec_len : 20 + static_cast<std::size_t>(i % 5));
        check(brf_write(a, reinterpret_cast<const uint8_t*>(r.data()), static_cast<uint16_t>(r.size())) == VS_OK,
              "brf_write");
    }
    if (keyed) {
        check(brf_select_key(a, 0) == VS_OK, "brf_select_key");
        // With n = 6 this deletes K0001 and K0004, with n = 3 only K0001. The hold is set again
        // before each read, whose record brf_delete then removes.
        for (int i = 1; i < n; i += 3) {
            char k[8];
            std::snprintf(k, sizeof k, "K%04d", i);
            uint8_t buf[100];
            uint16_t len = 0;
            a->hold = BRF_HOLD_NEXT;
            check(brf_read_key(a, BRF_EQ, reinterpret_cast<const uint8_t*>(k), 5, buf, sizeof buf, &len) == VS_OK,
                  "brf_read_key");
            check(brf_delete(a) == VS_OK, "brf_delete");
        }
    }
    brf_free_acces(a);
    brfclose(f);
}

// The two length bytes hold at most 65535, so a part has to stay within that for the target to
// split the input where it was joined.
void put_part(std::string& out, const std::string& bytes) {
    uint8_t n[2];
    put_u16(n, 0, static_cast<uint16_t>(bytes.size()));
    out.append(reinterpret_cast<const char*>(n), 2);
    out += bytes;
}

void write_seed(const std::string& dir, const char* name, bool keyed, const std::string& commands) {
    std::string in(1, keyed ? '\x01' : '\x00');
    put_part(in, fz::file_bytes(fz::work_file("PAIR.dat")));
    // A pair without keys still gets a key part, of length 0; without it the target would take the
    // first two command bytes as that length.
    put_part(in, keyed ? fz::file_bytes(fz::work_file("PAIR.key")) : std::string());
    in += commands;
    std::ofstream(dir + "/" + name, std::ios::binary) << in;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    char cwd[4096];
    check(getcwd(cwd, sizeof cwd) != nullptr, "getcwd");
    // Made absolute before engine_start, so a relative argument keeps meaning the directory the
    // tool was started in even if the working directory changes later.
    std::string dir = argv[1][0] == '/' ? argv[1] : std::string(cwd) + "/" + argv[1];
    fz::engine_start();

    make_pair(6, true, 0);
    write_seed(dir, "keyed", true,
               "DUMP HEADER\nDUMP KEY 0\nDUMP KEY 1\nVERIFY KEY # 0\nVERIFY KEY # 1\nCHECK REFS\n"
               "DUMP REC # 0\nNEXT\nDUMP REC @ 512\nAGAIN\nDUMP FREE\nFIND POINTERS\nCOUNT REC\n"
               "SET KEY # 1\nDUMP INDEX @ 1536\nSET FILE INDEX\nDUMP PAGE @ 1536\nNEXT\n"
               "SET FILE DATA\nLOCK BYTE @ 600\nUNLOCK BYTE @ 600\nSET PAGE LEN 5\nHELP\n\nEXIT\n");
    // Reuses the pair already in the work directory; these commands stop without EXIT, so the
    // analyser meets the end of its input instead.
    write_seed(dir, "keyed_short", true, "DUMP HEADER\nCOUNT REC\n");
    make_pair(4, false, 0);
    write_seed(dir, "records_only", false, "DUMP HEADER\nDUMP REC # 2\nDUMP FREE\nCOUNT REC\nQUIT\n");
    make_pair(3, true, 24);
    write_seed(dir, "fixed", true, "DUMP HEADER\nDUMP REC # 1\nVERIFY KEY # 0\nCHECK REFS\n");
    fz::clear_work_dir();
    return 0;
}
