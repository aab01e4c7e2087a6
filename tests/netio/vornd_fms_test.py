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
import os
import shutil
import subprocess
import sys
import tempfile

import fms_daemon

UID = 42050
PASSWORD = "Fms-pw-9"


def main():
    work = tempfile.mkdtemp(prefix="vorn-netio-")
    os.chmod(work, 0o755)
    fms_daemon.enter_namespace_with_user(work, "vtfms", UID, PASSWORD, os.environ["VORND_HASH"])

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
    fms_daemon.own_tree(inst, UID)
    with fms_daemon.Daemon(os.environ["VORND_BIN"], os.environ["NETIO_SERVER"], inst) as daemon:
        client_env = fms_daemon.clean_env()
        client_env.update({"VORNPATH": os.path.join(work, "client"),
                           "NETIO_DATA_SERVER": daemon.address,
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


if __name__ == "__main__":
    sys.exit(main())
