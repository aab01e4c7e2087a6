"""What the tests of remote files through a running vornd share.

As root, the test moves into a private mount namespace and bind-mounts
copies of /etc/passwd, /etc/shadow and /etc/group that hold a test user, so
that the daemon accepts a file-service login of that user and starts the
file-service engine under the user's ids.  The daemon listens on a free
port of 127.0.0.1 and serves the installation it is given."""
import ctypes
import os
import socket
import subprocess
import sys
import time

CLONE_NEWNS = 0x00020000


def skip(why):
    print("SKIP:", why)
    sys.exit(0)


def read(path):
    with open(path) as f:
        return f.read()


def enter_namespace_with_user(work, name, uid, password, hasher):
    """The private namespace with the test user `name` (user and group id
    `uid`, SHA-512 hash of `password`); skips the test when there can be
    none."""
    if os.geteuid() != 0:
        skip("not running as root")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        skip("unshare failed: %s" % os.strerror(ctypes.get_errno()))
    if subprocess.run(["mount", "--make-rprivate", "/"]).returncode != 0:
        skip("mount --make-rprivate failed")
    hashed = subprocess.run([hasher, "$6$", password], check=True, capture_output=True,
                            text=True).stdout.strip()
    today = int(time.time() // 86400)
    files = {
        "passwd": read("/etc/passwd").rstrip("\n") + "\n%s:x:%d:%d::/nonexistent:/bin/sh\n" % (name, uid, uid),
        "shadow": read("/etc/shadow").rstrip("\n") + "\n%s:%s:%d:0:99999:7:::\n" % (name, hashed, today - 1),
        "group": read("/etc/group").rstrip("\n") + "\n%s:x:%d:\n" % (name, uid),
    }
    for base, text in files.items():
        path = os.path.join(work, base)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o640 if base == "shadow" else 0o644)
        subprocess.run(["mount", "--bind", path, "/etc/" + base], check=True)


def own_tree(top, uid):
    """Gives the tree under `top` to the test user, who serves it."""
    for at, dirs, names in os.walk(top):
        for n in [at] + [os.path.join(at, x) for x in dirs + names]:
            os.chown(n, uid, uid)


def clean_env():
    """The environment without any of the engine's switches."""
    return {k: v for k, v in os.environ.items() if not k.startswith("VORN")}


class Daemon:
    """vornd on a free port, starting `server` as the file service of the
    installation `install`; a context that stops it."""

    def __init__(self, vornd, server, install, extra=None):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        env = clean_env()
        env.update({"VORN_SERVER": server, "VORNPATH": install,
                    "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0"})
        env.update(extra or {})
        self.proc = subprocess.Popen([vornd, "-s=%d" % self.port, "-debug"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 15
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.time() > end or self.proc.poll() is not None:
                    self.stop()
                    raise RuntimeError("vornd does not listen")
                time.sleep(0.05)

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
