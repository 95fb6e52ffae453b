#include "net/nettcp.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/netsocket.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

using debug::level;
using debug::trace;

namespace {

// How long a close after a last read waits for the peer's end of stream when
// net.maxwait does not say: a peer that never closes must not hang us.
const int closeWaitLimitMs = 30000;

// Seconds from a tunable as milliseconds, saturated: the tunables allow more
// seconds than fit.
int SecondsToMs(int seconds) {
    // 2147483 seconds become 2147483000 ms, which still fits an int; 2147484 would overflow and
    // gives 2147483647 instead.
    return seconds > 2147483 ? 2147483647 : seconds * 1000;
}

void TraceSetsockoptFailure(const char *component, const char *option, int value) {
    StrBuf text;
    ErrorState::SystemErrorText(text, NetSocket::LastError());
    trace("%s setsockopt(%s, %d) failed, error = %s\n", component, option, value, text.Text());
}

// Raises a socket buffer to at least size.
void RaiseBuffer(int fd, int option, const char *name, int size, const char *component) {
    int current = 0;
    socklen_t length = sizeof current;
    // A buffer that is already large enough is left alone, since setting it could shrink it. If
    // the size cannot be read, the set is tried anyway; its failure is at most traced, because the
    // connection works with a smaller buffer.
    if (getsockopt(fd, SOL_SOCKET, option, &current, &length) == 0 && current >= size) return;
    if (setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) < 0 && level(DT_NET) >= 1)
        TraceSetsockoptFailure(component, name, size);
}

