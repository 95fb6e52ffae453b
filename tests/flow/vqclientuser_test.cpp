// What the runner's callback object captures and how it answers prompts,
// driven through the callback interface the client calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "flow/fronttunables.h"
#include "flow/vqclientuser.h"
#include "support/msgserver.h"
#include "support/strdict.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// Adds the pairs to one dictionary in the order given and delivers them as a single record. Names
// and values go in as pointer plus length, so an empty value, such as the one given for
// specFormatted, is passed with length 0.
void Record(VQClientUser &u, const Vars &vars) {
    StrBufDict d;
    for (const auto &v : vars)
        d.AddValue(StrPtr(v.first.data(), static_cast<int>(v.first.size())),
                   StrPtr(v.second.data(), static_cast<int>(v.second.size())));
    u.ShowRecord(&d);
}

// Answers one prompt and returns what the response buffer holds afterwards. The buffer starts as
// "untouched", so getting that word back means AskUser wrote nothing, while an empty string would
// mean it had cleared the buffer. The default noEcho of 1 stands for a hidden prompt.
std::string Ask(VQClientUser &u, const char *prompt, int noEcho = 1) {
    StrBuf response;
    response.Set("untouched");
    ErrorState e;
    u.AskUser(StrPtr(prompt), &response, noEcho, &e);
    // Copied out by length, because the buffer ends with this function.
    return std::string(response.Text(), response.Length());
}

// A prompt whose answer the library would send as typed.
std::string AskEchoed(VQClientUser &u, const char *prompt) {
    return Ask(u, prompt, 0);
}

struct Case {
    const char *name;
    // Runs before the snapshot is taken, so what it delivers is what check sees in the results.
    std::function<void(VQClientUser &)> script;
    // Gets the user object as well as the results, so a case about prompts can go on asking and
    // setting answers after the script.
    std::function<void(VQClientUser &, const RunResults &)> check;
};

