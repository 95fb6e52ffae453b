// The verification flow's decisions, driven without widgets: error classes,
// the method list and init-auth answers, and the state machine's transitions
// with results built from the server's own message ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow/mfaflow.h"
#include "flow/startupcheck.h"
#include "support/msgrpc.h"
#include "support/msgserver.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// Posts the id first and then binds the values in order, since they fill the parameters of the
// message just posted. The info and stat fields keep their defaults, so a test that needs both an
// error and info lines sets hasInfo and info itself afterwards.
RunResults Error(const MessageId &id, std::vector<std::string> binds = {}) {
    RunResults r;
    r.hasError = true;
    r.error.Post(id);
    for (const std::string &b : binds) r.error.Bind(b.c_str());
    return r;
}

RunResults Info(std::vector<std::string> lines) {
    RunResults r;
    // Read before the move on the next line, which leaves lines with unspecified contents. An
    // empty list gives hasInfo false, so it looks like a result without info.
    r.hasInfo = !lines.empty();
    r.info = std::move(lines);
    return r;
}

RunResults Stat(Vars vars) {
    RunResults r;
    // Set even for empty vars, unlike hasInfo in Info(), so a Stat result says that records
    // arrived whatever they hold.
    r.hasStat = true;
    r.stat = std::move(vars);
    return r;
}

MessageId WithSeverity(const MessageId &id, int severity) {
    // The severity sits in the top four bits of the code. The mask clears them and keeps the lower
    // 28, so 0x20265099 with severity 3 becomes 0x30265099. The cast makes the shift unsigned, and
    // the severity must fit in four bits, 0 to 15.
    return MessageId{(id.code & 0x0FFFFFFFu) | (static_cast<uint32_t>(severity) << 28), id.fmt};
}

// A warning that is neither about the second factor nor an approval.
RunResults ReadOnlyWarning() {
    // The leading 2 of the code is its severity, the same value that WithSeverity(id, 2) puts
    // there. Tests pair this result with a command result of 1, because a warning does not make
    // the command fail.
    return Error(MessageId{0x20265099, "Server is read-only for maintenance."});
}

struct ClassCase {
    const char *name;
    MessageId id;
    ErrorClass expected;
};

// Checks the mapping from message to class that the flow's transitions and the startup check build
// on. Severity plays no part in it: the pending message posted with severity 1 or 4 still asks for
// the second factor.
TEST(ClassifyError, FirstMessageDecides) {
    const ClassCase cases[] = {
        {"session expired", MsgServer::SessionExpired, LoginRequired},
        {"user session expired", MsgServer::UserSessionExpired, LoginRequired},
        {"logged out", MsgServer::SessionLoggedOut, LoginRequired},
        {"password unset", MsgServer::PasswordUnset, LoginRequired},
        {"password invalid", MsgServer::PasswordInvalid, LoginRequired},
        {"passwords don't match", MsgServer::PasswordsDontMatch, LoginRequired},
        {"must be set", MsgServer::PasswordMustBeSet, PasswordChangeRequired},
        {"user must set", MsgServer::UserPasswordMustBeSet, PasswordChangeRequired},
        {"reset required", MsgServer::PasswordResetRequired, PasswordChangeRequired},
        {"too weak", MsgServer::UserPasswordTooWeak, PasswordChangeRequired},
        {"expired", MsgServer::PasswordExpired, PasswordChangeRequired},
        {"user expired", MsgServer::UserPasswordExpired, PasswordChangeRequired},
        {"server key", MsgRpc::ServerKeyUnknown, TrustRequired},
        {"init first", MsgServer::MustInitAuth, SecondFactorRequired},
        {"otp prompt", MsgServer::EnterOtp, SecondFactorRequired},
        {"trigger external", MsgServer::TriggerRejectedExternal, SecondFactorRequired},
        {"trigger otp", MsgServer::TriggerRejectedOtp, SecondFactorRequired},
        {"rejected", MsgServer::SecondFactorRejected, SecondFactorRequired},
        {"pending", MsgServer::SecondFactorPending, SecondFactorRequired},
        {"pending info severity", WithSeverity(MsgServer::SecondFactorPending, 1),
         SecondFactorRequired},
        {"pending fatal severity", WithSeverity(MsgServer::SecondFactorPending, 4),
         SecondFactorRequired},
        {"retrying", MsgServer::SecondFactorRetrying, SecondFactorRequired},
        {"validation", MsgServer::TriggerValidationFailed, SecondFactorRequired},
        {"required", MsgServer::SecondFactorRequired, SecondFactorRequired},
        {"already", MsgServer::AlreadyApproved, Approved},
        {"approved otp", MsgServer::TriggerApprovedOtp, Approved},
        {"approved", MsgServer::SecondFactorApproved, Approved},
        {"approved external", MsgServer::TriggerApprovedExternal, Approved},
        {"super", MsgServer::ApprovedBySuper, Approved},
        {"no second factor", MsgServer::NoSecondFactor, Approved},
        {"unknown command", MsgServer::UnknownCommand, OtherError},
    };
    for (const ClassCase &c : cases) {
        // A new ErrorState for each row keeps the id under test the first message; a shared one
        // would go on reporting the class of the first row.
        ErrorState e;
        e.Post(c.id);
        EXPECT_EQ(classifyError(e), c.expected) << c.name;
    }
    EXPECT_EQ(classifyError(ErrorState()), OtherError) << "empty";
    // The second message alone would give SecondFactorRequired, as its row above shows, so
    // OtherError here proves that the search does not go past the first message.
    ErrorState second;
    second.Post(MsgServer::UnknownCommand);
    second.Post(MsgServer::SecondFactorRequired);
    EXPECT_EQ(classifyError(second), OtherError) << "only the first message counts";
}

