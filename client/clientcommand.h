// External commands the server's calls ask the client to run (the zero-sync
// command, the single-sign-on command).
//
// The configured command line is split into words first, the way editor
// settings are split; then "%name%" variables are expanded inside each word
// from the call's variables. The program starts with that argument vector
// and no shell, so a value sent by the server can only ever become part of
// one argument: spaces, quotes, ";", "|", "$(...)" and line feeds in it stay
// literal.
//
// Threads: any; the child's pipes belong to the calling thread.
#ifndef ORVEL_CLIENT_CLIENTCOMMAND_H
#define ORVEL_CLIENT_CLIENTCOMMAND_H

#include "support/strbuf.h"

class ErrorState;
class StrDict;

// Runs commandLine (variables expanded from vars, which may be null) with
// input on its standard input; output receives its combined standard output
// and error without one trailing line end ("no error message" when it failed
// silently). Returns the exit status; -1 when it could not start (posted for
// "Execution Failed" with the command line).
//
// outputLimit (negative: none) is the most output kept: the rest is read
// and dropped, so the command runs to its end as it would otherwise.
// timeoutMs (negative: none) bounds the whole run: a command still running
// then is ended (terminate, then kill signal) and reaped, and the run fails
// with "%command% did not finish within %seconds% seconds and was ended."
// (status -1).
int ClientRunCommand(const StrPtr &commandLine, StrDict *vars, const StrPtr &input, StrBuf &output,
                     ErrorState *e, int outputLimit = -1, int timeoutMs = -1);

#endif  // ORVEL_CLIENT_CLIENTCOMMAND_H
