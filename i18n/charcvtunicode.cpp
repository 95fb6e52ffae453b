// The converters between UTF-8 and the other Unicode forms, and ISO 8859-1.
#include <cstring>

#include "i18n/charcvt.h"
#include "i18n/utf8.h"

namespace {

// Source characters of UTF-16 or UTF-32 text are whole code units.
class CharStepUnits : public CharStep {
public:
    CharStepUnits(const char *position, int width) : CharStep(position), width(width) {}
    // Steps by width alone, without looking at the bytes or for an end, so a surrogate pair in
    // UTF-16 counts as two steps.
    const char *Advance() override { return cur += width; }

private:
    int width;
};

const unsigned char byteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// One UTF-8 character of the input: 0 and its length and value, or the error
// kind that stops the conversion there.
inline int NextUtf8(const char *in, const char *inEnd, uint32_t &ch, int &n) {
    n = DecodeUtf8(reinterpret_cast<const unsigned char *>(in),
                   reinterpret_cast<const unsigned char *>(inEnd), ch);
    if (n == Utf8Partial) return CharSetCvt::PartialChar;
    if (n == Utf8Invalid) return CharSetCvt::Untranslatable;
    return CharSetCvt::NoError;
}

inline void Put16(char *&out, uint32_t unit, bool bigEndian) {
    unsigned char hi = static_cast<unsigned char>(unit >> 8), lo = static_cast<unsigned char>(unit);
    *out++ = static_cast<char>(bigEndian ? hi : lo);
    *out++ = static_cast<char>(bigEndian ? lo : hi);
}

inline uint32_t Get16(const char *in, bool bigEndian) {
    uint32_t a = static_cast<unsigned char>(in[0]), b = static_cast<unsigned char>(in[1]);
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
}

// U+1F600 is written as 00 01 F6 00 in big-endian order and as 00 F6 01 00 in little-endian order.
// As with Put16, the caller must have checked the room.
inline void Put32(char *&out, uint32_t unit, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        *out++ = static_cast<char>(static_cast<unsigned char>(unit >> shift));
    }
}

inline uint32_t Get32(const char *in, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t b = static_cast<unsigned char>(in[i]);
        v |= b << (bigEndian ? 24 - 8 * i : 8 * i);
    }
    return v;
}

bool MarkedUtf8(int id) {
    return id == CharSetApi::Utf8Bom || id == CharSetApi::Utf8UncheckedBom;
}

// Covers these 32 code points alone. The UTF-16 and UTF-32 decoders refuse them, while U+FFFF
// passes.
inline bool NonCharacter(uint32_t ch) {
    return ch >= 0xFDD0 && ch <= 0xFDEF;
}

// An id that is not one of the UTF-16 forms becomes plain Utf16, so the converters always hold an
// id that BigEndian and WithMark can judge. Utf32Variant does the same for UTF-32.
int Utf16Variant(int charset) {
    switch (charset) {
        case CharSetApi::Utf16NoBom:
        case CharSetApi::Utf16Le:
        case CharSetApi::Utf16Be:
        case CharSetApi::Utf16LeBom:
        case CharSetApi::Utf16BeBom:
            return charset;
        default:
            return CharSetApi::Utf16;
    }
}

int Utf32Variant(int charset) {
    switch (charset) {
        case CharSetApi::Utf32NoBom:
        case CharSetApi::Utf32Le:
        case CharSetApi::Utf32Be:
        case CharSetApi::Utf32LeBom:
        case CharSetApi::Utf32BeBom:
            return charset;
        default:
            return CharSetApi::Utf32;
    }
}

// Ids that name no byte order, such as Utf16 and Utf32NoBom, give false, so they are little-endian
// whatever the machine.
bool BigEndian(int charset) {
    return charset == CharSetApi::Utf16Be || charset == CharSetApi::Utf16BeBom ||
           charset == CharSetApi::Utf32Be || charset == CharSetApi::Utf32BeBom;
}

// Decides about writing only. Plain Utf16 and Utf32 get a mark, while the NoBom forms and the bare
// Le and Be forms do not; the decoders accept a mark with any of them.
bool WithMark(int charset) {
    return charset == CharSetApi::Utf16LeBom || charset == CharSetApi::Utf16BeBom ||
           charset == CharSetApi::Utf16 || charset == CharSetApi::Utf32LeBom ||
           charset == CharSetApi::Utf32BeBom || charset == CharSetApi::Utf32;
}

}  // namespace

