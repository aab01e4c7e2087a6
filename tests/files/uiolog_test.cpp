// The native driver's quick restructure, timing statistics and operation
// log: real native file pairs in a temporary installation, change lists as
// in-memory files of the file manager, and forked test processes where the
// environment must be set before the driver starts or the process must
// exit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files/brf.h"
#include "files/fm.h"
#include "files/uio.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "tests/support/test_support.h"

// The statistics' arithmetic and the descriptor cache's reset for a forked
// process, beyond the shared interface.
void uio_stat_stop(uio_stat* s, uint32_t now_sec, uint32_t now_usec);
void fd_cache_reset();

namespace {

using bytes = std::vector<uint8_t>;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }


// ---------------------------------------------------------------------------
// A temporary installation and native files in it.
// ---------------------------------------------------------------------------

constexpr uint16_t REC = 20;

// A record of the test files: the 4-byte key, then data, blank-filled to n.
bytes rec_of(const std::string& key, const std::string& data = "", std::size_t n = REC) {
    std::string r = key + data;
    r.resize(n, ' ');
    return text(r);
}

// A native data file "NAME" of application "ABC", database "DEM": key 0 on
// bytes 0-3.
struct NativeFile {
    fdb f;
    kdb k[1];
    sdb s[1];
    arb* a = nullptr;
    bytes buf;
    NativeFile(const char* name, uint16_t rec_len, uint8_t var_len, uint8_t org = FDB_ORG_KEYED) {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_FDB(&f, FDB_KIND_DISK, rec_len, var_len, org == FDB_ORG_KEYED ? k : nullptr,
                 org == FDB_ORG_KEYED ? 1 : 0);
        f.org = org;
        INIT_FILE_ID(&f, "DEM", "ABC", "01", name, 1);
        buf.assign(rec_len, 0);
    }
    bool create(uint32_t flags = OF_KEEP_OPEN) {
        if (!FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | flags, 15, 15))
            return false;
        a = (flags & OF_KEEP_OPEN) != 0 ? f.req : nullptr;
        set_buf();
        return true;
    }
    bool open(uint32_t flags = 0) {
        if (!FM_OPEN(&f, com->sess_scope, OF_OPTIONAL | flags, 15, 15))
            return false;
        a = f.req;
        set_buf();
        return true;
    }
    void close() {
        if (a != nullptr)
            FM_CLOSE(a, 0);
        a = nullptr;
    }
    void set_buf() {
        if (a != nullptr) {
            a->rec = buf.data();
            a->rec_len = static_cast<uint16_t>(buf.size());
        }
    }
    int put(const bytes& r) {
        std::fill(buf.begin(), buf.end(), 0);
        std::memcpy(buf.data(), r.data(), std::min(r.size(), buf.size()));
        set_buf();
        a->data_len = f.var_len ? static_cast<uint16_t>(r.size()) : 0;
        a->flags = 0;
        return fm_write(a);
    }
    // Reads the record of a key; flags as given (exact by default).
    int get(const std::string& key, uint32_t flags = AF_EXACT) {
        std::fill(buf.begin(), buf.end(), ' ');
        std::memcpy(buf.data(), key.data(), std::min(key.size(), buf.size()));
        set_buf();
        a->data_len = 0;
        a->flags = flags;
        return fm_read(a);
    }
    bytes got() const {
        const std::size_t n = f.var_len && a->data_len != 0 ? a->data_len : buf.size();
        return bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    lfb* logical() const { return fm_cur_strm(a)->file; }
};

// The installation directory and the environment of the driver's start.
class Installed : public testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override {
        env_.clear();
        vt::engine_init();
    }
    // Starts the engine again with these variables set besides VORNPATH.
    void start(const std::vector<std::pair<std::string, std::string>>& vars) {
        env_.clear();
        env_.push_back(std::make_unique<vt::ScopedEnv>("VORNPATH", dir_.path()));
        for (const char* v : {"VORN_IO_LOG", "VORN_FMT_IO_LOG", "VORN_UNIXIO_STATS", "VORN_UNIXIO_PROCS",
                              "VORN_RESTRUCT_LOG"})
            env_.push_back(std::make_unique<vt::ScopedEnv>(v, std::nullopt));
        for (const auto& [k, v] : vars)
            env_.push_back(std::make_unique<vt::ScopedEnv>(k, v));
        vt::engine_init();
    }
    std::string base(const std::string& name) const { return dir_.path() + "/DEM/ABC/Data/" + name; }

    vt::TempDir dir_;
    std::vector<std::unique_ptr<vt::ScopedEnv>> env_;
};

// Runs body in a forked test process that ends through exit(), so that the
// process's exit handlers run; the process's exit status.
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        com->detached = 1;
        fd_cache_reset();
        std::exit(body());
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// ---------------------------------------------------------------------------
// Change lists.
// ---------------------------------------------------------------------------

struct Change {
    uint8_t code;
    uint8_t key_no = 0;
    std::string field = "";
    uint16_t offset = 0;
    std::string attr_old = "";
    std::string attr_new = "";
};

using Changes = std::vector<Change>;

// A change list: an in-memory file of change records, open.
struct ChangeList {
    fdb f;
    arb* a = nullptr;
    explicit ChangeList(const Changes& changes) {
        static unsigned serial = 0;
        char name[9];
        std::snprintf(name, sizeof name, "CHG%05u", ++serial % 100000u);
        INIT_FDB(&f, FDB_KIND_MEMORY, uio_chg::size, 0, nullptr, 0);
        INIT_FILE_ID(&f, "   ", "ABC", "01", name, 1);
        if (!FM_CREATE(&f, com->sess_scope, 0, OF_KEEP_OPEN, 15, 15))
            return;
        a = f.req;
        for (const Change& c : changes) {
            bytes r(uio_chg::size, 0);
            put_u8(r.data(), uio_chg::code, c.code);
            put_u8(r.data(), uio_chg::key_no, c.key_no);
            put_text(r.data(), uio_chg::field, uio_chg::field_len, c.field);
            put_u16(r.data(), uio_chg::offset, c.offset);
            put_text(r.data(), uio_chg::attr_old, uio_chg::attr_len, c.attr_old);
            put_text(r.data(), uio_chg::attr_new, uio_chg::attr_len, c.attr_new);
            a->rec = r.data();
            a->rec_len = static_cast<uint16_t>(r.size());
            a->data_len = 0;
            a->flags = 0;
            if (!fm_write(a)) {
                ADD_FAILURE() << "change record not written: " << a->status;
                return;
            }
        }
        a->rec = nullptr;
        a->rec_len = 0;
    }
    ~ChangeList() {
        if (a != nullptr)
            FM_CLOSE(a, 0);
    }
    ChangeList(const ChangeList&) = delete;
    ChangeList& operator=(const ChangeList&) = delete;
};

