// Plain TCP: the endpoint that resolves and connects, and the transport that
// moves bytes over the connected, non-blocking socket.
//
// A connection tries at most one address per family: the first of the
// preferred family in the lookup's order, then the first of the other family
// when the address allows it. Connecting never blocks: the endpoint's
// keep-alive is asked as it waits, and net.maxwait bounds the wait; either
// ends the attempt and the connection. The transport's SendOrReceive writes and reads
// in one call, waits with net.maxwait as its limit, and after a last read its
// Close lets the peer close first.
//
// Threads: an endpoint and its transport belong to one connection, used by one
// thread at a time.
#ifndef ORVEL_NET_NETTCP_H
#define ORVEL_NET_NETTCP_H

#include "net/netendpoint.h"
#include "net/netportparser.h"
#include "net/nettransport.h"
#include "support/strbuf.h"

struct addrinfo;
class ErrorState;

class NetTcpEndPoint : public NetEndPoint {
public:
    // Brings up the socket library; a failure is recorded in *e.
    explicit NetTcpEndPoint(ErrorState *e);
    ~NetTcpEndPoint() override;

    // A NetTcpTransport, or null with "TCP connect to %host% failed." recorded
    // after the cause.
    NetTransport *Connect(ErrorState *e) override;
    int GetSocket() override { return socket; }

    // Called after the standard socket options are set, before connecting.
    virtual void SetMoreSocketOptions(int fd);

    // Name lookup for the connect role. On success *result holds the list
    // (release with freeaddrinfo); on failure it is null and *e holds the
    // reason.
    bool GetAddrInfo(addrinfo **result, ErrorState *e);

protected:
    // Resolves the address and connects a socket to it (at most one attempt
    // per family); the socket, or -1 with *e set. Errors of a failed first
    // attempt are dropped when the second succeeds.
    int OpenConnectSocket(ErrorState *e);

private:
    enum { AnyFamily = 0 };

    int TryAddress(addrinfo *list, int family, bool alternate, ErrorState *e);
    // Connects fd to address without waiting past the keep-alive or
    // net.maxwait: 1 connected; 0 refused or failed (errno tells why); -1
    // given up, with the reason recorded.
    int ConnectSocket(int fd, const addrinfo *address, ErrorState *e);
    void SetSocketOptions(int fd);
    // "[host]:port" for traces.
    void LookupText(StrBuf *out) const;
    void TraceLookup(const StrBuf &text, int family, int flags, const char *suffix) const;

    bool started;
    int socket;
    bool listening;
    // The wait for a connection was given up: no further address is tried.
    bool gaveUp;
};

class NetTcpTransport : public NetTransport {
public:
    // Takes ownership of a connected socket and makes it non-blocking.
    NetTcpTransport(int socket, bool accepted);
    ~NetTcpTransport() override;

    void SetPortParser(const NetPortParser &parser) { portParser = parser; }
    const NetPortParser &GetPortParser() const { return portParser; }

    // False once the peer has closed (or the socket failed).
    bool IsAlive() override;

    const StrPtr *GetAddress(int flags) override;
    const StrPtr *GetPeerAddress(int flags) override;
    int GetPortNum() override;
    bool IsSockIPv6() override;
    bool IsAccepted() override { return accepted; }

    void Send(const char *data, int length, ErrorState *e) override;
    int Receive(char *data, int length, ErrorState *e) override;
    void Close() override;
    void CloseNow() override;
    void SetKeepAlive(KeepAlive *k) override { keepAlive = k; }
    int GetSendBuffering() override;
    int GetRecvBuffering() override;

    int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) override;
    bool CanWaitForInput() override;
    bool GetInfo(StrBuf *out, int flags) override;
    int GetSocket() override { return socket; }
    int Peek(int fd, char *buffer, int size) override;

protected:
    // Waits for the asked-for directions; timeoutMs < 0 waits without limit.
    // 1 ready, 0 timed out, -1 failed.
    int WaitSocket(bool forRead, bool forWrite, int timeoutMs, bool *readable, bool *writable);
    // How long one wait on the socket may last: forever (-1) unless a
    // keep-alive must be asked (in either direction) or a maximum wait is set.
    int PollTimeoutMs(bool forRead, int maxwait) const;
    // Waits (at most net.maxwait seconds when set) until the peer has sent its
    // end of stream or a byte, and reads that byte, so that it closes first.
    void AwaitPeerClose();
    const char *Direction() const;
    // A one-byte peek finds data.
    bool PeekFindsData();

    int socket;
    KeepAlive *keepAlive;
    bool lastRead;
    bool accepted;
    StrBuf localAddress;
    StrBuf peerAddress;
    NetPortParser portParser;

private:
    void ConfigureKeepAlive();
};

#endif  // ORVEL_NET_NETTCP_H
