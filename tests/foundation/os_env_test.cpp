// Environment files, command-line options and $(NAME) expansion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/start.h"
#include "foundation/com.h"
#include "foundation/mm.h"
#include "tests/support/test_support.h"

namespace {

// Unsets the named variables now and restores them when the test ends.
class EnvGuard {
public:
    // With no value the ScopedEnv holds the name unset, so a value inherited from the caller's
    // shell can't make a later check pass or fail by accident.
    void clear(const std::string& name) { guards_.emplace_back(name, std::nullopt); }
    void set(const std::string& name, const std::string& value) { guards_.emplace_back(name, value); }

private:
    // A deque builds each guard in place and doesn't move the earlier ones when it grows at the
    // end, so ScopedEnv needs no copy or move, and each guard lives as long as the EnvGuard.
    std::deque<vt::ScopedEnv> guards_;
};

// An unset variable gives nullopt and a variable set to nothing gives an empty string; the rows
// for "VT_EF_NOEQ" and "VT_EF_EMPTY=" depend on that difference.
std::optional<std::string> env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr)
        return std::nullopt;
    // The text is copied out because the pointer from getenv may no longer be good once the
    // environment changes.
    return std::string(v);
}

// The quotes set a value apart from the unset state and make blanks visible in a failure message:
// "five  " keeps its two trailing blanks in view, and an empty value shows as a pair of quotes.
std::string show(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "(unset)"; }

// An argument vector with its own storage, terminated like main's.
class Args {
public:
    // The pointers are taken from store_ after the move, not from words: a short string keeps its
    // characters inside the string object, so its address changes when it is moved. For the same
    // reason a copy of an Args would still point into the first one's storage.
    explicit Args(std::vector<std::string> words) : store_(std::move(words)) {
        for (auto& w : store_)
            ptrs_.push_back(w.data());
        // argc() counts store_ and not ptrs_, so this closing null is never counted, as with
        // main's arguments.
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store_.size()); }
    char** argv() { return ptrs_.data(); }
    // Returns a reference so that a test can compare the address of the stored characters with
    // what getenv hands back.
    std::string& word(std::size_t i) { return store_[i]; }

private:
    // No string here may be resized or replaced after construction, as ptrs_ holds addresses into
    // them.
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

// ---------------------------------------------------------------------------
// Environment files.
// ---------------------------------------------------------------------------

TEST(EnvFile, LineForms) {
    struct Row {
        const char* what;
        std::string line;  // as written in the file
        std::string var;   // variable looked at afterwards
        // nullopt means that the variable must still be unset after the file was read.
        std::optional<std::string> value;
    };
    // The rows' lines are joined in this order into one file that is read once, so the order
    // matters. "defined twice" writes first but expects second, because a later row redefines the
    // variable, and the line without a line feed has to stay the last one. The row with an empty
    // line adds nothing to the file: it checks that "VT_EF_SPACED = four" sets the name with the
    // blank and leaves the bare name alone.
    const std::vector<Row> rows = {
        {"plain", "VT_EF_PLAIN=one\n", "VT_EF_PLAIN", "one"},
        {"defined twice", "VT_EF_TWICE=first\n", "VT_EF_TWICE", "second"},
        {"leading blanks", "    VT_EF_LEAD=two\n", "VT_EF_LEAD", "two"},
        {"CR LF", "VT_EF_CRLF=three\r\n", "VT_EF_CRLF", "three"},
        {"blanks around =", "VT_EF_SPACED = four\n", "VT_EF_SPACED ", " four"},
        {"blanks around =, bare name", "", "VT_EF_SPACED", std::nullopt},
        {"comment", "#VT_EF_COMMENT=no\n", "VT_EF_COMMENT", std::nullopt},
        {"comment after blanks", "   # VT_EF_COMMENT2=no\n", "VT_EF_COMMENT2", std::nullopt},
        {"hash inside a value", "VT_EF_HASH=a#b\n", "VT_EF_HASH", "a#b"},
        {"empty value", "VT_EF_EMPTY=\n", "VT_EF_EMPTY", ""},
        {"only the trailing LF and CR go", "VT_EF_TRAIL=five  \n", "VT_EF_TRAIL", "five  "},
        {"a line without =", "VT_EF_NOEQ\n", "VT_EF_NOEQ", std::nullopt},
        {"the later definition wins", "VT_EF_TWICE=second\n", "VT_EF_TWICE", "second"},
        {"last line without LF", "VT_EF_LAST=six", "VT_EF_LAST", "six"},
    };
    EnvGuard g;
    std::string content;
    for (const Row& r : rows) {
        // Clearing comes before the read; afterwards it would wipe out the result under test.
        g.clear(r.var);
        content += r.line;
    }
    vt::TempDir dir;
    vt::write_file(dir.file("vorn.env"), content);
    os_read_env_file(dir.file("vorn.env").c_str());
    for (const Row& r : rows)
        EXPECT_EQ(show(env(r.var)), show(r.value)) << r.what;
}

TEST(EnvFile, LongLinesArriveIn127CharacterPieces) {
    EnvGuard g;
    for (const char* v : {"VT_EF_LONG1", "VT_EF_LONG2", "VT_EF_LONG3", "VT_EF_EXACT", "VT_EF_AFTER"})
        g.clear(v);
    // 200 characters: the second piece starts at character 128 and is a
    // line of its own.
    const std::string first = "VT_EF_LONG1=" + std::string(127 - 12, 'x');
    // The name with its "=" takes 12 characters, so the first piece is 12 + 115 = 127 and the
    // second 12 + 61 = 73, together the 200 checked below. Each piece holds an "=" and therefore
    // sets its own variable.
    const std::string second = "VT_EF_LONG2=" + std::string(200 - 127 - 12, 'y');
    ASSERT_EQ(first.size() + second.size(), 200u);
    // 200 characters whose second piece holds no "=": it is dropped.
    const std::string third = "VT_EF_LONG3=" + std::string(127 - 12, 'x') + std::string(73, 'z');
    // Exactly 127 characters: the line feed comes as an empty piece.
    const std::string exact = "VT_EF_EXACT=" + std::string(127 - 12, 'e');
    vt::TempDir dir;
    vt::write_file(dir.file("long.env"),
                   first + second + "\n" + third + "\n" + exact + "\n" + "VT_EF_AFTER=ok\n");
    // All the long lines share one file, so a piece counted wrongly would also disturb the lines
    // after it; VT_EF_AFTER at the end shows that reading is back in step.
    os_read_env_file(dir.file("long.env").c_str());
    EXPECT_EQ(show(env("VT_EF_LONG1")), show(std::string(115, 'x')));
    EXPECT_EQ(show(env("VT_EF_LONG2")), show(std::string(61, 'y')));
    // The 73 z's are neither appended to this value nor taken for a variable, so just the 115 x's
    // of the first piece remain.
    EXPECT_EQ(show(env("VT_EF_LONG3")), show(std::string(115, 'x')));
    EXPECT_EQ(show(env("VT_EF_EXACT")), show(std::string(115, 'e')));
    EXPECT_EQ(show(env("VT_EF_AFTER")), show(std::string("ok")));
}

