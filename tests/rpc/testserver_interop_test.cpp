// The C++ wire layers against the Python test server, over real loopback
// sockets. The two were written apart, so each test drives a command by hand
// (the dispatcher does not exist yet) and checks both what our side parsed and
// what the server's transcript says it received from us, byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/netendpoint.h"
#include "net/nettransport.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/md5.h"
#include "support/msgs.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "tests/net/nettest.h"
#include "tests/rpc/testserver.h"

extern char **environ;

namespace {

using nettest::Tunable;
using Vars = std::vector<std::pair<std::string, std::string>>;

// What this hand-driven client says about itself.
const char *const clientHost = "interop-ws";
const char *const clientCwd = "/home/interop/work";
const char *const libraryProg = "VQAPI/NTX64/2017.2/1611521";
const char *const appProg = "Orvel MFA Authenticator";
const char *const appVersion = "2018.1";

// Copies by pointer and length, so zero bytes inside a frame body or a value survive the
// conversion.
std::string Str(const StrPtr &p) {
    return std::string(p.Text(), static_cast<size_t>(p.Length()));
}

// Passes the length explicitly so that embedded zero bytes count. The size is narrowed to int,
// which bounds the strings that may be passed here.
StrPtr View(const std::string &s) {
    return StrPtr(s.data(), static_cast<int>(s.size()));
}

// Iterates as unsigned char because a plain char may be signed, and a byte of 0x80 or above would
// then give a negative index. The byte 0xc1 becomes "c1".
std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Hashes up to three pieces in one call. The result is hex text, so a digest that is fed back in,
// as Prompt and Crypto do, is hashed as its characters and not as raw digest bytes.
std::string Md5(const std::string &a, const std::string &b = std::string(),
                const std::string &c = std::string()) {
    StrBuf out;
    HexMd5(out, View(a), View(b), View(c));
    return Str(out);
}

using testserver::FrameVars;
using testserver::Json;
using testserver::ReadFile;
using testserver::ServerProcess;
using testserver::SleepMs;
using testserver::Transcript;

// ---------------------------------------------------------------- the wire

struct Frame {
    // Copy of the "func" variable, empty when the message carries none.
    std::string func;
    Vars named;  // body order
    std::vector<std::string> args;
    std::string raw;  // header and body, as the server framed it

    // Returns the first match, or nullptr when the name is absent, which keeps "absent" apart from
    // "present but empty". The pointer refers into named and dies with the frame or with a change
    // to that vector.
    const std::string *Find(const std::string &name) const {
        for (const auto &v : named)
            if (v.first == name) return &v.second;
        return nullptr;
    }
    // Folds absent and empty into the same empty string; where the difference matters, as for
    // "digest" in Prompt, the caller uses Find.
    std::string Value(const std::string &name) const {
        const std::string *v = Find(name);
        return v ? *v : std::string();
    }
};

// Rebuilds a frame from its body instead of capturing socket bytes. The record therefore holds the
// uncompressed form even after compression is switched on, and that is what gets compared with the
// transcript.
std::string FrameOf(const std::string &body) {
    char header[RpcTransport::HeaderSize];
    RpcTransport::MakeHeader(static_cast<int64_t>(body.size()), header);
    // The header is a byte array without a terminator and may contain zeros, so its length is
    // given explicitly.
    return std::string(header, RpcTransport::HeaderSize) + body;
}

// One connection: the endpoint, the framed transport and the connection's
// receive and send errors, with a record of every frame sent and received.
class Wire {
public:
    // On failure rpc stays null and openError holds the rendered reason. Buffer sizes are set
    // before anything is sent, because SendProtocol reports them to the server.
    bool Open(const std::string &address) {
        ErrorState e;
        endpoint.reset(NetEndPoint::Create(address.c_str(), &e));
        if (endpoint) {
            NetTransport *t = endpoint->Connect(&e);
            if (t && !e.IsSerious()) {
                // From here the framed transport holds t; the delete below is reached when this
                // branch was not taken.
                rpc.reset(new RpcTransport(t));
                int mark = debug::level(TUNE_RPC_HIMARK);
                rpc->SetBufferSizes(mark, mark);
                return true;
            }
            // Covers a transport that came back together with a serious error. When Connect
            // returned null, the delete does nothing.
            delete t;
        }
        openError = nettest::Render(e);
        return false;
    }

    // Variables go out in the order given, which the transcript comparisons depend on. Nothing is
    // returned: a failure lands in sendError, and the frame is recorded either way.
    void Send(const Vars &vars) {
        RpcSendBuffer b;
        for (const auto &v : vars) b.AppendVar(View(v.first), View(v.second));
        rpc->SendMessage(&b, &recvError, &sendError);
        // The body is read back after the send, so this relies on SendMessage leaving the buffer's
        // contents in place.
        sent.push_back(FrameOf(Str(b.Body())));
    }

    // ReceiveMessage's result; a whole frame is parsed into *f with parse
    // failures in *parseError.
    int Receive(Frame *f, ErrorState *parseError) {
        // The receive buffer is reused for each message, so whatever Dict() handed out belongs to
        // the previous message and must be used before the next Receive.
        in.Clear();
        int rc = rpc->ReceiveMessage(in.GetBuffer(), &recvError, &sendError);
        // Any result but 1 leaves *f untouched and adds nothing to received, so a frame rejected
        // by the transport never shows up in the record.
        if (rc != 1) return rc;
        *f = Frame();
        f->raw = FrameOf(Str(*in.GetBuffer()));
        // Recorded before parsing, so a frame whose body turns out to be broken still counts as
        // received.
        received.push_back(f->raw);
        in.Parse(parseError);
        StrPtr name, value;
        for (int i = 0; in.GetVars()->EntryAt(i, name, value); ++i)
            f->named.emplace_back(Str(name), Str(value));
        for (int i = 0; i < in.GetArgc(); ++i) f->args.push_back(Str(*in.GetArg(i)));
        f->func = f->Value("func");
        return 1;
    }

