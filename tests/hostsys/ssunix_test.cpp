// Host start-up, identity and engine time.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/com.h"
#include "hostsys/ss.h"
#include "tests/support/test_support.h"

namespace {

// The result depends on the zone loaded at the moment of the call, so tests choose their zone
// first.
vorn_time convert(time_t secs, long usec) {
    struct timeval tv;
    tv.tv_sec = secs;
    tv.tv_usec = usec;
    vorn_time t;
    ss_convert_systime(&t, &tv);
    return t;
}

// Gives each test its own time zone and puts the former one back afterwards, so that the order of
// tests does not matter.
class ZoneTest : public testing::Test {
protected:
    void use_zone(const char* tz) {
        env_.emplace("TZ", tz);
        tzset();
    }
    void TearDown() override {
        // TZ has to be restored before tzset, which loads whatever the variable holds at that
        // moment.
        env_.reset();
        tzset();
    }
    std::optional<vt::ScopedEnv> env_;
};

TEST_F(ZoneTest, EpochAndMidnightInUtc) {
    use_zone("UTC0");
    vorn_time t = convert(0, 0);
    EXPECT_EQ(t.day, DAY_1970);
    EXPECT_EQ(t.hund, 0u);
    // The last microsecond of the day is cut down to hundredths, not rounded: 86399.999999 seconds
    // give 8639999. Rounding up would reach 8640000, which is already the next day.
    t = convert(86400 - 1, 999999);
    EXPECT_EQ(t.day, DAY_1970);
    EXPECT_EQ(t.hund, HUNDREDTHS_PER_DAY - 1);
    t = convert(86400, 0);
    EXPECT_EQ(t.day, DAY_1970 + 1);
    EXPECT_EQ(t.hund, 0u);
    // 9 July 2001 14:30:05.07 UTC.
    t = convert(994689005, 70000);
    EXPECT_EQ(t.day, 730671u);
    // 994689005 seconds are 11512 full days and 52205 seconds, which is 14:30:05. With 70000
    // microseconds as 7 hundredths the value is 5220507.
    EXPECT_EQ(t.hund, ((14u * 60 + 30) * 60 + 5) * 100 + 7);
}

TEST_F(ZoneTest, CorrectionFollowsDaylightSavingPerInstant) {
    // Central European time: +1 hour in winter, +2 hours in summer.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Both instants are 12:00 UTC, yet give 13:00 and 14:00, so the offset has to be found for
    // each instant and not once for the process.
    vorn_time winter = convert(1736942400, 0);  // 2025-01-15 12:00 UTC
    vorn_time summer = convert(1752580800, 0);  // 2025-07-15 12:00 UTC
    EXPECT_EQ(winter.hund, 13u * 3600 * 100);
    EXPECT_EQ(summer.hund, 14u * 3600 * 100);
    // Local midnight gives hundredths 0 and the new day's number.
    vorn_time midnight = convert(1752530400, 0);  // 2025-07-14 22:00 UTC = 15 July 00:00 local
    // 22:00 plus two hours is 24:00, which must carry into the next day as hundredth 0.
    EXPECT_EQ(midnight.hund, 0u);
    EXPECT_EQ(midnight.day, summer.day);
}

TEST(ProgramPath, FindsTheProgramAndTheInstallation) {
    vt::TempDir dir;
    std::string bin = dir.file("bin");
    mkdir(bin.c_str(), 0755);
    vt::write_file(bin + "/prog", "");
    chmod((bin + "/prog").c_str(), 0755);
    // chdir below moves the whole test process, so the starting directory is kept and restored at
    // the end.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);

    vt::ScopedEnv nopath("VORNPATH", std::nullopt);
    // The lengths 5 and 7 are there to be overwritten; both must come back as 0.
    len_buf aux{5, nullptr}, inst{}, second{7, nullptr};
    {
        // The first directory does not exist, so the search has to go on to the second.
        vt::ScopedEnv path("PATH", "/nonexistent:" + bin);
        ss_bob_path("prog", &aux, &inst, &second);
        EXPECT_EQ(std::string(ss_prog_path()), bin + "/prog");
        // Without VORNPATH the installation is the program's path with its last part replaced by
        // "data".
        EXPECT_EQ(std::string(inst.text, inst.len), bin + "/data");
        EXPECT_EQ(aux.len, 0);
        EXPECT_EQ(second.len, 0);
    }
    ss_bob_path("/opt/vorn/bin/vorn", &aux, &inst, nullptr);
    EXPECT_EQ(std::string(ss_prog_path()), "/opt/vorn/bin/vorn");
    EXPECT_EQ(std::string(inst.text, inst.len), "/opt/vorn/bin/data");

    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // A relative name is completed with the current directory, and a leading "./" does not show in
    // the result.
    ss_bob_path("./bin/prog", &aux, &inst, nullptr);
    EXPECT_EQ(std::string(ss_prog_path()), dir.path() + "/bin/prog");
    ss_bob_path("bin/prog", &aux, &inst, nullptr);
    EXPECT_EQ(std::string(ss_prog_path()), dir.path() + "/bin/prog");
    {
        // When set, VORNPATH is taken as the installation as it stands, in place of the derived
        // path.
        vt::ScopedEnv vp("VORNPATH", "/srv/vorn");
        ss_bob_path("bin/prog", &aux, &inst, nullptr);
        EXPECT_EQ(std::string(inst.text, inst.len), "/srv/vorn");
    }
    ASSERT_EQ(chdir(cwd), 0);
    vt::engine_init();
}

TEST(Identity, InfoTexts) {
    // The number selects the text: 10 the program path, 11 the process id, 12 how the engine runs.
    // Each result is read before the next call, because a later call may change it.
    len_buf* r = ss_info(11);
    EXPECT_EQ(std::string(r->text, r->len), std::to_string(getpid()));
    uint8_t saved = com->detached;
    com->detached = 1;
    r = ss_info(12);
    EXPECT_EQ(std::string(r->text, r->len), "background");
    com->detached = saved;
    r = ss_info(10);
    EXPECT_EQ(std::string(r->text, r->len), std::string(ss_prog_path()));
    // Another type leaves the result as it was.
    len_buf* same = ss_info(99);
    EXPECT_EQ(std::string(same->text, same->len), std::string(ss_prog_path()));
    len_buf uid{};
    ss_uid(&uid);
    ASSERT_NE(uid.text, nullptr);
    EXPECT_GT(uid.len, 0);
}

TEST(Identity, FilesAreNeverWritableByOthers) {
    // The mask can only be read by setting it, so it is put back at once. 027 takes write from the
    // group and everything from others: 0666 becomes 0640.
    mode_t m = umask(0);
    umask(m);
    EXPECT_EQ(m, 027u);
}

// Log and trace files: a new file is created 0600; an existing one is
// taken (appended to, or emptied) only when it is a regular file of the
// engine's own user with one link.  Anything else is refused untouched: a
// hard link to another file, a FIFO (whose open would wait for a reader), a
// device, a directory, a symbolic link, a file of another user.  Each open
// runs in a child with an alarm, so an open that waits fails the row.
TEST(PrivateFiles, OnlyTheEnginesOwnPlainFileIsReused) {
    vt::TempDir dir;
    const std::string old_text = "kept line\n";
    struct Row {
        const char* name;
        std::string path;
        bool append;
        bool opened;
        const char* after;  // the file's text afterwards; null: not a plain file to read
    };
    // Creates the file while the table is being built, so it exists before the links to it are
    // made below.
    auto plain = [&](const std::string& n) {
        vt::write_file(dir.file(n), old_text);
        return dir.file(n);
    };
    std::vector<Row> rows = {
        {"new file", dir.file("new.log"), true, true, "written\n"},
        {"own file appended", plain("own-append.log"), true, true, "kept line\nwritten\n"},
        {"own file emptied", plain("own-trunc.log"), false, true, "written\n"},
        {"second link appended", plain("linked-a.log"), true, false, "kept line\n"},
        {"second link emptied", plain("linked-t.log"), false, false, "kept line\n"},
        {"fifo", dir.file("fifo"), true, false, nullptr},
        {"device", "/dev/null", true, false, nullptr},
        {"directory", dir.path(), true, false, nullptr},
        {"symbolic link", dir.file("sym.log"), false, false, nullptr},
    };
    // A second name raises the link count to 2, which is what makes the file unacceptable.
    ASSERT_EQ(link(dir.file("linked-a.log").c_str(), dir.file("other-a.log").c_str()), 0);
    ASSERT_EQ(link(dir.file("linked-t.log").c_str(), dir.file("other-t.log").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(plain("target.log").c_str(), dir.file("sym.log").c_str()), 0);
    // Only root may give a file away, so these rows are added only when that is possible.
    if (geteuid() == 0) {
        const std::string theirs = plain("theirs.log");
        if (chown(theirs.c_str(), 65534, 65534) == 0) {
            rows.push_back({"another user's file appended", theirs, true, false, "kept line\n"});
            rows.push_back({"another user's file emptied", theirs, false, false, "kept line\n"});
        }
    }
    for (const Row& r : rows) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // If the open waits, the alarm's signal kills the child, and the check for a normal
            // exit fails.
            alarm(5);
            FILE* f = ss_open_private(r.path.c_str(), r.append);
            if (f == nullptr)
                _exit(2);
            std::fputs("written\n", f);
            // Code 0 means opened and written, 2 refused, 3 a failed close. fclose writes the text
            // out, since _exit flushes nothing.
            _exit(std::fclose(f) == 0 ? 0 : 3);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << r.name << ": the open did not end (signal " << WTERMSIG(st) << ")";
        EXPECT_EQ(WEXITSTATUS(st), r.opened ? 0 : 2) << r.name;
        if (r.after != nullptr) {
            EXPECT_EQ(vt::read_file(r.path), r.after) << r.name;
        }
    }
    // The symbolic link row must not have emptied or changed the file behind the link.
    EXPECT_EQ(vt::read_file(dir.file("target.log")), old_text);
    struct stat st;
    ASSERT_EQ(stat(dir.file("new.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Identity, PathTypeNames) {
    // The position is the path type's number; the first and last entries have no name.
    const char* names[] = {"", "Data", "Struct", "Em", "Dbg", "Portdata", "Print", "Sess", "Newdata", "Resource", ""};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(std::string(path_types[i].text, path_types[i].len), names[i]) << i;
    }
}

}  // namespace
