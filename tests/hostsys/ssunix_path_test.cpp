// File-system paths: the path builder's rules, path variables, directory
// creation and numbered temporary names.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "engine/bi.h"
#include "files/fm.h"
#include "files/la.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "hostsys/ss.h"
#include "tests/support/test_support.h"

namespace {

// One text covers every kind of failed expansion tested here: an unknown variable, broken syntax,
// and a result too long for its buffer. The leading "*" belongs to the recorded text.
const std::string EXPAND_ERR = "*Error in FMS path - bad environment variable or syntax error";

// Copies text into a blank-padded field of the given width.
void put_field(char* dst, std::size_t width, const std::string& text) {
    // Blanks go in first, so a short text is padded: "XY" in a field of 3 gives "XY ". A longer
    // text is cut at the width, and no terminating NUL is written.
    std::memset(dst, ' ', width);
    std::memcpy(dst, text.data(), std::min(width, text.size()));
}

// The identity of a file in plain strings, which make_fdb pads or cuts to the widths of the
// control block. The defaults describe a permanent data file: path type 1 gives the directory
// Data, and scope 0 means not temporary. Tests change only the fields they are about.
struct FileId {
    std::string db = "XYZ";
    std::string ap = "ABC";
    std::string ver = "01";
    std::string name = "CUSTOMER";
    uint8_t ptype = 1;
    uint32_t scope = 0;
    std::string src_ap;
    std::string src_ver;
};

// INIT_FDB comes first, so the identity written afterwards replaces whatever it put into these
// fields. Nothing is opened: the block only serves as input to the path routines.
fdb make_fdb(const FileId& id) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, 0, 0, nullptr, 0);
    put_field(f.db, 3, id.db);
    put_field(f.ap, 3, id.ap);
    put_field(f.ver, 2, id.ver);
    put_field(f.name, 8, id.name);
    put_field(f.src_ap, 3, id.src_ap);
    put_field(f.src_ver, 2, id.src_ver);
    f.path_type = id.ptype;
    f.scope = id.scope;
    return f;
}

// A design file belongs to application 0AD, but its path is made from the source fields. Source
// ABC, version 01, name CUSTOMER and type 2 give "/01/ABC/Struct/CUSTOMER" below the root. The
// database id starts empty, so no directory is added for it.
FileId design_file(const std::string& src_ap, const std::string& src_ver, const std::string& name, uint8_t ptype) {
    FileId id;
    id.db = "";
    id.ap = "0AD";
    id.ver = "00";
    id.name = name;
    id.ptype = ptype;
    id.src_ap = src_ap;
    id.src_ver = src_ver;
    return id;
}

using Rec = std::optional<std::vector<uint8_t>>;

// Builds a system-directory record that is blank except for two fields. At most three bytes of db
// are copied, NULs included, so a test can tell a blank id from a NUL one. An empty fms_path
// leaves that field blank, which means the record gives no root.
Rec sysdir(const std::string& db, const std::string& fms_path) {
    std::vector<uint8_t> r(sysdir_rec::size, ' ');
    std::memcpy(r.data() + sysdir_rec::db, db.data(), std::min<std::size_t>(3, db.size()));
    put_field(reinterpret_cast<char*>(r.data() + sysdir_rec::fms_path), 256, fms_path);
    return r;
}

// Builds a group record with a root path and a controls text, each padded to 256 characters. The
// controls are entries separated by ";", such as "X=1;EM=/em/dir;Y=2", of which these tests look
// at EM=.
Rec group(const std::string& fms_path, const std::string& controls = "") {
    std::vector<uint8_t> r(sysdflt_rec::size, ' ');
    put_field(reinterpret_cast<char*>(r.data() + sysdflt_rec::fms_path), 256, fms_path);
    put_field(reinterpret_cast<char*>(r.data() + sysdflt_rec::fms_controls), 256, controls);
    return r;
}

// The installation directory given to the builder: its inner blank must
// survive every rule.
const std::string INST = "/opt/vorn inst/data";

// What one call of the builder gave. After a failure ok is false, path is empty and len is 0.
// After a success len counts the terminating NUL, so it is one more than path.size().
struct Built {
    bool ok = false;
    std::string path;
    uint16_t len = 0;
};

// Runs ss_bld_path once on a fresh control block. A record left at nullopt reaches the builder as
// a null pointer, which is how the tests express that there is no such record.
Built build(const FileId& id, const Rec& sd = std::nullopt, const Rec& gr = std::nullopt,
            const std::string& inst = INST) {
    fdb f = make_fdb(id);
    // The length block needs a writable character pointer and inst is const, so the text is
    // copied. Its length goes in without the terminating NUL, unlike the length that comes back.
    std::string inst_text = inst;
    len_buf inst_buf{static_cast<uint16_t>(inst_text.size()), inst_text.data()};
    len_buf aux{};
    len_buf* r = ss_bld_path(&f, &aux, &inst_buf, sd ? sd->data() : nullptr, gr ? gr->data() : nullptr);
    Built b;
    if (r == nullptr)
        return b;
    b.ok = true;
    b.len = r->len;
    // The text is copied out before f, aux and inst_buf go out of scope, so a Built stays valid
    // whatever the returned block points at.
    b.path = r->text != nullptr ? std::string(r->text) : std::string();
    return b;
}

