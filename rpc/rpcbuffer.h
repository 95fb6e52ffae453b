// Message bodies of the RPC protocol.
//
// A body is a flat list of variables, each encoded as
//     name, 0x00, value length (4 bytes, little-endian), value, 0x00
// with nothing between them and no count or end marker. Names may repeat; a
// variable with an empty name is a positional value. RpcSendBuffer builds a
// body; RpcRecvBuffer holds one received body and takes it apart into views
// (named variables in a dictionary, positional values in a list) that stay
// valid until the buffer receives or parses its next message.
//
// Traces: at rpc level 3 every variable is traced as it is added or parsed;
// values of 110 bytes or more show as "<big>", and the values of secret
// variables (see RpcIsSecretVar) as "<hidden>".
//
// Threads: a buffer is used by one thread at a time.
#ifndef ORVEL_RPC_RPCBUFFER_H
#define ORVEL_RPC_RPCBUFFER_H

#include <cstdint>

#include "support/strbuf.h"
#include "support/strdict.h"
#include "support/vararray.h"

class ErrorState;

class RpcSendBuffer {
public:
    RpcSendBuffer() : openValue(0) {}

    // Empties the body; no variable is open.
    void Clear();
    // Appends one whole variable (closing an open one first).
    void AppendVar(const StrPtr &name, const StrPtr &value);
    // Starts a variable whose value the caller appends to the returned body
    // (in pieces if need be); EndVar, or the next BeginVar or AppendVar, closes
    // it with the right length.
    StrBuf *BeginVar(const StrPtr &name);
    void EndVar();
    bool HasOpenVar() const { return openValue != 0; }
    // Appends every entry of dict (EntryAt order) except "data" and "func".
    void CopyVarsExcept(StrDict *dict);

    const StrBuf &Body() const { return body; }
    const char *Data() const { return body.Text(); }
    int Length() const { return body.Length(); }

private:
    StrBuf body;
    // Offset of the open variable's value, just past its length bytes; 0 when
    // none is open (a value never starts at offset 0).
    uint32_t openValue;
};

class RpcRecvBuffer {
public:
    RpcRecvBuffer() = default;
    RpcRecvBuffer(const RpcRecvBuffer &) = delete;
    RpcRecvBuffer &operator=(const RpcRecvBuffer &) = delete;

    // The message to fill before Parse (RpcTransport::ReceiveMessage).
    StrBuf *GetBuffer() { return &message; }
    // Empties the message and drops all views.
    void Clear();
    // Takes the message apart. A malformed variable ends parsing with
    // "RpcTransport: partner is not a Loomvale client/server." in *e; the
    // variables before it stay available. Never reads outside the message.
    void Parse(ErrorState *e);

    // Named variables: lookups find the first of repeated names; EntryAt
    // sees every one in body order.
    StrPtrDict *GetVars() { return &vars; }
    int GetArgc() const { return args.Count(); }
    // The positional values, GetArgc() of them (null when there are none).
    StrPtr *GetArgv() const { return args.Get(0); }
    StrPtr *GetArg(int i) const { return args.Get(i); }

private:
    StrBuf message;
    StrPtrDict vars;
    TextRefList args;
};

// Whether a variable carries a secret (a password or one-time code answer, a
// ticket, a challenge answer) that traces must not show.
bool RpcIsSecretVar(const StrPtr &name);

// out = a copy of body with the value bytes of every secret variable replaced
// by '*'. Bytes after the first malformed variable are copied as they are.
void RpcMaskSecrets(const StrPtr &body, StrBuf *out);

#endif  // ORVEL_RPC_RPCBUFFER_H
