// Writes the seed inputs of the net_serve target that ask the file server
// for what it cannot serve, each request well-formed: structure files whose
// record is longer than the structure record (after the dictionary's FILE
// record that lets the server make a structure file), records, start data
// and record rooms beyond the shared buffer, more keys than the limit and a
// segment beyond the buffer.  The descriptors are the file manager's own
// images; the numbers are in this machine's order (first input byte 0).
// Run once by hand when the seeds are to be made again:
//   build-fuzz/bin/fuzz-seed-net-serve tests/fuzz/corpus/net_serve
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "files/netio.h"
#include "foundation/bytes.h"
#include "present/tmnet.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t FIRST_HANDLE = 1;  // the handle of a connection's first open

// One input: the order byte, then the requests.
struct stream {
    bytes b{0};
    void put(const uint8_t* p, std::size_t n) { b.insert(b.end(), p, p + n); }
    void put(const bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
    // The header that opens a request.
    void request(uint16_t code) {
        uint8_t h[tmnet_hdr::size] = {};
        put_u8(h, tmnet_hdr::type.off, static_cast<uint8_t>(code));
        put(h, sizeof h);
    }
    // An open or a create: the fdb, then each kdb with its sdbs.
    void descriptor(uint16_t code, const fdb& f) {
        request(code);
        uint8_t rec[fdb_rec::size];
        fdb_store(f, rec);
        put_u32(rec, fdb_rec::keys, 0);
        put_u32(rec, fdb_rec::req, 0);
        put(rec, sizeof rec);
        for (uint8_t i = 0; i < f.key_count; ++i) {
            uint8_t kr[kdb_rec::size];
            kdb_store(f.keys[i], kr);
            put(kr, sizeof kr);
            for (uint8_t j = 0; j < f.keys[i].seg_count; ++j) {
                uint8_t sr[sdb_rec::size];
                sdb_store(f.keys[i].segs[j], sr);
                put(sr, sizeof sr);
            }
        }
    }
    void netarb(uint16_t code, uint32_t length, uint32_t file_rec_len = 0, uint32_t flags = 0) {
        request(code);
        uint8_t r[netarb_rec::size] = {};
        put_u32(r, netarb_rec::handle, FIRST_HANDLE);
        put_u32(r, netarb_rec::length, length);
        put_u32(r, netarb_rec::file_rec_len, file_rec_len);
        put_u32(r, netarb_rec::flags, flags);
        put(r, sizeof r);
    }
    // A request block and the data that follows it.
    void with_data(uint16_t code, const bytes& data, uint32_t file_rec_len = 0, uint32_t flags = 0) {
        netarb(code, static_cast<uint32_t>(data.size()), file_rec_len, flags);
        put(data);
    }
};

bytes filled(std::size_t n, const char* key) {
    bytes r(n, 'x');
    std::memcpy(r.data(), key, std::strlen(key));
    return r;
}

void write_seed(const std::string& dir, const char* name, const stream& s) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.b.data()), static_cast<std::streamsize>(s.b.size()));
    if (!out) {
        std::fprintf(stderr, "seed: cannot write %s/%s\n", dir.c_str(), name);
        std::exit(1);
    }
}

fdb structure(const char* db, const char* ap, const char* ver, const char* name, uint16_t rec_len) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, rec_len, 0, nullptr, 0);
    INIT_FILE_ID(&f, db, ap, ver, name, 2);
    return f;
}

// The dictionary's FILE record of FUZZSTRU in application ABC 01, then
// structure files of it (and of the messages of "0LA") with records longer
// than the structure record, and one with the structure record.
stream long_structure_records() {
    stream s;
    fdb dict;
    fdb_keys keys;
    INIT_DFI_FDB(&dict, &keys, "ABC", "01");
    s.descriptor(NETIO_CREATE, dict);
    s.descriptor(NETIO_OPEN, dict);
    bytes file_rec(dict.rec_len, ' ');
    std::memcpy(file_rec.data(), "FUZZSTRU", 8);
    put_u32(file_rec.data(), 132, 5);
    put_u32(file_rec.data(), 136, 6);
    s.with_data(NETIO_WRITE, file_rec);
    s.netarb(NETIO_CLOSE, 0);
    s.descriptor(NETIO_CREATE, structure("XYZ", "ABC", "01", "FUZZSTRU", 5000));
    s.descriptor(NETIO_CREATE, structure("   ", "0LA", "00", "MESSAGE ", 5000));
    s.descriptor(NETIO_CREATE, structure("XYZ", "ABC", "01", "FUZZSTRU", FM_STRUCT_REC_LEN));
    return s;
}

// A variable-length file of records up to 32767 bytes: a record, a read
// and a read next asking for its whole room, then a record, start data and
// a rewrite beyond the shared buffer; last the descriptors the server
// refuses.
stream beyond_the_buffer() {
    stream s;
    sdb seg;
    kdb key;
    init_sdb_func(&seg, 1, 0, 4, 1, '+');
    INIT_KDB(&key, 0, '+', 0, &seg, 1);
    fdb var;
    INIT_FDB(&var, FDB_KIND_DISK, 32767, 1, &key, 1);
    INIT_FILE_ID(&var, "XYZ", "ABC", "01", "FUZZVAR ", 1);
    s.descriptor(NETIO_CREATE, var);
    s.descriptor(NETIO_OPEN, var);
    s.with_data(NETIO_WRITE, filled(30, "VAR1"));
    s.with_data(NETIO_READ, filled(4, "VAR1"), 32767, AF_EXACT);
    s.netarb(NETIO_RDNXT, 32767);
    s.with_data(NETIO_WRITE, filled(NETIO_BUF_SIZE + 100, "VAR2"));
    s.with_data(NETIO_START, filled(NETIO_BUF_SIZE + 1, "VAR1"));
    s.with_data(NETIO_REWRITE, filled(NETIO_BUF_SIZE + 1, "VAR1"));

    std::vector<kdb> many(NETIO_MAX_KEYS + 1, key);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i].key_no = static_cast<uint8_t>(i);
    fdb keys17 = var;
    keys17.keys = many.data();
    keys17.key_count = static_cast<uint8_t>(many.size());
    s.descriptor(NETIO_OPEN, keys17);
    sdb far = seg;
    far.offset = NETIO_BUF_SIZE - 2;
    kdb far_key = key;
    far_key.segs = &far;
    fdb beyond = var;
    beyond.keys = &far_key;
    s.descriptor(NETIO_OPEN, beyond);
    fdb wide;
    INIT_FDB(&wide, FDB_KIND_DISK, NETIO_BUF_SIZE + 1, 0, &key, 1);
    INIT_FILE_ID(&wide, "XYZ", "ABC", "01", "FUZZWIDE", 1);
    s.descriptor(NETIO_CREATE, wide);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    fz::engine_start();
    write_seed(argv[1], "long_structure_records", long_structure_records());
    write_seed(argv[1], "beyond_the_buffer", beyond_the_buffer());
    return 0;
}
