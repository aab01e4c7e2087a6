// The dictionary compiler against real design files of a small
// application: the run-time ELEMENT, FILE, INITIAL and BITMAP records of a
// compiled file field by field, every definition error as its numbered
// message with nothing written for the failing file, the stamps of a
// recompile, the structure check of the file manager on a data file of the
// compiled dictionary, work fields and domains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "compiler/pc.h"
#include "dict/db.h"
#include "dict/dbrs.h"
#include "dict/dd.h"
#include "dict/ddint.h"
#include "dict/layouts.h"
#include "files/brf.h"
#include "files/cvtok.h"
#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "files/uio.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "interp/ii.h"
#include "process/pi.h"
#include "process/pl.h"
#include "tests/compiler/cmpl_errs.h"
#include "tests/dict/elem_value.h"
#include "tests/support/fm_records.h"
#include "tests/support/test_support.h"
#include "values/cv.h"
#include "values/pd.h"

// The descriptor cache's own reset, for the processes a test forks.
void fd_cache_reset();

namespace {

using bytes = std::vector<uint8_t>;

const char AP[] = "ORD";
const char VER[] = "01";

std::string pad(const std::string& s, std::size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

void text(bytes& r, Field f, const std::string& s) { put_text(r.data(), f, s); }

bool no_stamp_at(const bytes& r, std::size_t off) {
    return get_u32(r.data(), off) == DD_NO_STAMP && get_u32(r.data(), off + 4) == DD_NO_STAMP;
}

// --- Design records -----------------------------------------------------------

struct dom_def {
    std::string name{};
    uint8_t type = 4;    // 1 numeric, 2 date, 3 logic, 4 alpha
    uint8_t format = 1;
    std::string mask{};
    uint16_t length = 0;
    std::string null_text{};
    std::string init_text{};
    uint8_t alp_kind = 0;
    uint8_t just = 1;
    char fill = ' ';
    char compress = '0';
    uint8_t op1 = 255;
    std::string rng1{};
};

bytes domain(const dom_def& d) {
    bytes r(ddom::size, ' ');
    r[ddom::cls] = '0';
    text(r, ddom::name, d.name);
    put_u32(r.data(), ddom::stamp, DD_NO_STAMP);
    put_u32(r.data(), ddom::stamp + 4, DD_NO_STAMP);
    put_u16(r.data(), ddom::length, d.length);
    r[ddom::decl_type] = d.type;
    r[ddom::type] = 0;
    r[ddom::no_ranges] = 0;
    r[ddom::format] = d.format;
    text(r, ddom::mask1, d.mask);
    text(r, ddom::init_text, d.init_text);
    text(r, ddom::null_text, d.null_text);
    r[ddom::op1] = d.op1;
    r[ddom::op2] = 255;
    text(r, ddom::rng1, d.rng1);
    r[ddom::alp_option] = 2;
    r[ddom::alp_kind] = d.alp_kind;
    r[ddom::just] = d.just;
    r[ddom::alp_flag] = '1';
    r[ddom::fill] = static_cast<uint8_t>(d.fill);
    r[ddom::compress] = static_cast<uint8_t>(d.compress);
    r[ddom::tok_signed] = '1';
    for (std::size_t i = 500; i < ddom::size; ++i)
        r[i] = 0;
    return r;
}

struct fld_def {
    std::string name{};
    std::string file{};
    uint32_t seq = 0;
    uint8_t kind = 1;
    std::string base{};  // domain, thru field or base field
    uint16_t occurs = 1;
    uint8_t member = 255;
    uint8_t slot = 255;
    uint8_t role = 1;
    uint16_t sub_from = 0, sub_len = 0;
    std::string init_text{};
    std::string rng1{};
    uint8_t op1 = 255;
};

uint32_t ident_counter = 0;

bytes field(const fld_def& d) {
    bytes r(dfield::size, ' ');
    put_u32(r.data(), delem::owner, 0);
    r[delem::cls] = d.file.empty() ? '1' : '0';
    text(r, delem::name, d.name);
    r[delem::kind] = d.kind;
    text(r, delem::base, d.base);
    put_u16(r.data(), delem::offset, d.sub_from);
    put_u16(r.data(), delem::length, d.sub_len);
    put_u16(r.data(), delem::occurs, d.occurs);
    text(r, delem::file, d.file);
    put_u32(r.data(), delem::seq, d.seq);
    put_u32(r.data(), delem::ident1, ++ident_counter);
    put_u32(r.data(), delem::ident2, 7);
    put_u32(r.data(), delem::stamp, DD_NO_STAMP);
    put_u32(r.data(), delem::stamp + 4, DD_NO_STAMP);
    r[delem::role] = d.role;
    r[delem::key_member] = d.member;
    r[delem::key_slot] = d.slot;
    r[delem::key_order] = '+';
    r[delem::key_option] = ' ';
    r[delem::rng_op1] = d.op1;
    r[delem::rng_op2] = 255;
    text(r, delem::rng1, d.rng1);
    put_u16(r.data(), delem::field_no, 0);
    r[delem::type] = 0;
    text(r, dfield::init_text, d.init_text);
    r[dfield::b525] = 0;
    r[dfield::b529] = 0;
    r[dfield::dom_class] = '0';
    r[dfield::b531] = 0;
    r[dfield::num_col] = 0;
    r[dfield::num_row] = 1;
    return r;
}

bytes record(const std::string& name, uint8_t org = 3, int8_t row = 1, uint8_t col = 0) {
    bytes r(dfile::record_size, ' ');
    text(r, dfile::name, name);
    r[dfile::kind] = 1;
    r[dfile::org] = org;
    r[dfile::var_len] = '0';
    r[dfile::attr19] = r[dfile::attr20] = r[dfile::attr21] = 0;
    r[dfile::classes] = 0;
    r[dfile::col] = col;
    r[dfile::row] = static_cast<uint8_t>(row);
    put_u16(r.data(), dfile::rec_len, 0);
    for (std::size_t i = dfile::number; i < dfile::struct_stamp; ++i)
        r[i] = 0;
    put_u32(r.data(), dfile::struct_stamp, DD_NO_STAMP);
    put_u32(r.data(), dfile::struct_stamp + 4, DD_NO_STAMP);
    return r;
}

bytes token(const std::string& dom, uint32_t number, const std::string& value) {
    bytes r(token_rec::size, ' ');
    r[token_rec::kind] = 0;
    text(r, token_rec::domain, dom);
    put_u32(r.data(), token_rec::number, number);
    text(r, token_rec::text, value);
    return r;
}

// The domains of the fixture application.
std::vector<dom_def> base_domains() {
    return {
        {.name = "ID", .type = 1, .format = 1, .mask = "99999"},
        {.name = "CODE", .type = 4, .format = 1, .length = 6},
        {.name = "QTY", .type = 1, .format = 1, .mask = "-999"},
        {.name = "DATE", .type = 2, .format = 1, .mask = "88/77/66/55"},
        {.name = "PRICE", .type = 1, .format = 2, .mask = "9999.99"},
        {.name = "STAMP", .type = 2, .format = 1, .mask = "88/77/66/55 44:33"},
        {.name = "TOTAL", .type = 1, .format = 3},
        {.name = "FLAG", .type = 3, .format = 1},
        {.name = "STATUS", .type = 4, .format = 2, .mask = "XXXX"},
        {.name = "LONG TEXT", .type = 4, .format = 1, .length = 300},
        {.name = "NO MASK", .type = 1, .format = 1},
        {.name = "BIG", .type = 1, .format = 2, .mask = "9999999999999999"},
        {.name = "RIGHT", .type = 4, .format = 1, .length = 6, .init_text = "  AB", .just = 2, .fill = '*'},
        {.name = "SMALL", .type = 1, .format = 1, .mask = "99999", .op1 = 4, .rng1 = "100"},
        {.name = "NULLNEG", .type = 1, .format = 1, .mask = "99", .null_text = "-5"},
    };
}

// The fields of ORDERS: every storage kind, an occurring field, a group
// key, a synonym, a substring and a placeholder.
std::vector<fld_def> orders_fields() {
    const std::string F = "ORDERS";
    return {
        {.name = "ORDER NUMBER", .file = F, .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "CUST CODE", .file = F, .seq = 2, .base = "CODE", .member = 1, .slot = 1},
        {.name = "QTY", .file = F, .seq = 3, .base = "QTY"},
        {.name = "ITEM", .file = F, .seq = 4, .kind = 2, .base = "ITEM PRICE", .member = 1, .slot = 2},
        {.name = "ITEM DATE", .file = F, .seq = 5, .base = "DATE"},
        {.name = "ITEM PRICE", .file = F, .seq = 6, .base = "PRICE", .init_text = "12.5"},
        {.name = "AMOUNTS", .file = F, .seq = 7, .base = "PRICE", .occurs = 3, .init_text = "1.25"},
        {.name = "CREATED", .file = F, .seq = 8, .base = "STAMP"},
        {.name = "TOTAL", .file = F, .seq = 9, .base = "TOTAL"},
        {.name = "PAID", .file = F, .seq = 10, .base = "FLAG", .init_text = "Y"},
        {.name = "STATUS", .file = F, .seq = 11, .base = "STATUS", .init_text = "OPEN"},
        {.name = "ORDER ID", .file = F, .seq = 12, .kind = 5, .base = "ORDER NUMBER"},
        {.name = "CUST PREFIX", .file = F, .seq = 13, .kind = 4, .base = "CUST CODE", .sub_from = 2, .sub_len = 3},
        {.name = "NOTE", .file = F, .seq = 14, .kind = 3},
        {.name = "LABEL", .file = F, .seq = 15, .base = "RIGHT"},
    };
}

// The message catalogue of the installation, so that every message of a
// compile finds its text.
void install_messages(const std::string& dir) {
    vt::RunOptions o;
    o.args = {dir, vt::source_path("sysdata/0LA/MESSAGE.msg")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

class Dictionary : public testing::Test {
protected:
    // The installation the tests run in: the message catalogue alone.
    virtual void install() { install_messages(inst_.path()); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(install());
        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_.path());
        summary_ = std::make_unique<vt::ScopedEnv>("DD_SUMMARY_FILE", std::nullopt);
        misaligns_ = std::make_unique<vt::ScopedEnv>("VORN_ALLOW_MISALIGNS", std::nullopt);
        ASSERT_TRUE(restart_engine());
    }
    void TearDown() override {
        path_.reset();
        vt::engine_init();
    }
    // Starts the engine in this process afresh on the installation, its
    // descriptor cache emptied first (a child process may have replaced a
    // file whose descriptor it keeps): the common area, the file manager
    // with the system files it keeps open, the user's language and the
    // dictionary compiler.  False when the language cannot be had.
    static bool restart_engine() {
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        const bool ok = la_slct("00", com->sess_scope) == 1;
        dd_init();
        return ok;
    }

    // A design file of the application, created (once) and open.
    struct Design {
        fdb f;
        fdb_keys k;
        explicit Design(void (*init)(fdb*, fdb_keys*, const char*, const char*)) {
            init(&f, &k, AP, VER);
            if (FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15) != 1) {
                init(&f, &k, AP, VER);
                EXPECT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 1) << f.status;
            }
        }
        ~Design() { FM_CLOSE(f.req, 0); }
        void put(bytes r) {
            f.req->rec = r.data();
            f.req->data_len = 0;
            f.req->flags = 0;
            EXPECT_EQ(fm_write(f.req), 1) << f.req->status;
        }
        // Replaces the record with the same key 0.
        void replace(bytes r) {
            bytes probe = r;
            f.req->rec = probe.data();
            f.req->key_no = 0;
            f.req->key_end = nullptr;
            f.req->flags = AF_EXACT | AF_HOLD;
            if (fm_read(f.req)) {
                f.req->rec = r.data();
                f.req->flags = 0;
                EXPECT_EQ(fm_rewrite(f.req), 1) << f.req->status;
            } else {
                put(r);
            }
        }
        bool get(bytes& r, uint8_t key = 0) {
            f.req->rec = r.data();
            f.req->key_no = key;
            f.req->key_end = nullptr;
            f.req->data_len = 0;
            f.req->flags = AF_EXACT;
            return fm_read(f.req) != 0;
        }
        // Every record in key order of the key.
        std::vector<bytes> all(std::size_t len, uint8_t key = 0) {
            std::vector<bytes> out;
            bytes r(len, 0);
            f.req->rec = r.data();
            f.req->key_no = key;
            f.req->key_end = nullptr;
            f.req->flags = AF_FIRST;
            if (!fm_start(f.req))
                return out;
            for (;;) {
                f.req->rec = r.data();
                f.req->flags = 0;
                f.req->data_len = 0;
                if (!fm_rdnxt(f.req))
                    break;
                bytes got = r;
                if (f.req->data_len != 0)
                    got.resize(f.req->data_len);
                out.push_back(got);
                std::fill(r.begin(), r.end(), 0);
            }
            return out;
        }
    };

    // Marks a FILE record as changed, so that the next compile does it again.
    static void set_stamp_none(Design& d, bytes f) {
        put_u32(f.data(), dfile::cmpl_stamp, DD_NO_STAMP);
        put_u32(f.data(), dfile::cmpl_stamp + 4, DD_NO_STAMP);
        d.replace(f);
    }

    void domains(const std::vector<dom_def>& ds) {
        Design d(INIT_DDOMAIN_FDB);
        for (const dom_def& x : ds)
            d.put(domain(x));
    }
    void fields(const std::vector<fld_def>& fs) {
        Design d(INIT_DFLD_FDB);
        for (const fld_def& x : fs)
            d.put(field(x));
    }
    void records(const std::vector<bytes>& rs) {
        Design d(INIT_DREC_FDB);
        for (const bytes& r : rs)
            d.put(r);
    }
    void tokens() {
        Design d(INIT_DTOKEN_FDB);
        d.put(token("STATUS", 1, "OPEN"));
        d.put(token("STATUS", 2, "SHIPPED"));
        d.put(token("STATUS", 3, "CLOSED"));
    }
    void fixture() {
        domains(base_domains());
        tokens();
        fields(orders_fields());
        records({record("ORDERS")});
    }

    // Compiles one target; the messages of the run as (number, argument).
    std::vector<std::pair<uint32_t, std::string>> compile(const std::string& name) {
        std::string target = std::string(AP) + VER + pad(name, 8);
        static uint8_t dummy[8];
        arb* m1 = dd_msg_file(AP, VER, 1);
        arb* m2 = dd_msg_file(AP, VER, 2);
        EXPECT_NE(m1, nullptr);
        EXPECT_NE(m2, nullptr);
        EXPECT_EQ(DD_CMPL(reinterpret_cast<pcb*>(dummy), reinterpret_cast<const uint8_t*>(target.data()), m1, m2), 1);
        std::vector<std::pair<uint32_t, std::string>> out;
        texts_.clear();
        types_.clear();
        bytes r(dmsg2::size, 0);
        std::memcpy(r.data(), target.data(), 13);
        m2->rec = r.data();
        m2->key_no = 0;
        m2->key_end = r.data() + 12;
        m2->flags = 0;
        if (fm_start(m2)) {
            m2->key_end = nullptr;
            for (;;) {
                m2->rec = r.data();
                m2->flags = 0;
                if (!fm_rdnxt(m2) || std::memcmp(r.data(), target.data(), 13) != 0)
                    break;
                out.emplace_back(get_u32(r.data(), dmsg2::number), get_text(r.data(), dmsg2::arg));
                texts_.push_back(get_text(r.data(), dmsg2::text.off, get_u16(r.data(), dmsg2::text_len)));
                types_.push_back(get_u16(r.data(), dmsg2::type));
            }
        }
        m2->key_end = nullptr;
        return out;
    }

    bytes elem(const std::string& name) {
        Design d(INIT_DELEM_FDB);
        bytes r(delem::size, ' ');
        text(r, delem::name, name);
        EXPECT_TRUE(d.get(r)) << name;
        return r;
    }
    bool has_file(const std::string& name) {
        Design d(INIT_DFI_FDB);
        bytes r(dfile::size, ' ');
        text(r, dfile::name, name);
        return d.get(r);
    }
    bytes file(const std::string& name) {
        Design d(INIT_DFI_FDB);
        bytes r(dfile::size, ' ');
        text(r, dfile::name, name);
        EXPECT_TRUE(d.get(r)) << name;
        return r;
    }
    std::size_t elements_of(const std::string& name) {
        Design d(INIT_DELEM_FDB);
        std::size_t n = 0;
        for (const bytes& r : d.all(delem::size, 2))
            n += get_text(r.data(), delem::file) == pad(name, 8);
        return n;
    }

    vt::TempDir inst_;
    std::unique_ptr<vt::ScopedEnv> path_, summary_, misaligns_;
    std::vector<std::string> texts_;  // of the last compile's messages
    std::vector<uint16_t> types_;
};

std::vector<uint32_t> numbers(const std::vector<std::pair<uint32_t, std::string>>& m) {
    std::vector<uint32_t> out;
    for (auto& p : m)
        out.push_back(p.first);
    return out;
}

TEST_F(Dictionary, CompilesEveryKindOfElement) {
    fixture();
    EXPECT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});

    // name, offset, length, type, field number, occurrences, field-number
    // count of the key if any (unused here), digits, decimals, signed
    struct row {
        const char* name;
        uint16_t off, len;
        uint8_t type;
        uint16_t fno, occ;
        uint8_t kind, hi, lo;
        char sgn;
    };
    const row rows[] = {
        {"ORDER NUMBER", 0, 4, 5, 1, 1, 1, 5, 0, '0'},
        {"CUST CODE", 4, 6, 1, 2, 1, 1, 0, 0, '0'},
        {"QTY", 10, 2, 5, 3, 1, 1, 3, 0, '1'},
        {"ITEM", 12, 8, 1, 2, 1, 2, 0, 0, '0'},
        {"ITEM DATE", 12, 4, 7, 4, 1, 1, 8, 5, '0'},
        {"ITEM PRICE", 16, 4, 8, 5, 1, 1, 4, 2, '0'},
        {"AMOUNTS", 20, 4, 8, 6, 3, 1, 4, 2, '0'},
        {"CREATED", 32, 8, 7, 9, 1, 1, 8, 3, '0'},
        {"TOTAL", 40, 9, 12, 11, 1, 1, 15, 15, '1'},
        {"PAID", 49, 1, 11, 13, 1, 1, 0, 0, '0'},
        {"STATUS", 50, 1, 5, 14, 1, 1, 1, 0, '1'},
        {"ORDER ID", 0, 4, 5, 1, 1, 5, 5, 0, '0'},
        {"CUST PREFIX", 5, 3, 1, 2, 1, 4, 0, 0, '0'},
        {"NOTE", 0, 0, 0, 0, 1, 3, 0, 0, '0'},
        {"LABEL", 51, 6, 1, 15, 1, 1, 0, 0, '0'},
    };
    const bytes f = file("ORDERS");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes e = elem(r.name);
        EXPECT_EQ(get_u16(e.data(), delem::offset), r.off);
        EXPECT_EQ(get_u16(e.data(), delem::length), r.len);
        EXPECT_EQ(e[delem::type], r.type);
        EXPECT_EQ(get_u16(e.data(), delem::field_no), r.fno);
        EXPECT_EQ(get_u16(e.data(), delem::occurs), r.occ);
        EXPECT_EQ(e[delem::kind], r.kind);
        EXPECT_EQ(e[delem::hi], r.hi);
        EXPECT_EQ(e[delem::lo], r.lo);
        if (r.kind != 2 && r.kind != 3) {
            EXPECT_EQ(e[delem::is_signed], r.sgn);
        }
        EXPECT_EQ(get_text(e.data(), delem::file), "ORDERS  ");
        // Every element carries the file's number and its structure stamp.
        EXPECT_EQ(get_u32(e.data(), delem::owner), get_u32(f.data(), dfile::number));
        EXPECT_EQ(std::memcmp(e.data() + delem::stamp, f.data() + dfile::struct_stamp, 8), 0);
    }
    // The label defaults to the element name, the second heading to the
    // label with the underline after it.
    const bytes q = elem("QTY");
    EXPECT_EQ(get_text(q.data(), delem::label), pad("QTY", 30));
    EXPECT_EQ(get_text(q.data(), delem::head2), pad("QTY_", 30));
    // The token-coded element knows its width; the placeholder is no key.
    EXPECT_EQ(get_u16(elem("STATUS").data(), delem::tok_width), 4);
    EXPECT_EQ(elem("NOTE")[delem::key_member], 255);

    EXPECT_EQ(get_u16(f.data(), dfile::rec_len), 57);
    EXPECT_EQ(f[dfile::key_count], 3);
    const uint8_t kf[] = {1, 1, 2};
    const uint16_t kl[] = {4, 6, 8};
    const uint32_t ks[] = {1, 2, 4};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        EXPECT_EQ(f[dfile::key_fields + k], kf[k]);
        EXPECT_EQ(get_u16(f.data(), dfile::key_len + 2 * k), kl[k]);
        EXPECT_EQ(get_u32(f.data(), dfile::key_seq + 4 * k), ks[k]);
    }
    EXPECT_EQ(elem("ORDER NUMBER")[delem::key_slot], 0);
    EXPECT_EQ(elem("CUST CODE")[delem::key_slot], 1);
    EXPECT_EQ(elem("ITEM")[delem::key_slot], 2);
    // Numbers: the file's from prefix 1, its second number the next one.
    EXPECT_EQ(get_u32(f.data(), dfile::number), 1000001u);
    EXPECT_EQ(get_u32(f.data(), dfile::second), 1000002u);
    EXPECT_FALSE(no_stamp_at(f, dfile::cmpl_stamp));
    EXPECT_EQ(std::memcmp(f.data() + dfile::struct_stamp, f.data() + dfile::cmpl_stamp, 8), 0);

    // The RECORD record got the compiled bytes back, but not the length.
    Design rd(INIT_DREC_FDB);
    bytes rr(dfile::record_size, ' ');
    text(rr, dfile::name, "ORDERS");
    ASSERT_TRUE(rd.get(rr));
    EXPECT_EQ(get_u32(rr.data(), dfile::number), 1000001u);
    EXPECT_EQ(get_u16(rr.data(), dfile::rec_len), 0);
    EXPECT_EQ(std::memcmp(rr.data() + dfile::struct_stamp, f.data() + dfile::struct_stamp, 8), 0);
}

