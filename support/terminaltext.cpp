#include "support/terminaltext.h"

#include <cstdint>
#include <cstring>

namespace {

const char hexDigits[] = "0123456789abcdef";

inline bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length (2 to 4) of the valid UTF-8 sequence of a non-ASCII character at
// p, with its code point; 0 when the bytes there are not one (overlong forms,
// surrogates and values past U+10FFFF included).
int DecodeSequence(const unsigned char *p, const unsigned char *end, uint32_t *cp) {
    unsigned char c = p[0];
    int n;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < n || p[1] < low || p[1] > high) return 0;
    uint32_t value = c & (0xFF >> (n + 1));
    for (int i = 1; i < n; ++i) {
        if (!IsContinuation(p[i])) return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    *cp = value;
    return n;
}

// Characters a terminal acts on or that hide or reorder text.
bool IsHiddenCodePoint(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// An ASCII byte that passes unchanged.
inline bool PassesAscii(unsigned char c, int mode) {
    const bool oneLine = mode & TerminalOneLine;
    if (c >= 0x20 && c < 0x7F) return c != '\\' || !oneLine || (mode & TerminalReplace);
    return !oneLine && (c == '\n' || c == '\t');
}

void AddHexByte(StrBuf &out, unsigned char c) {
    char text[4] = {'\\', 'x', hexDigits[c >> 4], hexDigits[c & 0xF]};
    out.Add(text, 4);
}

void AddAsciiEscape(StrBuf &out, unsigned char c) {
    switch (c) {
        case '\n':
            out.Add("\\n", 2);
            return;
        case '\r':
            out.Add("\\r", 2);
            return;
        case '\t':
            out.Add("\\t", 2);
            return;
        case '\\':
            out.Add("\\\\", 2);
            return;
        default:
            AddHexByte(out, c);
    }
}

void AddCodePointEscape(StrBuf &out, uint32_t cp) {
    char text[6] = {'\\',
                    'u',
                    hexDigits[(cp >> 12) & 0xF],
                    hexDigits[(cp >> 8) & 0xF],
                    hexDigits[(cp >> 4) & 0xF],
                    hexDigits[cp & 0xF]};
    out.Add(text, 6);
}

// True when none of the eight bytes of word is below 0x20, 0x7F or above,
// or (one-line mode) a backslash: all eight pass unchanged. A word with a
// line feed or tab in TerminalLines mode says false and goes byte by byte.
inline bool PlainWord(uint64_t word, int mode) {
    const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    uint64_t bad = ((word - ones * 0x20) & ~word) | word | (word + ones);
    if (mode & TerminalOneLine) {  // with TerminalReplace too: the byte path decides
        uint64_t slash = word ^ (ones * '\\');
        bad |= (slash - ones) & ~slash;
    }
    return (bad & highs) == 0;
}

// The length of the run at p that passes unchanged.
int SafeRun(const unsigned char *p, const unsigned char *end, int mode) {
    const unsigned char *start = p;
    while (p < end) {
        // Plain ASCII, by far the most common, eight bytes at a time.
        uint64_t word;
        while (end - p >= 8 && (memcpy(&word, p, 8), PlainWord(word, mode))) p += 8;
        if (p == end) break;
        if (*p < 0x80) {
            if (!PassesAscii(*p, mode)) break;
            ++p;
            continue;
        }
        uint32_t cp;
        int n = DecodeSequence(p, end, &cp);
        if (!n || IsHiddenCodePoint(cp)) break;
        p += n;
    }
    return static_cast<int>(p - start);
}

}  // namespace

void AppendTerminalSafe(StrBuf &out, const StrPtr &text, int mode) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
    const unsigned char *end = p + text.Length();
    while (p < end) {
        int run = SafeRun(p, end, mode);
        if (run) {
            out.Add(reinterpret_cast<const char *>(p), run);
            p += run;
            if (p == end) break;
        }
        uint32_t cp;
        const int n = *p < 0x80 ? 1 : DecodeSequence(p, end, &cp);
        if (mode & TerminalReplace) {
            out.Add("?", 1);
            p += n ? n : 1;
            continue;
        }
        if (*p < 0x80) {
            AddAsciiEscape(out, *p++);
            continue;
        }
        if (n) {
            AddCodePointEscape(out, cp);
            p += n;
        } else {
            AddHexByte(out, *p++);
        }
    }
    out.Seal();
}

bool IsTerminalSafe(const StrPtr &text, int mode) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.Text());
    return SafeRun(p, p + text.Length(), mode) == text.Length();
}
