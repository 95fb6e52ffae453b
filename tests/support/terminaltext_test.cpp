/*
 * Checks AppendTerminalSafe and IsTerminalSafe against tables that pair each input with the exact
 * output expected in line mode and in one-line mode. Cases builds the main table from hand-written
 * rows and generated code points, with Utf8 encoding the input and Hex spelling the expected
 * escape. The first test runs each row alone and then inside plain text, and requires the
 * predicate to be true exactly when the expected output equals the input. The other two cover
 * replace mode and an input holding every byte value.
 */
#include "support/terminaltext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Leaving both lines and oneLine empty means the input must pass unchanged in both modes; Cases
// then fills them from in. A row therefore cannot say that a non-empty input should produce
// nothing.
struct Case {
    std::string what;
    std::string in;
    std::string lines;    // TerminalLines
    std::string oneLine;  // TerminalOneLine
};

// Encodes by hand in one to three bytes, so cp must stay below 0x10000; the emoji row spells its
// four bytes out instead. U+202E becomes E2 80 AE: 0x202E >> 12 is 2, the middle six bits are 0
// and the low six are 0x2E.
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

std::string Hex(const char *format, unsigned value) {
    char text[16];
    // The format must take exactly one unsigned value. The longest result here, "U+FEFE passes",
    // needs 14 bytes with its terminator, so the 16-byte buffer does not cut it.
    snprintf(text, sizeof text, format, value);
    return text;
}