TEST_F(Dictionary, InitialAndNullRecordsInChunks) {
    fixture();
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    Design d(INIT_DINIT_FDB);
    const std::vector<bytes> recs = d.all(dinit::size);
    ASSERT_EQ(recs.size(), 2u);
    const bytes& init = recs[0];
    const bytes& null = recs[1];
    EXPECT_EQ(init.size(), 13u + 57u);
    EXPECT_EQ(init[dinit::kind], 1);
    EXPECT_EQ(null[dinit::kind], 2);
    EXPECT_EQ(get_u32(init.data(), dinit::chunk), 1u);
    const uint8_t* iv = init.data() + dinit::data;
    const uint8_t* nv = null.data() + dinit::data;

    auto packed = [](const char* s) {
        bytes out(4);
        pd_desc p{};
        p.data = out.data();
        p.len = 4;
        pd_from_str(s, static_cast<uint16_t>(std::strlen(s)), '.', &p);
        return out;
    };
    // Binary 0, blanks for alpha and logic, all ones for binary dates and
    // the token-coded field.
    EXPECT_EQ(bytes(nv, nv + 4), bytes(4, 0));
    EXPECT_EQ(bytes(nv + 4, nv + 10), bytes(6, ' '));
    EXPECT_EQ(bytes(nv + 12, nv + 16), bytes(4, 0xFF));
    EXPECT_EQ(bytes(nv + 32, nv + 40), bytes(8, 0xFF));
    EXPECT_EQ(nv[49], ' ');
    EXPECT_EQ(nv[50], 0xFF);
    // Initial values: 12.5 in two decimals, 1.25 copied into each
    // occurrence, Y as "1", the token's number, a right-justified text.
    EXPECT_EQ(bytes(iv + 16, iv + 20), packed("12.50"));
    for (int o = 0; o < 3; ++o)
        EXPECT_EQ(bytes(iv + 20 + 4 * o, iv + 24 + 4 * o), packed("1.25")) << o;
    EXPECT_EQ(iv[49], '1');
    EXPECT_EQ(iv[50], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(iv + 51), 6), "****AB");
    // A field without an initial text takes its null value.
    EXPECT_EQ(bytes(iv + 12, iv + 16), bytes(4, 0xFF));
}

TEST_F(Dictionary, LongRecordsTakeSeveralChunks) {
    domains({{.name = "WIDE", .type = 4, .format = 1, .length = 250}});
    std::vector<fld_def> fs;
    fs.push_back({.name = "KEY", .file = "WIDE", .seq = 1, .base = "WIDE", .member = 0, .slot = 0});
    for (uint32_t i = 2; i <= 10; ++i)
        fs.push_back({.name = "PART " + std::to_string(i), .file = "WIDE", .seq = i, .base = "WIDE"});
    fields(fs);
    records({record("WIDE")});
    ASSERT_EQ(numbers(compile("WIDE")), std::vector<uint32_t>{});
    Design d(INIT_DINIT_FDB);
    const std::vector<bytes> recs = d.all(dinit::size);
    // 2500 bytes: chunks of 1000, 1000 and 500 of each kind.
    ASSERT_EQ(recs.size(), 6u);
    const std::size_t sizes[] = {1013, 1013, 513, 1013, 1013, 513};
    for (std::size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recs[i].size(), sizes[i]);
        EXPECT_EQ(recs[i][dinit::kind], i < 3 ? 1 : 2);
        EXPECT_EQ(get_u32(recs[i].data(), dinit::chunk), i % 3 + 1);
    }
}

TEST_F(Dictionary, StorageOfNumericDomains) {
    domains(base_domains());
    fields({
        {.name = "K", .file = "NUMS", .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "SMALL", .file = "NUMS", .seq = 2, .base = "SMALL"},
        {.name = "NULLNEG", .file = "NUMS", .seq = 3, .base = "NULLNEG"},
    });
    records({record("NUMS")});
    ASSERT_EQ(numbers(compile("NUMS")), std::vector<uint32_t>{});
    // At most 100: one byte; a negative null text makes the value signed.
    EXPECT_EQ(get_u16(elem("SMALL").data(), delem::length), 1);
    EXPECT_EQ(elem("SMALL")[delem::is_signed], '0');
    EXPECT_EQ(get_u16(elem("NULLNEG").data(), delem::length), 1);
    EXPECT_EQ(elem("NULLNEG")[delem::is_signed], '1');
}

// Initial texts of every value kind: what is stored, and the message of a
// text that does not convert (the file still compiles).
TEST_F(Dictionary, InitialTextsOfEveryKind) {
    std::vector<dom_def> ds = base_domains();
    ds.push_back({.name = "MONEY", .type = 1, .format = 1, .mask = "999.99"});
    ds.push_back({.name = "PACKED", .type = 4, .format = 1, .length = 8, .compress = '1'});
    domains(ds);
    const std::string F = "VALS";
    const std::string hard(1, static_cast<char>(com->fill_char));
    fields({
        {.name = "K", .file = F, .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "GOOD DATE", .file = F, .seq = 2, .base = "DATE", .init_text = "2024011500000000"},
        {.name = "BAD DATE", .file = F, .seq = 3, .base = "DATE", .init_text = "2024139900000000"},
        {.name = "MONEY", .file = F, .seq = 4, .base = "MONEY", .init_text = "12.5"},
        {.name = "TOO FINE", .file = F, .seq = 5, .base = "MONEY", .init_text = "12.345"},
        {.name = "NEGATIVE", .file = F, .seq = 6, .base = "MONEY", .init_text = "-1"},
        {.name = "RUNS", .file = F, .seq = 7, .base = "PACKED", .init_text = "A   B"},
        {.name = "HARD", .file = F, .seq = 8, .base = "PACKED", .init_text = "A " + hard + "B"},
        {.name = "BAD FLAG", .file = F, .seq = 9, .base = "FLAG", .init_text = "X"},
        {.name = "NO TOKEN", .file = F, .seq = 10, .base = "STATUS", .init_text = "LOST"},
    });
    tokens();
    records({record(F)});
    const auto got = compile(F);
    // The values are converted in element-name order.
    EXPECT_EQ(numbers(got), (std::vector<uint32_t>{100380, 100380, 100550, 100790}));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].second, pad("BAD DATE", 22));
    EXPECT_EQ(got[1].second, pad("BAD FLAG", 22));
    EXPECT_EQ(got[2].second, pad("NEGATIVE", 22));
    EXPECT_EQ(got[3].second, pad("TOO FINE", 22));
    ASSERT_TRUE(has_file(F));
    Design d(INIT_DINIT_FDB);
    const std::vector<bytes> recs = d.all(dinit::size);
    ASSERT_EQ(recs.size(), 2u);
    const uint8_t* iv = recs[0].data() + dinit::data;
    auto at = [&](const char* name) { return iv + get_u16(elem(name).data(), delem::offset); };

    // The stored date reads back as 15 January 2024.
    univ u;
    uint8_t mask[61];
    std::memset(mask, ' ', sizeof mask);
    std::memcpy(mask, "88/77/66/55", 11);
    u.mask = mask;
    u.mask_len = 11;
    u.hi = 8;
    u.lo = 5;
    u.stype = 7;
    ASSERT_EQ(cv_cmpl_date_msk(&u), 4u);
    u.data = const_cast<uint8_t*>(at("GOOD DATE"));
    u.len = 4;
    ASSERT_EQ(cv_ntos_date(&u), 1);
    EXPECT_EQ(sd_part(u.sd, DP_CENTURY), 20);
    EXPECT_EQ(sd_part(u.sd, DP_YEAR), 24);
    EXPECT_EQ(sd_part(u.sd, DP_MONTH), 1);
    EXPECT_EQ(sd_part(u.sd, DP_DAY), 15);
    EXPECT_EQ(bytes(at("BAD DATE"), at("BAD DATE") + 4), bytes(4, ' '));
    EXPECT_EQ(*at("BAD FLAG"), ' ');
    EXPECT_EQ(get_u32(at("MONEY"), 0), 1250u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at("RUNS")), 8), "A B     ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at("HARD")), 8), "A" + hard + "B     ");
    EXPECT_EQ(*at("NO TOKEN"), 0xFF);
}

// A domain taken over from another application: its attributes and tokens
// come from the base, and every way the base cannot be had is a message.
TEST_F(Dictionary, DomainsTakenOverFromAnotherApplication) {
    {
        fdb af;
        fdb_keys ak;
        INIT_DAP_FDB(&af, &ak);
        ASSERT_EQ(FM_CREATE(&af, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15), 1) << af.status;
        bytes a(appl_rec::size, ' ');
        put_text(a.data(), appl_rec::ap, "BAS");
        put_text(a.data(), appl_rec::ver, VER);
        af.req->rec = a.data();
        af.req->data_len = 0;
        af.req->flags = 0;
        ASSERT_EQ(fm_write(af.req), 1);
        FM_CLOSE(af.req, 0);
    }
    auto base_file = [](void (*init)(fdb*, fdb_keys*, const char*, const char*), const std::vector<bytes>& rs) {
        fdb f;
        fdb_keys k;
        init(&f, &k, "BAS", VER);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15), 1) << f.status;
        for (bytes r : rs) {
            f.req->rec = r.data();
            f.req->data_len = 0;
            f.req->flags = 0;
            EXPECT_EQ(fm_write(f.req), 1);
        }
        FM_CLOSE(f.req, 0);
    };
    bytes base = domain({.name = "BASE CODE", .type = 4, .format = 1, .length = 5});
    put_u32(base.data(), ddom::stamp, 111);
    put_u32(base.data(), ddom::stamp + 4, 222);
    text(base, ddom::label, "Base label");
    bytes twice = domain({.name = "SECOND HAND", .type = 4, .format = 1, .length = 5});
    twice[ddom::decl_type] = 0;
    base_file(INIT_DDOMAIN_FDB, {base, twice});
    base_file(INIT_DTOKEN_FDB, {token("BASE CODE", 1, "ONE"), token("BASE CODE", 2, "TWO")});

    auto taken = [](const std::string& name, const std::string& ap, const std::string& base_name) {
        bytes d = domain({.name = name, .type = 0});
        put_text(d.data(), ddom::base_ap, ap);
        put_text(d.data(), ddom::base_name, base_name);
        return d;
    };
    {
        Design d(INIT_DDOMAIN_FDB);
        for (const dom_def& x : base_domains())
            d.put(domain(x));
        d.put(taken("MY CODE", "BAS", "BASE CODE"));
        d.put(taken("OWN BASE", AP, "ID"));
        d.put(taken("NO BASE", "BAS", "NOTHING"));
        d.put(taken("NO APPL", "XYZ", "BASE CODE"));
        d.put(taken("TWICE", "BAS", "SECOND HAND"));
    }
    {
        Design t(INIT_DTOKEN_FDB);
        t.put(token("MY CODE", 9, "OLD"));
    }
    struct row {
        const char* domain;
        uint32_t message;  // 0: compiles
    };
    const row rows[] = {
        {"MY CODE", 0}, {"OWN BASE", 100540}, {"NO BASE", 100740}, {"NO APPL", 100730}, {"TWICE", 100190},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.domain);
        const std::string F = std::string("T") + std::to_string(r.message % 1000);
        fields({{.name = "K " + F, .file = F, .seq = 1, .base = "ID", .member = 0, .slot = 0},
                {.name = "C " + F, .file = F, .seq = 2, .base = r.domain}});
        records({record(F)});
        const std::vector<uint32_t> got = numbers(compile(F));
        if (r.message == 0) {
            EXPECT_EQ(got, std::vector<uint32_t>{});
            const bytes e = elem("C " + F);
            EXPECT_EQ(get_u16(e.data(), delem::length), 5);
            EXPECT_EQ(get_text(e.data(), delem::label), pad("Base label", 30));
            // The domain took the base's type and stamp; its tokens are the
            // base's under its own name.
            Design d(INIT_DDOMAIN_FDB);
            bytes mine(ddom::size, ' ');
            mine[ddom::cls] = '0';
            text(mine, ddom::name, "MY CODE");
            ASSERT_TRUE(d.get(mine));
            EXPECT_EQ(mine[ddom::type], 4);
            EXPECT_EQ(get_u32(mine.data(), ddom::stamp), 111u);
            EXPECT_EQ(get_u32(mine.data(), ddom::stamp + 4), 222u);
            Design t(INIT_DTOKEN_FDB);
            std::vector<std::string> values;
            for (const bytes& tk : t.all(token_rec::size))
                if (get_text(tk.data(), token_rec::domain) == pad("MY CODE", 22))
                    values.push_back(get_text(tk.data(), token_rec::text));
            EXPECT_EQ(values, (std::vector<std::string>{pad("ONE", 30), pad("TWO", 30)}));
        } else {
            EXPECT_NE(std::find(got.begin(), got.end(), r.message), got.end()) << testing::PrintToString(got);
            EXPECT_FALSE(has_file(F));
        }
    }
}

