// The SQL file system through the file manager: a small installation whose
// system directory puts files of application "ABC" into file system 6 by
// their FMS group; tables created, opened, closed, renamed and dropped on
// SQLite and PostgreSQL, checked with the servers' own catalogues.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/macros.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {

// One field of the test file's dictionary.
struct Field {
    const char* name;
    uint8_t type;
    uint16_t len;
    uint16_t occurrences;
    uint8_t is_signed, hi, lo;
};
// CUST: CODE (key 0), NAME (key 1 with duplicates), a signed binary, a
// signed packed 7.2, a date, a logic field and three occurrences of TAG.
const Field cust_fields[] = {
    {"CODE", 1, 6, 1, 0, 0, 0},      {"NAME", 1, 20, 1, 0, 0, 0},  {"QTY", 5, 4, 1, 1, 0, 0},
    {"PRICE", 8, 5, 1, 1, 7, 2},     {"BORN", 7, 4, 1, 0, 8, 5},   {"FLAG", 11, 1, 1, 0, 0, 0},
    {"TAG", 1, 3, 3, 0, 0, 0},
};
constexpr uint16_t CUST_LEN = 6 + 20 + 4 + 5 + 4 + 1 + 9;

uint32_t hash(const std::string& s) {
    uint32_t h = 0;
    for (char c : s)
        h = h * 31 + static_cast<uint8_t>(c);
    return h;
}

