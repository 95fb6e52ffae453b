// A second process for the interrupt test: connects to the address given,
// leaves one call in the connection's output buffer and interrupts itself.
// The interrupt registry must flush that call before the process ends.
//
//   interruptflush_helper <address>
#include <signal.h>
#include <unistd.h>

#include "rpc/rpc.h"
#include "support/error.h"
#include "support/strbuf.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    RpcService service;
    ErrorState e;
    service.SetEndpoint(argv[1], &e);
    Rpc rpc(&service);
    rpc.Connect(&e);
    if (e.IsSerious()) return 3;
    rpc.AddValue(StrPtr("note"), StrPtr("flushed on interrupt"));
    rpc.InvokeOne("record");  // buffered: nothing has made it leave yet
    raise(SIGINT);
    for (;;) pause();
}
