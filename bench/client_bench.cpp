// A command and a TLS connection, measured against the least work that does
// the same on the wire:
//   CommandRoundTrip   "login2 -S check-auth" through ClientApi against a peer
//                      that replays the test server's recorded reply, vs a raw
//                      socket loop sending the same request bytes and reading
//                      the same reply bytes from the same peer
//   TlsConnect         connect + TLS handshake + key fingerprint through an
//                      "ssl:" endpoint, vs the calls `openssl s_client` makes
//                      for the same (in this process: an s_client process per
//                      connection would measure process start-up), against one
//                      `openssl s_server`
// Not pairs (compare their wall-clock Time column): the command against the
// Python test server with TCP_NODELAY off (the library's choice) and on,
// on one connection (NoDelayCommand) and on a new connection for every two
// commands (NoDelayConnection). The library leaves it off (net/nettcp.cpp).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientuser.h"
#include "net/netendpoint.h"
#include "net/nettransport.h"
#include "rpc/rpctransport.h"
#include "support/error.h"

namespace {

std::string SourceDir() {
    std::string file = __FILE__;
    return file.substr(0, file.rfind("/bench/"));
}

}  // namespace

#define ORVEL_SOURCE_DIR SourceDir()
#include "tests/net/loopback.h"
#include "tests/net/peers.h"
#include "tests/rpc/testserver.h"

namespace {

std::string FromHex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A private folder, removed with everything in it when the program ends.
std::string TempFolder() {
    static std::vector<std::string> made;
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit([] {
            std::error_code ignored;
            for (const std::string &dir : made) std::filesystem::remove_all(dir, ignored);
        });
    }
    char name[] = "/tmp/orvelbenchXXXXXX";
    if (!mkdtemp(name)) return "/nonexistent";
    made.push_back(name);
    return name;
}

int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// ------------------------------------------------------------ the recording

// The second "login2 -S check-auth" of a connection to the test server: what
// the client sent and everything the server answered, frames as recorded.
struct Recording {
    std::string request;
    std::string reply;
    bool ok = false;
};

// Credential files of the run's own; a set character set means no discovery
// command on connecting, so every connection starts with the command itself.
void UseBenchSettings(const std::string &dir) {
    setenv("VQTICKETS", (dir + "/tickets").c_str(), 1);
    setenv("VQTRUST", (dir + "/trust").c_str(), 1);
    setenv("VQCHARSET", "none", 1);
}

// A connection as "demo" to the given address.
void OpenAsDemo(ClientApi &api, const std::string &address, ErrorState *e) {
    api.SetServerAddress(StrPtr(address.c_str()));
    api.SetUserName(StrPtr("demo"));
    api.OpenConnection(e);
}

void RunCheckAuth(ClientApi &api) {
    const char *args[] = {"-S", "check-auth"};
    api.StoreArgs(2, args);
    ClientUserNULL user;
    api.RunCommand("login2", &user);
}

const Recording &Recorded() {
    static Recording r = [] {
        Recording out;
        std::string dir = TempFolder();
        UseBenchSettings(dir);
        testserver::ServerProcess server;
        std::string why;
        if (!server.Start(dir, "demo", &why)) return out;
        {
            ClientApi api;
            ErrorState e;
            OpenAsDemo(api, server.Address(), &e);
            RunCheckAuth(api);
            RunCheckAuth(api);
            api.Finish(&e);
        }
        server.Exited(10000);
        testserver::Transcript t;
        t.Load(dir + "/transcript.jsonl");
        int commands = 0;
        for (const testserver::Json &line : t.lines) {
            std::string dirText = line.Text("dir");
            if (dirText == "recv" && line.Text("func") == "user-login2") {
                if (++commands == 2) out.request = FromHex(line.Text("frame"));
                continue;
            }
            if (commands == 2 && dirText == "send") out.reply += FromHex(line.Text("frame"));
            if (commands == 2 && dirText == "recv") break;
        }
        out.ok = !out.request.empty() && !out.reply.empty();
        return out;
    }();
    return r;
}