class SqlFiles : public sqlt::OnBackend {
protected:
    void SetUp() override {
        sqlt::OnBackend::SetUp();
        if (IsSkipped())
            return;
        std::string sysdir = "file SYSDIR\n";
        for (const char* n : {"SYSDFLT", "APPL", "DATABASE"})
            sysdir += std::string("record\nap 0SA\nname ") + n + "\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n";
        for (const char* n : {"FILE", "INITIAL", "ELEMENT"})
            sysdir += std::string("record\nap ABC\nver 01\nname ") + n + "\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n";
        for (const char* n : {"CUST", "CUST2", "ODD"})
            sysdir += std::string("record\ndb DEM\nap ABC\nname ") + n +
                      "\nfms_no 6\ngroup SQL\nverify 0\nstamp_date 5\nstamp_time 6\n";
        // A file whose own controls name the table.
        sysdir += "record\ndb DEM\nap ABC\nname NAMED\nfms_no 6\ngroup SQL\nverify 0\nstamp_date 5\nstamp_time 6\n"
                  "fms_controls table_name=named_$lcase($file):\n";
        // A file whose controls name a table that is no identifier.
        sysdir += "record\ndb DEM\nap ABC\nname BADNAME\nfms_no 6\ngroup SQL\nverify 0\nstamp_date 5\nstamp_time 6\n"
                  "fms_controls \"table_name=x;drop table cust:\"\n";
        vt::write_file(src_.file("SYSDIR.rec"), sysdir);
        vt::write_file(src_.file("SYSDFLT.rec"),
                       "file SYSDFLT\nrecord\nname SQL\nfms_no 6\nverify 0\nfms_controls dsn=" + dsn_ + ":\n");
        vt::write_file(src_.file("APPL.rec"), "file APPL\nrecord\nap ABC\nver 01\n");
        vt::write_file(src_.file("DATABASE.rec"), "file DATABASE\nrecord\ndb DEM\nap ABC\nver 01\n");
        vt::RunOptions o;
        o.args = {inst_.path(), src_.file("SYSDIR.rec"), src_.file("SYSDFLT.rec"), src_.file("APPL.rec"),
                  src_.file("DATABASE.rec")};
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_.path());
        vt::engine_init();
        dictionary({"CUST    ", "CUST2   ", "NAMED   ", "BADNAME ", "ODD     "});
        for (const char* t : {"cust", "cust2", "named_named", "odd"})
            drop_quietly(t);
    }
    void TearDown() override {
        path_.reset();
        vt::engine_init();
    }
    void drop_quietly(const std::string& table) { sqlt::client_query(GetParam().name, "drop table if exists " + table); }

    struct Dict {
        fdb f;
        fdb_keys k;
        explicit Dict(void (*init)(fdb*, fdb_keys*, const char*, const char*)) {
            init(&f, &k, "ABC", "01");
            EXPECT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_OPTIONAL, 15, 15), 1) << f.status;
        }
        ~Dict() { FM_CLOSE(f.req, 0); }
        void put(std::vector<uint8_t> rec, uint16_t len = 0) {
            f.req->rec = rec.data();
            f.req->data_len = len;
            f.req->flags = 0;
            EXPECT_EQ(fm_write(f.req), 1) << f.req->status;
        }
    };
    // FILE and ELEMENT records of the files, one layout for all.
    void dictionary(const std::vector<const char*>& names) {
        {
            Dict d(INIT_DFI_FDB);
            for (const char* n : names) {
                std::vector<uint8_t> r(304, ' ');
                std::memcpy(r.data(), n, 8);
                r[12] = 1;
                put_u32(r.data(), 100, hash(n));
                put_u32(r.data(), 104, hash(n));
                put_u32(r.data(), 132, 100);
                put_u32(r.data(), 136, 200);
                d.put(r);
            }
        }
        {
            // The null values of each file: blanks, binary zero, packed
            // zero, date 0.
            Dict d(INIT_DINIT_FDB);
            for (const char* n : names) {
                std::vector<uint8_t> r(1013, 0);
                std::memcpy(r.data(), n, 8);
                r[8] = 2;
                uint8_t* v = r.data() + 13;
                std::memset(v, ' ', CUST_LEN);
                std::memset(v + 26, 0, 4 + 5 + 4);
                v[34] = com->pd_1[7] & 0x0F;
                d.put(r, static_cast<uint16_t>(13 + CUST_LEN));
            }
        }
        {
            Dict d(INIT_DELEM_FDB);
            for (const char* n : names) {
                uint16_t off = 0;
                uint32_t seq = 0;
                for (const Field& fl : cust_fields) {
                    ++seq;
                    std::vector<uint8_t> r(592, ' ');
                    // Field names are unique in an application: the other
                    // files' fields carry their file's name in front.
                    std::string file(n, 8);
                    file.erase(file.find_last_not_of(' ') + 1);
                    const std::string fname = file == "CUST" ? fl.name : file + "_" + fl.name;
                    std::memcpy(r.data() + elem_rec::name, fname.data(), fname.size());
                    r[elem_rec::storage] = 1;
                    put_u16(r.data(), elem_rec::offset, off);
                    put_u16(r.data(), elem_rec::length, fl.len);
                    put_u16(r.data(), elem_rec::occurrences, fl.occurrences);
                    std::memcpy(r.data() + 56, n, 8);
                    put_u32(r.data(), 64, seq);
                    put_u32(r.data(), 68, hash(n) * 10 + seq);
                    put_u32(r.data(), 84, seq == 1 ? 100 : 0);
                    put_u32(r.data(), 88, seq == 1 ? 200 : 0);
                    r[elem_rec::type] = fl.type;
                    r[elem_rec::is_signed] = fl.is_signed ? '1' : '0';
                    r[elem_rec::hi] = fl.hi;
                    r[elem_rec::lo] = fl.lo;
                    d.put(r);
                    off = static_cast<uint16_t>(off + fl.len * fl.occurrences);
                }
            }
        }
    }
    // The descriptor of a file of the test layout: key 0 CODE, key 1 NAME.
    struct File {
        fdb f;
        kdb keys[2];
        sdb segs[2];
        explicit File(const char* name) {
            segs[0].offset = 0;
            segs[0].length = 6;
            segs[1].offset = 6;
            segs[1].length = 20;
            INIT_KDB(&keys[0], 0, '+', 0, &segs[0], 1);
            INIT_KDB(&keys[1], 1, '+', KF_DUPS, &segs[1], 1);
            INIT_FDB(&f, FDB_KIND_DISK, CUST_LEN, 0, keys, 2);
            INIT_FILE_ID(&f, "DEM", "ABC", "01", name, 1);
        }
    };
    // Column names, types and whether NULL is allowed, as the server's
    // catalogue lists them.
    std::string columns(const std::string& table) {
        if (pg())
            return query("select column_name, data_type, is_nullable from information_schema.columns where table_name = '" +
                         table + "' order by ordinal_position");
        return query("select name, lower(type), \"notnull\" from pragma_table_info('" + table + "')");
    }
    std::string indexes(const std::string& table) {
        if (pg())
            return query("select indexdef from pg_indexes where tablename = '" + table + "' order by indexname");
        return query("select lower(sql) from sqlite_master where type = 'index' and tbl_name = '" + table +
                     "' order by name");
    }

    vt::TempDir src_, inst_;
    std::unique_ptr<vt::ScopedEnv> path_;
};

