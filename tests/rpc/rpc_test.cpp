// The dispatcher over real loopback connections. The far side is either a
// raw framed transport driven by the test (so what our side sends is read
// back byte for byte without going through the dispatcher) or a second Rpc
// on its own thread (for flow control, where both sides must run at once).
#include "rpc/rpc.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/netendpoint.h"
#include "net/netsocket.h"
#include "net/nettcp.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "settings/ticketfile.h"
#include "support/msgrpc.h"
#include "support/msgs.h"
#include "support/strbuf.h"
#include "sys/interrupts.h"
#include "sys/process.h"
#include "tests/net/nettest.h"
#include "tests/rpc/rpcpeer.h"

namespace {

using rpcpeer::Vars;

using rpcpeer::FixedEndPoint;
using rpcpeer::Frame;
using rpcpeer::HalfClose;
using rpcpeer::KeyedTransport;
using rpcpeer::LoopbackPair;
using rpcpeer::RawPeer;
using rpcpeer::Str;
using rpcpeer::View;

// What the test handlers saw, in order.
struct Seen {
    std::vector<std::string> calls;
    std::vector<int> depths;
    std::vector<Vars> vars;
    ErrorState lastError;  // as errorHandler got it
    int errorHandlerRuns = 0;
    // Set by a test: what "nest" and "fail" do.
    int nestKind = 0;
    int failSeverity = SeverityFailed;
    RpcRecvBuffer *buffer = nullptr;  // the last call's
};
// Handlers are plain functions with a fixed signature, so they reach the running test's record
// through this pointer. They use it without a null check; SetUp sets it before the first
// connection and TearDown clears it after the last one is dropped.
Seen *seen = nullptr;

// Walks the entries by index until EntryAt reports there are no more, and copies them into
// strings, so the list can be compared after the dispatch has moved on to other messages. The
// "func" entry is part of the result.
Vars CallVars(Rpc *rpc) {
    Vars out;
    StrPtr name, value;
    for (int i = 0; rpc->EntryAt(i, name, value); ++i) out.emplace_back(Str(name), Str(value));
    return out;
}

void Record(Rpc *rpc, ErrorState *) {
    StrPtr *func = rpc->Fetch("func");
    seen->calls.push_back(func ? Str(*func) : "");
    seen->depths.push_back(rpc->Depth());
    seen->vars.push_back(CallVars(rpc));
    seen->buffer = rpc->GetRecvBuffer();
}

// Records itself before dispatching, so the outer call stands ahead of the inner ones in the
// lists.
void Nest(Rpc *rpc, ErrorState *e) {
    Record(rpc, e);
    rpc->Dispatch(seen->nestKind, rpc->GetService()->GetTables());
}

void Fail(Rpc *rpc, ErrorState *e) {
    Record(rpc, e);
    // With SeverityFailed, which is 3, the shift gives 0x30000000 and the posted code is
    // 0x30210001, the value the severity test looks for.
    e->Post(
        MessageId{static_cast<uint32_t>(seen->failSeverity) << 28 | 0x00210001u, "handler failed"});
}

// Ends the dispatch itself. Tests that expect an error send no release after the failing call, so
// without SetEndDispatch the loop would go on waiting for a message that never comes.
void OnError(Rpc *rpc, ErrorState *e) {
    seen->lastError = *e;
    seen->lastError.Detach();
    ++seen->errorHandlerRuns;
    rpc->SetEndDispatch();
}

// "errorHandler" is an ordinary row found by its name, like the calls a peer sends. The null row
// marks the end of the table.
const RpcDispatch recordTable[] = {{"record", Record},
                                   {"nest", Nest},
                                   {"fail", Fail},
                                   {"errorHandler", OnError},
                                   {nullptr, nullptr}};
// Kept out of recordTable because a funcHandler row takes the unknown names that would otherwise
// reach errorHandler.
const RpcDispatch catchAllTable[] = {{"funcHandler", Record}, {nullptr, nullptr}};

// Our Rpc connected to a raw peer over loopback.
class RpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        seen = &record;
        // The table belongs to the service, which outlives reconnections, so it is added once here
        // and not in Open.
        service.AddTable(recordTable);
        Open();
    }
    void TearDown() override {
        Drop();
        seen = nullptr;
    }

    void Drop() {
        // Both ends live on this thread, and our close may wait for the far side to finish first.
        // Ending the peer's sending direction beforehand keeps rpc.reset() from waiting on it. The
        // peer is null on the first Open and after a test has reset it.
        if (peer) HalfClose(&peer->rpc);
        rpc.reset();
        peer.reset();
    }

    // (Re)connects our Rpc through an endpoint holding a fresh loopback
    // socket; make builds the transport around our end.
    template <typename Make>
    void OpenWith(Make make) {
        // The old pair goes first, so a test can call this repeatedly, once per case. The function
        // returns void because the ASSERT macros leave the function they stand in with a plain
        // return.
        Drop();
        auto fds = LoopbackPair(listener);
        ASSERT_GE(fds.first, 0);
        ASSERT_GE(fds.second, 0);
        service.AdoptEndpoint(new FixedEndPoint(make(fds.first)));
        // A new Rpc, not a reconnected one, so values set on the previous Rpc, such as its
        // protocol variables, do not carry over into the next case.
        rpc.reset(new Rpc(&service));
        ErrorState e;
        rpc->Connect(&e);
        ASSERT_FALSE(e.IsSerious()) << nettest::Render(e);
        peer.reset(new RawPeer(fds.second));
    }
    void Open() {
        OpenWith([](int fd) { return new NetTcpTransport(fd, false); });
    }

    // Everything our side sent, after closing our end.
    std::vector<Frame> SentFrames() {
        // Calls may still sit in the output buffer, so they are flushed before the half close. The
        // half close then gives the peer an end of stream, which is what lets ReceiveAll finish.
        // The peer closes before Disconnect so that our close has nothing to wait for. Afterwards
        // the Rpc is disconnected, and a test that wants to go on must call Open again.
        if (RpcTransport *t = rpc->GetTransport()) {
            t->Flush(rpc->GetSendError(), rpc->GetSendError());
            HalfClose(t);
        }
        std::vector<Frame> frames = peer->ReceiveAll();
        peer->Close();
        rpc->Disconnect();
        return frames;
    }

    // Members are destroyed in reverse order, so the Rpc goes before the service it points to.
    Seen record;
    nettest::Listener listener;
    RpcService service;
    std::unique_ptr<Rpc> rpc;
    std::unique_ptr<RawPeer> peer;
};

