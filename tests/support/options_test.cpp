/*
 * Feeds argument lists to OptionSet::ParseOptions and checks the stored options, the positional
 * arguments left over and the text rendered from the ErrorState. Most cases are rows of one table;
 * its loop builds the StrPtr array, parses, and reads the values back through OptionValue by id,
 * sub-flag and occurrence. Separate tests cover the null argument list, explain output, the option
 * limit and repeated options. The last test walks the LongOptions table itself and ties it to the
 * codes used here.
 */
#include "support/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error.h"
#include "support/msgusage.h"
#include "tests/support/rendered.h"

namespace {

// A short usage text keeps the expected renderings readable.
constexpr MessageId Usage{0x30002801, "USAGE"};
// The closing 0 ends the list; no count is passed along with it.
const int32_t TrustLongCodes[] = {LongValue, LongDelete, LongStatus,      LongYes,
                                  LongNo,    LongForce,  LongReplacement, 0};
// What a bare --explain prints before the usage text. The lines run in the reverse order of
// TrustLongCodes, and the last one keeps its newline so that the usage can follow directly.
const char *const TrustHelpLines =
    "--replacement (-r): works on the replacement entry instead of the primary one.\n"
    "--force (-f): allows a changed key to replace the trusted one.\n"
    "--no (-n): causes prompts to be automatically refused.\n"
    "--yes (-y): causes prompts to be automatically accepted.\n"
    "--status (-l): lists the trusted fingerprints.\n"
    "--delete (-d): removes the trust entry of the server.\n"
    "--value (-i): installs the given fingerprint without asking.\n";

// One option as read back from the set. subFlag is 0 unless the option string marks the letter
// with '+': "-bXval" under "b+" gives {'b', 'X', "val"}.
struct Stored {
    int id;
    int subFlag;
    std::string value;
    bool operator==(const Stored &o) const {
        return id == o.id && subFlag == o.subFlag && value == o.value;
    }
};

// Lets gtest print a readable value when a comparison fails. It has to stay in the namespace of
// Stored, where argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &out, const Stored &s) {
    return out << "{" << s.id << "," << s.subFlag << ",\"" << s.value << "\"}";
}

struct ParseCase {
    std::vector<std::string> args;
    const char *optionString;
    bool trustLongs;  // else no long option is accepted
    int countRule;
    // Entries with the same id and sub-flag must stand in the order they were given, because the
    // loop looks them up by occurrence.
    std::vector<Stored> stored;
    // Compared only in rows whose error is empty.
    int remaining;  // positional arguments left
    // The whole rendered text, with messages separated by newlines; empty means the parse must
    // succeed.
    std::string error;
};

// The value stored for an option that takes no argument.
const std::string Y = "true";