// The process id in upper-case hexadecimal without padding: 4660 gives "1234". Names of 0DN files
// start with it.
std::string hex_pid() {
    char b[16];
    std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(getpid()));
    return b;
}

// The ending of a temporary file's name: a dot, the scope in at least two hexadecimal digits and
// the process id in at least five. Scope 42 in process 4660 gives ".2A01234".
std::string tmp_tail(unsigned scope) {
    char b[32];
    std::snprintf(b, sizeof b, ".%02X%05X", scope, static_cast<unsigned>(getpid()));
    return b;
}

// The expected value of $(host), asked from the system at run time because it differs from machine
// to machine. It is empty if uname() fails.
std::string node_name() {
    struct utsname u;
    return uname(&u) == 0 ? u.nodename : "";
}

// One row of a path table: the file, the optional directory and group records, and the exact path
// they must lead to.
struct PathCase {
    std::string name;
    FileId id;
    Rec sd;
    Rec gr;
    std::string expect;
};

// Builds each row's path and compares text and length. A row with no path at all ends this
// function through ASSERT_TRUE, so the rows after it are not tried, while a wrong path is reported
// and the loop goes on.
void check_cases(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        Built b = build(c.id, c.sd, c.gr);
        ASSERT_TRUE(b.ok) << c.name << ": no path; " << (la_last_sys_err() ? la_last_sys_err() : "");
        EXPECT_EQ(b.path, c.expect) << c.name;
        EXPECT_EQ(b.len, c.expect.size() + 1) << c.name << ": the length counts the terminating NUL";
    }
}

// Takes the identity by value, so the caller's base stays as it was and a table row can hold a
// changed copy in a single expression.
FileId with(FileId id, auto&& change) {
    change(id);
    return id;
}