// The descriptors a restructure compares: the file as it is and as it
// becomes.
fdb layout(uint16_t rec_len, uint8_t var_len, uint8_t org = FDB_ORG_KEYED, uint8_t key_count = 1, uint8_t format = 0) {
    fdb f;
    INIT_FDB(&f, FDB_KIND_DISK, rec_len, var_len, nullptr, key_count);
    f.org = org;
    f.format = format;
    return f;
}

const std::string NAME22 = "CUSTOMER NAME         ";

// The restructure log of one call.
std::string restruct_log(const std::string& path, const std::string& body, bool quick) {
    return "\n*** Restructure (JDS) of " + path + "\n" + body +
           (quick ? "Using quick restructure strategy\n" : "Can't use quick restructure strategy, sorry\n");
}

class Restructure : public Installed {
protected:
    void SetUp() override {
        Installed::SetUp();
        std::memcpy(com->user_id, "JDS", 3);
        log_ = dir_.file("restruct.log");
        env_.push_back(std::make_unique<vt::ScopedEnv>("VORN_RESTRUCT_LOG", log_));
    }
    // The log since the last call, and the call's verdict.
    std::string take_log() {
        std::string s = vt::read_file(log_);
        std::string out = s.substr(std::min(seen_, s.size()));
        seen_ = s.size();
        return out;
    }
    std::string log_;
    std::size_t seen_ = 0;
};