// Without a calling process the compiler prints its progress, and only
// then reports a record length that is not a multiple of 4.
TEST_F(Dictionary, ProgressLinesWithoutACallingProcess) {
    fixture();
    const std::string target = std::string(AP) + VER + pad("ORDERS", 8);
    arb* m1 = dd_msg_file(AP, VER, 1);
    arb* m2 = dd_msg_file(AP, VER, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DD_CMPL(nullptr, reinterpret_cast<const uint8_t*>(target.data()), m1, m2), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("ORDERS   (file)\n", 0), 0u) << out;
    for (const std::string& line : {"\t\t" + pad("ORDER NUMBER", 22) + " (domain field)\n",
                                   "\t\t\t" + pad("ID", 22) + " (domain)\n",
                                   "\t\t" + pad("ITEM", 22) + " (group header)\n",
                                   "\t\t" + pad("ORDER ID", 22) + " (syn. or substring)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // 57 bytes: 3 short of a multiple of 4.
    bytes r(dmsg2::size, ' ');
    std::memcpy(r.data(), target.data(), 13);
    put_u32(r.data(), dmsg2::seq, 1);
    m2->rec = r.data();
    m2->key_no = 0;
    m2->key_end = nullptr;
    m2->flags = AF_EXACT;
    ASSERT_EQ(fm_read(m2), 1);
    EXPECT_EQ(get_u32(r.data(), dmsg2::number), 100065u);
    EXPECT_EQ(get_text(r.data(), dmsg2::arg), pad("ORDERS", 22));
}

// Number class codes outside the number table are refused with a message:
// the file, and the work fields from the first bad one on, are not written.
TEST_F(Dictionary, NumberCodesOutsideTheTableAreRefused) {
    domains(base_domains());
    fields({{.name = "K", .file = "ODD", .seq = 1, .base = "ID", .member = 0, .slot = 0}});
    records({record("ODD", 3, 4, 0)});
    EXPECT_EQ(numbers(compile("ODD")), std::vector<uint32_t>{100820});
    EXPECT_FALSE(has_file("ODD"));
    {
        Design d(INIT_DREC_FDB);
        bytes r(dfile::record_size, ' ');
        text(r, dfile::name, "ODD");
        ASSERT_TRUE(d.get(r));
        r[dfile::row] = 1;
        r[dfile::col] = 5;
        d.replace(r);
    }
    EXPECT_EQ(numbers(compile("ODD")), std::vector<uint32_t>{100820});
    EXPECT_FALSE(has_file("ODD"));

    bytes w = field({.name = "WORK", .base = "QTY"});
    w[dfield::num_col] = 7;
    {
        Design d(INIT_DFLD_FDB);
        d.put(w);
    }
    EXPECT_EQ(numbers(compile("*")), std::vector<uint32_t>{100820});
    Design e(INIT_DELEM_FDB);
    bytes r(delem::size, ' ');
    text(r, delem::name, "WORK");
    EXPECT_FALSE(e.get(r));
}

// Reached by name, the compiler takes no request from the caller's fields:
// its messages go to its own message files of the application.
TEST_F(Dictionary, ByNameTheCompilerUsesItsOwnMessageFiles) {
    domains(base_domains());
    fields({{.name = "K", .file = "NAMED", .seq = 1, .base = "QTY", .member = 0, .slot = 0},
            {.name = "N", .file = "NAMED", .seq = 2, .base = "ID"}});
    records({record("NAMED")});
    const std::string target = std::string(AP) + VER + pad("NAMED", 8);
    uint8_t field3[4] = {1, 2, 3, 4}, field4[4] = {5, 6, 7, 8};
    static uint8_t caller[8];
    EXPECT_EQ(dd_cmpl_by_name(reinterpret_cast<pcb*>(caller), reinterpret_cast<const uint8_t*>(target.data()), field3,
                              field4),
              1);
    EXPECT_TRUE(has_file("NAMED"));
    arb* m2 = dd_msg_file(AP, VER, 2);
    bytes r(dmsg2::size, ' ');
    std::memcpy(r.data(), target.data(), 13);
    put_u32(r.data(), dmsg2::seq, 1);
    m2->rec = r.data();
    m2->key_no = 0;
    m2->key_end = nullptr;
    m2->flags = AF_EXACT;
    ASSERT_EQ(fm_read(m2), 1);
    EXPECT_EQ(get_u32(r.data(), dmsg2::number), 100055u);
}

// Two engine processes compile files of one application at the same time:
// they serialise on the BITMAP blocks, and every file gets numbers of its
// own.
TEST_F(Dictionary, TwoProcessesCompilingAtOnceTakeDistinctNumbers) {
    domains(base_domains());
    std::vector<fld_def> fs;
    std::vector<bytes> rs;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::string(i % 2 == 0 ? "A" : "B").append(std::to_string(i));
        names.push_back(n);
        fs.push_back({.name = std::string("K ").append(n), .file = n, .seq = 1, .base = "ID", .member = 0, .slot = 0});
        rs.push_back(record(n));
    }
    fields(fs);
    records(rs);
    std::vector<pid_t> kids;
    for (int who = 0; who < 2; ++who) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            fd_cache_reset();
            vt::engine_init();
            com->detached = 1;
            la_slct("00", com->sess_scope);
            static uint8_t caller[8];
            for (std::size_t i = who; i < names.size(); i += 2) {
                const std::string target = std::string(AP) + VER + pad(names[i], 8);
                DD_CMPL(reinterpret_cast<pcb*>(caller), reinterpret_cast<const uint8_t*>(target.data()), nullptr,
                        nullptr);
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    std::set<uint32_t> seen;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(has_file(n));
        const bytes f = file(n);
        EXPECT_TRUE(seen.insert(get_u32(f.data(), dfile::number)).second);
        EXPECT_TRUE(seen.insert(get_u32(f.data(), dfile::second)).second);
    }
    EXPECT_EQ(*seen.begin(), 1000001u);
    EXPECT_EQ(*seen.rbegin(), 1000024u);
}

// Two processes ask for a number of a prefix that has no BITMAP block
// yet: each reads the block, finds nothing and writes a new one.  A third
// process holds the header lock of the BITMAP record file meanwhile, so
// both reads are made before either write (both writers are seen waiting
// in /proc/locks).  The write that comes second finds the block the other
// wrote, holds it and goes on: the two get distinct numbers from one block.
TEST_F(Dictionary, TwoProcessesFindingNoBitmapBlockBothWriteItOnce) {
    { Design made(INIT_DBITMAP_FDB); }
    std::string dat;
    for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.path())) {
        if (e.path().filename() == "BITMAP.dat")
            dat = e.path().string();
    }
    ASSERT_FALSE(dat.empty());
    struct stat sb {};
    ASSERT_EQ(::stat(dat.c_str(), &sb), 0);
    // The processes waiting for a lock of the file, as /proc/locks lists
    // them ("->" before the lock's kind, then the pid), the file named by
    // device and inode (another file system may have a file of the same
    // inode number).  Distinct pids are counted: the list is read in
    // pieces while the kernel moves waiters from one blocker to another,
    // so one read can show a waiter twice.
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(sb.st_dev), minor(sb.st_dev),
                  static_cast<unsigned long>(sb.st_ino));
    const std::string inode = id;
    auto waiters = [&]() {
        std::ifstream in("/proc/locks");
        std::set<long> pids;
        for (std::string line; std::getline(in, line);) {
            if (line.find("->") == std::string::npos || line.find(inode) == std::string::npos)
                continue;
            std::istringstream words(line.substr(line.find("->") + 2));
            std::string kind, advisory, mode;
            long pid = 0;
            if (words >> kind >> advisory >> mode >> pid)
                pids.insert(pid);
        }
        return static_cast<int>(pids.size());
    };
    auto fds = [](int* p) { return ::pipe(p) == 0; };
    int ready[2], go[2], result[2];
    ASSERT_TRUE(fds(ready) && fds(go) && fds(result));

    // The asking processes: the file open, they wait for the word to ask.
    std::vector<pid_t> kids;
    for (int who = 0; who < 2; ++who) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(go[1]);
            fd_cache_reset();
            vt::engine_init();
            com->detached = 1;
            la_slct("00", com->sess_scope);
            Design d(INIT_DBITMAP_FDB);
            d.f.req->lock_wait = 0xFFFFFFFF;  // as a compile opens it: holds wait
            dd::ctx c;
            c.bitmap = d.f.req;
            char ch = 'r';
            if (::write(ready[1], &ch, 1) != 1 || ::read(go[0], &ch, 1) != 0)
                _exit(2);
            uint32_t seq = 0;
            dd::alloc_no(c, &seq, 1);
            if (::write(result[1], &seq, sizeof seq) != sizeof seq)
                _exit(3);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        kids.push_back(pid);
    }
    char ch = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(::read(ready[0], &ch, 1), 1);

    // The holder of the lock (its pipes are made now, so that only the
    // holder and the test have them).
    int locked[2], release[2];
    ASSERT_TRUE(fds(locked) && fds(release));
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        ::close(release[1]);
        ::close(go[1]);
        const int fd = ::open(dat.c_str(), O_RDWR);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = 0;
        l.l_len = 1;
        if (fd < 0 || ::fcntl(fd, F_SETLKW, &l) != 0)
            _exit(2);
        char c = 'l';
        if (::write(locked[1], &c, 1) != 1)
            _exit(3);
        ::read(release[0], &c, 1);  // until the test closes its end
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    ::close(release[0]);
    ASSERT_EQ(::read(locked[0], &ch, 1), 1);
    ::close(go[1]);  // ask now

    int seen_waiting = 0;
    for (int i = 0; i < 1000 && (seen_waiting = waiters()) < 2; ++i)
        ::usleep(10000);
    EXPECT_EQ(seen_waiting, 2) << "both writers wait for the header lock";
    ::close(release[1]);
    int st = 0;
    ASSERT_EQ(waitpid(holder, &st, 0), holder);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    for (pid_t pid : kids) {
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    ::close(result[1]);
    std::set<uint32_t> got;
    uint32_t seq = 0;
    while (::read(result[0], &seq, sizeof seq) == sizeof seq)
        got.insert(seq);
    EXPECT_EQ(got, (std::set<uint32_t>{1, 2}));
    Design d(INIT_DBITMAP_FDB);
    const std::vector<bytes> blocks = d.all(dbitmap::size);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0][dbitmap::bits], 0x03);
}

// The decimal parser of value texts.
TEST(ValueTexts, BinEtoi) {
    struct row {
        const char* text;
        int decimals, result_len;
        bool sgn;
        int ok;
        int32_t value;
        uint32_t status;
    };
    const row rows[] = {
        {"12.5", 2, 4, false, 1, 1250, 0},   {"12.345", 2, 4, false, 0, 0, 100790}, {"-1", 0, 4, false, 0, 0, 100550},
        {"-1", 0, 4, true, 1, -1, 0},         {"7", 0, 1, false, 1, 7, 0},           {"1A", 0, 4, false, 0, 0, 100350},
        {"0.05", 2, 2, false, 1, 5, 0},       {"100", 1, 4, false, 1, 1000, 0},
        // Values that do not fit their length are refused, not wrapped.
        {"300", 0, 1, false, 0, 0, 100680},   {"-129", 0, 1, true, 0, 0, 100680}, {"255", 0, 1, false, 1, 255, 0},
        {"70000", 0, 2, false, 0, 0, 100680}, {"4294967295", 0, 4, false, 1, -1, 0},
        {"-2147483649", 0, 4, true, 0, 0, 100680}, {"99999999999999", 0, 4, false, 0, 0, 100680},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        int32_t v = 0;
        uint32_t st = 0;
        EXPECT_EQ(dd::bin_etoi(r.text, &v, r.decimals, static_cast<int>(std::strlen(r.text)), r.result_len, r.sgn, &st),
                  r.ok);
        EXPECT_EQ(st, r.status);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
    }
}

// One definition error per row: the fields of the failing file, the
// message it must give, and nothing of that file written.
TEST_F(Dictionary, EveryDefinitionErrorIsAMessage) {
    struct row {
        const char* what;
        std::vector<fld_def> fields;
        uint32_t message;
        bool record = true;
        uint8_t org = 3;
    };
    const std::string F = "BAD";
    auto key = [&](uint32_t seq = 1) {
        return fld_def{.name = std::string("K").append(std::to_string(seq)), .file = F, .seq = seq, .base = "ID", .member = 0, .slot = 0};
    };
    const std::vector<row> rows = {
        {"field kind 7", {key(), {.name = "ODD", .file = F, .seq = 2, .kind = 7}}, 102660},
        {"no RECORD record", {key()}, 100250, false},
        {"no fields", {}, 100260},
        {"indexed without a primary key", {{.name = "A", .file = F, .seq = 1, .base = "ID"}}, 100670},
        {"unknown domain", {key(), {.name = "A", .file = F, .seq = 2, .base = "NOWHERE"}}, 100230},
        {"group never closed",
         {key(), {.name = "G", .file = F, .seq = 2, .kind = 2, .base = "Z"}, {.name = "Z", .file = F, .seq = 3, .base = "ID"},
          {.name = "Y", .file = F, .seq = 4, .kind = 2, .base = "NOT HERE"}},
         100290},
        {"substring in a group",
         {key(), {.name = "G", .file = F, .seq = 2, .kind = 2, .base = "S"}, {.name = "C", .file = F, .seq = 3, .base = "CODE"},
          {.name = "S", .file = F, .seq = 4, .kind = 4, .base = "C", .sub_from = 1, .sub_len = 2}},
         100570},
        {"synonym of a later field",
         {key(), {.name = "S", .file = F, .seq = 2, .kind = 5, .base = "C"}, {.name = "C", .file = F, .seq = 3, .base = "CODE"}},
         100180},
        {"synonym of nothing", {key(), {.name = "S", .file = F, .seq = 2, .kind = 5, .base = "NONE"}}, 100710},
        {"two keys in one slot",
         {key(), {.name = "A", .file = F, .seq = 2, .base = "CODE", .member = 1, .slot = 3},
          {.name = "B", .file = F, .seq = 3, .base = "CODE", .member = 1, .slot = 3}},
         100240},
        {"key longer than 255", {key(), {.name = "L", .file = F, .seq = 2, .base = "LONG TEXT", .member = 1, .slot = 1}}, 100660},
        {"numeric domain without a mask", {key(), {.name = "N", .file = F, .seq = 2, .base = "NO MASK"}}, 100420},
        {"sixteen digits", {key(), {.name = "N", .file = F, .seq = 2, .base = "BIG"}}, 102150},
        {"role slot taken twice",
         {key(), {.name = "P", .file = F, .seq = 2, .base = "FLAG", .role = 2},
          {.name = "Q", .file = F, .seq = 3, .base = "FLAG", .role = 2}},
         100400},
        {"alpha range longer than the field",
         {key(), {.name = "C", .file = F, .seq = 2, .base = "CODE", .rng1 = "ABCDEFGH", .op1 = 1}}, 100070},
        {"synonym with more occurrences",
         {key(), {.name = "C", .file = F, .seq = 2, .base = "CODE"},
          {.name = "S", .file = F, .seq = 3, .kind = 5, .base = "C", .occurs = 2}},
         100610},
        {"substring of an occurring base",
         {key(), {.name = "C", .file = F, .seq = 2, .base = "CODE", .occurs = 2},
          {.name = "S", .file = F, .seq = 3, .kind = 4, .base = "C", .sub_from = 1, .sub_len = 2}},
         100590},
        {"base earlier but not compiled",
         {key(), {.name = "A", .file = F, .seq = 2, .base = "NOWHERE"}, {.name = "S", .file = F, .seq = 3, .kind = 5, .base = "A"}},
         100170},
        {"synonym of a group header",
         {key(), {.name = "G", .file = F, .seq = 2, .kind = 2, .base = "A"}, {.name = "A", .file = F, .seq = 3, .base = "ID"},
          {.name = "S", .file = F, .seq = 4, .kind = 5, .base = "G"}},
         100600},
        {"synonym inside its own group",
         {key(), {.name = "G", .file = F, .seq = 2, .kind = 2, .base = "S"}, {.name = "A", .file = F, .seq = 3, .base = "ID"},
          {.name = "S", .file = F, .seq = 4, .kind = 5, .base = "A"}},
         100210},
        {"a group header as the thru field of an open group",
         {key(), {.name = "G1", .file = F, .seq = 2, .kind = 2, .base = "G2"},
          {.name = "G2", .file = F, .seq = 3, .kind = 2, .base = "A"}, {.name = "A", .file = F, .seq = 4, .base = "ID"}},
         100370},
        {"token domain without a TOKEN file", {key(), {.name = "T", .file = F, .seq = 2, .base = "STATUS"}}, 100780},
        {"date range that is no date",
         {key(), {.name = "D", .file = F, .seq = 2, .base = "DATE", .rng1 = "2024139900000000", .op1 = 1}}, 100320},
        {"record length 0", {{.name = "NOTE", .file = F, .seq = 1, .kind = 3}}, 100700, true, 2},
        {"more than 17 keys",
         [&] {
             std::vector<fld_def> v{key()};
             for (uint32_t i = 2; i <= 19; ++i)
                 v.push_back({.name = std::string("A").append(std::to_string(i)), .file = F, .seq = i, .base = "ID", .member = 1});
             return v;
         }(),
         100800},
        {"offset of 32767 or more",
         [&] {
             std::vector<fld_def> v{key()};
             for (uint32_t i = 2; i <= 112; ++i)
                 v.push_back({.name = std::string("L").append(std::to_string(i)), .file = F, .seq = i, .base = "LONG TEXT"});
             return v;
         }(),
         100690},
        {"group key longer than 255",
         {key(), {.name = "G", .file = F, .seq = 2, .kind = 2, .base = "L", .member = 1, .slot = 1},
          {.name = "L", .file = F, .seq = 3, .base = "LONG TEXT"}},
         100270},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        vt::TempDir inst;
        install_messages(inst.path());
        vt::ScopedEnv at("VORNPATH", inst.path());
        vt::engine_init();
        com->detached = 1;
        ASSERT_EQ(la_slct("00", com->sess_scope), 1);
        domains(base_domains());
        fields(r.fields);
        records({r.record ? record(F, r.org) : record("OTHER")});
        const std::vector<uint32_t> got = numbers(compile(F));
        EXPECT_NE(std::find(got.begin(), got.end(), r.message), got.end())
            << "messages: " << testing::PrintToString(got);
        EXPECT_FALSE(has_file(F));
        EXPECT_EQ(elements_of(F), 0u);
        Design d(INIT_DINIT_FDB);
        EXPECT_TRUE(d.all(dinit::size).empty());
    }
}

