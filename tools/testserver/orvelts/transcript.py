"""Transcript: every frame received and sent, and notable events, as JSON lines.

Frame line:  {"seq", "time", "conn", "dir": "recv"|"send", "func", "vars": [[name, value]...],
              "frame": hex of header and body, "compressed": bool}
Event line:  {"seq", "time", "conn", "event": name, ...details}
A value that is not UTF-8 is written as {"hex": "..."}.  Positional values have the
name "".  The file holds secrets of the test run, so it is private to its owner.
"""

import json
import os
import threading
import time


def _value(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return {"hex": raw.hex()}


class Transcript:
    def __init__(self, path):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.fchmod(fd, 0o600)
        self._file = os.fdopen(fd, "w", encoding="utf-8")
        self._lock = threading.Lock()
        self._seq = 0
        self._start = time.monotonic()

    def _write(self, entry):
        with self._lock:
            self._seq += 1
            line = {"seq": self._seq, "time": round(time.monotonic() - self._start, 6)}
            line.update(entry)
            self._file.write(json.dumps(line, ensure_ascii=False) + "\n")
            self._file.flush()

    def frame(self, conn, direction, pairs, raw, compressed):
        names = [(n if isinstance(n, bytes) else str(n).encode(), v if isinstance(v, bytes) else str(v).encode())
                 for n, v in pairs]
        func = None
        for n, v in names:
            if n == b"func":
                func = _value(v)
                break
        self._write({"conn": conn, "dir": direction, "func": func,
                     "vars": [[_value(n), _value(v)] for n, v in names],
                     "frame": raw.hex(), "compressed": compressed})

    def event(self, conn, name, **details):
        entry = {"conn": conn, "event": name}
        entry.update(details)
        self._write(entry)

    def close(self):
        with self._lock:
            self._file.close()


class NoTranscript:
    def frame(self, *args, **kwargs):
        pass

    def event(self, *args, **kwargs):
        pass

    def close(self):
        pass
