#include "rpc/rpcbuffer.h"

#include <cstring>

#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

using debug::level;
using debug::trace;

namespace {

// Values this long are not printed in traces.
const int bigValue = 110;

void PutLength(char *at, uint32_t n) {
    at[0] = static_cast<char>(n & 0xff);
    at[1] = static_cast<char>((n >> 8) & 0xff);
    at[2] = static_cast<char>((n >> 16) & 0xff);
    at[3] = static_cast<char>((n >> 24) & 0xff);
}

int32_t GetLength(const char *at) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(at);
    uint32_t n = static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
                 (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
    return static_cast<int32_t>(n);
}

// The value as traces show it. value must be zero-terminated (it is, inside a
// body).
const char *TraceValue(const StrPtr &name, const char *value, int length) {
    if (RpcIsSecretVar(name)) return "<hidden>";
    return length >= bigValue ? "<big>" : value;
}

// One variable of a body: [start, next) when well formed.
struct VarView {
    const char *name;
    int nameLength;
    const char *value;
    int32_t valueLength;
    const char *next;
};

// Reads the variable at p. False when it is malformed; *overrun is then how
// far its required bytes reach past end (zero or less when only the value's
// terminator is wrong).
bool ReadVar(const char *p, const char *end, VarView *v, int64_t *overrun) {
    v->name = p;
    const char *zero = static_cast<const char *>(memchr(p, 0, static_cast<size_t>(end - p)));
    if (!zero || end - zero < 5) {
        v->nameLength = static_cast<int>((zero ? zero : end) - p);
        // The terminator and the four length bytes are what is missing.
        *overrun = ((zero ? zero : end) - end) + 5;
        return false;
    }
    v->nameLength = static_cast<int>(zero - p);
    v->value = zero + 5;
    v->valueLength = GetLength(zero + 1);
    int64_t room = end - v->value;  // bytes left for value and terminator
    *overrun = static_cast<int64_t>(v->valueLength) + 1 - room;
    if (v->valueLength < 0 || *overrun > 0 || v->value[v->valueLength] != 0) return false;
    v->next = v->value + v->valueLength + 1;
    return true;
}

}  // namespace

bool RpcIsSecretVar(const StrPtr &name) {
    // Prompt answers and tickets travel as "data", challenge answers as
    // "token"/"token2"; the rest follows the rule for message parameters.
    return name == StrPtr("data") || ErrorState::IsSecretName(name);
}

void RpcMaskSecrets(const StrPtr &body, StrBuf *out) {
    out->Assign(body);
    char *p = out->Text();
    char *end = p + out->Length();
    VarView v;
    int64_t overrun;
    while (p < end && ReadVar(p, end, &v, &overrun)) {
        if (RpcIsSecretVar(StrPtr(v.name, v.nameLength)))
            memset(const_cast<char *>(v.value), '*', static_cast<size_t>(v.valueLength));
        p = const_cast<char *>(v.next);
    }
}

// ---------------------------------------------------------------- sending

void RpcSendBuffer::Clear() {
    body.MakeEmpty();
    openValue = 0;
}

StrBuf *RpcSendBuffer::BeginVar(const StrPtr &name) {
    if (openValue) EndVar();
    body.Add(name);
    char header[5] = {0, 0, 0, 0, 0};
    body.Add(header, 5);
    openValue = static_cast<uint32_t>(body.Length());
    return &body;
}

void RpcSendBuffer::EndVar() {
    if (!openValue) return;
    uint32_t length = static_cast<uint32_t>(body.Length()) - openValue;
    PutLength(body.Text() + openValue - 4, length);
    body.AddChar(0);
    openValue = 0;
}

void RpcSendBuffer::AppendVar(const StrPtr &name, const StrPtr &value) {
    BeginVar(name);
    uint32_t start = openValue;
    body.Add(value);
    EndVar();
    if (level(DT_RPC) >= 3) {
        const char *nameText = body.Text() + start - 5 - name.Length();
        trace("RpcSendBuffer %s = %s\n", nameText,
              TraceValue(name, body.Text() + start, value.Length()));
    }
}

void RpcSendBuffer::CopyVarsExcept(StrDict *dict) {
    StrPtr name, value;
    for (int i = 0; dict->EntryAt(i, name, value); ++i) {
        if (name == StrPtr("data") || name == StrPtr("func")) continue;
        AppendVar(name, value);
    }
}

// ---------------------------------------------------------------- receiving

void RpcRecvBuffer::Clear() {
    args.Clear();
    vars.DropAll();
    message.MakeEmpty();
}

void RpcRecvBuffer::Parse(ErrorState *e) {
    args.Clear();
    vars.DropAll();
    const char *p = message.Text();
    const char *end = p + message.Length();
    bool traced = level(DT_RPC) >= 3;
    while (p < end) {
        VarView v;
        int64_t overrun;
        if (!ReadVar(p, end, &v, &overrun)) {
            if (traced)
                trace("Rpc Buffer parse failure %.*s %d!\n", v.nameLength, v.name,
                      static_cast<int>(overrun));
            e->Post(MsgRpc::BadPartner);
            return;
        }
        StrPtr name(v.name, v.nameLength);
        StrPtr value(v.value, v.valueLength);
        if (v.nameLength)
            vars.AddValue(name, value);
        else
            args.Add(value);
        if (traced)
            trace("RpcRecvBuffer %s = %s\n", v.name, TraceValue(name, v.value, v.valueLength));
        p = v.next;
    }
}
