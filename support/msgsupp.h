// Messages of the support library and of operating-system failures.
#ifndef ORVEL_SUPPORT_MSGSUPP_H
#define ORVEL_SUPPORT_MSGSUPP_H

#include "support/error.h"

// clang-format off
#define ORVEL_MSGSUPP(X) \
    /* operating-system failures and the handle table */ \
    X(UnexpectedEof, 0x30000000, "Unexpected end of file") \
    X(SysError, 0x33210001, "%operation%: %arg%: %errmsg%") \
    X(SysErrorUnknown, 0x33210002, "%operation%: %arg%: unknown errno %errno%") \
    X(SysError2, 0x33210009, "%operation2%: %arg2%: %errmsg2%") \
    X(SysErrorUnknown2, 0x3321000a, "%operation2%: %arg2%: unknown errno %errno2%") \
    X(FileNameTooLong, 0x3321000c, "Filename '%filename%' is length %actual% which exceeds the internal length limit of %maxlen%.") \
    X(NetError, 0x33260003, "%operation%: %arg%: %errmsg%") \
    X(NetErrorUnknown, 0x33260004, "%operation%: %arg%: unknown network error %errno%") \
    X(TooManyHandles, 0x41210005, "%handle%: too many handles!") \
    X(DeletedHandle, 0x41210006, "%handle%: deleted handled!") \
    X(NoSuchHandle, 0x41210007, "%handle%: no such handle!") \
    /* support library */ \
    X(NoTranslation, 0x22040401, "No Translation for parameter '%arg%' value '%value%'!") \
    X(UnknownFlag, 0x30010402, "Unknown flag.  Try ? for help.") \
    X(OptionsTooMany, 0x40210403, "Too many options on command!") \
    X(OptionInvalid, 0x31010404, "Invalid option: -%option%.") \
    X(OptionNeedsArg, 0x31010405, "Option: -%option% needs argument.") \
    X(OptionExtraArgs, 0x30010406, "Unexpected arguments.") \
    X(OptionWrongArgs, 0x30010407, "Missing/wrong number of arguments.") \
    X(ParameterMissing, 0x41210409, "Required parameter '%arg%' not set!") \
    X(EnvHidesRegistry, 0x2100040b, "Warning: environment variable hides registry definition of %name%.") \
    X(PartialChar, 0x1004040d, "Partial character in translation") \
    X(FileTranslation, 0x2204040e, "Translation of file content failed near line %arg%[ file %name%]") \
    X(DeflateFailed, 0x40210410, "Deflate failed!") \
    X(DeflateInitFailed, 0x40210412, "DeflateInit failed!") \
    X(InflateFailed, 0x40210413, "Inflate failed!") \
    X(InflateInitFailed, 0x40210414, "InflateInit failed!") \
    X(MangleBadParams, 0x40210416, "Bad parameters passed to mangler!") \
    X(OptionNeedsFlag, 0x31010417, "Option: -%option% needs a flag and an argument.") \
    X(OptionNeedsInt, 0x31010421, "Option: -%option% needs a non-negative integer argument.") \
    X(UnknownSetting, 0x21000422, "Unrecognized variable name %varName%. Comment lines should contain '#' in column 1.") \
    X(PathTranslation, 0x23040424, "Translation of %path% from %charset1% to %charset2% failed -- correct before proceeding.") \
    X(CharsetInvalid, 0x310104f4, "Invalid charset '%charset%'.") \
    X(LockTooManyTries, 0x4121050c, "Too many trys to get lock %file%.") \
    /* files that another user owns or may change */ \
    X(SettingsFileForeign, 0x21000450, "Ignoring %file%: it belongs to another user. Remove it, or replace it with a file of your own.") \
    X(SettingsFileWritable, 0x21000451, "Ignoring %file%: other users can change it. Make it writable only by you: chmod go-w %file%") \
    X(CredentialFileForeign, 0x31000452, "Refusing %file%: it belongs to another user. Remove it, or replace it with a file of your own.") \
    X(CredentialFileWritable, 0x31000453, "Refusing %file%: other users can change it. Make it writable only by you: chmod go-w %file%")
// clang-format on

struct MsgSupp {
    // Each row of the list gives an identifier, a code and a text, and this expansion makes it a
    // member of MsgSupp, so other code can name MsgSupp::OptionInvalid. A name between percent
    // signs stands for a value bound after the message is posted: the option parser posts
    // OptionInvalid and then binds the option. That text already prints one dash, so the parser
    // binds "-foo" for --foo, giving "Invalid option: --foo.", and plain "z" for -z. A change to a
    // text therefore has to be checked against the code that binds its values. Rows such as
    // OptionsTooMany have no placeholder and are posted without a value.
    ORVEL_MSGSUPP(ORVEL_MSG_DECLARE)
};

namespace MsgSuppTable {
using Catalog = MsgSupp;
// The same list is expanded a second time here, so a row added to ORVEL_MSGSUPP reaches both the
// struct and this array without a second edit. Entries follow row order, which is not code order:
// NoSuchHandle, 0x41210007, comes just before NoTranslation, 0x22040401. A search by code must
// therefore not assume a sorted array. The array holds pointers, so an entry and the member of
// MsgSupp are one object.
inline constexpr const MessageId *All[] = {ORVEL_MSGSUPP(ORVEL_MSG_ADDRESS)};
}  // namespace MsgSuppTable

#endif
