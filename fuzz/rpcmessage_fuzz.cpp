// Arbitrary bytes as the byte stream of a connection: frames are read with
// RpcTransport::ReceiveMessage and taken apart with RpcRecvBuffer::Parse.
// The first input byte chooses decompression (bit 0) and how many bytes the
// transport hands over per call (the other bits).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/nettransport.h"
#include "rpc/rpcbuffer.h"
#include "rpc/rpctransport.h"
#include "support/debug.h"
#include "support/error.h"
#include "tests/net/memorytransport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define ORVEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORVEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef ORVEL_POISON
#define ORVEL_POISON(p, n) ((void)(p), (void)(n))
#define ORVEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

class BytesTransport : public MemoryTransport {
public:
    BytesTransport(const uint8_t *data, size_t size, int chunk)
        : p(reinterpret_cast<const char *>(data)), end(p + size), chunk(chunk) {}

    bool IsAlive() override { return p < end; }
    void Send(const char *, int, ErrorState *) override {}
    int Receive(char *, int, ErrorState *) override { return 0; }

    int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) override {
        int moved = 0;
        if (io.sendPtr < io.sendEnd && !sendError->IsSerious()) {
            io.sendPtr = io.sendEnd;  // output goes nowhere
            moved = 1;
        }
        if (io.recvPtr < io.recvEnd && !recvError->IsSerious() && p < end) {
            long n = io.recvEnd - io.recvPtr;
            if (n > chunk) n = chunk;
            if (n > end - p) n = end - p;
            memcpy(io.recvPtr, p, static_cast<size_t>(n));
            io.recvPtr += n;
            p += n;
            moved = 1;
        }
        return moved;
    }

private:
    const char *p;
    const char *end;
    int chunk;
    StrPtr address{"unknown"};
};

bool Inside(const StrPtr &v, const StrBuf &message) {
    const char *start = message.Text();
    const char *stop = start + message.Length();
    return v.Length() >= 0 && v.Text() >= start && v.Text() + v.Length() <= stop;
}

void Check(bool ok) {
    if (!ok) {
        fprintf(stderr, "a parsed view lies outside its message\n");
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        // Small buffers reach the direct-read path with small inputs.
        debug::setList(StrPtr("net.rcvbufsize=4096,net.bufsize=512"));
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    int chunk = (data[0] >> 1) + 1;
    RpcTransport rpc(new BytesTransport(data + 1, size - 1, chunk));
    ErrorState re, se;
    if (data[0] & 1) rpc.StartReceiveCompression(&re);

    RpcRecvBuffer in;
    for (int i = 0; i < 64 && !re.IsSerious(); ++i) {
        in.Clear();
        StrBuf *message = in.GetBuffer();
        if (rpc.ReceiveMessage(message, &re, &se) != 1) break;
        // Parse must stay within the counted bytes: poison the rest.
        char *slack = message->Text() + message->Length();
        size_t slackSize = message->Capacity() - static_cast<size_t>(message->Length());
        ORVEL_POISON(slack, slackSize);
        ErrorState pe;
        in.Parse(&pe);
        ORVEL_UNPOISON(slack, slackSize);
        StrPtr name, value;
        for (int j = 0; in.GetVars()->EntryAt(j, name, value); ++j)
            Check(Inside(name, *message) && Inside(value, *message));
        for (int j = 0; j < in.GetArgc(); ++j) Check(Inside(*in.GetArg(j), *message));
        // A reply travels back through the same buffer.
        RpcSendBuffer reply;
        reply.AppendVar("func", "release2");
        rpc.SendMessage(&reply, &re, &se);
    }
    return 0;
}
