// Entry point of orvelmfa-cli, the terminal front end: the same second-factor
// flow as the windowed program, for SSH sessions, build agents and scripts.
#include <string>

#include "cli/cliflow.h"
#include "cli/cliguard.h"
#include "cli/clilog.h"
#include "cli/clioptions.h"
#include "cli/cliterminal.h"
#include "cli/clitranslations.h"
#include "flow/fronttunables.h"
#include "flow/vqclient.h"

int main(int argc, char **argv) {
    CliTerminal terminal;
    CliOptions options;
    std::string problem;
    if (!ParseCliOptions(argc, argv, &options, &problem)) {
        terminal.Complain("orvelmfa-cli: " + problem);
        terminal.Complain("Try 'orvelmfa-cli --help' for more information.");
        return 1;
    }
    if (options.help) {
        terminal.Say(std::string(CliHelpText(), std::string(CliHelpText()).size() - 1));
        return 0;
    }
    if (options.version) {
        std::string version = CliVersionText();
        terminal.Say(version.substr(0, version.size() - 1));
        return 0;
    }
    // The flow's texts in the user's language, as the window shows them.
    clitranslations::Install();

    // First registration, so it runs after every clean-up of the library.
    // Only now: the interrupt watcher it starts is not needed for the help
    // and version texts, which stay as cheap as a program can start.
    CliGuard::Install();

    // Nobody can answer a question: fail now rather than hang on a prompt.
    if (!terminal.InputIsTerminal() && options.method.empty()) {
        terminal.Complain(
            "orvelmfa-cli: standard input is not a terminal, so no method can be chosen; "
            "give it with --method NAME");
        return 1;
    }
    if (options.timeoutSeconds > 0) CliGuard::StartDeadline(options.timeoutSeconds);

    // The runner's diagnostics: the log file when it exists, never the terminal.
    clilog::InstallIfWanted();
    fronttune::applyEnvironment();

    // Connects at once, as the windowed program's runner does.
    VQClient runner(1, options.address.c_str(), options.user.c_str(), "83",
                    "Orvel MFA Authenticator", "2018.1");
    if (!runner.isReady()) {
        terminal.Complain("Error initializing the VQ Api. Exiting...");
        return 1;
    }
    CliFlow flow(runner, terminal, options);
    return flow.Run();
}
