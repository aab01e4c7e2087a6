// The test installation of the SQL file system's tests: a system
// directory that puts files of application "ABC" into file system 6 by
// their FMS group (or, for the back ends without a data source, into the
// native files), the dictionary of the CUST layout, and its records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "sql/sb.h"
#include "tests/sql/sql_fixture.h"
#include "tests/support/test_support.h"
#include "values/cv.h"

namespace sqlt {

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

inline uint32_t hash(const std::string& s) {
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
        const std::string fs = GetParam().dsn_env != nullptr ? "6" : "1";
        for (const char* n : {"CUST", "CUST2", "ODD"})
            sysdir += std::string("record\ndb DEM\nap ABC\nname ") + n +
                      "\nfms_no " + fs + "\ngroup SQL\nverify 0\nstamp_date 5\nstamp_time 6\n";
        // A file whose own controls name the table.
        sysdir += "record\ndb DEM\nap ABC\nname NAMED\nfms_no 6\ngroup SQL\nverify 0\nstamp_date 5\nstamp_time 6\n"
                  "fms_controls table_name=named_$lcase($file):\n";
        // A file whose controls name a table that is no identifier.
        sysdir += "record\ndb DEM\nap ABC\nname BADNAME\nfms_no 6\ngroup SQL\nverify 0\nstamp_date 5\nstamp_time 6\n"
                  "fms_controls \"table_name=x;drop table cust:\"\n";
        // A file whose controls give the table a select hint.
        sysdir += "record\ndb DEM\nap ABC\nname HINT\nfms_no 6\ngroup SQL\nverify 0\nstamp_date 5\nstamp_time 6\n"
                  "fms_controls \"select_hint=/*+ HINTED */:\"\n";
        // A file of a second group, for which every user has an identity.
        sysdir += "record\ndb DEM\nap ABC\nname IDENT\nfms_no 6\ngroup SQLID\nverify 0\nstamp_date 5\nstamp_time 6\n";
        sysdir += "record\nap 0SA\nname PASSWD\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n";
        vt::write_file(src_.file("SYSDIR.rec"), sysdir);
        vt::write_file(src_.file("SYSDFLT.rec"),
                       "file SYSDFLT\nrecord\nname SQL\nfms_no 6\nverify 0\nfms_controls dsn=" + dsn_ +
                           ":\nrecord\nname SQLID\nfms_no 6\nverify 0\nfms_controls dsn=" + dsn_ + ":\n");
        // The identity's password is stored scrambled under its (blank)
        // user id; the text field takes the bytes escaped.
        const std::string pw = vt::scrambled_password_text("   ", "idpass");
        vt::write_file(src_.file("PASSWD.rec"), "file PASSWD\nrecord\ngroup SQLID\nfms_no 6\nexpires -1\nactive 1\n"
                                                "login vorn_ident\npassword \"" + pw + "\"\n");
        vt::write_file(src_.file("APPL.rec"), "file APPL\nrecord\nap ABC\nver 01\n");
        vt::write_file(src_.file("DATABASE.rec"), "file DATABASE\nrecord\ndb DEM\nap ABC\nver 01\n");
        vt::RunOptions o;
        o.args = {inst_.path(), src_.file("SYSDIR.rec"), src_.file("SYSDFLT.rec"), src_.file("APPL.rec"),
                  src_.file("DATABASE.rec"), src_.file("PASSWD.rec")};
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        path_ = std::make_unique<vt::ScopedEnv>("VORNPATH", inst_.path());
        vt::engine_init();
        dictionary({"CUST    ", "CUST2   ", "NAMED   ", "BADNAME ", "ODD     ", "IDENT   ", "HINT    "});
        if (GetParam().dsn_env != nullptr)
            for (const char* t : {"cust", "cust2", "named_named", "odd", "ident", "hint"})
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


// A CUST record: code, name, quantity and the rest null.
inline std::vector<uint8_t> cust_rec(const std::string& code, const std::string& name, int32_t qty) {
    std::vector<uint8_t> r(CUST_LEN, ' ');
    std::memcpy(r.data(), code.data(), std::min<std::size_t>(code.size(), 6));
    std::memcpy(r.data() + 6, name.data(), std::min<std::size_t>(name.size(), 20));
    put_u32(r.data(), 26, static_cast<uint32_t>(qty));
    std::memset(r.data() + 30, 0, 5 + 4);
    r[34] = com->pd_1[7] & 0x0F;
    return r;
}
inline std::string code_of(const uint8_t* r) {
    std::string s(reinterpret_cast<const char*>(r), 6);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

}  // namespace sqlt
