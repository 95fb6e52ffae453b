// Byte strings of the client library.
//
// StrPtr is a non-owning view (pointer + length). StrBuf is an owning, growable
// buffer that is always terminated by a zero byte; a StrBuf that never allocated
// points at the shared EmptyText and owns nothing. Everything here works on
// bytes: no character sets, and case folding touches ASCII letters only.
//
// Threads: no object here is locked; each is used by one thread at a time.
// EmptyText is shared read-only. CaseMode is process-wide, set at start-up or by
// the thread running a client command.
#ifndef ORVEL_SUPPORT_STRBUF_H
#define ORVEL_SUPPORT_STRBUF_H

#include <cstdint>
#include <cstring>
#include <type_traits>

// The single zero byte every unallocated StrBuf points at. Never written: it
// lives in read-only storage so a stray write faults instead of corrupting.
extern const char EmptyText[1];

// Non-owning bytes with an explicit length. Valid only as long as what it points
// into. The bytes are not necessarily zero-terminated.
class StrPtr {
public:
    StrPtr() : data(EmptyText), len(0) {}
    // Implicit so that literals and C strings pass wherever a StrPtr is wanted.
    // A null pointer gives the empty text.
    StrPtr(const char *text)
        : data(text ? text : EmptyText), len(text ? static_cast<int>(strlen(text)) : 0) {}
    StrPtr(const char *bytes, int n) : data(bytes ? bytes : EmptyText), len(bytes ? n : 0) {}

    const char *Text() const { return data; }
    int Length() const { return len; }
    bool IsEmpty() const { return len == 0; }
    const char *End() const { return data + len; }
    char operator[](int i) const { return data[i]; }

    // Re-point the view. Do not call these through a StrPtr& that refers to a
    // StrBuf: the buffer would lose track of its block.
    void Set(const char *bytes, int n) {
        data = bytes ? bytes : EmptyText;
        len = bytes ? n : 0;
    }
    void Set(const char *text);
    void Set(const StrPtr &other) { Set(other.data, other.len); }

    // Exact byte equality (never folded).
    bool operator==(const StrPtr &other) const;
    bool operator!=(const StrPtr &other) const { return !(*this == other); }

protected:
    const char *data;
    int len;
};

// Owning, growable, zero-terminated bytes. Owns its block exactly when data is
// not EmptyText. The first allocation is exact (plus one byte when small); later
// growth adds half again plus 45 bytes.
// Lengths are ints: a buffer never holds more than MaxLength bytes. An append
// that would pass it is refused and leaves the buffer as it was (Add and
// AddChar return false, Claim null), so a length never wraps.
// A StrBuf passes wherever a const StrPtr& is wanted. Never hand one to code
// that re-points a StrPtr& (an output parameter such as StrDict::EntryAt's):
// the buffer would lose track of its block.
class StrBuf : public StrPtr {
public:
    // The longest content: it and its terminator fit an int.
    static const int MaxLength = 0x7FFFFFFE;

    StrBuf() : cap(0) {}
    explicit StrBuf(const StrPtr &text);
    explicit StrBuf(const char *text);
    StrBuf(const StrBuf &other);
    StrBuf(StrBuf &&other) noexcept;
    StrBuf &operator=(const StrBuf &other);
    StrBuf &operator=(StrBuf &&other) noexcept;
    StrBuf &operator=(const StrPtr &text);
    StrBuf &operator=(const char *text);
    ~StrBuf();

    // Writable bytes. An unallocated buffer's Text() is EmptyText and must not
    // be written: Claim or Add first.
    char *Text() { return const_cast<char *>(data); }
    const char *Text() const { return data; }
    unsigned Capacity() const { return cap; }

    // len = 0; the block and cap stay.
    void MakeEmpty() { SetLength(0); }

    // Copy text in. When the source starts at this buffer's own data only the
    // length is taken over (strlen for a C string) and no bytes move.
    void Assign(const StrPtr &text);
    void Assign(const char *text);
    void Assign(const char *bytes, int n);
    void Set(const StrPtr &text) { Assign(text); }
    void Set(const char *text) { Assign(text); }
    void Set(const char *bytes, int n) { Assign(bytes, n); }

    // Append, then terminate. False, with nothing appended, when the result
    // would be longer than MaxLength.
    bool Add(const char *bytes, int n) {
        // The common case inline: it fits, and the bytes are not our own.
        // cap never exceeds MaxLength + 1, so the sum cannot pass MaxLength.
        if (n > 0 && static_cast<unsigned>(len) + static_cast<unsigned>(n) < cap &&
            !Inside(bytes)) {
            memcpy(const_cast<char *>(data) + len, bytes, static_cast<size_t>(n));
            len += n;
            const_cast<char *>(data)[len] = 0;
            return true;
        }
        return AddSlow(bytes, n);
    }
    bool Add(const char *text);
    bool Add(const StrPtr &text) { return Add(text.Text(), text.Length()); }
    // Append one byte and count it (a zero byte becomes data). False at
    // MaxLength.
    bool AddChar(char c);

    // len += n, growing and keeping the old content; returns the n new bytes.
    // No terminator is written: call Seal (or an Add) afterwards. Null, with
    // the buffer unchanged, when the length would pass MaxLength.
    char *Claim(int n);
    // Write a zero byte just past len, growing if needed; len unchanged.
    void Seal();
    // Makes room for at least size bytes (terminator included) without
    // changing the content; false, with the buffer as it was, when the memory
    // cannot be had or size is above MaxLength + 1. For buffers sized by what
    // a peer announces, where running out of memory must be an error rather
    // than an abort. The block may move.
    bool TryReserve(unsigned size);
    // The growth step. REQUIRES: len already raised to the bytes needed,
    // terminator included; keep = existing bytes that must survive.
    void Enlarge(unsigned keep);

