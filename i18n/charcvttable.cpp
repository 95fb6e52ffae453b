// The converters that map through the code-page tables: the single-byte code
// pages, Shift-JIS, EUC-JP and the double-byte code pages 949, 936 and 950.
#include "i18n/charcvt.h"
#include "i18n/chartables.h"
#include "i18n/utf8.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

inline unsigned Byte(const char *p) {
    // Goes through unsigned char because plain char may be signed: 0xE3 would otherwise come out
    // negative and fail both the comparisons with 0x80 and the table indexing.
    return static_cast<unsigned char>(*p);
}

// Turns the decoder's two failure values into this converter's error kinds. Callers write "if (int
// kind = ...)", which relies on NoError being zero; ch and n are to be used only in that case.
inline int NextUtf8(const char *in, const char *inEnd, uint32_t &ch, int &n) {
    n = DecodeUtf8(reinterpret_cast<const unsigned char *>(in),
                   reinterpret_cast<const unsigned char *>(inEnd), ch);
    if (n == Utf8Partial) return CharSetCvt::PartialChar;
    if (n == Utf8Invalid) return CharSetCvt::Untranslatable;
    return CharSetCvt::NoError;
}

struct SimpleSet {
    int charset;
    int table;
};

// The second number indexes CharMapSimple and is unrelated to the CharSetApi id: Koi8R is id 11
// but table 4. WinAnsi has to stay listed, since SimpleCharset falls back to it.
const SimpleSet simpleSets[] = {
    {CharSetApi::WinOem, 0},    {CharSetApi::MacOsRoman, 1}, {CharSetApi::Iso8859_15, 2},
    {CharSetApi::Iso8859_5, 3}, {CharSetApi::Koi8R, 4},      {CharSetApi::Cp1251, 5},
    {CharSetApi::WinAnsi, 6},   {CharSetApi::Cp850, 7},      {CharSetApi::Cp858, 8},
    {CharSetApi::Cp1253, 9},    {CharSetApi::Iso8859_7, 10}, {CharSetApi::Cp737, 11},
    {CharSetApi::Cp1250, 12},   {CharSetApi::Cp852, 13},     {CharSetApi::Iso8859_2, 14},
};

// A charset without a single-byte table becomes WinAnsi, so the constructors below can index
// CharMapSimple with TableOf without testing for -1.
int SimpleCharset(int charset) {
    return CharSetCvtUTF8toSimple::TableOf(charset) < 0 ? CharSetApi::WinAnsi : charset;
}

// The user-defined areas: Shift-JIS leads 0xF0-0xF9 (188 trail bytes each,
// 0x7F excluded), EUC-JP rows 0xF5-0xFE (94 each), twice: without and after 0x8F.
const uint32_t userFirst = 0xE000;
// 0xE000 to 0xE757 is 1880 characters, which fills both layouts exactly: 10 leads of 188 in
// Shift-JIS, or 2 times 10 rows of 94 in EUC-JP.
const uint32_t userLast = 0xE757;
// 10 rows of 94. The first 940 characters, up to U+E3AB, take two bytes in EUC-JP; from U+E3AC on
// they take three, with 0x8F in front.
const uint32_t eucUserRows = 940;

// Length of the run of ASCII bytes at p, at most n.
size_t AsciiRun(const char *p, size_t n) {
    size_t i = 0;
    // Tests eight bytes at once; the mask picks the top bit of each, so byte order does not
    // matter. With n = 13 and a 0xE3 at offset 10, one word passes, the next does not fit, and the
    // byte loop below stops at 10.
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // memcpy rather than a pointer cast, since p may have any alignment.
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < n && Byte(p + i) < 0x80) ++i;
    return i;
}

}  // namespace

// Page indexes.

CharPageIndex::CharPageIndex(const CharPairTable &table) {
    // The first pass only finds which high bytes occur as keys, so that a full 256-entry page is
    // allocated just for those. Keys in 3 different pages give 4 * 256 entries, the shared page
    // included.
    bool used[256] = {};
    int count = 1;  // the shared page of missing entries
    for (int i = 0; i < table.count; ++i) {
        unsigned page = table.pairs[i].key >> 8;
        if (!used[page]) ++count;
        used[page] = true;
    }
    store = new uint16_t[count * 256];
    for (int i = 0; i < count * 256; ++i) store[i] = CharMapMissing;
    uint16_t *next = store + 256;
    for (int page = 0; page < 256; ++page) {
        // Every unused high byte points at the one shared page, so a lookup needs no null test.
        // Used pages follow it in ascending order.
        pages[page] = used[page] ? next : store;
        if (used[page]) next += 256;
    }
    // Writes reach only pages marked used in the first pass, so the shared page keeps nothing but
    // CharMapMissing. If a key occurs twice, the later pair wins.
    for (int i = 0; i < table.count; ++i) {
        const CharPair &p = table.pairs[i];
        const_cast<uint16_t *>(pages[p.key >> 8])[p.key & 0xFF] = p.value;
    }
}

