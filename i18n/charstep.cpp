/*
 * Moves a pointer through zero-terminated text one character at a time, with a rule for each
 * encoding about which bytes lead and which may follow. NewStepperFor picks the class; Advance
 * then moves past the current byte and takes following bytes only while they fit. No end pointer
 * is held, so the caller must stop at the terminator before calling Advance.
 */
#include "i18n/charstep.h"

#include "i18n/charset.h"

namespace {

inline unsigned Byte(const char *p) {
    // Plain char may be signed; without the cast 0x81 would become a huge unsigned value and miss
    // the range tests.
    return static_cast<unsigned char>(*p);
}

// One lead byte, then one trail byte if it can be one (a zero byte never can).
inline const char *StepPair(const char *cur, bool lead, bool (*isTrail)(unsigned)) {
    ++cur;
    if (lead && isTrail(Byte(cur))) ++cur;
    return cur;
}

bool ShiftJisTrail(unsigned b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
bool EucTrail(unsigned b) {
    return b >= 0xA1 && b <= 0xFE;
}
bool Cp949Trail(unsigned b) {
    return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || (b >= 0x81 && b <= 0xFE);
}
bool ChineseTrail(unsigned b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

}  // namespace

CharStep::~CharStep() = default;

const char *CharStep::Advance() {
    return ++cur;
}

const char *CharStepUTF8::Advance() {
    unsigned b = Byte(cur);
    int n = b < 0xC0   ? 1
            : b < 0xE0 ? 2
            : b < 0xF0 ? 3
            : b < 0xF8 ? 4
            : b < 0xFC ? 5
            : b < 0xFE ? 6
                       : 1;
    ++cur;
    // For E3 81 41, n is 3 but the step ends after two bytes, at 41. The terminator fails the mask
    // too, so the loop cannot run beyond it.
    for (int i = 1; i < n && (Byte(cur) & 0xC0) == 0x80; ++i) ++cur;
    return cur;
}

const char *CharStepShiftJis::Advance() {
    unsigned b = Byte(cur);
    cur = StepPair(cur, (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC), ShiftJisTrail);
    return cur;
}

const char *CharStepEUCJP::Advance() {
    unsigned b = Byte(cur);
    if (b == 0x8F) {
        ++cur;
        for (int i = 0; i < 2 && EucTrail(Byte(cur)); ++i) ++cur;
        return cur;
    }
    cur = StepPair(cur, b == 0x8E || (b >= 0xA1 && b <= 0xFE), EucTrail);
    return cur;
}

const char *CharStepCP949::Advance() {
    unsigned b = Byte(cur);
    // C9 and FE fail the lead test and are stepped over as single bytes.
    cur = StepPair(cur, b >= 0x81 && b <= 0xFD && b != 0xC9, Cp949Trail);
    return cur;
}

const char *CharStepCN::Advance() {
    unsigned b = Byte(cur);
    cur = StepPair(cur, b >= 0x81 && b <= 0xFE, ChineseTrail);
    return cur;
}

CharStep *NewStepperFor(const char *text, int charset) {
    switch (charset) {
        case CharSetApi::Utf8:
            return new CharStepUTF8(text);
        case CharSetApi::ShiftJis:
            return new CharStepShiftJis(text);
        case CharSetApi::EucJp:
            return new CharStepEUCJP(text);
        case CharSetApi::Cp949:
            return new CharStepCP949(text);
        // Big5 trail bytes include '\\': stepping byte by byte would split them.
        case CharSetApi::Cp936:
        case CharSetApi::Cp950:
            return new CharStepCN(text);
        default:
            return new CharStep(text);
    }
}