// The message records: the first level counts the messages and keeps the
// highest type; each second-level record has its text, type and argument.
TEST_F(Dictionary, MessagesCarryTextTypeAndArgument) {
    domains(base_domains());
    fields({
        {.name = "K", .file = "MSG", .seq = 1, .base = "QTY", .member = 0, .slot = 0},
        {.name = "N", .file = "MSG", .seq = 2, .base = "ID"},
        {.name = "ODD", .file = "MSG", .seq = 3, .kind = 9},
    });
    records({record("MSG")});
    const auto got = compile("MSG");
    ASSERT_EQ(numbers(got), (std::vector<uint32_t>{100055, 102660}));
    EXPECT_EQ(got[0].second, pad("N", 22));
    EXPECT_EQ(got[1].second, pad("ODD", 22));
    ASSERT_EQ(texts_.size(), 2u);
    EXPECT_NE(texts_[1].find("Field kind must be 1 to 5"), std::string::npos) << texts_[1];
    EXPECT_EQ(types_[1], 3);
    // The refused misalignment has a text of its own, an error.
    EXPECT_NE(texts_[0].find("2 bytes of padding: misalignment not allowed"), std::string::npos) << texts_[0];
    EXPECT_EQ(types_[0], 3);
    arb* m1 = dd_msg_file(AP, VER, 1);
    bytes r(dmsg1::size, ' ');
    put_text(r.data(), dmsg1::key, std::string(AP) + VER + pad("MSG", 8));
    m1->rec = r.data();
    m1->key_no = 0;
    m1->key_end = nullptr;
    m1->flags = AF_EXACT;
    ASSERT_EQ(fm_read(m1), 1);
    EXPECT_EQ(get_u32(r.data(), dmsg1::count), 2u);
    EXPECT_EQ(get_u32(r.data(), dmsg1::highest), 3u);
    // A second run starts the list again.
    EXPECT_EQ(numbers(compile("MSG")), (std::vector<uint32_t>{100055, 102660}));
}

TEST_F(Dictionary, NestedGroupsEndAtTheirThruField) {
    domains(base_domains());
    const std::string F = "GRP";
    fields({
        {.name = "K", .file = F, .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "OUTER", .file = F, .seq = 2, .kind = 2, .base = "B"},
        {.name = "A", .file = F, .seq = 3, .base = "ID"},
        {.name = "INNER", .file = F, .seq = 4, .kind = 2, .base = "B"},
        {.name = "NOTE", .file = F, .seq = 5, .kind = 3},
        {.name = "B", .file = F, .seq = 6, .base = "ID"},
    });
    records({record(F)});
    // B closes the inner group, then the outer one; the placeholder and
    // the nested header add no length and keep the numbering whole.
    ASSERT_EQ(numbers(compile(F)), std::vector<uint32_t>{});
    const bytes outer = elem("OUTER"), inner = elem("INNER");
    EXPECT_EQ(get_u16(outer.data(), delem::offset), 4);
    EXPECT_EQ(get_u16(outer.data(), delem::length), 8);
    EXPECT_EQ(get_u16(outer.data(), delem::field_no), 2);
    EXPECT_EQ(outer[delem::type], 1);
    EXPECT_EQ(get_u16(inner.data(), delem::offset), 8);
    EXPECT_EQ(get_u16(inner.data(), delem::length), 4);
    EXPECT_EQ(get_u16(inner.data(), delem::field_no), 1);
}

// A numeric range text that is not a number is reported; with the other
// range text good (here blank) the field still compiles.
TEST_F(Dictionary, OneBadRangeTextStillCompiles) {
    domains(base_domains());
    fields({
        {.name = "K", .file = "RNG", .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "Q", .file = "RNG", .seq = 2, .base = "QTY", .rng1 = "1X", .op1 = 2},
    });
    records({record("RNG")});
    EXPECT_EQ(numbers(compile("RNG")), std::vector<uint32_t>{100490});
    EXPECT_TRUE(has_file("RNG"));
}

TEST_F(Dictionary, ABrokenNumberingMakesAGroupOfType2) {
    domains(base_domains());
    const std::string F = "SYN";
    fields({
        {.name = "K", .file = F, .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "G", .file = F, .seq = 2, .kind = 2, .base = "S"},
        {.name = "A", .file = F, .seq = 3, .base = "ID"},
        {.name = "S", .file = F, .seq = 4, .kind = 5, .base = "K"},
    });
    records({record(F)});
    ASSERT_EQ(numbers(compile(F)), std::vector<uint32_t>{});
    const bytes g = elem("G");
    EXPECT_EQ(g[delem::type], 2);
    EXPECT_EQ(get_u16(g.data(), delem::length), 8);
    EXPECT_EQ(get_u16(g.data(), delem::field_no), 2);
    EXPECT_EQ(get_u16(g.data(), delem::offset), 4);
}

TEST_F(Dictionary, MisalignedBinaryFieldsAreReportedButCompile) {
    domains(base_domains());
    fields({
        {.name = "K", .file = "MIS", .seq = 1, .base = "QTY", .member = 0, .slot = 0},
        {.name = "N", .file = "MIS", .seq = 2, .base = "ID"},
    });
    records({record("MIS")});
    EXPECT_EQ(numbers(compile("MIS")), std::vector<uint32_t>{100055});
    EXPECT_EQ(get_u16(elem("N").data(), delem::offset), 2);
    {
        vt::ScopedEnv allow("VORN_ALLOW_MISALIGNS", "1");
        Design d(INIT_DFI_FDB);
        bytes f(dfile::size, ' ');
        text(f, dfile::name, "MIS");
        ASSERT_TRUE(d.get(f));
        set_stamp_none(d, f);
    }
    vt::ScopedEnv allow("VORN_ALLOW_MISALIGNS", "1");
    EXPECT_EQ(numbers(compile("MIS")), std::vector<uint32_t>{100050});
}

TEST_F(Dictionary, KeySlotsAreRenumberedInNameOrder) {
    domains(base_domains());
    const std::string F = "SLOTS";
    fields({
        {.name = "K", .file = F, .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "B KEY", .file = F, .seq = 2, .base = "CODE", .member = 1, .slot = 3},
        {.name = "A KEY", .file = F, .seq = 3, .base = "CODE", .member = 1, .slot = 1},
    });
    records({record(F)});
    ASSERT_EQ(numbers(compile(F)), std::vector<uint32_t>{});
    EXPECT_EQ(elem("A KEY")[delem::key_slot], 1);
    EXPECT_EQ(elem("B KEY")[delem::key_slot], 2);
    // The slot went back into the FIELD record.
    Design d(INIT_DFLD_FDB);
    bytes r(dfield::size, ' ');
    text(r, delem::name, "B KEY");
    ASSERT_TRUE(d.get(r));
    EXPECT_EQ(r[delem::key_slot], 2);
}

TEST_F(Dictionary, RecompileKeepsStampsAndNumbers) {
    fixture();
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    const bytes first = file("ORDERS");
    const bytes e1 = elem("QTY");
    // Unchanged: nothing is compiled again.
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    EXPECT_EQ(file("ORDERS"), first);
    EXPECT_EQ(elem("QTY"), e1);
    // A change of a label only: compiled again, same structure stamp and
    // numbers, a new compile stamp.
    {
        Design d(INIT_DFLD_FDB);
        bytes r(dfield::size, ' ');
        text(r, delem::name, "QTY");
        ASSERT_TRUE(d.get(r));
        text(r, delem::label, "Quantity");
        d.replace(r);
        Design fi(INIT_DFI_FDB);
        set_stamp_none(fi, first);
    }
    // Engine time counts hundredths.
    ::usleep(30000);
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    const bytes second = file("ORDERS");
    EXPECT_EQ(std::memcmp(second.data() + dfile::struct_stamp, first.data() + dfile::struct_stamp, 8), 0);
    EXPECT_NE(std::memcmp(second.data() + dfile::cmpl_stamp, first.data() + dfile::cmpl_stamp, 8), 0);
    EXPECT_EQ(get_u32(second.data(), dfile::number), 1000001u);
    EXPECT_EQ(get_u32(second.data(), dfile::second), 1000002u);
    EXPECT_EQ(get_text(elem("QTY").data(), delem::label), pad("Quantity", 30));
    // A change of storage (the justification of an alpha field) gives a new
    // structure stamp.
    {
        Design d(INIT_DDOMAIN_FDB);
        bytes r(ddom::size, ' ');
        r[ddom::cls] = '0';
        text(r, ddom::name, "CODE");
        ASSERT_TRUE(d.get(r));
        r[ddom::just] = 2;
        put_u32(r.data(), ddom::stamp, DD_NO_STAMP);
        put_u32(r.data(), ddom::stamp + 4, DD_NO_STAMP);
        d.replace(r);
        Design fi(INIT_DFI_FDB);
        set_stamp_none(fi, second);
    }
    ::usleep(30000);
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    const bytes third = file("ORDERS");
    EXPECT_NE(std::memcmp(third.data() + dfile::struct_stamp, first.data() + dfile::struct_stamp, 8), 0);
    EXPECT_EQ(std::memcmp(third.data() + dfile::struct_stamp, third.data() + dfile::cmpl_stamp, 8), 0);
}

TEST_F(Dictionary, BitmapBlocksAndNumberChanges) {
    domains(base_domains());
    auto one = [&](const std::string& name, uint8_t col) {
        fields({{.name = name + " K", .file = name, .seq = 1, .base = "ID", .member = 0, .slot = 0}});
        records({record(name, 3, 1, col)});
        return numbers(compile(name));
    };
    ASSERT_EQ(one("A", 0), std::vector<uint32_t>{});
    ASSERT_EQ(one("B", 0), std::vector<uint32_t>{});
    EXPECT_EQ(get_u32(file("A").data(), dfile::number), 1000001u);
    EXPECT_EQ(get_u32(file("A").data(), dfile::second), 1000002u);
    EXPECT_EQ(get_u32(file("B").data(), dfile::number), 1000003u);
    {
        Design d(INIT_DBITMAP_FDB);
        const std::vector<bytes> blocks = d.all(dbitmap::size);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(get_u32(blocks[0].data(), dbitmap::prefix), 1u);
        EXPECT_EQ(get_u32(blocks[0].data(), dbitmap::block), 1u);
        EXPECT_EQ(get_u32(blocks[0].data(), dbitmap::highest), 4u);
        EXPECT_EQ(blocks[0][dbitmap::bits], 0x0F);
    }
    // A's column code changes to 1: its number goes back, prefix 2 gives
    // 2000001; its second number stays in prefix 2 at most.
    {
        // The designer changes the RECORD record, which keeps the numbers.
        Design d(INIT_DREC_FDB);
        bytes r(dfile::record_size, ' ');
        text(r, dfile::name, "A");
        ASSERT_TRUE(d.get(r));
        r[dfile::col] = 1;
        d.replace(r);
        Design fi(INIT_DFI_FDB);
        set_stamp_none(fi, file("A"));
    }
    ASSERT_EQ(numbers(compile("A")), std::vector<uint32_t>{});
    EXPECT_EQ(get_u32(file("A").data(), dfile::number), 2000001u);
    EXPECT_EQ(get_u32(file("A").data(), dfile::second), 2000002u);
    Design d(INIT_DBITMAP_FDB);
    const std::vector<bytes> blocks = d.all(dbitmap::size);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0][dbitmap::bits], 0x0C);  // 1000001 and 1000002 free again
    EXPECT_EQ(blocks[1][dbitmap::bits], 0x03);
}

TEST_F(Dictionary, TheFourHundredAndFirstSequenceOpensBlockTwo) {
    Design d(INIT_DBITMAP_FDB);
    bytes b(dbitmap::size, 0);
    put_u32(b.data(), dbitmap::prefix, 1);
    put_u32(b.data(), dbitmap::block, 1);
    put_u32(b.data(), dbitmap::highest, 400);
    std::memset(b.data() + dbitmap::bits, 0xFF, dbitmap::used_bytes);
    d.put(b);
    domains(base_domains());
    fields({{.name = "K", .file = "FULL", .seq = 1, .base = "ID", .member = 0, .slot = 0}});
    records({record("FULL")});
    ASSERT_EQ(numbers(compile("FULL")), std::vector<uint32_t>{});
    EXPECT_EQ(get_u32(file("FULL").data(), dfile::number), 1000401u);
    EXPECT_EQ(get_u32(file("FULL").data(), dfile::second), 1000402u);
}

TEST_F(Dictionary, AFileNumberFoundElsewhereIsSkipped) {
    domains(base_domains());
    {
        // A FILE record of another file already holds 1000001 (a restored
        // dictionary the bit map does not know of).
        Design d(INIT_DFI_FDB);
        bytes f(dfile::size, ' ');
        text(f, dfile::name, "OTHER");
        put_u32(f.data(), dfile::number, 1000001);
        put_u32(f.data(), dfile::second, 5000001);
        d.put(f);
    }
    fields({{.name = "K", .file = "NEW", .seq = 1, .base = "ID", .member = 0, .slot = 0}});
    records({record("NEW")});
    ASSERT_EQ(numbers(compile("NEW")), std::vector<uint32_t>{});
    EXPECT_EQ(get_u32(file("NEW").data(), dfile::number), 1000002u);
}

TEST_F(Dictionary, WorkFieldsGetNumbersAndElements) {
    domains(base_domains());
    fields({
        {.name = "COUNTER", .base = "QTY"},
        {.name = "TODAY", .base = "DATE"},
    });
    records({});
    ASSERT_EQ(numbers(compile("*")), std::vector<uint32_t>{});
    const bytes a = elem("COUNTER");
    const bytes b = elem("TODAY");
    EXPECT_EQ(get_u32(a.data(), delem::owner), 1000001u);
    EXPECT_EQ(get_u32(b.data(), delem::owner), 1000002u);
    EXPECT_EQ(a[delem::cls], '1');
    EXPECT_EQ(get_text(a.data(), delem::file), pad("", 8));
    EXPECT_EQ(get_u16(a.data(), delem::length), 2);
    // The number and the stamp went back into FIELD; a second run keeps them.
    Design d(INIT_DFLD_FDB);
    bytes f(dfield::size, ' ');
    text(f, delem::name, "COUNTER");
    ASSERT_TRUE(d.get(f));
    EXPECT_EQ(get_u32(f.data(), delem::owner), 1000001u);
    EXPECT_EQ(std::memcmp(f.data() + delem::stamp, a.data() + delem::stamp, 8), 0);
    ASSERT_EQ(numbers(compile("*")), std::vector<uint32_t>{});
    EXPECT_EQ(elem("COUNTER"), a);
}

TEST_F(Dictionary, CompilingADomainInvalidatesItsFiles) {
    fixture();
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    {
        Design d(INIT_DDOMAIN_FDB);
        bytes r(ddom::size, ' ');
        r[ddom::cls] = '0';
        text(r, ddom::name, "QTY");
        ASSERT_TRUE(d.get(r));
        put_u32(r.data(), ddom::stamp, DD_NO_STAMP);
        put_u32(r.data(), ddom::stamp + 4, DD_NO_STAMP);
        d.replace(r);
    }
    // The domain run compiles the domains no field uses and leaves the used
    // one to its first field.
    ASSERT_EQ(numbers(compile("")), std::vector<uint32_t>{});
    Design d(INIT_DDOMAIN_FDB);
    bytes r(ddom::size, ' ');
    r[ddom::cls] = '0';
    text(r, ddom::name, "BIG");
    ASSERT_TRUE(d.get(r));
    EXPECT_FALSE(no_stamp_at(r, ddom::stamp));
    EXPECT_EQ(r[ddom::type], 1);
    text(r, ddom::name, "QTY");
    ASSERT_TRUE(d.get(r));
    EXPECT_TRUE(no_stamp_at(r, ddom::stamp));
    // ORDERS is up to date and is not compiled again, until another file
    // whose field needs QTY compiles the domain: that clears the compile
    // stamp of every file using it.
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    ASSERT_TRUE(d.get(r));
    EXPECT_TRUE(no_stamp_at(r, ddom::stamp));
    fields({{.name = "OTHER K", .file = "OTHER", .seq = 1, .base = "QTY", .member = 0, .slot = 0}});
    records({record("OTHER")});
    ASSERT_EQ(numbers(compile("OTHER")), std::vector<uint32_t>{});
    ASSERT_TRUE(d.get(r));
    EXPECT_FALSE(no_stamp_at(r, ddom::stamp));
    EXPECT_TRUE(no_stamp_at(file("ORDERS"), dfile::cmpl_stamp));
    EXPECT_FALSE(no_stamp_at(file("OTHER"), dfile::cmpl_stamp));
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    EXPECT_FALSE(no_stamp_at(file("ORDERS"), dfile::cmpl_stamp));
}

TEST_F(Dictionary, SummaryFileLines) {
    fixture();
    vt::ScopedEnv on("DD_SUMMARY_FILE", "1");
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    fdb sf;
    fdb_keys sk;
    INIT_DFI_FDB(&sf, &sk, AP, VER);
    std::string dir;
    {
        // The summary lies beside the design files.
        Design d(INIT_DFI_FDB);
        (void)d;
    }
    std::string text_all;
    for (const auto& p : std::filesystem::recursive_directory_iterator(inst_.path()))
        if (p.path().filename().string().rfind("SUMMARY", 0) == 0)
            text_all = vt::read_file(p.path().string());
    ASSERT_FALSE(text_all.empty());
    EXPECT_EQ(text_all.substr(0, 2), "1\n");
    EXPECT_NE(text_all.find("FILE:  ORDERS   1 3   57 0 3 11\n"), std::string::npos) << text_all;
    EXPECT_NE(text_all.find("KEY:  " + pad("ORDER NUMBER", 22) + " + 0 21 1\n"), std::string::npos) << text_all;
    EXPECT_NE(text_all.find("SEGMENT:  " + pad("ORDER NUMBER", 22) + " + 1 0 4 8\n"), std::string::npos) << text_all;
    // The group key gives the segments of its members.
    EXPECT_NE(text_all.find("KEY:  " + pad("ITEM", 22) + " + 2 17 2\n"), std::string::npos) << text_all;
    EXPECT_NE(text_all.find("SEGMENT:  " + pad("ITEM DATE", 22) + " + 4 12 4 8\n"), std::string::npos) << text_all;
    EXPECT_NE(text_all.find("SEGMENT:  " + pad("ITEM PRICE", 22) + " + 5 16 4 1\n"), std::string::npos) << text_all;
    EXPECT_NE(text_all.find(pad("AMOUNTS", 22) + " 3 8 20 4\n"), std::string::npos) << text_all;
}

