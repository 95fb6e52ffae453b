/*
 * Moves bytes between callers and an owned transport, with an optional zlib stream for each
 * direction. Written bytes are copied or deflated to io.sendEnd and leave from io.sendPtr;
 * received bytes arrive at io.recvPtr and are copied or inflated from readPtr. SendHeld, FlushHeld
 * and ReceiveHeld are the loops that do this, and they reach the transport through Transfer.
 * Public reads, writes and flushes take the recursive lock first, while the Held variants rely on
 * a caller that has it. Large transfers point io at the caller's memory for one call, after which
 * it must point into the buffers again.
 */
#include "net/netbuffer.h"

#include <zlib.h>

#include <string.h>

#include <cstring>
#include <utility>

#include "net/netsocket.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

using debug::level;
using debug::trace;

namespace {

int Span(const char *from, const char *to) {
    return static_cast<int>(to - from);
}

// Lets a waiting transport go on until a fixed time and no longer.
class Deadline : public KeepAlive {
public:
    // The end is fixed once, so all waits of one flush share a single limit: with limitMs 200 and
    // the clock at 1000, IsAlive turns false at 1200.
    explicit Deadline(int limitMs) : end(NetSocket::NowMs() + limitMs) {}
    bool IsAlive() override { return NetSocket::NowMs() < end; }
    // Stays between 1 and 50 ms so that the end is noticed soon: 120 ms left gives 50, 30 left
    // gives 30, and a time already past gives 1.
    int PollInterval() override {
        long left = end - NetSocket::NowMs();
        return left < 1 ? 1 : left < 50 ? static_cast<int>(left) : 50;
    }

private:
    long end;
};

}  // namespace

NetBuffer::NetBuffer(NetTransport *t)
    : transport(t),
      keepAlive(nullptr),
      readPtr(nullptr),
      compressPending(false),
      inflatePending(false),
      inputEnded(false),
      broken(false),
      inflater(nullptr),
      deflater(nullptr) {
    // The pointers set below refer into the memory that Resize allocates, so the sizes have to be
    // settled first.
    Resize(sendBuf, level(TUNE_NET_BUFSIZE), &sendUsed);
    Resize(recvBuf, level(TUNE_NET_RCVBUFSIZE), &recvUsed);
    io.sendPtr = io.sendEnd = SendStart();
    readPtr = io.recvPtr = RecvStart();
    // The whole receive buffer is open from the start, so that a large first
    // write already drains what the peer sends meanwhile.
    io.recvEnd = RecvLimit();
}

NetBuffer::~NetBuffer() {
    if (inflater) {
        inflateEnd(inflater);
        delete inflater;
    }
    if (deflater) {
        deflateEnd(deflater);
        delete deflater;
    }
    delete transport;
    // Only what was written: wiping a whole megabyte-sized buffer would
    // fault in pages that never held a byte.
    explicit_bzero(sendBuf.Text(), static_cast<size_t>(sendUsed));
    explicit_bzero(recvBuf.Text(), static_cast<size_t>(recvUsed));
}

void NetBuffer::Resize(StrBuf &buffer, int size, int *used) {
    // A buffer gets at least one byte and never shrinks. Growing moves the memory, so callers save
    // their pointers as offsets and rebuild them afterwards.
    if (size < 1) size = 1;
    if (size <= buffer.Length()) return;
    // A fresh buffer is allocated exactly; growing in place would add half.
    StrBuf bigger;
    // The used mark covers everything ever written, so live bytes are copied wherever they lie and
    // keep their offsets. The old block is wiped now because it is out of reach after the move.
    memcpy(bigger.Claim(size), buffer.Text(), static_cast<size_t>(*used));
    explicit_bzero(buffer.Text(), static_cast<size_t>(*used));
    buffer = std::move(bigger);
}

void NetBuffer::NoteSendUse() {
    // A high-water mark: io.sendEnd returns to the start after a send, but bytes once written
    // further up still need copying and wiping. Call this after each write to the buffer, before a
    // compaction can lower io.sendEnd.
    int end = Span(SendStart(), io.sendEnd);
    if (end > sendUsed) sendUsed = end;
}

