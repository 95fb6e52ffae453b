// One connection to the server seen as a remote-procedure-call channel.
//
// The caller sets variables (the StrDict AddValue slot appends them to the
// message being built) and names a server function (Invoke); the server
// answers by invoking functions of ours, which Dispatch reads and runs by
// looking their names up in the service's function tables until the server
// says "release". The first call of a connection is preceded by the protocol
// message. Flow control: a sender that has more than the high mark in flight
// stops sending and reads until the peer acknowledges with "flush2".
//
// The send and receive errors are sticky: once either holds a warning or
// worse nothing more is sent, and Dispatch stops once nothing is buffered;
// only Connect clears them.
//
// RpcService holds what a connection is made from: the endpoint, the function
// tables (the built-in table first; later tables are searched first) and the
// service-level protocol variables.
//
// Threads: an Rpc and its service are used by one thread. The only other
// thread that touches an Rpc is the interrupt watcher (sys/interrupts.h),
// which flushes pending output of a connected Rpc before the process ends,
// through the transport's own lock and never waiting for the owner.
#ifndef ORVEL_RPC_RPC_H
#define ORVEL_RPC_RPC_H

#include "rpc/rpcbuffer.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/vararray.h"

class KeepAlive;
class NetEndPoint;
class Rpc;
class RpcTransport;

// A function the server (or the peer) may invoke. Reads the call's variables
// through the Rpc's dictionary interface, reports failures in e.
typedef void (*RpcFunc)(Rpc *rpc, ErrorState *e);

// One row of a function table; a table ends with a row whose name is null.
struct RpcDispatch {
    const char *name;
    RpcFunc function;
};

enum RpcServiceRole {
    RpcRoleNone = 0,
    RpcRoleConnect = 1,
};

class RpcService {
public:
    RpcService();
    virtual ~RpcService();
    RpcService(const RpcService &) = delete;
    RpcService &operator=(const RpcService &) = delete;

    // The endpoint's own-certificate fingerprint; empty without an endpoint.
    virtual StrPtr GetMyFingerprint();
    // The endpoint's own address text; null without an endpoint.
    virtual const StrPtr *GetMyAddress(int flags);

    // Appends a table; later tables are searched first. The table must
    // outlive the service.
    void AddTable(const RpcDispatch *table);
    // Replaces the endpoint with one made from address (net/netendpoint.h).
    void SetEndpoint(const char *address, ErrorState *e);
    void SetEndpoint(const StrPtr &address, ErrorState *e);
    // Replaces the endpoint with a ready one (owned from now on).
    void AdoptEndpoint(NetEndPoint *endPoint);
    // Appends name = value to the variables that open every protocol message.
    void SetServiceProtocol(const StrPtr &name, const StrPtr &value);

    // Any role other than connect makes Connect fail.
    void SetRole(RpcServiceRole r) { role = r; }
    RpcServiceRole GetRole() const { return role; }
    NetEndPoint *GetEndpoint() const { return endPoint; }
    VarArray *GetTables() { return &tables; }
    const RpcSendBuffer &ProtocolBuffer() const { return protocolBuffer; }

    // The handler of name in tables (last added first), or null.
    static RpcFunc Find(const VarArray *tables, const StrPtr &name);

    // compress1, compress2, echo, flush1, flush2, protocol, release, release2.
    static const RpcDispatch BuiltinTable[];

private:
    RpcServiceRole role;
    VarArray tables;  // const RpcDispatch *
    NetEndPoint *endPoint;
    RpcSendBuffer protocolBuffer;
};

class Rpc : public StrDict {
public:
    enum DispatchKind {
        DispatchUntilReleased = 0,
        DispatchFlowControl = 1,
    };
    // Dispatch levels deeper than this return at once.
    enum { MaxDepth = 2 };

    explicit Rpc(RpcService *service);
    ~Rpc() override;
    Rpc(const Rpc &) = delete;
    Rpc &operator=(const Rpc &) = delete;

    // StrDict: lookups see the received message being dispatched; AddValue
    // appends to the message being built; DropAll clears that message.
    StrPtr *FindValue(const StrPtr &name) override;
    void AddValue(const StrPtr &name, const StrPtr &value) override;
    void DropValue(const StrPtr &name) override;
    bool EntryAt(int index, StrPtr &name, StrPtr &value) override;
    void DropAll() override;

    // Address texts of the transport (null without one).
    virtual const StrPtr *GetAddress(int flags);
    virtual const StrPtr *GetPeerAddress(int flags);

    // The flow-controlled call: while the peer has asked for flow control
    // (reverse count non-zero), counts what was sent and waits at the high
    // mark.
    virtual void Invoke(const char *name);

    // Positional values of the received message.
    virtual int GetArgc();
    virtual StrPtr *GetArgv();

    // Index into the table of trace prefixes ("ukn: " for a plain Rpc).
    virtual int TracePrefix();

