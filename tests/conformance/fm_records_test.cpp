// The file manager's record operations as one table, run against every
// file system: in-memory files, native files, SQL through ODBC on SQLite
// and on PostgreSQL.  Each row is a short scenario on a fresh file of five
// records (K1 ANNE, K2 BOB, K3 CAROL, K4 BOB, K5 ERIC) written in the order
// K3 K1 K5 K2 K4; it answers a trace of what it read and the statuses it
// got.  Where a file system is allowed to answer otherwise, the row says so
// in its list of differences, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/fm.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_files.h"

namespace {

using sqlt::code_of;
using sqlt::cust_rec;
using sqlt::CUST_LEN;

const sqlt::Backend file_systems[] = {
    {"memory", nullptr}, {"native", nullptr}, {"sqlite", "VORN_TEST_SQLITE_DSN"}, {"pg", "VORN_TEST_PG_DSN"}};

// One open file of the CUST layout and the operations of the scenarios.
struct Ops {
    arb* a = nullptr;
    std::vector<uint8_t> r = std::vector<uint8_t>(CUST_LEN, ' ');
    std::string trace;

    void note(const std::string& s) { trace += (trace.empty() ? "" : " ") + s; }
    void status(int ok) { note(ok ? "ok" : std::to_string(a->status)); }
    void key(const char* code, uint8_t key_no = 0) {
        std::memset(r.data(), ' ', 6);
        std::memcpy(r.data(), code, std::strlen(code));
        a->rec = r.data();
        a->key_no = key_no;
    }
    void write(const char* code, const char* name) {
        std::vector<uint8_t> w = cust_rec(code, name, 1);
        a->rec = w.data();
        a->flags = 0;
        status(fm_write(a));
        a->rec = r.data();
    }
    void read(const char* code, uint32_t flags) {
        key(code);
        a->flags = flags;
        const int ok = fm_read(a);
        status(ok);
        if (ok)
            note(code_of(r.data()));
    }
    void start(const char* code, uint32_t flags, uint8_t key_no = 0) {
        key(code, key_no);
        if (key_no == 1) {
            std::memset(r.data() + 6, ' ', 20);
            std::memcpy(r.data() + 6, code, std::strlen(code));
        }
        a->flags = flags;
        status(fm_start(a));
    }
    // Reads to the end (or n records); each record by its code.
    void walk(uint32_t flags = 0, int n = 100, const std::function<void(const std::string&)>& each = nullptr) {
        for (int i = 0; i < n; ++i) {
            a->rec = r.data();
            a->flags = flags;
            if (!fm_rdnxt(a)) {
                note(std::to_string(a->status));
                return;
            }
            note(code_of(r.data()));
            if (each)
                each(code_of(r.data()));
        }
    }
    void rewrite_name(const char* name) {
        std::memset(r.data() + 6, ' ', 20);
        std::memcpy(r.data() + 6, name, std::strlen(name));
        a->rec = r.data();
        a->flags = 0;
        status(fm_rewrite(a));
    }
    void del() {
        a->flags = 0;
        status(fm_del(a));
    }
    std::string name() {
        std::string s(reinterpret_cast<const char*>(r.data()) + 6, 20);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
};

struct Row {
    const char* name;
    void (*run)(Ops& o);
    const char* expect;
    std::map<std::string, std::pair<const char*, const char*>> differs;  // file system: (answer, reason)
};

const char* const no_tx = "files without transactions: a rollback undoes nothing";

const Row rows[] = {
    {"read past the end, and again", [](Ops& o) { o.start("K9", 0); o.walk(); o.walk(); }, "ok 200360 200540", {}},
    {"walk from the first", [](Ops& o) { o.start("", AF_FIRST); o.walk(); }, "ok K1 K2 K3 K4 K5 200360", {}},
    {"start at or after a missing key", [](Ops& o) { o.start("K25", 0); o.walk(); }, "ok K3 K4 K5 200360", {}},
    {"start after a present key", [](Ops& o) { o.start("K3", AF_AFTER); o.walk(); }, "ok K4 K5 200360", {}},
    {"exact read of a present and a missing key",
     [](Ops& o) { o.read("K4", AF_EXACT); o.read("K0", AF_EXACT); }, "ok K4 200450", {}},
    {"a duplicate of a unique key", [](Ops& o) { o.write("K2", "AGAIN"); }, "200170", {}},
    // Keys are data whatever they hold: a quote, a backslash before one.
    {"keys holding quotes and backslashes",
     [](Ops& o) {
         o.write("\\');--", "HOSTILE");
         o.write("'", "QUOTE");
         o.read("\\');--", AF_EXACT);
         o.note(o.name());
         o.read("'", AF_EXACT);
         o.note(o.name());
     },
     "ok ok ok \\');-- HOSTILE ok ' QUOTE", {}},
    // The line-break substitute in a key and a value (a line feed on an SQL
    // server) reads back as itself.
    {"a key holding the line-break substitute",
     [](Ops& o) {
         o.write("K\xB6", "LINE\xB6" "BREAK");
         o.read("K\xB6", AF_EXACT);
         o.note(o.name());
     },
     "ok ok K\xB6 LINE\xB6" "BREAK", {}},
    // The order among records of equal key is the file system's own (a
    // native key keeps the order of writing, a server its plan's): the two
    // BOBs are compared as a set.
    {"duplicates on key 1 from B",
     [](Ops& o) {
         o.start("B", 0, 1);
         std::vector<std::string> bobs;
         Ops quiet;
         quiet.a = o.a;
         quiet.walk(0, 2, [&](const std::string& c) { bobs.push_back(c); });
         std::sort(bobs.begin(), bobs.end());
         for (const std::string& b : bobs)
             o.note(b);
         o.walk();
     },
     "ok K2 K4 K3 K5 200360", {}},
    {"rewrite without a hold", [](Ops& o) { o.read("K2", AF_EXACT); o.rewrite_name("X"); }, "ok K2 200580", {}},
    {"rewrite a held record",
     [](Ops& o) {
         o.read("K2", AF_EXACT | AF_HOLD);
         o.rewrite_name("ROBERT");
         o.read("K2", AF_EXACT);
         o.note(o.name());
     },
     "ok K2 ok ok K2 ROBERT", {}},
    {"delete along a walk",
     [](Ops& o) {
         o.start("", AF_FIRST);
         o.walk(AF_HOLD, 100, [&](const std::string& c) {
             if (c == "K2" || c == "K4")
                 o.del();
         });
         o.start("", AF_FIRST);
         o.walk();
     },
     "ok K1 K2 ok K3 K4 ok K5 200360 ok K1 K3 K5 200360", {}},
    {"commit and rollback",
     [](Ops& o) {
         FM_COMMIT(4, 'X', 0);
         o.write("K6", "KEPT");
         FM_COMMIT(1, 'X', 0);
         o.write("K7", "UNDONE");
         FM_COMMIT(2, 'X', 0);
         FM_COMMIT(4, ' ', 0);
         o.start("K6", 0);
         o.walk();
     },
     "ok ok ok K6 200360",
     {{"memory", {"ok ok ok K6 K7 200360", no_tx}}, {"native", {"ok ok ok K6 K7 200360", no_tx}}}},
};

class Records : public sqlt::SqlFiles {};

TEST_P(Records, EveryFileSystemAnswersTheTable) {
    const std::string fs = GetParam().name;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        File c("CUST    ");
        if (fs == "memory")
            c.f.kind = FDB_KIND_MEMORY;
        ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
        Ops o;
        o.a = c.f.req;
        for (const auto& [code, name] : std::vector<std::pair<const char*, const char*>>{
                 {"K3", "CAROL"}, {"K1", "ANNE"}, {"K5", "ERIC"}, {"K2", "BOB"}, {"K4", "BOB"}})
            o.write(code, name);
        ASSERT_EQ(o.trace, "ok ok ok ok ok");
        o.trace.clear();
        row.run(o);
        auto d = row.differs.find(fs);
        const std::string expect = d != row.differs.end() ? d->second.first : row.expect;
        EXPECT_EQ(o.trace, expect) << row.name << " on " << fs
                                   << (d != row.differs.end() ? std::string(" (") + d->second.second + ")" : "");
        fm_release(o.a);
        EXPECT_EQ(FM_CLOSE(o.a, AF_DELETE_ON_CLOSE), 1);
        if (fs != "memory") {
            File s("CUST    ");
            FM_SCRATCH(&s.f, OF_FORCE);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Records, testing::ValuesIn(file_systems), sqlt::backend_name);

}  // namespace
