/*
 * Checks UTF-8 byte by byte, holding between calls how many continuation bytes are due and the
 * range the next one must lie in. A lead byte sets both; each continuation byte lowers the count
 * and restores the range to 80-BF, so only a character's second byte is held to narrower bounds. A
 * character may thus be split over several calls.
 */
#include "i18n/charsetvalid.h"

CharSetValid::~CharSetValid() = default;

void CharSetUTF8Valid::ResetValidator() {
    followers = 0;
    low = 0x80;
    high = 0xBF;
}

int CharSetUTF8Valid::Check(const char *bytes, int n, const char **stop) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char *end = p + (n > 0 ? n : 0);
    // Start of the character being checked; bytes when it began earlier.
    const unsigned char *start = p;
    for (; p < end; ++p) {
        unsigned b = *p;
        if (followers > 0) {
            // ED A0 fails here: ED lowered high to 9F, so a surrogate is refused at its second
            // byte, with stop at the ED.
            if (b < low || b > high) {
                ResetValidator();
                if (stop) *stop = reinterpret_cast<const char *>(start);
                return Invalid;
            }
            --followers;
            low = 0x80;
            high = 0xBF;
            continue;
        }
        start = p;
        if (b < 0x80) continue;
        if (b >= 0xC2 && b <= 0xDF) {
            followers = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            followers = 2;
            if (b == 0xE0) low = 0xA0;   // overlong
            if (b == 0xED) high = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            followers = 3;
            if (b == 0xF0) low = 0x90;   // overlong
            if (b == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            ResetValidator();
            if (stop) *stop = reinterpret_cast<const char *>(start);
            return Invalid;
        }
    }
    if (followers > 0) {
        if (stop) *stop = reinterpret_cast<const char *>(start);
        return Partial;
    }
    if (stop) *stop = reinterpret_cast<const char *>(end);
    return Valid;
}
