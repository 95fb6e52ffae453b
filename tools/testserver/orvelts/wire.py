"""Message bodies, frames and the (optionally deflated) byte stream.

A body is a run of variables: name, 0x00, 4-byte little-endian value length,
value, 0x00.  A frame is a check byte (xor of the four length bytes), the
body length (little-endian) and the body.
"""

import struct
import zlib

MIN_BODY = 11
MAX_BODY = 0x1FFFFFFE  # largest body either side accepts
HEADER_SIZE = 5


class WireError(Exception):
    """The peer sent bytes that are not a valid frame or body."""


class Timeout(Exception):
    """Nothing arrived within the allowed time."""


def encode_var(name, value):
    name = _bytes(name)
    value = _bytes(value)
    if b"\0" in name:
        raise ValueError("variable name holds a zero byte")
    return name + b"\0" + struct.pack("<I", len(value)) + value + b"\0"


def encode_body(pairs):
    return b"".join(encode_var(n, v) for n, v in pairs)


def header(length):
    size = struct.pack("<I", length)
    return bytes([size[0] ^ size[1] ^ size[2] ^ size[3]]) + size


def frame(body):
    if len(body) > MAX_BODY:
        raise ValueError("body too big to send")
    return header(len(body)) + body


def check_header(head):
    """Returns the body length announced by a valid five-byte header."""
    if head[0] != head[1] ^ head[2] ^ head[3] ^ head[4]:
        raise WireError("bad check byte")
    length = struct.unpack("<I", head[1:5])[0]
    if length < MIN_BODY or length > MAX_BODY:
        raise WireError("frame length %d out of range" % length)
    return length


def parse_body(body):
    """Returns the (name, value) pairs of a body in order; raises WireError."""
    pairs = []
    pos, end = 0, len(body)
    while pos < end:
        zero = body.find(b"\0", pos, end)
        if zero < 0 or zero + 5 > end:
            raise WireError("body ends inside a variable name or length")
        length = struct.unpack("<i", body[zero + 1:zero + 5])[0]
        start = zero + 5
        stop = start + length
        if length < 0 or stop + 1 > end or body[stop] != 0:
            raise WireError("bad value of variable %r" % bytes(body[pos:zero]))
        pairs.append((bytes(body[pos:zero]), bytes(body[start:stop])))
        pos = stop + 1
    return pairs


class Message:
    """One received or sent call: ordered variables, positional ones included."""

    def __init__(self, pairs, raw=b""):
        self.pairs = pairs
        self.raw = raw

    def get(self, name, default=None):
        name = _bytes(name)
        for n, v in self.pairs:
            if n == name:
                return v
        return default

    def has(self, name):
        return self.get(name) is not None

    def text(self, name, default=""):
        value = self.get(name)
        return default if value is None else value.decode("utf-8", "replace")

    @property
    def func(self):
        value = self.get("func")
        return None if value is None else value.decode("utf-8", "replace")

    @property
    def positional(self):
        return [v for n, v in self.pairs if n == b""]


class Stream:
    """Framed messages over a transport, with the two compression switches.

    Output is kept until flush(), which runs before every wait for input, so
    several frames may share one deflate block as they would from a real peer.
    """

    def __init__(self, transport):
        self.transport = transport
        self._in = bytearray()  # plain bytes not yet consumed
        self._out = bytearray()  # bytes ready for the transport
        self._inflater = None
        self._deflater = None

    @property
    def receive_compressed(self):
        return self._inflater is not None

    @property
    def send_compressed(self):
        return self._deflater is not None

    def write(self, data):
        if self._deflater is not None:
            self._out += self._deflater.compress(data)
        else:
            self._out += data

    def flush(self):
        if self._deflater is not None:
            self._out += self._deflater.flush(zlib.Z_FULL_FLUSH)
        if self._out:
            data = bytes(self._out)
            self._out.clear()
            self.transport.sendall(data)

    def start_send_compression(self):
        if self._deflater is None:
            self._deflater = zlib.compressobj(-1, zlib.DEFLATED, -15, 8, 0)

    def start_receive_compression(self):
        """Everything not yet consumed, already buffered bytes included, is deflated."""
        if self._inflater is None:
            self._inflater = zlib.decompressobj(-15)
            pending = bytes(self._in)
            self._in.clear()
            self._in += self._inflate(pending)

    def _inflate(self, data):
        try:
            return self._inflater.decompress(data)
        except zlib.error as e:
            raise WireError("inflate failed: %s" % e) from None

    def _fill(self, timeout):
        self.flush()
        data = self.transport.recv(65536, timeout)
        if not data:
            return False
        self._in += self._inflate(data) if self._inflater is not None else data
        return True

    def _read_exact(self, count, timeout):
        while len(self._in) < count:
            if not self._fill(timeout):
                return None
        data = bytes(self._in[:count])
        del self._in[:count]
        return data

    def read_message(self, timeout):
        """Returns the next Message, or None when the stream ends before a header."""
        head = self._read_exact(HEADER_SIZE, timeout)
        if head is None:
            return None
        length = check_header(head)
        body = self._read_exact(length, timeout)
        if body is None:
            raise WireError("stream ended inside a %d-byte body" % length)
        return Message(parse_body(body), head + body)


def _bytes(value):
    if isinstance(value, bytes):
        return value
    if isinstance(value, (bytearray, memoryview)):
        return bytes(value)
    return str(value).encode("utf-8")
