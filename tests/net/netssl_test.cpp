/*
 * Checks TLS client connections, from certificate dates and key fingerprints up to reads, writes,
 * timeouts and refusals over loopback sockets. Certificates come from one shared folder. In most
 * connection tests a peer is started first, then an SslConnection creates the endpoint, connects
 * and does the handshake in its constructor, and the test looks at the transport and the collected
 * error. The peer is an openssl server, a small TLS thread, a bare listener or a scripted server.
 * Settings for time limits and versions must be in place before the connection is made, since the
 * handshake already obeys them.
 */
#include "net/netssl.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "net/netendpoint.h"
#include "net/netsocket.h"
#include "support/error.h"
#include "support/msgs.h"
#include "tests/net/nettest.h"
#include "tests/net/peers.h"
#include "tests/sys/tempdir.h"

namespace {

using nettest::Tunable;

// One folder of certificates for every test of the program: making keys costs
// time on a busy machine.
class Certificates {
public:
    // Created at the first call and kept until the program ends, so the folder outlives the tests
    // that hold paths into it.
    static Certificates &Get() {
        static Certificates certs;
        return certs;
    }
    std::string Dir() const { return dir.Path() + "/certs"; }
    // An empty path means failure, so callers check the result before they open the file.
    std::string Cert(const std::string &key, const std::string &validity) {
        return peers::MakeCertificate(Dir(), key, validity);
    }
    // This only builds the path. The file is there once Cert has been called for the same key.
    std::string Key(const std::string &key) const { return Dir() + "/key-" + key + ".pem"; }

private:
    TempDir dir;
};

// The caller owns the result and releases it with X509_free. Null means either that the file could
// not be opened or that no PEM certificate could be read from it.
X509 *LoadCertificate(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return cert;
}

std::string Str(const StrPtr &p) {
    return std::string(p.Text(), static_cast<size_t>(p.Length()));
}

// Twenty upper-case hex pairs joined by colons make 59 characters: nineteen pairs with a colon,
// then one without. The match has to cover the whole text, so a longer digest or a trailing
// newline fails.
bool IsFingerprintText(const std::string &text) {
    return std::regex_match(text, std::regex("([0-9A-F]{2}:){19}[0-9A-F]{2}"));
}

// ---------------------------------------------------------------- credentials

struct CertCase {
    const char *key;
    const char *validity;
    const char *error;  // "" when the fingerprint is taken
};

// The key "primary" appears with a valid, an expired and a future certificate, so it is the dates
// alone that decide between acceptance and refusal.
TEST(NetSslCredentials, FingerprintMatchesTheCommandLineAndDatesAreChecked) {
    Certificates &certs = Certificates::Get();
    const CertCase cases[] = {
        {"primary", "valid", ""},
        {"second", "valid", ""},
        {"primary", "expired", "Certificate date range invalid."},
        {"primary", "not-yet-valid", "Certificate date range invalid."},
    };
    for (const CertCase &c : cases) {
        std::string path = certs.Cert(c.key, c.validity);
        ASSERT_FALSE(path.empty()) << c.key << " " << c.validity;
        X509 *cert = LoadCertificate(path);
        ASSERT_NE(cert, nullptr);
        NetSslCredentials credentials;
        ErrorState e;
        credentials.TakeServerCertificate(cert, &e);
        // Freed before the results are read, so the fingerprint has to stand on its own once the
        // certificate is gone.
        X509_free(cert);
        EXPECT_EQ(nettest::Render(e), c.error) << path;
        if (*c.error) {
            // A certificate refused for its dates must leave no fingerprint behind.
            EXPECT_TRUE(credentials.GetFingerprint().IsEmpty());
            continue;
        }
        std::string fingerprint = Str(credentials.GetFingerprint());
        EXPECT_TRUE(IsFingerprintText(fingerprint)) << fingerprint;
        // The openssl command works out the same value independently, which also ties the format
        // to what a user would see there.
        EXPECT_EQ(fingerprint, peers::OpensslFingerprint(path)) << path;
    }
}

// The fingerprint follows the key and not the certificate around it, so a server that renews its
// certificate on the same key keeps its fingerprint.
TEST(NetSslCredentials, SameKeyGivesTheSameFingerprintWhateverTheCertificate) {
    Certificates &certs = Certificates::Get();
    std::string primary = certs.Cert("primary", "valid");
    ASSERT_FALSE(primary.empty());
    // Another name, serial number and validity on the same key.
    std::string other = certs.Dir() + "/other-name.pem";
    // An empty string from Run means success; any other text appears in the failure message.
    ASSERT_EQ(
        peers::Run({"openssl", "req", "-x509", "-new", "-key", certs.Key("primary"), "-out", other,
                    "-days", "2", "-subj", "/CN=another.example", "-set_serial", "77"}),
        "");
    std::string fingerprints[2];
    int i = 0;
    for (const std::string &path : {primary, other}) {
        X509 *cert = LoadCertificate(path);
        ASSERT_NE(cert, nullptr) << path;
        NetSslCredentials credentials;
        ErrorState e;
        credentials.TakeServerCertificate(cert, &e);
        X509_free(cert);
        EXPECT_FALSE(e.IsSerious()) << nettest::Render(e);
        fingerprints[i++] = Str(credentials.GetFingerprint());
    }
    // Two empty strings would be equal as well, so the next check ties the value to the one
    // openssl computes.
    EXPECT_EQ(fingerprints[0], fingerprints[1]);
    EXPECT_EQ(fingerprints[1], peers::OpensslFingerprint(other));
}

TEST(NetSslCredentials, NoCertificateIsReported) {
    NetSslCredentials credentials;
    ErrorState e;
    credentials.TakeServerCertificate(nullptr, &e);
    EXPECT_EQ(nettest::Render(e), "SSL credentials do not exist.");
    ErrorState direct;
    // Asking for the fingerprint directly must give the same message as handing in a null
    // certificate.
    credentials.GetFingerprintFromCert(&direct);
    EXPECT_EQ(nettest::Render(direct), "SSL credentials do not exist.");
}

// ---------------------------------------------------------------- connections

// An "ssl:" connection made through the endpoint factory, handshake included.
struct SslConnection {
    // Declared before the transport so that it is destroyed after it, since members go in reverse
    // order.
    std::unique_ptr<NetEndPoint> endpoint;
    std::unique_ptr<NetTransport> transport;
    ErrorState e;

