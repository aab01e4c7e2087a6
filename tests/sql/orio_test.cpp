// The SQL file system through the file manager: a small installation whose
// system directory puts files of application "ABC" into file system 6 by
// their FMS group; tables created, opened, closed, renamed and dropped on
// SQLite and PostgreSQL, checked with the servers' own catalogues.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "sql/sb.h"
#include "tests/sql/sql_files.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace {
using sqlt::SqlFiles;
using sqlt::cust_rec;
using sqlt::code_of;
using sqlt::CUST_LEN;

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

// The user's identity for the file's FMS group is the table block's
// database login; a group without one leaves the login to the controls.
TEST_P(SqlFiles, TheGroupIdentityIsTheDatabaseLogin) {
    // A field of the block as text: up to a NUL, without trailing blanks.
    auto text = [](const char* p, std::size_t n) {
        std::string v(p, strnlen(p, n));
        v.erase(v.find_last_not_of(' ') + 1);
        return v;
    };
    File mk("IDENT   ");
    ASSERT_EQ(FM_CREATE(&mk.f, com->sess_scope, 0, 0, 15, 15), 1) << mk.f.status;
    File i("IDENT   ");
    ASSERT_EQ(FM_OPEN(&i.f, com->sess_scope, 0, 15, 15), 1) << i.f.status;
    ASSERT_NE(fm_cur_pfb(i.f.req), nullptr);
    const sbid* t = reinterpret_cast<const sbid*>(fm_cur_pfb(i.f.req)->ident_addr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(text(t->login, sizeof t->login), "vorn_ident");
    EXPECT_EQ(text(t->password, sizeof t->password), "idpass");
    File mc("CUST    ");
    ASSERT_EQ(FM_CREATE(&mc.f, com->sess_scope, 0, 0, 15, 15), 1) << mc.f.status;
    File c("CUST    ");
    ASSERT_EQ(FM_OPEN(&c.f, com->sess_scope, 0, 15, 15), 1) << c.f.status;
    ASSERT_NE(fm_cur_pfb(c.f.req), nullptr);
    const sbid* u = reinterpret_cast<const sbid*>(fm_cur_pfb(c.f.req)->ident_addr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(text(u->login, sizeof u->login), "");
    EXPECT_EQ(text(u->password, sizeof u->password), "");
    EXPECT_EQ(FM_CLOSE(i.f.req, 0), 1);
    EXPECT_EQ(FM_CLOSE(c.f.req, 0), 1);
    // The creates wait for the next commit run; end their transaction.
    FM_COMMIT(1, 'X', 0);
}

TEST_P(SqlFiles, OpeningATableThatIsNotThereFails) {
    File o("ODD     ");
    std::string out = vt::reports([&] { EXPECT_EQ(FM_OPEN(&o.f, com->sess_scope, 0, 15, 15), 0); });
    EXPECT_NE(o.f.status, 0u);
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
    {
        // A text holding a NUL is refused, never cut or stored.
        std::vector<uint8_t> r = cust_rec("K8", "NUL", 1);
        r[8] = '\0';
        a->rec = r.data();
        a->flags = 0;
        EXPECT_EQ(fm_write(a), 0);
        EXPECT_EQ(a->status, FM_ST_SYSTEM);
        EXPECT_EQ(query("select count(*) from cust"), "5\n");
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

// A range read: the end of the range bounds the server's queries too (the
// file manager still stops at the end); with VORN_NO_END_CONSTRAINTS the
// queries run open-ended and the records read are the same.
TEST_P(SqlFiles, RangeEndsBoundTheQueries) {
    File c("CUST    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"K1", "ANNE"}, {"K2", "BOB"}, {"K3", "CAROL"}, {"K4", "BOB"}, {"K5", "ERIC"},
        {"K6", "FAY"},  {"K7", "GUS"}, {"L1", "HAL"},   {"L2", "BOBBY"}};
    for (const auto& [code, name] : rows) {
        std::vector<uint8_t> r = cust_rec(code, name, 1);
        a->rec = r.data();
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << code << " " << a->status;
    }
    fm_commit(nullptr, 2);
    struct Case {
        const char* name;
        uint8_t key;
        std::string start, end;
        uint32_t start_flags, end_flags;
        std::vector<std::string> codes;
        std::vector<std::string> in_query;  // conditions every run's first query holds
    };
    const std::string ff(5, '\xff');
    const Case cases[] = {
        {"up to and including", 0, "K3    ", "K6    ", 0, 0, {"K3", "K4", "K5", "K6"}, {"code >= 'K3'", "code <= 'K6'"}},
        {"before the end", 0, "K3    ", "K6    ", 0, 0x10, {"K3", "K4", "K5"}, {"code >= 'K3'", "code < 'K6'"}},
        {"a partial end covers what begins with it", 0, "K3", "K", 0, 0, {"K3", "K4", "K5", "K6", "K7"},
         {"code >= 'K3'", "code <= 'K" + ff + "'"}},
        {"a prefix bounds the end", 0, "K", "", 0x8, 0, {"K1", "K2", "K3", "K4", "K5", "K6", "K7"},
         {"code >= 'K'", "code <= 'K" + ff + "'"}},
        {"on the second key", 1, "C", "F", 0, 0, {"K3", "K5", "K6"}, {"name >= 'C'", "name <= 'F" + std::string(19, '\xff') + "'"}},
    };
    std::vector<uint8_t> r(CUST_LEN, ' ');
    for (int bounded = 1; bounded >= 0; --bounded) {
        sb_g.end_constraints = bounded;
        for (const Case& k : cases) {
            std::string start = k.start, end = k.end;
            scb range;
            range.type = 1;
            range.key_no = k.key;
            range.start_flags = k.start_flags;
            range.end_flags = k.end_flags;
            range.start_key = reinterpret_cast<uint8_t*>(start.data());
            range.start_len = static_cast<uint16_t>(start.size());
            range.end_key = end.empty() ? nullptr : reinterpret_cast<uint8_t*>(end.data());
            range.end_len = static_cast<uint16_t>(end.size());
            fm_attach_desc d = fm_fad;
            d.chain = &range;
            arb* b = FM_ATTACH(a, &d, com->sess_scope);
            ASSERT_NE(b, nullptr) << k.name;
            b->rec = r.data();
            b->rec_len = CUST_LEN;
            // The read begins at the range's start, as a read loop starts it.
            std::fill(r.begin(), r.end(), ' ');
            b->key = range.start_key;
            b->key_len = range.start_len;
            b->key_no = k.key;
            char* text = nullptr;
            std::size_t size = 0;
            FILE* log = open_memstream(&text, &size);
            void* old_log = sb_g.log;
            const uint32_t old_mask = sb_g.trace_mask;
            sb_g.log = log;
            sb_g.trace_mask = SBT_CHASE;
            b->flags = AF_EXPLICIT_KEY | k.start_flags;
            const int started = fm_start(b);
            std::vector<std::string> got;
            for (b->flags = 0; started == 1 && fm_rdnxt(b); b->flags = 0)
                got.push_back(code_of(r.data()));
            sb_g.log = old_log;
            sb_g.trace_mask = old_mask;
            std::fclose(log);
            const std::string queries(text, size);
            std::free(text);
            EXPECT_EQ(started, 1) << k.name << " " << b->status << "\n" << queries;
            EXPECT_EQ(got, k.codes) << k.name << (bounded ? "" : " (open-ended)");
            const std::size_t at = queries.find("nxt_query executing");
            const std::string first = at == std::string::npos ? "" : queries.substr(at, queries.find('\n', at) - at);
            // A start on part of the key, exact, is the range of what begins
            // with it whatever the switch says.
            const bool prefix = (k.start_flags & 0x8) != 0;
            // The text names a marker for each value; the SQL log shows the
            // values after it.
            const std::size_t values = first.find(" with values (");
            for (const std::string& t : k.in_query) {
                const bool upper = t.find(" <") != std::string::npos;
                const std::size_t quote = t.find('\'');
                const std::string cond = t.substr(0, quote) + "?", value = t.substr(quote);
                if (bounded || prefix || !upper) {
                    EXPECT_NE(first.find(cond), std::string::npos) << k.name << ": " << cond << "\n" << queries;
                    EXPECT_LT(first.find(cond), values) << k.name << "\n" << queries;
                    EXPECT_NE(first.find(value, values), std::string::npos) << k.name << ": " << value << "\n" << queries;
                } else
                    EXPECT_EQ(queries.find(" < "), std::string::npos) << k.name << "\n" << queries;
            }
            if (!bounded && !prefix) {
                EXPECT_EQ(queries.find(" <= "), std::string::npos) << k.name << "\n" << queries;
            }
            EXPECT_EQ(fm_detach(b), 1) << k.name;
        }
    }
    sb_g.end_constraints = 1;
    EXPECT_EQ(FM_CLOSE(a, 0), 1);
}

// The table's select hint (from the file's controls) reaches the server
// with a query that has no conditions, and only there.
TEST_P(SqlFiles, TheSelectHintGoesWithAQueryWithoutConditions) {
    File c("HINT    ");
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    arb* a = c.f.req;
    for (const char* code : {"H1", "H2", "H3"}) {
        std::vector<uint8_t> r = cust_rec(code, "N", 1);
        a->rec = r.data();
        a->flags = 0;
        ASSERT_EQ(fm_write(a), 1) << code << " " << a->status;
    }
    fm_commit(nullptr, 2);
    std::vector<uint8_t> r(CUST_LEN, ' ');
    a->rec = r.data();
    a->key_no = 0;
    struct Case {
        const char* name;
        uint32_t flags;
        const char* start;
        std::vector<std::string> codes;
        bool hinted;
    };
    const Case cases[] = {
        {"from the first", AF_FIRST, "      ", {"H1", "H2", "H3"}, true},
        {"from a key", 0, "H2    ", {"H2", "H3"}, false},
    };
    for (const Case& k : cases) {
        char* text = nullptr;
        std::size_t size = 0;
        FILE* log = open_memstream(&text, &size);
        void* old_log = sb_g.log;
        const uint32_t old_mask = sb_g.trace_mask;
        sb_g.log = log;
        sb_g.trace_mask = SBT_CHASE;
        std::memcpy(r.data(), k.start, 6);
        a->flags = k.flags;
        const int started = fm_start(a);
        std::vector<std::string> got;
        for (a->flags = 0; started == 1 && fm_rdnxt(a); a->flags = 0)
            got.push_back(code_of(r.data()));
        sb_g.log = old_log;
        sb_g.trace_mask = old_mask;
        std::fclose(log);
        const std::string queries(text, size);
        std::free(text);
        EXPECT_EQ(started, 1) << k.name << " " << a->status;
        EXPECT_EQ(got, k.codes) << k.name;
        EXPECT_EQ(queries.find("from hint /*+ HINTED */ ") != std::string::npos, k.hinted) << k.name << "\n" << queries;
    }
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