TEST_P(SqlFiles, CreateMakesTheTableWithItsColumnsAndIndexes) {
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, 0, 15, 15), 1) << c.f.status;
    if (pg()) {
        EXPECT_EQ(columns("cust"),
                  "code|character varying|NO\n"
                  "name|character varying|NO\n"
                  "qty|integer|YES\n"
                  "price|numeric|YES\n"
                  "born|date|YES\n"
                  "flag|character varying|YES\n"
                  "tag_1|character varying|YES\n"
                  "tag_2|character varying|YES\n"
                  "tag_3|character varying|YES\n");
        EXPECT_EQ(indexes("cust"),
                  "CREATE INDEX cust_1 ON public.cust USING btree (name)\n"
                  "CREATE UNIQUE INDEX cust_pkey ON public.cust USING btree (code)\n");
    } else {
        EXPECT_EQ(columns("cust"),
                  "code|varchar(6)|1\n"
                  "name|varchar(20)|1\n"
                  "qty|integer|0\n"
                  "price|varchar(11)|0\n"
                  "born|date|0\n"
                  "flag|varchar(1)|0\n"
                  "tag_1|varchar(3)|0\n"
                  "tag_2|varchar(3)|0\n"
                  "tag_3|varchar(3)|0\n");
        EXPECT_EQ(indexes("cust"),
                  "create index cust_1 on cust( name )\n"
                  "create unique index cust_pkey on cust( code )\n");
    }
}

TEST_P(SqlFiles, OpenCloseAndTheTableBlockOfTwoLogicalFiles) {
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, 0, 15, 15), 1) << c.f.status;
    File a("CUST    "), b("CUST    ");
    ASSERT_EQ(FM_OPEN(&a.f, com->sess_scope, 0, 15, 15), 1) << a.f.status;
    ASSERT_EQ(FM_OPEN(&b.f, com->sess_scope, 0, 15, 15), 1) << b.f.status;
    pfb* pa = fm_cur_pfb(a.f.req);
    pfb* pb = fm_cur_pfb(b.f.req);
    ASSERT_NE(pa, nullptr);
    ASSERT_EQ(pa->fs_type, FS_SQL);
    const sbid* t = reinterpret_cast<const sbid*>(pa->ident_addr);
    ASSERT_NE(t, nullptr);
    // Both logical files reach the same table block.
    EXPECT_EQ(reinterpret_cast<const sbid*>(pb->ident_addr), t);
    EXPECT_STREQ(t->table, "cust");
    EXPECT_STREQ(t->db_name, dsn_.c_str());
    // The field map: one entry a column, the occurrences of TAG at their
    // offsets, the record id from key 0.
    std::vector<std::string> cols;
    std::vector<uint16_t> offs;
    for (const sb_fld_map* e = t->map; e != nullptr; e = e->next) {
        cols.push_back(e->col_name);
        offs.push_back(e->offset);
    }
    EXPECT_EQ(cols, (std::vector<std::string>{"code", "name", "qty", "price", "born", "flag", "tag_1", "tag_2", "tag_3"}));
    EXPECT_EQ(offs, (std::vector<uint16_t>{0, 6, 26, 30, 35, 39, 40, 43, 46}));
    ASSERT_NE(t->rid_map, nullptr);
    EXPECT_STREQ(t->rid_map->col_name, "code");
    EXPECT_EQ(t->rid_map->rid_next, nullptr);
    // Closing one of two logical files with the drop-on-close bit keeps
    // the table; closing the last drops it.
    EXPECT_EQ(FM_CLOSE(a.f.req, AF_DELETE_ON_CLOSE), 1);
    EXPECT_FALSE(columns("cust").empty());
    EXPECT_EQ(FM_CLOSE(b.f.req, AF_DELETE_ON_CLOSE), 1);
    EXPECT_EQ(columns("cust"), "");
}