// UTF-8 to UTF-8.

CharSetCvtUTF8UTF8::CharSetCvtUTF8UTF8(int from, int to)
    : CharSetCvt(CharSetApi::Utf8, CharSetApi::Utf8), writeMark(false), validate(false) {
    // One side is always plain UTF-8; anything else is the plain "utf8" copy.
    if (from == CharSetApi::Utf8 && MarkedUtf8(to)) toId = to;
    // From Utf8Bom to Utf8 changes fromId alone. With a marked form on both sides neither test
    // holds, and both ids stay Utf8.
    if (to == CharSetApi::Utf8 && MarkedUtf8(from)) fromId = from;
    writeMark = toId != CharSetApi::Utf8;
    // Of the sources only Utf8Bom is checked; Utf8UncheckedBom loses its mark but its text is
    // copied without validation.
    validate = fromId == CharSetApi::Utf8Bom;
}

void CharSetCvtUTF8UTF8::Restart() {
    CharSetCvt::Restart();
    markDue = writeMark;
    validator.ResetValidator();
}

// The bytes are the same on both sides, so the text is block-copied once the marks are dealt with:
// first the one to write, then the one to remove. Either step can stop for lack of bytes and be
// taken up by the next call, since markDue and atStart are cleared only when their step is
// finished.
int CharSetCvtUTF8UTF8::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    if (in >= inEnd) return NoError;
    if (markDue) {
        if (outEnd - out < 3) return Fail(PartialChar);
        std::memcpy(out, byteOrderMark, 3);
        out += 3;
        markDue = false;
    }
    if (atStart) {
        // An incoming byte-order mark is removed, never copied.
        size_t left = static_cast<size_t>(inEnd - in);
        if (left >= 3 && std::memcmp(in, byteOrderMark, 3) == 0) {
            in += 3;
        } else if (left < 3 && std::memcmp(in, byteOrderMark, left) == 0) {
            // One or two bytes that could open a mark are not yet decided: 0xEF 0xBB waits for its
            // third byte, and atStart stays set.
            return Fail(PartialChar);
        }
        atStart = false;
    }
    int room = static_cast<int>(inEnd - in);
    if (outEnd - out < room) room = static_cast<int>(outEnd - out);
    const char *stop = in + room;
    int result = CharSetValid::Valid;
    if (validate) {
        validator.ResetValidator();
        // Check receives stop by address and so can end the copy early; only the bytes before stop
        // are copied and counted.
        result = validator.Check(in, room, &stop);
    }
    int n = static_cast<int>(stop - in);
    std::memcpy(out, in, n);
    CountUtf8(in, stop);
    in = stop;
    out += n;
    if (result == CharSetValid::Invalid) return Fail(Untranslatable);
    // Input is left over when the output was full or when stop fell short of the end; either way
    // the caller has to call again with more.
    return in < inEnd ? Fail(PartialChar) : NoError;
}

CharStep *CharSetCvtUTF8UTF8::NewStepper(const char *position) const {
    return new CharStepUTF8(position);
}

// ISO 8859-1.

CharSetCvtUTF8to8859_1::CharSetCvtUTF8to8859_1()
    : CharSetCvt(CharSetApi::Utf8, CharSetApi::Iso8859_1) {}

int CharSetCvtUTF8to8859_1::Translate(const char *&in, const char *inEnd, char *&out,
                                      char *outEnd) {
    while (in < inEnd) {
        uint32_t ch;
        int n;
        if (int kind = NextUtf8(in, inEnd, ch, n)) return Fail(kind);
        if (atStart) {
            atStart = false;
            if (ch == 0xFEFF) {
                in += n;
                continue;
            }
        }
        // The first 256 Unicode values are the ISO 8859-1 bytes themselves, so no table is needed
        // and anything above has no byte.
        if (ch > 0xFF) return Fail(Untranslatable);
        if (out >= outEnd) return Fail(PartialChar);
        *out++ = static_cast<char>(ch);
        in += n;
        CountChar(ch);
    }
    return NoError;
}

