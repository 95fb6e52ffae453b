/*
 * Checks how RPC messages are framed on a byte stream: a five-byte header, one check byte and then
 * the body length in little-endian order, with the body behind it. Most tests put an in-memory
 * ScriptTransport under an RpcTransport, queue input chunks or look at what was written, and
 * compare bytes, results and recorded errors. A receive gives 1 for a message, 0 when the stream
 * ends before a whole header, and -1 for a bad header or a body cut short. The last test joins two
 * compressing transports by a socket, one of them on its own thread.
 */
#include "rpc/rpctransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/netendpoint.h"
#include "net/nettcp.h"
#include "rpc/rpcbuffer.h"
#include "support/error.h"
#include "support/msgs.h"
#include "tests/net/nettest.h"
#include "tests/net/wireframes.h"

namespace {

using nettest::Codes;
using nettest::FrameHeader;
using nettest::ScriptTransport;
using nettest::Tunable;

// One variable in wire form: the name and a zero byte (5), the value's length in four
// little-endian bytes (4), the value and a zero byte (2), 11 in all. The explicit length keeps the
// string from ending at its first zero byte.
const std::string smallestBody("func\0\x01\0\0\0x\0", 11);

// t has to be declared ahead of rpc, as members are initialized in declaration order and rpc takes
// the pointer.
struct Framed {
    ScriptTransport *t = new ScriptTransport;
    RpcTransport rpc{t};
    ErrorState re, se;
    StrBuf message;

    int Receive() {
        message.MakeEmpty();
        return rpc.ReceiveMessage(&message, &re, &se);
    }
    std::string Message() const {
        return std::string(message.Text(), static_cast<size_t>(message.Length()));
    }
};

TEST(RpcTransport, SmallestFrame) {
    EXPECT_EQ(FrameHeader(11), std::string("\x0b\x0b\0\0\0", 5));
    Framed f;
    // Both frames come in one chunk of 32 bytes, so the first receive has to stop after its own 16
    // and leave the rest for the second.
    f.t->input = {FrameHeader(11) + smallestBody + FrameHeader(11) + smallestBody};
    EXPECT_EQ(f.Receive(), 1);
    EXPECT_EQ(f.Message(), smallestBody);
    EXPECT_EQ(f.Receive(), 1);
    EXPECT_EQ(f.Message(), smallestBody);
    EXPECT_EQ(f.Receive(), 0);  // the stream ended between frames
    EXPECT_TRUE(f.re.IsEmpty());
}

TEST(RpcTransport, SendFramesAndCoalesces) {
    Framed f;
    RpcSendBuffer b;
    b.AppendVar("func", "x");
    f.rpc.SendMessage(&b, &f.re, &f.se);
    f.rpc.SendMessage(&b, &f.re, &f.se);
    // Nothing reaches the transport before Flush, which then passes both frames, 2 * (5 + 11) = 32
    // bytes, in a single call.
    EXPECT_TRUE(f.t->calls.empty());
    f.rpc.Flush(&f.re, &f.se);
    ASSERT_EQ(f.t->calls.size(), 1u);
    EXPECT_EQ(f.t->written, FrameHeader(11) + smallestBody + FrameHeader(11) + smallestBody);
}

struct BadHeader {
    const char *what;
    std::string header;
    uint32_t code;
};

void PrintTo(const BadHeader &c, std::ostream *os) {
    *os << c.what;
}

class RpcTransportHeaders : public testing::TestWithParam<BadHeader> {};

TEST_P(RpcTransportHeaders, RejectedBeforeTheBody) {
    const BadHeader &c = GetParam();
    Framed f;
    // Header and body are separate chunks, so a chunk still queued afterwards proves that the body
    // was never asked for.
    f.t->input = {c.header, smallestBody};
    EXPECT_EQ(f.Receive(), -1) << c.what;
    EXPECT_EQ(Codes(f.re), std::vector<uint32_t>{c.code}) << c.what;
    // Only the header was read: the body is still where it was.
    ASSERT_EQ(f.t->input.size(), 1u);
    EXPECT_EQ(f.t->input.front(), smallestBody);
}

std::string WrongCheck() {
    std::string h = FrameHeader(11);
    h[0] = 0x0a;
    return h;
}

// The lengths lie just outside both ends of the accepted range, 11 to 0x1FFFFFFE; with the top bit
// set, a length would be negative as a signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    Frames, RpcTransportHeaders,
    testing::Values(BadHeader{"ten bytes", FrameHeader(10), MsgRpc::BadPartner.code},
                    BadHeader{"zero bytes", FrameHeader(0), MsgRpc::BadPartner.code},
                    BadHeader{"wrong check byte", WrongCheck(), MsgRpc::BadPartner.code},
                    BadHeader{"one past the limit", FrameHeader(0x1FFFFFFF),
                              MsgRpc::BadPartner.code},
                    BadHeader{"top bit set", FrameHeader(0x80000011), MsgRpc::BadPartner.code}));

TEST(RpcTransport, LargestBodyIsAcceptedWithoutReservingItUpFront) {
    Framed f;
    // The header announces 536,870,910 bytes and 11 follow. The error is a partial read and not a
    // bad partner, so the length itself was accepted.
    f.t->input = {FrameHeader(0x1FFFFFFE) + smallestBody};
    EXPECT_EQ(f.Receive(), -1);
    EXPECT_EQ(Codes(f.re), std::vector<uint32_t>{MsgRpc::PartialRead.code});
    EXPECT_EQ(nettest::Render(f.re), "RpcTransport: partial message read");
    EXPECT_LT(f.message.Capacity(), 4u << 20) << "a bare header must not reserve 512 MiB";
}