TEST(VQClientUser, CapturesAndAnswers) {
    const Case cases[] = {
        {"repeated tagged names stay in order",
         [](VQClientUser &u) {
             // Two records with the same field names must come out as four pairs in arrival order.
             // A capture keyed by name would be left with b and B alone.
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
             // The last two names begin with skipped ones: funcName with func, altArgs with
             // altArg. A prefix comparison would lose them, so the names have to be compared
             // whole.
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
             // The second block replaces the first. Appending would give "firstsecond".
             u.WriteText("first", 5);
             u.WriteText("second", 6);
         },
         [](VQClientUser &, const RunResults &r) {
             EXPECT_TRUE(r.hasText);
             EXPECT_EQ(r.text, "second");
         }},
        {"info lines in order, level ignored",
         [](VQClientUser &u) {
             // The lines differ in level, '0' and '2', yet both are kept. The join puts a newline
             // between lines and none after the last.
             u.WriteInfoLine('0', StrPtr("one"));
             u.WriteInfoLine('2', StrPtr("two"));
         },
         [](VQClientUser &, const RunResults &r) { EXPECT_EQ(r.infoJoined(), "one\ntwo"); }},
        {"info messages keep their ids",
         [](VQClientUser &u) {
             ErrorState e;
             // An informational message belongs with the info lines and leaves hasError false. Its
             // id is kept beside its text, so callers can recognise the message without comparing
             // words.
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
             // Builds a warning from an informational message: the mask clears the top four bits
             // of the code, the OR puts 2 there, and check expects that to read as
             // SeverityWarning. The format text stays the same, so nothing but the severity can
             // move the message from the info lines to the error.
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
             // The two Bind calls fill the parameters in order, the trigger's name and then its
             // text, so the last parameter is "Bad code.". This ErrorState is destroyed when the
             // script returns, before check reads the error, so keeping a pointer to it would not
             // do.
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
             // With no new password set, these prompts stay unanswered instead of falling back to
             // the old password, which would offer the old password as the new one.
             EXPECT_EQ(Ask(u, "Enter new password: "), "untouched");
             EXPECT_EQ(Ask(u, "Re-enter new password: "), "untouched");
             EXPECT_EQ(Ask(u, "Enter old password: "), "old-secret");
             u.setNewPassword("new-secret");
             EXPECT_EQ(Ask(u, "Enter new password: "), "new-secret");
             // The prompt lacks its trailing space here, so it is not taken for a new-password
             // prompt and gets the ordinary password.
             EXPECT_EQ(Ask(u, "Enter new password:"), "old-secret") << "exact text only";
         }},
        {"an empty answer leaves the response", [](VQClientUser &u) { u.setPassword(""); },
         [](VQClientUser &u, const RunResults &) {
             // A password that is set but empty counts as no answer: the buffer keeps its former
             // text and is not emptied.
             EXPECT_EQ(Ask(u, "Enter password: "), "untouched");
         }},
        {"a one-time code answers one command only",
         [](VQClientUser &u) { u.setOneTimeAnswer("246810"); },
         [](VQClientUser &u, const RunResults &) {
             // The code answers while its command runs. After commandFinished the next prompt
             // finds nothing.
             EXPECT_EQ(Ask(u, "Enter OTP (K7): "), "246810");
             u.commandFinished();
             EXPECT_EQ(Ask(u, "Enter password: "), "untouched");
             // All three kinds of answer are set before the command ends. None of them may reach
             // the next command's prompts, so both questions below come back untouched.
             u.setPassword("login-pass");
             u.setNewPassword("new-pass");
             u.setOneTimeAnswer("135790");
             u.commandFinished();
             EXPECT_EQ(Ask(u, "Enter password: "), "untouched") << "nor the password";
             EXPECT_EQ(Ask(u, "Enter new password: "), "untouched") << "nor the new one";
         }},
        {"passwords answer only prompts whose answer leaves hashed",
         [](VQClientUser &u) {
             u.setPassword("login-pass");
             u.setNewPassword("new-pass");
         },
         [](VQClientUser &u, const RunResults &) {
             // The echo flag decides for prompts that do not mention a password: "Confirm: " gets
             // nothing when echoed and the login password when hidden, as the third question
             // shows.
             EXPECT_EQ(AskEchoed(u, "Confirm: "), "untouched");
             EXPECT_EQ(AskEchoed(u, "Hit return to continue..."), "untouched");
             EXPECT_EQ(Ask(u, "Confirm: "), "login-pass") << "hidden: sent as a digest";
             // The word is found whatever its case, and it outweighs the echo flag.
             EXPECT_EQ(AskEchoed(u, "Enter PASSword: "), "login-pass") << "names a password";
             EXPECT_EQ(AskEchoed(u, "Enter new password: "), "new-pass");
             // The space inside the word stops it from matching, and the text is not one of the
             // new-password prompts either, so no password is given.
             EXPECT_EQ(AskEchoed(u, "Enter new pas sword: "), "untouched");
         }},
        {"the one-time code answers its command's prompt as typed",
         [](VQClientUser &u) { u.setOneTimeAnswer("246810"); },
         [](VQClientUser &u, const RunResults &) {
             // Echoed, and without the word password in it: either password would be held back
             // here, but the code is meant to be sent as typed.
             EXPECT_EQ(AskEchoed(u, "Enter OTP (K7): "), "246810");
         }},
        {"reset discards results, not answers",
         [](VQClientUser &u) {
             u.setPassword("pass");
             Record(u, {{"a", "1"}});
             u.WriteInfoLine('0', StrPtr("x"));
             // The reset comes after the record and the info line, so check must find all four
             // result flags false while the password still answers.
             u.reset();
         },
         [](VQClientUser &u, const RunResults &r) {
             EXPECT_FALSE(r.hasStat || r.hasInfo || r.hasText || r.hasError);
             EXPECT_EQ(Ask(u, "Enter password: "), "pass");
         }},
    };
    // A new user object per case keeps answers and results from leaking into the next one. The
    // snapshot is a temporary that lives until check returns, so it can be passed by reference.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VQClientUser u;
        c.script(u);
        c.check(u, u.snapshot());
    }
}