    // Stops at the first step that fails and leaves the reason in e. A failed handshake does not
    // remove the transport, so a test can still ask it for a fingerprint or try to send through
    // it.
    explicit SslConnection(const std::string &address) {
        std::string text = "ssl:" + address;
        endpoint.reset(NetEndPoint::Create(text.c_str(), &e));
        if (!endpoint) return;
        transport.reset(endpoint->Connect(&e));
        if (transport && !e.IsSerious()) transport->DoHandshake(&e);
    }
    bool Ok() const { return transport && !e.IsSerious(); }

    // Sends text and collects what arrives until it holds want (bounded by
    // net.maxwait as set by the test).
    std::string Exchange(const std::string &text, const std::string &want) {
        // The pointers in NetIoPtrs are writable, so the text is copied first. SendOrReceive moves
        // sendPtr forward as bytes go out, and the next turn carries on from there.
        std::string out(text);
        std::string in;
        NetIoPtrs io;
        io.sendPtr = &out[0];
        io.sendEnd = io.sendPtr + out.size();
        char buffer[4096];
        ErrorState se, re;
        while (in.find(want) == std::string::npos) {
            // The receive window starts afresh on each turn, so the distance from buffer to
            // recvPtr is what this one call read, and zero if it only wrote.
            io.recvPtr = buffer;
            io.recvEnd = buffer + sizeof buffer;
            if (!transport->SendOrReceive(io, &se, &re)) break;
            in.append(buffer, static_cast<size_t>(io.recvPtr - buffer));
        }
        // A send error takes precedence. Otherwise e receives the receive error, which is empty
        // after a good exchange and replaces whatever e held before.
        e = se.IsSerious() ? se : re;
        return in;
    }
};

class OpensslPeer : public testing::Test {
protected:
    // Returns nothing because the ASSERT macros of gtest need a void function. The extra options
    // go to the openssl server; with -rev, for instance, it sends each line back reversed.
    void StartServer(const std::vector<std::string> &extra) {
        Certificates &certs = Certificates::Get();
        certFile = certs.Cert("primary", "valid");
        ASSERT_FALSE(certFile.empty());
        std::string why;
        ASSERT_TRUE(server.Start(certs.Key("primary"), certFile, extra, &why)) << why;
    }
    std::string certFile;
    peers::OpensslServer server;
    // Nothing in these tests may wait without limit.
    Tunable maxwait{"net.maxwait", 20};
};

TEST_F(OpensslPeer, ConnectsAndMovesDataBothWays) {
    StartServer({"-rev"});
    SslConnection c(server.Address());
    ASSERT_TRUE(c.Ok()) << nettest::Render(c.e);
    EXPECT_EQ(Str(c.transport->ProtectionText()), "encrypted");
    EXPECT_EQ(Str(c.transport->ServerKeyFingerprint()), peers::OpensslFingerprint(certFile));
    EXPECT_EQ(Str(static_cast<NetSslTransport *>(c.transport.get())->ProtocolVersion()), "TLSv1.2");

    // Many lines in one go: partial writes and reads interleave.
    std::string lines, reversed;
    // The lines come to 32590 bytes, so the 4096-byte buffer in Exchange needs at least eight
    // reads to take the answer in.
    for (int i = 0; i < 300; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(100, 'a' + i % 26);
        lines += line + "\n";
        reversed += std::string(line.rbegin(), line.rend()) + "\n";
    }
    std::string got = c.Exchange(lines, reversed.substr(reversed.size() - 40));
    EXPECT_FALSE(c.e.IsSerious()) << nettest::Render(c.e);
    EXPECT_EQ(got, reversed);
    // The connection's close waits for the server to go first.
    server.Child().End(2000);
}

TEST_F(OpensslPeer, ReadComesFirstAndADroppedConnectionFailsTheRead) {
    StartServer({});
    SslConnection c(server.Address());
    ASSERT_TRUE(c.Ok()) << nettest::Render(c.e);

    // Data from the server is waiting on the socket.
    ASSERT_TRUE(server.Send("from server\n"));
    pollfd p = {c.transport->GetSocket(), POLLIN, 0};
    // Waits up to 20 seconds for the bytes to become readable. Without this the next call might
    // find nothing to read and write first, and the order under test would depend on timing.
    ASSERT_EQ(poll(&p, 1, 20000), 1);

    std::string out = "from client\n";
    char buffer[256];
    NetIoPtrs io;
    io.sendPtr = &out[0];
    io.sendEnd = io.sendPtr + out.size();
    io.recvPtr = buffer;
    io.recvEnd = buffer + sizeof buffer;
    ErrorState se, re;
    // A result of 1 means that the call made progress and the connection goes on; 0 means that it
    // has ended or failed.
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 1);
    EXPECT_EQ(std::string(buffer, io.recvPtr), "from server\n");
    EXPECT_EQ(io.sendPtr, &out[0]) << "the write waits for the next call";

