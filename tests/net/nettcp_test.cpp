/*
 * Checks the plain TCP endpoint and transport against real loopback sockets rather than mocks. The
 * endpoint tests build an endpoint from an address string, connect it, and compare the recorded
 * error codes and parameters with the expected ones, cause first and connect-failed line last. The
 * transport tests start from a connected pair, where one end is the transport and the other a raw
 * descriptor that the test drives with plain socket calls. Tunables are process-wide settings held
 * by scoped objects, so a test sets them before it connects and they revert when it ends.
 */
#include "net/nettcp.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/netendpoint.h"
#include "net/netssl.h"
#include "net/netstdio.h"
#include "support/error.h"
#include "support/msgs.h"
#include "tests/net/nettest.h"

namespace {

using nettest::Codes;
using nettest::CountdownAlive;
using nettest::FullListener;
using nettest::Listener;
using nettest::Param;
using nettest::Tunable;

// A null pointer becomes the text "(null)", so a missing address shows up as a failed comparison
// instead of a crash.
std::string S(const StrPtr *p) {
    return p ? std::string(p->Text(), static_cast<size_t>(p->Length())) : "(null)";
}

// A connected pair: our transport and the accepted peer socket.
struct Connection {
    // Members are destroyed in reverse order, so the transport goes first, then the endpoint, and
    // the listener outlives both.
    Listener listener;
    std::unique_ptr<NetEndPoint> endpoint;
    std::unique_ptr<NetTransport> transport;
    int peer = -1;

