// The byte stream of a connection, measured against the plain work it wraps:
//   RpcMessage   encode + frame + parse of a typical call   vs the same steps by hand
//   Compression  compressed send + receive through NetBuffer vs zlib deflate + inflate
//   Loopback     4 MiB through NetBuffer over TCP           vs a plain send/recv loop
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/netbuffer.h"
#include "net/netendpoint.h"
#include "net/nettcp.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/error.h"
#include "tests/net/loopback.h"
#include "tests/net/memorytransport.h"

namespace {

// One end of in-memory byte streams: writes go to `out`, reads come from `in`.
class MemoryPipe : public MemoryTransport {
public:
    // The strings are borrowed and must outlive the pipe. Two ends are joined by swapping them:
    // what one made with (&wire, &back) sends, one made with (&back, &wire) receives.
    MemoryPipe(std::string *out, std::string *in) : out(out), bytes(in) {}

    // Data moves through SendOrReceive alone; these two only complete the interface.
    void Send(const char *, int, ErrorState *) override {}
    int Receive(char *, int, ErrorState *) override { return 0; }

    // Takes all pending output at once, then hands over what is waiting, advancing the caller's
    // pointers. Returns 1 if either direction moved and 0 if neither did. It does not block, so
    // the sender has to have written before the other end asks.
    int SendOrReceive(NetIoPtrs &io, ErrorState *, ErrorState *) override {
        int moved = 0;
        if (io.sendPtr < io.sendEnd) {
            out->append(io.sendPtr, static_cast<size_t>(io.sendEnd - io.sendPtr));
            io.sendPtr = io.sendEnd;
            moved = 1;
        }
        if (io.recvPtr < io.recvEnd && readAt < bytes->size()) {
            // The smaller of free space and unread bytes: with 100 free and 300 unread, 100 are
            // copied and readAt moves on by 100.
            size_t n =
                std::min(static_cast<size_t>(io.recvEnd - io.recvPtr), bytes->size() - readAt);
            memcpy(io.recvPtr, bytes->data() + readAt, n);
            io.recvPtr += n;
            readAt += n;
            // Emptying a drained string keeps it from growing round after round. readAt has to go
            // back with it, since the next bytes are appended from offset 0.
            if (readAt == bytes->size()) {
                bytes->clear();
                readAt = 0;
            }
            moved = 1;
        }
        return moved;
    }

private:
    std::string *out;
    std::string *bytes;
    // Offset of the first unread byte in *bytes, never past its end.
    size_t readAt = 0;
    StrPtr address{"unknown"};
};

// A typical first call of a login.
const char *const messageVars[][2] = {
    {"", "-S"},
    {"", "check-auth"},
    {"prog", "orvelmfa"},
    {"version", "1.0.0/LINUX/2024.1"},
    {"client", "alice-workstation"},
    {"cwd", "/home/alice/projects/main"},
    {"host", "alice-workstation.example.com"},
    {"os", "UNIX"},
    {"user", "alice"},
    {"charset", "utf8"},
    {"clientCase", "1"},
    {"func", "user-login2"},
};

void Fill(RpcSendBuffer *b) {
    b->Clear();
    for (const auto &var : messageVars) b->AppendVar(var[0], var[1]);
}

void RpcMessageOurs(benchmark::State &state) {
    std::string wire, back;
    RpcTransport sender(new MemoryPipe(&wire, &back));
    RpcTransport receiver(new MemoryPipe(&back, &wire));
    ErrorState re, se;
    RpcSendBuffer out;
    RpcRecvBuffer in;
    for (auto _ : state) {
        Fill(&out);
        sender.SendMessage(&out, &re, &se);
        // Sender and receiver share this thread, so the whole message must be in wire before
        // ReceiveMessage is called.
        sender.Flush(&re, &se);
        in.Clear();
        receiver.ReceiveMessage(in.GetBuffer(), &re, &se);
        ErrorState pe;
        in.Parse(&pe);
        benchmark::DoNotOptimize(in.GetVars()->FindValue("func"));
    }
    if (!in.GetVars()->FindValue("func")) state.SkipWithError("the message did not arrive");
    // The 5 is the frame header, a check byte and a 4-byte length, in front of the body.
    state.SetBytesProcessed(state.iterations() * (out.Length() + 5));
}
BENCHMARK(RpcMessageOurs)->Name("RpcMessage/ours");

// The same message by hand, as a program that knows its one message would
// do it: encode the variables into a body (zeroing the last one's bytes
// first, as ours does since messages carry secrets), copy header and body to
// the wire, check the header, copy the body into a receive buffer (zeroed
// likewise), index the variables by offset, and find "func".
void RpcMessageReference(benchmark::State &state) {
    state.SetLabel(
        "by hand: encode, zero, copy header + body to a wire, header check, copy, "
        "index every variable, find func");
    state.counters["target"] = 1.3;
    std::vector<char> body(4096), wire(4096), received(4096);
    std::vector<uint32_t> named, positional;
    size_t bodyLength = 0, receivedLength = 0;
    const char *func = nullptr;
    for (auto _ : state) {
        explicit_bzero(body.data(), bodyLength);
        bodyLength = 0;
        for (const auto &var : messageVars) {
            size_t n = strlen(var[0]), v = strlen(var[1]);
            char *o = body.data() + bodyLength;
            memcpy(o, var[0], n);
            o[n] = 0;
            uint32_t length = static_cast<uint32_t>(v);
            for (int i = 0; i < 4; ++i) o[n + 1 + i] = static_cast<char>(length >> (8 * i));
            memcpy(o + n + 5, var[1], v);
            o[n + 5 + v] = 0;
            bodyLength += n + 6 + v;
        }
        uint32_t length = static_cast<uint32_t>(bodyLength);
        for (int i = 0; i < 4; ++i) wire[1 + i] = static_cast<char>(length >> (8 * i));
        wire[0] = static_cast<char>(wire[1] ^ wire[2] ^ wire[3] ^ wire[4]);
        memcpy(&wire[5], body.data(), bodyLength);
        benchmark::ClobberMemory();

        const unsigned char *h = reinterpret_cast<const unsigned char *>(wire.data());
        if (h[0] != (h[1] ^ h[2] ^ h[3] ^ h[4])) state.SkipWithError("bad header");
        uint32_t got = h[1] | h[2] << 8 | h[3] << 16 | static_cast<uint32_t>(h[4]) << 24;
        if (got > received.size()) state.SkipWithError("too long");
        explicit_bzero(received.data(), receivedLength);
        memcpy(received.data(), &wire[5], got);
        receivedLength = got;
        named.clear();
        positional.clear();
        const char *begin = received.data(), *end = begin + got;
        for (const char *p = begin; p < end;) {
            const char *zero = static_cast<const char *>(memchr(p, 0, end - p));
            if (!zero || end - zero < 5) break;
            const unsigned char *u = reinterpret_cast<const unsigned char *>(zero + 1);
            uint32_t v = u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24;
            if (v >= static_cast<uint32_t>(end - zero - 5) || zero[5 + v] != 0) break;
            (zero == p ? positional : named).push_back(static_cast<uint32_t>(p - begin));
            p = zero + 5 + v + 1;
        }
        func = nullptr;
        for (uint32_t at : named)
            if (memcmp(begin + at, "func", 5) == 0) {
                func = begin + at + 9;
                break;
            }
        benchmark::DoNotOptimize(func);
    }
    if (!func || strcmp(func, "user-login2") != 0) state.SkipWithError("func not found");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bodyLength + 5));
}
BENCHMARK(RpcMessageReference)->Name("RpcMessage/reference");