// The list answer is a flat run of pairs: a key starting with methodName gives a name, and the
// pair after it gives the description by position, whether its key is methodDesc or d. The persist
// pair sets the mode for the whole list.
TEST(MethodListParse, CasesOfTheListAnswer) {
    // The two lengths stand on either side of the limit for a description: 101 characters switch
    // two choices to the combo box and 100 do not. Six short choices switch to it by their number.
    const std::string long101(101, 'x');
    const std::string long100(100, 'y');
    struct Case {
        const char *name;
        Vars vars;
        // Counts distinct names, while choices counts the descriptions in the order sent. A name
        // sent twice therefore gives one method and two choices.
        size_t methods;
        size_t choices;
        int persist;
        bool combo;
    } cases[] = {
        {"two and persist",
         {{"methodName", "push"},
          {"methodDesc", "Push"},
          {"methodName", "otp"},
          {"methodDesc", "Code"},
          {"persist", "enforced"}},
         2,
         2,
         PersistEnforced,
         false},
        {"six short",
         {{"methodName0", "a"},
          {"d", "A"},
          {"methodName1", "b"},
          {"d", "B"},
          {"methodName2", "c"},
          {"d", "C"},
          {"methodName3", "d"},
          {"d", "D"},
          {"methodName4", "e"},
          {"d", "E"},
          {"methodName5", "f"},
          {"d", "F"}},
         6,
         6,
         PersistOptional,
         true},
        {"five, one of 101",
         {{"methodName", "a"}, {"d", long101}, {"methodName", "b"}, {"d", "B"}},
         2,
         2,
         PersistOptional,
         true},
        {"five, at most 100",
         {{"methodName", "a"}, {"d", long100}, {"methodName", "b"}, {"d", "B"}},
         2,
         2,
         PersistOptional,
         false},
        {"repeated name replaces",
         {{"methodName", "a"}, {"d", "First"}, {"methodName", "a"}, {"d", "Second"}},
         1,
         2,
         PersistOptional,
         false},
        {"disabled",
         {{"methodName", "a"}, {"d", "A"}, {"persist", "disabled-now"}},
         1,
         1,
         PersistDisabled,
         false},
        {"other persist is optional", {{"persist", "sometimes"}}, 0, 0, PersistOptional, false},
        {"name last, no description", {{"methodName", "a"}}, 1, 1, PersistOptional, false},
    };
    for (const Case &c : cases) {
        // The persist rows show how the value is matched: "disabled-now" counts as disabled, so
        // the comparison is not for the exact word, and an unknown or absent value falls back to
        // optional.
        const MethodList list = parseMethodList(c.vars);
        EXPECT_EQ(list.methods.size(), c.methods) << c.name;
        EXPECT_EQ(list.descriptions.size(), c.choices) << c.name;
        EXPECT_EQ(list.persistMode, c.persist) << c.name;
        EXPECT_EQ(list.useCombo, c.combo) << c.name;
    }
    // The counts in the table cannot tell which description the repeated name kept, so this looks
    // it up: the later one.
    const MethodList repeated = parseMethodList(
        {{"methodName", "a"}, {"d", "First"}, {"methodName", "a"}, {"d", "Second"}});
    EXPECT_EQ(repeated.methods.at("a"), "Second");
    // methodFor goes from the description the user picked back to the name sent to the server. Two
    // methods with one description are ambiguous, and the answer must not depend on arrival order:
    // zeta comes first in the list, yet alpha is returned.
    const MethodList same = parseMethodList(
        {{"methodName", "zeta"}, {"d", "Same"}, {"methodName", "alpha"}, {"d", "Same"}});
    EXPECT_EQ(same.methodFor("Same"), "alpha") << "the name that sorts first wins";
    // A description that is not in the list gives an empty name instead of failing.
    EXPECT_EQ(same.methodFor("None"), "");
}

// responseMethod decides what the flow does next: 1 is polling, 2 is entering a code, 0 is
// neither. "poll-push" gives 1, so the text after "poll" does not matter. The parser must read on
// after responseMethod, or the message and challenge that follow it here would be lost.
TEST(InitAuthParse, LaterVariablesStillApply) {
    InitAuthAnswer a = parseInitAuth(
        {{"responseMethod", "poll-push"}, {"successMsg", "Sent"}, {"challenge", "K7"}});
    EXPECT_EQ(a.response, 1);
    EXPECT_EQ(a.successMsg, "Sent");
    EXPECT_EQ(a.challenge, "K7");
    EXPECT_EQ(parseInitAuth({{"responseMethod", "code"}}).response, 2);
    // Without responseMethod the answer stays 0, the value behind the failure tested in
    // InitAuthWithoutResponseMethodFails.
    EXPECT_EQ(parseInitAuth({{"successMsg", "x"}}).response, 0);
}

// Drives one flow and checks the request it hands out.
// Answers the next request f makes; fails when it makes none.
::testing::AssertionResult AnswerNext(MfaFlow &f, int result, const RunResults &results) {
    // Taking a request also removes it from the flow, so a false return here means that the flow
    // is waiting for the user or has ended.
    MfaFlow::Request r;
    if (!f.takeRequest(r)) return ::testing::AssertionFailure() << "no request to answer";
    // The ticket ties the results to the request they answer, which is how the flow can tell a
    // late answer from a current one.
    f.commandDone(r.ticket, result, results);
    return ::testing::AssertionSuccess();
}