    // Connecting before accepting works in one thread because the kernel completes the handshake
    // from the listen queue. A constructor cannot use the ASSERT macros, so failures are recorded
    // with EXPECT; when no endpoint is created, transport stays null and peer stays -1. That is
    // why tests check c.transport before using it.
    explicit Connection(const std::string &prefix = "") {
        ErrorState e;
        endpoint.reset(NetEndPoint::Create((prefix + listener.Address()).c_str(), &e));
        EXPECT_TRUE(endpoint) << nettest::Render(e);
        if (!endpoint) return;
        transport.reset(endpoint->Connect(&e));
        EXPECT_TRUE(transport) << nettest::Render(e);
        EXPECT_TRUE(e.IsEmpty()) << nettest::Render(e);
        peer = listener.Accept();
    }
    // This body runs before any member is destroyed, so the peer's end is closed while the
    // transport still exists. A test that closes peer itself must set it to -1, or the same
    // descriptor number would be closed twice.
    ~Connection() {
        if (peer >= 0) close(peer);
    }
    NetTcpTransport *Tcp() { return static_cast<NetTcpTransport *>(transport.get()); }
};

// An end of stream counts as readable too, so true means that data or the peer's close has
// arrived. False means that nothing came within ms milliseconds.
bool PeerReadable(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// If getsockopt fails, for example on a closed descriptor, the result stays -1 and matches neither
// an "on" nor an "off" option value.
int SocketInt(int fd, int level, int option) {
    int value = -1;
    socklen_t n = sizeof value;
    getsockopt(fd, level, option, &value, &n);
    return value;
}

// Only creation is tested here; no connection is made, so the name "host" need not resolve.
TEST(NetEndPoint, CreateChoosesTheTransportByPrefix) {
    ErrorState e;
    std::unique_ptr<NetEndPoint> tcp(NetEndPoint::Create("tcp4:host:1666", &e));
    ASSERT_TRUE(tcp);
    EXPECT_NE(dynamic_cast<NetTcpEndPoint *>(tcp.get()), nullptr);
    EXPECT_EQ(tcp->GetPortParser().Type(), PortTypeTcp4);
    EXPECT_EQ(S(tcp->GetHost()), "host");
    // The transport prefix is not part of the address: "tcp4:host:1666" gives "host:1666".
    EXPECT_EQ(S(tcp->GetAddress(0)), "host:1666");

    // An address asking for TLS gets TLS, never plain TCP.
    for (const char *address : {"ssl:host:1666", "ssl4:host:1666", "ssl6:host:1666",
                                "ssl46:host:1666", "ssl64:host:1666"}) {
        std::unique_ptr<NetEndPoint> ssl(NetEndPoint::Create(address, &e));
        ASSERT_TRUE(ssl) << address;
        EXPECT_NE(dynamic_cast<NetSslEndPoint *>(ssl.get()), nullptr) << address;
        EXPECT_EQ(S(ssl->GetHost()), "host");
    }

    e.Clear();
    for (const char *address : {"rsh:cmd -x", "jsh:cmd -x"}) {
        std::unique_ptr<NetEndPoint> pipe(NetEndPoint::Create(address, &e));
        ASSERT_TRUE(pipe) << address;
        EXPECT_NE(dynamic_cast<NetStdioEndPoint *>(pipe.get()), nullptr) << address;
        // For the pipe prefixes the whole rest of the address, spaces included, comes back as the
        // host.
        EXPECT_EQ(S(pipe->GetHost()), "cmd -x");
    }
}

TEST(NetTcpEndPoint, RefusedConnectionNamesOperationAndAddress) {
    // The port was just released by a listener, so the kernel refuses the connect at once instead
    // of letting it time out.
    int port = nettest::ClosedPort();
    std::string address = "127.0.0.1:" + std::to_string(port);
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(address.c_str(), &e));
    ASSERT_TRUE(ep);
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    EXPECT_FALSE(t);
    // Codes lists messages in the order they were recorded, cause first, while the rendered text
    // below puts the latest one on top.
    ASSERT_EQ(Codes(e), (std::vector<uint32_t>{MsgSupp::NetError.code, MsgNet::TcpConnect.code}));
    EXPECT_EQ(Param(e, "operation"), "connect");
    EXPECT_EQ(Param(e, "arg"), address);
    EXPECT_EQ(Param(e, "errmsg"), "ECONNREFUSED");
    EXPECT_EQ(Param(e, "host"), address);
    EXPECT_EQ(nettest::Render(e),
              "TCP connect to " + address + " failed.\nconnect: " + address + ": ECONNREFUSED");
}

// A connect that cannot complete ends when the owner's keep-alive gives up or
// net.maxwait passes, not minutes later when the system gives up. Plain TCP
// adds the connect-failed line; TLS reports the cause alone, as for a refusal.
TEST(NetTcpEndPoint, ConnectThatCannotCompleteEndsAtTheLimits) {
    struct {
        const char *prefix;
        std::vector<uint32_t> after;  // the codes after the cause
    } cases[] = {{"", {MsgNet::TcpConnect.code}}, {"ssl:", {}}};
    for (const auto &c : cases) {
        const char *prefix = c.prefix;
        const std::vector<uint32_t> &after = c.after;
        SCOPED_TRACE(prefix);
        // Each case gets its own full queue, so connection attempts left over from the previous
        // case cannot affect it.
        FullListener full;
        std::string address = prefix + full.Address();
        ErrorState e;
        std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(address.c_str(), &e));
        ASSERT_TRUE(ep);
        auto expected = [&after](uint32_t cause) {
            std::vector<uint32_t> codes{cause};
            codes.insert(codes.end(), after.begin(), after.end());
            return codes;
        };

        // The countdown answers yes while it holds 3, 2 and 1, and no at 0. The fourth question
        // therefore ends the connect, and a count of exactly 4 shows that nothing is asked after
        // the refusal.
        CountdownAlive alive(3);
        ep->SetKeepAlive(&alive);
        std::unique_ptr<NetTransport> t(ep->Connect(&e));
        EXPECT_FALSE(t);
        EXPECT_EQ(alive.asked, 4);
        EXPECT_EQ(Codes(e), expected(MsgNet::TcpConnectInterrupted.code));
        // The host parameter belongs to the connect-failed line, so the TLS case, which lacks that
        // line, yields an empty string.
        EXPECT_EQ(Param(e, "host"), after.empty() ? "" : full.Address());

        // With the keep-alive removed, the time limit is the one thing left to end the second
        // attempt. The tunable lives inside the loop body, so the next case starts its keep-alive
        // half without it.
        ep->SetKeepAlive(nullptr);
        Tunable maxwait("net.maxwait", 1);
        // Messages of the first attempt would otherwise still be in e and be counted with those of
        // the second.
        e.Clear();
        t.reset(ep->Connect(&e));
        EXPECT_FALSE(t);
        EXPECT_EQ(Codes(e), expected(MsgNet::MaxWait.code));
        EXPECT_EQ(Param(e, "operation"), "connect");
        EXPECT_EQ(Param(e, "seconds"), "1");
    }
}

