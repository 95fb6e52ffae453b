// Command pipes for the "rsh" and "jsh" address prefixes: the text after the
// prefix is a command line, split into words (no shell), started with pipes
// on its standard input and output; its standard error stays ours. The
// protocol runs over the two pipes exactly as over TCP, each direction
// blocking in turn. A wait on a pipe follows the TCP rules: the keep-alive is
// asked every PollInterval and net.maxwait bounds it, so a command that never
// answers (or never reads) cannot hold its owner for ever.
//
// The started command is shared by the endpoint and its transport and ended
// when both are gone: its pipes close, it gets a bounded time to leave by
// itself, then the terminate signal and, after another bounded wait, the kill
// signal. It is always reaped. An interrupt of this process ends it too.
//
// Threads: an endpoint and its transport are used by one thread at a time.
#ifndef ORVEL_NET_NETSTDIO_H
#define ORVEL_NET_NETSTDIO_H

#include <memory>

#include "net/netendpoint.h"
#include "net/nettransport.h"
#include "support/strbuf.h"

class ErrorState;
class Process;

class NetStdioEndPoint : public NetEndPoint {
public:
    explicit NetStdioEndPoint(ErrorState *e);
    ~NetStdioEndPoint() override;

    const StrPtr *GetAddress(int flags) override;
    // Starts the command; a NetStdioTransport on its pipes, or null with
    // "Execution Failed: <command line>: <reason>" recorded. A new Connect
    // first ends the command started before.
    NetTransport *Connect(ErrorState *e) override;
    bool IsSingle() override { return true; }

    // How long the command may take to leave after its input ends, and after
    // the terminate signal (milliseconds).
    void SetEndWaits(int eofMs, int termMs) {
        endEofMs = eofMs;
        endTermMs = termMs;
    }
    // The running command's process id, or -1.
    int CommandId() const;

private:
    std::shared_ptr<Process> command;
    StrBuf unknown;
    bool started;
    int endEofMs;
    int endTermMs;
};

class NetStdioTransport : public NetTransport {
public:
    NetStdioTransport(std::shared_ptr<Process> command, bool accepted);
    ~NetStdioTransport() override;

    // Whether the command's output pipe is still open.
    bool IsAlive() override;
    bool IsSocketBased() override { return false; }
    const StrPtr *GetAddress(int flags) override;
    const StrPtr *GetPeerAddress(int flags) override;
    int GetPortNum() override { return -1; }
    bool IsSockIPv6() override { return false; }
    bool IsAccepted() override { return accepted; }

    void Send(const char *data, int length, ErrorState *e) override;
    int Receive(char *data, int length, ErrorState *e) override;
    // Closes both pipes; the command sees the end of its input.
    void Close() override;
    void SetKeepAlive(KeepAlive *k) override { keepAlive = k; }
    int GetSendBuffering() override { return 2048; }
    int GetRecvBuffering() override { return 2048; }

    // A write of all pending output when there is some, else one read.
    int SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) override;
    bool CanWaitForInput() override { return true; }
    int GetSocket() override { return -1; }
    int Peek(int, char *, int) override { return -1; }

private:
    // Whether the command's standard output has ended.
    bool OutputEnded();
    // Waits until the pipe fd can be read (or written), within the limits of
    // the keep-alive and net.maxwait: false, with the reason recorded in *e,
    // when they end the wait. A failed wait returns true, for the read or
    // write that follows to report.
    bool AwaitPipe(int fd, bool forRead, ErrorState *e);

    std::shared_ptr<Process> command;
    KeepAlive *keepAlive;
    bool accepted;
    // The command has gone: what is sent is dropped.
    bool discarding;
    StrBuf unknown;
};

#endif  // ORVEL_NET_NETSTDIO_H