// f begun on a second-factor demand, the one method of the list answer
// started by the init-auth answer.
::testing::AssertionResult StartOnlyMethod(MfaFlow &f, Vars list, Vars started) {
    // A startup check that already demands the second factor skips the flow's own first check, so
    // the first request to answer is list-methods.
    f.begin(Error(MsgServer::SecondFactorRequired));
    ::testing::AssertionResult listed = AnswerNext(f, 1, Stat(std::move(list)));
    // Returned early so that the failure is reported for the list step and init-auth is not
    // answered in its place.
    if (!listed) return listed;
    // Works only for a list that starts its method without asking the user: one method with
    // persist enforced or disabled. With optional the flow stops at the selection page, makes no
    // request, and this call fails.
    return AnswerNext(f, 1, Stat(std::move(started)));
}

// The framework builds a new fixture for each test, so flow begins unused every time. Tests that
// loop over a table make their own MfaFlow per row instead, because a row leaves its flow in an
// end state.
class FlowTest : public ::testing::Test {
protected:
    MfaFlow::Request next() {
        MfaFlow::Request r;
        // EXPECT and not ASSERT, because the fatal macros need a function that returns void. When
        // there is no request the test goes on with a default one, and the checks after it fail
        // too.
        EXPECT_TRUE(flow.takeRequest(r));
        return r;
    }
    // Takes the request explicitly, so a test can hold one back and answer it after the flow has
    // moved on.
    void answer(const MfaFlow::Request &r, int result, const RunResults &results) {
        flow.commandDone(r.ticket, result, results);
    }
    // begin -> list-methods with the given list.
    void toList(Vars vars) {
        flow.begin(Error(MsgServer::SecondFactorRequired));
        MfaFlow::Request r = next();
        // A failure here leaves only this helper, not the calling test, which then goes on with a
        // flow that has no list.
        ASSERT_EQ(r.args(), (std::vector<std::string>{"login2", "-S", "list-methods"}));
        answer(r, 1, Stat(std::move(vars)));
    }
    // The descriptions are what choose() takes and the names are what the commands carry: "Enter a
    // code" must come out as "-m otp".
    const Vars twoMethods = {{"methodName", "push"},
                             {"methodDesc", "Approve on phone"},
                             {"methodName", "otp"},
                             {"methodDesc", "Enter a code"},
                             {"persist", "optional"}};
    MfaFlow flow;
};

// An approval ends the flow at once with no command to run. A demand for the second factor opens
// the selection page with list-methods waiting, and an empty startup result leaves the flow in
// Starting with its own first check to run.
TEST_F(FlowTest, StartPathsFromTheStartupCheck) {
    struct Case {
        const char *name;
        RunResults startup;
        MfaFlow::State state;
        // Whether a command must be waiting right after begin(). An approved flow that still
        // handed one out would make the front end run a needless command.
        bool request;
        const char *message;
    } cases[] = {
        {"approved info", Error(MsgServer::AlreadyApproved), MfaFlow::Succeeded, false,
         "Success! Completing login..."},
        {"no second factor", Error(MsgServer::NoSecondFactor, {"bob"}), MfaFlow::Succeeded, false,
         "Success! Completing login..."},
        {"second factor", Error(MsgServer::SecondFactorRequired), MfaFlow::SelectMethod, true, ""},
        {"nothing", RunResults(), MfaFlow::Starting, true, ""},
    };
    for (const Case &c : cases) {
        MfaFlow f;
        f.begin(c.startup);
        EXPECT_EQ(f.state(), c.state) << c.name;
        MfaFlow::Request r;
        EXPECT_EQ(f.takeRequest(r), c.request) << c.name;
        EXPECT_EQ(f.view().message, c.message) << c.name;
    }
    MfaFlow f;
    // Info lines sent with an approval take the place of the fixed success text.
    RunResults approved = Error(MsgServer::AlreadyApproved);
    approved.hasInfo = true;
    approved.info = {"Second factor authentication already approved."};
    f.begin(approved);
    EXPECT_EQ(f.view().message, "Second factor authentication already approved.");
}

// An answer to the flow's next command and where it leaves the flow.
struct AnswerCase {
    const char *name;
    // What the command returned: -1 for a failure, 0 when the connection was lost, and 1 when it
    // ran without failing. A 1 can still come with a warning in results.
    int result;
    RunResults results;
    MfaFlow::State state;
    const char *message;
};

// The class of the message is weighed before the sign of the result, so an approval sent with
// severity 3 and -1 still succeeds, while an unclassified error with -1 fails. Several info lines
// are joined with a line feed.
TEST_F(FlowTest, FirstCheckOutcomes) {
    const AnswerCase cases[] = {
        {"info lines", 1, Info({"approved", "for bob"}), MfaFlow::Succeeded, "approved\nfor bob"},
        {"nothing to show", 1, RunResults(), MfaFlow::Succeeded, "Success! Completing login..."},
        {"second factor", -1, Error(MsgServer::SecondFactorRequired), MfaFlow::SelectMethod, ""},
        // The server says the factor is met, in a failure: still approved.
        {"already approved as a failure", -1, Error(WithSeverity(MsgServer::AlreadyApproved, 3)),
         MfaFlow::Succeeded, "Success! Completing login..."},
        {"other error", -1, Error(MsgServer::UnknownCommand), MfaFlow::Failed,
         "Unknown command.  Try 'vq help' for info.\n"},
        {"no connection", 0, RunResults(), MfaFlow::Failed,
         "The connection to the server was lost. Try again or Close to restart."},
    };
    for (const AnswerCase &c : cases) {
        MfaFlow f;
        // An empty startup result makes the flow ask the server itself, and it is that first check
        // which the row answers.
        f.begin(RunResults());
        MfaFlow::Request r;
        ASSERT_TRUE(f.takeRequest(r));
        f.commandDone(r.ticket, c.result, c.results);
        EXPECT_EQ(f.state(), c.state) << c.name;
        EXPECT_EQ(f.view().message, c.message) << c.name;
    }
}