    // The write goes with the next call and reaches the server.
    io.recvPtr = buffer;
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 1);
    EXPECT_EQ(io.sendPtr, io.sendEnd);
    EXPECT_NE(server.ReadUntil("from client\n").find("from client\n"), std::string::npos);

    // "Q" makes s_server drop the connection without a TLS close.
    ASSERT_TRUE(server.Send("Q\n"));
    io.recvPtr = buffer;
    // Calls that still deliver data return 1, so the loop runs on until the drop is noticed.
    int rc = 1;
    while (rc == 1) rc = c.transport->SendOrReceive(io, &se, &re);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(se.IsSerious()) << nettest::Render(se);
    EXPECT_EQ(nettest::Codes(re).back(), MsgNet::SslReceiveFailed.code) << nettest::Render(re);
    // The transport gives up its socket by itself on such a failure, without a call to Close.
    EXPECT_EQ(c.transport->GetSocket(), -1);
}

// A TLS server of our own on a loopback socket that sends a line, then
// closes the TLS connection properly (close notification) and the socket.
class ClosingPeer {
public:
    // The thread starts last because it uses the listener and the context at once. The listener is
    // a member and so exists before this body runs.
    ClosingPeer(const std::string &keyFile, const std::string &certFile) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
        thread = std::thread([this] {
            int fd = listener.Accept();
            SSL *ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                SSL_write(ssl, "bye\n", 4);
                // A single call sends the close notification and does not wait for the client's
                // own.
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        });
    }
    // Joined before the context is freed, because the thread still uses it. The thread first waits
    // in Accept, so the join returns only after a client has connected.
    ~ClosingPeer() {
        thread.join();
        SSL_CTX_free(ctx);
    }
    nettest::Listener listener;

private:
    SSL_CTX *ctx;
    std::thread thread;
};

