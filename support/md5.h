// MD5 digests (RFC 1321) in the library's text form: 32 upper-case
// hexadecimal digits. Used to hash password answers, login challenges and
// tickets, and for file digests.
//
// Threads: an Md5 object belongs to one thread; HexMd5 is reentrant.
#ifndef ORVEL_SUPPORT_MD5_H
#define ORVEL_SUPPORT_MD5_H

#include <cstddef>
#include <cstdint>

#include "support/strbuf.h"

class Md5 {
public:
    static constexpr int DigestLength = 16;

    // The RFC 1321 initial state, nothing processed.
    Md5();

    // Appends bytes; any number of calls. An empty text changes nothing.
    void Update(const StrPtr &text) { Update(text.Text(), static_cast<size_t>(text.Length())); }
    void Update(const void *bytes, size_t n);

    // Applies the padding and length and gives the 16 digest bytes. The object
    // is not used afterwards.
    void Final(unsigned char digest[DigestLength]);
    // The same, replacing out with the digest as 32 upper-case hex digits.
    void HexFinal(StrBuf &out);

private:
    void Transform(const unsigned char *block);

    uint32_t state[4];
    uint64_t bits;  // count of bits processed
    unsigned char block[64];
    unsigned fill;  // bytes waiting in block
};

// out = upper-case hexadecimal MD5 of the texts concatenated in order.
template <typename... Texts>
void HexMd5(StrBuf &out, const Texts &...texts) {
    Md5 md5;
    (md5.Update(StrPtr(texts)), ...);
    md5.HexFinal(out);
}

#endif  // ORVEL_SUPPORT_MD5_H
