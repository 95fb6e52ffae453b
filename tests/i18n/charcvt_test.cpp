/*
 * Checks the converters between UTF-8 and the other character sets, byte for byte. Inputs and
 * expected results are mostly written in hexadecimal, turned into bytes and back by small helpers,
 * and a large table runs one conversion per row. The tests after it cover what a single conversion
 * does not show: stopping and resuming, growing buffers, line and column counts, byte order marks,
 * lossy conversion, and which class serves which pair. A converter carries state from call to call
 * (start of text, byte order, error kind, counts), so most checks make a new one, and Restart must
 * be called before text whose leading mark matters.
 */
#include "i18n/charcvt.h"

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "i18n/charset.h"

namespace {

using Cvt = std::unique_ptr<CharSetCvt>;

// Takes two digits at a time and skips blanks before a pair: "C3A9" gives the two bytes C3 and A9.
// A single digit left at the end is dropped, and anything but hexadecimal digits makes stoi throw.
std::string Bytes(const char *hex) {
    std::string s;
    for (const char *p = hex; p[0] && p[1]; p += 2) {
        while (*p == ' ') ++p;
        // The two-character string keeps stoi from reading on into the following digits.
        s += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    }
    return s;
}

// Takes a length because converted text may hold zero bytes, as UTF-16 does.
std::string Hex(const char *bytes, int n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (int i = 0; i < n; ++i) {
        // A plain char may be negative, which would index outside the digits. As unsigned, E9
        // gives digits[14] and digits[9], "E9".
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

std::string Hex(const std::string &s) {
    return Hex(s.data(), static_cast<int>(s.size()));
}

// The caller owns the converter. The result is null for a pair that cannot be converted, so a test
// that is not sure of its pair checks before using it.
Cvt Make(int from, int to) {
    return Cvt(CharSetCvt::MakeConverter(from, to));
}

// typeid of a reference to a polymorphic object names its actual class, not CharSetCvt. The name
// is returned as a string so that a mismatch can be printed.
std::string KindOf(const CharSetCvt &cvt) {
    return typeid(cvt).name();
}

// What TranslateBuffer gives, in hexadecimal, or "null:<error kind>".
std::string Convert(CharSetCvt &cvt, const std::string &in) {
    int n = -1;
    const char *out = cvt.TranslateBuffer(in.data(), static_cast<int>(in.size()), n);
    // Null means failure only; empty input still gives a buffer. The kind tells an untranslatable
    // character (1) from one that was cut off (2).
    if (!out) return "null:" + std::to_string(cvt.ErrorKind());
    // Two zero bytes follow the text and are not counted in n, so even UTF-16 output ends in a
    // whole zero unit.
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(out[n + 1], 0);
    return Hex(out, n);
}

// One row of the table: bytes in, expected bytes or error out. With restart unset, a leading mark
// is an ordinary character.
struct Case {
    int from;
    int to;
    bool restart;  // start of text
    const char *in;
    const char *out;  // hexadecimal, or "null:1" (untranslatable), "null:2" (partial)
};

// Lets the test framework print a row readably when it fails, by set names and input instead of
// raw memory.
std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << CharSetApi::NameOfId(c.from) << " -> " << CharSetApi::NameOfId(c.to) << " " << c.in
              << (c.restart ? " (start of text)" : "");
}

using C = CharSetApi;

// The user-defined rows follow from counting. Shift-JIS has 188 characters to a lead byte, as
// trail 7F is skipped: F040 is U+E000, F07E U+E03E and F080 U+E03F. Ten lead bytes make 1880
// characters, so F9FC is U+E757 and U+E758 has no place. EUC-JP has 94 to a row: F5A1 is U+E000,
// ten rows end with FEFE at U+E3AB, and the same rows behind 8F go on from U+E3AC to U+E757.
const Case cases[] = {
    // ISO 8859-1 and the single-byte code pages.
    {C::Utf8, C::Iso8859_1, false, "C3A9", "E9"},
    {C::Iso8859_1, C::Utf8, false, "E9", "C3A9"},
    {C::Iso8859_1, C::Utf8, false, "80BFC0FF", "C280C2BFC380C3BF"},
    {C::Utf8, C::Iso8859_1, false, "E282AC", "null:1"},
    {C::Utf8, C::WinAnsi, false, "E282AC", "80"},
    {C::WinAnsi, C::Utf8, false, "80", "E282AC"},
    {C::WinAnsi, C::Utf8, false, "4181", "null:1"},
    {C::Iso8859_15, C::Utf8, false, "A4", "E282AC"},
    {C::Iso8859_15, C::Utf8, false, "85", "null:1"},  // C1 controls are not in the table
    {C::Utf8, C::Iso8859_15, false, "C285", "null:1"},
    {C::Koi8R, C::Utf8, false, "C1", "D0B0"},
    {C::Utf8, C::Cp858, false, "E282AC", "D5"},
    {C::Utf8, C::WinOem, false, "E29591", "BA"},
    // Malformed UTF-8 is untranslatable; UTF-8 cut off at the end is partial.
    {C::Utf8, C::Iso8859_1, false, "41C3", "null:2"},
    {C::Utf8, C::Iso8859_1, false, "E282", "null:2"},
    {C::Utf8, C::Iso8859_1, false, "C341", "null:1"},
    {C::Utf8, C::Iso8859_1, false, "C080", "null:1"},  // overlong
    {C::Utf8, C::WinAnsi, false, "EDA080", "null:1"},  // surrogate
    {C::Utf8, C::Utf16Le, false, "EDA080", "null:1"},
    {C::Utf8, C::Utf16Le, false, "F4908080", "null:1"},    // above U+10FFFF
    {C::Utf8, C::Utf16Le, false, "80", "null:1"},          // stray continuation byte
    {C::Utf8, C::Utf16Le, false, "F880808080", "null:1"},  // five-byte form
    {C::Utf8, C::Utf16Le, false, "E0A0", "null:2"},
    {C::Utf8, C::Utf16Le, false, "E080", "null:1"},  // overlong even when cut off
    // UTF-16: byte order, marks at start of text, surrogates.
    {C::Utf16, C::Utf8, true, "FEFF0041", "41"},  // reversed mark flips to big-endian
    {C::Utf16, C::Utf8, true, "FFFE4100", "41"},
    {C::Utf16, C::Utf8, false, "FFFE4100", "EFBBBF41"},  // not at start: kept
    {C::Utf16Be, C::Utf8, false, "0041D83DDE00", "41F09F9880"},
    {C::Utf16Le, C::Utf8, false, "00D84100", "null:1"},  // lone high surrogate
    {C::Utf16Le, C::Utf8, false, "00DC", "null:1"},      // lone low surrogate
    {C::Utf16Le, C::Utf8, false, "D0FD", "null:1"},      // U+FDD0
    {C::Utf16Le, C::Utf8, false, "410042", "null:2"},
    {C::Utf16Le, C::Utf8, false, "3DD8", "null:2"},
    {C::Utf8, C::Utf16LeBom, true, "41", "FFFE4100"},
    {C::Utf8, C::Utf16LeBom, false, "41", "4100"},
    {C::Utf8, C::Utf16BeBom, true, "EFBBBF41", "FEFF0041"},  // no second mark
    {C::Utf8, C::Utf16Be, true, "EFBBBF41", "0041"},
    {C::Utf8, C::Utf16NoBom, true, "41", "4100"},
    {C::Utf8, C::Utf16, true, "F09F9880", "FFFE3DD800DE"},
    // UTF-32.
    {C::Utf8, C::Utf32BeBom, true, "41", "0000FEFF00000041"},
    {C::Utf8, C::Utf32Le, false, "F09F9880", "00F60100"},
    {C::Utf32, C::Utf8, true, "0000FEFF00000041", "41"},
    {C::Utf32Le, C::Utf8, false, "00001100", "null:1"},
    {C::Utf32Le, C::Utf8, false, "00D80000", "null:1"},
    {C::Utf32Be, C::Utf8, false, "0001F600000041", "null:2"},
    // UTF-8 to UTF-8: marks, validation.
    {C::Utf8, C::Utf8, true, "EFBBBF41", "41"},
    {C::Utf8, C::Utf8, false, "EFBBBF41", "EFBBBF41"},
    {C::Utf8, C::Utf8, false, "C080", "C080"},  // "utf8" does not validate
    {C::Utf8, C::Utf8Bom, true, "41", "EFBBBF41"},
    {C::Utf8, C::Utf8Bom, true, "EFBBBF41", "EFBBBF41"},
    {C::Utf8, C::Utf8Bom, false, "41", "41"},
    {C::Utf8Bom, C::Utf8, true, "EFBBBFC3A9", "C3A9"},
    {C::Utf8Bom, C::Utf8, false, "C080", "null:1"},
    {C::Utf8Bom, C::Utf8, false, "41EDA080", "null:1"},
    {C::Utf8Bom, C::Utf8, false, "F4908080", "null:1"},
    {C::Utf8Bom, C::Utf8, false, "E08080", "null:1"},
    {C::Utf8Bom, C::Utf8, false, "41C3", "null:2"},
    {C::Utf8Bom, C::Utf8, false, "F09F9880", "F09F9880"},
    {C::Utf8Unchecked, C::Utf8, false, "C080", "C080"},
    {C::Utf8, C::Utf8Unchecked, true, "EFBBBF41", "EFBBBF41"},
    {C::Utf8UncheckedBom, C::Utf8, true, "EFBBBFC080", "C080"},
    {C::Utf8, C::Utf8UncheckedBom, true, "41", "EFBBBF41"},
    // Shift-JIS, with its user-defined area.
    {C::ShiftJis, C::Utf8, false, "82A05C41", "E381825C41"},
    {C::ShiftJis, C::Utf8, false, "B1", "EFBDB1"},
    {C::ShiftJis, C::Utf8, false, "F040", "EE8080"},
    {C::ShiftJis, C::Utf8, false, "F07E", "EE80BE"},
    {C::ShiftJis, C::Utf8, false, "F080", "EE80BF"},
    {C::ShiftJis, C::Utf8, false, "F9FC", "EE9D97"},
    {C::ShiftJis, C::Utf8, false, "F07F", "null:1"},
    {C::ShiftJis, C::Utf8, false, "4181", "null:2"},
    {C::ShiftJis, C::Utf8, false, "8120", "null:1"},
    {C::ShiftJis, C::Utf8, false, "80A0FD", "C280EFA3B0EFA3B1"},
    {C::Utf8, C::ShiftJis, false, "EE8080", "F040"},
    {C::Utf8, C::ShiftJis, false, "EE80BF", "F080"},
    {C::Utf8, C::ShiftJis, false, "EE9D97", "F9FC"},
    {C::Utf8, C::ShiftJis, false, "EE9D98", "null:1"},
    {C::Utf8, C::ShiftJis, false, "E285B0", "FA40"},  // IBM extension, not the NEC copy
    {C::Utf8, C::ShiftJis, false, "E38182EFBDB1", "82A0B1"},
    // EUC-JP, with its user-defined rows.
    {C::EucJp, C::Utf8, false, "A4A28EB1", "E38182EFBDB1"},
    {C::EucJp, C::Utf8, false, "F5A1", "EE8080"},
    {C::EucJp, C::Utf8, false, "FEFE", "EE8EAB"},
    {C::EucJp, C::Utf8, false, "8FF5A1", "EE8EAC"},
    {C::EucJp, C::Utf8, false, "8FFEFE", "EE9D97"},
    {C::EucJp, C::Utf8, false, "8FB0A1", "E4B882"},
    {C::EucJp, C::Utf8, false, "8FA1", "null:2"},
    {C::EucJp, C::Utf8, false, "8F41", "null:1"},
    {C::EucJp, C::Utf8, false, "A441", "null:1"},
    {C::Utf8, C::EucJp, false, "EE8080", "F5A1"},
    {C::Utf8, C::EucJp, false, "EE8EAB", "FEFE"},
    {C::Utf8, C::EucJp, false, "EE8EAC", "8FF5A1"},
    {C::Utf8, C::EucJp, false, "EE9D97", "8FFEFE"},
    {C::Utf8, C::EucJp, false, "E4B882EFBDB1", "8FB0A18EB1"},
    // The double-byte code pages.
    {C::Cp936, C::Utf8, false, "80B0A1", "E282ACE5958A"},
    {C::Utf8, C::Cp936, false, "E282AC", "80"},
    {C::Cp949, C::Utf8, false, "B0A1", "EAB080"},
    {C::Cp949, C::Utf8, false, "C9A1", "null:1"},
    {C::Cp950, C::Utf8, false, "A4405C", "E4B8805C"},
    {C::Cp950, C::Utf8, false, "C6A1", "null:1"},
    {C::Utf8, C::Cp950, false, "E8A8B1", "B35C"},
    {C::Utf8, C::Cp949, false, "F09F9880", "null:1"},
    // A mark at the start of text is dropped by every encoder.
    {C::Utf8, C::ShiftJis, true, "EFBBBF41", "41"},
    {C::Utf8, C::WinAnsi, true, "EFBBBF41", "41"},
    {C::Utf8, C::WinAnsi, false, "EFBBBF", "null:1"},
};

// Holds no state of its own: each row gets a new converter in the test body.
class Conversion : public ::testing::TestWithParam<Case> {};

// A null converter ends the test before it is used. Restart is called only for rows that say so,
// because a new converter does not count as being at the start of text.
TEST_P(Conversion, GivesTheExpectedBytes) {
    const Case &c = GetParam();
    Cvt cvt = Make(c.from, c.to);
    ASSERT_TRUE(cvt);
    if (c.restart) cvt->Restart();
    EXPECT_EQ(Convert(*cvt, Bytes(c.in)), c.out);
}

// Makes a separate test of each row, numbered by its position, so one failing row does not hide
// the others.
INSTANTIATE_TEST_SUITE_P(Table, Conversion, ::testing::ValuesIn(cases));

// Translate moves both pointers past what it has converted. In 41 42 E2 82 AC 43 the euro sign has
// no place in ISO 8859-1, so the input pointer stops at offset 2, on E2, with two bytes written,
// and the caller can decide how to go on.
TEST(CharSetCvt, TranslateStopsAtTheStartOfTheBadCharacter) {
    Cvt cvt = Make(C::Utf8, C::Iso8859_1);
    std::string in = Bytes("4142E282AC43");
    char out[16];
    const char *ip = in.data();
    char *op = out;
    EXPECT_EQ(cvt->Translate(ip, in.data() + in.size(), op, out + sizeof(out)),
              CharSetCvt::Untranslatable);
    EXPECT_EQ(ip - in.data(), 2);
    EXPECT_EQ(op - out, 2);
    EXPECT_EQ(cvt->ErrorKind(), CharSetCvt::Untranslatable);
    // The kind stays until cleared.
    const char *rest = in.data() + 5;
    // Resumes behind the three bytes of the euro sign, at offset 5. The call succeeds and returns
    // 0, yet ErrorKind still reports the earlier failure: the return value speaks for this call,
    // the kind for all calls since it was cleared.
    EXPECT_EQ(cvt->Translate(rest, in.data() + in.size(), op, out + sizeof(out)), 0);
    EXPECT_EQ(cvt->ErrorKind(), CharSetCvt::Untranslatable);
    cvt->ClearErrorKind();
    EXPECT_EQ(cvt->ErrorKind(), 0);
}

// A full output buffer is reported with the same kind as input that is cut off. It is no failure:
// the caller empties the buffer and calls again with the pointer where it was left.
TEST(CharSetCvt, FullOutputIsPartialAndResumes) {
    Cvt cvt = Make(C::Utf8, C::Utf16Le);
    cvt->Restart();
    std::string in = Bytes("41F09F9880");
    std::string all;
    const char *ip = in.data();
    const char *end = in.data() + in.size();
    // Three bytes of room at a time: the surrogate pair needs four.
    char out[8];
    // Bounds the loop, so a converter that never gets on fails the comparison below instead of
    // hanging the test.
    int calls = 0;
    while (ip < end && calls++ < 10) {
        char *op = out;
        // The count has already gone up here, so 2 is the second pass. The first pass, with room
        // for four bytes, writes 4100 and has two left, too few for the pair; the second has
        // three, still too few; the third writes 3DD800DE.
        int room = calls == 2 ? 3 : 4;
        int kind = cvt->Translate(ip, end, op, out + room);
        all.append(out, op - out);
        if (kind) {
            EXPECT_EQ(kind, CharSetCvt::PartialChar);
        }
    }
    EXPECT_EQ(Hex(all), "41003DD800DE");
}

// 5000 letters and one E9 make 5002 bytes of UTF-8, as E9 takes two there, and 5001 characters of
// four bytes each in UTF-32, 20004 bytes.
TEST(CharSetCvt, BufferGrowsForExpandingText) {
    // Each byte becomes four: the buffer must double twice.
    std::string in(5000, 'x');
    in += "\xE9";
    Cvt cvt = Make(C::Iso8859_1, C::Utf8);
    // Two steps are needed because a converter has UTF-8 on one side. The first result stays in
    // the first converter's buffer, so the second can read it while filling its own.
    Cvt wide(CharSetCvt::MakeConverter(C::Utf8, C::Utf32Le));
    int n1 = 0;
    const char *utf8 = cvt->TranslateBuffer(in.data(), static_cast<int>(in.size()), n1);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(n1, 5002);
    int n2 = 0;
    const char *out = wide->TranslateBuffer(utf8, n1, n2);
    ASSERT_TRUE(out);
    ASSERT_EQ(n2, 5001 * 4);
    // The last character starts at byte 20000. Finding it whole there shows that nothing was lost
    // or shifted while the buffer grew.
    EXPECT_EQ(Hex(out + 5000 * 4, 4), "E9000000");
    EXPECT_EQ(out[n2], 0);
    EXPECT_EQ(out[n2 + 1], 0);

    // The same into a block of the caller's own.
    int n3 = 0;
    // The block belongs to the caller and is freed with delete[]. The earlier buffer is read again
    // below, so this call must leave it unchanged.
    char *fresh = wide->TranslateToNew(utf8, n1, n3);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(n3, n2);
    // The two extra bytes take in the closing zeros, which a new block must have as well.
    EXPECT_EQ(std::memcmp(fresh, out, n2 + 2), 0);
    delete[] fresh;
}

// Empty text is a success: the result is not null, holds just the closing zero and has length 0.
// Starting n at -1 shows that it is really set.
TEST(CharSetCvt, EmptyInputGivesEmptyText) {
    Cvt cvt = Make(C::Utf8, C::ShiftJis);
    int n = -1;
    const char *out = cvt->TranslateBuffer("", 0, n);
    ASSERT_TRUE(out);
    EXPECT_EQ(n, 0);
    char *fresh = cvt->TranslateToNew("", 0, n);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh[0], 0);
    delete[] fresh;
}

// On failure there is no block to free. The second call fails for another reason, and its kind
// replaces the first one even though nothing was cleared in between.
TEST(CharSetCvt, TranslateToNewFailsCleanly) {
    Cvt cvt = Make(C::Utf8, C::Iso8859_1);
    int n = 0;
    EXPECT_EQ(cvt->TranslateToNew("a\xE2\x82\xAC", 4, n), nullptr);
    EXPECT_EQ(cvt->ErrorKind(), CharSetCvt::Untranslatable);
    EXPECT_EQ(cvt->TranslateToNew("a\xC3", 2, n), nullptr);
    EXPECT_EQ(cvt->ErrorKind(), CharSetCvt::PartialChar);
}

// Like Case, but without error results: a lossy conversion always yields text.
struct LossyCase {
    int from;
    int to;
    const char *in;
    const char *out;
};

// How much one "?" stands for depends on where the character breaks. E2 followed by 41 loses only
// E2, while the three bytes EDA080 go together. In Shift-JIS 81204181 the first 81 becomes "?", 20
// and 41 are kept, and the last 81, cut off, becomes another "?". The replacement is written in
// the output set: 3F00 in UTF-16 little-endian, 0000003F in UTF-32 big-endian.
const LossyCase lossyCases[] = {
    {C::Utf8, C::Iso8859_1, "61E282AC62", "613F62"},      // a€b -> a?b
    {C::Utf8, C::Iso8859_1, "61E24162", "613F4162"},      // broken lead: the A survives
    {C::Utf8, C::Iso8859_1, "61C3", "613F"},              // cut off at the end
    {C::Utf8, C::Iso8859_1, "EDA080EDB08041", "3F3F41"},  // one ? per broken character
    {C::Utf8, C::Utf16Le, "61FF62", "61003F006200"},      // ? in the output set
    {C::Utf8, C::Utf32Be, "FF", "0000003F"},
    {C::Utf16Le, C::Utf8, "410000D84200", "413F42"},  // one unit skipped
    {C::Utf16Le, C::Utf8, "4100420043", "41423F"},
    {C::ShiftJis, C::Utf8, "81204181", "3F20413F"},  // bad trail stays a character
    {C::WinAnsi, C::Utf8, "818D41", "3F3F41"},
    {C::Utf8, C::WinAnsi, "E4B880", "3F"},
};

// Every row expects text and never null, even where the input has nothing that can be converted.
TEST(CharSetCvt, TranslateLossyReplacesWhatCannotBeConverted) {
    for (const LossyCase &c : lossyCases) {
        SCOPED_TRACE(std::string(CharSetApi::NameOfId(c.from)) + " -> " +
                     CharSetApi::NameOfId(c.to) + " " + c.in);
        Cvt cvt = Make(c.from, c.to);
        std::string in = Bytes(c.in);
        int n = -1;
        const char *out = cvt->TranslateLossy(in.data(), static_cast<int>(in.size()), n);
        ASSERT_TRUE(out);
        EXPECT_EQ(Hex(out, n), c.out);
        EXPECT_EQ(out[n], 0);
    }
}

TEST(CharSetCvt, LossyOfManyBadCharactersGrowsTheBuffer) {
    // Every untranslatable byte becomes a two-byte "?" in UTF-16.
    std::string in(3000, '\xFF');
    Cvt cvt = Make(C::Utf8, C::Utf16Be);
    int n = 0;
    const char *out = cvt->TranslateLossy(in.data(), static_cast<int>(in.size()), n);
    ASSERT_TRUE(out);
    // Stops the test on a wrong length, since the next check reads at a fixed offset near the end.
    ASSERT_EQ(n, 6000);
    EXPECT_EQ(Hex(out + 5998, 2), "003F");
}

TEST(CharSetCvt, CountsLinesAndColumns) {
    Cvt cvt = Make(C::Iso8859_1, C::Utf8);
    std::string in = "ab\ncd\n\xE9x";
    int n = 0;
    ASSERT_TRUE(cvt->TranslateBuffer(in.data(), static_cast<int>(in.size()), n));
    EXPECT_EQ(cvt->Line(), 3);
    EXPECT_EQ(cvt->Column(), 2);

    // A failure leaves the counts where it stopped; they keep running across
    // calls.
    Cvt enc = Make(C::Utf8, C::WinAnsi);
    std::string bad = "one\ntwo\nth\xE4\xB8\x80";
    // The character that fails is not counted: "th" leaves column 2.
    EXPECT_EQ(enc->TranslateBuffer(bad.data(), static_cast<int>(bad.size()), n), nullptr);
    EXPECT_EQ(enc->Line(), 3);
    EXPECT_EQ(enc->Column(), 2);
    EXPECT_TRUE(enc->TranslateBuffer("\n", 1, n));
    EXPECT_EQ(enc->Line(), 4);
    EXPECT_EQ(enc->Column(), 0);
}

// The multibyte encoders copy runs of ASCII whole: output cut anywhere (two
// bytes of room at least, for the double-byte characters), in a
// run, at a line feed or inside a character, gives the same bytes and counts
// as one call with room for everything.
TEST(CharSetCvt, MultibyteEncodersResumeAnywhereInAsciiRuns) {
    const std::string text =
        "first line, long enough for whole words\n\n"
        "\xE6\x97\xA5\xE6\x9C\xAC short\n"
        "tail \xE4\xB8\xAD without a line feed at the end";
    for (int set : {C::ShiftJis, C::EucJp, C::Cp949, C::Cp936, C::Cp950}) {
        SCOPED_TRACE(set);
        // The reference comes from a converter of its own, so its counts do not mix with those of
        // the runs cut into pieces.
        Cvt whole = Make(C::Utf8, set);
        std::string expected = Convert(*whole, text);
        EXPECT_EQ(whole->Line(), 4);
        EXPECT_EQ(whole->Column(), 37);
        for (int room = 2; room <= 9; ++room) {
            SCOPED_TRACE(room);
            Cvt cvt = Make(C::Utf8, set);
            std::string all;
            const char *ip = text.data();
            const char *end = ip + text.size();
            char out[16];
            // The limit only ends a run that makes no progress; the text needs far fewer calls
            // even with two bytes of room.
            for (int calls = 0; ip < end && calls < 1000; ++calls) {
                char *op = out;
                int kind = cvt->Translate(ip, end, op, out + room);
                all.append(out, op - out);
                // Any kind but a partial character would mean that a cut was taken for bad input.
                if (kind) {
                    ASSERT_EQ(kind, CharSetCvt::PartialChar);
                }
            }
            EXPECT_EQ(Hex(all), expected);
            // The same counts at every room size show that a character held back for lack of room
            // is counted once, when it is written.
            EXPECT_EQ(cvt->Line(), 4);
            EXPECT_EQ(cvt->Column(), 37);
        }
    }
}

TEST(CharSetCvt, GrowingTheBufferDoesNotCountTwice) {
    // 1000 lines to UTF-32 outgrow the first buffer several times over.
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "line\n";
    Cvt cvt = Make(C::Utf8, C::Utf32LeBom);
    cvt->Restart();
    int n = 0;
    const char *out = cvt->TranslateBuffer(text.data(), static_cast<int>(text.size()), n);
    ASSERT_TRUE(out);
    EXPECT_EQ(n, 4 + 5000 * 4);
    EXPECT_EQ(Hex(out, 8), "FFFE00006C000000");  // one mark, at the front
    EXPECT_EQ(cvt->Line(), 1001);
}

// The line feed is recognised as the unit 000A, after decoding. The two units behind it make
// column 2, not 4.
TEST(CharSetCvt, UnicodeDecoderCountsLines) {
    Cvt cvt = Make(C::Utf16Be, C::Utf8);
    std::string in = Bytes("0061000A00620063");
    int n = 0;
    ASSERT_TRUE(cvt->TranslateBuffer(in.data(), static_cast<int>(in.size()), n));
    EXPECT_EQ(cvt->Line(), 2);
    EXPECT_EQ(cvt->Column(), 2);
}

// This set is read as little-endian until a mark says otherwise. Read that way, FEFF is the
// reversed mark U+FFFE, which at the start of text switches the order and is dropped.
TEST(CharSetCvt, RestartRestoresTheConfiguredByteOrder) {
    Cvt cvt = Make(C::Utf16, C::Utf8);
    cvt->Restart();
    EXPECT_EQ(Convert(*cvt, Bytes("FEFF0041")), "41");
    // Still big-endian: the flip lasts for the text.
    EXPECT_EQ(Convert(*cvt, Bytes("0042")), "42");
    // Restart undoes the switch: 4300 is "C" only in little-endian order.
    cvt->Restart();
    EXPECT_EQ(Convert(*cvt, Bytes("4300")), "43");
    // A mark in the middle of the text is a character.
    EXPECT_EQ(Convert(*cvt, Bytes("FFFE")), "EFBBBF");

    // On the writing side Restart brings the mark back: it comes before "a" and again before "c",
    // but not before "b", which continues the text.
    Cvt enc = Make(C::Utf8, C::Utf16BeBom);
    enc->Restart();
    EXPECT_EQ(Convert(*enc, "a"), "FEFF0061");
    EXPECT_EQ(Convert(*enc, "b"), "0062");
    enc->Restart();
    EXPECT_EQ(Convert(*enc, "c"), "FEFF0063");
}

// A call that converts nothing must neither use up the start of text nor lead to a second mark.
TEST(CharSetCvt, MarkIsWrittenOnceWhenTheFirstCharacterArrivesLate) {
    Cvt cvt = Make(C::Utf8, C::Utf16LeBom);
    cvt->Restart();
    std::string in = Bytes("E282AC");
    const char *ip = in.data();
    char out[16];
    char *op = out;
    // Only the first byte of the euro sign is there yet.
    EXPECT_EQ(cvt->Translate(ip, in.data() + 1, op, out + sizeof(out)), CharSetCvt::PartialChar);
    // Goes on from ip, so the first call must have left it on E2; from 82 the input would be
    // malformed.
    EXPECT_EQ(cvt->Translate(ip, in.data() + 3, op, out + sizeof(out)), 0);
    EXPECT_EQ(Hex(out, static_cast<int>(op - out)), "FFFEAC20");
}

struct Pair {
    int from;
    int to;
};

// UTF-8 to UTF-8 is allowed, but no other set converts to itself or to a third one, and unusable
// ids give null instead of a default converter.
TEST(CharSetCvt, MakeConverterHasUtf8OnOneSide) {
    const Pair none[] = {{C::NoConversion, C::Utf8},
                         {C::Utf8, C::NoConversion},
                         {C::WinAnsi, C::ShiftJis},
                         {C::EucJp, C::EucJp},
                         {C::Utf8, -1},
                         {C::Utf8, 38},
                         {-1, C::Utf8},
                         {C::Utf16, C::Utf32}};
    for (const Pair &p : none) EXPECT_EQ(CharSetCvt::MakeConverter(p.from, p.to), nullptr);

    // Every other set converts both ways, and each way undoes the other.
    const std::string sample = "Az09 \n~";
    // Relies on the ids being consecutive from Utf8 up to CharSetCount, so a set added in between
    // is tested without a change here.
    for (int id = C::Utf8; id < C::CharSetCount; ++id) {
        SCOPED_TRACE(CharSetApi::NameOfId(id));
        Cvt out = Make(C::Utf8, id);
        Cvt back = Make(id, C::Utf8);
        ASSERT_TRUE(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(out->FromId(), C::Utf8);
        EXPECT_EQ(out->ToId(), id);
        EXPECT_EQ(back->FromId(), id);
        int n = 0, m = 0;
        const char *local = out->TranslateBuffer(sample.data(), static_cast<int>(sample.size()), n);
        ASSERT_TRUE(local);
        // The first result is passed on with its length, because it may contain zero bytes. Each
        // converter has its own buffer, so the second call does not overwrite its own input.
        const char *again = back->TranslateBuffer(local, n, m);
        ASSERT_TRUE(again);
        EXPECT_EQ(std::string(again, m), sample);
    }
}

// Pairs that pass UTF-8 through unchecked and without a mark are served by the base class itself;
// one that has to write a mark gets the UTF-8 to UTF-8 class. The temporary converter lives until
// the end of each statement, long enough for its name to be read.
TEST(CharSetCvt, MakeConverterPicksTheClassOfEachPair) {
    EXPECT_EQ(KindOf(*Make(C::Utf8, C::Utf8UncheckedBom)), typeid(CharSetCvtUTF8UTF8).name());
    EXPECT_EQ(KindOf(*Make(C::Utf8, C::Utf8Unchecked)), typeid(CharSetCvt).name());
    EXPECT_EQ(KindOf(*Make(C::Utf8Unchecked, C::Utf8)), typeid(CharSetCvt).name());
    EXPECT_EQ(KindOf(*Make(C::Utf8, C::Utf16NoBom)), typeid(CharSetCvtUTF816).name());
    EXPECT_EQ(KindOf(*Make(C::Utf32Be, C::Utf8)), typeid(CharSetCvtUTF328).name());
    EXPECT_EQ(KindOf(*Make(C::Iso8859_2, C::Utf8)), typeid(CharSetCvtSimpletoUTF8).name());
    EXPECT_EQ(KindOf(*Make(C::Utf8, C::Cp737)), typeid(CharSetCvtUTF8toSimple).name());
    EXPECT_EQ(KindOf(*Make(C::Cp950, C::Utf8)), typeid(CharSetCvtCp950toUTF8).name());
    EXPECT_EQ(KindOf(*Make(C::Utf8, C::EucJp)), typeid(CharSetCvtUTF8toEUCJP).name());
}

// Both calls return new objects that the caller owns. They take over the pair of sets, swapped for
// Opposite, but not the position in the text: the copy of a restarted converter writes no mark
// until it is restarted itself.
TEST(CharSetCvt, DuplicateAndOppositeKeepTheSettings) {
    Cvt cvt = Make(C::Utf8, C::Utf16BeBom);
    cvt->Restart();
    Cvt copy(cvt->Duplicate());
    Cvt reverse(cvt->Opposite());
    EXPECT_EQ(KindOf(*copy), typeid(CharSetCvtUTF816).name());
    EXPECT_EQ(copy->ToId(), C::Utf16BeBom);
    EXPECT_EQ(KindOf(*reverse), typeid(CharSetCvtUTF168).name());
    EXPECT_EQ(reverse->FromId(), C::Utf16BeBom);
    EXPECT_EQ(reverse->ToId(), C::Utf8);
    // Fresh state: the copy is not at start of text.
    EXPECT_EQ(Convert(*copy, "a"), "0061");
    copy->Restart();
    EXPECT_EQ(Convert(*copy, "a"), "FEFF0061");

    // The converter that made this one is gone after the statement, so the reverse must not depend
    // on it. It reads the set with a mark and so validates, while the unchecked set lets C080
    // through.
    Cvt validating(Make(C::Utf8, C::Utf8Bom)->Opposite());
    EXPECT_EQ(Convert(*validating, Bytes("C080")), "null:1");
    Cvt plain(Make(C::Utf8, C::Utf8Unchecked)->Opposite());
    EXPECT_EQ(Convert(*plain, Bytes("C080")), "C080");
}

// These pointers are not the caller's to delete, hence no Cvt around them. The same pair gives the
// same object, and asking for it again clears the error left by earlier use. Each direction has an
// object of its own.
TEST(CharSetCvt, SharedConverterIsMadeOncePerPair) {
    CharSetCvt *a = CharSetCvt::SharedConverter(C::Utf8, C::WinAnsi);
    ASSERT_TRUE(a);
    int n = 0;
    EXPECT_EQ(a->TranslateBuffer("\xE4\xB8\x80", 3, n), nullptr);
    EXPECT_NE(a->ErrorKind(), 0);
    CharSetCvt *b = CharSetCvt::SharedConverter(C::Utf8, C::WinAnsi);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->ErrorKind(), 0);
    CharSetCvt *back = CharSetCvt::SharedConverter(C::WinAnsi, C::Utf8);
    ASSERT_TRUE(back);
    EXPECT_NE(back, a);
    EXPECT_EQ(back->FromId(), C::WinAnsi);
    EXPECT_EQ(CharSetCvt::SharedConverter(C::WinAnsi, C::ShiftJis), nullptr);
    EXPECT_EQ(CharSetCvt::SharedConverter(C::Utf8, 99), nullptr);
}

TEST(CharSetCvt, MultibyteDecodersKnowTheirLeadBytes) {
    struct Lead {
        int id;
        unsigned char b;
        bool lead;
    };
    // The rows sit at the edges of the ranges. In Shift-JIS, A0 to DF lie between the two lead
    // ranges; in code page 950, C7 is in a gap between C6 and C9. A lead byte does not promise a
    // character: C6 is one there, yet C6A1 has no mapping in the table above.
    const Lead leads[] = {
        {C::ShiftJis, 0x80, false}, {C::ShiftJis, 0x81, true},  {C::ShiftJis, 0x9F, true},
        {C::ShiftJis, 0xA0, false}, {C::ShiftJis, 0xDF, false}, {C::ShiftJis, 0xF0, true},
        {C::ShiftJis, 0xFC, true},  {C::ShiftJis, 0xFD, false}, {C::EucJp, 0x8E, true},
        {C::EucJp, 0x8F, true},     {C::EucJp, 0x90, false},    {C::EucJp, 0xFE, true},
        {C::Cp949, 0x81, true},     {C::Cp949, 0xC9, false},    {C::Cp949, 0xFE, false},
        {C::Cp936, 0x80, false},    {C::Cp936, 0xFE, true},     {C::Cp950, 0xA0, false},
        {C::Cp950, 0xC6, true},     {C::Cp950, 0xC7, false},    {C::Cp950, 0xC9, true},
        {C::Cp950, 0xF9, true},     {C::Cp950, 0xFA, false},
    };
    for (const Lead &l : leads) {
        Cvt cvt = Make(l.id, C::Utf8);
        // Null unless the converter is one of the multibyte decoders, so the check below also
        // confirms the kind of class.
        auto *mb = dynamic_cast<CharSetCvtMBtoUTF8 *>(cvt.get());
        ASSERT_TRUE(mb);
        // The byte is printed as a number, since an unsigned char would come out as a raw
        // character.
        EXPECT_EQ(mb->IsLeadByte(l.b), l.lead) << CharSetApi::NameOfId(l.id) << " " << int(l.b);
    }
}

// Codes are printed as four lowercase hexadecimal digits, and a way back of -1 as "unknown". The
// capture has to start before the first call and ends when the text is fetched.
TEST(CharSetCvt, DumpsMappingEntries) {
    CharSetCvt cvt;
    testing::internal::CaptureStdout();
    cvt.DumpMapping(0x80, 0x20ac);
    cvt.DumpRoundTrip(0x80, 0x20ac, 0x80);
    cvt.DumpRoundTrip(0x81, 0xfffd, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0080 -> 20ac\n0080 -> 20ac -> 0080\n0081 -> fffd -> unknown\n");
}

}  // namespace