void NetBuffer::NoteRecvUse() {
    // A large read lands in the caller's memory, not in ours.
    if (io.recvPtr < RecvStart() || io.recvPtr > RecvLimit()) return;
    int end = Span(RecvStart(), io.recvPtr);
    if (end > recvUsed) recvUsed = end;
}

void NetBuffer::SetBufferSizes(int recvSize, int sendSize) {
    InUse busy(this);
    if (recvSize > recvBuf.Length()) {
        int read = Span(RecvStart(), readPtr);
        int received = Span(RecvStart(), io.recvPtr);
        // A window that reached the old limit must reach the new one, or the added space would
        // stay closed to the next receive. Growing from 4096 to 8192 with 100 bytes read and 300
        // received keeps those two offsets and moves io.recvEnd to 8192.
        bool open = io.recvEnd == RecvLimit();
        int end = Span(RecvStart(), io.recvEnd);
        Resize(recvBuf, recvSize, &recvUsed);
        readPtr = RecvStart() + read;
        io.recvPtr = RecvStart() + received;
        io.recvEnd = open ? RecvLimit() : RecvStart() + end;
    }
    if (sendSize > sendBuf.Length()) {
        int start = Span(SendStart(), io.sendPtr);
        int end = Span(SendStart(), io.sendEnd);
        Resize(sendBuf, sendSize, &sendUsed);
        io.sendPtr = SendStart() + start;
        io.sendEnd = SendStart() + end;
    }
}

bool NetBuffer::HasBufferedInput() const {
    InUse busy(this);
    // Bytes after the end of a compressed stream are never handed out.
    return !inputEnded && (readPtr < io.recvPtr || inflatePending);
}

void NetBuffer::TraceData(const char *direction, const char *data, int length) {
    if (level(DT_NET) < 5) return;
    trace("NetBuffer %s %d: ", direction, length);
    debug::traceBytes(data, length);
}

// ---------------------------------------------------------------- compaction

int NetBuffer::Transfer(ErrorState *sendError, ErrorState *recvError) {
    // The transport advances the io pointers itself, so the starting positions are kept to measure
    // what it took and delivered. Input that lands directly in the caller's memory counts in
    // receivedBytes too.
    char *from = io.sendPtr;
    const char *arrivedFrom = io.recvPtr;
    int moved = transport->SendOrReceive(io, sendError, recvError);
    if (io.recvPtr > arrivedFrom) receivedBytes += io.recvPtr - arrivedFrom;
    NoteRecvUse();
    // Only our own buffer: a large write sends from the caller's memory.
    if (from >= SendStart() && from < SendLimit() && io.sendPtr > from)
        explicit_bzero(from, static_cast<size_t>(Span(from, io.sendPtr)));
    return moved;
}

void NetBuffer::DropPendingOutput() {
    if (io.sendPtr < io.sendEnd && io.sendPtr >= SendStart() && io.sendEnd <= SendLimit())
        explicit_bzero(io.sendPtr, static_cast<size_t>(Span(io.sendPtr, io.sendEnd)));
    io.sendPtr = io.sendEnd = SendStart();
    // Output still held inside deflate is abandoned: once the stream is broken, no later write or
    // flush asks for it.
    compressPending = false;
}

void NetBuffer::MarkBroken() {
    InUse busy(this);
    // Nothing resets this flag, so reads and writes stay off for the rest of the connection.
    // Unread input is dropped as well, or HasBufferedInput would go on reporting it.
    broken = true;
    DropPendingOutput();
    readPtr = io.recvPtr = RecvStart();
    io.recvEnd = RecvLimit();
    inflatePending = false;
}

void NetBuffer::CompactSend() {
    // Pending bytes move only when the end has hit the limit, as until then there is room behind
    // them. In a 100-byte buffer with bytes 70 to 100 pending, those 30 move to the front, 30 to
    // 100 is wiped and 70 bytes become free.
    if (io.sendPtr == io.sendEnd) {
        io.sendPtr = io.sendEnd = SendStart();
    } else if (io.sendEnd == SendLimit() && io.sendPtr != SendStart()) {
        int pending = Span(io.sendPtr, io.sendEnd);
        char *oldEnd = io.sendEnd;
        memmove(SendStart(), io.sendPtr, static_cast<size_t>(pending));
        io.sendPtr = SendStart();
        io.sendEnd = SendStart() + pending;
        // The moved bytes' old copies beyond the new end.
        explicit_bzero(io.sendEnd, static_cast<size_t>(Span(io.sendEnd, oldEnd)));
    }
}

