/*
 * Carries a connection over TLS on top of a TCP socket, using OpenSSL for the client side only.
 * Connect opens the socket, wraps it in a transport and prepares one context shared by the whole
 * process; the handshake itself waits until the first SendOrReceive. From then on SendOrReceive
 * moves bytes between the caller's buffers and the session, one successful read or write per call.
 * The library reaches the socket through a small BIO that never closes it, so Close frees the
 * session first and the socket after it. The lastRead flag, kept up by reads, writes and failures,
 * tells Close whether to let the server close first.
 */
#include "net/netssl.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "net/netsocket.h"
#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

using debug::level;
using debug::trace;

namespace {

// The client context: made once, never freed.
std::atomic<SSL_CTX *> clientContext{nullptr};
// Guards only the making of the context. Readers take the finished pointer from the atomic without
// this lock.
std::mutex clientInitLock;

// Waits up to limitMs for the set-up lock. A timed lock would do, but
// polling try_lock keeps to the calls every thread checker understands.
bool LockWithin(std::unique_lock<std::mutex> &lock, int limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The lock is tried before the clock is looked at, so a free lock is taken even with a limit
    // of 0.
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How long a close waits for the peer when net.maxwait does not say.
const int closeWaitLimitMs = 30000;

int SecondsToMs(int seconds) {
    // Caps instead of overflowing: 2147483 s gives 2147483000 ms, which still fits an int, while
    // 2147484 s would not and becomes 2147483647.
    return seconds > 2147483 ? 2147483647 : seconds * 1000;
}

// The reason text of the oldest queued library error ("" when none); the
// queue is emptied.
void TakeErrorText(StrBuf &out) {
    // This takes the oldest entry off the queue and returns 0 when the queue is empty.
    unsigned long code = ERR_get_error();
    out.MakeEmpty();
    if (code) {
        const char *reason = ERR_reason_error_string(code);
        if (reason) {
            out.Set(reason);
        } else {
            char text[256];
            // Some codes have no reason text; the library's general form, with the code in it,
            // stands in for it.
            ERR_error_string_n(code, text, sizeof text);
            out.Set(text);
        }
    }
    ERR_clear_error();
}

// The trace of one library step at ssl level 2, by the state of the queue.
void TraceStep(const char *step) {
    if (level(DT_SSL) < 2) return;
    // The error is only peeked at, so the caller can still take it afterwards. The queue must have
    // been emptied before the step, or an older error would be reported as this step's failure.
    if (ERR_peek_error()) {
        char text[256];
        ERR_error_string_n(ERR_peek_error(), text, sizeof text);
        trace("%s Failed: %s\n", step, text);
    } else {
        trace("%s: Successfully called\n", step);
    }
}

// Maps the setting to the library's constant: 10 is TLS 1.0, 11 is TLS 1.1, and anything above is
// TLS 1.2, the highest version this function returns.
int TlsVersion(int tunable) {
    if (tunable <= 10) return TLS1_VERSION;
    if (tunable == 11) return TLS1_1_VERSION;
    return TLS1_2_VERSION;
}

int Clamp(int value) {
    // A setting of 0 becomes 10 and one of 13 becomes 12.
    return value < 10 ? 10 : value > 12 ? 12 : value;
}

const char *ErrorName(int e) {
    // Indexed by the result of SSL_get_error, so the order must follow the library's numbering
    // from SSL_ERROR_NONE (0) to SSL_ERROR_WANT_ACCEPT (8).
    static const char *const names[] = {
        " (None)",    " (SSL)",         " (Want_Read)",    " (Want_Write)", " (Want_X509_Lookup)",
        " (Syscall)", " (Zero_Return)", " (Want_Connect)", " (Want_Accept)"};
    return e >= 0 && e < 9 ? names[e] : "";
}

// ------------------------------------------------- a BIO over our socket

// Reads and writes go through NetSocket, so that a write to a peer that has
// gone reports an error instead of raising a signal; the socket stays the
// transport's.
int SocketOf(BIO *bio) {
    // The descriptor number itself is kept in the data pointer, not the address of a variable;
    // DoHandshake stores it with the reverse casts.
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int SocketBioWrite(BIO *bio, const char *data, int length) {
    BIO_clear_retry_flags(bio);
    int n = NetSocket::Send(SocketOf(bio), data, length);
    // The retry flag is what lets SSL_get_error answer WANT_WRITE. Without it a full socket buffer
    // would look like a failed system call. The flags are cleared first so that an earlier call's
    // state does not linger.
    if (n < 0 && NetSocket::IsTransient(NetSocket::LastError())) BIO_set_retry_write(bio);
    return n;
}

int SocketBioRead(BIO *bio, char *data, int length) {
    BIO_clear_retry_flags(bio);
    int n = NetSocket::Recv(SocketOf(bio), data, length, false);
    // Only a negative result can be a retry; 0 is the peer's end of stream and is passed on as
    // such.
    if (n < 0 && NetSocket::IsTransient(NetSocket::LastError())) BIO_set_retry_read(bio);
    return n;
}

long SocketBioCtrl(BIO *, int command, long, void *) {
    // The library flushes its BIO during the handshake and needs success as the answer; nothing is
    // buffered here, so there is nothing to do. Other commands are answered with 0.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD *SocketBioMethod() {
    // Built once, on first use, and shared by all connections; the language makes this
    // initialization thread-safe. A null result is kept as well, and the caller checks for it.
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orvel socket");
        if (m) {
            BIO_meth_set_write(m, SocketBioWrite);
            BIO_meth_set_read(m, SocketBioRead);
            BIO_meth_set_ctrl(m, SocketBioCtrl);
        }
        return m;
    }();
    return method;
}

SSL_CTX *CreateClientContext() {
    const char *role = "Client";
    if (level(DT_SSL) >= 2)
        trace("%s NetSslTransport::Ssl%sInit - Initializing CTX structure.\n", NetDirection(false),
              role);
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    TraceStep("NetSslTransport::SslClientInit SSL_CTX_new");
    if (!ctx) return nullptr;
    // Partial writes let SSL_write return once some of the data has gone out. The second mode
    // allows a write that had to wait to be repeated from a different buffer address, which the
    // library otherwise refuses.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    TraceStep("NetSslTransport::SslClientInit SSL_CTX_set_mode");
    // SSL 2 is gone from the library; SSL 3 is refused explicitly.
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
    TraceStep("NetSslTransport::SslClientInit SSL_CTX_set_options(NO_SSLv3)");
    return ctx;
}

}  // namespace

// ---------------------------------------------------------------- endpoint

NetTransport *NetSslEndPoint::Connect(ErrorState *e) {
    // From here to the transport's constructor the descriptor has no other owner; afterwards the
    // transport's Close closes it.
    int fd = OpenConnectSocket(e);
    if (fd < 0) {
        if (level(DT_SSL) >= 1)
            trace("%s NetSslEndpoint::Connect In fail error code.\n", NetDirection(false));
        return nullptr;
    }
    if (level(DT_SSL) >= 4)
        trace("%s NetSslEndpoint setup connect socket on %d\n", NetDirection(false), fd);
    NetSslTransport *transport = new NetSslTransport(fd, false);
    // The parsed address is needed later, because PostConnectFailed names it in its message.
    transport->SetPortParser(portParser);
    // Prepares the shared context only; no TLS data is exchanged yet. DoHandshake calls this again
    // if there is still no context by then.
    NetSslTransport::SslClientInit(e);
    return transport;
}

// ---------------------------------------------------------------- transport

NetSslTransport::~NetSslTransport() {
    // Does nothing when the transport is closed already, since Close returns at once for a
    // negative socket.
    Close();
}

void NetSslTransport::SslClientInit(ErrorState *e) {
    // The usual path after the first connection. The acquire load pairs with the exchange at the
    // end, so a thread that sees the pointer also sees a fully built context.
    if (clientContext.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock(clientInitLock, std::defer_lock);
    // Not getting the lock within a second is no failure: the set-up goes on without it, and the
    // exchange at the end decides which context is kept.
    if (!LockWithin(lock, 1000) && level(DT_SSL) >= 1)
        trace("Unable to acquire lock on the SSL set-up.\n");
    // Another thread may have finished the set-up while this one waited.
    if (clientContext.load(std::memory_order_acquire)) return;

    // Locking and thread clean-up are the library's own business from
    // version 3 on; what is left is the version check and the set-up call.
    unsigned long runtime = OpenSSL_version_num();
    if (level(DT_SSL) >= 1) {
        // The number holds the major version in its top four bits, then minor and patch:
        // 0x300000B0 is shown as 3.0.11.
        trace("%s OpenSSL runtime version %lu.%lu.%lu\n", NetDirection(false), runtime >> 28,
              (runtime >> 20) & 0xFF, (runtime >> 4) & 0xFF);
        unsigned long built = OPENSSL_VERSION_NUMBER;
        trace("%s OpenSSL compile version %lu.%lu.%lu\n", NetDirection(false), built >> 28,
              (built >> 20) & 0xFF, (built >> 4) & 0xFF);
    }
    // The low twelve bits are masked off before comparing. 0x300000B0 becomes 0x30000000 and
    // passes; 0x1010117F, a 1.1.1 release, becomes 0x10101000 and is refused.
    if ((runtime & ~0xFFFUL) < 0x30000000UL) {
        e->Post(MsgNet::SslVersion).Bind("3.0.0");
        if (level(DT_SSL) >= 1)
            trace(
                "%s Version mismatch between compile OpenSSL version and runtime OpenSSL "
                "version.\n",
                NetDirection(false));
        return;
    }
    const char *step = "NetSslTransport::SslClientInit OPENSSL_init_ssl";
    // Emptied first, because the failure branch tells two cases apart by whether this call queued
    // an error.
    ERR_clear_error();
    if (!OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                          nullptr)) {
        if (!ERR_peek_error()) {
            e->Post(MsgNet::SslNotCompiled);
            return;
        }
        StrBuf text;
        TakeErrorText(text);
        if (level(DT_SSL) >= 1) trace("%s Failed: %s\n", step, text.Text());
        e->PostNetworkError(step, text);
        e->Post(MsgNet::SslInitFailed);
        return;
    }
    if (level(DT_SSL) >= 2) trace("%s Successfully called.\n", step);

    SSL_CTX *ctx = CreateClientContext();
    if (!ctx) {
        // The posted message carries no library text, so the queue is just emptied to keep the
        // error from showing up in a later step.
        ERR_clear_error();
        e->Post(MsgNet::SslCtxFailed).Bind("the connecting client");
        return;
    }
    // Without the lock another thread may have been quicker: keep one.
    SSL_CTX *expected = nullptr;
    // Stores ctx only if the pointer is still null. The thread that comes second frees its own
    // context and the first one stays in use.
    if (!clientContext.compare_exchange_strong(expected, ctx, std::memory_order_acq_rel))
        SSL_CTX_free(ctx);
}

StrPtr NetSslTransport::ProtocolVersion() {
    // Empty while there is no session: before the handshake, after a failed one and after Close.
    return ssl ? StrPtr(SSL_get_version(ssl)) : StrPtr();
}

// The error argument is extra detail put after the address, either empty or in the form "
// (reason)".
void NetSslTransport::PostConnectFailed(const StrPtr &error, ErrorState *e) {
    e->Post(MsgNet::SslConnect).Bind(portParser.Text()).Bind(error);
}

// Makes the session and runs the handshake on it. Each failure after the first checks goes through
// HandshakeFailed, which frees the session, so a non-null ssl after the return means that the
// handshake succeeded.
void NetSslTransport::DoHandshake(ErrorState *e) {
    if (ssl) return;
    if (handshakeFailed || socket < 0) {
        // The socket carried a failed attempt; it cannot start over.
        if (!e->IsSerious()) PostConnectFailed(StrPtr(), e);
        return;
    }
    SSL_CTX *ctx = clientContext.load(std::memory_order_acquire);
    if (!ctx) {
        SslClientInit(e);
        ctx = clientContext.load(std::memory_order_acquire);
        // SslClientInit has normally posted the reason already; HandshakeFailed adds the general
        // message only if no serious error is there.
        if (!ctx) return HandshakeFailed(e);
    }
    ERR_clear_error();
    ssl = SSL_new(ctx);
    if (!ssl) {
        StrBuf text;
        TakeErrorText(text);
        e->PostNetworkError("NetSslTransport::DoHandshake SSL_new", text);
        // Makes the following Close give the server time to close first.
        lastRead = true;
        return HandshakeFailed(e);
    }
    if (level(DT_SSL) >= 2)
        trace("%s %s Successfully called.\n", Direction(), "NetSslTransport::DoHandshake SSL_new");

    // Versions are read per connection, so a changed setting applies to the
    // next connection without a new context.
    int tlsmin = Clamp(level(TUNE_SSL_TLS_VERSION_MIN));
    int tlsmax = Clamp(level(TUNE_SSL_TLS_VERSION_MAX));
    if (level(DT_SSL) >= 2)
        trace("NetSslTransport::SslClientInit tlsmin=%d, tlsmax=%d\n", tlsmin, tlsmax);
    SSL_set_min_proto_version(ssl, TlsVersion(tlsmin));
    SSL_set_max_proto_version(ssl, TlsVersion(tlsmax));
    ERR_clear_error();

    if (level(DT_SSL) >= 4) {
        trace("List of Cipher Suites supported:\n");
        // The caller owns this list but not the ciphers in it, so only the list is freed. It may
        // be null, which both the loop and the free call accept.
        STACK_OF(SSL_CIPHER) *ciphers = SSL_get1_supported_ciphers(ssl);
        for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); ++i)
            trace("  Priority %d: %s\n", i + 1,
                  SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
        sk_SSL_CIPHER_free(ciphers);
    }