struct PortRangeCase {
    // Kept as text because leading zeros and service names are part of what is tested.
    const char *port;
    uint32_t first;  // the first message recorded
};

// Lets the test framework print a failing case by its port text instead of as raw bytes.
std::ostream &operator<<(std::ostream &out, const PortRangeCase &c) {
    return out << c.port;
}

class PortRange : public testing::TestWithParam<PortRangeCase> {};

TEST_P(PortRange, IsCheckedByValueBeforeTheLookup) {
    // The name would not resolve: a port in range reaches the lookup and
    // fails there, one out of range is refused first.
    const PortRangeCase &c = GetParam();
    // The top-level domain "invalid" is reserved and never resolves, so the lookup fails on any
    // properly configured network.
    std::string address = std::string("no-such-host.invalid:") + c.port;
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(address.c_str(), &e));
    ASSERT_TRUE(ep);
    EXPECT_FALSE(ep->Connect(&e));
    ASSERT_EQ(Codes(e), (std::vector<uint32_t>{c.first, MsgNet::TcpConnect.code})) << c.port;
    // The two failures carry different parameters: a range error names the offending port, a
    // lookup error carries the resolver's text.
    if (c.first == MsgNet::TcpPortRange.code)
        EXPECT_EQ(Param(e, "service"), c.port);
    else
        EXPECT_FALSE(Param(e, "errortext").empty());
}

// The limit applies to the number, not to the count of digits: "0065536" is 65536 and refused,
// while the ten characters of "0000065535" are 65535 and pass. "http" is not a number, so no range
// applies and it goes on to the lookup.
INSTANTIATE_TEST_SUITE_P(Ports, PortRange,
                         testing::Values(PortRangeCase{"70000", MsgNet::TcpPortRange.code},
                                         PortRangeCase{"65536", MsgNet::TcpPortRange.code},
                                         PortRangeCase{"0065536", MsgNet::TcpPortRange.code},
                                         PortRangeCase{"65535", MsgNet::LookupFailed.code},
                                         PortRangeCase{"0000065535", MsgNet::LookupFailed.code},
                                         PortRangeCase{"http", MsgNet::LookupFailed.code}));

// With port 40000 the address ends in ":00040000", and the peer address must come back as plain
// ":40000".
TEST(NetTcpEndPoint, PortWithLeadingZerosConnects) {
    Listener l;
    std::string address = "127.0.0.1:000" + std::to_string(l.port);
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(address.c_str(), &e));
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    ASSERT_TRUE(t) << nettest::Render(e);
    EXPECT_EQ(S(t->GetPeerAddress(NetAddrPort)), l.Address());
}

// Creation accepts an address with nothing after the prefix; the missing port is reported at
// connect, with the address quoted as given, prefix included.
TEST(NetTcpEndPoint, AddressWithoutPortFails) {
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create("tcp:", &e));
    ASSERT_TRUE(ep);
    EXPECT_FALSE(ep->Connect(&e));
    EXPECT_EQ(Codes(e),
              (std::vector<uint32_t>{MsgNet::AddressNoPort.code, MsgNet::TcpConnect.code}));
    EXPECT_EQ(Param(e, "addr"), "tcp:");
}

// An address made of digits alone, such as "40000", is taken as the port, and the connect goes to
// 127.0.0.1.
TEST(NetTcpEndPoint, NoHostMeansLoopback) {
    Listener l;
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(std::to_string(l.port).c_str(), &e));
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    ASSERT_TRUE(t) << nettest::Render(e);
    EXPECT_EQ(S(t->GetPeerAddress(NetAddrPort)), l.Address());
}

