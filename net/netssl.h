// TLS over TCP for the "ssl" address prefixes. The endpoint connects like the
// TCP one and wraps the socket in a NetSslTransport, which runs the client
// handshake over the non-blocking socket within ssl.client.timeout (or a
// smaller net.maxwait), takes the server key fingerprint for the trust check,
// and moves data with one TLS read or write per SendOrReceive, a read first
// whenever one is possible. The client presents no certificate and keeps the
// library's default cipher suites; TLS versions come from
// ssl.tls.version.min and ssl.tls.version.max (10 to 12 for TLS 1.0 to 1.2).
//
// Threads: the client context is made once per process under a lock and
// shared (OpenSSL locks it internally); an endpoint and its transport are
// used by one thread at a time.
#ifndef ORVEL_NET_NETSSL_H
#define ORVEL_NET_NETSSL_H

#include "net/netsslcredentials.h"
#include "net/nettcp.h"

class ErrorState;
class StrBuf;
struct ssl_st;

class NetSslEndPoint : public NetTcpEndPoint {
public:
    explicit NetSslEndPoint(ErrorState *e) : NetTcpEndPoint(e) {}

    // A NetSslTransport on the connected socket, with the library set up (an
    // error of that set-up is left in *e with the transport returned); null
    // when the connection failed.
    NetTransport *Connect(ErrorState *e) override;
};

class NetSslTransport : public NetTcpTransport {
public:
    NetSslTransport(int socket, bool accepted) : NetTcpTransport(socket, accepted) {}
    ~NetSslTransport() override;

    // Process-wide set-up of the library and the client context; once.
    static void SslClientInit(ErrorState *e);

    // The client handshake; nothing when it has run. A failure is recorded
    // in *e ("SSL connect to %host% failed ..." when nothing more precise).
    void DoHandshake(ErrorState *e) override;
    void Close() override;
    StrPtr ProtectionText() override { return StrPtr("encrypted"); }
    StrPtr ServerKeyFingerprint() override { return credentials.GetFingerprint(); }
    int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) override;

    // The negotiated protocol ("TLSv1.2"), empty before the handshake.
    StrPtr ProtocolVersion();

private:
    bool Handshake(ErrorState *e);
    void HandshakeFailed(ErrorState *e);
    void PostConnectFailed(const StrPtr &error, ErrorState *e);
    // Waits up to limitMs for one byte or the end of the stream from the
    // peer: 1 read a byte, 0 end of stream, -1 nothing came.
    int AwaitPeerByte(int limitMs);
    int CloseWaitMs();
    void DescribeSyscallError(const char *call, int n, StrBuf &text);

    ssl_st *ssl = nullptr;
    bool handshakeFailed = false;
    NetSslCredentials credentials;
};

#endif  // ORVEL_NET_NETSSL_H