// Builds the index of a table on first request and hands out the same one afterwards. Tables are
// told apart by address, so the argument has to be a long-lived object, not a temporary copy.
const CharPageIndex &CharPageIndex::Of(const CharPairTable &table) {
    // Never freed: a converter may be in use while the process ends.
    static std::mutex lock;
    static auto *made = new std::vector<std::pair<const CharPairTable *, CharPageIndex *>>;
    // Held during the build as well, so two threads asking for the same table cannot both make an
    // index. The vector stores pointers, so references returned earlier stay good when it grows.
    std::lock_guard<std::mutex> hold(lock);
    for (const auto &entry : *made)
        if (entry.first == &table) return *entry.second;
    made->emplace_back(&table, new CharPageIndex(table));
    return *made->back().second;
}

// Single-byte code pages.

int CharSetCvtUTF8toSimple::TableOf(int charset) {
    for (const SimpleSet &s : simpleSets) {
        if (s.charset == charset) return s.table;
    }
    return -1;
}

// The base class is initialized before table, so toId already holds the charset after the fallback
// when TableOf reads it.
CharSetCvtUTF8toSimple::CharSetCvtUTF8toSimple(int charset)
    : CharSetCvt(CharSetApi::Utf8, SimpleCharset(charset)), table(&CharMapSimple[TableOf(toId)]) {}

// in and out move only when a whole character is done, so after a failure in points at the
// character that stopped the loop. PartialChar covers both a cut-off input character and a full
// output buffer.
int CharSetCvtUTF8toSimple::Translate(const char *&in, const char *inEnd, char *&out,
                                      char *outEnd) {
    while (in < inEnd) {
        unsigned b = Byte(in);
        if (b < 0x80) {
            if (out >= outEnd) return Fail(PartialChar);
            atStart = false;
            *out++ = static_cast<char>(b);
            ++in;
            CountChar(b);
            continue;
        }
        uint32_t ch;
        int n;
        if (int kind = NextUtf8(in, inEnd, ch, n)) return Fail(kind);
        // U+FEFF is dropped as a byte order mark only when it is the very first character, and it
        // is not counted. The flag is cleared before the test, so a second U+FEFF is converted
        // like any other character.
        if (atStart) {
            atStart = false;
            if (ch == 0xFEFF) {
                in += n;
                continue;
            }
        }
        uint16_t byte = table->fromUnicode.Find(ch);
        // Tested before the room in the output, so a character without a mapping is reported as
        // Untranslatable even when the buffer is full.
        if (byte == CharMapMissing) return Fail(Untranslatable);
        if (out >= outEnd) return Fail(PartialChar);
        *out++ = static_cast<char>(byte);
        in += n;
        CountChar(ch);
    }
    return NoError;
}

CharStep *CharSetCvtUTF8toSimple::NewStepper(const char *position) const {
    return new CharStepUTF8(position);
}

CharSetCvtSimpletoUTF8::CharSetCvtSimpletoUTF8(int charset)
    : CharSetCvt(SimpleCharset(charset), CharSetApi::Utf8),
      table(&CharMapSimple[CharSetCvtUTF8toSimple::TableOf(fromId)]) {}

int CharSetCvtSimpletoUTF8::Translate(const char *&in, const char *inEnd, char *&out,
                                      char *outEnd) {
    const int first = table->firstByte;
    while (in < inEnd) {
        unsigned b = Byte(in);
        if (b < 0x80) {
            if (out >= outEnd) return Fail(PartialChar);
            *out++ = static_cast<char>(b);
            ++in;
            CountChar(b);
            continue;
        }
        // toUnicode starts at firstByte, not at zero. With a firstByte of 0x80, byte 0xE9 reads
        // slot 0x69; bytes from 0x80 up to firstByte have no slot and count as missing instead of
        // giving a negative index.
        uint32_t ch = static_cast<int>(b) < first ? CharMapMissing : table->toUnicode[b - first];
        if (ch == CharMapMissing) return Fail(Untranslatable);
        if (outEnd - out < Utf8Length(ch)) return Fail(PartialChar);
        out += EncodeUtf8(ch, out);
        ++in;
        CountChar(ch);
    }
    return NoError;
}