    // The received message's variables, for the error model.
    StrDict *Dict() { return in.GetVars(); }

    // Can be called repeatedly: End closes the connection, TearDown calls this again, and a
    // connection that never opened has no rpc at all.
    void Close() {
        if (!rpc) return;
        // Pushes out what is still buffered, such as the release2 that End has just sent, before
        // the connection goes away.
        rpc->Flush(&recvError, &sendError);
        rpc->Close();
        rpc.reset();
    }

    // Needs an open connection, since rpc is null before Open and after Close. The login digests
    // mix this text in and also send it as "daddr", so both must come from the same call.
    std::string PeerAddress() const { return Str(*rpc->GetPeerAddress(NetAddrPort)); }

    // Declared before rpc, so it is destroyed after the transport that was created from it.
    std::unique_ptr<NetEndPoint> endpoint;
    std::unique_ptr<RpcTransport> rpc;
    // Shared by all calls on the connection and not cleared between them, so an error from one
    // call is still there when a later one is examined.
    ErrorState recvError, sendError;
    std::string openError;
    std::vector<std::string> sent, received;

private:
    RpcRecvBuffer in;
};

// ---------------------------------------------------------------- a hand-driven client

struct ServerMessage {
    // Stays 0, with an empty fmt, when the call held no message or when a prompt arrived as plain
    // text in "data".
    uint32_t code = 0;
    std::string fmt;
    std::string text;
    Vars params;

    // The format pointer is null, so comparisons, severity and argument count obtained through
    // this id have to come from the code alone.
    MessageId Id() const { return MessageId{code, nullptr}; }
};

struct CommandResult {
    // Remains false when dispatching stopped early, whether on a receive error, an unhandled
    // function or the frame limit.
    bool released = false;
    std::vector<std::string> funcs;  // every function the server invoked
    std::vector<Vars> records;       // client-FstatInfo, "func" left out
    std::vector<ServerMessage> messages;
    std::vector<ServerMessage> prompts;  // the prompt texts as messages
};

// Plays the client's side of the protocol as the library's client object
// will: protocol message, command variables, and answers to the server's
// built-in and client functions.
class HandClient {
public:
    // Keeps a reference to the wire, which must be open before the first command and must outlive
    // this object. The address is what the protocol message reports as "port".
    HandClient(Wire &wire, std::string user, std::string address)
        : wire(wire), user(std::move(user)), address(std::move(address)) {}

    // The answer the user types for a prompt (the prompt's rendered text).
    std::function<std::string(const std::string &)> answerPrompt;
    // The ticket of the last login; login challenges are answered with it.
    std::string ticket;
    // Taken from the server's protocol message and 0 until it arrives. Above 28, password and
    // ticket digests get one more round with the peer address.
    int serverLevel = 0;
    Vars serverProtocol;
    // This and lastCommand keep exactly what was handed to Send, so a test can compare it with the
    // variables the server unpacked.
    Vars protocolSent;
    Vars lastCommand;

    // Reads the buffer sizes from the live transport, so the wire must be open. "func" goes last,
    // as in the other messages built here.
    void SendProtocol() {
        Vars p = {{"cmpfile", ""}, {"client", "83"},     {"tag", ""},
                  {"api", "83"},   {"host", clientHost}, {"port", address}};
        p.emplace_back("sndbuf", std::to_string(wire.rpc->GetSendBuffering()));
        p.emplace_back("rcvbuf", std::to_string(wire.rpc->GetRecvBuffering()));
        p.emplace_back("func", "protocol");
        wire.Send(p);
        protocolSent = p;
        protocolDone = true;
    }

    void SendCommand(const std::string &command, const std::vector<std::string> &args) {
        // The protocol message is sent lazily, just ahead of the first command, so that command
        // puts two frames on the wire before anything is read.
        if (!protocolDone) SendProtocol();
        Vars v;
        // The library discovers the server before the program names itself.
        bool discover = command == "discover";
        // The version is sent once, as the first variable of the first command other than
        // discover. After a discover it therefore travels with the second command.
        if (!discover && !versionSent) {
            v.emplace_back("version", appVersion);
            versionSent = true;
        }
        // Arguments are variables with an empty name, so their order is all that tells them apart.
        // A first login2 with "-S" and "list-methods" starts with version, "-S", "list-methods",
        // then prog.
        for (const std::string &a : args) v.emplace_back("", a);
        v.emplace_back("prog", discover ? libraryProg : appProg);
        AddCommandValues(&v);
        v.emplace_back("func", "user-" + command);
        wire.Send(v);
        lastCommand = v;
    }

