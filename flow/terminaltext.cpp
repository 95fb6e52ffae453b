#include "flow/terminaltext.h"

#include <cstdint>

namespace {

// The code point of the well-formed UTF-8 sequence at s (at most left
// bytes) and its length, or 0 when it is not one.
int decodeUtf8(const unsigned char *s, size_t left, uint32_t *cp) {
    if (s[0] < 0x80) {
        *cp = s[0];
        return 1;
    }
    int need;
    uint32_t value, least;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        need = 2;
        value = s[0] & 0x1F;
        least = 0x80;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        need = 3;
        value = s[0] & 0x0F;
        least = 0x800;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        need = 4;
        value = s[0] & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (static_cast<size_t>(need) > left) return 0;
    for (int i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (s[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return need;
}

// Characters that change how the text around them is ordered or hide
// themselves: a line can then show something other than what it holds.
bool isInvisibleFormat(uint32_t cp) {
    return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

std::string terminalSafe(const char *text, size_t length, bool keepNewlines) {
    std::string out;
    out.reserve(length);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t left = length;
    while (left > 0) {
        uint32_t cp = 0;
        int n = decodeUtf8(s, left, &cp);
        bool shown;
        if (n == 0) {
            n = 1;
            shown = false;
        } else if (cp < 0x20 || cp == 0x7F) {
            shown = keepNewlines && (cp == '\n' || cp == '\t');
        } else {
            shown = !(cp >= 0x80 && cp < 0xA0) && !isInvisibleFormat(cp);
        }
        if (shown)
            out.append(reinterpret_cast<const char *>(s), static_cast<size_t>(n));
        else
            out += '?';
        s += n;
        left -= static_cast<size_t>(n);
    }
    return out;
}