TEST(NetTcpEndPoint, SecondFamilyIsTriedWhenTheFirstRefuses) {
    // "localhost" must name both families for this; a tcp46 address tries
    // IPv4 first, then IPv6.
    addrinfo hints = {}, *list = nullptr;
    // Restricting the socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo("localhost", "1", &hints, &list) != 0) GTEST_SKIP() << "no localhost";
    bool v4 = false, v6 = false;
    for (addrinfo *a = list; a; a = a->ai_next) {
        v4 = v4 || a->ai_family == AF_INET;
        v6 = v6 || a->ai_family == AF_INET6;
    }
    freeaddrinfo(list);
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a6 = {};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    int only = 1;
    // Without this option an IPv6 socket may also claim the port for IPv4 on some setups. The
    // first attempt has to find no IPv4 listener for the fallback to be exercised.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    // The port in a6 is zero, so bind picks a free one, which getsockname reads back below.
    if (!v4 || !v6 || fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6) < 0) {
        if (fd >= 0) close(fd);
        GTEST_SKIP() << "localhost does not name both IPv4 and IPv6 here";
    }
    listen(fd, 1);
    socklen_t n = sizeof a6;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a6), &n);
    std::string address = "tcp46:localhost:" + std::to_string(ntohs(a6.sin6_port));

    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(address.c_str(), &e));
    std::unique_ptr<NetTransport> t(ep->Connect(&e));
    ASSERT_TRUE(t) << nettest::Render(e);
    // The IPv4 failure has to be dropped once IPv6 succeeds, since a caller that finds messages in
    // e could take the connect for a failed one.
    EXPECT_TRUE(e.IsEmpty()) << "the refused IPv4 attempt must not be reported";
    EXPECT_TRUE(t->IsSockIPv6());

    // With IPv4 only (no prefix) the same address is refused.
    std::string plain = "localhost:" + std::to_string(ntohs(a6.sin6_port));
    std::unique_ptr<NetEndPoint> ep4(NetEndPoint::Create(plain.c_str(), &e));
    EXPECT_FALSE(ep4->Connect(&e));
    EXPECT_EQ(Param(e, "operation"), "connect");
    close(fd);
}

// A listening socket on [::1], or -1 when IPv6 is not available.
int ListenIPv6(int *port) {
    // A zero port makes the kernel choose one. *port is written on success alone, so callers must
    // test the result before reading it.
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a6 = {};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6) < 0 || listen(fd, 4)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    socklen_t n = sizeof a6;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a6), &n);
    *port = ntohs(a6.sin6_port);
    return fd;
}

TEST(NetTcpEndPoint, IPv6Literal) {
    int port;
    int fd = ListenIPv6(&port);
    if (fd < 0) GTEST_SKIP() << "no IPv6 loopback";
    // An IPv6 literal connects even without a prefix, although a name without one is tried over
    // IPv4 only.
    for (std::string prefix : {"", "tcp6:", "tcp46:", "tcp64:"}) {
        std::string address = prefix + "[::1]:" + std::to_string(port);
        ErrorState e;
        std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(address.c_str(), &e));
        std::unique_ptr<NetTransport> t(ep->Connect(&e));
        ASSERT_TRUE(t) << address << ": " << nettest::Render(e);
        EXPECT_TRUE(e.IsEmpty()) << address;
        EXPECT_TRUE(t->IsSockIPv6());
        EXPECT_EQ(S(t->GetPeerAddress(NetAddrPort)), "[::1]:" + std::to_string(port));
        // Accepting each connection keeps the listen queue from filling up over the passes.
        int peer = accept(fd, nullptr, nullptr);
        close(peer);
    }
    // Closing the listener leaves the same port with nobody on it, which the refused case below
    // relies on.
    close(fd);

    // A refused IPv6 connect is reported as the socket-level failure.
    std::string refused = "tcp6:[::1]:" + std::to_string(port);
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(refused.c_str(), &e));
    EXPECT_FALSE(ep->Connect(&e));
    ASSERT_EQ(Codes(e), (std::vector<uint32_t>{MsgSupp::SysError2.code, MsgNet::TcpConnect.code}));
    // The IPv6 failure uses a different message from the IPv4 one, so its parameters are named
    // operation2 and arg2 rather than operation and arg.
    EXPECT_EQ(Param(e, "operation2"), "connect (IPv6)");
    EXPECT_EQ(Param(e, "arg2"), "[::1]:" + std::to_string(port));
    EXPECT_EQ(Param(e, "host"), "[::1]:" + std::to_string(port));
}