// A data file of the compiled dictionary: created through the file manager
// with its structure file, opened with the structure check, and refused
// once the dictionary's structure changed.
TEST_F(Dictionary, DataFilesFollowTheCompiledStructure) {
    fixture();
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    fdb f;
    ASSERT_EQ(mu_bld_native_fdb(&f, nullptr, 1, 0, 0), 0);
    uint8_t ident[FDB_IDENT_LEN];
    {
        fdb id = fm_fdb_template;
        INIT_FILE_ID(&id, "   ", AP, VER, "ORDERS  ", 1);
        fdb_ident(&id, ident);
    }
    f = fm_fdb_template;
    ASSERT_EQ(mu_bld_native_fdb(&f, ident, 1, 0, 0), 1) << f.status;
    EXPECT_EQ(f.rec_len, 57);
    EXPECT_EQ(f.org, FDB_ORG_KEYED);
    ASSERT_EQ(f.key_count, 3);
    EXPECT_EQ(f.keys[0].key_no, 0);
    EXPECT_EQ(f.keys[0].seg_count, 1);
    EXPECT_EQ(f.keys[0].segs[0].offset, 0);
    EXPECT_EQ(f.keys[0].segs[0].length, 4);
    EXPECT_EQ(f.keys[0].segs[0].type, 8);
    EXPECT_EQ(f.keys[2].seg_count, 2);
    EXPECT_EQ(f.keys[2].segs[0].offset, 12);
    EXPECT_EQ(f.keys[2].segs[1].offset, 16);
    EXPECT_EQ(f.keys[2].segs[1].type, 1);
    EXPECT_NE(f.keys[1].flags & KF_DUPS, 0);

    f.open_flags = OF_NO_SYSDIR | OF_KEEP_OPEN;
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, f.open_flags, 15, 15), 1) << f.status;
    FM_CLOSE(f.req, 0);
    // The structure file records the dictionary's definition.
    fdb again = fm_fdb_template;
    ASSERT_EQ(mu_bld_native_fdb(&again, ident, 2, 0, 0), 1) << again.status;
    EXPECT_EQ(again.rec_len, 57);
    EXPECT_EQ(again.key_count, 3);
}


// After a change of the file's structure the data file no longer passes the
// structure check; the driver's quick restructure, with the descriptors built
// from the new dictionary and from the data file's structure file, brings it
// to the new form.
TEST_F(Dictionary, AChangedStructureIsRefusedThenRestructured) {
    fixture();
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    uint8_t ident[FDB_IDENT_LEN];
    fdb id = fm_fdb_template;
    INIT_FILE_ID(&id, "   ", AP, VER, "ORDERS  ", 1);
    fdb_ident(&id, ident);
    fdb f = fm_fdb_template;
    ASSERT_EQ(mu_bld_native_fdb(&f, ident, 1, 0, 0), 1);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << f.status;
    FM_CLOSE(f.req, 0);
    auto open_checked = [&](fdb& g) {
        g = fm_fdb_template;
        EXPECT_EQ(mu_bld_native_fdb(&g, ident, 1, 0, 0), 1);
        const int ok = FM_OPEN(&g, com->sess_scope, OF_NO_SYSDIR | OF_VERIFY, 15, 15);
        if (ok)
            FM_CLOSE(g.req, 0);
        return ok;
    };
    fdb g;
    EXPECT_EQ(open_checked(g), 1) << g.status;

    // Variable-length records now: a new structure stamp.
    {
        Design d(INIT_DREC_FDB);
        bytes r(dfile::record_size, ' ');
        text(r, dfile::name, "ORDERS");
        ASSERT_TRUE(d.get(r));
        r[dfile::var_len] = '1';
        d.replace(r);
        Design fi(INIT_DFI_FDB);
        set_stamp_none(fi, file("ORDERS"));
    }
    ::usleep(30000);
    ASSERT_EQ(numbers(compile("ORDERS")), std::vector<uint32_t>{});
    EXPECT_EQ(open_checked(g), 0);
    EXPECT_EQ(g.status, FM_ST_STAMP);

    fdb changes;
    INIT_FDB(&changes, FDB_KIND_MEMORY, uio_chg::size, 0, nullptr, 0);
    INIT_FILE_ID(&changes, "   ", AP, VER, "CHANGES ", 1);
    ASSERT_EQ(FM_CREATE(&changes, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
    bytes c(uio_chg::size, 0);
    c[uio_chg::code] = 1;
    changes.req->rec = c.data();
    changes.req->data_len = 0;
    changes.req->flags = 0;
    ASSERT_EQ(fm_write(changes.req), 1);
    fdb target = fm_fdb_template;
    fdb_set_ident(&target, ident);
    EXPECT_EQ(fm_restruct(&target, changes.req), 1);
    FM_CLOSE(changes.req, 0);
    std::string dat;
    for (const auto& p : std::filesystem::recursive_directory_iterator(inst_.path()))
        if (p.path().filename() == "ORDERS.dat")
            dat = vt::read_file(p.path().string());
    ASSERT_FALSE(dat.empty());
    EXPECT_EQ(get_u16(dat.data(), brf_hdr::flags) & BRF_FIXED, 0);
}

// The engine's own reading of ELEMENT (the conversion layer's table) and the
// records the compiler writes agree.
static_assert(elem_rec::name == delem::name.off && elem_rec::name_len == delem::name.len);
static_assert(elem_rec::storage == delem::kind && elem_rec::tok_name == delem::base.off);
static_assert(elem_rec::offset == delem::offset && elem_rec::length == delem::length &&
              elem_rec::occurrences == delem::occurs);
static_assert(elem_rec::file.off == delem::file.off && elem_rec::seq == delem::seq);
static_assert(elem_rec::stamp2 == delem::stamp && elem_rec::type == delem::type);
static_assert(elem_rec::null_text == delem::null_text.off && elem_rec::mask1 == delem::mask1.off &&
              elem_rec::mask2 == delem::mask2.off);
static_assert(elem_rec::tok_width == delem::tok_width && elem_rec::alp_option == delem::alp_option &&
              elem_rec::just == delem::just && elem_rec::alp_flag == delem::alp_flag && elem_rec::fill == delem::fill &&
              elem_rec::wrap == delem::compress && elem_rec::is_signed == delem::is_signed && elem_rec::hi == delem::hi &&
              elem_rec::lo == delem::lo && elem_rec::size == delem::size);

// A file authored as design-record text (the installation's form) through
// the installation tool, compiled, and read back through the same layouts.
TEST_F(Dictionary, DesignRecordTextCompiles) {
    const std::string dir = inst_.path() + "/text";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    vt::write_file(dir + "/DOMAIN.rec",
                   "file DOMAIN ORD 01\n"
                   "record\nclass 0\nname \"CUST NO\"\ntype 1\nformat 1\nmask1 99999\n"
                   "stamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n"
                   "record\nclass 0\nname NAME\ntype 4\nformat 1\nlength 20\njust 1\ncompress 0\n"
                   "stamp_day 4294967295\nstamp_hund 4294967295\nrange_op1 255\nrange_op2 255\n");
    vt::write_file(dir + "/FIELD.rec",
                   "file FIELD ORD 01\n"
                   "record\nclass 0\nname \"CUST NO\"\nkind 1\nbase \"CUST NO\"\noccurs 1\nfile CUSTOMER\nseq 1\n"
                   "ident1 1\nrole 1\nkey 0\nkey_slot 0\nkey_order +\nrange_op1 255\nrange_op2 255\ndom_class 0\n"
                   "record\nclass 0\nname \"CUST NAME\"\nkind 1\nbase NAME\noccurs 1\nfile CUSTOMER\nseq 2\n"
                   "ident1 2\nrole 1\nkey 1\nkey_slot 1\nkey_order +\nrange_op1 255\nrange_op2 255\ndom_class 0\n"
                   "label \"Customer name\"\ninit_text \"  nobody\"\n");
    vt::write_file(dir + "/RECORD.rec", "file RECORD ORD 01\nrecord\nname CUSTOMER\nkind 1\norg 3\nvar_len 0\nrow 1\n");
    vt::RunOptions o;
    o.args = {inst_.path(), dir + "/DOMAIN.rec", dir + "/FIELD.rec", dir + "/RECORD.rec"};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    vt::engine_init();
    com->detached = 1;
    ASSERT_EQ(la_slct("00", com->sess_scope), 1);

    ASSERT_EQ(numbers(compile("CUSTOMER")), std::vector<uint32_t>{});
    const bytes no = elem("CUST NO"), nm = elem("CUST NAME");
    EXPECT_EQ(get_u16(no.data(), delem::length), 4);
    EXPECT_EQ(no[delem::type], 5);
    EXPECT_EQ(get_u16(nm.data(), delem::offset), 4);
    EXPECT_EQ(get_u16(nm.data(), delem::length), 20);
    EXPECT_EQ(get_text(nm.data(), delem::label), pad("Customer name", 30));
    EXPECT_EQ(nm[delem::key_slot], 1);

    // The compiled FILE record read through the RECORD layout's names.
    const LayoutDef* lay = rec_layout("RECORD");
    ASSERT_NE(lay, nullptr);
    const bytes f = file("CUSTOMER");
    auto u = [&](const char* name) {
        const FieldDef* d = rec_field(*lay, name);
        EXPECT_NE(d, nullptr) << name;
        return d->len == 2 ? get_u16(f.data(), d->off) : d->len == 4 ? get_u32(f.data(), d->off) : f[d->off];
    };
    EXPECT_EQ(u("rec_len"), 24u);
    EXPECT_EQ(u("number"), 1000001u);
    EXPECT_EQ(u("org"), 3u);
    EXPECT_EQ(u("struct_stamp_day"), u("cmpl_stamp_day"));
    Design d(INIT_DINIT_FDB);
    const std::vector<bytes> recs = d.all(dinit::size);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(recs[0].data()) + dinit::data + 4, 20), pad("nobody", 20));  // left-justified
}

// The installation's system files, authored as design records
// (sysdata/design/), compiled by the installation tool: each file's
// elements lie where the engine's record layout has its fields, its record
// length is the layout's, the descriptor built from the compiled dictionary
// has the keys of the engine's file catalogue, and the engine starts on it.
TEST(SystemDictionary, TheSystemFilesCompileToTheEnginesLayouts) {
    vt::TempDir inst;
    std::vector<std::string> args = {"--compile", inst.path()};
    for (const auto& e : std::filesystem::recursive_directory_iterator(vt::source_path("sysdata"))) {
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".rec" || ext == ".msg"))
            args.push_back(e.path().string());
    }
    vt::RunOptions o;
    o.args = args;
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    {
        vt::ScopedEnv at("VORNPATH", inst.path());
        vt::engine_init();
        com->detached = 1;
        // The files the design texts name, with the application whose
        // dictionary describes each.
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* ap : {"0SA", "0LA", "0AD"}) {
            std::istringstream in(vt::read_file(vt::source_path(std::string("sysdata/design/") + ap + "/RECORD.rec")));
            for (std::string line; std::getline(in, line);)
                if (line.rfind("name ", 0) == 0)
                    files.emplace_back(ap, line.substr(5));
        }
        EXPECT_GE(files.size(), 15u);
        for (const auto& [ap, file] : files) {
            SCOPED_TRACE(file);
            const LayoutDef* lp = rec_layout(file);
            ASSERT_NE(lp, nullptr);
            const LayoutDef& l = *lp;
            const std::string name = pad(l.file, 8);
            fdb ef;
            fdb_keys ek;
            INIT_DELEM_FDB(&ef, &ek, ap.c_str(), "00");
            ASSERT_EQ(FM_OPEN(&ef, com->sess_scope, 0, 15, 15), 1) << ef.status;
            std::map<uint16_t, bytes> at_off;
            bytes e(delem::size, ' ');
            std::memcpy(e.data() + delem::file.off, name.data(), 8);
            std::memset(e.data() + delem::seq, 0, 4);
            ef.req->rec = e.data();
            ef.req->key_no = 2;
            ef.req->key_end = e.data() + delem::file.off + 7;
            ef.req->flags = 0;
            ASSERT_EQ(fm_start(ef.req), 1);
            ef.req->key_end = nullptr;
            for (;;) {
                ef.req->rec = e.data();
                ef.req->flags = 0;
                if (!fm_rdnxt(ef.req) || get_text(e.data(), delem::file) != name)
                    break;
                if (e[delem::kind] == 1)
                    at_off[get_u16(e.data(), delem::offset)] = e;
            }
            FM_CLOSE(ef.req, 0);
            for (const FieldDef& d : l.fields) {
                SCOPED_TRACE(d.name);
                ASSERT_EQ(at_off.count(static_cast<uint16_t>(d.off)), 1u);
                EXPECT_EQ(get_u16(at_off[static_cast<uint16_t>(d.off)].data(), delem::length), d.len);
            }

            uint8_t ident[FDB_IDENT_LEN];
            fdb cat;
            fdb_keys ck;
            l.init(&cat, &ck);
            fdb_ident(&cat, ident);
            fdb built = fm_fdb_template;
            ASSERT_EQ(mu_bld_native_fdb(&built, ident, 1, 0, 0), 1) << built.status;
            EXPECT_EQ(built.rec_len, l.size);
            EXPECT_EQ(built.var_len, cat.var_len);
            const uint8_t keys = cat.org == FDB_ORG_KEYED ? cat.key_count : 0;
            ASSERT_EQ(built.org == FDB_ORG_KEYED ? built.key_count : 0, keys);
            for (uint8_t k = 0; k < keys; ++k) {
                SCOPED_TRACE("key " + std::to_string(k));
                const kdb& a = built.keys[k];
                const kdb& b = cat.keys[k];
                EXPECT_EQ(a.key_no, b.key_no);
                EXPECT_EQ(a.flags & KF_DUPS, b.flags & KF_DUPS);
                ASSERT_EQ(a.seg_count, b.seg_count);
                for (uint8_t sg = 0; sg < a.seg_count; ++sg) {
                    EXPECT_EQ(a.segs[sg].offset, b.segs[sg].offset);
                    EXPECT_EQ(a.segs[sg].length, b.segs[sg].length);
                    EXPECT_EQ(a.segs[sg].type, b.segs[sg].type);
                }
            }
        }
    }
    vt::engine_init();

    vt::RunOptions so;
    so.args = {"-odbc_server"};
    so.env = {{"VORNPATH", inst.path()}, {"VORN_0SA_PATH", std::nullopt}, {"VORN_DATA_SERVER", std::nullopt}};
    vt::RunResult started = vt::run_program(vt::vorn_bin(), so);
    EXPECT_EQ(started.exit_code, 1) << started.out << started.err;
    EXPECT_EQ(started.out.find("VORN Startup Failure"), std::string::npos) << started.out;
}

// A design that does not compile ends the installation tool's run with its
// messages, and the installation stays as it was.
TEST(SystemDictionary, AFileThatDoesNotCompileLeavesTheInstallation) {
    vt::TempDir inst, text;
    vt::write_file(text.file("RECORD.rec"), "file RECORD DEM 00\nrecord\nname EMPTY\nkind 1\norg 3\nrow 1\n");
    vt::write_file(text.file("FIELD.rec"), "file FIELD DEM 00\n");
    vt::write_file(text.file("DOMAIN.rec"), "file DOMAIN DEM 00\n");
    vt::RunOptions o;
    o.args = {"--compile", inst.path(), text.file("RECORD.rec"), text.file("FIELD.rec"), text.file("DOMAIN.rec"),
              vt::source_path("sysdata/0LA/MESSAGE.msg")};
    vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(text.file("RECORD.rec") + ":2: EMPTY: 100260 ERROR - File has no fields"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(text.file("RECORD.rec") + ":2: EMPTY does not compile"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(inst.path()));
}

}  // namespace

// --- Restructure ----------------------------------------------------------------

namespace {

// A small keyed file ITEMS whose definition each case changes.
std::vector<fld_def> items_fields() {
    const std::string F = "ITEMS";
    return {
        {.name = "ITEM ID", .file = F, .seq = 1, .base = "ID", .member = 0, .slot = 0},
        {.name = "ITEM CODE", .file = F, .seq = 2, .base = "CODE"},
        {.name = "ITEM QTY", .file = F, .seq = 3, .base = "QTY"},
        {.name = "ITEM NOTE", .file = F, .seq = 4, .base = "CODE"},
    };
}

}  // namespace

// A restructure runs the generated RESTRUCTURE process through the engine
// itself, in an installation made as a new one is (scripts/mkinstall: the
// runtime's dictionary "0LA" with ENTRY, OLDPATH and the fields the
// generated statements name, the APPL file, the system directory and the
// databases), where the application is registered as an installation
// registers one: its APPL record, the system-directory entries of its
// design files, and its database OR1 with the entry of the data file.
// The engine's compiler and loader are started.
class Restructure : public Dictionary {
protected:
    static constexpr uint32_t N = 10000;
    static constexpr const char* DB = "OR1";

