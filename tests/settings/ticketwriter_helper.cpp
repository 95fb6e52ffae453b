// A separate writer process for the ticket-file tests.
//
//   ticketwriter_helper [-t name=value]... churn <file> <writer> <count>
//       stores <count> entries of its own, then removes the odd-numbered ones
//   ticketwriter_helper [-t name=value]... grow <file> <first>
//       stores entries seq:<first>, seq:<first+1>, ... for ever, writing one
//       byte to standard output after each, until it is killed
//
// -t sets a tunable, as a settings-file line would. Exit status 0 when every
// operation succeeded; otherwise the error goes to standard error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/ticketfile.h"
#include "support/debug.h"
#include "support/error.h"

namespace {

std::string Secret(int writer, int i, int width) {
    char block[17];
    std::snprintf(block, sizeof block, "%08X%08X", writer, i);
    std::string out;
    while (static_cast<int>(out.size()) < width) out += block;
    out.resize(width);
    return out;
}

bool Failed(ErrorState &e, const char *what) {
    if (!e.IsSerious()) return false;
    StrBuf text;
    e.Render(text);
    std::fprintf(stderr, "%s: %s\n", what, text.Text());
    return true;
}

int Churn(const StrPtr &path, int writer, int count) {
    for (int i = 0; i < count; i++) {
        std::string address = "w" + std::to_string(writer) + "-" + std::to_string(i) + ":1666";
        std::string user = "u" + std::to_string(writer);
        ErrorState e;
        TicketFile(path).Store(address.c_str(), user.c_str(), Secret(writer, i, 32).c_str(), &e);
        if (Failed(e, "store")) return 1;
    }
    for (int i = 1; i < count; i += 2) {
        std::string address = "w" + std::to_string(writer) + "-" + std::to_string(i) + ":1666";
        std::string user = "u" + std::to_string(writer);
        ErrorState e;
        TicketFile(path).Remove(address.c_str(), user.c_str(), &e);
        if (Failed(e, "remove")) return 1;
    }
    return 0;
}

int Grow(const StrPtr &path, int first) {
    for (int i = first;; i++) {
        std::string address = "seq:" + std::to_string(i);
        ErrorState e;
        // Long secrets make each rewrite take a while, so a kill is likely
        // to land inside one.
        TicketFile(path).Store(address.c_str(), "user", Secret(0, i, 4000).c_str(), &e);
        if (Failed(e, "store")) return 1;
        if (write(1, "+", 1) != 1) return 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    int arg = 1;
    while (arg + 1 < argc && std::strcmp(argv[arg], "-t") == 0) {
        debug::setList(argv[arg + 1]);
        arg += 2;
    }
    if (arg + 3 <= argc && std::strcmp(argv[arg], "grow") == 0)
        return Grow(argv[arg + 1], std::atoi(argv[arg + 2]));
    if (arg + 4 <= argc && std::strcmp(argv[arg], "churn") == 0)
        return Churn(argv[arg + 1], std::atoi(argv[arg + 2]), std::atoi(argv[arg + 3]));
    std::fprintf(stderr, "usage: %s [-t name=value]... churn FILE WRITER COUNT | grow FILE FIRST\n",
                 argv[0]);
    return 2;
}