void NetBuffer::CompactRecv() {
    // An emptied buffer is simply rewound. Unread bytes are moved only when the window is full,
    // since a move while space remains would cost a copy for nothing.
    if (readPtr <= RecvStart()) return;
    if (readPtr == io.recvPtr) {
        readPtr = io.recvPtr = RecvStart();
    } else if (io.recvPtr == io.recvEnd) {
        int unread = Span(readPtr, io.recvPtr);
        memmove(RecvStart(), readPtr, static_cast<size_t>(unread));
        readPtr = RecvStart();
        io.recvPtr = RecvStart() + unread;
    }
}

void NetBuffer::MakeReceiveRoom() {
    InUse busy(this);
    MakeReceiveRoomHeld();
}

void NetBuffer::MakeReceiveRoomHeld() {
    // Growth is considered only when unread data starts at the front, because consumed space can
    // be reclaimed without new memory. That is also why only io.recvPtr needs an offset across
    // Resize.
    if (readPtr > RecvStart()) {
        CompactRecv();
        return;
    }
    if (!level(TUNE_NET_AUTOTUNE)) return;
    if (Span(io.recvPtr, io.recvEnd) > level(TUNE_NET_RCVBUFLOWMARK)) return;
    int64_t size = recvBuf.Length();
    int64_t grow = level(TUNE_NET_RCVBUFSIZE);
    int64_t maxSize = level(TUNE_NET_RCVBUFMAXSIZE);
    // The last step is cut to fit the maximum: with size 100, step 40 and maximum 120 the buffer
    // grows by 20, and at 120 the next call gets 0 and leaves. The 64-bit types keep the sum from
    // overflowing int.
    if (size + grow > maxSize) grow = maxSize - size;
    if (grow < 1) return;
    int received = Span(RecvStart(), io.recvPtr);
    Resize(recvBuf, static_cast<int>(size + grow), &recvUsed);
    readPtr = RecvStart();
    io.recvPtr = RecvStart() + received;
    io.recvEnd = RecvLimit();
    if (level(DT_NET) >= 2) trace("NetBuffer grow to %d\n", recvBuf.Length());
}

// ---------------------------------------------------------------- writing

void NetBuffer::Send(const char *data, int length, ErrorState *recvError, ErrorState *sendError) {
    TraceData("snd", data, length);
    SendUntraced(data, length, recvError, sendError);
}

void NetBuffer::SendUntraced(const char *data, int length, ErrorState *recvError,
                             ErrorState *sendError) {
    InUse busy(this);
    SendHeld(data, length, recvError, sendError);
}