// Empty text is not a number, so an empty port or a service name skips the range check in
// GetAddrInfo.
bool AllDigits(const StrPtr &text) {
    if (text.IsEmpty()) return false;
    for (int i = 0; i < text.Length(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- endpoint

NetTcpEndPoint::NetTcpEndPoint(ErrorState *e)
    : started(false), socket(-1), listening(false), gaveUp(false) {
    started = StartNetwork(e);
}

NetTcpEndPoint::~NetTcpEndPoint() {
    if (socket >= 0) NetSocket::Close(socket);
    if (started) NetSocket::Cleanup();
}

void NetTcpEndPoint::SetMoreSocketOptions(int) {}

NetTransport *NetTcpEndPoint::Connect(ErrorState *e) {
    int fd = OpenConnectSocket(e);
    if (fd < 0) {
        // Added after the precise cause recorded by the lookup or the connect, to name the target.
        e->Post(MsgNet::TcpConnect).Bind(portParser.HostPort());
        return nullptr;
    }
    if (level(DT_NET) >= 1) trace("%s NetTcpEndpoint connect on %d\n", NetDirection(listening), fd);
    // The transport closes fd from here on. The endpoint's own socket field is not set, so its
    // destructor does not close the descriptor a second time.
    NetTcpTransport *transport = new NetTcpTransport(fd, false);
    transport->SetPortParser(portParser);
    return transport;
}

int NetTcpEndPoint::OpenConnectSocket(ErrorState *e) {
    if (!portParser.MustIncludePort(e)) return -1;
    addrinfo *list = nullptr;
    if (!GetAddrInfo(&list, e)) return -1;

    const NetPortParser &p = portParser;
    int first = p.ResolverOrder() ? AnyFamily : p.PreferIPv6() ? AF_INET6 : AF_INET;
    gaveUp = false;
    int fd = TryAddress(list, first, false, e);
    if (fd < 0 && !gaveUp) {
        if (p.ResolverOrder())
            fd = TryAddress(list, AnyFamily, true, e);
        else if (first == AF_INET6 && p.MayUseIPv4())
            fd = TryAddress(list, AF_INET, false, e);
        else if (first == AF_INET && p.MayUseIPv6())
            fd = TryAddress(list, AF_INET6, false, e);
    }
    freeaddrinfo(list);
    if (fd >= 0) e->Clear();
    return fd;
}

void NetTcpEndPoint::LookupText(StrBuf *out) const {
    out->MakeEmpty();
    *out << "[" << portParser.Host() << "]:" << portParser.Port();
}

void NetTcpEndPoint::TraceLookup(const StrBuf &text, int family, int flags,
                                 const char *suffix) const {
    if (level(DT_NET) < 1) return;
    if (*suffix)
        trace("%s NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x) %s\n",
              NetDirection(listening), text.Text(), family, flags, suffix);
    else
        trace("NetTcpEndPoint::GetAddrInfo(port=%s, family=%d, flags=0x%x)\n", text.Text(), family,
              flags);
}

bool NetTcpEndPoint::GetAddrInfo(addrinfo **result, ErrorState *e) {
    *result = nullptr;
    StrBuf text;
    LookupText(&text);
    e->Clear();

    const NetPortParser &p = portParser;
    const StrBuf &port = p.Port();
    if (AllDigits(port)) {
        // By value: leading zeros do not make a port too big.
        bool tooBig = false;
        // Stopping at the first value above 65535 keeps the sum from overflowing, however long the
        // text. "00080" gives 80 and passes; "0065536" runs 6, 65, 655, 6553, 65536 and is
        // refused.
        for (int i = 0, value = 0; !tooBig && i < port.Length(); ++i) {
            value = value * 10 + (port[i] - '0');
            tooBig = value > 65535;
        }
        if (tooBig) {
            e->Post(MsgNet::TcpPortRange).Bind(port);
            return false;
        }
    }

    addrinfo hints = {};
    hints.ai_family = p.LookupIPv4Only() ? AF_INET : p.LookupIPv6Only() ? AF_INET6 : AF_UNSPEC;
    // AI_ADDRCONFIG limits the answers to address families configured on this machine, so it is
    // left out when NamesIPv6 holds.
    hints.ai_flags = AI_ALL | (p.NamesIPv6() ? 0 : AI_ADDRCONFIG);
    hints.ai_socktype = SOCK_STREAM;
    TraceLookup(text, hints.ai_family, hints.ai_flags, "");

    // Empty texts are passed as null, which getaddrinfo takes as "not given"; an empty string
    // would be looked up as a name.
    const char *host = p.Host().IsEmpty() ? nullptr : p.Host().Text();
    const char *service = port.IsEmpty() ? nullptr : port.Text();
    // Reads hints by reference, so a retry just changes the flags and calls it again. A failure is
    // posted each time, which is why the retries clear *e first, and leaves *result null, so the
    // caller has no list to free.
    auto lookup = [&]() -> int {
        int code = getaddrinfo(host, service, &hints, result);
        if (code != 0) {
            *result = nullptr;
            StrBuf message;
            NetSocket::LookupErrorText(&message, code);
            e->Post(MsgNet::LookupFailed).Bind(message);
        }
        return code;
    };

    int code = lookup();
    if (code == 0) return true;
    // A resolver that rejects the flags gets a second try without AI_ALL.
    if (NetSocket::ClassifyLookupError(code) == NetSocket::LookupBadFlags) {
        hints.ai_flags = p.NamesIPv6() ? 0 : AI_ADDRCONFIG;
        TraceLookup(text, hints.ai_family, hints.ai_flags, "[retry]");
        e->Clear();
        code = lookup();
        if (code == 0) return true;
    }
    // With AI_ADDRCONFIG a name can be "not found" merely because its family has no configured
    // address here, for example on a machine with only loopback. This last try drops the flag and
    // can follow either earlier lookup, so there are at most three.
    if (NetSocket::ClassifyLookupError(code) == NetSocket::LookupNotFound &&
        (hints.ai_flags & AI_ADDRCONFIG)) {
        hints.ai_flags &= ~AI_ADDRCONFIG;
        TraceLookup(text, hints.ai_family, hints.ai_flags, "[retry-2]");
        e->Clear();
        code = lookup();
    }
    return code == 0;
}

int NetTcpEndPoint::TryAddress(addrinfo *list, int family, bool alternate, ErrorState *e) {
    addrinfo *chosen = nullptr;
    for (addrinfo *a = list; a && !chosen; a = a->ai_next) {
        if (alternate ? a->ai_family != list->ai_family
                      : (family == AnyFamily || a->ai_family == family))
            chosen = a;
    }
    if (!chosen) return -1;

    StrBuf address;
    NetSocket::AddressText(chosen->ai_addr, chosen->ai_addrlen, true, false, &address);
    if (level(DT_NET) >= 1)
        trace("%s NetTcpEndPoint try socket(%d, %d, %d, %s)\n", NetDirection(listening),
              chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol, address.Text());

    int fd = NetSocket::Create(chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol);
    if (fd < 0) {
        int error = NetSocket::LastError();
        e->PostNetworkError("socket", "create");
        if (level(DT_NET) >= 1) {
            StrBuf text;
            ErrorState::SystemErrorText(text, error);
            trace("%s NetTcpEndPoint socket(%d, %d, %d) failed, error = %s\n",
                  NetDirection(listening), chosen->ai_family, chosen->ai_socktype,
                  chosen->ai_protocol, text.Text());
        }
        return -1;
    }

    SetSocketOptions(fd);

    int connected = ConnectSocket(fd, chosen, e);
    if (connected < 0) {
        gaveUp = true;
        NetSocket::Close(fd);
        return -1;
    }
    if (connected == 0) {
        if (chosen->ai_family == AF_INET6)
            e->PostSocketError("connect (IPv6)", address.Text());
        else
            e->PostNetworkError("connect", address);
        NetSocket::Close(fd);
        return -1;
    }
    return fd;
}

int NetTcpEndPoint::ConnectSocket(int fd, const addrinfo *address, ErrorState *e) {
    if (NetSocket::SetNonBlocking(fd, true) != 0) return 0;
    int begun = NetSocket::StartConnect(fd, address->ai_addr, address->ai_addrlen);
    if (begun != 0) return begun > 0 ? 1 : 0;

    // A peer that drops our packets would hold a blocking connect for minutes.
    int maxwait = level(TUNE_NET_MAXWAIT);
    long limit = maxwait ? SecondsToMs(maxwait) : -1;
    int slice = keepAlive ? (keepAlive->PollInterval() >= 1 ? keepAlive->PollInterval() : 500) : -1;
    long start = NetSocket::NowMs();
    for (;;) {
        int timeout = slice;
        if (limit >= 0) {
            long left = limit - (NetSocket::NowMs() - start);
            if (left < 0) left = 0;
            if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        }
        bool readable, writable;
        int rc = NetSocket::Wait(fd, false, true, timeout, &readable, &writable);
        if (rc < 0) return 0;
        if (rc > 0 && writable) return NetSocket::ConnectResult(fd) == 0 ? 1 : 0;
        if (keepAlive && !keepAlive->IsAlive()) {
            if (level(DT_NET) >= 1)
                trace("%s NetTcpEndPoint connect given up\n", NetDirection(listening));
            e->Post(MsgNet::TcpConnectInterrupted);
            return -1;
        }
        if (limit >= 0 && NetSocket::NowMs() - start >= limit) {
            e->Post(MsgNet::MaxWait).Bind("connect").Bind(maxwait);
            return -1;
        }
    }
}

void NetTcpEndPoint::SetSocketOptions(int fd) {
    int size = level(TUNE_NET_TCPSIZE);
    RaiseBuffer(fd, SO_SNDBUF, "SO_SNDBUF", size, "NetTcpEndPoint");
    // Setting SO_RCVBUF by hand turns off the kernel's own receive tuning on Linux, so with
    // autotune the buffer is left alone.
    if (!level(TUNE_NET_AUTOTUNE)) RaiseBuffer(fd, SO_RCVBUF, "SO_RCVBUF", size, "NetTcpEndPoint");
    // TCP_NODELAY stays off: each message leaves in one write before the
    // reply is read, so Nagle's rule never holds data back; measured against
    // the test server, commands were no faster with it (bench/client_bench,
    // TestServerCommand and TestServerConnection).
    SetMoreSocketOptions(fd);
}

// ---------------------------------------------------------------- transport

NetTcpTransport::NetTcpTransport(int fd, bool accepted)
    : socket(fd), keepAlive(nullptr), lastRead(false), accepted(accepted) {
    // SendOrReceive does its waiting in WaitSocket; a blocking read or write would hold up the
    // other direction and escape the time limit and the keep-alive check.
    NetSocket::SetNonBlocking(socket, true);
    ConfigureKeepAlive();
    if (level(DT_NET) >= 1) {
        const StrPtr *local = GetAddress(NetAddrPort);
        const StrPtr *peer = GetPeerAddress(NetAddrPort);
        trace("%s NetTcpTransport %s connected to %s\n", Direction(), local->Text(), peer->Text());
    }
}

NetTcpTransport::~NetTcpTransport() {
    Close();
}

const char *NetTcpTransport::Direction() const {
    return NetDirection(accepted);
}

void NetTcpTransport::ConfigureKeepAlive() {
    bool trace1 = level(DT_NET) >= 1;
    if (level(TUNE_NET_KEEPALIVE_DISABLE)) {
        if (trace1) trace("%s NetTcpTransport: disabling TCP keepalives\n", Direction());
        int off = 0;
        if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off) < 0 && trace1)
            TraceSetsockoptFailure("NetTcpTransport", "SO_KEEPALIVE", off);
        return;
    }
    if (trace1) trace("%s NetTcpTransport: enabling TCP keepalives\n", Direction());
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 && trace1)
        TraceSetsockoptFailure("NetTcpTransport", "SO_KEEPALIVE", on);

    int idle = level(TUNE_NET_KEEPALIVE_IDLE);
    int interval = level(TUNE_NET_KEEPALIVE_INTERVAL);
    // Both zero keeps the system's timings. If just one is positive, as with idle 60 and interval
    // 0, neither is applied and the trace says so.
    if (idle == 0 && interval == 0) return;
    if (idle > 0 && interval > 0) {
        if (trace1)
            trace("%s NetTcpTransport: setting TCP keepalive idle = %d secs, interval = %d secs\n",
                  Direction(), idle, interval);
        int idleMs = SecondsToMs(idle);
        int intervalMs = SecondsToMs(interval);
        int error = NetSocket::SetKeepAliveTimes(socket, idleMs, intervalMs);
        if (error) {
            StrBuf text;
            ErrorState::SystemErrorText(text, error);
            trace("NetTcpTransport keepalive times(idle=%d, interval=%d) failed, error = %s\n",
                  idleMs, intervalMs, text.Text());
        }
        return;
    }
    if (trace1)
        trace(
            "%s NetTcpTransport: not setting TCP keepalive idle = %d secs, interval = %d secs "
            "because both must be positive\n",
            Direction(), idle, interval);
}