// A method starts directly when there is nothing left for the user to decide: at most one method,
// and persist enforced or disabled. A single method with optional still waits, because the user
// has the persist box to set. An empty list also goes on to init-auth.
TEST_F(FlowTest, ListDecidesBetweenChoiceAndDirectStart) {
    struct Case {
        const char *name;
        Vars vars;
        MfaFlow::State state;
        bool persistVisible;
        bool persistChecked;
        bool persistArg;
    } cases[] = {
        {"several", twoMethods, MfaFlow::SelectMethod, true, false, false},
        {"one optional",
         {{"methodName", "otp"}, {"d", "Code"}, {"persist", "optional"}},
         MfaFlow::SelectMethod,
         true,
         false,
         false},
        {"one enforced",
         {{"methodName", "otp"}, {"d", "Code"}, {"persist", "enforced"}},
         MfaFlow::MethodStarting,
         false,
         true,
         true},
        {"one disabled",
         {{"methodName", "push"}, {"d", "Push"}, {"persist", "disabled"}},
         MfaFlow::MethodStarting,
         false,
         false,
         false},
        {"none", {{"persist", "disabled"}}, MfaFlow::MethodStarting, false, false, false},
    };
    for (const Case &c : cases) {
        MfaFlow f;
        f.begin(Error(MsgServer::SecondFactorRequired));
        ASSERT_TRUE(AnswerNext(f, 1, Stat(c.vars)));
        EXPECT_EQ(f.state(), c.state) << c.name;
        EXPECT_EQ(f.view().persistVisible, c.persistVisible) << c.name;
        EXPECT_EQ(f.view().persistChecked, c.persistChecked) << c.name;
        MfaFlow::Request init;
        // Only a direct start has an init-auth request to look at; the other rows wait for
        // okClicked().
        if (c.state == MfaFlow::MethodStarting) {
            ASSERT_TRUE(f.takeRequest(init)) << c.name;
            EXPECT_EQ(init.command, MfaFlow::InitAuth) << c.name;
            EXPECT_EQ(init.persist, c.persistArg) << c.name;
            // "-p" comes last in the arguments when persist is set. In the other direct starts the
            // last argument is something else, so the comparison gives false and matches
            // persistArg.
            EXPECT_EQ(init.args().back() == "-p", c.persistArg) << c.name;
        }
    }
}

// A successful command without stat records is a failure here, unlike the "none" row of the test
// above, where a lone persist record is enough for the flow to go on.
TEST_F(FlowTest, ListFailureAndEmptyAnswer) {
    struct Case {
        const char *name;
        int result;
        RunResults results;
        const char *message;
    } cases[] = {
        {"error", -1, Error(MsgServer::UnknownCommand),
         "Unknown command.  Try 'vq help' for info.\n"},
        {"no records", 1, RunResults(),
         "The server sent no result. Try again or Close to restart."},
        {"no connection", 0, RunResults(),
         "The connection to the server was lost. Try again or Close to restart."},
    };
    for (const Case &c : cases) {
        MfaFlow f;
        f.begin(Error(MsgServer::SecondFactorRequired));
        ASSERT_TRUE(AnswerNext(f, c.result, c.results));
        EXPECT_EQ(f.state(), MfaFlow::Failed) << c.name;
        EXPECT_EQ(f.view().message, c.message) << c.name;
        // The failure page swaps Cancel for Try Again, as there is no longer a request to cancel.
        EXPECT_TRUE(f.view().tryAgainVisible) << c.name;
        EXPECT_FALSE(f.view().cancelVisible) << c.name;
    }
}

// okClicked() has three meanings over this test, set by the current page: it starts the chosen
// method, then submits the code, and at the end closes the window. Its text matters on the code
// page, so the other calls pass an empty string.
TEST_F(FlowTest, CodeAcceptedAfterCorrection) {
    toList(twoMethods);
    flow.choose("Enter a code");
    flow.okClicked("");
    // The loading page must show as soon as OK is pressed, before the front end has taken the
    // request.
    EXPECT_EQ(flow.view().loadingText, "Processing...");
    MfaFlow::Request init = next();
    EXPECT_EQ(init.args(), (std::vector<std::string>{"login2", "-S", "init-auth", "-m", "otp"}));
    answer(init, 1,
           Stat({{"challenge", "K7"}, {"successMsg", "Code sent"}, {"responseMethod", "code"}}));
    EXPECT_EQ(flow.state(), MfaFlow::EnterCode);
    EXPECT_EQ(flow.view().okText, "Login");
    EXPECT_EQ(flow.view().challenge, "K7");
    EXPECT_EQ(flow.view().codeMessage, "Code sent");

    flow.okClicked("111111");
    MfaFlow::Request wrong = next();
    EXPECT_EQ(wrong.args(), (std::vector<std::string>{"login2", "-S", "check-auth", "-m", "otp"}));
    // The code travels in its own field and does not appear in the command's arguments checked
    // above.
    EXPECT_EQ(wrong.code, "111111");
    // While a code is being entered, a failed validation is a wrong code that can be corrected, so
    // the page stays and shows the second bound value. The same message during polling ends the
    // flow, as PollingOutcomes shows.
    answer(wrong, -1,
           Error(MsgServer::TriggerValidationFailed, {"auth-check-2fa", "Invalid one-time code."}));
    EXPECT_EQ(flow.state(), MfaFlow::EnterCode);
    EXPECT_TRUE(flow.view().codeErrorVisible);
    EXPECT_EQ(flow.view().codeError, "Invalid one-time code.");

    // The second attempt follows directly on the first, with no new init-auth between them.
    flow.okClicked("246810");
    MfaFlow::Request right = next();
    answer(right, 1, Info({"Second factor authentication approved."}));
    EXPECT_EQ(flow.state(), MfaFlow::Succeeded);
    EXPECT_EQ(flow.view().message, "Second factor authentication approved.");
    EXPECT_FALSE(flow.view().cancelVisible);
    EXPECT_EQ(flow.view().okText, "Close");
    // On the last page OK closes the window, and the exit status is 0 because the flow had
    // succeeded.
    flow.okClicked("");
    EXPECT_EQ(flow.exitStatus(), 0);
}

