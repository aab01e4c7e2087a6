#!/usr/bin/env python3
"""Remote files through a running vornd: as root, in a private mount
namespace with copies of /etc/passwd, /etc/shadow and /etc/group that hold
a test user, the daemon accepts a file-service login of that user and
starts the file-service engine under the user's ids on the connection; a
client engine with VORN_DATA_SERVER set reaches the files of the server's
installation.  A wrong password is refused by the daemon and the client's
open fails.

Environment: VORND_BIN, VORND_HASH (the hash helper), NETIO_SERVER (the
file-service engine: the engine itself, started with "-fms_server -f=N"),
FILES_TEST (the test program with the client child), VORN_LOAD and
VORN_SYSDATA (the installation tool and the installation text the server's
installation is made from)."""
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

CLONE_NEWNS = 0x00020000
UID = 42050
PASSWORD = "Fms-pw-9"


def skip(why):
    print("SKIP:", why)
    sys.exit(0)


def read(path):
    with open(path) as f:
        return f.read()


def main():
    if os.geteuid() != 0:
        skip("not running as root")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        skip("unshare failed: %s" % os.strerror(ctypes.get_errno()))
    if subprocess.run(["mount", "--make-rprivate", "/"]).returncode != 0:
        skip("mount --make-rprivate failed")
    work = tempfile.mkdtemp(prefix="vorn-netio-")
    os.chmod(work, 0o755)
    hashed = subprocess.run([os.environ["VORND_HASH"], "$6$", PASSWORD], check=True,
                            capture_output=True, text=True).stdout.strip()
    today = int(time.time() // 86400)
    files = {
        "passwd": read("/etc/passwd").rstrip("\n") + "\nvtfms:x:%d:%d::/nonexistent:/bin/sh\n" % (UID, UID),
        "shadow": read("/etc/shadow").rstrip("\n") + "\nvtfms:%s:%d:0:99999:7:::\n" % (hashed, today - 1),
        "group": read("/etc/group").rstrip("\n") + "\nvtfms:x:%d:\n" % UID,
    }
    for name, text in files.items():
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o640 if name == "shadow" else 0o644)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)

    inst = os.path.join(work, "inst")
    os.mkdir(inst)
    # The installation text, with the application, database and directory
    # entry of the client's file CUSTOMER (a native file on the server).
    sysdata = os.path.join(work, "sysdata")
    shutil.copytree(os.environ["VORN_SYSDATA"], sysdata)
    extra = {"APPL": "record\nap ABC\nver 01\n",
             "DATABASE": "record\ndb XYZ\nap ABC\nver 01\n",
             "SYSDIR": "record\ndb XYZ\nap ABC\nname CUSTOMER\nfms_no 1\nverify 0\n"}
    for name, text in extra.items():
        with open(os.path.join(sysdata, "0SA", name + ".rec"), "a") as f:
            f.write(text)
    texts = []
    for top, _, names in os.walk(sysdata):
        texts += [os.path.join(top, n) for n in names if n.endswith((".rec", ".msg"))]
    made = subprocess.run([os.environ["VORN_LOAD"], "--compile", inst] + sorted(texts),
                          capture_output=True, text=True)
    if made.returncode != 0:
        print("FAIL: the server's installation:\n" + made.stdout[-2000:] + made.stderr[-2000:])
        return 1
    for top, dirs, names in os.walk(inst):
        for n in [top] + [os.path.join(top, x) for x in dirs + names]:
            os.chown(n, UID, UID)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = {k: v for k, v in os.environ.items() if not k.startswith("VORN")}
    env.update({"VORN_SERVER": os.environ["NETIO_SERVER"], "VORNPATH": inst,
                "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0"})
    daemon = subprocess.Popen([os.environ["VORND_BIN"], "-s=%d" % port, "-debug"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.time() + 15
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.time() > end or daemon.poll() is not None:
                    print("FAIL: vornd does not listen")
                    return 1
                time.sleep(0.05)
        client_env = {k: v for k, v in os.environ.items() if not k.startswith("VORN")}
        client_env.update({"VORNPATH": os.path.join(work, "client"),
                           "NETIO_DATA_SERVER": "127.0.0.1:%d" % port,
                           "VORN_UID": "vtfms:" + PASSWORD})
        os.mkdir(client_env["VORNPATH"])
        args = [os.environ["FILES_TEST"], "--gtest_also_run_disabled_tests",
                "--gtest_filter=RemoteChild.DISABLED_ThroughTheDaemon"]
        r = subprocess.run(args, env=client_env, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            print("FAIL: client through the daemon:\n" + r.stdout[-3000:] + r.stderr[-2000:])
            return 1
        dat = os.path.join(inst, "XYZ", "ABC", "Data", "CUSTOMER.dat")
        if not os.path.exists(dat):
            print("FAIL: no CUSTOMER.dat in the server's installation")
            return 1
        if os.stat(dat).st_uid != UID:
            print("FAIL: the server did not run as the test user (owner %d)" % os.stat(dat).st_uid)
            return 1
        client_env["VORN_UID"] = "vtfms:wrong"
        client_env["NETIO_EXPECT_REFUSED"] = "1"
        r = subprocess.run(args, env=client_env, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            print("FAIL: refused login (%d):\n" % r.returncode + r.stdout[-3000:] + r.stderr[-2000:])
            return 1
        print("ok")
        return 0
    finally:
        daemon.terminate()
        try:
            daemon.wait(10)
        except subprocess.TimeoutExpired:
            daemon.kill()


if __name__ == "__main__":
    sys.exit(main())