// Multibyte decoders.

CharSetCvtMBtoUTF8::CharSetCvtMBtoUTF8(int charset, const CharPairTable *toUnicode)
    : CharSetCvt(charset, CharSetApi::Utf8), map(toUnicode) {}

// Calls the virtual IsLeadByte, so it must run from the constructor of the concrete class: during
// the base constructor the call would not reach the derived override. Bytes below firstLooked
// stand for themselves; the others are looked up and may be missing.
void CharSetCvtMBtoUTF8::InitTables(unsigned firstLooked) {
    for (unsigned b = 0; b < 256; ++b) {
        leads[b] = IsLeadByte(static_cast<unsigned char>(b));
        singles[b] = b < firstLooked ? static_cast<uint16_t>(b) : map->Find(b);
    }
}

// Writes the whole UTF-8 sequence or nothing; on false, out is unchanged and the caller can report
// PartialChar without undoing anything.
bool CharSetCvtMBtoUTF8::Emit(uint32_t ch, char *&out, char *outEnd) {
    if (outEnd - out < Utf8Length(ch)) return false;
    out += EncodeUtf8(ch, out);
    return true;
}

// Shared by the double-byte sets, which differ only in their tables, their lead bytes and
// UserDefined.
int CharSetCvtDBCStoUTF8::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    while (in < inEnd) {
        unsigned b = Byte(in);
        uint32_t ch;
        int n = 1;
        if (!leads[b]) {
            ch = singles[b];
            // Only results below 0x80 take this short way. A single byte that maps higher, or to
            // nothing, goes on to the common checks after the branch.
            if (ch < 0x80) {
                if (out >= outEnd) return Fail(PartialChar);
                *out++ = static_cast<char>(ch);
                ++in;
                CountChar(ch);
                continue;
            }
        } else {
            // A lead byte at the end of the input is left unread, so the caller can offer it again
            // together with its trail byte.
            if (inEnd - in < 2) return Fail(PartialChar);
            unsigned t = Byte(in + 1);
            ch = map->Find(b << 8 | t);
            // The computed area is asked only when the table has no entry, so table entries take
            // precedence.
            if (ch == CharMapMissing) ch = UserDefined(b, t);
            n = 2;
        }
        if (ch == CharMapMissing) return Fail(Untranslatable);
        if (!Emit(ch, out, outEnd)) return Fail(PartialChar);
        in += n;
        CountChar(ch);
    }
    return NoError;
}

// The default for sets without a computed user-defined area: a pair missing from the table stays
// untranslatable.
uint32_t CharSetCvtDBCStoUTF8::UserDefined(unsigned, unsigned) const {
    return CharMapMissing;
}

CharSetCvtShiftJistoUTF8::CharSetCvtShiftJistoUTF8()
    : CharSetCvtDBCStoUTF8(CharSetApi::ShiftJis, &CharMapShiftJisToUnicode) {
    InitTables(0x21);
}

bool CharSetCvtShiftJistoUTF8::IsLeadByte(unsigned char b) const {
    // The lead bytes of Windows code page 932; 0x80, 0xA0 and 0xFD-0xFF are
    // characters of their own there.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

uint32_t CharSetCvtShiftJistoUTF8::UserDefined(unsigned lead, unsigned trail) const {
    if (lead < 0xF0 || lead > 0xF9 || trail < 0x40 || trail > 0xFC || trail == 0x7F)
        return CharMapMissing;
    // 188 characters per lead, less one for trails past the excluded 0x7F. For F1 80: 0xE000 + 188
    // + 64 - 1 = U+E0FB. Encode does the reverse, so the two formulas must change together.
    return userFirst + (lead - 0xF0) * 188 + (trail - 0x40) - (trail > 0x7F ? 1 : 0);
}

CharStep *CharSetCvtShiftJistoUTF8::NewStepper(const char *position) const {
    return new CharStepShiftJis(position);
}

CharSetCvtEUCJPtoUTF8::CharSetCvtEUCJPtoUTF8()
    : CharSetCvtMBtoUTF8(CharSetApi::EucJp, &CharMapEucJpToUnicode) {
    InitTables(0x21);
}

bool CharSetCvtEUCJPtoUTF8::IsLeadByte(unsigned char b) const {
    return b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE);
}