    // Connects through the service's endpoint; clears counters and errors.
    void Connect(ErrorState *e);
    // Flushes, closes and drops the transport (nothing without one). Once
    // the receive error is serious the close does not wait for the peer.
    void Disconnect();
    // The same, but the close never waits for the peer: for a connection in
    // an unknown state, whose peer may keep it open or go on sending.
    void DisconnectNow();
    void DoHandshake(ErrorState *e);

    // Sends the message being built as a call of name (the protocol message
    // first on a new connection). Returns the bytes sent including the frame
    // header, or 0 when nothing was sent.
    int InvokeOne(const char *name);

    // Reads and runs calls until released (kind 0) or, after a flow-
    // controlled Invoke, until the in-flight bytes fall to the high mark
    // (kind 1). Nests at most MaxDepth levels.
    void Dispatch(int kind, VarArray *tables);
    // Reads and runs one call.
    void DispatchOne(VarArray *tables);

    // Replaces the connection-level protocol variable name (null: ignored).
    void SetProtocolVar(const StrPtr &name, const StrPtr *value);
    void SetProtocolVar(const char *name, const StrPtr &value);
    StrBufDict *GetProtocolVars() { return &protocolVars; }

    // Starts a variable of the message being built; the caller appends the
    // value's bytes to the returned buffer.
    StrBuf *BeginVar(const StrPtr &name) { return sendBuffer.BeginVar(name); }
    RpcSendBuffer *GetSendBuffer() { return &sendBuffer; }
    RpcRecvBuffer *GetRecvBuffer() { return recvBuffer; }

    // The message being built becomes the received message (and is cleared),
    // so a local handler can read the variables just set.
    void ReuseSentAsReceived(ErrorState *e);

    // Before the first command of a connection: the server's TLS key must be
    // trusted in the trust file. Nothing for transports without a key.
    void CheckServerKey(ErrorState *e, const StrPtr &trustFile);

    // A protocol fault: what the peer sends next cannot be trusted. Nothing
    // more is read or written on this connection (buffered calls are
    // dropped) and it closes without waiting for the peer. Marked by every
    // bad frame, bad body and call without "func".
    void MarkBroken();

    // Ends every dispatch level (release, release2, errorHandler).
    void SetEndDispatch() { endDispatch = true; }
    bool EndDispatch() const { return endDispatch; }

    int GetServerProtocol() const { return serverProtocol; }
    void SetServerProtocol(int level) { serverProtocol = level; }
    bool ProtocolSent() const { return protocolSent; }
    bool IsConnected() const { return transport != nullptr; }
    RpcTransport *GetTransport() const { return transport; }
    RpcService *GetService() const { return service; }

    ErrorState *GetSendError() { return &sendError; }
    ErrorState *GetRecvError() { return &recvError; }
    const ErrorState &GetCallbackError() const { return callbackError; }
    const ErrorState &GetDispatchError() const { return dispatchError; }

    // Flow-control accounting (see Invoke and Dispatch).
    int InFlight() const { return inFlight; }
    int SentSinceFlush() const { return sentSinceFlush; }
    int ReceivedSinceFlush() const { return receivedSinceFlush; }
    int ReverseCount() const { return reverseCount; }
    int Depth() const { return depth; }
    int HighMark() const { return highMark; }
    int LowMark() const { return lowMark; }
    // flush2 accounting, and the peer's request for flow control.
    void Acknowledge(int fseq, int rseq) {
        inFlight -= fseq;
        reverseCount -= rseq;
    }
    void SetReverseCount(int n) { reverseCount = n; }

    // Handed to the transport at connect (not owned).
    void SetKeepAlive(KeepAlive *k) { keepAlive = k; }

    // The interrupt-registry callback: flushes the connection's output for a
    // short time at most, and not at all while the owning thread is inside
    // the transport.
    static void FlushOnInterrupt(void *context);

protected:
    // "%s" of the RPC traces: the prefix of TracePrefix().
    const char *Prefix();

private:
    void CloseTransport(bool atOnce);
    void SendProtocol();
    void SendTooBigReport();
    // The receive buffer of a dispatch level (0: outside Dispatch).
    RpcRecvBuffer *LevelBuffer(int level);

    int serverProtocol;
    RpcService *service;
    RpcTransport *transport;
    RpcSendBuffer sendBuffer;
    RpcRecvBuffer *recvBuffer;
    RpcRecvBuffer *levels[MaxDepth + 1];
    StrBufDict protocolVars;
    int sentSinceFlush;
    int inFlight;
    int receivedSinceFlush;
    int reverseCount;
    int depth;
    bool endDispatch;
    bool protocolSent;
    // A bad frame or body was received: nothing after it can be trusted.
    bool framingLost;
    bool registered;
    ErrorState sendError;
    ErrorState recvError;
    ErrorState callbackError;
    ErrorState dispatchError;
    int highMark;
    int lowMark;
    KeepAlive *keepAlive;
    // The last function looked up: consecutive calls are mostly the same one
    // (a listing is one call per record). Tables are only ever added, so
    // their pointer and count tell a stale entry.
    const VarArray *lookupTables = nullptr;
    int lookupCount = -1;
    StrBuf lookupName;
    RpcFunc lookupHandler = nullptr;
};

#endif  // ORVEL_RPC_RPC_H