// Looks at one byte without taking it. Nothing waiting, an error and the end of the stream all
// give false.
bool NetTcpTransport::PeekFindsData() {
    if (socket < 0) return false;
    char byte;
    return NetSocket::Recv(socket, &byte, 1, true) > 0;
}

int NetTcpTransport::WaitSocket(bool forRead, bool forWrite, int timeoutMs, bool *readable,
                                bool *writable) {
    return NetSocket::Wait(socket, forRead, forWrite, timeoutMs, readable, writable);
}

bool NetTcpTransport::IsAlive() {
    if (socket < 0) return false;
    bool readable, writable;
    int rc = WaitSocket(true, false, 0, &readable, &writable);
    if (rc < 0) return false;
    // A socket with nothing to read counts as alive. A readable one has either data or the end of
    // the stream, and the peek below tells them apart.
    if (!readable) return true;
    char byte;
    return NetSocket::Recv(socket, &byte, 1, true) > 0;
}

// The result points at localAddress, which the next call overwrites; copy the text to keep it.
// Peer addresses have their own buffer, so one of each can be used together.
const StrPtr *NetTcpTransport::GetAddress(int flags) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        localAddress.Assign("unknown");
        return &localAddress;
    }
    NetSocket::AddressText(reinterpret_cast<sockaddr *>(&address), length,
                           (flags & NetAddrPort) != 0, (flags & NetAddrName) != 0, &localAddress);
    return &localAddress;
}

