// Remote files: a client engine (this test process) and a server engine
// (a process forked from it that plays the daemon's part and then serves
// the connection with netio_serve) over 127.0.0.1.  One table of record
// operations runs against the remote file and against the same native
// file opened locally, and both must give the same results; holds taken
// through the server are seen by a second client process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/fm.h"
#include "files/fmproc.h"
#include "files/macros.h"
#include "files/netio.h"
#include "foundation/bytes.h"
#include "foundation/com.h"
#include "foundation/ut.h"
#include "present/tmnet.h"
#include "process/pidict.h"
#include "tests/files/native_fixture.h"
#include "tests/support/test_support.h"

void fd_cache_reset();

namespace {

constexpr uint16_t REC = 24;

struct Desc {
    fdb f;
    kdb k[2];
    sdb s[2];
    Desc() {
        init_sdb_func(&s[0], 1, 0, 4, 1, '+');
        init_sdb_func(&s[1], 2, 4, 4, 1, '+');
        INIT_KDB(&k[0], 0, '+', 0, &s[0], 1);
        INIT_KDB(&k[1], 1, '+', KF_DUPS, &s[1], 1);
        INIT_FDB(&f, FDB_KIND_DISK, REC, 0, k, 2);
        INIT_FILE_ID(&f, "XYZ", "ABC", "01", "CUSTOMER", 1);
    }
};

std::string rec(const std::string& k0, const std::string& k1, const std::string& data = "") {
    std::string r = k0 + k1 + data;
    r.resize(REC, ' ');
    return r;
}

// A listener on 127.0.0.1 that answers each login as the daemon would and
// hands the connection to a server engine of its own installation.
class FileServer {
public:
    // record: a directory that gets each login record received, one file
    // a connection (empty: none kept).
    explicit FileServer(const std::string& install, const std::string& record = "") {
        lsock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lsock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(lsock_, 8);
        socklen_t n = sizeof a;
        ::getsockname(lsock_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("VORNPATH", install.c_str(), 1);
            ::unsetenv("VORN_DATA_SERVER");
            for (;;) {
                const int c = ::accept(lsock_, nullptr, nullptr);
                if (c < 0)
                    continue;
                if (::fork() == 0) {
                    ::close(lsock_);
                    uint8_t login[tmnet_login::size];
                    std::size_t got = 0;
                    while (got < sizeof login) {
                        ssize_t r = ::read(c, login + got, sizeof login - got);
                        if (r <= 0)
                            ::_exit(2);
                        got += static_cast<std::size_t>(r);
                    }
                    if (!record.empty())
                        vt::write_file(record + "/login." + std::to_string(::getpid()),
                                       std::string(reinterpret_cast<char*>(login), sizeof login));
                    const bool fms = std::memcmp(login + 74, "-fms_server", 12) == 0;
                    const uint8_t answer[2] = {0, static_cast<uint8_t>(fms ? 1 : 0)};
                    if (::write(c, answer, 2) != 2 || !fms)
                        ::_exit(3);
                    fd_cache_reset();
                    vt::engine_init();
                    ::_exit(netio_serve(c) == 1 ? 0 : 4);
                }
                ::close(c);
            }
        }
        ::close(lsock_);
    }
    ~FileServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int lsock_ = -1;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// One row: an operation on the file and the result it gave.
struct Op {
    const char* name;
    std::function<std::string(arb*, std::vector<uint8_t>&)> run;
};

std::string result(int ok, const arb* a, const std::vector<uint8_t>& buf, std::size_t n = REC) {
    std::string r = std::to_string(ok) + " " + std::to_string(a->status);
    if (ok)
        r += " [" + std::string(reinterpret_cast<const char*>(buf.data()), n) + "]";
    return r;
}

int do_write(arb* a, std::vector<uint8_t>& b, const std::string& r) {
    std::memcpy(b.data(), r.data(), r.size());
    a->rec = b.data();
    a->flags = 0;
    return fm_write(a);
}

int do_read(arb* a, std::vector<uint8_t>& b, uint8_t key, const std::string& r, uint32_t flags) {
    std::memcpy(b.data(), r.data(), r.size());
    a->rec = b.data();
    a->key_no = key;
    a->key_end = nullptr;
    a->flags = flags;
    return fm_read(a);
}

std::string walk(arb* a, std::vector<uint8_t>& b, uint8_t key) {
    a->rec = b.data();
    a->key_no = key;
    a->flags = AF_FIRST;
    std::string out;
    if (!fm_start(a))
        return "start " + std::to_string(a->status);
    a->flags = 0;
    while (fm_rdnxt(a)) {
        out += std::string(reinterpret_cast<const char*>(b.data()), 4) + ",";
        a->flags = 0;
    }
    return out + " end " + std::to_string(a->status);
}

const std::vector<Op>& ops() {
    static const std::vector<Op> table = {
        {"write three", [](arb* a, std::vector<uint8_t>& b) {
             std::string r;
             for (const char* k : {"CCCC", "AAAA", "BBBB"})
                 r += std::to_string(do_write(a, b, rec(k, k[0] == 'A' ? "dup2" : "dup1", "data"))) + " ";
             return r + std::to_string(a->status);
         }},
        {"duplicate primary key", [](arb* a, std::vector<uint8_t>& b) {
             return result(do_write(a, b, rec("AAAA", "zzzz")), a, b);
         }},
        {"read exact", [](arb* a, std::vector<uint8_t>& b) {
             return result(do_read(a, b, 0, rec("BBBB", ""), AF_EXACT), a, b);
         }},
        {"read missing", [](arb* a, std::vector<uint8_t>& b) {
             return result(do_read(a, b, 0, rec("QQQQ", ""), AF_EXACT), a, b);
         }},
        {"read first on key 1", [](arb* a, std::vector<uint8_t>& b) {
             return result(do_read(a, b, 1, rec("", ""), AF_FIRST), a, b);
         }},
        {"explicit key", [](arb* a, std::vector<uint8_t>& b) {
             static uint8_t key[4] = {'C', 'C', 'C', 'C'};
             a->key = key;
             a->key_len = 4;
             return result(do_read(a, b, 0, rec("", ""), AF_EXPLICIT_KEY | AF_EXACT), a, b);
         }},
        {"walk key 0", [](arb* a, std::vector<uint8_t>& b) { return walk(a, b, 0); }},
        {"walk key 1", [](arb* a, std::vector<uint8_t>& b) { return walk(a, b, 1); }},
        {"rewrite", [](arb* a, std::vector<uint8_t>& b) {
             do_read(a, b, 0, rec("BBBB", ""), AF_EXACT | AF_HOLD);
             std::string r = rec("BBBB", "dup0", "changed");
             std::memcpy(b.data(), r.data(), r.size());
             a->flags = 0;
             const int ok = fm_rewrite(a);
             return result(ok, a, b) + " then " + walk(a, b, 1);
         }},
        {"read by record id", [](arb* a, std::vector<uint8_t>& b) {
             do_read(a, b, 0, rec("CCCC", ""), AF_EXACT);
             std::memset(b.data(), ' ', REC);
             return result(do_read(a, b, 0, rec("", ""), AF_BY_RECID), a, b);
         }},
        {"delete", [](arb* a, std::vector<uint8_t>& b) {
             do_read(a, b, 0, rec("AAAA", ""), AF_EXACT | AF_HOLD);
             a->flags = 0;
             const int ok = fm_del(a);
             return std::to_string(ok) + " " + std::to_string(a->status) + " then " + walk(a, b, 0);
         }},
        {"release without hold", [](arb* a, std::vector<uint8_t>&) {
             a->flags = 0;
             const int ok = fm_release(a);
             return std::to_string(ok);
         }},
    };
    return table;
}

class Remote : public testing::Test {
protected:
    void SetUp() override { fd_cache_reset(); }
    void TearDown() override {
        ::unsetenv("VORN_DATA_SERVER");
        tmnet.headers = 0;
        vt::engine_init();
        fd_cache_reset();
    }