void NetBuffer::SendHeld(const char *data, int length, ErrorState *recvError,
                         ErrorState *sendError) {
    // The threshold never exceeds the buffer size, so a completely filled buffer counts as due and
    // is sent before more is added.
    int limit = sendBuf.Length();
    if (level(TUNE_NET_SENDLIMIT) < limit) limit = level(TUNE_NET_SENDLIMIT);

    while (length > 0) {
        // Nothing written can leave once the send side has failed; waiting
        // on would only read.
        if (sendError->IsSerious() || broken) return;
        int pending = Span(io.sendPtr, io.sendEnd);

        // Earlier output must leave first to keep the byte order, so the direct path needs an
        // empty buffer. With a deflater the caller's bytes cannot go out as they are.
        if (pending == 0 && length >= limit && !deflater) {
            // Large write: straight from the caller's memory.
            io.sendPtr = const_cast<char *>(data);
            io.sendEnd = io.sendPtr + length;
            MakeReceiveRoomHeld();
            int moved = Transfer(sendError, recvError);
            int written = Span(data, io.sendPtr);
            // io must leave the caller's memory before any return, or a later flush would send
            // from memory that may be gone. After a partial send the loop goes on with the rest:
            // 6000 of 10000 bytes taken leaves 4000.
            io.sendPtr = io.sendEnd = SendStart();
            if (!moved) return;
            data += written;
            length -= written;
            continue;
        }

        if (pending >= limit) {
            // A full receive buffer would keep the transfer from draining input while it waits to
            // write, so room is made beforehand.
            MakeReceiveRoomHeld();
            if (!Transfer(sendError, recvError)) return;
            continue;
        }

        CompactSend();
        // There is at least one free byte here: pending is below the buffer size, and CompactSend
        // has moved the bytes down if the end was reached. Each pass can therefore make progress.
        int room = Span(io.sendEnd, SendLimit());
        if (deflater) {
            deflater->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
            deflater->avail_in = static_cast<uInt>(length);
            deflater->next_out = reinterpret_cast<Bytef *>(io.sendEnd);
            deflater->avail_out = static_cast<uInt>(room);
            // Without a flush, deflate may take all the input and add nothing to the buffer;
            // compressPending records that FlushHeld must still fetch it. If the room runs out
            // first, next_in and avail_in show what is left for another pass.
            int rc = deflate(deflater, Z_NO_FLUSH);
            if (rc != Z_OK) {
                sendError->Post(MsgSupp::DeflateFailed);
                return;
            }
            io.sendEnd = reinterpret_cast<char *>(deflater->next_out);
            NoteSendUse();
            data = reinterpret_cast<const char *>(deflater->next_in);
            length = static_cast<int>(deflater->avail_in);
            compressPending = true;
        } else {
            int n = length < room ? length : room;
            memcpy(io.sendEnd, data, static_cast<size_t>(n));
            io.sendEnd += n;
            NoteSendUse();
            data += n;
            length -= n;
        }
    }
}

void NetBuffer::Flush(ErrorState *recvError, ErrorState *sendError) {
    InUse busy(this);
    FlushHeld(recvError, sendError);
}

void NetBuffer::FlushHeld(ErrorState *recvError, ErrorState *sendError) {
    if (level(DT_NET) >= 4) trace("NetBuffer flush\n");
    if (broken) {
        DropPendingOutput();
        return;
    }
    // Output can wait in two places, inside deflate and in the send buffer. Each pass moves bytes
    // from the first to the second and then sends, until both are empty.
    while (compressPending || io.sendPtr < io.sendEnd) {
        if (sendError->IsSerious()) return;
        CompactSend();
        if (compressPending && io.sendEnd < SendLimit()) {
            deflater->next_in = nullptr;
            deflater->avail_in = 0;
            deflater->next_out = reinterpret_cast<Bytef *>(io.sendEnd);
            deflater->avail_out = static_cast<uInt>(Span(io.sendEnd, SendLimit()));
            int rc = deflate(deflater, Z_FULL_FLUSH);
            if (rc == Z_BUF_ERROR) {
                // The previous flush ended exactly at the buffer's end:
                // nothing was left to flush.
                compressPending = false;
            } else if (rc != Z_OK) {
                sendError->Post(MsgSupp::DeflateFailed);
                return;
            } else {
                io.sendEnd = reinterpret_cast<char *>(deflater->next_out);
                NoteSendUse();
                // A filled output area means deflate may hold more, so the call is repeated. With
                // 100 bytes of room each time and 250 to flush, the third call leaves 50 unused
                // and clears the flag.
                compressPending = deflater->avail_out == 0;
            }
        }
        // When the flush yielded nothing, Transfer would have only input to wait for; the loop
        // condition is tested again instead.
        if (io.sendPtr == io.sendEnd) continue;
        CompactRecv();
        if (!Transfer(sendError, recvError)) return;
    }
}