// A refusal fails the flow even as a warning with result 1, and an approval succeeds even as a
// failure with -1. The result decides for messages that are neither: the read-only warning with 1
// succeeds. A refusal judged by its result alone would be taken for an approval.
TEST_F(FlowTest, CodeOutcomes) {
    const AnswerCase cases[] = {
        {"must init", -1, Error(MsgServer::MustInitAuth), MfaFlow::Failed,
         "Unknown State. Try again or Close to restart."},
        {"rejected", -1, Error(MsgServer::TriggerRejectedOtp), MfaFlow::Failed,
         "Second factor authentication rejected by auth-check-2fa trigger (otp prompt).\n"},
        {"accepted without lines", 1, RunResults(), MfaFlow::Succeeded,
         "Success! Completing login..."},
        // A warning about something else: the code check ran without failing.
        {"accepted with another warning", 1, ReadOnlyWarning(), MfaFlow::Succeeded,
         "Success! Completing login..."},
        {"a refusal sent as a warning", 1, Error(WithSeverity(MsgServer::TriggerRejectedOtp, 2)),
         MfaFlow::Failed,
         "Second factor authentication rejected by auth-check-2fa trigger (otp prompt).\n"},
        {"already approved as a failure", -1, Error(WithSeverity(MsgServer::AlreadyApproved, 3)),
         MfaFlow::Succeeded, "Success! Completing login..."},
        {"no connection", 0, RunResults(), MfaFlow::Failed,
         "The connection to the server was lost. Try again or Close to restart."},
    };
    for (const AnswerCase &c : cases) {
        MfaFlow f;
        // persist is disabled so that the single method starts without a selection page, and
        // "code" leads to the code page.
        ASSERT_TRUE(StartOnlyMethod(f,
                                    {{"methodName", "otp"}, {"d", "Code"}, {"persist", "disabled"}},
                                    {{"responseMethod", "code"}}));
        ASSERT_EQ(f.state(), MfaFlow::EnterCode) << c.name;
        // The value of the code does not matter, since the row supplies the server's verdict.
        f.okClicked("1");
        ASSERT_TRUE(AnswerNext(f, c.result, c.results));
        EXPECT_EQ(f.state(), c.state) << c.name;
        EXPECT_EQ(f.view().message, c.message) << c.name;
    }
}

