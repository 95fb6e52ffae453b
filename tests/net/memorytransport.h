// Base of the in-memory transports that tests, fuzz targets and benchmarks put
// beneath a NetBuffer: everything but SendOrReceive has a fixed answer, and
// Send/Receive go through SendOrReceive as a socket transport's would.
#ifndef ORVEL_TESTS_NET_MEMORYTRANSPORT_H
#define ORVEL_TESTS_NET_MEMORYTRANSPORT_H

#include "net/nettransport.h"
#include "support/error.h"
#include "support/strbuf.h"

class MemoryTransport : public NetTransport {
public:
    bool IsAlive() override { return true; }
    const StrPtr *GetAddress(int) override { return &address; }
    const StrPtr *GetPeerAddress(int) override { return &address; }
    int GetPortNum() override { return -1; }
    bool IsSockIPv6() override { return false; }
    bool IsAccepted() override { return false; }
    void Send(const char *data, int length, ErrorState *e) override {
        NetIoPtrs io;
        io.sendPtr = const_cast<char *>(data);
        io.sendEnd = io.sendPtr + length;
        while (io.sendPtr < io.sendEnd && SendOrReceive(io, e, e)) {
        }
    }
    int Receive(char *data, int length, ErrorState *e) override {
        NetIoPtrs io;
        io.recvPtr = data;
        io.recvEnd = data + length;
        SendOrReceive(io, e, e);
        return static_cast<int>(io.recvPtr - data);
    }
    void Close() override {}
    void SetKeepAlive(KeepAlive *) override {}
    int GetSendBuffering() override { return 4096; }
    int GetRecvBuffering() override { return 4096; }
    bool CanWaitForInput() override { return true; }
    int GetSocket() override { return -1; }
    int Peek(int, char *, int) override { return -1; }

private:
    StrPtr address{"unknown"};
};

#endif  // ORVEL_TESTS_NET_MEMORYTRANSPORT_H
