// Messages of the client: connection, callbacks and handlers.
#ifndef ORVEL_SUPPORT_MSGCLIENT_H
#define ORVEL_SUPPORT_MSGCLIENT_H

#include "support/error.h"

// clang-format off
#define ORVEL_MSGCLIENT(X) \
    X(ConnectFailed, 0x30262001, "Connect to server failed; check $VQPORT.") \
    X(FatalClientError, 0x40222002, "Fatal client error; disconnecting!") \
    X(EofTerminal, 0x30222006, "EOF reading terminal.") \
    X(CantEditType, 0x31222007, "%type% - can't edit this type of file!") \
    X(NoMergeProgram, 0x30222008, "No merge program specified with $VQMERGE or $MERGE.") \
    X(TicketOutput, 0x11002024, "%ticket%") \
    X(UnknownCharset, 0x4122202a, "Unknown VQCHARSET %charset%.") \
    X(EditedFileKept, 0x3122202b, "Edited File %file% kept due to errors.") \
    X(FileOperationUnsupported, 0x3122202c, "%function%: file operations are not supported by this client.") \
    X(TrustUnavailable, 0x3022202d, "The trust command is not available in this program.") \
    X(PartialRecordTooBig, 0x41272040, "The server sent a record in parts of more than %limit% bytes; the connection was closed.") \
    X(CommandTimedOut, 0x32212041, "%command% did not finish within %seconds% seconds and was ended.")
// clang-format on

struct MsgClient {
    // Each row becomes a static constexpr member, which C++17 makes implicitly inline, so many
    // sources can include it and still share one address per message. ConnectFailed, 0x30262001,
    // reads as severity 3, no arguments, generic 38, subsystem 8, number 1.
    ORVEL_MSGCLIENT(ORVEL_MSG_DECLARE)
};

namespace MsgClientTable {
using Catalog = MsgClient;
// Built from the same list as the members, so a new row appears in both. The table holds pointers
// in row order and has no null terminator; its length comes from the array type.
inline constexpr const MessageId *All[] = {ORVEL_MSGCLIENT(ORVEL_MSG_ADDRESS)};
}  // namespace MsgClientTable

#endif
