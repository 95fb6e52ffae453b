/*
 * Default bodies for transports with no handshake work or statistics.
 */
#include "net/nettransport.h"

KeepAlive::~KeepAlive() = default;

NetTransport::~NetTransport() = default;

void NetTransport::DoHandshake(ErrorState *) {}

bool NetTransport::GetInfo(StrBuf *, int) {
    return false;
}
