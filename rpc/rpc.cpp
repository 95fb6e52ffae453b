/*
 * Sends named calls to the peer, receives the peer's calls and runs their handlers, and counts
 * bytes so that neither side floods the other. Invoke sends one message through InvokeOne and,
 * when reverseCount is non-zero, enters Dispatch, which sends flush requests and reads replies
 * through DispatchOne. DispatchOne parses a message, finds its function in the service's tables
 * and runs it; that handler may call Invoke again, so dispatching nests, with one receive buffer
 * for each level. sendError and recvError carry failures between these steps and decide whether
 * sending or reading goes on. Connect must come before any call, and CloseTransport flushes before
 * it closes.
 */
#include "rpc/rpc.h"

#include <cstdio>
#include <cstring>

#include "net/netendpoint.h"
#include "net/nettransport.h"
#include "rpc/rpctransport.h"
#include "settings/ticketfile.h"
#include "support/debug.h"
#include "support/msgrpc.h"
#include "support/terminaltext.h"
#include "sys/errorlog.h"
#include "sys/interrupts.h"

namespace {

// Trace prefixes by TracePrefix(): the client's own traces have none.
const char *const tracePrefixes[] = {"", "ukn: "};

// Frame header plus the fixed part of a flush request, counted against the
// peer's window before it is sent.
const int flushRequestBytes = 60;

// How long the interrupt clean-up waits for a peer to take pending output.
const int interruptFlushMs = 500;

// Orphaned errors: headed, with the hook.
const int reportOptions = ReportLog::ReportHeaded | ReportLog::ReportHook;

// The lengths are compared first, so a row "flush1" does not match a name "flush10", and the
// name's text needs no terminator.
bool SameName(const char *row, const StrPtr &name) {
    size_t n = strlen(row);
    return n == static_cast<size_t>(name.Length()) && memcmp(row, name.Text(), n) == 0;
}

// A missing variable counts as 0. rpcFlush2 relies on this, because Dispatch leaves rseq out of a
// flush request when nothing was received since the last one.
int64_t Decimal(const StrPtr *value) {
    return value ? ParseInt64(value->Text()) : 0;
}

// ---------------------------------------------------------------- built-ins

void rpcCompress1(Rpc *rpc, ErrorState *e) {
    RpcTransport *t = rpc->GetTransport();
    if (!t) return;
    // The order keeps both ends in step: this side must be ready for compressed input before the
    // peer learns of it from compress2, and compress2 itself must leave uncompressed, because the
    // peer switches its receiving side only on reading it.
    t->StartReceiveCompression(e);
    if (e->IsSerious()) return;
    // InvokeOne rather than Invoke, so that no nested Dispatch can send or read between this
    // message and the switch of the sending side.
    rpc->InvokeOne("compress2");
    t->StartSendCompression(e);
}

void rpcCompress2(Rpc *rpc, ErrorState *e) {
    if (RpcTransport *t = rpc->GetTransport()) t->StartReceiveCompression(e);
}

void rpcEcho(Rpc *rpc, ErrorState *) {
    // The peer's text reaches a terminal: through the filter, never raw.
    StrPtr *arg = rpc->Fetch("arg");
    // Without an argument the text stays empty and just the newline is printed.
    StrBuf text;
    if (arg) AppendTerminalSafe(text, *arg, TerminalLines);
    fwrite(text.Text(), 1, static_cast<size_t>(text.Length()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void rpcFlush1(Rpc *rpc, ErrorState *) {
    // The reply is built from the request's own variables, since rpcFlush2 at the other end looks
    // for fseq and rseq in it.
    rpc->GetSendBuffer()->CopyVarsExcept(rpc->GetRecvBuffer()->GetVars());
    rpc->Invoke("flush2");
}

void rpcFlush2(Rpc *rpc, ErrorState *) {
    int fseq = static_cast<int>(Decimal(rpc->Fetch("fseq")));
    int rseq = static_cast<int>(Decimal(rpc->Fetch("rseq")));
    rpc->Acknowledge(fseq, rseq);
}

void rpcProtocol(Rpc *rpc, ErrorState *) {
    // "server2" wins over "server" when both are present. With neither, the protocol level stays
    // as it was.
    StrPtr *level = rpc->Fetch("server2");
    if (!level) level = rpc->Fetch("server");
    if (level) rpc->SetServerProtocol(static_cast<int>(ParseInt64(level->Text())));
}

void rpcRelease(Rpc *rpc, ErrorState *) {
    // Only marks the end: the Dispatch loop sees it after this handler returns, and so does every
    // enclosing level.
    rpc->SetEndDispatch();
}

}  // namespace

// The null row ends the search in Find. The constructor adds this table first and Find starts from
// the last one added, so a later table can replace a built-in by using the same name.
const RpcDispatch RpcService::BuiltinTable[] = {
    {"compress1", rpcCompress1}, {"compress2", rpcCompress2}, {"echo", rpcEcho},
    {"flush1", rpcFlush1},       {"flush2", rpcFlush2},       {"protocol", rpcProtocol},
    {"release", rpcRelease},     {"release2", rpcRelease},    {nullptr, nullptr},
};

// ---------------------------------------------------------------- RpcService

RpcService::RpcService() : role(RpcRoleConnect), endPoint(nullptr) {
    AddTable(BuiltinTable);
}

RpcService::~RpcService() {
    delete endPoint;
}

StrPtr RpcService::GetMyFingerprint() {
    return endPoint ? endPoint->GetFingerprint() : StrPtr();
}

const StrPtr *RpcService::GetMyAddress(int flags) {
    return endPoint ? endPoint->GetAddress(flags) : nullptr;
}

// The pointer is kept, not the rows, so the table must outlive the service. The cast only suits
// the array's element type; Find reads the rows as const again.
void RpcService::AddTable(const RpcDispatch *table) {
    tables.Put(const_cast<RpcDispatch *>(table));
}

void RpcService::SetEndpoint(const char *address, ErrorState *e) {
    // The previous endpoint goes before the new one is created, so a failed call does not leave
    // the old address in use.
    delete endPoint;
    endPoint = NetEndPoint::Create(address, e);
}

void RpcService::SetEndpoint(const StrPtr &address, ErrorState *e) {
    StrBuf text(address);
    SetEndpoint(text.Text(), e);
}

// Takes ownership: the destructor or the next change of endpoint deletes ep. It must not be the
// endpoint already held, which is deleted first.
void RpcService::AdoptEndpoint(NetEndPoint *ep) {
    delete endPoint;
    endPoint = ep;
}

void RpcService::SetServiceProtocol(const StrPtr &name, const StrPtr &value) {
    protocolBuffer.AppendVar(name, value);
}

RpcFunc RpcService::Find(const VarArray *tables, const StrPtr &name) {
    // Tables are searched newest first, but rows within a table in order, so the first of two
    // equal names in one table wins.
    for (int t = tables->Count() - 1; t >= 0; --t) {
        const RpcDispatch *row = static_cast<const RpcDispatch *>(tables->Get(t));
        for (; row->name; ++row)
            if (SameName(row->name, name)) return row->function;
    }
    return nullptr;
}

// ---------------------------------------------------------------- Rpc

Rpc::Rpc(RpcService *s)
    : serverProtocol(0),
      service(s),
      transport(nullptr),
      recvBuffer(nullptr),
      sentSinceFlush(0),
      inFlight(0),
      receivedSinceFlush(0),
      reverseCount(0),
      depth(0),
      endDispatch(false),
      protocolSent(false),
      framingLost(false),
      registered(false),
      highMark(debug::level(TUNE_RPC_HIMARK)),
      lowMark(debug::level(TUNE_RPC_LOWMARK)),
      keepAlive(nullptr) {
    for (RpcRecvBuffer *&level : levels) level = nullptr;
    // Level 0 serves code outside any dispatch; Dispatch uses the levels from 1 up.
    recvBuffer = LevelBuffer(0);
}

Rpc::~Rpc() {
    Disconnect();
    if (registered) Interrupts::Unregister(this);
    // The buffers zero their messages themselves when cleared or destroyed.
    for (RpcRecvBuffer *level : levels) delete level;
    protocolVars.Wipe();
}

// Buffers are created on first use and kept until the destructor, so repeated dispatches at the
// same depth reuse them.
RpcRecvBuffer *Rpc::LevelBuffer(int level) {
    if (!levels[level]) levels[level] = new RpcRecvBuffer;
    return levels[level];
}

StrPtr *Rpc::FindValue(const StrPtr &name) {
    // recvBuffer is the buffer of the current dispatch level, so a handler sees the variables of
    // its own call even after a nested Dispatch has returned.
    return recvBuffer->GetVars()->FindValue(name);
}

void Rpc::AddValue(const StrPtr &name, const StrPtr &value) {
    // All levels share this one send buffer. InvokeOne clears it after sending, and also when it
    // refuses to send, so values must be added anew for each call.
    sendBuffer.AppendVar(name, value);
}

void Rpc::DropValue(const StrPtr &name) {
    recvBuffer->GetVars()->DropValue(name);
}

bool Rpc::EntryAt(int index, StrPtr &name, StrPtr &value) {
    return recvBuffer->GetVars()->EntryAt(index, name, value);
}

void Rpc::DropAll() {
    sendBuffer.Clear();
}

const StrPtr *Rpc::GetAddress(int flags) {
    return transport ? transport->GetAddress(flags) : nullptr;
}

const StrPtr *Rpc::GetPeerAddress(int flags) {
    return transport ? transport->GetPeerAddress(flags) : nullptr;
}

int Rpc::GetArgc() {
    return recvBuffer->GetArgc();
}

StrPtr *Rpc::GetArgv() {
    return recvBuffer->GetArgv();
}

int Rpc::TracePrefix() {
    return 1;
}

const char *Rpc::Prefix() {
    int i = TracePrefix();
    int n = static_cast<int>(sizeof tracePrefixes / sizeof tracePrefixes[0]);
    // An index outside the table gives an empty prefix; the 1 returned by TracePrefix above
    // selects "ukn: ".
    return i >= 0 && i < n ? tracePrefixes[i] : "";
}

void Rpc::FlushOnInterrupt(void *context) {
    Rpc *rpc = static_cast<Rpc *>(context);
    // The owning thread may be inside the transport, even blocked on a peer
    // that stopped reading: its output is then given up rather than waited
    // for, and a peer gets a short time at most, so the process always ends.
    if (rpc->transport) rpc->transport->FlushFromOtherThread(interruptFlushMs);
}

void Rpc::Connect(ErrorState *e) {
    // An open connection is left untouched: the error goes to e alone, and the counters and stored
    // errors are not reset.
    if (transport) {
        e->Post(MsgRpc::ConnectExisting);
        return;
    }
    sendBuffer.Clear();
    // The counters, flags and errors belong to one connection. protocolVars is not reset, so its
    // values are sent again on the next connection.
    sentSinceFlush = inFlight = receivedSinceFlush = reverseCount = 0;
    depth = 0;
    endDispatch = false;
    protocolSent = false;
    framingLost = false;
    sendError.Clear();
    recvError.Clear();

    NetTransport *t = nullptr;
    NetEndPoint *ep = service->GetEndpoint();
    if (service->GetRole() == RpcRoleConnect && ep) {
        // The keep-alive may give up a connection that takes too long to open.
        ep->SetKeepAlive(keepAlive);
        t = ep->Connect(e);
    } else {
        e->Post(MsgRpc::UnopenedRpc);
    }

    // An endpoint that found nothing to connect to may say nothing.
    if (!t && !e->IsSerious()) e->Post(MsgRpc::PartnerExited);
    // The cause is stored in both directions, so later calls to InvokeOne send nothing and
    // Dispatch stops at once. The next Connect clears it.
    if (e->IsSerious()) {
        delete t;
        recvError = *e;
        sendError = *e;
        return;
    }

    transport = new RpcTransport(t);
    if (keepAlive) transport->SetKeepAlive(keepAlive);
    transport->SetBufferSizes(highMark, highMark);
    // The interrupt watcher runs callbacks under the registry's mutex, and
    // Disconnect unregisters before the transport goes: no flush of a freed
    // transport.
    if (!registered) {
        Interrupts::Register(FlushOnInterrupt, this);
        registered = true;
    }
}

void Rpc::Disconnect() {
    CloseTransport(false);
}

void Rpc::DisconnectNow() {
    CloseTransport(true);
}

void Rpc::CloseTransport(bool atOnce) {
    if (!transport) return;
    // Unregistering comes first, so that the interrupt callback cannot run while the transport is
    // flushed, closed and deleted below.
    if (registered) {
        Interrupts::Unregister(this);
        registered = false;
    }
    transport->Flush(&sendError, &sendError);
    // Once reading has failed (a protocol fault, a lost stream, or a caller
    // that stopped reading, as a front end past its budget does) nothing
    // more is read, so there is no peer's end to wait for.
    if (atOnce || recvError.IsSerious())
        transport->CloseNow();
    else
        transport->Close();
    delete transport;
    transport = nullptr;
}

void Rpc::MarkBroken() {
    // framingLost stops Dispatch from running buffered input, which would otherwise still be
    // handled after a receive error.
    framingLost = true;
    if (transport) transport->MarkBroken();
}

void Rpc::DoHandshake(ErrorState *e) {
    if (transport) transport->DoHandshake(e);
}

void Rpc::SetProtocolVar(const StrPtr &name, const StrPtr *value) {
    // A null value leaves any earlier setting in place. Values set after the first message has
    // gone out are not sent until the next connection, since SendProtocol runs once per
    // connection.
    if (value) protocolVars.ReplaceValue(name, *value);
}

void Rpc::SetProtocolVar(const char *name, const StrPtr &value) {
    protocolVars.ReplaceValue(StrPtr(name), value);
}

void Rpc::SendProtocol() {
    // Works on a copy, which keeps the service's variables reusable for other connections and
    // leaves alone the arguments already waiting in sendBuffer for the caller's own message. The
    // transport must exist; InvokeOne checks that before calling.
    RpcSendBuffer message = service->ProtocolBuffer();
    StrPtr name, value;
    for (int i = 0; protocolVars.EntryAt(i, name, value); ++i) message.AppendVar(name, value);
    NumText sndbuf(transport->GetSendBuffering());
    NumText rcvbuf(transport->GetRecvBuffering());
    message.AppendVar(StrPtr("sndbuf"), sndbuf);
    message.AppendVar(StrPtr("rcvbuf"), rcvbuf);
    if (debug::level(TUNE_NET_AUTOTUNE)) message.AppendVar(StrPtr("autoTune"), StrPtr("1"));
    message.AppendVar(StrPtr("func"), StrPtr("protocol"));
    if (debug::level(DT_RPC) >= 2) debug::trace("%sRpc invoking protocol\n", Prefix());
    transport->SendMessage(&message, &recvError, &sendError);
}

void Rpc::SendTooBigReport() {
    // The oversized call is replaced by a small message that tells the peer about the error. The
    // error must be logged and exported before sendError is cleared, and it must be cleared so
    // that the connection can go on sending.
    LibraryLog.Report(&sendError, reportOptions);
    sendBuffer.Clear();
    StrBufDict vars;
    sendError.ExportToDict(&vars, false);
    sendError.Clear();
    StrPtr name, value;
    for (int i = 0; vars.EntryAt(i, name, value); ++i) sendBuffer.AppendVar(name, value);
    sendBuffer.AppendVar(StrPtr("func"), StrPtr("client-Message"));
    transport->SendMessage(&sendBuffer, &recvError, &sendError);
}

static bool HasMessage(const ErrorState &e, const MessageId &id) {
    // Every message is checked, because an error can hold several and the wanted one need not be
    // the first.
    for (int i = 0; i < e.Count(); ++i)
        if (e.MessageAt(i)->SameMessage(id)) return true;
    return false;
}

int Rpc::InvokeOne(const char *name) {
    if (sendError.IsSerious() || recvError.IsSerious() || !transport) {
        sendBuffer.Clear();
        return 0;
    }
    // The protocol message has to precede the first call. Invoking "protocol" by name counts as
    // having sent it, so the automatic one is then skipped.
    if (!protocolSent && strcmp(name, "protocol") != 0) SendProtocol();
    protocolSent = true;

    AddValue(StrPtr("func"), StrPtr(name));
    if (debug::level(DT_RPC) >= 2) debug::trace("%sRpc invoking %s\n", Prefix(), name);
    sendBuffer.EndVar();
    transport->SendMessage(&sendBuffer, &recvError, &sendError);
    if (sendError.IsSerious() && HasMessage(sendError, MsgRpc::BufferTooBig)) SendTooBigReport();

    // Measured before the buffer is cleared. If the too-big report replaced the call, the buffer
    // holds the report, so the count covers that instead; a failed send counts as 0.
    int sent = sendBuffer.Length() + RpcTransport::HeaderSize;
    sendBuffer.Clear();
    return sendError.IsSerious() ? 0 : sent;
}

void Rpc::Invoke(const char *name) {
    // With no reverse calls expected, nothing is counted and nothing is read here.
    if (reverseCount == 0) {
        InvokeOne(name);
        return;
    }
    int n = InvokeOne(name);
    inFlight += n;
    sentSinceFlush += n;
    Dispatch(DispatchFlowControl, service->GetTables());
}

void Rpc::Dispatch(int kind, VarArray *tables) {
    // At the limit this call neither flushes nor reads. The byte counters keep their totals, so a
    // Dispatch at a lower depth can still act on them.
    if (depth >= MaxDepth) return;
    ++depth;
    if (debug::level(DT_RPC) >= 5)
        debug::trace("%s>>> Dispatch(%d%s) %d/%d %d/%d %d\n", Prefix(), depth, "", sentSinceFlush,
                     inFlight, receivedSinceFlush, reverseCount, kind);

    // Flow control tolerates lowMark unacknowledged bytes before it asks for a flush; the other
    // kinds use 0, so any bytes sent since the last flush trigger one.
    int low = kind == DispatchFlowControl ? lowMark : 0;
    int high = highMark;
    RpcRecvBuffer *saved = recvBuffer;
    // A separate buffer for this level keeps the variables of the handler that led here intact
    // while further messages are read.
    recvBuffer = LevelBuffer(depth);

    while (!endDispatch) {
        // Calls already buffered still run after a receive failure (the
        // server's last reports), unless the framing itself was lost: what
        // follows a bad frame is not a message.
        if (recvError.IsSerious() && (!transport || !transport->HasBufferedInput() || framingLost))
            break;

        if (sentSinceFlush > low && !sendError.IsSerious()) {
            if (debug::level(DT_RPC) >= 5)
                debug::trace("%sRpc flush %d bytes\n", Prefix(), sentSinceFlush);
            NumText himark(low ? high : 0);
            sendBuffer.AppendVar(StrPtr("himark"), himark);
            // The request counts itself in advance, as the result of InvokeOne is not added below.
            // With lowMark 700 and 800 bytes sent, fseq becomes 860, inFlight grows by 60 and
            // sentSinceFlush restarts at 0.
            inFlight += flushRequestBytes;
            sentSinceFlush += flushRequestBytes;
            NumText fseq(sentSinceFlush);
            sendBuffer.AppendVar(StrPtr("fseq"), fseq);
            if (receivedSinceFlush) {
                NumText rseq(receivedSinceFlush);
                sendBuffer.AppendVar(StrPtr("rseq"), rseq);
            }
            sentSinceFlush = 0;
            receivedSinceFlush = 0;
            InvokeOne("flush1");
            // Goes back to the top to test the errors again, since the flush request itself may
            // have failed.
            continue;
        }

        // Flow control reads only while more than highMark bytes are in flight: with a mark of
        // 2000, 2060 bytes in flight make it wait for input and 1900 let it return to the caller.
        bool read = kind == DispatchUntilReleased ||
                    (inFlight > high && transport && transport->CanWaitForInput());
        // After a send failure keep reading, so the server's reports arrive.
        if (!read && !sendError.IsSerious()) break;

        DispatchOne(tables);
        // The transport is tested again because the handler just run may have disconnected.
        if (transport && debug::level(TUNE_NET_AUTOTUNE)) transport->MakeReceiveRoom();
    }

    recvBuffer->Clear();
    recvBuffer = saved;
    if (debug::level(DT_RPC) >= 5)
        debug::trace("%s<<< Dispatch(%d%s) %d/%d %d/%d %d\n", Prefix(), depth, "", sentSinceFlush,
                     inFlight, receivedSinceFlush, reverseCount, kind);
    // The flag is reset only at the outermost level, so a release received in a nested dispatch
    // ends all the enclosing loops too.
    if (--depth == 0) endDispatch = false;
}

void Rpc::DispatchOne(VarArray *tables) {
    recvBuffer->Clear();
    if (!transport) {
        if (!recvError.IsSerious()) recvError.Post(MsgRpc::PartnerExited);
        return;
    }
    int rc = transport->ReceiveMessage(recvBuffer->GetBuffer(), &recvError, &sendError);
    // Only a negative result marks the framing as lost. PartnerExited fills in where no cause was
    // recorded, so an earlier, more exact error is kept.
    if (rc < 0) MarkBroken();
    if (rc <= 0) {
        if (!recvError.IsSerious()) recvError.Post(MsgRpc::PartnerExited);
        return;
    }

    ErrorState local;
    recvBuffer->Parse(&local);
    if (local.IsSerious()) {
        MarkBroken();
        recvError = local;
        return;
    }
    StrPtr *func = recvBuffer->GetVars()->Require("func", &local);
    if (!func) {
        // Not a call: a peer that sends this cannot be followed any further.
        MarkBroken();
        recvError = local;
        return;
    }
    // Needed after the handler ran, which may have dropped variables.
    StrBuf name(*func);
    if (debug::level(DT_RPC) >= 2) debug::trace("%sRpc dispatch %s\n", Prefix(), name.Text());

    callbackError.Clear();
    RpcFunc handler;
    // Remembers the last search, as the same function often arrives many times in a row. The table
    // count is part of the key because a table added since could override the name.
    if (tables == lookupTables && tables->Count() == lookupCount && name == lookupName) {
        handler = lookupHandler;
    } else {
        handler = RpcService::Find(tables, name);
        lookupTables = tables;
        lookupCount = tables->Count();
        lookupName.Assign(name);
        // Stored before the "funcHandler" fallback is tried, so the cache holds the plain result
        // of the search, null included.
        lookupHandler = handler;
    }
    if (!handler) handler = RpcService::Find(tables, StrPtr("funcHandler"));
    if (!handler) {
        callbackError.Post(MsgRpc::FunctionUnregistered).Bind(name);
    } else {
        handler(this, &callbackError);
        // Saved before OperationFailed is added and before the error handler runs, so
        // dispatchError holds just what the handler reported.
        dispatchError = callbackError;
        if (!callbackError.IsSerious()) return;
        if (callbackError.IsFatal()) callbackError.Post(MsgRpc::OperationFailed).Bind(name);
    }

    RpcFunc errorHandler = RpcService::Find(tables, StrPtr("errorHandler"));
    if (errorHandler)
        errorHandler(this, &callbackError);
    else
        LibraryLog.Report(&callbackError, reportOptions);
}

void Rpc::ReuseSentAsReceived(ErrorState *e) {
    // Turns the variables gathered for sending into received ones, so that FindValue can read what
    // AddValue stored. The send buffer is emptied last, after its body has been handed over, and
    // even if parsing fails.
    sendBuffer.EndVar();
    recvBuffer->Clear();
    recvBuffer->GetBuffer()->Set(sendBuffer.Body());
    recvBuffer->Parse(e);
    sendBuffer.Clear();
}

void Rpc::CheckServerKey(ErrorState *e, const StrPtr &trustFile) {
    if (!transport) return;
    StrBuf key(transport->ServerKeyFingerprint());
    // Without a fingerprint, as on plain transports, there is no key to compare.
    if (key.IsEmpty()) return;
    const StrPtr *peer = GetPeerAddress(NetAddrPort);
    StrBuf host(peer ? *peer : StrPtr());
    if (debug::level(DT_RPC) >= 1)
        debug::trace("%sChecking host %s pubkey %s\n", Prefix(), host.Text(), key.Text());

    bool otherKeyTrusted = false;
    {
        TicketFile trust(trustFile);
        const StrBuf *known = trust.Lookup(host, StrPtr(TicketFile::TrustMarker));
        if (known && *known == key) return;
        // Separates a host with a different recorded key from one with no record; this chooses the
        // error posted at the end.
        otherKeyTrusted = known != nullptr;
    }
    bool replacementConfirmed;
    {
        TicketFile trust(trustFile);
        const StrBuf *prepared = trust.Lookup(host, StrPtr(TicketFile::ReplacementMarker));
        // A key prepared as the replacement is accepted only on an exact match, and also when the
        // host had no trusted key before.
        replacementConfirmed = prepared && *prepared == key;
    }
    if (replacementConfirmed) {
        // The new key is stored before the replacement entry is removed. If storing fails, that
        // entry stays and a later connection can try again.
        TicketFile(trustFile).Store(host, StrPtr(TicketFile::TrustMarker), key, e);
        if (!e->IsSerious())
            TicketFile(trustFile).Remove(host, StrPtr(TicketFile::ReplacementMarker), e);
        return;
    }
    e->Post(otherKeyTrusted ? MsgRpc::ServerKeyChanged : MsgRpc::ServerKeyUnknown)
        .Bind(host)
        .Bind(key);
}
