// A hostile peer against the receiving side of a connection: streams that are
// corrupt, announce more than the receiver accepts, or need more memory than
// the process may have. Each must end with a clear receive error, close the
// connection without waiting for the peer, and never abort.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/netendpoint.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/error.h"
#include "support/msgs.h"
#include "tests/net/nettest.h"
#include "tests/net/wireframes.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVEL_SANITIZED 1
#endif
#endif

namespace {

using nettest::Codes;
using nettest::FrameHeader;
using nettest::Listener;
using nettest::RawDeflate;
using nettest::ScriptTransport;

const std::string smallestBody("func\0\x01\0\0\0x\0", 11);

bool Readable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// ---------------------------------------------------------------- closing

struct Attack {
    const char *what;
    std::string bytes;
    bool compressed;
    uint32_t limit;  // receive limit, 0 for the default
    int result;      // of ReceiveMessage
    uint32_t code;   // 0: no error
};

std::string WrongCheck() {
    std::string h = FrameHeader(11);
    h[0] ^= 1;
    return h + smallestBody;
}

void PrintTo(const Attack &a, std::ostream *os) {
    *os << a.what;
}

class HostilePeer : public testing::TestWithParam<Attack> {};

// After a protocol error we close first and at once; after a good message we
// still leave the peer to close first. The peer never closes on its own, so a
// close that waited for it would hold our end open until its own limit
// (30 s), well past what the peer allows here.
TEST_P(HostilePeer, ClosesAtOnceOnlyAfterAProtocolError) {
    const Attack &c = GetParam();
    Listener listener;
    ErrorState e;
    std::unique_ptr<NetEndPoint> endpoint(NetEndPoint::Create(listener.Address().c_str(), &e));
    ASSERT_TRUE(endpoint) << nettest::Render(e);
    RpcTransport rpc(endpoint->Connect(&e));
    ASSERT_TRUE(e.IsEmpty()) << nettest::Render(e);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    if (c.limit) rpc.SetReceiveLimit(c.limit);
    if (c.compressed) rpc.StartReceiveCompression(&e);
    ASSERT_EQ(send(peer, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));

    ErrorState re, se;
    StrBuf message;
    EXPECT_EQ(rpc.ReceiveMessage(&message, &re, &se), c.result) << c.what;
    std::vector<uint32_t> want;
    if (c.code) want.push_back(c.code);
    EXPECT_EQ(Codes(re), want) << c.what << ": " << nettest::Render(re);
    EXPECT_EQ(rpc.IsBroken(), c.code != 0) << c.what;

    std::thread closer([&] { rpc.Close(); });
    char byte;
    if (c.code) {
        EXPECT_TRUE(Readable(peer, 20000)) << c.what << ": our end did not close at once";
        EXPECT_EQ(recv(peer, &byte, 1, 0), 0) << c.what;
    } else {
        EXPECT_FALSE(Readable(peer, 200)) << c.what << ": closed before the peer";
    }
    shutdown(peer, SHUT_WR);
    closer.join();
    EXPECT_EQ(rpc.GetSocket(), -1);
    close(peer);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HostilePeer,
    testing::Values(Attack{"good message", FrameHeader(11) + smallestBody, false, 0, 1, 0},
                    Attack{"wrong check byte", WrongCheck(), false, 0, -1, MsgRpc::BadPartner.code},
                    Attack{"length below the smallest body", FrameHeader(10), false, 0, -1,
                           MsgRpc::BadPartner.code},
                    Attack{"body over the receive limit",
                           FrameHeader(2000) + std::string(2000, 'a'), false, 1000, -1,
                           MsgRpc::MessageOverLimit.code},
                    // Failing before a whole header is the read's 0, with the error.
                    Attack{"corrupt compressed stream", std::string(64, '\xff'), true, 0, 0,
                           MsgSupp::InflateFailed.code},
                    Attack{"good compressed message",
                           RawDeflate(FrameHeader(11) + smallestBody, Z_BEST_COMPRESSION), true, 0,
                           1, 0}));

TEST(HostilePeerLimit, BoundIsInclusiveAndClamped) {
    struct Case {
        uint32_t set, effective;
    } cases[] = {{0, RpcTransport::MinBody}, {1000, 1000}, {0xFFFFFFFFu, RpcTransport::MaxBody}};
    for (const Case &c : cases) {
        RpcTransport rpc(new ScriptTransport);
        rpc.SetReceiveLimit(c.set);
        EXPECT_EQ(rpc.ReceiveLimit(), c.effective) << c.set;
    }
    RpcTransport defaulted(new ScriptTransport);
    EXPECT_EQ(defaulted.ReceiveLimit(), static_cast<uint32_t>(RpcTransport::MaxBody));

    // A body of exactly the limit arrives; one byte more does not, and the
    // broken stream gives nothing further.
    for (uint32_t size : {1000u, 1001u}) {
        auto *t = new ScriptTransport;
        std::string body = std::string("func\0", 5) + std::string(4, '\0');
        body.resize(size, 'v');
        t->input = {FrameHeader(size) + body, FrameHeader(11) + smallestBody};
        RpcTransport rpc(t);
        rpc.SetReceiveLimit(1000);
        ErrorState re, se;
        StrBuf message;
        int want = size <= 1000 ? 1 : -1;
        EXPECT_EQ(rpc.ReceiveMessage(&message, &re, &se), want) << size;
        if (want < 0) {
            EXPECT_EQ(Codes(re), std::vector<uint32_t>{MsgRpc::MessageOverLimit.code});
            EXPECT_EQ(nettest::Render(re),
                      "RpcTransport: partner sent a message of 1001 bytes, more than the "
                      "limit of 1000 bytes.");
            ErrorState later;
            message.MakeEmpty();
            EXPECT_EQ(rpc.ReceiveMessage(&message, &later, &se), 0);
        }
    }

    RpcTransport::SetDefaultReceiveLimit(4096);
    RpcTransport lowered(new ScriptTransport);
    RpcTransport::SetDefaultReceiveLimit(RpcTransport::MaxBody);
    EXPECT_EQ(lowered.ReceiveLimit(), 4096u);
}

// ---------------------------------------------------------------- memory

// Virtual memory in use now, from /proc.
long VmSizeBytes() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %ld kB", &kb) == 1) break;
    fclose(f);
    return kb * 1024;
}

