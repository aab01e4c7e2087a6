#!/usr/bin/env python3
"""Tests of the login daemon vornd, with real users and real logins.

Run as root.  The script moves itself into a private mount namespace and
bind-mounts copies of /etc/passwd, /etc/shadow, /etc/group and
/etc/services that hold test users (hashed with the system's crypt,
yescrypt and SHA-512) and a test service.  The daemon runs in the
foreground under strace, so that the exit status of every connection's
child can be read; the engine it starts is a stand-in script that records
its arguments, user and group ids and whether its descriptor argument is
the connection, and greets the client through that descriptor.

The client side is written from the protocol: a 331-byte login record
(user name at 0, password at 21, key-map flag at 73, command or
application at 74, database at 77, process type at 80, process name at
90) sent raw, answered by a raw 2-byte reply whose second byte is 1 when
the login is accepted.

Environment: VORND_BIN, VORND_HASH (the hash helper), VORND_GOLDEN (the
usage text).
"""
import ctypes
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

VORND = os.environ.get("VORND_BIN", "build/bin/vornd")
HASHER = os.environ.get("VORND_HASH", "build/bin/vornd-test-hash")
GOLDEN = os.environ.get("VORND_GOLDEN", "tests/golden/vornd_usage.txt")
TIMEOUT = 15
CLONE_NEWNS = 0x00020000

# The daemon's own leak report cannot run under strace.
CHILD_ENV = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0"}

NAMESPACE_ERROR = None
WORK = None
USERS = {}


def read(path, binary=False):
    with open(path, "rb" if binary else "r", **({} if binary else {"errors": "replace"})) as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def login_record(user, password, keymap=0, command=None, ap=b"", db=b"", ptype=b"", pname=b""):
    rec = bytearray(331)
    rec[0:len(user)] = user
    rec[21:21 + len(password)] = password
    rec[73] = keymap
    if command is not None:
        rec[74:74 + len(command)] = command
    else:
        rec[74:74 + len(ap)] = ap
        rec[77:77 + len(db)] = db
        rec[80:80 + len(ptype)] = ptype
        rec[90:90 + len(pname)] = pname
    return bytes(rec)


def recv_all(s, limit=4096):
    """What the peer sends until it closes (bounded by the socket time-out)."""
    data = b""
    while len(data) < limit:
        try:
            chunk = s.recv(limit - len(data))
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def make_hash(prefix, password):
    return subprocess.run([HASHER, prefix, password], check=True, capture_output=True,
                          text=True).stdout.strip()


def enter_namespace():
    """A private mount namespace, or the reason there is none."""
    if os.geteuid() != 0:
        return "not running as root"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return "unshare(CLONE_NEWNS) failed: %s" % os.strerror(ctypes.get_errno())
    r = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, text=True)
    if r.returncode != 0:
        return "mount --make-rprivate failed: %s" % r.stderr.strip()
    return None


