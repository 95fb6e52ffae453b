// Byte transports of a connection.
//
// A transport moves bytes over one connection (TCP socket, TLS over TCP, or
// the pipes of a started command). The buffered layer above (NetBuffer)
// drives it through SendOrReceive, which writes and reads in one call so that
// neither peer can block the other with full socket buffers.
//
// Threads: a transport belongs to one connection and is used by one thread at
// a time.
#ifndef ORVEL_NET_NETTRANSPORT_H
#define ORVEL_NET_NETTRANSPORT_H

#include "support/strbuf.h"

class ErrorState;

// Lets a waiting transport ask its owner whether to go on waiting.
class KeepAlive {
public:
    virtual ~KeepAlive();
    // False stops a transport that is waiting for input.
    virtual bool IsAlive() = 0;
    // Called by a transport each time bytes arrive from the peer, for owners
    // that want to be told of activity; nothing by default.
    virtual void Poke() {}
    // How often, in milliseconds, a waiting transport asks IsAlive.
    virtual int PollInterval() { return 500; }
};

// The transfer window of SendOrReceive: [sendPtr, sendEnd) is data to write,
// [recvPtr, recvEnd) is free space to read into. A transport advances sendPtr
// over what it wrote and recvPtr over what it read.
struct NetIoPtrs {
    char *sendPtr = nullptr;
    char *sendEnd = nullptr;
    char *recvPtr = nullptr;
    char *recvEnd = nullptr;
};

// Flags of the address texts.
enum NetAddressFlags {
    NetAddrName = 1,  // try the host name first
    NetAddrPort = 2,  // append ":" and the port number
};

class NetTransport : public KeepAlive {
public:
    ~NetTransport() override;

    // TLS handshake; nothing for plain transports.
    virtual void DoHandshake(ErrorState *e);
    // True for socket transports, false for command pipes.
    virtual bool IsSocketBased() { return true; }
    // Local and peer address texts ("unknown" when not known).
    virtual const StrPtr *GetAddress(int flags) = 0;
    virtual const StrPtr *GetPeerAddress(int flags) = 0;
    virtual int GetPortNum() = 0;
    virtual bool IsSockIPv6() = 0;
    virtual bool IsAccepted() = 0;

    // Writes all data (one error for both directions).
    virtual void Send(const char *data, int length, ErrorState *e) = 0;
    // Reads what is there, waiting for at least one byte: the count, 0 at the
    // end of the stream, -1 on failure.
    virtual int Receive(char *data, int length, ErrorState *e) = 0;
    virtual void Close() = 0;
    // Closes without the wait for the peer that Close may do: after a
    // protocol error nothing more is owed to the peer, and a hostile one
    // could hold the close open. The base just closes.
    virtual void CloseNow() { Close(); }
    virtual void SetKeepAlive(KeepAlive *keepAlive) = 0;
    // Capacities reported to the server ("sndbuf", "rcvbuf").
    virtual int GetSendBuffering() = 0;
    virtual int GetRecvBuffering() = 0;
    // "encrypted" for TLS, empty otherwise.
    virtual StrPtr ProtectionText() { return StrPtr(); }
    // The server key fingerprint taken during the TLS handshake; empty for
    // plain transports.
    virtual StrPtr ServerKeyFingerprint() { return StrPtr(); }

    // Moves bytes in either direction: 1 when any byte moved, else 0. A
    // failure while writing goes to sendError, one while reading to
    // recvError; a direction whose error is already serious is not used.
    virtual int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) = 0;
    // Whether the dispatcher may wait for input beyond its window.
    virtual bool CanWaitForInput() = 0;
    // Connection statistics as text; false when none are available.
    virtual bool GetInfo(StrBuf *out, int flags);
    // The socket handle, -1 when there is none.
    virtual int GetSocket() = 0;
    // A blocking peek at the socket: the byte count, or <= 0.
    virtual int Peek(int socket, char *buffer, int size) = 0;
};

#endif  // ORVEL_NET_NETTRANSPORT_H
