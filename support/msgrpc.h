// Messages of the RPC layer: frames, dispatch and the server-key check.
#ifndef ORVEL_SUPPORT_MSGRPC_H
#define ORVEL_SUPPORT_MSGRPC_H

#include "support/error.h"

// clang-format off
#define ORVEL_MSGRPC(X) \
    X(PartnerExited, 0x30260c01, "Partner exited unexpectedly.") \
    X(BadPartner, 0x30260c06, "RpcTransport: partner is not a Loomvale client/server.") \
    X(OperationFailed, 0x31260c07, "Operation '%operation%' failed.") \
    X(PartialRead, 0x30260c08, "RpcTransport: partial message read") \
    X(ConnectExisting, 0x40260c09, "Can't connect an existing connection!") \
    X(BufferTooBig, 0x40260c12, "Rpc buffer too big to send!") \
    X(MessageOverLimit, 0x32260c50, "RpcTransport: partner sent a message of %size% bytes, more than the limit of %limit% bytes.") \
    X(MessageNoMemory, 0x31260c51, "RpcTransport: not enough memory for a message of %size% bytes.") \
    X(FunctionUnregistered, 0x41260c13, "Internal function '%function%' unregistered!") \
    X(UnopenedRpc, 0x40260c14, "Connection attempt on unopened rpc!") \
    X(ServerKeyUnknown, 0x33260c30, "The authenticity of '%host%' can't be established,\nthis may be your first attempt to connect to this VQPORT.\nThe fingerprint for the key sent to your client is\n%key%[\nTo allow connection use the '%cmd%' command.]") \
    X(ServerKeyChanged, 0x33260c31, "******* WARNING VQPORT IDENTIFICATION HAS CHANGED! *******\nIt is possible that someone is intercepting your connection\nto the Loomvale VQPORT '%host%'\nIf this is not a scheduled key change, then you should contact\nyour Loomvale administrator.\nThe fingerprint for the mismatched key sent to your client is\n%key%[\nTo allow connection use the '%cmd%' command.]")
// clang-format on

struct MsgRpc {
    // In ServerKeyUnknown and ServerKeyChanged the host, key and command are bound in that order.
    // The bracketed group holds the line feed and the whole hint, so an empty %cmd% ends the text
    // after the key. MessageOverLimit and MessageNoMemory both use %size%, and messages in one
    // ErrorState share its parameters, so the two cannot show different sizes there.
    ORVEL_MSGRPC(ORVEL_MSG_DECLARE)
};

namespace MsgRpcTable {
using Catalog = MsgRpc;
// Entries follow row order, not code order: All[6] is 0x0c50 but All[8] is 0x0c13, so a lookup by
// code has to scan. There is no null entry at the end; the array bound gives the count.
inline constexpr const MessageId *All[] = {ORVEL_MSGRPC(ORVEL_MSG_ADDRESS)};
}  // namespace MsgRpcTable

#endif
