/*
 * Builds converters for id pairs with UTF-8 on one side and wraps a converter's virtual Translate
 * in whole-buffer operations. Those operations supply a block, either new or the converter's own,
 * to Convert, which calls Translate in a loop and, where it stops, enlarges the block, writes a
 * replacement in lossy mode, or gives up. Block and size travel by reference, so growth reaches
 * their owner. MakeConverter is the one place that maps ids to classes: Duplicate, Opposite and
 * the shared cache all depend on it.
 */
#include "i18n/charcvt.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "i18n/utf8.h"
#include "support/debug.h"

namespace {

// Largest block a buffer operation makes.
const int64_t maxBlock = INT_MAX - 16;

// Keeps the first used bytes of block in a new block of size bytes.
char *Regrow(char *block, int used, int64_t size) {
    char *grown = new char[size];
    if (used > 0) std::memcpy(grown, block, used);
    // The old block is gone after this, so callers keep positions in it as offsets, not pointers.
    delete[] block;
    return grown;
}

}  // namespace

CharSetCvt::CharSetCvt() : fromId(CharSetApi::Utf8), toId(CharSetApi::Utf8Unchecked) {}

CharSetCvt::CharSetCvt(int from, int to) : fromId(from), toId(to) {}

CharSetCvt::~CharSetCvt() {
    delete[] buffer;
}

CharSetCvt *CharSetCvt::Duplicate() const {
    // Rebuilt from the two ids alone: counts, armed start handling and the buffer do not carry
    // over. A pair without a converter falls back to the plain copying one.
    CharSetCvt *copy = MakeConverter(fromId, toId);
    return copy ? copy : new CharSetCvt();
}

CharSetCvt *CharSetCvt::Opposite() const {
    CharSetCvt *reverse = MakeConverter(toId, fromId);
    return reverse ? reverse : new CharSetCvt();
}

int CharSetCvt::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    int n = static_cast<int>(inEnd - in);
    // With 10 bytes of input and room for 4, 4 are copied and PartialChar is returned, which here
    // means only that the output is full. The cut may fall inside a character.
    if (outEnd - out < n) n = static_cast<int>(outEnd - out);
    if (n > 0) {
        std::memcpy(out, in, n);
        CountUtf8(in, in + n);
        in += n;
        out += n;
    }
    return in < inEnd ? Fail(PartialChar) : NoError;
}

int CharSetCvt::ErrorKind() const {
    return errorKind;
}

void CharSetCvt::ClearErrorKind() {
    errorKind = NoError;
}

char *CharSetCvt::TranslateToNew(const char *bytes, int n, int &outLen) {
    if (n < 0) return nullptr;
    // Rounds n up to an even number and adds two bytes for the terminator: n = 3 and n = 4 both
    // give 6. The 64-bit arithmetic keeps a large n from overflowing before the limit check.
    int64_t size = (static_cast<int64_t>(n) + 1) / 2 * 2 + 2;
    if (size > maxBlock) return nullptr;
    int blockSize = static_cast<int>(size);
    char *block = new char[blockSize];
    char *result = Convert(bytes, n, outLen, block, blockSize, false);
    // Convert may have replaced the block; since it was passed by reference, this frees the
    // current one.
    if (!result) delete[] block;
    return result;
}

const char *CharSetCvt::TranslateBuffer(const char *bytes, int n, int &outLen) {
    return ConvertInBuffer(bytes, n, outLen, false);
}

const char *CharSetCvt::TranslateLossy(const char *bytes, int n, int &outLen) {
    return ConvertInBuffer(bytes, n, outLen, true);
}

const char *CharSetCvt::ConvertInBuffer(const char *bytes, int n, int &outLen, bool lossy) {
    if (n < 0) return nullptr;
    // n + 2 is the least that holds a same-length result and its terminator. The old contents are
    // dropped, which is why an earlier result does not survive the next call.
    if (bufferSize < static_cast<int64_t>(n) + 2) {
        int64_t size = 2 * static_cast<int64_t>(n) + 2;
        if (size > maxBlock) return nullptr;
        delete[] buffer;
        buffer = new char[size];
        bufferSize = static_cast<int>(size);
    }
    return Convert(bytes, n, outLen, buffer, bufferSize, lossy);
}