    // Set the counted length and terminate. REQUIRES: n <= current length or
    // the bytes up to n were obtained with Claim.
    void SetLength(int n);

    // Overwrite the whole block with zeros (not optimised away) and empty the
    // buffer. For buffers that held passwords, tickets or their digests.
    void Wipe();

    StrBuf &operator<<(const StrPtr &text) {
        Add(text);
        return *this;
    }
    StrBuf &operator<<(const char *text) {
        Add(text);
        return *this;
    }
    StrBuf &operator<<(char c) {
        Add(&c, 1);
        return *this;
    }
    // Any integer is appended as decimal text.
    template <typename T,
              typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, char>::value &&
                                          !std::is_same<T, bool>::value,
                                      int>::type = 0>
    StrBuf &operator<<(T value) {
        AddNumber(static_cast<int64_t>(value));
        return *this;
    }

private:
    bool AddSlow(const char *bytes, int n);
    void AddNumber(int64_t value);
    void Release();
    // Enlarge, handing back the previous block (null if none) unreleased.
    char *Grow(unsigned keep);
    bool Inside(const char *bytes) const {
        uintptr_t p = reinterpret_cast<uintptr_t>(bytes);
        uintptr_t start = reinterpret_cast<uintptr_t>(data);
        return p >= start && p < start + cap;
    }

    unsigned cap;
};

// Decimal text of a signed 64-bit value, in a fixed buffer, without allocating.
class NumText : public StrPtr {
public:
    NumText() { Set(int64_t{0}); }
    explicit NumText(int64_t value) { Set(value); }
    NumText(const NumText &other);
    NumText &operator=(const NumText &other);

    void Set(int64_t value);

private:
    // 19 digits, a sign and the terminator, rounded up.
    char buffer[24];
};

// How text comparisons treat case, process-wide. CaseInsensitive initially.
enum CaseModeValue : int {
    CaseSensitive = 0,    // bytes compare exactly
    CaseInsensitive = 1,  // ASCII letters compare folded
    CaseHybrid = 2,       // folded order; the exact difference breaks ties
};

class CaseMode {
public:
    static CaseModeValue Get();
    static void Set(CaseModeValue mode);
};

// Comparisons. Results are differences of unsigned byte values (folded where
// folding applies): only their sign means anything.
// Mode-aware comparison of zero-terminated texts.
int CompareText(const char *a, const char *b);
// The same, each side ending at its length (a zero byte also ends a text).
int CompareText(const StrPtr &a, const char *b);
int CompareText(const StrPtr &a, const StrPtr &b);
// Folded comparison whatever the mode.
int CompareFolded(const char *a, const char *b);
int CompareFolded(const StrPtr &a, const StrPtr &b);
// Difference of two bytes, folded unless the mode is CaseSensitive.
int CompareChar(char x, char y);
// Byte equality, folded only under CaseInsensitive.
bool SameChar(char x, char y);

// Numbers. Never fail: what cannot be read gives 0.
// Leading white space, one optional sign, digits up to the first non-digit.
int64_t ParseInt64(const char *text);
// Optional leading white space, optional sign, at least one digit, nothing after.
bool IsDecimal(const char *text);

// True when text ends with exactly these n bytes (never folded).
bool HasSuffix(const StrPtr &text, const char *bytes, int n);

// Hexadecimal. Encoders append 2n digits, high nibble first, then terminate.
void HexEncodeUpper(const void *bytes, int n, StrBuf &out);
void HexEncodeLower(const void *bytes, int n, StrBuf &out);
// Read 2n hexadecimal characters into n bytes. REQUIRES: 2n valid digits (a
// character that is not one reads as 0).
void HexDecode(const char *text, void *out, int n);
// Exactly 32 hexadecimal digits (a 16-byte digest).
bool IsHex32(const StrPtr &text);

// In-place edits of a StrBuf.
void FoldLower(StrBuf &text);                        // 'A'-'Z' to lower case over len bytes
void StripSpaces(StrBuf &text);                      // leading and trailing 0x20 only
void StripTrailingSpaces(StrBuf &text);              // trailing 0x20 only
void StripLineEnd(StrBuf &text);                     // one trailing LF, then one trailing CR
void ReplaceChar(StrBuf &text, char from, char to);  // up to the first zero byte
// out = source with every occurrence of pattern (left to right, non-overlapping)
// replaced. out may be the same buffer as source. An empty pattern copies source.
void ReplaceAll(StrBuf &out, const StrPtr &source, const StrPtr &pattern,
                const StrPtr &replacement);

// A point in time: seconds since 1970-01-01 UTC and nanoseconds within it.
struct Timestamp {
    int64_t secs = 0;
    int32_t nanos = 0;

    // Current UTC time, millisecond resolution (nanos = ms * 1000000).
    static Timestamp Now();
    // out = local time as "YYYY/MM/DD hh:mm:ss nnnnnnnnn", or "1970/01/01" when
    // the local-time conversion fails.
    void Describe(StrBuf &out) const;

    bool operator<(const Timestamp &o) const {
        return secs < o.secs || (secs == o.secs && nanos < o.nanos);
    }
    bool operator>(const Timestamp &o) const { return o < *this; }
    bool operator<=(const Timestamp &o) const { return !(o < *this); }
    bool operator>=(const Timestamp &o) const { return !(*this < o); }
    bool operator==(const Timestamp &o) const { return secs == o.secs && nanos == o.nanos; }
    bool operator!=(const Timestamp &o) const { return !(*this == o); }
};

#endif  // ORVEL_SUPPORT_STRBUF_H
