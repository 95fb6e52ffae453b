#!/usr/bin/env python3
"""A small hostile server for the runner's tests, on 127.0.0.1 only.

    hostile_peer.py MODE PORT_FILE

Accepts connections one after another; on each it answers the protocol
message and the connection's discovery normally, then, on the next command:
  flood          - tagged records without end, until the client goes away
  partial-flood  - parts of one tagged record (client-FstatPartial) without end
  binary-flood   - binary output (terminal control sequences) without end
  ping-flood     - client-Ping asking for a megabyte back, without end
  ping-stall     - 64 such pings, then nothing: neither sends nor reads
  format-bomb    - a small compressed message whose format repeats a large
                   parameter 22,000 times, then the command's end
  trickle        - one byte of a never-finished frame every 50 ms
  hold           - reads what the client sends and never answers the command
  silent         - reads what the client sends and never answers, not even
                   the connection's discovery
  input          - asks for the command's input (client-InputData)
  confirm        - "login" prompts "Confirm: " (echoed, no password in its
                   text), then "Enter password: " hidden; the next command
                   prompts with "noprompt" (the previous answer again)
  display        - a whole second-factor exchange whose every text carries
                   every control, C1, bidirectional and zero-width character
                   (and binary output and invalid UTF-8): a method list,
                   poll messages, a challenge and code errors
Every reply the client sends to a question (InputData, Prompt) is printed on
standard output as one JSON line: {"func": ..., "vars": {name: value}}.
Frames come from the test server's own encoder.
"""
import json
import os
import socket
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "testserver"))
from orvelts.wire import encode_body, frame, check_header, parse_body, HEADER_SIZE  # noqa: E402
from orvelts import catalog as C  # noqa: E402

# Every character that could drive a terminal or hide what a line says.
HOSTILE = ("".join(chr(c) for c in range(1, 0x20)) + "\x7f" + "".join(chr(c) for c in range(0x80, 0xA0))
           + "".join(chr(c) for c in range(0x202A, 0x202F)) + "".join(chr(c) for c in range(0x2066, 0x206A))
           + "".join(chr(c) for c in range(0x200B, 0x2010)) + "\u2060\ufeff\u2028\u2029\u061c"
           + "\x1b]52;c;cHduZWQ=\x07\x1b]0;title\x07\x1b[2J\x1b[31m").encode() + b"\x9b31m\xc0\xaf\xed\xa0\x80\xff"


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(sock):
    """The next message as (func, pairs), or None at the end."""
    head = read_exact(sock, HEADER_SIZE)
    if head is None:
        return None
    body = read_exact(sock, check_header(head))
    if body is None:
        return None
    pairs = parse_body(body)
    funcs = [v for n, v in pairs if n == b"func"]
    return (funcs[0] if funcs else b""), pairs


def read_command(sock, with_args=False):
    """The name of the next command the client runs (and its positional
    values with with_args), or None at its end."""
    while True:
        got = read_message(sock)
        if got is None:
            return None
        func, pairs = got
        if func.startswith(b"user-"):
            return (func, [v for n, v in pairs if n == b""]) if with_args else func


def read_reply(sock, name):
    """Waits for the client's reply name and prints it; None at the end."""
    while True:
        got = read_message(sock)
        if got is None:
            return None
        func, pairs = got
        if func == name:
            values = {n.decode("latin-1"): v.decode("latin-1") for n, v in pairs}
            print(json.dumps({"func": func.decode(), "vars": values}), flush=True)
            return values


def message(msg, params=None, fmt=None):
    """A client-Message frame; fmt replaces the catalog's format."""
    pairs = C.message_vars(msg, params)
    if fmt is not None:
        pairs = [(n, fmt if n == "fmt0" else v) for n, v in pairs]
    return frame(encode_body(pairs + [("func", "client-Message")]))


def call(func, pairs):
    return frame(encode_body(list(pairs) + [("func", func)]))


RELEASE = call("release", [])


