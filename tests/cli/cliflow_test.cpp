// The terminal flow's own decisions, with a scripted runner for the outcomes
// the test server does not play (a run that returns 0, an error of severity
// warning, a trust command that fails, an init-auth answer without a
// response method). Standard input, output and error are real files, so the
// terminal layer takes its no-terminal paths. The flows against the real
// server, in a pseudo-terminal, are in tests/cli/test_cli.py.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/cliflow.h"
#include "cli/clioptions.h"
#include "cli/cliterminal.h"
#include "flow/commandrunner.h"
#include "flow/fronttunables.h"
#include "support/msgrpc.h"
#include "support/msgserver.h"

namespace {

using Args = std::vector<std::string>;

// One expected command and its scripted answer. Play compares args with what the flow really ran,
// then hands back result and makes results the runner's latest ones.
struct Step {
    Args args;  // what must run; {"login", "<pw>"} for login
    // The scripts below use 1 for a command that was answered, -1 for one that failed with an
    // error in results, and 0 for a connection that was lost.
    int result;
    RunResults results;
};

// Sets both the flag and the message, as the flow is given the two separately. Callers may still
// bind the message's parameters on the returned copy, as KeyError does.
RunResults Error(const MessageId &id) {
    RunResults r;
    r.hasError = true;
    r.error.Post(id);
    return r;
}

// The pairs stay a flat list in the order given, and names may repeat: two methods are two runs of
// methodName and methodDesc, followed by one persist for the whole list. A map would lose both the
// order and the repeats.
RunResults Records(std::vector<std::pair<std::string, std::string>> stat) {
    RunResults r;
    r.hasStat = true;
    r.stat = std::move(stat);
    return r;
}

RunResults Info(const char *line) {
    RunResults r;
    r.hasInfo = true;
    r.info.push_back(line);
    return r;
}

// Plays the steps in order; anything else fails the test.
class ScriptedRunner : public CommandRunner {
public:
    // The failure text is what connectFailure() gives back for the whole run; it matters to
    // scripts in which a command returns 0.
    explicit ScriptedRunner(std::vector<Step> steps, std::string failure = std::string())
        : steps(std::move(steps)), failure(std::move(failure)) {}

    // The runner claims to be connected from the start, so a script plays a lost connection
    // through a step whose result is 0, not through this call.
    int ensureReady() override { return 1; }
    bool isReady() const override { return true; }
    int run(const Args &args) override { return Play(args); }
    // The password becomes the second word of the compared args, so a step such as {"login",
    // "wrong"} also checks which password the flow passed on.
    int login(const char *password) override { return Play({"login", password}); }
    int passwd(const char *oldPassword, const char *newPassword) override {
        return Play({"passwd", oldPassword, newPassword});
    }
    // Kept apart from the steps: an answer uses up no step and shows up in no args, so a test must
    // compare this list itself.
    void setOneTimeAnswer(const char *answer) override { oneTimeAnswers.push_back(answer); }
    RunResults results() const override { return last; }
    void abandon() override {}
    std::string connectFailure() const override { return failure; }

    // Index of the next step and also the count of steps used. It is public so that a test can
    // tell when the flow stopped before the end of its script.
    size_t played = 0;
    std::vector<std::string> oneTimeAnswers;

private:
    // All commands that a script can expect pass through here. When the script has run out,
    // ADD_FAILURE marks the test as failed but does not stop it, so the call still needs an
    // answer: empty results and 0, the same as a lost connection.
    int Play(const Args &args) {
        if (played >= steps.size()) {
            ADD_FAILURE() << "unexpected command " << args[0];
            last = RunResults();
            return 0;
        }
        const Step &step = steps[played++];
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        // After a mismatch the scripted answer is still given, so later differences in the same
        // run are reported too.
        EXPECT_EQ(args, step.args);
        last = step.results;
        return step.result;
    }

