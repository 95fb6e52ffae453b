// A stand-in peer for RPC tests over real loopback sockets: the far side as
// raw frames (what our side sends is read back byte for byte without going
// through our dispatcher), an endpoint that hands out a ready transport, and
// a connected socket pair on 127.0.0.1.
#ifndef ORVEL_TESTS_RPC_RPCPEER_H
#define ORVEL_TESTS_RPC_RPCPEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "net/netendpoint.h"
#include "net/nettcp.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "tests/net/nettest.h"

namespace rpcpeer {

using Vars = std::vector<std::pair<std::string, std::string>>;

inline std::string Str(const StrPtr &p) {
    return std::string(p.Text(), static_cast<size_t>(p.Length()));
}

inline StrPtr View(const std::string &s) {
    return StrPtr(s.data(), static_cast<int>(s.size()));
}

// An endpoint that hands out one ready transport.
class FixedEndPoint : public NetEndPoint {
public:
    explicit FixedEndPoint(NetTransport *t) : transport(t) {}
    ~FixedEndPoint() override { delete transport; }
    NetTransport *Connect(ErrorState *) override {
        NetTransport *t = transport;
        transport = nullptr;
        return t;
    }

private:
    NetTransport *transport;
};

// A TCP transport that reports a server key, as a TLS one does after its
// handshake.
class KeyedTransport : public NetTcpTransport {
public:
    KeyedTransport(int fd, std::string key) : NetTcpTransport(fd, false), key(std::move(key)) {}
    StrPtr ServerKeyFingerprint() override { return View(key); }

private:
    std::string key;
};

// Ends our sending side at once, so a peer waiting for us to close first
// (a TCP transport does after its last read) need not wait.
inline void HalfClose(NetTransport *t) {
    if (t && t->GetSocket() >= 0) shutdown(t->GetSocket(), SHUT_WR);
}

// A connected loopback socket pair: first is ours, second the far side's.
inline std::pair<int, int> LoopbackPair(nettest::Listener &listener) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listener.port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return {-1, -1};
    }
    return {fd, listener.Accept()};
}

struct Frame {
    std::string func;
    Vars vars;  // body order
    std::vector<std::string> args;

    std::string Value(const std::string &name) const {
        for (const auto &v : vars)
            if (v.first == name) return v.second;
        return "<absent>";
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto &v : vars) out.push_back(v.first);
        return out;
    }
};

// The far side as raw frames.
class RawPeer {
public:
    explicit RawPeer(int fd) : rpc(new NetTcpTransport(fd, true)) {}

    void Send(const Vars &vars) {
        RpcSendBuffer b;
        for (const auto &v : vars) b.AppendVar(View(v.first), View(v.second));
        rpc.SendMessage(&b, &recvError, &sendError);
        rpc.Flush(&recvError, &sendError);
    }
    void SendBody(const std::string &body) {
        char header[RpcTransport::HeaderSize];
        RpcTransport::MakeHeader(static_cast<int64_t>(body.size()), header);
        rpc.Send(header, RpcTransport::HeaderSize, &recvError, &sendError);
        rpc.Send(body.data(), static_cast<int>(body.size()), &recvError, &sendError);
        rpc.Flush(&recvError, &sendError);
    }
    // false at the end of the stream.
    bool Receive(Frame *f) {
        RpcRecvBuffer in;
        if (rpc.ReceiveMessage(in.GetBuffer(), &recvError, &sendError) != 1) return false;
        ErrorState e;
        in.Parse(&e);
        *f = Frame();
        StrPtr name, value;
        for (int i = 0; in.GetVars()->EntryAt(i, name, value); ++i)
            f->vars.emplace_back(Str(name), Str(value));
        for (int i = 0; i < in.GetArgc(); ++i) f->args.push_back(Str(*in.GetArg(i)));
        f->func = f->Value("func");
        return !e.IsSerious();
    }
    std::vector<Frame> ReceiveAll() {
        std::vector<Frame> out;
        Frame f;
        while (Receive(&f)) out.push_back(f);
        return out;
    }
    void Close() {
        rpc.Flush(&recvError, &sendError);
        rpc.Close();
    }

    RpcTransport rpc;
    ErrorState recvError, sendError;
};

}  // namespace rpcpeer

#endif  // ORVEL_TESTS_RPC_RPCPEER_H
