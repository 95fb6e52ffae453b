// Messages of the network layer: addresses, TCP, SSL and fingerprints.
#ifndef ORVEL_SUPPORT_MSGNET_H
#define ORVEL_SUPPORT_MSGNET_H

#include "support/error.h"

// clang-format off
#define ORVEL_MSGNET(X) \
    X(AddressNoPort, 0x31011ea0, "This network address '%addr%' does not include a port name or number.") \
    X(TcpConnect, 0x31260c0c, "TCP connect to %host% failed.") \
    X(TcpReceiveFailed, 0x30260c0f, "TCP receive failed.") \
    X(TcpSendFailed, 0x30260c10, "TCP send failed.") \
    X(TcpInterrupted, 0x30260c15, "TCP receive interrupted by client.") \
    X(TcpConnectInterrupted, 0x30260c3a, "TCP connect interrupted by client.") \
    X(TcpPortRange, 0x31260c16, "TCP port number %service% is out of range.") \
    X(SslConnect, 0x32260c17, "SSL connect to %host% failed %error%.\n\tRemove SSL protocol prefix from VQPORT or fix the TLS settings.") \
    X(SslReceiveFailed, 0x30260c19, "SSL receive failed.") \
    X(SslSendFailed, 0x30260c1a, "SSL send failed.") \
    X(SslCtxFailed, 0x31260c1d, "Fail create ctx on %service%.") \
    X(SslInitFailed, 0x40260c20, "Failed to initialize SSL library.") \
    X(SslNotCompiled, 0x40260c23, "Trying to use SSL when SSL library has not been compiled into program.") \
    X(LookupFailed, 0x31260c25, "%errortext%") \
    X(MaxWait, 0x32260c27, "TCP %operation% exceeded maximum configured duration of %seconds% seconds.") \
    X(SslNoPublicKey, 0x40260c28, "Unable to get public key for token generation.") \
    X(SslCertDates, 0x40260c2d, "Certificate date range invalid.") \
    X(SslNoCredentials, 0x40260c2e, "SSL credentials do not exist.") \
    X(SslVersion, 0x31260c33, "SSL library must be at least version %sslversion%.") \
    X(SslProtocol, 0x31260c38, "SSL protocol: %errortext%")
// clang-format on

struct MsgNet {
    // The argument digit of a code has to be kept in step with its format by hand, as nothing here
    // compares them: SslConnect, 0x32260c17, declares two, %host% and %error%, to be bound in that
    // order. Subsystem numbers may differ within the catalog: AddressNoPort, 0x31011ea0, decodes
    // to subsystem 7, number 672, while TcpConnect is in subsystem 3.
    ORVEL_MSGNET(ORVEL_MSG_DECLARE)
};

namespace MsgNetTable {
using Catalog = MsgNet;
// The address macro expands to &Catalog::name, so the alias must precede this line. Keeping it
// inside a namespace of its own lets several catalogs be included together without their Catalog
// aliases clashing.
inline constexpr const MessageId *All[] = {ORVEL_MSGNET(ORVEL_MSG_ADDRESS)};
}  // namespace MsgNetTable

#endif