// Whole records, partial records that the library keeps adding to, and
// binary output all count against one budget.
TEST(VQClientUser, CaptureBudgetStopsAFlood) {
    // Two limits crossed with three sources give six runs, each with one tunable lowered and the
    // others at their defaults.
    struct Limit {
        const char *name;
        fronttune::Row row;
        int value;
        // The word that the overflow message must contain, so the user learns which limit was hit.
        const char *what;
    } limits[] = {
        {"records", fronttune::CaptureRecords, 50, "records"},
        {"bytes", fronttune::CaptureBytes, 4096, "bytes"},
    };
    // A hundred bytes, delivered a thousand times, makes 100000 bytes and a thousand deliveries.
    // That is well past 4096 bytes and past 50 records, so each source crosses either limit.
    const std::string value(100, 'v');
    const struct Source {
        const char *name;
        std::function<void(VQClientUser &)> flood;
    } sources[] = {
        {"whole records",
         [&value](VQClientUser &u) {
             for (int i = 0; i < 1000; ++i) Record(u, {{"name", value}});
         }},
        {"partial records",
         [&value](VQClientUser &u) {
             for (int i = 0; i < 1000; ++i) {
                 // A new dictionary for each part, gone at the end of the turn. The return value
                 // is checked on all thousand calls, so it must stay 1 after the budget has run
                 // out too.
                 StrBufDict partial;
                 partial.AddValue(StrPtr("name"), StrPtr(value.data(), 100));
                 EXPECT_EQ(u.ShowPartialRecord(&partial), 1) << "taken at once";
             }
         }},
        {"binary output",
         [&value](VQClientUser &u) {
             // Binary output adds nothing to the results, yet each call has to count as a record
             // as well as by its bytes, or the run with the records limit would not overflow.
             for (int i = 0; i < 1000; ++i) u.WriteBinary(value.data(), 100);
         }},
    };
    for (const Source &source : sources) {
        for (const Limit &l : limits) {
            SCOPED_TRACE(std::string(source.name) + ", " + l.name);
            // Clears the limit set by the previous run before this one is lowered, so that one
            // limit at a time is tight.
            fronttune::reset();
            fronttune::set(l.row, l.value);
            VQClientUser u;
            source.flood(u);
            EXPECT_TRUE(u.overflowed());
            const RunResults r = u.snapshot();
            // The bound of 50 fits both limits. Under 4096 bytes, counting the values alone, at
            // most 40 entries of 100 bytes fit, since 41 would need 4100.
            EXPECT_LE(r.stat.size(), 50u);
            EXPECT_FALSE(r.hasText) << "binary output is never kept";
            ErrorState e;
            // The overflow is turned into an ordinary error here. It has to be fatal and to name
            // the limit in its text.
            u.overflowError(e);
            StrBuf text;
            e.Render(text);
            EXPECT_NE(std::string(text.Text()).find(l.what), std::string::npos) << text.Text();
            EXPECT_TRUE(e.IsFatal());
            // The same reset that discards results also starts the budget afresh, so a command
            // that overflowed does not spoil the next one.
            u.reset();
            EXPECT_FALSE(u.overflowed()) << "the budget is per command";
        }
    }
    // The tunables are shared by the whole process. Left lowered, they would cut off captures in
    // later tests.
    fronttune::reset();
}

// A record delivered in parts lands in the capture as one record would.
TEST(VQClientUser, PartialRecordsJoinTheCapture) {
    VQClientUser u;
    // Three parts arrive one by one, each dictionary destroyed before the snapshot, so the capture
    // must hold copies. The func part is dropped just as it would be from a whole record, and the
    // record that follows is appended to the same list.
    for (const char *name : {"methodName", "func", "methodDesc"}) {
        StrBufDict part;
        part.AddValue(StrPtr(name), StrPtr("v"));
        u.ShowPartialRecord(&part);
    }
    Record(u, {{"persist", "optional"}});
    EXPECT_EQ(u.snapshot().stat,
              (Vars{{"methodName", "v"}, {"methodDesc", "v"}, {"persist", "optional"}}));
}

// The server may ask for the command's input: nothing is read from standard
// input, and the request fails.
TEST(VQClientUser, InputIsNeverSupplied) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "typed line\n", 11), 11);
    // With the write end closed, a read from the pipe meets the end of the input after the line,
    // so code that did read standard input would return instead of blocking the test.
    close(fds[1]);
    // The pipe takes the place of descriptor 0 for one call. The duplicate is what the real
    // standard input is restored from.
    const int saved = dup(0);
    dup2(fds[0], 0);
    VQClientUser u;
    StrBuf data;
    // Old content must be gone afterwards, so that a caller ignoring the error cannot send it as
    // input.
    data.Set("stale");
    ErrorState e;
    u.SupplyInput(&data, &e);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(data.Length(), 0);
    EXPECT_TRUE(e.IsError());
    char left[32];
    // All 11 bytes of "typed line\n" are still in the pipe, which shows that SupplyInput took none
    // of them.
    EXPECT_EQ(read(fds[0], left, sizeof left), 11) << "standard input untouched";
    close(fds[0]);
}

}  // namespace
