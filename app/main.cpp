// Entry point of the authenticator. The version query works without a
// display; the windowed flow is built on top of the client library.
#include <cstdio>
#include <cstring>

static const char kVersionText[] = "2018.2.1652405";

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "-V") == 0) {
        std::printf("Version: %s\n", kVersionText);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: orvelmfa SERVER-ADDRESS USER\n"
                 "The verification dialog is not part of this build yet.\n");
    return 1;
}