    // Dispatches what the server sends until it releases the command.
    CommandResult Dispatch() {
        CommandResult r;
        // Bounds the loop, so a server that keeps talking without releasing the command fails the
        // test instead of spinning.
        for (int frames = 0; frames < 500; ++frames) {
            Frame f;
            ErrorState parseError;
            int rc = wire.Receive(&f, &parseError);
            // A frame that arrived but did not parse ends the dispatch just like a failed receive;
            // both errors are printed because either may be the one that is set.
            if (rc != 1 || parseError.IsSerious()) {
                ADD_FAILURE() << "receive " << rc << ": " << nettest::Render(wire.recvError)
                              << nettest::Render(parseError);
                return r;
            }
            // Noted before the function is handled, so the list also includes the final release
            // and a function that Handle refuses.
            r.funcs.push_back(f.func);
            if (f.func == "release" || f.func == "release2") {
                r.released = true;
                return r;
            }
            // Handle has already reported the failure when it returns false, so the partial result
            // goes back without another message.
            if (!Handle(f, &r)) return r;
        }
        ADD_FAILURE() << "no release after 500 frames";
        return r;
    }

    CommandResult Run(const std::string &command, const std::vector<std::string> &args) {
        SendCommand(command, args);
        return Dispatch();
    }

    // The client's goodbye, then a clean close.
    void End() {
        // The server records this message as its reason for closing. No command can follow,
        // because Close drops the transport.
        wire.Send({{"func", "release2"}});
        wire.Close();
    }

private:
    // The order is part of what the tests check: the server's list of variables is compared with
    // this one element by element.
    void AddCommandValues(Vars *v) {
        v->emplace_back("client", clientHost);
        v->emplace_back("cwd", clientCwd);
        v->emplace_back("host", clientHost);
        v->emplace_back("os", "NT");
        v->emplace_back("user", user);
        v->emplace_back("clientCase", "1");
    }

    // Reads the wire's current message and not a Frame, so it has to run before the next Receive
    // replaces that message.
    ServerMessage MessageFromCall() {
        ErrorState m;
        m.ImportFromDict(wire.Dict());
        ServerMessage out;
        if (m.IsEmpty()) return out;
        // Takes the code and format of the first message alone, while text is the rendering of the
        // whole error.
        out.code = m.MessageAt(0)->code;
        out.fmt = m.MessageAt(0)->fmt ? m.MessageAt(0)->fmt : "";
        out.text = nettest::Render(m);
        // The parameters alone, as a captured error keeps them.
        StrBufDict captured;
        m.ExportToDict(&captured, false);
        StrPtr name, value;
        for (int i = 0; captured.EntryAt(i, name, value); ++i) {
            std::string n = Str(name);
            // Drops the entries that describe the message itself and keeps its parameters. For the
            // approval message this leaves the single pair user and "demo".
            if (n.compare(0, 4, "code") != 0 && n.compare(0, 3, "fmt") != 0)
                out.params.emplace_back(n, Str(value));
        }
        return out;
    }

    // Every variable of the call but "data" and "func", after what the
    // handler stored.
    static void Echo(const Frame &f, Vars *reply) {
        // Keeps the order and the empty values of the call. A flush1 with himark and fseq thus
        // yields the same two variables, to which the caller adds func "flush2".
        for (const auto &v : f.named)
            if (v.first != "data" && v.first != "func") reply->push_back(v);
    }

    // Returns false to stop the dispatch, either for a function it does not know or for a failed
    // compression switch. The error state e is touched by the compression branches alone.
    bool Handle(const Frame &f, CommandResult *r) {
        ErrorState e;
        if (f.func == "protocol") {
            serverProtocol = f.named;
            // Prefers server2 whenever it is present and falls back to server. With server2 set to
            // "46" the level becomes 46; text that is not a number would give 0.
            std::string level = f.Find("server2") ? f.Value("server2") : f.Value("server");
            if (!level.empty()) serverLevel = std::atoi(level.c_str());
        } else if (f.func == "flush1") {
            Vars reply;
            Echo(f, &reply);
            reply.emplace_back("func", "flush2");
            wire.Send(reply);
        } else if (f.func == "compress1") {
            // The order is essential. The server compresses everything after its compress1, so
            // receiving switches first; our compress2 must still leave uncompressed, so sending
            // switches after it. Swapping the last two steps would compress the very message that
            // announces the switch.
            wire.rpc->StartReceiveCompression(&e);
            wire.Send({{"func", "compress2"}});
            wire.rpc->StartSendCompression(&e);
        } else if (f.func == "compress2") {
            wire.rpc->StartReceiveCompression(&e);
        } else if (f.func == "client-FstatInfo") {
            Vars record;
            for (const auto &v : f.named)
                if (v.first != "func") record.push_back(v);
            r->records.push_back(record);
        } else if (f.func == "client-Message") {
            r->messages.push_back(MessageFromCall());
        } else if (f.func == "client-Prompt") {
            Prompt(f, r);
        } else if (f.func == "client-Crypto") {
            Crypto(f);
        } else if (f.func == "client-SetPassword") {
            // Other uses of this function are accepted without an effect; only a value marked
            // "login" replaces the ticket that Crypto answers with.
            if (f.Value("data2") == "login") ticket = f.Value("data");
        } else {
            ADD_FAILURE() << "the server invoked " << f.func;
            return false;
        }
        EXPECT_FALSE(e.IsSerious()) << nettest::Render(e);
        return !e.IsSerious();
    }