TEST_F(FlowTest, PollingOutcomes) {
    // The server can also report a pending approval as an info line of a command that succeeded.
    // infoCodes carries the message's code along with the text: the approved row below sends an
    // info line without codes and ends in success, while this one must keep polling.
    RunResults retrying;
    retrying.hasInfo = true;
    retrying.info = {"Second factor authentication approval is pending. Retrying..."};
    retrying.infoCodes = {MsgServer::SecondFactorRetrying.UniqueCode()};
    // With both bound values empty there is no text from the trigger to show, so the flow falls
    // back to "Login request denied".
    RunResults triggerEmpty = Error(MsgServer::TriggerValidationFailed, {"", ""});
    // When a refusal brings info lines, these are shown in place of the rendered error.
    RunResults rejectedWithInfo = Error(MsgServer::SecondFactorRejected);
    rejectedWithInfo.hasInfo = true;
    rejectedWithInfo.info = {"Denied by the user"};
    struct Case {
        const char *name;
        int result;
        RunResults results;
        MfaFlow::State state;
        // Whether the front end must keep its poll timer running after the answer. It stays true
        // for the three pending rows and is false once the flow has succeeded or failed.
        bool polling;
        const char *message;
    } cases[] = {
        {"pending", -1, Error(MsgServer::SecondFactorPending), MfaFlow::Polling, true,
         "Second factor authentication approval is pending.\n"},
        {"pending, retrying info", 1, retrying, MfaFlow::Polling, true, ""},
        // "Pending. Retrying..." as a failure is still pending, not a refusal.
        {"pending, retrying failure", -1, Error(MsgServer::SecondFactorRetrying), MfaFlow::Polling,
         true, "Second factor authentication approval is pending. Retrying...\n"},
        {"approved with another warning", 1, ReadOnlyWarning(), MfaFlow::Succeeded, false,
         "Success! Completing login..."},
        {"rejected as a warning", 1, Error(WithSeverity(MsgServer::SecondFactorRejected, 2)),
         MfaFlow::Failed, false, "Second factor authentication was rejected.\n"},
        {"already approved as a failure", -1, Error(WithSeverity(MsgServer::AlreadyApproved, 3)),
         MfaFlow::Succeeded, false, "Success! Completing login..."},
        {"approved", 1, Info({"Second factor authentication approved."}), MfaFlow::Succeeded, false,
         "Second factor authentication approved."},
        {"approved, no lines", 1, RunResults(), MfaFlow::Succeeded, false,
         "Success! Completing login..."},
        {"rejected", -1, Error(MsgServer::SecondFactorRejected), MfaFlow::Failed, false,
         "Second factor authentication was rejected.\n"},
        {"rejected with info", -1, rejectedWithInfo, MfaFlow::Failed, false, "Denied by the user"},
        {"trigger failed", -1,
         Error(MsgServer::TriggerValidationFailed, {"policy", "Push request denied by policy."}),
         MfaFlow::Failed, false, "Push request denied by policy."},
        {"trigger failed, empty values", -1, triggerEmpty, MfaFlow::Failed, false,
         "Login request denied"},
        {"trigger rejected", -1, Error(MsgServer::TriggerRejectedExternal), MfaFlow::Failed, false,
         "Second factor authentication rejected by auth-check-2fa trigger (external prompt).\n"},
        {"other error stops polling", -1, Error(MsgServer::UnknownCommand), MfaFlow::Failed, false,
         "Unknown command.  Try 'vq help' for info.\n"},
        {"no connection", 0, RunResults(), MfaFlow::Failed, false,
         "The connection to the server was lost. Try again or Close to restart."},
    };
    for (const Case &c : cases) {
        MfaFlow f;
        ASSERT_TRUE(
            StartOnlyMethod(f, {{"methodName", "push"}, {"d", "Push"}, {"persist", "disabled"}},
                            {{"successMsg", "Check your phone"}, {"responseMethod", "poll"}}));
        ASSERT_EQ(f.state(), MfaFlow::Polling) << c.name;
        // The successMsg of the init-auth answer is what the user reads while waiting, and it is
        // held apart from view().message, which takes the outcome.
        EXPECT_TRUE(f.view().loadingMessageVisible);
        EXPECT_EQ(f.view().loadingMessage, "Check your phone");
        ASSERT_TRUE(f.pollingWanted());
        // The flow has no timer of its own: the front end calls pollTick() while pollingWanted()
        // is true, and a tick queues one check.
        f.pollTick();
        MfaFlow::Request r;
        ASSERT_TRUE(f.takeRequest(r)) << c.name;
        // The polling check carries no "-m" and method name, unlike the check that sends a code.
        EXPECT_EQ(r.args(), (std::vector<std::string>{"login2", "-S", "check-auth"}));
        // The first poll has been taken but not answered. A second one now would let two answers
        // race for the same wait.
        f.pollTick();
        MfaFlow::Request extra;
        EXPECT_FALSE(f.takeRequest(extra)) << c.name << ": a tick while a poll is in flight";
        f.commandDone(r.ticket, c.result, c.results);
        EXPECT_EQ(f.state(), c.state) << c.name;
        EXPECT_EQ(f.pollingWanted(), c.polling) << c.name;
        EXPECT_EQ(f.view().message, c.message) << c.name;
        // Must be cleared whatever the answer was. If a pending answer left it set, later ticks
        // would do nothing and the wait could not end in an approval.
        EXPECT_FALSE(f.pollInFlight()) << c.name;
    }
}

// An init-auth answer that names no way to answer leaves nothing to wait
// for: the flow ends on the failure page rather than on a loading page that
// nothing will change.
TEST_F(FlowTest, InitAuthWithoutResponseMethodFails) {
    // The message and the challenge are both present, so the failure comes from the absent
    // responseMethod alone.
    ASSERT_TRUE(StartOnlyMethod(flow,
                                {{"methodName", "push"}, {"d", "Push"}, {"persist", "disabled"}},
                                {{"successMsg", "Sent"}, {"challenge", "K7"}}));
    EXPECT_EQ(flow.state(), MfaFlow::Failed);
    EXPECT_EQ(flow.view().message, "The server sent no result. Try again or Close to restart.");
    EXPECT_TRUE(flow.view().tryAgainVisible);
    MfaFlow::Request none;
    // No retry is queued by itself; the next command waits for the user to press Try Again.
    EXPECT_FALSE(flow.takeRequest(none));
}

// The wait for an approval ends when the front end's clock passes the limit;
// a poll still in flight is dropped when it comes back.
TEST_F(FlowTest, PollLimitEndsTheWait) {
    // The limit is given in milliseconds and worded in the unit that fits: 600000 / 60000 is 10
    // minutes, and 1500 is below a minute and counts in seconds. A part of a second counts up, so
    // 1500 reads as 2 seconds and 100 as 1, and a count of one takes the singular.
    EXPECT_EQ(MfaText::noApproval(600000),
              "No approval arrived in 10 minutes. Try again or Close to restart.");
    EXPECT_EQ(MfaText::noApproval(1500),
              "No approval arrived in 2 seconds. Try again or Close to restart.");
    EXPECT_EQ(MfaText::noApproval(60000),
              "No approval arrived in 1 minute. Try again or Close to restart.");
    EXPECT_EQ(MfaText::noApproval(1000),
              "No approval arrived in 1 second. Try again or Close to restart.");
    EXPECT_EQ(MfaText::noApproval(100),
              "No approval arrived in 1 second. Try again or Close to restart.");
    // A limit that runs out while the flow is not polling must not end it, so a stray timer call
    // does no harm before the wait has begun.
    flow.pollLimitReached(600000);
    EXPECT_EQ(flow.state(), MfaFlow::Starting) << "no effect before polling";
    ASSERT_TRUE(StartOnlyMethod(flow,
                                {{"methodName", "push"}, {"d", "Push"}, {"persist", "disabled"}},
                                {{"responseMethod", "poll"}}));
    flow.pollTick();
    MfaFlow::Request poll = next();
    // The flow does not measure time itself: the call ends the wait, and the number serves for the
    // message.
    flow.pollLimitReached(600000);
    EXPECT_EQ(flow.state(), MfaFlow::Failed);
    EXPECT_FALSE(flow.pollingWanted());
    EXPECT_EQ(flow.view().message,
              "No approval arrived in 10 minutes. Try again or Close to restart.");
    EXPECT_TRUE(flow.view().tryAgainVisible);
    // The request was taken while polling, so its ticket is known but no longer current. Accepting
    // it would turn a page that already says the wait is over into a success.
    answer(poll, 1, Info({"Second factor authentication approved."}));
    EXPECT_EQ(flow.state(), MfaFlow::Failed) << "the late approval is dropped";
}