TEST(BuildPath, RulesByApplicationAndKind) {
    // Needed for the 0DN rows, where the id and the name together are cut to 10 characters. In
    // process 4660, "1234" and "ABCDEFGH" make "1234ABCDEF".
    const std::string pid = hex_pid();
    const FileId plain;
    const FileId sa = with(plain, [](FileId& i) { i.db = ""; i.ap = "0SA"; i.ver = "00"; i.name = "USER"; });
    const FileId la = with(plain, [](FileId& i) { i.db = ""; i.ap = "0LA"; i.ver = "00"; i.name = "MSGS"; });
    const FileId dn = with(plain, [](FileId& i) { i.ap = "0DN"; i.name = "WORK"; });
    const FileId sess = with(plain, [](FileId& i) { i.name = "SESS0001"; i.ptype = PATH_TYPE_SESS; });
    // The name is shorter than its field of 8 on purpose. In the built path the three padding
    // blanks become zeros, "QSLCT000", before the scope and process id follow.
    const FileId tmp = with(plain, [](FileId& i) { i.name = "QSLCT"; i.scope = 3; });
    const FileId ad = design_file("ABC", "01", "CUSTOMER", 2);
    // The design file with another path type: 2 leads to Struct, 3 to Em and 4 to Dbg. The EM=
    // rows need this, since that setting applies to types 3 and 4 but not to 2.
    auto ad_type = [&](uint8_t t) { return with(ad, [t](FileId& i) { i.ptype = t; }); };

    // The rows pin down which rule wins when several apply. Records that a rule must ignore are
    // therefore filled with a database id or root of their own, such as "PQR" or "/sd", which
    // would show up in the path if they were used by mistake.
    std::vector<PathCase> cases = {
        // Any other application: root / database / application / type / name.
        {"plain data file", plain, {}, {}, INST + "/XYZ/ABC/Data/CUSTOMER"},
        {"embedded blanks of the name go", with(plain, [](FileId& i) { i.name = "CUST OMR"; }), {}, {},
         INST + "/XYZ/ABC/Data/CUSTOMR"},
        {"blanks of database and application go", with(plain, [](FileId& i) { i.db = "X Z"; i.ap = "A C"; }), {}, {},
         INST + "/XZ/AC/Data/CUSTOMER"},
        {"trailing NULs end the name", with(plain, [](FileId& i) { i.name = std::string("AB\0\0\0\0\0\0", 8); }), {},
         {}, INST + "/XYZ/ABC/Data/AB"},
        {"root from the system-directory record", plain, sysdir("   ", "/srv/files"), {},
         "/srv/files/XYZ/ABC/Data/CUSTOMER"},
        {"a root keeps its inner blanks", plain, sysdir("   ", "/srv/my files"), {},
         "/srv/my files/XYZ/ABC/Data/CUSTOMER"},
        {"root from the group when the directory's path is blank", plain, sysdir("   ", ""), group("/grp/root"),
         "/grp/root/XYZ/ABC/Data/CUSTOMER"},
        {"root from the group without a directory record", plain, {}, group("/grp/root"),
         "/grp/root/XYZ/ABC/Data/CUSTOMER"},
        {"the directory's root before the group's", plain, sysdir("   ", "/sd"), group("/grp"),
         "/sd/XYZ/ABC/Data/CUSTOMER"},
        {"database id of the directory record", plain, sysdir("PQR", ""), {}, INST + "/PQR/ABC/Data/CUSTOMER"},
        {"directory database id loses trailing blanks", plain, sysdir("PQ ", ""), {}, INST + "/PQ/ABC/Data/CUSTOMER"},
        {"blank directory database id: the file's", plain, sysdir("   ", ""), {}, INST + "/XYZ/ABC/Data/CUSTOMER"},
        {"NUL directory database id: the file's", plain, sysdir(std::string("\0\0\0", 3), ""), {},
         INST + "/XYZ/ABC/Data/CUSTOMER"},

        // Sess: always under the installation directory, before every other rule.
        {"session file", sess, {}, {}, INST + "/Sess/SESS0001"},
        {"session file ignores a root", sess, sysdir("PQR", "/sd"), group("/grp"), INST + "/Sess/SESS0001"},
        {"session file of scope 4", with(sess, [](FileId& i) { i.scope = 4; }), {}, {}, INST + "/Sess/SESS0001"},
        {"session file of System Administration", with(sa, [](FileId& i) { i.ptype = PATH_TYPE_SESS; }), {}, {},
         INST + "/Sess/USER"},

        // 0DN: process id in hexadecimal and the name, cut together to 10.
        {"process-private file", dn, {}, {}, INST + "/Data/" + (pid + "WORK").substr(0, 10)},
        {"process-private file with a long name", with(dn, [](FileId& i) { i.name = "ABCDEFGH"; i.ptype = 2; }), {},
         {}, INST + "/Struct/" + (pid + "ABCDEFGH").substr(0, 10)},
        {"process-private file ignores a root", dn, sysdir("PQR", "/sd"), {},
         INST + "/Data/" + (pid + "WORK").substr(0, 10)},
        {"process-private file of scope 2", with(dn, [](FileId& i) { i.scope = 2; }), {}, {},
         INST + "/Data/" + (pid + "WORK").substr(0, 10)},

        // 0SA without an override: the installation directory.
        {"System Administration file", sa, {}, {}, INST + "/0SA/Data/USER"},
        {"System Administration file ignores a root", sa, sysdir("PQR", "/sd"), group("/grp"),
         INST + "/0SA/Data/USER"},
        {"System Administration file of scope 2", with(sa, [](FileId& i) { i.scope = 2; }), {}, {},
         INST + "/0SA/Data/USER"},

        // A non-zero scope: a temporary file.
        {"temporary file", tmp, {}, {}, INST + "/ABC/Tmpdata/QSLCT000" + tmp_tail(3)},
        {"temporary file under a root", tmp, sysdir("PQR", "/sd"), {}, "/sd/ABC/Tmpdata/QSLCT000" + tmp_tail(3)},
        {"temporary file: blanks of the name become 0", with(tmp, [](FileId& i) { i.name = "Q SL"; }), {}, {},
         INST + "/ABC/Tmpdata/Q0SL0000" + tmp_tail(3)},
        {"temporary file: scope in hexadecimal", with(tmp, [](FileId& i) { i.scope = 0x2A; }), {}, {},
         INST + "/ABC/Tmpdata/QSLCT000" + tmp_tail(0x2A)},
        {"temporary design file", with(ad, [](FileId& i) { i.scope = 5; }), {}, {},
         INST + "/0AD/Tmpdata/CUSTOMER" + tmp_tail(5)},
        {"temporary message file", with(la, [](FileId& i) { i.scope = 6; }), {}, {},
         INST + "/0LA/Tmpdata/MSGS0000" + tmp_tail(6)},

        // 0AD: root / source version / source application / type / [db /] name.
        {"design file", ad, {}, {}, INST + "/01/ABC/Struct/CUSTOMER"},
        {"design file with a database", with(ad, [](FileId& i) { i.db = "XYZ"; }), {}, {},
         INST + "/01/ABC/Struct/XYZ/CUSTOMER"},
        {"design file with a short database id", with(ad, [](FileId& i) { i.db = "XY"; }), {}, {},
         INST + "/01/ABC/Struct/XY/CUSTOMER"},
        {"design file with a NUL database id", with(ad, [](FileId& i) { i.db = std::string("\0\0\0", 3); }), {}, {},
         INST + "/01/ABC/Struct/CUSTOMER"},
        {"design file under a root", ad, sysdir("   ", "/sd"), {}, "/sd/01/ABC/Struct/CUSTOMER"},
        {"modules under EM=", ad_type(3), {}, group("", "X=1;EM=/em/dir;Y=2"), "/em/dir/01/ABC/Em/CUSTOMER"},
        {"debug files under EM=", ad_type(4), {}, group("", "EM=/em/dir;"), "/em/dir/01/ABC/Dbg/CUSTOMER"},
        {"EM= replaces the group's root", ad_type(3), {}, group("/grp", "EM=/em;"), "/em/01/ABC/Em/CUSTOMER"},
        {"EM= up to the end of the controls", ad_type(3), {}, group("", "EM=/em/dir"), "/em/dir/01/ABC/Em/CUSTOMER"},
        {"EM= as a template", ad_type(3), {}, group("", "EM=/em/$(ap)/$(ver)/$(type)/$(file);X=1"),
         "/em/ABC/01/Em/CUSTOMER"},
        {"EM= is not for structures", ad_type(2), {}, group("", "EM=/em/dir;"), INST + "/01/ABC/Struct/CUSTOMER"},
        {"modules without EM=", ad_type(3), {}, group("", "X=1;"), INST + "/01/ABC/Em/CUSTOMER"},
        {"modules without EM= under the group's root", ad_type(3), {}, group("/grp", "X=1;"),
         "/grp/01/ABC/Em/CUSTOMER"},

        // 0LA: installation directory / version / 0LA / type / name.
        {"message file", la, {}, {}, INST + "/00/0LA/Data/MSGS"},
        {"message file ignores a root", la, sysdir("PQR", "/sd"), group("/grp"), INST + "/00/0LA/Data/MSGS"},
        {"message file of a one-character version", with(la, [](FileId& i) { i.ver = "1"; }), {}, {},
         INST + "/1/0LA/Data/MSGS"},

        // Templates: the expansion is the whole path, before every other rule.
        {"directory template", plain, sysdir("   ", "/data/$(db)/$(ap)/$(file)$(ext)"), {},
         "/data/XYZ/ABC/CUSTOMER$(ext)"},
        {"group template", plain, sysdir("   ", ""), group("/g/$(ap)/$(type)/$(file)"), "/g/ABC/Data/CUSTOMER"},
        {"directory template before the group's", plain, sysdir("   ", "/d/$(file)"), group("/g/$(file)"),
         "/d/CUSTOMER"},
        {"group template beside a plain directory root", plain, sysdir("   ", "/sd"), group("/g/$(file)"),
         "/g/CUSTOMER"},
        {"a template keeps its blanks", plain, sysdir("   ", "/my data/$(file)"), {}, "/my data/CUSTOMER"},
        {"a template's name loses its blanks", with(plain, [](FileId& i) { i.name = "CUST OMR"; }),
         sysdir("   ", "/t/$(file)"), {}, "/t/CUSTOMR"},
        {"template of a System Administration file", sa, sysdir("   ", "/t/$(ap)/$(file)"), {}, "/t/0SA/USER"},
        {"template of a session file", sess, {}, group("/t/$(type)/$(file)"), "/t/Sess/SESS0001"},
        {"template of a temporary file", tmp, sysdir("   ", "/t/$(scope)/$(file)"), {}, "/t/3/QSLCT"},
    };
    check_cases(cases);
}

