#!/usr/bin/env python3
"""A remote-file client of the other byte order, written from the protocol
description: it talks to a file server on 127.0.0.1 with every number
big-endian and checks that the server converts what it reads and sends.
It also sends handles the server never issued or has closed and requests
the server cannot serve although they are well-formed (each must get its
status and leave the connection serving), a truncated request and a length
no message can carry (each must end its own connection only).  Exit status
0 when every check holds."""
import socket
import struct
import sys

PORT = int(sys.argv[1])
HDR = 0x8000
ST_NO_STREAM = 200480
ST_REC_LEN = 200260
ST_KEY_COUNT = 200400
ST_KEY_LEN = 200410
ST_SEGMENT = 200610
ST_NO_RECORD = 200360
BUF = 16384  # the server's shared record buffer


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


def fdb(name, rec_len=24, var_len=0, path_type=1, keys=1, seg_offset=0):
    """The fdb of a create or an open, then `keys` keys of one segment each
    (4 bytes at seg_offset); a file without keys has organisation 2."""
    ident = struct.pack("<I", 0) + b"ABC" + b"01" + name + b"XYZ" + b"   " + b"  " + bytes([path_type]) + b"\0\0"
    rec = ident + struct.pack(">I", 0) + bytes([keys, 0, 0, 0]) + struct.pack(">I", 0)
    rec += struct.pack(">H", rec_len) + bytes([var_len, 0, 1, 3 if keys else 2, 15, 15])
    rec += struct.pack(">I", 0x80) + struct.pack(">II", 0xFFFFFFFF, 0xFFFFFFFF) + bytes(12)
    assert len(rec) == 72, len(rec)
    for k in range(keys):
        rec += bytes([k, ord("+"), 0, 0, 1, 0, 0, 0]) + bytes(4)
        rec += struct.pack(">HHH", 1, seg_offset, 4) + bytes([1, ord("+")])
    return rec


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

# Well-formed requests the server cannot serve: each gets its status and the
# connection goes on.
s = connect()


def expect_refused_open(what, request, want):
    s.sendall(header(4) + request)
    if recv_exact(s, 4) != b"\0\0\0\0":
        fail("%s: opened" % what)
    (st,) = struct.unpack(">I", recv_exact(s, 4))
    if st != want:
        fail("%s: status %d, not %d" % (what, st, want))


def expect_create(what, request, want):
    s.sendall(header(17) + request)
    (answer,) = struct.unpack(">I", recv_exact(s, 4))
    if answer != want:
        fail("%s: create answered %d, not %d" % (what, answer, want))


# A structure file (path type 2) of a file the dictionary knows, with a
# record longer than the structure record (1016 bytes).
expect_create("structure record of 5000 bytes", fdb(b"PYSTRUCT", rec_len=5000, path_type=2, keys=0),
               ST_REC_LEN)
expect_create("fixed record beyond the buffer", fdb(b"PYWIDE  ", rec_len=BUF + 1), ST_REC_LEN)
expect_refused_open("17 keys", fdb(NAME, keys=17), ST_KEY_COUNT)
expect_refused_open("segment beyond the buffer", fdb(NAME, seg_offset=BUF - 2), ST_SEGMENT)

# A variable-length file whose records may be up to 32767 bytes long (as
# every module file's): served, each record through the buffer.
VAR = b"PYVAR   "
expect_create("variable-length file of 32767", fdb(VAR, rec_len=32767, var_len=1), 1)
s.sendall(header(4) + fdb(VAR, rec_len=32767, var_len=1))
handle = recv_exact(s, 4)
if handle == b"\0\0\0\0":
    fail("open of the variable-length file failed: %d" % struct.unpack(">I", recv_exact(s, 4)))
(keylen,) = struct.unpack(">H", recv_exact(s, 2))
short = b"VAR1" + b"thirty bytes of a record.."
s.sendall(header(7) + netarb(handle, length=len(short)) + short)
st, _, _, ok = status(s)
if ok != 1:
    fail("write to the variable-length file: status %d" % st)
recv_exact(s, keylen)
# Room asked beyond the buffer (the file's record length): the record
# comes back as it is, and read next goes on to the end.
s.sendall(header(12) + netarb(handle, length=4, file_rec_len=32767, flags=0x8) + b"VAR1")
st, rl, dl, ok = status(s)
if ok != 1 or dl != len(short):
    fail("read with a room of 32767: ok %d status %d data length %d" % (ok, st, dl))
if recv_exact(s, dl) != short:
    fail("variable-length record changed on the way")
recv_exact(s, keylen)
s.sendall(header(5) + netarb(handle, length=32767))
st, _, _, ok = status(s)
if ok != 0 or st != ST_NO_RECORD:
    fail("read next with a room of 32767: ok %d status %d" % (ok, st))
# A record longer than the buffer, shorter than a message can carry.
s.sendall(header(7) + netarb(handle, length=BUF + 100) + bytes(BUF + 100))
st, _, _, ok = status(s)
if ok != 0 or st != ST_REC_LEN:
    fail("write beyond the buffer: ok %d status %d" % (ok, st))
# Start data longer than the buffer: the failure byte and the status.
s.sendall(header(2) + netarb(handle, length=BUF + 1) + bytes(BUF + 1))
if recv_exact(s, 1) != b"\0":
    fail("start beyond the buffer succeeded")
(st,) = struct.unpack(">I", recv_exact(s, 4))
if st != ST_KEY_LEN:
    fail("start beyond the buffer: status %d" % st)
s.close()

# A length no message can carry ends that connection only.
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
