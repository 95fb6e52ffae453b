#!/usr/bin/env python3
"""A small hostile server for the runner's tests, on 127.0.0.1 only.

    hostile_peer.py MODE PORT_FILE

Accepts connections one after another; on each it answers the protocol
message and the connection's discovery normally, then, on the next command:
  flood    - tagged records without end, until the client goes away
  trickle  - one byte of a never-finished frame every 50 ms
  silent   - reads what the client sends and never answers
Frames come from the test server's own encoder.
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testserver"))
from orvelts.wire import encode_body, frame, check_header, parse_body, HEADER_SIZE  # noqa: E402


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_command(sock):
    """The name of the next command the client runs, or None at its end."""
    while True:
        head = read_exact(sock, HEADER_SIZE)
        if head is None:
            return None
        body = read_exact(sock, check_header(head))
        if body is None:
            return None
        funcs = [v for n, v in parse_body(body) if n == b"func"]
        if funcs and funcs[0].startswith(b"user-"):
            return funcs[0]


def serve(conn, mode):
    if mode == "silent":
        # Takes whatever the client sends and never answers.
        while read_command(conn) is not None:
            pass
        return
    command = read_command(conn)
    if command is None:
        return
    conn.sendall(frame(encode_body([("server2", "46"), ("func", "protocol")])))
    # The connection's own discovery ends normally; the next command meets the fault.
    while command == b"user-discover":
        conn.sendall(frame(encode_body([("func", "release")])))
        command = read_command(conn)
        if command is None:
            return
    if mode == "flood":
        record = frame(encode_body([("name", "x" * 200), ("value", "y" * 200), ("func", "client-FstatInfo")]))
        batch = record * 200
        while True:
            conn.sendall(batch)
    else:
        pending = frame(encode_body([("message", "z" * 100000), ("func", "client-Message")]))
        for byte in pending:
            conn.sendall(bytes([byte]))
            time.sleep(0.05)


def main():
    mode, port_file = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(tmp, port_file)
    listener.settimeout(60)
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            return
        try:
            serve(conn, mode)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