char *CharSetCvt::Convert(const char *bytes, int n, int &outLen, char *&block, int &blockSize,
                          bool lossy) {
    const char *in = bytes;
    const char *inEnd = bytes + n;
    int used = 0;
    // Where the previous partial result stopped: a partial result that gets
    // no further after the buffer grew cannot be mended by growing.
    const char *lastPartial = nullptr;
    int lastPartialUsed = -1;
    for (;;) {
        // Two bytes stay free for the terminating zeros.
        char *out = block + used;
        char *outEnd = block + blockSize - 2;
        ClearErrorKind();
        int kind = Translate(in, inEnd, out, outEnd);
        // Saved as an offset because growing moves the block. Output from before the stop is kept,
        // and the next round resumes behind it.
        used = static_cast<int>(out - block);
        if (kind == NoError) break;
        bool grow = false;
        if (kind == Untranslatable) {
            if (!lossy) return nullptr;
            // If "?" does not fit, in stays on the same character, so after growing Translate
            // stops there again and the replacement is retried.
            if (!WriteReplacement(out, outEnd)) {
                grow = true;
            } else {
                used = static_cast<int>(out - block);
                // The replaced character counts as the first of the text, so a later one must not
                // get start-of-text treatment.
                atStart = false;
                in = SkipCharacter(in, inEnd);
                continue;
            }
        } else if (outEnd - out > 5 || (in == lastPartial && used == lastPartialUsed)) {
            // The input itself ends inside a character.
            if (!lossy) return nullptr;
            if (!WriteReplacement(out, outEnd)) {
                grow = true;
            } else {
                used = static_cast<int>(out - block);
                atStart = false;
                in = inEnd;
                // Leaves without another Translate, so ErrorKind still reads PartialChar although
                // a result is returned.
                break;
            }
        } else {
            lastPartial = in;
            lastPartialUsed = used;
            grow = true;
        }
        if (grow) {
            int64_t size = 2 * static_cast<int64_t>(blockSize);
            if (size > maxBlock) return nullptr;
            block = Regrow(block, used, size);
            blockSize = static_cast<int>(size);
        }
    }
    // Two zeros end 16-bit text as well as byte text. outLen is set only on success.
    block[used] = 0;
    block[used + 1] = 0;
    outLen = used;
    return block;
}

const char *CharSetCvt::SkipCharacter(const char *in, const char *inEnd) const {
    // Steppers trust the text to go on up to a zero byte: near the end, step
    // over a zero-padded copy so that nothing past inEnd is read.
    char tail[16] = {};
    int left = static_cast<int>(inEnd - in);
    const char *base = in;
    if (left < static_cast<int>(sizeof(tail))) {
        std::memcpy(tail, in, left);
        base = tail;
    }
    CharStep *step = NewStepper(base);
    // Measured from base, which may be the padded copy, and then applied to the real input.
    int skip = static_cast<int>(step->Advance() - base);
    delete step;
    // At least one byte keeps Convert's loop moving; the upper limit matters when a lead byte is
    // last and the stepper counts a trail byte from the padding.
    if (skip < 1) skip = 1;
    if (skip > left) skip = left;
    return in + skip;
}

void CharSetCvt::Restart() {
    // Nothing in the buffer operations calls this, so each of them continues the text of the
    // previous one unless the caller restarts first.
    atStart = true;
}

void CharSetCvt::DumpMapping(unsigned from, unsigned to) const {
    debug::trace("%04x -> %04x\n", from, to);
}

void CharSetCvt::DumpRoundTrip(unsigned from, unsigned via, int to) const {
    if (to < 0) {
        debug::trace("%04x -> %04x -> unknown\n", from, via);
    } else {
        debug::trace("%04x -> %04x -> %04x\n", from, via, static_cast<unsigned>(to));
    }
}

CharStep *CharSetCvt::NewStepper(const char *position) const {
    return new CharStep(position);
}

bool CharSetCvt::WriteReplacement(char *&out, char *outEnd) {
    if (out >= outEnd) return false;
    *out++ = '?';
    return true;
}

void CharSetCvt::CountUtf8(const char *begin, const char *end) {
    for (const char *p = begin; p < end; ++p) {
        unsigned b = static_cast<unsigned char>(*p);
        if (b == '\n') {
            ++line;
            column = 0;
        } else if ((b & 0xC0) != 0x80) {
            ++column;
        }
    }
}