const StrPtr *NetTcpTransport::GetPeerAddress(int flags) {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (socket < 0 || getpeername(socket, reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        if (level(DT_NET) >= 1) {
            StrBuf text;
            // On a closed socket getpeername was not called and the last error would be unrelated,
            // so EBADF is named instead.
            ErrorState::SystemErrorText(text, socket < 0 ? EBADF : NetSocket::LastError());
            trace("Unable to get peer address: %s\n", text.Text());
        }
        peerAddress.Assign("unknown");
        return &peerAddress;
    }
    // getpeername reports the full length even when it had to cut the address, so a larger length
    // means the stored one is incomplete.
    if (length > sizeof address) {
        if (level(DT_NET) >= 1) trace("Unable to get peer address since addrlen > sizeof addr.\n");
        peerAddress.Assign("unknown");
        return &peerAddress;
    }
    NetSocket::AddressText(reinterpret_cast<sockaddr *>(&address), length,
                           (flags & NetAddrPort) != 0, (flags & NetAddrName) != 0, &peerAddress);
    return &peerAddress;
}

// The local port in host byte order; -1 when the socket is closed or is neither IPv4 nor IPv6.
int NetTcpTransport::GetPortNum() {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    return -1;
}

bool NetTcpTransport::IsSockIPv6() {
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) < 0)
        return false;
    return address.ss_family == AF_INET6;
}

