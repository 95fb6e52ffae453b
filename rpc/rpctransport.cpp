#include "rpc/rpctransport.h"

#include <atomic>

#include "rpc/rpcbuffer.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

namespace {

// A header alone never reserves more than this; the body buffer then grows
// with what actually arrives.
const int firstChunk = 1 << 20;

std::atomic<uint32_t> defaultReceiveLimit{RpcTransport::MaxBody};

}  // namespace

RpcTransport::RpcTransport(NetTransport *transport)
    : NetBuffer(transport), receiveLimit(DefaultReceiveLimit()) {}

uint32_t RpcTransport::Clamp(uint32_t limit) {
    if (limit < MinBody) return MinBody;
    return limit > MaxBody ? static_cast<uint32_t>(MaxBody) : limit;
}

void RpcTransport::SetReceiveLimit(uint32_t limit) {
    receiveLimit = Clamp(limit);
}

void RpcTransport::SetDefaultReceiveLimit(uint32_t limit) {
    // Relaxed order is enough because the limit is a lone number that publishes no other data.
    defaultReceiveLimit.store(Clamp(limit), std::memory_order_relaxed);
}

uint32_t RpcTransport::DefaultReceiveLimit() {
    return defaultReceiveLimit.load(std::memory_order_relaxed);
}

bool RpcTransport::MakeHeader(int64_t length, char header[HeaderSize]) {
    // This test has to come before the cast, which would turn a length of 0x100000014 into 20.
    if (length < 0 || length > MaxBody) return false;
    uint32_t n = static_cast<uint32_t>(length);
    header[1] = static_cast<char>(n & 0xff);
    header[2] = static_cast<char>((n >> 8) & 0xff);
    header[3] = static_cast<char>((n >> 16) & 0xff);
    header[4] = static_cast<char>((n >> 24) & 0xff);
    // A length of 300 is 2c 01 00 00, so its check byte is 2d.
    header[0] = static_cast<char>(header[1] ^ header[2] ^ header[3] ^ header[4]);
    return true;
}

bool RpcTransport::ReadHeader(const char header[HeaderSize], uint32_t *length) {
    if (header[0] != static_cast<char>(header[1] ^ header[2] ^ header[3] ^ header[4])) return false;
    // Where char is signed, bytes from 0x80 up would otherwise sign-extend into the higher length
    // bytes.
    const unsigned char *u = reinterpret_cast<const unsigned char *>(header);
    uint32_t n = static_cast<uint32_t>(u[1]) | (static_cast<uint32_t>(u[2]) << 8) |
                 (static_cast<uint32_t>(u[3]) << 16) | (static_cast<uint32_t>(u[4]) << 24);
    *length = n;
    // Five zero bytes pass the check byte test, so it is the lower bound that refuses them.
    return n >= MinBody && n <= MaxBody;
}

void RpcTransport::TraceBody(const char *direction, const char *body, int length) {
    if (debug::level(DT_NET) < 5) return;
    StrBuf masked;
    RpcMaskSecrets(StrPtr(body, length), &masked);
    TraceData(direction, masked.Text(), masked.Length());
}

void RpcTransport::SendMessage(const RpcSendBuffer *buffer, ErrorState *recvError,
                               ErrorState *sendError) {
    // Header and body leave together, never split by another thread's flush.
    InUse busy(this);
    char header[HeaderSize];
    if (!MakeHeader(buffer->Length(), header)) {
        sendError->Post(MsgRpc::BufferTooBig);
        return;
    }
    TraceData("snd", header, HeaderSize);
    SendUntraced(header, HeaderSize, recvError, sendError);
    if (sendError->IsSerious()) return;
    TraceBody("snd", buffer->Data(), buffer->Length());
    SendUntraced(buffer->Data(), buffer->Length(), recvError, sendError);
}

int RpcTransport::ReceiveMessage(StrBuf *message, ErrorState *recvError, ErrorState *sendError) {
    char header[HeaderSize];
    if (!ReceiveUntraced(header, HeaderSize, recvError, sendError)) return 0;
    TraceData("rcv", header, HeaderSize);
    uint32_t length;
    if (!ReadHeader(header, &length)) {
        recvError->Post(MsgRpc::BadPartner);
        MarkBroken();
        return -1;
    }
    if (length > receiveLimit) {
        recvError->Post(MsgRpc::MessageOverLimit).Bind(length).Bind(receiveLimit);
        MarkBroken();
        return -1;
    }

    int base = message->Length();
    int total = static_cast<int>(length);
    int got = 0;
    while (got < total) {
        // The buffer doubles with what has arrived, so a header alone cannot
        // make us reserve much.
        int chunk = got < firstChunk ? firstChunk : got;
        // A 5 MiB body is read as chunks of 1, 1, 2 and 1 MiB.
        if (chunk > total - got) chunk = total - got;
        // Summed in 64 bits so that a large base cannot wrap the total past the check; the extra
        // byte is for the terminator.
        uint64_t need = static_cast<uint64_t>(base) + got + chunk + 1;
        if (need > 0xFFFFFFFFu || !message->TryReserve(static_cast<unsigned>(need))) {
            message->SetLength(base + got);
            recvError->Post(MsgRpc::MessageNoMemory).Bind(length);
            MarkBroken();
            return -1;
        }
        char *into = message->Claim(chunk);
        if (!ReceiveUntraced(into, chunk, recvError, sendError)) {
            // The failed chunk may be partly filled, so only the chunks before it are kept.
            message->SetLength(base + got);
            recvError->Post(MsgRpc::PartialRead);
            MarkBroken();
            return -1;
        }
        got += chunk;
    }
    message->Seal();
    TraceBody("rcv", message->Text() + base, total);
    return 1;
}