TEST(NetTcpTransport, AddressesAndCapacities) {
    Connection c;
    ASSERT_TRUE(c.transport);
    NetTransport *t = c.transport.get();
    EXPECT_EQ(S(t->GetPeerAddress(NetAddrPort)), c.listener.Address());
    // Without the NetAddrPort flag the address comes back without its port.
    EXPECT_EQ(S(t->GetPeerAddress(0)), "127.0.0.1");
    std::string local = S(t->GetAddress(NetAddrPort));
    EXPECT_EQ(local, "127.0.0.1:" + std::to_string(t->GetPortNum()));
    EXPECT_FALSE(t->IsSockIPv6());
    EXPECT_FALSE(t->IsAccepted());
    EXPECT_TRUE(t->ProtectionText().IsEmpty());
    EXPECT_TRUE(t->ServerKeyFingerprint().IsEmpty());
    // The buffers were raised to net.tcpsize.
    EXPECT_GE(t->GetRecvBuffering(), 524288);
    // The send side may report one byte less than 524288, so 524287 still passes.
    EXPECT_GE(t->GetSendBuffering(), 524288 - 1);
    EXPECT_TRUE(t->IsAlive());
}

TEST(NetTcpTransport, SendsAndReceives) {
    Connection c;
    ASSERT_TRUE(c.transport);
    ErrorState e;
    c.transport->Send("hello", 5, &e);
    EXPECT_TRUE(e.IsEmpty());
    char buf[16];
    ASSERT_EQ(recv(c.peer, buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    ASSERT_EQ(send(c.peer, "world!", 6, 0), 6);
    int n = c.transport->Receive(buf, sizeof buf, &e);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(std::string(buf, 6), "world!");
}

TEST(NetTcpTransport, PeerCloseEndsWithoutError) {
    Connection c;
    ASSERT_TRUE(c.transport);
    close(c.peer);
    // Marks the descriptor as gone so that the Connection destructor does not close it again.
    c.peer = -1;
    char buf[8];
    NetIoPtrs io;
    io.recvPtr = buf;
    io.recvEnd = buf + sizeof buf;
    ErrorState se, re;
    // A return of 0 with both error states empty is how an end of stream is told from a failure.
    // The unmoved recvPtr confirms that no byte was stored, and a later Receive reports the end
    // again.
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 0);
    EXPECT_TRUE(se.IsEmpty());
    EXPECT_TRUE(re.IsEmpty());
    EXPECT_EQ(io.recvPtr, buf);
    EXPECT_FALSE(c.transport->IsAlive());
    EXPECT_EQ(c.transport->Receive(buf, sizeof buf, &re), 0);
}

TEST(NetTcpTransport, MaxWaitEndsAReceiveFromASilentPeer) {
    // Declared before the connection, so the limit is in force from connect through teardown.
    Tunable maxwait("net.maxwait", 1);
    Connection c;
    ASSERT_TRUE(c.transport);
    char buf[8];
    NetIoPtrs io;
    io.recvPtr = buf;
    io.recvEnd = buf + sizeof buf;
    ErrorState se, re;
    // The return value is 0 here as for a closed peer; the message in re is what tells the two
    // apart.
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 0);
    ASSERT_EQ(Codes(re), std::vector<uint32_t>{MsgNet::MaxWait.code});
    EXPECT_EQ(Param(re, "operation"), "receive");
    EXPECT_EQ(Param(re, "seconds"), "1");
    EXPECT_EQ(nettest::Render(re),
              "TCP receive exceeded maximum configured duration of 1 seconds.");
    EXPECT_TRUE(se.IsEmpty());
}