bool NetBuffer::FlushFromOtherThread(int limitMs) {
    // The lock is recursive, so a thread already inside would obtain it again; only a different
    // thread gets false here.
    std::unique_lock<std::recursive_mutex> hold(inUse, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    Deadline limit(limitMs);
    // The deadline is a local object, so the transport must get the owner's keep-alive back before
    // this returns. Input that arrives during the flush stays buffered for the owner.
    transport->SetKeepAlive(&limit);
    ErrorState sendError, recvError;
    Flush(&recvError, &sendError);
    transport->SetKeepAlive(keepAlive);
    return true;
}

// ---------------------------------------------------------------- reading

int NetBuffer::ReceiveExact(char *data, int length, ErrorState *recvError, ErrorState *sendError) {
    int n = ReceiveUntraced(data, length, recvError, sendError);
    if (n) TraceData("rcv", data, n);
    return n;
}

int NetBuffer::ReceiveUntraced(char *data, int length, ErrorState *recvError,
                               ErrorState *sendError) {
    InUse busy(this);
    return ReceiveHeld(data, length, recvError, sendError);
}

int NetBuffer::ReceiveHeld(char *data, int length, ErrorState *recvError, ErrorState *sendError) {
    char *out = data;
    int remaining = length;
    while (remaining > 0) {
        // A read that fails partway returns 0 although some bytes may already be in data; they are
        // consumed and will not be delivered again.
        if (inputEnded || broken) return 0;
        int available = Span(readPtr, io.recvPtr);

        if (inflater && (available > 0 || inflatePending)) {
            inflater->next_in = reinterpret_cast<Bytef *>(readPtr);
            inflater->avail_in = static_cast<uInt>(available);
            inflater->next_out = reinterpret_cast<Bytef *>(out);
            inflater->avail_out = static_cast<uInt>(remaining);
            int rc = inflate(inflater, Z_NO_FLUSH);
            readPtr = reinterpret_cast<char *>(inflater->next_in);
            char *produced = reinterpret_cast<char *>(inflater->next_out);
            remaining -= Span(out, produced);
            out = produced;
            // An exhausted destination may leave output inside inflate that
            // needs no further input (the rest of a long match).
            bool hadPending = inflatePending;
            inflatePending = inflater->avail_out == 0;
            if (rc == Z_OK) continue;
            // The previous read filled its destination exactly and inflate held nothing more. This
            // call left avail_out above zero, so inflatePending is now false and the next pass
            // turns to the transport.
            if (rc == Z_BUF_ERROR && available == 0 && hadPending) continue;
            if (rc == Z_STREAM_END) {
                // A conforming peer never ends its stream; take it as the end
                // of input, after the bytes that completed this read.
                inputEnded = true;
                inflatePending = false;
                // A read completed by the stream's last bytes still succeeds; the next one returns
                // 0 at the top of the loop.
                if (remaining == 0) break;
                return 0;
            }
            recvError->Post(MsgSupp::InflateFailed);
            MarkBroken();
            return 0;
        }

        if (!inflater && available > 0) {
            int n = available < remaining ? available : remaining;
            memcpy(out, readPtr, static_cast<size_t>(n));
            readPtr += n;
            out += n;
            remaining -= n;
            continue;
        }

        if (!inflater && remaining >= recvBuf.Length()) {
            // Large read: straight into the caller's memory.
            io.recvPtr = out;
            // The buffer is empty here, so redirecting io loses nothing. With a 4096-byte buffer
            // and 10000 bytes wanted, two full direct reads leave 1808, which then pass through
            // the buffer.
            io.recvEnd = out + recvBuf.Length();
            int moved = Transfer(sendError, recvError);
            char *arrived = io.recvPtr;
            readPtr = io.recvPtr = RecvStart();
            io.recvEnd = RecvLimit();
            if (!moved) return 0;
            remaining -= Span(out, arrived);
            out = arrived;
            continue;
        }

        if (deflater) {
            // Our compressed output must reach the peer before we wait for
            // its answer.
            FlushHeld(recvError, sendError);
            // The flush may have read input while waiting to write. It must be used first, as
            // resetting the pointers below would lose it.
            if (readPtr < io.recvPtr) continue;
        }
        // Nothing unread remains, so the whole buffer is opened. Without a deflater, pending
        // output leaves in this same Transfer.
        readPtr = io.recvPtr = RecvStart();
        io.recvEnd = RecvLimit();
        if (!Transfer(sendError, recvError)) return 0;
    }
    return length;
}

int NetBuffer::SendOrReceive(NetIoPtrs &window, ErrorState *sendError, ErrorState *recvError) {
    InUse busy(this);
    if (window.sendPtr < window.sendEnd && !sendError->IsSerious()) {
        // The window is taken whole, but its bytes may still sit in the send buffer when this
        // returns 1.
        Send(window.sendPtr, Span(window.sendPtr, window.sendEnd), recvError, sendError);
        if (!sendError->IsSerious()) {
            window.sendPtr = window.sendEnd;
            return 1;
        }
    }
    if (window.recvPtr < window.recvEnd && !recvError->IsSerious()) {
        // The window is filled completely or not advanced at all, because ReceiveExact returns
        // either the full length or 0.
        int n = ReceiveExact(window.recvPtr, Span(window.recvPtr, window.recvEnd), recvError,
                             sendError);
        if (n) {
            window.recvPtr += n;
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- compression

void NetBuffer::StartReceiveCompression(ErrorState *e) {
    InUse busy(this);
    if (inflater) return;
    if (level(DT_NET) >= 4) trace("NetBuffer recv compressing\n");
    z_stream *z = new z_stream;
    // Null allocator fields make zlib use its own allocation functions. The stream is stored in
    // inflater only after a successful init, so the destructor never ends one that was not set up.
    memset(z, 0, sizeof *z);
    if (inflateInit2(z, -MAX_WBITS) != Z_OK) {
        delete z;
        e->Post(MsgSupp::InflateInitFailed);
        return;
    }
    inflater = z;
}

void NetBuffer::StartSendCompression(ErrorState *e) {
    InUse busy(this);
    if (deflater) return;
    if (level(DT_NET) >= 4) trace("NetBuffer send compressing\n");
    z_stream *z = new z_stream;
    memset(z, 0, sizeof *z);
    // Plain bytes already in the send buffer stay as they are and leave ahead of the deflated
    // ones. The negative window size selects raw deflate, which the reading side must match.
    if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        delete z;
        e->Post(MsgSupp::DeflateInitFailed);
        return;
    }
    deflater = z;
}

// ---------------------------------------------------------------- transport slots

bool NetBuffer::IsAlive() {
    InUse busy(this);
    if (transport->IsAlive()) return true;
    // Unread input is discarded with a dead transport, so HasBufferedInput reports none from then
    // on.
    readPtr = io.recvPtr;
    inflatePending = false;
    return false;
}

void NetBuffer::DoHandshake(ErrorState *e) {
    InUse busy(this);
    transport->DoHandshake(e);
}

bool NetBuffer::IsSocketBased() {
    return transport->IsSocketBased();
}

const StrPtr *NetBuffer::GetAddress(int flags) {
    return transport->GetAddress(flags);
}

const StrPtr *NetBuffer::GetPeerAddress(int flags) {
    return transport->GetPeerAddress(flags);
}

int NetBuffer::GetPortNum() {
    return transport->GetPortNum();
}

bool NetBuffer::IsSockIPv6() {
    return transport->IsSockIPv6();
}

bool NetBuffer::IsAccepted() {
    return transport->IsAccepted();
}

void NetBuffer::Send(const char *data, int length, ErrorState *e) {
    // One ErrorState serves both directions, so a read failure during the wait also stops
    // SendHeld, which tests sendError.
    Send(data, length, e, e);
}

int NetBuffer::Receive(char *data, int length, ErrorState *e) {
    return ReceiveExact(data, length, e, e);
}

void NetBuffer::Close() {
    InUse busy(this);
    // Neither path flushes the send buffer, so a caller that needs its output delivered calls
    // Flush first.
    if (broken)
        transport->CloseNow();
    else
        transport->Close();
}

void NetBuffer::CloseNow() {
    InUse busy(this);
    MarkBroken();
    transport->CloseNow();
}

void NetBuffer::SetKeepAlive(KeepAlive *k) {
    InUse busy(this);
    keepAlive = k;
    transport->SetKeepAlive(k);
}

int NetBuffer::GetSendBuffering() {
    return transport->GetSendBuffering();
}

int NetBuffer::GetRecvBuffering() {
    return transport->GetRecvBuffering();
}

StrPtr NetBuffer::ProtectionText() {
    return transport->ProtectionText();
}

StrPtr NetBuffer::ServerKeyFingerprint() {
    return transport->ServerKeyFingerprint();
}

bool NetBuffer::CanWaitForInput() {
    InUse busy(this);
    // Buffered bytes have already left the transport, so its answer alone would miss them.
    return HasBufferedInput() || transport->CanWaitForInput();
}

bool NetBuffer::GetInfo(StrBuf *out, int flags) {
    return transport->GetInfo(out, flags);
}

int NetBuffer::GetSocket() {
    return transport ? transport->GetSocket() : -1;
}
