// Messages of the front ends themselves (subsystem 20).
#ifndef ORVEL_FLOW_MSGFRONT_H
#define ORVEL_FLOW_MSGFRONT_H

#include "support/error.h"

// clang-format off
#define ORVEL_MSGFRONT(X) \
    X(CaptureLimit, 0x42275001, "The server sent more than %limit% %what% for one command; the connection was closed.") \
    X(NoConnection, 0x40265002, "Not connected to the server.") \
    X(ConnectTimedOut, 0x40265003, "The server at %address% did not answer within %limit%.") \
    X(CommandIdle, 0x41265004, "The server did not answer for %seconds% seconds; the command was given up.") \
    X(CommandLimit, 0x41265005, "The server took more than %seconds% seconds for one command; the command was given up.") \
    X(InputRefused, 0x30265006, "The server asked for input to the command; this program sends none.")
// clang-format on

struct MsgFront {
    // Each X entry of the list becomes one declaration here, so callers name a message as
    // MsgFront::NoConnection. Callers bind values in the order the %names% stand in the text:
    // ConnectTimedOut takes the address first, then a limit with its unit, such as "30 seconds".
    ORVEL_MSGFRONT(ORVEL_MSG_DECLARE)
};

#endif  // ORVEL_FLOW_MSGFRONT_H
