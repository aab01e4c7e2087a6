#!/usr/bin/env python3
"""The demo's LOAD and CALC run by an engine whose every file is remote.

Two installations are made by scripts/mkinstall.  The serving one is reached
through a running vornd (as root, in a private mount namespace with a test
user: see fms_daemon.py), which starts the engine as the file service under
the test user's ids; the other engine runs with VORN_DATA_SERVER naming the
daemon, so that every file it opens but its own modules is a file of the
serving installation.  Afterwards the serving installation holds what a
local run leaves (the demo's files, exported with vorn -e=, are the golden
files tests/golden/dem_customer.txt, dem_orders.txt and dem_calc.txt), and
the client's installation holds no data of the demo's database.

Environment: VORND_BIN, VORND_HASH (the hash helper), VORN_BIN (the
engine), VORN_LOAD (the installation tool), VORN_SOURCE (the source tree,
for scripts/mkinstall and the golden files)."""
import os
import subprocess
import sys
import tempfile

import fms_daemon

UID = 42052
USER = "vtdemo"
PASSWORD = "Demo-pw-4"
GOLDEN = {"CUSTOMER": "dem_customer.txt", "ORDERS": "dem_orders.txt", "RESULTS": "dem_calc.txt"}


def run(args, env, cwd, what):
    """A detached run of the engine, in a session of its own; the failure
    text, or None."""
    env = dict(env, ASAN_OPTIONS="detect_leaks=0")
    for k in ("TERM", "VORN_KEATERM"):
        env.pop(k, None)
    r = subprocess.run(["setsid", "--wait", os.environ["VORN_BIN"]] + args, env=env, cwd=cwd,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return "%s ended with %d:\n%s%s" % (what, r.returncode, r.stdout[-2000:], r.stderr[-2000:])
    return None


def main():
    src = os.environ["VORN_SOURCE"]
    work = tempfile.mkdtemp(prefix="vorn-demo-remote-")
    os.chmod(work, 0o755)
    fms_daemon.enter_namespace_with_user(work, USER, UID, PASSWORD, os.environ["VORND_HASH"])
    server, client, cwd = (os.path.join(work, n) for n in ("server", "client", "work"))
    os.mkdir(cwd)
    for inst in (server, client):
        made = subprocess.run(["bash", os.path.join(src, "scripts", "mkinstall"), inst],
                              env=dict(fms_daemon.clean_env(), VORN_LOAD=os.environ["VORN_LOAD"]),
                              capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            print("FAIL: mkinstall %s:\n%s%s" % (inst, made.stdout[-2000:], made.stderr[-2000:]))
            return 1
    fms_daemon.own_tree(server, UID)

    with fms_daemon.Daemon(os.environ["VORND_BIN"], os.environ["VORN_BIN"], server) as daemon:
        env = dict(fms_daemon.clean_env(), VORNPATH=client, VORN_DATA_SERVER=daemon.address,
                   VORN_UID="%s:%s" % (USER, PASSWORD))
        for proc in ("LOAD", "CALC"):
            failed = run(["-s=" + proc, "-d=DM1", "-a=DEM", "-t=SU", "-p=" + proc], env, cwd,
                         "remote " + proc)
            if failed:
                print("FAIL: " + failed)
                return 1

    data = os.path.join(server, "DM1", "DEM", "Data")
    for name, golden in sorted(GOLDEN.items()):
        dat = os.path.join(data, name + ".dat")
        if not os.path.exists(dat):
            print("FAIL: no %s in the serving installation" % dat)
            return 1
        if os.stat(dat).st_uid != UID:
            print("FAIL: %s was not made by the file service (owner %d)" % (dat, os.stat(dat).st_uid))
            return 1
        failed = run(["-e=" + dat], dict(fms_daemon.clean_env(), VORNPATH=server), cwd, "export of " + name)
        if failed:
            print("FAIL: " + failed)
            return 1
        with open(os.path.join(data, name), "rb") as f:
            got = f.read()
        with open(os.path.join(src, "tests", "golden", golden), "rb") as f:
            want = f.read()
        if got != want:
            print("FAIL: %s differs from %s:\n%s" % (name, golden, got.decode(errors="replace")))
            return 1
    local_data = os.path.join(client, "DM1")
    if os.path.exists(local_data):
        print("FAIL: the client made data of its own: %s" % sorted(os.listdir(local_data)))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