CharStep *CharSetCvtUTF8to8859_1::NewStepper(const char *position) const {
    return new CharStepUTF8(position);
}

CharSetCvt8859_1toUTF8::CharSetCvt8859_1toUTF8()
    : CharSetCvt(CharSetApi::Iso8859_1, CharSetApi::Utf8) {}

int CharSetCvt8859_1toUTF8::Translate(const char *&in, const char *inEnd, char *&out,
                                      char *outEnd) {
    while (in < inEnd) {
        unsigned b = static_cast<unsigned char>(*in);
        if (b < 0x80) {
            if (out >= outEnd) return Fail(PartialChar);
            *out++ = static_cast<char>(b);
        } else {
            // Bytes from 0x80 up take two bytes in UTF-8. 0xA9 keeps its value after 0xC2; 0xE9
            // loses 0x40 and becomes 0xC3 0xA9.
            if (outEnd - out < 2) return Fail(PartialChar);
            *out++ = static_cast<char>(b < 0xC0 ? 0xC2 : 0xC3);
            *out++ = static_cast<char>(b < 0xC0 ? b : b - 0x40);
        }
        ++in;
        CountChar(b);
    }
    return NoError;
}

// UTF-16.

CharSetCvtUTF816::CharSetCvtUTF816(int charset)
    : CharSetCvt(CharSetApi::Utf8, Utf16Variant(charset)),
      bigEndian(BigEndian(toId)),
      withMark(WithMark(toId)) {}

void CharSetCvtUTF816::Restart() {
    CharSetCvt::Restart();
    markDue = withMark;
}

int CharSetCvtUTF816::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    // The mark waits for the first input, so empty text gives empty output. Once written, it is
    // not repeated when a later call goes on with the same text.
    if (in < inEnd && markDue) {
        if (outEnd - out < 2) return Fail(PartialChar);
        Put16(out, 0xFEFF, bigEndian);
        markDue = false;
    }
    while (in < inEnd) {
        uint32_t ch;
        int n;
        if (static_cast<unsigned char>(*in) < 0x80) {
            ch = static_cast<unsigned char>(*in);
            n = 1;
        } else if (int kind = NextUtf8(in, inEnd, ch, n)) {
            return Fail(kind);
        }
        if (atStart) {
            atStart = false;
            // A mark in the UTF-8 input is dropped; whether the output carries one is decided by
            // withMark alone.
            if (ch == 0xFEFF) {
                in += n;
                continue;
            }
        }
        if (ch < 0x10000) {
            if (outEnd - out < 2) return Fail(PartialChar);
            Put16(out, ch, bigEndian);
        } else {
            if (outEnd - out < 4) return Fail(PartialChar);
            // For U+1F600 the high half is 0xD800 + 0x3D, or 0xD83D, and the low half 0xDC00 +
            // 0x200, or 0xDE00. Taking off 0x10000 does not touch the low ten bits, so the next
            // line masks them from ch itself.
            Put16(out, 0xD800 + ((ch - 0x10000) >> 10), bigEndian);
            Put16(out, 0xDC00 + (ch & 0x3FF), bigEndian);
        }
        in += n;
        CountChar(ch);
    }
    return NoError;
}

// The question mark must be a whole unit in the chosen byte order; a single byte would shift every
// unit after it.
bool CharSetCvtUTF816::WriteReplacement(char *&out, char *outEnd) {
    if (outEnd - out < 2) return false;
    Put16(out, '?', bigEndian);
    return true;
}

CharStep *CharSetCvtUTF816::NewStepper(const char *position) const {
    return new CharStepUTF8(position);
}

// bigEndian is copied from configuredBigEndian, so the class has to declare configuredBigEndian
// first: members are set up in the order of their declaration.
CharSetCvtUTF168::CharSetCvtUTF168(int charset)
    : CharSetCvt(Utf16Variant(charset), CharSetApi::Utf8),
      configuredBigEndian(BigEndian(fromId)),
      bigEndian(configuredBigEndian) {}

void CharSetCvtUTF168::Restart() {
    CharSetCvt::Restart();
    // A swapped mark may have turned the order during the previous text.
    bigEndian = configuredBigEndian;
}

