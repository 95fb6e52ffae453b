// POSIX sockets: errno, fcntl, poll, MSG_NOSIGNAL, TCP_KEEPIDLE/TCP_KEEPINTVL.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "net/netsocket.h"
#include "support/error.h"
#include "support/strbuf.h"

int NetSocket::Startup() {
    // Nothing to bring up; a write to a closed peer is kept from raising
    // SIGPIPE by MSG_NOSIGNAL on every send.
    return 0;
}

void NetSocket::Cleanup() {}

int NetSocket::LastError() {
    // errno belongs to the calling thread, and any later library call may overwrite it, so read it
    // right after the call that failed.
    return errno;
}

void NetSocket::SetLastError(int error) {
    errno = error;
}

bool NetSocket::IsTransient(int error) {
    // POSIX lets EAGAIN and EWOULDBLOCK be different numbers, so both are tested.
    return error == EWOULDBLOCK || error == EAGAIN || error == EINTR;
}

int NetSocket::Create(int family, int type, int protocol) {
    // The close-on-exec flag is set in the same call that makes the socket. A separate fcntl would
    // leave a moment in which another thread's fork and exec could inherit it.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int NetSocket::StartConnect(int fd, const sockaddr *address, socklen_t length) {
    if (connect(fd, address, length) == 0) return 1;
    // Interrupted, the connection goes on in the background all the same.
    return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}

int NetSocket::ConnectResult(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    // Reading SO_ERROR also clears it, so the outcome can be fetched only once. For a refused
    // connection getsockopt itself succeeds and error holds ECONNREFUSED, which is then moved to
    // errno for LastError.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int NetSocket::SetNonBlocking(int socket, bool on) {
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0) return errno;
    // Only the O_NONBLOCK bit changes; the other status flags are written back as they were read.
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(socket, F_SETFL, wanted) < 0) return errno;
    return 0;
}

void NetSocket::Close(int socket) {
    if (socket >= 0) close(socket);
}

long NetSocket::NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 s and 345678901 ns give 12345 ms.
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int NetSocket::Wait(int socket, bool forRead, bool forWrite, int timeoutMs, bool *readable,
                    bool *writable) {
    *readable = false;
    *writable = false;
    pollfd pfd;
    pfd.fd = socket;
    pfd.events = static_cast<short>((forRead ? POLLIN : 0) | (forWrite ? POLLOUT : 0));
    pfd.revents = 0;
    // The end is fixed once, so interrupted waits do not add up. With a limit of 1000 ms and an
    // interruption after 400 ms, the next poll gets about 600 ms.
    long deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : 0;
    for (;;) {
        int left = timeoutMs;
        if (timeoutMs >= 0) {
            long remaining = deadline - NowMs();
            left = remaining > 0 ? static_cast<int>(remaining) : 0;
        }
        int n = poll(&pfd, 1, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        // poll counts a descriptor that is not open as a ready one, so this case is turned into an
        // error before the readiness bits are looked at.
        if (pfd.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        // An error or hang-up shows as ready in the directions asked for, so
        // that the following send or recv reports what happened.
        bool failed = (pfd.revents & (POLLERR | POLLHUP)) != 0;
        *readable = forRead && ((pfd.revents & POLLIN) || failed);
        *writable = forWrite && ((pfd.revents & POLLOUT) || failed);
        return 1;
    }
}

int NetSocket::Send(int socket, const char *data, int length) {
    return static_cast<int>(send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int NetSocket::Recv(int socket, char *data, int length, bool peek) {
    // With MSG_PEEK the bytes stay queued for the next call. A result of 0 for a non-zero length
    // means that the peer has closed its side.
    return static_cast<int>(recv(socket, data, static_cast<size_t>(length), peek ? MSG_PEEK : 0));
}

int NetSocket::SetKeepAliveTimes(int socket, int idleMs, int intervalMs) {
    // The kernel counts in whole seconds; round up so a short time stays > 0.
    int idle = idleMs / 1000 + (idleMs % 1000 ? 1 : 0);
    // 1500 ms becomes 2 s and 2000 ms stays 2 s.
    int interval = intervalMs / 1000 + (intervalMs % 1000 ? 1 : 0);
    // These options only set the timing; they take effect on a socket that has SO_KEEPALIVE
    // switched on. If the second call fails, the first value stays in force.
    if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) < 0) return errno;
    if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) < 0)
        return errno;
    return 0;
}

NetSocket::LookupError NetSocket::ClassifyLookupError(int code) {
    switch (code) {
        case EAI_BADFLAGS:
            return LookupBadFlags;
        case EAI_NONAME:
#ifdef EAI_NODATA
        // Not every C library defines this code and the next, hence the guards.
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return LookupNotFound;
        default:
            return LookupOther;
    }
}

void NetSocket::LookupErrorText(StrBuf *out, int code) {
    // EAI_SYSTEM only says that the reason is in errno, so call this before anything else can
    // change errno.
    if (code == EAI_SYSTEM) {
        ErrorState::SystemErrorText(*out, errno);
        return;
    }
    out->Assign(gai_strerror(code));
}

void NetSocket::AddressText(const sockaddr *address, socklen_t length, bool withPort, bool withName,
                            StrBuf *out) {
    // Set first, so that each early return below leaves this text in place.
    out->Assign("unknown");
    if (!address) return;
    char text[NI_MAXHOST + 2];
    int port = 0;
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const sockaddr_in *in = reinterpret_cast<const sockaddr_in *>(address);
        port = ntohs(in->sin_port);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return;
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const sockaddr_in6 *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        port = ntohs(in6->sin6_port);
        text[0] = '[';
        // Writing starts after the "[", and the size passed leaves a byte for the "]". The address
        // ::1 with port 1666 ends as "[::1]:1666".
        if (!inet_ntop(AF_INET6, &in6->sin6_addr, text + 1, sizeof text - 2)) return;
        strcat(text, "]");
    } else {
        return;
    }
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when there is no name, so the numeric text with its
    // brackets is used instead. The lookup may block on the resolver.
    if (withName && getnameinfo(address, length, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0) {
        out->Assign(name);
    } else {
        out->Assign(text);
    }
    if (withPort) *out << ':' << port;
}

bool NetSocket::TcpInfoText(int socket, StrBuf *out) {
#ifdef TCP_INFO
    tcp_info info;
    socklen_t length = sizeof info;
    // The kernel may fill in less than the whole structure; fields it does not know then read as
    // 0.
    memset(&info, 0, sizeof info);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) < 0) return false;
    out->MakeEmpty();
    *out << "rtt=" << info.tcpi_rtt << "us rttvar=" << info.tcpi_rttvar
         << "us cwnd=" << info.tcpi_snd_cwnd << " retransmits=" << info.tcpi_total_retrans;
    return true;
#else
    (void)socket;
    (void)out;
    return false;
#endif
}