int NetTcpTransport::GetSendBuffering() {
    int size = 0;
    socklen_t length = sizeof size;
    if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &length) < 0) size = 4096;
    int lowat = 0;
    length = sizeof lowat;
    // The low-water mark is space that must be free before the socket polls writable, so it is
    // taken off: a buffer of 87040 with a mark of 1 gives 87039. A closed socket gives the plain
    // 4096.
    if (socket >= 0 && getsockopt(socket, SOL_SOCKET, SO_SNDLOWAT, &lowat, &length) == 0)
        size -= lowat;
    return size;
}

int NetTcpTransport::GetRecvBuffering() {
    int size = 0;
    socklen_t length = sizeof size;
    if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length) < 0) size = 4096;
    return size;
}

bool NetTcpTransport::CanWaitForInput() {
    return level(TUNE_NET_AUTOTUNE) == 0;
}

bool NetTcpTransport::GetInfo(StrBuf *out, int) {
    return socket >= 0 && NetSocket::TcpInfoText(socket, out);
}

int NetTcpTransport::PollTimeoutMs(bool, int maxwait) const {
    if (!keepAlive && !maxwait) return -1;
    if (keepAlive && keepAlive->PollInterval() >= 1) return keepAlive->PollInterval();
    return 500;
}

int NetTcpTransport::SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) {
    if (socket < 0) return 0;
    bool room = io.recvPtr < io.recvEnd;
    bool doRead = room && (!recvError->IsSerious() || PeekFindsData());
    bool doWrite = io.sendPtr < io.sendEnd && !sendError->IsSerious();
    int maxwait = level(TUNE_NET_MAXWAIT);
    bool autotune = level(TUNE_NET_AUTOTUNE) != 0;
    if (!doRead && !doWrite) return 0;
    long start = maxwait ? NetSocket::NowMs() : 0;
    bool trace4 = level(DT_NET) >= 4;
    int progress = 0;

    for (;;) {
        int timeout = PollTimeoutMs(doRead, maxwait);
        bool readable = false, writable = false;
        int rc = WaitSocket(doRead, doWrite, timeout, &readable, &writable);
        if (rc < 0) {
            recvError->PostSystemError("select", "socket");
            return 0;
        }
        if (rc == 0 && maxwait && NetSocket::NowMs() - start >= static_cast<long>(maxwait) * 1000) {
            lastRead = false;
            // A write that cannot leave is a send failure, like any other.
            ErrorState *e = doRead ? recvError : sendError;
            e->Post(MsgNet::MaxWait).Bind(doRead ? "receive" : "send").Bind(maxwait);
            return 0;
        }
        // Asked while writing too: a peer that stops reading must not hold
        // an owner that has given up.
        if (keepAlive && !keepAlive->IsAlive()) {
            lastRead = false;
            recvError->Post(MsgNet::TcpInterrupted);
            return 0;
        }
        if (!readable && !writable) continue;

        // With autotune, draining input comes first so the peer's window opens.
        bool deferred = autotune && readable && writable;
        enum { WriteDone, WriteReturn, WriteRetry } outcome = WriteDone;
        auto write = [&]() {
            int n = NetSocket::Send(socket, io.sendPtr, static_cast<int>(io.sendEnd - io.sendPtr));
            if (n > 0) {
                if (trace4) trace("%s NetTcpTransport send %d bytes\n", Direction(), n);
                lastRead = false;
                io.sendPtr += n;
                progress = 1;
                outcome = autotune && !readable ? WriteReturn : WriteDone;
                return;
            }
            int error = NetSocket::LastError();
            if (n == 0 || NetSocket::IsTransient(error)) {
                outcome = progress ? WriteReturn : WriteRetry;
                return;
            }
            sendError->PostNetworkError("write", "socket");
            sendError->Post(MsgNet::TcpSendFailed);
            doWrite = false;
            outcome = WriteDone;
        };

        if (writable && !deferred) {
            write();
            if (outcome == WriteReturn) return 1;
            // Poll said writable yet the send would block: read what is
            // there rather than spin on the write.
            if (outcome == WriteRetry && !readable) continue;
        }
        if (!readable) return progress;

        int n =
            NetSocket::Recv(socket, io.recvPtr, static_cast<int>(io.recvEnd - io.recvPtr), false);
        int error = NetSocket::LastError();
        if (n > 0) {
            if (trace4) trace("%s NetTcpTransport recv %d bytes\n", Direction(), n);
            // After a receive failure, a further read is only worth
            // remembering while input keeps coming.
            lastRead = recvError->IsSerious() ? PeekFindsData() : true;
            io.recvPtr += n;
            progress = 1;
            if (keepAlive) keepAlive->Poke();
            if (deferred) write();
            return progress;
        }
        if (n == 0) return progress;  // the peer closed
        if (deferred) write();
        if (NetSocket::IsTransient(error)) {
            if (progress) return 1;
            continue;
        }
        NetSocket::SetLastError(error);
        recvError->PostNetworkError("read", "socket");
        recvError->Post(MsgNet::TcpReceiveFailed);
        return progress;
    }
}