    BIO_METHOD *method = SocketBioMethod();
    BIO *bio = method ? BIO_new(method) : nullptr;
    if (!bio) {
        StrBuf text;
        TakeErrorText(text);
        e->PostNetworkError("NetSslTransport::DoHandshake BIO_new_socket", text);
        lastRead = true;
        return HandshakeFailed(e);
    }
    // The number is copied here, so the BIO goes on using this descriptor whatever happens to the
    // socket member later.
    BIO_set_data(bio, reinterpret_cast<void *>(static_cast<intptr_t>(socket)));
    // The library refuses to read or write through a BIO that is not marked as initialized.
    BIO_set_init(bio, 1);
    // One BIO serves both directions, and the session takes over the single reference. SSL_free
    // releases it from now on, and it must not be freed separately.
    SSL_set_bio(ssl, bio, bio);

    // On a time-out or an interruption Handshake has already called Close, so the session may be
    // gone and the socket -1 at this point; HandshakeFailed copes with both.
    if (!Handshake(e)) {
        lastRead = true;
        return HandshakeFailed(e);
    }

    // This returns a reference of our own, which is why both the failure path and the normal end
    // free it.
    X509 *cert = SSL_get1_peer_certificate(ssl);
    credentials.TakeServerCertificate(cert, e);
    if (e->IsSerious()) {
        X509_free(cert);
        return HandshakeFailed(e);
    }
    if (level(DT_SSL) >= 4) {
        char name[512];
        trace("Server certificate:\n");
        X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
        trace("\t subject: %s\n", name);
        X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof name);
        trace("\t issuer: %s\n", name);
    }
    X509_free(cert);
}

