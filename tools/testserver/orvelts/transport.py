"""Byte transports under the message stream: a TCP or TLS socket, or stdio."""

import os
import select
import socket
import ssl
import struct

from .wire import Timeout

SEND_TIMEOUT = 30.0


class PeerGone(Exception):
    """The client went away while the server was writing or waiting."""


class SocketTransport:
    def __init__(self, sock):
        self.sock = sock
        host, port = sock.getsockname()[:2]
        # What the client calls its peer address, with the port.
        self.local_text = "%s:%d" % (host, port)
        try:
            host, port = sock.getpeername()[:2]
            self.peer_text = "%s:%d" % (host, port)
        except OSError:
            self.peer_text = "unknown"

    def recv(self, size, timeout):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(size)
        except socket.timeout:
            raise Timeout() from None
        except (ssl.SSLEOFError, ssl.SSLZeroReturnError, ConnectionResetError, BrokenPipeError):
            return b""
        except ssl.SSLError as e:
            raise PeerGone("TLS error while reading: %s" % e.reason) from None
        except OSError as e:
            raise PeerGone("read failed: %s" % e.strerror) from None

    def sendall(self, data):
        self.sock.settimeout(SEND_TIMEOUT)
        try:
            self.sock.sendall(data)
        except socket.timeout:
            raise PeerGone("the client stopped reading") from None
        except (OSError, ssl.SSLError) as e:
            raise PeerGone("write failed: %s" % (getattr(e, "strerror", None) or e)) from None

    def shutdown_write(self):
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def reset(self):
        # A zero linger time makes close() send a reset instead of a clean end.
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class StdioTransport:
    """The server end of a command pipe: requests on stdin, answers on stdout."""

    def __init__(self, read_fd=0, write_fd=1):
        self.read_fd = read_fd
        self.write_fd = write_fd
        self.local_text = "unknown"
        self.peer_text = "unknown"

    def recv(self, size, timeout):
        if self.read_fd < 0:
            return b""
        ready, _, _ = select.select([self.read_fd], [], [], timeout)
        if not ready:
            raise Timeout()
        try:
            return os.read(self.read_fd, size)
        except OSError as e:
            raise PeerGone("read failed: %s" % e.strerror) from None

    def sendall(self, data):
        view = memoryview(data)
        while view:
            if self.write_fd < 0:
                raise PeerGone("output already closed")
            _, ready, _ = select.select([], [self.write_fd], [], SEND_TIMEOUT)
            if not ready:
                raise PeerGone("the client stopped reading")
            try:
                written = os.write(self.write_fd, view)
            except OSError as e:
                raise PeerGone("write failed: %s" % e.strerror) from None
            view = view[written:]

    def shutdown_write(self):
        if self.write_fd >= 0:
            os.close(self.write_fd)
            self.write_fd = -1

    def reset(self):
        self.close()

    def close(self):
        self.shutdown_write()
        if self.read_fd >= 0:
            os.close(self.read_fd)
            self.read_fd = -1
