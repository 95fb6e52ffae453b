// Strict UTF-8 decoding and encoding of one character, shared by the
// converters and the validator.
#ifndef ORVEL_I18N_UTF8_H
#define ORVEL_I18N_UTF8_H

#include <cstdint>

enum : int {
    Utf8Partial = 0,   // the input ends inside the character
    Utf8Invalid = -1,  // not well-formed UTF-8 (RFC 3629)
};

// Decodes the character at p (p < end). Returns its length (1 to 4) and sets
// ch, or Utf8Partial, or Utf8Invalid: overlong forms, surrogates, values above
// U+10FFFF, stray continuation bytes and the bytes C0, C1, F5-FF. Never reads
// at or past end.
inline int DecodeUtf8(const unsigned char *p, const unsigned char *end, uint32_t &ch) {
    unsigned b = p[0];
    if (b < 0x80) {
        ch = b;
        return 1;
    }
    int n;
    uint32_t c;
    unsigned low = 0x80, high = 0xBF;
    if (b < 0xC2) {
        return Utf8Invalid;
    } else if (b < 0xE0) {
        n = 2;
        c = b & 0x1F;
    } else if (b < 0xF0) {
        n = 3;
        c = b & 0x0F;
        if (b == 0xE0) low = 0xA0;   // overlong
        if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b < 0xF5) {
        n = 4;
        c = b & 0x07;
        if (b == 0xF0) low = 0x90;   // overlong
        if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return Utf8Invalid;
    }
    for (int i = 1; i < n; ++i) {
        if (p + i >= end) return Utf8Partial;
        unsigned t = p[i];
        if (t < low || t > high) return Utf8Invalid;
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (t & 0x3F);
    }
    ch = c;
    return n;
}

// Bytes EncodeUtf8 writes for ch (at most U+10FFFF).
inline int Utf8Length(uint32_t ch) {
    return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 of ch (at most U+10FFFF); returns the length.
inline int EncodeUtf8(uint32_t ch, char *out) {
    if (ch < 0x80) {
        out[0] = static_cast<char>(ch);
        return 1;
    }
    if (ch < 0x800) {
        out[0] = static_cast<char>(0xC0 | (ch >> 6));
        out[1] = static_cast<char>(0x80 | (ch & 0x3F));
        return 2;
    }
    if (ch < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (ch >> 12));
        out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (ch & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (ch >> 18));
    out[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (ch & 0x3F));
    return 4;
}

#endif  // ORVEL_I18N_UTF8_H
