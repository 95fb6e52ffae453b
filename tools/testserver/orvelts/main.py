"""Command line, listener and stdio mode of the test server."""

import argparse
import os
import select
import signal
import socket
import ssl
import sys
import threading
import time

from . import certs
from .scenario import ScenarioError, load
from .session import ServerState, Session
from .transcript import NoTranscript, Transcript
from .transport import SocketTransport, StdioTransport
from .wire import Stream

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCENARIO_DIR = os.path.join(HERE, "scenarios")
TLS_VERSIONS = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2,
                "1.3": ssl.TLSVersion.TLSv1_3}


def default_cert_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "orvel-testserver", "certs")


def positive(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a number: %s" % text) from None
    if value <= 0:
        raise argparse.ArgumentTypeError("must be above 0: %s" % text)
    return value


def port_number(text):
    if not text.isdigit() or int(text) > 65535:
        raise argparse.ArgumentTypeError("not a port number: %s" % text)
    return int(text)


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="orvel_testserver.py",
        description="Scriptable test server for the Orvel MFA Authenticator (loopback only).")
    p.add_argument("--scenario", required=True,
                   help="scenario file, or the name of one in tools/testserver/scenarios")
    p.add_argument("--port", type=port_number, default=0, help="TCP port on 127.0.0.1; 0 picks a free one")
    p.add_argument("--port-file", help="write the port number here once listening")
    p.add_argument("--tls", action="store_true", help="serve TLS (also switched on by the scenario)")
    p.add_argument("--cert-dir", default=None,
                   help="folder for the generated keys and certificates (default %s)" % default_cert_dir())
    p.add_argument("--key", choices=certs.KEYS, help="which server key to present (overrides the scenario)")
    p.add_argument("--cert-validity", choices=certs.VALIDITIES,
                   help="certificate validity to present (overrides the scenario)")
    p.add_argument("--fingerprint-file", help="write the server key fingerprint here (TLS only)")
    p.add_argument("--tls-min", choices=sorted(TLS_VERSIONS), help="lowest TLS version to accept (default 1.2)")
    p.add_argument("--tls-max", choices=sorted(TLS_VERSIONS), help="highest TLS version to accept (default 1.3)")
    p.add_argument("--stdio", action="store_true",
                   help="serve one connection on stdin/stdout (for rsh: addresses); logs go to stderr")
    p.add_argument("--transcript", help="write every frame and event as JSON lines to this file")
    p.add_argument("--once", action="store_true", help="exit after the first connection ends")
    p.add_argument("--idle-timeout", type=positive, default=600.0,
                   help="seconds to wait for a client message (and, with --once, for the connection)")
    p.add_argument("--silent-timeout", type=positive, default=30.0,
                   help="seconds the silent-server fault stays silent before closing")
    p.add_argument("--drain-timeout", type=positive, default=10.0,
                   help="seconds to wait for the client to close after a fault")
    p.add_argument("--handshake-timeout", type=positive, default=10.0, help="seconds allowed for a TLS handshake")
    p.add_argument("--quiet", action="store_true", help="log only warnings and the demo's one-time codes")
    p.add_argument("--verbose", action="store_true", help="also log the function name of every frame")
    return p.parse_args(argv)


def scenario_path(name):
    if os.path.sep in name or name.endswith(".json") or os.path.exists(name):
        return name
    return os.path.join(SCENARIO_DIR, name + ".json")


class Logger:
    def __init__(self, quiet):
        self.quiet = quiet
        self.lock = threading.Lock()

    def __call__(self, text, always=False, code=False):
        if self.quiet and not always:
            return
        with self.lock:
            sys.stderr.write(("%s\n" if code else "testserver: %s\n") % text)
            sys.stderr.flush()


def write_file_atomic(path, text):
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def tls_context(args, scenario, log):
    folder = args.cert_dir or default_cert_dir()
    key = args.key or scenario["tls"]["key"]
    validity = args.cert_validity or scenario["tls"]["validity"]
    cert_file, key_file = certs.ensure(folder, key, validity)
    fingerprint = certs.key_fingerprint(cert_file)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if args.tls_min:
        if args.tls_min in ("1.0", "1.1"):
            # OpenSSL 3 refuses these versions at its default security level.
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = TLS_VERSIONS[args.tls_min]
    if args.tls_max:
        ctx.maximum_version = TLS_VERSIONS[args.tls_max]
    ctx.load_cert_chain(cert_file, key_file)
    log("TLS with the %s key, %s certificate %s; key fingerprint %s" % (key, validity, cert_file, fingerprint))
    if args.fingerprint_file:
        write_file_atomic(args.fingerprint_file, fingerprint + "\n")
    return ctx