int CharSetCvtEUCJPtoUTF8::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    // The range of row bytes, which the trail bytes share. A byte outside it leaves ch missing,
    // and the character fails as Untranslatable below.
    auto row = [](unsigned b) { return b >= 0xA1 && b <= 0xFE; };
    while (in < inEnd) {
        unsigned b = Byte(in);
        uint32_t ch = CharMapMissing;
        int n = 1;
        if (!leads[b]) {
            ch = singles[b];
            if (ch < 0x80) {
                if (out >= outEnd) return Fail(PartialChar);
                *out++ = static_cast<char>(ch);
                ++in;
                CountChar(ch);
                continue;
            }
        } else if (b == 0x8F) {
            // JIS X 0212: three bytes.
            if (inEnd - in >= 2 && !row(Byte(in + 1))) return Fail(Untranslatable);
            // Comes after the test of the second byte, so 0x8F followed by an ASCII byte fails at
            // once instead of asking for a third byte that could not help.
            if (inEnd - in < 3) return Fail(PartialChar);
            unsigned l = Byte(in + 1), t = Byte(in + 2);
            n = 3;
            if (row(t)) {
                // Taking off 0x8080 keeps three-byte characters apart from the two-byte ones,
                // whose keys start at 0xA1A1, within the same table: 8F B0 A1 is looked up as
                // 0x3021.
                ch = map->Find((l << 8 | t) - 0x8080);
                // The second half of the user-defined area: 8F F5 A1 gives 0xE000 + 940 = U+E3AC.
                if (ch == CharMapMissing && l >= 0xF5)
                    ch = userFirst + eucUserRows + (l - 0xF5) * 94 + (t - 0xA1);
            }
        } else {
            if (inEnd - in < 2) return Fail(PartialChar);
            unsigned t = Byte(in + 1);
            n = 2;
            if (b == 0x8E) {
                // Katakana are keyed by the second byte alone. Keys below 0x80 belong to
                // single-byte characters, so without this test 8E 41 could be taken for the
                // character of byte 0x41.
                if (t >= 0x80) ch = map->Find(t);  // half-width katakana
            } else if (row(t)) {
                ch = map->Find(b << 8 | t);
                if (ch == CharMapMissing && b >= 0xF5)
                    ch = userFirst + (b - 0xF5) * 94 + (t - 0xA1);
            }
        }
        if (ch == CharMapMissing) return Fail(Untranslatable);
        if (!Emit(ch, out, outEnd)) return Fail(PartialChar);
        in += n;
        CountChar(ch);
    }
    return NoError;
}

CharStep *CharSetCvtEUCJPtoUTF8::NewStepper(const char *position) const {
    return new CharStepEUCJP(position);
}

CharSetCvtCp949toUTF8::CharSetCvtCp949toUTF8()
    : CharSetCvtDBCStoUTF8(CharSetApi::Cp949, &CharMapCp949ToUnicode) {
    InitTables(0x80);
}

bool CharSetCvtCp949toUTF8::IsLeadByte(unsigned char b) const {
    // The bytes left out here, such as 0xC9 and 0xFE, are looked up as single characters through
    // singles and do not consume the byte after them.
    return b >= 0x81 && b <= 0xFD && b != 0xC9;
}

CharStep *CharSetCvtCp949toUTF8::NewStepper(const char *position) const {
    return new CharStepCP949(position);
}

CharSetCvtCp936toUTF8::CharSetCvtCp936toUTF8()
    : CharSetCvtDBCStoUTF8(CharSetApi::Cp936, &CharMapCp936ToUnicode) {
    InitTables(0x80);
}

bool CharSetCvtCp936toUTF8::IsLeadByte(unsigned char b) const {
    return b >= 0x81 && b <= 0xFE;
}

CharStep *CharSetCvtCp936toUTF8::NewStepper(const char *position) const {
    return new CharStepCN(position);
}

CharSetCvtCp950toUTF8::CharSetCvtCp950toUTF8()
    : CharSetCvtDBCStoUTF8(CharSetApi::Cp950, &CharMapCp950ToUnicode) {
    InitTables(0x80);
}