TEST(ParseOptions, Cases) {
    // The ':' after i makes it the one letter here that takes a value.
    const char *trust = "hyndflri:";
    // A few rows traced: "-yiAB" stores y, then i takes the rest of the cluster, "AB". "-yxz"
    // stores y, stops at the unknown x and reports the unread rest as "-xz". "--value=" supplies
    // an empty value, so the "x" after it stays positional. The count rules are flags that can be
    // joined with |, and OptMore accepts four arguments but refuses three.
    const ParseCase cases[] = {
        // Clusters, values in the same or the next argument.
        {{"-yf"}, trust, true, OptNone, {{'y', 0, Y}, {'f', 0, Y}}, 0, ""},
        {{"-i", "AB:CD"}, trust, true, OptNone, {{'i', 0, "AB:CD"}}, 0, ""},
        {{"-iAB"}, trust, true, OptNone, {{'i', 0, "AB"}}, 0, ""},
        {{"-yiAB", "-r"}, trust, true, OptNone, {{'y', 0, Y}, {'i', 0, "AB"}, {'r', 0, Y}}, 0, ""},
        // Long options store the letter twin.
        {{"--yes"}, trust, true, OptNone, {{'y', 0, Y}}, 0, ""},
        {{"--value=AB"}, trust, true, OptNone, {{'i', 0, "AB"}}, 0, ""},
        {{"--value=", "x"}, trust, true, OptNone | OptOne, {{'i', 0, ""}}, 1, ""},
        {{"--value", "AB"}, trust, true, OptNone, {{'i', 0, "AB"}}, 0, ""},
        {{"--status", "--replacement"}, trust, true, OptNone, {{'l', 0, Y}, {'r', 0, Y}}, 0, ""},
        {{"--yes=1"}, trust, true, OptNone, {}, 0, "USAGE\nUnexpected arguments."},
        {{"--value"}, trust, true, OptNone, {}, 0, "USAGE\nOption: --value needs argument."},
        // Unknown options, short and long; what was stored before stays.
        {{"-x"}, trust, true, OptNone, {}, 0, "USAGE\nInvalid option: -x."},
        {{"-yxz"}, trust, true, OptNone, {{'y', 0, Y}}, 0, "USAGE\nInvalid option: -xz."},
        {{"-:"}, trust, true, OptNone, {}, 0, "USAGE\nInvalid option: -:."},
        {{"--bogus"}, trust, true, OptNone, {}, 0, "USAGE\nInvalid option: --bogus."},
        {{"--bogus=1"}, trust, true, OptNone, {}, 0, "USAGE\nInvalid option: --bogus."},
        {{"--"}, trust, true, OptNone, {}, 0, "USAGE\nInvalid option: --."},
        // A row the command does not list is unknown to it.
        {{"--port=1"}, trust, true, OptNone, {}, 0, "USAGE\nInvalid option: --port."},
        {{"--yes"}, trust, false, OptNone, {}, 0, "USAGE\nInvalid option: --yes."},
        {{"-i"}, trust, true, OptNone, {}, 0, "USAGE\nOption: -i needs argument."},
        // Positional arguments end the options; "-" alone is one.
        {{"-y", "extra"}, trust, true, OptNone, {{'y', 0, Y}}, 1, "USAGE\nUnexpected arguments."},
        {{"x", "-y"}, trust, true, OptTwo, {}, 2, ""},
        {{"-", "-y"}, trust, true, OptTwo, {}, 2, ""},
        // Count rules.
        {{"a"}, trust, true, OptOne, {}, 1, ""},
        {{}, trust, true, OptOne, {}, 0, "USAGE\nMissing/wrong number of arguments."},
        {{"a", "b", "c"},
         trust,
         true,
         OptOne | OptTwo,
         {},
         3,
         "USAGE\nMissing/wrong number of arguments."},
        {{"a", "b", "c"}, trust, true, OptThree, {}, 3, ""},
        {{"a", "b", "c", "d"}, trust, true, OptMore, {}, 4, ""},
        {{"a", "b", "c"}, trust, true, OptMore, {}, 3, "USAGE\nMissing/wrong number of arguments."},
        {{}, trust, true, OptNoneAsOne, {}, 1, ""},
        {{"a"}, trust, true, OptNoneAsOne, {}, 1, "USAGE\nMissing/wrong number of arguments."},
        // Explain mode.
        {{"--explain"}, trust, true, OptNone, {}, 0, TrustHelpLines + std::string("USAGE")},
        {{"--explain", "-y"},
         trust,
         true,
         OptNone,
         {},
         0,
         "--yes (-y): causes prompts to be automatically accepted.\nUSAGE"},
        {{"--explain", "--no"},
         trust,
         true,
         OptNone,
         {},
         0,
         "--no (-n): causes prompts to be automatically refused.\nUSAGE"},
        {{"--explain", "-h"}, trust, true, OptNone, {}, 0, "Invalid option: -h.\nUSAGE"},
        {{"--explain", "-y"}, trust, false, OptNone, {}, 0, "USAGE"},
        {{"--explain", "--explain"},
         trust,
         true,
         OptNone,
         {},
         0,
         "USAGE\nInvalid option: --explain."},
        // Value markers: number, sub-flag, rest of the argument.
        {{"-a12", "-a", "0"}, "a#b+c.d:", false, OptNone, {{'a', 0, "12"}, {'a', 0, "0"}}, 0, ""},
        {{"-a", "-3"},
         "a#",
         false,
         OptNone,
         {},
         0,
         "USAGE\nOption: -a needs a non-negative integer argument."},
        {{"-ax"},
         "a#",
         false,
         OptNone,
         {},
         0,
         "USAGE\nOption: -a needs a non-negative integer argument."},
        {{"-bXval", "-bY", "v2"},
         "a#b+",
         false,
         OptNone,
         {{'b', 'X', "val"}, {'b', 'Y', "v2"}},
         0,
         ""},
        {{"-b"}, "b+", false, OptNone, {}, 0, "USAGE\nOption: -b needs a flag and an argument."},
        {{"-bX"}, "b+", false, OptNone, {}, 0, "USAGE\nOption: -b needs argument."},
        {{"-c", "-cxyz"}, "c.x", false, OptNone, {{'c', 0, ""}, {'c', 0, "xyz"}}, 0, ""},
        {{"-xdval"}, "xd:", false, OptNone, {{'x', 0, Y}, {'d', 0, "val"}}, 0, ""},
    };
    for (const ParseCase &c : cases) {
        std::string label;
        // The bracketed arguments identify the failing row, since all rows share one test.
        for (const std::string &a : c.args) label += "[" + a + "]";
        std::vector<StrPtr> argv;
        for (const std::string &a : c.args) argv.emplace_back(a.c_str(), int(a.size()));
        int argCount = static_cast<int>(argv.size());
        // ParseOptions changes both argCount and args, so args is a separate pointer and argv
        // keeps the start of the array for the check below.
        const StrPtr *args = argv.data();
        OptionSet options;
        ErrorState e;
        options.ParseOptions(argCount, args, c.optionString,
                             c.trustLongs ? TrustLongCodes : nullptr, c.countRule, Usage, &e);
        EXPECT_EQ(Rendered(e), c.error) << label;
        // A row without arguments is left out because under OptNoneAsOne one argument is reported
        // while args is null.
        if (c.error.empty() && c.remaining > 0 && !c.args.empty()) {
            ASSERT_NE(args, nullptr) << label;
            // args must have moved to the first positional argument. For {"--value=", "x"} with
            // one left, that is argv.data() + 2 - 1, the "x".
            EXPECT_EQ(args, argv.data() + argv.size() - c.remaining) << label;
        }
        if (c.error.empty()) {
            EXPECT_EQ(argCount, c.remaining) << label;
        }

        std::vector<Stored> stored;
        for (const Stored &s : c.stored) {
            int n = 0;
            // Counts the equal entries already read back, which gives the occurrence to ask for.
            // With "-a12 -a 0" the first a asks for occurrence 0 and the second for 1.
            for (const Stored &before : stored)
                n += before.id == s.id && before.subFlag == s.subFlag;
            const StrPtr *v = options.OptionValue(s.id, s.subFlag, n);
            // A missing option is left out, so the vectors differ in the comparison below and the
            // failure prints both.
            if (v) stored.push_back({s.id, s.subFlag, std::string(v->Text(), size_t(v->Length()))});
        }
        EXPECT_EQ(stored, c.stored) << label;
        // The lookups above ask only for expected options; the count catches extra ones that the
        // row does not list.
        EXPECT_EQ(options.Count(), static_cast<int>(c.stored.size())) << label;
    }
}