// Every character a terminal acts on or that hides or reorders text, each
// between two letters, and what must stay as it is.
std::vector<Case> Cases() {
    // Only one-line mode doubles a backslash, which keeps a typed backslash and n distinct from an
    // escaped line feed. Line mode lets backslashes, line feeds and tabs through. The zero-byte
    // row passes its length because a std::string built from the bare literal would stop at the
    // zero.
    std::vector<Case> cases = {
        {"line feed", "a\nb", "a\nb", "a\\nb"},
        {"tab", "a\tb", "a\tb", "a\\tb"},
        {"carriage return", "a\rb", "a\\rb", "a\\rb"},
        {"backslash", "a\\nb", "a\\nb", "a\\\\nb"},
        {"forged record line", "v\nfunc=x", "v\nfunc=x", "v\\nfunc=x"},
        {"clipboard write", "\x1b]52;c;SGVsbG8=\x07", "\\x1b]52;c;SGVsbG8=\\x07",
         "\\x1b]52;c;SGVsbG8=\\x07"},
        {"window title", "\x1b]0;owned\x1b\\", "\\x1b]0;owned\\x1b\\", "\\x1b]0;owned\\x1b\\\\"},
        {"erase screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
        {"zero byte", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"raw 8-bit CSI byte",
         "a\x9b"
         "31mb",
         "a\\x9b31mb", "a\\x9b31mb"},
        {"lone continuation byte", "a\x80z", "a\\x80z", "a\\x80z"},
        {"truncated sequence", "a\xe2\x82", "a\\xe2\\x82", "a\\xe2\\x82"},
        {"overlong slash", "a\xc0\xaf", "a\\xc0\\xaf", "a\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
        {"byte FF", "\xff", "\\xff", "\\xff"},
        {"line separator", Utf8(0x2028), "\\u2028", "\\u2028"},
        {"paragraph separator", Utf8(0x2029), "\\u2029", "\\u2029"},
        {"Arabic letter mark", Utf8(0x061C), "\\u061c", "\\u061c"},
        {"plain ASCII", "Approved - You may close this window. 100% ~{}", "", ""},
        {"accents, CJK and emoji",
         "caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "", ""},
        {"no-break space and soft hyphen", "\xc2\xa0\xc2\xad", "", ""},
        {"empty", "", "", ""},
    };
    for (Case &c : cases) {
        if (c.lines.empty() && c.oneLine.empty()) c.lines = c.oneLine = c.in;
    }
    // Every other C0 control and DEL.
    for (unsigned c = 0; c < 0x20; ++c) {
        // These four have rows of their own above; line feed and tab also differ between the
        // modes, which the shared expectation below could not express.
        if (c == '\n' || c == '\t' || c == '\r' || c == 0) continue;
        std::string escaped = "a" + Hex("\\x%02x", c) + "b";
        cases.push_back({Hex("C0 %02x", c), "a" + std::string(1, static_cast<char>(c)) + "b",
                         escaped, escaped});
    }
    // The literal is split because b is a hex digit: written in one piece, the \x escape would
    // swallow it.
    cases.push_back({"DEL",
                     "a\x7f"
                     "b",
                     "a\\x7fb", "a\\x7fb"});
    // C1 controls, bidirectional controls, zero-width and invisible characters.
    std::vector<uint32_t> hidden;
    for (uint32_t cp = 0x80; cp <= 0x9F; ++cp) hidden.push_back(cp);
    for (uint32_t cp = 0x202A; cp <= 0x202E; ++cp) hidden.push_back(cp);
    for (uint32_t cp = 0x2066; cp <= 0x2069; ++cp) hidden.push_back(cp);
    for (uint32_t cp = 0x200B; cp <= 0x200F; ++cp) hidden.push_back(cp);
    for (uint32_t cp = 0x2060; cp <= 0x2064; ++cp) hidden.push_back(cp);
    hidden.push_back(0xFEFF);
    for (uint32_t cp : hidden) {
        std::string escaped = "a" + Hex("\\u%04x", cp) + "b";
        cases.push_back({Hex("U+%04X", cp), "a" + Utf8(cp) + "b", escaped, escaped});
    }
    // Their neighbours are ordinary characters.
    for (uint32_t cp : {0xA0u, 0x2010u, 0x2027u, 0x202Fu, 0x2065u, 0x206Au, 0xFEFEu, 0xFF01u}) {
        // Catches ranges that are one too wide: U+2010 follows the hidden run ending at U+200F,
        // and U+2065 sits alone between the runs ending at U+2064 and starting at U+2066.
        std::string plain = "a" + Utf8(cp) + "b";
        cases.push_back({Hex("U+%04X passes", cp), plain, plain, plain});
    }
    return cases;
}

TEST(TerminalText, EscapesWhatATerminalWouldActOn) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        // Starting with text already in the buffer shows that the call appends and leaves the
        // earlier content alone.
        StrBuf lines("> ");
        AppendTerminalSafe(lines, StrPtr(c.in.data(), static_cast<int>(c.in.size())),
                           TerminalLines);
        EXPECT_EQ(std::string(lines.Text(), lines.Length()), "> " + c.lines);
        StrBuf oneLine;
        AppendTerminalSafe(oneLine, StrPtr(c.in.data(), static_cast<int>(c.in.size())),
                           TerminalOneLine);
        EXPECT_EQ(std::string(oneLine.Text(), oneLine.Length()), c.oneLine);
        EXPECT_EQ(oneLine.Text()[oneLine.Length()], 0);

        StrPtr in(c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(IsTerminalSafe(in, TerminalLines), c.lines == c.in);
        EXPECT_EQ(IsTerminalSafe(in, TerminalOneLine), c.oneLine == c.in);

        // The same inside longer plain text, at every offset of a word, so
        // the scan of plain runs by words meets it wherever it falls.
        const std::string plain = "The quick brown fox jumps over";
        // Offsets 0 to 16 cover each position in two 8-byte words and the start of a third. The
        // prefix stays in range because plain has 30 characters.
        for (size_t pad = 0; pad <= 16; ++pad) {
            SCOPED_TRACE(pad);
            // Plain text after the input matters too: the truncated sequence E2 82 is now followed
            // by T instead of the end of the input, and must still be escaped byte by byte.
            std::string text = plain.substr(0, pad) + c.in + plain;
            StrPtr padded(text.data(), static_cast<int>(text.size()));
            StrBuf l, o;
            AppendTerminalSafe(l, padded, TerminalLines);
            AppendTerminalSafe(o, padded, TerminalOneLine);
            EXPECT_EQ(std::string(l.Text(), l.Length()), plain.substr(0, pad) + c.lines + plain);
            EXPECT_EQ(std::string(o.Text(), o.Length()), plain.substr(0, pad) + c.oneLine + plain);
            EXPECT_EQ(IsTerminalSafe(padded, TerminalLines), c.lines == c.in);
            EXPECT_EQ(IsTerminalSafe(padded, TerminalOneLine), c.oneLine == c.in);
        }
    }
}

// For text a person reads, each character or byte a terminal would act on is
// one '?', and a backslash stays a backslash.
TEST(TerminalText, ReplaceModeShowsOneMarkForEach) {
    const struct {
        const char *what;
        std::string in, lines, oneLine;
    } cases[] = {
        {"clipboard write", "\x1b]52;c;SGVsbG8=\x07", "?]52;c;SGVsbG8=?", "?]52;c;SGVsbG8=?"},
        {"line feed and tab", "a\nb\tc", "a\nb\tc", "a?b?c"},
        {"carriage return", "a\rb", "a?b", "a?b"},
        {"backslash", "a\\nb", "a\\nb", "a\\nb"},
        {"C1, bidi and zero-width",
         "a" + Utf8(0x9B) + Utf8(0x202E) + Utf8(0x2066) + Utf8(0x200B) + Utf8(0xFEFF) + "b",
         "a?????b", "a?????b"},
        {"invalid bytes, one mark each", "a\xff\xc0\xafz", "a???z", "a???z"},
        {"a cut sequence", "a\xe2\x82", "a??", "a??"},
        {"text that passes", "caf\xc3\xa9 100% ~", "caf\xc3\xa9 100% ~", "caf\xc3\xa9 100% ~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const StrPtr in(c.in.data(), static_cast<int>(c.in.size()));
        StrBuf lines, oneLine;
        // TerminalReplace is combined with a mode, which still decides whether line feed and tab
        // pass. Marks count characters when the UTF-8 is valid and bytes when it is not: the five
        // hidden characters take 14 bytes but give five marks, while FF C0 AF gives three.
        AppendTerminalSafe(lines, in, TerminalLines | TerminalReplace);
        AppendTerminalSafe(oneLine, in, TerminalOneLine | TerminalReplace);
        EXPECT_EQ(std::string(lines.Text(), lines.Length()), c.lines);
        EXPECT_EQ(std::string(oneLine.Text(), oneLine.Length()), c.oneLine);
    }
}

// What comes out is printable ASCII and valid UTF-8 only, whatever goes in.
TEST(TerminalText, OutputOfEveryByteIsPrintable) {
    std::string all;
    // In ascending order no lead byte is followed by a continuation byte, so no two neighbours
    // form a valid character. That is why the loop below can demand pure ASCII.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    StrBuf out;
    AppendTerminalSafe(out, StrPtr(all.data(), static_cast<int>(all.size())), TerminalOneLine);
    // Checked in line mode because the output is full of backslashes, which one-line mode would
    // escape again.
    EXPECT_TRUE(IsTerminalSafe(out, TerminalLines));
    for (int i = 0; i < out.Length(); ++i) {
        unsigned char c = static_cast<unsigned char>(out.Text()[i]);
        // Stricter than the check above, which would also accept a line feed or a tab.
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << i;
    }
}

}  // namespace