CharSetCvt *CharSetCvt::MakeConverter(int from, int to) {
    // Taken first because the switch below looks only at the side that is not plain utf8.
    if (from == CharSetApi::Utf8 && to == CharSetApi::Utf8) return new CharSetCvtUTF8UTF8(from, to);
    bool encode = from == CharSetApi::Utf8;
    int other = encode ? to : from;
    // Neither side is utf8, for example ISO 8859-1 to UTF-16: there is no direct conversion.
    if (!encode && to != CharSetApi::Utf8) return nullptr;
    switch (other) {
        case CharSetApi::Iso8859_1:
            if (encode) return new CharSetCvtUTF8to8859_1();
            return new CharSetCvt8859_1toUTF8();
        case CharSetApi::Utf16NoBom:
        case CharSetApi::Utf16Le:
        case CharSetApi::Utf16Be:
        case CharSetApi::Utf16LeBom:
        case CharSetApi::Utf16BeBom:
        case CharSetApi::Utf16:
            if (encode) return new CharSetCvtUTF816(other);
            return new CharSetCvtUTF168(other);
        case CharSetApi::Utf32NoBom:
        case CharSetApi::Utf32Le:
        case CharSetApi::Utf32Be:
        case CharSetApi::Utf32LeBom:
        case CharSetApi::Utf32BeBom:
        case CharSetApi::Utf32:
            if (encode) return new CharSetCvtUTF832(other);
            return new CharSetCvtUTF328(other);
        case CharSetApi::ShiftJis:
            if (encode) return new CharSetCvtUTF8toShiftJis();
            return new CharSetCvtShiftJistoUTF8();
        case CharSetApi::EucJp:
            if (encode) return new CharSetCvtUTF8toEUCJP();
            return new CharSetCvtEUCJPtoUTF8();
        case CharSetApi::Cp949:
            if (encode) return new CharSetCvtUTF8toCp949();
            return new CharSetCvtCp949toUTF8();
        case CharSetApi::Cp936:
            if (encode) return new CharSetCvtUTF8toCp936();
            return new CharSetCvtCp936toUTF8();
        case CharSetApi::Cp950:
            if (encode) return new CharSetCvtUTF8toCp950();
            return new CharSetCvtCp950toUTF8();
        case CharSetApi::Utf8Bom:
        case CharSetApi::Utf8UncheckedBom:
            return new CharSetCvtUTF8UTF8(from, to);
        case CharSetApi::Utf8Unchecked:
            return new CharSetCvt(from, to);
        default:
            if (CharSetCvtUTF8toSimple::TableOf(other) < 0) return nullptr;
            if (encode) return new CharSetCvtUTF8toSimple(other);
            return new CharSetCvtSimpletoUTF8(other);
    }
}

namespace {

// The shared converters: made on first use, destroyed at process exit.
struct SharedConverters {
    std::mutex lock;
    CharSetCvt *fromUtf8[CharSetApi::CharSetCount] = {};
    CharSetCvt *toUtf8[CharSetApi::CharSetCount] = {};

    ~SharedConverters() {
        // The two arrays never share a converter: utf8 to utf8 is stored under fromUtf8 only.
        for (int i = 0; i < CharSetApi::CharSetCount; ++i) {
            delete fromUtf8[i];
            delete toUtf8[i];
        }
    }
};

SharedConverters &Shared() {
    static SharedConverters shared;
    return shared;
}

}  // namespace

CharSetCvt *CharSetCvt::SharedConverter(int from, int to) {
    if (from < 0 || from >= CharSetApi::CharSetCount || to < 0 || to >= CharSetApi::CharSetCount)
        return nullptr;
    SharedConverters &shared = Shared();
    CharSetCvt **slot;
    if (from == CharSetApi::Utf8) {
        slot = &shared.fromUtf8[to];
    } else if (to == CharSetApi::Utf8) {
        slot = &shared.toUtf8[from];
    } else {
        return nullptr;
    }
    // The lock covers creating the converter and clearing its error kind, not its later use.
    // Callers of one pair share its counts, start-of-text state and buffer.
    std::lock_guard<std::mutex> hold(shared.lock);
    // A pair without a converter leaves the slot null and is tried again on the next call.
    if (!*slot) *slot = MakeConverter(from, to);
    if (*slot) (*slot)->ClearErrorKind();
    return *slot;
}