TEST(BuildPath, EveryPathTypeHasItsDirectory) {
    // The index is the path type, so the empty strings only hold places. The loop starts at 1 and
    // skips the session type, whose files go straight under Sess with no database or application
    // directory.
    const char* dirs[] = {"", "Data", "Struct", "Em", "Dbg", "Portdata", "Print", "", "Newdata", "Resource"};
    for (uint8_t t = 1; t <= 9; ++t) {
        if (t == PATH_TYPE_SESS)
            continue;
        FileId id;
        id.ptype = t;
        Built b = build(id);
        ASSERT_TRUE(b.ok) << "type " << int(t);
        EXPECT_EQ(b.path, INST + "/XYZ/ABC/" + dirs[t] + "/CUSTOMER") << "type " << int(t);
    }
}

// The variables that follow the file, one template per variable.
TEST(BuildPath, PathVariablesOfTheFile) {
    const FileId plain;
    // Source application and version differ from 0AD and 00, the file's own, so a variable that
    // took the wrong pair would be noticed.
    const FileId ad = design_file("SRC", "07", "CUSTOMER", 3);
    // Scope 12 tells the two notations apart: $(scope) must give decimal "12", where the ending of
    // a built temporary name would hold "0C".
    const FileId tmp = with(plain, [](FileId& i) { i.name = "QSLCT"; i.scope = 12; });
    // The brackets mark where a value begins and ends. A variable with no value gives "[]", and a
    // blank left at the end of a value would show before the "]". As a template's expansion is the
    // whole path, nothing else is joined to it.
    std::vector<PathCase> cases = {
        {"ap", plain, sysdir("   ", "[$(ap)]"), {}, "[ABC]"},
        {"ap of a design file is the source application", ad, sysdir("   ", "[$(ap)]"), {}, "[SRC]"},
        {"ver of a data file (no database record)", plain, sysdir("   ", "[$(ver)]"), {}, "[]"},
        {"ver of a temporary file is empty", tmp, sysdir("   ", "[$(ver)]"), {}, "[]"},
        {"ver of a design file is the source version", ad, sysdir("   ", "[$(ver)]"), {}, "[07]"},
        {"db", plain, sysdir("   ", "[$(db)]"), {}, "[XYZ]"},
        {"db of a short database id", with(plain, [](FileId& i) { i.db = "XY"; }), sysdir("   ", "[$(db)]"), {},
         "[XY]"},
        {"db of a design file is empty", with(ad, [](FileId& i) { i.db = "XYZ"; }), sysdir("   ", "[$(db)]"), {},
         "[]"},
        {"scope of a permanent file", plain, sysdir("   ", "[$(scope)]"), {}, "[0]"},
        {"scope in decimal", tmp, sysdir("   ", "[$(scope)]"), {}, "[12]"},
        {"file", plain, sysdir("   ", "[$(file)]"), {}, "[CUSTOMER]"},
        {"file loses trailing blanks", tmp, sysdir("   ", "[$(file)]"), {}, "[QSLCT]"},
        {"type", plain, sysdir("   ", "[$(type)]"), {}, "[Data]"},
        {"type of a design module", ad, sysdir("   ", "[$(type)]"), {}, "[Em]"},
        {"type of a print file", with(plain, [](FileId& i) { i.ptype = 6; }), sysdir("   ", "[$(type)]"), {},
         "[Print]"},
        {"ext stays a variable", plain, sysdir("   ", "[$(ext)]"), {}, "[$(ext)]"},
        {"engine", plain, sysdir("   ", "[$(engine)]"), {}, "[4.1.8]"},
        {"endian", plain, sysdir("   ", "[$(endian)]"), {}, "[intel]"},
        {"host", plain, sysdir("   ", "[$(host)]"), {}, "[" + node_name() + "]"},
        {"several in one group template", tmp, sysdir("   ", ""),
         group("/r/$(db)/$(ap)/$(type)/$(file).$(scope)$(ext)"), "/r/XYZ/ABC/Data/QSLCT.12$(ext)"},
    };
    check_cases(cases);
}