    // Answers in one of two ways. With a "digest" variable and a non-empty answer it sends a
    // digest bound to the challenge; otherwise it sends the answer, hashed once if the prompt is
    // for a secret.
    void Prompt(const Frame &f, CommandResult *r) {
        ServerMessage shown;
        // A prompt may come as literal text in "data" or as a message with code and parameters. In
        // the literal case the code stays 0.
        if (f.Find("data"))
            shown.text = f.Value("data");
        else
            shown = MessageFromCall();
        r->prompts.push_back(shown);
        std::string answer = answerPrompt ? answerPrompt(shown.text) : std::string();
        Vars reply;
        // The presence of "digest" selects this branch, even if its value is empty. An empty
        // answer goes to the other branch and is sent as it is, without "daddr".
        if (f.Find("digest") && !answer.empty()) {
            std::string digest = Md5(answer);
            // Each round hashes the previous hex digest followed by the new piece: first the
            // answer alone, then the challenge, then the peer address. The server must repeat the
            // same rounds in the same order to get an equal value.
            if (!f.Value("digest").empty()) digest = Md5(digest, f.Value("digest"));
            std::string peer = wire.PeerAddress();
            reply.emplace_back("daddr", peer);
            if (serverLevel > 28) digest = Md5(digest, peer);
            reply.emplace_back("data", digest);
        } else {
            std::string lower = shown.text;
            // The cast matters because tolower is undefined for negative values other than EOF,
            // which a signed char could produce.
            for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // Either the noecho variable or "pass" in the text marks a secret. "Enter password: "
            // is hashed by the second test, whereas "Enter OTP (K7): " goes out as typed unless
            // noecho is present.
            bool hidden = f.Find("noecho") || lower.find("pass") != std::string::npos;
            reply.emplace_back("data", hidden && !answer.empty() ? Md5(answer) : answer);
        }
        Echo(f, &reply);
        // The server names the function that takes the reply in "confirm". That variable is also
        // echoed, since Echo leaves out nothing but data and func.
        reply.emplace_back("func", f.Value("confirm"));
        wire.Send(reply);
    }

    // Proves possession of the ticket without sending it: the server's token is hashed with the
    // ticket digest. Unlike Prompt, this reply does not echo the call's variables.
    void Crypto(const Frame &f) {
        Vars reply;
        std::string peer = wire.PeerAddress();
        reply.emplace_back("daddr", peer);
        // Without a login there is nothing to prove, but the server still gets a reply, with an
        // empty token.
        if (ticket.empty()) {
            reply.emplace_back("token", "");
        } else {
            // A ticket that already is 32 hex digits is used directly; anything else is first
            // reduced to that form. The next line puts the server's token in front of it, and that
            // order affects the result.
            std::string h = IsHex32(View(ticket)) ? ticket : Md5(ticket);
            h = Md5(f.Value("token"), h);
            if (serverLevel > 28) h = Md5(h, peer);
            reply.emplace_back("token", h);
        }
        reply.emplace_back("func", f.Value("confirm"));
        wire.Send(reply);
    }

    Wire &wire;
    std::string user;
    std::string address;
    // Both flags are kept per client object, so a new connection needs a new HandClient, or the
    // protocol message would be left out.
    bool protocolDone = false;
    bool versionSent = false;
};

// ---------------------------------------------------------------- fixture

class TestServerInterop : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/orvel-interop-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }

    // The wire closes first so that the server sees the connection end. The server is stopped
    // before its log is read and before the directory holding its files is removed.
    void TearDown() override {
        wire.Close();
        server.Stop();
        if (HasFailure()) std::cerr << "---- test server log\n" << server.Log() << "----\n";
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::filesystem::remove_all(dir, ignored);
    }

    // Starts the server with a scenario and connects to it.
    void Connect(const std::string &scenario) {
        std::string why;
        ASSERT_TRUE(server.Start(dir, scenario, &why)) << why;
        ASSERT_TRUE(wire.Open(server.Address())) << wire.openError;
    }

    // Waits for the server to end the connection and exit, then reads what it
    // recorded.
    Transcript Finish() {
        // Call this after End or wire.Close, because the server exits when the connection ends.
        // The transcript is loaded after that exit, so it is not read while still being written.
        Transcript t;
        EXPECT_TRUE(server.Exited(10000)) << "the test server did not end with the connection";
        EXPECT_EQ(server.ExitStatus(), 0);
        t.Load(dir + "/transcript.jsonl");
        EXPECT_EQ(t.problem, "");
        return t;
    }

    // What both sides agree on for every run: the server received exactly
    // the frames we sent, sent exactly the frames we received, and found
    // nothing to warn about.
    void ExpectSameFrames(const Transcript &t) {
        // The directions cross over: the server's "recv" frames match our sent list, and its
        // "send" frames match our received list. Both sides are compared as hex, which also keeps
        // failure output readable.
        std::vector<std::string> sent, received;
        for (const std::string &f : wire.sent) sent.push_back(Hex(f));
        for (const std::string &f : wire.received) received.push_back(Hex(f));
        EXPECT_EQ(t.FrameHex("recv"), sent);
        EXPECT_EQ(t.FrameHex("send"), received);
        for (const Json *w : t.Events("warning"))
            ADD_FAILURE() << "server warning: " << w->Text("text");
        for (const Json *c : t.Events("check"))
            EXPECT_TRUE(c->Flag("ok")) << "server check failed: " << c->Text("what");
    }

    // A temporary tunable that makes any wait of ours fail instead of hang.
    Tunable maxWait{"net.maxwait", 10};
    std::string dir;
    ServerProcess server;
    // Destroyed before the server object and the tunable, as members go in reverse order of
    // declaration.
    Wire wire;
};

