// What the runner's callback object captures and how it answers prompts,
// driven through the callback interface the client calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flow/fronttunables.h"
#include "flow/vqclientuser.h"
#include "support/msgserver.h"
#include "support/strdict.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

void Record(VQClientUser &u, const Vars &vars) {
    StrBufDict d;
    for (const auto &v : vars)
        d.AddValue(StrPtr(v.first.data(), static_cast<int>(v.first.size())),
                   StrPtr(v.second.data(), static_cast<int>(v.second.size())));
    u.ShowRecord(&d);
}

std::string Ask(VQClientUser &u, const char *prompt) {
    StrBuf response;
    response.Set("untouched");
    ErrorState e;
    u.AskUser(StrPtr(prompt), &response, 1, &e);
    return std::string(response.Text(), response.Length());
}

struct Case {
    const char *name;
    std::function<void(VQClientUser &)> script;
    std::function<void(VQClientUser &, const RunResults &)> check;
};

TEST(VQClientUser, CapturesAndAnswers) {
    const Case cases[] = {
        {"repeated tagged names stay in order",
         [](VQClientUser &u) {
             Record(u, {{"methodName", "a"}, {"methodDesc", "A"}});
             Record(u, {{"methodName", "b"}, {"methodDesc", "B"}});
         },
         [](VQClientUser &, const RunResults &r) {
             EXPECT_EQ(r.stat, (Vars{{"methodName", "a"},
                                     {"methodDesc", "A"},
                                     {"methodName", "b"},
                                     {"methodDesc", "B"}}));
         }},
        {"func, specFormatted and altArg are skipped, longer names kept",
         [](VQClientUser &u) {
             Record(u, {{"func", "client-FstatInfo"},
                        {"specFormatted", ""},
                        {"altArg", "x"},
                        {"funcName", "kept"},
                        {"altArgs", "kept"}});
         },
         [](VQClientUser &, const RunResults &r) {
             EXPECT_EQ(r.stat, (Vars{{"funcName", "kept"}, {"altArgs", "kept"}}));
         }},
        {"only the last text block",
         [](VQClientUser &u) {
             u.WriteText("first", 5);
             u.WriteText("second", 6);
         },
         [](VQClientUser &, const RunResults &r) {
             EXPECT_TRUE(r.hasText);
             EXPECT_EQ(r.text, "second");
         }},
        {"info lines in order, level ignored",
         [](VQClientUser &u) {
             u.WriteInfoLine('0', StrPtr("one"));
             u.WriteInfoLine('2', StrPtr("two"));
         },
         [](VQClientUser &, const RunResults &r) { EXPECT_EQ(r.infoJoined(), "one\ntwo"); }},
        {"info messages keep their ids",
         [](VQClientUser &u) {
             ErrorState e;
             e.Post(MsgServer::SecondFactorRetrying);
             u.ShowMessage(&e);
         },
         [](VQClientUser &, const RunResults &r) {
             EXPECT_EQ(r.infoCodes,
                       (std::vector<int>{MsgServer::SecondFactorRetrying.UniqueCode()}));
             EXPECT_EQ(r.infoJoined(),
                       "Second factor authentication approval is pending. Retrying...");
             EXPECT_FALSE(r.hasError);
         }},
        {"a warning is kept as the error",
         [](VQClientUser &u) {
             ErrorState e;
             e.Post(MessageId{(MsgServer::SecondFactorPending.code & 0x0FFFFFFFu) | 0x20000000u,
                              MsgServer::SecondFactorPending.fmt});
             u.ShowMessage(&e);
         },
         [](VQClientUser &, const RunResults &r) {
             ASSERT_TRUE(r.hasError);
             EXPECT_EQ(r.error.GetSeverity(), SeverityWarning);
         }},
        {"the error is a copy that outlives the reported one",
         [](VQClientUser &u) {
             ErrorState e;
             e.Post(MsgServer::TriggerValidationFailed).Bind("auth-check-2fa").Bind("Bad code.");
             u.ReportError(&e);
         },
         [](VQClientUser &, const RunResults &r) {
             EXPECT_EQ(r.errorText(), "'auth-check-2fa' validation failed: Bad code.\n");
             EXPECT_EQ(r.lastParamValue(), "Bad code.");
         }},
        {"new-password prompts take only the new password",
         [](VQClientUser &u) { u.setPassword("old-secret"); },
         [](VQClientUser &u, const RunResults &) {
             EXPECT_EQ(Ask(u, "Enter new password: "), "untouched");
             EXPECT_EQ(Ask(u, "Re-enter new password: "), "untouched");
             EXPECT_EQ(Ask(u, "Enter old password: "), "old-secret");
             u.setNewPassword("new-secret");
             EXPECT_EQ(Ask(u, "Enter new password: "), "new-secret");
             EXPECT_EQ(Ask(u, "Enter new password:"), "old-secret") << "exact text only";
         }},
        {"an empty answer leaves the response", [](VQClientUser &u) { u.setPassword(""); },
         [](VQClientUser &u, const RunResults &) {
             EXPECT_EQ(Ask(u, "Enter password: "), "untouched");
         }},
        {"a one-time code answers one command only",
         [](VQClientUser &u) { u.setOneTimeAnswer("246810"); },
         [](VQClientUser &u, const RunResults &) {
             EXPECT_EQ(Ask(u, "Enter OTP (K7): "), "246810");
             u.commandFinished();
             EXPECT_EQ(Ask(u, "Enter password: "), "untouched");
             u.setPassword("login-pass");
             u.setOneTimeAnswer("135790");
             u.commandFinished();
             EXPECT_EQ(Ask(u, "Enter password: "), "login-pass") << "the login password stays";
         }},
        {"reset discards results, not answers",
         [](VQClientUser &u) {
             u.setPassword("p");
             Record(u, {{"a", "1"}});
             u.WriteInfoLine('0', StrPtr("x"));
             u.reset();
         },
         [](VQClientUser &u, const RunResults &r) {
             EXPECT_FALSE(r.hasStat || r.hasInfo || r.hasText || r.hasError);
             EXPECT_EQ(Ask(u, "Enter password: "), "p");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VQClientUser u;
        c.script(u);
        c.check(u, u.snapshot());
    }
}

TEST(VQClientUser, CaptureBudgetStopsAFlood) {
    struct Limit {
        const char *name;
        fronttune::Row row;
        int value;
        const char *what;
    } limits[] = {
        {"records", fronttune::CaptureRecords, 50, "records"},
        {"bytes", fronttune::CaptureBytes, 4096, "bytes"},
    };
    for (const Limit &l : limits) {
        SCOPED_TRACE(l.name);
        fronttune::reset();
        fronttune::set(l.row, l.value);
        VQClientUser u;
        const std::string value(100, 'v');
        for (int i = 0; i < 1000; ++i) Record(u, {{"name", value}});
        EXPECT_TRUE(u.overflowed());
        const RunResults r = u.snapshot();
        EXPECT_LE(r.stat.size(), 50u);
        ErrorState e;
        u.overflowError(e);
        StrBuf text;
        e.Render(text);
        EXPECT_NE(std::string(text.Text()).find(l.what), std::string::npos) << text.Text();
        EXPECT_TRUE(e.IsFatal());
        u.reset();
        EXPECT_FALSE(u.overflowed()) << "the budget is per command";
    }
    fronttune::reset();
}

}  // namespace