bool CharSetCvtCp950toUTF8::IsLeadByte(unsigned char b) const {
    // Bytes in the gaps, 0xC7 and 0xC8 among them, are treated as single bytes, so they are
    // translatable only if the table has a one-byte key for them.
    return (b >= 0xA1 && b <= 0xC6) || (b >= 0xC9 && b <= 0xF9);
}

CharStep *CharSetCvtCp950toUTF8::NewStepper(const char *position) const {
    return new CharStepCN(position);
}

// Multibyte encoders.

CharSetCvtUTF8toMB::CharSetCvtUTF8toMB(int charset, const CharPairTable *fromUnicode,
                                       uint32_t firstLooked)
    : CharSetCvt(CharSetApi::Utf8, charset),
      map(fromUnicode),
      index(&CharPageIndex::Of(*fromUnicode)),
      firstLooked(firstLooked),
      asciiSame(true) {
    // ascii holds the one-byte result for each ASCII character, or -1 when there is none below
    // 0x80. A single difference clears asciiSame and with it the copying of whole runs in
    // Translate.
    for (uint32_t c = 0; c < 128; ++c) {
        uint16_t key = c < firstLooked ? static_cast<uint16_t>(c) : map->Find(c);
        ascii[c] = key < 0x80 ? static_cast<int16_t>(key) : -1;
        if (ascii[c] != static_cast<int16_t>(c)) asciiSame = false;
    }
}

// Returns the number of bytes written, at most 3, or 0 when the set lacks the character. The size
// of the key decides the form, so the order of the tests below matters.
int CharSetCvtUTF8toMB::Encode(uint32_t ch, unsigned char *bytes) const {
    if (ch >= userFirst && ch <= userLast) {
        uint32_t i = ch - userFirst;
        // Sets other than Shift-JIS and EUC-JP fall through to the index even for this range.
        if (toId == CharSetApi::ShiftJis) {
            // For U+E0FB, i is 251: the lead is 0xF0 + 1, and the trail 63 + 0x40 = 0x7F moves up
            // to 0x80, because 0x7F is never a trail byte.
            uint32_t trail = i % 188 + 0x40;
            bytes[0] = static_cast<unsigned char>(0xF0 + i / 188);
            bytes[1] = static_cast<unsigned char>(trail >= 0x7F ? trail + 1 : trail);
            return 2;
        }
        if (toId == CharSetApi::EucJp) {
            int n = 0;
            // U+E3AC has i = 940: it gets the 0x8F prefix, i drops to 0, and the bytes are 8F F5
            // A1.
            if (i >= eucUserRows) {
                bytes[n++] = 0x8F;
                i -= eucUserRows;
            }
            bytes[n++] = static_cast<unsigned char>(0xF5 + i / 94);
            bytes[n++] = static_cast<unsigned char>(0xA1 + i % 94);
            return n;
        }
    }
    uint16_t key = index->Find(ch);
    if (key == CharMapMissing) return 0;
    if (key < 0x80) {
        bytes[0] = static_cast<unsigned char>(key);
        return 1;
    }
    // Has to precede the general one-byte case, which would send the katakana byte without its
    // 0x8E prefix.
    if (toId == CharSetApi::EucJp && key < 0x100) {  // half-width katakana
        bytes[0] = 0x8E;
        bytes[1] = static_cast<unsigned char>(key);
        return 2;
    }
    if (key < 0x100) {
        bytes[0] = static_cast<unsigned char>(key);
        return 1;
    }
    // Undoes the subtraction made by the EUC-JP decoder: key 0x3021 becomes 0xB0A1 and goes out as
    // 8F B0 A1.
    if (toId == CharSetApi::EucJp && key < 0x8080) {  // JIS X 0212
        key = static_cast<uint16_t>(key + 0x8080);
        bytes[0] = 0x8F;
        bytes[1] = static_cast<unsigned char>(key >> 8);
        bytes[2] = static_cast<unsigned char>(key);
        return 3;
    }
    bytes[0] = static_cast<unsigned char>(key >> 8);
    bytes[1] = static_cast<unsigned char>(key);
    return 2;
}