// Returns a visible marker for a missing name, so that a failed comparison shows whether the value
// was absent or empty.
std::string RecordValue(const Vars &record, const std::string &name) {
    for (const auto &v : record)
        if (v.first == name) return v.second;
    return "<absent>";
}

// ---------------------------------------------------------------- tests

TEST_F(TestServerInterop, DemoProtocolExchangeAndMethodList) {
    Connect("demo");
    HandClient client(wire, "demo", server.Address());

    CommandResult discover = client.Run("discover", {});
    EXPECT_TRUE(discover.released);
    // The server's protocol call comes with the first command only.
    EXPECT_EQ(discover.funcs, (std::vector<std::string>{"protocol", "release"}));
    EXPECT_EQ(client.serverLevel, 46);
    EXPECT_EQ(client.serverProtocol,
              (Vars{{"server2", "46"}, {"security", "0"}, {"func", "protocol"}}));

    // The second command on the same connection: no new protocol message precedes it, and it is
    // the first to carry the version.
    CommandResult list = client.Run("login2", {"-S", "list-methods"});
    EXPECT_TRUE(list.released);
    EXPECT_TRUE(list.messages.empty());
    ASSERT_EQ(list.records.size(), 3u);
    EXPECT_EQ(list.records[0],
              (Vars{{"methodName", "otp"},
                    {"methodDesc", "One-time code (shown in the server's terminal)"}}));
    EXPECT_EQ(list.records[1],
              (Vars{{"methodName", "push"},
                    {"methodDesc", "Push approval (approved after three polls)"}}));
    EXPECT_EQ(list.records[2], (Vars{{"persist", "optional"}}));
    client.End();

    Transcript t = Finish();
    ExpectSameFrames(t);
    EXPECT_EQ(t.Funcs("recv"),
              (std::vector<std::string>{"protocol", "user-discover", "user-login2", "release2"}));
    std::vector<const Json *> recv = t.Frames("recv");
    ASSERT_EQ(recv.size(), 4u);
    // The server took our variables apart as we built them, in order.
    EXPECT_EQ(FrameVars(*recv[0]), client.protocolSent);
    // lastCommand holds the login2 command by now, so it belongs to index 2; index 0 is the
    // protocol message and index 1 the discover command.
    EXPECT_EQ(FrameVars(*recv[2]), client.lastCommand);
    // Spelled out in full because discover differs from other commands: it has no version and
    // names the library as prog.
    EXPECT_EQ(FrameVars(*recv[1]), (Vars{{"prog", libraryProg},
                                         {"client", clientHost},
                                         {"cwd", clientCwd},
                                         {"host", clientHost},
                                         {"os", "NT"},
                                         {"user", "demo"},
                                         {"clientCase", "1"},
                                         {"func", "user-discover"}}));
    EXPECT_EQ(FrameVars(*recv[2]).front(),
              (std::pair<std::string, std::string>{"version", appVersion}));
    ASSERT_EQ(t.Events("closed").size(), 1u);
    EXPECT_EQ(t.Events("closed")[0]->Text("reason"), "release2");
}

TEST_F(TestServerInterop, DemoPollPendingThenApproved) {
    Connect("demo");
    HandClient client(wire, "demo", server.Address());

    CommandResult init = client.Run("login2", {"-S", "init-auth", "-m", "push"});
    EXPECT_TRUE(init.messages.empty());
    ASSERT_EQ(init.records.size(), 1u);
    EXPECT_EQ(init.records[0], (Vars{{"successMsg", "Approve the request on your device."},
                                     {"responseMethod", "poll"}}));

    // Polls one and two are still pending and the third, below, is approved, in line with the
    // method's description. The count depends on init-auth having just been run.
    for (int poll = 0; poll < 2; ++poll) {
        CommandResult pending = client.Run("login2", {"-S", "check-auth", "-m", "push"});
        EXPECT_TRUE(pending.released);
        ASSERT_EQ(pending.messages.size(), 1u) << "poll " << poll;
        const ServerMessage &m = pending.messages[0];
        EXPECT_TRUE(m.Id().SameMessage(MsgServer::SecondFactorPending)) << std::hex << m.code;
        EXPECT_EQ(m.Id().Severity(), SeverityFailed);
        // Compares the format text the server sent with our own message table, so a difference in
        // wording fails even when the codes agree.
        EXPECT_EQ(m.fmt, MsgServer::SecondFactorPending.fmt);
        EXPECT_EQ(m.text, "Second factor authentication approval is pending.");
    }

    CommandResult approved = client.Run("login2", {"-S", "check-auth", "-m", "push"});
    ASSERT_EQ(approved.messages.size(), 1u);
    const ServerMessage &ok = approved.messages[0];
    EXPECT_TRUE(ok.Id().SameMessage(MsgServer::SecondFactorApproved)) << std::hex << ok.code;
    EXPECT_EQ(ok.Id().Severity(), SeverityInfo);
    EXPECT_EQ(ok.Id().ArgCount(), 1);
    EXPECT_EQ(ok.fmt, MsgServer::SecondFactorApproved.fmt);
    EXPECT_EQ(ok.params, (Vars{{"user", "demo"}}));
    EXPECT_EQ(ok.text, "Second factor authentication approved for user demo.");

    // Approval is remembered: a plain check now says so.
    CommandResult again = client.Run("login2", {"-S", "check-auth"});
    ASSERT_EQ(again.messages.size(), 1u);
    EXPECT_TRUE(again.messages[0].Id().SameMessage(MsgServer::AlreadyApproved));
    client.End();

    ExpectSameFrames(Finish());
}