int CharSetCvtUTF168::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    while (in < inEnd) {
        if (inEnd - in < 2) return Fail(PartialChar);
        uint32_t ch = Get16(in, bigEndian);
        if (atStart) {
            atStart = false;
            if (ch == 0xFEFF) {
                in += 2;
                continue;
            }
            // A mark read in the wrong order. With little-endian assumed, the bytes FE FF read as
            // 0xFFFE, and the rest of the text is then read as big-endian.
            if (ch == 0xFFFE) {
                bigEndian = !bigEndian;
                in += 2;
                continue;
            }
        }
        int n = 2;
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            // A high half at the end of the input waits for its low half rather than being
            // refused.
            if (inEnd - in < 4) return Fail(PartialChar);
            uint32_t low = Get16(in + 2, bigEndian);
            if (low < 0xDC00 || low > 0xDFFF) return Fail(Untranslatable);
            // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200, which is 0x1F600.
            ch = 0x10000 + ((ch - 0xD800) << 10) + (low - 0xDC00);
            n = 4;
        } else if ((ch >= 0xDC00 && ch <= 0xDFFF) || NonCharacter(ch)) {
            return Fail(Untranslatable);
        }
        if (outEnd - out < Utf8Length(ch)) return Fail(PartialChar);
        out += EncodeUtf8(ch, out);
        in += n;
        CountChar(ch);
    }
    return NoError;
}

CharStep *CharSetCvtUTF168::NewStepper(const char *position) const {
    return new CharStepUnits(position, 2);
}

// UTF-32.

CharSetCvtUTF832::CharSetCvtUTF832(int charset)
    : CharSetCvt(CharSetApi::Utf8, Utf32Variant(charset)),
      bigEndian(BigEndian(toId)),
      withMark(WithMark(toId)) {}

void CharSetCvtUTF832::Restart() {
    CharSetCvt::Restart();
    markDue = withMark;
}

int CharSetCvtUTF832::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    if (in < inEnd && markDue) {
        if (outEnd - out < 4) return Fail(PartialChar);
        Put32(out, 0xFEFF, bigEndian);
        markDue = false;
    }
    while (in < inEnd) {
        uint32_t ch;
        int n;
        if (int kind = NextUtf8(in, inEnd, ch, n)) return Fail(kind);
        if (atStart) {
            atStart = false;
            if (ch == 0xFEFF) {
                in += n;
                continue;
            }
        }
        if (outEnd - out < 4) return Fail(PartialChar);
        Put32(out, ch, bigEndian);
        in += n;
        CountChar(ch);
    }
    return NoError;
}

bool CharSetCvtUTF832::WriteReplacement(char *&out, char *outEnd) {
    if (outEnd - out < 4) return false;
    Put32(out, '?', bigEndian);
    return true;
}

CharStep *CharSetCvtUTF832::NewStepper(const char *position) const {
    return new CharStepUTF8(position);
}

CharSetCvtUTF328::CharSetCvtUTF328(int charset)
    : CharSetCvt(Utf32Variant(charset), CharSetApi::Utf8),
      configuredBigEndian(BigEndian(fromId)),
      bigEndian(configuredBigEndian) {}

void CharSetCvtUTF328::Restart() {
    CharSetCvt::Restart();
    bigEndian = configuredBigEndian;
}

int CharSetCvtUTF328::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    while (in < inEnd) {
        if (inEnd - in < 4) return Fail(PartialChar);
        uint32_t ch = Get32(in, bigEndian);
        if (atStart) {
            atStart = false;
            if (ch == 0xFEFF) {
                in += 4;
                continue;
            }
            // The mark with its four bytes reversed, as when 00 00 FE FF is read as little-endian.
            // The order is turned for the rest of the text.
            if (ch == 0xFFFE0000) {
                bigEndian = !bigEndian;
                in += 4;
                continue;
            }
        }
        // Must come before encoding: four bytes can hold values past the last code point as well
        // as surrogates, and neither has a valid UTF-8 form.
        if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) || NonCharacter(ch))
            return Fail(Untranslatable);
        if (outEnd - out < Utf8Length(ch)) return Fail(PartialChar);
        out += EncodeUtf8(ch, out);
        in += 4;
        CountChar(ch);
    }
    return NoError;
}

CharStep *CharSetCvtUTF328::NewStepper(const char *position) const {
    return new CharStepUnits(position, 4);
}