// Follows one flow through a pending poll, Cancel with another poll in flight, Try Again, and a
// second Cancel. The two cancels show different texts because the first has a pending message to
// keep and the second does not.
TEST_F(FlowTest, CancelDropsLateResultsAndTryAgainReturnsToTheList) {
    toList(twoMethods);
    flow.choose("Approve on phone");
    flow.okClicked("");
    MfaFlow::Request init = next();
    answer(init, 1, Stat({{"responseMethod", "poll"}}));
    flow.pollTick();
    MfaFlow::Request poll = next();
    answer(poll, -1, Error(MsgServer::SecondFactorPending));
    flow.pollTick();
    // Left unanswered until after Cancel, so that a true approval arrives when the user has
    // already given up.
    MfaFlow::Request inFlight = next();
    flow.cancelClicked();
    EXPECT_EQ(flow.state(), MfaFlow::Failed);
    EXPECT_FALSE(flow.pollingWanted());
    EXPECT_EQ(flow.view().message, "Second factor authentication approval is pending.\n")
        << "the last pending message stays";
    answer(inFlight, 1, Info({"approved"}));
    EXPECT_EQ(flow.state(), MfaFlow::Failed) << "a result after Cancel is dropped";

    flow.tryAgainClicked();
    EXPECT_EQ(flow.state(), MfaFlow::SelectMethod);
    EXPECT_EQ(flow.view().page, MfaView::SelectPage);
    // The text of the ended attempt is cleared; otherwise the next Cancel would show the old
    // pending message again.
    EXPECT_TRUE(flow.view().message.empty());
    MfaFlow::Request none;
    EXPECT_FALSE(flow.takeRequest(none)) << "the last list is reused";
    flow.cancelClicked();
    EXPECT_EQ(flow.view().message, "Authentication request canceled");
    flow.okClicked("");
    // Closing after a cancel gives 1, so a caller that reads the exit status does not take it for
    // a verified login.
    EXPECT_EQ(flow.exitStatus(), 1);
}

// Closing the window is an exit from whatever state the flow is in. The first flow is still in
// Starting with a check waiting, which counts as failure, while the approved one keeps its 0.
TEST_F(FlowTest, WindowClosedEndsWithFailureUnlessSucceeded) {
    MfaFlow f;
    f.begin(RunResults());
    f.windowClosed();
    EXPECT_EQ(f.exitStatus(), 1);
    MfaFlow ok;
    ok.begin(Error(MsgServer::AlreadyApproved));
    ok.windowClosed();
    EXPECT_EQ(ok.exitStatus(), 0);
}

// Result and message decide together. The unknown-command message with -1 goes on to Verify, where
// the flow runs its own check, but as a warning with result 1 it is Critical and its text is
// shown. A result of 0 means that nothing ran, which is Critical too.
TEST(StartupCheck, FirstResultDecidesWhatTheUserMustDo) {
    RunResults warning = Error(WithSeverity(MsgServer::UnknownCommand, 2));
    struct Case {
        const char *name;
        int result;
        RunResults results;
        StartupStep::Kind kind;
        // Null means that the loop leaves the text unchecked; the trust text is tested separately
        // below for the fingerprint it must hold.
        const char *text;
    } cases[] = {
        {"nothing ran", 0, RunResults(), StartupStep::Critical,
         "Error initializing the VQ Api. Exiting..."},
        {"no error", 1, RunResults(), StartupStep::Verify, ""},
        {"a warning", 1, warning, StartupStep::Critical,
         "Unknown command.  Try 'vq help' for info.\n"},
        {"trust", -1, Error(MsgRpc::ServerKeyUnknown, {"127.0.0.1:1", "AA:BB"}), StartupStep::Trust,
         nullptr},
        {"login", -1, Error(MsgServer::PasswordUnset), StartupStep::Login, ""},
        {"change", -1, Error(MsgServer::PasswordMustBeSet), StartupStep::ChangePassword, ""},
        {"second factor", -1, Error(MsgServer::SecondFactorRequired), StartupStep::Verify, ""},
        {"approved", -1, Error(MsgServer::AlreadyApproved), StartupStep::Verify, ""},
        {"other", -1, Error(MsgServer::UnknownCommand), StartupStep::Verify, ""},
    };
    for (const Case &c : cases) {
        const StartupStep step = decideStartup(c.result, c.results);
        EXPECT_EQ(step.kind, c.kind) << c.name;
        if (c.text) {
            EXPECT_EQ(step.text, c.text) << c.name;
        }
    }
    const StartupStep trust =
        decideStartup(-1, Error(MsgRpc::ServerKeyUnknown, {"127.0.0.1:1", "AA:BB"}));
    EXPECT_NE(trust.text.find("AA:BB"), std::string::npos)
        << "the fingerprint reaches the trust dialog";
    // The prompts are compared whole, with their blank line and trailing space, because they are
    // shown exactly as built.
    EXPECT_EQ(StartupText::loginPrompt("alice", "h:1"),
              "A password is required for user \"alice\" on server \"h:1\"\n\nPlease enter the "
              "password: ");
    EXPECT_EQ(StartupText::changePrompt("alice", "h:1"),
              "Reset password for user \"alice\" on server \"h:1\"\n\n Enter old password: ");
}

