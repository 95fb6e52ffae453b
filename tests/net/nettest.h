// Helpers shared by the network and RPC tests: scoped tunables, a scripted
// transport that records every call, a loopback listener, and stdout capture.
#ifndef ORVEL_TESTS_NET_NETTEST_H
#define ORVEL_TESTS_NET_NETTEST_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "net/nettransport.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "tests/net/loopback.h"
#include "tests/net/memorytransport.h"
#include "tests/support/rendered.h"

namespace nettest {

// Sets a tunable or debug level for the life of the object.
class Tunable {
public:
    Tunable(const char *name, int value) : name(name) {
        old = debug::level(debug::findRow(StrPtr(name)));
        Set(value);
    }
    ~Tunable() { Set(old); }
    Tunable(const Tunable &) = delete;
    Tunable &operator=(const Tunable &) = delete;

private:
    void Set(int value) {
        std::string item = name + "=" + std::to_string(value);
        debug::setList(StrPtr(item.c_str()));
    }
    std::string name;
    int old;
};

// Every call of SendOrReceive as the transport saw it.
struct Call {
    const char *sendPtr;
    int sendLength;
    char *recvPtr;
    int recvRoom;
    int wrote;
    int read;
};

// A transport fed from a script of input chunks (one chunk, or as much of it
// as fits, per call) that accepts up to writeLimit bytes per call. With the
// script used up, reads find the end of the stream.
class ScriptTransport : public MemoryTransport {
public:
    std::deque<std::string> input;
    std::string written;
    std::vector<Call> calls;
    int writeLimit = INT_MAX;
    bool closed = false;

    bool IsAlive() override { return !input.empty(); }
    void Close() override { closed = true; }

    int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) override {
        Call call{io.sendPtr, static_cast<int>(io.sendEnd - io.sendPtr),
                  io.recvPtr, static_cast<int>(io.recvEnd - io.recvPtr),
                  0,          0};
        if (io.sendPtr < io.sendEnd && !sendError->IsSerious()) {
            int n = std::min(call.sendLength, writeLimit);
            written.append(io.sendPtr, static_cast<size_t>(n));
            io.sendPtr += n;
            call.wrote = n;
        }
        if (io.recvPtr < io.recvEnd && !recvError->IsSerious() && !input.empty()) {
            std::string &chunk = input.front();
            int n = std::min(call.recvRoom, static_cast<int>(chunk.size()));
            std::copy(chunk.begin(), chunk.begin() + n, io.recvPtr);
            chunk.erase(0, static_cast<size_t>(n));
            if (chunk.empty()) input.pop_front();
            io.recvPtr += n;
            call.read = n;
        }
        calls.push_back(call);
        return call.wrote || call.read ? 1 : 0;
    }
};

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
class Listener {
public:
    Listener() { fd = ListenLoopback(&port, 8); }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

    int fd;
    int port;
};

// A listener whose queue of connections not yet accepted is full: the
// system drops further connection requests, so a connect to it stays under
// way, as one to a server behind a firewall that drops packets does.
struct FullListener {
    int port = 0;
    int fd = nettest::ListenLoopback(&port, 0);
    int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FullListener() {
        // A backlog of 0 holds one connection.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connect(queued, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~FullListener() {
        close(queued);
        close(fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// Says "alive" a given number of times, then gives up.
class CountdownAlive : public KeepAlive {
public:
    explicit CountdownAlive(int times) : left(times) {}
    bool IsAlive() override {
        ++asked;
        return left-- > 0;
    }
    int PollInterval() override { return 20; }
    int asked = 0;

private:
    int left;
};

// A port on 127.0.0.1 that nothing listens on.
inline int ClosedPort() {
    Listener l;
    return l.port;  // closed again when l goes away
}

inline std::string Render(const ErrorState &e) {
    return Rendered(e);
}

inline std::string Param(const ErrorState &e, const char *name) {
    StrDict *d = e.Params();
    if (!d) return "";
    StrPtr *v = d->FindValue(StrPtr(name));
    return v ? std::string(v->Text(), static_cast<size_t>(v->Length())) : "";
}

inline std::vector<uint32_t> Codes(const ErrorState &e) {
    std::vector<uint32_t> codes;
    if (!e.IsEmpty())
        for (int i = 0; i < e.Count(); ++i) codes.push_back(e.MessageAt(i)->code);
    return codes;
}

}  // namespace nettest

#endif  // ORVEL_TESTS_NET_NETTEST_H