TEST_F(RpcTest, FirstCallIsPrecededByTheProtocolMessage) {
    // An empty value is still sent: "cmpfile" is expected among the names below.
    service.SetServiceProtocol(StrPtr("cmpfile"), StrPtr(""));
    service.SetServiceProtocol(StrPtr("client"), StrPtr("83"));
    rpc->SetProtocolVar("host", StrPtr("ws1"));
    rpc->SetProtocolVar("port", StrPtr("old"));
    rpc->SetProtocolVar("port", StrPtr("127.0.0.1:1666"));  // replaces
    rpc->SetProtocolVar(StrPtr("absent"), nullptr);         // ignored
    rpc->AddValue(StrPtr("user"), StrPtr("alice"));
    // A value with an empty name travels as a positional argument, so it shows up in args and not
    // in vars.
    rpc->AddValue(StrPtr(""), StrPtr("-S"));
    rpc->Invoke("user-login2");
    rpc->Invoke("user-second");

    std::vector<Frame> frames = SentFrames();
    // Two calls make three frames, because the first Invoke puts the protocol message in front of
    // its own.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Names(), (std::vector<std::string>{"cmpfile", "client", "host", "port",
                                                           "sndbuf", "rcvbuf", "func"}));
    EXPECT_EQ(frames[0].func, "protocol");
    EXPECT_EQ(frames[0].Value("port"), "127.0.0.1:1666");
    // The buffer sizes come from the system and differ between machines, so the test asks only for
    // positive numbers.
    EXPECT_GT(std::stoi(frames[0].Value("sndbuf")), 0);
    EXPECT_GT(std::stoi(frames[0].Value("rcvbuf")), 0);
    EXPECT_EQ(frames[1].vars, (Vars{{"user", "alice"}, {"func", "user-login2"}}));
    EXPECT_EQ(frames[1].args, std::vector<std::string>{"-S"});
    // The protocol goes out once per connection.
    EXPECT_EQ(frames[2].vars, (Vars{{"func", "user-second"}}));
}

TEST_F(RpcTest, ProtocolAsFirstCallIsSentAlone) {
    // A variable takes its name and a NUL, four length bytes, then its value and a NUL. That is 12
    // bytes for level and 18 for func, and 35 with the five-byte header.
    rpc->AddValue(StrPtr("level"), StrPtr("3"));
    // Header, "level" = "3", "func" = "protocol".
    EXPECT_EQ(rpc->InvokeOne("protocol"), 5 + (6 + 4 + 2) + (5 + 4 + 9));
    EXPECT_TRUE(rpc->ProtocolSent());
    // An explicit protocol call counts as the connection's one protocol message, so this call must
    // not bring another with it.
    rpc->Invoke("next");
    std::vector<Frame> frames = SentFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].vars, (Vars{{"level", "3"}, {"func", "protocol"}}));
    EXPECT_EQ(frames[1].func, "next");
}

TEST_F(RpcTest, BuiltinFunctions) {
    struct Case {
        const char *name;
        Vars call;
        int reverseBefore;
        int serverLevel;  // after the call (7 before)
        Vars answer;      // what we send back; empty: nothing
        int inFlight;     // after the call (1000 before)
        int reverse;
    };
    // An acknowledgement is subtracted from both counters: fseq 760 leaves 1000 - 760 = 240 in
    // flight, and rseq 2 leaves a reverse count of 5 - 2 = 3. A count that is missing subtracts
    // nothing. For the level, server2 is preferred to server, and with neither the old level of 7
    // stays.
    const Case cases[] = {
        {"flush1 echoed as flush2 without func and data",
         {{"himark", "2000"}, {"fseq", "760"}, {"data", "x"}, {"rseq", "4"}, {"func", "flush1"}},
         0,
         7,
         {{"himark", "2000"}, {"fseq", "760"}, {"rseq", "4"}, {"func", "flush2"}},
         1000,
         0},
        {"flush2 acknowledges",
         {{"fseq", "760"}, {"rseq", "2"}, {"func", "flush2"}},
         5,
         7,
         {},
         240,
         3},
        {"flush2 without counts", {{"func", "flush2"}}, 5, 7, {}, 1000, 5},
        {"protocol server2 wins",
         {{"server", "5"}, {"server2", "46"}, {"func", "protocol"}},
         0,
         46,
         {},
         1000,
         0},
        {"protocol server alone", {{"server", "5"}, {"func", "protocol"}}, 0, 5, {}, 1000, 0},
        {"protocol without level", {{"func", "protocol"}}, 0, 7, {}, 1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SentFrames below disconnects, so each case needs its own connection. The levels and
        // counters must be set after this, since Open replaces the Rpc.
        Open();
        rpc->SetServerProtocol(7);
        rpc->InvokeOne("protocol");  // our protocol message out of the way
        // Acknowledge subtracts, so negative amounts raise the counters from zero to the starting
        // values of the case.
        rpc->Acknowledge(-1000, -c.reverseBefore);
        peer->Send(c.call);
        peer->Send({{"func", "release"}});
        rpc->Dispatch(Rpc::DispatchUntilReleased, service.GetTables());
        // The release stopped the loop, and its end mark is gone again once the outermost dispatch
        // has returned.
        EXPECT_FALSE(rpc->EndDispatch());
        EXPECT_EQ(rpc->GetServerProtocol(), c.serverLevel);
        EXPECT_EQ(rpc->InFlight(), c.inFlight);
        EXPECT_EQ(rpc->ReverseCount(), c.reverse);
        std::vector<Frame> frames = SentFrames();
        ASSERT_GE(frames.size(), 1u);
        // Drops our own protocol message, leaving just what the builtin function sent back.
        frames.erase(frames.begin());
        if (c.answer.empty()) {
            EXPECT_TRUE(frames.empty());
        } else {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].vars, c.answer);
        }
    }
}

