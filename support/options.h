// Options of the commands the client runs itself: clusters of one-letter
// options described by an option string, long options (--name, --name=value)
// from one process-wide table, --explain, and a check of how many positional
// arguments remain.
//
// Option string: each letter may be followed by one marker. None: a flag
// (value "true"), may be clustered. ":": takes a value, the rest of the
// argument or else the next argument. "#": like ":", a non-negative decimal
// number. "+": the next character is a sub-flag, then a value as for ":".
// ".": the rest of the argument, possibly empty, is the value.
//
// Threads: an OptionSet belongs to one thread; the long-option table is
// constant.
#ifndef ORVEL_SUPPORT_OPTIONS_H
#define ORVEL_SUPPORT_OPTIONS_H

#include <cstdint>

#include "support/strbuf.h"

class ErrorState;
struct MessageId;

struct LongOption {
    const char *name;
    int32_t code;  // the letter's code when there is a one-letter twin
    char letter;   // the twin, or 0
    char argKind;  // 0 none, ':' required, '#' non-negative number, '?' optional
    const MessageId *help;
};

// The table, ending with a row whose name is null.
extern const LongOption LongOptions[];

// Codes of the long options the trust command accepts.
enum LongOptionCode : int32_t {
    LongDelete = 'd',
    LongForce = 'f',
    LongStatus = 1119,
    LongYes = 1167,
    LongNo = 1168,
    LongValue = 1169,
    LongReplacement = 1170,
};

// How many positional arguments may remain (bits combine).
enum OptionCountRule {
    OptOne = 0x01,
    OptTwo = 0x02,
    OptThree = 0x04,
    OptMore = 0x08,
    OptNone = 0x10,
    // None, and then the count becomes one with no argument list.
    OptNoneAsOne = 0x20,
};

class OptionSet {
public:
    static constexpr int MaxOptions = 256;

    // Parses and removes the options at the front of args (argCount and args
    // move past them). longCodes is a zero-terminated list of accepted long
    // option codes, or null. Every error posts its message and then usage;
    // parsing stops at the first error, keeping what was stored before it.
    void ParseOptions(int &argCount, const StrPtr *&args, const char *optionString,
                      const int32_t *longCodes, int countRule, const MessageId &usage,
                      ErrorState *e);

    // The value of the n-th (from 0) stored option with this identifier and
    // sub-flag, or null.
    const StrPtr *OptionValue(int letter, int subFlag = 0, int n = 0) const;

    int Count() const { return count; }

private:
    bool Store(int letter, int subFlag, const StrPtr &value, ErrorState *e);

    int count = 0;
    int32_t letters[MaxOptions];
    char subFlags[MaxOptions];
    StrPtr values[MaxOptions];
};

#endif  // ORVEL_SUPPORT_OPTIONS_H