// A failing build gives no path and records why as the last system error.
struct FailCase {
    std::string name;
    FileId id;
    Rec sd;
    Rec gr;
    std::string error;  // the recorded text, empty: any text
};

// Checks that each row is refused and that the refusal records an error of its own. A row with an
// expected text must match it exactly. Otherwise the text must start with "*" and differ from the
// one planted before the build.
void check_failures(const std::vector<FailCase>& cases) {
    for (const FailCase& c : cases) {
        // Planted so that an error left over from an earlier row cannot pass for a new one. It
        // reads back as "*earlier error", with the mark in front.
        la_sys_err("earlier error", 0);
        Built b = build(c.id, c.sd, c.gr);
        EXPECT_FALSE(b.ok) << c.name << ": gave " << b.path;
        const char* err = la_last_sys_err();
        ASSERT_NE(err, nullptr) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(std::string(err), c.error) << c.name;
        } else {
            EXPECT_EQ(err[0], '*') << c.name;
            EXPECT_NE(std::string(err), "*earlier error") << c.name << ": no error recorded";
        }
    }
}

TEST(BuildPath, FailedExpansions) {
    const FileId plain;
    const FileId ad = design_file("ABC", "01", "CUSTOMER", 3);
    // Keeps the name without a value while the test runs, so a variable that happens to be set on
    // the machine cannot turn these failures into successes.
    vt::ScopedEnv unknown("zz_unknown", std::nullopt);
    check_failures({
        {"unknown variable", plain, sysdir("   ", "/d/$(zz_unknown)/x"), {}, EXPAND_ERR},
        {"variable without )", plain, sysdir("   ", "/d/$(file"), {}, EXPAND_ERR},
        {"$ at the end", plain, sysdir("   ", "/d/$"), {}, EXPAND_ERR},
        {"unknown variable in a group template", plain, {}, group("/g/$(zz_unknown)"), EXPAND_ERR},
        {"unknown variable in EM=", ad, {}, group("", "EM=/em/$(zz_unknown);"), EXPAND_ERR},
    });
}

TEST(BuildPath, PathsLongerThan255AreRefused) {
    const FileId plain;
    const std::string tail = "/XYZ/ABC/Data/CUSTOMER";  // 22 characters
    // The root fills up what the 22-character tail leaves: 255 - 22 = 233 characters. The other
    // root has 234 and so makes a path of 256, one too many.
    const std::string root255(255 - tail.size(), 'r');
    const std::string root256(256 - tail.size(), 'r');
    // The first "r" is replaced by "/", which makes the root absolute without changing its length.
    // The path then has 255 characters, and the returned length is 256 with the NUL.
    Built b = build(plain, sysdir("   ", "/" + root255.substr(1)));
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.path.size(), 255u);
    EXPECT_EQ(b.len, 256);

    // Templates: "$(file)" gives 8 characters.
    Built t = build(plain, sysdir("   ", "$(file)" + std::string(247, 'a')));
    ASSERT_TRUE(t.ok);
    // 8 characters from the variable and 247 letters make 255, the longest expansion accepted. The
    // template itself has only 254 characters, so put_field does not cut it to fit the record's
    // 256.
    EXPECT_EQ(t.path, "CUSTOMER" + std::string(247, 'a'));

    // The second row adds one letter, which makes 8 + 248 = 256. In the third, the EM= root has
    // 250 characters and "/01/ABC/Em/CUSTOMER" adds 19, so the path would have 269. The whole EM=
    // entry still fits the 256 characters of the controls field.
    check_failures({
        {"root of 234 characters", plain, sysdir("   ", "/" + root256.substr(1)), {}, ""},
        {"template expanding to 256 characters", plain, sysdir("   ", "$(file)" + std::string(248, 'a')), {},
         EXPAND_ERR},
        {"EM= of 250 characters", design_file("ABC", "01", "CUSTOMER", 3), {},
         group("", "EM=/" + std::string(249, 'e') + ";"), ""},
    });
    // The installation directory itself may be what is too long.
    la_sys_err("earlier error", 0);
    // Here 241 characters of installation directory and the tail of 22 make 263. The call is made
    // directly because check_failures uses the default directory, so the planted error and the
    // checks are repeated by hand.
    Built li = build(plain, std::nullopt, std::nullopt, "/" + std::string(240, 'i'));
    EXPECT_FALSE(li.ok) << li.path;
    EXPECT_NE(std::string(la_last_sys_err()), "*earlier error");
}