// What reaches standard output is the peer's text through the terminal
// filter: an escape sequence (here the clipboard write) arrives as escapes.
TEST_F(RpcTest, EchoWritesItsArgument) {
    std::string path = ::testing::TempDir() + "/rpc-echo-" + std::to_string(getpid());
    fflush(stdout);
    int saved = dup(1);
    FILE *out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    dup2(fileno(out), 1);
    peer->Send({{"arg", "hello there"}, {"func", "echo"}});
    peer->Send({{"func", "echo"}});
    peer->Send({{"arg", "\x1b]52;c;SGk=\x07 \xe2\x80\xae!"}, {"func", "echo"}});
    peer->Send({{"func", "release2"}});
    rpc->Dispatch(0, service.GetTables());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(out);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    EXPECT_EQ(text.str(), "hello there\n\n\\x1b]52;c;SGk=\\x07 \\u202e!\n");
}

TEST_F(RpcTest, LookupOrderAndUnknownFunctions) {
    // Later tables first; exact, case-sensitive names.
    static const RpcDispatch shadow[] = {{"release", Record}, {nullptr, nullptr}};
    // Find takes the list of tables directly, so the lookup can be checked here without a
    // connection or a dispatch.
    VarArray tables;
    tables.Put(const_cast<RpcDispatch *>(RpcService::BuiltinTable));
    EXPECT_NE(RpcService::Find(&tables, StrPtr("release")), nullptr);
    EXPECT_EQ(RpcService::Find(&tables, StrPtr("Release")), nullptr);
    EXPECT_EQ(RpcService::Find(&tables, StrPtr("releas")), nullptr);
    tables.Put(const_cast<RpcDispatch *>(shadow));
    EXPECT_EQ(RpcService::Find(&tables, StrPtr("release")), &Record);

    // Unregistered: errorHandler gets the message with the name.
    peer->Send({{"func", "client-Nothing"}});
    // No release follows the call: OnError is what ends this dispatch.
    rpc->Dispatch(0, service.GetTables());
    ASSERT_EQ(record.errorHandlerRuns, 1);
    ASSERT_EQ(nettest::Codes(record.lastError), (std::vector<uint32_t>{0x41260C13}));
    EXPECT_EQ(nettest::Param(record.lastError, "function"), "client-Nothing");

    // With a funcHandler row, that one runs instead.
    service.AddTable(catchAllTable);
    peer->Send({{"x", "1"}, {"func", "client-Nothing"}});
    // Record does not end the dispatch as OnError did, so this time a release is needed.
    peer->Send({{"func", "release"}});
    rpc->Dispatch(0, service.GetTables());
    EXPECT_EQ(record.errorHandlerRuns, 1);
    ASSERT_EQ(record.calls, (std::vector<std::string>{"client-Nothing"}));
    EXPECT_EQ(record.vars[0], (Vars{{"x", "1"}, {"func", "client-Nothing"}}));
}

TEST_F(RpcTest, FailedHandlerReachesErrorHandler) {
    struct Case {
        int severity;
        std::vector<uint32_t> codes;
        int errorHandlerRuns;
    };
    // An info message does not count as a failure and leaves errorHandler alone. From warning
    // upwards it runs once. A fatal error gets a second message added, which names the function
    // that failed.
    const Case cases[] = {
        {SeverityInfo, {}, 0},
        {SeverityWarning, {0x20210001}, 1},
        {SeverityFailed, {0x30210001}, 1},
        {SeverityFatal, {0x40210001, 0x31260C07}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.severity);
        // Assigns into the same object, so the seen pointer stays valid while the lists and
        // counters start afresh.
        record = Seen();
        record.failSeverity = c.severity;
        peer->Send({{"func", "fail"}});
        // When errorHandler does not run, nothing else would end the loop.
        if (!c.errorHandlerRuns) peer->Send({{"func", "release"}});
        rpc->Dispatch(0, service.GetTables());
        EXPECT_EQ(record.errorHandlerRuns, c.errorHandlerRuns);
        if (c.errorHandlerRuns) {
            EXPECT_EQ(rpc->GetDispatchError().GetSeverity(), c.severity);
            EXPECT_EQ(nettest::Codes(record.lastError), c.codes);
            if (c.severity == SeverityFatal) {
                EXPECT_EQ(nettest::Param(record.lastError, "operation"), "fail");
            }
        }
        // A failing handler is not a connection problem. The receive side stays usable, which is
        // why all the cases can share one connection.
        EXPECT_FALSE(rpc->GetRecvError()->IsSerious());
    }
}

