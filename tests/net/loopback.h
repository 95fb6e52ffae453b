// A listening TCP socket on 127.0.0.1 at a port the system picks, for tests
// and benchmarks that need a peer to connect to. Safe from any thread.
#ifndef ORVEL_TESTS_NET_LOOPBACK_H
#define ORVEL_TESTS_NET_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace nettest {

// The listening descriptor (close-on-exec), its port in *port.
inline int ListenLoopback(int *port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace nettest

#endif
