// Framing of the message layer against an independent peer over 127.0.0.1.
//
// Each case starts tests/present/net_peer.py with a scenario, accepts its
// connection and runs the engine's side of the same scenario in a child
// process, so that a side which the layer ends (exit status -1) is seen as
// such.  Every wait is bounded: a hang fails the case instead of the run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "present/tmnet.h"
#include "tests/support/test_support.h"

namespace {

// Most cases hand run_pair a scenario name and an EngineSide. It forks a Python peer and an engine
// child joined by one loopback connection, and returns a PairRun with both exit statuses for the
// test to check. The engine's lambda runs in that child, where a gtest failure would not reach the
// parent, so it reports through its exit status. The log and buffer-pool tests need no peer and
// use in_child, which forks a single process. Both helpers reset the global tmnet in the child, so
// what a case does to it or to the environment there ends with that child.
constexpr int WAIT_SECONDS = 30;

// The exit status of a child, waited for at most `seconds` (then killed:
// the result is 128 + SIGKILL).
int wait_bounded(pid_t pid, int seconds) {
    // The steady clock keeps a change of the system time from moving the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int st = 0;
        // WNOHANG makes waitpid answer 0 while the child still runs, and control then falls
        // through to the deadline check.
        const pid_t r = waitpid(pid, &st, WNOHANG);
        // An exit status keeps its low eight bits, so a child that ends with -1 reads as 255. A
        // death by signal reads as 128 plus its number, for instance 141 for SIGPIPE (13), which
        // keeps the two apart.
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // This blocking wait is short because SIGKILL cannot be caught, and it reaps the child
            // so that no zombie is left behind.
            waitpid(pid, &st, 0);
            return 128 + SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The -1 defaults mark a side that was not run to its end. wait_bounded answers no negative value,
// so such a result fails a check against 0 as well as one against 255.
struct PairRun {
    int engine = -1;     // exit status of the engine's side
    int peer = -1;       // exit status of the peer
    // Kept after the process has been reaped, because the name of its log file and the lines in it
    // contain this number.
    pid_t engine_pid = 0;
    std::string peer_err;
};

// What differs between cases on the engine's side. run has to be set, since calling an empty
// std::function throws; the other fields have usable defaults.
struct EngineSide {
    uint8_t role = TMNET_ROLE_SERVER;
    // Applied with setenv in the engine child alone, so neither the test process nor the peer sees
    // these variables.
    std::vector<std::pair<std::string, std::string>> env;
    const tmnet_cb_vec* callbacks = nullptr;
    std::function<int(int)> run;  // 0 when the engine's side saw what it expected
};

// The socket listens before the peer is forked, so the peer's connect cannot come too early. The
// engine is forked after the accept, so it inherits the connected socket. An early return leaves
// the -1 statuses in place and records a test failure of its own.
PairRun run_pair(const char* scenario, const EngineSide& side) {
    PairRun res;
    // Close-on-exec keeps the listening socket out of the Python process, which would otherwise
    // inherit it through fork and exec.
    const int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one at bind, and getsockname below writes it
    // back into sa. Runs side by side therefore do not fight over a fixed port.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    if (lsock < 0 || bind(lsock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(lsock, 1) != 0 || getsockname(lsock, reinterpret_cast<sockaddr*>(&sa), &sl) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return res;
    }
    const std::string port = std::to_string(ntohs(sa.sin_port));
    // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char errname[] = "/tmp/net_peer_errXXXXXX";
    const int errfd = mkstemp(errname);

    const pid_t peer = fork();
    if (peer == 0) {
        // The peer's stderr goes to the temporary file. The duplicate on descriptor 2 stays open
        // across the exec, so Python's own error messages land there too.
        dup2(errfd, 2);
        const std::string script = vt::source_path("tests/present/net_peer.py");
        execlp("python3", "python3", script.c_str(), port.c_str(), scenario, static_cast<char*>(nullptr));
        // Reached only when the exec failed; 127 is the shell's status for a command that was not
        // found. _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    pollfd pf{lsock, POLLIN, 0};
    int sock = -1;
    // accept is called only once a connection is pending, so it is the poll that bounds the wait.
    // A time-out (0) or an error (-1) leaves sock at -1.
    if (poll(&pf, 1, WAIT_SECONDS * 1000) == 1)
        sock = accept(lsock, nullptr, nullptr);
    close(lsock);
    if (sock < 0) {
        ADD_FAILURE() << scenario << ": the peer did not connect";
        // A peer that did not connect may still be running, so it is killed first and then reaped
        // within a short limit.
        kill(peer, SIGKILL);
        wait_bounded(peer, 5);
        return res;
    }

    const pid_t engine = fork();
    if (engine == 0) {
        // The environment and the role are set before tmnet_init, because the cases expect its
        // switches, and the log name that depends on the role, to be in effect when run starts.
        for (const auto& [name, value] : side.env)
            setenv(name.c_str(), value.c_str(), 1);
        // fork copied whatever the test process had in tmnet, so the child starts again from a
        // default state.
        tmnet = tmnet_state{};
        tmnet.role = side.role;
        tmnet_init();
        tmnet_set_callbacks(side.callbacks);
        const int rc = side.run(sock);
        // The lambda's result becomes the exit status. _exit keeps the child from running on into
        // the rest of the test program.
        _exit(rc);
    }
    // The parent's copy has to go: a connection stays open while any process holds a descriptor
    // for it, so the peer would see no end of stream when the engine's side exits.
    close(sock);
    res.engine_pid = engine;
    // The engine is waited for first and the peer then gets a full limit of its own. With the wait
    // for the connection, a run can take about three times WAIT_SECONDS before it gives up.
    res.engine = wait_bounded(engine, WAIT_SECONDS);
    res.peer = wait_bounded(peer, WAIT_SECONDS);
    // Read after the peer has ended, so the text is complete; it serves as the message when the
    // peer's status is checked.
    res.peer_err = vt::read_file(errname);
    close(errfd);
    unlink(errname);
    return res;
}

// The do/while(0) wrapper makes the two checks one statement. The peer has to end with 0 in each
// case; only the engine's expected status varies.
#define EXPECT_PAIR(r, engine_status)                         \
    do {                                                      \
        EXPECT_EQ((r).engine, engine_status) << "engine side"; \
        EXPECT_EQ((r).peer, 0) << (r).peer_err;               \
    } while (0)

// Engine sides: 0 when what they received was what the peer sends.
int fail(const char* what) {
    // The text reaches the stderr the child shares with the test run. The answer 1 differs both
    // from success (0) and from the layer ending the process (255).
    std::fprintf(stderr, "engine side: %s\n", what);
    return 1;
}

// Closes a scenario with two raw bytes of type 0. Where the receive before it was meant to fail,
// this also shows that the connection can still be used.
int send_ok(int sock) { return tmnet_send_msg(sock, 0, 2, "ok") ? 0 : fail("ack"); }

TEST(NetMsgTest, RawAndHeaderMessagesAreFramedAsAsked) {
    EngineSide raw;
    raw.run = [](int s) {
        // The two bytes are a big-endian number, here 1. The checks on incoming statuses look at
        // the low byte, in[1].
        const uint8_t st[2] = {0, 1};
        if (!tmnet_send_msg(s, MSG_STATUS, 2, st))
            return fail("send");
        uint8_t in[2] = {};
        if (!tmnet_recv_msg(s, MSG_STATUS, 2, in) || in[1] != 4)
            return fail("raw STATUS in");
        return 0;
    };
    EXPECT_PAIR(run_pair("raw_status", raw), 0);

    EngineSide hdr;
    hdr.run = [](int s) {
        const uint8_t st[2] = {0, 1};
        // Or-ing TMNET_HEADER into the type asks for a header on this one message, without the
        // environment switch.
        return tmnet_send_msg(s, TMNET_HEADER | MSG_STATUS, 2, st) ? 0 : fail("send");
    };
    EXPECT_PAIR(run_pair("header_status", hdr), 0);

    // Under VORN_NET_HEADERS a numbered raw type is framed (and expected
    // framed), type 0 never.
    EngineSide sw;
    sw.env = {{"VORN_NET_HEADERS", ""}};
    sw.run = [](int s) {
        // Checked before any traffic, so that a switch which was not read is reported as such and
        // not as a framing error.
        if (!tmnet.headers)
            return fail("headers switch not read");
        // Neither type carries TMNET_HEADER here, so any framing the peer sees comes from the
        // switch.
        if (!tmnet_send_msg(s, MSG_UPDATE_SCREEN, 3, "abc") || !tmnet_send_msg(s, MSG_CONT, 2, "de"))
            return fail("send");
        uint8_t in[2] = {};
        if (!tmnet_recv_msg(s, MSG_STATUS, 2, in) || in[1] != 1)
            return fail("framed STATUS in");
        return 0;
    };
    EXPECT_PAIR(run_pair("headers_switch", sw), 0);
}

// With a header and length 0 the buffer receives data about the message and not its payload: the
// type for MSG_ANY, the length for a named type. The payload then has to be fetched by a second,
// raw receive.
TEST(NetMsgTest, AnyTypeAndLengthZeroLeaveThePayloadToTheCaller) {
    EngineSide any;
    any.run = [](int s) {
        uint8_t t[8] = {};
        // The caller learns from t[0] which message arrived, since MSG_ANY accepts whatever type
        // the header names.
        if (!tmnet_recv_msg(s, TMNET_HEADER | MSG_ANY, 0, t) || t[0] != MSG_SHOW)
            return fail("any type");
        char body[5];
        if (!tmnet_recv_msg(s, MSG_CONT, 5, body) || std::memcmp(body, "HELLO", 5) != 0)
            return fail("payload left in the socket");
        return send_ok(s);
    };
    EXPECT_PAIR(run_pair("any_type", any), 0);

    EngineSide zero;
    zero.run = [](int s) {
        uint8_t lenbuf[2];
        if (!tmnet_recv_msg(s, TMNET_HEADER | MSG_UPDATE_SCREEN, 0, lenbuf))
            return fail("header");
        uint16_t n;
        // Copied with memcpy because a byte array need not be aligned for a uint16_t. The length
        // 300 is 0x012C; left in network order it would read as 0x2C01, or 11265, on a
        // little-endian host.
        std::memcpy(&n, lenbuf, 2);
        if (n != 300)
            return fail("header length in host order");
        uint8_t body[300];
        // n is known to be 300 here, so the receive cannot run past body.
        if (!tmnet_recv_msg(s, MSG_UPDATE_SCREEN, n, body) || body[255] != 255 || body[299] != 0)
            return fail("payload");
        return send_ok(s);
    };
    EXPECT_PAIR(run_pair("length_zero", zero), 0);
}

// One receive call has to take in the call-backs that come before the SHOW reply, answer them
// through the table in side.callbacks, and return only with the reply itself.
TEST(NetMsgTest, CallBacksAreAnsweredWhileAReplyIsAwaited) {
    EngineSide side;
    side.callbacks = &tmnet_srv_callbacks;
    side.run = [](int s) {
        uint8_t reply[2] = {};
        if (!tmnet_recv_msg(s, TMNET_HEADER | MSG_SHOW, 2, reply) || reply[0] != 1 || reply[1] != 0x30)
            return fail("SHOW reply after the call-backs");
        return send_ok(s);
    };
    EXPECT_PAIR(run_pair("callbacks", side), 0);
}

// An intact header of the wrong type makes the receive answer 0 and leaves the process running,
// unlike the broken framing tested further down. The send afterwards would not happen if the layer
// had ended the process.
TEST(NetMsgTest, AHeaderOfAnotherTypeIsAFailedReceive) {
    EngineSide side;
    side.run = [](int s) {
        uint8_t reply[2];
        if (tmnet_recv_msg(s, TMNET_HEADER | MSG_SHOW, 2, reply))
            return fail("a FINISH header taken for SHOW");
        return send_ok(s);
    };
    EXPECT_PAIR(run_pair("wrong_type", side), 0);
}

TEST(NetMsgTest, PairsTravelInNetworkOrder) {
    EngineSide side;
    side.run = [](int s) {
        // The four bytes of 0x01020304 all differ, so any wrong byte order shows at the peer. In
        // the same way 80 would arrive as 0x50000000 if it were not converted.
        const uint32_t out[2] = {1, 0x01020304};
        if (!tmnet_send_pair(s, out))
            return fail("send");
        uint32_t in[2] = {};
        if (!tmnet_recv_pair(s, in) || in[0] != 80 || in[1] != 0xFFFFFFFE)
            return fail("pair in host order");
        return 0;
    };
    EXPECT_PAIR(run_pair("pair", side), 0);
}

// Broken framing: the engine's side ends (status -1, i.e. 255) without a
// hang; a remote file client's receive answers 0 and goes on.
TEST(NetMsgTest, BrokenFramingEndsTheConnection) {
    const char* scenarios[] = {"truncated_header", "oversized_length", "other_length",
                               "closed_mid_message"};
    for (const char* sc : scenarios) {
        EngineSide engine;
        engine.run = [](int s) {
            uint8_t reply[2];
            // The result is ignored because the server role is not expected to come back from this
            // call. If it does, fail gives status 1 where the test wants 255.
            tmnet_recv_msg(s, TMNET_HEADER | MSG_SHOW, 2, reply);
            return fail("the receive came back");
        };
        const PairRun r = run_pair(sc, engine);
        EXPECT_EQ(r.engine, 255) << sc;
        EXPECT_EQ(r.peer, 0) << sc << ": " << r.peer_err;

        EngineSide client;
        // The same broken stream is now read in the file client's role. The lambda turns a failed
        // receive into status 0, so here success means that the process outlived the error.
        client.role = TMNET_ROLE_NET_CLIENT;
        client.run = [](int s) {
            uint8_t reply[2];
            return tmnet_recv_msg(s, TMNET_HEADER | MSG_SHOW, 2, reply) ? fail("received") : 0;
        };
        const PairRun c = run_pair(sc, client);
        EXPECT_EQ(c.engine, 0) << sc << " (file client)";
        EXPECT_EQ(c.peer, 0) << sc << " (file client): " << c.peer_err;
    }
}

// A peer that has gone: the engine's send ends it with -1 (not a SIGPIPE),
// the remote file client's send answers 0.
TEST(NetMsgTest, ASendToAPeerThatHasGoneEndsTheEngine) {
    for (const uint8_t role : {TMNET_ROLE_SERVER, TMNET_ROLE_NET_CLIENT}) {
        EngineSide side;
        side.role = role;
        side.run = [](int s) {
            char block[4096] = {};
            // The first sends can succeed although the peer has gone, because the kernel just
            // buffers them; the error shows once the reset has come back. The pause gives it time,
            // and 2000 rounds bound the loop at two seconds of pauses or a little more.
            for (int i = 0; i < 2000; ++i) {
                if (!tmnet_send_msg(s, TMNET_HEADER | MSG_SHOW, sizeof block, block))
                    return 0;
                usleep(1000);
            }
            return fail("every send succeeded");
        };
        const PairRun r = run_pair("gone", side);
        // A server killed by SIGPIPE would show as 141, so 255 proves that the layer itself ended
        // it. The file client gets 0 from the send and returns 0.
        EXPECT_EQ(r.engine, role == TMNET_ROLE_SERVER ? 255 : 0) << "role " << int(role);
        EXPECT_EQ(r.peer, 0) << r.peer_err;
    }
}

TEST(NetMsgTest, AnUnpackThatWouldOverrunEndsTheConnection) {
    EngineSide side;
    side.run = [](int s) {
        uint8_t lenrec[2];
        if (!tmnet_recv_msg(s, TMNET_HEADER | MSG_UPDATE_SCREEN, 2, lenrec))
            return fail("header");
        // This length is payload of the framed message, so it arrives in network order and the
        // caller decodes it, unlike the length of a header received with length 0.
        const uint16_t n = get_u16be(lenrec, 0);
        uint8_t packed[64];
        // The length comes from the peer, so it is checked against the buffer before the receive
        // writes that many bytes.
        if (n > sizeof packed)
            return fail("length");
        if (!tmnet_recv_msg(s, MSG_UPDATE_SCREEN, n, packed))
            return fail("packed bytes");
        uint8_t plane[10];
        // The unpack answers a negative number when the result would need more than the 10 bytes
        // of plane. tmnet_bad_peer is then expected to end the process with -1; a return from it
        // would reach fail and give 1.
        if (tmnet_unpack_bytes(packed, plane, n, sizeof plane) < 0)
            tmnet_bad_peer(s, "packed plane larger than the screen");
        return fail("accepted");
    };
    const PairRun r = run_pair("bad_packed", side);
    EXPECT_PAIR(r, 255);
}

TEST(NetMsgTest, AReceiveTimeOutAnswersZeroWithoutEndingTheProcess) {
    EngineSide side;
    side.run = [](int s) {
        // The limit holds for one receive: afterwards the field has to be back at -1, so a later
        // receive does not inherit it.
        tmnet.recv_timeout = 1;
        uint8_t st[2];
        if (tmnet_recv_msg(s, MSG_STATUS, 2, st))
            return fail("received from a silent peer");
        if (tmnet.recv_timeout != -1)
            return fail("time-out not consumed");
        return send_ok(s);
    };
    EXPECT_PAIR(run_pair("silent", side), 0);
}

TEST(NetMsgTest, TheLogNamesItsRoleAndNeverHoldsThePassword) {
    vt::TempDir dir;
    EngineSide side;
    side.role = TMNET_ROLE_DAEMON;
    side.env = {{"VORN_NET_LOG", dir.file("net")}, {"VORN_NET_LOG_MASK", "0xFFFFFFFF"}};
    side.run = [](int s) {
        uint8_t rec[tmnet_login::size];
        if (!tmnet_recv_msg(s, MSG_LOGIN, sizeof rec, rec))
            return fail("login record");
        // The password is masked in the dump alone. The caller's buffer has to hold all 11
        // characters unchanged.
        if (std::memcmp(rec + tmnet_login::password.off, "Zq7-secret!", 11) != 0)
            return fail("the password itself must reach the caller");
        const uint8_t st[2] = {0, 1};
        tmnet_send_msg(s, MSG_STATUS, 2, st);
        // The logged type is 0x800A read as a signed 16-bit number: 32778 - 65536 = -32758.
        tmnet_send_msg(s, TMNET_HEADER | MSG_INIT, 0, nullptr);  // logged only: type -32758
        return 0;
    };
    const PairRun r = run_pair("login", side);
    // The FINISH header after the reply reaches a peer that has gone; the
    // side may end either way, the log is what is checked.
    EXPECT_EQ(r.peer, 0) << r.peer_err;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%08x.vornd", static_cast<unsigned>(r.engine_pid));
    const std::string path = dir.file("net") + suffix;
    // An assertion, since the checks below would say nothing useful about a file that does not
    // exist.
    ASSERT_TRUE(vt::file_exists(path)) << path;
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Read and write for the owner and nothing for anyone else, because the file holds dumps of
    // the traffic.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = vt::read_file(path);
    char started[128];
    std::snprintf(started, sizeof started,
                  "*** VORN NET logging Started: mask=FFFFFFFF, process id = %d (0x%08x) ***",
                  static_cast<int>(r.engine_pid), static_cast<unsigned>(r.engine_pid));
    EXPECT_NE(log.find(started), std::string::npos) << log;
    EXPECT_NE(log.find("*** 331 Bytes read from socket ***"), std::string::npos) << log;
    EXPECT_NE(log.find("tmnet_send_msg: servfd="), std::string::npos) << log;
    EXPECT_NE(log.find("type=-32758, len=0"), std::string::npos) << log;
    // Neither the text nor its hex dump ("5A 71 37 2D") appears.
    EXPECT_EQ(log.find("Zq7"), std::string::npos) << log;
    EXPECT_EQ(log.find("5A 71 37 2D"), std::string::npos) << log;
    // Every line carries the process id (mask bit 0x20).
    char prefix[16];
    // Ten digits padded with zeros and three more characters make 13, so the prefix and its NUL
    // fit in 16 bytes.
    std::snprintf(prefix, sizeof prefix, "%010d - ", static_cast<int>(r.engine_pid));
    std::size_t at = 0;
    // at stands at the start of a line on each pass. It moves to just after the next line end, or
    // to the end of the log when there is none, which finishes the loop.
    while (at < log.size()) {
        EXPECT_EQ(log.compare(at, std::strlen(prefix), prefix), 0) << log.substr(at, 60);
        at = log.find('\n', at);
        at = at == std::string::npos ? log.size() : at + 1;
    }
}

// A login record is dumped without its password whichever way it goes:
// received or sent, raw or (under VORN_NET_HEADERS) after its header.  The
// dump of each is in the log with the user name, and neither the password
// nor its hex appears.
TEST(NetMsgTest, ALoginRecordIsDumpedWithoutItsPasswordInEveryForm) {
    struct Row {
        const char* scenario;
        bool headers;   // VORN_NET_HEADERS
        bool sending;   // the engine sends the record, else receives it
        const char* user;
        const char* password;
        const char* password_hex;  // its first four bytes as the dump shows them
    };
    // The four rows pair both directions with both framings. Each password has its own opening
    // characters, so a match in the log can be tied to its row.
    static const Row rows[] = {
        {"login", false, false, "alice", "Zq7-secret!", "5A 71 37 2D"},
        {"login_header", true, false, "dave", "Hx5-header#", "48 78 35 2D"},
        {"login_from_engine", false, true, "carol", "Wq9-hidden?", "57 71 39 2D"},
        {"login_from_engine_header", true, true, "erin", "Ty3-framed%", "54 79 33 2D"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        vt::TempDir dir;
        EngineSide side;
        // The sender takes the file client's role and the receiver the daemon's, which also
        // decides the suffix of the log file looked up below.
        side.role = row.sending ? TMNET_ROLE_NET_CLIENT : TMNET_ROLE_DAEMON;
        side.env = {{"VORN_NET_LOG", dir.file("net")}, {"VORN_NET_LOG_MASK", "0xFFFFFFFF"}};
        if (row.headers)
            side.env.emplace_back("VORN_NET_HEADERS", "1");
        // Holding row by reference is sound, because run_pair has waited for the child before the
        // loop moves on.
        side.run = [&row](int s) {
            // The zero fill leaves NUL bytes behind each short text, and the dump shows them as
            // '~'; the search for the user name below relies on that.
            uint8_t rec[tmnet_login::size] = {};
            if (row.sending) {
                std::memcpy(rec + tmnet_login::user.off, row.user, std::strlen(row.user));
                std::memcpy(rec + tmnet_login::password.off, row.password, std::strlen(row.password));
                std::memcpy(rec + tmnet_login::command.off, "-fms_server", 11);
                if (!tmnet_send_msg(s, MSG_LOGIN, sizeof rec, rec))
                    return fail("send");
                uint8_t reply[2] = {};
                if (!tmnet_recv_msg(s, MSG_STATUS, 2, reply) || reply[1] != 1)
                    return fail("reply");
                return 0;
            }
            if (!tmnet_recv_msg(s, MSG_LOGIN, sizeof rec, rec))
                return fail("login record");
            if (std::memcmp(rec + tmnet_login::password.off, row.password, std::strlen(row.password)) != 0)
                return fail("the password itself must reach the caller");
            const uint8_t st[2] = {0, 1};
            return tmnet_send_msg(s, MSG_STATUS, 2, st) ? 0 : fail("reply");
        };
        const PairRun r = run_pair(row.scenario, side);
        EXPECT_PAIR(r, 0);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-%08x%s", static_cast<unsigned>(r.engine_pid),
                      row.sending ? ".net_client" : ".vornd");
        const std::string log = vt::read_file(dir.file("net") + suffix);
        EXPECT_NE(log.find(std::string("*** 331 Bytes ") + (row.sending ? "written to" : "read from") + " socket ***"),
                  std::string::npos)
            << log;
        // The bar opens the text column of a dump row and '~' stands for the NUL after the name,
        // so this matches the whole user field at the start of a row.
        EXPECT_NE(log.find(std::string("|") + row.user + "~"), std::string::npos) << log;
        // Three characters are enough to search for, so a password masked only from its fourth
        // character on would still be found.
        EXPECT_EQ(log.find(std::string(row.password, 3)), std::string::npos) << log;
        EXPECT_EQ(log.find(row.password_hex), std::string::npos) << log;
    }
}

// The layer's own process-wide parts, each in a child: they end processes.
template <typename F>
int in_child(F f) {
    const pid_t pid = fork();
    if (pid == 0) {
        // Gives f a default tmnet, whatever the test process holds. A caller that needs tmnet_init
        // calls it in f, after setting the environment and the role.
        tmnet = tmnet_state{};
        f();
        // Status 0 means that f returned. Any other status comes from an _exit in f or from the
        // layer ending the process.
        _exit(0);
    }
    return wait_bounded(pid, WAIT_SECONDS);
}

TEST(NetLogTest, LinesAndHexDumpsHaveTheirFormat) {
    vt::TempDir dir;
    const std::string base = dir.file("fmt");
    int pid = 0;
    int pfd[2];
    // The child reports its process id through this pipe, since in_child hands back just a status
    // and the name of the log contains the id.
    ASSERT_EQ(pipe(pfd), 0);
    const int st = in_child([&] {
        setenv("VORN_NET_LOG", base.c_str(), 1);
        // Removes a mask set in the environment of the test run, so that the default one is what
        // gets tested.
        unsetenv("VORN_NET_LOG_MASK");
        // A role outside the known ones, which gives the log the suffix ".default".
        tmnet.role = 9;
        tmnet_init();
        tmnet_log(TMNET_INFO, "one %d", 1);
        tmnet_log(0x10, "never written: class 0x10 is not in the default mask");
        // Twenty bytes fill one dump row of 16 and leave 4 for a second, which is padded. They
        // include a NUL, 0x7F and 0xFF, shown as '~', and a blank, shown as itself.
        const uint8_t data[20] = {'H', 'i', 0, 0x7F, 0x20, 'z', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 'A', 'B', 0xFF, '~'};
        tmnet_hex_dump(TMNET_DUMP, data, sizeof data, "test");
        const int me = getpid();
        if (write(pfd[1], &me, sizeof me) != sizeof me)
            _exit(3);
    });
    // The status is checked before the read. A child that failed early has written nothing, and
    // the read would then block, as this process still holds the write end.
    ASSERT_EQ(st, 0);
    ASSERT_EQ(read(pfd[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    close(pfd[0]);
    close(pfd[1]);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%08x.default", static_cast<unsigned>(pid));
    const std::string log = vt::read_file(base + suffix);
    // The first line is the time stamp of ctime (24 characters and a line end).
    const std::size_t nl = log.find('\n');
    ASSERT_EQ(nl, 24u) << log;
    char started[128];
    std::snprintf(started, sizeof started,
                  "*** VORN NET logging Started: mask=FFFFFFCF, process id = %d (0x%08x) ***\n", pid,
                  static_cast<unsigned>(pid));
    // The default mask FFFFFFCF lacks the bits 0x10 and 0x20. So the class 0x10 line must be
    // missing, and the lines have no process id in front. Everything after the time stamp is
    // compared, so an extra line fails as well.
    const std::string want = std::string(started) + "one 1\n" +
                             "*** 20 Bytes test ***\n"
                             "00000000: 48 69 00 7F 20 7A 01 02 03 04 05 06 07 08 09 0A |Hi~~ z~~~~~~~~~~|\n"
                             "00000010: 41 42 FF 7E .. .. .. .. .. .. .. .. .. .. .. .. |AB~~~~~~~~~~~~~~|\n";
    EXPECT_EQ(log.substr(nl + 1), want);
}

TEST(NetLogTest, TheFileNameCarriesTheRole) {
    const struct {
        uint8_t role;
        const char* suffix;
    } rows[] = {{0, ".server"}, {1, ".client"}, {2, ".vornd"}, {3, ".net_server"},
                {4, ".net_client"}, {5, ".default"}};
    for (const auto& row : rows) {
        vt::TempDir dir;
        const std::string base = dir.file("n");
        // An octal mask: 010 is class 8 only, so no line is written.
        const int st = in_child([&] {
            setenv("VORN_NET_LOG", base.c_str(), 1);
            setenv("VORN_NET_LOG_MASK", "010", 1);
            tmnet.role = row.role;
            tmnet_open_log();
            // The child uses status 2 for a wrong mask and 3 for a missing file, which tells the
            // two apart when the check below fails.
            if (tmnet.log_mask != 8)
                _exit(2);
            char name[64];
            std::snprintf(name, sizeof name, "-%08x%s", static_cast<unsigned>(getpid()), row.suffix);
            // The child looks for the file itself, because the name contains its own process id.
            _exit(vt::file_exists(base + name) ? 0 : 3);
        });
        EXPECT_EQ(st, 0) << row.suffix;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(vt::read_file(e.path()), "") << row.suffix;
    }
}

TEST(NetLogTest, ALogThatCannotBeOpenedEndsWithOne) {
    // The capture starts before the fork, so the child inherits the redirected stderr and its
    // message can be read here.
    testing::internal::CaptureStderr();
    const int st = in_child([] {
        setenv("VORN_NET_LOG", "/nonexistent-dir/net", 1);
        tmnet_open_log();
    });
    const std::string err = testing::internal::GetCapturedStderr();
    // tmnet_open_log has to end the process itself: had it returned, in_child would have given 0.
    EXPECT_EQ(st, 1);
    EXPECT_EQ(err, "Could not open logfile /nonexistent-dir/net\n");
}

TEST(NetPoolTest, BuffersAreReusedAndBounded) {
    // Thirty buffers in use; a freed one comes back for a request of the
    // same or a smaller size.
    EXPECT_EQ(in_child([] {
                  tmnet_init();
                  void* b[TMNET_BUFFERS];
                  for (int i = 0; i < TMNET_BUFFERS; ++i)
                      b[i] = alloc_buffer(100 + i);
                  free_buffer(b[7]);
                  // The sizes run from 100 up, so slot 7 holds 107 bytes and has room for 50. All
                  // other slots are in use, so the same address has to come back.
                  if (alloc_buffer(50) != b[7])
                      _exit(2);
                  free_buffer(b[3]);
                  free_buffer(b[7]);
                  if (alloc_buffer(60) != b[3])  // the first free slot
                      _exit(3);
              }),
              0);
    vt::TempDir dir;
    const std::string log = dir.file("pool");
    EXPECT_EQ(in_child([&] {
                  setenv("VORN_NET_LOG", log.c_str(), 1);
                  tmnet.role = TMNET_ROLE_SERVER;
                  tmnet_init();
                  // The <= asks for one buffer more than the pool has, and that last request has
                  // to end the process with 1.
                  for (int i = 0; i <= TMNET_BUFFERS; ++i)
                      alloc_buffer(10);
              }),
              1);
    bool found = false;
    // The log's name contains the id of the child, which in_child does not pass on, so the whole
    // directory is searched.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        found = found || vt::read_file(e.path()).find("alloc_buffer: exceeded buffer limit of 30\n") !=
                             std::string::npos;
    EXPECT_TRUE(found);
    int x = 0;
    EXPECT_EQ(in_child([&] {
                  tmnet_init();
                  // The address of a local variable did not come from alloc_buffer, and handing it
                  // back has to end the process with 1.
                  free_buffer(&x);
              }),
              1);
}

TEST(NetPeerTest, NamesAndConnections) {
    // A listener on 127.0.0.1; conn_to_host reaches it by dotted address.
    const int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(lsock, 1), 0);
    ASSERT_EQ(getsockname(lsock, reinterpret_cast<sockaddr*>(&sa), &sl), 0);
    const uint16_t port = ntohs(sa.sin_port);

    const int c = conn_to_host("127.0.0.1", port);
    ASSERT_GT(c, 0);
    // The connect above can finish before this accept, because the kernel completes it in the
    // listen queue. That lets one thread play both ends.
    const int a = accept(lsock, nullptr, nullptr);
    ASSERT_GE(a, 0);
    len_buf name;
    tmnet_peer_name(a, &name);
    EXPECT_EQ(tmnet.peer_addr, "127.0.0.1");
    // The name is the host name if the lookup found one, else the address, so the check holds
    // whatever the machine's resolver answers. The text is taken by its length and not up to a
    // NUL.
    EXPECT_EQ(std::string(name.text, name.len),
              tmnet.peer_host.empty() ? tmnet.peer_addr : tmnet.peer_host);
    close(a);
    close(c);

    // Not a socket: no address, no name.
    tmnet_peer_name(-1, &name);
    EXPECT_EQ(std::string(name.text, name.len), "UNKNOWN_HOST");
    EXPECT_TRUE(tmnet.peer_addr.empty());

    // Addresses that cannot be reached give no connection.
    close(lsock);
    // The port answered a moment ago and is refused now that its listener is closed. Failure is 0
    // and not -1, which is why the successful connect was checked for being greater than 0.
    EXPECT_EQ(conn_to_host("127.0.0.1", port), 0);
    EXPECT_EQ(conn_to_host("0.0.0.0", port), 0);
    EXPECT_EQ(conn_to_host("255.255.255.255", port), 0);
}

}  // namespace
