/*
 * Picks one of three endpoint classes from the parsed address prefix and answers the base class's
 * address and host queries from the parser copied into the endpoint.
 */
#include "net/netendpoint.h"

#include "net/netsocket.h"
#include "net/netssl.h"
#include "net/netstdio.h"
#include "net/nettcp.h"
#include "support/error.h"
#include "support/msgs.h"

NetEndPoint::~NetEndPoint() = default;

const StrPtr *NetEndPoint::GetAddress(int) {
    return &portParser.HostPort();
}

const StrPtr *NetEndPoint::GetHost() {
    return &portParser.Host();
}

const StrPtr *NetEndPoint::GetPrintableHost() {
    return &portParser.Host();
}

const char *NetDirection(bool listening) {
    return listening ? "-> " : "<- ";
}

NetEndPoint *NetEndPoint::Create(const char *address, ErrorState *e) {
    NetPortParser parsed(address);
    NetEndPoint *endpoint = nullptr;
    if (parsed.IsJsh() || parsed.IsRsh()) {
        endpoint = new NetStdioEndPoint(e);
    } else if (parsed.IsSsl()) {
        endpoint = new NetSslEndPoint(e);
    } else {
        endpoint = new NetTcpEndPoint(e);
    }
    // The constructors report failure only through e, so the half-made endpoint is deleted here.
    // The address is stored afterwards, so a constructor cannot read it.
    if (e->IsSerious()) {
        delete endpoint;
        return nullptr;
    }
    endpoint->SetPortParser(parsed);
    return endpoint;
}

bool NetEndPoint::StartNetwork(ErrorState *e) {
    int code = NetSocket::Startup();
    if (code == 0) return true;
    // Startup returns its error number, while PostNetworkError names the last socket error, so the
    // number is put there first.
    NetSocket::SetLastError(code);
    e->PostNetworkError("Network initialization failure", NumText(code));
    return false;
}