TEST(NetSslTransport, ACleanCloseByTheServerEndsWithoutError) {
    Tunable maxwait("net.maxwait", 20);
    Certificates &certs = Certificates::Get();
    // Arguments may be evaluated in either order. Key only builds a path, so that does no harm:
    // Cert has finished before the constructor opens either file.
    ClosingPeer peer(certs.Key("primary"), certs.Cert("primary", "valid"));
    SslConnection c(peer.listener.Address());
    ASSERT_TRUE(c.Ok()) << nettest::Render(c.e);
    char buffer[64];
    NetIoPtrs io;
    io.recvPtr = buffer;
    io.recvEnd = buffer + sizeof buffer;
    ErrorState se, re;
    // The loop leaves recvPtr where it is, so the text stays at the start of the buffer while
    // later calls go on to meet the close.
    int rc = 1;
    while (rc == 1) rc = c.transport->SendOrReceive(io, &se, &re);
    EXPECT_EQ(std::string(buffer, io.recvPtr), "bye\n");
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(re.IsSerious()) << nettest::Render(re);
    EXPECT_EQ(c.transport->GetSocket(), -1);
}

TEST_F(OpensslPeer, WaitingForDataEndsAtTheMaximumWait) {
    StartServer({});
    // Set after the fixture's 20 seconds, so this 1 second is the limit in force, for the
    // handshake too.
    Tunable shortWait("net.maxwait", 1);
    SslConnection c(server.Address());
    ASSERT_TRUE(c.Ok()) << nettest::Render(c.e);
    char buffer[64];
    NetIoPtrs io;
    io.recvPtr = buffer;
    io.recvEnd = buffer + sizeof buffer;
    ErrorState se, re;
    // The server stays quiet and nothing is queued for sending, so only the time limit can end
    // this call.
    EXPECT_EQ(c.transport->SendOrReceive(io, &se, &re), 0);
    EXPECT_EQ(nettest::Render(re),
              "TCP receive exceeded maximum configured duration of 1 seconds.");
}

struct VersionCase {
    std::vector<std::string> serverOptions;
    // Versions are written as the settings take them: 11 is TLS 1.1 and 12 is TLS 1.2.
    int tlsMin;
    int tlsMax;
    // Part of the message is enough. A row that gives just "SSL protocol: " leaves the detail
    // after it open.
    const char *error;  // "" to connect
};

TEST_F(OpensslPeer, TlsVersionSettingsDecideWhatIsOffered) {
    const VersionCase cases[] = {
        {{}, 10, 12, ""},
        {{"-tls1_2"}, 12, 12, ""},
        // A server limited to TLS 1.1 meets a client that offers no less
        // than 1.2.
        {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"},
         12,
         12,
         "SSL protocol: unsupported protocol"},
        // A client limited to TLS 1.1 meets a server that wants 1.2.
        {{"-tls1_2"}, 10, 11, "SSL protocol: "},
        // Minimum above maximum leaves no version to offer.
        {{}, 12, 10, "SSL protocol: no protocols available"},
    };
    for (const VersionCase &c : cases) {
        // Each case needs its own server because the options are fixed at its start. From the
        // fixture only the wait limit is used.
        peers::OpensslServer peer;
        std::string why;
        Certificates &certs = Certificates::Get();
        ASSERT_TRUE(
            peer.Start(certs.Key("primary"), certs.Cert("primary", "valid"), c.serverOptions, &why))
            << why;
        // Both limits must be set before the connection is built, as its constructor already does
        // the handshake.
        Tunable tlsMin("ssl.tls.version.min", c.tlsMin);
        Tunable tlsMax("ssl.tls.version.max", c.tlsMax);
        SslConnection conn(peer.Address());
        std::string rendered = nettest::Render(conn.e);
        if (*c.error) {
            EXPECT_NE(rendered.find(c.error), std::string::npos) << rendered;
            EXPECT_TRUE(conn.transport->ServerKeyFingerprint().IsEmpty());
        } else {
            EXPECT_EQ(rendered, "") << c.tlsMin << "-" << c.tlsMax;
        }
    }
}

// ---------------------------------------------------------------- bad servers

TEST(NetSslTransport, HandshakeWithASilentServerEndsAtTheConfiguredTime) {
    // Each setting has to end the handshake by itself, and both lead to the same message.
    struct {
        const char *tunable;
        int seconds;
    } cases[] = {{"ssl.client.timeout", 1}, {"net.maxwait", 1}};
    for (const auto &c : cases) {
        // The kernel accepts the connection; nobody ever answers.
        nettest::Listener silent;
        Tunable limit(c.tunable, c.seconds);
        long start = NetSocket::NowMs();
        SslConnection conn(silent.Address());
        long waited = NetSocket::NowMs() - start;
        EXPECT_EQ(
            nettest::Render(conn.e),
            "SSL connect to ssl:" + silent.Address() +
                " failed .\n\tRemove SSL protocol prefix from VQPORT or fix the TLS settings.")
            << c.tunable;
        // The lower bound leaves 50 ms for clock rounding, so 1 second must show as at least 950
        // ms. The upper bound is wide and merely tells a working limit from a hang.
        EXPECT_GE(waited, c.seconds * 1000 - 50) << c.tunable;
        EXPECT_LT(waited, 20000) << c.tunable;
    }
}