TEST_F(TestServerInterop, CompressionBothDirections) {
    Connect("compress");
    HandClient client(wire, "alice", server.Address());
    std::vector<std::string> asked;
    // Any prompt other than the exact password text is taken to be the one for the code, so one
    // callback serves both login and check-auth.
    client.answerPrompt = [&](const std::string &text) {
        asked.push_back(text);
        return text == "Enter password: " ? "alice-pass-1" : "246810";
    };

    CommandResult login = client.Run("login", {});
    // compress1 arrives before the prompt, so the password exchange and everything after it
    // already run compressed.
    EXPECT_EQ(login.funcs,
              (std::vector<std::string>{"protocol", "compress1", "client-Prompt",
                                        "client-SetPassword", "client-Message", "release"}));
    EXPECT_TRUE(IsHex32(View(client.ticket))) << client.ticket;
    ASSERT_EQ(login.messages.size(), 1u);
    EXPECT_EQ(login.messages[0].text, "User alice logged in.");

    CommandResult init = client.Run("login2", {"-S", "init-auth", "-m", "otp"});
    // With a ticket from the login, the server asks for proof of it before it does the work of the
    // command.
    EXPECT_EQ(init.funcs.front(), "client-Crypto");
    EXPECT_TRUE(init.messages.empty()) << init.messages[0].text;
    ASSERT_EQ(init.records.size(), 1u);
    EXPECT_EQ(RecordValue(init.records[0], "challenge"), "K7");
    EXPECT_EQ(RecordValue(init.records[0], "responseMethod"), "code");

    CommandResult code = client.Run("login2", {"-S", "check-auth", "-m", "otp"});
    ASSERT_EQ(code.prompts.size(), 1u);
    EXPECT_TRUE(code.prompts[0].Id().SameMessage(MsgServer::EnterOtp));
    EXPECT_EQ(code.prompts[0].text, "Enter OTP (K7): ");
    ASSERT_EQ(code.messages.size(), 1u);
    EXPECT_TRUE(code.messages[0].Id().SameMessage(MsgServer::SecondFactorApproved))
        << code.messages[0].text;
    client.End();

    Transcript t = Finish();
    ExpectSameFrames(t);
    // One check for init-auth and one for check-auth; the login itself adds none, since there was
    // no ticket yet.
    EXPECT_EQ(t.Events("ticket-check").size(), 2u);
    for (const Json *c : t.Events("ticket-check")) EXPECT_TRUE(c->Flag("ok"));
    // Everything after each side's switch travelled compressed, the switch
    // messages themselves did not.
    bool sendSwitched = false;
    for (const Json *f : t.Frames("send")) {
        // The flag is compared before it is updated, so compress1 itself must be uncompressed and
        // the very next frame compressed. The loop below does the same for our compress2.
        EXPECT_EQ(f->Flag("compressed"), sendSwitched) << f->Text("func");
        if (f->Text("func") == "compress1") sendSwitched = true;
    }
    bool recvSwitched = false;
    for (const Json *f : t.Frames("recv")) {
        EXPECT_EQ(f->Flag("compressed"), recvSwitched) << f->Text("func");
        if (f->Text("func") == "compress2") recvSwitched = true;
    }
    EXPECT_TRUE(sendSwitched);
    EXPECT_TRUE(recvSwitched);
    EXPECT_EQ(t.Events("receive-compression").size(), 1u);
    EXPECT_EQ(t.Events("send-compression").size(), 1u);
}

// Flow control alone, and with compression on top: then our flush2 answers
// wait inside deflate until our next read pushes them out.
class TestServerFlowControl : public TestServerInterop, public testing::WithParamInterface<bool> {};

TEST_P(TestServerFlowControl, AnswersEveryFlush) {
    std::string scenario = "flow-control";
    if (GetParam()) {
        std::string text = ReadFile(std::string(ORVEL_SOURCE_DIR) +
                                    "/tools/testserver/scenarios/flow-control.json");
        // The splice below replaces the first character, so the file has to begin with the opening
        // brace and not with white space.
        ASSERT_EQ(text.compare(0, 1, "{"), 0);
        scenario = dir + "/flow-control-compressed.json";
        // Inserts one setting at the front of the object: {"a": 1} would become {"compress":
        // true,"a": 1}. The temporary stream is closed at the end of the statement, so the file is
        // complete before the server reads it.
        std::ofstream(scenario) << "{\"compress\": true," << text.substr(1);
    }
    Connect(scenario);
    HandClient client(wire, "alice", server.Address());
    client.answerPrompt = [](const std::string &) { return std::string("alice-pass-1"); };

    CommandResult login = client.Run("login", {});
    EXPECT_EQ(login.messages.size(), 1u);
    CommandResult list = client.Run("login2", {"-S", "list-methods"});
    EXPECT_TRUE(list.released);
    EXPECT_EQ(list.records.size(), 6u);
    client.End();

    Transcript t = Finish();
    ExpectSameFrames(t);
    // fseq counts every flow-controlled frame since the last request, plus
    // 60 for the request itself; our flush2 echoes it exactly.
    int64_t since = 0;
    int flushes = 0;
    // Adds up the bytes of everything the server sent between two flush1 messages; flush1 itself
    // is not counted. With frames of 120 and 130 bytes since the last one, the expected fseq is
    // 250 + 60 = 310.
    for (const Json *f : t.Frames("send")) {
        std::string func = f->Text("func");
        if (func == "flush1") {
            ++flushes;
            Vars vars = FrameVars(*f);
            EXPECT_EQ(vars, (Vars{{"himark", "300"},
                                  {"fseq", std::to_string(since + 60)},
                                  {"func", "flush1"}}));
            since = 0;
        } else {
            // The transcript stores frames as hex, two digits per byte.
            since += static_cast<int64_t>(f->Text("frame").size() / 2);
        }
    }
    // Guards against a run that passes because flow control hardly took place; the two counts
    // below then pair each flush1 with an answer and with a check by the server.
    EXPECT_GE(flushes, 4);
    std::vector<std::string> recv = t.Funcs("recv");
    EXPECT_EQ(std::count(recv.begin(), recv.end(), "flush2"), flushes);
    int checked = 0;
    for (const Json *c : t.Events("check")) checked += c->Text("what") == "flush2";
    EXPECT_EQ(checked, flushes);
    std::vector<std::string> sent = t.Funcs("send");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "compress1"), GetParam() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Wire, TestServerFlowControl, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Compressed" : "Plain");
                         });