// The sentence and the reason under it, the same in both front ends.
TEST(StartupText, ConnectionTexts) {
    // A reason goes on its own line under the sentence. An empty or blank one adds nothing, not
    // even a line feed, and line feeds inside a reason of several lines are kept.
    EXPECT_EQ(StartupText::initFailedBecause("Connection refused"),
              "Error initializing the VQ Api. Exiting...\nConnection refused");
    EXPECT_EQ(StartupText::initFailedBecause(""), "Error initializing the VQ Api. Exiting...");
    EXPECT_EQ(StartupText::initFailedBecause("\n \n"), "Error initializing the VQ Api. Exiting...");
    EXPECT_EQ(
        StartupText::initFailedBecause("TCP connect to h:1 failed.\nconnect: h:1: ECONNREFUSED\n"),
        "Error initializing the VQ Api. Exiting...\nTCP connect to h:1 failed.\nconnect: h:1: "
        "ECONNREFUSED")
        << "the rendered error's final line feed goes";
    EXPECT_EQ(StartupText::connecting("ssl:h:1666"), "Connecting to ssl:h:1666...");
    // FINGERPRINT stays as a literal word for the user to fill in with the value from the
    // administrator; the hint does not put the new key into the command itself.
    EXPECT_EQ(StartupText::changedKeyHint("ssl:h:1666", "alice"),
              "If the key was changed on purpose, compare the fingerprint above with the one your "
              "administrator gives, then replace the trusted key with: orvelmfa-cli --replace-key "
              "FINGERPRINT ssl:h:1666 alice");
    // The name holds a space and a quote, so it has to pass through the same quoting as
    // shellWord(), while the address needs none and stays bare.
    EXPECT_NE(StartupText::changedKeyHint("h:1", "ann o'neil").find("h:1 'ann o'\\''neil'"),
              std::string::npos)
        << "the command can be pasted into a shell";
}

// Words made of plain characters, with colon, dot and at sign among them, stay as they are; others
// go into single quotes, where the shell expands nothing. A quote cannot stand inside them, so
// it's becomes 'it'\''s': close, an escaped quote, open again. An empty word becomes '' because
// otherwise the argument would vanish from the command line.
TEST(StartupText, ShellWords) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"ssl:vq.example.com:1666", "ssl:vq.example.com:1666"},
        {"alice@corp", "alice@corp"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
        {"", "''"},
    };
    for (const auto &c : cases) EXPECT_EQ(shellWord(c.in), c.out) << c.in;
}

// The fingerprint is the second bound value of both refusals; the address before it and the
// command after it are not part of it. Results without such a refusal give None and an empty
// fingerprint.
TEST(ServerKey, RefusalsAndFingerprints) {
    const std::string key = "AB:CD:EF:01";
    struct Case {
        const char *name;
        RunResults results;
        ServerKeyRefusal::Kind kind;
        const char *fingerprint;
    } cases[] = {
        {"first use", Error(MsgRpc::ServerKeyUnknown, {"127.0.0.1:1", key, "vq trust"}),
         ServerKeyRefusal::Unknown, "AB:CD:EF:01"},
        {"changed", Error(MsgRpc::ServerKeyChanged, {"127.0.0.1:1", key, "vq trust"}),
         ServerKeyRefusal::Changed, "AB:CD:EF:01"},
        {"other error", Error(MsgServer::SecondFactorRequired), ServerKeyRefusal::None, ""},
        {"no error", RunResults(), ServerKeyRefusal::None, ""},
    };
    for (const Case &c : cases) {
        const ServerKeyRefusal refusal = serverKeyRefusal(c.results);
        EXPECT_EQ(refusal.kind, c.kind) << c.name;
        EXPECT_EQ(refusal.fingerprint, c.fingerprint) << c.name;
    }

    // Letter case is ignored, but both sides must also be well formed. Equal strings such as
    // "AB:CD:" or "AB:CD:EG" still do not match, nor do two empty ones, so the empty fingerprint
    // of a result without a refusal cannot equal another empty value.
    const struct {
        const char *a, *b;
        bool same;
    } pairs[] = {
        {"AB:CD:EF", "AB:CD:EF", true},
        {"ab:cd:ef", "AB:CD:EF", true},
        {"AB:CD:EF", "AB:CD:EE", false},
        {"AB:CD", "AB:CD:EF", false},
        {"ABCDEF", "AB:CD:EF", false},
        {"AB:CD:", "AB:CD:", false},
        {"", "", false},
        {"AB:CD:EG", "AB:CD:EG", false},
    };
    for (const auto &p : pairs) EXPECT_EQ(sameFingerprint(p.a, p.b), p.same) << p.a << " " << p.b;
    // A fingerprint is one or more pairs of hex digits with a single colon between them, in upper
    // or lower case. There is no fixed number of pairs, so "AB" alone passes.
    for (const char *good : {"AB", "ab:01", "00:11:22:33"})
        EXPECT_TRUE(isFingerprint(good)) << good;
    // Covers the ways the form can break: nothing at all, half a pair, a colon at the end, at the
    // start or doubled, another separator, and letters beyond F.
    for (const char *bad : {"", "A", "AB:", ":AB", "AB:C", "AB-CD", "AB::CD", "GG"})
        EXPECT_FALSE(isFingerprint(bad)) << bad;
}

}  // namespace
