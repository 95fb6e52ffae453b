// The least a client can do for a recorded exchange: sends the recorded
// client frames on a plain TCP socket and reads and parses each server
// frame, in the order of a script written by bench/programs/benchlib.py.
//
//   benchref-replay PORT SCRIPT [--print]
//
// benchref-replay-tls is the same program loading OpenSSL and zlib too.
//
// Script records: 'C' u32le length, bytes (a client frame to send; frames in
// a row go out in one write), 'S' (read one server frame), 'R' (read server
// frames up to and including "release"). With --print every client-FstatInfo
// is written as the console does: a name=value line per variable but "func"
// and "specFormatted", then an empty line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifdef BENCHREF_LOAD_TLS
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <zlib.h>
#endif

namespace {

[[noreturn]] void Fail(const char *what) {
    fprintf(stderr, "benchref-replay: %s\n", what);
    exit(1);
}

uint32_t Le32(const unsigned char *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class Reader {
public:
    explicit Reader(int fd)
        : fd(fd), size(64 * 1024), buf(static_cast<unsigned char *>(malloc(size))) {
        if (!buf) Fail("out of memory");
    }
    ~Reader() { free(buf); }

    // The next frame's body, valid until the next call.
    const unsigned char *Next(uint32_t *length) {
        Need(5);
        const unsigned char *h = buf + start;
        if ((h[0] ^ h[1] ^ h[2] ^ h[3] ^ h[4]) != 0) Fail("bad check byte");
        uint32_t n = Le32(h + 1);
        if (n < 11 || n > 0x1FFFFFFE) Fail("bad frame length");
        start += 5;
        Need(n);
        const unsigned char *body = buf + start;
        start += n;
        *length = n;
        return body;
    }

private:
    void Need(size_t n) {
        if (end - start >= n) return;
        if (start > 0) {
            memmove(buf, buf + start, end - start);
            end -= start;
            start = 0;
        }
        if (size < n) {
            // Room for the frame, left unfilled: recv writes it.
            unsigned char *bigger = static_cast<unsigned char *>(realloc(buf, n));
            if (!bigger) Fail("out of memory");
            buf = bigger;
            size = n;
        }
        while (end < n) {
            ssize_t got = recv(fd, buf + end, size - end, 0);
            if (got <= 0) Fail("connection ended inside a frame");
            end += static_cast<size_t>(got);
        }
    }

    int fd;
    size_t size;
    unsigned char *buf;
    size_t start = 0, end = 0;
};

struct Var {
    const char *name;
    size_t nameLength;
    const char *value;
    size_t valueLength;
};

// Splits a body into its variables; true when it is well formed.
bool Parse(const unsigned char *body, uint32_t length, std::vector<Var> *vars) {
    vars->clear();
    const char *p = reinterpret_cast<const char *>(body), *e = p + length;
    while (p < e) {
        const char *zero = static_cast<const char *>(memchr(p, 0, e - p));
        if (!zero || e - zero < 5) return false;
        uint32_t n = Le32(reinterpret_cast<const unsigned char *>(zero + 1));
        const char *value = zero + 5;
        if (n > static_cast<size_t>(e - value) - 1 || value[n] != 0) return false;
        vars->push_back({p, static_cast<size_t>(zero - p), value, n});
        p = value + n + 1;
    }
    return true;
}

bool Is(const Var &v, const char *name) {
    return v.nameLength == strlen(name) && !memcmp(v.name, name, v.nameLength);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) Fail("usage: benchref-replay PORT SCRIPT [--print]");
#ifdef BENCHREF_LOAD_TLS
    // Never true; keeps the three libraries among the needed ones.
    if (argc > 99)
        return static_cast<int>(OpenSSL_version_num() + zlibVersion()[0]) +
               (TLS_client_method() != nullptr);
#endif
    bool print = argc > 3 && !strcmp(argv[3], "--print");

    std::string script;
    {
        FILE *f = fopen(argv[2], "rb");
        if (!f) Fail("cannot open the script");
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) script.append(chunk, n);
        fclose(f);
    }

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        Fail("cannot connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    static char out[64 * 1024];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    Reader reader(fd);
    std::vector<Var> vars;
    std::string pending;  // client frames not yet written
    auto flush = [&] {
        size_t done = 0;
        while (done < pending.size()) {
            ssize_t n = send(fd, pending.data() + done, pending.size() - done, MSG_NOSIGNAL);
            if (n <= 0) Fail("cannot send");
            done += static_cast<size_t>(n);
        }
        pending.clear();
    };
    // Reads one frame; true when it was "release".
    auto readFrame = [&] {
        uint32_t length;
        const unsigned char *body = reader.Next(&length);
        if (!Parse(body, length, &vars)) Fail("bad frame body");
        const Var *func = nullptr;
        for (const Var &v : vars)
            if (Is(v, "func")) func = &v;
        if (!func) Fail("frame without func");
        if (print && func->valueLength == 16 && !memcmp(func->value, "client-FstatInfo", 16)) {
            for (const Var &v : vars) {
                if (Is(v, "func") || Is(v, "specFormatted")) continue;
                fwrite(v.name, 1, v.nameLength, stdout);
                putchar('=');
                fwrite(v.value, 1, v.valueLength, stdout);
                putchar('\n');
            }
            putchar('\n');
        }
        return func->valueLength == 7 && !memcmp(func->value, "release", 7);
    };

    for (size_t at = 0; at < script.size();) {
        char kind = script[at++];
        if (kind == 'C') {
            if (script.size() - at < 4) Fail("bad script");
            uint32_t n = Le32(reinterpret_cast<const unsigned char *>(script.data() + at));
            at += 4;
            if (script.size() - at < n) Fail("bad script");
            pending.append(script, at, n);
            at += n;
        } else if (kind == 'S') {
            flush();
            readFrame();
        } else if (kind == 'R') {
            flush();
            while (!readFrame()) {
            }
        } else {
            Fail("bad script");
        }
    }
    flush();
    fflush(stdout);
    close(fd);
    return 0;
}
