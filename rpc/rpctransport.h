// Framing of RPC messages on the byte stream.
//
// Each body travels behind a five-byte header: a check byte (the exclusive-or
// of the next four) and the body length, little-endian. Bodies of 11 to
// 0x1FFFFFFE bytes are accepted; a sender refuses 0x1FFFFFFF or more.
// RpcTransport is a NetBuffer with this framing added: every read may also
// write pending output and the other way round, so both the connection's
// receive and send errors are passed down.
//
// Traces: the NetBuffer data traces (net level 5) of frames show the values
// of secret variables as '*'.
//
// Threads: one connection, one thread at a time.
#ifndef ORVEL_RPC_RPCTRANSPORT_H
#define ORVEL_RPC_RPCTRANSPORT_H

#include <cstdint>

#include "net/netbuffer.h"

class ErrorState;
class RpcSendBuffer;
class StrBuf;

class RpcTransport : public NetBuffer {
public:
    enum : uint32_t {
        MinBody = 11,          // the smallest body: "func" with a one-byte value
        MaxBody = 0x1FFFFFFE,  // the largest body a receiver accepts
        HeaderSize = 5,
    };

    // Takes ownership of transport.
    explicit RpcTransport(NetTransport *transport) : NetBuffer(transport) {}

    // Frames and writes one body. A body too big to send records "Rpc buffer
    // too big to send!" in *sendError and writes nothing.
    void SendMessage(const RpcSendBuffer *buffer, ErrorState *recvError, ErrorState *sendError);
    // Reads one frame and appends its body to *message: 1 when a whole body
    // arrived, 0 when the stream ended or failed before a header (nothing
    // recorded here), -1 on a bad or partial frame (recorded in *recvError).
    int ReceiveMessage(StrBuf *message, ErrorState *recvError, ErrorState *sendError);

    // The header of a body of length bytes; false when it is too big to send.
    static bool MakeHeader(int64_t length, char header[HeaderSize]);
    // The body length a header announces; false when the check byte is wrong
    // or the length is outside MinBody .. MaxBody.
    static bool ReadHeader(const char header[HeaderSize], uint32_t *length);

private:
    void TraceBody(const char *direction, const char *body, int length);
};

#endif  // ORVEL_RPC_RPCTRANSPORT_H