    // Makes the local installation from installation texts (name, text),
    // written into `src`, and starts the engine without a data server
    // (VORNPATH naming the local installation is the caller's).
    void install_local(vt::TempDir& src, const std::vector<std::pair<std::string, std::string>>& texts) {
        vt::RunOptions o;
        o.args.push_back(local_dir.path());
        for (const auto& [name, text] : texts) {
            vt::write_file(src.file(name), text);
            o.args.push_back(src.file(name));
        }
        vt::RunResult r = vt::run_program(std::string(VORN_BIN_DIR) + "/vorn-load", o);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ::unsetenv("VORN_DATA_SERVER");
        vt::engine_init();
        com->detached = 1;
    }

    // Runs the table on CUSTOMER of the installation in use; the results.
    std::vector<std::string> run_table() {
        std::vector<std::string> out;
        Desc d;
        if (FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15) != 1) {
            ADD_FAILURE() << "create: " << d.f.status;
            return out;
        }
        arb* a = d.f.req;
        std::vector<uint8_t> b(256, ' ');
        for (const Op& op : ops())
            out.push_back(std::string(op.name) + ": " + op.run(a, b));
        FM_CLOSE(a, 0);
        return out;
    }

    void use_remote(const FileServer& s) {
        ::setenv("VORN_DATA_SERVER", s.address().c_str(), 1);
        vt::engine_init();
        com->detached = 1;
    }