TEST(RpcTransport, StreamEndingInsideAHeaderRecordsNothing) {
    Framed f;
    f.t->input = {std::string("\x0b\x0b", 2)};
    EXPECT_EQ(f.Receive(), 0);
    EXPECT_TRUE(f.re.IsEmpty());
}

TEST(RpcTransport, SenderBound) {
    char h[5];
    EXPECT_TRUE(RpcTransport::MakeHeader(0x1FFFFFFE, h));
    EXPECT_EQ(std::string(h, 5), FrameHeader(0x1FFFFFFE));
    EXPECT_FALSE(RpcTransport::MakeHeader(0x1FFFFFFF, h));
    uint32_t n;
    EXPECT_TRUE(RpcTransport::ReadHeader(FrameHeader(0x1FFFFFFE).data(), &n));
    EXPECT_EQ(n, 0x1FFFFFFEu);
    EXPECT_TRUE(RpcTransport::ReadHeader(FrameHeader(11).data(), &n));
}

TEST(RpcTransport, BigBodiesArriveWhole) {
    // Several receive-buffer sizes, so the body is read in chunks and partly
    // straight into the message.
    std::string value(3 << 20, '\0');
    // The pattern repeats after 251 bytes, which does not divide the 100000-byte pieces used
    // below, so a piece lost, doubled or out of place breaks the comparison.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 31 % 251);
    RpcSendBuffer b;
    b.AppendVar("data", StrPtr(value.data(), static_cast<int>(value.size())));
    b.AppendVar("func", "x");
    Framed sender;
    sender.rpc.SendMessage(&b, &sender.re, &sender.se);
    sender.rpc.Flush(&sender.re, &sender.se);

    Framed f;
    const std::string &w = sender.t->written;
    for (size_t i = 0; i < w.size(); i += 100000) f.t->input.push_back(w.substr(i, 100000));
    ASSERT_EQ(f.Receive(), 1);
    EXPECT_EQ(f.Message(), std::string(b.Data(), static_cast<size_t>(b.Length())));
}

TEST(RpcTransport, DataTracesHideSecretValues) {
    Tunable net("net", 5);
    Framed f;
    RpcSendBuffer b;
    b.AppendVar("data", "hunter2");
    b.AppendVar("func", "client-Prompt");
    testing::internal::CaptureStdout();
    f.rpc.SendMessage(&b, &f.re, &f.se);
    std::string body(b.Data(), static_cast<size_t>(b.Length()));
    f.t->input = {f.t->written + FrameHeader(static_cast<uint32_t>(body.size())) + body};
    f.Receive();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    // 40 is the body length: 4+1+4+7+1 = 17 for data and 4+1+4+13+1 = 23 for func. There is one
    // star for each byte of the secret, so the trace still agrees with the length field.
    EXPECT_NE(out.find("NetBuffer snd 40: data<00><07><00><00><00>*******<00>func"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("NetBuffer rcv 40: data<00><07><00><00><00>*******<00>func"),
              std::string::npos)
        << out;
    EXPECT_EQ(f.Message(), body);  // masking touches only the trace
}

TEST(RpcTransport, CompressedFramesOverASocket) {
    nettest::Listener listener;
    ErrorState e;
    std::unique_ptr<NetEndPoint> ep(NetEndPoint::Create(listener.Address().c_str(), &e));
    RpcTransport client(ep->Connect(&e));
    RpcTransport server(new NetTcpTransport(listener.Accept(), true));
    ErrorState re, se, pre, pse;
    // The server asks first, then both directions compress.
    server.StartSendCompression(&pse);
    client.StartReceiveCompression(&re);
    client.StartSendCompression(&se);
    server.StartReceiveCompression(&pre);

    std::thread peer([&] {
        RpcSendBuffer b;
        for (int i = 0; i < 50; ++i) {
            b.Clear();
            b.AppendVar("seq", StrPtr(std::to_string(i).c_str()));
            b.AppendVar("func", "client-Message");
            server.SendMessage(&b, &pre, &pse);
        }
        // Sends may only fill a buffer, so the last ones are pushed out before this thread waits
        // for the answer, which the client sends after all 50 have arrived.
        server.Flush(&pre, &pse);
        StrBuf answer;
        EXPECT_EQ(server.ReceiveMessage(&answer, &pre, &pse), 1);
    });
    RpcRecvBuffer in;
    for (int i = 0; i < 50; ++i) {
        in.Clear();
        ASSERT_EQ(client.ReceiveMessage(in.GetBuffer(), &re, &se), 1) << nettest::Render(re);
        ErrorState pe;
        in.Parse(&pe);
        EXPECT_EQ(std::string(in.GetVars()->FindValue("seq")->Text()), std::to_string(i));
    }
    RpcSendBuffer reply;
    reply.AppendVar("func", "release2");
    client.SendMessage(&reply, &re, &se);
    client.Flush(&re, &se);
    // The thread writes pre and pse, so they may be read only once it has ended.
    peer.join();
    client.Close();  // the server read last and waits for us to close first
    EXPECT_TRUE(re.IsEmpty() && se.IsEmpty() && pre.IsEmpty() && pse.IsEmpty());
}

}  // namespace
