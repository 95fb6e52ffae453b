// The second-factor flow of orvelmfa-cli in a terminal.
//
// The start-up check comes first, as in the windowed program: the first
// "login2 -S check-auth" decides whether the server's key must be trusted
// (the fingerprint message and a yes/no question, then "trust -y"; with
// --replace-key, "trust -i" when the fingerprint is the one given; a changed
// key stops the run with the way to replace it), whether a
// password login or a password change is needed (read without echo, with the
// same checks and messages as the password dialog), or neither. Then MfaFlow,
// the state machine the verification dialog also runs on, decides every
// step; this class only answers its pages from the terminal: the numbered
// method list (or --method; a single method is not listed), "Don't ask again
// for this computer" (a question, or --persist), the one-time code (without
// echo, asked again after a trigger's failure), and the polls with a live
// status line, until the poll limit (fronttune PollLimit; with --timeout,
// that limit instead).
//
// Without a terminal on standard input no question is asked: the method must
// come from --method, persist from --persist, and a password or code is read
// as a line from standard input; a server key that needs trusting ends the
// run with a clear message.
//
// Threads: one thread runs the whole flow, commands included.
#ifndef ORVEL_CLI_CLIFLOW_H
#define ORVEL_CLI_CLIFLOW_H

#include <string>

#include "cli/clioptions.h"
#include "flow/runresults.h"

class CliTerminal;
class CommandRunner;
class MfaFlow;
struct ServerKeyRefusal;

class CliFlow {
public:
    CliFlow(CommandRunner &runner, CliTerminal &terminal, const CliOptions &options);

    // Runs the whole flow; returns the exit status (0 approved, 1 otherwise).
    int Run();

private:
    // The start-up check; true with the results to hand over to MfaFlow.
    bool StartupCheck(RunResults *handover);
    bool AskTrust(const RunResults &check);
    // --replace-key: trusts the key the check refused when it is the one
    // named on the command line; false (after saying why) otherwise.
    bool ReplaceKey(const RunResults &check, const ServerKeyRefusal &key);
    // What a password login or change that returned result leads to: asked
    // again after an error the user can mend, given up, or done (the results
    // then in *after).
    enum class Attempt { Retry, GiveUp, Done };
    Attempt Settle(int result, RunResults *after);
    bool PasswordLogin(RunResults *after);
    bool PasswordChange(RunResults *after);
    // Runs the requests MfaFlow hands out until it waits for the user.
    void RunRequests(MfaFlow &flow);
    bool ChooseMethod(MfaFlow &flow);
    bool EnterCode(MfaFlow &flow);
    void PollOnce(MfaFlow &flow);
    int Finish(const MfaFlow &flow);
    int Fail(const std::string &text);

    CommandRunner &runner;
    CliTerminal &terminal;
    const CliOptions &options;
    // When the wait for an approval began (the status line's clock).
    double waitStarted = 0;
    // The state whose text was last printed, so each page shows once.
    int shownState = -99;
    bool failedEarly = false;
};

#endif  // ORVEL_CLI_CLIFLOW_H
