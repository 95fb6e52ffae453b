#include "rpc/rpcbuffer.h"

#include <string.h>

#include <cstring>
#include <new>

#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

using debug::level;
using debug::trace;

namespace {

// Values this long are not printed in traces.
const int bigValue = 110;

// Bodies longer than this are counted before they are indexed; below it the
// indexes' slack is bounded by a constant.
const int64_t exactIndexFrom = 1 << 16;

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
// Inlined: parsing calls it once per variable, millions of times for a big
// body.
[[gnu::always_inline]] inline bool ReadVar(const char *p, const char *end, VarView *v,
                                           int64_t *overrun) {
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

// Where the variable at p ends when it is well formed, else null: ReadVar's
// test without what a report of a malformed one needs.
// REQUIRES: p < end.
[[gnu::always_inline]] inline const char *SkipVar(const char *p, const char *end) {
    // A positional value's empty name needs no search.
    const char *zero =
        *p ? static_cast<const char *>(memchr(p + 1, 0, static_cast<size_t>(end - p - 1))) : p;
    if (!zero || end - zero < 5) return nullptr;
    int32_t length = GetLength(zero + 1);
    if (length < 0 || length >= end - zero - 5 || zero[5 + length] != 0) return nullptr;
    return zero + 6 + length;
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
    VarView v = {};
    int64_t overrun;
    while (p < end && ReadVar(p, end, &v, &overrun)) {
        if (RpcIsSecretVar(StrPtr(v.name, v.nameLength)))
            memset(const_cast<char *>(v.value), '*', static_cast<size_t>(v.valueLength));
        p = const_cast<char *>(v.next);
    }
}

// ---------------------------------------------------------------- sending

RpcSendBuffer::~RpcSendBuffer() {
    body.Wipe();
}

void RpcSendBuffer::Clear() {
    // Only the bytes in use can hold anything: every earlier message was
    // zeroed when it was cleared, and growth goes through Reserve.
    if (body.Length()) explicit_bzero(body.Text(), static_cast<size_t>(body.Length()));
    body.MakeEmpty();
    openValue = 0;
}

void RpcSendBuffer::Grow(int more) {
    uint64_t need = static_cast<uint64_t>(body.Length()) + static_cast<uint64_t>(more) + 1;
    // Grow by hand so that the old block is zeroed before it is released;
    // StrBuf's own growth would leave a copy of the message in freed memory.
    uint64_t size = need + need / 2 + 64;
    if (size > 0x7FFFFFFF) size = need;
    StrBuf bigger;
    int used = body.Length();
    bigger.Claim(static_cast<int>(size - 1));
    memcpy(bigger.Text(), body.Text(), static_cast<size_t>(used));
    bigger.SetLength(used);
    body.Wipe();
    body = std::move(bigger);
}

StrBuf *RpcSendBuffer::BeginVar(const StrPtr &name) {
    if (openValue) EndVar();
    Reserve(name.Length() + 5);
    body.Add(name);
    char header[5] = {0, 0, 0, 0, 0};
    body.Add(header, 5);
    openValue = static_cast<uint32_t>(body.Length());
    return &body;
}

void RpcSendBuffer::EndVar() {
    if (!openValue) return;
    uint32_t length = static_cast<uint32_t>(body.Length()) - openValue;
    Reserve(1);
    PutLength(body.Text() + openValue - 4, length);
    body.AddChar(0);
    openValue = 0;
}

void RpcSendBuffer::AppendVar(const StrPtr &name, const StrPtr &value) {
    if (openValue) EndVar();
    int n = name.Length(), v = value.Length();
    Reserve(n + v + 6);
    // Written in place: the room, terminator included, is there.
    char *at = body.Claim(n + v + 6);
    memcpy(at, name.Text(), static_cast<size_t>(n));
    at[n] = 0;
    PutLength(at + n + 1, static_cast<uint32_t>(v));
    memcpy(at + n + 5, value.Text(), static_cast<size_t>(v));
    at[n + 5 + v] = 0;
    at[n + 6 + v] = 0;
    if (level(DT_RPC) >= 3) trace("RpcSendBuffer %s = %s\n", at, TraceValue(name, at + n + 5, v));
}

void RpcSendBuffer::CopyVarsExcept(StrDict *dict) {
    StrPtr name, value;
    for (int i = 0; dict->EntryAt(i, name, value); ++i) {
        if (name == StrPtr("data") || name == StrPtr("func")) continue;
        AppendVar(name, value);
    }
}

// ---------------------------------------------------------------- received variables

namespace {

// The variable at offset of a well-formed (already parsed) body.
void ViewAt(const StrBuf &body, uint32_t offset, StrPtr *name, StrPtr *value) {
    const char *p = body.Text() + offset;
    const char *end = body.Text() + body.Length();
    const char *zero = static_cast<const char *>(memchr(p, 0, static_cast<size_t>(end - p)));
    name->Set(p, static_cast<int>(zero - p));
    value->Set(zero + 5, GetLength(zero + 1));
}

}  // namespace

int RpcVarDict::FindIndex(const StrPtr &name) const {
    if (!body) return -1;
    const char *text = body->Text();
    const size_t length = static_cast<size_t>(body->Length());
    const size_t n = static_cast<size_t>(name.Length());
    const char *want = name.Text();
    const char first = n ? want[0] : 0;
    const size_t count = offsets.size();
    for (size_t i = 0; i < count; ++i) {
        // A body variable's name is zero-terminated, so a match needs the
        // zero right after name's bytes; reading them never leaves the body.
        const size_t offset = offsets[i];
        const char *at = text + offset;
        if (length - offset > n && at[0] == first && at[n] == 0 && memcmp(at, want, n) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

StrPtr *RpcVarDict::FindValue(const StrPtr &name) {
    int i = FindIndex(name);
    if (i < 0) return extra.FindValue(name);
    uint32_t offset = offsets[static_cast<size_t>(i)];
    // Few variables are looked up per message: a short search beats a node
    // allocated per lookup.
    for (auto &view : found)
        if (view.first == offset) return &view.second;
    StrPtr entryName, value;
    ViewAt(*body, offset, &entryName, &value);
    found.emplace_back(offset, value);
    return &found.back().second;
}

void RpcVarDict::AddValue(const StrPtr &name, const StrPtr &value) {
    extra.AddValue(name, value);
}

void RpcVarDict::DropValue(const StrPtr &name) {
    int i = FindIndex(name);
    if (i < 0) {
        extra.DropValue(name);
        return;
    }
    offsets.erase(offsets.begin() + i);
}

bool RpcVarDict::EntryAt(int index, StrPtr &name, StrPtr &value) {
    if (index < 0) return false;
    if (static_cast<size_t>(index) < offsets.size()) {
        ViewAt(*body, offsets[static_cast<size_t>(index)], &name, &value);
        return true;
    }
    return extra.EntryAt(index - static_cast<int>(offsets.size()), name, value);
}

void RpcVarDict::DropAll() {
    offsets.clear();
    found.clear();
    extra.DropAll();
}

// ---------------------------------------------------------------- receiving

RpcRecvBuffer::RpcRecvBuffer() {
    vars.body = &message;
}

RpcRecvBuffer::~RpcRecvBuffer() {
    message.Wipe();
}

void RpcRecvBuffer::DropViews() {
    args.clear();
    argv.clear();
    argvBuilt = false;
    vars.DropAll();
}

void RpcRecvBuffer::Clear() {
    DropViews();
    if (message.Length()) explicit_bzero(message.Text(), static_cast<size_t>(message.Length()));
    message.MakeEmpty();
}

StrPtr *RpcRecvBuffer::GetArgv() {
    if (args.empty()) return nullptr;
    if (!argvBuilt) {
        argv.reserve(args.size());
        StrPtr name, value;
        for (uint32_t offset : args) {
            ViewAt(message, offset, &name, &value);
            argv.push_back(value);
        }
        argvBuilt = true;
    }
    return argv.data();
}

StrPtr *RpcRecvBuffer::GetArg(int i) {
    if (i < 0 || i >= GetArgc()) return nullptr;
    return GetArgv() + i;
}

void RpcRecvBuffer::Parse(ErrorState *e) {
    DropViews();
    const char *begin = message.Text();
    const char *end = begin + message.Length();

    // First pass, for bodies big enough to matter: how many variables of
    // each kind are well formed, so that each index is allocated once and
    // exactly. Small bodies grow their indexes as they go.
    size_t named = 0, positional = 0;
    const char *p = begin;
    VarView v = {};
    int64_t overrun = 0;
    bool bad = false;
    while (end - begin > exactIndexFrom && p < end) {
        const char *next = SkipVar(p, end);
        if (!next) {
            bad = true;
            break;
        }
        if (*p)
            ++named;
        else
            ++positional;
        p = next;
    }

    bool traced = level(DT_RPC) >= 3;
    try {
        if (named) vars.offsets.reserve(named);
        if (positional) args.reserve(positional);
        for (p = begin; p < end;) {
            const char *next = SkipVar(p, end);
            if (!next) {
                ReadVar(p, end, &v, &overrun);  // for the trace of the failure
                bad = true;
                break;
            }
            uint32_t offset = static_cast<uint32_t>(p - begin);
            if (*p)
                vars.offsets.push_back(offset);
            else
                args.push_back(offset);
            if (traced && ReadVar(p, end, &v, &overrun))
                trace("RpcRecvBuffer %s = %s\n", v.name,
                      TraceValue(StrPtr(v.name, v.nameLength), v.value, v.valueLength));
            p = next;
        }
    } catch (const std::bad_alloc &) {
        DropViews();
        vars.offsets.shrink_to_fit();
        args.shrink_to_fit();
        e->Post(MsgRpc::MessageNoMemory).Bind(message.Length());
        return;
    }
    if (bad) {
        if (traced)
            trace("Rpc Buffer parse failure %.*s %d!\n", v.nameLength, v.name,
                  static_cast<int>(overrun));
        e->Post(MsgRpc::BadPartner);
    }
}