def install_users(work):
    """Copies of the system files with the test users, bind-mounted over
    the originals (inside the private namespace only)."""
    today = int(time.time() // 86400)
    yes = make_hash("$y$", "Yes-pw-1")
    sha = make_hash("$6$", "Sha-pw-2")
    other = make_hash("$6$", "Other-pw")
    # name: (uid, passwd field, shadow line fields or None, password)
    users = {
        "vtyes": (42001, "x", [yes, today - 1, 0, 99999, 7, "", ""], "Yes-pw-1"),
        "vtsha": (42002, "x", [sha, today - 1, 0, 99999, 7, "", ""], "Sha-pw-2"),
        "vtplain": (42003, sha, None, "Sha-pw-2"),       # hash in the passwd file
        "vtlock": (42004, "x", ["!" + other, today - 1, 0, 99999, 7, "", ""], "Other-pw"),
        "vtstar": (42005, "x", ["*", today - 1, 0, 99999, 7, "", ""], ""),
        "vtbang": (42006, "x", ["!!", today - 1, 0, 99999, 7, "", ""], ""),
        "vtempty": (42007, "x", ["", today - 1, 0, 99999, 7, "", ""], ""),
        "vtexp": (42008, "x", [other, today - 10, 0, 99999, 7, "", today - 1], "Other-pw"),
        "vtaged": (42009, "x", [other, today - 100, 0, 30, 7, "", ""], "Other-pw"),
        "vtnoshad": (42010, "x", None, "Other-pw"),
        "vtmust": (42011, "x", [other, 0, 0, 99999, 7, "", ""], "Other-pw"),
    }
    passwd = read("/etc/passwd").rstrip("\n") + "\n"
    shadow = read("/etc/shadow").rstrip("\n") + "\n"
    group = read("/etc/group").rstrip("\n") + "\n"
    for name, (uid, pwfield, sh, _) in users.items():
        passwd += "%s:%s:%d:42000::/nonexistent:/bin/sh\n" % (name, pwfield, uid)
        if sh is not None:
            shadow += "%s:%s\n" % (name, ":".join(str(f) for f in sh) + ":")
    group += "vtgroup:x:42000:\nvtextra:x:42100:vtyes,vtsha\nvtother:x:42101:vtsha\n"
    services = read("/etc/services").rstrip("\n") + "\n"
    service_port = free_port()
    services += "vorntest        %d/tcp\n" % service_port
    etc = os.path.join(work, "etc")
    os.mkdir(etc)
    for name, text, mode in [("passwd", passwd, 0o644), ("shadow", shadow, 0o640),
                             ("group", group, 0o644), ("services", services, 0o644)]:
        path = os.path.join(etc, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)
    return users, service_port


STAND_IN = r"""#!/bin/sh
# Stand-in engine: records what vornd handed over, greets the client.
out=%(out)s/run.$$
{
  for a in "$0" "$@"; do printf 'arg:[%%s]\n' "$a"; done
  printf 'uid:%%s euid:%%s\n' "$(id -ru)" "$(id -u)"
  printf 'gid:%%s\n' "$(id -g)"
  printf 'groups:%%s\n' "$(id -G)"
  fd=""
  for a in "$@"; do case "$a" in -f=*) fd=${a#-f=};; esac; done
  printf 'fd:%%s %%s\n' "$fd" "$(readlink /proc/$$/fd/$fd)"
  printf 'umask:%%s\n' "$(umask)"
  if [ -x /usr/bin/python3 ] && [ -n "$fd" ]; then
    printf 'nodelay:%%s\n' "$(/usr/bin/python3 -c 'import socket, sys
s = socket.socket(fileno=int(sys.argv[1]))
print(s.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY)); s.detach()' "$fd")"
  fi
} > "$out.tmp"
mv "$out.tmp" "$out"
[ -n "$fd" ] && eval "printf 'ENGINE %%s\n' \"\$(id -un)\" >&$fd"
exit 0
"""


class Daemon:
    """vornd in the foreground under strace, with its network log."""

    def __init__(self, args=None, env=None, port=None, server=None):
        self.port = port or free_port()
        self.dir = tempfile.mkdtemp(dir=WORK)
        os.chmod(self.dir, 0o755)
        self.trace = os.path.join(self.dir, "trace")
        self.logbase = os.path.join(self.dir, "net")
        e = dict(os.environ)
        for k in list(e):
            if k.startswith("VORND_") or k.startswith("VORN_"):
                del e[k]
        e.update(CHILD_ENV)
        e.update({"VORN_NET_LOG": self.logbase, "VORN_NET_LOG_MASK": "0xFFFFFFFF",
                  "VORN_SERVER": server if server is not None else ENGINE})
        e.update(env or {})
        e = {k: v for k, v in e.items() if v is not None}
        argv = [a.replace("{port}", str(self.port))
                for a in (args if args is not None else ["-s={port}", "-debug"])]
        self.proc = subprocess.Popen(["strace", "-f", "-q", "-e", "trace=none", "-o", self.trace,
                                      VORND] + argv,
                                     env=e, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.wait_listening()

    def wait_listening(self):
        end = time.time() + TIMEOUT
        while time.time() < end:
            if self.proc.poll() is not None:
                raise AssertionError("vornd ended with %s: %s" % (self.proc.returncode,
                                                                   self.proc.stderr.read()))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            except OSError:
                time.sleep(0.05)
                continue
            # The probe's child (it ends on its empty record) is logged
            # before any login is made.
            while time.time() < end and not self.child_pids():
                time.sleep(0.02)
            return
        raise AssertionError("vornd does not listen on %d" % self.port)

    def log(self):
        names = [n for n in os.listdir(self.dir) if n.startswith("net-") and n.endswith(".vornd")]
        if len(names) != 1:
            return ""
        with open(os.path.join(self.dir, names[0]), errors="replace") as f:
            return f.read()

    def daemon_pid(self):
        m = re.search(r"process id = (\d+) ", self.log())
        return int(m.group(1)) if m else None

    def stop(self):
        pid = self.daemon_pid()
        if pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def child_pids(self):
        return [int(p) for p in re.findall(r"Child PID: (\d+)", self.log())]

    def exit_status(self, pid):
        """The exit status strace saw for a process, waiting for it a while."""
        end = time.time() + 2 * TIMEOUT
        # strace pads the process id to a width of its own.
        pat = re.compile(r"^%d +\+\+\+ exited with (\d+) \+\+\+" % pid, re.M)
        while time.time() < end:
            with open(self.trace) as f:
                m = pat.search(f.read())
            if m:
                return int(m.group(1))
            time.sleep(0.05)
        print("no exit of %d in the trace:\n%s" % (pid, read(self.trace)[-3000:]), file=sys.stderr)
        return None

    def login(self, rec, send_len=None, close_after_send=False):
        """One connection: the reply, the greeting of the stand-in engine,
        the record of the run and the child's exit status."""
        for n in os.listdir(OUT):
            os.unlink(os.path.join(OUT, n))
        before = set(self.child_pids())
        s = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        s.settimeout(TIMEOUT)
        s.sendall(rec[:send_len] if send_len is not None else rec)
        if close_after_send:
            s.shutdown(socket.SHUT_WR)
        reply = b""
        while len(reply) < 2:
            try:
                chunk = s.recv(2 - len(reply))
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            reply += chunk
        rest = recv_all(s)
        s.close()
        end = time.time() + TIMEOUT
        child = None
        while time.time() < end and child is None:
            new = [p for p in self.child_pids() if p not in before]
            child = new[-1] if new else None
            if child is None:
                time.sleep(0.05)
        status = self.exit_status(child) if child else None
        runs = [n for n in os.listdir(OUT) if not n.endswith(".tmp")]
        run = None
        if runs:
            with open(os.path.join(OUT, runs[0])) as f:
                run = f.read()
        return reply, rest, run, status, child


def run_args(run):
    return re.findall(r"^arg:\[(.*)\]$", run, re.M)


def run_field(run, name):
    m = re.search(r"^%s:(.*)$" % name, run, re.M)
    return m.group(1) if m else None


def setUpModule():
    global NAMESPACE_ERROR, WORK, USERS, SERVICE_PORT, OUT, ENGINE
    WORK = tempfile.mkdtemp(prefix="vornd-test-")
    os.chmod(WORK, 0o755)
    OUT = os.path.join(WORK, "out")
    os.mkdir(OUT)
    os.chmod(OUT, 0o1777)
    ENGINE = os.path.join(WORK, "engine.sh")
    with open(ENGINE, "w") as f:
        f.write(STAND_IN % {"out": OUT})
    os.chmod(ENGINE, 0o755)
    NAMESPACE_ERROR = enter_namespace()
    if NAMESPACE_ERROR:
        print("vornd tests: no private mount namespace (%s); the login tests are skipped"
              % NAMESPACE_ERROR, file=sys.stderr)
        return
    USERS, SERVICE_PORT = install_users(WORK)


def tearDownModule():
    if WORK:
        shutil.rmtree(WORK, ignore_errors=True)


def run_vornd(args, env=None, user=None, capture=True):
    e = {k: v for k, v in os.environ.items() if not k.startswith("VORN")}
    e.update(CHILD_ENV)
    e.update(env or {})
    cmd = [VORND] + args
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=42000", "--clear-groups"] + cmd
    if not capture:
        # A daemon that goes to the background keeps no pipe of ours open.
        return subprocess.run(cmd, env=e, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    return subprocess.run(cmd, env=e, capture_output=True, timeout=TIMEOUT)


class CommandLineTest(unittest.TestCase):
    """What the daemon does before it listens."""

    def test_readme_names_where_the_sigint_dump_goes(self):
        # The daemon's section of the README tells the administrator where a
        # SIGINT writes the dump; it names the path the daemon writes.
        src = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "daemon", "vornd.cpp"))
        m = re.search(r'DUMP_PATH = "([^"]+)"', src)
        self.assertIsNotNone(m)
        readme = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md"))
        section = re.search(r"^## The login daemon\n(.*?)(?=^## )", readme, re.S | re.M)
        self.assertIsNotNone(section, "README.md has no section on the login daemon")
        self.assertIn("`%s`" % m.group(1), section.group(1))
        self.assertIn("SIGINT", section.group(1))

    def test_usage_text_and_status(self):
        golden = read(GOLDEN, binary=True)
        for args in ([], ["-debug"], ["-x=1", "plain", "-z=3"], ["-b=1", "-u"]):
            r = run_vornd(args)
            self.assertEqual(r.returncode, 1, args)
            self.assertEqual(r.stdout, golden, args)

    @unittest.skipIf(os.geteuid() != 0, "needs root")
    def test_not_root(self):
        r = run_vornd(["-s=%d" % free_port(), "-debug"], user=42001)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"%s must be owned by root and have the setuid bit enabled\n"
                         % VORND.encode())

    def test_unknown_service(self):
        r = run_vornd(["-s=no-such-vorn-service", "-debug"])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"tcp_open: unknown service: no-such-vorn-service\n")

    @unittest.skipIf(os.geteuid() != 0, "needs root")
    def test_port_in_use(self):
        with socket.socket() as s:
            s.bind(("0.0.0.0", 0))
            s.listen(1)
            r = run_vornd(["-s=%d" % s.getsockname()[1], "-debug"])
        self.assertEqual(r.returncode, 3)

    @unittest.skipIf(os.geteuid() != 0, "needs root")
    def test_set_user_id_daemon_opens_its_log_as_the_real_user(self):
        # A set-user-id copy run by a user: the log path of the environment
        # is opened with the real user id, so a directory only root may
        # write stays closed to it.
        copy = os.path.join(WORK, "suid-vornd")
        shutil.copy(VORND, copy)
        os.chown(copy, 0, 0)
        os.chmod(copy, 0o4755)
        closed = tempfile.mkdtemp(dir=WORK)  # 0700, root's
        open_dir = tempfile.mkdtemp(dir=WORK)
        os.chmod(open_dir, 0o777)
        e = {k: v for k, v in os.environ.items() if not k.startswith("VORN")}
        e.update(CHILD_ENV)
        cmd = ["setpriv", "--reuid=42001", "--regid=42000", "--clear-groups", copy]
        e["VORN_NET_LOG"] = os.path.join(closed, "net")
        r = subprocess.run(cmd, env=e, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr[-200:].splitlines()[-1],
                         b"Could not open logfile " + e["VORN_NET_LOG"].encode())
        self.assertEqual(os.listdir(closed), [])
        e["VORN_NET_LOG"] = os.path.join(open_dir, "net")
        r = subprocess.run(cmd, env=e, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 1)  # the usage text: no options
        logs = os.listdir(open_dir)
        self.assertEqual(len(logs), 1)
        st = os.stat(os.path.join(open_dir, logs[0]))
        self.assertEqual((st.st_uid, st.st_mode & 0o777), (42001, 0o600))

    @unittest.skipIf(os.geteuid() != 0, "needs root")
    def test_background_start(self):
        port = free_port()
        logdir = tempfile.mkdtemp(dir=WORK)
        r = run_vornd(["-s=%d" % port],
                      env={"VORN_NET_LOG": os.path.join(logdir, "net"), "VORN_NET_LOG_MASK": "1"},
                      capture=False)
        self.assertEqual(r.returncode, 0)
        log = read(os.path.join(logdir, os.listdir(logdir)[0]))
        m = re.search(r"Daemon Started\.  PID = (\d+)", log)
        self.assertIsNotNone(m, log)
        pid = int(m.group(1))
        try:
            end = time.time() + TIMEOUT
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT).close()
                    break
                except ConnectionRefusedError:
                    if time.time() > end:
                        raise
                    time.sleep(0.05)
            # Detached: its own session, working in "/", umask 027.
            self.assertEqual(os.getsid(pid), pid)
            self.assertEqual(os.readlink("/proc/%d/cwd" % pid), "/")
            status = read("/proc/%d/status" % pid)
            self.assertRegex(status, r"Umask:\s+0027")
        finally:
            os.kill(pid, signal.SIGTERM)


