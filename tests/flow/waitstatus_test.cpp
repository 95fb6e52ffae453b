// The loading page's words while it waits, as plain functions.
#include "flow/waitstatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Time is cut to whole seconds, so 59999 ms is still 0:59. Hours appear from 3600000 ms and do not
// wrap at a day: 90000000 ms reads 25:00:00. A negative time reads as zero.
TEST(WaitStatus, ElapsedText) {
    const struct {
        int64_t ms;
        const char *text;
    } cases[] = {
        {-5, "0:00"},         {0, "0:00"},          {999, "0:00"},          {1000, "0:01"},
        {59999, "0:59"},      {60000, "1:00"},      {605000, "10:05"},      {3599999, "59:59"},
        {3600000, "1:00:00"}, {3723000, "1:02:03"}, {90000000, "25:00:00"},
    };
    for (const auto &c : cases) EXPECT_EQ(waitElapsedText(c.ms), c.text) << c.ms;
}

// The limit includes the three dots: "one too many" has 12 characters, so a limit of 11 keeps 8
// and adds "...". Two-byte letters count once and are not split. At least one character stays,
// even when the result then exceeds the limit.
TEST(WaitStatus, FitCharsCutsByCharacters) {
    const struct {
        std::string in;
        int chars;
        std::string out;
    } cases[] = {
        {"short", 10, "short"},
        {"exactly 10", 10, "exactly 10"},
        {"one too many", 11, "one too ..."},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9..."},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 5, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"tiny terminal", 1, "t..."},
    };
    for (const auto &c : cases) EXPECT_EQ(fitChars(c.in, c.chars), c.out) << c.in;
}

// The first line that is not blank is used, trimmed, and control characters become spaces. In the
// long cases "[0:01] " takes 7 characters and the dots 3, which leaves kWaitLineChars - 10 for the
// message.
TEST(WaitStatus, StatusLine) {
    const std::string longWord(500, 'x');
    std::string e;  // 300 two-byte characters
    for (int i = 0; i < 300; ++i) e += "\xC3\xA9";
    const struct {
        const char *name;
        int64_t ms;
        std::string message;
        std::string line;
    } cases[] = {
        {"message", 5000, "Second factor authentication approval is pending.\n",
         "[0:05] Second factor authentication approval is pending."},
        {"none yet", 0, "", "[0:00] Waiting..."},
        {"blank lines", 61000, "\n  \n  Pending.  \nmore\n", "[1:01] Pending."},
        {"control characters", 1000, "a\tb\x1b[2Jc", "[0:01] a b [2Jc"},
        {"long", 1000, longWord, "[0:01] " + longWord.substr(0, kWaitLineChars - 10) + "..."},
        {"long, UTF-8", 1000, e, "[0:01] " + e.substr(0, 2 * (kWaitLineChars - 10)) + "..."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(waitStatusLine(c.ms, c.message, "Waiting..."), c.line) << c.name;
}

// The wait runs to the next full second, or to the limit if that is nearer: 1999 gives 1, and 200
// of 300 gives 100. At or past the limit it is 0, and a negative time counts as 0.
TEST(WaitStatus, NextTick) {
    const struct {
        int64_t elapsed, limit, next;
    } cases[] = {
        {0, 600000, 1000},     {250, 600000, 750}, {1999, 600000, 1},
        {599500, 600000, 500}, {0, 300, 300},      {200, 300, 100},
        {300, 300, 0},         {5000, 300, 0},     {-10, 300, 300},
    };
    for (const auto &c : cases)
        EXPECT_EQ(waitNextTick(c.elapsed, c.limit), c.next) << c.elapsed << " of " << c.limit;
}

}  // namespace
