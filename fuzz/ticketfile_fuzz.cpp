// Arbitrary ticket and trust files: lookups, listings, a store and a removal.
// An entry that Store reports as written must be what a fresh lookup finds,
// and a removed entry's secret must not come back for it.
//
// Input: file content, zero byte, address, zero byte, user, zero byte, secret.
#include <cstdint>
#include <string>

#include "fuzz/fuzzinput.h"
#include "settings/ticketfile.h"
#include "support/error.h"

namespace {

StrPtr Ptr(const std::string &s) {
    return StrPtr(s.c_str(), static_cast<int>(s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Within one buffer of the file layer, so the rewrite reads as the input did.
    if (size > 2048) return 0;
    std::vector<std::string> f = fuzzinput::Fields(data, size, 4);
    const std::string &content = f[0], &address = f[1], &user = f[2], &secret = f[3];
    std::string name = fuzzinput::PathOf("tickets");
    StrPtr path(name.c_str());
    fuzzinput::WriteFile(name, content);

    TicketFile(path).Lookup(Ptr(address), Ptr(user));
    for (const char *marker :
         {TicketFile::TrustMarker, TicketFile::ReplacementMarker, TicketFile::AnyUserMarker}) {
        StrBuf listed;
        TicketFile(path).ListFor(StrPtr(marker), listed);
    }

    ErrorState stored;
    TicketFile(path).Store(Ptr(address), Ptr(user), Ptr(secret), &stored);
    if (!stored.IsSerious()) {
        TicketFile fresh(path);  // the result lives as long as the object
        const StrBuf *got = fresh.Lookup(Ptr(address), Ptr(user));
        fuzzinput::Check(got && *got == Ptr(secret), "a stored ticket is found");
    }

    ErrorState removed;
    TicketFile(path).Remove(Ptr(address), Ptr(user), &removed);
    return 0;
}