// Drops the session but leaves the socket open; SendOrReceive closes it. The flag set here makes a
// later DoHandshake refuse to try again on the same socket.
void NetSslTransport::HandshakeFailed(ErrorState *e) {
    if (level(DT_SSL) >= 1)
        trace("%s NetSslTransport::DoHandshake In fail error code.\n", Direction());
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    handshakeFailed = true;
    ERR_clear_error();
    if (level(DT_SSL) >= 1)
        trace("%s NetSslTransport::DoHandshake failed on client side.\n", Direction());
    // Keeps a more exact error that was posted earlier and makes sure that some failure is
    // recorded.
    if (!e->IsSerious()) PostConnectFailed(StrPtr(), e);
}

bool NetSslTransport::Handshake(ErrorState *e) {
    int limitMs = SecondsToMs(level(TUNE_SSL_CLIENT_TIMEOUT));
    int maxwait = level(TUNE_NET_MAXWAIT);
    // The smaller limit wins, and a maxwait of 0 sets none. With a client timeout of 30 s and a
    // maxwait of 10 s the handshake gets 10000 ms.
    if (maxwait && SecondsToMs(maxwait) < limitMs) limitMs = SecondsToMs(maxwait);
    long start = NetSocket::NowMs();
    for (;;) {
        ERR_clear_error();
        // Cleared so that a non-zero value found after the call comes from this attempt and not
        // from earlier work.
        NetSocket::SetLastError(0);
        // The socket does not block, so this is called again and again; the session remembers how
        // far the handshake has got.
        int r = SSL_connect(ssl);
        int err = SSL_get_error(ssl, r);
        if (err == SSL_ERROR_NONE) {
            if (level(DT_SSL) >= 1)
                trace("%s NetSslTransport::SslHandshake protocol=%s\n", Direction(),
                      SSL_get_version(ssl));
            return true;
        }
        if (err == SSL_ERROR_SSL) {
            StrBuf text;
            TakeErrorText(text);
            if (level(DT_SSL) >= 1) trace("%s Handshake Failed: %s\n", Direction(), text.Text());
            e->Post(MsgNet::SslProtocol).Bind(text);
            return false;
        }
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // Whatever the socket reports, the whole handshake has one limit.
            long left = limitMs - (NetSocket::NowMs() - start);
            if (left <= 0) {
                if (level(DT_SSL) >= 1)
                    trace("%s NetSslTransport::SslHandshake failed on client side: %d\n",
                          Direction(), err);
                PostConnectFailed(StrPtr(), e);
                // Frees the session too, so ssl must not be used after this.
                Close();
                return false;
            }
            // The owner may give up a handshake that takes too long.
            if (keepAlive && !keepAlive->IsAlive()) {
                e->Post(MsgNet::TcpConnectInterrupted);
                PostConnectFailed(StrPtr(), e);
                Close();
                return false;
            }
            bool forRead = err == SSL_ERROR_WANT_READ;
            bool readable, writable;
            // Waits in slices of at most 500 ms so that the keep-alive object is asked regularly.
            // With 1200 ms left and a silent server the waits are about 500, 500 and 200 ms. A
            // slice that times out is not an error; the loop just tries again.
            if (WaitSocket(forRead, !forRead, left < 500 ? static_cast<int>(left) : 500, &readable,
                           &writable) < 0) {
                e->PostSystemError("select", "socket");
                return false;
            }
            if (level(DT_SSL) >= 2)
                trace(forRead ? "%s NetSslTransport::SslHandshake WANT_READ ret=%d\n"
                              : "%s NetSslTransport::SslHandshake WANT_WRITE ret=%d\n",
                      Direction(), r);
            continue;
        }
        // What arrives here is neither a protocol error nor a wait, for instance
        // SSL_ERROR_SYSCALL. The system's error is preferred; the library's queue is used when
        // there is none.
        int code = NetSocket::LastError();
        StrBuf text;
        if (code) {
            ErrorState::SystemErrorText(text, code);
        } else {
            TakeErrorText(text);
        }
        StrBuf error;
        if (!text.IsEmpty()) error << " (" << text << ")";
        if (level(DT_SSL) >= 1)
            trace("%s NetSslTransport::SslHandshake failed on client side: %d%s\n", Direction(),
                  err, ErrorName(err));
        // Neither the system nor the library gave a reason, which is how a plain end of stream
        // looks.
        if (err == SSL_ERROR_SYSCALL && text.IsEmpty())
            error.Set(" (the server closed the connection)");
        PostConnectFailed(error, e);
        return false;
    }
}

