// The terminal front end's log lines read as the window's do: streamed items
// separated by spaces, texts quoted with escapes, formatted lines as they are.
#include <gtest/gtest.h>

#include "cli/clilog.h"

namespace {

TEST(CliLog, LinesReadAsTheWindowsLogShowsThem) {
    struct Case {
        LogLine line;
        const char *expected;
    } cases[] = {
        {{{plain("LogMsg: "), quoted("Running vq command: login2 -S check-auth\n")}},
         "LogMsg:  \"Running vq command: login2 -S check-auth\\n\""},
        {{{plain("ReturnValue: "), plain("-1")}}, "ReturnValue:  -1"},
        {{{plain("Cmd: "), quoted("say \"hi\"\\\t\x01")}}, "Cmd:  \"say \\\"hi\\\"\\\\\\t\\x01\""},
        {{{plain("[name]:[value with \"quotes\"]")}, false}, "[name]:[value with \"quotes\"]"},
    };
    for (const Case &c : cases) EXPECT_EQ(clilog::Format(c.line), c.expected) << c.expected;
}

}  // namespace