TEST(EnvFile, IncludeIsReadInPlaceInEveryForm) {
    EnvGuard g;
    for (const char* v : {"VT_EF_X", "VT_EF_Y", "VT_EF_LOWER", "VT_EF_CAP", "VT_EF_UPPER", "VT_EF_END"})
        g.clear(v);
    vt::TempDir dir;
    // X and Y are both set here as well as in main.env, one before and one after the include line,
    // so their final values show the exact point at which the included file is read.
    vt::write_file(dir.file("inner.env"), "VT_EF_X=inner\nVT_EF_Y=inner\nVT_EF_LOWER=1\n");
    vt::write_file(dir.file("cap.env"), "VT_EF_CAP=1\n");
    vt::write_file(dir.file("upper.env"), "VT_EF_UPPER=1\n");
    // The three spellings of the keyword are mixed with leading blanks and a CR LF ending. Were
    // the CR left on the path, cap.env would not be found and VT_EF_CAP would stay unset.
    vt::write_file(dir.file("main.env"), "VT_EF_X=outer\n"
                                         "include=" + dir.file("inner.env") + "\n"
                                         "VT_EF_Y=outer\n"
                                         "  Include=" + dir.file("cap.env") + "\r\n"
                                         "INCLUDE=" + dir.file("upper.env") + "\n"
                                         "include=" + dir.file("missing.env") + "\n"
                                         "VT_EF_END=reached\n");
    os_read_env_file(dir.file("main.env").c_str());
    EXPECT_EQ(show(env("VT_EF_X")), show(std::string("inner")));  // the include came after
    EXPECT_EQ(show(env("VT_EF_Y")), show(std::string("outer")));  // the line after the include
    EXPECT_EQ(show(env("VT_EF_LOWER")), show(std::string("1")));
    EXPECT_EQ(show(env("VT_EF_CAP")), show(std::string("1")));
    EXPECT_EQ(show(env("VT_EF_UPPER")), show(std::string("1")));
    EXPECT_EQ(show(env("VT_EF_END")), show(std::string("reached")));  // a missing include is skipped
}

// Every variable of the environment, in its order.
std::vector<std::string> environment() {
    std::vector<std::string> all;
    // environ ends with a null pointer. The strings are copied, so a snapshot stays as it was when
    // the environment changes later.
    for (char** e = environ; *e != nullptr; ++e)
        all.emplace_back(*e);
    return all;
}

TEST(EnvFile, MissingFileIsSkipped) {
    EnvGuard g;
    g.clear("VT_EF_AFTER_MISSING");
    vt::TempDir dir;
    // Taken after g.clear, which may itself change the environment; the comparison below must see
    // the reader's changes alone.
    const std::vector<std::string> before = environment();
    struct Row {
        const char* what;
        std::string path;
    } rows[] = {
        {"a file that does not exist", dir.file("does-not-exist.env")},
        {"a directory, which yields no lines", dir.path()},
    };
    for (const Row& r : rows) {
        os_read_env_file(r.path.c_str());
        // Comparing the whole environment catches a variable added, removed, altered or moved,
        // whatever its name.
        EXPECT_EQ(environment(), before) << r.what;
    }
    // Nothing of the skipped reads is left behind: the next file is read.
    vt::write_file(dir.file("next.env"), "VT_EF_AFTER_MISSING=read\n");
    os_read_env_file(dir.file("next.env").c_str());
    EXPECT_EQ(show(env("VT_EF_AFTER_MISSING")), show(std::string("read")));
}

// A chain of files that leads back to its first file stops where the first
// file would be read again.  The last file reached sets the variable last;
// if the chain ran on until the depth limit, the innermost file would
// usually be another one.  The way back goes through a symbolic link, so
// the file is recognised by its identity, not by its name.
TEST(EnvFile, IncludeCycleStops) {
    // Lengths 3 and 5 tell a detected cycle from the depth limit of 16 files. With 3 files the
    // chain is c0, c1, c2 and back to c0, so the value stays c2; running on to the 16th file would
    // end at index 15 % 3 = 0 and leave c0. With 5 files it would be c0 instead of c4. For 1 and 2
    // files both ways end on the same value.
    for (int k : {1, 2, 3, 5}) {
        EnvGuard g;
        const std::string var = "VT_EF_CYCLE_" + std::to_string(k);
        g.clear(var);
        vt::TempDir dir;
        auto name = [&](int i) { return dir.file("c" + std::to_string(i) + ".env"); };
        // The link is made before its target exists, which symlink allows; c0.env is written in
        // the loop below.
        ASSERT_EQ(symlink(name(0).c_str(), dir.file("back.env").c_str()), 0);
        for (int i = 0; i < k; ++i) {
            std::string next = i + 1 < k ? name(i + 1) : dir.file("back.env");
            // The assignment stands before the include and nothing follows it, so the value that
            // remains is that of the deepest file reached.
            vt::write_file(name(i), var + "=c" + std::to_string(i) + "\ninclude=" + next + "\n");
        }
        os_read_env_file(name(0).c_str());
        EXPECT_EQ(show(env(var)), show("c" + std::to_string(k - 1))) << "cycle of " << k << " files";
    }
}

TEST(EnvFile, FileReadAgainAfterItEndedIsNoCycle) {
    EnvGuard g;
    g.clear("VT_EF_SEQ");
    vt::TempDir dir;
    vt::write_file(dir.file("c.env"), "VT_EF_SEQ=c\n");
    vt::write_file(dir.file("a.env"), "include=" + dir.file("c.env") + "\nVT_EF_SEQ=a\ninclude=" +
                                          dir.file("c.env") + "\n");
    // c.env sets c, a.env then sets a, and the second include must set c again. If a file counted
    // as open after its end, the second include would be skipped and the value would stay a.
    os_read_env_file(dir.file("a.env").c_str());
    EXPECT_EQ(show(env("VT_EF_SEQ")), show(std::string("c")));
}

