/*
 * Takes a user through a second-factor login in the terminal. Run lets StartupCheck settle the
 * server's key and any password first, then hands the results to an MfaFlow and loops over its
 * state. Each turn runs the commands the flow has pending, then answers the state it stopped in
 * with a method choice, a code or one poll, which leads to the next commands. The runner is shared
 * by all steps, so its results are read right after the command they belong to. Status 0 comes
 * from one place, Finish on a succeeded flow.
 */
#include "cli/cliflow.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cli/cliterminal.h"
#include "flow/commandrunner.h"
#include "flow/fronttunables.h"
#include "flow/mfaflow.h"
#include "flow/startupcheck.h"
#include "flow/waitstatus.h"

namespace {

// Seconds on the steady clock. Only differences between two calls mean anything; a change of the
// system time does not disturb the waits built on them.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Shown(const std::string &text) {
    return CliShown(text);
}

// Server text for a one-line field (a method, a challenge): a line feed in
// it would forge a line of its own.
std::string ShownLine(const std::string &text) {
    return CliPrintable(StrPtr(text.data(), static_cast<int>(text.size())), false);
}

// A buffer for a password or code: wiped however the scope ends.
class SecretBuf : public StrBuf {
public:
    SecretBuf() = default;
    // No copies: a copy would be a second buffer holding the secret.
    SecretBuf(const SecretBuf &) = delete;
    SecretBuf &operator=(const SecretBuf &) = delete;
    ~SecretBuf() { Wipe(); }
};

void Wipe(std::string *text) {
    for (char &c : *text) c = '\0';
    text->clear();
}

}  // namespace

CliFlow::CliFlow(CommandRunner &runner, CliTerminal &terminal, const CliOptions &options)
    : runner(runner), terminal(terminal), options(options) {}

// Returns 1 so that Run can pass it on as the exit status; the bool methods ignore it and return
// false themselves.
int CliFlow::Fail(const std::string &text) {
    terminal.Complain(text);
    return 1;
}

int CliFlow::Run() {
    RunResults handover;
    // Each false return has already told the user why, so nothing is added here. handover is
    // filled only on true.
    if (!StartupCheck(&handover)) return 1;

    MfaFlow flow;
    flow.begin(handover);
    for (;;) {
        // Pending commands run before the state is looked at, since their results move the state.
        RunRequests(flow);
        // RunRequests returns nothing, so it reports a refused method through this flag. The flow
        // was not told, so its state must not be acted on.
        if (failedEarly) return 1;
        switch (flow.state()) {
            case MfaFlow::Succeeded:
            case MfaFlow::Failed:
                return Finish(flow);
            case MfaFlow::SelectMethod:
                if (flow.view().page != MfaView::SelectPage || !ChooseMethod(flow)) return 1;
                break;
            case MfaFlow::EnterCode:
                if (!EnterCode(flow)) return 1;
                break;
            case MfaFlow::Polling:
                PollOnce(flow);
                break;
            default:
                // A state that waits for a command when none is left to run:
                // nothing more can happen.
                return Fail("orvelmfa-cli: the server did not say how to continue.");
        }
    }
}

// ------------------------------------------------------------ start-up check