// Puts a correct header in front of a body that may itself be malformed. The header can hold NUL
// bytes, so the string is built with an explicit length.
std::string Framed(const std::string &body) {
    char header[RpcTransport::HeaderSize];
    RpcTransport::MakeHeader(static_cast<int64_t>(body.size()), header);
    return std::string(header, RpcTransport::HeaderSize) + body;
}

TEST_F(RpcTest, ReceiveProblemsStopDispatch) {
    struct Case {
        const char *name;
        std::string bytes;  // empty: the peer closes instead
        uint32_t code;
    };
    // "abcde" = "12345" and no func; a variable that overruns its body; a
    // good call to show that nothing after a bad frame runs.
    const std::string noFunc(
        "abcde\0\5\0\0\0"
        "12345\0",
        16);
    // The length field announces 0x40 = 64 bytes, but only "xx" and its NUL follow. The frame
    // around it is well formed, so the fault shows up when the body is parsed, not when the header
    // is read.
    const std::string overrun("func\0\x40\0\0\0xx\0", 12);
    const std::string good("func\0\6\0\0\0record\0", 16);
    const Case cases[] = {
        {"no func", Framed(noFunc), 0x41210409},
        {"malformed body", Framed(overrun) + Framed(good), MsgRpc::BadPartner.code},
        {"bad check byte", std::string("\x01\x10\0\0\0", 5) + Framed(good) + Framed(good),
         MsgRpc::BadPartner.code},
        {"stream ends", "", MsgRpc::PartnerExited.code},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Receive errors are sticky, so a connection that has met one cannot serve the next case.
        Open();
        if (c.bytes.empty()) {
            peer->Close();
        } else {
            // The bytes already contain their headers, so they go through the raw Send; peer->Send
            // would build a correct frame of its own.
            peer->rpc.Send(c.bytes.data(), static_cast<int>(c.bytes.size()), &peer->recvError,
                           &peer->sendError);
            peer->rpc.Flush(&peer->recvError, &peer->sendError);
        }
        rpc->Dispatch(0, service.GetTables());
        EXPECT_EQ(nettest::Codes(*rpc->GetRecvError()), std::vector<uint32_t>{c.code});
        if (c.code == 0x41210409) {
            EXPECT_EQ(nettest::Param(*rpc->GetRecvError(), "arg"), "func");
        }
        // The record is not reset between cases, so this also shows that none of the earlier ones
        // ran a handler.
        EXPECT_TRUE(record.calls.empty());
        EXPECT_EQ(rpc->Depth(), 0);
        // Sticky: nothing more is sent, and a new dispatch returns at once.
        EXPECT_EQ(rpc->InvokeOne("record"), 0);
        rpc->Dispatch(0, service.GetTables());
        EXPECT_TRUE(record.calls.empty());
    }
}

// A handler that stops reading the connection, as a front end does once a
// command has sent more than it may capture.
void GiveUp(Rpc *rpc, ErrorState *) {
    rpc->GetRecvError()->Post(MessageId{0x40210001u, "too much"});
    rpc->SetEndDispatch();
}
const RpcDispatch giveUpTable[] = {{"giveup", GiveUp}, {nullptr, nullptr}};