TEST(EnvFile, IncludeDepthIsLimitedTo16Files) {
    EnvGuard g;
    vt::TempDir dir;
    // More files than the limit, so that d17 to d20 exist and can be read; their variables stay
    // unset because of the depth alone and not because a file is missing.
    const int files = 20;
    for (int i = 1; i <= files; ++i) {
        g.clear("VT_EF_DEPTH_" + std::to_string(i));
        vt::write_file(dir.file("d" + std::to_string(i)), "VT_EF_DEPTH_" + std::to_string(i) + "=set\ninclude=" +
                                                               dir.file("d" + std::to_string(i + 1)) + "\n");
    }
    os_read_env_file(dir.file("d1").c_str());
    for (int i = 1; i <= files; ++i) {
        auto v = env("VT_EF_DEPTH_" + std::to_string(i));
        // The starting file counts as the first of the 16, so d16 is the last one read and its
        // include of d17 is ignored.
        if (i <= 16)
            EXPECT_EQ(show(v), show(std::string("set"))) << "file " << i;
        else
            EXPECT_EQ(show(v), show(std::nullopt)) << "file " << i;
    }
}

// Only regular files are read: a device that never ends (/dev/zero), a FIFO
// without a writer and a directory are skipped and the file that names them
// goes on.  The reading runs in a child with an alarm, so a reader that
// blocks or never ends fails the test instead of hanging it.
TEST(EnvFile, OnlyRegularFilesAreIncluded) {
    vt::TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    vt::write_file(dir.file("main.env"), "include=/dev/zero\n"
                                         "include=" + dir.file("fifo") + "\n"
                                         "include=" + dir.path() + "\n"
                                         "VT_EF_PAST_SPECIAL=reached\n");
    // The first start reaches the special files through include lines, the other two pass one of
    // them directly as the file to read.
    for (const std::string& start : {dir.file("main.env"), std::string("/dev/zero"), dir.file("fifo")}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // SIGALRM is not caught here, so its default action kills a stuck child, and the
            // parent sees an end by signal instead of an exit.
            alarm(10);
            // Drops an inherited value, which would otherwise make the child report success
            // without any reading.
            unsetenv("VT_EF_PAST_SPECIAL");
            os_read_env_file(start.c_str());
            const char* v = std::getenv("VT_EF_PAST_SPECIAL");
            // _exit skips the exit handlers and stdio buffers that the child got from the test
            // process with fork. Code 3 still means that the reader returned; the variable was
            // just not set.
            _exit(v != nullptr && std::strcmp(v, "reached") == 0 ? 0 : 3);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // waitpid is called without options, so a child that did not exit was ended by a signal,
        // and WTERMSIG in the message is meaningful.
        ASSERT_TRUE(WIFEXITED(st)) << start << ": the reader did not end (signal " << WTERMSIG(st) << ")";
        // Started directly on /dev/zero or the FIFO, the reader must return without setting
        // anything, hence 3; only main.env gets to the line after its includes and gives 0.
        EXPECT_EQ(WEXITSTATUS(st), start == dir.file("main.env") ? 0 : 3) << start;
    }
}

// One file holds at most ENV_FILE_MAX bytes: a file of that size is read,
// a larger one is skipped whole (no variable of it is set).
TEST(EnvFile, FileLargerThanTheBoundIsSkipped) {
    EnvGuard g;
    vt::TempDir dir;
    struct Row {
        const char* name;
        // The largest size is 2 to the power of 40, so the shift in the table starts from an
        // off_t; a 32-bit int could not hold it.
        off_t size;
        bool read;
    } rows[] = {
        {"VT_EF_SIZE_SMALL", 4096, true},
        {"VT_EF_SIZE_AT_BOUND", static_cast<off_t>(ENV_FILE_MAX), true},
        {"VT_EF_SIZE_OVER_BOUND", static_cast<off_t>(ENV_FILE_MAX) + 1, false},
        {"VT_EF_SIZE_HUGE", off_t{1} << 40, false},
    };
    for (const Row& r : rows) {
        g.clear(r.name);
        const std::string path = dir.file(std::string(r.name) + ".env");
        // The assignment is the very first line, so a reader that took in part of a file before
        // looking at its size would set the variable, and the rows over the bound would fail.
        vt::write_file(path, std::string(r.name) + "=set\n");
        // The rest is a hole of NUL bytes, read as empty lines.
        if (truncate(path.c_str(), r.size) != 0) {
            // A refusal is accepted for the other sizes but not for the size at the bound: that
            // row must really run, as it proves the limit is inclusive.
            ASSERT_NE(r.size, static_cast<off_t>(ENV_FILE_MAX)) << "truncate: " << std::strerror(errno);
            continue;  // a file system without room for the huge hole
        }
        os_read_env_file(path.c_str());
        EXPECT_EQ(show(env(r.name)), show(r.read ? std::optional<std::string>("set") : std::nullopt)) << r.name;
    }
}

// ---------------------------------------------------------------------------
// os_load_env.
// ---------------------------------------------------------------------------

// os_load_env finds the installation directory again; the engine is started
// anew afterwards so that the common area holds this process's own one.
class LoadEnv : public testing::Test {
protected:
    // Runs before the test object goes away but after the guards inside the test body have
    // restored VORNPATH, so the engine starts with the caller's own setting.
    void TearDown() override { vt::engine_init(); }
};

TEST_F(LoadEnv, InstallationFileThenTwoDashArguments) {
    EnvGuard g;
    for (const char* v : {"VT_LE_INST", "VT_LE_BOTH", "VT_LE_ARG"})
        g.clear(v);
    vt::TempDir inst;
    // Points the installation at the temporary directory, whose vorn.env is the file expected to
    // be read.
    g.set("VORNPATH", inst.path());
    vt::write_file(inst.file("vorn.env"), "VT_LE_INST=inst\nVT_LE_BOTH=inst\n");
    // The arguments' storage must outlive the variables: the guard declared
    // after it is undone first.
    Args args({"vorn", "--VT_LE_BOTH=arg", "-d=ABC", "--VT_LE_ARG=x y", "-VT_LE_ONE=no"});
    // Locals are destroyed in reverse order: this guard first takes the variables out of the
    // environment, and then args frees the text they pointed to. In the other order the
    // environment would hold dangling pointers for a while.
    EnvGuard after;
    after.clear("VT_LE_BOTH");
    after.clear("VT_LE_ARG");
    after.clear("VT_LE_ONE");
    os_load_env(args.argc(), args.argv());
    EXPECT_EQ(show(env("VT_LE_INST")), show(std::string("inst")));
    // The file and the argument both define this variable; the argument wins.
    EXPECT_EQ(show(env("VT_LE_BOTH")), show(std::string("arg")));
    EXPECT_EQ(show(env("VT_LE_ARG")), show(std::string("x y")));
    // A single dash does not define a variable, even when the rest looks like NAME=value.
    EXPECT_EQ(show(env("VT_LE_ONE")), show(std::nullopt));
    // The environment holds the argument itself, not a copy.
    EXPECT_EQ(std::getenv("VT_LE_BOTH"), args.word(1).data() + std::strlen("--VT_LE_BOTH="));
}

