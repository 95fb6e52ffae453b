// The command line of the terminal front end orvelmfa-cli:
//
//   orvelmfa-cli [--method NAME] [--persist] [--timeout SECONDS]
//                [--poll-interval SECONDS] [--replace-key FINGERPRINT] ADDRESS USER
//   orvelmfa-cli --help | --version
//
// Options may come before, between or after the two positional arguments;
// "--" ends the options. A value goes in the next word or after "=".
// Parsing is plain and has no side effects, so tests drive it directly.
//
// Threads: CliOptions is a plain value; parse it on one thread.
#ifndef ORVEL_CLI_CLIOPTIONS_H
#define ORVEL_CLI_CLIOPTIONS_H

#include <string>

struct CliOptions {
    std::string address;
    std::string user;
    std::string method;         // empty: ask
    bool persist = false;       // ask the server not to ask again
    double timeoutSeconds = 0;  // 0: no limit on the whole run
    double pollSeconds = 5;     // between approval checks
    // Trust the server's new or changed key when it is this one ("": ask,
    // or refuse a changed key).
    std::string replaceKey;
    bool help = false;
    bool version = false;
};

// Parses argv[1..argc-1]. On failure returns false and sets *problem to a
// one-line description ("missing USER", "--timeout needs a number of
// seconds", "the user name is empty", ...).
bool ParseCliOptions(int argc, const char *const *argv, CliOptions *options, std::string *problem);

// The --help text: usage line, one line per option, exit statuses.
const char *CliHelpText();
// The --version line, with its line feed.
const char *CliVersionText();

#endif  // ORVEL_CLI_CLIOPTIONS_H
