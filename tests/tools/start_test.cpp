// The engine's first start in an installation made by vorn-load: the start
// opens the System Administration files (the MESSAGE file of "0LA" is the
// one it cannot do without), and the user check finds a user by login name,
// lets everybody in while the USER file is absent or empty, marks a login
// that a USER file with records lacks, and does not pass a USER file that
// exists but cannot be read.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/bi.h"
#include "foundation/com.h"
#include "foundation/sarec.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

std::string own_login() {
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "";
}

const char* const MESSAGES =
    "790 0 \"USER:\"\n"
    "880 0 WARNING\n"
    "890 0 ERROR\n"
    "300090 0 \"Press ENTER to continue\"\n";

// A USER file with one record for each login given.
std::string users(const std::vector<std::string>& logins) {
    std::string t = "file USER\n";
    int n = 1;
    for (const std::string& l : logins) {
        const std::string id = (n < 10 ? "U0" : "U") + std::to_string(n);
        ++n;
        t += "record\nuser_id " + id + "\nlogin \"" + l + "\"\n";
    }
    return t;
}

// An installation made in a temporary directory by the real vorn-load,
// from text files written by the test and the installation text of the
// source tree (sysdata/) that the test does not write itself.
class Installation {
public:
    // texts: file name -> content; left_out: names of sysdata/ not to use
    // (besides those the test writes).
    void build(const std::map<std::string, std::string>& texts, const std::set<std::string>& left_out = {}) {
        fs::create_directory(text_dir);
        fs::create_directory(inst);
        std::vector<std::string> inputs;
        std::set<std::string> own;
        for (const auto& [name, content] : texts) {
            vt::write_file(text_dir + "/" + name, content);
            inputs.push_back(text_dir + "/" + name);
            own.insert(name);
        }
        const std::string sysdata = vt::source_path("sysdata");
        if (fs::is_directory(sysdata)) {
            for (const auto& e : fs::recursive_directory_iterator(sysdata)) {
                const std::string name = e.path().filename().string();
                const std::string ext = e.path().extension().string();
                if (e.is_regular_file() && (ext == ".rec" || ext == ".msg") && own.count(name) == 0 &&
                    left_out.count(name) == 0)
                    inputs.push_back(e.path().string());
            }
        }
        vt::RunOptions o;
        o.args.push_back(inst);
        o.args.insert(o.args.end(), inputs.begin(), inputs.end());
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // The engine program started on the installation.
    vt::RunResult start(const std::vector<std::string>& args) const {
        vt::RunOptions o;
        o.args = args;
        o.env = {{"VORNPATH", inst},
                 {"HOME", dir.path()},
                 {"VORN_0SA_PATH", std::nullopt},
                 {"VORN_DATA_SERVER", std::nullopt}};
        return vt::run_program(vt::vorn_bin(), o);
    }

    std::string user_dat() const { return inst + "/0SA/Data/USER.dat"; }
    std::string user_key() const { return inst + "/0SA/Data/USER.key"; }

    vt::TempDir dir;
    std::string text_dir = dir.file("text");
    std::string inst = dir.file("inst");
};

// The outcome of the start's user check (bi_chk_user) in an engine process
// of its own, forked from the test, optionally under another user id.
struct UserCheck {
    int result = -1;
    std::string user_id;    // the user id the check left in com
    bool user_rec = false;  // com points at the user's record
    bool readable = false;  // the USER file could be read by that process
};

UserCheck check_user(const Installation& in, uid_t as = getuid()) {
    int p[2];
    if (pipe(p) != 0)
        return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        if (as != getuid() && (setgid(as) != 0 || setuid(as) != 0))
            _exit(3);
        setenv("VORNPATH", in.inst.c_str(), 1);
        unsetenv("VORN_0SA_PATH");
        unsetenv("VORN_DATA_SERVER");
        fd_cache_reset();
        vt::engine_init();
        com->detached = 1;
        const bool readable = access(in.user_dat().c_str(), R_OK) == 0;
        uint8_t buf[user_rec::size];
        const int r = bi_chk_user(buf);
        std::string line = std::to_string(r) + " " + std::string(com->user_id, 3) + " " +
                           (com->user_rec == buf ? "1" : "0") + " " + (readable ? "1" : "0") + "\n";
        if (write(p[1], line.data(), line.size()) < 0)
            _exit(4);
        _exit(0);
    }
    close(p[1]);
    std::string got;
    char b[256];
    ssize_t n;
    while ((n = read(p[0], b, sizeof b)) > 0)
        got.append(b, static_cast<std::size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the check's process ended with " << st;
    UserCheck c;
    if (got.size() < 10)
        return c;
    c.result = got[0] - '0';
    c.user_id = got.substr(2, 3);
    c.user_rec = got[6] == '1';
    c.readable = got[8] == '1';
    return c;
}

const char* const STARTUP_FAILURE = "VORN Startup Failure";

// ---------------------------------------------------------------------------
// The System Administration files.
// ---------------------------------------------------------------------------

TEST(FirstStart, OdbcServerOpensTheSystemAdministrationFilesAndEnds) {
    Installation in;
    in.build({{"USER.rec", users({own_login()})}, {"MESSAGE.msg", MESSAGES}});
    vt::RunResult r = in.start({"-odbc_server"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find(STARTUP_FAILURE), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(STARTUP_FAILURE), std::string::npos) << r.err;
}

TEST(FirstStart, TheInstallationTextOfTheTreeStarts) {
    if (!fs::is_directory(vt::source_path("sysdata")))
        GTEST_SKIP() << "no installation text in the tree";
    Installation in;
    in.build({});
    vt::RunResult r = in.start({"-odbc_server"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find(STARTUP_FAILURE), std::string::npos) << r.out;
}

TEST(FirstStart, WithoutTheMessageFileTheStartFails) {
    Installation in;
    in.build({{"USER.rec", users({own_login()})}}, {"MESSAGE.msg"});
    ASSERT_FALSE(vt::file_exists(in.inst + "/00/0LA/Data/MESSAGE.dat"));
    for (const char* mode : {"-odbc_server", "-a=ABC"}) {
        vt::RunResult r = in.start({mode});
        EXPECT_EQ(r.exit_code, 1) << mode;
        EXPECT_EQ(r.out,
                  "VORN Startup Failure: \n\tUnable to open System Administration files,\n\tcheck file "
                  "protections and VORNPATH\n")
            << mode;
    }
}

// ---------------------------------------------------------------------------
// The user check.
// ---------------------------------------------------------------------------

TEST(FirstStart, TheUserCheckByLoginName) {
    const std::string me = own_login();
    ASSERT_FALSE(me.empty());
    struct Row {
        const char* name;
        bool user_file;
        std::vector<std::string> logins;
        int result;
        std::string user_id;
    };
    const Row rows[] = {
        {"no USER file: a new installation", false, {}, 1, "   "},
        {"an empty USER file", true, {}, 1, "   "},
        {"the login is there", true, {"someone", me, "zz-other"}, 1, "U02"},
        {"records, none for the login", true, {"someone", "zz-other"}, 0, "   "},
        {"a login that only begins like it", true, {me + "x"}, 0, "   "},
    };
    for (const Row& r : rows) {
        Installation in;
        std::map<std::string, std::string> texts{{"MESSAGE.msg", MESSAGES}};
        if (r.user_file)
            texts["USER.rec"] = users(r.logins);
        in.build(texts, {"USER.rec"});
        ASSERT_EQ(vt::file_exists(in.user_dat()), r.user_file) << r.name;
        UserCheck c = check_user(in);
        EXPECT_EQ(c.result, r.result) << r.name;
        EXPECT_EQ(c.user_id, r.user_id) << r.name;
        EXPECT_EQ(c.user_rec, r.user_id != "   ") << r.name;
        // The check decides what runs first; it does not end the start
        // before the System Administration files are open.
        vt::RunResult s = in.start({"-odbc_server"});
        EXPECT_EQ(s.exit_code, 1) << r.name;
        EXPECT_EQ(s.out.find(STARTUP_FAILURE), std::string::npos) << r.name << ": " << s.out;
    }
}

// A USER file that exists but cannot be read must not let everybody in.
// As root the file cannot be refused, so the check then runs in a process
// of its own under the user id of "nobody".
TEST(FirstStart, AUserFileThatCannotBeReadRefusesTheUser) {
    const bool root = geteuid() == 0;
    const uid_t as = root ? NOBODY : getuid();
    const passwd* pw = getpwuid(as);
    ASSERT_NE(pw, nullptr);
    const std::string login = pw->pw_name;

    Installation in;
    in.build({{"USER.rec", users({"someone", login})}, {"MESSAGE.msg", MESSAGES}});
    if (root) {
        // Let the other user reach the installation; native files are
        // always opened for reading and writing.
        fs::permissions(in.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        for (const auto& e : fs::recursive_directory_iterator(in.inst))
            fs::permissions(e.path(), e.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                       : fs::perms::others_read | fs::perms::others_write,
                            fs::perm_options::add);
        fs::permissions(in.inst, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    // Readable, the user is found.
    UserCheck c = check_user(in, as);
    ASSERT_TRUE(c.readable);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.user_id, "U02");

    ASSERT_EQ(chmod(in.user_dat().c_str(), 0), 0);
    ASSERT_EQ(chmod(in.user_key().c_str(), 0), 0);
    c = check_user(in, as);
    if (c.readable)
        GTEST_SKIP() << "a file of mode 000 can still be read here";
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.user_id, "   ");
    EXPECT_FALSE(c.user_rec);
}

}  // namespace