    vt::TempDir server_dir, local_dir;
};

TEST_F(Remote, OneTableGivesTheSameResultsRemoteAndLocal) {
    FileServer server(server_dir.path());
    std::vector<std::string> remote, local;
    {
        use_remote(server);
        remote = run_table();
    }
    {
        vt::ScopedEnv p("VORNPATH", local_dir.path());
        ::unsetenv("VORN_DATA_SERVER");
        vt::engine_init();
        com->detached = 1;
        local = run_table();
    }
    ASSERT_EQ(remote.size(), ops().size());
    for (std::size_t i = 0; i < remote.size(); ++i)
        EXPECT_EQ(remote[i], local[i]) << "row " << ops()[i].name;
    // The rows did real work: the key order and the end-of-file status.
    EXPECT_EQ(remote[6], "walk key 0: AAAA,BBBB,CCCC, end 200360");
    EXPECT_EQ(remote[1].substr(0, 27), "duplicate primary key: 0 20");
    // The remote file is a native file of the server's installation, and
    // the client made nothing of its own.
    EXPECT_TRUE(vt::file_exists(server_dir.path() + "/XYZ/ABC/Data/CUSTOMER.dat"));
    EXPECT_FALSE(vt::file_exists(server_dir.path() + "/127.0.0.1:" + std::to_string(server.port())));
}

// The same table with every message after the handshake behind its
// length prefix.
TEST_F(Remote, LengthPrefixesChangeNoResult) {
    std::vector<std::string> plain, prefixed;
    {
        vt::ScopedEnv p("VORNPATH", local_dir.path());
        ::unsetenv("VORN_DATA_SERVER");
        vt::engine_init();
        com->detached = 1;
        plain = run_table();
    }
    vt::ScopedEnv o("VORN_NET_OPTIONS", "0x1");
    FileServer server(server_dir.path());
    use_remote(server);
    prefixed = run_table();
    EXPECT_EQ(prefixed, plain);
}

// A second request attached to a remote request reads on its own cursor;
// closing the file makes the server forget both handles.
TEST_F(Remote, AnAttachedRequestHasItsOwnCursor) {
    FileServer server(server_dir.path());
    use_remote(server);
    Desc d;
    ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
    arb* a = d.f.req;
    std::vector<uint8_t> b(256, ' '), b2(256, ' ');
    for (const char* k : {"AAAA", "BBBB", "CCCC"})
        ASSERT_EQ(do_write(a, b, rec(k, "dup1")), 1) << a->status;
    fm_attach_desc desc = fm_fad;
    arb* second = FM_ATTACH(a, &desc, com->sess_scope);
    ASSERT_NE(second, nullptr) << a->status;
    ASSERT_EQ(do_read(a, b, 0, rec("AAAA", ""), AF_EXACT), 1) << a->status;
    ASSERT_EQ(do_read(second, b2, 0, rec("CCCC", ""), AF_EXACT), 1) << second->status;
    a->flags = 0;
    ASSERT_EQ(fm_rdnxt(a), 1) << a->status;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 4), "BBBB");
    second->flags = 0;
    EXPECT_EQ(fm_rdnxt(second), 0);
    EXPECT_EQ(second->status, uint32_t{FM_ST_NO_RECORD});
    EXPECT_EQ(fm_detach(second), 1) << second->status;
    FM_CLOSE(a, 0);
}

