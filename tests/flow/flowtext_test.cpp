// The flow's text helpers: argument substitution, the translation hook and
// the UTF-16 length the window's widgets measure with.
#include <gtest/gtest.h>

#include "flow/flowtext.h"
#include "flow/mfaflow.h"

namespace {

TEST(FlowText, ArgumentsAreSubstitutedInOnePass) {
    struct Case {
        const char *text;
        std::string first, second;
        const char *expected;
    } cases[] = {
        {"user \"%1\" on \"%2\"", "alice", "h:1", "user \"alice\" on \"h:1\""},
        {"%2 before %1", "a", "b", "b before a"},
        {"%1 and %1", "x", "y", "x and x"},
        {"%1 then %2", "a %2 inside", "NO", "a %2 inside then NO"},
        {"%3 has no argument, 100% stays", "a", "b", "%3 has no argument, 100% stays"},
        {"trailing %", "a", "b", "trailing %"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(flowArgs(c.text, {c.first, c.second}), c.expected) << c.text;
}

std::string shouting(const char *context, const char *text) {
    return std::string(context) + ":" + text + "!";
}

TEST(FlowText, TheInstalledHookTranslatesTheFlowsTexts) {
    EXPECT_EQ(flowText("MFADialog", "Cancel"), "Cancel") << "the default keeps the English text";
    setTranslateHook(shouting);
    EXPECT_EQ(MfaText::loading(), "MFADialog:Loading Authenticator...!");
    MfaFlow flow;
    EXPECT_EQ(flow.view().cancelText, "MFADialog:Cancel!");
    setTranslateHook(nullptr);
    EXPECT_EQ(MfaText::loading(), "Loading Authenticator...");
}

TEST(FlowText, Utf16LengthCountsCodeUnits) {
    struct Case {
        std::string text;
        size_t units;
    } cases[] = {
        {"", 0},
        {"plain", 5},
        {"caf\xc3\xa9", 4},
        {"\xe2\x82\xac", 1},      // euro sign, three bytes
        {"\xf0\x9f\x94\x91", 2},  // a key emoji: a surrogate pair
        {"\xff\xfe", 2},          // invalid bytes count one each
        {"\xe2\x82", 2},          // cut short
        {"a\xc3", 2},             // cut short at the end
    };
    for (const Case &c : cases) EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
}

}  // namespace
