/*
 * Computes an MD5 digest incrementally from input that arrives in pieces of any size. Update
 * gathers bytes into 64-byte blocks and hands each full one to Transform, which mixes it into the
 * four-word state; a partial block waits in the object for the next call. Final feeds the padding
 * and length through the same Update path, then writes out the state, and HexFinal turns that into
 * text. Final changes the state, so each message needs a fresh object.
 */
#include "support/md5.h"

#include <cstring>

namespace {

// The count n must stay within 1 to 31, since a shift by 32 is undefined; the steps below use 4 to
// 23.
inline uint32_t Rotate(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Assembling the word from bytes makes the result independent of host byte order and alignment: 01
// 02 03 04 gives 0x04030201. The casts keep a high top byte from being shifted into an int's sign
// bit.
inline uint32_t LoadLittle(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The four round functions of RFC 1321.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    // A bitwise choice without a branch: where x has a 1 the result takes y's bit, elsewhere z's.
    return z ^ (x & (y ^ z));
}
// The same choice as F, but z selects: x's bit where z is 1, y's where it is 0.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (z & (x ^ y));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

// One step: a = b + ((a + f(b, c, d) + word + constant) <<< shift).
#define MD5_STEP(f, a, b, c, d, word, constant, shift) \
    a += f(b, c, d) + (word) + (constant);             \
    a = Rotate(a, shift) + b

}  // namespace

// The block stays uninitialised, because fill says how many of its bytes are valid.
Md5::Md5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, bits(0), fill(0) {}

void Md5::Transform(const unsigned char *data) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittle(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Each step changes one register, and the argument order rotates so that the next step builds
    // on it. This round takes the words in order.
    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // Word index (5i + 1) mod 16 for step i: 1, 6, 11, 0 and so on.
    MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Word index (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Word index 7i mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    // The block's result is added to the state it started from, modulo 2^32, which chains the
    // blocks together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP

void Md5::Update(const void *bytes, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    bits += uint64_t(n) * 8;

    if (fill) {
        // Tops up the waiting block first, to keep the byte order. With fill 60 and n 10, four
        // bytes complete the block and six remain for the code below.
        size_t take = 64 - fill < n ? 64 - fill : n;
        memcpy(block + fill, p, take);
        fill += take;
        p += take;
        n -= take;
        if (fill < 64) return;
        Transform(block);
        fill = 0;
    }
    // Whole blocks straight from the caller's buffer.
    for (; n >= 64; p += 64, n -= 64) Transform(p);
    if (n) {
        memcpy(block, p, n);
        fill = n;
    }
}

void Md5::Final(unsigned char digest[DigestLength]) {
    unsigned char length[8];
    // The length goes in low byte first and must be captured before the padding, because Update
    // counts padding bytes too. Three message bytes give 24 bits, so length[0] is 0x18.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));

    static const unsigned char padding[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. A fill of 3 needs 53; a
    // fill of 56 needs 64 and spills into another block. The result is 1 to 64, so the 0x80 byte
    // is always added and the array suffices.
    size_t pad = fill < 56 ? 56 - fill : 120 - fill;
    uint64_t keep = bits;
    Update(padding, pad);
    Update(length, 8);
    bits = keep;

    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (8 * j));
}

void Md5::HexFinal(StrBuf &out) {
    unsigned char digest[DigestLength];
    Final(digest);
    out.MakeEmpty();
    HexEncodeUpper(digest, DigestLength, out);
}