// Makes similar but not identical lines, so there is something to compress: i = 20 gives
// file20.cpp#3 and change 1020. The text is cut to exactly 65536 bytes.
std::string Payload() {
    std::string text;
    for (int i = 0; text.size() < 64 * 1024; ++i)
        text += "//depot/main/src/file" + std::to_string(i) + ".cpp#" + std::to_string(i % 17) +
                " - edit change " + std::to_string(1000 + i) + " (text)\n";
    text.resize(64 * 1024);
    return text;
}

// Must divide the payload evenly, because the loops always pass a full piece: 65536 / 1024 is 64
// pieces.
const int piece = 1024;

void CompressionOurs(benchmark::State &state) {
    std::string payload = Payload(), wire, back, got(payload.size(), '\0');
    NetBuffer sender(new MemoryPipe(&wire, &back));
    NetBuffer receiver(new MemoryPipe(&back, &wire));
    ErrorState re, se;
    // Both ends switch before the first byte is sent, or the receiver would take compressed data
    // for plain.
    sender.StartSendCompression(&se);
    receiver.StartReceiveCompression(&re);
    for (auto _ : state) {
        for (size_t i = 0; i < payload.size(); i += piece)
            sender.Send(payload.data() + i, piece, &re, &se);
        // Pushes out what is still held back, so that all 65536 bytes can be read below.
        sender.Flush(&re, &se);
        receiver.ReceiveExact(&got[0], static_cast<int>(got.size()), &re, &se);
        benchmark::DoNotOptimize(got.data());
    }
    // Compares only the last round, outside the timed loop.
    if (got != payload) state.SkipWithError("round trip changed the data");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(CompressionOurs)->Name("Compression/ours");

void CompressionReference(benchmark::State &state) {
    state.SetLabel("zlib deflate + inflate");
    std::string payload = Payload(), got(payload.size(), '\0');
    // Twice the payload and some spare, so that deflate does not run out of output space within a
    // round.
    std::vector<unsigned char> wire(payload.size() * 2 + 1024);
    z_stream d = {}, i = {};
    // Negative window bits mean raw deflate with a 32 KiB window, without header or checksum.
    // inflateInit2 has to be given the same form.
    deflateInit2(&d, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    inflateInit2(&i, -15);
    for (auto _ : state) {
        // The output starts at the front of wire again in each round, while both zlib streams
        // carry on from the round before.
        d.next_out = wire.data();
        d.avail_out = static_cast<uInt>(wire.size());
        for (size_t at = 0; at < payload.size(); at += piece) {
            d.next_in = reinterpret_cast<Bytef *>(&payload[at]);
            d.avail_in = piece;
            deflate(&d, Z_NO_FLUSH);
        }
        // Writes out everything pending up to a byte boundary and forgets the history, so the
        // round can be decoded completely without ending the stream.
        deflate(&d, Z_FULL_FLUSH);
        i.next_in = wire.data();
        // Buffer size minus the space left is the number of compressed bytes.
        i.avail_in = static_cast<uInt>(wire.size() - d.avail_out);
        i.next_out = reinterpret_cast<Bytef *>(&got[0]);
        i.avail_out = static_cast<uInt>(got.size());
        inflate(&i, Z_NO_FLUSH);
        benchmark::DoNotOptimize(got.data());
    }
    deflateEnd(&d);
    inflateEnd(&i);
    if (got != payload) state.SkipWithError("round trip changed the data");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(CompressionReference)->Name("Compression/reference");

// A TCP connection on 127.0.0.1 whose far end reads `total` bytes per round
// with a plain recv loop and answers each round with one byte.
struct Loopback {
    // A multiple of chunk, 1024 pieces of 4096 bytes. Otherwise LoopbackOurs would send more than
    // the reader counts, and the rest would run into the next round.
    static const int total = 4 << 20;
    int listenFd = -1, near = -1, far = -1;
    std::thread reader;
    int port = 0;

    // Listening is enough for a client to connect; the kernel completes the connection before
    // Serve accepts it. The order is construct, connect, Serve.
    Loopback() { listenFd = nettest::ListenLoopback(&port, 1); }
    // Without Nagle, so that each round's last segment and the answer leave
    // at once and the rounds measure the transfer, not delayed-ack timers.
    static void NoDelay(int fd) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    // Blocks in accept until a client has connected, then leaves the far end to the reader thread.
    void Serve() {
        far = accept(listenFd, nullptr, nullptr);
        NoDelay(far);
        reader = std::thread([this] {
            std::vector<char> buf(256 * 1024);
            for (;;) {
                int left = total;
                while (left > 0) {
                    // Asking for no more than left keeps bytes of the following round out of this
                    // count.
                    ssize_t n = recv(far, buf.data(), std::min<size_t>(buf.size(), left), 0);
                    if (n <= 0) {
                        shutdown(far, SHUT_WR);  // the writer waits for this
                        return;
                    }
                    left -= static_cast<int>(n);
                }
                // The flag turns a closed connection into an error result instead of a SIGPIPE
                // that would end the program.
                if (send(far, "k", 1, MSG_NOSIGNAL) != 1) return;
            }
        });
    }
    // The shutdown wakes a reader blocked in recv, so that join returns. The descriptors are
    // closed only after that, while no thread uses them any more.
    ~Loopback() {
        if (far >= 0) shutdown(far, SHUT_RDWR);
        if (reader.joinable()) reader.join();
        if (far >= 0) close(far);
        if (listenFd >= 0) close(listenFd);
    }
};

const int chunk = 4096;

void LoopbackOurs(benchmark::State &state) {
    Loopback l;
    ErrorState e;
    std::string address = "127.0.0.1:" + std::to_string(l.port);
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(address.c_str(), &e));
    NetBuffer buffer(ep->Connect(&e));
    Loopback::NoDelay(buffer.GetSocket());
    l.Serve();
    std::vector<char> data(chunk, 'x');
    ErrorState re, se;
    for (auto _ : state) {
        for (int sent = 0; sent < Loopback::total; sent += chunk)
            buffer.Send(data.data(), chunk, &re, &se);
        char ack;
        // The answer comes once the far end has read the whole round, so the time covers delivery
        // and not just filling the socket buffers.
        buffer.ReceiveExact(&ack, 1, &re, &se);
    }
    if (re.IsSerious() || se.IsSerious()) state.SkipWithError("connection failed");
    state.SetBytesProcessed(state.iterations() * Loopback::total);
    // Our end read last; let the reader see our end of stream first.
    shutdown(buffer.GetSocket(), SHUT_WR);
}
// Process CPU time includes the reader thread. Wall-clock time drives the rates, because this
// thread spends part of each round waiting.
BENCHMARK(LoopbackOurs)->Name("Loopback/ours")->MeasureProcessCPUTime()->UseRealTime();

void LoopbackReference(benchmark::State &state) {
    state.SetLabel("send(2) of the same 4 KiB pieces on a plain socket, the same far end");
    Loopback l;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(l.port));
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    int size = 524288;  // what our endpoint asks for
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    Loopback::NoDelay(fd);
    l.Serve();
    std::vector<char> data(chunk, 'x');
    for (auto _ : state) {
        for (int sent = 0; sent < Loopback::total;) {
            ssize_t n = send(fd, data.data(), chunk, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<int>(n);
        }
        char ack;
        recv(fd, &ack, 1, 0);
    }
    state.SetBytesProcessed(state.iterations() * Loopback::total);
    close(fd);
}
BENCHMARK(LoopbackReference)->Name("Loopback/reference")->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