    std::vector<Step> steps;
    std::string failure;
    RunResults last;
};

// Runs the flow with standard input from text and the output captured.
struct Captured {
    int status;
    std::string out, err;
};

// The captured text was written through a duplicated descriptor that shares this file's offset,
// which therefore stands at the end; without the rewind nothing would be read.
std::string ReadAll(FILE *f) {
    std::string text;
    rewind(f);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return text;
}

// Redirects at descriptor level, so that output is caught whether it comes from stdio or from
// plain writes. The descriptors belong to the whole process, so nothing else may use the standard
// streams while this runs.
Captured RunFlow(ScriptedRunner &runner, const CliOptions &options, const std::string &input) {
    FILE *in = tmpfile(), *out = tmpfile(), *err = tmpfile();
    fwrite(input.data(), 1, input.size(), in);
    // Does two jobs before the flow reads: it pushes the buffered input into the file, where
    // descriptor 0 can see it, and sets the shared offset back to the start.
    rewind(in);
    // Text still buffered from before would otherwise be written after the switch and end up in
    // the captured output.
    fflush(stdout);
    int saved[3] = {dup(0), dup(1), dup(2)};
    dup2(fileno(in), 0);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    Captured c;
    {
        // The inner block destroys the flow and then the terminal while the descriptors still
        // point to the temporary files, so their destructors never act on the real streams.
        CliTerminal terminal;
        CliFlow flow(runner, terminal, options);
        c.status = flow.Run();
    }
    // Closing each saved copy after putting it back keeps the many cases of one test run from
    // using up descriptors.
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    c.out = ReadAll(out);
    c.err = ReadAll(err);
    fclose(in), fclose(out), fclose(err);
    return c;
}

const char kKey[] = "AB:CD:EF:01";

// The parameters are bound by position: the server's address, the key's fingerprint, and the
// command the message names, which ChangedKeyHint finds again in "use the 'vq trust' command".
RunResults KeyError(const MessageId &id, const char *key) {
    RunResults r = Error(id);
    r.error.Bind("127.0.0.1:1666").Bind(key).Bind("vq trust");
    return r;
}

const Args kCheck{"login2", "-S", "check-auth"};
const Args kList{"login2", "-S", "list-methods"};
const Args kInitPush{"login2", "-S", "init-auth", "-m", "push"};

// A list with a single method. The scripts vary persist: after "disabled" they go on to init-auth,
// while the "enforced" one ends at the list because another method was named.
std::vector<std::pair<std::string, std::string>> OnePush(const char *persist) {
    return {{"methodName", "push"}, {"methodDesc", "Push"}, {"persist", persist}};
}

// Filled by position, so a new field belongs at the end with a default; otherwise the values of
// the existing cases shift. The texts are searched for as parts of the output, not compared with
// all of it.
struct Case {
    const char *name;
    std::vector<Step> steps;
    std::string method;  // --method
    std::string input;   // standard input
    int status;
    const char *expectOut;                   // in standard output ("" = anything)
    const char *expectErr;                   // in standard error ("" = anything)
    std::string replaceKey = std::string();  // --replace-key
    // Also selects the polling pace in the test body: any value below 600000 gives 30 seconds
    // between polls, the default gives 0.01. PollLimitPasses sets 200, and its message speaks of 1
    // second.
    int pollLimitMs = 600000;
    std::string connectFailure = std::string();
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of the bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class CliFlowCases : public testing::TestWithParam<Case> {};

TEST_P(CliFlowCases, EndsAsExpected) {
    const Case &c = GetParam();
    ScriptedRunner runner(c.steps, c.connectFailure);
    CliOptions options;
    // Address and user appear in expected texts, such as the --replace-key hint and the trust
    // question, and the address is also bound in KeyError. Change them together.
    options.address = "127.0.0.1:1666";
    options.user = "alice";
    options.method = c.method;
    options.replaceKey = c.replaceKey;
    // Polls wait longer than any limit of these cases: only the limit can end them.
    options.pollSeconds = c.pollLimitMs < 600000 ? 30 : 0.01;
    // The limit is a global setting, so it is set before the flow starts and reset right after it,
    // before the checks, to leave later tests unaffected.
    fronttune::set(fronttune::PollLimit, c.pollLimitMs);
    Captured got = RunFlow(runner, options, c.input);
    fronttune::reset();
    EXPECT_EQ(got.status, c.status) << got.out << got.err;
    EXPECT_NE(got.out.find(c.expectOut), std::string::npos) << got.out;
    EXPECT_NE(got.err.find(c.expectErr), std::string::npos) << got.err;
    // Catches a flow that ends too early; Play itself reports one that runs too many commands.
    EXPECT_EQ(runner.played, c.steps.size()) << "steps left unplayed";
}

// Clear removes the message that Error posted but hasError stays true, so the flow gets an error
// that holds nothing but the maintenance text. Its case pairs this with result 1, not -1.
RunResults WarningOnly() {
    RunResults r = Error(MsgServer::SecondFactorRetrying);
    r.error.Clear();
    r.error.Post(MessageId{0x20001f91, "Server is read-only for maintenance."});
    return r;
}

// Input lines are used up in prompt order. In PasswordChangeChecksBeforeAnyCommand they form three
// rounds: old, new1, new2 do not match; old, an empty line, new1 is refused as empty; old, new1,
// new1 passes. Just the last round reaches the runner, hence a single passwd step. Case names
// become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Endings, CliFlowCases,
    testing::Values(
        // The connection could not be made again: the sentence and why.
        Case{"NotConnected",
             {{kCheck, 0, {}}},
             "push",
             "",
             1,
             "",
             "Error initializing the VQ Api. Exiting...\nTCP connect to 127.0.0.1:1666 failed.\n",
             "",
             600000,
             "TCP connect to 127.0.0.1:1666 failed.\nconnect: 127.0.0.1:1666: ECONNREFUSED\n"},
        Case{"PollLimitPasses",
             {{kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1, Records(OnePush("disabled"))},
              {kInitPush, 1, Records({{"responseMethod", "poll"}})}},
             "push",
             "",
             1,
             "",
             "No approval arrived in 1 second. Try again or Close to restart.",
             "",
             200},
        Case{"ChangedKeyHint",
             {{kCheck, -1, KeyError(MsgRpc::ServerKeyChanged, kKey)}},
             "push",
             "",
             1,
             "",
             "To allow connection use the 'vq trust' command.\nIf the key was changed on purpose, "
             "compare the fingerprint above with the one your administrator gives, then replace "
             "the trusted key with: orvelmfa-cli --replace-key FINGERPRINT 127.0.0.1:1666 alice\n"},
        Case{"ReplaceKeyOtherFingerprint",
             {{kCheck, -1, KeyError(MsgRpc::ServerKeyChanged, kKey)}},
             "push",
             "",
             1,
             "",
             "AB:CD:EF:00 is not the fingerprint of the key the server shows; the key was not "
             "replaced.",
             "AB:CD:EF:00"},
        // The trust command shows the key's warning again as it stores the key.
        Case{"ReplaceKeyThenLogIn",
             {{kCheck, -1, KeyError(MsgRpc::ServerKeyChanged, kKey)},
              {{"trust", "-i", kKey}, -1, KeyError(MsgRpc::ServerKeyChanged, kKey)},
              {kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1, Records(OnePush("disabled"))},
              {kInitPush, 1, Records({{"responseMethod", "poll"}})},
              {kCheck, 1, Info("Second factor authentication approved.")}},
             "push",
             "",
             0,
             "Replaced the trusted key of 127.0.0.1:1666 with AB:CD:EF:01.\n",
             "",
             "ab:cd:ef:01"},
        Case{"ReplaceKeyCannotStore",
             {{kCheck, -1, KeyError(MsgRpc::ServerKeyUnknown, kKey)},
              {{"trust", "-i", kKey}, -1, Error(MsgServer::UnknownCommand)}},
             "push",
             "",
             1,
             "",
             "Unknown command.  Try 'vq help' for info.\nConnection not trusted. Exiting...",
             "AB:CD:EF:01"},
        // A key trusted twice that still does not pass is not trusted again.
        Case{"ReplacedKeyThatNeverPasses",
             {{kCheck, -1, KeyError(MsgRpc::ServerKeyChanged, kKey)},
              {{"trust", "-i", kKey}, 1, {}},
              {kCheck, -1, KeyError(MsgRpc::ServerKeyChanged, kKey)},
              {{"trust", "-i", kKey}, 1, {}},
              {kCheck, -1, KeyError(MsgRpc::ServerKeyChanged, kKey)}},
             "push",
             "",
             1,
             "",
             "Connection not trusted. Exiting...",
             "AB:CD:EF:01"},
        Case{"WarningAtFirstCheck",
             {{kCheck, 1, WarningOnly()}},
             "push",
             "",
             1,
             "",
             "Server is read-only for maintenance."},
        // A first check without an error is followed by the flow's own.
        Case{"ApprovedAtSecondCheck",
             {{kCheck, 1, {}}, {kCheck, 1, Info("Second factor authentication already approved.")}},
             "push",
             "",
             0,
             "Second factor authentication already approved.",
             ""},
        Case{"LoginRefusedThenConnectionLost",
             {{kCheck, -1, Error(MsgServer::PasswordUnset)},
              {{"login", "wrong"}, -1, Error(MsgServer::PasswordInvalid)},
              {{"login", "again"}, 0, {}}},
             "push",
             "wrong\n\nagain\n",
             1,
             "Please enter the password: ",
             "Can not authenticate. Exiting..."},
        Case{"PasswordChangeChecksBeforeAnyCommand",
             {{kCheck, -1, Error(MsgServer::PasswordExpired)},
              {{"passwd", "old", "new1"}, 1, Info("Password updated.")},
              {kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1, Records(OnePush("disabled"))},
              {kInitPush, 1, Records({{"responseMethod", "poll"}})},
              {kCheck, 1, Info("Second factor authentication approved.")}},
             "push",
             "old\nnew1\nnew2\nold\n\nnew1\nold\nnew1\nnew1\n",
             0,
             "Second factor authentication approved.",
             "New passwords do not match\nNew passwords can not be empty\n"},
        Case{"TrustNeedsATerminal",
             {{kCheck, -1, Error(MsgRpc::ServerKeyUnknown)}},
             "push",
             "y\n",
             1,
             "Approve trust for \"alice\" on server \"127.0.0.1:1666\"",
             "not trusted yet"},
        Case{"SingleMethodStartsButIsNotTheNamedOne",
             {{kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1, Records(OnePush("enforced"))}},
             "otp",
             "",
             1,
             "",
             "the server offers no method \"otp\""},
        Case{"NamedMethodNotOffered",
             {{kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1,
               Records({{"methodName", "push"},
                        {"methodDesc", "Push"},
                        {"methodName", "sms"},
                        {"methodDesc", "Text \033[2J"},
                        {"persist", "optional"}})}},
             "otp",
             "",
             1,
             "",
             "it offers: push, sms"},
        // Chosen by name: a description shared with a method that sorts
        // first still starts the named one.
        Case{"NamedMethodSharesItsDescription",
             {{kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1,
               Records({{"methodName", "b"},
                        {"methodDesc", "Same"},
                        {"methodName", "a"},
                        {"methodDesc", "Same"},
                        {"persist", "disabled"}})},
              {{"login2", "-S", "init-auth", "-m", "b"}, 1, Records({{"responseMethod", "poll"}})},
              {kCheck, 1, Info("Second factor authentication approved.")}},
             "b",
             "",
             0,
             "Second factor authentication approved.",
             ""},
        Case{"InitAuthWithoutResponseMethod",
             {{kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1, Records(OnePush("disabled"))},
              {kInitPush, 1, Records({{"successMsg", "Sent."}})}},
             "push",
             "",
             1,
             "",
             "The server sent no result."},
        Case{"PollLosesTheConnection",
             {{kCheck, -1, Error(MsgServer::SecondFactorRequired)},
              {kList, 1, Records(OnePush("disabled"))},
              {kInitPush, 1, Records({{"successMsg", "Approve it."}, {"responseMethod", "poll"}})},
              {kCheck, -1, Error(MsgServer::SecondFactorPending)},
              {kCheck, 0, {}}},
             "push",
             "",
             1,
             "Approve it.\n",
             ""}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The code must reach the runner through setOneTimeAnswer alone. Both check-auth steps expect the
// same args without a code, so Play fails the test if one is ever added to the command.
TEST(CliFlow, CodeIsOnlyAnAnswerNeverAnArgument) {
    const Args codeCheck{"login2", "-S", "check-auth", "-m", "otp"};
    RunResults wrong = Error(MsgServer::TriggerValidationFailed);
    // The second bound value is the sentence looked for in standard error below, which shows that
    // the refusal's reason reaches the user before the next prompt.
    wrong.error.Bind("auth-check-2fa").Bind("Invalid one-time code.");
    ScriptedRunner runner({
        {kCheck, -1, Error(MsgServer::SecondFactorRequired)},
        {kList, 1,
         Records({{"methodName", "otp"}, {"methodDesc", "Code"}, {"persist", "disabled"}})},
        {{"login2", "-S", "init-auth", "-m", "otp"},
         1,
         Records({{"challenge", "K7"}, {"responseMethod", "code"}})},
        {codeCheck, -1, wrong},
        {codeCheck, 1, Info("Second factor authentication approved.")},
    });
    CliOptions options;
    options.address = "a:1";
    options.user = "alice";
    options.method = "otp";
    // An empty line is not a code: it is asked again.
    Captured got = RunFlow(runner, options, "111111\n\n246810\n");
    EXPECT_EQ(got.status, 0) << got.err;
    // Three input lines give two answers: the refused code and the accepted one, in that order,
    // with nothing recorded for the empty line between them.
    EXPECT_EQ(runner.oneTimeAnswers, (std::vector<std::string>{"111111", "246810"}));
    // K7 is the challenge from the init-auth answer, which the prompt has to repeat.
    EXPECT_NE(got.out.find("One-time code (K7): "), std::string::npos);
    EXPECT_NE(got.err.find("Invalid one-time code."), std::string::npos);
    // Searches both streams for the accepted code, since neither a prompt nor a message may repeat
    // it.
    EXPECT_EQ((got.out + got.err).find("246810"), std::string::npos);
}

}  // namespace
