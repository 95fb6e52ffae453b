/*
 * Implements byte strings: views, an owning growable buffer, number text, comparisons under a
 * process-wide case mode, hexadecimal, in-place edits and timestamps. An append raises len to the
 * bytes needed and, when cap is too small, goes through Grow, which reads its target from len; the
 * terminator is written afterwards. A buffer that owns nothing points at EmptyText, and that
 * pointer comparison decides whether there is a block to free. Whole-text comparisons end in one
 * routine that takes the case mode as an argument.
 */
#include "support/strbuf.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The extern declaration in the header gives this const external linkage. There must be a single
// address for the whole program, because ownership is decided by comparing data with it.
const char EmptyText[1] = {0};

namespace {

inline unsigned char Fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// Atomic so that a comparison on one thread can read the mode while another thread sets it.
std::atomic<int> caseMode{CaseInsensitive};

// Byte i of a text that ends at its length: past the end reads as a terminator.
inline unsigned char At(const char *p, int len, int i) {
    return i < len ? static_cast<unsigned char>(p[i]) : 0;
}

// The one comparison behind CompareText and CompareFolded. A text ends at its
// length or at a zero byte.
int Compare(const char *a, int alen, const char *b, int blen, int mode) {
    // Works in two phases: find the first exact difference, then go on folded from there. "Ab"
    // against "aB" first differs at index 0 (65 and 97) and folds equal to the end, so
    // CaseInsensitive gives 0 and CaseHybrid gives 65 - 97 = -32.
    int i = 0;
    unsigned char x, y;
    for (;;) {
        x = At(a, alen, i);
        y = At(b, blen, i);
        if (x != y || x == 0) break;
        ++i;
    }
    if (mode == CaseSensitive) return static_cast<int>(x) - static_cast<int>(y);

    // Carry on under folding from the first exact difference.
    unsigned char fx = Fold(x), fy = Fold(y);
    while (fx == fy && fx != 0) {
        ++i;
        fx = Fold(At(a, alen, i));
        fy = Fold(At(b, blen, i));
    }
    if (fx != fy) return static_cast<int>(fx) - static_cast<int>(fy);
    if (mode == CaseHybrid) return static_cast<int>(x) - static_cast<int>(y);
    return 0;
}

// Length given for zero-terminated texts: the index never reaches it in practice, so the zero byte
// ends the text.
const int NoLength = 0x7fffffff;

void HexEncode(const void *bytes, int n, StrBuf &out, const char *digits) {
    // Two digits a byte must still fit the buffer's length.
    char *dst = n > 0 && n <= (StrBuf::MaxLength - out.Length()) / 2 ? out.Claim(2 * n) : nullptr;
    // Nothing to encode or no room: out keeps its content and is still left terminated.
    if (!dst) {
        out.Seal();
        return;
    }
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    for (int i = 0; i < n; ++i) {
        // A byte 0x3f gives digits[3] and then digits[15].
        dst[2 * i] = digits[p[i] >> 4];
        dst[2 * i + 1] = digits[p[i] & 0x0f];
    }
    out.Seal();
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

inline bool IsSpaceByte(unsigned char c) {
    // Only bytes below 0x80 can be white space: a UTF-8 lead byte never is.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// ---- StrPtr

void StrPtr::Set(const char *text) {
    // data is never null, so the other methods can use it without a test.
    data = text ? text : EmptyText;
    len = text ? static_cast<int>(strlen(text)) : 0;
}

bool StrPtr::operator==(const StrPtr &other) const {
    // Lengths are compared first, so memcmp stays inside both texts; zero bytes count like any
    // others.
    return len == other.len && (len == 0 || memcmp(data, other.data, len) == 0);
}

// ---- StrBuf

StrBuf::StrBuf(const StrPtr &text) : cap(0) {
    Add(text);
}

StrBuf::StrBuf(const char *text) : cap(0) {
    Add(text);
}

StrBuf::StrBuf(const StrBuf &other) : StrPtr(), cap(0) {
    Add(other);
}

StrBuf::StrBuf(StrBuf &&other) noexcept : StrPtr(other.data, other.len), cap(other.cap) {
    // The source must let go of the block, or both destructors would free it.
    other.data = EmptyText;
    other.len = 0;
    other.cap = 0;
}

StrBuf &StrBuf::operator=(const StrBuf &other) {
    if (this != &other) Assign(other);
    return *this;
}

StrBuf &StrBuf::operator=(StrBuf &&other) noexcept {
    // Without this test, moving a buffer onto itself would free the block and then take over
    // nothing.
    if (this != &other) {
        Release();
        data = other.data;
        len = other.len;
        cap = other.cap;
        other.data = EmptyText;
        other.len = 0;
        other.cap = 0;
    }
    return *this;
}

StrBuf &StrBuf::operator=(const StrPtr &text) {
    Assign(text);
    return *this;
}

StrBuf &StrBuf::operator=(const char *text) {
    Assign(text);
    return *this;
}

StrBuf::~StrBuf() {
    Release();
}

void StrBuf::Release() {
    // Tests the pointer because EmptyText is not heap memory and must never reach free.
    if (data != EmptyText) free(Text());
    data = EmptyText;
    len = 0;
    cap = 0;
}

void StrBuf::Assign(const StrPtr &text) {
    Assign(text.Text(), text.Length());
}

void StrBuf::Assign(const char *text) {
    if (text == data) {
        // Already ours: the zero that ends it is inside the block.
        if (data != EmptyText) len = static_cast<int>(strlen(data));
        return;
    }
    // A pointer further into our own block also works: emptying writes only byte 0, and Add copes
    // with a source inside the block.
    MakeEmpty();
    Add(text);
}

void StrBuf::Assign(const char *bytes, int n) {
    if (bytes == data) {
        // Taking over our own bytes: only the length changes.
        if (n >= 0 && static_cast<unsigned>(n) < cap) SetLength(n);
        return;
    }
    if (bytes && n > 0 && Inside(bytes)) {
        // A tail of our own block: move it down rather than copy from freed memory.
        memmove(Text(), bytes, n);
        SetLength(n);
        return;
    }
    MakeEmpty();
    Add(bytes, n);
}

// Allocates for len bytes, which the caller has already raised, and copies the first keep bytes.
// The old block is returned unfreed so that AddSlow can still read a source lying in it.
char *StrBuf::Grow(unsigned keep) {
    unsigned need = static_cast<unsigned>(len);
    if (data == EmptyText) {
        // Filled-once buffers get exactly what they need.
        cap = need + (need < 4096 ? 1 : 0);
        data = static_cast<char *>(malloc(cap ? cap : 1));
        if (!data) abort();
        return nullptr;
    }
    // Half again, but never more than the largest length can use.
    uint64_t grown = (3 * (static_cast<uint64_t>(need) + 30)) / 2;
    const uint64_t most = static_cast<uint64_t>(MaxLength) + 1;
    unsigned newCap = static_cast<unsigned>(grown < most ? grown : most);
    char *block = static_cast<char *>(malloc(newCap));
    if (!block) abort();
    // Keeps the copy from reading past the end of the old block.
    if (keep > cap) keep = cap;
    if (keep) memcpy(block, data, keep);
    char *old = Text();
    data = block;
    cap = newCap;
    return old;
}

void StrBuf::Enlarge(unsigned keep) {
    // Grow returns null after a first allocation, and free accepts null.
    free(Grow(keep));
}

bool StrBuf::AddSlow(const char *bytes, int n) {
    // A null source or negative count appends nothing, but the buffer still ends up terminated.
    if (!bytes || n < 0) n = 0;
    // Written as a subtraction so that the test itself cannot overflow.
    if (n > MaxLength - len) return false;
    int old = len;
    // Raised to include the terminator, since Grow sizes the block from len; the real length is
    // set at the end.
    len = old + n + 1;
    if (cap < static_cast<unsigned>(len)) {
        // The source may lie in our own block: read it from there before release.
        bool inside = n && Inside(bytes);
        const char *oldData = data;
        char *oldBlock = Grow(static_cast<unsigned>(old));
        // Translates the source to the same offset in the old block. Appending data + 1 with n = 2
        // to "abc" gives "abcbc" even when the block moves.
        if (inside && oldBlock) bytes = oldBlock + (bytes - oldData);
        if (n) memcpy(Text() + old, bytes, n);
        free(oldBlock);
    } else if (n) {
        memmove(Text() + old, bytes, n);
    }
    Text()[old + n] = 0;
    len = old + n;
    return true;
}

bool StrBuf::Add(const char *text) {
    if (!text) {
        Seal();
        return true;
    }
    size_t n = strlen(text);
    // Checked before the cast, which could otherwise turn a huge length into a small or negative
    // int.
    if (n > static_cast<size_t>(MaxLength)) return false;
    return Add(text, static_cast<int>(n));
}

bool StrBuf::AddChar(char c) {
    if (len >= MaxLength) return false;
    int old = len;
    // One for the byte and one for the terminator; the test above keeps this sum within an int.
    len = old + 2;
    if (cap < static_cast<unsigned>(len)) Enlarge(static_cast<unsigned>(old));
    Text()[old] = c;
    Text()[old + 1] = 0;
    len = old + 1;
    return true;
}

// The returned pointer holds only until the buffer next grows. Claiming zero bytes from an
// unallocated buffer returns EmptyText, which must not be written.
char *StrBuf::Claim(int n) {
    if (n < 0) n = 0;
    if (n > MaxLength - len) return nullptr;
    int old = len;
    len = old + n;
    if (cap < static_cast<unsigned>(len)) Enlarge(static_cast<unsigned>(old));
    return Text() + old;
}

bool StrBuf::TryReserve(unsigned size) {
    if (size <= cap) return true;
    if (size > static_cast<unsigned>(MaxLength) + 1) return false;
    // realloc keeps the content and, for large blocks, remaps rather than
    // copies, so growing never holds the old and the new block at once.
    void *block = data == EmptyText ? malloc(size) : realloc(Text(), size);
    // A failed realloc leaves the old block untouched, so the buffer is still valid here.
    if (!block) return false;
    // A fresh block holds arbitrary bytes; this keeps the empty content terminated.
    if (data == EmptyText) static_cast<char *>(block)[0] = 0;
    data = static_cast<char *>(block);
    cap = size;
    return true;
}

void StrBuf::Seal() {
    int old = len;
    // Raised only so that Enlarge sees the terminator's byte, then put back. On an unallocated
    // buffer this allocates a block.
    len = old + 1;
    if (cap < static_cast<unsigned>(len)) Enlarge(static_cast<unsigned>(old));
    len = old;
    Text()[old] = 0;
}

void StrBuf::SetLength(int n) {
    if (n < 0) n = 0;
    len = n;
    if (data == EmptyText && n == 0) return;  // EmptyText is already terminated
    Seal();
}

void StrBuf::Wipe() {
    // Covers cap rather than len, because shortening a buffer leaves old bytes behind its end. The
    // zeros also serve as terminator, so Seal is not needed.
    if (data != EmptyText) explicit_bzero(Text(), cap);
    len = 0;
}

void StrBuf::AddNumber(int64_t value) {
    NumText text(value);
    Add(text);
}

// ---- NumText

NumText::NumText(const NumText &other) : StrPtr() {
    memcpy(buffer, other.buffer, sizeof buffer);
    // data points into the object's own buffer, so the copy needs the same offset in its own
    // array, not the other object's pointer.
    data = buffer + (other.data - other.buffer);
    len = other.len;
}

NumText &NumText::operator=(const NumText &other) {
    memcpy(buffer, other.buffer, sizeof buffer);
    data = buffer + (other.data - other.buffer);
    len = other.len;
    return *this;
}

void NumText::Set(int64_t value) {
    // Digits are written backwards from the end, so the text sits at the right: 42 occupies
    // indexes 21 and 22. The longest value has 20 characters and starts at index 3.
    char *end = buffer + sizeof buffer - 1;
    char *p = end;
    *p = 0;
    // Work on the magnitude as unsigned so the most negative value is fine.
    uint64_t magnitude =
        value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value) : value;
    // A do loop, so that zero still produces one digit.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    data = p;
    len = static_cast<int>(end - p);
}

// ---- CaseMode

CaseModeValue CaseMode::Get() {
    // Relaxed order is enough for a lone value; setting the mode does not publish any other data
    // to readers.
    return static_cast<CaseModeValue>(caseMode.load(std::memory_order_relaxed));
}

void CaseMode::Set(CaseModeValue mode) {
    caseMode.store(mode, std::memory_order_relaxed);
}

// ---- comparisons

int CompareText(const char *a, const char *b) {
    return Compare(a, NoLength, b, NoLength, CaseMode::Get());
}

int CompareText(const StrPtr &a, const char *b) {
    // The mode is read once per call, so a change made meanwhile affects only later comparisons.
    return Compare(a.Text(), a.Length(), b, NoLength, CaseMode::Get());
}

int CompareText(const StrPtr &a, const StrPtr &b) {
    return Compare(a.Text(), a.Length(), b.Text(), b.Length(), CaseMode::Get());
}

int CompareFolded(const char *a, const char *b) {
    return Compare(a, NoLength, b, NoLength, CaseInsensitive);
}

int CompareFolded(const StrPtr &a, const StrPtr &b) {
    return Compare(a.Text(), a.Length(), b.Text(), b.Length(), CaseInsensitive);
}

int CompareChar(char x, char y) {
    unsigned char ux = static_cast<unsigned char>(x), uy = static_cast<unsigned char>(y);
    if (CaseMode::Get() == CaseSensitive) return static_cast<int>(ux) - static_cast<int>(uy);
    // CaseHybrid folds here but not in SameChar: for 'A' and 'a' this gives 0 while SameChar gives
    // false.
    return static_cast<int>(Fold(ux)) - static_cast<int>(Fold(uy));
}

bool SameChar(char x, char y) {
    unsigned char ux = static_cast<unsigned char>(x), uy = static_cast<unsigned char>(y);
    if (CaseMode::Get() == CaseInsensitive) return Fold(ux) == Fold(uy);
    return ux == uy;
}

// ---- numbers

int64_t ParseInt64(const char *text) {
    if (!text) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (IsSpaceByte(*p)) ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // Unsigned arithmetic: an overlong number wraps instead of being undefined.
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    // Negating in unsigned arithmetic lets the most negative value through. " -12x" gives -12, and
    // a text without digits gives 0.
    return static_cast<int64_t>(negative ? static_cast<uint64_t>(0) - value : value);
}

bool IsDecimal(const char *text) {
    if (!text) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (IsSpaceByte(*p)) ++p;
    if (*p == '-' || *p == '+') ++p;
    // Requires a digit, so a lone sign is refused. The number of digits is not limited, so true
    // does not promise that the value fits 64 bits.
    if (!(*p >= '0' && *p <= '9')) return false;
    while (*p >= '0' && *p <= '9') ++p;
    return *p == 0;
}

bool HasSuffix(const StrPtr &text, const char *bytes, int n) {
    // Must come before End() - n, which would otherwise point ahead of the text.
    if (n < 0 || text.Length() < n) return false;
    return n == 0 || memcmp(text.End() - n, bytes, n) == 0;
}

// ---- hexadecimal

void HexEncodeUpper(const void *bytes, int n, StrBuf &out) {
    HexEncode(bytes, n, out, "0123456789ABCDEF");
}

void HexEncodeLower(const void *bytes, int n, StrBuf &out) {
    HexEncode(bytes, n, out, "0123456789abcdef");
}

void HexDecode(const char *text, void *out, int n) {
    unsigned char *dst = static_cast<unsigned char *>(out);
    // Reads exactly 2n characters and does not stop at a zero byte. "3f" gives 3 << 4 | 15 = 63.
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<unsigned char>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
}

bool IsHex32(const StrPtr &text) {
    // Checked first so that the loop's indexes are all inside the text.
    if (text.Length() != 32) return false;
    for (int i = 0; i < 32; ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// ---- in-place edits

void FoldLower(StrBuf &text) {
    char *p = text.Text();
    // With length 0 nothing is written, which matters because an unallocated buffer points at
    // read-only EmptyText.
    for (int i = 0; i < text.Length(); ++i)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + 32);
}

void StripSpaces(StrBuf &text) {
    const char *p = text.Text();
    int start = 0, end = text.Length();
    while (start < end && p[start] == ' ') ++start;
    while (end > start && p[end - 1] == ' ') --end;
    // An unchanged text is not written to.
    if (start == 0 && end == text.Length()) return;
    // " ab " has start 1 and end 3: two bytes move down and the length becomes 2. A text of spaces
    // only ends with start equal to end and becomes empty.
    if (start) memmove(text.Text(), p + start, end - start);
    text.SetLength(end - start);
}

void StripTrailingSpaces(StrBuf &text) {
    const char *p = text.Text();
    int end = text.Length();
    while (end > 0 && p[end - 1] == ' ') --end;
    if (end != text.Length()) text.SetLength(end);
}

void StripLineEnd(StrBuf &text) {
    int n = text.Length();
    const char *p = text.Text();
    // LF is tested before CR, so "a\r\n" becomes "a", while "a\n\r" loses only the CR.
    if (n > 0 && p[n - 1] == '\n') --n;
    if (n > 0 && p[n - 1] == '\r') --n;
    text.SetLength(n);
}

void ReplaceChar(StrBuf &text, char from, char to) {
    char *p = text.Text();
    int n = text.Length();
    for (int i = 0; i < n && p[i]; ++i)
        if (p[i] == from) p[i] = to;
}

void ReplaceAll(StrBuf &out, const StrPtr &source, const StrPtr &pattern,
                const StrPtr &replacement) {
    // When out is (or overlaps) the source or the replacement, build aside.
    auto overlaps = [&out](const StrPtr &s) {
        // Errs towards overlap: bytes that merely end where the block starts count too, which
        // costs only a temporary.
        return out.Text() != EmptyText && s.Text() < out.Text() + out.Capacity() &&
               s.End() >= out.Text();
    };
    if (overlaps(source) || overlaps(pattern) || overlaps(replacement)) {
        StrBuf result;
        // Recurses once only: result is unallocated, so the overlap test is false for it. Building
        // in out would destroy the inputs when it is emptied or its block is freed.
        ReplaceAll(result, source, pattern, replacement);
        out = std::move(result);
        return;
    }
    out.MakeEmpty();
    int n = source.Length(), m = pattern.Length();
    const char *s = source.Text();
    if (m == 0) {
        out.Add(source);
        return;
    }
    // from marks the first byte not yet copied. With "aaa", pattern "aa" and replacement "b", the
    // match at 0 sets i and from to 2, and the tail gives "ba". Inserted text is never searched
    // again.
    int from = 0;
    for (int i = 0; i + m <= n;) {
        if (memcmp(s + i, pattern.Text(), m) == 0) {
            out.Add(s + from, i - from);
            out.Add(replacement);
            i += m;
            from = i;
        } else {
            ++i;
        }
    }
    out.Add(s + from, n - from);
}

// ---- Timestamp

Timestamp Timestamp::Now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    Timestamp t;
    t.secs = ts.tv_sec;
    // The division drops the part below a millisecond: 123456789 becomes 123000000.
    t.nanos = static_cast<int32_t>(ts.tv_nsec / 1000000) * 1000000;
    return t;
}

void Timestamp::Describe(StrBuf &out) const {
    time_t when = static_cast<time_t>(secs);
    struct tm local;
    // The _r form fills our own struct rather than storage shared between threads.
    if (!localtime_r(&when, &local)) {
        out = "1970/01/01";
        return;
    }
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d %09d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(nanos));
    out = text;
}