TEST_P(SqlFiles, DropAndRename) {
    File c("CUST    "), c2("CUST2   ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, 0, 15, 15), 1) << c.f.status;
    ASSERT_EQ(FM_CREATE(&c2.f, com->sess_scope, 0, 0, 15, 15), 1) << c2.f.status;
    sqlt::client_query(GetParam().name, "insert into cust2 (cust2_code, cust2_name) values ('K1', 'moved')");
    // CUST goes and CUST2 takes its name, with the indexes of its keys.
    File t("CUST    "), s("CUST2   ");
    ASSERT_EQ(fm_rename(&t.f, &s.f, 0), 1) << t.f.status << " " << s.f.status;
    EXPECT_EQ(columns("cust2"), "");
    EXPECT_EQ(query("select cust2_code, cust2_name from cust"), "K1|moved\n");
    if (pg())
        EXPECT_EQ(indexes("cust"),
                  "CREATE INDEX cust_1 ON public.cust USING btree (cust2_name)\n"
                  "CREATE UNIQUE INDEX cust_pkey ON public.cust USING btree (cust2_code)\n");
    else
        EXPECT_EQ(indexes("cust"),
                  "create index cust_1 on cust( cust2_name )\n"
                  "create unique index cust_pkey on cust( cust2_code )\n");
    File d("CUST    ");
    ASSERT_EQ(FM_SCRATCH(&d.f, OF_FORCE), 1) << d.f.status;
    EXPECT_EQ(columns("cust"), "");
}

TEST_P(SqlFiles, TheControlsNameTheTable) {
    File n("NAMED   ");
    ASSERT_EQ(FM_CREATE(&n.f, com->sess_scope, 0, 0, 15, 15), 1) << n.f.status;
    EXPECT_FALSE(columns("named_named").empty());
    // A table name that is no identifier never reaches the server.
    File b("BADNAME ");
    std::string out = vt::reports([&] { EXPECT_EQ(FM_CREATE(&b.f, com->sess_scope, 0, 0, 15, 15), 0); });
    EXPECT_EQ(b.f.status, FM_ST_SYSTEM);
    EXPECT_EQ(columns("x"), "");
}

TEST_P(SqlFiles, OpeningATableThatIsNotThereFails) {
    File o("ODD     ");
    std::string out = vt::reports([&] { EXPECT_EQ(FM_OPEN(&o.f, com->sess_scope, 0, 15, 15), 0); });
    EXPECT_NE(o.f.status, 0u);
}


// A CUST record: code, name, quantity and the rest null.
std::vector<uint8_t> cust_rec(const std::string& code, const std::string& name, int32_t qty) {
    std::vector<uint8_t> r(CUST_LEN, ' ');
    std::memcpy(r.data(), code.data(), std::min<std::size_t>(code.size(), 6));
    std::memcpy(r.data() + 6, name.data(), std::min<std::size_t>(name.size(), 20));
    put_u32(r.data(), 26, static_cast<uint32_t>(qty));
    std::memset(r.data() + 30, 0, 5 + 4);
    r[34] = com->pd_1[7] & 0x0F;
    return r;
}
std::string code_of(const uint8_t* r) {
    std::string s(reinterpret_cast<const char*>(r), 6);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

TEST_P(SqlFiles, RecordsAreWrittenReadInKeyOrderRewrittenAndDeleted) {
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"K3", "CAROL"}, {"K1", "ANNE"}, {"K5", "ERIC"}, {"K2", "BOB"}, {"K4", "BOB"}};
    int qty = 10;
    for (const auto& [code, name] : rows) {
        std::vector<uint8_t> r = cust_rec(code, name, qty++);
        a->rec = r.data();
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << code << " " << a->status;
    }
    // The insert was prepared once and reused.
    EXPECT_EQ(query("select count(*) from cust"), "5\n");
    {
        std::vector<uint8_t> r = cust_rec("K1", "DUP", 1);
        a->rec = r.data();
        a->flags = 0;
        EXPECT_EQ(fm_write(a), 0);
        EXPECT_EQ(a->status, FM_ST_DUPLICATE);
    }
    std::vector<uint8_t> r(CUST_LEN, ' ');
    a->rec = r.data();
    // Exact reads: found, and not found.
    std::memcpy(r.data(), "K3    ", 6);
    a->key_no = 0;
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.data()) + 6, 5), "CAROL");
    EXPECT_EQ(static_cast<int32_t>(get_u32(r.data(), 26)), 10);
    std::memcpy(r.data(), "K0    ", 6);
    a->flags = AF_EXACT;
    EXPECT_EQ(fm_read(a), 0);
    EXPECT_EQ(a->status, FM_ST_NO_KEY);
    // A walk from a start on a missing key, in key order, then the end.
    struct Walk {
        const char* name;
        const char* start;
        uint32_t flags;
        uint8_t key;
        std::vector<std::string> codes;
    };
    const Walk walks[] = {
        {"at or after a missing key", "K25   ", 0, 0, {"K3", "K4", "K5"}},
        {"at or after a present key", "K3    ", 0, 0, {"K3", "K4", "K5"}},
        {"after a present key", "K3    ", AF_AFTER, 0, {"K4", "K5"}},
        {"from the first", "      ", AF_FIRST, 0, {"K1", "K2", "K3", "K4", "K5"}},
        {"past the last", "K9    ", 0, 0, {}},
    };
    for (const Walk& w : walks) {
        std::memcpy(r.data(), w.start, 6);
        a->key_no = w.key;
        a->flags = w.flags;
        ASSERT_EQ(fm_start(a), 1) << w.name << " " << a->status;
        std::vector<std::string> got;
        for (;;) {
            a->flags = 0;
            if (!fm_rdnxt(a))
                break;
            got.push_back(code_of(r.data()));
        }
        EXPECT_EQ(got, w.codes) << w.name;
        EXPECT_EQ(a->status, FM_ST_NO_RECORD) << w.name;
    }
    // Key 1 (NAME, duplicates): the two BOBs follow ANNE.
    std::memcpy(r.data() + 6, "B                   ", 20);
    a->key_no = 1;
    a->flags = 0;
    ASSERT_EQ(fm_start(a), 1) << a->status;
    std::vector<std::string> names;
    for (a->flags = 0; fm_rdnxt(a); a->flags = 0)
        names.push_back(code_of(r.data()));
    EXPECT_EQ(names.size(), 4u);
    // Read with hold, rewrite; a rewrite without a hold is refused.
    std::memcpy(r.data(), "K2    ", 6);
    a->key_no = 0;
    a->flags = AF_EXACT | AF_HOLD;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    std::memcpy(r.data() + 6, "ROBERT              ", 20);
    a->flags = 0;
    ASSERT_EQ(fm_rewrite(a), 1) << a->status;
    // In automatic-commit mode the change waits for the next commit run.
    EXPECT_EQ(query("select name from cust where code = 'K2'"), "BOB\n");
    // (The native files answer the queued-commit phase with 0, so only
    // the effect is checked here.)
    fm_commit(nullptr, 2);
    EXPECT_EQ(query("select name from cust where code = 'K2'"), "ROBERT\n");
    a->flags = 0;
    EXPECT_EQ(fm_rewrite(a), 0);
    EXPECT_EQ(a->status, FM_ST_NOT_HELD);
    // Delete along a walk: every held record in turn.
    a->key_no = 0;
    a->flags = AF_FIRST;
    ASSERT_EQ(fm_start(a), 1);
    int deleted = 0;
    for (a->flags = AF_HOLD; fm_rdnxt(a); a->flags = AF_HOLD) {
        if (code_of(r.data()) == "K2" || code_of(r.data()) == "K4") {
            a->flags = 0;
            ASSERT_EQ(fm_del(a), 1) << a->status;
            ++deleted;
        }
    }
    EXPECT_EQ(deleted, 2);
    fm_commit(nullptr, 2);
    EXPECT_EQ(query("select code from cust order by code"), "K1\nK3\nK5\n");
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