TEST(NetTcpTransport, MaxWaitEndsASendToAPeerThatDoesNotRead) {
    Tunable maxwait("net.maxwait", 1);
    Connection c;
    ASSERT_TRUE(c.transport);
    // 64 << 20 is 67108864 bytes, meant to exceed what the socket buffers on both ends can take,
    // so the send must stall.
    std::vector<char> data(64 << 20, 'x');
    ErrorState se, re;
    NetIoPtrs io;
    io.sendPtr = data.data();
    io.sendEnd = data.data() + data.size();
    // Each call that makes progress returns nonzero and moves sendPtr. Once the buffers are full,
    // the wait runs out, the call returns 0 and the loop ends with data left over.
    while (io.sendPtr < io.sendEnd && c.transport->SendOrReceive(io, &se, &re)) {
    }
    EXPECT_LT(io.sendPtr, io.sendEnd);
    ASSERT_EQ(Codes(se), std::vector<uint32_t>{MsgNet::MaxWait.code});
    EXPECT_EQ(Param(se, "operation"), "send");
    EXPECT_TRUE(re.IsEmpty());
}

TEST(NetTcpTransport, WritesAndReadsInOneCall) {
    Connection c;
    ASSERT_TRUE(c.transport);
    ASSERT_EQ(send(c.peer, "in", 2, 0), 2);
    // Waits until the bytes have reached our socket; otherwise the call could finish with the
    // write alone and leave recvPtr unmoved.
    ASSERT_TRUE(PeerReadable(c.transport->GetSocket(), 5000));
    char out[] = "out";
    char in[8];
    NetIoPtrs io;
    io.sendPtr = out;
    io.sendEnd = out + 3;
    io.recvPtr = in;
    io.recvEnd = in + sizeof in;
    ErrorState se, re;
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 1);
    EXPECT_EQ(io.sendPtr, out + 3);
    EXPECT_EQ(io.recvPtr, in + 2);
    char buf[8];
    EXPECT_EQ(recv(c.peer, buf, sizeof buf, 0), 3);
}

TEST(NetTcpTransport, ReceiveErrorStopsReadingUnlessDataWaits) {
    Connection c;
    ASSERT_TRUE(c.transport);
    ErrorState se, re;
    // Stands for an earlier failed receive: the transport is handed an error state that is already
    // set.
    re.Post(MsgNet::TcpReceiveFailed);
    char in[8];
    NetIoPtrs io;
    io.recvPtr = in;
    io.recvEnd = in + sizeof in;
    // Nothing waits: nothing is wanted, so no wait at all.
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 0);
    ASSERT_EQ(send(c.peer, "late", 4, 0), 4);
    ASSERT_TRUE(PeerReadable(c.transport->GetSocket(), 5000));
    // Data that has already arrived is still delivered, even though re holds an error.
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 1);
    EXPECT_EQ(std::string(in, 4), "late");
}

TEST(NetTcpTransport, CloseAfterWriteDoesNotWait) {
    Connection c;
    ASSERT_TRUE(c.transport);
    ErrorState e;
    c.transport->Send("x", 1, &e);
    // The peer's end is still open here, so a Close that waited for it would have nothing to end
    // the wait.
    c.transport->Close();
    EXPECT_EQ(c.transport->GetSocket(), -1);
    char buf[4];
    ASSERT_EQ(recv(c.peer, buf, sizeof buf, 0), 1);
    EXPECT_EQ(recv(c.peer, buf, sizeof buf, 0), 0) << "our end of stream arrived at once";
}

TEST(NetTcpTransport, CloseAfterReadWaitsForThePeer) {
    Connection c;
    ASSERT_TRUE(c.transport);
    ASSERT_EQ(send(c.peer, "last", 4, 0), 4);
    char buf[8];
    ErrorState e;
    ASSERT_EQ(c.transport->Receive(buf, sizeof buf, &e), 4);

    // Close blocks until the peer ends its side, so it needs a thread of its own. Up to the join,
    // use EXPECT rather than ASSERT: an early return would destroy a joinable thread and terminate
    // the whole test program.
    std::thread closer([&] { c.transport->Close(); });
    // While we keep our end open, the transport has not closed its own.
    EXPECT_FALSE(PeerReadable(c.peer, 200));
    // Ends the peer's sending direction alone; its descriptor can still read, which the checks
    // below need to see our end of stream.
    shutdown(c.peer, SHUT_WR);
    // The join must come before GetSocket, since the other thread may still be changing the
    // socket.
    closer.join();
    EXPECT_EQ(c.transport->GetSocket(), -1);
    EXPECT_TRUE(PeerReadable(c.peer, 5000));
    EXPECT_EQ(recv(c.peer, buf, sizeof buf, 0), 0);
}