// Repeats until all bytes have left, since one pass may take only part: if 4096 of 10000 go out,
// the next pass starts at byte 4096. With no receive range set, the passes only write. A return of
// 0 ends the loop, so the caller must check *e.
void NetTcpTransport::Send(const char *data, int length, ErrorState *e) {
    NetIoPtrs io;
    io.sendPtr = const_cast<char *>(data);
    io.sendEnd = io.sendPtr + length;
    while (io.sendPtr < io.sendEnd)
        if (!SendOrReceive(io, e, e)) break;
}

// Makes one successful read at most and may return less than length: 5 bytes waiting for a buffer
// of 100 give 5. 0 means the peer closed or the socket was already closed; -1 means *e holds an
// error.
int NetTcpTransport::Receive(char *data, int length, ErrorState *e) {
    NetIoPtrs io;
    io.recvPtr = data;
    io.recvEnd = data + length;
    SendOrReceive(io, e, e);
    int n = static_cast<int>(io.recvPtr - data);
    if (n > 0) return n;
    return e->IsSerious() ? -1 : 0;
}

void NetTcpTransport::AwaitPeerClose() {
    int maxwait = level(TUNE_NET_MAXWAIT);
    // A maxwait of 5 gives 5000 ms; 0 means unset and takes the fixed limit.
    int limit = maxwait ? SecondsToMs(maxwait) : closeWaitLimitMs;
    bool readable, writable;
    // The first sign of input ends the wait, be it the end of the stream or a stray byte, which is
    // dropped as the connection is closing anyway.
    if (WaitSocket(true, false, limit, &readable, &writable) > 0 && readable) {
        char byte;
        NetSocket::Recv(socket, &byte, 1, false);
    }
}

// May be called again: the socket is set to -1 at the end, so the destructor does nothing after an
// explicit Close.
void NetTcpTransport::Close() {
    if (socket < 0) return;
    // The addresses and the TCP details further down are read through the descriptor, so they must
    // be traced before it is closed.
    if (level(DT_NET) >= 1) {
        StrBuf local(*GetAddress(NetAddrPort));
        const StrPtr *peer = GetPeerAddress(NetAddrPort);
        trace("%s NetTcpTransport %s closing %s\n", Direction(), local.Text(), peer->Text());
        trace("%s NetTcpTransport lastRead=%d\n", Direction(), lastRead ? 1 : 0);
    }
    // After a last read the peer closes first, so the wait state of the
    // connection stays on its side.
    if (lastRead) AwaitPeerClose();
    if (level(DT_NET) >= 2) {
        StrBuf info;
        if (GetInfo(&info, 0)) trace("%s NetTcpTransport tcp info: %s\n", Direction(), info.Text());
    }
    NetSocket::Close(socket);
    socket = -1;
}

void NetTcpTransport::CloseNow() {
    // Without a last read Close does not wait for the peer.
    lastRead = false;
    Close();
}

int NetTcpTransport::Peek(int fd, char *buffer, int size) {
    // Blocking for the moment, so the call waits for the first bytes instead of failing when none
    // have come. The bytes stay in the stream for the next read. Afterwards fd is made
    // non-blocking whatever it was before.
    NetSocket::SetNonBlocking(fd, false);
    int n = NetSocket::Recv(fd, buffer, size, true);
    // Saved first, since switching the mode back may change the last error.
    int error = NetSocket::LastError();
    NetSocket::SetNonBlocking(fd, true);
    if (n < 0 && level(DT_SSL) >= 1) trace("%s Peek error is: %d\n", Direction(), error);
    return n;
}