// A second engine process on the same installation: it holds CUST row K1
// and, inside a transaction of its own, inserts K9; it says "held" and
// waits to be killed.  Run only as the peer of the test below.
class SqlPeer : public sqlt::OnBackend {};
TEST_P(SqlPeer, HoldRow) {
    const char* dir = std::getenv("VORN_TEST_PEER_DIR");
    if (IsSkipped() || dir == nullptr)
        GTEST_SKIP() << "run as a peer only";
    vt::ScopedEnv path("VORNPATH", dir);
    vt::engine_init();
    uint32_t status = 0;
    ASSERT_EQ(rs_prepare(&status), 1);
    sdb segs[2];
    kdb keys[2];
    fdb f;
    segs[0].offset = 0;
    segs[0].length = 6;
    segs[1].offset = 6;
    segs[1].length = 20;
    INIT_KDB(&keys[0], 0, '+', 0, &segs[0], 1);
    INIT_KDB(&keys[1], 1, '+', KF_DUPS, &segs[1], 1);
    INIT_FDB(&f, FDB_KIND_DISK, CUST_LEN, 0, keys, 2);
    INIT_FILE_ID(&f, "DEM", "ABC", "01", "CUST    ", 1);
    ASSERT_EQ(FM_OPEN(&f, com->sess_scope, 0, 15, 15), 1) << f.status;
    arb* a = f.req;
    FM_COMMIT(4, 'X', 0);
    ASSERT_EQ(sb_g.trans_mode, 'X');
    std::vector<uint8_t> r = cust_rec("K9", "PEER", 9);
    a->rec = r.data();
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1) << a->status;
    std::memcpy(r.data(), "K1    ", 6);
    a->key_no = 0;
    a->flags = AF_EXACT | AF_HOLD;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    sleep(60);
}

