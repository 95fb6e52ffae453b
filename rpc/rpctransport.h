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
// A receiver also refuses bodies above its receive limit (MaxBody unless a
// front end sets a lower one), and a body it cannot get the memory for; every
// receive failure marks the stream broken (NetBuffer::MarkBroken), so the
// connection then closes at once.
//
// Threads: one connection, one thread at a time. The process-wide default
// limit is set once, before connections are made.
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
    explicit RpcTransport(NetTransport *transport);

    // The largest body this connection accepts (MinBody .. MaxBody; other
    // values are clamped). A larger one records "RpcTransport: partner sent a
    // message of %size% bytes, more than the limit of %limit% bytes."
    void SetReceiveLimit(uint32_t limit);
    uint32_t ReceiveLimit() const { return receiveLimit; }
    // The limit of connections made from now on (MaxBody at start). Front
    // ends that never receive anything near MaxBody set a lower one.
    static void SetDefaultReceiveLimit(uint32_t limit);
    static uint32_t DefaultReceiveLimit();

    // Frames and writes one body. A body too big to send records "Rpc buffer
    // too big to send!" in *sendError and writes nothing.
    void SendMessage(const RpcSendBuffer *buffer, ErrorState *recvError, ErrorState *sendError);
    // Reads one frame and appends its body to *message: 1 when a whole body
    // arrived, 0 when the stream ended or failed before a header (nothing
    // recorded here), -1 on a bad, partial or refused frame (recorded in
    // *recvError). Running out of memory for the body is such a failure, not
    // an abort.
    int ReceiveMessage(StrBuf *message, ErrorState *recvError, ErrorState *sendError);

    // The header of a body of length bytes; false when it is too big to send.
    static bool MakeHeader(int64_t length, char header[HeaderSize]);
    // The body length a header announces; false when the check byte is wrong
    // or the length is outside MinBody .. MaxBody.
    static bool ReadHeader(const char header[HeaderSize], uint32_t *length);

private:
    static uint32_t Clamp(uint32_t limit);
    void TraceBody(const char *direction, const char *body, int length);

    uint32_t receiveLimit;
};

#endif  // ORVEL_RPC_RPCTRANSPORT_H