// After a protocol fault, or once reading has been given up, the connection
// closes without waiting for the peer's end. This peer never closes, and
// net.maxwait makes any wait for it far longer than the test allows.
TEST_F(RpcTest, ProtocolFaultsCloseWithoutWaitingForThePeer) {
    nettest::Tunable maxwait("net.maxwait", 300);
    service.AddTable(giveUpTable);
    const std::string call("func\0\6\0\0\0record\0", 16);
    struct Case {
        const char *name;
        std::string bytes;
        bool broken;  // the stream itself is marked broken
    };
    const Case cases[] = {
        {"missing terminator", Framed(std::string("data\0\2\0\0\0xxX", 12) + call), true},
        {"negative length", Framed(std::string("data\0\xff\xff\xff\xffxx\0", 12) + call), true},
        {"no func",
         Framed(std::string("abcde\0\5\0\0\0"
                            "12345\0",
                            16)),
         true},
        {"length below the smallest body", std::string("\x01\x01\0\0\0", 5), true},
        {"reading given up", Framed(std::string("func\0\6\0\0\0giveup\0", 16)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        // Something more behind the fault: a close that still read would wait.
        std::string bytes = c.bytes + Framed(call);
        peer->rpc.Send(bytes.data(), static_cast<int>(bytes.size()), &peer->recvError,
                       &peer->sendError);
        peer->rpc.Flush(&peer->recvError, &peer->sendError);
        rpc->Dispatch(0, service.GetTables());
        EXPECT_TRUE(rpc->GetRecvError()->IsSerious());
        EXPECT_TRUE(record.calls.empty());
        ASSERT_NE(rpc->GetTransport(), nullptr);
        EXPECT_EQ(rpc->GetTransport()->IsBroken(), c.broken);

        int fd = peer->rpc.GetSocket();
        std::thread closer([this] { rpc->Disconnect(); });
        pollfd ended{fd, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, 20000), 1) << "our end waited for the peer";
        char byte;
        EXPECT_LE(recv(fd, &byte, 1, 0), 0);
        HalfClose(&peer->rpc);  // ends a close that did wait
        closer.join();
        EXPECT_FALSE(rpc->IsConnected());
    }
}

TEST_F(RpcTest, ReleaseAtDepthTwoEndsBothLevels) {
    peer->Send({{"func", "nest"}});
    peer->Send({{"func", "record"}});
    peer->Send({{"func", "release"}});
    peer->Send({{"func", "record"}});  // for the next dispatch
    peer->Send({{"func", "release"}});
    // The outer loop reads "nest", whose handler starts a second loop. That one reads "record" and
    // the release, and both loops end there. The last two messages stay unread in the stream.
    rpc->Dispatch(0, service.GetTables());
    EXPECT_EQ(record.calls, (std::vector<std::string>{"nest", "record"}));
    EXPECT_EQ(record.depths, (std::vector<int>{1, 2}));
    EXPECT_FALSE(rpc->EndDispatch());
    EXPECT_EQ(rpc->Depth(), 0);

    // The outer level's variables are intact after the inner one ran.
    rpc->Dispatch(0, service.GetTables());
    // The second dispatch picks up the remaining "record" at depth 1, which could not happen if
    // the end mark of the first release were still set.
    EXPECT_EQ(record.calls.size(), 3u);
    EXPECT_EQ(record.depths[2], 1);
}

TEST_F(RpcTest, ThirdLevelReturnsAtOnce) {
    // nest at depth 1 dispatches depth 2, whose nest tries depth 3.
    peer->Send({{"func", "nest"}});
    // This handler runs at depth 2 and its own Dispatch returns without reading anything. The
    // following "record" is therefore read by the loop at depth 2, and its depth is 2 and not 3.
    peer->Send({{"func", "nest"}});
    peer->Send({{"func", "record"}});
    peer->Send({{"func", "release"}});
    rpc->Dispatch(0, service.GetTables());
    EXPECT_EQ(record.calls, (std::vector<std::string>{"nest", "nest", "record"}));
    EXPECT_EQ(record.depths, (std::vector<int>{1, 2, 2}));
}

TEST_F(RpcTest, SendFailureStillReadsUntilRelease) {
    // Marks the send side as failed by hand while the socket stays intact. Send and receive errors
    // are kept apart, so incoming calls must still be read and handled.
    rpc->GetSendError()->Post(MsgRpc::PartnerExited);
    EXPECT_EQ(rpc->InvokeOne("record"), 0);
    peer->Send({{"func", "record"}});
    peer->Send({{"func", "record"}});
    peer->Send({{"func", "release"}});
    rpc->Dispatch(Rpc::DispatchFlowControl, service.GetTables());
    EXPECT_EQ(record.calls.size(), 2u);
    // Nothing was sent: not even the protocol message.
    EXPECT_TRUE(SentFrames().empty());
}

TEST_F(RpcTest, ConnectRules) {
    ErrorState e;
    // Connecting an Rpc that is already connected is refused with an error and leaves the existing
    // connection in place.
    rpc->Connect(&e);
    EXPECT_EQ(nettest::Codes(e), std::vector<uint32_t>{0x40260C09});
    EXPECT_TRUE(rpc->IsConnected());

    // A failed connect leaves the failure in both sticky errors.
    rpc->Disconnect();
    EXPECT_FALSE(rpc->IsConnected());
    service.SetEndpoint(("127.0.0.1:" + std::to_string(nettest::ClosedPort())).c_str(), &e);
    // Without this the error from the refused second Connect would still be in e and mix with the
    // codes compared below.
    e.Clear();
    rpc->Connect(&e);
    EXPECT_TRUE(e.IsError());
    EXPECT_FALSE(rpc->IsConnected());
    EXPECT_EQ(nettest::Codes(*rpc->GetRecvError()), nettest::Codes(e));
    EXPECT_EQ(nettest::Codes(*rpc->GetSendError()), nettest::Codes(e));

    // An endpoint with nothing to give is a failed connection too.
    service.AdoptEndpoint(new FixedEndPoint(nullptr));
    e.Clear();
    rpc->Connect(&e);
    EXPECT_TRUE(e.IsError());
    EXPECT_FALSE(rpc->IsConnected());

    // Connect clears the sticky errors and counters of the last connection.
    Open();
    EXPECT_FALSE(rpc->GetRecvError()->IsSerious());
    EXPECT_FALSE(rpc->ProtocolSent());
}

// The connection's keep-alive is asked while it opens, so an owner's limit
// ends a connect that cannot complete.
TEST(RpcConnect, KeepAliveGivesUpAConnectThatCannotComplete) {
    nettest::FullListener full;
    RpcService service;
    ErrorState e;
    service.SetEndpoint(full.Address().c_str(), &e);
    Rpc rpc(&service);
    nettest::CountdownAlive alive(1);
    rpc.SetKeepAlive(&alive);
    rpc.Connect(&e);
    EXPECT_FALSE(rpc.IsConnected());
    EXPECT_EQ(nettest::Codes(e),
              (std::vector<uint32_t>{MsgNet::TcpConnectInterrupted.code, MsgNet::TcpConnect.code}));
    EXPECT_EQ(alive.asked, 2);
}

TEST_F(RpcTest, InterruptCallbackFlushesWhileConnected) {
    int before = Interrupts::Count();
    Open();  // the old Rpc unregistered, the new one registered
    EXPECT_EQ(Interrupts::Count(), before);
    rpc->InvokeOne("record");  // buffered: nothing has made it leave yet
    pollfd nothingYet{peer->rpc.GetSocket(), POLLIN, 0};
    EXPECT_EQ(poll(&nothingYet, 1, 50), 0);
    Rpc::FlushOnInterrupt(rpc.get());
    Frame f;
    ASSERT_TRUE(peer->Receive(&f));
    EXPECT_EQ(f.func, "protocol");
    ASSERT_TRUE(peer->Receive(&f));
    EXPECT_EQ(f.func, "record");
    rpc->Disconnect();
    EXPECT_EQ(Interrupts::Count(), before - 1);
    Rpc::FlushOnInterrupt(rpc.get());  // nothing to flush, no harm
}

// Writes to a non-blocking socket until the kernel takes no more: from then on
// the peer, which reads nothing, holds every further write.
void FillSocket(int fd) {
    const std::string chunk(65536, 'f');
    while (NetSocket::Send(fd, chunk.data(), static_cast<int>(chunk.size())) > 0) {
    }
}

// Runs work on its own thread: true when it returned within limitMs. When it
// did not, unblock runs so that the thread can finish and be joined.
bool EndsWithin(int limitMs, const std::function<void()> &work,
                const std::function<void()> &unblock) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    bool ended = done.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
    if (!ended) unblock();
    runner.join();
    return ended;
}