def handle_connection(state, sock, conn_id, ctx, args, log):
    try:
        if ctx is not None:
            sock.settimeout(args.handshake_timeout)
            try:
                sock = ctx.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                reason = str(getattr(e, "reason", None) or e)
                # The transcript first: whoever watches the log may stop the
                # server as soon as the line shows.
                state.transcript.event(conn_id, "tls-failed", reason=reason)
                log("conn %d: TLS handshake failed: %s" % (conn_id, reason))
                sock.close()
                return
        transport = SocketTransport(sock)
        state.transcript.event(conn_id, "connected", peer=transport.peer_text, local=transport.local_text,
                               tls=ctx is not None)
        log("conn %d: connected from %s%s" % (conn_id, transport.peer_text, " (TLS)" if ctx else ""))
        Session(state, transport, Stream(transport), conn_id).serve()
    except Exception as e:  # a broken connection must never take the server down
        log("conn %d: internal error: %r" % (conn_id, e), always=True)
        try:
            sock.close()
        except OSError:
            pass


class Waker:
    """A pipe that wakes the main thread: signals write to it, and so does a
    worker when it ends."""

    def __init__(self):
        self.read_fd, self.write_fd = os.pipe()
        os.set_blocking(self.read_fd, False)
        os.set_blocking(self.write_fd, False)
        signal.set_wakeup_fd(self.write_fd, warn_on_full_buffer=False)

    def wake(self):
        try:
            os.write(self.write_fd, b"w")
        except OSError:
            pass

    def wait(self, fds, timeout):
        ready, _, _ = select.select(list(fds) + [self.read_fd], [], [], timeout)
        if self.read_fd in ready:
            try:
                while os.read(self.read_fd, 512):
                    pass
            except BlockingIOError:
                pass
        return [fd for fd in ready if fd != self.read_fd]


def run_worker(target, waker, *args):
    def body():
        try:
            target(*args)
        finally:
            waker.wake()
    worker = threading.Thread(target=body, daemon=True)
    worker.start()
    return worker


def serve_tcp(args, state, ctx, log, stop, waker):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", args.port))
    except OSError as e:
        log("cannot listen on 127.0.0.1:%d: %s" % (args.port, e.strerror), always=True)
        return 1
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.port_file:
        try:
            write_file_atomic(args.port_file, "%d\n" % port)
        except OSError as e:
            log("cannot write port file %s: %s" % (args.port_file, e.strerror), always=True)
            listener.close()
            return 1
    sys.stdout.write("listening on 127.0.0.1:%d\n" % port)
    sys.stdout.flush()
    conn_id = 0
    deadline = time.monotonic() + args.idle_timeout
    try:
        while not stop.is_set():
            if args.once and time.monotonic() >= deadline:
                log("no connection within %g s" % args.idle_timeout, always=True)
                return 1
            timeout = min(1.0, max(0.0, deadline - time.monotonic())) if args.once else 1.0
            if not waker.wait([listener], timeout):
                continue
            sock, _ = listener.accept()
            conn_id += 1
            worker = run_worker(handle_connection, waker, state, sock, conn_id, ctx, args, log)
            if args.once:
                wait_for(worker, stop, waker)
                return 0
    finally:
        listener.close()
    return 0


def wait_for(worker, stop, waker):
    """Waits for a worker thread, or for a stop signal."""
    while worker.is_alive() and not stop.is_set():
        waker.wait([], 1.0)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    log = Logger(args.quiet)
    try:
        scenario = load(scenario_path(args.scenario))
    except ScenarioError as e:
        sys.stderr.write("testserver: %s\n" % e)
        return 2
    if args.stdio and (args.tls or scenario["tls"]["enabled"]):
        sys.stderr.write("testserver: TLS is not available in stdio mode\n")
        return 2

    stop = threading.Event()

    def on_signal(signum, frame):
        # Only a flag: the main thread polls it, so no lock is ever left held.
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    waker = Waker()

    try:
        transcript = Transcript(args.transcript) if args.transcript else NoTranscript()
    except OSError as e:
        sys.stderr.write("testserver: cannot write transcript %s: %s\n" % (args.transcript, e.strerror))
        return 2
    state = ServerState(scenario, log, transcript, args)
    status = 0
    try:
        if args.stdio:
            # stdout carries the frames; nothing else may be printed there.
            transport = StdioTransport(os.dup(0), os.dup(1))
            devnull = os.open(os.devnull, os.O_RDWR)
            os.dup2(devnull, 0)
            os.dup2(2, 1)
            os.close(devnull)
            transcript.event(1, "connected", peer="unknown", local="unknown", tls=False)
            session = Session(state, transport, Stream(transport), 1)
            wait_for(run_worker(session.serve, waker), stop, waker)
        else:
            ctx = None
            if args.tls or scenario["tls"]["enabled"]:
                try:
                    ctx = tls_context(args, scenario, log)
                except (certs.CertError, ssl.SSLError, OSError) as e:
                    log("TLS set-up failed: %s" % e, always=True)
                    return 1
            status = serve_tcp(args, state, ctx, log, stop, waker)
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.set_wakeup_fd(-1)
        transcript.close()
    log("stopped")
    return status