TEST_F(LoadEnv, InstallationBesideTheProgramWithoutVornpath) {
    EnvGuard g;
    // With VORNPATH set, the installation would be taken from there and the place beside the
    // program would not be tried.
    g.clear("VORNPATH");
    g.clear("VT_LE_BESIDE");
    vt::TempDir top;
    ASSERT_EQ(mkdir(top.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(top.file("bin/data").c_str(), 0755), 0);
    vt::write_file(top.file("bin/data/vorn.env"), "VT_LE_BESIDE=found\n");
    // The program file itself is never created; its path in argv[0] is enough to lead to
    // bin/data/vorn.env.
    Args args({top.file("bin/vorn")});
    os_load_env(args.argc(), args.argv());
    EXPECT_EQ(show(env("VT_LE_BESIDE")), show(std::string("found")));
}

// The home directory's file is the one the password database names for the
// real user, whatever HOME says.  The test user exists only inside a private
// mount namespace of a child process, over a bind-mounted copy of
// /etc/passwd; the machine's own file is never touched.
TEST_F(LoadEnv, HomeFileFromThePasswordDatabase) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root for a private mount namespace";

    // The number serves as both user and group id of the test user, so it has to be free in both
    // databases; otherwise the new entry would clash with an existing one.
    uid_t uid = 61000;
    while (getpwuid(uid) != nullptr || getgrgid(uid) != nullptr)
        ++uid;
    vt::TempDir top;
    // The child gives up root before it reads, so other users must be able to pass through this
    // directory and the ones below it.
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    const std::string inst = top.file("inst"), home = top.file("home"), decoy = top.file("decoy");
    // Explicit modes: the engine's umask would keep the test user out.
    for (const std::string& d : {inst, home, decoy}) {
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_EQ(chmod(d.c_str(), 0755), 0);
    }
    // The variables separate the layers: one is set by the installation alone, one also by the
    // home file, and one by both files and an argument. Which value survives shows the order of
    // reading.
    vt::write_file(inst + "/vorn.env", "VT_LE_INST_ONLY=inst\nVT_LE_HOME_OVER=inst\nVT_LE_ALL=inst\n");
    vt::write_file(home + "/vorn.env", "VT_LE_HOME_ONLY=home\nVT_LE_HOME_OVER=home\nVT_LE_ALL=home\n");
    // Nothing but a reader that follows HOME can produce the value decoy.
    vt::write_file(decoy + "/vorn.env", "VT_LE_HOME_ONLY=decoy\n");
    std::string users = vt::read_file("/etc/passwd");
    // Without a closing line feed the new entry would run on into the last existing line and the
    // test user would not be found.
    if (!users.empty() && users.back() != '\n')
        users += '\n';
    users += "vorntest:x:" + std::to_string(uid) + ":" + std::to_string(uid) + ":Vorn test:" + home + ":/bin/sh\n";
    const std::string passwd_copy = top.file("passwd");
    vt::write_file(passwd_copy, users);
    // Explicit modes again, so that the unprivileged child can read these files whatever the umask
    // was when they were written.
    for (const std::string& f : {inst + "/vorn.env", home + "/vorn.env", decoy + "/vorn.env", passwd_copy})
        ASSERT_EQ(chmod(f.c_str(), 0644), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The order is essential: first a mount namespace of its own, then private propagation for
        // the whole tree, and only then the bind mount. Without the private step a shared mount
        // could carry the replaced /etc/passwd back to the machine. Code 77 is turned into a skip
        // by the parent.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(passwd_copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        // Groups go first and the user id last, because a process that has given up root may no
        // longer change its groups. Setting the real, effective and saved ids leaves no way back
        // to root.
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(78);
        // Set in the child only, so the test process needs no guard for these two variables.
        setenv("VORNPATH", inst.c_str(), 1);
        setenv("HOME", decoy.c_str(), 1);
        // Writable arrays, because argv takes char*; static, because the environment will point
        // into a1 after the call.
        static char a0[] = "vorn", a1[] = "--VT_LE_ALL=arg";
        char* argv[] = {a0, a1, nullptr};
        os_load_env(2, argv);
        std::string report;
        // The directory found in the database is reported too, so a failure can be traced either
        // to the replaced /etc/passwd or to the reading of the files.
        const passwd* pw = getpwuid(getuid());
        report += std::string("pw_dir=") + (pw != nullptr ? pw->pw_dir : "(none)") + "\n";
        for (const char* v : {"VT_LE_INST_ONLY", "VT_LE_HOME_ONLY", "VT_LE_HOME_OVER", "VT_LE_ALL"}) {
            const char* s = std::getenv(v);
            report += std::string(v) + "=" + (s != nullptr ? s : "(unset)") + "\n";
        }
        ssize_t w = write(fds[1], report.data(), report.size());
        // A short write counts as failure, so the parent can rely on complete lines when the
        // status is 0.
        _exit(w == static_cast<ssize_t>(report.size()) ? 0 : 79);
    }
    // The parent's copy of the write end must be closed, or the read loop below would never see
    // the end of the data.
    close(fds[1]);
    std::string got;
    char buf[512];
    // The pipe is drained before waitpid, so the child can't be stuck on a full pipe while the
    // parent waits for it.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "a private mount namespace was refused";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "child failed: " << got;

    std::map<std::string, std::string> seen;
    // Splits the report into lines and each line at its first "=", so a value may itself contain
    // one: "VT_LE_ALL=arg" has it at index 9 and gives the key VT_LE_ALL and the value arg. Each
    // line was written with a line feed, so end is found every time.
    for (std::size_t pos = 0; pos < got.size();) {
        std::size_t end = got.find('\n', pos);
        std::string line = got.substr(pos, end - pos);
        std::size_t eq = line.find('=');
        seen[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end + 1;
    }
    EXPECT_EQ(seen["pw_dir"], home);
    EXPECT_EQ(seen["VT_LE_INST_ONLY"], "inst");
    EXPECT_EQ(seen["VT_LE_HOME_ONLY"], "home");  // not the file under HOME
    EXPECT_EQ(seen["VT_LE_HOME_OVER"], "home");  // home overrides the installation
    EXPECT_EQ(seen["VT_LE_ALL"], "arg");         // a two-dash argument overrides both
}

// ---------------------------------------------------------------------------
// Option values and key maps.
// ---------------------------------------------------------------------------

TEST(StuffArg, QuotesUnderscoresCaseAndFill) {
    struct Row {
        const char* what;
        const char* text;
        std::size_t width;
        std::string field;
    };
    const Row rows[] = {
        {"upper-cased, blank-filled", "abc", 5, "ABC  "},
        {"underscore is a blank", "vendor_list", 12, "VENDOR LIST "},
        {"quotes dropped", "\"my_proc\"", 8, "MY PROC "},
        {"cut to the width", "abcdefgh", 3, "ABC"},
        {"quotes do not take room", "\"\"\"ab", 2, "AB"},
        {"empty", "", 4, "    "},
    };
    for (const Row& r : rows) {
        // One byte more than the width serves as a marker. If the "#" survives, the function wrote
        // exactly the width and added no terminator.
        std::string field(r.width + 1, '#');
        ss_stuff_arg(field.data(), r.text, r.width);
        EXPECT_EQ(field, r.field + "#") << r.what;
    }
}

TEST(FindDelim, PositionAndCursor) {
    struct Row {
        const char* text;
        std::size_t pos;     // of the delimiter or of the end
        std::size_t cursor;  // afterwards
    };
    // With a delimiter the cursor ends just behind it: in "a=b=c" the "=" is at 1 and the cursor
    // at 2. Without one, both stop at the terminator, 3 and 3 for "abc". In "ab=" the cursor also
    // comes to the terminator, at 3, but the returned position is 2, and that tells the two cases
    // apart.
    const Row rows[] = {{"a=b=c", 1, 2}, {"abc", 3, 3}, {"", 0, 0}, {"=x", 0, 1}, {"ab=", 2, 3}};
    for (const Row& r : rows) {
        // The call moves cur, so r.text stays untouched as the base for both distances.
        const char* cur = r.text;
        const char* at = ss_find_delim(&cur, '=');
        EXPECT_EQ(static_cast<std::size_t>(at - r.text), r.pos) << r.text;
        EXPECT_EQ(static_cast<std::size_t>(cur - r.text), r.cursor) << r.text;
    }
}

class OptionsTest : public testing::Test {
protected:
    void SetUp() override {
        g_.set("TERM", "xterm");
        g_.clear("VORN_KEYMAP");
        com->detached = 0;
        com->client_fd = 0;
        // Three characters without a terminator: the field has a fixed width, and tests read it
        // with an explicit length.
        std::memcpy(com->user_id, "U01", 3);
    }
    // The parser writes into the common area; a new start keeps those values from reaching later
    // tests.
    void TearDown() override { vt::engine_init(); }

    struct Parsed {
        int result = 0;
        int argc = 0;
        std::vector<std::string> kept;  // after the program name, up to the count
        bool terminated = false;        // argv[count] is null
        // This and the other output fields are plain storage inside the result, so a test can look
        // at them after the argument vector is gone.
        uint8_t invoc[INVOC_SIZE];
        char db[3];
        uint8_t mode = 0;
        char session[8];
        std::string out;  // standard output
    };

    Parsed parse(const std::vector<std::string>& words) {
        std::vector<std::string> all = {"vorn"};
        all.insert(all.end(), words.begin(), words.end());
        Args args(all);
        Parsed p;
        // The outputs are filled with markers first, dots for text and 0xEE for single bytes, so a
        // field the parser left alone can be told from one it wrote.
        std::memset(p.invoc, '.', sizeof p.invoc);
        p.invoc[invoc_rec::ptype] = 0xEE;
        std::memset(p.db, '.', sizeof p.db);
        std::memset(p.session, '.', sizeof p.session);
        p.mode = 0xEE;
        // The parser changes both the count and the vector through their addresses, so it gets
        // local copies and args itself keeps its own count.
        int argc = args.argc();
        char** argv = args.argv();
        testing::internal::CaptureStdout();
        p.result = os_parse_args(&argc, &argv, p.invoc, p.db, &p.mode, p.session);
        p.out = testing::internal::GetCapturedStdout();
        p.argc = argc;
        // Copied into strings now, because args and the characters behind argv are gone when this
        // function returns.
        for (int i = 1; i < argc; ++i)
            p.kept.push_back(argv[i]);
        p.terminated = argv[argc] == nullptr;
        return p;
    }

    // A member, so it is undone after TearDown: the engine's new start there still sees the TERM
    // and VORN_KEYMAP of the test.
    EnvGuard g_;
};

// The brackets keep the boundaries visible: the two words a and b give "[a][b]", while the single
// word "a b" gives "[a b]".
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& w : v)
        s += "[" + w + "]";
    return s;
}

