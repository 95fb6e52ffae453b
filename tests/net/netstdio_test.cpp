/*
 * Runs real commands through rsh: and jsh: addresses and checks that their pipes serve as a
 * connection: data both ways, end of output, failed writes and starts, time limits and reaping.
 * Most tests build a Pipe, which creates the endpoint, sets its end waits, connects and notes the
 * command's pid. The endpoint and the transport can each outlive the other, and the command is
 * expected to be collected once both are gone, or when the endpoint connects again.
 */
#include "net/netstdio.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "net/netendpoint.h"
#include "support/error.h"
#include "support/msgs.h"
#include "tests/net/nettest.h"

namespace {

using nettest::Codes;
using nettest::Render;

// A pid that is no longer our child makes waitpid fail with ECHILD; WNOHANG keeps a running child
// from blocking the test. A child that has exited but is still uncollected gives false as well,
// and this very call collects it. Zero and negative pids are refused because waitpid takes them
// for groups or any child.
bool Reaped(int pid) {
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string Str(const StrPtr *p) {
    return std::string(p->Text(), static_cast<size_t>(p->Length()));
}

// Members are destroyed in reverse order, so the transport goes before the endpoint unless a test
// resets the endpoint itself.
struct Pipe {
    std::unique_ptr<NetEndPoint> endpoint;
    std::unique_ptr<NetTransport> transport;
    ErrorState e;
    // Kept here because a test may drop the endpoint first; stays -1 when the constructor returns
    // early.
    int pid = -1;

    explicit Pipe(const std::string &address, int eofMs = 2000, int termMs = 2000) {
        endpoint.reset(NetEndPoint::Create(address.c_str(), &e));
        if (!endpoint) return;
        auto *stdio = dynamic_cast<NetStdioEndPoint *>(endpoint.get());
        if (!stdio) return;
        stdio->SetEndWaits(eofMs, termMs);
        transport.reset(endpoint->Connect(&e));
        pid = stdio->CommandId();
    }

    // Everything the command writes until its output ends.
    std::string ReadAll() {
        // Zero at the end of the output and a negative result on failure both stop the loop, so
        // callers check e to tell them apart.
        std::string out;
        char buffer[1024];
        int n;
        while ((n = transport->Receive(buffer, sizeof buffer, &e)) > 0) out.append(buffer, n);
        return out;
    }
};

TEST(NetStdio, EchoesThroughTheCommandsPipes) {
    for (const char *prefix : {"rsh:", "jsh:"}) {
        Pipe p(std::string(prefix) + "cat");
        ASSERT_TRUE(p.transport) << Render(p.e);
        NetTransport &t = *p.transport;
        EXPECT_FALSE(t.IsSocketBased());
        EXPECT_EQ(Str(t.GetAddress(NetAddrPort)), "unknown");
        EXPECT_EQ(Str(t.GetPeerAddress(NetAddrPort)), "unknown");
        EXPECT_EQ(Str(p.endpoint->GetAddress(0)), "unknown");
        EXPECT_TRUE(p.endpoint->IsSingle());
        EXPECT_EQ(t.GetPortNum(), -1);
        EXPECT_EQ(t.GetSendBuffering(), 2048);
        EXPECT_EQ(t.GetRecvBuffering(), 2048);
        EXPECT_EQ(t.GetSocket(), -1);
        EXPECT_TRUE(t.IsAlive());

        // One call writes everything pending (every byte value, less than a
        // pipe holds, since cat echoes while we write); the next ones read.
        std::string out;
        for (int i = 0; i < 8192; ++i) out += static_cast<char>(i % 256);
        std::string in(out.size(), '\0');
        NetIoPtrs io;
        io.sendPtr = &out[0];
        io.sendEnd = io.sendPtr + out.size();
        io.recvPtr = &in[0];
        io.recvEnd = io.recvPtr + in.size();
        ErrorState se, re;
        EXPECT_EQ(t.SendOrReceive(io, &se, &re), 1);
        EXPECT_EQ(io.sendPtr, io.sendEnd);
        EXPECT_EQ(io.recvPtr, &in[0]);
        while (io.recvPtr < io.recvEnd) ASSERT_EQ(t.SendOrReceive(io, &se, &re), 1);
        EXPECT_TRUE(in == out);
        EXPECT_FALSE(se.IsSerious() || re.IsSerious());
    }
}

TEST(NetStdio, CommandLineIsSplitIntoWordsWithoutAShell) {
    struct {
        const char *address;
        const char *output;
    } cases[] = {
        {"rsh:printf %s| one \"two words\" $HOME", "one|two words|$HOME|"},
        {"rsh:printf %s; a;b `x`", "a;b;`x`;"},
        {"jsh:  printf   [%s]  x  ", "[x]"},
    };
    // printf repeats its format for each argument, so the output shows the word boundaries: the
    // first case prints a bar after each of its three words. A shell would have taken that bar for
    // a pipe and expanded $HOME.
    for (const auto &c : cases) {
        Pipe p(c.address);
        ASSERT_TRUE(p.transport) << Render(p.e);
        EXPECT_EQ(p.ReadAll(), c.output) << c.address;
        EXPECT_FALSE(p.e.IsSerious()) << Render(p.e);
    }
}

TEST(NetStdio, ACommandThatExitsAtOnceEndsTheInput) {
    Pipe p("rsh:true");
    ASSERT_TRUE(p.transport) << Render(p.e);
    char buffer[16];
    EXPECT_EQ(p.transport->Receive(buffer, sizeof buffer, &p.e), 0);
    EXPECT_FALSE(p.e.IsSerious());
    EXPECT_FALSE(p.transport->IsAlive());

    // Writing to it raises no signal that would end us; what is written is
    // dropped, and the end of the output reports the exit.
    std::string bytes(70000, 'x');
    ErrorState se;
    p.transport->Send(bytes.data(), static_cast<int>(bytes.size()), &se);
    EXPECT_FALSE(se.IsSerious()) << Render(se);
    EXPECT_EQ(p.transport->Receive(buffer, sizeof buffer, &p.e), 0);
}

TEST(NetStdio, ACommandThatClosesItsInputButRunsOnFailsTheWrite) {
    // The shell closes its input before it echoes, so receiving the three bytes of "up" and its
    // newline proves that the later write meets a closed pipe. exec then puts sleep in the shell's
    // place, so the command is still running when the write fails.
    Pipe p("rsh:sh -c \"exec 0<&-; echo up; exec sleep 30\"", 50, 2000);
    ASSERT_TRUE(p.transport) << Render(p.e);
    char buffer[8];
    ASSERT_EQ(p.transport->Receive(buffer, 3, &p.e), 3);
    std::string bytes(70000, 'x');
    ErrorState se;
    p.transport->Send(bytes.data(), static_cast<int>(bytes.size()), &se);
    EXPECT_EQ(Render(se), "TCP send failed.\nwrite: socket stdio: Broken pipe");
}

TEST(NetStdio, ACommandThatCannotStartIsReported) {
    for (const char *address : {"rsh:/no/such/command -x", "rsh:"}) {
        ErrorState e;
        std::unique_ptr<NetEndPoint> endpoint(NetEndPoint::Create(address, &e));
        ASSERT_TRUE(endpoint) << Render(e);
        std::unique_ptr<NetTransport> t(endpoint->Connect(&e));
        EXPECT_FALSE(t);
        // Drops the four characters of the prefix, as the message quotes only the command line,
        // arguments included.
        std::string line = std::string(address).substr(4);
        EXPECT_EQ(Render(e), "Execution Failed: " + line + ": No such file or directory");
        EXPECT_EQ(Codes(e), std::vector<uint32_t>{MsgSupp::SysError.code});
    }
}

TEST(NetStdio, TheCommandIsReapedWhenEndpointAndTransportGo) {
    struct {
        const char *address;
        bool closeFirst;  // the transport closes before the endpoint goes
    } cases[] = {
        {"rsh:cat", true},
        {"rsh:cat", false},
        // Ignores the end of its input.
        {"rsh:sleep 30", true},
        // Ignores the end of its input and the terminate signal.
        {"rsh:sh -c \"trap '' TERM; exec sleep 30\"", true},
    };
    // A signal ignored by the shell stays ignored across exec, so in the last case sleep survives
    // the terminate signal too. Its 30 seconds far exceed both waits of 100, so it does not end by
    // itself in time.
    for (const auto &c : cases) {
        int pid;
        {
            Pipe p(c.address, 100, 100);
            ASSERT_TRUE(p.transport) << Render(p.e);
            pid = p.pid;
            ASSERT_GT(pid, 0);
            if (c.closeFirst) p.transport->Close();
            // The transport may outlive the endpoint: the command stays.
            p.endpoint.reset();
            // Closing the transport must not collect the command while the transport object lives.
            // The end of this block destroys that object, and reaping has to be finished by then.
            EXPECT_FALSE(Reaped(pid)) << c.address;
        }
        EXPECT_TRUE(Reaped(pid)) << c.address;
    }
}

TEST(NetStdio, ConnectingAgainEndsTheEarlierCommand) {
    ErrorState e;
    std::unique_ptr<NetEndPoint> endpoint(NetEndPoint::Create("rsh:sleep 30", &e));
    auto *stdio = dynamic_cast<NetStdioEndPoint *>(endpoint.get());
    ASSERT_NE(stdio, nullptr);
    stdio->SetEndWaits(50, 2000);
    std::unique_ptr<NetTransport> first(endpoint->Connect(&e));
    int firstPid = stdio->CommandId();
    // From here only the endpoint holds the first command. Its pid was read beforehand because
    // CommandId reports the new command after the next Connect.
    first.reset();
    std::unique_ptr<NetTransport> second(endpoint->Connect(&e));
    ASSERT_TRUE(second) << Render(e);
    EXPECT_TRUE(Reaped(firstPid));
    EXPECT_NE(stdio->CommandId(), firstPid);
}

}  // namespace

// A command that never answers, or never reads, holds a wait only as long as
// the TCP rules allow: the keep-alive's answer or net.maxwait ends it, and
// the command is ended and reaped when its owner lets the connection go.
TEST(NetStdio, ACommandThatNeverAnswersOrReadsEndsAtTheLimits) {
    struct {
        bool reading;
        bool byMaxWait;  // else the keep-alive gives up
    } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.reading ? "read" : "write") +
                     (c.byMaxWait ? ", net.maxwait" : ", keep-alive"));
        std::unique_ptr<nettest::Tunable> maxwait;
        if (c.byMaxWait) maxwait.reset(new nettest::Tunable("net.maxwait", 1));
        // Declared before the Pipe, so it outlives the transport that is given its address.
        nettest::CountdownAlive alive(2);
        int pid;
        {
            // Neither reads its input nor writes anything.
            Pipe p("rsh:sleep 30", 100, 100);
            ASSERT_TRUE(p.transport) << Render(p.e);
            pid = p.pid;
            if (!c.byMaxWait) p.transport->SetKeepAlive(&alive);
            ErrorState e;
            if (c.reading) {
                char buffer[64];
                EXPECT_EQ(p.transport->Receive(buffer, sizeof buffer, &e), -1);
            } else {
                // Far more than the pipe holds.
                const std::string data(1 << 20, 'd');
                // The command never reads, so the pipe fills and the send waits with part of the
                // 1048576 bytes left until a limit ends it.
                p.transport->Send(data.data(), static_cast<int>(data.size()), &e);
            }
            if (c.byMaxWait) {
                ASSERT_EQ(Codes(e), std::vector<uint32_t>{MsgNet::MaxWait.code});
                EXPECT_EQ(nettest::Param(e, "operation"), c.reading ? "receive" : "send");
            } else {
                EXPECT_EQ(Codes(e), std::vector<uint32_t>{MsgNet::TcpInterrupted.code});
                // Built with 2, the callback is asked a third time, and the wait ends there.
                EXPECT_EQ(alive.asked, 3);
            }
            EXPECT_FALSE(Reaped(pid));
        }
        EXPECT_TRUE(Reaped(pid));
    }
}