// Answers every "user-login2" frame with the recorded reply; serves one
// connection after the other.
class ReplayPeer {
public:
    ReplayPeer() {
        listener = nettest::ListenLoopback(&port, 16);
        thread = std::thread([this] { Serve(); });
    }
    ~ReplayPeer() {
        stop = true;
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    int Port() const { return port; }

private:
    void Serve() {
        const std::string &reply = Recorded().reply;
        while (!stop) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::string in;
            char chunk[16384];
            for (;;) {
                ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0) break;
                in.append(chunk, static_cast<size_t>(n));
                // Frames: a check byte, a 4-byte little-endian length, the body.
                while (in.size() >= 5) {
                    size_t length = static_cast<unsigned char>(in[1]) |
                                    static_cast<unsigned char>(in[2]) << 8 |
                                    static_cast<unsigned char>(in[3]) << 16 |
                                    static_cast<size_t>(static_cast<unsigned char>(in[4])) << 24;
                    if (in.size() < 5 + length) break;
                    bool command = in.find("user-login2", 5) < 5 + length;
                    in.erase(0, 5 + length);
                    if (command) (void)!write(fd, reply.data(), reply.size());
                }
            }
            close(fd);
        }
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

ReplayPeer &Peer() {
    static ReplayPeer peer;
    return peer;
}

void CommandRoundTripOurs(benchmark::State &state) {
    if (!Recorded().ok) return state.SkipWithError("no recording of the test server");
    UseBenchSettings(TempFolder());
    ClientApi api;
    ErrorState e;
    OpenAsDemo(api, Peer().Address(), &e);
    RunCheckAuth(api);  // the first command also carries the protocol message
    for (auto _ : state) RunCheckAuth(api);
    if (api.IsDropped()) state.SkipWithError("the connection failed");
    api.Finish(&e);
}
BENCHMARK(CommandRoundTripOurs)
    ->Name("CommandRoundTrip/ours")
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void CommandRoundTripReference(benchmark::State &state) {
    state.SetLabel(
        "write(2) of the recorded request frames, read(2) of the reply's bytes, same server");
    const Recording &r = Recorded();
    if (!r.ok) return state.SkipWithError("no recording of the test server");
    int fd = ConnectLoopback(Peer().Port());
    std::vector<char> buffer(r.reply.size());
    for (auto _ : state) {
        (void)!write(fd, r.request.data(), r.request.size());
        size_t got = 0;
        while (got < r.reply.size()) {
            ssize_t n = read(fd, buffer.data() + got, r.reply.size() - got);
            if (n <= 0) return state.SkipWithError("the peer closed");
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
}
BENCHMARK(CommandRoundTripReference)
    ->Name("CommandRoundTrip/reference")
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// ------------------------------------------------------------ TLS

// One `openssl s_server` serving connection after connection; its output is
// drained so that it never blocks on it.
class TlsServer {
public:
    TlsServer() {
        dir = TempFolder();
        std::string cert = peers::MakeCertificate(dir + "/certs", "primary", "valid");
        if (cert.empty()) return;
        int probe = nettest::ListenLoopback(&port, 16);
        close(probe);
        ProcessArgs args =
            peers::ToArgs({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                           "-key", dir + "/certs/key-primary.pem", "-cert", cert, "-quiet"});
        ErrorState e;
        if (!server.Start(args, Process::PipeInput | Process::PipeOutput | Process::ErrorToOutput,
                          &e))
            return;
        server.SetEndWaits(0, 2000);
        drain = std::thread([this] {
            char chunk[4096];
            ErrorState ignored;
            while (server.ReadOutput(chunk, sizeof chunk, &ignored) > 0) {
            }
        });
        // Ready once it accepts.
        for (int i = 0; i < 2000 && !ready; ++i) {
            int fd = ConnectLoopback(port);
            if (fd >= 0) {
                close(fd);
                ready = true;
            } else {
                peers::PauseMs(5);
            }
        }
    }
    ~TlsServer() {
        server.End(2000);
        if (drain.joinable()) drain.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    int Port() const { return port; }
    bool ready = false;

private:
    std::string dir;
    int port = 0;
    Process server;
    std::thread drain;
};

TlsServer &Tls() {
    static TlsServer server;
    return server;
}

void TlsConnectOurs(benchmark::State &state) {
    if (!Tls().ready) return state.SkipWithError("openssl s_server did not start");
    std::string address = "ssl:" + Tls().Address();
    for (auto _ : state) {
        ErrorState e;
        std::unique_ptr<NetEndPoint> endpoint(NetEndPoint::Create(address.c_str(), &e));
        std::unique_ptr<NetTransport> transport(endpoint->Connect(&e));
        if (transport) transport->DoHandshake(&e);
        if (e.IsSerious() || transport->ServerKeyFingerprint().Length() != 59)
            return state.SkipWithError("the connection failed");
    }
}
BENCHMARK(TlsConnectOurs)->Name("TlsConnect/ours")->MeasureProcessCPUTime()->UseRealTime();

void TlsConnectReference(benchmark::State &state) {
    state.SetLabel("OpenSSL connect and handshake to the same s_server, SHA-1 of the key, as hex");
    if (!Tls().ready) return state.SkipWithError("openssl s_server did not start");
    int port = Tls().Port();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    for (auto _ : state) {
        int fd = ConnectLoopback(port);
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        bool ok = SSL_connect(ssl) == 1;
        X509 *cert = ok ? SSL_get1_peer_certificate(ssl) : nullptr;
        unsigned char *der = nullptr;
        int n = cert ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der) : 0;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (n > 0) EVP_Digest(der, static_cast<size_t>(n), digest, &length, EVP_sha1(), nullptr);
        char text[61];
        for (unsigned int i = 0; i < length; ++i) snprintf(text + 3 * i, 4, "%02X:", digest[i]);
        benchmark::DoNotOptimize(text);
        OPENSSL_free(der);
        X509_free(cert);
        SSL_free(ssl);
        close(fd);
        if (length != 20) return state.SkipWithError("the connection failed");
    }
    SSL_CTX_free(ctx);
}
BENCHMARK(TlsConnectReference)
    ->Name("TlsConnect/reference")
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// ------------------------------------------------------------ TCP_NODELAY

// Labels the run with the TCP_NODELAY setting the connection ends up with:
// the library's own, or its opposite when flip is set.
void LabelAndFlipNoDelay(benchmark::State &state, ClientApi &api, bool flip) {
    int fd = api.GetClient()->GetTransport()->GetSocket();
    int value = 0;
    socklen_t size = sizeof value;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size);
    state.SetLabel(value ^ flip ? "TCP_NODELAY on" : "TCP_NODELAY off");
    if (flip) {
        value = !value;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
    }
}

void TestServerCommand(benchmark::State &state, bool flip) {
    std::string dir = TempFolder();
    UseBenchSettings(dir);
    testserver::ServerProcess server;
    std::string why;
    if (!server.Start(dir, "demo", &why)) return state.SkipWithError(why.c_str());
    ClientApi api;
    ErrorState e;
    OpenAsDemo(api, server.Address(), &e);
    RunCheckAuth(api);
    LabelAndFlipNoDelay(state, api, flip);
    for (auto _ : state) RunCheckAuth(api);
    api.Finish(&e);
}
// A new connection per command: the protocol message and the first command
// go out together.
void TestServerConnection(benchmark::State &state, bool flip) {
    std::string dir = TempFolder();
    UseBenchSettings(dir);
    testserver::ServerProcess server;
    server.once = false;
    std::string why;
    if (!server.Start(dir, "demo", &why)) return state.SkipWithError(why.c_str());
    for (auto _ : state) {
        ClientApi api;
        ErrorState e;
        OpenAsDemo(api, server.Address(), &e);
        LabelAndFlipNoDelay(state, api, flip);
        RunCheckAuth(api);
        RunCheckAuth(api);
        api.Finish(&e);
    }
}
BENCHMARK_CAPTURE(TestServerConnection, off, false)
    ->Name("NoDelayConnection/off")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(40);
BENCHMARK_CAPTURE(TestServerConnection, on, true)
    ->Name("NoDelayConnection/on")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(40);

BENCHMARK_CAPTURE(TestServerCommand, off, false)
    ->Name("NoDelayCommand/off")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(300);
BENCHMARK_CAPTURE(TestServerCommand, on, true)
    ->Name("NoDelayCommand/on")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(300);

}  // namespace