TEST(BuildPath, UnsafeIdentityFieldsAreRefused) {
    const FileId plain;
    const FileId ad = design_file("ABC", "01", "CUSTOMER", 2);
    const FileId sa = with(plain, [](FileId& i) { i.db = ""; i.ap = "0SA"; i.ver = "00"; });
    // Gives a copy of an identity another name. A name with an inner NUL must be passed with an
    // explicit length, as in std::string("AB\0CD", 5), since the literal alone would end at the
    // NUL.
    auto name = [](FileId id, const std::string& n) { id.name = n; return id; };
    // One bad field per row, spread over the rules so that every way of making a path is tried
    // with one. "AB\0CD" fails because text follows the NUL, while a name with NULs only at its
    // end is accepted and simply stops there. The error texts are left open, so check_failures
    // asks just for a new one.
    check_failures({
        {"application with /", with(plain, [](FileId& i) { i.ap = "A/B"; }), {}, {}, ""},
        {"application ..", with(plain, [](FileId& i) { i.ap = ".."; }), {}, {}, ""},
        {"database with /", with(plain, [](FileId& i) { i.db = "X/Z"; }), {}, {}, ""},
        {"name climbing out", name(plain, "../../ET"), {}, {}, ""},
        {"name holding ..", name(plain, "X..Y"), {}, {}, ""},
        {"name with an inner NUL", name(plain, std::string("AB\0CD", 5)), {}, {}, ""},
        {"name with a tab", name(plain, "AB\tCD"), {}, {}, ""},
        {"name with an escape", name(plain, "\x1b[2J"), {}, {}, ""},
        {"name with DEL", name(plain, "AB\x7f"), {}, {}, ""},
        {"name with a line feed", name(plain, "AB\nCD"), {}, {}, ""},
        {"source application with /", with(ad, [](FileId& i) { i.src_ap = "../"; }), {}, {}, ""},
        {"source version ..", with(ad, [](FileId& i) { i.src_ver = ".."; }), {}, {}, ""},
        {"directory database id ..", plain, sysdir("../", ""), {}, ""},
        {"temporary file name with /", with(name(plain, "A/B"), [](FileId& i) { i.scope = 3; }), {}, {}, ""},
        {"session name climbing out", with(name(plain, "../X"), [](FileId& i) { i.ptype = PATH_TYPE_SESS; }), {},
         {}, ""},
        {"System Administration name with /", name(sa, "A/B"), {}, {}, ""},
        {"message file version ..", with(plain, [](FileId& i) { i.db = ""; i.ap = "0LA"; i.ver = ".."; }), {}, {},
         ""},
        {"design name with /", name(ad, "/ETC"), {}, {}, ""},
        {"template of a name climbing out", name(plain, "../ETC"), sysdir("   ", "/t/$(file)"), {}, ""},
        {"template of an application with /", with(plain, [](FileId& i) { i.ap = "A/"; }), {},
         group("/g/$(ap)/$(file)"), ""},
    });
}

// System Administration files live under VORN_0SA_PATH when it was set at
// start-up.
TEST(BuildPath, SystemAdministrationOverride) {
    // Starts the engine again however the test ends, also when an ASSERT returns early. Being
    // declared first, it is destroyed last, after the inner block has put the environment variable
    // back, so later tests do not inherit the override.
    struct Restart {
        ~Restart() { vt::engine_init(); }
    } restart;
    FileId sa;
    sa.db = "";
    sa.ap = "0SA";
    sa.ver = "00";
    sa.name = "USER";
    {
        // The variable must be set before engine_init(), because the override is taken over at
        // start-up. The blank inside the path must survive, as it does in other roots.
        vt::ScopedEnv over("VORN_0SA_PATH", "/sa/over ride");
        vt::engine_init();
        // The string is made from text and length together, so the check does not depend on a
        // terminating NUL. The length is that of the text alone, 13 here.
        EXPECT_EQ(std::string(sys_adm_override.text, sys_adm_override.len), "/sa/over ride");
        Built b = build(sa);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.path, "/sa/over ride/0SA/Data/USER");
        sa.ptype = 2;
        EXPECT_EQ(build(sa).path, "/sa/over ride/0SA/Struct/USER");
        // Other applications keep the installation directory.
        EXPECT_EQ(build(FileId{}).path, INST + "/XYZ/ABC/Data/CUSTOMER");
    }
    // Leaving the block restored the variable, but the engine holds what it read at start-up. Only
    // this new start clears the override.
    vt::engine_init();
    EXPECT_EQ(sys_adm_override.len, 0);
    // sa still has path type 2 from the block above, hence Struct and not Data.
    EXPECT_EQ(build(sa).path, INST + "/0SA/Struct/USER");
}

