// What the client learns from the certificate a TLS server presents: whether
// it is inside its validity period, and the fingerprint of its public key
// (SHA-1 of the DER SubjectPublicKeyInfo as 20 upper-case hex pairs joined
// by colons), which the trust file records. The certificate chain is never
// verified: trust rests on the fingerprint alone.
//
// Threads: one per TLS transport, used by that transport's thread.
#ifndef ORVEL_NET_NETSSLCREDENTIALS_H
#define ORVEL_NET_NETSSLCREDENTIALS_H

#include "support/strbuf.h"

class ErrorState;
struct x509_st;

class NetSslCredentials {
public:
    // Checks the dates of certificate (not owned, held only during the call)
    // and takes its fingerprint. A missing certificate, one outside its
    // validity period, or a key that cannot be encoded is recorded in *e and
    // leaves the fingerprint empty.
    void TakeServerCertificate(x509_st *certificate, ErrorState *e);
    // The fingerprint of the certificate held; empty on failure.
    void GetFingerprintFromCert(ErrorState *e);

    const StrBuf &GetFingerprint() const { return fingerprint; }

private:
    // Records the failure of one step of the fingerprint computation.
    void FailStep(const char *step, ErrorState *e);

    x509_st *certificate = nullptr;
    StrBuf fingerprint;
};

#endif  // ORVEL_NET_NETSSLCREDENTIALS_H