// The client's log has its operation lines; the server's log, named by
// VORN_NETIO_SERVER on the server, follows the mask the client sent.
TEST_F(Remote, LogsOfBothSides) {
    const std::string slog = server_dir.file("server.log"), clog = server_dir.file("client.log");
    {
        vt::ScopedEnv s("VORN_NETIO_SERVER", slog);
        FileServer server(server_dir.path());
        vt::ScopedEnv c("VORN_NETIO_LOG", clog);
        vt::ScopedEnv m("VORN_NETIO_CODE", "0x3");
        use_remote(server);
        Desc d;
        ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
        std::vector<uint8_t> b(256, ' ');
        ASSERT_EQ(do_write(d.f.req, b, rec("LOGS", "dup1")), 1);
        FM_CLOSE(d.f.req, 0);
    }
    const std::string c = vt::read_file(clog), s = vt::read_file(slog);
    EXPECT_NE(c.find("net_open( "), std::string::npos) << c;
    EXPECT_NE(c.find(" - net_write( "), std::string::npos) << c;
    EXPECT_EQ(c.find("recv_msg("), std::string::npos) << "class 8 is not in the mask 0x3:\n" << c;
    EXPECT_NE(s.find("netio_serve() called\n"), std::string::npos) << s;
    EXPECT_NE(s.find("got function 7\n"), std::string::npos) << s;
    EXPECT_NE(s.find("got fdb - CUSTOMER\n"), std::string::npos) << s;
    struct stat st{};
    ASSERT_EQ(::stat(slog.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every remote file of one server address goes over one connection; a
// file of another address opens a second one.  With VORN_DATA_SERVER set
// and VORN_UID unset the login carries an empty user id and password.
TEST_F(Remote, OneConnectionPerServerAndTheLoginRecord) {
    vt::TempDir logins, other_dir;
    FileServer server(server_dir.path(), logins.path());
    ::unsetenv("VORN_UID");
    use_remote(server);
    Desc a, b;
    std::memcpy(b.f.name, "SUPPLIER", 8);
    ASSERT_EQ(FM_CREATE(&a.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << a.f.status;
    ASSERT_EQ(FM_CREATE(&b.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << b.f.status;
    auto count = [&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(logins.path()))
            n += e.path().filename().string().rfind("login.", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count(), 1u);
    EXPECT_TRUE(vt::file_exists(server_dir.path() + "/XYZ/ABC/Data/SUPPLIER.dat"));
    std::string login;
    for (const auto& e : std::filesystem::directory_iterator(logins.path()))
        login = vt::read_file(e.path().string());
    ASSERT_EQ(login.size(), tmnet_login::size);
    EXPECT_EQ(login.substr(0, 73), std::string(73, '\0'));
    EXPECT_EQ(login.substr(74, 12), std::string("-fms_server\0", 12));
    EXPECT_EQ(login[330], 4);
    FM_CLOSE(a.f.req, 0);
    FM_CLOSE(b.f.req, 0);

    // A second server: its own connection, with the user id and password
    // of VORN_UID.
    vt::TempDir logins2;
    FileServer second(other_dir.path(), logins2.path());
    vt::ScopedEnv uid("VORN_UID", "someone:secret  ");
    use_remote(second);
    Desc c;
    ASSERT_EQ(FM_CREATE(&c.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << c.f.status;
    FM_CLOSE(c.f.req, 0);
    std::string l2;
    for (const auto& e : std::filesystem::directory_iterator(logins2.path()))
        l2 = vt::read_file(e.path().string());
    ASSERT_EQ(l2.size(), tmnet_login::size);
    EXPECT_EQ(l2.substr(0, 8), std::string("someone\0", 8));
    EXPECT_EQ(l2.substr(21, 7), std::string("secret\0", 7));
}

// Remote files chosen by the system directory and by an FMS group: the
// entry's FMS path gives the address with the user id and password, the
// group's FMS path gives the address of the files whose entry names it.
TEST_F(Remote, ChosenByTheDirectoryAndByAGroup) {
    vt::TempDir logins, src;
    FileServer server(server_dir.path(), logins.path());
    const std::string port = std::to_string(server.port());
    const std::string sysdir = "file SYSDIR\n"
                               "record\nap 0SA\nname SYSDFLT\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                               "record\nap 0SA\nname APPL\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                               "record\nap 0SA\nname DATABASE\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                               "record\ndb XYZ\nap ABC\nname CUSTOMER\nfms_no 7\nverify 0\n"
                               "fms_path \"vtuser:pw9@127.0.0.1:" + port + "\"\nstamp_date 5\nstamp_time 6\n"
                               "record\ndb XYZ\nap ABC\nname SUPPLIER\nfms_no 7\ngroup REMOTES\nverify 0\n"
                               "stamp_date 5\nstamp_time 6\n";
    const std::string sysdflt = "file SYSDFLT\nrecord\nname REMOTES\nfms_no 7\nverify 0\n"
                                "fms_path \"grpuser:pw8@127.0.0.1:" + port + "\"\n";
    const std::string database = "file DATABASE\nrecord\ndb XYZ\nap ABC\nver 01\n";
    const std::string appl = "file APPL\nrecord\nap ABC\nver 01\n";
    vt::ScopedEnv p("VORNPATH", local_dir.path());
    install_local(src, {{"SYSDIR.rec", sysdir}, {"SYSDFLT.rec", sysdflt}, {"DATABASE.rec", database},
                        {"APPL.rec", appl}});
    Desc a, b;
    std::memcpy(b.f.name, "SUPPLIER", 8);
    for (Desc* d : {&a, &b}) {
        d->f.stamp[0] = 5;
        d->f.stamp[1] = 6;
        ASSERT_EQ(FM_CREATE(&d->f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_STRUCT, 15, 15), 1)
            << std::string(d->f.name, 8) << ": " << d->f.status;
        EXPECT_EQ(fm_cur_pfb(d->f.req)->fs_type, FS_REMOTE);
    }
    EXPECT_TRUE(vt::file_exists(server_dir.path() + "/XYZ/ABC/Data/CUSTOMER.dat"));
    EXPECT_TRUE(vt::file_exists(server_dir.path() + "/XYZ/ABC/Data/SUPPLIER.dat"));
    EXPECT_FALSE(vt::file_exists(local_dir.path() + "/XYZ/ABC/Data/CUSTOMER.dat"));
    // One address, one connection: the login of the file opened first.
    std::vector<std::string> seen;
    for (const auto& e : std::filesystem::directory_iterator(logins.path()))
        seen.push_back(vt::read_file(e.path().string()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].substr(0, 7), std::string("vtuser\0", 7));
    EXPECT_EQ(seen[0].substr(21, 4), std::string("pw9\0", 4));
    FM_CLOSE(a.f.req, 0);
    FM_CLOSE(b.f.req, 0);
}

// The session user's identity for a file's FMS group (a PASSWD record of
// the group) gives the user name on the server and the password, over the
// credentials of the group's and the entry's addresses.
TEST_F(Remote, TheGroupIdentityGivesTheLogin) {
    vt::TempDir logins, src;
    FileServer server(server_dir.path(), logins.path());
    const std::string port = std::to_string(server.port());
    const std::string pw = vt::scrambled_password_text("   ", "idpw7");
    const std::string sysdir = "file SYSDIR\n"
                               "record\nap 0SA\nname SYSDFLT\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                               "record\nap 0SA\nname APPL\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                               "record\nap 0SA\nname DATABASE\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                               "record\nap 0SA\nname PASSWD\nfms_no 1\nverify 0\nstamp_date 1\nstamp_time 1\n"
                               "record\ndb XYZ\nap ABC\nname SUPPLIER\nfms_no 7\ngroup REMOTES\nverify 0\n"
                               "stamp_date 5\nstamp_time 6\n";
    const std::string sysdflt = "file SYSDFLT\nrecord\nname REMOTES\nfms_no 7\nverify 0\n"
                                "fms_path \"grpuser:pw8@127.0.0.1:" + port + "\"\n";
    const std::string passwd = "file PASSWD\nrecord\ngroup REMOTES\nfms_no 7\nexpires -1\nactive 1\n"
                               "login iduser\npassword \"" + pw + "\"\n";
    const std::string database = "file DATABASE\nrecord\ndb XYZ\nap ABC\nver 01\n";
    const std::string appl = "file APPL\nrecord\nap ABC\nver 01\n";
    vt::ScopedEnv p("VORNPATH", local_dir.path());
    install_local(src, {{"SYSDIR.rec", sysdir}, {"SYSDFLT.rec", sysdflt}, {"PASSWD.rec", passwd},
                        {"DATABASE.rec", database}, {"APPL.rec", appl}});
    // The identity reader of process execution, as the engine's start
    // registers it.
    const fm_proc_calls saved = fm_proc;
    fm_proc.identity = pi_get_dpasswd;
    Desc d;
    std::memcpy(d.f.name, "SUPPLIER", 8);
    d.f.stamp[0] = 5;
    d.f.stamp[1] = 6;
    ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_STRUCT, 15, 15), 1)
        << d.f.status;
    EXPECT_EQ(fm_cur_pfb(d.f.req)->fs_type, FS_REMOTE);
    std::vector<std::string> seen;
    for (const auto& e : std::filesystem::directory_iterator(logins.path()))
        seen.push_back(vt::read_file(e.path().string()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].substr(0, 7), std::string("iduser\0", 7));
    EXPECT_EQ(seen[0].substr(21, 6), std::string("idpw7\0", 6));
    FM_CLOSE(d.f.req, 0);
    fm_proc = saved;
}

// A record held through one client's connection is locked on the server:
// a second client (another process, another connection, another server
// process) is refused it with 200530 until the first releases it.
TEST_F(Remote, HoldSeenByASecondClient) {
    FileServer server(server_dir.path());
    use_remote(server);
    Desc d;
    ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
    arb* a = d.f.req;
    std::vector<uint8_t> b(256, ' ');
    ASSERT_EQ(do_write(a, b, rec("HOLD", "dup1")), 1) << a->status;
    ASSERT_EQ(do_read(a, b, 0, rec("HOLD", ""), AF_EXACT | AF_HOLD), 1) << a->status;

    auto second = [&]() -> uint32_t {
        int pfd[2];
        EXPECT_EQ(::pipe(pfd), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pfd[0]);
            fd_cache_reset();
            vt::engine_init();
            com->detached = 1;
            Desc d2;
            uint32_t st = 1;
            if (FM_OPEN(&d2.f, com->sess_scope, OF_OPTIONAL, 15, 15) == 1) {
                std::vector<uint8_t> b2(256, ' ');
                st = do_read(d2.f.req, b2, 0, rec("HOLD", ""), AF_EXACT | AF_HOLD) ? 0 : d2.f.req->status;
            }
            if (::write(pfd[1], &st, sizeof st) != sizeof st)
                ::_exit(1);
            ::_exit(0);
        }
        ::close(pfd[1]);
        uint32_t st = 99;
        EXPECT_EQ(::read(pfd[0], &st, sizeof st), static_cast<ssize_t>(sizeof st));
        ::close(pfd[0]);
        ::waitpid(pid, nullptr, 0);
        return st;
    };
    EXPECT_EQ(second(), uint32_t{FM_ST_LOCKED});
    a->flags = 0;
    ASSERT_EQ(fm_release(a), 1) << a->status;
    EXPECT_EQ(second(), 0u);
    FM_CLOSE(a, 0);
}

// A variable-length file may have records of up to 32767 bytes (every
// module file does): the server serves it, each record through its shared
// buffer.  What cannot go through that buffer is refused with a status and
// the connection goes on: a record longer than the buffer (the client
// refuses it before sending), a fixed-length file whose records are longer
// than the buffer (the server refuses its create).
TEST_F(Remote, RecordsUpToTheServersBuffer) {
    FileServer server(server_dir.path());
    use_remote(server);
    constexpr uint16_t LONGEST = 32767;
    sdb seg;
    kdb key;
    fdb f;
    init_sdb_func(&seg, 1, 0, 4, 1, '+');
    INIT_KDB(&key, 0, '+', 0, &seg, 1);
    INIT_FDB(&f, FDB_KIND_DISK, LONGEST, 1, &key, 1);
    INIT_FILE_ID(&f, "XYZ", "ABC", "01", "LONGRECS", 1);
    ASSERT_EQ(FM_CREATE(&f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << f.status;
    arb* a = f.req;
    std::vector<uint8_t> b(LONGEST);
    auto image = [](const char* k, std::size_t n) {
        std::string r(k);
        for (std::size_t i = r.size(); i < n; ++i)
            r += static_cast<char>('a' + i % 26);
        return r;
    };
    auto put = [&](const char* k, uint16_t n) {
        const std::string r = image(k, n);
        std::memcpy(b.data(), r.data(), n);
        a->rec = b.data();
        a->rec_len = LONGEST;
        a->data_len = n;
        a->flags = 0;
        return fm_write(a);
    };
    auto got = [&] { return std::string(reinterpret_cast<const char*>(b.data()), a->data_len); };
    EXPECT_EQ(put("AAAA", 100), 1) << a->status;
    EXPECT_EQ(put("BBBB", NETIO_BUF_SIZE), 1) << a->status;
    EXPECT_EQ(put("CCCC", NETIO_BUF_SIZE + 1), 0);
    EXPECT_EQ(a->status, uint32_t{FM_ST_REC_LEN});

    // Read by key, a start by the record and read next, all with the
    // record length of the file.
    std::fill(b.begin(), b.end(), ' ');
    std::memcpy(b.data(), "BBBB", 4);
    a->rec_len = LONGEST;
    a->key_no = 0;
    a->key_end = nullptr;
    a->flags = AF_EXACT;
    ASSERT_EQ(fm_read(a), 1) << a->status;
    EXPECT_EQ(got(), image("BBBB", NETIO_BUF_SIZE));
    std::memcpy(b.data(), "AAAA", 4);
    a->rec_len = LONGEST;
    a->flags = 0;
    ASSERT_EQ(fm_start(a), 1) << a->status;
    std::vector<std::string> walked;
    for (;;) {
        a->rec_len = LONGEST;
        a->data_len = 0;
        a->flags = 0;
        if (!fm_rdnxt(a))
            break;
        walked.push_back(got());
    }
    EXPECT_EQ(a->status, uint32_t{FM_ST_NO_RECORD});
    EXPECT_EQ(walked, (std::vector<std::string>{image("AAAA", 100), image("BBBB", NETIO_BUF_SIZE)}));
    FM_CLOSE(a, 0);

    // A fixed-length record longer than the buffer: refused, and the
    // connection serves the next request.
    fdb fixed;
    INIT_FDB(&fixed, FDB_KIND_DISK, NETIO_BUF_SIZE + 1, 0, &key, 1);
    INIT_FILE_ID(&fixed, "XYZ", "ABC", "01", "WIDEFIX ", 1);
    EXPECT_NE(FM_CREATE(&fixed, com->sess_scope, 0, OF_OPTIONAL, 15, 15), 1);
    EXPECT_EQ(fixed.status, uint32_t{FM_ST_REC_LEN});
    EXPECT_FALSE(vt::file_exists(server_dir.path() + "/XYZ/ABC/Data/WIDEFIX.dat"));
    Desc d;
    ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
    EXPECT_EQ(do_write(d.f.req, b, rec("NEXT", "dup1")), 1) << d.f.req->status;
    FM_CLOSE(d.f.req, 0);
}

// Whether a remote file exists is asked of the server (IF EXIST): a file
// that is not there is not found; one that is, or is open, is.
TEST_F(Remote, ExistenceIsAskedOfTheServer) {
    FileServer server(server_dir.path());
    use_remote(server);
    auto locate = [](fdb* f) {
        f->open_flags = OF_OPTIONAL;
        return fm_locate(f);
    };
    Desc missing;
    EXPECT_EQ(locate(&missing.f), 0);
    EXPECT_EQ(missing.f.status, uint32_t{FM_ST_NOT_FOUND});
    Desc made;
    ASSERT_EQ(FM_CREATE(&made.f, com->sess_scope, 0, OF_OPTIONAL, 15, 15), 1) << made.f.status;
    Desc there;
    EXPECT_EQ(locate(&there.f), 1) << there.f.status;
    Desc opened;
    ASSERT_EQ(FM_OPEN(&opened.f, com->sess_scope, OF_OPTIONAL, 15, 15), 1) << opened.f.status;
    Desc again;
    EXPECT_EQ(locate(&again.f), 1) << again.f.status;
    std::vector<uint8_t> b(256, ' ');
    EXPECT_EQ(do_write(opened.f.req, b, rec("OPEN", "dup1")), 1) << opened.f.req->status;
    FM_CLOSE(opened.f.req, 0);
}

// What a remote file does not offer, and a create of a file that exists.
TEST_F(Remote, CreateOfAnExistingFileAndScratch) {
    FileServer server(server_dir.path());
    use_remote(server);
    Desc d;
    ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL, 15, 15), 1) << d.f.status;
    Desc again;
    EXPECT_EQ(FM_CREATE(&again.f, com->sess_scope, 0, OF_OPTIONAL, 15, 15), 1);
    EXPECT_EQ(again.f.status, uint32_t{FM_ST_EXISTS});
    Desc s;
    EXPECT_NE(FM_SCRATCH(&s.f, OF_OPTIONAL), 1);
    EXPECT_EQ(s.f.status, uint32_t{FM_ST_SYSTEM});
    EXPECT_TRUE(vt::file_exists(server_dir.path() + "/XYZ/ABC/Data/CUSTOMER.dat"));
}
}  // namespace

namespace {

// A peer of the other byte order (tests/files/netio_peer.py) against the
// server: conversions, bad handles, requests the server cannot serve,
// truncated and oversized requests.
// The structure file of PYFILE: no INITIAL record and one ELEMENT record,
// a 4-byte binary number at offset 4.  The dictionary's FILE record of
// PYSTRUCT, with a known stamp: a structure file of PYSTRUCT can be made
// from it (the peer asks for one with too long a record).
void write_peer_files(const std::string& dir) {
    vt::ScopedEnv p("VORNPATH", dir);
    fd_cache_reset();
    vt::engine_init();
    fdb fi;
    fdb_keys fi_keys;
    INIT_DFI_FDB(&fi, &fi_keys, "ABC", "01");
    ASSERT_EQ(FM_CREATE(&fi, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_STRUCT, 15, 15), 1) << fi.status;
    std::vector<uint8_t> file_rec(fi.rec_len, ' ');
    std::memcpy(file_rec.data(), "PYSTRUCT", 8);
    put_u32(file_rec.data(), 100, 1);
    put_u32(file_rec.data(), 104, 1);
    put_u32(file_rec.data(), 132, 5);
    put_u32(file_rec.data(), 136, 6);
    fi.req->rec = file_rec.data();
    fi.req->flags = 0;
    ASSERT_EQ(fm_write(fi.req), 1) << fi.req->status;
    FM_CLOSE(fi.req, 0);
    fdb sf;
    INIT_FDB(&sf, FDB_KIND_DISK, 1016, 0, nullptr, 0);
    INIT_FILE_ID(&sf, "XYZ", "ABC", "01", "PYFILE  ", 2);
    ASSERT_EQ(FM_CREATE(&sf, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN | OF_NO_STRUCT, 15, 15), 1) << sf.status;
    arb* a = sf.req;
    std::vector<uint8_t> r(1016, ' ');
    a->rec = r.data();
    put_u32(r.data(), 0, 0);
    put_u32(r.data(), 4, 1);
    ASSERT_EQ(fm_write(a), 1) << a->status;
    std::fill(r.begin(), r.end(), ' ');
    ASSERT_EQ(fm_write(a), 1) << a->status;
    std::memcpy(r.data() + 5, "AMOUNT                ", 22);
    r[27] = 1;
    put_u16(r.data(), 50, 4);
    put_u16(r.data(), 52, 4);
    put_u16(r.data(), 54, 1);
    r[302] = 5;
    ASSERT_EQ(fm_write(a), 1) << a->status;
    FM_CLOSE(a, 0);
}

TEST(RemotePeer, OtherByteOrderAndBadRequests) {
    fd_cache_reset();
    vt::TempDir dir;
    write_peer_files(dir.path());
    FileServer server(dir.path());
    const std::string cmd = "python3 " VORN_SOURCE_DIR "/tests/files/netio_peer.py " + std::to_string(server.port()) +
                            " > " + dir.path() + "/peer.out 2>&1";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << vt::read_file(dir.path() + "/peer.out");
    EXPECT_TRUE(vt::file_exists(dir.path() + "/XYZ/ABC/Data/PYFILE.dat"));
    // The binary field went into the file in the server's order, the text
    // around it unchanged.
    vt::ScopedEnv p("VORNPATH", dir.path());
    fd_cache_reset();
    vt::engine_init();
    fdb f;
    kdb k;
    sdb sg;
    init_sdb_func(&sg, 1, 0, 4, 1, '+');
    INIT_KDB(&k, 0, '+', 0, &sg, 1);
    INIT_FDB(&f, FDB_KIND_DISK, 24, 0, &k, 1);
    INIT_FILE_ID(&f, "XYZ", "ABC", "01", "PYFILE  ", 1);
    ASSERT_EQ(FM_OPEN(&f, com->sess_scope, OF_OPTIONAL, 15, 15), 1) << f.status;
    std::vector<uint8_t> b(64, ' ');
    ASSERT_EQ(do_read(f.req, b, 0, "KEY1", AF_EXACT), 1) << f.req->status;
    EXPECT_EQ(get_u32(b.data(), 4), 0x01020304u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 4), "KEY1");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()) + 8, 16), "of the peer     ");
    FM_CLOSE(f.req, 0);
}

}  // namespace

namespace {

// The client engine of the daemon test (tests/netio/vornd_fms_test.py),
// run as a child with NETIO_DATA_SERVER naming the daemon (it becomes
// VORN_DATA_SERVER for the child's own start) and VORN_UID the test user: writes a record to CUSTOMER on the server and reads it back.
// With NETIO_EXPECT_REFUSED set the daemon refuses the login: the data
// server then cannot give the engine its system directory, and the engine
// does not start.
TEST(RemoteChild, DISABLED_ThroughTheDaemon) {
    const char* server = std::getenv("NETIO_DATA_SERVER");
    ASSERT_NE(server, nullptr);
    ::setenv("VORN_DATA_SERVER", server, 1);
    fd_cache_reset();
    if (std::getenv("NETIO_EXPECT_REFUSED") != nullptr) {
        EXPECT_THROW(vt::engine_init(), std::runtime_error);
        return;
    }
    vt::engine_init();
    com->detached = 1;
    Desc d;
    ASSERT_EQ(FM_CREATE(&d.f, com->sess_scope, 0, OF_OPTIONAL | OF_KEEP_OPEN, 15, 15), 1) << d.f.status;
    arb* a = d.f.req;
    std::vector<uint8_t> b(256, ' ');
    ASSERT_EQ(do_write(a, b, rec("DMON", "dup1", "via vornd")), 1) << a->status;
    std::memset(b.data(), ' ', b.size());
    ASSERT_EQ(do_read(a, b, 0, rec("DMON", ""), AF_EXACT), 1) << a->status;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), REC), rec("DMON", "dup1", "via vornd"));
    FM_CLOSE(a, 0);
}

}  // namespace
