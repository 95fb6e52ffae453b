// Real peers for the transport and client tests: the bundled test server (on
// a free port, or as the command of an "rsh:" address), `openssl s_server`,
// certificates made by the test server's own generator, and fingerprints
// computed by the openssl command line.
#ifndef ORVEL_TESTS_NET_PEERS_H
#define ORVEL_TESTS_NET_PEERS_H

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/error.h"
#include "sys/process.h"
#include "tests/support/rendered.h"
#include "tests/sys/processoutput.h"

namespace peers {

inline std::string PythonPath() {
    if (const char *env = getenv("ORVEL_PYTHON")) return env;
    if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return "python3";
}

inline std::string ServerScript() {
    return std::string(ORVEL_SOURCE_DIR) + "/tools/testserver/orvel_testserver.py";
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void PauseMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

inline ProcessArgs ToArgs(const std::vector<std::string> &words) {
    ProcessArgs args;
    for (const std::string &w : words) args.emplace_back(w.c_str());
    return args;
}

// One read of a child's output, waiting at most 20 s for it: the count, or
// <= 0 at its end or when nothing came.
inline int ReadSome(Process &child, char *buffer, int size) {
    pollfd p = {child.OutputFd(), POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return -1;
    ErrorState e;
    return child.ReadOutput(buffer, size, &e);
}

// Runs a program with input on its standard input: its standard output, or
// "" when it fails.
inline std::string Run(const std::vector<std::string> &words, const std::string &input = "") {
    Process child;
    ErrorState e;
    if (!child.Start(ToArgs(words), Process::PipeInput | Process::PipeOutput, &e)) return "";
    if (!input.empty()) child.WriteInput(input.data(), static_cast<int>(input.size()), &e);
    child.CloseInput();
    std::string out = ReadAllOutput(child);
    child.Wait(-1);
    return child.ExitCode() == 0 ? out : "";
}

// The key fingerprint of a PEM certificate as the openssl command line
// computes it: SHA-1 of the DER public key, upper-case pairs joined by ":".
inline std::string OpensslFingerprint(const std::string &certFile) {
    std::string pem = Run({"openssl", "x509", "-in", certFile, "-pubkey", "-noout"});
    std::string der = Run({"openssl", "pkey", "-pubin", "-outform", "DER"}, pem);
    std::string digest = Run({"openssl", "dgst", "-sha1", "-binary"}, der);
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : digest) {
        if (!text.empty()) text += ':';
        text += hex[c >> 4];
        text += hex[c & 15];
    }
    return text;
}

// Makes the test server's certificates in dir (key: primary or second;
// validity: valid, expired or not-yet-valid) with its own generator. The
// path of the certificate, or "" on failure; the key is dir/key-<key>.pem.
inline std::string MakeCertificate(const std::string &dir, const std::string &key,
                                   const std::string &validity) {
    std::string code =
        "import sys; sys.path.insert(0, sys.argv[1]); from orvelts import certs; "
        "print(certs.ensure(sys.argv[2], sys.argv[3], sys.argv[4])[0], end='')";
    std::string path =
        Run({PythonPath(), "-c", code, std::string(ORVEL_SOURCE_DIR) + "/tools/testserver", dir,
             key, validity});
    return !path.empty() && access(path.c_str(), R_OK) == 0 ? path : "";
}

// The test server serving one connection on a free port of 127.0.0.1.
class TestServer {
public:
    // extra: further options (--tls, --key second, ...). why explains a failure.
    bool Start(const std::string &dir, const std::string &scenario,
               const std::vector<std::string> &extra, std::string *why) {
        portFile = dir + "/port";
        unlink(portFile.c_str());
        std::vector<std::string> words = {PythonPath(),  ServerScript(),
                                          "--scenario",  scenario,
                                          "--port",      "0",
                                          "--port-file", portFile,
                                          "--cert-dir",  dir + "/certs",
                                          "--once",      "--idle-timeout",
                                          "20",          "--drain-timeout",
                                          "5",           "--handshake-timeout",
                                          "20"};
        words.insert(words.end(), extra.begin(), extra.end());
        // The server's log goes to our standard error, so a failing test shows it.
        ProcessArgs args = ToArgs(words);
        ErrorState e;
        if (!server.Start(args, Process::PipeInput, &e)) {
            *why = Rendered(e);
            return false;
        }
        server.SetEndWaits(5000, 5000);
        // The port file appears (atomically) once the server listens; key
        // generation on a busy machine can take a while.
        for (int waited = 0; waited < 60000; waited += 10) {
            std::string text = ReadFile(portFile);
            if (!text.empty()) {
                port = std::atoi(text.c_str());
                return port > 0;
            }
            if (server.Wait(0)) {
                *why = "the test server exited at start";
                return false;
            }
            PauseMs(10);
        }
        *why = "the test server did not listen within 60 s";
        return false;
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    int Port() const { return port; }
    // Stops the server (terminate signal, then kill) and reaps it.
    void Stop() { server.End(5000); }

private:
    Process server;
    std::string portFile;
    int port = 0;
};

// The command line of an "rsh:" address that runs the test server on its
// standard input and output.
inline std::string StdioCommand(const std::string &scenario, const std::string &certDir) {
    return PythonPath() + " " + ServerScript() + " --stdio --quiet --scenario " + scenario +
           " --cert-dir " + certDir + " --idle-timeout 20";
}

// `openssl s_server` on a free port of 127.0.0.1 for one connection. What
// the server receives appears on Output(); what is written with Send goes
// to the client (the line "Q" ends the connection cleanly).
class OpensslServer {
public:
    bool Start(const std::string &keyFile, const std::string &certFile,
               const std::vector<std::string> &extra, std::string *why) {
        std::vector<std::string> words = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-key",
                                          keyFile,   "-cert",    certFile,  "-naccept",    "1"};
        words.insert(words.end(), extra.begin(), extra.end());
        ErrorState e;
        if (!server.Start(ToArgs(words),
                          Process::PipeInput | Process::PipeOutput | Process::ErrorToOutput, &e)) {
            *why = Rendered(e);
            return false;
        }
        server.SetEndWaits(50, 2000);
        // "ACCEPT 127.0.0.1:PORT" comes once it listens.
        while (pending.find('\n') == std::string::npos ||
               pending.find("ACCEPT ") == std::string::npos ||
               pending.find('\n', pending.find("ACCEPT ")) == std::string::npos) {
            char chunk[512];
            int n = ReadSome(server, chunk, sizeof chunk);
            if (n <= 0) {
                *why = "openssl s_server ended: " + pending;
                return false;
            }
            pending.append(chunk, n);
        }
        size_t at = pending.find("ACCEPT ");
        size_t colon = pending.find(':', at);
        size_t nl = pending.find('\n', at);
        port = std::atoi(pending.substr(colon + 1, nl - colon - 1).c_str());
        pending.erase(0, nl + 1);
        return port > 0;
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    bool Send(const std::string &text) {
        ErrorState e;
        return server.WriteInput(text.data(), static_cast<int>(text.size()), &e);
    }
    // Reads the server's output until it holds want (or ends); what it read.
    std::string ReadUntil(const std::string &want) {
        while (pending.find(want) == std::string::npos) {
            char chunk[4096];
            int n = ReadSome(server, chunk, sizeof chunk);
            if (n <= 0) break;
            pending.append(chunk, n);
        }
        return pending;
    }
    Process &Child() { return server; }

private:
    Process server;
    std::string pending;
    int port = 0;
};

}  // namespace peers

#endif  // ORVEL_TESTS_NET_PEERS_H