def serve_display(conn, command):
    """Every text of a second-factor exchange carries HOSTILE; marked by
    where it shows, so a test can tell each output path was taken."""
    polls = 0
    while command is not None:
        func, args = command
        args = [a.decode("latin-1") for a in args]
        print(json.dumps({"command": [func.decode()] + args}), flush=True)
        out = b""
        if func == b"user-login2" and args[-1:] == ["check-auth"] and polls == 0:
            out += call("client-OutputBinary", [("data", HOSTILE)])
            out += call("client-OutputText", [("data", b"text<" + HOSTILE)])
            out += message(C.SECOND_FACTOR_REQUIRED)
            polls = 1
        elif "list-methods" in args:
            out += call("client-FstatInfo", [("methodName", "push"), ("methodDesc", b"one<" + HOSTILE)])
            out += call("client-FstatInfo", [("methodName", "otp"), ("methodDesc", b"two<" + HOSTILE)])
            out += call("client-FstatInfo", [("persist", "disabled")])
        elif "init-auth" in args:
            code = args[-1] == "otp"
            out += call("client-FstatInfo", [("challenge", b"chal<" + HOSTILE), ("successMsg", b"sent<" + HOSTILE),
                                             ("responseMethod", "code" if code else "poll")])
        elif args[-1:] == ["check-auth"] and polls < 3:
            out += message(C.PENDING, fmt=b"wait<" + HOSTILE)
            polls += 1
        elif args[-1:] == ["check-auth"]:
            out += message(C.REJECTED, fmt=b"no<" + HOSTILE)
        elif "check-auth" in args:
            out += message(C.TRIGGER_FAILED, {"trigger": "t", "result": b"bad<" + HOSTILE})
        else:
            out += message(C.UNKNOWN_COMMAND)
        conn.sendall(out + RELEASE)
        command = read_command(conn, with_args=True)


def serve(conn, mode):
    if mode == "silent":
        # Takes whatever the client sends and never answers.
        while read_command(conn) is not None:
            pass
        return
    command = read_command(conn, with_args=True)
    if command is None:
        return
    conn.sendall(frame(encode_body([("server2", "46"), ("func", "protocol")])))
    # The connection's own discovery ends normally; the next command meets the fault.
    while command[0] == b"user-discover":
        conn.sendall(frame(encode_body([("func", "release")])))
        command = read_command(conn, with_args=True)
        if command is None:
            return
    if mode == "display":
        serve_display(conn, command)
        return
    if mode == "hold":
        while read_command(conn) is not None:
            pass
        return
    if mode == "input":
        conn.sendall(call("client-InputData", [("confirm", "dm-In")]))
        read_reply(conn, b"dm-In")
        conn.sendall(message(C.UNKNOWN_COMMAND) + RELEASE)
        while read_command(conn) is not None:
            conn.sendall(message(C.UNKNOWN_COMMAND) + RELEASE)
        return
    if mode == "confirm":
        while command is not None:
            if command[0] == b"user-login":
                conn.sendall(call("client-Prompt", [("data", "Confirm: "), ("confirm", "dm-Confirm")]))
                read_reply(conn, b"dm-Confirm")
                conn.sendall(call("client-Prompt", [("data", "Enter password: "), ("noecho", ""),
                                                    ("confirm", "dm-Login")]))
                read_reply(conn, b"dm-Login")
            else:
                conn.sendall(call("client-Prompt", [("data", "Again: "), ("noprompt", ""),
                                                    ("confirm", "dm-Again")]))
                read_reply(conn, b"dm-Again")
            conn.sendall(message(C.LOGGED_IN, {"user": "alice"}) + RELEASE)
            command = read_command(conn, with_args=True)
        return
    if mode == "ping-stall":
        conn.sendall(call("client-Ping", [("fileSize", "1000000"), ("value", "v")]) * 64)
        time.sleep(60)
        return
    if mode == "format-bomb":
        # 22,000 references to one 100,000-byte parameter: a few hundred
        # bytes on the wire once compressed.
        bomb = call("client-Message", [("code0", str(C.REJECTED.code())), ("fmt0", "%p%" * 22000),
                                       ("p", "x" * 100000)])
        z = zlib.compressobj(9, zlib.DEFLATED, -15)
        conn.sendall(call("compress1", []))
        conn.sendall(z.compress(bomb + RELEASE) + z.flush(zlib.Z_FULL_FLUSH))
        while read_message(conn) is not None:
            pass
        return
    if mode in ("partial-flood", "binary-flood", "ping-flood"):
        one = {"partial-flood": call("client-FstatPartial", [("name", "x" * 200), ("value", "y" * 200)]),
               "binary-flood": call("client-OutputBinary", [("data", HOSTILE * 100)]),
               "ping-flood": call("client-Ping", [("fileSize", "1000000"), ("value", "v")])}[mode]
        batch = one * 200
        while True:
            conn.sendall(batch)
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
