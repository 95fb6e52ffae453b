// A second process for the interrupt tests: connects to the address given and
// interrupts itself with one call still in the connection's output buffer,
// which the interrupt registry must flush before the process ends. With
// "stall" it instead sends a call far larger than the socket buffers to a
// peer that reads nothing, and waits inside that send for the test's
// interrupt, which must end it all the same. With "wait" it sends one call
// and waits for an answer that never comes (the address names a command
// that never answers), with a keep-alive that never gives up, as a front
// end's does until its limits pass.
//
//   interruptflush_helper <address> [stall|wait]
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "net/nettransport.h"
#include "rpc/rpc.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

class AlwaysAlive : public KeepAlive {
public:
    bool IsAlive() override { return true; }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) return 2;
    bool stall = argc == 3 && !strcmp(argv[2], "stall");
    bool wait = argc == 3 && !strcmp(argv[2], "wait");
    RpcService service;
    ErrorState e;
    service.SetEndpoint(argv[1], &e);
    Rpc rpc(&service);
    AlwaysAlive alive;
    if (wait) rpc.SetKeepAlive(&alive);
    rpc.Connect(&e);
    if (e.IsSerious()) return 3;
    if (stall) {
        const std::string big(64 << 20, 'x');
        rpc.AddValue(StrPtr("data"), StrPtr(big.data(), static_cast<int>(big.size())));
        rpc.InvokeOne("record");  // stays inside: the peer never reads
        return 4;
    }
    if (wait) {
        rpc.InvokeOne("record");
        rpc.Dispatch(0, service.GetTables());
        return 5;
    }
    rpc.AddValue(StrPtr("note"), StrPtr("flushed on interrupt"));
    rpc.InvokeOne("record");  // buffered: nothing has made it leave yet
    raise(SIGINT);
    for (;;) pause();
}