TEST(BuildPath, ExpandIntoACallersBuffer) {
    fdb f = make_fdb(FileId{});
    char buf[64];
    // The length works in both directions: on entry it is the room in the buffer, on return the
    // size of the result with its NUL.
    len_buf out{sizeof buf, buf};
    // The blanks at the end stand for the padding of a record field and must not reach the result.
    // What remains, "/x/XYZ/CUSTOMER", has 15 characters, so out.len becomes 16.
    const std::string tmpl = "/x/$(db)/$(file)   ";
    len_buf* r = expand_env(&out, tmpl.data(), tmpl.size(), &f, "/root");
    ASSERT_EQ(r, &out);
    EXPECT_EQ(std::string(buf), "/x/XYZ/CUSTOMER");
    EXPECT_EQ(out.len, std::strlen("/x/XYZ/CUSTOMER") + 1);

    // Room for the text but not its terminating NUL.
    la_sys_err("earlier error", 0);
    // 15 bytes hold the text but not its NUL, so the expansion must fail and not return an
    // unterminated string. The buffer of 16 further down is the smallest that works.
    char small[15];
    len_buf tight{sizeof small, small};
    EXPECT_EQ(expand_env(&tight, tmpl.data(), tmpl.size(), &f, "/root"), nullptr);
    EXPECT_EQ(std::string(la_last_sys_err()), EXPAND_ERR);
    char exact[16];
    len_buf fits{sizeof exact, exact};
    ASSERT_NE(expand_env(&fits, tmpl.data(), tmpl.size(), &f, "/root"), nullptr);
    EXPECT_EQ(std::string(exact), "/x/XYZ/CUSTOMER");
}

// The variables live on when the engine starts again in the process.
TEST(BuildPath, VariablesAfterAnEngineRestart) {
    const FileId plain;
    // Mixes values that stay the same for the process, such as the engine and host, with ones that
    // follow the file, such as ap and file. Both kinds must still be right after the restart.
    const Rec sd = sysdir("   ", "$(engine)|$(endian)|$(ext)|$(host)|$(ap)|$(file)");
    const std::string expect = "4.1.8|intel|$(ext)|" + node_name() + "|ABC|CUSTOMER";
    EXPECT_EQ(build(plain, sd).path, expect);
    vt::engine_init();
    // Fresh blocks of the general pool would show through stale variables.
    for (int i = 0; i < 8; ++i) {
        fdb f = make_fdb(FileId{});
        char junk[64];
        len_buf out{sizeof junk, junk};
        // The result does not matter. The expansions only put the engine to work after its
        // restart, so that the final build is not the first use of it.
        expand_env(&out, "x", 1, &f, "/");
    }
    Built b = build(plain, sd);
    ASSERT_TRUE(b.ok) << la_last_sys_err();
    EXPECT_EQ(b.path, expect);
}

// The fixed variables (root, uid, user, pid) are set by the first expansion
// of a process.  This test re-runs itself in a fresh copy of the test
// program, where that first expansion is its own.
const char* const FRESH_ENV = "VORN_TEST_FRESH_PATHVARS";

std::string self_exe() {
    char b[PATH_MAX];
    // readlink() writes no terminating NUL, so the string is made from the returned count. A
    // failure gives an empty string.
    ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
    return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
}

// Runs a single test of this program in a new process. The exit code alone is not enough, since a
// filter that matches no test can also end with 0, so the line reporting the test as passed is
// looked for as well.
void run_fresh(const std::string& test, const std::string& mode) {
    vt::RunOptions opt;
    opt.args = {"--gtest_filter=" + test};
    opt.env[FRESH_ENV] = mode;
    // The child gets no report setting, otherwise it could write its results over the report file
    // of the parent.
    opt.env["GTEST_OUTPUT"] = std::nullopt;
    vt::RunResult r = vt::run_program(self_exe(), opt);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[       OK ] " + test), std::string::npos) << r.out << r.err;
}

// Expands the four fixed variables with the given root. A failure comes back as "(failed)", which
// equals none of the expected texts and so shows up in the comparison.
std::string expand_fixed(const std::string& root) {
    fdb f = make_fdb(FileId{});
    char buf[256];
    len_buf out{sizeof buf, buf};
    const std::string tmpl = "$(root)|$(uid)|$(user)|$(pid)";
    if (expand_env(&out, tmpl.data(), tmpl.size(), &f, root.c_str()) == nullptr)
        return "(failed)";
    return buf;
}

TEST(PathVariables, FixedOnTheFirstExpansion) {
    const char* mode = std::getenv(FRESH_ENV);
    // The parent does nothing but start two children, one for each mode. They cannot share a
    // process, because the first expansion fixes the values for good. A child finds the variable
    // set, so it does not start further children.
    if (mode == nullptr) {
        run_fresh("PathVariables.FixedOnTheFirstExpansion", "user-record");
        run_fresh("PathVariables.FixedOnTheFirstExpansion", "login-name");
        return;
    }
    const std::string pid = std::to_string(getpid());
    if (std::string(mode) == "user-record") {
        // user: the login field of the USER record; uid: the user id.
        std::vector<uint8_t> rec(user_rec::size, ' ');
        // Fields of the record are blank-padded, so "jdoe" is written without a NUL and the
        // expansion must drop the blanks after it.
        std::memcpy(rec.data() + user_rec::user_id.off, "U01", 3);
        std::memcpy(rec.data() + user_rec::login.off, "jdoe", 4);
        com->user_rec = rec.data();
        std::memcpy(com->user_id, "U01", 3);
        EXPECT_EQ(expand_fixed("/first root"), "/first root|U01|jdoe|" + pid);

        // Later expansions keep what the first one found, also after a new
        // start of the engine in the process.
        std::memcpy(com->user_id, "U02", 3);
        std::memcpy(rec.data() + user_rec::login.off, "other", 5);
        EXPECT_EQ(expand_fixed("/second"), "/first root|U01|jdoe|" + pid);
        // The pointer leads into rec, a local of this block, so it is cleared before the engine
        // starts again and before rec is gone.
        com->user_rec = nullptr;
        vt::engine_init();
        EXPECT_EQ(expand_fixed("/third"), "/first root|U01|jdoe|" + pid);
    } else {
        // Without a USER record: the operating system's login name.
        ASSERT_EQ(com->user_rec, nullptr);
        struct passwd* pw = getpwuid(getuid());
        ASSERT_NE(pw, nullptr);
        // No user has signed on in this child, so $(uid) is empty and the two bars stand side by
        // side.
        EXPECT_EQ(expand_fixed("/r"), std::string("/r||") + pw->pw_name + "|" + pid);
    }
}

