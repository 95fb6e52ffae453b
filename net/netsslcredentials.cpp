/*
 * Checks a server certificate's dates, then turns its public key into the printable fingerprint.
 * TakeServerCertificate lends the certificate to GetFingerprintFromCert through the certificate
 * field and clears the fingerprint if an error stands at the end. A failed step goes through
 * FailStep, which adds the general public key message after the precise one.
 */
#include "net/netsslcredentials.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

#include "support/debug.h"
#include "support/error.h"
#include "support/msgs.h"

using debug::level;
using debug::trace;

namespace {

// A DER public key longer than this is not a key we can trust.
const int maxKeyLength = 0x5000;

void ErrorQueueText(StrBuf &out) {
    char text[256];
    // Takes the oldest error off OpenSSL's queue, so a second call would give the next one; long
    // texts are cut to fit the buffer.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    out.Set(text);
}

}  // namespace

void NetSslCredentials::TakeServerCertificate(x509_st *cert, ErrorState *e) {
    if (!cert) {
        e->Post(MsgNet::SslNoCredentials);
        return;
    }
    certificate = cert;
    // X509_cmp_time: -1 when the time is at or before now, 1 after, 0 when it
    // cannot be compared (which counts as invalid).
    if (X509_cmp_time(X509_get0_notBefore(cert), nullptr) != -1 ||
        X509_cmp_time(X509_get0_notAfter(cert), nullptr) != 1) {
        e->Post(MsgNet::SslCertDates);
    }
    // An error already in *e on entry also stops the fingerprint here, not just bad dates.
    if (!e->IsSerious()) GetFingerprintFromCert(e);
    if (e->IsSerious()) fingerprint.MakeEmpty();
    // The caller still owns the certificate, so no pointer to it may outlive this call.
    certificate = nullptr;
}

void NetSslCredentials::FailStep(const char *step, ErrorState *e) {
    if (level(DT_SSL) >= 1) trace("%s Failed.\n", step);
    e->PostNetworkError(step, "failed");
    e->Post(MsgNet::SslNoPublicKey);
}

void NetSslCredentials::GetFingerprintFromCert(ErrorState *e) {
    fingerprint.MakeEmpty();
    if (!certificate) {
        e->Post(MsgNet::SslNoCredentials);
        return;
    }
    X509_PUBKEY *key = X509_get_X509_PUBKEY(certificate);
    // With a null output i2d only measures. A missing key counts as length 0 and fails the same
    // check.
    int n = key ? i2d_X509_PUBKEY(key, nullptr) : 0;
    if (n <= 0 || n > maxKeyLength) {
        FailStep("GetFingerprintFromCert cert zero or too big", e);
        return;
    }
    std::vector<unsigned char> der(static_cast<size_t>(n));
    // i2d moves this pointer past what it writes, so it must be a copy, and it must end exactly n
    // bytes on.
    unsigned char *out = der.data();
    if (i2d_X509_PUBKEY(key, &out) != n || out != der.data() + n) {
        FailStep("GetFingerprintFromCert OVERRUN", e);
        return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!EVP_Digest(der.data(), der.size(), digest, &digestLength, EVP_sha1(), nullptr) ||
        digestLength == 0) {
        StrBuf text;
        ErrorQueueText(text);
        if (level(DT_SSL) >= 1)
            trace("%s Failed: %s\n", "GetFingerprintFromCert EVP_Digest", text.Text());
        FailStep("GetFingerprintFromCert EVP_Digest", e);
        return;
    }
    if (level(DT_SSL) >= 2) {
        trace("pubkey len is: %d\n", n);
        trace("digest len is: %u\n", digestLength);
    }
    static const char hex[] = "0123456789ABCDEF";
    // A byte 0x3F becomes "3F"; 20 digest bytes give 40 digits and 19 colons, 59 characters.
    for (unsigned int i = 0; i < digestLength; ++i) {
        if (i) fingerprint.AddChar(':');
        fingerprint.AddChar(hex[digest[i] >> 4]);
        fingerprint.AddChar(hex[digest[i] & 15]);
    }
    if (level(DT_SSL) >= 2)
        trace("GetFingerprintFromCert Fingerprint is: %s\n", fingerprint.Text());
}