// Returns 1 after one successful read or write, with recvPtr or sendPtr moved on. Returns 0 when
// there is nothing to do, the connection is closed or an error was posted; the caller tells these
// apart by the two error states.
int NetSslTransport::SendOrReceive(NetIoPtrs &io, ErrorState *sendError, ErrorState *recvError) {
    if (socket < 0) {
        if (level(DT_SSL) >= 1)
            trace(
                "%s NetSslTransport::SendOrReceive connection closed, returning w/o doing "
                "anything.\n",
                Direction());
        return 0;
    }
    int maxwait = level(TUNE_NET_MAXWAIT);
    long start = NetSocket::NowMs();
    // In these names the first word is the unfinished call and the last one the socket direction
    // it waits for. They differ when TLS needs its own traffic: a read may have to send first.
    bool readWaitOnWrite = false, readWaitOnRead = false;
    bool writeWaitOnWrite = false, writeWaitOnRead = false;
    bool trace4 = level(DT_SSL) >= 4;

    if (!ssl) {
        // Handshake errors go to sendError, even if the caller only wanted to receive.
        DoHandshake(sendError);
        if (sendError->IsSerious() || !ssl) {
            Close();
            return 0;
        }
    }

    for (;;) {
        // A direction takes part only while its buffer has room or data and its own error state is
        // clean, so a failed send does not stop the receiving of what the server still sent.
        bool doRead = io.recvPtr < io.recvEnd && !recvError->IsSerious();
        bool doWrite = io.sendPtr < io.sendEnd && !sendError->IsSerious();
        if (!doRead && !doWrite) return 0;
        // These bytes have left the socket already, so waiting on the socket would not report
        // them.
        int pending = SSL_pending(ssl);
        bool forRead = doRead || writeWaitOnRead || readWaitOnRead;
        bool forWrite = doWrite || writeWaitOnWrite || readWaitOnWrite;
        // Bytes the library already holds are read at once.
        int timeout = forRead && pending > 0 ? 0 : PollTimeoutMs(forRead, maxwait);
        bool readable = false, writable = false;
        int rc = WaitSocket(forRead, forWrite, timeout, &readable, &writable);
        if (rc < 0) {
            recvError->PostSystemError("select", "socket");
            return 0;
        }
        // With pending bytes the loop goes on to the read even though the socket showed nothing.
        if (rc == 0 && pending == 0) {
            // Since each successful transfer returns, this measures the time without progress in
            // this call. A maxwait of 30 ends it after 30000 ms.
            if (maxwait && NetSocket::NowMs() - start >= static_cast<long>(maxwait) * 1000) {
                lastRead = false;
                if (level(DT_SSL) >= 1)
                    trace("%s SSL SendOrReceive maxwait expired.\n", Direction());
                // When both directions were wanted, the receive side gets the error.
                ErrorState *e = doRead ? recvError : sendError;
                e->Post(MsgNet::MaxWait).Bind(doRead ? "receive" : "send").Bind(maxwait);
                return 0;
            }
            // Writing too: see NetTcpTransport::SendOrReceive.
            if (keepAlive && !keepAlive->IsAlive()) {
                lastRead = false;
                recvError->Post(MsgNet::TcpInterrupted);
                return 0;
            }
            continue;
        }
        if (level(DT_SSL) >= 5) {
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            struct tm local;
            localtime_r(&now.tv_sec, &local);
            trace(
                "State status:\ttime: %04d/%02d/%02d %02d:%02d:%02d %09ld\n"
                "\tsslPending         %d - is something in the SSL read buffer?\n"
                "\treadable           %d - is something in the OS read buffer?\n"
                "\twritable           %d - is there available room OS write buffer?\n"
                "\tdoRead             %d - we have room in VQrpc read buffer\n"
                "\tdoWrite            %d - we have stuff to write in VQrpc write buffer\n"
                "\twrite_waiton_write %d - ssl write buffer not available, try again when net "
                "net write buffer ready\n"
                "\twrite_waiton_read  %d - ssl write buffer not available due to handshake, try "
                "again when net read buffer ready\n"
                "\tread_waiton_write  %d - ssl read buffer not available due to handshake, try "
                "again when net write buffer ready\n"
                "\tread_waiton_read   %d - ssl read buffer not available, try again when net "
                "read buffer ready\n",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<long>(now.tv_nsec), pending, readable, writable, doRead,
                doWrite, writeWaitOnWrite, writeWaitOnRead, readWaitOnWrite, readWaitOnRead);
        }

        // An unfinished write keeps reads back until it has been repeated. Otherwise a read is
        // tried when the library holds data, the socket has some, or the socket became writable
        // for a read that was waiting for that.
        if (doRead && !writeWaitOnWrite && !writeWaitOnRead &&
            (pending > 0 || readable || (writable && readWaitOnWrite))) {
            readWaitOnRead = readWaitOnWrite = false;
            ERR_clear_error();
            int n = SSL_read(ssl, io.recvPtr, static_cast<int>(io.recvEnd - io.recvPtr));
            int err = SSL_get_error(ssl, n);
            TraceStep("NetSslTransport::SendOrReceive SSL_read");
            // Data that was delivered counts for more than the error code; treating this as a
            // failure would lose it.
            if (err == SSL_ERROR_SYSCALL && n > 0) {
                if (level(DT_SSL) >= 2)
                    trace("%s SSL_read claims SSL_ERROR_SYSCALL but returns data.\n", Direction());
                err = SSL_ERROR_NONE;
            }
            switch (err) {
                case SSL_ERROR_NONE:
                    if (trace4 && n > 0)
                        trace("%s NetSslTransport::SendOrReceive recv %d bytes\n", Direction(), n);
                    // The last traffic was a read, so Close will let the server close first.
                    lastRead = true;
                    io.recvPtr += n;
                    if (keepAlive && n > 0) keepAlive->Poke();
                    return 1;
                case SSL_ERROR_WANT_READ:
                    if (level(DT_SSL) >= 1)
                        trace("%s SSL_read returned SSL_ERROR_WANT_READ\n", Direction());
                    readWaitOnRead = true;
                    // This continues the outer loop, not the switch: the flags are kept and the
                    // next wait covers the direction asked for.
                    continue;
                case SSL_ERROR_WANT_WRITE:
                    if (level(DT_SSL) >= 1)
                        trace("%s SSL_read returned SSL_ERROR_WANT_WRITE\n", Direction());
                    readWaitOnWrite = true;
                    continue;
                case SSL_ERROR_SYSCALL: {
                    StrBuf text;
                    DescribeSyscallError("SSL_read", n, text);
                    recvError->PostNetworkError("read", text);
                    recvError->Post(MsgNet::SslReceiveFailed);
                    lastRead = false;
                    Close();
                    return 0;
                }
                // The peer ended the TLS session in an orderly way, so no error is posted.
                case SSL_ERROR_ZERO_RETURN:
                    if (level(DT_SSL) >= 1)
                        trace("%s SSL_read returned SSL_ERROR_ZERO_RETURN\n", Direction());
                    lastRead = false;
                    Close();
                    return 0;
                default: {
                    StrBuf text;
                    TakeErrorText(text);
                    if (n == 0 && level(DT_SSL) >= 2)
                        trace("%s SSL_read attempted on closed connection.\n", Direction());
                    lastRead = false;
                    // The connection ended while nothing was left to send, which is taken as a
                    // normal end without an error. With data still to send it is reported below.
                    if (n == 0 && !doWrite) {
                        Close();
                        return 0;
                    }
                    if (n != 0 && level(DT_SSL) >= 1)
                        trace("%s SSL_read returned unknown error: %d\n", Direction(), err);
                    recvError->PostNetworkError("read", text.IsEmpty() ? StrPtr("socket") : text);
                    recvError->Post(MsgNet::SslReceiveFailed);
                    Close();
                    return 0;
                }
            }
        }
        // An unfinished read goes first.
        if (readWaitOnRead || readWaitOnWrite) continue;
        // Reached only if no read was tried in this round. A write that waits for incoming data
        // may go on when the socket is readable.
        if (doWrite && (writable || (readable && writeWaitOnRead))) {
            writeWaitOnRead = writeWaitOnWrite = false;
            ERR_clear_error();
            int n = SSL_write(ssl, io.sendPtr, static_cast<int>(io.sendEnd - io.sendPtr));
            int err = SSL_get_error(ssl, n);
            TraceStep("NetSslTransport::SendOrReceive SSL_write");
            if (err == SSL_ERROR_SYSCALL && n > 0) {
                if (level(DT_SSL) >= 1)
                    trace("%s SSL_write claims SSL_ERROR_SYSCALL but returns data.\n", Direction());
                err = SSL_ERROR_NONE;
            }
            switch (err) {
                case SSL_ERROR_NONE:
                    if (trace4 && n > 0)
                        trace("%s NetSslTransport send %d bytes\n\n", Direction(), n);
                    lastRead = false;
                    // The write may be partial. If 40000 bytes are offered and n is 16384, the
                    // remaining 23616 stay for the next call.
                    io.sendPtr += n;
                    return 1;
                case SSL_ERROR_WANT_READ:
                    if (level(DT_SSL) >= 1)
                        trace("%s SSL_write returned SSL_ERROR_WANT_READ\n", Direction());
                    // The write needs data from the peer first; the flag adds the read direction
                    // to the next wait, even if the caller has no room to receive.
                    writeWaitOnRead = true;
                    continue;
                case SSL_ERROR_WANT_WRITE:
                    if (level(DT_SSL) >= 1)
                        trace("%s SSL_write returned SSL_ERROR_WANT_WRITE\n", Direction());
                    writeWaitOnWrite = true;
                    continue;
                case SSL_ERROR_SYSCALL: {
                    StrBuf text;
                    DescribeSyscallError("SSL_write", n, text);
                    sendError->PostNetworkError("write", text);
                    sendError->Post(MsgNet::SslSendFailed);
                    Close();
                    return 0;
                }
                case SSL_ERROR_ZERO_RETURN:
                    if (level(DT_SSL) >= 1)
                        trace("%s SSL_write returned SSL_ERROR_ZERO_RETURN\n", Direction());
                    Close();
                    return 0;
                default: {
                    StrBuf text;
                    TakeErrorText(text);
                    // A result of 0 is handled as a closed connection: the transport closes and no
                    // error is posted.
                    if (n == 0) {
                        if (level(DT_SSL) >= 2)
                            trace("%s SSL_write attempted on closed connection.\n", Direction());
                        Close();
                        return 0;
                    }
                    if (level(DT_SSL) >= 1)
                        trace("%s SSL_write returned unknown error: %d\n", Direction(), err);
                    sendError->PostNetworkError("write", text.IsEmpty() ? StrPtr("socket") : text);
                    sendError->Post(MsgNet::SslSendFailed);
                    Close();
                    return 0;
                }
            }
        }
    }
}

