/*
 * Checks a UTF-8 validator that can be fed text in pieces. Whole strings go through a new
 * validator each, comparing both the verdict and the offset where checking stopped; a second test
 * splits characters across calls on a single validator to show what it remembers.
 */
#include "i18n/charsetvalid.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// For valid text the offset is the full length. Otherwise it is the start of the character that is
// broken or cut off, not the byte that gave it away.
struct Case {
    const char *bytes;
    int result;
    int stop;  // offset Check reports
};

TEST(CharSetUTF8Valid, AcceptsExactlyWellFormedUtf8) {
    // In E2 82 AC E2 82 the first character is whole and the second lacks a byte, so the result is
    // partial with offset 3. One literal is split before its "a", which would otherwise be read as
    // part of the hexadecimal escape.
    const Case cases[] = {
        {"", CharSetValid::Valid, 0},
        {"plain ascii\n", CharSetValid::Valid, 12},
        {"\xC2\x80\xDF\xBF", CharSetValid::Valid, 4},
        {"\xE0\xA0\x80\xEF\xBF\xBF", CharSetValid::Valid, 6},
        {"\xED\x9F\xBF\xEE\x80\x80", CharSetValid::Valid, 6},  // around the surrogates
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", CharSetValid::Valid, 8},
        {"a\xC0\x80", CharSetValid::Invalid, 1},  // overlong NUL
        {"\xC1\xBF", CharSetValid::Invalid, 0},
        {"ab\xE0\x9F\xBF", CharSetValid::Invalid, 2},  // overlong
        {"\xED\xA0\x80", CharSetValid::Invalid, 0},    // surrogate
        {"\xED\xBF\xBF", CharSetValid::Invalid, 0},
        {"\xF0\x8F\xBF\xBF", CharSetValid::Invalid, 0},  // overlong
        {"\xF4\x90\x80\x80", CharSetValid::Invalid, 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", CharSetValid::Invalid, 0},
        {"x\xFF", CharSetValid::Invalid, 1},
        {"\x80", CharSetValid::Invalid, 0},  // stray continuation
        {"\xC3\xA9\xC3"
         "a",
         CharSetValid::Invalid, 2},
        {"\xE2\x82\xAC\xE2\x82", CharSetValid::Partial, 3},
        {"\xF0\x9F", CharSetValid::Partial, 0},
    };
    for (const Case &c : cases) {
        // A new validator for each row, since one that ended in a partial character would expect
        // the rest of it in the next.
        CharSetUTF8Valid v;
        std::string bytes = c.bytes;
        const char *stop = nullptr;
        EXPECT_EQ(v.Check(bytes.data(), static_cast<int>(bytes.size()), &stop), c.result)
            << ::testing::PrintToString(bytes);
        EXPECT_EQ(stop - bytes.data(), c.stop) << ::testing::PrintToString(bytes);
    }
}

TEST(CharSetUTF8Valid, KeepsItsStateBetweenCalls) {
    CharSetUTF8Valid v;
    const char text[] = "\xF0\x9F\x98\x80";
    EXPECT_EQ(v.Check(text, 1), CharSetValid::Partial);
    EXPECT_EQ(v.Check(text + 1, 2), CharSetValid::Partial);
    EXPECT_EQ(v.Check(text + 3, 1), CharSetValid::Valid);

    // The constraint on the second byte survives the break too.
    EXPECT_EQ(v.Check("\xE0", 1), CharSetValid::Partial);
    const char *stop = nullptr;
    const char *rest = "\x9F\xBF";
    EXPECT_EQ(v.Check(rest, 2, &stop), CharSetValid::Invalid);
    EXPECT_EQ(stop, rest);  // the character began in the earlier call

    // After an error, and after a reset, it starts afresh.
    EXPECT_EQ(v.Check("a", 1), CharSetValid::Valid);
    EXPECT_EQ(v.Check("\xC3", 1), CharSetValid::Partial);
    // Without the reset, A9 would complete the C3 before it and count as valid.
    v.ResetValidator();
    EXPECT_EQ(v.Check("\xA9", 1), CharSetValid::Invalid);
}

}  // namespace
