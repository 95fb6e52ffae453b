// What a hostile peer can make a receiver spend, in time and memory:
//   RpcParse  parsing a 48 MB body of empty positional values
//             vs walking the same variables and keeping each one's offset
//   RpcBomb   receiving and parsing the largest body (all empty positional
//             values) from a 510 KB compressed stream
//             vs inflating the same stream into one buffer of the body's size,
//             then walking and keeping the variables as above
// The counter peak_per_body_byte is the peak memory each took (resident size,
// measured in a child process of its own) divided by the body's size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/error.h"
#include "tests/net/memorytransport.h"
#include "tests/net/wireframes.h"

namespace {

using nettest::FrameHeader;
using nettest::RawDeflate;

// Input handed out in pieces of at most 64 KiB, as a socket would.
class StreamTransport : public MemoryTransport {
public:
    explicit StreamTransport(const std::string &bytes) : bytes(bytes) {}
    int SendOrReceive(NetIoPtrs &io, ErrorState *, ErrorState *) override {
        if (io.sendPtr < io.sendEnd) io.sendPtr = io.sendEnd;
        if (io.recvPtr >= io.recvEnd || at >= bytes.size()) return 0;
        size_t n = std::min({static_cast<size_t>(io.recvEnd - io.recvPtr), bytes.size() - at,
                             static_cast<size_t>(64 << 10)});
        memcpy(io.recvPtr, bytes.data() + at, n);
        io.recvPtr += n;
        at += n;
        return 1;
    }

private:
    const std::string &bytes;
    size_t at = 0;
};

// A frame of the largest body, six zero bytes per value, compressed; after a
// full flush one compressed MiB of zeros can be repeated as it is.
const std::string &Bomb() {
    static const std::string stream = [] {
        const size_t mib = 1 << 20;
        std::string out = RawDeflate(
            FrameHeader(RpcTransport::MaxBody) + std::string(mib - 2, '\0'), Z_BEST_COMPRESSION);
        std::string repeated = RawDeflate(std::string(mib, '\0'), Z_BEST_COMPRESSION);
        for (uint64_t done = mib - 2; done < RpcTransport::MaxBody; done += mib) out += repeated;
        return out;
    }();
    return stream;
}

long ResidentBytes() {
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The process's peak resident size since the last reset.
long PeakResidentBytes() {
    FILE *f = fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    if (f) fclose(f);
    return kb * 1024;
}

// Peak resident memory that work adds, measured in a child process whose
// peak is reset first (a child starts with its parent's); -1 when the child
// fails.
double PeakOf(bool (*work)()) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        FILE *reset = fopen("/proc/self/clear_refs", "w");
        if (reset) {
            fputs("5", reset);
            fclose(reset);
        }
        // Memory the parent's earlier runs freed would otherwise be reused
        // without showing as new.
        malloc_trim(0);
        long before = ResidentBytes();
        bool ok = work();
        double peak = ok ? static_cast<double>(PeakResidentBytes() - before) : -1;
        if (write(fds[1], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double peak = -1;
    if (read(fds[0], &peak, sizeof peak) != static_cast<ssize_t>(sizeof peak)) peak = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return peak;
}

const int parseBody = 6 * 8000000;

void Measure(benchmark::State &state, bool (*work)(), double body, const char *label) {
    if (label) state.SetLabel(label);
    for (auto _ : state) {
        if (!work()) state.SkipWithError("the body did not arrive whole");
    }
    // Outside the timed loop.
    state.counters["peak_per_body_byte"] = PeakOf(work) / body;
}

bool ParseOurs() {
    RpcRecvBuffer in;
    if (!in.GetBuffer()->TryReserve(parseBody + 1)) return false;
    memset(in.GetBuffer()->Claim(parseBody), 0, parseBody);
    in.GetBuffer()->Seal();
    ErrorState e;
    in.Parse(&e);
    return !e.IsSerious() && in.GetArgc() == parseBody / 6;
}

// The walk a hand-written parser makes: name to its zero, four length bytes,
// value, terminator, checking each, and the offset of every variable kept in
// one list for the named and one for the positional ones.
int WalkAndStore(const char *begin, const char *end) {
    std::vector<uint32_t> named, positional;
    for (const char *p = begin; p < end;) {
        const char *zero = static_cast<const char *>(memchr(p, 0, end - p));
        if (!zero || end - zero < 5) return -1;
        uint32_t length;
        memcpy(&length, zero + 1, 4);
        if (length >= static_cast<uint32_t>(end - zero - 5) || zero[5 + length] != 0) return -1;
        (zero == p ? positional : named).push_back(static_cast<uint32_t>(p - begin));
        p = zero + 5 + length + 1;
    }
    benchmark::DoNotOptimize(named.data());
    return static_cast<int>(named.size() + positional.size());
}

bool ParseReference() {
    std::vector<char> body(parseBody, '\0');
    return WalkAndStore(body.data(), body.data() + body.size()) == parseBody / 6;
}

bool BombOurs() {
    RpcTransport rpc(new StreamTransport(Bomb()));
    ErrorState e, re, se;
    rpc.StartReceiveCompression(&e);
    RpcRecvBuffer in;
    if (rpc.ReceiveMessage(in.GetBuffer(), &re, &se) != 1) return false;
    in.Parse(&e);
    return !e.IsSerious() && in.GetArgc() == RpcTransport::MaxBody / 6;
}

bool BombReference() {
    const std::string &stream = Bomb();
    std::vector<char> out(RpcTransport::MaxBody + 5);
    z_stream z;
    memset(&z, 0, sizeof z);
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_SYNC_FLUSH);
    bool whole = (rc == Z_OK || rc == Z_STREAM_END) && z.avail_out == 0;
    inflateEnd(&z);
    return whole && WalkAndStore(out.data() + 5, out.data() + out.size()) ==
                        static_cast<int>(RpcTransport::MaxBody / 6);
}

}  // namespace

BENCHMARK_CAPTURE(Measure, ours, ParseOurs, parseBody, nullptr)
    ->Name("RpcParse/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    Measure, reference, ParseReference, parseBody,
    "a hand-written walk of the 48 MB body that checks every variable and keeps each offset")
    ->Name("RpcParse/reference")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Measure, ours, BombOurs, RpcTransport::MaxBody, nullptr)
    ->Name("RpcBomb/ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(Measure, reference, BombReference, RpcTransport::MaxBody,
                  "zlib inflate of the same stream into one buffer, then the same hand-written "
                  "walk keeping each offset")
    ->Name("RpcBomb/reference")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
