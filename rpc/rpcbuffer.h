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
// Memory: the send buffer's bytes are zeroed when it is cleared, as every
// message may carry a password, a code or a ticket; the same holds for a
// received message.
//
// Threads: a buffer is used by one thread at a time.
#ifndef ORVEL_RPC_RPCBUFFER_H
#define ORVEL_RPC_RPCBUFFER_H

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "support/strbuf.h"
#include "support/strdict.h"

class ErrorState;

class RpcSendBuffer {
public:
    RpcSendBuffer() : openValue(0) {}
    RpcSendBuffer(const RpcSendBuffer &) = default;
    RpcSendBuffer &operator=(const RpcSendBuffer &) = default;
    ~RpcSendBuffer();

    // Zeroes and empties the body; no variable is open.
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
    // Room for more bytes (and the terminator), zeroing the old block.
    void Reserve(int more) {
        if (static_cast<uint64_t>(body.Length()) + static_cast<uint64_t>(more) + 1 >
            body.Capacity())
            Grow(more);
    }
    void Grow(int more);

    StrBuf body;
    // Offset of the open variable's value, just past its length bytes; 0 when
    // none is open (a value never starts at offset 0).
    uint32_t openValue;
};

// The named variables of a received body. Each entry is only the offset of
// its variable in the body (four bytes); names and values are read from the
// body when asked for, so a body of many small variables costs little more
// than its own size. FindValue's results stay valid until the next parse;
// entries added with AddValue are views kept beside the body's.
class RpcVarDict : public StrDict {
public:
    RpcVarDict() = default;
    RpcVarDict(const RpcVarDict &) = delete;
    RpcVarDict &operator=(const RpcVarDict &) = delete;

    StrPtr *FindValue(const StrPtr &name) override;
    void AddValue(const StrPtr &name, const StrPtr &value) override;
    void DropValue(const StrPtr &name) override;
    bool EntryAt(int index, StrPtr &name, StrPtr &value) override;
    void DropAll() override;

    int Count() const { return static_cast<int>(offsets.size()) + extra.Count(); }

private:
    friend class RpcRecvBuffer;
    // The first body entry named name, or -1.
    int FindIndex(const StrPtr &name) const;

    const StrBuf *body = nullptr;
    std::vector<uint32_t> offsets;  // variable starts in the body
    StrPtrDict extra;
    // Views handed out by FindValue, with their variable offsets (a deque,
    // so earlier results survive later lookups).
    std::deque<std::pair<uint32_t, StrPtr>> found;
};

class RpcRecvBuffer {
public:
    RpcRecvBuffer();
    ~RpcRecvBuffer();
    RpcRecvBuffer(const RpcRecvBuffer &) = delete;
    RpcRecvBuffer &operator=(const RpcRecvBuffer &) = delete;

    // The message to fill before Parse (RpcTransport::ReceiveMessage).
    StrBuf *GetBuffer() { return &message; }
    // Zeroes and empties the message (it may have carried a ticket) and drops
    // all views.
    void Clear();
    // Takes the message apart. A malformed variable ends parsing with
    // "RpcTransport: partner is not a Loomvale client/server." in *e; the
    // variables before it stay available. Never reads outside the message.
    // The index costs four bytes per variable (a variable takes at least
    // six); when even that cannot be had, *e says so and nothing is kept.
    void Parse(ErrorState *e);

    // Named variables: lookups find the first of repeated names; EntryAt
    // sees every one in body order.
    RpcVarDict *GetVars() { return &vars; }
    int GetArgc() const { return static_cast<int>(args.size()); }
    // The positional values, GetArgc() of them (null when there are none).
    // The array of views is built on first use after a parse.
    StrPtr *GetArgv();
    StrPtr *GetArg(int i);

private:
    void DropViews();

    StrBuf message;
    RpcVarDict vars;
    std::vector<uint32_t> args;  // variable starts of the positional values
    std::vector<StrPtr> argv;    // built from args by GetArgv
    bool argvBuilt = false;
};

// Whether a variable carries a secret (a password or one-time code answer, a
// ticket, a challenge answer) that traces must not show.
bool RpcIsSecretVar(const StrPtr &name);

// out = a copy of body with the value bytes of every secret variable replaced
// by '*'. Bytes after the first malformed variable are copied as they are.
void RpcMaskSecrets(const StrPtr &body, StrBuf *out);

#endif  // ORVEL_RPC_RPCBUFFER_H
