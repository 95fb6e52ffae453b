// The buffered, optionally compressed byte stream of a connection.
//
// NetBuffer owns a transport and keeps one send and one receive buffer. Small
// writes are coalesced until the write threshold (min of net.bufsize and
// net.sendlimit) is reached or output must leave; reads fill the receive
// buffer as far as one transport call allows. Writes of at least the threshold
// and reads of at least the receive buffer size go straight between the
// caller's memory and the transport while compression is off. Every transport
// call is the combined SendOrReceive, so waiting to write also drains input
// and waiting for input also pushes out pending output.
//
// Compression is raw deflate (no header, 32 KiB window), switched on once per
// direction. Compressed output is flushed (Z_FULL_FLUSH) only when it must
// leave: before a read that would wait, and on Flush.
//
// A stream found corrupt (a failed inflate here, a bad frame in RpcTransport)
// is marked broken: from then on nothing is read or written, pending output is
// discarded, and Close closes at once instead of waiting for the peer.
//
// Memory: output bytes are zeroed in the send buffer as soon as the transport
// has taken them, as messages carry passwords, codes and tickets; both
// buffers are zeroed on destruction.
//
// Threads: one connection, one thread at a time, with one exception: another
// thread (the interrupt clean-up) may call FlushFromOtherThread. Every
// operation holds the buffer's lock while it runs, and that flush only tries
// the lock, so it never waits for a thread that is inside the buffer (perhaps
// blocked on a peer that stopped reading) and never touches the buffers while
// that thread does.
#ifndef ORVEL_NET_NETBUFFER_H
#define ORVEL_NET_NETBUFFER_H

#include <cstdint>
#include <mutex>

#include "net/nettransport.h"
#include "support/strbuf.h"

class ErrorState;
struct z_stream_s;

class NetBuffer : public NetTransport {
public:
    // Takes ownership of transport.
    explicit NetBuffer(NetTransport *transport);
    ~NetBuffer() override;

    // Grows either buffer to at least the given size, keeping buffered data.
    void SetBufferSizes(int recvSize, int sendSize);

    // Buffered write. Failures go to sendError (writing) or recvError (reading
    // done while waiting to write).
    void Send(const char *data, int length, ErrorState *recvError, ErrorState *sendError);
    // Reads exactly length bytes: length, or 0 at the end of the stream or on
    // failure (recorded as for Send).
    int ReceiveExact(char *data, int length, ErrorState *recvError, ErrorState *sendError);
    // Pushes out all pending (and compressed-pending) output.
    void Flush(ErrorState *recvError, ErrorState *sendError);
    // For a thread other than the owner: when no thread is inside the
    // buffer, pushes out pending output, waiting at most limitMs for the
    // peer; the connection's own errors are left alone. False, having done
    // nothing, when another thread is inside.
    bool FlushFromOtherThread(int limitMs);

    // From now on, decompress everything read (including what is buffered) /
    // compress everything written. Each is done once; repeating is harmless.
    void StartReceiveCompression(ErrorState *e);
    void StartSendCompression(ErrorState *e);

    // Compacts the receive buffer; with net.autotune grows a full one.
    void MakeReceiveRoom();

    // The stream can no longer be trusted: stop reading and writing, drop
    // pending output, and close without waiting for the peer.
    void MarkBroken();
    bool IsBroken() const { return broken; }
    // The send buffer as it is, for checks that sent bytes do not linger.
    const StrBuf &SendBuffer() const { return sendBuf; }

    // Bytes the transport has delivered so far (before decompression): a
    // cheap progress counter for callers that bound how long a peer may
    // stall, read on the connection's thread (from a KeepAlive, say).
    int64_t ReceivedBytes() const { return receivedBytes; }

    // Unread input is buffered (raw bytes, or decompressed output in waiting).
    bool HasBufferedInput() const;
    NetTransport *GetTransport() const { return transport; }
    int GetRecvBufferSize() const { return recvBuf.Length(); }
    int GetSendBufferSize() const { return sendBuf.Length(); }