bool CliFlow::StartupCheck(RunResults *handover) {
    // Each trust the user gives is checked again; a key that still does
    // not pass after that is not asked about for ever.
    int trusted = 0;
    // Remembers a refusal over all rounds. If the first check refuses the key, ReplaceKey stores
    // it and the second check passes, the note below that nothing needed replacing must not
    // appear.
    bool keyWasRefused = false;
    for (;;) {
        int result = runner.run({"login2", "-S", "check-auth"});
        RunResults check = runner.results();
        if (result == 0) {
            // Nothing ran: the connection could not be made again.
            Fail(StartupText::initFailedBecause(Shown(runner.connectFailure())));
            return false;
        }
        const ServerKeyRefusal key = serverKeyRefusal(check);
        if (result == -1 && key.kind != ServerKeyRefusal::None) {
            keyWasRefused = true;
            // Two grants are allowed, whether by fingerprint or by question. A key refused,
            // trusted, refused, trusted and refused again ends the run here at the third refusal.
            if (trusted >= 2) {
                terminal.Complain(Shown(check.errorText()));
                Fail(StartupText::notTrusted());
                return false;
            }
            // With --replace-key the fingerprint decides for a new key as well as a changed one,
            // and no question is asked. The next round then checks whether the key passes.
            if (!options.replaceKey.empty()) {
                if (!ReplaceKey(check, key)) return false;
                ++trusted;
                continue;
            }
            // A changed key is never put to the yes/no question; the run ends with the hint. Other
            // refusals go on to decideStartup.
            if (key.kind == ServerKeyRefusal::Changed) {
                terminal.Complain(Shown(check.errorText()));
                Fail(Shown(StartupText::changedKeyHint(options.address, options.user)));
                return false;
            }
        }
        // Only a remark: the run goes on with the normal steps.
        if (!options.replaceKey.empty() && !keyWasRefused)
            terminal.Complain(
                "orvelmfa-cli: the server's key needs no replacing; nothing was changed.");
        const StartupStep step = decideStartup(result, check);
        switch (step.kind) {
            case StartupStep::Critical:
                Fail(Shown(step.text));
                return false;
            case StartupStep::Trust:
                if (!AskTrust(check)) return false;
                ++trusted;
                keyWasRefused = true;
                continue;  // check again, now with the key trusted
            case StartupStep::Login:
                // The login's own results become the handover, not those of the check that asked
                // for it. The password change works the same way.
                return PasswordLogin(handover);
            case StartupStep::ChangePassword:
                return PasswordChange(handover);
            case StartupStep::Verify:
                *handover = check;
                // No password step is needed, so the check's results are themselves the flow's
                // starting point.
                return true;
        }
    }
}

bool CliFlow::AskTrust(const RunResults &check) {
    // Trusting cannot work while the trust file is refused: say why first.
    const std::string problem = runner.trustFileProblem();
    if (!problem.empty()) {
        Fail(Shown(problem));
        Fail(StartupText::notTrusted());
        return false;
    }
    terminal.Tell(Shown(StartupText::trustTitle(options.user, options.address)));
    terminal.Tell(Shown(check.errorText()));
    terminal.Tell(StartupText::newKeyHint());
    // Tested after the key's message is printed, so that a run without a terminal still shows
    // which key was refused.
    if (!terminal.InputIsTerminal()) {
        Fail(
            "orvelmfa-cli: the server's key is not trusted yet and standard input is not a "
            "terminal to ask; run orvelmfa-cli once in a terminal to trust it, or give the key's "
            "fingerprint with --replace-key FINGERPRINT.");
        return false;
    }
    // The order matters: the trust command runs only after a yes. A result other than 1 counts as
    // not trusted.
    if (!terminal.AskYesOrNo("Trust this server's key?") || runner.run({"trust", "-y"}) != 1) {
        Fail(StartupText::notTrusted());
        return false;
    }
    return true;
}

bool CliFlow::ReplaceKey(const RunResults &check, const ServerKeyRefusal &key) {
    const bool changed = key.kind == ServerKeyRefusal::Changed;
    // Compared before the trust command runs, so a mismatch leaves the stored keys as they were.
    if (!sameFingerprint(options.replaceKey, key.fingerprint)) {
        terminal.Complain(Shown(check.errorText()));
        Fail("orvelmfa-cli: " + options.replaceKey +
             " is not the fingerprint of the key the server shows; the key was not " +
             (changed ? "replaced." : "trusted."));
        return false;
    }
    // The key as the user confirmed it, not whatever a new connection shows.
    runner.run({"trust", "-i", key.fingerprint});
    // The command's return value is not used; success is judged from the results alone.
    RunResults trust = runner.results();
    // The trust command shows the key's own message again as it works; any
    // other error is why it could not store the key.
    if (trust.hasError && serverKeyRefusal(trust).kind == ServerKeyRefusal::None) {
        terminal.Complain(Shown(trust.errorText()));
        Fail(StartupText::notTrusted());
        return false;
    }
    terminal.Tell(std::string(changed ? "Replaced the trusted key of " : "Trusted the key of ") +
                  Shown(options.address) + " with " + Shown(key.fingerprint) + ".");
    return true;
}

// Result 0 gives up, -1 with an error shows it and lets the caller ask again, and everything else
// is done, including -1 without an error. *after is written only when done.
CliFlow::Attempt CliFlow::Settle(int result, RunResults *after) {
    RunResults r = runner.results();
    if (result == 0) return Attempt::GiveUp;
    if (result == -1 && r.hasError) {
        terminal.Complain(Shown(r.errorText()));
        return Attempt::Retry;
    }
    *after = r;
    return Attempt::Done;
}

