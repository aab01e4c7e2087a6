// The dictionary record readers over installations written as text: what
// they find, what they cache, when they read again, and the behaviour of
// the layers below that they switch on (locale groups, default date masks,
// $(ver) in paths).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/fm.h"
#include "files/la.h"
#include "files/macros.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "foundation/ut.h"
#include "hostsys/ss.h"
#include "process/pi.h"
#include "process/pirec.h"
#include "tests/process/pi_fixture.h"
#include "values/cv.h"

namespace {

// DB1 and DB2 belong to the same application and differ in version, so the version read back tells
// which record a lookup returned. SYS belongs to 0LA, version 00.
const char* const DATABASES = R"(file DATABASE
record
db SYS
ap 0LA
ver 00
record
db DB1
ap DEM
ver 01
record
db DB2
ap DEM
ver 02
)";

// The one pair entered is DB1 with DEM. DB2 with DEM therefore serves as the missing pair,
// although that database and that application both exist elsewhere.
const char* const DBXAP = R"(file DBXAP
record
db DB1
ap DEM
phase 1
)";

// The design files of the demo application are entered in the system
// directory.
const char* const SYSDIR_DEM = R"(
record
ap DEM
ver 01
name PARAM
fms_no 1
verify 0
record
ap DEM
ver 01
name PROCESS
fms_no 1
verify 0
)";

// The 0LA record exists but carries no date mask, currency or separators, while DEM carries them
// all. That separates "record found, field not set" from "field set" in the locale and date mask
// tests.
const char* const APPL_DEM = R"(file APPL
record
ap 0LA
ver 00
name "Vorn Runtime"
record
ap DEM
ver 01
name "Demo"
date_mask "04/05/0807"
currency EUR
num_option 0
dec_point ","
thou_sep "."
)";