// The interrupt clean-up runs on its own thread wherever the owner is: idle
// with output pending, or inside a send. Against a peer that stopped reading
// it must end either way, and never touch a buffer the owner is using.
TEST_F(RpcTest, InterruptFlushNeverWaitsForAPeerThatStoppedReading) {
    const int bound = 20000;  // a hang, not a speed: the flush waits 500 ms
    // Closing the peer with our bytes unread resets the connection, which
    // ends any send.
    auto unblockPeer = [&] { peer->rpc.CloseNow(); };

    // Idle owner: the call stays in our buffer behind full socket buffers.
    FillSocket(rpc->GetTransport()->GetSocket());
    rpc->InvokeOne("record");
    EXPECT_TRUE(EndsWithin(
        bound, [&] { Rpc::FlushOnInterrupt(rpc.get()); }, unblockPeer));
    unblockPeer();

    // Owner inside a send that the peer holds.
    Open();
    FillSocket(rpc->GetTransport()->GetSocket());
    const std::string big(1 << 20, 'b');
    ErrorState ownerError;
    std::thread owner([&] {
        rpc->GetTransport()->Send(big.data(), static_cast<int>(big.size()), &ownerError,
                                  &ownerError);
    });
    // A flush from here reports a busy buffer once the owner is inside.
    for (int i = 0; i < bound && rpc->GetTransport()->FlushFromOtherThread(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(rpc->GetTransport()->FlushFromOtherThread(0));
    EXPECT_TRUE(EndsWithin(
        bound, [&] { Rpc::FlushOnInterrupt(rpc.get()); }, unblockPeer));
    unblockPeer();
    owner.join();
    EXPECT_TRUE(ownerError.IsSerious());
}

TEST_F(RpcTest, SentAndReceivedMessagesLeaveNoSecretBehind) {
    const std::string secret = "4F1C2D3E4F5A6B7C8D9E0F1A2B3C4D5E";
    auto holds = [&](const StrBuf &storage) {
        // The whole block, not just the current length: cleared bytes stay.
        std::string bytes(storage.Text(), storage.Capacity());
        return bytes.find(secret) != std::string::npos;
    };
    rpc->AddValue(StrPtr("data"), View(secret));
    rpc->InvokeOne("dm-Answer");
    EXPECT_FALSE(holds(rpc->GetSendBuffer()->Body()));

    peer->Send({{"ticket", secret}, {"func", "record"}});
    peer->Send({{"func", "release"}});
    rpc->Dispatch(0, service.GetTables());
    ASSERT_EQ(record.vars.size(), 1u);
    EXPECT_EQ(record.vars[0][0].second, secret);
    // The buffer the call arrived in (its dispatch level's) is clean.
    ASSERT_NE(record.buffer, nullptr);
    EXPECT_FALSE(holds(*record.buffer->GetBuffer()));
}

TEST_F(RpcTest, ReuseSentAsReceived) {
    rpc->AddValue(StrPtr(""), StrPtr("-y"));
    rpc->AddValue(StrPtr("host"), StrPtr("h:1"));
    // The value is written in place and never explicitly closed, so ReuseSentAsReceived has to
    // complete it before the buffer can be parsed.
    StrBuf *open = rpc->BeginVar(StrPtr("key"));
    open->Add("AB:CD");
    ErrorState e;
    rpc->ReuseSentAsReceived(&e);
    EXPECT_FALSE(e.IsSerious());
    EXPECT_EQ(rpc->GetSendBuffer()->Length(), 0);
    // The unnamed value comes back as the one argument, just as if it had been received from a
    // peer.
    EXPECT_EQ(rpc->GetArgc(), 1);
    EXPECT_EQ(Str(rpc->GetArgv()[0]), "-y");
    ASSERT_NE(rpc->Fetch("key"), nullptr);
    EXPECT_EQ(Str(*rpc->Fetch("key")), "AB:CD");
    EXPECT_EQ(Str(*rpc->Fetch("host")), "h:1");
}

// The trust file against the server key a transport reports.
class ServerKeyTest : public RpcTest {
protected:
    void SetUp() override {
        RpcTest::SetUp();
        dir = ::testing::TempDir() + "/rpc-trust-" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        trust = dir + "/trust.txt";
        // create_directories accepts a directory that already exists, so a file left by an earlier
        // run with the same process id has to be removed.
        std::remove(trust.c_str());
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        RpcTest::TearDown();
    }
    // The temporary stream replaces the old contents and closes at the end of the statement, so
    // the text is in the file before the check reads it.
    void Write(const std::string &text) { std::ofstream(trust) << text; }
    std::string Read() {
        std::ifstream in(trust);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir, trust;
};

TEST_F(ServerKeyTest, TrustFileDecides) {
    const std::string key = "AA:BB:CC";
    struct Case {
        const char *name;
        const char *file;  // %h is the peer address
        uint32_t code;     // 0: trusted
        const char *after;
    };
    // A line marked **++** holds the accepted key of a host; ++++++ holds a replacement that
    // counts only if it equals the key presented. When it does, the new key takes over the **++**
    // line and the ++++++ line disappears. A different accepted key gives its own error, while a
    // missing line, a line for another host or a replacement that does not match is reported like
    // a first connection.
    const Case cases[] = {
        {"first connection", "", 0x33260C30, ""},
        {"trusted key", "%h=**++**:AA:BB:CC\n", 0, "%h=**++**:AA:BB:CC\n"},
        {"another key trusted", "%h=**++**:11:22\n", 0x33260C31, "%h=**++**:11:22\n"},
        {"replacement confirmed", "%h=**++**:11:22\n%h=++++++:AA:BB:CC\n", 0,
         "%h=**++**:AA:BB:CC\n"},
        {"replacement for another key", "%h=++++++:11:22\n", 0x33260C30, "%h=++++++:11:22\n"},
        {"other host", "127.0.0.2:1=**++**:AA:BB:CC\n", 0x33260C30,
         "127.0.0.2:1=**++**:AA:BB:CC\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenWith([&](int fd) { return new KeyedTransport(fd, key); });
        // The address contains the port of this connection, so the file's text can be filled in
        // only after connecting.
        std::string host = Str(*rpc->GetPeerAddress(NetAddrPort));
        auto fill = [&](std::string s) {
            for (size_t at; (at = s.find("%h")) != std::string::npos;) s.replace(at, 2, host);
            return s;
        };
        Write(fill(c.file));
        ErrorState e;
        rpc->CheckServerKey(&e, View(trust));
        EXPECT_EQ(nettest::Codes(e),
                  c.code ? std::vector<uint32_t>{c.code} : std::vector<uint32_t>{});
        if (c.code) {
            EXPECT_EQ(nettest::Param(e, "host"), host);
            EXPECT_EQ(nettest::Param(e, "key"), key);
        }
        // Checking a key must not record it: of these cases, just the confirmed replacement
        // changes the file.
        EXPECT_EQ(Read(), fill(c.after));
    }
}

TEST_F(ServerKeyTest, PlainTransportHasNoKeyToCheck) {
    Write("");
    ErrorState e;
    // An empty file would be an error for a transport with a key, as the first case above shows.
    // Without a key, or without a connection at all, there is nothing to compare and no error.
    rpc->CheckServerKey(&e, View(trust));
    EXPECT_TRUE(e.IsEmpty());
    rpc->Disconnect();
    rpc->CheckServerKey(&e, View(trust));
    EXPECT_TRUE(e.IsEmpty());
}

TEST_F(RpcTest, CompressionHandshake) {
    // The peer asks; from then on it compresses what it sends.
    peer->Send({{"func", "compress1"}});
    // The request itself has to leave uncompressed, since our side expects compressed data only
    // once it has handled compress1. Switching any earlier would make the request unreadable.
    peer->rpc.StartSendCompression(&peer->sendError);
    peer->Send({{"n", "1"}, {"func", "record"}});
    peer->Send({{"func", "release"}});
    rpc->Dispatch(0, service.GetTables());
    EXPECT_FALSE(rpc->GetRecvError()->IsSerious()) << nettest::Render(*rpc->GetRecvError());
    EXPECT_EQ(record.calls, (std::vector<std::string>{"record"}));

    // Our answer is plain; what follows it is compressed.
    rpc->AddValue(StrPtr("after"), StrPtr(std::string(3000, 'z').c_str()));
    rpc->InvokeOne("record");
    rpc->GetTransport()->Flush(rpc->GetSendError(), rpc->GetSendError());
    Frame f;
    // Our answer to compress1 is the first thing we send on this connection, so the protocol
    // message comes ahead of it.
    ASSERT_TRUE(peer->Receive(&f));
    EXPECT_EQ(f.func, "protocol");
    ASSERT_TRUE(peer->Receive(&f));
    EXPECT_EQ(f.func, "compress2");
    // Switched on between compress2 and the next frame, the exact point where our side starts
    // compressing.
    peer->rpc.StartReceiveCompression(&peer->recvError);
    ASSERT_TRUE(peer->Receive(&f));
    EXPECT_EQ(f.Value("after"), std::string(3000, 'z'));
    EXPECT_FALSE(peer->recvError.IsSerious()) << nettest::Render(peer->recvError);
}

// ---------------------------------------------------------------- flow control

std::atomic<int> peerDataCalls{0};
// Runs on the far side's thread while the test thread is still sending. The counter is atomic for
// that reason, and the handler stays away from seen, which has no lock.
void CountData(Rpc *, ErrorState *) {
    ++peerDataCalls;
}
const RpcDispatch peerTable[] = {{"data", CountData}, {nullptr, nullptr}};

TEST_F(RpcTest, SenderWaitsAtTheHighMarkAndResumes) {
    // The far side is a second Rpc that answers flush1 with flush2.
    peer->Close();
    // Our old Rpc still holds its end of the first pair until it is replaced below. With the peer
    // already closed, that replacement does not wait.
    peer.reset();
    auto fds = LoopbackPair(listener);
    ASSERT_GE(fds.second, 0);
    RpcService peerService;
    peerService.AddTable(peerTable);
    peerService.AdoptEndpoint(new FixedEndPoint(new NetTcpTransport(fds.second, true)));
    Rpc far(&peerService);
    ErrorState e;
    far.Connect(&e);
    ASSERT_FALSE(e.IsSerious());
    service.AdoptEndpoint(new FixedEndPoint(new NetTcpTransport(fds.first, false)));
    rpc.reset(new Rpc(&service));
    rpc->Connect(&e);
    ASSERT_FALSE(e.IsSerious());

    peerDataCalls = 0;
    // From here to the join the test uses EXPECT and not ASSERT: returning early would destroy a
    // thread that is still joinable, which terminates the whole program.
    std::thread farSide([&] { far.Dispatch(0, peerService.GetTables()); });

    rpc->SetReverseCount(1);  // the peer asked for flow control
    const int calls = 60;
    const std::string value(290, 'v');
    int maxInFlight = 0;
    for (int i = 0; i < calls; ++i) {
        // Each call makes a frame of 320 bytes: 5 for the header, 6 + 4 + 291 for value and 5 + 4
        // + 5 for func. Sixty of them come to 19200 bytes, sent while the far side acknowledges on
        // its own thread.
        rpc->AddValue(StrPtr("value"), View(value));
        rpc->Invoke("data");
        maxInFlight = std::max(maxInFlight, rpc->InFlight());
    }
    // Every call is counted against the window, and the window never
    // stayed above the high mark when Invoke returned.
    EXPECT_LE(maxInFlight, rpc->HighMark());
    // The lower bound shows that the window is really filled. A sender that waited for an
    // acknowledgement after every call would pass the upper bound alone. The margin of 400 is a
    // little more than one frame.
    EXPECT_GT(maxInFlight, rpc->HighMark() - 400);
    rpc->SetReverseCount(0);
    // InvokeOne leaves the release in the output buffer, so the flush has to follow. Without it
    // the far side would keep waiting and the join would never return.
    rpc->InvokeOne("release");
    rpc->GetTransport()->Flush(rpc->GetSendError(), rpc->GetSendError());
    farSide.join();
    // Done after the join, so no other thread is using far any more. Ending our sending direction
    // first lets far.Disconnect finish without waiting for us on this same thread.
    HalfClose(rpc->GetTransport());
    far.Disconnect();
    rpc->Disconnect();
    // Pausing at the high mark must neither lose nor repeat a call.
    EXPECT_EQ(peerDataCalls.load(), calls);
    EXPECT_FALSE(far.GetRecvError()->IsSerious()) << nettest::Render(*far.GetRecvError());
}

// A real interrupt of a real process: the registry's callback pushes out what
// the connection still buffers before the process ends with status -1.
TEST(RpcInterrupt, BufferedCallReachesThePeerBeforeTheProcessEnds) {
    nettest::Listener listener;
    ProcessArgs args;
    args.emplace_back(INTERRUPTFLUSH_HELPER);
    args.emplace_back(listener.Address().c_str());
    Process child;
    ErrorState e;
    ASSERT_TRUE(child.Start(args, 0, &e)) << nettest::Render(e);
    pollfd waiting{listener.fd, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20000), 1) << "the helper did not connect";
    RawPeer peer(listener.Accept());
    std::vector<Frame> frames = peer.ReceiveAll();
    ASSERT_TRUE(child.Wait(20000));
    EXPECT_EQ(child.ExitCode(), 255);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].func, "protocol");
    EXPECT_EQ(frames[1].vars, (Vars{{"note", "flushed on interrupt"}, {"func", "record"}}));
}

// Whether process pid has ended (gone, or a zombie that its parent has not
// reaped yet), waiting up to limitMs.
bool ProcessEnded(int pid, int limitMs) {
    for (int waited = 0;; waited += 10) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t paren = text.rfind(')');
        if (!stat || paren == std::string::npos || text.compare(paren, 3, ") Z") == 0) return true;
        if (waited >= limitMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The command of an "rsh:" connection does not outlive an interrupted client,
// even one that ignores the terminate signal and never reads or answers.
TEST(RpcInterrupt, CommandOfAPipeConnectionEndsWithTheProcess) {
    char folder[] = "/tmp/orvel-rpcint-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string pidFile = std::string(folder) + "/pid";
    ProcessArgs args;
    args.emplace_back(INTERRUPTFLUSH_HELPER);
    args.emplace_back(
        ("rsh:/bin/sh -c \"echo $$ > " + pidFile + "; trap '' TERM; exec sleep 60\"").c_str());
    args.emplace_back("wait");
    Process child;
    ErrorState e;
    ASSERT_TRUE(child.Start(args, 0, &e)) << nettest::Render(e);
    int command = 0;
    for (int waited = 0; !command && waited < 20000; waited += 10) {
        std::ifstream in(pidFile);
        if (!(in >> command)) {
            command = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::filesystem::remove_all(folder);
    ASSERT_GT(command, 0) << "the command did not start";
    kill(child.Id(), SIGINT);
    ASSERT_TRUE(child.Wait(20000)) << "the interrupt did not end the process";
    EXPECT_EQ(child.ExitCode(), 255);
    bool ended = ProcessEnded(command, 20000);
    if (!ended) kill(command, SIGKILL);
    EXPECT_TRUE(ended) << "the command outlived the interrupted client";
}

// The interrupt of a process whose only thread is inside a send that the
// peer holds (it reads nothing): the clean-up gives that output up and the
// process ends with status -1 all the same.
TEST(RpcInterrupt, ProcessEndsWhileItsSendIsHeldByThePeer) {
    nettest::Listener listener;
    ProcessArgs args;
    args.emplace_back(INTERRUPTFLUSH_HELPER);
    args.emplace_back(listener.Address().c_str());
    args.emplace_back("stall");
    Process child;
    ErrorState e;
    ASSERT_TRUE(child.Start(args, 0, &e)) << nettest::Render(e);
    pollfd waiting{listener.fd, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20000), 1) << "the helper did not connect";
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // Bytes arriving mean the helper is inside its send of the large call.
    pollfd arriving{peer, POLLIN, 0};
    ASSERT_EQ(poll(&arriving, 1, 20000), 1) << "the helper sent nothing";
    kill(child.Id(), SIGINT);
    bool ended = child.Wait(20000);
    close(peer);  // lets a helper that did not end finish its send
    ASSERT_TRUE(ended) << "the interrupt did not end the process";
    EXPECT_EQ(child.ExitCode(), 255);
}

}  // namespace