@unittest.skipIf(os.geteuid() != 0, "needs root")
class LoginTest(unittest.TestCase):
    """Logins of real users through a daemon in the private namespace."""

    def setUp(self):
        if NAMESPACE_ERROR:
            self.skipTest("no private mount namespace: " + NAMESPACE_ERROR)
        self.daemons = []

    def tearDown(self):
        for d in self.daemons:
            d.stop()

    def daemon(self, **kw):
        d = Daemon(**kw)
        self.daemons.append(d)
        return d

    def assert_no_secret(self, d):
        log = d.log()
        self.assertIn("Login Request", log)
        for _, (_, _, _, pw) in USERS.items():
            if pw:
                self.assertNotIn(pw, log)
                self.assertNotIn(" ".join("%02X" % b for b in pw.encode()[:4]), log)

    def test_interactive_login_runs_the_engine_as_the_user(self):
        d = self.daemon()
        reply, rest, run, status, _ = d.login(login_record(
            b"vtyes", b"Yes-pw-1", ap=b"0AD", db=b"DB1", ptype=b"Input", pname=b"CUSTOMER ENTRY"))
        self.assertEqual(reply[1:2], b"\x01")
        self.assertEqual(rest, b"ENGINE vtyes\n")
        self.assertIsNotNone(run)
        args = run_args(run)
        self.assertEqual(args[0], ENGINE)
        fd = args[1][3:]
        self.assertEqual(args, [ENGINE, "-f=" + fd, "-d=DB1", "-a=0AD", "-t=Input     ",
                                "-p=" + "CUSTOMER ENTRY".ljust(30)])
        self.assertRegex(run_field(run, "fd"), r"^%s socket:\[\d+\]$" % fd)
        self.assertEqual(run_field(run, "uid"), "42001 euid:42001")
        self.assertEqual(run_field(run, "gid"), "42000")
        self.assertEqual(sorted(run_field(run, "groups").split()), ["42000", "42100"])
        self.assertEqual(run_field(run, "umask"), "0027")
        self.assertEqual(status, 0)
        log = d.log()
        for line in ["Login Request: user=vtyes", "Getting UNIX /etc/passwd entry for user 'vtyes'",
                     "Getting shadow password for user 'vtyes'", "Login Accepted by Daemon",
                     "Send reply to client", "set file descriptor to pass to application server",
                     "Set UID"]:
            self.assertIn(line, log)
        self.assert_no_secret(d)

    def test_login_in_the_header_form_is_dumped_without_its_password(self):
        # Under VORN_NET_HEADERS the login record comes after an 8-byte
        # header (u32 big-endian length, type 2) and the reply goes back
        # after one (type 3).  The daemon's network log dumps the record,
        # but neither the password nor its hex.
        d = self.daemon(env={"VORN_NET_HEADERS": "1"})
        rec = login_record(b"vtyes", b"Yes-pw-1", ap=b"0AD")
        reply, rest, run, status, _ = d.login(struct.pack(">IB3x", len(rec), 2) + rec)
        self.assertEqual(reply + rest, struct.pack(">IB3x", 2, 3) + b"\x00\x01" + b"ENGINE vtyes\n")
        self.assertIsNotNone(run)
        self.assertEqual(status, 0)
        log = d.log()
        self.assertIn("*** 331 Bytes read from socket ***", log)
        self.assertIn("|vtyes~", log)
        self.assert_no_secret(d)
        self.assertNotIn(" ".join("%02X" % b for b in b"Yes-pw-1"), log)

    def test_keymap_flag_and_command_argument_order(self):
        d = self.daemon(args=["-s={port}", "-debug", "-e=X", "-a=ZZZ", "-p=IGNORED"])
        reply, rest, run, status, _ = d.login(login_record(b"vtsha", b"Sha-pw-2", keymap=1))
        self.assertEqual(reply[1:2], b"\x01")
        args = run_args(run)
        self.assertEqual(args, [ENGINE, args[1], "-k", "-d=   ", "-a=   ", "-t=" + " " * 10,
                                "-p=" + " " * 30, "-e=X"])
        self.assertEqual(sorted(run_field(run, "groups").split()), ["42000", "42100", "42101"])
        self.assertEqual(rest, b"ENGINE vtsha\n")
        self.assertEqual(status, 0)

    def test_tcp_nodelay_switch(self):
        for env, want in [({}, "1"), ({"VORN_DISABLE_TCP_NODELAY": ""}, "0")]:
            with self.subTest(env=env):
                d = self.daemon(env=env)
                reply, _, run, _, _ = d.login(login_record(b"vtyes", b"Yes-pw-1", ap=b"0AD"))
                self.assertEqual(reply[1:2], b"\x01")
                nodelay = run_field(run, "nodelay")
                if nodelay is None:
                    self.skipTest("no /usr/bin/python3 for the stand-in's socket check")
                self.assertNotEqual(nodelay, "", run)
                self.assertEqual(nodelay != "0", want == "1", run)

    def test_hash_in_the_passwd_file(self):
        d = self.daemon()
        reply, rest, run, status, _ = d.login(login_record(b"vtplain", b"Sha-pw-2", ap=b"0LA"))
        self.assertEqual(reply[1:2], b"\x01")
        self.assertEqual(run_field(run, "uid"), "42003 euid:42003")
        self.assertEqual(rest, b"ENGINE vtplain\n")
        self.assertEqual(status, 0)

    def test_file_service_login(self):
        d = self.daemon(args=None, env={"VORND_REJECT_LOGINS": "1"})
        d2 = self.daemon(args=["-s={port}", "-debug", "-e=X"])
        for daemon, flag, want in [(d, 0, ["-fms_server"]), (d2, 1, ["-k", "-fms_server"])]:
            reply, rest, run, status, _ = daemon.login(
                login_record(b"vtyes", b"Yes-pw-1", keymap=flag, command=b"-fms_server"))
            self.assertEqual(reply[1:2], b"\x01")
            args = run_args(run)
            self.assertEqual(args[2:], want)
            self.assertRegex(args[1], r"^-f=\d+$")
            self.assertEqual(status, 0)

    def test_rejected_logins(self):
        d = self.daemon()
        cases = [
            ("wrong password", b"vtyes", b"Yes-pw-2"),
            ("password of another user", b"vtyes", b"Sha-pw-2"),
            ("prefix of the password", b"vtyes", b"Yes-pw-"),
            ("unknown user", b"vtnobody", b"Yes-pw-1"),
            ("locked hash", b"vtlock", b"Other-pw"),
            ("star hash", b"vtstar", b""),
            ("double bang hash", b"vtbang", b""),
            ("empty hash", b"vtempty", b""),
            ("empty hash, any password", b"vtempty", b"x"),
            ("expired account", b"vtexp", b"Other-pw"),
            ("aged-out password", b"vtaged", b"Other-pw"),
            ("password to be changed first", b"vtmust", b"Other-pw"),
            ("no shadow entry", b"vtnoshad", b"Other-pw"),
        ]
        for name, user, pw in cases:
            with self.subTest(name):
                reply, rest, run, status, child = d.login(login_record(user, pw, ap=b"0AD"))
                self.assertEqual(reply, b"\x00\x00")
                self.assertEqual(rest, b"")
                self.assertIsNone(run)
                self.assertEqual(status, 1)
                child_lines = [l for l in d.log().splitlines() if l.startswith("%010d - " % child)]
                self.assertIn("%010d - Login Rejected due to password failure" % child, child_lines)
        self.assertIn("Did not find shadow password for this user", d.log())
        self.assert_no_secret(d)

    def test_reject_switches(self):
        rows = [
            ("VORND_REJECT_INTERACTIVE", False, "Login Rejected due to VORND_REJECT_INTERACTIVE", True),
            ("VORND_REJECT_LOGINS", False, "Login Rejected due to VORND_REJECT_INTERACTIVE", True),
            ("VORND_REJECT_FMS_CONNECTS", True, "Login Rejected due to VORND_REJECT_FMS_CONNECTS", True),
            ("VORND_REJECT_FMS_CONNECTS", False, None, False),
            ("VORND_REJECT_INTERACTIVE", True, None, False),
        ]
        for var, fms, line, rejected in rows:
            with self.subTest(var=var, fms=fms):
                d = self.daemon(env={var: ""})
                rec = login_record(b"vtyes", b"Yes-pw-1", command=b"-fms_server" if fms else None,
                                   ap=b"0AD")
                reply, rest, run, status, child = d.login(rec)
                if rejected:
                    self.assertEqual(reply, b"\x00\x00")
                    self.assertIsNone(run)
                    self.assertEqual(status, 1)
                    log = d.log()
                    self.assertIn("%010d - %s" % (child, line), log)
                    # No password test was made.
                    self.assertNotIn("Getting UNIX", log)
                else:
                    self.assertEqual(reply[1:2], b"\x01")
                    self.assertIsNotNone(run)
                d.stop()
                self.daemons.remove(d)

    def test_short_or_absent_login_record(self):
        d = self.daemon()
        for n in (0, 1, 100, 330):
            with self.subTest(bytes=n):
                reply, rest, run, status, _ = d.login(login_record(b"vtyes", b"Yes-pw-1"),
                                                      send_len=n, close_after_send=True)
                self.assertEqual(reply, b"")
                self.assertIsNone(run)
                self.assertEqual(status, 255)
        # The daemon goes on serving.
        reply, _, run, status, _ = d.login(login_record(b"vtyes", b"Yes-pw-1", ap=b"0AD"))
        self.assertEqual(reply[1:2], b"\x01")

    def test_unterminated_fields_stay_in_their_fields(self):
        d = self.daemon()
        rec = bytearray(login_record(b"", b""))
        rec[0:21] = b"U" * 21
        rec[21:73] = b"P" * 52
        reply, rest, run, status, child = d.login(bytes(rec))
        self.assertEqual(reply, b"\x00\x00")
        self.assertEqual(status, 1)
        self.assertIn("Login Request: user=%s\n" % ("U" * 21), d.log())
        self.assertNotIn("P" * 8, d.log())

    def test_engine_that_cannot_start(self):
        for server in (os.path.join(WORK, "no-such-engine"), None):
            with self.subTest(server=server):
                d = self.daemon(server=server or "", env={} if server else {"VORN_SERVER": None})
                reply, rest, run, status, _ = d.login(login_record(b"vtyes", b"Yes-pw-1", ap=b"0AD"))
                self.assertEqual(reply[1:2], b"\x01")
                self.assertEqual(status, 4)
                self.assertIn("Could not execv '%s': 2" % (server or ""), d.log())

    def test_service_names_and_port_texts(self):
        # A service name listens on the service's own port.
        d = self.daemon(args=["-s=vorntest", "-debug"], port=SERVICE_PORT)
        self.assertIn("serv_addr.sin_port: %d %d" % (socket.htons(SERVICE_PORT), SERVICE_PORT), d.log())
        reply, _, run, _, _ = d.login(login_record(b"vtyes", b"Yes-pw-1", ap=b"0AD"))
        self.assertEqual(reply[1:2], b"\x01")
        # Digits end at the first non-digit; the third character is not tested.
        for fmt in ("-s=%dx", "-sX%d"):
            with self.subTest(fmt):
                self.daemon(args=[fmt.replace("%d", "{port}"), "-debug"])

    def test_sigint_dump_and_the_daemon_goes_on(self):
        d = self.daemon(env={"VORN_TEST_MARK": "mark-1"})
        try:
            os.unlink("/run/vornd.out")
        except FileNotFoundError:
            pass
        os.kill(d.daemon_pid(), signal.SIGINT)
        end = time.time() + TIMEOUT
        while time.time() < end and not os.path.exists("/run/vornd.out"):
            time.sleep(0.05)
        time.sleep(0.2)
        st = os.lstat("/run/vornd.out")
        self.assertEqual(st.st_mode & 0o777, 0o600)
        text = read("/run/vornd.out")
        self.assertIn("%s running as process %d (euid=0)\n" % (VORND, d.daemon_pid()), text)
        self.assertIn("  argv[1] = -s=%d\n" % d.port, text)
        self.assertIn("  VORN_TEST_MARK=mark-1\n", text)
        os.unlink("/run/vornd.out")
        reply, _, _, _, _ = d.login(login_record(b"vtyes", b"Yes-pw-1", ap=b"0AD"))
        self.assertEqual(reply[1:2], b"\x01")


if __name__ == "__main__":
    unittest.main()