    void install() override {
        std::string dir;
        for (const char* name : {"FILE", "ELEMENT", "INITIAL", "BITMAP", "DOMAIN", "FIELD", "RECORD", "TOKEN"})
            dir += std::string("record\nap ") + AP + "\nver " + VER + "\nname " + name + "\nfms_no 1\nverify 0\n\n";
        dir += std::string("record\ndb ") + DB + "\nap " + AP + "\nname ITEMS\nfms_no 1\nverify 0\n";
        const std::string displays = "disp1_num1 255\ndisp1_num2 255\ndisp2_num1 255\ndisp2_num2 255\n";
        vt::make_install(inst_.path(),
                         {{"APPL", std::string("record\nap ") + AP + "\nver " + VER + "\nname \"Items\"\n" + displays},
                          {"DATABASE", std::string("record\ndb ") + DB + "\nap " + AP + "\nver " + VER +
                                           "\nfms_group DEFAULT\n" + displays},
                          {"SYSDIR", dir}});
    }
    void SetUp() override {
        Dictionary::SetUp();
        if (HasFatalFailure())
            return;
        // The application's token file, which a restructure copies into
        // the dictionaries of both layouts.
        { Design tokens(INIT_DTOKEN_FDB); }
        if (runner_)
            start_runner();
    }
    void TearDown() override {
        if (started_) {
            vtc::stop_compiling(errs_);
        }
        Dictionary::TearDown();
    }
    // The engine's compiler and loader; the pseudo applications of the old
    // and the new layout are registered in the installation's APPL file.
    void start_runner() {
        errs_ = vtc::start_compiling();
        ASSERT_NE(errs_, nullptr);
        started_ = true;
    }
    // The engine started afresh in this process (restart_engine), and the
    // compiler and loader again when they ran: after a child process
    // changed the files, or in a child of its own.
    bool restart() {
        const bool runner = started_;
        if (started_)
            vtc::stop_compiling(errs_);
        started_ = false;
        if (!restart_engine()) {
            ADD_FAILURE() << "the engine does not start again";
            return false;
        }
        if (runner)
            start_runner();
        return true;
    }
    // How many messages the restructures of ITEMS wrote to the run's own
    // message files (they live in memory: read before the engine starts
    // again); -1 without a first-level record.
    long messages() {
        bytes r1(dmsg1::size, ' ');
        std::memcpy(r1.data(), (std::string(AP) + VER + "ITEMS   ").data(), 13);
        if (dd::rd(dd_msg_file("RST", VER, 1), r1.data(), 0) != 1)
            return -1;
        return static_cast<long>(get_u32(r1.data(), dmsg1::count));
    }
    // The compile errors of the generated process, as message numbers.
    std::string compile_errors() { return vtc::error_numbers(errs_); }
    bool runner_ = true;
    bool started_ = false;
    arb* errs_ = nullptr;

    void ident(uint8_t* out) {
        fdb id = fm_fdb_template;
        INIT_FILE_ID(&id, DB, AP, VER, "ITEMS   ", 1);
        fdb_ident(&id, out);
    }
    void define(const std::vector<fld_def>& fs) {
        {
            Design d(INIT_DFLD_FDB);
            for (const bytes& old : d.all(dfield::size))
                if (get_text(old.data(), delem::file) == pad("ITEMS", 8)) {
                    bytes r = old;
                    d.f.req->rec = r.data();
                    d.f.req->key_no = 0;
                    d.f.req->key_end = nullptr;
                    d.f.req->flags = AF_EXACT | AF_HOLD;
                    ASSERT_EQ(fm_read(d.f.req), 1);
                    ASSERT_EQ(fm_del(d.f.req), 1);
                }
            for (const fld_def& x : fs)
                d.put(field(x));
        }
        if (!has_file("ITEMS")) {
            Design rd(INIT_DREC_FDB);
            bytes r(dfile::record_size, ' ');
            text(r, dfile::name, "ITEMS");
            if (!rd.get(r))
                rd.put(record("ITEMS"));
        } else {
            Design fi(INIT_DFI_FDB);
            set_stamp_none(fi, file("ITEMS"));
            ::usleep(30000);
        }
        ASSERT_EQ(numbers(compile("ITEMS")), std::vector<uint32_t>{});
    }
    // The data file with N records of the first layout: id i, code "C<i>",
    // quantity i % 1000 - 500 and note "N"; more puts the values of further
    // fields of record i.
    void fill(const std::function<void(uint32_t, bytes&)>& more = nullptr) {
        uint8_t id[FDB_IDENT_LEN];
        ident(id);
        fdb f = fm_fdb_template;
        ASSERT_EQ(mu_bld_native_fdb(&f, id, 1, 0, 0), 1);
        ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_NO_SYSDIR | OF_KEEP_OPEN, 15, 15), 1) << f.status;
        const bytes id_e = elem("ITEM ID"), code_e = elem("ITEM CODE"), qty_e = elem("ITEM QTY");
        bytes r(f.rec_len, ' ');
        for (uint32_t i = 1; i <= N; ++i) {
            std::fill(r.begin(), r.end(), ' ');
            put_value(id_e, r, std::to_string(i));
            put_value(code_e, r, "C" + std::to_string(i % 100000));
            put_value(qty_e, r, std::to_string(static_cast<int>(i % 1000) - 500));
            put_value(elem("ITEM NOTE"), r, "N");
            if (more)
                more(i, r);
            f.req->rec = r.data();
            f.req->data_len = 0;
            f.req->flags = 0;
            ASSERT_EQ(fm_write(f.req), 1) << f.req->status;
        }
        FM_CLOSE(f.req, 0);
    }
    void put_value(const bytes& e, bytes& r, const std::string& t) { vtd::put_value(e, r, t, AP, VER); }
    std::string value(const bytes& e, const bytes& r) {
        cnv_blk b{};
        EXPECT_EQ(cv_get_cnv(&b, e.data(), AP, VER), 1);
        std::vector<char> t(std::max<std::size_t>(b.rows, 1) * std::max(b.stride, b.width) + 64, ' ');
        std::vector<uint8_t> v(r.begin() + get_u16(e.data(), delem::offset),
                               r.begin() + get_u16(e.data(), delem::offset) + get_u16(e.data(), delem::length));
        b.value = v.data();
        b.indirect = 0;
        b.ext = t.data();
        if (b.ext_len == 0)
            b.ext_len = 32;
        EXPECT_EQ(cv_itoe(&b), 1);
        std::string s(t.data(), t.size());
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    // Every record of the data file in key order of key.
    std::vector<bytes> records_of(uint8_t key = 0) {
        uint8_t id[FDB_IDENT_LEN];
        ident(id);
        fdb f = fm_fdb_template;
        EXPECT_EQ(mu_bld_native_fdb(&f, id, 1, 0, 0), 1);
        std::vector<bytes> out;
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR | OF_VERIFY, 15, 15) != 1) {
            ADD_FAILURE() << "open " << f.status;
            return out;
        }
        bytes r(f.rec_len, 0);
        f.req->rec = r.data();
        f.req->key_no = key;
        f.req->key_end = nullptr;
        f.req->flags = AF_FIRST;
        if (fm_start(f.req))
            for (;;) {
                f.req->rec = r.data();
                f.req->flags = 0;
                if (!fm_rdnxt(f.req))
                    break;
                out.push_back(r);
            }
        FM_CLOSE(f.req, 0);
        return out;
    }
    // An in-memory difference file of the caller's, open.
    static arb* diff_file() {
        fdb d;
        INIT_FDB(&d, FDB_KIND_MEMORY, ddiff::size, 0, nullptr, 0);
        INIT_FILE_ID(&d, "   ", AP, VER, "DIFFS   ", 1);
        EXPECT_EQ(FM_CREATE(&d, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1);
        return d.req;
    }
    // A restructure of ITEMS with the run's own message files and a
    // difference file, whose records go to diffs when it is given.
    uint32_t restruct(std::vector<bytes>* diffs = nullptr) {
        uint8_t id[FDB_IDENT_LEN];
        ident(id);
        arb* m1 = dd_msg_file("RST", VER, 1);
        arb* m2 = dd_msg_file("RST", VER, 2);
        arb* d = diff_file();
        // The engine's start-up has the invocation module running.
        pi_init();
        const uint32_t r = db_restruct(nullptr, id, m1, m2, d);
        EXPECT_EQ(get_u32(id, 0), 0u) << "the identity's first word is cleared";
        EXPECT_EQ(compile_errors(), "");
        if (diffs != nullptr)
            *diffs = vt::all_records(d, ddiff::size);
        FM_CLOSE(d, 0);
        return r;
    }
};

// The code every record of the first layout holds.
std::string code_of(uint32_t i) { return "C" + std::to_string(i); }

// The restructures without the engine's compiler and loader come first: a
// process that started them keeps them for the rest of its tests.
// The values a record of either layout holds, for the kill test: the ids of
// the file, opened through the layout its structure file names.
class KilledRestructure : public Restructure {
protected:
    // Each run is an engine process of its own: this one only looks at the
    // files between the runs.
    KilledRestructure() { runner_ = false; }
    // The file filled in its first layout, then its name field made longer:
    // a change only the generated copy carries out.  Gives the new fields.
    std::vector<fld_def> fill_then_lengthen_name() {
        domains(base_domains());
        std::vector<fld_def> f = items_fields();
        define(f);
        fill();
        f[1].base = "LONG TEXT";
        define(f);
        return f;
    }
    // A restructure run in a new engine process; its exit status 0 when the
    // run gave want.
    pid_t spawn_run(uint32_t want) {
        restart();
        const pid_t pid = fork();
        if (pid == 0) {
            restart();
            if (!started_)
                start_runner();
            const uint32_t r = restruct();
            _exit(r == want && !::testing::Test::HasFailure() ? 0 : 1);
        }
        return pid;
    }
    // Whether the file's own data file and structure file are both there
    // (not the copy's).
    // The file is whole when its data pair (a NAME.dat alone, as a move
    // stopped after the target's NAME.key went leaves it, opens as no file)
    // and its structure file are there.
    bool own_files_exist() {
        bool data = false, key = false, st = false;
        for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.path()))
            if (e.is_regular_file() && e.path().string().find("/0DN/") == std::string::npos) {
                const bool in_data = e.path().parent_path().filename() == "Data";
                if (e.path().filename() == "ITEMS.dat") {
                    data = data || in_data;
                    st = st || e.path().parent_path().filename() == "Struct";
                } else if (e.path().filename() == "ITEMS.key") {
                    key = key || in_data;
                }
            }
        return data && key && st;
    }
    // The ids of the file's records and whether they were read in the new
    // layout; the codes checked against the ids.
    std::set<uint32_t> whole_ids(bool* is_new) {
        uint8_t id[FDB_IDENT_LEN];
        ident(id);
        restart();
        std::set<uint32_t> ids;
        db_dict st;
        uint32_t status = 0;
        if (!db_read_struct(id, st, &status)) {
            ADD_FAILURE() << "no structure file " << status;
            return ids;
        }
        db_dict now;
        EXPECT_TRUE(db_read_dict(id, now, &status));
        *is_new = std::memcmp(st.file.data() + dfile::struct_stamp, now.file.data() + dfile::struct_stamp, 8) == 0;
        fdb f = fm_fdb_template;
        EXPECT_EQ(mu_bld_native_fdb(&f, id, 2, 0, 0), 1);
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR | OF_VERIFY, 15, 15) != 1) {
            ADD_FAILURE() << "open " << f.status;
            return ids;
        }
        const uint8_t* ide = st.find(reinterpret_cast<const uint8_t*>(pad("ITEM ID", 22).data()));
        const uint8_t* code = st.find(reinterpret_cast<const uint8_t*>(pad("ITEM CODE", 22).data()));
        EXPECT_NE(ide, nullptr);
        EXPECT_NE(code, nullptr);
        bytes r(f.rec_len, 0);
        f.req->rec = r.data();
        f.req->key_no = 0;
        f.req->key_end = nullptr;
        f.req->flags = AF_FIRST;
        if (ide != nullptr && code != nullptr && fm_start(f.req))
            for (;;) {
                f.req->rec = r.data();
                f.req->flags = 0;
                if (!fm_rdnxt(f.req))
                    break;
                const bytes ie(ide, ide + delem::size), ce(code, code + delem::size);
                const uint32_t n = static_cast<uint32_t>(std::stoul(value(ie, r)));
                EXPECT_EQ(value(ce, r), code_of(n)) << n;
                ids.insert(n);
            }
        FM_CLOSE(f.req, 0);
        return ids;
    }
};

// The restructure through the generated process: the run's status comes
// back through ENTRY; until the process runs to its end with 104260 the new
// file never takes the old one's place.
class GeneratedRestructure : public KilledRestructure {
protected:
    GeneratedRestructure() { runner_ = false; }
    // Whether any data file of the new identity ("0DN") is left.
    bool new_file_left() {
        for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.path()))
            if (e.path().string().find("0DN") != std::string::npos && e.path().filename().string().rfind("ITEMS", 0) == 0)
                return true;
        return false;
    }
};

TEST_F(GeneratedRestructure, AnUnchangedFileGives104230) {
    domains(base_domains());
    define(items_fields());
    fill();
    std::vector<bytes> diffs;
    EXPECT_EQ(restruct(&diffs), DB_SAME);
    EXPECT_TRUE(diffs.empty());
    EXPECT_EQ(records_of().size(), N);
}

// With no runner of Action processes in this engine the generated process
// cannot run: the run's failure lands in ENTRY and is reported as a
// message, and the old file keeps its layout and every record.
TEST_F(GeneratedRestructure, ARunThatFailsLeavesTheOldFileWithAllItsRecords) {
    fill_then_lengthen_name();
    std::vector<bytes> diffs;
    const uint32_t r = restruct(&diffs);
    // The invocation ends with 4 while the process's module cannot be had
    // (a cancelled run: 104250), with any other status when it cannot run
    // (200860).
    EXPECT_TRUE(r == 104250 || r == DB_FAILED) << r;
    // ENTRY holds the run's status.
    {
        fdb e;
        INIT_ENTRY_FDB(&e);
        ASSERT_EQ(FM_OPEN(&e, com->sess_scope, OF_NO_SYSDIR, 15, 15), 1);
        bytes x(940, 0);
        e.req->rec = x.data();
        e.req->key_no = 0;
        e.req->flags = AF_FIRST;
        ASSERT_TRUE(fm_start(e.req));
        e.req->rec = x.data();
        e.req->flags = 0;
        ASSERT_TRUE(fm_rdnxt(e.req));
        EXPECT_EQ(get_u32(x.data(), 884), r);
        FM_CLOSE(e.req, 0);
    }
    EXPECT_TRUE(std::any_of(diffs.begin(), diffs.end(), [](const bytes& d) { return d[ddiff::code] == 14; }));
    // The failure is the run's message.
    EXPECT_GE(messages(), 1);
    bool is_new = true;
    const std::set<uint32_t> ids = whole_ids(&is_new);
    EXPECT_FALSE(is_new) << "the structure file still names the old layout";
    EXPECT_EQ(ids.size(), N);
    EXPECT_FALSE(new_file_left());
    // With the engine's compiler and loader started (in an engine process
    // of its own), a rerun does the work.
    const pid_t pid = spawn_run(DB_DONE);
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    restart();
    EXPECT_EQ(records_of().size(), N);
    bool now_new = false;
    EXPECT_EQ(whole_ids(&now_new).size(), N);
    EXPECT_TRUE(now_new);
}

// The verify through the generated process: with no runner of Action
// processes its run fails, and the status says so (never the 0 of a run
// that found nothing wrong); the file is not touched.
TEST_F(GeneratedRestructure, AVerifyWhoseRunFailsSaysSo) {
    domains(base_domains());
    define(items_fields());
    fill();
    uint8_t id[FDB_IDENT_LEN];
    ident(id);
    pi_init();
    for (const char* files : {"0", "1"}) {
        const uint32_t r = db_vfy(nullptr, id, files, "0");
        EXPECT_TRUE(r == 104250 || r == DB_FAILED) << files << " " << r;
    }
    EXPECT_EQ(records_of().size(), N);
}

TEST_F(Restructure, AnUnchangedFileNeedsNoCopy) {
    domains(base_domains());
    define(items_fields());
    fill();
    std::vector<bytes> diffs;
    EXPECT_EQ(restruct(&diffs), DB_SAME);
    EXPECT_TRUE(diffs.empty());
    EXPECT_EQ(records_of().size(), N);
}

// Each kind of change, on a file of 10,000 records: every record carried
// across, its values converted, the keys of the new layout built.
struct change {
    const char* what;
    void (*edit)(std::vector<fld_def>& f);
    uint8_t code;       // a difference code the comparison must give
    const char* field;  // a field to check in the new records
    std::string (*expect)(uint32_t i);
};

// A quantity of 0 shows blank through its mask.
std::string qty_of(uint32_t i) {
    const int q = static_cast<int>(i % 1000) - 500;
    return q == 0 ? std::string() : std::to_string(q);
}

const change changes[] = {
    {"FieldLonger", [](auto& f) { f[1].base = "LONG TEXT"; }, 14, "ITEM CODE", code_of},
    // A text moved into a shorter one keeps its first characters.
    {"FieldShorter", [](auto& f) { f[1].base = "SHORT"; }, 14, "ITEM CODE",
     [](uint32_t i) { return code_of(i).substr(0, 4); }},
    {"FieldMoved", [](auto& f) { f[1].seq = 3, f[2].seq = 2; }, 13, "ITEM CODE", code_of},
    {"FieldAdded",
     [](auto& f) { f.push_back({.name = "ITEM PAID", .file = "ITEMS", .seq = 5, .base = "FLAG", .init_text = "Y"}); },
     11, "ITEM PAID", [](uint32_t) { return std::string("Y"); }},
    {"FieldRemoved", [](auto& f) { f.erase(f.begin() + 3); }, 26, "ITEM QTY", qty_of},
    {"KeyAdded", [](auto& f) { f[1].member = 1, f[1].slot = 1; }, 15, "ITEM CODE", code_of},
    {"KeyChanged", [](auto& f) { f[0].member = 255, f[0].slot = 255, f[1].member = 0, f[1].slot = 0; }, 15, "ITEM QTY", qty_of},
    // A number moved into a text is written with its digits and, when it is
    // negative, a trailing minus: the edit form of a signed source.
    {"TypeChanged", [](auto& f) { f[2].base = "CODE"; }, 12, "ITEM QTY",
     [](uint32_t i) {
         const int q = static_cast<int>(i % 1000) - 500;
         return q < 0 ? std::to_string(-q) + "-" : std::to_string(q);
     }},
};