// The reason an SSL call that returned n ended in SSL_ERROR_SYSCALL: the
// library's own error, an EOF, or the system error (which stays the last one).
void NetSslTransport::DescribeSyscallError(const char *call, int n, StrBuf &text) {
    // Saved first, because building the text and tracing may change it.
    int code = NetSocket::LastError();
    // The order matters: a queued library error is the most exact, n tells an end of stream next,
    // and the system error is used only when neither applies.
    if (ERR_peek_error()) {
        TakeErrorText(text);
        if (level(DT_SSL) >= 1)
            trace("%s %s encountered a syscall ERR: %s\n", Direction(), call, text.Text());
    } else if (n == 0) {
        text.Set(call);
        text.Add(" encountered an EOF.");
        if (level(DT_SSL) >= 1) trace("%s %s encountered an EOF.\n", Direction(), call);
    } else {
        ErrorState::SystemErrorText(text, code);
        if (level(DT_SSL) >= 1)
            trace("%s %s encountered a system error: %s\n", Direction(), call, text.Text());
    }
    // The caller posts a network error next, and that reads the last socket error.
    NetSocket::SetLastError(code);
}

int NetSslTransport::CloseWaitMs() {
    int maxwait = level(TUNE_NET_MAXWAIT);
    // A maxwait of 5 gives 5000 ms; 0 means not set and gives 30000 ms.
    return maxwait ? SecondsToMs(maxwait) : closeWaitLimitMs;
}