// Frames far bigger than either buffer, plain and compressed: what the
// server sends is read partly straight into the message, what we send leaves
// partly straight from the body (plain) or through many deflate rounds.
class TestServerLargeFrames : public TestServerInterop, public testing::WithParamInterface<bool> {};

// Printable bytes that deflate cannot shrink much, then a long run that it
// shrinks to almost nothing (so inflate fills the destination many times
// from little input).
std::string LargeText(size_t noisy, size_t repeated, uint32_t seed) {
    // 62 characters, matching the modulus below, and none of them needs escaping inside a JSON
    // string.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    out.reserve(noisy + repeated);
    for (size_t i = 0; i < noisy; ++i) {
        // A linear congruential generator that wraps modulo 2^32, which is well defined for
        // unsigned values, so a given seed yields the same text on each run. The upper bits are
        // used because the low ones repeat quickly. Seed 7 becomes 3429651764, whose upper half is
        // 52332; modulo 62 that is 4, the letter e.
        seed = seed * 1103515245u + 12345u;
        out += alphabet[(seed >> 16) % 62];
    }
    out.append(repeated, 'r');
    return out;
}

TEST_P(TestServerLargeFrames, BothDirections) {
    bool compress = GetParam();
    std::string description = LargeText(200000, 1000000, 7);
    std::string scenario = dir + "/large.json";
    {
        // The inner scope closes the stream, so the whole scenario is on disk before Connect
        // starts the server.
        std::ofstream out(scenario);
        // Letters and digits go into JSON as they are.
        out << "{\"user\": {\"name\": \"bob\", \"require_login\": false}, \"compress\": "
            << (compress ? "true" : "false")
            << ", \"methods\": [{\"name\": \"big\", \"description\": \"" << description << "\"}]}";
    }
    Connect(scenario);
    HandClient client(wire, "bob", server.Address());

    std::string argument = LargeText(200000, 100000, 11);
    // The server still answers with the method list; the extra argument is there to make the
    // command frame large.
    CommandResult list = client.Run("login2", {"-S", "list-methods", argument});
    EXPECT_TRUE(list.released);
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(RecordValue(list.records[0], "methodName"), "big");
    // Compares inside EXPECT_TRUE so that a mismatch does not print more than a million
    // characters, as EXPECT_EQ would.
    EXPECT_TRUE(RecordValue(list.records[0], "methodDesc") == description) << "description differs";
    client.End();

    Transcript t = Finish();
    ExpectSameFrames(t);
    std::vector<const Json *> recv = t.Frames("recv");
    // Protocol, command and release2, plus our compress2 when compression is on. The first two
    // leave before any reply is read, so the command sits at index 1 in both modes.
    ASSERT_EQ(recv.size(), compress ? 4u : 3u);
    Vars command = FrameVars(*recv[1]);
    ASSERT_GE(command.size(), 4u);
    // version, "-S" and "list-methods" come first, so the large argument is the fourth variable.
    EXPECT_TRUE(command[3].second == argument) << "the server read another argument";
    EXPECT_EQ(recv.back()->Flag("compressed"), compress);
}

INSTANTIATE_TEST_SUITE_P(Wire, TestServerLargeFrames, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Compressed" : "Plain");
                         });

// ---------------------------------------------------------------- wire faults

enum FaultStage {
    AtReceive,  // ReceiveMessage rejects the frame
    AtParse,    // the frame arrives, its body does not parse
    AtFunc,     // the body parses but names no function
    AtEnd,      // the stream ends (or stops) before a header
};

struct FaultCase {
    const char *scenario;
    FaultStage stage;
    // What Wire::Receive returns for the frame after the protocol message: 1 for a whole frame,
    // even one that does not parse, -1 for a rejected one and 0 at the end of the stream.
    int receiveResult;
    uint32_t code;  // 0: nothing recorded
    const char *text;
    const char *faultBytes;  // hex prefix of what the server played
};

// Lets the test framework print a case by its scenario name instead of dumping the bytes of the
// struct.
std::ostream &operator<<(std::ostream &out, const FaultCase &c) {
    return out << c.scenario;
}