int CharSetCvtUTF8toMB::Translate(const char *&in, const char *inEnd, char *&out, char *outEnd) {
    while (in < inEnd) {
        unsigned b = Byte(in);
        if (b < 0x80 && asciiSame) {
            // A run of ASCII, copied whole; lines and columns counted per run.
            size_t room = static_cast<size_t>(outEnd - out);
            size_t left = static_cast<size_t>(inEnd - in);
            size_t n = AsciiRun(in, left < room ? left : room);
            // The first byte is known to be ASCII and input remains, so an empty run can only mean
            // that the output is full.
            if (n == 0) return Fail(PartialChar);
            std::memcpy(out, in, n);
            // Stands in for CountChar over the whole run. For "ab\ncd" the line feed is at offset
            // 2, so line grows by one and column becomes 5 - 2 - 1 = 2; without a line feed,
            // column grows by the length of the run.
            const char *lastLine = nullptr;
            for (const char *p = in; (p = static_cast<const char *>(
                                          std::memchr(p, '\n', static_cast<size_t>(in + n - p))));
                 ++p) {
                ++line;
                lastLine = p;
            }
            if (lastLine)
                column = static_cast<int>(in + n - lastLine - 1);
            else
                column += static_cast<int>(n);
            atStart = false;
            in += n;
            out += n;
            continue;
        }
        // Used when the set differs from ASCII somewhere but this character still has a one-byte
        // form. With -1 the character goes through the general path and Encode instead.
        if (b < 0x80 && ascii[b] >= 0) {
            if (out >= outEnd) return Fail(PartialChar);
            atStart = false;
            *out++ = static_cast<char>(ascii[b]);
            ++in;
            CountChar(b);
            continue;
        }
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
        if (ch >= 0x80 && (ch < userFirst || ch > userLast)) {
            // The common case: a double-byte character outside the
            // user-defined area (every set's two-byte keys are above 0x8080).
            uint16_t key = index->Find(ch);
            // The lower bound sends one-byte keys and the three-byte EUC-JP keys on to Encode,
            // which knows their prefixes.
            if (key >= 0x8080 && key != CharMapMissing) {
                if (outEnd - out < 2) return Fail(PartialChar);
                out[0] = static_cast<char>(key >> 8);
                out[1] = static_cast<char>(key);
                out += 2;
                in += n;
                ++column;  // not a line feed
                continue;
            }
        }
        unsigned char bytes[4];
        int m;
        if (ch < firstLooked) {
            bytes[0] = static_cast<unsigned char>(ch);
            m = 1;
        } else {
            m = Encode(ch, bytes);
            if (m == 0) return Fail(Untranslatable);
        }
        // Checked for all m bytes before the first is written, so the output never ends in the
        // middle of a character.
        if (outEnd - out < m) return Fail(PartialChar);
        for (int i = 0; i < m; ++i) *out++ = static_cast<char>(bytes[i]);
        in += n;
        CountChar(ch);
    }
    return NoError;
}

// Steps through the input side, hence UTF-8 whatever the target set is.
CharStep *CharSetCvtUTF8toMB::NewStepper(const char *position) const {
    return new CharStepUTF8(position);
}

// 0x21 matches the value the decoder passes to InitTables: control characters and the space stand
// for themselves, while printable ASCII goes through the table, which thus decides whether runs
// can be copied whole.
CharSetCvtUTF8toShiftJis::CharSetCvtUTF8toShiftJis()
    : CharSetCvtUTF8toMB(CharSetApi::ShiftJis, &CharMapUnicodeToShiftJis, 0x21) {}

CharSetCvtUTF8toEUCJP::CharSetCvtUTF8toEUCJP()
    : CharSetCvtUTF8toMB(CharSetApi::EucJp, &CharMapUnicodeToEucJp, 0x21) {}

// With 0x80 no ASCII character is looked up, so asciiSame is true and ASCII runs are copied whole.
// The same holds for the two sets below.
CharSetCvtUTF8toCp949::CharSetCvtUTF8toCp949()
    : CharSetCvtUTF8toMB(CharSetApi::Cp949, &CharMapUnicodeToCp949, 0x80) {}

CharSetCvtUTF8toCp936::CharSetCvtUTF8toCp936()
    : CharSetCvtUTF8toMB(CharSetApi::Cp936, &CharMapUnicodeToCp936, 0x80) {}

CharSetCvtUTF8toCp950::CharSetCvtUTF8toCp950()
    : CharSetCvtUTF8toMB(CharSetApi::Cp950, &CharMapUnicodeToCp950, 0x80) {}
