// System error texts and socket error names on POSIX systems: both come from
// errno. Socket errors are named by their errno symbol where the Windows
// Sockets layer would give its WSA name (ECONNREFUSED for WSAECONNREFUSED).
#include <cerrno>
#include <cstring>

#include "support/error.h"
#include "support/strbuf.h"

namespace {

// strerror_r comes in two flavours; take whichever this C library has.
[[maybe_unused]] inline const char *ErrorText(int result, const char *buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] inline const char *ErrorText(const char *result, const char *) {
    return result;
}

}  // namespace

int ErrorState::LastSystemError() {
    return errno;
}

int ErrorState::LastNetworkError() {
    return errno;
}

bool ErrorState::HasSystemErrorName(int number) {
    return strerrorname_np(number) != nullptr;
}

void ErrorState::SystemErrorText(StrBuf &out, int number) {
    if (number == 0 && errno == EMFILE) number = EMFILE;
    char buffer[256];
    buffer[0] = 0;
    const char *text = ErrorText(strerror_r(number, buffer, sizeof buffer), buffer);
    out.Assign(text ? text : "");
    // One line, as the event log and single-line reports need it.
    ReplaceChar(out, '\n', ' ');
    ReplaceChar(out, '\r', ' ');
}

const char *ErrorState::NetworkErrorName(int number) {
    switch (number) {
        case EINTR:
            return "EINTR";
        case EBADF:
            return "EBADF";
        case EACCES:
            return "EACCES";
        case EFAULT:
            return "EFAULT";
        case EINVAL:
            return "EINVAL";
        case EMFILE:
            return "EMFILE";
        case EWOULDBLOCK:
            return "EWOULDBLOCK";
        case EINPROGRESS:
            return "EINPROGRESS";
        case EALREADY:
            return "EALREADY";
        case ENOTSOCK:
            return "ENOTSOCK";
        case EDESTADDRREQ:
            return "EDESTADDRREQ";
        case EMSGSIZE:
            return "EMSGSIZE";
        case EPROTOTYPE:
            return "EPROTOTYPE";
        case ENOPROTOOPT:
            return "ENOPROTOOPT";
        case EPROTONOSUPPORT:
            return "EPROTONOSUPPORT";
        case ESOCKTNOSUPPORT:
            return "ESOCKTNOSUPPORT";
        case EOPNOTSUPP:
            return "EOPNOTSUPP";
        case EPFNOSUPPORT:
            return "EPFNOSUPPORT";
        case EAFNOSUPPORT:
            return "EAFNOSUPPORT";
        case EADDRINUSE:
            return "EADDRINUSE";
        case EADDRNOTAVAIL:
            return "EADDRNOTAVAIL";
        case ENETDOWN:
            return "ENETDOWN";
        case ENETUNREACH:
            return "ENETUNREACH";
        case ENETRESET:
            return "ENETRESET";
        case ECONNABORTED:
            return "ECONNABORTED";
        case ECONNRESET:
            return "ECONNRESET";
        case ENOBUFS:
            return "ENOBUFS";
        case EISCONN:
            return "EISCONN";
        case ENOTCONN:
            return "ENOTCONN";
        case ESHUTDOWN:
            return "ESHUTDOWN";
        case ETOOMANYREFS:
            return "ETOOMANYREFS";
        case ETIMEDOUT:
            return "ETIMEDOUT";
        case ECONNREFUSED:
            return "ECONNREFUSED";
        case ELOOP:
            return "ELOOP";
        case ENAMETOOLONG:
            return "ENAMETOOLONG";
        case EHOSTDOWN:
            return "EHOSTDOWN";
        case EHOSTUNREACH:
            return "EHOSTUNREACH";
        case ENOTEMPTY:
            return "ENOTEMPTY";
        case EUSERS:
            return "EUSERS";
        case EDQUOT:
            return "EDQUOT";
        case ESTALE:
            return "ESTALE";
        case EREMOTE:
            return "EREMOTE";
        case ECANCELED:
            return "ECANCELED";
        // A write to a connection the peer has closed; the socket layer
        // there reports the reset instead.
        case EPIPE:
            return "EPIPE";
        default:
            return nullptr;
    }
}