TEST(ParseOptions, NoneAsOneLeavesNoArgumentList) {
    int argCount = 0;
    StrPtr none;
    // Starts out non-null, so the null checked at the end must come from ParseOptions.
    const StrPtr *args = &none;
    OptionSet options;
    ErrorState e;
    options.ParseOptions(argCount, args, "y", nullptr, OptNoneAsOne, Usage, &e);
    EXPECT_FALSE(e.IsSerious());
    EXPECT_EQ(argCount, 1);
    // argCount says 1 while there is no list to read, so a caller using OptNoneAsOne must test
    // args before it reads an element.
    EXPECT_EQ(args, nullptr);
}

TEST(ParseOptions, ExplainTakesTheUsageSeverity) {
    std::vector<StrPtr> argv{StrPtr("--explain")};
    int argCount = 1;
    const StrPtr *args = argv.data();
    OptionSet options;
    ErrorState e;
    options.ParseOptions(argCount, args, "hyndflri:", TrustLongCodes, OptNone, MsgUsage::TrustUsage,
                         &e);
    EXPECT_EQ(e.GetSeverity(), SeverityFailed);
    // Seven help lines, one for each code in TrustLongCodes, plus the usage message.
    EXPECT_EQ(e.Count(), 8);
}

TEST(ParseOptions, StopsAtTheOptionLimit) {
    std::vector<std::string> texts(OptionSet::MaxOptions + 1, "-y");
    // The MaxOptions arguments before this one fill the set exactly. The last cluster then offers
    // two more options, yet one message is expected, so parsing must stop at the first that does
    // not fit.
    texts.back() = "-yn";
    std::vector<StrPtr> argv;
    // The pointers are taken only after texts has its final contents, because a later change to
    // texts could move the characters they refer to.
    for (const std::string &t : texts) argv.emplace_back(t.c_str());
    int argCount = static_cast<int>(argv.size());
    const StrPtr *args = argv.data();
    OptionSet options;
    ErrorState e;
    options.ParseOptions(argCount, args, "yn", nullptr, OptNone, Usage, &e);
    EXPECT_EQ(Rendered(e), "Too many options on command!");
    EXPECT_TRUE(e.IsFatal());
    EXPECT_EQ(options.Count(), OptionSet::MaxOptions);
    // Occurrences count from zero, so the last one stored is MaxOptions - 1.
    EXPECT_NE(options.OptionValue('y', 0, OptionSet::MaxOptions - 1), nullptr);
    EXPECT_EQ(options.OptionValue('y', 0, OptionSet::MaxOptions), nullptr);
}

