#!/usr/bin/env python3
"""A remote-file client of the other byte order, written from the protocol
description: it talks to a file server on 127.0.0.1 with every number
big-endian and checks that the server converts what it reads and sends.
It also sends handles the server never issued or has closed, a truncated
request and an oversized length, and checks that each of those ends only
its own connection.  Exit status 0 when every check holds."""
import socket
import struct
import sys

PORT = int(sys.argv[1])
HDR = 0x8000
ST_NO_STREAM = 200480


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise EOFError("connection closed after %d of %d bytes" % (len(b), n))
        b += c
    return b


def header(code):
    # 8-byte header: big-endian length 0, the type's low byte, 3 zeros.
    return struct.pack(">IB3x", 0, (HDR | code) & 0xFF)


def connect():
    s = socket.create_connection(("127.0.0.1", PORT))
    login = bytearray(331)
    login[0:4] = b"test"
    login[74:86] = b"-fms_server\0"
    login[330] = 4
    s.sendall(bytes(login))
    if recv_exact(s, 2)[1] != 1:
        fail("login refused")
    if recv_exact(s, 2) != b"\x00\x04":
        fail("no engine greeting")
    # Markers, pause, log mask and options, all big-endian.
    s.sendall(struct.pack(">H", 1) + struct.pack(">I", 0x00010203) + b"\x00" +
              struct.pack(">I", 0) + struct.pack(">I", 0))
    return s


def fdb(name):
    ident = struct.pack("<I", 0) + b"ABC" + b"01" + name + b"XYZ" + b"   " + b"  " + b"\x01" + b"\0\0"
    rec = ident + struct.pack(">I", 0) + bytes([1, 0, 0, 0]) + struct.pack(">I", 0)
    rec += struct.pack(">H", 24) + bytes([0, 0, 1, 3, 15, 15])
    rec += struct.pack(">I", 0x80) + struct.pack(">II", 0xFFFFFFFF, 0xFFFFFFFF) + bytes(12)
    assert len(rec) == 72, len(rec)
    kdb = bytes([0, ord("+"), 0, 0, 1, 0, 0, 0]) + bytes(4)
    sdb = struct.pack(">HHH", 1, 0, 4) + bytes([1, ord("+")])
    return rec + kdb + sdb


def netarb(handle, key_no=0, length=0, key_pos=0, file_rec_len=0, flags=0):
    return handle + struct.pack(">iIIIII", key_no, length, key_pos, file_rec_len, flags, 0)


def status(s):
    st, _, rl, dl, ok = struct.unpack(">IIIIB3x", recv_exact(s, 20))
    return st, rl, dl, ok


NAME = b"PYFILE  "
s = connect()
s.sendall(header(17) + fdb(NAME))
(answer,) = struct.unpack(">I", recv_exact(s, 4))
if answer != 1:
    fail("create answered %d" % answer)

s.sendall(header(4) + fdb(NAME))
handle = recv_exact(s, 4)
if handle == b"\0\0\0\0":
    fail("open failed: %d" % struct.unpack(">I", recv_exact(s, 4)))
(keylen,) = struct.unpack(">H", recv_exact(s, 2))
if keylen != 4:
    fail("record-id length %d, not 4 big-endian" % keylen)

# Bytes 4-7 are a binary number (the structure file says so), the rest text.
record = b"KEY1" + struct.pack(">I", 0x01020304) + b"of the peer     "
assert len(record) == 24
s.sendall(header(7) + netarb(handle, length=24) + record)
st, _, _, ok = status(s)
if ok != 1 or st != 0:
    fail("write: %d %d" % (ok, st))
recv_exact(s, keylen)

s.sendall(header(12) + netarb(handle, length=24, file_rec_len=24, flags=0x8) + b"KEY1" + bytes(20))
st, rl, dl, ok = status(s)
if ok != 1 or rl != 24:
    fail("read: ok %d status %d record length %d (big-endian expected 24)" % (ok, st, rl))
if recv_exact(s, 24) != record:
    fail("record changed on the way")
recv_exact(s, keylen)

# A read that finds nothing answers the server's status, converted.
s.sendall(header(12) + netarb(handle, length=24, file_rec_len=24, flags=0x8) + b"NONE" + bytes(20))
st, _, _, ok = status(s)
if ok != 0 or st != 200450:
    fail("missing record: ok %d status %d" % (ok, st))

# A handle never issued, then one closed: 200480, the connection goes on.
s.sendall(header(5) + netarb(b"\x77\x77\x77\x77", length=24))
st, _, _, ok = status(s)
if ok != 0 or st != ST_NO_STREAM:
    fail("unknown handle: ok %d status %d" % (ok, st))
s.sendall(header(6) + netarb(handle))
st, _, _, ok = status(s)
if ok != 1:
    fail("close: %d" % st)
s.sendall(header(5) + netarb(handle, length=24))
st, _, _, ok = status(s)
if ok != 0 or st != ST_NO_STREAM:
    fail("closed handle: ok %d status %d" % (ok, st))
s.sendall(header(1) + handle)
if recv_exact(s, 4) != b"\0\0\0\0":
    fail("attach to a closed handle gave a handle")
st, _, _, ok = status(s)
if st != ST_NO_STREAM:
    fail("attach to a closed handle: status %d" % st)
s.close()

# An oversized length ends that connection only.
s = connect()
s.sendall(header(7) + netarb(b"\0\0\0\1", length=60000))
try:
    s.settimeout(10)
    if s.recv(1) != b"":
        fail("oversized length answered")
except ConnectionResetError:
    pass
s.close()

# A truncated request: the connection's server ends, the next client is served.
s = connect()
s.sendall(header(12) + b"\0\0\0\1\0\0")
s.close()
s = connect()
s.sendall(header(4) + fdb(NAME))
handle = recv_exact(s, 4)
if handle == b"\0\0\0\0":
    fail("server did not go on serving others")
recv_exact(s, 2)
s.close()
print("ok")