TEST(NetTcpTransport, CloseAfterReadGivesUpAfterMaxWait) {
    Tunable maxwait("net.maxwait", 1);
    Connection c;
    ASSERT_TRUE(c.transport);
    ASSERT_EQ(send(c.peer, "last", 4, 0), 4);
    char buf[8];
    ErrorState e;
    ASSERT_EQ(c.transport->Receive(buf, sizeof buf, &e), 4);
    c.transport->Close();  // a peer that never closes must not hang us
    EXPECT_EQ(c.transport->GetSocket(), -1);
}

TEST(NetTcpTransport, KeepAliveTimesAreSet) {
    // Both times are set before connecting because the test reads the options straight from the
    // new socket.
    Tunable idle("net.keepalive.idle", 300);
    Tunable interval("net.keepalive.interval", 10);
    Connection c;
    ASSERT_TRUE(c.transport);
    int fd = c.transport->GetSocket();
    EXPECT_EQ(SocketInt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(SocketInt(fd, IPPROTO_TCP, TCP_KEEPIDLE), 300);
    EXPECT_EQ(SocketInt(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
}

TEST(NetTcpTransport, KeepAliveNeedsBothTimes) {
    Tunable idle("net.keepalive.idle", 300);
    // Level 1 of "net" turns on the log lines checked below; they go to standard output, which is
    // captured before the connection is made.
    Tunable net("net", 1);
    testing::internal::CaptureStdout();
    int defaultIdle;
    {
        // The inner scope ends the connection before the capture is read, so output from its
        // teardown is collected as well.
        Connection c;
        ASSERT_TRUE(c.transport);
        int fd = c.transport->GetSocket();
        EXPECT_EQ(SocketInt(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        defaultIdle = SocketInt(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Keep-alive itself stays on, but the idle time keeps the system's value: with the interval at
    // 0, the configured 300 is not applied either.
    EXPECT_NE(defaultIdle, 300);
    EXPECT_NE(out.find("<-  NetTcpTransport: not setting TCP keepalive idle = 300 secs, "
                       "interval = 0 secs because both must be positive\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<-  NetTcpEndpoint connect on "), std::string::npos) << out;
    EXPECT_NE(out.find("connected to 127.0.0.1:"), std::string::npos) << out;
}

TEST(NetTcpTransport, KeepAliveCanBeDisabled) {
    Tunable off("net.keepalive.disable", 1);
    Connection c;
    ASSERT_TRUE(c.transport);
    EXPECT_EQ(SocketInt(c.transport->GetSocket(), SOL_SOCKET, SO_KEEPALIVE), 0);
}

TEST(NetTcpTransport, SendToAClosedPeerFailsWithoutSignal) {
    Connection c;
    ASSERT_TRUE(c.transport);
    // A reset peer: linger 0 makes close send RST.
    linger l = {1, 0};
    // The reset makes later writes fail with an error, where an ordinary close would first let the
    // peer's system accept some data.
    setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(c.peer);
    c.peer = -1;
    ErrorState e;
    std::vector<char> data(1 << 20, 'x');
    // The first sends may succeed before the reset is noticed, so up to eight blocks of 1048576
    // bytes are tried, stopping at the first serious error. An unsuppressed SIGPIPE would kill the
    // process here, so merely getting past the loop is part of the test.
    for (int i = 0; i < 8 && !e.IsSerious(); ++i)
        c.transport->Send(data.data(), static_cast<int>(data.size()), &e);
    ASSERT_TRUE(e.IsSerious());
    std::vector<uint32_t> codes = Codes(e);
    ASSERT_GE(codes.size(), 1u);
    // The send failure is the last message recorded; a cause, if there is one, comes before it.
    EXPECT_EQ(codes.back(), MsgNet::TcpSendFailed.code);
}

}  // namespace