// Row holds between two engine processes, and a killed holder: its lock
// goes with it, and nothing of its open transaction stays.
TEST_P(SqlFiles, HoldsBetweenProcessesAndAKilledTransaction) {
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    std::vector<uint8_t> r = cust_rec("K1", "ANNE", 1);
    a->rec = r.data();
    a->flags = 0;
    ASSERT_EQ(fm_write(a), 1) << a->status;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string self = "/proc/self/exe";
    char exe[4096] = {};
    ASSERT_GT(readlink(self.c_str(), exe, sizeof exe - 1), 0);
    const std::string filter = std::string("--gtest_filter=Servers/SqlPeer.HoldRow/") + GetParam().name;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("VORN_TEST_PEER_DIR", inst_.path().c_str(), 1);
        char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
        execv(exe, argv);
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; said.find("held\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ASSERT_NE(said.find("held\n"), std::string::npos) << said;
    // The peer holds K1: a read with hold that does not wait is refused.
    std::memcpy(r.data(), "K1    ", 6);
    a->key_no = 0;
    a->flags = AF_EXACT | AF_HOLD;
    a->lock_wait = 0;
    EXPECT_EQ(fm_read(a), 0);
    EXPECT_EQ(a->status, FM_ST_LOCKED);
    // A read without hold is served.
    a->flags = AF_EXACT;
    EXPECT_EQ(fm_read(a), 1) << a->status;
    kill(pid, SIGKILL);
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(out[0]);
    // The killed holder's proxy record is left behind and taken over.
    a->flags = AF_EXACT | AF_HOLD;
    EXPECT_EQ(fm_read(a), 1) << a->status;
    a->flags = 0;
    EXPECT_EQ(fm_release(a), 1);
    EXPECT_EQ(query("select code from cust order by code"), "K1\n");
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

// Application transactions: nothing is visible to another connection
// before the commit; a rollback and a rollback to a savepoint undo.
TEST_P(SqlFiles, CommitRollbackAndSavepoints) {
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    auto put = [&](const char* code) {
        std::vector<uint8_t> r = cust_rec(code, "T", 1);
        a->rec = r.data();
        a->flags = 0;
        EXPECT_EQ(fm_write(a), 1) << code << " " << a->status;
    };
    // The native files answer every operation but the commit with 0, so
    // FM_COMMIT's own result is not looked at: the servers show the effect.
    FM_COMMIT(4, 'X', 0);
    ASSERT_EQ(sb_g.trans_mode, 'X');
    put("A1");
    EXPECT_EQ(query("select count(*) from cust"), "0\n");
    FM_COMMIT(1, 'X', 0);
    EXPECT_EQ(query("select code from cust order by code"), "A1\n");
    put("A2");
    FM_COMMIT(2, 'X', 0);
    FM_COMMIT(1, 'X', 0);
    EXPECT_EQ(query("select code from cust order by code"), "A1\n");
    put("A3");
    const uint32_t sp = sb_savepoint_handle("SP1");
    ASSERT_NE(sp, 0u);
    FM_COMMIT(3, 'X', sp);
    put("A4");
    FM_COMMIT(2, 'X', sp);
    FM_COMMIT(1, 'X', 0);
    EXPECT_EQ(query("select code from cust order by code"), "A1\nA3\n");
    // Back to automatic commits: an insert is committed at once.
    FM_COMMIT(4, ' ', 0);
    put("A5");
    EXPECT_EQ(query("select code from cust order by code"), "A1\nA3\nA5\n");
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlPeer, testing::ValuesIn(sqlt::backends), sqlt::backend_name);
INSTANTIATE_TEST_SUITE_P(Servers, SqlFiles, testing::ValuesIn(sqlt::backends), sqlt::backend_name);

}  // namespace