// ---------------------------------------------------------------------------
// Directory creation.
// ---------------------------------------------------------------------------

bool is_dir(const std::string& p) {
    struct stat st;
    // A missing path and a plain file both give false, so a false result alone does not show that
    // nothing is there.
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(MakePath, CreatesMissingDirectoriesButNotTheLastPart) {
    vt::TempDir d;
    const std::string path = d.file("a/b/c/file.dat");
    EXPECT_EQ(ss_make_path(path.c_str()), 1);
    EXPECT_TRUE(is_dir(d.file("a")));
    EXPECT_TRUE(is_dir(d.file("a/b")));
    EXPECT_TRUE(is_dir(d.file("a/b/c")));
    EXPECT_FALSE(vt::file_exists(path));
    // Created with 0777 under the engine's umask.
    struct stat st;
    ASSERT_EQ(::stat(d.file("a/b").c_str(), &st), 0);
    // The expected mode is 0777 with the bits of umask 027 removed, which leaves 0750. The mask
    // 07777 drops the file type from st_mode but keeps the special bits in the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    // Everything there already.
    EXPECT_EQ(ss_make_path(path.c_str()), 1);
    // A path ending in "/" creates its last directory too.
    EXPECT_EQ(ss_make_path(d.file("x/y/").c_str()), 1);
    EXPECT_TRUE(is_dir(d.file("x/y")));
    // No "/" at all: nothing to create.
    EXPECT_EQ(ss_make_path("justaname"), 1);
    EXPECT_FALSE(vt::file_exists("justaname"));
}

TEST(MakePath, RelativePath) {
    vt::TempDir d;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process. It is therefore put back before the
    // result is checked, so that a failed check cannot leave later tests in a directory that d is
    // about to delete.
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    int r = ss_make_path("rel/sub/name");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(is_dir(d.file("rel/sub")));
    EXPECT_FALSE(vt::file_exists(d.file("rel/sub/name")));
}

TEST(MakePath, AFileInTheWayFails) {
    vt::TempDir d;
    vt::write_file(d.file("blk"), "x");
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"file as the last directory", d.file("blk/name")},
        {"file as an inner directory", d.file("blk/sub/name")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ss_make_path(c.path.c_str()), 0) << c.name;
        // The second row asks for a directory below the plain file, which cannot exist. This makes
        // sure nothing of that name was made on the way to the failure.
        EXPECT_FALSE(is_dir(d.file("blk/sub"))) << c.name;
    }
    // Directories made before the failing one stay.
    EXPECT_EQ(ss_make_path(d.file("made/../blk/sub/name").c_str()), 0);
    // The path goes into "made", back out through ".." and then into the plain file "blk". The
    // parts are handled from left to right, so "made" already exists when "blk" stops the call,
    // and it is not removed again.
    EXPECT_TRUE(is_dir(d.file("made")));
}

// ---------------------------------------------------------------------------
// Numbered temporary names.
// ---------------------------------------------------------------------------

TEST(TmpNames, FirstNameDropsTheEightBeforeTheLastFour) {
    // In the first row ".tmp" is kept and "12345678" before it is dropped. The second name has
    // exactly 12 characters, so nothing but its last four is left.
    struct Case {
        const char* name;
        const char* expect;
    } cases[] = {
        {"/d/FILE12345678.tmp", "/d/FILE.tmp"},
        {"ABCDEFGH.XYZ", ".XYZ"},
    };
    for (const Case& c : cases) {
        char out[64];
        // Filling the buffer with "#" makes a missing terminating NUL visible: the comparison
        // would run on into the filler.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(ss_tmp_1st(out, c.name), out) << c.name;
        EXPECT_STREQ(out, c.expect) << c.name;
    }
}

TEST(TmpNames, NextCountsTheTrailingNumber) {
    // Counting works from the right: a 9 becomes 0 and carries to the character on its left.
    // "A0009" gives "A0010". In "A99" both nines become 0 and the carry turns the "A" into "1", so
    // the result is "100". The length stays the same in each row.
    struct Case {
        const char* name;
        const char* expect;
    } cases[] = {
        {"A0001", "A0002"}, {"A0008", "A0009"}, {"A0009", "A0010"}, {"A0099", "A0100"},
        {"A0999", "A1000"}, {"TMP.0019", "TMP.0020"}, {"0", "1"},   {"8", "9"},
        // A character that is no digit before the nines becomes "1".
        {"AB9", "A10"}, {"A99", "100"}, {"AB", "A1"}, {"X", "1"},
    };
    for (const Case& c : cases) {
        // ss_tmp_nxt changes the name in place, so each row is copied from its literal into a
        // writable buffer.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.name);
        ss_tmp_nxt(buf);
        EXPECT_STREQ(buf, c.expect) << c.name;
    }
}

}  // namespace
