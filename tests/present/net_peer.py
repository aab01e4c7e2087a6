#!/usr/bin/env python3
"""Independent peer of the network message layer, for the framing tests.

Written from the protocol description alone: a header message is an 8-byte
header (u32 big-endian payload length, the low 8 bits of the type, three
reserved bytes sent as zeros) followed by the payload; a raw record is the
payload alone, of a size both sides know.

    net_peer.py PORT SCENARIO

connects to 127.0.0.1:PORT, plays SCENARIO and exits 0 when every byte the
engine sent was the expected one (1 otherwise, with the difference on
standard error).  Every socket wait is bounded.
"""
import socket
import struct
import sys
import time

TIMEOUT = 10


class Mismatch(Exception):
    pass


def hdr(length, mtype):
    return struct.pack(">IB3x", length, mtype & 0xFF)


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise Mismatch("engine closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def expect(s, want, what):
    got = recv_exact(s, len(want))
    if got != want:
        raise Mismatch("%s: expected %s, got %s" % (what, want.hex(), got.hex()))


def expect_closed(s):
    """The engine ended the connection (it sends nothing more)."""
    s.settimeout(TIMEOUT)
    try:
        rest = s.recv(1)
    except ConnectionResetError:
        return
    if rest:
        raise Mismatch("expected the connection to end, got %s" % rest.hex())


# Each scenario pairs with the engine side of the same name in
# tests/present/netcom_msg_test.cpp.

def raw_status(s):
    expect(s, b"\x00\x01", "raw STATUS")
    s.sendall(b"\x00\x04")


def header_status(s):
    expect(s, hdr(2, 3) + b"\x00\x01", "STATUS with header")


def headers_switch(s):
    # With VORN_NET_HEADERS a type-21 record gets a header, a type-0 one never.
    expect(s, hdr(3, 21) + b"abc", "type 21 under the headers switch")
    expect(s, b"de", "type 0 under the headers switch")
    s.sendall(hdr(2, 3) + b"\x00\x01")


def any_type(s):
    s.sendall(hdr(5, 12) + b"HELLO")
    expect(s, b"ok", "acknowledgement")


def length_zero(s):
    body = bytes(range(256)) + bytes(44)
    s.sendall(hdr(len(body), 21) + body)
    expect(s, b"ok", "acknowledgement")


def callbacks(s):
    # Option call-back: the record comes back (no option service yet).
    opt = struct.pack(">II", 7, 0) + b"\0" * 124
    s.sendall(hdr(0, 23) + opt)
    expect(s, opt, "option record echoed")
    # Token call-back: the request echoed, then a group of no values.
    req = struct.pack(">III", 5, 0, 0)
    s.sendall(hdr(0, 79) + req)
    expect(s, req + struct.pack(">II", 0, 0), "token answer")
    # Resource call-back: not found (own state 0, the value 2, length 0).
    rq = b"0AD" + b"00" + b"CACHE001" + b"\x05" + struct.pack(">HI", 9, 0x1234) + b"\x01" + b"\0\0\0"
    s.sendall(hdr(0, 83) + rq)
    expect(s, rq[:14] + b"\x00\x02" + struct.pack(">I", 0), "resource answer")
    # Date call-back: a FORMATTED DATE header with an empty text.
    s.sendall(hdr(0, 84) + bytes([3, 17]) + b"2026122712000000")
    expect(s, hdr(4, 85) + bytes([3, 17, 0, 0]), "formatted date")
    # Image-editor call-backs without an editor: read, no answer.
    text = b"@1=AB@2=X=Y"
    s.sendall(hdr(0, 82) + struct.pack(">I", len(text)) + text)
    s.sendall(hdr(0, 70) + b"0AD" + b"SOME ELEMENT NAME".ljust(22) + b"\x01\x02")
    s.sendall(hdr(0, 76) + b"\x01\x02\x03\x04")
    s.sendall(hdr(0, 28))
    # Then the reply the engine waits for.
    s.sendall(hdr(2, 12) + b"\x01\x30")
    expect(s, b"ok", "acknowledgement")


def wrong_type(s):
    s.sendall(hdr(0, 14))
    expect(s, b"ok", "acknowledgement")


def pair(s):
    expect(s, b"\x00\x00\x00\x01\x01\x02\x03\x04", "PAIR record")
    s.sendall(struct.pack(">II", 80, 0xFFFFFFFE))


def truncated_header(s):
    s.sendall(hdr(2, 12)[:3])
    s.shutdown(socket.SHUT_WR)
    expect_closed(s)


def oversized_length(s):
    s.sendall(hdr(0x7FFFFFFF, 12) + b"\x00\x01")
    expect_closed(s)


def other_length(s):
    s.sendall(hdr(40, 12) + bytes(40))
    expect_closed(s)


def closed_mid_message(s):
    s.sendall(hdr(2, 12) + b"\x01")
    s.shutdown(socket.SHUT_WR)
    expect_closed(s)


def silent(s):
    # Sends nothing for longer than the engine's one-second time-out.
    time.sleep(2.5)
    expect(s, b"ok", "acknowledgement after the time-out")


def login_record(user, password, command):
    rec = bytearray(331)
    rec[0:len(user)] = user
    rec[21:21 + len(password)] = password
    rec[74:74 + len(command)] = command
    return rec


def login(s):
    rec = login_record(b"alice", b"Zq7-secret!", b"0AD")
    rec[73] = 1
    s.sendall(bytes(rec))
    expect(s, b"\x00\x01", "login reply")


def login_header(s):
    # Under VORN_NET_HEADERS the login record and its reply come as header
    # messages (type 2, type 3).
    s.sendall(hdr(331, 2) + bytes(login_record(b"dave", b"Hx5-header#", b"0AD")))
    expect(s, hdr(2, 3) + b"\x00\x01", "login reply in the header form")


def gone(s):
    # Closes at once; the engine's sends then fail.
    s.close()


def login_from_engine(s):
    # The engine logs in: the password travels in clear on the wire.
    expect(s, bytes(login_record(b"carol", b"Wq9-hidden?", b"-fms_server")), "login record")
    s.sendall(b"\x00\x01")


def login_from_engine_header(s):
    expect(s, hdr(331, 2) + bytes(login_record(b"erin", b"Ty3-framed%", b"-fms_server")),
           "login record in the header form")
    s.sendall(hdr(2, 3) + b"\x00\x01")


def bad_packed(s):
    # A packed stream that expands to more than the 10 cells asked for.
    packed = b"\xff\x41"
    s.sendall(hdr(2, 21) + struct.pack(">H", len(packed)) + packed)
    expect_closed(s)


SCENARIOS = {f.__name__: f for f in [
    raw_status, header_status, headers_switch, any_type, length_zero, callbacks,
    wrong_type, pair, truncated_header, oversized_length, other_length,
    closed_mid_message, silent, login, login_header, bad_packed, gone, login_from_engine,
    login_from_engine_header]}


def main():
    port, name = int(sys.argv[1]), sys.argv[2]
    s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    s.settimeout(TIMEOUT)
    try:
        SCENARIOS[name](s)
    except (Mismatch, OSError) as e:
        print("net_peer %s: %s" % (name, e), file=sys.stderr)
        return 1
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