TEST_F(OptionsTest, CaseTable) {
    const std::string untouched_name(30, '.');
    struct Row {
        const char* what;
        std::vector<std::string> args;
        // The defaults from here on describe a start without options, so a row names only what
        // differs. They show that the parser fills session with blanks and sets mode to
        // RUN_SESSION even then, while the program area, type, name and database keep their
        // markers.
        int result = 0;
        std::vector<std::string> kept = {};
        // After a stop, options to the left have taken effect and those to the right have not: "-b
        // -a=ab -k -d=xyz" leaves the mode at RUN_BOOTSTRAP and the database untouched.
        bool stopped = false;  // parsing stopped: the count stays as it was
        std::string ap = "...";
        int ptype = 0xEE;
        std::string name = std::string(30, '.');
        std::string db = "...";
        std::string session = "        ";
        int mode = RUN_SESSION;
        int detached = 0;
        int client_fd = 0;
    };
    // Some rows hold fine distinctions. A type may be shortened, and a short form shared by two
    // types goes to one of them: "i" is input while "inq" is inquiry, and "s" is status while
    // "sub" is subroutine. The server words differ when they don't match exactly: "-fms_server=1"
    // and "-FMS_SERVER" are consumed without choosing the server, whereas "-odbc_serverx" is kept
    // as an unknown argument.
    const std::vector<Row> rows = {
        {.what = "nothing but the program", .args = {}},
        {.what = "plain and unknown arguments are kept",
         .args = {"file1", "-z", "/q=1", "-", "x"},
         .kept = {"file1", "-z", "/q=1", "-", "x"}},
        {.what = "consumed arguments are squeezed out",
         .args = {"-b", "keep1", "--VT_X=1", "-zz", "-k", "keep2"},
         .kept = {"keep1", "-zz", "keep2"},
         .mode = RUN_KEYMAP},
        {.what = "the last of b and k decides", .args = {"-k", "-B"}, .mode = RUN_BOOTSTRAP},
        {.what = "-A=abc", .args = {"-A=abc"}, .result = 1, .ap = "ABC"},
        {.what = "/a=abc", .args = {"/a=abc"}, .result = 1, .ap = "ABC"},
        {.what = "-a=ab stops", .args = {"-b", "-a=ab", "-k", "-d=xyz"}, .stopped = true, .mode = RUN_BOOTSTRAP},
        {.what = "-a=abcd stops", .args = {"-a=abcd", "-d=xyz"}, .stopped = true},
        {.what = "-a without a value stops", .args = {"-a"}, .stopped = true},
        {.what = "-d=xyz", .args = {"-d=xyz", "keep"}, .result = 1, .kept = {"keep"}, .db = "XYZ"},
        {.what = "-d=xy stops", .args = {"-d=xy", "-a=abc"}, .stopped = true},
        {.what = "-p=vendor_list",
         .args = {"-p=vendor_list"},
         .result = 1,
         .name = "VENDOR LIST" + std::string(19, ' ')},
        {.what = "-p cut to 30",
         .args = {"-p=" + std::string(35, 'n')},
         .result = 1,
         .name = std::string(30, 'N')},
        {.what = "t=inq", .args = {"-t=inq"}, .result = 1, .ptype = PT_INQUIRY},
        {.what = "t=INQUIRY", .args = {"-T=INQUIRY"}, .result = 1, .ptype = PT_INQUIRY},
        {.what = "t=input", .args = {"-t=input"}, .result = 1, .ptype = PT_INPUT},
        {.what = "t=i", .args = {"-t=i"}, .result = 1, .ptype = PT_INPUT},
        {.what = "t=sub", .args = {"-t=sub"}, .result = 1, .ptype = PT_SUBROUTINE},
        {.what = "t=st", .args = {"-t=st"}, .result = 1, .ptype = PT_STATUS},
        {.what = "t=s", .args = {"-t=s"}, .result = 1, .ptype = PT_STATUS},
        {.what = "t=action", .args = {"-t=action"}, .result = 1, .ptype = PT_ACTION},
        {.what = "t=job", .args = {"-t=job"}, .result = 1, .ptype = PT_JOB},
        {.what = "t=menu", .args = {"-t=menu"}, .result = 1, .ptype = PT_MENU},
        {.what = "t=output", .args = {"-t=output"}, .result = 1, .ptype = PT_OUTPUT},
        {.what = "t=query", .args = {"-t=query"}, .result = 1, .ptype = PT_QUERY},
        {.what = "t=update", .args = {"-t=update"}, .result = 1, .ptype = PT_UPDATE},
        {.what = "t=x stops", .args = {"-t=x", "-a=abc"}, .stopped = true},
        {.what = "t without a value stops", .args = {"-t"}, .stopped = true},
        {.what = "a whole start-up",
         .args = {"-a=abc", "-t=job", "-p=night_run", "-d=db1"},
         .result = 1,
         .ap = "ABC",
         .ptype = PT_JOB,
         .name = "NIGHT RUN" + std::string(21, ' '),
         .db = "DB1"},
        {.what = "s= names the session and detaches",
         .args = {"-s=my_sess"},
         .result = 1,
         .session = "MY SESS ",
         .detached = 1},
        {.what = "fms_server", .args = {"-fms_server", "k"}, .kept = {"k"}, .mode = RUN_FMS_SERVER, .detached = 1},
        {.what = "/fms_server", .args = {"/fms_server"}, .mode = RUN_FMS_SERVER, .detached = 1},
        {.what = "odbc_server", .args = {"-odbc_server"}, .mode = RUN_ODBC_SERVER},
        {.what = "fms_server must stand alone", .args = {"-fms_server=1", "-f=3"}, .client_fd = 3},
        {.what = "fms_server is lower case only", .args = {"-FMS_SERVER"}},
        {.what = "odbc_server must stand alone", .args = {"-odbc_serverx"}, .kept = {"-odbc_serverx"}},
        {.what = "f= is the client descriptor", .args = {"-f=12"}, .client_fd = 12},
        {.what = "x= replaces it (no connection here)", .args = {"-f=12", "-x=127.0.0.1:4321"}},
        {.what = "-- arguments are consumed", .args = {"--A=1", "/-B=2", "k"}, .kept = {"k"}},
    };
    for (const Row& r : rows) {
        // SetUp runs once for the whole table, so values left in the common area by one row must
        // be reset before the next.
        com->detached = 0;
        com->client_fd = 0;
        Parsed p = parse(r.args);
        // The program name counts as well, hence the 1.
        const int given = 1 + static_cast<int>(r.args.size());
        // The result is 1 in the rows that give a program area, type, name, database or session;
        // options that only choose a mode or a client descriptor leave it at 0.
        EXPECT_EQ(p.result, r.stopped ? 0 : r.result) << r.what;
        // The option it stopped at is kept, for the engine to name it.
        EXPECT_EQ(os_args_stopped() != nullptr, r.stopped) << r.what;
        // After a stop just the count is compared, as the kept list is defined only for a parse
        // that ran to its end.
        if (r.stopped) {
            EXPECT_EQ(p.argc, given) << r.what;
        } else {
            EXPECT_EQ(joined(p.kept), joined(r.kept)) << r.what;
            EXPECT_TRUE(p.terminated) << r.what;
        }
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p.invoc + invoc_rec::ap), 3), r.ap) << r.what;
        EXPECT_EQ(p.invoc[invoc_rec::ptype], r.ptype) << r.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p.invoc + invoc_rec::name), 30), r.name) << r.what;
        EXPECT_EQ(std::string(p.db, 3), r.db) << r.what;
        EXPECT_EQ(std::string(p.session, 8), r.session) << r.what;
        EXPECT_EQ(p.mode, r.mode) << r.what;
        EXPECT_EQ(com->detached, r.detached) << r.what;
        EXPECT_EQ(com->client_fd, r.client_fd) << r.what;
        EXPECT_EQ(p.out, "") << r.what;
        // Nothing around the three fields of the invocation is written.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p.invoc + invoc_rec::ver), 2), "..") << r.what;
        // 36 is the sum of the parts checked above: 2 for ver, 3 for ap, 1 for ptype and 30 for
        // name. The remainder must still consist of dots.
        const std::string rest(reinterpret_cast<char*>(p.invoc + invoc_rec::inv_type), INVOC_SIZE - 36);
        EXPECT_EQ(rest, std::string(INVOC_SIZE - 36, '.')) << r.what;
    }
}

