// The authentication functions the server invokes while a command runs:
// prompts (answers returned as typed, as MD5 digests, or scrambled), login
// challenges answered from the password or a ticket, tickets and passwords
// handed out by the server, and the single-sign-on command.
//
// Mangler is the keyed, invertible scrambler of 16-byte blocks used for masked
// exchanges: AES-128 on one block (no padding), keyed with the first 16 bytes
// of a key text. The server applies the inverse, so masked exchanges work only
// with a server using the same transform.
//
// Threads: handlers run on the thread running the command, inside Dispatch.
// Mangler keeps no state and may be used from any thread.
#ifndef ORVEL_CLIENT_CLIENTAUTH_H
#define ORVEL_CLIENT_CLIENTAUTH_H

#include "support/strbuf.h"

class ErrorState;
class Rpc;

void clientPrompt(Rpc *rpc, ErrorState *e);
void clientCrypto(Rpc *rpc, ErrorState *e);
void clientSetPassword(Rpc *rpc, ErrorState *e);
void clientSingleSignOn(Rpc *rpc, ErrorState *e);

// Whether the answer to a plain prompt (no digest or mangle key from the
// server) leaves as its MD5 digest rather than as typed: the prompt hides the
// answer, or its text mentions "pass" in any case.
bool PromptAnswerIsDigested(const StrPtr &promptText, int noEcho);

// The single-sign-on output sent to the server is cut to this many bytes
// (the rest is read and dropped).
enum { SingleSignOnLimit = 131072 };

// The most an external command the server's calls start (single sign-on,
// zero sync) may take, in milliseconds; past it the command is ended and
// reaped and the call fails. Process-wide, 300000 at start: a sign-on may
// wait for a person. Front ends may set less.
void SetExternalCommandTimeout(int ms);
int ExternalCommandTimeout();

class Mangler {
public:
    static const int BlockSize = 16;

    // out = text in 16-byte pieces (the last one padded with zero bytes), each
    // scrambled and written as 32 upper-case hex digits. Empty text, empty out.
    static void ScrambleText(const StrPtr &text, const StrPtr &keyText, StrBuf &out, ErrorState *e);
    // block must be 32 hex digits; out = its 16 bytes scrambled, as 32
    // upper-case hex digits. Otherwise "Bad parameters passed to mangler!".
    static void ScrambleHexBlock(const StrPtr &block, const StrPtr &keyText, StrBuf &out,
                                 ErrorState *e);
    // The inverse of ScrambleHexBlock (what the server does).
    static void UnscrambleHexBlock(const StrPtr &block, const StrPtr &keyText, StrBuf &out,
                                   ErrorState *e);
    // a and b must be 32 hex digits; out = their bytes exclusive-ored, as 32
    // upper-case hex digits.
    static void XorHex(const StrPtr &a, const StrPtr &b, StrBuf &out, ErrorState *e);
};

#endif  // ORVEL_CLIENT_CLIENTAUTH_H
