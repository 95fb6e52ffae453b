// The operating system's sockets, behind one small interface.
//
// The network classes use the portable BSD calls (getaddrinfo, socket,
// connect, setsockopt, getsockname, ...) directly; whatever differs between
// platforms (start-up, error numbers, non-blocking mode, waiting, keep-alive
// timing, the lookup's error codes, statistics) goes through here. One
// implementation file per platform.
//
// Errors are reported the platform's way (errno here) so that
// ErrorState::PostNetworkError can name them; functions returning an error
// number return 0 on success.
#ifndef ORVEL_NET_NETSOCKET_H
#define ORVEL_NET_NETSOCKET_H

#include <sys/socket.h>

class StrBuf;

class NetSocket {
public:
    // Brings the socket library up / down (counted); 0 or an error number.
    static int Startup();
    static void Cleanup();

    // The calling thread's last socket error; Restore puts one back so that
    // PostNetworkError sees it after intervening calls.
    static int LastError();
    static void SetLastError(int error);
    // Would block, try again later, or interrupted: retry the call.
    static bool IsTransient(int error);

    // A socket that child processes do not inherit; -1 with LastError.
    static int Create(int family, int type, int protocol);
    // Starts connecting a non-blocking socket: 1 connected, 0 under way
    // (wait until it is writable, then ConnectResult), -1 failed with
    // LastError.
    static int StartConnect(int socket, const sockaddr *address, socklen_t length);
    // The outcome of a connect that was under way and is now writable: 0, or
    // -1 with LastError.
    static int ConnectResult(int socket);

    // A monotonic clock in milliseconds, for time limits.
    static long NowMs();

    static int SetNonBlocking(int socket, bool on);
    static void Close(int socket);

    // Waits until the socket is readable and/or writable, or timeoutMs passes
    // (negative: no limit). 1 ready, 0 timed out, -1 failed (LastError). An
    // interrupted wait is repeated here. With neither direction asked for it
    // only waits out the time.
    static int Wait(int socket, bool forRead, bool forWrite, int timeoutMs, bool *readable,
                    bool *writable);

    // send/recv that never raise a signal; -1 with LastError on failure.
    static int Send(int socket, const char *data, int length);
    static int Recv(int socket, char *data, int length, bool peek);

    // Keep-alive idle time and probe interval, in milliseconds. 0 or an
    // error number.
    static int SetKeepAliveTimes(int socket, int idleMs, int intervalMs);

    // Classification of getaddrinfo's result codes.
    enum LookupError {
        LookupOther,
        LookupBadFlags,  // the flags were refused
        LookupNotFound,  // no such host (or none of the asked-for families)
    };
    static LookupError ClassifyLookupError(int code);
    // The system's message for a getaddrinfo result code.
    static void LookupErrorText(StrBuf *out, int code);

    // Numeric text of an IPv4 or IPv6 address (IPv6 in brackets), ":port"
    // appended when withPort; "unknown" for other families or on failure.
    // withName first tries the host name.
    static void AddressText(const sockaddr *address, socklen_t length, bool withPort, bool withName,
                            StrBuf *out);

    // Connection statistics of a TCP socket as text; false when unavailable.
    static bool TcpInfoText(int socket, StrBuf *out);
};

#endif  // ORVEL_NET_NETSOCKET_H
