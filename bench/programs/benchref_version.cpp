// What `orvelmfa-cli --version` does at the least: one line on standard
// output, in a program loading the same OpenSSL, zlib and C++ runtime.
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

int main(int argc, char **) {
    // Never true in the benchmark; keeps the three libraries among the needed ones.
    if (argc > 99)
        return static_cast<int>(OpenSSL_version_num() + zlibVersion()[0]) +
               (TLS_client_method() != nullptr);
    std::string line = std::string("orvelmfa-cli ") + ORVEL_PROGRAM_VERSION + "\n";
    return write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