TEST_F(OptionsTest, UsageTextAndMode) {
    Parsed p = parse({"-u", "rest"});
    EXPECT_EQ(p.mode, RUN_USAGE);
    // Unlike a faulty option, "-u" does not stop the parser: it is squeezed out and the rest is
    // kept.
    EXPECT_EQ(joined(p.kept), "[rest]");
    EXPECT_EQ(p.out, vt::read_file(vt::source_path("tests/golden/usage.txt")));
}

// The fields of the common area are blank-filled and need not be terminated, so the length has to
// be given.
std::string field(const char* p, std::size_t n) { return std::string(p, n); }

TEST_F(OptionsTest, TerminalAndKeyMap) {
    {
        Parsed p = parse({});
        // TERM supplies the terminal type and also the default key map name, both filled up to 10
        // characters; the key map's user comes from com->user_id.
        EXPECT_EQ(field(com->term_type, 10), "xterm     ");
        EXPECT_EQ(field(com->keymap_name, 10), "xterm     ");
        EXPECT_EQ(field(com->keymap_user, 3), "U01");
    }
    {
        EnvGuard g;
        // This guard sits on top of the fixture's: when the block ends, TERM is xterm again for
        // the blocks below.
        g.clear("TERM");
        parse({});
        EXPECT_EQ(field(com->term_type, 10), "None      ");
        EXPECT_EQ(field(com->keymap_name, 10), "None      ");
    }
    {
        EnvGuard g;
        g.set("TERM", "a-very-long-terminal");
        parse({});
        // Cut after 10 characters, with no room kept for a terminator.
        EXPECT_EQ(field(com->term_type, 10), "a-very-lon");
    }
    {
        // VORN_KEYMAP is applied, and the variable itself stays whole.
        EnvGuard g;
        g.set("VORN_KEYMAP", "ab:mykeys");
        parse({});
        // The user part is upper-cased and filled to 3, while the name keeps its case. The
        // terminal type still follows TERM.
        EXPECT_EQ(field(com->keymap_user, 3), "AB ");
        EXPECT_EQ(field(com->keymap_name, 10), "mykeys    ");
        EXPECT_EQ(field(com->term_type, 10), "xterm     ");
        EXPECT_EQ(show(env("VORN_KEYMAP")), show(std::string("ab:mykeys")));
        // m= comes after it and wins.
        parse({"-m=xyzw:other_map_long"});
        // VORN_KEYMAP is still set in this block, so both sources compete. "xyzw" is cut to 3
        // characters and the name to 10; its underscores stay, unlike in a value that goes through
        // ss_stuff_arg.
        EXPECT_EQ(field(com->keymap_user, 3), "XYZ");
        EXPECT_EQ(field(com->keymap_name, 10), "other_map_");
    }
    {
        // Without a user part only the name changes; the user id is
        // upper-cased all the same.
        std::memcpy(com->user_id, "u02", 3);
        parse({"-M=plain"});
        EXPECT_EQ(field(com->keymap_user, 3), "U02");
        EXPECT_EQ(field(com->keymap_name, 10), "plain     ");
    }
}