TEST(ParseOptions, RepeatedOptionsAreCountedFromZero) {
    for (int repeats : {1, 2}) {
        std::vector<StrPtr> argv(repeats, StrPtr("-y"));
        int argCount = repeats;
        const StrPtr *args = argv.data();
        OptionSet options;
        ErrorState e;
        options.ParseOptions(argCount, args, "yn", nullptr, OptNone, Usage, &e);
        ASSERT_NE(options.OptionValue('y', 0, 0), nullptr);
        // With one "-y" occurrence 1 must be absent, with two it must be present.
        EXPECT_EQ(options.OptionValue('y', 0, 1) != nullptr, repeats == 2);
        EXPECT_EQ(options.OptionValue('n'), nullptr);
        // The letter alone is not enough for a match: y was stored without a sub-flag, so asking
        // for sub-flag 'x' finds nothing.
        EXPECT_EQ(options.OptionValue('y', 'x'), nullptr);
    }
}

TEST(LongOptions, TableHoldsEveryRowAndUniqueAcceptedCodes) {
    int rows = 0;
    // The table ends with a row whose name is null.
    for (const LongOption *row = LongOptions; row->name; ++row) ++rows;
    // Adding or removing a row means changing this number, and the names below if the first or
    // last row changes.
    EXPECT_EQ(rows, 273);
    EXPECT_STREQ(LongOptions[0].name, "change");
    EXPECT_STREQ(LongOptions[rows - 1].name, "drop-index");
    // Each code the trust command accepts must belong to exactly one row, and that row must have
    // help text.
    for (const int32_t *code = TrustLongCodes; *code; ++code) {
        int matches = 0;
        for (const LongOption *row = LongOptions; row->name; ++row) {
            if (row->code == *code) {
                ++matches;
                EXPECT_NE(row->help, nullptr) << row->name;
            }
        }
        EXPECT_EQ(matches, 1) << *code;
    }
}

}  // namespace