// Each scenario name must begin with "fault-", because the test and the name generator skip six
// characters to get the fault type. The duration in the last text follows from the one-second
// limit the test sets.
const FaultCase faultCases[] = {
    {"fault-bad-check-byte", AtReceive, -1, MsgRpc::BadPartner.code,
     "RpcTransport: partner is not a Loomvale client/server.", "c13e000000"},
    {"fault-short-frame", AtReceive, -1, MsgRpc::BadPartner.code,
     "RpcTransport: partner is not a Loomvale client/server.", "0a0a000000"},
    {"fault-huge-length", AtReceive, -1, MsgRpc::BadPartner.code,
     "RpcTransport: partner is not a Loomvale client/server.", "e0ffffff1f"},
    {"fault-missing-terminator", AtParse, 1, MsgRpc::BadPartner.code,
     "RpcTransport: partner is not a Loomvale client/server.", ""},
    {"fault-huge-value-length", AtParse, 1, MsgRpc::BadPartner.code,
     "RpcTransport: partner is not a Loomvale client/server.", ""},
    {"fault-no-func", AtFunc, 1, MsgSupp::ParameterMissing.code,
     "Required parameter 'func' not set!", ""},
    {"fault-drop", AtEnd, 0, 0, "", ""},
    {"fault-silent", AtEnd, 0, MsgNet::MaxWait.code,
     "TCP receive exceeded maximum configured duration of 1 seconds.", ""},
};

class TestServerFaults : public TestServerInterop, public testing::WithParamInterface<FaultCase> {};

TEST_P(TestServerFaults, ClearErrorAndNoHang) {
    const FaultCase &c = GetParam();
    // Short enough for the silent server, long enough for every other case.
    Tunable shortWait("net.maxwait", 1);
    Connect(c.scenario);
    HandClient client(wire, "alice", server.Address());
    // Sends without dispatching, because Dispatch would report the expected fault as a failure.
    // The frames are then received one at a time.
    client.SendCommand("login2", {"-S", "check-auth"});

    Frame protocol;
    ErrorState parseError;
    // The server's protocol message arrives intact first, so whatever goes wrong afterwards
    // belongs to the fault and not to the connection setup.
    ASSERT_EQ(wire.Receive(&protocol, &parseError), 1) << nettest::Render(wire.recvError);
    EXPECT_EQ(protocol.func, "protocol");

    Frame bad;
    int rc = wire.Receive(&bad, &parseError);
    EXPECT_EQ(rc, c.receiveResult) << nettest::Render(wire.recvError);
    ErrorState funcError;
    // Runs only on a message that arrived and parsed; Require then records the missing "func" in
    // an error of its own.
    if (rc == 1 && !parseError.IsSerious()) wire.Dict()->Require("func", &funcError);
    // Picks the one place where this stage should have left its error: the parser, the lookup of
    // func, or the connection's receive error for the other two stages.
    const ErrorState &e = c.stage == AtParse  ? parseError
                          : c.stage == AtFunc ? funcError
                                              : wire.recvError;
    if (c.code) {
        ASSERT_TRUE(e.IsSerious());
        EXPECT_EQ(e.MessageAt(0)->code, c.code);
        EXPECT_EQ(nettest::Render(e), c.text);
    } else {
        // A dropped connection is an ordinary end of stream, so it must leave no error behind.
        EXPECT_TRUE(e.IsEmpty()) << nettest::Render(e);
    }
    if (c.stage != AtReceive && c.stage != AtEnd) {
        // A bad body or a missing func is a fault of the message and not of the connection, so the
        // receive error stays empty.
        EXPECT_TRUE(wire.recvError.IsEmpty());
    }
    if (c.stage == AtParse) {
        // What came before the broken variable is still readable.
        EXPECT_EQ(bad.Value("level"), "0");
        EXPECT_EQ(bad.Find("data"), nullptr);
        EXPECT_EQ(bad.Find("func"), nullptr);
    }
    if (c.stage == AtFunc) {
        EXPECT_EQ(bad.Value("data"), "fault follows");
    }

    // Our side closes without a goodbye (the connection is unusable), and the
    // server, which waits for that, ends too.
    wire.Close();
    Transcript t = Finish();
    EXPECT_EQ(t.Funcs("recv"), (std::vector<std::string>{"protocol", "user-login2"}));
    EXPECT_EQ(t.FrameHex("recv"), (std::vector<std::string>{Hex(wire.sent[0]), Hex(wire.sent[1])}));
    // The server logs the faulty bytes as a "fault" event and not as a sent frame. Where the bad
    // frame reached us whole, received has a second entry, so the comparison takes the first
    // alone.
    EXPECT_EQ(t.FrameHex("send"), std::vector<std::string>{Hex(wire.received[0])});
    std::vector<const Json *> faults = t.Events("fault");
    ASSERT_EQ(faults.size(), 1u);
    // Drops "fault-" from the scenario name, so "fault-drop" must be recorded with the type
    // "drop".
    EXPECT_EQ(faults[0]->Text("type"), std::string(c.scenario).substr(6));
    // Compares just as many characters as the case lists: ten hex digits for "c13e000000", that
    // is, the first five bytes played.
    EXPECT_EQ(faults[0]->Text("bytes").compare(0, strlen(c.faultBytes), c.faultBytes), 0)
        << faults[0]->Text("bytes");
}

INSTANTIATE_TEST_SUITE_P(Wire, TestServerFaults, testing::ValuesIn(faultCases),
                         [](const testing::TestParamInfo<FaultCase> &info) {
                             std::string name;
                             // Test names may not contain hyphens, so they are dropped:
                             // "fault-bad-check-byte" becomes "badcheckbyte".
                             for (const char *p = info.param.scenario + 6; *p; ++p)
                                 if (*p != '-') name += *p;
                             return name;
                         });

}  // namespace