TEST(ParseKeymap, NeverWritesIntoItsText) {
    // An array and not a pointer to a literal, so a stray write would show up in the comparison
    // below instead of being undefined.
    char text[] = "usr:name";
    ss_parse_keymap(text);
    EXPECT_STREQ(text, "usr:name");
    EXPECT_EQ(field(com->keymap_user, 3), "USR");
    EXPECT_EQ(field(com->keymap_name, 10), "name      ");
    // This test has no fixture, so it brings the common area back to its starting state itself.
    vt::engine_init();
}

// ---------------------------------------------------------------------------
// The engine program with options that end it inside the option parser.
// ---------------------------------------------------------------------------

vt::RunResult run_vorn(const std::vector<std::string>& args, const std::string& inst) {
    vt::RunOptions o;
    o.args = args;
    // The callers pass an empty temporary directory, so no environment file of a real installation
    // can influence the run.
    o.env["VORNPATH"] = inst;
    o.env["VORN_KEYMAP"] = std::nullopt;
    return vt::run_program(vt::vorn_bin(), o);
}

TEST(ProgramOptions, UsageTextIsPrintedExactly) {
    vt::TempDir inst;
    vt::RunResult r = run_vorn({"-u"}, inst.path());
    // Showing the usage text counts as an unsuccessful end, although the text goes to standard
    // output.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, vt::read_file(vt::source_path("tests/golden/usage.txt")));
}

TEST(ProgramOptions, FileUtilitiesEndTheProgram) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* err;  // standard error exactly; null: not looked at
    };
    const char* const no_export_name = "vorn: -e needs the name of a data file: -e=<data_file_name>\n";
    const char* const no_import_name = "vorn: -i needs the name of a flat file: -i=<flat_file_name>\n";
    // The converters and the analyser cannot work on a file that does not
    // exist; each ends the program with its failure code (1 for the
    // converters, 0 for the analyser, whose 1 means "the file passed").  A
    // converter without a file name says what is missing and fails.
    const Row rows[] = {
        {"-e as the last argument", {"-e"}, 1, no_export_name},
        {"-i as the last argument", {"-I"}, 1, no_import_name},
        {"-e after other options", {"-b", "-e"}, 1, no_export_name},
        {"-e=file", {"-e=somefile"}, 1, nullptr},
        {"-e with the file as the next argument", {"-e", "somefile"}, 1, nullptr},
        {"-i=file", {"-i=somefile"}, 1, nullptr},
        {"-v=file", {"-v=somefile"}, 0, nullptr},
        {"-an=file", {"-an=somefile"}, 0, nullptr},
    };
    vt::TempDir inst;
    for (const Row& r : rows) {
        vt::RunResult res = run_vorn(r.args, inst.path());
        EXPECT_EQ(res.exit_code, r.exit_code) << r.what << "\n" << res.out << res.err;
        // Whatever these runs have to say must go to standard error, also in the rows that don't
        // check its wording.
        EXPECT_EQ(res.out, "") << r.what;
        if (r.err != nullptr) {
            EXPECT_EQ(res.err, r.err) << r.what;
        }
    }
}

// ---------------------------------------------------------------------------
// $(NAME) expansion.
// ---------------------------------------------------------------------------

class ExpandTest : public testing::Test {
protected:
    void SetUp() override {
        // The slots come to hold NAME=value with the trailing blanks removed, so "U01  " is stored
        // as "uid=U01".
        os_add_to_env(list_, 0, "uid", "U01  ", 5);
        os_add_to_env(list_, 1, "user", "jones     ", 10);
        os_add_to_env(list_, 2, "root", "/data", 5);
        // The value contains a reference to its own name; an expansion that looked at its results
        // again would find itself every time.
        os_add_to_env(list_, 3, "ext", "$(ext)", 6);
    }
    void TearDown() override {
        for (char*& s : list_)
            if (s != nullptr) {
                mm_free(s);
                // The slot is cleared because one test calls TearDown itself and the framework
                // calls it again; a stale pointer would then be freed twice.
                s = nullptr;
            }
    }
    // os_expand gets no count for the list. Slot 5 is never filled in these tests and stays null.
    char* list_[6] = {};
};