// Returns -1 when nothing came within the limit or the wait failed, 1 when a byte arrived, and 0
// at the end of the stream or on a failed receive. The byte is taken from the raw socket behind
// the library's back and thrown away, so use this only when no more TLS reads will follow.
int NetSslTransport::AwaitPeerByte(int limitMs) {
    bool readable, writable;
    if (WaitSocket(true, false, limitMs, &readable, &writable) <= 0 || !readable) return -1;
    char byte;
    int n = NetSocket::Recv(socket, &byte, 1, false);
    return n > 0 ? 1 : 0;
}

void NetSslTransport::Close() {
    // Makes repeated calls harmless; the handshake, SendOrReceive and the destructor may each
    // close the same transport.
    if (socket < 0) return;
    if (level(DT_SSL) >= 1) {
        StrBuf local(*GetAddress(NetAddrPort));
        const StrPtr *peer = GetPeerAddress(NetAddrPort);
        trace("%s NetSslTransport %s closing %s\n", Direction(), local.Text(), peer->Text());
    }
    if (level(DT_SSL) >= 4)
        trace("%s NetSslTransport lastRead=%d\n", Direction(), lastRead ? 1 : 0);
    // After a last read the server closes first (bounded, as over TCP).
    int limit = CloseWaitMs();
    // Without a last read there is no wait, and -1 also skips the second wait below.
    int first = lastRead ? AwaitPeerByte(limit) : -1;
    if (ssl) {
        ERR_clear_error();
        // If the peer has sent its closing notice, ours is sent in return. Otherwise the session
        // is reset without sending one.
        if (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) {
            SSL_shutdown(ssl);
            TraceStep("NetSslTransport::Close SSL_shutdown");
        } else {
            SSL_clear(ssl);
            TraceStep("NetSslTransport::Close SSL_clear");
        }
        // Also releases the BIO, which leaves the descriptor open.
        SSL_free(ssl);
        TraceStep("NetSslTransport::Close SSL_free");
        ERR_clear_error();
        ssl = nullptr;
    }
    // A byte rather than the end came first: wait once more for the end.
    if (first == 1) AwaitPeerByte(limit);
    // Must come after the session's end, because SSL_shutdown still sends through this socket.
    NetSocket::Close(socket);
    // Marks the transport as closed for SendOrReceive, DoHandshake and a further Close, and keeps
    // a reused descriptor number from being closed by mistake.
    socket = -1;
}