class EveryChange : public Restructure, public testing::WithParamInterface<change> {};

TEST_P(EveryChange, CarriesEveryRecord) {
    const change& c = GetParam();
    std::vector<fld_def> f = items_fields();
    std::vector<dom_def> doms = base_domains();
    doms.push_back({.name = "SHORT", .type = 4, .format = 1, .length = 4});
    domains(doms);
    define(f);
    fill();
    c.edit(f);
    define(f);
    std::vector<bytes> diffs;
    ASSERT_EQ(restruct(&diffs), DB_DONE);
    EXPECT_TRUE(std::any_of(diffs.begin(), diffs.end(), [&](const bytes& d) { return d[ddiff::code] == c.code; }));
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        const bytes& d = diffs[i];
        EXPECT_EQ(get_u32(d.data(), ddiff::seq), i);
        const bool element = d[ddiff::level] == 2;
        EXPECT_EQ(element, d[ddiff::code] >= 11) << int(d[ddiff::code]);
        // A removed field is given as the old element alone, an added one
        // as the new element alone, any other as the pair.
        const bool has_old = std::any_of(d.begin() + ddiff::old_elem, d.end(), [](uint8_t b) { return b != 0; });
        EXPECT_EQ(has_old, element && d[ddiff::code] != 11 && d[ddiff::code] != 26) << int(d[ddiff::code]);
        if (has_old) {
            EXPECT_EQ(get_text(d.data() + ddiff::elem, delem::name), get_text(d.data() + ddiff::old_elem, delem::name));
        }
    }
    const std::vector<bytes> got = records_of();
    ASSERT_EQ(got.size(), N);
    const bytes id_e = elem("ITEM ID"), e = elem(c.field);
    for (uint32_t i = 0; i < N; i += 97) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(value(id_e, got[i])));
        EXPECT_EQ(value(e, got[i]), c.expect(n)) << n;
    }
    for (uint8_t k = 1; k < get_u8(file("ITEMS").data(), dfile::key_count); ++k)
        EXPECT_EQ(records_of(k).size(), N) << int(k);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryChange, testing::ValuesIn(changes),
                         [](const testing::TestParamInfo<change>& i) { return std::string(i.param.what); });

// With the engine's compiler and loader started, the generated process is
// compiled from its statements by the engine itself, in an installation
// that has the runtime's dictionary and an APPL file.
class RunGeneratedRestructure : public GeneratedRestructure {
protected:
    RunGeneratedRestructure() { runner_ = true; }
};

// The generated process compiles without an error (the pseudo
// applications are registered in APPL and their dictionaries are the
// in-memory files of the run), opens the old data file where its path file
// says, carries every record and the new file takes the old one's place.
TEST_F(RunGeneratedRestructure, TheGeneratedProcessCompilesAndCarriesEveryRecord) {
    fill_then_lengthen_name();
    EXPECT_EQ(restruct(), DB_DONE);
    EXPECT_EQ(compile_errors(), "");
    EXPECT_NE(pi_get_dap("0DN", "00"), nullptr);
    EXPECT_NE(pi_get_dap("0DO", "00"), nullptr);
    bool is_new = false;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
    EXPECT_FALSE(new_file_left());
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(inst_.path() + "/Newdata", ec) || ec) << "the run's new file moved";
}

// A record that cannot be written to the new file (a key of the new layout
// that the old values repeat) ends the run with 300490: the old file keeps
// its layout and every record, the new one is scratched, the failure is
// the run's message.
TEST_F(RunGeneratedRestructure, AFailedWriteKeepsTheOldFileAndScratchesTheNewOne) {
    domains(base_domains());
    std::vector<fld_def> f = items_fields();
    define(f);
    fill();
    // Every record has the note "N": as the primary key it repeats.
    f[0].member = 255, f[0].slot = 255;
    f[3].member = 0, f[3].slot = 0;
    define(f);
    EXPECT_EQ(restruct(), DB_WRITE);
    EXPECT_GE(messages(), 1);
    bool is_new = true;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_FALSE(is_new) << "the structure file still names the old layout";
    EXPECT_FALSE(new_file_left());
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(inst_.path() + "/Newdata", ec) || ec) << "the new file scratched";
}

// A run that fails once its copy exists (here the copy's structure file
// cannot be made: a directory stands in its place) removes what the copy
// holds, the whole of the new data, and leaves the old file as it was;
// once the cause is gone the next run does the work.
TEST_F(RunGeneratedRestructure, AFailureAfterTheCopyExistsRemovesTheCopy) {
    fill_then_lengthen_name();
    const std::string copy = inst_.path() + "/0DN/ORD/Data/ITEMS", copy_st = inst_.path() + "/0DN/ORD/Struct/ITEMS.dat";
    std::filesystem::create_directories(copy_st + "/in the way");
    uint32_t r = 0;
    const std::string out = vt::reports([&] { r = restruct(); });
    EXPECT_EQ(r, DB_FAILED);
    EXPECT_NE(out.find("restruct - STRUCT file write failed"), std::string::npos) << out;
    EXPECT_GE(messages(), 1);
    for (const char* ext : {".dat", ".key"})
        EXPECT_FALSE(std::filesystem::exists(copy + ext)) << ext;
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(inst_.path() + "/Newdata", ec) || ec) << "the new file scratched";
    bool is_new = true;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_FALSE(is_new) << "the structure file still names the old layout";
    std::filesystem::remove_all(copy_st);
    EXPECT_FALSE(new_file_left());
    EXPECT_EQ(restruct(), DB_DONE);
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
    EXPECT_FALSE(new_file_left());
}

// A file with a token field: its value numbers carried, and no report on
// the way (the dictionaries of the two layouts have no DOMAIN file, which
// would only give the token's definition stamps).
TEST_F(RunGeneratedRestructure, ATokenFieldIsCarriedWithoutAReport) {
    domains(base_domains());
    tokens();
    std::vector<fld_def> f = items_fields();
    f.push_back({.name = "ITEM STATUS", .file = "ITEMS", .seq = 5, .base = "STATUS"});
    define(f);
    // The field holds the token's value number.
    const bytes status_e = elem("ITEM STATUS");
    ASSERT_EQ(get_u16(status_e.data(), delem::length), 1);
    const uint16_t at = get_u16(status_e.data(), delem::offset);
    fill([&](uint32_t i, bytes& r) { r[at] = static_cast<uint8_t>(i % 3 + 1); });
    f[1].base = "LONG TEXT";
    define(f);
    uint32_t r = 0;
    const std::string out = vt::reports([&] { r = restruct(); });
    EXPECT_EQ(r, DB_DONE);
    EXPECT_EQ(out.find("cv_load_token"), std::string::npos) << out;
    const std::vector<bytes> got = records_of();
    ASSERT_EQ(got.size(), N);
    const bytes id_e = elem("ITEM ID"), now_e = elem("ITEM STATUS");
    const uint16_t now_at = get_u16(now_e.data(), delem::offset);
    for (uint32_t i = 0; i < N; i += 97) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(value(id_e, got[i])));
        EXPECT_EQ(got[i][now_at], n % 3 + 1) << n;
    }
}

// A BITMAP file of the application that cannot be opened ends the
// restructure before anything is done: 104000, with the open's failure as
// the run's message.
TEST_F(RunGeneratedRestructure, ABitmapThatCannotBeOpenedAnswers104000) {
    fill_then_lengthen_name();
    const std::string bitmap = inst_.path() + "/01/ORD/Data/BITMAP";
    for (const char* ext : {".dat", ".key"}) {
        ASSERT_TRUE(std::filesystem::exists(bitmap + ext)) << ext;
        std::filesystem::rename(bitmap + ext, bitmap + ext + ".away");
    }
    ASSERT_TRUE(restart());
    EXPECT_EQ(restruct(), 104000u);
    EXPECT_EQ(messages(), 1);
    bool is_new = true;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_FALSE(is_new) << "the structure file still names the old layout";
    EXPECT_FALSE(new_file_left());
    for (const char* ext : {".dat", ".key"})
        std::filesystem::rename(bitmap + ext + ".away", bitmap + ext);
    ASSERT_TRUE(restart());
    EXPECT_EQ(restruct(), DB_DONE);
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
}

// A session in the file's database restructures the file twice: a run
// leaves the session's current database as it found it, and the second
// run makes its new file in that database again.
TEST_F(RunGeneratedRestructure, TheSessionKeepsItsDatabaseForTheNextRestructure) {
    std::vector<fld_def> f = fill_then_lengthen_name();
    std::memcpy(com->cur_db, DB, 3);
    EXPECT_EQ(restruct(), DB_DONE);
    EXPECT_EQ(std::string(com->cur_db, 3), DB);
    f[1].seq = 3, f[2].seq = 2;
    define(f);
    EXPECT_EQ(restruct(), DB_DONE);
    EXPECT_EQ(std::string(com->cur_db, 3), DB);
    bool is_new = false;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
    EXPECT_FALSE(new_file_left());
}

// DB_RESTRUCT reached by name: the difference records go to the difference
// file the call passes (CALL hands a file argument over as its open
// request); a call that passes none (0) gets its result without them.
TEST_F(RunGeneratedRestructure, ByNameTheDifferencesGoToTheCallersFile) {
    std::vector<fld_def> f = fill_then_lengthen_name();
    uint8_t id[FDB_IDENT_LEN];
    ident(id);
    // What the call passes for the message files is not taken.
    uint8_t field3[4] = {1, 2, 3, 4}, field4[4] = {5, 6, 7, 8};
    arb* d = diff_file();
    pi_init();
    EXPECT_EQ(db_restruct_by_name(nullptr, id, field3, field4, d), static_cast<int>(DB_DONE));
    const std::vector<bytes> diffs = vt::all_records(d, ddiff::size);
    FM_CLOSE(d, 0);
    ASSERT_FALSE(diffs.empty());
    EXPECT_TRUE(std::any_of(diffs.begin(), diffs.end(), [](const bytes& x) {
        return x[ddiff::level] == 2 && x[ddiff::code] == 14 &&
               get_text(x.data() + ddiff::elem, delem::name) == pad("ITEM CODE", 22);
    }));
    // Another change, without a difference file.
    f[1].seq = 3, f[2].seq = 2;
    define(f);
    ident(id);
    EXPECT_EQ(db_restruct_by_name(nullptr, id, field3, field4, nullptr), static_cast<int>(DB_DONE));
    bool is_new = false;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
}

// The data file that a restructure run in the process pid is writing: the
// generated process creates it under the new-data directory with the
// process id in hexadecimal before the file name.  Its size, -1 while there
// is none.
off_t new_data_size(const std::string& inst, pid_t pid) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(pid));
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(inst + "/Newdata", ec)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(hex, 0) == 0 && e.path().extension() == ".dat")
            return static_cast<off_t>(e.file_size(ec));
    }
    return -1;
}

// A restructure killed part way (SIGKILL of the engine process running the
// generated process) leaves the old file or the new one whole, each with
// every record; the next run completes it.  The kills come after about a
// given number of records written to the new file, and then at delays
// after the copy was written, while the new file takes the old one's place.
TEST_F(KilledRestructure, LeavesOneWholeFileAndARerunCompletes) {
    std::vector<dom_def> doms = base_domains();
    domains(doms);
    std::vector<fld_def> f = items_fields();
    define(f);
    fill();
    f[1].base = "LONG TEXT";
    define(f);
    const std::string copy = inst_.path() + "/0DN/ORD/Data/ITEMS.dat";
    const off_t rec_len = get_u16(file("ITEMS").data(), dfile::rec_len);
    struct kill_point {
        uint32_t records;   // written to the new file before the kill
        useconds_t after;   // then this long
    } points[] = {{1, 0},     {2500, 0},  {5000, 0},   {9000, 0},   {N, 0},       {N, 2000},
                  {N, 10000}, {N, 40000}, {N, 150000}, {N, 600000}, {N, 2000000}, {N, 6000000}};
    bool saw_old = false, saw_new = false;
    int killed_in_copy = 0;
    for (const kill_point& k : points) {
        SCOPED_TRACE(std::to_string(k.records) + " records, " + std::to_string(k.after) + " us");
        const pid_t pid = spawn_run(DB_DONE);
        ASSERT_GT(pid, 0);
        // Wait until the new file holds the records (or is gone again: the
        // copy was written), or the run has ended.
        int st = 0;
        bool ended = false, seen = false;
        for (int i = 0; i < 600000 && !ended; ++i) {
            const off_t size = new_data_size(inst_.path(), pid);
            if (size >= 0)
                seen = true;
            if (k.records < N && size >= static_cast<off_t>(k.records) * rec_len)
                break;
            if (k.records >= N && seen && size < 0)
                break;
            ended = waitpid(pid, &st, WNOHANG) == pid;
            ::usleep(50);
        }
        if (!ended) {
            if (k.records < N)
                ++killed_in_copy;
            ::usleep(k.after);
            ::kill(pid, SIGKILL);
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
        }
        // A kill inside the move, while the old data and its structure file
        // are scratched and before the copy's files have taken their place,
        // leaves a file without one of them beside the finished copy:
        // nothing reads the file until the next run completes the move,
        // which it does first.
        if (!own_files_exist()) {
            ASSERT_TRUE(std::filesystem::exists(inst_.path() + "/0DN/ORD/Struct/ITEMS.dat"));
            const pid_t rerun = spawn_run(DB_DONE);
            ASSERT_GT(rerun, 0);
            ASSERT_EQ(waitpid(rerun, &st, 0), rerun);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
            ASSERT_TRUE(own_files_exist());
        }
        bool is_new = false;
        const std::set<uint32_t> ids = whole_ids(&is_new);
        EXPECT_EQ(ids.size(), N);
        if (!ids.empty()) {
            EXPECT_EQ(*ids.begin(), 1u);
            EXPECT_EQ(*ids.rbegin(), N);
        }
        (is_new ? saw_new : saw_old) = true;
        if (is_new)
            break;
    }
    EXPECT_TRUE(saw_old);
    EXPECT_GE(killed_in_copy, 3) << "kills while the records were being copied";
    // The run after the kills finishes the work.
    const pid_t pid = spawn_run(saw_new ? DB_SAME : DB_DONE);
    ASSERT_GT(pid, 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    restart();
    bool is_new = false;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(records_of().size(), N);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// A run stopped inside the move, after the new data took the old file's
// place and the old structure file was scratched but before the copy's
// structure file took its name: the next run finds the finished copy
// before it needs the old structure file, and completes the move.
TEST_F(KilledRestructure, ARunStoppedAfterTheOldStructureFileWentIsCompleted) {
    std::vector<dom_def> doms = base_domains();
    domains(doms);
    std::vector<fld_def> f = items_fields();
    define(f);
    fill();
    f[1].base = "LONG TEXT";
    define(f);
    int st = 0;
    pid_t pid = spawn_run(DB_DONE);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // The state the stopped move leaves: the new structure file back under
    // the copy's name, none under the file's own.
    std::vector<std::filesystem::path> own;
    for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.path()))
        if (e.is_regular_file() && e.path().parent_path().filename() == "Struct" &&
            e.path().stem() == "ITEMS" && e.path().string().find("/0DN/") == std::string::npos)
            own.push_back(e.path());
    ASSERT_FALSE(own.empty());
    const std::filesystem::path copy_struct = inst_.path() + "/0DN/ORD/Struct";
    std::filesystem::create_directories(copy_struct);
    for (const auto& o : own)
        std::filesystem::rename(o, copy_struct / o.filename());
    pid = spawn_run(DB_DONE);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    restart();
    bool is_new = false;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(records_of().size(), N);
    for (const auto& o : own)
        EXPECT_TRUE(std::filesystem::exists(o)) << o;
}