TEST(NetSslTransport, GarbageOrNothingInsteadOfAHandshakeFailsClearly) {
    struct {
        // One reply contains a zero byte, so it is built with an explicit length: 5 bytes and 15
        // letters and hyphens make 20. From the pointer alone the string would stop at the zero.
        std::string reply;
        std::string error;
    } cases[] = {
        {"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
         "SSL protocol: wrong version number"},
        {std::string("\x16\x03\x03\x00\x05garbage-garbage", 20), "SSL protocol: "},
        {"", "SSL connect to ssl:"},
    };
    Tunable maxwait("net.maxwait", 20);
    for (const auto &c : cases) {
        nettest::Listener listener;
        // Captures the listener and the row by reference, so the thread is joined before either
        // goes out of scope.
        std::thread peer([&] {
            int fd = listener.Accept();
            // The hello has to be read before the close. Closing a socket with unread bytes can
            // reset the connection, and the client might then lose the reply.
            char hello[4096];
            // Read the client's hello, answer with the bytes, close.
            (void)!read(fd, hello, sizeof hello);
            if (!c.reply.empty()) (void)!write(fd, c.reply.data(), c.reply.size());
            close(fd);
        });
        SslConnection conn(listener.Address());
        peer.join();
        std::string rendered = nettest::Render(conn.e);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(rendered.rfind(c.error, 0), 0u) << rendered;
        EXPECT_TRUE(conn.e.IsSerious());
        // Nothing is sent over a failed connection.
        NetIoPtrs io;
        char out[] = "x";
        io.sendPtr = out;
        io.sendEnd = out + 1;
        ErrorState se, re;
        EXPECT_EQ(conn.transport->SendOrReceive(io, &se, &re), 0);
        EXPECT_TRUE(se.IsSerious());
    }
}

// ---------------------------------------------------------------- test server

struct ScenarioCase {
    const char *scenario;
    // Empty where the certificate is refused, and then the transport must have no fingerprint
    // either.
    const char *key;  // whose fingerprint the server presents
    const char *error;
};

TEST(NetSslTransport, AgainstTheTestServer) {
    const ScenarioCase cases[] = {
        {"tls", "primary", ""},
        {"tls-changed-key", "second", ""},
        {"tls-expired", "", "Certificate date range invalid."},
        {"tls-not-yet-valid", "", "Certificate date range invalid."},
    };
    Tunable maxwait("net.maxwait", 20);
    Certificates &certs = Certificates::Get();
    for (const ScenarioCase &c : cases) {
        TempDir dir;
        // The server's own certificate folder: the one the tests share.
        peers::TestServer server;
        std::string why;
        std::string fingerprintFile = dir / "fingerprint";
        ASSERT_TRUE(server.Start(dir.Path(), c.scenario,
                                 {"--cert-dir", certs.Dir(), "--fingerprint-file", fingerprintFile},
                                 &why))
            << why;
        SslConnection conn(server.Address());
        EXPECT_EQ(nettest::Render(conn.e), c.error) << c.scenario;
        if (*c.key) {
            std::string fingerprint = Str(conn.transport->ServerKeyFingerprint());
            EXPECT_EQ(fingerprint, peers::OpensslFingerprint(certs.Cert(c.key, "valid")))
                << c.scenario;
            // The server writes down the fingerprint of its own key. Without the line end it must
            // equal the client's value, so client, server and the openssl command all agree.
            std::string served = peers::ReadFile(fingerprintFile);
            while (!served.empty() && (served.back() == '\n' || served.back() == '\r'))
                served.pop_back();
            EXPECT_EQ(fingerprint, served) << c.scenario;
        } else {
            ASSERT_NE(conn.transport, nullptr);
            EXPECT_TRUE(conn.transport->ServerKeyFingerprint().IsEmpty());
        }
        // The client side closes before the server is stopped, so no case leaves a connection open
        // for the next.
        conn.transport.reset();
        server.Stop();
    }
}

}  // namespace
