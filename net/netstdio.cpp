#include "net/netstdio.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>

#include "net/netsocket.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"
#include "sys/process.h"

using debug::level;
using debug::trace;

// ---------------------------------------------------------------- endpoint

NetStdioEndPoint::NetStdioEndPoint(ErrorState *e)
    : unknown("unknown"), started(false), endEofMs(2000), endTermMs(2000) {
    // Remembered so that the destructor calls Cleanup only after a successful StartNetwork.
    started = StartNetwork(e);
}

NetStdioEndPoint::~NetStdioEndPoint() {
    command.reset();
    if (started) NetSocket::Cleanup();
}

const StrPtr *NetStdioEndPoint::GetAddress(int) {
    return &unknown;
}

int NetStdioEndPoint::CommandId() const {
    return command && command->Running() ? command->Id() : -1;
}

NetTransport *NetStdioEndPoint::Connect(ErrorState *e) {
    const StrBuf &line = portParser.Host();
    if (level(DT_NET) >= 1) trace("NetStdioEndPoint: cmd='%s'\n", line.Text());
    command.reset();

    ProcessArgs words;
    SplitCommandWords(line, words);
    auto child = std::make_shared<Process>();
    child->SetEndWaits(endEofMs, endTermMs);
    // A command waiting for input must not outlive an interrupted client,
    // even one interrupted while the command starts.
    if (!child->Start(words, Process::PipeInput | Process::PipeOutput | Process::EndsOnInterrupt, e,
                      "Execution Failed", &line)) {
        return nullptr;
    }
    command = child;
    return new NetStdioTransport(child, false);
}

// ---------------------------------------------------------------- transport

NetStdioTransport::NetStdioTransport(std::shared_ptr<Process> command, bool accepted)
    : command(std::move(command)),
      keepAlive(nullptr),
      accepted(accepted),
      discarding(false),
      unknown("unknown") {}

NetStdioTransport::~NetStdioTransport() {
    Close();
}

bool NetStdioTransport::IsAlive() {
    int fd = command->OutputFd();
    if (fd < 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, 0);
    // An interrupted poll says nothing about the pipe, so it counts as alive.
    if (n < 0) return errno == EINTR;
    // Output still waiting counts as alive; a hang-up with nothing left does not.
    return n == 0 || (p.revents & POLLIN) || !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

const StrPtr *NetStdioTransport::GetAddress(int) {
    return &unknown;
}

const StrPtr *NetStdioTransport::GetPeerAddress(int) {
    return &unknown;
}

bool NetStdioTransport::OutputEnded() {
    int fd = command->OutputFd();
    if (fd < 0) return true;
    // The command's descriptors close together as it exits; allow a moment.
    pollfd p = {fd, POLLIN, 0};
    // Output that is waiting without a hang-up gives false, and Send then reports the write error.
    return poll(&p, 1, 100) == 1 && (p.revents & (POLLHUP | POLLERR));
}

bool NetStdioTransport::AwaitPipe(int fd, bool forRead, ErrorState *e) {
    int maxwait = level(TUNE_NET_MAXWAIT);
    if (fd < 0 || (!keepAlive && !maxwait)) return true;
    int slice = keepAlive && keepAlive->PollInterval() >= 1 ? keepAlive->PollInterval() : 500;
    long start = NetSocket::NowMs();
    for (;;) {
        bool readable, writable;
        if (NetSocket::Wait(fd, forRead, !forRead, slice, &readable, &writable) != 0) return true;
        if (maxwait && NetSocket::NowMs() - start >= static_cast<long>(maxwait) * 1000) {
            e->Post(MsgNet::MaxWait).Bind(forRead ? "receive" : "send").Bind(maxwait);
            return false;
        }
        if (keepAlive && !keepAlive->IsAlive()) {
            e->Post(MsgNet::TcpInterrupted);
            return false;
        }
    }
}

void NetStdioTransport::Send(const char *data, int length, ErrorState *e) {
    if (level(DT_NET) >= 4) trace("NetStdioTransport send %d bytes\n", length);
    // A command that has exited is reported by the read that finds the end
    // of its output ("Partner exited unexpectedly."), not as a failed write.
    if (discarding) return;
    ErrorState local;
    bool limited = keepAlive || level(TUNE_NET_MAXWAIT);
    bool written = true;
    while (written && length > 0) {
        if (!AwaitPipe(command->InputFd(), false, e)) return;
        // Once the pipe is writable, up to PIPE_BUF bytes go in without
        // blocking; an unlimited wait writes everything at once.
        int n = limited && length > PIPE_BUF ? PIPE_BUF : length;
        written = command->WriteInput(data, n, &local, "socket stdio");
        data += n;
        length -= n;
    }
    if (written) return;
    int error = errno;
    if (error == EPIPE && OutputEnded()) {
        discarding = true;
        return;
    }
    errno = error;
    e->PostSystemError("write", "socket stdio");
    e->Post(MsgNet::TcpSendFailed);
}

int NetStdioTransport::Receive(char *data, int length, ErrorState *e) {
    if (!AwaitPipe(command->OutputFd(), true, e)) return -1;
    int n = command->ReadOutput(data, length, e, "socket stdio");
    if (n < 0) {
        e->Post(MsgNet::TcpReceiveFailed);
        return -1;
    }
    if (level(DT_NET) >= 4) trace("NetStdioTransport recv %d bytes\n", n);
    if (keepAlive && n > 0) keepAlive->Poke();
    return n;
}

int NetStdioTransport::SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) {
    if (io.sendPtr < io.sendEnd && !sendError->IsSerious()) {
        Send(io.sendPtr, static_cast<int>(io.sendEnd - io.sendPtr), sendError);
        if (!sendError->IsSerious()) {
            // Send gives no partial count: without an error the whole range is done, including
            // data dropped while discarding.
            io.sendPtr = io.sendEnd;
            return 1;
        }
    }
    // Also reached after a failed send, so output the command left behind can still be read.
    if (io.recvPtr < io.recvEnd && !recvError->IsSerious()) {
        int n = Receive(io.recvPtr, static_cast<int>(io.recvEnd - io.recvPtr), recvError);
        if (n > 0) {
            io.recvPtr += n;
            return 1;
        }
    }
    // Nothing moved: no work was left, a direction failed, or the output ended.
    return 0;
}

void NetStdioTransport::Close() {
    command->CloseInput();
    command->CloseOutput();
}