// A restructure killed at each change to the disk that its move makes.
// The installation as it stood before the first run is put back before
// each kill, and the kill comes at the n-th rename or removal of the
// driver's moves (the new file onto the copy, the copy onto the file, the
// structure files), n = 1, 2, ... until a run ends by itself.
class KilledMove : public KilledRestructure {
protected:
    // A run in its own engine process, killed at the n-th change of a move
    // (0: never); its exit status 0 for 104260, 2 for 104230.
    pid_t spawn_killed_run(long n) {
        restart();
        const pid_t pid = fork();
        if (pid == 0) {
            restart();
            if (!started_)
                start_runner();
            uio_move_kill_countdown = n;
            const uint32_t r = restruct();
            _exit(::testing::Test::HasFailure() ? 1 : r == DB_DONE ? 0 : r == DB_SAME ? 2 : 1);
        }
        return pid;
    }
    void snapshot() {
        std::filesystem::copy(inst_.path(), snap_.path() + "/inst", std::filesystem::copy_options::recursive);
    }
    void restore() {
        for (const auto& e : std::filesystem::directory_iterator(inst_.path()))
            std::filesystem::remove_all(e.path());
        std::filesystem::copy(snap_.path() + "/inst", inst_.path(), std::filesystem::copy_options::recursive);
        restart();
    }
    // Whether the file reads whole through a layout (1 the compiled one, 2
    // its structure file's): ids 1 to N by key 0, each with its code, and N
    // records by every other key.  Silent: a layout that does not fit the
    // data only answers false.
    bool reads_whole(int mode) {
        uint8_t id[FDB_IDENT_LEN];
        ident(id);
        restart();
        db_dict d;
        uint32_t status = 0;
        if (!(mode == 1 ? db_read_dict(id, d, &status) : db_read_struct(id, d, &status)))
            return false;
        const uint8_t* ide = d.find(reinterpret_cast<const uint8_t*>(pad("ITEM ID", 22).data()));
        const uint8_t* code = d.find(reinterpret_cast<const uint8_t*>(pad("ITEM CODE", 22).data()));
        if (ide == nullptr || code == nullptr)
            return false;
        const bytes ie(ide, ide + delem::size), ce(code, code + delem::size);
        fdb f = fm_fdb_template;
        if (mu_bld_native_fdb(&f, id, mode, 0, 0) != 1)
            return false;
        if (FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15) != 1)
            return false;
        bool whole = true;
        const uint8_t keys = f.key_count;
        bytes r(f.rec_len, 0);
        for (uint8_t k = 0; k < keys && whole; ++k) {
            uint32_t count = 0, next = 1;
            f.req->rec = r.data();
            f.req->key_no = k;
            f.req->key_end = nullptr;
            f.req->flags = AF_FIRST;
            if (!fm_start(f.req)) {
                whole = false;
                break;
            }
            for (;;) {
                f.req->rec = r.data();
                f.req->flags = 0;
                if (!fm_rdnxt(f.req)) {
                    whole = whole && f.req->status == FM_ST_NO_RECORD;
                    break;
                }
                ++count;
                if (k == 0) {
                    const std::string idt = quiet_value(ie, r);
                    if (idt != std::to_string(next) || quiet_value(ce, r) != code_of(next))
                        whole = false;
                    ++next;
                }
            }
            whole = whole && count == N;
        }
        FM_CLOSE(f.req, 0);
        return whole;
    }
    // Whether the file opens through a layout (as reads_whole).
    bool opens(int mode) {
        uint8_t id[FDB_IDENT_LEN];
        ident(id);
        restart();
        fdb f = fm_fdb_template;
        if (mu_bld_native_fdb(&f, id, mode, 0, 0) != 1 || FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15) != 1)
            return false;
        FM_CLOSE(f.req, 0);
        return true;
    }
    std::string quiet_value(const bytes& e, const bytes& r) {
        cnv_blk b{};
        if (cv_get_cnv(&b, e.data(), AP, VER) != 1)
            return "?";
        std::vector<char> t(std::max<std::size_t>(b.rows, 1) * std::max(b.stride, b.width) + 64, ' ');
        const uint16_t at = get_u16(e.data(), delem::offset), len = get_u16(e.data(), delem::length);
        if (static_cast<std::size_t>(at) + len > r.size())
            return "?";
        std::vector<uint8_t> v(r.begin() + at, r.begin() + at + len);
        b.value = v.data();
        b.indirect = 0;
        b.ext = t.data();
        if (b.ext_len == 0)
            b.ext_len = 32;
        if (cv_itoe(&b) != 1)
            return "?";
        std::string x(t.data(), t.size());
        x.erase(0, x.find_first_not_of(' '));
        x.erase(x.find_last_not_of(' ') + 1);
        return x;
    }
    // The base path (without .dat/.key) of the file's own data or
    // structure file, and of the copy's.
    std::string own(const char* dir) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.path()))
            if (e.path().filename() == "ITEMS.dat" && e.path().parent_path().filename() == dir &&
                e.path().string().find("/0DN/") == std::string::npos)
                return (e.path().parent_path() / "ITEMS").string();
        return {};
    }
    static bool there(const std::string& base, const char* ext) { return std::filesystem::exists(base + ext); }
    vt::TempDir snap_;
};

TEST_F(KilledMove, EveryStepLeavesOneWholeFileAndTheNextRunCompletesIt) {
    fill_then_lengthen_name();
    const std::string data = own("Data"), st = own("Struct");
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(st.empty());
    const std::string copy = inst_.path() + "/0DN/ORD/Data/ITEMS", copy_st = inst_.path() + "/0DN/ORD/Struct/ITEMS";
    snapshot();
    // What each kill left: the file's NAME.dat and NAME.key, its structure
    // file, the copy's NAME.dat and NAME.key, the copy's structure file.
    std::set<std::string> states;
    bool ended = false;
    for (long n = 1; n <= 60 && !ended; ++n) {
        SCOPED_TRACE("killed at change " + std::to_string(n));
        restore();
        int status = 0;
        const pid_t pid = spawn_killed_run(n);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            // No change of a move left to kill at: the run's own end.
            EXPECT_EQ(WEXITSTATUS(status), 0);
            ended = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        std::string state;
        for (const auto& [base, ext] : std::vector<std::pair<std::string, const char*>>{
                 {data, ".dat"}, {data, ".key"}, {st, ".dat"}, {copy, ".dat"}, {copy, ".key"}, {copy_st, ".dat"}})
            state += there(base, ext) ? '1' : '0';
        states.insert(state);
        SCOPED_TRACE("state " + state);
        // The file reads whole through one of the two layouts, or does not
        // open at all: never a NAME.dat read through the other pair's
        // NAME.key.
        if (there(data, ".dat") && there(data, ".key")) {
            EXPECT_TRUE(reads_whole(1) || reads_whole(2));
        } else {
            EXPECT_FALSE(opens(1));
            EXPECT_FALSE(opens(2));
        }
        // The next run completes the move (or finds nothing left to do).
        const pid_t rerun = spawn_killed_run(0);
        ASSERT_GT(rerun, 0);
        ASSERT_EQ(waitpid(rerun, &status, 0), rerun);
        EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) << status;
        restart();
        bool is_new = false;
        EXPECT_EQ(whole_ids(&is_new).size(), N);
        EXPECT_TRUE(is_new);
        EXPECT_TRUE(reads_whole(1));
        for (const char* ext : {".dat", ".key"}) {
            EXPECT_FALSE(there(copy, ext)) << ext;
            EXPECT_FALSE(there(copy_st, ext)) << ext;
        }
    }
    EXPECT_TRUE(ended) << "a run that no kill reached";
    std::string seen;
    for (const std::string& x : states)
        seen += x + " ";
    // Before the copy is finished the file is untouched; after it, the
    // file's old NAME.key gone, then its NAME.dat; the copy's NAME.key
    // moved onto it; the whole new pair with the old structure file beside
    // the copy's.
    for (const char* want : {"111000", "111111", "101111", "001111", "011101", "111001"})
        EXPECT_TRUE(states.count(want)) << want << " not among " << seen;
}

// A run killed while it writes its new file leaves that file (and its
// structure file) named with its process id; the next run of a restructure
// of the file removes what runs of processes that no longer exist left,
// and keeps the file of a live process, one whose open lock another
// process holds, and a dead run's file of another file.
TEST_F(KilledMove, ARerunRemovesWhatDeadRunsLeftAndKeepsTheRest) {
    fill_then_lengthen_name();
    const off_t rec_len = get_u16(file("ITEMS").data(), dfile::rec_len);
    const pid_t killed = spawn_killed_run(0);
    ASSERT_GT(killed, 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 600000 && !ended; ++i) {
        if (new_data_size(inst_.path(), killed) >= 2500 * rec_len)
            break;
        ended = waitpid(killed, &status, WNOHANG) == killed;
        ::usleep(50);
    }
    ASSERT_FALSE(ended) << "the run ended before its kill";
    ::kill(killed, SIGKILL);
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    auto hex = [](pid_t p) {
        char h[16];
        std::snprintf(h, sizeof h, "%X", static_cast<unsigned>(p));
        return std::string(h);
    };
    auto named = [&](const std::string& prefix) {
        std::vector<std::filesystem::path> out;
        for (const char* dir : {"/Newdata", "/Struct"}) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(inst_.path() + dir, ec))
                if (e.path().filename().string().rfind(prefix, 0) == 0)
                    out.push_back(e.path());
        }
        return out;
    };
    const std::vector<std::filesystem::path> left = named(hex(killed) + "ITEMS");
    ASSERT_FALSE(left.empty()) << "the killed run's new file";
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const auto& p) {
        return p.parent_path().filename() == "Newdata" && p.extension() == ".dat";
    }));
    // A process that lives through the rerun, and one that is gone.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_EQ(waitpid(dead, &status, 0), dead);
    const std::string nd = inst_.path() + "/Newdata/";
    const std::string live_file = nd + (hex(getpid()) + "ITEMS").substr(0, 10);
    const std::string held_file = nd + (hex(dead) + "ITEMS").substr(0, 10);
    const std::string other_file = nd + hex(killed) + "OTHER";
    for (const std::string& base : {live_file, held_file, other_file})
        for (const char* ext : {".dat", ".key"})
            std::ofstream(base + ext) << "x";
    const pid_t holder = fork();
    if (holder == 0) {
        // The engine's own open lock on the file of the gone process, as a
        // run in another process-id space would hold it.
        fd_cache_reset();
        const int slot = fd_open((held_file + ".dat").c_str(), 0, O_RDWR, 0);
        const char ok = slot >= 0 && brf_open_lock(slot, 0) != 0 ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    ::close(ready[0]);
    ::close(ready[1]);
    // This test process stands for the live run: the rerun runs in a
    // process of its own.
    const pid_t rerun = spawn_killed_run(0);
    ASSERT_GT(rerun, 0);
    ASSERT_EQ(waitpid(rerun, &status, 0), rerun);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    for (const auto& p : left)
        EXPECT_FALSE(std::filesystem::exists(p)) << p;
    EXPECT_TRUE(named(hex(killed) + "ITEMS").empty());
    for (const std::string& base : {live_file, held_file, other_file})
        for (const char* ext : {".dat", ".key"})
            EXPECT_TRUE(std::filesystem::exists(base + ext)) << base << ext;
    bool is_new = false;
    EXPECT_EQ(whole_ids(&is_new).size(), N);
    EXPECT_TRUE(is_new);
}

// The two message records of a restructure, byte for byte: MESSAGE1 keyed
// by the source application and version of a design-file identity, with
// the database id; MESSAGE2 with the key, three blanks, the sequence, the
// database id, no argument, message number 0, the type and the text of the
// message in the user's language.
TEST_F(Restructure, MessageRecordsByteForByte) {
    uint8_t id[FDB_IDENT_LEN];
    std::memset(id, 0, sizeof id);
    std::memcpy(id + dident::ap, "0AD", 3);
    std::memcpy(id + dident::ver, "00", 2);
    std::memcpy(id + dident::name, "ITEMS   ", 8);
    std::memcpy(id + dident::db, "DB7", 3);
    std::memcpy(id + dident::src_ap, "RST", 3);
    std::memcpy(id + dident::src_ver, VER, 2);
    arb* m1 = dd_msg_file("RST", VER, 1);
    arb* m2 = dd_msg_file("RST", VER, 2);
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    db_msg_start(id, m1);
    const std::string key = std::string("RST") + VER + "ITEMS   ";
    bytes want1(24, 0);
    std::memcpy(want1.data(), (key + "DB7").data(), 16);
    bytes got1(24, ' ');
    std::memcpy(got1.data(), key.data(), 13);
    ASSERT_EQ(dd::rd(m1, got1.data(), 0), 1);
    EXPECT_EQ(got1, want1) << "counters 0";

    db_err(DB_OLD_OPEN, id, m1, m2);
    char text[500];
    len_buf lb{500, text};
    uint16_t type = 0;
    const uint16_t n = la_xlate(DB_OLD_OPEN, &lb, &type);
    bytes want2(556, ' ');
    std::memcpy(want2.data(), key.data(), 13);
    put_u32(want2.data(), 16, 1);
    std::memcpy(want2.data() + 20, "DB7", 3);
    want2[23] = 0;
    put_u32(want2.data(), 48, 0);
    put_u16(want2.data(), 52, type);
    put_u16(want2.data(), 54, n);
    std::memcpy(want2.data() + 56, text, n);
    bytes got2(556, 0);
    std::memcpy(got2.data(), key.data(), 13);
    std::memset(got2.data() + 13, ' ', 3);
    put_u32(got2.data(), 16, 1);
    ASSERT_EQ(dd::rd(m2, got2.data(), 0), 1);
    EXPECT_EQ(got2, want2);
    put_u32(want1.data(), 16, 1);
    put_u32(want1.data(), 20, type);
    ASSERT_EQ(dd::rd(m1, got1.data(), 0), 1);
    EXPECT_EQ(got1, want1);
}

// The messages of a restructure: the first-level record of the file with
// its database id, then one second-level record per message, numbered
// from 1, the highest type kept.
TEST_F(Restructure, MessagesOfARunCountAndKeepTheHighestType) {
    uint8_t id[FDB_IDENT_LEN];
    fdb idf = fm_fdb_template;
    INIT_FILE_ID(&idf, "DB1", AP, VER, "ITEMS   ", 1);
    fdb_ident(&idf, id);
    arb* m1 = dd_msg_file("RST", VER, 1);
    arb* m2 = dd_msg_file("RST", VER, 2);
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    db_msg_start(id, m1);
    db_err(DB_OLD_OPEN, id, m1, m2);
    db_err(300540, id, m1, m2);
    bytes r1(dmsg1::size, ' ');
    std::memcpy(r1.data(), (std::string(AP) + VER + "ITEMS   ").data(), 13);
    ASSERT_EQ(dd::rd(m1, r1.data(), 0), 1);
    EXPECT_EQ(get_text(r1.data(), dmsg1::db), "DB1");
    EXPECT_EQ(get_u32(r1.data(), dmsg1::count), 2u);
    std::vector<bytes> got;
    bytes r2(dmsg2::size, 0);
    std::memcpy(r2.data(), r1.data(), 13);
    m2->rec = r2.data();
    m2->key_no = 0;
    m2->key_end = nullptr;
    m2->flags = 0;
    ASSERT_EQ(fm_start(m2), 1);
    for (;;) {
        m2->rec = r2.data();
        m2->flags = 0;
        if (!fm_rdnxt(m2) || std::memcmp(r2.data(), r1.data(), 13) != 0)
            break;
        got.push_back(r2);
    }
    ASSERT_EQ(got.size(), 2u);
    uint32_t highest = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(get_u32(got[i].data(), dmsg2::seq), i + 1);
        EXPECT_EQ(get_text(got[i].data(), dmsg2::db), "DB1");
        EXPECT_EQ(get_u32(got[i].data(), dmsg2::number), 0u);
        EXPECT_GT(get_u16(got[i].data(), dmsg2::text_len), 0u);
        highest = std::max<uint32_t>(highest, get_u16(got[i].data(), dmsg2::type));
    }
    EXPECT_EQ(get_u32(r1.data(), dmsg1::highest), highest);
    // A new run of the same file starts its counts again.
    db_msg_start(id, m1);
    ASSERT_EQ(dd::rd(m1, r1.data(), 0), 1);
    EXPECT_EQ(get_u32(r1.data(), dmsg1::count), 0u);
}

// A value that does not fit its new form takes the overflow branch of its
// copy block (the field restored to its default), the record is written all
// the same, and each such value is reported.  The new form is a signed byte
// (mask -99): a quantity the byte holds is carried, also when it has more
// digits than the mask shows.
TEST_F(Restructure, AValueThatDoesNotFitIsReportedNotLost) {
    std::vector<dom_def> doms = base_domains();
    doms.push_back({.name = "TINY", .type = 1, .format = 1, .mask = "-99"});
    domains(doms);
    std::vector<fld_def> f = items_fields();
    define(f);
    fill();
    f[2].base = "TINY";
    define(f);
    ASSERT_EQ(restruct(), DB_DONE);
    const std::vector<bytes> got = records_of();
    ASSERT_EQ(got.size(), N);
    const bytes id_e = elem("ITEM ID"), q = elem("ITEM QTY");
    ASSERT_EQ(get_u16(q.data(), delem::length), 1u);
    const uint16_t at = get_u16(q.data(), delem::offset);
    uint32_t resets = 0;
    std::set<uint32_t> ids;
    for (const bytes& r : got) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(value(id_e, r)));
        ids.insert(n);
        const int v = static_cast<int>(n % 1000) - 500;
        const int stored = static_cast<int8_t>(r[at]);
        if (v >= -127 && v <= 127) {
            EXPECT_EQ(stored, v) << n;
            if (v >= -99 && v <= 99) {
                EXPECT_EQ(value(q, r), qty_of(n)) << n;
            }
        } else {
            ++resets;  // a value the byte cannot hold
        }
    }
    EXPECT_EQ(ids.size(), N) << "no record lost";
    EXPECT_EQ(resets, N / 1000 * (1000 - 255));
    // One message for each value that reached the overflow branch; at
    // most one for each value the byte cannot hold.
    EXPECT_GT(messages(), 0);
    EXPECT_LE(messages(), static_cast<long>(resets));
}

// The validation-file checks of a verify: one per field that names a
// validation application, with its warning text cut to 64 characters.
TEST(VerifyChecks, OnePerValidatedFieldWithItsWarning) {
    db_dict d;
    d.file.assign(dfile::size, ' ');
    auto elem_of = [](const std::string& name, const std::string& ap, const std::string& file,
                      const std::string& fld) {
        bytes e(delem::size, ' ');
        text(e, delem::name, name);
        text(e, delem::vfy_ap, ap);
        text(e, delem::vfy_file, file);
        text(e, delem::vfy_fld, fld);
        return e;
    };
    EXPECT_TRUE(db_vfy_checks(d).empty());
    d.elems.push_back(elem_of("ITEM ID", "", "", ""));
    EXPECT_TRUE(db_vfy_checks(d).empty()) << "a field without a validation file gives no check";
    d.elems.push_back(elem_of("CUST CODE", "ORD", "CUSTOMER", "CUSTOMER CODE"));
    d.elems.push_back(elem_of("ABCDEFGHIJKLMNOPQRSTUV", "ORD", "OTHER", "ZYXWVUTSRQPONMLKJIHGFE"));
    const std::vector<db_vfy_check> c = db_vfy_checks(d);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].warning, "CUST CODE does not match existing CUSTOMER CODE");
    EXPECT_EQ(c[0].vfy_ap, "ORD");
    EXPECT_EQ(c[0].vfy_file, "CUSTOMER");
    EXPECT_EQ(c[0].vfy_field, pad("CUSTOMER CODE", 22));
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUV does not match existing ZYXWVUTSRQPONMLKJIHGFE";
    ASSERT_EQ(full.size(), 69u);
    EXPECT_EQ(c[1].warning, full.substr(0, 64));
}