TEST_F(ExpandTest, CaseTable) {
    EnvGuard g;
    g.set("VT_EX_ENV", "fromenv");
    // The same name is in the list with the value /data, which lets a row prove that the list is
    // asked first.
    g.set("root", "envroot");
    g.clear("VT_EX_NONE");
    struct Row {
        const char* what;
        std::string text;
        uint16_t room;
        int result;
        // On return this is the length needed including the terminator, even if it did not fit:
        // "jones/xyz" has 9 characters and gives 10 with a room of 5. A reference that can't be
        // resolved gives 0, so result 0 alone does not say which failure it was.
        uint16_t len;      // the length word afterwards
        std::string out;   // what the output starts with (checked when the result is 1)
    };
    // A name in the text may be a prefix of a slot's name, and the first match in slot order wins:
    // "$(u)" finds uid in slot 0, "$(us)" no longer fits uid and finds user in slot 1. The pair
    // with rooms 8 and 7 marks the boundary, since "jones/x" needs 7 characters and a terminator.
    const Row rows[] = {
        {"no reference", "plain text", 64, 1, 11, "plain text"},
        {"trailing blanks cut", "abc   ", 64, 1, 4, "abc"},
        {"a list hit", "$(user)/x", 64, 1, 8, "jones/x"},
        {"a prefix of a slot's name", "$(u)", 64, 1, 4, "U01"},
        {"a longer prefix", "$(us)", 64, 1, 6, "jones"},
        {"the list before the environment", "$(root)", 64, 1, 6, "/data"},
        {"the environment after the list", "a$(VT_EX_ENV)b", 64, 1, 10, "afromenvb"},
        {"several references", "$(root)/$(uid)/$(user)", 64, 1, 16, "/data/U01/jones"},
        {"a value is not expanded again", "f$(ext)", 64, 1, 8, "f$(ext)"},
        {"an exact fit", "$(user)/x", 8, 1, 8, "jones/x"},
        {"one short", "$(user)/x", 7, 0, 8, ""},
        {"does not fit", "$(user)/xyz", 5, 0, 10, ""},
        {"an unknown name", "a$(VT_EX_NONE)b", 64, 0, 0, ""},
        {"a missing )", "a$(user", 64, 0, 0, ""},
        {"a $ that ends the text", "abc$", 64, 0, 0, ""},
        {"a $ before trailing blanks", "abc$   ", 64, 0, 0, ""},
    };
    for (const Row& r : rows) {
        // Larger than the largest room of 64, so at least 16 marker bytes follow it in every row.
        char out[80];
        std::memset(out, '#', sizeof out);
        uint16_t len = r.room;
        int res = os_expand(out, r.text.data(), &len, r.text.size(), list_);
        EXPECT_EQ(res, r.result) << r.what;
        EXPECT_EQ(len, r.len) << r.what;
        if (r.result == 1) {
            EXPECT_STREQ(out, r.out.c_str()) << r.what;
        }
        // Nothing is written beyond the room.
        for (std::size_t i = r.room; i < sizeof out; ++i)
            ASSERT_EQ(out[i], '#') << r.what << " at " << i;
    }
}

TEST_F(ExpandTest, WhatFitsOfAResultTooLong) {
    char out[16];
    std::memset(out, '#', sizeof out);
    const std::string text = "$(user)/xyz";
    // After "jones" one byte of the room is left. It stays "#": the piece "/xyz" is not split to
    // fill it, and no terminator is written on failure.
    uint16_t len = 6;
    EXPECT_EQ(os_expand(out, text.data(), &len, text.size(), list_), 0);
    EXPECT_EQ(len, 10);
    // "jones" fitted; "/xyz" did not, and nothing after it was written.
    EXPECT_EQ(std::string(out, 7), "jones##");
}

TEST_F(ExpandTest, TextNeedNotBeTerminated) {
    const char text[] = "$(uid)XYZ";  // only the first 6 characters count
    char out[16];
    uint16_t len = sizeof out;
    EXPECT_EQ(os_expand(out, text, &len, 6, list_), 1);
    EXPECT_STREQ(out, "U01");
}

TEST_F(ExpandTest, WorkingBufferGrowsAndSurvivesANewStart) {
    // The sizes go up, down and up again, so the working buffer must serve a shorter text after a
    // longer one and then grow once more.
    for (std::size_t n : {10u, 300u, 40u, 2000u}) {
        std::string text = std::string(n, 'a') + "$(uid)";
        // "$(uid)" becomes 3 characters, so n + 4 bytes are needed including the terminator; n +
        // 16 is ample and, at 2016, still fits the 16-bit length.
        std::vector<char> out(n + 16);
        uint16_t len = static_cast<uint16_t>(out.size());
        ASSERT_EQ(os_expand(out.data(), text.data(), &len, text.size(), list_), 1) << n;
        EXPECT_EQ(std::string(out.data()), std::string(n, 'a') + "U01") << n;
    }
    // A new start of the engine releases every pool, the working buffer's
    // with them; the next expansion takes a new one.
    TearDown();
    // TearDown comes before this call so that the list's blocks are freed while their pool still
    // exists. SetUp then fills the list from the new pools, and those blocks are freed when the
    // framework runs TearDown.
    vt::engine_init();
    SetUp();
    const std::string text = "$(user)";
    char out[16];
    uint16_t len = sizeof out;
    EXPECT_EQ(os_expand(out, text.data(), &len, text.size(), list_), 1);
    EXPECT_STREQ(out, "jones");
}

TEST_F(ExpandTest, ListSlotsAreTrimmedAndReused) {
    EXPECT_STREQ(list_[0], "uid=U01");
    EXPECT_STREQ(list_[1], "user=jones");
    // Kept in order to tell by address whether the slot's block was reused or replaced.
    char* before = list_[1];
    os_add_to_env(list_, 1, "user", "b", 1);  // fits in the slot's block
    EXPECT_EQ(list_[1], before);
    EXPECT_STREQ(list_[1], "user=b");
    const std::string longer(100, 'L');
    // "user=" and 100 characters exceed the block that held "user=jones", so the slot must move to
    // a new one.
    os_add_to_env(list_, 1, "user", longer.data(), longer.size());
    EXPECT_EQ(std::string(list_[1]), "user=" + longer);
    EXPECT_TRUE(mm_is_live(list_[1]));
    EXPECT_FALSE(mm_is_live(before));  // the smaller block was given back
    // A value of nothing but blanks is trimmed to an empty one; the slot still exists with its
    // name and "=".
    os_add_to_env(list_, 4, "blank", "    ", 4);
    EXPECT_STREQ(list_[4], "blank=");
}

}  // namespace