// Each change code's line and verdict, each change alone in its list.
TEST_F(Restructure, EachChangeCodeHasItsLineAndVerdict) {
    NativeFile file("ITEMS   ", REC, 0);
    ASSERT_TRUE(file.create()) << file.f.status;
    ASSERT_EQ(file.put(rec_of("AAAA")), 1);
    const std::string path = base("ITEMS");
    const std::string equal(33, 'a');
    struct Row {
        const char* name;
        Change change;
        fdb before, now;
        std::string line;  // the line written, "" none
        bool quick;
    } rows[] = {
        {"organisation", {0}, layout(REC, 0, 3), layout(REC, 0, 2),
         "Organization change - from INDEXED to SEQUENTIAL, can_handle = FALSE\n", false},
        {"organisation names", {0}, layout(REC, 0, 1), layout(REC, 0, 5),
         "Organization change - from ONE RECORD to RDB, can_handle = FALSE\n", false},
        {"an organisation outside the names", {0}, layout(REC, 0, 9), layout(REC, 0, 4),
         "Organization change - from <invalid> to RELATIVE, can_handle = FALSE\n", false},
        {"fixed to variable", {1}, layout(REC, 0), layout(REC, 1),
         "Variable length change - from fixed to variable, can_handle = TRUE\n", true},
        {"variable to fixed", {1}, layout(REC, 1), layout(REC, 0),
         "Variable length change - from variable to fixed, can_handle = FALSE\n", false},
        {"a fixed file without keys has no header to change", {1}, layout(REC, 0, 2, 0), layout(REC, 1, 2, 0),
         "Variable length change - from fixed to variable, can_handle = FALSE\n", false},
        {"longer and variable", {2}, layout(REC, 0), layout(30, 1),
         "Record length change - from 20 to 30, can_handle = TRUE\n", true},
        {"the same length, variable", {9}, layout(REC, 1), layout(REC, 1),
         "Record length change - from 20 to 20, can_handle = TRUE\n", true},
        {"longer but fixed", {9}, layout(REC, 0), layout(30, 0),
         "Record length change - from 20 to 30, can_handle = FALSE\n", false},
        {"shorter", {2}, layout(REC, 1), layout(10, 1), "Record length change - from 20 to 10, can_handle = FALSE\n",
         false},
        {"longer, on a fixed file without keys", {2}, layout(REC, 0, 2, 0), layout(30, 1, 2, 0),
         "Record length change - from 20 to 30, can_handle = FALSE\n", false},
        {"compression", {3}, layout(REC, 0), layout(REC, 0), "Compression change - ignored\n", true},
        {"first key compression on", {4}, layout(REC, 0, 3, 1, 0), layout(REC, 0, 3, 1, 0x2),
         "Key compression change - from uncompressed to compressed, ignored\n", true},
        {"second key compression off", {5}, layout(REC, 0, 3, 1, 0x4), layout(REC, 0, 3, 1, 0x2),
         "Key compression change - from compressed to uncompressed, ignored\n", true},
        {"key count", {6}, layout(REC, 0, 3, 1), layout(REC, 0, 3, 2),
         "Key count change - from 1 to 2, can_handle = FALSE\n", false},
        {"key segment count", {7, 2}, layout(REC, 0), layout(REC, 0),
         "Key segment count or size change (key number 2), can_handle = FALSE\n", false},
        {"key size", {8, 0}, layout(REC, 0), layout(REC, 0),
         "Key segment count or size change (key number 0), can_handle = FALSE\n", false},
        {"new field behind the old record", {11, 0, NAME22, REC, equal, equal}, layout(REC, 0), layout(40, 1),
         "New field found - CUSTOMER NAME         , can_handle = TRUE\n", true},
        {"new field inside the old record", {11, 0, NAME22, REC - 1, equal, equal}, layout(REC, 0), layout(40, 1),
         "New field found - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"new field with other attributes", {11, 0, NAME22, REC, equal, std::string(33, 'b')}, layout(REC, 0),
         layout(40, 1), "New field found - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"new field in a fixed layout", {11, 0, NAME22, REC, equal, equal}, layout(REC, 0), layout(40, 0),
         "New field found - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"a short field name keeps its blanks", {11, 0, "AB", REC, equal, equal}, layout(REC, 0), layout(40, 1),
         "New field found - AB                    , can_handle = TRUE\n", true},
        {"element kind", {12, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Field definition change (12) - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"offset", {13, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Field definition change (13) - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"input mask", {19, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Field definition change (19) - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"digits", {25, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Field definition change (25) - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"field length", {14, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Field length changed - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"key membership", {15, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Key definition change (15) - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"key slot", {16, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Key definition change (16) - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"key option", {17, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Key definition change (17) - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"occurrences", {18, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Occurrence count changed - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"field deleted", {26, 0, NAME22}, layout(REC, 0), layout(REC, 0),
         "Field deleted - CUSTOMER NAME         , can_handle = FALSE\n", false},
        {"initial record (code 10)", {10}, layout(REC, 0), layout(REC, 0), "", true},
        {"a code of no meaning here", {40}, layout(REC, 0), layout(REC, 0), "", true},
    };
    for (Row& r : rows) {
        ChangeList list(Changes{r.change});
        ASSERT_NE(list.a, nullptr) << r.name;
        EXPECT_EQ(u_restruct(file.logical(), list.a, &r.now, &r.before), r.quick ? 1 : 0) << r.name;
        EXPECT_EQ(take_log(), restruct_log(path, r.line, r.quick)) << r.name;
    }
}

// Each line shows the verdict so far; one refusal refuses the whole list.
TEST_F(Restructure, TheVerdictSoFarAndAnEmptyList) {
    NativeFile file("ITEMS   ", REC, 0);
    ASSERT_TRUE(file.create()) << file.f.status;
    const std::string path = base("ITEMS");
    fdb before = layout(REC, 0), now = layout(30, 1, 3, 2);
    {
        ChangeList list(Changes{{1}, {6}, {2}, {3}});
        EXPECT_EQ(u_restruct(file.logical(), list.a, &now, &before), 0);
        EXPECT_EQ(take_log(), restruct_log(path,
                                           "Variable length change - from fixed to variable, can_handle = TRUE\n"
                                           "Key count change - from 1 to 2, can_handle = FALSE\n"
                                           "Record length change - from 20 to 30, can_handle = FALSE\n"
                                           "Compression change - ignored\n",
                                           false));
    }
    {
        ChangeList list(Changes{});
        EXPECT_EQ(u_restruct(file.logical(), list.a, &now, &before), 1);
        EXPECT_EQ(take_log(), restruct_log(path, "", true));
    }
}

// The log is appended to and created for the owner only; without the
// variable nothing is written, and the verdict is the same.
TEST_F(Restructure, TheLogIsAppendedAndOptional) {
    NativeFile file("ITEMS   ", REC, 0);
    ASSERT_TRUE(file.create()) << file.f.status;
    vt::write_file(log_, "earlier\n");
    seen_ = 8;
    fdb before = layout(REC, 0), now = layout(REC, 0);
    ChangeList list(Changes{{6}});
    EXPECT_EQ(u_restruct(file.logical(), list.a, &now, &before), 0);
    EXPECT_EQ(vt::read_file(log_).substr(0, 8), "earlier\n");
    EXPECT_NE(take_log(), "");

    const std::string fresh = dir_.file("fresh.log");
    {
        vt::ScopedEnv e("VORN_RESTRUCT_LOG", fresh);
        EXPECT_EQ(u_restruct(file.logical(), list.a, &now, &before), 0);
    }
    struct stat st{};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        vt::ScopedEnv e("VORN_RESTRUCT_LOG", std::nullopt);
        EXPECT_EQ(u_restruct(file.logical(), list.a, &now, &before), 0);
        ChangeList ok(Changes{{3}});
        EXPECT_EQ(u_restruct(file.logical(), ok.a, &now, &before), 1);
    }
    EXPECT_EQ(take_log(), "");
}

// The change list's request is the caller's: its buffer, flags and status
// are as they were after both readings.
TEST_F(Restructure, TheChangeListRequestIsGivenBack) {
    NativeFile file("ITEMS   ", REC, 0);
    ASSERT_TRUE(file.create()) << file.f.status;
    fdb before = layout(REC, 0), now = layout(30, 1);
    ChangeList list(Changes{{1}, {2}});
    uint8_t mine[8] = {};
    list.a->rec = mine;
    list.a->rec_len = sizeof mine;
    list.a->flags = AF_HOLD;
    list.a->status = 7;
    EXPECT_EQ(u_restruct(file.logical(), list.a, &now, &before), 1);
    EXPECT_EQ(list.a->rec, mine);
    EXPECT_EQ(list.a->rec_len, sizeof mine);
    EXPECT_EQ(list.a->flags, AF_HOLD);
    EXPECT_EQ(list.a->status, 7u);
}

}  // namespace

namespace {

std::string dat_of(const std::string& base) { return vt::read_file(base + ".dat"); }
std::string key_of(const std::string& base) { return vt::read_file(base + ".key"); }

// Three records in a new fixed-length file of 20 bytes, closed again.
void three_records(const char* name) {
    NativeFile file(name, REC, 0);
    ASSERT_TRUE(file.create()) << file.f.status;
    for (const char* k : {"AAAA", "BBBB", "CCCC"})
        ASSERT_EQ(file.put(rec_of(k, "old")), 1) << k;
    file.close();
}

// A fixed-length file becomes a file of longer variable-length records by
// a change of its header alone, whether the pair is open or not: its
// records and keys stay as they are and are read, and longer records are
// written, under the new definition.
TEST_F(Restructure, FixedToLongerVariableIsAppliedInPlace) {
    for (bool open_before : {false, true}) {
        SCOPED_TRACE(open_before ? "pair open" : "pair not open");
        const char* name = open_before ? "OPENED  " : "CLOSED  ";
        three_records(name);
        const std::string b = base(std::string(name, 6));
        const std::string dat = dat_of(b), key = key_of(b);
        ASSERT_GT(dat.size(), 512u);
        ASSERT_EQ(get_u16(dat.data(), brf_hdr::flags), BRF_FIXED | BRF_VERSIONED);
        ASSERT_EQ(get_u32(dat.data(), brf_hdr::rec_len), REC);

        NativeFile old_def(name, REC, 0);
        ASSERT_TRUE(old_def.open(open_before ? 0u : static_cast<uint32_t>(OF_DEFERRED))) << old_def.f.status;
        fdb before = layout(REC, 0), now = layout(30, 1);
        const std::string attrs(33, 'x');
        ChangeList list(Changes{{1}, {2}, {11, 0, "NOTE", REC, attrs, attrs}});
        EXPECT_EQ(u_restruct(old_def.logical(), list.a, &now, &before), 1);
        EXPECT_EQ(take_log(), restruct_log(b,
                                           "Variable length change - from fixed to variable, can_handle = TRUE\n"
                                           "Record length change - from 20 to 30, can_handle = TRUE\n"
                                           "New field found - NOTE                  , can_handle = TRUE\n",
                                           true));
        old_def.close();

        const std::string after = dat_of(b);
        ASSERT_EQ(after.size(), dat.size());
        EXPECT_EQ(get_u16(after.data(), brf_hdr::flags), BRF_VERSIONED);
        EXPECT_EQ(get_u16(after.data(), brf_hdr::version), 2);
        EXPECT_EQ(get_u32(after.data(), brf_hdr::rec_len), 0u);
        EXPECT_EQ(get_u32(after.data(), brf_hdr::free_list), get_u32(dat.data(), brf_hdr::free_list));
        EXPECT_EQ(get_u32(after.data(), brf_hdr::end), get_u32(dat.data(), brf_hdr::end));
        EXPECT_EQ(after.substr(BRF_HDR_USED, 512 - BRF_HDR_USED), std::string(512 - BRF_HDR_USED, '\0'));
        EXPECT_TRUE(after.substr(512) == dat.substr(512)) << "the records moved";
        EXPECT_TRUE(key_of(b) == key) << "the key file changed";

        NativeFile new_def(name, 30, 1);
        ASSERT_TRUE(new_def.open()) << new_def.f.status;
        for (const char* k : {"AAAA", "BBBB", "CCCC"}) {
            ASSERT_EQ(new_def.get(k), 1) << k << ": " << new_def.a->status;
            EXPECT_EQ(bytes(new_def.buf.begin(), new_def.buf.begin() + REC), rec_of(k, "old")) << k;
        }
        const bytes longer = rec_of("BBBC", "a record of thirty bytes", 30);
        ASSERT_EQ(new_def.put(longer), 1) << new_def.a->status;
        ASSERT_EQ(new_def.get("BBBC"), 1) << new_def.a->status;
        EXPECT_EQ(new_def.buf, longer);
        new_def.a->flags = AF_FIRST;
        ASSERT_EQ(fm_start(new_def.a), 1);
        std::string order;
        for (int i = 0; i < 10; ++i) {
            new_def.a->flags = 0;
            if (!fm_rdnxt(new_def.a))
                break;
            order += std::string(reinterpret_cast<const char*>(new_def.buf.data()), 4) + " ";
        }
        EXPECT_EQ(order, "AAAA BBBB BBBC CCCC ");
        new_def.close();
    }
}

// A change the driver cannot apply refuses before anything is touched, even
// when the list also holds changes it could apply.
TEST_F(Restructure, AnyKeyChangeRefusesAndLeavesTheFileUntouched) {
    three_records("KEYED   ");
    const std::string b = base("KEYED");
    const std::string dat = dat_of(b), key = key_of(b);
    NativeFile old_def("KEYED   ", REC, 0);
    ASSERT_TRUE(old_def.open(OF_DEFERRED)) << old_def.f.status;
    fdb before = layout(REC, 0), now = layout(30, 1, 3, 2);
    for (uint8_t code : {6, 7, 8, 15, 16, 17}) {
        ChangeList list(Changes{{1}, {2}, {code, 1, NAME22}});
        EXPECT_EQ(u_restruct(old_def.logical(), list.a, &now, &before), 0) << int{code};
        EXPECT_NE(take_log().find("Can't use quick restructure strategy, sorry\n"), std::string::npos);
        EXPECT_TRUE(dat_of(b) == dat) << int{code};
        EXPECT_TRUE(key_of(b) == key) << int{code};
    }
    old_def.close();
}

// Compression changes alone are applied without a byte of the file
// changing.
TEST_F(Restructure, CompressionChangesAloneChangeNothing) {
    three_records("PACKED  ");
    const std::string b = base("PACKED");
    const std::string dat = dat_of(b), key = key_of(b);
    for (bool open_before : {false, true}) {
        NativeFile old_def("PACKED  ", REC, 0);
        ASSERT_TRUE(old_def.open(open_before ? 0u : static_cast<uint32_t>(OF_DEFERRED))) << old_def.f.status;
        fdb before = layout(REC, 0, 3, 1, 0), now = layout(REC, 0, 3, 1, 0x6);
        ChangeList list(Changes{{3}, {4}, {5}});
        EXPECT_EQ(u_restruct(old_def.logical(), list.a, &now, &before), 1);
        old_def.close();
        EXPECT_TRUE(dat_of(b) == dat) << open_before;
        EXPECT_TRUE(key_of(b) == key) << open_before;
    }
}

// A pair that cannot be opened for the change fails the slot with the
// status of the open: held exclusively by another process, or missing.
TEST_F(Restructure, APairThatCannotBeOpenedFailsTheSlot) {
    three_records("HELD    ");
    const std::string b = base("HELD");
    const std::string dat = dat_of(b);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        fd_cache_reset();
        int st = 0;
        brf_file* h = brfopen(&st, b.c_str(), 0, REC, 1);
        char c = h != nullptr ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    fdb before = layout(REC, 0), now = layout(30, 1);
    {
        NativeFile old_def("HELD    ", REC, 0);
        ASSERT_TRUE(old_def.open(OF_DEFERRED)) << old_def.f.status;
        ChangeList list(Changes{{2}});
        EXPECT_EQ(u_restruct(old_def.logical(), list.a, &now, &before), 0);
        EXPECT_EQ(list.a->status, 200390u);
        old_def.close();
    }
    (void)!::write(done[1], "x", 1);
    int st = 0;
    ::waitpid(pid, &st, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
    EXPECT_TRUE(dat_of(b) == dat);

    NativeFile missing("MISSING ", REC, 0);
    ASSERT_TRUE(missing.open(OF_DEFERRED)) << missing.f.status;
    ChangeList list(Changes{{2}});
    EXPECT_EQ(u_restruct(missing.logical(), list.a, &now, &before), 0);
    EXPECT_EQ(list.a->status, static_cast<uint32_t>(FM_ST_NOT_FOUND));
    EXPECT_FALSE(vt::file_exists(base("MISSING") + ".dat"));
    missing.close();
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Statistics.
// ---------------------------------------------------------------------------

// The elapsed time of a call goes into the total with the microseconds
// carried into the seconds; the longest call is kept; each stop counts.
TEST(UioStats, TheTimerArithmetic) {
    struct Row {
        const char* name;
        uio_stat before;  // total, longest, start, count
        uint32_t now_sec, now_usec;
        uio_stat after;
    } rows[] = {
        {"a first call", {0, 0, 0, 0, 10, 500000, 0}, 11, 200000, {0, 700000, 0, 700000, 0, 0, 1}},
        {"microseconds borrow from the seconds", {0, 0, 0, 0, 10, 999999, 0}, 12, 0, {1, 1, 1, 1, 0, 0, 1}},
        {"microseconds carry into the seconds", {2, 600000, 1, 0, 5, 0, 4}, 5, 700000, {3, 300000, 1, 0, 0, 0, 5}},
        {"a sum of exactly one second carries", {0, 400000, 0, 400000, 7, 0, 1}, 7, 600000,
         {1, 0, 0, 600000, 0, 0, 2}},
        {"a shorter call keeps the longest", {5, 0, 1, 0, 3, 0, 2}, 3, 999999, {5, 999999, 1, 0, 0, 0, 3}},
        {"more seconds make a longer call", {5, 0, 0, 999999, 3, 500000, 2}, 4, 500001,
         {6, 1, 1, 1, 0, 0, 3}},
        {"a stop without a start counts nothing", {1, 2, 3, 4, 0, 0, 9}, 50, 0, {1, 2, 3, 4, 0, 0, 9}},
        {"a clock that went back gives no time", {1, 0, 1, 0, 20, 0, 1}, 19, 0, {1, 0, 1, 0, 0, 0, 2}},
    };
    for (const Row& r : rows) {
        uio_stat s = r.before;
        uio_stat_stop(&s, r.now_sec, r.now_usec);
        EXPECT_EQ(s.total_sec, r.after.total_sec) << r.name;
        EXPECT_EQ(s.total_usec, r.after.total_usec) << r.name;
        EXPECT_EQ(s.max_sec, r.after.max_sec) << r.name;
        EXPECT_EQ(s.max_usec, r.after.max_usec) << r.name;
        EXPECT_EQ(s.start_sec, r.after.start_sec) << r.name;
        EXPECT_EQ(s.start_usec, r.after.start_usec) << r.name;
        EXPECT_EQ(s.count, r.after.count) << r.name;
    }
}

// Statistics are on only when their file could be created, never through
// a symbolic link, for the owner only.
TEST(UioStats, OnlyACreatedFileSwitchesThemOn) {
    vt::TempDir dir;
    const std::string target = dir.file("target");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
    struct Row {
        const char* name;
        std::string path;
        bool on;
    } rows[] = {
        {"a new file", dir.file("stats"), true},
        {"a directory that does not exist", dir.file("none/stats"), false},
        {"a symbolic link", dir.file("link"), false},
        {"an empty name", "", false},
    };
    for (const Row& r : rows) {
        {
            vt::ScopedEnv e("VORN_UNIXIO_STATS", r.path);
            uio_stats_init();
        }
        uio_file f;
        uio_timer(&f, UIO_READ, true);
        uio_timer(&f, UIO_READ, false);
        EXPECT_EQ(f.stats[UIO_READ].count, r.on ? 1u : 0u) << r.name;
        uio_print_stats(&f);
        uio_stats_init();  // off again
        if (r.on) {
            struct stat st{};
            ASSERT_EQ(::stat(r.path.c_str(), &st), 0) << r.name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << r.name;
            EXPECT_EQ(vt::read_file(r.path).substr(0, 10), "Stats for ") << r.name;
        }
    }
    EXPECT_FALSE(vt::file_exists(target));
}

// One piece of a statistics file: a process line, the mark of the exit
// listing, or the listing of one file with its counts in listing order.
struct StatsPiece {
    char kind;          // 'P' process line, 'X' exit mark, 'F' file listing
    std::string name;   // the process name (30 characters) or the file's path
    std::vector<int> counts;
};

// A run of exactly n decimal digits at p, as a number; -1 otherwise.
long digits_at(const std::string& s, std::size_t p, std::size_t n) {
    if (p + n > s.size())
        return -1;
    long v = 0;
    for (std::size_t i = p; i < p + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Splits a statistics file into its pieces, checking the form of every
// line on the way: anything else in the file is a failure.
std::vector<StatsPiece> stats_pieces(const std::string& out) {
    static const std::string proc = "\n***--> Currently executing: ";
    static const std::string at_exit = "\n***--> Closing files at exit \n\n";
    static const std::string head = "Stats for ";
    static const char* const names[] = {"OPEN   ", "READ   ", "RDNXT  ", "START  ", "WRITE  ", "REWRITE"};
    std::vector<StatsPiece> pieces;
    std::size_t p = 0;
    const auto at = [&](const std::string& t) { return out.compare(p, t.size(), t) == 0; };
    while (p < out.size()) {
        if (at(proc) && out.compare(p + proc.size() + 30, 2, "\n\n") == 0) {
            pieces.push_back({'P', out.substr(p + proc.size(), 30), {}});
            p += proc.size() + 32;
        } else if (at(at_exit)) {
            pieces.push_back({'X', "", {}});
            p += at_exit.size();
        } else if (at(head) && out.find('\n', p) != std::string::npos) {
            const std::size_t eol = out.find('\n', p);
            StatsPiece f{'F', out.substr(p + head.size(), eol - p - head.size()), {}};
            p = eol + 1;
            // " NAME    - TTTTTTT.TTTTTTT LLLLLLL.LLLLLLL CCCCC\n"
            for (const char* n : names) {
                const std::string lead = std::string(" ") + n + " - ";
                const std::size_t q = p + lead.size();
                const long ts = digits_at(out, q, 7), tu = digits_at(out, q + 8, 7);
                const long ls = digits_at(out, q + 16, 7), lu = digits_at(out, q + 24, 7);
                const long count = digits_at(out, q + 32, 5);
                if (!at(lead) || ts < 0 || tu < 0 || ls < 0 || lu < 0 || count < 0 || out.compare(q + 7, 1, ".") != 0 ||
                    out.compare(q + 15, 1, " ") != 0 || out.compare(q + 23, 1, ".") != 0 ||
                    out.compare(q + 31, 1, " ") != 0 || out.compare(q + 37, 1, "\n") != 0) {
                    ADD_FAILURE() << "bad line for " << n << " in\n" << out.substr(p);
                    return pieces;
                }
                EXPECT_LT(tu, 1000000) << f.name << " " << n;
                EXPECT_LT(lu, 1000000) << f.name << " " << n;
                EXPECT_LE(ls * 1000000 + lu, ts * 1000000 + tu) << f.name << " " << n;
                f.counts.push_back(static_cast<int>(count));
                p = q + 38;
            }
            pieces.push_back(f);
        } else {
            ADD_FAILURE() << "unexpected text in the statistics:\n" << out.substr(p);
            return pieces;
        }
    }
    return pieces;
}

// Real driver operations in a forked process: the listing at free of each
// closed file (after the running process's name when it changed) and the
// listing of every file still known at exit.
TEST_F(Installed, StatisticsOfRealOperations) {
    const char* const ours[] = {"BUSY    ", "SAME    ", "OTHER   ", "LEFT    "};
    for (bool procs : {false, true}) {
        SCOPED_TRACE(procs ? "with VORN_UNIXIO_PROCS" : "without VORN_UNIXIO_PROCS");
        // The files exist, empty, before the statistics start: each is
        // then attached once in the child, by its open.
        for (const char* n : ours) {
            const std::string b = base(std::string(n, std::strcspn(n, " ")));
            std::remove((b + ".dat").c_str());
            std::remove((b + ".key").c_str());
            NativeFile f(n, REC, 0);
            ASSERT_TRUE(f.create(0)) << n << ": " << f.f.status;
        }
        const std::string stats = dir_.file(procs ? "stats-procs" : "stats");
        auto named = [](const char* name) {
            uint8_t invoc[INVOC_SIZE] = {};
            put_text(invoc, invoc_rec::ap, 3, "ABC");
            put_text(invoc, invoc_rec::ver, 2, "01");
            invoc[invoc_rec::ptype] = PT_INPUT;
            put_text(invoc, invoc_rec::name, 30, name);
            os_set_cur_proc(invoc);
        };
        const int code = in_child([&] {
            setenv("VORN_UNIXIO_STATS", stats.c_str(), 1);
            if (procs)
                setenv("VORN_UNIXIO_PROCS", "1", 1);
            vt::engine_init();
            named("ORDER ENTRY");
            {
                NativeFile file("BUSY    ", REC, 0);
                if (!file.open())
                    return 2;
                for (const char* k : {"AAAA", "BBBB", "CCCC"})
                    if (file.put(rec_of(k)) != 1)
                        return 3;
                if (file.get("BBBB") != 1 || file.get("ZZZZ") != 0)
                    return 4;
                file.a->flags = AF_FIRST;
                if (fm_start(file.a) != 1)
                    return 5;
                for (int i = 0; i < 2; ++i) {
                    file.a->flags = 0;
                    if (fm_rdnxt(file.a) != 1)
                        return 6;
                }
                if (file.get("AAAA", AF_EXACT | AF_HOLD | AF_UPDATE) != 1)
                    return 7;
                file.buf[10] = 'X';
                file.a->flags = 0;
                if (fm_rewrite(file.a) != 1)
                    return 8;
                file.close();
            }
            {
                NativeFile file("SAME    ", REC, 0);
                if (!file.open())
                    return 9;
                file.close();
            }
            named("INVOICES");
            {
                NativeFile file("OTHER   ", REC, 0);
                if (!file.open())
                    return 10;
                file.close();
            }
            NativeFile left("LEFT    ", REC, 0);
            if (!left.open() || left.put(rec_of("LLLL")) != 1)
                return 11;
            return 0;  // LEFT is still open at exit
        });
        ASSERT_EQ(code, 0);
        const std::vector<StatsPiece> pieces = stats_pieces(vt::read_file(stats));
        std::string seq;  // the pieces in order: process lines, files, exit
        for (const StatsPiece& p : pieces) {
            if (p.kind == 'P')
                seq += "P:" + p.name + "|";
            else if (p.kind == 'X')
                seq += "X|";
            else if (p.name == base("BUSY") || p.name == base("SAME") || p.name == base("OTHER") ||
                     p.name == base("LEFT"))
                seq += p.name.substr(p.name.rfind('/') + 1) + "|";
            else
                seq += "*|";  // a file of the engine's own, still known at exit
        }
        // Files left open at exit: LEFT among the engine's own files.
        const std::size_t exit_at = seq.find(procs ? "X|" : "OTHER|") + (procs ? 2 : 6);
        std::string at_exit = seq.substr(std::min(exit_at, seq.size()));
        const std::size_t left = at_exit.find("LEFT|");
        ASSERT_NE(left, std::string::npos) << seq;
        at_exit.erase(left, 5);
        EXPECT_EQ(at_exit.find_first_not_of("*|"), std::string::npos) << seq;
        const std::string before_exit = procs ? "P:ORDER ENTRY                   |BUSY|SAME|"
                                                "P:INVOICES                      |OTHER|X|"
                                              : "BUSY|SAME|OTHER|";
        EXPECT_EQ(seq.substr(0, exit_at), before_exit);
        // OPEN, READ, RDNXT, START, WRITE, REWRITE
        for (const StatsPiece& p : pieces) {
            std::vector<int> want;
            if (p.name == base("BUSY"))
                want = {1, 3, 2, 1, 3, 1};
            else if (p.name == base("SAME") || p.name == base("OTHER"))
                want = {1, 0, 0, 0, 0, 0};
            else if (p.name == base("LEFT"))
                want = {1, 0, 0, 0, 1, 0};
            if (!want.empty()) {
                EXPECT_EQ(p.counts, want) << p.name;
            }
        }
    }
}

// A statistics file that cannot be created leaves the statistics off: the
// process runs as without them and exits normally.
TEST_F(Installed, AnUncreatableStatisticsFileLeavesThemOff) {
    const std::string stats = dir_.file("none/stats");
    const int code = in_child([&] {
        setenv("VORN_UNIXIO_STATS", stats.c_str(), 1);
        vt::engine_init();
        NativeFile file("QUIET   ", REC, 0);
        if (!file.create() || file.put(rec_of("AAAA")) != 1 || file.get("AAAA") != 1)
            return 2;
        const uio_strm* us = uio_of(fm_cur_strm(file.a));
        if (us == nullptr || us->file == nullptr || us->file->stats[UIO_WRITE].count != 0)
            return 3;
        file.close();
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(vt::file_exists(stats));
    EXPECT_FALSE(vt::file_exists(dir_.file("none")));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Operation log.
// ---------------------------------------------------------------------------

// Record bytes as the log writes them: two hexadecimal digits each and a
// newline, or the formatted dump.
std::string hex_line(const bytes& b) {
    std::string s;
    char two[3];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s + "\n";
}

std::string hex_dump_of(const bytes& b) {
    char* p = nullptr;
    std::size_t n = 0;
    FILE* f = open_memstream(&p, &n);
    if (f == nullptr)
        return "<no memstream>";
    ut_hex_dump(f, b.data(), b.size());
    std::fclose(f);
    std::string s(p, n);
    std::free(p);
    return s;
}

class OperationLog : public Installed {
protected:
    void start_log(bool formatted) {
        std::vector<std::pair<std::string, std::string>> vars{{"VORN_IO_LOG", log_}};
        if (formatted)
            vars.emplace_back("VORN_FMT_IO_LOG", "1");
        start(vars);
    }
    std::string log_ = dir_.file("io.log");
};

// Every logged slot on a keyed file, in the plain and in the formatted
// form: the opening line with the path, the details, the record bytes and
// the result.  A rewrite shows the record as stored before the new one, a
// delete the record as stored, and neither moves the stream: a read next
// after them goes on from where the stream stood.
TEST_F(OperationLog, EachLoggedSlotWritesItsEntry) {
    for (bool fmt : {false, true}) {
        SCOPED_TRACE(fmt ? "formatted dumps" : "plain dumps");
        const char* name = fmt ? "FMTLOG  " : "PLAINLOG";
        start({});
        three_records(name);
        const std::string b = base(std::string(name, std::strcspn(name, " ")));
        start_log(fmt);
        auto d = [&](const bytes& x) { return fmt ? hex_dump_of(x) : hex_line(x); };
        const std::string in = b + "\n";
        std::string want;

        NativeFile file(name, REC, 0);
        ASSERT_TRUE(file.open()) << file.f.status;
        want += "OPEN +:" + in + "OPEN -:result = 0\n\n";

        // Reads by key value with each comparison, and one that finds
        // nothing: the buffer is dumped as the read left it.
        ASSERT_EQ(file.get("BBBB"), 1) << file.a->status;
        want += "READ +:" + in + "  HOLD = no\n  BY KEY NUMBER 0 =\n " + d(text("BBBB")) + "  " +
                d(rec_of("BBBB", "old")) + "READ -:result = 0\n\n";
        ASSERT_EQ(file.get("AAAA", AF_AFTER), 1) << file.a->status;
        want += "READ +:" + in + "  HOLD = no\n  BY KEY NUMBER 0 >\n " + d(text("AAAA")) + "  " +
                d(rec_of("BBBB", "old")) + "READ -:result = 0\n\n";
        ASSERT_EQ(file.get("BBBA", 0), 1) << file.a->status;
        want += "READ +:" + in + "  HOLD = no\n  BY KEY NUMBER 0 >=\n " + d(text("BBBA")) + "  " +
                d(rec_of("BBBB", "old")) + "READ -:result = 0\n\n";
        ASSERT_EQ(file.get("ZZZZ"), 0);
        EXPECT_EQ(file.a->status, static_cast<uint32_t>(FM_ST_NO_KEY));
        want += "READ +:" + in + "  HOLD = no\n  BY KEY NUMBER 0 =\n " + d(text("ZZZZ")) + "  " + d(file.buf) +
                "READ -:result = 200450\n\n";

        // A read by record id.
        uint8_t id[4];
        put_u32(id, 0, 2);
        std::fill(file.buf.begin(), file.buf.end(), ' ');
        file.set_buf();
        file.a->rec_id_area = id;
        file.a->rec_id_len = 4;
        file.a->flags = AF_BY_RECID;
        ASSERT_EQ(fm_read(file.a), 1) << file.a->status;
        EXPECT_EQ(file.got(), rec_of("CCCC", "old"));
        want += "READ +:" + in + "  HOLD = no\n  REC_ID = 2\n  " + d(rec_of("CCCC", "old")) + "READ -:result = 0\n\n";

        // A start at the first record; read next delivers it without
        // advancing, then advances.
        file.a->flags = AF_FIRST;
        ASSERT_EQ(fm_start(file.a), 1) << file.a->status;
        want += "START+:" + in + "  START OF KEY = 0\nSTART-:result = 0\n\n";
        file.a->flags = 0;
        ASSERT_EQ(fm_rdnxt(file.a), 1) << file.a->status;
        want += "RNXT +:" + in + "  HOLD = no\n  NO ADVANCE\n" + d(rec_of("AAAA", "old")) + "RNXT -:result = 0\n\n";
        file.a->flags = 0;
        ASSERT_EQ(fm_rdnxt(file.a), 1) << file.a->status;
        want += "RNXT +:" + in + "  HOLD = no\n  ALONG KEY #0\n" + d(rec_of("BBBB", "old")) +
                "RNXT -:result = 0\n\n";

        // A start by key value.
        std::fill(file.buf.begin(), file.buf.end(), ' ');
        std::memcpy(file.buf.data(), "CCCC", 4);
        file.set_buf();
        file.a->flags = AF_EXACT;
        ASSERT_EQ(fm_start(file.a), 1) << file.a->status;
        want += "START+:" + in + "  BY KEY NUMBER 0 = " + d(text("CCCC")) + "START-:result = 0\n\n";

        // A rewrite of a held record: the record as stored, then the new
        // one; read next goes on after the rewritten record.
        ASSERT_EQ(file.get("AAAA", AF_EXACT | AF_HOLD | AF_UPDATE), 1) << file.a->status;
        want += "READ +:" + in + "  HOLD = yes\n  BY KEY NUMBER 0 =\n " + d(text("AAAA")) + "  " +
                d(rec_of("AAAA", "old")) + "READ -:result = 0\n\n";
        const bytes renewed = rec_of("AAAA", "new");
        std::memcpy(file.buf.data(), renewed.data(), REC);
        file.a->flags = 0;
        ASSERT_EQ(fm_rewrite(file.a), 1) << file.a->status;
        want += "REWRT+:" + in + "  OLDVAL:\n  " + d(rec_of("AAAA", "old")) + "  NEWVAL:\n  " + d(renewed) +
                "REWRT-:result = 0\n\n";
        file.a->flags = 0;
        ASSERT_EQ(fm_rdnxt(file.a), 1) << file.a->status;
        EXPECT_EQ(file.got(), rec_of("BBBB", "old"));
        want += "RNXT +:" + in + "  HOLD = no\n  ALONG KEY #0\n" + d(rec_of("BBBB", "old")) +
                "RNXT -:result = 0\n\n";

        // A write.
        ASSERT_EQ(file.put(rec_of("DDDD", "added")), 1) << file.a->status;
        want += "WRITE+:" + in + d(rec_of("DDDD", "added")) + "WRITE-:result = 0\n\n";

        // A delete of a held record: the record as stored, whatever the
        // request's buffer holds; read next goes on after it.
        ASSERT_EQ(file.get("CCCC", AF_EXACT | AF_HOLD | AF_UPDATE), 1) << file.a->status;
        want += "READ +:" + in + "  HOLD = yes\n  BY KEY NUMBER 0 =\n " + d(text("CCCC")) + "  " +
                d(rec_of("CCCC", "old")) + "READ -:result = 0\n\n";
        std::fill(file.buf.begin(), file.buf.end(), 'Q');
        file.a->flags = 0;
        ASSERT_EQ(fm_del(file.a), 1) << file.a->status;
        want += "DELET+:" + in + d(rec_of("CCCC", "old")) + "DELET-:result = 0\n\n";
        file.a->flags = 0;
        ASSERT_EQ(fm_rdnxt(file.a), 1) << file.a->status;
        EXPECT_EQ(file.got(), rec_of("DDDD", "added"));
        want += "RNXT +:" + in + "  HOLD = no\n  ALONG KEY #0\n" + d(rec_of("DDDD", "added")) +
                "RNXT -:result = 0\n\n";

        // A rewrite without a hold has no stored record to show and fails.
        std::memcpy(file.buf.data(), renewed.data(), REC);
        file.a->flags = 0;
        ASSERT_EQ(fm_rewrite(file.a), 0);
        EXPECT_EQ(file.a->status, static_cast<uint32_t>(FM_ST_NOT_HELD));
        want += "REWRT+:" + in + "  OLDVAL:\n  " + d({}) + "  NEWVAL:\n  " + d(renewed) +
                "REWRT-:result = 200580\n\n";

        file.close();
        want += "CLOSE+:" + in + "CLOSE-:result = 0\n\n";
        EXPECT_EQ(vt::read_file(log_), want);

        // What the log showed is what the file holds.
        start({});
        NativeFile check(name, REC, 0);
        ASSERT_TRUE(check.open());
        ASSERT_EQ(check.get("AAAA"), 1);
        EXPECT_EQ(check.got(), renewed);
        EXPECT_EQ(check.get("CCCC"), 0);
        check.close();
    }
}

// A variable-length file without keys: reads by record number, and the
// records dumped by their data length.
TEST_F(OperationLog, RecordNumbersAndDataLengths) {
    start_log(false);
    NativeFile file("SEQLOG  ", 30, 1, FDB_ORG_SEQUENTIAL);
    ASSERT_TRUE(file.create()) << file.f.status;
    const std::string in = base("SEQLOG") + "\n";
    std::string want;
    for (const char* r : {"short", "a longer record"}) {
        ASSERT_EQ(file.put(text(r)), 1) << file.a->status;
        want += "WRITE+:" + in + hex_line(text(r)) + "WRITE-:result = 0\n\n";
    }
    ASSERT_NE(FM_READ_RECNO(file.a, 2), nullptr) << file.a->status;
    EXPECT_EQ(file.got(), text("a longer record"));
    want += "READ +:" + in + "  HOLD = no\n  RECORD NUMBER = 2\n  " + hex_line(text("a longer record")) +
            "READ -:result = 0\n\n";
    file.a->rec_no = 1;
    file.a->flags = 0;
    ASSERT_EQ(fm_start(file.a), 1) << file.a->status;
    want += "START+:" + in + "  RECORD NUMBER = 1\nSTART-:result = 0\n\n";
    file.a->flags = 0;
    ASSERT_EQ(fm_rdnxt(file.a), 1) << file.a->status;
    EXPECT_EQ(file.got(), text("short"));
    want += "RNXT +:" + in + "  HOLD = no\n  NO ADVANCE\n" + hex_line(text("short")) + "RNXT -:result = 0\n\n";
    file.a->flags = 0;
    ASSERT_EQ(fm_rdnxt(file.a), 1) << file.a->status;
    want += "RNXT +:" + in + "  HOLD = no\n  ALONG KEY #0\n" + hex_line(text("a longer record")) +
            "RNXT -:result = 0\n\n";
    // At the end nothing is delivered and nothing dumped.
    file.a->flags = 0;
    ASSERT_EQ(fm_rdnxt(file.a), 0);
    want += "RNXT +:" + in + "  HOLD = no\n  ALONG KEY #0\nRNXT -:result = " + std::to_string(file.a->status) +
            "\n\n";
    file.close();
    want += "CLOSE+:" + in + "CLOSE-:result = 0\n\n";
    EXPECT_EQ(vt::read_file(log_), want);
}

// The log is created afresh for the owner only, never through a symbolic
// link; a log that cannot be created leaves the plain slots in place and
// the file operations work as without it.
TEST_F(OperationLog, TheLogFileIsCreatedPrivately) {
    const std::string target = dir_.file("target");
    ASSERT_EQ(::symlink(target.c_str(), dir_.file("link").c_str()), 0);
    vt::write_file(log_, "an earlier run\n");
    struct Row {
        const char* name;
        std::string path;
        bool on;
    } rows[] = {
        {"a new log", dir_.file("new.log"), true},
        {"an existing log is emptied", log_, true},
        {"a directory that does not exist", dir_.file("none/io.log"), false},
        {"a symbolic link", dir_.file("link"), false},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        start({{"VORN_IO_LOG", r.path}});
        char name[] = "PRIV0   ";
        name[4] = static_cast<char>('0' + n++);
        NativeFile file(name, REC, 0);
        ASSERT_TRUE(file.create()) << file.f.status;
        ASSERT_EQ(file.put(rec_of("AAAA")), 1) << file.a->status;
        ASSERT_EQ(file.get("AAAA"), 1) << file.a->status;
        EXPECT_EQ(file.got(), rec_of("AAAA"));
        file.close();
        start({});
        if (r.on) {
            struct stat st{};
            ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
            if (r.path != log_) {
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            }
            const std::string got = vt::read_file(r.path);
            EXPECT_EQ(got.substr(0, 7), "WRITE+:") << got;
            EXPECT_EQ(got.find("earlier"), std::string::npos);
        } else {
            EXPECT_FALSE(vt::file_exists(r.path));
        }
    }
    EXPECT_FALSE(vt::file_exists(target));
}

// The logging driver is the native one with the eight logged slots
// replaced and every other slot kept; without the log the native vector
// itself is installed.
TEST_F(OperationLog, TheLoggingDriverReplacesOnlyTheLoggedSlots) {
    EXPECT_EQ(fms_native, &uio_plain_vec);
    start_log(false);
    ASSERT_NE(fms_native, nullptr);
    ASSERT_NE(fms_native, &uio_plain_vec);
    const fms_vec& v = *fms_native;
    const fms_vec& n = uio_plain_vec;
    EXPECT_EQ(v.type, FS_NATIVE);
    struct Row {
        const char* slot;
        bool kept;
        bool logged;
    } rows[] = {
        {"1 ref_id", v.ref_id == n.ref_id, false},
        {"2 get_id", v.get_id == n.get_id, false},
        {"3 strm_init", v.strm_init == n.strm_init, false},
        {"4 create", v.create == n.create, false},
        {"5 close", v.close == n.close, true},
        {"6", v.slot6 == n.slot6, false},
        {"7 del", v.del == n.del, true},
        {"8 detach", v.detach == n.detach, false},
        {"9", v.slot9 == n.slot9, false},
        {"10 unref_id", v.unref_id == n.unref_id, false},
        {"11 free_id", v.free_id == n.free_id, false},
        {"12 locate", v.locate == n.locate, false},
        {"13 nam", v.nam == n.nam, false},
        {"14 open", v.open == n.open, true},
        {"15 rdnxt", v.rdnxt == n.rdnxt, true},
        {"16 read", v.read == n.read, true},
        {"17 release", v.release == n.release, false},
        {"18 relocate", v.relocate == n.relocate, false},
        {"19 rename", v.rename == n.rename, false},
        {"20 rewrite", v.rewrite == n.rewrite, true},
        {"21 scratch", v.scratch == n.scratch, false},
        {"22 start", v.start == n.start, true},
        {"23 write", v.write == n.write, true},
        {"24 restruct", v.restruct == n.restruct, false},
        {"25 transact", v.transact == n.transact, false},
        {"26 get_cur", v.get_cur == n.get_cur, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.kept, !r.logged) << "slot " << r.slot;
    start({});
    EXPECT_EQ(fms_native, &uio_plain_vec) << "the log is off again";
}

}  // namespace
