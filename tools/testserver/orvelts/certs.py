"""Self-signed server certificates made with the openssl command line.

The folder keeps two keys ("primary" and "second", to play a changed server
key) and, for the primary key, a valid, an expired and a not-yet-valid
certificate.  All three primary certificates carry the same key, so they
share one key fingerprint.
"""

import datetime
import fcntl
import hashlib
import os
import subprocess
import tempfile

KEYS = ("primary", "second")
VALIDITIES = ("valid", "expired", "not-yet-valid")


class CertError(Exception):
    pass


def _run(args, stdin=None):
    try:
        result = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                check=False, timeout=60)
    except FileNotFoundError:
        raise CertError("the openssl command is not installed") from None
    except subprocess.TimeoutExpired:
        raise CertError("openssl %s did not finish" % args[1]) from None
    if result.returncode != 0:
        raise CertError("openssl %s failed: %s" % (args[1], result.stderr.decode("utf-8", "replace").strip()))
    return result.stdout


def key_path(folder, key):
    return os.path.join(folder, "key-%s.pem" % key)


def cert_path(folder, key, validity):
    suffix = "" if validity == "valid" else "-" + validity
    return os.path.join(folder, "cert-%s%s.pem" % (key, suffix))


def _stamp(when):
    return when.strftime("%Y%m%d%H%M%SZ")


def _make_key(path):
    # A private file from the first byte: the key never sits world-readable.
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".key-")
    os.close(fd)
    try:
        _run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", tmp])
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def _make_cert(folder, key, validity, path):
    subject = "/CN=orvel-testserver-%s" % key
    tmp = path + ".tmp"
    if validity == "valid":
        _run(["openssl", "req", "-x509", "-new", "-key", key_path(folder, key), "-out", tmp,
              "-days", "3650", "-subj", subject, "-sha256"])
    else:
        # Only "openssl ca" sets arbitrary dates; it wants a small database.
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        if validity == "expired":
            start, end = now - datetime.timedelta(days=730), now - datetime.timedelta(days=365)
        else:
            start, end = now + datetime.timedelta(days=1), now + datetime.timedelta(days=3650)
        with tempfile.TemporaryDirectory(dir=folder, prefix=".ca-") as work:
            conf = os.path.join(work, "ca.cnf")
            with open(conf, "w") as f:
                f.write("[ca]\ndefault_ca = local\n[local]\n"
                        "database = %s/index.txt\nnew_certs_dir = %s\nserial = %s/serial\n"
                        "default_md = sha256\npolicy = anything\nunique_subject = no\n"
                        "[anything]\ncommonName = supplied\n" % (work, work, work))
            open(os.path.join(work, "index.txt"), "w").close()
            with open(os.path.join(work, "serial"), "w") as f:
                f.write("01\n" if validity == "expired" else "02\n")
            csr = os.path.join(work, "req.csr")
            _run(["openssl", "req", "-new", "-key", key_path(folder, key), "-out", csr, "-subj", subject])
            _run(["openssl", "ca", "-batch", "-config", conf, "-selfsign", "-keyfile", key_path(folder, key),
                  "-in", csr, "-out", tmp, "-notext", "-startdate", _stamp(start), "-enddate", _stamp(end)])
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)


def ensure(folder, key, validity):
    """Makes the key and certificate if missing; returns (cert file, key file)."""
    if key not in KEYS or validity not in VALIDITIES:
        raise CertError("no such certificate variant: %s %s" % (key, validity))
    try:
        os.makedirs(folder, mode=0o700, exist_ok=True)
        lock = os.open(os.path.join(folder, ".lock"), os.O_CREAT | os.O_RDWR, 0o600)
    except OSError as e:
        raise CertError("cannot use certificate folder %s: %s" % (folder, e.strerror)) from None
    try:
        # Several servers may start at once on one folder; one makes the files.
        fcntl.flock(lock, fcntl.LOCK_EX)
        kpath = key_path(folder, key)
        if not os.path.exists(kpath):
            _make_key(kpath)
        cpath = cert_path(folder, key, validity)
        if not os.path.exists(cpath):
            _make_cert(folder, key, validity, cpath)
        return cpath, kpath
    finally:
        os.close(lock)


def key_fingerprint(cert_file):
    """SHA-1 of the certificate's SubjectPublicKeyInfo, as colon-separated hex pairs."""
    pem = _run(["openssl", "x509", "-in", cert_file, "-pubkey", "-noout"])
    der = _run(["openssl", "pkey", "-pubin", "-outform", "DER"], stdin=pem)
    digest = hashlib.sha1(der).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))
