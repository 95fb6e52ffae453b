// Endpoints: a parsed server address that can be turned into a connection.
//
// NetEndPoint::Create picks the endpoint class from the address prefix: the
// pipes of a started command for "jsh"/"rsh", TLS over TCP for the "ssl"
// prefixes, plain TCP otherwise. Connect returns a transport owned by the
// caller. This program only connects; it never listens.
//
// Threads: an endpoint is used by one thread at a time.
#ifndef ORVEL_NET_NETENDPOINT_H
#define ORVEL_NET_NETENDPOINT_H

#include "net/netportparser.h"
#include "support/strbuf.h"

class ErrorState;
class KeepAlive;
class NetTransport;

class NetEndPoint {
public:
    // Parses address and creates the matching endpoint; null (with *e set)
    // when the transport cannot be used.
    static NetEndPoint *Create(const char *address, ErrorState *e);

    // Expiration of the endpoint's own certificate; empty for clients.
    virtual StrPtr GetExpiration() { return StrPtr(); }
    virtual ~NetEndPoint();
    // The endpoint's own address text.
    virtual const StrPtr *GetAddress(int flags);
    // The host as given, and as shown to users.
    virtual const StrPtr *GetHost();
    virtual const StrPtr *GetPrintableHost();
    // Fingerprint of the endpoint's own certificate; empty for clients.
    virtual StrPtr GetFingerprint() { return StrPtr(); }
    virtual bool IsListening() { return false; }
    // A connected transport, or null with the failure recorded in *e.
    virtual NetTransport *Connect(ErrorState *e) = 0;
    // Whether the endpoint serves a single connection only.
    virtual bool IsSingle() { return false; }
    virtual int GetSocket() { return -1; }

    const NetPortParser &GetPortParser() const { return portParser; }
    void SetPortParser(const NetPortParser &parser) { portParser = parser; }
    // Asked while a connection opens, as a transport asks it while it waits:
    // false gives the connection up. Not owned; none by default.
    void SetKeepAlive(KeepAlive *k) { keepAlive = k; }

protected:
    NetEndPoint() = default;
    // Starts the socket layer for this endpoint (paired with
    // NetSocket::Cleanup); false with the failure posted to *e.
    static bool StartNetwork(ErrorState *e);

    NetPortParser portParser;
    KeepAlive *keepAlive = nullptr;
};

// Direction marker of the trace lines: "<- " for connecting endpoints and the
// transports they make, "-> " for listening ones.
const char *NetDirection(bool listening);

#endif  // ORVEL_NET_NETENDPOINT_H