bool CliFlow::PasswordLogin(RunResults *after) {
    const std::string prompt = StartupText::loginPrompt(options.user, options.address);
    for (;;) {
        // Declared inside the loop, so a refused password is wiped before the next prompt.
        SecretBuf password;
        if (!terminal.ReadSecret(prompt, &password)) break;
        if (password.Length() == 0) continue;  // as the dialog: nothing happens
        Attempt attempt = Settle(runner.login(password.Text()), after);
        if (attempt == Attempt::Retry) continue;
        if (attempt == Attempt::Done) return true;
        // Giving up ends in the same message as running out of input.
        break;
    }
    Fail(StartupText::cannotAuthenticate());
    return false;
}

bool CliFlow::PasswordChange(RunResults *after) {
    const std::string prompt = StartupText::changePrompt(options.user, options.address);
    for (;;) {
        SecretBuf oldPassword, newPassword, confirm;
        if (!terminal.ReadSecret(prompt, &oldPassword) ||
            !terminal.ReadSecret("Enter new password: ", &newPassword) ||
            !terminal.ReadSecret("Re-enter new password: ", &confirm))
            break;
        bool checksPass = false;
        // Emptiness is tested before equality: "abc" followed by an empty line is reported as
        // empty, not as a mismatch.
        if (newPassword.Length() == 0 || confirm.Length() == 0)
            terminal.Complain("New passwords can not be empty");
        else if (!(newPassword == confirm))
            terminal.Complain("New passwords do not match");
        else
            checksPass = oldPassword.Length() > 0;
        // An empty old password gets here without a message of its own. Whatever failed, all three
        // prompts come again.
        if (!checksPass) continue;
        Attempt attempt = Settle(runner.passwd(oldPassword.Text(), newPassword.Text()), after);
        if (attempt == Attempt::Retry) continue;
        if (attempt == Attempt::Done) return true;
        break;
    }
    Fail(StartupText::cannotAuthenticate());
    return false;
}

// ------------------------------------------------------------ verification

void CliFlow::RunRequests(MfaFlow &flow) {
    MfaFlow::Request request;
    // Reporting one result can lead to another request, so this goes on until none is left. The
    // ticket goes back with the result to tie it to its request.
    while (flow.takeRequest(request)) {
        // A method named on the command line must be the one that starts,
        // also when the flow starts a single method by itself.
        if (request.kind == MfaFlow::Request::Init && !options.method.empty() &&
            request.method != options.method) {
            terminal.Complain("orvelmfa-cli: the server offers no method \"" + options.method +
                              "\" for this user.");
            failedEarly = true;
            return;
        }
        if (request.kind == MfaFlow::Request::Code) {
            runner.setOneTimeAnswer(request.code.c_str());
            Wipe(&request.code);
        }
        // The code was handed to the runner beforehand and wiped from the request, so these
        // arguments are built without it.
        int result = runner.run(request.args());
        flow.commandDone(request.ticket, result, runner.results());
    }
}

bool CliFlow::ChooseMethod(MfaFlow &flow) {
    const MethodList &list = flow.methodList();
    const MfaView &view = flow.view();
    if (!options.method.empty()) {
        if (!flow.chooseMethod(options.method)) {
            std::string offered;
            // Joins the names with commas, as in "push, sms".
            for (const auto &m : list.methods) offered += (offered.empty() ? "" : ", ") + m.first;
            Fail("orvelmfa-cli: the server offers no method \"" + options.method +
                 "\" for this user; it offers: " + ShownLine(offered));
            return false;
        }
    } else if (view.choices.size() == 1) {
        // Nothing to choose: a menu of one would only ask for "1".
        flow.chooseIndex(0);
    } else {
        terminal.Tell("Select a method of verification:");
        for (size_t i = 0; i < view.choices.size(); ++i)
            terminal.Tell("  " + std::to_string(i + 1) + ") " + ShownLine(view.choices[i]));
        const std::string question = "Method [1-" + std::to_string(view.choices.size()) + "]: ";
        for (;;) {
            std::string answer;
            if (!terminal.ReadLine(question, &answer)) {
                Fail("orvelmfa-cli: no method chosen.");
                return false;
            }
            char *end = nullptr;
            // "2" gives 2 and picks index 1; "2x" leaves end on the x and is refused. The test for
            // n >= 1 also keeps 0 from wrapping to a huge index, and chooseIndex has to refuse
            // numbers past the last line.
            long n = std::strtol(answer.c_str(), &end, 10);
            // By position, so the method of that line starts whatever its
            // description holds.
            if (!answer.empty() && *end == '\0' && n >= 1 &&
                flow.chooseIndex(static_cast<size_t>(n - 1)))
                break;
            terminal.Complain("Please answer with a number from 1 to " +
                              std::to_string(view.choices.size()) + ".");
        }
    }

    // Persisting is set only when the server leaves it optional. --persist answers without a
    // question; without it and without a terminal the answer is no.
    if (list.persistMode == PersistOptional) {
        bool persist = options.persist;
        if (!persist && terminal.InputIsTerminal())
            persist = terminal.AskYesNo("Don't ask again for this computer?");
        flow.setPersistChecked(persist);
    }
    // Confirms the page, so the method and the persist choice must be set before. The text is
    // empty because only the code page has one to send.
    flow.okClicked(std::string());
    return true;
}

