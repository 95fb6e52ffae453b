// Command line of orvelmfa-cli: accepted forms and the problems reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/clioptions.h"

namespace {

// Hands lists of command-line words to ParseCliOptions by way of Parse, which puts a program name
// in front. Accepted lines are compared field by field, rejected ones by the full text of the
// reported problem. Almost every row parses into a fresh CliOptions, so a value a row doesn't set
// shows the default: no method, no persist, a timeout of 0 and a poll interval of 5 seconds.
struct Accepted {
    std::vector<const char *> args;
    std::string address, user, method;
    bool persist;
    double timeout, poll;
};

// The array has no null pointer after its last word, unlike the one main receives, so the parser
// must stop at the count: {"h:1", "u"} arrives as a count of 3. The array is gone when this
// returns, so options may not point into it.
bool Parse(const std::vector<const char *> &args, CliOptions *options, std::string *problem) {
    std::vector<const char *> argv{"orvelmfa-cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ParseCliOptions(static_cast<int>(argv.size()), argv.data(), options, problem);
}

TEST(CliOptions, AcceptedForms) {
    // Options may stand before, between or after the positional values, and a value may follow its
    // option as the next word or after "=".
    const Accepted cases[] = {
        {{"h:1666", "alice"}, "h:1666", "alice", "", false, 0, 5},
        {{"--method", "push", "h:1", "bob"}, "h:1", "bob", "push", false, 0, 5},
        {{"h:1", "--method=otp", "bob", "--persist"}, "h:1", "bob", "otp", true, 0, 5},
        {{"--timeout", "2.5", "--poll-interval=0.2", "a", "u"}, "a", "u", "", false, 2.5, 0.2},
        // After "--" a word that looks like an option is a positional value.
        {{"--", "-addr", "--persist"}, "-addr", "--persist", "", false, 0, 5},
        // A lone "-" is a positional value.
        {{"-", "u"}, "-", "u", "", false, 0, 5},
    };
    for (const Accepted &c : cases) {
        CliOptions options;
        std::string problem;
        // A rejected row ends the whole test here, because the fields compared below would mean
        // nothing without a successful parse.
        ASSERT_TRUE(Parse(c.args, &options, &problem)) << c.args[0] << ": " << problem;
        EXPECT_EQ(options.address, c.address);
        EXPECT_EQ(options.user, c.user);
        EXPECT_EQ(options.method, c.method);
        EXPECT_EQ(options.persist, c.persist);
        EXPECT_DOUBLE_EQ(options.timeoutSeconds, c.timeout);
        EXPECT_DOUBLE_EQ(options.pollSeconds, c.poll);
        EXPECT_FALSE(options.help || options.version);
    }
}

TEST(CliOptions, ReplaceKeyTakesAFingerprint) {
    CliOptions options;
    std::string problem;
    ASSERT_TRUE(Parse({"--replace-key=ab:CD:01", "h:1", "u"}, &options, &problem)) << problem;
    EXPECT_EQ(options.replaceKey, "ab:CD:01");
    // The same object is parsed into again while it still holds "ab:CD:01", so the empty result
    // shows that parsing resets the field and doesn't merely leave it alone.
    ASSERT_TRUE(Parse({"h:1", "u"}, &options, &problem)) << problem;
    EXPECT_EQ(options.replaceKey, "");
}

// The first four rows lack ADDRESS and USER, which is a problem on any other line, so the check
// for missing values must give way to these options.
TEST(CliOptions, HelpAndVersionNeedNoArguments) {
    const struct {
        std::vector<const char *> args;
        bool help, version;
    } cases[] = {
        {{"--help"}, true, false},           {{"-h"}, true, false},
        {{"--version"}, false, true},        {{"-V"}, false, true},
        {{"a", "--help", "u"}, true, false},
    };
    for (const auto &c : cases) {
        CliOptions options;
        std::string problem;
        ASSERT_TRUE(Parse(c.args, &options, &problem)) << c.args[0] << ": " << problem;
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
    }
}

TEST(CliOptions, ProblemsNameWhatIsWrong) {
    // The number rows cover different ways to fail: "soon" is no number, "5s" has text after one,
    // "0" and "-1" are too low and "1e9" is too high. "nan" compares false with both bounds, so a
    // check written as "reject if below or above" would let it through.
    const struct {
        std::vector<const char *> args;
        const char *problem;
    } cases[] = {
        {{}, "missing ADDRESS and USER"},
        {{"h:1"}, "missing USER"},
        {{"h:1", "u", "extra"}, "unexpected argument 'extra'"},
        {{"--colour", "h:1", "u"}, "unknown option '--colour'"},
        {{"h:1", "u", "--method"}, "--method needs a value"},
        {{"--method=", "h:1", "u"}, "--method needs a method name"},
        {{"--persist=yes", "h:1", "u"}, "--persist takes no value"},
        {{"--timeout", "soon", "h:1", "u"},
         "--timeout needs a number of seconds above 0 and at most 86400, not 'soon'"},
        {{"--timeout", "0", "h:1", "u"},
         "--timeout needs a number of seconds above 0 and at most 86400, not '0'"},
        {{"--poll-interval=-1", "h:1", "u"},
         "--poll-interval needs a number of seconds above 0 and at most 86400, not '-1'"},
        {{"--poll-interval", "nan", "h:1", "u"},
         "--poll-interval needs a number of seconds above 0 and at most 86400, not 'nan'"},
        {{"--timeout", "1e9", "h:1", "u"},
         "--timeout needs a number of seconds above 0 and at most 86400, not '1e9'"},
        {{"--timeout", "5s", "h:1", "u"},
         "--timeout needs a number of seconds above 0 and at most 86400, not '5s'"},
        {{"h:1", ""}, "the user name is empty"},
        {{"", "u"}, "the server address is empty"},
        {{"--replace-key", "AB:CD:", "h:1", "u"},
         "--replace-key needs the key's fingerprint, hexadecimal pairs separated by colons "
         "(AB:CD:...), not 'AB:CD:'"},
        {{"h:1", "u", "--replace-key"}, "--replace-key needs a value"},
    };
    for (const auto &c : cases) {
        CliOptions options;
        std::string problem;
        // The row is named by its expected problem, since the first row has no words and args[0]
        // would not exist.
        EXPECT_FALSE(Parse(c.args, &options, &problem)) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(CliOptions, HelpHasUsageLineAndEveryOption) {
    std::string help = CliHelpText();
    EXPECT_EQ(help.compare(0, 7, "Usage: "), 0);
    // Each entry includes the placeholder of its value, so renaming NAME or SECONDS in the help
    // fails as well as dropping the option.
    for (const char *option :
         {"--method NAME", "--persist", "--timeout SECONDS", "--poll-interval SECONDS",
          "--replace-key FINGERPRINT", "--help", "--version"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