// Runs body in a child whose address space may grow by only headroom bytes;
// the child's exit status is body's result (0 = as expected), or the signal
// that killed it.
::testing::AssertionResult InChildWithMemoryLimit(long headroom, int (*body)()) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(VmSizeBytes() + headroom);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(90);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "child killed by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "child ended with status " << WEXITSTATUS(status);
    return ::testing::AssertionSuccess();
}

// A stream of about 510 KB that inflates to a frame of the largest body,
// all empty positional values (six zero bytes each). After a full flush a
// raw deflate stream refers to nothing before it, so one compressed MiB of
// zeros can simply be repeated.
std::string CompressedLargestBody() {
    const size_t mib = 1 << 20;
    std::string first = FrameHeader(RpcTransport::MaxBody) + std::string(mib - 2, '\0');
    std::string out = RawDeflate(first, Z_BEST_COMPRESSION);
    std::string repeated = RawDeflate(std::string(mib, '\0'), Z_BEST_COMPRESSION);
    for (uint64_t done = mib - 2; done < RpcTransport::MaxBody; done += mib) out += repeated;
    return out;
}

TEST(HostilePeerMemory, CompressedBombIsAReceiveErrorUnderAMemoryLimit) {
#ifdef ORVEL_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than a limit allows";
#endif
    static std::string stream;
    stream = CompressedLargestBody();
    ASSERT_LT(stream.size(), 1u << 20) << "the attack is a small stream";
    EXPECT_TRUE(InChildWithMemoryLimit(192L << 20, [] {
        auto *t = new ScriptTransport;
        for (size_t at = 0; at < stream.size(); at += 4096)
            t->input.push_back(stream.substr(at, 4096));
        RpcTransport rpc(t);
        ErrorState e, re, se;
        rpc.StartReceiveCompression(&e);
        RpcRecvBuffer in;
        int got = rpc.ReceiveMessage(in.GetBuffer(), &re, &se);
        if (got != -1) return 1;
        if (Codes(re) != std::vector<uint32_t>{MsgRpc::MessageNoMemory.code}) return 2;
        if (!rpc.IsBroken()) return 3;
        return 0;
    }));
}

TEST(HostilePeerMemory, ParsingAHugeBodyIsAnErrorWhenItsIndexCannotBeHad) {
#ifdef ORVEL_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than a limit allows";
#endif
    EXPECT_TRUE(InChildWithMemoryLimit(300L << 20, [] {
        // 240 MB of empty positional values need a 160 MB index; the body
        // leaves too little room for it.
        RpcRecvBuffer in;
        StrBuf *body = in.GetBuffer();
        const int size = 6 * 40000000;
        if (!body->TryReserve(size + 1)) return 4;
        memset(body->Claim(size), 0, size);
        body->Seal();
        ErrorState e;
        in.Parse(&e);
        if (Codes(e) != std::vector<uint32_t>{MsgRpc::MessageNoMemory.code}) return 5;
        if (in.GetArgc() != 0 || in.GetVars()->Count() != 0) return 6;
        return 0;
    }));
}

}  // namespace