bool CliFlow::EnterCode(MfaFlow &flow) {
    const MfaView &view = flow.view();
    // When a code fails and this state comes straight back, the message is not repeated, but the
    // error below is printed on each visit.
    if (shownState != MfaFlow::EnterCode) {
        shownState = MfaFlow::EnterCode;
        if (!view.codeMessage.empty()) terminal.Tell(Shown(view.codeMessage));
    }
    if (view.codeErrorVisible && !view.codeError.empty()) terminal.Complain(Shown(view.codeError));
    const std::string prompt = view.challenge.empty()
                                   ? std::string("One-time code: ")
                                   : "One-time code (" + ShownLine(view.challenge) + "): ";
    for (;;) {
        SecretBuf code;
        if (!terminal.ReadSecret(prompt, &code)) {
            Fail("orvelmfa-cli: no one-time code given.");
            return false;
        }
        if (code.Length() == 0) continue;
        // okClicked needs a std::string, so this second copy of the code is wiped by hand right
        // after the call.
        std::string text(code.Text(), static_cast<size_t>(code.Length()));
        flow.okClicked(text);
        Wipe(&text);
        return true;
    }
}

void CliFlow::PollOnce(MfaFlow &flow) {
    const MfaView &view = flow.view();
    // The clock starts on entering the state only, so the elapsed time and the limit span all
    // polls and do not restart with each.
    if (shownState != MfaFlow::Polling) {
        shownState = MfaFlow::Polling;
        waitStarted = Now();
        if (!view.loadingMessage.empty()) terminal.Tell(Shown(view.loadingMessage));
    }
    // --timeout bounds the whole run instead of the poll limit.
    const int limitMs = options.timeoutSeconds > 0 ? 0 : fronttune::value(fronttune::PollLimit);
    const double limitAt = waitStarted + limitMs / 1000.0;
    // The wait before each poll, with the elapsed time ticking each second.
    const double pollAt = Now() + options.pollSeconds;
    for (;;) {
        std::string message = view.message.empty() ? std::string("Waiting for approval...")
                                                   : firstLine(Shown(view.message));
        terminal.ShowStatus(waitElapsedText(static_cast<int64_t>((Now() - waitStarted) * 1000)),
                            message);
        // Tested before the poll, so the limit wins when both fall due together.
        if (limitMs > 0 && Now() >= limitAt) {
            flow.pollLimitReached(limitMs);
            return;
        }
        double wake = limitMs > 0 && limitAt < pollAt ? limitAt : pollAt;
        double left = wake - Now();
        // Leaves the loop only when the poll is due; if the limit comes first, the next turn
        // returns above. Sleeps last at most a second: a 2.5 second interval sleeps about 1, 1 and
        // 0.5.
        if (left <= 0 && wake == pollAt) break;
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(left < 1 ? left : 1));
    }
    // Only tells the flow that the wait is over; a command that follows from it is run by
    // RunRequests on Run's next turn.
    flow.pollTick();
}

int CliFlow::Finish(const MfaFlow &flow) {
    // The live status line is closed before the final message is printed.
    terminal.EndStatus();
    const std::string message = Shown(flow.view().message);
    if (flow.state() == MfaFlow::Succeeded) {
        terminal.Say(message);
        return 0;
    }
    terminal.Complain(message);
    return 1;
}