    // NetTransport: a NetBuffer can stand in for a transport.
    bool IsAlive() override;
    void DoHandshake(ErrorState *e) override;
    bool IsSocketBased() override;
    const StrPtr *GetAddress(int flags) override;
    const StrPtr *GetPeerAddress(int flags) override;
    int GetPortNum() override;
    bool IsSockIPv6() override;
    bool IsAccepted() override;
    void Send(const char *data, int length, ErrorState *e) override;
    int Receive(char *data, int length, ErrorState *e) override;
    // A broken stream closes at once, any other lets the transport wait for
    // the peer's end as it does.
    void Close() override;
    // MarkBroken, then close at once.
    void CloseNow() override;
    void SetKeepAlive(KeepAlive *k) override;
    int GetSendBuffering() override;
    int GetRecvBuffering() override;
    StrPtr ProtectionText() override;
    StrPtr ServerKeyFingerprint() override;
    int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) override;
    bool CanWaitForInput() override;
    bool GetInfo(StrBuf *out, int flags) override;
    int GetSocket() override;
    int Peek(int, char *, int) override { return -1; }

protected:
    // Holds the buffer's lock for a scope (see Threads above); operations
    // of subclasses that make several calls in a row hold it throughout.
    class InUse {
    public:
        explicit InUse(const NetBuffer *buffer) : hold(buffer->inUse) {}

    private:
        std::lock_guard<std::recursive_mutex> hold;
    };

    // Send and ReceiveExact without their data traces, for framing layers
    // that trace the bytes themselves.
    void SendUntraced(const char *data, int length, ErrorState *recvError, ErrorState *sendError);
    int ReceiveUntraced(char *data, int length, ErrorState *recvError, ErrorState *sendError);
    // The same for a caller that holds the lock (InUse), so that a framed
    // message takes it once rather than once a piece.
    void SendHeld(const char *data, int length, ErrorState *recvError, ErrorState *sendError);
    int ReceiveHeld(char *data, int length, ErrorState *recvError, ErrorState *sendError);
    // "NetBuffer snd|rcv <n>: <bytes>" at net level 5.
    static void TraceData(const char *direction, const char *data, int length);

private:
    char *SendStart() { return sendBuf.Text(); }
    char *SendLimit() { return sendBuf.Text() + sendBuf.Length(); }
    char *RecvStart() { return recvBuf.Text(); }
    char *RecvLimit() { return recvBuf.Text() + recvBuf.Length(); }
    // The transport's SendOrReceive; then the bytes it took from the send
    // buffer are zeroed.
    int Transfer(ErrorState *sendError, ErrorState *recvError);
    void DropPendingOutput();
    // Flush and MakeReceiveRoom with the lock held.
    void FlushHeld(ErrorState *recvError, ErrorState *sendError);
    void MakeReceiveRoomHeld();
    void CompactSend();
    void CompactRecv();
    // Resizes a buffer to size bytes, keeping its first *used bytes and
    // zeroing them in the old memory.
    static void Resize(StrBuf &buffer, int size, int *used);
    // Records how far the buffers were ever written, which is all that needs
    // wiping: untouched pages of a large buffer are never faulted in.
    void NoteSendUse();
    void NoteRecvUse();

    NetTransport *transport;
    // The owner's keep-alive, put back after another thread's flush.
    KeepAlive *keepAlive;
    // Recursive: operations call one another.
    mutable std::recursive_mutex inUse;
    char *readPtr;  // next received byte not yet handed out
    NetIoPtrs io;
    StrBuf sendBuf;
    StrBuf recvBuf;
    int sendUsed = 0;  // bytes of sendBuf ever written
    int recvUsed = 0;  // bytes of recvBuf ever written
    bool compressPending;
    // inflate may still hold output for an exhausted destination.
    bool inflatePending;
    // The peer ended its compressed stream: no more input.
    bool inputEnded;
    bool broken;
    int64_t receivedBytes = 0;
    z_stream_s *inflater;
    z_stream_s *deflater;
};

#endif  // ORVEL_NET_NETBUFFER_H
