/*
 * Turns the command line into a CliOptions, or into a one-line problem for the caller to print.
 * ParseCliOptions walks the words once, looks each option up in kOptions, checks its value and
 * stores it; the checks for missing or empty arguments come after the walk. An option given twice
 * keeps its last value. Adding an option takes an enum value, a table row, a case in the switch
 * and a line in the help text.
 */
#include "cli/clioptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "flow/startupcheck.h"

namespace {

// Longest accepted wait: one day. Larger values are almost certainly typos
// and would overflow the millisecond arithmetic of the waits.
const double kMaxSeconds = 86400;

enum class Option { Method, Persist, Timeout, PollInterval, ReplaceKey, Help, Version };

struct OptionSpec {
    const char *name;
    Option option;
    bool takesValue;
};

const OptionSpec kOptions[] = {
    {"--method", Option::Method, true},
    {"--persist", Option::Persist, false},
    {"--timeout", Option::Timeout, true},
    {"--poll-interval", Option::PollInterval, true},
    {"--replace-key", Option::ReplaceKey, true},
    {"--help", Option::Help, false},
    {"-h", Option::Help, false},
    {"--version", Option::Version, false},
    {"-V", Option::Version, false},
};

bool ParseSeconds(const char *text, double *out) {
    if (!*text) return false;
    // strtod sets errno on a range error but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(text, &end);
    // "5s" fails because end stops at the s, and "inf" and "nan" fail isfinite. NaN needs that
    // test, as both comparisons after it would be false. *out is written only on success, so a bad
    // value leaves the default in place.
    if (errno || *end || !std::isfinite(value) || value <= 0 || value > kMaxSeconds) return false;
    *out = value;
    return true;
}

const OptionSpec *FindOption(const std::string &name) {
    // Whole names only: an abbreviation such as "--time" is unknown.
    for (const OptionSpec &spec : kOptions)
        if (name == spec.name) return &spec;
    return nullptr;
}

}  // namespace

bool ParseCliOptions(int argc, const char *const *argv, CliOptions *options, std::string *problem) {
    *options = CliOptions();
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Only the first "--" is swallowed; a second one counts as an argument.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
            continue;
        }
        // An empty word and a lone "-" are arguments too, not options.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            if (positional == 0)
                options->address = word;
            else if (positional == 1)
                options->user = word;
            else {
                *problem = "unexpected argument '" + word + "'";
                return false;
            }
            ++positional;
            continue;
        }

        std::string name = word, value;
        bool hasValue = false;
        size_t equals = word.find('=');
        // Splits at the first equals sign: "--timeout=30" gives "--timeout" and "30", and
        // "--method=a=b" gives the value "a=b". Short options are not split, so "-h=1" is looked
        // up whole and is unknown.
        if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            hasValue = true;
        }
        const OptionSpec *spec = FindOption(name);
        if (!spec) {
            *problem = "unknown option '" + name + "'";
            return false;
        }
        if (spec->takesValue && !hasValue) {
            if (i + 1 >= argc) {
                *problem = name + " needs a value";
                return false;
            }
            // Takes the next word whatever it looks like and steps over it: in "--method
            // --persist" the method is "--persist" and persist stays off.
            value = argv[++i];
        } else if (!spec->takesValue && hasValue) {
            *problem = name + " takes no value";
            return false;
        }

        switch (spec->option) {
            case Option::Method:
                // Reached by "--method=" or an empty word. An empty name stored here would later
                // read as no method given.
                if (value.empty()) {
                    *problem = "--method needs a method name";
                    return false;
                }
                options->method = value;
                break;
            case Option::Persist:
                options->persist = true;
                break;
            case Option::Timeout:
            case Option::PollInterval: {
                double *target = spec->option == Option::Timeout ? &options->timeoutSeconds
                                                                 : &options->pollSeconds;
                // The two time options share one range check and differ only in the field they
                // fill.
                if (!ParseSeconds(value.c_str(), target)) {
                    *problem = name +
                               " needs a number of seconds above 0 and at most 86400, not '" +
                               value + "'";
                    return false;
                }
                break;
            }
            case Option::ReplaceKey:
                // Checks the form only; the comparison with the server's key waits until a check
                // refuses that key.
                if (!isFingerprint(value)) {
                    *problem =
                        "--replace-key needs the key's fingerprint, hexadecimal pairs "
                        "separated by colons (AB:CD:...), not '" +
                        value + "'";
                    return false;
                }
                options->replaceKey = value;
                break;
            case Option::Help:
                options->help = true;
                break;
            case Option::Version:
                options->version = true;
                break;
        }
    }
    // Help and version need no address or user. This comes after the walk, so "--help --bogus"
    // still fails on the unknown option.
    if (options->help || options->version) return true;
    if (positional == 0) {
        *problem = "missing ADDRESS and USER";
        return false;
    }
    if (positional == 1) {
        *problem = "missing USER";
        return false;
    }
    // The library would put the login name in place of an empty user.
    if (options->address.empty()) {
        *problem = "the server address is empty";
        return false;
    }
    if (options->user.empty()) {
        *problem = "the user name is empty";
        return false;
    }
    return true;
}

// Must end in exactly one line feed: main cuts off the last character before printing. The version
// text follows the same rule.
const char *CliHelpText() {
    return "Usage: orvelmfa-cli [OPTION]... ADDRESS USER\n"
           "Complete the second-factor login of USER on the server at ADDRESS in a terminal.\n"
           "\n"
           "  --method NAME            use verification method NAME without asking\n"
           "  --persist                don't ask again for this computer, when the server allows "
           "it\n"
           "  --timeout SECONDS        give up when the whole run takes longer than SECONDS\n"
           "                           (instead of the 10-minute limit on waiting for an\n"
           "                           approval)\n"
           "  --poll-interval SECONDS  wait SECONDS between approval checks (default 5)\n"
           "  --replace-key FINGERPRINT\n"
           "                           trust the server's new or changed key, only when its\n"
           "                           fingerprint is FINGERPRINT\n"
           "  -h, --help               show this help and exit\n"
           "  -V, --version            show the version and exit\n"
           "\n"
           "Without a terminal on standard input, --method is required; a password or\n"
           "one-time code is then read as a line from standard input.\n"
           "\n"
           "Exit status: 0 when the second factor is approved, 1 otherwise.\n";
}

const char *CliVersionText() {
    return "orvelmfa-cli " ORVEL_PROGRAM_VERSION "\n";
}
