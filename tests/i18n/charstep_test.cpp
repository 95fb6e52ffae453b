/*
 * Checks that text is walked by whole characters in single-byte, double-byte and UTF-8 sets. A
 * helper records the length of each step, so a row shows exactly where the boundaries fall, also
 * in broken text. The last test makes sure a stepper stops at the terminating zero.
 */
#include "i18n/charstep.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/charset.h"

namespace {

// The lengths of the characters a stepper finds up to the end of the text.
std::vector<int> Steps(int charset, const std::string &text) {
    // The stepper walks the string's own memory, so text must stay unchanged while it is in use.
    std::unique_ptr<CharStep> step(NewStepperFor(text.c_str(), charset));
    std::vector<int> lengths;
    const char *end = text.c_str() + text.size();
    // The limit of 64 ends the loop if a stepper ever fails to move.
    while (step->Ptr() < end && lengths.size() < 64) {
        const char *before = step->Ptr();
        lengths.push_back(static_cast<int>(step->Advance() - before));
    }
    return lengths;
}

struct Case {
    int charset;
    const char *text;
    std::vector<int> lengths;
};

using C = CharSetApi;

TEST(CharStep, StepsOneCharacterAtATime) {
    // A wrong second byte is left for the next step: in Shift-JIS, 81 followed by "/" gives {1,
    // 1}. UTF-16 text is stepped byte by byte.
    const Case cases[] = {
        {C::WinAnsi, "a\xE9\x81", {1, 1, 1}},
        {C::Utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {1, 2, 3, 4}},
        {C::Utf8, "\xF8\x88\x80\x80\x80\xFC\x84\x80\x80\x80\x80", {5, 6}},
        {C::Utf8,
         "\xE2\x82"
         "a",
         {2, 1}},  // a broken character never swallows 'a'
        {C::Utf8, "\x80\xBF\xFE\xFF", {1, 1, 1, 1}},
        {C::ShiftJis, "\x95\x5C\\x", {2, 1, 1}},  // the trail byte 0x5C is not a backslash
        {C::ShiftJis, "\xE0\x40\xF0\x40\xFC\xFC\xB1", {2, 2, 2, 1}},
        {C::ShiftJis, "\x81/", {1, 1}},
        {C::EucJp,
         "\x8F\xB0\xA1\x8E\xB1\xA4\xA2"
         "a",
         {3, 2, 2, 1}},
        {C::EucJp,
         "\x8F\xB0"
         "a",
         {2, 1}},
        {C::Cp949,
         "\xB0\xA1\xC9"
         "a"
         "\x81\x41",
         {2, 1, 1, 2}},
        {C::Cp950, "\xB3\x5C\\", {2, 1}},
        {C::Cp936, "\x81\x40\x80", {2, 1}},
        {C::Utf16Le, "ab", {1, 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Steps(c.charset, c.text), c.lengths)
            << CharSetApi::NameOfId(c.charset) << " " << ::testing::PrintToString(c.text);
    }
}

TEST(CharStep, NeverStepsPastAZeroByte) {
    const int sets[] = {C::Utf8, C::ShiftJis, C::EucJp, C::Cp949, C::Cp950};
    const char *texts[] = {"\xE2", "\x95", "\x8F\xB0", "\xB0", "\xB3"};
    for (int i = 0; i < 5; ++i) {
        // Each text is followed by its terminating zero and then nothing.
        std::unique_ptr<CharStep> step(NewStepperFor(texts[i], sets[i]));
        const char *end = texts[i] + std::char_traits<char>::length(texts[i]);
        // E2 announces three bytes, but the zero comes after one, so the step is cut to length 1.
        // Going by the lead byte alone would run past the end of the literal.
        EXPECT_EQ(step->Advance(), end) << CharSetApi::NameOfId(sets[i]);
    }
}

}  // namespace
