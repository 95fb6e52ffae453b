// The client function table: the functions the server invokes while a
// command runs, and the handlers that carry output, messages, errors, input,
// progress and acknowledgements to the command's callback object.
//
// Each handler gets the client (as its Rpc) and the call's error state. A
// handler either reports a bad call itself (counted, shown, cleared) or
// leaves the error for the dispatcher, which then runs "errorHandler": the
// command ends with "Fatal client error; disconnecting!".
//
// The file-operation rows answer with "not supported by this client" through
// that same error path: this client never runs file commands.
//
// Threads: handlers run on the thread running the command, inside Dispatch.
#ifndef ORVEL_CLIENT_CLIENTSERVICE_H
#define ORVEL_CLIENT_CLIENTSERVICE_H

#include "rpc/rpc.h"

class ErrorState;

// The table, in the server's row order, ended by a row without a name.
extern const RpcDispatch ClientFunctionTable[];

void clientFileOperation(Rpc *rpc, ErrorState *e);
void clientInputData(Rpc *rpc, ErrorState *e);
void clientProgress(Rpc *rpc, ErrorState *e);
void clientErrorPause(Rpc *rpc, ErrorState *e);
void clientHandleError(Rpc *rpc, ErrorState *e);
void clientMessage(Rpc *rpc, ErrorState *e);
void clientOutputError(Rpc *rpc, ErrorState *e);
void clientOutputInfo(Rpc *rpc, ErrorState *e);
void clientOutputText(Rpc *rpc, ErrorState *e);
void clientOutputBinary(Rpc *rpc, ErrorState *e);
void clientFstatInfo(Rpc *rpc, ErrorState *e);
void clientFstatPartial(Rpc *rpc, ErrorState *e);
void clientAck(Rpc *rpc, ErrorState *e);
void clientPing(Rpc *rpc, ErrorState *e);
void clientProtocol(Rpc *rpc, ErrorState *e);
void clientErrorHandler(Rpc *rpc, ErrorState *e);

#endif  // ORVEL_CLIENT_CLIENTSERVICE_H