// Trailing blanks are cut so that short literals can be compared. For an all-blank field
// find_last_not_of returns npos, npos + 1 wraps to 0, and the erase leaves an empty string. A null
// record gives "(none)", which keeps it apart from a blank field.
std::string text(const uint8_t* r, Field f) {
    if (r == nullptr)
        return "(none)";
    std::string t = get_text(r, f);
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

TEST(DictReaders, RecordsFoundAndMissing) {
    pt::Installation inst(pt::Files{{"DATABASE.rec", DATABASES}, {"DBXAP.rec", DBXAP}, {"APPL.rec", APPL_DEM},
                           {"SYSDIR.rec+", SYSDIR_DEM}, {"PARAM.rec", "file PARAM DEM 01\nrecord\nmenu \"DEMO MENU\"\nlang ENG\n"}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    // Each reader's record lives in its own cache buffer until its next
    // call: every row reads and checks at once.
    struct Row {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so readers with
        // different key parameters fit into one table and run when the loop reaches their row.
        const uint8_t* (*read)();
        Field f;
        const char* expect;
    } rows[] = {
        {"DATABASE DB1", [] { return pi_get_ddb("DB1"); }, db_rec::ver, "01"},
        {"DATABASE DB2", [] { return pi_get_ddb("DB2"); }, db_rec::ver, "02"},
        {"DATABASE missing", [] { return pi_get_ddb("NOP"); }, db_rec::ver, "(none)"},
        {"DATABASE blank id", [] { return pi_get_ddb("   "); }, db_rec::ver, "(none)"},
        {"DBXAP DB1 DEM", [] { return pi_get_ddbxap("DB1", "DEM"); }, dbxap_rec::ap, "DEM"},
        {"DBXAP missing", [] { return pi_get_ddbxap("DB2", "DEM"); }, dbxap_rec::ap, "(none)"},
        {"DBXAP no database", [] { return pi_get_ddbxap("   ", "DEM"); }, dbxap_rec::ap, "(none)"},
        {"APPL DEM 01", [] { return pi_get_dap("DEM", "01"); }, appl_rec::name, "Demo"},
        {"APPL missing version", [] { return pi_get_dap("DEM", "02"); }, appl_rec::name, "(none)"},
        {"PARAM DEM 01", [] { return pi_get_dparm("DEM", "01"); }, param_rec::menu, "DEMO MENU"},
        {"PARAM missing", [] { return pi_get_dparm("DEM", "02"); }, param_rec::menu, "(none)"},
        {"SYSPARM", [] { return pi_get_dsysparm(); }, sysparm_rec::menu_name, "VORN MENU"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text(r.read(), r.f), r.expect) << r.what;
    // The phase is one binary byte, so it is compared as a number here and not through the text
    // table.
    EXPECT_EQ(pi_get_ddbxap("DB1", "DEM")[dbxap_rec::phase], 1);
}

// A record read twice comes from the cache; a key that was just not found
// is not looked up again in the DATABASE file; PARAM is read every time.
TEST(DictReaders, RepeatedKeysComeFromTheCache) {
    pt::Installation inst(pt::Files{{"DATABASE.rec", DATABASES}, {"APPL.rec", APPL_DEM}, {"DBXAP.rec", DBXAP},
                           {"SYSDIR.rec+", SYSDIR_DEM}, {"PARAM.rec", "file PARAM DEM 01\nrecord\nmenu M\n"}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    struct Row {
        const char* what;
        const uint8_t* (*read)();
        // Expected growth of the file read counter for the first call and for an identical second
        // call. The order of the rows matters: "DATABASE not found" costs one read because the key
        // cached just before it is DB1, not NOP.
        uint32_t first_reads, again_reads;
    } rows[] = {
        {"DATABASE found", [] { return pi_get_ddb("DB1"); }, 1, 0},
        {"DATABASE not found", [] { return pi_get_ddb("NOP"); }, 1, 0},
        {"APPL found", [] { return pi_get_dap("DEM", "01"); }, 1, 0},
        {"APPL not found", [] { return pi_get_dap("XYZ", "01"); }, 1, 1},
        {"DBXAP found", [] { return pi_get_ddbxap("DB1", "DEM"); }, 1, 0},
        {"DBXAP not found", [] { return pi_get_ddbxap("DB2", "DEM"); }, 1, 1},
        {"PARAM", [] { return pi_get_dparm("DEM", "01"); }, 1, 1},
        {"SYSPARM", [] { return pi_get_dsysparm(); }, 1, 0},
    };
    for (const Row& r : rows) {
        // The counter runs on across rows, so each call is judged by the difference around it.
        uint32_t before = pi_dict_file_reads();
        const uint8_t* a = r.read();
        EXPECT_EQ(pi_dict_file_reads() - before, r.first_reads) << r.what;
        before = pi_dict_file_reads();
        const uint8_t* b = r.read();
        EXPECT_EQ(pi_dict_file_reads() - before, r.again_reads) << r.what << " again";
        // Holds for every row: a found record comes back at the same address even when PARAM was
        // read again, and a missing one gives null both times.
        EXPECT_EQ(a, b) << r.what;
    }
}

// Writes one DATABASE record into the installation's open file.
void change_db_ver(const char* db, const char* ver) {
    fdb f;
    fdb_keys k;
    INIT_DDB_FDB(&f, &k);
    // The helper opens the file for itself, so the record changes without the readers' cache
    // taking part. A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(FM_OPEN(&f, com->sess_scope, OF_NO_SYSDIR, 15, 15)) << f.status;
    uint8_t rec[db_rec::size];
    std::memset(rec, ' ', sizeof rec);
    std::memcpy(rec, db, 3);
    // One buffer serves the whole exchange: it first carries the blank-filled key, then receives
    // the record that was read, and is then written back.
    PROTO_FULL(f.req, 0, rec);
    f.req->flags = AF_EXACT | AF_HOLD;
    ASSERT_TRUE(fm_read(f.req)) << f.req->status;
    // Two bytes of the record just read are replaced, so the rewrite keeps the application and the
    // other fields as they were.
    std::memcpy(rec + db_rec::ver.off, ver, 2);
    f.req->flags = 0;
    ASSERT_TRUE(fm_rewrite(f.req)) << f.req->status;
    ASSERT_TRUE(FM_CLOSE(f.req, 0));
}

// A changed record is seen once another key was asked for in between; the
// system parameters, once found, are kept for the run.
TEST(DictReaders, AChangeIsSeenAfterAnotherKey) {
    pt::Installation inst(pt::Files{{"DATABASE.rec", DATABASES}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    // This puts DB1 into the cache. Without it the first read after the change would go to the
    // file and show "07" at once.
    ASSERT_EQ(text(pi_get_ddb("DB1"), db_rec::ver), "01");
    change_db_ver("DB1", "07");
    EXPECT_EQ(text(pi_get_ddb("DB1"), db_rec::ver), "01") << "the same key: the cached record";
    EXPECT_EQ(text(pi_get_ddb("DB2"), db_rec::ver), "02");
    EXPECT_EQ(text(pi_get_ddb("DB1"), db_rec::ver), "07") << "read again after another key";

    const uint8_t* sp = pi_get_dsysparm();
    ASSERT_NE(sp, nullptr);
    // This count is used again after pi_init() below. The last check needs the counter to survive
    // that call: it expects exactly one more read, the one for DB1.
    const uint32_t before = pi_dict_file_reads();
    EXPECT_EQ(pi_get_dsysparm(), sp);
    EXPECT_EQ(pi_dict_file_reads(), before);
    // A new start of the invocation module drops every cache.
    pi_init();
    EXPECT_EQ(text(pi_get_ddb("DB1"), db_rec::ver), "07");
    EXPECT_EQ(pi_dict_file_reads() - before, 1u);
}

// Without the files the readers find nothing and report nothing.
TEST(DictReaders, AnInstallationWithoutTheFiles) {
    pt::Installation inst(pt::Files{{"MESSAGE.msg", "200340 3 File not found\n"}}, false);
    ASSERT_TRUE(inst.ok);
    // The start is inside the captured block too, so a report made while starting without the
    // files would also fail the test.
    std::string out = vt::reports([&] {
        inst.start();
        EXPECT_EQ(pi_get_dsysparm(), nullptr);
        EXPECT_EQ(pi_get_ddb("DB1"), nullptr);
        EXPECT_EQ(pi_get_ddbxap("DB1", "DEM"), nullptr);
        EXPECT_EQ(pi_get_dparm("DEM", "01"), nullptr);
        EXPECT_EQ(pi_get_dusr("ABC"), nullptr);
    });
    EXPECT_EQ(out, "");
}

// Security profiles: by (name, database), then (name, blank database); a
// missing one is the default profile that grants nothing; a blank name for
// a user of class '1' is no profile.
TEST(DictReaders, SecurityProfiles) {
    // The two CLERK records differ in their classes byte, 01 for DB1 and 02 for the blank
    // database, so the byte shows which of them answered.
    pt::Installation inst(pt::Files{{"PROFILE.rec", "file PROFILE\nrecord\nname CLERK\ndb DB1\nclasses 01\n"
                                           "record\nname CLERK\nclasses 02\n"},
                           {"USER.rec", "file USER\nrecord\nuser_id U01\nlogin u1\nprofile CLERK\n"
                                        "record\nuser_id U02\nlogin u2\nuser_class 1\n"
                                        "record\nuser_id U03\nlogin u3\n"}});
    ASSERT_TRUE(inst.ok);
    auto name30 = [](const char* n) {
        // The buffer is static, so each call overwrites the name returned before. Every use passes
        // it straight into a lookup. An empty string becomes 30 blanks, which is the blank name
        // used further down.
        static char b[30];
        ut_cpy_fill(b, n, 30);
        return b;
    };
    inst.start("U01");
    const uint8_t* p = pi_get_dprof(name30("CLERK"), "DB1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[prof_rec::classes], 0x01);
    p = pi_get_dprof(name30("CLERK"), "DB9");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[prof_rec::classes], 0x02) << "the profile of every database";
    p = pi_get_dprof(name30("NOBODY"), "DB1");
    ASSERT_NE(p, nullptr) << "the default profile";
    // The default profile is filled with the name and database that were asked for, so these two
    // fields do not show that no record exists.
    EXPECT_EQ(text(p, prof_rec::name), "NOBODY");
    EXPECT_EQ(text(p, prof_rec::db), "DB1");
    // With a profile that grants nothing, class 0 is refused when the last argument is 2 and
    // passes when it is 1. Class -1 passes even with 2.
    EXPECT_EQ(pi_chk_class(0, p, 2), 0);
    EXPECT_EQ(pi_chk_class(0, p, 1), 1);
    EXPECT_EQ(pi_chk_class(-1, p, 2), 1);

    // The user's own record decides what a blank name means. U02 has user_class 1 and gets no
    // profile; U03 below has no class given and gets the default profile for the same arguments.
    inst.start("U02");
    EXPECT_EQ(pi_get_dprof(name30(""), "DB1"), nullptr) << "class 1, blank name: no profile";
    inst.start("U03");
    p = pi_get_dprof(name30(""), "DB1");
    ASSERT_NE(p, nullptr) << "blank name looked up: the default profile";
    EXPECT_EQ(pi_chk_class(3, p, 2), 0);
}

TEST(DictReaders, Identities) {
    // The engine is started ahead of the installation because today's day number and the scrambled
    // password are needed to compose the text of the PASSWD file.
    vt::engine_init();
    vorn_time now;
    // The expiry of OLD is relative to today: if today is day 1000, the record gets 999 and has
    // run out. PG has -1 and is still accepted.
    os_vorn_time(&now);
    // password is a Text field: the scrambled bytes are given escaped.
    const std::string pw = vt::scrambled_password_text("DB1", "secret");
    const std::string recs = "file PASSWD\n"
                             "record\ngroup PG\nfms_no 6\nuser_id DB1\nexpires -1\nactive 1\npassword \"" + pw + "\"\n"
                             "record\ngroup OLD\nfms_no 6\nuser_id DB1\nactive 1\nexpires " +
                             std::to_string(now.day - 1) + "\n"
                             "record\ngroup OFF\nfms_no 6\nuser_id DB1\nexpires -1\nactive 0\n";
    pt::Installation inst(pt::Files{{"PASSWD.rec", recs}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    char name[30], pass[30];
    auto find = [&](const char* g) {
        ut_cpy_fill(name, g, 30);
        // Clearing the output before each lookup makes the later check meaningful: "secret" after
        // the second PG call must have been filled in by that call, although it reads no file.
        std::memset(pass, 0, sizeof pass);
        return pi_get_dpasswd(name, 6, "DB1", pass);
    };
    // The refused groups come first so that PG is the last key looked up, and its repetition below
    // can be answered from the cache.
    EXPECT_EQ(find("OLD"), nullptr) << "expired yesterday";
    EXPECT_EQ(find("OFF"), nullptr) << "not active";
    ASSERT_NE(find("PG"), nullptr);
    EXPECT_EQ(std::string(pass, 6), "secret");
    const uint32_t before = pi_dict_file_reads();
    ASSERT_NE(find("PG"), nullptr);
    EXPECT_EQ(std::string(pass, 6), "secret") << "from the cache";
    EXPECT_EQ(pi_dict_file_reads(), before);
}

// The locale group: the APPL record of the current application first, then
// SYSPARM, then the message module's defaults.
TEST(DictReaders, LocaleGroupOfTheApplication) {
    pt::Installation inst(pt::Files{{"APPL.rec", APPL_DEM}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    // la_locale_init() works from the current application and version in com, so both are set
    // before each call.
    std::memcpy(com->cur_ap, "DEM", 3);
    std::memcpy(com->cur_ver, "01", 2);
    la_locale_init();
    EXPECT_EQ(std::string(com->currency, 3), "EUR");
    EXPECT_EQ(com->dec_point, ',');
    EXPECT_EQ(com->thou_sep, '.');
    // Going from DEM to an application without a locale group shows that nothing is carried over:
    // the decimal point returns from ',' to '.'.
    std::memcpy(com->cur_ap, "0LA", 3);
    std::memcpy(com->cur_ver, "00", 2);
    la_locale_init();
    EXPECT_EQ(com->dec_point, '.') << "no group in the APPL or SYSPARM record: the defaults";
}

// The default date masks: an element without a mask takes the mask of its
// application's APPL record, else the system parameters', else the engine's.
TEST(DictReaders, DefaultDateMasks) {
    // The system mask differs from DEM's mask in order and separators, so the result shows which
    // level supplied it.
    pt::Installation inst(pt::Files{{"APPL.rec", APPL_DEM},
                           {"SYSPARM.rec", "file SYSPARM\nrecord\ndate_mask \"08-05-04\"\n"}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    uint8_t elem[elem_rec::size];
    // Zeros go in first for the binary fields, and the text fields are then overwritten with
    // blanks. The blank masks are what make the element count as having no mask, so that the
    // default is looked up.
    std::memset(elem, 0, sizeof elem);
    std::memset(elem + elem_rec::name, ' ', 22);
    std::memset(elem + elem_rec::null_text, ' ', elem_rec::null_len);
    std::memset(elem + elem_rec::mask1, ' ', 60);
    std::memset(elem + elem_rec::mask2, ' ', 60);
    elem[elem_rec::type] = ET_DATE;
    put_u16(elem, elem_rec::length, 8);
    elem[elem_rec::hi] = 8;
    elem[elem_rec::lo] = 5;
    elem[elem_rec::fill] = ' ';
    elem[elem_rec::is_signed] = '1';
    struct Row {
        const char* ap;
        const char* ver;
        const char* mask;
    } rows[] = {
        {"DEM", "01", "04/05/0807"},
        {"0LA", "00", "08-05-04"},
    };
    for (const Row& r : rows) {
        sitm s;
        std::string out = vt::reports([&] { cv_bld_sitm(&s, elem, nullptr, r.ap, r.ver); });
        EXPECT_EQ(out, "") << r.ap;
        // The mask is blank-filled to 60 characters, not terminated. "04/05/0807" has 10, so 50
        // blanks are added to the expected text.
        EXPECT_EQ(std::string(s.disp_mask, 60), r.mask + std::string(60 - std::strlen(r.mask), ' ')) << r.ap;
        // The same default is asked for directly, so the item builder and the lookup function are
        // held to the same answer.
        char m[60];
        ut_get_date_msk(r.ap, r.ver, m);
        EXPECT_EQ(std::string(m, 60), r.mask + std::string(60 - std::strlen(r.mask), ' ')) << r.ap;
    }
}

// "$(ver)" in an FMS path is the version of the file's database.
TEST(DictReaders, VersionOfTheDatabaseInPaths) {
    pt::Installation inst(pt::Files{{"DATABASE.rec", DATABASES}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 10, 0, nullptr, 0);
    // The version in the file identity is blank, so the "02" in the path has to come from the
    // DATABASE record of DB2. The file name is padded to eight characters, and its blanks must not
    // reach the path.
    INIT_FILE_ID(&f, "DB2", "DEM", "  ", "CUST    ", 1);
    uint8_t entry[sysdir_rec::size];
    std::memset(entry, ' ', sizeof entry);
    put_text(entry, sysdir_rec::fms_path, FMS_TEXT_LEN, "/data/$(ver)/$(db)/$(file)");
    len_buf* got = ss_bld_path(&f, nullptr, nullptr, entry, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->text, "/data/02/DB2/CUST");
}

// The display-characteristic defaults and the merge.
TEST(DictReaders, CharacteristicDefaultsAndMerge) {
    uint8_t d[736], t[736], s[736];
    // The fill pattern makes untouched bytes visible: 0x77 left at offset 0 shows that the
    // defaults are not written there.
    std::memset(d, 0x77, sizeof d);
    pi_dflt_chr(d);
    EXPECT_EQ(get_u32(d, 64), 32767u);
    EXPECT_EQ(d[102], 1);
    EXPECT_EQ(d[136], 255);
    EXPECT_EQ(get_u16(d, 488), 65535);
    EXPECT_EQ(get_u16(d, 586), 65535);
    EXPECT_EQ(get_u32(d, 588), 0xFFFFFFFFu);
    EXPECT_EQ(d[499], 0);
    EXPECT_EQ(d[735], ' ');
    EXPECT_EQ(d[0], 0x77) << "the identity is the caller's";
    // Source and target both start from the defaults, so the bytes set below are the differences
    // that the merge has to decide on.
    pi_dflt_chr(t);
    pi_dflt_chr(s);
    s[137] = 'X';   // merged
    s[102] = 9;     // not merged
    put_u32(s, 712, 100);
    put_u32(s, 716, 5);
    std::memcpy(s + 728, "ABC", 3);
    // Each stamp decides for its own text. The source's 100 at 712 beats the target's default and
    // brings "ABC" at 728. At 720 the source's 40 loses to the target's 50, so "OLD" at 731 stays.
    put_u32(t, 720, 50);
    std::memcpy(t + 731, "OLD", 3);
    put_u32(s, 720, 40);  // older than the target's
    std::memcpy(s + 731, "NEW", 3);
    pi_merge_chr(t, s);
    EXPECT_EQ(t[137], 'X');
    EXPECT_EQ(t[102], 1);
    EXPECT_EQ(get_u32(t, 712), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t) + 728, 3), "ABC");
    EXPECT_EQ(get_u32(t, 720), 50u) << "the target's later stamp stays";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t) + 731, 3), "OLD");
}

}  // namespace

namespace {

// Attributes: put, read, replace, delete by an all-blank value, rename an
// object; the open file is kept in the properties cache.
TEST(Attributes, PutGetRenameDelete) {
    pt::Installation inst(pt::Files{{"ATRIBUTE.rec", "file ATRIBUTE\nrecord\nobj_type SYSPARM\nname \"DEF LANG ID\"\nvalue FRA\n"}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    arb* a = pi_open_atrib("0SA", "00", "   ", com->sess_scope);
    ASSERT_NE(a, nullptr);
    // A null database asks for the same file as a blank one, so the request already open is
    // returned.
    EXPECT_EQ(pi_open_atrib("0SA", "00", nullptr, com->sess_scope), a) << "from the properties cache";
    char name[14], value[256], got[256];
    ut_cpy_fill(name, "DEF LANG ID", 14);
    ASSERT_EQ(pi_get_atrib_val(a, "SYSPARM ", "", 0, name, got), 1);
    EXPECT_EQ(std::string(got, 3), "FRA");
    ut_cpy_fill(name, "COLOUR", 14);
    ut_cpy_fill(value, "BLUE", 256);
    ASSERT_EQ(pi_put_atrib(a, "USER    ", "U01", 3, name, value), 1);
    ut_cpy_fill(value, "RED", 256);
    ASSERT_EQ(pi_put_atrib(a, "USER    ", "U01", 3, name, value), 1) << "replaced";
    ASSERT_EQ(pi_get_atrib_val(a, "USER    ", "U01", 3, name, got), 1);
    // The fourth character is compared as well: a leftover from "BLUE" would show as "REDE".
    EXPECT_EQ(std::string(got, 4), "RED ");
    // The new object name comes before the old one in the arguments: afterwards U02 has the
    // attribute and U01 does not.
    ASSERT_EQ(pi_ren_atrib(a, "USER    ", "U02", 3, name, "U01"), 1);
    EXPECT_EQ(pi_get_atrib_val(a, "USER    ", "U01", 3, name, got), 0);
    EXPECT_EQ(std::string(got, 256), std::string(256, ' ')) << "blanks when not found";
    ASSERT_EQ(pi_get_atrib_val(a, "USER    ", "U02", 3, name, got), 1);
    EXPECT_EQ(std::string(got, 3), "RED");
    std::memset(value, ' ', 256);
    ASSERT_EQ(pi_put_atrib(a, "USER    ", "U02", 3, name, value), 1) << "all blanks delete";
    EXPECT_EQ(pi_get_atrib_val(a, "USER    ", "U02", 3, name, got), 0);
    // Deleting succeeds when there is nothing to delete, so a caller need not look first.
    EXPECT_EQ(pi_del_atrib(a, "USER    ", "U02", 3, name), 1) << "deleting a missing attribute";
    EXPECT_EQ(pi_get_atrib_val(nullptr, "USER    ", "U02", 3, name, got), 0);
    char lang[3];
    // This lookup needs no open request from the caller. The value is cut to the three bytes given
    // and has no terminator.
    EXPECT_EQ(pi_get_sys_atrib("SYSPARM ", "", 0, "DEF LANG ID   ", lang, 3), 1);
    EXPECT_EQ(std::string(lang, 3), "FRA");
}

}  // namespace

#include "process/em.h"

namespace {

// Resources of a module: inline data, a URL (never fetched), a file path.
TEST(Resources, InlineUrlAndFile) {
    vt::engine_init();
    pi_init();
    vt::TempDir dir;
    vt::write_file(dir.file("logo.txt"), "0123456789");
    fdb f;
    fdb_keys k;
    INIT_EMRS_FDB(&f, &k);
    // The file is kept open after its creation because the same request writes the resources and
    // is then handed to the module for reading.
    ASSERT_TRUE(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15)) << f.status;
    arb* a = f.req;
    auto add = [&](uint16_t no, uint8_t kind, const std::string& data) {
        uint8_t rec[res_rec::size] = {};
        put_u16(rec, res_rec::number, no);
        put_u32(rec, 4, no);  // key 0 of the subfile
        rec[res_rec::kind] = kind;
        put_u32(rec, res_rec::data_len, static_cast<uint32_t>(data.size()));
        std::memcpy(rec + res_rec::data, data.data(), data.size());
        // The record lives on the lambda's stack, so the pointer is set anew for each write. The
        // length covers just the header and the data: for "hello" that is res_rec::data + 5, not
        // the full record size.
        a->rec = rec;
        a->data_len = static_cast<uint16_t>(res_rec::data + data.size());
        a->flags = 0;
        ASSERT_TRUE(fm_write(a)) << a->status;
    };
    add(1, 1, "hello");
    add(2, 4, "http://example.invalid/logo.png");
    add(3, 5, dir.file("logo.txt"));
    add(4, 5, dir.file("missing.txt"));
    em m;
    // The readers reach the resource file through the module, so a reference consists of the
    // module, a kind and a number.
    m.sub[EMS_RES] = a;

    char buf[64] = {};
    pi_res_ref r{&m, 1, 1};
    ASSERT_EQ(pi_get_res(&r, buf), 1);
    EXPECT_EQ(std::string(buf, 5), "hello");
    uint8_t info[40];
    ASSERT_EQ(pi_get_res_info(&r, info), 1);
    EXPECT_EQ(get_u32(info, res_rec::ret_len), 5u);

    r.number = 2;
    EXPECT_EQ(pi_get_res(&r, buf), 0) << "a URL never yields data";
    // Kind 5 stores a path, not the content. The length reported is that of the file, 10 bytes
    // here, and not that of the stored path.
    r.number = 3;
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(pi_get_res_info(&r, info), 1);
    EXPECT_EQ(get_u32(info, res_rec::ret_len), 10u) << "the file's size";
    EXPECT_NE(get_u32(info, res_rec::mtime), 0u) << "its modification day";
    ASSERT_EQ(pi_get_res(&r, buf), 1);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    r.number = 4;
    EXPECT_EQ(pi_get_res_info(&r, info), 0) << "a file that does not exist";
    r.number = 9;
    EXPECT_EQ(pi_get_res_rec(&r), nullptr) << "no such resource";
    // The number is still 9, which does not exist, yet the report names the kind: a bad kind is
    // reported whether or not there is such a record.
    r.kind = 2;
    std::string out = vt::reports([&] { EXPECT_EQ(pi_get_res(&r, buf), 0); });
    EXPECT_EQ(out, vt::report_text("PIEXEC.C", "pi_get_res(2) got bad type"));
    // An all-zero reference has no module, and the reader answers null.
    pi_res_ref none{};
    EXPECT_EQ(pi_get_res_rec(&none), nullptr);
    FM_CLOSE(a, 0);
}

// The switches of the invocation module count by their presence.
TEST(Switches, PresenceCountsNotTheValue) {
    vt::engine_init();
    {
        // An empty string means the variable is set without a value, and nullopt means it is not
        // set. pi_init() reads the switches, so the environment has to be prepared before the
        // call.
        vt::ScopedEnv ipc("VORN_184_IPC", std::string(""));
        vt::ScopedEnv all("VORN_ACCESS_ALL_FILES", std::nullopt);
        pi_init();
        EXPECT_EQ(pi_ipc_flag, 1);
        EXPECT_EQ(pi_access_all, 0);
    }
    {
        vt::ScopedEnv ipc("VORN_184_IPC", std::nullopt);
        vt::ScopedEnv all("VORN_ACCESS_ALL_FILES", std::string("0"));
        pi_init();
        EXPECT_EQ(pi_ipc_flag, 0);
        EXPECT_EQ(pi_access_all, 1);
    }
    // The switches are read once more after the blocks, so that later tests do not run with the
    // flags set here.
    pi_init();
}

}  // namespace

namespace {

TEST(Addresses, ElementsOfTheProcessAreas) {
    em m;
    uint8_t desc[3 * 24] = {};
    // Fills one descriptor. The occurrence number goes into the type field, and index says which
    // entry of the process's area table the descriptor belongs to.
    auto set = [&](int i, const char* ap, uint8_t kind, uint32_t slot, uint8_t occ, uint32_t alias, uint32_t index) {
        uint8_t* d = desc + i * 24;
        d[area_desc::kind] = kind;
        std::memcpy(d + area_desc::ap.off, ap, 3);
        put_u32(d, area_desc::slot, slot);
        put_u32(d, area_desc::alias, alias);
        put_u32(d, area_desc::index, index);
        d[area_desc::type] = occ;
    };
    set(0, "DEM", 2, 17, 0, 4, 1);  // an alias: never the answer
    set(1, "DEM", 2, 17, 0, 0, 2);
    set(2, "DEM", 2, 17, 3, 0, 3);
    m.area_desc = desc;
    m.area_count = 3;
    uint8_t a1[8], a2[8], a3[8];
    // Area numbers start at 1, so entry 0 stays null and descriptor index 2 leads to a2.
    uint8_t* areas[4] = {nullptr, a1, a2, a3};
    pcb p;
    p.module = &m;
    p.areas = areas;
    p.area_count = 3;
    uint32_t index = 0;
    // The number joins kind and slot: 2000017 is kind 2 times 1,000,000 plus slot 17. The first
    // descriptor matches too but is passed over as an alias, so the second answers with a2, and
    // offset 5 is added.
    EXPECT_EQ(pi_find_addr(&p, "DEM", 2000017, 0, 5, &index), a2 + 5);
    EXPECT_EQ(index, 2u);
    // Same kind and slot, but occurrence 3 selects the third descriptor. The index output may be
    // null.
    EXPECT_EQ(pi_find_addr(&p, "DEM", 2000017, 3, 0, nullptr), a3);
    EXPECT_EQ(pi_find_addr(&p, "DEM", 2000018, 0, 0, nullptr), nullptr);
    EXPECT_EQ(pi_find_addr(&p, "ABC", 2000017, 0, 0, nullptr), nullptr);
    EXPECT_EQ(pi_find_addr(nullptr, "DEM", 2000017, 0, 0, nullptr), nullptr);
}

}  // namespace

namespace {

// The attribute files of a level leave the properties cache when the level
// ends; those of the session stay.
TEST(Attributes, ALevelsFilesEndWithIt) {
    pt::Installation inst(pt::Files{{"ATRIBUTE.rec", "file ATRIBUTE\nrecord\nobj_type SYSPARM\nname \"DEF LANG ID\"\nvalue FRA\n"}});
    ASSERT_TRUE(inst.ok);
    inst.start();
    arb* session = pi_open_atrib("0SA", "00", "   ", com->sess_scope);
    ASSERT_NE(session, nullptr);
    {
        // The design-time attribute file of "0LA".
        fdb f;
        fdb_keys k;
        INIT_DATRIB_FDB(&f, &k);
        INIT_SRC_PATH(&f, "0LA", "00", "ATRIBUTE", 1);
        ASSERT_TRUE(FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN | OF_NO_SYSDIR, 15, 15)) << f.status;
        ASSERT_TRUE(FM_CLOSE(f.req, 0));
    }
    // Both variables are kept outside the lambda because the request and the level number are
    // needed after the level has ended.
    arb* inner = nullptr;
    uint32_t level = 0;
    auto run = [&] {
        // The scope number is known only once the level is running, so it is taken inside the
        // function that run_level calls.
        level = com->mark_scope;
        inner = pi_open_atrib("0LA", "00", "   ", level);
        EXPECT_NE(inner, nullptr);
        EXPECT_EQ(pi_open_atrib("0LA", "00", "   ", level), inner);
    };
    // Counts the open attribute files by walking the cache's own file from its first record. The
    // record pointer and flags are set again before each read, so the AF_FIRST used for the start
    // does not stay in force.
    auto cached = [] {
        arb* pr = pi_pipr_req();
        uint8_t rec[pipr_rec::size];
        PROTO_FULL(pr, 0, rec);
        pr->flags = AF_FIRST;
        int n = 0;
        if (fm_start(pr))
            for (pr->rec = rec, pr->flags = 0; fm_rdnxt(pr); pr->rec = rec, pr->flags = 0)
                ++n;
        return n;
    };
    EXPECT_EQ(vt::run_level(TRAP_KIND_PROCESS, run), uint32_t{TRAP_NORMAL});
    // The two entries are the session's file of 0SA and the level's file of 0LA. The end of the
    // level alone removes neither.
    EXPECT_EQ(cached(), 2);
    EXPECT_EQ(pi_open_atrib("0LA", "00", "   ", level), inner) << "the level's clean-up is pi_exec's";
    pi_atrib_clr_scope(level);
    EXPECT_EQ(cached(), 1);
    EXPECT_EQ(pi_open_atrib("0SA", "00", "   ", com->sess_scope), session) << "the session's file stays";
    // Opened again: a new entry of the cache (PI/PR holds one record per
    // open file).
    arb* again = pi_open_atrib("0LA", "00", "   ", level + 1);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(cached(), 2);
    // The file was opened under level + 1 and goes when level is cleared, so the clean-up also
    // covers deeper scopes. The session's entry, from an outer scope, remains.
    pi_atrib_clr_scope(level);
    EXPECT_EQ(cached(), 1);
    char value[256];
    // A read through the session's request shows that its file is still open and usable, not
    // merely still listed in the cache.
    EXPECT_EQ(pi_get_atrib_val(session, "SYSPARM ", "", 0, "DEF LANG ID   ", value), 1);
}

}  // namespace
